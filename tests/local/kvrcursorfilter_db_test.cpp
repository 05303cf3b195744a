// User filters of a local cursor over a real local database: filter text compiled into a filter whose
// handle the caller keeps, the errors of bad texts and handles as the event log records them, and the
// key range derived from a selective filter on the active index.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db_fixtures.h"
#include "engine/base/kvrbitmap.h"
#include "engine/base/kvrenginemgr.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrlog.h"
#include "engine/catalog/kvrindex.h"
#include "engine/local/cursor/kvrfilterlist.h"
#include "engine/local/cursor/kvrlocalcursor.h"
#include "engine/storage/kvrrowfile.h"
#include "engine/storage/kvrrownav.h"
#include "engine/storage/kvrtablemgr.h"
#include "tests/base/kvr_test_process.h"
#include "tests/catalog/table_fixture.h"

namespace kvr::test {
namespace {

// A cursor that stands on an index as the indexed cursor does.
class TIndexedFilterCursor : public TKVRLocalCursor {
 public:
  using TKVRLocalCursor::TKVRLocalCursor;
  int32_t ActiveIndex() override { return FActive; }
  // Sets both places that hold the active index: the cursor's own answer and the top layer's copy.
  // They must agree, and a layer pushed later would not get the value from here.
  void UseIndex(int32_t Value) {
    FActive = Value;
    TopFilterLayer().ActiveIndex = Value;
  }

 private:
  // Stays -1 until a test calls UseIndex, so a cursor fresh from WithRows stands on no index.
  int32_t FActive = -1;
};

// Runs each test against a real database opened through a session. SetUp opens the session and
// database only; a test must call WithRows before it touches Cursor, which is null until then.
// WithRows builds the table, stores the rows and opens the cursor on the same table manager.
// TearDown undoes this in reverse order.
class CursorFilterDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Session = OpenTestSession<TTestSession>(Engine, Folder);
    Database = OpenSharedDatabase(*Session, u"D", u"d");
  }
  void TearDown() override {
    // The cursor works on a table manager opened through Database, so it goes before the database
    // is closed, and the session goes last.
    Cursor.reset();
    Database->Close(false);
    Session.reset();
  }
  // Table T (Amount integer, indexed) with Count rows, row n holding Amount n, and a cursor over it.
  void WithRows(int32_t Count) {
    TKVRLocalDatabaseManager& M = *Database;
    M.CatalogManager().BeginUpdate();
    auto& Schema = *dynamic_cast<TKVRCatalogSchema*>(M.Catalog().DefaultSchema());
    // Made owns the table until the schema takes it over below; Table is only a plain pointer to
    // the same object.
    std::unique_ptr<TKVRConfigObject> Made(Schema.SchemaTables().GetNewObject(nullptr));
    Table = static_cast<TKVRBaseTable*>(Made.get());
    Table->SetName(u"T");
    Table->SetLockSlot(M.Catalog().GetNewVirtualTableLockSlot());
    Table->CreateSystemColumns();
    Table->GrantDefaultPrivileges();
    std::unique_ptr<TKVRConfigObject> Column(Table->Columns().GetNewObject());
    // Amount is used again as the index's source column after Column has been moved away, so it
    // relies on the column list keeping this same object.
    auto* Amount = static_cast<TKVRCatalogColumn*>(Column.get());
    Amount->SetName(u"Amount");
    Amount->SetDataType(dtInteger);
    AddTo<TKVRCatalogColumn>(Table->Columns(), std::move(Column));
    std::unique_ptr<TKVRConfigObject> MadeIndex(Table->Indexes().GetNewObject());
    auto* Index = static_cast<TKVRCatalogIndex*>(MadeIndex.get());
    Index->SetName(u"ByAmount");
    Index->SetIndexType(itIndex);
    AddTo<TKVRCatalogIndex>(Table->Indexes(), std::move(MadeIndex));
    std::unique_ptr<TKVRConfigObject> Part(Index->IndexColumns().GetNewObject());
    static_cast<TKVRCatalogIndexColumn*>(Part.get())->SetSourceColumn(Amount);
    AddTo<TKVRCatalogIndexColumn>(Index->IndexColumns(), std::move(Part));
    Schema.SchemaTables().Add(Table);
    // Ownership is given up only after Add has returned; without the release the table would be
    // freed here while the schema still lists it.
    Made.release();
    M.CatalogManager().EndUpdate();
    auto& Manager = *static_cast<TKVRTableManager*>(M.TableManagers().Open(Table, ltShared));
    std::unique_ptr<TKVRRowsetRow> Row = Manager.CreateNewRow();
    std::unique_ptr<TKVRRowsetRowValues> Values = Manager.CreateRowValues();
    Values->SetRow(Row.get());
    for (int32_t N = 1; N <= Count; ++N) {
      Values->Clear();
      // The system columns were created before Amount and take position 0, so Amount is value 1.
      Values->Items(1)->SetAsInteger(N);
      int32_t Number = 0, Version = 0, Counter = 0;
      Manager.InsertRow(*Values, Number, Version, Counter, false);
    }
    Cursor = std::make_unique<TIndexedFilterCursor>(Manager, u"T", false, false);
  }
  // The code and whole message of what Call raises.
  template <class F>
  static std::pair<int32_t, std::u16string> Failure(F&& Call) {
    try {
      Call();
    } catch (const EKVRException& E) {
      // Other exception types pass through and fail the test. A call that raises nothing yields
      // code 0 and an empty message.
      return {E.ErrorCode(), E.Message()};
    }
    return {0, u""};
  }
  // The function codes of the error events logged since the last call.
  std::vector<int32_t> NewErrorEvents() {
    // ReadEvents returns the earlier events again on each call, so Seen marks where the new ones
    // begin.
    std::vector<std::unique_ptr<TKVRLogEvent>> Events = ReadEvents(*Session);
    std::vector<int32_t> Codes;
    for (size_t I = Seen; I < Events.size(); ++I)
      if (Events[I]->Category() == lcError) Codes.push_back(Events[I]->FunctionCode());
    // Moves past events of every category, not just the errors collected.
    Seen = Events.size();
    return Codes;
  }
  std::vector<int32_t> Walk() {
    std::vector<int32_t> Rows;
    for (Cursor->First(); !Cursor->EoF(); Cursor->Next()) Rows.push_back(Cursor->RowNumber());
    return Rows;
  }

