// The manager that keeps one lockable configuration object (the configuration root or a database
// catalog) in its file and keeps the copy in memory in step with it while several sessions and
// processes share the file: readers reload only when a writer has changed the file, one updater at
// a time, and writing only while no reader holds its lock. Subclasses supply file names, signature
// and encryption settings. Threads: one manager is used by one thread at a time (the session
// manager serialises its sessions); other processes are kept apart by the lock file.
//
// File format (integers little-endian):
//   offset  width  field
//   0       16     signature digest   MD5 of the engine signature
//   16      4      character set      0 ANSI, 1 Unicode; must equal the object's
//   20      1      encrypted          1 when header and body are enciphered
//   21      16     password digest    MD5 of the encryption password; zeros in a file that is not
//                                     enciphered (files that carry it there are still read)
//   37      4      update counter     +1 at every write; after 2147483647 it restarts at 1
//   41      4      compression level  carried unchanged, 0 in a new file
//   45      4      body size          bytes of body after the header, a multiple of 8
//   49      7      padding            not significant
//   56      body   the object's stored form (Save with CRCOnly false), zero-padded to 8 bytes
// The file is exactly 56 + body size bytes. An enciphered file has its 56 header bytes and its body
// enciphered as two separate runs (Blowfish CBC keyed by the password digest, whole 8-byte
// blocks); whether to decipher is the engine's setting (GetEncrypted), never the flag inside.
//
// Example: the header of an ANSI file that is not enciphered, update counter 1, body of 24 bytes:
//   <16 signature bytes>  00 00 00 00  00  <16 zero bytes>  01 00 00 00  00 00 00 00  18 00 00 00
//   <7 padding bytes>
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/kvrcommon.h"
#include "engine/base/kvrfilemgr.h"
#include "engine/base/kvrlockmgr.h"
#include "engine/base/kvrmd5.h"
#include "engine/catalog/kvrlockable.h"

namespace kvr {

// Bytes of the file header before the body.
constexpr int32_t KVRConfigHeaderSize = 56;
// Growth of the body buffer.
constexpr int32_t KVRConfigBodyBlockSize = 65536;

// Detail texts of the header checks.
constexpr const char16_t* SKVREncryptionStatusMismatch =
    u"The encryption status does not match the encryption status in the configuration or catalog";
constexpr const char16_t* SKVREncryptionPasswordMismatch =
    u"The encryption password does not match the default or current engine encryption password, which may be "
    u"caused by the character set not matching the character set in use by the engine";
constexpr const char16_t* SKVRCharacterSetMismatch =
    u"The character set does not match the character set in use by the engine";
constexpr const char16_t* SKVRSignatureMismatch = u"The signature does not match the default or current engine signature";

using TKVRConfigObjectNotifyEvent = std::function<void(TKVRConfigObject* ConfigObject)>;

class TKVRConfigObjectManager : public TKVRBaseObject {
 public:
  // None of the three is owned; all must outlive the manager. Initialize must follow before Open.
  TKVRConfigObjectManager(TKVRLockableConfigObject* ConfigObjectToManage, TKVRLockManager* LockManagerToUse,
                          TKVRFileManager* FileManagerToUse);
  // Closes (dropping a failure). A subclass whose CloseFile does more calls Close itself.
  ~TKVRConfigObjectManager() override;
  TKVRConfigObjectManager(const TKVRConfigObjectManager&) = delete;
  TKVRConfigObjectManager& operator=(const TKVRConfigObjectManager&) = delete;

  // Takes the digests, character set and encryption from the subclass; keys the buffers when the
  // file is enciphered. Runs once the subclass can answer, before Open.
  void Initialize();

  TKVRLockableConfigObject* ConfigObject() const { return FConfigObject; }
  TKVRFileManager* FileManager() const { return FFileManager; }
  TKVRLockManager* LockManager() const { return FLockManager; }
  const std::u16string& FileName() const { return FFileName; }
  void SetFileName(std::u16string_view Value) { FFileName = Value; }
  const std::u16string& BackupCopyFileName() const { return FBackupCopyFileName; }
  void SetBackupCopyFileName(std::u16string_view Value) { FBackupCopyFileName = Value; }
  std::u16string FullFileName() { return GetFullFileName(); }
  std::u16string FullBackupCopyFileName() { return GetFullBackupCopyFileName(); }
  int32_t HeaderSize() const { return KVRConfigHeaderSize; }
  bool Encrypted() const { return FEncrypted; }
  const TKVRDigest& SignatureDigest() const { return FSignatureDigest; }
  int32_t CharacterSet() const { return FCharacterSet; }
  const TKVRDigest& PasswordDigest() const { return FPasswordDigest; }
  bool Opened() const { return FOpened; }
  // The file's counter as last read or written; 0 before that and after a failed open.
  int32_t UpdateCounter() const { return FUpdateCounter; }
  int32_t CompressionLevel() const { return FCompressionLevel; }
  bool Updating() const { return FUpdateDepth > 0; }

