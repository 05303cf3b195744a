// The indexed cursor as a local database hands it out: a table opened through the database manager
// walks in the order of its primary key (a query's table stays in physical order), and filter texts
// compiled on the cursor combine with Find, key ranges and the range derived from a selective filter.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db_fixtures.h"
#include "engine/base/kvrenginemgr.h"
#include "engine/base/kvrerror.h"
#include "engine/catalog/kvrindex.h"
#include "engine/local/cursor/kvrindexedcursor.h"
#include "engine/storage/kvrindexkey.h"
#include "engine/storage/kvrrowfile.h"
#include "engine/storage/kvrrownav.h"
#include "engine/storage/kvrtablemgr.h"
#include "tests/base/kvr_test_process.h"
#include "tests/catalog/table_fixture.h"

namespace kvr::test {
namespace {

class IndexedCursorDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Session = OpenTestSession<TTestSession>(Engine, Folder);
    Session->Login(u"Administrator", KVRDefaultAdminPassword);
    Database = OpenSharedDatabase(*Session, u"D", u"d");
  }
  void TearDown() override {
    Cursor = nullptr;
    Database->Close(false);
    Session.reset();
  }
  // Table T: Amount INTEGER under the primary key PK, Name CHAR(20) under the index ByName; row n gets
  // Amount AmountOf(n) and Name NameOf(n).
  void WithRows(int32_t Count, const std::function<int32_t(int32_t)>& AmountOf,
                const std::function<std::u16string(int32_t)>& NameOf) {
    TKVRLocalDatabaseManager& M = *Database;
    M.CatalogManager().BeginUpdate();
    auto& Schema = *dynamic_cast<TKVRCatalogSchema*>(M.Catalog().DefaultSchema());
    std::unique_ptr<TKVRConfigObject> Made(Schema.SchemaTables().GetNewObject(nullptr));
    Table = static_cast<TKVRBaseTable*>(Made.get());
    Table->SetName(u"T");
    Table->SetLockSlot(M.Catalog().GetNewVirtualTableLockSlot());
    Table->CreateSystemColumns();
    Table->GrantDefaultPrivileges();
    TKVRCatalogColumn* Amount = AddColumn(u"Amount", dtInteger, 0);
    TKVRCatalogColumn* Name = AddColumn(u"Name", dtCharacter, 20);
    AddIndex(u"ByName", itIndex, Name);
    AddIndex(u"PK", itPrimaryKey, Amount);
    Schema.SchemaTables().Add(Table);
    Made.release();
    M.CatalogManager().EndUpdate();
    auto& Manager = *static_cast<TKVRTableManager*>(M.TableManagers().Open(Table, ltShared));
    std::unique_ptr<TKVRRowsetRow> Row = Manager.CreateNewRow();
    std::unique_ptr<TKVRRowsetRowValues> Values = Manager.CreateRowValues();
    Values->SetRow(Row.get());
    for (int32_t N = 1; N <= Count; ++N) {
      Values->Clear();
      Values->Items(1)->SetAsInteger(AmountOf(N));
      Values->Items(2)->SetAsString(NameOf(N));
      int32_t Number = 0, Version = 0, Counter = 0;
      Manager.InsertRow(*Values, Number, Version, Counter, false);
    }
    Manager.Close(false, true, true);
  }
  TKVRCatalogColumn* AddColumn(std::u16string_view ColumnName, int32_t DataType, int32_t Length) {
    std::unique_ptr<TKVRConfigObject> Column(Table->Columns().GetNewObject());
    auto* Made = static_cast<TKVRCatalogColumn*>(Column.get());
    Made->SetName(ColumnName);
    Made->SetDataType(DataType);
    if (Length > 0) Made->SetLength(Length);
    AddTo<TKVRCatalogColumn>(Table->Columns(), std::move(Column));
    return Made;
  }
  void AddIndex(std::u16string_view IndexName, int32_t IndexType, TKVRCatalogColumn* Column) {
    std::unique_ptr<TKVRConfigObject> MadeIndex(Table->Indexes().GetNewObject());
    auto* Index = static_cast<TKVRCatalogIndex*>(MadeIndex.get());
    Index->SetName(IndexName);
    Index->SetIndexType(IndexType);
    AddTo<TKVRCatalogIndex>(Table->Indexes(), std::move(MadeIndex));
    std::unique_ptr<TKVRConfigObject> Part(Index->IndexColumns().GetNewObject());
    static_cast<TKVRCatalogIndexColumn*>(Part.get())->SetSourceColumn(Column);
    AddTo<TKVRCatalogIndexColumn>(Index->IndexColumns(), std::move(Part));
  }
  // The table opened as the database hands it to a client: an indexed cursor on its primary key.
  TKVRIndexedLocalCursor& OpenIndexed() {
    Cursor = dynamic_cast<TKVRIndexedLocalCursor*>(Database->OpenTable(u"", u"T", false, false));
    if (Cursor == nullptr) throw std::logic_error("not an indexed cursor");
    return *Cursor;
  }
  static std::vector<int32_t> Amounts(TKVRCursor& On) {
    std::vector<int32_t> Result;
    std::unique_ptr<TKVRCursorRow> Row = On.CreateRow(true);
    for (On.First(); !On.EoF(); On.Next()) {
      On.GetCurrentRow(*Row, false);
      Result.push_back(Row->Values().Items(1)->AsInteger());
    }
    return Result;
  }
  std::unique_ptr<TKVRContainedIndexKeyValues> Key(std::u16string_view IndexName) {
    TKVRIndex* Index = Cursor->Indexes().FindByName(IndexName, true);
    return std::make_unique<TKVRContainedIndexKeyValues>(
        Cursor->CharacterSet(),
        Cursor->TableManager().GetIndexManager()->IndexTable().IndexKeyDef(Index->Position()));
  }

