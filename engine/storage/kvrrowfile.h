// The row file of a table: one row per fixed-size slot, slots in the order they were allocated,
// deleted slots reused last in, first out through the free chain; the row counters and identity last
// values in the header; row locks as single bytes above the largest size a row file may reach.
// Used on the owning session's thread only (kvrtablefile.h).
//
// Header: the common 54 bytes (kvrtablefile.h), then (little-endian):
//   54  Integer   RowCount      live rows
//   58  Integer   LastRowID     highest row identifier handed out
//   62  Integer   LastVersion   last row version handed out (kept when the file is emptied)
//   66  Byte      Status        0 for a new file; carried over by an alteration
//   67  LargeInt  Updated       engine time stamp (local time) of the last header write
//   75  Integer × n LastValues  per column, in column order: the last identity value handed out;
//                               other columns hold their seed value
//   75 + 4n       padding up to ActualHeaderSize = RoundUpToMultiple(75 + 4n, 8)
// AvailableHeaderSize is 1024 for a system table and 16384 for any other, so slot 1 of an ordinary
// table starts at offset 16384.
//
// Row slot (RowsetRowSize bytes, a multiple of 8):
//   0   Integer  NextNumber       next slot of the free chain while deleted; otherwise 0
//   4   Byte     Status           0 live; 1 deleted (on the free chain); 4 only in memory: a deleted
//                                 slot just taken for reuse, its old BLOB block numbers still present
//   5   Integer  Version          new for each insert, kept by updates
//   9   Integer  UpdateCounter    +1 per insert, update and delete; a slot taken for a new row
//                                 starts again from 0, so the insert leaves 1
//  13   Integer  InternalCounter  0 in a new row, carried along
//  17   column data at each column's RowOffset (kvrrow.h); the hidden "__RowID" first: its flag at
//       17, its Integer at 18. A deleted slot keeps its data until it is reused.
// Example: a live slot of version 3, counter 1, row identifier 7 starts
// 00 00 00 00 00 03 00 00 00 01 00 00 00 00 00 00 00 01 07 00 00 00.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/base/kvrmath.h"
#include "engine/storage/kvrtablefile.h"

namespace kvr {

class TKVRRowValues;
class TKVRRowsetManager;
class TKVRRowSlotArena;
class TKVRRowRun;

// Row slot status values.
constexpr uint8_t rsLive = 0;
constexpr uint8_t rsDeleted = 1;
constexpr uint8_t rsReused = 4;

// Bytes of the row file header before the identity last values.
constexpr int32_t KVRRowHeaderFixedSize = 75;
// Offsets of the "__RowID" column's flag and value in a slot.
constexpr int32_t KVRRowIDFlagOffset = 17;
constexpr int32_t KVRRowIDOffset = 18;

// Texts of the row verification.
constexpr const char16_t* SKVRVerifyingRows = u"Verifying rows (structure-only)";
constexpr const char16_t* SKVRInvalidNextFreePointer = u"Invalid next free %s pointer (%s)";
constexpr const char16_t* SKVRRecursiveNextPointer = u"Recursive next %s pointer (%s)";
constexpr const char16_t* SKVRInvalidNextPointer = u"Invalid next %s pointer (%s)";
constexpr const char16_t* SKVRInvalidVersion = u"Invalid %s %s version (%s)";
constexpr const char16_t* SKVRInvalidUpdateCounter = u"Invalid %s %s update counter (%s)";
constexpr const char16_t* SKVRInvalidID = u"Invalid %s %s ID (%s)";
constexpr const char16_t* SKVRInvalidCount = u"Invalid %s count (%s)";
constexpr const char16_t* SKVRInvalidLastID = u"Invalid last %s ID (%s)";
constexpr const char16_t* SKVRInvalidLastVersion = u"Invalid last %s version (%s)";
constexpr const char16_t* SKVRInvalidLastIdentity = u"Invalid last %s identity value (%s)";

// Error 1008 "The row has been modified since last cached for the <type> <name>": other sessions
// changed the table while a row change was taking its slot, so there was no slot to change.
[[noreturn]] void RaiseTableChangedError(const TKVRStorageTable& Table);
// Error 1007 "The row has been deleted since last cached for the <type> <name>": the slot a change
// was to make holds no row any more. Out of line, off the changes' short path.
[[noreturn, gnu::noinline, gnu::cold]] void RaiseRowDeletedError(const TKVRStorageTable& Table);

// Bytes of slot blocks a thread keeps for reuse after their slots were freed (by a cache that let
// them go, a close, a commit that shrank the cache). Kept blocks are the thread's alone: a block freed
// on another thread joins that thread's blocks. Under AddressSanitizer they are poisoned while kept.
constexpr int64_t KVRKeptRowSlotsSize = 4194304;
// The bytes this thread keeps now.
int64_t KeptRowSlotsSize() noexcept;

// One row slot in the cache, or a private copy of one.
class TKVRRowsetRow final : public TKVRTableFileBuffer {
 public:
  explicit TKVRRowsetRow(TKVRRowsetManager& Manager);
  // A slot of the cache: the object and its bytes in one allocation, freed by delete as any other.
  // Its block may be one an earlier slot of the same size gave back through FreeCached; the slot is
  // made exactly as a new one (fields as constructed, bytes zero).
  static std::unique_ptr<TKVRRowsetRow> MakeCached(TKVRRowsetManager& Manager);
  // Frees Row; the block of a slot of MakeCached goes back to the slot blocks of a temporary table's
  // rowset manager when it came from them, else to this thread's kept slots while they hold less than
  // KVRKeptRowSlotsSize bytes; any other row is deleted.
  static void FreeCached(TKVRRowsetRow* Row) noexcept;
  // Every row is freed whole, however it was made: a delete of a slot whose block came from a
  // manager's slot blocks gives the block back to them.
  static void operator delete(TKVRRowsetRow* Row, std::destroying_delete_t) noexcept { Release(Row, false); }
  // For a constructor that throws: the block came from the allocator.
  static void* operator new(size_t Size) { return ::operator new(Size); }
  static void operator delete(void* Block) noexcept { ::operator delete(Block); }

