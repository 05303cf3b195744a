// The indexed local cursor over a table manager: walks in the order of the active index, sequence
// ranges and key ranges, the change of the active index, Find (nearest and exact, under filters),
// bookmarks, row values and sequence numbers (also under filters and ranges), edits that keep the
// cursor on its row in key order, the read lock given back after every step, and a released cursor.
#include "engine/local/cursor/kvrindexedcursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/local/cursor/kvrfilterlist.h"
#include "engine/storage/kvrindexkey.h"
#include "engine/storage/kvrrowfile.h"
#include "engine/storage/kvrrownav.h"
#include "platform/rtl/rtlutf.h"
#include "tests/local/kvrcursorfilter_fixtures.h"
#include "tests/local/kvrfilter_fixtures.h"
#include "tests/local/kvrlocalcursor_fixtures.h"
#include "tests/base/kvr_test_process.h"

namespace kvr::test {
namespace {

// Physical row n (from 1) holds Amount and Name; Amount 5 and Name "fig" repeat.
struct TFruit {
  int32_t Amount;
  const char16_t* Name;
};
const std::vector<TFruit> Fruits = {{5, u"cherry"}, {3, u"apple"},     {8, u"fig"},  {1, u"kiwi"},
                                    {5, u"banana"}, {9, u"apricot"},   {2, u"fig"},  {7, u"lemon"},
                                    {5, u"blueberry"}, {4, u"date"}};
// Index positions in the cursor.
constexpr int32_t ByAmount = 0;
constexpr int32_t ByName = 1;
// Physical rows in the order of each index (equal keys in row order).
const std::vector<int32_t> AmountOrder = {4, 7, 2, 10, 1, 5, 9, 8, 3, 6};
const std::vector<int32_t> NameOrder = {2, 6, 5, 9, 1, 10, 3, 7, 4, 8};

// The rows of Order at the 1-based positions From to To.
std::vector<int32_t> Positions(const std::vector<int32_t>& Order, int32_t From, int32_t To) {
  std::vector<int32_t> Result;
  for (int32_t P = From; P <= To && P <= static_cast<int32_t>(Order.size()); ++P)
    Result.push_back(Order[static_cast<size_t>(P - 1)]);
  return Result;
}

// Order without the rows in Dropped.
std::vector<int32_t> Without(std::vector<int32_t> Order, const std::vector<int32_t>& Dropped) {
  std::erase_if(Order, [&](int32_t N) { return std::find(Dropped.begin(), Dropped.end(), N) != Dropped.end(); });
  return Order;
}

// Keeps the rows whose numbers are in Rows (set through the cursor's filter operations).
class TRowsFilter : public TKVRLocalFilter {
 public:
  TRowsFilter(TKVRLocalCursor& OwnerCursor, std::vector<int32_t> RowsToKeep)
      : TKVRLocalFilter(OwnerCursor), Rows(std::move(RowsToKeep)) {
    SetExecutionType(KVRFilterExpression);
    SetOptimizeType(2);
  }
  bool Update(TKVRTokenOperator UpperOperator, int32_t IndexNumberToUse, bool ForceUpdate,
              bool WantProgress) override {
    (void)UpperOperator;
    (void)IndexNumberToUse;
    (void)ForceUpdate;
    (void)WantProgress;
    Bitmap().ClearBits();
    for (int32_t N : Rows)
      if (N <= Bitmap().BitCount()) Bitmap().SetBit(N);
    return true;
  }
  bool CheckRow(TKVRRowValues& RowValues) override {
    (void)RowValues;
    return true;
  }
  std::vector<int32_t> Rows;
};

class IndexedCursorTest : public ::testing::Test, public TTableManagerFixture {
 protected:
  // Table T: __RowID, Amount INTEGER, Name CHAR(20); indexes ByAmount and ByName; the rows of Fruits.
  void SetUp() override {
    Table = DefineTable(*this);
    TKVRTableManager& Manager = Open(Database, Table);
    for (const TFruit& Fruit : Fruits)
      StoreRow(Manager, [&](TKVRRowValues& Values) {
        Values.Items(1)->SetAsInteger(Fruit.Amount);
        Values.Items(2)->SetAsString(Fruit.Name);
      });
    Close(Database, Table);
    Cursor = std::make_unique<TKVRIndexedLocalCursor>(Open(Database, Table), u"T", false, false);
    Cursor->SetActiveIndex(ByAmount);
  }
  void TearDown() override { Cursor.reset(); }

  // Table T's definition in Catalog (this fixture's, or another process's own).
  static TKVRBaseTable* DefineTable(TTableManagerFixture& Catalog) {
    TKVRBaseTable* Defined = Catalog.NewTable(u"T", 1);
    TKVRCatalogColumn* Amount = Catalog.AddColumn(Defined, u"Amount", dtInteger);
    TKVRCatalogColumn* Name = Catalog.AddColumn(Defined, u"Name", dtCharacter, 20);
    Catalog.AddIndex(Defined, u"ByAmount", itIndex, {Amount});
    Catalog.AddIndex(Defined, u"ByName", itIndex, {Name});
    return Defined;
  }

