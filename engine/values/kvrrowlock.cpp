/*
 * Keeps a set of locked rows as sorted blocks, each a 64-bit mask plus a packed array of record
 * pointers. A row number splits into block and slot, and the number of mask bits below the slot
 * gives the record's index, so mask and array must change together. Lookups leave FLast on the
 * block they found, and the removal paths and NextRun rely on that position straight afterwards.
 * Emptied blocks and freed records go to small spare stores that later insertions draw from. Even
 * const lookups may move FLast or create a record.
 */
#include "engine/values/kvrrowlock.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "engine/base/kvrbitmap.h"

namespace kvr {

namespace {

// Tied to the width of the uint64_t mask: one bit per row, and AddRun and RowLockSpan count on
// exactly 64.
constexpr int32_t RowLockBlockRows = TKVRRowLocks::BlockRows;
// Freed records kept for later locks; more are given back to the heap.
constexpr size_t SpareRowLockRecords = 64;

// Rows count from 1, so row 64 is block 0, slot 63 and row 65 is block 1, slot 0. Callers rule out
// rows below 1 first, as row 0 would give slot -1, an invalid shift count.
int32_t RowLockBlockOf(int32_t RowNumber) { return (RowNumber - 1) / RowLockBlockRows; }
int32_t RowLockSlotOf(int32_t RowNumber) { return (RowNumber - 1) % RowLockBlockRows; }
uint64_t RowLockBit(int32_t Slot) { return uint64_t{1} << Slot; }
// The place of Slot's record among the records of the rows locked below it.
size_t RowLockRank(uint64_t Locked, int32_t Slot) {
  // With slots 1, 2 and 4 locked, slot 4 keeps bits 1 and 2 and gets rank 2. Slot's own bit is not
  // counted, so the rank also serves as the insertion index for a row not yet locked.
  return static_cast<size_t>(BitsSetIn(Locked & (RowLockBit(Slot) - 1)));
}

}  // namespace

TKVRRowLocks::TKVRRowLocks() = default;

// The blocks hold raw record pointers, so their records must be released explicitly; those that
// land in FSpareRecords are deleted with that vector.
TKVRRowLocks::~TKVRRowLocks() { RemoveAll(); }

int32_t TKVRRowLocks::Count() const { return FCount; }

size_t TKVRRowLocks::LowerBound(int32_t Number) const {
  // FLast can equal the size after the last block was dropped, hence the bounds check before each
  // use.
  if (FLast < FBlocks.size() && FBlocks[FLast]->Number == Number) return FLast;
  // Rows usually come in rising order: the block after the last one is the next likely.
  if (FLast + 1 < FBlocks.size() && FBlocks[FLast + 1]->Number == Number) return FLast + 1;
  const auto Found = std::lower_bound(FBlocks.begin(), FBlocks.end(), Number,
                                      [](const std::unique_ptr<TBlock>& Block, int32_t N) { return Block->Number < N; });
  return static_cast<size_t>(Found - FBlocks.begin());
}

TKVRRowLocks::TBlock* TKVRRowLocks::FindBlock(int32_t Number) const {
  const size_t Place = LowerBound(Number);
  // A miss leaves FLast where it was, so the block used before stays quick to reach.
  if (Place >= FBlocks.size() || FBlocks[Place]->Number != Number) return nullptr;
  FLast = Place;
  return FBlocks[Place].get();
}

TKVRRowLocks::TBlock& TKVRRowLocks::TakeBlock(int32_t Number) {
  const size_t Place = LowerBound(Number);
  // Right in both cases: a new block is inserted at this very place.
  FLast = Place;
  if (Place < FBlocks.size() && FBlocks[Place]->Number == Number) return *FBlocks[Place];
  std::unique_ptr<TBlock> Block = FSpareBlock ? std::move(FSpareBlock) : std::make_unique<TBlock>();
  Block->Number = Number;
  // A spare block coming from RemoveAll still carries its old mask and pointers to released
  // records, so both are reset before use.
  Block->Locked = 0;
  Block->Records.clear();
  // The vector moves only the unique_ptrs, so the returned reference survives later insertions of
  // other blocks.
  return **FBlocks.insert(FBlocks.begin() + static_cast<std::ptrdiff_t>(Place), std::move(Block));
}

TKVRRowLock* TKVRRowLocks::TakeOut(TBlock& Block, int32_t Slot) {
  // Slot must be locked; otherwise the rank would name another row's record or the end of the
  // array.
  const size_t Rank = RowLockRank(Block.Locked, Slot);
  TKVRRowLock* Record = Block.Records[Rank];
  Block.Records.erase(Block.Records.begin() + static_cast<std::ptrdiff_t>(Rank));
  Block.Locked &= ~RowLockBit(Slot);
  --FCount;
  // FindBlock left FLast on this block.
  if (Block.Locked == 0) DropLastBlock();
  return Record;
}

void TKVRRowLocks::DropLastBlock() {
  // Moved out before the erase so that the block can become the spare; if there is one already, it
  // is destroyed on return. FLast then names the following block or the end.
  std::unique_ptr<TBlock> Emptied = std::move(FBlocks[FLast]);
  FBlocks.erase(FBlocks.begin() + static_cast<std::ptrdiff_t>(FLast));
  if (!FSpareBlock) FSpareBlock = std::move(Emptied);
}

TKVRRowLock* TKVRRowLocks::NewRecord(TKVRBaseObject* Owner, bool KeepTransaction) {
  if (FSpareRecords.empty()) return new TKVRRowLock(Owner, KeepTransaction);
  TKVRRowLock* Record = FSpareRecords.back().release();
  FSpareRecords.pop_back();
  Record->SetOwner(Owner);
  Record->SetKeepTransaction(KeepTransaction);
  return Record;
}

TKVRRowLock* TKVRRowLocks::RecordIn(TKVRRowLock*& Slot) const {
  // An empty slot stands for exactly these two values, no owner and kept for the transaction. The
  // new record is stored through the reference, so later lookups return the same one.
  if (Slot == nullptr) Slot = const_cast<TKVRRowLocks*>(this)->NewRecord(nullptr, true);
  return Slot;
}

void TKVRRowLocks::FreeRecord(TKVRRowLock* Record) {
  // Slots whose record was never requested arrive here as nullptr.
  if (Record == nullptr) return;
  if (FSpareRecords.size() < SpareRowLockRecords)
    FSpareRecords.emplace_back(Record);
  else
    delete Record;
}

void TKVRRowLocks::Add(TKVRBaseObject* LockOwner, int32_t RowNumber, bool KeepTrans) {
  if (RowNumber < 1) return;
  TBlock& Block = TakeBlock(RowLockBlockOf(RowNumber));
  const int32_t Slot = RowLockSlotOf(RowNumber);
  if (Block.Locked & RowLockBit(Slot)) return;
  const size_t Rank = RowLockRank(Block.Locked, Slot);
  // Only the ownerless, kept combination may be stored as nullptr, since RecordIn recreates just
  // that one; an ownerless lock that is not kept needs a real record.
  TKVRRowLock* Record = LockOwner == nullptr && KeepTrans ? nullptr : NewRecord(LockOwner, KeepTrans);
  Block.Records.insert(Block.Records.begin() + static_cast<std::ptrdiff_t>(Rank), Record);
  Block.Locked |= RowLockBit(Slot);
  ++FCount;
}

template <class F>
bool TKVRRowLocks::EachRunPart(int32_t First, int32_t Count, F Visit) const {
  // 64-bit arithmetic keeps First + Count from overflowing. End is exclusive and capped one above
  // the highest row number.
  const int64_t End = std::min(int64_t{First} + Count, int64_t{std::numeric_limits<int32_t>::max()} + 1);
  int64_t Row = std::max<int64_t>(First, 1);
  while (Row < End) {
    const int32_t Number = RowLockBlockOf(static_cast<int32_t>(Row));
    const int32_t FirstSlot = RowLockSlotOf(static_cast<int32_t>(Row));
    // Rows 60 to 69 split here: block 0 ends at 65, giving 5 slots from slot 59, then block 1
    // gives 5 slots from slot 0.
    const int64_t PartEnd = std::min(End, int64_t{Number} * RowLockBlockRows + RowLockBlockRows + 1);
    const int32_t Slots = static_cast<int32_t>(PartEnd - Row);
    Row = PartEnd;
    // The block is looked up afresh for each part, so Visit may insert blocks during the walk.
    if (Visit(FindBlock(Number), Number, FirstSlot, Slots)) return true;
  }
  return false;
}

namespace {

// The mask of Slots neighbouring slots from FirstSlot on.
uint64_t RowLockSpan(int32_t FirstSlot, int32_t Slots) {
  // Shifting a 64-bit value by 64 is undefined, so a full block has its own case. FirstSlot 2 with
  // 3 slots gives bits 2 to 4.
  return (Slots == RowLockBlockRows ? ~uint64_t{0} : RowLockBit(Slots) - 1) << FirstSlot;
}

}  // namespace

void TKVRRowLocks::AddRun(int32_t First, int32_t Count) {
  EachRunPart(First, Count, [this](TBlock* Found, int32_t Number, int32_t FirstSlot, int32_t Slots) {
    // A part has at least one slot, so a block made here receives a lock and never stays empty.
    TBlock& Block = Found != nullptr ? *Found : TakeBlock(Number);
    // Each free slot of the part gets an empty record slot at its rank, in one pass from the top.
    const uint64_t Adding = RowLockSpan(FirstSlot, Slots) & ~Block.Locked;
    if (Adding == 0) return false;
    const uint64_t Locked = Block.Locked | Adding;
    std::vector<TKVRRowLock*>& Records = Block.Records;
    size_t From = Records.size();
    Records.resize(static_cast<size_t>(BitsSetIn(Locked)), nullptr);
    size_t To = Records.size();
    // With slots 1 and 3 holding A and B, adding slots 0 to 2 grows the array to four and fills it
    // from the top: B, nullptr, A, nullptr. To never falls below From, so no record is overwritten
    // before it has been moved.
    for (uint64_t Left = Locked; Left != 0;) {
      const int32_t Slot = 63 - std::countl_zero(Left);
      Left &= ~RowLockBit(Slot);
      Records[--To] = (Adding & RowLockBit(Slot)) != 0 ? nullptr : Records[--From];
    }
    FCount += BitsSetIn(Adding);
    Block.Locked = Locked;
    return false;
  });
}

bool TKVRRowLocks::AnyLocked(int32_t First, int32_t Count) const {
  return EachRunPart(First, Count, [](const TBlock* Block, int32_t, int32_t FirstSlot, int32_t Slots) {
    // Returning true ends the walk at the first part with a locked row.
    return Block != nullptr && (Block->Locked & RowLockSpan(FirstSlot, Slots)) != 0;
  });
}

void TKVRRowLocks::AddRowLock(int32_t RowNumber, TKVRRowLock* RowLockToAdd) {
  if (RowNumber < 1) return;
  TBlock& Block = TakeBlock(RowLockBlockOf(RowNumber));
  const int32_t Slot = RowLockSlotOf(RowNumber);
  const size_t Rank = RowLockRank(Block.Locked, Slot);
  if (Block.Locked & RowLockBit(Slot)) {
    // The record it replaces belongs to this set and nobody else: dropping it unfreed would leak it.
    TKVRRowLock*& Held = Block.Records[Rank];
    // Storing the record the row already holds must not free it.
    if (Held != RowLockToAdd) FreeRecord(Held);
    Held = RowLockToAdd;
    return;
  }
  Block.Records.insert(Block.Records.begin() + static_cast<std::ptrdiff_t>(Rank), RowLockToAdd);
  Block.Locked |= RowLockBit(Slot);
  ++FCount;
}

bool TKVRRowLocks::FindElsewhere(int32_t RowNumber) const {
  if (RowNumber < 1) return false;
  // A hit moves FLast to this block, so the next Find for a neighbouring row is answered inline.
  const TBlock* Block = FindBlock(RowLockBlockOf(RowNumber));
  return Block != nullptr && (Block->Locked & RowLockBit(RowLockSlotOf(RowNumber))) != 0;
}

bool TKVRRowLocks::Find(int32_t RowNumber, TKVRRowLock*& RowLock) const {
  RowLock = nullptr;
  if (RowNumber < 1) return false;
  const TBlock* Block = FindBlock(RowLockBlockOf(RowNumber));
  const int32_t Slot = RowLockSlotOf(RowNumber);
  if (Block == nullptr || (Block->Locked & RowLockBit(Slot)) == 0) return false;
  RowLock = RecordIn(const_cast<TBlock*>(Block)->Records[RowLockRank(Block->Locked, Slot)]);
  return true;
}

bool TKVRRowLocks::FindNext(int32_t& RowNumber) const { return FindNextSlot(RowNumber) != nullptr; }

bool TKVRRowLocks::FindNext(int32_t& RowNumber, TKVRRowLock*& RowLock) const {
  TKVRRowLock** Slot = FindNextSlot(RowNumber);
  RowLock = Slot != nullptr ? RecordIn(*Slot) : nullptr;
  return Slot != nullptr;
}

// The returned pointer points into a block's Records and holds only until that array changes.
TKVRRowLock** TKVRRowLocks::FindNextSlot(int32_t& RowNumber) const {
  if (RowNumber == std::numeric_limits<int32_t>::max()) return nullptr;
  // Negative input starts at row 1; the check above keeps the + 1 from overflowing.
  const int32_t Start = std::max(RowNumber, 0) + 1;
  const int32_t Number = RowLockBlockOf(Start);
  for (size_t Place = LowerBound(Number); Place < FBlocks.size(); ++Place) {
    TBlock& Block = *FBlocks[Place];
    uint64_t Candidates = Block.Locked;
    // Applies only to the block containing Start; in a later block every locked slot qualifies.
    // From RowNumber 5, Start is 6 and bits 0 to 4 are cleared.
    if (Block.Number == Number) Candidates &= ~(RowLockBit(RowLockSlotOf(Start)) - 1);
    if (Candidates == 0) continue;
    const int32_t Slot = std::countr_zero(Candidates);
    FLast = Place;
    RowNumber = static_cast<int32_t>(int64_t{Block.Number} * RowLockBlockRows + Slot + 1);
    return &Block.Records[RowLockRank(Block.Locked, Slot)];
  }
  return nullptr;
}

bool TKVRRowLocks::NextRun(int32_t& First, int32_t& Count) const {
  int32_t Row = First;
  if (FindNextSlot(Row) == nullptr) return false;
  // FindNextSlot left FLast on the run's first block.
  size_t Place = FLast;
  int32_t Slot = RowLockSlotOf(Row);
  int64_t Length = 0;
  while (true) {
    const TBlock& Block = *FBlocks[Place];
    // The shift brings in zeros from the top, so Slot + Ones reaches 64 only when the run touches
    // the block's end. For rows 63 to 66, block 0 gives 2 from slot 62, block 1 gives 2 more from
    // slot 0, and the result is First 63, Count 4.
    const int32_t Ones = std::countr_one(Block.Locked >> Slot);
    Length += Ones;
    if (Slot + Ones < RowLockBlockRows || Place + 1 >= FBlocks.size() ||
        FBlocks[Place + 1]->Number != Block.Number + 1 || (FBlocks[Place + 1]->Locked & 1) == 0)
      break;
    ++Place;
    Slot = 0;
  }
  First = Row;
  Count = static_cast<int32_t>(std::min<int64_t>(Length, std::numeric_limits<int32_t>::max()));
  return true;
}

void TKVRRowLocks::Delete(int32_t RowNumber) {
  if (RowNumber < 1) return;
  TBlock* Block = FindBlock(RowLockBlockOf(RowNumber));
  const int32_t Slot = RowLockSlotOf(RowNumber);
  // TakeOut's result is not passed on, so a caller who wants the record has to fetch it with Find
  // or FindNext beforehand.
  if (Block != nullptr && (Block->Locked & RowLockBit(Slot)) != 0) TakeOut(*Block, Slot);
}

void TKVRRowLocks::Remove(int32_t RowNumber) {
  if (RowNumber < 1) return;
  TBlock* Block = FindBlock(RowLockBlockOf(RowNumber));
  const int32_t Slot = RowLockSlotOf(RowNumber);
  if (Block != nullptr && (Block->Locked & RowLockBit(Slot)) != 0) FreeRecord(TakeOut(*Block, Slot));
}

void TKVRRowLocks::RemoveRun(int32_t First, int32_t Count) {
  const int64_t End = std::min(int64_t{First} + Count, int64_t{std::numeric_limits<int32_t>::max()} + 1);
  int64_t Row = std::max<int64_t>(First, 1);
  while (Row < End) {
    const int32_t Number = RowLockBlockOf(static_cast<int32_t>(Row));
    const int32_t FirstSlot = RowLockSlotOf(static_cast<int32_t>(Row));
    const int64_t RunEnd = std::min(End, int64_t{Number} * RowLockBlockRows + RowLockBlockRows + 1);
    const int32_t Slots = static_cast<int32_t>(RunEnd - Row);
    Row = RunEnd;
    TBlock* Block = FindBlock(Number);
    if (Block == nullptr) continue;
    // The slots of a run are neighbours, so are their records: they go in one erase.
    const uint64_t Span = Slots == RowLockBlockRows ? ~uint64_t{0} : RowLockBit(Slots) - 1;
    const uint64_t Run = Block->Locked & (Span << FirstSlot);
    if (Run == 0) continue;
    // Works even if FirstSlot itself is not locked. With slots 1, 4 and 6 locked, removing slots 3
    // to 6 gives rank 1 and two records, at indexes 1 and 2.
    const size_t Rank = RowLockRank(Block->Locked, FirstSlot);
    const size_t Taken = static_cast<size_t>(BitsSetIn(Run));
    const auto From = Block->Records.begin() + static_cast<std::ptrdiff_t>(Rank);
    for (auto It = From; It != From + static_cast<std::ptrdiff_t>(Taken); ++It) FreeRecord(*It);
    Block->Records.erase(From, From + static_cast<std::ptrdiff_t>(Taken));
    Block->Locked &= ~Run;
    FCount -= static_cast<int32_t>(Taken);
    // Relies on FindBlock having just set FLast to this block.
    if (Block->Locked == 0) DropLastBlock();
  }
}

void TKVRRowLocks::RemoveAll() {
  for (const std::unique_ptr<TBlock>& Block : FBlocks)
    for (TKVRRowLock* Record : Block->Records) FreeRecord(Record);
  // Keeps one block's allocation for reuse; its outdated contents are cleared by TakeBlock.
  if (!FSpareBlock && !FBlocks.empty()) FSpareBlock = std::move(FBlocks.back());
  FBlocks.clear();
  FLast = 0;
  FCount = 0;
}

}  // namespace kvr
