// The long-text windows: the shared memo window over a given text or a data set's field (its Post and
// Cancel following the data set's state, template texts inserted at the caret), and the syntax
// windows: their shared geometry name and the bound one's post, its question on close and its
// after-post event.
#include "tests/framework/shell/fw_shelldb_fixture.h"

#include "framework/controls/fwmemo.h"
#include "framework/controls/fwsqltools.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/controls/uToolbars.h"
#include "framework/forms/fwtextpickers.h"
#include "framework/data/fwquery.h"
#include "framework/shell/fwmemoforms.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbdatasource.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/uiapplication.h"
#include "tests/framework/data/fw_u8.h"

namespace kvr::test {
namespace {


// One row (ID 1, Notes "abcdef") in a data set of its own, owned by Owner.
TClientDataSet* NotesData(TComponent* Owner) {
  // The data set lives in memory and needs no database. After the final Post it is in browse state
  // on its one row, the state from which the tests watch it change to edit.
  auto* Data = Make<TClientDataSet>(Owner);
  Data->FieldDefs().Add(u"ID", ftInteger, 0);
  Data->FieldDefs().Add(u"Notes", ftMemo, 0);
  Data->CreateDataSet();
  Data->Append();
  Data->Fields(0)->SetAsInteger(1);
  // The length of six matters: the tests put the caret at 6 for the end of the text and at 3 for
  // its middle.
  Data->Fields(1)->SetAsString(u"abcdef");
  Data->Post();
  return Data;
}

using MemoFormTest = TGuiTest;

TEST_F(MemoFormTest, AShownTextComesBackEditedHoweverTheWindowCloses) {
  for (const bool ByCloseButton : {true, false}) {
    ExpectModal<TfwMemoForm>([&](TfwMemoForm& F) {
      EXPECT_EQ(U8(F.Caption()), "Letter");
      // With a plain text there is no data set to post to, so both data buttons are hidden.
      EXPECT_FALSE(F.tbPost->Visible());
      EXPECT_FALSE(F.tbCancel->Visible());
      // Position 5 with nothing selected is the end of "Hello", so the typed text is added after
      // it.
      F.Memo->SetSelection(5, 0);
      Type(F.Memo, u" there");
      if (ByCloseButton) Click(F.MainToolbar->tbClose);
      else F.Close();
    });
    // ShowMemo with a text waits until the window closes and returns what the memo then holds.
    // There is no way of closing that drops the edit, so the toolbar button and the close box give
    // the same result.
    EXPECT_EQ(U8(TfwMemoForm::Global()->ShowMemo(u"Hello", u"Letter")), "Hello there");
  }
}

TEST_F(MemoFormTest, PostAndCancelFollowTheFieldsDataSet) {
  TClientDataSet* Data = NotesData(&Application());
  // Global gives the one shared window, so what a call leaves in it is met by the next. Over a
  // data set ShowMemo returns at once, and the test goes on working with the open window.
  TfwMemoForm* F = TfwMemoForm::Global();
  // Read-only: no data buttons.
  F->ShowMemo(Data, u"Notes", true);
  EXPECT_FALSE(F->tbPost->Visible());
  EXPECT_FALSE(F->tbCancel->Visible());
  EXPECT_EQ(U8(F->MemoContent()), "abcdef");
  F->Close();
  // Editable in browse state: shown, off until the text changes.
  F->ShowMemo(Data, u"Notes", false);
  EXPECT_TRUE(F->tbPost->Visible());
  EXPECT_TRUE(F->tbCancel->Visible());
  EXPECT_FALSE(F->tbPost->Enabled());
  EXPECT_FALSE(F->tbCancel->Enabled());
  F->Memo->SetSelection(6, 0);
  Type(F->Memo, u"g");
  Screenshot(F, "fw_memo_form");
  // The first typed character puts the data set into edit state, and the two buttons follow that
  // state.
  EXPECT_EQ(Data->State(), dsEdit);
  EXPECT_TRUE(F->tbPost->Enabled());
  EXPECT_TRUE(F->tbCancel->Enabled());
  Click(F->tbPost);
  EXPECT_EQ(Data->State(), dsBrowse);
  EXPECT_EQ(U8(Data->FieldByName(u"Notes")->AsString()), "abcdefg");
  EXPECT_FALSE(F->tbPost->Enabled());
  EXPECT_EQ(U8(Application().Hint()), "Data Posted to Database");
  // Cancel drops the change.
  Type(F->Memo, u"h");
  ASSERT_TRUE(F->tbCancel->Enabled());
  Click(F->tbCancel);
  EXPECT_EQ(Data->State(), dsBrowse);
  // Cancel goes back to the last posted text, "abcdefg", and not to the "abcdef" the window was
  // opened with.
  EXPECT_EQ(U8(Data->FieldByName(u"Notes")->AsString()), "abcdefg");
  EXPECT_FALSE(F->tbCancel->Enabled());
  // Closing lets the data set go.
  Click(F->MainToolbar->tbClose);
  // The shared window can outlive the data set, so it must not hold on to it after closing.
  EXPECT_EQ(F->MemoSource->DataSet(), nullptr);
}

TEST_F(MemoFormTest, WithoutATableNameNoTemplateIsOffered) {
  TfwMemoForm* F = TfwMemoForm::Global();
  // The window is shared, so a table name set by an earlier user could still be there.
  F->TableName.clear();
  F->AddContent(u"abcdef");
  F->AddTextFromCommentsClick(nullptr);
  // The missing name is reported in the timed message window and not in a dialog, so no answer is
  // scripted.
  ASSERT_NE(TimedMessageForm(), nullptr);
  EXPECT_EQ(U8(TimedMessageForm()->HistoryList->MostRecent()), U8(SfwNoTableNameForText));
  EXPECT_EQ(U8(F->MemoContent()), "abcdef");
}

TEST_F(MemoFormTest, TheSyntaxWindowsShareOneGeometryAndStartOnTheScreen) {
  // Each belongs to its caller's window.
  auto* Free = Make<TfwSyntaxMemoForm>(Application().CreateForm<TForm>(), stSQL);
  auto* Bound = Make<TfwDBSyntaxMemoForm>(Application().CreateForm<TForm>(), stXML);
  for (TfwForm* F : std::initializer_list<TfwForm*>{Free, Bound}) {
    // Both windows use one name for their stored geometry, so size and position are shared between
    // them.
    EXPECT_EQ(U8(F->IniName), "SyntaxEditingForm");
    F->Show();
    EXPECT_EQ(F->Width(), 900);
    // The top edge lies an eighth of the way down: 135 on a screen 1080 high. The height then has
    // to fit into the remaining 945, which the next check covers.
    EXPECT_EQ(F->Top(), Screen().Height() / 8);
    EXPECT_LE(F->Top() + F->Height(), Screen().Height());
    EXPECT_NE(F->MainToolbar->ControlByCaption(u"Find/Replace"), nullptr);
  }
  // The SQL drop-down: on the free window for SQL only, on the bound one for every type.
  EXPECT_NE(Free->MainToolbar->ControlByCaption(u"SQL"), nullptr);
  EXPECT_NE(Bound->MainToolbar->ControlByCaption(u"SQL"), nullptr);
  auto* FreeXML = Make<TfwSyntaxMemoForm>(Application().CreateForm<TForm>(), stXML);
  FreeXML->Show();
  EXPECT_EQ(FreeXML->MainToolbar->ControlByCaption(u"SQL"), nullptr);
  // The free editor turns white once edited.
  EXPECT_EQ(Free->SyntaxMemo->Color(), SystemSettingsObject().ReadOnlyColor);
  Type(Free->SyntaxMemo, u"x");
  EXPECT_EQ(Free->SyntaxMemo->Color(), clWhite);
}

class DBSyntaxMemoFormTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    Data = NotesData(&Application());
    Source = Make<TDataSource>(&Application());
    Source->SetDataSet(Data);
    Form = Make<TfwDBSyntaxMemoForm>(&Application(), stSQL);
    // The field is bound before the window is shown, so it opens with the text of the row already
    // in place.
    Form->BindField(Source, u"Notes");
    // Keeps each report as "Field=Text", so the tests can check what was posted and also how
    // often.
    Form->OnAfterPost = [this](const std::u16string& Field, const std::u16string& Text) {
      Posted.push_back(U8(Field) + "=" + U8(Text));
    };
    Form->Show();
  }
  TClientDataSet* Data = nullptr;
  TDataSource* Source = nullptr;
  TfwDBSyntaxMemoForm* Form = nullptr;
  std::vector<std::string> Posted;
};

