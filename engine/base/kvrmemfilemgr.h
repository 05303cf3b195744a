// In-memory files: files that exist only in their manager's list, seen by every session of the engine
// in this process and lost when the engine closes. Their bytes live in fixed blocks that never move.
// Threads: every transfer and size change of a file runs inside its file section; the list is guarded
// by the manager. Locks between sessions are in-process ones (the manager has exclusive access).
//
// Storage: byte i of a file is byte i mod 16,384 of block i div 16,384. Blocks are appended as the
// file grows and kept when it shrinks (all are freed at size 0). Invariant: the blocks cover the file.
// Stored bytes at or beyond the file's size hold anything: a growth clears the bytes it adds but for
// those its write stores, so a gap reads as zeros and a new block is never cleared only to be written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrfilemgr.h"

namespace kvr {

// Bytes per storage block of an in-memory file.
constexpr int32_t KVRMemoryFileBlockSize = 16384;

// One file kept in memory. Raises nothing of its own: reads out of range copy nothing.
class TKVRMemoryFile : public TKVRFile {
 public:
  // An empty file without storage.
  TKVRMemoryFile(TKVRFileManager* Owner, std::u16string AFileName, TKVRFileOptions AOptions);
  ~TKVRMemoryFile() override;

  // Bytes of storage allocated: the number of blocks times 16,384.
  int64_t TotalBufferSize();

  int64_t GetFileSize() override;
  // The file holds Value bytes (a negative Value counts as 0); bytes a growth adds read as zeros.
  // Storage grows to cover Value and is freed at 0.
  void SetFileSize(int64_t Value) override;
  // Time stamps are not recorded: 0.
  int64_t GetFileCreated() override;
  int64_t GetFileModified() override;
  // Empties the file (size 0, storage freed) and adds a user. For a file without users only.
  std::unique_ptr<TKVRFileStream> CreateNew() override;
  // The bytes from Offset, at most to the end of the file; 0 for a negative Offset or Count, or an
  // Offset at or beyond the end.
  int32_t Read(int64_t Offset, int32_t Count, TKVRBytes& Buffer, int32_t BufferOffset) override;
  int32_t Read(int64_t Offset, int32_t Count, void* Buffer) override;
  // Count bytes at Offset, growing the file when they reach past its end (a gap reads as zeros).
  // Count when written; 0 for Count below 1; -1 for a negative Offset or an end beyond the largest
  // 64-bit offset.
  int32_t Write(int64_t Offset, int32_t Count, const TKVRBytes& Buffer, int32_t BufferOffset) override;
  int32_t Write(int64_t Offset, int32_t Count, const void* Buffer) override;
  // Into the blocks, growing the file as Write does; a piece across two blocks is filled aside and
  // copied. False for a negative Offset, a Count that is not a positive multiple of Piece or an end
  // beyond the largest offset.
  bool WriteInPlace(int64_t Offset, int32_t Count, int32_t Piece, TKVRInPlaceFill Fill, void* Context) override;
  // Count is cut to the end of the file and of Offset's block.
  const uint8_t* BytesInMemory(int64_t Offset, int32_t& Count) override;
  // Count is cut to the end of Offset's block.
  uint8_t* RoomInPlace(int64_t Offset, int32_t& Count) override;
  // Compared where the bytes lie: false when Count is below 1, past the end of the file or past the
  // first block.
  bool HeadEquals(const void* Expected, int32_t Count) override;

 private:
  int64_t FFileCreated = 0;
  int64_t FFileModified = 0;
  int64_t FFileSize = 0;
  std::vector<std::unique_ptr<uint8_t[]>> FBuffers;
  int64_t FTotalBufferSize = 0;

  // Storage covers Size bytes (rounded up to whole blocks), its new bytes not cleared; Size at or
  // below 0 frees it all.
  void AllocateBlocks(int64_t Size);
  // The file grows to End bytes for a write that stores Offset .. End - 1: storage first (when it
  // cannot be had the size stays as it was), then the gap from the old end up to Offset is cleared.
  void GrowForWrite(int64_t Offset, int64_t End);
  // Zeroes the stored bytes from From up to To (exclusive), within the storage.
  void ClearStoredBytes(int64_t From, int64_t To);
  int32_t ReadBytes(int64_t Offset, int32_t Count, uint8_t* Buffer);
  int32_t WriteBytes(int64_t Offset, int32_t Count, const uint8_t* Buffer);
};

// The manager of in-memory files: exclusive access, virtual-only files, case-insensitive names.
class TKVRMemoryFileManager : public TKVRFileManager {
 public:
  TKVRMemoryFileManager() = default;

  // A TKVRMemoryFile owned by the caller, with this manager as owner.
  std::unique_ptr<TKVRFile> CreateFileObject(const std::u16string& FileName, TKVRFileOptions Options) override;
};

}  // namespace kvr
