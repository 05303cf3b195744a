#include "engine/storage/kvrbuffercache.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrfilemgr.h"
#include "engine/base/kvrstring.h"
#include "engine/storage/kvrtablefile.h"
#include "engine/values/kvrnavigate.h"

namespace kvr {

// ---- TKVRTableFileBuffer ----

TKVRTableFileBuffer::TKVRTableFileBuffer(TKVRTableFileManager& Manager)
    : FTableFileManager(Manager), FBufferStream(Manager.CharacterSet()) {
  FBufferStream.SetSize(Manager.BufferStreamSize());
}

TKVRTableFileBuffer::TKVRTableFileBuffer(TKVRTableFileManager& Manager, uint8_t* Memory, int32_t Size)
    : FTableFileManager(Manager), FBufferStream(Manager.CharacterSet(), Memory, Size) {}

TKVRTableFileBuffer::TKVRTableFileBuffer(TKVRTableFileManager& Manager, TUnfilled)
    : FTableFileManager(Manager), FBufferStream(Manager.CharacterSet()) {}

TKVRTableFileBuffer::~TKVRTableFileBuffer() = default;

void TKVRTableFileBuffer::SetNextNumber(int32_t Value) {
  if (Value == FNextNumber) return;
  FNextNumber = Value;
  FModified = true;
}

void TKVRTableFileBuffer::LoadContents(const uint8_t* Source, int32_t Size) {
  // A run buffer read where it lies holds its bytes already.
  if (Source != FBufferStream.Memory()) std::memcpy(FBufferStream.Memory(), Source, static_cast<size_t>(Size));
}

void TKVRTableFileBuffer::SaveContents(uint8_t* Target, int32_t Size) const {
  std::memcpy(Target, FBufferStream.Memory(), static_cast<size_t>(Size));
}

void TKVRTableFileBuffer::Assign(const TKVRTableFileBuffer& FromBuffer) {
  AssignFields(FromBuffer, std::numeric_limits<int32_t>::max());
}

void TKVRTableFileBuffer::AssignFields(const TKVRTableFileBuffer& FromBuffer, int32_t Bytes, TKVRByteRange Skipped) {
  FModified = FromBuffer.FModified;
  FNumber = FromBuffer.FNumber;
  FNextNumber = FromBuffer.FNextNumber;
  const int32_t Count = std::min({FBufferStream.Size(), FromBuffer.FBufferStream.Size(), Bytes});
  auto Copy = [&](int32_t From, int32_t To) {
    if (To > From)
      std::memcpy(FBufferStream.Memory() + From, FromBuffer.FBufferStream.Memory() + From, static_cast<size_t>(To - From));
  };
  if (Skipped.To <= Skipped.From || Skipped.From >= Count) {
    Copy(0, Count);
    return;
  }
  Copy(0, std::max(Skipped.From, 0));
  Copy(std::max(Skipped.To, 0), Count);
}

bool TKVRTableFileBuffer::Compare(const TKVRTableFileBuffer& BufferToCompare) const {
  return FNumber == BufferToCompare.FNumber && FNextNumber == BufferToCompare.FNextNumber;
}

void TKVRTableFileBuffer::Read(const uint8_t* Source, int32_t Size) {
  if (FUseCount > 0 || FModified || FReadFlag) {
    FReadFlag = false;
    return;
  }
  LoadContents(Source, Size);
  FBufferStream.SetPosition(0);
  FLoadFlag = false;
}

void TKVRTableFileBuffer::Write(uint8_t* Target, int32_t Size) {
  StoreHeader();
  SaveContents(Target, Size);
}

void TKVRTableFileBuffer::StoreHeader() {
  FBufferStream.SetPosition(0);
  Save(FBufferStream);
}

void TKVRTableFileBuffer::Save(TKVRMemoryStream& Stream) {
  Stream.WriteInteger(FNextNumber);
  FModified = false;
}

void TKVRTableFileBuffer::Load(TKVRMemoryStream& Stream) {
  FNextNumber = Stream.ReadInteger();
  FModified = false;
}

void TKVRTableFileBuffer::Initialize() {
  FNextNumber = 0;
  FReadFlag = false;
  FLoadFlag = true;
  FModified = false;
}

void TKVRTableFileBuffer::CheckLoad() {
  if (FLoadFlag) return;
  FBufferStream.SetPosition(0);
  Load(FBufferStream);
  FLoadFlag = true;
}

// ---- The cache of TKVRTableFileManager ----

void TKVRTableFileManager::LinkFirst(TKVRTableFileBuffer* Buffer) {
  Buffer->FPrevBuffer = nullptr;
  Buffer->FNextBuffer = FFirstBuffer;
  if (FFirstBuffer) FFirstBuffer->FPrevBuffer = Buffer;
  FFirstBuffer = Buffer;
  if (!FLastBuffer) FLastBuffer = Buffer;
}

void TKVRTableFileManager::Unlink(TKVRTableFileBuffer* Buffer) {
  if (Buffer->FPrevBuffer)
    Buffer->FPrevBuffer->FNextBuffer = Buffer->FNextBuffer;
  else
    FFirstBuffer = Buffer->FNextBuffer;
  if (Buffer->FNextBuffer)
    Buffer->FNextBuffer->FPrevBuffer = Buffer->FPrevBuffer;
  else
    FLastBuffer = Buffer->FPrevBuffer;
  Buffer->FNextBuffer = nullptr;
  Buffer->FPrevBuffer = nullptr;
}

void TKVRTableFileManager::MoveToFront(TKVRTableFileBuffer* Buffer) {
  if (FFirstBuffer == Buffer) return;
  Unlink(Buffer);
  LinkFirst(Buffer);
}

void TKVRTableFileManager::RegisterBuffer(TKVRTableFileBuffer* Buffer) { FBuffers.Set(Buffer->FNumber, Buffer); }

void TKVRTableFileManager::UnregisterBuffer(TKVRTableFileBuffer* Buffer) {
  if (LookupBuffer(Buffer->FNumber) != Buffer) CorruptError(FormatString(SKVRCacheEjectNotFound, BufferName()));
  FBuffers.Remove(Buffer->FNumber);
}

TKVRTableFileBuffer* TKVRTableFileManager::CreateBufferReadOver() {
  TKVRTableFileBuffer* Buffer = CreateBufferToRead().release();
  if (Buffer->FBufferStream.Size() != 0) return Buffer;
  // Only the bytes past those read over are cleared.
  const int32_t StreamSize = BufferStreamSize();
  try {
    Buffer->FBufferStream.SetSizeForOverwrite(StreamSize);
  } catch (...) {
    DestroyBuffer(Buffer);
    throw;
  }
  const int32_t ReadSize = std::clamp(BufferSize(), 0, StreamSize);
  std::memset(Buffer->FBufferStream.Memory() + ReadSize, 0, static_cast<size_t>(StreamSize - ReadSize));
  return Buffer;
}

TKVRTableFileBuffer* TKVRTableFileManager::RunBuffer(int32_t Number) {
  if (Number < FReadBufferStart || Number > FReadBufferEnd) return nullptr;
  TKVRTableFileBuffer* Buffer = CreateRunBuffer(Number - FReadBufferStart, FReadBufferEnd - FReadBufferStart + 1);
  // A kind that makes none for this run is not asked again until the next.
  if (!Buffer) FRunDeclined = true;
  return Buffer;
}

TKVRTableFileBuffer* TKVRTableFileManager::NewBuffer(int32_t Number, bool ReadOver) {
  // A run buffer comes as Initialize leaves a buffer.
  TKVRTableFileBuffer* Buffer = FReadingRun && !FRunDeclined ? RunBuffer(Number) : nullptr;
  if (!Buffer) {
    Buffer = ReadOver ? CreateBufferReadOver() : CreateBuffer().release();
    Buffer->Initialize();
  }
  Buffer->FNumber = Number;
  LinkFirst(Buffer);
  ++FBufferCount;
  return Buffer;
}

void TKVRTableFileManager::FreeBuffer(TKVRTableFileBuffer* Buffer) {
  if (Buffer->FJournaled) ForgetJournaled(Buffer);
  UnregisterBuffer(Buffer);
  Unlink(Buffer);
  --FBufferCount;
  DestroyBuffer(Buffer);
}

void TKVRTableFileManager::DestroyBuffer(TKVRTableFileBuffer* Buffer) noexcept { delete Buffer; }

void TKVRTableFileManager::DestroyAllBuffers() noexcept {
  // Every buffer of the cache is on its recency chain (registered or not yet): one walk of the
  // chain gives them all back, without a look at the index's empty places.
  for (TKVRTableFileBuffer* B = FFirstBuffer; B;) {
    TKVRTableFileBuffer* Next = B->FNextBuffer;
    DestroyBuffer(B);
    B = Next;
  }
}

TKVRTableFileBuffer* TKVRTableFileManager::FindEjectableBuffer() {
  // Not a buffer of the window being read: one written while the window was read is newer than the
  // bytes read for it, and would be loaded again from those.
  auto InWindow = [this](const TKVRTableFileBuffer* B) {
    return FReadBufferStart > 0 && B->FNumber >= FReadBufferStart && B->FNumber <= FReadBufferEnd;
  };
  for (TKVRTableFileBuffer* B = FLastBuffer; B; B = B->FPrevBuffer)
    if (!B->FModified && B->FUseCount == 0 && !InWindow(B)) return B;
  return nullptr;
}

TKVRTableFileBuffer* TKVRTableFileManager::EjectBuffer(int32_t Number, bool ReadOver) {
  TKVRTableFileBuffer* Victim = FindEjectableBuffer();
  // Half a change must never reach the file: the cache grows past its limit instead.
  if (!Victim && FWriteBehavior == wbWhenFull && !FJournaling && WriteChanges(false))
    Victim = FindEjectableBuffer();
  if (!Victim) return NewBuffer(Number, ReadOver);
  if (Victim->FJournaled) ForgetJournaled(Victim);
  UnregisterBuffer(Victim);
  MoveToFront(Victim);
  Victim->Initialize();
  Victim->FNumber = Number;
  return Victim;
}

TKVRTableFileBuffer* TKVRTableFileManager::AllocateBuffer(int32_t Number, bool ReadOver) {
  // Past the limit, a cache that writes only when full always looks for a victim; any other once it
  // holds more buffers off the write list than one read-ahead. A walk that changes every row it reads
  // (an UPDATE in a transaction) thus makes its buffers without a search.
  const bool Eject =
      FBufferCount >= FMaxBufferCount &&
      (FWriteBehavior == wbWhenFull || FBufferCount > FWriteBufferCount + FMaxReadAheadBufferCount);
  return Eject ? EjectBuffer(Number, ReadOver) : NewBuffer(Number, ReadOver);
}

inline TKVRTableFileBuffer* TKVRTableFileManager::HoldBuffer(TKVRTableFileBuffer* Buffer, int32_t Number) {
  if (!Buffer || Buffer->FNumber != Number) [[unlikely]]
    CorruptError(FormatString(SKVRCacheNotFound, BufferName()));
  Buffer->IncUseCount();
  Buffer->CheckLoad();
  if (FJournalOnGet) JournalBeforeChange(*Buffer, std::numeric_limits<int32_t>::max());
  return Buffer;
}

TKVRTableFileBuffer* TKVRTableFileManager::GetBuffer(int32_t Number, bool ReadAhead, int32_t Direction,
                                                     int32_t ReadAheadCount, bool& FoundChanges) {
  FoundChanges = false;
  // Most gets find their buffer cached: they take no frame for a read.
  TKVRTableFileBuffer* Buffer = Number != FNextNumber ? LookupBuffer(Number) : nullptr;
  if (!Buffer) [[unlikely]]
    return GetUncachedBuffer(Number, ReadAhead, Direction, ReadAheadCount, FoundChanges);
  MoveToFront(Buffer);
  ++FHits;
  return HoldBuffer(Buffer, Number);
}

TKVRTableFileBuffer* TKVRTableFileManager::GetFrontBuffer(int32_t Number) {
  // Every buffer on the chain is the one registered under its number; one at NextNumber is stale.
  TKVRTableFileBuffer* Buffer = FFirstBuffer;
  if (!Buffer || Buffer->FNumber != Number || Number >= FNextNumber) return nullptr;
  ++FHits;
  return HoldBuffer(Buffer, Number);
}

TKVRTableFileBuffer* TKVRTableFileManager::GetUncachedBuffer(int32_t Number, bool ReadAhead, int32_t Direction,
                                                             int32_t ReadAheadCount, bool& FoundChanges) {
  if (Number <= 0) InvalidNumberError();
  if (Number == FNextNumber) {
    // A buffer still cached under the number lies past the end the header now gives (a repair cut
    // the file): it is stale, unless someone holds or changed it.
    if (TKVRTableFileBuffer* Stale = LookupBuffer(Number)) {
      if (Stale->FUseCount > 0 || Stale->FModified) CorruptError(FormatString(SKVRCacheNotFound, BufferName()));
      FreeBuffer(Stale);
    }
    CheckFull();
    // Cleared whole below: made as one read over.
    TKVRTableFileBuffer* Buffer = AllocateBuffer(Number, true);
    // A new buffer starts from zero bytes, whatever the reused object held before.
    std::memset(Buffer->FBufferStream.Memory(), 0, static_cast<size_t>(Buffer->FBufferStream.Size()));
    Buffer->IncUseCount();
    RegisterBuffer(Buffer);
    IncNextNumber();
    ++FHits;
    return Buffer;
  }
  FoundChanges = FOwner.CheckForChanges();
  if (FoundChanges) return nullptr;
  int32_t Count = 1;
  if (ReadAhead && Direction != ndNone)
    Count = Direction == ndBackward ? std::min(ReadAheadCount, Number) : std::min(ReadAheadCount, FNextNumber - Number);
  return HoldBuffer(ReadBuffers(Number, std::max(Count, 1), Direction), Number);
}


void TKVRTableFileManager::JournalBeforeChange(TKVRTableFileBuffer& Buffer, int32_t Bytes, TKVRByteRange Unchanged) {
  // Buffers appended by the change need no copy: undoing it cuts them off.
  if (!FJournaling || Buffer.FNumber >= FJournalNextNumber) return;
  if (!Buffer.FJournaled) {
    JournalBuffer(&Buffer, Bytes, Unchanged);
    return;
  }
  // Kept already, perhaps only in part: the bytes it left out are still as at the change's start
  // (the change wrote only what it kept), so the copy is completed from the buffer.
  for (int32_t I = 0; I < FJournalCount; ++I) {
    TJournalEntry& Entry = FJournal[static_cast<size_t>(I)];
    if (Entry.Buffer != &Buffer) continue;
    TKVRMemoryStream& Copy = Entry.Copy->FBufferStream;
    const TKVRMemoryStream& From = Buffer.FBufferStream;
    auto Complete = [&](int32_t Start, int32_t End) {
      End = std::min({Copy.Size(), From.Size(), End});
      Start = std::max(Start, 0);
      if (End > Start)
        std::memcpy(Copy.Memory() + Start, From.Memory() + Start, static_cast<size_t>(End - Start));
    };
    if (Entry.Skipped.To > Entry.Skipped.From) {
      Complete(Entry.Skipped.From, std::min(Entry.Skipped.To, Entry.Bytes));
      Entry.Skipped = {};
    }
    if (Entry.Bytes < Bytes) {
      Complete(Entry.Bytes, Bytes);
      Entry.Bytes = Bytes;
    }
  }
}

void TKVRTableFileManager::PutBuffer(TKVRTableFileBuffer* Buffer) {
  if (!Buffer) return;
  Buffer->DecUseCount();
  if (Buffer->FModified && !Buffer->FWriteFlag) {
    Buffer->FWriteFlag = true;
    AddToWriteList(Buffer);
  }
}

void TKVRTableFileManager::AddToWriteList(TKVRTableFileBuffer* Buffer) {
  if (FWriteBufferCount >= static_cast<int32_t>(FBuffersToWrite.size())) [[unlikely]]
    GrowWriteList();
  FBuffersToWrite[static_cast<size_t>(FWriteBufferCount++)] = Buffer;
}

void TKVRTableFileManager::GrowWriteList() {
  FBuffersToWrite.resize(static_cast<size_t>(RoundUpToMultiple(FWriteBufferCount + 1, 128)), nullptr);
}

bool TKVRTableFileManager::BuffersMayExistOnlyHere() {
  // Held exclusively or in a transaction, or a session's own temporary table (whose batch takes no
  // transaction lock when the table is read-only, as an information table's fill): no one else
  // writes the file, and the buffers appended since its last write are in the cache only.
  TKVRStorageTable& T = Table();
  return T.ExclusivelyLocked() || T.TransactionLocked() || T.Temporary();
}

int32_t TKVRTableFileManager::ReadRun(int32_t First, int32_t Count, uint8_t* Into) {
  const int32_t Size = BufferSize();
  const int32_t Requested = Count * Size;
  const int64_t Offset = AvailableHeaderSize() + static_cast<int64_t>(First - 1) * Size;
  TKVRStorageTable& T = Table();
  const bool Encrypted = T.Encrypted();
  // The key deciphers in the read stream only.
  if (Encrypted) Into = nullptr;
  // The window lives in the read stream: a read over it forgets it.
  ForgetWindow();
  if (!Into) {
    // The window is forgotten and the read fills what it answers for: the old bytes are neither kept
    // nor cleared first (a grown stream would copy them over, then zero the rest).
    FReadStream.SetSizeForOverwrite(Requested);
    FReadStream.SetPosition(0);
  }
  FFileStream->Seek(Offset, orBeginning);
  const int32_t Read = FFileStream->Read(Into ? Into : FReadStream.Memory(), Requested);
  const bool Short = BuffersMayExistOnlyHere() ? Read <= 0 : Read < Requested;
  if (Short)
    CorruptError(FormatString(SKVRCacheReadError, BufferName(), FFileStream->Size(), Offset, Requested, Read));
  ++FReads;
  FBytesRead += Read;
  // Whole buffers only: position i * Size holds buffer First + i.
  const int32_t Whole = Read / Size;
  if (Encrypted) Decipher(FReadStream, 0, Whole * Size, Size);
  return Whole;
}

TKVRTableFileBuffer* TKVRTableFileManager::ReadBuffers(int32_t Number, int32_t Count, int32_t Direction) {
  ++FMisses;
  const int32_t Size = BufferSize();
  const int32_t First = Direction == ndBackward ? Number - Count + 1 : Number;
  // A point read (an index page, a row) needs no staging copy; an enciphered one is deciphered in the
  // read stream, the only one holding the key.
  if (Count == 1 && BufferStreamSize() >= Size && !Table().Encrypted() && LookupBuffer(Number) == nullptr)
    return ReadMissingBuffer(Number, AvailableHeaderSize() + static_cast<int64_t>(First - 1) * Size);
  FReadBufferStart = First;
  FReadBufferEnd = First + Count - 1;
  struct TWindowReset {
    TKVRTableFileManager& M;
    ~TWindowReset() {
      if (M.FReadingRun) M.EndRunBuffers();
      M.FReadingRun = false;
      M.FRunDeclined = false;
      M.FReadBufferStart = 0;
      M.FReadBufferEnd = 0;
    }
  } Reset{*this};
  // Every new buffer of the run is read over below (Read copies into a buffer nobody holds). Where the
  // kind's run buffers will lie side by side, the run is read there: they need no copy of their own.
  FReadingRun = true;
  uint8_t* Into = RunBytes(Count);
  const int32_t Whole = ReadRun(First, Count, Into);
  const uint8_t* From = Into && !Table().Encrypted() ? Into : FReadStream.Memory();
  TKVRTableFileBuffer* Result = nullptr;
  auto Handle = [&](int32_t N) {
    const uint8_t* Source = From + static_cast<size_t>(N - First) * static_cast<size_t>(Size);
    TKVRTableFileBuffer* Buffer = LookupBuffer(N);
    if (!Buffer) {
      Buffer = AllocateBuffer(N);
      RegisterBuffer(Buffer);
      Buffer->Read(Source, Size);
    } else if (Buffer->FUseCount == 0 && !Buffer->FModified) {
      Buffer->Read(Source, Size);
    }
    if (N == Number) Result = Buffer;
  };
  // Against the direction of travel, so that buffer Number is handled last and ends up in front.
  if (Direction == ndBackward) {
    for (int32_t N = First; N < First + Whole; ++N) Handle(N);
  } else {
    for (int32_t N = First + Whole - 1; N >= First; --N) Handle(N);
  }
  return Result;
}

bool TKVRTableFileManager::ReadWindow(int32_t Number, int32_t Count, int32_t Direction, TKVRTableFileBuffer& Target,
                                      bool& FoundChanges) {
  FoundChanges = false;
  if (Number <= 0 || Number >= FNextNumber || Direction == ndNone || LookupBuffer(Number) != nullptr)
    return false;
  Count = Direction == ndBackward ? std::min(Count, Number) : std::min(Count, FNextNumber - Number);
  if (Count < 2) return false;
  FoundChanges = FOwner.CheckForChanges();
  if (FoundChanges) return false;
  ++FMisses;
  const int32_t First = Direction == ndBackward ? Number - Count + 1 : Number;
  int32_t Whole = WindowInFile(First, Count);
  if (Whole == 0) Whole = ReadRun(First, Count);
  FWindowFirst = First;
  FWindowCount = Whole;
  FWindowUpdateCounter = FUpdateCounter;
  FWindowBufferSize = BufferSize();
  if (!WindowAnswers(Number) || LookupBuffer(Number) != nullptr) return false;
  CopyWindowBuffer(Number, Target);
  return true;
}

bool TKVRTableFileManager::CopyFromWindow(int32_t Number, TKVRTableFileBuffer& Target) {
  if (!WindowAnswers(Number) || Target.FBufferStream.Size() < FWindowBufferSize) return false;
  CopyWindowBuffer(Number, Target);
  ++FHits;
  return true;
}

int32_t TKVRTableFileManager::WindowInFile(int32_t First, int32_t Count) {
  FWindowInFile = false;
  // Only a session's own plain temporary file: no one else writes it while its window answers.
  TKVRStorageTable& T = Table();
  const int32_t Size = BufferSize();
  if (!T.Temporary() || T.Encrypted() || Size < KVRLargeBufferSize) return 0;
  const int64_t Start = AvailableHeaderSize() + static_cast<int64_t>(First - 1) * Size;
  TKVRFile& File = *FFileStream->FileObject();
  if (FWindowRows.size() < static_cast<size_t>(Count)) FWindowRows.resize(static_cast<size_t>(Count));
  // Piece by piece of the file's memory, as far as the file holds whole buffers (those past its end
  // are the cache's: BuffersMayExistOnlyHere).
  int32_t Whole = 0;
  while (Whole < Count) {
    const int64_t Offset = Start + static_cast<int64_t>(Whole) * Size;
    int32_t Bytes = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(Count - Whole) * Size, INT32_MAX));
    const uint8_t* At = File.BytesInMemory(Offset, Bytes);
    if (!At) break;
    if (Bytes < Size) {
      // Across two pieces: copied by a read when asked, if the file holds all of it.
      int32_t Rest = Size - Bytes;
      if (!File.BytesInMemory(Offset + Bytes, Rest) || Rest < Size - Bytes) break;
      FWindowRows[static_cast<size_t>(Whole++)] = nullptr;
      continue;
    }
    for (int32_t I = 0; I < Bytes / Size; ++I)
      FWindowRows[static_cast<size_t>(Whole++)] = At + static_cast<size_t>(I) * static_cast<size_t>(Size);
  }
  if (Whole == 0) return 0;
  FWindowInFile = true;
  ++FReads;
  FBytesRead += static_cast<int64_t>(Whole) * Size;
  return Whole;
}

