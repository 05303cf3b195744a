#include "engine/values/kvrexpr.h"

namespace kvr {

TKVRExpr::~TKVRExpr() {
  Clear();
}

void TKVRExpr::SetTokens(TKVRExprToken* Value) {
  // Its own tree again: clearing first would free what is about to be copied.
  if (Value != nullptr && Value == FTokens) return;
  // Copied before the old tree goes, since Value may lie inside it.
  std::unique_ptr<TKVRExprToken> Copy;
  const bool Owns = Value != nullptr && OwnsTokens();
  if (Owns) Copy = Value->Clone();
  Clear();
  if (Value == nullptr) return;
  FTokens = Owns ? Copy.release() : Value;
  FOwned = Owns;
}

std::u16string TKVRExpr::TypeName() const {
  return u"expression";
}

void TKVRExpr::Assign(const TKVRExpr& FromExpr, bool CopyReferences) {
  if (!CopyReferences || &FromExpr == this) return;
  SetTokens(FromExpr.Tokens());
}

void TKVRExpr::Clear() {
  TKVRExprToken* Old = FTokens;
  const bool Owned = FOwned;
  FTokens = nullptr;
  FOwned = false;
  if (Owned) delete Old;
}

}  // namespace kvr
