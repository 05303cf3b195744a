// The databases and stores a remote session opened on a server: each operation is one request whose
// body starts with the server handle of the database or store, sent through the session's request
// cycle (under its lock). Cursors, statements, procedures and scripts made here register in the
// database's handle tables under client handles of their own, which never travel.
//
// Bodies after the server handle (engine binary encoding):
//   123 open table: String schema, String table, Boolean read-only, Boolean exclusive -> Integer
//       cursor handle, Boolean read-only (servers 1.06 on), the cursor description (kvrremotecursor.h;
//       cursor columns from servers 2.03 on)
//   250 / 260 / 360 prepare: String text or name -> Integer handle, the parameter list
//   40 start transaction: Integer count, the table names, Integer lock time-out (servers 2.03 on)
//   41 commit: Boolean flush, Boolean keep locks; 42 rollback: empty
//   401 list: String mask -> the store files list; 402 begin read: String name -> LargeInt size;
//   403 read: Integer count -> Integer N, N bytes; 406 begin write: String name; 407 write: Integer
//   N, N bytes -> Integer written; 404 / 405 / 408 / 409 cancel or end: empty; 410 copy / 411
//   rename: String from, String to; 412 delete: String name
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/kvrdbmgr.h"
#include "engine/base/kvrstoremgr.h"
#include "platform/rtl/rtlcurrency.h"

namespace kvr {

class TKVRRemoteSessionManager;

// Peer version from which a start-transaction body carries the lock time-out.
constexpr Currency KVRVersionTransactionTimeout = Currency::FromRaw(20300);

class TKVRRemoteDatabaseManager : public TKVRDatabaseManager {
 public:
  // The session must outlive the manager; the session's OpenDatabase opens it at once.
  TKVRRemoteDatabaseManager(TKVRRemoteSessionManager& SessionManagerToUse, int32_t ServerHandleToUse);
  // Frees what the handle tables hold (each object sends its own free request, errors swallowed);
  // sends no request of its own.
  ~TKVRRemoteDatabaseManager() override;

  TKVRRemoteSessionManager& SessionManager() const { return FSessionManager; }
  int32_t ServerHandle() const { return FServerHandle; }

  TKVRCursor* OpenTable(std::u16string_view SchemaName, std::u16string_view TableName, bool OpenReadOnly,
                        bool OpenExclusive) override;
  TKVRStatementManager* PrepareStatement(std::u16string_view StatementToPrepare) override;
  TKVRProcedureManager* PrepareProcedure(std::u16string_view ProcedureToPrepare) override;
  TKVRScriptManager* PrepareScript(std::u16string_view ScriptToPrepare) override;
  void FreeStatementManager(TKVRStatementManager*& StatementManager) override;
  void FreeProcedureManager(TKVRProcedureManager*& ProcedureManager) override;
  void FreeScriptManager(TKVRScriptManager*& ScriptManager) override;
  void StartTransaction(const std::vector<std::u16string>& TableNames, int32_t LockTimeout) override;
  void Commit(bool Flush, bool KeepLocks) override;
  void Rollback() override;

 private:
  // Code with the handle first, then Body; Reply reads the reply body.
  template <class BodyF, class ReplyF>
  void Request(int32_t Code, std::u16string_view TraceInfo, BodyF Body, ReplyF Reply);

  TKVRRemoteSessionManager& FSessionManager;
  int32_t FServerHandle;
};

class TKVRRemoteStoreManager : public TKVRStoreManager {
 public:
  TKVRRemoteStoreManager(TKVRRemoteSessionManager& SessionManagerToUse, int32_t ServerHandleToUse);
  ~TKVRRemoteStoreManager() override;

  TKVRRemoteSessionManager& SessionManager() const { return FSessionManager; }
  int32_t ServerHandle() const { return FServerHandle; }

  // FilesList is emptied before the request, so a failed one leaves it empty.
  void RefreshFiles(std::u16string_view FilesToList) override;
  int64_t BeginReadFile(std::u16string_view FileToRead) override;
  // The bytes the server sent, at DestStream's position; the sizes are the caller's to check.
  int32_t ReadFile(TKVRMemoryStream& DestStream, int32_t BytesToRead) override;
  void CancelReadFile() override;
  void EndReadFile() override;
  void BeginWriteFile(std::u16string_view FileToWrite) override;
  int32_t WriteFile(TKVRMemoryStream& SourceStream, int32_t BytesToWrite) override;
  void CancelWriteFile() override;
  void EndWriteFile() override;
  void CopyFile(std::u16string_view FileToCopy, std::u16string_view NewFileName) override;
  void RenameFile(std::u16string_view FileToRename, std::u16string_view NewFileName) override;
  void DeleteFile(std::u16string_view FileToDelete) override;

 private:
  template <class BodyF, class ReplyF>
  void Request(int32_t Code, BodyF Body, ReplyF Reply);
  // A request of Code with nothing after the handle and an empty reply.
  void Simple(int32_t Code);
  void Names(int32_t Code, std::u16string_view First, std::u16string_view Second);

  TKVRRemoteSessionManager& FSessionManager;
  int32_t FServerHandle;
};

}  // namespace kvr
