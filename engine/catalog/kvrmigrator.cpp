/*
 * Runs a migration by asking a migrator module for SQL statements and row values and passing them
 * to a target that executes them. The migrator's methods are mostly thin calls into the module on
 * its open handle, so RunMigration opens it first and closes it on success and failure alike. In
 * between, a TMigrationRun settles the parameters and follows one of two routes, chosen by the
 * module: a single list of typed objects, or separate lists of tables, views, functions and
 * procedures. A refusal from the target's Progress ends either route early.
 */
#include "engine/catalog/kvrmigrator.h"

#include <array>

#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstring.h"
#include "engine/base/kvrstrlist.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/values/kvrtype.h"
#include "engine/sql/kvrsqlbuild.h"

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

// The list is emptied first, so a second call does not add to the parameters already held; values
// set since the last call are lost.
void TKVRMigrator::GetParams() {
  FParamValues->RemoveAll();
  Module()->CallGetParams(ModuleHandle(), *FParamValues);
}

void TKVRMigrator::SetParams() { Module()->CallSetParams(ModuleHandle(), *FParamValues); }

// Each entry pairs a name with an object type, which RunObjects reads back through Names and
// ValueFromIndex.
void TKVRMigrator::GetObjectNames(TKVRStringsList& ObjectNames) {
  ObjectNames.Clear();
  Module()->CallGetObjectNames(ModuleHandle(), ObjectNames);
}

// PostCreate asks for a further statement for the same object, run after rows, indexes and
// triggers; it may come back empty.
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

// Takes no row number: CopyRowsOf calls it once per row with the same table, so the module itself
// has to move on to its next row.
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
  // Written in the checksum form too, so a different module name changes the checksum.
  Stream.WriteString(ModuleName());
}

void TKVRMigrator::Load(TKVRMemoryStream& Stream) {
  TKVRModuleUser::Load(Stream);
  std::u16string Name;
  Stream.ReadString(Name);
  LoadModuleName(std::move(Name));
}

// The three flags have no effect here.
std::u16string TKVRMigrator::GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) {
  (void)IncludeDependentObjects;
  (void)DependentObjectsOnly;
  (void)Restricted;
  return u"CREATE MIGRATOR " + QuoteIdentifier(GetName()) + ModuleClauses();
}

std::u16string TKVRMigrator::GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) {
  (void)IncludeDependentObjects;
  (void)DependentObjectsOnly;
  return u"DROP MIGRATOR " + QuoteIdentifier(GetName());
}

namespace {
// One run of a migration.
class TMigrationRun {
 public:
  TMigrationRun(TKVRMigrator& Migrator, const TKVRMigrationOptions& Options, TKVRMigrationTarget& Target)
      : FMigrator(Migrator), FOptions(Options), FTarget(Target) {}

  void Run() {
    // The module's own parameters are fetched first, so the given values overwrite just those they
    // name and the others go back as the module supplied them. The list is sent before any names
    // or statements are requested.
    FMigrator.GetParams();
    if (FOptions.ParamValues) {
      for (int32_t I = 0; I < FOptions.ParamValues->Count(); ++I) {
        TKVRParamValue* Given = FOptions.ParamValues->Items(I);
        FMigrator.ParamValues().FindByName(Given->Name())->Assign(*Given);
      }
    }
    FMigrator.SetParams();
    FParamForm = FMigrator.Module()->InsertParamsMigratorModule();
    if (FMigrator.Module()->ObjectMigratorModule())
      RunObjects();
    else
      RunTables();
  }

 private:
  static bool IsTable(std::u16string_view ObjectType) { return SameTextNoLocale(ObjectType, u"TABLE"); }

