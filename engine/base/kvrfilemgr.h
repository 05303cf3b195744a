// Files and file managers: every engine file is reached by name through a file manager, which keeps
// one shared file object per name, counts its users and hands out file streams that read and write
// at their own positions. The kinds of file (operating-system, buffered, in-memory) fill in storage.
// Threads: any thread may call a manager; its list lock, then a file's section, then the file's lock
// section are always taken in that order. A stream is used by one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/kvrcommon.h"
#include "engine/base/kvrfilelocks.h"
#include "engine/base/kvrsync.h"
#include "platform/rtl/rtlcurrency.h"
#include "platform/rtl/rtlset.h"

namespace kvr {

class TKVRFileManager;
class TKVRFileStream;
class TKVRSparseBitmap;
class TKVRStringsList;

// File options; stored as one byte, option n in bit n.
enum TKVRFileOption : uint8_t {
  foReadOnly,     // opened for reading only
  foExclusive,    // no sharing, not even with a second opener in this process
  foHidden,       // created hidden
  foTemporary,    // deleted when its last user closes it
  foCreate,       // create, or truncate an existing file
  foNoBuffering,  // bypass the operating system's cache
  foLockable,     // takes byte-range locks; kept open after its last close under exclusive access
  foDeferCreate   // with foTemporary and foExclusive: kept in memory until it outgrows its memory limit
};
using TKVRFileOptions = TSet<TKVRFileOption, 8>;

// Message patterns of the file managers (all raised with code 600 inside "File manager error (%s)").
constexpr const char16_t* SKVRCannotCreateFile = u"Cannot create file %s (OS Error: %s)";
constexpr const char16_t* SKVRCannotOpenFile = u"Cannot open file %s (OS Error: %s)";
constexpr const char16_t* SKVRAccessDenied = u"Access denied to the file %s";
constexpr const char16_t* SKVRFileNotFound = u"File %s not found";
constexpr const char16_t* SKVRCannotRenameFile = u"Cannot rename the file %s to %s (OS Error: %s)";
constexpr const char16_t* SKVRCannotDeleteFile = u"Cannot delete the file %s (OS Error: %s)";
constexpr const char16_t* SKVRCannotReadFile = u"Cannot read from the file %s (OS Error: %s)";
constexpr const char16_t* SKVRCannotWriteFile = u"Cannot write to the file %s (OS Error: %s)";

// Input/output counters of one file, or totals over the files matching a mask. The counters belong to
// a file's block cache; a file without one reports its name and zeros.
struct TKVRIOStatistics {
  std::u16string FileName;   // the file's full name, or the mask of a total
  int64_t MaxBuffers = 0;    // largest cache size in bytes
  int32_t BufferSize = 0;    // bytes per cache buffer; 0 in a total
  int64_t Hits = 0;          // buffer requests served without reading the file
  int64_t Misses = 0;        // buffer requests that read the file
  Currency HitRatio;         // CalcRatio(Hits, Misses)
  int64_t Reads = 0;
  int64_t BytesRead = 0;
  Currency AvgRead;          // CalcAverage(Reads, BytesRead)
  int64_t Writes = 0;
  int64_t BytesWritten = 0;
  Currency AvgWrite;         // CalcAverage(Writes, BytesWritten)
  int64_t AllocatedBuffers = 0;  // bytes held by the cache's buffers
  int64_t DirtyBuffers = 0;      // bytes held by buffers waiting to be written
  int64_t Flushes = 0;           // flushes that wrote something
};
using TKVRIOStatisticsArray = std::vector<TKVRIOStatistics>;

// A / (A + B) rounded to two decimals (3 hits and 1 miss give 0.75); 0 when A + B is below 1.
Currency CalcRatio(int64_t A, int64_t B);
// B / A rounded to two decimals (3 reads of 10000 bytes give 3333.33); 0 when A is below 1.
Currency CalcAverage(int64_t A, int64_t B);

// A named file of a manager, shared by every stream opened on that name in the process. The base
// keeps the name, options, use count and in-process locks; a kind of file adds storage.
// Destroying a file object runs only the base Close: the manager closes a file forcibly (through the
// kind's Close) before it frees it, and a kind's destructor releases whatever it still holds.
class TKVRFile : public TKVRBaseObject {
 public:
  // Records Owner (not owned), the name and the options; no storage is touched.
  TKVRFile(TKVRFileManager* Owner, std::u16string AFileName, TKVRFileOptions AOptions);
  ~TKVRFile() override;
  TKVRFile(const TKVRFile&) = delete;
  TKVRFile& operator=(const TKVRFile&) = delete;

