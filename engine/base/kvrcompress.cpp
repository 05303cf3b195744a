/*
 * Runs zlib over memory streams, turning input into output through a 64 KB buffer on the stack.
 * Compress and Decompress share one pattern: start the zlib state, hand it to a guard that ends it
 * on every exit, point zlib straight at the input stream's memory, then write the output out chunk
 * by chunk. The input position moves only after the loop succeeds, so a raised error leaves it
 * where it was, while chunks already written remain in the output. Decompress also counts what it
 * has produced and stops at a bound.
 */
#include "engine/base/kvrcompress.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <string>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {

namespace {

constexpr uInt ChunkSize = 65536;
constexpr const char16_t* SKVRUncompressLimit = u"The uncompressed data exceeds the size allowed";

// Prefers zlib's own message, which is the most specific. Z_BUF_ERROR gets its own wording because
// zlib's generic text speaks of a buffer, not of input that stops early.
std::u16string ZlibReason(const z_stream& Stream, int Code) {
  if (Stream.msg != nullptr) return Utf8ToUtf16(Stream.msg);
  if (Code == Z_BUF_ERROR) return u"unexpected end of data";
  return Utf8ToUtf16(zError(Code));
}

// Ends the zlib stream however the work ends: a write into the output stream can raise midway.
template <int (*End)(z_streamp)>
class TZlibStreamEnd {
 public:
  explicit TZlibStreamEnd(z_stream& Stream) : FStream(Stream) {}
  ~TZlibStreamEnd() { End(&FStream); }
  TZlibStreamEnd(const TZlibStreamEnd&) = delete;
  TZlibStreamEnd& operator=(const TZlibStreamEnd&) = delete;

 private:
  z_stream& FStream;
};

}  // namespace

void TKVRCompressionManager::SetCompressionLevel(int32_t Level) {
  if (Level < 0 || Level > 9) throw Exception(u"Invalid compression level");
  FCompressionLevel = Level;
}

void TKVRCompressionManager::Compress(TKVRMemoryStream& InStream, TKVRMemoryStream& OutStream) {
  z_stream Stream{};
  int Code = deflateInit(&Stream, FCompressionLevel);
  if (Code != Z_OK) throw EKVRException(KVR_ERROR_COMPRESS, FormatString(SKVRErrorCompress, ZlibReason(Stream, Code)));
  // Created only after deflateInit succeeded. The reason text of a later throw is built before
  // unwinding runs deflateEnd, so Stream.msg is still valid when read.
  const TZlibStreamEnd<deflateEnd> EndStream(Stream);
  std::array<Bytef, ChunkSize> Out;
  Stream.next_in = InStream.Memory() + InStream.Position();
  Stream.avail_in = static_cast<uInt>(InStream.Size() - InStream.Position());
  do {
    Stream.next_out = Out.data();
    Stream.avail_out = ChunkSize;
    // All input is present from the start, so Z_FINISH is passed each time; Z_OK then just means
    // the chunk filled up and another round is needed. Empty input still produces a complete,
    // short zlib stream.
    Code = deflate(&Stream, Z_FINISH);
    if (Code == Z_STREAM_ERROR)
      throw EKVRException(KVR_ERROR_COMPRESS, FormatString(SKVRErrorCompress, ZlibReason(Stream, Code)));
    OutStream.Write(Out.data(), static_cast<int32_t>(ChunkSize - Stream.avail_out));
  } while (Code != Z_STREAM_END);
  InStream.SetPosition(InStream.Size());
}

void TKVRCompressionManager::Decompress(TKVRMemoryStream& InStream, TKVRMemoryStream& OutStream, int64_t MaxSize,
                                        TKVRInflateLimit PastLimit) {
  z_stream Stream{};
  int Code = inflateInit(&Stream);
  if (Code != Z_OK)
    throw EKVRException(KVR_ERROR_UNCOMPRESS, FormatString(SKVRErrorUncompress, ZlibReason(Stream, Code)));
  const TZlibStreamEnd<inflateEnd> EndStream(Stream);
  std::array<Bytef, ChunkSize> Out;
  const uInt Available = static_cast<uInt>(InStream.Size() - InStream.Position());
  Stream.next_in = InStream.Memory() + InStream.Position();
  Stream.avail_in = Available;
  const int64_t Limit = std::min(MaxSize, KVRMaxInflatedSize);
  int64_t Inflated = 0;
  for (;;) {
    Stream.next_out = Out.data();
    Stream.avail_out = ChunkSize;
    // Z_NEED_DICT also fails the test below, as no preset dictionary is supplied.
    Code = inflate(&Stream, Z_NO_FLUSH);
    // Z_BUF_ERROR: no way forward, the input ended before the stream did.
    if (Code != Z_OK && Code != Z_STREAM_END)
      throw EKVRException(KVR_ERROR_UNCOMPRESS, FormatString(SKVRErrorUncompress, ZlibReason(Stream, Code)));
    // Compared with the room left before anything is written. With a limit of 100,000, a first
    // full chunk of 65,536 passes and leaves 34,464; a second full chunk raises.
    const int64_t Count = ChunkSize - Stream.avail_out;
    // A stream declares nothing of its inflated size: it is held to the bound its caller knows.
    if (Count > Limit - Inflated) {
      if (PastLimit == ilUncompressError)
        throw EKVRException(KVR_ERROR_UNCOMPRESS, FormatString(SKVRErrorUncompress, SKVRUncompressLimit));
      RaiseStreamCorrupt(u"compressed data");
    }
    Inflated += Count;
    OutStream.Write(Out.data(), static_cast<int32_t>(Count));
    if (Code == Z_STREAM_END) break;
  }
  // Bytes behind the end of the zlib stream are not consumed: with 500 available and 120 left
  // over, the position advances by 380 and the caller can read on from there.
  InStream.SetPosition(InStream.Position() + static_cast<int32_t>(Available - Stream.avail_in));
}

}  // namespace kvr
