// The SQL script tools and the query-owning code editor on the offscreen platform: comment removal and
// statement splitting, the selection rule, the menu's enabling rule, script files, the parser window,
// and over the Farmers sample the script run with its questions and message log, the catalog names,
// statement tests and the docked result grid (with a picture of it).
#include "framework/controls/fwsqltools.h"

#include "framework/controls/fwdatagrid.h"
#include "framework/controls/fwdbsyntaxedit.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/fwsqltree.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwhistorylist.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/forms/fwgridforms.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/code/uicodehighlight.h"
#include "platform/ui/grid/uigrid.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uimenus.h"
#include "tests/base/kvr_test_process.h"
#include "tests/framework/controls/fw_sqltoolsprobe.h"
#include "tests/framework/data/fw_u8.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// Reads in binary so that line breaks and encoded letters are compared byte for byte. A file that
// cannot be opened gives an empty string.
std::string Slurp(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

// Replaces the file with exactly these bytes. The stream closes on return, so the file can be read
// at once.
void Spit(const std::string& Path, const std::string& Bytes) {
  std::ofstream Out(Path, std::ios::binary);
  Out << Bytes;
}

using test::U8;

// Converts in order, so that a failed comparison prints readable text.
std::vector<std::string> AllU8(const std::vector<std::u16string>& List) {
  std::vector<std::string> Result;
  for (const std::u16string& S : List) Result.push_back(U8(S));
  return Result;
}

// Gives an empty string while no message window exists. Tests show a marker such as "before"
// first: if it is still the latest, nothing was announced since.
std::u16string LastTimedMessage() {
  return TimedMessageForm() != nullptr ? TimedMessageForm()->HistoryList->MostRecent() : u"";
}

// ---- Without a database ----

class SqlToolsTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    Application().SetTitle(u"ZTSys");
    Form = Application().CreateForm<TForm>();
    Form->SetBounds(0, 0, 640, 420);
  }
  // The editor is shown and focused because the tests send it keys and right clicks. T is the base
  // editor by default; the menu test asks for TfwSyntaxEdit, whose menu also has the items for
  // SELECT statements.
  template <class T = TfwBaseSyntaxEdit>
  T* NewEditor() {
    auto* Ed = Make<T>(Form, stSQL);
    Ed->SetBounds(0, 0, 600, 360);
    Ed->AddExecuteAndSave();
    Form->Show();
    Ed->SetFocus();
    Application().ProcessMessages();
    return Ed;
  }
  TForm* Form = nullptr;
  TScratchFolder Folder;
};

TEST(ScriptComments, CommentsGoOutsideQuotesAndStayInside) {
  struct TCase {
    const char* Text;
    const char* Expected;
  };
  const TCase Cases[] = {
      {"SELECT 1 FROM T -- the last line", "SELECT 1 FROM T "},
      {"A -- one\nB -- two\r\nC", "A \nB \r\nC"},
      {"A /* spans\nlines */B", "A B"},
      {"/* a /* b */ c */X", "X"},
      {"X /* never closed", "X /* never closed"},
      {"SELECT '--not a comment' FROM T", "SELECT '--not a comment' FROM T"},
      {"SELECT \"/*col*/\" FROM T /* gone */", "SELECT \"/*col*/\" FROM T "},
      {"SELECT 'it''s -- here' -- gone", "SELECT 'it''s -- here' "},
      {"-- a quote ' in a comment\nSELECT 'x'", "\nSELECT 'x'"},
      {"/* ' */ SELECT '/*' FROM T", " SELECT '/*' FROM T"},
      {"", ""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Text);
    EXPECT_EQ(U8(RemoveScriptComments(Utf8ToUtf16(C.Text))), C.Expected);
  }
}

