// Altering tables of a local database through a working copy: which files are rebuilt and swapped,
// the backup copies kept or removed, existing rows checked against new check constraints, the
// lock error while another process holds the table, and a failing catalog write that leaves the
// old table as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "tableddl_fixtures.h"

namespace kvr {
namespace {

// Drives alterations through the same begin, copy, compile and end steps for each test, then
// judges them by the bytes of the table files and the catalog, by the status and log lines, and by
// the rows read back. An alteration can fail in two ways: by an exception, or by a status line
// alone, so the tests check both.
class TableAlterDBTest : public TTableDDLFixture {
 protected:
  // ALTER TABLE as the handler drives it: Change edits the working copy and names its alteration
  // flags; the copy is compiled and handed to EndAlterTable.
  void Alter(std::u16string_view Name, const std::function<void(TKVRBaseTable& Existing, TKVRBaseTable& Copy)>& Change,
             bool BackupFiles = true) {
    // Stands outside the try: when the alteration is refused here there is no table and no copy to
    // cancel.
    TKVRBaseTable* Existing = M->BeginAlterTable(Name);
    // Stays null until the copy exists, so CancelAlterTable gets null if making the copy fails.
    TKVRBaseTable* Copy = nullptr;
    try {
      Copy = M->CreateMaintenanceTable(*Existing);
      // Starts with no alteration flags; a Change that sets none, such as a new description, asks
      // for no rebuild.
      Copy->SetAlterState({});
      Copy->SetAlterBackupFiles(BackupFiles);
      Change(*Existing, *Copy);
      Copy->Decompile();
      Copy->Compile();
      // On success the call uses up the copy and sets the pointer to null, which is checked below.
      // On an exception both tables go to CancelAlterTable and the error is passed on to the test.
      M->EndAlterTable(Existing, Copy);
    } catch (...) {
      M->CancelAlterTable(Existing, Copy);
      throw;
    }
    EXPECT_EQ(Copy, nullptr);
  }

  // Table T (ID, Amount) with the check Positive (Amount > 0) and three rows.
  void MakeChecked() {
    TKVRBaseTable* T = M->BeginCreateTable(u"T");
    Fill(*T, {{u"Amount", dtInteger}});
    AddConstraint(*T, u"Positive", ctCheck, u"Amount > 0");
    T->Validate();
    M->EndCreateTable(T);
    Insert(*M, u"T", {{1, 10}, {2, 20}, {3, 30}});
  }

  // Maps each file name to its bytes, so comparing two results shows a file added, removed or
  // changed. The dot in the prefix keeps out tables whose names merely begin with T, while backups
  // such as T.KVRTbl.Old are included.
  std::map<std::string, std::string> TableFiles() const {
    std::map<std::string, std::string> Result;
    for (auto& [Name, Bytes] : Files())
      if (Name.starts_with("T.")) Result[Name] = Bytes;
    return Result;
  }

  // The table becomes published, as PUBLISH TABLE leaves it.
  void Publish(std::u16string_view Name) {
    // The table is published under an exclusive lock and inside a catalog update, and both are
    // ended in the reverse order.
    M->CatalogManager().BeginUpdate();
    auto& Manager = *static_cast<TKVRTableManager*>(M->TableManagers().Get(FindTable(*M, Name), true));
    ASSERT_TRUE(Manager.LockObject(ltExclusive));
    Manager.Publish(0);
    Manager.UnlockObject(ltExclusive);
    M->CatalogManager().EndUpdate();
  }

