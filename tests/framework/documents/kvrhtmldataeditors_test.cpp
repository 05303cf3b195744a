// The data-bound HTML editors over the sample database: the table-field editor by record identity and
// the data-aware editor over a live query of Notes.
#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/fwsqltools.h"
#include "framework/data/fwlivequery.h"
#include "framework/documents/kvrhtmldataeditors.h"
#include "framework/shell/fwmemoforms.h"
#include "framework/shell/fwviewerforms.h"
#include "platform/data/dbdatasource.h"
#include "platform/ui/uimenus.h"
#include "tests/framework/documents/htmleditor_fixture.h"

#include <string>
#include <vector>

namespace kvr::test {
namespace {

class DataHtmlEditorTest : public HtmlEditorDBTest {
 protected:
  // Registration comes before any editor is made, because fwMakeHtmlEditor finds the classes by
  // name. The three notes are put back to text, NULL and empty string before each test, since the
  // tests write to them and rely on those states.
  void SetUp() override {
    HtmlEditorDBTest::SetUp();
    RegisterHtmlEditorClasses();
    RegisterDataHtmlEditorClasses();
    Run(u"UPDATE Notes SET Body = '<p>First note</p>' WHERE ID = 1");
    Run(u"UPDATE Notes SET Body = NULL WHERE ID = 2");
    Run(u"UPDATE Notes SET Body = '' WHERE ID = 3");
    // The form has to be on screen before the tests can focus an editor and type into it.
    MainForm->Show();
  }
  TfwDataHtmlEditor* NewNotesEditor(bool aPostDirect) {
    auto* E = Make<TfwDataHtmlEditor>(MainForm, u"Body", u"Notes");
    E->SetPostDirectToDatabase(aPostDirect);
    return E;
  }
  // Returns void because the ASSERT macros need it. A failed assertion leaves this helper but not
  // the test that called it, so the checks after the call still run.
  static void ClickPostItem(TfwHtmlEditor* aEditor) {
    TMenuItem* Item = aEditor->HTMLMenu->ItemByCaption(fwPostToDatabaseCaption);
    ASSERT_NE(Item, nullptr);
    ASSERT_TRUE(Item->Enabled());
    Item->Click();
  }
};

TEST_F(DataHtmlEditorTest, ReadsTheRowByIdentityAndNullAsAnEmptyDocument) {
  TfwDataHtmlEditor* E = NewNotesEditor(true);
  // EditorFormProperties is what the pop-out window makes its own editor from, so it has to mirror
  // the field, the table and the posting mode set on this one.
  EXPECT_EQ(Utf16ToUtf8(E->EditorFormProperties.EditorClass), "TfwDataHtmlEditor");
  EXPECT_EQ(Utf16ToUtf8(E->EditorFormProperties.DataField), "Body");
  EXPECT_EQ(Utf16ToUtf8(E->EditorFormProperties.TableName), "Notes");
  EXPECT_TRUE(E->EditorFormProperties.PostDirectToDatabase);

  E->SetID(1);
  EXPECT_EQ(Utf16ToUtf8(E->Markup()), "<p>First note</p>");
  EXPECT_FALSE(E->ReadOnly()) << "editable while posting directly";
  // Row 2 holds NULL and shows as an empty document, not as the text of row 1 that was on view
  // before.
  E->SetID(2);
  EXPECT_EQ(Utf16ToUtf8(E->Markup()), "<html></html>");
  // ID 0 stands for no record: the document is emptied and the editor locked. Going back to row 1
  // unlocks it, so the lock follows the record and is not permanent.
  E->SetID(0);
  EXPECT_EQ(Utf16ToUtf8(E->Markup()), "<html></html>");
  EXPECT_TRUE(E->ReadOnly()) << "no record: nothing to edit";
  E->SetID(1);
  EXPECT_FALSE(E->ReadOnly());
}

TEST_F(DataHtmlEditorTest, WithoutDirectPostingItStaysReadOnlyAndThePostItemIsOff) {
  TfwDataHtmlEditor* E = NewNotesEditor(true);
  // Direct posting is already on. Setting it again must not add the menu item a second time, which
  // the count below checks.
  E->SetPostDirectToDatabase(true);
  int32_t Items = 0;
  for (int32_t I = 0; I < E->HTMLMenu->Items().Count(); ++I)
    Items += E->HTMLMenu->Items().Items(I)->Caption() == fwPostToDatabaseCaption ? 1 : 0;
  EXPECT_EQ(Items, 1) << "added once";
  // Switching it off keeps the menu item but disables it, and the row shown next is read-only.
  E->SetPostDirectToDatabase(false);
  E->SetID(1);
  EXPECT_TRUE(E->ReadOnly());
  EXPECT_FALSE(E->HTMLMenu->ItemByCaption(fwPostToDatabaseCaption)->Enabled());

  // Markup edited in the source window of a read-only editor is not applied.
  E->ViewEditMarkup(E);
  ASSERT_NE(E->SyntaxMemoForm, nullptr);
  E->SyntaxMemoForm->SyntaxMemo->SetText(u"<p>Changed in source</p>");
  E->SyntaxMemoForm->Close();
  EXPECT_EQ(Utf16ToUtf8(E->Markup()), "<p>First note</p>");
  EXPECT_EQ(Scalar(u"SELECT Body FROM Notes WHERE ID = 1"), "<p>First note</p>");
}

TEST_F(DataHtmlEditorTest, PostWritesTheDocumentIntoTheRowByAParameter) {
  TfwDataHtmlEditor* E = NewNotesEditor(true);
  E->SetID(2);
  // The text holds a quote and a comment mark that would end a string literal if it were pasted
  // into the statement. Passed as a parameter it is stored whole. The double quotes become &quot;
  // because the document is written out as HTML; the single quote stays.
  E->SetHTMLText(u"<p>It's \"quoted\" ' OR 1=1 --</p>");
  ClickPostItem(E);
  EXPECT_EQ(Scalar(u"SELECT Body FROM Notes WHERE ID = 2"), "<p>It's &quot;quoted&quot; ' OR 1=1 --</p>");
  EXPECT_EQ(Scalar(u"SELECT Body FROM Notes WHERE ID = 1"), "<p>First note</p>") << "only the row shown";
}

TEST_F(DataHtmlEditorTest, PostWithoutTableFieldOrRecordWritesNothing) {
  // Each case lacks one of the three things a post needs: the table, the field, or the record.
  struct TCase {
    const char16_t* Field;
    const char16_t* Table;
    int32_t ID;
  } Cases[] = {{u"Body", u"", 1}, {u"", u"Notes", 1}, {u"Body", u"Notes", 0}};
  for (const TCase& C : Cases) {
    auto* E = Make<TfwDataHtmlEditor>(MainForm, C.Field, C.Table);
    E->SetPostDirectToDatabase(true);
    E->SetID(C.ID);
    E->SetHTMLText(u"<p>Never written</p>");
    // The expected message is queued before the post, because the dialog opens inside
    // PostToDatabase and is answered from this script. VerifyAllUsed then proves that it did
    // appear.
    ScriptedDialogs().Expect(dkMessage, std::u16string(fwPostNotSetMessage));
    E->PostToDatabase();
    ScriptedDialogs().VerifyAllUsed();
    E->Free();
  }
  // Counts over all rows, so a write that landed in the wrong note would be found as well.
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Notes WHERE Body LIKE '%Never%'"), "0");
}

TEST_F(DataHtmlEditorTest, NamesAreQuotedAsIdentifiers) {
  // The blanks in both names make them valid only between double quotes, so reading and posting
  // work only if the editor quotes them.
  Run(u"CREATE TABLE \"Odd Notes\" (ID INTEGER GENERATED ALWAYS AS IDENTITY, \"Te xt\" CLOB, PRIMARY KEY (ID))");
  Run(u"INSERT INTO \"Odd Notes\" (\"Te xt\") VALUES ('<p>Odd one</p>')");
  // The field name comes before the table name in this constructor.
  auto* E = Make<TfwDataHtmlEditor>(MainForm, u"Te xt", u"Odd Notes");
  E->SetPostDirectToDatabase(true);
  E->SetID(1);
  EXPECT_EQ(Utf16ToUtf8(E->Markup()), "<p>Odd one</p>");
  E->SetHTMLText(u"<p>Odd two</p>");
  E->PostToDatabase();
  EXPECT_EQ(Scalar(u"SELECT \"Te xt\" FROM \"Odd Notes\" WHERE ID = 1"), "<p>Odd two</p>");
  // The editor goes before its table is dropped.
  E->Free();
  Run(u"DROP TABLE \"Odd Notes\"");

  // A double quote in a name stays inside the one name: it cannot close it and add SQL of its own.
  auto* Forged = Make<TfwDataHtmlEditor>(MainForm, u"Body\" = 'forged', \"Title", u"Notes");
  Forged->SetPostDirectToDatabase(true);
  EXPECT_ANY_THROW(Forged->SetID(1)) << "no such column";
  // The failed read does not stop the editor from taking text, so the post is tried with its own
  // statement and must fail by itself. The two columns named in the forged field are then checked
  // for their old values.
  Forged->SetHTMLText(u"<p>x</p>");
  EXPECT_ANY_THROW(Forged->PostToDatabase());
  EXPECT_EQ(Scalar(u"SELECT Body FROM Notes WHERE ID = 1"), "<p>First note</p>");
  EXPECT_EQ(Scalar(u"SELECT Title FROM Notes WHERE ID = 1"), "First");
}

// Closing either window both updates the editor and writes the row, with no click on the post
// item. This holds because direct posting is on.
TEST_F(DataHtmlEditorTest, SourceWindowAndPopOutWindowPostWhatWasEdited) {
  TfwDataHtmlEditor* E = NewNotesEditor(true);
  E->SetID(3);
  E->ViewEditMarkup(E);
  ASSERT_NE(E->SyntaxMemoForm, nullptr);
  E->SyntaxMemoForm->SyntaxMemo->SetText(u"<p>From the source window</p>");
  E->SyntaxMemoForm->Close();
  EXPECT_EQ(Utf16ToUtf8(E->Markup()), "<p>From the source window</p>");
  EXPECT_EQ(Scalar(u"SELECT Body FROM Notes WHERE ID = 3"), "<p>From the source window</p>");

  E->OpenEditorWindow(E);
  TfwHtmlEditor* PopOut = E->EditorFormEditor();
  ASSERT_NE(PopOut, nullptr);
  // The window's editor is known here by its base type. The cast shows its real class and gives
  // access to the record and table that must have been handed over.
  auto* Data = dynamic_cast<TfwDataHtmlEditor*>(PopOut);
  ASSERT_NE(Data, nullptr) << "the window makes an editor of the same class";
  EXPECT_EQ(Data->ID(), 3);
  EXPECT_EQ(Utf16ToUtf8(Data->TableName()), "Notes");
  EXPECT_EQ(Utf16ToUtf8(PopOut->Markup()), "<p>From the source window</p>");
  PopOut->SetHTMLText(u"<p>From the pop-out window</p>");
  // Until this close, the edit exists in the window's editor alone; the checks below find it in
  // the first editor and in the row.
  E->EditorForm->Close();
  EXPECT_EQ(Utf16ToUtf8(E->Markup()), "<p>From the pop-out window</p>");
  EXPECT_EQ(Scalar(u"SELECT Body FROM Notes WHERE ID = 3"), "<p>From the pop-out window</p>");
}

// ---- The data-aware editor ----

class DBHtmlEditorTest : public DataHtmlEditorTest {
 protected:
  // Builds the chain that data takes: the live query on row 1, the data source on the query, the
  // editor on the data source. The editor therefore has a field to show as soon as it is joined.
  void SetUp() override {
    DataHtmlEditorTest::SetUp();
    Live = Make<TfwLiveQuery>(MainForm, u"Notes");
    Live->SetID(1);
    Source = Make<TDataSource>(MainForm);
    Source->SetDataSet(Live);
    // A second control for the focus to go to, so that a test can leave the editor. It is aligned
    // to the bottom edge of the form.
    Other = Make<TEdit>(MainForm);
    Other->SetParent(MainForm);
    Other->SetAlign(alBottom);
    Editor = Make<TfwDBHtmlEditor>(MainForm);
    Editor->SetDataField(u"Body");
    Editor->SetDataSource(Source);
  }
  TfwLiveQuery* Live = nullptr;
  TDataSource* Source = nullptr;
  TEdit* Other = nullptr;
  TfwDBHtmlEditor* Editor = nullptr;
};

TEST_F(DBHtmlEditorTest, ShowsTheFieldAndTheTemplateForAnEmptyOne) {
  // The window gets the plain editor class, not the data-aware one. Its text comes back through
  // this editor on closing, so the window needs no link to the record.
  EXPECT_EQ(Utf16ToUtf8(Editor->EditorFormProperties.EditorClass), "TfwHtmlEditor");
  EXPECT_EQ(Utf16ToUtf8(Editor->EditorFormProperties.DataField), "Body");
  EXPECT_EQ(Editor->EditorFormProperties.Datasource, Source);
  EXPECT_TRUE(Editor->MemoLoaded());
  EXPECT_EQ(Utf16ToUtf8(Editor->Markup()), "<p>First note</p>");
  EXPECT_FALSE(Editor->ReadOnly());
  // NULL and an empty string look the same here and show a paragraph with a hard blank, where the
  // table-field editor shows an empty document.
  for (int32_t Row : {2, 3}) {
    Live->SetID(Row);
    EXPECT_EQ(Utf16ToUtf8(Editor->Markup()), "<p>&nbsp;</p>") << "row " << Row;
  }
  // The template is on view but not in the field. If showing it counted as a change, merely moving
  // through the records would put them into edit state.
  EXPECT_EQ(Live->State(), dsBrowse) << "showing changes nothing";
}

TEST_F(DBHtmlEditorTest, TypingEditsTheRecordAndEscapeRestoresTheField) {
  Editor->SetFocus();
  Editor->MoveCaretAfter(u"First note");
  Type(Editor, u" more");
  EXPECT_EQ(Live->State(), dsEdit) << "typing put the record into edit state";
  EXPECT_NE(Utf16ToUtf8(Editor->Markup()).find("First note more"), std::string::npos);
  // Escape reloads the editor from the field, which the typing has not reached yet. Cancel below
  // then drops the edit state of the record.
  Key(VK_ESCAPE, {}, Editor);
  EXPECT_EQ(Utf16ToUtf8(Editor->Markup()), "<p>First note</p>") << "the field's text again";
  Live->Cancel();
  EXPECT_EQ(Scalar(u"SELECT Body FROM Notes WHERE ID = 1"), "<p>First note</p>");
}

TEST_F(DBHtmlEditorTest, LeavingWritesTheFieldAndPostingStoresTheHtml) {
  Editor->SetFocus();
  Editor->MoveCaretAfter(u"First note");
  Type(Editor, u"!");
  // Taking the focus away is what moves the text into the field; ProcessMessages lets any pending
  // messages of that change run before the checks.
  Other->SetFocus();
  Application().ProcessMessages();
  // Leaving the editor fills the field but does not post, so the record is still being edited and
  // the table changes only with the Post below.
  ASSERT_EQ(Live->State(), dsEdit);
  EXPECT_EQ(Utf16ToUtf8(Live->FieldByName(u"Body")->AsString()), "<p>First note!</p>") << "written on leaving";
  Live->Post();
  EXPECT_EQ(Scalar(u"SELECT Body FROM Notes WHERE ID = 1"), "<p>First note!</p>");
}

TEST_F(DBHtmlEditorTest, PostDataToDatabaseStoresTheDocument) {
  Editor->SetPostDirectToDatabase(true);
  Live->SetID(3);
  Editor->SetFocus();
  // Row 3 is empty, so the editor shows the template and the hard blank is the one character the
  // caret can be placed after.
  Editor->MoveCaretAfter(u"\u00A0");
  Type(Editor, u"Fresh");
  ClickPostItem(Editor);
  // The menu item posts the record itself, so the query is back in browse state without a call to
  // Post.
  EXPECT_EQ(Live->State(), dsBrowse);
  // Compared with the editor's own markup instead of a fixed text; the check for the typed word
  // then rules out that both are merely empty.
  EXPECT_EQ(Scalar(u"SELECT Body FROM Notes WHERE ID = 3"), Utf16ToUtf8(Editor->Markup()));
  EXPECT_NE(Scalar(u"SELECT Body FROM Notes WHERE ID = 3").find("Fresh"), std::string::npos);
}

TEST_F(DBHtmlEditorTest, PopOutWindowTextComesBackOnClosing) {
  Editor->OpenEditorWindow(Editor);
  TfwHtmlEditor* PopOut = Editor->EditorFormEditor();
  ASSERT_NE(PopOut, nullptr);
  EXPECT_EQ(Utf16ToUtf8(PopOut->Markup()), "<p>First note</p>");
  PopOut->SetHTMLText(u"<h2>Rewritten</h2><p>in the window</p>");
  // Closing puts the record into edit state and the window's text into the field. The row is
  // written by the Post below, unlike the table-field editor, where closing is enough.
  Editor->EditorForm->Close();
  EXPECT_EQ(Utf16ToUtf8(Editor->Markup()), "<h2>Rewritten</h2><p>in the window</p>");
  EXPECT_EQ(Live->State(), dsEdit);
  EXPECT_EQ(Utf16ToUtf8(Live->FieldByName(u"Body")->AsString()), "<h2>Rewritten</h2><p>in the window</p>");
  Live->Post();
  EXPECT_EQ(Scalar(u"SELECT Body FROM Notes WHERE ID = 1"), "<h2>Rewritten</h2><p>in the window</p>");
}

TEST_F(DBHtmlEditorTest, ReadOnlyEditorIgnoresTypingAndMadeByName) {
  // Making an editor by class name depends on the registration in SetUp. The cast checks that the
  // name leads to the data-aware class.
  IfwHtmlEditor* Made = fwMakeHtmlEditor(fwDBHtmlEditorClass, MainForm);
  ASSERT_NE(dynamic_cast<TfwDBHtmlEditor*>(Made), nullptr);
  ASSERT_NE(fwMakeHtmlEditor(fwDataHtmlEditorClass, MainForm), nullptr);
  // The second argument makes the editor read-only from the start, and the properties for its
  // pop-out window must say the same.
  auto* ReadOnly = Make<TfwDBHtmlEditor>(MainForm, true);
  ReadOnly->SetDataField(u"Body");
  ReadOnly->SetDataSource(Source);
  // Both editors show the same field of the same record, so the one from SetUp is hidden and the
  // typing goes to the read-only one.
  Editor->SetVisible(false);
  EXPECT_TRUE(ReadOnly->EditorFormProperties.ReadOnly);
  EXPECT_FALSE(ReadOnly->EditorFormProperties.PostDirectToDatabase);
  ReadOnly->SetFocus();
  Type(ReadOnly, u"xyz");
  // Ignored typing must not reach the record either: an unchanged text alone would not show that
  // the query had been put into edit state.
  EXPECT_EQ(Live->State(), dsBrowse);
  EXPECT_EQ(Utf16ToUtf8(ReadOnly->Markup()), "<p>First note</p>");
}

}  // namespace
}  // namespace kvr::test