  TKVRRowsetManager& RowsetManager() const;
  uint8_t Status() const { return FStatus; }
  int32_t Version() const { return FVersion; }
  int32_t UpdateCounter() const { return FUpdateCounter; }
  int32_t InternalCounter() const { return FInternalCounter; }
  // Writing a different value marks the slot modified.
  void SetStatus(uint8_t Value);
  void SetVersion(int32_t Value);
  void SetUpdateCounter(int32_t Value);
  void SetInternalCounter(int32_t Value);
  // The "__RowID" value (0 when its flag is clear); the setter stores flag 1 and the value.
  int32_t RowID() const;
  void SetRowID(int32_t Value);

  int32_t HeaderSize() const override { return 17; }
  // As the base: the header fields into the bytes, then the bytes to Target.
  void Write(uint8_t* Target, int32_t Size) override;
  void StoreHeader() override;
  void Save(TKVRMemoryStream& Stream) override;
  void Load(TKVRMemoryStream& Stream) override;
  // The base reset; Version and the counters 0; a deleted slot becomes Status 4, any other 0.
  void Initialize() override;
  // The base copy plus Status, Version and the counters (of a row slot).
  void Assign(const TKVRTableFileBuffer& FromBuffer) override;
  void Assign(const TKVRRowsetRow& FromRow);
  // The base comparison plus Status, Version and the counters.
  bool Compare(const TKVRTableFileBuffer& BufferToCompare) const override;
  // Stores at At the Size bytes of a slot just taken at the end of the file for a new row, as Write
  // stores the slot of an insert: live, Version, update counter 1, row identifier RowID, every column
  // cleared. Size is at least 22.
  static void StoreNewSlot(uint8_t* At, int32_t Size, int32_t Version, int32_t RowID);
  // StoreNewSlot, then the bytes past the slot header copied from Row (a row buffer of RowSize bytes
  // laid out as the slot, its row identifier's among them) as far as both reach.
  static void StoreNewSlotFrom(uint8_t* At, int32_t Size, int32_t Version, int32_t RowID, const uint8_t* Row,
                               int32_t RowSize);
  // Counter + 1 (2147483647 is followed by 1), slot modified.
  void IncVersion();
  void IncUpdateCounter();

 private:
  TKVRRowsetRow(TKVRRowsetManager& Manager, uint8_t* Memory, int32_t Size);
  friend class TKVRRowRun;
  // Destroys Row and frees or keeps its block (Keep: into this thread's kept slots).
  static void Release(TKVRRowsetRow* Row, bool Keep) noexcept;

