// The editors over the framework's own controls, on the Farmers sample: the script editor of a
// resource's script (template, Save's life, saving to the row and the cache with the text as a
// parameter, Test on a script module, the close question), the larger spreadsheet window over a
// FarmFields sheet (actions, menus, the close question that posts) and the layout settings form
// (filled from the settings, applied to every open layout at once, saved only by "Update and Close",
// one shared window, the built-in arrangement, non-standard colours).
#include "framework/forms/fwsettingseditors.h"

#include "engine/components/kvrquery.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/fwspreadsheet.h"
#include "framework/controls/fwsyntaxedit.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/forms/fwlayouts.h"
#include "framework/model/fwscriptdm.h"
#include "framework/shell/fwresources.h"
#include "platform/component/cmpexception.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbdatasource.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/editors/uieditors.h"
#include "platform/ui/layout/uilayout.h"
#include "platform/ui/sheet/uisheet.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uistdctrls.h"
#include "tests/framework/model/fw_farmersfixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// Base fixture for the script editor, spreadsheet and layout settings tests. Its set-up and
// tear-down guard the state that outlives a single test: the resources, the one shared layout
// settings window and the class registrations.
class SettingsEditorsTest : public FarmersFormsDBTest {
 protected:
  void SetUp() override {
    FarmersFormsDBTest::SetUp();
    ConnectFarmers(50);
    // Called here as well as in TearDown, so a test starts without resources held from before its
    // own connection and leaves none behind for the next.
    FreeResourcesQ();
  }
  void TearDown() override {
    // Global answers null when no test step has made the window, so the guard is needed. The
    // window goes first, while the database the base fixture takes down is still there.
    if (TfwLayoutSettingsForm* Shared = TfwLayoutSettingsForm::Global()) Shared->Free();
    FreeResourcesQ();
    // Some tests register the editor classes and others do not. Clearing the registrations keeps
    // the result of a test from depending on which one ran before it.
    UnregisterAllClasses();
    FarmersFormsDBTest::TearDown();
  }
  // A Resources row holding aScript; answers its identity.
  static int32_t AddScriptResource(const std::u16string& aScript) {
    // The script is pasted into an SQL literal below, so each quote is doubled: ShowMessage('x')
    // goes into the statement as ShowMessage(''x'') and is stored with its single quotes again.
    // Without this, a quote in the script would end the literal early.
    std::u16string Literal;
    for (char16_t C : aScript) Literal += C == u'\'' ? std::u16string(u"''") : std::u16string(1, C);
    Run(u"INSERT INTO Resources (Name, Description, LocationID, ComponentID, SecurityLevel, AuthorID, ObjectProperties) "
        u"VALUES ('Bonus Script', 'A script', 1, 7, 0, 1, '" +
        Literal + u"')");
    // The identity is taken as the highest one in the table, which relies on the row just inserted
    // having received it.
    return std::stoi(Rows(u"SELECT MAX(ID) FROM Resources")[0]);
  }
  // Reads the editor line by line, so the expected values need not care which line ends the editor
  // puts between them.
  static std::vector<std::string> EditorLines(TfwScriptEditorForm& F) {
    std::vector<std::string> Lines;
    for (int32_t I = 0; I < F.ScriptEdit->LineCount(); ++I) Lines.push_back(U8(F.ScriptEdit->Line(I)));
    return Lines;
  }
};

// ---- Script editor ----

