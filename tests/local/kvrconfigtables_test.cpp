/*
 * Checks what a local session shows in its configuration information tables: which tables exist,
 * who sees which rows, and when those rows are built, kept or dropped. The fixture opens an
 * engine, a scratch folder and one session, and each test changes the configuration, logs a user
 * in and reads tables back. There are two reading paths: Read asks the session to build rows
 * straight into a sink, while Stored opens the table through its table manager and walks the rows
 * that were written to it. Both act for whoever is logged in at that moment, so the order of
 * Login, Logout and reading decides the expected rows. Settings have to be in place before a
 * session is opened.
 */
#include "engine/local/session/kvrconfigtables.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "db_fixtures.h"
#include "engine/base/kvrenv.h"
#include "engine/base/kvrstoremgr.h"
#include "engine/base/kvrstredit.h"
#include "engine/catalog/kvrjob.h"
#include "engine/catalog/kvrmigrator.h"
#include "engine/catalog/kvrmodule.h"
#include "engine/catalog/kvrtable.h"
#include "engine/storage/kvrrownav.h"
#include "engine/values/kvrparam.h"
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
  // Both overrides do nothing; these tests need a concrete session class, not a statement or
  // procedure cache.
  void FreeCachedStatementManagers(std::u16string_view) override {}
  void FreeCachedProcedureManagers(std::u16string_view) override {}
};

// Sink that keeps a copy of each row it is handed, so the rows can still be examined after the
// populate call has returned.
class TRows : public TKVRInfoRowSink {
 public:
  void AddRow(const TKVRInfoRow& Row) override { Rows.push_back(Row); }
  std::vector<TKVRInfoRow> Rows;
};

// Turns one cell into text for comparison. NULL becomes "NULL" and booleans are lower case here,
// unlike the "TRUE" and "FALSE" that Stored returns. A type not handled here, such as double,
// gives "?", so such a column has to be read with std::get instead.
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
  // Declaration order matters: members are destroyed in reverse, so the session goes first, then
  // the folder that holds its files, and the engine it was constructed with goes last.
  TKVREngineManager Engine;
  TScratchFolder Folder;
  std::unique_ptr<TInfoSession> Session;

  // The engine has to be open before the first session is made on it. This default session has the
  // information tables, uses the ANSI character set and keeps its configuration in the root of the
  // scratch folder.
  void SetUp() override {
    Engine.Open();
    Session = NewSession(true, csAnsi, "/");
  }

  // Sub is appended to the folder path as it is, so it must begin with a slash. Two sessions given
  // the same Sub share one configuration folder, which some tests rely on; a different Sub gives a
  // separate configuration.
  std::unique_ptr<TInfoSession> NewSession(bool WithTables, int32_t CharacterSet, const std::string& Sub,
                                           bool ShowCatalogInfo = true) {
    auto S = std::make_unique<TInfoSession>(Engine, WithTables);
    fs::create_directories(Folder.Path() + Sub);
    // The settings come before Open, because the session reads its configuration and defines its
    // tables while opening.
    S->Settings().SetConfigPath(Utf8ToUtf16(Folder.Path() + Sub));
    S->Settings().SetCharacterSet(CharacterSet);
    S->Settings().SetShowCatalogInfo(ShowCatalogInfo);
    S->Open(u"host:1", u"S", u"");
    return S;
  }

  // Builds the rows of a table for the current user without going through a table manager. A null
  // S means the fixture's own session. An unknown table records a failure and returns no rows, so
  // the caller carries on instead of dereferencing null.
  std::vector<TKVRInfoRow> Read(std::u16string_view Table, TKVRLocalSessionManager* S = nullptr) {
    if (!S) S = Session.get();
    TKVRBaseTable* T = S->InformationTable(Table);
    EXPECT_NE(T, nullptr) << Utf16ToUtf8(std::u16string(Table));
    TRows Rows;
    if (T) S->PopulateInformationRows(*T, Rows);
    return Rows.Rows;
  }
  // Works on the fixture's session only and needs a table that has a Name column; the order is the
  // one in which the rows were built.
  std::vector<std::string> Names(std::u16string_view Table) {
    std::vector<std::string> Result;
    for (const TKVRInfoRow& Row : Read(Table)) Result.push_back(Text(Row, u"Name"));
    return Result;
  }
  void LoginAdmin() { Session->Login(u"Administrator", KVRDefaultAdminPassword); }

  // The rows an information table holds once it is read through its table manager: per row the
  // texts of Columns ("NULL" for NULL), in stored order.
  std::vector<std::vector<std::string>> Stored(std::u16string_view Table, const std::vector<std::u16string>& Columns,
                                               TKVRLocalSessionManager* S = nullptr) {
    if (!S) S = Session.get();
    std::vector<std::vector<std::string>> Result;
    TKVRBaseTable* Definition = S->InformationTable(Table);
    // Returning here is harmless to the lock balance, as no manager has been opened yet.
    if (!Definition) {
      ADD_FAILURE() << "no table " << Utf16ToUtf8(std::u16string(Table));
      return Result;
    }
    // This Open is paired with the Close at the end of the method. The shared lock is enough for a
    // reader.
    auto& Manager = *static_cast<TKVRTableManager*>(S->ConfigDatabaseManager()->TableManagers().Open(Definition, ltShared));
    // This check is what fills the table: if its rows are missing or belong to another reader they
    // are rebuilt now, otherwise the stored ones stay. The walk below would see outdated content
    // without it.
    Manager.CheckForChanges(false);
    EXPECT_TRUE(Definition->TableLoaded());
    // A check that filled nothing leaves its read lock to the caller.
    if (Definition->LockState().Contains(lsReadLocked)) Manager.UnlockObject(ltRead);
    std::unique_ptr<TKVRRowsetRowValues> Values = Manager.CreateRowValues();
    TKVRRowsetNavigator& Rows = Manager.RowsetNavigator();
    bool Changes = false;
    for (bool More = Rows.First(Changes); More; More = Rows.Next(Changes)) {
      // The value objects are pointed at the navigator's current row rather than given a copy, so
      // the texts must be taken before Next moves on. They are detached again after each row.
      Values->SetRow(&Rows.Row());
      std::vector<std::string> Texts;
      for (const std::u16string& Column : Columns) {
        // Columns are found by name because a table has __RowID in front of the columns of its
        // definition, so positions counted from the definition would be off by one.
        TKVRValue& Value = *Values->Items(Values->Columns().FindByName(Column, true)->Position());
        Texts.push_back(Value.IsNull() ? "NULL" : Utf16ToUtf8(Value.AsString()));
      }
      Values->SetRow(nullptr);
      Result.push_back(Texts);
    }
    Manager.Close(false, true, true);
    return Result;
  }
  fs::path StoreFolder(const std::string& Name) { return fs::path(Folder.Path()) / Name; }
};

