/*
 * Holds the process's one connection object and the free functions over it. Connect builds engine,
 * database and session, opens the session first and the database second, then creates the local
 * query and loads the system settings. Disconnect takes this down in reverse and deletes the
 * components, so the next Connect starts from null pointers. The flag DatabaseConnected is shared
 * state beside the object: Connect and Disconnect set it, ExecSQL and the shutdown functions read
 * it. Services of higher layers are reached through DBHooks, and an empty hook is skipped or
 * replaced by a local fallback.
 */
#include "framework/data/uDB.h"
#include "framework/data/fwupdatethreads.h"

#include "engine/components/kvrcompdatabase.h"
#include "engine/components/kvrscript.h"
#include "engine/components/kvrstoredproc.h"
#include "framework/data/fwquery.h"
#include "framework/data/fwregsettings.h"
#include "framework/data/fwsysini.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uInputForms.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/component/cmpclock.h"
#include "platform/os/osfile.h"
#include "platform/settings/setinifile.h"
#include "platform/settings/setregistry.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"

#include <sys/stat.h>


namespace kvr {

// Set from the database's own state at the end of Connect and cleared early in Disconnect. It is
// separate from TfwDBObject::Connected(), which asks the database each time and also answers false
// once the application has terminated.
bool DatabaseConnected = false;

namespace {

std::unique_ptr<TfwDBObject> GDBObject;


std::u16string Title() { return Application().Title(); }

}  // namespace

// An Exception already holds its message in UTF-16; the what() text of other exceptions is
// converted from UTF-8.
std::u16string fwErrorText(const std::exception& E) {
  if (const auto* K = dynamic_cast<const Exception*>(&E)) return K->Message();
  return Utf8ToUtf16(E.what());
}

TfwDBHooks& DBHooks() {
  // A function-local static is built on first use, so hooks can be installed from other units'
  // static initialisers whatever their order.
  static TfwDBHooks Hooks;
  return Hooks;
}

// ---- TfwSession, TfwQraServerEngine ----

TfwSession::TfwSession(TComponent* AOwner) : TKVRSession(AOwner) {
  SetRemoteTimeout(7200);
  SetKeepTablesOpen(false);
  AfterDisconnect = [](TObject*) {};
}

TfwQraServerEngine::TfwQraServerEngine(TComponent* AOwner) : TKVREngine(AOwner) {
  SetServerName(SystemSettingsObject().QuorraDatabaseSettings().ServerName);
  SetConfigPath(u"");
  // Connect and CreateRemoteDatabaseComponents replace both of these values with much shorter ones
  // on the engine they build, so a change here does not reach those connections.
  SetServerDeadSessionExpiration(43200);
  SetServerSessionTimeout(43200);
}

const std::u16string& TfwQraServerEngine::EngineVersion() {
  // The text is built once and kept; a blank value counts as not built yet.
  if (Trim(FEngineVersion).empty()) FEngineVersion = FileVersionString() + u" (64bit-Exe)";
  return FEngineVersion;
}

// Each entry is written with a carriage return in front, so the text has no trailing separator and
// no line feeds. With character set 0 it begins "[Server Properties]", carriage return, "Character
// Set=0".
std::u16string TfwQraServerEngine::IniString() const {
  std::u16string Result = u"[Server Properties]";
  auto Line = [&](std::u16string_view Name, const std::u16string& Value) {
    Result += u'\r';
    Result += Name;
    Result += u'=';
    Result += Value;
  };
  Line(u"Character Set", IntToStr(CharacterSet()));
  Line(u"Catalog File Folder", ConfigPath());
  Line(u"Temp Tables Path", TempTablesPath());
  Line(u"Address", ServerAddress());
  Line(u"Port", IntToStr(ServerPort()));
  Line(u"Session Timeout", IntToStr(ServerSessionTimeout()));
  Line(u"Max Dead Sessions", IntToStr(ServerMaxDeadSessions()));
  Line(u"Dead Session Interval", IntToStr(ServerDeadSessionInterval()));
  Line(u"Dead Session Expiration", IntToStr(ServerDeadSessionExpiration()));
  Line(u"Job Category", ServerJobCategory());
  Line(u"Run Jobs", ServerRunJobs() ? u"-1" : u"0");
  Line(u"Thread Cache Size", IntToStr(ServerThreadCacheSize()));
  return Result;
}

// ---- TfwDBObject ----

TfwDBObject::TfwDBObject(TComponent* AOwner) : TComponent(AOwner) {}

TfwDBObject::~TfwDBObject() {
  // Must be set before Disconnect: with it, Disconnect neither waits for the threads nor closes
  // anything, and only clears DatabaseConnected.
  FDestroying = true;
  if (DatabaseConnected) Disconnect();
  // The owned components go in the inherited destructor, the data sets before the connection.
  if (FExecQ) FExecQ->CloseUnprepare();
  if (FLocalQ) FLocalQ->CloseUnprepare();
}

int32_t TfwDBObject::CharacterSet() {
  // A negative value means not set; it becomes 0 on first use and stays so.
  if (FCharacterSetInt < 0) FCharacterSetInt = 0;
  return FCharacterSetInt;
}

// ExecQ, Script and StoredProc all depend on this test, so they refuse work once the application
// is terminating, even over an open database.
bool TfwDBObject::Connected() const { return FDB != nullptr && !Application().Terminated() && FDB->Connected(); }

void TfwDBObject::SetConnected(bool Value) {
  if (FDB) FDB->SetConnected(Value);
}

std::u16string TfwDBObject::DatabaseName() const { return FDB ? FDB->Database() : std::u16string(); }
std::u16string TfwDBObject::SessionName() const { return FDB ? FDB->SessionName() : std::u16string(); }
std::u16string TfwDBObject::ConfigFolder() const { return FSess ? FSess->LocalConfigPath() : std::u16string(); }
std::u16string TfwDBObject::IPAddress() const { return FSess ? FSess->RemoteAddress() : std::u16string(); }

std::u16string TfwDBObject::ConnectionDetails() const {
  // A local session is described by its configuration folder, which is blank when there is no
  // session.
  if (FSess && FSess->SessionType() == TKVRSessionType::stRemote)
    return FormatValues(u"IP: %s Port: %d DBName: %s", FSess->RemoteAddress(), FSess->RemotePort(), DatabaseName());
  return ConfigFolder();
}

void TfwDBObject::SaveToStatementLog(const std::u16string& aText) {
  if (DBHooks().SaveToStatementLog) DBHooks().SaveToStatementLog(aText);
}

void TfwDBObject::Connect(std::u16string_view aApplicationTitle) {
  DebugTrace(u"Create Registry Reg object, and load basic settings. ");
  std::u16string AppTitle(Trim(aApplicationTitle));
  if (AppTitle.empty()) AppTitle = Title();
  auto* Reg = Make<TfwSysRegSettings>(this, AppTitle);
  // One missing value is enough to ask. A No goes on to connect with whatever the settings hold.
  if (Reg->DatabaseName.empty() || Reg->DatabasePassword.empty()) {
    if (GlobalDialogs()->SimpleCheck(
            FormatValues(u"Unable to find Registry settings for App \"%s\", do you want to set these now?", AppTitle)))
      Reg->ConfirmSettings();
  }
  // The signature is a secret shared by every installation: the trace leaves it out.
  DebugTrace(u"Reg create done, connecting to DB. IP: %s-%d, DBName: %s", Reg->RemoteIP, Reg->Port, Reg->DatabaseName);
  // Reg is freed on both ways out; it has an owner, so without the catch it would stay until this
  // object is destroyed.
  try {
    // The database name is passed twice: the second one becomes the session name.
    Connect(Reg->RemoteIP, Reg->DatabaseName, Reg->DatabaseName, Reg->DatabasePassword, Reg->DatabasePath(), Reg->Port,
            u"Administrator", Reg->Signature);
  } catch (...) {
    delete Reg;
    throw;
  }
  DebugTrace(u"Connecting to DB done.");
  delete Reg;
}

// Kept apart from MakeSessionComponents because CreateRemoteDatabaseComponents may reuse an
// existing engine while it still makes a new session and database.
void TfwDBObject::MakeComponents(std::u16string_view aSignature) {
  FEngine = Make<TfwQraServerEngine>(this);
  FEngine->SetSignature(aSignature);
}

void TfwDBObject::MakeSessionComponents() {
  FDB = Make<TKVRDatabase>(this);
  FSess = Make<TfwSession>(this);
  // The session is dropped unless the hook sets StayConnected to true; each time-out is counted
  // either way.
  FSess->OnRemoteTimeout = [this](TObject* Sender, bool& StayConnected) {
    ++TimeoutErrors;
    StayConnected = false;
    if (DBHooks().SessionRemoteTimeout) DBHooks().SessionRemoteTimeout(Sender, StayConnected);
  };
  FSess->SetSQLStmtCacheSize(250);
  FSess->SetFuncProcCacheSize(250);
  TimeoutErrors = 0;
}

void TfwDBObject::ApplySessionSettings(std::u16string_view aIPAddress, std::u16string_view aDBName,
                                       std::u16string_view aSessionName, std::u16string_view aPassword,
                                       std::u16string_view aConfigPath, int32_t aPort, std::u16string_view aUserName,
                                       std::u16string_view aSignature, bool aWithMessages) {
  // The address alone chooses the kind of session: blanks count as empty and give a local one.
  // Port, ping and the engine's server address are set only for a remote session.
  if (!Trim(aIPAddress).empty()) {
    if (aWithMessages)
      ShowTimedMessageFmt(u"\"%s\":\rConnecting to REMOTE database %s \rIP Address: %s Port: %d", Title(), aDBName,
                          aIPAddress, aPort);
    FSess->SetSessionType(TKVRSessionType::stRemote);
    FSess->SetRemoteAddress(aIPAddress);
    FSess->SetRemotePort(aPort);
    FSess->SetRemotePing(true);
    FSess->SetRemotePingInterval(20);
    FEngine->SetServerAddress(aIPAddress);
  } else {
    if (aWithMessages)
      ShowTimedMessageFmt(u"\"%s\":\rConnecting to LOCAL database %s \rPath: %s ", Title(), aDBName, aConfigPath);
    FSess->SetSessionType(TKVRSessionType::stLocal);
  }
  (void)aSessionName;
  (void)aPassword;
  (void)aUserName;
  (void)aSignature;
}

void TfwDBObject::Connect(std::u16string_view aIPAddress, std::u16string_view aDBName,
                          std::u16string_view aSessionName, std::u16string_view aPassword,
                          std::u16string_view aConfigPath, int32_t aPort, std::u16string_view aUserName,
                          std::u16string_view aSignature) {
  // A session left open by a failed database stage would otherwise serve this connect with the old
  // user and password.
  if (DatabaseConnected || (FSess != nullptr && FSess->Connected())) Disconnect();
  // Disconnect leaves FEngine null after a full teardown, which is the signal to build all three
  // components. Components that exist but were never connected are reused and only get new
  // settings.
  if (FEngine == nullptr) {
    MakeComponents(aSignature);
    MakeSessionComponents();
  }
  FEngine->SetConfigPath(aConfigPath);
  FEngine->SetName(u"KVREngine");
  FEngine->SetServerSessionTimeout(3000);
  FEngine->SetServerDeadSessionExpiration(60);
  FEngine->SetCharacterSet(CharacterSet());
  FSess->SetCharacterSet(CharacterSet());
  // Both properties get the same name here but serve different readers: queries bind to
  // DatabaseName, while this object's DatabaseName() reports Database.
  FDB->SetDatabaseName(aDBName);
  FDB->SetDatabase(aDBName);
  ApplySessionSettings(aIPAddress, aDBName, aSessionName, aPassword, aConfigPath, aPort, aUserName, aSignature, true);

  try {
    // Path, user, signatures, name and password all have to be in place before SetConnected(true),
    // which logs in with them.
    FSess->SetLocalConfigPath(aConfigPath);
    FSess->SetLoginUser(aUserName);
    FSess->SetRemoteSignature(aSignature);
    FSess->SetLocalSignature(aSignature);
    FSess->SetSessionName(aSessionName);
    FSess->SetLoginPassword(aPassword);
    FSess->SetConnected(true);
    ShowTimedMessage(u"Connected");
    DebugTrace(u"\"%s\" Completed Session Connect", ClassName());
  } catch (const std::exception& E) {
    ShowMessage(FormatValues(u"\"%s\" First stage Database Connection Error: \r%s\r%s", Title(),
                             u"Session Connection Failed LINE: uDB3784", fwErrorText(E)));
  }
  // Read back from the session, so that the database is bound to the name the session really
  // holds. It must precede opening the database.
  FDB->SetSessionName(FSess->SessionName());

  try {
    Clock().Sleep(200);
    DebugTrace(u"Directly before DB.Connect");
    FDB->SetConnected(true);
    // A database that stays closed without raising ends the connect here, with no query components
    // and no settings loaded. The session may still be open; the test at the top of Connect
    // catches that next time.
    if (!FDB->Connected()) {
      ShowMessage(FormatValues(u"\"%s\" First Stage Database Connection Error: \r%s\r%s", Title(),
                               u"DB-Singleton Connection Failed LINE: uDB3809", u""));
      DatabaseConnected = false;
      return;
    }
    DebugTrace(u"Directly after DB.Connect");
    DatabaseConnected = FDB->Connected();
    CreateQueryComponents();
    CheckStoreSignatures();
  } catch (const std::exception& E) {
    ShowMessage(FormatValues(u"\"%s\" First stage Database Connection Error: \r%s\r%s", Title(),
                             u"DB-Singleton Connection Failed LINE: uDB3405", fwErrorText(E)));
    // The exception may come from CreateQueryComponents or CheckStoreSignatures, after the
    // database opened, so the flag is taken from the database instead of being set to false.
    DatabaseConnected = FDB->Connected();
  }
  SystemSettingsObject().LoadSettings();
}

// Prepares the same components as Connect but opens neither session nor database, shows no
// connection messages and leaves DatabaseConnected alone. The engine settings are applied only
// when the engine is made here; an existing engine keeps its own.
void TfwDBObject::CreateRemoteDatabaseComponents(std::u16string_view aIPAddress, std::u16string_view aDBName,
                                                 std::u16string_view aSessionName, std::u16string_view aPassword,
                                                 std::u16string_view aConfigPath, int32_t aPort,
                                                 std::u16string_view aUserName, std::u16string_view aSignature) {
  if (FEngine == nullptr) {
    MakeComponents(aSignature);
    FEngine->SetConfigPath(aConfigPath);
    FEngine->SetName(u"KVREngine");
    FEngine->SetServerSessionTimeout(3000);
    FEngine->SetServerDeadSessionExpiration(60);
    FEngine->SetCharacterSet(CharacterSet());
  }
  MakeSessionComponents();
  FSess->SetCharacterSet(CharacterSet());
  FDB->SetDatabaseName(u"");
  FDB->SetDatabase(aDBName);
  ApplySessionSettings(aIPAddress, aDBName, aSessionName, aPassword, aConfigPath, aPort, aUserName, aSignature, false);
  FSess->SetLocalConfigPath(aConfigPath);
  FSess->SetLoginUser(aUserName);
  FSess->SetRemoteSignature(aSignature);
  FSess->SetLocalSignature(aSignature);
  FSess->SetSessionName(aSessionName);
  FSess->SetLoginPassword(aPassword);
  FDB->SetSessionName(FSess->SessionName());
  CreateQueryComponents();
}

// Only warns: one message for each distinct local store signature that differs from the session's,
// and the connection stays open. With "A" and "B" stored and "A" in the session, only "B" is
// reported.
void TfwDBObject::CheckStoreSignatures() {
  if (!FLocalQ) return;
  FLocalQ->RefreshData(
      u"SELECT DISTINCT Signature FROM Configuration.Stores WHERE Type = 'Local' AND Signature IS NOT NULL");
  // A query that did not open leaves nothing to compare, and the check ends silently.
  if (!FLocalQ->Active()) return;
  for (FLocalQ->First(); !FLocalQ->Eof(); FLocalQ->Next()) {
    const std::u16string Found = FLocalQ->Fields(0)->AsString();
    if (Found != FSess->RemoteSignature())
      ShowMessage(FormatValues(u"WARNING: Signature Conflicts exist in this installation\rSignature: \"%s\" found in "
                               u"installed database differs from App Signature: \"%s\" ",
                               Found, FSess->RemoteSignature()));
  }
  FLocalQ->CloseUnprepare();
}

void TfwDBObject::CreateQueryComponents() {
  FLocalQ = Make<TfwQuery>(this);
  if (FDB) {
    FLocalQ->SetSessionName(FDB->SessionName());
    // The names are taken from FDB, so it must have its session and database names before this
    // runs.
    FLocalQ->SetDatabaseName(FDB->DatabaseName());
  }
  DebugTrace(u"\"%s\" Completed \"CreateQueryComponents\"", ClassName());
}

TfwQuery* TfwDBObject::ExecQ() {
  if (!Connected()) throw Exception(u"Cannot access \"Execution Query\" Object as the database is not connected");
  if (FExecQ == nullptr) FExecQ = Make<TfwQuery>(this);
  return FExecQ;
}

TKVRScript* TfwDBObject::Script() {
  if (!Connected()) throw Exception(u"Database is not yet connected, cannot access SQL Script object.");
  // Made on first use and bound to the current names. Disconnect deletes it, so callers must not
  // keep the pointer across a reconnect; the same holds for the execution query and the stored
  // procedure.
  if (FScript == nullptr) {
    FScript = Make<TKVRScript>(this);
    FScript->SetSessionName(FDB->SessionName());
    FScript->SetDatabaseName(FDB->DatabaseName());
  }
  return FScript;
}

TKVRStoredProc* TfwDBObject::StoredProc() {
  if (!Connected()) throw Exception(u"Database is not yet connected, cannot access Stored Procedure Object.");
  if (FStoredProc == nullptr) {
    FStoredProc = Make<TKVRStoredProc>(this);
    FStoredProc->SetDatabaseName(FDB->DatabaseName());
    FStoredProc->SetSessionName(FDB->SessionName());
  }
  return FStoredProc;
}

void TfwDBObject::Disconnect() {
  // The workers run over the same engine, which the disconnect may stop.
  if (FThreadCaller != nullptr && !FDestroying) FThreadCaller->WaitForThreads();
  DatabaseConnected = false;
  // The flag is already cleared at this point. Without a connected session the components are left
  // as they are, for the next Connect to reuse.
  if (FDestroying || FSess == nullptr || !FSess->Connected()) return;
  if (FLocalQ) FLocalQ->CloseUnprepare();
  if (FExecQ) FExecQ->CloseUnprepare();
  FDB->CloseDataSets();
  // The data sets still listed by the database let go of the session name here, because the
  // session is deleted further down.
  for (int32_t I = 0; I < FDB->DataSetCount(); ++I) FDB->GetDataSet(I)->SetSessionName(u"");
  if (FScript) {
    FScript->Close();
    FScript->SetSessionName(u"");
  }
  if (FStoredProc) {
    FStoredProc->Close();
    FStoredProc->SetSessionName(u"");
  }
  // Runs while the database is still open, before the connection these objects work over is
  // closed.
  FreeSystemDBObjects();
  FDB->SetConnected(false);
  FDB->Close();
  FDB->SetSessionName(u"");
  FDB->SetDatabase(u"");
  FDB->SetDatabaseName(u"");
  // The logged-on user belongs to the connection, so the next one starts with none.
  FAuthorID = 0;
  FSecurityLevel = 0;
  FAuthorEmailAddress.clear();
  FSess->SetConnected(false);
  FSess->DropConnections();
  FSess->SetSessionName(u"");
  FEngine->Close();
  // Users go before what they use: queries, script and procedure, then session and database, and
  // the engine last. The pointers must be nulled, since Connect, the accessors and the lazy
  // creation all test them.
  delete FLocalQ;
  FLocalQ = nullptr;
  delete FExecQ;
  FExecQ = nullptr;
  delete FScript;
  FScript = nullptr;
  delete FStoredProc;
  FStoredProc = nullptr;
  delete FSess;
  FSess = nullptr;
  delete FDB;
  FDB = nullptr;
  delete FEngine;
  FEngine = nullptr;
  // These run last, when the connection is gone, so a hook may free its caches but cannot read the
  // database through this object.
  for (const std::function<void()>& Free : DBHooks().FreeGlobalObjects)
    if (Free) Free();
}

// ---- Picking a database ----

namespace {

// Marks a password in the settings file as encrypted. PickDatabase writes it in front of the
// encrypted text and strips it before decrypting; a value without it is taken as plain text.
constexpr std::u16string_view SScrambled = u"kvrenc:";
constexpr uint16_t SPasswordKey = 17;

// Keeps the final slash so that a file name can be appended directly: "/a/b/reg.ini" gives
// "/a/b/", and a name without a slash gives an empty string.
std::u16string FolderOf(const std::u16string& FileName) {
  const size_t At = FileName.find_last_of(u'/');
  return At == std::u16string::npos ? std::u16string() : FileName.substr(0, At + 1);
}

}  // namespace

std::u16string DatabaseSettingsFileName() { return FolderOf(RegistryFileName()) + u"DatabaseSettings.ini"; }

void TfwDBObject::PickDatabase() {
  const std::u16string FileName = DatabaseSettingsFileName();
  OSForceDirectories(FolderOf(FileName));
  TIniFile Ini(FileName);
  // The form is filled only when it is first made. Later calls show what it last held, not the
  // current connection or the file.
  if (DBSettingsForm == nullptr) {
    DBSettingsForm = Make<TfwDBSettingsForm>(this);
    // A current database takes precedence over the saved file. A non-empty name implies that FDB
    // exists, and MakeSessionComponents makes FSess along with it, so FSess can be used here.
    if (!DatabaseName().empty()) {
      DBSettingsForm->SetDatabaseName(DatabaseName());
      DBSettingsForm->SetConfigFolder(ConfigFolder());
      DBSettingsForm->SetDBPassword(FSess->LoginPassword());
      DBSettingsForm->SetPort(FSess->RemotePort());
      DBSettingsForm->SetRemoteIP(FSess->RemoteAddress());
    } else {
      DBSettingsForm->SetDatabaseName(Ini.ReadString(u"", u"DatabaseName", u""));
      DBSettingsForm->SetConfigFolder(Ini.ReadString(u"", u"ConfigFolder", u""));
      std::u16string Password = Ini.ReadString(u"", u"LoginPassword", u"");
      if (Password.rfind(SScrambled, 0) == 0)
        Password = FrameworkFunctions()->DecryptStr(Password.substr(SScrambled.size()), SPasswordKey);
      DBSettingsForm->SetDBPassword(Password);
      DBSettingsForm->SetPort(Ini.ReadInteger(u"", u"RemotePort", fwDefaultServerPort));
      DBSettingsForm->SetRemoteIP(Ini.ReadString(u"", u"RemoteAddress", u""));
    }
  }
  // Closing without applying is enabled here only when the form already names a database.
  if (!DBSettingsForm->DatabaseName().empty()) DBSettingsForm->CloseButton->SetEnabled(true);
  DBSettingsForm->ShowModal();
  // Without Apply the current connection and the saved file both stay untouched.
  if (!DBSettingsForm->Apply) return;
  if (FDB != nullptr && FSess != nullptr && FSess->Connected()) Disconnect();
  const std::u16string Name = DBSettingsForm->DatabaseName();
  const std::u16string Password = DBSettingsForm->DBPassword();
  const std::u16string Folder = DBSettingsForm->ConfigFolder();
  const std::u16string Address = DBSettingsForm->RemoteIP();
  const int32_t Port = DBSettingsForm->Port();
  Connect(Address, Name, Name, Password, Folder, Port, u"Administrator", fwBuiltInSignature);
  ShowTimedMessage(u"Done");
  // Saving is separate from connecting: a failure to write costs only the remembered settings, and
  // the user is told.
  try {
    Ini.WriteString(u"", u"DatabaseName", Name);
    Ini.WriteString(u"", u"ConfigFolder", Folder);
    Ini.WriteString(u"", u"LoginPassword",
                    std::u16string(SScrambled) + FrameworkFunctions()->EncryptStr(Password, SPasswordKey));
    Ini.WriteInteger(u"", u"RemotePort", Port);
    Ini.WriteString(u"", u"RemoteAddress", Address);
    // An older file may have been readable by others; it holds a password.
    chmod(Utf16ToUtf8(FileName).c_str(), S_IRUSR | S_IWUSR);
  } catch (const std::exception&) {
    ShowMessage(u"Unable to write to ini, due to Operating system limitations, your settings will not be saved, sorry");
  }
}

// ---- Accessors ----

void DBUnitInitialization() { DebuggerOutput(u"uDB Initialization"); }

// Disconnects but does not free the object; FreeDBObject does that.
void DBUnitFinalization() {
  if (DatabaseConnected && GDBObject) GDBObject->Disconnect();
  DebuggerOutput(u"uDB Finalization");
}

TfwDBObject* DBObject() {
  // Made without an owner because the unique_ptr frees it. A call after FreeDBObject makes a new,
  // unconnected object.
  if (!GDBObject) GDBObject = std::make_unique<TfwDBObject>(nullptr);
  return GDBObject.get();
}

void FreeDBObject() {
  // As the unit's end: a connected object disconnects first (its destructor only clears the flag), so
  // the system objects and global caches over its connection go with it.
  if (GDBObject && DatabaseConnected) GDBObject->Disconnect();
  GDBObject.reset();
}

TfwQuery* ExecQ() { return DBObject()->ExecQ(); }

// Answers with text in every branch shown here; in the local fallback, failures are returned as
// their message instead of being raised.
std::u16string ExecSQL(std::u16string_view aSQLString) {
  if (!DatabaseConnected) return u"Not connected to database, unable to run query";
  const std::u16string SQL(aSQLString);
  // True only when the text starts with upper-case "SCRIPT": "SCRIPT BEGIN" becomes " SCRIPT
  // BEGIN" and matches, while "script" or a text with a leading space does not and runs as a plain
  // statement.
  const bool IsScript = (u" " + SQL).rfind(u" SCRIPT", 0) == 0;
  TfwDBHooks& Hooks = DBHooks();
  // Each kind has its own hook, so with only one installed the other kind still runs through the
  // fallback below.
  if (IsScript && Hooks.ExecScript) return Hooks.ExecScript(SQL);
  if (!IsScript && Hooks.ExecData) return Hooks.ExecData(SQL);
  // Without the statement services: run it here and answer the engine's message on failure.
  try {
    if (IsScript)
      DBObject()->DB()->ExecuteScript(SQL);
    else
      DBObject()->DB()->Execute(SQL);
    return IsScript ? u"Script executed ok" : u"SQL Executed OK";
  } catch (const std::exception& E) {
    return fwErrorText(E);
  }
}

}  // namespace kvr
