#include "engine/storage/kvrrowfile.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <typeinfo>
#include <vector>

#include "engine/base/kvrbitmap.h"
#include "engine/base/kvrdatetime.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrfilemgr.h"
#include "engine/base/kvrmath.h"
#include "engine/base/kvrstring.h"
#include "engine/storage/kvrrownav.h"
#include "engine/values/kvrcolumns.h"
#include "engine/values/kvrnavigate.h"

#if defined(__SANITIZE_ADDRESS__)
#define KVR_ROW_SLOTS_POISONED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVR_ROW_SLOTS_POISONED 1
#endif
#endif
#ifndef KVR_ROW_SLOTS_POISONED
#define KVR_ROW_SLOTS_POISONED 0
#endif
#if KVR_ROW_SLOTS_POISONED
#include <sanitizer/asan_interface.h>
#endif

namespace kvr {

void RaiseTableChangedError(const TKVRStorageTable& Table) {
  throw EKVRException(KVR_ERROR_ROW_MODIFIED, FormatString(SKVRErrorRowModified, Table.TypeName(), Table.Name()));
}

void RaiseRowDeletedError(const TKVRStorageTable& Table) {
  throw EKVRException(KVR_ERROR_ROW_DELETED, FormatString(SKVRErrorRowDeleted, Table.TypeName(), Table.Name()));
}

// ---- TKVRRowsetRow ----

TKVRRowsetRow::TKVRRowsetRow(TKVRRowsetManager& Manager) : TKVRTableFileBuffer(Manager) {}

TKVRRowsetRow::TKVRRowsetRow(TKVRRowsetManager& Manager, uint8_t* Memory, int32_t Size)
    : TKVRTableFileBuffer(Manager, Memory, Size) {}

namespace {

// The slot blocks this thread keeps, by block size: a few sizes (the tables and result tables in use
// at once), most recently given back last. A slot made and freed per row of a change pinned until
// commit, or per row of a result table, costs an allocation and a free each otherwise.
struct TKeptRowSlots {
  struct TSizeClass {
    size_t Size = 0;
    std::vector<void*> Blocks;
  };
  static constexpr size_t ClassCount = 8;
  TSizeClass Classes[ClassCount];
  int64_t Bytes = 0;
  ~TKeptRowSlots();
};

// Set once the thread's kept slots are gone (thread exit): later frees go straight to the allocator.
// Trivially destructible, so it can be read after the pool's destructor ran.
thread_local bool KeptRowSlotsGone = false;
thread_local TKeptRowSlots KeptRowSlots;

// A kept block is poisoned, so that a use of a freed slot is still reported.
void PoisonRowSlot(void* Block, size_t Size) noexcept {
#if KVR_ROW_SLOTS_POISONED
  ASAN_POISON_MEMORY_REGION(Block, Size);
#else
  (void)Block;
  (void)Size;
#endif
}

void UnpoisonRowSlot(void* Block, size_t Size) noexcept {
#if KVR_ROW_SLOTS_POISONED
  ASAN_UNPOISON_MEMORY_REGION(Block, Size);
#else
  (void)Block;
  (void)Size;
#endif
}

TKeptRowSlots::~TKeptRowSlots() {
  KeptRowSlotsGone = true;
  for (TSizeClass& C : Classes)
    for (void* Block : C.Blocks) {
      UnpoisonRowSlot(Block, C.Size);
      ::operator delete(Block);
    }
}

void* TakeKeptRowSlot(size_t Size) noexcept {
  if (KeptRowSlotsGone) return nullptr;
  TKeptRowSlots& Kept = KeptRowSlots;
  if (Kept.Bytes == 0) return nullptr;
  for (TKeptRowSlots::TSizeClass& C : Kept.Classes) {
    if (C.Size != Size || C.Blocks.empty()) continue;
    void* Block = C.Blocks.back();
    C.Blocks.pop_back();
    Kept.Bytes -= static_cast<int64_t>(Size);
    UnpoisonRowSlot(Block, Size);
    return Block;
  }
  return nullptr;
}

// Whether this thread keeps a block of Size bytes.
bool HasKeptRowSlot(size_t Size) noexcept {
  if (KeptRowSlotsGone || KeptRowSlots.Bytes == 0) return false;
  for (const TKeptRowSlots::TSizeClass& C : KeptRowSlots.Classes)
    if (C.Size == Size && !C.Blocks.empty()) return true;
  return false;
}

// False when the block is not kept (the thread keeps enough, or its sizes are all taken).
bool KeepRowSlot(void* Block, size_t Size) noexcept {
  if (KeptRowSlotsGone) return false;
  TKeptRowSlots& Kept = KeptRowSlots;
  if (Kept.Bytes + static_cast<int64_t>(Size) > KVRKeptRowSlotsSize) return false;
  TKeptRowSlots::TSizeClass* Class = nullptr;
  for (TKeptRowSlots::TSizeClass& C : Kept.Classes) {
    if (C.Size == Size) {
      Class = &C;
      break;
    }
    if (!Class && C.Blocks.empty()) Class = &C;
  }
  if (!Class) return false;
  try {
    Class->Blocks.push_back(Block);
  } catch (...) {
    return false;
  }
  Class->Size = Size;
  Kept.Bytes += static_cast<int64_t>(Size);
  PoisonRowSlot(Block, Size);
  return true;
}

// The bytes of a slot follow the object, aligned as the allocator aligns blocks.
constexpr size_t KVRRowSlotObjectSize =
    (sizeof(TKVRRowsetRow) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
// Every row a transaction changes stays cached to its commit: the object is kept to two cache lines.
static_assert(sizeof(void*) != 8 || KVRRowSlotObjectSize <= 128);

}  // namespace

// Slot blocks of one size carved from larger blocks, freed all together once the manager is gone and
// no slot is left. A freed slot's block holds the link to the next free one in its first bytes.
class TKVRRowSlotArena {
 public:
  explicit TKVRRowSlotArena(size_t BlockSize)
      : FBlockSize(BlockSize), FStride((BlockSize + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1)) {}
  TKVRRowSlotArena(const TKVRRowSlotArena&) = delete;
  TKVRRowSlotArena& operator=(const TKVRRowSlotArena&) = delete;
  ~TKVRRowSlotArena() {
    for (const TChunk& Chunk : FChunks) {
      UnpoisonRowSlot(Chunk.Memory, Chunk.Bytes);
      ::operator delete(Chunk.Memory);
    }
  }

