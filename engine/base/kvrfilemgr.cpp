/*
 * Keeps a name-sorted list of shared file objects and hands out streams that each count as one use
 * of their file. Opening or creating looks the name up, reuses the listed object or makes one, and
 * lists a new object only after its storage has opened. A stream passes reads and writes to that
 * object at its own position, and its destructor returns the use through ReleaseFile, which
 * decides whether the object stays listed. The list lock covers each of these steps as a whole,
 * storage calls included, so an index found by a search stays right until the list is changed.
 * Initialize has to run after construction, because until then the properties are false and zero.
 */
#include "engine/base/kvrfilemgr.h"

#include <cmath>
#include <exception>
#include <utility>

#include "engine/base/kvrbitmap.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrmath.h"
#include "engine/base/kvrpath.h"
#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstring.h"
#include "engine/base/kvrstrlist.h"
#include "platform/os/ossystem.h"

namespace kvr {

namespace {

// The list grows from 512 entries to 640, then 768; EnsureFileRoom applies the step.
constexpr int32_t InitialFilesCapacity = 512;
constexpr int32_t FilesCapacityStep = 128;
// Up to this many open files, a file object is found by scanning for it rather than by its name.
constexpr size_t FileScanLimit = 64;

// Q scaled to ten-thousandths with round-to-nearest, then rounded to two decimals.
Currency TwoDecimals(double Q) {
  // Kept inside the Currency range so that absurd counters cannot overflow the conversion.
  constexpr double Limit = 9.0e18;
  // With 2 of 3 the quotient 0.6667 becomes 6667 ten-thousandths, which rounds to 0.67.
  double Scaled = std::nearbyint(Q * static_cast<double>(Currency::Scale));
  if (Scaled > Limit) Scaled = Limit;
  if (Scaled < -Limit) Scaled = -Limit;
  return RoundCurrency(Currency::FromRaw(static_cast<int64_t>(Scaled)), 2);
}

}  // namespace

Currency CalcRatio(int64_t A, int64_t B) {
  // The sum in floating point: two large counters must not overflow.
  const double Sum = static_cast<double>(A) + static_cast<double>(B);
  // Also keeps the division away from zero, as for a file that has had no buffer requests yet.
  if (Sum < 1) return Currency();
  return TwoDecimals(static_cast<double>(A) / Sum);
}

// The count comes first and the total second, the reverse of their places in the division: 3 and
// 10000 give 10000 / 3, or 3333.33.
Currency CalcAverage(int64_t A, int64_t B) {
  if (A < 1) return Currency();
  return TwoDecimals(static_cast<double>(B) / static_cast<double>(A));
}

// ---- TKVRFile ----

TKVRFile::TKVRFile(TKVRFileManager* Owner, std::u16string AFileName, TKVRFileOptions AOptions)
    : FFileManager(Owner),
      FFileOptions(AOptions),
      FFileName(std::move(AFileName)),
      FRowLocks(std::make_unique<TKVRSparseBitmap>(false, true, 0)) {}

// The qualified call says what happens anyway: by now the derived part is gone, so a kind's own
// Close cannot run from here. FreeFileObject and Reset therefore call Close before the object is
// destroyed.
TKVRFile::~TKVRFile() { TKVRFile::Close(true); }

// The whole record is reset first, so a caller may pass the same one for several files without
// carrying counters over.
void TKVRFile::GetStatistics(TKVRIOStatistics& Statistics) {
  Statistics = TKVRIOStatistics();
  Statistics.FileName = FFileName;
}

int64_t TKVRFile::GetFileFlushed() {
  TKVRCriticalSectionLock Guard(FFileSection);
  return FFlushed;
}

void TKVRFile::SetFileFlushed(int64_t Value) {
  TKVRCriticalSectionLock Guard(FFileSection);
  FFlushed = Value;
}

// Does not ask the manager's GetFileBufferFlushAge; changing the default there leaves this one at
// 120.
int32_t TKVRFile::GetFileFlushAge() { return 120; }

bool TKVRFile::GetFileFlushDisk() { return false; }

std::unique_ptr<TKVRFileStream> TKVRFile::AddUse() {
  TKVRCriticalSectionLock Guard(FFileSection);
  // The stream first: counting the use only once it exists keeps the count right if allocation fails.
  std::unique_ptr<TKVRFileStream> Stream = FFileManager->CreateFileStream(this);
  // Relaxed order is enough because changes to the count are made inside the file section; the
  // atomic only lets UseCount read it without entering that section.
  FUseCount.fetch_add(1, std::memory_order_relaxed);
  return Stream;
}

std::unique_ptr<TKVRFileStream> TKVRFile::CreateNew() { return AddUse(); }

std::unique_ptr<TKVRFileStream> TKVRFile::Open() { return AddUse(); }

// With two uses, a plain close leaves one and keeps the locks; the next reaches zero and releases
// them. A plain close at zero leaves the count at zero instead of going negative, and runs
// ReleaseLocks again.
void TKVRFile::Close(bool ForceClose) {
  TKVRCriticalSectionLock Guard(FFileSection);
  if (ForceClose) {
    FUseCount.store(0, std::memory_order_relaxed);
  } else if (FUseCount.load(std::memory_order_relaxed) > 0) {
    FUseCount.fetch_sub(1, std::memory_order_relaxed);
  }
  if (FUseCount.load(std::memory_order_relaxed) == 0) ReleaseLocks();
}

// Changes the name alone. The manager's list is sorted by this name, so a listed file must also be
// moved to its new place, as RenameFile does.
void TKVRFile::Rename(const std::u16string& NewFileName) {
  TKVRCriticalSectionLock Guard(FFileSection);
  FFileName = NewFileName;
}

void TKVRFile::Delete() {}

void TKVRFile::Flush(bool) {}

bool TKVRFile::HeadEquals(const void*, int32_t) { return false; }

// ---- TKVRFileManager ----

TKVRFileManager::TKVRFileManager() { FFiles.reserve(InitialFilesCapacity); }

TKVRFileManager::~TKVRFileManager() {
  try {
    TKVRFileManager::Reset();
  } catch (...) {
    // A destructor cannot report; every file object is freed all the same.
  }
}

// These defaults describe a purely in-memory manager. They take effect only through Initialize,
// which copies them into the properties.
bool TKVRFileManager::DefaultExclusiveFileAccess() { return true; }
bool TKVRFileManager::DefaultVirtualOnly() { return true; }
bool TKVRFileManager::DefaultCaseInsensitive() { return true; }
int64_t TKVRFileManager::DefaultMaximumLockedFileSize() { return 2000000000; }
int64_t TKVRFileManager::DefaultMaximumFileSize() { return 2000000000; }

int32_t TKVRFileManager::GetFileBufferBlockSize(std::u16string_view) { return 4096; }
int64_t TKVRFileManager::GetMaximumFileBufferSize(std::u16string_view) { return 8388608; }
int32_t TKVRFileManager::GetFileBufferFlushAge(std::u16string_view) { return 120; }
bool TKVRFileManager::GetFileBufferFlushDisk(std::u16string_view) { return false; }

// The stream's destructor calls ReleaseFile on File, so a stream made here needs one use counted
// for it; AddUse does that.
std::unique_ptr<TKVRFileStream> TKVRFileManager::CreateFileStream(TKVRFile* File) {
  return std::make_unique<TKVRFileStream>(File);
}

void TKVRFileManager::FileManagerError(std::u16string_view Message) {
  throw EKVRException(KVR_ERROR_FILE_MANAGER, FormatString(SKVRErrorFileManager, Message));
}

// Calls the virtual error first so that a kind can raise its own exception, then the base version
// by qualified name, which does not go through the override again.
void TKVRFileManager::RaiseFileManagerError(std::u16string_view Message) {
  FileManagerError(Message);
  // Reached only when an override forgot to raise: the error must not be lost.
  TKVRFileManager::FileManagerError(Message);
}

void TKVRFileManager::CannotCreateFileError(std::u16string_view FileName, std::u16string_view OSMessage) {
  RaiseFileManagerError(FormatString(SKVRCannotCreateFile, FileName, OSMessage));
}

void TKVRFileManager::CannotOpenFileError(std::u16string_view FileName, std::u16string_view OSMessage) {
  RaiseFileManagerError(FormatString(SKVRCannotOpenFile, FileName, OSMessage));
}

void TKVRFileManager::AccessDeniedError(std::u16string_view FileName) {
  RaiseFileManagerError(FormatString(SKVRAccessDenied, FileName));
}

void TKVRFileManager::FileNotFoundError(std::u16string_view FileName) {
  RaiseFileManagerError(FormatString(SKVRFileNotFound, FileName));
}

void TKVRFileManager::CannotRenameFileError(std::u16string_view FileName, std::u16string_view NewFileName,
                                            std::u16string_view OSMessage) {
  RaiseFileManagerError(FormatString(SKVRCannotRenameFile, FileName, NewFileName, OSMessage));
}

void TKVRFileManager::CannotDeleteFileError(std::u16string_view FileName, std::u16string_view OSMessage) {
  RaiseFileManagerError(FormatString(SKVRCannotDeleteFile, FileName, OSMessage));
}

void TKVRFileManager::CannotReadFileError(std::u16string_view FileName, std::u16string_view OSMessage) {
  RaiseFileManagerError(FormatString(SKVRCannotReadFile, FileName, OSMessage));
}

void TKVRFileManager::CannotWriteFileError(std::u16string_view FileName, std::u16string_view OSMessage) {
  RaiseFileManagerError(FormatString(SKVRCannotWriteFile, FileName, OSMessage));
}

// The defaults are virtual, so this cannot move into the constructor: there a derived manager's
// overrides would not be reached yet.
void TKVRFileManager::Initialize() {
  FExclusiveFileAccess = DefaultExclusiveFileAccess();
  FVirtualOnly = DefaultVirtualOnly();
  FCaseInsensitive = DefaultCaseInsensitive();
  FMaximumLockedFileSize = DefaultMaximumLockedFileSize();
  FMaximumFileSize = DefaultMaximumFileSize();
}

// Takes no list lock, so nobody else may be using the manager. Streams hold a bare pointer to
// their file object, so none may outlive this call.
void TKVRFileManager::Reset() {
  std::exception_ptr First;
  while (!FFiles.empty()) {
    // Taken off the list before it is closed, so the loop ends and the object is freed even when
    // Close raises.
    std::unique_ptr<TKVRFile> File = std::move(FFiles.back());
    FFiles.pop_back();
    try {
      File->Close(true);
    } catch (...) {
      if (!First) First = std::current_exception();
    }
  }
  if (First) std::rethrow_exception(First);
}

bool TKVRFileManager::MatchesFileMask(const std::u16string& FileName, std::u16string_view Mask) const {
  // The flag is inverted because MatchesMask is told whether case matters, not whether it is
  // ignored.
  return MatchesMask(FileName, Mask, 0, !FCaseInsensitive);
}

// The mask is tested against the full name but the folder is cut from the result, so files of the
// same name in two folders are added as the same text. FileNames is not cleared first.
void TKVRFileManager::GetFileNames(std::u16string_view Mask, bool IncludeExtensions, TKVRStringsList& FileNames) {
  TKVRReadLock Guard(FFilesLock);
  for (const std::unique_ptr<TKVRFile>& File : FFiles) {
    if (!MatchesFileMask(File->FileName(), Mask)) continue;
    std::u16string Name = ExtractAfterLastBackslash(File->FileName());
    if (!IncludeExtensions) Name = RemoveFileExtension(Name, u"");
    FileNames.Add(Name);
  }
}

void TKVRFileManager::GetAllFileIOStatistics(TKVRIOStatisticsArray& Statistics) {
  TKVRReadLock Guard(FFilesLock);
  Statistics.resize(FFiles.size());
  for (size_t I = 0; I < FFiles.size(); ++I) FFiles[I]->GetStatistics(Statistics[I]);
}

// When no file matches, the result carries the mask as its name and zeros elsewhere.
void TKVRFileManager::GetFileIOStatistics(std::u16string_view Mask, TKVRIOStatistics& Statistics) {
  TKVRReadLock Guard(FFilesLock);
  Statistics = TKVRIOStatistics();
  Statistics.FileName = std::u16string(Mask);
  TKVRIOStatistics One;
  for (const std::unique_ptr<TKVRFile>& File : FFiles) {
    if (!MatchesFileMask(File->FileName(), Mask)) continue;
    File->GetStatistics(One);
    Statistics.MaxBuffers += One.MaxBuffers;
    Statistics.Hits += One.Hits;
    Statistics.Misses += One.Misses;
    Statistics.Reads += One.Reads;
    Statistics.BytesRead += One.BytesRead;
    Statistics.Writes += One.Writes;
    Statistics.BytesWritten += One.BytesWritten;
    Statistics.AllocatedBuffers += One.AllocatedBuffers;
    Statistics.DirtyBuffers += One.DirtyBuffers;
    Statistics.Flushes += One.Flushes;
    // Worked out from the running totals, not by averaging the files' ratios: 9 hits with 1 miss
    // plus 0 hits with 90 misses give 9 / 100 = 0.09, where averaging 0.90 and 0 would give 0.45.
    Statistics.HitRatio = CalcRatio(Statistics.Hits, Statistics.Misses);
    Statistics.AvgRead = CalcAverage(Statistics.Reads, Statistics.BytesRead);
    Statistics.AvgWrite = CalcAverage(Statistics.Writes, Statistics.BytesWritten);
  }
}

bool TKVRFileManager::FileExists(std::u16string_view Value, TKVRFileOptions) {
  TKVRReadLock Guard(FFilesLock);
  int32_t Index;
  return SearchFile(Value, Index);
}

int64_t TKVRFileManager::FileCreation(std::u16string_view Value, TKVRFileOptions) {
  TKVRReadLock Guard(FFilesLock);
  int32_t Index;
  return SearchFile(Value, Index) ? FFiles[static_cast<size_t>(Index)]->FileCreated() : 0;
}

int64_t TKVRFileManager::FileModification(std::u16string_view Value, TKVRFileOptions) {
  TKVRReadLock Guard(FFilesLock);
  int32_t Index;
  return SearchFile(Value, Index) ? FFiles[static_cast<size_t>(Index)]->FileModified() : 0;
}

// An unlisted name and a listed empty file both answer 0; FileExists tells them apart.
int64_t TKVRFileManager::FileSize(std::u16string_view Value, TKVRFileOptions) {
  TKVRReadLock Guard(FFilesLock);
  int32_t Index;
  return SearchFile(Value, Index) ? FFiles[static_cast<size_t>(Index)]->FileSize() : 0;
}

bool TKVRFileManager::PathExists(std::u16string_view) { return true; }
bool TKVRFileManager::CreatePath(std::u16string_view) { return true; }
bool TKVRFileManager::DeletePath(std::u16string_view) { return true; }

// The lock is released on return, so IndexPos can be out of date as soon as another thread changes
// the list.
bool TKVRFileManager::FindFile(std::u16string_view Value, int32_t& IndexPos) const {
  TKVRReadLock Guard(FFilesLock);
  return SearchFile(Value, IndexPos);
}

int32_t TKVRFileManager::NumFiles() const {
  TKVRReadLock Guard(FFilesLock);
  return static_cast<int32_t>(FFiles.size());
}

TKVRFile* TKVRFileManager::Files(int32_t Index) const {
  TKVRReadLock Guard(FFilesLock);
  if (Index < 0 || static_cast<size_t>(Index) >= FFiles.size()) return nullptr;
  return FFiles[static_cast<size_t>(Index)].get();
}

// The caller holds the list lock, for reading or writing. IndexPos is set on both outcomes, and
// callers use it as the insertion place when the answer is false.
bool TKVRFileManager::SearchFile(std::u16string_view Value, int32_t& IndexPos, int32_t Hint) const {
  // The entry may have moved by one since: a table's second file is listed next to its first.
  if (Hint >= 0) {
    for (const int32_t Near : {Hint, Hint + 1, Hint - 1}) {
      if (Near < 0 || static_cast<size_t>(Near) >= FFiles.size()) continue;
      // An exact comparison even when the list ignores case: a name that differs only in case
      // fails here and is left to the binary search, so a stale hint costs time but cannot give a
      // wrong file.
      if (FFiles[static_cast<size_t>(Near)]->FileName() != Value) continue;
      IndexPos = Near;
      return true;
    }
  }
  // Searching d in a, c, e: Middle 1 is c, so Low becomes 2; Middle 2 is e, so High becomes 1 and
  // the loop ends with Low 2, the place between c and e. An empty list starts with High at -1 and
  // gives 0.
  int32_t Low = 0;
  int32_t High = static_cast<int32_t>(FFiles.size()) - 1;
  while (Low <= High) {
    const int32_t Middle = Low + (High - Low) / 2;
    const std::u16string& Name = FFiles[static_cast<size_t>(Middle)]->FileName();
    const int32_t Compared = FCaseInsensitive ? CompareTextNoLocale(Name, Value) : CompareStrNoLocale(Name, Value);
    if (Compared < 0) {
      Low = Middle + 1;
    } else if (Compared > 0) {
      High = Middle - 1;
    } else {
      IndexPos = Middle;
      return true;
    }
  }
  IndexPos = Low;
  return false;
}

void TKVRFileManager::EnsureFileRoom() {
  // Growing before the file object is made means the insertion that follows cannot fail.
  if (FFiles.size() == FFiles.capacity()) FFiles.reserve(FFiles.capacity() + FilesCapacityStep);
}

void TKVRFileManager::FreeFileObject(std::unique_ptr<TKVRFile>& File, bool Quiet) {
  // Ownership moves to the local first, so the object is destroyed even if Close raises, and File
  // is null for the caller afterwards. ReleaseFile relies on that null to know the object is
  // already gone.
  std::unique_ptr<TKVRFile> Doomed = std::move(File);
  if (!Quiet) {
    // Closed explicitly because the destructor would run only the base Close and skip what the
    // kind does in its own.
    Doomed->Close(true);
    return;
  }
  try {
    Doomed->Close(true);
  } catch (...) {
    // Already on an error path: the first failure is the one the caller sees.
  }
}

std::unique_ptr<TKVRFileStream> TKVRFileManager::CreateFile(std::u16string_view Value,
                                                            TKVRFileOptions AOptions, int32_t* IndexHint) {
  TKVRWriteLock Guard(FFilesLock);
  int32_t Index;
  const bool Listed = SearchFile(Value, Index, IndexHint ? *IndexHint : -1);
  // Where the entry is or will be: a failure leaves a place that only a name check trusts.
  if (IndexHint) *IndexHint = Index;
  if (Listed) {
    TKVRFile* File = FFiles[static_cast<size_t>(Index)].get();
    if (File->UseCount() >= 1) File->FileManager()->AccessDeniedError(Value);
    // Options are replaced only here, with no users left, so open streams do not see them change.
    // If CreateNew then fails, the object stays listed with the new options.
    File->SetFileOptions(AOptions);
    return File->CreateNew();
  }
  EnsureFileRoom();
  std::unique_ptr<TKVRFile> File = CreateFileObject(std::u16string(Value), AOptions);
  std::unique_ptr<TKVRFileStream> Stream;
  try {
    Stream = File->CreateNew();
  } catch (...) {
    // Quiet, so that a second failure while closing does not replace the one being raised.
    FreeFileObject(File, true);
    throw;
  }
  // Index was found before the file was created, so nothing in between may change the list. The
  // insertion must not raise either: the stream already points at the object, and its destructor
  // would call back into the manager while this call holds the list lock.
  FFiles.insert(FFiles.begin() + Index, std::move(File));
  return Stream;
}

std::unique_ptr<TKVRFileStream> TKVRFileManager::OpenFile(std::u16string_view Value, TKVRFileOptions AOptions,
                                                          int32_t* IndexHint) {
  TKVRWriteLock Guard(FFilesLock);
  int32_t Index;
  const bool Listed = SearchFile(Value, Index, IndexHint ? *IndexHint : -1);
  if (IndexHint) *IndexHint = Index;
  if (Listed) {
    TKVRFile* File = FFiles[static_cast<size_t>(Index)].get();
    if (File->UseCount() < 1) {
      File->SetFileOptions(AOptions);
      // In these modes an entry stays listed without users, so a failed open has nothing to take
      // off the list.
      if (FVirtualOnly || FExclusiveFileAccess) return File->Open();
      // Listed without users only while it kept its storage: a failed open leaves it unlisted, as
      // the list was before its last user closed it.
      try {
        return File->Open();
      } catch (...) {
        // Removed only if the failed open left neither a user nor kept storage; otherwise the
        // entry still has a reason to be listed. FreeFileObject handles its own exception
        // completely, so the throw below still raises the failure of the open.
        if (File->UseCount() == 0 && !File->HandleKept()) {
          std::unique_ptr<TKVRFile> Removed = std::move(FFiles[static_cast<size_t>(Index)]);
          FFiles.erase(FFiles.begin() + Index);
          FreeFileObject(Removed, true);
        }
        throw;
      }
    }
    // Either side can refuse sharing: the options of the opener that found the file unused, or
    // those of this one. When both allow it, AOptions is dropped and the file keeps the options it
    // has.
    if (File->FileOptions().Contains(foExclusive) || AOptions.Contains(foExclusive))
      File->FileManager()->AccessDeniedError(Value);
    return File->Open();
  }
  // Checked before an object is made: here the list is the only record of which files exist.
  if (FVirtualOnly) FileNotFoundError(Value);
  EnsureFileRoom();
  std::unique_ptr<TKVRFile> File = CreateFileObject(std::u16string(Value), AOptions);
  std::unique_ptr<TKVRFileStream> Stream;
  try {
    Stream = File->Open();
  } catch (...) {
    FreeFileObject(File, true);
    throw;
  }
  FFiles.insert(FFiles.begin() + Index, std::move(File));
  return Stream;
}

void TKVRFileManager::RenameFile(std::u16string_view Value, std::u16string_view NewFileName) {
  TKVRWriteLock Guard(FFilesLock);
  int32_t NewIndex;
  // The new name is dealt with first because dropping its entry shifts the places after it; the
  // old name is looked up only afterwards.
  if (SearchFile(NewFileName, NewIndex)) {
    TKVRFile* Target = FFiles[static_cast<size_t>(NewIndex)].get();
    if (Target->UseCount() > 0 || FVirtualOnly || FExclusiveFileAccess) AccessDeniedError(NewFileName);
    // Listed only for what it keeps open between uses: it goes as it would have at its last close,
    // and the kind's rename refuses an existing name by itself.
    std::unique_ptr<TKVRFile> Removed = std::move(FFiles[static_cast<size_t>(NewIndex)]);
    FFiles.erase(FFiles.begin() + NewIndex);
    FreeFileObject(Removed, false);
  }
  int32_t Index;
  if (SearchFile(Value, Index)) {
    TKVRFile* File = FFiles[static_cast<size_t>(Index)].get();
    if (File->UseCount() != 0) File->FileManager()->AccessDeniedError(Value);
    // Done while the entry is still in its old place, so a rename that raises leaves the list's
    // order and contents alone.
    File->Rename(std::u16string(NewFileName));
    // The entry now carries its new name in its old place, so it must come out before the next
    // search, which needs a sorted list. Renaming a to d in a, b, c leaves b, c; the search then
    // gives 2 and the list becomes b, c, d. The place found before the removal would have been 3.
    std::unique_ptr<TKVRFile> Moved = std::move(FFiles[static_cast<size_t>(Index)]);
    FFiles.erase(FFiles.begin() + Index);
    SearchFile(NewFileName, NewIndex);
    // The entry just removed left room: this insertion does not allocate.
    FFiles.insert(FFiles.begin() + NewIndex, std::move(Moved));
    return;
  }
  if (FVirtualOnly) FileNotFoundError(Value);
  std::unique_ptr<TKVRFile> Transient = CreateFileObject(std::u16string(Value), TKVRFileOptions());
  try {
    Transient->Rename(std::u16string(NewFileName));
  } catch (...) {
    FreeFileObject(Transient, true);
    throw;
  }
  // The rename is already done at this point; a failure to close is still raised to the caller.
  FreeFileObject(Transient, false);
}

void TKVRFileManager::DeleteFile(std::u16string_view Value) {
  TKVRWriteLock Guard(FFilesLock);
  int32_t Index;
  if (SearchFile(Value, Index)) {
    TKVRFile* File = FFiles[static_cast<size_t>(Index)].get();
    if (File->UseCount() != 0) File->FileManager()->AccessDeniedError(Value);
    // Runs before the entry is taken out, so a file whose storage could not be deleted stays
    // listed.
    File->Delete();
    std::unique_ptr<TKVRFile> Removed = std::move(FFiles[static_cast<size_t>(Index)]);
    FFiles.erase(FFiles.begin() + Index);
    FreeFileObject(Removed, false);
    return;
  }
  if (FVirtualOnly) FileNotFoundError(Value);
  std::unique_ptr<TKVRFile> Transient = CreateFileObject(std::u16string(Value), TKVRFileOptions());
  try {
    Transient->Delete();
  } catch (...) {
    FreeFileObject(Transient, true);
    throw;
  }
  FreeFileObject(Transient, false);
}

void TKVRFileManager::FlushFiles(bool CheckAge) {
  std::exception_ptr First;
  {
    // Held over the whole pass so that no file can be listed or dropped during the loop; the inner
    // block ends it before the first failure is raised.
    TKVRReadLock Guard(FFilesLock);
    for (const std::unique_ptr<TKVRFile>& File : FFiles) {
      try {
        File->Flush(CheckAge);
      } catch (...) {
        if (!First) First = std::current_exception();
      }
    }
  }
  if (First) std::rethrow_exception(First);
}

int32_t TKVRFileManager::IndexOfFile(const TKVRFile* File) const {
  // A short list is scanned for the object itself: cheaper than comparing its name with others.
  if (FFiles.size() <= FileScanLimit) {
    // Compares pointers only and does not look inside File.
    for (size_t I = 0; I < FFiles.size(); ++I)
      if (FFiles[I].get() == File) return static_cast<int32_t>(I);
    return -1;
  }
  int32_t Index;
  // The name only leads to the place; the pointer comparison confirms that this very object is
  // listed there, not another one with an equal name.
  if (!SearchFile(File->FileName(), Index) || FFiles[static_cast<size_t>(Index)].get() != File) return -1;
  return Index;
}

// Called by a stream's destructor. File may be freed before this returns, so the caller must not
// touch it afterwards.
void TKVRFileManager::ReleaseFile(TKVRFile* File) {
  TKVRWriteLock Guard(FFilesLock);
  const int32_t Index = IndexOfFile(File);
  if (Index < 0) return;
  std::exception_ptr Failure;
  // Kept so that the catch below can tell how far a failed Close got. From 2 uses, a count still
  // at 2 means the use was not given back, and the base Close takes it to 1; a count of 1 means it
  // was, and a second drop would rob another stream.
  const int32_t Uses = File->UseCount();
  if (Uses > 0) {
    try {
      File->Close(false);
    } catch (...) {
      Failure = std::current_exception();
      // The stream is gone whatever its kind failed to do: its use must not keep the file busy for good.
      if (File->UseCount() >= Uses) File->TKVRFile::Close(false);
    }
  }
  if (File->UseCount() != 0) {
    if (Failure) std::rethrow_exception(Failure);
    return;
  }
  // Read now because the object may be freed below. A temporary file goes even where other files
  // would stay listed without users.
  const bool Temporary = File->FileOptions().Contains(foTemporary);
  if (Temporary || !(FVirtualOnly || FExclusiveFileAccess || File->HandleKept())) {
    // Off the list before Delete runs, so a failing delete cannot leave an entry behind.
    std::unique_ptr<TKVRFile> Removed = std::move(FFiles[static_cast<size_t>(Index)]);
    FFiles.erase(FFiles.begin() + Index);
    try {
      if (Temporary) Removed->Delete();
      // Quiet when an earlier failure is waiting to be raised, since that is the one the caller
      // should see.
      FreeFileObject(Removed, Failure != nullptr);
    } catch (...) {
      if (!Failure) Failure = std::current_exception();
      // Removed is still set only when Delete raised; if the close raised, FreeFileObject had
      // already taken the object over and freed it.
      if (Removed) FreeFileObject(Removed, true);
    }
  }
  if (Failure) std::rethrow_exception(Failure);
}

// Does not take the list lock, since its caller is already inside OpenFile or CreateFile. A listed
// file that is just being opened has no users until AddUse runs, so it is visited too.
void TKVRFileManager::DropKeptHandlesLocked() {
  for (const std::unique_ptr<TKVRFile>& File : FFiles)
    if (File->UseCount() == 0) File->DropKeptHandle();
}

// ---- TKVRFileStream ----

TKVRFileStream::TKVRFileStream(TKVRFile* FileToUse) : FFileObject(FileToUse) {}

TKVRFileStream::~TKVRFileStream() {
  try {
    // The file object may be gone once this returns; nothing after it may use FFileObject.
    FFileObject->FileManager()->ReleaseFile(FFileObject);
  } catch (...) {
    // Nothing can leave a destructor; a caller that must see such failures flushes first.
  }
}

void TKVRFileStream::SetPositionValue(int64_t Value) { Seek(Value, orBeginning); }

int64_t TKVRFileStream::GetSize() const { return FFileObject->FileSize(); }

void TKVRFileStream::SetSizeValue(int64_t Value) {
  // Resized first, so if that raises the position stays put. From position 100, a size of 40 moves
  // it to 40 and a size of 200 leaves it at 100.
  FFileObject->SetFileSize(Value);
  if (Value < FPosition) FPosition = Value;
}

int64_t TKVRFileStream::Seek(int64_t Offset, TKVRStreamOrigin Origin) {
  switch (Origin) {
    case orBeginning:
      FPosition = Offset;
      break;
    case orCurrent:
      // Added as unsigned because signed overflow is undefined, while this wraps. Negative offsets
      // come out right: position 100 with offset -30 gives 70.
      FPosition = static_cast<int64_t>(static_cast<uint64_t>(FPosition) + static_cast<uint64_t>(Offset));
      break;
    case orEnd:
      FPosition = static_cast<int64_t>(static_cast<uint64_t>(FFileObject->FileSize()) + static_cast<uint64_t>(Offset));
      break;
  }
  return FPosition;
}

void TKVRFileStream::TransferFailed(bool Writing) const {
  // Taken first: nothing may run between the failed call and this read of the error code.
  const int32_t Code = OSLastError();
  std::u16string Message = Code != 0 ? OSErrorMessage(Code) : std::u16string();
  // Covers both an error code of 0 and a code for which the system has no text, so the message is
  // not left blank.
  if (Message.empty()) Message = u"Error " + IntegerToStr(Code);
  TKVRFileManager* Manager = FFileObject->FileManager();
  if (Writing) {
    Manager->CannotWriteFileError(FFileObject->FileName(), Message);
  } else {
    Manager->CannotReadFileError(FFileObject->FileName(), Message);
  }
  // Reached only when an override forgot to raise.
  Manager->TKVRFileManager::FileManagerError(
      FormatString(Writing ? SKVRCannotWriteFile : SKVRCannotReadFile, FFileObject->FileName(), Message));
}

int32_t TKVRFileStream::Read(TKVRBytes& Buffer, int32_t Offset, int32_t Count) {
  const int32_t Result = FFileObject->Read(FPosition, Count, Buffer, Offset);
  // TransferFailed does not return, so the -1 never reaches the position. A short read is no
  // failure: at position 90 of a 100-byte file, asking for 20 bytes can give 10 and leave the
  // position at 100.
  if (Result < 0) TransferFailed(false);
  FPosition += Result;
  return Result;
}

int32_t TKVRFileStream::Read(void* Buffer, int32_t Count) {
  const int32_t Result = FFileObject->Read(FPosition, Count, Buffer);
  if (Result < 0) TransferFailed(false);
  FPosition += Result;
  return Result;
}

int32_t TKVRFileStream::Write(const TKVRBytes& Buffer, int32_t Offset, int32_t Count) {
  const int32_t Result = FFileObject->Write(FPosition, Count, Buffer, Offset);
  // Raised before the position moves, so the caller can repeat the write at the same place.
  if (Result < 0) TransferFailed(true);
  FPosition += Result;
  return Result;
}

int32_t TKVRFileStream::Write(const void* Buffer, int32_t Count) {
  const int32_t Result = FFileObject->Write(FPosition, Count, Buffer);
  if (Result < 0) TransferFailed(true);
  FPosition += Result;
  return Result;
}

void TKVRFileStream::Flush() { FFileObject->Flush(false); }

// The base keeps the lock in the shared file object, not in this stream: freeing the stream leaves
// it held while other streams still use the file, so it has to be unlocked explicitly.
bool TKVRFileStream::LockRegion(int64_t Offset, int64_t LockLength) { return FFileObject->Lock(Offset, LockLength); }

bool TKVRFileStream::UnlockRegion(int64_t Offset, int64_t LockLength) {
  return FFileObject->Unlock(Offset, LockLength);
}

}  // namespace kvr
