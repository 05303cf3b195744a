#include "engine/local/kvrconfigtables.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "db_fixtures.h"
#include "engine/base/kvrenv.h"
#include "engine/base/kvrstredit.h"
#include "engine/catalog/kvrjob.h"
#include "engine/catalog/kvrmodule.h"
#include "engine/catalog/kvrtable.h"
#include "store_fixtures.h"
#include "tests/base/kvr_test_process.h"
#include "tests/catalog/module_fixtures.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;

// A session that defines the configuration information tables (or not).
class TInfoSession : public TKVRLocalSessionManager {
 public:
  TInfoSession(TKVREngineManager& Engine, bool CreateConfigInformation)
      : TKVRLocalSessionManager(Engine, false, CreateConfigInformation) {}
  void FreeCachedStatementManagers(std::u16string_view) override {}
  void FreeCachedProcedureManagers(std::u16string_view) override {}
};

class TRows : public TKVRInfoRowSink {
 public:
  void AddRow(const TKVRInfoRow& Row) override { Rows.push_back(Row); }
  std::vector<TKVRInfoRow> Rows;
};

std::string Text(const TKVRInfoRow& Row, std::u16string_view Column) {
  const TKVRInfoValue& V = Row.Get(Column);
  if (std::holds_alternative<std::monostate>(V)) return "NULL";
  if (const auto* S = std::get_if<std::u16string>(&V)) return Utf16ToUtf8(*S);
  if (const auto* I = std::get_if<int64_t>(&V)) return std::to_string(*I);
  if (const auto* B = std::get_if<bool>(&V)) return *B ? "true" : "false";
  return "?";
}

class ConfigTablesTest : public ::testing::Test {
 protected:
  TKVREngineManager Engine;
  TScratchFolder Folder;
  std::unique_ptr<TInfoSession> Session;

  void SetUp() override {
    Engine.Open();
    Session = NewSession(true, csAnsi, "/");
  }

  std::unique_ptr<TInfoSession> NewSession(bool WithTables, int32_t CharacterSet, const std::string& Sub) {
    auto S = std::make_unique<TInfoSession>(Engine, WithTables);
    fs::create_directories(Folder.Path() + Sub);
    S->Settings().SetConfigPath(Utf8ToUtf16(Folder.Path() + Sub));
    S->Settings().SetCharacterSet(CharacterSet);
    S->Open(u"host:1", u"S", u"");
    return S;
  }

  std::vector<TKVRInfoRow> Read(std::u16string_view Table, TKVRLocalSessionManager* S = nullptr) {
    if (!S) S = Session.get();
    TKVRBaseTable* T = S->InformationTable(Table);
    EXPECT_NE(T, nullptr) << Utf16ToUtf8(std::u16string(Table));
    TRows Rows;
    if (T) S->PopulateInformationRows(*T, Rows);
    return Rows.Rows;
  }
  std::vector<std::string> Names(std::u16string_view Table) {
    std::vector<std::string> Result;
    for (const TKVRInfoRow& Row : Read(Table)) Result.push_back(Text(Row, u"Name"));
    return Result;
  }
  void LoginAdmin() { Session->Login(u"Administrator", KVRDefaultAdminPassword); }
  fs::path StoreFolder(const std::string& Name) { return fs::path(Folder.Path()) / Name; }
};

TEST_F(ConfigTablesTest, TheTwentyNineTablesExistOnlyWhenAsked) {
  for (std::u16string_view Name : KVRConfigInformationTables) {
    TKVRBaseTable* Table = Session->InformationTable(Name);
    ASSERT_NE(Table, nullptr) << Utf16ToUtf8(std::u16string(Name));
    EXPECT_TRUE(Table->SystemObject());
    EXPECT_TRUE(Table->ReadOnly());
    EXPECT_EQ(Table->TableLoadClass()->Name, Name);
    // __RowID, then the definition's columns.
    EXPECT_EQ(Table->Columns().Count(), 1 + static_cast<int32_t>(Table->TableLoadClass()->Columns.size()));
  }
  EXPECT_EQ(std::size(KVRConfigInformationTables), 29u);
  EXPECT_TRUE(Session->InformationTable(u"Backups")->AlwaysLoadTable());
  EXPECT_TRUE(Session->InformationTable(u"Backups")->NonCatalogTableLoad());
  EXPECT_TRUE(Session->InformationTable(u"Jobs")->AlwaysLoadTable());
  EXPECT_FALSE(Session->InformationTable(u"Jobs")->NonCatalogTableLoad());
  EXPECT_FALSE(Session->InformationTable(u"Users")->AlwaysLoadTable());

  auto Without = NewSession(false, csAnsi, "/plain/");
  for (std::u16string_view Name : KVRConfigInformationTables)
    EXPECT_EQ(Without->InformationTable(Name), nullptr) << Utf16ToUtf8(std::u16string(Name));
}

