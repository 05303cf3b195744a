#include "engine/local/eval/kvrstmtcache.h"

#include <algorithm>

namespace kvr {

uint32_t CachedManagerKey(std::u16string_view Text) { return CalculateStringCRC32(Text); }

// What the object cache holds for one manager: freeing it frees the manager, unless detached.
class TKVRCachedManagers::TEntry : public TKVRBaseObject {
 public:
  TEntry(TKVRCachedManagers& Owner, TKVRExecutableManager* Manager, std::u16string_view Text)
      : FOwner(Owner), FManager(Manager), FText(Text) {}
  ~TEntry() override {
    std::erase(FOwner.FEntries, this);
    if (FManager != nullptr) FOwner.FreeManager(FManager);
  }
  TKVRExecutableManager* Manager() const { return FManager; }
  const std::u16string& Text() const { return FText; }
  // The manager leaves the cache without being freed.
  void Detach() {
    if (FManager != nullptr) FManager->SetCached(false);
    FManager = nullptr;
  }

 private:
  TKVRCachedManagers& FOwner;
  TKVRExecutableManager* FManager;
  std::u16string FText;
};

TKVRCachedManagers::TKVRCachedManagers(int32_t MaxCount) : FManagers(MaxCount) {
  // A manager in use when the cache is cleared stays with its owner, who frees it when done.
  FManagers.SetOnRemove([](TKVRBaseObject* Object) {
    auto* Entry = static_cast<TEntry*>(Object);
    Entry->Detach();
    delete Entry;
  });
}

TKVRCachedManagers::~TKVRCachedManagers() { DetachAll(); }

TKVRCachedManagers::TEntry* TKVRCachedManagers::Find(const TKVRExecutableManager* Manager) const {
  const auto Found = std::find_if(FEntries.begin(), FEntries.end(), [Manager](TEntry* E) { return E->Manager() == Manager; });
  return Found != FEntries.end() ? *Found : nullptr;
}

void TKVRCachedManagers::FreeManager(TKVRExecutableManager* Manager) noexcept {
  Manager->SetCached(false);
  try {
    if (FOnFreeManager)
      FOnFreeManager(Manager);
    else
      delete Manager;
  } catch (...) {
    // A manager that cannot be unregistered is still gone from the cache; its owner's table frees it.
  }
}

TKVRExecutableManager* TKVRCachedManagers::GetManager(std::u16string_view Text) {
  const uint32_t Key = CachedManagerKey(Text);
  // Idle managers of other texts under the same key, newer than the one compiled from Text, are held
  // in use for a moment so that the object cache hands out the right one.
  std::vector<TKVRCachedObject*> Others;
  bool Found = false;
  for (int32_t I = FManagers.Count() - 1; I >= 0 && !Found; --I) {
    TKVRCachedObject* Cached = FManagers.Entries(I);
    if (Cached->ID() != Key || Cached->UseCount() != 0) continue;
    if (static_cast<TEntry*>(Cached->ObjectRef())->Text() == Text)
      Found = true;
    else
      Others.push_back(Cached);
  }
  if (!Found) return nullptr;
  for (TKVRCachedObject* Other : Others) Other->IncUseCount();
  auto* Entry = static_cast<TEntry*>(FManagers.Get(Key));
  for (TKVRCachedObject* Other : Others) Other->DecUseCount();
  return Entry->Manager();
}

void TKVRCachedManagers::AddManager(std::u16string_view Text, TKVRExecutableManager* Manager) {
  auto Entry = std::make_unique<TEntry>(*this, Manager, Text);
  FEntries.reserve(FEntries.size() + 1);
  FEntries.push_back(Entry.get());
  try {
    FManagers.Add(CachedManagerKey(Text), Entry.get());
  } catch (...) {
    // The caller keeps a manager the cache could not take.
    Entry->Detach();
    throw;
  }
  Entry.release();
  Manager->SetCached(true);
}

void TKVRCachedManagers::PutManager(TKVRExecutableManager* Manager) {
  if (TEntry* Entry = Find(Manager)) FManagers.Put(Entry);
}

void TKVRCachedManagers::DetachAll() {
  FManagers.Clear(false);
  while (!FEntries.empty()) {
    TEntry* Entry = FEntries.back();
    Entry->Detach();
    delete Entry;
  }
}

void TKVRCachedManagers::Clear(bool NotInUseOnly) {
  if (NotInUseOnly)
    FManagers.Clear(true);
  else
    DetachAll();
}

}  // namespace kvr