void TKVRTableFileManager::CopyFileWindowBuffer(int32_t Number, uint8_t* To) {
  if (const uint8_t* From = FWindowRows[static_cast<size_t>(Number - FWindowFirst)]) {
    std::memcpy(To, From, static_cast<size_t>(FWindowBufferSize));
    return;
  }
  const int64_t Offset = AvailableHeaderSize() + static_cast<int64_t>(Number - 1) * FWindowBufferSize;
  TKVRFileStream& Stream = *FFileStream;
  Stream.Seek(Offset, orBeginning);
  const int32_t Read = Stream.Read(To, FWindowBufferSize);
  if (Read < FWindowBufferSize)
    CorruptError(FormatString(SKVRCacheReadError, BufferName(), Stream.Size(), Offset, FWindowBufferSize, Read));
}

void TKVRTableFileManager::CopyWindowBuffer(int32_t Number, TKVRTableFileBuffer& Target) {
  // The size the window was read with: the same as the buffers' while the window answers.
  const size_t Size = static_cast<size_t>(FWindowBufferSize);
  if (FWindowInFile) [[unlikely]]
    CopyFileWindowBuffer(Number, Target.FBufferStream.Memory());
  else
    std::memcpy(Target.FBufferStream.Memory(), FReadStream.Memory() + static_cast<size_t>(Number - FWindowFirst) * Size,
                Size);
  Target.FNumber = Number;
  Target.FBufferStream.SetPosition(0);
  Target.FLoadFlag = false;
  Target.CheckLoad();
}