  TKVRFileManager* FileManager() const { return FFileManager; }
  TKVRFileOptions FileOptions() const { return FFileOptions; }
  // Replaces the options; the manager does so only while the file has no users.
  void SetFileOptions(TKVRFileOptions Options) { FFileOptions = Options; }
  // Streams open on the file.
  int32_t UseCount() const { return FUseCount.load(std::memory_order_relaxed); }
  const std::u16string& FileName() const { return FFileName; }
  void SetFileName(std::u16string Value) { FFileName = std::move(Value); }

  int64_t FileSize() { return GetFileSize(); }
  int64_t FileCreated() { return GetFileCreated(); }
  int64_t FileModified() { return GetFileModified(); }
  int64_t FileFlushed() { return GetFileFlushed(); }
  int32_t FileFlushAge() { return GetFileFlushAge(); }
  bool FileFlushDisk() { return GetFileFlushDisk(); }

  // Statistics is the file's counters; the base gives its name and zeros.
  virtual void GetStatistics(TKVRIOStatistics& Statistics);
  virtual int64_t GetFileSize() = 0;
  // Afterwards the file holds Value bytes.
  virtual void SetFileSize(int64_t Value) = 0;
  // Engine time stamps of creation and last change; 0 when unknown.
  virtual int64_t GetFileCreated() = 0;
  virtual int64_t GetFileModified() = 0;
  // Engine time stamp of the last flush; 0 before the first.
  virtual int64_t GetFileFlushed();
  virtual void SetFileFlushed(int64_t Value);
  // Seconds between age-checked flushes (120) and whether flushes reach the disk (false).
  virtual int32_t GetFileFlushAge();
  virtual bool GetFileFlushDisk();

