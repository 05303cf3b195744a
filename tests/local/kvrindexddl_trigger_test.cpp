// Triggers defined from SQL text on a real local database and fired as the row operations fire
// them: their order follows the AT positions, a session's ENABLE and DISABLE switches hold for that
// session only (across its reloads of the catalog, until it switches back or closes the database),
// and the engine's own tables keep their triggers unless the System user changes them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/kvrschema.h"
#include "engine/catalog/kvrtrigger.h"
#include "engine/local/database/kvrindexddl.h"
#include "kvrddl_fixtures.h"

namespace kvr::test {
namespace {

// A trigger body that only reports Text.
std::u16string Says(std::u16string_view Text) {
  return u"BEGIN\r\n  SET STATUS MESSAGE TO '" + std::u16string(Text) + u"';\r\nEND";
}

class TriggerDDLTest : public DDLTest {
 protected:
  std::vector<std::u16string> Status;

  void SetUp() override {
    DDLTest::SetUp();
    Session->SetOnStatusMessage([this](const std::u16string& Text) { Status.push_back(Text); });
    Run(u"CREATE TABLE \"Orders\" (\"A\" INTEGER, \"B\" INTEGER DEFAULT 7)");
  }

  void CreateTrigger(std::u16string_view Name, std::u16string_view Rest, std::u16string_view Said) {
    Run(u"CREATE TRIGGER \"" + std::u16string(Name) + u"\" BEFORE INSERT ON \"Orders\" " + std::u16string(Rest) +
        Says(Said));
  }

  // What the BEFORE and AFTER INSERT triggers of Orders say when Database inserts a row, as the
  // insert executor fires them.
  static std::vector<std::u16string> Fire(TKVRLocalDatabaseManager& On, std::vector<std::u16string>& Said) {
    Said.clear();
    On.CatalogManager().BeginRead();
    auto* Table = static_cast<TKVRBaseTable*>(
        On.Catalog().FindTable(On.Catalog().DefaultSchema(), u"Orders", nullptr, true, false));
    auto& Manager = *static_cast<TKVRTableManager*>(On.TableManagers().Open(Table, ltShared));
    std::unique_ptr<TKVRRowsetRow> Row = Manager.CreateNewRow();
    std::unique_ptr<TKVRRowsetRowValues> Values = Manager.CreateRowValues();
    Values->SetRow(Row.get());
    Values->Clear();
    bool Aborted = false;
    Manager.ExecuteBeforeTriggers(nullptr, Values.get(), toInsertRow, toInsertRow, Aborted);
    Manager.ExecuteAfterTriggers(nullptr, Values.get(), toInsertRow, toInsertRow, Aborted);
    Manager.Close(false, true, true);
    On.CatalogManager().EndRead();
    return Said;
  }
  std::vector<std::u16string> Fire() { return Fire(*Database, Status); }

  // A second session of the same configuration with the database open.
  struct TOther {
    std::unique_ptr<TTestSession> Session;
    TKVRLocalDatabaseManager* Database = nullptr;
    std::vector<std::u16string> Status;
  };
  std::unique_ptr<TOther> OtherSession() {
    auto Other = std::make_unique<TOther>();
    Other->Session = std::make_unique<TTestSession>(Engine);
    Other->Session->Settings().SetConfigPath(Utf8ToUtf16(Folder.Path() + "/"));
    Other->Session->Settings().SetTempTablesPath(Utf8ToUtf16(Folder.Path() + "/tmp/"));
    Other->Session->Open(u"host:1", u"S2", u"");
    Other->Session->Login(u"Administrator", KVRDefaultAdminPassword);
    Other->Session->SetManagerMaker(std::make_unique<TDDLMaker>());
    Other->Session->SetOnStatusMessage([Seen = &Other->Status](const std::u16string& Text) { Seen->push_back(Text); });
    Other->Database = Other->Session->GetDatabaseManager(FindDatabase(*Other->Session, u"D"));
    Other->Database->Open(ltShared);
    return Other;
  }

