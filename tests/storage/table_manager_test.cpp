// The table manager over real files: the file set, change detection between sessions and
// processes, writing, table transactions, batch updates, file-level operations and BLOB streams.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <cstring>
#include <set>

#include "engine/storage/kvrblobfile.h"
#include "engine/storage/kvrindexfile.h"
#include "engine/storage/kvrpublishfile.h"
#include "engine/storage/kvrrowfile.h"
#include "tests/storage/table_manager_fixtures.h"

namespace kvr::test {
namespace {

// Drives a table manager over real files in a scratch folder and judges it by file bytes, row
// counts and lock states. A typical test builds a catalog table, opens its manager through
// Database, stores rows and closes the same table at the end. A second session is played by
// another catalog, database object and table over the same folder, so the two sides meet only in
// the files; a second process does the same inside a TChildProcess. Transactions have a fixed
// order: the table's StartTransaction comes before the manager's, and its EndTransaction follows
// Commit or Rollback. A check for changes is normally paired with UnlockObject(ltRead), because
// the lock it takes or defers belongs to the caller.
class TableManagerTest : public ::testing::Test, public TTableManagerFixture {
 protected:
  // Orders (Name, Amount, Note) with an index on Name, in Catalog.
  static TKVRBaseTable* MakeOrdersIn(TTableManagerFixture& Catalog, bool WithBlob = false, bool Published = false) {
    // The catalog is a parameter so that a test can build the same table again for another session
    // or process, with the same flags. Values are addressed by position, Name at 1 and Amount at
    // 2, so the optional Note has to stay last.
    TKVRBaseTable* Table = Catalog.NewTable(u"Orders", 1);
    TKVRCatalogColumn* Name = Catalog.AddColumn(Table, u"Name", dtCharacter, 20);
    Catalog.AddColumn(Table, u"Amount", dtInteger);
    if (WithBlob) Catalog.AddColumn(Table, u"Note", dtLargeObject);
    Catalog.AddIndex(Table, u"ByName", itIndex, {Name});
    if (Published) Table->SetIsPublished(true);
    return Table;
  }
  TKVRBaseTable* MakeOrders(bool WithBlob = false, bool Published = false) {
    return MakeOrdersIn(*this, WithBlob, Published);
  }
  // Fills values by position, not by column name, so it suits any table whose first column takes a
  // string and whose second takes an integer; the Lines table below relies on that.
  static int32_t StoreOrder(TKVRTableManager& Manager, const std::u16string& Name, int32_t Amount) {
    return StoreRow(Manager, [&](TKVRRowValues& Values) {
      Values.Items(1)->SetAsString(Name);
      Values.Items(2)->SetAsInteger(Amount);
    });
  }

