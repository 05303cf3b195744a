// Row locks of the table manager between sessions and processes: who holds a row, how long a lock
// lasts inside a transaction, and what a locked row's check finds.
#include <gtest/gtest.h>

#include <functional>

#include "engine/values/kvrrowlock.h"
#include "engine/storage/kvrrowfile.h"
#include "engine/storage/kvrrownav.h"
#include "tests/storage/table_manager_fixtures.h"
#include "tests/storage/table_row_fixture.h"

namespace kvr::test {
namespace {

// A row's identity as a cursor caches it.
struct TCachedRow {
  // A row is taken for the same one only if these still match what the table holds. RowID is the
  // value of column 0, which StoreRow fills for each new row.
  int32_t Number, Version, Counter, RowID;
};

// Two sessions are modelled by two TTestTableDatabase objects over one Folder, each with its own
// file manager and lock manager. By convention A is the manager from Database and B the one from a
// second database, so a row held through A has to be refused through B.
class TableLocksTest : public ::testing::Test, public TTableManagerFixture {
 protected:
  // Each session needs a table object from a catalog of its own, but the name and lock slot 1 must
  // be the same everywhere, or the sessions would not compete for the same rows.
  static TKVRBaseTable* MakeNotesIn(TTableManagerFixture& Catalog) {
    TKVRBaseTable* Table = Catalog.NewTable(u"Notes", 1);
    Catalog.AddColumn(Table, u"Amount", dtInteger);
    return Table;
  }
  // Amount is value 1 because value 0 holds the row ID. The tests count on a new table numbering
  // its rows 1, 2, 3 in the order they are stored.
  static int32_t StoreNote(TKVRTableManager& Manager, int32_t Amount) {
    return StoreRow(Manager, [&](TKVRRowValues& Values) { Values.Items(1)->SetAsInteger(Amount); });
  }
  // Moves the manager's current row to Number and reads the identity from there. A failed GotoRow
  // is recorded but does not stop the read, so Number must be a stored row.
  static TCachedRow Cached(TKVRTableManager& Manager, int32_t Number) {
    EXPECT_TRUE(Manager.GotoRow(Number));
    TKVRRowsetNavigator& Nav = Manager.RowsetNavigator();
    return {Number, Nav.Row().Version(), Nav.Row().UpdateCounter(), Nav.RowValues().Items(0)->AsInteger()};
  }
  // The error code of a LockAndRefresh, 0 when it took the lock, -1 when the owner held it already.
  static int32_t LockCode(TKVRTableManager& Manager, TKVRBaseObject* Owner, const TCachedRow& Row, bool Force = false,
                          bool Keep = false) {
    try {
      // Only engine exceptions become a code; anything else escapes and fails the test. Callers
      // that expect 0 therefore also reject -1, the answer for a row this owner already had.
      return Manager.LockAndRefresh(Owner, Row.Number, Row.Version, Row.Counter, Row.RowID, false, Force, Keep) ? 0
                                                                                                               : -1;
    } catch (const EKVRException& E) {
      return E.ErrorCode();
    }
  }

  // Which of rows 1 .. 7 another process can lock now: bit R - 1 for row R.
  int32_t RowsFreeElsewhere() {
    // The child locks through the rowset manager directly, with no identity check, so it can also
    // probe rows that are not stored yet. Whatever it takes is given up when it closes the table
    // and ends, so a probe leaves nothing locked behind.
    TChildProcess Child([this](TChildProcess&) {
      TTableManagerFixture Catalog;
      TTestTableDatabase Other(Folder);
      TKVRBaseTable* Same = MakeNotesIn(Catalog);
      TKVRTableManager& B = Open(Other, Same);
      int32_t Free = 0;
      // With only rows 1 and 3 free the result is 1 | 4 = 5; with all seven free it is 127.
      for (int32_t Row = 1; Row <= 7; ++Row)
        if (B.RowsetManager()->LockRow(Row)) Free |= 1 << (Row - 1);
      Close(Other, Same);
      return Free;
    });
    return Child.Wait();
  }