TEST_F(ConfigTablesTest, TheTwentyNineTablesExistOnlyWhenAsked) {
  for (std::u16string_view Name : KVRConfigInformationTables) {
    TKVRBaseTable* Table = Session->InformationTable(Name);
    ASSERT_NE(Table, nullptr) << Utf16ToUtf8(std::u16string(Name));
    EXPECT_TRUE(Table->SystemObject());
    EXPECT_TRUE(Table->ReadOnly());
    // The load class ties a table to the definition its rows are built from, so its name has to
    // match the table's.
    EXPECT_EQ(Table->TableLoadClass()->Name, Name);
    // __RowID, then the definition's columns.
    EXPECT_EQ(Table->Columns().Count(), 1 + static_cast<int32_t>(Table->TableLoadClass()->Columns.size()));
  }
  EXPECT_EQ(std::size(KVRConfigInformationTables), 29u);
  // Three kinds of loading are pinned here: Backups has both flags set, Jobs is always loaded but
  // is not a non-catalog load, and Users is not always loaded, so its rows can be kept between
  // reads.
  EXPECT_TRUE(Session->InformationTable(u"Backups")->AlwaysLoadTable());
  EXPECT_TRUE(Session->InformationTable(u"Backups")->NonCatalogTableLoad());
  EXPECT_TRUE(Session->InformationTable(u"Jobs")->AlwaysLoadTable());
  EXPECT_FALSE(Session->InformationTable(u"Jobs")->NonCatalogTableLoad());
  EXPECT_FALSE(Session->InformationTable(u"Users")->AlwaysLoadTable());

  // The second session has its own configuration folder, so nothing the first one defined can show
  // up in it.
  auto Without = NewSession(false, csAnsi, "/plain/");
  for (std::u16string_view Name : KVRConfigInformationTables)
    EXPECT_EQ(Without->InformationTable(Name), nullptr) << Utf16ToUtf8(std::u16string(Name));
}

