// Files of chained blocks: the common half of the BLOB file (kvrblobfile.h) and the published-updates
// file (kvrpublishfile.h). Each stored value is a chain of fixed-size blocks linked by their next-block
// numbers; its first block carries the value's total length (and, in the BLOB file, the version of
// the row that wrote it). Used on the owning session's thread only (kvrtablefile.h).
//
// Block layout (little-endian; the whole block is enciphered like every table-file buffer):
//   first block (type 1)                      continuation block (type 0)
//   0  Integer  NextNumber (0 = last block)    0  Integer  NextNumber
//   4  Byte     BlockType = 1                  4  Byte     BlockType = 0
//   5  Integer  Version     (versioned only)   5  Integer  Size
//   .  Integer  TotalSize                      9  data: BlockSize - 9 bytes, the first Size used
//   .  Integer  Size
//   .  data from 17 (versioned) or 13, the first Size bytes used
// Invariant: a chain's Size fields add up to at least its first block's TotalSize; reading stops
// after TotalSize bytes, so a chain longer than its value (a shorter value rewritten) is sound.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/storage/kvrtablefile.h"

namespace kvr {

// Block types.
constexpr uint8_t btContinuation = 0;
constexpr uint8_t btFirst = 1;
// Bytes before the data of a continuation block.
constexpr int32_t KVRContinuationHeaderSize = 9;

// Detail texts of the chained-block files.
constexpr const char16_t* SKVRInvalidBlockTypeFound = u"Invalid %s type found";
constexpr const char16_t* SKVRInvalidStartType = u"Invalid %s %s type (%s) for start %s %s";
constexpr const char16_t* SKVRInvalidStartSize = u"Invalid %s %s size (%s) for start %s %s";
constexpr const char16_t* SKVRInvalidTotalSize = u"Invalid total size (%s) for start %s %s";

// What a chained-block file takes from its table and session: the extension setting, the table's
// block size and cache size in bytes.
struct TKVRBlockFileSettings {
  std::u16string Extension;
  int32_t BlockSize = 1024;
  int64_t MaxBufferSize = 0;
};

// One block of a chain.
class TKVRChainBlock : public TKVRTableFileBuffer {
 public:
  // Versioned blocks carry the row version in their first block.
  TKVRChainBlock(TKVRTableFileManager& Manager, bool Versioned);

  bool Versioned() const { return FVersioned; }
  uint8_t BlockType() const { return FBlockType; }
  int32_t Version() const { return FVersion; }
  int32_t TotalSize() const { return FTotalSize; }
  int32_t Size() const { return FSize; }
  // A different value marks the block modified.
  void SetBlockType(uint8_t Value);
  void SetVersion(int32_t Value);
  void SetTotalSize(int32_t Value);
  void SetSize(int32_t Value);
  // Bytes of value data the block holds at most with its current type.
  int32_t DataCapacity() const;
  // The data area, which starts after the header of the current type.
  uint8_t* Data() { return BufferStream().Memory() + HeaderSize(); }

  // 17 (versioned) or 13 for a first block, 9 for a continuation block.
  int32_t HeaderSize() const override;
  void Save(TKVRMemoryStream& Stream) override;
  void Load(TKVRMemoryStream& Stream) override;
  // The base reset, then type 1 and version, total size and size 0.
  void Initialize() override;
  void Assign(const TKVRTableFileBuffer& FromBuffer) override;
  bool Compare(const TKVRTableFileBuffer& BufferToCompare) const override;

 private:
  bool FVersioned;
  uint8_t FBlockType = btFirst;
  int32_t FVersion = 0;
  int32_t FTotalSize = 0;
  int32_t FSize = 0;
};

// The file of a table that stores values as chains of blocks.
class TKVRChainFileManager : public TKVRTableFileManager {
 public:
  // MinBufferCount is the kind's smallest cache and its largest read-ahead.
  TKVRChainFileManager(TKVRStorageOwner& Owner, TKVRBlockFileSettings Settings, int32_t MinBufferCount);