  // First, in the bytes the base leaves after its flags.
  uint8_t FStatus = rsLive;
  // The bytes of the block of a slot of MakeCached (object and bytes), 0 for any other row.
  uint32_t FBlockSize = 0;
  // A slot of MakeCached (FBlockSize not 0): the slot blocks its block came from, nullptr when it
  // came from the allocator or the kept slots. Any other row: the run block it lies in
  // (TKVRRowsetManager::CreateRunBuffer), nullptr for none. One field, so a slot is no larger.
  union {
    TKVRRowSlotArena* FArena = nullptr;
    TKVRRowRun* FRun;
  };
  int32_t FVersion = 0;
  int32_t FUpdateCounter = 0;
  int32_t FInternalCounter = 0;
};

// The row file manager.
class TKVRRowsetManager : public TKVRTableFileManager {
 public:
  explicit TKVRRowsetManager(TKVRStorageOwner& Owner);
  ~TKVRRowsetManager() override;

  int32_t RowCount() const { return FRowCount; }
  int32_t LastRowID() const { return FLastRowID; }
  int32_t LastVersion() const { return FLastVersion; }
  uint8_t Status() const { return FStatus; }
  int64_t Updated() const { return FUpdated; }
  // Writing a different value marks the header modified.
  void SetLastRowID(int32_t Value);
  void SetLastVersion(int32_t Value);
  void SetStatus(uint8_t Value);
  const std::vector<int32_t>& LastValues() const { return FLastValues; }

  std::u16string GetDefaultExtension() override;
  int32_t AvailableHeaderSize() override;
  int32_t ActualHeaderSize() override;
  int32_t BufferSize() override;
  int32_t BufferStreamSize() override;
  int32_t GetMaxBufferCount() override;
  int32_t GetMaxReadAheadBufferCount() override { return 64; }
  std::u16string BufferName() override { return u"row"; }
  std::unique_ptr<TKVRTableFileBuffer> CreateBuffer() override;
  // TKVRRowsetRow::FreeCached.
  void DestroyBuffer(TKVRTableFileBuffer* Buffer) noexcept override;
  // Inside a transaction (wbNever) the rows a change reads stay cached until its commit, one new slot
  // per row: the new slots of one read run of an ordinary table are made in blocks, each block's bytes
  // side by side in file order, freed once its last slot is freed. A run is one block when at least
  // half as many buffers as the last run read joined the write list since it was read (a walk that
  // changes the rows it reads), else blocks of up to KVRRowRunPlaces. Elsewhere, and while this
  // thread keeps freed slots of the size (KVRKeptRowSlotsSize), nullptr.
  TKVRTableFileBuffer* CreateRunBuffer(int32_t Index, int32_t Count) override;
  // The bytes of the run's block when the run is one block, nullptr otherwise.
  uint8_t* RunBytes(int32_t Count) override;
  void EndRunBuffers() noexcept override;
  // The run blocks go whole, with the slots they still hold; every other buffer as the base frees it.
  void DestroyAllBuffers() noexcept override;
  // The file manager's MaximumLockedFileSize: the bytes above it carry the row locks.
  int64_t MaximumSize() override;
  // The base, then the counters and Updated 0 (the next header write stamps it) and every last value
  // its column's seed.
  void InitializeFile() override;
  void LoadHeader() override;
  void SaveHeader(bool IncUpdateCounter) override;
  // Updated now.
  void StampHeader() override;
  void KeepHeaderFields() override;
  void RestoreHeaderFields() override;
  // LastRowID, LastVersion, Status and the identity last values of columns that stay identity
  // columns without a restart, from the row file of the table before an alteration.
  void AssignHeader(TKVRTableFileManager& SourceManager) override;
  // The free chain, every slot and the header counters; findings logged, repairs made in memory.
  // False when cancelled through the progress callback.
  bool VerifyBuffers(bool& FoundErrors, bool Repair) override;
  // The base Empty; LastVersion survives, so versions are never handed out twice.
  void Empty() override;

  // A private slot image outside the cache, owned by the caller.
  std::unique_ptr<TKVRRowsetRow> CreateNewRow();
  // Slot Number through the cache, held; nullptr with FoundChanges set when another session
  // changed the file (the caller starts again).
  TKVRRowsetRow* GetRow(int32_t Number, bool ReadAhead, int32_t Direction, int32_t ReadAheadRows, bool& FoundChanges);
  // The same, trying once more when the first attempt found changes; nullptr when the second did too.
  TKVRRowsetRow* GetRow(int32_t Number, bool ReadAhead, int32_t Direction, int32_t ReadAheadRows);
  // Gives a slot back to the cache.
  void PutRow(TKVRRowsetRow* Row) { PutBuffer(Row); }
  // A slot for a new row, held: the head of the free chain (Status 4) or an appended slot (Status 0).
  // nullptr when other sessions changed the file twice while it was taken.
  TKVRRowsetRow* GetNextFreeRow();
  // Pushes a deleted slot onto the free chain.
  void SetNextFreeRow(TKVRRowsetRow& FreeRow);