// Expected is in the order of the engine's type list, and the index is used for both the list and
// the rows, so the order is checked along with the content. The subtype of an interval range is
// the sum of the subtypes of the units it spans: Day is 128 and Hour 64, so Day To Hour is 192,
// and adding Minute 32 and Second 16 gives 240 for Day To Second.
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
  // The counts are asserted, not just expected, because the loop below indexes Expected and the
  // rows together.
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
  // Index 23 is Interval Day To MSecond and index 12 is Decimal, counted from zero in Expected.
  EXPECT_EQ(Text(Rows[23], u"Description"),
            "Interval between two dates in days, hours, minutes, seconds, and milliseconds");
  EXPECT_EQ(Text(Rows[12], u"Description"), "Fixed-point numeric type with a maximum scale of 4");
}

// Run once per character set, each in its own configuration folder. The expected list is computed
// from the environment's locales, because these differ between machines and cannot be written down
// here.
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
    // Seeding the set with the binary collation's name means a locale with that same short name
    // would be left out, just like any later repeat.
    std::set<std::u16string> Seen = {UpperCaseStr(Collations.GetCollation(0)->Name())};
    const TKVREnvironment& Env = Environment();
    ASSERT_GT(Env.NumLocales(), 1);
    // insert reports true only for a name not seen before, so the first locale with a given short
    // name wins. Comparing in upper case makes "en" and "EN" one entry, listed with the spelling
    // of the first.
    for (int32_t I = 0; I < Env.NumLocales(); ++I)
      if (Seen.insert(UpperCaseStr(Env.Locales(I)->ShortName())).second) Expected.push_back(Utf8(Env.Locales(I)->ShortName()));
    std::vector<std::string> Listed;
    // Starts at 1 because index 0 is the binary collation, which is not a locale and was checked
    // above.
    for (int32_t I = 1; I < Collations.Count(); ++I) Listed.push_back(Utf8(Collations.GetCollation(I)->Name()));
    EXPECT_EQ(Listed, Expected);
    const std::vector<TKVRInfoRow> Rows = Read(u"Collations", S.get());
    ASSERT_EQ(Rows.size(), static_cast<size_t>(Collations.Count()));
    EXPECT_EQ(Text(Rows[0], u"Description"), CharacterSet == csAnsi ? "ANSI (Binary)" : "Unicode (Binary)");
  }
}

// The administrator reads first to prove that the rows exist; otherwise the empty results for Jo
// could simply mean there was nothing to show.
TEST_F(ConfigTablesTest, ReadersWhoAreNotAdministratorsSeeLittle) {
  AddUser(*Session, u"Jo", u"pw");
  AddUser(*Session, u"Kim", u"pw");
  LoginAdmin();
  const size_t AllUsers = Read(u"Users").size();
  // The two users added here plus at least two that the configuration already had.
  EXPECT_GE(AllUsers, 4u);
  EXPECT_FALSE(Read(u"LogEvents").empty());
  // The password column is NULL even for an administrator, not just for ordinary users.
  for (const TKVRInfoRow& Row : Read(u"Users")) EXPECT_EQ(Text(Row, u"Password"), "NULL") << Text(Row, u"Name");
  Session->Logout();
  Session->Login(u"Jo", u"pw");
  const std::vector<TKVRInfoRow> Users = Read(u"Users");
  // An ordinary user finds only himself: Kim and the administrator are missing from his rows.
  ASSERT_EQ(Users.size(), 1u);
  EXPECT_EQ(Text(Users[0], u"Name"), "Jo");
  EXPECT_EQ(Text(Users[0], u"Password"), "NULL");
  for (const char16_t* Table : {u"Jobs", u"LogEvents", u"FileIOStatistics"})
    EXPECT_TRUE(Read(Table).empty()) << Utf16ToUtf8(Table);
  EXPECT_EQ(Names(u"Roles"), (std::vector<std::string>{"Public"}));
}

// The table remembers for whom it was loaded. When another user reads, that name no longer
// matches, so the rows have to be built again; keeping them would show Jo what the administrator
// may see.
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
  // Building switches the effective user for a while; a count of zero shows that each switch was
  // undone.
  EXPECT_EQ(Session->NumCurrentUsers(), 0);
}

