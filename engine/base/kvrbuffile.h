// Buffered operating-system files: files of the file system read and written through a block cache of
// their own, whose changed blocks reach the system when the file is flushed, closed or resized, when the
// cache needs room, and periodically from a timer thread; they reach the disk only for files configured
// so. The manager claims exclusive file access: locks are in-process and lockable files unshared.
// Threads: every operation of a file runs inside its file section, which its cache's calls enter again;
// the timer flushes on its own thread through the manager's list lock and each file's section.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/base/kvrfilebuf.h"
#include "engine/base/kvrosfile.h"
#include "engine/base/kvrthread.h"

namespace kvr {

class TKVRBufferedOSFile;
class TKVRBufferedOSFileManager;

// The cache of one buffered file: the file below is the operating-system file itself, the settings
// those of the file's manager for the file's name.
class TKVROSFileBufferManager : public TKVRFileBufferManager {
 public:
  explicit TKVROSFileBufferManager(TKVRBufferedOSFile* OSFile) : FOSFile(OSFile) {}

 protected:
  std::u16string GetFileName() override;
  int64_t GetDiskFileSize() override;
  int32_t ReadFromFile(int64_t Offset, int32_t Count, void* Buffer) override;
  int32_t WriteToFile(int64_t Offset, int32_t Count, const void* Buffer) override;
  int32_t GetFileBufferBlockSize() override;
  int64_t GetMaximumFileBufferSize() override;
  int32_t GetFileBufferFlushAge() override;
  bool GetFileBufferFlushDisk() override;

 private:
  TKVRBufferedOSFile* FOSFile;
};

// An operating-system file behind its own cache. Transfers and the size are the cache's; time stamps,
// renaming, deleting and locks are those of the operating-system file.
class TKVRBufferedOSFile : public TKVROSFile {
 public:
  TKVRBufferedOSFile(TKVRBufferedOSFileManager* Owner, std::u16string AFileName, TKVRFileOptions AOptions);
  ~TKVRBufferedOSFile() override;

  TKVROSFileBufferManager& BufferManager() { return *FBufferManager; }

  void GetStatistics(TKVRIOStatistics& Statistics) override;
  // The logical size, blocks not yet written included.
  int64_t GetFileSize() override;
  // Writes the queue, then resizes the file below and starts the cache afresh at the new size.
  void SetFileSize(int64_t Value) override;
  int32_t GetFileFlushAge() override;
  bool GetFileFlushDisk() override;
  // Empties the file (also one whose descriptor stayed open) and drops everything cached.
  std::unique_ptr<TKVRFileStream> CreateNew() override;
  std::unique_ptr<TKVRFileStream> Open() override;
  // A close that leaves no user writes the queue first, while the descriptor is open; once the
  // descriptor is closed the cache is reloaded by the next opening. A forced close closes the
  // descriptor even when that write fails (the failure is raised afterwards).
  void Close(bool ForceClose) override;
  // With CheckAge, nothing when the last flush is younger than FileFlushAge seconds. Otherwise writes
  // the queue, forces it to the disk when something was written and FileFlushDisk is set, and records
  // the time of this flush.
  void Flush(bool CheckAge) override;
  int32_t Read(int64_t Offset, int32_t Count, TKVRBytes& Buffer, int32_t BufferOffset) override;
  int32_t Read(int64_t Offset, int32_t Count, void* Buffer) override;
  int32_t Write(int64_t Offset, int32_t Count, const TKVRBytes& Buffer, int32_t BufferOffset) override;
  int32_t Write(int64_t Offset, int32_t Count, const void* Buffer) override;
  // Writes go through the buffer manager, which may hold the range: never past it.
  bool WriteInPlace(int64_t, int32_t, int32_t, TKVRInPlaceFill, void*) override { return false; }
  // Never: reads go through the buffer manager, which may hold newer bytes.
  const uint8_t* BytesInMemory(int64_t, int32_t&) override { return nullptr; }
  // Never: blocks written here wait in the cache, where a mapping of the file does not see them.
  bool HeadEquals(const void*, int32_t) override { return false; }

 private:
  TKVRBufferedOSFileManager* FOwner;
  std::unique_ptr<TKVROSFileBufferManager> FBufferManager;
};

// The manager of buffered files, with the timer that flushes them. Inside a shared library there is no
// timer, and only closes, flushes, resizes, cache pressure and the reset write.
class TKVRBufferedOSFileManager : public TKVROSFileManager {
 public:
  TKVRBufferedOSFileManager();
  // Resets (every file written and freed), then stops the timer.
  ~TKVRBufferedOSFileManager() override;

  std::unique_ptr<TKVRFile> CreateFileObject(const std::u16string& FileName, TKVRFileOptions Options) override;
  // The base initialisation, then the timer flushes every FlushInterval seconds the files whose last
  // flush is at least their flush age old.
  void Initialize() override;
  // Stops the timer, writes every file's cache whatever its age, then closes and frees every file. The
  // first failure is raised once all of that has been done.
  void Reset() override;
  // Seconds between the timer's ticks: 60.
  virtual int32_t GetFlushInterval();
  // The local engine time stamp the flush ages are measured with.
  virtual int64_t FlushClock();

  int32_t FlushInterval() const { return FFlushInterval; }
  // The timer, or nullptr inside a shared library.
  TKVRThreadTimer* FlushTimer() const { return FFlushTimer.get(); }
  // Told of every periodic flush that fails; the flushing goes on either way. Without a handler the
  // failure is written to the standard error. Set it before Initialize.
  const TKVRErrorEvent& OnFlushError() const { return FOnFlushError; }
  void SetOnFlushError(TKVRErrorEvent Value) { FOnFlushError = std::move(Value); }

 private:
  std::unique_ptr<TKVRThreadTimer> FFlushTimer;
  int32_t FFlushInterval = 0;
  TKVRErrorEvent FOnFlushError;

  void ReportFlushError(std::exception_ptr Error);
};

// Whether this code runs inside a shared library loaded by a host program rather than in the program.
bool RunningInSharedLibrary();

}  // namespace kvr
