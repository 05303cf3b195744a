// The local cursor over a table manager: physical-order walks, row numbers on empty and filled
// tables, re-synchronisation with another session's insert between two steps, the read lock given
// back after every step (also a failing one), the read-only edit error, a release that fails, Locate
// through an index, key buffers, bookmarks, views read through and the query a result belongs to.
#include "engine/local/cursor/kvrlocalcursor.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrview.h"
#include "engine/local/eval/kvrexecvalues.h"
#include "engine/storage/kvrindexkey.h"
#include "engine/storage/kvrrowfile.h"
#include "engine/storage/kvrrownav.h"
#include "engine/storage/kvrviewmgr.h"
#include "tests/local/kvrlocalcursor_fixtures.h"

namespace kvr::test {
namespace {

// Being a TTableManagerFixture itself, the test object is the first session's catalog, which is
// why tests pass *this to MakeTable. A second session is modelled by another TTableManagerFixture
// and another database built over the same Folder, so the two share the files and nothing else.
class LocalCursorTest : public ::testing::Test, public TTableManagerFixture {
 protected:
  // It takes the catalog as an argument so that a test can declare the same table T again for a
  // second session. Both sessions must agree on the columns, since they read and write the same
  // files.
  static TKVRBaseTable* MakeTable(TTableManagerFixture& Catalog) { return MakeAmountTable(Catalog); }
  // Count rows with Amount First, First + 1, ... written with one write of the files.
  static void StoreRows(TKVRTableManager& Manager, int32_t First, int32_t Count) {
    // One row and one values object serve the whole batch. SetRow ties the values to the row, so
    // what is set through Items in the loop lands in that row.
    std::unique_ptr<TKVRRowsetRow> Row = Manager.CreateNewRow();
    std::unique_ptr<TKVRRowsetRowValues> Values = Manager.CreateRowValues();
    Values->SetRow(Row.get());
    // StartWriting and Write bracket the loop, which makes the Count inserts a single write.
    // Another session's cursor therefore meets the batch as one change, and the refresh tests rely
    // on that.
    Manager.StartWriting();
    for (int32_t I = 0; I < Count; ++I) {
      // The values object is reused, so it is cleared before each row to keep the previous row's
      // values out of the next one.
      Values->Clear();
      // Column 0 is __RowID, filled from the rowset manager here because this path goes straight
      // to the navigator's Insert. Column 1 is Amount: First 10 and Count 5 give 10, 11, 12, 13,
      // 14.
      Values->Items(0)->SetAsInteger(Manager.RowsetManager()->GetLastRowID());
      Values->Items(1)->SetAsInteger(First + I);
      // Insert needs variables for these two arguments. The helper has no use for what they hold
      // afterwards.
      int32_t Number = 0;
      int32_t Counter = 0;
      Manager.RowsetNavigator().Insert(Manager.RowsetManager()->GetLastVersion(), *Values, Number, Counter);
    }
    Manager.Write(false);
  }
  // The cursor works on the manager that Open returns. Tests pair their own Open for storing rows
  // with a Close, but do not call Close for a manager opened here: releasing the cursor closes it.
  std::unique_ptr<TKVRLocalCursor> OpenCursor(TCursorDatabase& Db, TKVRBaseTable* Table, bool ReadOnly = false) {
    return std::make_unique<TKVRLocalCursor>(Open(Db, Table), u"T", ReadOnly, false);
  }

