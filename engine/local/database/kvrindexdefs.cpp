// The handlers of the index and trigger definition statements and of the switches of triggers,
// defaults and generated columns, their places in the evaluator's tables, and the steps that fill an
// index or trigger from its statement.
#include <memory>
#include <string>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrcatalog.h"
#include "engine/catalog/kvrcolumn.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrindex.h"
#include "engine/catalog/kvrtable.h"
#include "engine/catalog/kvrtextfilter.h"
#include "engine/catalog/kvrtrigger.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/database/kvrddlhandlers.h"
#include "engine/local/database/kvrindexddl.h"
#include "engine/local/eval/kvrlocaleval.h"
#include "engine/local/eval/kvrsessionservices.h"
#include "engine/sql/kvrparser.h"

namespace kvr {

namespace {

// Statement positions.
constexpr int32_t idxName = 0;
constexpr int32_t idxTable = 1;
constexpr int32_t idxColumns = 2;
constexpr int32_t idxDescription = 3;
constexpr int32_t idxWordLength = 4;
constexpr int32_t idxFilterTypeColumn = 5;
constexpr int32_t idxWordGenerator = 6;
// Only the presence of this clause counts. The handlers pass "argument is null" to the database
// manager, so a statement without the clause hands over true and one with it hands over false.
constexpr int32_t idxNoBackupFiles = 7;
// Shares place 2 with idxColumns, because a RENAME INDEX statement carries the new name where the
// other statements carry their columns. RenameIndex alone reads it.
constexpr int32_t idxNewName = 2;
constexpr int32_t trgName = 0;
constexpr int32_t trgColumns = 1;
// SwitchTriggers reads its table here too, at place 2, whereas SwitchTable reads its table at
// place 0 (swTable).
constexpr int32_t trgTable = 2;
constexpr int32_t trgPosition = 3;
constexpr int32_t trgWhen = 4;
constexpr int32_t trgDescription = 5;
// The same place as trgPosition. RenameTrigger reads a name there, AssignTriggerDefinition an
// expression.
constexpr int32_t trgNewName = 3;
constexpr int32_t swTable = 0;
// Positions in an index column entry of the statement.
constexpr int32_t colCollate = 1;
constexpr int32_t colDirection = 2;

// The result is turned into a reference at once, so this relies on the lookup with true not
// returning null for an unknown name. Callers with a name that may be empty must test for that
// first, as AssignTextIndexDefinition does.
TKVRCatalogColumn& ColumnNamed(TKVRVirtualTable& Table, std::u16string_view Name) {
  return *static_cast<TKVRCatalogColumn*>(Table.Columns().FindByName(Name, true));
}

// Maps the operator that the parser left on the trigger's name token to the catalog's action time.
// Any other operator gives 0, which AssignTriggerDefinition then stores as it is.
int32_t ActionTimeOf(TKVRTokenOperator Operator) {
  switch (Operator) {
    case toBEFORE:
      return tatBefore;
    case toAFTER:
      return tatAfter;
    case toERROR:
      return tatError;
    case toINSTEADOF:
      return tatInsteadOf;
    default:
      return 0;
  }
}

}  // namespace

// ---- Filling indexes and triggers ----

TKVRExprToken& TKVRIndexDefiner::Evaluated(TKVRExprToken& Token) {
  // The evaluation leaves its result in the token itself. The same token is therefore returned,
  // and callers can read Value() directly from the call.
  FEvaluator.EvaluateToken(Token);
  // Refused here so that the callers may dereference Value() without a test of their own.
  if (Token.Value() == nullptr)
    throw EKVRException(KVR_ERROR_STATEMENT, u"The expression of the definition has no value");
  return Token;
}

// Builds one index column from its statement entry. The entry token itself bears the column's
// name, and its arguments bear the collation at place 1 and the direction at place 2.
void TKVRIndexDefiner::AddIndexColumn(TKVRVirtualTable& Table, TKVRCatalogIndex& Index,
                                      TKVRExprToken& ColumnSpecification) {
  // Held by the unique_ptr until the list has the part: an unknown column or a collation that
  // cannot be bound throws, and the part is freed on the way out.
  std::unique_ptr<TKVRCatalogIndexColumn> Part(
      static_cast<TKVRCatalogIndexColumn*>(Index.IndexColumns().GetNewObject()));
  Part->SetSourceColumn(&ColumnNamed(Table, ColumnSpecification.Name()));
  // Without the clause SetCollation is not called, and the part keeps the collation it got when it
  // was made or given its source column.
  if (TKVRExprToken* Collate = DDLArgument(ColumnSpecification, colCollate)) {
    // The clause holds the collation reference.
    TKVRExprToken* Reference = DDLArgument(*Collate, 0) != nullptr ? DDLArgument(*Collate, 0) : Collate;
    // A collation name can be resolved only through the catalog. A table without one therefore
    // reports the collation as not existing.
    TKVRCatalog* Catalog = Table.Catalog();
    if (Catalog == nullptr)
      throw EKVRException(KVR_ERROR_DOES_NOT_EXIST,
                          FormatString(SKVRErrorDoesNotExist, u"collation", Reference->Name()));
    // The reference must be bound before its Collation() is read on the next line, as the
    // statement brings only a name.
    Catalog->BindToken(Reference, ttCOLLATIONREF, false, FCurrentUser, nullptr, u"", u"");
    Part->SetCollation(Reference->Collation());
  }
  // A missing direction means ascending, and so does any operator other than toDESC. For "A, B
  // DESC" the first part gets false and the second true.
  const TKVRExprToken* Direction = DDLArgument(ColumnSpecification, colDirection);
  Part->SetDescending(Direction != nullptr && Direction->TokenOperator() == toDESC);
  // Add comes before release: if Add throws, the unique_ptr still owns the part, and after release
  // the list alone does.
  Index.IndexColumns().Add(Part.get());
  Part.release();
}

// Index columns follow the order of the statement's list. Null entries in that list are passed
// over.
void TKVRIndexDefiner::AssignIndexColumns(TKVRVirtualTable& Table, TKVRCatalogIndex& Index, TKVRExprToken& Statement) {
  // In ALTER INDEX the index is a copy that already has the old columns. Without this the new ones
  // would be appended to them. A statement without a column list leaves the index with no columns.
  Index.IndexColumns().Clear();
  if (TKVRExprToken* Columns = DDLArgument(Statement, idxColumns))
    for (int32_t I = 0; I < Columns->NumArguments(); ++I)
      if (TKVRExprToken* Column = Columns->ArgumentTokens(I)) AddIndexColumn(Table, Index, *Column);
}

// Fills an ordinary index for both CREATE and ALTER. The type and the columns are set whatever the
// statement says, while the description changes only if its clause is present.
void TKVRIndexDefiner::AssignIndexDefinition(TKVRVirtualTable& Table, TKVRCatalogIndex& Index,
                                             TKVRExprToken& Statement) {
  Index.SetAlterState(TKVRAlterStates{});
  // Taken from the kind of statement, not from the index: a copy altered through this path becomes
  // an itIndex even if the existing index had another type.
  Index.SetIndexType(itIndex);
  AssignIndexColumns(Table, Index, Statement);
  // The description is an expression and has to be evaluated first. When the clause is absent the
  // text stays, which for ALTER INDEX is the one copied from the existing index.
  if (TKVRExprToken* Description = DDLArgument(Statement, idxDescription))
    Index.SetDescription(Evaluated(*Description).Value()->AsString());
}

// The text index counterpart of AssignIndexDefinition. Word length, description, filter type
// column and word generator each change only when their clause is there, so an ALTER keeps the
// copied values for the rest.
void TKVRIndexDefiner::AssignTextIndexDefinition(TKVRVirtualTable& Table, TKVRCatalogIndex& Index,
                                                 TKVRExprToken& Statement) {
  Index.SetAlterState(TKVRAlterStates{});
  Index.SetIndexType(itTextIndex);
  if (TKVRExprToken* Length = DDLArgument(Statement, idxWordLength))
    Index.SetTextWordLength(Evaluated(*Length).Value()->AsInteger());
  AssignIndexColumns(Table, Index, Statement);
  if (TKVRExprToken* Description = DDLArgument(Statement, idxDescription))
    Index.SetDescription(Evaluated(*Description).Value()->AsString());
  // Three cases: no clause leaves the column as it is, a clause with an empty name removes it, and
  // a clause with a name looks the column up in the table.
  if (const TKVRExprToken* FilterType = DDLArgument(Statement, idxFilterTypeColumn))
    Index.SetTextFilterTypeColumn(FilterType->Name().empty() ? nullptr : &ColumnNamed(Table, FilterType->Name()));
  // Follows the same three cases as the filter type column: absent keeps, empty name resets, a
  // name is looked up.
  if (const TKVRExprToken* Generator = DDLArgument(Statement, idxWordGenerator)) {
    TKVRWordGenerator* Found = nullptr;
    // With an empty name Found stays null, and SetWordGenerator then takes the index's own
    // generator away. The configuration is needed only when there is a name to look up.
    if (!Generator->Name().empty()) {
      if (FConfig == nullptr)
        throw EKVRException(KVR_ERROR_DOES_NOT_EXIST,
                            FormatString(SKVRErrorDoesNotExist, u"word generator", Generator->Name()));
      Found = static_cast<TKVRWordGenerator*>(FConfig->WordGenerators().FindByName(Generator->Name(), true));
    }
    Index.SetWordGenerator(Found);
  }
}

// Adds one column of the trigger's column list, with the same passing of ownership as
// AddIndexColumn: the unique_ptr lets go only after the list has taken the object.
void TKVRIndexDefiner::AddTriggerColumn(TKVRBaseTable& Table, TKVRTrigger& Trigger, TKVRExprToken& ColumnName) {
  std::unique_ptr<TKVRTriggerColumn> Watched(static_cast<TKVRTriggerColumn*>(Trigger.TriggerColumns().GetNewObject()));
  Watched->SetColumn(&ColumnNamed(Table, ColumnName.Name()));
  Trigger.TriggerColumns().Add(Watched.get());
  Watched.release();
}

// Fills a trigger for both CREATE and ALTER. Columns, condition and body are replaced each time,
// while the description is left alone when its clause is missing.
void TKVRIndexDefiner::AssignTriggerDefinition(TKVRBaseTable& Table, TKVRTrigger& Trigger, TKVRExprToken& Statement) {
  // The name token carries more than the name: its operator is the action time and its token ID
  // the action type. It is dereferenced untested, so the statement must have argument 0.
  const TKVRExprToken& Name = *DDLArgument(Statement, trgName);
  Trigger.SetActionTime(ActionTimeOf(Name.TokenOperator()));
  Trigger.SetActionType(Name.TokenID());
  Trigger.TriggerColumns().Clear();
  if (TKVRExprToken* Columns = DDLArgument(Statement, trgColumns))
    for (int32_t I = 0; I < Columns->NumArguments(); ++I)
      if (TKVRExprToken* Column = Columns->ArgumentTokens(I)) AddTriggerColumn(Table, Trigger, *Column);
  // Statements count positions from 1 and the trigger stores them from 0: position 1 is stored as
  // 0, position 3 as 2.
  if (TKVRExprToken* Position = DDLArgument(Statement, trgPosition)) {
    const int32_t At = Evaluated(*Position).Value()->AsInteger();
    Trigger.SetPositionChanged(true);
    // Must come before SetPosition, which overwrites the value being saved here.
    Trigger.SetOldPosition(Trigger.Position());
    Trigger.SetPosition(At - 1);
  } else {
    // Clears the mark explicitly, so a change of position noted by an earlier statement does not
    // count for this one.
    Trigger.SetPositionChanged(false);
  }
  // No WHEN clause sets an empty condition, so an ALTER TRIGGER without one removes the old
  // condition instead of keeping it.
  const TKVRExprToken* When = DDLArgument(Statement, trgWhen);
  Trigger.ConditionExpr().SetExpression(When != nullptr ? When->TokenConstant() : std::u16string());
  // The statement token's own constant holds the text stored as the trigger's definition.
  Trigger.Definition().SetExpression(Statement.TokenConstant());
  if (TKVRExprToken* Description = DDLArgument(Statement, trgDescription))
    Trigger.SetDescription(Evaluated(*Description).Value()->AsString());
  // The texts alone do not mark the catalog changed.
  Trigger.SetModified(true);
}

namespace {

// Made anew for each statement, because the definer is given the session's user and configuration
// as they are at the time of the call.
TKVRIndexDefiner DefinerFor(TKVRLocalExprEvaluator& Evaluator, TKVRSessionServices& Session) {
  return TKVRIndexDefiner(Evaluator, Session.CurrentUser(), Session.Config());
}

// ---- Indexes ----

void FillIndex(TKVRLocalExprEvaluator& Evaluator, TKVRSessionServices& Session, TKVRVirtualTable& Table,
               TKVRCatalogIndex& Index, TKVRExprToken& Token) {
  TKVRIndexDefiner Definer = DefinerFor(Evaluator, Session);
  // Any kind but okTextIndex counts as an ordinary index. FillIndexDDLHandlers registers the two
  // callers for okIndex and okTextIndex alone.
  if (Token.TokenID() == okTextIndex)
    Definer.AssignTextIndexDefinition(Table, Index, Token);
  else
    Definer.AssignIndexDefinition(Table, Index, Token);
}

// Runs the begin, fill and end steps inside one logged call. The index that BeginCreateIndex
// returns is finished either by EndCreateIndex or, after an exception, by CancelCreateIndex.
TKVRExprToken* CreateIndex(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRLocalDatabaseManager& Database = DDLDatabase(Evaluator, u"CREATE INDEX");
  TKVRSessionServices& Session = Database.SessionManager();
  RunLoggedDDL(Session, KVRFunctionCreateIndex, [&] {
    TKVRVirtualTable* Table = nullptr;
    // Stands outside the try block: if the begin step itself throws there is no index to cancel.
    // It also sets Table, which is null until then.
    TKVRCatalogIndex* Index =
        Database.BeginCreateIndex(DDLName(Token, idxTable), Table, DDLName(Token, idxName));
    try {
      FillIndex(Evaluator, Session, *Table, *Index, Token);
      Database.EndCreateIndex(Table, Index, DDLArgument(Token, idxNoBackupFiles) == nullptr);
    } catch (...) {
      // Cancels first and then rethrows the same exception, so RunLoggedDDL and the caller still
      // learn of the failure.
      Database.CancelCreateIndex(Table, Index);
      throw;
    }
  });
  return nullptr;
}

// Fills a copy and leaves the definition of the existing index as it was until EndAlterIndex gets
// both. A statement that fails halfway thus spoils only the copy.
TKVRExprToken* AlterIndex(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRLocalDatabaseManager& Database = DDLDatabase(Evaluator, u"ALTER INDEX");
  TKVRSessionServices& Session = Database.SessionManager();
  RunLoggedDDL(Session, KVRFunctionAlterIndex, [&] {
    TKVRVirtualTable* Table = nullptr;
    TKVRCatalogIndex* Existing =
        Database.BeginAlterIndex(DDLName(Token, idxTable), Table, DDLName(Token, idxName));
    // Declared before the try block so that the handler can pass it on. It is still null if the
    // failure comes before the copy is made.
    TKVRCatalogIndex* Copy = nullptr;
    try {
      Existing->SetAlterState(TKVRAlterStates{});
      Copy = static_cast<TKVRCatalogIndex*>(Table->Indexes().GetNewObject());
      // The copy must have the existing definition before FillIndex runs, since clauses missing
      // from the statement keep what is already there.
      Copy->Assign(*Existing, true);
      FillIndex(Evaluator, Session, *Table, *Copy, Token);
      // Must follow FillIndex: it compares the finished copy with the existing index, and the fill
      // has just emptied the copy's alter state.
      Copy->SetAlterState(Copy->GetAlterState(*Existing));
      Database.EndAlterIndex(Table, Existing, Copy, DDLArgument(Token, idxNoBackupFiles) == nullptr);
    } catch (...) {
      Database.CancelAlterIndex(Table, Existing, Copy);
      throw;
    }
  });
  return nullptr;
}

TKVRExprToken* DropIndex(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRLocalDatabaseManager& Database = DDLDatabase(Evaluator, u"DROP INDEX");
  RunLoggedDDL(Database.SessionManager(), KVRFunctionDropIndex, [&] {
    // The names are read inside the logged call, so an error in reading them arises within
    // RunLoggedDDL as well.
    Database.DropIndex(DDLName(Token, idxTable), DDLName(Token, idxName),
                       DDLArgument(Token, idxNoBackupFiles) == nullptr);
  });
  return nullptr;
}

TKVRExprToken* RenameIndex(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRLocalDatabaseManager& Database = DDLDatabase(Evaluator, u"RENAME INDEX");
  RunLoggedDDL(Database.SessionManager(), KVRFunctionRenameIndex, [&] {
    Database.RenameIndex(DDLName(Token, idxTable), DDLName(Token, idxName),
                         DDLName(Token, idxNewName));
  });
  return nullptr;
}

// ---- Triggers ----

TKVRExprToken* CreateTrigger(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRLocalDatabaseManager& Database = DDLDatabase(Evaluator, u"CREATE TRIGGER");
  TKVRSessionServices& Session = Database.SessionManager();
  RunLoggedDDL(Session, KVRFunctionCreateTrigger, [&] {
    TKVRBaseTable* Table = nullptr;
    // As with indexes, the begin step is outside the try block and sets Table along with the
    // trigger it returns.
    TKVRTrigger* Trigger =
        Database.BeginCreateTrigger(DDLName(Token, trgTable), Table, DDLName(Token, trgName));
    try {
      DefinerFor(Evaluator, Session).AssignTriggerDefinition(*Table, *Trigger, Token);
      Database.EndCreateTrigger(Table, Trigger);
    } catch (...) {
      Database.CancelCreateTrigger(Table, Trigger);
      throw;
    }
  });
  return nullptr;
}

// Unlike AlterIndex this makes no copy: the trigger from BeginAlterTrigger is filled directly, and
// undoing a failed fill is left to CancelAlterTrigger.
TKVRExprToken* AlterTrigger(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRLocalDatabaseManager& Database = DDLDatabase(Evaluator, u"ALTER TRIGGER");
  TKVRSessionServices& Session = Database.SessionManager();
  RunLoggedDDL(Session, KVRFunctionAlterTrigger, [&] {
    TKVRBaseTable* Table = nullptr;
    TKVRTrigger* Trigger =
        Database.BeginAlterTrigger(DDLName(Token, trgTable), Table, DDLName(Token, trgName));
    try {
      DefinerFor(Evaluator, Session).AssignTriggerDefinition(*Table, *Trigger, Token);
      Database.EndAlterTrigger(Table, Trigger);
    } catch (...) {
      Database.CancelAlterTrigger(Table, Trigger);
      throw;
    }
  });
  return nullptr;
}

TKVRExprToken* DropTrigger(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRLocalDatabaseManager& Database = DDLDatabase(Evaluator, u"DROP TRIGGER");
  RunLoggedDDL(Database.SessionManager(), KVRFunctionDropTrigger,
               [&] { Database.DropTrigger(DDLName(Token, trgTable), DDLName(Token, trgName)); });
  return nullptr;
}

TKVRExprToken* RenameTrigger(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRLocalDatabaseManager& Database = DDLDatabase(Evaluator, u"RENAME TRIGGER");
  RunLoggedDDL(Database.SessionManager(), KVRFunctionRenameTrigger, [&] {
    Database.RenameTrigger(DDLName(Token, trgTable), DDLName(Token, trgName),
                           DDLName(Token, trgNewName));
  });
  return nullptr;
}

// ---- Switches ----

template <bool Enable>
TKVRExprToken* SwitchTriggers(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  // Enable is fixed when compiled and picks the statement name, the function code and the
  // manager's method, so one body serves both directions.
  TKVRLocalDatabaseManager& Database = DDLDatabase(Evaluator, Enable ? u"ENABLE TRIGGER" : u"DISABLE TRIGGER");
  RunLoggedDDL(Database.SessionManager(), Enable ? KVRFunctionEnableTrigger : KVRFunctionDisableTrigger, [&] {
    const std::u16string TableName = DDLName(Token, trgTable);
    // Without a name the statement is the TRIGGERS form.
    if (DDLArgument(Token, trgName) != nullptr) {
      const std::u16string TriggerName = DDLName(Token, trgName);
      if (Enable)
        Database.EnableTrigger(TableName, TriggerName);
      else
        Database.DisableTrigger(TableName, TriggerName);
    } else if (Enable) {
      Database.EnableTriggers(TableName);
    } else {
      Database.DisableTriggers(TableName);
    }
  });
  return nullptr;
}

// The manager's method and the function code are template arguments, so each pairing becomes a
// plain function that RunDDLFunction can in turn take as its own template argument.
template <void (TKVRLocalDatabaseManager::*Switch)(std::u16string_view), int32_t FunctionCode>
TKVRExprToken* SwitchTable(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  TKVRLocalDatabaseManager& Database = DDLDatabase(Evaluator, u"ENABLE");
  RunLoggedDDL(Database.SessionManager(), FunctionCode, [&] { (Database.*Switch)(DDLName(Token, swTable)); });
  return nullptr;
}

}  // namespace

// Registers a handler for each pair of statement operator and object kind. A new statement form
// needs its entry here as well as its handler.
void TKVRLocalExprEvaluator::FillIndexDDLHandlers() {
  using E = TKVRLocalExprEvaluator;
  using D = TKVRLocalDatabaseManager;
  // Both kinds share their CREATE and ALTER handlers. FillIndex tells them apart later by the
  // token's ID.
  for (const int32_t Kind : {okIndex, okTextIndex}) {
    SetDDLHandler(toCREATE, Kind, &E::RunDDLFunction<CreateIndex>);
    SetDDLHandler(toALTER, Kind, &E::RunDDLFunction<AlterIndex>);
  }
  // DROP and RENAME INDEX also serve text indexes; the compiler makes no such statement of kind 12.
  SetDDLHandler(toDROP, okIndex, &E::RunDDLFunction<DropIndex>);
  SetDDLHandler(toRENAME, okIndex, &E::RunDDLFunction<RenameIndex>);

  SetDDLHandler(toCREATE, okTrigger, &E::RunDDLFunction<CreateTrigger>);
  SetDDLHandler(toALTER, okTrigger, &E::RunDDLFunction<AlterTrigger>);
  SetDDLHandler(toDROP, okTrigger, &E::RunDDLFunction<DropTrigger>);
  SetDDLHandler(toRENAME, okTrigger, &E::RunDDLFunction<RenameTrigger>);
  SetDDLHandler(toENABLE, okTrigger, &E::RunDDLFunction<SwitchTriggers<true>>);
  SetDDLHandler(toDISABLE, okTrigger, &E::RunDDLFunction<SwitchTriggers<false>>);

  // The four switches below differ only in the manager's method and function code, which must name
  // the same action in each entry.
  SetDDLHandler(toENABLE, okTableDefaults, &E::RunDDLFunction<SwitchTable<&D::EnableDefaults, KVRFunctionEnableDefaults>>);
  SetDDLHandler(toDISABLE, okTableDefaults,
                &E::RunDDLFunction<SwitchTable<&D::DisableDefaults, KVRFunctionDisableDefaults>>);
  SetDDLHandler(toENABLE, okTableGenerated,
                &E::RunDDLFunction<SwitchTable<&D::EnableGenerated, KVRFunctionEnableGenerated>>);
  SetDDLHandler(toDISABLE, okTableGenerated,
                &E::RunDDLFunction<SwitchTable<&D::DisableGenerated, KVRFunctionDisableGenerated>>);
}

}  // namespace kvr
