/*
 * Carries out the operations of a database and of a store by turning each into a request to the
 * server, whose body starts with the object's server handle. The Request helpers put that handle
 * in front and run the exchange through the session, which must outlive both managers. Opening a
 * table or preparing a statement, procedure or script wraps the handle from the reply in a client
 * object and enters it in one of the database's tables. Store file transfers are sequences: a
 * begin call names the file, block calls carry sizes and bytes, and an end or cancel call
 * finishes.
 */
#include "engine/remote/kvrremotedatabase.h"

#include <memory>

#include "engine/base/kvrfunctioncodes.h"
#include "engine/base/kvrstring.h"
#include "engine/remote/kvrremotecursor.h"
#include "engine/remote/kvrremotesession.h"
#include "engine/remote/kvrremotestmt.h"

namespace kvr {

namespace {

// Enters a freshly made manager in Table; one that cannot be entered is freed.
template <class T>
T* Register(TKVRHandleObjects& Table, std::unique_ptr<T> Manager) {
  // The entry comes before release(): if AddObject throws, the unique_ptr still owns the manager
  // and deletes it. Swapping the two steps would leak it.
  Table.AddObject(Manager.get(), false);
  return Manager.release();
}

// A null pointer is accepted and does nothing. The caller's pointer is cleared first, so it no
// longer points at the manager even if a later step throws, and the table entry goes before the
// delete so that the table does not keep a dangling pointer.
template <class T>
void FreeRegistered(TKVRHandleObjects& Table, T*& Manager) {
  if (Manager == nullptr) return;
  T* Freed = Manager;
  Manager = nullptr;
  Table.RemoveObject(Freed, false);
  delete Freed;
}

// Prepares one kind: the manager is made (and registered) before its parameters are read, so a
// reply that breaks off still frees the server's object through the manager.
template <class T, class Base>
Base* PrepareManager(TKVRRemoteDatabaseManager& Database, TKVRHandleObjects& Table, int32_t Code,
                     std::u16string_view Text) {
  // Declared outside the reply reader, so that when reading the parameters throws, the manager is
  // destroyed only after RunRequest has been unwound, not in the middle of reading the reply.
  std::unique_ptr<T> Manager;
  Database.SessionManager().RunRequest(
      Code,
      [&](TKVRMemoryStream& Body) {
        Body.WriteInteger(Database.ServerHandle());
        Body.WriteString(Text);
      },
      [&](TKVRMemoryStream& Reply) {
        const int32_t Handle = Reply.ReadInteger();
        Manager = std::make_unique<T>(Database, Handle);
        Manager->ParamValues().Load(Reply);
      },
      Text);
  // The table entry is made here, after the whole reply has been read, so a manager whose
  // parameters failed to load never appears in the table.
  return Register(Table, std::move(Manager));
}

}  // namespace

// ---- Database ----

TKVRRemoteDatabaseManager::TKVRRemoteDatabaseManager(TKVRRemoteSessionManager& SessionManagerToUse,
                                                     int32_t ServerHandleToUse)
    : FSessionManager(SessionManagerToUse), FServerHandle(ServerHandleToUse) {}

// An exception leaving a destructor would end the program, so a failure while closing is
// swallowed. Closing here, in the derived destructor, happens while the session reference and the
// server handle are still alive.
TKVRRemoteDatabaseManager::~TKVRRemoteDatabaseManager() {
  try {
    TKVRDatabaseManager::Close(true);
  } catch (...) {
  }
}

// The callbacks capture the caller's locals by reference, and callers use the results as soon as
// this returns; both must therefore have run before RunRequest comes back.
template <class BodyF, class ReplyF>
void TKVRRemoteDatabaseManager::Request(int32_t Code, std::u16string_view TraceInfo, BodyF Body, ReplyF Reply) {
  FSessionManager.RunRequest(
      Code,
      [&](TKVRMemoryStream& B) {
        B.WriteInteger(FServerHandle);
        Body(B);
      },
      [&](TKVRMemoryStream& R) { Reply(R); }, TraceInfo);
}

TKVRCursor* TKVRRemoteDatabaseManager::OpenTable(std::u16string_view SchemaName, std::u16string_view TableName,
                                                 bool OpenReadOnly, bool OpenExclusive) {
  // Held by a unique_ptr until the cursor is registered, so an exception at any step before that
  // frees it.
  std::unique_ptr<TKVRRemoteCursor> Cursor;
  Request(
      KVR_FUNCTION_OPEN_TABLE, TableName,
      [&](TKVRMemoryStream& Body) {
        Body.WriteString(SchemaName);
        Body.WriteString(TableName);
        Body.WriteBoolean(OpenReadOnly);
        Body.WriteBoolean(OpenExclusive);
      },
      [&](TKVRMemoryStream& Reply) {
        const int32_t Handle = Reply.ReadInteger();
        const Currency Version = FSessionManager.ServerEngineVersion();
        // The order of the operands matters: the flag is taken from the reply only when the server
        // sends it. At raw version 10500 no byte is consumed and ReadOnly is false, whatever
        // OpenReadOnly was; at 10600 the flag is read. Reading it unconditionally would shift the
        // description that follows.
        const bool ReadOnly = Version >= Currency::FromRaw(10600) && Reply.ReadBoolean();
        // Made before the description is read, so a broken reply still frees the server's cursor.
        Cursor = std::make_unique<TKVRRemoteCursor>(FSessionManager, Handle, TableName, ReadOnly, OpenExclusive);
        // For servers below this version the flag is false, and the cursor columns are built from
        // the column list instead of being read.
        Cursor->ReadDescription(Reply, Version >= KVRVersionTransactionTimeout);
      });
  Cursor->Register(Cursors());
  return Cursor.release();
}

TKVRStatementManager* TKVRRemoteDatabaseManager::PrepareStatement(std::u16string_view StatementToPrepare) {
  return PrepareManager<TKVRRemoteStatementManager, TKVRStatementManager>(*this, StatementManagers(),
                                                                          KVR_FUNCTION_PREPARE_STATEMENT,
                                                                          StatementToPrepare);
}

TKVRProcedureManager* TKVRRemoteDatabaseManager::PrepareProcedure(std::u16string_view ProcedureToPrepare) {
  return PrepareManager<TKVRRemoteProcedureManager, TKVRProcedureManager>(*this, ProcedureManagers(),
                                                                          KVR_FUNCTION_PREPARE_PROCEDURE,
                                                                          ProcedureToPrepare);
}

TKVRScriptManager* TKVRRemoteDatabaseManager::PrepareScript(std::u16string_view ScriptToPrepare) {
  return PrepareManager<TKVRRemoteScriptManager, TKVRScriptManager>(*this, ScriptManagers(),
                                                                    KVR_FUNCTION_PREPARE_SCRIPT, ScriptToPrepare);
}

void TKVRRemoteDatabaseManager::FreeStatementManager(TKVRStatementManager*& StatementManager) {
  FreeRegistered(StatementManagers(), StatementManager);
}

void TKVRRemoteDatabaseManager::FreeProcedureManager(TKVRProcedureManager*& ProcedureManager) {
  FreeRegistered(ProcedureManagers(), ProcedureManager);
}

void TKVRRemoteDatabaseManager::FreeScriptManager(TKVRScriptManager*& ScriptManager) {
  FreeRegistered(ScriptManagers(), ScriptManager);
}

void TKVRRemoteDatabaseManager::StartTransaction(const std::vector<std::u16string>& TableNames,
                                                 int32_t LockTimeout) {
  Request(
      KVR_FUNCTION_START_TRANSACTION, IntegerToStr(FServerHandle),
      [&](TKVRMemoryStream& Body) {
        // The count comes first so the server knows how many names follow: for two tables the body
        // is handle, 2, name, name, then the timeout. An empty list sends 0 and no names.
        Body.WriteInteger(static_cast<int32_t>(TableNames.size()));
        for (const std::u16string& Name : TableNames) Body.WriteString(Name);
        // An older server does not expect this field, so it is left out and LockTimeout has no
        // effect there.
        if (FSessionManager.ServerEngineVersion() >= KVRVersionTransactionTimeout) Body.WriteInteger(LockTimeout);
      },
      [](TKVRMemoryStream&) {});
}

void TKVRRemoteDatabaseManager::Commit(bool Flush, bool KeepLocks) {
  Request(
      KVR_FUNCTION_COMMIT_TRANSACTION, IntegerToStr(FServerHandle),
      [&](TKVRMemoryStream& Body) {
        Body.WriteBoolean(Flush);
        Body.WriteBoolean(KeepLocks);
      },
      [](TKVRMemoryStream&) {});
}

void TKVRRemoteDatabaseManager::Rollback() {
  Request(
      KVR_FUNCTION_ROLLBACK_TRANSACTION, IntegerToStr(FServerHandle), [](TKVRMemoryStream&) {},
      [](TKVRMemoryStream&) {});
}

// ---- Store ----

TKVRRemoteStoreManager::TKVRRemoteStoreManager(TKVRRemoteSessionManager& SessionManagerToUse,
                                               int32_t ServerHandleToUse)
    : FSessionManager(SessionManagerToUse), FServerHandle(ServerHandleToUse) {}

// Failures are swallowed for the same reason as in the database manager's destructor.
TKVRRemoteStoreManager::~TKVRRemoteStoreManager() {
  try {
    TKVRStoreManager::Close(true);
  } catch (...) {
  }
}

template <class BodyF, class ReplyF>
void TKVRRemoteStoreManager::Request(int32_t Code, BodyF Body, ReplyF Reply) {
  FSessionManager.RunRequest(
      Code,
      [&](TKVRMemoryStream& B) {
        B.WriteInteger(FServerHandle);
        Body(B);
      },
      [&](TKVRMemoryStream& R) { Reply(R); }, IntegerToStr(FServerHandle));
}

void TKVRRemoteStoreManager::Simple(int32_t Code) {
  Request(Code, [](TKVRMemoryStream&) {}, [](TKVRMemoryStream&) {});
}

void TKVRRemoteStoreManager::Names(int32_t Code, std::u16string_view First, std::u16string_view Second) {
  Request(
      Code,
      [&](TKVRMemoryStream& Body) {
        Body.WriteString(First);
        // These two requests carry a single name, and their callers pass an empty Second. Another
        // request with one name must be added to this condition, or an empty string would follow
        // the name in its body.
        if (Code != KVR_FUNCTION_DELETE_FILE && Code != KVR_FUNCTION_BEGIN_WRITE_FILE) Body.WriteString(Second);
      },
      [](TKVRMemoryStream&) {});
}

void TKVRRemoteStoreManager::RefreshFiles(std::u16string_view FilesToList) {
  // Cleared before the request, so that a failed exchange leaves an empty list and not the files
  // of an earlier call.
  FilesList().Clear();
  Request(
      KVR_FUNCTION_LIST_STORE_FILES, [&](TKVRMemoryStream& Body) { Body.WriteString(FilesToList); },
      [&](TKVRMemoryStream& Reply) {
        try {
          FilesList().Load(Reply);
        } catch (...) {
          // A load that breaks off may have added some entries; they are dropped so that callers
          // do not take a partial list for a full one, and the error is passed on.
          FilesList().Clear();
          throw;
        }
      });
}

int64_t TKVRRemoteStoreManager::BeginReadFile(std::u16string_view FileToRead) {
  int64_t Size = 0;
  Request(
      KVR_FUNCTION_BEGIN_READ_FILE, [&](TKVRMemoryStream& Body) { Body.WriteString(FileToRead); },
      [&](TKVRMemoryStream& Reply) { Size = Reply.ReadLargeInt(); });
  return Size;
}

int32_t TKVRRemoteStoreManager::ReadFile(TKVRMemoryStream& DestStream, int32_t BytesToRead) {
  int32_t Read = 0;
  // No file name is sent: the server knows the file from the BeginReadFile made earlier on the
  // same store handle.
  Request(
      KVR_FUNCTION_READ_FILE, [&](TKVRMemoryStream& Body) { Body.WriteInteger(BytesToRead); },
      [&](TKVRMemoryStream& Reply) {
        Read = Reply.ReadInteger();
        // Never more than the reply holds.
        if (Read < 0 || Read > Reply.Available())
          throw EKVRException(KVR_ERROR_STORE, u"The server sent a file block of a wrong size (" + IntegerToStr(Read) +
                                                   u")");
        DestStream.Write(Reply.Memory() + Reply.Position(), Read);
        // The copy through the raw pointer does not move the reply's position, so it is moved past
        // the block here.
        Reply.SetPosition(Reply.Position() + Read);
      });
  return Read;
}

void TKVRRemoteStoreManager::CancelReadFile() { Simple(KVR_FUNCTION_CANCEL_READ_FILE); }
void TKVRRemoteStoreManager::EndReadFile() { Simple(KVR_FUNCTION_END_READ_FILE); }

void TKVRRemoteStoreManager::BeginWriteFile(std::u16string_view FileToWrite) {
  Names(KVR_FUNCTION_BEGIN_WRITE_FILE, FileToWrite, {});
}

int32_t TKVRRemoteStoreManager::WriteFile(TKVRMemoryStream& SourceStream, int32_t BytesToWrite) {
  // Limits the block to what the source still holds, and to zero at least: a request for 4096
  // bytes with 1000 left sends 1000, and -5 sends an empty block. The raw copy below relies on
  // this limit.
  const int32_t Count = std::max(0, std::min(BytesToWrite, SourceStream.Available()));
  int32_t Written = 0;
  Request(
      KVR_FUNCTION_WRITE_FILE,
      [&](TKVRMemoryStream& Body) {
        Body.WriteInteger(Count);
        Body.Write(SourceStream.Memory() + SourceStream.Position(), Count);
      },
      [&](TKVRMemoryStream& Reply) { Written = Reply.ReadInteger(); });
  // The source moves by the bytes sent, not by the server's count in Written, and only after the
  // exchange succeeded. If the request throws, the position is unchanged and the same block can be
  // sent again.
  SourceStream.SetPosition(SourceStream.Position() + Count);
  return Written;
}

void TKVRRemoteStoreManager::CancelWriteFile() { Simple(KVR_FUNCTION_CANCEL_WRITE_FILE); }
void TKVRRemoteStoreManager::EndWriteFile() { Simple(KVR_FUNCTION_END_WRITE_FILE); }

// The existing name goes first and the new one second, the order in which Names writes them;
// RenameFile does the same.
void TKVRRemoteStoreManager::CopyFile(std::u16string_view FileToCopy, std::u16string_view NewFileName) {
  Names(KVR_FUNCTION_COPY_FILE, FileToCopy, NewFileName);
}

void TKVRRemoteStoreManager::RenameFile(std::u16string_view FileToRename, std::u16string_view NewFileName) {
  Names(KVR_FUNCTION_RENAME_FILE, FileToRename, NewFileName);
}

void TKVRRemoteStoreManager::DeleteFile(std::u16string_view FileToDelete) {
  Names(KVR_FUNCTION_DELETE_FILE, FileToDelete, {});
}

}  // namespace kvr
