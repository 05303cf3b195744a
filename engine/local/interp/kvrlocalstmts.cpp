// The procedural statements that reach beyond the routine: CALL, dynamic statements (EXECUTE
// IMMEDIATE, PREPARE, EXECUTE, UNPREPARE), declared cursors (OPEN, FETCH, CLOSE, REFRESH and the
// positioned INSERT, UPDATE and DELETE), transactions, LOG ... EVENT, the cache sizes and USE. Cursors
// and statements are used through the statement values of their declarations; the database is the
// context's current one.
#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/eval/kvrlocaleval.h"
#include "engine/local/eval/kvrsessionservices.h"
#include "engine/values/kvrcursor.h"
#include "engine/values/kvrexpr.h"
#include "engine/values/kvrvalue.h"

namespace kvr {

namespace {

// An index past the last argument and an argument left empty both answer nullptr, so the handlers
// need one test for an absent clause.
TKVRExprToken* Slot(TKVRExprToken& Token, int32_t Index) {
  return Index < Token.NumArguments() ? Token.ArgumentTokens(Index) : nullptr;
}

// Messages about a text expression point at its first token.
TKVRExprToken& FirstTokenOf(TKVRExprToken& Expression) {
  // The parser's tree has the operator on top: for a + b the root is the plus, and the walk down
  // the left side ends at a, where the text begins.
  TKVRExprToken* First = &Expression;
  while (First->LeftToken() != nullptr) First = First->LeftToken();
  return *First;
}

// FETCH orientations (the token ID of the orientation clause).
constexpr int32_t foNone = 0;
constexpr int32_t foNext = 1;
constexpr int32_t foPrior = 2;
constexpr int32_t foFirst = 3;
constexpr int32_t foLast = 4;
// Only these two take a number, held in argument 0 of the orientation token.
constexpr int32_t foAbsolute = 5;
constexpr int32_t foRelative = 6;

// The cache kinds of SET ... CACHE TO (its token ID).
constexpr int32_t KVRStatementCacheKind = 2;
// A cache token with any other ID still has its size evaluated, but neither cache size changes.
constexpr int32_t KVRProcedureCacheKind = 8;

// The function code LOG ... EVENT writes and logs its failures under.
constexpr int32_t KVRFunctionLogEventStatement = 500;

}  // namespace

// ---- Handler table ----

void TKVRLocalExprEvaluator::FillStmtHandlers() {
  using E = TKVRLocalExprEvaluator;
  // Every handler entered here answers nullptr and reports failure by raising. A missing leading
  // operand mostly makes the statement do nothing.
  SetControlHandler(toCALL, &E::ExecuteCall);
  SetControlHandler(toEXECUTEIMMEDIATE, &E::ExecuteImmediate);
  SetControlHandler(toPREPARE, &E::ExecutePrepare);
  SetControlHandler(toEXECUTE, &E::ExecuteStatementVariable);
  SetControlHandler(toUNPREPARE, &E::ExecuteUnprepare);
  SetControlHandler(toOPEN, &E::ExecuteOpen);
  SetControlHandler(toCLOSE, &E::ExecuteClose);
  SetControlHandler(toREFRESH, &E::ExecuteRefresh);
  SetControlHandler(toFETCH, &E::ExecuteFetch);
  SetControlHandler(toINSERTCURSOR, &E::ExecuteCursorInsert);
  SetControlHandler(toUPDATECURSOR, &E::ExecuteCursorUpdate);
  SetControlHandler(toDELETECURSOR, &E::ExecuteCursorDelete);
  SetControlHandler(toCOMMIT, &E::ExecuteCommit);
  SetControlHandler(toROLLBACK, &E::ExecuteRollback);
  SetControlHandler(toSTARTTRANS, &E::ExecuteStartTransaction);
  SetControlHandler(toLOGEVENT, &E::ExecuteLogEvent);
  SetControlHandler(toSETCACHE, &E::ExecuteSetCache);
  SetControlHandler(toUSEDB, &E::ExecuteUse);
}

// The cast gives nullptr both when no database is current and when the current one is not a local
// one. RaiseNoHandler must not return, as the pointer is dereferenced right after it.
TKVRLocalDatabaseManager& TKVRLocalExprEvaluator::CurrentLocalDatabase(TKVRExprToken& Token) {
  auto* Database = dynamic_cast<TKVRLocalDatabaseManager*>(FContext->CurrentDatabaseManager());
  if (Database == nullptr) RaiseNoHandler(Token);
  return *Database;
}

// ---- Routines ----

TKVRExprToken* TKVRLocalExprEvaluator::ExecuteCall(TKVRExprToken& Token) {
  if (TKVRExprToken* Call = Slot(Token, 0)) ExecuteProcedureCall(*Call);
  return nullptr;
}

// ---- Dynamic statements ----

TKVRExprToken* TKVRLocalExprEvaluator::ExecuteImmediate(TKVRExprToken& Token) {
  TKVRExprToken* TextToken = Slot(Token, 0);
  if (TextToken == nullptr) return nullptr;
  TKVRExprToken* Using = Slot(Token, 1);
  // The position is taken from the text expression, not from the EXECUTE IMMEDIATE token, and
  // serves twice: it is handed to the preparation and it is where a failure is reported.
  const int32_t Line = FirstTokenOf(*TextToken).Line();
  const int32_t Column = FirstTokenOf(*TextToken).Col();
  EvaluateToken(*TextToken);
  const std::u16string Text = TextToken->Value()->AsString();
  // The USING arguments are evaluated ahead of the try block, so an error in one of them passes on
  // as it is and is not reported as an error of the dynamic statement.
  if (Using != nullptr) EvaluateArguments(*Using);
  try {
    TKVRLocalDatabaseManager& Database = CurrentLocalDatabase(Token);
    // The manager is a plain pointer that has to go back through FreeStatementManager on every
    // path. If the preparation itself raises, nothing was handed out and only the outer handlers
    // run.
    TKVRStatementManager* Manager = Database.PrepareStatement(Text, Line, Column);
    try {
      if (Using != nullptr) AssignInputParams(*Using, Manager->ParamValues());
      // The caller owns a query's cursor, and the cursor reads through the manager's executor. The
      // scope of Result ends with the inner block, so the cursor is freed before the manager on
      // success and on failure alike; the rows of a query are dropped.
      std::unique_ptr<TKVRCursor> Result(Manager->Execute());
      // Output values live in the manager's ParamValues, so they are copied back to the USING
      // arguments before the manager is freed.
      if (Using != nullptr) AssignOutputParams(*Using, Manager->ParamValues());
    } catch (...) {
      Database.FreeStatementManager(Manager);
      throw;
    }
    // This call stands after the inner block so that a failure while freeing does not lead to a
    // second free of the same manager. It is still inside the outer block and is reported like a
    // failed run.
    Database.FreeStatementManager(Manager);
  } catch (const EKVRAbortException&) {
    // A run stopped through progress stays the silent abort.
    throw;
  } catch (const std::exception& Error) {
    // Failures of finding the database, preparing, running, copying parameters and freeing all end
    // here and are raised anew at the start of the text expression.
    RaiseStatementError(Error, Line, Column);
  }
  return nullptr;
}

TKVRExprToken* TKVRLocalExprEvaluator::ExecutePrepare(TKVRExprToken& Token) {
  TKVRExprToken* Statement = Slot(Token, 0);
  TKVRExprToken* TextToken = Slot(Token, 1);
  if (Statement == nullptr || TextToken == nullptr) return nullptr;
  EvaluateToken(*TextToken);
  const std::u16string Text = TextToken->Value()->AsString();
  TKVRExprToken& First = FirstTokenOf(*TextToken);
  // The text is evaluated once, now; later changes to variables it was built from do not reach the
  // prepared statement. Errors get the position of the text, as in ExecuteImmediate.
  ReferencedStatementValue(*Statement).Prepare(Text, First.Line(), First.Col());
  return nullptr;
}

TKVRExprToken* TKVRLocalExprEvaluator::ExecuteStatementVariable(TKVRExprToken& Token) {
  TKVRExprToken* Statement = Slot(Token, 0);
  if (Statement == nullptr) return nullptr;
  TKVRExprToken* Using = Slot(Token, 1);
  if (Using != nullptr) EvaluateArguments(*Using);
  // The USING clause is passed as tokens whose values were just evaluated, nullptr when there is
  // none. The position is that of the EXECUTE token, since the text may have been prepared
  // elsewhere.
  ReferencedStatementValue(*Statement).Execute(Using, Token.Line(), Token.Col());
  return nullptr;
}

TKVRExprToken* TKVRLocalExprEvaluator::ExecuteUnprepare(TKVRExprToken& Token) {
  if (TKVRExprToken* Statement = Slot(Token, 0)) ReferencedStatementValue(*Statement).UnPrepare();
  return nullptr;
}

// ---- Declared cursors ----

TKVRExprToken* TKVRLocalExprEvaluator::ExecuteOpen(TKVRExprToken& Token) {
  TKVRExprToken* Cursor = Slot(Token, 0);
  if (Cursor == nullptr) return nullptr;
  TKVRExprToken* Using = Slot(Token, 1);
  if (Using != nullptr) EvaluateArguments(*Using);
  // OPEN takes the same path as EXECUTE of a statement variable. The cursor this leaves in the
  // statement value is the one FETCH, REFRESH and the positioned statements work on.
  ReferencedStatementValue(*Cursor).Execute(Using, Token.Line(), Token.Col());
  return nullptr;
}

TKVRExprToken* TKVRLocalExprEvaluator::ExecuteClose(TKVRExprToken& Token) {
  if (TKVRExprToken* Cursor = Slot(Token, 0)) ReferencedStatementValue(*Cursor).CloseResult(true);
  return nullptr;
}

TKVRExprToken* TKVRLocalExprEvaluator::ExecuteRefresh(TKVRExprToken& Token) {
  TKVRExprToken* Cursor = Slot(Token, 0);
  if (Cursor == nullptr) return nullptr;
  TKVRStatementValue& Value = ReferencedStatementValue(*Cursor);
  // The check has to come before ResultCursor is dereferenced; it raises for a cursor that is not
  // open.
  Value.CheckCursorOpen(Cursor->Name(), Token.Line(), Token.Col());
  Value.ResultCursor()->Refresh();
  return nullptr;
}

namespace {

// The cursor column a pair of a cursor statement names: by the name its left side evaluates to, or
// the column at Position without one. Error 401 for an unknown name; nullptr past the last column.
TKVRCursorColumn* PairColumn(TKVRLocalExprEvaluator& Evaluator, TKVRCursor& Cursor, TKVRExprToken& Pair,
                             int32_t Position) {
  if (TKVRExprToken* Name = Pair.LeftToken()) {
    Evaluator.EvaluateToken(*Name);
    return Cursor.CursorColumns().FindByName(Name->Value()->AsString(), true);
  }
  // Position counts all pairs, named ones included: if the first pair is named and the second is
  // not, the second takes cursor column 1, whichever column the first one named.
  return Position < Cursor.CursorColumns().Count() ? Cursor.CursorColumns().Items(Position) : nullptr;
}

// The row buffer's value of the table column a cursor column shows.
TKVRValue& ColumnValue(TKVRCursorRow& Row, TKVRCursorColumn& Column) {
  // The row buffer is laid out by table column, not by cursor column. If cursor column 0 shows the
  // table column at position 3, the value is item 3 of the row.
  return *Row.Values().Items(Column.SourceColumn()->Position());
}

}  // namespace

TKVRExprToken* TKVRLocalExprEvaluator::ExecuteFetch(TKVRExprToken& Token) {
  TKVRExprToken* Orientation = Slot(Token, 0);
  TKVRExprToken* CursorRef = Slot(Token, 1);
  TKVRExprToken* Pairs = Slot(Token, 2);
  if (CursorRef == nullptr) return nullptr;
  TKVRStatementValue& Value = ReferencedStatementValue(*CursorRef);
  const std::u16string& Name = CursorRef->Name();
  Value.CheckCursorOpen(Name, Token.Line(), Token.Col());
  TKVRCursor& Cursor = *Value.ResultCursor();
  const int32_t Kind = Orientation != nullptr ? Orientation->TokenID() : foNone;
  // A missing or NULL number leaves 0: FETCH RELATIVE then stays on its row, and FETCH ABSOLUTE
  // asks for sequence number 0.
  int32_t Count = 0;
  if (Kind == foAbsolute || Kind == foRelative) {
    TKVRExprToken* Number = Orientation != nullptr ? Slot(*Orientation, 0) : nullptr;
    if (Number != nullptr) {
      EvaluateToken(*Number);
      if (!Number->Value()->Null()) Count = Number->Value()->AsInteger();
    }
  }
  switch (Kind) {
    case foNext:
      Cursor.Next();
      break;
    case foPrior:
      Cursor.Prior();
      break;
    case foFirst:
      Cursor.First();
      break;
    case foLast:
      Cursor.Last();
      break;
    case foAbsolute:
      Cursor.SetToSequenceNumber(Count);
      break;
    case foRelative:
      // At most one of the two loops runs, by the sign of Count. RELATIVE -2 skips this one and
      // calls Prior twice, -2 to -1 to 0; either loop stops early at its end of the rows, without
      // an error.
      for (; Count > 0 && !Cursor.EoF(); --Count) Cursor.Next();
      for (; Count < 0 && !Cursor.BoF(); ++Count) Cursor.Prior();
      break;
    // Without an orientation the cursor does not move, and the row it stands on is read.
    default:
      break;
  }
  TKVRCursorRow& Row = *Value.ResultCursorRow();
  // The row is read into the statement value's own buffer even when there is no target list. The
  // move above must come first, as this reads the row at the current position.
  Cursor.GetCurrentRow(Row, false);
  if (Pairs == nullptr) return nullptr;
  for (int32_t I = 0; I < Pairs->NumArguments(); ++I) {
    TKVRExprToken* Pair = Pairs->ArgumentTokens(I);
    TKVRExprToken* Target = Pair != nullptr ? Pair->RightToken() : nullptr;
    if (Target == nullptr) TKVRStatementValue::RaiseColumnCountError(Name, u"FETCH", Token.Line(), Token.Col());
    TKVRCursorColumn* Column = PairColumn(*this, Cursor, *Pair, I);
    // Targets are filled one by one, so with three unnamed targets and two columns the first two
    // are already assigned when the third raises this error.
    if (Column == nullptr) TKVRStatementValue::RaiseColumnCountError(Name, u"FETCH", Token.Line(), Token.Col());
    // Evaluation makes the target's value available, and Assign then writes the column into that
    // same value.
    EvaluateToken(*Target);
    Target->Value()->Assign(ColumnValue(Row, *Column));
  }
  return nullptr;
}

TKVRExprToken* TKVRLocalExprEvaluator::ExecuteCursorInsert(TKVRExprToken& Token) {
  TKVRExprToken* CursorRef = Slot(Token, 0);
  TKVRExprToken* Pairs = Slot(Token, 1);
  if (CursorRef == nullptr) return nullptr;
  TKVRStatementValue& Value = ReferencedStatementValue(*CursorRef);
  const std::u16string& Name = CursorRef->Name();
  Value.CheckCursorOpen(Name, Token.Line(), Token.Col());
  TKVRCursor& Cursor = *Value.ResultCursor();
  TKVRCursorRow& Row = *Value.ResultCursorRow();
  // The buffer may still hold a fetched row, so it is initialised first. Columns not named in the
  // statement keep what InitializeRow gives them, and without any pairs that row is inserted as it
  // is.
  Cursor.InitializeRow(Row);
  for (int32_t I = 0; Pairs != nullptr && I < Pairs->NumArguments(); ++I) {
    TKVRExprToken* Pair = Pairs->ArgumentTokens(I);
    TKVRExprToken* Source = Pair != nullptr ? Pair->RightToken() : nullptr;
    if (Source == nullptr) TKVRStatementValue::RaiseColumnCountError(Name, u"INSERT", Token.Line(), Token.Col());
    EvaluateToken(*Source);
    TKVRCursorColumn* Column = PairColumn(*this, Cursor, *Pair, I);
    if (Column == nullptr) TKVRStatementValue::RaiseColumnCountError(Name, u"INSERT", Token.Line(), Token.Col());
    ColumnValue(Row, *Column).Assign(*Source->Value());
  }
  // The insert comes after all pairs are assigned, so an error in an expression or a column name
  // leaves the table without a new row.
  Cursor.Insert(Row);
  return nullptr;
}

TKVRExprToken* TKVRLocalExprEvaluator::ExecuteCursorUpdate(TKVRExprToken& Token) {
  TKVRExprToken* CursorRef = Slot(Token, 0);
  TKVRExprToken* Pairs = Slot(Token, 1);
  if (CursorRef == nullptr) return nullptr;
  TKVRStatementValue& Value = ReferencedStatementValue(*CursorRef);
  // This asks for more than an open cursor: there must be a row to change. It stands outside the
  // try block because no edit has begun that would need cancelling.
  Value.CheckActiveRow(CursorRef->Name(), Token.Line(), Token.Col());
  TKVRCursor& Cursor = *Value.ResultCursor();
  TKVRCursorRow& Row = *Value.ResultCursorRow();
  try {
    // The current row is read again for editing, so columns the statement does not name are
    // written back with their present values.
    Cursor.GetCurrentRow(Row, true);
    for (int32_t I = 0; Pairs != nullptr && I < Pairs->NumArguments(); ++I) {
      TKVRExprToken* Pair = Pairs->ArgumentTokens(I);
      // An incomplete pair is skipped here, where INSERT raises. Since a left side is then
      // certain, PairColumn looks up by name and raises for an unknown one, so its result can be
      // dereferenced below.
      if (Pair == nullptr || Pair->LeftToken() == nullptr || Pair->RightToken() == nullptr) continue;
      EvaluateToken(*Pair->RightToken());
      ColumnValue(Row, *PairColumn(*this, Cursor, *Pair, I)).Assign(*Pair->RightToken()->Value());
    }
    Cursor.Update(Row);
  } catch (...) {
    // No half-applied edit stays behind, nor the edit's row lock.
    Cursor.Cancel(Row);
    throw;
  }
  return nullptr;
}

TKVRExprToken* TKVRLocalExprEvaluator::ExecuteCursorDelete(TKVRExprToken& Token) {
  TKVRExprToken* CursorRef = Slot(Token, 0);
  if (CursorRef == nullptr) return nullptr;
  TKVRStatementValue& Value = ReferencedStatementValue(*CursorRef);
  Value.CheckActiveRow(CursorRef->Name(), Token.Line(), Token.Col());
  TKVRCursor& Cursor = *Value.ResultCursor();
  TKVRCursorRow& Row = *Value.ResultCursorRow();
  Cursor.Delete(Row);
  // The buffer is filled again from where the cursor stands after the delete, so that it no longer
  // holds the deleted row.
  Cursor.GetCurrentRow(Row, false);
  return nullptr;
}

// ---- Transactions ----

TKVRExprToken* TKVRLocalExprEvaluator::ExecuteCommit(TKVRExprToken& Token) {
  // NO FLUSH leaves its clause in [0].
  const bool FlushAfterCommit = Slot(Token, 0) == nullptr;
  CurrentLocalDatabase(Token).Commit(FlushAfterCommit, false);
  return nullptr;
}

TKVRExprToken* TKVRLocalExprEvaluator::ExecuteRollback(TKVRExprToken& Token) {
  CurrentLocalDatabase(Token).Rollback();
  return nullptr;
}

TKVRExprToken* TKVRLocalExprEvaluator::ExecuteStartTransaction(TKVRExprToken& Token) {
  std::vector<std::u16string> TableNames;
  if (TKVRExprToken* Tables = Slot(Token, 0))
    for (int32_t I = 0; I < Tables->NumArguments(); ++I)
      if (TKVRExprToken* Name = Tables->ArgumentTokens(I)) {
        // Table names are expressions and are evaluated in order. Without the clause the list
        // stays empty.
        EvaluateToken(*Name);
        TableNames.push_back(Name->Value()->AsString());
      }
  // -1 stands for no timeout given; a timeout that evaluates to NULL is passed on the same way.
  int32_t LockTimeout = -1;
  if (TKVRExprToken* Timeout = Slot(Token, 1)) {
    EvaluateToken(*Timeout);
    if (!Timeout->Value()->Null()) LockTimeout = Timeout->Value()->AsInteger();
  }
  CurrentLocalDatabase(Token).StartTransaction(TableNames, LockTimeout);
  return nullptr;
}

// ---- Session ----

TKVRExprToken* TKVRLocalExprEvaluator::ExecuteLogEvent(TKVRExprToken& Token) {
  // The session is fetched before the try block because the handler below logs through it.
  TKVRSessionServices& Session = CurrentLocalDatabase(Token).SessionManager();
  try {
    std::u16string Text;
    if (TKVRExprToken* Description = Slot(Token, 0)) {
      EvaluateToken(*Description);
      if (!Description->Value()->Null()) Text = Description->Value()->AsString();
    }
    // The token ID is the category: 0 information, 1 warning, 2 error.
    const int32_t Category = Token.TokenID() >= lcInformation && Token.TokenID() <= lcError ? Token.TokenID() : lcInformation;
    // A NULL or absent description is logged as an empty text, and a token ID outside the three
    // categories as information.
    Session.LogEvent(Category, KVRFunctionLogEventStatement, 0, Text);
  } catch (const std::exception& E) {
    // Failures of the evaluation and of LogEvent itself are both logged under the statement's
    // code, and then still reach the routine.
    Session.LogException(E, KVRFunctionLogEventStatement);
    throw;
  }
  return nullptr;
}

TKVRExprToken* TKVRLocalExprEvaluator::ExecuteSetCache(TKVRExprToken& Token) {
  TKVRExprToken* Size = Slot(Token, 0);
  if (Size == nullptr) return nullptr;
  TKVRSessionServices& Session = CurrentLocalDatabase(Token).SessionManager();
  EvaluateToken(*Size);
  // A NULL size counts as 0.
  const int32_t Count = Size->Value()->Null() ? 0 : Size->Value()->AsInteger();
  // Caches made already keep their size; the next ones take the new one.
  if (Token.TokenID() == KVRStatementCacheKind)
    Session.SetStatementCacheSize(Count);
  else if (Token.TokenID() == KVRProcedureCacheKind)
    Session.SetProcedureCacheSize(Count);
  return nullptr;
}

TKVRExprToken* TKVRLocalExprEvaluator::ExecuteUse(TKVRExprToken& Token) {
  // The context goes back to its own database first, so USE without a name ends an earlier USE,
  // and a named one is compared with that database. With A as its own, USE B then USE A restores
  // A, finds the names equal and opens nothing; a failed open also leaves A current.
  FContext->RestoreDatabaseManager();
  TKVRExprToken* Name = Slot(Token, 0);
  if (Name == nullptr || Name->Name().empty()) return nullptr;
  TKVRLocalDatabaseManager& Current = CurrentLocalDatabase(Token);
  if (SameTextNoLocale(Name->Name(), Current.EvaluatorDatabaseName())) return nullptr;
  auto* Opened = dynamic_cast<TKVRLocalDatabaseManager*>(Current.SessionManager().OpenDatabase(Name->Name(), ltShared));
  FContext->SetCurrentDatabaseManager(Opened);
  return nullptr;
}

}  // namespace kvr
