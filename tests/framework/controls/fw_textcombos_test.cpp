// The text combos over the Farmers sample's FarmFields: the check combo storing several choices joined
// by ", " (pictured beside a dropped society lookup), the distinct combo over the complete rows with its
// pick and add commands, the batch change under the table's edit level with its history rows, the
// business-object name combo's View by security level, the dependent combo loading once per master,
// and the plain combo that searches from the first typed letter.
#include "framework/controls/fwtextcombos.h"

#include "framework/data/fwdbhistory.h"
#include "framework/data/fwlivequery.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwsearchlists.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/shell/fwresources.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uistdctrls.h"
#include "tests/framework/controls/fw_controlsfixture.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// The pick form as the list forms will give it: a check list over the comma text it is given.
class TPickFormStandIn : public TForm, public IfwSearchableCheckListForm {
 public:
  // The list is a child owned by the form and stays reachable through the public List field, which
  // is how PickInForm checks an item in it once the form is open.
  explicit TPickFormStandIn(TComponent* AOwner) : TForm(AOwner) {
    SetBounds(0, 0, 300, 400);
    List = TfwSearchableIDCheckList::Create(this, u"", false);
  }
  // The name is dropped: this form keeps no settings. The three methods below hand straight on to
  // the list, so the form holds no selection of its own.
  void SetSettingsName(const std::u16string&) override {}
  void SetMultiSelect(bool Value) override { List->SetMultiSelect(Value); }
  void SetCommaText(const std::u16string& Value) override { List->SetCommaText(Value); }
  std::u16string SelectedItems() override { return List->SelectedItems(); }
  TfwSearchableIDCheckList* List = nullptr;
};