TEST_F(ConfigTablesTest, BuiltInDatabasesAndTheTemporaryStoreAreNotListed) {
  AddDatabase(*Session, u"Sales", u"sales");
  AddStore(*Session, u"Archive", u"archive");
  LoginAdmin();
  // Exact lists are compared, so a built-in database or store slipping in would fail the test as
  // surely as a missing one.
  EXPECT_EQ(Names(u"Databases"), (std::vector<std::string>{"Sales"}));
  EXPECT_EQ(Names(u"Stores"), (std::vector<std::string>{"Archive"}));
  // Its privileges are listed, the temporary store's too.
  std::set<std::string> PrivilegeStores;
  for (const TKVRInfoRow& Row : Read(u"StorePrivileges")) PrivilegeStores.insert(Text(Row, u"Name"));
  EXPECT_TRUE(PrivilegeStores.count("Archive"));
  EXPECT_TRUE(PrivilegeStores.count("__Temp_Files"));
  for (const TKVRInfoRow& Row : Read(u"DatabasePrivileges")) EXPECT_EQ(Text(Row, u"Name"), "Sales");
}

// The generated SQL is a second way for a password to get out, so it is searched as well as the
// password columns. The user name must still be there, which shows that the statement was built
// with its other details.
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
  // The digest in the header is the session's own signature digest, so this file counts as a valid
  // backup. The damaged copy differs only in that digest.
  THeader Good;
  Good.Digest.Assign(Session->Settings().SignatureDigest());
  Good.Tables = {{u"Farmers", 2048}, {u"Depots", 512}};
  THeader Damaged = Good;
  Damaged.Digest.SetAsString(u"Other");
  WriteFileBytes(StoreFolder("backup") / "Monday.KVRBkp", HeaderFile(Good, csAnsi));
  WriteFileBytes(StoreFolder("backup") / "Broken.KVRBkp", HeaderFile(Damaged, csAnsi));
  WriteFileBytes(StoreFolder("backup") / "notes.txt", "x");
  // With no backups store chosen the table is empty, even though the files are already in the
  // folder.
  EXPECT_TRUE(Read(u"Backups").empty());

  // Choosing a store has to discard the rows built for the old choice; the empty result read just
  // before would otherwise be kept.
  Session->SetBackupsStore(u"BackUp");
  EXPECT_FALSE(Session->InformationTable(u"Backups")->TableLoaded());
  std::vector<TKVRInfoRow> Rows = Read(u"Backups");
  ASSERT_EQ(Rows.size(), 2u);
  // Sorted by name so the checks do not depend on the order in which the folder is listed.
  std::sort(Rows.begin(), Rows.end(), [](const TKVRInfoRow& A, const TKVRInfoRow& B) {
    return Text(A, u"Name") < Text(B, u"Name");
  });
  EXPECT_EQ(Text(Rows[0], u"Name"), "Broken");
  // A file whose header is refused still gets a row with its name, but shows zero tables and a
  // NULL list rather than the two tables written in it.
  EXPECT_EQ(Text(Rows[0], u"NumTables"), "0");
  EXPECT_EQ(Text(Rows[0], u"Tables"), "NULL");
  EXPECT_EQ(Text(Rows[1], u"Name"), "Monday");
  EXPECT_EQ(Text(Rows[1], u"Description"), "Nightly");
  EXPECT_EQ(Text(Rows[1], u"NumTables"), "2");
  // One line per table: its name, a tab and the number from the header, with a carriage return and
  // line feed between the entries but none after the last.
  EXPECT_EQ(Text(Rows[1], u"Tables"), "Farmers\t2048\r\nDepots\t512");
  EXPECT_EQ(Text(Rows[1], u"IncludesCatalog"), "true");
  EXPECT_EQ(Text(Rows[1], u"Size"), std::to_string(fs::file_size(StoreFolder("backup") / "Monday.KVRBkp")));
  // The store was closed again.
  EXPECT_FALSE(Session->Config()->Stores().GetStore(Session->Config()->Stores().Count() - 1)->LockState().Contains(lsSharedLocked));

  // Files lists all the files in the store, so notes.txt counts too and the result is three, where
  // Backups took just the two with the backup extension.
  Session->SetFilesStore(u"BackUp");
  EXPECT_EQ(Read(u"Files").size(), 3u);
}

