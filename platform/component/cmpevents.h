// Temporary use of an event slot: a guard that puts a handler in a std::function slot (or just saves it)
// and puts the saved one back when the scope ends, whether by return or by exception; and a chaining
// form that keeps the slot's handler running and adds one after it for the guard's lifetime.
// A guard belongs to the thread of the object whose slot it holds; the slot must outlive the guard.
#pragma once

#include <functional>
#include <type_traits>
#include <utility>

namespace kvr {

template <class Signature>
class TEventSlotGuard {
 public:
  // Saves the slot's handler; the slot keeps it meanwhile.
  explicit TEventSlotGuard(std::function<Signature>& Slot) : FSlot(&Slot), FSaved(Slot) {}
  // Saves the slot's handler and puts Handler in its place.
  TEventSlotGuard(std::function<Signature>& Slot, std::function<Signature> Handler) : FSlot(&Slot), FSaved(Slot) {
    Slot = std::move(Handler);
  }
  TEventSlotGuard(TEventSlotGuard&& Other) noexcept : FSlot(Other.FSlot), FSaved(std::move(Other.FSaved)) {
    Other.FSlot = nullptr;
  }
  TEventSlotGuard(const TEventSlotGuard&) = delete;
  TEventSlotGuard& operator=(const TEventSlotGuard&) = delete;
  TEventSlotGuard& operator=(TEventSlotGuard&&) = delete;
  // Puts the saved handler back, whatever the slot holds now.
  ~TEventSlotGuard() {
    if (FSlot != nullptr) *FSlot = std::move(FSaved);
  }

  // The handler the slot held when the guard was made.
  const std::function<Signature>& Saved() const { return FSaved; }

 private:
  std::function<Signature>* FSlot;
  std::function<Signature> FSaved;
};

// Makes Slot call its current handler (when it has one) and then Handler, with the same arguments,
// until the returned guard ends, which puts the previous handler back. Both handlers are copied into
// the slot, so the chain holds no reference to the guard.
template <class... Args>
[[nodiscard]] TEventSlotGuard<void(Args...)> ChainEvent(std::function<void(Args...)>& Slot,
                                                        std::type_identity_t<std::function<void(Args...)>> Handler) {
  std::function<void(Args...)> Previous = Slot;
  return TEventSlotGuard<void(Args...)>(
      Slot, [Previous = std::move(Previous), Handler = std::move(Handler)](Args... Arguments) {
        if (Previous) Previous(Arguments...);
        if (Handler) Handler(Arguments...);
      });
}

}  // namespace kvr
