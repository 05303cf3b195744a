// Table files: the common base of the row, index, BLOB and published-updates files of a table. A
// manager owns one open file, its header, the numbering of its fixed-size buffers and their free
// chain, the file's life cycle, the write protocol that makes an interrupted write detectable,
// file-level transactions, verification of the header, backup copies, and the per-file backup
// record. Its cache of buffers is the other half of the class (kvrbuffercache.cpp). One manager per
// table, kind and session, used on that session's thread only; other sessions of this or another
// process meet it only through the file and the update counter in its header.
//
// File layout (little-endian):
//   0                                   the header: ActualHeaderSize bytes (common header, the kind's
//                                       extension from offset 54, padding to a multiple of 8)
//   ActualHeaderSize                    reserved up to AvailableHeaderSize; never written
//   AvailableHeaderSize + (N-1) * B     buffer N (N = 1 .. LastNumber), B = BufferSize bytes each
// A file holds exactly AvailableHeaderSize + LastNumber * B bytes once its buffers are written; a
// file without buffers holds only the header.
//
// Common header (54 bytes, no gaps):
//   0  LongWord  CheckSum         structure checksum of the table when the header was written
//   4  16 bytes  SignatureDigest  MD5 of the engine signature in use
//  20  Integer   CharacterSet     0 ANSI, 1 Unicode
//  24  Boolean   Encrypted        1 when the header and buffers are enciphered
//  25  16 bytes  PasswordDigest   MD5 of the encryption password; zeros in a file that is not
//                                 enciphered, which stores no key material
//  41  Integer   UpdateCounter    +1 per write of changes (2147483647 is followed by 1)
//  45  Integer   NextFreeNumber   head of the free chain, 0 when empty
//  49  Integer   NextNumber       one past the highest buffer in use (1 for none)
//  53  Boolean   Writing          1 between the two header writes of one write of changes
// Example: a new Unicode row file of checksum 0x01020304 starts 04 03 02 01, the 16 digest bytes,
// 01 00 00 00, 00, 16 zero bytes, 01 00 00 00 (the counter after its first write), 00 00 00 00,
// 01 00 00 00, 00.
//
// Encipherment: Blowfish in CBC mode keyed with PasswordDigest; the header's first ActualHeaderSize
// bytes form one chain and every buffer one chain of its own, each from a zero chaining value. Only
// whole 8-byte blocks are enciphered.
//
// Per-file backup record: chunks, each an Integer count N > 0 and N bytes (a piece of at most 65,536
// bytes of the file, or its zlib stream when the backup is compressed), then the terminator, an
// Integer 0. A record always ends with its terminator; one that ends before it is an error.
//
// Invariants: Writing is 1 on disk only from MarkWriting or the start of WriteChanges to the end of
// WriteChanges; while the file is open the in-memory
// header is this session's truth and Modified says it differs from the file.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/kvrcommon.h"
#include "engine/base/kvrlists.h"
#include "engine/base/kvrmath.h"
#include "engine/catalog/kvrconfigfile.h"
#include "engine/storage/kvrbuffercache.h"
#include "engine/storage/kvrstorageowner.h"

