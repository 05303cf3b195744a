// Views and routines between sessions and within one: what another session sees after each change,
// the lock that keeps a routine another session runs from changing, and the session's temporary views
// (the query engine's derived tables and session-scoped views) that never reach the catalog file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/catalog/kvrroutine.h"
#include "engine/catalog/kvrview.h"
#include "engine/storage/kvrroutinemgr.h"
#include "kvrddl_fixtures.h"
#include "tableddl_fixtures.h"

namespace kvr::test {
namespace {

class ViewSessionsTest : public DDLTest {
 protected:
  void SetUp() override {
    DDLTest::SetUp();
    Session->SetWantStatusMessages(true);
    // Collects each message in Status, so tests can count what one statement reports.
    Session->SetOnStatusMessage([this](const std::u16string& Text) { Status.push_back(Text); });
    Run(u"CREATE TABLE T (ID INTEGER NOT NULL, Amount INTEGER, PRIMARY KEY (ID))");
    // Drops whatever the CREATE TABLE reported, so that a test starts from an empty list.
    Status.clear();
  }

  // A second session of the same configuration, logged in as User, with the database open.
  struct TOther {
    // Owns the session. Database comes from that session and is valid only as long as it lives, so
    // the two are kept together.
    std::unique_ptr<TTestSession> Session;
    TKVRLocalDatabaseManager* Database = nullptr;
  };
  TOther OtherSession(std::u16string_view Name, std::u16string_view User = u"Administrator",
                      std::u16string_view Password = KVRDefaultAdminPassword) {
    TOther Result;
    Result.Session = DDLSession(Engine, Folder.Path(), Name, User, Password);
    // The maker is set before the database manager is asked for below.
    Result.Session->SetManagerMaker(std::make_unique<TDDLMaker>());
    Result.Session->SetStatementCacheSize(0);
    Result.Database = Result.Session->GetDatabaseManager(FindDatabase(*Result.Session, u"D"));
    Result.Database->Open(ltShared);
    return Result;
  }

  TKVRConfigObjects& TemporaryViews() { return Schema().SchemaTemporaryViews(); }
  // Closing and opening makes the catalog come from the file again, so later checks see what was
  // stored and not what was left in memory.
  void Reread() {
    Database->Close(true);
    Database->Open(ltShared);
  }

  std::vector<std::u16string> Status;
};

// These three share one signature so that a table of cases can name the list to look in. They take
// the schema as an argument because each session has its own.
TKVRConfigObjects& ViewList(TKVRCatalogSchema& S) { return S.SchemaViews(); }
TKVRConfigObjects& FunctionList(TKVRCatalogSchema& S) { return S.SchemaFunctions(); }
TKVRConfigObjects& ProcedureList(TKVRCatalogSchema& S) { return S.SchemaProcedures(); }

// The object of that name in the list, as the database's catalog holds it after reading the file.
TKVRConfigObject* Seen(TKVRLocalDatabaseManager& D, TKVRConfigObjects& (*List)(TKVRCatalogSchema&),
                       std::u16string_view Name) {
  // The lookup lies between BeginRead and EndRead, and the schema is fetched only after the read
  // has begun. The callers just compare the result with nullptr.
  D.CatalogManager().BeginRead();
  auto& Schema = dynamic_cast<TKVRCatalogSchema&>(*D.Catalog().DefaultSchema());
  TKVRConfigObject* Found = List(Schema).FindByName(Name, false);
  D.CatalogManager().EndRead();
  return Found;
}

TEST_F(ViewSessionsTest, AnotherSessionSeesEachChange) {
  // Opened before the first change, so everything it finds later must have come to it by reading
  // the catalog again.
  TOther B = OtherSession(u"S2");
  struct TCase {
    const char16_t* SQL;
    TKVRConfigObjects& (*List)(TKVRCatalogSchema&);
    const char16_t* Present;
    const char16_t* Absent;
  } Cases[] = {
      {u"CREATE VIEW V AS SELECT ID FROM T", ViewList, u"V", nullptr},
      {u"CREATE FUNCTION F () RETURNS INTEGER BEGIN RETURN 1; END", FunctionList, u"F", nullptr},
      {u"CREATE PROCEDURE P () BEGIN END", ProcedureList, u"P", nullptr},
      {u"RENAME VIEW V TO W", ViewList, u"W", u"V"},
      {u"RENAME FUNCTION F TO G", FunctionList, u"G", u"F"},
      {u"RENAME PROCEDURE P TO Q", ProcedureList, u"Q", u"P"},
      {u"DROP VIEW W", ViewList, nullptr, u"W"},
      {u"DROP FUNCTION G", FunctionList, nullptr, u"G"},
      {u"DROP PROCEDURE Q", ProcedureList, nullptr, u"Q"},
  };
  // The cases build on each other and must run in order: V is created, renamed to W and dropped as
  // W. A null Present or Absent means there is nothing to check on that side.
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.SQL));
    Run(C.SQL);
    if (C.Present) {
      EXPECT_NE(Seen(*B.Database, C.List, C.Present), nullptr);
    }
    if (C.Absent) {
      EXPECT_EQ(Seen(*B.Database, C.List, C.Absent), nullptr);
    }
  }
}

