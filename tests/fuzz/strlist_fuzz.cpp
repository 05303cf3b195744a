// Strings lists: the stream form and the comma text, each read, written and read again.
#include "engine/base/kvrerror.h"
#include "engine/base/kvrstrlist.h"
#include "tests/fuzz/kvrfuzz.h"

namespace {

using namespace kvr;

// Bytes that load need not be in the form Save writes, so the input is never compared with the
// output; the first save is compared with a second one. Input that is refused must also leave the
// list empty, not half filled.
void StreamForm(int32_t CharacterSet, const TKVRBytes& Input) {
  TKVRMemoryStream Stream(CharacterSet);
  Stream.Write(Input.data(), static_cast<int32_t>(Input.size()));
  Stream.SetPosition(0);
  TKVRStringsList List;
  try {
    List.Load(Stream);
  } catch (const EKVRException& E) {
    KVR_FUZZ_CHECK(E.ErrorCode() == KVR_ERROR_CORRUPT);
    KVR_FUZZ_CHECK(List.Count() == 0);
    return;
  }
  TKVRMemoryStream Out(CharacterSet);
  List.Save(Out);
  Out.SetPosition(0);
  TKVRStringsList Again;
  Again.Load(Out);
  // Load must take exactly what Save wrote, with nothing left over.
  KVR_FUZZ_CHECK(Out.Available() == 0);
  TKVRMemoryStream Out2(CharacterSet);
  Again.Save(Out2);
  KVR_FUZZ_CHECK(Out.Size() == Out2.Size() &&
                 CompareByteBuffers(Out.Memory(), Out.Size(), Out2.Memory(), Out2.Size()) == 0);
}

// The lists are compared, not the texts, because the same strings may be spelled in more than one
// way. With no handler here, an exception on any text ends the run as a failure.
void CommaText(const std::u16string& Text) {
  TKVRStringsList List;
  List.SetCommaText(Text);
  TKVRStringsList Again;
  Again.SetCommaText(List.CommaText());
  KVR_FUZZ_CHECK(Again.Strings() == List.Strings());
}

}  // namespace

KVR_FUZZ_TARGET(strlist) {
  kvr::fuzz::TFuzzInput Input(Data, Size);
  switch (Input.Pick(3)) {
    case 0:
      StreamForm(csAnsi, Input.Rest());
      break;
    case 1:
      StreamForm(csUnicode, Input.Rest());
      break;
    default:
      CommaText(Input.Text());
      break;
  }
  return 0;
}
