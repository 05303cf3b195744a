// The query-owning SQL editor over the Farmers sample: a script run statement by statement with its
// questions and message log, the catalog names of its highlighter, statement tests, and the result
// grid docked under it (with a picture).
#include "tests/framework/controls/fw_sqltoolsprobe.h"

#include "framework/controls/fwdatagrid.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwquery.h"
#include "framework/forms/fwgridforms.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/grid/uigrid.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidbbinder.h"
#include "tests/framework/controls/fw_controlsfixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// Every test starts with a shown form, a script editor filling it and an empty recorded log. The
// editor is reached through the probe functions only, so Ed is held as a plain TWinControl.
class SqlToolsDBTest : public FarmersControlsTest {
 protected:
  void SetUp() override {
    FarmersControlsTest::SetUp();
    // The hooks write into the Log member, so they are in place before an editor exists that could
    // log anything.
    Log.Install();
    // Taller than the result window (two thirds of the screen), which docks at its bottom.
    Form->SetBounds(0, 0, 700, Screen().Height());
    Ed = NewScriptEditor(Form);
    Form->Show();
    Application().ProcessMessages();
  }
  TRecordedMessageLog Log;
  TWinControl* Ed = nullptr;
};

TEST_F(SqlToolsDBTest, AScriptRunsStatementByStatementAndStopsAfterAnErrorWhenTold) {
  ExecSQL(u"CREATE TABLE ScriptRows (ID INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))");
  ExecSQL(u"CREATE TABLE ScriptTail (ID INTEGER)");
  // The mark '!' ends a statement. The first statement holds one inside a literal, the second
  // repeats key 1 and so fails, and the third has no closing mark but still counts, which gives
  // the 3 of the question.
  const std::u16string Script =
      u"INSERT INTO ScriptRows VALUES (1, 'a!'), (2, 'b'), (3, 'c')!\n"
      u"INSERT INTO ScriptRows VALUES (1, 'again') -- the key is taken\n!\n"
      u"INSERT INTO ScriptTail VALUES (9)";
  struct TCase {
    TModalResult GoOn;
    std::string Closing;
    std::string Tail;
  };
  // The failed statement counts as run, so answering No leaves "2 run, 1 not run". The No case has
  // to come first: ScriptTail is not emptied between the cases, and the row 9 added after Yes
  // would spoil the expected "0".
  const TCase Cases[] = {
      {mrNo, "Stopped running SQL Statements after an error: 2 run, 1 not run", "0"},
      {mrYes, "Completed running SQL Statements", "1"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Closing);
    ExecSQL(u"DELETE FROM ScriptRows");
    Log.Lines.clear();
    SetEditorText(Ed, Script);
    // The answers are queued in the order the questions come up: the start, the error, then the
    // closing message. VerifyAllUsed below fails if one of them never appeared.
    ScriptedDialogs().Expect(dkMessage, u"Execute 3 SQL Statements. Are you sure?").Result = mrYes;
    ScriptedDialogs().Expect(dkMessage, u"Routine generated an error, Continue?").Result = C.GoOn;
    ScriptedDialogs().Expect(dkMessage, Utf8ToUtf16(C.Closing));
    EXPECT_TRUE(RightClick(Ed, u"Execute SQL Statement(s)"));
    ScriptedDialogs().VerifyAllUsed();
    // Start, two statements and end make four lines after No, and the third statement makes five
    // after Yes. The fatal check protects the indexing below.
    ASSERT_GE(Log.Lines.size(), 4u);
    EXPECT_EQ(Log.Lines[0], "SectionStart: Starting to run SQL Statements from DB Utility");
    EXPECT_EQ(Log.Lines[1],
              "SQL INSERT INTO ScriptRows VALUES (1, 'a!'), (2, 'b'), (3, 'c') => SQL Executed OK, 3 rows affected.");
    // Only the fixed beginning is compared, because the rest is the engine's own wording. The
    // comment and line break after the statement are gone from the logged text.
    const std::string Failed = "SQL INSERT INTO ScriptRows VALUES (1, 'again') => ExecSQL execution raised an error: ";
    EXPECT_EQ(Log.Lines[2].substr(0, Failed.size()), Failed);
    EXPECT_GT(Log.Lines[2].size(), Failed.size() + 5) << "the engine's text follows";
    // What follows the failure is either the end line alone or the third insert and the end line.
    // The end line reads "Completed" even when the dialog said "Stopped".
    const std::vector<std::string> Rest(Log.Lines.begin() + 3, Log.Lines.end());
    std::vector<std::string> Expected;
    if (C.GoOn == mrYes) Expected.push_back("SQL INSERT INTO ScriptTail VALUES (9) => SQL Executed OK, 1 rows affected.");
    Expected.push_back("SectionEnd: Completed running SQL Statements from DB Utility");
    EXPECT_EQ(Rest, Expected);
    EXPECT_EQ(Value(u"SELECT COUNT(*) FROM ScriptTail"), C.Tail);
    EXPECT_EQ(Value(u"SELECT Name FROM ScriptRows WHERE ID = 1"), "a!") << "the '!' inside the literal stayed";
  }

  // One statement: asked once, logged with its result.
  Log.Lines.clear();
  // The table still holds rows 1, 2 and 3 from the last case, so ID > 1 touches two of them.
  SetEditorText(Ed, u"UPDATE ScriptRows SET Name = 'z' WHERE ID > 1");
  ScriptedDialogs().Expect(dkMessage, u"Execute SQL Statement?").Result = mrYes;
  ScriptedDialogs().Expect(dkMessage, u"Completed running SQL Statements");
  RunEditorStatements(Ed);
  // A single statement gets no section lines. It is logged once with an empty result before the
  // outcome, and the outcome comes with an empty class, hence the line starting with ": ".
  EXPECT_EQ(Log.Lines, (std::vector<std::string>{"SQL UPDATE ScriptRows SET Name = 'z' WHERE ID > 1 => ",
                                                  ": SQL Executed OK, 2 rows affected.<br> Running SQL Statement:"}));
  // The tail table holds only the 9, so nothing matches, and a result of no rows is reported
  // without a count.
  EXPECT_EQ(U8(ExecuteEditorStatement(Ed, u"DELETE FROM ScriptTail WHERE ID = 0")), "SQL Executed OK");
  // Pieces of ten characters or fewer are passed over without a word.
  Log.Lines.clear();
  // The cut gives "DELETE FROM ScriptTail", two blanks and ";". The question counts all three, but
  // the log has just the start, the delete and the end.
  SetEditorText(Ed, u"DELETE FROM ScriptTail!  !;!");
  ScriptedDialogs().Expect(dkMessage, u"Execute 3 SQL Statements. Are you sure?").Result = mrYes;
  ScriptedDialogs().Expect(dkMessage, u"Completed running SQL Statements");
  RunEditorStatements(Ed);
  EXPECT_EQ(Log.Lines.size(), 3u);
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM ScriptTail"), "0");
}

