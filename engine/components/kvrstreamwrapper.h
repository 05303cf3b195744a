// An engine stream over a platform stream, so that engine code (cursor streams, store transfers,
// CRC-32) reads and writes any platform stream. The wrapper adds no checks: the platform stream's
// own errors pass through. It does not own the stream; one thread at a time.
#pragma once

#include <cstdint>

#include "engine/base/kvrcommon.h"
#include "platform/rtl/rtlstream.h"

namespace kvr {

class TKVRStreamWrapper : public TKVRStream {
 public:
  // SourceStream must outlive the wrapper.
  explicit TKVRStreamWrapper(TStream& SourceStream) : FStream(SourceStream) {}

  int64_t GetPosition() const override { return FStream.Position(); }
  void SetPositionValue(int64_t Value) override { FStream.SetPosition(Value); }
  int64_t GetSize() const override { return FStream.Size(); }
  void SetSizeValue(int64_t Value) override { FStream.SetSize(Value); }
  // orBeginning, orCurrent and orEnd seek the platform stream; any other origin answers 0 unmoved.
  int64_t Seek(int64_t Offset, TKVRStreamOrigin Origin) override;
  // Each answers the platform stream's byte count.
  int32_t Read(TKVRBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const TKVRBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;

 private:
  TStream& FStream;
};

}  // namespace kvr
