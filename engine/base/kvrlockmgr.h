// The lock manager of one session for one lock file: a slot for the session, and shared, exclusive,
// read, write and transaction locks on configuration and catalog objects, as byte-range locks of the
// lock file (between processes and between sessions of one process alike) or, when the file manager
// has exclusive file access, as the in-process locks of the file's stream.
// Threads: a lock manager belongs to one session and is used on that session's thread.
//
// The lock file (extension ".KVRLck", default name "kvr.lock") holds no data; only byte ranges are
// locked. s is the session's slot (1 to 4096), k the object's lock slot within its kind.
//   any file       0                       4096      session slots: byte s-1 held by session s
//   configuration  4096                    1         the configuration (transaction)
//                  4097                    4096      the configuration (read, write)
//                  8193                    1         the event log (transaction)
//                  8194                    4096      the event log (read, write)
//                  8194 + 4096k            4096      user k (shared, exclusive)
//                  16785410 + 4096k        4096      job k
//                  33562626 + 4096k        4096      store k
//                  50339842 + 4096k        4096      module k
//   database       4096                    4096      the database (shared, exclusive)
//                  8192                    1         the catalog (transaction)
//                  8193                    4096      the catalog (read, write)
//                  8193 + 4096k            4096      table or view k (shared, exclusive)
//                  16789504 + k            1         table or view k (transaction)
//                  16789505                4096      the database (transaction, covering every table's)
//                  16789505 + 4096k        4096      table or view k (read, write)
//                  16793601                16777216  the database (read, write, covering every table's)
//                  33566721 + 4096k        4096      routine k (shared, exclusive)
// A shared or read lock of session s takes the single byte (range offset + s - 1); an exclusive, write
// or transaction lock takes the whole range, so it succeeds only while nobody holds any byte of it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/base/kvrfilemgr.h"
#include "engine/base/kvrlockable.h"

namespace kvr {

// The lock file's name until the owner sets its own.
constexpr const char16_t* KVRDefaultLockFileName = u"kvr.lock";

class TKVRLockManager : public TKVRBaseObject {
 public:
  // Neither argument is owned; both must outlive the manager.
  TKVRLockManager(TKVRLockableObject* ConfigObjectToManage, TKVRFileManager* FileManagerToUse);
  // Closes, dropping a failure.
  ~TKVRLockManager() override;
  TKVRLockManager(const TKVRLockManager&) = delete;
  TKVRLockManager& operator=(const TKVRLockManager&) = delete;

  TKVRLockableObject* ConfigObject() const { return FConfigObject; }
  TKVRFileManager* FileManager() const { return FFileManager; }
  const std::u16string& FileName() const { return FFileName; }
  // Ignored while the manager is open.
  void SetFileName(std::u16string Value);
  std::u16string FullFileName() { return GetFullFileName(); }
  bool Opened() const { return FOpened; }
  // The open lock file; nullptr when closed or when the managed object has none (temporary).
  TKVRFileStream* FileStream() const { return FFileStream.get(); }
  int32_t SessionLockSlot() { return GetSessionLockSlot(); }
  void SetSessionLockSlot(int32_t Value) { SetSessionLockSlotValue(Value); }
  bool SessionChecked() { return GetSessionChecked(); }
  void SetSessionChecked(bool Value) { SetSessionCheckedValue(Value); }

  // Opens (or creates) the lock file and registers the session: a slot, or a count under exclusive
  // access. Nothing when open already. A session whose remembered slot has been taken meanwhile takes
  // another free one. No free slot: error 504, and the file is closed again. A lock file that cannot
  // be created raises the file manager's error.
  void Open();
  // Unregisters the session and closes the file; the slot number is kept for the next Open.
  void Close();
  // Closes and deletes the lock file unless the managed object is temporary; never fails.
  void Drop();

  // True when LockType was newly taken on ObjectToLock and recorded in its lock state; false when
  // nothing had to be (or may be) taken; the object's lock error when the lock could not be had within
  // LockTimeout milliseconds (-1: the object's default for the type; 0: one attempt).
  bool LockObject(TKVRLockableObject* ObjectToLock, TKVRLockType LockType, int32_t LockTimeout);
  // Releases a lock the object's state records; the object's unlock error when the release fails.
  // A transaction lock is released only by the unlock that matches its outermost lock.
  void UnlockObject(TKVRLockableObject* ObjectToUnlock, TKVRLockType UnlockType);

 protected:
  // FileName; a kind puts the folder (and what makes a session-private file unique) in front.
  virtual std::u16string GetFullFileName();
  // The session's slot in this lock file, 0 while it has none; kept by the kind for the session.
  virtual int32_t GetSessionLockSlot() = 0;
  virtual void SetSessionLockSlotValue(int32_t Value) = 0;
  // Whether the session has been counted under exclusive access.
  virtual bool GetSessionChecked() = 0;
  virtual void SetSessionCheckedValue(bool Value) = 0;
  // How many in-memory lock numbers the lock file's stream provides under exclusive access.
  virtual int32_t GetReadWriteLockCount() = 0;
  // Error 504 "The maximum number of concurrent sessions (Count) has been reached".
  [[noreturn]] virtual void MaxSessionsError(int32_t Count);
  virtual int32_t GetMaxSessions();       // 4096
  virtual int32_t GetReservedSessions();  // 0
  virtual void AcquireSessionSlot();
  virtual void ReleaseSessionSlot();
  virtual void CheckExclusiveSession();
  virtual void ReleaseExclusiveSession();
  virtual void RegisterSession();
  virtual void UnregisterSession();
  virtual void OpenLockFile();
  virtual void CloseLockFile();
  // Take or release a session byte (shared, read) or the whole range (exclusive, write, transaction) of
  // Object for LockType, waiting up to WaitTime ms (-1: the object's default). True when taken or
  // released, and at once when locks are not kept in the file for Object.
  virtual bool SharedLock(TKVRLockableObject* Object, TKVRLockType LockType, int32_t WaitTime);
  virtual bool SharedUnlock(TKVRLockableObject* Object, TKVRLockType LockType);
  virtual bool ExclusiveLock(TKVRLockableObject* Object, TKVRLockType LockType, int32_t WaitTime);
  virtual bool ExclusiveUnlock(TKVRLockableObject* Object, TKVRLockType LockType);

 private:
  TKVRLockableObject* FConfigObject;
  TKVRFileManager* FFileManager;
  std::u16string FFileName = KVRDefaultLockFileName;
  std::unique_ptr<TKVRFileStream> FFileStream;
  bool FOpened = false;

  // Whether the slot and the session count live in the file: a stream is open and the managed object
  // is neither read-only nor temporary.
  bool SessionsInFile() const;
  // Whether Object's locks are taken in the file: as above, the manager is open, and Object is not
  // temporary in either sense.
  bool LocksInFile(const TKVRLockableObject* Object) const;
  bool Exclusive() const { return FFileManager->ExclusiveFileAccess(); }
  int32_t SessionLimit();
  // Tries the range until it is locked or WaitTime ms have passed; always at least once.
  bool LockRange(int64_t Offset, int64_t Length, int32_t WaitTime);
};

}  // namespace kvr