namespace kvr {

class TKVRFileStream;
class TKVRRollbackJournal;

// Bytes of the common header.
constexpr int32_t KVRCommonHeaderSize = 54;
// Largest piece of a file in one chunk of its backup record.
constexpr int32_t KVRBackupChunkSize = 65536;
// Largest run of buffers in one write, plus one buffer. Small enough that a staged run's area stays
// warm and kept between flushes: a long run costs a few more writes, not fresh pages per commit.
constexpr int32_t KVRMaxWriteRunSize = 65536;
// Largest write staging area a file keeps between flushes, so that a commit of a few hundred rows
// does not grow it afresh each time while an idle table holds little.
constexpr int32_t KVRKeptWriteStagingSize = 262144;
// Bytes each file of a database information table may cache, whatever the table's own cache size:
// the session fills such a table with rows held nowhere else and reads them straight back.
constexpr int64_t KVRInformationCacheSize = 4194304;
// Buffers of at least this many bytes cost more to copy twice than to handle one by one: appended
// in place they are staged only where the file will hold them, and a walk copies them straight from
// a file held in memory.
constexpr int32_t KVRLargeBufferSize = 512;
// The bytes a walk's window reads at once at most, when that is more buffers than the read-ahead:
// each read of the window also locks the table and looks at its headers.
constexpr int32_t KVRWindowSize = 32768;

// Detail texts of the table-file errors.
constexpr const char16_t* SKVRReadingHeader = u"Error reading header from disk";
constexpr const char16_t* SKVRFlushingHeader = u"Error flushing header to disk";
constexpr const char16_t* SKVRBackupRead = u"Error reading the file %s";
constexpr const char16_t* SKVRBackupWrite = u"Error writing the file %s to the backup";
constexpr const char16_t* SKVRBackupRestoreUnknown = u"Unknown error occurred with the file %s (%s)";
constexpr const char16_t* SKVRRestoreRead = u"Error reading the file %s from the backup";
constexpr const char16_t* SKVRRestoreWrite = u"Error writing the backup to the file %s";
// Header check texts (error 100), in the order they are checked.
// (encryption, password, character set and signature: the texts of every engine file, kvrconfigfile.h)
constexpr const char16_t* SKVRStructureMismatch = u"The internal structure does not match the structure in the catalog";
constexpr const char16_t* SKVRTableFileCreated = u"The table file %s was not present on disk and was automatically created";
// Verification texts.
constexpr const char16_t* SKVRVerifyError = u"Verification error for the %s %s file %s (%s) - %s";
constexpr const char16_t* SKVRVerifyErrorIn = u"Verification error for the %s %s in the %s %s file %s (%s) - %s";
constexpr const char16_t* SKVRWriteInterrupted = u"Write interrupted";
constexpr const char16_t* SKVRInvalidBoundary = u"Invalid %s boundary detected";
constexpr const char16_t* SKVRInvalidTotalCount = u"Invalid total %s count (%s)";
constexpr const char16_t* SKVRInvalidFreePointer = u"Invalid free %s list pointer (%s)";
// The fix words of verification messages.
constexpr const char16_t* SKVRFixed = u"Fixed";
constexpr const char16_t* SKVRNotFixed = u"Not Fixed";
// Cache detail texts (error 601).
constexpr const char16_t* SKVRCacheInvalidNumber = u"Invalid %s number specified for retrieval from cache";
constexpr const char16_t* SKVRCacheNotFound = u"Cannot find %s during retrieval from cache";
constexpr const char16_t* SKVRCacheEjectNotFound = u"Cannot find %s during ejection from cache";
constexpr const char16_t* SKVRCacheReadError = u"Error reading %ss into cache - Size: %s Offset: %s Requested: %s Actual: %s";
constexpr const char16_t* SKVRCacheFlushInUse = u"Attempted to flush a %s from the cache while it is in use";
constexpr const char16_t* SKVRCacheFlushError = u"Error flushing %ss from cache to disk - Offset: %s Requested: %s Actual: %s";

// Error 100 "There is an error in the metadata for the <type> <name> (<Text>)" of Table.
[[noreturn]] void RaiseTableMetadataError(const TKVRStorageTable& Table, std::u16string_view Text);
// Error 100 with "A write operation did not complete and a repair is required".
[[noreturn]] void RaiseTableRepairRequiredError(const TKVRStorageTable& Table);

class TKVRTableFileManager;

// A table file manager's stream. Buffers appended in place and still staged (the pending run) are
// written before any use of the stream through ->, * or get(), so that every read, write, size,
// flush and close sees them; only the run's own writer and the header compare take Raw().
class TKVRTableFileStreamRef {
 public:
  explicit TKVRTableFileStreamRef(TKVRTableFileManager& Manager) : FManager(Manager) {}
  ~TKVRTableFileStreamRef();
  TKVRTableFileStreamRef(const TKVRTableFileStreamRef&) = delete;
  TKVRTableFileStreamRef& operator=(const TKVRTableFileStreamRef&) = delete;
  // The manager's pending run is dropped unwritten: a stream is replaced or closed only after the
  // run was written or given up.
  TKVRTableFileStreamRef& operator=(std::unique_ptr<TKVRFileStream> Stream);
  void reset() noexcept;
  TKVRFileStream* get();
  TKVRFileStream* operator->() { return get(); }
  TKVRFileStream& operator*() { return *get(); }
  TKVRFileStream* Raw() const { return FStream.get(); }
  explicit operator bool() const { return FStream != nullptr; }

 private:
  TKVRTableFileManager& FManager;
  std::unique_ptr<TKVRFileStream> FStream;
};

// The base of the four table files. Kinds fix the sizes, the buffer class and the header extension.
class TKVRTableFileManager : public TKVRBaseObject {
 public:
  // A closed manager of the table's file named by its internal name; nothing is touched on disk.
  explicit TKVRTableFileManager(TKVRStorageOwner& Owner);
  // Frees every cached buffer and closes the stream without writing: each kind closes the file from
  // its own destructor (CloseQuietly), where its header is still whole.
  ~TKVRTableFileManager() override;
  TKVRTableFileManager(const TKVRTableFileManager&) = delete;
  TKVRTableFileManager& operator=(const TKVRTableFileManager&) = delete;

  TKVRStorageOwner& Owner() const { return FOwner; }
  TKVRStorageTable& Table() const { return FOwner.Table(); }
  // The stream, with every buffer appended in place written to it.
  TKVRFileStream* FileStream() { return FFileStream.get(); }
  // Whether the file is open; nothing is written.
  bool FileOpen() const { return static_cast<bool>(FFileStream); }
  // The internal name, then FileExtension.
  const std::u16string& FileName() const { return FFileName; }
  const std::u16string& FileExtension() const { return FFileExtension; }
  // Ignored while the file is open; otherwise replaces the old extension at the end of FileName.
  void SetFileExtension(std::u16string_view Value);
  // Whether the file exists on its manager; always false for a temporary table.
  bool FileExists();
  // The folder of the table's files, ending with '/'.
  std::u16string Path();
  // Whether Path is Folder; no path is built for a table of the database's own folder.
  bool PathIs(std::u16string_view Folder);
  std::u16string FullFileName() { return Path() + FFileName; }
  // FullFileName, kept while the table's folder and FileName stay as they are; valid until the next
  // call of a member of this manager.
  const std::u16string& KnownFullFileName();
  std::u16string FullBackupCopyFileName() { return FullFileName() + FOwner.CopyExtension(); }
  TKVRMemoryStream& HeaderStream() { return FHeaderStream; }

