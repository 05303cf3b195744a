// Row changes through a local cursor: where Insert and Delete leave the cursor and the row, the edit
// locks of both row-lock protocols and the locks kept with LockRow, constrained cursors, emptying,
// batch updates, and failures that leave the cursor as it was with the read lock given back.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/local/cursor/kvrlocalcursor.h"
#include "tests/local/kvrlocalcursor_fixtures.h"

namespace kvr::test {
namespace {

// A cursor whose filters admit only rows with Amount below 100.
class TBelowHundredCursor : public TKVRLocalCursor {
 public:
  using TKVRLocalCursor::TKVRLocalCursor;
  // Column 1 is Amount and column 0 the row identifier in these tables. The bound is strict: 99
  // passes, 100 does not.
  bool RowPassesFilters(TKVRRowValues& RowValues) override { return RowValues.Items(1)->AsInteger() < 100; }
};

// Two sessions meet over one folder: Database with Table, whose catalog is the fixture itself, and
// Other with OtherTable from OtherCatalog. Each has its own table object, so what one session sees
// of the other's rows and locks has to come through the stored table and not through a shared
// object.
class LocalCursorEditTest : public ::testing::Test, public TTableManagerFixture {
 protected:
  // The rows are stored through a plain open that is closed again, so a test starts with no cursor
  // on the table. Amounts 1, 2, 3 lie in physical rows 1, 2, 3, which is why the tests can use row
  // number 2 and Amount 2 side by side.
  void SetUp() override {
    Table = MakeAmountTable(*this);
    StoreAmounts(Open(Database, Table), 1, 3);
    Close(Database, Table);
    OtherTable = MakeAmountTable(OtherCatalog);
  }
  // The caller owns the cursor, and destroying it ends its use of the table. Several tests reset a
  // cursor early for that reason.
  std::unique_ptr<TKVRLocalCursor> OpenCursor(TCursorDatabase& Db, TKVRBaseTable* On, bool ReadOnly = false) {
    return std::make_unique<TKVRLocalCursor>(Open(Db, On), u"T", ReadOnly, false);
  }
  // Lets a test ask the table itself which rows are locked, apart from the cursor's own kept set.
  // The cast is unchecked and relies on the cursor having been built over a manager of this type.
  static TKVRTableManager& ManagerOf(TKVRLocalCursor& Cursor) {
    return static_cast<TKVRTableManager&>(Cursor.TableManager());
  }
  // The cursor's row with Amount Sought, read without a lock; the cursor stands on it.
  static std::unique_ptr<TKVRCursorRow> RowWith(TKVRLocalCursor& Cursor, int32_t Sought) {
    // One buffer is filled again for each row, and the match returns before Next runs, so buffer
    // and cursor agree on the row. Reading for an edit afterwards depends on that agreement.
    std::unique_ptr<TKVRCursorRow> Row = Cursor.CreateRow(true);
    for (Cursor.First(); !Cursor.EoF(); Cursor.Next()) {
      Cursor.GetCurrentRow(*Row, false);
      if (Row->Values().Items(1)->AsInteger() == Sought) return Row;
    }
    // The failure is recorded but the test runs on: the caller gets a buffer that is not null but
    // holds the last row read, with the cursor at the end.
    ADD_FAILURE() << "no row with Amount " << Sought;
    return Row;
  }
  // A second session's cursor over the same table.
  std::unique_ptr<TKVRLocalCursor> OtherCursor() { return OpenCursor(Other, OtherTable); }
  // Whether the other session can lock the row with Amount Sought (and gives it back at once).
  bool OtherCanLock(TKVRLocalCursor& Cursor, int32_t Sought) {
    // The cursor passed in has to be the other session's, and it is moved to the row sought.
    // Whatever error LockRow raises counts as "cannot lock", not just KVR_ERROR_ROW_LOCK.
    std::unique_ptr<TKVRCursorRow> Row = RowWith(Cursor, Sought);
    if (CodeOf([&] { Cursor.LockRow(*Row, 0, 0); }) != 0) return false;
    Cursor.UnlockRow(*Row);
    return true;
  }

