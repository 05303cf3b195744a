// The rollback journal of a database folder: before a write of changes puts any byte of a table file
// in place, the bytes it will overwrite (every page and header, of every file of every table the
// write covers) and each file's size go to one journal file beside the table files, flushed when the
// write is to be flushed. Only then are the files written (and flushed), and then the journal is
// emptied. A full journal that no session holds was left by a writer that died in the middle: the
// first session to see a changed table header puts the original bytes back, so the write is wholly
// absent from every file it touched. One object per database manager, used on its session's thread;
// sessions of this and other processes meet through the file and the lock on its byte 0.
//
// Journal file (little-endian), rewritten from offset 0 for each write of changes:
//   0  8 bytes   Magic        "KVRJNL01" while the journal holds a write; 8 zero bytes when empty
//   8  8 bytes   Nonce        new for every write; each record's checksum covers it, so the records
//                             of an earlier, longer journal are never taken for this one's
//  16  Integer   RecordCount  records that follow
//  20  LongWord  HeaderCRC    CalculateBufferCRC32 of bytes 0 .. 19
//  24  ...       the records, each a Byte kind, its fields, then a LongWord CRC
//                (CalculateBufferCRC32 of the nonce, chained over the record's bytes before it):
//                kind 1, a file: Integer N, N UTF-16 code units of the file's name relative to the
//                  journal's folder, LargeInt Size (the file's size before the write);
//                kind 2, an image: Integer File (the index of an earlier file record), LargeInt
//                  Offset, Integer Count, Count bytes as they stood in the file at Offset.
// Example: an empty journal starts 00 00 00 00 00 00 00 00; one holding a write starts
// 4B 56 52 4A 4E 4C 30 31.
//
// Invariants: the journal is full only from the flushed write of a whole journal to the emptying
// after every covered file is written and flushed (a large unit's records may reach the file before
// its head, which is written last and keeps it empty until then); a journal with any record that
// fails its checksum is torn, which only happens before the files were touched, and is emptied
// unplayed.
// Putting the bytes back is idempotent: a session that dies while rolling back leaves the journal
// full for the next one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/kvrcommon.h"

namespace kvr {

class TKVRFileManager;
class TKVRFileStream;

// Extension of the journal file; its name is the database catalog's name with it.
constexpr const char16_t* KVRJournalExtension = u".KVRJnl";
// Milliseconds a session waits for another session's write of changes to end before error 300.
constexpr int32_t KVRJournalWaitTimeout = 60000;

// Bytes that grow without being zeroed first: the journal writes every byte it adds right away.
// Growing copies the bytes held so far in one move and at least doubles the room, so a journal of
// any size is built in linear time.
class TKVRJournalBytes {
 public:
  size_t Size() const { return FSize; }
  size_t Capacity() const { return FCapacity; }
  uint8_t* Data() { return FBytes.get(); }
  const uint8_t* Data() const { return FBytes.get(); }
  // Bytes past the old size hold whatever they held; the caller writes them.
  void Resize(size_t Size) {
    if (Size > FCapacity) Grow(Size);
    FSize = Size;
  }
  // Size bytes of Value.
  void Assign(size_t Size, uint8_t Value);
  // Afterwards no bytes and no room are held.
  void Release() noexcept;

 private:
  void Grow(size_t Size);

  std::unique_ptr<uint8_t[]> FBytes;
  size_t FSize = 0;
  size_t FCapacity = 0;
};

class TKVRRollbackJournal {
 public:
  // Folder ends with '/'; nothing is touched on disk yet.
  TKVRRollbackJournal(TKVRFileManager& FileManager, std::u16string Folder, std::u16string FileName);
  // Releases the lock of a unit left running (its journal stays full: the next session rolls back).
  ~TKVRRollbackJournal();
  TKVRRollbackJournal(const TKVRRollbackJournal&) = delete;
  TKVRRollbackJournal& operator=(const TKVRRollbackJournal&) = delete;

  const std::u16string& Folder() const { return FFolder; }
  TKVRFileManager& FileManager() const { return FFileManager; }

  // For readers, before they trust a table header that changed on disk or open a table: afterwards
  // no journal left by a dead writer is full. Waits (up to KVRJournalWaitTimeout) while another
  // session writes changes. Nothing while this session runs a unit. With CreateFile an absent
  // journal is made, so that later checks read it instead of looking for it in the folder.
  void Recover(bool CreateFile = false);

  // ---- One write of changes: Begin, Add…, Seal, the writes in place, End (or Abort) ----
  // Units nest; only the outermost one locks the journal (waiting as Recover does, then rolling
  // back what a dead writer left) and the rest join it.
  void Begin();
  bool Running() const { return FDepth > 0; }
  // Whether the outermost unit has written its journal: a nested writer adds nothing more.
  bool Sealed() const { return FSealed; }
  // Records a file the unit will write and its size now; answers its index. Once per file.
  int32_t AddFile(const std::u16string& FullFileName, int64_t Size);
  // Records Count bytes of File (an index from AddFile) at Offset, read now from Stream; parts past
  // the recorded size are not recorded (truncating puts them back). Records past a staging area
  // of a few hundred KiB are written to the journal file now, behind its empty head.
  void AddImage(int32_t File, TKVRFileStream& Stream, int64_t Offset, int32_t Count);
  // Writes the rest of the journal and its head last (flushed when Flush); afterwards the files may
  // be written in place. Nothing is written when no file was added.
  void Seal(bool Flush);
  // The end of the unit: the outermost one empties the journal (flushed when Flush) and unlocks.
  // When the journal cannot be emptied the write is put back as by Abort before the error passes on.
  void End(bool Flush);
  // After a failure inside the outermost unit: the recorded bytes go back into the files, the
  // journal is emptied and unlocked. Nested units only count down. A failure to put the bytes back
  // leaves the journal full (the next session rolls back) and is dropped.
  void Abort() noexcept;

 private:
  struct TFileRecord {
    std::u16string Name;  // relative to the folder
    int64_t Size = 0;
  };

  bool Open(bool Create);
  // Tries the lock until it is had; error 300 after the wait timeout.
  void Lock();
  void Unlock() noexcept;
  // Under the lock: a full, sound journal is played back and emptied; a torn one only emptied.
  void RollBackLeftover();
  // Writes the images (starting at ImageStarts in Bytes) back into Files, then cuts each file to its
  // recorded size and flushes it.
  void PlayBack(const std::vector<TFileRecord>& Files, const std::vector<uint8_t>& Bytes,
                const std::vector<int64_t>& ImageStarts);
  void Empty(bool Flush);
  // The end of the outermost unit: its state cleared and the journal unlocked; PutBack… first plays
  // back what the unit wrote in place.
  void Finish() noexcept;
  void PutBackAndFinish() noexcept;
  bool HeadIsEmpty();

  TKVRFileManager& FFileManager;
  std::u16string FFolder;
  std::u16string FFileName;
  std::unique_ptr<TKVRFileStream> FStream;
  int32_t FDepth = 0;
  bool FLocked = false;
  bool FSealed = false;
  bool FWritten = false;
  uint64_t FNonce = 0;
  uint64_t FNonceCounter = 0;
  // Writes the staged bytes at FStagedAt (the head's room left out) and starts staging after them.
  void WriteStaged();

  // The unit's journal as it is built: its bytes from file offset FStagedAt on (from 0: the head's
  // room first), those before written already, and the files recorded so far.
  std::vector<TFileRecord> FFiles;
  TKVRJournalBytes FImageBytes;
  int64_t FStagedAt = 0;
  int32_t FRecordCount = 0;
  std::vector<uint8_t> FScratch;
};

}  // namespace kvr
