#include "engine/local/database/kvrinfotables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrconstraint.h"
#include "engine/catalog/kvrroutine.h"
#include "engine/catalog/kvrschema.h"
#include "engine/catalog/kvruser.h"
#include "engine/catalog/kvrview.h"
#include "engine/local/database/kvrinforows.h"
#include "engine/local/session/kvrconfigtables.h"
#include "engine/storage/kvrindexfile.h"
#include "engine/storage/kvrindexnav.h"
#include "engine/storage/kvrrownav.h"
#include "engine/storage/kvrtablemgr.h"
#include "engine/values/kvrcursor.h"
#include "engine/values/kvrcursorrow.h"
#include "kvrdml_fixtures.h"
#include "local_fixtures.h"

namespace kvr::test {
namespace {

// Reads the information tables of database "D" through SQL and through opened cursors, as the
// Administrator or as the users Ann and Bob, who hold no privileges until a test grants them.
class InfoTablesTest : public DMLTest {
 protected:
  void SetUp() override {
    DMLTest::SetUp();
    Ann = AddUser(*Session, u"Ann", u"Secret1");
    Bob = AddUser(*Session, u"Bob", u"Secret2");
  }

  // Logs out and in again as Name on the same session; the database stays open.
  void LoginAs(std::u16string_view Name, std::u16string_view Password) {
    Session->Logout();
    Session->Login(Name, Password);
  }
  void LoginAsAnn() { LoginAs(u"Ann", u"Secret1"); }
  void LoginAsAdmin() { LoginAs(u"Administrator", KVRDefaultAdminPassword); }

  // The rows of Cursor over its visible columns (all, or the named ones in that order), each
  // "v1|v2|..." with NULL as "NULL", in the cursor's order; the cursor is freed.
  static std::vector<std::string> RowsOf(TKVRCursor* Cursor, const std::vector<std::u16string>& Names = {}) {
    std::vector<std::string> Result;
    if (Cursor == nullptr) return Result;
    std::unique_ptr<TKVRCursor> Owned(Cursor);
    std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
    TKVRCursorColumns& Columns = Cursor->CursorColumns();
    std::vector<TKVRCursorColumn*> Shown;
    if (Names.empty()) {
      for (int32_t I = 0; I < Columns.Count(); ++I)
        if (!Columns.GetCursorColumn(I)->Hidden()) Shown.push_back(Columns.GetCursorColumn(I));
    } else {
      for (const std::u16string& Name : Names) Shown.push_back(static_cast<TKVRCursorColumn*>(Columns.FindByName(Name, true)));
    }
    for (Cursor->First(); !Cursor->EoF(); Cursor->Next()) {
      Cursor->GetCurrentRow(*Row, false);
      std::string Line;
      for (size_t I = 0; I < Shown.size(); ++I) {
        TKVRValue& Value = *Row->Values().Items(Shown[I]->SourceColumn()->Position());
        if (I > 0) Line += "|";
        Line += Value.IsNull() ? std::string("NULL") : Utf8(Value.AsString());
      }
      Result.push_back(Line);
    }
    return Result;
  }

  // The rows of a SELECT run through the database's prepared statements.
  std::vector<std::string> Select(std::u16string_view SQL) {
    TKVRStatementManager* Manager = Database->PrepareStatement(SQL);
    struct TFree {
      TKVRLocalDatabaseManager& Database;
      TKVRStatementManager*& Manager;
      ~TFree() { Database.FreeStatementManager(Manager); }
    } Free{*Database, Manager};
    return RowsOf(Manager->Execute());
  }

  // The named columns of an information table read through a cursor the database opens on it.
  std::vector<std::string> Opened(std::u16string_view Table, const std::vector<std::u16string>& Columns) {
    return RowsOf(Database->OpenTable(u"Information", Table, true, false), Columns);
  }

  TKVRSchema& DefaultSchema() { return dynamic_cast<TKVRSchema&>(*Database->Catalog().DefaultSchema()); }
  TKVRPrivilegedConfigObject& ObjectNamed(TKVRConfigObjects& List, std::u16string_view Name) {
    return *static_cast<TKVRPrivilegedConfigObject*>(List.FindByName(Name, true));
  }
  void Grant(TKVRPrivilegedConfigObject& Object, TKVRUser* User, int32_t Privilege) {
    Object.GrantPrivilege(Session->Config()->SystemUser(), User, Privilege);
  }
  // New objects give the public role Select (or Execute); the tests take that back, so that only
  // what they grant counts.
  void RevokePublic() {
    TKVRSchema& Schema = DefaultSchema();
    for (TKVRConfigObjects* List : std::initializer_list<TKVRConfigObjects*>{&Schema.Tables(), &Schema.Views(),
                                                                           &Schema.Procedures(), &Schema.Functions()})
      for (int32_t I = 0; I < List->Count(); ++I)
        static_cast<TKVRPrivilegedConfigObject*>(List->Objects(I))->RevokeAllPrivileges(Session->Config()->PublicRole());
  }

  // TableColumns opened straight through the database's list, over the tables Zeta (Q, A) and
  // Alpha (M, B, Q) created first.
  TKVRTableManager& OpenTableColumnsOverZetaAndAlpha() {
    Run(u"CREATE TABLE \"Zeta\" (\"Q\" INTEGER, \"A\" INTEGER)");
    Run(u"CREATE TABLE \"Alpha\" (\"M\" INTEGER, \"B\" INTEGER, \"Q\" INTEGER)");
    TKVRBaseTable& Definition = *Database->InformationTable(u"TableColumns");
    Definition.CheckDynamicCreation();
    return *static_cast<TKVRTableManager*>(Database->TableManagers().Open(&Definition, ltShared));
  }

