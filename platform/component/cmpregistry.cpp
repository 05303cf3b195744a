/*
 * Keeps a process-wide list of named factories under a reader-writer lock and builds components
 * from its entries. Entries are shared and never changed in place, so one that was found outlives
 * its replacement, and factories run without the lock.
 */
#include "platform/component/cmpregistry.h"

#include "platform/component/cmpcomponent.h"

#include <mutex>
#include <shared_mutex>
#include <vector>

namespace kvr {

namespace {

std::shared_mutex GRegistryLock;
// In registration order; few enough for a linear search ignoring case.
std::vector<std::shared_ptr<const TComponentClass>> GClasses;

}  // namespace

void RegisterClass(std::u16string_view Name, TComponentFactory Factory) {
  if (Name.empty() || !Factory) throw EComponentError(u"A class is registered with a name and a factory");
  auto Class = std::make_shared<const TComponentClass>(TComponentClass{std::u16string(Name), std::move(Factory)});
  // Declared before the guard, hence destroyed after it: if this is the last reference, the old
  // factory's captured data is freed outside the lock.
  std::shared_ptr<const TComponentClass> Replaced;
  std::unique_lock<std::shared_mutex> Guard(GRegistryLock);
  for (auto& Each : GClasses) {
    if (SameName(Each->Name, Name)) {
      Replaced = std::move(Each);
      Each = std::move(Class);
      return;
    }
  }
  GClasses.push_back(std::move(Class));
}

std::shared_ptr<const TComponentClass> FindClass(std::u16string_view Name) {
  std::shared_lock<std::shared_mutex> Guard(GRegistryLock);
  for (const auto& Each : GClasses)
    if (SameName(Each->Name, Name)) return Each;
  return nullptr;
}

void UnregisterAllClasses() {
  // Stands before the guard for the same reason as Replaced in RegisterClass.
  std::vector<std::shared_ptr<const TComponentClass>> Dropped;
  std::unique_lock<std::shared_mutex> Guard(GRegistryLock);
  Dropped.swap(GClasses);
}

TComponent* MakeComponent(const TComponentClass& Class, TComponent* Owner) { return MakeWith(Owner, Class.Factory); }

std::unique_ptr<TComponent> NewComponent(const TComponentClass& Class) { return Class.Factory(nullptr); }

}  // namespace kvr
