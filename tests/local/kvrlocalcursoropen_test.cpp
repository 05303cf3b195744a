// Local cursors as a local database hands them out: opened through the database manager with or
// without a statement executor, registered under one handle in the session's and the database's
// cursor tables while they live, and freed by whoever goes first: their client, the database's
// close or the session.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db_fixtures.h"
#include "engine/base/kvrerror.h"
#include "engine/catalog/kvrcolumn.h"
#include "engine/catalog/kvrview.h"
#include "engine/local/cursor/kvrlocalcursor.h"
#include "engine/local/database/kvrmanagermaker.h"
#include "engine/storage/kvrviewmgr.h"
#include "tests/base/kvr_test_process.h"
#include "tests/catalog/table_fixture.h"

namespace kvr {
namespace {

// A maker for statements only: cursors come from the default hook.
class TStatementsOnlyMaker : public TKVRLocalManagerMaker {
 public:
  // All three overrides only throw, so a cursor open that went through this maker for a statement,
  // procedure or script would fail the test.
  std::unique_ptr<TKVRStatementManager> PrepareStatement(TKVRLocalDatabaseManager&, std::u16string_view, int32_t,
                                                         int32_t) override {
    throw EKVRException(KVR_ERROR_STATEMENT, u"no statements here");
  }
  std::unique_ptr<TKVRProcedureManager> PrepareProcedure(TKVRLocalDatabaseManager&, std::u16string_view) override {
    throw EKVRException(KVR_ERROR_STATEMENT, u"no procedures here");
  }
  std::unique_ptr<TKVRScriptManager> PrepareScript(TKVRLocalDatabaseManager&, std::u16string_view) override {
    throw EKVRException(KVR_ERROR_STATEMENT, u"no scripts here");
  }
};

class LocalCursorOpenTest : public ::testing::Test {
 protected:
  // The order matters: log in, add the database, open it, then create the table. The column is
  // added last and becomes column 1, after the row identifier, which is why the helpers use
  // Items(1).
  void SetUp() override {
    Session = OpenTestSession<TTestSession>(Engine, Folder);
    Session->Login(u"Administrator", KVRDefaultAdminPassword);
    TKVRDatabaseContainer* Database = AddDatabase(*Session, u"D", u"d", false, true);
    M = Session->GetDatabaseManager(Database);
    M->Open(ltShared);
    Table = CreateTable(*M, u"T");
    // The new column is owned here until AddTo takes it over. Column is only a second pointer for
    // setting its name and type, which is done before the move.
    std::unique_ptr<TKVRConfigObject> Made(Table->Columns().GetNewObject());
    auto* Column = static_cast<TKVRCatalogColumn*>(Made.get());
    Column->SetName(u"Amount");
    Column->SetDataType(dtInteger);
    test::AddTo<TKVRCatalogColumn>(Table->Columns(), std::move(Made));
  }

  // Opens through OpenTable or, for a query, through OpenQueryTable. The reference is to a heap
  // object: the test deletes it, unless the database's close or the session's end does so first.
  // Deleting it after either would free it twice.
  TKVRLocalCursor& Open(bool Query = false) {
    TKVRCursor* Cursor = Query ? M->OpenQueryTable(u"", u"T", false) : M->OpenTable(u"", u"T", false, false);
    auto* Local = dynamic_cast<TKVRLocalCursor*>(Cursor);
    if (Local == nullptr) throw std::logic_error("not a local cursor");
    return *Local;
  }
  // Void because ASSERT_TRUE needs it; a failed insert is reported but does not stop the calling
  // test.
  static void InsertAmount(TKVRLocalCursor& Cursor, int32_t Value) {
    std::unique_ptr<TKVRCursorRow> Row = Cursor.CreateRow(true);
    Cursor.InitializeRow(*Row);
    Row->Values().Items(1)->SetAsInteger(Value);
    ASSERT_TRUE(Cursor.Insert(*Row));
  }
  static std::vector<int32_t> Amounts(TKVRLocalCursor& Cursor) {
    std::vector<int32_t> Result;
    std::unique_ptr<TKVRCursorRow> Row = Cursor.CreateRow(true);
    for (Cursor.First(); !Cursor.EoF(); Cursor.Next()) {
      Cursor.GetCurrentRow(*Row, false);
      Result.push_back(Row->Values().Items(1)->AsInteger());
    }
    return Result;
  }
  // The object each table holds under Handle.
  using TPair = std::pair<TKVRHandleObject*, TKVRHandleObject*>;
  // The session's entry comes first and the database's second. Two equal pointers mean the cursor
  // is in both tables, two nulls that both have forgotten the handle.
  TPair Registered(int32_t Handle) { return {Session->Cursors().FindObject(Handle), M->Cursors().FindObject(Handle)}; }
  // Uses of the table's manager; 0 when it has none.
  int32_t Uses() {
    // No manager counts as no uses, so a test can expect 0 after the last cursor whether or not
    // the manager object still exists.
    TKVRSchemaObjectManager* Manager = M->TableManagers().Get(Table, false);
    return Manager ? Manager->UseCount() : 0;
  }

