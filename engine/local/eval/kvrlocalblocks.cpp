// The block runner of the session's interpreter: blocks with their declarations, RETURN clause and
// FINALLY or EXCEPTION clause, statement lists, the loops, IF and CASE, and assignments. Transfers
// (LEAVE, ITERATE, RETRY, RAISE) travel outwards as returned tokens, not as exceptions.
#include <memory>
#include <string>

#include "engine/base/kvrerror.h"
#include "engine/local/eval/kvrlocaleval.h"
#include "engine/values/kvrexpr.h"
#include "engine/values/kvrvalue.h"

namespace kvr {

namespace {

// Reads a clause that may be left out: an index past the last argument gives nullptr, just as an
// empty slot does, so callers test one result for both cases. Only the upper bound is checked, so
// Index must not be negative.
TKVRExprToken* Slot(TKVRExprToken& Token, int32_t Index) {
  return Index < Token.NumArguments() ? Token.ArgumentTokens(Index) : nullptr;
}

// The clause kinds of a block's handler slot.
constexpr int32_t KVRFinallyClause = 0;
constexpr int32_t KVRExceptionClause = 1;

// The sensitivity of a declared cursor (its token ID) that asks for a copy of the result.
constexpr int32_t KVRInsensitiveCursor = 2;

// The routine a block belongs to: its nearest function, procedure or script ancestor.
TKVRExprToken* EnclosingRoutine(TKVRExprToken& Block) {
  // The walk starts at the parent and stops at the first match, so a block in a function nested in
  // a script belongs to the function.
  for (TKVRExprToken* Upper = Block.UpperToken(); Upper != nullptr; Upper = Upper->UpperToken())
    if (Upper->TokenType() == ttFUNCTION || Upper->TokenType() == ttPROCEDURE || Upper->TokenType() == ttSCRIPT)
      return Upper;
  // With no routine above it, ExecuteBlock still evaluates a RETURN expression, but stores the
  // value nowhere and starts no transfer.
  return nullptr;
}

// A missing or NULL value counts as not true, so a NULL condition ends a WHILE, skips an IF branch
// and keeps a REPEAT going.
bool IsTrue(TKVRExprToken& Condition) {
  TKVRValue* Value = Condition.Value();
  return Value != nullptr && !Value->Null() && Value->AsBoolean();
}

}  // namespace

// Called by FillTables, so these entries are in place before the installer runs. IF and CASE share
// ExecuteBranches because both hold a list of conditions beside a list of bodies.
void TKVRLocalExprEvaluator::FillBlockHandlers() {
  using E = TKVRLocalExprEvaluator;
  SetBlockHandler(&E::ExecuteBlockHandler);
  SetControlHandler(toLOOP, &E::ExecuteLoop);
  SetControlHandler(toWHILE, &E::ExecuteWhile);
  SetControlHandler(toREPEAT, &E::ExecuteRepeat);
  SetControlHandler(toIF, &E::ExecuteBranches);
  SetControlHandler(toCASE, &E::ExecuteBranches);
  SetControlHandler(toSET, &E::ExecuteSet);
  SetControlHandler(toSETLOGMSG, &E::ExecuteSetLogMessage);
  SetControlHandler(toSETSTATUSMSG, &E::ExecuteSetStatusMessage);
  SetControlHandler(toSETPROGRESS, &E::ExecuteSetProgress);
}

// ---- Blocks ----

TKVRExprToken* TKVRLocalExprEvaluator::ExecuteBlock(TKVRExprToken& Block) {
  // A block's slots are fixed: 0 declarations, 1 statements, 2 RETURN clause, 3 handler. As there
  // is one handler slot, told apart by its token ID, a block has a FINALLY or an EXCEPTION clause,
  // not both.
  TKVRExprToken* Declarations = Slot(Block, 0);
  TKVRExprToken* Statements = Slot(Block, 1);
  TKVRExprToken* ReturnClause = Slot(Block, 2);
  TKVRExprToken* Handler = Slot(Block, 3);
  const bool HasFinally = Handler != nullptr && Handler->TokenID() == KVRFinallyClause;
  const bool HasException = Handler != nullptr && Handler->TokenID() == KVRExceptionClause;

  // Raised before the outer try, so that LeaveBlock on the normal path and on the failing path
  // takes back exactly one level.
  ++FBlockDepth;
  TKVRExprToken* Result = nullptr;
  try {
    DeclareVariables(Declarations);
    try {
      try {
        bool RaiseCurrent = false;
        if (Statements != nullptr) Result = ExecuteStatementList(*Statements, RaiseCurrent);
        // A RAISE without a code is thrown here, inside the innermost try, so that this block's
        // own FINALLY or EXCEPTION clause still sees it.
        if (RaiseCurrent) RaiseCurrentException();
        // RETURN is evaluated only when the statements ran out without a pending transfer and
        // nobody stopped the run. A LEAVE to an outer loop therefore skips it.
        if (Result == nullptr && ReturnClause != nullptr && FContext->EvaluationState() != esStop)
          if (TKVRExprToken* Expression = Slot(*ReturnClause, 0)) {
            EvaluateStep(*Expression);
            TKVRExprToken* Routine = EnclosingRoutine(Block);
            // Slot 2 of the routine is its own return clause, and slot 0 of that the token whose
            // value receives the result. A routine without one just has the expression evaluated.
            TKVRExprToken* Returns = Routine != nullptr ? Slot(*Routine, 2) : nullptr;
            TKVRExprToken* Target = Returns != nullptr ? Slot(*Returns, 0) : nullptr;
            if (Target != nullptr && Expression->Value() != nullptr) {
              if (Target->Value() == nullptr) AllocateTokenValue(*Target);
              Target->Value()->Assign(*Expression->Value());
            }
            // A RETURN in a branch or nested block leaves the routine: it travels out like a LEAVE
            // that no statement on the way claims.
            if (Routine != nullptr && Block.UpperToken() != Routine) Result = ReturnClause;
          }
      } catch (...) {
        // The FINALLY statements run after a failure too; the error then travels on.
        if (HasFinally) {
          // Both the flag and any transfer of these statements are dropped here, because the error
          // under way goes on. An error thrown by the FINALLY statements themselves replaces it.
          bool Ignored = false;
          ExecuteStatementList(*Handler, Ignored);
        }
        throw;
      }
      // This run stands outside the innermost try: a failure in it would otherwise be caught there
      // and run the FINALLY statements a second time.
      if (HasFinally) {
        bool Ignored = false;
        // A transfer of the FINALLY statements wins; otherwise the block's own goes on outwards.
        if (TKVRExprToken* Transfer = ExecuteStatementList(*Handler, Ignored)) Result = Transfer;
      }
    } catch (const EKVRException& Error) {
      // Only an EKVRException reaches the EXCEPTION clause. Other exceptions, such as
      // std::bad_alloc, pass to the outer catch, which cleans up and lets them travel on.
      if (!HasException) throw;
      // The error has to be in the context before the handler statements run, since the error
      // functions and a RAISE without a code read it from there.
      KeepCaughtError(Error);
      bool RaiseCurrent = false;
      Result = ExecuteStatementList(*Handler, RaiseCurrent);
      // Rethrows the object being handled, so code, message, line and column stay those of the
      // first failure.
      if (RaiseCurrent) throw;
    }
  } catch (...) {
    // The values set aside by the declarations sit on a stack shared with outer blocks, so they
    // are taken back on the failing path as well.
    UndeclareVariables(Declarations);
    LeaveBlock();
    throw;
  }
  UndeclareVariables(Declarations);
  LeaveBlock();
  return Result;
}

void TKVRLocalExprEvaluator::KeepCaughtError(const EKVRException& Error) {
  // The thrown object dies with its handler, the context's pointer must not. The last copy is reused
  // when only this context can point at it (a loop catching again), else a new one is kept.
  auto Copy = std::make_unique<EKVRException>(Error.ErrorCode(), Error.ErrorMsg(), Error.ErrorLine(), Error.ErrorColumn());
  // While another context is current the addresses differ, so a further copy is added and the
  // pointer held by the context set aside stays valid. A loop that catches 1000 errors in one
  // context keeps replacing the same copy.
  if (!FCaughtErrors.empty() && FCaughtContext == FContext.get() && FContext->CurException() == FCaughtErrors.back().get())
    FCaughtErrors.back() = std::move(Copy);
  else
    FCaughtErrors.push_back(std::move(Copy));
  FCaughtContext = FContext.get();
  // This must follow the store above: when the last copy was replaced, the context still points at
  // the one just destroyed.
  FContext->SetCurException(FCaughtErrors.back().get());
}

void TKVRLocalExprEvaluator::LeaveBlock() {
  // Going from depth 2 to 1 keeps the copies, so an error caught in an inner block can still be
  // read in the outer one afterwards. Going from 1 to 0 frees them.
  if (--FBlockDepth > 0) return;
  // The outermost block is over: the caught errors' copies go, and the context no longer points at one.
  for (const auto& Copy : FCaughtErrors)
    if (FContext->CurException() == Copy.get()) FContext->SetCurException(nullptr);
  FCaughtErrors.clear();
  FCaughtContext = nullptr;
}

TKVRExprToken* TKVRLocalExprEvaluator::ExecuteStatementList(TKVRExprToken& Clause, bool& RaiseCurrent) {
  RaiseCurrent = false;
  TKVRExprToken* Result = nullptr;
  // The clause hangs directly under its block, so a transfer whose source token is this owner
  // names the block itself and ends here.
  TKVRExprToken* Owner = Clause.UpperToken();
  for (int32_t I = 0; I < Clause.NumArguments(); ++I) {
    TKVRExprToken* Statement = Clause.ArgumentTokens(I);
    if (Statement == nullptr) continue;
    Result = Statement->TokenType() == ttBLOCK ? ExecuteBlock(*Statement) : ExecuteControl(*Statement);
    // A stop wins over everything below: a pending RAISE is not thrown and a transfer is not
    // claimed.
    if (FContext->EvaluationState() == esStop) return Result;
    if (Result == nullptr) continue;
    // A claimed transfer is cleared but the loop is still left, so LEAVE and ITERATE naming a
    // block both skip the rest of its list. RETRY also leaves a mark in the context for whoever
    // runs the code.
    if (Result->SourceToken() != nullptr && Result->SourceToken() == Owner) {
      if (Result->TokenOperator() == toRETRY) FContext->SetRetryAfterException(true);
      Result = nullptr;
    }
    break;
  }
  // With a code, RAISE throws a new error from here. Without one it sets RaiseCurrent if there is
  // a caught error, and the caller throws; with neither, the token goes on outwards.
  if (Result != nullptr && Result->TokenOperator() == toRAISE) {
    TKVRExprToken* Code = Slot(*Result, 0);
    if (Code != nullptr) {
      EvaluateToken(*Code);
      TKVRExprToken* Message = Slot(*Result, 1);
      std::u16string Text;
      if (Message != nullptr) {
        EvaluateToken(*Message);
        if (Message->Value() != nullptr && !Message->Value()->Null()) Text = Message->Value()->AsString();
      }
      // The error carries the position of the RAISE token. A missing or NULL message leaves the
      // text empty.
      throw EKVRException(Code->Value()->AsInteger(), std::move(Text), Result->Line(), Result->Col());
    }
    if (FContext->CurException() != nullptr) RaiseCurrent = true;
  }
  return Result;
}

void TKVRLocalExprEvaluator::RaiseCurrentException() {
  const EKVRException* Current = FContext->CurException();
  if (Current == nullptr) return;
  // A new object is thrown, so the copy the context points at stays owned by FCaughtErrors.
  throw EKVRException(Current->ErrorCode(), Current->ErrorMsg(), Current->ErrorLine(), Current->ErrorColumn());
}

// ---- Declarations ----

void TKVRLocalExprEvaluator::DeclareVariables(TKVRExprToken* Declarations) {
  if (Declarations == nullptr) return;
  for (int32_t I = 0; I < Declarations->NumArguments(); ++I) {
    TKVRExprToken* Declare = Declarations->ArgumentTokens(I);
    TKVRExprToken* Names = Declare != nullptr ? Slot(*Declare, 0) : nullptr;
    if (Names == nullptr || Names->NumArguments() == 0 || Names->ArgumentTokens(0) == nullptr) continue;
    // The first name decides the kind for the whole declaration.
    const TKVRTokenType Kind = Names->ArgumentTokens(0)->TokenType();
    if (Kind == ttCURSOR) {
      // The cursor lives in the value of the statement it is FOR; only an INSENSITIVE cursor asks
      // for a copy of its result.
      TKVRExprToken* Cursor = Names->ArgumentTokens(0);
      if (TKVRExprToken* For = Slot(*Cursor, 1)) {
        // Sets aside the value of an outer activation of the same code, so that a recursive call
        // gets a cursor of its own. UndeclareVariables takes it back.
        PushTokenValue(*For);
        EvaluateToken(*For);
        if (auto* Statement = dynamic_cast<TKVRStatementValue*>(For->Value()))
          Statement->SetWantLiveResult(Cursor->TokenID() != KVRInsensitiveCursor);
      }
      continue;
    }
    TKVRExprToken* Default = Kind == ttVARIABLE || Kind == ttARRAY ? Slot(*Declare, 3) : nullptr;
    if (Kind == ttARRAY)
      if (TKVRExprToken* Cardinality = Slot(*Declare, 2)) EvaluateToken(*Cardinality);
    // Evaluated once, before the names get new values. DECLARE with two names and one default
    // gives both the same value.
    if (Default != nullptr) EvaluateToken(*Default);
    for (int32_t N = 0; N < Names->NumArguments(); ++N) {
      TKVRExprToken* Name = Names->ArgumentTokens(N);
      if (Name == nullptr) continue;
      // After the old value is set aside the token has none, and EvaluateToken has to make a new
      // one, since the lines below use it untested.
      PushTokenValue(*Name);
      EvaluateToken(*Name);
      if (Kind != ttVARIABLE) continue;
      if (Default != nullptr)
        Name->Value()->Assign(*Default->Value());
      else
        Name->Value()->SetNull(true);
    }
  }
}

void TKVRLocalExprEvaluator::UndeclareVariables(TKVRExprToken* Declarations) {
  if (Declarations == nullptr) return;
  // The walk runs backwards because the value stack returns the last value pushed: names A and B
  // go on as A, B and come off as B, A.
  for (int32_t I = Declarations->NumArguments() - 1; I >= 0; --I) {
    TKVRExprToken* Declare = Declarations->ArgumentTokens(I);
    TKVRExprToken* Names = Declare != nullptr ? Slot(*Declare, 0) : nullptr;
    // This test has to skip the same declarations as the one in DeclareVariables; otherwise pops
    // and pushes no longer pair up and tokens receive each other's values.
    if (Names == nullptr || Names->NumArguments() == 0 || Names->ArgumentTokens(0) == nullptr) continue;
    if (Names->ArgumentTokens(0)->TokenType() == ttCURSOR) {
      TKVRExprToken* Cursor = Names->ArgumentTokens(0);
      TKVRExprToken* For = Slot(*Cursor, 1);
      if (For == nullptr) continue;
      if (Slot(*Cursor, 0) == nullptr) {
        PopTokenValue(*For);
        continue;
      }
      // WITH RETURN: the open result outlives the block, for the routine's caller to take. Only an
      // outer activation of the same code (which has a value of its own to get back) keeps its own.
      std::unique_ptr<TKVRValue> Current = For->ReleaseValue();
      PopTokenValue(*For);
      if (For->Value() == nullptr) For->SetValue(std::move(Current));
      continue;
    }
    for (int32_t N = Names->NumArguments() - 1; N >= 0; --N)
      if (TKVRExprToken* Name = Names->ArgumentTokens(N)) PopTokenValue(*Name);
  }
}

// ---- Loops and branches ----

TKVRExprToken* TKVRLocalExprEvaluator::ExecuteLoop(TKVRExprToken& Token) {
  TKVRExprToken* Body = Slot(Token, 0);
  if (Body == nullptr) return nullptr;
  for (;;) {
    TKVRExprToken* Result = ExecuteBlock(*Body);
    if (FContext->EvaluationState() == esStop) return Result;
    if (Result == nullptr) continue;
    // A transfer aimed at another statement goes outwards untouched. One aimed at this loop is
    // used up here: ITERATE starts the next round, anything else ends the loop.
    if (Result->SourceToken() != &Token) return Result;
    if (Result->TokenOperator() != toITERATE) return nullptr;
  }
}

TKVRExprToken* TKVRLocalExprEvaluator::ExecuteWhile(TKVRExprToken& Token) {
  TKVRExprToken* Condition = Slot(Token, 0);
  TKVRExprToken* Body = Slot(Token, 1);
  if (Condition == nullptr) return nullptr;
  for (;;) {
    // ExecuteControl does not announce a WHILE as a whole, so each test of the condition is
    // announced here as a step of its own.
    EvaluateStep(*Condition);
    if (FContext->EvaluationState() == esStop || !IsTrue(*Condition)) return nullptr;
    if (Body == nullptr) continue;
    TKVRExprToken* Result = ExecuteBlock(*Body);
    if (FContext->EvaluationState() == esStop) return Result;
    if (Result == nullptr) continue;
    if (Result->SourceToken() != &Token) return Result;
    if (Result->TokenOperator() != toITERATE) return nullptr;
  }
}

TKVRExprToken* TKVRLocalExprEvaluator::ExecuteRepeat(TKVRExprToken& Token) {
  TKVRExprToken* Body = Slot(Token, 0);
  TKVRExprToken* Until = Slot(Token, 1);
  for (;;) {
    TKVRExprToken* Result = Body != nullptr ? ExecuteBlock(*Body) : nullptr;
    if (FContext->EvaluationState() == esStop) return Result;
    if (Result != nullptr) {
      if (Result->SourceToken() != &Token) return Result;
      // ITERATE goes straight to the next run of the body, without testing the UNTIL condition.
      if (Result->TokenOperator() == toITERATE) continue;
      return nullptr;
    }
    if (Until == nullptr) return nullptr;
    EvaluateStep(*Until);
    if (FContext->EvaluationState() == esStop || IsTrue(*Until)) return nullptr;
  }
}

TKVRExprToken* TKVRLocalExprEvaluator::ExecuteBranches(TKVRExprToken& Token) {
  TKVRExprToken* Conditions = Slot(Token, 0);
  TKVRExprToken* Bodies = Slot(Token, 1);
  if (Conditions == nullptr || Bodies == nullptr) return nullptr;
  // Conditions and bodies pair up by index and the first true one wins. An empty condition slot is
  // the ELSE: with conditions false, NULL and empty, indexes 0 and 1 are skipped and body 2 runs.
  for (int32_t I = 0; I < Conditions->NumArguments() && I < Bodies->NumArguments(); ++I) {
    TKVRExprToken* Condition = Conditions->ArgumentTokens(I);
    if (Condition != nullptr) {
      EvaluateStep(*Condition);
      if (FContext->EvaluationState() == esStop) return nullptr;
      if (!IsTrue(*Condition)) continue;
    }
    TKVRExprToken* Body = Bodies->ArgumentTokens(I);
    // The transfer of the chosen body is handed back as it is, so a LEAVE inside an IF reaches the
    // loop around it.
    return Body != nullptr ? ExecuteBlock(*Body) : nullptr;
  }
  return nullptr;
}

// ---- Assignments and messages ----

TKVRExprToken* TKVRLocalExprEvaluator::ExecuteSet(TKVRExprToken& Token) {
  // Each pair is stored before the next is evaluated, so a right side that reads an earlier target
  // sees its new value.
  for (int32_t I = 0; I < Token.NumArguments(); ++I) {
    TKVRExprToken* Pair = Token.ArgumentTokens(I);
    if (Pair == nullptr || Pair->LeftToken() == nullptr || Pair->RightToken() == nullptr) continue;
    EvaluateToken(*Pair->LeftToken());
    EvaluateToken(*Pair->RightToken());
    Pair->LeftToken()->Value()->Assign(*Pair->RightToken()->Value());
  }
  return nullptr;
}

TKVRExprToken* TKVRLocalExprEvaluator::ExecuteSetLogMessage(TKVRExprToken& Token) {
  TKVRExprToken* Text = Slot(Token, 0);
  if (Text == nullptr) return nullptr;
  // Evaluated even when nobody listens, so errors and side effects of the expression do not depend
  // on the listener.
  EvaluateToken(*Text);
  if (FContext->OnLogMessage) FContext->OnLogMessage(Text->Value()->AsString());
  return nullptr;
}

TKVRExprToken* TKVRLocalExprEvaluator::ExecuteSetStatusMessage(TKVRExprToken& Token) {
  TKVRExprToken* Text = Slot(Token, 0);
  if (Text == nullptr) return nullptr;
  EvaluateToken(*Text);
  if (FContext->OnStatusMessage) FContext->OnStatusMessage(Text->Value()->AsString());
  return nullptr;
}

TKVRExprToken* TKVRLocalExprEvaluator::ExecuteSetProgress(TKVRExprToken& Token) {
  TKVRExprToken* Percent = Slot(Token, 0);
  if (Percent == nullptr) return nullptr;
  EvaluateToken(*Percent);
  const int32_t PercentDone = Percent->Value()->AsInteger();
  if (FContext->OnProgress) {
    // Starts as true, so a listener that does not touch it lets the run go on; setting it to false
    // marks the run aborted.
    bool Continue = true;
    FContext->OnProgress(PercentDone, Continue);
    FContext->SetAborted(!Continue);
  }
  return nullptr;
}

}  // namespace kvr
