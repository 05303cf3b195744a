// The cached buffers of a table file. Each table file manager (kvrtablefile.h) keeps its own cache of
// fixed-size numbered buffers: it hands them out by number, appends new ones at the end of the file,
// reads missing ones in runs in the direction of travel, keeps modified ones on a write list and
// writes them in ascending runs. This unit holds the buffer class and the cache half of the manager.
// A cache and its buffers belong to one session and are used on its thread only; nothing locks.
//
// Buffer header (the start of every buffer, little-endian): offset 0, 4 bytes, signed: NextNumber,
// the next buffer of a chain (the free chain or a kind's own), 0 for none. Each kind appends fields.
#pragma once

#include <cstdint>

#include "engine/base/kvrcommon.h"
#include "engine/base/kvrfilebuf.h"

namespace kvr {

class TKVRTableFileManager;

// How modified buffers reach the file: with every write of the table (wbNormal); only when room is
// needed or the file closes, while the table is held exclusively (wbWhenFull); not before the
// transaction commits (wbNever). The same members as the file buffers' behaviour, so that code
// holding both (the table manager) sees one set of names.
using TKVRWriteBehavior = TKVRFileWriteBehavior;

// Bytes [From, To) of a buffer; empty when To <= From.
struct TKVRByteRange {
  int32_t From = 0;
  int32_t To = 0;
};

// One buffer of a table file as the cache holds it: the bytes exactly as in the file (deciphered) and
// the header fields parsed from them. The cache creates, reuses and frees buffers; callers borrow them
// through GetBuffer and give them back through PutBuffer exactly once.
class TKVRTableFileBuffer : public TKVRBaseObject {
 public:
  // A buffer of the manager's BufferStreamSize zero bytes, number 0, initialized.
  explicit TKVRTableFileBuffer(TKVRTableFileManager& Manager);
  // As above over Memory, Size (the manager's BufferStreamSize) zero bytes the caller keeps for the
  // buffer's life (the bytes never grow).
  TKVRTableFileBuffer(TKVRTableFileManager& Manager, uint8_t* Memory, int32_t Size);
  // As the first, but without bytes until the owner sizes BufferStream (a private copy that may never
  // be filled need not clear its bytes).
  struct TUnfilled {};
  TKVRTableFileBuffer(TKVRTableFileManager& Manager, TUnfilled);
  ~TKVRTableFileBuffer() override;
  TKVRTableFileBuffer(const TKVRTableFileBuffer&) = delete;
  TKVRTableFileBuffer& operator=(const TKVRTableFileBuffer&) = delete;

  TKVRTableFileManager& TableFileManager() const { return FTableFileManager; }
  TKVRMemoryStream& BufferStream() { return FBufferStream; }
  const TKVRMemoryStream& BufferStream() const { return FBufferStream; }
  bool Modified() const { return FModified; }
  void SetModified(bool Value) { FModified = Value; }
  // Callers holding the buffer now.
  int32_t UseCount() const { return FUseCount; }
  // On the write list.
  bool WriteFlag() const { return FWriteFlag; }
  // Written while a read covering it was under way: that read's bytes are older than the buffer.
  bool ReadFlag() const { return FReadFlag; }
  // The header fields have been parsed from the bytes.
  bool LoadFlag() const { return FLoadFlag; }
  int32_t Number() const { return FNumber; }
  void SetNumber(int32_t Value) { FNumber = Value; }
  int32_t NextNumber() const { return FNextNumber; }
  // A different value marks the buffer modified.
  void SetNextNumber(int32_t Value);

  // Neighbours in the cache list: towards the least and the most recently used buffer.
  TKVRTableFileBuffer* NextBuffer() const { return FNextBuffer; }
  TKVRTableFileBuffer* PrevBuffer() const { return FPrevBuffer; }

  // Bytes of the buffer's header: 4 here, more in the kinds.
  virtual int32_t HeaderSize() const { return 4; }
  // Copies Size bytes (the manager's BufferSize, as the caller found it) from Source into the
  // buffer's bytes from offset 0.
  virtual void LoadContents(const uint8_t* Source, int32_t Size);
  // Copies the buffer's first Size bytes (the manager's BufferSize, as the caller found it) to Target.
  virtual void SaveContents(uint8_t* Target, int32_t Size) const;
  // Takes Modified, Number, NextNumber and all bytes of FromBuffer.
  virtual void Assign(const TKVRTableFileBuffer& FromBuffer);
  // As Assign, except that the bytes from offset Bytes on, and those of Skipped, may keep what they
  // held: for a copy of which only the other bytes are ever read back. Kinds without a cheaper copy
  // take all bytes.
  virtual void AssignPrefix(const TKVRTableFileBuffer& FromBuffer, int32_t Bytes, TKVRByteRange Skipped = {}) {
    (void)Bytes;
    (void)Skipped;
    Assign(FromBuffer);
  }
  // True when Number and NextNumber equal BufferToCompare's.
  virtual bool Compare(const TKVRTableFileBuffer& BufferToCompare) const;
  // Takes its bytes from Source (Size bytes, the manager's BufferSize), unless the cached copy is
  // newer (in use, modified, or ReadFlag set: then Source is skipped and ReadFlag cleared). The
  // header fields are parsed later, by CheckLoad.
  virtual void Read(const uint8_t* Source, int32_t Size);
  // Serializes the header fields into the bytes and copies Size bytes (the manager's BufferSize) to
  // Target; the cache clears WriteFlag and Modified once the bytes have reached the file.
  virtual void Write(uint8_t* Target, int32_t Size);
  // What Write does before it copies the bytes out: the header fields into the bytes, unmodified.
  virtual void StoreHeader();
  // Header fields to and from the bytes at the stream's position; both leave the buffer unmodified.
  // Kinds call the base first, then their own fields.
  virtual void Save(TKVRMemoryStream& Stream);
  virtual void Load(TKVRMemoryStream& Stream);
  // Afterwards the buffer has no header content: NextNumber 0, nothing to parse, unmodified. The
  // bytes stay as they were.
  virtual void Initialize();

  // Parses the header fields once after the bytes were read.
  void CheckLoad();
  void IncUseCount() { ++FUseCount; }
  // Never below 0.
  void DecUseCount() {
    if (FUseCount > 0) --FUseCount;
  }

 protected:
  // What Load does with NextNumber, for kinds that parse their header in one pass.
  void LoadNextNumber(int32_t Value) {
    FNextNumber = Value;
    FModified = false;
  }
  // Assign's fields and the first Bytes bytes (at most both streams' sizes) but those of Skipped.
  void AssignFields(const TKVRTableFileBuffer& FromBuffer, int32_t Bytes, TKVRByteRange Skipped = {});

 private:
  friend class TKVRTableFileManager;

  // Pointers first, flags last: a kind's own fields fill the bytes after the flags (every cached row
  // slot is one of these, so each padding byte counts).
  TKVRTableFileManager& FTableFileManager;
  TKVRMemoryStream FBufferStream;
  // The cache list, most recently used first.
  TKVRTableFileBuffer* FNextBuffer = nullptr;
  TKVRTableFileBuffer* FPrevBuffer = nullptr;
  int32_t FUseCount = 0;
  int32_t FNumber = 0;
  int32_t FNextNumber = 0;
  bool FModified = false;
  bool FWriteFlag = false;
  bool FReadFlag = false;
  bool FLoadFlag = true;
  // Its state before the change in progress is kept in the manager's change journal.
  bool FJournaled = false;
};

}  // namespace kvr