  // The physical row numbers a walk visits, forward from First or backward from Last.
  std::vector<int32_t> Walk(bool Forward = true) {
    std::vector<int32_t> Rows;
    if (Forward) {
      for (Cursor->First(); !Cursor->EoF(); Cursor->Next()) Rows.push_back(Cursor->RowNumber());
    } else {
      for (Cursor->Last(); !Cursor->BoF(); Cursor->Prior()) Rows.push_back(Cursor->RowNumber());
    }
    return Rows;
  }
  // The row the cursor reads as current (0: none).
  int32_t CurrentRow() {
    std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
    Cursor->GetCurrentRow(*Row, false);
    return Row->Number();
  }
  std::u16string CurrentName() {
    std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
    Cursor->GetCurrentRow(*Row, false);
    return Row->Number() == 0 ? u"" : Row->Values().Items(2)->AsString();
  }
  // Key values of index IndexNumber: Amount for ByAmount, Name for ByName.
  std::unique_ptr<TKVRContainedIndexKeyValues> Key(int32_t IndexNumber) {
    return std::make_unique<TKVRContainedIndexKeyValues>(
        Cursor->CharacterSet(), Cursor->TableManager().GetIndexManager()->IndexTable().IndexKeyDef(IndexNumber));
  }
  std::unique_ptr<TKVRContainedIndexKeyValues> AmountKey(int32_t Amount) {
    auto Values = Key(ByAmount);
    Values->Items(0)->SetAsInteger(Amount);
    return Values;
  }
  std::unique_ptr<TKVRContainedIndexKeyValues> NameKey(std::u16string_view Name) {
    auto Values = Key(ByName);
    Values->Items(0)->SetAsString(Name);
    return Values;
  }
  // A user filter of the top layer keeping Rows, activated.
  int32_t KeepRows(std::vector<int32_t> Rows) {
    int32_t Handle = Cursor->TopFilterLayer()
                         .UserFilters.Add(std::make_unique<TRowsFilter>(*Cursor, std::move(Rows)), true)
                         .Handle();
    Cursor->ActivateFilter(Handle);
    return Handle;
  }
  // A row-filter event that turns down the rows in Rejected.
  void RejectRows(std::vector<int32_t> Rejected) {
    FilterRow = Cursor->CreateRow(true);
    Cursor->SetFilterRow(FilterRow.get());
    Cursor->SetOnFilterRow([this, Rejected](bool& Accept) {
      for (int32_t N : Rejected)
        if (FilterRow->Number() == N) Accept = false;
    });
  }

