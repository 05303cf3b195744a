// The local cursor over a table manager: physical-order walks, row numbers on empty and filled
// tables, re-synchronisation with another session's insert between two steps, the read lock given
// back after every step (also a failing one), the read-only edit error, and a release that fails.
#include "engine/local/kvrlocalcursor.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/storage/kvrrowfile.h"
#include "engine/storage/kvrrownav.h"
#include "tests/local/kvrlocalcursor_fixtures.h"

namespace kvr::test {
namespace {

class LocalCursorTest : public ::testing::Test, public TTableManagerFixture {
 protected:
  static TKVRBaseTable* MakeTable(TTableManagerFixture& Catalog) { return MakeAmountTable(Catalog); }
  // Count rows with Amount First, First + 1, ... written with one write of the files.
  static void StoreRows(TKVRTableManager& Manager, int32_t First, int32_t Count) {
    std::unique_ptr<TKVRRowsetRow> Row = Manager.CreateNewRow();
    std::unique_ptr<TKVRRowsetRowValues> Values = Manager.CreateRowValues();
    Values->SetRow(Row.get());
    Manager.StartWriting();
    for (int32_t I = 0; I < Count; ++I) {
      Values->Clear();
      Values->Items(0)->SetAsInteger(Manager.RowsetManager()->GetLastRowID());
      Values->Items(1)->SetAsInteger(First + I);
      int32_t Number = 0;
      int32_t Counter = 0;
      Manager.RowsetNavigator().Insert(Manager.RowsetManager()->GetLastVersion(), *Values, Number, Counter);
    }
    Manager.Write(false);
  }
  std::unique_ptr<TKVRLocalCursor> OpenCursor(TCursorDatabase& Db, TKVRBaseTable* Table, bool ReadOnly = false) {
    return std::make_unique<TKVRLocalCursor>(Open(Db, Table), u"T", ReadOnly, false);
  }