  size_t BlockSize() const { return FBlockSize; }
  // A block of BlockSize bytes; bad_alloc when no larger block can be had.
  void* Take() {
    void* Block = FFree;
    if (Block) {
      UnpoisonRowSlot(Block, FBlockSize);
      std::memcpy(&FFree, Block, sizeof(void*));
    } else {
      if (FCarved == FChunkBlocks) AddChunk();
      Block = static_cast<uint8_t*>(FChunks.back().Memory) + FCarved++ * FStride;
    }
    ++FLive;
    return Block;
  }
  void Give(void* Block) noexcept {
    std::memcpy(Block, &FFree, sizeof(void*));
    FFree = Block;
    PoisonRowSlot(static_cast<uint8_t*>(Block) + KVRFreeLinkBytes, FBlockSize - KVRFreeLinkBytes);
    if (--FLive == 0 && FOrphaned) delete this;
  }
  // The manager is gone: freed with its last slot, or now when none is left.
  void Orphan() noexcept {
    FOrphaned = true;
    if (FLive == 0) delete this;
  }

 private:
  // The link's bytes stay readable under AddressSanitizer: poisoning works in steps of eight.
  static constexpr size_t KVRFreeLinkBytes = alignof(std::max_align_t);
  static constexpr size_t KVRChunkBytes = 65536;
  static constexpr size_t KVRChunkMaxBlocks = 256;

  void AddChunk() {
    FChunks.reserve(FChunks.size() + 1);
    // Small tables stay small: the first block holds 16 slots, each next one twice as many.
    const size_t Wanted = FChunks.empty() ? 16 : std::min(FChunkBlocks * 2, KVRChunkMaxBlocks);
    const size_t Blocks = std::max<size_t>(1, std::min(Wanted, KVRChunkBytes / FStride));
    FChunks.push_back({::operator new(Blocks * FStride), Blocks * FStride});
    FChunkBlocks = Blocks;
    FCarved = 0;
  }

  struct TChunk {
    void* Memory;
    size_t Bytes;
  };
  const size_t FBlockSize;
  // Blocks lie this far apart, so each starts aligned as an allocator's block.
  const size_t FStride;
  std::vector<TChunk> FChunks;
  size_t FChunkBlocks = 0;
  size_t FCarved = 0;
  void* FFree = nullptr;
  size_t FLive = 0;
  bool FOrphaned = false;
};

// New slots of a read run in one block: Count slot objects, then Count places of Bytes bytes side by
// side in the order of the run. A place is made at most once; the block is freed with its last slot
// once the run is read (Close), or whole with the cache (FreeWhole). While it holds a slot it is
// listed by the manager it was made for.
class TKVRRowRun {
 public:
  // nullptr when the block cannot be had.
  static TKVRRowRun* Make(int32_t Count, int32_t Bytes) noexcept {
    const size_t Total = HeaderSize + static_cast<size_t>(Count) * (KVRRowSlotObjectSize + static_cast<size_t>(Bytes));
    void* Block = ::operator new(Total, std::nothrow);
    return Block ? ::new (Block) TKVRRowRun(Count, Bytes, Total) : nullptr;
  }
  TKVRRowRun(const TKVRRowRun&) = delete;
  TKVRRowRun& operator=(const TKVRRowRun&) = delete;

  int32_t Count() const { return FCount; }
  // The places' bytes, side by side: place Index at Index * Bytes.
  uint8_t* Bytes() { return BytesAt(0); }
  static constexpr size_t HeaderBytes() { return HeaderSize; }
  // The slot of place Index, over the bytes the place holds (a run read straight into them).
  TKVRRowsetRow* Take(TKVRRowsetManager& Manager, int32_t Index) {
    uint8_t* Object = ObjectAt(Index);
    uint8_t* Memory = BytesAt(Index);
    UnpoisonRowSlot(Object, KVRRowSlotObjectSize);
    UnpoisonRowSlot(Memory, static_cast<size_t>(FBytes));
    auto* Row = ::new (Object) TKVRRowsetRow(Manager, Memory, FBytes);
    Row->FRun = this;
    ++FLive;
    return Row;
  }
  // The place of Row, whose destructor has run, is given back.
  void Give(void* Row) noexcept {
    const auto Index = static_cast<int32_t>((static_cast<uint8_t*>(Row) - ObjectAt(0)) / KVRRowSlotObjectSize);
    PoisonRowSlot(Row, KVRRowSlotObjectSize);
    PoisonRowSlot(BytesAt(Index), static_cast<size_t>(FBytes));
    if (--FLive == 0 && FClosed) Free();
  }
  // No slot is added any more.
  void Close() noexcept {
    FClosed = true;
    if (FLive == 0) Free();
  }
  // Listed by Manager from now on (Manager's list has room for it).
  void Enlist(TKVRRowsetManager& Manager) noexcept {
    FOwner = &Manager;
    FIndex = Manager.FLiveRuns.size();
    Manager.FLiveRuns.push_back(this);
  }
  void SetIndex(size_t Index) noexcept { FIndex = Index; }
  // The manager is gone: no longer listed.
  void Orphan() noexcept { FOwner = nullptr; }
  size_t Index() const { return FIndex; }
  // Slots it holds.
  size_t Live() const { return FLive; }
  // For a whole discard: counts a slot found in the cache; Whole, once all are counted, whether the
  // cache holds every slot of the block (none is outside it).
  void ClearSeen() noexcept { FSeen = 0; }
  void See() noexcept { ++FSeen; }
  void SettleWhole() noexcept { FWhole = FSeen == FLive; }
  bool Whole() const { return FWhole; }
  bool Holds(const void* Slot) const {
    const std::less<const void*> Below;
    return !Below(Slot, this) && Below(Slot, reinterpret_cast<const uint8_t*>(this) + FTotal);
  }
  // Frees the block with the slots it still holds, which are no longer used, without their
  // destructors: a slot's bytes are the block's and its stream never owns memory or a key (a stream
  // over given bytes never takes its own), so those destructors do nothing. Not listed any more.
  void FreeWhole() noexcept {
    FOwner = nullptr;
    Free();
  }

