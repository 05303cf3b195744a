// The searchable identity lists driven by keys and clicks on the test clock, over lookup lists that a
// fake shared query fills: the one filter after the last key, the status label, identities of rows and
// of lines without one, the check list's checks across searches and its comma-text forms.
#include "framework/dialogs/fwsearchlists.h"
#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/fwstores.h"
#include "platform/rtl/rtlformat.h"
#include "tests/components/kvr_test_text.h"
#include "tests/framework/dialogs/fwtestsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kvr {
namespace {

// The database object's shared query over fixed rows of a name and an identity.
class TFruitQueryRunner : public TfwQueryRunner {
 public:
  bool Refresh(std::u16string_view SQL) override {
    Runs.emplace_back(SQL);
    FRow = 0;
    return true;
  }
  int32_t FieldCount() override { return 2; }
  bool Eof() override { return FRow >= Rows.size(); }
  void Next() override { ++FRow; }
  std::u16string AsString(int32_t Index) override {
    return Index == 0 ? Rows[FRow].first : IntToStr(Rows[FRow].second);
  }
  int32_t AsInteger(int32_t Index) override { return Index == 0 ? 0 : Rows[FRow].second; }
  void Close() override {}

  std::vector<std::pair<std::u16string, int32_t>> Rows;
  std::vector<std::u16string> Runs;

 private:
  size_t FRow = 0;
};

class TFruitServices : public TfwFrameworkServices {
 public:
  TfwSystemSettings& SystemSettings() override { return FSettings; }
  TfwQueryRunner* ExecQ() override { return &Runner; }
  TFruitQueryRunner Runner;

 private:
  TfwSystemSettings FSettings;
};

// Six names; Papaya's identity 0 keeps it out of the list box's lookup list.
const std::vector<std::pair<std::u16string, int32_t>> Fruit = {
    {u"Apple", 3}, {u"Apricot", 7}, {u"Banana", 4}, {u"Cherry", 9}, {u"Papaya", 0}, {u"Grape", 12}};
constexpr char16_t FruitSQL[] = u"select Name, ID from Fruit order by Name";

class SearchListsTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    SetTraceScene();
    FreeListIDStore();
    Services.Runner.Rows = Fruit;
    Previous = SetFrameworkServices(&Services);
    // The main form stays: closing it would end the program's run.
    Main = Application().CreateForm<TForm>();
    Main->SetBounds(0, 0, 800, 600);
    Main->Show();
    Holder = Application().CreateForm<TForm>();
    Holder->SetBounds(100, 50, 260, 320);
    Holder->SetCaption(u"Pick a fruit");
  }
  void TearDown() override {
    SetFrameworkServices(Previous);
    FreeListIDStore();
    TGuiTest::TearDown();
  }
  // The shown rows of a list box, through the view's own question.
  template <class TList>
  static std::vector<std::u16string> Rows(TList* List) {
    std::vector<std::u16string> Result;
    for (int32_t I = 0; I < List->Count(); ++I) Result.push_back(List->ItemText(I));
    return Result;
  }
  TPoint RowPoint(TListBox* List, int32_t Row) {
    const TRect R = List->ItemRect(Row);
    return TPoint{R.Right - 20, R.Top + R.Height() / 2};
  }

  TFruitServices Services;
  TfwFrameworkServices* Previous = nullptr;
  TForm* Main = nullptr;
  TForm* Holder = nullptr;
};

constexpr char16_t AllSix[] = u"type any key to start search, 6 records.";

