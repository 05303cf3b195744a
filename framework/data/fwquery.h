// The framework's read query: an engine query bound to the program's one connection, with a refresh
// that replaces search-prompt tokens, logs the statement, opens it under the hourglass and turns the
// engine's busy, lost-connection and other errors into the framework's reactions; and small
// operations that turn its rows into text. GUI thread only.
#pragma once

#include "engine/components/kvrquery.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

class TDataSet;
class TStrings;

class TfwQuery : public TKVRQuery {
 public:
  // Bound to the database object's database and session while it is connected; not sensitive.
  explicit TfwQuery(TComponent* AOwner);
  ~TfwQuery() override;
  std::u16string ClassName() const override { return u"TfwQuery"; }

  // Flushes an open cursor's buffers, closes and unprepares.
  void CloseUnprepare();
  // Closes, and unless the statement is empty, the program is exiting or the database is not connected,
  // replaces the tokens ("[CurrentUser]" by the logged-on user's staff identity before any other), logs
  // and opens the statement. Open errors are handled here and never reach the
  // caller, who then finds the query closed.
  void RefreshData(std::u16string_view aSQL);
  // The SQL of the resource of that name (none: only closes).
  void RefreshFromResource(std::u16string_view aResourceName);
  // Runs the last refreshed statement again.
  void RefreshParamsReplacedSQLStr();

  // The result's column names joined by ", ", built once per result.
  virtual std::u16string GetFieldsList();
  virtual void SetFieldsList(std::u16string_view Value) { FFieldsList = Value; }
  std::u16string FieldsList() { return GetFieldsList(); }
  // Whether aFieldName (or it in double quotes) is an item of the list, ignoring case.
  bool FieldExists(std::u16string_view aFieldName);
  // Open with at least one row.
  bool DataPresent() const;

  // One line per row (a header first when asked): the values, each in double quotes when asked, joined
  // by commas. The current row stays. In quoted form a double quote inside a value is doubled.
  void DataToStringList(TStrings& aList, bool aWithFieldNames, bool aWithQuotes);
  // All rows as lines ended by CR LF: per field "<name>: " when asked, the value, the separator between.
  std::u16string DataToString(bool aWithFieldNames, char16_t aSeparator);
  // The ID column's values joined by ", "; empty without the column or rows. The current row stays.
  std::u16string IDsAsCommaList();
  // The last prompts' names and answers as one line.
  std::u16string ParamsDescription() const;
  // The rows as quoted comma-separated lines in code page 1252, CR LF after each; true when written.
  bool SaveToCSVFile(std::u16string_view aFileName, bool aWithHeaders);

  // The statement of the last refresh after token replacement.
  std::u16string ReplaceParamsSQLStr;
  // A statement a view keeps with this query; the query never reads it.
  std::u16string StoredSQLStr;
  std::vector<std::u16string> LatestParamsNames;
  std::vector<std::u16string> LatestParamsValues;

  // ---- Search-prompt tokens (fwtokens.cpp), test runs and plans (fwdbtests.cpp) ----
  // The statement with its tokens replaced, the prompt lists set as ReplaceSearchPromptTokens says.
  std::u16string ReplaceParams(const std::u16string& aSQL);
  // aSQL tied to the record aID: "%d" and "%0:d" receive the ID, then "[BO <aTableName>]" (any case),
  // or every "[BO " token without a table name, becomes the ID. An ID of 0 or below changes nothing.
  static std::u16string ReplaceBOText(std::u16string_view aSQL, int32_t aID, std::u16string_view aTableName);
  // Test-runs aSQL with the test values: only a query is opened (true when it opened); any other
  // statement is prepared only (false); a text that is no statement kind and holds no SELECT is not run
  // (true, with a warning). Outcomes go to timed messages and the message log; nothing is raised.
  bool TestSQL(const std::u16string& aSQL, bool aShowSQL);
  // TestSQL without showing the SQL, with a message-log entry naming aScriptType and aName, linked to the
  // record aSendingID of aTableName when that table has a business object. A blank statement is true.
  bool TestFrameworkSQL(int32_t aSendingID, std::u16string_view aName, std::u16string_view aTableName,
                        std::u16string_view aScriptType, const std::u16string& aSQL);
  // Opens aSQL with the test values and the engine's plan request and answers the plan text.
  std::u16string ShowPlan(const std::u16string& aSQL);

 private:
  // Calls Each on every row from the first with the controls off, then restores them and the row.
  template <class F>
  void WalkRows(F&& Each);
  void HandleOpenError(const std::exception& E, const std::u16string& aSQL);

  std::u16string FFieldsList;
};

// The filter dialog's class name: the forms layer registers it, FilterData makes it on first use.
inline constexpr char16_t fwFilterDialogFormClass[] = u"TfwFilterDialogForm";
// What FilterData asks of the registered filter dialog.
class IfwFilterDialog {
 public:
  IfwFilterDialog() = default;
  IfwFilterDialog(const IfwFilterDialog&) = delete;
  IfwFilterDialog& operator=(const IfwFilterDialog&) = delete;
  virtual ~IfwFilterDialog() = default;
  // Shows the dialog modally over aDataset.
  virtual void Filter(TDataSet& aDataset) = 0;
};
// Shows the one shared filter dialog over aDataset, the data set's controls disabled meanwhile;
// nothing when no dialog class is registered.
void FilterData(TDataSet& aDataset);
// The shared filter dialog, nullptr before FilterData first made one; freed with the application.
IfwFilterDialog* FilterDialog();

}  // namespace kvr
