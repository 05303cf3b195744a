/*
 * Puts a buffer manager between the engine's file objects and the operating system's files. Reads,
 * writes and size queries enter a buffered file, which takes its file section lock and passes them
 * to its buffer manager; that manager's hooks come back to the same file object through the
 * unbuffered base-class methods. Opening or creating a file has to set up the storage before the
 * buffers, and closing writes the buffers out before the handle goes. The file manager creates
 * these files and, in a process where it has a timer, flushes them periodically according to their
 * age.
 */
#include "engine/base/kvrbuffile.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

#include "engine/base/kvrdatetime.h"
#include "platform/os/ossystem.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {

namespace {

// Resolves links and relative parts so that two spellings of one file compare equal. A path that
// cannot be resolved comes back unchanged. realpath allocates its result, hence the free, which
// accepts a null pointer.
std::string RealPath(const std::string& Path) {
  char* Real = realpath(Path.c_str(), nullptr);
  std::string Result = Real != nullptr ? std::string(Real) : Path;
  free(Real);
  return Result;
}

}  // namespace

// Compares the resolved path of the running executable with that of the module; different files
// mean a shared library. The answer is worked out once per process, and when either path is
// unavailable it is false, so the file manager then does create its timer.
bool RunningInSharedLibrary() {
  static const bool Library = [] {
    char Exe[PATH_MAX];
    const ssize_t Length = readlink("/proc/self/exe", Exe, sizeof(Exe) - 1);
    const std::string Module = Utf16ToUtf8(OSModuleFileName());
    if (Length <= 0 || Module.empty()) return false;
    // readlink writes no terminating zero, so the string is built from the returned length.
    return RealPath(Module) != RealPath(std::string(Exe, static_cast<size_t>(Length)));
  }();
  return Library;
}

// ---- TKVROSFileBufferManager ----

std::u16string TKVROSFileBufferManager::GetFileName() { return FOSFile->FileName(); }

// The qualified name switches off virtual dispatch. A plain call could land in the buffered
// override, which asks this buffer manager again and would never reach the disk. ReadFromFile and
// WriteToFile depend on the same thing.
int64_t TKVROSFileBufferManager::GetDiskFileSize() { return FOSFile->TKVROSFile::GetFileSize(); }

int32_t TKVROSFileBufferManager::ReadFromFile(int64_t Offset, int32_t Count, void* Buffer) {
  return FOSFile->TKVROSFile::Read(Offset, Count, Buffer);
}

int32_t TKVROSFileBufferManager::WriteToFile(int64_t Offset, int32_t Count, const void* Buffer) {
  return FOSFile->TKVROSFile::Write(Offset, Count, Buffer);
}

// This and the next three settings are asked of the file manager by file name, so they can differ
// from file to file.
int32_t TKVROSFileBufferManager::GetFileBufferBlockSize() {
  return FOSFile->FileManager()->GetFileBufferBlockSize(FOSFile->FileName());
}

int64_t TKVROSFileBufferManager::GetMaximumFileBufferSize() {
  return FOSFile->FileManager()->GetMaximumFileBufferSize(FOSFile->FileName());
}

int32_t TKVROSFileBufferManager::GetFileBufferFlushAge() {
  return FOSFile->FileManager()->GetFileBufferFlushAge(FOSFile->FileName());
}

bool TKVROSFileBufferManager::GetFileBufferFlushDisk() {
  return FOSFile->FileManager()->GetFileBufferFlushDisk(FOSFile->FileName());
}

// ---- TKVRBufferedOSFile ----

TKVRBufferedOSFile::TKVRBufferedOSFile(TKVRBufferedOSFileManager* Owner, std::u16string AFileName,
                                       TKVRFileOptions AOptions)
    : TKVROSFile(Owner, std::move(AFileName), AOptions),
      FOwner(Owner),
      FBufferManager(std::make_unique<TKVROSFileBufferManager>(this)) {}

TKVRBufferedOSFile::~TKVRBufferedOSFile() = default;