TEST_F(SearchListsTest, TypedKeysFilterOnceAfterTheLastKeyAndEscapeShowsAllAgain) {
  auto* List = Make<TfwSearchableIDList>(Holder, FruitSQL);
  EXPECT_EQ(List->Parent(), List->HolderPanel);
  EXPECT_EQ(List->HolderPanel->Parent(), Holder);
  EXPECT_EQ(List->SearchLabel->Caption(), u"type any key to start search");
  EXPECT_EQ(List->SearchLabel->Height(), 24);
  Holder->Show();
  EXPECT_FALSE(List->Filled);
  EXPECT_TRUE(Services.Runner.Runs.empty());

  // "a", "p" and Backspace 100 ms apart: the rows are filtered once, by "A", 150 ms after Backspace.
  Type(List, u"a");
  EXPECT_TRUE(List->Filled);
  ASSERT_EQ(Services.Runner.Runs, std::vector<std::u16string>{FruitSQL});
  EXPECT_EQ(List->SearchLabel->Caption(), AllSix);
  Advance(100);
  Type(List, u"p");
  Advance(100);
  Key(VK_BACK, {}, List);
  Advance(149);
  EXPECT_EQ(List->SearchLabel->Caption(), AllSix);
  EXPECT_EQ(List->Count(), 6);
  Advance(1);
  EXPECT_EQ(List->SearchLabel->Caption(), u"searching on: A, 4 records.");
  EXPECT_EQ(Rows(List), (std::vector<std::u16string>{u"Apple", u"Apricot", u"Banana", u"Grape"}));
  EXPECT_FALSE(List->ListNotSearched());
  Screenshot(Holder, "searchable_list_searching");

  // Keys that are not searched leave a pending search to run after them.
  Type(List, u"p");
  Advance(100);
  Key(VK_DOWN, {}, List);
  Advance(149);
  EXPECT_EQ(List->SearchLabel->Caption(), u"searching on: A, 4 records.");
  Advance(1);
  EXPECT_EQ(List->SearchLabel->Caption(), u"searching on: AP, 3 records.");

  Type(List, u"xq");
  Advance(150);
  EXPECT_EQ(List->SearchLabel->Caption(), u"searching on: APXQ, 0 records.");
  EXPECT_EQ(List->Count(), 0);
  EXPECT_EQ(List->ID(), -1);
  EXPECT_EQ(List->CommaText(), u"");

  Key(VK_ESCAPE, {}, List);
  Advance(150);
  EXPECT_EQ(List->SearchLabel->Caption(), AllSix);
  EXPECT_TRUE(List->ListNotSearched());
  EXPECT_EQ(Rows(List),
            (std::vector<std::u16string>{u"     ", u"Apple", u"Apricot", u"Banana", u"Cherry", u"Grape"}));
  // Escape is the list's: the form stays.
  EXPECT_TRUE(Holder->Visible());
  // Reading the rows again from the cache does not run the SQL.
  EXPECT_EQ(Services.Runner.Runs.size(), 1u);
}

TEST_F(SearchListsTest, SearchTextThatMatchesNothingShowsNoRows) {
  auto* List = Make<TfwSearchableIDList>(Holder, FruitSQL);
  Holder->Show();
  Type(List, u"XQ");
  Advance(150);
  EXPECT_EQ(List->SearchLabel->Caption(), u"searching on: XQ, 0 records.");
  EXPECT_TRUE(Rows(List).empty());
  Screenshot(Holder, "searchable_list_no_match");
}

TEST_F(SearchListsTest, RowsCarryTheirIdentitiesAndTheBlankRowHasNone) {
  auto* List = Make<TfwSearchableIDList>(Holder, FruitSQL);
  Holder->Show();
  List->Refresh(false);
  EXPECT_EQ(List->ItemText(0), u"     ");
  struct TCase {
    int32_t Row;
    int32_t ID;
    std::u16string Selected;
  };
  const TCase Cases[] = {{2, 7, u"Apricot"}, {0, -1, u"     "}, {5, 12, u"Grape"}, {1, 3, u"Apple"}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Row);
    ClickAt(List, RowPoint(List, C.Row));
    EXPECT_EQ(List->ItemIndex(), C.Row);
    EXPECT_EQ(List->ID(), C.ID);
    EXPECT_EQ(List->Selected(), C.Selected);
  }
  List->SetID(9);
  EXPECT_EQ(List->Selected(), u"Cherry");
  List->SetID(55);
  EXPECT_EQ(List->Selected(), u"Cherry");
  List->Find(std::u16string(u"Banana=4"));
  EXPECT_EQ(List->ID(), 4);
  List->SetID(-1);
  EXPECT_EQ(List->ItemIndex(), -1);
  EXPECT_EQ(List->ID(), -1);

  // Lines given without an identity read as -1, not as a conversion error.
  List->SetCommaText(u"Loose,Kept=21,Odd=x");
  EXPECT_EQ(Rows(List), (std::vector<std::u16string>{u"Loose", u"Kept", u"Odd"}));
  const int32_t Expected[] = {-1, 21, -1};
  for (int32_t Row = 0; Row < 3; ++Row) {
    List->SetItemIndex(Row);
    EXPECT_EQ(List->ID(), Expected[Row]) << Row;
  }
  List->Find(-1);
  List->Find(21);
  EXPECT_EQ(List->Selected(), u"Kept");
  EXPECT_EQ(List->CommaText(), u"Loose, Kept=21, Odd=x");
  // The cache's list for the SQL is untouched.
  EXPECT_EQ(ListIDStore()->ReturnStore(FruitSQL, false).Count(), 6);
}

// How Return or a double click reaches the list.
enum TPress { prReturn, prDoubleClick };

class SearchListPressTest : public SearchListsTest, public ::testing::WithParamInterface<TPress> {
 protected:
  void Press(TListBox* List) {
    if (GetParam() == prReturn)
      Key(VK_RETURN, {}, List);
    else
      DoubleClickAt(List, RowPoint(List, 2));
  }
};

