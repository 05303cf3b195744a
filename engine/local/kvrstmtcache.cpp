#include "engine/local/kvrstmtcache.h"

#include <algorithm>

namespace kvr {

uint32_t CachedManagerKey(std::u16string_view Text) { return CalculateStringCRC32(Text); }

TKVRCachedManagers::TKVRCachedManagers(int32_t MaxCount) : FManagers(MaxCount) {
  FManagers.SetOnRemove([](TKVRBaseObject* Object) { static_cast<TKVRExecutableManager*>(Object)->SetCached(false); });
}

TKVRCachedManagers::~TKVRCachedManagers() = default;

TKVRExecutableManager* TKVRCachedManagers::GetManager(std::u16string_view Text) {
  auto* Manager = static_cast<TKVRExecutableManager*>(FManagers.Get(CachedManagerKey(Text)));
  if (Manager == nullptr) return nullptr;
  const auto Entry = std::find_if(FTexts.begin(), FTexts.end(), [Manager](const auto& E) { return E.first == Manager; });
  if (Entry != FTexts.end() && Entry->second == Text) return Manager;
  // Another text with the same key: given back, and the caller compiles its own.
  FManagers.Put(Manager);
  return nullptr;
}

void TKVRCachedManagers::AddManager(std::u16string_view Text, TKVRExecutableManager* Manager) {
  FTexts.reserve(FTexts.size() + 1);
  FManagers.Add(CachedManagerKey(Text), Manager);
  Manager->SetCached(true);
  // The entry Add reused has freed its manager; its text goes before the new one is kept.
  DropStaleTexts();
  FTexts.emplace_back(Manager, Text);
}

void TKVRCachedManagers::PutManager(TKVRExecutableManager* Manager) { FManagers.Put(Manager); }

void TKVRCachedManagers::Clear(bool NotInUseOnly) {
  FManagers.Clear(NotInUseOnly);
  DropStaleTexts();
}

void TKVRCachedManagers::DropStaleTexts() {
  std::erase_if(FTexts, [this](const auto& E) {
    for (int32_t I = 0; I < FManagers.Count(); ++I)
      if (FManagers.Entries(I)->ObjectRef() == E.first) return false;
    return true;
  });
}

}  // namespace kvr
