#include "engine/catalog/kvrmigrator.h"

#include <array>

#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstrlist.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/values/kvrtype.h"

namespace kvr {

namespace {
constexpr std::array<TKVRInfoColumn, 5> MigratorsColumns = {
    InfoVarChar(u"Name", 80, true), InfoClob(u"Description", false), InfoVarChar(u"ModuleName", 255, true),
    InfoClob(u"CreateSQL", true), InfoClob(u"DropSQL", true)};
constexpr std::array<TKVRInfoColumn, 9> MigratorParamsColumns = {
    InfoVarChar(u"Name", 80, true),       InfoVarChar(u"Mode", 15, true),       InfoVarChar(u"Type", 30, true),
    InfoVarChar(u"Collation", 80, true),  InfoTyped(u"Length", dtInteger),      InfoTyped(u"Precision", dtInteger),
    InfoTyped(u"Scale", dtInteger),       InfoVarChar(u"DefaultValue", 60, false), InfoTyped(u"OrdinalPos", dtInteger)};
constexpr std::array<TKVRInfoColumn, 1> NameColumns = {InfoVarChar(u"Name", 80, true)};
constexpr std::array<std::u16string_view, 1> NameIndex = {u"Name"};
constexpr TKVRInfoTable MigratorsTable = {u"Migrators", MigratorsColumns, NameIndex};
constexpr TKVRInfoTable MigratorParamsTable = {u"MigratorParams", MigratorParamsColumns, NameIndex};
constexpr TKVRInfoTable MigratorTablesTable = {u"MigratorTables", NameColumns, NameIndex};
constexpr TKVRInfoTable MigratorViewsTable = {u"MigratorViews", NameColumns, NameIndex};
constexpr TKVRInfoTable MigratorFunctionsTable = {u"MigratorFunctions", NameColumns, NameIndex};
constexpr TKVRInfoTable MigratorProceduresTable = {u"MigratorProcedures", NameColumns, NameIndex};
}  // namespace

TKVRMigrator::TKVRMigrator(TKVRConfig* OwnerConfig)
    : TKVRModuleUser(OwnerConfig, mtMigrator),
      FParamValues(std::make_unique<TKVRParamValues>(OwnerConfig ? OwnerConfig->CharacterSet() : csAnsi)) {}

void TKVRMigrator::GetParams() {
  FParamValues->RemoveAll();
  Module()->CallGetParams(ModuleHandle(), *FParamValues);
}

void TKVRMigrator::SetParams() { Module()->CallSetParams(ModuleHandle(), *FParamValues); }

void TKVRMigrator::GetObjectNames(TKVRStringsList& ObjectNames) {
  ObjectNames.Clear();
  Module()->CallGetObjectNames(ModuleHandle(), ObjectNames);
}

std::u16string TKVRMigrator::GetCreateObjectStatement(std::u16string_view ObjectName, std::u16string_view ObjectType,
                                                      bool PostCreate) {
  return Module()->CallGetCreateObjectStatement(ModuleHandle(), ObjectName, ObjectType, PostCreate);
}

void TKVRMigrator::GetTableNames(TKVRStringsList& TableNames) {
  TableNames.Clear();
  Module()->CallGetTableNames(ModuleHandle(), TableNames);
}

std::u16string TKVRMigrator::GetCreateTableStatement(std::u16string_view TableName) {
  return Module()->CallGetCreateTableStatement(ModuleHandle(), TableName);
}

void TKVRMigrator::GetIndexNames(std::u16string_view TableName, TKVRStringsList& IndexNames) {
  Module()->CallGetIndexNames(ModuleHandle(), TableName, IndexNames);
}

std::u16string TKVRMigrator::GetCreateIndexStatement(std::u16string_view TableName, std::u16string_view IndexName) {
  return Module()->CallGetCreateIndexStatement(ModuleHandle(), TableName, IndexName);
}

void TKVRMigrator::GetTriggerNames(std::u16string_view TableName, TKVRStringsList& TriggerNames) {
  Module()->CallGetTriggerNames(ModuleHandle(), TableName, TriggerNames);
}

std::u16string TKVRMigrator::GetCreateTriggerStatement(std::u16string_view TableName,
                                                       std::u16string_view TriggerName) {
  return Module()->CallGetCreateTriggerStatement(ModuleHandle(), TableName, TriggerName);
}

void TKVRMigrator::GetViewNames(TKVRStringsList& ViewNames) {
  ViewNames.Clear();
  Module()->CallGetViewNames(ModuleHandle(), ViewNames);
}

std::u16string TKVRMigrator::GetCreateViewStatement(std::u16string_view ViewName) {
  return Module()->CallGetCreateViewStatement(ModuleHandle(), ViewName);
}

void TKVRMigrator::GetFunctionNames(TKVRStringsList& FunctionNames) {
  FunctionNames.Clear();
  Module()->CallGetFunctionNames(ModuleHandle(), FunctionNames);
}

std::u16string TKVRMigrator::GetCreateFunctionStatement(std::u16string_view FunctionName) {
  return Module()->CallGetCreateFunctionStatement(ModuleHandle(), FunctionName);
}

void TKVRMigrator::GetProcedureNames(TKVRStringsList& ProcedureNames) {
  ProcedureNames.Clear();
  Module()->CallGetProcedureNames(ModuleHandle(), ProcedureNames);
}

std::u16string TKVRMigrator::GetCreateProcedureStatement(std::u16string_view ProcedureName) {
  return Module()->CallGetCreateProcedureStatement(ModuleHandle(), ProcedureName);
}

int32_t TKVRMigrator::GetRowsToInsert(std::u16string_view TableName) {
  return Module()->CallGetRowsToInsert(ModuleHandle(), TableName);
}

std::u16string TKVRMigrator::GetInsertStatement(std::u16string_view TableName) {
  return Module()->CallGetInsertStatement(ModuleHandle(), TableName);
}

std::u16string TKVRMigrator::GetInsertParamStatement(std::u16string_view TableName) {
  return Module()->CallGetInsertParamStatement(ModuleHandle(), TableName);
}

void TKVRMigrator::GetInsertParams(std::u16string_view TableName, TKVRParamValues& InsertParamValues) {
  Module()->CallGetInsertParams(ModuleHandle(), TableName, InsertParamValues);
}

void TKVRMigrator::Save(TKVRMemoryStream& Stream, bool CRCOnly) {
  TKVRModuleUser::Save(Stream, CRCOnly);
  Stream.WriteString(ModuleName());
}

void TKVRMigrator::Load(TKVRMemoryStream& Stream) {
  TKVRModuleUser::Load(Stream);
  std::u16string Name;
  Stream.ReadString(Name);
  LoadModuleName(std::move(Name));
}

std::u16string TKVRMigrator::GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) {
  (void)IncludeDependentObjects;
  (void)DependentObjectsOnly;
  (void)Restricted;
  return u"CREATE MIGRATOR " + QuoteString(GetName(), u'"') + ModuleClauses();
}

std::u16string TKVRMigrator::GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) {
  (void)IncludeDependentObjects;
  (void)DependentObjectsOnly;
  return u"DROP MIGRATOR " + QuoteString(GetName(), u'"');
}

const TKVRInfoTable* TKVRMigrators::GetTableDefinition() const { return &MigratorsTable; }
const TKVRInfoTable* TKVRMigratorParams::GetTableDefinition() const { return &MigratorParamsTable; }
const TKVRInfoTable* TKVRMigratorTables::GetTableDefinition() const { return &MigratorTablesTable; }
const TKVRInfoTable* TKVRMigratorViews::GetTableDefinition() const { return &MigratorViewsTable; }
const TKVRInfoTable* TKVRMigratorFunctions::GetTableDefinition() const { return &MigratorFunctionsTable; }
const TKVRInfoTable* TKVRMigratorProcedures::GetTableDefinition() const { return &MigratorProceduresTable; }

}  // namespace kvr