  // Folder has to be declared before Database: members are built in declaration order and
  // destroyed in reverse, so the folder exists when Database is constructed with it and outlasts
  // it.
  TScratchFolder Folder;
  TTestTableDatabase Database{Folder};
};

TEST_F(TableManagerTest, FileSetFollowsBlobColumnsAndPublishing) {
  struct TCase {
    bool Blob, Published;
    std::set<std::string> Files;
  };
  // Every case expects the row and index files, even though these tables are given no index; a
  // BLOB column adds KVRBlb and publishing adds KVRPbl.
  const TCase Cases[] = {
      {false, false, {"Orders.KVRIdx", "Orders.KVRTbl"}},
      {true, false, {"Orders.KVRBlb", "Orders.KVRIdx", "Orders.KVRTbl"}},
      {false, true, {"Orders.KVRIdx", "Orders.KVRPbl", "Orders.KVRTbl"}},
  };
  for (const TCase& Case : Cases) {
    // A catalog, folder and database of its own for each case, so that files left by one case
    // cannot show up in the next one's listing.
    TTableManagerFixture Catalog;
    TScratchFolder CaseFolder;
    TTestTableDatabase CaseDatabase(CaseFolder);
    TKVRBaseTable* Table = Catalog.NewTable(u"Orders", 1);
    Catalog.AddColumn(Table, u"Name", dtCharacter, 20);
    if (Case.Blob) Catalog.AddColumn(Table, u"Note", dtLargeObject);
    if (Case.Published) Table->SetIsPublished(true);
    TKVRTableManager& Manager = Open(CaseDatabase, Table);
    EXPECT_EQ(FileNames(CaseFolder), Case.Files);
    EXPECT_TRUE(Manager.Exists());
    // The table's counter is the sum of its files' counters. The BLOB counter joins only when the
    // table has a BLOB column.
    const int32_t Expected = Manager.RowsetManager()->UpdateCounter() + Manager.IndexManager()->UpdateCounter() +
                             (Case.Blob ? Manager.BlobManager()->UpdateCounter() : 0);
    EXPECT_EQ(Manager.UpdateCounter(), Expected);
    // Holds for the published case as well, since no row has been stored yet.
    EXPECT_EQ(Manager.PublishedUpdatesSize(), 0);
    // Backup copies and renames touch only the files the table has, unless all are forced.
    Close(CaseDatabase, Table);
    Manager.CreateBackupCopy(true, true, true, true, true, false);
    // Exactly the .Old names are expected, so the backup moves the files and leaves no original
    // behind: Orders.KVRIdx becomes Orders.KVRIdx.Old.
    std::set<std::string> Copies;
    for (const std::string& Name : Case.Files) Copies.insert(Name + ".Old");
    EXPECT_EQ(FileNames(CaseFolder), Copies);
    Manager.RestoreBackupCopy(true, true, true, true, true);
    EXPECT_EQ(FileNames(CaseFolder), Case.Files);
    Manager.Rename(u"Renamed", true, true, true, true);
    std::set<std::string> Renamed;
    // Six is the length of "Orders", so substr(6) keeps the extension with its dot:
    // "Orders.KVRTbl" gives ".KVRTbl" and then "Renamed.KVRTbl".
    for (const std::string& Name : Case.Files) Renamed.insert("Renamed" + Name.substr(6));
    EXPECT_EQ(FileNames(CaseFolder), Renamed);
  }
}

TEST_F(TableManagerTest, UpdateCounterWrapsAsThirtyTwoBitSum) {
  TKVRBaseTable* Table = MakeOrders(true);
  TKVRTableManager& Manager = Open(Database, Table);
  StoreOrder(Manager, u"a", 1);
  // Added as unsigned because signed overflow is undefined in C++, while unsigned addition wraps
  // modulo 2^32. For example 0x7FFFFFFF + 1 gives 0x80000000, which reads as -2147483648 once cast
  // back to int32_t.
  const uint32_t Sum = static_cast<uint32_t>(Manager.RowsetManager()->UpdateCounter()) +
                       static_cast<uint32_t>(Manager.IndexManager()->UpdateCounter()) +
                       static_cast<uint32_t>(Manager.BlobManager()->UpdateCounter());
  EXPECT_EQ(Manager.UpdateCounter(), static_cast<int32_t>(Sum));
  Close(Database, Table);
}

TEST_F(TableManagerTest, TransactionWritesOnlyAtCommitAndRollbackRestoresEveryByte) {
  TKVRBaseTable* Table = MakeOrders(true);
  TKVRTableManager& Manager = Open(Database, Table);
  StoreOrder(Manager, u"first", 1);
  // Taken after the first row is written, so the baseline holds real content that a faulty
  // rollback could damage.
  const auto Before = Snapshot(Folder);

  Table->StartTransaction();
  Manager.StartTransaction(true);
  StoreOrder(Manager, u"second", 2);
  EXPECT_EQ(Snapshot(Folder), Before) << "Write inside a transaction reaches no disk";
  Manager.Rollback();
  Table->EndTransaction();
  EXPECT_EQ(Snapshot(Folder), Before);
  // The files were never touched, so equal bytes alone would not prove a rollback; the count going
  // from 2 back to 1 shows that the cached row was dropped too.
  EXPECT_EQ(Manager.RowCount(), 1);

  Table->StartTransaction();
  Manager.StartTransaction(true);
  StoreOrder(Manager, u"third", 3);
  EXPECT_EQ(Snapshot(Folder), Before);
  // The false only declines a flush. The cached row must still be written, which the changed
  // snapshot confirms.
  Manager.Commit(false);
  Table->EndTransaction();
  EXPECT_NE(Snapshot(Folder), Before);
  EXPECT_EQ(Manager.RowCount(), 2);
  Close(Database, Table);
}

TEST_F(TableManagerTest, CommitAndRollbackDoNothingOutsideATransactionOrInABatch) {
  TKVRBaseTable* Table = MakeOrders();
  TKVRTableManager& Manager = Open(Database, Table);
  StoreOrder(Manager, u"a", 1);
  // Not in a transaction: the cached change stays, nothing is thrown away.
  Manager.StartWriting();
  // Marks the row file as changed without changing a row. The flag then serves as the probe: a
  // Rollback that acted would discard the change, and a Commit that acted would write it, and
  // either would clear the flag.
  Manager.RowsetManager()->SetModified(true);
  Manager.Rollback();
  EXPECT_TRUE(Manager.RowsetManager()->Modified());
  Manager.Commit(true);
  EXPECT_TRUE(Manager.RowsetManager()->Modified());
  // Ends the write begun by StartWriting before the batch starts.
  Manager.Write(false);

  Manager.BeginBatchUpdate();
  StoreOrder(Manager, u"b", 2);
  // Taken with row b stored but the batch still open, so a Commit that wrote the batch early would
  // show up as a difference.
  const auto During = Snapshot(Folder);
  Manager.Commit(true);
  Manager.Rollback();
  EXPECT_EQ(Snapshot(Folder), During);
  EXPECT_EQ(Manager.RowCount(), 2) << "a rollback inside a batch leaves the batch's rows";
  Manager.EndBatchUpdate();
  Close(Database, Table);
}

TEST_F(TableManagerTest, BatchUpdateWritesAtFlushPointsOnly) {
  TKVRBaseTable* Table = MakeOrders();
  TKVRTableManager& Manager = Open(Database, Table);
  StoreOrder(Manager, u"a", 1);
  const auto Before = Snapshot(Folder);

  Manager.BeginBatchUpdate();
  EXPECT_TRUE(Table->ObjectState().Contains(osInBatchUpdate));
  // A batch holds the table's transaction lock from its start to its end or abort; this is what
  // keeps other processes out.
  EXPECT_TRUE(Table->LockState().Contains(lsTransactionLocked));
  StoreOrder(Manager, u"b", 2);
  EXPECT_EQ(Snapshot(Folder), Before);
  // Abort drops row b and must undo the whole state of the batch: the transaction state and the
  // lock both have to be gone, or the next BeginBatchUpdate would start from inside a transaction.
  Manager.AbortBatchUpdate();
  EXPECT_EQ(Snapshot(Folder), Before);
  EXPECT_FALSE(Table->ObjectState().Contains(osInTransaction));
  EXPECT_FALSE(Table->LockState().Contains(lsTransactionLocked));

  Manager.BeginBatchUpdate();
  StoreOrder(Manager, u"c", 3);
  EXPECT_EQ(Snapshot(Folder), Before);
  // A flush writes what has been gathered so far, here row c, but leaves the batch open: row d,
  // stored next, stays off the disk until EndBatchUpdate.
  Manager.FlushBatchUpdate();
  const auto Flushed = Snapshot(Folder);
  EXPECT_NE(Flushed, Before);
  StoreOrder(Manager, u"d", 4);
  EXPECT_EQ(Snapshot(Folder), Flushed);
  Manager.EndBatchUpdate();
  EXPECT_NE(Snapshot(Folder), Flushed);
  EXPECT_FALSE(Table->ObjectState().Contains(osInBatchUpdate));
  EXPECT_FALSE(Table->LockState().Contains(lsTransactionLocked));
  // The three rows are a, c and d; b went with the aborted batch.
  EXPECT_EQ(Manager.RowCount(), 3);
  Close(Database, Table);
}

TEST_F(TableManagerTest, BatchUpdateInsideATransactionDoesNothing) {
  TKVRBaseTable* Table = MakeOrders();
  TKVRTableManager& Manager = Open(Database, Table);
  Table->StartTransaction();
  Manager.StartTransaction(true);
  Manager.BeginBatchUpdate();
  // The table is already in a transaction, so no batch state may be set; the outer transaction
  // stays in charge of when files are written.
  EXPECT_FALSE(Table->ObjectState().Contains(osInBatchUpdate));
  // Has to be harmless although its begin did nothing. If it ended the transaction here, the
  // Rollback below would have nothing left to undo.
  Manager.EndBatchUpdate();
  EXPECT_TRUE(Table->ObjectState().Contains(osInTransaction));
  Manager.Rollback();
  Table->EndTransaction();
  Close(Database, Table);
}

TEST_F(TableManagerTest, AnotherProcessWaitsForTheBatchToEnd) {
  TKVRBaseTable* Table = MakeOrders();
  TKVRTableManager& Manager = Open(Database, Table);
  Manager.BeginBatchUpdate();
  // Runs in the child process with its own catalog and database over the shared folder. The
  // outcome travels back as the exit code: 1 if the transaction lock was granted, 2 if it was
  // refused with an exception.
  auto TryTransaction = [this](TChildProcess& Parent) {
    TTableManagerFixture Catalog;
    TTestTableDatabase Other(Folder);
    TKVRBaseTable* Same = Catalog.NewTable(u"Orders", 1);
    int Result = 0;
    try {
      Other.LockManager().LockObject(Same, ltTransaction, 0);
      Other.LockManager().UnlockObject(Same, ltTransaction);
      Result = 1;
    } catch (const EKVRException&) {
      Result = 2;
    }
    (void)Parent;
    return Result;
  };
  {
    // Waited for before the batch ends, since a child still trying after EndBatchUpdate could get
    // the lock and hide the conflict.
    TChildProcess Child(TryTransaction);
    EXPECT_EQ(Child.Wait(), 2) << "held by the batch";
  }
  Manager.EndBatchUpdate();
  {
    // The same attempt once more. Its success shows that the refusal above came from the batch's
    // lock and not from the way the child sets itself up.
    TChildProcess Child(TryTransaction);
    EXPECT_EQ(Child.Wait(), 1);
  }
  Close(Database, Table);
}

// A write that changes only M's BLOB file (a block stored, no row changed).
void WriteOnlyABlob(TKVRTableManager& M) {
  TKVRMemoryStream Blob(csAnsi);
  Blob.Write("xyz", 3);
  // Zero means there is no chain yet, so the call stores a new one. The block number it hands back
  // is dropped, because no row is to refer to the value.
  int32_t Block = 0;
  int32_t Stored = 0;
  M.StartWriting();
  M.WriteBlobStream(1, Block, Blob, 0, Stored);
  M.Write(false);
}

TEST_F(TableManagerTest, AnotherSessionSeesNewRowsOnceChangesAreFound) {
  TKVRBaseTable* Table = MakeOrders(true);
  TKVRTableManager& A = Open(Database, Table);
  StoreOrder(A, u"a", 1);
  // The other session has its own catalog objects, as sessions do.
  TTableManagerFixture OtherCatalog;
  TTestTableDatabase Other(Folder);
  TKVRBaseTable* Same = MakeOrdersIn(OtherCatalog, true);
  TKVRTableManager& B = Open(Other, Same);
  std::unique_ptr<TKVRRowsetRow> Copy = B.CreateNewRow();
  // Brings row 1 into B's cache. Without it the later LookupBuffer checks for nullptr would pass
  // even if nothing had been discarded.
  ASSERT_TRUE(B.CopyRow(1, *Copy));
  EXPECT_FALSE(B.CheckForChanges(false)) << "nothing changed yet";
  EXPECT_TRUE(Same->LockState().Contains(lsReadLocked) || B.ReadLockDeferred())
      << "the read lock stays for the caller, or waits for its first read of the files";
  B.UnlockObject(ltRead);

  // Only the BLOB file changes; its write also writes the row file's header (that head answers for
  // the table's files), so the row cache is read again too.
  WriteOnlyABlob(A);
  EXPECT_TRUE(B.CheckForChanges(false));
  B.UnlockObject(ltRead);
  EXPECT_EQ(B.RowsetManager()->LookupBuffer(1), nullptr);
  // Loads row 1 again so that the next check has a cached row to throw away.
  ASSERT_TRUE(B.CopyRow(1, *Copy));

  StoreOrder(A, u"b", 2);
  EXPECT_TRUE(B.CheckForChanges(false));
  B.UnlockObject(ltRead);
  EXPECT_EQ(B.RowsetManager()->LookupBuffer(1), nullptr);
  EXPECT_EQ(B.RowCount(), 2);

  // While this session holds the table for a change it reads nothing.
  B.LockObject(ltTransaction);
  StoreOrder(A, u"c", 3);
  EXPECT_FALSE(B.CheckForChanges(false));
  EXPECT_EQ(B.RowCount(), 2);
  // Row c is already in the files while B still counts 2. The check made after the release finds
  // it, so a check skipped under the lock puts the news off and does not lose it.
  B.UnlockObject(ltTransaction);
  EXPECT_TRUE(B.CheckForChanges(false));
  B.UnlockObject(ltRead);
  EXPECT_EQ(B.RowCount(), 3);
  Close(Other, Same);
  Close(Database, Table);
}

// Under one read-lock hold the files are looked at by its first cache miss only; every new hold looks
// again at its first miss, whether a check or a plain lock request began it.
TEST_F(TableManagerTest, EachReadLockHoldLooksAtTheFilesAgainAtItsFirstMiss) {
  TKVRBaseTable* Table = MakeOrders();
  TKVRTableManager& A = Open(Database, Table);
  StoreOrder(A, u"a", 1);
  TTableManagerFixture OtherCatalog;
  TTestTableDatabase Other(Folder);
  TKVRBaseTable* Same = MakeOrdersIn(OtherCatalog);
  TKVRTableManager& B = Open(Other, Same);
  std::unique_ptr<TKVRRowsetRow> Copy = B.CreateNewRow();
  std::unique_ptr<TKVRRowsetRowValues> Values = B.CreateRowValues();
  // Values is bound to Copy once and reads through it, so each CopyRow into Copy changes what
  // Items(2) returns.
  Values->SetRow(Copy.get());
  // Row 1's amount as read past the cache.
  auto AmountPastTheCache = [&] {
    // Empties the row cache so that the CopyRow below has to miss and go to the file.
    B.RowsetManager()->DiscardBuffers(false);
    EXPECT_TRUE(B.CopyRow(1, *Copy));
    return Values->Items(2)->AsInteger();
  };
  struct TCase {
    const char* How;
    std::function<void()> TakeHold;
  } Cases[] = {
      {"a check", [&] { B.CheckForChanges(false); }},
      {"a lock request", [&] { ASSERT_TRUE(B.LockObject(ltRead)); }},
  };
  // Follows the amount A last wrote. The first case reads 1, then A writes 2 and the next hold
  // reads 2; the second case starts at 2 and ends at 3.
  int32_t Amount = 1;
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.How);
    // A hold whose misses all read what the files held when it began.
    Case.TakeHold();
    EXPECT_EQ(AmountPastTheCache(), Amount);
    // A second miss under the same hold, which must still give the same value.
    EXPECT_EQ(AmountPastTheCache(), Amount);
    EXPECT_TRUE(Same->LockState().Contains(lsReadLocked));
    B.UnlockObject(ltRead);
    // Raised before ChangeRow because the lambda captures Amount by value when it is created.
    ++Amount;
    ChangeRow(A, 1, [Amount](TKVRRowValues& Row) { Row.Items(2)->SetAsInteger(Amount); });
    // The next hold's first miss finds the change made between the two.
    Case.TakeHold();
    EXPECT_EQ(AmountPastTheCache(), Amount) << "a new hold read the files as the last one saw them";
    B.UnlockObject(ltRead);
  }
  Close(Other, Same);
  Close(Database, Table);
}