TEST_F(ConfigTablesTest, DataTypesListTheBuiltInTypes) {
  struct TType {
    std::string Name;
    int32_t Type, SubType, BinarySize;
  } Expected[] = {
      {"Char", 1, 130, 0},  {"VarChar", 1, 0, 0},  {"GUID", 1, 140, 0},    {"Byte", 2, 130, 0},
      {"VarByte", 2, 0, 0}, {"BLOB", 3, 0, 0},     {"CLOB", 3, 150, 0},    {"Boolean", 4, 0, 1},
      {"SmallInt", 5, 0, 2}, {"Integer", 6, 0, 4}, {"BigInt", 7, 0, 8},    {"Float", 8, 0, 8},
      {"Decimal", 9, 0, 8}, {"Date", 10, 0, 4},    {"Time", 11, 0, 4},     {"Timestamp", 12, 0, 8},
      {"Interval Year", 13, 4, 4}, {"Interval Year To Month", 13, 6, 4}, {"Interval Month", 13, 2, 4},
      {"Interval Day", 14, 128, 8}, {"Interval Day To Hour", 14, 192, 8}, {"Interval Day To Minute", 14, 224, 8},
      {"Interval Day To Second", 14, 240, 8}, {"Interval Day To MSecond", 14, 248, 8},
      {"Interval Hour", 14, 64, 8}, {"Interval Hour To Minute", 14, 96, 8}, {"Interval Hour To Second", 14, 112, 8},
      {"Interval Hour To MSecond", 14, 120, 8}, {"Interval Minute", 14, 32, 8},
      {"Interval Minute To Second", 14, 48, 8}, {"Interval Minute To MSecond", 14, 56, 8},
      {"Interval Second", 14, 16, 8}, {"Interval Second To MSecond", 14, 24, 8}, {"Interval MSecond", 14, 8, 8},
  };
  TKVRDataTypes& Types = Session->Config()->DataTypes();
  ASSERT_EQ(Types.Count(), static_cast<int32_t>(std::size(Expected)));
  const std::vector<TKVRInfoRow> Rows = Read(u"DataTypes");
  ASSERT_EQ(Rows.size(), std::size(Expected));
  for (size_t I = 0; I < Rows.size(); ++I) {
    const TType& E = Expected[I];
    TKVRDataType* Type = Types.GetDataType(static_cast<int32_t>(I));
    EXPECT_EQ(Utf8(Type->Name()), E.Name);
    EXPECT_EQ(Type->DataType(), E.Type) << E.Name;
    EXPECT_EQ(Type->SubType(), E.SubType) << E.Name;
    EXPECT_EQ(Text(Rows[I], u"Name"), E.Name);
    EXPECT_EQ(Text(Rows[I], u"BinarySize"), std::to_string(E.BinarySize)) << E.Name;
  }
  EXPECT_EQ(Text(Rows[23], u"Description"),
            "Interval between two dates in days, hours, minutes, seconds, and milliseconds");
  EXPECT_EQ(Text(Rows[12], u"Description"), "Fixed-point numeric type with a maximum scale of 4");
}

