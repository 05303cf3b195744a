// The program's one database object: it owns the engine, session and database components, connects
// the program's database locally (file-server mode) or as a client of a database server, hands out
// the shared query, script and stored-procedure components, and disconnects again, freeing what the
// connection made. Process-wide accessors reach it. GUI thread only.
#pragma once

#include "engine/components/kvrcompengine.h"
#include "engine/components/kvrcompsession.h"
#include "framework/dialogs/fwstores.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/data/dbtypes.h"
#include "platform/component/cmpcomponent.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvr {

class TKVRDatabase;
class TKVRScript;
class TKVRStoredProc;
class TfwQuery;
class TfwDBSettingsForm;
class TKVRQuery;
class TDataSet;
class TCustomForm;
class TfwBusObjExportForm;
class TfwThreadCaller;

// True while the program's one database connection is open.
extern bool DatabaseConnected;

// The build's file version of the programs, as its four parts.
inline constexpr std::u16string_view fwFileVersion = u"0.0.0.0";

enum TAppActivitiesType : uint8_t {
  aatUnknown, aatActions, aatAnalysis, aatInsertRecord, aatRecords, aatReports, aatSearches, aatUser
};

// What later parts of the framework hang into the connection and its queries; each is optional and
// the database object works without it (a missing hook does nothing, or what its comment says).
struct TfwDBHooks {
  // The statement log: one entry of HTML text.
  std::function<void(const std::u16string& aText)> SaveToStatementLog;
  // The lost-connection handler: asks the user to reconnect or end the program.
  std::function<void(TObject* aSender, const std::exception& aError)> AppExceptionCatchDisconnected;
  // A remote request waited past the session's time-out: may set StayConnected (false before).
  std::function<void(TObject* aSender, bool& StayConnected)> SessionRemoteTimeout;
  // Posts a failure to the maker's error log.
  std::function<void(TObject* aSender, const std::exception& aError)> LogExceptionToCloud;
  // The message log: a statement with the error it raised, and a paragraph of a class.
  std::function<void(const std::u16string& aSQL, const std::u16string& aError)> AddSQLToMessageLog;
  std::function<void(const std::u16string& aText, const std::u16string& aClass)> AddToMessageLog;
  // Search-prompt token replacement: the statement to run, with the prompts' names and answers
  // appended to the lists; without it the statement runs unchanged.
  std::function<std::u16string(const std::u16string& aSQL, std::vector<std::u16string>& aNames,
                               std::vector<std::u16string>& aValues)>
      ReplaceParams;
  // The statement services: run a statement or script and answer the result text for the user.
  std::function<std::u16string(const std::u16string& aSQL)> ExecData;
  std::function<std::u16string(const std::u16string& aSQL)> ExecScript;
  // The procedure parameter window: asks for the values of aProc's parameters; false when cancelled.
  // Without it a procedure runs with the values its parameters hold.
  std::function<bool(TKVRStoredProc& aProc, const std::u16string& aTitle, const std::u16string& aUserMessage)>
      ExecuteProcedureForm;
  // The resource of that name's SQL; empty when none.
  std::function<std::u16string(const std::u16string& aName)> ResourceSQL;
  // What Disconnect frees that later parts make on first use (resources cache, reports list, tester,
  // global windows): each runs once per disconnect, in the order added.
  std::vector<std::function<void()>> FreeGlobalObjects;
};
// Told of the new value whenever UpdateInProgress is written; GUI thread.
using TNotifyUpdateEvent = std::function<void(bool aUpdateInProgress)>;

// The message of an exception: the framework's own, or what() in UTF-16.
std::u16string fwErrorText(const std::exception& E);

// The installed hooks (the program's start and the tests fill them).
TfwDBHooks& DBHooks();

// The session of the database object: long remote time-outs, no tables kept open.
class TfwSession : public TKVRSession {
 public:
  explicit TfwSession(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwSession"; }
};

// The engine component of the database object, with the server settings it reports.
class TfwQraServerEngine : public TKVREngine {
 public:
  explicit TfwQraServerEngine(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwQraServerEngine"; }
  // "<file version> (64bit-Exe)", made on first read.
  const std::u16string& EngineVersion();
  static std::u16string FileVersionString() { return std::u16string(fwFileVersion); }
  // The engine's server settings as INI lines under "[Server Properties]", separated by a carriage
  // return alone, without one after the last.
  std::u16string IniString() const;

 private:
  std::u16string FEngineVersion;
};

class TfwDBObject : public TComponent {
 public:
  explicit TfwDBObject(TComponent* AOwner);
  ~TfwDBObject() override;
  std::u16string ClassName() const override { return u"TfwDBObject"; }