  TKVREngineManager Engine;
  TScratchFolder Folder;
  std::unique_ptr<TTestSession> Session;
  TKVRLocalDatabaseManager* Database = nullptr;
  TKVRBaseTable* Table = nullptr;
  // Owned by the session's cursor table; freed with the database.
  TKVRIndexedLocalCursor* Cursor = nullptr;
};

const std::vector<std::u16string> Names = {u"cherry", u"apple", u"fig", u"kiwi", u"banana", u"date"};
// Amounts 60, 50, ..., 10: the key order runs against the physical order.
int32_t Descending(int32_t N) { return 70 - 10 * N; }
std::u16string NameOf(int32_t N) { return Names[static_cast<size_t>(N - 1)]; }

TEST_F(IndexedCursorDatabaseTest, TablesOpenInPrimaryKeyOrderAndQueryTablesInPhysicalOrder) {
  WithRows(6, Descending, NameOf);
  TKVRIndexedLocalCursor& Indexed = OpenIndexed();
  EXPECT_EQ(Indexed.ActiveIndexName(), u"PK");
  EXPECT_EQ(Amounts(Indexed), std::vector<int32_t>({10, 20, 30, 40, 50, 60}));
  Indexed.SetActiveIndexName(u"ByName");
  EXPECT_EQ(Amounts(Indexed), std::vector<int32_t>({50, 20, 60, 10, 40, 30}));
  TKVRCursor* Query = Database->OpenQueryTable(u"", u"T", false);
  ASSERT_NE(Query, nullptr);
  EXPECT_EQ(dynamic_cast<TKVRIndexedLocalCursor*>(Query), nullptr);
  EXPECT_EQ(Amounts(*Query), std::vector<int32_t>({60, 50, 40, 30, 20, 10}));
}

TEST_F(IndexedCursorDatabaseTest, FilterTextsCombineWithFindAndKeyRanges) {
  WithRows(6, Descending, NameOf);
  TKVRIndexedLocalCursor& C = OpenIndexed();
  C.ActivateFilter(C.CreateFilter(u"Name <> 'fig' AND Amount <> 20", {}));
  EXPECT_EQ(Amounts(C), std::vector<int32_t>({10, 30, 50, 60}));
  struct TCase {
    const char* What;
    int32_t Amount;
    bool Nearest;
    bool Found;
    int32_t StandsOn;  // Amount of the row the cursor is on (0: none)
  };
  const std::vector<TCase> Cases = {
      {"shown key", 30, false, true, 30},
      {"key of a hidden row", 40, false, false, 0},
      {"key of a hidden row, nearest", 40, true, false, 50},
      {"no such key, nearest", 15, true, false, 30},
  };
  std::unique_ptr<TKVRCursorRow> Row = C.CreateRow(true);
  for (const TCase& Case : Cases) {
    auto Values = Key(u"PK");
    Values->Items(0)->SetAsInteger(Case.Amount);
    EXPECT_EQ(C.Find(*Values, Case.Nearest, false), Case.Found) << Case.What;
    C.GetCurrentRow(*Row, false);
    EXPECT_EQ(Row->Number() == 0 ? 0 : Row->Values().Items(1)->AsInteger(), Case.StandsOn) << Case.What;
  }
  // A key range narrows the filtered rows further, and goes with a change of index.
  auto Start = Key(u"PK");
  auto End = Key(u"PK");
  Start->Items(0)->SetAsInteger(20);
  End->Items(0)->SetAsInteger(50);
  C.SetRange(*Start, *End);
  EXPECT_EQ(Amounts(C), std::vector<int32_t>({30, 50}));
  EXPECT_EQ(C.RowCount(), 2);
  C.SetActiveIndexName(u"ByName");
  EXPECT_FALSE(C.RangeInEffect());
  EXPECT_EQ(Amounts(C), std::vector<int32_t>({50, 60, 10, 30}));
}

