/*
 * Records what users do, in database tables and in an in-memory statement log. Edit-history rows
 * are inserted one by one, while activities are counted in one row per user, table, name and type.
 * The row writers take the query as a parameter, so a worker can use its own; the methods of the
 * database object supply the query, the current user and the handling of errors. A prior version
 * saved to the change log also gets an edit-history row that points to it. The statement log must
 * be started before entries are accepted, and it lives until it is stopped.
 */
#include "framework/data/fwdbhistory.h"

#include "engine/base/kvrstredit.h"
#include "engine/local/database/kvrsqlsecrets.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/component/cmpclock.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"

#include <memory>

namespace kvr {

namespace {

constexpr size_t SChangeTypeLength = 38;

// 38 characters at most: the first 37 and the last one, so that a trailing marker survives.
std::u16string CutChangeType(std::u16string_view aChangeType) {
  // The early return also covers the empty text, for which back() would be undefined. A text of 50
  // characters keeps characters 1 to 37 and character 50.
  if (aChangeType.size() <= SChangeTypeLength) return std::u16string(aChangeType);
  return std::u16string(aChangeType.substr(0, SChangeTypeLength - 1)) + aChangeType.back();
}

std::u16string HistText(std::u16string_view Text) { return std::u16string(Text); }

constexpr std::u16string_view SEditHistoryInsert =
    u" INSERT INTO EditHistory (LinkID, AuthorID, StatusID, LinkTable, ChangeType)  VALUES (:LinkID, :AuthorID, "
    u":StatusID, :LinkTable, :ChangeType) ";

}  // namespace

// One set of hooks for the whole process. They start empty, so each must be tested before it is
// called.
TfwLogHooks& LogHooks() {
  static TfwLogHooks Hooks;
  return Hooks;
}

// The hook can stay installed all the time, because AddStatementLogEntry drops the text while no
// log is running.
void InstallHistoryServices() {
  DBHooks().SaveToStatementLog = [](const std::u16string& aText) { DBObject()->AddStatementLogEntry(aText); };
}

// ---- Edit history ----

void InsertEditHistoryRow(TKVRQuery& aQuery, int32_t aAuthorID, std::u16string_view aLinkTable,
                          std::u16string_view aChangeType, int32_t aStatusID, int32_t aLinkID) {
  // The caller's query may still hold an earlier statement, so it is closed and unprepared before
  // the new text is set.
  aQuery.Close();
  aQuery.UnPrepare();
  aQuery.SetSQLText(SEditHistoryInsert);
  aQuery.ParamByName(u"LinkID")->SetAsInteger(aLinkID);
  aQuery.ParamByName(u"AuthorID")->SetAsInteger(aAuthorID);
  aQuery.ParamByName(u"StatusID")->SetAsInteger(aStatusID);
  aQuery.ParamByName(u"LinkTable")->SetAsString(HistText(aLinkTable));
  aQuery.ParamByName(u"ChangeType")->SetAsString(CutChangeType(aChangeType));
  aQuery.ExecSQL();
  aQuery.Close();
  aQuery.UnPrepare();
}

void TfwDBObject::LogEditHistory(std::u16string_view aLinkTable, std::u16string_view aChangeType, int32_t aStatusID,
                                 int32_t aLinkID) {
  // An identity of 0 or less names no record. LogEditHistoryMaxID relies on this test too when the
  // table yields no usable identity.
  if (aLinkID <= 0 || aLinkTable.empty()) return;
  // A query of its own per row: callers log from inside their own use of ExecQ, and a kept query would
  // outlive the connection it was bound to.
  try {
    auto Q = std::make_unique<TfwQuery>(nullptr);
    InsertEditHistoryRow(*Q, AuthorID(), aLinkTable, aChangeType, aStatusID, aLinkID);
    DebugTrace(u"Completed Log Edit History.");
  } catch (const std::exception& E) {
    // A failed history row must not undo or stop the work it describes, so the error ends here as
    // a brief message and two traces, the second with the statement text.
    ShowTimedMessage(u"Problem logging changes in EditHistory table");
    DebugTrace(u"Problem with Log Edit History. \"%s\"", fwErrorText(E));
    DebugTrace(u"Problem with Log Edit History. \"%s\"", SEditHistoryInsert);
  }
}

void TfwDBObject::LogEditHistoryMaxID(std::u16string_view aLinkTable, std::u16string_view aChangeType,
                                      int32_t aStatusID) {
  int32_t LinkID = 0;
  // Finding the identity belongs to the logging: its failure is told as a failed row, not raised.
  try {
    LinkID = MaxID(aLinkTable);
  } catch (const std::exception& E) {
    ShowTimedMessage(u"Problem logging changes in EditHistory table");
    DebugTrace(u"Problem with Log Edit History. \"%s\"", fwErrorText(E));
    return;
  }
  LogEditHistory(aLinkTable, aChangeType, aStatusID, LinkID);
}

// ---- Activities ----

void CountActivity(TKVRQuery& aQuery, int32_t aAuthorID, TAppActivitiesType aActivityType, std::u16string_view aName,
                   std::u16string_view aTableName, int32_t aRecordID, int32_t aActivityCount, int32_t aIconIndex) {
  // Looks for the counter row first, then updates it or inserts a new one. Table and name are
  // matched without regard to case. With a stored EditCount of 4 and aActivityCount 1 the row is
  // set to 5; without a row, one is inserted with 1. The update touches only the count and the
  // date, so RecordID and IconIndex stay as first inserted.
  TKVRQuery* Q = &aQuery;
  const std::u16string Table(aTableName), Name(aName);
  Q->Close();
  Q->UnPrepare();
  Q->SetSQLText(
      u" SELECT ID, EditCount  FROM \"SystemDB\".ApplicationActivities  WHERE AuthorID = :AuthorID AND "
      u"UPPER(LinkTable) = UPPER(:LinkTable) AND UPPER(Name) = UPPER(:Name)  AND ApplicationActivitiesTypeID = "
      u":TypeID ");
  Q->ParamByName(u"AuthorID")->SetAsInteger(aAuthorID);
  Q->ParamByName(u"LinkTable")->SetAsString(Table);
  Q->ParamByName(u"Name")->SetAsString(Name);
  Q->ParamByName(u"TypeID")->SetAsInteger(aActivityType);
  Q->Open();
  // The values are copied out before Close, because the same query object runs the second
  // statement.
  const bool Found = !Q->IsEmpty();
  const int32_t ID = Found ? Q->Fields(0)->AsInteger() : 0;
  const int32_t Count = Found ? Q->Fields(1)->AsInteger() : 0;
  Q->Close();
  Q->UnPrepare();
  if (Found) {
    Q->SetSQLText(
        u" UPDATE \"SystemDB\".ApplicationActivities SET EditCount = :EditCount,  DateEdited = Current_TimeStamp  "
        u"WHERE ID = :ID ");
    Q->ParamByName(u"EditCount")->SetAsInteger(Count + aActivityCount);
    Q->ParamByName(u"ID")->SetAsInteger(ID);
  } else {
    Q->SetSQLText(
        u" INSERT INTO \"SystemDB\".ApplicationActivities (  AuthorID, LinkTable, Name, ApplicationActivitiesTypeID, "
        u" RecordID, IconIndex, EditCount, DateEdited)  VALUES (:AuthorID, :LinkTable, :Name, :TypeID, :RecordID, "
        u":IconIndex, :EditCount, Current_TimeStamp) ");
    Q->ParamByName(u"AuthorID")->SetAsInteger(aAuthorID);
    Q->ParamByName(u"LinkTable")->SetAsString(Table);
    Q->ParamByName(u"Name")->SetAsString(Name);
    Q->ParamByName(u"TypeID")->SetAsInteger(aActivityType);
    Q->ParamByName(u"RecordID")->SetAsInteger(aRecordID);
    Q->ParamByName(u"IconIndex")->SetAsInteger(aIconIndex);
    Q->ParamByName(u"EditCount")->SetAsInteger(aActivityCount);
  }
  Q->ExecSQL();
  Q->Close();
  Q->UnPrepare();
}

void TfwDBObject::LogActivity(TAppActivitiesType aActivityType, std::u16string_view aName,
                              std::u16string_view aTableName, int32_t aRecordID, int32_t aActivityCount) {
  // The cheap tests come first: nothing is looked up or written while logging is off or the
  // database is not connected. Actions need a table, inserts into extension objects are not
  // counted, and neither is a blank name.
  if (!LogApplicationActivities || !Connected()) return;
  const std::u16string Table(aTableName);
  if (aActivityType == aatActions && Table.empty()) return;
  if (aActivityType == aatInsertRecord && LogHooks().BusObjIsExtension && LogHooks().BusObjIsExtension(Table)) return;
  if (Trim(aName).empty()) return;
  // With the report extension removed, "Invoice.fr3" and "Invoice" share one counter row.
  const std::u16string Name = ReplaceAllStr(aName, u".fr3", u"", false);
  int32_t IconIndex = fwDefaultActivityIcon;
  if (!Table.empty() && LogHooks().BusObjImageIndex) {
    const int32_t Found = LogHooks().BusObjImageIndex(Table);
    // A negative index means that the table has no image, and the default icon stays.
    if (Found >= 0) IconIndex = Found;
  }
  TfwQuery* Q = ExecQ();
  try {
    Q->CloseUnprepare();
    CountActivity(*Q, AuthorID(), aActivityType, Name, Table, aRecordID, aActivityCount, IconIndex);
  } catch (const std::exception& E) {
    // A counter is not worth interrupting the user for.
    DebugTrace(u"LogActivity: \"%s\"", fwErrorText(E));
  }
  // Runs after success and after a caught error alike, because ExecQ is shared and must not keep
  // this statement.
  Q->CloseUnprepare();
}

// Removes only the current user's counters for the record; those of other users stay. A failure is
// traced and not raised.
void TfwDBObject::ClearActivityLog(std::u16string_view aLinkTable, int32_t aID) {
  if (!Connected()) return;
  TfwQuery* Q = ExecQ();
  try {
    Q->CloseUnprepare();
    Q->SetSQLText(
        u" DELETE FROM \"SystemDB\".ApplicationActivities WHERE UPPER(LinkTable) = UPPER(:LinkTable)  AND RecordID = "
        u":RecordID AND AuthorID = :AuthorID");
    Q->ParamByName(u"LinkTable")->SetAsString(HistText(aLinkTable));
    Q->ParamByName(u"RecordID")->SetAsInteger(aID);
    Q->ParamByName(u"AuthorID")->SetAsInteger(AuthorID());
    Q->ExecSQL();
  } catch (const std::exception& E) {
    DebugTrace(u"ClearActivityLog: \"%s\"", fwErrorText(E));
  }
  Q->CloseUnprepare();
}

// ---- Change log ----

void TfwDBObject::SavePriorVersionToChangeLog(std::u16string_view aTextToSave, std::u16string_view aLinkTable,
                                              int32_t aLinkID) {
  // Without the table the user is not even asked, and a refusal writes nothing.
  if (!TableExists(u"ChangeLog")) return;
  if (!GlobalDialogs()->SimpleCheck(u"Save Prior version to System \"ChangeLog\"?")) return;
  TfwQuery* Q = ExecQ();
  Q->CloseUnprepare();
  Q->SetSQLText(
      u" INSERT INTO ChangeLog (ID, LinkID, LinkTable, ObjectProperties, AuthorID)  VALUES (:ID, :LinkID, :LinkTable, "
      u":ObjectProperties, :AuthorID) ");
  // The ID is an output parameter: the engine assigns it during the insert, and it is read back
  // below to link the history row.
  Q->ParamByName(u"ID")->SetParamType(ptOutput);
  Q->ParamByName(u"ID")->SetDataType(ftInteger);
  Q->ParamByName(u"LinkID")->SetAsInteger(aLinkID);
  Q->ParamByName(u"LinkTable")->SetAsString(HistText(aLinkTable));
  Q->ParamByName(u"ObjectProperties")->SetAsMemo(HistText(aTextToSave));
  Q->ParamByName(u"AuthorID")->SetAsInteger(AuthorID());
  try {
    Q->ExecSQL();
  } catch (...) {
    // The shared query is released before the error goes on. Unlike the activity counters, a
    // failed backup is raised, so the caller can know that the prior version was not kept.
    Q->CloseUnprepare();
    throw;
  }
  // Must be read before CloseUnprepare, which gives up the statement that the parameter belongs
  // to.
  const int32_t NewID = Q->ParamByName(u"ID")->AsInteger();
  Q->CloseUnprepare();
  // The history row links to the new ChangeLog row and names the source in its text: table "Forms"
  // and record 12 give "Forms 12".
  LogEditHistory(u"ChangeLog", HistText(aLinkTable) + u" " + IntToStr(aLinkID), -1, NewID);
  ShowTimedMessage(u"Prior version backed up ... ");
}

// ---- Statement log ----

void TfwDBObject::StartStatementLogging() {
  // Starting again while a log is running empties it and numbers from 1.
  if (!FStatementLog) FStatementLog = std::make_unique<std::vector<std::u16string>>();
  FStatementLog->clear();
  FLogCount = 1;
  StatementLogging = true;
}

void TfwDBObject::AddStatementLogEntry(std::u16string_view aStr) {
  // The list must exist and the switch must be on; otherwise the text is dropped. The first entry
  // for SELECT 1 at 14:05:09 reads "<hr><b>1. </b>SELECT 1. 14:05:09".
  if (!FStatementLog || !StatementLogging) return;
  // The log is saved to a file and shown: no password a statement carries goes into it.
  FStatementLog->push_back(FormatValues(u"<hr><b>%d. </b>%s. %s", FLogCount, MaskStatementPasswords(aStr),
                                        FormatDateTime(u"hh:nn:ss", Clock().Now())));
  ++FLogCount;
}

void TfwDBObject::StopStatementLogging() {
  if (FStatementLog) {
    // Saving has to come before the reset, which frees the entries.
    if (GlobalDialogs()->SimpleCheck(u"Save Results before stopping?")) SaveStatementLogToFile();
    FStatementLog.reset();
  }
  FLogCount = 1;
  StatementLogging = false;
}

void TfwDBObject::SaveStatementLogToFile() {
  if (!FStatementLog) return;
  std::u16string Text;
  for (const std::u16string& Entry : *FStatementLog) {
    Text += Entry;
    Text += u'\n';
  }
  const std::u16string Folder = FrameworkFunctions()->ApplicationPath();
  const std::u16string Proposed =
      Folder + u"Test Log " + ReplaceAllStr(FormatDateTime(u"hh:nn:ss", Clock().Now()), u":", u"-", false) + u".html";
  // A cancelled dialog saved nothing: claiming a saved file and offering to clear the log would lose it.
  if (GlobalDialogs()->SaveTextFile(Text, u"html", Proposed, false).empty()) return;
  ShowTimedMessageFmt(u"Test Log Saved to : \"%s\"", Folder);
  Clock().Sleep(1000);
  if (GlobalDialogs()->SimpleCheck(u"Test-log file saved successfully. Clear Test-log now?")) {
    // Only the entries go; the list itself stays, so logging continues and the next entry is
    // number 1.
    FStatementLog->clear();
    FLogCount = 1;
  }
}

}  // namespace kvr