  // Folder must stay declared before Database: the database is built from it, and on destruction
  // has to close its lock file before the folder goes.
  TScratchFolder Folder;
  TTestTableDatabase Database{Folder};
  // Nothing but the identity of these two objects matters: they are the owners passed to the lock
  // calls. The same Cursor may be used with A and B, as owners are told apart within one session.
  TKVRBaseObject Cursor;
  TKVRBaseObject OtherCursor;
};

TEST_F(TableLocksTest, RowHeldByAnotherSessionIsRefusedAfterTheRetries) {
  TKVRBaseTable* Table = MakeNotesIn(*this);
  TKVRTableManager& A = Open(Database, Table);
  StoreNote(A, 1);
  StoreNote(A, 2);
  TTableManagerFixture OtherCatalog;
  TTestTableDatabase Other(Folder);
  TKVRTableManager& B = Open(Other, MakeNotesIn(OtherCatalog));

  ASSERT_EQ(LockCode(A, &Cursor, Cached(A, 1)), 0);
  // RowLockWait is asked once for each refused attempt, the last one included. No retries gives 1
  // wait, and 3 retries give 4.
  for (int32_t Retries : {0, 3}) {
    Other.LockRetries = Retries;
    Other.LockWaits = 0;
    try {
      // Called directly because LockCode would drop the message, which is checked here along with
      // the code.
      B.LockAndRefresh(&Cursor, 1, Cached(B, 1).Version, Cached(B, 1).Counter, Cached(B, 1).RowID, false, false, false);
      ADD_FAILURE() << "locked a row held elsewhere";
    } catch (const EKVRException& E) {
      EXPECT_EQ(E.ErrorCode(), 1005);
      EXPECT_EQ(Utf16ToUtf8(E.Message()), "Kestrel Error #1005 Cannot lock the row in the table Notes");
    }
    EXPECT_EQ(Other.LockWaits, Retries + 1) << "one wait per attempt";
  }
  EXPECT_EQ(LockCode(B, &Cursor, Cached(B, 2)), 0) << "other rows stay free";
  A.Unlock(1);
  EXPECT_EQ(LockCode(B, &Cursor, Cached(B, 1)), 0);
  // A null owner stands for every owner of the session.
  B.UnlockAll(nullptr);
  EXPECT_FALSE(B.IsRowLocked(1, true));
  Close(Other, &B.Table());
  Close(Database, Table);
}

TEST_F(TableLocksTest, RowHeldByAnotherProcessIsRefused) {
  TKVRBaseTable* Table = MakeNotesIn(*this);
  TKVRTableManager& A = Open(Database, Table);
  StoreNote(A, 1);
  // The result tells three outcomes apart: 1 for a lock taken, 2 for the expected refusal with
  // 1005, and 3 for anything else, including -1, so that an unrelated error cannot pass as a
  // refusal.
  auto TryLock = [this](TChildProcess&) {
    TTableManagerFixture Catalog;
    TTestTableDatabase Other(Folder);
    TKVRBaseTable* Same = MakeNotesIn(Catalog);
    TKVRTableManager& B = Open(Other, Same);
    const int32_t Code = LockCode(B, &Cursor, Cached(B, 1));
    if (Code == 0) B.Unlock(1);
    Close(Other, Same);
    return Code == 0 ? 1 : Code == 1005 ? 2 : 3;
  };
  ASSERT_EQ(LockCode(A, &Cursor, Cached(A, 1)), 0);
  {
    // The same child code runs twice, and only A's lock differs between the runs. The first child
    // must be waited for before A unlocks, or it might find the row already free.
    TChildProcess Child(TryLock);
    EXPECT_EQ(Child.Wait(), 2);
  }
  A.Unlock(1);
  {
    TChildProcess Child(TryLock);
    EXPECT_EQ(Child.Wait(), 1);
  }
  Close(Database, Table);
}

TEST_F(TableLocksTest, OwnersOfThisSession) {
  TKVRBaseTable* Table = MakeNotesIn(*this);
  TKVRTableManager& A = Open(Database, Table);
  StoreNote(A, 1);
  const TCachedRow Row = Cached(A, 1);
  ASSERT_EQ(LockCode(A, &Cursor, Row), 0);
  TCachedRow Stale = Row;
  // Moves the cached version away from the stored one, so that a check, if one ran, would have a
  // difference to find.
  Stale.Version += 5;
  EXPECT_EQ(LockCode(A, &Cursor, Stale), -1) << "the owner's own row: no new lock and no check";
  // A second owner in the same session gets the same code as another session would.
  EXPECT_EQ(LockCode(A, &OtherCursor, Row), 1005);
  A.UnlockAll(&OtherCursor);
  EXPECT_TRUE(A.IsRowLocked(1, false)) << "another owner's rows stay";
  A.UnlockAll(&Cursor);
  EXPECT_FALSE(A.IsRowLocked(1, false));
  try {
    // The row was already given up by UnlockAll, so a single Unlock has nothing to release and
    // raises.
    A.Unlock(1);
    ADD_FAILURE() << "unlocked a row not held";
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), 1006);
    EXPECT_EQ(Utf16ToUtf8(E.Message()), "Kestrel Error #1006 Cannot unlock the row in the table Notes");
  }
  Close(Database, Table);
}

