/*
 * Gives a session a private second session whose temporary tables hold copies of cursors, so that
 * edits gather in a table's update log until they are fetched or discarded.
 * GetCachedUpdatesManager makes and opens the manager on first use; StartCachingCursor then builds
 * a table and its cursor, LoadCursor fills it, GetUpdatesForCursor reads the log and
 * DiscardUpdatesForCursor empties it. Callers find a cache cursor by handle, so a lookup after
 * closing yields null rather than a dangling pointer. The manager and its session point at each
 * other and either may go first, which ForgetCacheSession settles.
 */
#include "engine/local/session/kvrcachedupdates.h"

#include <exception>
#include <string>

#include "engine/base/kvrenv.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrcolumn.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrdatabase.h"
#include "engine/catalog/kvrindex.h"
#include "engine/catalog/kvrtable.h"
#include "engine/local/cursor/kvrcursorstream.h"
#include "engine/local/cursor/kvrindexedcursor.h"
#include "engine/local/cursor/kvrlocalcursor.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/storage/kvrtablemgr.h"

namespace kvr {

namespace {

constexpr const char16_t* SKVRNoPrimaryKeyForCache =
    u"Cursor does not have access to a primary key for the underlying table, view, or query";

// Runs each step even when an earlier one failed; the first failure is kept for the caller.
template <class F>
void RunProtected(std::exception_ptr& First, F Step) {
  try {
    Step();
  } catch (...) {
    // Later failures are dropped. The caller has to rethrow First itself once its last step has
    // run.
    if (!First) First = std::current_exception();
  }
}

TKVRTableManager& CacheTableManager(TKVRLocalCursor& CacheCursor) {
  // A cast to a reference throws std::bad_cast when the cursor's table manager is of another
  // class, so callers need no null check.
  return dynamic_cast<TKVRTableManager&>(CacheCursor.TableManager());
}

TKVRBaseTable& CacheTable(TKVRLocalCursor& CacheCursor) {
  return dynamic_cast<TKVRBaseTable&>(*CacheCursor.Table());
}

// Whether the cursor's indexes hold a primary key of columns of the table's own: one whose only
// column is the row identifier (column 0) does not count.
bool HasUsablePrimaryKey(TKVRCursor& Cursor) {
  TKVRCursorIndexes& Indexes = Cursor.Indexes();
  for (int32_t I = 0; I < Indexes.Count(); ++I) {
    TKVRIndex& Index = *Indexes.Items(I);
    if (Index.IndexType() != itPrimaryKey) continue;
    TKVRIndexColumns& Columns = Index.IndexColumns();
    if (Columns.Count() == 0) continue;
    // With columns ID 1 at position 0 and ID 5 at position 1, a primary key on ID 1 alone is
    // passed over, while a key on ID 5, or on IDs 1 and 5 together, is accepted.
    if (Columns.Count() == 1 && Columns.Items(0)->SourceColumnID() == Cursor.Columns().Items(0)->ID()) continue;
    return true;
  }
  return false;
}

// The cache table's columns and indexes. A local cursor lends its table's catalog definitions as they
// stand; any other cursor's description is rebuilt as catalog columns and indexes, key parts bound by
// position so that they follow whatever IDs the catalog gives.
void DefineCacheTable(TKVRBaseTable& Table, TKVRCursor& CursorToCache) {
  if (auto* Local = dynamic_cast<TKVRLocalCursor*>(&CursorToCache)) {
    TKVRVirtualTableManager& Source = Local->TableManager();
    Table.Columns().Assign(Source.Columns(), true);
    Table.Indexes().Assign(Source.Indexes(), true);
    return;
  }
  TKVRColumns& From = CursorToCache.Columns();
  TKVRCatalogColumns& Columns = Table.Columns();
  Columns.Clear();
  for (int32_t I = 0; I < From.Count(); ++I) {
    const TKVRColumn& Source = *From.Items(I);
    // The unique_ptr owns the column until Add has returned; releasing only afterwards means that
    // a throw from a setter or from Add frees it. The index and its key parts below follow the
    // same pattern.
    std::unique_ptr<TKVRCatalogColumn> Column(static_cast<TKVRCatalogColumn*>(Columns.GetNewObject()));
    Column->SetName(Source.Name());
    Column->SetDescription(Source.Description());
    Column->SetDataType(Source.DataType());
    Column->SetSubType(Source.SubType());
    Column->SetLength(Source.Length());
    Column->SetScale(Source.Scale());
    Column->SetCollation(Source.Collation());
    Column->SetBlobCompression(Source.BlobCompression());
    if (Source.Computed()) {
      Column->SetComputed(true);
      Column->ComputeExpr()->SetExpression(Source.ComputeText());
    }
    Column->SetHidden(Source.Hidden());
    Column->SetReadOnly(Source.ReadOnly());
    Columns.Add(Column.get());
    Column.release();
  }
  TKVRCursorIndexes& Indexes = CursorToCache.Indexes();
  for (int32_t I = 0; I < Indexes.Count(); ++I) {
    TKVRIndex& Source = *Indexes.Items(I);
    std::unique_ptr<TKVRCatalogIndex> Index(static_cast<TKVRCatalogIndex*>(Table.Indexes().GetNewObject()));
    Index->SetName(Source.Name());
    Index->SetIndexType(Source.IndexType());
    for (int32_t K = 0; K < Source.IndexColumns().Count(); ++K) {
      const TKVRIndexColumn& Key = *Source.IndexColumns().Items(K);
      // Source IDs mean nothing in the new table, so the key goes from ID to position to new
      // column. A key on source ID 7 found at position 2 binds to the new column at position 2,
      // which holds only because the loop above added the columns in source order.
      const TKVRColumn* KeyColumn = From.FindByID(Key.SourceColumnID(), true);
      std::unique_ptr<TKVRCatalogIndexColumn> Part(
          static_cast<TKVRCatalogIndexColumn*>(Index->IndexColumns().GetNewObject()));
      TKVRCatalogColumn* Target = Columns.GetColumn(KeyColumn->Position());
      Part->SetSourceColumn(Target);
      // The data type is read from the new column, so this has to come after the part is bound to
      // its target.
      if (IsTextType(Target->DataType(), Target->SubType())) Part->SetCollation(Key.Collation());
      Part->SetDescending(Key.Descending());
      Index->IndexColumns().Add(Part.get());
      Part.release();
    }
    Table.Indexes().Add(Index.get());
    Index.release();
  }
}

}  // namespace

// ---- The cache session ----

TKVRCachedUpdatesSessionManager::TKVRCachedUpdatesSessionManager(TKVREngineManager& EngineManagerToUse,
                                                                 TKVRCachedUpdatesManager* Owner)
    : TKVRLocalSessionManager(EngineManagerToUse, false, false), FOwner(Owner) {}

TKVRCachedUpdatesSessionManager::~TKVRCachedUpdatesSessionManager() {
  // Told first, while the object is still whole: the owner lets go of its pointer and so will not
  // delete this session a second time.
  if (FOwner) FOwner->ForgetCacheSession(*this);
  // Here, while the close step is still this class's.
  try {
    Close();
  } catch (...) {
  }
}

void TKVRCachedUpdatesSessionManager::FreeCachedStatementManagers(std::u16string_view DatabaseName) {
  FreeCachedManagers(DatabaseName);
}

void TKVRCachedUpdatesSessionManager::FreeCachedProcedureManagers(std::u16string_view DatabaseName) {
  FreeCachedManagers(DatabaseName);
}

// Statements and procedures are not told apart here: both overrides clear the cache database's
// managers in the same way, and a name of another database does nothing.
void TKVRCachedUpdatesSessionManager::FreeCachedManagers(std::u16string_view DatabaseName) {
  // The cache database is the only one this session opens.
  if (FCacheDatabaseManager != nullptr && SameTextNoLocale(DatabaseName, Config()->CacheDatabase()->Name()))
    FCacheDatabaseManager->ClearCachedManagers(true);
}

void TKVRCachedUpdatesSessionManager::LoginSystemUser() { SetCurrentUser(Config()->SystemUser()); }

void TKVRCachedUpdatesSessionManager::LogoutSystemUser() { SetCurrentUser(nullptr); }

void TKVRCachedUpdatesSessionManager::OpenConfiguration() {
  // The base step comes first, since the cache database is then looked up in the configuration it
  // opens.
  TKVRLocalSessionManager::OpenConfiguration();
  TKVRDatabaseContainer* Database = Config()->CacheDatabase();
  // The configuration is in memory: the path only keys this session's in-memory files.
  Database->SetPath(SessionPathPrefix() + Database->Name());
  FCacheDatabaseManager = GetDatabaseManager(Database);
  // The manager logs System in only after the session's Open has returned, so at this point no
  // user is set yet. The effective user covers just the opening of the database.
  TKVREffectiveUser System(*this, Config()->SystemUser());
  FCacheDatabaseManager->Open(ltShared);
}

void TKVRCachedUpdatesSessionManager::CloseConfiguration() {
  std::exception_ptr First;
  // The member is cleared before closing begins, so CacheDatabaseManager() gives null from here on
  // and a second call goes straight to the base step.
  if (TKVRLocalDatabaseManager* Manager = FCacheDatabaseManager) {
    FCacheDatabaseManager = nullptr;
    RunProtected(First, [&] { Manager->Close(true); });
    RunProtected(First, [&] {
      // TKVRCachedUpdatesManager::Close logs System out before it closes the session, so the drop
      // has to bring its own user.
      TKVREffectiveUser System(*this, Config()->SystemUser());
      Manager->Drop(false);
    });
  }
  RunProtected(First, [&] { TKVRLocalSessionManager::CloseConfiguration(); });
  if (First) std::rethrow_exception(First);
}

// ---- The owning session's side ----

std::unique_ptr<TKVRCachedUpdatesManager> TKVRLocalSessionManager::CreateCachedUpdatesManager() {
  return std::make_unique<TKVRCachedUpdatesManager>(EngineManager(), *this);
}

TKVRCachedUpdatesManager* TKVRLocalSessionManager::GetCachedUpdatesManager() {
  // The manager is stored only after Open succeeds. A failed Open destroys it and leaves the
  // member null, so the next call tries again with a new one.
  if (!FCachedUpdatesManager) {
    std::unique_ptr<TKVRCachedUpdatesManager> Made = CreateCachedUpdatesManager();
    // The hidden cache session's own override returns null, which keeps a cache session from
    // making another cache session beneath itself.
    if (!Made) return nullptr;
    Made->Open();
    FCachedUpdatesManager = std::move(Made);
  }
  return FCachedUpdatesManager.get();
}

TKVRCursorUpdatesCache* TKVRLocalSessionManager::CursorUpdatesCache() { return GetCachedUpdatesManager(); }

void TKVRLocalSessionManager::FreeCachedUpdatesManager() {
  // Moved out first, so the session no longer has a manager even when Close throws; the local
  // pointer then frees it during unwinding.
  std::unique_ptr<TKVRCachedUpdatesManager> Manager = std::move(FCachedUpdatesManager);
  if (Manager) Manager->Close();
}

// ---- The manager ----

TKVRCachedUpdatesManager::TKVRCachedUpdatesManager(TKVREngineManager& EngineManagerToUse,
                                                   TKVREngineSessionManager& SessionManagerToUse)
    : FEngineManager(EngineManagerToUse),
      FSessionManager(SessionManagerToUse),
      FCacheSessionManager(std::make_unique<TKVRCachedUpdatesSessionManager>(EngineManagerToUse, this)) {}

TKVRCachedUpdatesManager::~TKVRCachedUpdatesManager() {
  try {
    Close();
  } catch (...) {
  }
  // Freed in the body rather than with the members, because the session's destructor calls back
  // into ForgetCacheSession, which still reads and writes this object.
  FCacheSessionManager.reset();
}

void TKVRCachedUpdatesManager::ForgetCacheSession(TKVRCachedUpdatesSessionManager& Session) {
  // When this manager frees the session, the pointer is cleared already.
  if (FCacheSessionManager.get() == &Session) (void)FCacheSessionManager.release();
  // Cleared in both cases, so a later Close finds nothing to do and Open refuses for want of a
  // session.
  FOpened = false;
}

void TKVRCachedUpdatesManager::Open() {
  if (FOpened) return;
  if (!FCacheSessionManager) throw EKVRException(KVR_ERROR_CACHE_UPDATES, FormatString(SKVRErrorCacheUpdates, u"", u"The cache session is closed"));
  TKVRLocalSessionEngineManagerSettings& Settings = FCacheSessionManager->Settings();
  // The settings are in place before the session opens, since its open step builds the
  // configuration they describe.
  Settings.SetCharacterSet(FSessionManager.CharacterSet());
  Settings.SetConfigMemory(true);
  Settings.SetConfigMemorySessionIsolation(true);
  Settings.SetLogCategories({});
  const TKVREnvironment& Env = Environment();
  // The first text joins computer and process: computer PC1 with process 4242 gives "PC1:4242".
  FCacheSessionManager->Open(Env.ComputerName() + u":" + LargeIntToStr(Env.ProcessID()), u"CacheManager",
                             u"Cache Manager Session");
  FCacheSessionManager->LoginSystemUser();
  // Set last, so Opened() stays false when opening or the log-in fails.
  FOpened = true;
}

void TKVRCachedUpdatesManager::Close() {
  if (!FOpened || !FCacheSessionManager) return;
  // Cleared before the steps run: a Close that throws is not repeated by the destructor. The
  // session is closed even when the log-out fails.
  FOpened = false;
  std::exception_ptr First;
  RunProtected(First, [&] { FCacheSessionManager->LogoutSystemUser(); });
  RunProtected(First, [&] { FCacheSessionManager->Close(); });
  if (First) std::rethrow_exception(First);
}

void TKVRCachedUpdatesManager::RaiseCachingError(const TKVRCursor& Cursor, std::u16string_view Detail) {
  throw EKVRException(KVR_ERROR_CACHE_UPDATES, FormatString(SKVRErrorCacheUpdates, Cursor.Name(), Detail));
}

TKVRLocalDatabaseManager& TKVRCachedUpdatesManager::CacheDatabase() const {
  // Null both when the session has been freed and when it exists but its database is not open;
  // either way the caller gets the same error.
  TKVRLocalDatabaseManager* Database = FCacheSessionManager ? FCacheSessionManager->CacheDatabaseManager() : nullptr;
  if (Database == nullptr)
    throw EKVRException(KVR_ERROR_CACHE_UPDATES,
                        FormatString(SKVRErrorCacheUpdates, u"", u"The cache session is not open"));
  return *Database;
}

TKVRIndexedLocalCursor& TKVRCachedUpdatesManager::StartCachingCursor(TKVRCursor& CursorToCache) {
  if (!HasUsablePrimaryKey(CursorToCache)) RaiseCachingError(CursorToCache, SKVRNoPrimaryKeyForCache);
  TKVRLocalDatabaseManager& Database = CacheDatabase();
  // From here the table is under construction and must end in exactly one of
  // EndCreateTemporaryTable or CancelCreateTemporaryTable.
  TKVRBaseTable* Table = Database.BeginCreateTemporaryTable(CursorToCache.Name(), false);
  try {
    DefineCacheTable(*Table, CursorToCache);
    // Publishing is what makes the table record edits, so it is set before the table is finished
    // and any cursor can write to it.
    Table->SetIsPublished(true);
    Table->SetCached(true);
    Database.EndCreateTemporaryTable(Table);
  } catch (...) {
    Database.CancelCreateTemporaryTable(Table);
    throw;
  }
  TKVRCursor* Made = nullptr;
  try {
    Made = Database.OpenTable(u"", Table->Name(), false, true);
    auto* Cache = dynamic_cast<TKVRIndexedLocalCursor*>(Made);
    if (Cache == nullptr) throw EKVRException(KVR_ERROR_CURSOR, u"The cache table gives no indexed cursor");
    try {
      // The columns the cursor got on opening are replaced by copies of the source cursor's, so
      // both show the same columns in the same order.
      Cache->CursorColumns().Clear();
      TKVRCursorColumns& From = CursorToCache.CursorColumns();
      for (int32_t I = 0; I < From.Count(); ++I) Cache->CursorColumns().Add()->Assign(*From.Items(I), true);
      Cache->SetActiveIndexName(CursorToCache.ActiveIndexName());
    } catch (...) {
      delete Made;
      // Nulled after the delete, because the rethrow lands in the outer handler, which deletes
      // Made again; on null that does nothing.
      Made = nullptr;
      throw;
    }
    return *Cache;
  } catch (...) {
    // The cursor goes before its table is removed, so that the table is no longer in use. Made is
    // null here when OpenTable itself failed.
    delete Made;
    Database.RemoveTemporaryTable(Table);
    throw;
  }
}

TKVRLocalCursor* TKVRCachedUpdatesManager::CacheCursor(int32_t Handle) const {
  // Unlike CacheDatabase(), this does not throw when the session is closed: an outdated handle is
  // an ordinary case for callers, who test for null.
  TKVRLocalDatabaseManager* Database = FCacheSessionManager ? FCacheSessionManager->CacheDatabaseManager() : nullptr;
  if (Database == nullptr || Handle == 0) return nullptr;
  return dynamic_cast<TKVRLocalCursor*>(Database->Cursors().FindObject(Handle));
}

void TKVRCachedUpdatesManager::FreeCacheCursor(int32_t Handle) { delete CacheCursor(Handle); }

void TKVRCachedUpdatesManager::LoadCursor(TKVRCursor& CursorToCache, TKVRLocalCursor& CacheCursor) {
  // The rows pass through memory in the source cursor's character set, so the source may be any
  // kind of cursor.
  TKVRMemoryStream Stream(CursorToCache.CharacterSet());
  TKVRBaseTable& Table = CacheTable(CacheCursor);
  // Neither the emptying nor the rows loaded now are updates of the cache.
  Table.SetIsPublished(false);
  Table.SetLoadingCache(true);
  try {
    CacheCursor.Empty(true);
    CursorToCache.SaveToStream(Stream, false);
    // Saving leaves the position behind the last byte written; without the rewind the load would
    // find no rows.
    Stream.SetPosition(0);
    CacheCursor.LoadFromStream(Stream, 0);
  } catch (...) {
    // Both flags are put back on failure too, or later edits would go unrecorded. The rows are not
    // restored: after a failed load the cache may be empty or partly filled.
    Table.SetLoadingCache(false);
    Table.SetIsPublished(true);
    throw;
  }
  Table.SetLoadingCache(false);
  Table.SetIsPublished(true);
}

void TKVRCachedUpdatesManager::GetUpdatesForCursor(TKVRLocalCursor& CacheCursor, TKVRMemoryStream& TargetStream,
                                                   bool WriteSize) {
  // The log belongs to the table, not to the cursor, so it is reached through the cursor's table
  // manager.
  CacheTableManager(CacheCursor).SaveUpdatesToStream(TargetStream, WriteSize);
}

void TKVRCachedUpdatesManager::DiscardUpdatesForCursor(TKVRLocalCursor& CacheCursor) {
  CacheTableManager(CacheCursor).EmptyUpdates();
}

}  // namespace kvr
