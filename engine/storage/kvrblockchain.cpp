/*
 * Spreads byte values over linked fixed-size blocks and gathers them again. WriteChain overwrites
 * the blocks a chain already has and takes more from the free chain when they run out; ReadChain
 * follows the links until the total in the first block is reached, starting over if the table
 * changed meanwhile. Blocks fetched from the manager must be given back, which TBlockHold does on
 * each way out. VerifyChains walks the whole file and can repair headers and links. The two
 * compression helpers prepare values before and after storage.
 */
#include "engine/storage/kvrblockchain.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/base/kvrcompress.h"
#include "engine/base/kvrbitmap.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/storage/kvrrowfile.h"
#include "engine/values/kvrnavigate.h"

namespace kvr {

// ---- TKVRChainBlock ----

TKVRChainBlock::TKVRChainBlock(TKVRTableFileManager& Manager, bool Versioned)
    : TKVRTableFileBuffer(Manager), FVersioned(Versioned) {}

// This and the setters below mark the block modified only on a real change. Data bytes bypass
// them, so code that writes data must call SetModified itself.
void TKVRChainBlock::SetBlockType(uint8_t Value) {
  if (Value == FBlockType) return;
  FBlockType = Value;
  SetModified(true);
}

void TKVRChainBlock::SetVersion(int32_t Value) {
  if (Value == FVersion) return;
  FVersion = Value;
  SetModified(true);
}

void TKVRChainBlock::SetTotalSize(int32_t Value) {
  if (Value == FTotalSize) return;
  FTotalSize = Value;
  SetModified(true);
}

void TKVRChainBlock::SetSize(int32_t Value) {
  if (Value == FSize) return;
  FSize = Value;
  SetModified(true);
}

// The type decides the header size, so it must be set before DataCapacity is used. A versioned
// 64-byte block holds 64 - 17 = 47 value bytes as a first block and 64 - 9 = 55 as a continuation.
int32_t TKVRChainBlock::HeaderSize() const {
  if (FBlockType != btFirst) return KVRContinuationHeaderSize;
  return FVersioned ? 17 : 13;
}

int32_t TKVRChainBlock::DataCapacity() const { return TableFileManager().BufferSize() - HeaderSize(); }

// The order must match Load. The type goes before the fields that depend on it, so that Load knows
// whether a version and total follow.
void TKVRChainBlock::Save(TKVRMemoryStream& Stream) {
  TKVRTableFileBuffer::Save(Stream);
  Stream.WriteByte(FBlockType);
  if (FBlockType == btFirst) {
    if (FVersioned) Stream.WriteInteger(FVersion);
    Stream.WriteInteger(FTotalSize);
  }
  Stream.WriteInteger(FSize);
}

void TKVRChainBlock::Load(TKVRMemoryStream& Stream) {
  TKVRTableFileBuffer::Load(Stream);
  FBlockType = Stream.ReadByte();
  // Continuation blocks store neither field, so values left from an earlier use of this buffer are
  // cleared.
  FVersion = 0;
  FTotalSize = 0;
  if (FBlockType == btFirst) {
    if (FVersioned) FVersion = Stream.ReadInteger();
    FTotalSize = Stream.ReadInteger();
  }
  FSize = Stream.ReadInteger();
}

void TKVRChainBlock::Initialize() {
  TKVRTableFileBuffer::Initialize();
  // A fresh block counts as a first block; WriteChain changes the type when it appends one as a
  // continuation.
  FBlockType = btFirst;
  FVersion = 0;
  FTotalSize = 0;
  FSize = 0;
}

void TKVRChainBlock::Assign(const TKVRTableFileBuffer& FromBuffer) {
  TKVRTableFileBuffer::Assign(FromBuffer);
  if (const auto* From = dynamic_cast<const TKVRChainBlock*>(&FromBuffer)) {
    FBlockType = From->FBlockType;
    FVersion = From->FVersion;
    FTotalSize = From->FTotalSize;
    FSize = From->FSize;
  }
}

bool TKVRChainBlock::Compare(const TKVRTableFileBuffer& BufferToCompare) const {
  const auto* Other = dynamic_cast<const TKVRChainBlock*>(&BufferToCompare);
  return Other && FVersioned == Other->FVersioned && TKVRTableFileBuffer::Compare(BufferToCompare) &&
         FBlockType == Other->FBlockType && FVersion == Other->FVersion && FTotalSize == Other->FTotalSize &&
         FSize == Other->FSize;
}

// ---- TKVRChainFileManager ----

namespace {

// Holds one block of a chain file and gives it back at the end of the scope.
class TBlockHold {
 public:
  TBlockHold(TKVRChainFileManager& Manager, TKVRChainBlock* Block) : FManager(Manager), FBlock(Block) {}
  ~TBlockHold() { FManager.PutChainBlock(FBlock); }
  TBlockHold(const TBlockHold&) = delete;
  TBlockHold& operator=(const TBlockHold&) = delete;
  TKVRChainBlock* operator->() const { return FBlock; }
  TKVRChainBlock* Get() const { return FBlock; }
  // Gives the held block back and holds Block instead.
  void Reset(TKVRChainBlock* Block) {
    // The caller has already fetched Block, so for a moment both blocks are held.
    FManager.PutChainBlock(FBlock);
    FBlock = Block;
  }
  // Forgets the held block without giving it back (the cache that held it was dropped).
  void Forget() { FBlock = nullptr; }