  // Connects with the registry settings of the program aApplicationTitle (the application's title when
  // blank), asking to set them first when the name or password is missing.
  void Connect(std::u16string_view aApplicationTitle);
  // Disconnects when connected, builds the components that are missing and connects, reporting a failed
  // session or database in a message box; raises nothing from the two stages: test Connected after.
  void Connect(std::u16string_view aIPAddress, std::u16string_view aDBName, std::u16string_view aSessionName,
               std::u16string_view aPassword, std::u16string_view aConfigPath, int32_t aPort,
               std::u16string_view aUserName, std::u16string_view aSignature);
  // Makes new session and database components set as Connect would, connecting nothing.
  void CreateRemoteDatabaseComponents(std::u16string_view aIPAddress, std::u16string_view aDBName,
                                      std::u16string_view aSessionName, std::u16string_view aPassword,
                                      std::u16string_view aConfigPath, int32_t aPort, std::u16string_view aUserName,
                                      std::u16string_view aSignature);
  // Lets the user pick a database in the database-settings dialog (filled from this connection, else from
  // "DatabaseSettings.ini") and, on Apply, connects it and writes the five values back to the file, the
  // password scrambled.
  void PickDatabase();
  // Closes everything and frees the engine, session, database and shared queries, and the singletons
  // made on first use after a connect (they are made again on their next use).
  void Disconnect();

  bool Connected() const;
  void SetConnected(bool Value);
  // "IP: <address> Port: <port> DBName: <database>" for a remote session, else the configuration folder.
  std::u16string ConnectionDetails() const;
  std::u16string IPAddress() const;
  std::u16string ConfigFolder() const;
  std::u16string DatabaseName() const;
  std::u16string SessionName() const;
  // 0 (ANSI) unless set before.
  int32_t CharacterSet();
  void SetCharacterSet(int32_t Value) { FCharacterSetInt = Value; }

  // Raise a fixed message while not connected; made on first use.
  TfwQuery* ExecQ();
  TKVRScript* Script();
  TKVRStoredProc* StoredProc();
  // The object's own query, made when the database connects; nullptr before.
  TfwQuery* LocalQ() const { return FLocalQ; }
  void CreateQueryComponents();

  TfwQraServerEngine* Engine() const { return FEngine; }
  TfwSession* Sess() const { return FSess; }
  TKVRDatabase* DB() const { return FDB; }

  int32_t AuthorID() const { return FAuthorID; }
  void SetAuthorID(int32_t Value) { FAuthorID = Value; }
  void SetSecurityLevel(int32_t Value) { FSecurityLevel = Value; }
  bool SecurityValid() const { return FSecurityValid; }
  void SetSecurityValid(bool Value) { FSecurityValid = Value; }
  bool UpdateInProgress() const { return FUpdateInProgress; }

  // The statement log, when one is installed.
  void SaveToStatementLog(const std::u16string& aText);