TEST_F(IndexedCursorDatabaseTest, ASelectiveFilterBoundsTheActiveIndexMoves) {
  // 1,000 rows; the filter keeps 19 of them (under 2 percent), spread over the key order.
  WithRows(1000, [](int32_t N) { return 1001 - N; }, [](int32_t N) { return u"n" + std::u16string(1, u'a' + N % 26); });
  TKVRIndexedLocalCursor& C = OpenIndexed();
  C.ActivateFilter(C.CreateFilter(u"Amount >= 400 AND Amount <= 418", {}));
  EXPECT_TRUE(C.RangeInEffect());
  ASSERT_NE(C.RangeStartValues(), nullptr);
  EXPECT_EQ(C.RangeStartValues()->Items(0)->AsInteger(), 400);
  EXPECT_EQ(C.RangeEndValues()->Items(0)->AsInteger(), 418);
  std::vector<int32_t> Expected;
  for (int32_t A = 400; A <= 418; ++A) Expected.push_back(A);
  EXPECT_EQ(Amounts(C), Expected);
  C.SetToSequenceNumber(19);
  std::unique_ptr<TKVRCursorRow> Row = C.CreateRow(true);
  C.GetCurrentRow(*Row, false);
  EXPECT_EQ(Row->Values().Items(1)->AsInteger(), 418);
}

TEST_F(IndexedCursorDatabaseTest, LocateScansOfColumnsWithoutAnIndexEndOnAMiss) {
  // K walks its primary key while the scan steps the table's rows; N has no index at all.
  Database->ExecuteStatement(u"CREATE TABLE \"K\" (\"ID\" INTEGER, \"V\" INTEGER, CONSTRAINT \"PK\" PRIMARY KEY (\"ID\"))");
  Database->ExecuteStatement(u"CREATE TABLE \"N\" (\"ID\" INTEGER, \"V\" INTEGER)");
  for (const char16_t* Name : {u"K", u"N"})
    Database->ExecuteStatement(u"INSERT INTO \"" + std::u16string(Name) + u"\" VALUES (3, 5), (1, 7), (2, 9)");
  struct {
    const char16_t* Table;
    const char16_t* Column;
    int32_t Sought;
    int32_t FoundID;  // 0: no row has it
  } const Cases[] = {
      {u"K", u"V", 7, 1}, {u"K", u"V", 9, 2}, {u"K", u"V", 8, 0}, {u"K", u"V", 5, 3}, {u"K", u"V", 0, 0},
      {u"N", u"V", 9, 2}, {u"N", u"V", 6, 0}, {u"N", u"ID", 3, 3}, {u"N", u"ID", 4, 0},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(std::u16string(Case.Table) + u"." + Case.Column) + " = " + std::to_string(Case.Sought));
    TKVRCursor* On = Database->OpenTable(u"", Case.Table, false, false);
    ASSERT_NE(On, nullptr);
    std::unique_ptr<TKVRMappedCursorColumns> Columns = On->GetColumnsForNames(Case.Column);
    ASSERT_EQ(On->GetIndexForColumns(*Columns, false), nullptr);
    TKVRContainedCursorColumnValues Values(*Columns);
    Values.Items(0)->SetAsInteger(Case.Sought);
    On->Last();
    EXPECT_EQ(On->Locate(*Columns, Values, 0, false), Case.FoundID != 0);
    // A miss leaves the cursor usable: the next case searches from wherever it ended.
    if (Case.FoundID != 0) {
      std::unique_ptr<TKVRCursorRow> Row = On->CreateRow(true);
      On->GetCurrentRow(*Row, false);
      EXPECT_EQ(Row->Values().Items(On->Columns().FindByName(u"ID", true)->Position())->AsInteger(), Case.FoundID);
    }
  }
}

TEST_F(IndexedCursorDatabaseTest, ClosingTheDatabaseFreesCursorsHoldingRangesAfterItsTables) {
  // The database closes its tables before it frees the cursors still open: the cursors' range keys
  // must not need the tables' key definitions to be freed.
  WithRows(6, Descending, NameOf);
  TKVRIndexedLocalCursor& C = OpenIndexed();
  auto Start = Key(u"PK");
  auto End = Key(u"PK");
  Start->Items(0)->SetAsInteger(20);
  End->Items(0)->SetAsInteger(40);
  C.SetRange(*Start, *End);
  // Positions are counted before the layer's key range applies: 10 and 20, of which 20 is in it.
  C.SetSequenceRange(1, 2);
  ASSERT_EQ(Amounts(C), std::vector<int32_t>({20}));
  C.Last();
  std::unique_ptr<TKVRCursorRow> Row = C.CreateRow(true);
  C.GetCurrentRow(*Row, false);
  C.GetCurrentRow(*Row, true);
  Row->Values().Items(1)->SetAsInteger(35);
  ASSERT_TRUE(C.Update(*Row));
  Row.reset();
  Start.reset();
  End.reset();
  Database->Close(false);
  Cursor = nullptr;
  Database->Open(ltShared);
  EXPECT_EQ(Amounts(OpenIndexed()), std::vector<int32_t>({10, 30, 35, 40, 50, 60}));
}

}  // namespace
}  // namespace kvr::test