// Plain files only: the buffer's own stream holds no key to decipher with.
TKVRTableFileBuffer* TKVRTableFileManager::ReadMissingBuffer(int32_t Number, int64_t Offset) {
  const int32_t Size = BufferSize();
  // Read straight over: a new buffer's bytes are not cleared first.
  TKVRTableFileBuffer* Buffer = AllocateBuffer(Number, true);
  RegisterBuffer(Buffer);
  // A walk read it into the window a moment ago (an inner side of a join, walked then sought): taken
  // from there. Asked after the allocation, whose eviction may have written over the window.
  if (WindowAnswers(Number) && FWindowBufferSize == Size) {
    CopyWindowBuffer(Number, *Buffer);
    return Buffer;
  }
  int32_t Read = 0;
  try {
    FFileStream->Seek(Offset, orBeginning);
    Read = FFileStream->Read(Buffer->FBufferStream.Memory(), Size);
    const bool Short = BuffersMayExistOnlyHere() ? Read <= 0 : Read < Size;
    if (Short) CorruptError(FormatString(SKVRCacheReadError, BufferName(), FFileStream->Size(), Offset, Size, Read));
  } catch (...) {
    FreeBuffer(Buffer);
    throw;
  }
  ++FReads;
  FBytesRead += Read;
  // Only a whole buffer is taken, as from a window.
  if (Read < Size) {
    FreeBuffer(Buffer);
    return nullptr;
  }
  Buffer->FBufferStream.SetPosition(0);
  Buffer->FLoadFlag = false;
  return Buffer;
}