// A check that finds every file as this manager last saw it leaves the read lock for the first read
// that reaches the files; a write by another session or process is found all the same, under the lock.
TEST_F(TableManagerTest, ACheckThatFindsNothingChangedTakesTheReadLockAtTheFirstReadOfTheFiles) {
  TKVRBaseTable* Table = MakeOrders(true);
  TKVRTableManager& A = Open(Database, Table);
  // Written before B opens, so B starts from the current state of the files and its first check
  // finds nothing new.
  StoreOrder(A, u"a", 1);
  TTableManagerFixture OtherCatalog;
  TTestTableDatabase Other(Folder);
  TKVRBaseTable* Same = MakeOrdersIn(OtherCatalog, true);
  TKVRTableManager& B = Open(Other, Same);
  std::unique_ptr<TKVRRowsetRow> Copy = B.CreateNewRow();
  ASSERT_TRUE(B.CopyRow(1, *Copy));
  // Looks at B's own table object, since lock state is kept for each session's catalog object and
  // A's would not show it.
  auto ReadLocked = [&] { return Same->LockState().Contains(lsReadLocked); };

  // Unchanged files: no lock, none taken by a read of the cache.
  EXPECT_FALSE(B.CheckForChanges(false));
  EXPECT_FALSE(ReadLocked());
  EXPECT_TRUE(B.ReadLockDeferred());
  // Row 1 is still cached from the CopyRow made before the check, so this read does not reach the
  // files.
  ASSERT_TRUE(B.CopyRow(1, *Copy));
  EXPECT_FALSE(ReadLocked()) << "a cached row was read under a lock";
  // A read that misses the cache takes the lock; the caller's release ends it.
  B.RowsetManager()->DiscardBuffers(false);
  ASSERT_TRUE(B.CopyRow(1, *Copy));
  EXPECT_TRUE(ReadLocked()) << "the file was read without the read lock";
  EXPECT_FALSE(B.ReadLockDeferred());
  B.UnlockObject(ltRead);
  EXPECT_FALSE(ReadLocked());

  // A release without a read ends the deferral: a later miss outside a check takes no lock.
  EXPECT_FALSE(B.CheckForChanges(false));
  // Needed even though no lock was taken: it withdraws the deferral. Otherwise a later cache miss
  // would take a read lock that no caller is waiting to release.
  B.UnlockObject(ltRead);
  EXPECT_FALSE(B.ReadLockDeferred());
  B.RowsetManager()->DiscardBuffers(false);
  ASSERT_TRUE(B.CopyRow(1, *Copy));
  EXPECT_FALSE(ReadLocked());

  // Another session's write of each file is found, and the check then holds the lock.
  struct TCase {
    const char* What;
    std::function<void()> Write;
  } Cases[] = {
      {"a new row", [&] { StoreOrder(A, u"b", 2); }},
      {"a BLOB value only", [&] { WriteOnlyABlob(A); }},
      // Each file's head is compared: the row file's unchanged head does not stand for the index's.
      {"the index file only",
       [&] {
         A.StartWriting();
         // Marks the index as changed without touching a key or a row, so that the write concerns
         // the index file.
         A.GetIndexManager()->SetModified(true);
         A.Write(false);
       }},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    // Settles B's view before the write, so that the change found next can only come from this
    // case.
    EXPECT_FALSE(B.CheckForChanges(false));
    B.UnlockObject(ltRead);
    Case.Write();
    EXPECT_TRUE(B.CheckForChanges(false));
    EXPECT_TRUE(ReadLocked());
    EXPECT_FALSE(B.ReadLockDeferred());
    B.UnlockObject(ltRead);
    EXPECT_FALSE(B.CheckForChanges(false)) << "the change was found twice";
    B.UnlockObject(ltRead);
  }
  // Rows a and b; the BLOB and index cases add no row.
  EXPECT_EQ(B.RowCount(), 2);

  // Another process's insert, made while this side holds rows in its cache.
  TChildProcess Child([this](TChildProcess&) {
    TTableManagerFixture Catalog;
    TTestTableDatabase Own(Folder);
    TKVRBaseTable* Its = MakeOrdersIn(Catalog, true);
    StoreOrder(Open(Own, Its), u"c", 3);
    Close(Own, Its);
    return 0;
  });
  // The child must have finished writing and closing before B looks, or the check could run ahead
  // of the insert.
  ASSERT_EQ(Child.Wait(), 0);
  EXPECT_TRUE(B.CheckForChanges(false));
  B.UnlockObject(ltRead);
  EXPECT_EQ(B.RowCount(), 3);
  Close(Other, Same);
  Close(Database, Table);
}

