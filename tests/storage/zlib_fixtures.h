// zlib streams for the storage tests' sessions: deflate from a stream's position to its end, and
// inflate one stream, as the engine's compression manager does.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "engine/base/kvrcommon.h"
#include "engine/base/kvrerror.h"

namespace kvr::test {

inline void ZlibCompress(TKVRMemoryStream& InStream, TKVRMemoryStream& OutStream, int32_t Level) {
  const uLong Count = static_cast<uLong>(InStream.Size() - InStream.Position());
  uLongf Bound = compressBound(Count);
  std::vector<Bytef> Out(Bound);
  if (compress2(Out.data(), &Bound, InStream.Memory() + InStream.Position(), Count, Level) != Z_OK)
    throw EKVRException(KVR_ERROR_COMPRESS, u"compress");
  OutStream.Write(Out.data(), static_cast<int32_t>(Bound));
}

inline void ZlibDecompress(TKVRMemoryStream& InStream, TKVRMemoryStream& OutStream, int64_t MaxSize = 1 << 20) {
  // One byte more than allowed tells a stream that inflates past MaxSize.
  std::vector<Bytef> Out(static_cast<size_t>(std::min<int64_t>(MaxSize, 1 << 20)) + 1);
  uLongf Size = Out.size();
  if (uncompress(Out.data(), &Size, InStream.Memory() + InStream.Position(),
                 static_cast<uLong>(InStream.Size() - InStream.Position())) != Z_OK)
    throw EKVRException(KVR_ERROR_UNCOMPRESS, u"An error occurred while uncompressing data (corrupt)");
  if (static_cast<int64_t>(Size) > MaxSize) RaiseStreamCorrupt(u"compressed data");
  OutStream.Write(Out.data(), static_cast<int32_t>(Size));
}

}  // namespace kvr::test