void TKVRTableFileManager::TruncateEmptied() {
  ForgetWindow();
  FEmptied = false;
  FFileStream->SetSize(AvailableHeaderSize());
}

bool TKVRTableFileManager::WriteRunInPlace(TKVRTableFileBuffer** Run, int32_t Count) {
  const int32_t Size = BufferSize();
  struct TRun {
    TKVRTableFileBuffer** Buffers;
    int32_t Size;
  } Context{Run, Size};
  const auto Fill = [](void* Buffers, int32_t I, uint8_t* At) {
    const TRun& R = *static_cast<const TRun*>(Buffers);
    R.Buffers[I]->Write(At, R.Size);
  };
  try {
    if (FEmptied) TruncateEmptied();
    const int64_t Offset = AvailableHeaderSize() + static_cast<int64_t>(Run[0]->FNumber - 1) * Size;
    if (!FFileStream->FileObject()->WriteInPlace(Offset, Count * Size, Size, Fill, &Context)) return false;
  } catch (...) {
    // As when a staged run fails: its buffers stay modified and listed, for CancelChanges.
    for (int32_t I = 0; I < Count; ++I) Run[I]->FModified = true;
    throw;
  }
  MarkRunWritten(Run, Count);
  return true;
}

bool TKVRTableFileManager::AppendInPlace(TKVRFile::TKVRInPlaceFill Fill, void* Context, int32_t Size,
                                         bool SoleWriter) {
  if (uint8_t* At = AppendStaged(Size)) {
    Fill(Context, 0, At);
    return true;
  }
  if (FNextFreeNumber != 0 || Table().Encrypted() || LookupBuffer(FNextNumber) != nullptr) return false;
  if (FEmptied) {
    // An emptied file is cut at its write, which would cut the rows put in place. A file that holds
    // only its header has nothing to cut (nor to put back: its header is as emptied).
    if (FPendingCount != 0 || FNextNumber != 1 || FFileStream.Raw()->Size() > AvailableHeaderSize()) return false;
    FEmptied = false;
  }
  CheckFull();
  // The file's bytes change under the window.
  ForgetWindow();
  if (FPendingFirst > 0 && (FPendingFirst + FPendingCount != FNextNumber || FPendingSize != Size ||
                            FPendingCount >= FPendingLimit)) {
    WritePendingRun();
    FPendingFirst = 0;
  }
  constexpr int32_t MaxPendingBuffers = 256;
  constexpr int32_t MaxPendingBytes = 32768;
  const int64_t Offset = AvailableHeaderSize() + static_cast<int64_t>(FNextNumber - 1) * Size;
  TKVRFile& File = *FFileStream.Raw()->FileObject();
  int32_t Room = std::min(MaxPendingBuffers * Size, MaxPendingBytes);
  // Runs of large buffers, and those of a sole writer, are staged in place where the file has room.
  const bool MayStageInPlace = FPendingFirst == 0 && (Size >= KVRLargeBufferSize || SoleWriter);
  uint8_t* InPlace = MayStageInPlace ? File.RoomInPlace(Offset, Room) : nullptr;
  if (FPendingFirst > 0) {
    Fill(Context, 0, FPendingAt + static_cast<size_t>(FPendingCount) * static_cast<size_t>(Size));
    ++FPendingCount;
  } else if (InPlace != nullptr && Room >= 2 * Size) {
    // A run is staged where the file will hold it, as far as the room the file has there reaches,
    // and written without a copy.
    FPendingAt = InPlace;
    FPendingInPlace = true;
    FPendingLimit = Room / Size;
    FPendingFirst = FNextNumber;
    FPendingCount = 1;
    FPendingSize = Size;
    Fill(Context, 0, InPlace);
  } else if (Size >= KVRLargeBufferSize) {
    // Large buffers cost more to copy twice than to write one by one: where the file keeps no room
    // for a run of them, each goes to the file by itself.
    if (!File.WriteInPlace(Offset, Size, Size, Fill, Context)) return false;
  } else {
    // A run's first buffer goes to the file at once: the file says there whether it holds its bytes
    // in memory within its limit.
    if (!File.WriteInPlace(Offset, Size, Size, Fill, Context)) return false;
    // The buffers after it are staged: one write, one clock read and one lock of the file per run
    // instead of per buffer.
    FPendingLimit = std::min(MaxPendingBuffers, MaxPendingBytes / Size);
    if (FPendingBytes.size() < static_cast<size_t>(FPendingLimit) * static_cast<size_t>(Size))
      FPendingBytes.resize(static_cast<size_t>(FPendingLimit) * static_cast<size_t>(Size));
    FPendingAt = FPendingBytes.data();
    FPendingInPlace = false;
    FPendingFirst = FNextNumber + 1;
    FPendingCount = 0;
    FPendingSize = Size;
  }
  FBytesWritten += Size;
  IncNextNumber();
  return true;
}