TEST_F(SettingsEditorsTest, ANewScriptEditorShowsTheTemplateAndAKeyEnablesSave) {
  auto* F = Make<TfwScriptEditorForm>(&Application());
  EXPECT_EQ(U8(F->Caption()), "Quorra Fast Script Editor");
  // The middle line of the template is two spaces, not empty, and the comparison is exact.
  EXPECT_EQ(EditorLines(*F), (std::vector<std::string>{"begin", "  ", "end."}));
  EXPECT_EQ(F->ScriptEdit->SyntaxType(), stPascal);
  EXPECT_EQ(U8(F->ScriptEdit->Name()), "ScriptEdit");
  EXPECT_FALSE(F->btnSave->Enabled());
  EXPECT_FALSE(F->btnTest->Enabled()) << "no script module";
  EXPECT_EQ(F->btnTest->Left(), 885);
  EXPECT_EQ(F->btnSave->Top(), 65);
  EXPECT_EQ(F->btnClose->Top(), 122);
  F->Show();
  F->ScriptEdit->SetFocus();
  // Save was disabled with the template loaded, so it is this typed key that enables it and makes
  // the close question due.
  Type(F->ScriptEdit, u"x");
  EXPECT_TRUE(F->btnSave->Enabled());
  EXPECT_FALSE(Screenshot(F, "fw_settingseditors_script").empty());
  // Closing now asks; No keeps the window open.
  ScriptedDialogs().Expect(dkMessage, std::u16string(SfwScriptChangedQuestion)).Result = mrNo;
  Click(F->btnClose);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_TRUE(F->Visible());
  ScriptedDialogs().Expect(dkMessage, std::u16string(SfwScriptChangedQuestion)).Result = mrYes;
  // The second click meets the same question, because answering No left the change unsaved. Yes
  // lets the window go.
  Click(F->btnClose);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_FALSE(F->Visible());
}

TEST_F(SettingsEditorsTest, SavingWithoutAResourceRaisesAndWritesNothing) {
  auto* F = Make<TfwScriptEditorForm>(&Application());
  // A successful save announces itself with a timed message. The last one is remembered here so
  // that the comparison after the loop can show that neither attempt announced anything.
  const std::string MessageBefore = LastTimedMessage();
  for (int32_t ID : {0, -1}) {
    SCOPED_TRACE(ID);
    F->SetResourceID(ID);
    // A try block instead of a throw assertion, because the text of the exception is compared too.
    // FAIL is reached only when SaveClick returns normally.
    try {
      F->SaveClick();
      FAIL() << "no exception";
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), SfwNoScriptResourceID);
    }
  }
  EXPECT_EQ(LastTimedMessage(), MessageBefore);
}

TEST_F(SettingsEditorsTest, SaveWritesTheRowAndTheCachedResourceAndClosingAsksNothingAfterIt) {
  const int32_t ID = AddScriptResource(u"begin end.");
  auto* F = Make<TfwScriptEditorForm>(&Application());
  // Setting the identity is what loads the script: both the content and the editor's lines are
  // expected to follow without a further call.
  F->SetResourceID(ID);
  EXPECT_EQ(F->ResourceID(), ID);
  EXPECT_EQ(U8(F->ScriptContent()), "begin end.");
  EXPECT_EQ(EditorLines(*F), std::vector<std::string>{"begin end."});
  F->Show();
  // A quote in the script reaches the row as it is: the text goes as a parameter.
  const std::u16string Edited = u"begin ShowMessage('it''s done'); end.";
  F->ScriptEdit->SetText(Edited);
  F->ScriptEdit->SetFocus();
  // End moves the caret but changes no text, so the script to be saved is still exactly Edited.
  Key(VK_END, {}, F->ScriptEdit);
  ASSERT_TRUE(F->btnSave->Enabled());
  Click(F->btnSave);
  // The two quotes in it''s belong to the script's own string syntax and must both come back.
  // Pasted into an SQL literal, the pair would be read as one quote, and the single quotes around
  // the message would end the literal.
  EXPECT_EQ(Rows(u"SELECT ObjectProperties FROM Resources WHERE ID = " + IntToStr(ID)),
            std::vector<std::string>{U8(Edited)});
  // The same text is looked up through ResByID, so code that takes the script from there does not
  // go on with the old one.
  EXPECT_EQ(U8(ResByID(ID)->ObjectProperties), U8(Edited));
  EXPECT_EQ(U8(F->ScriptContent()), U8(Edited)) << "what the caller copies back is what was saved";
  EXPECT_EQ(LastTimedMessage(), "Script saved");
  EXPECT_FALSE(F->btnSave->Enabled());
  // Nothing unsaved: no question (an unexpected dialog fails the test).
  Click(F->btnClose);
  EXPECT_FALSE(F->Visible());
  EXPECT_TRUE(ScriptedDialogs().Records().empty());
}

