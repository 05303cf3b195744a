// BLOB files: the input's blocks read as chains from every block, then verified with repair. A
// value that reads is written as a new chain and reads back the same; a repaired file verifies clean.
#include "engine/storage/kvrblobfile.h"
#include "tests/fuzz/kvrfuzz.h"
#include "tests/fuzz/kvrfuzz_storage.h"

namespace {

using namespace kvr;

bool ReadValue(TKVRBlobManager& Blobs, int32_t Version, int32_t Number, TKVRMemoryStream& Value) {
  try {
    Blobs.ReadStream(Version, Number, Value);
    return true;
  } catch (const EKVRException& E) {
    KVR_FUZZ_CHECK(E.ErrorCode() == KVR_ERROR_CORRUPT || E.ErrorCode() == KVR_ERROR_ROW_DELETED);
    return false;
  }
}

}  // namespace

KVR_FUZZ_TARGET(blobfile) {
  kvr::fuzz::TFuzzInput Input(Data, Size);
  const int32_t BlockSize = 24 + static_cast<int32_t>(Input.Pick(64));
  const int32_t Version = static_cast<int32_t>(Input.Pick(4));
  kvr::fuzz::TFuzzOwner Owner;
  TKVRBlobManager Blobs(Owner, {u".KVRBlb", BlockSize, 0});
  kvr::fuzz::OpenWithBody(Blobs, Input.Rest());
  const int32_t Last = Blobs.LastNumber();
  for (int32_t N = 1; N <= Last; ++N) {
    TKVRMemoryStream Value;
    if (!ReadValue(Blobs, Version, N, Value)) continue;
    int32_t Number = 0;
    Blobs.WriteStream(Version, Number, Value);
    KVR_FUZZ_CHECK(Number > Last);
    TKVRMemoryStream Again;
    KVR_FUZZ_CHECK(ReadValue(Blobs, Version, Number, Again));
    KVR_FUZZ_CHECK(Again.Size() == Value.Size() &&
                   std::equal(Value.Memory(), Value.Memory() + Value.Size(), Again.Memory()));
  }
  // Verification holds the header against the file on disk: what the loop appended goes there first.
  Blobs.WriteChanges(false);
  bool Found = false;
  KVR_FUZZ_CHECK(Blobs.Verify(Found, true));
  const int32_t Findings = Owner.Findings;
  Found = false;
  KVR_FUZZ_CHECK(Blobs.Verify(Found, false));
  KVR_FUZZ_CHECK(!Found && Owner.Findings == Findings);
  return 0;
}