void TKVRTableFileManager::ReserveAppends(int32_t Count) {
  if (Count <= 0 || !FFileStream) return;
  // The file's bytes may move: a window over them is given up, and a run staged in place is
  // written first.
  ForgetWindow();
  WritePendingRun();
  const int64_t Buffers = static_cast<int64_t>(FNextNumber) - 1 + Count;
  FFileStream.Raw()->FileObject()->ReserveMemory(AvailableHeaderSize() + Buffers * BufferSize());
}

void TKVRTableFileManager::WritePendingBuffers() {
  const int32_t RunSize = FPendingCount * FPendingSize;
  const int64_t Offset = AvailableHeaderSize() + static_cast<int64_t>(FPendingFirst - 1) * FPendingSize;
  TKVRFileStream& Stream = *FFileStream.Raw();
  ForgetWindow();
  if (FPendingInPlace) {
    // Staged where the file holds them, within one piece of its memory: the write finds the whole
    // run in place.
    struct TRun {
      const uint8_t* At;
      int32_t Size;
    } Run{FPendingAt, RunSize};
    const auto InPlace = [](void* Context, int32_t, uint8_t* At) {
      const TRun& R = *static_cast<const TRun*>(Context);
      if (R.At != At) std::memmove(At, R.At, static_cast<size_t>(R.Size));
    };
    if (!Stream.FileObject()->WriteInPlace(Offset, RunSize, RunSize, InPlace, &Run))
      CorruptError(FormatString(SKVRCacheFlushError, BufferName(), Offset, RunSize, 0));
  } else {
    // A plain write: a file past its memory limit takes the run on disk (and the next run's first
    // buffer then goes through the cache). On a failure the run stays staged.
    Stream.Seek(Offset, orBeginning);
    const int32_t Written = Stream.Write(FPendingBytes.data(), RunSize);
    if (Written < RunSize) CorruptError(FormatString(SKVRCacheFlushError, BufferName(), Offset, RunSize, Written));
  }
  ++FWrites;
  // The next append starts a run of its own, asking the file again whether it holds it in memory.
  FPendingFirst = 0;
  FPendingCount = 0;
}

