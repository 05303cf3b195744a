// The published-updates file of a published table: its log of update records, appended one record
// at a time as a chain of consecutive blocks (kvrblockchain.h) and read back from block 1 to the
// end. The header adds the time stamp of the last record logged. Used on the owning session's
// thread only (kvrtablefile.h).
//
// File: the common header (kvrtablefile.h), then
//  54  LargeInt  LastTimeStamp: engine time stamp of the last record written
//  62  2 bytes   zero padding (ActualHeaderSize = 64)
// Blocks from AvailableHeaderSize = 16384 (1024 for a system table), block n at
// 16384 + (n - 1) * PublishBlockSize. Block layout (little-endian):
//   first block                               continuation block
//   0  Integer  NextNumber (0 = last)          0  Integer  NextNumber
//   4  Byte     BlockType = 1                  4  Byte     BlockType = 0
//   5  Integer  TotalSize of the record        5  Integer  Size
//   9  Integer  Size: record bytes here        9  data, PublishBlockSize - 9 bytes
//  13  data, PublishBlockSize - 13 bytes
// Example: the record "abc" alone in its block starts 00 00 00 00 01 03 00 00 00 03 00 00 00 61 62 63.
// Invariant: nothing frees log blocks, so every record takes the next consecutive block numbers and
// the record after the one at block n starts at the block after its last one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/storage/kvrblockchain.h"

namespace kvr {

class TKVRPublishedUpdatesManager;

constexpr const char16_t* SKVRVerifyingPublishedUpdates = u"Verifying published updates (structure-only)";

// One log block of the published-updates file.
class TKVRPublishedUpdatesBlock : public TKVRChainBlock {
 public:
  explicit TKVRPublishedUpdatesBlock(TKVRPublishedUpdatesManager& Manager);
  TKVRPublishedUpdatesManager& BlobManager() const;
};

// The published-updates file manager.
class TKVRPublishedUpdatesManager : public TKVRChainFileManager {
 public:
  TKVRPublishedUpdatesManager(TKVRStorageOwner& Owner, TKVRBlockFileSettings Settings);
  ~TKVRPublishedUpdatesManager() override;

  int32_t AvailableHeaderSize() override { return Table().SystemObject() ? 1024 : 16384; }
  int32_t ActualHeaderSize() override { return 64; }
  std::u16string BufferName() override { return u"published updates log block"; }
  std::unique_ptr<TKVRTableFileBuffer> CreateBuffer() override;

  // The common initialization, then LastTimeStamp 0.
  void InitializeFile() override;
  // The common fields, then LastTimeStamp; the engine's time-stamp counter is then raised to at
  // least LastTimeStamp, so later records are stamped above the ones logged.
  void LoadHeader() override;
  void SaveHeader(bool IncUpdateCounter) override;
  void KeepHeaderFields() override;
  void RestoreHeaderFields() override;
  // LastTimeStamp of another published-updates file; the header is marked modified.
  void AssignHeader(TKVRTableFileManager& SourceManager) override;
  // Every block from 1 up as a record start with its chain: next pointers, types and sizes, a
  // chain that loops back cut at the looping pointer. False when cancelled.
  bool VerifyBuffers(bool& FoundErrors, bool Repair) override;

  int64_t LastTimeStamp() const { return FLastTimeStamp; }
  // A different value marks the header modified.
  void SetLastTimeStamp(int64_t Value);

  std::unique_ptr<TKVRPublishedUpdatesBlock> CreateNewBlock();
  TKVRPublishedUpdatesBlock* GetBlock(int32_t BlockNumber, bool ReadAhead, int32_t ReadAheadBlocks) {
    return static_cast<TKVRPublishedUpdatesBlock*>(GetChainBlock(BlockNumber, ReadAhead, ReadAheadBlocks));
  }
  TKVRPublishedUpdatesBlock* GetBlock(int32_t BlockNumber, bool ReadAhead, int32_t ReadAheadBlocks,
                                      bool& FoundChanges) {
    return static_cast<TKVRPublishedUpdatesBlock*>(
        GetChainBlock(BlockNumber, ReadAhead, ReadAheadBlocks, FoundChanges));
  }
  TKVRPublishedUpdatesBlock* GetNextFreeBlock() {
    return static_cast<TKVRPublishedUpdatesBlock*>(GetNextFreeChainBlock());
  }
  void SetNextFreeBlock(TKVRPublishedUpdatesBlock& FreeBlock) { SetNextFreeChainBlock(FreeBlock); }
  void PutBlock(TKVRPublishedUpdatesBlock* Block) { PutChainBlock(Block); }

  // The record whose first block is BlockNumber, into PublishedUpdatesStream; BlockNumber then is
  // the block after the record's last block (the next record's first). Error 601 "... (Invalid
  // published updates log block type found)" for a number past the last block (the stream
  // emptied) or a wrong block type; 601 with "Cannot find ..." for a chain that ends early.
  void ReadStream(int32_t& BlockNumber, TKVRMemoryStream& PublishedUpdatesStream);
  // Appends all of PublishedUpdatesStream as one new record.
  void WriteStream(TKVRMemoryStream& PublishedUpdatesStream);

  // The table manager's logging of a record: deflated at PublishedUpdatesCompression 1..9 through
  // Scratch (emptied after) unless the record is empty.
  void WriteRecord(TKVRMemoryStream& PublishedUpdatesStream, int32_t PublishedUpdatesCompression,
                   TKVRMemoryStream& Scratch);
  // The record at BlockNumber as ReadStream reads it, inflated through Scratch when Decompress.
  void ReadRecord(int32_t& BlockNumber, TKVRMemoryStream& PublishedUpdatesStream, bool Decompress,
                  TKVRMemoryStream& Scratch);

 protected:
  // A record start past the file: 601 "... (Invalid published updates log block type found)".
  [[noreturn]] void ChainGoneError() override;

 private:
  int64_t FLastTimeStamp = 0;
  int64_t FKeptLastTimeStamp = 0;
};

inline TKVRPublishedUpdatesManager& TKVRPublishedUpdatesBlock::BlobManager() const {
  return static_cast<TKVRPublishedUpdatesManager&>(TableFileManager());
}

}  // namespace kvr