TEST_F(ConfigTablesTest, AdministratorsSeeJobsAndLoggedStatements) {
  TKVRConfig& Config = *Session->Config();
  auto Job = std::make_unique<TKVRJob>(&Config);
  Job->SetName(u"Nightly");
  Job->SetRunType(jrWeekly);
  // Days are numbered from Monday as 1, so 1 and 3 come out as "Mon, Wed".
  Job->SetDays(1, true);
  Job->SetDays(3, true);
  Job->SetInterval(5);
  Job->SetRunCategory(u"Upkeep");
  Job->SetLockSlot(Config.GetNewJobLockSlot());
  Job->Definition().SetExpression(u"BEGIN END");
  // The job list takes ownership. The pointer is released after Add, so a failing Add still leaves
  // the job to the unique_ptr, and a successful one does not delete it twice.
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
  // The entry carries Jo's own name, yet he does not see it: logged statements are for
  // administrators, not for the user who ran them.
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
  // The logged 1500 is shown divided by 1000, as 1.5. It is read as a double because Text has no
  // case for that type.
  EXPECT_EQ(std::get<double>(Logged[0].Get(u"ExecutionTime")), 1.5);
  EXPECT_EQ(Text(Logged[0], u"RowsAffected"), "3");
}

TEST_F(ConfigTablesTest, ReadingModulesLoadsNoLibrary) {
  TKVRConfig& Config = *Session->Config();
  TKVRModule* Idle = AddModule(Config, u"Idle", LibraryPath(AnsiLibrary));
  TKVRModule* Busy = AddModule(Config, u"Busy", LibraryPath(AnsiLibrary));
  LoginAdmin();
  // Loaded before the callback is installed, so this deliberate load is not counted and any count
  // above zero comes from reading the table.
  Busy->LoadModule(mtNone);
  int32_t Loads = 0;
  Config.OnModuleLoad = [&](TKVRModule*) { ++Loads; };
  const std::vector<TKVRInfoRow> Rows = Read(u"Modules");
  EXPECT_EQ(Loads, 0);
  EXPECT_FALSE(Idle->ModuleLoaded());
  ASSERT_EQ(Rows.size(), 2u);
  for (const TKVRInfoRow& Row : Rows) {
    EXPECT_EQ(Text(Row, u"FilePath"), Utf8(LibraryPath(AnsiLibrary)));
    // The type and character set of a module are known once its library is loaded, so the idle one
    // shows NULL for both instead of being loaded to find out. Its path comes from the
    // configuration and is shown either way.
    if (Text(Row, u"Name") == "Idle") {
      EXPECT_EQ(Text(Row, u"Type"), "NULL");
      EXPECT_EQ(Text(Row, u"CharacterSet"), "NULL");
    } else {
      EXPECT_NE(Text(Row, u"CharacterSet"), "NULL");
    }
  }
  // Undoes the explicit load above; reading the table neither added nor removed one.
  Busy->UnloadModule();
}

// ---- What the tables store ----

TEST_F(ConfigTablesTest, ReadingATableStoresTheReadersRows) {
  AddUser(*Session, u"Jo", u"pw");
  LoginAdmin();
  // The same visibility rules as with Read, checked this time on what really ends up in the table,
  // including that no password is written to it.
  const auto AsAdmin = Stored(u"Users", {u"Name", u"Password"});
  std::set<std::string> Names;
  for (const auto& Row : AsAdmin) {
    Names.insert(Row[0]);
    EXPECT_EQ(Row[1], "NULL") << Row[0];
  }
  EXPECT_TRUE(Names.count("Administrator"));
  EXPECT_TRUE(Names.count("Jo"));
  EXPECT_EQ(Utf8(Session->InformationTable(u"Users")->TableLoadUserName()), "Administrator");
  // Read again by the same reader, the rows stay as they were stored.
  EXPECT_EQ(Stored(u"Users", {u"Name", u"Password"}), AsAdmin);

  // Another reader gets his own rows in place of the others.
  Session->Logout();
  Session->Login(u"Jo", u"pw");
  EXPECT_EQ(Stored(u"Users", {u"Name"}), (std::vector<std::vector<std::string>>{{"Jo"}}));
  EXPECT_EQ(Stored(u"Jobs", {u"Name"}), (std::vector<std::vector<std::string>>{}));
  EXPECT_EQ(Utf8(Session->GetEffectiveUserName()), "Jo");
  EXPECT_EQ(Session->NumCurrentUsers(), 0);
}