TEST_F(SqlToolsTest, StatementsAreCutAtMarksOutsideQuotesAfterTheComments) {
  struct TCase {
    const char* Text;
    std::vector<std::string> Statements;
  };
  // Comments are removed before the cut, so the mark in "-- why! not" separates nothing. Pieces
  // are not trimmed, as "SELECT 1 \n" shows, and a closing mark adds no empty statement at the
  // end.
  const TCase Cases[] = {
      {"UPDATE T SET A = 1!UPDATE T SET B = 2!", {"UPDATE T SET A = 1", "UPDATE T SET B = 2"}},
      {"INSERT INTO T VALUES ('a!b', \"c!\")!X", {"INSERT INTO T VALUES ('a!b', \"c!\")", "X"}},
      {"SELECT 1 -- why! not\n!SELECT 2", {"SELECT 1 \n", "SELECT 2"}},
      {"SELECT 1 /* one!\ntwo! */!SELECT 2", {"SELECT 1 ", "SELECT 2"}},
      {"SELECT 'it''s!' FROM T", {"SELECT 'it''s!' FROM T"}},
  };
  TfwBaseSyntaxEdit* Ed = NewEditor();
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Text);
    Ed->SetText(Utf8ToUtf16(C.Text));
    EXPECT_EQ(AllU8(Ed->Statements()), C.Statements);
  }
}

TEST_F(SqlToolsTest, OnlyASelectionOfElevenOrMoreRunsAloneExplainedOncePerRun) {
  TfwBaseSyntaxEdit* Ed = NewEditor();
  // The first statement and its mark take positions 0 to 29, so the second starts at 30 and is 27
  // characters long.
  const std::u16string Text = u"UPDATE Farmers SET Name = 'A'!UPDATE Crops SET Name = 'B'";
  Ed->SetText(Text);
  // Ten characters are taken for an accidental selection, and the whole text runs. One more,
  // "UPDATE Farm", is run as it stands, even though it is no complete statement.
  Ed->SetSelection(0, 10);
  ShowTimedMessage(u"before");
  EXPECT_EQ(Ed->SQLToRun(), Text);
  EXPECT_EQ(LastTimedMessage(), u"before") << "no explanation for a short selection";
  Ed->SetSelection(0, 11);
  EXPECT_EQ(Ed->SQLToRun(), u"UPDATE Farm");
  EXPECT_EQ(LastTimedMessage(), SPartOfTextHighlighted);
  // The new marker replaces the explanation, so a second explanation would be noticed.
  ShowTimedMessage(u"between");
  Ed->SetSelection(30, 27);
  EXPECT_EQ(Ed->SQLToRun(), u"UPDATE Crops SET Name = 'B'");
  EXPECT_EQ(LastTimedMessage(), u"between") << "explained the first time only";
}

