// Parameter lists: the stream form with type information (every parameter), and the output form
// into a list of a shape the input chooses. What loads saves to a form that loads to the same.
#include "engine/base/kvrerror.h"
#include "engine/values/kvrparam.h"
#include "tests/fuzz/kvrfuzz.h"

namespace {

using namespace kvr;

TKVRBytes SaveParams(TKVRParamValues& List, int32_t CharacterSet, bool Output) {
  TKVRMemoryStream Stream(CharacterSet);
  if (Output)
    List.SaveOutputParams(Stream);
  else
    List.Save(Stream);
  return TKVRBytes(Stream.Memory(), Stream.Memory() + Stream.Size());
}

bool Accepted(const EKVRException& E) {
  return E.ErrorCode() == KVR_ERROR_CORRUPT || E.ErrorCode() == KVR_ERROR_VALUE;
}

void Load(TKVRParamValues& List, const TKVRBytes& Bytes, int32_t CharacterSet, bool Output, bool Whole) {
  TKVRMemoryStream Stream(CharacterSet);
  Stream.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  Stream.SetPosition(0);
  if (Output)
    List.LoadOutputParams(Stream);
  else
    List.Load(Stream);
  if (Whole) KVR_FUZZ_CHECK(Stream.Available() == 0);
}

// A list of parameters of the kinds and types the input chooses, for the output form.
void Shape(kvr::fuzz::TFuzzInput& Input, TKVRParamValues& List) {
  const int32_t Count = 1 + static_cast<int32_t>(Input.Pick(4));
  for (int32_t I = 0; I < Count; ++I) {
    TKVRParamValue* Param = List.CreateNew();
    Param->SetParamType(static_cast<int32_t>(Input.Pick(5)));
    Param->SetDataType(1 + static_cast<int32_t>(Input.Pick(14)));
    Param->SetSubType(static_cast<int32_t>(Input.Byte()));
    Param->SetLength(static_cast<int32_t>(Input.Pick(40)));
    Param->SetRaiseTruncationErrors(false);
  }
}

}  // namespace

KVR_FUZZ_TARGET(param) {
  kvr::fuzz::TFuzzInput Input(Data, Size);
  const int32_t CharacterSet = Input.Bool() ? csUnicode : csAnsi;
  const bool Output = Input.Bool();
  TKVRParamValues List(CharacterSet);
  TKVRParamValues Second(CharacterSet);
  if (Output) {
    kvr::fuzz::TFuzzInput Copy = Input;
    Shape(Input, List);
    Shape(Copy, Second);
  }
  try {
    Load(List, Input.Rest(), CharacterSet, Output, false);
  } catch (const EKVRException& E) {
    KVR_FUZZ_CHECK(Accepted(E));
    return 0;
  }
  const TKVRBytes Form = SaveParams(List, CharacterSet, Output);
  Load(Second, Form, CharacterSet, Output, true);
  KVR_FUZZ_CHECK(SaveParams(Second, CharacterSet, Output) == Form);
  return 0;
}