  // Works in passes over the whole list: objects are created, then the rows of all tables copied,
  // then indexes and triggers added, then the post-create statements run. The triggers added in
  // the third pass therefore do not fire for copied rows.
  void RunObjects() {
    TKVRStringsList Items;
    FMigrator.GetObjectNames(Items);
    int32_t Start = 0;
    if (!FOptions.StartTableName.empty()) {
      // Count stands for "not found" and makes every loop from Start empty. With five items and
      // the start table at index 2, items 2 to 4 are handled; with an unknown name Start stays 5
      // and nothing is executed.
      Start = Items.Count();
      for (int32_t I = 0; I < Items.Count(); ++I) {
        if (IsTable(Items.ValueFromIndex(I)) && SameTextNoLocale(Items.Names(I), FOptions.StartTableName)) {
          Start = I;
          break;
        }
      }
    }
    const bool StartReached = FOptions.StartTableName.empty() || Start < Items.Count();
    for (int32_t I = Start; I < Items.Count(); ++I)
      FTarget.Execute(FMigrator.GetCreateObjectStatement(Items.Names(I), Items.ValueFromIndex(I), false));
    if (FOptions.MigrateData) {
      // Only tables have rows: views and routines are listed among the objects too.
      for (int32_t I = Start; I < Items.Count() && !FCancelled; ++I)
        if (IsTable(Items.ValueFromIndex(I))) CopyRows(Items.Names(I));
    }
    if (FCancelled) return;
    for (int32_t I = Start; I < Items.Count(); ++I) IndexesAndTriggers(Items.Names(I));
    if (!StartReached) return;
    // This pass begins at index 0, not at Start, so objects listed before the start table get
    // their post-create statement as well.
    FMigrator.GetObjectNames(Items);
    for (int32_t I = 0; I < Items.Count(); ++I) {
      const std::u16string SQL = FMigrator.GetCreateObjectStatement(Items.Names(I), Items.ValueFromIndex(I), true);
      if (!SQL.empty()) FTarget.Execute(SQL);
    }
  }

  // Unlike RunObjects, this finishes one table with its rows, indexes and triggers before creating
  // the next.
  void RunTables() {
    TKVRStringsList Tables;
    FMigrator.GetTableNames(Tables);
    bool StartReached = FOptions.StartTableName.empty();
    for (int32_t I = 0; I < Tables.Count(); ++I) {
      const std::u16string Table = Tables.Strings(I);
      if (!StartReached) {
        // Tables before the start table are passed over and all later ones taken: with A, B, C and
        // the start name "b", B and C are migrated. If no table matches, the views and routines
        // are not created either.
        if (!SameTextNoLocale(Table, FOptions.StartTableName)) continue;
        StartReached = true;
      }
      const bool Created = FTarget.Execute(FMigrator.GetCreateTableStatement(Table));
      if (FOptions.MigrateData && Created) CopyRows(Table);
      if (FCancelled) return;
      IndexesAndTriggers(Table);
    }
    if (!StartReached) return;
    // Views and routines wait until all tables are done, since their text may refer to any of
    // them. Their three getters empty Names before filling it, so one list serves them all.
    TKVRStringsList Names;
    FMigrator.GetViewNames(Names);
    for (int32_t I = 0; I < Names.Count(); ++I) FTarget.Execute(FMigrator.GetCreateViewStatement(Names.Strings(I)));
    FMigrator.GetFunctionNames(Names);
    for (int32_t I = 0; I < Names.Count(); ++I)
      FTarget.Execute(FMigrator.GetCreateFunctionStatement(Names.Strings(I)));
    FMigrator.GetProcedureNames(Names);
    for (int32_t I = 0; I < Names.Count(); ++I)
      FTarget.Execute(FMigrator.GetCreateProcedureStatement(Names.Strings(I)));
  }

  void IndexesAndTriggers(const std::u16string& Table) {
    TKVRStringsList Names;
    FMigrator.GetIndexNames(Table, Names);
    for (int32_t I = 0; I < Names.Count(); ++I)
      FTarget.Execute(FMigrator.GetCreateIndexStatement(Table, Names.Strings(I)));
    FMigrator.GetTriggerNames(Table, Names);
    for (int32_t I = 0; I < Names.Count(); ++I)
      FTarget.Execute(FMigrator.GetCreateTriggerStatement(Table, Names.Strings(I)));
  }

