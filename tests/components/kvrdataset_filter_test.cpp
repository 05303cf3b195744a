// Filters, record search, Locate and Lookup of the data set over real local tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/components/kvrcomperror.h"
#include "tests/components/kvrdataset_fixtures.h"

namespace kvr::test {
namespace {

// ID 1..Count; Amount and Name vary so that the filters below pick irregular subsets.
void FillOrders(TKVRLocalDatabaseManager& Database, int32_t Count) {
  // The primary key gives the table an order by ID, which the tests rely on when they compare a
  // walk of the table with a list in ID order.
  Database.ExecuteStatement(
      u"CREATE TABLE \"O\" (\"ID\" INTEGER, \"Amount\" INTEGER, \"Name\" VARCHAR(20), "
      u"CONSTRAINT \"Key\" PRIMARY KEY (\"ID\"))");
  std::unique_ptr<TKVRCursor> Cursor(Database.OpenTable(u"", u"O", false, false));
  std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
  // Looks up the column by name on each call and returns a reference into the one shared row, so
  // an assignment through it changes the row that is inserted next.
  auto Value = [&](const char16_t* Name) -> TKVRValue& {
    return *Row->Values().Items(Cursor->Columns().FindByName(Name, true)->Position());
  };
  static const char16_t* const Names[] = {u"Anna", u"Bert", u"alfred", u"Axel", u"Carl", u"Ada", u"Bob"};
  Database.StartTransaction({}, -1);
  for (int32_t I = 1; I <= Count; ++I) {
    // One row object serves every insert. Without this reset, IDs 11, 22 and so on, which get no
    // Name below, would carry the name of the row before them.
    Cursor->InitializeRow(*Row);
    Value(u"ID").SetAsInteger(I);
    // The product wraps at 32 bits before the remainder is taken, so Amount lies in 0..22 and
    // jumps about: ID 1 gets 11, ID 2 gets 10 and ID 3 gets 21. The tests below depend on this
    // spread, so a change here shifts which rows they select.
    Value(u"Amount").SetAsInteger(static_cast<int32_t>((uint32_t(I) * 2654435761u) % 23));
    // As 5 and 7 have no common factor, seven IDs in a row use all seven names: ID 1 takes index 5
    // and becomes "Ada1", ID 2 takes index 3 and becomes "Axel2". The appended ID makes each name
    // unique.
    if (I % 11 != 0) Value(u"Name").SetAsString(std::u16string(Names[(I * 5) % 7]) + Ascii(std::to_string(I)));
    Cursor->Insert(*Row);
  }
  Database.Commit(false, false);
}

// Walks the data set from its first record and so moves it: afterwards it stands at the end.
// Callers that need a certain record must position again.
std::vector<int32_t> VisibleIDs(TKVRDataSet& DataSet) {
  std::vector<int32_t> IDs;
  for (DataSet.First(); !DataSet.Eof(); DataSet.Next()) IDs.push_back(DataSet.FieldByName(u"ID")->AsInteger());
  return IDs;
}

// Reads the current record, so the data set has to be open and on a row.
int32_t ID(TKVRDataSet& DataSet) { return DataSet.FieldByName(u"ID")->AsInteger(); }

// Expected results come from the engine itself: Selected runs the condition as a WHERE clause, and
// the tests compare that list with what a filtered data set shows.
class KVRDataSetFilterTest : public DataSetDatabaseTest {
 protected:
  // IDs of a SELECT of column ID, in ID order.
  std::vector<int32_t> Selected(std::u16string_view Where) {
    // The ORDER BY matters because the vectors are compared element by element, not as sets.
    TTestDataSet Result(Query(u"SELECT \"ID\" FROM \"O\" WHERE " + std::u16string(Where) + u" ORDER BY \"ID\""));
    Result.Open();
    return VisibleIDs(Result);
  }
};
// Run as a test entry of its own: it takes long under the sanitizers.
class KVRDataSetFilterLargeTest : public KVRDataSetFilterTest {};

TEST_F(KVRDataSetFilterLargeTest, FilterShowsTheRowsOfTheSameWhere) {
  Start(csUnicode);
  FillOrders(*Database, 10000);
  const std::u16string Text = u"\"Amount\" > 10 AND \"Name\" LIKE 'A%'";
  const std::vector<int32_t> Expected = Selected(Text);
  // These bounds keep the comparison meaningful. Three of the seven names start with a capital A,
  // 12 of the 23 amounts exceed 10 and one name in eleven is missing, which gives roughly 2000 of
  // the 10000 rows.
  ASSERT_GT(Expected.size(), 1000u);
  ASSERT_LT(Expected.size(), 5000u);
  TTestDataSet DataSet(Table(u"O"));
  TWindow Window(DataSet, 20);
  DataSet.SetFilterText(Text);
  DataSet.SetFiltered(true);
  DataSet.Open();
  EXPECT_EQ(VisibleIDs(DataSet), Expected);
  // Case-insensitive matching takes "alfred" too.
  DataSet.SetFilterOptions(TFilterOptions{foCaseInsensitive});
  // The filter text stays the same and only the option changes, so the reference query has to fold
  // the case itself with UPPER.
  EXPECT_EQ(VisibleIDs(DataSet), Selected(u"\"Amount\" > 10 AND UPPER(\"Name\") LIKE 'A%'"));
}

// Takes one data set through the filter setters in sequence. Each step builds on the state left by
// the one before, so the order of the blocks matters.
TEST_F(KVRDataSetFilterTest, SettersOnOpenAndClosedDataSets) {
  Start(csAnsi);
  FillOrders(*Database, 60);
  const std::u16string Big = u"\"Amount\" > 15";
  const std::u16string Small = u"\"Amount\" < 4";
  TTestDataSet DataSet(Table(u"O"));
  DataSet.Open();
  const std::vector<int32_t> All = VisibleIDs(DataSet);
  ASSERT_EQ(All.size(), 60u);
  // Unfiltered: the text is only stored, the record stays.
  DataSet.First();
  DataSet.MoveBy(7);
  DataSet.SetFilterText(Big);
  EXPECT_EQ(ID(DataSet), 8);
  EXPECT_EQ(VisibleIDs(DataSet), All);
  DataSet.First();
  DataSet.MoveBy(7);
  // Switching the filter on goes to the first match even when the current record passes: ID 8 has
  // Amount 17 and matches, yet the data set lands on ID 3, whose Amount is 21.
  DataSet.SetFiltered(true);
  const std::vector<int32_t> BigIDs = Selected(Big);
  EXPECT_EQ(ID(DataSet), BigIDs.front());
  EXPECT_EQ(VisibleIDs(DataSet), BigIDs);
  // Filtered: a new text replaces the engine filter and moves to the first record.
  DataSet.Last();
  DataSet.SetFilterText(Small);
  const std::vector<int32_t> SmallIDs = Selected(Small);
  EXPECT_EQ(ID(DataSet), SmallIDs.front());
  EXPECT_EQ(VisibleIDs(DataSet), SmallIDs);
  // The same value of Filtered still moves.
  DataSet.Last();
  DataSet.SetFiltered(true);
  EXPECT_EQ(ID(DataSet), SmallIDs.front());
  // A text the engine cannot compile: its error, and the old filter goes on.
  DataSet.Last();
  try {
    DataSet.SetFilterText(u"\"Amount\" >");
    ADD_FAILURE() << "a broken filter was taken";
  } catch (const EKVRError& E) {
    EXPECT_NE(E.ErrorCode(), 0);
  }
  // After the failed call the property still returns the previous text, so it agrees with the
  // filter that is in effect.
  EXPECT_EQ(U8(DataSet.Filter()), U8(Small));
  EXPECT_EQ(VisibleIDs(DataSet), SmallIDs);
  // Off: every row again; closed and reopened filtered: the stored text applies at open.
  DataSet.SetFiltered(false);
  EXPECT_EQ(VisibleIDs(DataSet), All);
  DataSet.Close();
  DataSet.SetFilterText(Big);
  DataSet.SetFiltered(true);
  DataSet.Open();
  EXPECT_EQ(VisibleIDs(DataSet), BigIDs);
}

TEST_F(KVRDataSetFilterTest, FindWalksTheFilterAndLeavesTheDataSetUnfiltered) {
  Start(csUnicode);
  FillOrders(*Database, 40);
  const std::u16string Text = u"\"Amount\" > 15";
  const std::vector<int32_t> Matching = Selected(Text);
  // The cases below index Matching up to element 2 and need it to differ from both ends.
  ASSERT_GE(Matching.size(), 4u);
  TTestDataSet DataSet(Table(u"O"));
  TWindow Window(DataSet, 5);
  int32_t Scrolls = 0;
  DataSet.AfterScroll = [&](TDataSet&) { ++Scrolls; };
  DataSet.Open();
  DataSet.SetFilterText(Text);
  DataSet.First();
  // From the first record that does not match, FindNext lands on the next one that does.
  int32_t From = 1;
  while (std::find(Matching.begin(), Matching.end(), From) != Matching.end()) ++From;
  // ID 1 has Amount 11 and does not match, so From is 1; ID 2 has 10, and ID 3 with 21 is the
  // first match, so Next is 3.
  const int32_t Next = *std::upper_bound(Matching.begin(), Matching.end(), From);
  // A row after Next must exist, since the test later steps to Next + 1.
  ASSERT_LT(Next, 40);
  DataSet.MoveBy(From - 1);
  ASSERT_EQ(ID(DataSet), From);
  Scrolls = 0;
  ASSERT_TRUE(DataSet.FindNext());
  EXPECT_TRUE(DataSet.Found());
  EXPECT_EQ(ID(DataSet), Next);
  EXPECT_EQ(Scrolls, 1);
  EXPECT_FALSE(DataSet.Filtered());
  // Unfiltered again: the next record is the next row of the table.
  DataSet.Next();
  EXPECT_EQ(ID(DataSet), Next + 1);
  EXPECT_EQ(VisibleIDs(DataSet).size(), 40u);
  // Expected 0 means that nothing is found, which is unambiguous because IDs start at 1.
  struct TCase {
    bool Restart, Forward;
    int32_t Start, Expected;
  };
  // With Restart the search ignores the current record and begins at one end of the table, chosen
  // by Forward. Without it the search goes on from the current record: backward from the third
  // match gives the second, and forward from the last match gives nothing.
  const TCase Cases[] = {
      {true, true, 40, Matching.front()},
      {true, false, 1, Matching.back()},
      {false, false, Matching[2], Matching[1]},
      {false, true, Matching.back(), 0},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Start);
    ASSERT_TRUE(DataSet.Locate(u"ID", {Variant::FromInteger(C.Start)}, {}));
    // Locate scrolls as well, so the count restarts after it and covers FindRecord alone.
    Scrolls = 0;
    const bool Found = DataSet.FindRecord(C.Restart, C.Forward);
    EXPECT_EQ(Found, C.Expected != 0);
    EXPECT_EQ(DataSet.Found(), Found);
    // A failed search leaves the record where it was and raises no AfterScroll.
    EXPECT_EQ(ID(DataSet), Found ? C.Expected : C.Start);
    EXPECT_EQ(Scrolls, Found ? 1 : 0);
    EXPECT_FALSE(DataSet.Filtered());
  }
  // A filtered data set finds within its filter and stays filtered.
  DataSet.SetFiltered(true);
  ASSERT_TRUE(DataSet.FindLast());
  EXPECT_EQ(ID(DataSet), Matching.back());
  EXPECT_TRUE(DataSet.Filtered());
  EXPECT_EQ(VisibleIDs(DataSet), Matching);
}

// ---- Locate and Lookup ----

constexpr char16_t CreateLocate[] =
    u"CREATE TABLE \"L\" (\"ID\" INTEGER, \"A\" INTEGER, \"B\" VARCHAR(10), \"Name\" VARCHAR(10), "
    u"CONSTRAINT \"Key\" PRIMARY KEY (\"ID\"))";
// The rows are chosen to tell the search modes apart. "Apple" comes first and "Ap" last, so the
// prefix "Ap" finds ID 1 while the whole key finds ID 5. IDs 1 and 2 share A = 1 and differ in B,
// which is NULL in ID 2.
constexpr char16_t FillLocate[] =
    u"INSERT INTO \"L\" VALUES (1, 1, 'one', 'Apple'), (2, 1, NULL, 'apricot'), (3, 2, 'two', 'Banana'), "
    u"(4, 12, NULL, 'Cherry'), (5, 120, 'x', 'Ap')";

struct TLocateCase {
  const char* Label;
  const char16_t* Fields;
  std::vector<Variant> Values;
  TLocateOptions Options;
  int32_t Expected;  // 0: not found
};

TEST_F(KVRDataSetFilterTest, LocateCases) {
  // Fields without a value are searched as NULL, so A;B with the single value 1 skips ID 1, whose
  // B is 'one', and finds ID 2. Surplus values are ignored. All fields must match in the same row:
  // A = 2 is in ID 3 and 'one' in ID 1, so that pair is missing.
  const TLocateCase Cases[] = {
      {"missing key", u"ID", {Variant::FromInteger(9)}, {}, 0},
      {"missing value of a column without an index", u"A", {Variant::FromInteger(7)}, {}, 0},
      {"missing text", u"Name", {Variant::FromUString(u"Plum")}, {}, 0},
      {"missing pair", u"A;B", {Variant::FromInteger(2), Variant::FromUString(u"one")}, {}, 0},
      {"missing prefix", u"Name", {Variant::FromUString(u"Bx")}, {loPartialKey}, 0},
      {"one value for two fields searches B null", u"A;B", {Variant::FromInteger(1)}, {}, 2},
      {"both values", u"A;B", {Variant::FromInteger(1), Variant::FromUString(u"one")}, {}, 1},
      {"blanks around names", u"  A ; B ", {Variant::FromInteger(1), Variant::FromUString(u"one")}, {}, 1},
      {"more values than fields", u"A", {Variant::FromInteger(2), Variant::FromUString(u"zz")}, {}, 3},
      {"partial key on text", u"Name", {Variant::FromUString(u"Ap")}, {loPartialKey}, 1},
      {"whole key on text", u"Name", {Variant::FromUString(u"Ap")}, {}, 5},
      {"partial and case-insensitive", u"Name", {Variant::FromUString(u"APR")}, {loPartialKey, loCaseInsensitive}, 2},
      {"case-insensitive", u"Name", {Variant::FromUString(u"APRICOT")}, {loCaseInsensitive}, 2},
      {"partial key on an integer is exact", u"A", {Variant::FromInteger(12)}, {loPartialKey}, 4},
      {"text after an integer", u"A;Name", {Variant::FromInteger(1), Variant::FromUString(u"apr")}, {loPartialKey}, 2},
  };
  // Each pass creates the table again and so relies on Start providing a database without it. The
  // data set and its window are local to the pass and are gone before the next Start.
  for (int32_t CharacterSet : {csAnsi, csUnicode}) {
    Start(CharacterSet);
    Run(CreateLocate);
    Run(FillLocate);
    TTestDataSet DataSet(Table(u"L"));
    TWindow Window(DataSet, 3);
    int32_t Before = 0, After = 0;
    DataSet.BeforeScroll = [&](TDataSet&) { ++Before; };
    DataSet.AfterScroll = [&](TDataSet&) { ++After; };
    DataSet.Open();
    for (const TLocateCase& C : Cases) {
      SCOPED_TRACE(C.Label);
      // Every case starts from ID 5, so a hit on an earlier row shows that Locate searches the
      // whole table and not just what follows the current record.
      DataSet.Last();
      ASSERT_EQ(ID(DataSet), 5);
      Before = After = 0;
      EXPECT_EQ(DataSet.Locate(C.Fields, C.Values, C.Options), C.Expected != 0);
      EXPECT_EQ(ID(DataSet), C.Expected != 0 ? C.Expected : 5);
      // BeforeScroll fires before the outcome is known, hence once even for a miss. AfterScroll
      // needs a hit, but not a change of record: "whole key on text" finds ID 5 while already on
      // it and still counts one.
      EXPECT_EQ(Before, 1);
      EXPECT_EQ(After, C.Expected != 0 ? 1 : 0);
      // The window around the found record is whole.
      DataSet.Next();
      // From ID 5, whether found or kept after a miss, Next has nowhere to go and the record stays
      // 5.
      EXPECT_EQ(ID(DataSet), C.Expected != 0 && C.Expected < 5 ? C.Expected + 1 : 5);
    }
  }
}

TEST_F(KVRDataSetFilterTest, LocateAndLookupFailures) {
  Start(csUnicode);
  Run(CreateLocate);
  Run(FillLocate);
  TTestDataSet DataSet(Table(u"L"));
  DataSet.SetName(u"Locator");
  DataSet.Open();
  // Blanks and line breaks alone count as no field name, just like an empty list.
  for (const char16_t* Fields : {u"", u"  \r\n "}) {
    try {
      DataSet.Locate(Fields, {Variant::FromInteger(1)}, {});
      ADD_FAILURE() << "no fields were accepted";
    } catch (const EDatabaseError& E) {
      EXPECT_EQ(U8(E.Message()), "No fields specified for locate");
    }
  }
  // One unknown name is enough to fail the call, even when a known column precedes it. The engine
  // error also carries the name set on the data set above.
  for (const char16_t* Fields : {u"Nope", u"A;Nope"}) {
    try {
      DataSet.Lookup(Fields, {Variant::FromInteger(1)}, u"Name");
      ADD_FAILURE() << "an unknown column was accepted";
    } catch (const EKVRError& E) {
      EXPECT_EQ(E.ErrorCode(), 401);
      EXPECT_EQ(U8(E.ComponentName()), "Locator");
    }
  }
}

TEST_F(KVRDataSetFilterTest, LookupNeitherMovesNorScrolls) {
  Start(csAnsi);
  Run(CreateLocate);
  Run(FillLocate);
  TTestDataSet DataSet(Table(u"L"));
  TWindow Window(DataSet, 2);
  // The test owns this field through the unique_ptr and attaches it before Open; it is released at
  // the end, after Close.
  auto Twice = std::make_unique<TIntegerField>(nullptr);
  Twice->SetFieldName(u"Twice");
  Twice->SetFieldKind(fkCalculated);
  Twice->SetDataSet(&DataSet);
  DataSet.OnCalcFields = [](TDataSet& D) {
    D.FieldByName(u"Twice")->SetAsInteger(D.FieldByName(u"A")->AsInteger() * 2);
  };
  int32_t Scrolls = 0;
  // Both events feed one counter, so a single check for zero covers them.
  DataSet.BeforeScroll = [&](TDataSet&) { ++Scrolls; };
  DataSet.AfterScroll = [&](TDataSet&) { ++Scrolls; };
  DataSet.Open();
  DataSet.Next();
  ASSERT_EQ(ID(DataSet), 2);
  Scrolls = 0;
  EXPECT_TRUE(DataSet.Lookup(u"ID", {Variant::FromInteger(99)}, u"Name").VarType() == vtNull);
  // Cherry exists but its B is NULL, so the result looks the same as for the missing key above: a
  // null from Lookup does not tell the two apart.
  EXPECT_EQ(U8(DataSet.Lookup(u"Name", {Variant::FromUString(u"Cherry")}, u"B").VarType() == vtNull ? u"null" : u"?"),
            "null");
  EXPECT_EQ(U8(DataSet.Lookup(u"A;B", {Variant::FromInteger(2), Variant::FromUString(u"two")}, u"Name").Text()),
            "Banana");
  // The calculated field is worked out for the row found, not the current one: ID 4 has A = 12,
  // which gives 24.
  EXPECT_EQ(DataSet.Lookup(u"ID", {Variant::FromInteger(4)}, u"Twice").Int(), 24);
  const std::vector<Variant> Both = DataSet.LookupValues(u"ID", {Variant::FromInteger(5)}, u"Name;A");
  ASSERT_EQ(Both.size(), 2u);
  EXPECT_EQ(U8(Both[0].Text()), "Ap");
  EXPECT_EQ(Both[1].Int(), 120);
  // Here a miss can be recognised, as the vector is empty instead of holding one value per field.
  EXPECT_TRUE(DataSet.LookupValues(u"ID", {Variant::FromInteger(6)}, u"Name;A").empty());
  EXPECT_EQ(Scrolls, 0);
  EXPECT_EQ(ID(DataSet), 2);
  // The current record keeps its own calculated value, 1 * 2, although the lookup of ID 4 ran the
  // same handler for another row.
  EXPECT_EQ(DataSet.FieldByName(u"Twice")->AsInteger(), 2);
  // Stepping on to ID 3 shows that the lookups did not disturb the read position behind the
  // current record either.
  DataSet.Next();
  EXPECT_EQ(ID(DataSet), 3);
  DataSet.Close();
  Twice.reset();
}

// ---- OnFilterRecord ----

struct TFilterFault : std::runtime_error {
  // A type of its own lets EXPECT_THROW accept just the exception of the handler, and shows that
  // it reaches the caller unchanged.
  TFilterFault() : std::runtime_error("filter fault") {}
};

TEST_F(KVRDataSetFilterTest, RecordHandlerJudgesRowsAndItsFailureEndsTheMove) {
  Start(csUnicode);
  FillOrders(*Database, 12);
  TTestDataSet DataSet(Table(u"O"));
  bool Throw = false;
  // The handler captures Throw by reference, so the test can switch the failure on and off without
  // installing it again.
  DataSet.SetOnFilterRecord([&](TDataSet& D, bool& Accept) {
    const int32_t Row = D.FieldByName(u"ID")->AsInteger();
    if (Throw && Row == 5) throw TFilterFault();
    Accept = Row % 2 == 0 || Throw;
  });
  DataSet.Open();
  // Not filtered: the handler is kept but not asked.
  EXPECT_EQ(VisibleIDs(DataSet).size(), 12u);
  DataSet.SetFiltered(true);
  EXPECT_EQ(VisibleIDs(DataSet), (std::vector<int32_t>{2, 4, 6, 8, 10, 12}));
  // Together with a text: both must accept.
  DataSet.SetFilterText(u"\"ID\" > 6");
  EXPECT_EQ(VisibleIDs(DataSet), (std::vector<int32_t>{8, 10, 12}));
  DataSet.SetFilterText(u"");
  // Filtered stays on here; with no handler left to reject the odd IDs, all 12 rows come back.
  DataSet.SetOnFilterRecord(nullptr);
  EXPECT_EQ(VisibleIDs(DataSet).size(), 12u);
  DataSet.SetOnFilterRecord([&](TDataSet& D, bool& Accept) {
    const int32_t Row = D.FieldByName(u"ID")->AsInteger();
    if (Throw && Row == 5) throw TFilterFault();
    Accept = true;
  });
  // The window size decides when row 5 is read. With one record, Next from ID 4 has to fetch it at
  // once; with four, the move past the loaded rows does.
  for (int32_t Window : {1, 4}) {
    SCOPED_TRACE(Window);
    TWindow Link(DataSet, Window);
    // The failure must be off while the data set goes to ID 4, because filling the window may
    // already read row 5.
    Throw = false;
    DataSet.First();
    DataSet.MoveBy(3);
    ASSERT_EQ(ID(DataSet), 4);
    Throw = true;
    if (Window == 1) {
      EXPECT_THROW(DataSet.Next(), TFilterFault);
      EXPECT_EQ(ID(DataSet), 4);
      // A second attempt fails in the same way, so the first failure neither skipped row 5 nor
      // moved the current record.
      EXPECT_THROW(DataSet.Next(), TFilterFault);
      EXPECT_EQ(ID(DataSet), 4);
    } else {
      // The window already holds rows 1 to 4; reading on past them meets row 5.
      EXPECT_THROW(DataSet.MoveBy(2), TFilterFault);
      EXPECT_EQ(ID(DataSet), 4);
    }
    // Once the handler accepts again, Next delivers ID 5: the aborted move lost no row.
    Throw = false;
    DataSet.Next();
    EXPECT_EQ(ID(DataSet), 5);
  }
}

TEST_F(KVRDataSetFilterTest, SavedFilterStateComesBack) {
  Start(csAnsi);
  FillOrders(*Database, 30);
  const std::u16string Text = u"\"Amount\" > 12";
  TTestDataSet DataSet(Table(u"O"));
  DataSet.SetFilterText(Text);
  DataSet.SetFilterOptions(TFilterOptions{foCaseInsensitive});
  DataSet.SetFiltered(true);
  DataSet.Open();
  const std::vector<int32_t> Matching = VisibleIDs(DataSet);
  // The filter has to hide something, or the comparison after the restore would prove nothing.
  ASSERT_LT(Matching.size(), 30u);
  TTestDataSet& Probe = DataSet;
  // Saving also resets the live settings: the text, the options and Filtered are back at their
  // defaults until RestoreFilterState is called.
  Probe.SaveFilterState();
  EXPECT_FALSE(DataSet.Filtered());
  EXPECT_TRUE(DataSet.Filter().empty());
  EXPECT_TRUE(DataSet.FilterOptions() == TFilterOptions());
  Probe.RestoreFilterState();
  EXPECT_TRUE(DataSet.Filtered());
  EXPECT_EQ(U8(DataSet.Filter()), U8(Text));
  EXPECT_TRUE(DataSet.FilterOptions() == TFilterOptions{foCaseInsensitive});
  EXPECT_EQ(VisibleIDs(DataSet), Matching);
  // Clearing resets the same three settings, and the open data set shows all 30 rows at once
  // without being reopened.
  Probe.ClearFilterState();
  EXPECT_FALSE(DataSet.Filtered());
  EXPECT_TRUE(DataSet.Filter().empty());
  EXPECT_EQ(VisibleIDs(DataSet).size(), 30u);
}

}  // namespace
}  // namespace kvr::test
