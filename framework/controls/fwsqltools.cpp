/*
 * Gives the SQL editors their script tools: a popup menu that loads, clears, parses, executes,
 * tests and explains the editor's text. A script is cut into statements at "!" marks outside
 * quotes, after its comments are taken out, and the statements then run one after another, with
 * results going to the message log. TfwBaseSyntaxEdit holds the tools that work through the shared
 * database object. TfwSyntaxEdit adds those that need a query of its own, LocalQ, which it shares
 * between the catalog lookups, the tests, the plans and the raw data window. That sharing is why
 * the query is closed and unprepared before the database changes and after the catalog is read.
 */
#include "framework/controls/fwsqltools.h"

#include "engine/components/kvrcompdatabase.h"
#include "engine/components/kvrstmtdataset.h"
#include "framework/controls/fwdatagrid.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/fwsqltree.h"
#include "framework/controls/uSQLParser.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/forms/fwgridforms.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uimenus.h"

#include <filesystem>

namespace kvr {

namespace {

// The captions are also the keys by which menu items are found again, both to enable them and to
// see whether the menu is already filled, so adding and looking up must use the same constant.
constexpr std::u16string_view SParserFormItem = u"Show SQL Parser Form";
constexpr std::u16string_view SExecuteItem = u"Execute SQL Statement(s)";
constexpr std::u16string_view SLoadItem = u"Load SQL Statement from Disk";
constexpr std::u16string_view SSaveItem = u"Save SQL Statement to Disk";
constexpr std::u16string_view SSaveAsItem = u"Save As";
constexpr std::u16string_view SClearItem = u"Clear SQL";
constexpr std::u16string_view SModellerItem = u"Add script created using SQL Modeller";
constexpr std::u16string_view STestItem = u"Test SQL";
constexpr std::u16string_view SPlanItem = u"Show SQL Plan / Optimization";
constexpr std::u16string_view SRawGridItem = u"Show raw data in Grid";
constexpr std::u16string_view SCompleted = u"Completed running SQL Statements";
constexpr std::u16string_view SCancelled = u"Cancelled";
// Pieces of this length or less (the rest after a final "!") are passed over.
constexpr size_t ShortPiece = 10;

// The log hooks are optional; when none is set the entry is dropped and the caller carries on.
void LogSQL(const std::u16string& aSQL, const std::u16string& aResult) {
  if (DBHooks().AddSQLToMessageLog) DBHooks().AddSQLToMessageLog(aSQL, aResult);
}

void LogText(const std::u16string& aText, const std::u16string& aClass) {
  if (DBHooks().AddToMessageLog) DBHooks().AddToMessageLog(aText, aClass);
}

// An item the menu lacks is passed over. UpdateScriptItems relies on this, because it also names
// the test, plan and raw grid items, which the base editor does not add.
void EnableItem(TfwPopupMenu& aMenu, std::u16string_view aCaption, bool aEnabled) {
  if (TMenuItem* Item = aMenu.ItemByCaption(aCaption)) Item->SetEnabled(aEnabled);
}

bool IsLineBreak(char16_t C) { return C == u'\n' || C == u'\r'; }

}  // namespace

// Copies the text character by character, leaving out comments that start outside quotes. The line
// break ending a "--" comment is kept, so "a--b", a line break and "c" become "a", the line break
// and "c", and the next line is not drawn into the one before.
std::u16string RemoveScriptComments(std::u16string_view Text) {
  std::u16string Out;
  Out.reserve(Text.size());
  char16_t Quote = 0;
  size_t I = 0;
  while (I < Text.size()) {
    const char16_t C = Text[I];
    const bool Pair = I + 1 < Text.size();
    if (Quote == 0 && Pair && C == u'-' && Text[I + 1] == u'-') {
      while (I < Text.size() && !IsLineBreak(Text[I])) ++I;
      continue;
    }
    if (Quote == 0 && Pair && C == u'/' && Text[I + 1] == u'*') {
      // The "*/" that brings the nesting back to none; without one the "/*" is ordinary text.
      int32_t Depth = 0;
      size_t J = I;
      while (J + 1 < Text.size()) {
        if (Text[J] == u'/' && Text[J + 1] == u'*') {
          ++Depth;
          J += 2;
        } else if (Text[J] == u'*' && Text[J + 1] == u'/') {
          J += 2;
          if (--Depth == 0) break;
        } else {
          ++J;
        }
      }
      if (Depth == 0) {
        I = J;
        continue;
      }
    }
    // The quote state follows the copied characters alone. An apostrophe inside a removed comment,
    // as in "-- don't", therefore opens no quote that would hide later comments.
    Quote = QuoteAfter(Quote, C);
    Out.push_back(C);
    ++I;
  }
  return Out;
}

// OldSQL receives the editor's text, with a blank added, before the modeller is asked for its
// script. An empty script leaves the editor as it was, though OldSQL has changed by then.
void AddModellerScript(TCodeEdit& aEditor, std::u16string& OldSQL) {
  if (!GlobalDialogs()->SimpleCheck(u"Create SQL Script Using Modeller?")) return;
  OldSQL = aEditor.Text() + u" ";
  const std::u16string Script = DBObject()->GetSQLScript();
  if (!Script.empty()) aEditor.SetText(OldSQL + u"\n" + Script);
}

// Meant for a query that folds a whole column into one value with LIST, so the first field of the
// first row is all that is read. No row or a null gives an empty string. The query is not closed
// here; that is left to the caller.
std::u16string CatalogList(TfwQuery& aQuery, std::u16string_view aSQL) {
  aQuery.RefreshData(aSQL);
  std::u16string Result;
  if (!aQuery.Eof() && !aQuery.Fields(0)->IsNull()) Result = aQuery.Fields(0)->AsString();
  return Result;
}

// Builds one comma-separated list from the catalog's names and fixed words. The fixed parts carry
// their own commas at the joints, so an empty catalog answer leaves just an empty entry between
// two commas.
void SetCatalogFunctionNames(TCodeHighlighter& aHighlighter, TfwQuery& aQuery) {
  std::u16string Names = CatalogList(aQuery, u" SELECT LIST(Name) FROM Information.Functions ");
  Names += u",";
  Names += CatalogList(aQuery, u" SELECT LIST(Name) FROM Information.Procedures ");
  Names += u",Information,Configuration,Functions,Tables,TableColumns,Views,Procedures,";
  Names += u"Current_Date,Current_Timestamp,[MinDate],[MaxDate],[CurrentUser],[LU,[STR,[BO,[LUTypes,[LUStatus,";
  Names += u"INT,BOOL,%d,%s,%f,%0:d,%1:d,%2:d,%0:s,%1:s,%2:s,[LUSTR";
  aHighlighter.SetFunctionNames(Names);
}

// Nothing is caught here, so an exception leaving TestSQL ends the loop with the later pieces
// untested; ShowPlanPieces differs in this.
void TestSQLPieces(TfwQuery& aQuery, std::u16string_view aText) {
  for (const std::u16string& Piece : SplitSQLScript(aText, smOutsideQuotes)) aQuery.TestSQL(Piece, false);
}

void ShowPlanPieces(TfwQuery& aQuery, std::u16string_view aText) {
  for (const std::u16string& Piece : SplitSQLScript(aText, smOutsideQuotes)) {
    // Caught inside the loop, so a piece whose plan fails is logged with its error and the
    // following pieces still get their plans.
    try {
      aQuery.ShowPlan(Piece);
    } catch (const std::exception& E) {
      LogSQL(Piece, fwErrorText(E));
    }
  }
}

TfwListGridForm* NewRawDataGridForm(TComponent* aOwner) {
  auto* Window = Make<TfwListGridForm>(aOwner, fwSyntaxRawDataGrid);
  Window->SetBounds(0, 0, Screen().Width() * 2 / 3, Screen().Height() * 2 / 3);
  Window->Grid->Toolbar().SetVisible(true);
  TfwDataGrid* Grid = Window->Grid;
  // The data set is asked for at closing time, because the caller attaches the query after this
  // function has returned. It is closed first and then unprepared, so a closed window does not
  // keep a prepared statement.
  Window->OnClose = [Grid](TObject*, TCloseAction&) {
    TDataSet* Data = Grid->DataSet();
    if (Data == nullptr) return;
    Data->Close();
    if (auto* Engine = dynamic_cast<TKVRStatementDataSet*>(Data)) Engine->UnPrepare();
  };
  return Window;
}

// ---- The script tools of TfwBaseSyntaxEdit ----

void TfwBaseSyntaxEdit::AddExecuteAndSave() {
  TfwPopupMenu& M = *PopupMenu();
  // The parser item stands for the whole group: if it is there, the menu has been filled and a
  // second call adds nothing.
  if (M.ItemByCaption(SParserFormItem) != nullptr) return;
  // The items are brought up to date just before the menu shows, and only while the SQL
  // highlighter is active; with another one they keep their last state.
  M.OnPopup = [this](TObject*) {
    if (SynSQL != nullptr && Highlighter() == SynSQL) UpdateScriptItems();
  };
  M.AddItem(std::u16string(SParserFormItem), [this](TObject* S) { ShowParserFormClick(S); }, u"", 30, true);
  M.AddSpacer();
  M.AddItem(std::u16string(SExecuteItem), [this](TObject* S) { ExecSQLStatementsClick(S); }, u"", 30, true);
  M.AddSpacer();
  M.AddItem(std::u16string(SLoadItem), [this](TObject* S) { LoadSQLToEdit(S); }, u"", 58, true);
  M.AddItem(std::u16string(SSaveItem), [this](TObject* S) { SaveSQLFromEdit(S); }, u"", 60, true);
  M.AddItem(std::u16string(SSaveAsItem), [this](TObject* S) { SaveSQLFromEdit(S); }, u"", 60, true);
  M.AddItem(std::u16string(SClearItem), [this](TObject* S) { ClearSQLClick(S); }, u"", 105, true);
}

// Judges the text without its comments, so a "!" or "SELECT" inside a comment enables nothing.
void TfwBaseSyntaxEdit::UpdateScriptItems() {
  TfwPopupMenu& M = *PopupMenu();
  const std::u16string T = RemoveScriptComments(Text());
  // The search starts at the second character, so a "!" that opens the text does not count as a
  // separator.
  EnableItem(M, SParserFormItem, T.find(u'!', 1) != std::u16string::npos);
  EnableItem(M, SClearItem, T.size() > 5);
  const size_t Select = T.find(u"SELECT");
  // Up to seven characters, such as blanks or line breaks, may stand before an upper-case SELECT.
  // In "INSERT INTO T SELECT ..." it is found at 14, so that text counts as a statement to
  // execute, not as a query.
  const bool IsSelect = Select != std::u16string::npos && Select < 8;
  const bool HasMark = T.find(u'!') != std::u16string::npos;
  // A plain query has its own items for testing and viewing, so it can be executed only when a "!"
  // makes it part of a script. Other text needs more than ShortPiece characters.
  EnableItem(M, SExecuteItem, IsSelect ? HasMark : T.size() > ShortPiece);
  for (std::u16string_view Caption : {SRawGridItem, SPlanItem, STestItem}) EnableItem(M, Caption, IsSelect);
}

std::u16string TfwBaseSyntaxEdit::SQLToRun() {
  // A selection of up to 10 characters is ignored and the whole text is used; from 11 characters
  // on, the selection alone is run, after the user has been told so.
  if (SelLength() <= static_cast<int32_t>(ShortPiece)) return Text();
  GlobalDialogs()->ExplainOnce(u"TfwBaseSyntaxEdit.SQLToRun", std::u16string(SPartOfTextHighlighted));
  return SelText();
}

std::vector<std::u16string> TfwBaseSyntaxEdit::Statements() {
  // Comments go before the split, so a "!" inside a comment does not cut a statement in two.
  return SplitSQLScript(RemoveScriptComments(SQLToRun()), smOutsideQuotes);
}

// Failures derived from std::exception come back as text instead of being thrown, so a caller has
// to read the result to learn of them. Nothing is run once the application is terminating.
std::u16string TfwBaseSyntaxEdit::ExecuteStatement(const std::u16string& aSQL) {
  if (Application().Terminated() || aSQL.empty() || aSQL == u" " || aSQL == u"\r" || aSQL == u"\n")
    return std::u16string(SNoSQLPassedIn);
  try {
    TfwDBObject* Object = DBObject();
    if (Object == nullptr || Object->DB() == nullptr) throw Exception(u"The database is not connected");
    const int32_t Rows = Object->DB()->Execute(aSQL);
    if (Rows < 1) return u"SQL Executed OK";
    return FormatValues(u"SQL Executed OK, %d rows affected.", Rows);
  } catch (const std::exception& E) {
    return std::u16string(SExecSQLRaisedError) + fwErrorText(E);
  }
}

void TfwBaseSyntaxEdit::ExecSQLStatementsClick(TObject*) {
  const std::u16string S = SQLToRun();
  // Without a "!" the text goes to the database whole, comments included, as one statement. The
  // test looks at the raw text, so a "!" in a comment or a quoted string also leads to the script
  // path, where the split may then yield a single statement.
  if (S.find(u'!') == std::u16string::npos) {
    if (!GlobalDialogs()->SimpleCheck(u"Execute SQL Statement?")) {
      ShowTimedMessage(SCancelled);
      return;
    }
    LogSQL(S, u"");
    const std::u16string Result = ExecuteStatement(S);
    LogText(Result + u"<br> Running SQL Statement:", u"");
    ShowMessage(std::u16string(SCompleted));
    return;
  }
  GoodToContinueExecSQL = true;
  const std::vector<std::u16string> List = SplitSQLScript(RemoveScriptComments(S), smOutsideQuotes);
  const auto Count = static_cast<int32_t>(List.size());
  if (!GlobalDialogs()->SimpleCheck(FormatValues(u"Execute %d SQL Statements. Are you sure?", Count))) {
    ShowTimedMessage(SCancelled);
    return;
  }
  LogText(u"Starting to run SQL Statements from DB Utility", u"SectionStart");
  int32_t Run = 0;
  int32_t NotRun = 0;
  for (const std::u16string& Statement : List) {
    if (Statement.size() <= ShortPiece) continue;
    // After the user declines to continue, the loop goes on just to count what is left. With five
    // statements of full length and a refusal after the second, Run ends at 2 and NotRun at 3.
    if (!GoodToContinueExecSQL) {
      ++NotRun;
      continue;
    }
    const std::u16string Result = ExecuteStatement(Statement);
    ++Run;
    LogSQL(Statement, Result);
    // ExecuteStatement reports an error only through its text, so these words must stay part of
    // the error message or the loop would run on without asking.
    if (Result.find(u"raised an error") != std::u16string::npos)
      GoodToContinueExecSQL = GlobalDialogs()->SimpleCheck(u"Routine generated an error, Continue?");
  }
  LogText(u"Completed running SQL Statements from DB Utility", u"SectionEnd");
  // A script cut short says so: the statements after the error never ran.
  ShowMessage(NotRun > 0 ? FormatValues(SStoppedRunningSQL, Run, NotRun) : std::u16string(SCompleted));
}

void TfwBaseSyntaxEdit::LoadSQLToEdit(TObject*) {
  SaveFileName = GlobalDialogs()->GetFileName(u"SQL|*.sql");
  std::error_code Error;
  // Passing an error code keeps a file system error from throwing; the check then fails and the
  // user sees the message below.
  if (SaveFileName.empty() || !std::filesystem::is_regular_file(Utf16ToUtf8(SaveFileName), Error)) {
    ShowTimedMessage(u"No Valid File Selected");
    return;
  }
  // The whole file: tabs, symbols and every non-ASCII character stay.
  AddTextToEditor(GlobalDialogs()->LoadTextFileWithCarrReturns(SaveFileName));
}

void TfwBaseSyntaxEdit::ClearSQLClick(TObject*) {
  if (Modified() && !Text().empty() && GlobalDialogs()->SimpleCheck(u"Save SQL prior to clearing?"))
    GlobalDialogs()->SaveTextFile(Text(), u"SQL", u"", false);
  SetText(u"");
  // Comes after SetText so that the emptied editor counts as unmodified whatever setting the text
  // did to the flag.
  SetModified(false);
}

void TfwBaseSyntaxEdit::ShowParserFormClick(TObject*) {
  if (!GlobalDialogs()->SimpleCheck(u"Show form parsing SQL statement into its constituent parts?")) return;
  // The form and its tree are made on first use, owned by the editor, and reused; the script is
  // handed over afresh at each showing.
  if (ParserForm == nullptr) {
    ParserForm = Make<TForm>(this);
    ParserForm->SetBounds(0, 0, Screen().Width() * 2 / 3, Screen().Height() - 200);
    ParserTree = Make<TfwVirtualSQLTree>(ParserForm, alClient);
  }
  ParserTree->SetSQLScript(Text());
  ParserForm->Show();
}

void TfwBaseSyntaxEdit::AddTextToEditor(const std::u16string& aSQLStr) {
  if (Trim(aSQLStr).empty()) return;
  // An empty editor is not asked about and takes the appending branch, as does a refusal to
  // replace, so the new text then follows two line breaks.
  if (Text().empty() || !GlobalDialogs()->SimpleCheck(u"There already is some code in the Editor, replace it?"))
    SetText(Text() + u"\n\n" + aSQLStr);
  else
    SetText(aSQLStr);
  ShowTimedMessage(u"SQL script added to the SQL Editor window, please view it there");
}

// ---- TfwSyntaxEdit ----

TfwSyntaxEdit::TfwSyntaxEdit(TComponent* aOwner, TfwSyntaxType aSyntaxType) : TfwBaseSyntaxEdit(aOwner, aSyntaxType) {
  LocalQ = Make<TfwQuery>(this);
}

TfwSyntaxEdit::~TfwSyntaxEdit() {
  // The result window lets go of LocalQ before either goes.
  if (DataGridForm != nullptr) DataGridForm->Grid->SetQ(nullptr);
}

void TfwSyntaxEdit::AddExecuteAndSave() {
  // Tests for this class's own item, since the base method guards only its own group and the items
  // below would otherwise be added twice.
  if (PopupMenu()->ItemByCaption(SModellerItem) != nullptr) return;
  TfwBaseSyntaxEdit::AddExecuteAndSave();
  TfwPopupMenu& M = *PopupMenu();
  M.AddSpacer();
  M.AddItem(std::u16string(SModellerItem), [this](TObject* S) { ShowSQLModellerClick(S); }, u"", 32, true);
  M.AddItem(std::u16string(STestItem), [this](TObject* S) { TestSQLClick(S); }, u"", 195, true);
  M.AddItem(std::u16string(SPlanItem), [this](TObject* S) { ShowPlanClick(S); }, u"", 169, true);
  M.AddItem(std::u16string(SRawGridItem), [this](TObject* S) { ShowDataGridClick(S); }, u"", 36, true);
}

// LocalQ is released before it is pointed at another database. The catalog is read only when
// connected, with a database name and the SQL highlighter active; otherwise the highlighter keeps
// the names it had.
void TfwSyntaxEdit::SetDatabaseName(const std::u16string& Value) {
  TfwBaseSyntaxEdit::SetDatabaseName(Value);
  LocalQ->CloseUnprepare();
  LocalQ->SetDatabaseName(Value);
  if (!DatabaseConnected || Value.empty() || SynSQL == nullptr || Highlighter() != SynSQL) return;
  std::u16string Tables = CatalogList(*LocalQ, u" SELECT LIST(Name) FROM Information.Tables ");
  Tables += u",";
  Tables += CatalogList(*LocalQ, u" SELECT LIST(Name) FROM Information.Views ");
  SynSQL->SetTableNames(Tables);
  SetCatalogFunctionNames(*SynSQL, *LocalQ);
  LocalQ->CloseUnprepare();
}

void TfwSyntaxEdit::SetSessionName(const std::u16string& Value) {
  TfwBaseSyntaxEdit::SetSessionName(Value);
  LocalQ->SetSessionName(Value);
}

void TfwSyntaxEdit::TestSQLClick(TObject*) { TestSQLPieces(*LocalQ, Text()); }

void TfwSyntaxEdit::ShowPlanClick(TObject*) { ShowPlanPieces(*LocalQ, Text()); }

void TfwSyntaxEdit::ShowSQLModellerClick(TObject*) { AddModellerScript(*this, OldSQL); }

void TfwSyntaxEdit::ShowDataGridClick(TObject*) {
  if (DataGridForm == nullptr) {
    DataGridForm = NewRawDataGridForm(this);
    DataGridForm->Grid->SetQ(LocalQ);
  }
  DataGridForm->SetSQLStr(SQLToRun());
  TWinControl* Host = Parent();
  // Docking happens once: FDocked keeps later clicks from making a second splitter, and they just
  // give the window its new SQL and show it.
  if (ShowGridInParent && Host != nullptr && !FDocked) {
    DataGridForm->SetBorderStyle(bsNone);
    DataGridForm->SetParent(Host);
    DataGridForm->SetAlign(alBottom);
    Splitter = Make<TfwSplitter>(this, alBottom);
    Splitter->SetParent(Host);
    FDocked = true;
  }
  DataGridForm->Show();
  // Puts the splitter just above the grid docked at the bottom: with a host 600 high and a grid
  // window 200 high, its top is 390.
  if (FDocked) Splitter->SetTop(Host->Height() - DataGridForm->Height() - 10);
}

// Closing a visible window runs its OnClose handler, which closes and unprepares the grid's data
// set; with no window showing, the query is released directly.
void TfwSyntaxEdit::CloseQueryAndGrid() {
  if (DataGridForm != nullptr && DataGridForm->Visible())
    DataGridForm->Close();
  else
    LocalQ->CloseUnprepare();
}

}  // namespace kvr
