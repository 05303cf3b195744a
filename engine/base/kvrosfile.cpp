#include "engine/base/kvrosfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <linux/magic.h>
#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "engine/base/kvrdatetime.h"
#include "engine/base/kvrpath.h"
#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstring.h"
#include "engine/base/kvrstrlist.h"
#include "platform/os/ossystem.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {

namespace {

// The system's text for the calling thread's last error, never empty.
std::u16string LastErrorText() {
  const int32_t Code = OSLastError();
  std::u16string Text = OSErrorMessage(Code);
  if (Text.empty()) Text = u"Error " + IntegerToStr(Code);
  return Text;
}

// The platform error: a plain exception with the system's text of the last error.
[[noreturn]] void RaisePlatformError() { throw Exception(LastErrorText()); }

std::string JoinPath(const std::string& Folder, const std::string& Part) {
  if (Folder.empty()) return Part;
  if (Folder.back() == '/') return Folder + Part;
  return Folder + '/' + Part;
}

// The first entry of Folder equal to Part ignoring case; empty when none.
std::string FindIgnoringCase(const std::string& Folder, const std::string& Part) {
  DIR* Dir = opendir(Folder.empty() ? "." : Folder.c_str());
  if (Dir == nullptr) return {};
  const std::u16string Wanted = Utf8ToUtf16(Part);
  std::string Found;
  while (const dirent* Entry = readdir(Dir)) {
    if (CompareTextNoLocale(Utf8ToUtf16(Entry->d_name), Wanted) == 0) {
      Found = Entry->d_name;
      break;
    }
  }
  closedir(Dir);
  return Found;
}

bool StatPath(const std::string& Path, struct stat& Info) { return !Path.empty() && stat(Path.c_str(), &Info) == 0; }

// Emptied contents of deferred files, kept for the thread's next ones: a query's result table is made
// and dropped at every execution, and handing a large block back to the allocator each time costs
// more than the copy into it. A few of bounded size are kept.
constexpr size_t KeptImageCapacity = 512 * 1024;
constexpr size_t KeptImageCount = 4;
// Set once the thread's list is destroyed: a file freed later (at exit) keeps nothing.
thread_local bool KeptImagesGone = false;
struct TKeptImages {
  std::vector<TKVRImageBytes> Images;
  ~TKeptImages() { KeptImagesGone = true; }
};
thread_local TKeptImages KeptImages;

TKVRImageBytes TakeKeptImage() {
  if (KeptImagesGone || KeptImages.Images.empty()) return {};
  TKVRImageBytes Image = std::move(KeptImages.Images.back());
  KeptImages.Images.pop_back();
  return Image;
}

// Leaves Image empty without capacity.
void KeepImage(TKVRImageBytes& Image) {
  if (Image.capacity() > 0 && Image.capacity() <= KeptImageCapacity && !KeptImagesGone &&
      KeptImages.Images.size() < KeptImageCount) {
    try {
      // Room for all of them at once: the push below then cannot fail on a close.
      KeptImages.Images.reserve(KeptImageCount);
      Image.clear();
      KeptImages.Images.push_back(std::move(Image));
    } catch (const std::bad_alloc&) {
      // Then it is freed.
    }
  }
  Image = TKVRImageBytes();
}

// Stats Name as ResolveFileName and StatPath together would, and sets Path to the resolved name; a
// name that is there exactly and is no link costs one system call instead of three.
bool StatResolved(std::u16string_view Name, std::string& Path, struct stat& Info) {
  Path = Utf16ToUtf8(Name);
  if (Path.empty()) return false;
  if (lstat(Path.c_str(), &Info) == 0) return !S_ISLNK(Info.st_mode) || stat(Path.c_str(), &Info) == 0;
  Path = ResolveFileName(Name);
  return StatPath(Path, Info);
}

// A file time as a local engine time stamp; 0 when it cannot be converted.
int64_t LocalTimeStamp(const timespec& Time) {
  tm Local{};
  const time_t Seconds = Time.tv_sec;
  if (localtime_r(&Seconds, &Local) == nullptr) return 0;
  TKVRTimeStampParts Parts;
  Parts.Year = Local.tm_year + 1900;
  Parts.Month = Local.tm_mon + 1;
  Parts.Day = Local.tm_mday;
  Parts.Hour = Local.tm_hour;
  Parts.Minute = Local.tm_min;
  Parts.Second = std::min(Local.tm_sec, 59);  // a leap second is no engine time
  Parts.MSecond = static_cast<int32_t>(Time.tv_nsec / 1000000);
  int64_t TimeStamp = 0;
  return PartsToTimeStamp(Parts, false, TimeStamp) ? TimeStamp : 0;
}

// Birth time where the file system keeps one, else the last status change.
int64_t CreatedStamp(int Handle, const std::string& Path) {
  struct statx Info {};
  const int Result = Handle >= 0 ? statx(Handle, "", AT_EMPTY_PATH, STATX_BTIME | STATX_CTIME, &Info)
                                 : statx(AT_FDCWD, Path.c_str(), 0, STATX_BTIME | STATX_CTIME, &Info);
  if (Result != 0) return 0;
  const statx_timestamp& Stamp = (Info.stx_mask & STATX_BTIME) != 0 ? Info.stx_btime : Info.stx_ctime;
  return LocalTimeStamp(timespec{static_cast<time_t>(Stamp.tv_sec), static_cast<long>(Stamp.tv_nsec)});
}

}  // namespace

std::string ResolveFileName(std::u16string_view Name) {
  const std::string Exact = Utf16ToUtf8(Name);
  struct stat Info;
  if (Exact.empty() || lstat(Exact.c_str(), &Info) == 0) return Exact;
  std::string Result;
  size_t Pos = 0;
  if (Exact[0] == '/') {
    Result = "/";
    Pos = 1;
  }
  bool Missing = false;  // once a part matches nothing, the rest cannot exist either
  while (Pos <= Exact.size()) {
    size_t Next = Exact.find('/', Pos);
    if (Next == std::string::npos) Next = Exact.size();
    const std::string Part = Exact.substr(Pos, Next - Pos);
    if (!Part.empty()) {
      std::string Candidate = JoinPath(Result, Part);
      if (!Missing && lstat(Candidate.c_str(), &Info) != 0) {
        const std::string Found = Part == "." || Part == ".." ? std::string() : FindIgnoringCase(Result, Part);
        if (Found.empty())
          Missing = true;
        else
          Candidate = JoinPath(Result, Found);
      }
      Result = std::move(Candidate);
    }
    if (Next == Exact.size()) break;
    Pos = Next + 1;
  }
  if (Exact.back() == '/' && (Result.empty() || Result.back() != '/')) Result += '/';
  return Result;
}

// Descriptors parked now in the process, and how many may be.
std::atomic<int32_t> ParkedHandles{0};

