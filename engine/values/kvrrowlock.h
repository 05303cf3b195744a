// Row lock sets: which rows of a table a session holds locked (a cursor for the rows it edits, a table
// manager for its own, transaction and constraint locks), each with who took it and whether it lasts
// until the transaction ends. The set only records; the table storage takes and releases the locks.
// Not synchronised: the owner uses a set from its session's thread or under its own locks.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/base/kvrbitmap.h"
#include "engine/base/kvrcommon.h"

namespace kvr {

// One locked row's record.
class TKVRRowLock : public TKVRBaseObject {
 public:
  TKVRRowLock() = default;
  TKVRRowLock(TKVRBaseObject* OwnerToUse, bool KeepTransactionToUse)
      : FOwner(OwnerToUse), FKeepTransaction(KeepTransactionToUse) {}
  TKVRRowLock(const TKVRRowLock&) = delete;
  TKVRRowLock& operator=(const TKVRRowLock&) = delete;

  // Who holds the lock; not owned.
  TKVRBaseObject* Owner() const { return FOwner; }
  void SetOwner(TKVRBaseObject* Value) { FOwner = Value; }
  // Whether the lock lasts until the transaction ends.
  bool KeepTransaction() const { return FKeepTransaction; }
  void SetKeepTransaction(bool Value) { FKeepTransaction = Value; }

 private:
  TKVRBaseObject* FOwner = nullptr;
  bool FKeepTransaction = false;
};

// A set of locked row numbers (1 to 2147483647), each with its TKVRRowLock, which the set owns.
// Membership, insertion and ordered scans stay cheap however sparse the numbers are.
class TKVRRowLocks : public TKVRBaseObject {
 public:
  TKVRRowLocks();
  // Frees every lock record.
  ~TKVRRowLocks() override;
  TKVRRowLocks(const TKVRRowLocks&) = delete;
  TKVRRowLocks& operator=(const TKVRRowLocks&) = delete;

  // The number of locked rows.
  int32_t Count() const;

  // Records a lock on RowNumber held by LockOwner. Nothing happens (and no record is made) when
  // RowNumber is below 1 or already locked: the first lock and its owner stay.
  void Add(TKVRBaseObject* LockOwner, int32_t RowNumber, bool KeepTrans);
  // Stores RowLockToAdd under RowNumber, whether or not the row was locked; the set owns it
  // afterwards. Another record that the row held is freed (the set owned it). A RowNumber below 1 is
  // ignored and the record stays with the caller.
  void AddRowLock(int32_t RowNumber, TKVRRowLock* RowLockToAdd);
  // Whether RowNumber is locked; the second form also answers its record (nullptr when not locked).
  bool Find(int32_t RowNumber) const;
  bool Find(int32_t RowNumber, TKVRRowLock*& RowLock) const;
  // Moves RowNumber to the next locked row above it (start from 0 to visit every lock in ascending
  // order); false, RowNumber unchanged, when there is none. The second form also answers the record
  // (nullptr when there is none).
  bool FindNext(int32_t& RowNumber) const;
  bool FindNext(int32_t& RowNumber, TKVRRowLock*& RowLock) const;
  // Unlocks RowNumber without freeing its record: the caller takes it (typically for AddRowLock on
  // another set).
  void Delete(int32_t RowNumber);
  // Unlocks RowNumber and frees its record.
  void Remove(int32_t RowNumber);
  // Unlocks every row and frees every record.
  void RemoveAll();

 private:
  std::unique_ptr<TKVRSparseBitmap> FLocks;
};

}  // namespace kvr
