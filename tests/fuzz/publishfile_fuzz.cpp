// Published-updates files: the input's blocks read as the saving of updates reads the log, and as
// records from every block. A record that reads is appended and reads back the same; the header's
// last time stamp reads back and raises the engine's; a repaired file verifies clean.
#include <algorithm>
#include <cstring>

#include "engine/storage/kvrpublishfile.h"
#include "tests/fuzz/kvrfuzz.h"
#include "tests/fuzz/kvrfuzz_storage.h"

namespace {

using namespace kvr;

bool ReadRecord(TKVRPublishedUpdatesManager& Log, int32_t& Number, TKVRMemoryStream& Record) {
  try {
    Log.ReadStream(Number, Record);
    return true;
  } catch (const EKVRException& E) {
    KVR_FUZZ_CHECK(E.ErrorCode() == KVR_ERROR_CORRUPT);
    return false;
  }
}

bool Same(const TKVRMemoryStream& A, const TKVRMemoryStream& B) {
  return A.Size() == B.Size() && std::equal(A.Memory(), A.Memory() + A.Size(), B.Memory());
}

}  // namespace

KVR_FUZZ_TARGET(publishfile) {
  kvr::fuzz::TFuzzInput Input(Data, Size);
  const int32_t BlockSize = 16 + static_cast<int32_t>(Input.Pick(64));
  const uint32_t Low = static_cast<uint32_t>(Input.Int32());
  const int64_t Stamp =
      static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(Input.Int32())) << 32) | Low);
  kvr::fuzz::TFuzzOwner Owner;
  TKVRPublishedUpdatesManager Log(Owner, {u".KVRPbl", BlockSize, 0});
  kvr::fuzz::OpenWithBody(Log, Input.Rest());
  Log.Close();
  {
    std::unique_ptr<TKVRFileStream> File = Owner.FileManager().OpenFile(Log.FullFileName(), {});
    File->Seek(54, orBeginning);
    File->Write(&Stamp, 8);
  }
  Log.Open();
  KVR_FUZZ_CHECK(Log.LastTimeStamp() == Stamp && Owner.TimeStamp >= Stamp);

  const int32_t Last = Log.LastNumber();
  // The log from block 1, as far as it reads: each record ends further on.
  for (int32_t N = 1; N <= Last;) {
    const int32_t Before = N;
    TKVRMemoryStream Record;
    if (!ReadRecord(Log, N, Record)) break;
    KVR_FUZZ_CHECK(N > Before);
  }
  for (int32_t Start = 1; Start <= Last; ++Start) {
    TKVRMemoryStream Record;
    int32_t N = Start;
    if (!ReadRecord(Log, N, Record)) continue;
    const int32_t Appended = Log.LastNumber() + 1;
    Log.WriteStream(Record);
    TKVRMemoryStream Again;
    int32_t M = Appended;
    KVR_FUZZ_CHECK(ReadRecord(Log, M, Again));
    KVR_FUZZ_CHECK(M == Log.LastNumber() + 1);
    KVR_FUZZ_CHECK(Same(Record, Again));
  }
  bool Found = false;
  KVR_FUZZ_CHECK(Log.Verify(Found, true));
  const int32_t Findings = Owner.Findings;
  Found = false;
  KVR_FUZZ_CHECK(Log.Verify(Found, false));
  KVR_FUZZ_CHECK(!Found && Owner.Findings == Findings);
  return 0;
}