  const TKVRBlockFileSettings& Settings() const { return FSettings; }

  std::u16string GetDefaultExtension() override { return FSettings.Extension; }
  int32_t BufferSize() override { return FSettings.BlockSize; }
  int32_t BufferStreamSize() override { return FSettings.BlockSize; }
  // The larger of MaxBufferSize div BlockSize and the kind's minimum.
  int32_t GetMaxBufferCount() override;
  int32_t GetMaxReadAheadBufferCount() override { return FMinBufferCount; }

  // A new block object of the kind, outside the cache.
  std::unique_ptr<TKVRChainBlock> CreateNewChainBlock();
  // Block BlockNumber from the cache, held until PutChainBlock; with ReadAhead the following blocks
  // come in the same read. nullptr with FoundChanges set when another session changed the table
  // (the cache was dropped).
  TKVRChainBlock* GetChainBlock(int32_t BlockNumber, bool ReadAhead, int32_t ReadAheadBlocks, bool& FoundChanges);
  // The same, trying once more after changes; error 1008 when changes are found twice.
  TKVRChainBlock* GetChainBlock(int32_t BlockNumber, bool ReadAhead, int32_t ReadAheadBlocks);
  // The head of the free chain (appending when the chain is empty), held and initialized (type 1);
  // its next-block number becomes the new head.
  TKVRChainBlock* GetNextFreeChainBlock();
  // Pushes FreeBlock on the free chain.
  void SetNextFreeChainBlock(TKVRChainBlock& FreeBlock);
  void PutChainBlock(TKVRChainBlock* Block) { PutBuffer(Block); }

 protected:
  // Loads the value whose chain starts at BlockNumber into Stream (sized to its total size) and
  // answers the number of the block after the chain's last block. A read that meets another
  // session's change starts again from BlockNumber. A start past the file or (versioned) of another
  // RowVersion raises ChainGoneError; a wrong block type or a chain that ends early raises 601.
  int32_t ReadChain(int32_t RowVersion, int32_t BlockNumber, TKVRMemoryStream& Stream);
  // Stores all of Stream as a chain, rewriting the chain that starts at BlockNumber when that is
  // above 0, else starting a new one; BlockNumber is then the first block's number. A chain never
  // shrinks: its unused tail stays linked for a later, longer value.
  void WriteChain(int32_t RowVersion, int32_t& BlockNumber, TKVRMemoryStream& Stream);
  // The structural check of every chain; StatusText is the status message. TotalSizes adds the
  // check of each first block's total size. False when the session cancelled.
  bool VerifyChains(bool& FoundErrors, bool Repair, std::u16string_view StatusText, bool TotalSizes);
  // The kind's error for a chain that is no longer there.
  [[noreturn]] virtual void ChainGoneError() = 0;
  // 601 with "Invalid <buffer name> type found".
  [[noreturn]] void InvalidTypeError();

 private:
  // Read-ahead for the bytes still Missing after a block of HeaderSize.
  int32_t ReadAheadFor(int64_t Missing, int32_t HeaderSize);

  TKVRBlockFileSettings FSettings;
  int32_t FMinBufferCount;
};

// Values as the table manager stores them: deflated at Level 1..9 through Scratch unless Level is
// below 1 or the value is empty. Answers the stream to store (Value or Scratch).
TKVRMemoryStream& CompressForStorage(TKVRStorageOwner& Owner, TKVRMemoryStream& Value, int32_t Level,
                                     TKVRMemoryStream& Scratch);
// Inflates Scratch, when it holds any bytes, into Target (emptied first); Scratch is emptied after.
void DecompressFromStorage(TKVRStorageOwner& Owner, TKVRMemoryStream& Scratch, TKVRMemoryStream& Target);

}  // namespace kvr