TEST_F(SettingsEditorsTest, TestCompilesOnTheScriptModule) {
  auto* F = Make<TfwScriptEditorForm>(&Application());
  // The module has no owner and belongs to this test, while the editor belongs to the application.
  // The editor only borrows the pointer, which is why it is taken back at the end.
  auto Module = std::make_unique<TDM>(nullptr);
  F->SetDataModule(Module.get());
  EXPECT_TRUE(F->btnTest->Enabled());
  F->Show();
  ScriptedDialogs().Expect(dkMessage, std::u16string(SfwScriptCompiledOK));
  Click(F->btnTest);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(Module->SynEdit, F->ScriptEdit);
  // The module keeps the text with its own line ends.
  std::string Given = U8(Module->ScriptContent());
  // Dropping the carriage returns lets one expected text serve for either kind of line end. What
  // remains shows that the last line is ended too.
  std::erase(Given, '\r');
  EXPECT_EQ(Given, "begin\n  \nend.\n");
  // A script that does not compile shows the module's one box, not the error a second time.
  F->ScriptEdit->SetText(u"begin\n  x y\nend.");
  ScriptedDialogs().Expect(dkMessage, u"SCRIPT DID NOT COMPILE\rUndeclared identifier: 'x' at line 2, column 3");
  Click(F->btnTest);
  ScriptedDialogs().VerifyAllUsed();
  // One record is the box of the successful compile and one that of the failed compile. Reporting
  // the same error twice would make it three.
  EXPECT_EQ(ScriptedDialogs().Records().size(), 2u);
  // Done before Module is destroyed at the end of the scope, so the editor is not left with a
  // dangling pointer. Without a module there is nothing to test on, and the button goes back to
  // disabled.
  F->SetDataModule(nullptr);
  EXPECT_FALSE(F->btnTest->Enabled());
  GlobalUnit().Clear();
}

TEST_F(SettingsEditorsTest, TheRegisteredScriptEditorIsMadeOwnedOrUnowned) {
  RegisterSettingsEditorClasses();
  const int32_t ID = AddScriptResource(u"begin ShowMessage('x'); end.");
  // The two factory functions answer the base type, so the casts are what prove which class was
  // made. This one hands its form to the caller, who frees it through the unique_ptr; the form
  // from MakeScriptEditorForm belongs to the application and must not be deleted here.
  std::unique_ptr<TCustomForm> Unowned = NewScriptEditorForm();
  auto* Editor = dynamic_cast<TfwScriptEditorForm*>(Unowned.get());
  ASSERT_NE(Editor, nullptr);
  Editor->SetResourceID(ID);
  EXPECT_EQ(U8(Editor->ScriptEdit->Text()), "begin ShowMessage('x'); end.");
  TCustomForm* Owned = MakeScriptEditorForm(&Application());
  ASSERT_NE(dynamic_cast<TfwScriptEditorForm*>(Owned), nullptr);
  EXPECT_EQ(Owned->Owner(), &Application());
}

// ---- Spreadsheet window ----

class SpreadsheetFormTest : public SettingsEditorsTest {
 protected:
  void SetUp() override {
    SettingsEditorsTest::SetUp();
    Host = Application().CreateForm<TForm>();
    Host->SetBounds(0, 0, 400, 300);
    Query = Make<TKVRQuery>(Host);
    // Session and database names are copied from the shared connection, so the query works on the
    // same sample data as the rest of the fixture.
    Query->SetSessionName(DBObject()->DB()->SessionName());
    Query->SetDatabaseName(DBObject()->DB()->DatabaseName());
    Query->SQL().SetText(u"SELECT * FROM FarmFields WHERE ID = 1");
    // Has to be set before Open, as it is part of the request for the result set. The tests below
    // edit and post the row through this query.
    Query->SetRequestSensitive(true);
    Query->Open();
    Source = Make<TDataSource>(Host);
    Source->SetDataSet(Query);
  }
  void TearDown() override {
    // The hook is static and may hold a lambda that refers to locals of the test body, so it must
    // not survive the test.
    TPopupMenu::PopupHook = nullptr;
    // Host owns the query, the data source and the windows and sheets the tests make on it, so
    // this one call frees them too. It comes before the base tear-down, while the connection is
    // still up. Host is null if set-up stopped before creating it.
    if (Host != nullptr) Host->Free();
    SettingsEditorsTest::TearDown();
  }
  TForm* Host = nullptr;
  TKVRQuery* Query = nullptr;
  TDataSource* Source = nullptr;
};

