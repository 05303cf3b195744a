// The BLOB file of a table: the values of its BLOB and CLOB columns, each a chain of blocks
// (kvrblockchain.h) whose first block carries the value's total size and the version of the row
// that wrote it. Used on the owning session's thread only (kvrtablefile.h).
//
// File: the common header (kvrtablefile.h) and padding to ActualHeaderSize = 56; blocks from
// AvailableHeaderSize = 4096 (1024 for a system table), block n at 4096 + (n - 1) * BlobBlockSize.
// Block layout (little-endian):
//   first block                               continuation block
//   0  Integer  NextNumber (0 = last)          0  Integer  NextNumber
//   4  Byte     BlockType = 1                  4  Byte     BlockType = 0
//   5  Integer  Version of the writing row     5  Integer  Size
//   9  Integer  TotalSize of the value         9  data, BlobBlockSize - 9 bytes
//  13  Integer  Size: value bytes here
//  17  data, BlobBlockSize - 17 bytes
// Example: a 3-byte value "abc" of row version 2 in a chain of one block starts
// 00 00 00 00 01 02 00 00 00 03 00 00 00 03 00 00 00 61 62 63.
// A row refers to a value by its slot (kvrrow.h): a not-null flag, the first block number (0: no
// chain) and the stored size (after compression). Chains are rewritten in place and never shrink.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/storage/kvrblockchain.h"

namespace kvr {

class TKVRBlobManager;
class TKVRSparseBitmap;

constexpr const char16_t* SKVRVerifyingBlobs = u"Verifying BLOBs (structure-only)";

// One block of the BLOB file.
class TKVRBlobBlock : public TKVRChainBlock {
 public:
  explicit TKVRBlobBlock(TKVRBlobManager& Manager);
  TKVRBlobManager& BlobManager() const;
};

// The BLOB file manager.
class TKVRBlobManager : public TKVRChainFileManager {
 public:
  TKVRBlobManager(TKVRStorageOwner& Owner, TKVRBlockFileSettings Settings);
  ~TKVRBlobManager() override;

  int32_t AvailableHeaderSize() override { return Table().SystemObject() ? 1024 : 4096; }
  int32_t ActualHeaderSize() override { return 56; }
  std::u16string BufferName() override { return u"BLOB block"; }
  std::unique_ptr<TKVRTableFileBuffer> CreateBuffer() override;
  // The chains from block 1 up: next pointers, types, sizes and total sizes, a chain that loops
  // back cut at the looping pointer. Findings logged, repairs made in memory. False when cancelled.
  bool VerifyBuffers(bool& FoundErrors, bool Repair) override;
  // The free chain against the chains the rows keep, named by their first blocks in UsedFirstBlocks:
  // a free chain that reaches a kept block, leaves the file or loops would hand out blocks of values
  // that live on, so the repair empties it (its blocks stay unused). Findings logged; the repair is
  // made in memory. Run once the rows' BLOBs are final.
  void VerifyFreeChain(const TKVRSparseBitmap& UsedFirstBlocks, bool& FoundErrors, bool Repair);

  std::unique_ptr<TKVRBlobBlock> CreateNewBlock();
  TKVRBlobBlock* GetBlock(int32_t BlockNumber, bool ReadAhead, int32_t ReadAheadBlocks) {
    return static_cast<TKVRBlobBlock*>(GetChainBlock(BlockNumber, ReadAhead, ReadAheadBlocks));
  }
  TKVRBlobBlock* GetBlock(int32_t BlockNumber, bool ReadAhead, int32_t ReadAheadBlocks, bool& FoundChanges) {
    return static_cast<TKVRBlobBlock*>(GetChainBlock(BlockNumber, ReadAhead, ReadAheadBlocks, FoundChanges));
  }
  TKVRBlobBlock* GetNextFreeBlock() { return static_cast<TKVRBlobBlock*>(GetNextFreeChainBlock()); }
  void SetNextFreeBlock(TKVRBlobBlock& FreeBlock) { SetNextFreeChainBlock(FreeBlock); }
  void PutBlock(TKVRBlobBlock* Block) { PutChainBlock(Block); }

  // The stored bytes of the value of row version RowVersion whose chain starts at BlockNumber.
  // Error 1007 (BlobStream emptied) when the chain is past the file or belongs to another row
  // version; 601 for a wrong block type or a chain that ends early.
  void ReadStream(int32_t RowVersion, int32_t BlockNumber, TKVRMemoryStream& BlobStream);
  // Stores BlobStream under RowVersion, rewriting the chain at BlockNumber when above 0; afterwards
  // BlockNumber is the chain's first block.
  void WriteStream(int32_t RowVersion, int32_t& BlockNumber, TKVRMemoryStream& BlobStream);

  // The table manager's storing of a value: nothing for an empty value without a chain, total
  // size 0 for one with a chain; deflated at BlobCompression 1..9 through Scratch (emptied after).
  // CompressedSize becomes the number of bytes stored.
  void WriteValue(int32_t RowVersion, int32_t& BlockNumber, TKVRMemoryStream& BlobStream, int32_t BlobCompression,
                  TKVRMemoryStream& Scratch, int32_t& CompressedSize);
  // The value stored under BlockNumber (empty for 0), inflated through Scratch when Decompress.
  void ReadValue(int32_t RowVersion, int32_t BlockNumber, TKVRMemoryStream& BlobStream, bool Decompress,
                 TKVRMemoryStream& Scratch);

 protected:
  // Error 1007 "The row has been deleted since last cached for the <type> <name>".
  [[noreturn]] void ChainGoneError() override;
};

inline TKVRBlobManager& TKVRBlobBlock::BlobManager() const { return static_cast<TKVRBlobManager&>(TableFileManager()); }

}  // namespace kvr
