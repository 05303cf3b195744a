/*
 * Builds a working data folder and answers whether one is already there. Each job sets the shared
 * engine on the folder, works through a session and database of its own, and puts the engine's
 * former configuration path back on leaving. An installation makes the databases, runs the
 * creation scripts, adds the first administrator and the optional examples, and changes the engine
 * password last. A failure at any point removes the folder entries that were not there before and
 * is raised again.
 */
#include "apps/ztsys/ztsysdatabase.h"

#include "apps/ztsys/ztsysscripts.h"
#include "engine/components/kvrcompdatabase.h"
#include "engine/components/kvrcompliterals.h"
#include "engine/components/kvrcompsession.h"
#include "engine/components/kvrcompstartup.h"
#include "engine/catalog/kvrconfig.h"
#include "framework/data/fwdbscript.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/dialogs/uInputForms.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlutf.h"

#include <filesystem>
#include <memory>
#include <set>
#include <string>

namespace kvr {

namespace {

std::u16string WithSlash(std::u16string_view aFolder) {
  std::u16string Folder(aFolder);
  if (Folder.empty() || Folder.back() != u'/') Folder += u'/';
  return Folder;
}

// The engine set up on aFolder for one installation step, stopped again at the end (the database
// object starts it itself and must find it stopped).
class TZTSysEngineScope {
 public:
  // The former path is read in the initialiser, before SetConfigPath below replaces it, so the
  // destructor has something to put back.
  explicit TZTSysEngineScope(std::u16string_view aFolder) : FOldConfig(GlobalEngine()->ConfigPath()) {
    GlobalEngine()->SetCharacterSet(0);
    GlobalEngine()->SetConfigPath(WithSlash(aFolder));
  }
  // Close comes before the path is restored, so the engine is not moved to another folder while it
  // runs. Nothing may leave here: an exception from a destructor, above all during unwinding, ends
  // the program.
  ~TZTSysEngineScope() {
    try {
      GlobalEngine()->Close();
      GlobalEngine()->SetConfigPath(FOldConfig);
    } catch (...) {
      // Stopping an engine that failed to start has nothing left to undo.
    }
  }
  // A copy would close the engine and restore the path a second time, so copying is ruled out.
  TZTSysEngineScope(const TZTSysEngineScope&) = delete;
  TZTSysEngineScope& operator=(const TZTSysEngineScope&) = delete;