// The per-step change check compares the row file's head alone: every write of a shared table's
// files writes that head too, so another process's write of any one file is found at the next check.
TEST_F(TableManagerTest, AnotherProcesssWriteOfAnyOneFileIsFoundThroughTheRowFileHead) {
  TKVRBaseTable* Table = MakeOrders(true);
  TKVRTableManager& A = Open(Database, Table);
  StoreOrder(A, u"a", 1);
  auto Bytes = [this](const char* Name) { return ReadFile(Folder.Path() + "/Orders." + Name); };
  // Cuts the common header off the front of the row file, the part in which another process's
  // write has to become visible.
  auto RowHead = [&Bytes] { return Bytes("KVRTbl").substr(0, KVRCommonHeaderSize); };
  struct TCase {
    const char* What;
    const char* File;  // the one file the write changes
    std::function<void(TKVRTableManager&)> Write;
  } Cases[] = {
      {"the row file only", "KVRTbl",
       [](TKVRTableManager& M) { ChangeRow(M, 1, [](TKVRRowValues& Values) { Values.Items(2)->SetAsInteger(7); }); }},
      {"the index file only", "KVRIdx",
       [](TKVRTableManager& M) {
         M.StartWriting();
         M.GetIndexManager()->SetModified(true);
         M.Write(false);
       }},
      {"the BLOB file only", "KVRBlb", WriteOnlyABlob},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    // A must be up to date before each case. It has to find nothing here, or the change reported
    // after the child's write could be an older one.
    EXPECT_FALSE(A.CheckForChanges(false));
    A.UnlockObject(ltRead);
    const std::string Head = RowHead();
    const std::string Written = Bytes(Case.File);
    // Capturing Case by reference is fine because Wait returns before this pass of the loop ends.
    TChildProcess Child([this, &Case](TChildProcess&) {
      TTableManagerFixture Catalog;
      TTestTableDatabase Own(Folder);
      TKVRBaseTable* Its = MakeOrdersIn(Catalog, true);
      Case.Write(Open(Own, Its));
      Close(Own, Its);
      return 0;
    });
    ASSERT_EQ(Child.Wait(), 0);
    // Guards the case itself: if the file it names did not change, the checks that follow would
    // say nothing about that file.
    ASSERT_NE(Bytes(Case.File), Written) << "the case wrote nothing";
    EXPECT_NE(RowHead(), Head) << "the row file's head does not show the write";
    EXPECT_TRUE(A.CheckForChanges(false));
    A.UnlockObject(ltRead);
    EXPECT_FALSE(A.CheckForChanges(false)) << "the change was found twice";
    A.UnlockObject(ltRead);
  }
  // Finding a change is not enough, the new content must be read too: A stored amount 1 and the
  // child in the first case wrote 7.
  std::unique_ptr<TKVRRowsetRow> Copy = A.CreateNewRow();
  ASSERT_TRUE(A.CopyRow(1, *Copy));
  std::unique_ptr<TKVRRowsetRowValues> Values = A.CreateRowValues();
  Values->SetRow(Copy.get());
  EXPECT_EQ(Values->Items(2)->AsInteger(), 7) << "the other process's row change is read";
  Close(Database, Table);
}