// Each test gets a form with Fields standing on the Hill Top row, Source over it for the combos to
// bind to, and Recorder noting opened records and run statements. Combos are made inside the
// tests, after the form is shown.
class TextCombosTest : public FarmersControlsTest {
 protected:
  // The order matters: the base fixture comes first because the statements below need its database
  // and tables, and the columns must exist before the rows that fill them. The business objects
  // are built from their table only after their rows are inserted.
  void SetUp() override {
    FarmersControlsTest::SetUp();
    InstallHistoryServices();
    SetFrameworkServices(&Recorder);
    // The combos ask for the pick form by its registered class name, so the registration has to be
    // in place before a test runs a command that opens it.
    RegisterClass(fwSearchableCheckListFormClass, [](TComponent* Owner) { return std::make_unique<TPickFormStandIn>(Owner); });
    Run(u"ALTER TABLE FarmFields ADD COLUMN Crop VARCHAR(40), ADD COLUMN Complete BOOLEAN");
    Run(u"UPDATE FarmFields SET Crop = 'Maize', Complete = TRUE WHERE ID = 1");
    Run(u"UPDATE FarmFields SET Crop = 'Rye', Complete = FALSE, Practices = 'Barley' WHERE ID = 2");
    // The new rows get IDs 3, 4 and 5. O'Neil stands in two of them, so a distinct list must merge
    // it and a batch change must reach both, and its apostrophe has to survive being put into SQL.
    Run(u"INSERT INTO FarmFields (FarmersID, SocietiesID, Name, Crop, Complete) VALUES "
        u"(1, 1, 'East', 'O''Neil', TRUE), (3, 1, 'Low', 'O''Neil', TRUE), (2, 2, 'Dale', 'Barley', TRUE)");
    Run(u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon, DisplayScript, ListScript) VALUES "
        u"('FarmFields', 'C', 10, 7, 'SELECT Name FROM FarmFields WHERE ID = %d', 'SELECT ID, Name FROM FarmFields'), "
        u"('Societies', 'M', 10, 7, 'SELECT Name FROM Societies WHERE ID = %d', 'SELECT ID, Name FROM Societies')");
    // The %d takes the master's ID, so for society 2 the statement holds "SocietiesID = 2". The
    // dependent combo test counts its loads by that text.
    Run(u"INSERT INTO Resources (Name, Description, LocationID, ComponentID, LinkTable, TargetTable, SecurityLevel, "
        u"AuthorID, SQLStr) VALUES ('FieldsOfSociety', 'Fields of a society', 5, 7, NULL, NULL, 0, 1, "
        u"'SELECT Name FROM FarmFields WHERE SocietiesID = %d ORDER BY Name')");
    BusObjList().CreateBOsFromDB();
    FreeResourcesQ();
    Fields = Make<TfwLiveQuery>(Form, u"FarmFields");
    Fields->SetID(farmers::FieldHillTop);
    Source = Make<TDataSource>(Form);
    Source->SetDataSet(Fields);
    // A second control that can take the focus, so Tab has somewhere to go when a test leaves a
    // combo to have its text written.
    Other = Make<TEdit>(Form);
    Other->SetParent(Form);
    Other->SetBounds(10, 300, 100, 24);
    Form->Show();
  }
  // The resources query is released before the base fixture takes down what it set up.
  void TearDown() override {
    FreeResourcesQ();
    FarmersControlsTest::TearDown();
  }
  // Hands back the combo in its own type, so a test can make, place and keep it in one statement.
  template <class TCombo>
  TCombo* Place(TCombo* Combo, int32_t Top) {
    Combo->SetParent(Form);
    Combo->SetBounds(10, Top, 240, 24);
    return Combo;
  }
  // The texts of the check list's shown rows.
  static std::vector<std::string> Shown(TfwSearchableIDCheckList& List) {
    // Reading a row means selecting it, so the call leaves the list on its last row. A test that
    // goes on to press a key in the list must set the row again. Row 0 is the blank entry, which
    // is why the expected lists begin with an empty text.
    std::vector<std::string> Result;
    for (int32_t Row = 0; Row < List.Count(); ++Row) {
      List.SetItemIndex(Row);
      Result.push_back(U8(Trim(List.Selected())));
    }
    return Result;
  }
  // Answers the pick form by checking aValue.
  void PickInForm(const std::u16string& aValue) {
    // This only prepares the answer; it runs later, when the command opens the form. The value is
    // therefore captured by copy, and the call has to come before the right click. Return in the
    // list then accepts the checked item.
    ExpectModal<TPickFormStandIn>([this, aValue](TPickFormStandIn& F) {
      EXPECT_EQ(U8(F.Caption()), "Batch Changes Form");
      F.List->CheckAnItem(aValue);
      Key(VK_RETURN, {}, F.List);
    });
  }
  TStatementRecordingServices Recorder;
  TClassesRegistered Registered;
  TfwLiveQuery* Fields = nullptr;
  TEdit* Other = nullptr;
};