  // After the object was loaded from or saved to the file.
  TKVRConfigObjectNotifyEvent ConfigObjectChanged;
  // Before the object is loaded from / saved to the file.
  TKVRConfigObjectNotifyEvent OnLoadConfigObject;
  TKVRConfigObjectNotifyEvent OnSaveConfigObject;

  // The first call reads the file, or creates it from the object's current state; later calls
  // reload the object when the file has changed, as Refresh does, and report a body cut short under
  // an unchanged header as BeginRead does.
  void Open();
  void Close();
  // For an object that is not temporary: copies the file to the backup copy, closes and deletes the
  // file. Never raises.
  void Drop();

  // Bracket every reading use. The outermost BeginRead takes the read lock and, when the lock was
  // newly taken (or nothing has been read yet), reloads the object if the file changed. Both do
  // nothing while updating.
  void BeginRead();
  void EndRead();
  // The object brought up to date with its file, as BeginRead followed by EndRead would: without the
  // read lock while the file still begins with the header last read (no writer has finished since,
  // and one still writing is ordered after this read). Every writer gives the header a new update
  // counter, so this look reads only the mapped header; a body cut short under an unchanged header
  // is damage that the next read which takes the lock reports (the object in memory stays as read).
  void Refresh();
  // Bracket every change. BeginUpdate refuses a read-only object (101), takes the transaction lock
  // and starts from the file's current state. Updates nest: only the outermost EndUpdate writes a
  // modified object (under the write lock, with a backup copy) and ends the update. When writing
  // fails, the file is restored, the backup copy removed, the object stays marked modified and the
  // update stays open for CancelUpdate. CancelUpdate ends the whole update at any depth: a
  // modified object is reloaded from the file. A read open when the update begins gives up its
  // lock until the update ends (the write lock covers it).
  void BeginUpdate();
  void EndUpdate();
  void CancelUpdate();

  // Copies the whole file to the backup copy (replacing one), unless files are only in memory.
  void CreateBackupCopy();
  // Puts the backup copy's content back into the file, when the copy exists.
  void RestoreBackupCopy();
  void DropBackupCopy();

  // Error 100 "There is an error in the metadata for the <type> <name> (<Detail>)".
  [[noreturn]] virtual void MetadataError(std::u16string_view Detail);
  // Error 101 "There was an error updating the <type> <name> (The file is read-only)".
  [[noreturn]] virtual void ReadOnlyError();

 protected:
  // True when the file was changed by another writer and the object has been reloaded; false at once
  // for a temporary object.
  virtual bool ReadIfChanged();
  virtual std::u16string GetFullFileName() { return FFileName; }
  virtual std::u16string GetFullBackupCopyFileName() { return FBackupCopyFileName; }
  virtual void AfterCreate() {}
  virtual void AfterBeginUpdate() {}
  virtual void OpenFile();
  virtual void CloseFile();
  virtual void GetSignatureDigest(TKVRDigest& Digest) = 0;
  virtual bool ValidateSignature(const TKVRDigest& Digest) = 0;
  virtual bool GetEncrypted() = 0;
  virtual void GetPasswordDigest(TKVRDigest& Digest) = 0;

 private:
  void ReadHeader();
  void WriteHeader();
  void ReadConfigObject();
  void WriteConfigObject();
  void LoadConfigObject();
  void SaveConfigObject();
  // Opens the existing file and loads it; on failure the stream is freed and the counter cleared.
  void OpenExistingFile();
  void CreateNewFile();
  bool Temporary() const { return FConfigObject->Temporary(); }
  bool LockObject(TKVRLockType LockType);
  void UnlockObject(TKVRLockType LockType);
  // The stream of the open file; error 100 when the file is not open.
  TKVRFileStream& File();
  void EndUpdating();

  TKVRLockableConfigObject* FConfigObject;
  TKVRLockManager* FLockManager;
  TKVRFileManager* FFileManager;
  std::u16string FFileName;
  std::unique_ptr<TKVRFileStream> FFileStream;
  std::u16string FBackupCopyFileName;
  // Both made with the object's character set (again by Initialize).
  std::unique_ptr<TKVRMemoryStream> FHeaderStream;
  int32_t FConfigObjectSize = 0;
  std::unique_ptr<TKVRMemoryStream> FConfigObjectStream;
  TKVRDigest FSignatureDigest;
  int32_t FCharacterSet = 0;
  bool FEncrypted = false;
  TKVRDigest FPasswordDigest;
  bool FOpened = false;
  int32_t FReadLockCounter = 0;
  int32_t FUpdateCounter = 0;
  int32_t FCompressionLevel = 0;
  // The header's bytes as the file held them when the object was last found current; while the file
  // still begins with them (and holds the body they give), nothing needs reading.
  std::vector<uint8_t> FDiskHeader;
  bool FDiskHeaderKnown = false;
  // Whether the file still begins with FDiskHeader; with BodyChecked, also whether it still holds
  // the body that header gives (one look at the file's size).
  bool DiskHeaderUnchanged(bool BodyChecked);
  // Refresh, the body's size looked at too when BodyChecked.
  void RefreshChecking(bool BodyChecked);
  // Nesting depth of BeginUpdate; 0 when not updating.
  int32_t FUpdateDepth = 0;
};

}  // namespace kvr
