// Reaches the SQL editors from test units that hold the engine's fixtures, which cannot include the
// editors' headers (both name the same token kinds), and records the message log. GUI thread only.
#pragma once

#include "framework/data/uDB.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlutf.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kvr {
class TControl;
class TDataSource;
class TWinControl;
class TfwListGridForm;
class TfwQuery;
namespace test {

// The message log, one line per entry: "<class>: <text>" or "SQL <statement> => <result>".
struct TRecordedMessageLog {
  void Install() {
    DBHooks().AddSQLToMessageLog = [this](const std::u16string& SQL, const std::u16string& Error) {
      Lines.push_back("SQL " + Utf16ToUtf8(Trim(SQL)) + " => " + Utf16ToUtf8(Error));
    };
    DBHooks().AddToMessageLog = [this](const std::u16string& Text, const std::u16string& Class) {
      Lines.push_back(Utf16ToUtf8(Class) + ": " + Utf16ToUtf8(Text));
    };
  }
  std::vector<std::string> Lines;
};

// A TfwSyntaxEdit filling aParent, with the script items added.
TWinControl* NewScriptEditor(TWinControl* aParent);
// Text and selection of either code editor.
void SetEditorText(TWinControl* aEditor, const std::u16string& aText);
std::u16string EditorText(TWinControl* aEditor);
void SetEditorSelection(TWinControl* aEditor, int32_t aStart, int32_t aLength);
std::u16string ExecuteEditorStatement(TWinControl* aEditor, const std::u16string& aSQL);
// "Execute SQL Statement(s)".
void RunEditorStatements(TWinControl* aEditor);
// The session, then the database name.
void BindEditorDatabase(TWinControl* aEditor, const std::u16string& aSessionName, const std::u16string& aDatabaseName);
bool EditorKnowsTable(TWinControl* aEditor, const std::u16string& aName);
bool EditorKnowsFunction(TWinControl* aEditor, const std::u16string& aName);
TfwQuery* EditorQuery(TWinControl* aEditor);
void SetEditorGridInParent(TWinControl* aEditor, bool aValue);
void ShowEditorGrid(TWinControl* aEditor);
TfwListGridForm* EditorGridForm(TWinControl* aEditor);
TControl* EditorSplitter(TWinControl* aEditor);
void CloseEditorQueryAndGrid(TWinControl* aEditor);

// A data-aware SQL editor filling aParent on the field aDataField of aSource.
TWinControl* NewDataAwareScriptEditor(TWinControl* aParent, TDataSource* aSource, const std::u16string& aDataField);
// "Show data in Grid" and the window it made.
void ShowDataAwareEditorGrid(TWinControl* aEditor);
TfwListGridForm* DataAwareEditorGridForm(TWinControl* aEditor);

}  // namespace test
}  // namespace kvr