TEST_P(SearchListPressTest, FiresOnPressReturnOrClosesTheHoldingForm) {
  auto* List = Make<TfwSearchableIDList>(Holder, FruitSQL);
  Holder->Show();
  List->Refresh(false);
  List->SetItemIndex(2);
  int32_t Presses = 0;
  int32_t IDAtPress = 0;
  List->OnPressReturn = [&](TObject* Sender) {
    EXPECT_EQ(Sender, List);
    ++Presses;
    IDAtPress = List->ID();
  };
  Press(List);
  EXPECT_EQ(Presses, 1);
  EXPECT_EQ(IDAtPress, 7);
  EXPECT_TRUE(Holder->Visible());
  List->OnPressReturn = nullptr;
  Press(List);
  EXPECT_FALSE(Holder->Visible());
}

TEST_P(SearchListPressTest, ACheckListClosesItsHolderFormAndChecksOnADoubleClick) {
  auto* List = TfwSearchableIDCheckList::Create(Holder, FruitSQL, true);
  EXPECT_EQ(List->HolderForm, Holder);
  Holder->Show();
  List->Refresh(false);
  List->SetItemIndex(2);
  int32_t Presses = 0;
  List->OnPressReturn = [&](TObject*) { ++Presses; };
  Press(List);
  EXPECT_FALSE(Holder->Visible());
  // Return closes the holder form alone; a double click also checks the row and fires the event.
  EXPECT_EQ(Presses, GetParam() == prDoubleClick ? 1 : 0);
  EXPECT_EQ(List->SelectedIDs(), GetParam() == prDoubleClick ? u"7" : u"");
}

INSTANTIATE_TEST_SUITE_P(Presses, SearchListPressTest, ::testing::Values(prReturn, prDoubleClick));

TEST_F(SearchListsTest, SQLWithoutSelectIsRefusedWithTheReason) {
  const std::u16string Refused =
      u"No valid SQL provided to fetch data from database, cannot refresh list.\r"
      u"User Security Level may be too low to allow access this list.";
  auto* List = Make<TfwSearchableIDList>(Holder, u"DELETE FROM Fruit");
  auto* Check = TfwSearchableIDCheckList::Create(Make<TPanel>(Holder), u"", true);
  Holder->Show();
  ScriptedDialogs().Expect(dkMessage, Refused);
  List->Refresh(true);
  ScriptedDialogs().Expect(dkMessage, Refused);
  Check->Refresh(false);
  EXPECT_FALSE(List->Filled);
  EXPECT_EQ(List->Count(), 0);
  EXPECT_TRUE(Services.Runner.Runs.empty());
  // Lower case is SQL too.
  List->SetSQLStr(u"select Name, ID from Fruit");
  List->Refresh(false);
  EXPECT_TRUE(List->Filled);
  EXPECT_EQ(List->Count(), 6);
}

// ---- The check list ----

class CheckListTest : public SearchListsTest {
 protected:
  TfwSearchableIDCheckList* MakeList(bool MultiSelect) {
    auto* List = TfwSearchableIDCheckList::Create(Holder, FruitSQL, MultiSelect);
    Holder->Show();
    List->Refresh(false);
    return List;
  }
  static std::vector<int32_t> CheckedRows(TfwSearchableIDCheckList* List) {
    std::vector<int32_t> Result;
    for (int32_t Row = 0; Row < List->Count(); ++Row)
      if (List->Checked(Row)) Result.push_back(Row);
    return Result;
  }
};

