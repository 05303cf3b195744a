/*
 * Builds the interpreter's dispatch tables and run-time values, and carries out statements,
 * routine calls, aggregates, searches and built-in functions with them. The constructor fills the
 * tables and then lets the installer add to them; ExecuteStatement and ExecuteControl turn a
 * token's operator into a table index, and RunHandler makes the call. AllocateTokenValue gives a
 * token its value, from the base class or from CreateTokenValue, and the Evaluate methods write
 * their result into it. FContext carries the database, run state, caught error and listeners,
 * while FValueStack holds values set aside by outer activations; pushes and pops of both have to
 * pair up in reverse order.
 */
#include "engine/local/eval/kvrlocaleval.h"

#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "engine/base/kvrenv.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrmath.h"
#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstring.h"
#include "engine/base/kvrwords.h"
#include "engine/catalog/kvrcatalog.h"
#include "engine/catalog/kvrcolumn.h"
#include "engine/catalog/kvrindex.h"
#include "engine/catalog/kvrtable.h"
#include "engine/local/eval/kvrlocalvalues.h"
#include "engine/local/eval/kvrsessionservices.h"
#include "engine/values/kvrcursor.h"
#include "engine/values/kvrexpr.h"
#include "engine/values/kvrparam.h"

namespace kvr {

namespace {

constexpr const char16_t* SKVRNoStatementHandler = u"The statement %s at line %s and column %s cannot be executed here";
constexpr const char16_t* SKVRNoExecutor = u"No executor is installed for the %s at line %s and column %s";
// The engine version CURRENT_VERSION reports.
constexpr Currency KVRCurrentVersion = Currency::FromRaw(23800);

// The aggregate set quantifiers.
constexpr int32_t sqAll = 0;
// Compared with the token ID of an aggregate call. Anything but sqAll makes the aggregate keep the
// values it has seen, so that duplicates can be found.
constexpr int32_t sqDistinct = 1;
constexpr int32_t sqOrdered = 2;
constexpr int32_t sqDistinctOrdered = 3;

TKVRExprToken* ArgumentOrNull(TKVRExprToken& Token, int32_t Index) {
  return Index < Token.NumArguments() ? Token.ArgumentTokens(Index) : nullptr;
}

// Copies the type description and leaves the content alone. It gives a type to parameters and
// arguments that have none yet (data type 0).
void CopyTypeFrom(TKVRValue& Target, const TKVRExprToken& Source) {
  Target.SetDataType(Source.DataType());
  Target.SetSubType(Source.SubType());
  Target.SetLength(Source.Length());
  Target.SetScale(Source.Scale());
  Target.SetCollation(Source.Collation());
}

void CopyTypeFrom(TKVRValue& Target, TKVRValue& Source) {
  Target.SetDataType(Source.DataType());
  Target.SetSubType(Source.SubType());
  Target.SetLength(Source.Length());
  Target.SetScale(Source.Scale());
  Target.SetCollation(Source.Collation());
}

// Whole-number addition that raises the range error of Target, naming the true total, instead of
// wrapping.
int64_t CheckedAdd(TKVRValue& Target, int64_t A, int64_t B) {
  // Target serves only to report the error; the sum is returned and the caller stores it.
  int64_t Result;
  if (__builtin_add_overflow(A, B, &Result)) {
    // The sum is repeated in 128 bits, where two 64-bit numbers cannot overflow.
    // 9223372036854775807 plus 1 is then reported as 9223372036854775808 and not as a negative
    // number.
    __int128 Total = static_cast<__int128>(A) + B;
    const bool Negative = Total < 0;
    std::u16string Digits;
    do {
      // The remainder of a negative total is negative in C++, so the sign is dropped digit by
      // digit. A total of -15 gives 5, then 1, and the minus sign is put in front last.
      const int Digit = static_cast<int>(Total % 10);
      Digits.insert(Digits.begin(), static_cast<char16_t>(u'0' + (Digit < 0 ? -Digit : Digit)));
      Total /= 10;
    } while (Total != 0);
    if (Negative) Digits.insert(Digits.begin(), u'-');
    // This has to throw: if it returned, the wrapped sum would go back to the caller.
    Target.RaiseRangeError(Digits, true);
  }
  return Result;
}

}  // namespace

namespace {
// Set once, before main, by the session's registrar; read by every evaluator made afterwards.
TKVRLocalExprEvaluator::TKVRInstaller Installer = nullptr;
}  // namespace

void TKVRLocalExprEvaluator::SetInstaller(TKVRInstaller Value) { Installer = Value; }

TKVRLocalExprEvaluator::TKVRLocalExprEvaluator(int32_t CharacterSetToUse)
    : TKVRExprEvaluator(CharacterSetToUse), FContext(std::make_unique<TKVREvaluatorContext>()) {
  // The tables are filled before the installer runs, so the installer can add entries and also
  // replace those set here.
  FillTables();
  if (Installer != nullptr) Installer(*this);
}

TKVRLocalExprEvaluator::~TKVRLocalExprEvaluator() = default;

// ---- Handler tables ----

void TKVRLocalExprEvaluator::SetControlHandler(TKVRTokenOperator Operator, TKVRControlEvaluator Handler) {
  // The table starts at toFirstControl, so the operator's distance from it is the index. No range
  // is checked here: Operator must lie between toFirstControl and toLastControl.
  FHandlers.Control[static_cast<size_t>(Operator - toFirstControl)] = Handler;
}

void TKVRLocalExprEvaluator::SetStatementHandler(TKVRTokenOperator Operator, TKVRStatementEvaluator Handler) {
  // The same scheme as for control operators, counted from toFirstStatement and equally unchecked.
  FHandlers.Statements[static_cast<size_t>(Operator - toFirstStatement)] = Handler;
}

TKVRLocalExprEvaluator::TKVRDDLStatementsTable* TKVRLocalExprEvaluator::DDLTable(TKVRTokenOperator Verb) {
  // Maps a verb to the table of its handlers by object kind. SET has its dynamic form here,
  // toSETDYN; the control operator toSET is an assignment and has no table.
  switch (Verb) {
    case toCREATE: return &FCreateStatementsTable;
    case toALTER: return &FAlterStatementsTable;
    case toDROP: return &FDropStatementsTable;
    case toRENAME: return &FRenameStatementsTable;
    case toENABLE: return &FEnableStatementsTable;
    case toDISABLE: return &FDisableStatementsTable;
    case toRESET: return &FResetStatementsTable;
    case toSETDYN: return &FSetStatementsTable;
    default: return nullptr;
  }
}

void TKVRLocalExprEvaluator::SetDDLHandler(TKVRTokenOperator Verb, int32_t Kind, TKVRStatementEvaluator Handler) {
  // Object kinds count from 1 and table entries from 0, so kind 1 lands in entry 0. An unknown
  // verb or a kind outside the range throws before anything is written.
  TKVRDDLStatementsTable* Table = DDLTable(Verb);
  if (Table == nullptr || Kind < 1 || Kind > KVRDDLObjectKindCount)
    throw ERangeError();
  (*Table)[static_cast<size_t>(Kind - 1)] = Handler;
}

void TKVRLocalExprEvaluator::FillTables() {
  using E = TKVRLocalExprEvaluator;
  SetControlHandler(toABORT, &E::ExecuteAbort);
  // FOR has no work of its own at run time, but needs an entry, since RunHandler refuses an empty
  // one.
  SetControlHandler(toFOR, &E::ExecuteNothing);
  // The four transfers share a handler that returns the token itself. The block runner then
  // compares its source token with the statements on the way out to find the one it is aimed at.
  for (TKVRTokenOperator Transfer : {toITERATE, toLEAVE, toRAISE, toRETRY}) SetControlHandler(Transfer, &E::ReturnTransfer);
  FillBlockHandlers();

  SetStatementHandler(toCREATE, &E::ExecuteCreate);
  SetStatementHandler(toALTER, &E::ExecuteAlter);
  SetStatementHandler(toDROP, &E::ExecuteDrop);
  SetStatementHandler(toRENAME, &E::ExecuteRename);
  SetStatementHandler(toENABLE, &E::ExecuteEnable);
  SetStatementHandler(toDISABLE, &E::ExecuteDisable);
  SetStatementHandler(toRESET, &E::ExecuteReset);
  SetStatementHandler(toSETDYN, &E::ExecuteSetDyn);
}

void TKVRLocalExprEvaluator::RaiseNoHandler(TKVRExprToken& Token) {
  // Callers count on this not returning: after it they index a table or dereference a value
  // without another test.
  throw EKVRException(KVR_ERROR_STATEMENT,
                      FormatString(SKVRNoStatementHandler, std::u16string(TokenOperatorName(Token.TokenOperator()).begin(),
                                                                          TokenOperatorName(Token.TokenOperator()).end()),
                                   IntegerToStr(Token.Line()), IntegerToStr(Token.Col())),
                      Token.Line(), Token.Col());
}

TKVRExprToken* TKVRLocalExprEvaluator::RunHandler(TKVRStatementEvaluator Handler, TKVRExprToken& Token) {
  // An empty entry is reached only by a token no handler serves yet: refused, never called.
  if (Handler == nullptr) RaiseNoHandler(Token);
  // The handlers are member functions, so they are called on this evaluator and share its context
  // and value stack.
  return (this->*Handler)(Token);
}

TKVRExprToken* TKVRLocalExprEvaluator::ExecuteDDL(TKVRDDLStatementsTable& Table, TKVRExprToken& Token) {
  // For these statements the token ID is the object kind, counted from 1. It is checked here
  // because it becomes a table index.
  const int32_t Kind = Token.TokenID();
  if (Kind < 1 || Kind > KVRDDLObjectKindCount) RaiseNoHandler(Token);
  return RunHandler(Table[static_cast<size_t>(Kind - 1)], Token);
}

TKVRExprToken* TKVRLocalExprEvaluator::ExecuteAbort(TKVRExprToken&) {
  FContext->SetAborted(true);
  return nullptr;
}

TKVRExprToken* TKVRLocalExprEvaluator::ExecuteNothing(TKVRExprToken&) { return nullptr; }

TKVRExprToken* TKVRLocalExprEvaluator::ReturnTransfer(TKVRExprToken& Token) { return &Token; }

// ---- Running code ----

TKVRExprToken* TKVRLocalExprEvaluator::ExecuteStatement(TKVRExprToken& Token) {
  const int32_t Operator = Token.TokenOperator();
  // Checked before the subtraction below, whose result would otherwise turn into a huge unsigned
  // index for an operator in front of the range.
  if (Operator < toFirstStatement || Operator > toLastStatement) RaiseNoHandler(Token);
  return RunHandler(FHandlers.Statements[static_cast<size_t>(Operator - toFirstStatement)], Token);
}

TKVRExprToken* TKVRLocalExprEvaluator::ExecuteControl(TKVRExprToken& Token) {
  const int32_t Operator = Token.TokenOperator();
  if (Operator < toFirstControl || Operator > toLastControl) RaiseNoHandler(Token);
  const TKVRControlEvaluator Handler = FHandlers.Control[static_cast<size_t>(Operator - toFirstControl)];
  // Their own conditions and bodies are wrapped step by step.
  if (Operator == toCASE || Operator == toIF || Operator == toWHILE) return RunHandler(Handler, Token);
  // The listener is told before the statement runs and may stop the run from there. Nothing has
  // been executed then, so null is returned.
  Notify(Token, nullptr);
  if (FContext->EvaluationState() == esStop) return nullptr;
  try {
    return RunHandler(Handler, Token);
  } catch (const std::exception& E) {
    // The error is reported and then goes on unchanged. A failing SET inside a LOOP is reported
    // for the SET first and for the LOOP afterwards, as the error passes through both calls.
    Notify(Token, &E);
    throw;
  }
}

void TKVRLocalExprEvaluator::EvaluateStep(TKVRExprToken& Token) {
  Notify(Token, nullptr);
  // Nothing is evaluated after a stop, so the token may hold an old value or none. Callers have to
  // test the state before they read the value, as the WHILE and IF handlers do.
  if (FContext->EvaluationState() == esStop) return;
  try {
    EvaluateToken(Token);
  } catch (const std::exception& E) {
    Notify(Token, &E);
    throw;
  }
}

// ---- Contexts and activations ----

TKVRManagerContext* TKVRLocalExprEvaluator::PushContext(TKVRManagerContext& ContextToAssign) {
  // Makes a copy of the given context current and returns the one it replaces. The caller owns the
  // returned pointer and has to give it back through PopContext.
  std::unique_ptr<TKVREvaluatorContext> Context;
  if (!FSpareContexts.empty()) {
    Context = std::move(FSpareContexts.back());
    FSpareContexts.pop_back();
  } else {
    Context = std::make_unique<TKVREvaluatorContext>();
  }
  // Filled before the swap, so a failure here leaves the current context in place.
  Context->Assign(ContextToAssign);
  std::swap(Context, FContext);
  // After the swap this variable holds the previous context, whose ownership passes to the caller.
  return Context.release();
}

void TKVRLocalExprEvaluator::PopContext(TKVRManagerContext* Previous) {
  // Takes ownership at once, so a context of another kind is freed here and not lost.
  std::unique_ptr<TKVRManagerContext> Owned(Previous);
  auto* Restored =
      Previous != nullptr && Previous->IsEvaluatorContext() ? static_cast<TKVREvaluatorContext*>(Previous) : nullptr;
  // A lost previous context would leave the evaluator without one: an empty one takes its place.
  std::unique_ptr<TKVREvaluatorContext> Next(Restored);
  // Owned and Next may hold the same object at this point. Owned lets go when the object is of the
  // right kind, else it would be deleted twice.
  if (Restored != nullptr)
    Owned.release();
  else
    Next = std::make_unique<TKVREvaluatorContext>();
  std::swap(Next, FContext);
  // The context given up is kept, emptied, for the next push: statements push one per execution,
  // and their filters one more inside it.
  constexpr size_t MaxSpareContexts = 4;
  // At most four contexts are kept; a further one is freed when Next goes out of scope.
  if (Next && FSpareContexts.size() < MaxSpareContexts) {
    // Room made first, so that keeping it never fails (a pop ends frames, also while unwinding).
    try {
      FSpareContexts.reserve(MaxSpareContexts);
    } catch (const std::bad_alloc&) {
      return;
    }
    // Cleared before it is stored, so that a spare context does not hold on to pointers of the run
    // that has ended.
    Next->Clear();
    FSpareContexts.push_back(std::move(Next));
  }
}

void TKVRLocalExprEvaluator::PushRowVariable(TKVRExprToken& Token, TKVRRowValues* RowValues) {
  // Sets the token's present value aside first. The caller has to end this with PopTokenValue on
  // the same token, which also destroys the row value made here.
  PushTokenValue(Token);
  auto Row = std::make_unique<TKVRRowVariableValue>(CharacterSet(), Token);
  Row->SetRowValues(RowValues);
  Token.SetValue(std::move(Row));
}

void TKVRLocalExprEvaluator::ExecuteRoutineBody(TKVRExprToken* Tokens) {
  // The three settings are left over from an earlier run in the same context, and an old stop
  // would end this one before its first statement.
  FContext->SetEvaluationState(esRun);
  FContext->SetRetryAfterException(false);
  FContext->SetAborted(false);
  // Slot 5 of a routine holds its body. A routine without one runs nothing, but the context is
  // still reset and its database manager restored.
  TKVRExprToken* Body = Tokens != nullptr ? ArgumentOrNull(*Tokens, 5) : nullptr;
  // The returned token is dropped: a transfer that nobody inside claimed, such as a RETURN from a
  // nested block, ends here, and its value has already been stored.
  if (Body != nullptr) RunHandler(FBlockHandler, *Body);
  FContext->RestoreDatabaseManager();
}

void TKVRLocalExprEvaluator::ExecuteProcedureCall(TKVRExprToken& CallToken) {
  // The arguments are evaluated before the routine, which receives the call token and finds their
  // values there.
  EvaluateArguments(CallToken);
  // A call that has no value yet is initialized on the spot, which makes and prepares its routine
  // value.
  if (CallToken.Value() == nullptr) InitializeToken(CallToken);
  auto* Routine = dynamic_cast<TKVRRoutineValue*>(CallToken.Value());
  if (Routine == nullptr) RaiseNoHandler(CallToken);
  Routine->Execute(CallToken);
}

void TKVRLocalExprEvaluator::PushTokenValue(TKVRExprToken& Token) {
  // Room is made while the token still owns its value. If the allocation fails here the token is
  // unchanged, and the push below no longer needs memory.
  FValueStack.reserve(FValueStack.size() + 1);
  FValueStack.push_back(Token.ReleaseValue());
}

void TKVRLocalExprEvaluator::PopTokenValue(TKVRExprToken& Token) {
  // The stack does not record which token a value came from, so pops have to mirror pushes
  // exactly. Restoring the saved value, which may be null, destroys the one the inner activation
  // used.
  if (FValueStack.empty()) return;
  std::unique_ptr<TKVRValue> Saved = std::move(FValueStack.back());
  FValueStack.pop_back();
  Token.SetValue(std::move(Saved));
}

// ---- Services ----

void TKVRLocalExprEvaluator::EvaluateArguments(TKVRExprToken& Token) {
  for (int32_t I = 0; I < Token.NumArguments(); ++I)
    if (TKVRExprToken* Argument = Token.ArgumentTokens(I)) EvaluateToken(*Argument);
}

void TKVRLocalExprEvaluator::AssignInputParams(TKVRExprToken& ArgumentsToken, TKVRParamValues& Params) {
  // Goes by the parameters, not the arguments, so each parameter is looked at and surplus
  // arguments are ignored.
  for (int32_t I = 0; I < Params.Count(); ++I) {
    TKVRParamValue& Param = *Params.Items(I);
    TKVRExprToken* Argument = ArgumentOrNull(ArgumentsToken, I);
    if (Argument == nullptr) {
      // A missing argument (none given, or an empty slot) passes NULL.
      if (I >= ArgumentsToken.NumArguments() || Param.ParamType() == ptInput || Param.ParamType() == ptInputOutput)
        Param.SetNull(true);
      continue;
    }
    if (Param.ParamType() != ptInput && Param.ParamType() != ptInputOutput) continue;
    // A parameter without a type takes that of its argument before the assignment, so that the
    // value is not stored into an untyped target.
    if (Param.DataType() == 0) CopyTypeFrom(Param, *Argument);
    if (Argument->Value() == nullptr) AllocateTokenValue(*Argument);
    Param.Assign(*Argument->Value());
  }
}

void TKVRLocalExprEvaluator::AssignOutputParams(TKVRExprToken& ArgumentsToken, TKVRParamValues& Params) {
  // Stops at the shorter of the two lists, since an output parameter without an argument has
  // nowhere to go.
  const int32_t Count = Params.Count() < ArgumentsToken.NumArguments() ? Params.Count() : ArgumentsToken.NumArguments();
  for (int32_t I = 0; I < Count; ++I) {
    TKVRParamValue& Param = *Params.Items(I);
    if (!IsOutputParamType(Param.ParamType())) continue;
    TKVRExprToken* Argument = ArgumentsToken.ArgumentTokens(I);
    if (Argument == nullptr) continue;
    if (Argument->Value() == nullptr) AllocateTokenValue(*Argument);
    TKVRValue& Target = *Argument->Value();
    // The counterpart of the rule for input: an argument without a type takes that of the
    // parameter.
    if (Target.DataType() == 0) CopyTypeFrom(Target, Param);
    Target.Assign(Param);
  }
}

TKVRCatalog& TKVRLocalExprEvaluator::CurrentCatalog() {
  // Both a missing database and one without a catalog raise the same error. The name in the
  // message is empty when there is no database at all.
  TKVREvaluatorDatabase* Database = FContext->CurrentDatabaseManager();
  TKVRCatalog* Catalog = Database != nullptr ? Database->EvaluatorCatalog() : nullptr;
  if (Catalog == nullptr)
    throw EKVRException(KVR_ERROR_MUST_BE_OPEN,
                        FormatString(SKVRErrorMustBeOpen, u"database",
                                     Database != nullptr ? Database->EvaluatorDatabaseName() : std::u16string(),
                                     u"EVALUATE"));
  return *Catalog;
}

TKVRVirtualTable* TKVRLocalExprEvaluator::FindColumnTable(TKVRExprToken& ColumnToken) {
  TKVRExprToken* Source = ColumnToken.SourceToken();
  // A column without a source belongs to the context's current table, for instance while a row of
  // that table is being worked on. Without either there is no table, and null is returned.
  if (Source == nullptr && FContext->CurrentTable() != nullptr) return FContext->CurrentTable();
  if (Source == nullptr) return nullptr;
  TKVRCatalog& Catalog = CurrentCatalog();
  // The source token names the table, and its own source name the schema. An unqualified table is
  // looked for in the default schema.
  TKVRConfigObject* Schema = Source->SourceName().empty()
                                 ? Catalog.DefaultSchema()
                                 : Catalog.Schemas()->FindByName(Source->SourceName(), true);
  TKVRUser* User = FContext->CurrentDatabaseManager()->EvaluatorSession().CurrentUser();
  return dynamic_cast<TKVRVirtualTable*>(Catalog.FindVirtualTable(Schema, Source->Name(), User, true, true));
}

TKVRVirtualTable& TKVRLocalExprEvaluator::FindNamedTable(TKVRExprToken& NameToken) {
  // The name is evaluated at each call because it can be any expression, not just a constant. It
  // is looked up in the default schema only.
  EvaluateToken(NameToken);
  TKVRCatalog& Catalog = CurrentCatalog();
  TKVRUser* User = FContext->CurrentDatabaseManager()->EvaluatorSession().CurrentUser();
  auto* Table = dynamic_cast<TKVRVirtualTable*>(
      Catalog.FindTable(Catalog.DefaultSchema(), NameToken.Value()->AsString(), User, true, true));
  if (Table == nullptr)
    throw EKVRException(KVR_ERROR_DOES_NOT_EXIST,
                        FormatString(SKVRErrorDoesNotExist, u"table", NameToken.Value()->AsString()));
  return *Table;
}

void TKVRLocalExprEvaluator::Notify(TKVRExprToken& Token, const std::exception* Error) {
  if (FContext->OnNotification) FContext->OnNotification(Token, Error);
}

TKVRCursor* TKVRLocalExprEvaluator::TakeResultCursor(TKVRExprToken* ResultToken, bool KeepCursor) {
  if (ResultToken == nullptr) return nullptr;
  // The result token's source is the statement whose value owns the open cursor.
  TKVRExprToken* Statement = ResultToken->SourceToken();
  if (Statement == nullptr) return nullptr;
  // The value leaves the token in every case from here on. On the early return below it is
  // destroyed, so a result that is not wanted is closed together with it.
  std::unique_ptr<TKVRValue> Value = Statement->ReleaseValue();
  auto* StatementValue = dynamic_cast<TKVRStatementValue*>(Value.get());
  if (StatementValue == nullptr || !KeepCursor || StatementValue->ResultCursor() == nullptr) return nullptr;
  // Value and StatementValue point at the same object, so the first gives up ownership before a
  // new pointer takes it. The statement value then belongs to the cursor and lives as long as that
  // does.
  Value.release();
  return StatementValue->HandOverToResultCursor(std::unique_ptr<TKVRStatementValue>(StatementValue));
}

void TKVRLocalExprEvaluator::CreateBitmapValue(TKVRExprToken& Token) {
  // An existing snapshot is kept, even if its type no longer fits. Whoever needs a new type has to
  // free the old one first.
  if (Token.BitmapValue() != nullptr) return;
  auto Snapshot = std::make_unique<TKVRContainedValue>(CharacterSet());
  if (Token.Value() == nullptr) AllocateTokenValue(Token);
  // Only the type is taken over here; the content is assigned by the caller.
  CopyTypeFrom(*Snapshot, *Token.Value());
  // Otherwise a value longer than its declared length would raise an error while being copied for
  // a mere comparison.
  Snapshot->SetRaiseTruncationErrors(false);
  Token.SetBitmapValue(std::move(Snapshot));
}

void TKVRLocalExprEvaluator::FreeBitmapValue(TKVRExprToken& Token) { Token.SetBitmapValue(nullptr); }

// Finds out which parameters and linked columns have changed since the last run and drops the
// bitmaps that depend on them. The result says whether anything in the tree changed.
bool TKVRLocalExprEvaluator::RefreshBitmaps(TKVRExprToken* Token, bool Force) {
  if (Token == nullptr) return false;
  // The number of operands to visit. Kinds not listed count as leaves, so nothing beneath them is
  // looked at.
  const auto Operands = [](const TKVRExprToken& Node) -> int32_t {
    switch (Node.TokenType()) {
      case ttBINARY:
        return 2;
      case ttUNARY:
        return 1;
      case ttEXTBINARY:
      case ttFUNCREF:
      case ttROWVALUE:
        return Node.NumArguments();
      default:
        return 0;
    }
  };
  const auto Operand = [](const TKVRExprToken& Node, int32_t Index) {
    if (Node.TokenType() == ttBINARY) return Index == 0 ? Node.LeftToken() : Node.RightToken();
    return Node.TokenType() == ttUNARY ? Node.LeftToken() : Node.ArgumentTokens(Index);
  };
  // A parameter or linked column changed when its value differs from the one its snapshot holds.
  const auto RefreshValue = [this](TKVRExprToken& Node, bool Forced) {
    if (Node.TokenType() != ttDYNPARAMREF && Node.TokenType() != ttLINKEDCOLUMNREF) return false;
    TKVRValue* Current = Node.Value();
    // There is nothing to compare without a value, so it counts as changed and the old snapshot
    // goes.
    if (Current == nullptr) {
      FreeBitmapValue(Node);
      return true;
    }
    // Without a snapshot the comparison below cannot report the value as unchanged, so a forced
    // node is refreshed in any case.
    if (Forced) FreeBitmapValue(Node);
    TKVRContainedValue* Snapshot = Node.BitmapValue();
    if (Snapshot != nullptr && Snapshot->Compare(*Current, 0, false, Current->Collation()) == 0) return false;
    // A new value of the same type goes into the snapshot there is: a parameter's next execution
    // makes nothing new.
    const bool SameType = Snapshot != nullptr && Snapshot->DataType() == Current->DataType() &&
                          Snapshot->SubType() == Current->SubType() && Snapshot->Length() == Current->Length() &&
                          Snapshot->Scale() == Current->Scale() && Snapshot->Collation() == Current->Collation();
    if (!SameType) {
      // Freed first because CreateBitmapValue does nothing while a snapshot exists.
      FreeBitmapValue(Node);
      CreateBitmapValue(Node);
    }
    Node.BitmapValue()->Assign(*Current);
    return true;
  };
  // Each node after its operands and arguments, as by recursion, with a stack of its own: a chain of
  // operators nests as deep as it is long, down the left operands as parsed or the right ones once
  // reordered. A binary node's right operand is forced when its left one changed.
  std::vector<TBitmapStep>& Steps = FBitmapSteps;
  // The stack is a member that is emptied, not freed, so that later calls reuse its memory.
  Steps.clear();
  Steps.push_back({Token, Force, 0, RefreshValue(*Token, Force)});
  for (;;) {
    // This reference is good only until the push below, which may move the steps in memory. It is
    // therefore fetched anew in each round and not used after the push.
    TBitmapStep& Step = Steps.back();
    if (Step.Next < Operands(*Step.Node)) {
      const int32_t Index = Step.Next++;
      if (TKVRExprToken* Child = Operand(*Step.Node, Index)) {
        // In a comparison of two parameters where the left one got a new value, index 0 sets
        // Changed, and index 1 is then forced, so the right one is refreshed although its value is
        // the same.
        const bool Forced = Step.Force || (Index == 1 && Step.Node->TokenType() == ttBINARY && Step.Changed);
        const bool Changed = RefreshValue(*Child, Forced);
        // A leaf (a column or parameter) is finished at once, as its own step would finish it.
        if (Operands(*Child) == 0) {
          if (Forced || Changed) Child->FreeBitmap();
          Step.Changed = Step.Changed || Changed;
          continue;
        }
        Steps.push_back({Child, Forced, 0, Changed});
      }
      continue;
    }
    // Reached when the operands are done, so a change anywhere below has already arrived in
    // Changed.
    if (Step.Force || Step.Changed) Step.Node->FreeBitmap();
    const bool Changed = Step.Changed;
    Steps.pop_back();
    if (Steps.empty()) return Changed;
    // Hands the change up one level, so every node between a changed parameter and the root drops
    // its bitmap.
    Steps.back().Changed = Steps.back().Changed || Changed;
  }
}

// ---- Values ----

template <class T>
std::unique_ptr<T> TKVRLocalExprEvaluator::MakeValue(const TKVRExecValueMakers::TMaker<T>& Maker,
                                                     TKVRExprToken& Token) {
  // These makers are installed from outside, since the classes they create belong to other layers.
  // Without one the token is refused with its kind and position.
  if (!Maker) {
    const std::string_view Kind = TokenTypeName(Token.TokenType());
    throw EKVRException(KVR_ERROR_STATEMENT,
                        FormatString(SKVRNoExecutor, std::u16string(Kind.begin(), Kind.end()),
                                     IntegerToStr(Token.Line()), IntegerToStr(Token.Col())),
                        Token.Line(), Token.Col());
  }
  return Maker(*this, Token);
}

std::unique_ptr<TKVRValue> TKVRLocalExprEvaluator::CreateTokenValue(TKVRExprToken& Token) {
  const int32_t CharSet = CharacterSet();
  // Picks the class of the value by the token's kind. Declared things are made from their token
  // alone, while references also get the evaluator.
  switch (Token.TokenType()) {
    case ttARRAY:
      return std::make_unique<TKVRArrayValuesValue>(CharSet, Token);
    case ttARRAYREF:
      return std::make_unique<TKVRArrayValuesReferenceValue>(*this, CharSet, Token);
    case ttARRAYELEMENTREF:
      return std::make_unique<TKVRArrayElementReferenceValue>(*this, CharSet, Token);
    case ttCOLUMNREF:
    case ttLINKEDCOLUMNREF:
    case ttROWCOLUMNREF:
      return std::make_unique<TKVRColumnReferenceValue>(*this, CharSet, Token);
    case ttCURSORREF:
      return std::make_unique<TKVRCursorReferenceValue>(*this, CharSet, Token);
    case ttDYNPARAM:
      return std::make_unique<TKVRDynamicParamValue>(CharSet, Token);
    case ttDYNPARAMREF:
      return std::make_unique<TKVRDynamicParamReferenceValue>(*this, CharSet, Token);
    case ttFUNCREF:
      // These aggregates keep a state from row to row and get a value class for it. Other
      // functions, apart from user-defined ones, use the plain value of the base class.
      switch (Token.TokenOperator()) {
        case toAVG:
        case toCOUNT:
        case toLIST:
        case toMAX:
        case toMIN:
        case toSTDDEV:
        case toSUM:
        case toSUMSQUARE:
          return std::make_unique<TKVRAggregateFunctionReferenceValue>(*this, CharSet, Token);
        case toUDF:
          return MakeValue(FValueMakers.RoutineValue, Token);
        default:
          return TKVRExprEvaluator::CreateTokenValue(Token);
      }
    case ttPROCREF:
      return MakeValue(FValueMakers.RoutineValue, Token);
    case ttPARAM:
      return std::make_unique<TKVRRoutineParamValue>(CharSet, Token);
    case ttPARAMREF:
      return std::make_unique<TKVRRoutineParamReferenceValue>(*this, CharSet, Token);
    case ttQUERY: {
      // A member of a UNION, EXCEPT or INTERSECT carries its set operator in clause [1]; every other
      // query has that clause too, with no operator.
      const TKVRExprToken* SetClause = ArgumentOrNull(Token, 1);
      // A query of a set operation gets the manager value instead of a plain query value.
      if (SetClause != nullptr && SetClause->TokenOperator() != toNONE)
        return MakeValue(FValueMakers.QueryManagerValue, Token);
      return MakeValue(FValueMakers.QueryValue, Token);
    }
    case ttROWVALUE:
      return std::make_unique<TKVRRowValueValue>(CharSet, Token);
    case ttROWVARIABLE:
      return std::make_unique<TKVRRowVariableValue>(CharSet, Token);
    case ttSELECTCOLUMNREF:
      return std::make_unique<TKVRSelectColumnReferenceValue>(*this, CharSet, Token);
    case ttSTATEMENT:
      return MakeValue(FValueMakers.StatementValue, Token);
    case ttSTATEMENTREF:
      return std::make_unique<TKVRStatementReferenceValue>(*this, CharSet, Token);
    case ttTABLEREF:
      return MakeValue(FValueMakers.CursorValue, Token);
    case ttVARIABLE:
      return std::make_unique<TKVRVariableValue>(CharSet, Token);
    case ttVARIABLEREF:
      return std::make_unique<TKVRVariableReferenceValue>(*this, CharSet, Token);
    default:
      return TKVRExprEvaluator::CreateTokenValue(Token);
  }
}

namespace {

// The kinds whose value the base allocation types and fills from the token.
bool BaseAllocated(const TKVRExprToken& Token) {
  // The kinds answered with false have to match those CreateTokenValue makes itself. A kind
  // missing here would get its value from the base class allocation instead.
  switch (Token.TokenType()) {
    case ttARRAY:
    case ttARRAYREF:
    case ttARRAYELEMENTREF:
    case ttCOLUMNREF:
    case ttLINKEDCOLUMNREF:
    case ttROWCOLUMNREF:
    case ttCURSORREF:
    case ttDYNPARAM:
    case ttDYNPARAMREF:
    case ttPROCREF:
    case ttPARAM:
    case ttPARAMREF:
    case ttQUERY:
    case ttROWVALUE:
    case ttROWVARIABLE:
    case ttSELECTCOLUMNREF:
    case ttSTATEMENT:
    case ttSTATEMENTREF:
    case ttTABLEREF:
    case ttVARIABLE:
    case ttVARIABLEREF:
      return false;
    case ttFUNCREF:
      // RUNSUM counts as an aggregate operator, but CreateTokenValue has no case for it and leaves
      // it to the base class.
      return !IsAggregateOperator(Token.TokenOperator()) || Token.TokenOperator() == toRUNSUM;
    default:
      return true;
  }
}

}  // namespace

void TKVRLocalExprEvaluator::AllocateTokenValue(TKVRExprToken& Token) {
  // An existing value is kept, which makes repeated calls harmless and keeps the state of an
  // aggregate.
  if (Token.Value() != nullptr) return;
  // A user-defined function is no aggregate, so BaseAllocated answers true for it. It is taken out
  // here because its value is a routine value from the installed maker.
  if (BaseAllocated(Token) && !(Token.TokenType() == ttFUNCREF && Token.TokenOperator() == toUDF)) {
    TKVRExprEvaluator::AllocateTokenValue(Token);
    return;
  }
  // The run-time values type themselves from their tokens.
  Token.SetValue(CreateTokenValue(Token));
}

void TKVRLocalExprEvaluator::InitializeToken(TKVRExprToken& Token) {
  switch (Token.TokenType()) {
    case ttCONTROL:
      // USE runs at once, so the rest of the tree is prepared against the database it names.
      if (Token.TokenOperator() == toUSEDB) ExecuteControl(Token);
      break;
    case ttDYNPARAMREF:
      AllocateTokenValue(Token);
      break;
    case ttFUNCREF:
      // Built-in functions need no preparation. A user-defined one goes on into the procedure
      // case, as both hold a routine value.
      if (Token.TokenOperator() != toUDF) break;
      [[fallthrough]];
    case ttPROCREF:
      AllocateTokenValue(Token);
      // The cast is not checked, so the installed routine maker has to return a TKVRRoutineValue.
      static_cast<TKVRRoutineValue*>(Token.Value())->Prepare(Token.Name());
      break;
    case ttQUERY:
      // A query directly under a table reference is skipped here; the table reference's own cursor
      // value stands for it.
      if (Token.UpperToken() != nullptr && Token.UpperToken()->TokenType() == ttTABLEREF) break;
      AllocateTokenValue(Token);
      // Used for plain queries and set operations alike, so the values of both makers have to
      // derive from TKVRQueryManagerValue.
      static_cast<TKVRQueryManagerValue*>(Token.Value())->Prepare();
      break;
    default:
      break;
  }
}

void TKVRLocalExprEvaluator::EvaluateQuery(TKVRExprToken& Token) {
  // Uses the value untested: InitializeToken has to have made and prepared it before.
  static_cast<TKVRQueryManagerValue*>(Token.Value())->Execute();
}

void TKVRLocalExprEvaluator::EvaluateTableReference(TKVRExprToken& Token) {
  // The table reference needs its cursor value beforehand; evaluating it means opening that
  // cursor.
  static_cast<TKVRCursorValue*>(Token.Value())->Open();
}

void TKVRLocalExprEvaluator::EvaluateUserFunction(TKVRExprToken& Token) {
  // Unlike ExecuteProcedureCall this does not initialize a missing value, so the token has to be
  // prepared before its first evaluation.
  EvaluateArguments(Token);
  static_cast<TKVRRoutineValue*>(Token.Value())->Execute(Token);
}

// ---- Aggregates ----

bool TKVRLocalExprEvaluator::AggregateArgument(TKVRExprToken& Token, TKVRValue*& Value) {
  // Returns true when the row's value is to be added, and hands it out through Value. NULLs are
  // left out, and with a quantifier so are values seen before.
  TKVRExprToken* Argument = ArgumentOrNull(Token, 0);
  if (Argument == nullptr) return false;
  EvaluateToken(*Argument);
  Value = Argument->Value();
  if (Value->Null()) return false;
  // AddValue stores the value and answers false for one it already holds. For sqAll nothing is
  // stored, which saves the memory for the set.
  if (Token.TokenID() != sqAll && !static_cast<TKVRAggregateFunctionReferenceValue*>(Token.Value())->AddValue(*Value, true))
    return false;
  return true;
}

void TKVRLocalExprEvaluator::EvaluateCount(TKVRExprToken& Token) {
  TKVRValue& Result = *Token.Value();
  const TKVRExprToken* Argument = ArgumentOrNull(Token, 0);
  // COUNT(*) arrives as a column reference named with an asterisk. It has no value to evaluate and
  // counts each row, NULLs included.
  const bool AllRows = Argument != nullptr && Argument->TokenType() == ttCOLUMNREF && Argument->Name() == u"*";
  if (!AllRows) {
    TKVRExprToken* Expression = ArgumentOrNull(Token, 0);
    if (Expression == nullptr) return;
    EvaluateToken(*Expression);
    TKVRValue& Value = *Expression->Value();
    if (Value.Null()) {
      // COUNT over only NULLs is 0, not NULL.
      if (Result.Null()) Result.SetAsInteger(0);
      return;
    }
    if (Token.TokenID() != sqAll && !static_cast<TKVRAggregateFunctionReferenceValue*>(Token.Value())->AddValue(Value, true))
      return;
  }
  // A NULL result means nothing has been counted yet, so counting starts at 0. The values x, NULL,
  // y leave 1, 1 and 2.
  const int64_t Count = Result.Null() ? 0 : Result.AsLargeInt();
  Result.SetAsLargeInt(CheckedAdd(Result, Count, 1));
}

void TKVRLocalExprEvaluator::EvaluateMax(TKVRExprToken& Token) {
  TKVRValue* Value = nullptr;
  if (!AggregateArgument(Token, Value)) return;
  TKVRValue& Result = *Token.Value();
  // The first value that is not NULL is taken as it is, later ones only if they are greater under
  // the argument's collation. Of equal values the first one stays.
  if (Result.Null() || Value->Compare(Result, 0, false, ArgumentOrNull(Token, 0)->Collation()) > 0) Result.Assign(*Value);
}

void TKVRLocalExprEvaluator::EvaluateMin(TKVRExprToken& Token) {
  TKVRValue* Value = nullptr;
  if (!AggregateArgument(Token, Value)) return;
  TKVRValue& Result = *Token.Value();
  // Mirrors EvaluateMax with the comparison turned round.
  if (Result.Null() || Value->Compare(Result, 0, false, ArgumentOrNull(Token, 0)->Collation()) < 0) Result.Assign(*Value);
}

void TKVRLocalExprEvaluator::EvaluateSum(TKVRExprToken& Token) {
  TKVRValue* Value = nullptr;
  if (!AggregateArgument(Token, Value)) return;
  TKVRValue& Result = *Token.Value();
  // The result is NULL until a first value arrives, so the sum of nothing but NULLs stays NULL.
  const bool First = Result.Null();
  // The type of the result decides how to add, not that of the argument, which is converted by the
  // As call in each case.
  switch (Token.DataType()) {
    case dtSmallInt:
    case dtInteger:
    case dtBigInt:
      // Every whole-number argument adds exactly; a total the result type cannot hold raises.
      Result.SetAsLargeInt(CheckedAdd(Result, First ? 0 : Result.AsLargeInt(), Value->AsLargeInt()));
      break;
    case dtFloat:
      Result.SetAsDouble(CheckFloatResult((First ? 0.0 : Result.AsDouble()) + Value->AsDouble()));
      break;
    case dtDecimal:
      // Adds the raw whole numbers, which count ten-thousandths, so no rounding takes place. 1.5
      // and 2.25 are 15000 and 22500 raw, and their sum 37500 is 3.75.
      Result.SetAsCurrency(
          Currency::FromRaw(CheckedAdd(Result, First ? 0 : Result.AsCurrency().Raw(), Value->AsCurrency().Raw())));
      break;
    case dtYearMonthInterval: {
      const int64_t Months = CheckedAdd(Result, First ? 0 : Result.AsYearMonthInterval(), Value->AsYearMonthInterval());
      // Months are added in 64 bits but stored in 32. 2147483647 plus 1 passes CheckedAdd as
      // 2147483648 and is refused here before the cast could cut it off.
      if (Months < INT32_MIN || Months > INT32_MAX) Result.RaiseRangeError(LargeIntToStr(Months), true);
      Result.SetAsYearMonthInterval(static_cast<int32_t>(Months));
      break;
    }
    case dtDayTimeInterval:
      Result.SetAsDayTimeInterval(
          CheckedAdd(Result, First ? 0 : Result.AsDayTimeInterval(), Value->AsDayTimeInterval()));
      break;
    default:
      break;
  }
}

void TKVRLocalExprEvaluator::EvaluateSumSquare(TKVRExprToken& Token) {
  TKVRValue* Value = nullptr;
  if (!AggregateArgument(Token, Value)) return;
  // Keeps a running sum of squares in floating point: the values 3 and 4 leave 9 and then 25. An
  // argument that is not a number adds nothing.
  double V;
  switch (Value->DataType()) {
    case dtSmallInt:
    case dtInteger:
    case dtBigInt:
      V = static_cast<double>(Value->AsLargeInt());
      break;
    case dtFloat:
      V = Value->AsDouble();
      break;
    case dtDecimal:
      // Turns the raw ten-thousandths into a plain number before squaring, so 25000 counts as 2.5
      // and adds 6.25. Squaring the raw number would scale the result twice.
      V = static_cast<double>(Value->AsCurrency().Raw()) / 10000.0;
      break;
    default:
      return;
  }
  TKVRValue& Result = *Token.Value();
  Result.SetAsDouble(CheckFloatResult((Result.Null() ? 0.0 : Result.AsDouble()) + V * V));
}

void TKVRLocalExprEvaluator::EvaluateList(TKVRExprToken& Token) {
  TKVRExprToken* Argument = ArgumentOrNull(Token, 0);
  if (Argument == nullptr) return;
  EvaluateToken(*Argument);
  TKVRValue& Value = *Argument->Value();
  // A NULL is left out completely and does not leave an empty item between two delimiters.
  if (Value.Null()) return;
  std::u16string_view Delimiter = u",";
  if (TKVRExprToken* DelimiterToken = ArgumentOrNull(Token, 1)) {
    EvaluateToken(*DelimiterToken);
    DelimiterToken->Value()->AsString(FListItem);
    // This is a view into FListItem, so that buffer must not be written again until the delimiter
    // has been used.
    Delimiter = FListItem;
  }
  TKVRValue& Result = *Token.Value();
  auto& Values = *static_cast<TKVRAggregateFunctionReferenceValue*>(Token.Value());
  const int32_t Quantifier = Token.TokenID();
  if (Quantifier == sqOrdered || Quantifier == sqDistinctOrdered) {
    // The second argument tells AddValue to refuse duplicates. For a plain ordered list the answer
    // does not matter, so it counts only when the list is distinct as well.
    if (!Values.AddValue(Value, Quantifier == sqDistinctOrdered) && Quantifier == sqDistinctOrdered) return;
    // A new value may belong in the middle, so the text is rebuilt from the stored values each
    // time and not appended to.
    Result.SetAsString(Values.GetValuesAsString(Delimiter));
    return;
  }
  if (Quantifier == sqDistinct && !Values.AddValue(Value, true)) return;
  // The first item gets no delimiter in front: a and b with the default delimiter give a and then
  // a,b.
  if (Result.Null()) {
    FListText.clear();
  } else {
    Result.AsString(FListText);
    FListText += Delimiter;
  }
  // The delimiter's text is read before the value's, which may reuse the same scratch.
  std::u16string Item = Value.AsString();
  // The length is checked in 64 bits and before the text grows, so a list that is too long raises
  // without being built.
  CheckBuiltLength(static_cast<uint64_t>(FListText.size()) + Item.size(), u"LIST");
  FListText += Item;
  Result.SetAsString(FListText);
}

// ---- Sub-queries ----

void TKVRLocalExprEvaluator::EvaluateInQuery(TKVRExprToken& ValueToken, int32_t PartialLength,
                                             TKVRExprToken& QueryToken, TKVRExprToken& InToken) {
  auto* Query = dynamic_cast<TKVRQueryValue*>(QueryToken.Value());
  // Without a query value there is no result to look in, and the answer is false.
  if (Query == nullptr) {
    InToken.Value()->SetAsBoolean(false);
    return;
  }
  TKVRValues& Keys = Query->SubQueryValues();
  // The elements of a row value are matched to the query's columns by position: (1, 2) puts 1 in
  // key 0 and 2 in key 1. A surplus on either side is ignored.
  if (ValueToken.TokenType() == ttROWVALUE) {
    for (int32_t I = 0; I < ValueToken.NumArguments() && I < Keys.Count(); ++I)
      if (TKVRExprToken* Element = ValueToken.ArgumentTokens(I)) Keys.Items(I)->Assign(*Element->Value());
  } else if (Keys.Count() > 0) {
    Keys.Items(0)->Assign(*ValueToken.Value());
  }
  // The keys filled above are what the query searches its own result for, so they have to be
  // complete before this call.
  InToken.Value()->SetAsBoolean(Query->LocateSubQueryValues(PartialLength, ValueToken.IgnoreCase()));
}

void TKVRLocalExprEvaluator::EvaluateExists(TKVRExprToken& QueryToken, TKVRExprToken& ExistsToken) {
  // Counts the rows of a result that is already there and runs nothing, so the query has to be
  // executed before.
  auto* Query = dynamic_cast<TKVRQueryValue*>(QueryToken.Value());
  ExistsToken.Value()->SetAsBoolean(Query != nullptr && Query->ResultRowCount() > 0);
}

// ---- Text search ----

namespace {

// The table or view a catalog column belongs to.
TKVRVirtualTable* TableOfColumn(TKVRConfigObject* Column) {
  // Starts at the column's parent and climbs until it meets a table or view. A null column ends
  // the walk at once.
  for (TKVRConfigObject* Parent = Column != nullptr ? Column->Parent() : nullptr; Parent != nullptr;
       Parent = Parent->Parent())
    if (auto* Table = dynamic_cast<TKVRVirtualTable*>(Parent)) return Table;
  return nullptr;
}

// A word of the column the search word matches: as a pattern when the search holds wildcards,
// else by lookup, a trailing asterisk making it a prefix lookup.
bool MatchesAnyWord(const TKVRWordList& ColumnWords, const std::u16string& SearchWord, bool Wildcards,
                    int32_t Collation) {
  // A pattern has to be tried against the column's words one by one, whereas plain words go
  // through the list's own search.
  if (Wildcards) {
    for (int32_t I = 0; I < ColumnWords.NumWords(); ++I)
      if (MatchesWildcard(Collation, ColumnWords.Words(I)->Value(), SearchWord, 0, 0, u'*')) return true;
    return false;
  }
  std::u16string_view Word = SearchWord;
  if (!Word.empty() && Word.back() == u'*') {
    while (!Word.empty() && Word.back() == u'*') Word.remove_suffix(1);
    // The asterisks are cut off and the remaining length is passed along: data* looks up data and
    // compares 4 characters.
    return ColumnWords.Search(Word, static_cast<int32_t>(Word.size()));
  }
  return ColumnWords.Search(Word);
}

}  // namespace

TKVRCatalogIndex* TKVRLocalExprEvaluator::TextIndexOfColumn(TKVRExprToken& ColumnToken) {
  TKVRVirtualTable* Table = FindColumnTable(ColumnToken);
  if (Table == nullptr) return nullptr;
  auto* Column = static_cast<TKVRCatalogColumn*>(Table->Columns().FindByName(ColumnToken.Name(), false));
  // A column of a view is traced to the column it comes from, because the index belongs to the
  // base table.
  TKVRCatalogColumn* Base = Column != nullptr ? Column->BaseColumn() : nullptr;
  TKVRVirtualTable* BaseTable = TableOfColumn(Base);
  if (BaseTable == nullptr || !BaseTable->IsBaseTable()) return nullptr;
  // The index is looked up for the base column under the reference's collation.
  FTextSearchProbe.SetName(Base->Name());
  // The probe token is a member that is reused, so name and collation both have to be set before
  // each lookup.
  FTextSearchProbe.SetCollation(ColumnToken.Collation());
  const int32_t Number = BaseTable->Indexes().GetTextIndexNumberForToken(&FTextSearchProbe);
  // A negative number means that no text index fits the column, and the search then finds nothing.
  return Number >= 0 ? BaseTable->Indexes().GetIndex(Number) : nullptr;
}

void TKVRLocalExprEvaluator::EvaluateTextSearch(TKVRExprToken& ColumnToken, TKVRExprToken& SearchToken,
                                                TKVRExprToken& ContainsToken, bool Any) {
  TKVRValue& Result = *ContainsToken.Value();
  // Set first, so that the early returns for a missing index or an empty search text leave false
  // and not the answer of the previous row.
  Result.SetAsBoolean(false);
  TKVRCatalogIndex* Index = TextIndexOfColumn(ColumnToken);
  if (Index == nullptr) return;
  SearchToken.Value()->AsString(FListItem);
  // Search text and column text are split into words by the same index; the second argument tells
  // the search side from the column side.
  std::unique_ptr<TKVRWordList> SearchWords = Index->BuildWordList(FListItem, true);
  if (SearchWords == nullptr || SearchWords->NumWords() == 0) return;
  // When all words are required the answer starts as true and the first miss turns it over; with
  // any it starts as false and the first hit does. For red car against red bus, any stops at red
  // with true and all stops at car with false.
  if (!Any) Result.SetAsBoolean(true);
  if (ColumnToken.Value() == nullptr) AllocateTokenValue(ColumnToken);
  ColumnToken.Value()->AsString(FListText);
  std::unique_ptr<TKVRWordList> ColumnWords = Index->BuildWordList(FListText, false);
  const bool Wildcards = SearchWords->ContainsWildcardWords();
  const int32_t Collation =
      Index->IndexColumns().Count() > 0 ? Index->IndexColumns().GetIndexColumn(0)->Collation() : 0;
  for (int32_t I = 0; I < SearchWords->NumWords(); ++I) {
    const bool Matched = MatchesAnyWord(*ColumnWords, SearchWords->Words(I)->Value(), Wildcards, Collation);
    if (!Any && !Matched) {
      Result.SetAsBoolean(false);
      return;
    }
    if (Any && Matched) {
      Result.SetAsBoolean(true);
      return;
    }
  }
}

void TKVRLocalExprEvaluator::EvaluateContains(TKVRExprToken& ColumnToken, TKVRExprToken& SearchToken,
                                              TKVRExprToken& ContainsToken) {
  EvaluateTextSearch(ColumnToken, SearchToken, ContainsToken, false);
}

void TKVRLocalExprEvaluator::EvaluateContainsAny(TKVRExprToken& ColumnToken, TKVRExprToken& SearchToken,
                                                 TKVRExprToken& ContainsToken) {
  EvaluateTextSearch(ColumnToken, SearchToken, ContainsToken, true);
}

// ---- Statement values ----

void TKVRStatementValue::RaiseCursorError(std::u16string_view CursorName, std::u16string_view Detail, int32_t Line,
                                          int32_t Column) {
  // The position goes into the message text and also into the exception's own fields.
  throw EKVRException(KVR_ERROR_CURSOR, FormatString(SKVRErrorCursorAt, CursorName, Line, Column, Detail), Line,
                      Column);
}

void TKVRStatementValue::RaiseColumnCountError(std::u16string_view CursorName, std::u16string_view Kind, int32_t Line,
                                               int32_t Column) {
  RaiseCursorError(CursorName, FormatString(SKVRCursorColumnCount, Kind), Line, Column);
}

void TKVRStatementValue::CheckActiveRow(std::u16string_view CursorName, int32_t Line, int32_t Column) {
  // The open check comes first, since the line after it dereferences the result cursor.
  CheckCursorOpen(CursorName, Line, Column);
  TKVRCursor& Cursor = *ResultCursor();
  // Before the first row and after the last there is no row to fetch from or change.
  if (Cursor.BoF() || Cursor.EoF()) RaiseCursorError(CursorName, SKVRCursorNoActiveRow, Line, Column);
}

// ---- Statement and cursor references ----

TKVRStatementValue& TKVRLocalExprEvaluator::ReferencedStatementValue(TKVRExprToken& Reference) {
  TKVRExprToken* Source = Reference.SourceToken();
  // A cursor reference points at its declaration, whose FOR statement holds the value.
  if (Source != nullptr && Source->TokenType() == ttCURSOR) Source = ArgumentOrNull(*Source, 1);
  if (Source == nullptr || Source->TokenType() != ttSTATEMENT) RaiseNoHandler(Reference);
  // The statement may not have been used yet, in which case its value is made here, so a reference
  // does not depend on an earlier run.
  if (Source->Value() == nullptr) AllocateTokenValue(*Source);
  auto* Value = dynamic_cast<TKVRStatementValue*>(Source->Value());
  if (Value == nullptr) RaiseNoHandler(Reference);
  return *Value;
}

// ---- Function hooks ----

void TKVRLocalExprEvaluator::EvaluateErrorFunction(TKVRExprToken& Token) {
  // Reads the copy the block runner keeps. It stays readable after the handler has ended, until
  // the outermost block is over; without an error the answers are 0 and an empty text.
  const EKVRException* Error = FContext->CurException();
  if (Token.TokenOperator() == toERRORCODE)
    Token.Value()->SetAsInteger(Error != nullptr ? Error->ErrorCode() : 0);
  else
    Token.Value()->SetAsString(Error != nullptr ? Error->ErrorMsg() : std::u16string());
}

void TKVRLocalExprEvaluator::EvaluateAborted(TKVRExprToken& Token) { Token.Value()->SetAsBoolean(FContext->Aborted()); }

void TKVRLocalExprEvaluator::EvaluateCursorFunction(TKVRExprToken& Token) {
  TKVRExprToken* CursorToken = ArgumentOrNull(Token, 0);
  if (CursorToken == nullptr) return;
  TKVRStatementValue* Statement = &ReferencedStatementValue(*CursorToken);
  // Raises when the cursor is not open, which is what allows the next line to dereference it.
  Statement->CheckCursorOpen(CursorToken->Name(), Token.Line(), Token.Col());
  TKVRCursor& Cursor = *Statement->ResultCursor();
  TKVRValue& Result = *Token.Value();
  switch (Token.TokenOperator()) {
    case toBOF:
      Result.SetAsBoolean(Cursor.BoF());
      break;
    case toEOF:
      Result.SetAsBoolean(Cursor.EoF());
      break;
    case toCOLCOUNT:
      Result.SetAsInteger(Cursor.CursorColumns().Count());
      break;
    case toCOLNAME: {
      TKVRExprToken* Number = ArgumentOrNull(Token, 1);
      // Columns are numbered from 1, so 0 stands for a missing or NULL number. With three columns,
      // 1 reads item 0 and 3 reads item 2, while 0 and 4 give an empty name.
      int32_t N = 0;
      if (Number != nullptr) {
        EvaluateToken(*Number);
        if (!Number->Value()->Null()) N = Number->Value()->AsInteger();
      }
      Result.SetAsString(N >= 1 && N <= Cursor.CursorColumns().Count() ? Cursor.CursorColumns().Items(N - 1)->Name()
                                                                       : std::u16string());
      break;
    }
    case toROWCOUNT:
      Result.SetAsInteger(Cursor.RowCount());
      break;
    case toSENSITIVE:
      Result.SetAsBoolean(Statement->LiveResult());
      break;
    default:
      break;
  }
}

void TKVRLocalExprEvaluator::EvaluateStatementFunction(TKVRExprToken& Token) {
  TKVRExprToken* StatementToken = ArgumentOrNull(Token, 0);
  if (StatementToken == nullptr) return;
  TKVRStatementValue* Statement = &ReferencedStatementValue(*StatementToken);
  // The results below have a meaning only for a prepared statement, so anything else is refused
  // first.
  Statement->CheckPrepared(Token.Line(), Token.Col());
  if (Token.TokenOperator() == toROWSAFFECTED)
    Token.Value()->SetAsInteger(Statement->RowsAffected());
  else
    Token.Value()->SetAsBoolean(Statement->StmtResult());
}

void TKVRLocalExprEvaluator::EvaluateCardinality(TKVRExprToken& Token) {
  TKVRExprToken* ArrayToken = ArgumentOrNull(Token, 0);
  if (ArrayToken == nullptr) return;
  // The evaluated argument is either a reference to an array or the declared array itself; the two
  // classes are tried in turn. For any other value the result is left untouched.
  EvaluateToken(*ArrayToken);
  if (auto* Array = dynamic_cast<TKVRArrayValuesReferenceValue*>(ArrayToken->Value()))
    Token.Value()->SetAsInteger(Array->Cardinality());
  else if (auto* Declared = dynamic_cast<TKVRArrayValuesValue*>(ArrayToken->Value()))
    Token.Value()->SetAsInteger(Declared->Cardinality());
}

void TKVRLocalExprEvaluator::EvaluateCurrentComputer(TKVRExprToken& Token) {
  Token.Value()->SetAsString(Environment().ComputerName());
}

void TKVRLocalExprEvaluator::EvaluateCurrentDatabase(TKVRExprToken& Token) {
  TKVREvaluatorDatabase* Database = FContext->CurrentDatabaseManager();
  Token.Value()->SetAsString(Database != nullptr ? Database->EvaluatorDatabaseName() : std::u16string());
}

void TKVRLocalExprEvaluator::EvaluateCurrentSessionID(TKVRExprToken& Token) {
  TKVREvaluatorDatabase* Database = FContext->CurrentDatabaseManager();
  // Without a current database there is no session to ask, and the answer is 0.
  Token.Value()->SetAsInteger(Database != nullptr ? Database->EvaluatorSession().Handle() : 0);
}

void TKVRLocalExprEvaluator::EvaluateCurrentUser(TKVRExprToken& Token) {
  TKVREvaluatorDatabase* Database = FContext->CurrentDatabaseManager();
  Token.Value()->SetAsString(Database != nullptr ? Database->EvaluatorSession().GetCurrentUserName()
                                                 : std::u16string());
}

void TKVRLocalExprEvaluator::EvaluateCurrentVersion(TKVRExprToken& Token) {
  Token.Value()->SetAsCurrency(KVRCurrentVersion);
}

void TKVRLocalExprEvaluator::EvaluateInTransaction(TKVRExprToken& Token) {
  TKVRExprToken* NameToken = ArgumentOrNull(Token, 0);
  // With a table name the question is about that table, and an unknown name raises. Without one it
  // is about the whole current database.
  if (NameToken != nullptr) {
    Token.Value()->SetAsBoolean(FindNamedTable(*NameToken).ObjectState().Contains(osInTransaction));
    return;
  }
  TKVREvaluatorDatabase* Database = FContext->CurrentDatabaseManager();
  TKVRPrivilegedConfigObject* Object = Database != nullptr ? Database->EvaluatorDatabaseObject() : nullptr;
  Token.Value()->SetAsBoolean(Object != nullptr && Object->ObjectState().Contains(osInTransaction));
}

void TKVRLocalExprEvaluator::EvaluateLastIdentity(TKVRExprToken& Token) {
  TKVRExprToken* TableToken = ArgumentOrNull(Token, 0);
  TKVRExprToken* ColumnToken = ArgumentOrNull(Token, 1);
  if (TableToken == nullptr || ColumnToken == nullptr) return;
  TKVRVirtualTable& Table = FindNamedTable(*TableToken);
  EvaluateToken(*ColumnToken);
  // The column pointer is used without a test, so this lookup has to raise for an unknown name.
  // TextIndexOfColumn passes false for the same argument and does test for null.
  auto* Column = static_cast<TKVRCatalogColumn*>(Table.Columns().FindByName(ColumnToken->Value()->AsString(), true));
  Token.Value()->SetAsInteger(Column->LastValue());
}

void TKVRLocalExprEvaluator::EvaluateLoadingUpdates(TKVRExprToken& Token) {
  Token.Value()->SetAsBoolean(FContext->LoadingUpdates());
}

void TKVRLocalExprEvaluator::EvaluateOperation(TKVRExprToken& Token) {
  // Only the three row operations have a name; for any other operation type the value is left as
  // it was.
  switch (FContext->OperationType()) {
    case toInsertRow:
      Token.Value()->SetAsString(u"Insert");
      break;
    case toUpdateRow:
      Token.Value()->SetAsString(u"Update");
      break;
    case toDeleteRow:
      Token.Value()->SetAsString(u"Delete");
      break;
    default:
      break;
  }
}

}  // namespace kvr