TEST_F(SpreadsheetFormTest, TheActionsAndMenusCarryTheirCaptionsAndPictures) {
  auto* F = Make<TfwSpreadsheetForm>(Host);
  EXPECT_EQ(U8(F->Caption()), "Quorra SpreadSheet Editor Form");
  EXPECT_EQ(F->FormStyle(), fsStayOnTop);
  struct TCase {
    TAction* Action;
    const char* Caption;
    int32_t Image;
  };
  const TCase Cases[] = {{F->AlignVerticalTop, "Align Vertical Top", 147},
                         {F->AlignVerticalCenter, "Align Vertical Center", -1},
                         {F->AlignVerticalBottom, "Align Vertical Bottom", 144},
                         {F->AlignHorizontalLeft, "Align Horizontal Left", 145},
                         {F->AlignHorizontalCenter, "Align Horizontal Center", -1},
                         {F->AlignHorizontalRight, "Align Horizontal Right", 146},
                         {F->TextWrap, "Text Wrap", 42}};
  // An assertion that stops the test, because the loop below indexes seven actions.
  ASSERT_EQ(F->ActionList->ActionCount(), 7);
  for (int32_t I = 0; I < 7; ++I) {
    SCOPED_TRACE(Cases[I].Caption);
    EXPECT_EQ(F->ActionList->Actions(I), Cases[I].Action);
    EXPECT_EQ(U8(Cases[I].Action->Caption()), Cases[I].Caption);
    EXPECT_EQ(Cases[I].Action->ImageIndex(), Cases[I].Image);
    EXPECT_EQ(Cases[I].Action->Hint(), u"");
  }
  std::vector<std::string> Items;
  // Separators are menu items with the caption "-", so the list shows the grouping as well: twelve
  // entries, of which seven are the actions, two are separators and three are further commands.
  for (int32_t I = 0; I < F->PopUpMenu->Items().Count(); ++I) Items.push_back(U8(F->PopUpMenu->Items().Items(I)->Caption()));
  EXPECT_EQ(Items, (std::vector<std::string>{"Align Vertical Top", "Align Vertical Center", "Align Vertical Bottom",
                                             "Align Horizontal Left", "Align Horizontal Center",
                                             "Align Horizontal Right", "-", "Text Wrap", "-", "Undo", "Find/Replace",
                                             "Save to file"}));
  EXPECT_EQ(F->PopUpMenu->ItemByCaption(u"Save to file")->ImageIndex(), 60);

  // The actions restyle the current cell.
  F->SpreadSheet->SetCurrentCell({1, 2});
  F->AlignVerticalTop->Execute();
  F->AlignHorizontalRight->Execute();
  F->TextWrap->Execute();
  // Style is a copy taken at this moment. The wrap check after the second Execute therefore reads
  // the book again, and finds that TextWrap toggles: on with the first call, off with the second.
  const TSheetStyle Style = F->SpreadSheet->Book().Style({1, 2});
  EXPECT_EQ(Style.Vert, svaTop);
  EXPECT_EQ(Style.Horz, shaRight);
  EXPECT_TRUE(Style.Wrap);
  F->TextWrap->Execute();
  EXPECT_FALSE(F->SpreadSheet->Book().Style({1, 2}).Wrap);

  // "..." opens the menu.
  F->Show();
  int32_t Popped = 0;
  // Counts only this window's own menu, so another menu popping up would not satisfy the check.
  TPopupMenu::PopupHook = [&](TPopupMenu& Menu) {
    if (&Menu == F->PopUpMenu) ++Popped;
  };
  Click(F->btnMenu);
  EXPECT_EQ(Popped, 1);
  EXPECT_EQ(F->btnMenu->Align(), alRight);
  EXPECT_EQ(F->btnMenu->Width(), 50);
  EXPECT_EQ(F->SpreadSheetFormulaBar->Sheet(), F->SpreadSheet);
}

