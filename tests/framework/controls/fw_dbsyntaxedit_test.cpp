// The data-aware code editor over an in-memory data set: what each syntax builds, a replace putting the
// browsing data set into edit only on an accepted match, the larger window by class name on a
// double-click, and the HTML form of the text.
#include "framework/controls/fwdbsyntaxedit.h"

#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/fwtexttemplates.h"
#include "framework/dialogs/fwsearchdialogs.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbdatasource.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uimenus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr::test {
namespace {

// The larger editing window's stand-in: records what it is given.
class TRecordingMemoForm : public TForm, public IfwDBSyntaxMemoForm {
 public:
  // Counts constructions, so a test can tell a window shown again from a second one made.
  explicit TRecordingMemoForm(TComponent* AOwner) : TForm(AOwner) { ++Made; }
  void SetSyntaxType(TfwSyntaxType aSyntaxType) override { Syntax = aSyntaxType; }
  void BindField(TDataSource* aDataSource, const std::u16string& aDataField) override {
    Source = aDataSource;
    Field = aDataField;
    ++Binds;
  }
  // Static, so it outlives the windows and has to be set back to 0 in TearDown.
  static inline int Made = 0;
  TfwSyntaxType Syntax = stPascal;
  TDataSource* Source = nullptr;
  std::u16string Field;
  int Binds = 0;
};

class DBSyntaxEditTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    Application().SetTitle(u"ZTSys");
    Form = Application().CreateForm<TForm>();
    Form->SetBounds(0, 0, 640, 420);
    Data = Make<TClientDataSet>(Form);
    // The field definitions must be in place before CreateDataSet, which builds the empty data set
    // from them and opens it.
    Data->FieldDefs().Add(u"ID", ftInteger, 0);
    Data->FieldDefs().Add(u"SQLStr", ftMemo, 0);
    Data->CreateDataSet();
    Data->Append();
    Data->Fields(0)->SetAsInteger(1);
    Data->Fields(1)->SetAsString(u"SELECT a, b FROM a");
    // Posting leaves the data set in browse, the state from which the replace test watches for a
    // change to edit.
    Data->Post();
    Source = Make<TDataSource>(Form);
    Source->SetDataSet(Data);
  }
  void TearDown() override {
    // Registrations are global. A window class left behind would break the check that a
    // double-click opens nothing while the class is unknown.
    UnregisterAllClasses();
    TRecordingMemoForm::Made = 0;
    TGuiTest::TearDown();
  }
  TfwDBSyntaxEdit* NewEditor(TfwSyntaxType Type) {
    auto* Ed = Make<TfwDBSyntaxEdit>(Form, Type);
    Ed->SetBounds(0, 0, 600, 360);
    Ed->SetDataSource(Source);
    Ed->SetDataField(u"SQLStr");
    // The form is shown before the editor asks for the focus, since a control in a hidden window
    // cannot take it. The pending messages are then handled, so a test starts with a settled
    // editor.
    Form->Show();
    Ed->SetFocus();
    Application().ProcessMessages();
    return Ed;
  }
  static std::vector<std::u16string> Captions(TfwPopupMenu* Menu) {
    std::vector<std::u16string> Result;
    // Captions are taken in menu order, separators included as "-", so comparing the lists checks
    // the order as well as the items.
    for (int32_t I = 0; I < Menu->Items().Count(); ++I) Result.push_back(Menu->Items().Items(I)->Caption());
    return Result;
  }
  TForm* Form = nullptr;
  TClientDataSet* Data = nullptr;
  TDataSource* Source = nullptr;
};