TEST_F(TableLocksTest, ExclusivelyLockedTableLocksNothing) {
  TKVRBaseTable* Table = MakeNotesIn(*this);
  // Opened through the managers because the fixture's Open asks for a shared lock only.
  auto& A = *static_cast<TKVRTableManager*>(Database.Managers->Open(Table, ltExclusive));
  StoreNote(A, 1);
  ASSERT_TRUE(Table->LockState().Contains(lsExclusiveLocked));
  // The caller sees an ordinary success, yet no row lock is recorded. That is why the unlocks
  // below must accept rows that were never held, even row 7, which does not exist.
  EXPECT_EQ(LockCode(A, &Cursor, Cached(A, 1)), 0);
  EXPECT_FALSE(A.IsRowLocked(1, true));
  EXPECT_NO_THROW(A.Unlock(1));
  EXPECT_NO_THROW(A.Unlock(7));
  EXPECT_TRUE(A.RowsetManager()->LockRow(1)) << "no physical lock was taken";
  EXPECT_TRUE(A.RowsetManager()->UnlockRow(1));
  Close(Database, Table);
}

TEST_F(TableLocksTest, LockedRowCheckReleasesTheLockOnEveryFinding) {
  TKVRBaseTable* Table = MakeNotesIn(*this);
  TKVRTableManager& A = Open(Database, Table);
  for (int32_t I = 1; I <= 3; ++I) StoreNote(A, I);
  // Cached before the change below, so Row describes row 2 as it was before its Amount became 20.
  const TCachedRow Row = Cached(A, 2);
  ChangeRow(A, 2, [](TKVRRowValues& Values) { Values.Items(1)->SetAsInteger(20); });
  struct TCase {
    const char* What;
    TCachedRow Row;
    bool Force, Detect;
    int32_t Code;
  };
  // The first three cases share one outdated identity, and only Force or DetectChanges turns it
  // into 1008. A different version, or number 9 in a file of three rows, gives 1007. A matching
  // version with another row ID gives 1012.
  const TCase Cases[] = {
      {"changed in place, not asked", Row, false, false, 0},
      {"changed in place, forced", Row, true, false, 1008},
      {"changed in place, detected", Row, false, true, 1008},
      {"stored anew", {2, Row.Version + 1, Row.Counter + 1, Row.RowID}, false, false, 1007},
      {"past the file", {9, Row.Version, Row.Counter, Row.RowID}, false, false, 1007},
      {"another row", {2, Row.Version, Row.Counter + 1, Row.RowID + 1}, false, false, 1012},
  };
  for (const TCase& Case : Cases) {
    Database.DetectChanges = Case.Detect;
    EXPECT_EQ(LockCode(A, &Cursor, Case.Row, Case.Force), Case.Code) << Case.What;
    // Only a success leaves the lock with the caller. After an error the lock must already be
    // gone, which the next two checks confirm for the row and for the table's read lock.
    if (Case.Code == 0) A.Unlock(Case.Row.Number);
    EXPECT_FALSE(A.IsRowLocked(Case.Row.Number, true)) << Case.What;
    EXPECT_FALSE(Table->LockState().Contains(lsReadLocked)) << Case.What;
  }
  Database.DetectChanges = false;

  ASSERT_EQ(LockCode(A, &Cursor, Cached(A, 3)), 0);
  try {
    // Both calls pass 1 as the second argument. For the locked row 3 the call raises and gives the
    // lock up; for row 1 it returns quietly.
    A.CheckLockVisibility(3, 1);
    ADD_FAILURE() << "a row no longer shown stayed locked";
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), 1010);
  }
  EXPECT_FALSE(A.IsRowLocked(3, true));
  EXPECT_NO_THROW(A.CheckLockVisibility(1, 1));
  Close(Database, Table);
}