TEST_F(SpreadsheetFormTest, TheSheetOpensItBoundToItsFieldAndClosingWhileEditingAsksToPost) {
  RegisterSettingsEditorClasses();
  auto* Sheet = Make<TfwDBSpreadSheet>(Host, u"FieldSheet");
  Sheet->SetDataSource(Source);
  Sheet->SetDataField(u"SpreadSheet");
  Host->Show();
  // The click is aimed five pixels inside the cell's corner, so it lands in the cell whatever the
  // column widths and headings are.
  const TRect R = Sheet->CellRect({1, 1});
  DoubleClickAt(Sheet, TPoint{R.Left + 5, R.Top + 5});
  auto* F = dynamic_cast<TfwSpreadsheetForm*>(Sheet->SpreadSheetForm());
  ASSERT_NE(F, nullptr);
  EXPECT_TRUE(F->Visible());
  EXPECT_EQ(F->DataSource(), Source);
  EXPECT_EQ(U8(F->DataField()), "SpreadSheet");
  EXPECT_EQ(F->SpreadSheet->Parent(), F);

  struct TCase {
    TModalResult Answer;
    const char* Typed;
    const char* Stored;
  };
  // No leaves the edit pending; Yes posts it.
  const TCase Cases[] = {{mrNo, "7", ""}, {mrYes, "8", "8"}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Typed);
    // The previous round closed the window, so it is shown again before the next edit.
    F->Show();
    F->SpreadSheet->Book().SetInput({0, 0}, Utf8ToUtf16(C.Typed));
    // Input in the bound sheet must put the dataset into edit state; without that there would be
    // no question to ask.
    ASSERT_EQ(Query->State(), dsEdit);
    ScriptedDialogs().Expect(dkMessage, std::u16string(SfwSheetChangedQuestion)).Result = C.Answer;
    F->Close();
    ScriptedDialogs().VerifyAllUsed();
    EXPECT_FALSE(F->Visible()) << "the window closes either way";
    EXPECT_EQ(Query->State() == dsEdit, C.Answer == mrNo);
    // After No the edit with 7 is still pending. Cancelling it returns the query to browse state,
    // so the Yes round starts clean and posts only its own 8.
    if (C.Answer == mrNo) Query->Cancel();
  }
  // A second query and sheet read the row anew, so the 8 found below comes from the table and not
  // from the buffer of the query that was edited.
  auto* Again = Make<TKVRQuery>(Host);
  Again->SetSessionName(Query->SessionName());
  Again->SetDatabaseName(Query->DatabaseName());
  Again->SQL().SetText(u"SELECT * FROM FarmFields WHERE ID = 1");
  Again->Open();
  auto* AgainSource = Make<TDataSource>(Host);
  AgainSource->SetDataSet(Again);
  auto* Fresh = Make<TfwDBSpreadSheet>(Host, u"Fresh");
  Fresh->SetDataSource(AgainSource);
  Fresh->SetDataField(u"SpreadSheet");
  EXPECT_EQ(U8(Fresh->Book().Input({0, 0})), "8");
  // Closing in browse state asks nothing.
  F->Show();
  F->Close();
  EXPECT_FALSE(F->Visible());
  F->Show();
  // A1 holds the posted 8, so the formula comes to 16 in the screenshot. The edit is only for the
  // picture and is cancelled afterwards.
  F->SpreadSheet->Book().SetInput({1, 0}, u"=A1*2");
  EXPECT_FALSE(Screenshot(F, "fw_settingseditors_spreadsheet").empty());
  Query->Cancel();
}

// ---- Layout settings ----

class LayoutSettingsTest : public SettingsEditorsTest {
 protected:
  // The base tear-down runs first and frees the settings window; only then is the shared look put
  // back. The fonts are copied with Assign, as Default is a local that ends with this method.
  void TearDown() override {
    SettingsEditorsTest::TearDown();
    // The shared look lives as long as the program: later tests start from the control's own look.
    TLayoutLookAndFeel Default(nullptr);
    TLayoutLookAndFeel& Shared = MainLayoutStyle();
    Shared.LabelFont().Assign(&Default.LabelFont());
    Shared.GroupCaptionFont().Assign(&Default.GroupCaptionFont());
    Shared.SetContentColor(Default.ContentColor());
    Shared.SetGroupColor(Default.GroupColor());
    Shared.SetItemPadding(0, 0, 0, 0);
  }
  // A window with a layout of one captioned edit, shown.
  TfwBaseLayout* OpenLayout(const std::u16string& aName) {
    // The window belongs to the application, and the layout and edit belong to the window.
    auto* Window = Application().CreateForm<TForm>();
    Window->SetBounds(0, 0, 300, 200);
    auto* Layout = Make<TfwBaseLayout>(Window, aName);
    Layout->SetParent(Window);
    auto* Edit = Make<TEdit>(Window);
    // The edit is bound to no field; the tests find it through FindControlByFieldName under this
    // name.
    Edit->SetName(u"Farm");
    Edit->SetParent(Layout);
    Layout->AddControl(Edit, true, false);
    Window->Show();
    return Layout;
  }
  // The layout settings as stored now, read by a settings object of its own.
  static TfwLayoutSettings StoredLayoutSettings() {
    // A separate object reads the store itself, so tests can tell what was saved from what the
    // shared settings object merely holds in memory. The result is returned by value because Fresh
    // ends here.
    TfwSystemSettingsObject Fresh(nullptr);
    Fresh.LoadSettings();
    return Fresh.LayoutSettings;
  }
};

