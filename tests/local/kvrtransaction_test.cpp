// Transactions of a local database: refusals, the tables covered and their locks, keeping the
// locks across a commit, and a start that fails on a table another process holds.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "db_fixtures.h"
#include "engine/base/kvrmemfilemgr.h"
#include "engine/catalog/kvrschema.h"
#include "engine/storage/kvrrownav.h"
#include "tests/base/kvr_test_process.h"

namespace kvr {
namespace {

// In-memory files whose writes fail while Fail is set, so that a commit fails while writing.
class TFailingFile : public TKVRMemoryFile {
 public:
  // Keeps a reference to the manager's flag, not a copy, so setting the flag later also reaches
  // files that are already open.
  TFailingFile(TKVRFileManager* Owner, std::u16string FileName, TKVRFileOptions Options, const bool& Fail)
      : TKVRMemoryFile(Owner, std::move(FileName), Options), FFail(Fail) {}
  using TKVRMemoryFile::Write;
  // While the flag is set it answers 0 bytes written and leaves the memory file untouched, so the
  // old content is still there once the flag is cleared.
  int32_t Write(int64_t Offset, int32_t Count, const void* Buffer) override {
    return FFail ? 0 : TKVRMemoryFile::Write(Offset, Count, Buffer);
  }
  // A failing write must be one that Write sees.
  bool WriteInPlace(int64_t Offset, int32_t Count, int32_t Piece, TKVRInPlaceFill Fill, void* Context) override {
    // The flag is tested first: while it is set the base call is skipped and the answer is false
    // with nothing changed in place.
    return !FFail && TKVRMemoryFile::WriteInPlace(Offset, Count, Piece, Fill, Context);
  }

 private:
  // Refers to TFailingFiles::Fail, so a file must not be used after its manager is gone.
  const bool& FFail;
};

class TFailingFiles : public TKVRMemoryFileManager {
 public:
  TFailingFiles() { Initialize(); }
  // Reset runs in this destructor's body, while Fail still exists. By the time the base destructor
  // runs, the member the files refer to has already ended.
  ~TFailingFiles() override { Reset(); }
  // Hands every file made here the same flag, which is how one assignment to Fail switches all of
  // them at once.
  std::unique_ptr<TKVRFile> CreateFileObject(const std::u16string& FileName, TKVRFileOptions Options) override {
    return std::make_unique<TFailingFile>(this, FileName, Options, Fail);
  }
  // Public so that a test can set it just before the call that has to fail and clear it straight
  // after.
  bool Fail = false;
};

class TransactionTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order: the session goes before the folder it is configured
  // from and the engine it runs on. M is a plain pointer obtained from the session and is not to
  // be used after it.
  TKVREngineManager Engine;
  TScratchFolder Folder;
  std::unique_ptr<TTestSession> Session;
  TKVRLocalDatabaseManager* M = nullptr;

  void SetUp() override {
    Engine.Open();
    Session = NewSession(Engine, Folder.Path(), u"S");
    AddDatabase(*Session, u"D", u"d", false, true);
    M = Session->GetDatabaseManager(FindDatabase(*Session, u"D"));
    M->Open(ltShared);
  }

  // Static, with the engine and path passed in, because the child process of a later test needs a
  // session on its own engine without touching the fixture.
  static std::unique_ptr<TTestSession> NewSession(TKVREngineManager& Engine, const std::string& Path,
                                                  std::u16string_view Name) {
    auto Result = std::make_unique<TTestSession>(Engine);
    Result->Settings().SetConfigPath(Utf8ToUtf16(Path + "/"));
    Result->Open(u"host:1", Name, u"");
    return Result;
  }

  // Names of the transaction tables in list order.
  std::vector<std::u16string> Covered() const {
    // The order of the list is kept, so comparing the result checks the sorting as well as the
    // content. It is empty when no table is covered.
    std::vector<std::u16string> Result;
    TKVRReferencedTables& List = *M->TransactionTables();
    for (int32_t I = 0; I < List.Count(); ++I) Result.push_back(List.GetTable(I)->Name());
    return Result;
  }