TEST_F(TableManagerTest, TwoProcessesOpeningMissingFilesCreateThemOnce) {
  TKVRBaseTable* Table = MakeOrders();
  // Each side opens the table when told to and answers how many files it reported as created.
  TChildProcess Child([this](TChildProcess& Parent) {
    TTableManagerFixture Catalog;
    TTestTableDatabase Own(Folder);
    TKVRBaseTable* Same = MakeOrdersIn(Catalog);
    // The handshake brings both sides to the brink of opening: the child reports 'r' when its
    // objects are ready and waits for 'g', so the two opens run as close together as possible.
    Parent.Send('r');
    // On any other byte the child gives up with 90, which makes the sum of 2 expected below
    // impossible.
    if (Parent.Receive() != 'g') return 90;
    Open(Own, Same);
    int Created = 0;
    for (const std::string& Event : Own.Events)
      if (Event.find("was not present on disk and was automatically created") != std::string::npos) ++Created;
    Close(Own, Same);
    return Created;
  });
  ASSERT_EQ(Child.Receive(), 'r');
  Child.Send('g');
  Open(Database, Table);
  int Created = 0;
  for (const std::string& Event : Database.Events)
    if (Event.find("was not present on disk and was automatically created") != std::string::npos) ++Created;
  // The child's exit code is its count of created files.
  const int ChildCreated = Child.Wait();
  EXPECT_EQ(Created + ChildCreated, 2) << "one event per file, row and index";
  // Together with the sum this allows 2 + 0 and 0 + 2 but rejects 1 + 1, where each side would
  // have created one of the files.
  EXPECT_TRUE(Created == 0 || ChildCreated == 0) << "only one side created them";
  // The parent's log holds its creation events and nothing else, so losing the race must not be
  // logged as some other event.
  EXPECT_EQ(Database.Events.size(), static_cast<size_t>(Created));
  Close(Database, Table);
}