TEST_F(DBSyntaxMemoFormTest, ClosingAfterAnEditAsksAndNoLeavesTheChangeUnposted) {
  EXPECT_FALSE(Form->tbPost->Enabled());
  Type(Form->SyntaxMemo, u"X");
  Screenshot(Form, "fw_dbsyntax_memo_form");
  EXPECT_TRUE(Form->tbPost->Enabled());
  EXPECT_TRUE(Form->tbCancel->Enabled());
  ScriptedDialogs().Expect(dkMessage, SfwPostEditedData).Result = mrNo;
  Click(Form->MainToolbar->tbClose);
  EXPECT_FALSE(Form->Visible());
  // No closes the window but does not cancel: the data set stays in edit state with the change in
  // it. It is left to the data set's user to post or cancel, as the test does next.
  EXPECT_EQ(Data->State(), dsEdit);
  EXPECT_TRUE(Posted.empty());
  Data->Cancel();
  EXPECT_EQ(U8(Data->FieldByName(u"Notes")->AsString()), "abcdef");
}

TEST_F(DBSyntaxMemoFormTest, PostWritesTheFieldAndReportsIt) {
  struct {
    const char* How;
    bool Posts;
  } Cases[] = {{"post button", true}, {"yes on close", true}};
  for (const auto& C : Cases) {
    // A case that closes the window leaves it hidden, and a hidden editor cannot be typed into.
    if (!Form->Visible()) Form->Show();
    // Clicking a toolbar button may have moved the focus, so it is put back in the editor.
    Form->SyntaxMemo->SetFocus();
    Type(Form->SyntaxMemo, u"Z");
    // The rows share one record and each adds another Z to it, so the expected text is read from
    // the editor before posting and not written out as a constant.
    const std::string Text = U8(Form->SyntaxMemo->Text());
    if (std::string(C.How) == "post button") {
      Click(Form->tbPost);
    } else {
      ScriptedDialogs().Expect(dkMessage, SfwPostEditedData).Result = mrYes;
      Click(Form->MainToolbar->tbClose);
    }
    EXPECT_EQ(Data->State(), dsBrowse) << C.How;
    EXPECT_EQ(U8(Data->FieldByName(u"Notes")->AsString()), Text) << C.How;
    ASSERT_FALSE(Posted.empty()) << C.How;
    EXPECT_EQ(Posted.back(), "Notes=" + Text) << C.How;
    EXPECT_FALSE(Form->tbPost->Enabled()) << C.How;
    EXPECT_FALSE(Form->SyntaxMemo->Modified()) << C.How;
  }
  // One report for each post: the button and the Yes on closing each raise the event once.
  EXPECT_EQ(Posted.size(), 2u);
}