void TKVRTableFileManager::MarkRunWritten(TKVRTableFileBuffer** Run, int32_t Count) {
  ++FWrites;
  FBytesWritten += static_cast<int64_t>(Count) * BufferSize();
  for (int32_t I = 0; I < Count; ++I) {
    TKVRTableFileBuffer* B = Run[I];
    B->FWriteFlag = false;
    B->FModified = false;
    if (B->FNumber >= FReadBufferStart && B->FNumber <= FReadBufferEnd) B->FReadFlag = true;
  }
}

void TKVRTableFileManager::WriteRun(int32_t First, int32_t Count) {
  const int32_t Size = BufferSize();
  TKVRTableFileBuffer** Run = FBuffersToWrite.data() + First;
  // The file's bytes change under the window.
  ForgetWindow();
  const bool Encrypted = Table().Encrypted();
  // A file kept in memory takes the run in place: no staging copy.
  if (!Encrypted && WriteRunInPlace(Run, Count)) return;
  const int32_t RunSize = Count * Size;
  // Buffers whose bytes lie side by side in file order (slots of one block of a read run,
  // kvrrowfile.h) are written from where they are; any other run is staged.
  const uint8_t* From = Encrypted ? nullptr : Run[0]->FBufferStream.Memory();
  // Most runs that are not side by side show it at their last buffer.
  const TKVRMemoryStream& LastBytes = Run[Count - 1]->FBufferStream;
  if (From && (LastBytes.Memory() != From + static_cast<size_t>(Count - 1) * static_cast<size_t>(Size) ||
               LastBytes.Size() != Size || Run[0]->FBufferStream.Size() != Size))
    From = nullptr;
  for (int32_t I = 1; From && I < Count - 1; ++I) {
    const TKVRMemoryStream& Bytes = Run[I]->FBufferStream;
    if (Bytes.Size() != Size || Bytes.Memory() != From + static_cast<size_t>(I) * static_cast<size_t>(Size)) From = nullptr;
  }
  if (From) {
    for (int32_t I = 0; I < Count; ++I) Run[I]->StoreHeader();
  } else {
    // Every byte of the run is stored below: the staging area's old bytes are neither zeroed nor copied.
    FWriteStream.SetSizeForOverwrite(RunSize);
    for (int32_t I = 0; I < Count; ++I)
      Run[I]->Write(FWriteStream.Memory() + static_cast<size_t>(I) * static_cast<size_t>(Size), Size);
    From = FWriteStream.Memory();
  }
  try {
    if (Encrypted) Encipher(FWriteStream, 0, RunSize, Size);
    if (FEmptied) TruncateEmptied();
    const int64_t Offset = AvailableHeaderSize() + static_cast<int64_t>(Run[0]->FNumber - 1) * Size;
    FFileStream->Seek(Offset, orBeginning);
    const int32_t Written = FFileStream->Write(From, RunSize);
    if (Written < RunSize)
      CorruptError(FormatString(SKVRCacheFlushError, BufferName(), Offset, RunSize, Written));
  } catch (...) {
    // The run never reached the file: its buffers stay modified and listed, for CancelChanges.
    for (int32_t I = 0; I < Count; ++I) Run[I]->FModified = true;
    throw;
  }
  MarkRunWritten(Run, Count);
}

