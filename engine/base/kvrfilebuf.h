// The block cache of one file: the file is cut into numbered buffers of a fixed size, up to a set number
// of which stay in memory in least-recently-used order. Reads and writes at any offset go through them;
// a miss reads several consecutive buffers in one read of the file; changed buffers wait in a write
// queue and are written sorted by number, consecutive ones in one write of at most about 16 MiB.
// Threads: the cache has no lock of its own; its owning file calls it only inside the file's section.
//
// Numbering: buffer n (from 1) holds the file's bytes (n - 1) * BufferSize .. n * BufferSize - 1. With
// S logical bytes NextNumber is ceil(S / BufferSize) + 1, and only the last buffer, NextNumber - 1, may
// be partly used. Invariants: every cached buffer is indexed under its number and linked into the LRU
// list once; a buffer is queued at most once and only while it is dirty; every byte of a buffer past
// what the file below holds reads as zero, so a gap left by a write past the end reads as zeros.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrcommon.h"
#include "engine/base/kvrfilemgr.h"
#include "engine/base/kvrlists.h"

namespace kvr {

class TKVRFileBufferManager;

enum TKVRFileWriteBehavior : uint8_t { wbNormal, wbWhenFull, wbNever };

// One cached buffer of a file.
class TKVRFileBuffer : public TKVRBaseObject {
 public:
  // A buffer of the cache's BufferSize, not numbered, clean and unused.
  explicit TKVRFileBuffer(TKVRFileBufferManager* BufferManagerToUse);
  TKVRFileBuffer(const TKVRFileBuffer&) = delete;
  TKVRFileBuffer& operator=(const TKVRFileBuffer&) = delete;

  // Takes Source's dirty flag, number, used bytes and contents.
  virtual void Assign(const TKVRFileBuffer& Source);
  virtual bool SameNumber(const TKVRFileBuffer& Other) const { return FNumber == Other.FNumber; }
  // Takes BufferSize bytes from Source unless the buffer is in use, dirty or was written during the
  // read-ahead now in progress (its read flag, which this clears); a loaded buffer is clean.
  virtual void LoadFromStream(const uint8_t* Source);
  // Copies the bytes that belong to the file (the used bytes of the file's last buffer, else all) to
  // Target and answers their count.
  virtual int32_t SaveToStream(uint8_t* Target) const;
  // Used bytes 0, flags cleared; the contents stay until overwritten.
  virtual void Clear();

  int32_t Number() const { return FNumber; }
  bool Modified() const { return FModified; }
  int32_t UseCount() const { return FUseCount; }
  bool WriteFlag() const { return FWriteFlag; }
  bool ReadFlag() const { return FReadFlag; }
  int32_t BufferStreamUsed() const { return FBufferStreamUsed; }
  uint8_t* Memory() const { return FBytes.get(); }

 private:
  friend class TKVRFileBufferManager;

  TKVRFileBufferManager* FBufferManager;
  std::unique_ptr<uint8_t[]> FBytes;
  int32_t FBufferStreamUsed = 0;
  bool FModified = false;
  int32_t FUseCount = 0;
  bool FWriteFlag = false;
  bool FReadFlag = false;
  int32_t FNumber = 0;
  TKVRFileBuffer* FNextBuffer = nullptr;  // towards the least recently used end
  TKVRFileBuffer* FPrevBuffer = nullptr;  // towards the most recently used end
};

// The cache of one file; the file below is reached through the abstract operations a kind binds.
// Errors are EKVRException 601 "The file <name> is corrupt (<detail>)".
class TKVRFileBufferManager : public TKVRBaseObject {
 public:
  // Empty and not initialised.
  TKVRFileBufferManager();
  // Frees every buffer without writing anything: the owner flushes first.
  ~TKVRFileBufferManager() override;
  TKVRFileBufferManager(const TKVRFileBufferManager&) = delete;
  TKVRFileBufferManager& operator=(const TKVRFileBufferManager&) = delete;

  int64_t FileSize() const { return FFileSize; }
  int32_t NextNumber() const { return FNextNumber; }
  int32_t MaxNumberWritten() const { return FMaxNumberWritten; }
  int32_t BufferSize() const { return FBufferSize; }
  int64_t MaxBufferSize() const { return FMaxBufferSize; }
  int32_t BufferFlushAge() const { return FBufferFlushAge; }
  bool BufferFlushDisk() const { return FBufferFlushDisk; }
  int32_t BufferCount() const { return FBufferCount; }
  int32_t MaxBufferCount() const { return FMaxBufferCount; }
  int32_t MaxReadAheadBuffers() const { return FMaxBufferCount / 4; }
  int32_t WriteBufferCount() const { return static_cast<int32_t>(FBuffersToWrite.size()); }
  bool Initialized() const { return FInitialized; }
  std::u16string BufferName() { return GetBufferName(); }
  // The cached buffer Number, or nullptr.
  TKVRFileBuffer* CachedBuffer(int32_t Number) const;