 private:
  static constexpr size_t HeaderSize =
      (sizeof(size_t) * 8 + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
  TKVRRowRun(int32_t Count, int32_t Bytes, size_t Total) : FCount(Count), FBytes(Bytes), FTotal(Total) {}
  uint8_t* ObjectAt(int32_t Index) {
    return reinterpret_cast<uint8_t*>(this) + HeaderSize + static_cast<size_t>(Index) * KVRRowSlotObjectSize;
  }
  uint8_t* BytesAt(int32_t Index) {
    return reinterpret_cast<uint8_t*>(this) + HeaderSize + static_cast<size_t>(FCount) * KVRRowSlotObjectSize +
           static_cast<size_t>(Index) * static_cast<size_t>(FBytes);
  }
  // Once per block: kept out of the slots' frees.
  [[gnu::noinline]] void Free() noexcept {
    if (FOwner) FOwner->ForgetRun(this);
    const size_t Total = FTotal;
    this->~TKVRRowRun();
    UnpoisonRowSlot(this, Total);
    ::operator delete(static_cast<void*>(this));
  }

  const int32_t FCount;
  const int32_t FBytes;
  const size_t FTotal;
  size_t FLive = 0;
  bool FClosed = false;
  TKVRRowsetManager* FOwner = nullptr;
  size_t FIndex = 0;
  size_t FSeen = 0;
  bool FWhole = false;
};
static_assert(sizeof(TKVRRowRun) <= TKVRRowRun::HeaderBytes());

int64_t KeptRowSlotsSize() noexcept { return KeptRowSlotsGone ? 0 : KeptRowSlots.Bytes; }

std::unique_ptr<TKVRRowsetRow> TKVRRowsetRow::MakeCached(TKVRRowsetManager& Manager) {
  const int32_t Bytes = Manager.BufferStreamSize();
  if (Bytes <= 0 || static_cast<uint64_t>(Bytes) > UINT32_MAX - KVRRowSlotObjectSize)
    return std::make_unique<TKVRRowsetRow>(Manager);
  const size_t BlockSize = KVRRowSlotObjectSize + static_cast<size_t>(Bytes);
  TKVRRowSlotArena* Arena = Manager.SlotArena(BlockSize);
  void* Block = Arena ? Arena->Take() : TakeKeptRowSlot(BlockSize);
  if (!Block) Block = ::operator new(BlockSize);
  uint8_t* Memory = static_cast<uint8_t*>(Block) + KVRRowSlotObjectSize;
  std::memset(Memory, 0, static_cast<size_t>(Bytes));
  try {
    auto* Row = ::new (Block) TKVRRowsetRow(Manager, Memory, Bytes);
    Row->FBlockSize = static_cast<uint32_t>(BlockSize);
    Row->FArena = Arena;
    return std::unique_ptr<TKVRRowsetRow>(Row);
  } catch (...) {
    if (Arena)
      Arena->Give(Block);
    else
      ::operator delete(Block);
    throw;
  }
}

void TKVRRowsetRow::FreeCached(TKVRRowsetRow* Row) noexcept {
  if (Row) Release(Row, true);
}

void TKVRRowsetRow::Release(TKVRRowsetRow* Row, bool Keep) noexcept {
  if (TKVRRowRun* Run = Row->FBlockSize == 0 ? Row->FRun : nullptr) {
    Row->~TKVRRowsetRow();
    Run->Give(Row);
    return;
  }
  const size_t BlockSize = Row->FBlockSize;
  TKVRRowSlotArena* Arena = BlockSize != 0 ? Row->FArena : nullptr;
  // The block outlives the object: the destructor runs now, the memory is kept or freed after.
  Row->~TKVRRowsetRow();
  void* Block = Row;
  if (Arena)
    Arena->Give(Block);
  else if (BlockSize == 0 || !Keep || !KeepRowSlot(Block, BlockSize))
    ::operator delete(Block);
}

void TKVRRowsetRow::SetStatus(uint8_t Value) {
  if (Value == FStatus) return;
  FStatus = Value;
  SetModified(true);
}

void TKVRRowsetRow::SetVersion(int32_t Value) {
  if (Value == FVersion) return;
  FVersion = Value;
  SetModified(true);
}

void TKVRRowsetRow::SetUpdateCounter(int32_t Value) {
  if (Value == FUpdateCounter) return;
  FUpdateCounter = Value;
  SetModified(true);
}

void TKVRRowsetRow::SetInternalCounter(int32_t Value) {
  if (Value == FInternalCounter) return;
  FInternalCounter = Value;
  SetModified(true);
}

int32_t TKVRRowsetRow::RowID() const {
  const TKVRMemoryStream& S = BufferStream();
  if (S.Size() < KVRRowIDOffset + 4) return 0;
  int32_t Value;
  std::memcpy(&Value, S.Memory() + KVRRowIDOffset, 4);
  return Value;
}

void TKVRRowsetRow::SetRowID(int32_t Value) {
  TKVRMemoryStream& S = BufferStream();
  if (S.Size() < KVRRowIDOffset + 4) return;
  S.Memory()[KVRRowIDFlagOffset] = 1;
  std::memcpy(S.Memory() + KVRRowIDOffset, &Value, 4);
  SetModified(true);
}

namespace {

// The row slot header's fields at their offsets (NextNumber, Status, Version, UpdateCounter,
// InternalCounter), little-endian as the stream writes them.
constexpr int32_t KVRRowHeaderStatusAt = 4;
constexpr int32_t KVRRowHeaderVersionAt = 5;
constexpr int32_t KVRRowHeaderUpdateCounterAt = 9;
constexpr int32_t KVRRowHeaderInternalCounterAt = 13;
constexpr int32_t KVRRowHeaderBytes = 17;

void StoreRowHeaderInteger(uint8_t* At, int32_t Value) {
  const auto Bits = static_cast<uint32_t>(Value);
  At[0] = static_cast<uint8_t>(Bits);
  At[1] = static_cast<uint8_t>(Bits >> 8);
  At[2] = static_cast<uint8_t>(Bits >> 16);
  At[3] = static_cast<uint8_t>(Bits >> 24);
}

int32_t LoadRowHeaderInteger(const uint8_t* At) {
  return static_cast<int32_t>(static_cast<uint32_t>(At[0]) | static_cast<uint32_t>(At[1]) << 8 |
                              static_cast<uint32_t>(At[2]) << 16 | static_cast<uint32_t>(At[3]) << 24);
}

// The header fields of a new row's slot whose bytes are cleared: Version, update counter 1.
void StoreNewSlotCounters(uint8_t* At, int32_t Version) {
  StoreRowHeaderInteger(At + KVRRowHeaderVersionAt, Version);
  StoreRowHeaderInteger(At + KVRRowHeaderUpdateCounterAt, 1);
}

}  // namespace

void TKVRRowsetRow::StoreNewSlot(uint8_t* At, int32_t Size, int32_t Version, int32_t RowID) {
  std::memset(At, 0, static_cast<size_t>(Size));
  StoreNewSlotCounters(At, Version);
  At[KVRRowIDFlagOffset] = 1;
  StoreRowHeaderInteger(At + KVRRowIDOffset, RowID);
}

void TKVRRowsetRow::StoreNewSlotFrom(uint8_t* At, int32_t Size, int32_t Version, int32_t RowID, const uint8_t* Row,
                                     int32_t RowSize) {
  const int32_t End = std::min(Size, RowSize);
  if (End < KVRRowIDOffset + 4) {
    StoreNewSlot(At, Size, Version, RowID);
    if (End > RowHeaderSize) std::memcpy(At + RowHeaderSize, Row + RowHeaderSize, static_cast<size_t>(End - RowHeaderSize));
    return;
  }
  // Each byte is stored once: a wide row's slot is mostly cleared columns.
  std::memset(At, 0, static_cast<size_t>(RowHeaderSize));
  StoreNewSlotCounters(At, Version);
  std::memcpy(At + RowHeaderSize, Row + RowHeaderSize, static_cast<size_t>(End - RowHeaderSize));
  if (End < Size) std::memset(At + End, 0, static_cast<size_t>(Size - End));
}

void TKVRRowsetRow::Write(uint8_t* Target, int32_t Size) {
  TKVRRowsetRow::StoreHeader();
  SaveContents(Target, Size);
}

void TKVRRowsetRow::StoreHeader() {
  TKVRMemoryStream& S = BufferStream();
  if (S.Size() < KVRRowHeaderBytes) {
    TKVRTableFileBuffer::StoreHeader();
    return;
  }
  // The same bytes Save puts there, stored in one pass instead of a stream call per field.
  uint8_t* P = S.Memory();
  StoreRowHeaderInteger(P, NextNumber());
  P[KVRRowHeaderStatusAt] = FStatus;
  StoreRowHeaderInteger(P + KVRRowHeaderVersionAt, FVersion);
  StoreRowHeaderInteger(P + KVRRowHeaderUpdateCounterAt, FUpdateCounter);
  StoreRowHeaderInteger(P + KVRRowHeaderInternalCounterAt, FInternalCounter);
  S.SetPosition(KVRRowHeaderBytes);
  SetModified(false);
}

void TKVRRowsetRow::Save(TKVRMemoryStream& Stream) {
  TKVRTableFileBuffer::Save(Stream);
  Stream.WriteByte(FStatus);
  Stream.WriteInteger(FVersion);
  Stream.WriteInteger(FUpdateCounter);
  Stream.WriteInteger(FInternalCounter);
}

void TKVRRowsetRow::Load(TKVRMemoryStream& Stream) {
  if (Stream.Size() - Stream.Position() >= KVRRowHeaderBytes) {
    // Whole header there: read in one pass, as the stream would field by field.
    const uint8_t* P = Stream.Memory() + Stream.Position();
    LoadNextNumber(LoadRowHeaderInteger(P));
    FStatus = P[KVRRowHeaderStatusAt];
    FVersion = LoadRowHeaderInteger(P + KVRRowHeaderVersionAt);
    FUpdateCounter = LoadRowHeaderInteger(P + KVRRowHeaderUpdateCounterAt);
    FInternalCounter = LoadRowHeaderInteger(P + KVRRowHeaderInternalCounterAt);
    Stream.SetPosition(Stream.Position() + KVRRowHeaderBytes);
    return;
  }
  TKVRTableFileBuffer::Load(Stream);
  FStatus = Stream.ReadByte();
  FVersion = Stream.ReadInteger();
  FUpdateCounter = Stream.ReadInteger();
  FInternalCounter = Stream.ReadInteger();
}

void TKVRRowsetRow::Initialize() {
  TKVRTableFileBuffer::Initialize();
  FVersion = 0;
  FUpdateCounter = 0;
  FInternalCounter = 0;
  FStatus = FStatus == rsDeleted ? rsReused : rsLive;
}

void TKVRRowsetRow::Assign(const TKVRTableFileBuffer& FromBuffer) {
  // The journal copies a slot into a slot of its own manager on every change: the exact type is
  // checked first, without the cost of a cast search.
  if (typeid(FromBuffer) == typeid(TKVRRowsetRow))
    Assign(static_cast<const TKVRRowsetRow&>(FromBuffer));
  else if (const auto* From = dynamic_cast<const TKVRRowsetRow*>(&FromBuffer))
    Assign(*From);
  else
    TKVRTableFileBuffer::Assign(FromBuffer);
}

void TKVRRowsetRow::Assign(const TKVRRowsetRow& FromRow) {
  TKVRTableFileBuffer::Assign(FromRow);
  FStatus = FromRow.FStatus;
  FVersion = FromRow.FVersion;
  FUpdateCounter = FromRow.FUpdateCounter;
  FInternalCounter = FromRow.FInternalCounter;
}

bool TKVRRowsetRow::Compare(const TKVRTableFileBuffer& BufferToCompare) const {
  const auto* Other = dynamic_cast<const TKVRRowsetRow*>(&BufferToCompare);
  return Other && TKVRTableFileBuffer::Compare(BufferToCompare) && FStatus == Other->FStatus &&
         FVersion == Other->FVersion && FUpdateCounter == Other->FUpdateCounter &&
         FInternalCounter == Other->FInternalCounter;
}

void TKVRRowsetRow::IncVersion() {
  IncrementCounter(FVersion, 1);
  SetModified(true);
}

void TKVRRowsetRow::IncUpdateCounter() {
  IncrementCounter(FUpdateCounter, 1);
  SetModified(true);
}

// ---- TKVRRowsetManager ----

TKVRRowsetManager::TKVRRowsetManager(TKVRStorageOwner& Owner) : TKVRTableFileManager(Owner) {}

TKVRRowsetManager::~TKVRRowsetManager() {
  EndRunBuffers();
  CloseQuietly();
  // The cache is empty now: a block still listed belongs to a slot outside it, freed later.
  for (TKVRRowRun* Run : FLiveRuns) Run->Orphan();
  if (FSlotArena) FSlotArena->Orphan();
}

TKVRRowSlotArena* TKVRRowsetManager::SlotArena(size_t BlockSize) {
  if (!FSlotArenaChecked) {
    FSlotArenaChecked = true;
    // Only a temporary table: its file lives as long as the manager, and its slots with it.
    if (Table().Temporary()) FSlotArena = new TKVRRowSlotArena(BlockSize);
  }
  return FSlotArena && FSlotArena->BlockSize() == BlockSize ? FSlotArena : nullptr;
}

void TKVRRowsetManager::SetLastRowID(int32_t Value) {
  if (Value == FLastRowID) return;
  FLastRowID = Value;
  FModified = true;
}

void TKVRRowsetManager::SetLastVersion(int32_t Value) {
  if (Value == FLastVersion) return;
  FLastVersion = Value;
  FModified = true;
}

void TKVRRowsetManager::SetStatus(uint8_t Value) {
  if (Value == FStatus) return;
  FStatus = Value;
  FModified = true;
}

std::u16string TKVRRowsetManager::GetDefaultExtension() { return FOwner.RowExtension(); }

int32_t TKVRRowsetManager::AvailableHeaderSize() { return Table().SystemObject() ? 1024 : 16384; }

int32_t TKVRRowsetManager::ActualHeaderSize() {
  return static_cast<int32_t>(RoundUpToMultiple(KVRRowHeaderFixedSize + 4 * static_cast<int64_t>(Table().Columns().Count()), 8));
}

int32_t TKVRRowsetManager::BufferSize() { return Table().RowsetRowSize(); }

int32_t TKVRRowsetManager::BufferStreamSize() { return Table().RowsetRowSize(); }

int32_t TKVRRowsetManager::GetMaxBufferCount() {
  const int64_t Count = Table().MaxRowBufferSize() / std::max(BufferSize(), 1);
  return static_cast<int32_t>(std::clamp<int64_t>(Count, 64, INT32_MAX));
}

std::unique_ptr<TKVRTableFileBuffer> TKVRRowsetManager::CreateBuffer() {
  return TKVRRowsetRow::MakeCached(*this);
}

void TKVRRowsetManager::DestroyBuffer(TKVRTableFileBuffer* Buffer) noexcept {
  TKVRRowsetRow::FreeCached(static_cast<TKVRRowsetRow*>(Buffer));
}

void TKVRRowsetManager::AskRun(int32_t Count) {
  // Asked once per run: nothing the answer depends on changes while it is read.
  FRunAsked = true;
  FRunBytes = 0;
  // The write list as the last run found it tells whether the walk changes the rows it reads.
  const int32_t Changed = WriteBufferCount() - FRunWriteCount;
  const bool Dense = FRunWriteCount >= 0 && Changed > 0 && Changed >= FLastRunCount / 2;
  FRunWriteCount = WriteBufferCount();
  FLastRunCount = Count;
  // Runs are read-ahead runs: a few dozen slots. A temporary table has slot blocks of its own.
  constexpr int64_t KVRRowRunMaxBytes = 1048576;
  const int32_t Bytes = BufferStreamSize();
  if (FWriteBehavior != wbNever || Count < 2 || Bytes <= 0 || Bytes != BufferSize() ||
      static_cast<int64_t>(Count) * Bytes > KVRRowRunMaxBytes || Table().Temporary())
    return;
  // While this thread keeps slots of the size, they serve: they cost no more than a place in a
  // block, and their memory is in use already, where a block's would be touched for the first time.
  if (HasKeptRowSlot(KVRRowSlotObjectSize + static_cast<size_t>(Bytes))) return;
  FRunBytes = Bytes;
  FRunCount = Count;
  // A walk that changes most rows it reads keeps them all to its commit: their run is one block, read
  // straight into. Any other in blocks of KVRRowRunPlaces, so that a slot kept for its change holds
  // no more than its own block.
  FRunOneBlock = Dense;
  FOpenRuns.assign(Dense ? 1 : static_cast<size_t>((Count + KVRRowRunPlaces - 1) / KVRRowRunPlaces), nullptr);
}

inline TKVRRowRun* TKVRRowsetManager::RunBlock(int32_t Index) {
  const int32_t Block = FRunOneBlock ? 0 : Index / KVRRowRunPlaces;
  TKVRRowRun*& Run = FOpenRuns[static_cast<size_t>(Block)];
  if (!Run) Run = MakeRunBlock(Block);
  return Run;
}

TKVRRowRun* TKVRRowsetManager::MakeRunBlock(int32_t Block) noexcept {
  if (FLiveRuns.size() == FLiveRuns.capacity()) {
    try {
      FLiveRuns.reserve(std::max<size_t>(16, FLiveRuns.size() * 2));
    } catch (...) {
      return nullptr;
    }
  }
  TKVRRowRun* Run = TKVRRowRun::Make(
      FRunOneBlock ? FRunCount : std::min(KVRRowRunPlaces, FRunCount - Block * KVRRowRunPlaces), FRunBytes);
  if (Run) Run->Enlist(*this);
  return Run;
}

void TKVRRowsetManager::ForgetRun(TKVRRowRun* Run) noexcept {
  TKVRRowRun* Last = FLiveRuns.back();
  FLiveRuns[Run->Index()] = Last;
  Last->SetIndex(Run->Index());
  FLiveRuns.pop_back();
}

void TKVRRowsetManager::DestroyAllBuffers() noexcept {
  // A block of a run being read is not complete yet: one by one then (no discard comes inside a read).
  // So too when most buffers lie outside blocks: the walk over the index would cost more than it
  // saves.
  const bool Reading = std::any_of(FOpenRuns.begin(), FOpenRuns.end(), [](const TKVRRowRun* R) { return R; });
  size_t InBlocks = 0;
  for (const TKVRRowRun* Run : FLiveRuns) InBlocks += Run->Live();
  if (FLiveRuns.empty() || Reading || InBlocks * 2 < static_cast<size_t>(BufferCount())) {
    TKVRTableFileManager::DestroyAllBuffers();
    return;
  }
  // In address order, so that a slot's block is found by a search; the walk in number order mostly
  // meets the slots of one block after another.
  std::sort(FLiveRuns.begin(), FLiveRuns.end(), std::less<const TKVRRowRun*>());
  for (size_t I = 0; I < FLiveRuns.size(); ++I) FLiveRuns[I]->SetIndex(I);
  TKVRRowRun* Last = FLiveRuns.front();
  const auto BlockOf = [this, &Last](const TKVRTableFileBuffer* B) -> TKVRRowRun* {
    if (Last->Holds(B)) return Last;
    const auto After = std::upper_bound(FLiveRuns.begin(), FLiveRuns.end(), static_cast<const void*>(B),
                                        [](const void* P, const TKVRRowRun* R) { return std::less<const void*>()(P, R); });
    if (After == FLiveRuns.begin() || !(*(After - 1))->Holds(B)) return nullptr;
    Last = *(After - 1);
    return Last;
  };
  for (TKVRRowRun* Run : FLiveRuns) Run->ClearSeen();
  // The slots in blocks are not touched: they go with their blocks below.
  const bool Indexed = ForEachIndexedBuffer([this, &BlockOf](TKVRTableFileBuffer* B) {
    if (TKVRRowRun* Run = BlockOf(B))
      Run->See();
    else
      DestroyBuffer(B);
  });
  if (!Indexed) {
    TKVRTableFileManager::DestroyAllBuffers();
    return;
  }
  bool AllWhole = true;
  for (TKVRRowRun* Run : FLiveRuns) {
    Run->SettleWhole();
    AllWhole = AllWhole && Run->Whole();
  }
  if (!AllWhole) {
    // A block that also holds a slot outside the cache outlives the discard: its cached slots go
    // one by one. No block is freed by that, so the list stays as searched.
    ForEachIndexedBuffer([&BlockOf, this](TKVRTableFileBuffer* B) {
      if (TKVRRowRun* Run = BlockOf(B); Run != nullptr && !Run->Whole()) DestroyBuffer(B);
    });
  }
  size_t Kept = 0;
  for (TKVRRowRun* Run : FLiveRuns) {
    if (Run->Whole()) {
      Run->FreeWhole();
    } else {
      Run->SetIndex(Kept);
      FLiveRuns[Kept++] = Run;
    }
  }
  FLiveRuns.resize(Kept);
}

uint8_t* TKVRRowsetManager::RunBytes(int32_t Count) {
  if (!FRunAsked) AskRun(Count);
  if (FRunBytes == 0 || !FRunOneBlock || Count != FRunCount) return nullptr;
  TKVRRowRun* Run = RunBlock(0);
  return Run ? Run->Bytes() : nullptr;
}

TKVRTableFileBuffer* TKVRRowsetManager::CreateRunBuffer(int32_t Index, int32_t Count) {
  if (!FRunAsked) AskRun(Count);
  if (FRunBytes == 0 || Count != FRunCount || Index < 0 || Index >= Count) return nullptr;
  TKVRRowRun* Run = RunBlock(Index);
  return Run ? Run->Take(*this, FRunOneBlock ? Index : Index % KVRRowRunPlaces) : nullptr;
}

void TKVRRowsetManager::EndRunBuffers() noexcept {
  FRunAsked = false;
  for (TKVRRowRun*& Run : FOpenRuns)
    if (Run) {
      Run->Close();
      Run = nullptr;
    }
}

int64_t TKVRRowsetManager::MaximumSize() { return FOwner.FileManager().MaximumLockedFileSize(); }

void TKVRRowsetManager::InitializeFile() {
  TKVRTableFileManager::InitializeFile();
  FRowCount = 0;
  FLastRowID = 0;
  FLastVersion = 0;
  FStatus = 0;
  // Every header write stamps it (StampHeader): a clock read here, at every open, would never be seen.
  FUpdated = 0;
  const int32_t Count = Table().Columns().Count();
  FLastValues.assign(static_cast<size_t>(Count), 0);
  for (int32_t I = 0; I < Count; ++I) FLastValues[static_cast<size_t>(I)] = Table().ColumnIdentity(I).SeedValue;
}

void TKVRRowsetManager::LoadHeader() {
  TKVRTableFileManager::LoadHeader();
  TKVRMemoryStream& S = FHeaderStream;
  FRowCount = S.ReadInteger();
  FLastRowID = S.ReadInteger();
  FLastVersion = S.ReadInteger();
  FStatus = S.ReadByte();
  FUpdated = S.ReadLargeInt();
  FLastValues.assign(static_cast<size_t>(Table().Columns().Count()), 0);
  for (int32_t& Value : FLastValues) Value = S.ReadInteger();
}

void TKVRRowsetManager::SaveHeader(bool IncUpdateCounter) {
  TKVRTableFileManager::SaveHeader(IncUpdateCounter);
  TKVRMemoryStream& S = FHeaderStream;
  S.WriteInteger(FRowCount);
  S.WriteInteger(FLastRowID);
  S.WriteInteger(FLastVersion);
  S.WriteByte(FStatus);
  S.WriteLargeInt(FUpdated);
  for (int32_t Value : FLastValues) S.WriteInteger(Value);
}

void TKVRRowsetManager::StampHeader() { FUpdated = GetCurrentTimeStamp(false); }

void TKVRRowsetManager::KeepHeaderFields() {
  TKVRTableFileManager::KeepHeaderFields();
  FKeptRowCount = FRowCount;
  FKeptLastRowID = FLastRowID;
  FKeptLastVersion = FLastVersion;
  FKeptStatus = FStatus;
  FKeptUpdated = FUpdated;
  FKeptLastValues.assign(FLastValues.begin(), FLastValues.end());
}

void TKVRRowsetManager::RestoreHeaderFields() {
  TKVRTableFileManager::RestoreHeaderFields();
  FRowCount = FKeptRowCount;
  FLastRowID = FKeptLastRowID;
  FLastVersion = FKeptLastVersion;
  FStatus = FKeptStatus;
  FUpdated = FKeptUpdated;
  // As LoadHeader reads them: one per column.
  FLastValues.assign(FKeptLastValues.begin(), FKeptLastValues.end());
  FLastValues.resize(static_cast<size_t>(Table().Columns().Count()), 0);
}

void TKVRRowsetManager::AssignHeader(TKVRTableFileManager& SourceManager) {
  auto* Source = dynamic_cast<TKVRRowsetManager*>(&SourceManager);
  if (!Source) return;
  FLastRowID = Source->FLastRowID;
  FLastVersion = Source->FLastVersion;
  FStatus = Source->FStatus;
  TKVRStorageTable& OldTable = Source->Table();
  const int32_t OldCount = static_cast<int32_t>(Source->FLastValues.size());
  for (int32_t I = 0; I < static_cast<int32_t>(FLastValues.size()); ++I) {
    const TKVRColumnIdentity New = Table().ColumnIdentity(I);
    if (New.OldPosition < 0 || New.OldPosition >= OldCount || New.AlterRestartIdentity || !New.Identity) continue;
    if (!OldTable.ColumnIdentity(New.OldPosition).Identity) continue;
    FLastValues[static_cast<size_t>(I)] = Source->FLastValues[static_cast<size_t>(New.OldPosition)];
  }
  FModified = true;
}

void TKVRRowsetManager::Empty() {
  const int32_t Version = FLastVersion;
  TKVRTableFileManager::Empty();
  FLastVersion = Version;
}

std::unique_ptr<TKVRRowsetRow> TKVRRowsetManager::CreateNewRow() { return std::make_unique<TKVRRowsetRow>(*this); }

TKVRRowsetRow* TKVRRowsetManager::GetRow(int32_t Number, bool ReadAhead, int32_t Direction, int32_t ReadAheadRows,
                                         bool& FoundChanges) {
  return static_cast<TKVRRowsetRow*>(GetBuffer(Number, ReadAhead, Direction, ReadAheadRows, FoundChanges));
}

TKVRRowsetRow* TKVRRowsetManager::GetRow(int32_t Number, bool ReadAhead, int32_t Direction, int32_t ReadAheadRows) {
  bool FoundChanges = false;
  TKVRRowsetRow* Row = GetRow(Number, ReadAhead, Direction, ReadAheadRows, FoundChanges);
  if (FoundChanges) Row = GetRow(Number, ReadAhead, Direction, ReadAheadRows, FoundChanges);
  return Row;
}

TKVRRowsetRow* TKVRRowsetManager::GetNextFreeRow() {
  TKVRRowsetRow* Row = GetRow(NextFreeNumber(), false, ndNone, 1);
  if (!Row) return nullptr;
  SetNextFreeNumber(Row->NextNumber());
  Row->Initialize();
  return Row;
}

void TKVRRowsetManager::SetNextFreeRow(TKVRRowsetRow& FreeRow) {
  FreeRow.SetNextNumber(FNextFreeNumber);
  SetNextFreeNumber(FreeRow.Number());
}

// As GetLastRowID: a value handed out must never come again, also when the row it was meant for is
// not stored, so the header is marked modified and the next write keeps the counter.
int32_t TKVRRowsetManager::GetLastValue(int32_t Index) {
  const int32_t Value =
      IncrementCounter(FLastValues.at(static_cast<size_t>(Index)), Table().ColumnIdentity(Index).IncrementValue);
  FModified = true;
  return Value;
}

void TKVRRowsetManager::SetLastValue(int32_t Index, int32_t Value) {
  FLastValues.at(static_cast<size_t>(Index)) = Value;
  FModified = true;
}

void TKVRRowsetManager::SetRowCount(int32_t Value) {
  FRowCount = Value;
  FModified = true;
}

void TKVRRowsetManager::UpdateIdentityValues(TKVRRowValues& RowValues) {
  TKVRStorageTable& Stored = Table();
  const uint32_t Stamp = Stored.IdentityLayoutStamp();
  if (Stamp == 0 || Stamp != FIdentityStamp) {
    // Asked once per column layout, not of every column for every row.
    FIdentityColumns.clear();
    const int32_t Columns = Stored.Columns().Count();
    for (int32_t I = 0; I < Columns; ++I)
      if (Stored.ColumnIdentity(I).Identity) FIdentityColumns.push_back(I);
    FIdentityStamp = Stamp;
  }
  const int32_t Count = std::min<int32_t>(RowValues.Count(), static_cast<int32_t>(FLastValues.size()));
  for (const int32_t I : FIdentityColumns) {
    if (I >= Count) break;
    TKVRValue* Value = RowValues.Items(I);
    if (Value->Null()) continue;
    int32_t& Last = FLastValues[static_cast<size_t>(I)];
    Last = std::max(Last, Value->AsInteger());
  }
}

bool TKVRRowsetManager::LockRow(int32_t RowNumber) {
  if (RowNumber < 1 || !FFileStream) return false;
  TKVRFileManager& FM = FOwner.FileManager();
  if (FM.ExclusiveFileAccess()) return FFileStream->ExclusiveLockRow(RowNumber);
  return FFileStream->LockRegion(FM.MaximumLockedFileSize() + RowNumber, 1);
}

bool TKVRRowsetManager::UnlockRow(int32_t RowNumber) {
  if (RowNumber < 1 || !FFileStream) return false;
  TKVRFileManager& FM = FOwner.FileManager();
  if (FM.ExclusiveFileAccess()) return FFileStream->ExclusiveUnlockRow(RowNumber);
  return FFileStream->UnlockRegion(FM.MaximumLockedFileSize() + RowNumber, 1);
}

bool TKVRRowsetManager::UnlockRows(int32_t First, int32_t Count) {
  if (First < 1 || Count < 1 || Count > INT32_MAX - First || !FFileStream) return false;
  TKVRFileManager& FM = FOwner.FileManager();
  if (!FM.ExclusiveFileAccess()) return FFileStream->UnlockByteRun(FM.MaximumLockedFileSize() + First, Count);
  TKVRFile& File = *FFileStream->FileObject();
  for (int32_t I = 0; I < Count; ++I)
    if (!File.RowLocked(First + I)) return false;
  for (int32_t I = 0; I < Count; ++I) FFileStream->ExclusiveUnlockRow(First + I);
  return true;
}

bool TKVRRowsetManager::LockRows(int32_t First, int32_t Count) {
  if (First < 1 || Count < 1 || Count > INT32_MAX - First || !FFileStream) return false;
  TKVRFileManager& FM = FOwner.FileManager();
  if (!FM.ExclusiveFileAccess()) return FFileStream->LockByteRun(FM.MaximumLockedFileSize() + First, Count);
  for (int32_t I = 0; I < Count; ++I) {
    if (FFileStream->ExclusiveLockRow(First + I)) continue;
    while (--I >= 0) FFileStream->ExclusiveUnlockRow(First + I);
    return false;
  }
  return true;
}

namespace {

// Holds a slot taken from the row file and gives it back at the end of the scope.
class TRowHold {
 public:
  TRowHold(TKVRRowsetManager& Manager, TKVRRowsetRow* Row) : FManager(Manager), FRow(Row) {
    if (!Row) RaiseTableChangedError(Manager.Table());
  }
  ~TRowHold() { FManager.PutRow(FRow); }
  TRowHold(const TRowHold&) = delete;
  TRowHold& operator=(const TRowHold&) = delete;
  TKVRRowsetRow* operator->() const { return FRow; }
  TKVRRowsetRow& operator*() const { return *FRow; }