TEST_F(SqlToolsTest, TheMenuEnablesItsItemsByTheStatementsOfTheText) {
  // The derived editor is needed here, since Test SQL, the plan and the raw data grid are checked
  // too.
  auto* Ed = NewEditor<TfwSyntaxEdit>();
  std::vector<std::u16string> Captions;
  for (int32_t I = 0; I < Ed->PopupMenu()->Items().Count(); ++I)
    Captions.push_back(Ed->PopupMenu()->Items().Items(I)->Caption());
  ASSERT_GE(Captions.size(), 13u);
  // Only the end of the menu is compared, as the editor may have items of its own before it. The
  // size check above keeps the iterator inside the list.
  const std::vector<std::u16string> Tail(Captions.end() - 13, Captions.end());
  EXPECT_EQ(Tail, (std::vector<std::u16string>{u"Show SQL Parser Form", u"-", u"Execute SQL Statement(s)", u"-",
                                               u"Load SQL Statement from Disk", u"Save SQL Statement to Disk",
                                               u"Save As", u"Clear SQL", u"-", u"Add script created using SQL Modeller",
                                               u"Test SQL", u"Show SQL Plan / Optimization",
                                               u"Show raw data in Grid"}));
  // Adding the items again changes nothing.
  Ed->AddExecuteAndSave();
  EXPECT_EQ(Ed->PopupMenu()->Items().Count(), static_cast<int32_t>(Captions.size()));
  struct TCase {
    const char* Text;
    bool Parser, Clear, Execute, SelectItems;
  };
  // Parser needs more than one statement. Clear is off at 5 characters and on at 10; Execute is
  // off at 10 and on at 11. A lone SELECT has no Execute but has the grid, plan and test items;
  // two SELECTs have both. SELECT must be in capitals and may follow seven blanks but not eight.
  // The last case shows that marks in quotes and comments count here, unlike in Statements.
  const TCase Cases[] = {
      {"SELECT * FROM Farmers", false, true, false, true},
      {"SELECT * FROM Farmers!SELECT * FROM Crops", true, true, true, true},
      {"  select * from Farmers", false, true, true, false},
      {"!UPDATE Farmers SET Name = 'x'", false, true, true, false},
      {"12345", false, false, false, false},
      {"1234567890", false, true, false, false},
      {"12345678901", false, true, true, false},
      {"/* SELECT */ UPDATE Farmers SET Name = 'x'", false, true, true, false},
      {"        SELECT 1 FROM Farmers", false, true, true, false},
      {"       SELECT 1 FROM Farmers", false, true, false, true},
      {"SELECT '!' FROM Farmers -- ! here", true, true, true, true},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Text);
    Ed->SetText(Utf8ToUtf16(C.Text));
    // The states are read in the callback, while the menu is up for the current text. Popped
    // proves that the callback ran, as otherwise none of its checks would have been made.
    bool Popped = false;
    EXPECT_TRUE(RightClick(Ed, u"", [&](TPopupMenu&) {
      Popped = true;
      // The menu is taken from the editor because ItemByCaption is called on TfwPopupMenu, while
      // the callback is handed a plain TPopupMenu.
      TfwPopupMenu& M = *Ed->PopupMenu();
      EXPECT_EQ(M.ItemByCaption(u"Show SQL Parser Form")->Enabled(), C.Parser);
      EXPECT_EQ(M.ItemByCaption(u"Clear SQL")->Enabled(), C.Clear);
      EXPECT_EQ(M.ItemByCaption(u"Execute SQL Statement(s)")->Enabled(), C.Execute);
      for (const char16_t* Item : {u"Show raw data in Grid", u"Show SQL Plan / Optimization", u"Test SQL"})
        EXPECT_EQ(M.ItemByCaption(Item)->Enabled(), C.SelectItems) << U8(Item);
    }) || !Popped);
    EXPECT_TRUE(Popped);
  }
}

TEST_F(SqlToolsTest, DeclinedAndEmptyStatementsRunNothing) {
  TfwBaseSyntaxEdit* Ed = NewEditor();
  // Blank text is answered before a database is needed, which is why this fixture can run it.
  for (const char16_t* Blank : {u"", u" ", u"\r", u"\n"}) EXPECT_EQ(Ed->ExecuteStatement(Blank), SNoSQLPassedIn);
  TRecordedMessageLog Log;
  Log.Install();
  Ed->SetText(u"UPDATE Farmers SET Name = 'x'");
  ScriptedDialogs().Expect(dkMessage, u"Execute SQL Statement?").Result = mrNo;
  Ed->ExecSQLStatementsClick(nullptr);
  EXPECT_EQ(LastTimedMessage(), u"Cancelled");
  Ed->SetText(u"UPDATE Farmers SET Name = 'x'!UPDATE Crops SET Name = 'y'");
  ScriptedDialogs().Expect(dkMessage, u"Execute 2 SQL Statements. Are you sure?").Result = mrNo;
  // The marker covers the first "Cancelled", so the second one must come from the second refusal.
  ShowTimedMessage(u"again");
  Ed->ExecSQLStatementsClick(nullptr);
  EXPECT_EQ(LastTimedMessage(), u"Cancelled");
  EXPECT_TRUE(Log.Lines.empty());
  // The hooks hold a pointer to the local Log, so they are emptied before it goes out of scope.
  DBHooks() = TfwDBHooks();
}