  // Compares only the start of a line, because the rest varies, such as the time after "started at
  // ".
  bool Logged(std::u16string_view Start) const {
    return std::any_of(Log.begin(), Log.end(), [&](const std::u16string& Line) { return Line.starts_with(Start); });
  }
};

// A new description belongs to the catalog alone: the catalog bytes have to change while each
// table file stays the same byte for byte.
TEST_F(TableAlterDBTest, AChangeThatKeepsTheChecksumLeavesTheTableFilesUntouched) {
  MakeChecked();
  const auto Before = TableFiles();
  const std::string Catalog = CatalogBytes();
  Alter(u"T", [](TKVRBaseTable&, TKVRBaseTable& Copy) { Copy.SetDescription(u"Amounts"); });
  EXPECT_TRUE(TableFiles() == Before);
  EXPECT_TRUE(CatalogBytes() != Catalog);
  EXPECT_EQ(FindTable(*M, u"T")->Description(), u"Amounts");
  EXPECT_EQ(Status.back(), u"The table T was altered successfully");
  EXPECT_TRUE(Logged(u"Alteration of the table T started at "));
  EXPECT_TRUE(Logged(u"Alteration of the table T ended at "));
  // No working copy is left behind, and another session reads the new definition.
  EXPECT_EQ(dynamic_cast<TKVRSchema&>(*M->Catalog().DefaultSchema()).TemporaryTables().Count(), 0);
  auto Other = DDLSession(Engine, Folder.Path(), u"S2");
  TKVRLocalDatabaseManager* B = Open(*Other);
  B->CatalogManager().BeginRead();
  EXPECT_EQ(FindTable(*B, u"T")->Description(), u"Amounts");
  B->CatalogManager().EndRead();
  EXPECT_EQ(Rows(*B, u"T"), (std::vector<std::string>{"1:10", "2:20", "3:30"}));
}

TEST_F(TableAlterDBTest, ExistingRowsAreCheckedAgainstAddedCheckConstraints) {
  struct TCase {
    const char* Name;
    std::u16string Added;  // empty: none added
    bool DropPositive;
    bool Completes;
  };
  // The rows hold 10, 20 and 30: "Amount < 15" fails at 20, while "Amount < 1000" holds for all
  // three. Completes says whether the new definition is expected to take effect.
  const TCase Cases[] = {
      {"added and violated", u"Amount < 15", false, false},
      // Dropping another constraint in the same statement does not excuse the rows.
      {"added and violated while another is dropped", u"Amount < 15", true, false},
      {"added and kept", u"Amount < 1000", false, true},
      {"only dropped", u"", true, true},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    MakeChecked();
    const auto Before = TableFiles();
    const std::string Catalog = CatalogBytes();
    // Making the table and the previous case may have written lines of their own; without
    // clearing, Logged could match one of those.
    Status.clear();
    Log.clear();
    // A row that breaks the new constraint raises nothing to the caller, so the message is empty
    // in each case and only the status and log tell the outcome.
    EXPECT_EQ(Raised([&] {
                Alter(u"T", [&](TKVRBaseTable&, TKVRBaseTable& Copy) {
                  TKVRAlterStates State{asConstraintsAltered};
                  if (!Case.Added.empty()) {
                    AddConstraint(Copy, u"Small", ctCheck, Case.Added);
                    State.Include(asCheckConstraintAdded);
                  }
                  if (Case.DropPositive) {
                    TKVRConfigObject* Positive = Copy.Constraints().FindByName(u"Positive", true);
                    // Remove takes the constraint out of the list without freeing it, so it is
                    // deleted here.
                    Copy.Constraints().Remove(Positive);
                    delete Positive;
                    State.Include(asCheckConstraintDropped);
                  }
                  Copy.SetAlterState(State);
                });
              }).first,
              u"");
    EXPECT_EQ(Status.back(), Case.Completes ? u"The table T was altered successfully"
                                            : u"The alteration of the table T did not complete");
    EXPECT_TRUE(TableFiles() == Before);
    // The catalog has to be unchanged exactly when the case does not complete; the table files
    // above are unchanged either way, as no rebuild is asked for.
    EXPECT_EQ(CatalogBytes() == Catalog, !Case.Completes);
    EXPECT_TRUE(Logged(u"Alteration of the table T ended at "));
    EXPECT_FALSE(M->CatalogManager().Updating());
    if (!Case.Completes) {
      EXPECT_TRUE(Logged(u"The alteration could not complete due to an error with the row ")) << Utf8(Log.back());
      M->CatalogManager().BeginRead();
      // Positive has to be there even in the case that dropped it, because the drop was made on
      // the working copy only.
      EXPECT_EQ(FindTable(*M, u"T")->Constraints().FindByName(u"Small", false), nullptr);
      EXPECT_NE(FindTable(*M, u"T")->Constraints().FindByName(u"Positive", false), nullptr);
      M->CatalogManager().EndRead();
    }
    // The next case creates T again, so the name has to be free.
    M->DropTable(u"T");
  }
}

// The rebuild replaces the row and blob files only. Their old versions stay as ".Old" files when
// backups are wanted, and any ".Old" file of a kind that was not replaced has to go in both
// rounds.
TEST_F(TableAlterDBTest, ARowsOnlyRebuildKeepsTheRowAndBlobBackupsAndRemovesStaleOnes) {
  for (const bool BackupFiles : {true, false}) {
    SCOPED_TRACE(BackupFiles);
    MakeTable(*M, u"T", {{u"Amount", dtInteger}, {u"Memo", dtLargeObject}});
    Publish(u"T");
    Insert(*M, u"T", {{1, 10}, {2, 20}});
    const auto Before = TableFiles();
    ASSERT_EQ(Before.count("T.KVRBlb"), 1u);
    ASSERT_EQ(Before.count("T.KVRPbl"), 1u);
    // Copies left by earlier work.
    for (const char* Stale : {"T.KVRIdx.Old", "T.KVRPbl.Old"}) std::ofstream(DatabasePath() + "/" + Stale) << "stale";
    Alter(
        u"T",
        [](TKVRBaseTable&, TKVRBaseTable& Copy) {
          TKVRCatalogColumn* Extra = AddColumn(Copy, u"Extra", dtInteger);
          // Marks the column as having no position in the old rows, so there is no old value to
          // carry over.
          Extra->SetOldPosition(-1);
          Copy.Validate();
          Copy.SetAlterState({asRebuild, asRebuildRows, asColumnsAltered, asColumnAdded});
        },
        BackupFiles);
    const auto After = TableFiles();
    EXPECT_EQ(After.count("T.KVRIdx.Old"), 0u);
    EXPECT_EQ(After.count("T.KVRPbl.Old"), 0u);
    // The published updates stay where they were (their header takes the new checksum).
    ASSERT_EQ(After.count("T.KVRPbl"), 1u);
    EXPECT_TRUE(After.at("T.KVRTbl") != Before.at("T.KVRTbl"));
    for (const std::string Kind : {"T.KVRTbl", "T.KVRBlb"}) {
      if (BackupFiles) {
        // The backup has to be the old file itself, byte for byte, not a rewritten one.
        ASSERT_EQ(After.count(Kind + ".Old"), 1u) << Kind;
        EXPECT_TRUE(After.at(Kind + ".Old") == Before.at(Kind)) << Kind;
      } else {
        EXPECT_EQ(After.count(Kind + ".Old"), 0u) << Kind;
      }
    }
    EXPECT_EQ(Rows(*M, u"T"), (std::vector<std::string>{"1:10", "2:20"}));
    M->CatalogManager().BeginRead();
    EXPECT_NE(FindTable(*M, u"T")->Columns().FindByName(u"Extra", false), nullptr);
    M->CatalogManager().EndRead();
    // Nothing of the working copy stays in the folder.
    for (const std::string& Name : FileNames()) EXPECT_TRUE(Name.starts_with("T.") || Name.starts_with("KVR")) << Name;
    M->DropTable(u"T");
    // Backups can outlive the dropped table; they are removed so that the second round, which
    // expects none, does not find those of the first.
    for (const std::string& Name : FileNames())
      if (Name.ends_with(".Old") && Name.starts_with("T.")) std::filesystem::remove(DatabasePath() + "/" + Name);
  }
}

TEST_F(TableAlterDBTest, AnotherProcessHoldingTheTableFailsTheAlterationWithTheLockError) {
  MakeChecked();
  const auto Before = TableFiles();
  const std::string Catalog = CatalogBytes();
  const std::string Path = Folder.Path();
  // The child runs an engine of its own and holds T open in shared mode. It sends 'h' once the
  // table is held and closes it only after receiving 't', so the alteration in the parent surely
  // meets the lock.
  TChildProcess Child([Path](TChildProcess& Parent) {
    TKVREngineManager ChildEngine;
    ChildEngine.Open();
    auto S = DDLSession(ChildEngine, Path, u"C");
    TKVRLocalDatabaseManager& B = *S->GetDatabaseManager(FindDatabase(*S, u"D"));
    B.Open(ltShared);
    B.CatalogManager().BeginRead();
    TKVRSchemaObjectManager* Held = B.TableManagers().Open(FindTable(B, u"T"), ltShared);
    B.CatalogManager().EndRead();
    Parent.Send('h');
    // Any other answer ends the child with 2, so the exit code 0 expected below also shows that
    // the exchange went as planned.
    if (Parent.Receive() != 't') return 2;
    Held->Close(false, true, true);
    return 0;
  });
  ASSERT_EQ(Child.Receive(), 'h');
  // Raised catches the lock error, so the test goes on to send 't'; otherwise the child would be
  // left waiting.
  const auto [Message, Code] = Raised([&] {
    Alter(u"T", [](TKVRBaseTable&, TKVRBaseTable& Copy) {
      AddColumn(Copy, u"Extra", dtInteger)->SetOldPosition(-1);
      Copy.Validate();
      Copy.SetAlterState({asRebuild, asRebuildRows, asColumnsAltered, asColumnAdded});
    });
  });
  Child.Send('t');
  EXPECT_EQ(Child.Wait(), 0);
  EXPECT_EQ(Code, 300);
  EXPECT_TRUE(Logged(u"Alteration of the table T started at "));
  EXPECT_TRUE(Logged(u"Alteration of the table T ended at "));
  EXPECT_EQ(Status.back(), u"The alteration of the table T did not complete");
  // The failed attempt may leave neither a changed file nor an extra one, such as a backup or a
  // part of the working copy.
  EXPECT_TRUE(TableFiles() == Before);
  EXPECT_TRUE(CatalogBytes() == Catalog);
  EXPECT_EQ(Rows(*M, u"T"), (std::vector<std::string>{"1:10", "2:20", "3:30"}));
}

TEST_F(TableAlterDBTest, AFailingCatalogWriteLeavesTheOldTableAsItWas) {
  for (const bool BackupFiles : {true, false}) {
    SCOPED_TRACE(BackupFiles);
    MakeTable(*M, u"T", {{u"Amount", dtInteger}, {u"Memo", dtLargeObject}});
    Insert(*M, u"T", {{1, 10}, {2, 20}});
    const auto Before = TableFiles();
    const std::string Catalog = CatalogBytes();
    // Replaces the normal save handler with one that throws, so the alteration fails when the
    // catalog is to be written.
    M->CatalogManager().OnSaveConfigObject = [](TKVRConfigObject*) {
      throw EKVRException(KVR_ERROR_FILE_MANAGER, u"disk full");
    };
    const auto [Message, Code] = Raised([&] {
      Alter(
          u"T",
          [](TKVRBaseTable&, TKVRBaseTable& Copy) {
            AddColumn(Copy, u"Extra", dtInteger)->SetOldPosition(-1);
            Copy.Validate();
            Copy.SetAlterState({asRebuild, asRebuildRows, asColumnsAltered, asColumnAdded});
          },
          BackupFiles);
    });
    TKVRLocalDatabaseManager* D = M;
    // The normal handler has to be back before the catalog is saved again, or dropping the table
    // at the end of the round would fail too. D is a local copy of the pointer that the lambda can
    // capture by value.
    M->CatalogManager().OnSaveConfigObject = [D](TKVRConfigObject* Object) { D->CatalogSaving(Object); };
    EXPECT_EQ(Code, KVR_ERROR_FILE_MANAGER);
    EXPECT_TRUE(CatalogBytes() == Catalog);
    const auto After = TableFiles();
    // Holds in both rounds: even when no backups are wanted, the old files have to survive until
    // the catalog is written.
    for (const std::string Kind : {"T.KVRTbl", "T.KVRIdx", "T.KVRBlb"}) {
      ASSERT_EQ(After.count(Kind), 1u) << Kind;
      EXPECT_TRUE(After.at(Kind) == Before.at(Kind)) << Kind;
    }
    M->CatalogManager().BeginRead();
    EXPECT_EQ(FindTable(*M, u"T")->Columns().FindByName(u"Extra", false), nullptr);
    M->CatalogManager().EndRead();
    EXPECT_EQ(Rows(*M, u"T"), (std::vector<std::string>{"1:10", "2:20"}));
    // A second session opens the database for itself, so its rows show that the files and the
    // catalog still fit together.
    auto Other = DDLSession(Engine, Folder.Path(), u"S2");
    EXPECT_EQ(Rows(*Open(*Other), u"T"), (std::vector<std::string>{"1:10", "2:20"}));
    // Closed first, so that this session no longer has T open when it is dropped.
    Other.reset();
    M->DropTable(u"T");
  }
}

// Each refusal has to leave the catalog without an open update, because the caller gets no table
// to end or cancel with. The cases are a user lacking the right, an open transaction and a system
// table.
TEST_F(TableAlterDBTest, RefusalsOfBeginAlterTable) {
  MakeTable(*M, u"T");
  TKVRBaseTable* Tmp = M->BeginCreateTemporaryTable(u"Tmp", true);
  Fill(*Tmp, {{u"Amount", dtInteger}});
  M->EndCreateTemporaryTable(Tmp);
  CreateUser(*Session, u"Jo", u"pw");
  auto Jo = DDLSession(Engine, Folder.Path(), u"J", u"Jo", u"pw");
  TKVRLocalDatabaseManager* J = Open(*Jo);
  EXPECT_EQ(Raised([&] { J->BeginAlterTable(u"T"); }).first,
            u"Kestrel Error #503 The current user does not have the proper privileges to perform this operation "
            u"(ALTER TABLE T)");
  EXPECT_FALSE(J->CatalogManager().Updating());
  M->StartTransaction({}, 0);
  EXPECT_EQ(Raised([&] { M->BeginAlterTable(u"T"); }).second, 404);
  EXPECT_FALSE(M->CatalogManager().Updating());
  // A session's temporary table is altered inside the transaction.
  Alter(u"Tmp", [](TKVRBaseTable&, TKVRBaseTable& Copy) { Copy.SetDescription(u"scratch"); });
  // Read through the pointer from before the alteration: the existing table object takes over the
  // new definition and is not replaced.
  EXPECT_EQ(Tmp->Description(), u"scratch");
  // With the transaction gone, the refusal below can come only from the system flag; the same
  // table was altered without trouble above.
  M->Rollback();
  // The engine's own tables are refused even to System-like administrators.
  Tmp->SetSystemObject(true);
  EXPECT_EQ(Raised([&] { M->BeginAlterTable(u"Tmp"); }).second, 200);
  EXPECT_FALSE(M->CatalogManager().Updating());
  Tmp->SetSystemObject(false);
}

}  // namespace
}  // namespace kvr
