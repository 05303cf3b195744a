// Update records loaded into a table of a real local database whose LOAD UPDATE triggers run their
// bodies: a BEFORE LOAD trigger that aborts skips the record, an ERROR LOAD trigger may retry the
// record's operation (the record's first block is not read again), abort it, or just handle the error.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "backup_fixtures.h"
#include "tests/base/kvr_test_process.h"

namespace kvr {
namespace {

const std::vector<TColumnSpec> PartColumns = {{u"Code", dtInteger}, {u"Name", dtCharacter, 20}, {u"Qty", dtInteger}};

// A database holding a published table Source, whose logged changes are the records, and a table
// Parts that loads them; one for each case, in a folder of its own.
struct TLoadWorld {
  explicit TLoadWorld(TKVREngineManager& Engine) : Session(Engine) {
    Session.Settings().SetConfigPath(Utf8ToUtf16(Folder.Path() + "/"));
    Session.Open(u"host:1", u"S", u"");
    Session.Login(u"Administrator", KVRDefaultAdminPassword);
    M = Session.GetDatabaseManager(AddDatabase(Session, u"D", u"d"));
    M->Open(ltShared);
    Source = CreateKeyedTable(*M, u"Source", PartColumns);
    Parts = CreateKeyedTable(*M, u"Parts", PartColumns);
    M->CatalogManager().BeginUpdate();
    Source->SetIsPublished(true);
    Source->SetPublishType(1);
    M->CatalogManager().EndUpdate();
  }
  ~TLoadWorld() {
    for (TKVRBaseTable* Table : {Source, Parts})
      if (TKVRSchemaObjectManager* Manager = M->TableManagers().Get(Table, false)) Manager->Close(false, true, true);
    M->Close(true);
  }

  TKVRTableManager& Open(TKVRBaseTable* Table) {
    return *static_cast<TKVRTableManager*>(M->TableManagers().Open(Table, ltShared));
  }

  // The records Source logged, as one update section; the log is emptied.
  std::unique_ptr<TKVRMemoryStream> Section() {
    TKVRTableManager& Log = Open(Source);
    auto Result = std::make_unique<TKVRMemoryStream>(M->CharacterSet());
    int64_t Current = 0, Last = 0;
    EXPECT_TRUE(Log.SaveUpdates(*Result, Log.PublishedUpdatesSize(), Current, Last, 0));
    Log.EmptyUpdates();
    return Result;
  }

  // Loads every record of the section into Parts as the database manager does.
  void Load(TKVRMemoryStream& Records) {
    TKVRTableManager& Target = Open(Parts);
    Target.BeginLoadUpdates(false);
    Records.SetPosition(0);
    int64_t Current = 0;
    try {
      while (Records.Position() < Records.Size()) {
        Target.LoadNextUpdate(Records, Records.Size(), Current, 0);
        Target.LoadUpdate({});
      }
    } catch (...) {
      Target.EndLoadUpdates(false);
      throw;
    }
    Target.EndLoadUpdates(false);
  }

  TScratchFolder Folder;
  TTestSession Session;
  TKVRLocalDatabaseManager* M = nullptr;
  TKVRBaseTable* Source = nullptr;
  TKVRBaseTable* Parts = nullptr;
};

TEST(LoadTriggerTest, TriggerBodiesDecideWhatHappensToEachRecord) {
  TKVREngineManager Engine;
  Engine.Open();
  // Parts starts with 1/one/10 and 5/five/50; the records insert 1 (a duplicate key in Parts), 2 and
  // 3, update 5 to 55 and then delete 5, so every operation is there.
  struct TTrigger {
    const char16_t* Name;
    int32_t Time;
    const char16_t* Body;
  };
  struct TCase {
    const char* Name;
    std::vector<TTrigger> Triggers;
    std::string Rows;
    std::u16string Error;  // the load's error, empty when none
  } Cases[] = {
      {"without triggers the duplicate insert fails the load",
       {},
       "1/one/10 5/five/50",
       u"Kestrel Error #1305 Error loading the updates for the database D (Unknown error occurred with the table "
       u"Parts (The primary key constraint Key for the table Parts has been violated (Duplicate key 1 found)))"},
      {"a BEFORE LOAD abort skips exactly the records it names, without error",
       {{u"Skip", tatBefore, u"IF OldRow.Code IN (1, 3) THEN\r\n  ABORT;\r\nEND IF;"}},
       "1/one/10 2/two/20",
       u""},
      {"a BEFORE LOAD abort of the update and the delete keeps the stored row",
       {{u"Keep", tatBefore, u"IF OldRow.Code IN (1, 5) THEN\r\n  ABORT;\r\nEND IF;"}},
       "1/one/10 2/two/20 3/three/30 5/five/50",
       u""},
      {"an ERROR LOAD retry runs the insert again with the record values the trigger changed",
       {{u"Move", tatError, u"SET OldRow.Code = OldRow.Code + 100;\r\nRETRY;"}},
       "1/one/10 101/one/11 2/two/20 3/three/30",
       u""},
      {"an ERROR LOAD abort skips the failing record and the load goes on",
       {{u"Drop", tatError, u"ABORT;"}},
       "1/one/10 2/two/20 3/three/30",
       u""},
      {"an ERROR LOAD trigger that runs without a retry counts the record as handled",
       {{u"Note", tatError, u"SET OldRow.Code = OldRow.Code + 100;"}},
       "1/one/10 2/two/20 3/three/30",
       u""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TLoadWorld W(Engine);
    for (const TTrigger& T : C.Triggers) AddLoadTrigger(*W.M, *W.Parts, T.Name, T.Time, T.Body);
    TKVRTableManager& Target = W.Open(W.Parts);
    InsertValues(Target, {u"1", u"one", u"10"});
    InsertValues(Target, {u"5", u"five", u"50"});
    TKVRTableManager& Log = W.Open(W.Source);
    InsertValues(Log, {u"5", u"five", u"50"});
    Log.EmptyUpdates();
    InsertValues(Log, {u"1", u"one", u"11"});
    InsertValues(Log, {u"2", u"two", u"20"});
    InsertValues(Log, {u"3", u"three", u"30"});
    ChangeRow(Log, u"5", 3, u"55");
    ChangeRow(Log, u"5", 0, u"", true);
    std::unique_ptr<TKVRMemoryStream> Records = W.Section();
    const std::u16string Error = Raised([&] { W.Load(*Records); }).first;
    EXPECT_EQ(Utf8(Error), Utf8(C.Error));
    std::string Expected = C.Rows + " ";
    for (char& Each : Expected) Each = Each == ' ' ? '\n' : Each;
    EXPECT_EQ(TableRows(Target), Expected);
  }
}

}  // namespace
}  // namespace kvr
