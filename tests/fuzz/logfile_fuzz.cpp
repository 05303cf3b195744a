// The engine log: a whole log file, as stored, read through a log manager; every record that loads
// saves and loads again to the same bytes, and an append after the damage still reads back newest.
#include <memory>
#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrlog.h"
#include "engine/base/kvrmemfilemgr.h"
#include "tests/base/kvr_test_locks.h"
#include "tests/fuzz/kvrfuzz.h"

namespace {

using namespace kvr;

// Save of a loaded event, loaded and saved again, gives the same record.
void CheckRoundTrip(TKVRLogManager& Manager, const TKVRLogEvent& Loaded) {
  TKVRMemoryStream First(Manager.CharacterSet());
  Loaded.Save(First);
  KVR_FUZZ_CHECK(First.Position() == Manager.RecordSize());
  First.SetPosition(0);
  TKVRLogEvent Again(&Manager);
  Again.Load(First);
  TKVRMemoryStream Second(Manager.CharacterSet());
  Again.Save(Second);
  KVR_FUZZ_CHECK(First.Size() == Second.Size() &&
                 CompareByteBuffers(First.Memory(), First.Size(), Second.Memory(), Second.Size()) == 0);
}

}  // namespace

KVR_FUZZ_TARGET(logfile) {
  kvr::fuzz::TFuzzInput Input(Data, Size);
  const int32_t CharacterSet = Input.Bool() ? csUnicode : csAnsi;
  const int32_t MaxRecords = 1 + static_cast<int32_t>(Input.Pick(8));
  const std::vector<uint8_t> File = Input.Rest();

  TKVRMemoryFileManager Files;
  Files.Initialize();
  Files.CreateFile(u"/mem/Config.KVRLog", {})->Write(File.data(), static_cast<int32_t>(File.size()));
  auto Config = Configuration();
  auto Log = EventLog(CharacterSet);
  TTestLockManager Locks(Config.get(), &Files, u"/mem/Config.KVRLck");
  Locks.Open();
  TKVRLogManager Manager(Log.get(), &Locks, &Files);
  Manager.SetFileName(u"/mem/Config.KVRLog");
  Manager.SetMaximumFileSize(4 + MaxRecords * Manager.RecordSize());
  Manager.Open();

  const int64_t Stored = static_cast<int64_t>(File.size()) / Manager.RecordSize() + 1;
  TKVRLogEvent Event(&Manager);
  Manager.BeginRead();
  int64_t Count = 0;
  for (bool More = Manager.First(Event); More; More = Manager.Next(Event)) {
    KVR_FUZZ_CHECK(++Count <= Stored);
    CheckRoundTrip(Manager, Event);
  }
  Manager.EndRead();

  TKVRLogEvent Newest(&Manager);
  Newest.SetCategory(2);
  Newest.SetFunctionCode(12345);
  Newest.SetDescription(u"after the damage");
  Manager.LogEvent(Newest);
  KVR_FUZZ_CHECK(Files.FileSize(u"/mem/Config.KVRLog", {}) <=
                 std::max<int64_t>(static_cast<int64_t>(File.size()), 4 + int64_t(MaxRecords) * Manager.RecordSize()));
  Manager.BeginRead();
  TKVRLogEvent Last(&Manager);
  bool Found = false;
  for (bool More = Manager.First(Event); More; More = Manager.Next(Event)) {
    Last.Assign(Event);
    Found = true;
  }
  Manager.EndRead();
  KVR_FUZZ_CHECK(Found && Last.Compare(Newest));
  return 0;
}