TEST_F(ConfigTablesTest, CollationsStartWithTheBinaryOneThenEachShortNameOnce) {
  for (int32_t CharacterSet : {csAnsi, csUnicode}) {
    auto S = NewSession(true, CharacterSet, CharacterSet == csAnsi ? "/a/" : "/u/");
    TKVRCollations& Collations = S->Config()->Collations();
    ASSERT_GT(Collations.Count(), 0);
    EXPECT_EQ(Collations.GetCollation(0)->ID(), 0);
    EXPECT_EQ(Utf8(Collations.GetCollation(0)->Name()), CharacterSet == csAnsi ? "ANSI" : "UNI");
    EXPECT_EQ(Utf8(Collations.GetCollation(0)->Description()),
              CharacterSet == csAnsi ? "ANSI (Binary)" : "Unicode (Binary)");
    // The locales of the environment in order, each short name once (ignoring case).
    std::vector<std::string> Expected;
    std::set<std::u16string> Seen = {UpperCaseStr(Collations.GetCollation(0)->Name())};
    const TKVREnvironment& Env = Environment();
    ASSERT_GT(Env.NumLocales(), 1);
    for (int32_t I = 0; I < Env.NumLocales(); ++I)
      if (Seen.insert(UpperCaseStr(Env.Locales(I)->ShortName())).second) Expected.push_back(Utf8(Env.Locales(I)->ShortName()));
    std::vector<std::string> Listed;
    for (int32_t I = 1; I < Collations.Count(); ++I) Listed.push_back(Utf8(Collations.GetCollation(I)->Name()));
    EXPECT_EQ(Listed, Expected);
    const std::vector<TKVRInfoRow> Rows = Read(u"Collations", S.get());
    ASSERT_EQ(Rows.size(), static_cast<size_t>(Collations.Count()));
    EXPECT_EQ(Text(Rows[0], u"Description"), CharacterSet == csAnsi ? "ANSI (Binary)" : "Unicode (Binary)");
  }
}

TEST_F(ConfigTablesTest, ReadersWhoAreNotAdministratorsSeeLittle) {
  AddUser(*Session, u"Jo", u"pw");
  AddUser(*Session, u"Kim", u"pw");
  LoginAdmin();
  const size_t AllUsers = Read(u"Users").size();
  EXPECT_GE(AllUsers, 4u);
  EXPECT_FALSE(Read(u"LogEvents").empty());
  for (const TKVRInfoRow& Row : Read(u"Users")) EXPECT_EQ(Text(Row, u"Password"), "NULL") << Text(Row, u"Name");
  Session->Logout();
  Session->Login(u"Jo", u"pw");
  const std::vector<TKVRInfoRow> Users = Read(u"Users");
  ASSERT_EQ(Users.size(), 1u);
  EXPECT_EQ(Text(Users[0], u"Name"), "Jo");
  EXPECT_EQ(Text(Users[0], u"Password"), "NULL");
  for (const char16_t* Table : {u"Jobs", u"LogEvents", u"FileIOStatistics"})
    EXPECT_TRUE(Read(Table).empty()) << Utf16ToUtf8(Table);
  EXPECT_EQ(Names(u"Roles"), (std::vector<std::string>{"Public"}));
}

TEST_F(ConfigTablesTest, RowsAreBuiltForTheReaderAndRebuiltForAnother) {
  AddUser(*Session, u"Jo", u"pw");
  LoginAdmin();
  TKVRBaseTable* Users = Session->InformationTable(u"Users");
  const size_t AsAdmin = Read(u"Users").size();
  EXPECT_TRUE(Users->TableLoaded());
  EXPECT_EQ(Utf8(Users->TableLoadUserName()), "Administrator");
  Session->Logout();
  Session->Login(u"Jo", u"pw");
  EXPECT_LT(Read(u"Users").size(), AsAdmin);
  EXPECT_EQ(Utf8(Users->TableLoadUserName()), "Jo");
  // The rows were built as the System user and the reader is effective again.
  EXPECT_EQ(Utf8(Session->GetEffectiveUserName()), "Jo");
  EXPECT_EQ(Session->NumCurrentUsers(), 0);
}