  TScratchFolder Folder;
  TCursorDatabase Database{Folder};
};

TEST_F(LocalCursorTest, VisitsEveryRowOnceInPhysicalOrder) {
  TKVRBaseTable* Table = MakeTable(*this);
  StoreRows(Open(Database, Table), 0, 10000);
  Close(Database, Table);
  std::unique_ptr<TKVRLocalCursor> Cursor = OpenCursor(Database, Table);
  ASSERT_EQ(Cursor->RowCount(), 10000);
  std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
  int32_t Expected = 0;
  bool LockLeft = false;
  for (Cursor->First(); !Cursor->EoF(); Cursor->Next()) {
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

TEST_F(LocalCursorTest, WalksBackwardAndJumpsToRowNumbers) {
  TKVRBaseTable* Table = MakeTable(*this);
  StoreRows(Open(Database, Table), 10, 5);
  Close(Database, Table);
  std::unique_ptr<TKVRLocalCursor> Cursor = OpenCursor(Database, Table);
  std::vector<int32_t> Seen;
  for (Cursor->Last(); !Cursor->BoF(); Cursor->Prior()) Seen.push_back(Amount(*Cursor));
  EXPECT_EQ(Seen, (std::vector<int32_t>{14, 13, 12, 11, 10}));
  EXPECT_EQ(Cursor->RowNumber(), 1);

  struct {
    int32_t Asked, Number;
    bool BoF, EoF;
  } const Cases[] = {{3, 3, false, false}, {0, 1, true, false}, {99, 5, false, true}, {5, 5, false, false}};
  for (const auto& Case : Cases) {
    Cursor->SetRowNumber(Case.Asked);
    EXPECT_EQ(Cursor->RowNumber(), Case.Number) << Case.Asked;
    EXPECT_EQ(Cursor->BoF(), Case.BoF) << Case.Asked;
    EXPECT_EQ(Cursor->EoF(), Case.EoF) << Case.Asked;
    EXPECT_EQ(Amount(*Cursor), 9 + Case.Number) << Case.Asked;
    EXPECT_FALSE(ReadLocked(Table));
  }
  Cursor->SetToSequenceNumber(2);
  EXPECT_EQ(Amount(*Cursor), 11);
  EXPECT_FALSE(ReadLocked(Table));
}

TEST_F(LocalCursorTest, EmptyTableLeavesBothEndsSetAndNoRow) {
  TKVRBaseTable* Table = MakeTable(*this);
  std::unique_ptr<TKVRLocalCursor> Cursor = OpenCursor(Database, Table);
  std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
  Row->SetNumber(7);
  Row->Values().Items(1)->SetAsInteger(5);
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

TEST_F(LocalCursorTest, AnotherSessionsInsertBetweenStepsSkipsAndRepeatsNothing) {
  TKVRBaseTable* Table = MakeTable(*this);
  StoreRows(Open(Database, Table), 1, 3);
  Close(Database, Table);
  TTableManagerFixture OtherCatalog;
  TCursorDatabase Other(Folder);
  TKVRBaseTable* OtherTable = MakeTable(OtherCatalog);
  TKVRTableManager& Writer = Open(Other, OtherTable);

  std::unique_ptr<TKVRLocalCursor> Cursor = OpenCursor(Database, Table);
  std::vector<int32_t> Seen;
  Cursor->First();
  Seen.push_back(Amount(*Cursor));
  Cursor->Next();
  Seen.push_back(Amount(*Cursor));
  EXPECT_FALSE(Cursor->Refresh()) << "nothing changed yet";

  StoreRows(Writer, 4, 2);
  for (Cursor->Next(); !Cursor->EoF(); Cursor->Next()) Seen.push_back(Amount(*Cursor));
  EXPECT_EQ(Seen, (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(Cursor->RowCount(), 5);

  EXPECT_FALSE(Cursor->Refresh()) << "the steps synchronised already";
  StoreRows(Writer, 6, 1);
  EXPECT_TRUE(Cursor->Refresh()) << "the other session's change";
  EXPECT_FALSE(Cursor->Refresh()) << "reported once";
  EXPECT_EQ(Cursor->RowNumber(), 5) << "a refresh keeps the position";
  Cursor->Next();
  EXPECT_EQ(Amount(*Cursor), 6);
  EXPECT_FALSE(ReadLocked(Table));
  Close(Other, OtherTable);
}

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
  Holder->LockRow(*Held, 0, 0);

  Database.LockRetries = 0;
  std::unique_ptr<TKVRLocalCursor> Cursor = OpenCursor(Database, Table);
  Cursor->First();
  std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
  Cursor->GetCurrentRow(*Row, false);
  try {
    Cursor->GetCurrentRow(*Row, true);
    ADD_FAILURE() << "locked a row another session holds";
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), KVR_ERROR_ROW_LOCK);
  }
  EXPECT_FALSE(ReadLocked(Table)) << "the failed step kept the read lock";
  EXPECT_TRUE(Database.LoggedUnder(KVRFunctionGetCurrentRow));

  Holder->UnlockRow(*Held);
  EXPECT_TRUE(Holder->RowLocks().Count() == 0);
  Cursor->GetCurrentRow(*Row, true);
  EXPECT_EQ(Row->Values().Items(1)->AsInteger(), 1);
  EXPECT_FALSE(ReadLocked(Table));
}

TEST_F(LocalCursorTest, AnotherProcessInsertsBetweenTwoNextCalls) {
  TKVRBaseTable* Table = MakeTable(*this);
  StoreRows(Open(Database, Table), 1, 2);
  Close(Database, Table);
  std::unique_ptr<TKVRLocalCursor> Cursor = OpenCursor(Database, Table);
  Cursor->First();
  std::vector<int32_t> Seen{Amount(*Cursor)};
  EXPECT_FALSE(Cursor->Refresh());
  {
    TChildProcess Child([this](TChildProcess& Parent) {
      TTableManagerFixture Catalog;
      TTestTableDatabase Writer(Folder);
      TKVRBaseTable* Same = MakeTable(Catalog);
      StoreRows(Open(Writer, Same), 3, 3);
      Close(Writer, Same);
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
  EXPECT_TRUE(Cursor->Refresh());
  EXPECT_FALSE(Cursor->Refresh());
}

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
  struct {
    int32_t Sought;
    bool Found;
    int32_t Number;
  } const Cases[] = {{11, true, 2}, {12, true, 3}, {10, true, 1}, {13, false, 5}};
  for (const auto& Case : Cases) {
    Cursor->Last();
    Values.Items(0)->SetAsInteger(Case.Sought);
    EXPECT_EQ(Cursor->Locate(*Columns, Values, 0, false), Case.Found) << Case.Sought;
    EXPECT_EQ(Cursor->RowNumber(), Case.Number) << Case.Sought;
    EXPECT_EQ(Cursor->EoF(), !Case.Found) << Case.Sought;
    EXPECT_FALSE(ReadLocked(Table));
  }
}

TEST_F(LocalCursorTest, ReadOnlyCursorRefusesEveryEdit) {
  TKVRBaseTable* Table = MakeTable(*this);
  StoreRows(Open(Database, Table), 1, 2);
  Close(Database, Table);
  std::unique_ptr<TKVRLocalCursor> Cursor = OpenCursor(Database, Table, true);
  Cursor->First();
  std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
  Cursor->GetCurrentRow(*Row, false);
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
  for (Cursor->First(); !Cursor->EoF(); Cursor->Next()) Seen.push_back(Amount(*Cursor));
  EXPECT_EQ(Seen, (std::vector<int32_t>{1, 2})) << "nothing written";
}

TEST_F(LocalCursorTest, FailingReleaseIsLoggedOnDestroyAndRaisedOnlyByFree) {
  TKVRBaseTable* Table = MakeTable(*this);
  StoreRows(Open(Database, Table), 1, 1);
  Close(Database, Table);
  for (bool Explicit : {false, true}) {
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
    Again->Free();
  }
}

}  // namespace
}  // namespace kvr::test