  // Matches each successful BeginRows with one EndRows, which is told True when the copy failed.
  // BeginRows stands outside the try because a failed start has no rows to end. Cancelling is not
  // a failure: CopyRowsOf simply returns and EndRows gets False.
  void CopyRows(const std::u16string& Table) {
    FTarget.BeginRows(Table);
    try {
      CopyRowsOf(Table);
    } catch (...) {
      try {
        FTarget.EndRows(true);
      } catch (...) {
        // The rows' own failure is the one to report.
      }
      throw;
    }
    FTarget.EndRows(false);
  }

  void CopyRowsOf(const std::u16string& Table) {
    // With a count of 0 neither loop runs, though the parameter form still prepares its statement.
    const int32_t RowCount = FMigrator.GetRowsToInsert(Table);
    if (FParamForm) {
      // Prepared once per table; Params refers to the target's values, which are refilled in place
      // before each execution.
      TKVRParamValues& Params = FTarget.PrepareInsert(FMigrator.GetInsertParamStatement(Table));
      for (int32_t Row = 1; Row <= RowCount; ++Row) {
        FMigrator.GetInsertParams(Table, Params);
        FTarget.ExecutePrepared();
        if (!GoOn(Row, RowCount)) return;
      }
      return;
    }
    for (int32_t Row = 1; Row <= RowCount; ++Row) {
      const std::u16string SQL = FMigrator.GetInsertStatement(Table);
      // An empty statement ends the table before RowCount is reached, without a further progress
      // report.
      if (SQL.empty()) return;
      FTarget.Execute(SQL);
      if (!GoOn(Row, RowCount)) return;
    }
  }

  bool GoOn(int32_t Row, int32_t RowCount) {
    // Reports whole percent, rounded down: rows 1, 2 and 3 of 3 give 33, 66 and 100. The product
    // is taken in 64 bits because Row * 100 would overflow 32 bits from row 21,474,837 on.
    // RowCount cannot be 0 here, as the callers' loops would not have run.
    if (!FTarget.Progress(static_cast<int32_t>(int64_t{Row} * 100 / RowCount))) FCancelled = true;
    return !FCancelled;
  }

  TKVRMigrator& FMigrator;
  const TKVRMigrationOptions& FOptions;
  TKVRMigrationTarget& FTarget;
  bool FParamForm = false;
  // Once set it stays set for the run, so the route can still see the cancellation after CopyRows
  // has returned.
  bool FCancelled = false;
};
}  // namespace

void RunMigration(TKVRMigrator& Migrator, const TKVRMigrationOptions& Options, TKVRMigrationTarget& Target) {
  // Opening stands outside the try, so a failed open is not followed by a close. The normal close
  // is outside it too: its failure reaches the caller and does not trigger a second close.
  Migrator.OpenModule();
  try {
    TMigrationRun(Migrator, Options, Target).Run();
  } catch (...) {
    try {
      Migrator.CloseModule();
    } catch (...) {
      // The migration's own failure is the one to report.
    }
    throw;
  }
  Migrator.CloseModule();
}

const TKVRInfoTable& TKVRMigrators::TableDefinition() { return MigratorsTable; }
const TKVRInfoTable& TKVRMigratorParams::TableDefinition() { return MigratorParamsTable; }
const TKVRInfoTable& TKVRMigratorTables::TableDefinition() { return MigratorTablesTable; }
const TKVRInfoTable& TKVRMigratorViews::TableDefinition() { return MigratorViewsTable; }
const TKVRInfoTable& TKVRMigratorFunctions::TableDefinition() { return MigratorFunctionsTable; }
const TKVRInfoTable& TKVRMigratorProcedures::TableDefinition() { return MigratorProceduresTable; }

}  // namespace kvr
