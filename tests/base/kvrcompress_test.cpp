/*
 * Checks the compression manager against zlib: fixed expected bytes, round trips in both
 * directions with zlib's one-call functions, size limits, and the errors for damaged input or an
 * output that cannot grow. The tests share one pattern: Put writes bytes and leaves the stream
 * position behind them, so the position is set back before Compress or Decompress reads from it.
 * Both calls read from the input's position and write at the output's. Hex and Contents then turn
 * the output into strings for comparison.
 */
#include "engine/base/kvrcompress.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <new>
#include <string>
#include <vector>

#include "engine/base/kvrerror.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {
namespace {

// Two digits per byte, high half first, so a byte of value 10 gives "0a". From skips bytes that
// were in the stream before the call under test.
std::string Hex(const TKVRMemoryStream& Stream, int32_t From = 0) {
  static const char Digits[] = "0123456789abcdef";
  std::string Result;
  for (int32_t I = From; I < Stream.Size(); ++I) {
    Result += Digits[Stream.Memory()[I] >> 4];
    Result += Digits[Stream.Memory()[I] & 15];
  }
  return Result;
}

void Put(TKVRMemoryStream& Stream, const std::string& Bytes) {
  Stream.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
}

// Built with an explicit length, so zero bytes in the stream survive. From must not exceed the
// size, or the negative difference becomes a huge size_t.
std::string Contents(const TKVRMemoryStream& Stream, int32_t From = 0) {
  return std::string(reinterpret_cast<const char*>(Stream.Memory()) + From,
                     static_cast<size_t>(Stream.Size() - From));
}

// Deflated bytes of whole zlib streams, as zlib's own one-call compress2 writes them.
struct TDeflateCase {
  int32_t Level;
  const char* Text;
  const char* Stream;
};

const TDeflateCase DeflateCases[] = {
    {0, "", "7801010000ffff00000001"},
    {0, "abc", "7801010300fcff616263024d0127"},
    {1, "", "7801030000000001"},
    {1, "abc", "78014b4c4a0600024d0127"},
    {6, "abc", "789c4b4c4a0600024d0127"},
    {9, "", "78da030000000001"},
    {9, "abc", "78da4b4c4a0600024d0127"},
};

TEST(CompressionManager, DeflatesFromThePositionIntoOneZlibStream) {
  for (const TDeflateCase& Case : DeflateCases) {
    TKVRCompressionManager Manager;
    Manager.SetCompressionLevel(Case.Level);
    TKVRMemoryStream In, Out;
    // Bytes before the position are not part of the input; bytes already in the output stay.
    Put(In, std::string("skip") + Case.Text);
    // Four is the length of "skip": for "abc" three bytes remain to be read, and for the empty
    // text the position is already at the end.
    In.SetPosition(4);
    Put(Out, "xy");
    Manager.Compress(In, Out);
    EXPECT_EQ(Contents(Out, 0).substr(0, 2), "xy") << Case.Level << " " << Case.Text;
    EXPECT_EQ(Hex(Out, 2), Case.Stream) << Case.Level << " " << Case.Text;
    EXPECT_EQ(Out.Position(), Out.Size());
    EXPECT_EQ(In.Position(), In.Size());

    TKVRMemoryStream Back;
    // The zlib data starts behind the two bytes "xy"; read from 0, those would be taken for its
    // header.
    Out.SetPosition(2);
    Manager.Decompress(Out, Back);
    EXPECT_EQ(Contents(Back), Case.Text);
    EXPECT_EQ(Out.Position(), Out.Size());
  }
}

TEST(CompressionManager, LargeInputsRoundTripThroughZlibItself) {
  // Above the 64 KiB working buffer, with little and with much repetition.
  std::string Text;
  // A fixed seed gives the same text on each run; the arithmetic wraps in 32 unsigned bits, which
  // is well defined.
  uint32_t Seed = 12345;
  for (int I = 0; I < 300000; ++I) {
    Seed = Seed * 1103515245 + 12345;
    // One character in seven is an arbitrary byte, the rest cycle through 'a' to 'm'; I = 8 gives
    // 'i'.
    Text += static_cast<char>(I % 7 == 0 ? (Seed >> 16) & 0xFF : 'a' + I % 13);
  }
  TKVRCompressionManager Manager;
  Manager.SetCompressionLevel(9);
  TKVRMemoryStream In, Out;
  Put(In, Text);
  In.SetPosition(0);
  Manager.Compress(In, Out);
  // zlib's one-call inflate reads what the manager wrote.
  std::vector<Bytef> Plain(Text.size());
  // uncompress takes the buffer's capacity here and replaces it with the length produced. The
  // buffer holds exactly the original text, so a longer result would fail with an error.
  uLongf PlainSize = Plain.size();
  ASSERT_EQ(uncompress(Plain.data(), &PlainSize, Out.Memory(), static_cast<uLong>(Out.Size())), Z_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Plain.data()), PlainSize), Text);
  // And the manager reads what zlib writes.
  uLongf Bound = compressBound(Text.size());
  std::vector<Bytef> Deflated(Bound);
  // Bound enters as the worst-case size and leaves as the real one, which is why the write below
  // uses it and not the vector's size. Level 1 differs from the manager's 9, since inflating does
  // not depend on the level.
  ASSERT_EQ(compress2(Deflated.data(), &Bound, reinterpret_cast<const Bytef*>(Text.data()), Text.size(), 1), Z_OK);
  TKVRMemoryStream ZIn, ZOut;
  ZIn.Write(Deflated.data(), static_cast<int32_t>(Bound));
  ZIn.SetPosition(0);
  Manager.Decompress(ZIn, ZOut);
  EXPECT_EQ(Contents(ZOut), Text);
}