TEST_F(LayoutSettingsTest, TheEditsShowTheSettingsAndASecondShowBringsTheSameWindow) {
  // The values are set before the window is first shown, because that is when its edits are
  // filled. They differ from one another within each kind, for example 1, 2, 3 and 4 for the four
  // paddings, so two edits wired the wrong way round would show.
  TfwSystemSettingsObject& S = SystemSettingsObject();
  S.GUIFontSize = 9;
  S.GUIFontName = u"Verdana";
  S.LayoutSettings.BackgroundColor = RGB(10, 20, 30);
  S.LayoutSettings.EditFontColor = RGB(1, 2, 3);
  S.LayoutSettings.GroupFontSize = 12;
  S.LayoutSettings.GroupFontColor = RGB(40, 50, 60);
  S.LayoutSettings.LabelFontSize = 7;
  S.LayoutSettings.LabelFontColor = RGB(70, 80, 90);
  S.LayoutSettings.PadRight = 1;
  S.LayoutSettings.PadLeft = 2;
  S.LayoutSettings.PadTop = 3;
  S.LayoutSettings.PadBottom = 4;
  TfwLayoutSettingsForm::ShowGlobal();
  TfwLayoutSettingsForm* F = TfwLayoutSettingsForm::Global();
  ASSERT_NE(F, nullptr);
  EXPECT_TRUE(F->Visible());
  EXPECT_TRUE(F->SetupDone);
  EXPECT_EQ(U8(F->Caption()), "Layout Settings Form");
  EXPECT_EQ(U8(F->SettingsLayout->Name()), "SettingsLayout");
  EXPECT_EQ(F->edEditFontSize->Value(), 9);
  EXPECT_EQ(U8(F->edFontName->Text()), "Verdana");
  EXPECT_EQ(F->edBackgroundColor->ColorValue(), RGB(10, 20, 30));
  EXPECT_EQ(F->edEditTextColor->ColorValue(), RGB(1, 2, 3));
  EXPECT_EQ(F->edGroupFontSize->Value(), 12);
  EXPECT_EQ(F->edGroupFontColor->ColorValue(), RGB(40, 50, 60));
  EXPECT_EQ(F->edLabelFontSize->Value(), 7);
  EXPECT_EQ(F->edLabelFontColor->ColorValue(), RGB(70, 80, 90));
  EXPECT_EQ(F->edPadRight->Value(), 1);
  EXPECT_EQ(F->edPadLeft->Value(), 2);
  EXPECT_EQ(F->edPadTop->Value(), 3);
  EXPECT_EQ(F->edPadBottom->Value(), 4);
  EXPECT_EQ(U8(F->btnUpdateStyle->Caption()), "Update and Close");
  EXPECT_EQ(U8(F->edLabelFontColor->Hint()), "Right click for non-standard colours");
  EXPECT_FALSE(Screenshot(F, "fw_settingseditors_layout").empty());

  // Closed by its frame and shown again from a layout's menu: the same window with its values.
  F->Close();
  // The 6 serves as a mark: the settings gave 3, so a new or refilled window would not show it.
  F->edPadTop->SetValue(6);
  TfwBaseLayout* Layout = OpenLayout(u"Farm Fields");
  TPopupMenu::PopupHook = [](TPopupMenu& Menu) { Menu.PickShown(u"Show Settings Form"); };
  Layout->LayoutMenu()->Popup(0, 0);
  TPopupMenu::PopupHook = nullptr;
  EXPECT_EQ(TfwLayoutSettingsForm::Global(), F);
  EXPECT_TRUE(F->Visible());
  EXPECT_EQ(F->edPadTop->Value(), 6);
}