TEST_F(DBSyntaxMemoFormTest, TheCodeEditorOpensItByItsRegisteredName) {
  // ShowMemoEditor finds the window class by its registered name, so the registration has to come
  // first.
  RegisterMemoFormClasses();
  auto* Host = Application().CreateForm<TForm>();
  auto* Editor = Make<TfwDBSyntaxEdit>(Host, stXML);
  Editor->SetDataSource(Source);
  Editor->SetDataField(u"Notes");
  Host->Show();
  Editor->ShowMemoEditor(nullptr);
  auto* Opened = dynamic_cast<TfwDBSyntaxMemoForm*>(Editor->ScriptMemoEditor);
  ASSERT_NE(Opened, nullptr);
  EXPECT_TRUE(Opened->Visible());
  // The window takes the syntax type, the data source and the field from the editor that opened
  // it.
  EXPECT_EQ(Opened->SyntaxMemo->SyntaxType(), stXML);
  EXPECT_EQ(Opened->SyntaxMemo->DataSource(), Source);
  EXPECT_EQ(U8(Opened->SyntaxMemo->Text()), "abcdef");
  // This fixture has no teardown that clears the registry, so the test does it itself.
  UnregisterAllClasses();
}

// The template picker reads the Comments table.
class MemoTemplateTest : public SharedShellDBTest {};

TEST_F(MemoTemplateTest, APickedTemplateGoesInAtTheCaretAndIntoTheField) {
  Run(u"INSERT INTO Comments (LinkTable, Memo) VALUES ('Letters', 'XYZ')");
  TfwQuery* Q = ExecQ();
  Q->RefreshData(u"SELECT ID FROM Comments WHERE LinkTable = 'Letters'");
  // The database gives the row its ID, so it is read back for picking exactly this template below.
  const int32_t TemplateID = Q->Fields(0)->AsInteger();
  Q->CloseUnprepare();
  TClientDataSet* Data = NotesData(&Application());
  TfwMemoForm* F = TfwMemoForm::Global();
  F->TableName = u"Letters";
  F->ShowMemo(Data, u"Notes", false);
  F->Memo->SetSelection(3, 0);
  ExpectModal<TfwAddTextFromCommentsForm>([&](TfwAddTextFromCommentsForm& Picker) {
    // The list needs at least this row. The template is chosen by its ID, so its position in the
    // list does not matter.
    ASSERT_GE(Picker.ItemsCount(), 1);
    Picker.SetSelectedID(TemplateID);
    // Closing the picker is what accepts the selection; no separate confirmation is given.
    Picker.Close();
  });
  F->AddTextFromCommentsClick(nullptr);
  EXPECT_EQ(Data->State(), dsEdit);
  // The caret at 3 splits "abcdef" into "abc" and "def", and the template goes between them. The
  // field has the new text already, while the data set is still in edit state and nothing has been
  // posted.
  EXPECT_EQ(U8(Data->FieldByName(u"Notes")->AsString()), "abcXYZdef");
  EXPECT_EQ(U8(F->MemoContent()), "abcXYZdef");
  F->Close();
  // No template for the table: said so, nothing inserted.
  F->TableName = u"Parcels";
  // A table name without templates brings a dialog, unlike the missing name, which gives a timed
  // message.
  ScriptedDialogs().Expect(dkMessage, SfwNoLinkedText);
  F->AddTextFromCommentsClick(nullptr);
  // The database is shared between tests, so the inserted template has to be removed.
  Run(u"DELETE FROM Comments WHERE LinkTable = 'Letters'");
}

}  // namespace
}  // namespace kvr::test