  // Members are destroyed in reverse order, so the engine and the folder outlive the session and
  // the cursor.
  TKVREngineManager Engine;
  TScratchFolder Folder;
  std::unique_ptr<TTestSession> Session;
  TKVRLocalDatabaseManager* Database = nullptr;
  TKVRBaseTable* Table = nullptr;
  std::unique_ptr<TIndexedFilterCursor> Cursor;
  size_t Seen = 0;
};

TEST_F(CursorFilterDatabaseTest, TheFirstFilterGetsHandleTwoAndFiltersOnlyOnceActive) {
  WithRows(10);
  const int32_t Handle = Cursor->CreateFilter(u"Amount > 6", {});
  // Handle 1 belongs to the layer's own range filter, so user filters count from 2.
  EXPECT_EQ(Handle, 2);
  EXPECT_FALSE(Cursor->FiltersInEffect());
  EXPECT_EQ(Cursor->RowCount(), 10);
  Cursor->ActivateFilter(Handle);
  EXPECT_TRUE(Cursor->FiltersInEffect());
  EXPECT_EQ(Cursor->RowCount(), 4);
  EXPECT_EQ(Walk(), (std::vector<int32_t>{7, 8, 9, 10}));
  const int32_t Second = Cursor->CreateFilter(u"Amount < 9 OR Amount = 10", {});
  EXPECT_EQ(Second, 3);
  Cursor->ActivateFilter(Second);
  // Active filters combine with AND: the first keeps 7 to 10, the second 1 to 8 and 10, which
  // leaves 7, 8 and 10.
  EXPECT_EQ(Walk(), (std::vector<int32_t>{7, 8, 10}));
  Cursor->DropFilter(Handle);
  // Dropping an active filter also ends its effect. The second filter alone rejects only Amount 9,
  // so 9 of the 10 rows remain.
  EXPECT_EQ(Cursor->RowCount(), 9);
  Cursor->DeactivateFilter(Second);
  EXPECT_FALSE(Cursor->FiltersInEffect());
  EXPECT_EQ(Cursor->RowCount(), 10);
  EXPECT_TRUE(NewErrorEvents().empty());
}