int32_t ParkedHandleLimit() {
  static const int32_t Limit = [] {
    rlimit Files{};
    if (getrlimit(RLIMIT_NOFILE, &Files) != 0 || Files.rlim_cur == RLIM_INFINITY) return KVRParkedHandleCount;
    return static_cast<int32_t>(std::min<rlim_t>(KVRParkedHandleCount, Files.rlim_cur / 8));
  }();
  return Limit;
}

// ---- TKVROSFile ----

TKVROSFile::TKVROSFile(TKVRFileManager* Owner, std::u16string AFileName, TKVRFileOptions AOptions)
    : TKVRFile(Owner, std::move(AFileName), AOptions) {}

TKVROSFile::~TKVROSFile() { CloseHandle(); }

bool TKVROSFile::HandleOpen() {
  TKVRCriticalSectionLock Guard(FileSection());
  return (FHandle >= 0 && !FParked) || FDeferred;
}

bool TKVROSFile::HandleKept() {
  TKVRCriticalSectionLock Guard(FileSection());
  return FParked;
}

void TKVROSFile::DropKeptHandle() {
  TKVRCriticalSectionLock Guard(FileSection());
  if (FParked) CloseHandle();
}

bool TKVROSFile::ParkHandle() {
  const TKVRFileOptions Options = FileOptions();
  if (FHandle < 0 || FDeferred || !FHandleByName || !FHandleWritable || !Options.Contains(foLockable) ||
      Options.Contains(foExclusive) || Options.Contains(foTemporary) || Options.Contains(foReadOnly) ||
      FileManager()->ExclusiveFileAccess())
    return false;
  if (ParkedHandles.fetch_add(1) >= ParkedHandleLimit()) {
    ParkedHandles.fetch_sub(1);
    return false;
  }
  if (flock(FHandle, LOCK_UN) != 0) {
    ParkedHandles.fetch_sub(1);
    return false;
  }
  // As a close would leave it: the mapping goes to the kept ones, the size seen at open is forgotten.
  UnmapHead(true);
  FOpenedSize = -1;
  FHeadRefused = false;
  FParked = true;
  FParkedOptions = TKVRFileOptions(Options).Exclude(foCreate);
  return true;
}

bool TKVROSFile::TakeParkedHandle() {
  struct stat Info;
  // The name must still be the file the descriptor holds, with the options it was opened under and
  // writable; then the share is taken again as an open takes it.
  const bool Same = TKVRFileOptions(FileOptions()).Exclude(foCreate) == FParkedOptions && lstat(FHandlePath.c_str(), &Info) == 0 &&
                    S_ISREG(Info.st_mode) && (Info.st_mode & 0222) != 0 && Info.st_dev == FOpenedDevice &&
                    Info.st_ino == FOpenedInode;
  if (!Same || flock(FHandle, LOCK_SH | LOCK_NB) != 0) {
    CloseHandle();
    return false;
  }
  FParked = false;
  ParkedHandles.fetch_sub(1);
  FOpenedSize = Info.st_size;
  TakeKeptHead();
  return true;
}

bool TKVROSFile::OpenHandleRetrying(TKVRFileOptions Options, bool Creating, const std::string& Path) {
  if (OpenHandle(Options, Creating, Path)) return true;
  if (errno != EMFILE && errno != ENFILE) return false;
  // Out of descriptors: the ones parked for later opens are given up first.
  FileManager()->DropKeptHandlesLocked();
  return OpenHandle(Options, Creating, Path);
}

bool TKVROSFile::Deferred() {
  TKVRCriticalSectionLock Guard(FileSection());
  return FDeferred;
}

void TKVROSFile::SetMemoryLimit(int64_t Bytes) {
  TKVRCriticalSectionLock Guard(FileSection());
  FMemoryLimit = Bytes;
}

bool TKVROSFile::MakeDeferred() {
  if (!OpenHandle(FileOptions(), true)) return false;
  FDeferred = false;
  TKVRImageBytes Image = std::move(FImage);
  FImage = TKVRImageBytes();
  const bool Written = Image.empty() || Write(0, static_cast<int32_t>(Image.size()), Image.data()) >= 0;
  KeepImage(Image);
  return Written;
}

void TKVROSFile::ReserveImage(size_t Capacity) {
  if (Capacity <= FImage.capacity()) return;
  // The bytes held move by one copy: the vector's own growth would copy them piece by piece.
  TKVRImageBytes Moved;
  Moved.reserve(Capacity);
  Moved.resize(FImage.size());
  if (!FImage.empty()) std::memcpy(Moved.data(), FImage.data(), FImage.size());
  FImage.swap(Moved);
}

void TKVROSFile::MakeImageRoom(size_t Size) {
  // As the vector itself grows: twice the bytes held, or what is asked if more.
  if (Size > FImage.capacity()) ReserveImage(std::max(Size, 2 * FImage.size()));
}

void TKVROSFile::GrowImageUnset(size_t Size) {
  if (Size <= FImage.size()) return;
  MakeImageRoom(Size);
  FImage.resize(Size);
}

void TKVROSFile::GrowImage(size_t Size) {
  const size_t Old = FImage.size();
  if (Size <= Old) return;
  GrowImageUnset(Size);
  std::memset(FImage.data() + Old, 0, Size - Old);
}

bool TKVROSFile::LockableUnderExclusiveAccess() const {
  return FileOptions().Contains(foLockable) && FileManager()->ExclusiveFileAccess();
}

bool TKVROSFile::OpenHandle(TKVRFileOptions Options, bool Creating) {
  return OpenHandle(Options, Creating, ResolveFileName(FileName()));
}

