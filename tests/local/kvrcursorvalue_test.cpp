// The cursor values of FROM sources over a real local database: opening through the evaluator's table
// reference hook, the closed-cursor error, the temporary-view bracket, and the nested-loop joins of a
// hand-built FROM clause of three sources whose join conditions are query filters on the inner
// sources' cursors, as the query manager makes them.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/local/database/kvrreadlockhold.h"
#include "engine/local/exec/kvrqueryvalues.h"
#include "engine/values/kvrcontained.h"
#include "engine/values/kvrcursorrow.h"
#include "kvrcursorvalue_fixtures.h"

namespace kvr::test {
namespace {

// A join of the fixture: Inner's column InnerColumn equal to Outer's column at OuterPosition (no
// condition for a CROSS JOIN). The join hangs off From.
struct TJoinSpec {
  char From;
  TKVRTokenOperator Operator;
  char Inner;
  const char16_t* InnerColumn = u"";
  char Outer = 0;
  int32_t OuterPosition = 0;
};

// The three sources, in FROM order: A(K) 1, 2, 3; B(AK, V) (1,1) (1,2) (3,3) indexed on AK; C(AK, W)
// (1,100) (1,101) (2,200) (3,300) indexed on AK. Indexes as asked (without: conditions are scanned).
class CursorValueTest : public ::testing::Test {
 protected:
  CursorValueTest() { Db.Session->Login(u"Administrator", KVRDefaultAdminPassword); }

  TKVRLocalExprEvaluator& E() { return From.Evaluator(); }

  void MakeTables(bool Indexed = true) {
    TKVRBaseTable* A = Db.CreateTable(u"A", {{u"K"}}, {});
    TKVRBaseTable* B = Db.CreateTable(u"B", {{u"AK"}, {u"V"}},
                                      Indexed ? std::vector<TFilterIndex>{{u"BAK", itIndex, {u"AK"}, {}}} : std::vector<TFilterIndex>{});
    TKVRBaseTable* C = Db.CreateTable(u"C", {{u"AK"}, {u"W"}},
                                      Indexed ? std::vector<TFilterIndex>{{u"CAK", itIndex, {u"AK"}, {}}} : std::vector<TFilterIndex>{});
    Fill(A, {{1}, {2}, {3}});
    Fill(B, {{1, 1}, {1, 2}, {3, 3}});
    Fill(C, {{1, 100}, {1, 101}, {2, 200}, {3, 300}});
  }

  void Fill(TKVRBaseTable* Table, const std::vector<std::vector<int32_t>>& Rows) {
    TKVRTableManager& Manager = Db.OpenManager(Table);
    for (const std::vector<int32_t>& Row : Rows)
      TFilterDatabase::Insert(Manager, [&](TKVRRowValues& Values) {
        for (size_t I = 0; I < Row.size(); ++I) Values.Items(static_cast<int32_t>(I + 1))->SetAsInteger(Row[I]);
      });
    Manager.Close(false, false, true);
  }

  void MakeSources(const std::vector<std::u16string>& Names) { From.MakeSources(Names); }
  TKVRExprToken& Source(char Name) { return From.Source(Name - 'A'); }
  TKVRCursorValue& Value(char Name) { return From.Value(Name - 'A'); }
  void OpenAll() { From.OpenAll(); }
  void AddJoin(const TJoinSpec& Spec) {
    From.AddJoin(Spec.From - 'A', Spec.Operator, Spec.Inner - 'A', Spec.InnerColumn, Spec.Outer ? Spec.Outer - 'A' : 0,
                 Spec.OuterPosition);
  }

  // "A1 B1,2 C-": each source's values but the row identifier, "-" for a source off its rows.
  std::string Combination() {
    std::string Text;
    for (int32_t I = 0; I < From.Sources->NumArguments(); ++I) {
      TKVRExprToken& Each = From.Source(I);
      TKVRCursorRow& Row = *static_cast<TKVRCursorValue*>(Each.Value())->ActiveRow();
      if (!Text.empty()) Text += ' ';
      Text += Utf16ToUtf8(Each.Name());
      if (Row.Number() == 0) {
        Text += '-';
        continue;
      }
      for (int32_t C = 1; C < Row.Values().Count(); ++C) {
        if (C > 1) Text += ',';
        Text += std::to_string(Row.Values().Items(C)->AsInteger());
      }
    }
    return Text;
  }

  // The combinations source A walks through, forwards (FirstRow, NextRow) or backwards.
  std::vector<std::string> Walk(bool Forward) {
    TKVRCursorValue& Driver = Value('A');
    std::vector<std::string> Result;
    bool Continue = true;
    bool Found = Forward ? Driver.FirstRow(false, Continue) : Driver.LastRow(false, Continue);
    while (Found && Result.size() < 100) {
      Result.push_back(Combination());
      Found = Forward ? Driver.NextRow(false, Continue) : Driver.PriorRow(false, Continue);
    }
    EXPECT_TRUE(Continue);
    return Result;
  }

  template <class F>
  static std::pair<int32_t, std::u16string> Failure(F&& Call) {
    try {
      Call();
    } catch (const EKVRException& Error) {
      return {Error.ErrorCode(), Error.Message()};
    }
    return {0, u""};
  }

