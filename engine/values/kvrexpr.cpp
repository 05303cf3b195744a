#include "engine/values/kvrexpr.h"

namespace kvr {

TKVRExpr::~TKVRExpr() {
  Clear();
}

void TKVRExpr::SetTokens(TKVRExprToken* Value) {
  // Its own tree again: clearing first would free what is about to be copied.
  if (Value != nullptr && Value == FTokens) return;
  Clear();
  if (Value == nullptr) return;
  if (OwnsTokens()) {
    FTokens = Value->Clone().release();
    FOwned = true;
  } else {
    FTokens = Value;
    FOwned = false;
  }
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