  // ---- Sizes and words of the kind ----
  virtual std::u16string GetDefaultExtension() = 0;
  virtual int32_t AvailableHeaderSize() = 0;
  // 54 here; the kinds add their extension, rounded up to a multiple of 8.
  virtual int32_t ActualHeaderSize() { return KVRCommonHeaderSize; }
  virtual int32_t BufferSize() = 0;
  virtual int32_t BufferStreamSize() = 0;
  virtual int32_t GetMaxBufferCount() = 0;
  virtual int32_t GetMaxReadAheadBufferCount() = 0;
  // The kind's word for a buffer in messages ("row", "index page").
  virtual std::u16string BufferName() = 0;
  // A new buffer of the kind, owned by the caller.
  virtual std::unique_ptr<TKVRTableFileBuffer> CreateBuffer() = 0;
  // As CreateBuffer, for a buffer whose first BufferSize bytes the caller reads over at once: a kind
  // may leave its bytes unsized (the cache sizes them without clearing what is read over).
  virtual std::unique_ptr<TKVRTableFileBuffer> CreateBufferToRead() { return CreateBuffer(); }
  // Frees a buffer of CreateBuffer that the cache lets go; kinds may keep its memory for the next.
  virtual void DestroyBuffer(TKVRTableFileBuffer* Buffer) noexcept;
  // A new cache buffer for the Index-th buffer of a run of Count buffers that the cache reads from the
  // file together, whose BufferSize bytes are read over at once, its fields as Initialize leaves
  // them; freed through DestroyBuffer as any other. A kind may make the new buffers of one run in one
  // block. nullptr: made as any other.
  // EndRunBuffers follows each run that asked; nothing may throw after it.
  virtual TKVRTableFileBuffer* CreateRunBuffer(int32_t Index, int32_t Count) {
    (void)Index;
    (void)Count;
    return nullptr;
  }
  virtual void EndRunBuffers() noexcept {}
  // Frees every buffer of the cache for a discard of all of them, which then forgets them: by default
  // each through DestroyBuffer, along the recency chain. A kind that makes run buffers in blocks may
  // free the blocks whole (see ForEachIndexedBuffer).
  virtual void DestroyAllBuffers() noexcept;
  // Asked before a run of Count buffers is read, once it may ask CreateRunBuffer: where the kind's
  // run buffers will hold their BufferSize bytes, side by side in file order (buffer Index at Index *
  // BufferSize), so that the run is read straight there; nullptr when they will not lie so.
  virtual uint8_t* RunBytes(int32_t Count) {
    (void)Count;
    return nullptr;
  }

  // ---- Header fields ----
  uint32_t CheckSum() const { return FCheckSum; }
  const TKVRDigestValue& SignatureDigest() const { return FSignatureDigest; }
  int32_t CharacterSet() const { return FCharacterSet; }
  bool Encrypted() const { return FEncrypted; }
  const TKVRDigestValue& PasswordDigest() const { return FPasswordDigest; }
  int32_t UpdateCounter() const { return FUpdateCounter; }
  int32_t NextNumber() const { return FNextNumber; }
  // 0 for a header whose NextNumber is below 1 (damaged: verification reports and mends it).
  int32_t LastNumber() const { return FNextNumber < 1 ? 0 : FNextNumber - 1; }
  bool Writing() const { return FWriting; }
  // The head of the free chain, or NextNumber when the chain is empty (so taking it appends).
  int32_t NextFreeNumber() const { return FNextFreeNumber == 0 ? FNextNumber : FNextFreeNumber; }
  // The header field itself: 0 when the chain is empty.
  int32_t NextFreeField() const { return FNextFreeNumber; }
  // A different value marks the header modified.
  void SetNextFreeNumber(int32_t Value);
  bool Modified() const { return FModified; }
  void SetModified(bool Value) { FModified = Value; }
  TKVRWriteBehavior WriteBehavior() const { return FWriteBehavior; }
  void SetWriteBehavior(TKVRWriteBehavior Value) { FWriteBehavior = Value; }

  // ---- File life cycle ----
  // Opens the file, or creates it with a fresh header when it does not exist (a temporary table
  // always gets a new file). A created permanent file holds exactly ActualHeaderSize bytes.
  virtual void CreateAndOpen();
  // Opens the existing file, reads and checks its header; nothing when already open. A failed
  // check leaves the stream open so that Close releases it.
  virtual void Open();
  // CheckForChanges, then the write behavior is reset.
  virtual void Reopen();
  // Writes pending changes first under wbWhenFull, then closes the file and drops every cached
  // buffer (modified ones included).
  virtual void Close();
  // True, with the cache dropped, when another session wrote the file since this one last read or
  // wrote the header. The header is re-read either way, except while it holds unwritten changes
  // (the session then holds the table): false, nothing read.
  virtual bool CheckForChanges();
  // True when the file is open, holds no unwritten header change and still begins with the header
  // this manager last read or wrote, found without reading it; false when that cannot be told.
  bool Unchanged() { return FFileStream && !FModified && DiskHeaderUnchanged(); }
  // Unchanged without the look at the disk: the file is open, holds no unwritten header change and
  // its header as last read or written here is sound. For a file whose writes always also write the
  // table's row file (TKVRTableManager::StampRowFile): that file's head answers for it.
  bool UnchangedHere() const { return FFileStream && !FModified && FDiskHeaderKnown; }
  // Whether the next write of changes has anything to write (header or buffers).
  bool HasChanges() const { return FModified || FWriteBufferCount > 0; }
  // Renames the closed file to NewName plus the extension; FileName itself stays.
  virtual void Rename(std::u16string_view NewName);
  // Deletes the closed file when it exists.
  virtual void Drop();
  // Afterwards the file has no buffers and an empty free chain; the next flush truncates it.
  virtual void Empty();
  // A copy of the file under FullBackupCopyFileName: by renaming the closed file, or by copying the
  // open one. RestoreBackupCopy puts it back the same way; DropBackupCopy deletes it.
  virtual void CreateBackupCopy(bool UseRename);
  virtual void RestoreBackupCopy(bool UseRename);
  virtual void DropBackupCopy();

