/*
 * Forwards seeks, reads and writes to the wrapped platform stream, translating the engine's origin
 * values and narrowing the answered byte counts to 32 bits.
 */
#include "engine/components/kvrstreamwrapper.h"

namespace kvr {

int64_t TKVRStreamWrapper::Seek(int64_t Offset, TKVRStreamOrigin Origin) {
  switch (Origin) {
    case orBeginning: return FStream.Seek(Offset, soBeginning);
    case orCurrent: return FStream.Seek(Offset, soCurrent);
    case orEnd: return FStream.Seek(Offset, soEnd);
    default: return 0;
  }
}

// Offset counts bytes into Buffer, not into the stream. Buffer must already hold Offset + Count
// bytes, since nothing here resizes it.
int32_t TKVRStreamWrapper::Read(TKVRBytes& Buffer, int32_t Offset, int32_t Count) {
  return static_cast<int32_t>(FStream.Read(Buffer.data() + Offset, Count));
}

int32_t TKVRStreamWrapper::Read(void* Buffer, int32_t Count) {
  return static_cast<int32_t>(FStream.Read(Buffer, Count));
}

int32_t TKVRStreamWrapper::Write(const TKVRBytes& Buffer, int32_t Offset, int32_t Count) {
  return static_cast<int32_t>(FStream.Write(Buffer.data() + Offset, Count));
}

int32_t TKVRStreamWrapper::Write(const void* Buffer, int32_t Count) {
  return static_cast<int32_t>(FStream.Write(Buffer, Count));
}

}  // namespace kvr