 private:
  std::u16string FOldConfig;
};

// The session comes back unopened. Its character set and configuration path match what
// TZTSysEngineScope gave the engine, so a scope on the same folder should already exist.
std::unique_ptr<TKVRSession> NewInstallSession(std::u16string_view aFolder, std::u16string_view aPassword) {
  auto Session = std::make_unique<TKVRSession>(nullptr);
  Session->SetSessionName(u"ztsysSetup");
  Session->SetCharacterSet(0);
  Session->SetLoginUser(u"Administrator");
  Session->SetLoginPassword(aPassword);
  Session->SetLocalConfigPath(WithSlash(aFolder));
  return Session;
}

std::unique_ptr<TKVRDatabase> OpenDatabase(TKVRSession& aSession, std::u16string_view aName) {
  auto Database = std::make_unique<TKVRDatabase>(nullptr);
  Database->SetSessionName(aSession.SessionName());
  // Two names are in play: the component's own, such as "ztsysSetup_Data", and the engine's
  // database name, "Data", on the next line. The session is found by name, so it must stay alive
  // as long as the database object does.
  Database->SetDatabaseName(u"ztsysSetup_" + std::u16string(aName));
  Database->SetDatabase(aName);
  Database->Open();
  return Database;
}

// The match is exact: capitals, no leading blanks, one space after the word. "CREATE TABLE X" is a
// definition, while "create table X" would be taken for a row statement and run inside a
// transaction.
bool IsDefinitionStatement(std::u16string_view aStatement) {
  for (std::u16string_view Word : {u"CREATE ", u"ALTER ", u"DROP "})
    if (aStatement.size() >= Word.size() && aStatement.substr(0, Word.size()) == Word) return true;
  return false;
}

// The values travel as parameters, so quotes or other special characters in the scrambled password
// cannot break the statement. The scrambling key is "Ad", from "Administrator"; changing that name
// changes the key.
void AddAdministrator(TKVRDatabase& aDatabase, std::u16string_view aPassword) {
  // The log-on form compares the scrambled form keyed with the name's first two characters.
  TParams Params;
  Params.CreateParam(ftWideString, u"FullName", ptInput)->SetAsString(std::u16string(ZTSysAdministratorName));
  Params.CreateParam(ftWideString, u"FirstName", ptInput)->SetAsString(std::u16string(ZTSysAdministratorName));
  Params.CreateParam(ftWideString, u"Password", ptInput)
      ->SetAsString(ScramblePassword(aPassword, ZTSysAdministratorName.substr(0, 2)));
  Params.CreateParam(ftInteger, u"Level", ptInput)->SetAsInteger(ZTSysAdministratorLevel);
  aDatabase.Execute(u"INSERT INTO People (FullName, FirstName, Password, SecurityLevelID) "
                    u"VALUES (:FullName, :FirstName, :Password, :Level)",
                    &Params);
}

// The installation itself; the engine stopped again when it returns or raises.
void MakeZTSysInstallation(const TZTSysInstallOptions& aOptions);

}  // namespace

bool ZTSysConfigurationExists(std::u16string_view aFolder) {
  std::error_code Error;
  const std::filesystem::path Folder(Utf16ToUtf8(aFolder));
  for (const auto& Entry : std::filesystem::directory_iterator(Folder, Error)) {
    std::string Name = Entry.path().filename().string();
    // File names are compared in lower case, so any spelling of the name's capitals counts. The
    // cast to unsigned char is needed because tolower is undefined for negative values.
    for (char& C : Name) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    if (Name == "kvrconfig.kvrcfg") return true;
  }
  return false;
}

bool ZTSysConfigurationHoldsDatabase(std::u16string_view aFolder, std::u16string_view aName,
                                     std::u16string_view aEnginePassword) {
  // Declared first so that it is destroyed last: the session must be gone before the engine is
  // closed.
  TZTSysEngineScope Engine(aFolder);
  auto Session = NewInstallSession(aFolder, aEnginePassword);
  try {
    Session->Open();
    OpenDatabase(*Session, aName)->Close();
    Session->Close();
    return true;
  } catch (const std::exception& E) {
    DebugTrace(u"Database \"%s\" not found: %s", aName, Utf8ToUtf16(E.what()));
    return false;
  }
}

void RunZTSysScript(TKVRDatabase& aDatabase, std::u16string_view aName) {
  const std::vector<std::u16string> Statements = ZTSysScriptStatements(aName);
  DebugTrace(u"Running script \"%s\": %d statements", aName, static_cast<int32_t>(Statements.size()));
  // The engine changes its catalog outside transactions: definitions commit what came before them and
  // run alone; the rows between them go in one transaction each.
  for (const std::u16string& Statement : Statements) {
    // For CREATE, INSERT, INSERT, ALTER, the CREATE runs alone, the first INSERT starts a
    // transaction, the second joins it, and the ALTER commits both before it runs.
    const bool Definition = IsDefinitionStatement(Statement);
    if (Definition && aDatabase.InTransaction()) aDatabase.Commit(true);
    if (!Definition && !aDatabase.InTransaction()) aDatabase.StartTransaction(TKVRStringsArray{}, -1);
    try {
      aDatabase.Execute(Statement);
    } catch (...) {
      // Only the rows since the last definition are undone. Earlier definitions and committed rows
      // stay, which is why the installer clears the folder after a failure.
      if (aDatabase.InTransaction()) aDatabase.Rollback();
      throw;
    }
  }
  // Commits rows that follow the last definition; without this a script ending in INSERTs would
  // leave its transaction open.
  if (aDatabase.InTransaction()) aDatabase.Commit(true);
}

void InstallZTSysDatabase(const TZTSysInstallOptions& aOptions) {
  const std::filesystem::path Folder(Utf16ToUtf8(aOptions.Folder));
  std::filesystem::create_directories(Folder);
  // The entries present before the work starts. The clean-up spares them, so the user's own files
  // in a chosen folder survive a failed installation.
  std::set<std::filesystem::path> Before;
  for (const auto& Entry : std::filesystem::directory_iterator(Folder)) Before.insert(Entry.path());
  try {
    MakeZTSysInstallation(aOptions);
  } catch (const std::exception& E) {
    // By now unwinding has run the engine scope's destructor, so the engine was told to close
    // before its files are deleted.
    DebugTrace(u"Creating the ZTSys database failed: %s", fwErrorText(E));
    std::error_code Ignored;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder, Ignored))
      if (!Before.contains(Entry.path())) std::filesystem::remove_all(Entry.path(), Ignored);
    throw;
  }
}

namespace {

void MakeZTSysInstallation(const TZTSysInstallOptions& aOptions) {
  TZTSysEngineScope Engine(aOptions.Folder);
  // A configuration just made knows only the default password; the ALTER USER near the end
  // replaces it, after everything else has succeeded.
  auto Session = NewInstallSession(aOptions.Folder, KVRDefaultAdminPassword);
  // Paths relative to the configuration folder, so that a copied folder is a working installation.
  InstallFrameworkDatabases(*Session, ZTSysDatabaseName, ZTSysDatabaseName, u"SystemDB");
  DebugTrace(u"Created the databases \"%s\" and \"SystemDB\" in %s", ZTSysDatabaseName, aOptions.Folder);
  {
    // The inner block destroys the database object before the session it works through is closed.
    auto Database = OpenDatabase(*Session, ZTSysDatabaseName);
    for (std::u16string_view Name : ZTSysCreationScripts()) RunZTSysScript(*Database, Name);
    AddAdministrator(*Database, aOptions.AdminPassword);
    if (aOptions.Examples) RunZTSysScript(*Database, ZTSysExamplesScript);
    Database->Close();
  }
  // The engine's own administrator keeps no built-in password: it takes the one the program connects with.
  Session->Execute(u"ALTER USER \"Administrator\" PASSWORD " + TKVRSQLLiterals::QuotedSQLStr(aOptions.EnginePassword));
  Session->Close();
  DebugTrace(u"ZTSys database created in %s", aOptions.Folder);
}

}  // namespace

}  // namespace kvr