  // ---- Header ----
  // Prepares the in-memory header and the file name for a new or reopened file: the table's
  // checksum and encryption, the session's digests, no buffers, a fresh cache. UpdateCounter and
  // Writing keep their values.
  virtual void InitializeFile();
  // Reads the header from disk (601 when short); with Check also checks it. Raises the
  // repair-required error when Writing is set, unless the table is in repair.
  virtual void ReadHeader(bool Check);
  // Parse or serialize the header fields at the header stream's position.
  virtual void LoadHeader();
  virtual void SaveHeader(bool IncUpdateCounter);
  // Sets the fields a header written to disk takes from the moment of writing (the row file's
  // Updated); nothing here.
  virtual void StampHeader() {}
  // The header fields copied aside for a change's undo and put back, as a round trip of
  // SaveHeader and LoadHeader would (without StampHeader), but with no serialising: a change runs
  // per row. A kind with header fields of its own copies them too.
  virtual void KeepHeaderFields();
  virtual void RestoreHeaderFields();
  // Error 100 with the first failing check: encryption status (either way), password, character
  // set, signature, structure (skipped while the checksum is being updated).
  virtual void CheckHeader();
  // Takes counters over from the same kind of file of the table before an alteration.
  virtual void AssignHeader(TKVRTableFileManager& SourceManager);
  // The header stream sized to ActualHeaderSize and filled from offset 0, StampHeader first.
  void BuildHeader(bool IncUpdateCounter);
  // Checksum and encryption status from the table, as every header written carries them.
  void TakeTableHeaderFields();

  // ---- Writing and transactions ----
  // Before a change: with wbNormal, CheckForChanges.
  virtual void StartWriting();
  // Writes the header with Writing set, the modified buffers, then the header again; flushes to
  // disk when asked (not for temporary tables). False, writing nothing, when nothing changed;
  // otherwise whether a run of buffers was written.
  virtual bool WriteChanges(bool FlushToDisk);
  // For a session's private file only: writes its changes at once without counting them in
  // UpdateCounter, for a change that leaves every row a reader sees the same (an index built from
  // rows already stored). The write behaviour stays as it is. False when there was nothing to write.
  bool WriteUncountedChanges();
  // The first step of WriteChanges on its own: the header with Writing set goes to disk when
  // something changed (never for temporary tables), and the next WriteChanges does not write it
  // again. A table marks all its changed files before it writes any of them, so that a write cut
  // short between two files still leaves a file that asks for a repair.
  void MarkWriting();
  // After a failure before WriteChanges reached this file: the header MarkWriting replaced goes back
  // to disk, so a file none of whose changes were written does not ask for a repair. Nothing when
  // the file is not marked. CancelChanges and Rollback do this first.
  void UnmarkWriting();
  // After a failed write: the header from disk, and every modified buffer dropped.
  virtual void CancelChanges();
  // Counts a change without writing it (inside a transaction): UpdateCounter + 1 when the header is
  // modified or buffers wait on the write list. Inline: every row change of a transaction counts.
  void MarkChanged() {
    if (HasChanges()) IncrementCounter(FUpdateCounter, 1);
  }
  virtual void StartTransaction();
  virtual void Commit(bool FlushAfterCommit, bool AdjustBuffersAfterCommit);
  virtual void Rollback();
  // Records in Journal what the next WriteChanges will overwrite, as the file holds it now: the
  // header and every listed buffer inside the file (the whole file after an Empty), with the file's
  // size. Nothing for a temporary file or when nothing changed.
  void JournalChanges(TKVRRollbackJournal& Journal);
  // After the journal put the original bytes of a failed write back: the write's buffers are listed
  // and modified again and the header is the disk's as before it, so the changes can be written
  // again or rolled back. Where a buffer is no longer cached the whole cache is dropped instead.
  void RestoreAfterRollBack() noexcept;
  // NextNumber + 1, header modified.
  virtual void IncNextNumber();
  // Appends buffer NextNumber straight where a file held in memory keeps its bytes, Fill(Context, 0,
  // At) storing all BufferSize bytes of it, and moves NextNumber on (error 407 as CheckFull); nothing
  // is cached for it, and a later read takes it from the file. False, with nothing done, where the
  // append must go through the cache: an enciphered table, a free chain to take from, an emptied
  // file, a buffer still cached at that number, a file not held in memory or past its memory limit.
  // The buffers after the first of a run may be staged (a run of large buffers where the file will
  // hold it, its first too) and written to the file as one run at the next use of the stream (or
  // when the run is full); a run that no longer fits in memory takes the
  // file to disk, and the appends after it go through the cache.
  // Size is BufferSize(), as the caller found it. SoleWriter: nothing but this manager writes the file
  // until the run is written (a query's result table filled by its manager), so a run of buffers of
  // any size may be staged where the file will hold it.
  bool AppendInPlace(TKVRFile::TKVRInPlaceFill Fill, void* Context, int32_t Size, bool SoleWriter = false);
  // The buffer size of the open staged run, 0 with none: BufferSize() as its first buffer found it,
  // which stays put while the file is open.
  int32_t StagedSize() const { return FPendingFirst > 0 ? FPendingSize : 0; }
  // AppendInPlace where buffer NextNumber joins its open staged run (right after the run's last, of
  // the run's Size, with room left, nothing else in its way): the staged bytes the caller stores all
  // Size bytes of at once; NextNumber moves on. nullptr, nothing done, otherwise.
  uint8_t* AppendStaged(int32_t Size) {
    // A run opens only on a plain file (AppendInPlace asks), and its sizes stay put while the file
    // is open: what else an append checks is the run's state and the file's end.
    if (FPendingFirst == 0 || FPendingFirst + FPendingCount != FNextNumber || FPendingSize != Size ||
        FPendingCount >= FPendingLimit || FNextFreeNumber != 0 || FEmptied || FNextNumber >= FFitsBelow ||
        LookupBuffer(FNextNumber) != nullptr)
      return nullptr;
    ForgetWindow();
    uint8_t* At = FPendingAt + static_cast<size_t>(FPendingCount) * static_cast<size_t>(Size);
    ++FPendingCount;
    FBytesWritten += Size;
    IncNextNumber();
    return At;
  }
  // Where the file holds its bytes in memory, room is made there for Count more buffers appended at
  // the end (TKVRFile::ReserveMemory); nothing else changes.
  void ReserveAppends(int32_t Count);
  // Writes the staged buffers of AppendInPlace, if any (see TKVRTableFileStreamRef).
  void WritePendingRun() {
    if (FPendingCount != 0) WritePendingBuffers();
  }
  // Buffers appended in place and not yet written to the file.
  int32_t PendingCount() const { return FPendingCount; }
  // Error 407 when buffer NextNumber would end past the file's size limit.
  virtual void CheckFull();
  // The size limit of the file: the file manager's MaximumFileSize here.
  virtual int64_t MaximumSize();