  TScratchFolder Folder;
  TCursorDatabase Database{Folder};
  TKVRBaseTable* Table = nullptr;
  std::unique_ptr<TKVRIndexedLocalCursor> Cursor;
  std::unique_ptr<TKVRCursorRow> FilterRow;
};

TEST_F(IndexedCursorTest, WalksInTheOrderOfTheActiveIndexBothWays) {
  struct TCase {
    int32_t Index;
    const std::vector<int32_t>* Order;
  };
  for (const TCase& C : {TCase{ByAmount, &AmountOrder}, TCase{ByName, &NameOrder}}) {
    Cursor->SetActiveIndex(C.Index);
    EXPECT_EQ(Cursor->ActiveIndex(), C.Index);
    EXPECT_EQ(Walk(true), *C.Order) << C.Index;
    std::vector<int32_t> Backward(C.Order->rbegin(), C.Order->rend());
    EXPECT_EQ(Walk(false), Backward) << C.Index;
    EXPECT_FALSE(ReadLocked(Table)) << "every step gives the read lock back";
  }
  // The row read is the row the index navigator stands on.
  Cursor->SetActiveIndex(ByName);
  Cursor->First();
  EXPECT_EQ(CurrentName(), u"apple");
  EXPECT_EQ(CurrentRow(), 2);
  Cursor->Last();
  EXPECT_EQ(CurrentName(), u"lemon");
  EXPECT_TRUE(Cursor->EoF());
  Cursor->Next();
  EXPECT_TRUE(Cursor->EoF());
  EXPECT_EQ(CurrentRow(), 8) << "a step past the end keeps the last row";
}

// Between two steps of the walk another process adds rows of a key the walk has still to reach,
// enough to split the leaf the walk stands on: the next step finds the change and goes on through
// every new row in key order.
TEST_F(IndexedCursorTest, AWalkGoesOnThroughRowsAnotherProcessAddedThatSplitItsLeaf) {
  // Amounts 1, 2, 3, 4 walked; the cursor stands on the first row of 5.
  std::vector<int32_t> Rows;
  Cursor->First();
  for (int32_t I = 0; I < 4; ++I, Cursor->Next()) Rows.push_back(Cursor->RowNumber());
  Rows.push_back(Cursor->RowNumber());
  ASSERT_EQ(Rows.back(), 1);
  const int32_t Pages = Cursor->TableManager().GetIndexManager()->LastNumber();
  constexpr int32_t Added = 600;
  TChildProcess Child([this](TChildProcess&) {
    TTableManagerFixture Catalog;
    TKVRBaseTable* Its = DefineTable(Catalog);
    TCursorDatabase Own(Folder);
    TKVRTableManager& Manager = Open(Own, Its);
    for (int32_t N = 0; N < Added; ++N)
      StoreRow(Manager, [](TKVRRowValues& Values) {
        Values.Items(1)->SetAsInteger(6);
        Values.Items(2)->SetAsString(u"grape");
      });
    Close(Own, Its);
    return 0;
  });
  ASSERT_EQ(Child.Wait(), 0);
  for (Cursor->Next(); !Cursor->EoF(); Cursor->Next()) Rows.push_back(Cursor->RowNumber());
  EXPECT_GT(Cursor->TableManager().GetIndexManager()->LastNumber(), Pages) << "no leaf split";
  // Amounts 5 (rows 1, 5, 9), then the new rows of 6 in row order, then 7, 8 and 9.
  std::vector<int32_t> Expected = {4, 7, 2, 10, 1, 5, 9};
  for (int32_t N = 1; N <= Added; ++N) Expected.push_back(10 + N);
  Expected.insert(Expected.end(), {8, 3, 6});
  EXPECT_EQ(Rows, Expected);
}

TEST_F(IndexedCursorTest, AnotherProcesssChangesShowAtTheNextStepOfAWalk) {
  // Each step over an index page hands the row it lands on straight to the row read and sets the
  // ends itself; rows another process renamed or deleted after the last step must still show as
  // they are now, with and without a filter bitmap. The second case walks what the first left.
  struct TCase {
    const char* Name;
    std::vector<int32_t> Kept;
    int32_t At, Renamed;
    std::u16string NewName;
    int32_t Deleted;
    std::vector<std::u16string> Rest;
  };
  const std::vector<TCase> Cases = {
      {"no filter", {}, 7, 2, u"quince", 10,
       {u"quince", u"cherry", u"banana", u"blueberry", u"lemon", u"fig", u"apricot"}},
      {"kept rows", {7, 2, 1, 5, 9, 3}, 2, 5, u"plum", 9, {u"cherry", u"plum", u"fig"}},
  };
  for (const TCase& C : Cases) {
    const int32_t Handle = C.Kept.empty() ? -1 : KeepRows(C.Kept);
    Cursor->First();
    Cursor->Next();
    ASSERT_EQ(CurrentRow(), C.At) << C.Name;
    TChildProcess Child([this, &C](TChildProcess&) {
      TTableManagerFixture Catalog;
      TKVRBaseTable* Its = DefineTable(Catalog);
      TCursorDatabase Own(Folder);
      TKVRTableManager& Manager = Open(Own, Its);
      std::unique_ptr<TKVRRowsetRow> Row = Manager.CreateNewRow();
      std::unique_ptr<TKVRRowsetRowValues> Values = Manager.CreateRowValues();
      if (!Manager.CopyRow(C.Renamed, *Row)) return 1;
      Values->SetRow(Row.get());
      Values->Items(2)->SetAsString(C.NewName);
      int32_t Counter = Row->UpdateCounter();
      Manager.UpdateRow(*Values, C.Renamed, Row->Version(), Counter);
      TFilterDatabase::Delete(Manager, C.Deleted);
      Close(Own, Its);
      return 0;
    });
    ASSERT_EQ(Child.Wait(), 0) << C.Name;
    std::vector<std::u16string> Names;
    for (Cursor->Next(); !Cursor->EoF(); Cursor->Next()) {
      Names.push_back(CurrentName());
      EXPECT_FALSE(Cursor->BoF()) << C.Name;
      EXPECT_FALSE(ReadLocked(Table)) << C.Name;
      EXPECT_FALSE(Cursor->TableManager().ReadLockDeferred()) << C.Name << ": a step leaves no lock deferred";
    }
    EXPECT_EQ(Names, C.Rest) << C.Name;
    if (Handle >= 0) Cursor->DropFilter(Handle);
  }
}

TEST_F(IndexedCursorTest, ReadingTheRowTellsTheEndsOfTheLastMove) {
  Cursor->SetActiveIndex(ByAmount);
  // A move without the row-filter hook leaves the cached ends behind: the read that follows takes
  // them from where the cursor stands now, also after reads that found them settled.
  Cursor->Last();
  EXPECT_EQ(CurrentRow(), 6);
  EXPECT_FALSE(Cursor->BoF());
  Cursor->First();
  EXPECT_EQ(CurrentRow(), 4);
  EXPECT_TRUE(Cursor->BoF());
  Cursor->MoveNext();
  EXPECT_EQ(CurrentRow(), 7);
  EXPECT_FALSE(Cursor->BoF());
  Cursor->Last();
  EXPECT_EQ(CurrentRow(), 6);
  EXPECT_TRUE(Cursor->EoF());
  Cursor->MovePrior();
  EXPECT_EQ(CurrentRow(), 3);
  EXPECT_FALSE(Cursor->EoF());
  // A row-filter event set between the move and the read still runs after the read, and moves the
  // cursor off the row it turns down.
  Cursor->Last();
  RejectRows({6});
  EXPECT_EQ(CurrentRow(), 6);
  EXPECT_EQ(Cursor->RowNumber(), 3);
  EXPECT_EQ(CurrentRow(), 3);
}

TEST_F(IndexedCursorTest, NextReadingReadsTheRowEachStepReaches) {
  // The rows a walk reads with NextReading from First on; each read row must carry its own name, and
  // the read past the end is the row GetCurrentRow then reads.
  auto ReadingWalk = [](TKVRLocalCursor& C) {
    std::vector<int32_t> Rows;
    std::unique_ptr<TKVRCursorRow> Row = C.CreateRow(true);
    C.First();
    C.GetCurrentRow(*Row, false);
    while (!C.EoF()) {
      Rows.push_back(Row->Number());
      EXPECT_EQ(Row->Values().Items(2)->AsString(), Fruits.at(static_cast<size_t>(Row->Number() - 1)).Name);
      C.NextReading(*Row);
    }
    std::unique_ptr<TKVRCursorRow> Current = C.CreateRow(true);
    C.GetCurrentRow(*Current, false);
    EXPECT_EQ(Row->Number(), Current->Number());
    EXPECT_EQ(Row->Values().Items(1)->AsInteger(), Current->Values().Items(1)->AsInteger());
    return Rows;
  };
  struct TCase {
    const char* Name;
    int32_t Index;
    std::vector<int32_t> Kept;      // a user filter's rows (empty: none)
    std::vector<int32_t> Rejected;  // turned down by a row-filter event (empty: no event)
    std::vector<int32_t> Expected;
  };
  const std::vector<TCase> Cases = {
      {"by amount", ByAmount, {}, {}, AmountOrder},
      {"by name", ByName, {}, {}, NameOrder},
      {"filtered", ByName, {2, 3, 8}, {}, {2, 3, 8}},
      {"row filter event", ByAmount, {}, {5, 9}, Without(AmountOrder, {5, 9})},
  };
  for (const TCase& C : Cases) {
    Cursor->SetOnFilterRow(nullptr);
    Cursor->SetActiveIndex(C.Index);
    int32_t Handle = C.Kept.empty() ? -1 : KeepRows(C.Kept);
    if (!C.Rejected.empty()) RejectRows(C.Rejected);
    EXPECT_EQ(ReadingWalk(*Cursor), C.Expected) << C.Name;
    EXPECT_FALSE(ReadLocked(Table)) << C.Name << ": every step gives the read lock back";
    if (Handle >= 0) Cursor->DropFilter(Handle);
  }
  Cursor->SetOnFilterRow(nullptr);
  Cursor.reset();
  // Without an index the walk is the physical order.
  TKVRIndexedLocalCursor Plain(Open(Database, Table), u"T", false, false);
  EXPECT_EQ(ReadingWalk(Plain), std::vector<int32_t>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_FALSE(ReadLocked(Table));
}

TEST_F(IndexedCursorTest, TheFactoryGivesKeyOrderOnlyWhenAnIndexedCursorIsAsked) {
  Cursor.reset();
  for (bool Indexed : {true, false}) {
    std::unique_ptr<TKVRCursor> Made = MakeLocalCursor(Open(Database, Table), u"T", false, false, Indexed);
    Made->SetActiveIndex(ByName);
    std::vector<int32_t> Rows;
    for (Made->First(); !Made->EoF(); Made->Next()) Rows.push_back(Made->RowNumber());
    EXPECT_EQ(Rows, Indexed ? NameOrder : std::vector<int32_t>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})) << Indexed;
    EXPECT_EQ(Made->ActiveIndex(), Indexed ? ByName : -1) << Indexed;
  }
}

TEST_F(IndexedCursorTest, StepsInPhysicalOrderSettleTheEndsWithAndWithoutARowFilterEvent) {
  struct TCase {
    const char* Name;
    bool Indexed;
    std::vector<int32_t> Rejected;  // turned down by a row-filter event (empty: no event)
  };
  const std::vector<TCase> Cases = {
      {"indexed, no event", true, {}},
      {"indexed, event", true, {1, 4, 10}},
      {"plain, no event", false, {}},
      {"plain, event", false, {2, 9, 10}},
  };
  Cursor.reset();
  for (const TCase& C : Cases) {
    std::unique_ptr<TKVRCursor> Made = MakeLocalCursor(Open(Database, Table), u"T", false, false, C.Indexed);
    std::unique_ptr<TKVRCursorRow> Judged = Made->CreateRow(true);
    if (!C.Rejected.empty()) {
      Made->SetFilterRow(Judged.get());
      Made->SetOnFilterRow([&](bool& Accept) {
        Accept = std::find(C.Rejected.begin(), C.Rejected.end(), Judged->Number()) == C.Rejected.end();
      });
    }
    std::vector<int32_t> Expected;
    for (int32_t N = 1; N <= static_cast<int32_t>(Fruits.size()); ++N)
      if (std::find(C.Rejected.begin(), C.Rejected.end(), N) == C.Rejected.end()) Expected.push_back(N);
    std::vector<int32_t> Rows;
    std::unique_ptr<TKVRCursorRow> Row = Made->CreateRow(true);
    for (Made->First(); !Made->EoF(); Made->Next()) {
      Rows.push_back(Made->RowNumber());
      EXPECT_EQ(Made->BoF(), Rows.size() == 1) << C.Name << " at row " << Rows.back();
      Made->GetCurrentRow(*Row, false);
      EXPECT_EQ(Row->Number(), Rows.back()) << C.Name;
    }
    EXPECT_EQ(Rows, Expected) << C.Name;
    // Past the end the cursor stays on the last row it shows, with only EoF set, also at a step more.
    for (int32_t Step = 0; Step < 2; ++Step) {
      EXPECT_TRUE(Made->EoF()) << C.Name;
      EXPECT_FALSE(Made->BoF()) << C.Name;
      EXPECT_EQ(Made->RowNumber(), Expected.back()) << C.Name;
      Made->Next();
    }
    Made->SetOnFilterRow(nullptr);
    Made->SetFilterRow(nullptr);
  }
}

TEST_F(IndexedCursorTest, SequenceRangesShowThosePositionsOfTheActiveIndex) {
  struct TCase {
    int32_t Index, Start, End;
    std::vector<int32_t> Rows;
  };
  const std::vector<TCase> Cases = {
      {ByAmount, 3, 5, Positions(AmountOrder, 3, 5)}, {ByName, 3, 5, Positions(NameOrder, 3, 5)},
      {ByAmount, 1, 1, Positions(AmountOrder, 1, 1)}, {ByAmount, 7, 10, Positions(AmountOrder, 7, 10)},
      {ByName, 9, 14, Positions(NameOrder, 9, 10)},   {ByAmount, 0, 2, Positions(AmountOrder, 1, 2)},
      {ByAmount, 6, 4, {}},                           {ByName, 11, 12, {}},
  };
  for (const TCase& C : Cases) {
    Cursor->SetActiveIndex(C.Index);
    Cursor->SetSequenceRange(C.Start, C.End);
    EXPECT_EQ(Walk(), C.Rows) << C.Index << ": " << C.Start << "-" << C.End;
    EXPECT_EQ(Cursor->RowCount(), static_cast<int32_t>(C.Rows.size())) << C.Start << "-" << C.End;
    EXPECT_TRUE(Cursor->FiltersInEffect());
    EXPECT_FALSE(ReadLocked(Table));
    Cursor->CancelSequenceRange();
    EXPECT_FALSE(Cursor->FiltersInEffect());
    EXPECT_EQ(Cursor->RowCount(), 10);
  }
}

TEST_F(IndexedCursorTest, KeyRangesShowTheKeysBetweenTheirBounds) {
  struct TCase {
    int32_t Index;
    std::function<std::unique_ptr<TKVRContainedIndexKeyValues>()> Start, End;
    std::vector<int32_t> Rows;
  };
  const std::vector<TCase> Cases = {
      {ByAmount, [&] { return AmountKey(5); }, [&] { return AmountKey(5); }, {1, 5, 9}},
      {ByAmount, [&] { return AmountKey(2); }, [&] { return AmountKey(4); }, {7, 2, 10}},
      {ByAmount, [&] { return AmountKey(6); }, [&] { return AmountKey(6); }, {}},
      {ByAmount, [&] { return AmountKey(8); }, [&] { return AmountKey(20); }, {3, 6}},
      {ByName, [&] { return NameKey(u"fig"); }, [&] { return NameKey(u"fig"); }, {3, 7}},
      // Whole values: "cherry" sorts after the bound "c".
      {ByName, [&] { return NameKey(u"b"); }, [&] { return NameKey(u"c"); }, {5, 9}},
  };
  for (const TCase& C : Cases) {
    Cursor->SetActiveIndex(C.Index);
    auto Start = C.Start();
    auto End = C.End();
    Cursor->SetRange(*Start, *End);
    EXPECT_TRUE(Cursor->RangeInEffect());
    EXPECT_EQ(Walk(), C.Rows) << Utf16ToUtf8(Cursor->ActiveIndexName()) << " " << Utf16ToUtf8(Start->Items(0)->AsString());
    std::vector<int32_t> Backward(C.Rows.rbegin(), C.Rows.rend());
    EXPECT_EQ(Walk(false), Backward);
    EXPECT_EQ(Cursor->RowCount(), static_cast<int32_t>(C.Rows.size()));
    EXPECT_FALSE(ReadLocked(Table));
    Cursor->CancelRange();
    EXPECT_FALSE(Cursor->RangeInEffect());
    EXPECT_EQ(Walk().size(), 10u);
  }
}

TEST_F(IndexedCursorTest, ChangingTheActiveIndexKeepsTheRowAndCancelsTheKeyRange) {
  auto Start = AmountKey(3);
  auto End = AmountKey(5);
  Cursor->SetRange(*Start, *End);
  Cursor->First();
  Cursor->Next();
  ASSERT_EQ(CurrentRow(), 10);  // Amount 4
  Cursor->SetActiveIndex(ByName);
  EXPECT_EQ(Cursor->ActiveIndex(), ByName);
  EXPECT_EQ(Cursor->ActiveIndexName(), u"ByName");
  EXPECT_EQ(Cursor->TopFilterLayer().ActiveIndex, ByName);
  EXPECT_FALSE(Cursor->RangeInEffect());
  EXPECT_FALSE(Cursor->FiltersInEffect());
  EXPECT_EQ(CurrentRow(), 10) << "the cursor stays on its row";
  EXPECT_EQ(Cursor->RowNumber(), 10);
  // And moves on from it in the new order: date → fig.
  Cursor->Next();
  EXPECT_EQ(CurrentRow(), 3);
  Cursor->Prior();
  Cursor->Prior();
  EXPECT_EQ(CurrentRow(), 1);
  EXPECT_EQ(Walk(), NameOrder);
  EXPECT_FALSE(ReadLocked(Table));
}

TEST_F(IndexedCursorTest, ChangingTheActiveIndexKeepsASequenceRangeCountedOnTheNewIndex) {
  Cursor->SetSequenceRange(3, 5);
  ASSERT_EQ(Walk(), Positions(AmountOrder, 3, 5));
  Cursor->SetActiveIndex(ByName);
  EXPECT_TRUE(Cursor->TopFilterLayer().SeqRange);
  EXPECT_EQ(Walk(), Positions(NameOrder, 3, 5));
  EXPECT_TRUE(Cursor->RangeInEffect()) << "a sequence range bounds the new index's moves";
  Cursor->SetActiveIndex(ByAmount);
  EXPECT_EQ(Walk(), Positions(AmountOrder, 3, 5));
  Cursor->CancelSequenceRange();
  EXPECT_EQ(Walk(), AmountOrder);
}

TEST_F(IndexedCursorTest, IndexNumbersOutsideTheListChangeNothing) {
  {
    auto Start = AmountKey(5);
    auto End = AmountKey(8);
    Cursor->SetRange(*Start, *End);
  }
  for (int32_t Value : {-1, 2, 99}) {
    Cursor->SetActiveIndex(Value);
    EXPECT_EQ(Cursor->ActiveIndex(), ByAmount) << Value;
    EXPECT_EQ(Cursor->ActiveIndexName(), u"ByAmount") << Value;
    EXPECT_TRUE(Cursor->RangeInEffect()) << Value;
    EXPECT_EQ(Walk(), std::vector<int32_t>({1, 5, 9, 8, 3})) << Value;
  }
  // A cursor that never had an index moves in physical order and finds nothing by key.
  Cursor.reset();
  TKVRIndexedLocalCursor Plain(Open(Database, Table), u"T", false, false);
  Plain.SetActiveIndex(-1);
  EXPECT_EQ(Plain.ActiveIndex(), -1);
  std::vector<int32_t> Rows;
  for (Plain.First(); !Plain.EoF(); Plain.Next()) Rows.push_back(Plain.RowNumber());
  EXPECT_EQ(Rows, std::vector<int32_t>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  Cursor = nullptr;
  auto Wanted = std::make_unique<TKVRContainedIndexKeyValues>(
      Plain.CharacterSet(), Plain.TableManager().GetIndexManager()->IndexTable().IndexKeyDef(ByAmount));
  Wanted->Items(0)->SetAsInteger(5);
  EXPECT_FALSE(Plain.Find(*Wanted, false, false));
  Plain.SetSequenceRange(1, 2);
  EXPECT_FALSE(Plain.FiltersInEffect());
  EXPECT_FALSE(ReadLocked(Table));
}

TEST_F(IndexedCursorTest, EveryIndexChangeOrNoneAppliesTheRowFilterEvent) {
  struct TCase {
    int32_t NewIndex;
    int32_t Expected;  // the row the event moves to, forward in the order now active
  };
  // The cursor stands on row 10 (date, Amount 4), which the event turns down once installed.
  for (const TCase& C : {TCase{ByAmount, 1}, TCase{ByName, 3}, TCase{7, 1}}) {
    Cursor->SetOnFilterRow(nullptr);
    Cursor->SetActiveIndex(ByAmount);
    auto Date = AmountKey(4);
    ASSERT_TRUE(Cursor->Find(*Date, false, false));
    ASSERT_EQ(CurrentRow(), 10);
    RejectRows({10});
    Cursor->SetActiveIndex(C.NewIndex);
    EXPECT_EQ(Cursor->RowNumber(), C.Expected) << C.NewIndex;
  }
  // Cancelling a sequence range that is not there also applies it.
  Cursor->SetOnFilterRow(nullptr);
  Cursor->First();
  RejectRows({4});
  Cursor->CancelSequenceRange();
  EXPECT_EQ(Cursor->RowNumber(), 7);
  EXPECT_FALSE(Cursor->FiltersInEffect());
}

TEST_F(IndexedCursorTest, FindLandsOnTheKeyOrTheNextAndAnswersWhetherItMatches) {
  struct TCase {
    const char* What;
    int32_t Index;
    std::u16string Name;  // ByName
    int32_t Amount;       // ByAmount
    bool Nearest;
    bool Found;
    int32_t Row;  // where the cursor stands (0: none)
  };
  const std::vector<TCase> Cases = {
      {"prefix of the last key column", ByName, u"ap", 0, true, true, 2},
      {"longer prefix", ByName, u"apr", 0, true, true, 6},
      {"between two keys", ByName, u"bz", 0, true, false, 1},
      {"whole key, nearest", ByName, u"date", 0, true, true, 10},
      {"first of equal keys", ByName, u"fig", 0, false, true, 3},
      {"prefix, exact", ByName, u"ap", 0, false, false, 0},
      {"integer key", ByAmount, u"", 5, false, true, 1},
      {"missing integer, exact", ByAmount, u"", 6, false, false, 0},
      {"missing integer, nearest", ByAmount, u"", 6, true, false, 8},
      {"past the last key, nearest", ByAmount, u"", 10, true, false, 6},
  };
  for (const TCase& C : Cases) {
    Cursor->SetActiveIndex(C.Index);
    Cursor->First();
    auto Values = C.Index == ByName ? NameKey(C.Name) : AmountKey(C.Amount);
    EXPECT_EQ(Cursor->Find(*Values, C.Nearest, false), C.Found) << C.What;
    if (C.Row != 0) {
      EXPECT_EQ(CurrentRow(), C.Row) << C.What;
    }
    EXPECT_FALSE(ReadLocked(Table)) << C.What;
  }
}

TEST_F(IndexedCursorTest, AnExactFindLooksOnlyAtRowsTheFiltersShow) {
  // Row 3 (the first "fig") and all rows with Amount 5 (1, 5, 9) are filtered out.
  KeepRows({2, 4, 6, 7, 8, 10});
  struct TCase {
    const char* What;
    int32_t Index;
    std::u16string Name;
    int32_t Amount;
    bool Nearest;
    bool Found;
    int32_t Row;
  };
  const std::vector<TCase> Cases = {
      {"every row of the key hidden", ByAmount, u"", 5, false, false, 0},
      {"nearest passes over the hidden key", ByAmount, u"", 5, true, false, 8},
      {"a shown row of an equal key", ByName, u"fig", 0, false, true, 7},
      {"hidden key, nearest", ByName, u"cherry", 0, true, false, 10},
      {"shown key", ByName, u"kiwi", 0, false, true, 4},
  };
  for (const TCase& C : Cases) {
    Cursor->SetActiveIndex(C.Index);
    Cursor->First();
    auto Values = C.Index == ByName ? NameKey(C.Name) : AmountKey(C.Amount);
    EXPECT_EQ(Cursor->Find(*Values, C.Nearest, false), C.Found) << C.What;
    if (C.Row != 0) {
      EXPECT_EQ(CurrentRow(), C.Row) << C.What;
    }
  }
  // The restricted key ends with the search.
  Cursor->SetActiveIndex(ByAmount);
  auto Two = AmountKey(2);
  ASSERT_TRUE(Cursor->Find(*Two, false, false));
  Cursor->Next();
  EXPECT_EQ(CurrentRow(), 2);
}

TEST_F(IndexedCursorTest, FindAnswersForTheRowTheFilterEventMovedTo) {
  Cursor->SetActiveIndex(ByName);
  RejectRows({3});
  auto Fig = NameKey(u"fig");
  EXPECT_TRUE(Cursor->Find(*Fig, false, false)) << "the event moved on to the other fig";
  EXPECT_EQ(CurrentRow(), 7);
  RejectRows({10});
  auto Date = NameKey(u"date");
  EXPECT_FALSE(Cursor->Find(*Date, false, false)) << "the event moved to a fig";
  EXPECT_EQ(CurrentRow(), 3);
}

TEST_F(IndexedCursorTest, BookmarksFindTheirRowOrAnswerFalse) {
  // ByAmount bookmarks carry the row identifier; rows 1, 5 and 9 share Amount 5.
  Cursor->SetActiveIndex(ByAmount);
  auto RowIDOf = [&](int32_t Number) {
    Cursor->SetRowNumber(Number);
    std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
    Cursor->GetCurrentRow(*Row, false);
    return Row->Values().Items(0)->AsInteger();
  };
  const int32_t Second = RowIDOf(5);
  auto Mark = AmountKey(5);
  Mark->SetRowID(Second);
  Cursor->First();
  EXPECT_TRUE(Cursor->SetToBookmark(*Mark));
  EXPECT_EQ(CurrentRow(), 5);
  auto Missing = AmountKey(6);
  EXPECT_FALSE(Cursor->SetToBookmark(*Missing));
  // The bookmarked row deleted: another row with the same Amount is not it.
  ASSERT_TRUE(Cursor->SetToBookmark(*Mark));
  std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
  Cursor->GetCurrentRow(*Row, false);
  Cursor->GetCurrentRow(*Row, true);
  ASSERT_TRUE(Cursor->Delete(*Row));
  EXPECT_FALSE(Cursor->SetToBookmark(*Mark));
  EXPECT_EQ(CurrentRow(), 9) << "on the next key";
  EXPECT_FALSE(ReadLocked(Table));
}

TEST_F(IndexedCursorTest, SequenceNumbersCountTheRowsTheFiltersAndRangesShow) {
  // Rows 1 and 3 hidden: eight rows remain in Amount order, so upper positions must not be counted
  // back from the index's ten keys.
  const std::vector<int32_t> Shown = {4, 7, 2, 10, 5, 9, 8, 6};
  KeepRows({2, 4, 5, 6, 7, 8, 9, 10});
  for (int32_t P = 1; P <= 8; ++P) {
    Cursor->SetToSequenceNumber(P);
    EXPECT_EQ(CurrentRow(), Shown[static_cast<size_t>(P - 1)]) << P;
  }
  Cursor->SetToSequenceNumber(9);
  EXPECT_EQ(CurrentRow(), 6) << "past the end: the last row shown";
  // A sequence range counts the same way.
  Cursor->SetSequenceRange(6, 7);
  EXPECT_EQ(Walk(), std::vector<int32_t>({5, 9}));
  Cursor->CancelSequenceRange();
  // Within a key range, positions count from the range's first key.
  auto Start = AmountKey(2);
  auto End = AmountKey(8);
  Cursor->SetRange(*Start, *End);
  const std::vector<int32_t> InRange = {7, 2, 10, 5, 9, 8};
  for (int32_t P = 1; P <= 6; ++P) {
    Cursor->SetToSequenceNumber(P);
    EXPECT_EQ(CurrentRow(), InRange[static_cast<size_t>(P - 1)]) << P;
  }
  EXPECT_FALSE(ReadLocked(Table));
}

TEST_F(IndexedCursorTest, SequenceNumbersWithoutFiltersCountFromEitherEnd) {
  for (int32_t Index : {ByAmount, ByName}) {
    Cursor->SetActiveIndex(Index);
    const std::vector<int32_t>& Order = Index == ByAmount ? AmountOrder : NameOrder;
    for (int32_t P = 1; P <= 10; ++P) {
      Cursor->SetToSequenceNumber(P);
      EXPECT_EQ(CurrentRow(), Order[static_cast<size_t>(P - 1)]) << Index << ": " << P;
    }
  }
}

TEST_F(IndexedCursorTest, RowValuesPositionOnTheirKey) {
  Cursor->SetActiveIndex(ByName);
  std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
  Cursor->InitializeRow(*Row);
  Row->Values().Items(2)->SetAsString(u"date");
  Cursor->First();
  Cursor->SetToRowValues(Row->Values());
  EXPECT_EQ(CurrentRow(), 10);
  Cursor->Next();
  EXPECT_EQ(CurrentRow(), 3);
  Row->Values().Items(2)->SetAsString(u"coconut");
  Cursor->SetToRowValues(Row->Values());
  EXPECT_EQ(CurrentRow(), 10) << "no such key: the next one";
  EXPECT_FALSE(ReadLocked(Table));
}

TEST_F(IndexedCursorTest, EditsLeaveTheCursorOnItsRowInKeyOrder) {
  Cursor->SetActiveIndex(ByName);
  // Insert: on the new row, then on to the key after it.
  std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
  Cursor->InitializeRow(*Row);
  Row->Values().Items(1)->SetAsInteger(6);
  Row->Values().Items(2)->SetAsString(u"coconut");
  ASSERT_TRUE(Cursor->Insert(*Row));
  EXPECT_EQ(CurrentName(), u"coconut");
  Cursor->Next();
  EXPECT_EQ(CurrentName(), u"date");
  // Update of the key: the cursor follows the row to its new place.
  Cursor->GetCurrentRow(*Row, false);
  Cursor->GetCurrentRow(*Row, true);
  Row->Values().Items(2)->SetAsString(u"grape");
  ASSERT_TRUE(Cursor->Update(*Row));
  EXPECT_EQ(CurrentName(), u"grape");
  EXPECT_EQ(CurrentRow(), 10);
  Cursor->Next();
  EXPECT_EQ(CurrentName(), u"kiwi");
  Cursor->Prior();
  Cursor->Prior();
  EXPECT_EQ(CurrentName(), u"fig");
  // Delete: on to the key after the deleted one.
  Cursor->GetCurrentRow(*Row, false);
  Cursor->GetCurrentRow(*Row, true);
  ASSERT_TRUE(Cursor->Delete(*Row));
  EXPECT_EQ(Row->Status(), 1);
  EXPECT_EQ(CurrentName(), u"grape");
  Cursor->Prior();
  EXPECT_EQ(CurrentName(), u"fig");
  EXPECT_EQ(CurrentRow(), 3);
  std::vector<std::u16string> Names;
  for (Cursor->First(); !Cursor->EoF(); Cursor->Next()) Names.push_back(CurrentName());
  EXPECT_EQ(Names, std::vector<std::u16string>({u"apple", u"apricot", u"banana", u"blueberry", u"cherry", u"coconut",
                                                u"fig", u"grape", u"kiwi", u"lemon"}));
  EXPECT_FALSE(ReadLocked(Table));
}

// A static walk that changes each row and moves on, as an UPDATE does: after each change the cursor
// still stands on the changed row with the ends its walk had, also on the last row, with or without a
// row-filter event (here one that turns down the last row of the order).
TEST_F(IndexedCursorTest, AChangeThatMovesOnKeepsTheRowAndTheEnds) {
  struct TCase {
    const char* Name;
    std::vector<int32_t> Rejected;  // turned down by a row-filter event (empty: no event)
    char16_t Mark;                  // appended to each visited row's name
  };
  const std::vector<TCase> Cases = {{"no row-filter event", {}, u'!'}, {"row-filter event", {5, 6}, u'?'}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Cursor->SetOnFilterRow(nullptr);
    Cursor->SetActiveIndex(ByAmount);
    Cursor->SetStatic(true);
    if (!C.Rejected.empty()) RejectRows(C.Rejected);
    const std::vector<int32_t> Expected = Without(AmountOrder, C.Rejected);
    std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
    size_t Position = 0;
    for (Cursor->First(); !Cursor->EoF(); Cursor->Next(), ++Position) {
      ASSERT_LT(Position, Expected.size());
      Cursor->GetCurrentRow(*Row, false);
      Cursor->GetCurrentRow(*Row, true);
      ASSERT_EQ(Row->Number(), Expected[Position]);
      const bool BoF = Cursor->BoF();
      Row->Values().Items(2)->SetAsString(Row->Values().Items(2)->AsString() + C.Mark);
      ASSERT_TRUE(Cursor->UpdateAndMoveOn(*Row, false));
      EXPECT_EQ(Cursor->BoF(), BoF) << Position;
      EXPECT_FALSE(Cursor->EoF()) << Position;
      EXPECT_EQ(Cursor->RowNumber(), Expected[Position]) << Position;
    }
    EXPECT_EQ(Position, Expected.size());
    Cursor->SetOnFilterRow(nullptr);
    Cursor->SetStatic(false);
    std::vector<int32_t> Marked;
    for (Cursor->First(); !Cursor->EoF(); Cursor->Next())
      if (CurrentName().back() == C.Mark) Marked.push_back(CurrentRow());
    EXPECT_EQ(Marked, Expected);
  }
  EXPECT_FALSE(ReadLocked(Table));
}

// A First again, after steps that may or may not move the cursor or change what comes first, stands
// where a First of a new cursor would: on the first row of the index order, with the walk going on
// from there.
TEST_F(IndexedCursorTest, AFirstAgainStandsOnTheFirstRowWhateverCameBetween) {
  TKVRIndexedLocalCursor Other(Open(Database, Table), u"O", false, false);
  Other.SetActiveIndex(ByAmount);
  std::unique_ptr<TKVRCursorRow> OtherRow = Other.CreateRow(true);
  auto OtherInserts = [&](int32_t Amount, const char16_t* Name) {
    Other.InitializeRow(*OtherRow);
    OtherRow->Values().Items(1)->SetAsInteger(Amount);
    OtherRow->Values().Items(2)->SetAsString(Name);
    ASSERT_TRUE(Other.Insert(*OtherRow));
  };
  auto OtherDeletesFirst = [&] {
    Other.First();
    Other.GetCurrentRow(*OtherRow, true);
    ASSERT_TRUE(Other.Delete(*OtherRow));
  };
  auto Five = AmountKey(5);
  struct TCase {
    const char* Between;
    std::function<void()> Step;
    // The rows of the walk from the second First on.
    std::vector<int32_t> Rows;
  };
  const std::vector<TCase> Cases = {
      {"nothing", [] {}, AmountOrder},
      {"Next", [&] { Cursor->Next(); }, AmountOrder},
      {"Next and Prior", [&] { Cursor->Next(); Cursor->Prior(); }, AmountOrder},
      {"Prior at the first row", [&] { Cursor->Prior(); }, AmountOrder},
      {"Last", [&] { Cursor->Last(); }, AmountOrder},
      {"another index and back", [&] { Cursor->SetActiveIndex(ByName); Cursor->First(); Cursor->SetActiveIndex(ByAmount); },
       AmountOrder},
      {"a filter without the first row", [&] { KeepRows({2, 3, 6}); }, {2, 3, 6}},
      {"a key range", [&] { Cursor->SetRange(*Five, *Five); }, {1, 5, 9}},
      {"a sequence range", [&] { Cursor->SetSequenceRange(2, 3); }, Positions(AmountOrder, 2, 3)},
      {"a row inserted before it", [&] { OtherInserts(0, u"lime"); }, {11, 4, 7, 2, 10, 1, 5, 9, 8, 3, 6}},
      {"the first row deleted", [&] { OtherDeletesFirst(); }, {4, 7, 2, 10, 1, 5, 9, 8, 3, 6}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Between);
    Cursor = std::make_unique<TKVRIndexedLocalCursor>(Open(Database, Table), u"T", false, false);
    Cursor->SetActiveIndex(ByAmount);
    Cursor->First();
    C.Step();
    Cursor->First();
    EXPECT_TRUE(Cursor->BoF());
    ASSERT_FALSE(C.Rows.empty());
    EXPECT_EQ(CurrentRow(), C.Rows.front());
    std::vector<int32_t> Rows;
    for (; !Cursor->EoF(); Cursor->Next()) Rows.push_back(Cursor->RowNumber());
    EXPECT_EQ(Rows, C.Rows);
    // And once more from the end of the walk.
    Cursor->First();
    EXPECT_EQ(CurrentRow(), C.Rows.front());
    EXPECT_FALSE(ReadLocked(Table));
  }
}

TEST_F(IndexedCursorTest, AnEmptiedTableLeavesNoRowAtEitherEnd) {
  Cursor->First();
  Cursor->Empty(false);
  EXPECT_TRUE(Cursor->BoF());
  EXPECT_TRUE(Cursor->EoF());
  EXPECT_EQ(Cursor->RowNumber(), 0);
  Cursor->Next();
  EXPECT_EQ(CurrentRow(), 0);
  Cursor->First();
  EXPECT_TRUE(Cursor->BoF());
  EXPECT_TRUE(Cursor->EoF());
  EXPECT_EQ(Cursor->RowNumber(), 0);
}

TEST_F(IndexedCursorTest, AReleasedCursorRefusesEveryOperation) {
  // Keeps the table's key definitions, which the keys below use, open past the release.
  TKVRIndexedLocalCursor Keeper(Open(Database, Table), u"K", false, false);
  auto Low = AmountKey(1);
  auto High = AmountKey(3);
  Cursor->Reset();
  struct TCase {
    const char* What;
    std::function<void()> Call;
    int32_t LoggedUnder;  // 0: refused before anything is logged
  };
  const std::vector<TCase> Cases = {
      {"First", [&] { Cursor->First(); }, 0},
      {"Next", [&] { Cursor->Next(); }, 0},
      {"Last", [&] { Cursor->Last(); }, 0},
      {"SetRange", [&] { Cursor->SetRange(*Low, *High); }, KVRFunctionSetRange},
      {"CancelRange", [&] { Cursor->CancelRange(); }, KVRFunctionCancelRange},
      {"SetActiveIndex", [&] { Cursor->SetActiveIndex(ByName); }, KVRFunctionSetActiveIndex},
      {"SetSequenceRange", [&] { Cursor->SetSequenceRange(1, 2); }, 0},
      {"SetToSequenceNumber", [&] { Cursor->SetToSequenceNumber(2); }, 0},
  };
  for (const TCase& C : Cases) {
    Database.Logged.clear();
    EXPECT_EQ(CodeOf(C.Call), KVR_ERROR_CURSOR) << C.What;
    if (C.LoggedUnder != 0) {
      EXPECT_TRUE(Database.LoggedUnder(C.LoggedUnder)) << C.What;
    }
  }
  EXPECT_EQ(Cursor->RowNumber(), 0);
}

}  // namespace
}  // namespace kvr::test