TEST_F(TableManagerTest, BlobStreamsRoundTripAndReleaseTheReadLock) {
  TKVRBaseTable* Table = MakeOrders(true);
  TKVRTableManager& Manager = Open(Database, Table);
  TKVRMemoryStream Empty(csAnsi);
  int32_t Block = 0;
  // Starts at -1 so that the 0 expected below proves the call set it.
  int32_t Stored = -1;
  Manager.StartWriting();
  Manager.WriteBlobStream(1, Block, Empty, 6, Stored);
  Manager.Write(false);
  EXPECT_EQ(Block, 0);
  EXPECT_EQ(Stored, 0);
  EXPECT_EQ(Manager.BlobManager()->LastNumber(), 0) << "an empty value without a chain writes nothing";

  TKVRMemoryStream Value(csAnsi);
  // The bytes run 0 to 16 over and over, which compresses well, and 3000 is not a multiple of 17:
  // the last byte is 2999 % 17 = 7, so a cut or shifted value is easy to tell.
  for (int32_t I = 0; I < 3000; ++I) Value.WriteByte(static_cast<uint8_t>(I % 17));
  for (int32_t Level = 0; Level <= 9; ++Level) {
    // Reset on every pass so that each level starts a new chain and does not write over the one
    // before.
    Block = 0;
    Manager.StartWriting();
    Manager.WriteBlobStream(3, Block, Value, Level, Stored);
    Manager.Write(false);
    if (Level == 0) {
      // Level 0 stores the value as it is, so the stored size is the full 3000 bytes.
      EXPECT_EQ(Stored, Value.Size());
    } else {
      TKVRMemoryStream Deflated(csAnsi);
      // Rewound so that the whole value is compressed for the comparison, wherever the last write
      // left the position.
      Value.SetPosition(0);
      ZlibCompress(Value, Deflated, Level);
      EXPECT_EQ(Stored, Deflated.Size()) << Level;
    }
    // Called for its effect: it leaves a read lock, or one deferred to the first read, which
    // ReadBlobStream must have given back when it returns. Whether a change was found does not
    // matter here.
    ASSERT_TRUE(Manager.CheckForChanges(false) || true);
    TKVRMemoryStream Back(csAnsi);
    // The last argument says whether the chain is compressed and has to match the level it was
    // written with, so it is false for level 0 alone.
    Manager.ReadBlobStream(3, Block, Back, Level > 0);
    EXPECT_FALSE(Table->LockState().Contains(lsReadLocked));
    ASSERT_EQ(Back.Size(), Value.Size()) << Level;
    EXPECT_EQ(std::memcmp(Back.Memory(), Value.Memory(), static_cast<size_t>(Value.Size())), 0);
  }

  // A failing read gives the lock back as well.
  Manager.CheckForChanges(false);
  Database.FailDecompress = true;
  TKVRMemoryStream Back(csAnsi);
  // Block still names the level 9 value from the last pass of the loop, so the read gets as far as
  // decompressing, where FailDecompress makes it fail.
  EXPECT_THROW(Manager.ReadBlobStream(3, Block, Back, true), EKVRException);
  EXPECT_FALSE(Table->LockState().Contains(lsReadLocked));
  Database.FailDecompress = false;
  Close(Database, Table);
}