  // Adds one user and returns a new stream on the file. A kind first creates (empties) or opens its
  // storage, then calls these; the manager calls them under its list lock.
  virtual std::unique_ptr<TKVRFileStream> CreateNew();
  virtual std::unique_ptr<TKVRFileStream> Open();
  // Drops one user (every user when ForceClose); at 0 users the in-process locks are released.
  // A kind releases its storage after this.
  virtual void Close(bool ForceClose);
  // Afterwards FileName is NewFileName; a kind moves its storage first.
  virtual void Rename(const std::u16string& NewFileName);
  // Removes the file's storage; the base has none.
  virtual void Delete();
  // Writes changed data out; CheckAge lets a kind skip a file flushed recently. The base does nothing.
  virtual void Flush(bool CheckAge);
  // A kind that keeps a foDeferCreate file in memory does so while it holds at most Bytes (0 until
  // set: the first write makes the file); others ignore it.
  virtual void SetMemoryLimit(int64_t) {}
  // Copy Count bytes at file offset Offset into Buffer (at BufferOffset of the array, which the caller
  // sizes to hold BufferOffset + Count bytes, or at the address). The result is the number of bytes
  // transferred (short at the end of the file), or -1 when the transfer failed.
  virtual int32_t Read(int64_t Offset, int32_t Count, TKVRBytes& Buffer, int32_t BufferOffset) = 0;
  virtual int32_t Read(int64_t Offset, int32_t Count, void* Buffer) = 0;
  // Copy Count bytes from Buffer into the file at Offset, extending the file as the kind does. The
  // result is the number of bytes written, or -1 when the transfer failed.
  virtual int32_t Write(int64_t Offset, int32_t Count, const TKVRBytes& Buffer, int32_t BufferOffset) = 0;
  virtual int32_t Write(int64_t Offset, int32_t Count, const void* Buffer) = 0;
  // For a kind that holds the file's bytes in memory: the Count bytes at Offset, in Count / Piece
  // pieces of Piece bytes, are stored straight where they are kept, by Fill(Context, I, At) writing
  // piece I at At (the file grown first), so a writer needs no staging copy of its own. False, with
  // nothing done, where that is not so; the caller then writes as usual. A kind that watches or
  // changes what Write does must do the same here (or refuse).
  using TKVRInPlaceFill = void (*)(void* Context, int32_t Piece, uint8_t* At);
  virtual bool WriteInPlace(int64_t, int32_t, int32_t, TKVRInPlaceFill, void*) { return false; }
  // Where the file holds its bytes from Offset on in memory, their address, for a reader to copy
  // from there; Count (the bytes wanted) is cut to those held in one piece inside the file's size.
  // The address stays valid until the next write, size change or close of the file. nullptr, Count
  // unchanged, where the file holds none so (the caller then reads). A kind that watches or changes
  // what Read gives must answer nullptr. The base: nullptr.
  virtual const uint8_t* BytesInMemory(int64_t, int32_t&) { return nullptr; }
  // For a kind that holds the file's bytes in memory, Offset being the file's end: the address where
  // the bytes from Offset on will lie once written, for a writer that stores them there first and
  // then has them written by WriteInPlace (whose Fill finds them in place). Count (the bytes wanted)
  // is cut to what one piece of the file's memory holds from there, that piece made now if need be.
  // Those bytes are no part of the file until written; the address stays valid until the next write,
  // size change or close of the file. nullptr, Count unchanged, where the kind keeps none so, or
  // Offset is not the end. The base: nullptr.
  virtual uint8_t* RoomInPlace(int64_t, int32_t&) { return nullptr; }
  // A kind that holds the file's bytes in memory makes room there for the file to grow to Bytes
  // (within its memory limit) without moving them as it grows; the addresses BytesInMemory gave may
  // move now, nothing a reader sees changes. Others, and the base, ignore it.
  virtual void ReserveMemory(int64_t) {}
  // True when the first Count bytes of the file, as every process sees them now, equal Expected, found
  // without a transfer; false when they differ or when the kind cannot tell that cheaply (the caller
  // then reads them). The base cannot.
  virtual bool HeadEquals(const void* Expected, int32_t Count);
  // Whether the kind keeps storage open between uses while the file has no users; the manager then
  // keeps the file listed at 0 users. The base keeps none.
  virtual bool HandleKept() { return false; }
  // Closes what the kind keeps open between uses; run by the manager under its list lock.
  virtual void DropKeptHandle() {}

  // ---- In-process locks (kvrfilelocks.cpp). None of them waits except the slot locks. ----

  // Locks the bytes Offset .. Offset + LockLength - 1 when they overlap no lock of the file and no lock
  // begins at Offset; false otherwise.
  virtual bool Lock(int64_t Offset, int64_t LockLength);
  // Removes the lock that begins at Offset; false when none does. LockLength is not used.
  virtual bool Unlock(int64_t Offset, int64_t LockLength);
  // Removes the Count one-byte locks at Offset .. Offset + Count - 1 together, as Count calls of Unlock
  // would; false, removing nothing, when Count is below 1 or any of those bytes is not held as a
  // one-byte lock of its own.
  virtual bool UnlockByteRun(int64_t Offset, int32_t Count);
  // Locks the Count bytes at Offset .. Offset + Count - 1 as Count one-byte locks of their own, as Count
  // calls of Lock would, when none of them overlaps a lock of the file; false, locking nothing,
  // otherwise or when Count is below 1.
  virtual bool LockByteRun(int64_t Offset, int32_t Count);
  // Binary search of the locks by BeginOffset, inside the lock section: true with IndexPos at the lock
  // beginning at Offset, or false with IndexPos where such a lock would be inserted.
  bool FindLock(int64_t Offset, int32_t& IndexPos) const;
  // Sessions of this process on the file: adds 1 and returns the new count; subtracts 1, not below 0.
  int32_t ExclusiveIncSessionCount();
  void ExclusiveDecSessionCount();
  int32_t SessionCount();
  // Gives the file Count empty lock slots when it has none; otherwise nothing changes.
  void ExclusiveSetReadWriteLockCount(int32_t Count);
  int32_t ReadWriteLockCount();
  // Share or take slot LockIndex, waiting up to WaitTimeout ms outside the lock section. False when
  // the wait ran out or LockIndex is not a slot of the file.
  bool ExclusiveReadLock(int32_t LockIndex, uint32_t WaitTimeout);
  bool ExclusiveWriteLock(int32_t LockIndex, uint32_t WaitTimeout);
  // End a share or a hold of slot LockIndex; false when the slot is not held that way.
  bool ExclusiveReadUnlock(int32_t LockIndex);
  bool ExclusiveWriteUnlock(int32_t LockIndex);
  // Row RowNumber (from 1): locking answers true when the row was free and is now locked; unlocking
  // true when it was locked and is now free. False for a row below 1.
  bool ExclusiveLockRow(int32_t RowNumber);
  bool ExclusiveUnlockRow(int32_t RowNumber);
  // Byte-range locks held now, and the lock at Index (0 <= Index < NumLocks).
  int32_t NumLocks();
  TKVRFileLock Locks(int32_t Index);
  // Whether row RowNumber is locked now.
  bool RowLocked(int32_t RowNumber);
  // Frees every byte-range lock; under exclusive file access also every slot and row lock (a later
  // opener sizes the slots again). The session count is kept. Run by Close at 0 users.
  void ReleaseLocks();

