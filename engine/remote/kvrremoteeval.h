// The remote session's expression evaluator: computes the computed columns of remote cursors on the
// client, over the rows in the cursor's row cache. A column reference reads the column at its
// position in the row values the evaluator is pointed at; everything else evaluates as in the base
// evaluator. An evaluator belongs to one session and is used by that session's thread.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/values/kvrcontained.h"
#include "engine/values/kvreval.h"

namespace kvr {

class TKVRRowValues;

class TKVRRemoteExprEvaluator : public TKVRExprEvaluator {
 public:
  using TKVRExprEvaluator::TKVRExprEvaluator;

  // The row column references read; not owned, nullptr for none.
  TKVRRowValues* CurrentRowValues() const { return FCurrentRowValues; }
  void SetCurrentRowValues(TKVRRowValues* Value) { FCurrentRowValues = Value; }

  // A token with a value keeps it; a column reference gets a TKVRRemoteColumnReferenceValue; any
  // other token the base evaluator's value.
  void AllocateTokenValue(TKVRExprToken& Token) override;

 private:
  TKVRRowValues* FCurrentRowValues = nullptr;
};

// A column reference's value: the evaluator's current row's value at the token's column position,
// typed as the token is; NULL while no row is set or the position is outside it.
class TKVRRemoteColumnReferenceValue : public TKVRReferenceValue {
 public:
  TKVRRemoteColumnReferenceValue(TKVRRemoteExprEvaluator& EvaluatorToUse, TKVRExprToken& Token);
  TKVRValue* GetReferencedValue() override;

 private:
  TKVRRemoteExprEvaluator& FEvaluator;
  TKVRExprToken& FToken;
  TKVRContainedValue FNone;
};

}  // namespace kvr