TEST_F(SqlToolsDBTest, TheEditorsQueryFeedsNamesTestsStatementsAndDocksItsResultGrid) {
  // Binding names the session and the database but opens nothing: the editor's query takes the
  // database name and stays closed.
  BindEditorDatabase(Ed, DBObject()->DB()->SessionName(), DBObject()->DB()->DatabaseName());
  TfwQuery* LocalQ = EditorQuery(Ed);
  EXPECT_EQ(LocalQ->DatabaseName(), DBObject()->DB()->DatabaseName());
  EXPECT_FALSE(LocalQ->Active());
  // Table names come from the bound database's catalog, so a name missing there must not be
  // recognised.
  for (const char16_t* Name : {u"Farmers", u"Crops", u"Resources"}) EXPECT_TRUE(EditorKnowsTable(Ed, Name)) << U8(Name);
  EXPECT_FALSE(EditorKnowsTable(Ed, u"Nowhere"));
  // Function names are matched as they stand, brackets and percent signs included.
  for (const char16_t* Name : {u"Information", u"Current_Date", u"[LUSTR", u"%2:s", u"[CurrentUser]"})
    EXPECT_TRUE(EditorKnowsFunction(Ed, Name)) << U8(Name);

  // Each piece is tested, comments kept.
  Log.Lines.clear();
  SetEditorText(Ed, u"SELECT * FROM Farmers!SELECT * FROM Nowhere");
  EXPECT_TRUE(RightClick(Ed, u"Test SQL"));
  ASSERT_EQ(Log.Lines.size(), 2u);
  EXPECT_EQ(Log.Lines[0].substr(0, 19), "Success: Tested OK:");
  // A passing piece is logged as text of class Success, while a failing one goes through the SQL
  // hook with its statement. The 29 characters cover everything up to the error text.
  EXPECT_EQ(Log.Lines[1].substr(0, 29), "SQL SELECT * FROM Nowhere => ") << Log.Lines[1];
  EXPECT_GT(Log.Lines[1].size(), 35u) << "with the engine's error";

  // Each piece's plan goes to the message log.
  Log.Lines.clear();
  SetEditorText(Ed, u"SELECT * FROM Farmers!SELECT * FROM Crops");
  EXPECT_TRUE(RightClick(Ed, u"Show SQL Plan / Optimization"));
  ASSERT_EQ(Log.Lines.size(), 2u);
  for (const std::string& Line : Log.Lines) {
    EXPECT_EQ(Line.substr(0, 4), "SQL ");
    EXPECT_GT(Line.size(), 20u) << Line;
  }
  // Two different lines show that each piece was handled by itself. Neither testing nor planning
  // leaves the editor's query open.
  EXPECT_NE(Log.Lines[0], Log.Lines[1]);
  EXPECT_FALSE(LocalQ->Active());

  // The raw data grid docks under the editor once and is reused.
  SetEditorGridInParent(Ed, true);
  SetEditorText(Ed, u"SELECT ID, Name FROM Farmers ORDER BY ID");
  EXPECT_TRUE(RightClick(Ed, u"Show raw data in Grid"));
  TfwListGridForm* Grid = EditorGridForm(Ed);
  ASSERT_NE(Grid, nullptr);
  EXPECT_EQ(Grid->IniName, u"SyntaxRawDataGrid");
  // The window becomes a sibling of the editor inside the form, not its child, so the two can
  // share the form's height.
  EXPECT_EQ(Grid->Parent(), Form);
  EXPECT_EQ(Grid->Align(), alBottom);
  EXPECT_EQ(Grid->BorderStyle(), bsNone);
  EXPECT_TRUE(Grid->Visible());
  EXPECT_TRUE(Grid->Grid->Toolbar().Visible());
  // The docked grid works on the editor's own query, not on a copy, which is why closing the
  // editor's query at the end also empties the window's source.
  EXPECT_EQ(Grid->Grid->Q(), LocalQ);
  EXPECT_EQ(Grid->SQLStr(), u"SELECT ID, Name FROM Farmers ORDER BY ID");
  EXPECT_EQ(Grid->Grid->View().RecordCount(), std::stoi(Value(u"SELECT COUNT(*) FROM Farmers")));
  TControl* Splitter = EditorSplitter(Ed);
  ASSERT_NE(Splitter, nullptr);
  EXPECT_EQ(Splitter->Parent(), Form);
  // Alignment has to settle before positions are compared. From top to bottom the form then holds
  // editor, splitter and grid without gaps.
  Application().ProcessMessages();
  // The splitter stands between the editor and the window docked under it.
  EXPECT_EQ(Grid->Top() + Grid->Height(), Form->ClientHeight());
  EXPECT_EQ(Splitter->Top() + Splitter->Height(), Grid->Top());
  EXPECT_EQ(Ed->Top() + Ed->Height(), Splitter->Top());
  const std::string Png = Screenshot(Form, "sqltools_editor_with_docked_grid");
  EXPECT_TRUE(std::filesystem::exists(Png));

  SetEditorText(Ed, u"SELECT Name FROM Crops");
  ShowEditorGrid(Ed);
  EXPECT_EQ(EditorGridForm(Ed), Grid);
  EXPECT_EQ(EditorSplitter(Ed), Splitter);
  // The new statement has one column where the first had two, so the reused view must have rebuilt
  // its columns.
  EXPECT_EQ(Grid->Grid->View().ColumnCount(), 1);
  EXPECT_EQ(Grid->Grid->View().RecordCount(), std::stoi(Value(u"SELECT COUNT(*) FROM Crops")));
  Application().ProcessMessages();
  EXPECT_EQ(Splitter->Top() + Splitter->Height(), Grid->Top());

  // Closing the result window closes the editor's query.
  ASSERT_TRUE(LocalQ->Active());
  CloseEditorQueryAndGrid(Ed);
  EXPECT_FALSE(Grid->Visible());
  EXPECT_FALSE(LocalQ->Active());
}