TEST_F(TableManagerTest, DropReportsAFileThatCannotBeDeleted) {
  TKVRBaseTable* Table = MakeOrders();
  TKVRTableManager& Open1 = Open(Database, Table);
  (void)Open1;
  // A second manager of the same session drops while the first holds the files open.
  TKVRTableManager Dropper(&Database, Table);
  EXPECT_THROW(Dropper.Drop(false), EKVRException) << "a table's rows must not outlive its DROP";
  // Closing through Database lets go of the files the first manager held, after which the same
  // Drop that threw succeeds.
  Close(Database, Table);
  EXPECT_NO_THROW(Dropper.Drop(false));
  EXPECT_TRUE(FileNames(Folder).empty());
  EXPECT_NO_THROW(Dropper.Drop(true)) << "missing files are fine";
}

TEST_F(TableManagerTest, CommitFlushesWhenAskedOrWhenTheSessionFlushesWrites) {
  TKVRBaseTable* Table = MakeOrders();
  TKVRTableManager& Manager = Open(Database, Table);
  struct TCase {
    bool AskFlush, SessionFlush, Flushed;
  };
  // Either request is enough: Flushed is AskFlush or SessionFlush.
  const TCase Cases[] = {{false, false, false}, {true, false, true}, {false, true, true}};
  for (const TCase& Case : Cases) {
    Database.Flush = Case.SessionFlush;
    Table->StartTransaction();
    Manager.StartTransaction(true);
    StoreOrder(Manager, u"x", 1);
    // Counted just before Commit, so that flushes made earlier in the pass are not credited to it.
    const int32_t Before = Database.Files.Flushes;
    Manager.Commit(Case.AskFlush);
    Table->EndTransaction();
    EXPECT_EQ(Database.Files.Flushes > Before, Case.Flushed) << Case.AskFlush << Case.SessionFlush;
  }
  Database.Flush = false;
  Close(Database, Table);
}

TEST_F(TableManagerTest, LoadedTablesAreFilledPerUserWithoutALock) {
  TKVRBaseTable* Table = MakeOrders();
  // Set before the open, so that the table counts as a loaded one from its first check on.
  Database.LoadKinds[Table] = tlConfiguration;
  TKVRTableManager& Manager = Open(Database, Table);
  EXPECT_TRUE(Manager.CheckForChanges(false));
  EXPECT_EQ(Database.Loads, 1);
  EXPECT_FALSE(Table->LockState().Contains(lsReadLocked));
  EXPECT_FALSE(Manager.CheckForChanges(false)) << "loaded for this user, files unchanged";
  Manager.UnlockObject(ltRead);
  // Still 1: the second check for the same user filled nothing.
  EXPECT_EQ(Database.Loads, 1);
  EXPECT_EQ(Database.Rereads, 0);

  Database.UserName = u"Other";
  EXPECT_TRUE(Manager.CheckForChanges(false)) << "loaded for another user";
  EXPECT_EQ(Database.Loads, 2);

  // From here each check loads again even for the same user, and because this content comes from
  // the catalog, the catalog is re-read first.
  Table->SetAlwaysLoadTable(true);
  EXPECT_TRUE(Manager.CheckForChanges(true));
  EXPECT_EQ(Database.Rereads, 1);
  EXPECT_EQ(Database.Loads, 3);
  Table->SetNonCatalogTableLoad(true);
  EXPECT_TRUE(Manager.CheckForChanges(true));
  EXPECT_EQ(Database.Rereads, 1) << "filled from outside the catalog: nothing to re-read";
  Close(Database, Table);
}

TEST_F(TableManagerTest, ReadOnlyTableIsNotLockedForReading) {
  TKVRBaseTable* Table = MakeOrders();
  TKVRTableManager& Manager = Open(Database, Table);
  Table->SetReadOnly(true);
  // A read-only table is checked without taking the read lock.
  EXPECT_FALSE(Manager.CheckForChanges(false));
  EXPECT_FALSE(Table->LockState().Contains(lsReadLocked));
  Table->SetReadOnly(false);
  Close(Database, Table);
}

TEST_F(TableManagerTest, ConstraintTablesOpenAndCloseWithTheTable) {
  TKVRBaseTable* Parent = NewTable(u"Parent", 1);
  TKVRCatalogColumn* Key = AddColumn(Parent, u"ID", dtInteger);
  AddConstraint(Parent, u"PK", ctPrimaryKey, {Key});
  TKVRBaseTable* Child = NewTable(u"Child", 2);
  TKVRCatalogColumn* Ref = AddColumn(Child, u"ParentID", dtInteger);
  AddForeignKey(Child, u"FK", {Ref}, Parent, {Key});

  // Only Child is opened here; its foreign key is what brings Parent into use.
  TKVRTableManager& Manager = Open(Database, Child);
  // Get hands out the manager without opening it, so the Opened state seen next is the work of
  // opening Child.
  auto* ParentManager = static_cast<TKVRTableManager*>(Database.Managers->Get(Parent, true));
  EXPECT_TRUE(ParentManager->Opened());
  // The single use is the one held by Child. Closing Child must give it back, or Parent would stay
  // open and share-locked.
  EXPECT_EQ(ParentManager->UseCount(), 1);
  EXPECT_TRUE(Parent->LockState().Contains(lsSharedLocked));
  EXPECT_EQ(FileNames(Folder).count("Parent.KVRTbl"), 1u);
  Close(Database, Child);
  EXPECT_FALSE(Manager.Opened());
  EXPECT_FALSE(ParentManager->Opened());
  EXPECT_FALSE(Parent->LockState().Contains(lsSharedLocked));

  // In a batch operation the constraint tables are left alone.
  Child->SetBatchOperation(true);
  Open(Database, Child);
  EXPECT_FALSE(ParentManager->Opened());
  Close(Database, Child);
  Child->SetBatchOperation(false);
}