// A stream that inflates past the size its stored form allows is corrupt (601), whatever zlib would
// still make of it; up to that size it reads whole. A few kilobytes of zeros inflate a thousandfold.
TEST(CompressionManager, ADecompressIsHeldToItsBound) {
  TKVRCompressionManager Manager;
  TKVRMemoryStream In, Packed;
  // Built by count, because a literal would end at its first zero byte.
  const std::string Zeros(300000, '\0');
  Put(In, Zeros);
  In.SetPosition(0);
  Manager.Compress(In, Packed);
  ASSERT_LT(Packed.Size(), 2000);
  // The bound is inclusive: 300000 bytes fit into 300000 but not into 299999. 65536 equals the
  // working buffer, so that limit falls on the edge of a full buffer.
  const struct {
    int64_t MaxSize;
    bool Reads;
  } Cases[] = {{300000, true}, {300001, true}, {299999, false}, {65536, false}, {0, false}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.MaxSize);
    // An earlier case has moved the position, so the packed data is read again from its start.
    Packed.SetPosition(0);
    TKVRMemoryStream Out;
    if (C.Reads) {
      Manager.Decompress(Packed, Out, C.MaxSize);
      EXPECT_EQ(Out.Size(), 300000);
    } else {
      try {
        Manager.Decompress(Packed, Out, C.MaxSize);
        ADD_FAILURE() << "inflated past its bound";
      } catch (const EKVRException& E) {
        EXPECT_EQ(E.ErrorCode(), KVR_ERROR_CORRUPT);
      }
      // A failed call may leave a partial result, but no more than the bound allows.
      EXPECT_LE(Out.Size(), C.MaxSize);
    }
  }
}

TEST(CompressionManager, ADecompressStopsAtTheEndOfItsStream) {
  TKVRCompressionManager Manager;
  TKVRMemoryStream In, Out;
  Put(In, "abc");
  In.SetPosition(0);
  Manager.Compress(In, Out);
  // Taken before "tail" is appended. Decompress must leave the position here even if zlib was
  // handed bytes further on, so that a caller can go on reading what follows the stream.
  const int32_t StreamEnd = Out.Size();
  Put(Out, "tail");
  Out.SetPosition(0);
  TKVRMemoryStream Back;
  Manager.Decompress(Out, Back);
  EXPECT_EQ(Contents(Back), "abc");
  EXPECT_EQ(Out.Position(), StreamEnd);
}

TEST(CompressionManager, CorruptOrCutInputRaises1201) {
  struct TCase {
    const char* Name;
    std::string Bytes;
  };
  // The length is given because the seventh byte is zero; without it the string would end after
  // six bytes. The last four of the eleven bytes are the checksum, so the first seven are the
  // stream without it.
  const std::string Good = std::string("\x78\x9c\x4b\x4c\x4a\x06\x00\x02\x4d\x01\x27", 11);
  const TCase Cases[] = {
      {"empty", ""},
      {"header only", Good.substr(0, 2)},
      {"cut before the checksum", Good.substr(0, 7)},
      {"not a zlib header", "hello world"},
      {"wrong checksum", Good.substr(0, 10) + "\x28"},
  };
  for (const TCase& Case : Cases) {
    TKVRCompressionManager Manager;
    TKVRMemoryStream In, Out;
    Put(In, Case.Bytes);
    In.SetPosition(0);
    try {
      Manager.Decompress(In, Out);
      ADD_FAILURE() << Case.Name << ": no error";
    } catch (const EKVRException& E) {
      EXPECT_EQ(E.ErrorCode(), KVR_ERROR_UNCOMPRESS) << Case.Name;
      // rfind with position 0 tests for a prefix. The detail inside the parentheses differs by
      // case and is left open.
      EXPECT_EQ(Utf16ToUtf8(E.Message()).rfind("Kestrel Error #1201 An error occurred while uncompressing data (", 0), 0u)
          << Case.Name << ": " << Utf16ToUtf8(E.Message());
    }
  }
}

