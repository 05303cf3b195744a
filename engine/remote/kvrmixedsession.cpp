/*
 * Works a store that lives on another server through the local session's store manager interface.
 * Opening copies the local session's settings and the store's definition into a private remote
 * session, connects, logs in and opens the remote store; closing undoes these steps in reverse.
 * File operations are passed on through Remote, so they need an open store. FTransfer records
 * whether a read or a write is running: a successful Begin sets it, End and Cancel clear it. In
 * between, FileStream can put a local file in the path, filled from the server for a read and sent
 * at EndWriteFile for a write.
 */
#include "engine/remote/kvrmixedsession.h"

#include <algorithm>
#include <atomic>

#include "engine/base/kvrenv.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrfilemgr.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrstore.h"
#include "engine/remote/kvrremotesession.h"

namespace kvr {

namespace {

// Names the local copies apart within the process's private temporary folder.
std::atomic<uint32_t> LocalCopyCounter{0};

}  // namespace

TKVRMixedStoreManager::TKVRMixedStoreManager(TKVRStore* StoreToManage, TKVRFileManager* FileManagerToUse,
                                             TKVRLocalSessionManager& SessionManagerToUse)
    : TKVRLocalStoreManager(StoreToManage, FileManagerToUse, SessionManagerToUse),
      FRemoteSessionManager(
          std::make_unique<TKVRRemoteSessionManager>(SessionManagerToUse.EngineManager(), false)) {}

TKVRMixedStoreManager::~TKVRMixedStoreManager() {
  // Closed here: the base's destructor no longer reaches DoCloseStore.
  try {
    // A destructor must not let an exception out, so a failed close is dropped here.
    Close(true);
  } catch (...) {
  }
  // The remote session goes only after the close, which still needs it to close the store and log
  // out.
  FRemoteSessionManager.reset();
}

// ---- Opening and closing ----

void TKVRMixedStoreManager::ConnectRemoteSession() {
  TKVRLocalSessionManager& Local = SessionManager();
  TKVRRemoteSessionManager& Session = *FRemoteSessionManager;
  const TKVRStore& Definition = Store();
  try {
    // The settings are copied at each connect, so a change made in the local session or the
    // store's definition takes effect at the next open. They all have to be in place before Open
    // and Login below.
    Session.SetKeepTablesOpen(Local.KeepTablesOpen());
    Session.SetRowLockProtocol(Local.RowLockProtocol());
    Session.SetRowLockRetries(Local.RowLockRetries());
    Session.SetRowLockWait(Local.RowLockWait());
    Session.SetDetectRowChanges(Local.DetectRowChanges());
    Session.SetFlushWrites(Local.FlushWrites());
    Session.SetProgressInterval(Local.ProgressInterval());
    Session.Settings().SetCharacterSet(Local.Settings().CharacterSet());
    Session.SetCompression(Definition.Compression());
    // The store's own signature wins; an empty one falls back to the local session's. The
    // encryption password below follows the same rule.
    Session.Settings().SetSignature(Definition.Signature().empty()
                                        ? std::u16string_view(Local.Settings().Signature())
                                        : std::u16string_view(Definition.Signature()));
    Session.SetEncrypted(Definition.Encrypted());
    Session.Settings().SetCommsEncryptionPassword(
        Definition.EncryptionPassword().empty()
            ? std::u16string_view(Local.Settings().CommsEncryptionPassword())
            : std::u16string_view(Definition.EncryptionPassword()));
    Session.SetHost(Definition.HostName());
    Session.SetAddress(Definition.Address());
    Session.SetPort(Definition.Port());
    Session.SetService(Definition.Service());
    Session.SetTimeout(Definition.Timeout());
    Session.SetPing(Definition.Ping());
    Session.SetPingInterval(Definition.PingInterval());
    const TKVREnvironment& Env = Environment();
    // The other server sees this client as computer and process: computer WS1 with process 4120
    // gives "WS1:4120".
    Session.Open(Env.ComputerName() + u":" + LargeIntToStr(Env.ProcessID()), Local.Name(),
                 Local.Description());
    Session.Login(Definition.UserName(), Definition.Password());
  } catch (...) {
    // The close has its own try block, so that the rethrow below still passes on the connection
    // error and not one from closing.
    try {
      Session.Close();
    } catch (...) {
      // The failure to connect is the one the caller hears of.
    }
    throw;
  }
}

// Logging out and closing are tried separately: a logout that fails, as on a broken connection,
// must not keep the session from being closed.
void TKVRMixedStoreManager::DisconnectRemoteSession() {
  try {
    FRemoteSessionManager->Logout();
  } catch (...) {
  }
  try {
    FRemoteSessionManager->Close();
  } catch (...) {
  }
}

void TKVRMixedStoreManager::DoOpenStore() {
  ConnectRemoteSession();
  try {
    // The manager returned is held as a plain pointer and given back through CloseStore, never
    // deleted here.
    FRemoteStoreManager = FRemoteSessionManager->OpenStore(Store().RemoteStore(), ltShared, false);
  } catch (...) {
    FRemoteStoreManager = nullptr;
    // Without this the login would outlive the failed open.
    DisconnectRemoteSession();
    throw;
  }
}

void TKVRMixedStoreManager::DoCloseStore() {
  try {
    // Comes first because cancelling goes through Remote, which needs the store still open. Even
    // if the server's part fails, the local copy and FTransfer are already cleared by then.
    CancelOwnTransfer();
  } catch (...) {
    // The remote store's close below ends whatever the server still holds.
  }
  if (FRemoteStoreManager) {
    try {
      FRemoteSessionManager->CloseStore(FRemoteStoreManager);
    } catch (...) {
    }
    // Cleared even when the close failed, so that later calls are refused by Remote.
    FRemoteStoreManager = nullptr;
  }
  DisconnectRemoteSession();
}

TKVRStoreManager& TKVRMixedStoreManager::Remote(std::u16string_view Operation) {
  if (!FRemoteStoreManager) RaiseNotOpen(Operation);
  return *FRemoteStoreManager;
}

// ---- The local copy ----

void TKVRMixedStoreManager::MakeLocalCopy() {
  // The process ID and a counter keep the names unique. In process 4120 the first copy is
  // "kvrstore4120-1.tmp", since fetch_add returns the old value 0, and the next ends in "-2.tmp".
  const std::u16string Name = SessionManager().PrivateTempTablesPath() + u"kvrstore" +
                              LargeIntToStr(Environment().ProcessID()) + u"-" +
                              LargeIntToStr(LocalCopyCounter.fetch_add(1) + 1) + u".tmp";
  FLocalCopy = FileManager().CreateFile(Name, TKVRFileOptions{foExclusive, foTemporary});
}

// Runs on the read that BeginReadFile started and expects all FReadSize bytes still to come, so
// FileStream has to be called before any ReadFile.
void TKVRMixedStoreManager::FetchLocalCopy() {
  MakeLocalCopy();
  try {
    TKVRStoreManager& From = Remote(u"READ FILE");
    TKVRMemoryStream Buffer(SessionManager().GetCharacterSet());
    Buffer.SetCapacity(KVRStoreCopyBlockSize);
    for (int64_t Done = 0; Done < FReadSize;) {
      // Emptied each round so that a block starts at the front of the buffer, where the write
      // below takes it from.
      Buffer.SetSize(0);
      // The last block is cut to what is left: with blocks of 100 bytes, a file of 250 is asked
      // for as 100, 100 and 50.
      const int32_t Want = static_cast<int32_t>(std::min<int64_t>(KVRStoreCopyBlockSize, FReadSize - Done));
      const int32_t Read = From.ReadFile(Buffer, Want);
      // An answer of nothing before the announced size is reached would loop forever, and one
      // longer than asked would overrun the size.
      if (Read <= 0 || Read > Want) SessionManager().StoreFileReadError(Store().Name(), FTransferFile);
      if (FLocalCopy->Write(Buffer.Memory(), Read) < Read)
        SessionManager().StoreFileWriteError(Store().Name(), FTransferFile);
      Done += Read;
    }
    FLocalCopy->SetPosition(0);
  } catch (...) {
    // A half-filled copy must not stay, or the next FileStream would hand it out as complete.
    FLocalCopy.reset();
    throw;
  }
}

void TKVRMixedStoreManager::SendLocalCopy() {
  TKVRStoreManager& To = Remote(u"WRITE FILE");
  const int64_t Total = FLocalCopy->Size();
  // The writer may have left the position anywhere; the whole file is sent from its start.
  FLocalCopy->SetPosition(0);
  TKVRMemoryStream Buffer(SessionManager().GetCharacterSet());
  for (int64_t Done = 0; Done < Total;) {
    const int32_t Want = static_cast<int32_t>(std::min<int64_t>(KVRStoreCopyBlockSize, Total - Done));
    Buffer.SetSize(Want);
    const int32_t Read = FLocalCopy->Read(Buffer.Memory(), Want);
    if (Read <= 0) SessionManager().StoreFileReadError(Store().Name(), FTransferFile);
    // A read may bring less than asked. If 60 of 100 bytes arrive, the buffer shrinks to 60 and
    // Done moves by 60, so the rest follows in the next round.
    Buffer.SetSize(Read);
    Buffer.SetPosition(0);
    if (To.WriteFile(Buffer, Read) < Read)
      SessionManager().StoreFileWriteError(Store().Name(), FTransferFile);
    Done += Read;
  }
}

// The copy is made on the first call only. A transfer that never asks for it passes block by block
// straight to the server. The pointer stays the manager's and ends with the transfer.
TKVRFileStream* TKVRMixedStoreManager::FileStream() {
  if (FTransfer == trNone) return nullptr;
  if (!FLocalCopy) {
    if (FTransfer == trReading)
      FetchLocalCopy();
    else
      MakeLocalCopy();
  }
  return FLocalCopy.get();
}

bool TKVRMixedStoreManager::StoreFileExists(std::u16string_view FileName) {
  // A bad name is refused before anything is sent.
  CheckStoreFileName(Store().Name(), FileName);
  // The remote manager's own list: the caller's listing in FilesList stays as it was.
  TKVRStoreManager& Files = Remote(u"LIST FILES");
  Files.RefreshFiles(FileName);
  for (int32_t I = 0; I < Files.FilesList().NumStoreFiles(); ++I)
    if (SameTextNoLocale(Files.FilesList().StoreFiles(I)->Name(), FileName)) return true;
  return false;
}

// ---- Forwarded operations ----

void TKVRMixedStoreManager::RefreshFiles(std::u16string_view FilesToList) {
  // Cleared before the request, so a failure leaves an empty list and not an outdated one.
  FilesList().Clear();
  TKVRStoreManager& Files = Remote(u"LIST FILES");
  Files.RefreshFiles(FilesToList);
  FilesList().Assign(Files.FilesList());
}

void TKVRMixedStoreManager::CancelOwnTransfer() {
  if (FTransfer == trReading)
    CancelReadFile();
  else if (FTransfer == trWriting)
    CancelWriteFile();
}

int64_t TKVRMixedStoreManager::BeginReadFile(std::u16string_view FileToRead) {
  CancelOwnTransfer();
  // FTransfer is set only after the server accepts. If this call raises, no transfer counts as
  // running, because the old one was cancelled just above.
  FReadSize = Remote(u"READ FILE").BeginReadFile(FileToRead);
  FTransfer = trReading;
  FTransferFile = FileToRead;
  return FReadSize;
}

int32_t TKVRMixedStoreManager::ReadFile(TKVRMemoryStream& DestStream, int32_t BytesToRead) {
  if (FTransfer != trReading) RaiseNotOpen(u"READ FILE");
  if (FLocalCopy) {
    if (BytesToRead <= 0) return 0;
    // Makes room from the current position on: size 100, position 80 and 50 bytes to read give a
    // new size of 130.
    if (DestStream.Size() - DestStream.Position() < BytesToRead)
      DestStream.SetSize(DestStream.Position() + BytesToRead);
    return DestStream.CopyFromStream(*FLocalCopy, BytesToRead);
  }
  return Remote(u"READ FILE").ReadFile(DestStream, BytesToRead);
}

void TKVRMixedStoreManager::CancelReadFile() {
  FLocalCopy.reset();
  if (FTransfer != trReading) return;
  // Reset before the remote call, so that the transfer counts as over on this side even when that
  // call raises. The other End and Cancel methods keep the same order.
  FTransfer = trNone;
  Remote(u"READ FILE").CancelReadFile();
}

void TKVRMixedStoreManager::EndReadFile() {
  FLocalCopy.reset();
  if (FTransfer != trReading) return;
  FTransfer = trNone;
  Remote(u"READ FILE").EndReadFile();
}

void TKVRMixedStoreManager::BeginWriteFile(std::u16string_view FileToWrite) {
  CancelOwnTransfer();
  Remote(u"WRITE FILE").BeginWriteFile(FileToWrite);
  FTransfer = trWriting;
  FTransferFile = FileToWrite;
}

int32_t TKVRMixedStoreManager::WriteFile(TKVRMemoryStream& SourceStream, int32_t BytesToWrite) {
  if (FTransfer != trWriting) RaiseNotOpen(u"WRITE FILE");
  // With a local copy, the bytes stay on this machine until EndWriteFile.
  if (FLocalCopy) {
    if (BytesToWrite <= 0) return 0;
    return SourceStream.CopyToStream(*FLocalCopy, BytesToWrite);
  }
  return Remote(u"WRITE FILE").WriteFile(SourceStream, BytesToWrite);
}

void TKVRMixedStoreManager::CancelWriteFile() {
  FLocalCopy.reset();
  if (FTransfer != trWriting) return;
  FTransfer = trNone;
  Remote(u"WRITE FILE").CancelWriteFile();
}

void TKVRMixedStoreManager::EndWriteFile() {
  if (FTransfer != trWriting) return;
  try {
    if (FLocalCopy) {
      SendLocalCopy();
      FLocalCopy.reset();
    }
    // This decides what the handler below does: a failure while sending the copy finds trWriting
    // and cancels the remote write, while a failure of the remote end finds trNone and is passed
    // on directly.
    FTransfer = trNone;
    Remote(u"WRITE FILE").EndWriteFile();
  } catch (...) {
    FLocalCopy.reset();
    if (FTransfer == trWriting) {
      FTransfer = trNone;
      try {
        Remote(u"WRITE FILE").CancelWriteFile();
      } catch (...) {
        // The failure of the write is the one the caller hears of.
      }
    }
    throw;
  }
}

void TKVRMixedStoreManager::CopyFile(std::u16string_view FileToCopy, std::u16string_view NewFileName) {
  Remote(u"COPY FILE").CopyFile(FileToCopy, NewFileName);
}

void TKVRMixedStoreManager::RenameFile(std::u16string_view FileToRename, std::u16string_view NewFileName) {
  Remote(u"RENAME FILE").RenameFile(FileToRename, NewFileName);
}

void TKVRMixedStoreManager::DeleteFile(std::u16string_view FileToDelete) {
  Remote(u"DELETE FILE").DeleteFile(FileToDelete);
}

// ---- The session ----

std::unique_ptr<TKVRStoreManager> TKVRMixedSessionManager::CreateStoreManager(TKVRStore* Store) {
  // The mixed manager gets this session as its own, which is where ConnectRemoteSession takes the
  // settings from.
  if (Store->StoreType() == stRemote)
    return std::make_unique<TKVRMixedStoreManager>(Store, &EngineManager().GetFileManagerForStore(), *this);
  return TKVRLocalSessionManager::CreateStoreManager(Store);
}

}  // namespace kvr
