// The database object: registry settings written on first use, the database list, local and remote
// connections, what a failed connection reports, and what Disconnect leaves behind.
#include "tests/framework/data/fw_dbfixtures.h"

#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/settings/setregistry.h"

#include <algorithm>
#include <functional>

namespace kvr::test {
namespace {

using DBObjectTest = FrameworkDBTest;

// SetUp copies the template installation that the framework's script built once for the whole test
// program, so this test inspects that script's result and builds nothing itself. The two inserts
// supply rows for the lookup routines.
TEST_F(DBObjectTest, DatabaseScriptBuildsTheTablesAndRoutines) {
  ConnectLocal();
  ASSERT_TRUE(DBObject()->Connected());
  TfwQuery* Q = ExecQ();
  Run(u"INSERT INTO Types (Name, LinkTable) VALUES ('Person', 'STAFF'), ('Report', 'RESOURCES')");
  Run(u"INSERT INTO Organisations (Name, SystemCompany) VALUES ('Other', FALSE), ('Ours', TRUE)");
  // Both UID() calls sit in one row and must still give different, consecutive values. OID gives
  // 2, the place of the organisation inserted with SystemCompany TRUE. TypeID('report') finds
  // 'Report', the second type, whatever the case of its letters, and a name that is not there
  // gives 0, not an error.
  Q->RefreshData(u"SELECT UID() AS A, UID() AS B, OID('Staff') AS O, TypeID('report') AS T, TypeID('none') AS N");
  ASSERT_TRUE(Q->DataPresent());
  EXPECT_EQ(Q->Fields(0)->AsInteger(), 100000000);
  EXPECT_EQ(Q->Fields(1)->AsInteger(), 100000001);
  EXPECT_EQ(Q->Fields(2)->AsInteger(), 2);
  EXPECT_EQ(Q->Fields(3)->AsInteger(), 2);
  EXPECT_EQ(Q->Fields(4)->AsInteger(), 0);
  // The generator's row holds the next value to hand out. After 100000000 and 100000001 it must
  // stand at 100000002, so a value taken anywhere else in between would fail here.
  Q->RefreshData(u"SELECT UID, NextMaxUID FROM SystemDB.UIDGenerator");
  ASSERT_TRUE(Q->DataPresent());
  EXPECT_EQ(Q->Fields(0)->AsInteger(), 100000002);
  const char16_t* Tables[] = {u"Staff", u"Organisations", u"EmailAddresses", u"Phones", u"Countries", u"FileNotes",
                              u"ChangeLog", u"CIS", u"EditHistory", u"BusinessObjects", u"Resources", u"HelpItems",
                              u"Images", u"SystemDB.ConfigurationSettings", u"SystemDB.ApplicationActivities"};
  // Only the opening of each query counts. A missing table leaves the query inactive, and the
  // message then names the table.
  for (const char16_t* Table : Tables) {
    Q->RefreshData(u"SELECT COUNT(*) FROM " + std::u16string(Table));
    EXPECT_TRUE(Q->Active()) << U8(Table);
  }
}

TEST_F(DBObjectTest, FirstLoadWritesTheDefaultKeyAndPortFollowsTheAddress) {
  {
    // SetUp has pointed the per-user registry file at the scratch folder, so no key exists yet.
    // SaveSettings is never called here: what R reads below was written by the settings object
    // itself.
    TfwSysRegSettings Reg(nullptr, u"ZTSys");
    EXPECT_EQ(U8(Reg.DatabaseName), "Data");
    EXPECT_EQ(U8(Reg.DatabasePassword), U8(fwDefaultDatabasePassword));
  }
  TRegistry R;
  // With false the key is not created when missing, so the opening itself proves that the key was
  // written.
  ASSERT_TRUE(R.OpenKey(u"\\SOFTWARE\\Quorra\\ZTSys", false));
  EXPECT_EQ(U8(R.ReadString(u"DatabaseName")), "Data");
  EXPECT_EQ(U8(R.ReadString(u"RemoteIP")), "127.0.0.1");
  EXPECT_EQ(R.ReadInteger(u"Port"), 12010);
  EXPECT_EQ(U8(R.ReadString(u"Signature")), U8(fwBuiltInSignature));
  EXPECT_EQ(U8(R.ReadString(u"DatabasePath")), U8(FrameworkFunctions()->ApplicationPath() + u"Database"));
  // The password is stored encrypted, and the number passed to EncryptStr and DecryptStr is part
  // of the result: 5 goes with ZTSys and 8 with ZTICOSys. The same default password therefore
  // gives two different DBP texts, each readable only with its own number.
  const std::u16string DBP = R.ReadString(u"DBP");
  EXPECT_EQ(U8(DBP), U8(FrameworkFunctions()->EncryptStr(fwDefaultDatabasePassword, 5)));
  {
    TfwSysRegSettings Other(nullptr, u"ZTICOSys");
  }
  ASSERT_TRUE(R.OpenKey(u"\\SOFTWARE\\Quorra\\ZTICOSys", false));
  EXPECT_NE(U8(R.ReadString(u"DBP")), U8(DBP));
  EXPECT_EQ(U8(FrameworkFunctions()->DecryptStr(R.ReadString(u"DBP"), 8)), U8(fwDefaultDatabasePassword));

  // Port: 0 without an address whatever is stored; 12010 for a missing or text value with one.
  struct {
    const char16_t* Address;
    int Stored;  // -1: missing, -2: a text value
    int32_t Port;
  } Cases[] = {{u"", 5000, 0}, {u"10.0.0.2", -1, 12010}, {u"10.0.0.2", -2, 12010}, {u"10.0.0.2", 4000, 4000}};
  // Each case rewrites the stored values first and then builds a new settings object, because the
  // values are read when the object is made.
  for (const auto& Case : Cases) {
    ASSERT_TRUE(R.OpenKey(u"\\SOFTWARE\\Quorra\\ZTSys", false));
    R.WriteString(u"RemoteIP", Case.Address);
    // The value must go first. Otherwise the case with -1 would still find a Port left by the case
    // before or by the defaults, and would not test a missing value.
    R.DeleteValue(u"Port");
    if (Case.Stored >= 0) R.WriteInteger(u"Port", Case.Stored);
    if (Case.Stored == -2) R.WriteString(u"Port", u"abc");
    TfwSysRegSettings Reg(nullptr, u"ZTSys");
    EXPECT_EQ(Reg.Port, Case.Port) << U8(Case.Address) << " " << Case.Stored;
  }
}

// The list is one text in which each entry has a space before it and a comma after it. "
// DataArchive," holds the letters of "Data" but not the whole entry " Data,", so Data is appended.
// "data" counts as the "Data" already there, so the list stays as it was.
TEST_F(DBObjectTest, DatabasesListAppendsWholeEntriesOnce) {
  struct {
    const char16_t* Before;
    const char16_t* Name;
    const char16_t* After;
  } Cases[] = {{u" Data,", u"Arch", u" Data, Arch,"},
               {u" DataArchive,", u"Data", u" DataArchive, Data,"},
               {u" Data, Arch,", u"Arch", u" Data, Arch,"},
               {u" Data, Arch,", u"data", u" Data, Arch,"}};
  for (const auto& Case : Cases) {
    TRegistry R;
    // The list lies in the parent key, shared by the titles below it, and not in the key ZTSys.
    // True creates that key if it is missing.
    ASSERT_TRUE(R.OpenKey(u"\\SOFTWARE\\Quorra", true));
    R.WriteString(u"Databases", Case.Before);
    TfwSysRegSettings Reg(nullptr, u"ZTSys");
    // Only the name is changed after loading; SaveSettings then has to merge it into the list
    // written above.
    Reg.DatabaseName = Case.Name;
    Reg.SaveSettings();
    ASSERT_TRUE(R.OpenKey(u"\\SOFTWARE\\Quorra", false));
    EXPECT_EQ(U8(R.ReadString(u"Databases")), U8(Case.After)) << U8(Case.Name);
  }
}

TEST_F(DBObjectTest, ConnectLocallyAndDisconnect) {
  ConnectLocal();
  EXPECT_TRUE(DatabaseConnected);
  EXPECT_TRUE(DBObject()->Connected());
  // For a local connection the details are the configuration folder, as there is no server address
  // to show.
  EXPECT_EQ(U8(DBObject()->ConnectionDetails()), U8(ConfigPath()));
  EXPECT_EQ(U8(DBObject()->DatabaseName()), "Data");
  EXPECT_EQ(U8(ExecSQL(u"INSERT INTO Countries (Name) VALUES ('Chile')")), "SQL Executed OK");
  // The global settings were loaded from the (empty) settings store: the default text.
  EXPECT_EQ(SystemSettingsObject().BusinessObjectsColor, 0xFDDBEB);
  // Written before the disconnect and read again after the second connect at the end, so the value
  // must have reached the database and not just lived in the SysIni object.
  SysIni()->WriteString(u"Globals", u"X", u"1", false);
  // A value other than 0, so that the check after Disconnect can see the author being reset.
  DBObject()->SetAuthorID(7);
  DBObject()->Disconnect();
  EXPECT_FALSE(DatabaseConnected);
  EXPECT_EQ(DBObject()->AuthorID(), 0);
  EXPECT_EQ(DBObject()->Engine(), nullptr);
  EXPECT_EQ(DBObject()->Sess(), nullptr);
  // While disconnected the accessors differ: ExecQ and SystemDB raise, whereas ExecSQL returns its
  // complaint as text. ADD_FAILURE only records the failure, so the handler below is entered for a
  // raised Exception alone.
  try {
    ExecQ();
    ADD_FAILURE() << "ExecQ while disconnected";
  } catch (const Exception& E) {
    EXPECT_EQ(U8(E.Message()), "Cannot access \"Execution Query\" Object as the database is not connected");
  }
  EXPECT_EQ(U8(ExecSQL(u"SELECT 1")), "Not connected to database, unable to run query");
  EXPECT_THROW(SystemDB(), Exception);
  // A second connect builds everything again.
  ConnectLocal();
  // Connecting again after Disconnect must work on the same database object, whose engine and
  // session were null a moment ago.
  ASSERT_TRUE(DBObject()->Connected());
  EXPECT_EQ(U8(SysIni()->ReadString(u"Globals", u"X", u"", false)), "1");
}

// What the components raise for a database the configuration lacks, and for a wrong password.
std::u16string EngineFailure(const std::function<void()>& Call) {
  // This text stays when Call raises nothing. The caller checks for it before using the result as
  // an expected message.
  std::u16string Result = u"(nothing raised)";
  try {
    Call();
  } catch (const std::exception& E) {
    Result = fwErrorText(E);
  }
  // The database object sets the engine up itself.
  GlobalEngine()->Close();
  return Result;
}

TEST_F(DBObjectTest, FailedConnectionsReportTheirStage) {
  // The expected text is taken from the components themselves, so the test does not depend on the
  // engine's wording. Session and database find each other through the shared session name
  // "Probe". The database is declared last and so is destroyed first, while its session still
  // exists.
  const std::u16string MissingError = EngineFailure([&] {
    auto Session = std::make_unique<TKVRSession>(nullptr);
    Session->SetSessionName(u"Probe");
    Session->SetCharacterSet(0);
    Session->SetLoginUser(u"Administrator");
    Session->SetLoginPassword(KVRDefaultAdminPassword);
    Session->SetLocalConfigPath(ConfigPath());
    auto Database = std::make_unique<TKVRDatabase>(nullptr);
    Database->SetSessionName(u"Probe");
    Database->SetDatabaseName(u"Nowhere");
    Database->SetDatabase(u"Nowhere");
    Database->Open();
  });
  // Here opening the session is enough, because the password is refused before any database is
  // involved.
  const std::u16string PasswordError = EngineFailure([&] {
    auto Session = std::make_unique<TKVRSession>(nullptr);
    Session->SetSessionName(u"Probe");
    Session->SetCharacterSet(0);
    Session->SetLoginUser(u"Administrator");
    Session->SetLoginPassword(u"wrong");
    Session->SetLocalConfigPath(ConfigPath());
    Session->Open();
  });
  // Without these checks the placeholder text could end up in the dialog messages expected below,
  // and the failure would point at the wrong place.
  ASSERT_NE(U8(MissingError), "(nothing raised)");
  ASSERT_NE(U8(PasswordError), "(nothing raised)");

  // A database the configuration lacks: the engine's message under uDB3405; the settings still load.
  SystemSettingsObject().GUIFontSize = 99;
  ScriptedDialogs().Expect(dkMessage, u"\"ZTSys\" First stage Database Connection Error: \rDB-Singleton Connection "
                                      u"Failed LINE: uDB3405\r" + MissingError);
  DBObject()->Connect(u"", u"Nowhere", u"Nowhere", KVRDefaultAdminPassword, ConfigPath(), 0, u"Administrator",
                      fwBuiltInSignature);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_FALSE(DBObject()->Connected());
  EXPECT_FALSE(DatabaseConnected);
  // GUIFontSize was set to 99 before the attempt, so 10 can only come from a reload of the
  // settings.
  EXPECT_EQ(SystemSettingsObject().GUIFontSize, 10);

  // A retry with a wrong password reuses the components: the session stage fails under uDB3784, and the
  // database then cannot open.
  ScriptedDialogs().Expect(dkMessage, u"\"ZTSys\" First stage Database Connection Error: \rSession Connection Failed "
                                      u"LINE: uDB3784\r" + PasswordError);
  // One Connect gives two messages in this case. The second again carries the password error and
  // not the missing-database one, since "Data" does exist in the configuration.
  ScriptedDialogs().Expect(dkMessage, u"\"ZTSys\" First stage Database Connection Error: \rDB-Singleton Connection "
                                      u"Failed LINE: uDB3405\r" + PasswordError);
  const size_t Before = ScriptedDialogs().Records().size();
  DBObject()->Connect(u"", u"Data", u"Data", u"wrong", ConfigPath(), 0, u"Administrator", fwBuiltInSignature);
  EXPECT_FALSE(DatabaseConnected);
  EXPECT_FALSE(DBObject()->Connected());
  // Exactly two more dialogs than before: neither stage may stay silent, and nothing further may
  // be shown.
  EXPECT_EQ(ScriptedDialogs().Records().size(), Before + 2);
}

TEST_F(DBObjectTest, ConnectByTitleReadsTheRegistryAndKeepsTheSignatureOutOfTheTrace) {
  {
    // These values are what Connect by title has to find. The empty address with port 0 makes the
    // connection local, and the path points at the scratch configuration.
    TfwSysRegSettings Reg(nullptr, u"ZTSys");
    Reg.RemoteIP = u"";
    Reg.Port = 0;
    Reg.SetDatabasePath(ConfigPath());
    Reg.DatabasePassword = KVRDefaultAdminPassword;
    Reg.Signature = fwBuiltInSignature;
    Reg.SaveSettings();
  }
  std::vector<std::u16string> Trace;
  // The sink holds Trace by reference, so the old one must be back before Trace goes. No assertion
  // that could leave the test early stands between the two calls.
  TfwTraceSink Old = SetDebugTraceSink([&](const std::u16string& Line) { Trace.push_back(Line); });
  // A title of one space still leads to the settings saved above under ZTSys, which is also the
  // application title given in SetUp.
  DBObject()->Connect(u" ");
  SetDebugTraceSink(std::move(Old));
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_TRUE(DBObject()->Connected());
  EXPECT_EQ(U8(DBObject()->ConnectionDetails()), U8(ConfigPath()));
  bool SawConnectLine = false;
  for (const std::u16string& Line : Trace) {
    EXPECT_EQ(Line.find(fwBuiltInSignature), std::u16string::npos) << U8(Line);
    // "IP: -0" is the empty address, a dash and port 0. Finding this line also proves that the
    // trace was collected, without which the signature check above would pass on an empty list.
    if (Line.find(u"Reg create done, connecting to DB. IP: -0, DBName: Data") != std::u16string::npos)
      SawConnectLine = true;
  }
  EXPECT_TRUE(SawConnectLine);
}

// The same services object is asked before, during and after the connection. Without one its ExecQ
// and NewQuery return null, unlike the global ExecQ, which raises, so callers have to test the
// pointer.
TEST_F(DBObjectTest, InstalledServicesFollowTheConnection) {
  TfwFrameworkServices& Services = FrameworkServices();
  EXPECT_FALSE(Services.DBConnected());
  EXPECT_EQ(Services.ExecQ(), nullptr);
  EXPECT_EQ(Services.NewQuery(), nullptr);
  ConnectLocal();
  EXPECT_TRUE(Services.DBConnected());
  EXPECT_EQ(U8(Services.DatabaseName()), "Data");
  EXPECT_EQ(U8(Services.EngineVersion()), "0.0.0.0 (64bit-Exe)");
  Run(u"INSERT INTO Countries (Name, Code) VALUES ('Chile', 'CL'), ('Peru', 'PE')");
  TfwQueryRunner* Shared = Services.ExecQ();
  ASSERT_NE(Shared, nullptr);
  // The parameter is bound by name. Peru was inserted second, so its generated ID is 2, and as one
  // row matches, a single Next reaches the end.
  ASSERT_TRUE(Shared->Execute(u"SELECT Name, ID FROM Countries WHERE Code = :Code", {{u"Code", u"PE"}}));
  EXPECT_EQ(U8(Shared->AsString(0)), "Peru");
  EXPECT_EQ(Shared->AsInteger(1), 2);
  Shared->Next();
  EXPECT_TRUE(Shared->Eof());
  // NewQuery hands over a runner that the caller owns, separate from the shared one. Refresh
  // raises on a table that does not exist.
  std::unique_ptr<TfwQueryRunner> Own = Services.NewQuery();
  ASSERT_NE(Own, nullptr);
  EXPECT_THROW(Own->Refresh(u"SELECT * FROM Nowhere"), std::exception);
  // The dialogs read the same settings object the data layer loads.
  EXPECT_EQ(&SystemSettings(), static_cast<TfwSystemSettings*>(&SystemSettingsObject()));
  EXPECT_EQ(SystemSettings().GUIFontSize, 10);
  DBObject()->Disconnect();
  EXPECT_EQ(Services.ExecQ(), nullptr);
}

TEST_F(DBObjectTest, UnitEndDisconnects) {
  std::vector<std::u16string> Trace;
  // The sink goes in before the initialization call, since that call writes the first line the
  // test looks for.
  TfwTraceSink Old = SetDebugTraceSink([&](const std::u16string& Line) { Trace.push_back(Line); });
  DBUnitInitialization();
  ConnectLocal();
  ASSERT_TRUE(DatabaseConnected);
  DBUnitFinalization();
  SetDebugTraceSink(std::move(Old));
  EXPECT_FALSE(DatabaseConnected);
  EXPECT_EQ(DBObject()->Sess(), nullptr);
  // front() and back() need a filled list, and two entries at least keep the first and last lines
  // from being the same one.
  ASSERT_GE(Trace.size(), 2u);
  EXPECT_EQ(U8(Trace.front()), "uDB Initialization");
  EXPECT_EQ(U8(Trace.back()), "uDB Finalization");
}

// The global caches over the connection go with the object: freeing a connected one disconnects it.
TEST_F(DBObjectTest, FreeingAConnectedObjectDisconnectsItFirst) {
  ConnectLocal();
  ASSERT_TRUE(DatabaseConnected);
  int32_t Freed = 0;
  std::vector<std::function<void()>>& Hooks = DBHooks().FreeGlobalObjects;
  // The hook refers to the local counter. It has to be taken off before the test ends, because
  // TearDown frees the database object again when that counter no longer exists.
  Hooks.push_back([&] { ++Freed; });
  FreeDBObject();
  Hooks.pop_back();
  // Exactly one call: the disconnect made while freeing must not run the hooks a second time.
  EXPECT_EQ(Freed, 1);
  EXPECT_FALSE(DatabaseConnected);
}

TEST_F(DBObjectTest, ServerIniStringHasThirteenLines) {
  ConnectLocal();
  const std::u16string Text = DBObject()->Engine()->IniString();
  // rfind with position 0 looks at the start of the text only, so a result of 0 means that the
  // text begins with these lines.
  EXPECT_EQ(U8(Text).rfind("[Server Properties]\rCharacter Set=0\rCatalog File Folder=", 0), 0u) << U8(Text);
  // The carriage returns separate the lines and do not end them: 12 separators with none after the
  // last line make 13 lines.
  EXPECT_EQ(std::count(Text.begin(), Text.end(), u'\r'), 12);
  EXPECT_NE(Text.back(), u'\r');
  EXPECT_NE(U8(Text).find("\rRun Jobs="), std::string::npos);
  EXPECT_EQ(U8(DBObject()->Engine()->EngineVersion()), "0.0.0.0 (64bit-Exe)");
}

}  // namespace
}  // namespace kvr::test