  TKVREngineManager Engine;
  TScratchFolder Folder;
  // Declared after Engine and Folder, so it is destroyed before them. M and Table are plain
  // pointers reached through it and must not be used once it is reset.
  std::unique_ptr<TTestSession> Session;
  TKVRLocalDatabaseManager* M = nullptr;
  TKVRBaseTable* Table = nullptr;
};

TEST_F(LocalCursorOpenTest, EachCursorIsRegisteredUnderOneHandleInBothTablesUntilFreed) {
  // The first round runs with no maker and the second with one that offers no cursors; the same
  // default cursors are expected in both.
  for (bool WithMaker : {false, true}) {
    SCOPED_TRACE(WithMaker ? "a maker without cursors of its own" : "no maker");
    if (WithMaker) Session->SetManagerMaker(std::make_unique<TStatementsOnlyMaker>());
    TKVRLocalCursor& Writer = Open();
    TKVRLocalCursor& Reader = Open(true);
    EXPECT_EQ(Writer.Name(), u"T");
    EXPECT_NE(Writer.Handle(), 0);
    EXPECT_NE(Writer.Handle(), Reader.Handle());
    for (TKVRLocalCursor* Cursor : {&Writer, &Reader})
      EXPECT_EQ(Registered(Cursor->Handle()), TPair(Cursor, Cursor));
    // Both cursors share one manager for the table, and each counts as one use of it.
    EXPECT_EQ(Uses(), 2);
    EXPECT_NE(M->GetTraceData().find(u"Cursor: T"), std::u16string::npos);

    InsertAmount(Writer, 7);
    InsertAmount(Writer, 8);
    EXPECT_EQ(Amounts(Reader), (std::vector<int32_t>{7, 8}));

    // The handle is copied out because the cursor cannot be asked for it after the delete.
    const int32_t Freed = Writer.Handle();
    delete &Writer;
    EXPECT_EQ(Registered(Freed), TPair(nullptr, nullptr));
    EXPECT_EQ(Uses(), 1) << "the freed cursor gave its use of the table back";
    // The lowest free handle is given again.
    TKVRLocalCursor& Again = Open();
    EXPECT_EQ(Again.Handle(), Freed);
    EXPECT_EQ(Amounts(Again), (std::vector<int32_t>{7, 8}));
    // Clears 7 and 8 so the second round starts with an empty table; otherwise its reader would
    // see 7 8 7 8.
    Again.Empty(false);
    delete &Again;
    delete &Reader;
    EXPECT_EQ(Uses(), 0);
    // The shared lock on the table goes with the last use, not with the first cursor freed.
    EXPECT_FALSE(Table->LockState().Contains(lsSharedLocked));
  }
}

TEST_F(LocalCursorOpenTest, TheDatabasesCloseFreesItsCursorsAndTheSessionForgetsThem) {
  TKVRLocalCursor& Left = Open();
  InsertAmount(Left, 1);
  const int32_t Handle = Left.Handle();
  // Frees the cursor behind Left, so from here on only the copied handle may be used.
  M->Close(false);
  EXPECT_EQ(Registered(Handle), TPair(nullptr, nullptr));
  EXPECT_FALSE(Table->LockState().Contains(lsSharedLocked));
  // Open again: the row was written, and a cursor the session still holds at its end is freed with it.
  M->Open(ltShared);
  TKVRLocalCursor& Kept = Open();
  EXPECT_EQ(Amounts(Kept), (std::vector<int32_t>{1}));
  EXPECT_EQ(Session->Cursors().FindObject(Kept.Handle()), &Kept);
  // The session's end frees Kept, so the test does not delete it.
  Session.reset();
}

TEST_F(LocalCursorOpenTest, AReleasedCursorRefusesStepsInsteadOfReadingFreedState) {
  TKVRLocalCursor& Other = Open();
  TKVRLocalCursor& Cursor = Open();
  InsertAmount(Cursor, 1);
  // Free releases the cursor's hold on the table but not the object itself, which the test still
  // has to delete. Other stays open so that the use count can be followed: 2 before, 1 after.
  Cursor.Free();
  EXPECT_EQ(Uses(), 1);
  // Asking for the position still answers after Free, with 0 for no row; it is stepping that
  // raises.
  EXPECT_EQ(Cursor.RowNumber(), 0);
  const auto [Message, Code] = Raised([&] { Cursor.First(); });
  EXPECT_EQ(Code, KVR_ERROR_CURSOR);
  EXPECT_EQ(Utf8(Message),
            "Kestrel Error #1000 An error occurred with the cursor T (An attempt was made to access a closed cursor)");
  delete &Cursor;
  // The destructor runs on a cursor that was already released. A second release would bring the
  // count to 0 while Other is still reading the table.
  EXPECT_EQ(Uses(), 1) << "the table was given back once";
  EXPECT_EQ(Amounts(Other), (std::vector<int32_t>{1}));
  delete &Other;
  EXPECT_EQ(Uses(), 0);
}

// A view manager that opens and closes without a query: the cursor only records it.
class TRecordedView : public TKVRViewManager {
 public:
  using TKVRViewManager::TKVRViewManager;