  // ---- One change, undone as a whole ----
  // From BeginChange on, every buffer handed out is remembered as it stood, with the header, until
  // EndChange forgets them (the change stays) or UndoChange puts them back: afterwards the cache and
  // the header are exactly as at BeginChange, buffers appended since are gone, and nothing of the
  // change can reach the file later. While a change runs nothing is written behind it. The copies
  // are reused from change to change, so a change allocates nothing once the journal has grown.
  void BeginChange();
  void EndChange();
  // Nothing when no change runs.
  void UndoChange() noexcept;
  bool ChangeRunning() const { return FJournaling; }
  // Between SetJournalOnGet(false) and SetJournalOnGet(true) buffers handed out are not remembered
  // when got: a caller that only reads them saves the copy, and must call JournalBeforeChange on
  // each of them before it changes it.
  void SetJournalOnGet(bool Value) { FJournalOnGet = Value; }
  // Remembers Buffer as it stands for the change's undo, unless it is remembered already or no
  // change runs. With Bytes, the caller's changes write no byte of Buffer at or past offset Bytes:
  // only the bytes below it are kept; with Unchanged, they write none of those bytes either, which
  // are not kept. A later call completes the copy with what the earlier ones left out.
  void JournalBeforeChange(TKVRTableFileBuffer& Buffer, int32_t Bytes = std::numeric_limits<int32_t>::max(),
                           TKVRByteRange Unchanged = {});

  // ---- Verification ----
  // VerifyHeader, then, when it answers true, VerifyBuffers; FoundErrors is set by either. False
  // when the buffer verification was cancelled.
  virtual bool Verify(bool& FoundErrors, bool RepairErrors);
  // Repairs change the in-memory header only. Always true. The block count is held against the
  // file's size on disk, so changes still cached must have been written (WriteChanges) first.
  virtual bool VerifyHeader(bool& FoundErrors, bool Repair);
  // The kind's check of its buffers; true and nothing found here.
  virtual bool VerifyBuffers(bool& FoundErrors, bool Repair);
  // Logs one verification finding through the owner; ObjectTypeName and ObjectName name an object
  // of the table (an index) or are empty.
  virtual void VerifyError(std::u16string_view Message, bool Repair, std::u16string_view ObjectTypeName = {},
                           std::u16string_view ObjectName = {});

  // ---- Backup record ----
  // Appends the per-file backup record to Target at its position: the file from disk in chunks
  // (compressed at BackupCompression 1..9), then the terminator; with WriteEmpty the terminator
  // only. CurrentSize grows by the file bytes read. False when the progress callback cancelled
  // (the terminator is still written). Errors are 1300.
  virtual bool Backup(TKVRStream& Target, int64_t TotalBackupSize, int64_t& CurrentSize, int32_t BackupCompression,
                      bool WriteEmpty);
  // Replaces the file's contents from one per-file record at Source's position. False when
  // cancelled (the file then holds the chunks restored so far). A record cut short, a negative
  // count or a chunk that does not inflate is error 1301. The header and cache are not refreshed.
  virtual bool Restore(TKVRStream& Source, int64_t TotalBackupSize, int64_t& CurrentSize, int32_t BackupCompression);

  // ---- Errors ----
  [[noreturn]] virtual void CorruptError(std::u16string_view Message);
  // CorruptError for a buffer number the file cannot hold; out of line, off the lookups' short path.
  [[noreturn, gnu::noinline, gnu::cold]] void InvalidNumberError();
  [[noreturn]] void BackupError(std::u16string_view Detail);
  [[noreturn]] void RestoreError(std::u16string_view Detail);

