#include "engine/values/kvrrowlock.h"

#include <limits>

namespace kvr {

TKVRRowLocks::TKVRRowLocks() : FLocks(std::make_unique<TKVRSparseBitmap>(true, true, 0)) {
  // Every positive row number is a valid bit.
  FLocks->SetBitCount(std::numeric_limits<int32_t>::max());
}

TKVRRowLocks::~TKVRRowLocks() = default;

int32_t TKVRRowLocks::Count() const {
  return FLocks->TotalBitsSet();
}

void TKVRRowLocks::Add(TKVRBaseObject* LockOwner, int32_t RowNumber, bool KeepTrans) {
  if (RowNumber < 1 || FLocks->BitSet(RowNumber)) return;
  FLocks->SetBit(RowNumber, new TKVRRowLock(LockOwner, KeepTrans), true);
}

void TKVRRowLocks::AddRowLock(int32_t RowNumber, TKVRRowLock* RowLockToAdd) {
  if (RowNumber < 1) return;
  // The record it replaces belongs to this set and nobody else: dropping it unfreed would leak it.
  FLocks->SetBit(RowNumber, RowLockToAdd, true);
}

bool TKVRRowLocks::Find(int32_t RowNumber) const {
  return FLocks->BitSet(RowNumber);
}

bool TKVRRowLocks::Find(int32_t RowNumber, TKVRRowLock*& RowLock) const {
  TKVRBaseObject* Stored = nullptr;
  const bool Found = FLocks->BitSet(RowNumber, Stored);
  RowLock = Found ? static_cast<TKVRRowLock*>(Stored) : nullptr;
  return Found;
}

bool TKVRRowLocks::FindNext(int32_t& RowNumber) const {
  int32_t Next = RowNumber;
  if (!FLocks->NextBitSet(Next)) return false;
  RowNumber = Next;
  return true;
}

bool TKVRRowLocks::FindNext(int32_t& RowNumber, TKVRRowLock*& RowLock) const {
  int32_t Next = RowNumber;
  TKVRBaseObject* Stored = nullptr;
  RowLock = nullptr;
  if (!FLocks->NextBitSet(Next, Stored)) return false;
  RowNumber = Next;
  RowLock = static_cast<TKVRRowLock*>(Stored);
  return true;
}

void TKVRRowLocks::Delete(int32_t RowNumber) {
  FLocks->ClearBit(RowNumber, false);
}

void TKVRRowLocks::Remove(int32_t RowNumber) {
  FLocks->ClearBit(RowNumber, true);
}

void TKVRRowLocks::RemoveAll() {
  FLocks->ClearBits();
}

}  // namespace kvr
