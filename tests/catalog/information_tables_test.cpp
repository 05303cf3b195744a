// The information tables of a database, in the order the database registers them: each list class's
// definition builds a valid table in the Information schema on first look-up, named as the database
// expects, with every column of the definition after __RowID and every named index.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/catalog/kvrconstraint.h"
#include "engine/catalog/kvrroutine.h"
#include "engine/catalog/kvrselection.h"
#include "engine/catalog/kvrtablelists.h"
#include "engine/catalog/kvrtrigger.h"
#include "tests/catalog/catalog_schema_fixture.h"

namespace kvr::test {
namespace {

struct TDatabaseInfoTable {
  const char16_t* Name;
  std::function<const TKVRInfoTable*()> Definition;
};

// Lists whose definition is only reachable through an instance.
template <class L>
const TKVRInfoTable* DefinitionOfList() {
  static const L List(nullptr, nullptr);
  return List.GetTableDefinition();
}

template <class L>
const TKVRInfoTable* DefinitionOfClass() {
  return &L::TableDefinition();
}

// The view tables come with the view lists.
const TDatabaseInfoTable DatabaseInfoTables[] = {
    {u"SchemaObjects", DefinitionOfClass<TKVRSchemaObjects>},
    {u"SchemaDifference", DefinitionOfClass<TKVRSchemaDifference>},
    {u"Dependencies", DefinitionOfClass<TKVRDependencies>},
    {u"Tables", DefinitionOfClass<TKVRBaseTables>},
    {u"TemporaryTables", DefinitionOfClass<TKVRTemporaryTables>},
    {u"TablePrivileges", DefinitionOfClass<TKVRTablePrivileges>},
    {u"TableColumns", DefinitionOfList<TKVRCatalogColumns>},
    {u"Constraints", DefinitionOfClass<TKVRConstraints>},
    {u"ConstraintColumns", DefinitionOfClass<TKVRConstraintColumns>},
    {u"Indexes", DefinitionOfList<TKVRCatalogIndexes>},
    {u"IndexColumns", DefinitionOfList<TKVRCatalogIndexColumns>},
    {u"Triggers", DefinitionOfClass<TKVRTriggers>},
    {u"TriggerColumns", DefinitionOfClass<TKVRTriggerColumns>},
    {u"Procedures", DefinitionOfClass<TKVRProcedures>},
    {u"ProcedurePrivileges", DefinitionOfClass<TKVRProcedurePrivileges>},
    {u"ProcedureParams", DefinitionOfClass<TKVRProcedureParams>},
    {u"Functions", DefinitionOfClass<TKVRFunctions>},
    {u"FunctionPrivileges", DefinitionOfClass<TKVRFunctionPrivileges>},
    {u"FunctionParams", DefinitionOfClass<TKVRFunctionParams>},
};

TEST(DatabaseInformationTables, EachDefinitionBuildsItsTable) {
  for (int32_t CharacterSet : {csAnsi, csUnicode}) {
    TCatalogSchemaFixture F(CharacterSet);
    TKVRBaseTables& Tables = F.Information().Tables();
    for (const TDatabaseInfoTable& Entry : DatabaseInfoTables) {
      const TKVRInfoTable* Definition = Entry.Definition();
      ASSERT_NE(Definition, nullptr);
      EXPECT_EQ(Definition->Name, Entry.Name);
      SCOPED_TRACE(std::string(Definition->Name.begin(), Definition->Name.end()));
      std::unique_ptr<TKVRConfigObject> Made(Tables.GetNewObject(nullptr));
      auto* Table = static_cast<TKVRBaseTable*>(Made.get());
      Table->SetName(Definition->Name);
      Table->SetInternalName(Definition->Name);
      Table->SetTableLoadClass(Definition);
      Table->SetReadOnly(true);
      Table->SetTemporary(true);
      Table->SetDynamicCreation(true);
      AddTo<TKVRBaseTable>(Tables, std::move(Made));
      ASSERT_EQ(ErrorOf([&] { Tables.FindByName(Definition->Name, F.Config.AdminUser(), true); }), u"(none)");
      ASSERT_EQ(Table->Columns().Count(), 1 + static_cast<int32_t>(Definition->Columns.size()));
      for (size_t I = 0; I < Definition->Columns.size(); ++I)
        EXPECT_EQ(Table->Columns().GetColumn(static_cast<int32_t>(I) + 1)->Name(), Definition->Columns[I].Name);
      for (std::u16string_view Index : Definition->Indexes) {
        const auto* Found = static_cast<TKVRCatalogIndex*>(Table->Indexes().FindByName(Index, false));
        ASSERT_NE(Found, nullptr) << std::string(Index.begin(), Index.end());
        EXPECT_EQ(Found->IndexColumns().GetIndexColumn(0)->Name(), Index);
      }
    }
    // Every name once: the Information schema refuses a second table of any of these names.
    EXPECT_EQ(Tables.Count(), static_cast<int32_t>(std::size(DatabaseInfoTables)));
    EXPECT_FALSE(F.Catalog.Modified());
  }
}

// The built table's indexes and columns are not validated a second time, so each index must be
// checked at its add with the key it keeps: a key too wide for the page is refused at the first
// look-up, one that fits is taken.
TEST(DatabaseInformationTables, AnIndexKeyTooWideForThePageIsRefusedAtCreation) {
  static constexpr TKVRInfoColumn Narrow[] = {InfoVarChar(u"Key", 1000, false)};
  static constexpr TKVRInfoColumn Wide[] = {InfoVarChar(u"Key", 1024, false)};
  static constexpr std::u16string_view Keyed[] = {u"Key"};
  struct TCase {
    int32_t CharacterSet;
    TKVRInfoTable Definition;
    const char16_t* Error;
  };
  const TCase Cases[] = {
      {csAnsi, {u"Narrow", Narrow, Keyed}, u"(none)"},
      {csAnsi, {u"Wide", Wide, Keyed}, u"(The index page size is below the required of 4160)"},
      {csUnicode, {u"Narrow", Narrow, Keyed}, u"(none)"},
      {csUnicode, {u"Wide", Wide, Keyed}, u"(The index page size is below the required of 8256)"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(std::string(Case.Definition.Name.begin(), Case.Definition.Name.end()) + " " +
                 std::to_string(Case.CharacterSet));
    TCatalogSchemaFixture F(Case.CharacterSet);
    TKVRBaseTables& Tables = F.Information().Tables();
    std::unique_ptr<TKVRConfigObject> Made(Tables.GetNewObject(nullptr));
    auto* Table = static_cast<TKVRBaseTable*>(Made.get());
    Table->SetName(Case.Definition.Name);
    Table->SetTableLoadClass(&Case.Definition);
    Table->SetReadOnly(true);
    Table->SetTemporary(true);
    Table->SetDynamicCreation(true);
    AddTo<TKVRBaseTable>(Tables, std::move(Made));
    const std::u16string Error =
        ErrorOf([&] { Tables.FindByName(Case.Definition.Name, F.Config.AdminUser(), true); });
    if (std::u16string_view(Case.Error) == u"(none)") {
      EXPECT_EQ(Error, Case.Error);
      const auto* Index = static_cast<TKVRCatalogIndex*>(Table->Indexes().FindByName(u"Key", false));
      ASSERT_NE(Index, nullptr);
      EXPECT_LE(Index->RequiredPageSize(), Table->IndexPageSize());
    } else {
      EXPECT_NE(Error.find(Case.Error), std::u16string::npos) << std::string(Error.begin(), Error.end());
    }
  }
}

}  // namespace
}  // namespace kvr::test