  TKVRTrigger& TriggerOf(std::u16string_view Name) {
    return *static_cast<TKVRTrigger*>(TableNamed(u"Orders").Triggers().FindByName(Name, true));
  }
  // An information table of the database's "Information" schema, as the information tables leave
  // one: an engine object, never written to the catalog file.
  TKVRBaseTable* InformationTable(std::u16string_view Name) {
    auto* Schema = dynamic_cast<TKVRCatalogSchema*>(Database->Catalog().InformationSchema());
    if (Schema == nullptr) return nullptr;
    TKVRPrivilegedConfigObjects& List = Schema->SchemaTables();
    if (auto* Found = dynamic_cast<TKVRBaseTable*>(List.TKVRConfigObjects::FindByName(Name, false))) return Found;
    auto* Table = static_cast<TKVRBaseTable*>(List.GetNewObject(nullptr));
    Table->SetName(Name);
    Table->CreateSystemColumns();
    Table->SetSystemObject(true);
    List.Add(Table);
    return Table;
  }
};

using Said = std::vector<std::u16string>;

TEST_F(TriggerDDLTest, PositionsDecideTheOrderInWhichTriggersFire) {
  CreateTrigger(u"First", u"", u"first");
  EXPECT_EQ(Status.back(), u"The trigger First was created successfully");
  EXPECT_FALSE(TriggerOf(u"First").PositionChanged());
  CreateTrigger(u"Second", u"AT 1 ", u"second");
  EXPECT_TRUE(TriggerOf(u"Second").PositionChanged());
  CreateTrigger(u"Third", u"AT 99 ", u"third");
  CreateTrigger(u"Zeroth", u"AT 0 ", u"zeroth");
  EXPECT_EQ(NamesOf(TableNamed(u"Orders").Triggers()), "Zeroth Second First Third");
  EXPECT_EQ(Fire(), (Said{u"zeroth", u"second", u"first", u"third"}));

  // An alteration with a position moves the trigger; without one it keeps its place.
  Run(u"ALTER TRIGGER \"Third\" BEFORE INSERT ON \"Orders\" AT 2 " + Says(u"third, moved"));
  EXPECT_EQ(Status.back(), u"The trigger Third was altered successfully");
  Run(u"ALTER TRIGGER \"Zeroth\" BEFORE INSERT ON \"Orders\" " + Says(u"zeroth, changed"));
  EXPECT_EQ(NamesOf(TableNamed(u"Orders").Triggers()), "Zeroth Third Second First");
  EXPECT_EQ(Fire(), (Said{u"zeroth, changed", u"third, moved", u"second", u"first"}));
  // An AFTER trigger leaves the BEFORE list.
  Run(u"ALTER TRIGGER \"Second\" AFTER INSERT ON \"Orders\" " + Says(u"second, after"));
  EXPECT_EQ(Fire(), (Said{u"zeroth, changed", u"third, moved", u"first", u"second, after"}));

  // The catalog file holds the order and the texts.
  Database->Close(true);
  Database->Open(ltShared);
  EXPECT_EQ(NamesOf(TableNamed(u"Orders").Triggers()), "Zeroth Third Second First");
  EXPECT_EQ(Fire(), (Said{u"zeroth, changed", u"third, moved", u"first", u"second, after"}));

  Run(u"RENAME TRIGGER \"Third\" ON \"Orders\" TO \"Moved\"");
  EXPECT_EQ(Status.back(), u"The trigger Moved was renamed successfully");
  Run(u"DROP TRIGGER \"Zeroth\" FROM \"Orders\"");
  EXPECT_EQ(Status.back(), u"The trigger Zeroth was dropped successfully");
  EXPECT_EQ(NamesOf(TableNamed(u"Orders").Triggers()), "Moved Second First");
  EXPECT_EQ(Fire(), (Said{u"third, moved", u"first", u"second, after"}));
  EXPECT_TRUE(Errors().empty());
}

// The OLD-row stack of a table opened anew (a first open and one from its kept build) starts empty
// and is made at its first push; a pop with nothing pushed changes nothing; a state left pushed goes
// with the close.
TEST_F(TriggerDDLTest, TriggerStatesStackFromTheFirstPushOfEachOpen) {
  CreateTrigger(u"T", u"", u"t");
  Database->CatalogManager().BeginRead();
  auto* Table = static_cast<TKVRBaseTable*>(
      Database->Catalog().FindTable(Database->Catalog().DefaultSchema(), u"Orders", nullptr, true, false));
  int32_t Stored = 0;
  for (const bool LeavePushed : {true, false}) {
    SCOPED_TRACE(LeavePushed);
    auto& Manager = *static_cast<TKVRTableManager*>(Database->TableManagers().Open(Table, ltShared));
    EXPECT_EQ(Manager.TriggerState(), nullptr);
    Manager.PopTriggerState();
    EXPECT_EQ(Manager.TriggerState(), nullptr);
    if (Stored == 0) {
      std::unique_ptr<TKVRRowsetRow> Row = Manager.CreateNewRow();
      std::unique_ptr<TKVRRowsetRowValues> Values = Manager.CreateRowValues();
      Values->SetRow(Row.get());
      Values->Clear();
      int32_t Version = 0;
      int32_t Counter = 0;
      ASSERT_TRUE(Manager.Insert(*Values, Stored, Version, Counter, false));
      ASSERT_GT(Stored, 0);
      EXPECT_EQ(Manager.TriggerState(), nullptr);
    }
    Manager.PushTriggerState(Stored);
    TKVRTriggerState* Outer = Manager.TriggerState();
    ASSERT_NE(Outer, nullptr);
    Manager.PushTriggerState(Stored);
    EXPECT_NE(Manager.TriggerState(), nullptr);
    EXPECT_NE(Manager.TriggerState(), Outer);
    Manager.PopTriggerState();
    EXPECT_EQ(Manager.TriggerState(), Outer);
    if (!LeavePushed) {
      Manager.PopTriggerState();
      EXPECT_EQ(Manager.TriggerState(), nullptr);
    }
    Manager.Close(false, true, true);
  }
  Database->CatalogManager().EndRead();
  EXPECT_TRUE(Errors().empty());
}

TEST_F(TriggerDDLTest, RefusedDefinitionsChangeNothing) {
  CreateTrigger(u"First", u"", u"first");
  const std::string Catalog = CatalogBytes();
  struct TCase {
    std::u16string SQL;
    int32_t Code;
    int32_t Function;
  } Cases[] = {
      {u"CREATE TRIGGER \"X\" BEFORE INSERT ON \"Nowhere\" " + Says(u"x"), 401, KVRFunctionCreateTrigger},
      {u"CREATE TRIGGER \"First\" BEFORE INSERT ON \"Orders\" " + Says(u"x"), 400, KVRFunctionCreateTrigger},
      {u"CREATE TRIGGER \"X\" BEFORE UPDATE OF \"Nope\" ON \"Orders\" " + Says(u"x"), 401, KVRFunctionCreateTrigger},
      {u"ALTER TRIGGER \"Nope\" BEFORE INSERT ON \"Orders\" " + Says(u"x"), 401, KVRFunctionAlterTrigger},
      {u"ALTER TRIGGER \"First\" BEFORE UPDATE OF \"Nope\" ON \"Orders\" AT 1 " + Says(u"x"), 401,
       KVRFunctionAlterTrigger},
      {u"DROP TRIGGER \"Nope\" FROM \"Orders\"", 401, KVRFunctionDropTrigger},
      {u"RENAME TRIGGER \"First\" ON \"Orders\" TO \"Bad Name!\"", 406, KVRFunctionRenameTrigger},
      {u"DISABLE TRIGGER \"Nope\" ON \"Orders\"", 401, KVRFunctionDisableTrigger},
      {u"ENABLE DEFAULTS ON \"Nowhere\"", 401, KVRFunctionEnableDefaults},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.SQL));
    const size_t Before = Errors().size();
    const auto [Message, Code] = RunError(C.SQL);
    EXPECT_EQ(Code, C.Code) << Utf8(Message);
    const std::vector<std::string> After = Errors();
    ASSERT_EQ(After.size(), Before + 1);
    EXPECT_EQ(After.back(), std::to_string(C.Function) + " " + std::to_string(C.Code));
    EXPECT_FALSE(Database->CatalogManager().Updating());
    EXPECT_TRUE(CatalogBytes() == Catalog);
    EXPECT_EQ(NamesOf(TableNamed(u"Orders").Triggers()), "First");
    EXPECT_EQ(Fire(), Said{u"first"});
  }
}

