// Helpers of the module tests: error capture, and adding modules, filters, generators and migrators
// to a configuration the way the session does.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/kvrenv.h"
#include "engine/base/kvrerror.h"
#include "engine/catalog/kvrconfig.h"
#include "platform/rtl/rtlutf.h"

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

// The test module libraries built beside the test program.
constexpr const char16_t* AnsiLibrary = u"kvrtestmodule_ansi.so";
constexpr const char16_t* WideLibrary = u"kvrtestmodule_wide.so";
constexpr const char16_t* PartialLibrary = u"kvrtestmodule_partial.so";
constexpr const char16_t* PlainLibrary = u"kvrtestmodule_plain.so";

// The steering exports of one test library, reached through a handle of the test's own (the same
// loaded instance the engine uses, since the path is the same).
class TSteering {
 public:
  explicit TSteering(const std::u16string& Path) : FHandle(Environment().LoadLibrary(Path)) {
    if (!FHandle) throw std::runtime_error("test library missing: " + Utf16ToUtf8(Path));
    Get(Reset, "TestModuleReset");
    Get(SetText, "TestModuleSet");
    Get(SetBlock, "TestModuleSetBlock");
    Get(GetBlock, "TestModuleGetBlock");
    Get(LogText, "TestModuleLog");
    Get(OpenHandles, "TestModuleOpenHandles");
    Get(Callback, "TestModuleCallback");
    Reset();
  }
  ~TSteering() { Environment().FreeLibrary(FHandle); }
  TSteering(const TSteering&) = delete;
  TSteering& operator=(const TSteering&) = delete;

  std::string Log() const { return LogText(); }
  // How many lines of the log start with Entry + "(".
  int Calls(const std::string& Entry) const {
    int Count = 0;
    const std::string Text = Log();
    for (size_t At = Text.find(Entry + "("); At != std::string::npos; At = Text.find(Entry + "(", At + 1))
      if (At == 0 || Text[At - 1] == '\n') ++Count;
    return Count;
  }
  std::vector<uint8_t> Block(const char* Key) const {
    std::vector<uint8_t> Bytes(static_cast<size_t>(GetBlock(Key, nullptr, 0)));
    GetBlock(Key, Bytes.data(), static_cast<int32_t>(Bytes.size()));
    return Bytes;
  }

  void (*Reset)() = nullptr;
  void (*SetText)(const char*, const char*) = nullptr;
  void (*SetBlock)(const char*, const void*, int32_t) = nullptr;
  int32_t (*GetBlock)(const char*, void*, int32_t) = nullptr;
  const char* (*LogText)() = nullptr;
  int32_t (*OpenHandles)() = nullptr;
  bool (*Callback)(uint64_t, int32_t, uint64_t, int32_t*) = nullptr;

 private:
  template <class F>
  void Get(F& Function, const char* Name) {
    Function = reinterpret_cast<F>(Environment().GetFunctionPtr(FHandle, Utf8ToUtf16(Name)));
    if (!Function) throw std::runtime_error(std::string("test library lacks ") + Name);
  }
  TKVRLibraryHandle FHandle;
};

inline std::u16string LibraryPath(const char16_t* Name) { return Utf8ToUtf16(KVR_TEST_MODULE_DIR) + u"/" + Name; }

}  // namespace kvr
