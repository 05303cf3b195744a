// The SQL script tools of the code editor (running a script's statements with confirmation and a
// record in the message log, the statement tree, script files, clearing) and TfwSyntaxEdit, the code
// editor with a query of its own: catalog names for its highlighter, statement tests and optimiser
// plans, query-builder scripts and a result grid window that floats or docks under the editor. GUI
// thread only; the questions are modal and a script runs synchronously.
#pragma once

#include "framework/controls/fwsyntaxedit.h"

#include <string>
#include <string_view>

namespace kvr {

class TfwListGridForm;
class TfwQuery;
class TfwSplitter;

inline constexpr std::u16string_view SNoSQLPassedIn = u"No SQL Passed in";
inline constexpr std::u16string_view SExecSQLRaisedError = u"ExecSQL execution raised an error: ";
inline constexpr std::u16string_view SPartOfTextHighlighted =
    u"Only part of the text in the SQL Window is highlighted, \rOnly this segment will be run, the rest will be "
    u"untouched.";
inline constexpr std::u16string_view SStoppedRunningSQL =
    u"Stopped running SQL Statements after an error: %d run, %d not run";
// The settings name of the result grid window of the SQL editors.
inline constexpr std::u16string_view fwSyntaxRawDataGrid = u"SyntaxRawDataGrid";

// Text without its comments: "/*" through the "*/" that closes it (nested pairs count as one) and
// "--" up to the line break, which stays, or to the end. Inside '…' and "…" literals both are
// ordinary characters; inside a comment quotes are. A "/*" that is never closed stays as text.
std::u16string RemoveScriptComments(std::u16string_view Text);

// The query-builder script: after a Yes to "Create SQL Script Using Modeller?", OldSQL := the text and
// a blank; a script built in the dialog is appended to OldSQL after a line break.
void AddModellerScript(TCodeEdit& aEditor, std::u16string& OldSQL);
// The comma text of the one value of aSQL (a LIST over the catalog) read through aQuery.
std::u16string CatalogList(TfwQuery& aQuery, std::u16string_view aSQL);
// Sets the highlighter's function names from the catalog's functions and procedures and the framework's
// fixed words.
void SetCatalogFunctionNames(TCodeHighlighter& aHighlighter, TfwQuery& aQuery);
// Test-runs (TestSQL) or plans (ShowPlan) each "!"-piece of aText, comments kept, through aQuery; a
// piece that fails to plan goes to the message log with its error and the next one follows.
void TestSQLPieces(TfwQuery& aQuery, std::u16string_view aText);
void ShowPlanPieces(TfwQuery& aQuery, std::u16string_view aText);

// The SQL editors' result window "SyntaxRawDataGrid", owned by aOwner: two thirds of the screen wide
// and high, its grid's toolbar shown; closing it closes the grid's data set (and unprepares an engine
// statement).
TfwListGridForm* NewRawDataGridForm(TComponent* aOwner);

class TfwSyntaxEdit : public TfwBaseSyntaxEdit {
 public:
  TfwSyntaxEdit(TComponent* aOwner, TfwSyntaxType aSyntaxType);
  ~TfwSyntaxEdit() override;
  std::u16string ClassName() const override { return u"TfwSyntaxEdit"; }

  // The base script items, then the query builder, "Test SQL", the plan and the result grid.
  void AddExecuteAndSave() override;
  // Also rebinds LocalQ; while connected, fills the SQL highlighter's table and function names.
  void SetDatabaseName(const std::u16string& Value) override;
  void SetSessionName(const std::u16string& Value) override;

  void TestSQLClick(TObject* Sender);
  void ShowPlanClick(TObject* Sender);
  void ShowSQLModellerClick(TObject* Sender);
  // Runs SQLToRun in the result grid window (made on first use over LocalQ), docked under the editor
  // with a splitter above it when ShowGridInParent is set and the editor has a parent.
  void ShowDataGridClick(TObject* Sender);
  // Closes the visible result window (and so its query), else LocalQ.
  void CloseQueryAndGrid();

  std::u16string OldSQL;
  TfwListGridForm* DataGridForm = nullptr;
  TfwSplitter* Splitter = nullptr;
  TfwQuery* LocalQ = nullptr;
  bool ShowGridInParent = false;

 private:
  bool FDocked = false;
};

}  // namespace kvr
