// The local session with remote stores: a local session whose stores of type remote are reached
// through a remote session of their own, one per store, on the other server. Every file operation of
// such a store goes to the remote store manager opened there; the remote session is connected and
// logged in from the store's first open to its last close. The database server's sessions derive
// from this one.
//
// Threads: as the local session; a store manager and its remote session are used only on the thread
// that uses the session (the remote session's ping timer ticks on a thread of its own).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/local/session/kvrlocalstore.h"
#include "engine/local/session/kvrsession.h"

namespace kvr {

class TKVRRemoteSessionManager;

// The manager of a remote store inside a mixed session. The operations that need a local file
// (backups, restores, update files, exports, imports: FileStream) work on a private temporary copy:
// a read fetches the whole file into it on the first FileStream, a write sends it at EndWriteFile.
class TKVRMixedStoreManager : public TKVRLocalStoreManager {
 public:
  // None of the three is owned; all must outlive the manager. The remote session is made here, on
  // the local session's engine, closed.
  TKVRMixedStoreManager(TKVRStore* StoreToManage, TKVRFileManager* FileManagerToUse,
                        TKVRLocalSessionManager& SessionManagerToUse);
  // Closes with force (logging out of the other server), then frees the remote session.
  ~TKVRMixedStoreManager() override;

  TKVRRemoteSessionManager& RemoteSessionManager() const { return *FRemoteSessionManager; }
  // The store opened on the other server; nullptr while the manager is closed.
  TKVRStoreManager* RemoteStoreManager() const { return FRemoteStoreManager; }

  // The local copy of the file being read or written; nullptr when no transfer runs. For a read the
  // first call fetches the whole file (1306 "Error reading from the file" when the server sends less
  // than it announced); the copy is positioned at its start.
  TKVRFileStream* FileStream() override;
  bool StoreFileExists(std::u16string_view FileName) override;

  // Forwarded to the remote store manager (402 while closed); the arguments and results pass
  // unchanged. RefreshFiles also copies the remote file list into FilesList.
  void RefreshFiles(std::u16string_view FilesToList) override;
  int64_t BeginReadFile(std::u16string_view FileToRead) override;
  int32_t ReadFile(TKVRMemoryStream& DestStream, int32_t BytesToRead) override;
  void CancelReadFile() override;
  void EndReadFile() override;
  void BeginWriteFile(std::u16string_view FileToWrite) override;
  int32_t WriteFile(TKVRMemoryStream& SourceStream, int32_t BytesToWrite) override;
  // Drops the local copy and cancels the remote write, which deletes the partial file there.
  void CancelWriteFile() override;
  // Sends the local copy, when there is one, then ends the remote write. A failure cancels the
  // remote write and passes on.
  void EndWriteFile() override;
  void CopyFile(std::u16string_view FileToCopy, std::u16string_view NewFileName) override;
  void RenameFile(std::u16string_view FileToRename, std::u16string_view NewFileName) override;
  void DeleteFile(std::u16string_view FileToDelete) override;

 protected:
  // A remote store has no folder on this machine.
  void CreateStorePath() override {}
  // Copies the settings into the remote session, opens it, logs in as the store's user and opens the
  // store's RemoteStore there shared. Any failure leaves the remote session closed and passes on.
  void DoOpenStore() override;
  // Closes the remote store, logs out and closes the remote session; never raises.
  void DoCloseStore() override;

 private:
  enum TTransfer : uint8_t { trNone, trReading, trWriting };

  void ConnectRemoteSession();
  void DisconnectRemoteSession();
  // The open remote store manager; 402 naming Operation while there is none.
  TKVRStoreManager& Remote(std::u16string_view Operation);
  // Ends a transfer still running, as the base does when a new one begins.
  void CancelOwnTransfer();
  void MakeLocalCopy();
  void FetchLocalCopy();
  void SendLocalCopy();

  std::unique_ptr<TKVRRemoteSessionManager> FRemoteSessionManager;
  TKVRStoreManager* FRemoteStoreManager = nullptr;
  TTransfer FTransfer = trNone;
  std::u16string FTransferFile;
  int64_t FReadSize = 0;
  std::unique_ptr<TKVRFileStream> FLocalCopy;
};

// The local session that serves remote stores through mixed store managers.
class TKVRMixedSessionManager : public TKVRLocalSessionManager {
 public:
  using TKVRLocalSessionManager::TKVRLocalSessionManager;

 protected:
  // A mixed store manager for a store of type 2, the local store manager for any other; both over
  // the engine's file manager for stores.
  std::unique_ptr<TKVRStoreManager> CreateStoreManager(TKVRStore* Store) override;
  bool ServesRemoteStoresLocally() const override { return true; }
};

}  // namespace kvr
