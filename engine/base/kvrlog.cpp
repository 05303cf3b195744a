/*
 * Keeps a fixed-size-record event log in one file that is overwritten from the front once it is
 * full. An append builds the record in memory, then writes it and the header that names the next
 * record. The transaction lock spans the whole append, and the write lock just the two writes.
 * Reading starts at the number the header names, runs to the end of the file, then continues from
 * record 1 up to that number, filling a buffer in blocks. Both directions rest on the next-event
 * number held in memory, so it must be refreshed from the header first: LogEvent does so itself,
 * readers get it through BeginRead or CheckForChanges.
 */
#include "engine/base/kvrlog.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"

namespace kvr {

namespace {

// Longest stored texts, in characters.
constexpr int32_t MaxDescription = 300;
// With all texts at their limits a UTF-16 record takes 69 bytes of numbers and lengths plus 2 *
// 476 characters, 1021 of 1024 bytes. Raising these limits by two characters in total would make
// Save shorten long descriptions there too.
constexpr int32_t MaxProductType = 10;
constexpr int32_t MaxName = 30;
constexpr int32_t MaxSessionDescription = 60;
constexpr int32_t MaxAddress = 16;
// The read buffer holds 32 KiB less one record.
constexpr int32_t ReadBufferBytes = 32768;

// The result points into Text and must not outlive it. A negative limit counts as 0, and a shorter
// text comes back whole.
std::u16string_view Cut(const std::u16string& Text, int32_t Limit) {
  return std::u16string_view(Text).substr(0, static_cast<size_t>(std::max(Limit, 0)));
}

}  // namespace

// ---- TKVRLogEvent ----

TKVRLogEvent::TKVRLogEvent(TKVRLogManager* LogManagerToUse) : FLogManager(LogManagerToUse) {}

std::u16string TKVRLogEvent::CategoryName() const {
  switch (FCategory) {
    case 0:
      return u"Information";
    case 1:
      return u"Warning";
    case 2:
      return u"Error";
    default:
      return {};
  }
}

void TKVRLogEvent::Assign(const TKVRLogEvent& FromEvent) {
  // The copy below also takes the source's manager, so this event's own is kept aside and put
  // back.
  TKVRLogManager* Manager = FLogManager;
  *this = FromEvent;
  FLogManager = Manager;
}

bool TKVRLogEvent::Compare(const TKVRLogEvent& Other) const {
  return FCategory == Other.FCategory && FFunctionCode == Other.FFunctionCode && FErrorCode == Other.FErrorCode &&
         SameTextNoLocale(FDescription, Other.FDescription) && FDateTime == Other.FDateTime &&
         FVersion == Other.FVersion && FBuild == Other.FBuild && SameTextNoLocale(FProductType, Other.FProductType) &&
         SameTextNoLocale(FUserName, Other.FUserName) && SameTextNoLocale(FProcessName, Other.FProcessName) &&
         FThreadID == Other.FThreadID && FSessionID == Other.FSessionID &&
         SameTextNoLocale(FSessionName, Other.FSessionName) &&
         SameTextNoLocale(FSessionDescription, Other.FSessionDescription) &&
         SameTextNoLocale(FAddress, Other.FAddress) && FEncrypted == Other.FEncrypted;
}

// Load reads the fields back in exactly this order, with no tags between them, so a change here
// needs the same change there and makes existing files unreadable.
void TKVRLogEvent::WriteFields(TKVRMemoryStream& Stream, int32_t DescriptionLimit) const {
  Stream.WriteInteger(FCategory);
  Stream.WriteInteger(FFunctionCode);
  Stream.WriteInteger(FErrorCode);
  Stream.WriteString(Cut(FDescription, DescriptionLimit));
  Stream.WriteLargeInt(FDateTime);
  Stream.WriteCurrency(FVersion);
  Stream.WriteInteger(FBuild);
  Stream.WriteString(Cut(FProductType, MaxProductType));
  Stream.WriteString(Cut(FUserName, MaxName));
  Stream.WriteString(Cut(FProcessName, MaxName));
  Stream.WriteInteger(FThreadID);
  Stream.WriteInteger(FSessionID);
  Stream.WriteString(Cut(FSessionName, MaxName));
  Stream.WriteString(Cut(FSessionDescription, MaxSessionDescription));
  Stream.WriteString(Cut(FAddress, MaxAddress));
  Stream.WriteBoolean(FEncrypted);
}

void TKVRLogEvent::Save(TKVRMemoryStream& Stream) const {
  const int32_t RecordSize = FLogManager->RecordSize();
  TKVRMemoryStream Record(Stream.CharacterSet());
  const int32_t CharSize = Stream.CharacterSet() == csUnicode ? 2 : 1;
  // The fields are built apart and cut until they fit, so a record never runs into the next one.
  int32_t Limit = MaxDescription;
  for (;;) {
    Record.SetSize(0);
    Record.SetPosition(0);
    WriteFields(Record, Limit);
    const int32_t Overflow = Record.Size() - RecordSize;
    if (Overflow <= 0 || Limit == 0) break;
    // The cut counts from the characters really written. In the 1-byte set with the other texts
    // full, a description of 280 overflows by 13 and goes to 267, which fits exactly; counting
    // from the limit of 300 would give 287 and cut nothing.
    const int32_t Written = std::min<int32_t>(Limit, static_cast<int32_t>(FDescription.size()));
    // Overflow is in bytes, so it is rounded up to whole characters.
    Limit = std::max(0, Written - (Overflow + CharSize - 1) / CharSize);
  }
  const int32_t Start = Stream.Position();
  // Growing the stream comes before Memory() is used, since the buffer may move when it grows.
  if (Stream.Size() < Start + RecordSize) Stream.SetSize(Start + RecordSize);
  const int32_t Used = std::min(Record.Size(), RecordSize);
  std::memcpy(Stream.Memory() + Start, Record.Memory(), static_cast<size_t>(Used));
  // The stream is reused between events, so without this the tail of a longer earlier event would
  // reach the file.
  std::memset(Stream.Memory() + Start + Used, 0, static_cast<size_t>(RecordSize - Used));
  Stream.SetPosition(Start + RecordSize);
}

void TKVRLogEvent::Load(TKVRMemoryStream& Stream) {
  const int32_t RecordSize = FLogManager->RecordSize();
  const int32_t Start = Stream.Position();
  // A damaged length must not read into the next record: the fields are read from a copy of this one.
  TKVRMemoryStream Record(Stream.CharacterSet());
  const int32_t Available = std::clamp(Stream.Size() - Start, 0, RecordSize);
  Record.SetSize(RecordSize);
  // When the stream ends inside the record, the missing part reads as zeros, that is as zero
  // numbers and empty texts.
  std::memset(Record.Memory(), 0, static_cast<size_t>(RecordSize));
  if (Available > 0) std::memcpy(Record.Memory(), Stream.Memory() + Start, static_cast<size_t>(Available));
  Record.SetPosition(0);
  FCategory = Record.ReadInteger();
  FFunctionCode = Record.ReadInteger();
  FErrorCode = Record.ReadInteger();
  Record.ReadString(FDescription);
  FDateTime = Record.ReadLargeInt();
  FVersion = Record.ReadCurrency();
  FBuild = Record.ReadInteger();
  Record.ReadString(FProductType);
  Record.ReadString(FUserName);
  Record.ReadString(FProcessName);
  FThreadID = Record.ReadInteger();
  FSessionID = Record.ReadInteger();
  Record.ReadString(FSessionName);
  Record.ReadString(FSessionDescription);
  Record.ReadString(FAddress);
  FEncrypted = Record.ReadBoolean();
  Stream.SetPosition(Start + RecordSize);
}

// ---- TKVRLogManager ----

TKVRLogManager::TKVRLogManager(TKVRLockableObject* LogToManage, TKVRLockManager* LockManagerToUse,
                               TKVRFileManager* FileManagerToUse)
    : FRecordSize(LogToManage->ConfigCharacterSet() == csUnicode ? 1024 : 512),
      FCharacterSet(LogToManage->ConfigCharacterSet() == csUnicode ? csUnicode : csAnsi),
      FLog(LogToManage),
      FLockManager(LockManagerToUse),
      FFileManager(FileManagerToUse),
      FHeaderStream(FCharacterSet),
      FReadStream(FCharacterSet),
      FWriteStream(FCharacterSet) {
  // The streams were built with FCharacterSet, which works because that member is declared before
  // them in the class.
  FHeaderStream.SetCapacity(4);
  FReadStream.SetCapacity(ReadBufferBytes - FRecordSize);
  FWriteStream.SetCapacity(FRecordSize);
}

// An exception must not leave a destructor. The virtual CloseLogFile reached from here is this
// class's own, so a derived class with an override has to close in its own destructor.
TKVRLogManager::~TKVRLogManager() {
  try {
    Close();
  } catch (...) {
  }
}

std::u16string TKVRLogManager::GetFullFileName() { return FFileName; }

void TKVRLogManager::ReadOnlyError() {
  throw EKVRException(KVR_ERROR_UPDATE, FormatString(SKVRErrorUpdate, FLog->TypeName(), FLog->Name(), u"The file is read-only"));
}

// The header and record routines get the file through here, so using them before Open or after
// Close raises an error instead of following a null pointer.
TKVRFileStream& TKVRLogManager::Stream() {
  if (!FFileStream) throw EKVRException(KVR_ERROR_UPDATE, FormatString(SKVRErrorUpdate, FLog->TypeName(), FLog->Name(), u"The file is not open"));
  return *FFileStream;
}

void TKVRLogManager::OpenLogFile() {
  const std::u16string Name = GetFullFileName();
  if (FFileManager->FileExists(Name, {})) {
    FFileStream = FFileManager->OpenFile(Name, {});
    if (!FLog->ReadOnly() && FFileStream->Options().Contains(foReadOnly)) FLog->SetReadOnly(true);
  } else {
    // The new file stays empty until the first append; ReadHeader then leaves the number as it is,
    // 1 for a fresh manager.
    FFileStream = FFileManager->CreateFile(Name, {});
  }
}

void TKVRLogManager::CloseLogFile() { FFileStream.reset(); }

void TKVRLogManager::Open() {
  if (FOpened) return;
  OpenLogFile();
  // Set last, so that after a failed open the call can be repeated.
  FOpened = true;
}

void TKVRLogManager::Close() {
  if (!FOpened) return;
  // Cleared first, so a failing close is not tried again by the destructor.
  FOpened = false;
  CloseLogFile();
}

void TKVRLogManager::Drop() {
  Close();
  FFileManager->DeleteFile(GetFullFileName());
}

void TKVRLogManager::ReadHeader() {
  TKVRFileStream& File = Stream();
  if (File.Size() < 1) return;
  FHeaderStream.SetSize(4);
  // A header shorter than 4 bytes is completed with zeros rather than with what the buffer held
  // before.
  std::memset(FHeaderStream.Memory(), 0, 4);
  File.SetPosition(0);
  File.Read(FHeaderStream.Memory(), 4);
  FHeaderStream.SetPosition(0);
  // A damaged header restarts at the first record rather than addressing before it.
  FNextEventNumber = std::max(FHeaderStream.ReadInteger(), 1);
}

void TKVRLogManager::WriteHeader() {
  TKVRFileStream& File = Stream();
  FHeaderStream.SetSize(4);
  FHeaderStream.SetPosition(0);
  FHeaderStream.WriteInteger(FNextEventNumber);
  File.SetPosition(0);
  File.Write(FHeaderStream.Memory(), 4);
  File.Flush();
}

void TKVRLogManager::WriteRecord() {
  TKVRFileStream& File = Stream();
  // With 1024-byte records and the default maximum of 262144, number 256 would end at 262148, so
  // 255 is the last record and writing returns to 1. The product is formed in 64 bits because a
  // damaged header can hold a huge number.
  if (int64_t(FNextEventNumber) * FRecordSize + 4 > FMaximumFileSize) {
    // Older records beyond the wrap point go; a damaged header must never make the file grow.
    const int64_t Kept = 4 + (int64_t(FNextEventNumber) - 1) * FRecordSize;
    if (File.Size() > Kept) File.SetSize(Kept);
    FNextEventNumber = 1;
  }
  File.SetPosition(4 + (int64_t(FNextEventNumber) - 1) * FRecordSize);
  File.Write(FWriteStream.Memory(), FRecordSize);
  ++FNextEventNumber;
}

void TKVRLogManager::LogEvent(TKVRLogEvent& Event) {
  if (FLog->ReadOnly()) ReadOnlyError();
  // True for the outermost call. A nested one works under the lock and header already taken and
  // leaves releasing them to the outer call.
  const bool Began = !FUpdating;
  if (Began) {
    FLockManager->LockObject(FLog, ltTransaction, -1);
    FUpdating = true;
  }
  try {
    // The header under the transaction lock: the record goes after every other session's events.
    if (Began) ReadHeader();
    TKVRLogManager* Previous = Event.LogManager();
    // Save takes the record size from the event's manager, and the event may have been made for
    // another log, so this manager stands in meanwhile.
    Event.SetLogManager(this);
    FWriteStream.SetPosition(0);
    Event.Save(FWriteStream);
    Event.SetLogManager(Previous);
    FLockManager->LockObject(FLog, ltWrite, -1);
    try {
      WriteRecord();
      // The header follows the record: if writing the record fails, the file still names the old
      // number, and the next append reads it again and reuses the place.
      WriteHeader();
    } catch (...) {
      FLockManager->UnlockObject(FLog, ltWrite);
      throw;
    }
    FLockManager->UnlockObject(FLog, ltWrite);
  } catch (...) {
    if (Began) {
      FUpdating = false;
      try {
        FLockManager->UnlockObject(FLog, ltTransaction);
      } catch (...) {
        // The append's own failure is the one to report.
      }
    }
    throw;
  }
  if (Began) {
    FUpdating = false;
    FLockManager->UnlockObject(FLog, ltTransaction);
  }
  // After an outermost append the locks are released by now. A callback that logs must not do so
  // unconditionally, since each append calls it again.
  if (FLogEventsChanged) FLogEventsChanged(FLog);
}

bool TKVRLogManager::CheckForChanges() {
  const int32_t Known = FNextEventNumber;
  ReadHeader();
  if (FNextEventNumber == Known) return false;
  if (FLogEventsChanged) FLogEventsChanged(FLog);
  return true;
}

void TKVRLogManager::BeginRead() {
  if (!FLockManager->LockObject(FLog, ltRead, -1)) {
    ++FReadLockCounter;
    return;
  }
  ++FReadLockCounter;
  try {
    CheckForChanges();
  } catch (...) {
    // The caller gets an exception and must not call EndRead, so the count and the lock are taken
    // back here.
    --FReadLockCounter;
    FLockManager->UnlockObject(FLog, ltRead);
    throw;
  }
}

void TKVRLogManager::EndRead() {
  if (FReadLockCounter <= 0) return;
  if (--FReadLockCounter == 0) FLockManager->UnlockObject(FLog, ltRead);
}

int32_t TKVRLogManager::ReadRecords(int32_t FirstNumber, int32_t MaxRecords) {
  // Gives 31 records of 1024 bytes or 63 of 512.
  const int32_t Capacity = (ReadBufferBytes - FRecordSize) / FRecordSize;
  const int32_t Wanted = std::min(Capacity, MaxRecords);
  if (Wanted <= 0) return 0;
  FReadStream.SetSize(Wanted * FRecordSize);
  TKVRFileStream& File = Stream();
  File.SetPosition(4 + (int64_t(FirstNumber) - 1) * FRecordSize);
  const int32_t Got = std::max(File.Read(FReadStream.Memory(), Wanted * FRecordSize), 0);
  FReadRecords = Got / FRecordSize;
  FReadIndex = 0;
  // A short read is told apart by its sign, even with nothing read: 29 of 31 records gives -30,
  // none gives -1, while 0 means nothing was asked for. A partial record at the end is not
  // counted.
  return Got < Wanted * FRecordSize ? -FReadRecords - 1 : FReadRecords;
}

void TKVRLogManager::FillReadBuffer() {
  // Must be cleared here, because ReadRecords returns early without touching it when nothing is
  // wanted, and Next takes zero as the end.
  FReadRecords = 0;
  FReadIndex = 0;
  const int32_t Capacity = (ReadBufferBytes - FRecordSize) / FRecordSize;
  if (!FLoopedOnce) {
    // Before the wrap point: from the read position towards the end of the file.
    const int32_t Result = ReadRecords(FNextEventReadNumber, Capacity);
    if (Result >= 0) {
      FNextEventReadNumber += FReadRecords;
      return;
    }
    // The end of the file: the rest comes from record 1 on.
    FLoopedOnce = true;
    FNextEventReadNumber = 1;
    // The tail just read is handed out before the buffer is filled again from record 1.
    if (FReadRecords > 0) return;
  }
  // After the wrap point: up to the record the next event will take.
  ReadRecords(FNextEventReadNumber, FNextEventNumber - FNextEventReadNumber);
  // With 10 as the next event's number this reads 1 to 9 and moves to 10, so the following call
  // wants 0 records and reading ends.
  FNextEventReadNumber += FReadRecords;
}

bool TKVRLogManager::First(TKVRLogEvent& Event) {
  FLoopedOnce = false;
  // In a wrapped file this is the oldest record. In one never wrapped, say with 5 records and 6
  // next, it lies past the end, so the first read finds nothing and goes on at record 1.
  FNextEventReadNumber = FNextEventNumber;
  FReadRecords = 0;
  FReadIndex = 0;
  return Next(Event);
}

bool TKVRLogManager::Next(TKVRLogEvent& Event) {
  if (FReadIndex >= FReadRecords) {
    FillReadBuffer();
    if (FReadRecords == 0) return false;
  }
  FReadStream.SetPosition(FReadIndex * FRecordSize);
  TKVRLogManager* Previous = Event.LogManager();
  Event.SetLogManager(this);
  Event.Load(FReadStream);
  Event.SetLogManager(Previous);
  ++FReadIndex;
  return true;
}

}  // namespace kvr