bool TKVRTableFileManager::FlushBuffers() {
  if (FWriteBufferCount == 0) {
    if (FEmptied) {
      TruncateEmptied();
      ++FWrites;
    }
    return false;
  }
  FMaxWriteBufferCount = std::max(FMaxWriteBufferCount, FWriteBufferCount);
  const int32_t Count = FWriteBufferCount;
  // Changes made in row order (a range updated, rows appended) come listed in order already.
  const auto ByNumber = [](const TKVRTableFileBuffer* A, const TKVRTableFileBuffer* B) {
    return A->FNumber < B->FNumber;
  };
  if (!std::is_sorted(FBuffersToWrite.begin(), FBuffersToWrite.begin() + Count, ByNumber))
    std::sort(FBuffersToWrite.begin(), FBuffersToWrite.begin() + Count, ByNumber);
  const int32_t Size = BufferSize();
  bool Result = false;
  int32_t I = 0;  // entries kept for a later flush
  int32_t J = 0;  // next entry to look at
  try {
    while (J < Count) {
      TKVRTableFileBuffer* B = FBuffersToWrite[static_cast<size_t>(J)];
      if (B->FUseCount > 0) {
        if (FWriteBehavior != wbWhenFull) CorruptError(FormatString(SKVRCacheFlushInUse, BufferName()));
        FBuffersToWrite[static_cast<size_t>(I++)] = B;
        ++J;
        continue;
      }
      int32_t K = J + 1;
      int64_t RunBytes = Size;
      while (K < Count && RunBytes <= KVRMaxWriteRunSize) {
        TKVRTableFileBuffer* Next = FBuffersToWrite[static_cast<size_t>(K)];
        if (Next->FUseCount > 0 || Next->FNumber != FBuffersToWrite[static_cast<size_t>(K - 1)]->FNumber + 1) break;
        RunBytes += Size;
        ++K;
      }
      WriteRun(J, K - J);
      Result = true;
      J = K;
    }
  } catch (...) {
    // Everything not written stays listed (and modified), so that CancelChanges drops it.
    for (int32_t K = J; K < Count; ++K) FBuffersToWrite[static_cast<size_t>(I++)] = FBuffersToWrite[static_cast<size_t>(K)];
    std::fill(FBuffersToWrite.begin() + I, FBuffersToWrite.begin() + Count, nullptr);
    FWriteBufferCount = I;
    throw;
  }
  std::fill(FBuffersToWrite.begin() + I, FBuffersToWrite.begin() + Count, nullptr);
  FWriteBufferCount = I;
  // The staging area is kept for the next commit up to a bound; a larger one goes back.
  if (FWriteStream.Capacity() > KVRKeptWriteStagingSize) FWriteStream.SetSize(0);
  return Result;
}

void TKVRTableFileManager::AdjustBuffers(bool ToWriteHighWater) {
  const int32_t Limit = ToWriteHighWater ? FMaxWriteBufferCount : FMaxBufferCount;
  TKVRTableFileBuffer* B = FLastBuffer;
  while (B && FBufferCount > Limit) {
    TKVRTableFileBuffer* Prev = B->FPrevBuffer;
    if (!B->FModified && B->FUseCount == 0) FreeBuffer(B);
    B = Prev;
  }
}