TEST_F(ViewSessionsTest, AnAlterationReleasesTheCompiledViewsOverTheTableAndOverThoseViewsOnly) {
  // Top reads W, W reads V and V reads T, while X reads only O. The change to T must therefore
  // reach three views, two of them indirectly, and leave X alone.
  Run(u"CREATE TABLE O (K INTEGER)");
  Run(u"CREATE VIEW V AS SELECT ID, Amount FROM T");
  Run(u"CREATE VIEW W AS SELECT Amount FROM V");
  Run(u"CREATE VIEW Top AS SELECT Amount FROM W");
  Run(u"CREATE VIEW X AS SELECT K FROM O");
  const auto ViewNamed = [this](std::u16string_view Name) {
    return dynamic_cast<TKVRView*>(Schema().SchemaViews().FindByName(Name, true));
  };
  // Compiled first so that each view has a tree; otherwise finding no tokens afterwards would
  // prove nothing.
  for (std::u16string_view Name : {u"V", u"W", u"Top", u"X"}) ViewNamed(Name)->Compile();
  // Inserted ahead of Amount and not at the end, so Amount moves and a tree built on the old
  // positions would read the wrong column.
  Run(u"ALTER TABLE T ADD COLUMN N INTEGER AT 1");
  for (std::u16string_view Name : {u"V", u"W", u"Top"})
    EXPECT_EQ(ViewNamed(Name)->Definition().Tokens(), nullptr) << Utf8(std::u16string(Name));
  EXPECT_NE(ViewNamed(u"X")->Definition().Tokens(), nullptr) << "a view over another table keeps its tree";
  // Compiled again, the views read T's columns where they now stand.
  TKVRView* V = ViewNamed(u"V");
  V->Compile();
  // Amount is still the view's second column and still comes from T.Amount, although N now stands
  // before it in T.
  EXPECT_EQ(V->Columns().GetColumn(2)->Origin(), u"T.Amount");
}

TEST_F(ViewSessionsTest, ARoutineAnotherSessionRunsCannotChange) {
  Run(u"CREATE FUNCTION F () RETURNS INTEGER BEGIN RETURN 1; END");
  Run(u"CREATE PROCEDURE P () BEGIN END");
  TOther B = OtherSession(u"S2");
  // Opening the routines is enough to hold them; they need not be running while the other session
  // tries its changes.
  TKVRRoutineManager* Function = B.Database->OpenRoutine(u"", u"F");
  TKVRRoutineManager* Procedure = B.Database->OpenRoutine(u"", u"P");
  // A copy of the stored catalog, compared after each refusal to show that nothing was written.
  const std::string Catalog = CatalogBytes();
  const char16_t* Refused[] = {
      u"DROP FUNCTION F",
      u"RENAME FUNCTION F TO G",
      u"ALTER FUNCTION F () RETURNS INTEGER BEGIN RETURN 2; END",
      u"DROP PROCEDURE P",
      u"RENAME PROCEDURE P TO Q",
      u"ALTER PROCEDURE P (IN a INTEGER) BEGIN END",
  };
  for (const char16_t* SQL : Refused) {
    SCOPED_TRACE(Utf8(SQL));
    // Cleared for each statement, because exactly two messages are expected from it, the last
    // saying that it did not complete.
    Status.clear();
    auto [Message, Code] = RunError(SQL);
    EXPECT_EQ(Code, 300) << Utf8(Message);
    EXPECT_EQ(CatalogBytes(), Catalog);
    // The refusal must also end the catalog update, or the next statement would find one still
    // under way.
    EXPECT_FALSE(Database->CatalogManager().Updating());
    ASSERT_EQ(Status.size(), 2u);
    EXPECT_NE(Status.back().find(u"did not complete"), std::u16string::npos) << Utf8(Status.back());
  }
  // Once the other session is done with them they change.
  Function->Close(false, true, true);
  Procedure->Close(false, true, true);
  Run(u"ALTER FUNCTION F () RETURNS INTEGER BEGIN RETURN 2; END");
  Run(u"RENAME PROCEDURE P TO Q");
  Run(u"DROP FUNCTION F");
  // Checked from the session that had held the routines, which now has to see the drop and the
  // rename.
  EXPECT_EQ(Seen(*B.Database, FunctionList, u"F"), nullptr);
  EXPECT_NE(Seen(*B.Database, ProcedureList, u"Q"), nullptr);
}

