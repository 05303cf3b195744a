// Migration into the open database: the migrator's module supplies the objects and rows (the run
// itself is RunMigration's, kvrmigrator.h); the database manager executes each statement and frames
// the loading of each table's rows.
#include <memory>
#include <string>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrdatabase.h"
#include "engine/catalog/kvrmigrator.h"
#include "engine/catalog/kvrtable.h"
#include "engine/local/database/kvrdbfiles.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/eval/kvrlocaleval.h"
#include "engine/local/eval/kvrsessionservices.h"
#include "engine/storage/kvrfinally.h"
#include "engine/values/kvrparam.h"
#include "engine/values/kvrtoken.h"

namespace kvr {

namespace {

// Executes the module's statements in the database and loads each table's rows in one batch update
// with its defaults and generated columns off.
class TDatabaseMigration : public TKVRMigrationTarget {
 public:
  explicit TDatabaseMigration(TKVRLocalDatabaseManager& Database)
      : FDatabase(Database), FSession(Database.SessionManager()) {}
  // When an exception unwinds the run in the middle of a table, this aborts the open batch and
  // restores the table. After a normal EndRows, FManager is null and the call does nothing.
  ~TDatabaseMigration() override { FinishRows(true); }
  TDatabaseMigration(const TDatabaseMigration&) = delete;
  TDatabaseMigration& operator=(const TDatabaseMigration&) = delete;

  bool Stopped() const { return FStopped; }

  // Reports whether the statement created a table, by comparing the database's last created table
  // before and after. While a table's rows are open, each statement run here counts as one row
  // towards the batch size.
  bool Execute(std::u16string_view SQL) override {
    TKVRBaseTable* Before = FDatabase.LastCreatedTable();
    FDatabase.ExecuteStatement(SQL);
    if (FManager) CountRow();
    return FDatabase.LastCreatedTable() != Before;
  }
  TKVRParamValues& PrepareInsert(std::u16string_view SQL) override {
    // Only one prepared statement is held at a time, so the previous one is freed first. A
    // parameter reference returned earlier must not be used after this.
    FreeStatement();
    FStatement = FDatabase.PrepareStatement(SQL);
    return FStatement->ParamValues();
  }
  void ExecutePrepared() override {
    FStatement->Execute();
    CountRow();
  }
  bool Progress(int32_t PercentDone) override {
    // A stop is sticky: once the check has failed, later calls keep returning false, and Migrate
    // reads the flag after the run.
    if (!FDatabase.CheckProgressInterval(PercentDone)) FStopped = true;
    return !FStopped;
  }

  void BeginRows(std::u16string_view TableName) override {
    TKVRSchemaObjectManager* Opened = FDatabase.OpenSchemaObjectManager(u"", TableName, false);
    // The cast gives null both when nothing was opened and when the object is not a table; in the
    // second case the manager is closed before the error is raised.
    FManager = dynamic_cast<TKVRTableManager*>(Opened);
    if (FManager == nullptr) {
      if (Opened != nullptr) Quietly([&] { Opened->Close(false, true, true); });
      throw EKVRException(KVR_ERROR_DOES_NOT_EXIST, FormatString(SKVRErrorDoesNotExist, u"table", TableName));
    }
    TKVRBaseTable& Table = FManager->Table();
    FSession.MigrateStatusMessage(0, Table);
    FDatabase.StartProgress();
    FProgressStarted = true;
    // The source's values are stored as given.
    FDefaultsEnabled = Table.DefaultsEnabled();
    FGeneratedEnabled = Table.GeneratedEnabled();
    Table.SetDefaultsEnabled(false);
    Table.SetGeneratedEnabled(false);
    FFlagsOff = true;
    FManager->BeginBatchUpdate();
    // Set only once the batch has begun, so if BeginBatchUpdate throws, FinishRows restores the
    // table without ending or aborting a batch.
    FInBatch = true;
    FRows = 0;
  }
  void EndRows(bool Failed) override { FinishRows(Failed); }

 private:
  void CountRow() {
    ++FRows;
    const int32_t BatchSize = FManager->BatchSize();
    // With a batch size of 100 and 250 rows, this flushes at rows 100 and 200, and the last 50 are
    // left to the end of the batch. A size of zero or less means no flush here, and also keeps the
    // remainder from dividing by zero.
    if (BatchSize > 0 && FRows % BatchSize == 0) FManager->FlushBatchUpdate();
  }
  void FreeStatement() {
    if (FStatement) Quietly([&] { FDatabase.FreeStatementManager(FStatement); });
    FStatement = nullptr;
  }
  // Ends (or, Failed, aborts) the table's batch update, then puts everything back; the first failure
  // of ending the batch passes on once the rest is done.
  void FinishRows(bool Failed) {
    // FManager doubles as the mark that rows are open, which makes a second call harmless.
    if (!FManager) return;
    TFirstFailure First;
    if (FInBatch) {
      FInBatch = false;
      if (Failed)
        Quietly([&] { FManager->AbortBatchUpdate(); });
      else
        First.Run([&] { FManager->EndBatchUpdate(); });
    }
    FreeStatement();
    if (FFlagsOff) {
      FFlagsOff = false;
      // The saved settings go back rather than plain true, since the table may have had either one
      // off beforehand.
      FManager->Table().SetDefaultsEnabled(FDefaultsEnabled);
      FManager->Table().SetGeneratedEnabled(FGeneratedEnabled);
    }
    if (FProgressStarted) {
      FProgressStarted = false;
      Quietly([&] { FDatabase.EndProgress(); });
    }
    TKVRTableManager* Manager = FManager;
    FManager = nullptr;
    Quietly([&] { Manager->Close(false, true, true); });
    // Raised last, so a failed batch end leaves only after the flags, the progress and the manager
    // have been dealt with.
    First.Raise();
  }