TEST_F(TriggerDDLTest, TriggerDefinitionsWaitForNoSessionThatHasTheTableOpen) {
  auto Other = OtherSession();
  Other->Database->CatalogManager().BeginRead();
  auto* Seen = static_cast<TKVRBaseTable*>(Other->Database->Catalog().FindTable(
      Other->Database->Catalog().DefaultSchema(), u"Orders", nullptr, true, false));
  TKVRSchemaObjectManager* Held = Other->Database->TableManagers().Open(Seen, ltShared);
  Other->Database->CatalogManager().EndRead();
  const std::string Catalog = CatalogBytes();
  const auto [Message, Code] = RunError(u"CREATE TRIGGER \"T\" BEFORE INSERT ON \"Orders\" " + Says(u"t"));
  EXPECT_EQ(Code, 300) << Utf8(Message);
  EXPECT_EQ(Status.back(), u"The creation of the trigger T did not complete");
  EXPECT_TRUE(CatalogBytes() == Catalog);
  EXPECT_FALSE(Database->CatalogManager().Updating());
  Held->Close(false, true, true);
  Other->Database->TableManagers().CloseAllUnused();
  // No lock of the failed attempt is left behind.
  CreateTrigger(u"T", u"", u"t");
  EXPECT_EQ(Fire(), Said{u"t"});
  EXPECT_EQ(Fire(*Other->Database, Other->Status), Said{u"t"});
}

