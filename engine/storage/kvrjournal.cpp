#include "engine/storage/kvrjournal.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrfilemgr.h"
#include "engine/base/kvrstring.h"
#include "platform/os/ossystem.h"

namespace kvr {

namespace {

constexpr uint8_t Magic[8] = {'K', 'V', 'R', 'J', 'N', 'L', '0', '1'};
// The head of an emptied journal.
constexpr uint8_t EmptyHead[sizeof Magic] = {};
constexpr int32_t HeaderSize = 24;
constexpr uint8_t FileRecord = 1;
constexpr uint8_t ImageRecord = 2;
// A journal emptied after a large write is cut back, so that it does not keep its size on disk.
constexpr int64_t KeptJournalSize = 1048576;
// The bytes of a unit's journal are kept in memory for the next unit up to this size: a write of a
// few thousand rows would otherwise take fresh pages for them every time.
constexpr size_t KeptJournalBytes = 4194304;
// A unit's records are staged in memory up to about this many bytes, then written to the journal
// file, so that a large write reuses one warm area instead of holding its whole journal in fresh
// pages. The head stays empty on disk until Seal writes it.
constexpr size_t JournalStagingSize = 262144;

template <class T>
void Put(TKVRJournalBytes& Bytes, T Value) {
  const size_t At = Bytes.Size();
  Bytes.Resize(At + sizeof(T));
  std::memcpy(Bytes.Data() + At, &Value, sizeof(T));
}

template <class T>
void PutAt(TKVRJournalBytes& Bytes, size_t At, T Value) {
  std::memcpy(Bytes.Data() + At, &Value, sizeof(T));
}

}  // namespace

void TKVRJournalBytes::Assign(size_t Size, uint8_t Value) {
  Resize(Size);
  if (Size > 0) std::memset(FBytes.get(), Value, Size);
}

void TKVRJournalBytes::Release() noexcept {
  FBytes.reset();
  FSize = 0;
  FCapacity = 0;
}

void TKVRJournalBytes::Grow(size_t Size) {
  const size_t Room = std::max(Size, FCapacity * 2);
  std::unique_ptr<uint8_t[]> Bytes = std::make_unique_for_overwrite<uint8_t[]>(Room);
  if (FSize > 0) std::memcpy(Bytes.get(), FBytes.get(), FSize);
  FBytes = std::move(Bytes);
  FCapacity = Room;
}

namespace {

uint32_t RecordCRC(uint64_t Nonce, const uint8_t* Record, size_t Count) {
  return CalculateBufferCRC32(Record, Count, CalculateBufferCRC32(&Nonce, sizeof Nonce));
}

// Reads fields of a journal's bytes; every read past the end makes the reader fail, never crash.
class TJournalReader {
 public:
  TJournalReader(const std::vector<uint8_t>& Bytes, size_t Position) : FBytes(Bytes), FPosition(Position) {}
  template <class T>
  bool Get(T& Value) {
    if (FBytes.size() - FPosition < sizeof(T)) return false;
    std::memcpy(&Value, FBytes.data() + FPosition, sizeof(T));
    FPosition += sizeof(T);
    return true;
  }
  bool Skip(int64_t Count) {
    if (Count < 0 || static_cast<uint64_t>(Count) > FBytes.size() - FPosition) return false;
    FPosition += static_cast<size_t>(Count);
    return true;
  }
  size_t Position() const { return FPosition; }

