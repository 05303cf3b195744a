// Migrations into a real local database through the test migrator modules (tests/local/migrator):
// the object path with its post-create statements and rows as parameter blocks, the table path with
// one INSERT text per row, parameters, a stop during the rows, a start table, and the table flags
// that keep the source's values while rows load.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrenv.h"
#include "engine/catalog/kvrindex.h"
#include "engine/catalog/kvrmigrator.h"
#include "engine/catalog/kvrtable.h"
#include "engine/catalog/kvrtrigger.h"
#include "engine/local/interp/kvrlocalstmtmgr.h"
#include "engine/values/kvrparam.h"
#include "engine/values/kvrtype.h"
#include "kvrimport_fixtures.h"
#include "migrator_fixtures.h"
#include "tests/catalog/module_fixtures.h"

namespace kvr::test {
namespace {

// Each test loads a migrator library with Use, scripts its answers with Text and Block under
// string keys, runs Database->Migrate, and checks the resulting rows, indexes, views, status text
// and module log. Use has to come first, because it sets Library and the name Mg that Migrate and
// Parameters depend on. Most tests share this table: Qty has a default and Twice is computed, so a
// row loaded without them shows whether the engine filled them in.
constexpr char16_t CreateParts[] =
    u"CREATE TABLE \"Parts\" (\"ID\" INTEGER, \"Name\" VARCHAR(20), \"Qty\" INTEGER DEFAULT 5, "
    u"\"Twice\" INTEGER GENERATED ALWAYS AS (\"ID\" * 2))";

// Holds what a migration needs beyond the import fixture: the handle that scripts the module, and
// the compiled statement whose tokens carry the USING parameters. Both are replaced on reuse, so
// anything obtained from an earlier one must no longer be used.
class MigrateTest : public ImportTest {
 protected:
  std::unique_ptr<TMigratorLibrary> Library;
  std::unique_ptr<TKVRCatalogStatement> Statement;
  // The migrator the test uses; each Use adds a new one.
  std::u16string Mg;

  void SetUp() override {
    ImportTest::SetUp();
    Session->SetManagerMaker(std::make_unique<TKVRLocalExecutorMaker>());
  }
  // The statement was given a pointer to the catalog of Database, so it goes before the base
  // fixture tears down. The library handle goes last and outlives that teardown.
  void TearDown() override {
    Statement.reset();
    ImportTest::TearDown();
    Library.reset();
  }