// Follows one value all the way: field to text, text to checked rows, checked rows to joined text,
// and back into the table.
TEST_F(TextCombosTest, ACheckComboStoresItsCheckedTextsJoinedAndIsPicturedBesideADroppedLookup) {
  auto* Combo = Place(Make<TfwDBSearchableTextCheckCombo>(Form, u"SELECT Name FROM Crops ORDER BY Name", true), 40);
  Combo->SearchableList->SetMultiSelect(true);
  Combo->SetDataSource(Source);
  Combo->SetDataField(u"Practices");
  EXPECT_EQ(U8(Combo->Text()), "Barley");
  // A text that is one item is selected and checked when the list opens.
  Key(VK_RETURN, {}, Combo);
  ASSERT_TRUE(Combo->DroppedDown());
  TfwSearchableIDCheckList& List = *Combo->SearchableList;
  EXPECT_EQ(U8(List.Selected()), "Barley");
  EXPECT_EQ(U8(List.SelectedItems()), "Barley");
  ASSERT_EQ(Shown(List), (std::vector<std::string>{"", "Barley", "Maize", "Wheat"}));
  // Row 0 is blank and row 1, Barley, is checked already, so only the boxes of Maize and Wheat are
  // clicked.
  for (int32_t Row = 2; Row <= 3; ++Row) ClickAt(&List, CheckBoxPoint(&List, Row));
  // Return is pressed on Barley, which is checked, so the result shows that all checked rows are
  // joined and not just the current one.
  List.SetItemIndex(1);
  Key(VK_RETURN, {}, &List);
  EXPECT_FALSE(Combo->DroppedDown());
  EXPECT_EQ(U8(Combo->Text()), "Barley, Maize, Wheat");
  // Leaving the combo passes its text to the dataset; Post then writes the row. Without the Tab
  // the table could not be expected to hold the new text.
  Key(VK_TAB, {}, Combo);
  Fields->Post();
  EXPECT_EQ(Value(u"SELECT Practices FROM FarmFields WHERE ID = 2"), "Barley, Maize, Wheat");

  // The picture: the society lookup dropped down above the check combo.
  TfwDBLookup* Lookup = TfwDBLookup::GetDBLookup(Form, u"SocietyLU", u"Societies", u"SocietiesID", Source);
  Lookup->SetBounds(10, 10, 240, 24);
  EXPECT_EQ(U8(Lookup->SearchableCombo->Text()), "South Growers");
  Key(VK_RETURN, {}, Lookup->SearchableCombo);
  ASSERT_TRUE(Lookup->SearchableCombo->DroppedDown());
  EXPECT_EQ(U8(Lookup->SearchableCombo->SearchableIDList->Selected()), "South Growers");
  // Both pictures are taken while the list is down. The popup is a form of its own and so gets a
  // separate picture. The checks ask only that the files have content; the look is not compared.
  const std::string FormPicture = Screenshot(Form, "fw_dblookup_dropped_with_checkcombo");
  const std::string ListPicture = Screenshot(Lookup->SearchableCombo->PopupForm(), "fw_dblookup_dropped_list");
  EXPECT_GT(std::filesystem::file_size(FormPicture), 0u);
  EXPECT_GT(std::filesystem::file_size(ListPicture), 0u);
  Key(VK_ESCAPE, {}, Lookup->SearchableCombo->SearchableIDList);
}

