// The query class of the saved searches (table Searches): keeps the searches menus of the running
// program in step with the table, tests searches against their business object's view script, and
// writes a search out as an SQL script. Also the seam to the self-test runner, which the tools layer
// registers by class name. GUI thread only.
#pragma once

#include "framework/data/fwlivequery.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kvr {

class TfwDataviewerForm;
class TfwQuery;

// The self-test runner, made by registered class name (fwDBTesterClass) as a component implementing this.
class IfwDBTester {
 public:
  IfwDBTester() = default;
  IfwDBTester(const IfwDBTester&) = delete;
  IfwDBTester& operator=(const IfwDBTester&) = delete;
  virtual ~IfwDBTester() = default;
  // Runs every saved search and logs each result; asks before starting with aAskFirst, opens each
  // result in a grid with aOpenGrids.
  virtual void TestSearches(bool aAskFirst, bool aOpenGrids) = 0;
  // Tests the saved searches of aTableName against aViewScript and logs each result.
  virtual void TestSearches(const std::u16string& aTableName, const std::u16string& aViewScript) = 0;
  // Runs every resource's SQL and logs each result; asks before starting with aAskFirst.
  virtual void TestAllResources(bool aAskFirst) = 0;
};
inline constexpr char16_t fwDBTesterClass[] = u"TfwDBTester";
inline constexpr char16_t SfwNoDBTester[] = u"The self-test runner \"TfwDBTester\" is not available, cannot run tests";
// Makes the registered runner for this one call and hands it to aRun; without one the user is told
// SfwNoDBTester and aRun is not called.
void RunDBTester(const std::function<void(IfwDBTester& aTester)>& aRun);

// A question of the administrator's tools: true on Yes, and without asking while tests run
// (TestingUnderway).
bool fwAdminConfirmed(const std::u16string& aQuestion);
// A paragraph of the message log with a record link and hidden detail (HTML already escaped).
void fwLogToMessageLog(const std::u16string& aClass, const std::u16string& aText, const std::u16string& aLink,
                       const std::u16string& aDetail);
// Hands aSQL to the main window's SQL editor; nothing without a main window.
void fwAddSQLToEditor(const std::u16string& aSQL);

inline constexpr char16_t SfwExportRecordToSQL[] =
    u"Export this data-record to a SQL file which can be used in another database system.\r"
    u"Result will be shown in the DB Utility, where it can be edited and saved.\r"
    u"Are You sure?";

// The script that recreates one saved search: the header line and an INSERT of the five values,
// every literal's single quotes doubled, ended by a "!" line.
std::u16string SearchToSQLScript(const std::u16string& aName, const std::u16string& aLinkTable,
                                 const std::u16string& aSQLStr, const std::u16string& aDescription,
                                 const std::u16string& aObjectProperties);
// The statement that shows the BusinessObjects row of aLinkTable (name ignoring case) as three HTML
// columns: the record identity, the heading and the view script one paragraph a line.
std::u16string BusinessObjectViewScriptSQL(const std::u16string& aLinkTable);

class TSearchesQ : public TfwLiveQuery {
 public:
  explicit TSearchesQ(TComponent* AOwner);
  ~TSearchesQ() override;
  std::u16string ClassName() const override { return u"TSearchesQ"; }

  // The table new rows are made for; a new row takes it when it is not empty.
  const std::u16string& LinkTable() const { return FLinkTable; }
  void SetLinkTable(std::u16string_view Value) { FLinkTable = Value; }
  // Failures counted by the current test run.
  int32_t ErrorCount = 0;
  // The list of searches under test and the view-script viewer, made on first use and owned.
  TfwQuery* QList();
  TfwDataviewerForm* ScriptForm();

  // ---- Record commands ----
  // After asking, every business object reloads its searches; "Done" either way.
  void Refresh_Searches();
  // After asking, the row as an SQL script to the SQL editor; No: "Process cancelled".
  void Reverse_Engineer_To_SQL();
  void Show_BusinessObjects_View_Script();
  // Tests every current search of the row's table (asking first with their number).
  void Test_All_Searches_For_This_LinkTable();
  void Test_ALL_Searches_Whole_DB();
  // Shows the view script and the row's WHERE text, then tests the row.
  void Test_SQLStr_WHERE_Script();

  // Tests one search against its business object's view script and reports to the message log; a
  // failing statement adds one to ErrorCount.
  void TestSearch(const std::u16string& aLinkTable, const std::u16string& aSQLStr, int32_t aID);

 protected:
  void OnAfterInsert(TDataSet& DataSet) override;
  void OnBeforePost(TDataSet& DataSet) override;
  void OnAfterPost(TDataSet& DataSet) override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  std::u16string RowText(std::u16string_view aFieldName);
  std::u16string FLinkTable;
  std::u16string FPostedLinkTable;
  TfwQuery* FQList = nullptr;
  TfwDataviewerForm* FScriptForm = nullptr;
};

// Registers TSearchesQ by name with its record commands.
void RegisterSearchesQueryClass();

}  // namespace kvr