TEST_F(ConfigTablesTest, BuiltInDatabasesAndTheTemporaryStoreAreNotListed) {
  AddDatabase(*Session, u"Sales", u"sales");
  AddStore(*Session, u"Archive", u"archive");
  LoginAdmin();
  EXPECT_EQ(Names(u"Databases"), (std::vector<std::string>{"Sales"}));
  EXPECT_EQ(Names(u"Stores"), (std::vector<std::string>{"Archive"}));
  // Its privileges are listed, the temporary store's too.
  std::set<std::string> PrivilegeStores;
  for (const TKVRInfoRow& Row : Read(u"StorePrivileges")) PrivilegeStores.insert(Text(Row, u"Name"));
  EXPECT_TRUE(PrivilegeStores.count("Archive"));
  EXPECT_TRUE(PrivilegeStores.count("__Temp_Files"));
  for (const TKVRInfoRow& Row : Read(u"DatabasePrivileges")) EXPECT_EQ(Text(Row, u"Name"), "Sales");
}

TEST_F(ConfigTablesTest, RemoteStoresShowNoPasswords) {
  TKVRStore* Far = AddStore(*Session, u"Far", u"", stRemote);
  Far->SetAddress(u"10.0.0.9");
  Far->SetUserName(u"ops");
  Far->SetPassword(u"s3cret");
  Far->SetEncryptionPassword(u"k3y");
  Far->SetRemoteStore(u"Backups");
  LoginAdmin();
  const std::vector<TKVRInfoRow> Rows = Read(u"Stores");
  ASSERT_EQ(Rows.size(), 1u);
  const std::string SQL = Text(Rows[0], u"CreateSQL");
  EXPECT_EQ(SQL.find("s3cret"), std::string::npos) << SQL;
  EXPECT_EQ(SQL.find("k3y"), std::string::npos) << SQL;
  EXPECT_EQ(SQL.find("PASSWORD"), std::string::npos) << SQL;
  EXPECT_NE(SQL.find("USER \"ops\""), std::string::npos) << SQL;
  EXPECT_EQ(Text(Rows[0], u"Password"), "NULL");
  EXPECT_EQ(Text(Rows[0], u"EncryptionPassword"), "NULL");
  EXPECT_EQ(Text(Rows[0], u"Address"), "10.0.0.9");
  EXPECT_EQ(Text(Rows[0], u"Type"), "Remote");
  // The store keeps its passwords.
  EXPECT_EQ(Utf8(Far->Password()), "s3cret");
}

TEST_F(ConfigTablesTest, BackupsListTheBackupsStoreDamagedFilesIncluded) {
  LoginAdmin();
  AddStore(*Session, u"BackUp", u"backup");
  THeader Good;
  Good.Digest.Assign(Session->Settings().SignatureDigest());
  Good.Tables = {{u"Farmers", 2048}, {u"Depots", 512}};
  THeader Damaged = Good;
  Damaged.Digest.SetAsString(u"Other");
  WriteFileBytes(StoreFolder("backup") / "Monday.KVRBkp", HeaderFile(Good, csAnsi));
  WriteFileBytes(StoreFolder("backup") / "Broken.KVRBkp", HeaderFile(Damaged, csAnsi));
  WriteFileBytes(StoreFolder("backup") / "notes.txt", "x");
  EXPECT_TRUE(Read(u"Backups").empty());

  Session->SetBackupsStore(u"BackUp");
  EXPECT_FALSE(Session->InformationTable(u"Backups")->TableLoaded());
  std::vector<TKVRInfoRow> Rows = Read(u"Backups");
  ASSERT_EQ(Rows.size(), 2u);
  std::sort(Rows.begin(), Rows.end(), [](const TKVRInfoRow& A, const TKVRInfoRow& B) {
    return Text(A, u"Name") < Text(B, u"Name");
  });
  EXPECT_EQ(Text(Rows[0], u"Name"), "Broken");
  EXPECT_EQ(Text(Rows[0], u"NumTables"), "0");
  EXPECT_EQ(Text(Rows[0], u"Tables"), "NULL");
  EXPECT_EQ(Text(Rows[1], u"Name"), "Monday");
  EXPECT_EQ(Text(Rows[1], u"Description"), "Nightly");
  EXPECT_EQ(Text(Rows[1], u"NumTables"), "2");
  EXPECT_EQ(Text(Rows[1], u"Tables"), "Farmers\t2048\r\nDepots\t512");
  EXPECT_EQ(Text(Rows[1], u"IncludesCatalog"), "true");
  EXPECT_EQ(Text(Rows[1], u"Size"), std::to_string(fs::file_size(StoreFolder("backup") / "Monday.KVRBkp")));
  // The store was closed again.
  EXPECT_FALSE(Session->Config()->Stores().GetStore(Session->Config()->Stores().Count() - 1)->LockState().Contains(lsSharedLocked));

  Session->SetFilesStore(u"BackUp");
  EXPECT_EQ(Read(u"Files").size(), 3u);
}

