// Row lock sets: which rows of a table a session holds locked (a cursor for the rows it edits, a table
// manager for its own, transaction and constraint locks), each with who took it and whether it lasts
// until the transaction ends. The set only records; the table storage takes and releases the locks.
// Not synchronised: the owner uses a set from its session's thread or under its own locks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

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
// Membership, insertion and ordered scans stay cheap however sparse the numbers are: the rows are kept
// in blocks of 64 neighbouring numbers (a mask of the locked ones and their records packed in row
// order), the blocks sorted by number, the block last used tried first, since a statement locks and
// releases neighbouring rows one after another. Freed records are kept for the next locks. A lock
// with no owner kept for the transaction (most of a transaction's locks) gets its record only when
// someone asks for the record: until then its slot holds none.
class TKVRRowLocks : public TKVRBaseObject {
 public:
  // Neighbouring row numbers kept in one block.
  static constexpr int32_t BlockRows = 64;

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
  // Add(nullptr, Row, true) for each row First .. First + Count - 1 (rows below 1 are passed over).
  void AddRun(int32_t First, int32_t Count);
  // Whether any of the rows First .. First + Count - 1 is locked.
  bool AnyLocked(int32_t First, int32_t Count) const;
  // Whether RowNumber is locked; the second form also answers its record (nullptr when not locked).
  // A row of the block last used is answered inline: a row change asks for the same row several times.
  bool Find(int32_t RowNumber) const {
    if (const TBlock* Block = LastBlockOf(RowNumber)) return (Block->Locked >> ((RowNumber - 1) % BlockRows) & 1) != 0;
    return FindElsewhere(RowNumber);
  }
  bool Find(int32_t RowNumber, TKVRRowLock*& RowLock) const;
  // Moves RowNumber to the next locked row above it (start from 0 to visit every lock in ascending
  // order); false, RowNumber unchanged, when there is none. The second form also answers the record
  // (nullptr when there is none).
  bool FindNext(int32_t& RowNumber) const;
  bool FindNext(int32_t& RowNumber, TKVRRowLock*& RowLock) const;
  // The run of neighbouring locked rows that starts at the first locked row above First (from 0:
  // the first run): First moved to its first row, Count to its length. False, both unchanged, when
  // there is none.
  bool NextRun(int32_t& First, int32_t& Count) const;
  // Unlocks RowNumber without freeing its record: the caller takes it (typically for AddRowLock on
  // another set).
  void Delete(int32_t RowNumber);
  // Unlocks RowNumber and frees its record.
  void Remove(int32_t RowNumber);
  // Remove for each of the rows First .. First + Count - 1 (those not locked are passed over).
  void RemoveRun(int32_t First, int32_t Count);
  // Unlocks every row and frees every record.
  void RemoveAll();

 private:
  struct TBlock {
    // Rows Number * 64 + 1 to Number * 64 + 64.
    int32_t Number = 0;
    // Bit S: row Number * 64 + S + 1 is locked.
    uint64_t Locked = 0;
    // The records of the locked rows in rising row order (one per bit of Locked); nullptr for a lock
    // with no owner kept for the transaction whose record nobody asked for yet.
    std::vector<TKVRRowLock*> Records;
  };

  // The block last used when it is RowNumber's (RowNumber 1 or more); else nullptr.
  const TBlock* LastBlockOf(int32_t RowNumber) const {
    if (RowNumber < 1 || FLast >= FBlocks.size()) return nullptr;
    const TBlock* Block = FBlocks[FLast].get();
    return Block->Number == (RowNumber - 1) / BlockRows ? Block : nullptr;
  }
  bool FindElsewhere(int32_t RowNumber) const;
  // The place of the first block numbered Number or more.
  size_t LowerBound(int32_t Number) const;
  // The block numbered Number; nullptr when it holds no lock.
  TBlock* FindBlock(int32_t Number) const;
  // The block numbered Number, made when there is none.
  TBlock& TakeBlock(int32_t Number);
  // Takes row Slot of Block out (the record is the caller's); an emptied block goes.
  TKVRRowLock* TakeOut(TBlock& Block, int32_t Slot);
  // Drops the block at FLast, which holds no lock any more.
  void DropLastBlock();
  TKVRRowLock* NewRecord(TKVRBaseObject* Owner, bool KeepTransaction);
  // The record in Slot, made first when the slot holds none.
  TKVRRowLock* RecordIn(TKVRRowLock*& Slot) const;
  // The record slot of the next locked row above RowNumber, RowNumber moved to it; nullptr, RowNumber
  // unchanged, when there is none.
  TKVRRowLock** FindNextSlot(int32_t& RowNumber) const;
  // Calls Visit(Block, BlockNumber, FirstSlot, Slots) for each block part of the rows First .. First + Count - 1
  // (rows below 1 passed over); the block is nullptr where no lock is held; true stops the walk.
  template <class F>
  bool EachRunPart(int32_t First, int32_t Count, F Visit) const;
  void FreeRecord(TKVRRowLock* Record);

  // The blocks holding locks, by rising number.
  std::vector<std::unique_ptr<TBlock>> FBlocks;
  // One emptied block kept for the next.
  std::unique_ptr<TBlock> FSpareBlock;
  std::vector<std::unique_ptr<TKVRRowLock>> FSpareRecords;
  // The place in FBlocks of the block last found.
  mutable size_t FLast = 0;
  int32_t FCount = 0;
};

}  // namespace kvr