void TKVRTableFileManager::DiscardBuffers(bool ModifiedOnly) {
  ForgetWindow();
  if (!ModifiedOnly) {
    // The journal's buffers go with the cache; only the header could still be put back.
    for (int32_t I = 0; I < FJournalCount; ++I) FJournal[static_cast<size_t>(I)].Buffer = nullptr;
    DestroyAllBuffers();
    FBuffers.Clear();
    std::fill(FBuffersToWrite.begin(), FBuffersToWrite.begin() + FWriteBufferCount, nullptr);
    FWriteBufferCount = 0;
    FBufferCount = 0;
    FFirstBuffer = nullptr;
    FLastBuffer = nullptr;
    return;
  }
  for (int32_t I = 0; I < FWriteBufferCount; ++I) {
    TKVRTableFileBuffer* B = FBuffersToWrite[static_cast<size_t>(I)];
    FBuffersToWrite[static_cast<size_t>(I)] = nullptr;
    if (LookupBuffer(B->FNumber) == B) FreeBuffer(B);
  }
  FWriteBufferCount = 0;
  // A modified buffer off the list (given back after a failed flush began) holds changes that
  // never reached the file either.
  TKVRTableFileBuffer* B = FLastBuffer;
  while (B) {
    TKVRTableFileBuffer* Prev = B->FPrevBuffer;
    if ((B->FModified || B->FWriteFlag) && B->FUseCount == 0) FreeBuffer(B);
    B = Prev;
  }
}

void TKVRTableFileManager::InitializeCache() {
  ForgetWindow();
  ClearStatistics();
  FMaxBufferCount = GetMaxBufferCount();
  if (Table().InInformationSchema())
    FMaxBufferCount = static_cast<int32_t>(
        std::max<int64_t>(FMaxBufferCount, KVRInformationCacheSize / std::max(BufferSize(), 1)));
  FMaxReadAheadBufferCount = GetMaxReadAheadBufferCount();
  FMaxWindowBufferCount = 0;
}

int32_t TKVRTableFileManager::SetMaxWindowBufferCount() {
  FMaxWindowBufferCount = std::max(FMaxReadAheadBufferCount, KVRWindowSize / std::max(BufferSize(), 1));
  return FMaxWindowBufferCount;
}

void TKVRTableFileManager::ClearStatistics() {
  FHits = 0;
  FMisses = 0;
  FReads = 0;
  FBytesRead = 0;
  FWrites = 0;
  FBytesWritten = 0;
}

// ---- The change journal ----

void TKVRTableFileManager::BeginChange() {
  FJournalCount = 0;
  FJournalNextNumber = FNextNumber;
  FJournalModified = FModified;
  FJournalEmptied = FEmptied;
  KeepHeaderFields();
  FJournaling = true;
}

void TKVRTableFileManager::JournalBuffer(TKVRTableFileBuffer* Buffer, int32_t Bytes, TKVRByteRange Unchanged) {
  if (FJournalCount == static_cast<int32_t>(FJournal.size())) {
    FJournal.emplace_back();
    FJournal.back().Copy = CreateBuffer();
  }
  TJournalEntry& Entry = FJournal[static_cast<size_t>(FJournalCount++)];
  Entry.Buffer = Buffer;
  Entry.Bytes = Bytes;
  Entry.Skipped = Unchanged;
  Entry.Copy->AssignPrefix(*Buffer, Bytes, Unchanged);
  Entry.Listed = Buffer->FWriteFlag;
  Buffer->FJournaled = true;
}

void TKVRTableFileManager::ForgetJournaled(TKVRTableFileBuffer* Buffer) {
  Buffer->FJournaled = false;
  for (int32_t I = 0; I < FJournalCount; ++I)
    if (FJournal[static_cast<size_t>(I)].Buffer == Buffer) FJournal[static_cast<size_t>(I)].Buffer = nullptr;
}

void TKVRTableFileManager::EndChange() {
  for (int32_t I = 0; I < FJournalCount; ++I) {
    TJournalEntry& Entry = FJournal[static_cast<size_t>(I)];
    if (Entry.Buffer) Entry.Buffer->FJournaled = false;
    Entry.Buffer = nullptr;
  }
  FJournalCount = 0;
  FJournaling = false;
}

void TKVRTableFileManager::CompactWriteList() {
  int32_t Kept = 0;
  for (int32_t I = 0; I < FWriteBufferCount; ++I) {
    TKVRTableFileBuffer* B = FBuffersToWrite[static_cast<size_t>(I)];
    if (B->FWriteFlag) FBuffersToWrite[static_cast<size_t>(Kept++)] = B;
  }
  std::fill(FBuffersToWrite.begin() + Kept, FBuffersToWrite.begin() + FWriteBufferCount, nullptr);
  FWriteBufferCount = Kept;
}

void TKVRTableFileManager::UndoChange() noexcept {
  if (!FJournaling) return;
  FJournaling = false;
  // Buffers appended by the change lie past the restored end of the file.
  bool Unlisted = false;
  for (int32_t Number = FJournalNextNumber; Number < FNextNumber; ++Number) {
    TKVRTableFileBuffer* Appended = LookupBuffer(Number);
    if (Appended && Appended->FWriteFlag) {
      Appended->FWriteFlag = false;
      Unlisted = true;
    }
  }
  for (int32_t I = FJournalCount - 1; I >= 0; --I) {
    TJournalEntry& Entry = FJournal[static_cast<size_t>(I)];
    TKVRTableFileBuffer* B = Entry.Buffer;
    Entry.Buffer = nullptr;
    if (!B) continue;
    B->AssignPrefix(*Entry.Copy, Entry.Bytes, Entry.Skipped);
    B->FLoadFlag = true;
    B->FJournaled = false;
    if (!Entry.Listed && B->FWriteFlag) {
      B->FWriteFlag = false;
      Unlisted = true;
    }
  }
  FJournalCount = 0;
  if (Unlisted) CompactWriteList();
  // Off the write list now, they can go.
  for (int32_t Number = FJournalNextNumber; Number < FNextNumber; ++Number) {
    TKVRTableFileBuffer* Appended = LookupBuffer(Number);
    if (Appended && Appended->FUseCount == 0) FreeBuffer(Appended);
  }
  RestoreHeaderFields();
  FModified = FJournalModified;
  FEmptied = FJournalEmptied;
  // Staged buffers the change appended are given up with it, unwritten.
  if (FPendingFirst > 0 && FPendingFirst + FPendingCount > FNextNumber)
    FPendingCount = std::max(0, FNextNumber - FPendingFirst);
}

}  // namespace kvr
