// Operating-system files: a file of the file system behind one descriptor, and the manager whose names
// are paths and which also tests, creates and removes folders. Files are shared with other processes
// unless the manager has exclusive file access; processes coordinate through byte-range locks.
// Threads: every operation on a descriptor runs inside the file's section; the manager's file-system
// queries take no lock.
//
// Sharing between processes: every descriptor holds a non-waiting flock() share, exclusive for
// foExclusive openings (and lockable files under exclusive access), shared otherwise, so an exclusive
// opener and any other opener of the same file refuse each other. Byte-range locks are open-file-
// description locks (F_OFD_SETLK) on the descriptor beside the file's in-process lock table, so two
// sessions of one process conflict exactly as two processes do. File names compare without regard to
// case: a name that is not there exactly is looked up in its folder ignoring case. Files are created
// with mode 0600 (a new name by an exclusive create) and never opened through a symbolic link.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/kvrfilemgr.h"

namespace kvr {

// Head mappings the process keeps after their descriptors closed, for the next open of each file.
constexpr int32_t KVRKeptHeadCount = 64;
// A kept mapping not taken again within this many seconds is unmapped at the next close.
constexpr int64_t KVRKeptHeadSeconds = 30;
// A read at the start of a lockable file of at most this many bytes is a header read: it maps the head.
constexpr int32_t KVRMappedHeaderRead = 16384;

// Descriptors of shared lockable files the process keeps between their uses (see TKVROSFile), at most
// this many, and never more than an eighth of the process's limit of open files.
constexpr int32_t KVRParkedHandleCount = 128;

// Bytes of a deferred file's image. Growing leaves the new bytes unset (a write in place stores every
// byte itself); every other growth zeroes them as it grows (TKVROSFile::GrowImage).
template <typename T>
struct TKVRUnsetAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = TKVRUnsetAllocator<U>;
  };
  TKVRUnsetAllocator() = default;
  template <typename U>
  TKVRUnsetAllocator(const TKVRUnsetAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* At) noexcept {
    ::new (static_cast<void*>(At)) U;
  }
};
using TKVRImageBytes = std::vector<uint8_t, TKVRUnsetAllocator<uint8_t>>;

// One file of the file system. The descriptor is opened by CreateNew or Open when the file has no users
// and no descriptor, and closed at the last close, except that a lockable file of a manager with
// exclusive access keeps it until it is closed forcibly, renamed or deleted. A shared lockable file
// opened writable by its exact name and holding no byte-range lock is parked at its last close
// instead: its flock share is given back (so other processes see it closed, and their exclusive
// opens succeed) and the descriptor kept. The next open takes the descriptor back only while the name
// still names the same file (device and inode, by one lstat), with the same options, and the share
// can be taken again; otherwise the descriptor is closed and the file opened anew. A parked file
// counts as closed (HandleOpen is false) and stays listed by its manager.
class TKVROSFile : public TKVRFile {
 public:
  TKVROSFile(TKVRFileManager* Owner, std::u16string AFileName, TKVRFileOptions AOptions);
  // Closes a descriptor still open, dropping a failure.
  ~TKVROSFile() override;

  // Whether the file's storage is open now: a descriptor, or the contents of a deferred file.
  bool HandleOpen();
  // Whether the file lives in memory only (see SetMemoryLimit).
  bool Deferred();
  // A temporary exclusive file created with foDeferCreate is not made on disk at its creation: its
  // contents stay in memory while they hold at most Bytes, and the first write or resize past that
  // makes the file (exclusively, as a creation would) and writes them there. Nobody else can open
  // such a file, so nothing outside the process sees a difference; deleting it unmade touches no disk.
  void SetMemoryLimit(int64_t Bytes) override;

