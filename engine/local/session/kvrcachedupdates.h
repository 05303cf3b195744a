// Cached updates: a hidden cache session (an in-memory configuration of its own with the database
// "__Cursor__Cache") in which each caching cursor gets a published temporary table holding a copy of
// its rows. Edits through the cache cursor are recorded in that table's published-updates log;
// applying the cached updates replays the log against the cursor's real table in one batch. The
// owning session is any engine session (local or remote), the cached cursor any cursor. A manager
// and its cache session belong to one owning session and are used on that session's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/local/cursor/kvrindexedcursor.h"
#include "engine/local/cursor/kvrlocalcursor.h"
#include "engine/local/session/kvrsession.h"

namespace kvr {

class TKVRCursor;
class TKVRIndexedLocalCursor;
class TKVRLocalCursor;
class TKVRLocalDatabaseManager;
class TKVRCachedUpdatesManager;

// The hidden session: a local session over an in-memory configuration isolated to itself, whose open
// step opens the cache database shared and whose close step drops it with every cache table. It
// never caches for itself and runs as the System user.
class TKVRCachedUpdatesSessionManager : public TKVRLocalSessionManager {
 public:
  // Neither the engine's session lock nor configuration information tables. Owner, when given,
  // hears of the session's end, so a session the engine frees first is never freed twice.
  TKVRCachedUpdatesSessionManager(TKVREngineManager& EngineManagerToUse, TKVRCachedUpdatesManager* Owner);
  ~TKVRCachedUpdatesSessionManager() override;

  // The open cache database's manager; nullptr while closed.
  TKVRLocalDatabaseManager* CacheDatabaseManager() const { return FCacheDatabaseManager; }
  // The configuration's System user becomes effective, without a log-in, lock or event; Logout sets
  // no user.
  void LoginSystemUser();
  void LogoutSystemUser();
  // The cached statements and procedures of the cache database, the only one the session opens.
  void FreeCachedStatementManagers(std::u16string_view DatabaseName) override;
  void FreeCachedProcedureManagers(std::u16string_view DatabaseName) override;

 protected:
  std::unique_ptr<TKVRCachedUpdatesManager> CreateCachedUpdatesManager() override { return nullptr; }
  // The local session's open step, then the cache database (path keyed by this session) opened shared.
  void OpenConfiguration() override;
  // The cache database force-closed and dropped as the System user, then the local session's close
  // step; every step runs, the first failure is raised.
  void CloseConfiguration() override;

 private:
  void FreeCachedManagers(std::u16string_view DatabaseName);
  TKVRCachedUpdatesManager* FOwner;
  TKVRLocalDatabaseManager* FCacheDatabaseManager = nullptr;
};

class TKVRCachedUpdatesManager : public TKVRBaseObject, public TKVRCursorUpdatesCache {
 public:
  // Makes the cache session, closed. Neither argument is owned; SessionManagerToUse owns this manager.
  TKVRCachedUpdatesManager(TKVREngineManager& EngineManagerToUse, TKVREngineSessionManager& SessionManagerToUse);
  // Closes, then frees the cache session.
  ~TKVRCachedUpdatesManager() override;
  TKVRCachedUpdatesManager(const TKVRCachedUpdatesManager&) = delete;
  TKVRCachedUpdatesManager& operator=(const TKVRCachedUpdatesManager&) = delete;

  // The cache session; nullptr once the engine has freed it.
  TKVRCachedUpdatesSessionManager* CacheSession() const { return FCacheSessionManager.get(); }
  bool Opened() const { return FOpened; }
  // Opens the cache session in the owning session's character set (configuration in memory and
  // isolated, no events logged) and makes System its user. Nothing when open.
  void Open();
  // Logs the System user out and closes the cache session, which drops the cache database with
  // every cache table and cache cursor. Nothing when closed.
  void Close();

  // A cache cursor for CursorToCache: an indexed cursor, opened exclusively and writable, over a new
  // published temporary table of the cache database named like the cursor, with its columns,
  // indexes, cursor columns and active index. A local cursor lends its table's catalog definitions
  // (defaults and constraints included); any other cursor gives what its description holds: the
  // columns' names, types, flags and compute expressions, and the indexes' keys. The cache database keeps the cursor in its cursor
  // table until FreeCacheCursor or the cache database closes; the caller keeps its handle. Error 1307
  // "Error caching updates for the cursor C (Cursor does not have access to a primary key for the
  // underlying table, view, or query)", before anything is made, when the cursor's only primary key
  // is the row identifier or it has none; any other failure leaves no table behind.
  TKVRIndexedLocalCursor& StartCachingCursor(TKVRCursor& CursorToCache) override;
  // The cache cursor of that handle; nullptr when it is gone (freed, or the cache session closed).
  TKVRLocalCursor* CacheCursor(int32_t Handle) const override;
  // Frees the cache cursor of that handle, when it is still there.
  void FreeCacheCursor(int32_t Handle) override;
  // Empties the cache and fills it with the rows CursorToCache shows, through a cursor stream;
  // neither the emptying nor the loading is recorded as an update. Updates recorded before stay.
  void LoadCursor(TKVRCursor& CursorToCache, TKVRLocalCursor& CacheCursor) override;
  // The updates the cache table recorded, as an update stream section (with WriteSize preceded by its
  // Integer size); the log is not changed.
  void GetUpdatesForCursor(TKVRLocalCursor& CacheCursor, TKVRMemoryStream& TargetStream, bool WriteSize) override;
  // Empties the cache table's log of updates; the cached rows stay.
  void DiscardUpdatesForCursor(TKVRLocalCursor& CacheCursor) override;
  // Error 1307 "Error caching updates for the cursor <name> (<Detail>)".
  [[noreturn]] virtual void RaiseCachingError(const TKVRCursor& Cursor, std::u16string_view Detail);

 private:
  friend class TKVRCachedUpdatesSessionManager;
  // The cache session ends (freed by the engine, or by this manager): it is no longer this manager's.
  void ForgetCacheSession(TKVRCachedUpdatesSessionManager& Session);
  TKVRLocalDatabaseManager& CacheDatabase() const;

  TKVREngineManager& FEngineManager;
  TKVREngineSessionManager& FSessionManager;
  std::unique_ptr<TKVRCachedUpdatesSessionManager> FCacheSessionManager;
  bool FOpened = false;
};

}  // namespace kvr
