// Dense and sparse bitmap stream forms: a form that loads saves to one that loads to the same bits.
#include "engine/base/kvrbitmap.h"
#include "engine/base/kvrerror.h"
#include "tests/fuzz/kvrfuzz.h"

namespace {

using namespace kvr;

// The target's first input value picks the dense or sparse class and the rest goes to RoundTrip,
// which loads it, saves it, loads that form into a second bitmap and compares the two saves
// through the matching Saved overload.
TKVRBytes Saved(const TKVRBitmap& Bits) {
  TKVRMemoryStream Stream(csAnsi);
  Bits.Save(Stream);
  return TKVRBytes(Stream.Memory(), Stream.Memory() + Stream.Size());
}

TKVRBytes Saved(const TKVRSparseBitmap& Bits) {
  TKVRMemoryStream Stream(csAnsi);
  Bits.Save(Stream);
  return TKVRBytes(Stream.Memory(), Stream.Memory() + Stream.Size());
}

template <class TBitmap, class... TArgs>
void RoundTrip(const TKVRBytes& Input, TArgs... Args) {
  TKVRMemoryStream Stream(csAnsi);
  Stream.Write(Input.data(), static_cast<int32_t>(Input.size()));
  Stream.SetPosition(0);
  TBitmap First(Args...);
  try {
    First.Load(Stream);
  } catch (const EKVRException& E) {
    // Refusing damaged input is a valid outcome, but only with the corrupt code.
    KVR_FUZZ_CHECK(E.ErrorCode() == KVR_ERROR_CORRUPT);
    return;
  }
  const TKVRBytes Form = Saved(First);
  TKVRMemoryStream Again(csAnsi);
  Again.Write(Form.data(), static_cast<int32_t>(Form.size()));
  Again.SetPosition(0);
  TBitmap Second(Args...);
  // Outside the try: a form that Save wrote has no excuse to be refused.
  Second.Load(Again);
  // Load must consume exactly what Save wrote; bytes left over from the raw input are not checked.
  KVR_FUZZ_CHECK(Again.Available() == 0);
  KVR_FUZZ_CHECK(Saved(Second) == Form);
}

}  // namespace

KVR_FUZZ_TARGET(bitmap) {
  kvr::fuzz::TFuzzInput Input(Data, Size);
  const bool Sparse = Input.Bool();
  // Taken after the choice, so the selector is not part of the stored form.
  const TKVRBytes Rest = Input.Rest();
  if (Sparse)
    RoundTrip<TKVRSparseBitmap>(Rest, true, false, 0);
  else
    RoundTrip<TKVRBitmap>(Rest);
  return 0;
}