  TFilterDatabase Db;
  TJoinSources From{Db};
};

// ---- Joins ----

struct TJoinCase {
  const char* Name;
  std::vector<TJoinSpec> Joins;
  std::vector<std::string> Combinations;
};

class CursorValueJoinTest : public CursorValueTest, public ::testing::WithParamInterface<TJoinCase> {};

TEST_P(CursorValueJoinTest, WalksTheCombinationsForwardsAndBackwards) {
  const TJoinCase& Case = GetParam();
  MakeTables();
  MakeSources({u"A", u"B", u"C"});
  OpenAll();
  for (const TJoinSpec& Join : Case.Joins) AddJoin(Join);
  EXPECT_EQ(Walk(true), Case.Combinations);
  std::vector<std::string> Backwards(Case.Combinations.rbegin(), Case.Combinations.rend());
  EXPECT_EQ(Walk(false), Backwards);
  // A second walk finds the same: every join is positioned afresh.
  EXPECT_EQ(Walk(true), Case.Combinations);
}

// Walked while a statement's hold keeps the read locks from step to step, as a query's rows are
// produced, the keys met again are answered from what the searches kept: the same combinations in
// both directions, also where the inner source has joins of its own, a key has several rows or none.
TEST_P(CursorValueJoinTest, KeysMetAgainUnderAKeptReadLockGiveTheSameCombinations) {
  const TJoinCase& Case = GetParam();
  MakeTables();
  MakeSources({u"A", u"B", u"C"});
  OpenAll();
  for (const TJoinSpec& Join : Case.Joins) AddJoin(Join);
  const std::vector<std::string> Backwards(Case.Combinations.rbegin(), Case.Combinations.rend());
  TKVRReadLockHold Hold(true);
  for (int32_t Round = 0; Round < 3; ++Round) {
    SCOPED_TRACE(Round);
    EXPECT_EQ(Walk(true), Case.Combinations);
    EXPECT_EQ(Walk(false), Backwards);
  }
}

// A walk whose joins all took rows kept from earlier searches goes on to outer rows whose keys have
// several inner rows or none: each is positioned afresh and every combination found, also once an
// inner table gained a row for a key whose one row was kept.
TEST_F(CursorValueTest, AfterEveryJoinTookAKeptRowTheNextKeysFindAllTheirRows) {
  TKVRBaseTable* D = Db.CreateTable(u"D", {{u"K"}}, {});
  TKVRBaseTable* E = Db.CreateTable(u"E", {{u"AK"}, {u"V"}}, {{u"EAK", itIndex, {u"AK"}, {}}});
  TKVRBaseTable* F = Db.CreateTable(u"F", {{u"AK"}, {u"W"}}, {{u"FAK", itIndex, {u"AK"}, {}}});
  Fill(D, {{3}, {1}, {3}, {2}, {3}});
  Fill(E, {{1, 1}, {1, 2}, {3, 3}});
  Fill(F, {{1, 100}, {2, 200}, {3, 300}});
  MakeSources({u"D", u"E", u"F"});
  OpenAll();
  AddJoin({'A', toINNERJOIN, 'B', u"AK", 'A', 1});
  AddJoin({'A', toINNERJOIN, 'C', u"AK", 'A', 1});
  const struct {
    const char* Name;
    std::vector<std::vector<int32_t>> AddedToE;
    std::vector<std::string> Combinations;
  } Cases[] = {
      {"AsFilled",
       {},
       {"D3 E3,3 F3,300", "D1 E1,1 F1,100", "D1 E1,2 F1,100", "D3 E3,3 F3,300", "D3 E3,3 F3,300"}},
      {"AfterASecondRowOfKey3",
       {{3, 4}},
       {"D3 E3,3 F3,300", "D3 E3,4 F3,300", "D1 E1,1 F1,100", "D1 E1,2 F1,100", "D3 E3,3 F3,300",
        "D3 E3,4 F3,300", "D3 E3,3 F3,300", "D3 E3,4 F3,300"}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    if (!Case.AddedToE.empty()) Fill(E, Case.AddedToE);
    TKVRReadLockHold Hold(true);
    for (int32_t Round = 0; Round < 3; ++Round) {
      SCOPED_TRACE(Round);
      EXPECT_EQ(Walk(true), Case.Combinations);
    }
  }
}

// Inside a scope that keeps locks, a table whose files stay as last seen is not read-locked at all
// (the lock is deferred): an inner source takes the rows earlier searches kept only after the look
// at the files its search makes first, so the rows another session changed in between are read as
// they are now, in the same scope.
TEST_F(CursorValueTest, KeptRowsTakenWithoutAKeptLockFollowAnotherSessionsChanges) {
  TKVRBaseTable* D = Db.CreateTable(u"D", {{u"K"}}, {});
  TKVRBaseTable* E = Db.CreateTable(u"E", {{u"AK"}, {u"V"}}, {{u"EAK", itIndex, {u"AK"}, {}}});
  Fill(D, {{1}, {2}, {3}});
  Fill(E, {{1, 10}, {2, 20}, {3, 30}});
  TTestSession Other(Db.Engine);
  Other.Settings().SetConfigPath(Utf8ToUtf16(Db.Folder.Path() + "/"));
  Other.Open(u"host:2", u"S2", u"");
  Other.Login(u"Administrator", KVRDefaultAdminPassword);
  TKVRLocalDatabaseManager& OtherDatabase = *Other.GetDatabaseManager(FindDatabase(Other, u"D"));
  OtherDatabase.Open(ltShared);
  TKVRBaseTable* SameE = FindTable(OtherDatabase, u"E");
  auto& OtherE = *static_cast<TKVRTableManager*>(OtherDatabase.TableManagers().Open(SameE, ltShared));
  const auto Store = [&](int32_t Key, int32_t Value) {
    TFilterDatabase::Insert(OtherE, [&](TKVRRowValues& Values) {
      Values.Items(1)->SetAsInteger(Key);
      Values.Items(2)->SetAsInteger(Value);
    });
  };
  MakeSources({u"D", u"E"});
  OpenAll();
  AddJoin({'A', toINNERJOIN, 'B', u"AK", 'A', 1});
  std::vector<std::string> Before = Walk(true);
  ASSERT_EQ(Before, (std::vector<std::string>{"D1 E1,10", "D2 E2,20", "D3 E3,30"}));
  const struct {
    const char* Name;
    std::function<void()> Change;
    std::vector<std::string> Combinations;
  } Cases[] = {
      {"ARowDeleted", [&] { TFilterDatabase::Delete(OtherE, 2); }, {"D1 E1,10", "D3 E3,30"}},
      // In the slot the deleted row freed: it comes first among the rows of its key.
      {"ASecondRowOfAKey", [&] { Store(3, 31); }, {"D1 E1,10", "D3 E3,31", "D3 E3,30"}},
      {"ADeletedKeyBack", [&] { Store(2, 22); }, {"D1 E1,10", "D2 E2,22", "D3 E3,31", "D3 E3,30"}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TKVRReadLockHold Hold(true);
    // Every row as last seen: the walk takes no read lock of the table, and the scope keeps none.
    const uint32_t Grants = E->ReadLockGrants();
    EXPECT_EQ(Walk(true), Before);
    EXPECT_EQ(E->ReadLockGrants(), Grants);
    EXPECT_FALSE(E->LockState().Contains(lsReadLocked));
    Case.Change();
    EXPECT_EQ(Walk(true), Case.Combinations);
    Before = Case.Combinations;
  }
  OtherE.Close(false, true, true);
  OtherDatabase.Close(false);
}

// Under a kept read lock the rows taken for later outer rows are those of each join's own key, read
// in place in the outer row: with two key columns of different values each join finds the rows of
// its column, and a join keyed by an inner source's column reads that source's row.
TEST_F(CursorValueTest, KeptRowsTakenForLaterOuterRowsFollowEachJoinsOwnKey) {
  TKVRBaseTable* D = Db.CreateTable(u"D", {{u"K1"}, {u"K2"}}, {});
  TKVRBaseTable* E = Db.CreateTable(u"E", {{u"AK"}, {u"V"}}, {{u"EAK", itIndex, {u"AK"}, {}}});
  TKVRBaseTable* F = Db.CreateTable(u"F", {{u"AK"}, {u"W"}}, {{u"FAK", itIndex, {u"AK"}, {}}});
  Fill(D, {{1, 3}, {2, 1}, {1, 3}, {2, 1}, {3, 2}, {3, 2}});
  Fill(E, {{1, 3}, {2, 1}, {3, 2}});
  Fill(F, {{1, 100}, {2, 200}, {3, 300}});
  const struct {
    const char* Name;
    TJoinSpec ToF;
    std::vector<std::string> Combinations;
  } Cases[] = {
      {"EachOnAColumnOfTheOuterRow",
       {'A', toINNERJOIN, 'C', u"AK", 'A', 1},
       {"D1,3 E3,2 F1,100", "D2,1 E1,3 F2,200", "D1,3 E3,2 F1,100", "D2,1 E1,3 F2,200", "D3,2 E2,1 F3,300",
        "D3,2 E2,1 F3,300"}},
      {"OneOnAColumnOfTheOtherInnerSource",
       {'A', toINNERJOIN, 'C', u"AK", 'B', 2},
       {"D1,3 E3,2 F2,200", "D2,1 E1,3 F3,300", "D1,3 E3,2 F2,200", "D2,1 E1,3 F3,300", "D3,2 E2,1 F1,100",
        "D3,2 E2,1 F1,100"}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    MakeSources({u"D", u"E", u"F"});
    OpenAll();
    AddJoin({'A', toINNERJOIN, 'B', u"AK", 'A', 2});
    AddJoin(Case.ToF);
    TKVRReadLockHold Hold(true);
    for (int32_t Round = 0; Round < 3; ++Round) {
      SCOPED_TRACE(Round);
      EXPECT_EQ(Walk(true), Case.Combinations);
    }
  }
}

// The inner rows are taken from one walk over them at the second key searched when at least as
// many keys as the inner table has rows are expected, and only once sixteen keys, one in eight of
// the rows, were searched otherwise: a key no outer row had is then answered without a search, its
// row the one the key names.
TEST_F(CursorValueTest, WithAKeyExpectedForEveryInnerRowTheInnerRowsAreWalkedSooner) {
  TKVRBaseTable* E = Db.CreateTable(u"E", {{u"AK"}, {u"V"}}, {{u"EAK", itIndex, {u"AK"}, {}}});
  std::vector<std::vector<int32_t>> Inner;
  for (int32_t K = 1; K <= 200; ++K) Inner.push_back({K, K * 10});
  Fill(E, Inner);
  const struct {
    const char16_t* Name;
    int32_t OuterKeys;
    int32_t Expected;
    bool Walked;
  } Cases[] = {{u"NoneExpected", 20, 0, false},     {u"OneFewerThanTheRows", 20, 199, false},
               {u"AsManyAsTheRows", 20, 200, true}, {u"TwoKeysOfAsManyAsTheRows", 2, 200, true},
               {u"OneKeyOfAsManyAsTheRows", 1, 200, false}};
  for (const auto& Case : Cases) {
    const std::string Name = Utf16ToUtf8(Case.Name);
    SCOPED_TRACE(Name);
    // The outer keys 7, 14, 21 and on: none is 3.
    TKVRBaseTable* D = Db.CreateTable(Case.Name, {{u"K"}}, {});
    std::vector<std::vector<int32_t>> Outer;
    for (int32_t K = 1; K <= Case.OuterKeys; ++K) Outer.push_back({K * 7});
    Fill(D, Outer);
    MakeSources({Case.Name, u"E"});
    OpenAll();
    TKVRExprToken& Join = From.AddJoin(0, toINNERJOIN, 1, u"AK", 0, 1);
    TKVRExprFilter& Filter = *static_cast<TKVRLocalFilter*>(Join.FilterObject())->AsExprFilter();
    Filter.SetExpectedEqualSearches(Case.Expected);
    TKVRReadLockHold Hold(true);
    const std::vector<std::string> Combinations = Walk(true);
    ASSERT_EQ(Combinations.size(), static_cast<size_t>(Case.OuterKeys));
    const std::string Last = std::to_string(Case.OuterKeys * 7);
    EXPECT_EQ(Combinations.front(), Name + "7 E7,70");
    EXPECT_EQ(Combinations.back(), Name + Last + " E" + Last + "," + Last + "0");
    Value('A').ActiveRow()->Values().Items(1)->SetAsInteger(3);
    std::vector<int32_t> Rows;
    EXPECT_EQ(Filter.KeptEqualRows(Filter.TableManager().UpdateCounter(), Rows), Case.Walked);
    if (Case.Walked) {
      EXPECT_EQ(Rows, std::vector<int32_t>{3});
    }
  }
}

// With no keys expected, a table of under 128 rows is walked once keys for one row in eight of it
// were searched, and not a key sooner; one of fewer than sixteen rows at its first key: a key no
// outer row had is then answered without a search.
TEST_F(CursorValueTest, ASmallInnerTableIsWalkedOnceOneKeyInEightOfItsRowsWasSought) {
  const struct {
    int32_t InnerRows;
    int32_t OuterKeys;
    bool Walked;
  } Cases[] = {{10, 1, true},    {15, 1, true},    {16, 2, false},   {16, 3, true},
               {127, 15, false}, {127, 16, true}, {128, 16, false}, {128, 17, true}};
  int32_t Made = 0;
  for (const auto& Case : Cases) {
    SCOPED_TRACE(std::to_string(Case.InnerRows) + " rows, " + std::to_string(Case.OuterKeys) + " keys");
    const std::u16string Number = Utf8ToUtf16(std::to_string(++Made));
    TKVRBaseTable* D = Db.CreateTable(u"D" + Number, {{u"K"}}, {});
    TKVRBaseTable* E = Db.CreateTable(u"E" + Number, {{u"AK"}, {u"V"}}, {{u"EAK" + Number, itIndex, {u"AK"}, {}}});
    std::vector<std::vector<int32_t>> Outer, Inner;
    // The outer keys are the inner table's last ones, so that key 1 is none of them.
    for (int32_t K = 0; K < Case.OuterKeys; ++K) Outer.push_back({Case.InnerRows - K});
    for (int32_t K = 1; K <= Case.InnerRows; ++K) Inner.push_back({K, K * 10});
    Fill(D, Outer);
    Fill(E, Inner);
    MakeSources({u"D" + Number, u"E" + Number});
    OpenAll();
    TKVRExprToken& Join = From.AddJoin(0, toINNERJOIN, 1, u"AK", 0, 1);
    TKVRExprFilter& Filter = *static_cast<TKVRLocalFilter*>(Join.FilterObject())->AsExprFilter();
    TKVRReadLockHold Hold(true);
    const std::vector<std::string> Combinations = Walk(true);
    ASSERT_EQ(Combinations.size(), static_cast<size_t>(Case.OuterKeys));
    // "D<n><key> E<n><key>,<key * 10>" for the last outer row's key.
    const std::string Tag = std::to_string(Made), Key = std::to_string(Case.InnerRows - Case.OuterKeys + 1);
    EXPECT_EQ(Combinations.back(), "D" + Tag + Key + " E" + Tag + Key + "," + Key + "0");
    Value('A').ActiveRow()->Values().Items(1)->SetAsInteger(1);
    std::vector<int32_t> Rows;
    EXPECT_EQ(Filter.KeptEqualRows(Filter.TableManager().UpdateCounter(), Rows), Case.Walked);
    if (Case.Walked) {
      EXPECT_EQ(Rows, std::vector<int32_t>{1});
    }
  }
}

// Wide inner rows get fewer copy slots than the table has rows (about 64 for these 100), so that
// rows share a slot: a row met again is taken from its slot only while the slot holds that row, and
// a slot no row was copied into yet answers for none; every outer row finds its own key's row.
TEST_F(CursorValueTest, InnerRowsSharingACopySlotEachGiveTheirOwnRow) {
  TKVRBaseTable* D = Db.CreateTable(u"D", {{u"K"}}, {});
  std::vector<TFilterColumn> Columns{{u"AK"}, {u"V"}};
  for (const char16_t* Pad : {u"P1", u"P2", u"P3", u"P4"}) Columns.push_back({Pad, dtCharacter, 1000});
  TKVRBaseTable* E = Db.CreateTable(u"E", Columns, {{u"EAK", itIndex, {u"AK"}, {}}});
  std::vector<std::vector<int32_t>> Inner, Outer;
  for (int32_t K = 1; K <= 100; ++K) Inner.push_back({K, K * 10, K, K, K, K});
  // Keys 1 to 40, 61 to 100, then 1 to 20 again: each slot meets the rows that share it in turn.
  std::vector<std::string> Expected;
  for (int32_t I = 0; I < 100; ++I) {
    const int32_t K = I < 40 ? I + 1 : I < 80 ? I + 21 : I - 79;
    Outer.push_back({K});
    const std::string Key = std::to_string(K);
    Expected.push_back("D" + Key + " E" + Key + "," + Key + "0," + Key + "," + Key + "," + Key + "," + Key);
  }
  Fill(E, Inner);
  Fill(D, Outer);
  MakeSources({u"D", u"E"});
  OpenAll();
  From.AddJoin(0, toINNERJOIN, 1, u"AK", 0, 1);
  TKVRReadLockHold Hold(true);
  for (int32_t Round = 0; Round < 2; ++Round) {
    SCOPED_TRACE(Round);
    EXPECT_EQ(Walk(true), Expected);
  }
}

// A kept answer is the one of the outer row's key as it is when asked, read through the join
// condition's column reference each time: a key changed in the outer row gives that key's row, none
// for a key with several rows or with no kept answer.
TEST_F(CursorValueTest, AKeptAnswerFollowsTheOuterKeyAsItIsNow) {
  TKVRBaseTable* D = Db.CreateTable(u"D", {{u"K"}}, {});
  TKVRBaseTable* E = Db.CreateTable(u"E", {{u"AK"}, {u"V"}}, {{u"EAK", itIndex, {u"AK"}, {}}});
  Fill(D, {{1}, {2}, {3}});
  Fill(E, {{1, 10}, {2, 20}, {2, 21}, {3, 30}});
  MakeSources({u"D", u"E"});
  OpenAll();
  TKVRExprToken& Join = From.AddJoin(0, toINNERJOIN, 1, u"AK", 0, 1);
  TKVRExprFilter& Filter = *static_cast<TKVRLocalFilter*>(Join.FilterObject())->AsExprFilter();
  TKVRReadLockHold Hold(true);
  ASSERT_EQ(Walk(true), (std::vector<std::string>{"D1 E1,10", "D2 E2,20", "D2 E2,21", "D3 E3,30"}));
  const struct {
    int32_t Key;
    int32_t Row;
    std::vector<int32_t> Rows;
  } Cases[] = {{3, 4, {4}}, {1, 1, {1}}, {2, 0, {2, 3}}, {4, 0, {}}, {3, 4, {4}}};
  TKVRValue& Key = *Value('A').ActiveRow()->Values().Items(1);
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Key);
    Key.SetAsInteger(Case.Key);
    const int32_t Counter = Filter.TableManager().UpdateCounter();
    EXPECT_EQ(Filter.KeptEqualRow(Counter), Case.Row);
    std::vector<int32_t> Rows;
    EXPECT_EQ(Filter.KeptEqualRows(Counter, Rows), !Case.Rows.empty());
    EXPECT_EQ(Rows, Case.Rows);
  }
}

const TJoinCase JoinCases[] = {
    {"InnerJoinSkipsOuterRowsWithoutAMatch",
     {{'A', toINNERJOIN, 'B', u"AK", 'A', 1}},
     {"A1 B1,1 C1,100", "A1 B1,2 C1,100", "A3 B3,3 C1,100"}},
    {"LeftOuterJoinKeepsThemWithTheInnerSourceAtItsEnd",
     {{'A', toLEFTOUTERJOIN, 'B', u"AK", 'A', 1}},
     {"A1 B1,1 C1,100", "A1 B1,2 C1,100", "A2 B- C1,100", "A3 B3,3 C1,100"}},
    {"TwoJoinsStepInOdometerOrderInnerFirst",
     {{'A', toINNERJOIN, 'B', u"AK", 'A', 1}, {'A', toINNERJOIN, 'C', u"AK", 'A', 1}},
     {"A1 B1,1 C1,100", "A1 B1,1 C1,101", "A1 B1,2 C1,100", "A1 B1,2 C1,101", "A3 B3,3 C3,300"}},
    {"ALaterJoinReadingAnEarlierInnerSourceIsEvaluatedAgain",
     {{'A', toINNERJOIN, 'B', u"AK", 'A', 1}, {'A', toINNERJOIN, 'C', u"AK", 'B', 2}},
     {"A1 B1,1 C1,100", "A1 B1,1 C1,101", "A1 B1,2 C2,200", "A3 B3,3 C3,300"}},
    {"JoinsChainedThroughTheInnerSource",
     {{'A', toINNERJOIN, 'B', u"AK", 'A', 1}, {'B', toINNERJOIN, 'C', u"AK", 'B', 2}},
     {"A1 B1,1 C1,100", "A1 B1,1 C1,101", "A1 B1,2 C2,200", "A3 B3,3 C3,300"}},
    {"AChainedInnerSourceOnTheLastRowOfItsKeyStillStepsItsOwnJoin",
     {{'A', toINNERJOIN, 'B', u"AK", 'A', 1}, {'B', toINNERJOIN, 'C', u"AK", 'B', 1}},
     {"A1 B1,1 C1,100", "A1 B1,1 C1,101", "A1 B1,2 C1,100", "A1 B1,2 C1,101", "A3 B3,3 C3,300"}},
    {"ALeftOuterJoinBeforeAnInnerJoin",
     {{'A', toLEFTOUTERJOIN, 'B', u"AK", 'A', 1}, {'A', toINNERJOIN, 'C', u"AK", 'A', 1}},
     {"A1 B1,1 C1,100", "A1 B1,1 C1,101", "A1 B1,2 C1,100", "A1 B1,2 C1,101", "A2 B- C2,200",
      "A3 B3,3 C3,300"}},
    {"AnInnerJoinWhoseLaterLeftOuterJoinFindsNothing",
     {{'A', toINNERJOIN, 'C', u"AK", 'A', 1}, {'A', toLEFTOUTERJOIN, 'B', u"V", 'C', 2}},
     {"A1 B- C1,100", "A1 B- C1,101", "A2 B- C2,200", "A3 B- C3,300"}},
    {"ALeftOuterJoinWhoseInnerSourceFindsNoCombinationReadsNoRowOfIt",
     {{'A', toLEFTOUTERJOIN, 'B', u"AK", 'A', 1}, {'B', toINNERJOIN, 'C', u"W", 'B', 2}},
     {"A1 B- C-", "A2 B- C-", "A3 B- C-"}},
    {"ARightOuterJoinIsPositionedAsAnInnerJoin",
     {{'A', toRIGHTOUTERJOIN, 'B', u"AK", 'A', 1}},
     {"A1 B1,1 C1,100", "A1 B1,2 C1,100", "A3 B3,3 C1,100"}},
    {"ACrossJoinTakesEveryInnerRow",
     {{'A', toCROSSJOIN, 'B'}},
     {"A1 B1,1 C1,100", "A1 B1,2 C1,100", "A1 B3,3 C1,100", "A2 B1,1 C1,100", "A2 B1,2 C1,100",
      "A2 B3,3 C1,100", "A3 B1,1 C1,100", "A3 B1,2 C1,100", "A3 B3,3 C1,100"}},
};

INSTANTIATE_TEST_SUITE_P(Joins, CursorValueJoinTest, ::testing::ValuesIn(JoinCases),
                         [](const ::testing::TestParamInfo<TJoinCase>& Info) { return Info.param.Name; });

// Past the last combination the driver stays on its last row and its joins where that row
// left them: run out past the last rows they found, or positioned for a row without a combination
// (every join is positioned, also after one found nothing).
TEST_F(CursorValueTest, PastTheLastCombinationTheJoinsStandWhereTheLastDriverRowLeftThem) {
  MakeTables();
  TKVRBaseTable* Outer = Db.CreateTable(u"D", {{u"K"}}, {});
  Fill(Outer, {{1}, {3}, {2}});
  // A's last row 3 ends on the only rows its joins find; D's last row 2 finds no row of B.
  const struct {
    const char16_t* Driver;
    const char* End;
  } Cases[] = {{u"A", "A3 B- C-"}, {u"D", "D2 B- C2,200"}};
  for (const auto& Case : Cases) {
    const char16_t* Driver = Case.Driver;
    const std::string Name = Utf16ToUtf8(Driver);
    SCOPED_TRACE(Name);
    MakeSources({Driver, u"B", u"C"});
    OpenAll();
    AddJoin({'A', toINNERJOIN, 'B', u"AK", 'A', 1});
    AddJoin({'A', toINNERJOIN, 'C', u"AK", 'A', 1});
    const std::vector<std::string> Combinations = Walk(true);
    ASSERT_FALSE(Combinations.empty());
    EXPECT_EQ(Combinations.back(), Name + "3 B3,3 C3,300");
    EXPECT_EQ(Combination(), Case.End);
  }
}

// A source value of another session's kind: only its class matters here.
class TOtherCursorValue final : public TKVRCursorValue {
 public:
  using TKVRCursorValue::TKVRCursorValue;
  TKVRValue* GetReferencedValue() override { return &FNone; }
  void Open() override {}
  void Initialize() override { ++Initialized; }
  void Reset() override { ++Resets; }
  bool FirstRow(bool, bool&) override { return false; }
  bool LastRow(bool, bool&) override { return false; }
  bool NextRow(bool, bool&) override { return false; }
  bool PriorRow(bool, bool&) override { return false; }
  bool RefreshRow(bool, bool&) override { return false; }
  TKVRLocalCursor* Cursor() override { return nullptr; }
  TKVRCursorRow* ActiveRow() override { return nullptr; }
  TKVRLocalDatabaseManager* DatabaseManager() override { return nullptr; }
  TKVRValue& CurrentRowValue(int32_t) override { return FNone; }
  int32_t Initialized = 0;
  int32_t Resets = 0;

 private:
  TKVRContainedValue FNone{0};
};

TEST_F(CursorValueTest, ASourceValueIsTakenAsACursorValueWhateverItsClassAndNothingElseIs) {
  MakeTables();
  MakeSources({u"A"});
  OpenAll();
  ASSERT_NE(Source('A').Value(), nullptr);
  TOtherCursorValue Other(0);
  TKVRContainedValue Plain(0);
  struct TCase {
    const char* Name;
    TKVRValue* Value;
    TKVRCursorValue* Expected;
  };
  const TCase Cases[] = {{"the local session's", Source('A').Value(), &Value('A')},
                         {"another kind of source", &Other, &Other},
                         {"a value of no source", &Plain, nullptr},
                         {"none", nullptr, nullptr}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(AsCursorValue(Case.Value), Case.Expected);
  }
  EXPECT_NE(AsCursorValue(Source('A').Value())->AsLocalCursorValue(), nullptr);
  EXPECT_EQ(AsCursorValue(&Other)->AsLocalCursorValue(), nullptr);
  // A table reference holding the other kind is started and reset through it all the same.
  TKVRExprToken& Token = Source('A');
  std::unique_ptr<TKVRValue> Own = Token.ReleaseValue();
  auto Held = std::make_unique<TOtherCursorValue>(0);
  TOtherCursorValue& Standing = *Held;
  Token.SetValue(std::move(Held));
  InitializeQueryTokenValue(Token);
  ResetQueryTokenValue(Token);
  EXPECT_EQ(Standing.Initialized, 1);
  EXPECT_EQ(Standing.Resets, 1);
  std::unique_ptr<TKVRValue> Back = Token.ReleaseValue();
  Token.SetValue(std::move(Own));
}

TEST_F(CursorValueTest, ASourceWithoutJoinsVisitsEveryRowOnceAndAnEmptyOneNone) {
  MakeTables();
  Db.CreateTable(u"Empty", {{u"K"}}, {});
  MakeSources({u"A", u"Empty"});
  OpenAll();
  EXPECT_EQ(Walk(true), (std::vector<std::string>{"A1 Empty-", "A2 Empty-", "A3 Empty-"}));
  EXPECT_EQ(Walk(false), (std::vector<std::string>{"A3 Empty-", "A2 Empty-", "A1 Empty-"}));
  bool Continue = true;
  EXPECT_FALSE(Value('B').FirstRow(true, Continue));
  EXPECT_FALSE(Value('B').LastRow(true, Continue));
  EXPECT_FALSE(Value('B').NextRow(true, Continue));
  EXPECT_TRUE(Continue);
}

TEST_F(CursorValueTest, AnEmptyOuterSourceGivesNoCombination) {
  MakeTables();
  Db.CreateTable(u"Empty", {{u"K"}}, {});
  MakeSources({u"Empty", u"B"});
  OpenAll();
  AddJoin({'A', toLEFTOUTERJOIN, 'B', u"AK", 'A', 1});
  bool Continue = true;
  EXPECT_FALSE(Value('A').FirstRow(false, Continue));
  EXPECT_FALSE(Value('A').LastRow(false, Continue));
  EXPECT_TRUE(Continue);
}

TEST_F(CursorValueTest, RowsOfAnotherStatusAreSteppedOver) {
  MakeTables();
  MakeSources({u"A"});
  OpenAll();
  TKVRCursorValue& A = Value('A');
  TKVRLocalCursor& Cursor = *A.Cursor();
  // A static cursor keeps the rows it deletes itself; the deleted row then has status 1.
  Cursor.SetStatic(true);
  bool Continue = true;
  ASSERT_TRUE(A.FirstRow(false, Continue));
  ASSERT_TRUE(Cursor.Delete(*A.ActiveRow()));
  EXPECT_TRUE(A.RefreshRow(false, Continue));
  EXPECT_EQ(Combination(), "A2");
  ASSERT_TRUE(A.NextRow(false, Continue));
  ASSERT_TRUE(Cursor.Delete(*A.ActiveRow()));
  EXPECT_EQ(A.ActiveRow()->Status(), 1);
  EXPECT_FALSE(A.NextRow(false, Continue));
  EXPECT_EQ(Walk(true), (std::vector<std::string>{"A2"}));
  EXPECT_EQ(Walk(false), (std::vector<std::string>{"A2"}));
}

// ---- Progress ----

TEST_F(CursorValueTest, ACancelWhileLookingForAMatchStopsAtOnce) {
  MakeTables();
  // Fifty outer rows, only the last of which has a match.
  TKVRBaseTable* Many = Db.CreateTable(u"Many", {{u"K"}}, {});
  std::vector<std::vector<int32_t>> Rows;
  for (int32_t K = 1; K <= 50; ++K) Rows.push_back({K == 50 ? 3 : 100 + K});
  Fill(Many, Rows);
  MakeSources({u"Many", u"B"});
  OpenAll();
  AddJoin({'A', toINNERJOIN, 'B', u"AK", 'A', 1});
  TKVRLocalSessionManager& Session = *Db.Session;
  Session.SetProgressInterval(0);
  int32_t Checks = 0;
  int32_t AfterCancel = 0;
  Session.SetOnAbortCheck([&](bool& Continue) {
    if (Checks >= 5) ++AfterCancel;
    Continue = ++Checks < 5;
  });
  bool Continue = true;
  EXPECT_FALSE(Value('A').FirstRow(true, Continue));
  EXPECT_FALSE(Continue);
  EXPECT_EQ(AfterCancel, 0);
  EXPECT_LT(Value('A').ActiveRow()->Values().Items(1)->AsInteger(), 150);
  // Every move refuses to run once Continue is false.
  const int32_t Before = Checks;
  EXPECT_FALSE(Value('A').NextRow(true, Continue));
  EXPECT_FALSE(Value('A').FirstRow(true, Continue));
  EXPECT_EQ(Checks, Before);
  // Without the cancel the match is found.
  Session.SetOnAbortCheck(nullptr);
  Continue = true;
  EXPECT_TRUE(Value('A').FirstRow(true, Continue));
  EXPECT_EQ(Combination(), "Many3 B3,3");
}

TEST_F(CursorValueTest, AJoinWhosePositioningWasCancelledStandsOnNothing) {
  // Without an index the join condition is evaluated by a row scan that asks the progress check.
  MakeTables(false);
  MakeSources({u"A", u"B", u"C"});
  OpenAll();
  AddJoin({'A', toINNERJOIN, 'B', u"AK", 'A', 1});
  TKVRLocalSessionManager& Session = *Db.Session;
  Session.SetProgressInterval(0);
  Session.SetOnAbortCheck([&](bool& Continue) { Continue = false; });
  bool Continue = true;
  EXPECT_FALSE(Value('A').FirstRow(true, Continue));
  EXPECT_FALSE(Continue);
  Session.SetOnAbortCheck(nullptr);
  Continue = true;
  EXPECT_TRUE(Value('A').FirstRow(true, Continue));
  EXPECT_EQ(Combination(), "A1 B1,1 C1,100");
}

// ---- Opening and reading ----

TEST_F(CursorValueTest, ReadingATableReferenceBeforeOpenRaisesTheClosedCursorError) {
  MakeTables();
  MakeSources({u"A", u"B"});
  // The evaluator's own maker gives the value; nothing is opened yet.
  E().AllocateTokenValue(Source('A'));
  E().AllocateTokenValue(Source('B'));
  ASSERT_NE(dynamic_cast<TKVRLocalCursorValue*>(Source('A').Value()), nullptr);
  EXPECT_EQ(Value('A').Cursor(), nullptr);
  EXPECT_EQ(Value('A').DatabaseManager(), nullptr);
  const std::u16string Expected =
      u"Kestrel Error #1000 An error occurred with the cursor A at line 1 and column 10 (An attempt was made to access "
      u"a closed cursor)";
  bool Continue = true;
  const std::function<void()> Calls[] = {
      [&] { (void)Source('A').Value()->Null(); },
      [&] { (void)Value('A').CurrentRowValue(1); },
      [&] { Value('A').FirstRow(false, Continue); },
      [&] { Value('A').LastRow(false, Continue); },
      [&] { Value('A').NextRow(false, Continue); },
      [&] { Value('A').PriorRow(false, Continue); },
      [&] { Value('A').RefreshRow(false, Continue); },
  };
  for (const auto& Call : Calls) {
    const auto [Code, Message] = Failure(Call);
    EXPECT_EQ(Code, 1000);
    EXPECT_EQ(Message, Expected) << Utf16ToUtf8(Message);
  }
  // A join whose inner source was never opened names that source.
  E().Evaluate(&Source('A'));
  AddJoin({'A', toCROSSJOIN, 'B'});
  const auto [Code, Message] = Failure([&] { Value('A').FirstRow(false, Continue); });
  EXPECT_EQ(Code, 1000);
  EXPECT_EQ(Message,
            u"Kestrel Error #1000 An error occurred with the cursor B at line 1 and column 20 (An attempt was made to "
            u"access a closed cursor)");
}

TEST_F(CursorValueTest, OpenTakesADatabaseUseAndStandsOnTheFirstRow) {
  MakeTables();
  MakeSources({u"A"});
  const int32_t Uses = Db.Database->UseCount();
  E().Evaluate(&Source('A'));
  TKVRCursorValue& A = Value('A');
  ASSERT_NE(A.Cursor(), nullptr);
  EXPECT_EQ(A.DatabaseManager(), Db.Database);
  EXPECT_EQ(Db.Database->UseCount(), Uses + 1);
  // The referenced value is the first cursor column's.
  EXPECT_EQ(Source('A').Value()->AsInteger(), 1);
  EXPECT_EQ(A.CurrentRowValue(1).AsInteger(), 1);
  bool Continue = true;
  ASSERT_TRUE(A.NextRow(false, Continue));
  ASSERT_TRUE(A.NextRow(false, Continue));
  EXPECT_EQ(Source('A').Value()->AsInteger(), 3);
  // Opening again keeps the cursor and goes back to the first row.
  TKVRLocalCursor* Cursor = A.Cursor();
  E().Evaluate(&Source('A'));
  EXPECT_EQ(A.Cursor(), Cursor);
  EXPECT_EQ(Source('A').Value()->AsInteger(), 1);
  EXPECT_EQ(Db.Database->UseCount(), Uses + 1);
  // The value gives the use back when it goes.
  Source('A').SetValue(nullptr);
  EXPECT_EQ(Db.Database->UseCount(), Uses);
}

// The read lock that opens a table's files stays for the first row read and goes once it is read:
// one grant for both. Inside a scope that keeps locks the scope keeps it until it ends; inside one
// that keeps none (a statement calling routines) the open and the read each take and give back their own.
TEST_F(CursorValueTest, OpenReadsTheFirstRowUnderTheReadLockThatOpenedTheFiles) {
  struct TCase {
    const char* Name;
    int Scope;  // 0 none, 1 keeping locks, 2 keeping none
    uint32_t Grants;
    bool HeldInScope;
  };
  const TCase Cases[] = {
      {"outside every scope", 0, 1, false},
      {"in a scope that keeps locks", 1, 1, true},
      {"in a scope that keeps none", 2, 2, false},
  };
  TKVRBaseTable* A = Db.CreateTable(u"A", {{u"K"}}, {});
  Fill(A, {{1}, {2}});
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    MakeSources({u"A"});
    const uint32_t Before = A->ReadLockGrants();
    {
      std::optional<TKVRReadLockHold> Scope;
      if (Case.Scope != 0) Scope.emplace(Case.Scope == 1);
      E().Evaluate(&Source('A'));
      EXPECT_EQ(Source('A').Value()->AsInteger(), 1);
      EXPECT_EQ(A->LockState().Contains(lsReadLocked), Case.HeldInScope);
    }
    EXPECT_EQ(A->ReadLockGrants() - Before, Case.Grants);
    EXPECT_FALSE(A->LockState().Contains(lsReadLocked));
    Source('A').SetValue(nullptr);
  }
}

TEST_F(CursorValueTest, ATokenNamingTheDatabaseOpensItThroughTheSession) {
  MakeTables();
  MakeSources({u"A"});
  Source('A').SetDatabaseName(u"D");
  const int32_t Uses = Db.Database->UseCount();
  E().Evaluate(&Source('A'));
  EXPECT_EQ(Value('A').DatabaseManager(), Db.Database);
  EXPECT_EQ(Db.Database->UseCount(), Uses + 1);
  EXPECT_EQ(Source('A').Value()->AsInteger(), 1);
  Source('A').SetValue(nullptr);
  EXPECT_EQ(Db.Database->UseCount(), Uses);
}

TEST_F(CursorValueTest, AFailedOpenLeavesNoCursorAndGivesTheDatabaseBack) {
  MakeTables();
  MakeSources({u"Missing"});
  const int32_t Uses = Db.Database->UseCount();
  const auto [Code, Message] = Failure([&] { E().Evaluate(&Source('A')); });
  EXPECT_EQ(Code, 401) << Utf16ToUtf8(Message);
  EXPECT_EQ(Value('A').Cursor(), nullptr);
  EXPECT_EQ(Value('A').DatabaseManager(), nullptr);
  EXPECT_EQ(Db.Database->UseCount(), Uses);
  // Nothing is left half open: a second attempt fails the same way.
  EXPECT_EQ(Failure([&] { E().Evaluate(&Source('A')); }).first, 401);
  EXPECT_EQ(Db.Database->UseCount(), Uses);
}

// ---- Temporary views ----

// A query standing in for a view's, recording what the value asks of it.
class TViewQuery : public TKVRResultQuery, public TKVRViewResultQuery {
 public:
  explicit TViewQuery(bool Temporary) : FTemporary(Temporary) {}
  bool LiveResult() override { return false; }
  void RegisterResultCursor(TKVRLocalCursor&) override {}
  void UnregisterResultCursor(TKVRLocalCursor&) override {}
  bool ExecuteForChanges() override { return false; }
  void SetSourceRow(TKVRCursorRow&) override {}
  bool TemporaryView() override { return FTemporary; }
  void SetExecutionCount(int32_t Value) override { ExecutionCount = Value; }
  void ReleaseResult() override { ++Released; }