TEST(CompressionManager, InflatingStopsAtTheOutputLimit) {
  // 1 MiB of zeros deflates to about a KiB: the limit, not the input, must bound the output.
  TKVRCompressionManager Manager;
  TKVRMemoryStream Plain, Packed;
  Plain.SetSize(1 << 20);
  Plain.SetPosition(0);
  Manager.Compress(Plain, Packed);
  ASSERT_LT(Packed.Size(), 8192);
  struct TCase {
    int64_t Limit;
    bool Fits;
  };
  // The limit is inclusive: 1 << 20 fits, one byte less does not. The first row also requires the
  // default maximum to be at least 1 MiB.
  const TCase Cases[] = {{KVRMaxInflatedSize, true}, {1 << 20, true}, {(1 << 20) - 1, false}, {0, false}, {70000, false}};
  for (const TCase& Case : Cases) {
    TKVRMemoryStream Out;
    Packed.SetPosition(0);
    if (Case.Fits) {
      // The last argument selects the error for passing the limit: here it is the uncompress
      // error, while the three-argument call in the bound test above raises the corruption error.
      Manager.Decompress(Packed, Out, Case.Limit, ilUncompressError);
      EXPECT_EQ(Out.Size(), 1 << 20) << Case.Limit;
      continue;
    }
    try {
      Manager.Decompress(Packed, Out, Case.Limit, ilUncompressError);
      ADD_FAILURE() << Case.Limit << ": no error";
    } catch (const EKVRException& E) {
      EXPECT_EQ(E.ErrorCode(), KVR_ERROR_UNCOMPRESS);
      EXPECT_EQ(E.ErrorMsg(), u"An error occurred while uncompressing data (The uncompressed data exceeds the size allowed)");
    }
    EXPECT_LE(Out.Size(), Case.Limit) << "nothing past the limit is written";
  }
}

TEST(CompressionManager, LevelsOutsideZeroToNineAreRefused) {
  TKVRCompressionManager Manager;
  EXPECT_EQ(Manager.CompressionLevel(), 6);
  for (int32_t Level : {-1, 10, 100}) {
    try {
      Manager.SetCompressionLevel(Level);
      ADD_FAILURE() << Level;
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), u"Invalid compression level");
    }
    // A refused level must leave the previous one in force, here the default of 6.
    EXPECT_EQ(Manager.CompressionLevel(), 6);
  }
  Manager.SetCompressionLevel(0);
  EXPECT_EQ(Manager.CompressionLevel(), 0);
}

// An output stream that cannot grow past a limit, as a full memory stream raises midway.
class TFullStream : public TKVRMemoryStream {
 public:
  explicit TFullStream(int32_t Limit) : FLimit(Limit) {}
  // Relies on writes growing the stream through this virtual call. The check comes before the base
  // class is called, so a refused growth leaves the size as it was.
  void SetSize(int32_t Value) override {
    if (Value > FLimit) throw std::bad_alloc();
    TKVRMemoryStream::SetSize(Value);
  }

 private:
  int32_t FLimit;
};

// The failure reaches the caller and the zlib state is ended on the way out (the leak checker of the
// sanitizer build fails the program otherwise).
TEST(CompressionManager, AnOutputStreamThatRaisesMidwayLeavesNoZlibStateBehind) {
  std::string Text;
  uint32_t Seed = 12345;
  for (int32_t I = 0; I < 200000; ++I) {
    Seed = Seed * 1103515245u + 12345u;
    // Random letters compress poorly, which keeps the packed data far above the 100 bytes allowed
    // below.
    Text += static_cast<char>('a' + (Seed >> 16) % 26);
  }
  TKVRCompressionManager Manager;
  TKVRMemoryStream In, Packed;
  Put(In, Text);
  In.SetPosition(0);
  Manager.Compress(In, Packed);
  ASSERT_GT(Packed.Size(), 1000);

  In.SetPosition(0);
  TFullStream SmallPacked(100);
  EXPECT_THROW(Manager.Compress(In, SmallPacked), std::bad_alloc);

  Packed.SetPosition(0);
  // 70000 lies above the 64 KiB working buffer and below the 200000 bytes of text, so one full
  // buffer can be written before a later one fails.
  TFullStream SmallPlain(70000);
  EXPECT_THROW(Manager.Decompress(Packed, SmallPlain), std::bad_alloc);
  EXPECT_LE(SmallPlain.Size(), 70000);
}

}  // namespace
}  // namespace kvr
