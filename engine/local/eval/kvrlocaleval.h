// The interpreter of compiled SQL for sessions on local files: the expression evaluator of the values
// layer plus everything that needs an engine behind it: the handler tables through which statement
// tokens run, the run-time values attached to tokens, activations (the value stack), the evaluator
// context, and the hooks for aggregates, sub-queries, text search and the cursor, statement, error and
// session functions. One evaluator per session, used by the thread holding that session; no locks.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/local/eval/kvrevalcontext.h"
#include "engine/local/eval/kvrexecvalues.h"
#include "engine/values/kvreval.h"
#include "engine/values/kvrexpr.h"

namespace kvr {

class TKVRCatalogIndex;
class TKVRCursor;
class TKVRLocalDatabaseManager;
class TKVRParamValues;
class TKVRStatementValue;

// Object kinds of definition and administration statements (the FTokenID of those statements).
constexpr int32_t KVRDDLObjectKindCount = 25;

class TKVRLocalExprEvaluator : public TKVRExprEvaluator, public TKVRManagerEvaluator {
 public:
  // A handler takes a statement token and answers a pending control transfer or nullptr.
  using TKVRStatementEvaluator = TKVRExprToken* (TKVRLocalExprEvaluator::*)(TKVRExprToken& Token);
  using TKVRControlEvaluator = TKVRStatementEvaluator;
  static constexpr int32_t ControlCount = toLastControl - toFirstControl + 1;
  static constexpr int32_t StatementsCount = toLastStatement - toFirstStatement + 1;

  // The handler tables filled, those of the rooms above through the installer; an empty context
  // installed (the session replaces it).
  explicit TKVRLocalExprEvaluator(int32_t CharacterSetToUse);
  // Frees the values still saved on the value stack, then the context.
  ~TKVRLocalExprEvaluator() override;

  // The context of the statement or routine being run; never absent.
  TKVREvaluatorContext& Context() const { return *FContext; }
  // The makers of the executors' values; an executor installs its own.
  TKVRExecValueMakers& ValueMakers() { return FValueMakers; }

  // ---- The rooms above: their statements' handlers and the cursor values ----
  // The handlers of the statements, definitions, administration and configuration, and the maker of
  // cursor values, are the rooms' above that run them: the session sets one installer at start-up
  // (before any evaluator is made, from a static registrar) that every evaluator runs at the end of
  // its construction. Without one, those entries stay empty and raise error 900 when reached.
  using TKVRInstaller = void (*)(TKVRLocalExprEvaluator& Evaluator);
  static void SetInstaller(TKVRInstaller Installer);
  // Fills the definition verbs' tables and the table maintenance entries of the statements table
  // (kvrddlhandlers.cpp).
  void FillDDLHandlers();
  // The configuration definition statements' entries (kvrconfigdefs.cpp).
  void FillConfigDDLHandlers();
  // The administrative statements' entries of the statements table (kvradminstmts.cpp).
  void FillAdminHandlers();
  // The cursor, statement, transaction and session statements' entries (kvrlocalstmts.cpp).
  void FillStmtHandlers();

  // ---- Running code ----
  // One procedural statement through the control table. Except CASE, IF and WHILE, each runs inside
  // the debugger wrapping: Notify(Token) first; nothing more while the state is esStop; an error
  // is passed to Notify before it travels on.
  TKVRExprToken* ExecuteControl(TKVRExprToken& Token);
  // One statement through the statements table (the definition verbs on through their kind's table).
  TKVRExprToken* ExecuteStatement(TKVRExprToken& Token);
  // One condition or value of a control statement, inside the debugger wrapping.
  void EvaluateStep(TKVRExprToken& Token);
  // A block: its declarations made, its statements run, then its RETURN clause (when no transfer is
  // pending) and its FINALLY or EXCEPTION clause; the declarations undone however it ends. Answers the
  // transfer that travels on, or nullptr.
  TKVRExprToken* ExecuteBlock(TKVRExprToken& Block);
  // The statements of a clause in order until one answers a transfer; a transfer aimed at the clause's
  // owner is consumed (RETRY sets the context's retry flag). RAISE with a code raises; a bare RAISE
  // sets RaiseCurrent while the context has a current error, and otherwise travels on.
  TKVRExprToken* ExecuteStatementList(TKVRExprToken& Clause, bool& RaiseCurrent);
  // The DECLARE statements of a block's declarations clause (nothing for nullptr); Undeclare restores
  // the values the names had before, in reverse order.
  void DeclareVariables(TKVRExprToken* Declarations);
  void UndeclareVariables(TKVRExprToken* Declarations);
  // A new engine error with the code, message, line and column of the context's current error; nothing
  // when there is none.
  void RaiseCurrentException();

