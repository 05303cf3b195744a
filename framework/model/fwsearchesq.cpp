/*
 * Turns rows of the Searches table into SQL that is tested, shown or exported, and reloads the
 * searches of business objects after a change. A test puts a row's SQLStr into the %s of its
 * business object's view script, runs the result and writes the outcome to the message log. The
 * record commands read the current row through RowText, while the test of a whole table first
 * copies its rows through QList. ErrorCount is shared by all tests, so a run that reports a total
 * must reset it first. Saving a row passes its table name from OnBeforePost to OnAfterPost through
 * FPostedLinkTable.
 */
#include "framework/model/fwsearchesq.h"

#include "engine/base/kvrstredit.h"
#include "framework/data/fwdbhistory.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwstores.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/model/fwboloaders.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/shell/fwapplicationform.h"
#include "framework/shell/fwviewerforms.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uidialogs.h"

#include <memory>
#include <vector>

namespace kvr {

namespace {

std::u16string SqlLiteral(std::u16string_view aValue) { return QuoteString(aValue, u'\''); }

// A copy of one row, so that the list query can be closed before the question is asked and the
// tests run.
struct TSearchUnderTest {
  int32_t ID = 0;
  std::u16string LinkTable;
  std::u16string SQLStr;
};

}  // namespace

// The runner lives in Made and is destroyed when this returns or aRun raises, so aRun must not
// keep the reference.
void RunDBTester(const std::function<void(IfwDBTester& aTester)>& aRun) {
  const std::shared_ptr<const TComponentClass> Class = FindClass(fwDBTesterClass);
  std::unique_ptr<TComponent> Made = Class ? NewComponent(*Class) : nullptr;
  // A cast of a null pointer gives null, so the one check below covers an unregistered class, a
  // component that was not made and one without the interface.
  auto* Tester = dynamic_cast<IfwDBTester*>(Made.get());
  if (Tester == nullptr) {
    ShowMessage(SfwNoDBTester);
    return;
  }
  aRun(*Tester);
}

bool fwAdminConfirmed(const std::u16string& aQuestion) {
  // Tested before the dialog, so a test run is not held up by a modal question.
  if (DBObject()->TestingUnderway) return true;
  return MessageDlg(aQuestion, mtConfirmation, mbYesNo) == mrYes;
}

void fwLogToMessageLog(const std::u16string& aClass, const std::u16string& aText, const std::u16string& aLink,
                       const std::u16string& aDetail) {
  // The linked hook wins when both are set. The plain hook takes no link or detail, so these two
  // are dropped there.
  if (LogHooks().AddLinkedToMessageLog)
    LogHooks().AddLinkedToMessageLog(aText, aClass, aLink, aDetail);
  else if (DBHooks().AddToMessageLog)
    DBHooks().AddToMessageLog(aText, aClass);
}

void fwAddSQLToEditor(const std::u16string& aSQL) {
  if (ApplicationForm != nullptr) ApplicationForm->AddSQLToEditor(aSQL);
}

std::u16string SearchToSQLScript(const std::u16string& aName, const std::u16string& aLinkTable,
                                 const std::u16string& aSQLStr, const std::u16string& aDescription,
                                 const std::u16string& aObjectProperties) {
  // The table name is upper case in this comment line only: "Orders" gives ORDERS here, while the
  // INSERT below keeps 'Orders'. A name such as O'Neil stays as it is here and becomes 'O''Neil'
  // in the values.
  const std::u16string Header =
      u"-- QUORRA AUTOMATED SQL FOR \"" + aName + u"\" " + UpperCaseStr(aLinkTable) + u" Search --\r";
  return Header + u"INSERT INTO Searches \r(\"Name\", LinkTable, SQLStr, Description, ObjectProperties)\r VALUES\r(" +
         SqlLiteral(aName) + u", " + SqlLiteral(aLinkTable) + u", " + SqlLiteral(aSQLStr) + u", " +
         SqlLiteral(aDescription) + u", " + SqlLiteral(aObjectProperties) + u") \r!\r";
}

std::u16string BusinessObjectViewScriptSQL(const std::u16string& aLinkTable) {
  TfwQuery* Q = ExecQWithTableName(
      u"SELECT ID, Name, ViewScript FROM BusinessObjects WHERE UPPER(Name) = UPPER(:T) ORDER BY ID", aLinkTable);
  // Stays -1 when no business object has the name. The statement below then asks for ID -1, with
  // an empty heading name and script.
  int32_t ID = -1;
  std::u16string Name, Script;
  if (Q->DataPresent()) {
    ID = Q->Fields(0)->AsInteger();
    Name = Q->Fields(1)->AsString();
    Script = Q->Fields(2)->AsString();
  }
  // The values are copied out above because the query is closed here, before the statement is
  // built. The script is escaped before its line breaks become paragraph tags; the other way round
  // the tags would be escaped too. A script "a\rb" becomes two paragraphs, a and b.
  Q->CloseUnprepare();
  // The row's values go in as literals of a statement the viewer runs: each is quoted and escaped.
  const std::u16string Paragraphs =
      u"<p class=\"SQL\">" + ReplaceAllStr(HtmlEscape(Script), u"\r", u"</p><p class=\"SQL\">", false) + u"</p>";
  // Two layers of quoting, in this order: HtmlEscape for the viewer inside, SqlLiteral for the
  // statement outside.
  return u"SELECT " + SqlLiteral(FormatValues(u"<b>RecordID: %d</b>", ID)) + u" AS RecordID, " +
         SqlLiteral(u"<b>View Script for the Business Object: " + HtmlEscape(Name) + u"</b>") + u" AS Heading, " +
         SqlLiteral(Paragraphs) + u" AS ViewScript FROM BusinessObjects WHERE ID = " + FormatValues(u"%d", ID);
}

TSearchesQ::TSearchesQ(TComponent* AOwner) : TfwLiveQuery(AOwner, u"Searches") {}

TSearchesQ::~TSearchesQ() = default;

// The query and the viewer can be destroyed before this object. Clearing the pointer makes QList
// or ScriptForm build a new one on the next call instead of returning a dead one.
void TSearchesQ::Notification(TComponent* AComponent, TOperation Operation) {
  TfwLiveQuery::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  if (AComponent == FQList) FQList = nullptr;
  if (AComponent == FScriptForm) FScriptForm = nullptr;
}

TfwQuery* TSearchesQ::QList() {
  // Owned by this component, so no code here frees it; the pointer is only a reference to it.
  if (FQList == nullptr) FQList = Make<TfwQuery>(this);
  return FQList;
}

TfwDataviewerForm* TSearchesQ::ScriptForm() {
  if (FScriptForm == nullptr) {
    FScriptForm = Make<TfwDataviewerForm>(this);
    FScriptForm->SetTitle(u"Business Object VIEW Script");
  }
  return FScriptForm;
}

// A closed query or a missing field gives empty text instead of an exception, so callers cannot
// tell these from a field that is really empty.
std::u16string TSearchesQ::RowText(std::u16string_view aFieldName) {
  TField* Field = Active() ? FindField(aFieldName) : nullptr;
  return Field != nullptr ? Field->AsString() : std::u16string();
}

void TSearchesQ::OnAfterInsert(TDataSet& DataSet) {
  TfwLiveQuery::OnAfterInsert(DataSet);
  // FieldByName is used rather than RowText's lenient lookup because the field has to be there to
  // be written.
  if (!FLinkTable.empty()) FieldByName(u"LinkTable")->SetAsString(FLinkTable);
}

void TSearchesQ::OnBeforePost(TDataSet& DataSet) {
  TfwLiveQuery::OnBeforePost(DataSet);
  // After the post the current row may be another (a new row outside the query's condition).
  FPostedLinkTable = RowText(u"LinkTable");
}

// Uses the name kept by OnBeforePost, which overwrites it at each post. An empty name, or one
// without a business object, refreshes nothing, and the inherited handler still runs.
void TSearchesQ::OnAfterPost(TDataSet& DataSet) {
  if (!FPostedLinkTable.empty())
    if (TfwBusinessObject* BO = BusObjByName(FPostedLinkTable)) BO->RefreshSearches();
  TfwLiveQuery::OnAfterPost(DataSet);
}

void TSearchesQ::Refresh_Searches() {
  if (fwAdminConfirmed(
          u"Refresh all Searches in the App, so that Searches menus are all correct?\r\rDo this if you have "
          u"updated records in the Searches system-table and want to see these updates in the App."))
    PopulateSearches(BusObjList());
  ShowTimedMessage(u"Done");
}

void TSearchesQ::Reverse_Engineer_To_SQL() {
  if (!fwAdminConfirmed(SfwExportRecordToSQL)) {
    ShowTimedMessage(u"Process cancelled");
    return;
  }
  // The texts come from the current row as it stands now, after the question has been answered.
  fwAddSQLToEditor(SearchToSQLScript(RowText(u"Name"), RowText(u"LinkTable"), RowText(u"SQLStr"),
                                     RowText(u"Description"), RowText(u"ObjectProperties")));
}

void TSearchesQ::Show_BusinessObjects_View_Script() {
  // The same viewer form is used again at each call; only the statement changes.
  ScriptForm()->Execute(BusinessObjectViewScriptSQL(RowText(u"LinkTable")));
}

// Ends in one of four log entries: no business object, no usable view script, success or a failed
// statement. Only the failed statement raises ErrorCount; the first two are logged as errors and
// return early.
void TSearchesQ::TestSearch(const std::u16string& aLinkTable, const std::u16string& aSQLStr, int32_t aID) {
  // The log link is the table name and the record ID, for example "Searches,42".
  const std::u16string Link = FormatValues(u"Searches,%d", aID);
  TfwBusinessObject* BO = BusObjByName(aLinkTable);
  if (BO == nullptr) {
    fwLogToMessageLog(u"Error",
                      FormatValues(u"Searches test error: Table \"%s\" not provided with a record in the "
                                   u"BusinessObjects table.",
                                   HtmlEscape(aLinkTable)),
                      Link, u"");
    return;
  }
  const std::u16string View = BO->GetViewScript();
  if (!HoldsSelect(View)) {
    fwLogToMessageLog(u"Error", FormatValues(u"Searches test. No SQL \"ViewScript\" found for this record (%d)", aID),
                      Link, HtmlEscape(aSQLStr));
    return;
  }
  // Each %s of the view script is replaced by the search's text. With the script "SELECT * FROM
  // Orders WHERE %s" and the text "Total > 5", the statement tested is "SELECT * FROM Orders WHERE
  // Total > 5".
  if (ExecQ()->TestSQL(ReplaceAllStr(View, u"%s", aSQLStr, false), false)) {
    fwLogToMessageLog(u"Standard",
                      FormatValues(u"Search run for table: %s Searches Record ID: %d", HtmlEscape(aLinkTable), aID),
                      Link, u"");
  } else {
    fwLogToMessageLog(u"Error", FormatValues(u"Error running Search Record ID: %d", aID), Link, u"");
    ++ErrorCount;
  }
}

void TSearchesQ::Test_All_Searches_For_This_LinkTable() {
  std::vector<TSearchUnderTest> Searches;
  {
    TfwQuery* Q = QList();
    // QList is kept between calls, so a result left from an earlier run is closed before the SQL
    // text changes.
    Q->CloseUnprepare();
    Q->SetSQLText(u"SELECT ID, LinkTable, SQLStr FROM Searches WHERE \"Current\" = TRUE AND UPPER(LinkTable) = "
                  u"UPPER(:LinkTable) ORDER BY ID");
    Q->ParamByName(u"LinkTable")->SetAsString(RowText(u"LinkTable"));
    Q->Open();
    for (Q->First(); !Q->Eof(); Q->Next())
      Searches.push_back({Q->Fields(0)->AsInteger(), Q->Fields(1)->AsString(), Q->Fields(2)->AsString()});
    Q->CloseUnprepare();
  }
  // Asked after the rows are read, because the question states their number. With no rows it still
  // asks, with 0, and a Yes logs a finished run with 0 errors.
  if (!fwAdminConfirmed(FormatValues(u"TEST ALL SQL FOR THIS \"LinkTable\" This may take some time as it involves "
                                     u"actually running SQL for %d records. Do you want to continue?",
                                     static_cast<int32_t>(Searches.size()))))
    return;
  // Single tests also raise this counter without resetting it, so their failures would otherwise
  // be added to this total.
  ErrorCount = 0;
  for (const TSearchUnderTest& S : Searches) TestSearch(S.LinkTable, S.SQLStr, S.ID);
  fwLogToMessageLog(u"SectionEnd", FormatValues(u"Test All Complete, %d errors noted", ErrorCount), u"", u"");
}

void TSearchesQ::Test_ALL_Searches_Whole_DB() {
  // The arguments make the runner ask first and open no result grids.
  RunDBTester([](IfwDBTester& aTester) { aTester.TestSearches(true, false); });
}

void TSearchesQ::Test_SQLStr_WHERE_Script() {
  const std::u16string Table = RowText(u"LinkTable");
  TfwBusinessObject* BO = BusObjByName(Table);
  // Empty when the table has no business object. The message then shows only the WHERE text, and
  // TestSearch logs the missing object.
  const std::u16string View = BO != nullptr ? BO->GetViewScript() : std::u16string();
  ShowMessage(u"Testing: \r" + View + u"\r" + RowText(u"SQLStr"));
  TestSearch(Table, RowText(u"SQLStr"), ID());
}

// Both registrations use the same class name. Only the SQL export states a security level here.
void RegisterSearchesQueryClass() {
  RegisterClass(u"TSearchesQ",
                [](TComponent* Owner) -> std::unique_ptr<TComponent> { return std::make_unique<TSearchesQ>(Owner); });
  RegisterRecordCommands<TSearchesQ>(u"TSearchesQ", {
      {u"Refresh_Searches", &TSearchesQ::Refresh_Searches},
      {u"Reverse_Engineer_To_SQL", &TSearchesQ::Reverse_Engineer_To_SQL, fwReverseEngineerSecurityLevel},
      {u"Show_BusinessObjects_View_Script", &TSearchesQ::Show_BusinessObjects_View_Script},
      {u"Test_All_Searches_For_This_LinkTable", &TSearchesQ::Test_All_Searches_For_This_LinkTable},
      {u"Test_ALL_Searches_Whole_DB", &TSearchesQ::Test_ALL_Searches_Whole_DB},
      {u"Test_SQLStr_WHERE_Script", &TSearchesQ::Test_SQLStr_WHERE_Script},
  });
}

}  // namespace kvr
