// Update records loaded into a table of a real local database whose LOAD UPDATE triggers run their
// bodies: a BEFORE LOAD trigger that aborts skips the record, an ERROR LOAD trigger may retry the
// record's operation (the record's first block is not read again), abort it, or just handle the error.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "db_fixtures.h"
#include "engine/catalog/kvrcolumn.h"
#include "engine/catalog/kvrconstraint.h"
#include "engine/catalog/kvrindex.h"
#include "engine/catalog/kvrtrigger.h"
#include "engine/storage/kvrrownav.h"
#include "engine/storage/kvrtablemgr.h"
#include "engine/values/kvrrow.h"
#include "engine/values/kvrtype.h"
#include "tests/base/kvr_test_process.h"

namespace kvr {
namespace {

// Columns Code (the primary key), Name and Qty added to Table, saved to the catalog.
void AddPartsColumns(TKVRLocalDatabaseManager& M, TKVRBaseTable& Table) {
  M.CatalogManager().BeginUpdate();
  try {
    auto Column = [&Table](const char16_t* Name, int32_t DataType, int32_t Length) {
      std::unique_ptr<TKVRConfigObject> Made(Table.Columns().GetNewObject());
      auto* Made_ = static_cast<TKVRCatalogColumn*>(Made.get());
      Made_->SetName(Name);
      Made_->SetDataType(DataType);
      if (Length > 0) Made_->SetLength(Length);
      Table.Columns().Add(Made_);
      Made.release();
      return Made_;
    };
    TKVRCatalogColumn* Code = Column(u"Code", dtInteger, 0);
    Column(u"Name", dtCharacter, 20);
    Column(u"Qty", dtInteger, 0);
    std::unique_ptr<TKVRConfigObject> Made(Table.Indexes().GetNewObject());
    auto* Index = static_cast<TKVRCatalogIndex*>(Made.get());
    Index->SetName(u"Key");
    Index->SetIndexType(itPrimaryKey);
    Table.Indexes().Add(Index);
    Made.release();
    std::unique_ptr<TKVRConfigObject> Part(Index->IndexColumns().GetNewObject());
    static_cast<TKVRCatalogIndexColumn*>(Part.get())->SetSourceColumn(Code);
    Index->IndexColumns().Add(Part.get());
    Part.release();
    // The primary key constraint, enforced by that index.
    std::unique_ptr<TKVRConstraint> Key(static_cast<TKVRConstraint*>(Table.Constraints().GetNewObject()));
    Key->SetName(u"Key");
    Key->SetConstraintType(ctPrimaryKey);
    Key->SetParent(&Table.Constraints());
    std::unique_ptr<TKVRConfigObject> KeyColumn(Key->ConstraintColumns()->GetNewObject());
    static_cast<TKVRConstraintColumn*>(KeyColumn.get())->SetColumn(Code);
    Key->ConstraintColumns()->Add(KeyColumn.get());
    KeyColumn.release();
    Key->SetEnforcingIndex(Index);
    Table.Constraints().Add(Key.get());
    Key.release();
    M.CatalogManager().EndUpdate();
  } catch (...) {
    M.CatalogManager().CancelUpdate();
    throw;
  }
}

// A LOAD UPDATE trigger of Table with Body between BEGIN and END, saved to the catalog.
void AddLoadTrigger(TKVRLocalDatabaseManager& M, TKVRBaseTable& Table, const std::u16string& Name, int32_t Time,
                    const std::u16string& Body) {
  M.CatalogManager().BeginUpdate();
  try {
    std::unique_ptr<TKVRConfigObject> Made(Table.Triggers().GetNewObject());
    auto* Trigger = static_cast<TKVRTrigger*>(Made.get());
    Trigger->SetName(Name);
    Trigger->SetActionTime(Time);
    Trigger->SetActionType(tatLoadUpdate);
    Trigger->Definition().SetExpression(u"TRIGGER \"" + Name + u"\"\r\nBEGIN\r\n" + Body + u"\r\nEND");
    Table.Triggers().Add(Trigger);
    Made.release();
    M.CatalogManager().EndUpdate();
  } catch (...) {
    M.CatalogManager().CancelUpdate();
    throw;
  }
}

struct TRow {
  explicit TRow(TKVRTableManager& Manager) : Row(Manager.CreateNewRow()), Values(Manager.CreateRowValues()) {
    Values->SetRow(Row.get());
    Values->Clear();
  }
  std::unique_ptr<TKVRRowsetRow> Row;
  std::unique_ptr<TKVRRowsetRowValues> Values;
};

void InsertPart(TKVRTableManager& Manager, int32_t Code, const std::u16string& Name, int32_t Qty) {
  TRow New(Manager);
  New.Values->Items(1)->SetAsInteger(Code);
  New.Values->Items(2)->SetAsString(Name);
  New.Values->Items(3)->SetAsInteger(Qty);
  int32_t Number = 0, Version = 0, Counter = 0;
  Manager.InsertRow(*New.Values, Number, Version, Counter, false);
}

// The live row of Code: its number, or 0.
int32_t RowOf(TKVRTableManager& Manager, int32_t Code) {
  for (int32_t Number = 1; Number <= Manager.PhysicalRowCount(); ++Number) {
    TRow Row(Manager);
    Manager.CopyRow(Number, *Row.Row);
    if (Row.Row->Status() == rsDeleted) continue;
    Row.Values->SetRow(nullptr);
    Row.Values->SetRow(Row.Row.get());
    if (Row.Values->Items(1)->AsInteger() == Code) return Number;
  }
  return 0;
}

void ChangePart(TKVRTableManager& Manager, int32_t Code, int32_t Qty, bool Remove) {
  const int32_t Number = RowOf(Manager, Code);
  ASSERT_GT(Number, 0);
  TRow Old(Manager);
  Manager.CopyRow(Number, *Old.Row);
  Old.Values->SetRow(nullptr);
  Old.Values->SetRow(Old.Row.get());
  Old.Values->SetModified(false);
  int32_t Counter = Old.Row->UpdateCounter();
  if (Remove) {
    Manager.DeleteRow(*Old.Values, Number, Old.Row->Version(), Counter);
  } else {
    Old.Values->Items(3)->SetAsInteger(Qty);
    Manager.UpdateRow(*Old.Values, Number, Old.Row->Version(), Counter);
  }
}

// "code/name/qty" of every live row, sorted and joined by blanks.
std::string Rows(TKVRTableManager& Manager) {
  std::vector<std::string> Lines;
  for (int32_t Number = 1; Number <= Manager.PhysicalRowCount(); ++Number) {
    TRow Row(Manager);
    Manager.CopyRow(Number, *Row.Row);
    if (Row.Row->Status() == rsDeleted) continue;
    Row.Values->SetRow(nullptr);
    Row.Values->SetRow(Row.Row.get());
    Lines.push_back(Utf8(Row.Values->Items(1)->AsString() + u"/" + Row.Values->Items(2)->AsString() + u"/" +
                         Row.Values->Items(3)->AsString()));
  }
  std::sort(Lines.begin(), Lines.end());
  std::string Result;
  for (const std::string& Line : Lines) Result += (Result.empty() ? "" : " ") + Line;
  return Result;
}

// A database holding a published table Source, whose logged changes are the records, and a table
// Parts that loads them; one for each case, in a folder of its own.
struct TLoadWorld {
  explicit TLoadWorld(TKVREngineManager& Engine) : Session(Engine) {
    Session.Settings().SetConfigPath(Utf8ToUtf16(Folder.Path() + "/"));
    Session.Open(u"host:1", u"S", u"");
    Session.Login(u"Administrator", KVRDefaultAdminPassword);
    M = Session.GetDatabaseManager(AddDatabase(Session, u"D", u"d"));
    M->Open(ltShared);
    Source = CreateTable(*M, u"Source");
    AddPartsColumns(*M, *Source);
    Parts = CreateTable(*M, u"Parts");
    AddPartsColumns(*M, *Parts);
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
    InsertPart(Target, 1, u"one", 10);
    InsertPart(Target, 5, u"five", 50);
    TKVRTableManager& Log = W.Open(W.Source);
    InsertPart(Log, 5, u"five", 50);
    Log.EmptyUpdates();
    InsertPart(Log, 1, u"one", 11);
    InsertPart(Log, 2, u"two", 20);
    InsertPart(Log, 3, u"three", 30);
    ChangePart(Log, 5, 55, false);
    ChangePart(Log, 5, 0, true);
    std::unique_ptr<TKVRMemoryStream> Records = W.Section();
    const std::u16string Error = Raised([&] { W.Load(*Records); }).first;
    EXPECT_EQ(Utf8(Error), Utf8(C.Error));
    EXPECT_EQ(Rows(Target), C.Rows);
  }
}

}  // namespace
}  // namespace kvr