  // ---- Contexts and activations (TKVRContextFrame pairs them) ----
  // Installs a copy of ContextToAssign (its events and fields; all of them from an evaluator context)
  // and hands back the context that was current, owned by the caller until it gives it back to
  // PopContext, also when the work in between fails.
  TKVRManagerContext* PushContext(TKVRManagerContext& ContextToAssign) override;
  // Frees the current context and reinstates Previous (an empty context when nullptr).
  void PopContext(TKVRManagerContext* Previous) override;
  TKVRManagerContext& CurrentContext() override { return *FContext; }
  // The base evaluator's walks over a whole tree; nothing for nullptr.
  void Initialize(TKVRExprToken* Tokens) override { TKVRExprEvaluator::Initialize(Tokens); }
  void Evaluate(TKVRExprToken* Tokens) override { TKVRExprEvaluator::Evaluate(Tokens); }
  void Reset(TKVRExprToken* Tokens) override { TKVRExprEvaluator::Reset(Tokens); }
  // A trigger's row variable: its value saved, then a fresh row variable over RowValues; Pop restores.
  void PushRowVariable(TKVRExprToken& Token, TKVRRowValues* RowValues) override;
  void PopRowVariable(TKVRExprToken& Token) override { PopTokenValue(Token); }
  // Clears the context's evaluation state, retry and abort flags, runs the routine's body block
  // (argument [5] of the routine token) and makes the owning database current again (closing one a
  // USE switched to). The body's transfer is dropped; an error leaves the context as it is.
  void ExecuteRoutineBody(TKVRExprToken* Tokens) override;
  // CALL: the call's arguments evaluated in order, then the procedure run through the call token's
  // routine value (made and prepared first when the tree was not initialized).
  void ExecuteProcedureCall(TKVRExprToken& CallToken);
  // Saves the token's value (possibly none) on the value stack; the token has none afterwards.
  void PushTokenValue(TKVRExprToken& Token);
  // The last saved value goes back to the token, freeing its current one; nothing on an empty stack.
  void PopTokenValue(TKVRExprToken& Token);
  int32_t ValueStackCount() const { return static_cast<int32_t>(FValueStack.size()); }

  // ---- Services ----
  // Evaluates every present argument of Token in order.
  void EvaluateArguments(TKVRExprToken& Token);
  // Parameter i gets argument i's value: NULL without an argument; kinds input and input-output only
  // (typed from the argument when untyped); output and result parameters with an argument are left.
  void AssignInputParams(TKVRExprToken& ArgumentsToken, TKVRParamValues& Params);
  // Argument i gets parameter i's value for the output, input-output and result kinds (typed from the
  // parameter when untyped), below both counts.
  void AssignOutputParams(TKVRExprToken& ArgumentsToken, TKVRParamValues& Params);
  // The table a column token belongs to: the context's current table for a token without source,
  // otherwise the table or view its source names in the current database's catalog.
  TKVRVirtualTable* FindColumnTable(TKVRExprToken& ColumnToken);
  // The context's notification, when assigned.
  void Notify(TKVRExprToken& Token, const std::exception* Error);
  // The result cursor of a routine or script that returns one: the statement value leaves its
  // token; with KeepCursor and an open result the cursor is answered and owns the value, otherwise the
  // value is freed and nullptr answered. nullptr for no token.
  TKVRCursor* TakeResultCursor(TKVRExprToken* ResultToken, bool KeepCursor);
  // Row-set snapshots of filters: made (typed as the token's value, never raising truncation errors),
  // freed, and refreshed over a tree; RefreshBitmaps answers whether a parameter or linked column under
  // Token changed, and drops the cached row set of every token whose operands changed.
  void CreateBitmapValue(TKVRExprToken& Token);
  void FreeBitmapValue(TKVRExprToken& Token);
  bool RefreshBitmaps(TKVRExprToken* Token, bool Force);