  // The size of the open file (of the named file when none is open, 0 when it is missing). A failure
  // raises the platform error.
  int64_t GetFileSize() override;
  // Ends the open file at Value bytes; a failure raises the platform error.
  void SetFileSize(int64_t Value) override;
  // Birth (or, where the file system keeps none, last status change) and last write, as local engine
  // time stamps; 0 when unknown.
  int64_t GetFileCreated() override;
  int64_t GetFileModified() override;
  // Creates the file (replacing one of that name) with the file's options plus foCreate, or, when the
  // descriptor is still open, empties it. A refusal raises "Cannot create file ..." (600).
  std::unique_ptr<TKVRFileStream> CreateNew() override;
  // Opens the existing file; a file without write permission, or one that cannot be opened for writing,
  // is opened read-only and foReadOnly joins the options. A refusal raises "Cannot open file ..." (600).
  std::unique_ptr<TKVRFileStream> Open() override;
  // The base Close, then the descriptor is closed as the class comment says. A failed close raises the
  // platform error; the descriptor counts as closed either way.
  void Close(bool ForceClose) override;
  // Closes the descriptor and moves the file; an existing file of the new name is never replaced.
  // A refusal raises "Cannot rename the file ..." (600).
  void Rename(const std::u16string& NewFileName) override;
  // Closes the descriptor and removes the file; a refusal raises "Cannot delete the file ..." (600).
  void Delete() override;
  // Forces the file's data to the disk; CheckAge is not used. A failure raises the platform error.
  void Flush(bool CheckAge) override;
  // Bytes transferred (short only at the end of the file when reading), or -1 with the OS error set.
  int32_t Read(int64_t Offset, int32_t Count, TKVRBytes& Buffer, int32_t BufferOffset) override;
  int32_t Read(int64_t Offset, int32_t Count, void* Buffer) override;
  int32_t Write(int64_t Offset, int32_t Count, const TKVRBytes& Buffer, int32_t BufferOffset) override;
  int32_t Write(int64_t Offset, int32_t Count, const void* Buffer) override;
  // Into the contents of a deferred file while the range stays within its memory limit.
  bool WriteInPlace(int64_t Offset, int32_t Count, int32_t Piece, TKVRInPlaceFill Fill, void* Context) override;
  // Inside the contents of a deferred file; nullptr for a file on disk.
  const uint8_t* BytesInMemory(int64_t Offset, int32_t& Count) override;
  // Of a deferred file, at its end: the room its contents already have there within its memory
  // limit (nothing is moved or made). The address also moves with a ReserveMemory.
  uint8_t* RoomInPlace(int64_t Offset, int32_t& Count) override;
  void ReserveMemory(int64_t Bytes) override;
  // Compares with a shared read-only mapping of the file's first pages, made at the first call and kept
  // until the file is cut. Only on local file systems, whose mappings show every process's writes at
  // once; false elsewhere, for unbuffered files and files shorter than Count. Once mapped, a comparison
  // takes no lock (change checks ask many times per statement). When the descriptor closes, the mapping
  // is kept for the process's next open of the same file (device and inode; see KVRKeptHeadCount and
  // KVRKeptHeadSeconds). It holds no share or lock of the file, and the next open takes it only while
  // no page of it lies wholly past the file's end. A mapping in use had no such page when it was made
  // or taken.
  bool HeadEquals(const void* Expected, int32_t Count) override;
  // Whether the file is parked (see the class comment); the manager keeps such a file listed.
  bool HandleKept() override;
  // Closes a parked descriptor; nothing else changes.
  void DropKeptHandle() override;
  // Whether the descriptor's file is read through a head mapping now (kept or made here).
  bool HeadMapped() const { return FHead.load() != nullptr; }
  // Under exclusive access the in-process locks. Otherwise the in-process lock and an operating-system
  // lock of the range, never waiting: false when either is held elsewhere (this process or another);
  // an unexpected failure raises the platform error.
  bool Lock(int64_t Offset, int64_t LockLength) override;
  // Releases the lock that begins at Offset in both places; false when none does.
  bool Unlock(int64_t Offset, int64_t LockLength) override;
  // One system call releases the whole run.
  bool UnlockByteRun(int64_t Offset, int32_t Count) override;
  // One system call takes the whole run: false, nothing taken, when any byte of it is held elsewhere.
  bool LockByteRun(int64_t Offset, int32_t Count) override;

 protected:
  // The storage halves of CreateNew and Open, without the use and the stream: a kind that adds work
  // between opening the descriptor and counting the user (a cache to load) calls these.
  void CreateStorage();
  void OpenStorage();

 private:
  int FHandle = -1;
  bool FHandleWritable = false;
  // The mapping of HeadEquals: FHeadSize bytes at FHead; FHeadRefused once the descriptor's file
  // system or options rule it out. FHead is changed only inside the file's section; a comparison
  // outside it names the file in its thread's slot before reading FHead, and UnmapHead clears FHead,
  // then waits until no other thread's slot names the file before it unmaps.
  std::atomic<const uint8_t*> FHead{nullptr};
  size_t FHeadSize = 0;
  bool FHeadRefused = false;
  // The device of the mapping, counted among the devices that hold one, and its file's inode.
  dev_t FHeadDevice = 0;
  ino_t FHeadInode = 0;
  // Whether the mapping may outlive the descriptor: made from a description of its own, which holds
  // no share or lock (a mapping keeps its description, and so its flock share, alive).
  bool FHeadKeepable = false;
  // Parked: the descriptor is kept without its share (see the class comment), opened by FHandlePath
  // (the exact name) with FParkedOptions. FHandleByName while the descriptor was opened that way.
  bool FParked = false;
  bool FHandleByName = false;
  std::string FHandlePath;
  TKVRFileOptions FParkedOptions;
  // Size, device and inode of the file when the descriptor was opened; size -1 once unknown (no
  // descriptor, or this process cut the file since).
  int64_t FOpenedSize = -1;
  dev_t FOpenedDevice = 0;
  ino_t FOpenedInode = 0;
  // A deferred file's contents, limit and time stamps (real-time clock) while it is not on disk.
  bool FDeferred = false;
  TKVRImageBytes FImage;
  int64_t FMemoryLimit = 0;
  timespec FImageCreated{};
  timespec FImageModified{};