  // Guards the storage, use count and flush time; kinds and their caches hold it around every touch
  // of the storage. Re-entrant.
  TKVRCriticalSection& FileSection() { return FFileSection; }

 protected:
  // Run on the bytes Offset .. Offset + Length - 1 of a lock being removed, inside the lock section
  // before its entry goes, so that no other session can take the range in between; when it raises, the
  // lock stays held.
  using TKVRLockRelease = void (*)(void* Context, int64_t Offset, int64_t Length);
  // Unlock and UnlockByteRun, running Release (when given) on the bytes held first; nothing runs when
  // they answer false.
  bool UnlockReleasing(int64_t Offset, TKVRLockRelease Release, void* Context);
  bool UnlockByteRunReleasing(int64_t Offset, int32_t Count, TKVRLockRelease Release, void* Context);

 private:
  TKVRFileManager* FFileManager;
  TKVRCriticalSection FFileSection;
  TKVRFileOptions FFileOptions;
  std::u16string FFileName;
  std::atomic<int32_t> FUseCount{0};
  int64_t FFlushed = 0;
  TKVRFileLocks FLocks;
  int32_t FSessionCount = 0;
  TKVRCriticalSection FSessionSection;
  TKVRReadWriteFileLocks FReadWriteLocks;
  std::unique_ptr<TKVRSparseBitmap> FRowLocks;
  mutable TKVRCriticalSection FLockSection;

  // FindLock and the byte-run search for callers that hold the lock section already.
  bool LockIndex(int64_t Offset, int32_t& IndexPos) const;
  bool ByteRunIndex(int64_t Offset, int32_t Count, int32_t& IndexPos) const;
  // One more user and its stream.
  std::unique_ptr<TKVRFileStream> AddUse();
  // The lock object of slot LockIndex, created when Create is set and the slot is empty; nullptr for
  // an index outside the slots or an empty slot that is not to be created.
  TKVRReadWriteFileLock* SlotLock(int32_t LockIndex, bool Create);
};

using TKVRFiles = std::vector<std::unique_ptr<TKVRFile>>;

// Keeps the files of one kind sorted by name and shares one file object among the streams opened on
// a name. Operations that change the list hold its lock for writing; queries hold it for reading.
// Destroying a manager runs only the base Reset: a kind whose Reset does more, or whose files call
// back into it while they close, runs Reset from its own destructor.
class TKVRFileManager : public TKVRBaseObject {
 public:
  // An empty list with room for 512 files; Initialize sets the properties.
  TKVRFileManager();
  ~TKVRFileManager() override;
  TKVRFileManager(const TKVRFileManager&) = delete;
  TKVRFileManager& operator=(const TKVRFileManager&) = delete;