TEST_F(DBSyntaxEditTest, EachSyntaxBuildsItsHighlighterAndMenu) {
  const std::vector<std::u16string> Common = {u"Print Code Contents of Memo", u"Pick Font Size", u"-", u"-",
                                              u"&Search / Find", u"Find &Next", u"Find &Previous",
                                              u"Find and &Replace", u"-"};
  // Extra holds the items that follow the common ones: SQL expects 9 + 6 = 15 entries, the other
  // syntaxes just the 9.
  struct TCase {
    TfwSyntaxType Type;
    std::vector<std::u16string> Extra;
    bool Highlighted;
    bool WordWrap;
  };
  // Highlighting and word wrap vary separately: SQL is highlighted but not wrapped, XML and HTML
  // have both, Pascal has neither.
  const TCase Cases[] = {
      {stSQL,
       {u"Add From Template", u"Test SQL", u"Show SQL Plan / Optimization", u"Add script created using SQL Modeller",
        u"-", u"Show data in Grid"},
       true, false},
      {stXML, {}, true, true},
      {stHTML, {}, true, true},
      {stPascal, {}, false, false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(static_cast<int>(C.Type));
    TfwDBSyntaxEdit* Ed = NewEditor(C.Type);
    EXPECT_EQ(Ed->SyntaxType(), C.Type);
    EXPECT_EQ(Ed->Parent(), Form);
    EXPECT_EQ(Utf16ToUtf8(Ed->Font().Name()), "Consolas");
    EXPECT_EQ(Ed->TabWidth(), 2);
    std::vector<std::u16string> Expected = Common;
    Expected.insert(Expected.end(), C.Extra.begin(), C.Extra.end());
    EXPECT_EQ(Captions(Ed->PopupMenu()), Expected);
    EXPECT_EQ(Ed->Highlighter() != nullptr, C.Highlighted);
    EXPECT_EQ(Ed->WordWrap(), C.WordWrap);
    // The template list, the completion and the SQL helper must be null for the other syntaxes, so
    // code using them has to check first.
    EXPECT_EQ(Ed->TemplatesList != nullptr, C.Type == stSQL);
    EXPECT_EQ(Ed->AutoComplete != nullptr, C.Type == stSQL);
    EXPECT_EQ(Ed->SynSQL != nullptr, C.Type == stSQL);
    EXPECT_EQ(Utf16ToUtf8(Ed->Text()), "SELECT a, b FROM a");
    // Freed before the next round, so the rounds do not stack editors on the same form and field.
    Ed->Free();
  }
}

TEST_F(DBSyntaxEditTest, AnAcceptedReplaceEditsTheDataSetAndOnlyNoLeavesItBrowsing) {
  TfwDBSyntaxEdit* Ed = NewEditor(stSQL);
  auto Replace = [&](std::vector<TModalResult> Answers) {
    // The caret returns to the start, so each run meets the matches from the first one on.
    Ed->SetSelection(0, 0);
    // The dialogs are scripted before the key is sent, because Ctrl+R runs them modally: first the
    // replace dialog, then one confirmation for each answer in the list.
    ExpectModal<TfwReplaceDialog>([this](TfwReplaceDialog& D) {
      D.SetSearchText(u"a");
      D.SetReplaceText(u"z");
      Click(D.OkButton);
    });
    for (TModalResult Answer : Answers)
      ExpectModal<TfwConfirmReplaceDialog>([Answer](TfwConfirmReplaceDialog& D) { D.SetModalResult(Answer); });
    Key('R', {ssCtrl}, Ed);
  };
  // "SELECT a, b FROM a" holds two matches, hence two answers. Refusing both must leave text and
  // state alone.
  Replace({mrNo, mrNo});
  EXPECT_EQ(Data->State(), dsBrowse);
  EXPECT_EQ(Utf16ToUtf8(Ed->Text()), "SELECT a, b FROM a");
  // No keeps the first a and Yes changes the second, giving "SELECT a, b FROM z". The one accepted
  // match is enough to start the edit.
  Replace({mrNo, mrYes});
  EXPECT_EQ(Data->State(), dsEdit);
  EXPECT_EQ(Utf16ToUtf8(Ed->Text()), "SELECT a, b FROM z");
  // Leaving the editor writes the text; the post keeps it.
  Ed->Binder().Exit();
  Data->Post();
  EXPECT_EQ(Utf16ToUtf8(Data->FieldByName(u"SQLStr")->AsString()), "SELECT a, b FROM z");
  // Only the first a is left by now, so a single answer covers the run.
  Replace({mrYesToAll});
  EXPECT_EQ(Data->State(), dsEdit);
  EXPECT_EQ(Utf16ToUtf8(Ed->Text()), "SELECT z, b FROM z");
}

TEST_F(DBSyntaxEditTest, ADoubleClickOpensTheLargerWindowOnTheSameField) {
  TfwDBSyntaxEdit* Ed = NewEditor(stSQL);
  // Without the window's class nothing opens.
  DoubleClickAt(Ed, TPoint{200, 100});
  EXPECT_EQ(Ed->ScriptMemoEditor, nullptr);
  // Registered after the editor was built and had refused once, so the class is looked up at the
  // double-click and not at construction.
  RegisterClass(fwDBSyntaxMemoFormClass, [](TComponent* Owner) { return std::make_unique<TRecordingMemoForm>(Owner); });
  DoubleClickAt(Ed, TPoint{200, 100});
  auto* Window = dynamic_cast<TRecordingMemoForm*>(Ed->ScriptMemoEditor);
  ASSERT_NE(Window, nullptr);
  // The editor owns the window, so the window is destroyed with it.
  EXPECT_EQ(Window->Owner(), Ed);
  EXPECT_EQ(Window->Syntax, stSQL);
  EXPECT_EQ(Window->Source, Source);
  EXPECT_EQ(Window->Field, u"SQLStr");
  EXPECT_TRUE(Window->Visible());
  // Hidden to prove that the next double-click shows the same window again. It is bound a second
  // time then, which makes Binds 2 while Made stays 1.
  Window->Hide();
  DoubleClickAt(Ed, TPoint{200, 100});
  EXPECT_EQ(TRecordingMemoForm::Made, 1) << "made once";
  EXPECT_EQ(Window->Binds, 2);
  EXPECT_TRUE(Window->Visible());
  // XML fields have no larger window.
  TfwDBSyntaxEdit* Xml = NewEditor(stXML);
  DoubleClickAt(Xml, TPoint{200, 100});
  EXPECT_EQ(Xml->ScriptMemoEditor, nullptr);
}

TEST_F(DBSyntaxEditTest, TextAsHTMLBreaksLinesWithBrInTheGreenFixedFont) {
  TfwDBSyntaxEdit* Ed = NewEditor(stHTML);
  struct TCase {
    const char* Text;
    const char* HTML;
  };
  // A CR LF pair and a lone LF each count as one break and come out as "<br/>" with a plain LF.
  // The empty line in "x\n\ny" is kept as a second break, and text without a break gets none at
  // its end.
  const TCase Cases[] = {
      {"a\r\nb", "<font face=\"Consolas\" color=\"Green\">a<br/>\nb</font>"},
      {"one", "<font face=\"Consolas\" color=\"Green\">one</font>"},
      {"x\n\ny", "<font face=\"Consolas\" color=\"Green\">x<br/>\n<br/>\ny</font>"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Text);
    Ed->SetText(Utf8ToUtf16(C.Text));
    EXPECT_EQ(Utf16ToUtf8(Ed->TextAsHTML()), C.HTML);
  }
}

}  // namespace
}  // namespace kvr::test