// A close releases every row lock; the lock sets its kept build brings back to the next open hold
// none, so that rows the last open held are free to this session and to others alike.
TEST_F(TableLocksTest, ATableClosedWithRowsLockedOpensAgainHoldingNone) {
  TKVRBaseTable* Table = MakeNotesIn(*this);
  TKVRTableManager& A = Open(Database, Table);
  StoreNote(A, 1);
  StoreNote(A, 2);
  TTableManagerFixture OtherCatalog;
  TTestTableDatabase Other(Folder);
  TKVRBaseTable* Same = MakeNotesIn(OtherCatalog);
  for (int32_t Round = 0; Round < 2; ++Round) {
    ASSERT_EQ(LockCode(A, &Cursor, Cached(A, 1)), 0);
    ASSERT_EQ(LockCode(A, &OtherCursor, Cached(A, 2)), 0);
    ASSERT_NE(A.RowLocks(), nullptr);
    EXPECT_EQ(A.RowLocks()->Count(), 2);
    // Closed on purpose with both rows still locked and no Unlock before it.
    Close(Database, Table);
    TKVRTableManager& Again = Open(Database, Table);
    // The reopened table must come back with the same manager object, since the rest of the test
    // goes on using A.
    ASSERT_EQ(&Again, &A);
    EXPECT_EQ(A.RowLocks()->Count(), 0);
    EXPECT_EQ(A.TransactionRowLocks()->Count(), 0);
    for (int32_t Row : {1, 2}) {
      EXPECT_FALSE(A.IsRowLocked(Row, true)) << Row;
      TKVRTableManager& B = Open(Other, Same);
      EXPECT_EQ(LockCode(B, &Cursor, Cached(B, Row)), 0) << Row;
      B.Unlock(Row);
      Close(Other, Same);
    }
  }
  // Locked again by their old owners, the rows count as new locks (none was left held).
  EXPECT_EQ(LockCode(A, &Cursor, Cached(A, 1)), 0);
  EXPECT_EQ(LockCode(A, &OtherCursor, Cached(A, 2)), 0);
  A.UnlockAll(nullptr);
  Close(Database, Table);
}

TEST_F(TableLocksTest, KeptLocksLastUntilTheTransactionEnds) {
  TKVRBaseTable* Table = MakeNotesIn(*this);
  TKVRTableManager& A = Open(Database, Table);
  StoreNote(A, 1);
  StoreNote(A, 2);
  TTableManagerFixture OtherCatalog;
  TTestTableDatabase Other(Folder);
  TKVRBaseTable* Same = MakeNotesIn(OtherCatalog);
  TKVRTableManager& B = Open(Other, Same);

  for (bool CommitIt : {true, false}) {
    Table->StartTransaction();
    A.StartTransaction(true);
    // Row 1 is locked with Keep and row 2 without; everything else about them is the same.
    ASSERT_EQ(LockCode(A, &Cursor, Cached(A, 1), false, true), 0);
    ASSERT_EQ(LockCode(A, &Cursor, Cached(A, 2), false, false), 0);
    // Unlocking a kept row ends its ordinary lock but leaves it held for the transaction.
    // IsRowLocked counts such rows only when its second argument is true, hence true and then
    // false for row 1.
    A.Unlock(1);
    A.Unlock(2);
    EXPECT_TRUE(A.IsRowLocked(1, true)) << "kept for the transaction";
    EXPECT_FALSE(A.IsRowLocked(1, false));
    EXPECT_FALSE(A.IsRowLocked(2, true)) << "not kept";
    EXPECT_EQ(LockCode(B, &Cursor, Cached(B, 1)), 1005);
    EXPECT_EQ(LockCode(B, &Cursor, Cached(B, 2)), 0);
    B.Unlock(2);

    // Locked again inside the transaction: the kept lock comes back, then goes back on unlock.
    ASSERT_EQ(LockCode(A, &OtherCursor, Cached(A, 1)), 0);
    EXPECT_TRUE(A.IsRowLocked(1, false));
    A.UnlockAll(&OtherCursor);
    EXPECT_TRUE(A.IsRowLocked(1, true)) << "an owner's UnlockAll inside a transaction releases nothing";
    A.Unlock(1);
    EXPECT_TRUE(A.IsRowLocked(1, true));

    if (CommitIt)
      A.Commit(false);
    else
      A.Rollback();
    Table->EndTransaction();
    EXPECT_FALSE(A.IsRowLocked(1, true));
    EXPECT_EQ(LockCode(B, &Cursor, Cached(B, 1)), 0) << (CommitIt ? "after commit" : "after rollback");
    B.Unlock(1);
  }
  Close(Other, Same);
  Close(Database, Table);
}