TEST_F(ViewSessionsTest, AnAlterationHoldsTheObjectUntilItEnds) {
  Run(u"CREATE FUNCTION F () RETURNS INTEGER BEGIN RETURN 1; END");
  TOther B = OtherSession(u"S2");
  // Begins the alteration without storing anything, which leaves the function held while the other
  // session tries to open it.
  TKVRFunction* Function = Database->BeginAlterFunction(u"F");
  // While it is being altered the other session cannot run it.
  EXPECT_EQ(Raised([&] { B.Database->OpenRoutine(u"", u"F"); }).second, 300);
  // Takes the object Begin returned and gives up the hold. The open that follows succeeds, so F is
  // neither locked nor lost.
  Database->CancelAlterFunction(Function);
  TKVRRoutineManager* Opened = B.Database->OpenRoutine(u"", u"F");
  EXPECT_NE(Opened, nullptr);
  Opened->Close(false, true, true);
}

TEST_F(ViewSessionsTest, AFailingCatalogWriteChangesNothing) {
  Run(u"CREATE VIEW V AS SELECT ID FROM T");
  Run(u"CREATE FUNCTION F () RETURNS INTEGER BEGIN RETURN 1; END");
  Run(u"CREATE PROCEDURE P () BEGIN END");
  const std::string Catalog = CatalogBytes();
  // Function is the code the error event must carry, so each kind of statement is checked to log
  // under its own number.
  struct TCase {
    const char16_t* SQL;
    int32_t Function;
  } Cases[] = {
      {u"CREATE VIEW W AS SELECT Amount FROM T", 130},
      {u"ALTER VIEW V AS SELECT Amount FROM T", 131},
      {u"DROP VIEW V", 132},
      {u"RENAME VIEW V TO W", 134},
      {u"CREATE FUNCTION G () RETURNS INTEGER BEGIN RETURN 2; END", 160},
      {u"ALTER FUNCTION F () RETURNS INTEGER BEGIN RETURN 3; END", 161},
      {u"DROP FUNCTION F", 162},
      {u"RENAME FUNCTION F TO G", 163},
      {u"CREATE PROCEDURE Q () BEGIN END", 170},
      {u"ALTER PROCEDURE P (IN a INTEGER) BEGIN END", 171},
      {u"DROP PROCEDURE P", 172},
      {u"RENAME PROCEDURE P TO Q", 173},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.SQL));
    // Throws as soon as an object is about to be saved, which puts the failure inside the catalog
    // write, after the statement has begun its change.
    Database->CatalogManager().OnSaveConfigObject = [](TKVRConfigObject*) {
      throw EKVRException(KVR_ERROR_FILE_MANAGER, u"disk full");
    };
    const auto [Message, Code] = RunError(C.SQL);
    // A local copy, so the handler holds the manager's pointer itself and not the fixture. The
    // normal handler is put back before the checks, so only this one statement fails.
    TKVRLocalDatabaseManager* D = Database;
    Database->CatalogManager().OnSaveConfigObject = [D](TKVRConfigObject* Object) { D->CatalogSaving(Object); };
    EXPECT_EQ(Code, KVR_ERROR_FILE_MANAGER) << Utf8(Message);
    EXPECT_EQ(Errors().back(), std::to_string(C.Function) + " " + std::to_string(KVR_ERROR_FILE_MANAGER));
    EXPECT_EQ(CatalogBytes(), Catalog);
    EXPECT_FALSE(Database->CatalogManager().Updating());
    // The catalog in memory is the file's again.
    EXPECT_EQ(NamesOf(Schema().SchemaViews()), "V");
    // The same three names are expected after every case: a failed create adds none, a failed drop
    // removes none and a failed rename leaves the old one. Each case thus starts from the same
    // catalog.
    EXPECT_EQ(NamesOf(Schema().SchemaFunctions()), "F");
    EXPECT_EQ(NamesOf(Schema().SchemaProcedures()), "P");
    // Names alone would not reveal an ALTER that stayed in memory, so the view's query, the
    // function's body and the procedure's parameter count are compared too.
    EXPECT_EQ(static_cast<TKVRView*>(Schema().SchemaViews().Objects(0))->Definition().Expression(), u"SELECT ID FROM T");
    EXPECT_EQ(static_cast<TKVRFunction*>(Schema().SchemaFunctions().Objects(0))->Definition().Expression().find(u"RETURN 3"),
              std::u16string::npos);
    EXPECT_EQ(static_cast<TKVRProcedure*>(Schema().SchemaProcedures().Objects(0))->Params().Count(), 0);
  }
  // Everything still works once the file can be written.
  Run(u"DROP VIEW V");
  Run(u"RENAME FUNCTION F TO G");
  Run(u"ALTER PROCEDURE P (IN a INTEGER) BEGIN END");
  // Without this the counts below could come from memory; now they show that the three statements
  // reached the file.
  Reread();
  EXPECT_EQ(Schema().SchemaViews().Count(), 0);
  EXPECT_EQ(NamesOf(Schema().SchemaFunctions()), "G");
  EXPECT_EQ(static_cast<TKVRProcedure*>(Schema().SchemaProcedures().Objects(0))->Params().Count(), 1);
}

