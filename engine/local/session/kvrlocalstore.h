// The local store manager: one store of the configuration as one local session opens it. A local
// store is a folder; the manager creates it when needed, locks the store in the configuration's lock
// file, lists its files (describing backup and update files from their headers), moves files in and
// out in pieces, copies, renames and deletes files inside the store, drops the folder and invents
// unique file names.
//
// Threads: a manager belongs to one session and is used only on the thread holding that session.
// Between sessions and processes a store is coordinated through the configuration's lock file, and
// files being written are held for exclusive use.
//
// Headers read by the listing (numbers little-endian, strings counted in the session's character
// set, as the engine's binary encoding writes them):
//   Integer HeaderLength, then HeaderLength bytes:
//     16-byte digest of the engine signature
//     backup (BackupExtension): Description, DatabaseName, DatabasePath (strings), CreatedOn
//       (LargeInt), CreatedBy (string), CompressionLevel (Integer), IncludesCatalog (Boolean),
//       CatalogLength (Integer), CatalogLength catalog bytes whose first 8 are the catalog's version
//       (Currency), NumTables (Integer, at most 4096), per table: Name (string), CheckSum (4 bytes),
//       Offset (LargeInt), Size (LargeInt)
//     update file (UpdateExtension): the same without IncludesCatalog, CatalogLength and the catalog,
//       and per table without CheckSum
// A header that does not fit the file, holds another signature, claims more than 4096 tables or ends
// early lists the file as an other file (type 0) with the file system's dates and size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/base/kvrstoremgr.h"
#include "engine/local/database/kvrdbfiles.h"

namespace kvr {

class TKVRDigest;
class TKVRFileManager;
class TKVRFileStream;
class TKVRLocalSessionManager;
class TKVRStore;

// Engine function codes of a store's open and close.
constexpr int32_t KVRFunctionOpenStore = 38;
constexpr int32_t KVRFunctionCloseStore = 39;
// The most tables a backup or update header may list.
constexpr int32_t KVRMaxStoreFileTables = 4096;
// Bytes moved per piece by copies and transfers.
constexpr int32_t KVRStoreCopyBlockSize = 65536;

// Reads the header of a backup (Backup) or update file from the start of File (the form at the top
// of this file) into Entry's header fields, its table list and its type. False, with Entry's type
// untouched, when the header does not fit the file, carries another signature than SignatureDigest,
// claims more than 4096 tables (the table list is then empty) or ends before its last item; fields
// read before the failure stay as read.
bool ReadStoreFileHeader(TKVRStream& File, int32_t CharacterSet, const TKVRDigest& SignatureDigest, bool Backup,
                         TKVRStoreFile& Entry);

class TKVRLocalStoreManager : public TKVRLocalFileStore {
 public:
  // None of the three is owned; all must outlive the manager.
  TKVRLocalStoreManager(TKVRStore* StoreToManage, TKVRFileManager* FileManagerToUse,
                        TKVRLocalSessionManager& SessionManagerToUse);
  // Closes with force, dropping a failure.
  ~TKVRLocalStoreManager() override;

  TKVRLocalSessionManager& SessionManager() const { return FSessionManager; }
  TKVRStore& Store() const override { return *FStore; }
  TKVRFileManager& FileManager() const override { return *FFileManager; }
  // The file of the transfer in progress; nullptr when none.
  TKVRFileStream* FileStream() override { return FFileStream.get(); }
  // Successful opens not yet matched by a close.
  int32_t UseCount() const { return FUseCount; }
  bool Reading() const { return FReading; }
  bool Writing() const { return FWriting; }

  // The store's folder: its Path when absolute ('/' first), else below the session's ConfigPath; '\'
  // separators read as '/'. No trailing '/'.
  std::u16string GetStorePath() const;
  // The full name of a file of the store.
  std::u16string GetStoreFileName(std::u16string_view FileName) const override;
  bool StoreFileExists(std::u16string_view FileName) override;

  // Takes StoreLockType on the store (nothing for ltNone) within the store's default wait; a shared
  // lock already held is kept; the lock error 300 when it cannot be had.
  void LockStore(TKVRLockType StoreLockType);
  void UnlockStore(TKVRLockType StoreLockType);