  // The error events of the session's log, as "<function> <code>".
  std::vector<std::string> Errors() {
    // Reads the session's events again on each call, so the result grows as a test goes on. A
    // refused commit appears as "41 404": function 41, error 404.
    std::vector<std::string> Result;
    for (const auto& Event : ReadEvents(*Session))
      if (Event->Category() == lcError)
        Result.push_back(std::to_string(Event->FunctionCode()) + " " + std::to_string(Event->ErrorCode()));
    return Result;
  }

  // Takes the common base of tables and the database, so the same check tells whether the lock
  // sits on the database or on a single table.
  bool TransactionLocked(TKVRLockableConfigObject* Object) const {
    return Object->LockState().Contains(lsTransactionLocked);
  }

  // Names of the batch tables in list order.
  std::vector<std::u16string> Batch() const {
    std::vector<std::u16string> Result;
    TKVRReferencedTables& List = *M->BatchTables();
    for (int32_t I = 0; I < List.Count(); ++I) Result.push_back(List.GetTable(I)->Name());
    return Result;
  }
};

// Leaves a table as a batch operation would: every batch field set.
void Dirty(TKVRBaseTable& Table) {
  // All values are nonzero and differ, so a field that was not reset shows up in
  // BatchStateCleared.
  Table.SetBatchOffset(10);
  Table.SetBatchSize(20);
  Table.SetBatchPos(30);
  Table.SetBatchTimeStamp(40);
  Table.SetBatchOperation(true);
}

// True only when all five fields are reset; a table cleared in part counts as not cleared.
bool BatchStateCleared(const TKVRBaseTable& Table) {
  return Table.BatchOffset() == 0 && Table.BatchSize() == 0 && Table.BatchPos() == 0 && Table.BatchTimeStamp() == 0 &&
         !Table.BatchOperation();
}

TEST_F(TransactionTest, RefusalsNameTheStatementAndLeaveOneErrorEvent) {
  struct TCase {
    const char* Name;
    bool Active;
    std::function<void(TKVRLocalDatabaseManager&)> Action;
    std::u16string Message;
    std::string Event;
  };
  // Active says whether a transaction is open when the action runs: a start is refused because of
  // one, a commit or rollback for want of one.
  const std::vector<TCase> Cases = {
      {"second start", true, [](TKVRLocalDatabaseManager& D) { D.StartTransaction({}, 0); },
       u"Kestrel Error #404 Transaction error: This operation cannot be performed while the database D has an "
       u"active transaction (START TRANSACTION ON D)",
       "40 404"},
      {"commit", false, [](TKVRLocalDatabaseManager& D) { D.Commit(false, false); },
       u"Kestrel Error #404 Transaction error: This operation cannot be performed without an active transaction on "
       u"the database D (COMMIT ON D)",
       "41 404"},
      {"rollback", false, [](TKVRLocalDatabaseManager& D) { D.Rollback(); },
       u"Kestrel Error #404 Transaction error: This operation cannot be performed without an active transaction on "
       u"the database D (ROLLBACK ON D)",
       "42 404"},
  };
  // Gives the open transaction something to cover, so that the check after the refused second
  // start has a list to compare.
  CreateTable(*M, u"A");
  for (const TCase& Case : Cases) {
    // Counted before the first start, so the expected growth of one also shows that the successful
    // start logged no error.
    const size_t Before = Errors().size();
    if (Case.Active) M->StartTransaction({}, 0);
    EXPECT_EQ(Raised([&] { Case.Action(*M); }).first, Case.Message) << Case.Name;
    std::vector<std::string> Now = Errors();
    ASSERT_EQ(Now.size(), Before + 1) << Case.Name;
    EXPECT_EQ(Now.back(), Case.Event) << Case.Name;
    // A refused second start leaves the first transaction as it was.
    EXPECT_EQ(M->InTransaction(), Case.Active) << Case.Name;
    // Only the first case leaves a transaction open. It is rolled back here because the next two
    // cases need none.
    if (Case.Active) {
      EXPECT_EQ(Covered(), std::vector<std::u16string>{u"A"});
      M->Rollback();
    }
  }
}

TEST_F(TransactionTest, WithoutNamesEveryTableIsCoveredUnderOneDatabaseLock) {
  TKVRBaseTable* C = CreateTable(*M, u"C");
  TKVRBaseTable* A = CreateTable(*M, u"A");
  TKVRBaseTable* B = CreateTable(*M, u"B");
  // Lock slots decide the order, not names or creation.
  C->SetLockSlot(1);
  A->SetLockSlot(2);
  B->SetLockSlot(3);
  // An empty list of names stands for every table of the database.
  M->StartTransaction({}, 0);
  EXPECT_EQ(Covered(), (std::vector<std::u16string>{u"C", u"A", u"B"}));
  // One lock on the database stands in for locks on the tables, yet each table is still marked as
  // being in the transaction.
  EXPECT_TRUE(TransactionLocked(&M->Database()));
  for (TKVRBaseTable* Table : {A, B, C}) EXPECT_TRUE(Table->ObjectState().Contains(osInTransaction)) << Utf8(Table->Name());
  M->Commit(false, false);
  EXPECT_FALSE(M->InTransaction());
  EXPECT_FALSE(TransactionLocked(&M->Database()));
  EXPECT_TRUE(Covered().empty());
  for (TKVRBaseTable* Table : {A, B, C}) EXPECT_FALSE(Table->ObjectState().Contains(osInTransaction));
}

TEST_F(TransactionTest, NamedTablesAreLockedEachInSlotOrderOnce) {
  TKVRBaseTable* A = CreateTable(*M, u"A");
  TKVRBaseTable* B = CreateTable(*M, u"B");
  TKVRBaseTable* C = CreateTable(*M, u"C");
  // Three names give two tables: "a" finds A whatever its case, the second C is dropped, and A
  // comes before C although C was named first.
  M->StartTransaction({u"C", u"a", u"C"}, 0);
  EXPECT_EQ(Covered(), (std::vector<std::u16string>{u"A", u"C"}));
  // With names given the database itself stays free of the transaction lock, and B, which was not
  // named, is neither locked nor marked.
  EXPECT_FALSE(TransactionLocked(&M->Database()));
  EXPECT_TRUE(TransactionLocked(A));
  EXPECT_FALSE(TransactionLocked(B));
  EXPECT_TRUE(TransactionLocked(C));
  EXPECT_FALSE(B->ObjectState().Contains(osInTransaction));
  M->Rollback();
  for (TKVRBaseTable* Table : {A, B, C}) EXPECT_FALSE(TransactionLocked(Table)) << Utf8(Table->Name());
  EXPECT_TRUE(Covered().empty());
}

TEST_F(TransactionTest, AnUnknownTableLeavesNothingBehind) {
  TKVRBaseTable* A = CreateTable(*M, u"A");
  // A exists and Nowhere does not. The start is all or nothing, so the valid name must leave no
  // lock and no entry in the list either.
  EXPECT_EQ(Raised([&] { M->StartTransaction({u"A", u"Nowhere"}, 0); }).second, 401);
  EXPECT_FALSE(M->InTransaction());
  EXPECT_FALSE(TransactionLocked(A));
  EXPECT_TRUE(Covered().empty());
  EXPECT_EQ(Errors(), std::vector<std::string>{"40 401"});
  // The catalog read was ended: an update can begin.
  M->CatalogManager().BeginUpdate();
  // Ends the update begun only as a probe, so that the catalog is not left in the middle of one.
  M->CatalogManager().CancelUpdate();
}

TEST_F(TransactionTest, KeepingTheLocksKeepsTheTransactionOpen) {
  TKVRBaseTable* A = CreateTable(*M, u"A");
  CreateTable(*M, u"B");
  M->StartTransaction({u"A"}, 0);
  // The second argument asks to keep the locks. The transaction then goes on with the same tables,
  // and only the later commit with false ends it.
  M->Commit(false, true);
  EXPECT_TRUE(M->InTransaction());
  EXPECT_TRUE(TransactionLocked(A));
  EXPECT_EQ(Covered(), std::vector<std::u16string>{u"A"});
  // A transaction kept open this way refuses another start with 404, just like one that was never
  // committed.
  EXPECT_EQ(Raised([&] { M->StartTransaction({u"A"}, 0); }).second, 404);
  M->Commit(false, false);
  EXPECT_FALSE(M->InTransaction());
  EXPECT_FALSE(TransactionLocked(A));
}

TEST_F(TransactionTest, EndingTheTransactionClosesTheUnusedTableManagers) {
  // The test depends on a manager staying opened after its last use is closed; the assertion
  // inside the loop checks that this is so before the transaction ends.
  Session->SetKeepTablesOpen(true);
  TKVRBaseTable* A = CreateTable(*M, u"A");
  TKVRBaseTable* B = CreateTable(*M, u"B");
  TKVRSchemaObjectManager* Kept = M->TableManagers().Open(A, ltShared);
  Kept->Close(false, true, true);
  // Left in use through both passes, as the counterpart of Kept: ending a transaction may close
  // only managers nobody uses.
  TKVRSchemaObjectManager* Used = M->TableManagers().Open(B, ltShared);
  for (const bool Commit : {true, false}) {
    M->StartTransaction({}, 0);
    ASSERT_TRUE(Kept->Opened());
    if (Commit)
      M->Commit(false, false);
    else
      M->Rollback();
    EXPECT_FALSE(Kept->Opened()) << Commit;
    // The shared lock the open manager held on A goes with it.
    EXPECT_FALSE(A->LockState().Contains(lsSharedLocked)) << Commit;
    EXPECT_TRUE(Used->Opened()) << Commit;
    EXPECT_EQ(Used->UseCount(), 1) << Commit;
    // Opens A's manager again and gives up the use at once, so the second pass starts like the
    // first: opened, but unused.
    M->TableManagers().Open(A, ltShared)->Close(false, true, true);
  }
  Used->Close(false, true, true);
}

TEST_F(TransactionTest, ATableAnotherProcessHoldsFailsTheStartAndNothingStays) {
  std::vector<TKVRBaseTable*> Tables;
  for (const char16_t* Name : {u"T1", u"T2", u"T3", u"T4", u"T5", u"T6"}) Tables.push_back(CreateTable(*M, Name));
  const std::string Path = Folder.Path();
  // Runs with an engine and session of its own, so the lock on T3 belongs to another process. The
  // two sides take turns by single characters: 'h' says that T3 is held, 't' that the parent's
  // start has failed. A result of 2 means the wrong character came, 3 that T1 or T2 could not be
  // locked.
  TChildProcess Child([Path](TChildProcess& Parent) {
    TKVREngineManager ChildEngine;
    ChildEngine.Open();
    auto S = NewSession(ChildEngine, Path, u"C");
    TKVRLocalDatabaseManager& B = *S->GetDatabaseManager(FindDatabase(*S, u"D"));
    B.Open(ltShared);
    B.StartTransaction({u"T3"}, 0);
    // Sent only after the start has succeeded, so the parent cannot try for T3 before it is held.
    Parent.Send('h');
    if (Parent.Receive() != 't') return 2;
    // The parent let go of the tables before the one it could not have.
    TKVRDatabaseLockManager& Locks = B.LockManager();
    // Taking the locks from this process proves that the parent really released them, which the
    // parent's own lock states could not show.
    for (const char16_t* Name : {u"T1", u"T2"})
      if (!Locks.LockObject(FindTable(B, Name), ltTransaction, 0)) return 3;
    B.Rollback();
    return 0;
  });
  ASSERT_EQ(Child.Receive(), 'h');
  // T3 stands in the middle on purpose: T1 and T2 come before the held table, T4 and T5 after it.
  // T6 is not named at all.
  EXPECT_EQ(Raised([&] { M->StartTransaction({u"T1", u"T2", u"T3", u"T4", u"T5"}, 0); }).second, 300);
  EXPECT_FALSE(M->InTransaction());
  EXPECT_TRUE(Covered().empty());
  // Covers all six tables, so neither a lock nor a mark may remain on those before T3, on T3
  // itself or on those after it.
  for (TKVRBaseTable* Table : Tables) {
    EXPECT_TRUE(Table->LockState().Empty()) << Utf8(Table->Name());
    EXPECT_FALSE(Table->ObjectState().Contains(osInTransaction)) << Utf8(Table->Name());
  }
  EXPECT_EQ(Errors(), std::vector<std::string>{"40 300"});
  Child.Send('t');
  // The child's return value; 0 means that it could lock T1 and T2.
  EXPECT_EQ(Child.Wait(), 0);
}

TEST_F(TransactionTest, BatchTablesAreListedInIDOrderOnceWithTheirBatchStateCleared) {
  TKVRBaseTable* C = CreateTable(*M, u"C");
  TKVRBaseTable* A = CreateTable(*M, u"A");
  TKVRBaseTable* B = CreateTable(*M, u"B");
  // Lock slots against the ID order, so that sorting by the wrong key shows.
  C->SetLockSlot(3);
  A->SetLockSlot(2);
  B->SetLockSlot(1);
  struct TCase {
    const char* Name;
    std::vector<std::u16string> Names;
    std::vector<std::u16string> Listed;
  };
  // Sorting by lock slot would list every table as B, A, C; by ID it is C, A, B. In the second
  // case "B", "c" and "b" come down to C and B.
  const TCase Cases[] = {
      {"every table", {}, {u"C", u"A", u"B"}},
      {"named twice, any case", {u"B", u"c", u"b"}, {u"C", u"B"}},
      {"one", {u"A"}, {u"A"}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Exactly the listed tables have their batch state cleared.
    const auto ExpectClearedListed = [&] {
      for (TKVRBaseTable* Table : {A, B, C}) {
        bool Listed = false;
        for (const std::u16string& Name : Case.Listed) Listed = Listed || Name == Table->Name();
        EXPECT_EQ(BatchStateCleared(*Table), Listed) << Utf8(Table->Name());
      }
    };
    // Sets the batch fields again for each case, so a cleared table was cleared by this call and
    // not by an earlier one.
    for (TKVRBaseTable* Table : {A, B, C}) Dirty(*Table);
    M->SetBatchTables(Case.Names);
    EXPECT_EQ(Batch(), Case.Listed);
    ExpectClearedListed();
    // Clearing resets the listed tables again and empties the list.
    for (TKVRBaseTable* Table : {A, B, C}) Dirty(*Table);
    // Has to reset the tables while the list still names them, since the list is empty afterwards.
    M->ClearBatchTables();
    EXPECT_TRUE(Batch().empty());
    ExpectClearedListed();
  }
  // The transaction tables are another list.
  M->SetBatchTables({});
  EXPECT_TRUE(Covered().empty());

  // An unknown name raises 401 and leaves the list empty.
  EXPECT_EQ(Raised([&] { M->SetBatchTables({u"A", u"Nowhere"}); }),
            (std::pair<std::u16string, int32_t>{u"Kestrel Error #401 The table Nowhere does not exist in the schema Default", 401}));
  // The call before had listed all three tables, so an empty list shows that the failed call also
  // dropped what was there.
  EXPECT_TRUE(Batch().empty());
}

// A database of its own over files whose writes can fail, in two sessions.
class FailedCommitTest : public ::testing::Test {
 protected:
  TKVREngineManager Engine;
  TScratchFolder Folder;
  // Shared by the database managers of both sessions, so both work on the same in-memory files.
  TFailingFiles Files;

  std::unique_ptr<TTestSession> NewSession(std::u16string_view Name) {
    auto Result = std::make_unique<TTestSession>(Engine);
    Result->Settings().SetConfigPath(Utf8ToUtf16(Folder.Path() + "/"));
    Result->Open(u"host:1", Name, u"");
    return Result;
  }
  // Stores one row with cleared values and returns its number. The values point to the row without
  // owning it, so the row is declared first and is destroyed last.
  static int32_t InsertEmptyRow(TKVRTableManager& Manager) {
    std::unique_ptr<TKVRRowsetRow> Row = Manager.CreateNewRow();
    std::unique_ptr<TKVRRowsetRowValues> Values = Manager.CreateRowValues();
    Values->SetRow(Row.get());
    Values->Clear();
    int32_t Number = 0, Version = 0, Counter = 0;
    Manager.InsertRow(*Values, Number, Version, Counter, false);
    return Number;
  }
};

TEST_F(FailedCommitTest, AFailedWriteReleasesTheWriteLocksAndTheEndReleasesEveryLock) {
  Engine.Open();
  // The files object lives through both passes, so each pass uses a database name of its own.
  for (const bool CommitAgain : {true, false}) {
    SCOPED_TRACE(CommitAgain ? "committed again" : "rolled back");
    const std::u16string Name = CommitAgain ? u"Again" : u"Back";
    auto Mine = NewSession(u"Mine");
    AddDatabase(*Mine, Name, Name, true, true);
    auto Other = NewSession(u"Other");
    // Built directly instead of being asked of the session, because the failing files have to be
    // passed in.
    TKVRLocalDatabaseManager M(FindDatabase(*Mine, Name), &Files, *Mine, true);
    TKVRLocalDatabaseManager O(FindDatabase(*Other, Name), &Files, *Other, true);
    M.Open(ltShared);
    TKVRBaseTable* Table = CreateTable(M, u"T");
    O.Open(ltShared);
    // Each session has its own object for the table, so locks of the other session are asked for
    // through Seen and looked up in Table for this one.
    TKVRBaseTable* Seen = FindTable(O, u"T");
    ASSERT_NE(Seen, nullptr);
    TKVRDatabaseLockManager& OtherLocks = O.LockManager();

    M.StartTransaction({u"T"}, 0);
    auto& Manager = *static_cast<TKVRTableManager*>(M.TableManagers().Open(Table, ltShared));
    InsertEmptyRow(Manager);
    // Set only after the row is inserted, so the failure falls in the commit. It is cleared again
    // before the second attempt, which has to write.
    Files.Fail = true;
    const auto Failure = Raised([&] { M.Commit(false, false); });
    EXPECT_EQ(Failure.first, u"Kestrel Error #601 The table T is corrupt (Error flushing header to disk)");
    Files.Fail = false;
    // The transaction is still open with its transaction lock, but no write lock is left: another
    // session can read the table, and cannot write it.
    EXPECT_TRUE(M.InTransaction());
    EXPECT_TRUE(Table->LockState().Contains(lsTransactionLocked));
    EXPECT_FALSE(Table->LockState().Contains(lsWriteLocked));
    // A read lock gets along with the transaction lock still held, while a second transaction lock
    // is refused with 300.
    EXPECT_TRUE(OtherLocks.LockObject(Seen, ltRead, 0));
    OtherLocks.UnlockObject(Seen, ltRead);
    EXPECT_EQ(Raised([&] { OtherLocks.LockObject(Seen, ltTransaction, 0); }).second, 300);

    if (CommitAgain)
      M.Commit(false, false);
    else
      M.Rollback();
    EXPECT_FALSE(M.InTransaction());
    // The failed commit did not lose the row: committing again stores it, giving 1, and rolling
    // back removes it, giving 0.
    EXPECT_EQ(Manager.RowCount(), CommitAgain ? 1 : 0);
    // Gives up the use taken by Open above; only then can the table be expected to hold no lock at
    // all.
    Manager.Close(false, true, true);
    EXPECT_TRUE(Table->LockState().Empty());
    // Every lock is given back: the other session takes the table for its own transaction.
    ASSERT_TRUE(OtherLocks.LockObject(Seen, ltTransaction, 0));
    // The write lock is taken on top of the transaction lock, and the two are given back in
    // reverse order.
    EXPECT_TRUE(OtherLocks.LockObject(Seen, ltWrite, 0));
    OtherLocks.UnlockObject(Seen, ltWrite);
    OtherLocks.UnlockObject(Seen, ltTransaction);
    O.Close(true);
    M.Close(true);
  }
}

}  // namespace
}  // namespace kvr