// Releasing many locks at once frees exactly the rows released: rows between them that another owner
// or another session of this process holds stay held against other processes too.
TEST_F(TableLocksTest, ReleasingManyRowsLeavesTheRowsBetweenThemHeld) {
  TKVRBaseTable* Table = MakeNotesIn(*this);
  TKVRTableManager& A = Open(Database, Table);
  for (int32_t I = 1; I <= 7; ++I) StoreNote(A, I);
  TTableManagerFixture OtherCatalog;
  TTestTableDatabase Other(Folder);
  TKVRBaseTable* Same = MakeNotesIn(OtherCatalog);
  TKVRTableManager& B = Open(Other, Same);
  constexpr int32_t All = 0x7F;
  // Row 4 gives 1 << 3 = 8, the same numbering RowsFreeElsewhere uses.
  const auto Bit = [](int32_t Row) { return 1 << (Row - 1); };
  ASSERT_EQ(RowsFreeElsewhere(), All);

  // Rows 1-3 and 5-6 for the cursor, 4 for the other session, 7 for another owner of this one.
  const auto LockTheRows = [&](bool Keep) {
    // Row 4 is left out so that the cursor's rows form two runs, 1 to 3 and 5 to 6, around a row
    // that must not be freed with them.
    for (int32_t Row : {1, 2, 3, 5, 6}) ASSERT_EQ(LockCode(A, &Cursor, Cached(A, Row), false, Keep), 0) << Row;
    ASSERT_EQ(LockCode(B, &Cursor, Cached(B, 4)), 0);
    ASSERT_EQ(LockCode(A, &OtherCursor, Cached(A, 7)), 0);
    EXPECT_EQ(RowsFreeElsewhere(), 0);
  };
  struct TCase {
    const char* What;
    bool InTransaction;
    std::function<void()> Release;
    int32_t FreedRows;
  };
  // Without rows 4 and 7 the mask is 127 - 8 - 64 = 55; without row 4 alone it is 119. Row 7 stays
  // held after a commit or rollback because its owner never unlocked it and did not lock it with
  // Keep.
  const TCase Cases[] = {
      {"the cursor's locks", false, [&] { A.UnlockAll(&Cursor); }, All & ~Bit(4) & ~Bit(7)},
      {"every lock of the session", false, [&] { A.UnlockAll(nullptr); }, All & ~Bit(4)},
      {"a commit", true, [&] { A.Commit(false); }, All & ~Bit(4) & ~Bit(7)},
      {"a rollback", true, [&] { A.Rollback(); }, All & ~Bit(4) & ~Bit(7)},
  };
  for (const TCase& Case : Cases) {
    if (Case.InTransaction) {
      Table->StartTransaction();
      A.StartTransaction(true);
    }
    LockTheRows(Case.InTransaction);
    if (Case.InTransaction) {
      for (int32_t Row : {1, 2, 3, 5, 6}) A.Unlock(Row);
      EXPECT_EQ(RowsFreeElsewhere(), 0) << Case.What << ": kept for the transaction";
    }
    Case.Release();
    if (Case.InTransaction) Table->EndTransaction();
    EXPECT_EQ(RowsFreeElsewhere(), Case.FreedRows) << Case.What;
    // Stops at 6 because row 7 is still locked by its other owner in three of the four cases.
    for (int32_t Row = 1; Row <= 6; ++Row)
      EXPECT_EQ(A.IsRowLocked(Row, true), false) << Case.What << " row " << Row;
    EXPECT_EQ(LockCode(A, &Cursor, Cached(A, 4)), 1005) << Case.What << ": the other session still holds 4";
    B.Unlock(4);
    // Frees row 7 where the case left it held, so that the next case starts with all rows free.
    A.UnlockAll(nullptr);
    ASSERT_EQ(RowsFreeElsewhere(), All) << Case.What;
  }
  Close(Other, Same);
  Close(Database, Table);
}