TEST_F(TextCombosTest, TheDistinctComboListsCompleteRowsPicksAndAddsValuesOutsideTheDatabase) {
  // The whole statement is compared, with its double blanks and the one at the end. For
  // dtAllRecords the WHERE part drops out and the rest stays the same.
  EXPECT_EQ(U8(TfwDBDistinctCombo::DistinctSQL(u"Crop", u"FarmFields", dtComplete)),
            "SELECT DISTINCT Crop FROM FarmFields  WHERE Complete = true  ORDER BY Crop ");
  EXPECT_EQ(U8(TfwDBDistinctCombo::DistinctSQL(u"Crop", u"FarmFields", dtAllRecords)),
            "SELECT DISTINCT Crop FROM FarmFields  ORDER BY Crop ");
  auto* Combo = Place(Make<TfwDBDistinctCombo>(Form, Source, u"Crop", u"FarmFields", dtComplete), 40);
  EXPECT_EQ(U8(Combo->SQLStr), "SELECT DISTINCT Crop FROM FarmFields  WHERE Complete = true  ORDER BY Crop ");
  EXPECT_EQ(Combo->Style().Color(), fwDistinctComboColor);
  // The text comes from the current row and does not depend on the list: Rye shows here although
  // the list below leaves it out.
  EXPECT_EQ(U8(Combo->Text()), "Rye");
  Key(VK_RETURN, {}, Combo);
  ASSERT_TRUE(Combo->DroppedDown());
  // Maize is from row 1, Barley from row 5, and O'Neil from rows 3 and 4 but listed once.
  EXPECT_EQ(Shown(*Combo->SearchableList), (std::vector<std::string>{"", "Barley", "Maize", "O'Neil"}))
      << "Rye is of an incomplete row";
  Key(VK_ESCAPE, {}, Combo->SearchableList);

  // A listed value is not added again; a new one joins the list and the text, not the database.
  ScriptedDialogs().Expect(dkInput, u"New Value").Value = u"Maize";
  // Dialog answers are lined up before the click, because the command runs through all its dialogs
  // before RightClick returns.
  ScriptedDialogs().Expect(dkMessage, u"Text \"Maize\" already present in DB, no need to add");
  ASSERT_TRUE(RightClick(Combo, u"Add new value to the list for Crop"));
  EXPECT_EQ(U8(Combo->Text()), "Rye");
  // The comma is deliberate: in this combo the value must stay one entry, not be split in two as a
  // joined text would be. The list check below finds it as a single row.
  ScriptedDialogs().Expect(dkInput, u"New Value").Value = u"Oats, late";
  ASSERT_TRUE(RightClick(Combo, u"Add new value to the list for Crop"));
  EXPECT_EQ(U8(Combo->Text()), "Oats, late");
  EXPECT_EQ(Shown(*Combo->SearchableList), (std::vector<std::string>{"", "Barley", "Maize", "O'Neil", "Oats, late"}));
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM FarmFields WHERE Crop LIKE 'Oats%'"), "0");

  // Chosen from the pick form, the value becomes the text and is written when the combo is left.
  PickInForm(u"Barley");
  ASSERT_TRUE(RightClick(Combo, u"Choose value from list"));
  EXPECT_EQ(U8(Combo->Text()), "Barley");
  // Tab has to be pressed from within the combo for it to be left, so the focus is put there first
  // after the pick form has closed.
  Combo->SetFocus();
  Key(VK_TAB, {}, Combo);
  Fields->Post();
  EXPECT_EQ(Value(u"SELECT Crop FROM FarmFields WHERE ID = 2"), "Barley");

  // A list without values says so and empties the text.
  Run(u"UPDATE FarmFields SET Complete = FALSE");
  // With every row now incomplete, the dtComplete query finds no value for any field, so choosing
  // ends with the message and no pick form is expected.
  auto* Empty = Place(Make<TfwDBDistinctCombo>(Form, Source, u"Name", u"FarmFields", dtComplete), 80);
  Empty->ChooseValueFromList();
  EXPECT_EQ(LastTimedMessage(), "no items have yet been added");
  EXPECT_EQ(U8(Empty->Text()), "");
  // Discards whatever edit the emptied Name text has begun, so it never reaches the table.
  Fields->Cancel();
}