  // ---- Hooks of the base evaluator ----
  std::unique_ptr<TKVRValue> CreateTokenValue(TKVRExprToken& Token) override;
  void AllocateTokenValue(TKVRExprToken& Token) override;
  void EvaluateQuery(TKVRExprToken& Token) override;
  void EvaluateTableReference(TKVRExprToken& Token) override;
  void EvaluateUserFunction(TKVRExprToken& Token) override;
  void EvaluateCount(TKVRExprToken& Token) override;
  void EvaluateList(TKVRExprToken& Token) override;
  void EvaluateMax(TKVRExprToken& Token) override;
  void EvaluateMin(TKVRExprToken& Token) override;
  void EvaluateSum(TKVRExprToken& Token) override;
  void EvaluateSumSquare(TKVRExprToken& Token) override;
  void EvaluateInQuery(TKVRExprToken& ValueToken, int32_t PartialLength, TKVRExprToken& QueryToken,
                       TKVRExprToken& InToken) override;
  void EvaluateExists(TKVRExprToken& QueryToken, TKVRExprToken& ExistsToken) override;
  void EvaluateContains(TKVRExprToken& ColumnToken, TKVRExprToken& SearchToken, TKVRExprToken& ContainsToken) override;
  void EvaluateContainsAny(TKVRExprToken& ColumnToken, TKVRExprToken& SearchToken,
                           TKVRExprToken& ContainsToken) override;
  void EvaluateErrorFunction(TKVRExprToken& Token) override;
  void EvaluateAborted(TKVRExprToken& Token) override;
  void EvaluateCursorFunction(TKVRExprToken& Token) override;
  void EvaluateStatementFunction(TKVRExprToken& Token) override;
  void EvaluateCardinality(TKVRExprToken& Token) override;
  void EvaluateCurrentComputer(TKVRExprToken& Token) override;
  void EvaluateCurrentDatabase(TKVRExprToken& Token) override;
  void EvaluateCurrentSessionID(TKVRExprToken& Token) override;
  void EvaluateCurrentUser(TKVRExprToken& Token) override;
  void EvaluateCurrentVersion(TKVRExprToken& Token) override;
  void EvaluateInTransaction(TKVRExprToken& Token) override;
  void EvaluateLastIdentity(TKVRExprToken& Token) override;
  void EvaluateLoadingUpdates(TKVRExprToken& Token) override;
  void EvaluateOperation(TKVRExprToken& Token) override;
  // PrepareToken: USE runs at once; dynamic parameters get their value; stored routine calls and
  // queries (not under a table reference) get their value and are prepared.
  void InitializeToken(TKVRExprToken& Token) override;

 protected:
  // Handler table entries. Later handlers are stored by the constructor; an entry left empty raises
  // error 900 when reached instead of being called.
  void SetControlHandler(TKVRTokenOperator Operator, TKVRControlEvaluator Handler);
  void SetStatementHandler(TKVRTokenOperator Operator, TKVRStatementEvaluator Handler);
  // The entry of a definition verb's table (toCREATE, toALTER, toDROP, toRENAME, toENABLE, toDISABLE,
  // toRESET, toSETDYN) at object kind Kind (1 to 25). Raises ERangeError for another operator or kind.
  void SetDDLHandler(TKVRTokenOperator Verb, int32_t Kind, TKVRStatementEvaluator Handler);
  // The runner of a block (declarations, statements, RETURN and handler clause).
  void SetBlockHandler(TKVRStatementEvaluator Handler) { FBlockHandler = Handler; }

 private:
  using TKVRDDLStatementsTable = std::array<TKVRStatementEvaluator, KVRDDLObjectKindCount>;
  // The two tables back to back, addressed by operator - toABORT.
  struct THandlers {
    std::array<TKVRControlEvaluator, ControlCount> Control{};
    std::array<TKVRStatementEvaluator, StatementsCount> Statements{};
  };