TEST_F(SqlToolsDBTest, TheDataAwareEditorPostsItsFieldAndShowsTheWholeTextInAGrid) {
  TKVRQuery* Q = OpenLive(u"SELECT ID, Name, SQLStr FROM Resources WHERE Name = 'SocietyLUList'");
  ASSERT_FALSE(Q->Eof());
  // The editor from SetUp also fills the form, so it is freed first, and Ed is pointed at its
  // successor straight away.
  Ed->Free();
  Ed = NewDataAwareScriptEditor(Form, Source, u"SQLStr");
  Application().ProcessMessages();
  EXPECT_EQ(U8(EditorText(Ed)), "SELECT Name, ID FROM Societies ORDER BY Name");
  // An edit of the text, written back on leaving, posts and reads back.
  Q->Edit();
  SetEditorText(Ed, u"SELECT Name, ID FROM Societies ORDER BY ID");
  // Leaving the editor is what moves its text into the field. It has to happen after Edit and
  // before Post, or the post would store the old text.
  dynamic_cast<TDBBindable&>(*Ed).Binder().Exit();
  Q->Post();
  EXPECT_EQ(Value(u"SELECT SQLStr FROM Resources WHERE Name = 'SocietyLUList'"),
            "SELECT Name, ID FROM Societies ORDER BY ID");
  // The grid runs the whole text even with a part selected.
  SetEditorSelection(Ed, 0, 20);
  ShowDataAwareEditorGrid(Ed);
  TfwListGridForm* Grid = DataAwareEditorGridForm(Ed);
  ASSERT_NE(Grid, nullptr);
  EXPECT_EQ(Grid->IniName, u"SyntaxRawDataGrid");
  EXPECT_EQ(Grid->SQLStr(), u"SELECT Name, ID FROM Societies ORDER BY ID");
  EXPECT_EQ(Grid->Grid->View().ColumnCount(), 2);
  EXPECT_EQ(Grid->Grid->View().RecordCount(), 2);
  EXPECT_EQ(Grid->Parent(), nullptr) << "never docked";
  EXPECT_NE(Grid->Grid->Q(), nullptr) << "the window keeps a query of its own";
  // A second call must reuse the window instead of making another.
  ShowDataAwareEditorGrid(Ed);
  EXPECT_EQ(DataAwareEditorGridForm(Ed), Grid);
}

}  // namespace
}  // namespace kvr::test