  // Only this process uses the files: locks are kept in memory and such files stay listed at 0 users.
  bool ExclusiveFileAccess() const { return FExclusiveFileAccess; }
  // Files exist only as list entries: an unlisted name does not exist; files stay listed at 0 users.
  bool VirtualOnly() const { return FVirtualOnly; }
  bool CaseInsensitive() const { return FCaseInsensitive; }
  // Row n of a table file is locked as the byte at this offset plus n.
  int64_t MaximumLockedFileSize() const { return FMaximumLockedFileSize; }
  // The largest size a table file may reach.
  int64_t MaximumFileSize() const { return FMaximumFileSize; }
  // Listed file objects now. Like Files and FindFile it takes the list lock itself, so the answer may be
  // stale by the time the caller uses it while other threads create, release or delete files.
  int32_t NumFiles() const;
  // Listed file Index, nullptr when Index is outside 0 .. NumFiles - 1. The object stays valid only while
  // nobody drops it (no concurrent deletion or last release of that name).
  TKVRFile* Files(int32_t Index) const;

  virtual bool DefaultExclusiveFileAccess();       // true
  virtual bool DefaultVirtualOnly();               // true
  virtual bool DefaultCaseInsensitive();           // true
  virtual int64_t DefaultMaximumLockedFileSize();  // 2,000,000,000
  virtual int64_t DefaultMaximumFileSize();        // 2,000,000,000
  // Block cache settings of a file: bytes per buffer (4096), cache bytes (8,388,608), seconds between
  // age-checked flushes (120), whether flushes reach the disk (false).
  virtual int32_t GetFileBufferBlockSize(std::u16string_view FileName);
  virtual int64_t GetMaximumFileBufferSize(std::u16string_view FileName);
  virtual int32_t GetFileBufferFlushAge(std::u16string_view FileName);
  virtual bool GetFileBufferFlushDisk(std::u16string_view FileName);

  // A new, unlisted file object of this manager's kind, owned by the caller; touches no storage.
  virtual std::unique_ptr<TKVRFile> CreateFileObject(const std::u16string& FileName, TKVRFileOptions Options) = 0;
  // A new stream at position 0 on File; the caller has already counted the use.
  virtual std::unique_ptr<TKVRFileStream> CreateFileStream(TKVRFile* File);

  // Raise code 600 "File manager error (...)" with the filled pattern.
  [[noreturn]] virtual void FileManagerError(std::u16string_view Message);
  [[noreturn]] virtual void CannotCreateFileError(std::u16string_view FileName, std::u16string_view OSMessage);
  [[noreturn]] virtual void CannotOpenFileError(std::u16string_view FileName, std::u16string_view OSMessage);
  [[noreturn]] virtual void AccessDeniedError(std::u16string_view FileName);
  [[noreturn]] virtual void FileNotFoundError(std::u16string_view FileName);
  [[noreturn]] virtual void CannotRenameFileError(std::u16string_view FileName, std::u16string_view NewFileName,
                                                  std::u16string_view OSMessage);
  [[noreturn]] virtual void CannotDeleteFileError(std::u16string_view FileName, std::u16string_view OSMessage);
  // Raised by a stream whose file failed a transfer.
  [[noreturn]] virtual void CannotReadFileError(std::u16string_view FileName, std::u16string_view OSMessage);
  [[noreturn]] virtual void CannotWriteFileError(std::u16string_view FileName, std::u16string_view OSMessage);

  // Sets the five properties from the Default operations. Runs before any file is used.
  virtual void Initialize();
  // Closes forcibly and frees every listed file, the last first; the list is empty afterwards even when
  // a close fails (the first failure is raised at the end). Runs while no session uses the manager.
  virtual void Reset();

