// Backup and update files from outside, restored into or loaded into a real database of the sample
// tables (the first byte chooses which, the rest is the file). Whatever the file holds, the
// operation ends in an engine error or completes; when it does not complete, every row is as it was,
// and a completed restore leaves tables that open.
#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrerror.h"
#include "tests/base/kvr_test_process.h"
#include "tests/fuzz/kvrfuzz.h"
#include "tests/local/backup_fixtures.h"
#include "tests/local/store_fixtures.h"

namespace {

using namespace kvr;

std::string Contents(TKVRLocalDatabaseManager& M) {
  if (!M.Opened()) M.Open(ltShared);
  std::string Result;
  for (const char16_t* Name : {u"Parts", u"Notes"}) {
    auto& Manager = *static_cast<TKVRTableManager*>(M.TableManagers().Open(FindTable(M, Name), ltShared));
    Result += TableRows(Manager) + "|";
    Manager.Close(false, true, true);
  }
  return Result;
}

void CloseAll(TKVRLocalDatabaseManager& M) {
  M.TableManagers().CloseAllUnused();
  while (M.Opened()) M.Close(true);
}

}  // namespace

KVR_FUZZ_TARGET(dbfiles) {
  kvr::fuzz::TFuzzInput Input(Data, Size);
  const bool Backup = Input.Bool();
  const std::vector<uint8_t> Bytes = Input.Rest();
  TKVREngineManager Engine;
  Engine.Open();
  TScratchFolder Folder;
  TDataSession Session(Engine);
  Session.Settings().SetConfigPath(Utf8ToUtf16(Folder.Path() + "/"));
  Session.Open(u"host:1", u"S", u"");
  Session.Login(u"Administrator", KVRDefaultAdminPassword);
  AddDatabase(Session, u"D", u"d", false, true);
  AddStore(Session, u"Files", u"files", stLocal, true);
  TKVRLocalDatabaseManager& M = *Session.GetDatabaseManager(FindDatabase(Session, u"D"));
  M.Open(ltShared);
  MakeSampleTables(M);
  const std::string Before = Contents(M);
  CloseAll(M);
  WriteFileBytes(std::filesystem::path(Folder.Path()) / "files" / (Backup ? "In.KVRBkp" : "In.KVRUpd"),
                 std::string(Bytes.begin(), Bytes.end()));
  bool Completed = false;
  try {
    Completed = Backup ? M.Restore(u"In", u"Files", {}, false, false, false) : M.LoadUpdates(u"In", u"Files", {}, {});
  } catch (const EKVRException&) {
    Completed = false;
  }
  CloseAll(M);
  if (!Completed) {
    KVR_FUZZ_CHECK(Contents(M) == Before);
  } else if (Backup) {
    // A restored section's files open; the rows inside may still be what a damaged file made them.
    M.Open(ltShared);
    for (const char16_t* Name : {u"Parts", u"Notes"}) {
      bool Opens = true;
      try {
        M.TableManagers().Open(FindTable(M, Name), ltShared)->Close(false, true, true);
      } catch (const EKVRException&) {
        Opens = false;
      }
      KVR_FUZZ_CHECK(Opens);
    }
  }
  CloseAll(M);
  return 0;
}