TEST_F(SqlToolsTest, ScriptFilesAreSavedAskingOnceAndLoadedWhole) {
  TfwBaseSyntaxEdit* Ed = NewEditor();
  const std::string First = Folder.Path() + "/first.sql", Second = Folder.Path() + "/second.sql";
  Ed->SetText(u"SELECT 1 FROM T");
  // Set by hand so that the check after saving can see the flag being dropped.
  Ed->SetModified(true);
  ScriptedDialogs().Expect(dkSaveFile, u"").Value = Utf8ToUtf16(First);
  Key('S', {ssCtrl}, Ed);
  // The comparison covers the 15 characters of the statement and leaves open what the editor
  // writes after them.
  EXPECT_EQ(Slurp(First).substr(0, 15), "SELECT 1 FROM T");
  EXPECT_EQ(U8(Ed->SaveFileName), First);
  EXPECT_FALSE(Ed->Modified());
  EXPECT_EQ(LastTimedMessage(), u"Done ... file saved");
  // Known name: written without asking (an unexpected dialog fails the test).
  Ed->SetText(u"SELECT 2 FROM T");
  Key('S', {ssCtrl}, Ed);
  EXPECT_EQ(Slurp(First).substr(0, 15), "SELECT 2 FROM T");
  // Save As asks even though a name is known, and the new name then replaces it for later saves.
  ScriptedDialogs().Expect(dkSaveFile, u"").Value = Utf8ToUtf16(Second);
  EXPECT_TRUE(RightClick(Ed, u"Save As"));
  EXPECT_EQ(Slurp(Second).substr(0, 15), "SELECT 2 FROM T");
  EXPECT_EQ(U8(Ed->SaveFileName), Second);

  // Loading keeps tabs, symbols and accented letters, in UTF-8 and in code page 1252.
  const std::string Utf8File = Folder.Path() + "/utf8.sql", AnsiFile = Folder.Path() + "/ansi.sql";
  Spit(Utf8File, "SELECT\t'caf\xC3\xA9 $&{}~' FROM T");
  // A lone E8 followed by "m" is not valid UTF-8, so this file can be read correctly only as code
  // page 1252, where E8 is è.
  Spit(AnsiFile, "SELECT\t'cr\xE8me' FROM T");
  // With an empty editor there is nothing to replace, so loading asks no question.
  Ed->SetText(u"");
  ScriptedDialogs().Expect(dkOpenFile, u"").Value = Utf8ToUtf16(Utf8File);
  EXPECT_TRUE(RightClick(Ed, u"Load SQL Statement from Disk"));
  // Loaded text is added after two line breaks, even when the editor was empty. Replacing, as in
  // the next load, puts it in without them.
  EXPECT_EQ(U8(Ed->Text()), "\n\nSELECT\t'caf\xC3\xA9 $&{}~' FROM T");
  EXPECT_EQ(LastTimedMessage(), u"SQL script added to the SQL Editor window, please view it there");
  ScriptedDialogs().Expect(dkOpenFile, u"").Value = Utf8ToUtf16(AnsiFile);
  ScriptedDialogs().Expect(dkMessage, u"There already is some code in the Editor, replace it?").Result = mrYes;
  Ed->LoadSQLToEdit(nullptr);
  EXPECT_EQ(U8(Ed->Text()), "SELECT\t'cr\xC3\xA8me' FROM T");
  ScriptedDialogs().Expect(dkOpenFile, u"").Value = Utf8ToUtf16(Utf8File);
  // Answering No keeps the old text and adds the file below it.
  ScriptedDialogs().Expect(dkMessage, u"There already is some code in the Editor, replace it?").Result = mrNo;
  Ed->LoadSQLToEdit(nullptr);
  EXPECT_EQ(U8(Ed->Text()), "SELECT\t'cr\xC3\xA8me' FROM T\n\nSELECT\t'caf\xC3\xA9 $&{}~' FROM T");
  // A cancelled dialog or a missing file change nothing.
  const std::u16string Before = Ed->Text();
  ScriptedDialogs().Expect(dkOpenFile, u"").Accept = false;
  Ed->LoadSQLToEdit(nullptr);
  EXPECT_EQ(LastTimedMessage(), u"No Valid File Selected");
  EXPECT_EQ(Ed->Text(), Before);
  ShowTimedMessage(u"again");
  // The dialog is accepted here, so the missing file has to be noticed by the loading itself.
  ScriptedDialogs().Expect(dkOpenFile, u"").Value = Utf8ToUtf16(Folder.Path() + "/missing.sql");
  Ed->LoadSQLToEdit(nullptr);
  EXPECT_EQ(LastTimedMessage(), u"No Valid File Selected");
  EXPECT_EQ(Ed->Text(), Before);
  // A blank text adds nothing.
  ShowTimedMessage(u"blank");
  Ed->AddTextToEditor(u" \n ");
  EXPECT_EQ(Ed->Text(), Before);
  EXPECT_EQ(LastTimedMessage(), u"blank");

  // Clearing offers an unsaved text for saving first.
  Ed->SetModified(true);
  const std::string Cleared = Folder.Path() + "/cleared.sql";
  ScriptedDialogs().Expect(dkMessage, u"Save SQL prior to clearing?").Result = mrYes;
  ScriptedDialogs().Expect(dkSaveFile, u"").Value = Utf8ToUtf16(Cleared);
  EXPECT_TRUE(RightClick(Ed, u"Clear SQL"));
  EXPECT_EQ(Ed->Text(), u"");
  EXPECT_FALSE(Ed->Modified());
  // Before.size() counts UTF-16 units, while both sides are UTF-8 bytes. The è and the é take two
  // bytes each, so the comparison ends two bytes before the end of the text.
  EXPECT_EQ(Slurp(Cleared).substr(0, Before.size()), U8(Before).substr(0, Before.size()));
  // The name comes from the last open dialog: loading sets it too, even when the file was not
  // found.
  EXPECT_EQ(U8(Ed->SaveFileName), Folder.Path() + "/missing.sql") << "the clearing save's name is not kept";
}

