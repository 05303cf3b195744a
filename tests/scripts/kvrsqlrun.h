// The SQL script driver of the tests: reads a .sql script into statements, runs them through the
// engine's contracts (session, database, statement, procedure and script managers) on an embedded
// database folder or through a server, and writes what each one did as stable text that an expected-output
// file can hold. One thread; one runner per folder at a time.
//
// Script text: statements end at the separator (';' unless a directive changes it), cut by the
// engine's own NextSQLStatement, so quotes and comments never split one. Lines standing right before
// a statement and starting with "--" are comments, echoed into the output; those starting with "--#"
// are directives of the driver:
//   --#use <database>   later statements run on that database (opened shared; "" is the
//                       configuration database, where the script starts)
//   --#plan             the next statement also prints its execution plan, times masked
//   --#separator <c>    statements end at <c> from here on (procedure bodies hold ';')
//   --#session <name> [<user> <password>]
//                       later statements run in the session of that name, a second session of the
//                       same engine; the first time a name appears it logs in as <user>. The script
//                       starts in session "main", the administrator's. Each session keeps its own
//                       --#use database.
// Statements the data-access layer runs through the database manager rather than as SQL:
//   START TRANSACTION [ON TABLES name {, name}] [TIMEOUT n], COMMIT [WORK] [NO FLUSH],
//   ROLLBACK [WORK], and CALL name(argument, ...) through a procedure manager, each argument a
//   literal, NULL, or ? for an output parameter. SCRIPT ... END runs through a script manager.
//
// Output per statement: its comments, its text with each line prefixed by "> ", then what it did:
// "OK"; "<n> row(s) affected" for INSERT, UPDATE and DELETE; "Errors found" or "No errors found" for
// VERIFY and REPAIR TABLE; for a result set a line of column names, one line per row (values joined
// by " | ", NULL as "NULL") and "(<n> rows)" ("(1 row)"); "<name> = <value>" for each output
// parameter of a call or script; the plan between "--- plan ---" and "--- end plan ---"; for a
// failure "Error <code> at line <l>, column <c>: <message>" (line and column counted within the
// statement text as echoed, "Error <code>: <message>" when the engine gives no place). A blank line
// follows each statement.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {
class TKVRCursor;
class TKVRDatabaseManager;
class TKVREngineManager;
class TKVRParamValues;
class TKVRSessionManager;
}  // namespace kvr

namespace kvr::test {

// One step of a script.
struct TScriptStep {
  std::vector<std::u16string> Comments;  // the comment lines in front, without their line breaks
  std::u16string Text;                   // the statement from its first character, trailing blanks cut
  std::u16string UseDatabase;            // for a --#use step (Text empty)
  bool Use = false;
  // For a --#session step (Text empty): the session's name and, to log in, user and password.
  std::vector<std::u16string> Session;
  bool WantPlan = false;
};

// The steps of Script in order. A directive the driver does not know raises std::runtime_error;
// comments after the last statement are dropped.
std::vector<TScriptStep> SplitScript(std::u16string_view Script);

// Plan text as the output shows it: CR LF and CR become LF, and the seconds of every
// "... in <number> secs" closing line become "<n>", so run times never change the output.
std::string MaskPlan(std::string_view Plan);

// Empty when Expected and Actual hold the same lines; otherwise a unified-style diff of the lines:
// "--- <ExpectedName>", "+++ <ActualName>", then hunks "@@ -a,b +c,d @@" with three lines of context,
// "-" for expected lines missing, "+" for lines the run gave instead.
std::string DiffLines(std::string_view Expected, std::string_view Actual, std::string_view ExpectedName,
                      std::string_view ActualName);

// An engine opened on Folder/config/ with a session logged in as the administrator; temporary tables
// in Folder/tmp/. The configuration database ("Configuration") is current until a --#use step. With
// a server port the sessions are remote sessions of a server on 127.0.0.1 at that port, which serves
// that folder.
class TScriptRunner {
 public:
  // With Fresh the folder is emptied first; otherwise what it holds is opened as it is.
  TScriptRunner(const std::string& Folder, bool Fresh, int32_t ServerPort = 0);
  ~TScriptRunner();
  TScriptRunner(const TScriptRunner&) = delete;
  TScriptRunner& operator=(const TScriptRunner&) = delete;

  // Runs every step and answers the output of all of them. A failing statement is reported in the
  // output and the run goes on; a failing --#use raises (nothing after it could run), a failing
  // log-in of --#session is reported and leaves the current session as it was.
  std::string Run(const std::vector<TScriptStep>& Steps);

 private:
  void RunStep(const TScriptStep& Step, std::string& Out);
  void Use(std::u16string_view DatabaseName);
  void SwitchSession(const std::vector<std::u16string>& Words, std::string& Out);
  void RunStatement(const TScriptStep& Step, std::string& Out);
  void RunTransaction(std::u16string_view Text, std::string& Out);
  void RunCall(std::u16string_view Text, std::string& Out);
  void RunScript(std::u16string_view Text, std::string& Out);
  TKVRDatabaseManager& Current() const;

  // A session of the script with its configuration database and the database its --#use opened.
  struct TSession {
    std::u16string Name;
    std::unique_ptr<TKVRSessionManager> Manager;
    TKVRDatabaseManager* Config = nullptr;
    TKVRDatabaseManager* Database = nullptr;
  };
  TSession OpenSession(std::u16string_view Name, std::u16string_view User, std::u16string_view Password);

  TSession& Session() { return FSessions[FCurrent]; }
  const TSession& Session() const { return FSessions[FCurrent]; }

  std::string FRoot;
  int32_t FServerPort = 0;
  std::unique_ptr<TKVREngineManager> FEngine;
  std::vector<TSession> FSessions;  // "main" first; the others in the order they logged in
  size_t FCurrent = 0;
};

// The rows of Cursor from its first as the output shows them: the visible column names, each row,
// and the count.
void WriteCursor(TKVRCursor& Cursor, std::string& Out);
// "<name> = <value>" for each parameter of an output kind.
void WriteOutputParams(TKVRParamValues& Params, std::string& Out);

}  // namespace kvr::test