  // ---- Statement execution services (fwdbstatements.cpp) ----
  // Each answers a result text for the user and raises nothing the engine raises, unless said.
  // "SQL Executed OK" (", %d rows affected." after it for a count above 0), or the engine's error
  // after "\"ExecData\" SQL execution raised an error: "; empty while exiting or for an empty text.
  std::u16string ExecData(std::u16string_view aSQLString);
  template <class A0, class... A>
  std::u16string ExecData(std::u16string_view aSQLString, const A0& Arg0, const A&... Args) {
    return ExecData(FormatValues(aSQLString, Arg0, Args...));
  }
  // Runs an engine script on Script (raising its "not yet connected" error): "Script executed ok", or
  // a message box with the error and "Script generated error: " and the error.
  std::u16string ExecScript(std::u16string_view aSQLString);
  template <class A0, class... A>
  std::u16string ExecScript(std::u16string_view aSQLString, const A0& Arg0, const A&... Args) {
    return ExecScript(FormatValues(aSQLString, Arg0, Args...));
  }
  // Statements separated by ";" as one engine script text.
  std::u16string ConvertSQLToScript(std::u16string_view aSQLStatement);
  // A text beginning "SCRIPT" as one script, a text without "!" as one statement, else each statement
  // between "!" separators in order, a failing one not stopping the rest; one result line each.
  std::u16string ExecuteMultipartSQLStatementOrScript(std::u16string_view aSQLStatementOrScript);
  // Prepares (runs nothing) each statement between "!" separators on LocalQ after asking, numbering
  // them from 0; empty when the user says No.
  std::u16string TestPrepareMultipartSQLStatement(std::u16string_view Value);
  // Runs the stored procedure after the optional confirmation and the parameter window, answers its
  // Result and UserMessage parameters and shows its rows in the result window. A name that cannot be
  // prepared raises.
  std::u16string ExecuteProcByName(std::u16string_view aStoredProcName, std::u16string_view aTitle,
                                   bool aConfirmFirst, std::u16string_view aUserMessage);
  // The stored procedure's open rows in the result window (made on first use, two thirds of the screen
  // high and half as wide), shown without waiting; a message when there are none.
  void ShowProcDataGrid(std::u16string_view aTitle);
  // The result window while it exists.
  TCustomForm* ProcGrid() const { return FProcGrid; }
  // Fills the parameters of aQuery (from the second, the identity, unless aIncludeID) that are neither
  // output nor set from the fields of the same name of aDataset's current row; Name and Title get
  // " - copy". What the engine raises reaches the caller.
  void SetQueryParams(TKVRQuery& aQuery, TDataSet& aDataset, bool aIncludeID);
  // The next identity of the database's generator; the last one given (the smallest UID less 1); the
  // greatest identity of the table at or below the generator's range (0 for none). These raise.
  int32_t UID();
  int32_t CurrentUID();
  int32_t MaxID(std::u16string_view aTableName);

 private:
  void ProcGridCloseQuery(TObject* Sender, bool& CanClose);
  // Forgets the result window when it is freed.
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void CloseUnprepareStoredProc();
  TCustomForm* FProcGrid = nullptr;

 public:
  // ---- end of the statement execution services ----

  bool LogApplicationActivities = false;
  bool TestingUnderway = false;
  bool StatementLogging = false;
  int32_t TimeoutErrors = 0;

  // ---- Edit history, activities, statement log (fwdbhistory.cpp) and catalog lookups (fwdblookups.cpp) ----
 public:
  // One EditHistory row; nothing for aLinkID <= 0 or an empty table. A change type past 38 characters
  // keeps its first 37 and its last. A failure is told in a timed message, never raised.
  void LogEditHistory(std::u16string_view aLinkTable, std::u16string_view aChangeType, int32_t aStatusID,
                      int32_t aLinkID);
  // Adds aActivityCount to the user's counter of (table, name, kind), making it when missing; only while
  // LogApplicationActivities is set. ".fr3" is left out of the name. Failures leave the counter as it was.
  void LogActivity(TAppActivitiesType aActivityType, std::u16string_view aName, std::u16string_view aTableName,
                   int32_t aRecordID, int32_t aActivityCount);
  // Deletes the current user's counters of one record.
  void ClearActivityLog(std::u16string_view aLinkTable, int32_t aID);
  // Asks, then keeps aTextToSave as a ChangeLog row with its edit-history row; raises a failed insert.
  void SavePriorVersionToChangeLog(std::u16string_view aTextToSave, std::u16string_view aLinkTable, int32_t aLinkID);
  // The statement log: started empty and numbered from 1; entries only while it runs.
  void StartStatementLogging();
  void StopStatementLogging();
  void AddStatementLogEntry(std::u16string_view aStr);
  // Saves the log through the save dialog and offers to clear it; a cancelled save does neither.
  void SaveStatementLogToFile();
  // The log's entries, nullptr while there is none.
  const std::vector<std::u16string>* StatementLog() const { return FStatementLog.get(); }
  int32_t LogCount() const { return FLogCount; }