TEST_F(SqlToolsTest, TheParserWindowShowsTheWholeTextAsAStatementTree) {
  TfwBaseSyntaxEdit* Ed = NewEditor();
  Ed->SetText(u"SELECT * FROM Farmers!-- x\nUPDATE Crops SET Name = 'y'!");
  // Twenty characters would run alone under the selection rule. The tree must show both statements
  // all the same.
  Ed->SetSelection(0, 20);
  ScriptedDialogs().Expect(dkMessage, u"Show form parsing SQL statement into its constituent parts?").Result = mrNo;
  EXPECT_TRUE(RightClick(Ed, u"Show SQL Parser Form"));
  // Declining must not leave a hidden window behind.
  EXPECT_EQ(Ed->ParserForm, nullptr);
  ScriptedDialogs().Expect(dkMessage, u"Show form parsing SQL statement into its constituent parts?").Result = mrYes;
  EXPECT_TRUE(RightClick(Ed, u"Show SQL Parser Form"));
  ASSERT_NE(Ed->ParserForm, nullptr);
  EXPECT_TRUE(Ed->ParserForm->Visible());
  EXPECT_EQ(Ed->ParserForm->Height(), Screen().Height() - 200);
  EXPECT_EQ(Ed->ParserForm->Width(), Screen().Width() * 2 / 3);
  ASSERT_NE(Ed->ParserTree, nullptr);
  EXPECT_EQ(Ed->ParserTree->SQLStatementCount(), 2);
  // The parser gets the raw text, so "-- x" stays with its statement, where Statements would have
  // removed it. The closing mark makes no third entry.
  EXPECT_EQ(U8(Ed->ParserTree->SQLStatementList()[1]->SQLStatement()), "-- x\nUPDATE Crops SET Name = 'y'")
      << "the whole text, comments included";
  // Kept to show that the next call refills the same window and tree, going from two statements to
  // three.
  TCustomForm* First = Ed->ParserForm;
  Ed->SetText(u"SELECT 1 FROM A!SELECT 2 FROM B!SELECT 3 FROM C");
  ScriptedDialogs().Expect(dkMessage, u"Show form parsing SQL statement into its constituent parts?").Result = mrYes;
  Ed->ShowParserFormClick(nullptr);
  EXPECT_EQ(Ed->ParserForm, First);
  EXPECT_EQ(Ed->ParserTree->SQLStatementCount(), 3);
}


// ---- The probe for the engine-fixture tests ----