TEST_F(TriggerDDLTest, DisablingHoldsForThisSessionAcrossItsCatalogReloadsUntilTheDatabaseCloses) {
  CreateTrigger(u"First", u"", u"first");
  CreateTrigger(u"Second", u"", u"second");
  Run(u"CREATE TABLE \"Plain\" (\"A\" INTEGER)");
  TKVRBaseTable* Triggers = InformationTable(u"Triggers");
  TKVRBaseTable* Tables = InformationTable(u"Tables");
  ASSERT_NE(Triggers, nullptr);
  ASSERT_NE(Tables, nullptr);

  // A table without triggers: no message, and the information table is rebuilt at its next use.
  Triggers->SetTableLoaded(true);
  Tables->SetTableLoaded(true);
  Status.clear();
  Run(u"DISABLE TRIGGERS ON \"Plain\"");
  EXPECT_TRUE(Status.empty());
  EXPECT_FALSE(Triggers->TableLoaded());
  EXPECT_TRUE(Tables->TableLoaded());

  // Neither a read-only database nor a transaction stands in the way; no file changes.
  const std::string Catalog = CatalogBytes();
  Database->Database().SetReadOnly(true);
  Triggers->SetTableLoaded(true);
  Run(u"DISABLE TRIGGERS ON \"Orders\"");
  EXPECT_EQ(Status, (Said{u"The trigger First was disabled successfully", u"The trigger Second was disabled successfully"}));
  EXPECT_FALSE(Triggers->TableLoaded());
  EXPECT_EQ(RunError(u"CREATE TRIGGER \"T\" BEFORE INSERT ON \"Orders\" " + Says(u"t")).second, 403);
  Database->Database().SetReadOnly(false);
  Database->StartTransaction({u"Orders"}, 0);
  Tables->SetTableLoaded(true);
  Run(u"DISABLE DEFAULTS ON \"Orders\"");
  EXPECT_EQ(Status.back(), u"The table Orders was defaults disabled successfully");
  EXPECT_FALSE(Tables->TableLoaded());
  Run(u"DISABLE GENERATED ON \"Orders\"");
  Database->Rollback();
  EXPECT_TRUE(CatalogBytes() == Catalog);
  EXPECT_EQ(Fire(), Said{});
  EXPECT_FALSE(TableNamed(u"Orders").DefaultsEnabled());

  // Another session still fires the triggers and fills defaults.
  auto Other = OtherSession();
  EXPECT_EQ(Fire(*Other->Database, Other->Status), (Said{u"first", u"second"}));

  // The other session changes the catalog: this session reads it again and keeps its switches.
  TKVRBaseTable* Made = Other->Database->BeginCreateTable(u"Made");
  Made->CreateSystemColumns();
  Other->Database->EndCreateTable(Made);
  Database->CatalogManager().BeginRead();
  EXPECT_TRUE(HasTable(u"Made"));
  Database->CatalogManager().EndRead();
  EXPECT_EQ(Fire(), Said{});
  EXPECT_FALSE(TableNamed(u"Orders").DefaultsEnabled());
  EXPECT_FALSE(TableNamed(u"Orders").GeneratedEnabled());
  // So does a cancelled update of its own, whose reload reads the file again.
  EXPECT_EQ(RunError(u"CREATE TRIGGER \"First\" BEFORE INSERT ON \"Orders\" " + Says(u"x")).second, 400);
  EXPECT_EQ(Fire(), Said{});

  // Switching one back.
  Run(u"ENABLE TRIGGER \"Second\" ON \"Orders\"");
  EXPECT_EQ(Status.back(), u"The trigger Second was enabled successfully");
  EXPECT_EQ(Fire(), Said{u"second"});
  Run(u"ENABLE DEFAULTS ON \"Orders\"");
  EXPECT_TRUE(TableNamed(u"Orders").DefaultsEnabled());

  // Closing the database ends the switches.
  Database->Close(true);
  Database->Open(ltShared);
  EXPECT_EQ(Fire(), (Said{u"first", u"second"}));
  EXPECT_TRUE(TableNamed(u"Orders").GeneratedEnabled());
}