TEST_F(TableManagerTest, KeptOpenTableReopensItsFilesUnlessInATransaction) {
  TKVRBaseTable* Table = MakeOrders();
  Database.KeepOpen = true;
  TKVRTableManager& Manager = Open(Database, Table);
  Close(Database, Table);
  EXPECT_TRUE(Manager.Opened()) << "kept open";
  EXPECT_TRUE(Table->LockState().Contains(lsSharedLocked));

  // Another session adds a row meanwhile; taking the manager into use again re-reads the headers.
  {
    TTableManagerFixture OtherCatalog;
    TTestTableDatabase Other(Folder);
    TKVRBaseTable* Same = MakeOrdersIn(OtherCatalog);
    StoreOrder(Open(Other, Same), u"other", 1);
    Close(Other, Same);
  }
  // The kept-open manager still answers from the headers it read earlier; the other session's row
  // appears only once Open takes it into use again.
  EXPECT_EQ(Manager.RowCount(), 0);
  Open(Database, Table);
  EXPECT_EQ(Manager.RowCount(), 1);
  Close(Database, Table);
  // Keeping a table open lasts only until this call, which closes managers that no one is using.
  Database.Managers->CloseAllUnused();
  EXPECT_FALSE(Manager.Opened());

  Database.Managers->Open(Table, ltExclusive);
  EXPECT_TRUE(Table->LockState().Contains(lsExclusiveLocked));
  EXPECT_FALSE(Manager.KeepOpen()) << "a table held exclusively does not stay open";
  Close(Database, Table);
  EXPECT_FALSE(Manager.Opened());
  EXPECT_FALSE(Table->LockState().Contains(lsExclusiveLocked));
  Database.KeepOpen = false;
}

// Adds nothing to its base. The name of its own groups the tests that work through the manager
// list in Database.Managers.
class TableManagerListTest : public TableManagerTest {};

TEST_F(TableManagerListTest, DatabaseTransactionSpansEveryOpenTable) {
  TKVRBaseTable* Orders = MakeOrders();
  TKVRBaseTable* Lines = NewTable(u"Lines", 2);
  AddColumn(Lines, u"Name", dtCharacter, 20);
  AddColumn(Lines, u"Amount", dtInteger);
  // Takes part in the transaction but is never opened, to show that the list passes over such
  // managers and creates no files for them.
  TKVRBaseTable* Never = NewTable(u"Never", 3);
  TKVRTableManager& A = Open(Database, Orders);
  TKVRTableManager& B = Open(Database, Lines);
  auto* Unopened = static_cast<TKVRTableManager*>(Database.Managers->Get(Never, true));
  const auto Before = Snapshot(Folder);

  // The list starts transactions on the managers only, so the state of each table object is set
  // here first, as in the single-table tests.
  for (TKVRBaseTable* T : {Orders, Lines, Never}) T->StartTransaction();
  Database.Managers->StartTransaction();
  EXPECT_FALSE(Unopened->Opened());
  EXPECT_FALSE(Unopened->KeepOpen());
  StoreOrder(A, u"a", 1);
  StoreOrder(B, u"b", 2);
  EXPECT_EQ(Snapshot(Folder), Before);
  Database.Managers->Rollback();
  for (TKVRBaseTable* T : {Orders, Lines, Never}) T->EndTransaction();
  EXPECT_EQ(Snapshot(Folder), Before);
  EXPECT_EQ(A.RowCount(), 0);
  EXPECT_EQ(B.RowCount(), 0);

  for (TKVRBaseTable* T : {Orders, Lines, Never}) T->StartTransaction();
  Database.Managers->StartTransaction();
  StoreOrder(A, u"a", 1);
  StoreOrder(B, u"b", 2);
  // One call has to write both tables; the checks below compare each row file separately, so that
  // one table's write cannot hide the other's absence.
  Database.Managers->Commit(false);
  for (TKVRBaseTable* T : {Orders, Lines, Never}) T->EndTransaction();
  const auto After = Snapshot(Folder);
  EXPECT_NE(After.at("Orders.KVRTbl"), Before.at("Orders.KVRTbl"));
  EXPECT_NE(After.at("Lines.KVRTbl"), Before.at("Lines.KVRTbl"));
  EXPECT_FALSE(std::filesystem::exists(Folder.Path() + "/Never.KVRTbl"));
  Close(Database, Orders);
  Close(Database, Lines);
}

TEST_F(TableManagerListTest, NothingOpenMeansNothingToDo) {
  // The list holds no managers yet, so each of the three calls must cope with having nothing to
  // act on.
  EXPECT_NO_THROW(Database.Managers->StartTransaction());
  EXPECT_NO_THROW(Database.Managers->Commit(true));
  EXPECT_NO_THROW(Database.Managers->Rollback());
}

TEST_F(TableManagerListTest, ResultTablesGetTheQueryResultManager) {
  TKVRBaseTable* Plain = MakeOrders();
  TKVRBaseTable* Result = NewTable(u"Result", 2);
  Result->SetResultSet(true);
  Database.Managers->Get(Plain, true);
  EXPECT_EQ(Database.ResultManagers, 0);
  // The counter moves only for the table marked as a result set, which shows that the kind of
  // manager is chosen from the table when it is first asked for.
  Database.Managers->Get(Result, true);
  EXPECT_EQ(Database.ResultManagers, 1);
}

}  // namespace
}  // namespace kvr::test