bool TKVROSFile::OpenHandle(TKVRFileOptions Options, bool Creating, const std::string& Path) {
  if (Options.Contains(foLockable) && FileManager()->ExclusiveFileAccess()) Options += foExclusive;
  const bool ReadOnly = Options.Contains(foReadOnly) && !Creating;
  // Truncation waits until the share is held: an exclusive holder elsewhere must keep its contents.
  // The engine's files are the owner's alone and never reached through a symbolic link: a link put in
  // place of a table or the configuration must not make the engine write elsewhere. A new file is
  // made by this open (O_EXCL); one that exists is opened as it is and emptied below.
  const int Flags = O_CLOEXEC | O_NOFOLLOW | (ReadOnly ? O_RDONLY : O_RDWR);
  int Handle = Creating ? open(Path.c_str(), Flags | O_CREAT | O_EXCL, 0600) : -1;
  if (Handle < 0 && (!Creating || errno == EEXIST)) Handle = open(Path.c_str(), Flags);
  if (Handle < 0) return false;
  if (flock(Handle, (Options.Contains(foExclusive) ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0 ||
      (Creating && ftruncate(Handle, 0) != 0)) {
    // A share held elsewhere reads as the file being busy, as a sharing violation does.
    const int Code = errno == EWOULDBLOCK ? EBUSY : errno;
    close(Handle);
    OSSetLastError(Code);
    return false;
  }
  FHandle = Handle;
  FHandleWritable = !ReadOnly;
  FHandleByName = false;
  return true;
}

bool TKVROSFile::CloseHandle() {
  UnmapHead(true);
  FOpenedSize = -1;
  FHeadRefused = false;
  FDeferred = false;
  KeepImage(FImage);
  if (FParked) {
    FParked = false;
    ParkedHandles.fetch_sub(1);
  }
  if (FHandle < 0) return true;
  const int Handle = FHandle;
  FHandle = -1;
  return close(Handle) == 0;
}

int64_t TKVROSFile::GetFileSize() {
  TKVRCriticalSectionLock Guard(FileSection());
  if (FDeferred) return static_cast<int64_t>(FImage.size());
  struct stat Info;
  if (FHandle >= 0 && !FParked) {
    if (fstat(FHandle, &Info) != 0) RaisePlatformError();
    return Info.st_size;
  }
  return StatPath(ResolveFileName(FileName()), Info) && S_ISREG(Info.st_mode) ? Info.st_size : 0;
}

void TKVROSFile::SetFileSize(int64_t Value) {
  TKVRCriticalSectionLock Guard(FileSection());
  if (FDeferred) {
    if (Value >= 0 && Value <= FMemoryLimit) {
      if (static_cast<size_t>(Value) > FImage.size())
        GrowImage(static_cast<size_t>(Value));
      else
        FImage.resize(static_cast<size_t>(Value));
      clock_gettime(CLOCK_REALTIME, &FImageModified);
      return;
    }
    if (!MakeDeferred()) RaisePlatformError();
  }
  if (FHandle < 0) OSSetLastError(EBADF);
  // Pages of the mapping past the new end would fault when read.
  UnmapHead();
  FOpenedSize = -1;
  if (FHandle < 0 || ftruncate(FHandle, Value) != 0) RaisePlatformError();
}

int64_t TKVROSFile::GetFileCreated() {
  TKVRCriticalSectionLock Guard(FileSection());
  if (FDeferred) return LocalTimeStamp(FImageCreated);
  const int Handle = FParked ? -1 : FHandle;
  return CreatedStamp(Handle, Handle >= 0 ? std::string() : ResolveFileName(FileName()));
}

int64_t TKVROSFile::GetFileModified() {
  TKVRCriticalSectionLock Guard(FileSection());
  if (FDeferred) return LocalTimeStamp(FImageModified);
  struct stat Info;
  const bool Known =
      FHandle >= 0 && !FParked ? fstat(FHandle, &Info) == 0 : StatPath(ResolveFileName(FileName()), Info);
  return Known ? LocalTimeStamp(Info.st_mtim) : 0;
}

std::unique_ptr<TKVRFileStream> TKVROSFile::CreateNew() {
  TKVRCriticalSectionLock Guard(FileSection());
  CreateStorage();
  return TKVRFile::CreateNew();
}

void TKVROSFile::CreateStorage() {
  TKVRCriticalSectionLock Guard(FileSection());
  // A parked descriptor holds no share and may hold a file the name no longer names.
  if (FParked) CloseHandle();
  const TKVRFileOptions Options = FileOptions();
  if (FDeferred || (FHandle < 0 && Options.Contains(foDeferCreate) && Options.Contains(foTemporary) &&
                    Options.Contains(foExclusive))) {
    // Only this file object reaches it: made on disk when it outgrows its memory (MakeDeferred).
    if (!FDeferred) FImage = TakeKeptImage();
    FDeferred = true;
    FImage.clear();
    clock_gettime(CLOCK_REALTIME, &FImageCreated);
    FImageModified = FImageCreated;
  } else if (FHandle < 0) {
    std::string Path = ResolveFileName(FileName());
    // A file made by its exact name can be parked as one opened by it.
    const bool ByName = !Path.empty() && Path == Utf16ToUtf8(FileName());
    struct stat Info;
    if (!OpenHandleRetrying(FileOptions(), true, Path)) FileManager()->CannotCreateFileError(FileName(), LastErrorText());
    if (ByName && fstat(FHandle, &Info) == 0) {
      FOpenedDevice = Info.st_dev;
      FOpenedInode = Info.st_ino;
      FHandleByName = true;
      FHandlePath = std::move(Path);
    }
  } else {
    // A descriptor kept open after the last close still holds the old contents: creating replaces them.
    UnmapHead();
    FOpenedSize = -1;
    if (ftruncate(FHandle, 0) != 0) FileManager()->CannotCreateFileError(FileName(), LastErrorText());
  }
  SetFileOptions(TKVRFileOptions(FileOptions()).Include(foCreate));
}

std::unique_ptr<TKVRFileStream> TKVROSFile::Open() {
  TKVRCriticalSectionLock Guard(FileSection());
  OpenStorage();
  return TKVRFile::Open();
}

void TKVROSFile::OpenStorage() {
  TKVRCriticalSectionLock Guard(FileSection());
  if (UseCount() == 0 && FParked && TakeParkedHandle()) return;
  if (UseCount() == 0 && FHandle < 0 && !FDeferred) {
    struct stat Info;
    std::string Path = Utf16ToUtf8(FileName());
    // The name as given, writable, is the usual case: the descriptor then tells the read-only
    // attribute and the size the head's mapping needs. Anything else takes the general path below.
    if (!Path.empty() && !FileOptions().Contains(foReadOnly) && OpenHandleRetrying(FileOptions(), false, Path)) {
      if (fstat(FHandle, &Info) == 0 && S_ISREG(Info.st_mode) && (Info.st_mode & 0222) != 0) {
        FOpenedSize = Info.st_size;
        FOpenedDevice = Info.st_dev;
        FOpenedInode = Info.st_ino;
        FHandleByName = true;
        FHandlePath = std::move(Path);
        TakeKeptHead();
        return;
      }
      CloseHandle();
    }
    // No write permission for anybody is the read-only attribute (root could write all the same).
    if (StatResolved(FileName(), Path, Info) && (Info.st_mode & 0222) == 0)
      SetFileOptions(TKVRFileOptions(FileOptions()).Include(foReadOnly));
    if (!OpenHandleRetrying(FileOptions(), false, Path)) {
      if (FileOptions().Contains(foReadOnly)) FileManager()->CannotOpenFileError(FileName(), LastErrorText());
      SetFileOptions(TKVRFileOptions(FileOptions()).Include(foReadOnly));
      if (!OpenHandleRetrying(FileOptions(), false, Path))
        FileManager()->CannotOpenFileError(FileName(), LastErrorText());
    }
  }
}

void TKVROSFile::Close(bool ForceClose) {
  TKVRCriticalSectionLock Guard(FileSection());
  // Counted before the base drops the in-process locks: a descriptor holding system locks is closed.
  const bool Unlocked = !ForceClose && UseCount() == 1 && NumLocks() == 0;
  TKVRFile::Close(ForceClose);
  if (UseCount() != 0 || FHandle < 0) return;
  if (ForceClose || !LockableUnderExclusiveAccess()) {
    if (Unlocked && !FParked && ParkHandle()) return;
    if (!CloseHandle()) RaisePlatformError();
  }
}

void TKVROSFile::Rename(const std::u16string& NewFileName) {
  TKVRCriticalSectionLock Guard(FileSection());
  // A file in memory is put on disk first: it moves there as any other.
  if (FDeferred && !MakeDeferred()) FileManager()->CannotCreateFileError(FileName(), LastErrorText());
  CloseHandle();
  const std::string From = ResolveFileName(FileName());
  const std::string To = ResolveFileName(NewFileName);
  struct stat Info;
  struct stat Source;
  // A name that exists in another case is the same name here: it is not replaced either (unless it is
  // the file itself, being renamed to another case).
  const bool Taken = lstat(To.c_str(), &Info) == 0 &&
                     !(lstat(From.c_str(), &Source) == 0 && Source.st_ino == Info.st_ino && Source.st_dev == Info.st_dev);
  const std::string Target = Taken ? To : Utf16ToUtf8(NewFileName);
  if (Taken) {
    OSSetLastError(EEXIST);
  } else if (renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, Target.c_str(), RENAME_NOREPLACE) == 0) {
    TKVRFile::Rename(NewFileName);
    return;
  } else if ((errno == EINVAL || errno == ENOSYS) && From != Target) {
    // A file system without the no-replace rename: a hard link refuses an existing name just as well.
    if (link(From.c_str(), Target.c_str()) == 0) {
      unlink(From.c_str());
      TKVRFile::Rename(NewFileName);
      return;
    }
  }
  FileManager()->CannotRenameFileError(FileName(), NewFileName, LastErrorText());
}

void TKVROSFile::Delete() {
  TKVRCriticalSectionLock Guard(FileSection());
  const bool OnlyInMemory = FDeferred;
  // A mapping kept past the delete would keep the file's space until it is pushed out.
  UnmapHead();
  CloseHandle();
  if (OnlyInMemory) return;
  ForgetKeptHead(FileName());
  // The name as given first: only a name not there exactly is looked up ignoring case.
  if (unlink(Utf16ToUtf8(FileName()).c_str()) != 0 && (errno != ENOENT || unlink(ResolveFileName(FileName()).c_str()) != 0))
    FileManager()->CannotDeleteFileError(FileName(), LastErrorText());
}

void TKVROSFile::Flush(bool) {
  TKVRCriticalSectionLock Guard(FileSection());
  // The data and what reading it back needs (the size among it); times need no extra disk write.
  if (FHandle >= 0 && fdatasync(FHandle) != 0) RaisePlatformError();
}

int32_t TKVROSFile::Read(int64_t Offset, int32_t Count, TKVRBytes& Buffer, int32_t BufferOffset) {
  return Read(Offset, Count, Buffer.data() + BufferOffset);
}

int32_t TKVROSFile::Read(int64_t Offset, int32_t Count, void* Buffer) {
  TKVRCriticalSectionLock Guard(FileSection());
  if (FDeferred && Offset >= 0) {
    const int64_t Size = static_cast<int64_t>(FImage.size());
    const int32_t Done = Offset >= Size ? 0 : static_cast<int32_t>(std::min<int64_t>(Count, Size - Offset));
    if (Done > 0) std::memcpy(Buffer, FImage.data() + Offset, static_cast<size_t>(Done));
    return Done;
  }
  if (FHandle < 0 || Offset < 0) {
    OSSetLastError(FHandle < 0 ? EBADF : EINVAL);
    return -1;
  }
  // A header read maps the head first: a shared file's change checks compare through the mapping
  // anyway, and kept past the close it serves the next open's header read as well.
  if (Offset == 0 && Count <= KVRMappedHeaderRead && FHead.load() == nullptr && FileOptions().Contains(foLockable))
    MapHead(Count);
  // Bytes of the head mapping inside the file as opened: the page cache a read would copy, without
  // the system call (a table's header is read at every open). FHead changes only inside the section.
  if (const uint8_t* Head = FHead.load(); Head != nullptr && Count > 0 && Offset + Count <= FOpenedSize &&
                                          Offset + Count <= static_cast<int64_t>(FHeadSize)) {
    std::memcpy(Buffer, Head + Offset, static_cast<size_t>(Count));
    return Count;
  }
  int32_t Done = 0;
  while (Done < Count) {
    const ssize_t Got = pread(FHandle, static_cast<uint8_t*>(Buffer) + Done, static_cast<size_t>(Count - Done), Offset + Done);
    if (Got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (Got == 0) break;
    Done += static_cast<int32_t>(Got);
  }
  return Done;
}

int32_t TKVROSFile::Write(int64_t Offset, int32_t Count, const TKVRBytes& Buffer, int32_t BufferOffset) {
  return Write(Offset, Count, Buffer.data() + BufferOffset);
}

bool TKVROSFile::WriteInPlace(int64_t Offset, int32_t Count, int32_t Piece, TKVRInPlaceFill Fill, void* Context) {
  TKVRCriticalSectionLock Guard(FileSection());
  if (!FDeferred || Offset < 0 || Count < 1 || Piece < 1 || Count % Piece != 0 || Offset + Count > FMemoryLimit)
    return false;
  const auto End = static_cast<size_t>(Offset + Count);
  // Only a gap before Offset is zeroed: Fill stores every byte of its pieces. One move at most.
  MakeImageRoom(End);
  GrowImage(static_cast<size_t>(Offset));
  const size_t Unset = FImage.size();
  GrowImageUnset(End);
  int32_t I = 0;
  try {
    for (; I < Count / Piece; ++I) Fill(Context, I, FImage.data() + Offset + static_cast<int64_t>(I) * Piece);
  } catch (...) {
    // The pieces a failed fill did not store read as zeros, as a grown file's bytes do.
    const size_t From = std::max(Unset, static_cast<size_t>(Offset + static_cast<int64_t>(I) * Piece));
    if (End > From) std::memset(FImage.data() + From, 0, End - From);
    throw;
  }
  clock_gettime(CLOCK_REALTIME, &FImageModified);
  return true;
}

const uint8_t* TKVROSFile::BytesInMemory(int64_t Offset, int32_t& Count) {
  TKVRCriticalSectionLock Guard(FileSection());
  const auto Size = static_cast<int64_t>(FImage.size());
  if (!FDeferred || Offset < 0 || Count < 1 || Offset >= Size) return nullptr;
  Count = static_cast<int32_t>(std::min<int64_t>(Count, Size - Offset));
  return FImage.data() + Offset;
}

uint8_t* TKVROSFile::RoomInPlace(int64_t Offset, int32_t& Count) {
  TKVRCriticalSectionLock Guard(FileSection());
  if (!FDeferred || Count < 1 || Offset != static_cast<int64_t>(FImage.size())) return nullptr;
  const int64_t Room =
      std::min({static_cast<int64_t>(Count), static_cast<int64_t>(FImage.capacity()) - Offset, FMemoryLimit - Offset});
  if (Room < 1) return nullptr;
  // The bytes past the image's size are its own storage: WriteInPlace grows the size over them
  // without setting them (TKVRUnsetAllocator), so a Fill finds them as stored here.
  Count = static_cast<int32_t>(Room);
  return FImage.data() + Offset;
}

void TKVROSFile::ReserveMemory(int64_t Bytes) {
  TKVRCriticalSectionLock Guard(FileSection());
  if (!FDeferred || Bytes > FMemoryLimit || Bytes <= static_cast<int64_t>(FImage.capacity())) return;
  try {
    ReserveImage(static_cast<size_t>(Bytes));
  } catch (const std::bad_alloc&) {
    // Then the image grows as it is written.
  }
}

int32_t TKVROSFile::Write(int64_t Offset, int32_t Count, const void* Buffer) {
  TKVRCriticalSectionLock Guard(FileSection());
  if (FDeferred && Offset >= 0) {
    const int64_t End = Offset + Count;
    if (End <= FMemoryLimit) {
      const auto* Bytes = static_cast<const uint8_t*>(Buffer);
      // A gap reads as zeros, as a hole in a file does; bytes past the end are appended, not zeroed first.
      MakeImageRoom(static_cast<size_t>(End));
      GrowImage(static_cast<size_t>(Offset));
      const int64_t Inside = std::min<int64_t>(Count, static_cast<int64_t>(FImage.size()) - Offset);
      if (Inside > 0) std::memcpy(FImage.data() + Offset, Bytes, static_cast<size_t>(Inside));
      if (Inside < Count) {
        const size_t At = FImage.size();
        GrowImageUnset(At + static_cast<size_t>(Count - Inside));
        std::memcpy(FImage.data() + At, Bytes + Inside, static_cast<size_t>(Count - Inside));
      }
      clock_gettime(CLOCK_REALTIME, &FImageModified);
      return Count;
    }
    if (!MakeDeferred()) return -1;
  }
  if (FHandle < 0 || Offset < 0) {
    OSSetLastError(FHandle < 0 ? EBADF : EINVAL);
    return -1;
  }
  int32_t Done = 0;
  while (Done < Count) {
    const ssize_t Put =
        pwrite(FHandle, static_cast<const uint8_t*>(Buffer) + Done, static_cast<size_t>(Count - Done), Offset + Done);
    if (Put < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (Put == 0) {
      OSSetLastError(ENOSPC);
      return -1;
    }
    Done += static_cast<int32_t>(Put);
  }
  return Done;
}

namespace {

// File systems whose shared mappings and pwrite share one page cache on this machine, so a mapping
// shows another process's write as soon as it returns. Network file systems are left out: a writer
// on another machine would not show.
bool LocalPageCache(int Handle) {
  struct statfs Info;
  if (fstatfs(Handle, &Info) != 0) return false;
  switch (static_cast<unsigned long>(Info.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

// The devices that hold a mapped head now, each with its count of mappings. A mapping keeps its file
// system mounted, so while a device has one, its number names the same (local) file system and the
// next file on it needs no look at the file system's type.
struct TMappedDevice {
  dev_t Device;
  int32_t Mappings;
};
std::mutex& MappedDevicesSection() {
  static std::mutex Section;
  return Section;
}
std::vector<TMappedDevice>& MappedDevices() {
  static std::vector<TMappedDevice> Devices;
  return Devices;
}

bool DeviceHasMapping(dev_t Device) {
  std::lock_guard<std::mutex> Guard(MappedDevicesSection());
  for (const TMappedDevice& Entry : MappedDevices())
    if (Entry.Device == Device) return true;
  return false;
}

// The caller holds MappedDevicesSection.
void CountDeviceMappingLocked(dev_t Device, int32_t Change) {
  std::vector<TMappedDevice>& Devices = MappedDevices();
  for (size_t I = 0; I < Devices.size(); ++I) {
    if (Devices[I].Device != Device) continue;
    Devices[I].Mappings += Change;
    if (Devices[I].Mappings <= 0) Devices.erase(Devices.begin() + static_cast<std::ptrdiff_t>(I));
    return;
  }
  if (Change > 0) Devices.push_back({Device, Change});
}

// Who reads a mapped head now, one slot per thread: a thread names the file in its own slot before it
// looks at the mapping and clears it after, and UnmapHead waits until no other thread's slot names
// the file. Where the kernel offers an expedited membarrier, UnmapHead makes every thread pass a full
// barrier at once, so the reader's own stores need no locked instruction; elsewhere the reader's
// naming store is sequentially consistent (one locked instruction instead of a shared count's two).
struct THeadReadSlot {
  std::atomic<const void*> Reading{nullptr};
};
thread_local THeadReadSlot HeadReadSlotOfThread;
// 0 not yet listed; 1 listed, the unmap's membarrier orders its stores; 2 listed, its own naming
// store must; 3 taken off the list by the thread's exit (no more comparisons outside the section).
thread_local uint8_t HeadReadSlotState = 0;

struct THeadReadSlots {
  std::mutex Section;
  std::vector<THeadReadSlot*> Slots;
  // Slots.size(), also read outside the section.
  std::atomic<int32_t> Listed{0};
  bool Decided = false;
  bool Expedited = false;
};
// Never freed: threads may end after the statics are gone.
THeadReadSlots& HeadReadSlots() {
  static THeadReadSlots* Slots = new THeadReadSlots;
  return *Slots;
}

long HeadMembarrier(int Command) { return syscall(__NR_membarrier, Command, 0, 0); }

struct THeadReadSlotListing {
  ~THeadReadSlotListing() {
    THeadReadSlots& All = HeadReadSlots();
    std::lock_guard<std::mutex> Guard(All.Section);
    std::erase(All.Slots, &HeadReadSlotOfThread);
    All.Listed.store(static_cast<int32_t>(All.Slots.size()));
    HeadReadSlotState = 3;
  }
};

bool HeadMembarrierUsable() {
  return HeadMembarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0 &&
         HeadMembarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0;
}

// A forked child has only the forking thread, and the kernel does not carry the membarrier
// registration over: the list keeps that thread alone and the choice is made again.
void HeadReadSlotsBeforeFork() { HeadReadSlots().Section.lock(); }
void HeadReadSlotsAfterForkInParent() { HeadReadSlots().Section.unlock(); }
void HeadReadSlotsAfterForkInChild() {
  THeadReadSlots& All = HeadReadSlots();
  All.Slots.clear();
  if (HeadReadSlotState == 1 || HeadReadSlotState == 2) All.Slots.push_back(&HeadReadSlotOfThread);
  All.Listed.store(static_cast<int32_t>(All.Slots.size()));
  if (All.Expedited) All.Expedited = HeadMembarrierUsable();
  if (HeadReadSlotState == 1 && !All.Expedited) HeadReadSlotState = 2;
  All.Section.unlock();
}

void ListHeadReadSlot() {
  thread_local THeadReadSlotListing Listing;
  THeadReadSlots& All = HeadReadSlots();
  std::lock_guard<std::mutex> Guard(All.Section);
  if (!All.Decided) {
    All.Decided = true;
    All.Expedited = HeadMembarrierUsable();
    pthread_atfork(HeadReadSlotsBeforeFork, HeadReadSlotsAfterForkInParent, HeadReadSlotsAfterForkInChild);
  }
  All.Slots.push_back(&HeadReadSlotOfThread);
  All.Listed.store(static_cast<int32_t>(All.Slots.size()));
  HeadReadSlotState = All.Expedited ? 1 : 2;
}

// The cases of naming File in the thread's slot other than a listed slot under membarrier: false,
// nothing named, once the thread is ending.
__attribute__((noinline)) bool NameInHeadReadSlot(const void* File) {
  if (HeadReadSlotState == 0) ListHeadReadSlot();
  if (HeadReadSlotState == 1) {
    HeadReadSlotOfThread.Reading.store(File, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return true;
  }
  if (HeadReadSlotState != 2) return false;
  HeadReadSlotOfThread.Reading.store(File, std::memory_order_seq_cst);
  return true;
}

// After File's mapping was cleared: returns once no other thread can still read the old one. A thread
// listed after this look found the mapping cleared, as the list's section orders the two.
void WaitOutHeadReaders(const void* File) {
  THeadReadSlots& All = HeadReadSlots();
  const bool OwnListed = HeadReadSlotState == 1 || HeadReadSlotState == 2;
  // No slot but this thread's: a thread listed after this look reads the cleared mapping, since its
  // listing store comes before its look at the mapping and both sides are sequentially consistent.
  if (All.Listed.load() <= (OwnListed ? 1 : 0)) return;
  std::lock_guard<std::mutex> Guard(All.Section);
  const THeadReadSlot* Own = OwnListed ? &HeadReadSlotOfThread : nullptr;
  bool Others = false;
  for (const THeadReadSlot* Slot : All.Slots) Others = Others || Slot != Own;
  if (!Others) return;
  // Registered at the decision and tried once then, so it does not fail now.
  if (All.Expedited) HeadMembarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  for (const THeadReadSlot* Slot : All.Slots)
    if (Slot != Own)
      while (Slot->Reading.load(std::memory_order_acquire) == File) std::this_thread::yield();
}

void CountDeviceMapping(dev_t Device, int32_t Change) {
  std::lock_guard<std::mutex> Guard(MappedDevicesSection());
  CountDeviceMappingLocked(Device, Change);
}

// Head mappings whose descriptors closed, kept for the next open of the same file (device and inode)
// in this process: a program of many small statements opens and closes the same tables at each, and
// mapping a head again costs two system calls, its page faults and a TLB flush. Each stays counted
// on its device. A kept mapping holds its file's inode, so no other file takes its number meanwhile;
// it holds no share or lock (see MapHead). Guarded by MappedDevicesSection; plain data, so that files
// closed while the process exits find it whole.
struct TKeptHead {
  dev_t Device;
  ino_t Inode;
  const uint8_t* Head;
  size_t Size;
  uint64_t Used;
  // Seconds of the monotonic clock when it was kept.
  int64_t KeptAt;
};
TKeptHead KeptHeads[KVRKeptHeadCount];
int32_t KeptHeadsInUse = 0;
uint64_t KeptHeadsClock = 0;

// The caller holds MappedDevicesSection; the entry is not in the list (any more).
void UnmapKeptLocked(const TKeptHead& Entry) {
  munmap(const_cast<uint8_t*>(Entry.Head), Entry.Size);
  CountDeviceMappingLocked(Entry.Device, -1);
}

// Removes the kept mapping of the file from the list; false when there is none.
bool TakeKeptHeadOf(dev_t Device, ino_t Inode, TKeptHead& Found) {
  for (int32_t I = 0; I < KeptHeadsInUse; ++I) {
    if (KeptHeads[I].Device != Device || KeptHeads[I].Inode != Inode) continue;
    Found = KeptHeads[I];
    KeptHeads[I] = KeptHeads[--KeptHeadsInUse];
    return true;
  }
  return false;
}

// The system's page size, asked once.
int64_t PageSize() {
  static const int64_t Size = static_cast<int64_t>(sysconf(_SC_PAGESIZE));
  return Size;
}

int64_t MonotonicSeconds() {
  timespec Now{};
  clock_gettime(CLOCK_MONOTONIC, &Now);
  return Now.tv_sec;
}

void KeepHeadOf(const TKeptHead& Entry) {
  std::lock_guard<std::mutex> Guard(MappedDevicesSection());
  // A file deleted or replaced by another process keeps its space while a mapping holds it: one not
  // taken again for a while goes. Two opens of one file in this process each made one: the newer one
  // stays. One pass does both.
  const int64_t Now = MonotonicSeconds();
  for (int32_t I = KeptHeadsInUse - 1; I >= 0; --I) {
    const TKeptHead& Kept = KeptHeads[I];
    if (Now - Kept.KeptAt < KVRKeptHeadSeconds && (Kept.Device != Entry.Device || Kept.Inode != Entry.Inode))
      continue;
    UnmapKeptLocked(Kept);
    KeptHeads[I] = KeptHeads[--KeptHeadsInUse];
  }
  if (KeptHeadsInUse == KVRKeptHeadCount) {
    int32_t Oldest = 0;
    for (int32_t I = 1; I < KeptHeadsInUse; ++I)
      if (KeptHeads[I].Used < KeptHeads[Oldest].Used) Oldest = I;
    UnmapKeptLocked(KeptHeads[Oldest]);
    KeptHeads[Oldest] = KeptHeads[--KeptHeadsInUse];
  }
  KeptHeads[KeptHeadsInUse] = Entry;
  KeptHeads[KeptHeadsInUse].KeptAt = Now;
  KeptHeads[KeptHeadsInUse++].Used = ++KeptHeadsClock;
}

bool AnyKeptHeads() {
  std::lock_guard<std::mutex> Guard(MappedDevicesSection());
  return KeptHeadsInUse > 0;
}

// A description of Handle's file of its own, read-only; -1 when the system offers none.
int OwnDescriptionOf(int Handle) {
  char Link[32];
  std::snprintf(Link, sizeof Link, "/proc/self/fd/%d", Handle);
  return open(Link, O_RDONLY | O_CLOEXEC);
}

}  // namespace

void TKVROSFile::TakeKeptHead() {
  if (FHead.load() != nullptr || FOpenedSize < 0 || FileOptions().Contains(foNoBuffering)) return;
  TKeptHead Found;
  {
    std::lock_guard<std::mutex> Guard(MappedDevicesSection());
    if (!TakeKeptHeadOf(FOpenedDevice, FOpenedInode, Found)) return;
    // Cut since so that a page of the mapping lies wholly past the end, where reading it faults (a
    // fresh mapping never has such a page either).
    const int64_t Page = PageSize();
    if (FOpenedSize <= static_cast<int64_t>(Found.Size) - Page) {
      UnmapKeptLocked(Found);
      return;
    }
  }
  FHeadDevice = Found.Device;
  FHeadInode = Found.Inode;
  FHeadKeepable = true;
  FHeadSize = Found.Size;
  FHead.store(Found.Head);
}

void TKVROSFile::ForgetKeptHead(const std::u16string& Name) {
  if (!AnyKeptHeads()) return;
  struct stat Info;
  std::string Path;
  if (!StatResolved(Name, Path, Info)) return;
  std::lock_guard<std::mutex> Guard(MappedDevicesSection());
  TKeptHead Found;
  if (TakeKeptHeadOf(Info.st_dev, Info.st_ino, Found)) UnmapKeptLocked(Found);
}

bool TKVROSFile::MapHead(int32_t Count) {
  if (FHead.load() != nullptr && FHeadSize >= static_cast<size_t>(Count)) return true;
  if (FHeadRefused || FHandle < 0 || Count <= 0) return false;
  if (FileOptions().Contains(foNoBuffering)) {
    FHeadRefused = true;
    return false;
  }
  struct stat Info;
  // Reading a mapped page that lies wholly past the end of the file faults; a short file is read.
  // The status taken at the open serves while nothing here has cut the file since.
  if (FOpenedSize >= Count) {
    Info.st_size = FOpenedSize;
    Info.st_dev = FOpenedDevice;
    Info.st_ino = FOpenedInode;
  } else if (fstat(FHandle, &Info) != 0 || Info.st_size < Count) {
    return false;
  }
  if (!DeviceHasMapping(Info.st_dev) && !LocalPageCache(FHandle)) {
    FHeadRefused = true;
    return false;
  }
  UnmapHead();
  const size_t Page = static_cast<size_t>(PageSize());
  const size_t Size = (static_cast<size_t>(Count) + Page - 1) / Page * Page;
  // A mapping keeps the description it was made from alive past the descriptor's close, and with it
  // that description's flock share, which would refuse other processes' exclusive opens. Made from a
  // read-only description of its own, which never holds a share or lock, it may outlive the
  // descriptor; made from the descriptor itself, it goes when the descriptor closes.
  const int Own = OwnDescriptionOf(FHandle);
  void* Made = mmap(nullptr, Size, PROT_READ, MAP_SHARED, Own >= 0 ? Own : FHandle, 0);
  if (Own >= 0) close(Own);
  if (Made == MAP_FAILED) {
    FHeadRefused = true;
    return false;
  }
  CountDeviceMapping(Info.st_dev, 1);
  FHeadDevice = Info.st_dev;
  FHeadInode = Info.st_ino;
  FHeadKeepable = Own >= 0;
  // The size first: a comparison that finds the mapping reads it after the mapping.
  FHeadSize = Size;
  FHead.store(static_cast<const uint8_t*>(Made));
  return true;
}

void TKVROSFile::UnmapHead(bool Keep) {
  const uint8_t* Head = FHead.load();
  if (Head == nullptr) return;
  FHead.store(nullptr);
  // A comparison that named this file before the store may still read the pages; one after it finds
  // no mapping. Each takes a few hundred instructions, so the wait is short.
  WaitOutHeadReaders(this);
  if (Keep && FHeadKeepable) {
    KeepHeadOf({FHeadDevice, FHeadInode, Head, FHeadSize, 0, 0});
  } else {
    munmap(const_cast<uint8_t*>(Head), FHeadSize);
    CountDeviceMapping(FHeadDevice, -1);
  }
  FHeadSize = 0;
  FHeadKeepable = false;
}

bool TKVROSFile::HeadEquals(const void* Expected, int32_t Count) {
  if (Count <= 0) return false;
  THeadReadSlot& Slot = HeadReadSlotOfThread;
  if (HeadReadSlotState == 1) {
    Slot.Reading.store(this, std::memory_order_relaxed);
    // Keeps the compiler from reading the mapping before the slot names it; the processor's side is
    // UnmapHead's membarrier.
    std::atomic_signal_fence(std::memory_order_seq_cst);
  } else if (!NameInHeadReadSlot(this)) {
    return HeadEqualsInSection(Expected, Count);
  }
  const uint8_t* Head = FHead.load(std::memory_order_seq_cst);
  if (Head != nullptr && FHeadSize >= static_cast<size_t>(Count)) {
    const bool Equal = std::memcmp(Head, Expected, static_cast<size_t>(Count)) == 0;
    Slot.Reading.store(nullptr, std::memory_order_release);
    return Equal;
  }
  Slot.Reading.store(nullptr, std::memory_order_release);
  return HeadEqualsInSection(Expected, Count);
}

__attribute__((noinline)) bool TKVROSFile::HeadEqualsInSection(const void* Expected, int32_t Count) {
  TKVRCriticalSectionLock Guard(FileSection());
  if (FDeferred)
    return Count > 0 && FImage.size() >= static_cast<size_t>(Count) && std::memcmp(FImage.data(), Expected, static_cast<size_t>(Count)) == 0;
  if (!MapHead(Count)) return false;
  return std::memcmp(FHead.load(), Expected, static_cast<size_t>(Count)) == 0;
}

TKVROSFile::TLockTarget TKVROSFile::LockTarget() {
  TKVRCriticalSectionLock Guard(FileSection());
  return {FHandle, FHandleWritable, FDeferred};
}

int TKVROSFile::SystemLock(const TLockTarget& Target, int64_t Offset, int64_t Length, bool Locking) {
  // Nobody else can open a deferred file: its in-process locks are all there is.
  if (Target.Deferred) return 0;
  if (Target.Handle < 0) return -1;
  struct flock Range {};
  // The kernel refuses write locks on a read-only descriptor; such a file is only read by this process.
  Range.l_type = !Locking ? F_UNLCK : Target.Writable ? F_WRLCK : F_RDLCK;
  Range.l_whence = SEEK_SET;
  Range.l_start = Offset;
  Range.l_len = Length;
  return fcntl(Target.Handle, F_OFD_SETLK, &Range) == 0 ? 0 : errno;
}

void TKVROSFile::ReleaseSystemLock(void* Context, int64_t Offset, int64_t Length) {
  if (const int Code = SystemLock(*static_cast<const TLockTarget*>(Context), Offset, Length, false); Code > 0) {
    OSSetLastError(Code);
    RaisePlatformError();
  }
}

bool TKVROSFile::TakeSystemLock(int64_t Offset, int64_t Length, bool ByteRun) {
  int Code = SystemLock(LockTarget(), Offset, Length, true);
  if (Code == 0) return true;
  if (Code < 0) Code = EBADF;
  if (ByteRun)
    TKVRFile::UnlockByteRun(Offset, static_cast<int32_t>(Length));
  else
    TKVRFile::Unlock(Offset, Length);
  if (Code == EAGAIN || Code == EACCES) return false;
  OSSetLastError(Code);
  RaisePlatformError();
}

bool TKVROSFile::Lock(int64_t Offset, int64_t LockLength) {
  if (FileManager()->ExclusiveFileAccess()) return TKVRFile::Lock(Offset, LockLength);
  // A length of 0 would lock to the end of the file and beyond, which nobody asks for.
  if (LockLength < 1) return false;
  // The in-process table first: sessions of this process share the descriptor, whose locks never
  // conflict with each other.
  if (!TKVRFile::Lock(Offset, LockLength)) return false;
  return TakeSystemLock(Offset, LockLength, false);
}

// The system's lock goes inside the table's section, before the entry: until the entry is gone no
// other session of this process can take the range again and have its fresh lock released here. The
// descriptor is read first, since the file's section is never taken inside the lock section.
bool TKVROSFile::Unlock(int64_t Offset, int64_t LockLength) {
  if (FileManager()->ExclusiveFileAccess()) return TKVRFile::Unlock(Offset, LockLength);
  TLockTarget Target = LockTarget();
  return UnlockReleasing(Offset, ReleaseSystemLock, &Target);
}

bool TKVROSFile::UnlockByteRun(int64_t Offset, int32_t Count) {
  if (FileManager()->ExclusiveFileAccess()) return TKVRFile::UnlockByteRun(Offset, Count);
  TLockTarget Target = LockTarget();
  return UnlockByteRunReleasing(Offset, Count, ReleaseSystemLock, &Target);
}

bool TKVROSFile::LockByteRun(int64_t Offset, int32_t Count) {
  if (FileManager()->ExclusiveFileAccess()) return TKVRFile::LockByteRun(Offset, Count);
  // As in Lock: the in-process table first, then the system's lock of the whole run.
  if (!TKVRFile::LockByteRun(Offset, Count)) return false;
  return TakeSystemLock(Offset, Count, true);
}

// ---- TKVROSFileManager ----

TKVROSFileManager::~TKVROSFileManager() {
  try {
    Reset();
  } catch (...) {
    // A destructor cannot report; every file object is freed all the same.
  }
}

bool TKVROSFileManager::DefaultVirtualOnly() { return false; }

bool TKVROSFileManager::DefaultCaseInsensitive() { return true; }

std::unique_ptr<TKVRFile> TKVROSFileManager::CreateFileObject(const std::u16string& FileName,
                                                              TKVRFileOptions Options) {
  return std::make_unique<TKVROSFile>(this, FileName, Options);
}

void TKVROSFileManager::GetFileNames(std::u16string_view Mask, bool IncludeExtensions, TKVRStringsList& FileNames) {
  const size_t Slash = Mask.rfind(u'/');
  const std::u16string Folder = Slash == std::u16string_view::npos ? u"." : std::u16string(Mask.substr(0, Slash + 1));
  std::u16string Pattern(Slash == std::u16string_view::npos ? Mask : Mask.substr(Slash + 1));
  if (Pattern == u"*.*") Pattern = u"*";  // every name, with or without an extension
  const std::string Path = ResolveFileName(Folder);
  DIR* Dir = opendir(Path.c_str());
  if (Dir == nullptr) return;
  std::vector<std::u16string> Names;
  while (const dirent* Entry = readdir(Dir)) {
    const std::string Name = Entry->d_name;
    if (Name == "." || Name == "..") continue;
    struct stat Info;
    if (!StatPath(JoinPath(Path, Name), Info) || S_ISDIR(Info.st_mode)) continue;
    std::u16string Text = Utf8ToUtf16(Name);
    if (MatchesMask(Text, Pattern, 0, false)) Names.push_back(std::move(Text));
  }
  closedir(Dir);
  std::sort(Names.begin(), Names.end(),
            [](const std::u16string& A, const std::u16string& B) { return CompareTextNoLocale(A, B) < 0; });
  for (const std::u16string& Name : Names) FileNames.Add(IncludeExtensions ? Name : RemoveFileExtension(Name, u""));
}

bool TKVROSFileManager::FileExists(std::u16string_view Value, TKVRFileOptions) {
  struct stat Info;
  std::string Path;
  return StatResolved(Value, Path, Info);
}

int64_t TKVROSFileManager::FileCreation(std::u16string_view Value, TKVRFileOptions) {
  const std::string Path = ResolveFileName(Value);
  struct stat Info;
  if (!StatPath(Path, Info) || S_ISDIR(Info.st_mode)) return 0;
  return CreatedStamp(-1, Path);
}

int64_t TKVROSFileManager::FileModification(std::u16string_view Value, TKVRFileOptions) {
  struct stat Info;
  if (!StatPath(ResolveFileName(Value), Info) || S_ISDIR(Info.st_mode)) return 0;
  return LocalTimeStamp(Info.st_mtim);
}

int64_t TKVROSFileManager::FileSize(std::u16string_view Value, TKVRFileOptions) {
  struct stat Info;
  if (!StatPath(ResolveFileName(Value), Info) || S_ISDIR(Info.st_mode)) return 0;
  return Info.st_size;
}

bool TKVROSFileManager::PathExists(std::u16string_view Value) {
  struct stat Info;
  return StatPath(ResolveFileName(Value), Info) && S_ISDIR(Info.st_mode);
}

bool TKVROSFileManager::CreatePath(std::u16string_view Value) {
  if (Value.empty()) return true;
  const std::u16string Path = RemoveTrailingBackslash(Value);
  if (PathExists(Path)) return true;
  const std::u16string Parent = ExtractBeforeLastBackslash(Path);
  if (Parent == Path) return true;
  if (!CreatePath(Parent.empty() ? u"/" : Parent)) return false;
  // The parent may exist in another case: the new folder goes into the one that is there.
  const std::string Folder = Parent.empty() ? std::string("/") : ResolveFileName(Parent);
  const std::string Target = JoinPath(Folder, Utf16ToUtf8(ExtractAfterLastBackslash(Path)));
  return mkdir(Target.c_str(), 0777) == 0 || (errno == EEXIST && PathExists(Path));
}

bool TKVROSFileManager::DeletePath(std::u16string_view Value) {
  if (Value.empty()) return true;
  return rmdir(ResolveFileName(RemoveTrailingBackslash(Value)).c_str()) == 0;
}

}  // namespace kvr