TEST_F(TriggerDDLTest, TheEnginesOwnTablesKeepTheirTriggersUnlessSystemChangesThem) {
  CreateTrigger(u"First", u"", u"first");
  TKVRBaseTable& Orders = TableNamed(u"Orders");
  Orders.SetSystemObject(true);
  struct TCase {
    std::u16string SQL;
    int32_t Function;
  } Cases[] = {
      {u"ALTER TRIGGER \"First\" BEFORE INSERT ON \"Orders\" " + Says(u"changed"), KVRFunctionAlterTrigger},
      {u"DROP TRIGGER \"First\" FROM \"Orders\"", KVRFunctionDropTrigger},
      {u"RENAME TRIGGER \"First\" ON \"Orders\" TO \"Other\"", KVRFunctionRenameTrigger},
      {u"CREATE TRIGGER \"New\" BEFORE INSERT ON \"Orders\" " + Says(u"new"), KVRFunctionCreateTrigger},
      {u"DISABLE TRIGGER \"First\" ON \"Orders\"", KVRFunctionDisableTrigger},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.SQL));
    const auto [Message, Code] = RunError(C.SQL);
    EXPECT_EQ(Code, 200) << Utf8(Message);
    EXPECT_EQ(Errors().back(), std::to_string(C.Function) + " 200");
    EXPECT_FALSE(Database->CatalogManager().Updating());
    EXPECT_EQ(NamesOf(Orders.Triggers()), "First");
    EXPECT_EQ(Fire(), Said{u"first"});
  }
  {
    TKVREffectiveUser System(*Session, Session->Config()->SystemUser());
    Run(u"ALTER TRIGGER \"First\" BEFORE INSERT ON \"Orders\" " + Says(u"changed"));
  }
  EXPECT_EQ(Fire(), Said{u"changed"});
  Orders.SetSystemObject(false);
}

}  // namespace
}  // namespace kvr::test