// Three runs of the same command: refused by level, declined at the last question, and carried
// out. The table is read after each, so a change made too early would show.
TEST_F(TextCombosTest, TheBatchChangeNeedsTheEditLevelAndLogsEveryChangedRecord) {
  auto* Combo = Place(Make<TfwDBDistinctCombo>(Form, Source, u"Crop", u"FarmFields", dtAllRecords), 40);
  // Used only in the failure text further down; the history check itself expects exactly two rows.
  const std::string HistoryBefore = Value(u"SELECT COUNT(*) FROM EditHistory WHERE LinkTable = 'FarmFields'");
  TfwBusinessObject* BO = BusObjByName(u"FarmFields", false);
  ASSERT_NE(BO, nullptr);

  // At or below the table's edit level nothing is asked and nothing changes.
  BO->SecurityLevelEdit = 50;
  ASSERT_TRUE(RightClick(Combo, u"Run batch changes on database for Crop"));
  EXPECT_EQ(LastTimedMessage(), "You do not have adequate Security-Level");
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM FarmFields WHERE Crop = 'O''Neil'"), "2");

  // Declining the second question changes nothing either.
  BO->SecurityLevelEdit = 20;
  // With the edit level lowered to 20 the command goes ahead. It asks in this order: a first
  // question, the pick form for the old value, the input for the new one, and a last question
  // naming both.
  ScriptedDialogs().Expect(dkMessage, u"Are you sure you want to continue? \n\r ... this will run script to change data "
                                      u"throughout database").Result = mrYes;
  PickInForm(u"O'Neil");
  ScriptedDialogs().Expect(dkInput, u"Type the new way you want the data to appear").Value = u"O'Brien";
  // Everything up to here was answered as in the confirmed run, so this mrNo alone decides that
  // nothing is written.
  ScriptedDialogs().Expect(dkMessage, u" All records for datafield Crop in data table FarmFields with the value O'Neil  "
                                      u"will be changed to O'Brien ... are you sure you want to continue?").Result = mrNo;
  ASSERT_TRUE(RightClick(Combo, u"Run batch changes on database for Crop"));
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM FarmFields WHERE Crop = 'O''Neil'"), "2");

  // Confirmed: the two rows change, each with its history row, and the list is read again.
  ScriptedDialogs().Expect(dkMessage, u"Are you sure you want to continue? \n\r ... this will run script to change data "
                                      u"throughout database").Result = mrYes;
  PickInForm(u"O'Neil");
  ScriptedDialogs().Expect(dkInput, u"Type the new way you want the data to appear").Value = u"O'Brien";
  ScriptedDialogs().Expect(dkMessage, u" All records for datafield Crop in data table FarmFields with the value O'Neil  "
                                      u"will be changed to O'Brien ... are you sure you want to continue?").Result = mrYes;
  ASSERT_TRUE(RightClick(Combo, u"Run batch changes on database for Crop"));
  // Only rows 3 and 4 held O'Neil. Row 2, on which the combo's own dataset stands, keeps Rye, so
  // the change follows the picked value and not the current record. Both old and new value carry
  // an apostrophe.
  EXPECT_EQ(Rows(u"SELECT ID, Crop FROM FarmFields ORDER BY ID"),
            (std::vector<std::string>{"1|Maize", "2|Rye", "3|O'Brien", "4|O'Brien", "5|Barley"}));
  // LinkID is the ID of the changed record, so one batch over two rows leaves two entries, not one
  // for the whole batch.
  EXPECT_EQ(Rows(u"SELECT LinkID, ChangeType FROM EditHistory WHERE LinkTable = 'FarmFields' ORDER BY ID"),
            (std::vector<std::string>{"3|Edt", "4|Edt"}))
      << "history rows before: " << HistoryBefore;
  // Rye is listed this time because the combo was made with dtAllRecords, which takes in the
  // incomplete row 2.
  EXPECT_EQ(Shown(*Combo->SearchableList), (std::vector<std::string>{"", "Barley", "Maize", "O'Brien", "Rye"}));
}

TEST_F(TextCombosTest, TheBusinessObjectComboOpensItsDefinitionAboveLevel98) {
  // The ID is looked up instead of written into the test, since the row's number depends on what
  // was inserted before it.
  const std::string FarmersRow = Value(u"SELECT ID FROM BusinessObjects WHERE Name = 'Farmers'");
  struct TCase {
    int32_t Level;
    bool Enabled;
    const char16_t* Hint;
  } const Cases[] = {
      {98, false, u"Only users with Security Level above 99 can open Business Object records"},
      {99, true, u"click to view linked Business Object's record"},
  };
  int32_t Top = 10;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Level);
    // The level is set before the combo is made, and each case makes a new one, so the button is
    // seen as it starts out at that level. 98 and 99 are the two sides of the limit.
    DBObject()->SetSecurityLevel(C.Level);
    auto* Combo = Make<TfwDBBusObjCombo>(Form, u"Name");
    // The combo sits inside its holder panel together with the button, so the panel is what gets
    // placed. The tops come out as 40 and 70.
    Combo->HolderPanel()->SetBounds(10, Top += 30, 300, 26);
    EXPECT_EQ(Combo->ViewButton->Enabled(), C.Enabled);
    EXPECT_EQ(Combo->ViewButton->Hint(), C.Hint);
    EXPECT_EQ(Combo->Parent(), Combo->HolderPanel());
  }
  // The level is still 99 from the last case, so viewing is allowed here.
  auto* Combo = Make<TfwDBBusObjCombo>(Form, u"Name");
  Combo->SetText(u"Farmers");
  Combo->ViewClick();
  Combo->SetText(u"No such object");
  Combo->ViewClick();
  // A known name opens its own BusinessObjects row; a name that is not found opens the table with
  // ID 0.
  EXPECT_EQ(Recorder.Opened, (std::vector<std::string>{"BusinessObjects " + FarmersRow, "BusinessObjects 0"}));
  // The level belongs to the shared DBObject() and not to the form, so it is set to 50 again
  // before the test ends.
  DBObject()->SetSecurityLevel(50);
}