  // ---- Cache (kvrbuffercache.cpp) ----
  // Buffer Number, held (use count + 1) with its header parsed. Number NextNumber appends a buffer.
  // nullptr with FoundChanges set when a cache miss found that another session changed the file.
  TKVRTableFileBuffer* GetBuffer(int32_t Number, bool ReadAhead, int32_t Direction, int32_t ReadAheadCount,
                                 bool& FoundChanges);
  // GetBuffer of a cached Number where it is the buffer used last (in front of the recency chain),
  // with no look-up: a row change right after the read of its row. nullptr, nothing done, otherwise.
  TKVRTableFileBuffer* GetFrontBuffer(int32_t Number);
  // Gives back a buffer from GetBuffer; a modified one joins the write list. nullptr is ignored.
  void PutBuffer(TKVRTableFileBuffer* Buffer);
  // A walk's reads. Read ahead into the cache, a walk would make a cached buffer for each one it
  // passes once (and past a full cache push out another for it), so its run of buffers is read into a
  // window beside the cache instead; the cache keeps buffers read one by one and those changed. The window
  // answers only while nothing could have made its bytes differ from the file's (a write, a header
  // read, a discarded cache, another read) and only for numbers the cache does not hold.
  // ReadWindow reads Count buffers from Number on in Direction (as GetBuffer's read-ahead would,
  // also looking for other sessions' changes first) and copies buffer Number into Target. It reads
  // nothing and answers false when Count is below 2, Direction is ndNone, or the cache holds Number; FoundChanges then as GetBuffer's.
  // CopyFromWindow copies buffer Number into Target from the window already read; false when the
  // window does not answer for it. The caller of CopyFromWindow has just found that the cache lacks
  // Number.
  // Target is a buffer of this kind outside the cache; afterwards it holds Number's bytes and header.
  bool ReadWindow(int32_t Number, int32_t Count, int32_t Direction, TKVRTableFileBuffer& Target, bool& FoundChanges);
  bool CopyFromWindow(int32_t Number, TKVRTableFileBuffer& Target);
  // Whether the window holds buffer Number as the file holds it now (the cache not asked). A cached
  // buffer is newer than the file (or as new): callers ask the cache first.
  bool WindowAnswers(int32_t Number) const {
    return FWindowCount > 0 && Number >= FWindowFirst && Number < FWindowFirst + FWindowCount &&
           FWindowUpdateCounter == FUpdateCounter;
  }
  // Whether the cache is full.
  bool CacheFull() const { return FBufferCount >= FMaxBufferCount; }
  // Writes the write list in ascending runs; true when a run was written.
  virtual bool FlushBuffers();
  // Frees clean, unused buffers from the least recently used end down to MaxWriteBufferCount
  // (ToWriteHighWater) or MaxBufferCount.
  void AdjustBuffers(bool ToWriteHighWater);
  // Drops buffers unwritten: those on the write list (and any other modified one), or all.
  void DiscardBuffers(bool ModifiedOnly);
  // The kind's buffer count; for a database information table at least what
  // KVRInformationCacheSize holds.
  void InitializeCache();
  void ClearStatistics();

  int32_t BufferCount() const { return FBufferCount; }
  int32_t MaxBufferCount() const { return FMaxBufferCount; }
  int32_t MaxReadAheadBufferCount() const { return FMaxReadAheadBufferCount; }
  // The most buffers ReadWindow is asked for: as many as KVRWindowSize bytes hold, never fewer than
  // MaxReadAheadBufferCount; worked out at the first walk after the cache was set up (most opens
  // walk nothing). The window lies beside the cache, whose read-ahead stays as it is.
  int32_t MaxWindowBufferCount() {
    return FMaxWindowBufferCount > 0 ? FMaxWindowBufferCount : SetMaxWindowBufferCount();
  }
  int32_t WriteBufferCount() const { return FWriteBufferCount; }
  int32_t MaxWriteBufferCount() const { return FMaxWriteBufferCount; }
  // Cached buffers from most to least recently used.
  TKVRTableFileBuffer* FirstBuffer() const { return FFirstBuffer; }
  TKVRTableFileBuffer* LastBuffer() const { return FLastBuffer; }
  // Whether buffer Number is cached (without touching its place in the list).
  TKVRTableFileBuffer* LookupBuffer(int32_t Number) const { return FBuffers.Find(Number); }
  int64_t Hits() const { return FHits; }
  int64_t Misses() const { return FMisses; }
  int64_t Reads() const { return FReads; }
  int64_t BytesRead() const { return FBytesRead; }
  int64_t Writes() const { return FWrites; }
  int64_t BytesWritten() const { return FBytesWritten; }

 protected:
  // Write behavior after opening, committing or rolling back: wbWhenFull while the table is held
  // exclusively, else wbNormal.
  void ResetWriteBehavior();
  // Closes the file for a kind's destructor, dropping a failure of the pending write.
  void CloseQuietly() noexcept;
  // For DestroyAllBuffers: Visit(Buffer) for every cached buffer in number order, when the index
  // holds each buffer of the recency chain (as it does but for a buffer being made); otherwise false
  // and nothing visited. Visit may free the buffer, but must not change the index or the chain.
  template <typename F>
  bool ForEachIndexedBuffer(F&& Visit) const {
    if (FBuffers.Count() != static_cast<size_t>(FBufferCount)) return false;
    FBuffers.ForEach([&Visit](int32_t, TKVRTableFileBuffer* Buffer) { Visit(Buffer); });
    return true;
  }
  // Enciphers or deciphers Count bytes of Stream from Offset, each ChainSize bytes one chain, with
  // the key of PasswordDigest.
  void Encipher(TKVRMemoryStream& Stream, int32_t Offset, int32_t Count, int32_t ChainSize);
  void Decipher(TKVRMemoryStream& Stream, int32_t Offset, int32_t Count, int32_t ChainSize);
  // Percent of Current in Total for progress reports; 100 when Total is not above 0.
  static int32_t ProgressPercent(int64_t Current, int64_t Total);

  TKVRStorageOwner& FOwner;
  std::u16string FFileName;
  std::u16string FFileExtension;
  // What Path gave for a table of the database's own folder FKnownFolder: valid only while the
  // database names that folder.
  std::u16string FKnownFolder;
  std::u16string FKnownPath;
  // FKnownPath + FFileName (empty until made, and whenever either changes), or a scratch copy of
  // FullFileName for tables of other folders.
  std::u16string FKnownFullFileName;
  bool FKnownFullFileNameValid = false;
  // Where the file manager's list held this file at its last open: spares the list's search while
  // nothing moved it (checked by name at each open).
  int32_t FFileListHint = -1;