// ---- Temporary views ----

TEST_F(ViewSessionsTest, DerivedTablesComeAndGoWithTheirStatement) {
  const std::string Catalog = CatalogBytes();
  {
    TKVRCatalogStatement Statement(nullptr);
    Statement.SetCatalog(&Database->Catalog());
    Statement.SetExpression(u"SELECT X.ID FROM (SELECT ID FROM T) AS X");
    Statement.Compile();
    // Compiling turns the subquery named X into one view in the schema's temporary list.
    ASSERT_EQ(TemporaryViews().Count(), 1);
    EXPECT_TRUE(TemporaryViews().Objects(0)->Temporary());
    // Released with the statement's tree: the view leaves the list and is freed.
    Statement.Decompile();
    EXPECT_EQ(TemporaryViews().Count(), 0);
  }
  {
    TKVRCatalogStatement Statement(nullptr);
    Statement.SetCatalog(&Database->Catalog());
    Statement.SetExpression(u"SELECT X.ID FROM (SELECT ID FROM T) AS X");
    Statement.Compile();
    ASSERT_EQ(TemporaryViews().Count(), 1);
    // Closing the database lets go of every temporary view, whoever holds it.
    Database->Close(true);
    EXPECT_EQ(TemporaryViews().Count(), 0);
    Database->Open(ltShared);
  }
  // Holds after both ways of letting go: no temporary view has touched the stored catalog.
  EXPECT_EQ(CatalogBytes(), Catalog);
}

TEST_F(ViewSessionsTest, ASessionScopedViewIsTheSessionsOwn) {
  CreateUser(*Session, u"Ann", u"Secret1");
  TOther Ann = OtherSession(u"Ann", u"Ann", u"Secret1");
  TKVRLocalDatabaseManager& D = *Ann.Database;
  // Taken from Ann's own catalog, not the fixture's, since the view is to exist in her session
  // alone.
  auto& Schema = dynamic_cast<TKVRCatalogSchema&>(*D.Catalog().DefaultSchema());
  auto& List = dynamic_cast<TKVRPrivilegedConfigObjects&>(Schema.SchemaTemporaryViews());
  {
    // Made in the name of Ann's user. The pointer owns the view until the list has taken it, so it
    // is released only after Add.
    std::unique_ptr<TKVRPrivilegedConfigObject> Made(List.GetNewObject(Ann.Session->CurrentUser()));
    auto& View = static_cast<TKVRView&>(*Made);
    View.SetName(u"Mine");
    View.SetInternalName(u"Mine_1");
    View.SetTemporaryForSession(true);
    View.SetTemporary(false);
    View.Definition().SetExpression(u"SELECT ID FROM T");
    List.Add(&View);
    Made.release();
    // Set once more after Add, so that the flag is false in the list whatever adding did to it.
    View.SetTemporary(false);
  }
  const std::string Catalog = CatalogBytes();
  // Ann holds no Alter or Drop privilege on the database, and needs none for her own view.
  D.RenameView(u"Mine", u"Ours");
  TKVRConfigObject* Renamed = Schema.SchemaTemporaryViews().FindByName(u"Ours", false);
  ASSERT_NE(Renamed, nullptr);
  EXPECT_EQ(Renamed->InternalName(), u"Mine_1") << "a session-scoped view keeps its internal name";
  EXPECT_EQ(CatalogBytes(), Catalog);
  // A view cannot take the name of the table T; the refusal is 400, and the view stays Ours, as
  // the drop that follows needs.
  EXPECT_EQ(Raised([&] { D.RenameView(u"Ours", u"T"); }).second, 400);
  D.DropView(u"Ours");
  EXPECT_EQ(Schema.SchemaTemporaryViews().Count(), 0);
  EXPECT_EQ(CatalogBytes(), Catalog);
  // Stored views are another matter for her.
  Run(u"CREATE VIEW V AS SELECT ID FROM T");
  // V was created by the fixture's session and is stored in the catalog, so the missing privilege
  // counts here and the drop is refused with 503.
  EXPECT_EQ(Raised([&] { D.DropView(u"V"); }).second, 503);
}

}  // namespace
}  // namespace kvr::test
