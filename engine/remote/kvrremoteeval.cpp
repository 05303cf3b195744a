/*
 * Lets expressions be evaluated over cached rows: tokens are given their values once, and those
 * for columns look up the evaluator's current row at each read, so pointing the evaluator at
 * another row moves all of them together.
 */
#include "engine/remote/kvrremoteeval.h"

#include "engine/values/kvrexpr.h"
#include "engine/values/kvrrow.h"

namespace kvr {

void TKVRRemoteExprEvaluator::AllocateTokenValue(TKVRExprToken& Token) {
  if (Token.Value() != nullptr) return;
  if (Token.TokenType() != ttCOLUMNREF) {
    TKVRExprEvaluator::AllocateTokenValue(Token);
    return;
  }
  Token.SetValue(std::make_unique<TKVRRemoteColumnReferenceValue>(*this, Token));
}

TKVRRemoteColumnReferenceValue::TKVRRemoteColumnReferenceValue(TKVRRemoteExprEvaluator& EvaluatorToUse,
                                                               TKVRExprToken& Token)
    : TKVRReferenceValue(EvaluatorToUse.CharacterSet()),
      FEvaluator(EvaluatorToUse),
      FToken(Token),
      FNone(EvaluatorToUse.CharacterSet()) {
  // A reference holds no datum: only its descriptors are set.
  TKVRValue::SetDataType(Token.DataType());
  TKVRValue::SetSubType(Token.SubType());
  TKVRValue::SetScale(Token.Scale());
  TKVRValue::SetCollation(Token.Collation());
}

TKVRValue* TKVRRemoteColumnReferenceValue::GetReferencedValue() {
  TKVRRowValues* Row = FEvaluator.CurrentRowValues();
  // Positions count from zero: in a row of three values, 0 to 2 reach the row, while -1 or 3 gives
  // FNone.
  if (Row == nullptr || FToken.Position() < 0 || FToken.Position() >= Row->Count()) return &FNone;
  return Row->Items(FToken.Position());
}

}  // namespace kvr
