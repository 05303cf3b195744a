// The session's deflate and inflate service: zlib streams (RFC 1950) between memory streams, at a
// level the caller sets. One manager belongs to one session and is used on that session's thread.
#pragma once

#include <cstdint>

#include "engine/base/kvrcommon.h"

namespace kvr {

class TKVRCompressionManager {
 public:
  TKVRCompressionManager() = default;
  TKVRCompressionManager(const TKVRCompressionManager&) = delete;
  TKVRCompressionManager& operator=(const TKVRCompressionManager&) = delete;

  // 0 (stored) to 9 (smallest); 6 at first.
  int32_t CompressionLevel() const { return FCompressionLevel; }
  // Raises Exception "Invalid compression level" outside 0..9; the level stays as it was.
  void SetCompressionLevel(int32_t Level);
  // Deflates InStream from its position to its end as one zlib stream into OutStream at its
  // position; both positions end after the bytes read and written. Error 1200 when zlib fails.
  void Compress(TKVRMemoryStream& InStream, TKVRMemoryStream& OutStream);
  // Inflates one zlib stream from InStream's position into OutStream at its position. Corrupt or
  // truncated input raises 1201 "An error occurred while uncompressing data (<reason>)"; the bytes
  // already written stay. With MaxOutSize 0 or more, inflating stops with 1201 as soon as the output
  // would pass MaxOutSize bytes, before more is written: a small input cannot make a huge output.
  void Decompress(TKVRMemoryStream& InStream, TKVRMemoryStream& OutStream, int64_t MaxOutSize = -1);

 private:
  int32_t FCompressionLevel = 6;
};

}  // namespace kvr
