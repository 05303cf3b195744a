/*
 * Runs queries nested in other statements and hands their results to the expression tree as
 * values. Both value classes delegate preparation and execution to a shared executor wrapper; one
 * runs without a cursor, while the other keeps a cursor and a row buffer that its readers consult
 * after each run. Execution prepares on demand, so readers depend only on Execute having run, and
 * before that they report NULL, zero rows or an empty list. The free functions at the end install
 * the makers and set up or release token values around a run.
 */
#include "engine/local/exec/kvrqueryvalues.h"

#include <typeinfo>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/local/cursor/kvrcursorvalue.h"
#include "engine/local/cursor/kvrlocalcursor.h"
#include "engine/local/eval/kvrlocaleval.h"
#include "engine/values/kvrcursorrow.h"
#include "engine/values/kvrexpr.h"

namespace kvr {

namespace {

// A NULL value typed as the query token, so that expressions over the sub-query type themselves
// before it has run.
void TypeAsToken(TKVRValue& Value, const TKVRExprToken& Token) {
  Value.SetDataType(Token.DataType());
  Value.SetSubType(Token.SubType());
  Value.SetScale(Token.Scale());
  Value.SetCollation(Token.Collation());
}

}  // namespace

// ---- TKVRQueryValueExecutor ----

TKVRQueryValueExecutor::TKVRQueryValueExecutor(TKVRLocalExprEvaluator& EvaluatorToUse, TKVRExprToken& TokensToUse)
    : FTokens(TokensToUse), FQueryManager(std::make_unique<TKVRQueryManager>(EvaluatorToUse, &TokensToUse)) {
  FQueryManager->SetWantLiveResult(true);
}

void TKVRQueryValueExecutor::Initialize() { FQueryManager->SetExecutionCount(0); }

void TKVRQueryValueExecutor::Reset() { FQueryManager->Unprepare(); }

void TKVRQueryValueExecutor::Prepare() {
  // Both the tree's Prepare and every Execute come through here, so the flag turns repeated calls
  // into no-ops.
  if (FPrepared) return;
  FQueryManager->Prepare();
  FPrepared = true;
}

// ---- TKVRLocalQueryManagerValue ----

TKVRLocalQueryManagerValue::TKVRLocalQueryManagerValue(TKVRLocalExprEvaluator& EvaluatorToUse,
                                                       int32_t CharacterSetToUse, TKVRExprToken& TokensToUse)
    : TKVRQueryManagerValue(CharacterSetToUse), FNone(CharacterSetToUse), FExecutor(EvaluatorToUse, TokensToUse) {
  // FNone needs the type as well as this value, because GetReferencedValue hands out FNone and
  // expressions read the type from what they receive.
  TypeAsToken(*this, TokensToUse);
  TypeAsToken(FNone, TokensToUse);
}

void TKVRLocalQueryManagerValue::Execute() {
  FExecutor.Prepare();
  // The call takes a cursor and a change flag; here the cursor stays null and FoundChanges is not
  // read afterwards.
  TKVRLocalCursor* None = nullptr;
  bool FoundChanges = false;
  FCompleted = FExecutor.QueryManager().Execute(false, u"", false, false, None, FoundChanges, false);
}

// ---- TKVRLocalQueryValue ----

TKVRLocalQueryValue::TKVRLocalQueryValue(TKVRLocalExprEvaluator& EvaluatorToUse, int32_t CharacterSetToUse,
                                         TKVRExprToken& TokensToUse)
    : TKVRQueryValue(CharacterSetToUse), FNone(CharacterSetToUse), FExecutor(EvaluatorToUse, TokensToUse) {
  TypeAsToken(*this, TokensToUse);
  TypeAsToken(FNone, TokensToUse);
}

TKVRLocalQueryValue::~TKVRLocalQueryValue() {
  // The values were built over the mapped columns, and those over the cursor, so each goes before
  // what it was built on.
  FSubQueryValues.reset();
  FSubQueryColumns.reset();
  FResultCursorRow.reset();
  FResultCursor.reset();
}

void TKVRLocalQueryValue::Execute() {
  FExecutor.Prepare();
  TKVRQueryManager& Query = FExecutor.QueryManager();
  bool FoundChanges = false;
  if (!FResultCursor) {
    TKVRLocalCursor* Cursor = nullptr;
    FCompleted = Query.Execute(true, FExecutor.Tokens().Name(), true, false, Cursor, FoundChanges, false);
    // Takes ownership of the cursor the run produced. If none came back, the member stays null and
    // the next Execute takes this first-run branch again.
    FResultCursor.reset(Cursor);
    if (FResultCursor) FResultCursorRow = FResultCursor->CreateRow(true);
  } else {
    TKVRLocalCursor* Cursor = FResultCursor.get();
    FCompleted = Query.Execute(false, FExecutor.Tokens().Name(), true, false, Cursor, FoundChanges, false);
  }
  // With an empty result the row buffer is not refreshed and may still hold the previous run's
  // values, which is why readers must check HasCurrentRow first.
  if (HasCurrentRow()) FResultCursor->GetCurrentRow(*FResultCursorRow, false);
}

bool TKVRLocalQueryValue::HasCurrentRow() {
  // The executor leaves the cursor on its first row, where BoF holds as well.
  return FResultCursor && FResultCursorRow && !FResultCursor->EoF() && FResultCursor->RowCount() > 0;
}

TKVRValue* TKVRLocalQueryValue::GetReferencedValue() {
  if (!HasCurrentRow()) return &FNone;
  TKVRCursorColumns& Columns = FResultCursor->CursorColumns();
  for (int32_t I = 0; I < Columns.Count(); ++I) {
    TKVRCursorColumn& Column = *Columns.GetCursorColumn(I);
    // The value is found by the source column's position, not by I, since the row is laid out by
    // source columns.
    if (!Column.Hidden()) return FResultCursorRow->Values().Items(Column.SourceColumn()->Position());
  }
  return &FNone;
}

int32_t TKVRLocalQueryValue::ResultRowCount() { return FResultCursor ? FResultCursor->RowCount() : 0; }

TKVRValue& TKVRLocalQueryValue::ResultColumnValue(int32_t Index) {
  if (HasCurrentRow()) {
    TKVRCursorColumns& Columns = FResultCursor->CursorColumns();
    int32_t Visible = 0;
    for (int32_t I = 0; I < Columns.Count(); ++I) {
      TKVRCursorColumn& Column = *Columns.GetCursorColumn(I);
      if (Column.Hidden()) continue;
      // Visible counts only unhidden columns. With columns hidden, A, B and Index 1, A compares 0
      // with 1 and B compares 1 with 1, so B is returned. A negative Index matches nothing and
      // ends in the exception.
      if (Visible++ == Index) return *FResultCursorRow->Values().Items(Column.SourceColumn()->Position());
    }
  }
  // Also reached when there is no current row. The message counts columns from one, so Index 0 is
  // reported as column 1.
  throw EKVRException(KVR_ERROR_VALUE,
                      FormatString(u"An error occurred with the %s %s (%s)", u"query", FExecutor.Tokens().Name(),
                                   FormatString(u"The query has no result column %s", IntegerToStr(Index + 1))));
}

void TKVRLocalQueryValue::CreateSubQueryColumns() {
  // Without a cursor nothing is built and nothing is remembered, so a later call can still
  // succeed.
  if (FSubQueryColumns || !FResultCursor) return;
  auto Mapped = std::make_unique<TKVRMappedCursorColumns>(*FResultCursor);
  TKVRCursorColumns& Columns = FResultCursor->CursorColumns();
  for (int32_t I = 0; I < Columns.Count(); ++I)
    if (!Columns.GetCursorColumn(I)->Hidden()) Mapped->Add(Columns.GetCursorColumn(I));
  // Replaces any empty list SubQueryValues made before the first result, so a reference taken then
  // must be fetched again. Moving Mapped afterwards keeps the columns object at the same address,
  // and the values stay bound to it.
  FSubQueryValues = std::make_unique<TKVRContainedCursorColumnValues>(*Mapped);
  FSubQueryColumns = std::move(Mapped);
}

TKVRValues& TKVRLocalQueryValue::SubQueryValues() {
  CreateSubQueryColumns();
  // Before any result there is nothing to search with: an empty list.
  if (!FSubQueryValues) FSubQueryValues = std::make_unique<TKVRValues>(CharacterSet());
  return *FSubQueryValues;
}

bool TKVRLocalQueryValue::LocateSubQueryValues(int32_t PartialLength, bool CaseInsensitive) {
  CreateSubQueryColumns();
  // Columns and values are created together, so checking the columns also covers the values
  // dereferenced below. The caller fills SubQueryValues with the search key beforehand.
  if (!FResultCursor || !FSubQueryColumns) return false;
  return FResultCursor->Locate(*FSubQueryColumns, *FSubQueryValues, PartialLength, CaseInsensitive);
}

// ---- Makers ----

void InstallQueryValueMakers(TKVRLocalExprEvaluator& Evaluator) {
  TKVRExecValueMakers& Makers = Evaluator.ValueMakers();
  if (!Makers.QueryManagerValue)
    Makers.QueryManagerValue = [](TKVRLocalExprEvaluator& E, TKVRExprToken& Token) {
      // The evaluator arrives as a parameter and nothing is captured, so the stored maker holds no
      // reference to the one it was installed in.
      return std::unique_ptr<TKVRQueryManagerValue>(
          std::make_unique<TKVRLocalQueryManagerValue>(E, E.CharacterSet(), Token));
    };
  if (!Makers.QueryValue)
    Makers.QueryValue = [](TKVRLocalExprEvaluator& E, TKVRExprToken& Token) {
      return std::unique_ptr<TKVRQueryValue>(std::make_unique<TKVRLocalQueryValue>(E, E.CharacterSet(), Token));
    };
}

TKVRCursorValue* AsCursorValue(TKVRValue* Value) { return ExactOrCast<TKVRLocalCursorValue, TKVRCursorValue>(Value); }

void InitializeQueryTokenValue(TKVRExprToken& Token) {
  TKVRValue* Value = Token.Value();
  if (Value == nullptr) return;
  switch (Token.TokenType()) {
    case ttQUERY:
      if (auto* Query = dynamic_cast<TKVRQueryManagerValue*>(Value)) Query->Initialize();
      break;
    case ttTABLEREF:
      if (TKVRCursorValue* Cursor = AsCursorValue(Value)) Cursor->Initialize();
      break;
    case ttFUNCREF:
      // Only running sums carry a total across rows that must be dropped; other function values
      // are left alone.
      if (Token.TokenOperator() == toRUNSUM) Value->Clear();
      break;
    default:
      break;
  }
}

void ResetQueryTokenValue(TKVRExprToken& Token) {
  TKVRValue* Value = Token.Value();
  if (Value == nullptr) return;
  // Running sums need no branch here, as InitializeQueryTokenValue clears them before the next
  // run.
  if (Token.TokenType() == ttQUERY) {
    if (auto* Query = dynamic_cast<TKVRQueryManagerValue*>(Value)) Query->Reset();
  } else if (Token.TokenType() == ttTABLEREF) {
    if (TKVRCursorValue* Cursor = AsCursorValue(Value)) Cursor->Reset();
  }
}

}  // namespace kvr
