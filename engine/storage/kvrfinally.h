// A clean-up that runs at the end of a scope, also when an error passes. The action must not throw.
#pragma once

#include <utility>

namespace kvr {

template <class F>
class TFinally {
 public:
  explicit TFinally(F Action) : FAction(std::move(Action)) {}
  ~TFinally() { FAction(); }
  TFinally(const TFinally&) = delete;
  TFinally& operator=(const TFinally&) = delete;

 private:
  F FAction;
};

}  // namespace kvr
