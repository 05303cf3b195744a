// The caches of prepared statement and procedure managers of one open database: preparing a text the
// session prepared before hands out the manager compiled then, while that manager is idle. Keys are
// the CRC-32 of the text; a hit is confirmed against the text itself, so two texts sharing a key never
// share a manager. A cache belongs to one session and is used by the thread holding it; no locks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/kvrlists.h"
#include "engine/values/kvrprocmgr.h"
#include "engine/values/kvrstmtmgr.h"

namespace kvr {

// The key of a statement text or procedure name (FFFFFFFF for the empty text).
uint32_t CachedManagerKey(std::u16string_view Text);

class TKVRCachedManagers : public TKVRBaseObject {
 public:
  // An empty cache of MaxCount entries (it grows past them while all are in use).
  explicit TKVRCachedManagers(int32_t MaxCount);
  // Drops the entries; managers still cached are not freed (the owner clears the cache first, or
  // frees its managers itself).
  ~TKVRCachedManagers() override;
  TKVRCachedManagers(const TKVRCachedManagers&) = delete;
  TKVRCachedManagers& operator=(const TKVRCachedManagers&) = delete;

  int32_t Count() const { return FManagers.Count(); }
  int32_t MaxCount() const { return FManagers.MaxCount(); }
  // How the cache frees an idle manager it lets go of (evicted, or cleared with NotInUseOnly); the
  // owner unregisters it there. Must not raise. Without it the manager is deleted.
  void SetOnFreeManager(std::function<void(TKVRExecutableManager* Manager)> Value) { FOnFreeManager = std::move(Value); }

  // Nothing while a clear runs. With NotInUseOnly, idle managers are freed and managers in use lose
  // their Cached flag (their owner frees them when done); without it the entries are only dropped and
  // every manager loses its Cached flag.
  void Clear(bool NotInUseOnly);

 protected:
  // An idle manager compiled from Text, now in use and most recently used; nullptr when none.
  TKVRExecutableManager* GetManager(std::u16string_view Text);
  // Caches a freshly prepared Manager compiled from Text, in use, and sets its Cached flag. When the
  // cache is full its least recently used idle manager is freed.
  void AddManager(std::u16string_view Text, TKVRExecutableManager* Manager);
  // Gives one use of Manager back; nothing for a manager the cache does not hold.
  void PutManager(TKVRExecutableManager* Manager);

 private:
  class TEntry;
  // The entry holding Manager; nullptr when none.
  TEntry* Find(const TKVRExecutableManager* Manager) const;
  // Frees a manager the cache lets go of, through the owner's handler.
  void FreeManager(TKVRExecutableManager* Manager) noexcept;
  // Lets go of every entry without freeing its manager.
  void DetachAll();

  TKVRObjectCache FManagers;
  std::function<void(TKVRExecutableManager*)> FOnFreeManager;
  // The cache's entries, each with the text its manager was compiled from; an entry the object cache
  // frees frees its manager and leaves this list.
  std::vector<TEntry*> FEntries;
};

class TKVRCachedStatementManagers : public TKVRCachedManagers {
 public:
  using TKVRCachedManagers::TKVRCachedManagers;
  TKVRStatementManager* Get(std::u16string_view Text) { return static_cast<TKVRStatementManager*>(GetManager(Text)); }
  void Add(std::u16string_view Text, TKVRStatementManager* Manager) { AddManager(Text, Manager); }
  void Put(TKVRStatementManager* Manager) { PutManager(Manager); }
};

class TKVRCachedProcedureManagers : public TKVRCachedManagers {
 public:
  using TKVRCachedManagers::TKVRCachedManagers;
  TKVRProcedureManager* Get(std::u16string_view Text) { return static_cast<TKVRProcedureManager*>(GetManager(Text)); }
  void Add(std::u16string_view Text, TKVRProcedureManager* Manager) { AddManager(Text, Manager); }
  void Put(TKVRProcedureManager* Manager) { PutManager(Manager); }
};

}  // namespace kvr