  // Declared before both databases because they are built on it; members are destroyed in reverse
  // order, so the folder outlives them.
  TScratchFolder Folder;
  TCursorDatabase Database{Folder};
  TKVRBaseTable* Table = nullptr;
  TTableManagerFixture OtherCatalog;
  TCursorDatabase Other{Folder};
  TKVRBaseTable* OtherTable = nullptr;
};

TEST_F(LocalCursorEditTest, InsertLeavesTheCursorOnTheNewRow) {
  struct TCase {
    const char* Name;
    int32_t DeleteFirst;  // Amount of a row deleted before the insert, 0 for none
    int32_t Number;       // the new row's physical number
  } const Cases[] = {{"appended", 0, 4}, {"in the freed slot", 2, 2}};
  // The cases run on one table with no SetUp between them, so each has to leave Amounts 1 2 3
  // behind.
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::unique_ptr<TKVRLocalCursor> Cursor = OpenCursor(Database, Table);
    if (Case.DeleteFirst != 0) {
      // Deleting Amount 2 frees slot 2, and the new row is expected there with number 2. With
      // nothing deleted, the three rows are followed by number 4.
      std::unique_ptr<TKVRCursorRow> Gone = RowWith(*Cursor, Case.DeleteFirst);
      ASSERT_TRUE(Cursor->Delete(*Gone));
    }
    // Puts the cursor on row 1, away from the slot the insert will take, so the RowNumber check
    // below shows that Insert itself moved it.
    Cursor->First();
    std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
    Cursor->InitializeRow(*Row);
    Row->Values().Items(1)->SetAsInteger(50);
    ASSERT_TRUE(Cursor->Insert(*Row));
    EXPECT_EQ(Row->Number(), Case.Number);
    EXPECT_EQ(Row->Status(), 0);
    EXPECT_GT(Row->Version(), 0);
    EXPECT_EQ(Cursor->RowNumber(), Case.Number);
    EXPECT_FALSE(Cursor->EoF());
    // A second buffer is read back through the cursor. Comparing it with Row shows that the
    // identifier, version and update counter Insert left in the caller's buffer are the ones the
    // table stored.
    std::unique_ptr<TKVRCursorRow> Current = Cursor->CreateRow(true);
    Cursor->GetCurrentRow(*Current, false);
    EXPECT_EQ(Current->Values().Items(1)->AsInteger(), 50);
    EXPECT_EQ(Current->Values().Items(0)->AsInteger(), Row->Values().Items(0)->AsInteger()) << "the row identifier";
    EXPECT_EQ(Current->Version(), Row->Version());
    EXPECT_EQ(Current->UpdateCounter(), Row->UpdateCounter());
    EXPECT_FALSE(ReadLocked(Table));
    // Seen by another session.
    std::unique_ptr<TKVRLocalCursor> Reader = OtherCursor();
    // Only the number of 50s is checked, not the whole list, because the new row lies in slot 4 in
    // one case and in slot 2 in the other.
    std::vector<int32_t> Seen = Amounts(*Reader);
    EXPECT_EQ(std::count(Seen.begin(), Seen.end(), 50), 1);
    Reader.reset();
    // Back to 1 2 3 for the next case.
    Cursor->GetCurrentRow(*Current, true);
    ASSERT_TRUE(Cursor->Delete(*Current));
    // With the 50 gone its slot is free again, so the deleted Amount can be inserted anew. It
    // comes back as a new row, not as the old one restored.
    if (Case.DeleteFirst != 0) {
      Cursor->InitializeRow(*Row);
      Row->Values().Items(1)->SetAsInteger(Case.DeleteFirst);
      ASSERT_TRUE(Cursor->Insert(*Row));
    }
  }
}

// The writer's insert: the row is stored as by Insert, in the slot Insert would take, but the cursor
// stays on the row it stood on; its next walk and another session see the new row.
TEST_F(LocalCursorEditTest, InsertStayingLeavesTheCursorWhereItStood) {
  struct TCase {
    const char* Name;
    int32_t DeleteFirst;  // Amount of a row deleted before the insert, 0 for none
    int32_t Number;       // the new row's physical number
  } const Cases[] = {{"appended", 0, 4}, {"in the freed slot", 2, 2}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::unique_ptr<TKVRLocalCursor> Cursor = OpenCursor(Database, Table);
    if (Case.DeleteFirst != 0) {
      std::unique_ptr<TKVRCursorRow> Gone = RowWith(*Cursor, Case.DeleteFirst);
      ASSERT_TRUE(Cursor->Delete(*Gone));
    }
    // Called for where it leaves the cursor: on Amount 1, which neither case deletes and which is
    // not the slot the new row takes.
    std::unique_ptr<TKVRCursorRow> Before = RowWith(*Cursor, 1);
    const int32_t StoodOn = Cursor->RowNumber();
    std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
    Cursor->InitializeRow(*Row);
    Row->Values().Items(1)->SetAsInteger(50);
    ASSERT_TRUE(Cursor->InsertStaying(*Row));
    EXPECT_EQ(Row->Number(), Case.Number);
    EXPECT_EQ(Row->Status(), 0);
    EXPECT_GT(Row->Version(), 0);
    EXPECT_GT(Row->Values().Items(0)->AsInteger(), 0) << "the row identifier the table gave";
    // Position and content are checked separately: the number must be unchanged, and the read
    // below must still give Amount 1 and not the 50 just stored. Both come before Amounts, which
    // walks the cursor away.
    EXPECT_EQ(Cursor->RowNumber(), StoodOn);
    std::unique_ptr<TKVRCursorRow> Current = Cursor->CreateRow(true);
    Cursor->GetCurrentRow(*Current, false);
    EXPECT_EQ(Current->Values().Items(1)->AsInteger(), 1);
    EXPECT_FALSE(ReadLocked(Table));
    std::vector<int32_t> Own = Amounts(*Cursor);
    EXPECT_EQ(std::count(Own.begin(), Own.end(), 50), 1) << "the cursor's own walk";
    std::unique_ptr<TKVRLocalCursor> Reader = OtherCursor();
    std::vector<int32_t> Seen = Amounts(*Reader);
    EXPECT_EQ(std::count(Seen.begin(), Seen.end(), 50), 1);
    Reader.reset();
    // Back to 1 2 3 for the next case.
    std::unique_ptr<TKVRCursorRow> Added = RowWith(*Cursor, 50);
    // GetCurrentRow reads the row the cursor stands on, so RowWith had to bring the cursor back to
    // the 50 after the walk above. Passing true locks the row for the delete.
    Cursor->GetCurrentRow(*Added, true);
    ASSERT_TRUE(Cursor->Delete(*Added));
    if (Case.DeleteFirst != 0) {
      Cursor->InitializeRow(*Row);
      Row->Values().Items(1)->SetAsInteger(Case.DeleteFirst);
      ASSERT_TRUE(Cursor->Insert(*Row));
    }
  }
}

TEST_F(LocalCursorEditTest, DeleteSetsStatusOneAndTheRowLeavesEveryWalk) {
  std::unique_ptr<TKVRLocalCursor> Cursor = OpenCursor(Database, Table);
  std::unique_ptr<TKVRCursorRow> Row = RowWith(*Cursor, 2);
  // Reading with true takes the edit's lock on row 2, the lock that the IsRowLocked check further
  // down expects Delete to have ended.
  Cursor->GetCurrentRow(*Row, true);
  ASSERT_TRUE(Cursor->Delete(*Row));
  EXPECT_EQ(Row->Status(), 1);
  EXPECT_EQ(Cursor->RowNumber(), 2) << "the cursor stays on the deleted row's place";
  std::unique_ptr<TKVRCursorRow> Current = Cursor->CreateRow(true);
  // Reading at the place of a deleted row is not an error: the buffer comes back with status 1. A
  // caller has to look at the status before using the values.
  Cursor->GetCurrentRow(*Current, false);
  EXPECT_EQ(Current->Status(), 1);
  // Stepping from the deleted place goes on to row 3, so a loop can delete and then call Next
  // without skipping a row.
  Cursor->Next();
  EXPECT_EQ(Amount(*Cursor), 3) << "the next row after the deleted one";
  EXPECT_EQ(Amounts(*Cursor), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(Cursor->RowCount(), 2);
  EXPECT_FALSE(ManagerOf(*Cursor).IsRowLocked(2, true)) << "the delete ended the edit's lock";
  EXPECT_FALSE(ReadLocked(Table));
  // Deleting it again is refused by the table.
  EXPECT_EQ(CodeOf([&] { Cursor->Delete(*Row); }), KVR_ERROR_ROW_DELETED);
  // The refusal is also logged under the delete function, and the read lock is given back on this
  // path as on the successful one.
  EXPECT_TRUE(Database.LoggedUnder(KVRFunctionDeleteRow));
  EXPECT_FALSE(ReadLocked(Table));
}

// What happens to a row's lock in the pessimistic protocol, step by step.
TEST_F(LocalCursorEditTest, PessimisticEditLocksAndKeptLocks) {
  // Each case is a short script of these steps, run on the row with Amount 2. sRead and
  // sLockForEdit differ only in the flag given to GetCurrentRow.
  enum TStep { sRead, sLockForEdit, sLockRow, sUpdate, sCancel, sDelete, sUnlockRow };
  struct TCase {
    const char* Name;
    std::vector<TStep> Steps;
    bool LockedAfter;  // the row is locked in the table afterwards
    int32_t Kept;      // rows in the cursor's kept set afterwards
  } const Cases[] = {
      {"an edit ended by Cancel", {sLockForEdit, sCancel}, false, 0},
      {"an edit ended by Update", {sLockForEdit, sUpdate}, false, 0},
      {"an edit ended by Delete", {sLockForEdit, sDelete}, false, 0},
      {"LockRow twice locks once", {sLockRow, sLockRow}, true, 1},
      {"LockRow twice, one UnlockRow frees", {sLockRow, sLockRow, sUnlockRow}, false, 0},
      {"a kept lock survives Update", {sLockRow, sLockForEdit, sUpdate}, true, 1},
      {"a kept lock survives Cancel", {sLockRow, sLockForEdit, sCancel}, true, 1},
      {"a kept lock ends with Delete", {sLockRow, sLockForEdit, sDelete}, false, 0},
      {"an edit's lock becomes the kept one", {sLockForEdit, sLockRow, sCancel}, true, 1},
      {"Update without an edit lock", {sRead, sUpdate}, false, 0},
      {"Cancel without an edit lock", {sRead, sCancel}, false, 0},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::unique_ptr<TKVRLocalCursor> Cursor = OpenCursor(Database, Table);
    std::unique_ptr<TKVRCursorRow> Row = RowWith(*Cursor, 2);
    // Taken before the steps run, so the lock check afterwards asks about the same physical row
    // whatever the steps did to the buffer.
    const int32_t Number = Row->Number();
    bool Deleted = false;
    for (TStep Step : Case.Steps) {
      switch (Step) {
        case sRead: Cursor->GetCurrentRow(*Row, false); break;
        case sLockForEdit: Cursor->GetCurrentRow(*Row, true); break;
        case sLockRow: Cursor->LockRow(*Row, 0, 0); break;
        case sUpdate:
          Row->Values().Items(1)->SetAsInteger(20);
          EXPECT_TRUE(Cursor->Update(*Row));
          break;
        case sCancel:
          // The value is changed first so that Cancel has something to drop; the buffer must no
          // longer count as modified afterwards.
          Row->Values().Items(1)->SetAsInteger(30);
          Cursor->Cancel(*Row);
          EXPECT_FALSE(Row->Values().Modified());
          break;
        case sDelete:
          EXPECT_TRUE(Cursor->Delete(*Row));
          Deleted = true;
          break;
        case sUnlockRow: Cursor->UnlockRow(*Row); break;
      }
    }
    // Asks the table and then the cursor, since the two could disagree: a lock left in the table
    // without a kept entry would not be found by the cursor's own count.
    EXPECT_EQ(ManagerOf(*Cursor).IsRowLocked(Number, true), Case.LockedAfter);
    EXPECT_EQ(Cursor->RowLocks().Count(), Case.Kept);
    EXPECT_FALSE(ReadLocked(Table));
    // A deleted row cannot be found by a walk, so the rival's attempt is made only when the row
    // still exists.
    if (!Deleted) {
      // Another session can lock the row exactly when this cursor holds no lock on it.
      std::unique_ptr<TKVRLocalCursor> Rival = OtherCursor();
      // The Amount depends on the steps, 20 after an Update and 2 otherwise, and the rival finds
      // the row by its value.
      const int32_t Now = Amount(*Cursor);
      EXPECT_EQ(OtherCanLock(*Rival, Now), !Case.LockedAfter);
      Rival.reset();
      // Back to 1 2 3 for the next case.
      Cursor->UnlockAllRows();
      std::unique_ptr<TKVRCursorRow> Again = RowWith(*Cursor, Now);
      Again->Values().Items(1)->SetAsInteger(2);
      // Reading without a lock is enough here: as the case "Update without an edit lock" shows,
      // Update then takes and ends the lock by itself.
      Cursor->Update(*Again);
    } else {
      Cursor->InitializeRow(*Row);
      Row->Values().Items(1)->SetAsInteger(2);
      ASSERT_TRUE(Cursor->Insert(*Row));
    }
    EXPECT_EQ(Cursor->RowLocks().Count(), 0);
    // The exact order matters: after a Delete the new row has to land in slot 2 again, or the walk
    // would give 1 3 2 and the later cases would start from another table.
    ASSERT_EQ(Amounts(*Cursor), (std::vector<int32_t>{1, 2, 3}));
  }
}

TEST_F(LocalCursorEditTest, OptimisticEditsLockOnlyWhileWritingAndRefuseAChangedRow) {
  // Set before the cursor is opened, and on this session only; the rival's database keeps its
  // default protocol.
  Database.Protocol = rpOptimistic;
  Database.DetectChanges = true;
  std::unique_ptr<TKVRLocalCursor> Cursor = OpenCursor(Database, Table);
  std::unique_ptr<TKVRCursorRow> Row = RowWith(*Cursor, 2);
  Cursor->GetCurrentRow(*Row, true);
  EXPECT_FALSE(ManagerOf(*Cursor).IsRowLocked(Row->Number(), true)) << "reading for an edit locks nothing";

  // Another session changes the row between the read and the update.
  std::unique_ptr<TKVRLocalCursor> Rival = OtherCursor();
  std::unique_ptr<TKVRCursorRow> Theirs = RowWith(*Rival, 2);
  // This read for an edit succeeds although the first cursor is in the middle of an edit, because
  // that cursor holds no lock on the row.
  Rival->GetCurrentRow(*Theirs, true);
  Theirs->Values().Items(1)->SetAsInteger(22);
  ASSERT_TRUE(Rival->Update(*Theirs));

  const int32_t Before = Cursor->RowNumber();
  Row->Values().Items(1)->SetAsInteger(20);
  // Row still carries what was read when the Amount was 2, while the table now holds 22. Writing
  // 20 would silently overwrite the other session's change, so the update is refused.
  EXPECT_EQ(CodeOf([&] { Cursor->Update(*Row); }), KVR_ERROR_ROW_MODIFIED);
  EXPECT_TRUE(Database.LoggedUnder(KVRFunctionUpdateRow));
  EXPECT_EQ(Cursor->RowNumber(), Before);
  EXPECT_FALSE(ReadLocked(Table));
  // The lock taken for the write must not survive the refusal, or the row would stay closed to
  // other sessions.
  EXPECT_FALSE(ManagerOf(*Cursor).IsRowLocked(Row->Number(), true));
  EXPECT_EQ(Amounts(*Cursor), (std::vector<int32_t>{1, 22, 3})) << "the other session's value stays";

  // Read again, the update goes through.
  Row = RowWith(*Cursor, 22);
  // The fresh read brings the buffer up to the rival's version, so the same change from 22 to 20
  // is no longer a conflict.
  Cursor->GetCurrentRow(*Row, true);
  Row->Values().Items(1)->SetAsInteger(20);
  EXPECT_TRUE(Cursor->Update(*Row));
  EXPECT_EQ(Amount(*Cursor), 20) << "the cursor shows its own change";
  EXPECT_EQ(Amounts(*Rival), (std::vector<int32_t>{1, 20, 3}));
}

TEST_F(LocalCursorEditTest, AnEditOfARowAnotherSessionHoldsFailsAndChangesNothing) {
  std::unique_ptr<TKVRLocalCursor> Rival = OtherCursor();
  std::unique_ptr<TKVRCursorRow> Held = RowWith(*Rival, 3);
  // The lock is a kept one, so it stays for the whole test while the other cursor tries its edits.
  Rival->LockRow(*Held, 0, 0);
  std::unique_ptr<TKVRLocalCursor> Cursor = OpenCursor(Database, Table);
  std::unique_ptr<TKVRCursorRow> Row = RowWith(*Cursor, 3);
  // Both ways into an edit are tried: the read that locks, and a Delete on a row read without a
  // lock, which has to take the lock itself.
  const std::function<void()> Edits[] = {[&] { Cursor->GetCurrentRow(*Row, true); },
                                         [&] { Cursor->Delete(*Row); }};
  for (const auto& Edit : Edits) {
    EXPECT_EQ(CodeOf(Edit), KVR_ERROR_ROW_LOCK);
    EXPECT_EQ(Cursor->RowNumber(), Row->Number());
    EXPECT_FALSE(ReadLocked(Table));
  }
  // A successful Delete sets status 1, so 0 shows that the refused one left the caller's buffer
  // alone.
  EXPECT_EQ(Row->Status(), 0);
  EXPECT_EQ(Amounts(*Cursor), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(Cursor->RowLocks().Count(), 0);
}

TEST_F(LocalCursorEditTest, LockingARowTheCursorNoLongerShowsGivesTheLockBack) {
  std::unique_ptr<TKVRLocalCursor> Cursor = OpenCursor(Database, Table);
  std::unique_ptr<TKVRCursorRow> Row = RowWith(*Cursor, 1);
  // The buffer still describes row 1 while the cursor moves to row 2. Reading for an edit must
  // refuse this mismatch and leave no lock on row 1.
  Cursor->Next();
  EXPECT_EQ(CodeOf([&] { Cursor->GetCurrentRow(*Row, true); }), KVR_ERROR_ROW_NOT_VISIBLE);
  EXPECT_FALSE(ManagerOf(*Cursor).IsRowLocked(1, true));
  EXPECT_FALSE(ReadLocked(Table));
  // The cursor took no lock it still holds: ending the edit releases nothing and raises nothing.
  Row->SetNumber(1);
  EXPECT_EQ(CodeOf([&] { Cursor->Cancel(*Row); }), 0);
  std::unique_ptr<TKVRLocalCursor> Rival = OtherCursor();
  // The proof from outside: a lock left behind by the refused read would make the other session
  // fail here.
  EXPECT_TRUE(OtherCanLock(*Rival, 1));
}

TEST_F(LocalCursorEditTest, AConstrainedCursorRefusesRowsItsFiltersReject) {
  // Built directly because OpenCursor makes only the plain cursor class; the arguments are the
  // same.
  auto Cursor = std::make_unique<TBelowHundredCursor>(Open(Database, Table), u"T", false, false);
  struct TCase {
    bool Constrained;
    int32_t Amount;
    int32_t Code;
  } const Cases[] = {{true, 150, KVR_ERROR_ROW_CONSTRAINED}, {true, 50, 0}, {false, 150, 0}};
  // The same filter meets three settings. Constrained, 150 is refused both as an insert and as an
  // update to 151, while 50 and 51 pass. Unconstrained, 150 and 151 are stored although the filter
  // rejects them.
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(testing::Message() << Case.Constrained << " " << Case.Amount);
    Cursor->SetConstrained(Case.Constrained);
    const std::vector<int32_t> Before = Amounts(*Cursor);
    std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
    Cursor->InitializeRow(*Row);
    Row->Values().Items(1)->SetAsInteger(Case.Amount);
    EXPECT_EQ(CodeOf([&] { Cursor->Insert(*Row); }), Case.Code);
    std::unique_ptr<TKVRCursorRow> Existing = RowWith(*Cursor, 1);
    Cursor->GetCurrentRow(*Existing, true);
    Existing->Values().Items(1)->SetAsInteger(Case.Amount + 1);
    EXPECT_EQ(CodeOf([&] { Cursor->Update(*Existing); }), Case.Code);
    if (Case.Code != 0) {
      // The refused Update leaves the edit open, so it has to be cancelled to drop the change and
      // give the row's lock back.
      Cursor->Cancel(*Existing);
      EXPECT_EQ(Amounts(*Cursor), Before) << "nothing written";
      EXPECT_TRUE(Database.LoggedUnder(KVRFunctionInsertRow));
      EXPECT_TRUE(Database.LoggedUnder(KVRFunctionUpdateRow));
    } else {
      // The update stays in the first slot and the insert goes to the end: for 150 unconstrained
      // the list is 151 2 3 150. The walk does not hide rows over 100 here.
      std::vector<int32_t> Expected = Before;
      Expected[0] = Case.Amount + 1;
      Expected.push_back(Case.Amount);
      EXPECT_EQ(Amounts(*Cursor), Expected);
      // Back to 1 2 3.
      Cursor->GetCurrentRow(*Row, true);
      Cursor->Delete(*Row);
      Existing = RowWith(*Cursor, Case.Amount + 1);
      Existing->Values().Items(1)->SetAsInteger(1);
      // Affects only this clean-up, since the loop sets the flag again at its start.
      Cursor->SetConstrained(false);
      Cursor->Update(*Existing);
    }
    EXPECT_EQ(Amounts(*Cursor), (std::vector<int32_t>{1, 2, 3}));
  }
}

TEST_F(LocalCursorEditTest, EmptyThenFirstFindsNoRow) {
  std::unique_ptr<TKVRLocalCursor> Cursor = OpenCursor(Database, Table);
  // Puts the cursor on a real row first, so that First has an old position to give up after the
  // emptying.
  Cursor->Last();
  Cursor->Empty(false);
  Cursor->First();
  // An empty table is at both ends at once, and row number 0 stands for "on no row".
  EXPECT_TRUE(Cursor->BoF());
  EXPECT_TRUE(Cursor->EoF());
  EXPECT_EQ(Cursor->RowNumber(), 0);
  EXPECT_EQ(Cursor->RowCount(), 0);
  EXPECT_FALSE(ReadLocked(Table));
  std::unique_ptr<TKVRLocalCursor> Reader = OtherCursor();
  EXPECT_TRUE(Amounts(*Reader).empty());
}

TEST_F(LocalCursorEditTest, ABatchUpdateKeepsWhatWasFlushedWhenAborted) {
  std::unique_ptr<TKVRLocalCursor> Cursor = OpenCursor(Database, Table);
  std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
  // Returns nothing because ASSERT_TRUE can only be used in a void function; a failure leaves just
  // this lambda, not the test. The row buffer is shared, so it is initialized again for each
  // insert.
  auto InsertAmount = [&](int32_t Value) {
    Cursor->InitializeRow(*Row);
    Row->Values().Items(1)->SetAsInteger(Value);
    ASSERT_TRUE(Cursor->Insert(*Row));
  };
  Cursor->BeginUpdate();
  EXPECT_FALSE(ReadLocked(Table));
  InsertAmount(10);
  InsertAmount(11);
  // The flush is the dividing point: 10 and 11 are before it and survive the abort, 12 comes after
  // it and is dropped.
  Cursor->FlushUpdate();
  InsertAmount(12);
  Cursor->AbortUpdate();
  EXPECT_FALSE(ReadLocked(Table));
  EXPECT_EQ(Amounts(*Cursor), (std::vector<int32_t>{1, 2, 3, 10, 11}));

  Cursor->BeginUpdate();
  InsertAmount(20);
  // Ending the batch keeps its rows without a separate flush, as the second session's walk shows
  // with 20 at the end.
  Cursor->EndUpdate();
  std::unique_ptr<TKVRLocalCursor> Reader = OtherCursor();
  EXPECT_EQ(Amounts(*Reader), (std::vector<int32_t>{1, 2, 3, 10, 11, 20}));

  std::unique_ptr<TKVRLocalCursor> ReadOnly = OpenCursor(Database, Table, true);
  // A read-only cursor refuses when the batch begins, not at the first row change.
  EXPECT_EQ(CodeOf([&] { ReadOnly->BeginUpdate(); }), KVR_ERROR_CURSOR);
}

}  // namespace
}  // namespace kvr::test