  // A new migrator Mg over the library, which the test then steers.
  TMigratorLibrary& Use(const char16_t* Name) {
    // Replacing the handle invalidates the reference an earlier Use returned; the loops below
    // therefore take a new M on each pass.
    Library = std::make_unique<TMigratorLibrary>(MigratorPath(Name));
    TKVRConfig& Config = *Session->Config();
    // The count before adding makes the names unique within a test: with no migrators yet they are
    // MM0 and Mg0, and a second call gets MM1 and Mg1.
    const std::u16string Number = IntegerToStr(Config.Migrators().Count());
    TKVRModule* Module = AddModule(Config, u"MM" + Number, MigratorPath(Name));
    Mg = u"Mg" + Number;
    AddModuleUser<TKVRMigrator>(Config.Migrators(), Mg, Module);
    return *Library;
  }
  // The parameter list of a MIGRATE statement with the USING clause given.
  TKVRExprToken* Parameters(const std::u16string& Using) {
    // A whole MIGRATE statement is compiled just to get its parameter tokens. They belong to
    // Statement, so the returned pointer lasts only until the next Parameters call or TearDown.
    Statement = std::make_unique<TKVRCatalogStatement>(nullptr);
    Statement->SetCatalog(&Database->Catalog());
    Statement->SetExpression(u"MIGRATE DATABASE FROM \"" + Mg + u"\" USING " + Using);
    Statement->Compile();
    Session->Evaluator().Initialize(Statement->Tokens());
    return Statement->Tokens()->ArgumentTokens(1);
  }
  // A one-parameter list: Name VARCHAR(20) holding Value, in the configuration's character set.
  static std::unique_ptr<TKVRParamValues> OneParam(const std::u16string& Name, const std::u16string& Value) {
    auto Params = std::make_unique<TKVRParamValues>(csUnicode);
    TKVRParamValue* P = Params->CreateNew();
    P->SetName(Name);
    P->SetParamType(ptInput);
    P->SetDataType(dtCharacter);
    P->SetLength(20);
    P->SetAsString(Value);
    return Params;
  }
  // A row block: ID INTEGER, Name VARCHAR(20).
  void RowBlock(const std::string& Key, int32_t ID, const std::u16string& Name) {
    // The two values carry no names. They are matched by position, so their order must be that of
    // the question marks in the insertparams text.
    TKVRParamValues Params(csUnicode);
    TKVRParamValue* A = Params.CreateNew();
    A->SetParamType(ptInput);
    A->SetDataType(dtInteger);
    A->SetAsInteger(ID);
    TKVRParamValue* B = Params.CreateNew();
    B->SetParamType(ptInput);
    B->SetDataType(dtCharacter);
    B->SetLength(20);
    B->SetAsString(Name);
    Library->Block(Key, Params);
  }
  // A table created without a key still lists __PrimaryKey, so that name alone means no further
  // index was made.
  std::string Indexes(std::u16string_view Table) { return NamesOf(TableNamed(Table).Indexes()); }
  bool HasView(std::u16string_view Name) {
    return Database->Catalog().FindVirtualTable(Database->Catalog().DefaultSchema(), Name, nullptr, false, true) !=
           nullptr;
  }
  // Needs at least one reported status, since back() on an empty vector is undefined. The
  // reference is good only until Status changes.
  const std::string& LastStatus() { return Status.back(); }
};

TEST_F(MigrateTest, TheObjectPathCreatesLoadsIndexesAndRunsThePostCreateStatements) {
  TMigratorLibrary& M = Use(ObjectsLibrary);
  M.Text("objects", u"Parts=TABLE,PV=VIEW");
  M.Text("create Parts", CreateParts);
  M.Text("create PV", u"CREATE VIEW \"PV\" AS SELECT \"ID\" FROM \"Parts\"");
  M.Text("post Parts", u"CREATE INDEX \"ByQty\" ON \"Parts\" (\"Qty\")");
  M.Text("indexes Parts", u"ByName");
  M.Text("index Parts.ByName", u"CREATE INDEX \"ByName\" ON \"Parts\" (\"Name\")");
  M.Text("rows Parts", u"2");
  // One statement serves both row blocks. It leaves out Qty and Twice, which is what lets the
  // NULLs below prove that neither was filled in.
  M.Text("insertparams Parts", u"INSERT INTO \"Parts\" (\"ID\", \"Name\") VALUES (?, ?)");
  RowBlock("row Parts 1", 1, u"bolt");
  RowBlock("row Parts 2", 2, u"nut");
  // After the name come the USING parameters, whether rows are copied, and the start table; null
  // and the empty text mean none.
  Database->Migrate(Mg, nullptr, true, u"");
  // Defaults and generated columns were off while the rows loaded: the source's NULLs stay.
  EXPECT_EQ(RowsOf(u"Parts", {u"ID", u"Name", u"Qty", u"Twice"}),
            (std::vector<std::string>{"1:bolt:NULL:NULL", "2:nut:NULL:NULL"}));
  EXPECT_EQ(Indexes(u"Parts"), "__PrimaryKey ByName ByQty");
  EXPECT_TRUE(HasView(u"PV"));
  EXPECT_EQ(LastStatus(), "The database D was migrated successfully");
  // ... and are on again afterwards.
  EXPECT_TRUE(TableNamed(u"Parts").DefaultsEnabled());
  EXPECT_TRUE(TableNamed(u"Parts").GeneratedEnabled());
  // Row 9 gives neither Qty nor Twice, so it must get the default 5 and 9 * 2 = 18.
  Run(u"INSERT INTO \"Parts\" (\"ID\", \"Name\") VALUES (9, 'washer')");
  EXPECT_EQ(RowsOf(u"Parts", {u"ID", u"Qty", u"Twice"}).back(), "9:5:18");
}

TEST_F(MigrateTest, TheTablePathLoadsEachTableFromItsInsertTextsThenMakesViewsAndRoutines) {
  TMigratorLibrary& M = Use(TablesLibrary);
  M.Text("tables", u"Parts,Bins");
  M.Text("create Parts", CreateParts);
  M.Text("create Bins", u"CREATE TABLE \"Bins\" (\"Code\" INTEGER)");
  // The count promises three rows but only two texts follow. Two rows arrive and the migration
  // still ends as a success, so the count does not decide when loading ends.
  M.Text("rows Parts", u"3");
  M.Text("insert Parts 1", u"INSERT INTO \"Parts\" (\"ID\", \"Name\") VALUES (1, 'bolt')");
  // This row brings its own Qty, so 40 must arrive while Twice stays NULL.
  M.Text("insert Parts 2", u"INSERT INTO \"Parts\" (\"ID\", \"Name\", \"Qty\") VALUES (2, 'nut', 40)");
  // No third text: an empty one ends the table.
  M.Text("indexes Bins", u"ByCode");
  M.Text("index Bins.ByCode", u"CREATE INDEX \"ByCode\" ON \"Bins\" (\"Code\")");
  M.Text("views", u"PV");
  M.Text("create PV", u"CREATE VIEW \"PV\" AS SELECT \"ID\" FROM \"Parts\"");
  Database->Migrate(Mg, nullptr, true, u"");
  EXPECT_EQ(RowsOf(u"Parts", {u"ID", u"Name", u"Qty", u"Twice"}),
            (std::vector<std::string>{"1:bolt:NULL:NULL", "2:nut:40:NULL"}));
  EXPECT_EQ(Indexes(u"Bins"), "__PrimaryKey ByCode");
  EXPECT_TRUE(HasView(u"PV"));
  EXPECT_EQ(LastStatus(), "The database D was migrated successfully");
}

// Everything scripted besides the tables and rows (post-create statement, index, trigger, view) is
// there to be found missing after the stop. Both libraries get the same script, though each path
// uses only part of it.
TEST_F(MigrateTest, AStopDuringTheRowsRunsNoLaterStatement) {
  struct TCase {
    const char16_t* Library;
  } Cases[] = {{ObjectsLibrary}, {TablesLibrary}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.Library));
    TMigratorLibrary& M = Use(C.Library);
    M.Text("objects", u"Parts=TABLE,Bins=TABLE");
    M.Text("tables", u"Parts,Bins");
    M.Text("create Parts", CreateParts);
    M.Text("create Bins", u"CREATE TABLE \"Bins\" (\"Code\" INTEGER)");
    M.Text("post Parts", u"CREATE INDEX \"ByQty\" ON \"Parts\" (\"Qty\")");
    M.Text("indexes Parts", u"ByName");
    M.Text("index Parts.ByName", u"CREATE INDEX \"ByName\" ON \"Parts\" (\"Name\")");
    M.Text("triggers Parts", u"Tr");
    M.Text("trigger Parts.Tr", u"CREATE TRIGGER \"Tr\" BEFORE INSERT ON \"Parts\" BEGIN END");
    M.Text("views", u"PV");
    M.Text("create PV", u"CREATE VIEW \"PV\" AS SELECT \"ID\" FROM \"Parts\"");
    M.Text("rows Parts", u"3");
    M.Text("insertparams Parts", u"INSERT INTO \"Parts\" (\"ID\", \"Name\") VALUES (?, ?)");
    for (int32_t I = 1; I <= 3; ++I) {
      // Each row is given twice: as a text for the table path and as a parameter block for the
      // object path.
      M.Text("insert Parts " + std::to_string(I),
             u"INSERT INTO \"Parts\" (\"ID\", \"Name\") VALUES (" + Utf8ToUtf16(std::to_string(I)) + u", 'p')");
      RowBlock("row Parts " + std::to_string(I), I, u"p");
    }
    Progress.clear();
    // The first pass ends with the very status the second expects. Left in place, it would hide a
    // second pass that reported nothing.
    Status.clear();
    // The start reports 0, each row its share: the stop comes after the second row.
    StopAt = 3;
    // A stop is not an error: Migrate returns normally, and only the status text tells that it did
    // not finish.
    EXPECT_EQ(Utf8(Raised([&] { Database->Migrate(Mg, nullptr, true, u""); }).first), "");
    // Reset at once, so that the statements below and the next pass are not stopped as well.
    StopAt = 0;
    EXPECT_EQ(RowsOf(u"Parts", {u"ID"}), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(Indexes(u"Parts"), "__PrimaryKey");
    EXPECT_EQ(TableNamed(u"Parts").Triggers().Count(), 0);
    EXPECT_FALSE(HasView(u"PV"));
    EXPECT_EQ(LastStatus(), "The migrate of the database D did not complete");
    // The flags are back after the stopped table.
    EXPECT_TRUE(TableNamed(u"Parts").DefaultsEnabled());
    EXPECT_TRUE(TableNamed(u"Parts").GeneratedEnabled());
    // The next pass creates Parts again in the same database.
    Run(u"DROP TABLE \"Parts\"");
    // Whether Bins was created before the stop is left open here, so it is dropped only if it
    // exists.
    if (HasTable(u"Bins")) Run(u"DROP TABLE \"Bins\"");
  }
}

TEST_F(MigrateTest, AStartTableThatNeverOccursCreatesNothing) {
  for (const char16_t* Name : {ObjectsLibrary, TablesLibrary}) {
    SCOPED_TRACE(Utf8(Name));
    TMigratorLibrary& M = Use(Name);
    M.Text("objects", u"Parts=TABLE");
    M.Text("tables", u"Parts");
    M.Text("create Parts", CreateParts);
    M.Text("post Parts", u"CREATE INDEX \"ByQty\" ON \"Parts\" (\"Qty\")");
    M.Text("views", u"PV");
    M.Text("create PV", u"CREATE VIEW \"PV\" AS SELECT 1 AS \"One\" FROM \"Bins\"");
    Database->Migrate(Mg, nullptr, true, u"Nowhere");
    EXPECT_FALSE(HasTable(u"Parts"));
    EXPECT_FALSE(HasView(u"PV"));
    // The missing table alone could also come from a statement that failed; the log shows that the
    // module was not even asked for its text.
    EXPECT_EQ(M.Log().find("create"), std::string::npos) << M.Log();
    EXPECT_EQ(M.Log().find("post"), std::string::npos) << M.Log();
  }
}

TEST_F(MigrateTest, ParametersReachTheModuleAndAnUnknownOneFailsBeforeAnyStatement) {
  TMigratorLibrary& M = Use(ObjectsLibrary);
  // Declares Prefix as the one parameter the module knows, which makes Nope unknown.
  M.Block("params", *OneParam(u"Prefix", u""));
  M.Text("objects", u"Parts=TABLE");
  M.Text("create Parts", CreateParts);
  const auto [Message, Code] =
      Raised([&] { Database->Migrate(Mg, Parameters(u"\"Nope\" = 'x'"), true, u""); });
  EXPECT_EQ(Code, 401);
  EXPECT_EQ(Utf8(Message), "Kestrel Error #401 The parameter Nope does not exist");
  EXPECT_FALSE(HasTable(u"Parts"));
  EXPECT_EQ(M.Log().find("create"), std::string::npos) << M.Log();
  EXPECT_EQ(LastStatus(), "The migrate of the database D did not complete");

  // The same migrator is used again after the failure, so this also shows that a refused parameter
  // leaves it usable.
  Database->Migrate(Mg, Parameters(u"\"Prefix\" = 'old_'"), false, u"");
  const std::vector<uint8_t> Given = M.Block("set");
  TKVRMemoryStream Stream(csUnicode);
  Stream.Write(Given.data(), static_cast<int32_t>(Given.size()));
  // Writing leaves the position at the end, so without the rewind Load would find nothing to read.
  Stream.SetPosition(0);
  TKVRParamValues Read(csUnicode);
  Read.Load(Stream);
  EXPECT_EQ(Utf8(Read.FindByName(u"Prefix")->AsString()), "old_");
  // Without data only the definitions come.
  EXPECT_TRUE(HasTable(u"Parts"));
  EXPECT_EQ(M.Log().find("rows Parts"), std::string::npos) << M.Log();
}

TEST_F(MigrateTest, ChecksComeFirstAndAMissingMigratorIsNamed) {
  Use(ObjectsLibrary);
  const auto [Message, Code] = Raised([&] { Database->Migrate(u"Other", nullptr, true, u""); });
  EXPECT_EQ(Code, 401);
  // An unknown parameter raises 401 too, so only the message tells which name was not found.
  EXPECT_EQ(Utf8(Message), "Kestrel Error #401 The migrator Other does not exist in the configuration KVRConfig");
  // Mg does exist, so with a transaction open the 404 can only come from the transaction check,
  // not from the name lookup.
  Database->StartTransaction({}, -1);
  EXPECT_EQ(Raised([&] { Database->Migrate(Mg, nullptr, true, u""); }).second, 404);
  Database->Rollback();
}

}  // namespace
}  // namespace kvr::test