  // Makes a deferred file on disk holding its contents; false with the OS error set on a refusal.
  bool MakeDeferred();
  // Grows the image to Size bytes, the new ones zero, as a file's hole reads.
  void GrowImage(size_t Size);
  // Grows the image to Size bytes, the new ones unset: the caller stores every one.
  void GrowImageUnset(size_t Size);
  // Makes room for Capacity bytes without changing the bytes held.
  void ReserveImage(size_t Capacity);
  // Makes room for Size bytes as a growing image does (at least twice the bytes held).
  void MakeImageRoom(size_t Size);

  // Maps at least Count bytes of the head; false when refused.
  bool MapHead(int32_t Count);
  // Drops the mapping (before the descriptor closes or the file is cut below it); Keep hands a
  // keepable one to the process's kept mappings instead of unmapping it.
  void UnmapHead(bool Keep = false);
  // Takes the process's kept mapping of the opened file unless a page of it lies past the file's end.
  void TakeKeptHead();
  // Unmaps a kept mapping of the file Name names now (before it is deleted).
  static void ForgetKeptHead(const std::u16string& Name);
  // HeadEquals under the file's section, mapping the head when it is not yet.
  bool HeadEqualsInSection(const void* Expected, int32_t Count);

  bool LockableUnderExclusiveAccess() const;
  // The descriptor the system's locks go to, read under the file's section: Handle -1 without one; a
  // deferred file needs none.
  struct TLockTarget {
    int Handle = -1;
    bool Writable = false;
    bool Deferred = false;
  };
  TLockTarget LockTarget();
  // Sets (Locking: write lock, read lock on a read-only descriptor) or clears the system's lock of
  // Length bytes at Offset on Target; 0 when done, -1 without a descriptor, else the system's error.
  static int SystemLock(const TLockTarget& Target, int64_t Offset, int64_t Length, bool Locking);
  // The release of UnlockReleasing: clears the system's lock on the TLockTarget at Context; an
  // unexpected failure raises the platform error.
  static void ReleaseSystemLock(void* Context, int64_t Offset, int64_t Length);
  // The system's share of Lock and LockByteRun (ByteRun), after the in-process table took the range:
  // true when the system's lock is taken too, false (table entry given back) when another process
  // holds it; other failures raise.
  bool TakeSystemLock(int64_t Offset, int64_t Length, bool ByteRun);
  // Opens the descriptor with Options; false with the OS error set when the system refuses.
  bool OpenHandle(TKVRFileOptions Options, bool Creating);
  // The same with the file's name already resolved to Path.
  bool OpenHandle(TKVRFileOptions Options, bool Creating, const std::string& Path);
  // Closes the descriptor; false with the OS error set when the close failed (it is closed anyway).
  bool CloseHandle();
  // At the last close: parks the descriptor when the class comment allows it; true when parked.
  bool ParkHandle();
  // At an open: takes the parked descriptor back when the class comment allows it, else closes it;
  // true when taken.
  bool TakeParkedHandle();
  // OpenHandle, and once more after the manager closed its parked descriptors when the process ran
  // out of descriptors. Only under the manager's list lock (inside its OpenFile or CreateFile).
  bool OpenHandleRetrying(TKVRFileOptions Options, bool Creating, const std::string& Path);
};

// The manager of operating-system files: not virtual-only, case-insensitive names. Its file-system
// queries go to the file system, not to the list.
class TKVROSFileManager : public TKVRFileManager {
 public:
  TKVROSFileManager() = default;
  ~TKVROSFileManager() override;

  bool DefaultVirtualOnly() override;      // false
  bool DefaultCaseInsensitive() override;  // true
  std::unique_ptr<TKVRFile> CreateFileObject(const std::u16string& FileName, TKVRFileOptions Options) override;

  // The names (without folder, and without extension unless IncludeExtensions) of the files, not
  // folders, of Mask's folder that match its last part ('*' and '?', "*.*" for every name), sorted.
  void GetFileNames(std::u16string_view Mask, bool IncludeExtensions, TKVRStringsList& FileNames) override;
  // Whether the file system has an entry of that name; a folder counts.
  bool FileExists(std::u16string_view Value, TKVRFileOptions AOptions) override;
  // Local engine time stamps and size of a file; 0 for a missing name or a folder.
  int64_t FileCreation(std::u16string_view Value, TKVRFileOptions AOptions) override;
  int64_t FileModification(std::u16string_view Value, TKVRFileOptions AOptions) override;
  int64_t FileSize(std::u16string_view Value, TKVRFileOptions AOptions) override;
  // Whether Value names a folder.
  bool PathExists(std::u16string_view Value) override;
  // Creates the folder and every missing folder above it; true when it exists afterwards. A name without
  // any '/' creates nothing and answers true; a failure stops at that folder and answers false.
  bool CreatePath(std::u16string_view Value) override;
  // Removes the folder when it is empty; true for an empty Value, false when the folder stays.
  bool DeletePath(std::u16string_view Value) override;
};

// The file-system path of Name (UTF-8): Name itself when it exists as given, otherwise each part that
// is not there exactly is replaced by the first entry of its folder that equals it ignoring case. Parts
// that match nothing are kept as given.
std::string ResolveFileName(std::u16string_view Name);

}  // namespace kvr
