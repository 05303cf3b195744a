/*
 * Caches a file as fixed-size blocks numbered from 1, so that reads and writes mostly touch
 * memory. Read and Write go through Transfer, which for each block takes a held buffer from
 * GetBuffer, copies, and gives it back with PutBuffer. A miss goes to ReadBuffers, which may load
 * several blocks at once; a modified buffer is queued on release and reaches the file when
 * FlushBuffers writes the queue in sorted runs. The number index, the recency list and the write
 * queue all point at buffers owned by FAllocated, and FFileSize and FNextNumber describe the file
 * including data not yet written.
 */
#include "engine/base/kvrfilebuf.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"

namespace kvr {

namespace {

// A write run stops once it has gathered more than this many bytes.
constexpr int64_t MaxWriteRun = 16777216;
// Scratch memory above this size is released after use.
constexpr size_t KeptScratch = 1048576;

}  // namespace

// ---- TKVRFileBuffer ----

TKVRFileBuffer::TKVRFileBuffer(TKVRFileBufferManager* BufferManagerToUse)
    : FBufferManager(BufferManagerToUse),
      FBytes(std::make_unique<uint8_t[]>(static_cast<size_t>(BufferManagerToUse->BufferSize()))) {}

// Copies the contents and the modified state, but not the use count, the list links or the read
// and write flags, so the copy is neither held nor queued. Both buffers need the same block size,
// since the length comes from this buffer's manager.
void TKVRFileBuffer::Assign(const TKVRFileBuffer& Source) {
  FModified = Source.FModified;
  FNumber = Source.FNumber;
  FBufferStreamUsed = Source.FBufferStreamUsed;
  std::memcpy(FBytes.get(), Source.FBytes.get(), static_cast<size_t>(FBufferManager->BufferSize()));
}

void TKVRFileBuffer::LoadFromStream(const uint8_t* Source) {
  // Memory wins over the bytes just read when the buffer is held, has unsaved changes, or was
  // written back while the read was under way. The read flag works once: it is cleared here, so
  // the next load goes through again.
  if (FUseCount > 0 || FModified || FReadFlag) {
    FReadFlag = false;
    return;
  }
  std::memcpy(FBytes.get(), Source, static_cast<size_t>(FBufferManager->BufferSize()));
  FModified = false;
}

int32_t TKVRFileBuffer::SaveToStream(uint8_t* Target) const {
  // The last block of the file is saved only up to its used length, so the file is not padded to a
  // whole block. With NextNumber 4, buffer 3 holding 100 used bytes saves 100, and buffer 2 saves
  // a full block.
  const int32_t Count =
      FBufferManager->NextNumber() == FNumber + 1 ? FBufferStreamUsed : FBufferManager->BufferSize();
  std::memcpy(Target, FBytes.get(), static_cast<size_t>(Count));
  return Count;
}

// The bytes, the number and the list links stay as they were, so whoever reuses the buffer must
// overwrite its memory.
void TKVRFileBuffer::Clear() {
  FBufferStreamUsed = 0;
  FReadFlag = false;
  FWriteFlag = false;
  FModified = false;
}

// ---- TKVRFileBufferManager ----

TKVRFileBufferManager::TKVRFileBufferManager() = default;

TKVRFileBufferManager::~TKVRFileBufferManager() = default;

TKVRFileBuffer* TKVRFileBufferManager::CachedBuffer(int32_t Number) const {
  return FBuffers.Find(Number);
}

void TKVRFileBufferManager::Initialize() {
  // The flag is set only after LoadSettings has succeeded, so if that throws, the next access
  // tries again.
  if (FInitialized) return;
  FWriteBehavior = wbWhenFull;
  LoadSettings();
  FInitialized = true;
}

// Discards buffers without writing them, unsaved changes included, and makes pointers obtained
// from GetBuffer invalid. Callers that need the changes must flush first. The index, the queue and
// the list are emptied together with the owner because they hold plain pointers into it.
void TKVRFileBufferManager::ClearBuffers() {
  FBuffers.Clear();
  FBuffersToWrite.clear();
  FFirstBuffer = nullptr;
  FLastBuffer = nullptr;
  FAllocated.clear();
  FBufferCount = 0;
}

void TKVRFileBufferManager::SizeFromDisk() {
  // A negative size counts as an empty file. The block count rounds up: with blocks of 4096, a
  // file of 10000 bytes has 3 buffers, so FNextNumber is 4 and FMaxNumberWritten is 3; an empty
  // file gives 1 and 0.
  FFileSize = std::max<int64_t>(GetDiskFileSize(), 0);
  const int64_t Buffers = FFileSize / FBufferSize + (FFileSize % FBufferSize != 0 ? 1 : 0);
  // Numbers are 32-bit: a file beyond 2^31 buffers cannot be addressed through the cache.
  if (Buffers >= std::numeric_limits<int32_t>::max())
    CacheError(FormatString(u"The file is too large for %ss of %s bytes", GetBufferName(), FBufferSize));
  FNextNumber = static_cast<int32_t>(Buffers) + 1;
  FMaxNumberWritten = FNextNumber - 1;
}

void TKVRFileBufferManager::LoadSettings() {
  // Existing buffers were allocated with the old block size, so they go before it changes. The
  // size is then forced to at least 1 because everything below divides by it, and SizeFromDisk
  // needs the new value.
  ClearBuffers();
  FBufferSize = std::max(GetFileBufferBlockSize(), 1);
  FMaxBufferSize = GetMaximumFileBufferSize();
  // At least one buffer is allowed even when the maximum is smaller than a block; 1048576 bytes
  // with blocks of 4096 allow 256.
  FMaxBufferCount =
      static_cast<int32_t>(std::clamp<int64_t>(FMaxBufferSize / FBufferSize, 1, std::numeric_limits<int32_t>::max()));
  FBufferFlushAge = GetFileBufferFlushAge();
  FBufferFlushDisk = GetFileBufferFlushDisk();
  SizeFromDisk();
  ResetStatistics();
}

void TKVRFileBufferManager::ResetStatistics() {
  FStatistics = TKVRIOStatistics();
  FStatistics.FileName = GetFileName();
  FStatistics.BufferSize = FBufferSize;
  // This figure is in bytes, not a number of buffers, as are the allocated and dirty figures set
  // in GetStatistics.
  FStatistics.MaxBuffers = int64_t(FBufferSize) * FMaxBufferCount;
}

void TKVRFileBufferManager::UpdateFileSize() {
  if (!FInitialized) return Initialize();
  ClearBuffers();
  SizeFromDisk();
}

void TKVRFileBufferManager::AppendBuffer() {
  // The file now ends where the new buffer starts, and UpdateUsed adds the bytes written into it.
  // With blocks of 4096 and FNextNumber 4, a size of 10000 becomes 12288, and writing 100 bytes at
  // the start of buffer 4 then makes it 12388.
  FFileSize = int64_t(FNextNumber - 1) * FBufferSize;
  ++FNextNumber;
}

// The highest block known to be in the file, which may be below the last cached one; GetBuffer
// uses it to bound read-ahead.
void TKVRFileBufferManager::BufferWritten(int32_t Number) { FMaxNumberWritten = std::max(FMaxNumberWritten, Number); }

std::u16string TKVRFileBufferManager::GetBufferName() { return u"file block"; }

std::unique_ptr<TKVRFileBuffer> TKVRFileBufferManager::CreateBuffer() {
  return std::make_unique<TKVRFileBuffer>(this);
}

// Callers go on as if this never returns, so an override has to throw.
void TKVRFileBufferManager::CacheError(std::u16string_view Message) {
  throw EKVRException(KVR_ERROR_CORRUPT, FormatString(SKVRErrorCorrupt, u"file", GetFileName(), Message));
}

void TKVRFileBufferManager::CacheReadError(int32_t Number, int32_t Offset, int32_t Requested, int32_t Actual) {
  const std::u16string Message = FormatString(u"Error reading from cached %s - Number: %s Offset: %s Requested: %s Actual: %s",
                                              GetBufferName(), Number, Offset, Requested, Actual);
  CacheError(Message);
  TKVRFileBufferManager::CacheError(Message);  // reached only when an override forgot to raise
}

void TKVRFileBufferManager::CacheWriteError(int32_t Number, int32_t Offset, int32_t Requested, int32_t Actual) {
  const std::u16string Message = FormatString(u"Error writing to cached %s - Number: %s Offset: %s Requested: %s Actual: %s",
                                              GetBufferName(), Number, Offset, Requested, Actual);
  CacheError(Message);
  TKVRFileBufferManager::CacheError(Message);  // reached only when an override forgot to raise
}

// ---- LRU list ----

void TKVRFileBufferManager::LinkFront(TKVRFileBuffer* Buffer) {
  // The front is the most recently used end. The buffer must not be in the list already; in an
  // empty list it becomes both ends.
  Buffer->FPrevBuffer = nullptr;
  Buffer->FNextBuffer = FFirstBuffer;
  if (FFirstBuffer != nullptr) FFirstBuffer->FPrevBuffer = Buffer;
  FFirstBuffer = Buffer;
  if (FLastBuffer == nullptr) FLastBuffer = Buffer;
}

// A null link means the buffer is at that end, so the matching end pointer moves instead. Calling
// this for a buffer that is not linked would therefore empty the list.
void TKVRFileBufferManager::Unlink(TKVRFileBuffer* Buffer) {
  if (Buffer->FPrevBuffer != nullptr)
    Buffer->FPrevBuffer->FNextBuffer = Buffer->FNextBuffer;
  else
    FFirstBuffer = Buffer->FNextBuffer;
  if (Buffer->FNextBuffer != nullptr)
    Buffer->FNextBuffer->FPrevBuffer = Buffer->FPrevBuffer;
  else
    FLastBuffer = Buffer->FPrevBuffer;
  Buffer->FPrevBuffer = nullptr;
  Buffer->FNextBuffer = nullptr;
}

void TKVRFileBufferManager::MoveToFront(TKVRFileBuffer* Buffer) {
  if (FFirstBuffer == Buffer) return;
  Unlink(Buffer);
  LinkFront(Buffer);
}

void TKVRFileBufferManager::Index(TKVRFileBuffer* Buffer) { FBuffers.Set(Buffer->FNumber, Buffer); }

// ---- Obtaining buffers ----

TKVRFileBuffer* TKVRFileBufferManager::NewBuffer(int32_t Number) {
  // Ownership goes to FAllocated, whose growth moves only the owning pointers, so the plain
  // pointers used elsewhere stay valid. The buffer is linked but not indexed; the caller does
  // that.
  std::unique_ptr<TKVRFileBuffer> Made = CreateBuffer();
  TKVRFileBuffer* Buffer = Made.get();
  FAllocated.push_back(std::move(Made));
  Buffer->Clear();
  Buffer->FNumber = Number;
  LinkFront(Buffer);
  ++FBufferCount;
  return Buffer;
}

TKVRFileBuffer* TKVRFileBufferManager::FindFreeBuffer() const {
  // Starts at the least recently used end and skips buffers that are held or have unsaved changes,
  // since reusing either would lose data or pull memory from under its holder.
  for (TKVRFileBuffer* Buffer = FLastBuffer; Buffer != nullptr; Buffer = Buffer->FPrevBuffer)
    if (!Buffer->FModified && Buffer->FUseCount == 0) return Buffer;
  return nullptr;
}

TKVRFileBuffer* TKVRFileBufferManager::ObtainBuffer(int32_t Number) {
  if (FBufferCount < FMaxBufferCount) return NewBuffer(Number);
  TKVRFileBuffer* Free = FindFreeBuffer();
  // Flushing turns unheld modified buffers into clean ones, so a second search is worth it only if
  // something was written.
  if (Free == nullptr && FlushBuffers()) Free = FindFreeBuffer();
  if (Free == nullptr) return NewBuffer(Number);  // every buffer is held: grow past the maximum
  // The index entry is checked before it is removed, because removing by number alone could drop a
  // different buffer. The buffer returned still holds old bytes and is not indexed under its new
  // number.
  if (CachedBuffer(Free->FNumber) != Free) CacheError(FormatString(u"Cannot find %s during ejection from cache", GetBufferName()));
  FBuffers.Remove(Free->FNumber);
  MoveToFront(Free);
  Free->Clear();
  Free->FNumber = Number;
  return Free;
}

TKVRFileBuffer* TKVRFileBufferManager::ReadBuffers(int32_t StartNumber, int32_t Count) {
  ++FStatistics.Misses;
  const int64_t Offset = int64_t(StartNumber - 1) * FBufferSize;
  const int64_t Total = int64_t(Count) * FBufferSize;
  FReadStream.resize(static_cast<size_t>(Total));
  const int64_t DiskSize = GetDiskFileSize();
  // Only what the file really holds is requested. With blocks of 4096, a 10000-byte file and
  // buffer 3 alone, the offset is 8192, 1808 bytes are read and the other 2288 are zeroed.
  const int32_t Bytes = static_cast<int32_t>(std::clamp<int64_t>(DiskSize - Offset, 0, Total));
  // Announces the range being loaded. ObtainBuffer below may flush, and FlushBuffers then marks
  // buffers in this range so that the older bytes in FReadStream do not replace them. The range
  // must be reset on every way out, or later flushes would mark buffers nobody is loading.
  FReadBufferStart = StartNumber;
  FReadBufferEnd = StartNumber + Count - 1;
  try {
    const int32_t Actual = Bytes > 0 ? ReadFromFile(Offset, Bytes, FReadStream.data()) : 0;
    if (Actual != Bytes)
      CacheError(FormatString(u"Error reading %ss into cache - Size: %s Offset: %s Requested: %s Actual: %s",
                              GetBufferName(), DiskSize, Offset, Bytes, Actual));
    // What the file below does not hold yet (a gap left by a write past its end) reads as zeros.
    std::memset(FReadStream.data() + Bytes, 0, static_cast<size_t>(Total - Bytes));
    if (Bytes > 0) {
      ++FStatistics.Reads;
      FStatistics.BytesRead += Actual;
    }
    // From the last buffer back to the first, so the one asked for ends at the front of the LRU list.
    for (int32_t N = StartNumber + Count - 1; N >= StartNumber; --N) {
      // Nonzero only for a partly filled last buffer: for buffer 3 of a 10000-byte file with
      // blocks of 4096 it is 12288 - 10000 = 2288, leaving 1808 used. A result outside the block
      // means FFileSize and FNextNumber disagree.
      const int64_t Adjustment = FNextNumber == N + 1 ? int64_t(N) * FBufferSize - FFileSize : 0;
      const int64_t Used = FBufferSize - Adjustment;
      if (Used > FBufferSize || Used < 0)
        CacheError(FormatString(u"Internal error handling %ss in cache - Adjustment: %s", GetBufferName(), Adjustment));
      const uint8_t* Source = FReadStream.data() + int64_t(N - StartNumber) * FBufferSize;
      TKVRFileBuffer* Buffer = CachedBuffer(N);
      if (Buffer == nullptr) {
        Buffer = ObtainBuffer(N);
        Index(Buffer);
        Buffer->LoadFromStream(Source);
        Buffer->FBufferStreamUsed = static_cast<int32_t>(Used);
      } else if (Buffer->FUseCount == 0 && !Buffer->FModified) {
        // Read before the load, which clears the flag. If the load is skipped, the used length
        // must stay with the newer contents too.
        const bool Skipped = Buffer->FReadFlag;
        Buffer->LoadFromStream(Source);
        if (!Skipped) Buffer->FBufferStreamUsed = static_cast<int32_t>(Used);
      }
    }
  } catch (...) {
    FReadBufferStart = 0;
    FReadBufferEnd = 0;
    ReleaseScratch(FReadStream);
    throw;
  }
  FReadBufferStart = 0;
  FReadBufferEnd = 0;
  ReleaseScratch(FReadStream);
  return CachedBuffer(StartNumber);
}

TKVRFileBuffer* TKVRFileBufferManager::GetBuffer(int32_t BufferNum, bool Writing, bool ReadAhead,
                                                 int32_t ReadAheadBuffers) {
  if (!FInitialized) Initialize();
  if (BufferNum < 1) CacheError(FormatString(u"Invalid %s number specified for retrieval from cache", GetBufferName()));
  TKVRFileBuffer* Buffer;
  // Writing past the last buffer needs no read. With FNextNumber 4, a write to buffer 7 only
  // counts 4 to 6, creates 7 and leaves FNextNumber at 8.
  if (Writing && BufferNum >= FNextNumber) {
    // The old last buffer becomes a whole one: its unused tail is part of the file now and reads as zeros.
    if (TKVRFileBuffer* Last = CachedBuffer(FNextNumber - 1); Last != nullptr && Last->FBufferStreamUsed < FBufferSize) {
      std::memset(Last->Memory() + Last->FBufferStreamUsed, 0, static_cast<size_t>(FBufferSize - Last->FBufferStreamUsed));
      Last->FBufferStreamUsed = FBufferSize;
    }
    // The buffers of a gap are not cached: the file below has none of them, so they read as zeros,
    // and the system fills the gap when a later buffer is written.
    while (FNextNumber < BufferNum) AppendBuffer();
    Buffer = ObtainBuffer(BufferNum);
    // A reused buffer still holds another buffer's bytes; none of them belongs to this one.
    std::memset(Buffer->Memory(), 0, static_cast<size_t>(FBufferSize));
    Index(Buffer);
    AppendBuffer();
    ++FStatistics.Hits;
  } else {
    Buffer = CachedBuffer(BufferNum);
    if (Buffer != nullptr) {
      MoveToFront(Buffer);
      ++FStatistics.Hits;
    } else {
      int32_t Count = 1;
      if (ReadAhead) {
        // Read-ahead stops at the last block known to be in the file: asking for 8 from buffer 7
        // when 10 is the highest gives 4. The result can be zero or negative and is raised to 1
        // below.
        const int64_t Wanted = std::min<int64_t>(ReadAheadBuffers, int64_t(FMaxNumberWritten) - BufferNum + 1);
        // At most a quarter of the cache, and no more than one write run, in one read.
        const int64_t Limit = std::max<int64_t>(std::min<int64_t>(MaxReadAheadBuffers(), MaxWriteRun / FBufferSize), 1);
        Count = static_cast<int32_t>(std::clamp<int64_t>(Wanted, 1, Limit));
      }
      Buffer = ReadBuffers(BufferNum, Count);
    }
  }
  if (Buffer == nullptr || Buffer->FNumber != BufferNum)
    CacheError(FormatString(u"Cannot find %s during retrieval from cache", GetBufferName()));
  // While the count is above zero the buffer is neither reused nor flushed, so each successful
  // call needs a matching PutBuffer.
  ++Buffer->FUseCount;
  return Buffer;
}

void TKVRFileBufferManager::PutBuffer(TKVRFileBuffer* BufferToRelease) {
  if (BufferToRelease == nullptr) return;
  if (BufferToRelease->FUseCount > 0) --BufferToRelease->FUseCount;
  // A modified buffer joins the queue when it is released, and the write flag keeps it from being
  // queued twice. It is queued even if another holder remains, and FlushBuffers then passes over
  // it.
  if (BufferToRelease->FModified && !BufferToRelease->FWriteFlag) {
    if (FBuffersToWrite.size() == FBuffersToWrite.capacity())
      FBuffersToWrite.reserve(static_cast<size_t>(RoundUpToMultiple(int64_t(FBuffersToWrite.size()) + 1, 4096)));
    FBuffersToWrite.push_back(BufferToRelease);
    BufferToRelease->FWriteFlag = true;
  }
}

// ---- Transfers ----

void TKVRFileBufferManager::UpdateUsed(TKVRFileBuffer* Buffer, int32_t Position) {
  // The used length only grows, so rewriting earlier bytes changes nothing. In the last buffer the
  // file grows by the same amount: from 1808 used to 2000 takes 10000 bytes to 10192.
  if (Buffer->FBufferStreamUsed >= Position) return;
  if (Position > FBufferSize) CacheError(FormatString(u"Internal error - stream size overflow for %s", GetBufferName()));
  if (IsLastBuffer(Buffer)) FFileSize += Position - Buffer->FBufferStreamUsed;
  Buffer->FBufferStreamUsed = Position;
}

int32_t TKVRFileBufferManager::Transfer(int64_t Offset, int32_t Count, uint8_t* Data, bool Writing) {
  if (!FInitialized) Initialize();
  // Returns the number of bytes moved: 0 for a negative offset, a count below 1 or a read starting
  // at or after the end, and -1 with errno set when the request goes beyond the numbering. A read
  // crossing the end is shortened.
  if (Offset < 0 || Count < 1) return 0;
  int64_t Remaining = Count;
  if (!Writing) {
    if (Offset >= FFileSize) return 0;
    Remaining = std::min<int64_t>(Remaining, FFileSize - Offset);
  }
  const int64_t FirstNumber = Offset / FBufferSize + 1;
  if (FirstNumber + (Remaining - 1 + Offset % FBufferSize) / FBufferSize >= std::numeric_limits<int32_t>::max()) {
    errno = EFBIG;  // past the last buffer the cache can number
    return -1;
  }
  int32_t BufferNum = static_cast<int32_t>(FirstNumber);
  int32_t Entry = static_cast<int32_t>(Offset % FBufferSize);
  // As many buffers as the request spans, counting the part of the first one before Offset.
  const int32_t ReadAheadBuffers = static_cast<int32_t>((Entry + Remaining + FBufferSize - 1) / FBufferSize);
  int32_t Done = 0;
  while (Remaining > 0) {
    // An existing block is loaded even for writing, so the bytes around the written piece stay
    // correct. With blocks of 4096, 200 bytes at offset 4000 take 96 from buffer 1 and 104 from
    // buffer 2.
    TKVRFileBuffer* Buffer = GetBuffer(BufferNum, Writing, true, ReadAheadBuffers);
    int32_t Piece;
    try {
      if (Writing) {
        Piece = static_cast<int32_t>(std::min<int64_t>(Remaining, FBufferSize - Entry));
        std::memcpy(Buffer->Memory() + Entry, Data + Done, static_cast<size_t>(Piece));
        UpdateUsed(Buffer, Entry + Piece);
        Buffer->FModified = true;
      } else {
        Piece = static_cast<int32_t>(std::clamp<int64_t>(std::min<int64_t>(Remaining, Buffer->FBufferStreamUsed - Entry), 0, Remaining));
        std::memcpy(Data + Done, Buffer->Memory() + Entry, static_cast<size_t>(Piece));
      }
    } catch (...) {
      PutBuffer(Buffer);
      throw;
    }
    // Released before the length check, so an error raised below does not leave the buffer held.
    PutBuffer(Buffer);
    const int32_t Wanted = static_cast<int32_t>(std::min<int64_t>(Remaining, FBufferSize - Entry));
    if (Piece < Wanted) {
      // The offset reported is the progress within this request, not a position in the file.
      if (Writing) CacheWriteError(BufferNum, Done, static_cast<int32_t>(Remaining), Piece);
      CacheReadError(BufferNum, Done, static_cast<int32_t>(Remaining), Piece);
    }
    Done += Piece;
    Remaining -= Piece;
    ++BufferNum;
    Entry = 0;
  }
  return Done;
}

int32_t TKVRFileBufferManager::Read(int64_t Offset, int32_t Count, TKVRBytes& Buffer, int32_t BufferOffset) {
  return Transfer(Offset, Count, Buffer.data() + BufferOffset, false);
}

int32_t TKVRFileBufferManager::Read(int64_t Offset, int32_t Count, void* Buffer) {
  return Transfer(Offset, Count, static_cast<uint8_t*>(Buffer), false);
}

// Success means the bytes are in the cache; they reach the file at a later flush. BufferOffset and
// Count are not checked against the size of the array.
int32_t TKVRFileBufferManager::Write(int64_t Offset, int32_t Count, const TKVRBytes& Buffer, int32_t BufferOffset) {
  // The copy only reads through the pointer.
  return Transfer(Offset, Count, const_cast<uint8_t*>(Buffer.data()) + BufferOffset, true);
}

int32_t TKVRFileBufferManager::Write(int64_t Offset, int32_t Count, const void* Buffer) {
  return Transfer(Offset, Count, static_cast<uint8_t*>(const_cast<void*>(Buffer)), true);
}

// ---- Writing back ----

bool TKVRFileBufferManager::FlushBuffers() {
  const size_t N = FBuffersToWrite.size();
  if (N == 0) return false;
  FMaxWriteBufferCount = std::max(FMaxWriteBufferCount, static_cast<int32_t>(N));
  // Sorting by number brings neighbouring blocks together, so each run can go out in one write.
  std::sort(FBuffersToWrite.begin(), FBuffersToWrite.end(),
            [](const TKVRFileBuffer* A, const TKVRFileBuffer* B) { return A->FNumber < B->FNumber; });
  bool Wrote = false;
  size_t J = 0;
  size_t K = 0;
  // Keeps the entries from From on (not yet written) behind the kept ones; the rest leave the queue.
  auto Compact = [&](size_t From) {
    for (size_t I = From; I < N; ++I) FBuffersToWrite[K++] = FBuffersToWrite[I];
    FBuffersToWrite.resize(K);
    ReleaseScratch(FWriteStream);
  };
  try {
    while (J < N) {
      // A holder may still be changing the bytes, so the buffer stays queued. K never passes J,
      // which makes it possible to pack the kept entries into the same vector.
      if (FBuffersToWrite[J]->FUseCount > 0) {
        FBuffersToWrite[K++] = FBuffersToWrite[J++];
        continue;
      }
      const size_t RunStart = J;
      const int32_t First = FBuffersToWrite[J]->FNumber;
      int64_t Total = 0;
      // Numbers 5, 6, 7 and 9 give two runs, 5 to 7 and 9. The size is tested before adding, so a
      // run may exceed the limit by up to one block.
      while (J < N && FBuffersToWrite[J]->FUseCount == 0 &&
             FBuffersToWrite[J]->FNumber == First + static_cast<int32_t>(J - RunStart) && Total <= MaxWriteRun) {
        Total += IsLastBuffer(FBuffersToWrite[J]) ? FBuffersToWrite[J]->FBufferStreamUsed : FBufferSize;
        ++J;
      }
      // The length follows the same rule as SaveToStream. It is a different vector from
      // FReadStream because a flush can happen while ReadBuffers is still copying from that one.
      FWriteStream.resize(static_cast<size_t>(Total));
      int64_t At = 0;
      for (size_t I = RunStart; I < J; ++I) At += FBuffersToWrite[I]->SaveToStream(FWriteStream.data() + At);
      const int64_t Offset = int64_t(First - 1) * FBufferSize;
      const int32_t Written = WriteToFile(Offset, static_cast<int32_t>(Total), FWriteStream.data());
      if (Written != Total) {
        J = RunStart;  // the run stays queued for the next flush
        CacheError(FormatString(u"Error flushing %ss from cache to disk - Offset: %s Requested: %s Actual: %s",
                                GetBufferName(), Offset, Total, Written));
      }
      // Only now are the run's buffers clean: a failed write leaves them dirty and queued.
      for (size_t I = RunStart; I < J; ++I) {
        TKVRFileBuffer* Buffer = FBuffersToWrite[I];
        Buffer->FModified = false;
        Buffer->FWriteFlag = false;
        if (Buffer->FNumber >= FReadBufferStart && Buffer->FNumber <= FReadBufferEnd) Buffer->FReadFlag = true;
        BufferWritten(Buffer->FNumber);
      }
      ++FStatistics.Writes;
      FStatistics.BytesWritten += Total;
      Wrote = true;
    }
  } catch (...) {
    Compact(J);
    throw;
  }
  Compact(N);
  return Wrote;
}

// Only flushes made through here count as such; one that ObtainBuffer starts to free a buffer
// shows up in the write figures alone.
bool TKVRFileBufferManager::Flush() {
  const bool Wrote = FlushBuffers();
  if (Wrote) ++FStatistics.Flushes;
  return Wrote;
}

void TKVRFileBufferManager::GetStatistics(TKVRIOStatistics& Statistics) {
  FStatistics.AllocatedBuffers = int64_t(FBufferCount) * FBufferSize;
  FStatistics.DirtyBuffers = int64_t(FBuffersToWrite.size()) * FBufferSize;
  Statistics = FStatistics;
  // The ratio and averages are worked out on the caller's copy, so FStatistics keeps the plain
  // counters.
  Statistics.HitRatio = CalcRatio(Statistics.Hits, Statistics.Misses);
  Statistics.AvgRead = CalcAverage(Statistics.Reads, Statistics.BytesRead);
  Statistics.AvgWrite = CalcAverage(Statistics.Writes, Statistics.BytesWritten);
}

void TKVRFileBufferManager::ReleaseScratch(std::vector<uint8_t>& Scratch) {
  // clear() would keep the capacity, so a large vector is swapped with an empty temporary, which
  // frees the memory. Smaller ones are kept to spare the next transfer an allocation.
  if (Scratch.capacity() > KeptScratch)
    std::vector<uint8_t>().swap(Scratch);
  else
    Scratch.clear();
}

}  // namespace kvr
