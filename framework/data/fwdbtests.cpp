/*
 * Tries out SQL on the framework query's own statement and reports the outcome, or returns the
 * engine's plan for it. TestFrameworkSQL runs stored SQL through TestSQL and turns the result into
 * one log entry that can link back to the row; ShowPlan works apart from both. TestSQL and
 * ShowPlan begin by closing whatever the query holds, so a caller's open rows are lost, and they
 * close it again when done.
 */
#include "framework/data/fwdbtests.h"

#include "engine/base/kvrsqlscan.h"
#include "framework/data/fwdbhistory.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwstores.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/component/cmpclock.h"
#include "platform/rtl/rtlstrings.h"

namespace kvr {

namespace {

void LogSQL(const std::u16string& aSQL, const std::u16string& aError) {
  if (DBHooks().AddSQLToMessageLog) DBHooks().AddSQLToMessageLog(aSQL, aError);
}

void LogText(const std::u16string& aText, const std::u16string& aClass) {
  if (DBHooks().AddToMessageLog) DBHooks().AddToMessageLog(aText, aClass);
}

std::u16string Duration(double aStart, double aEnd) {
  return FrameworkFunctions()->SQLDurationIntervalMessage(aStart, aEnd, true);
}

}  // namespace

TfwTestRunHooks& TestRunHooks() {
  static TfwTestRunHooks Hooks;
  return Hooks;
}

bool TfwQuery::TestSQL(const std::u16string& aSQL, bool aShowSQL) {
  std::u16string SQL = aSQL;
  try {
    CloseUnprepare();
    // SQL starts as a copy of aSQL, so when the substitution itself raises, the handler below
    // still has the unsubstituted text to log.
    SQL = DBObject()->ReplaceParamsInSQLStr(aSQL);
    // The engine's reading of the statement decides, not its spelling: only a query is ever opened.
    const int32_t Kind = ClassifySQLStatement(SQL);
    if (Kind == stSelect) {
      SetSQLText(SQL);
      // The time of a query covers Prepare and Open together; for other statements below it covers
      // Prepare alone.
      const double Start = Clock().Now();
      Prepare();
      Open();
      // Read before CloseUnprepare, which ends the active state the result rests on.
      const bool Result = Active();
      const double Finish = Clock().Now();
      if (Result) {
        ShowTimedMessage(u"Tested OK.", 1000);
        LogText(u"Tested OK: " + Duration(Start, Finish), u"Success");
        if (aShowSQL) LogSQL(SQL, u"");
      }
      CloseUnprepare();
      return Result;
    }
    if ((Kind == stUnknown || Kind == stProcedureCall) && !HoldsSelect(SQL)) {
      ShowTimedMessage(
          u"SQL Keyword \"SELECT\" not found, cannot run framework test, check whether SQL is badly formed.");
      // Nothing was run, so one instant serves as both start and end and the interval is zero.
      const double Now = Clock().Now();
      if (aShowSQL) LogSQL(SQL, u"SQL Keyword \"SELECT\" not found." + Duration(Now, Now));
      return true;
    }
    SetSQLText(SQL);
    const double Start = Clock().Now();
    Prepare();
    const double Finish = Clock().Now();
    ShowTimedMessage(u"EXEC SQL DDL Statement, CANNOT SAFELY EXECUT Prepared OK.", 1000);
    if (aShowSQL) LogSQL(SQL, u"");
    LogText(u"EXEC SQL DDL Statement, cannot safely execute. Prepared OK. " + Duration(Start, Finish), u"Success");
    CloseUnprepare();
    return false;
  } catch (const std::exception& E) {
    ShowTimedMessage(u"ERROR ... ", 1000);
    // Logged whatever aShowSQL says: the flag holds back only the entries of runs that did not
    // raise.
    LogSQL(SQL, fwErrorText(E));
    try {
      CloseUnprepare();
    } catch (const std::exception&) {
      // The failure is reported already; a second one from closing adds nothing.
    }
    return false;
  }
}

bool TfwQuery::TestFrameworkSQL(int32_t aSendingID, std::u16string_view aName, std::u16string_view aTableName,
                                std::u16string_view aScriptType, const std::u16string& aSQL) {
  // Blank text counts as passed and leaves no log entry.
  if (Trim(aSQL).empty()) return true;
  const bool Result = TestSQL(aSQL, false);
  const std::u16string Table(aTableName);
  std::u16string Link;
  // Table "Orders" with aSendingID 12 gives the link "Orders,12"; without the hook or a business
  // object Link stays empty.
  if (TestRunHooks().BusObjExists && TestRunHooks().BusObjExists(Table))
    Link = FormatValues(u"%s,%d", Table, aSendingID);
  if (LogHooks().AddLinkedToMessageLog) {
    const std::u16string Type = HtmlEscape(aScriptType);
    const std::u16string Name = HtmlEscape(aName);
    if (Result)
      LogHooks().AddLinkedToMessageLog(FormatValues(u"%s Tested OK. \"%s\"", Type, Name), u"", Link, HtmlEscape(aSQL));
    else
      LogHooks().AddLinkedToMessageLog(FormatValues(u"Error in %s: \"%s\"", Type, Name), u"Error", Link,
                                       HtmlEscape(aSQL));
  }
  return Result;
}

std::u16string TfwQuery::ShowPlan(const std::u16string& aSQL) {
  ShowTimedMessage(u"Running query to return optimization plan, may take some time");
  CloseUnprepare();
  // The request stays on the query object, so both ways out must switch it off, or later
  // statements would go on asking for plans.
  SetRequestPlan(true);
  std::u16string Result;
  try {
    RefreshData(DBObject()->ReplaceParamsInSQLStr(aSQL));
    // A statement that did not open has no plan; the one held is an earlier statement's.
    if (Active()) Result = Plan().Text();
  } catch (...) {
    CloseUnprepare();
    SetRequestPlan(false);
    throw;
  }
  // A statement that did not open and a blank plan both end here, so the caller gets readable text
  // in either case.
  if (Trim(Result).empty()) Result = std::u16string(SfwPlanEmpty);
  LogSQL(Result, u"");
  CloseUnprepare();
  SetRequestPlan(false);
  return Result;
}

}  // namespace kvr