  // Whether a table or view of that name exists (ignoring case); false while not connected.
  bool TableExists(std::u16string_view aTableName, bool aRefreshList = false);
  // The tables and views, sorted, loaded when empty; RefreshTablesList reloads them.
  const std::vector<std::u16string>& TablesList();
  void RefreshTablesList();
  std::u16string TableNames();
  // The table's columns, each in double quotes, joined by ", "; read once per object.
  std::u16string TableFieldNamesList(std::u16string_view aTableName);
  // Whether the table has a column of exactly that name (case included).
  bool FieldExists(std::u16string_view aTableName, std::u16string_view aFieldName);
  bool RecordExists(std::u16string_view aTableName, int32_t aID);
  // The identity of the Types (Status) row of that name, ignoring case; 0 and a timed message when none.
  int32_t FindTypeIDByName(std::u16string_view aName);
  int32_t FindStatusIDByName(std::u16string_view aName);
  int32_t CommentsCountForTable(std::u16string_view aTableName);
  // The business objects accepting links as comma text, read once.
  std::u16string BOsAcceptingLinksList();
  void SetBOsAcceptingLinksList(std::u16string_view Value);
  int32_t MinOrgID();
  const std::u16string& SystemCompanyName() const { return FSystemCompanyName; }
  // Only while no name is set: keeps it and finds or inserts its Organisations row.
  void SetSystemCompanyName(std::u16string_view Value);
  int32_t SystemCompanyID() const { return FSystemCompanyID; }
  void SetSystemCompanyID(int32_t Value) { FSystemCompanyID = Value; }
  void AddLinksBetween(int32_t aStartID, int32_t aEndID, std::u16string_view aStartTable,
                       std::u16string_view aEndTable);
  // A condition finding aFilterStr in any text, number or time column of the data set (not FullName
  // ones), the columns' conditions joined by " OR "; empty when no column qualifies.
  std::u16string WholeDatasetFilterString(TDataSet& aDataset, std::u16string_view aFilterStr);
  // Reads an iCalendar file with the registered reader and adds its event to the user's diary.
  std::u16string InsertExternalCalendarEventToDatabase(std::u16string_view aFileName, bool aDontConfirm);

 private:
  std::unique_ptr<std::vector<std::u16string>> FStatementLog;
  int32_t FLogCount = 1;
  std::vector<std::u16string> FTablesList;
  std::vector<std::pair<std::u16string, std::u16string>> FTablesFieldsList;
  bool FTablesFieldsRead = false;
  std::u16string FBOsAcceptingLinksList;
  bool TestedForLinks = false;
  std::u16string FSystemCompanyName;
  int32_t FSystemCompanyID = 0;

 private:
  void CheckStoreSignatures();
  void MakeComponents(std::u16string_view aSignature);
  void MakeSessionComponents();
  void ApplySessionSettings(std::u16string_view aIPAddress, std::u16string_view aDBName,
                            std::u16string_view aSessionName, std::u16string_view aPassword,
                            std::u16string_view aConfigPath, int32_t aPort, std::u16string_view aUserName,
                            std::u16string_view aSignature, bool aWithMessages);

  std::u16string FAuthorEmailAddress;
  TKVRScript* FScript = nullptr;
  TfwQuery* FExecQ = nullptr;
  TfwQuery* FLocalQ = nullptr;
  TKVRStoredProc* FStoredProc = nullptr;
  int32_t FAuthorID = 0;
  int32_t FSecurityLevel = 0;
  bool FSecurityValid = false;
  bool FUpdateInProgress = false;
  int32_t FCharacterSetInt = -1;
  TfwQraServerEngine* FEngine = nullptr;
  TKVRDatabase* FDB = nullptr;
  TfwSession* FSess = nullptr;
  TfwDBSettingsForm* DBSettingsForm = nullptr;
  bool FDestroying = false;

  // ---- CSV transfer (fwcsvtransfer.cpp) and INSERT generators (fwinsertgen.cpp) ----
 public:
  // Import or export the table as delimited text in the file of the engine store, with a header line
  // or the listed columns; the result text begins "Import Table started " / "Export Table started ",
  // carries ExecData's result (the engine's error on failure) and ends "Process Complete". Never raise.
  std::u16string ImportToTableFromCSV(std::u16string_view aTableFileName, std::u16string_view aFileName,
                                      std::u16string_view aStoreName, std::u16string_view aCommaFieldList,
                                      std::u16string_view aDateFormat, bool aUseHeaders);
  std::u16string ExportToTableToCSV(std::u16string_view aTableFileName, std::u16string_view aFileName,
                                    std::u16string_view aStoreName, std::u16string_view aCommaFieldList,
                                    std::u16string_view aDateFormat, bool aUseHeaders);
  // An INSERT with one parameter per column named as the column, leaving generated, computed,
  // DateCreated, OID, FMID, unique and (unless aIncludeID) ID columns to their defaults; empty, with a
  // message, for a table without such columns. Engine errors reach the caller.
  std::u16string GenerateInsertSQLFromTableName(std::u16string_view aTableName, bool aIncludeID);
  // A script of one INSERT per row (filtered by aFilterStr when not empty), each ending "!", no line
  // longer than 8192 characters; with aSubstituteUID the ID column is "UID()". Errors reach the caller.
  std::u16string GenerateInsertRowSQLFromTableName(std::u16string_view aTableName, std::u16string_view aFilterStr,
                                                   bool aSubstituteUID);