// Compares values after they were written to the table and read back, so a column stored with the
// wrong type or a lost NULL would show up here.
TEST_F(ConfigTablesTest, StoredColumnsKeepTheirTypes) {
  LoginAdmin();
  const auto Types = Stored(u"DataTypes", {u"Name", u"BinarySize", u"Description"});
  ASSERT_EQ(Types.size(), 34u);
  EXPECT_EQ(Types[0], (std::vector<std::string>{"Char", "0", "Fixed-length character type"}));
  EXPECT_EQ(Types[7], (std::vector<std::string>{"Boolean", "1", "Boolean type"}));
  EXPECT_EQ(Types[33][0], "Interval MSecond");
  EXPECT_EQ(Types[33][1], "8");
  const auto Collations = Stored(u"Collations", {u"Name", u"Description"});
  ASSERT_FALSE(Collations.empty());
  EXPECT_EQ(Collations[0], (std::vector<std::string>{"ANSI", "ANSI (Binary)"}));
  // Booleans and NULLs: a database's flags, its path only for a database that is not a system one.
  AddDatabase(*Session, u"Sales", u"sales", true);
  // Discards any rows built earlier, so the next read has to include the database just added.
  Session->InvalidateInformationTable(u"Databases");
  EXPECT_EQ(Stored(u"Databases", {u"Name", u"InMemory", u"EncryptedCatalog", u"Path", u"Description"}),
            (std::vector<std::vector<std::string>>{{"Sales", "TRUE", "FALSE", "sales", "NULL"}}));
}

// Covers three states of a database: one held open by the session, one with a catalog on disk but
// no manager, and one that is configured but was never created.
TEST_F(ConfigTablesTest, DatabasesShowTheirCatalogOnlyWhenAsked) {
  for (const char16_t* Name : {u"Open", u"Closed", u"Missing"}) AddDatabase(*Session, Name, Name, false, true);
  LoginAdmin();
  TKVRLocalDatabaseManager* Open = Session->GetDatabaseManager(FindDatabase(*Session, u"Open"));
  Open->Open(ltShared);
  // A catalog on disk whose database the session holds no manager of.
  TKVRDatabaseContainer* Closed = FindDatabase(*Session, u"Closed");
  // Opening once creates the catalog on disk. Closing and freeing the manager then leaves just the
  // file, so its version can be obtained only by making a manager for the row.
  Session->GetDatabaseManager(Closed)->Open(ltShared);
  Session->GetDatabaseManager(Closed)->Close(false);
  Session->FreeDatabaseManager(Closed);
  ASSERT_EQ(Closed->ManagerHandle(), 0);

  const std::string Version = Utf16ToUtf8(CurrencyToStr(Engine.CatalogVersion()));
  // A missing catalog is reported as version 0, so the engine's real version must differ from 0
  // for the comparison below to tell the cases apart.
  ASSERT_NE(Version, "0");
  EXPECT_EQ(Stored(u"Databases", {u"Name", u"CatalogCharacterSet", u"CatalogVersion"}),
            (std::vector<std::vector<std::string>>{
                {"Open", "ANSI", Version}, {"Closed", "ANSI", Version}, {"Missing", "ANSI", "0"}}));
  // The managers made for the rows are gone again; the open one stays as it was.
  EXPECT_EQ(Closed->ManagerHandle(), 0);
  EXPECT_EQ(FindDatabase(*Session, u"Missing")->ManagerHandle(), 0);
  EXPECT_EQ(Session->GetDatabaseManager(FindDatabase(*Session, u"Open")), Open);
  EXPECT_TRUE(Open->Opened());
  // A count of one is this test's own Open; reading must not leave an extra use behind, or the
  // Close below would not really close it.
  EXPECT_EQ(Open->UseCount(), 1);
  // Reading made no folder.
  EXPECT_FALSE(fs::exists(fs::path(Folder.Path()) / "Missing"));

  Open->Close(false);

  // A session made without the setting shows neither.
  auto Plain = NewSession(true, csAnsi, "/", false);
  Plain->Login(u"Administrator", KVRDefaultAdminPassword);
  EXPECT_EQ(Stored(u"Databases", {u"Name", u"CatalogCharacterSet", u"CatalogVersion"}, Plain.get()),
            (std::vector<std::vector<std::string>>{
                {"Open", "NULL", "NULL"}, {"Closed", "NULL", "NULL"}, {"Missing", "NULL", "NULL"}}));
}