 private:
  TKVRRowsetManager& FManager;
  TKVRRowsetRow* FRow;
};

}  // namespace

bool TKVRRowsetManager::VerifyBuffers(bool& FoundErrors, bool Repair) {
  FOwner.VerifyStatusMessage(0, SKVRVerifyingRows);
  FOwner.StartProgress();
  struct TEnd {
    TKVRStorageOwner& O;
    ~TEnd() { O.EndProgress(); }
  } End{FOwner};
  const std::u16string Name = BufferName();
  auto Finding = [&](const std::u16string& Text) {
    VerifyError(Text, Repair);
    FoundErrors = true;
  };
  const int32_t Last = LastNumber();
  const int32_t ReadAhead = MaxReadAheadBufferCount();
  bool Cancelled = false;
  bool Rebuilt = false;

  // The free chain.
  TKVRSparseBitmap Visited(true, false, 0);
  int32_t K = FNextFreeNumber;
  while (K > 0 && K <= Last && !Visited.BitSet(K)) {
    int32_t Next;
    {
      TRowHold Row(*this, GetRow(K, true, ndForward, ReadAhead));
      const int32_t Link = Row->NextNumber();
      bool Bad = true;
      if (Row->Status() != rsDeleted)
        Finding(FormatString(SKVRInvalidNextFreePointer, Name, K));
      else if (Link < 0 || Link > Last + 1)
        Finding(FormatString(SKVRInvalidNextFreePointer, Name, Link));
      else if (Link != 0 && Visited.BitSet(Link))
        Finding(FormatString(SKVRRecursiveNextPointer, Name, Link));
      else
        Bad = false;
      if (Bad && Repair) {
        Row->SetNextNumber(0);
        SetNextFreeNumber(0);
        Rebuilt = true;
      }
      Visited.SetBit(K);
      Next = Row->NextNumber();
    }
    if (!Cancelled && !FOwner.CheckProgressInterval(0)) Cancelled = true;
    K = Next;
  }
  if (Cancelled) return false;

  // Every slot.
  TKVRColumns& Columns = Table().Columns();
  const int32_t ColumnCount = Columns.Count();
  std::vector<int32_t> Identities;
  for (int32_t I = 0; I < ColumnCount && I < static_cast<int32_t>(FLastValues.size()); ++I)
    if (Table().ColumnIdentity(I).Identity) Identities.push_back(I);
  std::vector<int64_t> MaxValues(FLastValues.size(), INT64_MIN);
  TKVRRowsetRowValues Values(FOwner, FCharacterSet, Columns, false);
  TKVRSparseBitmap IDs(true, false, 0);
  int32_t MaxID = 0;
  int32_t MaxVersion = 0;
  int32_t Live = 0;
  // Slots that need a new identifier or version: numbered only once the header's last values are
  // known sound, or a damaged one would hand out numbers that rows further on already hold.
  std::vector<int32_t> NewIDs;
  std::vector<int32_t> NewVersions;
  for (K = 1; K <= Last && !Cancelled; ++K) {
    {
      TRowHold Row(*this, GetRow(K, true, ndForward, ReadAhead));
      if (Row->Status() != rsDeleted) {
        if (Row->NextNumber() != 0) {
          Finding(FormatString(SKVRInvalidNextPointer, Name, Row->NextNumber()));
          if (Repair) Row->SetNextNumber(0);
        }
        if (Row->Version() < 0) {
          Finding(FormatString(SKVRInvalidVersion, Name, K, Row->Version()));
          if (Repair) NewVersions.push_back(K);
        }
        if (Row->UpdateCounter() < 0) {
          Finding(FormatString(SKVRInvalidUpdateCounter, Name, K, Row->UpdateCounter()));
          if (Repair) Row->SetUpdateCounter(1);
        }
        const int32_t ID = Row->RowID();
        if (ID <= 0 || IDs.BitSet(ID)) {
          Finding(FormatString(SKVRInvalidID, Name, K, ID));
          if (Repair) NewIDs.push_back(K);
        } else {
          IDs.SetBit(ID);
          MaxID = std::max(MaxID, ID);
        }
        if (!Identities.empty()) {
          Values.SetRow(&*Row);
          for (int32_t I : Identities) {
            TKVRValue* Value = Values.Items(I);
            if (!Value->Null()) MaxValues[static_cast<size_t>(I)] = std::max<int64_t>(MaxValues[static_cast<size_t>(I)], Value->AsInteger());
          }
          Values.SetRow(nullptr);
        }
        ++Live;
      } else if (Repair && Rebuilt) {
        SetNextFreeRow(*Row);
      }
      MaxVersion = std::max(MaxVersion, Row->Version());
    }
    if (!FOwner.CheckProgressInterval(ProgressPercent(K, Last))) Cancelled = true;
  }
  if (Cancelled) return false;

  if (FRowCount != Live) {
    Finding(FormatString(SKVRInvalidCount, Name, FRowCount));
    if (Repair) SetRowCount(Live);
  }
  if (FLastRowID < MaxID) {
    Finding(FormatString(SKVRInvalidLastID, Name, FLastRowID));
    if (Repair) SetLastRowID(MaxID);
  }
  if (FLastVersion < MaxVersion) {
    Finding(FormatString(SKVRInvalidLastVersion, Name, FLastVersion));
    if (Repair) SetLastVersion(MaxVersion);
  }
  for (const int32_t Number : NewIDs) {
    TRowHold Row(*this, GetRow(Number, false, ndForward, 1));
    Row->SetRowID(GetLastRowID());
  }
  for (const int32_t Number : NewVersions) {
    TRowHold Row(*this, GetRow(Number, false, ndForward, 1));
    Row->SetVersion(GetLastVersion());
  }
  for (int32_t I : Identities) {
    const int64_t Max = MaxValues[static_cast<size_t>(I)];
    if (Max != INT64_MIN && FLastValues[static_cast<size_t>(I)] < Max) {
      Finding(FormatString(SKVRInvalidLastIdentity, Name, FLastValues[static_cast<size_t>(I)]));
      if (Repair) SetLastValue(I, static_cast<int32_t>(Max));
    }
  }
  return true;
}

}  // namespace kvr