  // ---- User log-on and identity (fwdblogon.cpp) ----
 public:
  // Shows the log-on form unless a user is logged on; true when a user logged on now. A wrong or
  // cancelled log-on says so and disconnects.
  bool LogOn();
  // The user's level; 0 with a message while not connected; logs on first when it is 0.
  int32_t SecurityLevel();
  // The logged-on person's full name and current e-mail address, read once per user (a log-on of
  // another user reads them again); empty while not connected.
  std::u16string AuthorName();
  std::u16string AuthorEmailAddress();
  // Tells the user when the logged-on person has no Staff row (or nobody is logged on).
  void VerifyAuthorHasStaffID();
  // Ends the log-on and closes the database and session, keeping the components.
  void LogOffButKeepDB();
  // As LogOffButKeepDB, then forgets the session and database names and the configuration folder.
  void LogOff();

 private:
  std::u16string FAuthorName;
  // Whose name and address are cached (0: none).
  int32_t FAuthorNameID = 0;
  int32_t FEmailAddressID = 0;

  // ---- Error handling and the error-log upload (fwdberrors.cpp) ----
 public:
  // The application's handler of errors nothing else caught: a lost connection asks to reconnect or
  // to end the program; anything else is posted to the error log and shown. Never raises.
  void AppExceptionCatchDisconnected(TObject* Sender, const std::exception& e);
  // Posts one error-log record when connected, an address is configured and no debugger is
  // attached; never raises.
  void LogExceptionToCloud(const std::exception& e);
  // The answer to the remote time-out already counted in TimeoutErrors: the first nine stay connected
  // with a timed message, from the tenth the user decides.
  void SessionRemoteTimeout(TObject* Sender, bool& StayConnected);

  // ---- Search-prompt test values (fwtokens.cpp) ----
 public:
  // The statement with a fixed test value for every search-prompt token and format placeholder
  // ("[BOOL" and unknown openers stay), so that it can be prepared and opened without a user.
  std::u16string ReplaceParamsInSQLStr(std::u16string_view aSQLStr);

  // ---- Extras: query-builder SQL, picture download, the string store (fwdbextras.cpp) ----
 public:
  // An EditHistory row linked to the table's greatest ordinary identity (MaxID); nothing for an empty
  // table. As LogEditHistory, a failure is told in a timed message, never raised.
  void LogEditHistoryMaxID(std::u16string_view aLinkTable, std::u16string_view aChangeType, int32_t aStatusID);
  // The SELECT built in the query-builder dialog over the connected database; "" with the timed message
  // "Nothing added" when the user cancelled or built nothing.
  std::u16string GetSQLScript();
  // Not available: tells the user so and fetches and writes nothing.
  void DownloadImageFromURLAndSaveToImages(std::u16string_view aURL, int32_t aLinkID, std::u16string_view aLinkTable);
  // The resource texts a program keeps by name (sorted, names ignoring case); empty unless it adds some.
  TfwStringStore& StringStore();
  // Asks for the names alone, names with their texts or nothing, and saves the chosen page as
  // "ResourcesStringStore <time>.html" in the program's folder, raising a failure to write it.
  void SaveStringStoreContents();

 private:
  std::unique_ptr<TfwStringStore> FStringStore;