void TKVRBufferedOSFile::GetStatistics(TKVRIOStatistics& Statistics) {
  TKVRCriticalSectionLock Guard(FileSection());
  if (FBufferManager->Initialized())
    FBufferManager->GetStatistics(Statistics);
  else
    TKVROSFile::GetStatistics(Statistics);
}

int64_t TKVRBufferedOSFile::GetFileSize() {
  TKVRCriticalSectionLock Guard(FileSection());
  return FBufferManager->Initialized() ? FBufferManager->FileSize() : TKVROSFile::GetFileSize();
}

void TKVRBufferedOSFile::SetFileSize(int64_t Value) {
  TKVRCriticalSectionLock Guard(FileSection());
  // Pending writes go out under the old size first; left in the buffers, they could be written
  // after a truncation and lengthen the file again. The buffer manager then has to pick up the new
  // size.
  if (FBufferManager->Initialized()) FBufferManager->Flush();
  TKVROSFile::SetFileSize(Value);
  FBufferManager->UpdateFileSize();
}

int32_t TKVRBufferedOSFile::GetFileFlushAge() {
  TKVRCriticalSectionLock Guard(FileSection());
  return FBufferManager->BufferFlushAge();
}

bool TKVRBufferedOSFile::GetFileFlushDisk() {
  TKVRCriticalSectionLock Guard(FileSection());
  return FBufferManager->BufferFlushDisk();
}

std::unique_ptr<TKVRFileStream> TKVRBufferedOSFile::CreateNew() {
  TKVRCriticalSectionLock Guard(FileSection());
  // Dropped whether or not the descriptor stayed open: nothing cached belongs to the new contents.
  FBufferManager->Reset();
  CreateStorage();
  FBufferManager->Initialize();
  return TKVRFile::CreateNew();
}

std::unique_ptr<TKVRFileStream> TKVRBufferedOSFile::Open() {
  TKVRCriticalSectionLock Guard(FileSection());
  OpenStorage();
  FBufferManager->Initialize();
  return TKVRFile::Open();
}

// Flushes when the close is forced or this is the last user. With two users, an unforced close
// leaves the buffers to the remaining one.
void TKVRBufferedOSFile::Close(bool ForceClose) {
  TKVRCriticalSectionLock Guard(FileSection());
  std::exception_ptr Failure;
  if ((ForceClose || UseCount() <= 1) && FBufferManager->Initialized()) {
    try {
      FBufferManager->Flush();
    } catch (...) {
      // An unforced close stops here with the file still open and its buffers kept, so the caller
      // can try again. A forced close remembers the failure, finishes closing and raises it at the
      // end.
      if (!ForceClose) throw;
      Failure = std::current_exception();
    }
  }
  TKVROSFile::Close(ForceClose);
  // Buffers outlive the call as long as the handle stays open for other users.
  if (!HandleOpen()) FBufferManager->Reset();
  if (Failure) std::rethrow_exception(Failure);
}

void TKVRBufferedOSFile::Flush(bool CheckAge) {
  TKVRCriticalSectionLock Guard(FileSection());
  const int64_t Now = FOwner->FlushClock();
  if (CheckAge) {
    // Rounded to the nearest whole unit: a difference of 59,500 gives 60 and meets a flush age of
    // 60, while 59,499 gives 59 and returns without flushing.
    const int64_t Age = std::llround(static_cast<double>(Now - FileFlushed()) / 1000.0);
    if (Age < FileFlushAge()) return;
  }
  const bool Wrote = FBufferManager->Initialized() && FBufferManager->Flush();
  // The base flush is skipped when the buffers had nothing to write.
  if (Wrote && FileFlushDisk()) TKVROSFile::Flush(false);
  // Reached also when nothing was written, which restarts the age. An exception above skips it, so
  // the next age check still sees the old time. Now was read before the writing began.
  SetFileFlushed(Now);
}

int32_t TKVRBufferedOSFile::Read(int64_t Offset, int32_t Count, TKVRBytes& Buffer, int32_t BufferOffset) {
  TKVRCriticalSectionLock Guard(FileSection());
  return FBufferManager->Read(Offset, Count, Buffer, BufferOffset);
}