TEST_F(TextCombosTest, TheDependentComboLoadsOncePerMasterAndThePlainComboSearchesFromTheFirstLetter) {
  TfwDBLookup* Society = TfwDBLookup::GetDBLookup(Form, u"SocietyLU", u"Societies", u"SocietiesID", Source);
  Society->SetBounds(10, 10, 240, 24);
  EXPECT_EQ(U8(Society->SearchableCombo->Text()), "South Growers");
  // The lookup is passed as the master: its current ID goes into the resource's statement, here 2
  // for South Growers.
  auto* Combo = Place(Make<TfwDBDependentTextCombo>(Form, u"FieldsOfSociety", Society, false), 40);
  Combo->SetDataSource(Source);
  Combo->SetDataField(u"Quality");
  // The second round opens the list for the same master and must show the same rows without
  // running the statement again, which the count of 1 below confirms.
  for (int Round = 0; Round < 2; ++Round) {
    Key(VK_RETURN, {}, Combo);
    ASSERT_TRUE(Combo->DroppedDown());
    EXPECT_EQ(Shown(*Combo->SearchableList), (std::vector<std::string>{"", "Dale", "Hill Top"}));
    Key(VK_ESCAPE, {}, Combo->SearchableList);
  }
  EXPECT_EQ(Recorder.Runner.Count("SocietiesID = 2"), 1);
  // Moving to Riverside turns the master's ID from 2 to 1, so the list held for society 2 no
  // longer fits and the next opening has to load once more.
  Fields->SetID(farmers::FieldRiverside);
  Key(VK_RETURN, {}, Combo);
  EXPECT_EQ(Shown(*Combo->SearchableList), (std::vector<std::string>{"", "East", "Low", "Riverside"}));
  Key(VK_ESCAPE, {}, Combo->SearchableList);
  EXPECT_EQ(Recorder.Runner.Count("SocietiesID = 1"), 1);

  // The plain combo reads its list at once; a letter opens it already searching.
  auto* Plain = Place(Make<TfwSearchableTextCombo>(Form, u"SELECT Name FROM Societies ORDER BY Name", true), 80);
  EXPECT_TRUE(Plain->SearchableIDList->Filled);
  Type(Plain, u"u");
  ASSERT_TRUE(Plain->DroppedDown());
  // The search waits for a pause in typing, so the clock is moved just past fwListSearchDelay
  // before the rows are counted.
  Advance(fwListSearchDelay + 50);
  // The hit is South Growers, so the letter is looked for inside the text and not only at its
  // start. The blank row is gone while searching, which makes row 0 the hit itself.
  ASSERT_EQ(Plain->SearchableIDList->Count(), 1);
  Plain->SearchableIDList->SetItemIndex(0);
  Key(VK_RETURN, {}, Plain->SearchableIDList);
  EXPECT_EQ(U8(Plain->Text()), "South Growers");
  // Choosing a row clears the search, so the letter typed for this choice does not linger in the
  // list.
  EXPECT_EQ(Plain->SearchableIDList->SearchText, u"");
}

}  // namespace
}  // namespace kvr::test
