// Migrators: configuration objects that name a migrator module (kvrmodule.h) and forward each question
// of a migration to its library: the parameters it declares, the names and CREATE texts of the source
// database's objects, and the rows to insert. The migration itself (running the texts in the target
// database) belongs to the database manager; the order in which it asks is part of the library
// contract. Parameter values live in memory only. Not synchronised: callers hold the configuration's
// locks.
//
// Stored form: the base object's form (kvrconfigobj.h), then ModuleName (counted string).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/catalog/kvrmodule.h"
#include "engine/values/kvrparam.h"

namespace kvr {

class TKVRStringsList;

class TKVRMigrator : public TKVRModuleUser {
 public:
  explicit TKVRMigrator(TKVRConfig* OwnerConfig);

  TKVRParamValues& ParamValues() const { return *FParamValues; }

  // Each forwards to the module call of the same meaning with the migrator's handle; none opens the
  // module (callers OpenModule first and CloseModule at the end). Names lists are replaced.
  // ParamValues becomes the library's parameters.
  void GetParams();
  // Hands ParamValues to the library.
  void SetParams();
  void GetObjectNames(TKVRStringsList& ObjectNames);
  std::u16string GetCreateObjectStatement(std::u16string_view ObjectName, std::u16string_view ObjectType,
                                          bool PostCreate);
  void GetTableNames(TKVRStringsList& TableNames);
  std::u16string GetCreateTableStatement(std::u16string_view TableName);
  void GetIndexNames(std::u16string_view TableName, TKVRStringsList& IndexNames);
  std::u16string GetCreateIndexStatement(std::u16string_view TableName, std::u16string_view IndexName);
  void GetTriggerNames(std::u16string_view TableName, TKVRStringsList& TriggerNames);
  std::u16string GetCreateTriggerStatement(std::u16string_view TableName, std::u16string_view TriggerName);
  void GetViewNames(TKVRStringsList& ViewNames);
  std::u16string GetCreateViewStatement(std::u16string_view ViewName);
  void GetFunctionNames(TKVRStringsList& FunctionNames);
  std::u16string GetCreateFunctionStatement(std::u16string_view FunctionName);
  void GetProcedureNames(TKVRStringsList& ProcedureNames);
  std::u16string GetCreateProcedureStatement(std::u16string_view ProcedureName);
  int32_t GetRowsToInsert(std::u16string_view TableName);
  std::u16string GetInsertStatement(std::u16string_view TableName);
  std::u16string GetInsertParamStatement(std::u16string_view TableName);
  // InsertParamValues becomes the parameters of the table's next row.
  void GetInsertParams(std::u16string_view TableName, TKVRParamValues& InsertParamValues);

  std::u16string GetTypeName() const override { return u"migrator"; }
  void Save(TKVRMemoryStream& Stream, bool CRCOnly) override;
  void Load(TKVRMemoryStream& Stream) override;
  // CREATE MIGRATOR "name" / MODULE "module" [/ DESCRIPTION '...'].
  std::u16string GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  std::u16string GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;

 private:
  std::unique_ptr<TKVRParamValues> FParamValues;
};

// The target database of a migration, as the database manager runs it.
class TKVRMigrationTarget {
 public:
  virtual ~TKVRMigrationTarget() = default;
  // Runs one text the library gave (CREATE, INSERT or post-create); true when it created a table.
  virtual bool Execute(std::u16string_view SQL) = 0;
  // Prepares the INSERT text with parameters of a table's rows; the list returned is filled for each
  // row before ExecutePrepared and stays valid until the next PrepareInsert.
  virtual TKVRParamValues& PrepareInsert(std::u16string_view SQL) = 0;
  virtual void ExecutePrepared() = 0;
  // PercentDone of the current table's rows; false when the user cancelled.
  virtual bool Progress(int32_t PercentDone) = 0;
  // The rows of TableName follow, before the library is asked how many; EndRows comes after the last
  // one, also when a stop ended them, and with Failed when an error did (which then passes on).
  virtual void BeginRows(std::u16string_view TableName) { (void)TableName; }
  virtual void EndRows(bool Failed) { (void)Failed; }
};

struct TKVRMigrationOptions {
  // Values for the library's parameters, matched by name; nullptr for none.
  TKVRParamValues* ParamValues = nullptr;
  bool MigrateData = true;
  // With a name, the migration starts at that table (ignoring case); earlier objects are skipped.
  std::u16string StartTableName;
};

// Runs a migration with Migrator into Target, asking the library in the contract's order: parameters
// (an unknown name raises error 401 before SetKVRParams), then the object passes of an object
// migrator (CREATE texts, rows of the TABLE items, indexes and triggers, post-create texts) or the
// table passes of a table migrator (each table with its rows, indexes and triggers, then views,
// functions and procedures). Rows come as parameter values of one prepared INSERT when the library
// delivers them so, else as one INSERT text per row (an empty text ends the table). A cancel stops
// after the current row and skips every later pass. The module is opened first and closed at the
// end, also on error.
void RunMigration(TKVRMigrator& Migrator, const TKVRMigrationOptions& Options, TKVRMigrationTarget& Target);

class TKVRMigrators : public TKVRConfigObjects {
 public:
  using TKVRConfigObjects::TKVRConfigObjects;
  TKVRMigrator* GetMigrator(int32_t Index) const { return static_cast<TKVRMigrator*>(Objects(Index)); }
  std::u16string GetTypeName() const override { return u"migrator"; }
  TKVRConfigObject* CreateObject() override { return new TKVRMigrator(Config()); }
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
};

// Lists that only define the information tables of the session's current migrator; they hold no items.
class TKVRMigratorParams : public TKVRConfigObjects {
 public:
  using TKVRConfigObjects::TKVRConfigObjects;
  std::u16string GetTypeName() const override { return u"migrator parameter"; }
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
};

class TKVRMigratorTables : public TKVRConfigObjects {
 public:
  using TKVRConfigObjects::TKVRConfigObjects;
  std::u16string GetTypeName() const override { return u"migrator table"; }
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
};

class TKVRMigratorViews : public TKVRConfigObjects {
 public:
  using TKVRConfigObjects::TKVRConfigObjects;
  std::u16string GetTypeName() const override { return u"migrator view"; }
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
};

class TKVRMigratorFunctions : public TKVRConfigObjects {
 public:
  using TKVRConfigObjects::TKVRConfigObjects;
  std::u16string GetTypeName() const override { return u"migrator function"; }
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
};

class TKVRMigratorProcedures : public TKVRConfigObjects {
 public:
  using TKVRConfigObjects::TKVRConfigObjects;
  std::u16string GetTypeName() const override { return u"migrator procedure"; }
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
};

}  // namespace kvr