int32_t TKVRBufferedOSFile::Read(int64_t Offset, int32_t Count, void* Buffer) {
  TKVRCriticalSectionLock Guard(FileSection());
  return FBufferManager->Read(Offset, Count, Buffer);
}

int32_t TKVRBufferedOSFile::Write(int64_t Offset, int32_t Count, const TKVRBytes& Buffer, int32_t BufferOffset) {
  TKVRCriticalSectionLock Guard(FileSection());
  return FBufferManager->Write(Offset, Count, Buffer, BufferOffset);
}

int32_t TKVRBufferedOSFile::Write(int64_t Offset, int32_t Count, const void* Buffer) {
  TKVRCriticalSectionLock Guard(FileSection());
  return FBufferManager->Write(Offset, Count, Buffer);
}

// ---- TKVRBufferedOSFileManager ----

TKVRBufferedOSFileManager::TKVRBufferedOSFileManager() {
  // Without a timer, Initialize sets up no periodic flush.
  if (!RunningInSharedLibrary()) FFlushTimer = std::make_unique<TKVRThreadTimer>();
}

TKVRBufferedOSFileManager::~TKVRBufferedOSFileManager() {
  try {
    Reset();
  } catch (...) {
    // A destructor cannot report; every file object is freed all the same.
  }
  // The timer's callbacks hold this manager's pointer, so the timer goes before the rest of the
  // object does.
  FFlushTimer.reset();
}

std::unique_ptr<TKVRFile> TKVRBufferedOSFileManager::CreateFileObject(const std::u16string& FileName,
                                                                      TKVRFileOptions Options) {
  return std::make_unique<TKVRBufferedOSFile>(this, FileName, Options);
}

int32_t TKVRBufferedOSFileManager::GetFlushInterval() { return 60; }

int64_t TKVRBufferedOSFileManager::FlushClock() { return GetCurrentTimeStamp(false); }

void TKVRBufferedOSFileManager::Initialize() {
  TKVROSFileManager::Initialize();
  FFlushInterval = GetFlushInterval();
  if (!FFlushTimer) return;
  // Stopped while its callbacks and interval change, so no tick runs against a half-made setup,
  // also when Initialize is called again.
  FFlushTimer->SetEnabled(false);
  FFlushTimer->SetOnTimer([this](TKVRBaseObject*) { FlushFiles(true); });
  FFlushTimer->SetOnTimerError([this](TKVRBaseObject*, std::exception_ptr Error) { ReportFlushError(Error); });
  // A negative interval counts as 0; the default of 60 becomes 60,000.
  FFlushTimer->SetInterval(static_cast<uint32_t>(std::max(FFlushInterval, 0)) * 1000u);
  FFlushTimer->SetEnabled(true);
}

// Stops the timer, flushes every file regardless of age, then resets the base manager even if the
// flush failed. The first failure is raised once both steps have run; a second one is dropped.
void TKVRBufferedOSFileManager::Reset() {
  if (FFlushTimer) FFlushTimer->SetEnabled(false);
  std::exception_ptr First;
  try {
    FlushFiles(false);
  } catch (...) {
    First = std::current_exception();
  }
  try {
    TKVROSFileManager::Reset();
  } catch (...) {
    if (!First) First = std::current_exception();
  }
  if (First) std::rethrow_exception(First);
}

void TKVRBufferedOSFileManager::ReportFlushError(std::exception_ptr Error) {
  if (FOnFlushError) {
    FOnFlushError(this, Error);
    return;
  }
  // Nobody listens: the standard error at least, so that a failing flush is never silent.
  try {
    // Rethrowing is the way to get at the type and message behind an exception_ptr; both handlers
    // end here, so nothing escapes into the timer.
    std::rethrow_exception(Error);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "Kestrel: a periodic flush failed: %s\n", E.what());
  } catch (...) {
    std::fprintf(stderr, "Kestrel: a periodic flush failed\n");
  }
}

}  // namespace kvr