TEST_F(LayoutSettingsTest, AChangeRestylesEveryOpenLayoutAndOnlyUpdateAndCloseSavesIt) {
  TfwBaseLayout* First = OpenLayout(u"First");
  TfwBaseLayout* Second = OpenLayout(u"Second");
  const TColor Stored = StoredLayoutSettings().LabelFontColor;
  // The positions before any change are kept as the base for the padding checks further down.
  const int32_t EditLeft = First->FindControlByFieldName(u"Farm")->Left();
  const int32_t EditTop = First->FindControlByFieldName(u"Farm")->Top();
  TfwLayoutSettingsForm::ShowGlobal();
  TfwLayoutSettingsForm* F = TfwLayoutSettingsForm::Global();
  // The colour must differ from the stored one, or the check that nothing is saved yet could not
  // tell the two apart. Red is used unless red is already stored, and then green.
  const TColor Chosen = Stored == RGB(200, 0, 0) ? RGB(0, 200, 0) : RGB(200, 0, 0);
  F->edLabelFontColor->SetColorValue(Chosen);
  for (TfwBaseLayout* L : {First, Second}) {
    SCOPED_TRACE(U8(L->Name()));
    EXPECT_EQ(L->Look().LabelFont().Color(), Chosen);
    EXPECT_EQ(L->LookAndFeel(), &MainLayoutStyle());
  }
  EXPECT_EQ(SystemSettingsObject().LayoutSettings.LabelFontColor, Chosen);
  EXPECT_EQ(StoredLayoutSettings().LabelFontColor, Stored) << "nothing saved yet";
  // The editors of every layout take the edit font size and colour.
  F->edEditTextColor->SetColorValue(RGB(0, 0, 150));
  F->edEditFontSize->SetValue(13);
  for (TfwBaseLayout* L : {First, Second}) {
    SCOPED_TRACE(U8(L->Name()));
    EXPECT_EQ(L->FindControlByFieldName(u"Farm")->Font().Color(), RGB(0, 0, 150));
    EXPECT_EQ(L->FindControlByFieldName(u"Farm")->Font().Size(), 13);
  }
  // Paddings move every item's control.
  F->edPadLeft->SetValue(F->edPadLeft->Value() + 7);
  F->edPadTop->SetValue(F->edPadTop->Value() + 5);
  // The paddings were raised by 7 and 5 from whatever they were, so the edit must move by just
  // that much. Comparing the second layout with the first one's starting top works because
  // OpenLayout builds both alike.
  EXPECT_EQ(First->FindControlByFieldName(u"Farm")->Left(), EditLeft + 7);
  EXPECT_EQ(Second->FindControlByFieldName(u"Farm")->Top(), EditTop + 5);

  Click(F->btnUpdateStyle);
  EXPECT_FALSE(F->Visible());
  EXPECT_EQ(StoredLayoutSettings().LabelFontColor, Chosen);
}