  // The next row identifier / row version (2147483647 is followed by 1) / identity value of the
  // column at Index. Each marks the header modified: a value handed out is never handed out again,
  // whether or not its row is stored. SetLastValue marks it too.
  int32_t GetLastRowID() {
    FModified = true;
    return IncrementCounter(FLastRowID, 1);
  }
  int32_t GetLastVersion() {
    FModified = true;
    return IncrementCounter(FLastVersion, 1);
  }
  int32_t GetLastValue(int32_t Index);
  void SetLastValue(int32_t Index, int32_t Value);
  void SetRowCount(int32_t Value);
  void IncRowCount() { SetRowCount(FRowCount + 1); }
  void DecRowCount() { SetRowCount(FRowCount - 1); }
  // Raises each identity column's last value to the row's value where that is higher.
  void UpdateIdentityValues(TKVRRowValues& RowValues);

  // The row lock of slot RowNumber: false for a number below 1 or a lock held elsewhere.
  bool LockRow(int32_t RowNumber);
  bool UnlockRow(int32_t RowNumber);
  // Releases the locks of rows First .. First + Count - 1 together (one call to the system); false,
  // releasing nothing, when any of them is not held here.
  bool UnlockRows(int32_t First, int32_t Count);
  // Takes the locks of rows First .. First + Count - 1 together (one call to the system), each to be
  // released as a row lock of its own; false, taking nothing, when any of them is held, here or
  // elsewhere.
  bool LockRows(int32_t First, int32_t Count);

 private:
  friend class TKVRRowsetRow;
  // The slot blocks MakeCached takes slots of BlockSize bytes from, nullptr when this file's slots
  // come from the allocator (a table that is not temporary, or slots of another size).
  TKVRRowSlotArena* SlotArena(size_t BlockSize);

  int32_t FRowCount = 0;
  int32_t FLastRowID = 0;
  int32_t FLastVersion = 0;
  uint8_t FStatus = 0;
  int64_t FUpdated = 0;
  std::vector<int32_t> FLastValues;
  // Positions of the identity columns, as the table's IdentityLayoutStamp FIdentityStamp found them.
  std::vector<int32_t> FIdentityColumns;
  uint32_t FIdentityStamp = 0;
  // Slot blocks of a temporary table, carved from larger blocks: a result filled row by row makes one
  // allocation per many rows. Made at the first slot; outlives the manager until its last slot is
  // freed (a slot may be freed after the manager's own members, e.g. a journal copy).
  TKVRRowSlotArena* FSlotArena = nullptr;
  bool FSlotArenaChecked = false;
  // Asks for the run once (FRunAsked): whether it makes blocks, and whether one.
  void AskRun(int32_t Count);
  // The block of the run's place Index, made at its first place; nullptr when it cannot be had.
  TKVRRowRun* RunBlock(int32_t Index);
  // A new block for block Block of the run, listed; nullptr when it cannot be had. Out of line: once
  // per block.
  [[gnu::noinline]] TKVRRowRun* MakeRunBlock(int32_t Block) noexcept;
  // The blocks of the run being read while CreateRunBuffer adds slots to them, KVRRowRunPlaces
  // places each or all in one (FRunOneBlock); FRunBytes 0 when the run makes none.
  static constexpr int32_t KVRRowRunPlaces = 16;
  std::vector<TKVRRowRun*> FOpenRuns;
  // Every block made for this file's runs that still holds a slot, each at its own index there.
  friend class TKVRRowRun;
  std::vector<TKVRRowRun*> FLiveRuns;
  void ForgetRun(TKVRRowRun* Run) noexcept;
  bool FRunAsked = false;
  bool FRunOneBlock = false;
  int32_t FRunBytes = 0;
  int32_t FRunCount = 0;
  // The write list's count when the last run was asked (-1 before the first) and that run's length.
  int32_t FRunWriteCount = -1;
  int32_t FLastRunCount = 0;
  // The fields above as BeginChange found them.
  int32_t FKeptRowCount = 0;
  int32_t FKeptLastRowID = 0;
  int32_t FKeptLastVersion = 0;
  uint8_t FKeptStatus = 0;
  int64_t FKeptUpdated = 0;
  std::vector<int32_t> FKeptLastValues;
};

inline TKVRRowsetManager& TKVRRowsetRow::RowsetManager() const {
  return static_cast<TKVRRowsetManager&>(TableFileManager());
}

}  // namespace kvr