  int32_t ExecutionCount = 7;
  int32_t Released = 0;

 private:
  bool FTemporary;
};

// A query that is not a view's.
class TPlainQuery : public TKVRResultQuery {
 public:
  bool LiveResult() override { return false; }
  void RegisterResultCursor(TKVRLocalCursor&) override {}
  void UnregisterResultCursor(TKVRLocalCursor&) override {}
  bool ExecuteForChanges() override { return false; }
  void SetSourceRow(TKVRCursorRow&) override {}
};

TEST_F(CursorValueTest, InitializeAndResetActOnlyOnATemporaryViewsQuery) {
  MakeTables();
  MakeSources({u"A"});
  // Before Open there is no cursor: nothing happens.
  E().AllocateTokenValue(Source('A'));
  Value('A').Initialize();
  Value('A').Reset();
  E().Evaluate(&Source('A'));
  TKVRLocalCursor& Cursor = *Value('A').Cursor();
  // An ordinary table.
  Value('A').Initialize();
  Value('A').Reset();
  struct TCase {
    const char* Name;
    bool Temporary;
    int32_t ExecutionCount;
    int32_t Released;
  } const Cases[] = {{"temporary view", true, 0, 1}, {"stored view", false, 7, 0}};
  for (const TCase& Case : Cases) {
    TViewQuery Query(Case.Temporary);
    Cursor.SetQueryManager(&Query);
    Value('A').Initialize();
    EXPECT_EQ(Query.ExecutionCount, Case.ExecutionCount) << Case.Name;
    EXPECT_EQ(Query.Released, 0) << Case.Name;
    Value('A').Reset();
    EXPECT_EQ(Query.Released, Case.Released) << Case.Name;
    Cursor.SetQueryManager(nullptr);
  }
  TPlainQuery Plain;
  Cursor.SetQueryManager(&Plain);
  Value('A').Initialize();
  Value('A').Reset();
  Cursor.SetQueryManager(nullptr);
}

}  // namespace
}  // namespace kvr::test