  void FillTables();
  // ---- Definition statements and table maintenance (kvrddlhandlers.cpp) ----
  // An entry served by a plain function of the definition handlers, called with this evaluator.
  using TKVRDDLFunction = TKVRExprToken* (*)(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token);
  template <TKVRDDLFunction Function>
  TKVRExprToken* RunDDLFunction(TKVRExprToken& Token) {
    return Function(*this, Token);
  }
  // The view, function and procedure definition statements' entries (kvrviewdefs.cpp).
  void FillViewDDLHandlers();
  // The index and trigger statements' entries and their switches (kvrindexdefs.cpp).
  void FillIndexDDLHandlers();
  // The table of a definition verb; nullptr for another operator.
  TKVRDDLStatementsTable* DDLTable(TKVRTokenOperator Verb);
  TKVRExprToken* RunHandler(TKVRStatementEvaluator Handler, TKVRExprToken& Token);
  // The definition verbs: the entry of their kind's table.
  TKVRExprToken* ExecuteDDL(TKVRDDLStatementsTable& Table, TKVRExprToken& Token);
  TKVRExprToken* ExecuteCreate(TKVRExprToken& Token) { return ExecuteDDL(FCreateStatementsTable, Token); }
  TKVRExprToken* ExecuteAlter(TKVRExprToken& Token) { return ExecuteDDL(FAlterStatementsTable, Token); }
  TKVRExprToken* ExecuteDrop(TKVRExprToken& Token) { return ExecuteDDL(FDropStatementsTable, Token); }
  TKVRExprToken* ExecuteRename(TKVRExprToken& Token) { return ExecuteDDL(FRenameStatementsTable, Token); }
  TKVRExprToken* ExecuteEnable(TKVRExprToken& Token) { return ExecuteDDL(FEnableStatementsTable, Token); }
  TKVRExprToken* ExecuteDisable(TKVRExprToken& Token) { return ExecuteDDL(FDisableStatementsTable, Token); }
  TKVRExprToken* ExecuteReset(TKVRExprToken& Token) { return ExecuteDDL(FResetStatementsTable, Token); }
  TKVRExprToken* ExecuteSetDyn(TKVRExprToken& Token) { return ExecuteDDL(FSetStatementsTable, Token); }
  // The block runner's control handlers and their table entries.
  void FillBlockHandlers();
  TKVRExprToken* ExecuteBlockHandler(TKVRExprToken& Block) { return ExecuteBlock(Block); }
  // One block less deep; after the outermost one the caught errors' copies are dropped.
  void LeaveBlock();
  // Keeps a copy of Error as the context's current error.
  void KeepCaughtError(const EKVRException& Error);
  TKVRExprToken* ExecuteLoop(TKVRExprToken& Token);
  TKVRExprToken* ExecuteWhile(TKVRExprToken& Token);
  TKVRExprToken* ExecuteRepeat(TKVRExprToken& Token);
  TKVRExprToken* ExecuteBranches(TKVRExprToken& Token);
  TKVRExprToken* ExecuteSet(TKVRExprToken& Token);
  TKVRExprToken* ExecuteSetLogMessage(TKVRExprToken& Token);
  TKVRExprToken* ExecuteSetStatusMessage(TKVRExprToken& Token);
  TKVRExprToken* ExecuteSetProgress(TKVRExprToken& Token);
  TKVRExprToken* ExecuteImmediate(TKVRExprToken& Token);
  // ---- Cursor, statement, transaction and session statements (kvrlocalstmts.cpp) ----
  // The statement value a cursor or statement reference stands for (kvrlocaleval.cpp): the value of the FOR statement of
  // the cursor declaration it points to, or of the declared statement; made when the token has none.
  // Error 900 naming the reference when it is bound to neither.
  TKVRStatementValue& ReferencedStatementValue(TKVRExprToken& Reference);
  // The current database as a local database; error 900 naming Token when there is none.
  TKVRLocalDatabaseManager& CurrentLocalDatabase(TKVRExprToken& Token);
  TKVRExprToken* ExecuteCall(TKVRExprToken& Token);
  TKVRExprToken* ExecuteCommit(TKVRExprToken& Token);
  TKVRExprToken* ExecuteRollback(TKVRExprToken& Token);
  TKVRExprToken* ExecuteStartTransaction(TKVRExprToken& Token);
  TKVRExprToken* ExecuteLogEvent(TKVRExprToken& Token);
  TKVRExprToken* ExecuteSetCache(TKVRExprToken& Token);
  TKVRExprToken* ExecuteUse(TKVRExprToken& Token);
  TKVRExprToken* ExecutePrepare(TKVRExprToken& Token);
  TKVRExprToken* ExecuteUnprepare(TKVRExprToken& Token);
  TKVRExprToken* ExecuteStatementVariable(TKVRExprToken& Token);
  TKVRExprToken* ExecuteOpen(TKVRExprToken& Token);
  TKVRExprToken* ExecuteClose(TKVRExprToken& Token);
  TKVRExprToken* ExecuteRefresh(TKVRExprToken& Token);
  TKVRExprToken* ExecuteFetch(TKVRExprToken& Token);
  TKVRExprToken* ExecuteCursorInsert(TKVRExprToken& Token);
  TKVRExprToken* ExecuteCursorUpdate(TKVRExprToken& Token);
  TKVRExprToken* ExecuteCursorDelete(TKVRExprToken& Token);
  // ---- end of the cursor and statement statements ----
  // The control statements that need nothing but the context.
  TKVRExprToken* ExecuteAbort(TKVRExprToken& Token);
  TKVRExprToken* ExecuteNothing(TKVRExprToken& Token);
  TKVRExprToken* ReturnTransfer(TKVRExprToken& Token);
  [[noreturn]] void RaiseNoHandler(TKVRExprToken& Token);

