// Shared helpers of the catalog tests: hex dumps of streams, a stand-in database catalog that
// records what its container asks of it, and a configuration whose catalog events hand it out.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrcommon.h"
#include "engine/base/kvrerror.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrdatabase.h"

namespace kvr {

// "07 00 00 00 ..." of the first Size bytes of Stream.
inline std::string HexDump(const TKVRMemoryStream& Stream) {
  std::string Result;
  char Digits[4];
  for (int32_t I = 0; I < Stream.Size(); ++I) {
    std::snprintf(Digits, sizeof Digits, "%02X", Stream.Memory()[I]);
    if (!Result.empty()) Result += ' ';
    Result += Digits;
  }
  return Result;
}

// A stand-in catalog: records the calls a database container makes; Fail makes the dependency
// calls raise, as a catalog whose objects refuse a change would.
class TTestCatalog : public TKVRDatabaseCatalog {
 public:
  void LockDefaultSchema(TKVRLockType LockType) override { Calls.push_back("lock " + std::to_string(LockType)); }
  void UnlockDefaultSchema(TKVRLockType LockType) override {
    Calls.push_back("unlock " + std::to_string(LockType));
  }
  void IncSchemaTransactionLockCount() override { Calls.push_back("inc"); }
  void DecSchemaTransactionLockCount() override { Calls.push_back("dec"); }
  void StartSchemaTransaction() override { Calls.push_back("start"); }
  void EndSchemaTransaction() override { Calls.push_back("end"); }
  void UpdateDependency(TKVRConfigObject* Source) override {
    Calls.push_back("update");
    if (OnUpdate) OnUpdate(Source);
  }
  void AlterDependency(TKVRConfigObject* Source, std::u16string_view NewName) override {
    (void)Source;
    if (Fail) throw EKVRException(KVR_ERROR_UPDATE, u"catalog refused");
    Calls.push_back("alter " + std::string(NewName.begin(), NewName.end()));
  }
  void DropDependency(TKVRConfigObject* Source) override {
    (void)Source;
    if (Fail) throw EKVRException(KVR_ERROR_UPDATE, u"catalog refused");
    Calls.push_back("drop");
  }
  int64_t CatalogMemorySize() const override { return 1000; }
  int32_t CatalogMemoryCount() const override { return 10; }

  std::vector<std::string> Calls;
  bool Fail = false;
  std::function<void(TKVRConfigObject*)> OnUpdate;
};

// A configuration whose catalog events read a stand-in catalog for every database and drop it
// again at the end, recording the events in order.
class TCatalogConfig {
 public:
  TCatalogConfig() {
    Config.OnBeginReadCatalog = [this](TKVRDatabaseContainer* Db) { Begin("read", Db); };
    Config.OnEndReadCatalog = [this](TKVRDatabaseContainer* Db) { End("endread", Db); };
    Config.OnBeginUpdateCatalog = [this](TKVRDatabaseContainer* Db) { Begin("update", Db); };
    Config.OnEndUpdateCatalog = [this](TKVRDatabaseContainer* Db) { End("endupdate", Db); };
    Config.OnCancelUpdateCatalog = [this](TKVRDatabaseContainer* Db) { End("cancel", Db); };
  }

  TTestCatalog& CatalogOf(const std::u16string& Name) { return Catalogs[Name]; }

  TKVRConfig Config;
  std::map<std::u16string, TTestCatalog> Catalogs;
  std::vector<std::string> Events;
  // Databases whose catalog the begin events do not provide.
  std::vector<std::u16string> Unreadable;

 private:
  void Begin(const char* What, TKVRDatabaseContainer* Db) {
    Events.push_back(std::string(What) + " " + Narrow(Db->Name()));
    for (const auto& Name : Unreadable)
      if (Name == Db->Name()) return;
    Db->SetCatalog(&Catalogs[Db->Name()]);
  }
  void End(const char* What, TKVRDatabaseContainer* Db) {
    Events.push_back(std::string(What) + " " + Narrow(Db->Name()));
    Db->SetCatalog(nullptr);
  }
  static std::string Narrow(const std::u16string& Text) { return std::string(Text.begin(), Text.end()); }
};

}  // namespace kvr