TEST_F(CursorFilterDatabaseTest, BadTextsAndHandlesGiveNestedFilterErrorsLoggedOnce) {
  WithRows(3);
  const std::u16string Outer = u"Kestrel Error #1001 A filter error occurred (";
  struct TCase {
    const char* Name;
    std::function<void()> Call;
    std::u16string Inner;  // the start of the nested message
    int32_t Function;
  } const Cases[] = {
      {"syntax", [&] { Cursor->CreateFilter(u"Amount >", {}); }, u"Kestrel Error #700 An error was found in the filter expression", 222},
      {"unknown column", [&] { Cursor->CreateFilter(u"Price > 1", {}); }, u"Kestrel Error #", 222},
      {"drop", [&] { Cursor->DropFilter(9); }, Outer + u"Filter not found)", 223},
      {"activate", [&] { Cursor->ActivateFilter(9); }, Outer + u"Filter not found)", 224},
      {"deactivate", [&] { Cursor->DeactivateFilter(9); }, Outer + u"Filter not found)", 225},
      {"drop the range filter", [&] { Cursor->DropFilter(1); }, Outer + u"Filter not found)", 223},
  };
  // Discards whatever was logged during setup, so that each case below sees only its own event.
  NewErrorEvents();
  for (const TCase& Case : Cases) {
    const auto [Code, Message] = Failure(Case.Call);
    // The code is that of the outer error; the inner one, such as 700 for a syntax error, shows
    // only in the message text.
    EXPECT_EQ(Code, 1001) << Case.Name;
    // Only the start is compared, because the nested message may go on with details. For the
    // unknown column even the inner error number is left open.
    EXPECT_TRUE(Message.starts_with(Outer + Case.Inner)) << Case.Name << ": " << Utf16ToUtf8(Message);
    EXPECT_TRUE(Message.ends_with(u")")) << Case.Name;
    // One entry exactly: the nesting of errors must not lead to a second log event.
    EXPECT_EQ(NewErrorEvents(), std::vector<int32_t>{Case.Function}) << Case.Name;
  }
  // No handle was given out by the failed creations.
  EXPECT_EQ(Cursor->CreateFilter(u"Amount = 2", {}), 2);
  // The range filter and the one just created.
  EXPECT_EQ(Cursor->TopFilterLayer().UserFilters.Count(), 2);
}

// Two percent of 1000 rows is 20, and the limit is exclusive: 19 rows give a range, 20 do not.
TEST_F(CursorFilterDatabaseTest, AFilterKeepingUnderTwoPercentOfTheRowsGivesAKeyRange) {
  WithRows(1000);
  Cursor->UseIndex(0);
  struct TCase {
    const char16_t* Text;
    int32_t Rows;
    bool Range;
    // Read only when Range is true.
    int32_t Start, End;
  } const Cases[] = {
      {u"Amount > 981", 19, true, 982, 1000},
      {u"Amount > 980", 20, false, 0, 0},
      {u"Amount BETWEEN 500 AND 505", 6, true, 500, 505},
  };
  for (const TCase& Case : Cases) {
    const int32_t Handle = Cursor->CreateFilter(Case.Text, {});
    Cursor->ActivateFilter(Handle);
    EXPECT_EQ(Cursor->RowCount(), Case.Rows) << Utf16ToUtf8(Case.Text);
    TKVRRangeFilter& Bound = Cursor->TopFilterLayer().BoundRangeFilter();
    EXPECT_EQ(Bound.Active(), Case.Range) << Utf16ToUtf8(Case.Text);
    if (Case.Range) {
      // The bounds are the lowest and highest keys among the kept rows, not the constants of the
      // text: "Amount > 981" gives 982 to 1000.
      EXPECT_EQ(Bound.StartKeyValues()->Items(0)->AsInteger(), Case.Start);
      EXPECT_EQ(Bound.EndKeyValues()->Items(0)->AsInteger(), Case.End);
      EXPECT_EQ(Bound.Bitmap().TotalBitsSet(), Case.Rows);
    }
    // Without the drop the next case would be combined with this filter: "Amount > 980" would
    // still show 19 rows instead of 20. Bound is read once more afterwards, so the layer's range
    // filter has to outlive the user filter it was derived from.
    Cursor->DropFilter(Handle);
    EXPECT_FALSE(Bound.Active()) << "no filter, no derived range";
  }
}

}  // namespace
}  // namespace kvr::test