TEST_F(ConfigTablesTest, TheConfigurationDatabaseIsTheSessionsOwnAndGoesWithIt) {
  TKVRLocalDatabaseManager* Config = Session->ConfigDatabaseManager();
  ASSERT_NE(Config, nullptr);
  EXPECT_EQ(&Config->Database(), Session->Config()->ConfigDatabase());
  EXPECT_TRUE(Config->Opened());
  EXPECT_TRUE(Config->Database().LockState().Contains(lsSharedLocked));
  // Defining the tables made it writable for a moment only, and left no catalog update open.
  EXPECT_TRUE(Config->Database().ReadOnly());
  EXPECT_FALSE(Config->CatalogManager().Updating());
  ASSERT_NE(Session->TemporaryStoreManager(), nullptr);
  EXPECT_TRUE(Session->TemporaryStoreManager()->Opened());
  EXPECT_EQ(Utf8(Session->Config()->TemporaryStore()->Path()), Utf8(Session->Settings().TempTablesPath()));

  // Shares the configuration folder with the first session, yet must get a configuration catalog
  // of its own, or closing one session would take away the other's tables.
  auto Other = NewSession(true, csAnsi, "/");
  EXPECT_NE(Utf8(Other->ConfigDatabaseManager()->CatalogManager().FullFileName()),
            Utf8(Config->CatalogManager().FullFileName()));

  LoginAdmin();
  // Storing a table first makes sure there are table files for Close to remove.
  ASSERT_FALSE(Stored(u"Users", {u"Name"}).empty());
  TKVRFileManager& Files = Config->FileManager();
  const std::u16string Catalog = Config->CatalogManager().FullFileName();
  // An isolated in-memory database keeps its tables under the session's own folders.
  const std::u16string Tables = Session->SessionPathPrefix() + u"Configuration/*";
  TKVRStringsList Before;
  Files.GetFileNames(Tables, true, Before);
  // Proves that the pattern matches the files while the session is open; without this, finding
  // none after Close would prove nothing.
  EXPECT_GT(Before.Count(), 0);
  EXPECT_TRUE(Files.FileExists(Catalog, {}));
  Session->Close();
  TKVRStringsList After;
  Files.GetFileNames(Tables, true, After);
  EXPECT_EQ(After.Count(), 0);
  EXPECT_FALSE(Files.FileExists(Catalog, {}));
  // The other session's tables are still there.
  Other->Login(u"Administrator", KVRDefaultAdminPassword);
  EXPECT_FALSE(Stored(u"Users", {u"Name"}, Other.get()).empty());
}