// Rows a transaction adds stay locked against other processes until it ends, and with them the rows
// after its last one, which nobody else can add meanwhile. When another session holds a row past the
// end, only the rows added are locked; the end of the transaction releases every one of them.
TEST_F(TableLocksTest, RowsAddedInATransactionStayLockedUntilItEnds) {
  TKVRBaseTable* Table = MakeNotesIn(*this);
  TKVRTableManager& A = Open(Database, Table);
  TTableManagerFixture OtherCatalog;
  TTestTableDatabase Other(Folder);
  TKVRBaseTable* Same = MakeNotesIn(OtherCatalog);
  TKVRTableManager& B = Open(Other, Same);
  constexpr int32_t All = (1 << 7) - 1;
  struct TCase {
    const char* What;
    bool CommitIt;
    bool HeldPastTheEnd;
    // Rows 1 .. 7 free elsewhere while the transaction runs, before and after its three inserts.
    int32_t FreeBefore, FreeDuring;
  };
  // The cases run in order on one table and build on each other. The first finds it empty and adds
  // rows 1 to 3, and row 7 is refused as well. The next two each add rows 4 to 6: the rollback
  // makes their numbers available again.
  const TCase Cases[] = {
      {"committed", true, false, All, 0},
      // Rows 1 .. 3 exist from here on; the transaction adds rows 4 .. 6.
      {"rolled back", false, false, All, 0b0000111},
      // Row 9 is held by B: row 7 stays free.
      {"a row past the end held elsewhere", true, true, All, 0b1000111},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    if (Case.HeldPastTheEnd) {
      // Taken before the transaction starts, and outside the probed range 1 to 7, so FreeBefore is
      // still 127.
      ASSERT_TRUE(B.RowsetManager()->LockRow(9));
    }
    Table->StartTransaction();
    A.StartTransaction(true);
    ASSERT_EQ(RowsFreeElsewhere(), Case.FreeBefore);
    for (int32_t Amount = 1; Amount <= 3; ++Amount) {
      TTableRow New(A);
      New.Values->Items(1)->SetAsInteger(Amount);
      int32_t Number = 0, Version = 0, Counter = 0;
      A.InsertRow(*New.Values, Number, Version, Counter, false);
    }
    EXPECT_EQ(RowsFreeElsewhere(), Case.FreeDuring);
    if (Case.CommitIt)
      A.Commit(false);
    else
      A.Rollback();
    Table->EndTransaction();
    // Holds after a rollback too, when the added rows themselves are gone.
    EXPECT_EQ(RowsFreeElsewhere(), All);
    if (Case.HeldPastTheEnd) {
      EXPECT_TRUE(B.RowsetManager()->UnlockRow(9));
    }
  }
  Close(Other, Same);
  Close(Database, Table);
}

TEST_F(TableLocksTest, ClosingReleasesEveryRow) {
  TKVRBaseTable* Table = MakeNotesIn(*this);
  TKVRTableManager& A = Open(Database, Table);
  StoreNote(A, 1);
  ASSERT_EQ(LockCode(A, &Cursor, Cached(A, 1)), 0);
  // Only the table is closed, while Database and its lock manager live on, so the row must be
  // freed by this close and not by the session ending.
  Close(Database, Table);
  TTableManagerFixture OtherCatalog;
  TTestTableDatabase Other(Folder);
  TKVRBaseTable* Same = MakeNotesIn(OtherCatalog);
  TKVRTableManager& B = Open(Other, Same);
  EXPECT_EQ(LockCode(B, &Cursor, Cached(B, 1)), 0);
  B.Unlock(1);
  Close(Other, Same);
}

}  // namespace
}  // namespace kvr::test