TfwSyntaxEdit& Editor(TWinControl* aEditor) { return *dynamic_cast<TfwSyntaxEdit*>(aEditor); }

}  // namespace

// The editor comes back as a TWinControl because callers can't see its class. It has no database
// until BindEditorDatabase is called.
TWinControl* NewScriptEditor(TWinControl* aParent) {
  auto* Ed = Make<TfwSyntaxEdit>(aParent, stSQL);
  Ed->SetAlign(alClient);
  Ed->AddExecuteAndSave();
  return Ed;
}
// Casting to TCodeEdit lets the text and selection functions serve both kinds of editor. The cast
// is to a reference, so any other control throws std::bad_cast.
void SetEditorText(TWinControl* aEditor, const std::u16string& aText) { dynamic_cast<TCodeEdit&>(*aEditor).SetText(aText); }
std::u16string EditorText(TWinControl* aEditor) { return dynamic_cast<TCodeEdit&>(*aEditor).Text(); }
void SetEditorSelection(TWinControl* aEditor, int32_t aStart, int32_t aLength) {
  dynamic_cast<TCodeEdit&>(*aEditor).SetSelection(aStart, aLength);
}
// Runs the statement directly, without the question that RunEditorStatements brings up, and
// returns the result text.
std::u16string ExecuteEditorStatement(TWinControl* aEditor, const std::u16string& aSQL) {
  return Editor(aEditor).ExecuteStatement(aSQL);
}
// Calls the handler behind the menu item with no sender, so questions, logging and closing message
// are the same as from the menu.
void RunEditorStatements(TWinControl* aEditor) { Editor(aEditor).ExecSQLStatementsClick(nullptr); }
void BindEditorDatabase(TWinControl* aEditor, const std::u16string& aSessionName, const std::u16string& aDatabaseName) {
  Editor(aEditor).SetSessionName(aSessionName);
  Editor(aEditor).SetDatabaseName(aDatabaseName);
}
bool EditorKnowsTable(TWinControl* aEditor, const std::u16string& aName) {
  return Editor(aEditor).SynSQL->IsTableName(aName);
}
bool EditorKnowsFunction(TWinControl* aEditor, const std::u16string& aName) {
  return Editor(aEditor).SynSQL->IsFunctionName(aName);
}
// The query belongs to the editor, so callers must not free it or use it after the editor is gone.
TfwQuery* EditorQuery(TWinControl* aEditor) { return Editor(aEditor).LocalQ; }
// Set this before showing the grid, as it decides whether the window docks beside the editor.
void SetEditorGridInParent(TWinControl* aEditor, bool aValue) { Editor(aEditor).ShowGridInParent = aValue; }
void ShowEditorGrid(TWinControl* aEditor) { Editor(aEditor).ShowDataGridClick(nullptr); }
TfwListGridForm* EditorGridForm(TWinControl* aEditor) { return Editor(aEditor).DataGridForm; }
TControl* EditorSplitter(TWinControl* aEditor) { return Editor(aEditor).Splitter; }
void CloseEditorQueryAndGrid(TWinControl* aEditor) { Editor(aEditor).CloseQueryAndGrid(); }
// The source is set before the field name. Unlike NewScriptEditor, this adds no script items to
// the menu.
TWinControl* NewDataAwareScriptEditor(TWinControl* aParent, TDataSource* aSource, const std::u16string& aDataField) {
  auto* Ed = Make<TfwDBSyntaxEdit>(aParent, stSQL);
  Ed->SetAlign(alClient);
  Ed->SetDataSource(aSource);
  Ed->SetDataField(aDataField);
  return Ed;
}
void ShowDataAwareEditorGrid(TWinControl* aEditor) { dynamic_cast<TfwDBSyntaxEdit&>(*aEditor).ShowDataGridClick(nullptr); }
TfwListGridForm* DataAwareEditorGridForm(TWinControl* aEditor) {
  // The data-aware editor keeps its window in a member of its own, so EditorGridForm cannot stand
  // in for this.
  return dynamic_cast<TfwDBSyntaxEdit&>(*aEditor).DataGrid;
}

namespace {
}  // namespace
}  // namespace kvr::test
