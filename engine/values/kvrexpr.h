// The holder of a compiled expression: the root of a token tree that the SQL compiler builds and an
// evaluator computes. The holder keeps the tree, copies it or only points at a tree owned elsewhere,
// and hands it on unchanged to whoever evaluates it. One thread at a time.
#pragma once

#include <memory>
#include <string>

#include "engine/base/kvrcommon.h"

namespace kvr {

// A node of a compiled expression tree. The compiler's token classes derive from it; here it only
// needs to be copied and freed with its subtree.
class TKVRExprToken : public TKVRBaseObject {
 public:
  TKVRExprToken() = default;
  TKVRExprToken(const TKVRExprToken&) = delete;
  TKVRExprToken& operator=(const TKVRExprToken&) = delete;
  // Frees the node's subtree.
  ~TKVRExprToken() override = default;

  // A deep copy of this node and its subtree, owned by the caller.
  virtual std::unique_ptr<TKVRExprToken> Clone() const = 0;
};

class TKVRExpr : public TKVRBaseObject {
 public:
  TKVRExpr() = default;
  TKVRExpr(const TKVRExpr&) = delete;
  TKVRExpr& operator=(const TKVRExpr&) = delete;
  // Frees the tree when the holder owns it.
  ~TKVRExpr() override;

  // The root of the tree, nullptr when empty.
  TKVRExprToken* Tokens() const { return FTokens; }
  // Clears the holder, then holds a deep copy of Value when OwnsTokens answers true (Value may be
  // a node of the tree being replaced), or only points at Value (which must outlive this holder's
  // use of it) when false. nullptr empties it.
  void SetTokens(TKVRExprToken* Value);
  // The kind word used in messages about this expression.
  virtual std::u16string TypeName() const;
  // Whether SetTokens copies and the holder frees its tree; must not change over the holder's life.
  virtual bool OwnsTokens() const { return true; }

  // With CopyReferences, the tree becomes FromExpr's (copied or pointed at, as SetTokens does);
  // without it nothing changes.
  virtual void Assign(const TKVRExpr& FromExpr, bool CopyReferences);
  // Empty afterwards; an owned tree is freed, a referenced one left alone.
  void Clear();

 private:
  TKVRExprToken* FTokens = nullptr;
  // Whether FTokens was copied in: decided when the tree was stored, so the destructor does not
  // depend on a virtual call.
  bool FOwned = false;
};

}  // namespace kvr