  // Folder must stay declared before Database, which is constructed from it. Members are destroyed
  // in reverse order, so the folder also outlives the database that works in it.
  TScratchFolder Folder;
  TCursorDatabase Database{Folder};
};

// Amounts start at 0 and are stored in order, so row number n must hold Amount n - 1. One counter
// therefore checks the order, the row numbers and the values at once, and a skipped or repeated
// row shows up at the first row that is off.
TEST_F(LocalCursorTest, VisitsEveryRowOnceInPhysicalOrder) {
  TKVRBaseTable* Table = MakeTable(*this);
  StoreRows(Open(Database, Table), 0, 10000);
  Close(Database, Table);
  std::unique_ptr<TKVRLocalCursor> Cursor = OpenCursor(Database, Table);
  ASSERT_EQ(Cursor->RowCount(), 10000);
  std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
  int32_t Expected = 0;
  // The lock state is gathered into one flag and checked after the loop, so a leaking step gives
  // one failure instead of up to 10000.
  bool LockLeft = false;
  for (Cursor->First(); !Cursor->EoF(); Cursor->Next()) {
    // This looks at the lock directly after First or Next and before GetCurrentRow, so a lock left
    // behind by the step cannot be hidden by the read that follows.
    LockLeft = LockLeft || ReadLocked(Table);
    Cursor->GetCurrentRow(*Row, false);
    ASSERT_EQ(Row->Number(), Expected + 1);
    ASSERT_EQ(Cursor->RowNumber(), Expected + 1);
    ASSERT_EQ(Row->Values().Items(1)->AsInteger(), Expected) << "row " << Expected + 1;
    ++Expected;
  }
  EXPECT_EQ(Expected, 10000);
  EXPECT_FALSE(LockLeft) << "a step kept the table's read lock";
  EXPECT_EQ(Cursor->RowNumber(), 10000) << "past the end the cursor keeps the last row";
}

// The five rows hold 10 to 14, so row n has Amount 9 + n. The expected values below all come from
// that relation.
TEST_F(LocalCursorTest, WalksBackwardAndJumpsToRowNumbers) {
  TKVRBaseTable* Table = MakeTable(*this);
  StoreRows(Open(Database, Table), 10, 5);
  Close(Database, Table);
  std::unique_ptr<TKVRLocalCursor> Cursor = OpenCursor(Database, Table);
  std::vector<int32_t> Seen;
  for (Cursor->Last(); !Cursor->BoF(); Cursor->Prior()) Seen.push_back(Amount(*Cursor));
  EXPECT_EQ(Seen, (std::vector<int32_t>{14, 13, 12, 11, 10}));
  // The Prior that sets BoF leaves the cursor on the first row, mirroring what Next does at the
  // other end.
  EXPECT_EQ(Cursor->RowNumber(), 1);

  // Numbers outside 1 to 5 are brought to the nearest row and set the flag of that end: 0 gives
  // row 1 with BoF, 99 gives row 5 with EoF. Asking for 5 exactly also gives row 5 but leaves EoF
  // clear, so the flag means that the request went past the end, not that the last row is current.
  struct {
    int32_t Asked, Number;
    bool BoF, EoF;
  } const Cases[] = {{3, 3, false, false}, {0, 1, true, false}, {99, 5, false, true}, {5, 5, false, false}};
  for (const auto& Case : Cases) {
    Cursor->SetRowNumber(Case.Asked);
    EXPECT_EQ(Cursor->RowNumber(), Case.Number) << Case.Asked;
    EXPECT_EQ(Cursor->BoF(), Case.BoF) << Case.Asked;
    EXPECT_EQ(Cursor->EoF(), Case.EoF) << Case.Asked;
    // A row can still be read when an end flag is set: after asking for 99 the current row is 5
    // and its Amount is 9 + 5 = 14.
    EXPECT_EQ(Amount(*Cursor), 9 + Case.Number) << Case.Asked;
    EXPECT_FALSE(ReadLocked(Table));
  }
  // On this cursor sequence number 2 is the second physical row, whose Amount is 9 + 2 = 11.
  Cursor->SetToSequenceNumber(2);
  EXPECT_EQ(Amount(*Cursor), 11);
  EXPECT_FALSE(ReadLocked(Table));
}

TEST_F(LocalCursorTest, EmptyTableLeavesBothEndsSetAndNoRow) {
  TKVRBaseTable* Table = MakeTable(*this);
  std::unique_ptr<TKVRLocalCursor> Cursor = OpenCursor(Database, Table);
  std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
  // The row is filled with a number and an Amount first. The checks in the loop can then tell a
  // row that GetCurrentRow reset from one it simply left alone.
  Row->SetNumber(7);
  Row->Values().Items(1)->SetAsInteger(5);
  // Both ways of positioning must end in the same state on an empty table: both end flags set and
  // row number 0, which is not the number of a row because numbering starts at 1.
  for (bool FromEnd : {false, true}) {
    if (FromEnd)
      Cursor->Last();
    else
      Cursor->First();
    EXPECT_TRUE(Cursor->BoF()) << FromEnd;
    EXPECT_TRUE(Cursor->EoF()) << FromEnd;
    EXPECT_EQ(Cursor->RowNumber(), 0) << FromEnd;
    Cursor->GetCurrentRow(*Row, false);
    EXPECT_EQ(Row->Number(), 0);
    EXPECT_TRUE(Row->Values().Items(1)->IsNull());
  }
  EXPECT_EQ(Cursor->RowCount(), 0);
}

// The insert comes while the cursor stands on row 2 of 3. The walk has to go on from there through
// the old row 3 and the new rows 4 and 5, without starting over and without stopping at the old
// end.
TEST_F(LocalCursorTest, AnotherSessionsInsertBetweenStepsSkipsAndRepeatsNothing) {
  TKVRBaseTable* Table = MakeTable(*this);
  StoreRows(Open(Database, Table), 1, 3);
  Close(Database, Table);
  TTableManagerFixture OtherCatalog;
  TCursorDatabase Other(Folder);
  TKVRBaseTable* OtherTable = MakeTable(OtherCatalog);
  // The writing session stays open until the end of the test, so its changes come from a live
  // session and not from one that has already closed the table.
  TKVRTableManager& Writer = Open(Other, OtherTable);

  std::unique_ptr<TKVRLocalCursor> Cursor = OpenCursor(Database, Table);
  std::vector<int32_t> Seen;
  Cursor->First();
  Seen.push_back(Amount(*Cursor));
  Cursor->Next();
  Seen.push_back(Amount(*Cursor));
  EXPECT_FALSE(Cursor->Refresh()) << "nothing changed yet";

  // The cursor is not told about this write. The Next calls in the loop below have to notice it in
  // the files.
  StoreRows(Writer, 4, 2);
  for (Cursor->Next(); !Cursor->EoF(); Cursor->Next()) Seen.push_back(Amount(*Cursor));
  EXPECT_EQ(Seen, (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(Cursor->RowCount(), 5);

  EXPECT_FALSE(Cursor->Refresh()) << "the steps synchronised already";
  // Refresh has to be called before the next step here. As the check above shows, a step
  // synchronises by itself and would leave Refresh nothing to report.
  StoreRows(Writer, 6, 1);
  EXPECT_TRUE(Cursor->Refresh()) << "the other session's change";
  EXPECT_FALSE(Cursor->Refresh()) << "reported once";
  EXPECT_EQ(Cursor->RowNumber(), 5) << "a refresh keeps the position";
  // The cursor ran past the end at row 5. After the refresh, Next moves on to the row stored
  // since, number 6 with Amount 6, so reaching EoF is not final.
  Cursor->Next();
  EXPECT_EQ(Amount(*Cursor), 6);
  EXPECT_FALSE(ReadLocked(Table));
  Close(Other, OtherTable);
}

// The failure is provoked with a real conflict: a cursor of another session keeps row 1 locked
// while this one asks for the same row. The test then checks three things: the error code, that
// the table's read lock is gone, and that the same call works once the row is free.
TEST_F(LocalCursorTest, FailingStepGivesTheReadLockBack) {
  TKVRBaseTable* Table = MakeTable(*this);
  StoreRows(Open(Database, Table), 1, 2);
  Close(Database, Table);
  TTableManagerFixture OtherCatalog;
  TCursorDatabase Other(Folder);
  TKVRBaseTable* OtherTable = MakeTable(OtherCatalog);
  std::unique_ptr<TKVRLocalCursor> Holder = OpenCursor(Other, OtherTable);
  Holder->First();
  std::unique_ptr<TKVRCursorRow> Held = Holder->CreateRow(true);
  Holder->GetCurrentRow(*Held, false);
  // LockRow works on a row that has been read, because the row's number tells which row to lock;
  // hence the GetCurrentRow before it.
  Holder->LockRow(*Held, 0, 0);

  // Without retries the refused row lock is reported at once, and the test does not wait for a
  // holder that lets go only later in this same thread.
  Database.LockRetries = 0;
  std::unique_ptr<TKVRLocalCursor> Cursor = OpenCursor(Database, Table);
  Cursor->First();
  std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
  // Reading without a lock succeeds although the other session holds the row. Only the call with
  // true below asks for the row lock and fails.
  Cursor->GetCurrentRow(*Row, false);
  try {
    Cursor->GetCurrentRow(*Row, true);
    ADD_FAILURE() << "locked a row another session holds";
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), KVR_ERROR_ROW_LOCK);
  }
  EXPECT_FALSE(ReadLocked(Table)) << "the failed step kept the read lock";
  // The error must reach the database's log as well as the caller, under the function code of the
  // step that failed.
  EXPECT_TRUE(Database.LoggedUnder(KVRFunctionGetCurrentRow));

  Holder->UnlockRow(*Held);
  EXPECT_TRUE(Holder->RowLocks().Count() == 0);
  // Repeating the failed call on the same cursor and row shows that the failure left both usable.
  Cursor->GetCurrentRow(*Row, true);
  EXPECT_EQ(Row->Values().Items(1)->AsInteger(), 1);
  EXPECT_FALSE(ReadLocked(Table));
}

// This is the insert between two steps again, but with the writer in a process of its own. The
// change can then be noticed only through the shared files, not through anything the two sessions
// have in common in memory.
TEST_F(LocalCursorTest, AnotherProcessInsertsBetweenTwoNextCalls) {
  TKVRBaseTable* Table = MakeTable(*this);
  StoreRows(Open(Database, Table), 1, 2);
  Close(Database, Table);
  std::unique_ptr<TKVRLocalCursor> Cursor = OpenCursor(Database, Table);
  Cursor->First();
  std::vector<int32_t> Seen{Amount(*Cursor)};
  EXPECT_FALSE(Cursor->Refresh());
  {
    // The child builds its own catalog and database and takes only Folder from the test, so it
    // shares no open table with the parent's cursor.
    TChildProcess Child([this](TChildProcess& Parent) {
      TTableManagerFixture Catalog;
      TTestTableDatabase Writer(Folder);
      TKVRBaseTable* Same = MakeTable(Catalog);
      StoreRows(Open(Writer, Same), 3, 3);
      Close(Writer, Same);
      // The byte is sent after Close, so when the parent receives it the three rows are written
      // and the child's table is closed.
      Parent.Send('w');
      return 0;
    });
    ASSERT_EQ(Child.Receive(), 'w');
    ASSERT_EQ(Child.Wait(), 0);
  }
  for (Cursor->Next(); !Cursor->EoF(); Cursor->Next()) Seen.push_back(Amount(*Cursor));
  EXPECT_EQ(Seen, (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_FALSE(ReadLocked(Table));
  {
    // No byte is exchanged this time: waiting for the child to end is enough to know that its row
    // has been stored.
    TChildProcess Child([this](TChildProcess&) {
      TTableManagerFixture Catalog;
      TTestTableDatabase Writer(Folder);
      TKVRBaseTable* Same = MakeTable(Catalog);
      StoreRows(Open(Writer, Same), 6, 1);
      Close(Writer, Same);
      return 0;
    });
    ASSERT_EQ(Child.Wait(), 0);
  }
  // The cursor takes no step after the child's write, so the change is still unreported. The first
  // Refresh reports it and the second finds nothing new.
  EXPECT_TRUE(Cursor->Refresh());
  EXPECT_FALSE(Cursor->Refresh());
}

// The table has no index on Amount, so Locate has to compare rows. Values that occur twice show
// which of the matches it settles on.
TEST_F(LocalCursorTest, LocateScansInPhysicalOrderForTheFirstMatch) {
  TKVRBaseTable* Table = MakeTable(*this);
  TKVRTableManager& Manager = Open(Database, Table);
  StoreRows(Manager, 10, 3);
  StoreRows(Manager, 11, 2);  // Amounts 10 11 12 11 12
  Close(Database, Table);
  std::unique_ptr<TKVRLocalCursor> Cursor = OpenCursor(Database, Table);
  Cursor->MapDefaultTableColumns();
  std::unique_ptr<TKVRMappedCursorColumns> Columns = Cursor->GetColumnsForNames(u"Amount");
  TKVRContainedCursorColumnValues Values(*Columns);
  // With Amounts 10 11 12 11 12, 11 is found at row 2 and not at row 4, and 12 at row 3 and not at
  // row 5. The missing 13 runs through all rows and leaves the cursor on row 5 with EoF set.
  struct {
    int32_t Sought;
    bool Found;
    int32_t Number;
  } const Cases[] = {{11, true, 2}, {12, true, 3}, {10, true, 1}, {13, false, 5}};
  for (const auto& Case : Cases) {
    // Starting from the last row shows that the search does not depend on the position: a scan
    // onward from here could not find 10 in row 1.
    Cursor->Last();
    Values.Items(0)->SetAsInteger(Case.Sought);
    EXPECT_EQ(Cursor->Locate(*Columns, Values, 0, false), Case.Found) << Case.Sought;
    EXPECT_EQ(Cursor->RowNumber(), Case.Number) << Case.Sought;
    EXPECT_EQ(Cursor->EoF(), !Case.Found) << Case.Sought;
    EXPECT_FALSE(ReadLocked(Table));
  }
}

// Records, for every row it reads, whether the table's read lock was held meanwhile.
class TLockWatchingCursor : public TKVRLocalCursor {
 public:
  // The cursor is opened read-only, as these tests only search and read. The watched table is
  // handed in separately because its lock state is what gets recorded.
  TLockWatchingCursor(TKVRVirtualTableManager& Manager, TKVRBaseTable* Watched)
      : TKVRLocalCursor(Manager, u"T", true, false), FWatched(Watched) {}
  // The lock is noted before the inherited method runs, so the entry tells the state in which the
  // row arrived here. One entry is added per call, which lets a test count the reads as well.
  void CalculateQueryRow(TKVRCursorRow& Row) override {
    ReadsLocked.push_back(ReadLocked(FWatched));
    TKVRLocalCursor::CalculateQueryRow(Row);
  }
  std::vector<bool> ReadsLocked;

 private:
  TKVRBaseTable* FWatched;
};

TEST_F(LocalCursorTest, ALocateScanHoldsOneReadLockAndSeesAnotherSessionsRows) {
  TKVRBaseTable* Table = MakeTable(*this);
  StoreRows(Open(Database, Table), 10, 4);
  Close(Database, Table);
  TLockWatchingCursor Cursor(Open(Database, Table), Table);
  Cursor.MapDefaultTableColumns();
  std::unique_ptr<TKVRMappedCursorColumns> Columns = Cursor.GetColumnsForNames(u"Amount");
  TKVRContainedCursorColumnValues Values(*Columns);
  // 13 is the last of the four Amounts 10 to 13, so the scan cannot stop before it has compared
  // all four rows.
  Values.Items(0)->SetAsInteger(13);
  ASSERT_TRUE(Cursor.Locate(*Columns, Values, 0, false));
  EXPECT_EQ(Cursor.RowNumber(), 4);
  // Every row was compared under the scan's one read lock, given back at its end.
  ASSERT_GE(Cursor.ReadsLocked.size(), 4u);
  // Only the first four entries are looked at, one for each row of the scan. The size check above
  // allows further reads.
  for (size_t I = 0; I < 4; ++I) EXPECT_TRUE(Cursor.ReadsLocked[I]) << "row " << I + 1;
  EXPECT_FALSE(ReadLocked(Table));
  // Reading the current row without a lock takes the navigator's copy and looks at no file.
  Cursor.ReadsLocked.clear();
  std::unique_ptr<TKVRCursorRow> Row = Cursor.CreateRow(true);
  Cursor.GetCurrentRow(*Row, false);
  EXPECT_EQ(Row->Values().Items(1)->AsInteger(), 13);
  // Comparing the whole vector checks two things: the row was read exactly once, and without the
  // table's read lock.
  EXPECT_EQ(Cursor.ReadsLocked, std::vector<bool>{false});

  TTableManagerFixture OtherCatalog;
  TCursorDatabase Other(Folder);
  TKVRBaseTable* Same = MakeTable(OtherCatalog);
  StoreRows(Open(Other, Same), 20, 1);
  Close(Other, Same);
  // 20 was stored by the other session after this cursor had opened and scanned the table. Finding
  // it at row 5 means that the new search took in the changed row count.
  Values.Items(0)->SetAsInteger(20);
  EXPECT_TRUE(Cursor.Locate(*Columns, Values, 0, false)) << "the other session's row";
  EXPECT_EQ(Cursor.RowNumber(), 5);
  EXPECT_FALSE(ReadLocked(Table));
}

// Each kind of edit is tried on the same cursor. All must fail with the same error before anything
// reaches the files, and the cursor must still work afterwards.
TEST_F(LocalCursorTest, ReadOnlyCursorRefusesEveryEdit) {
  TKVRBaseTable* Table = MakeTable(*this);
  StoreRows(Open(Database, Table), 1, 2);
  Close(Database, Table);
  std::unique_ptr<TKVRLocalCursor> Cursor = OpenCursor(Database, Table, true);
  Cursor->First();
  std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
  Cursor->GetCurrentRow(*Row, false);
  // This changes only the test's copy of the row. Had the Insert or Update below gone through, 50
  // would appear in the walk at the end.
  Row->Values().Items(1)->SetAsInteger(50);
  const std::function<void()> Edits[] = {[&] { Cursor->Insert(*Row); }, [&] { Cursor->Update(*Row); },
                                         [&] { Cursor->Delete(*Row); }, [&] { Cursor->Empty(false); }};
  for (size_t I = 0; I < std::size(Edits); ++I) {
    try {
      Edits[I]();
      ADD_FAILURE() << "edit " << I << " changed a read-only cursor";
    } catch (const EKVRException& E) {
      EXPECT_EQ(E.ErrorCode(), KVR_ERROR_CURSOR) << I;
      EXPECT_EQ(Utf16ToUtf8(E.Message()),
                "Kestrel Error #1000 An error occurred with the cursor T (An attempt was made to update a read-only "
                "cursor)")
          << I;
    }
  }
  EXPECT_EQ(Cursor->RowCount(), 2);
  std::vector<int32_t> Seen;
  // The Amounts are read again as well as counted, because an Update that slipped through would
  // leave the row count at 2.
  for (Cursor->First(); !Cursor->EoF(); Cursor->Next()) Seen.push_back(Amount(*Cursor));
  EXPECT_EQ(Seen, (std::vector<int32_t>{1, 2})) << "nothing written";
}

// The same failing release is run through both ways of ending a cursor. Free raises the error to
// its caller, whereas destruction must not throw and can only log it.
TEST_F(LocalCursorTest, FailingReleaseIsLoggedOnDestroyAndRaisedOnlyByFree) {
  TKVRBaseTable* Table = MakeTable(*this);
  StoreRows(Open(Database, Table), 1, 1);
  Close(Database, Table);
  for (bool Explicit : {false, true}) {
    // The database is shared by both rounds, so the first round's codes are cleared. Otherwise
    // they would satisfy the second round's checks.
    Database.Logged.clear();
    std::unique_ptr<TKVRLocalCursor> Cursor = OpenCursor(Database, Table);
    // A kept lock the storage never granted: its unlock fails.
    Cursor->RowLocks().Add(Cursor.get(), 1, false);
    if (Explicit) {
      try {
        Cursor->Free();
        ADD_FAILURE() << "the failed release was not raised";
      } catch (const EKVRException& E) {
        EXPECT_EQ(E.ErrorCode(), KVR_ERROR_ROW_UNLOCK);
      }
      EXPECT_TRUE(Cursor->IsReset());
      EXPECT_EQ(Cursor->RowLocks().Count(), 0) << "the set is emptied although the unlock failed";
    }
    // After an explicit Free the codes are already in the log, so the count taken here must not
    // grow when the cursor is destroyed. In the other round the release happens inside the reset
    // below.
    const size_t Before = Database.Logged.size();
    EXPECT_NO_THROW(Cursor.reset());
    EXPECT_TRUE(Database.LoggedUnder(KVRFunctionFreeCursor)) << Explicit;
    EXPECT_TRUE(Database.LoggedUnder(KVRFunctionUnlockAllRows)) << Explicit;
    if (Explicit) {
      EXPECT_EQ(Database.Logged.size(), Before) << "released once";
    }
    // The manager was closed despite the failure: the table opens again for a new cursor.
    std::unique_ptr<TKVRLocalCursor> Again = OpenCursor(Database, Table);
    Again->First();
    EXPECT_EQ(Amount(*Again), 1);
    // Ending this cursor with Free and not by destruction makes a failing release raise, so it
    // would fail the test instead of only being logged.
    Again->Free();
  }
}

// ---- Indexes, key buffers, views, the result query ----

// A table with Amount under the non-unique index ByAmount, its rows 5, 7, 7 stored so that the
// second 7 lies in an earlier slot than the first: row identifiers 1, 4, 3 in slots 1, 2, 3.
class LocalCursorIndexTest : public LocalCursorTest {
 protected:
  // The rows 5, 6, 7 get identifiers 1, 2, 3 in slots 1, 2, 3. Deleting slot 2 and inserting 7
  // puts identifier 4 there. The two 7s are then in opposite order by slot (4, 3) and by key (3,
  // 4), which lets a test tell an index search from a scan.
  void SetUp() override {
    Table = NewTable(u"T", 1);
    TKVRCatalogColumn* Amount = AddColumn(Table, u"Amount", dtInteger);
    AddIndex(Table, u"ByAmount", itIndex, {Amount});
    TKVRTableManager& Manager = Open(Database, Table);
    for (int32_t Value : {5, 6, 7})
      StoreRow(Manager, [Value](TKVRRowValues& Values) { Values.Items(1)->SetAsInteger(Value); });
    Close(Database, Table);
    Cursor = OpenCursor(Database, Table);
    Cursor->MapDefaultTableColumns();
    // Slot 2 freed and taken again by a newer row.
    Cursor->SetRowNumber(2);
    std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
    Cursor->GetCurrentRow(*Row, false);
    // The row is read a second time with the lock, so it is held when Delete gets it under the
    // database's default rpPessimistic protocol.
    Cursor->GetCurrentRow(*Row, true);
    EXPECT_TRUE(Cursor->Delete(*Row));
    Cursor->InitializeRow(*Row);
    Row->Values().Items(1)->SetAsInteger(7);
    EXPECT_TRUE(Cursor->Insert(*Row));
    // The tests of this class depend on the freed slot being taken again. If the new row went to
    // slot 4 instead, their expected numbers would be wrong, so it is checked here.
    EXPECT_EQ(Row->Number(), 2);
  }
  // The row identifier of the current row.
  int32_t RowID() {
    std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
    Cursor->GetCurrentRow(*Row, false);
    return Row->Values().Items(0)->AsInteger();
  }

  TKVRBaseTable* Table = nullptr;
  // As a member of the derived class the cursor is destroyed before the base's Database and
  // Folder, so its release still finds the session it belongs to.
  std::unique_ptr<TKVRLocalCursor> Cursor;
};

TEST_F(LocalCursorIndexTest, LocateSearchesTheIndexOfTheSearchColumns) {
  std::unique_ptr<TKVRMappedCursorColumns> Columns = Cursor->GetColumnsForNames(u"Amount");
  // This must hold for the test to mean anything: without an index for the column Locate would
  // scan, and would meet the 7 in slot 2 first.
  ASSERT_NE(Cursor->GetIndexForColumns(*Columns, false), nullptr);
  TKVRContainedCursorColumnValues Values(*Columns);
  // 6 was stored and then deleted in SetUp, so missing it shows that the delete also removed the
  // key. The zeros in the rows not found are fillers: position and identifier are compared only
  // after a hit.
  struct {
    int32_t Sought;
    bool Found;
    int32_t Number, RowID;
  } const Cases[] = {
      // Key order: the smaller row identifier first, although its slot comes later.
      {7, true, 3, 3},
      {5, true, 1, 1},
      {6, false, 0, 0},
      {9, false, 0, 0},
  };
  for (const auto& Case : Cases) {
    Cursor->First();
    Values.Items(0)->SetAsInteger(Case.Sought);
    EXPECT_EQ(Cursor->Locate(*Columns, Values, 0, false), Case.Found) << Case.Sought;
    if (Case.Found) {
      EXPECT_EQ(Cursor->RowNumber(), Case.Number) << Case.Sought;
      EXPECT_EQ(RowID(), Case.RowID) << Case.Sought;
    }
    EXPECT_FALSE(ReadLocked(Table));
  }
  // The index sees another session's insert.
  TTableManagerFixture OtherCatalog;
  TCursorDatabase Other(Folder);
  TKVRBaseTable* Same = OtherCatalog.NewTable(u"T", 1);
  // The second session declares the same index, so that its insert also adds a key to ByAmount.
  // The search below goes through that index.
  OtherCatalog.AddIndex(Same, u"ByAmount", itIndex, {OtherCatalog.AddColumn(Same, u"Amount", dtInteger)});
  StoreRow(Open(Other, Same), [](TKVRRowValues& Row) { Row.Items(1)->SetAsInteger(6); });
  Close(Other, Same);
  Values.Items(0)->SetAsInteger(6);
  EXPECT_TRUE(Cursor->Locate(*Columns, Values, 0, false));
  // Slots 1 to 3 are taken, so the other session's row lands in slot 4. The same search for 6
  // failed in the loop above.
  EXPECT_EQ(Cursor->RowNumber(), 4);
}

TEST_F(LocalCursorIndexTest, KeyBuffersHoldARowsKeyOfEachIndex) {
  ASSERT_EQ(Cursor->Indexes().Count(), 1);
  EXPECT_EQ(Cursor->Indexes().Items(0)->Name(), u"ByAmount");
  EXPECT_NE(Cursor->IndexNavigator(0), nullptr);
  // An index number past the end gives a null navigator, whereas GetKeyValues and BuildIndexKey
  // raise an error for it, as checked at the end of this test.
  EXPECT_EQ(Cursor->IndexNavigator(1), nullptr);
  // Row 3 has Amount 7 and identifier 3. The other 7, in slot 2, has identifier 4, so the
  // identifier in the key shows which row it was built from.
  Cursor->SetRowNumber(3);
  std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
  Cursor->GetCurrentRow(*Row, false);
  Cursor->BuildIndexKey(Row->Values(), 0);
  TKVRIndexKeyValues& Key = Cursor->GetKeyValues(0);
  ASSERT_EQ(Key.Count(), 1);
  EXPECT_EQ(Key.Items(0)->AsInteger(), 7);
  EXPECT_EQ(Key.RowID(), 3) << "a plain index's key ends with the row identifier";
  // The copy is set up for the same index and given one key column before CopyKeyValues fills it.
  // The row identifier is carried over in addition to that column.
  TKVRContainedIndexKeyValues Copy(csAnsi, Key.OwnerIndex());
  Copy.SetCount(1);
  Cursor->CopyKeyValues(Copy, 0);
  EXPECT_EQ(Copy.Items(0)->AsInteger(), 7);
  EXPECT_EQ(Copy.RowID(), 3);
  // The buffer refers to the row: a change of the row is the key's.
  Row->Values().Items(1)->SetAsInteger(8);
  EXPECT_EQ(Key.Items(0)->AsInteger(), 8);
  // No active index on this cursor, no index 1.
  for (int32_t Number : {-1, 1}) {
    EXPECT_EQ(CodeOf([&] { Cursor->GetKeyValues(Number); }), KVR_ERROR_DOES_NOT_EXIST) << Number;
    EXPECT_EQ(CodeOf([&] { Cursor->BuildIndexKey(Row->Values(), Number); }), KVR_ERROR_DOES_NOT_EXIST) << Number;
  }
}

// A cursor whose active index is ByAmount, as the indexed cursor has one.
class TOnIndexCursor : public TKVRLocalCursor {
 public:
  using TKVRLocalCursor::TKVRLocalCursor;
  // 0 is the position of ByAmount, the single index of the table. Bookmarks are keys of the active
  // index, so a cursor without one could not be synchronised to the key built below.
  int32_t ActiveIndex() override { return 0; }
};

// The bookmark is the key of row 2, Amount 7 with identifier 4. The row in slot 3 has the same
// Amount with identifier 3 and comes first in key order, so ending on row 2 shows that the
// identifier takes part in the search.
TEST_F(LocalCursorIndexTest, SynchronizingToABookmarkPositionsOnlyOnce) {
  Cursor.reset();
  auto OnIndex = std::make_unique<TOnIndexCursor>(Open(Database, Table), u"T", false, false);
  std::unique_ptr<TKVRCursorRow> Row = OnIndex->CreateRow(true);
  OnIndex->SetRowNumber(2);
  OnIndex->GetCurrentRow(*Row, false);
  OnIndex->BuildIndexKey(Row->Values(), 0);
  TKVRContainedIndexKeyValues Mark(csAnsi, OnIndex->GetKeyValues(0).OwnerIndex());
  // Mark is a key object of its own, filled from the cursor's buffer. The bookmark thus does not
  // hang on a buffer that the cursor may build anew.
  Mark.Assign(OnIndex->GetKeyValues(0));
  // Moving to row 1 makes the effect visible: the cursor can be on row 2 afterwards only if the
  // synchronisation moved it there.
  OnIndex->First();
  EXPECT_FALSE(OnIndex->Synchronized());
  OnIndex->SynchronizeToBookmark(Mark, false, false);
  EXPECT_TRUE(OnIndex->Synchronized());
  EXPECT_EQ(OnIndex->RowNumber(), 2);
  EXPECT_FALSE(ReadLocked(Table));
  OnIndex->First();
  OnIndex->SynchronizeToBookmark(Mark, false, false);
  EXPECT_EQ(OnIndex->RowNumber(), 1) << "the second call does nothing";
  EXPECT_EQ(OnIndex->SynchronizeRow(), nullptr);
  OnIndex->CreateSynchronizeRow();
  TKVRCursorRow* Made = OnIndex->SynchronizeRow();
  ASSERT_NE(Made, nullptr);
  // A second call must keep the existing row. Replacing it would leave the pointer taken above
  // dangling.
  OnIndex->CreateSynchronizeRow();
  EXPECT_EQ(OnIndex->SynchronizeRow(), Made);
}

// A view manager that opens and closes without a query: the cursor only records it.
class TRecordedView : public TKVRViewManager {
 public:
  using TKVRViewManager::TKVRViewManager;

 protected:
  // The four steps of opening and closing do nothing, so only the use count kept around them is
  // left to observe: Open adds a use and giving the manager back removes one.
  void OpenObject() override {}
  void InitializeObject() override {}
  void UninitializeObject() override {}
  void CloseObject() override {}
};

TEST_F(LocalCursorTest, ASeventhViewIsRefusedAndEveryRecordedViewIsGivenBackOnce) {
  TKVRBaseTable* Table = MakeTable(*this);
  std::unique_ptr<TKVRLocalCursor> Cursor = OpenCursor(Database, Table);
  // Views is declared before Managers because each manager is built on a view. The managers are
  // thus destroyed first.
  std::vector<std::unique_ptr<TKVRView>> Views;
  std::vector<std::unique_ptr<TRecordedView>> Managers;
  for (int32_t I = 1; I <= 7; ++I) {
    Views.push_back(std::make_unique<TKVRView>(&Config, nullptr, &Catalog));
    Views.back()->SetName(u"V" + IntegerToStr(I));
    Managers.push_back(std::make_unique<TRecordedView>(&Database, Views.back().get()));
    // Each manager is opened once, so its use count starts at 1. The cursor is expected to give
    // that one use back for the managers it records.
    Managers.back()->Open(false);
  }
  EXPECT_EQ(Cursor->GetCurrentTable(), Table);
  EXPECT_FALSE(Cursor->ReadsThroughViews());
  // A null manager is ignored: it takes none of the six places and leaves the current table as it
  // was.
  Cursor->AddViewManager(nullptr);
  EXPECT_EQ(Cursor->NumViewManagers(), 0);
  for (int32_t I = 0; I < 6; ++I) Cursor->AddViewManager(Managers[static_cast<size_t>(I)].get());
  // The view recorded last is the current table: after six calls that is index 5, named V6. With
  // none recorded it was the base table itself.
  EXPECT_EQ(Cursor->GetCurrentTable(), Views[5].get());
  EXPECT_TRUE(Cursor->ReadsThroughViews());
  try {
    // The limit is checked before the manager is recorded, so the count stays 6. The seventh keeps
    // its use, which remains the test's own to give back.
    Cursor->AddViewManager(Managers[6].get());
    ADD_FAILURE() << "a seventh view was recorded";
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), KVR_ERROR_VIEW);
    EXPECT_EQ(Utf16ToUtf8(E.Message()),
              "Kestrel Error #902 An error occurred with the view V7 (Views cannot be nested more than 6 levels deep)");
  }
  EXPECT_EQ(Cursor->NumViewManagers(), 6);
  Cursor->Free();
  EXPECT_EQ(Cursor->NumViewManagers(), 0);
  for (size_t I = 0; I < Managers.size(); ++I)
    EXPECT_EQ(Managers[I]->UseCount(), I < 6 ? 0 : 1) << "view " << I + 1;
  // Free has already given the six uses back. If destroying the cursor released them again, the
  // count would no longer be 0.
  Cursor.reset();
  EXPECT_EQ(Managers[0]->UseCount(), 0) << "released once";
  // The cursor refused this manager and so did not close it. The test closes the use it opened.
  Managers[6]->Close(false, true, true);
}

// The query whose result a cursor is, recording what the cursor asks of it.
class TRecordingQuery : public TKVRResultQuery {
 public:
  // Live and Changed are set by a test and decide what the query answers; the other overrides only
  // add to Calls. Comparing the whole list checks the order of the calls and also that no further
  // call was made.
  bool LiveResult() override { return Live; }
  void RegisterResultCursor(TKVRLocalCursor& Cursor) override {
    Calls.push_back("register " + Utf16ToUtf8(Cursor.Name()));
  }
  void UnregisterResultCursor(TKVRLocalCursor& Cursor) override {
    Calls.push_back("unregister " + Utf16ToUtf8(Cursor.Name()));
  }
  bool ExecuteForChanges() override {
    Calls.push_back("execute");
    return Changed;
  }
  // The row's number is part of the entry, so a test sees which row the cursor passed on.
  void SetSourceRow(TKVRCursorRow& Row) override { Calls.push_back("source " + std::to_string(Row.Number())); }
  bool Live = true;
  bool Changed = false;
  std::vector<std::string> Calls;
};

TEST_F(LocalCursorTest, AQueryResultCursorKeepsItsQueryInformed) {
  TKVRBaseTable* Table = MakeTable(*this);
  StoreRows(Open(Database, Table), 1, 2);
  Close(Database, Table);
  std::unique_ptr<TKVRLocalCursor> Cursor = OpenCursor(Database, Table);
  TRecordingQuery First, Second;
  Cursor->SetQueryManager(&First);
  // Setting the same query again must not register the cursor twice. Changing to another one first
  // takes the cursor off the old query, so First ends with exactly one of each call.
  Cursor->SetQueryManager(&First);
  Cursor->SetQueryManager(&Second);
  EXPECT_EQ(First.Calls, (std::vector<std::string>{"register T", "unregister T"}));
  EXPECT_EQ(Second.Calls, (std::vector<std::string>{"register T"}));
  Second.Calls.clear();

  // A live result is executed again for changes, and Refresh passes on its answer. A result that
  // is not live asks nothing of the query, so the third case reports false although Changed is
  // true.
  struct {
    bool Live, Changed, Refreshed;
    std::vector<std::string> Calls;
  } const Cases[] = {
      {true, false, false, {"execute", "source 1"}},
      {true, true, true, {"execute", "source 1"}},
      {false, true, false, {}},
  };
  for (const auto& Case : Cases) {
    Second.Live = Case.Live;
    Second.Changed = Case.Changed;
    Cursor->SetRowNumber(1);
    // The calls are cleared after the move to row 1, so the list holds just what Refresh and the
    // following read cause.
    Second.Calls.clear();
    EXPECT_EQ(Cursor->Refresh(), Case.Refreshed) << Case.Live << Case.Changed;
    std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
    Cursor->GetCurrentRow(*Row, false);
    EXPECT_EQ(Second.Calls, Case.Calls) << Case.Live << Case.Changed;
  }
  Second.Calls.clear();
  // The cursor is destroyed here and not at the end of the scope. Second is declared after it and
  // would be destroyed first, leaving the cursor to unregister from a query that no longer exists.
  Cursor.reset();
  EXPECT_EQ(Second.Calls, (std::vector<std::string>{"unregister T"}));
}

TEST_F(LocalCursorTest, ALiveResultComputesItsGeneratedColumnsOverEachRow) {
  TKVRBaseTable* Table = MakeTable(*this);
  StoreRows(Open(Database, Table), 1, 3);
  Close(Database, Table);
  std::unique_ptr<TKVRLocalCursor> Cursor = OpenCursor(Database, Table);
  // A result column of the query, not of the table: twice the Amount; the row with 2 cannot be
  // computed, and reading it raises as a copied result would, never showing NULL in its place.
  TKVRColumn* Twice = Cursor->Columns().Add();
  Twice->SetID(-1);
  Twice->SetName(u"Twice");
  Twice->SetDataType(dtInteger);
  Twice->SetGenerated(true);
  // The expression is bound to the column's position, which ties it to the evaluation hook set
  // below. The position is known only once the column has been added.
  TTableEvaluator::Bind(Twice->ComputeExpr(), Twice->Position());
  // For Amounts 1 and 3 the hook gives 2 and 6, and for 2 it raises. The error is raised on the
  // middle row so that the walk also has to show it can go on afterwards.
  Database.Evaluation.Hook = [](int32_t, TKVRRowValues& Row, TKVRValue& Result) {
    if (Row.Items(1)->AsInteger() == 2) throw EKVRException(KVR_ERROR_VALUE, u"cannot");
    Result.SetAsInteger(Row.Items(1)->AsInteger() * 2);
  };
  TRecordingQuery Query;
  Cursor->SetQueryManager(&Query);
  for (bool Live : {true, false}) {
    Query.Live = Live;
    std::vector<std::string> Seen;
    std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
    // Each step of the walk, or the code of the error it raised.
    const auto Step = [&](const std::function<void()>& Move) {
      try {
        Move();
        if (Cursor->EoF()) return;
        Cursor->GetCurrentRow(*Row, false);
        TKVRValue& Value = *Row->Values().Items(Twice->Position());
        Seen.push_back(Value.IsNull() ? "NULL" : std::to_string(Value.AsInteger()));
      } catch (const EKVRException& E) {
        Seen.push_back("error " + std::to_string(E.ErrorCode()));
      }
    };
    Step([&] { Cursor->First(); });
    // The bound of 5 ends the loop even if a raising step failed to move on. Three rows need three
    // calls of Next, the last of which sets EoF.
    for (int32_t I = 0; I < 5 && !Cursor->EoF(); ++I) Step([&] { Cursor->Next(); });
    // A result that is not live evaluates nothing, so the column stays NULL in all three rows and
    // the hook's error for Amount 2 does not occur.
    const std::vector<std::string> Expected =
        Live ? std::vector<std::string>{"2", "error " + std::to_string(KVR_ERROR_VALUE), "6"}
             : std::vector<std::string>{"NULL", "NULL", "NULL"};
    EXPECT_EQ(Seen, Expected) << Live;
    // A live result with generated columns is always out of date.
    EXPECT_EQ(Cursor->Refresh(), Live);
  }
  // The cursor is detached while Query still exists. Query is declared later and destroyed
  // earlier, so the cursor's own release would otherwise unregister from a destroyed object.
  Cursor->SetQueryManager(nullptr);
}

TEST_F(LocalCursorTest, AColumnThatBecomesGeneratedAfterReadsIsComputedFromTheNextRead) {
  TKVRBaseTable* Table = MakeTable(*this);
  StoreRows(Open(Database, Table), 1, 2);
  Close(Database, Table);
  std::unique_ptr<TKVRLocalCursor> Cursor = OpenCursor(Database, Table);
  TRecordingQuery Query;
  Cursor->SetQueryManager(&Query);
  // The counter shows whether an expression was evaluated at all, which the column's value alone
  // cannot tell.
  int32_t Evaluations = 0;
  Database.Evaluation.Hook = [&Evaluations](int32_t, TKVRRowValues& Row, TKVRValue& Result) {
    ++Evaluations;
    Result.SetAsInteger(Row.Items(1)->AsInteger() * 2);
  };
  // A result column not yet generated: the reads find none to compute.
  TKVRColumn* Twice = Cursor->Columns().Add();
  Twice->SetID(-1);
  Twice->SetName(u"Twice");
  Twice->SetDataType(dtInteger);
  TTableEvaluator::Bind(Twice->ComputeExpr(), Twice->Position());
  // The row is created after the column was added, so its values have a place at Twice's position.
  std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
  Cursor->First();
  Cursor->GetCurrentRow(*Row, false);
  EXPECT_TRUE(Row->Values().Items(Twice->Position())->IsNull());
  EXPECT_EQ(Evaluations, 0);
  // Made generated between two reads: the next read computes it.
  Twice->SetGenerated(true);
  // The cursor has not moved since the previous read. Getting 2 for Amount 1 shows that the
  // generated columns are determined at each read, not once at opening or at a step.
  Cursor->GetCurrentRow(*Row, false);
  EXPECT_EQ(Row->Values().Items(Twice->Position())->AsInteger(), 2);
  Cursor->Next();
  Cursor->GetCurrentRow(*Row, false);
  EXPECT_EQ(Row->Values().Items(Twice->Position())->AsInteger(), 4);
  EXPECT_EQ(Evaluations, 2);
  // No longer generated: the next read computes nothing.
  Twice->SetGenerated(false);
  // Moving and reading once more leaves the count at 2, one evaluation for each of the two reads
  // made while the column was generated.
  Cursor->First();
  Cursor->GetCurrentRow(*Row, false);
  EXPECT_EQ(Evaluations, 2);
  // As in the test before, the query must be taken off the cursor before it goes out of scope
  // ahead of it.
  Cursor->SetQueryManager(nullptr);
}

// A routine's statement value that counts how often it is freed.
class TCountedStatementValue : public TKVRStatementValue {
 public:
  // The count belongs to the test and is held by reference, so it can still be read when the value
  // is gone. The remaining overrides are inert, as the test is about ownership alone.
  explicit TCountedStatementValue(int32_t& Freed) : TKVRStatementValue(csAnsi), FFreed(Freed) {}
  ~TCountedStatementValue() override { ++FFreed; }
  TKVRValue* GetReferencedValue() override { return &FValue; }
  bool Prepared() override { return true; }
  void Prepare(std::u16string_view, int32_t, int32_t) override {}
  void UnPrepare() override {}
  void Execute(TKVRExprToken*, int32_t, int32_t) override {}
  void CloseResult(bool) override {}
  TKVRCursorRow* ResultCursorRow() override { return nullptr; }
  bool WantLiveResult() override { return false; }
  void SetWantLiveResult(bool) override {}
  TKVRCursor* ResultCursor() override { return nullptr; }
  int32_t RowsAffected() override { return 0; }
  bool StmtResult() override { return false; }
  bool LiveResult() override { return false; }
  void CheckCursorOpen(std::u16string_view, int32_t, int32_t) override {}
  void CheckPrepared(int32_t, int32_t) override {}
  TKVRCursor* HandOverToResultCursor(std::unique_ptr<TKVRStatementValue>) override { return nullptr; }

 private:
  int32_t& FFreed;
  TKVRContainedValue FValue{csAnsi};
};

TEST_F(LocalCursorTest, TheStatementValueAResultCursorOwnsIsFreedWithItOnce) {
  TKVRBaseTable* Table = MakeTable(*this);
  for (bool Explicit : {false, true}) {
    // Freed is declared before the cursor, so it still exists whenever the cursor frees the value
    // that refers to it.
    int32_t Freed = 0;
    std::unique_ptr<TKVRLocalCursor> Cursor = OpenCursor(Database, Table);
    // Ownership moves to the cursor here. The test keeps no pointer and learns of the value's end
    // through Freed alone.
    Cursor->SetStatementValue(std::make_unique<TCountedStatementValue>(Freed));
    EXPECT_NE(Cursor->StatementValue(), nullptr);
    if (Explicit) {
      Cursor->Free();
      EXPECT_EQ(Freed, 1);
    }
    Cursor.reset();
    // Both ways end at 1: with Free the value is gone before the reset, which must not free it
    // again, and without Free the reset is what frees it.
    EXPECT_EQ(Freed, 1) << Explicit;
  }
}

}  // namespace
}  // namespace kvr::test