  // ---- Catalog SQL generation (fwcatalogsql.cpp) and the table definition report (fwtabledef.cpp) ----
 public:
  // The script recreating business object aName (table name): after the export picker (made once,
  // keeping its choices) the sections ticked there: header and the functions the table uses; the
  // table's CREATE, its cascade-delete trigger, indexes and triggers; its BusinessObjects row; its
  // searches (one "All Records" when it has none); its Types and Status rows; its resources and stored
  // settings. Every text inside quotes has its quotes doubled, stored format placeholders stay as they
  // are. Empty when aName is blank (after a message) or the picker is cancelled. Catalog reads that fail
  // are reported by the shared query and leave their section out.
  std::u16string ReverseEngineerBusinessObjectToSQL(std::u16string_view aName);
  // After the user confirms, hands the script recreating every resource named exactly aName, and its
  // stored settings, to the application form's SQL editor; on No the timed message "Process cancelled".
  void ReverseEngineerResourceToSQL(std::u16string_view aName);
  // The free function of fwcatalogsql.h.
  std::u16string ReturnFieldTypeAsString(TFieldType aFieldType, int32_t aLength);
  // The report of aTableName's columns, indexes, constraints and triggers, as HTML or plain text;
  // empty when the view System_TableColumns is missing, after asking once whether to create it (it is
  // created on Yes).
  std::u16string TableDefinition(std::u16string_view aTableName, bool asHTML);
  // The export picker while it exists (made by the first ReverseEngineerBusinessObjectToSQL).
  TfwBusObjExportForm* frmExportPicker = nullptr;

  // ---- Backup (fwbackup.cpp), data updates and the upgrade check (fwdataupdates.cpp) ----
 public:
  // After "Backup database now? May take some time!" and the name (proposed "<db>-BU-<yyyy-mm-dd>"),
  // backs up "SystemDB" as "<name>-SysDB" and the database as "<name>" to store "BackUp", catalog
  // included, and logs the "SectionHeading" entry. No, a cancelled or refused name does nothing; a
  // failure is shown, never raised.
  void BackupDatabase();
  // One data update on this thread: loads the download store's update files and publishes this
  // installation's changes to "Uploads" through Updates_Execute, with progress in the message log.
  // Refused with a message for a session of a server elsewhere. UpdateInProgress is true during the
  // run and false after it, whatever way it ends; nothing is raised.
  void UpdatesExecute();
  // Starts the data update through the thread caller (made on first use, owned by this object).
  void RunThreadedDataUpdate();
  TfwThreadCaller* ThreadCaller();
  // Stores Value, then calls OnNotifyUpdateEvent with it when set.
  void SetUpdateInProgress(bool Value);
  const TNotifyUpdateEvent& OnNotifyUpdateEvent() const { return FOnNotifyUpdateEvent; }
  void SetOnNotifyUpdateEvent(TNotifyUpdateEvent Value) { FOnNotifyUpdateEvent = std::move(Value); }
  // Once per object while connected: tells the user when "<title>.EXE" in "ServerDownloads" is more
  // than two days newer than the running program file.
  void TestForUpgrades();
  bool HaveTestedForUpgrades = false;
  // Makes row aID of the table count as changed (DateCreated one second later) so that it goes out
  // with the next update; nothing when no business object has that exact table name.
  void ForceRecordUpdate(std::u16string_view aTablename, int32_t aID);

 private:
  TNotifyUpdateEvent FOnNotifyUpdateEvent;
  TfwThreadCaller* FThreadCaller = nullptr;
};

// "DatabaseSettings.ini" of the database-settings dialog, in the user's configuration folder.
// Format: one section with an empty name, keys DatabaseName, ConfigFolder, LoginPassword, RemotePort
// (integer) and RemoteAddress; LoginPassword is written as "kvrenc:" + EncryptStr(password, 17), and a
// value without that prefix (an older file) is read as the clear password. The file is private (0600).
std::u16string DatabaseSettingsFileName();

// The unit's start ("uDB Initialization" to the debugger output) and end: the end disconnects a
// connected database object, then writes "uDB Finalization".
void DBUnitInitialization();
void DBUnitFinalization();

// The one database object, made on first call with the application object as owner.
TfwDBObject* DBObject();
// Frees the database object (program end, tests); the next DBObject makes a new one.
void FreeDBObject();
// The database object's shared query.
TfwQuery* ExecQ();
// Runs a statement (a script when it begins with "SCRIPT") and answers the result text;
// "Not connected to database, unable to run query" while not connected.
std::u16string ExecSQL(std::u16string_view aSQLString);

}  // namespace kvr
