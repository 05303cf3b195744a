// Store files lists: the stream form in the character set the input chooses. What loads saves to a
// form that loads and saves the same.
#include "engine/base/kvrerror.h"
#include "engine/base/kvrstoremgr.h"
#include "tests/fuzz/kvrfuzz.h"

namespace {

using namespace kvr;

TKVRBytes SaveList(const TKVRStoreFilesList& List, int32_t CharacterSet) {
  TKVRMemoryStream Stream(CharacterSet);
  List.Save(Stream);
  return TKVRBytes(Stream.Memory(), Stream.Memory() + Stream.Size());
}

void LoadList(TKVRStoreFilesList& List, const TKVRBytes& Bytes, int32_t CharacterSet) {
  TKVRMemoryStream Stream(CharacterSet);
  Stream.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  Stream.SetPosition(0);
  List.Load(Stream);
}

}  // namespace

KVR_FUZZ_TARGET(storefiles) {
  kvr::fuzz::TFuzzInput Input(Data, Size);
  const int32_t CharacterSet = Input.Bool() ? csUnicode : csAnsi;
  TKVRStoreFilesList List;
  try {
    LoadList(List, Input.Rest(), CharacterSet);
  } catch (const EKVRException& E) {
    KVR_FUZZ_CHECK(E.ErrorCode() == KVR_ERROR_CORRUPT);
    return 0;
  }
  const TKVRBytes Saved = SaveList(List, CharacterSet);
  TKVRStoreFilesList Second;
  LoadList(Second, Saved, CharacterSet);
  KVR_FUZZ_CHECK(SaveList(Second, CharacterSet) == Saved);
  return 0;
}