  // FKnownPath brought up to date when the table's files are in the database's own folder; nullptr
  // for tables of other folders.
  const std::u16string* OwnFolderPath();
  TKVRTableFileStreamRef FFileStream{*this};
  TKVRMemoryStream FHeaderStream;
  uint32_t FCheckSum = 0;
  TKVRDigestValue FSignatureDigest{};
  int32_t FCharacterSet = 0;
  bool FEncrypted = false;
  TKVRDigestValue FPasswordDigest{};
  int32_t FNextNumber = 1;
  // Buffer numbers below it fit in the file: CheckFull found so while it is open (0: not known).
  int32_t FFitsBelow = 0;
  int32_t FNextFreeNumber = 0;
  int32_t FUpdateCounter = 0;
  bool FWriting = false;
  // MarkWriting put the header with Writing set on disk for the changes still to be written, in
  // place of the header bytes kept here.
  bool FWritingMarked = false;
  std::vector<uint8_t> FHeaderBeforeMark;
  TKVRWriteBehavior FWriteBehavior = wbNormal;
  bool FModified = false;
  bool FEmptied = false;

 private:
  // The header bytes as this manager last read them from the file or wrote them to it (enciphered
  // when the file is); FDiskHeaderKnown while they are known to be a sound header without Writing.
  std::vector<uint8_t> FDiskHeader;
  bool FDiskHeaderKnown = false;
  // Whether the file still begins with FDiskHeader, found without reading it: then no session has
  // written since, and the cached buffers and the header in memory are the file's.
  bool DiskHeaderUnchanged() {
    if (!FDiskHeaderKnown) return false;
    // Buffers still staged lie past the header.
    TKVRFile* File = FFileStream.Raw()->FileObject();
    return File != nullptr && File->HeadEquals(FDiskHeader.data(), static_cast<int32_t>(FDiskHeader.size()));
  }

  friend class TKVRTableFileBuffer;
  friend class TKVRTableFileStreamRef;

  // Cache internals (kvrbuffercache.cpp).
  // MaxWindowBufferCount's first answer after InitializeCache, kept (out of line: every point read
  // asks).
  [[gnu::noinline]] int32_t SetMaxWindowBufferCount();
  // ReadOver: the caller reads the buffer's first BufferSize bytes over before anything looks at them.
  TKVRTableFileBuffer* NewBuffer(int32_t Number, bool ReadOver = false);
  // CreateRunBuffer's buffer for Number of the run being read; nullptr when the kind made none.
  TKVRTableFileBuffer* RunBuffer(int32_t Number);
  // CreateBufferToRead's buffer, sized to BufferStreamSize with only the bytes past BufferSize cleared.
  TKVRTableFileBuffer* CreateBufferReadOver();
  void LinkFirst(TKVRTableFileBuffer* Buffer);
  void MoveToFront(TKVRTableFileBuffer* Buffer);
  void Unlink(TKVRTableFileBuffer* Buffer);
  void RegisterBuffer(TKVRTableFileBuffer* Buffer);
  void UnregisterBuffer(TKVRTableFileBuffer* Buffer);
  TKVRTableFileBuffer* AllocateBuffer(int32_t Number, bool ReadOver = false);
  // GetBuffer for a Number the cache does not hold (or NextNumber).
  TKVRTableFileBuffer* GetUncachedBuffer(int32_t Number, bool ReadAhead, int32_t Direction, int32_t ReadAheadCount,
                                         bool& FoundChanges);
  // GetBuffer's end: Buffer (which must be buffer Number) held with its header parsed.
  inline TKVRTableFileBuffer* HoldBuffer(TKVRTableFileBuffer* Buffer, int32_t Number);
  // AllocateBuffer past the limit, when a victim is due: the victim made buffer Number, else a new one.
  TKVRTableFileBuffer* EjectBuffer(int32_t Number, bool ReadOver = false);
  // Reads Count buffers from First on into FReadStream (deciphered), or of a plain file into Into's
  // Count * BufferSize bytes when given; the whole buffers read.
  int32_t ReadRun(int32_t First, int32_t Count, uint8_t* Into = nullptr);
  // Whether buffers below NextNumber may be missing from the file because they are still cached
  // here: a read that reaches them is short, not a sign of damage, while it gets its first buffer.
  bool BuffersMayExistOnlyHere();
  void ForgetWindow() { FWindowCount = 0; }
  // Where the file holds buffer First's bytes in memory (a session's own plain temporary file), the
  // window is the file's own memory: the whole buffers of Count from First on that it holds, copied
  // from there when asked (one across two pieces of its memory by a read), with no copy of the run.
  // 0 where the file does not hold First so.
  int32_t WindowInFile(int32_t First, int32_t Count);
  void CopyWindowBuffer(int32_t Number, TKVRTableFileBuffer& Target);
  // Buffer Number of an in-file window into To: copied from the file's memory, or read when it lies
  // across two pieces of it.
  [[gnu::noinline]] void CopyFileWindowBuffer(int32_t Number, uint8_t* To);
  TKVRTableFileBuffer* FindEjectableBuffer();
  TKVRTableFileBuffer* ReadBuffers(int32_t Number, int32_t Count, int32_t Direction);
  // ReadBuffers of one buffer not in the cache, at Offset of the file: read straight into the buffer
  // made for it, or copied from the window when that answers for it. nullptr (no buffer kept) when the
  // file ends before its last byte.
  TKVRTableFileBuffer* ReadMissingBuffer(int32_t Number, int64_t Offset);
  void AddToWriteList(TKVRTableFileBuffer* Buffer);
  // Room for at least one more buffer on the write list. Out of line: a change of a row puts its
  // buffer on the list, and the list mostly has room.
  [[gnu::noinline]] void GrowWriteList();
  // Frees a buffer that is linked and registered.
  void FreeBuffer(TKVRTableFileBuffer* Buffer);
  // Writes one run of buffers BuffersToWrite[First .. First + Count - 1] at its place in the file.
  void WriteRun(int32_t First, int32_t Count);
  // The run stored straight where a file held in memory keeps its bytes (no staging copy); false,
  // nothing written, for a file not held so.
  bool WriteRunInPlace(TKVRTableFileBuffer** Run, int32_t Count);
  // The run's buffers are on the file now: counted, no longer modified or waiting.
  void MarkRunWritten(TKVRTableFileBuffer** Run, int32_t Count);
  // Truncates the file to AvailableHeaderSize after an Empty; counts one write.
  void TruncateEmptied();
  // Writes the header stream's ActualHeaderSize bytes at offset 0, enciphered when the file is.
  void WriteHeaderToDisk();
  // Journal internals: a buffer's state kept before its first use in the change; a buffer leaving
  // the cache unmodified (its state is on disk) needs no restoring.
  void JournalBuffer(TKVRTableFileBuffer* Buffer, int32_t Bytes, TKVRByteRange Unchanged);
  void ForgetJournaled(TKVRTableFileBuffer* Buffer);
  // Drops from the write list the buffers whose write flag is clear.
  void CompactWriteList();