 private:
  const std::vector<uint8_t>& FBytes;
  size_t FPosition;
};

[[noreturn]] void RaiseJournalLocked(const std::u16string& FileName) {
  throw EKVRException(KVR_ERROR_LOCK, FormatString(SKVRErrorLock, u"journal", FileName, u"write"));
}

}  // namespace

TKVRRollbackJournal::TKVRRollbackJournal(TKVRFileManager& FileManager, std::u16string Folder, std::u16string FileName)
    : FFileManager(FileManager), FFolder(std::move(Folder)), FFileName(std::move(FileName)) {
  std::random_device Seed;
  FNonce = (static_cast<uint64_t>(Seed()) << 32) ^ Seed();
}

TKVRRollbackJournal::~TKVRRollbackJournal() {
  Unlock();
  FStream.reset();
}

bool TKVRRollbackJournal::Open(bool Create) {
  if (FStream) return true;
  const std::u16string Name = FFolder + FFileName;
  if (!FFileManager.FileExists(Name, {})) {
    if (!Create) return false;
    // Made under a name of its own and renamed into place, which refuses an existing name: a
    // session creating the journal never empties one another session has just filled.
    const std::u16string Made = Name + u"." + IntegerToStr(static_cast<int64_t>(FNonce & 0x7FFFFFFF)) + u".Tmp";
    FFileManager.CreateFile(Made, TKVRFileOptions{foLockable}).reset();
    try {
      FFileManager.RenameFile(Made, Name);
    } catch (const EKVRException&) {
      FFileManager.DeleteFile(Made);
      if (!FFileManager.FileExists(Name, {})) throw;
    }
  }
  FStream = FFileManager.OpenFile(Name, TKVRFileOptions{foLockable});
  return true;
}

bool TKVRRollbackJournal::HeadIsEmpty() {
  // Asked before every table file is read: the file's shared mapping answers without a read where it can.
  TKVRFile& File = *FStream->FileObject();
  if (File.HeadEquals(EmptyHead, sizeof EmptyHead)) return true;
  if (File.HeadEquals(Magic, sizeof Magic)) return false;
  uint8_t Head[sizeof Magic] = {};
  FStream->Seek(0, orBeginning);
  if (FStream->Read(Head, sizeof Head) < static_cast<int32_t>(sizeof Head)) return true;
  return std::memcmp(Head, Magic, sizeof Magic) != 0;
}

void TKVRRollbackJournal::Lock() {
  if (FLocked) return;
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(KVRJournalWaitTimeout);
  // Another session's write of changes holds it for as long as the write takes.
  while (!FStream->LockRegion(0, 1)) {
    if (std::chrono::steady_clock::now() >= Deadline) RaiseJournalLocked(FFolder + FFileName);
    OSSleep(1);
  }
  FLocked = true;
}

void TKVRRollbackJournal::Unlock() noexcept {
  if (!FLocked) return;
  FLocked = false;
  try {
    FStream->UnlockRegion(0, 1);
  } catch (...) {
    // Closing the stream releases it as well.
  }
}

void TKVRRollbackJournal::Recover(bool CreateFile) {
  if (FDepth > 0) return;
  try {
    if (!Open(CreateFile)) return;
  } catch (const EKVRException&) {
    // A folder this session cannot write has no journal it could play back; a file left half
    // written then asks for a repair as before.
    return;
  }
  if (HeadIsEmpty()) return;
  Lock();
  try {
    RollBackLeftover();
  } catch (...) {
    Unlock();
    throw;
  }
  Unlock();
}

void TKVRRollbackJournal::RollBackLeftover() {
  // Under the lock a full journal has no live writer: the writer holds the lock until it is empty.
  if (HeadIsEmpty()) return;
  const int64_t Size = FStream->Size();
  std::vector<uint8_t> Bytes(static_cast<size_t>(std::max<int64_t>(Size, 0)));
  FStream->Seek(0, orBeginning);
  const int32_t Read = Bytes.empty() ? 0 : FStream->Read(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  Bytes.resize(static_cast<size_t>(std::max(Read, 0)));

  TJournalReader Reader(Bytes, 0);
  uint64_t Nonce = 0;
  int32_t RecordCount = 0;
  uint32_t HeaderCRC = 0;
  bool Sound = Reader.Skip(sizeof Magic) && Reader.Get(Nonce) && Reader.Get(RecordCount) && Reader.Get(HeaderCRC) &&
               HeaderCRC == CalculateBufferCRC32(Bytes.data(), HeaderSize - 4) && RecordCount > 0;
  std::vector<TFileRecord> Files;
  std::vector<int64_t> ImageStarts;
  for (int32_t I = 0; Sound && I < RecordCount; ++I) {
    const size_t Start = Reader.Position();
    uint8_t Kind = 0;
    Sound = Reader.Get(Kind);
    if (Sound && Kind == FileRecord) {
      int32_t Length = 0;
      TFileRecord File;
      Sound = Reader.Get(Length) && Length >= 0 && Length <= 32767;
      if (Sound) {
        const size_t NameAt = Reader.Position();
        Sound = Reader.Skip(static_cast<int64_t>(Length) * 2) && Reader.Get(File.Size) && File.Size >= 0 &&
                File.Size <= FFileManager.MaximumFileSize();
        if (Sound) {
          File.Name.resize(static_cast<size_t>(Length));
          std::memcpy(File.Name.data(), Bytes.data() + NameAt, static_cast<size_t>(Length) * 2);
          Files.push_back(std::move(File));
        }
      }
    } else if (Sound && Kind == ImageRecord) {
      int32_t FileIndex = 0;
      int64_t Offset = 0;
      int32_t Count = 0;
      Sound = Reader.Get(FileIndex) && Reader.Get(Offset) && Reader.Get(Count) && FileIndex >= 0 &&
              FileIndex < static_cast<int32_t>(Files.size()) && Offset >= 0 && Count >= 0 &&
              Offset <= Files[static_cast<size_t>(FileIndex)].Size - Count && Reader.Skip(Count);
      if (Sound) ImageStarts.push_back(static_cast<int64_t>(Start));
    } else {
      Sound = false;
    }
    uint32_t CRC = 0;
    Sound = Sound && Reader.Get(CRC) && CRC == RecordCRC(Nonce, Bytes.data() + Start, Reader.Position() - 4 - Start);
  }
  // A torn journal never reached its flush, so no file was touched after it: nothing to put back.
  if (Sound) PlayBack(Files, Bytes, ImageStarts);
  Empty(true);
}

void TKVRRollbackJournal::PlayBack(const std::vector<TFileRecord>& Files, const std::vector<uint8_t>& Bytes,
                                   const std::vector<int64_t>& ImageStarts) {
  std::vector<std::unique_ptr<TKVRFileStream>> Streams(Files.size());
  for (size_t I = 0; I < Files.size(); ++I) {
    const std::u16string Name = FFolder + Files[I].Name;
    // A file dropped since has nothing left to put back.
    if (FFileManager.FileExists(Name, {})) Streams[I] = FFileManager.OpenFile(Name, TKVRFileOptions{foLockable});
  }
  for (const int64_t Start : ImageStarts) {
    TJournalReader Reader(Bytes, static_cast<size_t>(Start) + 1);
    int32_t FileIndex = 0;
    int64_t Offset = 0;
    int32_t Count = 0;
    Reader.Get(FileIndex);
    Reader.Get(Offset);
    Reader.Get(Count);
    TKVRFileStream* Stream = Streams[static_cast<size_t>(FileIndex)].get();
    if (Stream == nullptr || Count == 0) continue;
    Stream->Seek(Offset, orBeginning);
    if (Stream->Write(Bytes.data() + Reader.Position(), Count) < Count)
      FFileManager.CannotWriteFileError(Stream->FileName(), u"");
  }
  for (size_t I = 0; I < Files.size(); ++I) {
    TKVRFileStream* Stream = Streams[I].get();
    if (Stream == nullptr) continue;
    // What the write appended goes again.
    if (Stream->Size() > Files[I].Size) Stream->SetSize(Files[I].Size);
    Stream->Flush();
  }
}

void TKVRRollbackJournal::Empty(bool Flush) {
  FStream->Seek(0, orBeginning);
  if (FStream->Write(EmptyHead, sizeof EmptyHead) < static_cast<int32_t>(sizeof EmptyHead))
    FFileManager.CannotWriteFileError(FStream->FileName(), u"");
  if (FStream->Size() > KeptJournalSize) FStream->SetSize(sizeof EmptyHead);
  if (Flush) FStream->Flush();
}

// ---- Units ----

void TKVRRollbackJournal::Begin() {
  if (FDepth > 0) {
    ++FDepth;
    return;
  }
  Open(true);
  Lock();
  try {
    RollBackLeftover();
  } catch (...) {
    Unlock();
    throw;
  }
  FDepth = 1;
  FSealed = false;
  FWritten = false;
  FFiles.clear();
  FRecordCount = 0;
  ++FNonceCounter;
  FNonce = FNonce * 6364136223846793005ull + 1442695040888963407ull + FNonceCounter;
  FImageBytes.Assign(HeaderSize, 0);
  FStagedAt = 0;
}

void TKVRRollbackJournal::WriteStaged() {
  // The head's room is written only by Seal: until then the journal on disk reads as empty.
  const size_t Skip = FStagedAt == 0 ? static_cast<size_t>(HeaderSize) : 0;
  const size_t Size = FImageBytes.Size();
  if (Size > Skip) {
    const auto Count = static_cast<int32_t>(Size - Skip);
    FStream->Seek(FStagedAt + static_cast<int64_t>(Skip), orBeginning);
    if (FStream->Write(FImageBytes.Data() + Skip, Count) < Count)
      FFileManager.CannotWriteFileError(FStream->FileName(), u"");
  }
  FStagedAt += static_cast<int64_t>(Size);
  FImageBytes.Resize(0);
}

int32_t TKVRRollbackJournal::AddFile(const std::u16string& FullFileName, int64_t Size) {
  std::u16string Name = FullFileName;
  if (Name.size() >= FFolder.size() && Name.compare(0, FFolder.size(), FFolder) == 0) Name.erase(0, FFolder.size());
  const size_t Start = FImageBytes.Size();
  Put<uint8_t>(FImageBytes, FileRecord);
  Put<int32_t>(FImageBytes, static_cast<int32_t>(Name.size()));
  const size_t NameAt = FImageBytes.Size();
  FImageBytes.Resize(NameAt + Name.size() * 2);
  std::memcpy(FImageBytes.Data() + NameAt, Name.data(), Name.size() * 2);
  Put<int64_t>(FImageBytes, Size);
  Put<uint32_t>(FImageBytes, RecordCRC(FNonce, FImageBytes.Data() + Start, FImageBytes.Size() - Start));
  FFiles.push_back({std::move(Name), Size});
  ++FRecordCount;
  return static_cast<int32_t>(FFiles.size()) - 1;
}

void TKVRRollbackJournal::AddImage(int32_t File, TKVRFileStream& Stream, int64_t Offset, int32_t Count) {
  const int64_t Size = FFiles[static_cast<size_t>(File)].Size;
  if (Offset >= Size || Count <= 0) return;
  Count = static_cast<int32_t>(std::min<int64_t>(Count, Size - Offset));
  if (FImageBytes.Size() + static_cast<size_t>(Count) > JournalStagingSize) WriteStaged();
  const size_t Start = FImageBytes.Size();
  Put<uint8_t>(FImageBytes, ImageRecord);
  Put<int32_t>(FImageBytes, File);
  Put<int64_t>(FImageBytes, Offset);
  Put<int32_t>(FImageBytes, Count);
  const size_t DataAt = FImageBytes.Size();
  FImageBytes.Resize(DataAt + static_cast<size_t>(Count));
  Stream.Seek(Offset, orBeginning);
  const int32_t Read = Stream.Read(FImageBytes.Data() + DataAt, Count);
  if (Read < Count) {
    // Bytes the file does not hold read back as nothing: the size record cuts them.
    FImageBytes.Resize(DataAt + static_cast<size_t>(std::max(Read, 0)));
    PutAt<int32_t>(FImageBytes, DataAt - 4, std::max(Read, 0));
  }
  Put<uint32_t>(FImageBytes, RecordCRC(FNonce, FImageBytes.Data() + Start, FImageBytes.Size() - Start));
  ++FRecordCount;
}

void TKVRRollbackJournal::Seal(bool Flush) {
  if (FSealed) return;
  FSealed = true;
  if (FFiles.empty()) return;
  uint8_t Head[HeaderSize];
  std::memcpy(Head, Magic, sizeof Magic);
  std::memcpy(Head + 8, &FNonce, sizeof FNonce);
  std::memcpy(Head + 16, &FRecordCount, sizeof FRecordCount);
  const uint32_t HeadCRC = CalculateBufferCRC32(Head, HeaderSize - 4);
  std::memcpy(Head + HeaderSize - 4, &HeadCRC, sizeof HeadCRC);
  // A journal that fits the staging area goes in one write, head first; a larger one has its
  // records on the file already, and its head follows them. Either way the one flush below covers
  // every byte, and a record torn by a crash before it fails its checksum.
  if (FStagedAt == 0) {
    std::memcpy(FImageBytes.Data(), Head, HeaderSize);
    const auto Count = static_cast<int32_t>(FImageBytes.Size());
    FStream->Seek(0, orBeginning);
    if (FStream->Write(FImageBytes.Data(), Count) < Count) FFileManager.CannotWriteFileError(FStream->FileName(), u"");
  } else {
    WriteStaged();
    FStream->Seek(0, orBeginning);
    if (FStream->Write(Head, HeaderSize) < HeaderSize) FFileManager.CannotWriteFileError(FStream->FileName(), u"");
  }
  FWritten = true;
  if (Flush) FStream->Flush();
}

void TKVRRollbackJournal::End(bool Flush) {
  if (FDepth == 0) return;
  if (--FDepth > 0) return;
  try {
    if (FWritten) Empty(Flush);
  } catch (...) {
    // A journal that cannot be emptied would undo the write later: undo it now, while the caller
    // still hears of the failure.
    PutBackAndFinish();
    throw;
  }
  Finish();
}

void TKVRRollbackJournal::Abort() noexcept {
  if (FDepth == 0) return;
  if (--FDepth > 0) return;
  PutBackAndFinish();
}

void TKVRRollbackJournal::PutBackAndFinish() noexcept {
  try {
    // The journal on disk is the one built here: played back as a dead writer's would be.
    if (FWritten) RollBackLeftover();
  } catch (...) {
    // The journal stays full; the next session to look puts the bytes back.
  }
  Finish();
}

void TKVRRollbackJournal::Finish() noexcept {
  FWritten = false;
  FSealed = false;
  FFiles.clear();
  if (FImageBytes.Capacity() > KeptJournalBytes) FImageBytes.Release();
  Unlock();
}

}  // namespace kvr
