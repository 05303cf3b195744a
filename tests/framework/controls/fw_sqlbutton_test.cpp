// The SQL script button over the Resources rows of the Farmers sample: its menu and which items the
// field's text enables, a script built in the query builder written into the field and undone back
// to the exact old text, test-preparing the field's statements, and the raw-data grid window.
#include "framework/controls/fwsqlbutton.h"

#include "framework/controls/fwdatagrid.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwlivequery.h"
#include "framework/data/fwquerybuilder.h"
#include "framework/forms/fwgridforms.h"
#include "framework/model/fwsystemqueries.h"
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbfields.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uistdctrls.h"
#include "tests/framework/controls/fw_controlsfixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr::test {
namespace {

// Answers the program profile from a plain member, so a test can change it after SetUp has handed
// the object to the framework.
class TSQLButtonServices : public TRecordLinkServices {
 public:
  TfwProgramProfile ProgramProfile() override { return Profile; }
  TfwProgramProfile Profile = ppZTSys;
};

// Which of Undo, "Test SQL" and "Show Data In Grid" were enabled as the menu showed.
struct TSQLMenuState {
  bool Undo = false, Test = false, Grid = false;
  bool operator==(const TSQLMenuState&) const = default;
};
std::ostream& operator<<(std::ostream& Out, const TSQLMenuState& S) {
  return Out << "undo " << S.Undo << " test " << S.Test << " grid " << S.Grid;
}

class SQLButtonTest : public FarmersControlsTest {
 protected:
  // The services and the query's record come before the button, which is created over that dataset
  // and its SQLStr field. The tests thus start from that record's text, "SELECT * FROM Farmers".
  void SetUp() override {
    FarmersControlsTest::SetUp();
    SetFrameworkServices(&ButtonServices);
    Toolbar = Make<TfwToolbar>(Form, Form);
    Resources = Make<TfwLiveQuery>(Form, u"Resources");
    Resources->SetID(farmers::ResFarmersGrid);
    Button = TSQLToolButton::Create(Resources, Toolbar, u"SQLStr");
    Form->Show();
    Application().ProcessMessages();
  }
  // Pops the menu from the button's arrow and answers its state; picks Caption when not empty.
  TSQLMenuState DropDown(const std::u16string& Caption = u"") {
    TSQLMenuState State;
    auto Saved = TPopupMenu::PopupHook;
    // Runs while the menu is shown, so the enabled states are those the user would meet, read
    // before the pick can change them. The hook holds references to State and Caption, which end
    // with this call, so it must be taken out again before returning.
    TPopupMenu::PopupHook = [&](TPopupMenu& Menu) {
      State = {Item(Menu, SfwUndoSQLItem)->Enabled(), Item(Menu, SfwTestSQLItem)->Enabled(),
               Item(Menu, SfwShowDataInGridItem)->Enabled()};
      if (!Caption.empty()) {
        EXPECT_TRUE(Menu.PickShown(Caption)) << U8(Caption);
      }
    };
    Button->DropDown();
    TPopupMenu::PopupHook = Saved;
    Application().ProcessMessages();
    return State;
  }
  static TMenuItem* Item(TPopupMenu& Menu, std::u16string_view Caption) {
    TMenuItem* Found = Menu.Items().Find(Caption);
    EXPECT_NE(Found, nullptr) << U8(std::u16string(Caption));
    return Found;
  }
  // Posts, so the dataset is back in browse mode and a later dsEdit can only come from the
  // button's work. Text written this way, past the button, gives it nothing to undo.
  void SetSQL(const std::u16string& Text) {
    Resources->Edit();
    Resources->FieldByName(u"SQLStr")->SetAsString(Text);
    Resources->Post();
  }
  std::string SQL() const { return U8(Resources->FieldByName(u"SQLStr")->AsString()); }
  // Clicks the row's box as a user would. A box already checked would be cleared by the click and
  // fail the last check. A failed ASSERT leaves only this helper, not the test that called it.
  void Tick(TCheckListBox* List, const std::u16string& Row) {
    ASSERT_NE(List, nullptr);
    const int32_t Index = List->Items().IndexOf(Row);
    ASSERT_GE(Index, 0) << U8(Row);
    List->SetItemIndex(Index);
    ClickAt(List, CheckBoxPoint(List, Index));
    ASSERT_TRUE(List->Checked(Index)) << U8(Row);
  }
  // Builds "SELECT Farmers.Name" in the query builder after Yes to the question.
  void BuildFarmerNames() {
    // Both answers are lined up before the menu is dropped, because the pick runs the question and
    // the modal builder in turn before DropDown returns. The table is ticked first; its field list
    // is asked for by the table's name after that.
    ScriptedDialogs().Expect(dkMessage, u"Create SQL Script to insert into \"SQLStr\"?").Result = mrYes;
    ExpectModal<TfqbDialog>([&](TfqbDialog& D) {
      Tick(D.TableList(), u"Farmers");
      Tick(D.FieldList(u"Farmers"), u"Name");
      Click(D.OKButton());
    });
    DropDown(SfwCreateSQLScriptItem);
    ScriptedDialogs().VerifyAllUsed();
  }
  TSQLButtonServices ButtonServices;
  TfwToolbar* Toolbar = nullptr;
  TfwLiveQuery* Resources = nullptr;
  TSQLToolButton* Button = nullptr;
};

TEST_F(SQLButtonTest, TheButtonSitsOnTheToolbarWithItsMenu) {
  EXPECT_EQ(Button->Parent(), Toolbar);
  // The lookup passes over the "&" that marks the shortcut letter, so "Add SQl" finds the button
  // captioned "Add S&Ql".
  EXPECT_EQ(Toolbar->ControlByCaption(u"Add SQl"), Button);
  EXPECT_EQ(Button->Caption(), u"Add S&Ql");
  EXPECT_EQ(Button->ImageIndex(), 32);
  EXPECT_EQ(Button->Hint(), u"Options for creating database scripts");
  EXPECT_EQ(Button->Style(), tsDropDown);
  EXPECT_EQ(Button->DropDownMenu(), Button->Menu());
  EXPECT_EQ(PopupMenuOf(Button), Button->Menu());
  EXPECT_NE(Button->LocalQ, nullptr);
  EXPECT_EQ(Button->LocalQ->Owner(), Button);
  struct TItem {
    std::u16string Caption, Hint;
    int32_t Image;
  };
  const std::vector<TItem> Expected = {
      {u"Create SQL Script", u"Open SQL Model Editor to create a new SQL Script", 41},
      {u"Undo", u"Revert to the previous value of SQL Script", 8},
      {u"-", u"", -1},
      {u"Test SQL", u"Tries to prepare the SQL Script you have created to test whether it will work.", 195},
      {u"Show Data In Grid", u"Run the selected query and show returned data in a grid-view", 36},
  };
  TMenuItem& Items = Button->Menu()->Items();
  ASSERT_EQ(Items.Count(), static_cast<int32_t>(Expected.size()));
  for (int32_t I = 0; I < Items.Count(); ++I) {
    SCOPED_TRACE(I);
    EXPECT_EQ(Items.Items(I)->Caption(), Expected[I].Caption);
    // The separator has only its caption compared. It still takes index 2, which puts the two
    // items checked below at 3 and 4.
    if (Items.Items(I)->IsLine()) continue;
    EXPECT_EQ(Items.Items(I)->Hint(), Expected[I].Hint);
    EXPECT_EQ(Items.Items(I)->ImageIndex(), Expected[I].Image);
  }
  EXPECT_EQ(Button->miTestSQL, Items.Items(3));
  EXPECT_EQ(Button->miShowDataInGrid, Items.Items(4));
}

TEST_F(SQLButtonTest, TheFieldsTextInCapitalsEnablesTestingAndTheGrid) {
  // SELECT in capitals enables both items, UPDATE, CREATE and ALTER only the test, DELETE neither.
  // Undo stays false throughout, since no script was built through the button.
  const struct {
    const char16_t* Text;
    TSQLMenuState State;
  } Cases[] = {
      {u"SELECT * FROM Farmers", {false, true, true}},
      {u"select * from farmers", {false, false, false}},
      {u"UPDATE Farmers SET Name = 'x'", {false, true, false}},
      {u"CREATE TABLE T (ID INTEGER)", {false, true, false}},
      {u"ALTER TABLE Farmers ADD COLUMN X INTEGER", {false, true, false}},
      {u"DELETE FROM Farmers", {false, false, false}},
      {u"", {false, false, false}},
      // The word anywhere counts, as written.
      {u"INSERT INTO T SELECT * FROM Farmers", {false, true, true}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(U8(C.Text));
    SetSQL(C.Text);
    EXPECT_EQ(DropDown(), C.State);
  }
}

TEST_F(SQLButtonTest, ABuiltScriptEntersTheFieldAndUndoRestoresTheOldTextExactly) {
  EXPECT_FALSE(DropDown().Undo) << "nothing to undo yet";
  BuildFarmerNames();
  EXPECT_EQ(SQL(), "SELECT \"Farmers\".\"Name\"\r\nFROM \"Farmers\"");
  EXPECT_EQ(U8(Button->NewSQL), SQL());
  EXPECT_EQ(Resources->State(), dsEdit);
  EXPECT_EQ(LastTimedMessage(), "SQLStr updated ...");
  EXPECT_TRUE(DropDown().Undo);

  // No keeps the script; Yes writes the old text back as it was, and Undo is spent.
  ScriptedDialogs().Expect(dkMessage, u"Revert to previous SQL?").Result = mrNo;
  DropDown(SfwUndoSQLItem);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(SQL(), "SELECT \"Farmers\".\"Name\"\r\nFROM \"Farmers\"");
  ScriptedDialogs().Expect(dkMessage, u"Revert to previous SQL?").Result = mrYes;
  // The state is taken as the menu shows, before the pick acts, so Undo is still enabled here
  // although CanUndo answers false straight after.
  const TSQLMenuState AtUndo = DropDown(SfwUndoSQLItem);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_TRUE(AtUndo.Undo);
  EXPECT_EQ(SQL(), "SELECT * FROM Farmers");
  EXPECT_FALSE(Button->CanUndo());
  EXPECT_FALSE(DropDown().Undo);
  // Undo, like the build, only edits the field; the old text reaches the table with this Post.
  Resources->Post();
  EXPECT_EQ(Value(u"SELECT SQLStr FROM Resources WHERE ID = 1"), "SELECT * FROM Farmers");
}

TEST_F(SQLButtonTest, AnEmptyFieldIsRestoredEmptyAndANoOrACancelledBuildChangesNothing) {
  SetSQL(u"");
  // No to the question: the builder does not open.
  ScriptedDialogs().Expect(dkMessage, u"Create SQL Script to insert into \"SQLStr\"?").Result = mrNo;
  DropDown(SfwCreateSQLScriptItem);
  ScriptedDialogs().VerifyAllUsed();
  // The builder cancelled: nothing written and nothing to undo.
  ScriptedDialogs().Expect(dkMessage, u"Create SQL Script to insert into \"SQLStr\"?").Result = mrYes;
  ExpectModal<TfqbDialog>([&](TfqbDialog& D) { Click(D.CancelButton()); });
  DropDown(SfwCreateSQLScriptItem);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(SQL(), "");
  // Refusing at either dialog leaves the dataset out of edit mode, so there is no change to post.
  EXPECT_EQ(Resources->State(), dsBrowse);
  EXPECT_EQ(LastTimedMessage(), "Nothing added");
  EXPECT_FALSE(DropDown().Undo);

  // An empty old text still counts as one to go back to, so whether there is something to undo
  // cannot be judged by that text being empty.
  BuildFarmerNames();
  ScriptedDialogs().Expect(dkMessage, u"Revert to previous SQL?").Result = mrYes;
  DropDown(SfwUndoSQLItem);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(SQL(), "") << "no blank added";
}

TEST_F(SQLButtonTest, TestSqlPreparesEachStatementAndReportsEach) {
  // The "!" parts the statements, so this text holds two. The question gives their count, and the
  // report numbers them from 0.
  SetSQL(u"SELECT * FROM Farmers!SELECT Name FROM Crops");
  ScriptedDialogs().Expect(dkMessage, u"Prepare 2 statements").Result = mrYes;
  ScriptedDialogs().Expect(dkMessage, u"Testing multipart SQL Statement\rPart 0, prepared OK.\rPart 1, prepared OK.");
  DropDown(SfwTestSQLItem);
  ScriptedDialogs().VerifyAllUsed();
  // No to the question: nothing is prepared and nothing reported.
  ScriptedDialogs().Expect(dkMessage, u"Prepare 2 statements").Result = mrNo;
  DropDown(SfwTestSQLItem);
  ScriptedDialogs().VerifyAllUsed();
  // Two dialogs from the first run and one from the second: after No the report is not shown.
  EXPECT_EQ(ScriptedDialogs().Records().size(), 3u);
}

TEST_F(SQLButtonTest, ShowDataInGridFillsPlaceholdersAndReusesOneWindowCaptionedByTheName) {
  // %d becomes 1 and %s becomes test, the quotes being those already in the text. Of the sample's
  // three farmers the conditions leave 1, 3 and 2 rows.
  const struct {
    const char16_t* Text;
    const char* Run;
    int32_t Rows;
  } Cases[] = {
      {u"SELECT Name FROM Farmers WHERE ID = %d", "SELECT Name FROM Farmers WHERE ID = 1", 1},
      {u"SELECT Name FROM Farmers WHERE Name <> '%s'", "SELECT Name FROM Farmers WHERE Name <> 'test'", 3},
      {u"SELECT Name FROM Farmers WHERE ID > 1", "SELECT Name FROM Farmers WHERE ID > 1", 2},
  };
  TfwListGridForm* Window = nullptr;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Run);
    SetSQL(C.Text);
    DropDown(SfwShowDataInGridItem);
    ASSERT_NE(Button->RawDataGrid, nullptr);
    if (Window == nullptr) Window = Button->RawDataGrid;
    EXPECT_EQ(Button->RawDataGrid, Window) << "one window for every run";
    EXPECT_EQ(U8(Window->SQLStr()), C.Run);
    ASSERT_NE(Window->Grid->DataSet(), nullptr);
    EXPECT_EQ(Window->Grid->DataSet()->RecordCount(), C.Rows);
    EXPECT_EQ(SQL(), U8(C.Text)) << "the field keeps its placeholders";
  }
  EXPECT_EQ(Window->Owner(), Button);
  EXPECT_EQ(U8(Window->Caption()), "Farmers Grid");
  EXPECT_EQ(U8(Window->Name()).rfind("ModellerRawDataGrid_", 0), 0u) << U8(Window->Name());
  // Multiplied before dividing: a width of 1000 gives 666, where 2 / 3 worked out first would be 0
  // in whole numbers.
  EXPECT_EQ(Window->Width(), Screen().Width() * 2 / 3);
  EXPECT_EQ(Window->Height(), Screen().Height() * 2 / 3);
  EXPECT_TRUE(Window->RefreshOnOpen);
  EXPECT_TRUE(Window->Grid->Toolbar().Visible());
  EXPECT_TRUE(Window->Visible());
  // Freed by the user's side, the window is made again on the next use.
  Window->Free();
  // The button's pointer is cleared when the window dies, so the next use makes a new one. Window
  // dangles from here on and must not be used.
  EXPECT_EQ(Button->RawDataGrid, nullptr);
  DropDown(SfwShowDataInGridItem);
  EXPECT_NE(Button->RawDataGrid, nullptr);
}