// The steered test library answers with whatever is set here, so the rows can be traced back to
// known lists and parameters.
TEST_F(ConfigTablesTest, MigratorTablesListWhatTheSessionsMigratorOffers) {
  TSteering Steering(LibraryPath(AnsiLibrary));
  TKVRConfig& Config = *Session->Config();
  TKVRModule* Module = AddModule(Config, u"M", LibraryPath(AnsiLibrary));
  AddModuleUser<TKVRMigrator>(Config.Migrators(), u"Mg", Module);
  TKVRParamValues Declared(csAnsi);
  // Returns the new parameter so a value, length or scale can be set on it. It belongs to
  // Declared, which is saved to the block once all four are complete.
  const auto Param = [&](const char16_t* Name, int32_t Kind, int32_t Type) {
    TKVRParamValue* P = Declared.CreateNew();
    P->SetName(Name);
    P->SetParamType(Kind);
    P->SetDataType(Type);
    return P;
  };
  Param(u"A", ptInput, dtInteger)->SetAsInteger(7);
  Param(u"B", ptOutput, dtCharacter)->SetLength(10);
  TKVRParamValue* C = Param(u"C", ptInputOutput, dtDecimal);
  C->SetScale(2);
  // A currency value holds four decimal places, so raw 15000 is 1.5, which is the default expected
  // for C.
  C->SetAsCurrency(Currency::FromRaw(15000));
  Param(u"D", ptResult, dtFloat)->SetAsDouble(2.5);
  TKVRMemoryStream Block(csAnsi);
  Declared.Save(Block);
  Steering.SetBlock("params", Block.Memory(), static_cast<int32_t>(Block.Size()));
  // The quotes keep the comma inside the first name, so this text gives two tables, not three.
  Steering.SetText("tables", "\"Order, Lines\",Customers");
  Steering.SetText("views", "V1");
  Steering.SetText("functions", "F1,F2");
  LoginAdmin();

  // Without a migrator the tables are empty and no library is touched.
  for (const char16_t* Table :
       {u"MigratorParams", u"MigratorTables", u"MigratorViews", u"MigratorFunctions", u"MigratorProcedures"})
    EXPECT_TRUE(Stored(Table, {u"Name"}).empty()) << Utf16ToUtf8(Table);
  EXPECT_FALSE(Module->ModuleLoaded());

  // Naming a migrator must also discard the empty rows stored above, otherwise the following reads
  // would still find nothing.
  Session->SetMigrator(u"Mg");
  using TRows = std::vector<std::vector<std::string>>;
  EXPECT_EQ(Stored(u"MigratorTables", {u"Name"}), (TRows{{"Order, Lines"}, {"Customers"}}));
  EXPECT_EQ(Stored(u"MigratorViews", {u"Name"}), (TRows{{"V1"}}));
  EXPECT_EQ(Stored(u"MigratorFunctions", {u"Name"}), (TRows{{"F1"}, {"F2"}}));
  EXPECT_EQ(Stored(u"MigratorProcedures", {u"Name"}), TRows{});
  const std::string Ansi = Utf8(Session->GetCollationName(0));
  // Each parameter covers a different mode and type. Length and collation appear just for the
  // character parameter B, and a default just where a value was set. The result parameter D has no
  // mode text, and the scale of A is 0 rather than NULL.
  EXPECT_EQ(Stored(u"MigratorParams", {u"Name", u"Mode", u"Type", u"Collation", u"Length", u"Precision", u"Scale",
                                       u"DefaultValue", u"OrdinalPos"}),
            (TRows{{"A", "In", "Integer", "NULL", "NULL", "NULL", "0", "7", "NULL"},
                   {"B", "Out", "VarChar", Ansi, "10", "NULL", "NULL", "NULL", "NULL"},
                   {"C", "InOut", "Decimal", "NULL", "NULL", "19", "2", "1.5", "NULL"},
                   {"D", "NULL", "Float", "NULL", "NULL", "16", "NULL", "2.5", "NULL"}}));
  // The module was opened for the rows only.
  EXPECT_EQ(Steering.OpenHandles(), 0);

  // Clearing the migrator empties the tables again.
  Session->SetMigrator(u"");
  EXPECT_TRUE(Stored(u"MigratorTables", {u"Name"}).empty());
}

TEST_F(ConfigTablesTest, ALoaderThatFailsLeavesTheTableToBeFilledAgain) {
  // A backups store whose folder cannot be made: listing it fails.
  std::ofstream(Folder.Path() + "/plain") << "x";
  AddStore(*Session, u"Broken", u"plain/backups");
  LoginAdmin();
  Session->SetBackupsStore(u"Broken");
  TKVRBaseTable* Backups = Session->InformationTable(u"Backups");
  // The manager is opened by hand instead of through Stored, because the check is expected to
  // raise and the table's state has to be looked at before it is closed.
  auto& Manager = *static_cast<TKVRTableManager*>(Session->ConfigDatabaseManager()->TableManagers().Open(Backups, ltShared));
  EXPECT_EQ(Raised([&] { Manager.CheckForChanges(false); }).second, 401);
  // The batch update was aborted: no batch, no transaction lock, the reader effective again.
  EXPECT_FALSE(Backups->TableLoaded());
  EXPECT_FALSE(Backups->ObjectState().Contains(osInBatchUpdate));
  EXPECT_FALSE(Backups->LockState().Contains(lsTransactionLocked));
  EXPECT_EQ(Utf8(Session->GetEffectiveUserName()), "Administrator");
  EXPECT_EQ(Session->NumCurrentUsers(), 0);
  // The failed check did not close the manager, so the Open above still has to be paired here.
  Manager.Close(false, true, true);

  // Once the store can be listed, the next read fills the table.
  fs::remove(Folder.Path() + "/plain");
  // No rows is the right answer for a newly made folder. What tells it apart from the failure is
  // that the table now counts as loaded.
  EXPECT_TRUE(Stored(u"Backups", {u"Name"}).empty());
  EXPECT_TRUE(Backups->TableLoaded());
  // The server's own tables have no rows in a program that runs the engine itself.
  EXPECT_TRUE(Stored(u"ServerSessions", {u"Name"}).empty());
  for (const char16_t* Table : {u"ServerSessionLocks", u"ServerSessionStatistics"})
    EXPECT_TRUE(Stored(Table, {u"SessionName"}).empty()) << Utf16ToUtf8(Table);
}

}  // namespace
}  // namespace kvr