  // Locks the store; the first open creates a missing folder (401 when it cannot be made), then runs
  // DoOpenStore. A failure gives the lock back and leaves the manager closed. Every successful open
  // counts one use.
  void Open(TKVRLockType StoreLockType) override;
  // One use less; the last one, or ForceClose, cancels any transfer, runs DoCloseStore, marks the
  // manager closed, releases the store's lock and resets the count, also when a step fails. A failure
  // is logged under function 39 and raised. Nothing while closed or while a close is running.
  void Close(bool ForceClose) override;

  // The file list becomes the store's files matching FilesToList ("*.*" for all), each described by
  // its header (top of this file). A file that cannot be opened is left out; a header that cannot be
  // read lists the file as type 0. Never fails for a single file.
  void RefreshFiles(std::u16string_view FilesToList) override;

  // Transfers: one at a time; beginning one cancels an unfinished one. File names are names inside
  // the store (CheckStoreFileName, error 1306).
  int64_t BeginReadFile(std::u16string_view FileToRead) override;
  int32_t ReadFile(TKVRMemoryStream& DestStream, int32_t BytesToRead) override;
  void CancelReadFile() override;
  void EndReadFile() override;
  // Creates the file for exclusive use, replacing an existing one.
  void BeginWriteFile(std::u16string_view FileToWrite) override;
  int32_t WriteFile(TKVRMemoryStream& SourceStream, int32_t BytesToWrite) override;
  // Closes and deletes the partly written file; the writing flag is cleared in every case.
  void CancelWriteFile() override;
  void EndWriteFile() override;
  void CancelTransfer();

  // Copies inside the store in 64 KiB pieces under the session's progress; a progress answer of stop
  // ends the copy without an error. A copy that does not run to its end, cancelled or failed, leaves
  // no target file. Sends no status message. A read of no bytes before the end raises 1306 "Error
  // reading from the file", a short write "Error writing to the file".
  void CopyFile(std::u16string_view FileToCopy, std::u16string_view NewFileName) override;
  // Refused by the file manager while another session holds the file open.
  void RenameFile(std::u16string_view FileToRename, std::u16string_view NewFileName) override;
  // A missing file is no error.
  void DeleteFile(std::u16string_view FileToDelete) override;

  // Under the store's exclusive lock: a local store's folder with every file in it is deleted unless
  // KeepContents; a remote store's nothing. The lock is released in every case.
  void Drop(bool KeepContents);
  // Under the store's exclusive lock the store object takes NewName; the folder keeps its name.
  void Rename(std::u16string_view NewName);

  // The computer name, process, thread and tick count in decimal, then Prefix and the first n from 1
  // up, made into an identifier, for which the store holds no file of that root plus FileExt.
  std::u16string GetUniqueFileRoot(std::u16string_view Prefix, std::u16string_view FileExt) override;

  // Errors about the store, each with Detail as the last part: 402 not open, 403 read-only, 401 path.
  [[noreturn]] virtual void RaiseNotOpen(std::u16string_view Detail);
  [[noreturn]] virtual void RaiseReadOnly(std::u16string_view Detail);
  [[noreturn]] virtual void RaisePathNotFound(std::u16string_view Path);

 protected:
  // Creates the folder when missing; RaisePathNotFound when that fails.
  virtual void CreateStorePath();
  // Run at the first open, after the folder is there and before the manager counts as open (a
  // failure fails the open), and at the last close, before the store's lock is given back. Nothing
  // here.
  virtual void DoOpenStore() {}
  virtual void DoCloseStore() {}

 private:
  // Fills Entry from the open file: the header of a backup or update file, else (and on any failure
  // of the header) type 0 with the file system's dates and size.
  void ReadStoreFileInfo(TKVRStoreFile& Entry, TKVRFileStream& File);
  // Copies the open Source into the open Target; false when the progress answer stopped it.
  bool CopyContents(TKVRFileStream& Source, TKVRFileStream& Target, std::u16string_view SourceName,
                    std::u16string_view TargetName);

  TKVRLocalSessionManager& FSessionManager;
  TKVRStore* FStore;
  int32_t FUseCount = 0;
  bool FClosing = false;
  bool FReading = false;
  bool FWriting = false;
  TKVRFileManager* FFileManager;
  std::unique_ptr<TKVRFileStream> FFileStream;
  // The full name of the file being written, deleted when the write is cancelled.
  std::u16string FWriteFileName;
};

}  // namespace kvr
