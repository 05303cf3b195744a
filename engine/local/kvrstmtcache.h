// The caches of prepared statement and procedure managers of one open database: preparing a text the
// session prepared before hands out the manager compiled then, while that manager is idle. Keys are
// the CRC-32 of the text; a hit is confirmed against the text itself, so two texts sharing a key never
// share a manager. A cache belongs to one session and is used by the thread holding it; no locks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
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
  // Drops the entries; managers still cached are not freed (the owner clears the cache first).
  ~TKVRCachedManagers() override;
  TKVRCachedManagers(const TKVRCachedManagers&) = delete;
  TKVRCachedManagers& operator=(const TKVRCachedManagers&) = delete;

  int32_t Count() const { return FManagers.Count(); }
  int32_t MaxCount() const { return FManagers.MaxCount(); }

 protected:
  // An idle manager compiled from Text, now in use and most recently used; nullptr when none.
  TKVRExecutableManager* GetManager(std::u16string_view Text);
  // Caches a freshly prepared Manager compiled from Text, in use, and sets its Cached flag. When the
  // cache is full its least recently used idle manager is freed.
  void AddManager(std::u16string_view Text, TKVRExecutableManager* Manager);
  // Gives one use of Manager back; nothing for a manager the cache does not hold.
  void PutManager(TKVRExecutableManager* Manager);

 public:
  // Nothing while a clear runs. With NotInUseOnly, idle managers are freed and managers in use lose
  // their Cached flag (their owner frees them when done); without it the entries are only dropped.
  void Clear(bool NotInUseOnly);

 private:
  // Forgets the texts of managers the cache no longer holds.
  void DropStaleTexts();

  TKVRObjectCache FManagers;
  // The text each cached manager was compiled from.
  std::vector<std::pair<const TKVRExecutableManager*, std::u16string>> FTexts;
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