TEST_F(SQLButtonTest, WithoutANameFieldTheWindowSaysRawDataAndBrisaSysDoesNotRefreshOnOpen) {
  // The profile decides RefreshOnOpen, which is true in the test above with the default one, so it
  // is changed before the window is made.
  ButtonServices.Profile = ppBrisaSys;
  // Only ID and Script: with no Name field to take a caption from, the window falls back to a
  // fixed text.
  auto* Data = Make<TClientDataSet>(Form);
  Data->FieldDefs().Add(u"ID", ftInteger, 0);
  Data->FieldDefs().Add(u"Script", ftMemo, 0);
  Data->CreateDataSet();
  Data->Append();
  Data->Fields(0)->SetAsInteger(1);
  Data->Fields(1)->SetAsString(u"SELECT Name FROM Crops");
  Data->Post();
  // A second button needs a toolbar of its own: a caption names one button per owner.
  auto* Other = TSQLToolButton::Create(Data, Make<TfwToolbar>(Form, Form), u"Script");
  auto Saved = TPopupMenu::PopupHook;
  // The fixture's DropDown works on its own Button, so the hook is set by hand here for the second
  // one and put back in the same way.
  TPopupMenu::PopupHook = [](TPopupMenu& Menu) { EXPECT_TRUE(Menu.PickShown(SfwShowDataInGridItem)); };
  Other->DropDown();
  TPopupMenu::PopupHook = Saved;
  Application().ProcessMessages();
  ASSERT_NE(Other->RawDataGrid, nullptr);
  EXPECT_EQ(U8(Other->RawDataGrid->Caption()), "Raw Data for the SQLStr ... ");
  EXPECT_FALSE(Other->RawDataGrid->RefreshOnOpen);
  EXPECT_EQ(Other->RawDataGrid->Grid->DataSet()->RecordCount(), 3);
}

}  // namespace
}  // namespace kvr::test