TEST_F(CheckListTest, ClicksAndBlanksToggleAndTheChecksReportWhateverTheCurrentItem) {
  auto* List = MakeList(true);
  EXPECT_EQ(List->ListTimer->Interval(), 100u);
  // The check list's lookup keeps every row, with the blank one first.
  EXPECT_EQ(Rows(List), (std::vector<std::u16string>{u"     ", u"Apple", u"Apricot", u"Banana", u"Cherry",
                                                     u"Papaya", u"Grape"}));
  ClickAt(List, RowPoint(List, 1));
  ClickAt(List, RowPoint(List, 4));
  ClickAt(List, RowPoint(List, 4));
  EXPECT_EQ(CheckedRows(List), std::vector<int32_t>{1});
  // A blank toggles the current item and is not searched.
  List->SetItemIndex(2);
  Type(List, u" ");
  Advance(100);
  EXPECT_TRUE(List->ListNotSearched());
  EXPECT_EQ(List->SearchLabel->Caption(), u"type any key to start search, 7 records.");
  EXPECT_EQ(CheckedRows(List), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(List->ID(), 7);
  for (int32_t Current : {2, -1}) {
    SCOPED_TRACE(Current);
    List->SetItemIndex(Current);
    EXPECT_EQ(List->SelectedIDs(), u"3, 7");
    EXPECT_EQ(List->SelectedItems(), u"Apple, Apricot");
    EXPECT_EQ(List->SelectedCount(), 2);
    EXPECT_EQ(List->SelectedIDsStringList()->CommaText(), u"3,7");
    EXPECT_EQ(List->SelectedItemsStringList()->CommaText(), u"Apple,Apricot");
  }
  EXPECT_EQ(List->ID(), -1);

  // An identity no item carries changes nothing; a known one checks its item and makes it current.
  List->SetItemIndex(3);
  List->SetID(99);
  EXPECT_EQ(List->ItemIndex(), 3);
  EXPECT_EQ(List->SelectedIDs(), u"3, 7");
  List->SetID(9);
  EXPECT_EQ(List->ItemIndex(), 4);
  EXPECT_EQ(List->SelectedIDs(), u"3, 7, 9");
  List->SetSelectedIDs(u"12, 4,x");
  EXPECT_EQ(List->SelectedItems(), u"Banana, Grape");
}

TEST_F(CheckListTest, ASearchNarrowsTheRowsAndKeepsTheirChecks) {
  auto* List = MakeList(true);
  List->CheckAnItem(u"Cherry");
  Type(List, u"AP");
  Advance(99);
  EXPECT_EQ(List->Count(), 7);
  Advance(1);
  EXPECT_EQ(List->SearchLabel->Caption(), u"searching on: AP, 4 records.");
  EXPECT_EQ(Rows(List), (std::vector<std::u16string>{u"Apple", u"Apricot", u"Papaya", u"Grape"}));
  ClickAt(List, RowPoint(List, 3));
  EXPECT_EQ(List->ID(), 12);
  Screenshot(Holder, "searchable_checklist_searching");
  EXPECT_EQ(List->SelectedIDs(), u"9, 12");
  EXPECT_EQ(List->CommaText(), u"Apple,Apricot,Papaya,Grape");
  Key(VK_ESCAPE, {}, List);
  Advance(100);
  EXPECT_EQ(List->SearchLabel->Caption(), u"type any key to start search, 7 records.");
  EXPECT_EQ(CheckedRows(List), (std::vector<int32_t>{4, 6}));
}

TEST_F(CheckListTest, SingleCheckingKeepsOneCheck) {
  auto* List = MakeList(false);
  List->CheckAnItem(u"Apple");
  List->CheckAnItem(u"Banana");
  EXPECT_EQ(List->SelectedItems(), u"Banana");
  ClickAt(List, RowPoint(List, 4));
  EXPECT_EQ(List->SelectedItems(), u"Cherry");
  List->SetItemIndex(1);
  Type(List, u" ");
  EXPECT_EQ(List->SelectedItems(), u"Apple");
  EXPECT_EQ(CheckedRows(List), std::vector<int32_t>{1});
}

TEST_F(CheckListTest, CommaTextGivesTheListItsOwnItemsAndSelectedItemsMatchesWholeEntries) {
  auto* List = TfwSearchableIDCheckList::Create(Holder, u"", true);
  Holder->Show();
  struct TCase {
    std::u16string CommaText;
    std::vector<std::u16string> Items;
  };
  const TCase Cases[] = {{u"\"a, b\",c", {u"a, b", u"c"}},
                         {u"App,Apple,Pear", {u"App", u"Apple", u"Pear"}},
                         {u"one two,three", {u"one two", u"three"}}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(U8(C.CommaText));
    List->SetCommaText(C.CommaText);
    EXPECT_TRUE(List->Filled);
    EXPECT_EQ(Rows(List), C.Items);
  }
  List->SetCommaText(u"App,Apple,Pear");
  struct TSelect {
    std::u16string Written;
    std::vector<int32_t> Checked;
  };
  const TSelect Selects[] = {{u"Apple", {1}}, {u"Pear, App", {0, 2}}, {u"Appl", {}}, {u"", {}}};
  for (const TSelect& S : Selects) {
    SCOPED_TRACE(U8(S.Written));
    List->SetSelectedItems(S.Written);
    EXPECT_EQ(CheckedRows(List), S.Checked);
  }
  // Items of its own carry no identity.
  List->SetItemIndex(0);
  EXPECT_EQ(List->ID(), -1);
  // Typing into a list filled from comma text searches it without asking for SQL.
  Type(List, u"p");
  Advance(100);
  EXPECT_EQ(List->SearchLabel->Caption(), u"searching on: P, 3 records.");
}

}  // namespace
}  // namespace kvr
