// The contract through which the lock and log managers reach the configuration and catalog objects
// they lock: where an object's locks lie in its lock file, how long to wait for them, which locks the
// session holds on it, and the errors that name it. The objects themselves are built above this layer.
// Threads: an object's lock state belongs to the session that uses it, on that session's thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/rtlset.h"

namespace kvr {

// Kinds of lock, stored as one byte.
enum TKVRLockType : uint8_t { ltNone, ltShared, ltExclusive, ltRead, ltWrite, ltTransaction };
// The locks a session holds on an object.
enum TKVRLockState : uint8_t { lsSharedLocked, lsExclusiveLocked, lsReadLocked, lsWriteLocked, lsTransactionLocked };
using TKVRLockStates = TSet<TKVRLockState, 8>;

// The word for a lock type in lock errors: "none", "shared", "exclusive", "read", "write", "transaction".
std::u16string LockAccessWord(TKVRLockType LockType);

// A configuration or catalog object that a lock manager can lock. The kinds tell where their locks lie
// (offsets, lengths and in-memory numbers of the lock-file layout); the lock state and the nesting of
// transaction locks are kept here.
class TKVRLockableObject {
 public:
  TKVRLockableObject() = default;
  virtual ~TKVRLockableObject() = default;

  // Read-only objects take no read, write or transaction locks; the lock manager marks an object
  // read-only when its lock file can only be read.
  virtual bool ReadOnly() const = 0;
  virtual void SetReadOnly(bool Value) = 0;
  // Objects with either flag are never locked in a file: their locks count as taken.
  virtual bool Temporary() const = 0;
  virtual bool TemporaryForSession() const = 0;
  virtual std::u16string Name() const = 0;
  // The kind word used in messages ("table", "user", ...).
  virtual std::u16string TypeName() const = 0;
  // 0 for the 1-byte character set, 1 for UTF-16: that of the configuration owning the object.
  virtual int32_t ConfigCharacterSet() const = 0;

  // Byte offset and length of the object's range for LockType in its lock file; 0 and 0 for a lock type
  // its kind does not use.
  virtual int32_t GetLockSpaceOffset(TKVRLockType LockType) const = 0;
  virtual int32_t GetLockSpaceRange(TKVRLockType LockType) const = 0;
  // The in-memory lock number used under exclusive file access; -1 for an unused lock type.
  virtual int32_t GetLockIndex(TKVRLockType LockType) const = 0;
  // Default wait in milliseconds: 1000 for shared and exclusive locks, 90000 for read, write and
  // transaction locks, 0 otherwise.
  virtual int32_t GetLockTimeout(TKVRLockType LockType) const;

  TKVRLockStates LockState() const { return FLockState; }
  int32_t TransactionLockCount() const { return FTransactionLockCount; }
  // How often an exclusive lock was granted on the object in this process: a structural change
  // always takes one, so what was built from the object holds only while this is unchanged.
  uint32_t ExclusiveLockGrants() const { return FExclusiveLockGrants; }
  // How often a read lock was granted on the object in this process: while the object stays read
  // locked and this is unchanged, the same hold goes on and no writer got in since it began.
  uint32_t ReadLockGrants() const { return FReadLockGrants; }
  // Add or remove the state member of LockType (ltShared to lsSharedLocked, ...); nothing for ltNone.
  // Kinds that carry a lock to the objects inside them (a database to its default schema) extend
  // these four.
  virtual void Lock(TKVRLockType LockType);
  virtual void Unlock(TKVRLockType LockType);
  virtual void IncTransactionLockCount() { ++FTransactionLockCount; }
  // Never below 0.
  virtual void DecTransactionLockCount() {
    if (FTransactionLockCount > 0) --FTransactionLockCount;
  }

  // Raise EKVRException 300 "Cannot lock the <kind> <name> for <access> access" (or "... in the
  // <parent kind> <parent name> for ..." when the object has a parent), and 301 "Cannot unlock ...".
  [[noreturn]] virtual void LockError(TKVRLockType LockType);
  [[noreturn]] virtual void UnlockError(TKVRLockType LockType);

 protected:
  // The kind word and name of the object's parent, for the longer form of the lock errors; empty when
  // the object has none.
  virtual std::u16string ParentTypeName() const { return {}; }
  virtual std::u16string ParentName() const { return {}; }

 private:
  TKVRLockStates FLockState;
  int32_t FTransactionLockCount = 0;
  uint32_t FExclusiveLockGrants = 0;
  uint32_t FReadLockGrants = 0;

  [[noreturn]] void RaiseLockError(int32_t Code, const char16_t* Pattern, const char16_t* PatternIn,
                                   TKVRLockType LockType);
};

}  // namespace kvr