 private:
  TKVRChainFileManager& FManager;
  TKVRChainBlock* FBlock;
};

}  // namespace

TKVRChainFileManager::TKVRChainFileManager(TKVRStorageOwner& Owner, TKVRBlockFileSettings Settings,
                                           int32_t MinBufferCount)
    : TKVRTableFileManager(Owner), FSettings(std::move(Settings)), FMinBufferCount(MinBufferCount) {}

int32_t TKVRChainFileManager::GetMaxBufferCount() {
  // The inner max prevents division by zero. With a minimum of 32 and blocks of 512 bytes, a limit
  // of 1048576 gives 2048 buffers, while 4096 gives 8 and is raised to 32.
  const int64_t Count = FSettings.MaxBufferSize / std::max(FSettings.BlockSize, 1);
  return static_cast<int32_t>(std::clamp<int64_t>(Count, FMinBufferCount, INT32_MAX));
}

std::unique_ptr<TKVRChainBlock> TKVRChainFileManager::CreateNewChainBlock() {
  std::unique_ptr<TKVRTableFileBuffer> Buffer = CreateBuffer();
  // Ownership moves to the new pointer. The unchecked cast requires CreateBuffer to return a
  // TKVRChainBlock in each derived manager.
  return std::unique_ptr<TKVRChainBlock>(static_cast<TKVRChainBlock*>(Buffer.release()));
}

TKVRChainBlock* TKVRChainFileManager::GetChainBlock(int32_t BlockNumber, bool ReadAhead, int32_t ReadAheadBlocks,
                                                    bool& FoundChanges) {
  return static_cast<TKVRChainBlock*>(
      GetBuffer(BlockNumber, ReadAhead, ReadAhead ? ndForward : ndNone, ReadAheadBlocks, FoundChanges));
}

TKVRChainBlock* TKVRChainFileManager::GetChainBlock(int32_t BlockNumber, bool ReadAhead, int32_t ReadAheadBlocks) {
  bool FoundChanges = false;
  TKVRChainBlock* Block = GetChainBlock(BlockNumber, ReadAhead, ReadAheadBlocks, FoundChanges);
  // A change noticed during the first fetch leads to one more try. A null result raises an error,
  // so callers of this overload need no null check.
  if (FoundChanges) Block = GetChainBlock(BlockNumber, ReadAhead, ReadAheadBlocks, FoundChanges);
  if (!Block) RaiseTableChangedError(Table());
  return Block;
}

TKVRChainBlock* TKVRChainFileManager::GetNextFreeChainBlock() {
  TKVRChainBlock* Block = GetChainBlock(NextFreeNumber(), false, 1);
  // The successor must be read before Initialize resets the block. The block is returned held, and
  // the caller has to give it back.
  SetNextFreeNumber(Block->NextNumber());
  Block->Initialize();
  return Block;
}

void TKVRChainFileManager::SetNextFreeChainBlock(TKVRChainBlock& FreeBlock) {
  // Pushes the block at the head: with a free chain 7 -> 3, freeing 5 gives 5 -> 7 -> 3. The link
  // is set first, while the old head is still known.
  FreeBlock.SetNextNumber(NextFreeField());
  SetNextFreeNumber(FreeBlock.Number());
}

void TKVRChainFileManager::InvalidTypeError() {
  // Raised here rather than through the virtual CorruptError, whose overrides the compiler cannot
  // hold to never returning.
  throw EKVRException(KVR_ERROR_CORRUPT, FormatString(SKVRErrorCorrupt, Table().TypeName(), Table().Name(),
                                                      FormatString(SKVRInvalidBlockTypeFound, BufferName())));
}

int32_t TKVRChainFileManager::ReadAheadFor(int64_t Missing, int32_t HeaderSize) {
  // With 64-byte blocks and a 9-byte header, 1000 missing bytes give 1000 / 55 = 18 blocks. The
  // result is at least 1 and is capped at FMinBufferCount.
  const int64_t PerBlock = std::max(FSettings.BlockSize - HeaderSize, 1);
  return static_cast<int32_t>(std::min<int64_t>(FMinBufferCount, std::max<int64_t>(1, Missing / PerBlock)));
}

// Fills Stream with the chain's bytes, leaves its position at 0 and returns the number following
// the last block read. Each pass of the outer loop is a complete attempt from the first block.
int32_t TKVRChainFileManager::ReadChain(int32_t RowVersion, int32_t BlockNumber, TKVRMemoryStream& Stream) {
  for (;;) {
    if (BlockNumber > LastNumber()) {
      Stream.SetSize(0);
      ChainGoneError();
    }
    bool FoundChanges = false;
    TBlockHold Block(*this, GetChainBlock(BlockNumber, false, 1, FoundChanges));
    if (FoundChanges) continue;
    // Tested before the type, so a block since taken over by another row version is reported as a
    // deleted row and not as corruption.
    if (Block->Versioned() && Block->Version() != RowVersion) {
      Stream.SetSize(0);
      ChainGoneError();
    }
    if (Block->BlockType() != btFirst) InvalidTypeError();
    const int64_t Total = Block->TotalSize();
    // A damaged total must not size the stream beyond what the file's blocks could hold.
    const int64_t MostHeld = Block->DataCapacity() + static_cast<int64_t>(LastNumber() - 1) *
                                                         (FSettings.BlockSize - KVRContinuationHeaderSize);
    // For a versioned file of ten 64-byte blocks the limit is 47 + 9 * 55 = 542 bytes.
    if (Total < 0 || Total > MostHeld) CorruptError(FormatString(SKVRCacheNotFound, BufferName()));
    Stream.SetSize(Total);
    Stream.SetPosition(0);
    int64_t Done = 0;
    // A damaged chain may loop; no sound chain visits more blocks than the file has.
    int32_t Steps = 0;
    bool Restart = false;
    while (Done < Total) {
      // A negative size counts as 0, and a large one is cut to what is still missing and to the
      // block's capacity, which keeps the copy inside both buffers.
      const int64_t Count = std::clamp<int64_t>(Block->Size(), 0, std::min<int64_t>(Total - Done, Block->DataCapacity()));
      if (Count > 0) std::memcpy(Stream.Memory() + Done, Block->Data(), static_cast<size_t>(Count));
      Done += Count;
      const int32_t Next = Block->NextNumber();
      // Leaving with Done below Total means the chain ended early; the check after the loop turns
      // that into a corruption error.
      if (Done >= Total || Next < 1) break;
      if (Next > LastNumber() || ++Steps > LastNumber()) break;
      TKVRChainBlock* NextBlock = GetChainBlock(Next, true, ReadAheadFor(Total - Done, Block->HeaderSize()), FoundChanges);
      if (FoundChanges) {
        // An empty cache no longer contains the held block, so it must not be given back.
        // Otherwise the hold returns it as usual.
        if (BufferCount() == 0) Block.Forget();
        // The break leaves only the inner loop; the flag makes the outer loop start again, so
        // bytes from before and after the change are never mixed.
        Restart = true;
        break;
      }
      if (NextBlock->BlockType() != btContinuation) {
        // No hold owns NextBlock yet, so it is given back by hand before the error is thrown.
        PutChainBlock(NextBlock);
        InvalidTypeError();
      }
      Block.Reset(NextBlock);
    }
    if (Restart) continue;
    // If the last block read is 9, the result is 10.
    const int32_t After = Block->Number() + 1;
    if (Done < Total) CorruptError(FormatString(SKVRCacheNotFound, BufferName()));
    return After;
  }
}

// Rewrites the chain at BlockNumber, or starts one when it is below 1. With versioned 64-byte
// blocks, 100 bytes are split into 47 and 53. Blocks left over from a longer old value stay linked
// with their old sizes; readers stop at the total size and never reach them.
void TKVRChainFileManager::WriteChain(int32_t RowVersion, int32_t& BlockNumber, TKVRMemoryStream& Stream) {
  TBlockHold Block(*this, BlockNumber < 1 ? GetNextFreeChainBlock() : GetChainBlock(BlockNumber, false, 1));
  if (Block->BlockType() != btFirst) InvalidTypeError();
  const int64_t Total = Stream.Size();
  Block->SetBlockType(btFirst);
  Block->SetVersion(RowVersion);
  Block->SetTotalSize(static_cast<int32_t>(Total));
  // An empty value skips the loop below, so its first block must already show zero bytes.
  Block->SetSize(0);
  Block->SetModified(true);
  // Set before any data is copied, so the caller knows the first block even if a later step
  // throws.
  BlockNumber = Block->Number();
  int64_t Done = 0;
  while (Done < Total) {
    const int32_t Count = static_cast<int32_t>(std::min<int64_t>(Block->DataCapacity(), Total - Done));
    std::memcpy(Block->Data(), Stream.Memory() + Done, static_cast<size_t>(Count));
    Block->SetSize(Count);
    // Needed even after SetSize, which does nothing when the count is unchanged although the data
    // bytes are new.
    Block->SetModified(true);
    Done += Count;
    if (Done >= Total) break;
    TKVRChainBlock* NextBlock;
    const int32_t Next = Block->NextNumber();
    if (Next < 1) {
      NextBlock = GetNextFreeChainBlock();
      // The block arrives as a first block. The type must change before the next pass asks for its
      // capacity, which is larger for a continuation.
      NextBlock->SetBlockType(btContinuation);
      Block->SetNextNumber(NextBlock->Number());
    } else {
      if (Next > LastNumber()) CorruptError(FormatString(SKVRCacheNotFound, BufferName()));
      NextBlock = GetChainBlock(Next, true, ReadAheadFor(Total - Done, Block->HeaderSize()));
      if (NextBlock->BlockType() != btContinuation) {
        PutChainBlock(NextBlock);
        InvalidTypeError();
      }
    }
    Block.Reset(NextBlock);
  }
  // The stream is left at its end, unlike after ReadChain.
  Stream.SetPosition(Total);
}

bool TKVRChainFileManager::VerifyChains(bool& FoundErrors, bool Repair, std::u16string_view StatusText,
                                        bool TotalSizes) {
  FOwner.VerifyStatusMessage(0, StatusText);
  FOwner.StartProgress();
  // The destructor ends the progress display on each exit, including cancellation and exceptions.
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
  TKVRSparseBitmap Visited(true, false, 0);
  // Next pointer, type and size of one block of the chain that starts at Start.
  auto CheckBlock = [&](TKVRChainBlock& Block, int32_t Start, uint8_t Type) {
    // Repaired before the walk reads the pointer, so a bad link ends the chain there. Without
    // repair, the loop's own range test stops the walk.
    if (Block.NextNumber() < 0 || Block.NextNumber() > Last) {
      Finding(FormatString(SKVRInvalidNextPointer, Name, Block.NextNumber()));
      if (Repair) Block.SetNextNumber(0);
    }
    // The type is put right before the size check because the capacity depends on it.
    if (Block.BlockType() != Type) {
      Finding(FormatString(SKVRInvalidStartType, Name, Block.Number(), static_cast<int32_t>(Block.BlockType()), Name, Start));
      if (Repair) Block.SetBlockType(Type);
    }
    if (Block.Size() > Block.DataCapacity()) {
      Finding(FormatString(SKVRInvalidStartSize, Name, Block.Number(), Block.Size(), Name, Start));
      if (Repair) Block.SetSize(Block.DataCapacity());
    }
  };
  for (int32_t Start = 1; Start <= Last; ++Start) {
    // A block already reached through an earlier chain is not a start of its own.
    if (Visited.BitSet(Start)) continue;
    Visited.SetBit(Start);
    TBlockHold First(*this, GetChainBlock(Start, true, FMinBufferCount));
    CheckBlock(*First.Get(), Start, btFirst);
    int64_t Sum = std::max(First->Size(), 0);
    {
      // A second hold lets the walk move on while First stays held for the total size check at the
      // end.
      TBlockHold Block(*this, nullptr);
      TKVRChainBlock* Current = First.Get();
      for (int32_t Next = Current->NextNumber(); Next > 0 && Next <= Last; Next = Current->NextNumber()) {
        if (Visited.BitSet(Next)) {
          Finding(FormatString(SKVRRecursiveNextPointer, Name, Next));
          // The link is cut in the block that points back, so the chain that reached Next earlier
          // keeps it.
          if (Repair) Current->SetNextNumber(0);
          break;
        }
        Visited.SetBit(Next);
        Block.Reset(GetChainBlock(Next, true, FMinBufferCount));
        Current = Block.Get();
        CheckBlock(*Current, Start, btContinuation);
        Sum += std::max(Current->Size(), 0);
      }
    }
    // Only a sum that is too small is an error. A 10-byte value written over a 100-byte one leaves
    // sizes 10 and 53, and 63 against a total of 10 is valid.
    if (TotalSizes && Sum < First->TotalSize()) {
      Finding(FormatString(SKVRInvalidTotalSize, First->TotalSize(), Name, Start));
      // Lowers the total to the bytes present, so ReadChain returns a shortened value and does not
      // fail on it.
      if (Repair) First->SetTotalSize(static_cast<int32_t>(Sum));
    }
    if (!FOwner.CheckProgressInterval(ProgressPercent(Start, Last))) return false;
  }
  return true;
}

// ---- Compression ----

TKVRMemoryStream& CompressForStorage(TKVRStorageOwner& Owner, TKVRMemoryStream& Value, int32_t Level,
                                     TKVRMemoryStream& Scratch) {
  // Emptied even when the value is stored as it is, so no old bytes remain. The result refers to
  // either Value or Scratch, and callers must take the stored size from it.
  Scratch.SetSize(0);
  if (Level < 1 || Value.Size() == 0) return Value;
  Value.SetPosition(0);
  Owner.Compress(Value, Scratch, Level);
  return Scratch;
}

// Empties Scratch on success and on failure. An empty Scratch gives an empty Target without
// calling Decompress.
void DecompressFromStorage(TKVRStorageOwner& Owner, TKVRMemoryStream& Scratch, TKVRMemoryStream& Target) {
  Target.SetSize(0);
  if (Scratch.Size() > 0) {
    Scratch.SetPosition(0);
    try {
      Owner.Decompress(Scratch, Target, KVRMaxInflatedSize);
    } catch (...) {
      Scratch.SetSize(0);
      throw;
    }
  }
  Scratch.SetSize(0);
  // Rewound so that the caller reads from the first byte.
  Target.SetPosition(0);
}

}  // namespace kvr