  // Adds to FileNames the name without folder (and without extension unless IncludeExtensions) of every
  // listed file whose full name matches the star Mask, in list order; case as the manager compares.
  virtual void GetFileNames(std::u16string_view Mask, bool IncludeExtensions, TKVRStringsList& FileNames);
  // One element per listed file, each that file's statistics.
  virtual void GetAllFileIOStatistics(TKVRIOStatisticsArray& Statistics);
  // Totals over the listed files whose names match Mask, named Mask, with BufferSize 0.
  virtual void GetFileIOStatistics(std::u16string_view Mask, TKVRIOStatistics& Statistics);
  // Whether the name is listed, and the listed file's time stamps and size (0 when unlisted).
  virtual bool FileExists(std::u16string_view Value, TKVRFileOptions AOptions);
  virtual int64_t FileCreation(std::u16string_view Value, TKVRFileOptions AOptions);
  virtual int64_t FileModification(std::u16string_view Value, TKVRFileOptions AOptions);
  virtual int64_t FileSize(std::u16string_view Value, TKVRFileOptions AOptions);
  // Folder operations of a manager without folders: true, doing nothing.
  virtual bool PathExists(std::u16string_view Value);
  virtual bool CreatePath(std::u16string_view Value);
  virtual bool DeletePath(std::u16string_view Value);

  // Binary search of the list by name (as CaseInsensitive says, trailing blanks ignored), under the list
  // lock: true with IndexPos at the file, or false with IndexPos where the name would be inserted.
  bool FindFile(std::u16string_view Value, int32_t& IndexPos) const;
  // Creates (or empties) the file and returns a stream on it. Access denied while the name has users.
  // IndexHint as for OpenFile.
  std::unique_ptr<TKVRFileStream> CreateFile(std::u16string_view Value, TKVRFileOptions AOptions,
                                             int32_t* IndexHint = nullptr);
  // Opens the file and returns a stream on it. A file with users is shared unless either side asks for
  // foExclusive (access denied); a shared file keeps its first opener's options. An unlisted name of a
  // virtual-only manager is not found. A failure leaves the list as it was, except that a file listed
  // without users only for what its kind kept open (HandleKept) is dropped. IndexHint, when given, is
  // the place the caller's last open of this name found (or -1): an entry there, or next to it, of
  // exactly this name is taken without the search. Afterwards it holds the place the name was found at
  // or listed at (a place only: it is trusted by the name check alone).
  std::unique_ptr<TKVRFileStream> OpenFile(std::u16string_view Value, TKVRFileOptions AOptions,
                                           int32_t* IndexHint = nullptr);
  // Renames a file without users; access denied when NewFileName is listed (on a shared manager only
  // while it has users: one kept listed without users is dropped first). An unlisted name reaches
  // the kind's storage through a transient file object (not found on a virtual-only manager).
  void RenameFile(std::u16string_view Value, std::u16string_view NewFileName);
  // Deletes and drops a file without users; an unlisted name as for RenameFile.
  void DeleteFile(std::u16string_view Value);
  // Flush(CheckAge) of every listed file, in list order. A file that fails does not keep the others from
  // being flushed: the first failure is raised once every file has been tried.
  void FlushFiles(bool CheckAge);
  // Gives back a stream's use of File: at 0 users a temporary file is deleted and dropped, and any
  // other file is dropped unless the manager is virtual-only or has exclusive access or the kind keeps
  // the file's storage open between uses (HandleKept). The use is given
  // back even when the kind's Close fails; that failure is raised afterwards.
  void ReleaseFile(TKVRFile* File);
  // Closes the storage every listed file without users keeps open between uses (DropKeptHandle). Only
  // for a kind's open or create that runs out of descriptors: the caller holds the list lock (it runs
  // inside OpenFile or CreateFile).
  void DropKeptHandlesLocked();

 private:
  bool FExclusiveFileAccess = false;
  bool FVirtualOnly = false;
  bool FCaseInsensitive = false;
  int64_t FMaximumLockedFileSize = 0;
  int64_t FMaximumFileSize = 0;
  TKVRFiles FFiles;
  mutable TKVRReadWriteLock FFilesLock;