  TKVRUser* Ann = nullptr;
  TKVRUser* Bob = nullptr;
};

// "TableName|Name" of TableColumns over Zeta and Alpha in the order of its index 1 (by table) and
// index 2 (by name); the same over Alpha and Mid.
const std::vector<std::string> ZetaAlphaByTable = {"Alpha|M", "Alpha|B", "Alpha|Q", "Zeta|Q", "Zeta|A"};
const std::vector<std::string> ZetaAlphaByName = {"Zeta|A", "Alpha|B", "Alpha|M", "Zeta|Q", "Alpha|Q"};
const std::vector<std::string> AlphaMidByTable = {"Alpha|M", "Alpha|B", "Alpha|Q", "Mid|Q", "Mid|C"};
const std::vector<std::string> AlphaMidByName = {"Alpha|B", "Mid|C", "Alpha|M", "Alpha|Q", "Mid|Q"};

// Closes a table manager opened straight through the database's list.
struct TManagerClose {
  TKVRTableManager& Manager;
  ~TManagerClose() { Manager.Close(false, true, true); }
};

// "TableName|Name" of every row of an opened TableColumns in the order of its index I.
std::vector<std::string> TableColumnsInIndexOrder(TKVRTableManager& Manager, int32_t I) {
  std::vector<std::string> Result;
  std::unique_ptr<TKVRRowsetRowValues> Values = Manager.CreateRowValues();
  TKVRIndexNavigator& Index = *Manager.IndexNavigators(I);
  bool Changes = false;
  for (bool More = Index.First(Changes); More; More = Index.Next(Changes)) {
    Manager.RowsetNavigator().GotoNumber(Index.RowNumber(), 0, Changes);
    Values->SetRow(&Manager.RowsetNavigator().Row());
    Result.push_back(Utf8(Values->Items(1)->AsString()) + "|" + Utf8(Values->Items(2)->AsString()));
    Values->SetRow(nullptr);
  }
  return Result;
}

TEST_F(InfoTablesTest, TheTwentyFiveTablesAreRegisteredAtTheFirstOpenAsSystemReadOnlyTables) {
  for (std::u16string_view Name : KVRDatabaseInformationTables) {
    SCOPED_TRACE(Utf8(std::u16string(Name)));
    TKVRBaseTable* Table = Database->InformationTable(Name);
    ASSERT_NE(Table, nullptr);
    EXPECT_TRUE(Table->SystemObject());
    EXPECT_TRUE(Table->ReadOnly());
    EXPECT_TRUE(Table->Temporary());
    EXPECT_EQ(Table->TableLoadClass()->Name, Name);
    EXPECT_EQ(Table->Schema(), Database->Catalog().InformationSchema());
  }
  EXPECT_EQ(std::size(KVRDatabaseInformationTables), 25u);
  // A close and a new open keep the same tables.
  TKVRBaseTable* Tables = Database->InformationTable(u"Tables");
  Database->Close(false);
  Database->Open(ltShared);
  EXPECT_EQ(Database->InformationTable(u"Tables"), Tables);
}

TEST_F(InfoTablesTest, TheCacheDatabaseHasNoInformationTables) {
  TKVRLocalDatabaseManager* Cache = Session->GetDatabaseManager(Session->Config()->CacheDatabase());
  EXPECT_FALSE(Cache->CreateSchemaInformation());
  Cache->CreateInformationTables();
  for (std::u16string_view Name : KVRDatabaseInformationTables)
    EXPECT_EQ(Cache->InformationTable(Name), nullptr) << Utf8(std::u16string(Name));
}

TEST_F(InfoTablesTest, TableColumnsShowTypesByTheTypeRulesAndValueRulesFirstMatch) {
  Run(u"CREATE TABLE \"T\" (\"A\" VARCHAR(40), \"D\" DECIMAL(12,2), \"F\" FLOAT, \"I\" INTEGER, "
       u"\"C\" CLOB, \"B\" VARBYTE(12), \"N\" INTEGER DEFAULT 5 NOT NULL, \"G\" INTEGER GENERATED ALWAYS AS (\"I\" + 1), "
       u"\"K\" INTEGER COMPUTED ALWAYS AS \"I\" * 2, "
       u"\"X\" INTEGER GENERATED BY DEFAULT AS IDENTITY (START WITH 10, INCREMENT BY 5), \"Y\" BOOLEAN)");
  const std::string Collation = Utf8(Session->GetCollationName(TableNamed(u"T").Columns().GetColumn(1)->Collation()));
  ASSERT_FALSE(Collation.empty());
  const std::vector<std::string> Expected = {
      // Name|Type|Collation|Length|Precision|Scale|Nullable|Generated|GeneratedWhen|GenerateExpr|Identity|
      // IdentitySeed|IdentityIncrement|Computed|ComputeExpr|DefaultExpr|OrdinalPos
      "A|VarChar|" + Collation + "|40|NULL|NULL|TRUE|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|1",
      "D|Decimal|NULL|NULL|19|2|TRUE|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|2",
      "F|Float|NULL|NULL|16|NULL|TRUE|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|3",
      "I|Integer|NULL|NULL|NULL|0|TRUE|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|4",
      "C|CLOB|" + Collation + "|NULL|NULL|NULL|TRUE|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|5",
      "B|VarByte|NULL|12|NULL|NULL|TRUE|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|6",
      "N|Integer|NULL|NULL|NULL|0|FALSE|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|5|7",
      "G|Integer|NULL|NULL|NULL|0|TRUE|TRUE|Always|(\"I\" + 1)|NULL|NULL|NULL|NULL|NULL|NULL|8",
      "K|Integer|NULL|NULL|NULL|0|TRUE|NULL|NULL|NULL|NULL|NULL|NULL|TRUE|\"I\" * 2|NULL|9",
      "X|Integer|NULL|NULL|NULL|0|TRUE|TRUE|By Default|NULL|TRUE|10|5|NULL|NULL|NULL|10",
      "Y|Boolean|NULL|NULL|NULL|NULL|TRUE|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|11",
  };
  const std::u16string Columns =
      u"\"Name\", \"Type\", \"Collation\", \"Length\", \"Precision\", \"Scale\", \"Nullable\", \"Generated\", "
      u"\"GeneratedWhen\", \"GenerateExpr\", \"Identity\", \"IdentitySeed\", \"IdentityIncrement\", \"Computed\", "
      u"\"ComputeExpr\", \"DefaultExpr\", \"OrdinalPos\"";
  // No row for the hidden __RowID; the first declared column is position 1.
  EXPECT_EQ(Select(u"SELECT " + Columns +
                   u" FROM \"Information\".\"TableColumns\" WHERE \"TableName\" = 'T' ORDER BY \"OrdinalPos\""),
            Expected);
  std::vector<std::string> Read =
      Opened(u"TableColumns", {u"Name", u"Type", u"Collation", u"Length", u"Precision", u"Scale", u"Nullable",
                               u"Generated", u"GeneratedWhen", u"GenerateExpr", u"Identity", u"IdentitySeed",
                               u"IdentityIncrement", u"Computed", u"ComputeExpr", u"DefaultExpr", u"OrdinalPos"});
  std::vector<std::string> Sorted = Expected;
  std::sort(Read.begin(), Read.end());
  std::sort(Sorted.begin(), Sorted.end());
  EXPECT_EQ(Read, Sorted);
}

TEST_F(InfoTablesTest, TablesShowSettingsAndNullPublishingColumnsOfAnUnpublishedTable) {
  Run(u"CREATE TABLE \"T\" (\"A\" INTEGER) DESCRIPTION 'the t'");
  Run(u"CREATE TABLE \"P\" (\"A\" INTEGER)");
  TKVRBaseTable& P = TableNamed(u"P");
  P.SetIsPublished(true);
  P.SetPublishType(1);
  const std::vector<std::string> Rows =
      Select(u"SELECT \"Name\", \"Description\", \"Published\", \"PublishedOn\" IS NULL, \"PublishID\" IS NULL, "
             u"\"PublishType\", \"DefaultsEnabled\", \"GeneratedEnabled\", \"CreateSQL\" IS NULL, \"DropSQL\" "
             u"FROM \"Information\".\"Tables\" ORDER BY \"Name\"");
  EXPECT_EQ(Rows, (std::vector<std::string>{
                      "P|NULL|TRUE|FALSE|FALSE|By Row|TRUE|TRUE|FALSE|DROP TABLE \"P\"",
                      "T|the t|FALSE|TRUE|TRUE|NULL|TRUE|TRUE|FALSE|DROP TABLE \"T\"",
                  }));
}

TEST_F(InfoTablesTest, AReaderWithoutPrivilegesSeesNoObjectsAndAnAdministratorSeesAll) {
  Run(u"CREATE TABLE \"T\" (\"A\" INTEGER)");
  Run(u"CREATE VIEW \"V\" AS SELECT \"A\" FROM \"T\"");
  Run(u"CREATE PROCEDURE \"P\" () BEGIN END");
  Run(u"CREATE FUNCTION \"F\" () RETURNS INTEGER BEGIN RETURN 1; END");
  RevokePublic();
  struct TCase {
    const char16_t* Table;
    std::vector<std::string> Admin;
  } Cases[] = {
      {u"Tables", {"T"}}, {u"Views", {"V"}}, {u"Procedures", {"P"}}, {u"Functions", {"F"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.Table));
    const std::u16string SQL = u"SELECT \"Name\" FROM \"Information\".\"" + std::u16string(C.Table) + u"\"";
    LoginAsAdmin();
    EXPECT_EQ(Select(SQL), C.Admin);
    // The rows were built for the Administrator: logging in as Ann on the same session rebuilds them.
    LoginAsAnn();
    EXPECT_EQ(Select(SQL), std::vector<std::string>{});
    EXPECT_EQ(Opened(C.Table, {u"Name"}), std::vector<std::string>{});
  }
  // Built for Ann, read by Bob (a name of the same length): rebuilt for him, and for Ann again.
  ObjectNamed(DefaultSchema().Tables(), u"T").GrantPrivilege(Session->Config()->SystemUser(), Bob, prSelect);
  const std::u16string TablesSQL = u"SELECT \"Name\" FROM \"Information\".\"Tables\"";
  LoginAsAnn();
  EXPECT_EQ(Select(TablesSQL), std::vector<std::string>{});
  LoginAs(u"Bob", u"Secret2");
  EXPECT_EQ(Select(TablesSQL), std::vector<std::string>{"T"});
  LoginAsAnn();
  EXPECT_EQ(Select(TablesSQL), std::vector<std::string>{});
  // The parts of invisible objects are not shown either.
  for (std::u16string_view Table : {u"TableColumns", u"ViewColumns", u"Constraints", u"Indexes", u"ProcedureParams",
                                    u"FunctionParams", u"SchemaObjects", u"Dependencies", u"TablePrivileges"})
    EXPECT_EQ(Select(u"SELECT * FROM \"Information\".\"" + std::u16string(Table) + u"\""), std::vector<std::string>{})
        << Utf8(std::u16string(Table));
}

TEST_F(InfoTablesTest, ViewAndRoutineTextsAreShownOnlyToAdministratorsAndOwners) {
  Run(u"CREATE TABLE \"T\" (\"A\" INTEGER)");
  Run(u"CREATE VIEW \"V\" AS SELECT \"A\" FROM \"T\"");
  Run(u"CREATE VIEW \"W\" AS SELECT \"A\" FROM \"T\"");
  Run(u"CREATE PROCEDURE \"P\" () BEGIN END");
  RevokePublic();
  TKVRSchema& Schema = DefaultSchema();
  Grant(ObjectNamed(Schema.Views(), u"V"), Ann, prSelect);
  Grant(ObjectNamed(Schema.Views(), u"W"), Ann, prSelect);
  ObjectNamed(Schema.Views(), u"W").SetOwner(Ann);
  Grant(ObjectNamed(Schema.Procedures(), u"P"), Ann, prExecute);
  struct TCase {
    const char* Reader;
    std::vector<std::string> Views;
    std::vector<std::string> Procedures;
    std::vector<std::string> SchemaObjects;
  } Cases[] = {
      {"Administrator",
       {"V|FALSE|FALSE|FALSE", "W|FALSE|FALSE|FALSE"},
       {"P|FALSE|FALSE|FALSE"},
       {"P|FALSE|FALSE|FALSE", "T|FALSE|FALSE|FALSE", "V|FALSE|FALSE|FALSE", "W|FALSE|FALSE|FALSE"}},
      // Ann holds Select on V and W and Execute on P, but owns only W.
      {"Ann",
       {"V|TRUE|TRUE|TRUE", "W|FALSE|FALSE|FALSE"},
       {"P|TRUE|TRUE|TRUE"},
       {"P|TRUE|TRUE|TRUE", "V|TRUE|TRUE|TRUE", "W|FALSE|FALSE|FALSE"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Reader);
    if (std::string(C.Reader) == "Ann") LoginAsAnn();
    EXPECT_EQ(Select(u"SELECT \"Name\", \"Definition\" IS NULL, \"CreateSQL\" IS NULL, \"DropSQL\" IS NULL "
                     u"FROM \"Information\".\"Views\" ORDER BY \"Name\""),
              C.Views);
    EXPECT_EQ(Select(u"SELECT \"Name\", \"Definition\" IS NULL, \"CreateSQL\" IS NULL, \"DropSQL\" IS NULL "
                     u"FROM \"Information\".\"Procedures\" ORDER BY \"Name\""),
              C.Procedures);
    // Schema objects follow the same rule (the engine's own objects left out of this reading).
    EXPECT_EQ(Select(u"SELECT \"Name\", \"CreateSQL\" IS NULL, \"PreDropSQL\" IS NULL AND \"PostCreateSQL\" IS NULL "
                     u"AND \"DropSQL\" IS NULL, \"DropSQL\" IS NULL FROM \"Information\".\"SchemaObjects\" "
                     u"WHERE \"ParentType\" = 'Schema' OR \"ParentType\" IS NULL ORDER BY \"Name\""),
              C.SchemaObjects);
  }
}

TEST_F(InfoTablesTest, TemporaryTablesFollowCreateAndDropAndShowNoOtherSessionsTables) {
  const std::u16string SQL = u"SELECT \"Name\" FROM \"Information\".\"TemporaryTables\" ORDER BY \"Name\"";
  EXPECT_EQ(Select(SQL), std::vector<std::string>{});
  Run(u"CREATE TEMPORARY TABLE \"Tmp\" (\"A\" INTEGER)");
  EXPECT_EQ(Select(SQL), std::vector<std::string>{"Tmp"});
  // Another session of the same database with its own temporary table.
  auto Other = OpenOtherSession(Engine, Folder);
  Other->SetStatementCacheSize(0);
  TKVRLocalDatabaseManager* OtherDatabase = Other->GetDatabaseManager(
      static_cast<TKVRDatabaseContainer*>(Other->Config()->Databases().FindByName(u"D", true)));
  OtherDatabase->Open(ltShared);
  OtherDatabase->ExecuteStatement(u"CREATE TEMPORARY TABLE \"Theirs\" (\"A\" INTEGER)");
  EXPECT_EQ(Select(SQL), std::vector<std::string>{"Tmp"});
  Run(u"CREATE TEMPORARY TABLE \"Tmp2\" (\"A\" INTEGER)");
  EXPECT_EQ(Select(SQL), (std::vector<std::string>{"Tmp", "Tmp2"}));
  Run(u"DROP TABLE \"Tmp\"");
  EXPECT_EQ(Select(SQL), std::vector<std::string>{"Tmp2"});
  // A query's result tables are the engine's own, never listed.
  Run(u"CREATE TABLE \"T\" (\"A\" INTEGER)");
  EXPECT_EQ(Select(u"SELECT \"A\" FROM \"T\" ORDER BY \"A\""), std::vector<std::string>{});
  EXPECT_EQ(Opened(u"TemporaryTables", {u"Name"}), std::vector<std::string>{"Tmp2"});
  OtherDatabase->Close(false);
  Other.reset();
}

TEST_F(InfoTablesTest, ForeignKeyActionsShowByName) {
  Run(u"CREATE TABLE \"Parent\" (\"ID\" INTEGER NOT NULL, CONSTRAINT \"PK\" PRIMARY KEY (\"ID\"))");
  Run(u"CREATE TABLE \"Child\" (\"P\" INTEGER, CONSTRAINT \"FK\" FOREIGN KEY (\"P\") REFERENCES \"Parent\" (\"ID\") "
      u"ON UPDATE RESTRICT ON DELETE RESTRICT)");
  // The engine enforces only NO ACTION and RESTRICT; a catalog may still hold the other actions.
  auto& FK = *static_cast<TKVRConstraint*>(TableNamed(u"Child").Constraints().FindByName(u"FK", true));
  struct TCase {
    int32_t Update, Delete;
    const char* Expected;
  } Cases[] = {
      {faCascade, faRestrict, "Child|FK|Foreign Key|FALSE|Parent|PK|Cascade|Restrict"},
      {faNoAction, faSetNull, "Child|FK|Foreign Key|FALSE|Parent|PK|No Action|Set Null"},
      {faSetDefault, faNoAction, "Child|FK|Foreign Key|FALSE|Parent|PK|Set Default|No Action"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Expected);
    FK.SetUpdateAction(C.Update);
    FK.SetDeleteAction(C.Delete);
    Database->InformationTable(u"Constraints")->SetTableLoaded(false);
    EXPECT_EQ(Select(u"SELECT \"TableName\", \"Name\", \"Type\", \"EnforcingIndex\" IS NULL, \"TargetTable\", "
                     u"\"TargetTableConstraint\", \"UpdateAction\", \"DeleteAction\" FROM \"Information\".\"Constraints\" "
                     u"ORDER BY \"TableName\""),
              (std::vector<std::string>{C.Expected, "Parent|PK|Primary Key|FALSE|NULL|NULL|NULL|NULL"}));
  }
  EXPECT_EQ(Select(u"SELECT \"TableName\", \"ConstraintName\", \"ColumnName\", \"OrdinalPos\" "
                   u"FROM \"Information\".\"ConstraintColumns\" ORDER BY \"TableName\""),
            (std::vector<std::string>{"Child|FK|P|0", "Parent|PK|ID|0"}));
}

TEST_F(InfoTablesTest, SchemaDifferenceShowsAlterTextsOfViewsAndRoutinesOnlyToAdministratorsAndOwners) {
  const std::u16string SQL = u"SELECT \"Name\", \"Type\", \"AlterSQL\" IS NULL FROM \"Information\".\"SchemaDifference\" "
                             u"ORDER BY \"Name\"";
  // Empty until a comparison has filled the list.
  EXPECT_EQ(Select(SQL), std::vector<std::string>{});
  Run(u"CREATE TABLE \"T\" (\"A\" INTEGER)");
  Run(u"CREATE VIEW \"V\" AS SELECT \"A\" FROM \"T\"");
  Run(u"CREATE VIEW \"W\" AS SELECT \"A\" FROM \"T\"");
  Run(u"CREATE FUNCTION \"F\" () RETURNS INTEGER BEGIN RETURN 1; END");
  RevokePublic();
  TKVRSchema& Schema = DefaultSchema();
  Grant(ObjectNamed(Schema.Views(), u"V"), Ann, prSelect);
  Grant(ObjectNamed(Schema.Views(), u"W"), Ann, prSelect);
  ObjectNamed(Schema.Views(), u"W").SetOwner(Ann);
  Grant(ObjectNamed(Schema.Functions(), u"F"), Ann, prExecute);
  // What a comparison with an empty database leaves: every object is new.
  TKVRSelectedConfigObjects Empty(Session->Config());
  Schema.SchemaDifference().Build(Empty, Schema.SchemaObjects(), u';');
  Database->InformationTable(u"SchemaDifference")->SetTableLoaded(false);
  EXPECT_EQ(Select(SQL), (std::vector<std::string>{"F|Function|FALSE", "T|Table|FALSE", "V|View|FALSE", "W|View|FALSE"}));
  LoginAsAnn();
  // T is not Ann's to see; she owns W alone.
  EXPECT_EQ(Select(SQL), (std::vector<std::string>{"F|Function|TRUE", "V|View|TRUE", "W|View|FALSE"}));
}

TEST_F(InfoTablesTest, DependenciesListWhatDependsOnEachVisibleObjectAsTheReaderMaySee) {
  Run(u"CREATE TABLE \"T\" (\"A\" INTEGER)");
  Run(u"CREATE VIEW \"V\" AS SELECT \"A\" FROM \"T\"");
  const std::u16string SQL =
      u"SELECT \"Name\", \"Type\", \"DependentName\", \"DependentType\" FROM \"Information\".\"Dependencies\" "
      u"WHERE \"Name\" = 'T' ORDER BY \"DependentName\"";
  EXPECT_EQ(Select(SQL), std::vector<std::string>{"T|Table|V|View"});
  RevokePublic();
  Grant(TableNamed(u"T"), Ann, prSelect);
  LoginAsAnn();
  // Ann sees T, but not the view that depends on it.
  EXPECT_EQ(Select(SQL), std::vector<std::string>{});
  Grant(ObjectNamed(DefaultSchema().Views(), u"V"), Ann, prSelect);
  Database->InformationTable(u"Dependencies")->SetTableLoaded(false);
  EXPECT_EQ(Select(SQL), std::vector<std::string>{"T|Table|V|View"});
}

TEST_F(InfoTablesTest, SchemaObjectsFollowChangesOfTheCatalog) {
  const std::u16string SQL = u"SELECT \"Name\", \"Type\" FROM \"Information\".\"SchemaObjects\" "
                             u"WHERE \"ParentType\" = 'Schema' ORDER BY \"Name\"";
  Run(u"CREATE TABLE \"T\" (\"A\" INTEGER)");
  EXPECT_EQ(Select(SQL), std::vector<std::string>{"T|Table"});
  Run(u"CREATE TABLE \"U\" (\"A\" INTEGER)");
  Run(u"CREATE VIEW \"V\" AS SELECT \"A\" FROM \"T\"");
  EXPECT_EQ(Select(SQL), (std::vector<std::string>{"T|Table", "U|Table", "V|View"}));
  Run(u"DROP TABLE \"U\"");
  EXPECT_EQ(Select(SQL), (std::vector<std::string>{"T|Table", "V|View"}));
}

TEST_F(InfoTablesTest, PrivilegeTablesShowANonAdministratorOnlyWhatWasGrantedToHimOrHisRoles) {
  Run(u"CREATE TABLE \"T\" (\"A\" INTEGER)");
  Run(u"CREATE PROCEDURE \"P\" () BEGIN END");
  RevokePublic();
  TKVRConfig& Config = *Session->Config();
  auto Clerks = std::make_unique<TKVRRole>(&Config);
  Clerks->SetName(u"Clerks");
  Config.Roles().Add(Clerks.get());
  TKVRRole* Role = Clerks.release();
  Ann->GrantRole(Config.SystemUser(), Role);
  TKVRBaseTable& T = TableNamed(u"T");
  Grant(T, Ann, prSelect);
  T.GrantPrivilege(Config.SystemUser(), Role, prInsert);
  T.GrantPrivilege(Config.SystemUser(), Bob, prSelect);
  Grant(ObjectNamed(DefaultSchema().Procedures(), u"P"), Bob, prExecute);
  const std::u16string Tables = u"SELECT \"Name\", \"Privilege\", \"GrantedTo\", \"GrantedBy\" "
                                u"FROM \"Information\".\"TablePrivileges\" WHERE \"GrantedTo\" IN ('Ann', 'Bob', 'Clerks')";
  const std::u16string Procedures = u"SELECT \"Name\", \"Privilege\", \"GrantedTo\" "
                                    u"FROM \"Information\".\"ProcedurePrivileges\" WHERE \"GrantedTo\" IN ('Ann', 'Bob')";
  std::vector<std::string> All = Select(Tables);
  std::sort(All.begin(), All.end());
  EXPECT_EQ(All, (std::vector<std::string>{"T|Insert|Clerks|System", "T|Select|Ann|System", "T|Select|Bob|System"}));
  EXPECT_EQ(Select(Procedures), std::vector<std::string>{"P|Execute|Bob"});
  LoginAsAnn();
  std::vector<std::string> Mine = Select(Tables);
  std::sort(Mine.begin(), Mine.end());
  EXPECT_EQ(Mine, (std::vector<std::string>{"T|Insert|Clerks|System", "T|Select|Ann|System"}));
  // P is not Ann's to see at all.
  EXPECT_EQ(Select(Procedures), std::vector<std::string>{});
}

TEST_F(InfoTablesTest, IndexesTriggersAndTheirColumnsOfTablesAndViews) {
  Run(u"CREATE TABLE \"T\" (\"A\" INTEGER NOT NULL, \"B\" VARCHAR(20), \"C\" INTEGER, "
      u"CONSTRAINT \"PK\" PRIMARY KEY (\"A\"))");
  Run(u"CREATE INDEX \"ByBC\" ON \"T\" (\"B\" DESC, \"C\") DESCRIPTION 'by B'");
  Run(u"CREATE TRIGGER \"First\" AFTER UPDATE OF \"C\", \"B\" ON \"T\" WHEN NewRow.C > 0 BEGIN END");
  Run(u"CREATE TRIGGER \"Second\" BEFORE INSERT ON \"T\" BEGIN END");
  Run(u"CREATE VIEW \"V\" AS SELECT \"B\", \"C\" FROM \"T\" ORDER BY \"B\"");
  Run(u"CREATE INDEX \"VB\" ON \"V\" (\"B\")");
  const std::string Collation = Utf8(Session->GetCollationName(TableNamed(u"T").Columns().GetColumn(2)->Collation()));
  struct TCase {
    const char16_t* SQL;
    std::vector<std::string> Expected;
  } Cases[] = {
      {u"SELECT \"TableName\", \"Name\", \"Description\", \"Type\", \"OwnerConstraint\", \"IndexedWordLength\", "
       u"\"CreateSQL\" IS NULL, \"DropSQL\" FROM \"Information\".\"Indexes\" ORDER BY \"Name\"",
       {"T|ByBC|by B|Index|NULL|NULL|FALSE|DROP INDEX \"ByBC\" FROM \"T\"",
        "T|PK|NULL|Primary Key|PK|NULL|TRUE|DROP INDEX \"PK\" FROM \"T\""}},
      {u"SELECT \"TableName\", \"IndexName\", \"ColumnName\", \"Descending\", \"Collation\", \"OrdinalPos\" "
       u"FROM \"Information\".\"IndexColumns\" ORDER BY \"IndexName\", \"OrdinalPos\"",
       {"T|ByBC|B|TRUE|" + Collation + "|0", "T|ByBC|C|FALSE|NULL|1", "T|PK|A|FALSE|NULL|0"}},
      {u"SELECT \"TableName\", \"Name\", \"ActionTime\", \"ActionType\", \"Condition\", \"Enabled\", \"OrdinalPos\" "
       u"FROM \"Information\".\"Triggers\" ORDER BY \"OrdinalPos\"",
       {"T|First|After|Update|NewRow.C > 0|TRUE|0", "T|Second|Before|Insert|NULL|TRUE|1"}},
      {u"SELECT \"TableName\", \"TriggerName\", \"ColumnName\", \"OrdinalPos\" FROM \"Information\".\"TriggerColumns\" "
       u"ORDER BY \"OrdinalPos\"",
       {"T|First|C|0", "T|First|B|1"}},
      {u"SELECT \"ViewName\", \"Name\", \"Origin\" IS NULL, \"Type\", \"Collation\", \"Length\", \"OrdinalPos\" "
       u"FROM \"Information\".\"ViewColumns\" ORDER BY \"OrdinalPos\"",
       {"V|B|FALSE|VarChar|" + Collation + "|20|1", "V|C|FALSE|Integer|NULL|NULL|2"}},
      {u"SELECT \"ViewName\", \"Name\", \"Type\" FROM \"Information\".\"ViewIndexes\"", {"V|VB|Index"}},
      {u"SELECT \"ViewName\", \"IndexName\", \"ColumnName\", \"Descending\", \"OrdinalPos\" "
       u"FROM \"Information\".\"ViewIndexColumns\"",
       {"V|VB|B|FALSE|0"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.SQL));
    EXPECT_EQ(Select(C.SQL), C.Expected);
  }
  // A session's switch shows at once.
  Run(u"DISABLE TRIGGER \"Second\" ON \"T\"");
  EXPECT_EQ(Select(u"SELECT \"Name\", \"Enabled\" FROM \"Information\".\"Triggers\" ORDER BY \"Name\""),
            (std::vector<std::string>{"First|TRUE", "Second|FALSE"}));
}

TEST_F(InfoTablesTest, RoutinesShowTheirParametersAndAFunctionItsResultType) {
  Run(u"CREATE PROCEDURE \"Put\" (IN \"a\" INTEGER, OUT \"b\" VARCHAR(10), INOUT \"c\" DECIMAL(10,2)) BEGIN END");
  Run(u"CREATE FUNCTION \"Twice\" (IN \"x\" FLOAT) RETURNS INTEGER BEGIN RETURN 2; END");
  Run(u"CREATE FUNCTION \"Name\" () RETURNS VARCHAR(30) BEGIN RETURN 'n'; END");
  EXPECT_EQ(Select(u"SELECT \"ProcedureName\", \"Name\", \"Mode\", \"Type\", \"Length\", \"Precision\", \"Scale\", "
                   u"\"OrdinalPos\" FROM \"Information\".\"ProcedureParams\" ORDER BY \"OrdinalPos\""),
            (std::vector<std::string>{"Put|a|In|Integer|NULL|NULL|0|0", "Put|b|Out|VarChar|10|NULL|NULL|1",
                                      "Put|c|InOut|Decimal|NULL|19|2|2"}));
  // A function's result is no parameter row.
  EXPECT_EQ(Select(u"SELECT \"FunctionName\", \"Name\", \"Mode\", \"Type\", \"Precision\", \"OrdinalPos\" "
                   u"FROM \"Information\".\"FunctionParams\""),
            std::vector<std::string>{"Twice|x|In|Float|16|0"});
  // An integer result leaves Scale NULL.
  EXPECT_EQ(Select(u"SELECT \"Name\", \"Implementation\", \"Definition\", \"ModuleName\", \"NumParams\", \"Type\", "
                   u"\"Length\", \"Scale\" FROM \"Information\".\"Functions\" ORDER BY \"Name\""),
            (std::vector<std::string>{"Name|SQL|BEGIN RETURN 'n'; END|NULL|0|VarChar|30|NULL",
                                      "Twice|SQL|BEGIN RETURN 2; END|NULL|1|Integer|NULL|NULL"}));
  EXPECT_EQ(Select(u"SELECT \"Name\", \"NumParams\", \"Definition\" FROM \"Information\".\"Procedures\""),
            std::vector<std::string>{"Put|3|BEGIN END"});
}

TEST_F(InfoTablesTest, ALoaderThatFailsLeavesTheTableToBeFilledAgainAndTheUserStackAsItWas) {
  Run(u"CREATE TABLE \"T\" (\"A\" INTEGER)");
  TKVRBaseTable& Tables = *Database->InformationTable(u"Tables");
  // Rows that cannot be stored.
  class TBadRows : public TKVRInfoRowSink {
   public:
    void AddRow(const TKVRInfoRow&) override { throw EKVRException(904, u"no room"); }
  } Bad;
  const int32_t Depth = Session->NumCurrentUsers();
  EXPECT_EQ(Raised([&] { Database->LoadInformationRows(Tables, Bad); }).second, 904);
  EXPECT_EQ(Session->NumCurrentUsers(), Depth);
  EXPECT_EQ(Session->GetEffectiveUserName(), u"Administrator");
  // Read through SQL afterwards, the table fills normally.
  EXPECT_EQ(Select(u"SELECT \"Name\" FROM \"Information\".\"Tables\""), std::vector<std::string>{"T"});
  EXPECT_TRUE(Tables.TableLoaded());
  EXPECT_EQ(Tables.TableLoadUserName(), u"Administrator");
}

// The rows a load stores in its batch update are found through each index, in the index's order; a
// batch given up leaves no row nor key behind; and a load inside the session's transaction (no batch
// of its own) stores the same rows.
TEST_F(InfoTablesTest, LoadedRowsAreFoundThroughEachIndexAndAnAbortedLoadLeavesNone) {
  TKVRTableManager& Manager = OpenTableColumnsOverZetaAndAlpha();
  TKVRBaseTable& Definition = *Database->InformationTable(u"TableColumns");
  const TManagerClose Close{Manager};
  Manager.CheckForChanges(false);
  if (Definition.LockState().Contains(lsReadLocked)) Manager.UnlockObject(ltRead);
  ASSERT_TRUE(Definition.TableLoaded());
  auto InIndexOrder = [&](int32_t I) { return TableColumnsInIndexOrder(Manager, I); };
  ASSERT_EQ(Manager.IndexNavigatorCount(), 3);
  EXPECT_EQ(InIndexOrder(1), ZetaAlphaByTable);
  EXPECT_EQ(InIndexOrder(2), ZetaAlphaByName);
  EXPECT_EQ(Select(u"SELECT \"TableName\" FROM \"Information\".\"TableColumns\" WHERE \"Name\" = 'Q'"),
            (std::vector<std::string>{"Zeta", "Alpha"}));

  // A load that stops half-way is rolled back whole.
  Manager.BeginBatchUpdate();
  {
    TKVRInfoTableRows Rows(Manager);
    TKVRInfoRow Row;
    Row.SetText(u"TableName", u"Beta");
    Row.SetText(u"Name", u"C");
    Rows.AddRow(Row);
    EXPECT_EQ(Manager.RowCount(), 6);
  }
  Manager.AbortBatchUpdate();
  EXPECT_EQ(Manager.RowCount(), 5);
  EXPECT_EQ(InIndexOrder(1), ZetaAlphaByTable);
  EXPECT_EQ(InIndexOrder(2), ZetaAlphaByName);

  // Filled again inside a transaction: the same rows.
  Definition.SetTableLoaded(false);
  Database->StartTransaction({}, -1);
  EXPECT_EQ(Select(u"SELECT \"TableName\" FROM \"Information\".\"TableColumns\" WHERE \"Name\" = 'A'"),
            std::vector<std::string>{"Zeta"});
  Database->Commit(false, false);
  EXPECT_EQ(InIndexOrder(1), ZetaAlphaByTable);
  // The RowID index lists the rows as the fill added them: the tables as listed, each by column.
  EXPECT_EQ(InIndexOrder(0), (std::vector<std::string>{"Zeta|Q", "Zeta|A", "Alpha|M", "Alpha|B", "Alpha|Q"}));

  // A change of the catalog between two reads fills the table again, each index included.
  Run(u"CREATE TABLE \"Mid\" (\"Q\" INTEGER, \"C\" INTEGER)");
  Run(u"DROP TABLE \"Zeta\"");
  EXPECT_EQ(Select(u"SELECT \"TableName\" FROM \"Information\".\"TableColumns\" WHERE \"Name\" = 'Q'"),
            (std::vector<std::string>{"Alpha", "Mid"}));
  Manager.CheckForChanges(false);
  if (Definition.LockState().Contains(lsReadLocked)) Manager.UnlockObject(ltRead);
  EXPECT_EQ(InIndexOrder(0), AlphaMidByTable);
  EXPECT_EQ(InIndexOrder(1), AlphaMidByTable);
  EXPECT_EQ(InIndexOrder(2), AlphaMidByName);
}

// A fill into a file that holds only its header stores its rows straight into the file, none in
// the cache. A refill of a file holding rows goes through the cache: given up half-way, it leaves
// the earlier rows whole for a result kept open on them. A first fill given up leaves bytes past
// the file's end that the next fill does not take for rows.
TEST_F(InfoTablesTest, AFillStoresInPlaceOnlyIntoAFileHoldingNoRows) {
  // Two rows stored and given up, as a fill that fails half-way.
  auto GiveUpFill = [](TKVRTableManager& Manager, bool WithTableName) {
    Manager.BeginBatchUpdate();
    Manager.ForgetUnbuiltIndexes();
    Manager.Empty(true);
    {
      TKVRInfoTableRows Added(Manager);
      TKVRInfoRow Row;
      if (WithTableName) Row.SetText(u"TableName", u"Beta");
      Row.SetText(u"Name", u"C");
      Added.AddRow(Row);
      Added.AddRow(Row);
    }
    EXPECT_EQ(Manager.RowCount(), 2);
    Manager.AbortBatchUpdate();
  };
  auto Fill = [](TKVRTableManager& Manager) {
    TKVRBaseTable& Definition = Manager.Table();
    Definition.SetTableLoaded(false);
    Manager.CheckForChanges(false);
    if (Definition.LockState().Contains(lsReadLocked)) Manager.UnlockObject(ltRead);
    ASSERT_TRUE(Definition.TableLoaded());
  };
  const std::vector<std::string> ByRowID = {"Zeta|Q", "Zeta|A", "Alpha|M", "Alpha|B", "Alpha|Q"};
  {
    TKVRTableManager& Manager = OpenTableColumnsOverZetaAndAlpha();
    const TManagerClose Close{Manager};
    Fill(Manager);
    EXPECT_EQ(Manager.RowsetManager()->BufferCount(), 0);
    EXPECT_EQ(TableColumnsInIndexOrder(Manager, 0), ByRowID);

    const std::u16string Narrow = u"SELECT \"TableName\", \"Name\" FROM \"Information\".\"TableColumns\"";
    TKVRStatementManager* Kept = Database->PrepareStatement(Narrow);
    std::unique_ptr<TKVRCursor> KeptRows(Kept->Execute());
    GiveUpFill(Manager, true);
    EXPECT_EQ(Manager.RowCount(), 5);
    EXPECT_EQ(RowsOf(KeptRows.release()), ByRowID);
    Database->FreeStatementManager(Kept);
    // Read from the file, not from rows the cache kept.
    Manager.RowsetManager()->DiscardBuffers(false);
    EXPECT_EQ(TableColumnsInIndexOrder(Manager, 0), ByRowID);
    Fill(Manager);
    EXPECT_EQ(TableColumnsInIndexOrder(Manager, 0), ByRowID);
    EXPECT_EQ(TableColumnsInIndexOrder(Manager, 2), ZetaAlphaByName);
  }
  // A first fill given up, then the fill: only the fill's rows.
  TKVRBaseTable& Tables = *Database->InformationTable(u"Tables");
  Tables.CheckDynamicCreation();
  TKVRTableManager& Manager = *static_cast<TKVRTableManager*>(Database->TableManagers().Open(&Tables, ltShared));
  const TManagerClose Close{Manager};
  GiveUpFill(Manager, false);
  EXPECT_EQ(Manager.RowCount(), 0);
  Fill(Manager);
  EXPECT_EQ(Manager.RowCount(), 2);
  EXPECT_EQ(Select(u"SELECT \"Name\" FROM \"Information\".\"Tables\""), (std::vector<std::string>{"Zeta", "Alpha"}));
}

// A column named by a literal and by a view of another text with the same characters is one
// column of a row. A sink stores each value in the column its entry names, whatever the order and
// the set of columns the rows before named: a column a row names at an entry's place is looked up
// again when the row before named another there.
TEST_F(InfoTablesTest, EachValueOfARowGoesToTheColumnItsEntryNames) {
  const std::u16string NameText = u"Name";
  const std::u16string_view OtherName = NameText;
  {
    TKVRInfoRow Row;
    Row.SetText(u"Name", u"X");
    Row.SetText(OtherName, u"Y");
    ASSERT_EQ(Row.Values().size(), 1u);
    EXPECT_EQ(Row.Values()[0].first, u"Name");
    EXPECT_EQ(Row.Get(u"Name"), TKVRInfoValue(std::u16string(u"Y")));
  }
  TKVRTableManager& Manager = OpenTableColumnsOverZetaAndAlpha();
  const TManagerClose Close{Manager};
  struct TEntry {
    std::u16string_view Column;
    std::u16string_view Value;
  };
  const std::vector<std::vector<TEntry>> Rows = {
      {{u"TableName", u"A"}, {u"Name", u"X"}},
      {{u"Name", u"Y"}, {u"TableName", u"B"}},
      {{u"Description", u"d"}, {u"TableName", u"C"}, {u"Name", u"Z"}},
      {{u"TableName", u"D"}, {OtherName, u"W"}},
      {{u"Name", u"V"}},
      {{u"TableName", u"E"}, {u"Name", u"U"}},
  };
  Manager.BeginBatchUpdate();
  Manager.ForgetUnbuiltIndexes();
  Manager.Empty(true);
  {
    TKVRInfoTableRows Sink(Manager);
    TKVRInfoRow Row;
    for (const std::vector<TEntry>& Entries : Rows) {
      Row.Clear();
      for (const TEntry& Entry : Entries) Row.SetText(Entry.Column, Entry.Value);
      Sink.AddRow(Row);
    }
  }
  Manager.EndBatchUpdate();
  EXPECT_EQ(TableColumnsInIndexOrder(Manager, 0),
            (std::vector<std::string>{"A|X", "B|Y", "C|Z", "D|W", "|V", "E|U"}));
}

// A fill leaves the text indexes unbuilt. Their first reader builds them, whichever way it reads
// (a count or cost estimate, a descent, a query filtering or ordering by the column), without the
// table counting it as a change, so that a result kept open on it reads on as before. A change of
// the table builds them before its own writes, so that a rollback keeps them; a refill forgets the
// entries of the rows it empties.
TEST_F(InfoTablesTest, AnIndexTheFillLeftUnbuiltIsBuiltByItsFirstReaderAndKeptByARollback) {
  TKVRTableManager& Manager = OpenTableColumnsOverZetaAndAlpha();
  TKVRBaseTable& Definition = *Database->InformationTable(u"TableColumns");
  const TManagerClose Close{Manager};
  TKVRIndexManager& Indexes = *Manager.IndexManager();
  auto Fill = [&] {
    Definition.SetTableLoaded(false);
    Manager.CheckForChanges(false);
    if (Definition.LockState().Contains(lsReadLocked)) Manager.UnlockObject(ltRead);
    ASSERT_TRUE(Definition.TableLoaded());
  };
  auto InIndexOrder = [&](int32_t I) { return TableColumnsInIndexOrder(Manager, I); };
  ASSERT_EQ(Manager.IndexNavigatorCount(), 3);

  // The index's counters, read as an estimate reads them.
  Fill();
  ASSERT_TRUE(Indexes.IndexUnbuilt(1));
  ASSERT_TRUE(Indexes.IndexUnbuilt(2));
  EXPECT_FALSE(Indexes.IndexUnbuilt(0));
  const int32_t Counter = Manager.UpdateCounter();
  Indexes.SetIndexNumber(2);
  EXPECT_EQ(Indexes.ExternalKeys(), 5);
  EXPECT_FALSE(Indexes.IndexUnbuilt(2));
  EXPECT_TRUE(Indexes.IndexUnbuilt(1));
  EXPECT_EQ(InIndexOrder(2), ZetaAlphaByName);
  // A descent.
  EXPECT_EQ(InIndexOrder(1), ZetaAlphaByTable);
  EXPECT_EQ(Manager.UpdateCounter(), Counter);

  // Queries that filter and order by the indexed columns, while a result stays open on the table.
  const std::u16string Narrow = u"SELECT \"TableName\", \"Name\" FROM \"Information\".\"TableColumns\"";
  Fill();
  ASSERT_TRUE(Indexes.IndexUnbuilt(2));
  TKVRStatementManager* Kept = Database->PrepareStatement(Narrow);
  std::unique_ptr<TKVRCursor> KeptRows(Kept->Execute());
  EXPECT_EQ(Select(u"SELECT \"TableName\" FROM \"Information\".\"TableColumns\" WHERE \"Name\" = 'Q'"),
            (std::vector<std::string>{"Zeta", "Alpha"}));
  EXPECT_EQ(Select(u"SELECT \"Name\" FROM \"Information\".\"TableColumns\" WHERE \"TableName\" >= 'B' "
                   u"ORDER BY \"TableName\""),
            (std::vector<std::string>{"Q", "A"}));
  EXPECT_EQ(RowsOf(KeptRows.release()), (std::vector<std::string>{"Zeta|Q", "Zeta|A", "Alpha|M", "Alpha|B", "Alpha|Q"}));
  Database->FreeStatementManager(Kept);

  // A row added and rolled back: the indexes were built before its writes and stay built.
  Fill();
  ASSERT_TRUE(Indexes.IndexUnbuilt(2));
  Manager.BeginBatchUpdate();
  {
    TKVRInfoTableRows Rows(Manager);
    TKVRInfoRow Row;
    Row.SetText(u"TableName", u"Beta");
    Row.SetText(u"Name", u"C");
    Rows.AddRow(Row);
  }
  Manager.AbortBatchUpdate();
  EXPECT_EQ(Manager.RowCount(), 5);
  EXPECT_EQ(InIndexOrder(1), ZetaAlphaByTable);
  EXPECT_EQ(InIndexOrder(2), ZetaAlphaByName);

  // A refill after a change of the catalog: only the rows it stores, unbuilt again.
  Fill();
  Run(u"DROP TABLE \"Zeta\"");
  Run(u"CREATE TABLE \"Mid\" (\"Q\" INTEGER, \"C\" INTEGER)");
  EXPECT_EQ(Select(Narrow).size(), 5U);
  EXPECT_TRUE(Indexes.IndexUnbuilt(2));
  EXPECT_EQ(InIndexOrder(2), AlphaMidByName);
  EXPECT_EQ(InIndexOrder(1), AlphaMidByTable);
}

// A query fills an information table only with the columns it names. Each later reader still gets
// every column it reads: one that names others (in its select list, WHERE, a subquery or a join),
// a star, a cursor opened on the table, while the narrow query's result stays open and keeps its
// rows.
TEST_F(InfoTablesTest, AFillForANarrowQueryStoresTheColumnsItReadsOfEveryRow) {
  Run(u"CREATE TABLE \"T\" (\"A\" INTEGER NOT NULL, \"B\" VARCHAR(20), \"C\" INTEGER, PRIMARY KEY (\"A\"))");
  TKVRBaseTable& Definition = *Database->InformationTable(u"TableColumns");
  struct TCase {
    std::u16string Read;
    std::u16string Where;
    std::vector<std::string> Expected;
  };
  const TCase Cases[] = {
      {u"\"Name\", \"Nullable\"", u"", {"A|FALSE", "B|TRUE", "C|TRUE"}},
      {u"\"Name\", \"OrdinalPos\"", u"", {"A|1", "B|2", "C|3"}},
      {u"\"Name\", \"OrdinalPos\", \"Nullable\"", u"", {"A|1|FALSE", "B|2|TRUE", "C|3|TRUE"}},
      {u"\"Name\"", u" AND \"OrdinalPos\" = 2", {"B"}},
      {u"\"Name\"", u" AND \"Nullable\" = FALSE", {"A"}},
      {u"\"Name\", \"Type\"", u"", {"A|Integer", "B|VarChar", "C|Integer"}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(&Case - Cases);
    // Each query fills the table afresh, for its own columns only.
    Definition.SetTableLoaded(false);
    Definition.SetInfoColumnsFilled(0);
    EXPECT_EQ(Select(u"SELECT " + Case.Read + u" FROM \"Information\".\"TableColumns\" WHERE \"TableName\" = 'T'" +
                     Case.Where + u" ORDER BY \"Name\""),
              Case.Expected);
    EXPECT_NE(Definition.InfoColumnsFilled(), KVRInfoAllColumns);
  }
}

// An information table is read-only: no step of a walk over it takes a read lock, and each finds
// the rows it was filled with.
TEST_F(InfoTablesTest, AWalkOverAnInformationTableTakesNoReadLock) {
  Run(u"CREATE TABLE \"T\" (\"A\" INTEGER, \"B\" INTEGER)");
  TKVRBaseTable& Definition = *Database->InformationTable(u"TableColumns");
  TKVRStatementManager* Manager =
      Database->PrepareStatement(u"SELECT \"TableName\", \"Name\" FROM \"Information\".\"TableColumns\"");
  std::unique_ptr<TKVRCursor> Cursor(Manager->Execute());
  ASSERT_NE(Cursor, nullptr);
  std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
  std::vector<std::string> Read;
  for (Cursor->First(); !Cursor->EoF(); Cursor->Next()) {
    EXPECT_FALSE(Definition.LockState().Contains(lsReadLocked)) << Read.size();
    Cursor->GetCurrentRow(*Row, false);
    Read.push_back(Utf8(Row->Values().Items(1)->AsString()) + "|" + Utf8(Row->Values().Items(2)->AsString()));
  }
  EXPECT_EQ(Read, (std::vector<std::string>{"T|A", "T|B"}));
  Cursor.reset();
  Database->FreeStatementManager(Manager);
}

TEST_F(InfoTablesTest, AFillForANarrowQueryLeavesEveryLaterReaderItsColumns) {
  Run(u"CREATE TABLE \"T\" (\"A\" INTEGER NOT NULL, \"B\" VARCHAR(20) DEFAULT 'x', PRIMARY KEY (\"A\"))");
  Run(u"CREATE TABLE \"U\" (\"C\" INTEGER, \"D\" CLOB)");
  TKVRBaseTable& Definition = *Database->InformationTable(u"TableColumns");
  // A live result: its cursor stands on the information table itself.
  const std::u16string Narrow = u"SELECT \"TableName\", \"Name\" FROM \"Information\".\"TableColumns\"";
  const std::u16string Readers[] = {
      u"SELECT \"TableName\", \"Name\", \"CreateSQL\", \"DropSQL\" FROM \"Information\".\"TableColumns\"",
      u"SELECT * FROM \"Information\".\"TableColumns\"",
      u"SELECT \"Name\" FROM \"Information\".\"TableColumns\" WHERE \"DefaultExpr\" IS NOT NULL",
      u"SELECT \"Name\" FROM \"Information\".\"Tables\" \"X\" WHERE EXISTS (SELECT 1 FROM "
      u"\"Information\".\"TableColumns\" \"C\" WHERE \"C\".\"TableName\" = \"X\".\"Name\" AND \"C\".\"Type\" = 'CLOB')",
      u"SELECT \"X\".\"Name\", \"C\".\"CreateSQL\" FROM \"Information\".\"Tables\" \"X\" JOIN "
      u"\"Information\".\"TableColumns\" \"C\" ON \"C\".\"TableName\" = \"X\".\"Name\" ORDER BY 1, \"C\".\"OrdinalPos\"",
      u"SELECT COUNT(*) FROM \"Information\".\"TableColumns\" WHERE \"Nullable\" = FALSE"};
  const std::vector<std::u16string> Columns = {u"TableName", u"Name", u"Type", u"CreateSQL", u"DropSQL"};
  // What each reader shows from a table filled whole (by a cursor opened on it).
  const std::vector<std::string> Whole = Opened(u"TableColumns", Columns);
  ASSERT_EQ(Definition.InfoColumnsFilled(), KVRInfoAllColumns);
  ASSERT_EQ(Whole.size(), 4U);
  for (const std::string& Row : Whole) EXPECT_EQ(Row.find("|NULL"), std::string::npos) << Row;
  const std::vector<std::string> NarrowRows = Select(Narrow);
  std::vector<std::vector<std::string>> Expected;
  for (const std::u16string& SQL : Readers) Expected.push_back(Select(SQL));
  EXPECT_EQ(Expected[2], std::vector<std::string>{"B"});
  EXPECT_EQ(Expected[3], std::vector<std::string>{"U"});
  EXPECT_EQ(Expected[5], std::vector<std::string>{"1"});

  for (size_t I = 0; I <= std::size(Readers); ++I) {
    SCOPED_TRACE(I);
    // Filled afresh by the narrow query, whose result stays open across the reader.
    Definition.SetTableLoaded(false);
    Definition.SetInfoColumnsFilled(0);
    TKVRStatementManager* Manager = Database->PrepareStatement(Narrow);
    std::unique_ptr<TKVRCursor> Kept(Manager->Execute());
    EXPECT_NE(Definition.InfoColumnsFilled(), KVRInfoAllColumns);
    if (I < std::size(Readers))
      EXPECT_EQ(Select(Readers[I]), Expected[I]);
    else
      EXPECT_EQ(Opened(u"TableColumns", Columns), Whole);
    EXPECT_EQ(RowsOf(Kept.release()), NarrowRows);
    Database->FreeStatementManager(Manager);
  }

  // A table filled for the narrow query is filled again when the catalog changes.
  Definition.SetTableLoaded(false);
  Definition.SetInfoColumnsFilled(0);
  EXPECT_EQ(Select(Narrow).size(), 4U);
  Run(u"CREATE TABLE \"V\" (\"E\" INTEGER)");
  EXPECT_EQ(Select(Readers[0]).size(), 5U);
  EXPECT_EQ(Select(Narrow).size(), 5U);
}

// A loader builds its rows in one row object, cleared between them: each row reads as the same row
// built in a fresh object, whatever the earlier rows left in its entries.
TEST(InfoRows, ARowBuiltInAClearedRowIsTheRowBuiltAfresh) {
  using TSet = std::pair<std::u16string_view, TKVRInfoValue>;
  auto Text = [](std::u16string_view Value) { return TKVRInfoValue(std::u16string(Value)); };
  const std::vector<std::vector<TSet>> Rows = {
      {{u"TableName", Text(u"Customers")}, {u"Name", Text(u"Id")}, {u"Nullable", false}, {u"OrdinalPos", int64_t{1}}},
      {{u"TableName", Text(u"Cat1")}, {u"Name", Text(u"AColumnNameLongerThanAnyBefore")}, {u"Description", Text(u"d")}},
      {{u"Name", int64_t{5}}, {u"TableName", Text(u"X")}},
      {},
      {{u"TableName", Text(u"")}, {u"Name", Text(u"N")}, {u"Name", Text(u"M")}, {u"OrdinalPos", Text(u"Customers")}},
      {{u"Description", Text(u"Cat")}, {u"OrdinalPos", int64_t{2}}, {u"TableName", Text(u"Zeta")}},
  };
  const std::u16string_view Names[] = {u"TableName", u"Name", u"Nullable", u"OrdinalPos", u"Description"};
  // Texts through SetText (an empty one stays NULL), both from a view and moved in.
  auto Apply = [](TKVRInfoRow& Row, const std::vector<TSet>& Sets, bool Moved) {
    for (const auto& [Column, Value] : Sets) {
      if (const auto* Given = std::get_if<std::u16string>(&Value)) {
        if (Moved)
          Row.SetText(Column, std::u16string(*Given));
        else
          Row.SetText(Column, std::u16string_view(*Given));
      } else {
        Row.Set(Column, Value);
      }
    }
  };
  for (const bool Moved : {false, true}) {
    TKVRInfoRow Reused;
    for (size_t R = 0; R < Rows.size(); ++R) {
      SCOPED_TRACE(testing::Message() << "row " << R << (Moved ? " moved" : " viewed"));
      Reused.Clear();
      Apply(Reused, Rows[R], Moved);
      TKVRInfoRow Fresh;
      Apply(Fresh, Rows[R], Moved);
      const std::vector<TSet> Got(Reused.Values().begin(), Reused.Values().end());
      const std::vector<TSet> Expected(Fresh.Values().begin(), Fresh.Values().end());
      EXPECT_EQ(Got, Expected);
      for (std::u16string_view Name : Names) EXPECT_EQ(Reused.Get(Name), Fresh.Get(Name)) << Utf8(std::u16string(Name));
    }
  }
}

// A text set as a view is only referred to by the row; a copy of the row (copied or assigned, as a
// sink keeps it) holds the text itself, and keeps it once the loader's text has changed.
TEST(InfoRows, ACopyOfARowHoldsTheTextsItsSourceOnlyViews) {
  std::u16string Table = u"Customers";
  std::u16string Column = u"Id";
  TKVRInfoRow Row;
  Row.SetTextView(u"TableName", Table);
  Row.SetTextView(u"Name", Column);
  Row.SetTextView(u"Description", u"");
  Row.Set(u"OrdinalPos", int64_t{1});
  EXPECT_EQ(std::get<std::u16string_view>(Row.Get(u"TableName")), u"Customers");
  // An empty text stays NULL, as through SetText.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(Row.Get(u"Description")));
  TKVRInfoRow Copied(Row);
  TKVRInfoRow Assigned;
  Assigned.SetText(u"Type", u"Integer");
  Assigned = Row;
  Table.assign(u"Suppliers");
  Column.assign(u"Up");
  for (const TKVRInfoRow* Kept : {&Copied, &Assigned}) {
    ASSERT_EQ(Kept->Values().size(), 3U);
    EXPECT_EQ(Kept->Get(u"TableName"), TKVRInfoValue(std::u16string(u"Customers")));
    EXPECT_EQ(Kept->Get(u"Name"), TKVRInfoValue(std::u16string(u"Id")));
    EXPECT_EQ(Kept->Get(u"OrdinalPos"), TKVRInfoValue(int64_t{1}));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(Kept->Get(u"Type")));
  }
  // The row itself refers to the loader's texts as they stand now.
  EXPECT_EQ(std::get<std::u16string_view>(Row.Get(u"TableName")), u"Suppliers");
}

}  // namespace
}  // namespace kvr::test
