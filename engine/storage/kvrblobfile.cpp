/*
 * Stores each column value as a versioned chain of blocks on top of the chain manager. Writing
 * goes through CompressForStorage to WriteChain; reading goes through ReadChain and, when asked,
 * DecompressFromStorage. Both use a scratch stream lent by the caller, which these methods empty
 * again. VerifyBuffers checks the chains themselves, and VerifyFreeChain then compares the free
 * chain with the chains that rows still use.
 */
#include "engine/storage/kvrblobfile.h"

#include "engine/base/kvrbitmap.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/storage/kvrrowfile.h"

namespace kvr {

TKVRBlobBlock::TKVRBlobBlock(TKVRBlobManager& Manager) : TKVRChainBlock(Manager, true) {}

// The 32 is the minimum buffer count: GetMaxBufferCount never goes below it, and ReadAheadFor
// never asks for more blocks than that.
TKVRBlobManager::TKVRBlobManager(TKVRStorageOwner& Owner, TKVRBlockFileSettings Settings)
    : TKVRChainFileManager(Owner, std::move(Settings), 32) {}

TKVRBlobManager::~TKVRBlobManager() { CloseQuietly(); }

std::unique_ptr<TKVRTableFileBuffer> TKVRBlobManager::CreateBuffer() { return std::make_unique<TKVRBlobBlock>(*this); }

std::unique_ptr<TKVRBlobBlock> TKVRBlobManager::CreateNewBlock() { return std::make_unique<TKVRBlobBlock>(*this); }

bool TKVRBlobManager::VerifyBuffers(bool& FoundErrors, bool Repair) {
  if (!TKVRChainFileManager::VerifyBuffers(FoundErrors, Repair)) return false;
  return VerifyChains(FoundErrors, Repair, SKVRVerifyingBlobs, true);
}

void TKVRBlobManager::VerifyFreeChain(const TKVRSparseBitmap& UsedFirstBlocks, bool& FoundErrors, bool Repair) {
  if (NextFreeField() == 0) return;
  const int32_t Last = LastNumber();
  auto NextOf = [this](int32_t Number) {
    TKVRBlobBlock* Block = GetBlock(Number, false, 1);
    const int32_t Next = Block->NextNumber();
    PutBlock(Block);
    return Next;
  };
  // Every block of the kept chains; a chain stops at a block seen before.
  TKVRSparseBitmap Kept(true, false, 0);
  // Blocks are numbered from 1, so bit Last needs Last + 1 bits.
  Kept.SetBitCount(Last + 1);
  int32_t Start = 0;
  while (UsedFirstBlocks.NextBitSet(Start) && Start <= Last)
    for (int32_t Number = Start; Number > 0 && Number <= Last && !Kept.BitSet(Number); Number = NextOf(Number))
      Kept.SetBit(Number);
  TKVRSparseBitmap Free(true, false, 0);
  // The range test runs before NextOf, so a pointer outside the file is never followed. With 5 ->
  // 7 -> 5, blocks 5 and 7 are marked, and the second 5 is found in Free and reported.
  for (int32_t Number = NextFreeField(); Number != 0; Number = NextOf(Number)) {
    if (Number > 0 && Number <= Last && !Kept.BitSet(Number) && !Free.BitSet(Number)) {
      Free.SetBit(Number);
      continue;
    }
    VerifyError(FormatString(SKVRInvalidFreePointer, BufferName(), Number), Repair);
    FoundErrors = true;
    if (Repair) SetNextFreeNumber(0);
    return;
  }
}

void TKVRBlobManager::ReadStream(int32_t RowVersion, int32_t BlockNumber, TKVRMemoryStream& BlobStream) {
  ReadChain(RowVersion, BlockNumber, BlobStream);
}

void TKVRBlobManager::WriteStream(int32_t RowVersion, int32_t& BlockNumber, TKVRMemoryStream& BlobStream) {
  WriteChain(RowVersion, BlockNumber, BlobStream);
}

void TKVRBlobManager::WriteValue(int32_t RowVersion, int32_t& BlockNumber, TKVRMemoryStream& BlobStream,
                                 int32_t BlobCompression, TKVRMemoryStream& Scratch, int32_t& CompressedSize) {
  if (BlobStream.Size() == 0) {
    // The emptied value keeps its chain and block number, so a later value can reuse the blocks.
    if (BlockNumber != 0) WriteStream(RowVersion, BlockNumber, BlobStream);
    CompressedSize = 0;
    return;
  }
  TKVRMemoryStream& Stored = CompressForStorage(FOwner, BlobStream, BlobCompression, Scratch);
  try {
    WriteStream(RowVersion, BlockNumber, Stored);
  } catch (...) {
    Scratch.SetSize(0);
    throw;
  }
  // Read before Scratch is emptied, because Stored is Scratch itself when the value was
  // compressed.
  CompressedSize = static_cast<int32_t>(Stored.Size());
  Scratch.SetSize(0);
}

void TKVRBlobManager::ReadValue(int32_t RowVersion, int32_t BlockNumber, TKVRMemoryStream& BlobStream,
                                bool Decompress, TKVRMemoryStream& Scratch) {
  if (BlockNumber == 0) {
    BlobStream.SetSize(0);
    return;
  }
  if (!Decompress) {
    ReadStream(RowVersion, BlockNumber, BlobStream);
    return;
  }
  try {
    ReadStream(RowVersion, BlockNumber, Scratch);
  } catch (...) {
    Scratch.SetSize(0);
    throw;
  }
  DecompressFromStorage(FOwner, Scratch, BlobStream);
}

void TKVRBlobManager::ChainGoneError() { RaiseRowDeletedError(Table()); }

}  // namespace kvr