  // The aggregate's running result and argument [0] evaluated; false when the row is skipped (a NULL
  // argument, or a value a DISTINCT aggregate has seen).
  bool AggregateArgument(TKVRExprToken& Token, TKVRValue*& Value);
  // A value maker that must be installed; error 900 naming the token when it is not.
  template <class T>
  std::unique_ptr<T> MakeValue(const TKVRExecValueMakers::TMaker<T>& Maker, TKVRExprToken& Token);
  // The text index of the base table column a CONTAINS column stands for; nullptr when the column is
  // not a base table's or has no text index.
  TKVRCatalogIndex* TextIndexOfColumn(TKVRExprToken& ColumnToken);
  // CONTAINS (every search word matches a word of the column) and CONTAINS ANY (some word does); FALSE
  // without a text index or without search words.
  void EvaluateTextSearch(TKVRExprToken& ColumnToken, TKVRExprToken& SearchToken, TKVRExprToken& ContainsToken,
                          bool Any);
  // The catalog of the current database; raises 402 while there is none.
  TKVRCatalog& CurrentCatalog();
  // The table named by Token's value in the current catalog's default schema (raising when absent).
  TKVRVirtualTable& FindNamedTable(TKVRExprToken& NameToken);

  THandlers FHandlers;
  TKVRStatementEvaluator FBlockHandler = nullptr;
  TKVRDDLStatementsTable FCreateStatementsTable{};
  TKVRDDLStatementsTable FAlterStatementsTable{};
  TKVRDDLStatementsTable FDropStatementsTable{};
  TKVRDDLStatementsTable FRenameStatementsTable{};
  TKVRDDLStatementsTable FEnableStatementsTable{};
  TKVRDDLStatementsTable FDisableStatementsTable{};
  TKVRDDLStatementsTable FResetStatementsTable{};
  TKVRDDLStatementsTable FSetStatementsTable{};
  std::vector<std::unique_ptr<TKVRValue>> FValueStack;
  // Copies of the errors EXCEPTION clauses caught: the context points at the last one after the
  // thrown object is gone. Kept while blocks run, dropped when the outermost block ends.
  std::vector<std::unique_ptr<EKVRException>> FCaughtErrors;
  int32_t FBlockDepth = 0;
  // The context that made the last copy.
  TKVRManagerContext* FCaughtContext = nullptr;
  std::unique_ptr<TKVREvaluatorContext> FContext;
  // Contexts popped, emptied (a few, as deep as frames nest in one execution); a push takes one
  // instead of making one.
  std::vector<std::unique_ptr<TKVREvaluatorContext>> FSpareContexts;
  TKVRExecValueMakers FValueMakers;
  // The name and collation an index lookup of text search is made with, reused.
  TKVRExprToken FTextSearchProbe;
  // Scratch texts of LIST and text search, reused from row to row.
  std::u16string FListText;
  std::u16string FListItem;
  // The nodes RefreshBitmaps is inside of, innermost last; kept to reuse its storage.
  struct TBitmapStep {
    TKVRExprToken* Node;
    bool Force;
    int32_t Next;  // the next operand or argument to refresh
    bool Changed;  // what the node answers so far
  };
  std::vector<TBitmapStep> FBitmapSteps;
};

}  // namespace kvr
