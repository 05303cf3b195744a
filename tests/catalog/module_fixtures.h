// Helpers of the module tests: error capture, and adding modules, filters, generators and migrators
// to a configuration the way the session does.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/base/kvrerror.h"
#include "engine/catalog/kvrconfig.h"

namespace kvr {

// The code of the EKVRException Action raises (0 when none), its message into Message.
inline int32_t ModuleErrorOf(const std::function<void()>& Action, std::u16string* Message = nullptr) {
  try {
    Action();
  } catch (const EKVRException& E) {
    if (Message) *Message = E.ErrorMsg();
    return E.ErrorCode();
  }
  return 0;
}

// A new item of List named Name, added; Setup runs before the item is added.
template <class T, class List>
T* AddItem(List& Items, std::u16string_view Name, const std::function<void(T&)>& Setup = {}) {
  std::unique_ptr<TKVRConfigObject> Made(Items.GetNewObject());
  auto* Item = static_cast<T*>(Made.get());
  Item->SetName(Name);
  if (Setup) Setup(*Item);
  Items.Add(Item);
  Made.release();
  return Item;
}

inline TKVRModule* AddModule(TKVRConfig& Config, std::u16string_view Name, std::u16string_view Path) {
  return AddItem<TKVRModule>(Config.Modules(), Name, [&](TKVRModule& M) {
    M.SetLockSlot(Config.GetNewModuleLockSlot());
    M.SetPath(Path);
  });
}

// A filter, generator or migrator of the list naming Module.
template <class T, class List>
T* AddModuleUser(List& Items, std::u16string_view Name, TKVRModule* Module) {
  return AddItem<T>(Items, Name, [&](T& Item) { Item.SetModule(Module); });
}

}  // namespace kvr
