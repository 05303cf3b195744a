// The session's deflate and inflate service: zlib streams (RFC 1950) between memory streams, at a
// level the caller sets. One manager belongs to one session and is used on that session's thread.
#pragma once

#include <cstdint>

#include "engine/base/kvrcommon.h"

namespace kvr {

// The most any stream inflates to: the engine's streams hold at most 2,147,483,647 bytes.
constexpr int64_t KVRMaxInflatedSize = 2147483647;

// What a stream that inflates past its bound raises.
enum TKVRInflateLimit : uint8_t { ilStreamCorrupt, ilUncompressError };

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
  // truncated input raises 1201 "An error occurred while uncompressing data (<reason>)". A stream
  // that would inflate past MaxSize bytes (at most the engine's 32-bit stream limit) stops before
  // more is written: stored forms (PastLimit ilStreamCorrupt) raise 601, since their inflated size is
  // bounded by what they declare; messages (ilUncompressError) raise 1201 "… (The uncompressed data
  // exceeds the size allowed)". The bytes already written stay.
  void Decompress(TKVRMemoryStream& InStream, TKVRMemoryStream& OutStream, int64_t MaxSize = KVRMaxInflatedSize,
                  TKVRInflateLimit PastLimit = ilStreamCorrupt);

 private:
  int32_t FCompressionLevel = 6;
};

}  // namespace kvr