  // What JournalChanges found, for RestoreAfterRollBack: the listed buffers' numbers, the header
  // bytes on disk and whether the file was emptied.
  std::vector<int32_t> FJournaledNumbers;
  std::vector<uint8_t> FJournaledHeader;
  bool FJournaledEmptied = false;
  bool FJournaledChanges = false;

  // Cache state.
  // Every cached buffer by number; the buffers belong to the cache (freed by DiscardBuffers).
  TKVRNumberIndex<TKVRTableFileBuffer> FBuffers;
  TKVRTableFileBuffer* FFirstBuffer = nullptr;
  TKVRTableFileBuffer* FLastBuffer = nullptr;
  int32_t FBufferCount = 0;
  int32_t FMaxBufferCount = 0;
  int32_t FMaxReadAheadBufferCount = 1;
  int32_t FMaxWindowBufferCount = 0;
  std::vector<TKVRTableFileBuffer*> FBuffersToWrite;
  int32_t FWriteBufferCount = 0;
  int32_t FMaxWriteBufferCount = 0;
  TKVRMemoryStream FReadStream;
  int32_t FReadBufferStart = 0;
  int32_t FReadBufferEnd = 0;
  // ReadBuffers makes the new buffers of its run [FReadBufferStart, FReadBufferEnd] (CreateRunBuffer),
  // until the kind declines one.
  bool FReadingRun = false;
  bool FRunDeclined = false;
  // The walk window in FReadStream: FWindowCount buffers from FWindowFirst on, read at update
  // counter FWindowUpdateCounter, FWindowBufferSize bytes each; none while FWindowCount is 0.
  int32_t FWindowFirst = 0;
  int32_t FWindowCount = 0;
  // Set by the first AppendInPlace of this open.
  // The pending run of AppendInPlace: FPendingCount buffers from FPendingFirst on, FPendingSize bytes
  // each at FPendingAt, not yet in the file. A run is open while FPendingFirst is above 0: its first
  // buffer went to the file in place, and at most FPendingLimit buffers that follow it are staged;
  // writing them ends the run. Where the file has room for a run (TKVRFile::RoomInPlace) it is
  // staged there, its first buffer too; any other run in FPendingBytes.
  std::vector<uint8_t> FPendingBytes;
  uint8_t* FPendingAt = nullptr;
  bool FPendingInPlace = false;
  int32_t FPendingFirst = 0;
  int32_t FPendingCount = 0;
  int32_t FPendingSize = 0;
  int32_t FPendingLimit = 0;
  void WritePendingBuffers();
  int32_t FWindowBufferSize = 0;
  int32_t FWindowUpdateCounter = 0;
  // The window is the file's own memory (WindowInFile), not FReadStream: buffer FWindowFirst + i
  // at FWindowRows[i] (nullptr: across two pieces, read when asked). The addresses are good while
  // the window answers: whatever writes or resizes the file forgets the window first (ForgetWindow),
  // and no one else writes a session's temporary file.
  bool FWindowInFile = false;
  std::vector<const uint8_t*> FWindowRows;
  TKVRMemoryStream FWriteStream;
  int64_t FHits = 0;
  int64_t FMisses = 0;
  int64_t FReads = 0;
  int64_t FBytesRead = 0;
  int64_t FWrites = 0;
  int64_t FBytesWritten = 0;

  // The change journal: entries [0, FJournalCount) belong to the change in progress.
  struct TJournalEntry {
    TKVRTableFileBuffer* Buffer = nullptr;
    std::unique_ptr<TKVRTableFileBuffer> Copy;
    // The bytes of Copy that hold the buffer's: from offset 0 up to Bytes, but those of Skipped.
    int32_t Bytes = 0;
    TKVRByteRange Skipped;
    bool Listed = false;
  };
  std::vector<TJournalEntry> FJournal;
  int32_t FJournalCount = 0;
  bool FJournaling = false;
  bool FJournalOnGet = true;
  // The common header fields as BeginChange found them (see KeepHeaderFields).
  struct TKeptHeader {
    uint32_t CheckSum = 0;
    TKVRDigestValue SignatureDigest{};
    int32_t CharacterSet = 0;
    bool Encrypted = false;
    TKVRDigestValue PasswordDigest{};
    int32_t NextFreeNumber = 0;
    int32_t UpdateCounter = 0;
    bool Writing = false;
  } FJournalHeader;
  int32_t FJournalNextNumber = 0;
  bool FJournalModified = false;
  bool FJournalEmptied = false;
};

inline TKVRFileStream* TKVRTableFileStreamRef::get() {
  FManager.WritePendingRun();
  return FStream.get();
}

}  // namespace kvr