  TKVRLocalDatabaseManager& FDatabase;
  TKVRSessionServices& FSession;
  TKVRStatementManager* FStatement = nullptr;
  // Non-null only from BeginRows until FinishRows; CountRow relies on it without a check.
  TKVRTableManager* FManager = nullptr;
  int32_t FRows = 0;
  bool FInBatch = false;
  bool FFlagsOff = false;
  bool FDefaultsEnabled = true;
  bool FGeneratedEnabled = true;
  bool FProgressStarted = false;
  bool FStopped = false;
};

// The statement's parameter list evaluated: one value per name = expression pair.
std::unique_ptr<TKVRParamValues> EvaluateParameters(TKVRLocalDatabaseManager& Database, TKVRExprToken* Parameters) {
  auto Values = std::make_unique<TKVRParamValues>(Database.CharacterSet());
  // No parameter list gives an empty set of values, not a null pointer.
  if (Parameters == nullptr) return Values;
  TKVRLocalExprEvaluator& Evaluator = Database.SessionManager().Evaluator();
  std::unique_ptr<TKVRManagerContext> Context = Database.CreateContext();
  // Declared after Context, so the frame is destroyed before the context it refers to.
  TKVRContextFrame Frame(Evaluator, *Context);
  for (int32_t I = 0; I < Parameters->NumArguments(); ++I) {
    TKVRExprToken* Pair = Parameters->ArgumentTokens(I);
    TKVRExprToken* Expression = Pair->RightToken();
    Evaluator.Evaluate(Expression);
    TKVRValue& Value = *Expression->Value();
    TKVRParamValue* Param = Values->CreateNew();
    Param->SetName(Pair->LeftToken()->Name());
    Param->SetParamType(ptInput);
    Param->SetDataType(Value.DataType());
    Param->SetSubType(Value.SubType());
    Param->SetScale(Value.Scale());
    // The declared length is at least 1: a value of length 0 gets 1, while one of length 12 keeps
    // 12.
    Param->SetLength(Value.Length() > 0 ? Value.Length() : 1);
    Param->Assign(Value);
  }
  return Values;
}

}  // namespace

// A refusal by the three opening checks sends no status message. After them, status 0 marks the
// start, 2 a completed run, and 1 a stopped or failed one.
void TKVRLocalDatabaseManager::Migrate(std::u16string_view MigratorName, TKVRExprToken* Parameters,
                                       bool MigrateData, std::u16string_view StartTableName) {
  const std::u16string Detail = FormatString(u"MIGRATE FROM %s", MigratorName);
  CheckOpen(Detail);
  CheckNotReadOnly(Detail);
  CheckNoActiveTransaction(Detail);
  FSessionManager.MigrateStatusMessage(0, *FDatabase);
  bool Completed = false;
  try {
    TKVRConfigObjectManager& Config = *FSessionManager.ConfigManager();
    Config.BeginRead();
    TKVRMigrator* Migrator = nullptr;
    try {
      Migrator = static_cast<TKVRMigrator*>(FSessionManager.Config()->Migrators().FindByName(MigratorName, true));
    } catch (...) {
      // The read must end on the failing path too. It covers just the lookup, so parameters are
      // evaluated and the migration runs outside it.
      Config.EndRead();
      throw;
    }
    Config.EndRead();
    std::unique_ptr<TKVRParamValues> Values = EvaluateParameters(*this, Parameters);
    TKVRMigrationOptions Options;
    // Options borrows this pointer; Values keeps ownership and outlives the run.
    Options.ParamValues = Values.get();
    Options.MigrateData = MigrateData;
    Options.StartTableName = StartTableName;
    // Being local to the try block, the target is destroyed before the handler below runs, so open
    // rows are aborted before status 1 is sent.
    TDatabaseMigration Target(*this);
    RunMigration(*Migrator, Options, Target);
    Completed = !Target.Stopped();
  } catch (...) {
    Quietly([&] { FSessionManager.MigrateStatusMessage(1, *FDatabase); });
    throw;
  }
  // Placed outside the try block, so a failure in sending this message does not trigger a second
  // one from the handler.
  FSessionManager.MigrateStatusMessage(Completed ? 2 : 1, *FDatabase);
}

}  // namespace kvr
