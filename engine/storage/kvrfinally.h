// Clean-ups that must run whatever fails: an action at the end of a scope, a step whose failure is
// dropped, and a sequence of steps that all run before the first failure is raised.
#pragma once

#include <exception>
#include <utility>

namespace kvr {

// Runs Action at the end of the scope, also when an error passes. The action must not throw.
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

// Runs Step and drops its failure: a clean-up after an error, whose own failure must not hide the
// error being reported.
template <class F>
void Quietly(F Step) noexcept {
  try {
    Step();
  } catch (...) {
  }
}

// Runs each step however the ones before it end; Raise then raises the first failure, if any.
class TFirstFailure {
 public:
  template <class F>
  void Run(F&& Step) {
    try {
      Step();
    } catch (...) {
      if (!FError) FError = std::current_exception();
    }
  }
  void Raise() {
    if (FError) std::rethrow_exception(FError);
  }

 private:
  std::exception_ptr FError;
};

}  // namespace kvr