 protected:
  void OpenObject() override {}
  void InitializeObject() override {}
  void UninitializeObject() override {}
  void CloseObject() override {}
};

TEST_F(LocalCursorOpenTest, ResettingTheViewCursorsReleasesOnlyCursorsThatReadThroughViews) {
  TKVRLocalCursor& Plain = Open();
  TKVRLocalCursor& OverView = Open();
  // The view and its manager live on the test's stack, so the cursor must have let go of them
  // before the test ends. The reset does that.
  TKVRView View(Session->Config(), nullptr, &M->Catalog());
  View.SetName(u"V");
  TRecordedView Manager(M, &View);
  // This open is the one use of the view that the cursor takes over; the reset gives it back,
  // bringing the count to 0.
  Manager.Open(false);
  OverView.AddViewManager(&Manager);
  // With a view manager added, the cursor names the view as its current table and no longer T.
  EXPECT_EQ(OverView.GetCurrentTable(), &View);
  M->ResetViewCursors();
  EXPECT_TRUE(OverView.IsReset());
  EXPECT_EQ(Manager.UseCount(), 0) << "the view was given back";
  EXPECT_FALSE(Plain.IsReset());
  EXPECT_EQ(Uses(), 1) << "only the reset cursor gave the table back";
  // The untouched cursor must still work fully, writing as well as walking, after its neighbour
  // was reset.
  InsertAmount(Plain, 4);
  EXPECT_EQ(Amounts(Plain), (std::vector<int32_t>{4}));
  const int32_t Handle = OverView.Handle();
  delete &OverView;
  EXPECT_EQ(Registered(Handle), TPair(nullptr, nullptr));
  // As with Free, deleting the reset cursor takes no second use away: the one left belongs to
  // Plain.
  EXPECT_EQ(Uses(), 1);
  delete &Plain;
}

}  // namespace
}  // namespace kvr
