// The contract of one open database of a session: opening tables as cursors, preparing statements,
// procedures and scripts, and running transactions. Implemented over the engine's own files, over the
// wire to a server, and by the server for its clients. A database manager belongs to its session and
// is used under that session's lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/kvrcommon.h"
#include "engine/base/kvrhandles.h"
#include "engine/base/kvrlockable.h"

namespace kvr {

class TKVRCursor;
class TKVRStatementManager;
class TKVRProcedureManager;
class TKVRScriptManager;

class TKVRDatabaseManager : public TKVRHandleObject {
 public:
  // Closed, with empty handle tables (4096 handles each, no entry locks).
  TKVRDatabaseManager();
  // Frees what the handle tables still hold: scripts, procedures, statements, then cursors.
  ~TKVRDatabaseManager() override;
  TKVRDatabaseManager(const TKVRDatabaseManager&) = delete;
  TKVRDatabaseManager& operator=(const TKVRDatabaseManager&) = delete;

  bool Opened() const { return FOpened; }
  // The database's open cursors and prepared statements, procedures and scripts, by handle; each
  // object registered there belongs to this manager.
  TKVRHandleObjects& Cursors() { return FCursors; }
  TKVRHandleObjects& StatementManagers() { return FStatementManagers; }
  TKVRHandleObjects& ProcedureManagers() { return FProcedureManagers; }
  TKVRHandleObjects& ScriptManagers() { return FScriptManagers; }

  // Opens the database's lock file and catalog and takes the database lock of DatabaseLockType
  // (ltNone, ltShared or ltExclusive); the base only marks the manager open.
  virtual void Open(TKVRLockType DatabaseLockType);
  // Rolls back an open transaction and releases everything held; the base marks the manager closed
  // and frees every script, procedure, statement and cursor, in that order, so their handles are free
  // again. ForceClose closes even when the session opened the database more than once.
  virtual void Close(bool ForceClose);

  // A cursor on a table or view, registered in Cursors and freed by Close at the latest.
  virtual TKVRCursor* OpenTable(std::u16string_view SchemaName, std::u16string_view TableName, bool OpenReadOnly,
                                bool OpenExclusive) = 0;
  // Compile their text and answer a prepared manager registered in its table (possibly one cached
  // from an earlier prepare of the same text).
  virtual TKVRStatementManager* PrepareStatement(std::u16string_view StatementToPrepare) = 0;
  virtual TKVRProcedureManager* PrepareProcedure(std::u16string_view ProcedureToPrepare) = 0;
  virtual TKVRScriptManager* PrepareScript(std::u16string_view ScriptToPrepare) = 0;
  // Unregister and free one, and set the caller's reference to nullptr.
  virtual void FreeStatementManager(TKVRStatementManager*& StatementManager) = 0;
  virtual void FreeProcedureManager(TKVRProcedureManager*& ProcedureManager) = 0;
  virtual void FreeScriptManager(TKVRScriptManager*& ScriptManager) = 0;
  // Starts a transaction over the named tables (all tables when TableNames is empty; a name that
  // matches no visible table raises 401), locking them for transaction within LockTimeout ms (-1: the
  // default).
  virtual void StartTransaction(const std::vector<std::u16string>& TableNames, int32_t LockTimeout) = 0;
  // Makes the changes permanent, flushing the files when Flush or the session's FlushWrites; with
  // KeepLocks the transaction and its locks stay for the caller to continue.
  virtual void Commit(bool Flush, bool KeepLocks) = 0;
  // Undoes the changes and ends the transaction.
  virtual void Rollback() = 0;

 private:
  bool FOpened = false;
  // Declared in the reverse of their freeing order.
  TKVRHandleObjects FCursors;
  TKVRHandleObjects FStatementManagers;
  TKVRHandleObjects FProcedureManagers;
  TKVRHandleObjects FScriptManagers;
};

}  // namespace kvr
