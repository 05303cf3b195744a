// The test migrator libraries (tests/local/migrator) as a test steers them: the texts and parameter
// blocks a migration asks for, and the log of what it asked.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/base/kvrenv.h"
#include "engine/base/kvrcommon.h"
#include "engine/base/kvrstring.h"
#include "engine/values/kvrparam.h"

namespace kvr::test {

constexpr char16_t ObjectsLibrary[] = u"kvrtestmigrator_objects.so";
constexpr char16_t TablesLibrary[] = u"kvrtestmigrator_tables.so";

// The steering exports of a test migrator library (the same loaded instance the engine uses).
class TMigratorLibrary {
 public:
  // Loads the library and looks up the five steering exports before any test uses them; a missing
  // one raises here with its name. The Reset at the end clears texts, blocks, log and row counters
  // that an earlier user of the same loaded instance may have left.
  explicit TMigratorLibrary(const std::u16string& Path) : FHandle(Environment().LoadLibrary(Path)) {
    if (!FHandle) throw std::runtime_error("test migrator missing: " + Utf16ToUtf8(Path));
    Get(Reset, "TestMigratorReset");
    Get(Set, "TestMigratorSet");
    Get(SetBlock, "TestMigratorSetBlock");
    Get(GetBlock, "TestMigratorGetBlock");
    Get(LogText, "TestMigratorLog");
    Reset();
  }
  ~TMigratorLibrary() { Environment().FreeLibrary(FHandle); }
  TMigratorLibrary(const TMigratorLibrary&) = delete;
  TMigratorLibrary& operator=(const TMigratorLibrary&) = delete;

  // The module widens the stored bytes one by one, so only ASCII survives the trip unchanged.
  void Text(const std::string& Key, const std::u16string& Value) { Set(Key.c_str(), Utf16ToUtf8(Value).c_str()); }
  // Serialises the parameters in their own character set; the module keeps a copy of the bytes, so
  // the stream may go at return.
  void Block(const std::string& Key, TKVRParamValues& Params) {
    TKVRMemoryStream Stream(Params.CharacterSet());
    Params.Save(Stream);
    SetBlock(Key.c_str(), Stream.Memory(), static_cast<int32_t>(Stream.Size()));
  }
  // Asks twice: with no buffer for the size, then for the bytes. A key never set gives size 0 and
  // an empty vector.
  std::vector<uint8_t> Block(const std::string& Key) {
    std::vector<uint8_t> Bytes(static_cast<size_t>(GetBlock(Key.c_str(), nullptr, 0)));
    GetBlock(Key.c_str(), Bytes.data(), static_cast<int32_t>(Bytes.size()));
    return Bytes;
  }
  // Returns a copy, so the text stays valid when later calls append to the module's log or reset
  // it.
  std::string Log() { return LogText(); }

  void (*Reset)() = nullptr;
  void (*Set)(const char*, const char*) = nullptr;
  void (*SetBlock)(const char*, const void*, int32_t) = nullptr;
  int32_t (*GetBlock)(const char*, void*, int32_t) = nullptr;
  const char* (*LogText)() = nullptr;

 private:
  // F is deduced from the member passed in, so the cast follows that member's declared type.
  // Nothing checks it against the export: change both signatures together.
  template <class F>
  void Get(F& Function, const char* Name) {
    Function = reinterpret_cast<F>(Environment().GetFunctionPtr(FHandle, Utf8ToUtf16(Name)));
    if (!Function) throw std::runtime_error(std::string("test migrator lacks ") + Name);
  }
  TKVRLibraryHandle FHandle;
};

inline std::u16string MigratorPath(const char16_t* Name) { return Utf8ToUtf16(KVR_TEST_MIGRATOR_DIR) + u"/" + Name; }

}  // namespace kvr::test
