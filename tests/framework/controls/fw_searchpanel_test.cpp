// The saved-searches panel over the Farmers sample: the prompt controls a search's tokens build, the
// filter they fill in (dates and the user as text, typed values only as parameters), the box's Enter
// and its menu's security and reset.

#include "framework/controls/fwgridsearches.h"

#include "framework/controls/fwcombobox.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/fwtextcombos.h"
#include "framework/dialogs/fwhistorylist.h"
#include "framework/dialogs/fwsearchlists.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/data/fwquery.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwsearchesq.h"
#include "framework/shell/fwresources.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtldatetime.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/layout/uilayout.h"
#include "platform/ui/uidatectrls.h"
#include "platform/ui/uimenus.h"
#include "tests/framework/controls/fw_controlsfixture.h"
#include "tests/framework/model/fw_recordingwindow.h"

#include <gtest/gtest.h>

namespace kvr::test {
namespace {

// Base for the panel tests. Choose lists a search and builds its prompts, a test then sets values
// in the controls, and FilledSearchStr turns tokens and values into SQL. SearchParams must be read
// after FilledSearchStr, which refills it with the values that stay out of the text.
class SearchPanelTest : public FarmersControlsTest {
 protected:
  // The resources query is dropped once the base has its database ready, so the first use in the
  // test reads from this one. The panel is made after the form is shown.
  void SetUp() override {
    FarmersControlsTest::SetUp();
    FreeResourcesQ();
    Form->Show();
    Panel = Make<TfwGridSearchesPanel>(Form);
  }
  void TearDown() override {
    // The resources query read this test's database: the next test reads its own.
    FreeResourcesQ();
    // The base goes last, as the query above must be let go while this test's database is still
    // there.
    FarmersControlsTest::TearDown();
  }
  // One search, selected, its prompts built.
  void Choose(const std::u16string& aSQL, int32_t aID = 1) {
    // Clearing first lets a test call Choose repeatedly without piling up searches or prompts. It
    // also guarantees that index 0 is the search just added.
    Panel->Clear();
    Panel->AddSearch(aID, u"Search", u"A test search", aSQL);
    Panel->SearchCheckList().SetItemIndex(0);
    Panel->BuildPromptControls();
  }
  std::u16string CaptionOf(const std::u16string& aName) const {
    TControl* C = Panel->PromptControl(aName);
    // The null test in the loop condition skips the search when there is no control. The cast
    // filters out layout elements that are not control items.
    for (int32_t I = 0; C != nullptr && I < Panel->LayoutControl().AbsoluteItemCount(); ++I)
      if (auto* Item = dynamic_cast<TLayoutItem*>(Panel->LayoutControl().AbsoluteItems(I));
          Item != nullptr && Item->Control() == C)
        return Item->Caption();
    return u"<none>";
  }
  TfwGridSearchesPanel* Panel = nullptr;
};

TEST_F(SearchPanelTest, DateAndUserTokensBuildOneDateBoxAndFillAsText) {
  Choose(u"SELECT * FROM Farmers WHERE DateCreated >= [MinDate] AND ID <> [CurrentUser]");
  ASSERT_NE(Panel->MinDatePicker(), nullptr);
  // The SQL has no token for a maximum date, so no second picker may appear.
  EXPECT_EQ(Panel->MaxDatePicker(), nullptr);
  // One date box adds 56 to the controls' height, and the user token adds nothing because it needs
  // no control.
  EXPECT_EQ(Panel->ControlsHeight(), fwSearchPanelEmptyControlsHeight + 56);
  EXPECT_EQ(CaptionOf(u"MinDatePicker"), u"Enter Minimum Date");
  EXPECT_EQ(Panel->Height(), 1 * 20 + fwSearchPanelEmptyControlsHeight + 56 + 55);
  Panel->MinDatePicker()->SetDate(EncodeDate(2024, 3, 1));
  // The current user token is filled from this author identity, so "ID <> [CurrentUser]" becomes
  // "ID <> 7".
  DBObject()->SetAuthorID(7);
  const std::u16string Filled = Panel->FilledSearchStr();
  // The date is put in with a space on each side. Together with the spaces already around the
  // token, that gives the double spaces in the expected text.
  EXPECT_NE(Filled.find(u"DateCreated >=  '2024-03-01'  AND ID <> 7"), std::u16string::npos) << U8(Filled);
  // Dates and the user go into the text itself, so nothing is left to bind.
  EXPECT_TRUE(Panel->SearchParams().empty());
}

TEST_F(SearchPanelTest, TextPromptsBecomeParametersAndShareOneControlPerName) {
  // The same prompt stands twice, once bare and once inside a quoted LIKE pattern. Spaces are
  // dropped from the name, so both belong to the one control "FarmerName".
  Choose(u"SELECT * FROM Farmers WHERE Name = [STR Farmer Name] OR Name LIKE '%[STR Farmer Name]%'");
  auto* Box = dynamic_cast<TTextEdit*>(Panel->PromptControl(u"FarmerName"));
  ASSERT_NE(Box, nullptr);
  EXPECT_EQ(CaptionOf(u"FarmerName"), u"FarmerName");
  // Adds 40 once, not 80, which confirms that the second token made no control of its own.
  EXPECT_EQ(Panel->ControlsHeight(), fwSearchPanelEmptyControlsHeight + 40);
  Type(Box, u"O'Hara");
  const std::u16string Filled = Panel->FilledSearchStr();
  // Inside quotes the literal is split and joined again around the parameter: '%[STR Farmer
  // Name]%' becomes '%' || :SearchParam1 || '%'. A parameter name left within the quotes would be
  // plain text and never bound. Both places use the same parameter.
  EXPECT_EQ(Filled, u"SELECT * FROM Farmers WHERE Name = :SearchParam1 OR Name LIKE '%' || :SearchParam1 || '%'   ");
  ASSERT_EQ(Panel->SearchParams().size(), 1u);
  EXPECT_EQ(Panel->SearchParams()[0].Name, u"SearchParam1");
  // The value is kept as typed; its quote is not doubled, since it is bound and not written into
  // the SQL.
  EXPECT_EQ(Panel->SearchParams()[0].Value, u"O'Hara");

  // The statement runs with the value bound: the quote is matched, never parsed.
  TfwQuery* Q = Make<TfwQuery>(Form);
  // A copy, so the test can change the value without touching the panel.
  TfwSearchParams Params = Panel->SearchParams();
  Params[0].Value = u"Bram Cole";
  // The parameters are bound just before each opening. The lambda holds Params by reference, so
  // the later change of Params[0].Value takes effect at the next RefreshData with the same SQL.
  Q->BeforeOpen = [&](TDataSet&) { BindSearchParams(Q->Params(), Params); };
  Q->RefreshData(Filled);
  ASSERT_TRUE(Q->Active());
  EXPECT_EQ(Q->RecordCount(), 1);
  // Written into the SQL, this text would turn the condition into one that is true for each row.
  // Bound, it is just a name that no farmer has, so the count is 0.
  Params[0].Value = u"x' OR '1'='1";
  Q->RefreshData(Filled);
  ASSERT_TRUE(Q->Active());
  EXPECT_EQ(Q->RecordCount(), 0);
}

TEST_F(SearchPanelTest, PromptKindsBuildTheirControls) {
  BusObjList().CreateBOsFromDB();
  struct TCase {
    const char16_t* SQL;
    const char16_t* Name;
    const char16_t* Caption;
  } Cases[] = {
      {u"SELECT * FROM Farmers WHERE Name = [STR]", u"EnterText", u"EnterText"},
      {u"SELECT * FROM Farmers WHERE ID = [NUM]", u"EnterNumber", u"EnterNumber"},
      {u"SELECT * FROM Farmers WHERE StatusID = [LUStatus Farmers]", u"FarmersStatus", u"Pick Status"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(U8(C.SQL));
    // The prompts are rebuilt for each case, so the height is the empty height plus 40 every time
    // instead of growing. A bare [STR] or [NUM] takes a default name, while the status prompt's
    // name joins the table and "Status".
    Choose(C.SQL);
    ASSERT_NE(Panel->PromptControl(C.Name), nullptr);
    EXPECT_EQ(CaptionOf(C.Name), C.Caption);
    EXPECT_EQ(Panel->ControlsHeight(), fwSearchPanelEmptyControlsHeight + 40);
  }
  // The status list is not taken for a text list.
  Choose(u"SELECT * FROM Farmers WHERE StatusID = [LUStatus Farmers]");
  EXPECT_NE(dynamic_cast<TfwComboBox*>(Panel->PromptControl(u"FarmersStatus")), nullptr);
  // A number prompt's value is bound as a number.
  Choose(u"SELECT * FROM Farmers WHERE ID = [NUM]");
  Type(Panel->PromptControl(u"EnterNumber"), u"2");
  // The filled text ends in three spaces, which belong to the exact comparison here and in the
  // other tests.
  EXPECT_EQ(Panel->FilledSearchStr(), u"SELECT * FROM Farmers WHERE ID = :SearchParam1   ");
  ASSERT_EQ(Panel->SearchParams().size(), 1u);
  EXPECT_TRUE(Panel->SearchParams()[0].IsNumber);
  // An opener without its bracket stays in the text and builds nothing.
  Choose(u"SELECT * FROM Farmers WHERE Name = [STR open");
  // Checked under the default name for a text prompt, which is where a wrongly accepted token
  // would have appeared.
  EXPECT_EQ(Panel->PromptControl(u"EnterText"), nullptr);
  EXPECT_NE(Panel->FilledSearchStr().find(u"[STR open"), std::u16string::npos);
}

TEST_F(SearchPanelTest, ATypesTokenWithoutItsTableShowsTheFormatMessage) {
  // The message comes up while the prompts are being built, so it has to be scripted before Choose
  // is called.
  ScriptedDialogs().Expect(dkMessage,
                           u"SQL not correctly formated for \"Types\" look-up list\rSQL should be in the format: "
                           u"[LUTypes <linkfield>, <linktable>]");
  Choose(u"SELECT * FROM Resources WHERE LocationID = [LUTypes f]");
  EXPECT_EQ(Panel->PromptControl(u"f"), nullptr);
  // The malformed token takes up no room: the height stays at its empty value.
  EXPECT_EQ(Panel->ControlsHeight(), fwSearchPanelEmptyControlsHeight);
  ScriptedDialogs().VerifyAllUsed();
  // With both parts the list is built over the Types rows.
  Choose(u"SELECT * FROM Resources WHERE LocationID = [LUTypes LocationID, Resources]");
  // The control is named after the link field, the first part of the token, and its caption is
  // "Pick" followed by that field.
  auto* Types = dynamic_cast<TfwComboBox*>(Panel->PromptControl(u"LocationID"));
  ASSERT_NE(Types, nullptr);
  EXPECT_EQ(CaptionOf(u"LocationID"), u"Pick LocationID");
  EXPECT_GE(Types->Items().IndexOf(u"Entity"), 0);
  EXPECT_LT(Types->Items().IndexOf(u"Grid"), 0);
}

TEST_F(SearchPanelTest, TheBoxRunsBasicSearchOnEnterAndItsMenuFollowsTheUserLevel) {
  auto* Box = Make<TfwGridSearchPopupEdit>(Form);
  std::vector<std::u16string> Names;
  // Joins the name and the filter with a bar, so one comparison covers both and the vector's size
  // shows how often a search ran.
  Box->SearchesPanel().OnSearchDone = [&](const std::u16string& aName, const std::u16string& aFilter,
                                          const std::u16string&, int32_t) {
    Names.push_back(aName + u"|" + aFilter);
  };
  // Enter is sent with no search listed or chosen. It must still report exactly one search, named
  // "Basic Search" and with nothing after the bar.
  Key(VK_RETURN, {}, Box);
  ASSERT_EQ(Names.size(), 1u);
  EXPECT_EQ(Names[0], u"Basic Search|");

  // The two levels lie on either side of the limit: at 40 the editing items are disabled, at 41
  // they are enabled.
  for (int32_t Level : {40, 41}) {
    DBObject()->SetSecurityLevel(Level);
    // The handler is called directly rather than by popping the menu. It must run again after each
    // change of level, because it sets the items' enabled states.
    Box->SearchPopupMenu().OnPopup(&Box->SearchPopupMenu());
    for (const char16_t* Caption :
         {u"Edit this search", u"Add New search", u"Reset configuration-settings for this Grid Search"})
      EXPECT_EQ(Box->SearchPopupMenu().ItemByCaption(Caption)->Enabled(), Level > 40) << Level;
    // Refreshing the list does not depend on the level, so it is enabled in both rounds.
    EXPECT_TRUE(Box->SearchPopupMenu().ItemByCaption(u"Refresh List")->Enabled());
  }
}

TEST_F(SearchPanelTest, ResetClearsTheStoredLayoutOfTheSelectedSearchOnly) {
  // The two rows differ in name and layout alone, so a reset that reached past the selected search
  // would show in the other row.
  Run(u"INSERT INTO Searches (LinkTable, Name, SQLStr, ObjectProperties) VALUES "
      u"('Farmers', 'Kept', 'SELECT * FROM Farmers', 'layout-a'), ('Farmers', 'Reset', 'SELECT * FROM Farmers', 'layout-b')");
  // The identities are given out by the database, so they are read back instead of assumed.
  const int32_t Kept = std::stoi(Value(u"SELECT ID FROM Searches WHERE Name = 'Kept'"));
  const int32_t Reset = std::stoi(Value(u"SELECT ID FROM Searches WHERE Name = 'Reset'"));
  auto* Box = Make<TfwGridSearchPopupEdit>(Form);
  // Nothing selected: a beep and the message.
  ScriptedDialogs().Expect(dkMessage, std::u16string(SNoSearchSelected));
  // The click handlers are called directly with a null sender, here and below, so no menu has to
  // be popped up.
  Box->ResetSettingsClick(nullptr);
  Box->SearchesPanel().AddSearch(Kept, u"Kept", u"", u"SELECT * FROM Farmers");
  Box->SearchesPanel().AddSearch(Reset, u"Reset", u"", u"SELECT * FROM Farmers");
  // Index 1 is the second search added, "Reset".
  Box->SearchesPanel().SearchCheckList().SetItemIndex(1);
  // The handler asks for confirmation first and reports success afterwards, so the two messages
  // are scripted in that order. The answer Yes lets the reset go ahead.
  ScriptedDialogs()
      .Expect(dkMessage,
              u"Reset Configuration Settings for the layout of this Grid so that it returns to the default. \r\nAre "
              u"you sure?")
      .Result = mrYes;
  ScriptedDialogs().Expect(dkMessage, u"Done: Grid should load correctly on the next re-start");
  Box->ResetSettingsClick(nullptr);
  ScriptedDialogs().VerifyAllUsed();
  // The layout column becomes NULL, which Value gives back as "<null>", and the row itself stays.
  EXPECT_EQ(Value(u"SELECT ObjectProperties FROM Searches WHERE ID = " + IntToStr(Reset)), "<null>");
  EXPECT_EQ(Value(u"SELECT ObjectProperties FROM Searches WHERE ID = " + IntToStr(Kept)), "layout-a");
}

// The pick lists of the panel's prompts: over a resource's SQL, over a business object's list script.
class SearchPickListsTest : public SearchPanelTest {
 protected:
  void SetUp() override {
    SearchPanelTest::SetUp();
    // A list resource the user may see: no link table (the sample's society lists belong to a table
    // without a business object, so they are hidden from everybody).
    Run(u"INSERT INTO Resources (Name, Description, LocationID, ComponentID, SecurityLevel, AuthorID, SQLStr) VALUES "
        u"('SocietyPicks', 'Every society', 5, 7, 0, 1, 'SELECT Name, ID FROM Societies ORDER BY Name')");
    // The base SetUp already dropped the cached query; it is dropped once more so that the next
    // read includes the row just inserted.
    FreeResourcesQ();
    BusObjList().CreateBOsFromDB();
  }
  // Gives the combo's rows as trimmed UTF-8, so they compare and print simply. A blank row comes
  // out as an empty entry and is kept, which preserves the row positions.
  static std::vector<std::string> Shown(TfwComboBox& aCombo) {
    std::vector<std::string> Result;
    for (int32_t I = 0; I < aCombo.Items().Count(); ++I) Result.push_back(U8(Trim(aCombo.Items().Strings(I))));
    return Result;
  }
  // The newest text in the timed message window's history. The window may not exist yet, and then
  // the answer is empty.
  static std::u16string LastMessage() {
    return TimedMessageForm() != nullptr ? TimedMessageForm()->HistoryList->MostRecent() : u"";
  }
};

TEST_F(SearchPickListsTest, PickListsShowNamesAndFillInThePickedIdentity) {
  // The first row is blank and stands for no choice; the names follow it.
  const std::vector<std::string> Farmers = {"", "Anna Berg", "Bram Cole", "Cara Diaz"};
  struct TCase {
    const char16_t* SQL;
    const char16_t* Name;
    std::vector<std::string> Items;
    const char16_t* Pick;
    const char16_t* Filled;
  } Cases[] = {
      // The resource lists name and identity rows.
      {u"SELECT * FROM Farmers WHERE SocietiesID = [LU SocietyPicks]", u"SocietyPicks",
       {"", "North Growers", "South Growers"}, u"South Growers", u"SELECT * FROM Farmers WHERE SocietiesID = 2   "},
      // The list script gives its identity first.
      {u"SELECT * FROM Crops WHERE FarmersID = [BO Farmers]", u"Farmers", Farmers, u"Bram Cole",
       u"SELECT * FROM Crops WHERE FarmersID = 2   "},
      {u"SELECT * FROM Crops WHERE FarmersID = [EO Farmers] OR ID = [EO Farmers]", u"Farmers", Farmers, u"Cara Diaz",
       u"SELECT * FROM Crops WHERE FarmersID = 3 OR ID = 3   "},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(U8(C.SQL));
    Choose(C.SQL);
    auto* Combo = dynamic_cast<TfwComboBox*>(Panel->PromptControl(C.Name));
    ASSERT_NE(Combo, nullptr);
    EXPECT_EQ(CaptionOf(C.Name), C.Name);
    EXPECT_EQ(Combo->Hint(), u"Pick a record from the list ");
    EXPECT_EQ(Panel->ControlsHeight(), fwSearchPanelEmptyControlsHeight + 40);
    EXPECT_EQ(Shown(*Combo), C.Items);
    // A freshly built list stands on the blank row, so nothing counts as picked until the user
    // chooses.
    EXPECT_EQ(Combo->ItemIndex(), 0);
    // Picks by text, because the blank first row shifts the names down by one.
    Combo->SetItemIndex(Combo->Items().IndexOf(C.Pick));
    // The picked row's identity is written into the SQL as a plain number, so there is nothing to
    // bind. For the last case one pick of "Cara Diaz" fills both tokens: "FarmersID = 3 OR ID =
    // 3".
    EXPECT_EQ(Panel->FilledSearchStr(), C.Filled);
    EXPECT_TRUE(Panel->SearchParams().empty());
  }
}

TEST_F(SearchPickListsTest, AMissingListIsReportedAndEndsItsKind) {
  struct TCase {
    const char16_t* SQL;
    const char16_t* Message;
  } Cases[] = {
      {u"SELECT * FROM Farmers WHERE SocietiesID = [LU Missing] OR SocietiesID = [LU SocietyPicks]",
       u"No Database Resource has been created for Missing, please tell the system administrator to create one"},
      {u"SELECT * FROM Farmers WHERE ID = [EO Barns] OR ID = [EO Farmers]",
       u"No BusinessObject DisplayScript Resource has been created for Barns, please tell the system administrator "
       u"to create one ERR: uGrids 608"},
      {u"SELECT * FROM Farmers WHERE ID = [BO Barns] OR ID = [BO Farmers]",
       u"No BusinessObject DisplayScript Resource has been created for Barns, please tell the system administrator "
       u"to create one ERR: uGrids 662\\"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(U8(C.SQL));
    // A text prompt is added behind the two list tokens to show that building goes on after the
    // list that could not be made.
    Choose(std::u16string(C.SQL) + u" AND Name = [STR Farmer Name]");
    EXPECT_EQ(LastMessage(), C.Message);
    // The other prompts stay; no list of this kind is made after the missing one.
    EXPECT_NE(Panel->PromptControl(u"FarmerName"), nullptr);
    EXPECT_EQ(Panel->PromptControl(u"SocietyPicks"), nullptr);
    EXPECT_EQ(Panel->PromptControl(u"Farmers"), nullptr);
    // The height grows by 40 for the text prompt alone. The second list token of each case names
    // something that could be listed, yet it gets no control.
    EXPECT_EQ(Panel->ControlsHeight(), fwSearchPanelEmptyControlsHeight + 40);
  }
}

TEST_F(SearchPickListsTest, ATextListGivesThePickedOrTypedTextAsAParameter) {
  // Both tokens have the same name, so one combo and one parameter serve the two places.
  Choose(u"SELECT ID FROM Societies WHERE Name = [LUSTR SocietyPicks] OR Name = [LUSTR SocietyPicks]");
  auto* Combo = dynamic_cast<TfwSearchableTextCombo*>(Panel->PromptControl(u"SocietyPicks"));
  ASSERT_NE(Combo, nullptr);
  EXPECT_EQ(CaptionOf(u"SocietyPicks"), u"SocietyPicks");
  EXPECT_EQ(Combo->Hint(), u"Pick text from the list ");
  EXPECT_EQ(Panel->ControlsHeight(), fwSearchPanelEmptyControlsHeight + 40);
  // Picked from its list.
  Key(VK_RETURN, {}, Combo);
  ASSERT_TRUE(Combo->DroppedDown());
  // Taken after the check that the combo is dropped down, since the list is used here in its open
  // state.
  TfwSearchableIDList& List = *Combo->SearchableIDList;
  int32_t South = -1;
  // The list tells its text for the selected row, so each row is selected in turn to find the
  // wanted one. Starting from -1 makes a missing row fail the check that follows.
  for (int32_t Row = 0; Row < List.Count(); ++Row) {
    List.SetItemIndex(Row);
    if (List.Selected() == u"South Growers") South = Row;
  }
  ASSERT_GE(South, 0);
  // The loop leaves the last row selected, so the wanted row has to be selected again before Enter
  // picks it.
  List.SetItemIndex(South);
  // Enter goes to the list this time, not the combo: it takes the selected row as the combo's text
  // and closes the list.
  Key(VK_RETURN, {}, &List);
  EXPECT_FALSE(Combo->DroppedDown());
  EXPECT_EQ(Combo->Text(), u"South Growers");
  const std::u16string Filled = Panel->FilledSearchStr();
  EXPECT_EQ(Filled, u"SELECT ID FROM Societies WHERE Name = :SearchParam1 OR Name = :SearchParam1   ");
  ASSERT_EQ(Panel->SearchParams().size(), 1u);
  EXPECT_EQ(Panel->SearchParams()[0].Value, u"South Growers");
  EXPECT_FALSE(Panel->SearchParams()[0].IsNumber);
  TfwQuery* Q = Make<TfwQuery>(Form);
  TfwSearchParams Params = Panel->SearchParams();
  Q->BeforeOpen = [&](TDataSet&) { BindSearchParams(Q->Params(), Params); };
  Q->RefreshData(Filled);
  ASSERT_TRUE(Q->Active());
  ASSERT_EQ(Q->RecordCount(), 1);
  // The query returns the identity as its first field, so the row found by the bound name must be
  // the southern society.
  EXPECT_EQ(Q->Fields(0)->AsInteger(), farmers::SocSouth);
  // A text outside the list is taken as it stands, quote and all.
  Combo->SetText(u"Nowhere's Growers");
  // Called for its effect: it rebuilds SearchParams from the combo's new text. The returned SQL is
  // not needed.
  Panel->FilledSearchStr();
  ASSERT_EQ(Panel->SearchParams().size(), 1u);
  EXPECT_EQ(Panel->SearchParams()[0].Value, u"Nowhere's Growers");
}

// The box's menu opens the Searches business object: its query must be the searches query.
class SearchEditingTest : public SearchPanelTest {
 protected:
  void SetUp() override {
    SearchPanelTest::SetUp();
    RegisterRecordingEditWindows();
    Run(u"INSERT INTO Searches (LinkTable, Name, SQLStr) VALUES ('Crops', 'Late Crops', 'SELECT * FROM Crops'), "
        u"('Farmers', 'Wet Fields', 'SELECT * FROM Farmers WHERE ID > 1')");
    // Read back from the database, as the tests compare it with the panel's current search and
    // with the object opened for editing.
    WetFields = std::stoi(Value(u"SELECT ID FROM Searches WHERE Name = 'Wet Fields'"));
  }
  // The business objects, the Searches one over the searches query when aSearchesQuery; the box of the
  // Farmers grid with the search listed.
  void Prepare(bool aSearchesQuery) {
    // The class must be registered before the business objects are created, since that is when the
    // Searches object gets its data set. Left out, the object still exists but over another kind
    // of query.
    if (aSearchesQuery) RegisterSearchesQueryClass();
    BusObjList().CreateBOsFromDB();
    Box = Make<TfwGridSearchPopupEdit>(Form);
    Box->SetSearchViewName(u"Farmers");
    // The search is listed by hand under the identity of its database row, which is what links the
    // listed entry to the stored record.
    Box->SearchesPanel().AddSearch(WetFields, u"Wet Fields", u"Farmers past the first", u"SELECT * FROM Farmers");
  }
  // The check list shows a name and its description joined by a tab, so the row is looked up by
  // both. The ASSERT leaves just this helper, not the calling test.
  void SelectWetFields() {
    TCheckListBox& List = Box->SearchesPanel().SearchCheckList();
    List.SetItemIndex(List.Items().IndexOf(u"Wet Fields\tFarmers past the first"));
    ASSERT_EQ(Box->SearchesPanel().CurrentID(), WetFields);
  }
  TClassesRegistered Classes;
  TfwGridSearchPopupEdit* Box = nullptr;
  int32_t WetFields = 0;
};

TEST_F(SearchEditingTest, WithoutTheSearchesQueryNothingOpens) {
  Prepare(false);
  SelectWetFields();
  // Adding a search is refused with this message, which has to be scripted before the click.
  ScriptedDialogs().Expect(dkMessage, u"Sorry the \"Searches\" data-table is not correctly formatted");
  Box->AddSearchClick(nullptr);
  ScriptedDialogs().VerifyAllUsed();
  TfwBusinessObject* Searches = BusObjByName(u"Searches");
  ASSERT_NE(Searches, nullptr);
  // The Searches object is there, but its data set must not have started a new record.
  EXPECT_NE(Searches->Dataset()->State(), dsInsert);
}

TEST_F(SearchEditingTest, EditOpensTheSelectedSearchAndAddMakesOneForTheGridsTable) {
  Prepare(true);
  // Nothing selected: a beep and the message, nothing opens.
  ScriptedDialogs().Expect(dkMessage, std::u16string(SNoSearchSelected));
  Box->EditSearchClick(nullptr);
  ScriptedDialogs().VerifyAllUsed();

  SelectWetFields();
  Box->EditSearchClick(nullptr);
  TfwBusinessObject* Searches = BusObjByName(u"Searches");
  ASSERT_NE(Searches, nullptr);
  // The cast confirms that the registered query class is really behind the object; the link table
  // checks below need that type.
  auto* Data = dynamic_cast<TSearchesQ*>(Searches->Dataset());
  ASSERT_NE(Data, nullptr);
  // Editing moves the shared Searches object to the record of the selected search.
  EXPECT_EQ(Searches->ID(), WetFields);
  ASSERT_TRUE(Data->Active());
  EXPECT_EQ(Data->FieldByName(u"Name")->AsString(), u"Wet Fields");
  // The link table comes from the box's search view name, set to Farmers in Prepare.
  EXPECT_EQ(Data->LinkTable(), u"Farmers");

  // A new search of another grid's table takes that table.
  auto* CropsBox = Make<TfwGridSearchPopupEdit>(Form);
  CropsBox->SetSearchViewName(u"Crops");
  CropsBox->AddSearchClick(nullptr);
  // Both boxes work on the same Searches object, so the pointer taken earlier now shows the second
  // box's table.
  EXPECT_EQ(Data->LinkTable(), u"Crops");
  // Adding leaves the query inserting, with the new record's LinkTable already filled in from the
  // box.
  ASSERT_EQ(Data->State(), dsInsert);
  EXPECT_EQ(Data->FieldByName(u"LinkTable")->AsString(), u"Crops");
  ASSERT_NE(Searches->HolderForm(), nullptr);
  EXPECT_TRUE(Searches->HolderForm()->Visible());
  // Drops the unfinished record, so no insert is pending when the fixture is torn down.
  Data->Cancel();
}

}  // namespace
}  // namespace kvr::test