  // When not initialised: drops every buffer, loads the settings and the size of the file below and
  // starts the statistics afresh. Nothing while initialised.
  void Initialize();
  // Marks the cache for reloading by the next Initialize.
  void Reset() { FInitialized = false; }
  // Drops every buffer (nothing is written) and takes the size of the file below again.
  void UpdateFileSize();
  // Buffer BufferNum (from 1) holding one use, read from the file (with up to ReadAheadBuffers
  // following buffers when ReadAhead) when it is not cached. With Writing, a number at or past
  // NextNumber appends a zeroed buffer and moves the end of the file to its start.
  TKVRFileBuffer* GetBuffer(int32_t BufferNum, bool Writing, bool ReadAhead, int32_t ReadAheadBuffers);
  // Gives one use back (nullptr is ignored); a dirty buffer joins the write queue.
  void PutBuffer(TKVRFileBuffer* BufferToRelease);
  // Bytes copied out of the cache from Offset, at most to FileSize; 0 at or past it.
  int32_t Read(int64_t Offset, int32_t Count, TKVRBytes& Buffer, int32_t BufferOffset);
  int32_t Read(int64_t Offset, int32_t Count, void* Buffer);
  // Count bytes copied into the cache at Offset; the file grows when they reach past its end.
  int32_t Write(int64_t Offset, int32_t Count, const TKVRBytes& Buffer, int32_t BufferOffset);
  int32_t Write(int64_t Offset, int32_t Count, const void* Buffer);
  // Writes the queue (buffers in use stay queued); true when something was written. After a failure
  // every buffer not written stays dirty and queued, so a later flush tries it again.
  bool Flush();
  // The counters, with the bytes allocated and dirty and the ratios filled in.
  void GetStatistics(TKVRIOStatistics& Statistics);

 protected:
  virtual std::u16string GetFileName() = 0;
  // The size of the file below the cache.
  virtual int64_t GetDiskFileSize() = 0;
  // Transfers with the file below; the bytes moved, or -1.
  virtual int32_t ReadFromFile(int64_t Offset, int32_t Count, void* Buffer) = 0;
  virtual int32_t WriteToFile(int64_t Offset, int32_t Count, const void* Buffer) = 0;
  // The file's end moves to the start of buffer NextNumber, which then belongs to the file.
  virtual void AppendBuffer();
  // Buffer Number is now in the file below.
  virtual void BufferWritten(int32_t Number);
  // "file block"
  virtual std::u16string GetBufferName();
  virtual std::unique_ptr<TKVRFileBuffer> CreateBuffer();
  [[noreturn]] virtual void CacheError(std::u16string_view Message);
  [[noreturn]] void CacheReadError(int32_t Number, int32_t Offset, int32_t Requested, int32_t Actual);
  [[noreturn]] void CacheWriteError(int32_t Number, int32_t Offset, int32_t Requested, int32_t Actual);
  // The settings: bytes per buffer, cache bytes, seconds between age-checked flushes, disk flushes.
  virtual int32_t GetFileBufferBlockSize() = 0;
  virtual int64_t GetMaximumFileBufferSize() = 0;
  virtual int32_t GetFileBufferFlushAge() = 0;
  virtual bool GetFileBufferFlushDisk() = 0;

 private:
  int64_t FFileSize = 0;
  int32_t FNextNumber = 1;
  int32_t FMaxNumberWritten = 0;
  std::vector<uint8_t> FReadStream;
  int32_t FReadBufferStart = 0;
  int32_t FReadBufferEnd = 0;
  std::vector<uint8_t> FWriteStream;
  TKVRFileBuffer* FFirstBuffer = nullptr;
  TKVRFileBuffer* FLastBuffer = nullptr;
  int32_t FBufferSize = 0;
  int64_t FMaxBufferSize = 0;
  int32_t FBufferFlushAge = 0;
  bool FBufferFlushDisk = false;
  int32_t FBufferCount = 0;
  int32_t FMaxBufferCount = 1;
  TKVRNumberIndex<TKVRFileBuffer> FBuffers;  // index by number; the buffers are owned by FAllocated
  std::vector<std::unique_ptr<TKVRFileBuffer>> FAllocated;
  int32_t FMaxWriteBufferCount = 0;
  std::vector<TKVRFileBuffer*> FBuffersToWrite;
  TKVRFileWriteBehavior FWriteBehavior = wbNormal;
  TKVRIOStatistics FStatistics;
  bool FInitialized = false;

  void LoadSettings();
  void ClearBuffers();
  void ResetStatistics();
  void SizeFromDisk();
  void Index(TKVRFileBuffer* Buffer);
  void LinkFront(TKVRFileBuffer* Buffer);
  void Unlink(TKVRFileBuffer* Buffer);
  void MoveToFront(TKVRFileBuffer* Buffer);
  TKVRFileBuffer* NewBuffer(int32_t Number);
  TKVRFileBuffer* FindFreeBuffer() const;
  TKVRFileBuffer* ObtainBuffer(int32_t Number);
  TKVRFileBuffer* ReadBuffers(int32_t StartNumber, int32_t Count);
  bool FlushBuffers();
  // Used bytes after a write that ended at Position of the buffer; the last buffer moves the file's end.
  void UpdateUsed(TKVRFileBuffer* Buffer, int32_t Position);
  bool IsLastBuffer(const TKVRFileBuffer* Buffer) const { return FNextNumber == Buffer->FNumber + 1; }
  int32_t Transfer(int64_t Offset, int32_t Count, uint8_t* Data, bool Writing);
  // Scratch memory goes back once it has grown large, so an idle file does not hold a big run.
  static void ReleaseScratch(std::vector<uint8_t>& Scratch);
};

}  // namespace kvr