TEST_F(ConfigTablesTest, AdministratorsSeeJobsAndLoggedStatements) {
  TKVRConfig& Config = *Session->Config();
  auto Job = std::make_unique<TKVRJob>(&Config);
  Job->SetName(u"Nightly");
  Job->SetRunType(jrWeekly);
  Job->SetDays(1, true);
  Job->SetDays(3, true);
  Job->SetInterval(5);
  Job->SetRunCategory(u"Upkeep");
  Job->SetLockSlot(Config.GetNewJobLockSlot());
  Job->Definition().SetExpression(u"BEGIN END");
  Config.Jobs().Add(Job.get());
  Job.release();
  TKVRStatementLogEntry Entry;
  Entry.UserName = u"Jo";
  Entry.SQL = u"SELECT 1";
  Entry.ExecutionTime = 1500;
  Entry.RowsAffected = 3;
  Engine.LoggedStatements().Add(Entry);

  AddUser(*Session, u"Jo", u"pw");
  Session->Login(u"Jo", u"pw");
  EXPECT_TRUE(Read(u"LoggedStatements").empty());
  Session->Logout();
  LoginAdmin();
  const std::vector<TKVRInfoRow> Jobs = Read(u"Jobs");
  ASSERT_EQ(Jobs.size(), 1u);
  EXPECT_EQ(Text(Jobs[0], u"Type"), "Weekly");
  EXPECT_EQ(Text(Jobs[0], u"Days"), "Mon, Wed");
  // The interval belongs to the every-X kinds only.
  EXPECT_EQ(Text(Jobs[0], u"Interval"), "NULL");
  EXPECT_EQ(Text(Jobs[0], u"Category"), "Upkeep");
  EXPECT_EQ(Text(Jobs[0], u"Definition"), "BEGIN END");
  EXPECT_EQ(Text(Jobs[0], u"Enabled"), "false");
  EXPECT_EQ(Text(Jobs[0], u"NextRun"), "NULL");
  const std::vector<TKVRInfoRow> Logged = Read(u"LoggedStatements");
  ASSERT_EQ(Logged.size(), 1u);
  EXPECT_EQ(Text(Logged[0], u"SQL"), "SELECT 1");
  EXPECT_EQ(std::get<double>(Logged[0].Get(u"ExecutionTime")), 1.5);
  EXPECT_EQ(Text(Logged[0], u"RowsAffected"), "3");
}

TEST_F(ConfigTablesTest, ReadingModulesLoadsNoLibrary) {
  TKVRConfig& Config = *Session->Config();
  TKVRModule* Idle = AddModule(Config, u"Idle", LibraryPath(AnsiLibrary));
  TKVRModule* Busy = AddModule(Config, u"Busy", LibraryPath(AnsiLibrary));
  LoginAdmin();
  Busy->LoadModule(mtNone);
  int32_t Loads = 0;
  Config.OnModuleLoad = [&](TKVRModule*) { ++Loads; };
  const std::vector<TKVRInfoRow> Rows = Read(u"Modules");
  EXPECT_EQ(Loads, 0);
  EXPECT_FALSE(Idle->ModuleLoaded());
  ASSERT_EQ(Rows.size(), 2u);
  for (const TKVRInfoRow& Row : Rows) {
    EXPECT_EQ(Text(Row, u"FilePath"), Utf8(LibraryPath(AnsiLibrary)));
    if (Text(Row, u"Name") == "Idle") {
      EXPECT_EQ(Text(Row, u"Type"), "NULL");
      EXPECT_EQ(Text(Row, u"CharacterSet"), "NULL");
    } else {
      EXPECT_NE(Text(Row, u"CharacterSet"), "NULL");
    }
  }
  Busy->UnloadModule();
}

}  // namespace
}  // namespace kvr