  // FindFile for a caller that already holds the list lock. An entry at Hint, or next to it, named
  // exactly Value is the one the search would find (listed names all differ under the list's
  // comparison); Hint -1 always searches.
  bool SearchFile(std::u16string_view Value, int32_t& IndexPos, int32_t Hint = -1) const;
  // File's place in the list, -1 when it is not there; under the list lock.
  int32_t IndexOfFile(const TKVRFile* File) const;
  // FileManagerError(Message), and the base error should an override return.
  [[noreturn]] void RaiseFileManagerError(std::u16string_view Message);
  // Room for one more entry, growing in whole steps of 128.
  void EnsureFileRoom();
  // Closes File forcibly and frees it; on an error path the close's own failure is dropped.
  static void FreeFileObject(std::unique_ptr<TKVRFile>& File, bool Quiet);
  bool MatchesFileMask(const std::u16string& FileName, std::u16string_view Mask) const;
};

// A stream over a shared file object, with its own position. Made by a manager; freeing it gives its
// use of the file back. A transfer the file fails raises error 600 and leaves the position unchanged.
class TKVRFileStream : public TKVRStream {
 public:
  // Position 0 on FileToUse, whose use the caller has counted.
  explicit TKVRFileStream(TKVRFile* FileToUse);
  // Releases the use through the file's manager. A failure of that release (closing, flushing or
  // deleting the file) cannot leave a destructor and is dropped: flush first to see it.
  ~TKVRFileStream() override;

  TKVRFile* FileObject() const { return FFileObject; }
  const std::u16string& FileName() const { return FFileObject->FileName(); }
  TKVRFileOptions Options() const { return FFileObject->FileOptions(); }
  int64_t Created() const { return FFileObject->FileCreated(); }
  int64_t Modified() const { return FFileObject->FileModified(); }

  int64_t GetPosition() const override { return FPosition; }
  // Seek(Value, orBeginning).
  void SetPositionValue(int64_t Value) override;
  int64_t GetSize() const override;
  // Sets the file's size; a position beyond the new size moves back to it.
  void SetSizeValue(int64_t Value) override;
  // orBeginning: Offset; orCurrent: position + Offset; orEnd: size + Offset. Unchecked; returns it.
  int64_t Seek(int64_t Offset, TKVRStreamOrigin Origin) override;
  using TKVRStream::Read;
  using TKVRStream::Write;
  // The file's transfer at the position, which advances by the bytes moved (short at the end of the
  // file). A failed transfer raises error 600 with the operating system's message.
  int32_t Read(TKVRBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const TKVRBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;

  // The file's Flush without the age test.
  void Flush();
  bool LockRegion(int64_t Offset, int64_t LockLength);
  bool UnlockRegion(int64_t Offset, int64_t LockLength);
  bool UnlockByteRun(int64_t Offset, int32_t Count) { return FFileObject->UnlockByteRun(Offset, Count); }
  bool LockByteRun(int64_t Offset, int32_t Count) { return FFileObject->LockByteRun(Offset, Count); }
  int32_t ExclusiveIncSessionCount() { return FFileObject->ExclusiveIncSessionCount(); }
  void ExclusiveDecSessionCount() { FFileObject->ExclusiveDecSessionCount(); }
  void ExclusiveSetReadWriteLockCount(int32_t Count) { FFileObject->ExclusiveSetReadWriteLockCount(Count); }
  bool ExclusiveReadLock(int32_t LockIndex, uint32_t WaitTimeout) {
    return FFileObject->ExclusiveReadLock(LockIndex, WaitTimeout);
  }
  bool ExclusiveReadUnlock(int32_t LockIndex) { return FFileObject->ExclusiveReadUnlock(LockIndex); }
  bool ExclusiveWriteLock(int32_t LockIndex, uint32_t WaitTimeout) {
    return FFileObject->ExclusiveWriteLock(LockIndex, WaitTimeout);
  }
  bool ExclusiveWriteUnlock(int32_t LockIndex) { return FFileObject->ExclusiveWriteUnlock(LockIndex); }
  bool ExclusiveLockRow(int32_t RowNumber) { return FFileObject->ExclusiveLockRow(RowNumber); }
  bool ExclusiveUnlockRow(int32_t RowNumber) { return FFileObject->ExclusiveUnlockRow(RowNumber); }

 private:
  TKVRFile* FFileObject;
  int64_t FPosition = 0;

  [[noreturn]] void TransferFailed(bool Writing) const;
};

}  // namespace kvr
