// The query manager's life and its executions: classification, the result table or live table, the
// result cursors, RANGE, INTO, the scalar check, and the reuse of stored results.
#include "engine/local/exec/kvrquerymgr.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <typeinfo>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrcatalog.h"
#include "engine/catalog/kvrcolumn.h"
#include "engine/catalog/kvrindex.h"
#include "engine/catalog/kvrtable.h"
#include "engine/local/cursor/kvrcursorvalue.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/database/kvrreadlockhold.h"
#include "engine/local/eval/kvrevalcontext.h"
#include "engine/local/eval/kvrexecvalues.h"
#include "engine/local/eval/kvrlocaleval.h"
#include "engine/local/eval/kvrsessionservices.h"
#include "engine/local/exec/kvrqueryvalues.h"
#include "engine/sql/kvrsqlbuild.h"
#include "engine/sql/kvrtreeops.h"
#include "engine/sql/kvrvalidater.h"
#include "engine/storage/kvrrownav.h"
#include "engine/storage/kvrviewmgr.h"
#include "engine/values/kvrcursor.h"

namespace kvr {

namespace {

// A result table's buffers: rows are written once and read back in index order.
constexpr int32_t ResultRowBufferSize = 1048576;
constexpr int32_t ResultIndexBufferSize = 2097152;
constexpr int32_t ResultBlobBufferSize = 2097152;

constexpr const char16_t* SKVRScalarQuery = u"A scalar query can only return a single value";

// The local database a query runs in; asked per execution, so the common exact type is told by its
// type alone and the cast is left for others.
TKVRLocalDatabaseManager* QueryLocalDatabase(TKVREvaluatorDatabase* Database) {
  // The null test has to come first, because typeid applied to a null pointer throws
  // std::bad_typeid. A null Database falls through to the dynamic_cast, which gives null back.
  if (Database != nullptr && typeid(*Database) == typeid(TKVRLocalDatabaseManager))
    return static_cast<TKVRLocalDatabaseManager*>(Database);
  return dynamic_cast<TKVRLocalDatabaseManager*>(Database);
}

// Gives null for a missing token and for an index outside its arguments, so calls can be nested
// without a test at each level: Arg(Arg(Query, qarg::From), 0) is null when the query has no FROM
// argument as well as when the FROM is empty.
TKVRExprToken* Arg(const TKVRExprToken* Token, int32_t Index) {
  return Token != nullptr && Index >= 0 && Index < Token->NumArguments() ? Token->ArgumentTokens(Index) : nullptr;
}

bool IsSubQuery(const TKVRExprToken& Query) {
  return Query.TokenOperator() == toCORRELATED || Query.TokenOperator() == toUNCORRELATED;
}

// Gives one use of a database back, the caller's failure being the one that travels on.
void QuietlyClose(TKVRLocalDatabaseManager* Database) noexcept {
  // Called from catch blocks that end in a bare throw. An exception of Close is swallowed here so
  // that it cannot take the place of the failure being handled.
  try {
    if (Database != nullptr) Database->Close(false);
  } catch (...) {
  }
}

}  // namespace

// The re-execution flags are read off the tree here, before Prepare, and ApplyReuseRules consults
// them at each later execution.
TKVRQueryManager::TKVRQueryManager(TKVRLocalExprEvaluator& EvaluatorToUse, TKVRExprToken* TokensToUse)
    : TKVRExecutionManager(EvaluatorToUse, TokensToUse) {
  SetReExecutionFlags();
}

TKVRQueryManager::~TKVRQueryManager() {
  // Three steps, each in a try of its own, so that a failure in one does not skip the next and
  // nothing leaves the destructor. The filters go while the tree is still known, then the cursors,
  // and the table they read goes last.
  try {
    Unprepare();
  } catch (...) {
  }
  try {
    FreeResultCursorReferences();
  } catch (...) {
  }
  try {
    FreeResultTable();
  } catch (...) {
  }
}

// Decides how far a stored result may be reused. FAlwaysExecute makes it again at every execution,
// FAlwaysExecuteOnce does so while FExecutionCount is 0, and FAlwaysExecuteCursor does so when a
// cursor is asked for. With none of them set, only a change in the referenced tables or an
// incomplete result forces the work.
void TKVRQueryManager::SetReExecutionFlags() {
  TKVRExprToken* Query = Tokens();
  if (Query == nullptr) return;
  // Unchanged tables say nothing about such a result: it is made again at every execution.
  if (HasVolatileCalls(Query)) {
    FVolatile = true;
    FAlwaysExecute = true;
    return;
  }
  // A changed parameter leaves the table counters as they were, so parameters need flags of their
  // own. The order of the tests matters: a correlated query below a table reference, for example,
  // stops at the second test and gets FAlwaysExecuteOnce, not FAlwaysExecute.
  if (HasInputParamRefs(Query)) {
    const TKVRExprToken* SetClause = Arg(Query, qarg::SetOperation);
    const TKVRExprToken* Upper = Query->UpperToken();
    if (SetClause != nullptr && SetClause->TokenOperator() != toNONE)
      FAlwaysExecuteOnce = true;
    else if (Upper != nullptr && Upper->TokenType() == ttTABLEREF)
      FAlwaysExecuteOnce = true;
    else if (Query->TokenOperator() == toCORRELATED)
      FAlwaysExecute = true;
    else if (Query->TokenOperator() == toUNCORRELATED)
      FAlwaysExecuteOnce = true;
    else
      FAlwaysExecuteCursor = true;
    return;
  }
  // Without parameters, two kinds still run each time: a query with no FROM has no source whose
  // change could be noticed, and a correlated one depends on the outer row, which no counter
  // follows.
  FAlwaysExecute = FromClause() == nullptr || Query->TokenOperator() == toCORRELATED;
}

// ---- Tree places ----

TKVRExprToken* TKVRQueryManager::FromClause() const {
  // A FROM without entries counts as no FROM at all. A non-null answer therefore has at least one
  // argument, and NumSources gives 0 for both cases.
  TKVRExprToken* From = Arg(Tokens(), qarg::From);
  return From != nullptr && From->NumArguments() > 0 ? From : nullptr;
}

int32_t TKVRQueryManager::NumSources() const {
  TKVRExprToken* From = FromClause();
  return From != nullptr ? From->NumArguments() : 0;
}

TKVRExprToken* TKVRQueryManager::Source(int32_t Index) const { return Arg(FromClause(), Index); }

TKVRExprToken* TKVRQueryManager::WhereClause() const { return Arg(Tokens(), qarg::Where); }

// Null when the index is out of range or the source's value is not a cursor value. Callers have to
// test the answer before using it.
TKVRCursorValue* TKVRQueryManager::GetSourceCursorValue(int32_t Index) const {
  TKVRExprToken* Token = Index >= 0 ? Source(Index) : nullptr;
  return Token != nullptr ? AsCursorValue(Token->Value()) : nullptr;
}

// ---- Life ----

namespace {

// The table references of a FROM entry, told that the query reads their columns by its names: the
// source and every source joined below it that has its value already.
void TellReadColumns(TKVRExprToken& Source, const TKVRExprToken& Query) {
  // Position, among a table reference's arguments, of the list of sources joined to it. A
  // reference with fewer arguments has no joins to follow.
  constexpr int32_t JoinsOfSource = 2;
  if (Source.TokenType() != ttTABLEREF) return;
  TKVRCursorValue* Cursor = AsCursorValue(Source.Value());
  if (TKVRLocalCursorValue* Value = Cursor != nullptr ? Cursor->AsLocalCursorValue() : nullptr)
    Value->SetReadColumns(&Query);
  TKVRExprToken* Joins =
      Source.NumArguments() > JoinsOfSource ? Source.ArgumentTokens(JoinsOfSource) : nullptr;
  if (Joins == nullptr) return;
  // A joined source can carry joins of its own, so the walk goes down recursively through each
  // join's target.
  for (int32_t I = 0; I < Joins->NumArguments(); ++I)
    if (TKVRExprToken* Join = Joins->ArgumentTokens(I))
      if (TKVRExprToken* Inner = Join->TargetToken()) TellReadColumns(*Inner, Query);
}

}  // namespace

// Makes the tree ready to run. The FROM entries are evaluated as well as initialized, which gives
// them the cursors that the later steps read; the other clauses are only initialized.
// CollectReferencedTableManagers comes last because it finds the tables through those cursors.
void TKVRQueryManager::Prepare() {
  TKVRExprToken* Query = Tokens();
  if (Query == nullptr) return;
  TKVRLocalExprEvaluator& Eval = Evaluator();
  TKVRContextFrame Frame(Eval, Context());
  Eval.Initialize(Arg(Query, qarg::SelectList));
  if (TKVRExprToken* From = FromClause()) {
    Eval.Initialize(From);
    for (int32_t I = 0; I < From->NumArguments(); ++I)
      if (TKVRExprToken* Token = From->ArgumentTokens(I)) {
        // The value the evaluation would attach first, told the names before it opens.
        if (Token->TokenType() == ttTABLEREF && Token->Value() == nullptr) Eval.AllocateTokenValue(*Token);
        TellReadColumns(*Token, *Query);
        Eval.EvaluateToken(*Token);
      }
  }
  Eval.Initialize(Arg(Query, qarg::Where));
  Eval.Initialize(Arg(Query, qarg::GroupBy));
  Eval.Initialize(Arg(Query, qarg::Having));
  Eval.Initialize(Arg(Query, qarg::OrderBy));
  // The hints are the tail of the query's arguments: they begin at FirstHint and run to the end,
  // however many there are.
  for (int32_t I = qarg::FirstHint; I < Query->NumArguments(); ++I) Eval.Initialize(Query->ArgumentTokens(I));
  if (TKVRExprToken* Next = Arg(Query, qarg::NextQuery)) Eval.Initialize(Next);
  // A manager starts out reporting the tables it finds to itself. When another query collects
  // through this one, CollectThrough puts that query's callback in this place.
  OnReferencedTableManager = [this](TKVRQueryManager& QueryManager, TKVRVirtualTableManager& TableManager) {
    AddReferencedTableManager(QueryManager, TableManager);
  };
  CollectReferencedTableManagers();
}

// Looks for an argument that is really there: a list holding nothing but null entries counts as
// having none.
bool TKVRQueryManager::HasLeadingTokens() {
  const TKVRExprToken* Leading = Arg(Tokens(), qarg::Params);
  if (Leading == nullptr) return false;
  for (int32_t I = 0; I < Leading->NumArguments(); ++I)
    if (Leading->ArgumentTokens(I) != nullptr) return true;
  return false;
}

void TKVRQueryManager::EvaluateLeadingTokens() {
  TKVRExprToken* Leading = Arg(Tokens(), qarg::Params);
  if (Leading == nullptr) return;
  for (int32_t I = 0; I < Leading->NumArguments(); ++I)
    if (TKVRExprToken* Token = Leading->ArgumentTokens(I)) Evaluator().EvaluateToken(*Token);
}

// Drops the filters and then the tree. Afterwards Tokens() is null, so ExecuteForChanges answers
// false instead of running.
void TKVRQueryManager::Unprepare() { UnprepareFilters(false, false); }

void TKVRQueryManager::UnprepareBeforeFree(bool TreeGoes) { UnprepareFilters(true, TreeGoes); }

void TKVRQueryManager::UnprepareFilters(bool CursorsGo, bool TreeGoes) {
  // The spare cursor goes before the tree does, since clearing its filter looks the condition up
  // in the tree. It is freed even when the tree is already gone.
  FreeSpareCursor();
  if (Tokens() == nullptr) return;
  try {
    // A live result has one filter, hung on the first condition of its first source. A stored
    // result may have filters on joins and on sources, which are dropped separately.
    if (FLiveResult) {
      ClearLiveFilter();
    } else {
      DropJoinFilters(CursorsGo, TreeGoes);
      DropSourceFilters(CursorsGo, TreeGoes);
    }
  } catch (...) {
    // The tree is let go even when dropping a filter fails, so a second call returns early and
    // does not work on filters that are half dropped.
    SetTokens(nullptr);
    throw;
  }
  SetTokens(nullptr);
}

// ---- Classification and the result table ----

void TKVRQueryManager::ClassifyResult() {
  // Needs a tree and a catalog. FKind starts from nothing each time, which also clears the
  // Encrypted mark that CreateResultTableAndManager sets later.
  TKVRExprToken& Query = *Tokens();
  TKVRCatalog& Cat = *Catalog();
  FKind = TKVRQueryResultKind{};
  FLiveResult = false;
  FLiveOrderedResult = false;
  // A result written into a named table is never live: its rows have to be stored there.
  if (FWantLiveResult && FNamedResultTable == nullptr) {
    int32_t Index = -1;
    // The index goes through a local so that FLiveIndex changes only when the result turns out to
    // be live.
    FLiveResult = Cat.ReturnsLiveResult(Query, Index);
    if (FLiveResult) FLiveIndex = Index;
    FLiveOrderedResult = Cat.ReturnsOrderedResult(Query);
  }
  FKind.Params = Cat.ReturnsParamsResult(Query);
  if (!FLiveResult) {
    FKind.NoTable = Cat.ReturnsNoTableResult(Query);
    // Aggregates over a FROM with a GROUP BY make one row per group, none for no rows, even when
    // every group key is a constant.
    FKind.SingleRow = Cat.ReturnsSingleRowResult(Query) && (FKind.NoTable || !Cat.ReturnsGroupedResult(Query));
    // The kinds exclude one another from here on. SELECT COUNT(*) FROM T is a single row and is
    // only asked about its function; with GROUP BY it is no longer a single row and is asked about
    // DISTINCT, grouping and order instead.
    if (FKind.NoTable) {
      // Nothing to group, order or tell apart.
    } else if (FKind.SingleRow) {
      FKind.Function = Cat.ReturnsFunctionResult(Query);
    } else {
      FKind.Distinct = Cat.ReturnsDistinctResult(Query);
      FKind.Grouped = Cat.ReturnsGroupedResult(Query);
      FKind.Ordered = Cat.ReturnsOrderedResult(Query);
    }
    FKind.Merged = Cat.ReturnsMergedResult(Query);
    FKind.MergedInput = Cat.ReturnsMergedInputResult(Query);
  }
  // Asked for live and stored results alike. The range is evaluated at once because PrepareResult
  // evaluates it itself only on later executions, when the classification is kept.
  FKind.Ranged = Cat.ReturnsRangedResult(Query);
  if (FKind.Ranged) EvaluateRange();
  FKind.UDFCalls = HasUDFCalls(&Query);
}

// Opens the base table that a live cursor will read. The first source must exist. Its database is
// preferred over the context's, and the use opened here stays in FResultDatabaseManager until
// FreeResultTable gives it back.
void TKVRQueryManager::OpenLiveResultTable() {
  TKVRCursorValue* Driver = GetSourceCursorValue(0);
  TKVRExprToken& First = *Source(0);
  if (FResultDatabaseManager == nullptr) {
    TKVRLocalDatabaseManager* Database = Driver != nullptr ? Driver->DatabaseManager() : nullptr;
    if (Database == nullptr) Database = dynamic_cast<TKVRLocalDatabaseManager*>(Context().DatabaseManager());
    if (Database == nullptr) throw EKVRException(KVR_ERROR_STATEMENT, u"The query has no local database");
    Database->Open(ltNone);
    FResultDatabaseManager = Database;
  }
  try {
    // The live cursor shows the select list's columns and filters by the query's names.
    TKVRSchemaObjectManager* Manager =
        FResultDatabaseManager->OpenSchemaObjectManager(First.SourceName(), First.Name(), false, Tokens());
    // A manager that is not a virtual table's becomes null in the cast and is reported as a
    // missing table, just like a name that was not found.
    SetResultTableManager(dynamic_cast<TKVRVirtualTableManager*>(Manager));
    if (FResultTableManager == nullptr) throw EKVRException(KVR_ERROR_DOES_NOT_EXIST, u"No table " + First.Name());
  } catch (...) {
    // The database use is given back and the pointer cleared, so that a later attempt opens the
    // database again and FreeResultTable does not close it a second time.
    QuietlyClose(FResultDatabaseManager);
    FResultDatabaseManager = nullptr;
    throw;
  }
}

// Builds the stored result in three stages, each undone if a later one fails: a use of the
// database, a temporary table, and an exclusively opened manager. A failure before
// EndCreateTemporaryTable has finished cancels the table, one while opening the manager removes
// it, and both give the database use back. A named table skips the middle stage and is not
// removed.
void TKVRQueryManager::CreateResultTableAndManager(bool GenerateCursor) {
  (void)GenerateCursor;
  if (FResultDatabaseManager == nullptr) {
    auto* Database = dynamic_cast<TKVRLocalDatabaseManager*>(Context().DatabaseManager());
    if (Database == nullptr) throw EKVRException(KVR_ERROR_STATEMENT, u"The query has no local database");
    Database->Open(ltNone);
    FResultDatabaseManager = Database;
  }
  TKVRLocalDatabaseManager& Database = *FResultDatabaseManager;
  try {
    TKVRBaseTable* Table = FNamedResultTable;
    if (Table == nullptr) {
      // Whether a source is encrypted is known from the cursors Prepare opened.
      for (int32_t I = 0; I < NumSources(); ++I) {
        // One encrypted source is enough to have the stored rows encrypted too. A source without
        // an open cursor adds nothing.
        TKVRCursorValue* Value = GetSourceCursorValue(I);
        TKVRLocalCursor* Cursor = Value != nullptr ? Value->Cursor() : nullptr;
        if (Cursor != nullptr && Cursor->TableManager().Encrypted()) FKind.Encrypted = true;
      }
      Table = Database.BeginCreateTemporaryTable(u"", false);
      try {
        Table->SetMaxRowBufferSize(ResultRowBufferSize);
        Table->SetMaxIndexBufferSize(ResultIndexBufferSize);
        Table->SetMaxBlobBufferSize(ResultBlobBufferSize);
        Table->SetResultSet(true);
        Table->SetEncrypted(FKind.Encrypted);
        // Validated once, as the temporary tables take it in; its columns and indexes were each
        // validated as they were added, and dropping an index leaves the rest as they were.
        Database.Catalog().FillResultTable(*Tokens(), *Table, false, true);
        // The index is dropped while the table is still being created, before it is marked as
        // validated and handed to the temporary tables.
        CreateResultTableIndexes(*Table);
        Table->SetPartsValidated();
        Database.EndCreateTemporaryTable(Table);
      } catch (...) {
        Database.CancelCreateTemporaryTable(Table);
        throw;
      }
    }
    FResultTable = Table;
    try {
      // The table is opened for this query alone. A manager of the query result kind is also told
      // its query, which it then asks for update counters and changes.
      auto* Manager = static_cast<TKVRVirtualTableManager*>(Database.TableManagers().Open(Table, ltExclusive));
      SetResultTableManager(Manager);
      if (auto* ResultManager = dynamic_cast<TKVRQueryResultTableManager*>(Manager))
        ResultManager->SetQueryManager(this);
    } catch (...) {
      // Only a table made above is removed. A named table belongs to the caller and stays.
      if (FNamedResultTable == nullptr) Database.RemoveTemporaryTable(FResultTable);
      FResultTable = nullptr;
      throw;
    }
  } catch (...) {
    QuietlyClose(FResultDatabaseManager);
    FResultDatabaseManager = nullptr;
    throw;
  }
}

void TKVRQueryManager::CreateResultTableIndexes(TKVRBaseTable& ResultTable) {
  // The default order index keyed on __RowID alone gives the rows in the order they were made, which
  // is the row file's own order for a result no one edits: its cursor walks the rows without it, and
  // each row made saves an index insert. A result that also needs a DISTINCT or GROUP BY index keeps
  // it (rows deleted there free slots that later rows take), and so does a ranged result, whose
  // cursor counts its rows along an index.
  TKVRCatalogIndexes& Indexes = ResultTable.Indexes();
  // More than one index means that DISTINCT or GROUP BY brought one of its own. The tests below
  // then let the index go only if it is named __OrderBy and has a single key that is the table's
  // first column.
  if (FKind.Ranged || Indexes.Count() != 1) return;
  TKVRCatalogIndex* Index = Indexes.GetIndex(0);
  if (!SameTextNoLocale(Index->Name(), u"__OrderBy") || Index->IndexColumns().Count() != 1) return;
  TKVRCatalogColumn* Key = Index->IndexColumns().GetIndexColumn(0)->SourceColumn();
  if (Key == nullptr || Key != ResultTable.Columns().GetColumn(0)) return;
  // Removing the index takes it off the list without freeing it, so it is deleted separately.
  Indexes.Remove(Index);
  delete Index;
  // No index is left to read by. CreateResultCursor passes this value on when an indexed cursor is
  // asked for.
  FResultIndex = -1;
}

// Answers whether the rows have to be made. Without a result manager the query is classified and
// its table opened, so the answer is true; later calls keep that classification and leave the
// decision to ApplyReuseRules.
bool TKVRQueryManager::PrepareResult(bool GenerateCursor) {
  FContinuingResult = false;
  if (FResultTableManager == nullptr) {
    ClassifyResult();
    FClassified = true;
    if (FLiveResult)
      OpenLiveResultTable();
    else
      CreateResultTableAndManager(GenerateCursor);
    return true;
  }
  // The bounds can differ from one execution to the next, and ApplyReuseRules compares FEndRange
  // with the limit of the stored rows, so they are evaluated before it is called.
  if (FKind.Ranged) EvaluateRange();
  FExecutionPlanCopied = true;
  return ApplyReuseRules(GenerateCursor);
}

bool TKVRQueryManager::ApplyReuseRules(bool GenerateCursor) {
  // Clears the stored rows and marks the result as not complete, so that an execution that fails
  // before the end does not leave part of the rows looking reusable.
  auto EmptyResult = [&] {
    static_cast<TKVRTableManager*>(FResultTableManager)->Empty(true);
    FResultCreated = false;
  };
  if (FAlwaysExecute || (FAlwaysExecuteOnce && FExecutionCount == 0) || (GenerateCursor && FAlwaysExecuteCursor)) {
    // Called for its effect, not its answer: it brings the table counters up to date, and
    // ActivateLiveFilter compares them to tell whether a kept filter is stale.
    if (FLiveResult)
      ReferencedTablesChanged();
    else
      EmptyResult();
    return true;
  }
  // False does not mean that a live cursor needs no filter. Execute starts the filter in either
  // case; only the answer on changes differs.
  if (FLiveResult) return ReferencedTablesChanged();
  // Taken together, the three cases say: no complete result, or a complete one whose tables
  // changed. The tables are checked only when a complete result exists, since otherwise the answer
  // would make no difference.
  if ((GenerateCursor && !FResultCreated) || (FResultCreated && ReferencedTablesChanged()) ||
      (!FResultCreated && !GenerateCursor)) {
    // A result that never completed (an error or an abort ended it) is never reused or continued.
    EmptyResult();
    return true;
  }
  // Only a result without grouping, order, duplicate removal or merging can be carried on from
  // where it stopped: further source rows add rows behind the stored ones and change none of them.
  const bool Plain = !(FKind.Grouped || FKind.Ordered || FKind.Distinct || FKind.Merged || FKind.SingleRow ||
                       FKind.NoTable);
  // A limit of -1 means none. With rows stored up to a limit of 10, an end of 25 or no end
  // continues the result, while an end of 5 reuses it. Rows stored without a limit (FLastMaxRows
  // -1) are complete and serve any end.
  if (Plain && FResultCreated &&
      ((FEndRange != -1 && FEndRange > FLastMaxRows && FLastMaxRows != -1) || (FEndRange == -1 && FLastMaxRows != -1))) {
    FContinuingResult = true;
    FExecutionPlanCopied = false;
    return true;
  }
  // The stored rows serve as they are; Execute only puts a new cursor over them if one is wanted.
  return false;
}

// ---- Executing ----

bool TKVRQueryManager::Execute(bool GenerateCursor, std::u16string_view ResultCursorName, bool ReadOnlyCursor,
                               bool IndexedCursor, TKVRLocalCursor*& ResultCursor, bool& FoundChanges,
                               bool ShowProgress) {
  // ResultCursor works both ways. When a cursor is to be generated it is purely an output and
  // starts as null; otherwise it is the caller's own cursor, possibly null, which is brought up to
  // date over the new rows.
  if (GenerateCursor) {
    TKVRExecutionManager::Execute();
    ResultCursor = nullptr;
  } else {
    SetAffectedRowCount(0);
  }
  FoundChanges = false;
  TKVRSessionServices* Session = nullptr;
  if (auto* Database = QueryLocalDatabase(Context().DatabaseManager())) Session = &Database->SessionManager();
  if (ShowProgress && Session != nullptr) Session->StartProgress();
  StartTiming();
  bool Result = true;
  bool Produced = false;
  TKVRLocalCursor* Made = nullptr;
  try {
    // A live result's filter and its first row are read under one read lock of the table, as a
    // copied result's rows are: the step that reads the first row takes no lock of its own and
    // finds nothing to check.
    std::optional<TKVRReadLockHold> Hold;
    if (GenerateCursor && FLiveResult && !FKind.UDFCalls) Hold.emplace(true);
    Produced = PrepareResult(GenerateCursor);
    if (Produced) {
      // A run without a cursor writes a plan only if its rows feed a merge.
      FGenerateExecutionPlan = WantExecutionPlan() && (GenerateCursor || FKind.MergedInput);
      if (FGenerateExecutionPlan) PlanHeading();
      // While this is set, the result table's manager uses its own update counter and reports no
      // changes. Without it, reading the table during the fill could start this query again from
      // inside itself.
      FCreatingResult = true;
      FoundChanges = true;
      if (FLiveResult) {
        // Made remembers a cursor created by this call, apart from one the caller passed in, so
        // that a failure frees the first kind only.
        if (GenerateCursor) {
          Made = CreateResultCursor(ResultCursorName, ReadOnlyCursor, IndexedCursor);
          ResultCursor = Made;
          Result = Made != nullptr && StartLiveResult(*Made);
        } else if (ResultCursor != nullptr) {
          Result = ActivateLiveFilter(*ResultCursor, false);
        }
      } else {
        // A named table whose rows are not wanted is opened but not filled, and the execution
        // still counts as successful.
        if (!(FNamedResultTable != nullptr && !FIncludeNamedResultRows)) Result = GenerateResult(GenerateCursor);
        if (GenerateCursor) {
          Made = CreateResultCursor(ResultCursorName, ReadOnlyCursor, IndexedCursor);
          ResultCursor = Made;
        }
      }
      FCreatingResult = false;
    } else {
      // Nothing to make: the stored result is current, or the live table has not changed. A live
      // cursor still has to be started, because its filter belongs to the cursor and not to the
      // query.
      FGenerateExecutionPlan = false;
      if (GenerateCursor) {
        Made = CreateResultCursor(ResultCursorName, ReadOnlyCursor, IndexedCursor);
        ResultCursor = Made;
        if (FLiveResult) Result = Made != nullptr && StartLiveResult(*Made);
      }
    }
    // Saved after the rows are made, so that everything up to this point counts as seen and the
    // next check compares with the state these rows show.
    SaveUpdateCounter();
    if (ResultCursor != nullptr) {
      // The range is set before the cursor moves to its first row and is counted, so that the
      // position, the affected row count and the scalar check all follow it.
      if (FKind.Ranged) ApplyRange(*ResultCursor);
      // The stored rows were replaced underneath the caller's cursor, which therefore has to read
      // again. A live cursor had its filter activated above instead.
      if (!GenerateCursor && !FLiveResult) ResultCursor->Refresh();
      ResultCursor->First();
      SetAffectedRowCount(ResultCursor->RowCount());
      CheckScalarQuery(*ResultCursor);
      if (FKind.Params) {
        // The values go into the INTO targets, after which a cursor made here has served its
        // purpose: it is freed and the caller gets null. A cursor the caller passed in is left
        // alone.
        AssignIntoParams(*ResultCursor);
        if (Made != nullptr) {
          delete Made;
          Made = nullptr;
          ResultCursor = nullptr;
        }
      }
    }
  } catch (...) {
    // Both flags are cleared so that a failed run does not mark the next one as still creating or
    // as started on a reused cursor.
    FCreatingResult = false;
    FReusedCursor = false;
    if (Made != nullptr) {
      // Makes KeepResultCursor refuse, so the cursor of a failed run is really freed and is not
      // kept as the spare for a later execution.
      FDiscardingCursor = true;
      delete Made;
      FDiscardingCursor = false;
      if (ResultCursor == Made) ResultCursor = nullptr;
    }
    StopTiming();
    if (ShowProgress && Session != nullptr) Session->EndProgress();
    throw;
  }
  // Only an execution that did not throw is counted, so FAlwaysExecuteOnce still holds after a
  // first run that failed.
  ++FExecutionCount;
  StopTiming();
  if (ShowProgress && Session != nullptr) Session->EndProgress();
  if (GenerateCursor && Produced && FGenerateExecutionPlan) PlanClosing(Result);
  return Result;
}

// The two pointers are set together, so that FResultView is non-null exactly when the current
// manager is a view's. Assigning FResultTableManager directly would break that.
void TKVRQueryManager::SetResultTableManager(TKVRVirtualTableManager* Manager) {
  FResultTableManager = Manager;
  FResultView = dynamic_cast<TKVRViewManager*>(Manager);
}

bool TKVRQueryManager::ExecuteForChanges() {
  // An unprepared query has nothing left to run.
  if (Tokens() == nullptr) return false;
  // No cursor is made or refreshed: the stored rows are brought up to date in place. The answer is
  // true when they had to be made again or continued.
  TKVRLocalCursor* None = nullptr;
  bool FoundChanges = false;
  Execute(false, u"", false, false, None, FoundChanges, false);
  return FoundChanges;
}

// Puts a cursor over the result and hands its ownership to the caller. Null comes back when no
// table is open or a view yields no cursor.
TKVRLocalCursor* TKVRQueryManager::CreateResultCursor(std::u16string_view CursorName, bool ReadOnly, bool Indexed) {
  if (FResultTableManager == nullptr) return nullptr;
  TKVRVirtualTableManager& Manager = *FResultTableManager;
  if (FLiveResult && FResultView != nullptr) return CreateViewResultCursor(*FResultView, CursorName, ReadOnly);
  TKVRLocalDatabaseManager& Database = *FResultDatabaseManager;
  // The cursor takes over this use of the manager and gives it back when freed.
  Manager.Open(true);
  std::unique_ptr<TKVRCursor> Made;
  try {
    if (FLiveResult) {
      auto* Table = Manager.VirtualTable();
      const bool TableReadOnly = Table != nullptr && Table->ReadOnly();
      // A spare cursor has its columns and index from when it was made, so it is returned before
      // the setup below and takes over the use just opened.
      if (TKVRLocalCursor* Spare =
              TakeSpareCursor(Manager, CursorName, ReadOnly || TableReadOnly, Indexed || FKind.Ranged))
        return Spare;
      Made = Database.CreateLocalCursor(Manager, CursorName, ReadOnly || TableReadOnly, false,
                                        Indexed || FKind.Ranged);
    } else {
      // A cursor over stored rows is always read-only, whatever the caller asked for. A live one
      // is read-only on request or when its table is.
      Made = Database.CreateLocalCursor(Manager, CursorName, true, false, Indexed || FKind.Ranged);
    }
  } catch (...) {
    // With no cursor made, nobody else will give back the use opened above. A failure in doing so
    // is swallowed in favour of the first one.
    try {
      Manager.Close(false, true, true);
    } catch (...) {
    }
    throw;
  }
  std::unique_ptr<TKVRLocalCursor> Cursor(static_cast<TKVRLocalCursor*>(Made.release()));
  if (FLiveResult) {
    Cursor->SetQueryManager(this);
    // An index the cursor already has is kept unless the query asks for an order, in which case
    // the index found by ReturnsOrderedResult's companion check in the classification takes over.
    if (Cursor->ActiveIndex() == -1 || FLiveOrderedResult) {
      if (FLiveIndex >= 0) Cursor->SetActiveIndex(FLiveIndex);
    }
    Cursor->SetConstrained(FWantConstrained);
    SetupLiveResultColumns(*Cursor);
    // Recorded after the columns are set up, since computed select items add columns to the
    // cursor's own. TakeSpareCursor compares the table's part of it before reusing a cursor, and
    // KeepResultCursor compares the cursor's part before keeping one.
    FLiveCursorShape.Table = Manager.VirtualTable();
    FLiveCursorShape.TableColumns = Manager.Columns().Count();
    FLiveCursorShape.TableIndexes = Manager.Indexes().Count();
    FLiveCursorShape.Columns = Cursor->Columns().Count();
    FLiveCursorShape.CursorColumns = Cursor->CursorColumns().Count();
    FLiveCursorShape.ActiveIndex = Cursor->ActiveIndex();
    FLiveCursorShape.LiveIndex = FLiveIndex;
    FLiveCursorShape.Indexed = Indexed || FKind.Ranged;
  } else {
    if (Indexed || FKind.Ranged) Cursor->SetActiveIndex(FResultIndex);
    Cursor->SetQueryManager(this);
    Cursor->MapDefaultTableColumns();
  }
  return Cursor.release();
}

// The counterpart for a live result over a view. No shape is recorded here, as KeepResultCursor
// refuses cursors over a view and each execution makes a new one.
TKVRLocalCursor* TKVRQueryManager::CreateViewResultCursor(TKVRViewManager& View, std::u16string_view CursorName,
                                                          bool ReadOnly) {
  TKVRVirtualTable* Table = View.VirtualTable();
  const bool ViewReadOnly = Table != nullptr && Table->ReadOnly();
  // The view's cursor takes this use over: on its stack of views when the view is live, as its table
  // otherwise. A cursor that was made and freed again has given it back itself.
  const int32_t Uses = View.UseCount();
  View.Open(true);
  std::unique_ptr<TKVRLocalCursor> Cursor;
  try {
    std::unique_ptr<TKVRCursor> Made =
        View.CreateCursor(CursorName, ReadOnly || ViewReadOnly, false, !IsSubQuery(*Tokens()));
    Cursor.reset(static_cast<TKVRLocalCursor*>(Made.release()));
  } catch (...) {
    // The use count tells who still holds the use. If it was 2 and Open made it 3, a count still
    // at 3 means it has to be given back here; a count back at 2 means the freed cursor has
    // already done so.
    if (View.UseCount() > Uses) View.Close(false, true, true);
    throw;
  }
  if (!Cursor) {
    View.Close(false, true, true);
    return nullptr;
  }
  Cursor->SetQueryManager(this);
  if (Cursor->ActiveIndex() == -1 || FLiveOrderedResult) {
    if (FLiveIndex >= 0) Cursor->SetActiveIndex(FLiveIndex);
  }
  // A view's check option holds under every query that reads through it.
  Cursor->SetConstrained(Cursor->Constrained() || FWantConstrained);
  SetupLiveResultColumns(*Cursor);
  return Cursor.release();
}

// Empties a stored result but keeps its table and classification. The next execution finds no
// complete result and fills the table again. A live result stores nothing, so it is left alone.
void TKVRQueryManager::DiscardStoredResult() {
  if (FLiveResult || FResultTableManager == nullptr) return;
  static_cast<TKVRTableManager*>(FResultTableManager)->Empty(true);
  FResultCreated = false;
}

// Reads the bounds from the first RANGE hint and ignores later ones. A hint without a start leaves
// FStartRange unchanged, while a missing end resets FEndRange to -1, no limit.
void TKVRQueryManager::EvaluateRange() {
  TKVRExprToken* Query = Tokens();
  for (int32_t I = qarg::FirstHint; I < Query->NumArguments(); ++I) {
    TKVRExprToken* Hint = Query->ArgumentTokens(I);
    if (Hint == nullptr || Hint->TokenOperator() != toRANGE) continue;
    if (TKVRExprToken* Start = Arg(Hint, 0)) {
      Evaluator().EvaluateToken(*Start);
      // A null start counts as 1 and anything below 1 is raised to it, so a start of 0 or -5
      // begins at the first row.
      const int32_t Value = Start->Value()->Null() ? 1 : Start->Value()->AsInteger();
      FStartRange = std::max(1, Value);
    }
    if (TKVRExprToken* End = Arg(Hint, 1)) {
      Evaluator().EvaluateToken(*End);
      FEndRange = End->Value()->Null() ? -1 : End->Value()->AsInteger();
    } else {
      FEndRange = -1;
    }
    return;
  }
}

void TKVRQueryManager::ApplyRange(TKVRLocalCursor& Cursor) {
  // Bounds of 11 and 20 are passed on as they are; 11 with no end becomes 11 to INT32_MAX.
  Cursor.SetSequenceRange(FStartRange, FEndRange == -1 ? INT32_MAX : FEndRange);
}

// Throws when a sub-query used as a single value has more than one row. No row or one row passes,
// and so does a query that is not a sub-query.
void TKVRQueryManager::CheckScalarQuery(TKVRLocalCursor& Cursor) {
  // No tree to judge: seen for sub-queries of a select list executed while their session closes.
  TKVRExprToken* QueryToken = Tokens();
  if (QueryToken == nullptr || Cursor.RowCount() <= 1 || !IsSubQuery(*QueryToken)) return;
  TKVRExprToken& Query = *QueryToken;
  // A sub-query at the root of its tree is the copy a live result's generated column evaluates: a
  // single value.
  const TKVRExprToken* Parent = Query.UpperToken();
  if (Parent != nullptr && Parent->TokenType() == ttQUERY) return;
  // These operators take a set of rows, so several are allowed. A sub-query without a parent
  // counts as toNONE and goes on to the error.
  switch (Parent != nullptr ? Parent->TokenOperator() : toNONE) {
    case toDERIVED:
    case toEXISTS:
    case toIN:
    case toNOTIN:
      return;
    default:
      break;
  }
  if (Parent != nullptr && Parent->TokenType() == ttTABLEREF) return;
  std::u16string Text;
  if (auto* Database = dynamic_cast<TKVRLocalDatabaseManager*>(Context().DatabaseManager())) {
    // The session's builder is shared, so it is cleared and its layout options set before the
    // query's text is built for the message. Without a database or a builder the text stays empty
    // and the error is raised all the same.
    if (TKVRExprBuilder* Builder = Database->SessionManager().Builder()) {
      Builder->ClearExpr();
      Builder->SetIncludeLineBreaks(false);
      Builder->SetIncludePlan(false);
      Builder->SetIndentationLevel(-1);
      Builder->BuildQuery(&Query, true);
      Text = Builder->ExpressionLiteral();
    }
  }
  throw EKVRScalarQueryError(KVR_ERROR_VALUE, FormatString(SKVRErrorValue, u"query", Text, SKVRScalarQuery));
}

// Pairs INTO targets with result columns by position and stops at the shorter list: three targets
// over two columns leave the third untouched.
void TKVRQueryManager::AssignIntoParams(TKVRLocalCursor& Cursor) {
  TKVRExprToken* Into = Arg(Tokens(), qarg::Into);
  if (Into == nullptr) return;
  std::unique_ptr<TKVRCursorRow> Row = Cursor.CreateRow(true);
  // A row is there when the cursor stands between its ends, or failing that when the count is
  // above zero.
  const bool HasRow = !Cursor.QueryEoF() && !Cursor.QueryBoF() ? true : Cursor.RowCount() > 0;
  if (HasRow) Cursor.GetCurrentRow(*Row, false);
  TKVRCursorColumns& Columns = Cursor.CursorColumns();
  for (int32_t I = 0; I < Into->NumArguments() && I < Columns.Count(); ++I) {
    TKVRExprToken* Target = Into->ArgumentTokens(I);
    if (Target == nullptr) continue;
    Evaluator().EvaluateToken(*Target);
    TKVRValue* Value = Target->Value();
    // A target may only refer to the value that is to change. The assignment goes to the value
    // behind the reference, so that it reaches the variable itself.
    if (auto* Reference = dynamic_cast<TKVRReferenceValue*>(Value)) {
      if (TKVRValue* Referenced = Reference->GetReferencedValue()) Value = Referenced;
    }
    // The row's values are laid out by source column, not by select list position, so the place is
    // looked up through the cursor column.
    TKVRCursorColumn& Column = *Columns.GetCursorColumn(I);
    TKVRValue& Source = *Row->Values().Items(Column.SourceColumn()->Position());
    // Without a row the target becomes null, so it does not keep the value of an earlier
    // execution.
    if (HasRow)
      Value->Assign(Source);
    else
      Value->SetNull(true);
  }
}

// ---- Result cursors ----

void TKVRQueryManager::RegisterResultCursor(TKVRLocalCursor& Cursor) {
  // A cursor is listed once however often it registers. A second entry would have
  // FreeResultCursorReferences delete it twice.
  if (std::find(FResultCursorReferences.begin(), FResultCursorReferences.end(), &Cursor) !=
      FResultCursorReferences.end())
    return;
  // The list grows in steps of 8: an empty one reserves 8 places, a full one of 8 reserves 16.
  if (FResultCursorReferences.size() == FResultCursorReferences.capacity())
    FResultCursorReferences.reserve((FResultCursorReferences.size() / 8 + 1) * 8);
  FResultCursorReferences.push_back(&Cursor);
}

void TKVRQueryManager::UnregisterResultCursor(TKVRLocalCursor& Cursor) {
  auto Found = std::find(FResultCursorReferences.begin(), FResultCursorReferences.end(), &Cursor);
  if (Found != FResultCursorReferences.end()) FResultCursorReferences.erase(Found);
}

// Frees every cursor still registered. Deleting one can lead back here, so a nested call returns
// at once; the same flag makes KeepResultCursor refuse, which keeps a cursor being freed from
// turning into the spare.
void TKVRQueryManager::FreeResultCursorReferences() {
  if (FFreeingResultCursorReferences) return;
  FFreeingResultCursorReferences = true;
  // Runs on every way out, an exception from a delete included, so the flag cannot stay set and
  // block later calls.
  struct TEnd {
    TKVRQueryManager& Owner;
    ~TEnd() {
      Owner.FResultCursorReferences.clear();
      Owner.FFreeingResultCursorReferences = false;
    }
  } End{*this};
  // A cursor leaves the list itself when freed.
  while (!FResultCursorReferences.empty()) {
    // Each cursor is taken off the list and cut off from this manager before it is deleted. The
    // list is looked at anew each round, because a deletion may shorten it further.
    TKVRLocalCursor* Cursor = FResultCursorReferences.back();
    FResultCursorReferences.pop_back();
    Cursor->SetQueryManager(nullptr);
    delete Cursor;
  }
}

// Cuts the ties to the sources. Source rows are no longer passed on, and the result table's
// manager goes back to its own counter and reports no changes.
void TKVRQueryManager::ForgetSources() {
  FReferencedTableManagers.clear();
  FLiveSourceRowRead = false;
  if (auto* ResultManager = dynamic_cast<TKVRQueryResultTableManager*>(FResultTableManager))
    ResultManager->SetQueryManager(nullptr);
}

// Copies the live cursor's row into the first source's active row, where sub-queries and generated
// columns read it. Queries without either skip the copy for each row.
void TKVRQueryManager::SetSourceRow(TKVRCursorRow& Row) {
  if (!FLiveSourceRowRead) return;
  TKVRCursorValue* Value = GetSourceCursorValue(0);
  if (Value == nullptr || Value->ActiveRow() == nullptr) return;
  Value->ActiveRow()->Assign(Row);
}

void TKVRQueryManager::CloseResultTable() {
  // The spare goes first, as it holds a use of the same manager.
  FreeSpareCursor();
  if (FResultTableManager == nullptr) return;
  // A live result's table is shared: its use is given back here, once. A result table of the query's
  // own is removed when the query goes.
  TKVRVirtualTableManager* Manager = FResultTableManager;
  // Cleared before the close, so that FreeResultTable finds no manager and does not give the same
  // use back twice.
  if (FLiveResult) SetResultTableManager(nullptr);
  Manager->Close(false, true, true);
}

// Undoes what opening the result did, in reverse: the spare cursor, the manager, the temporary
// table, and last the database use, which removing the table still needs. Pointers are cleared
// before the calls that can throw, so a repeated call does not release anything twice.
void TKVRQueryManager::FreeResultTable() {
  FreeSpareCursor();
  if (FResultTableManager != nullptr) {
    TKVRVirtualTableManager* Manager = FResultTableManager;
    SetResultTableManager(nullptr);
    if (auto* ResultManager = dynamic_cast<TKVRQueryResultTableManager*>(Manager))
      ResultManager->SetQueryManager(nullptr);
    // A live table is shared with others, so only this query's use of it is given back and the
    // table stays.
    if (FLiveResult) {
      Manager->Close(false, true, true);
    } else {
      try {
        Manager->Close(true, true, true);
      } catch (...) {
        // Even when the close fails, the temporary table is removed and the database released
        // before the error travels on. A named table is left in place.
        if (FNamedResultTable == nullptr && FResultDatabaseManager != nullptr)
          FResultDatabaseManager->RemoveTemporaryTable(FResultTable);
        FResultTable = nullptr;
        QuietlyClose(FResultDatabaseManager);
        FResultDatabaseManager = nullptr;
        throw;
      }
      if (FNamedResultTable == nullptr && FResultDatabaseManager != nullptr)
        FResultDatabaseManager->RemoveTemporaryTable(FResultTable);
      FResultTable = nullptr;
    }
  }
  if (FResultDatabaseManager != nullptr) {
    TKVRLocalDatabaseManager* Database = FResultDatabaseManager;
    FResultDatabaseManager = nullptr;
    Database->Close(false);
  }
}

// Cursors first, since they read the table freed next. With no manager left, the next
// PrepareResult classifies the query from the start.
void TKVRQueryManager::ReleaseResult() {
  FreeResultCursorReferences();
  FreeResultTable();
  FResultCreated = false;
  FClassified = false;
}

// ---- Change detection ----

void TKVRQueryManager::AddReferencedTableManager(TKVRQueryManager& QueryManager,
                                                 TKVRVirtualTableManager& TableManager) {
  // A table read through several sources is listed once, so it is checked once and its counter
  // enters the sum once.
  if (std::find(FReferencedTableManagers.begin(), FReferencedTableManagers.end(), &TableManager) ==
      FReferencedTableManagers.end()) {
    if (FReferencedTableManagers.size() == FReferencedTableManagers.capacity())
      FReferencedTableManagers.reserve((FReferencedTableManagers.size() / 16 + 1) * 16);
    FReferencedTableManagers.push_back(&TableManager);
  }
  // Tables of a nested query are passed on upwards. For the outermost query the callback leads
  // back here with itself as the sender, so the second call finds the table listed and stops.
  if (&QueryManager != this && OnReferencedTableManager) OnReferencedTableManager(*this, TableManager);
}

void TKVRQueryManager::CollectThrough(TKVRQueryManager& Other) {
  Other.OnReferencedTableManager = [this](TKVRQueryManager& QueryManager, TKVRVirtualTableManager& TableManager) {
    AddReferencedTableManager(QueryManager, TableManager);
  };
  Other.CollectReferencedTableManagers();
}

// Reports the tables behind one source. A cursor directly over a view manager is followed into the
// view's query, a stored table is reported itself, and managers of other kinds are passed over.
void TKVRQueryManager::CollectCursorValue(TKVRExprToken& Token) {
  TKVRCursorValue* Value = AsCursorValue(Token.Value());
  TKVRLocalCursor* Cursor = Value != nullptr ? Value->Cursor() : nullptr;
  if (Cursor == nullptr) return;
  TKVRVirtualTableManager& Manager = Cursor->TableManager();
  // A stored table's manager, the usual source, is told apart without a cross cast.
  if (typeid(Manager) != typeid(TKVRTableManager)) {
    if (auto* View = dynamic_cast<TKVRViewManager*>(&Manager)) {
      if (auto* Query = dynamic_cast<TKVRQueryManager*>(View->QueryManager())) CollectThrough(*Query);
      return;
    }
    if (dynamic_cast<TKVRTableManager*>(&Manager) == nullptr) return;
  }
  if (OnReferencedTableManager) OnReferencedTableManager(*this, Manager);
  // A live view's cursor sits on the base table with its views stacked above it. Their queries may
  // read further tables, in sub-queries for instance, so each is followed as well.
  for (int32_t I = 0; I < Cursor->NumViewManagers(); ++I)
    if (TKVRViewManager* View = Cursor->ViewManagers(I))
      if (auto* Query = dynamic_cast<TKVRQueryManager*>(View->QueryManager())) CollectThrough(*Query);
}

void TKVRQueryManager::CollectFrom(TKVRExprToken* Token) {
  if (Token == nullptr) return;
  // Each node before its operands and arguments, as by recursion, with a stack of its own: a chain
  // of operators nests as deep as it is long. A query or table reference is taken whole.
  WalkNodesFirst(*Token, [this](TKVRExprToken& Node) {
    switch (Node.TokenType()) {
      case ttQUERY: {
        // A query below a table reference is not followed here: its tables are reached through the
        // cursor of that source.
        const TKVRExprToken* Upper = Node.UpperToken();
        if (Upper != nullptr && Upper->TokenType() == ttTABLEREF) return false;
        if (auto* Value = dynamic_cast<TKVRQueryManagerSource*>(Node.Value()))
          if (TKVRQueryManager* Query = Value->SourceQueryManager()) CollectThrough(*Query);
        return false;
      }
      case ttTABLEREF:
        CollectCursorValue(Node);
        return false;
      default:
        return true;
    }
  });
}

// Reaches every clause that can read a table. The sources give their own cursors, the expressions
// are searched for sub-queries, and a query joined by a set operation is followed through its own
// manager.
void TKVRQueryManager::CollectReferencedTableManagers() {
  TKVRExprToken* Query = Tokens();
  if (Query != nullptr) {
    if (TKVRExprToken* Select = Arg(Query, qarg::SelectList))
      for (int32_t I = 0; I < Select->NumArguments(); ++I) CollectFrom(Arg(Select->ArgumentTokens(I), 0));
    for (int32_t I = 0; I < NumSources(); ++I) {
      TKVRExprToken* Token = Source(I);
      if (Token == nullptr) continue;
      CollectCursorValue(*Token);
      CollectFrom(Arg(Token, qarg::SourceConditions));
    }
    CollectFrom(Arg(Query, qarg::Where));
    CollectFrom(Arg(Query, qarg::GroupBy));
    CollectFrom(Arg(Query, qarg::Having));
    CollectFrom(Arg(Query, qarg::OrderBy));
    if (TKVRExprToken* Next = Arg(Query, qarg::NextQuery))
      if (auto* Value = dynamic_cast<TKVRQueryManagerSource*>(Next->Value()))
        if (TKVRQueryManager* Other = Value->SourceQueryManager()) CollectThrough(*Other);
  }
  // Saved once the walk is over: a sum is only comparable with a later one taken over the same
  // list of tables.
  SaveUpdateCounter();
}

int32_t TKVRQueryManager::GetReferencedUpdateCounter() {
  // Summed unsigned, so that large counters wrap around without undefined behaviour. The sum is
  // compared for equality only; its size and sign mean nothing.
  uint32_t Sum = 0;
  for (TKVRVirtualTableManager* Manager : FReferencedTableManagers)
    Sum += static_cast<uint32_t>(Manager->UpdateCounter());
  return static_cast<int32_t>(Sum);
}

void TKVRQueryManager::SaveUpdateCounter() { FUpdateCounter = GetReferencedUpdateCounter(); }

bool TKVRQueryManager::ReferencedTablesChanged() {
  bool Changed = false;
  uint32_t Sum = 0;
  for (TKVRVirtualTableManager* Manager : FReferencedTableManagers) {
    try {
      if (!Changed && Manager->CheckForChanges(true)) Changed = true;
    } catch (...) {
      Manager->UnlockObject(ltRead);
      throw;
    }
    Manager->UnlockObject(ltRead);
    Sum += static_cast<uint32_t>(Manager->UpdateCounter());
  }
  // Catches changes that moved a counter without a check reporting them. With 8 saved and one
  // table going from 5 to 6, the sum is 9: that counts as a change, and 9 is saved so that the
  // same change is not reported again.
  if (!Changed && static_cast<int32_t>(Sum) != FUpdateCounter) {
    FUpdateCounter = static_cast<int32_t>(Sum);
    Changed = true;
  }
  return Changed;
}

// ---- The result table's manager ----

void TKVRQueryResultTableManager::SetQueryManager(TKVRQueryManager* Value) {
  FQueryManager = Value;
  FViewQuery = Value != nullptr && Value->ViewQuery();
}

// A finished result shows the summed counters of the tables it was made from, so a query that
// reads this result notices changes beneath it. During the fill, or with no query attached, the
// table's own counter applies.
int32_t TKVRQueryResultTableManager::GetUpdateCounter() {
  if (FQueryManager == nullptr || FQueryManager->CreatingResult()) return TKVRTableManager::GetUpdateCounter();
  return FQueryManager->GetReferencedUpdateCounter();
}

bool TKVRQueryResultTableManager::CheckForChanges(bool ManualRefresh) {
  // Ordinary checks leave a result as it stands. Only an explicit refresh or a view's result runs
  // the query again.
  if (!ManualRefresh && !FViewQuery) return false;
  if (FQueryManager == nullptr || FQueryManager->CreatingResult()) return false;
  return FQueryManager->ExecuteForChanges();
}

// The rows of Query written into Table through a query executor whose result table it is.
void FillTableFromQuery(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Query, TKVRBaseTable& Table) {
  // A short-lived manager does the whole work and frees its cursors and database use when it goes
  // out of scope. Table stays with the caller, because a named result table is not removed.
  TKVRQueryManager Filler(Evaluator, &Query);
  Filler.SetNamedResultTable(&Table);
  // Without this, Execute would open the table and write no rows into it.
  Filler.SetIncludeNamedResultRows(true);
  Filler.Prepare();
  TKVRLocalCursor* None = nullptr;
  bool FoundChanges = false;
  Filler.Execute(false, u"", false, false, None, FoundChanges, true);
}

}  // namespace kvr