TEST_F(LayoutSettingsTest, AnEmptyStoreReceivesTheBuiltInArrangement) {
  TfwSettingsStore& Store = FrameworkServices().SysIni();
  const std::u16string Section(SfwLayoutSettingsSection), Key(SfwLayoutSettingsKey);
  // The built-in arrangement is expected only for an empty store, so the test stops here if an
  // arrangement is already present.
  ASSERT_EQ(Store.ReadString(Section, Key, u"", false), u"");
  TfwLayoutSettingsForm::ShowGlobal();
  TfwLayoutSettingsForm* F = TfwLayoutSettingsForm::Global();
  const std::u16string Text = Store.ReadString(Section, Key, u"", false);
  EXPECT_EQ(Text, fwDefaultLayoutSettingsArrangement());
  // rfind with position 0 can match only at the very start, so this checks that the text begins
  // with the header.
  EXPECT_EQ(U8(Text).rfind("KVRLayout 1", 0), 0u);
  struct TCase {
    const char16_t* Item;
    const char* Group;
    const char* Caption;
  };
  const TCase Cases[] = {{u"ItemEditFontSize", "Layout Settings", "EditFontSize"},
                         {u"ItemBackgroundColor", "Layout Settings", "Background Color"},
                         {u"ItemFontName", "Layout Settings", "Font Name"},
                         {u"ItemGroupFontSize", "Group Settings", "Font Size"},
                         {u"ItemGroupFontColor", "Group Settings", "Font Color"},
                         {u"ItemLabelFontSize", "Label Settings", "Font Size"},
                         {u"ItemLabelFontColor", "Label Settings", "Font Color"}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Caption);
    TLayoutCustomItem* Item = F->SettingsLayout->FindItem(C.Item);
    ASSERT_NE(Item, nullptr);
    ASSERT_NE(Item->Parent(), nullptr);
    EXPECT_EQ(U8(Item->Parent()->Caption()), C.Group);
    EXPECT_EQ(U8(Item->Caption()), C.Caption);
  }
  // Pad Right beside Pad Top, Pad Left beside Pad Bottom, inside the label group.
  TLayoutGroup* Row = F->SettingsLayout->FindItem(u"ItemPadRight")->Parent();
  EXPECT_EQ(Row, F->SettingsLayout->FindItem(u"ItemPadTop")->Parent());
  EXPECT_EQ(Row->LayoutDirection(), ldHorizontal);
  EXPECT_EQ(U8(Row->Parent()->Caption()), "Label Settings");
  EXPECT_EQ(F->SettingsLayout->FindItem(u"ItemPadLeft")->Parent(), F->SettingsLayout->FindItem(u"ItemPadBottom")->Parent());
  EXPECT_EQ(F->SettingsLayout->FindItem(u"ItemUpdateStyle")->Parent(), F->SettingsLayout->Root());
  EXPECT_FALSE(F->SettingsLayout->FindItem(u"ItemUpdateStyle")->ShowCaption());
  EXPECT_EQ(F->SettingsLayout->FindItem(u"ItemEditTextColor")->Parent(), nullptr) << "not placed";

  // A stored arrangement is kept as it is.
  F->Free();
  // The old window has been freed, so the next ShowGlobal builds a new one instead of bringing
  // back the same one. It then meets a store holding only the header line, which must not be
  // replaced by the built-in text.
  Store.WriteString(Section, Key, u"KVRLayout 1\n", false);
  TfwLayoutSettingsForm::ShowGlobal();
  EXPECT_EQ(Store.ReadString(Section, Key, u"", false), u"KVRLayout 1\n");
}

// The colour dialog of the tests, recording the colour each pick starts at.
class TStartColourDialogs : public TScriptedDialogs {
 public:
  // Colour carries the starting colour in and the chosen one out, so it has to be recorded before
  // the base call overwrites it.
  bool PickColour(TColor& Colour) override {
    Started.push_back(Colour);
    return TScriptedDialogs::PickColour(Colour);
  }
  std::vector<TColor> Started;
};

TEST_F(LayoutSettingsTest, NonStandardColoursStartAtTheEditsColour) {
  TfwLayoutSettingsForm::ShowGlobal();
  TfwLayoutSettingsForm* F = TfwLayoutSettingsForm::Global();
  F->edGroupFontColor->SetColorValue(RGB(1, 99, 7));
  TStartColourDialogs Colours;
  // Colours is a local, so the previous dialogs must be back in place before it is destroyed. The
  // pick's result is therefore kept in Picked and checked only after the restore.
  TDialogs* Previous = SetDialogs(&Colours);
  Colours.Expect(dkColour, u"").Colour = RGB(5, 6, 7);
  const bool Picked = RightClick(F->edGroupFontColor, u"Non-standard colours");
  Colours.VerifyAllUsed();
  SetDialogs(Previous);
  EXPECT_TRUE(Picked);
  EXPECT_EQ(Colours.Started, std::vector<TColor>{RGB(1, 99, 7)});
  EXPECT_EQ(F->edGroupFontColor->ColorValue(), RGB(5, 6, 7));
  // The picked colour travels the same way as one set in the edit: from the edit to the shared
  // settings and on to the look the layouts share.
  EXPECT_EQ(SystemSettingsObject().LayoutSettings.GroupFontColor, RGB(5, 6, 7)) << "the answer is applied";
  EXPECT_EQ(MainLayoutStyle().GroupCaptionFont().Color(), RGB(5, 6, 7));
}

}  // namespace
}  // namespace kvr::test
