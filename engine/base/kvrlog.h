// The engine's event log: one circular file beside the configuration, shared by every session of every
// process, to which sessions append events and from which administrators read them back. A log
// manager works for one session, on that session's thread; sessions and processes coordinate through
// the log object's transaction, write and read locks in the configuration's lock file.
//
// File format (numbers little-endian; texts as the binary encoding writes them: a 4-byte length in
// characters, then one byte per character in the 1-byte character set or two in UTF-16):
//   offset 0                        4 bytes     Integer: the number of the record the next event takes
//   offset 4 + (n - 1) * RecordSize RecordSize  record n (n from 1); RecordSize is 512 in the 1-byte
//                                               character set and 1024 in UTF-16
// A record, field after field: Category, FunctionCode, ErrorCode (Integers); Description (text, at most
// 300 characters); DateTime (8-byte engine time stamp); Version (Currency, 8 bytes); Build (Integer);
// ProductType (10); UserName (30); ProcessName (30); ThreadID, SessionID (Integers); SessionName (30);
// SessionDescription (60); Address (16); Encrypted (1 byte); then zero bytes up to RecordSize. Longer
// texts are cut. In the 1-byte character set a record whose texts all reach their longest would not
// fit, so the description is cut further until the record does: no field ever spills out of it.
// When the next record would end past the maximum file size, the file is cut after the record before
// it and writing starts again at record 1, so once wrapped the record the next event takes is the oldest.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/base/kvrcommon.h"
#include "engine/base/kvrfilemgr.h"
#include "engine/base/kvrfunctioncodes.h"
#include "engine/base/kvrlockable.h"
#include "engine/base/kvrlockmgr.h"

namespace kvr {

class TKVRLogManager;

// One event in memory.
class TKVRLogEvent : public TKVRBaseObject {
 public:
  // LogManagerToUse (not owned) gives the record size and character set of Save and Load.
  explicit TKVRLogEvent(TKVRLogManager* LogManagerToUse);

  TKVRLogManager* LogManager() const { return FLogManager; }
  void SetLogManager(TKVRLogManager* Value) { FLogManager = Value; }
  // 0 information, 1 warning, 2 error.
  int32_t Category() const { return FCategory; }
  void SetCategory(int32_t Value) { FCategory = Value; }
  int32_t FunctionCode() const { return FFunctionCode; }
  void SetFunctionCode(int32_t Value) { FFunctionCode = Value; }
  int32_t ErrorCode() const { return FErrorCode; }
  void SetErrorCode(int32_t Value) { FErrorCode = Value; }
  const std::u16string& Description() const { return FDescription; }
  void SetDescription(std::u16string Value) { FDescription = std::move(Value); }
  int64_t DateTime() const { return FDateTime; }
  void SetDateTime(int64_t Value) { FDateTime = Value; }
  Currency Version() const { return FVersion; }
  void SetVersion(Currency Value) { FVersion = Value; }
  int32_t Build() const { return FBuild; }
  void SetBuild(int32_t Value) { FBuild = Value; }
  const std::u16string& ProductType() const { return FProductType; }
  void SetProductType(std::u16string Value) { FProductType = std::move(Value); }
  const std::u16string& UserName() const { return FUserName; }
  void SetUserName(std::u16string Value) { FUserName = std::move(Value); }
  const std::u16string& ProcessName() const { return FProcessName; }
  void SetProcessName(std::u16string Value) { FProcessName = std::move(Value); }
  int32_t ThreadID() const { return FThreadID; }
  void SetThreadID(int32_t Value) { FThreadID = Value; }
  int32_t SessionID() const { return FSessionID; }
  void SetSessionID(int32_t Value) { FSessionID = Value; }
  const std::u16string& SessionName() const { return FSessionName; }
  void SetSessionName(std::u16string Value) { FSessionName = std::move(Value); }
  const std::u16string& SessionDescription() const { return FSessionDescription; }
  void SetSessionDescription(std::u16string Value) { FSessionDescription = std::move(Value); }
  const std::u16string& Address() const { return FAddress; }
  void SetAddress(std::u16string Value) { FAddress = std::move(Value); }
  bool Encrypted() const { return FEncrypted; }
  void SetEncrypted(bool Value) { FEncrypted = Value; }

  // "Information", "Warning", "Error", or empty for any other category.
  std::u16string CategoryName() const;
  std::u16string FunctionName() const { return FunctionCodeName(FFunctionCode); }

  // Copies every field but the log manager.
  void Assign(const TKVRLogEvent& FromEvent);
  // True when every field is equal, texts compared ignoring case and trailing blanks.
  bool Compare(const TKVRLogEvent& EventToCompare) const;
  // Write or read one record at the stream's position (the stream in the log's character set); both
  // leave the position at the start of the next record. Load reads nothing outside the record.
  void Save(TKVRMemoryStream& Stream) const;
  void Load(TKVRMemoryStream& Stream);

 private:
  TKVRLogManager* FLogManager;
  int32_t FCategory = 0;
  int32_t FFunctionCode = 0;
  int32_t FErrorCode = 0;
  std::u16string FDescription;
  int64_t FDateTime = 0;
  Currency FVersion;
  int32_t FBuild = 0;
  std::u16string FProductType;
  std::u16string FUserName;
  std::u16string FProcessName;
  int32_t FThreadID = 0;
  int32_t FSessionID = 0;
  std::u16string FSessionName;
  std::u16string FSessionDescription;
  std::u16string FAddress;
  bool FEncrypted = false;

  void WriteFields(TKVRMemoryStream& Stream, int32_t DescriptionLimit) const;
};

// Called after each append and when another session's appends are noticed.
using TKVRLogEventsChanged = std::function<void(TKVRLockableObject* Log)>;

// Reads and writes the log file for one session.
class TKVRLogManager : public TKVRBaseObject {
 public:
  // None of the three is owned; LogToManage's character set fixes the record size.
  TKVRLogManager(TKVRLockableObject* LogToManage, TKVRLockManager* LockManagerToUse, TKVRFileManager* FileManagerToUse);
  // Closes, dropping a failure.
  ~TKVRLogManager() override;
  TKVRLogManager(const TKVRLogManager&) = delete;
  TKVRLogManager& operator=(const TKVRLogManager&) = delete;

  int32_t RecordSize() const { return FRecordSize; }
  int32_t CharacterSet() const { return FCharacterSet; }
  TKVRLockableObject* Log() const { return FLog; }
  TKVRLockManager* LockManager() const { return FLockManager; }
  TKVRFileManager* FileManager() const { return FFileManager; }
  const std::u16string& FileName() const { return FFileName; }
  void SetFileName(std::u16string Value) { FFileName = std::move(Value); }
  std::u16string FullFileName() { return GetFullFileName(); }
  int32_t MaximumFileSize() const { return FMaximumFileSize; }
  void SetMaximumFileSize(int32_t Value) { FMaximumFileSize = Value; }
  bool Opened() const { return FOpened; }
  // The record the next event takes, as last read from or written to the header.
  int32_t NextEventNumber() const { return FNextEventNumber; }
  const TKVRLogEventsChanged& LogEventsChanged() const { return FLogEventsChanged; }
  void SetLogEventsChanged(TKVRLogEventsChanged Value) { FLogEventsChanged = std::move(Value); }

  // Opens the file, creating it when missing (once). A log that can only be read becomes read-only.
  void Open();
  void Close();
  // Closes, then deletes the file; errors pass on.
  void Drop();

  // Appends Event after the newest event of any session. A read-only log raises error 101; lock and
  // file errors pass on, and the log's transaction lock is never left behind.
  void LogEvent(TKVRLogEvent& Event);
  // Bracket reading under the log's read lock; brackets nest.
  void BeginRead();
  void EndRead();
  // The oldest event; false when the log is empty. Next: the following one; false after the newest.
  bool First(TKVRLogEvent& Event);
  bool Next(TKVRLogEvent& Event);
  // Re-reads the header; when another session has appended meanwhile, calls LogEventsChanged and
  // answers true.
  bool CheckForChanges();

 protected:
  // FileName; the owner puts the configuration's folder in front.
  virtual std::u16string GetFullFileName();
  // Error 101 "There was an error updating the <kind> <name> (The file is read-only)".
  [[noreturn]] virtual void ReadOnlyError();
  virtual void OpenLogFile();
  virtual void CloseLogFile();

 private:
  int32_t FRecordSize;
  int32_t FCharacterSet;
  TKVRLockableObject* FLog;
  TKVRLockManager* FLockManager;
  TKVRFileManager* FFileManager;
  std::u16string FFileName;
  std::unique_ptr<TKVRFileStream> FFileStream;
  int32_t FMaximumFileSize = 262144;
  int32_t FNextEventNumber = 1;
  int32_t FNextEventReadNumber = 1;
  bool FLoopedOnce = false;
  TKVRMemoryStream FHeaderStream;
  TKVRMemoryStream FReadStream;
  TKVRMemoryStream FWriteStream;
  int32_t FReadRecords = 0;  // whole records in the read buffer
  int32_t FReadIndex = 0;    // the next of them to load
  bool FOpened = false;
  bool FUpdating = false;
  int32_t FReadLockCounter = 0;
  TKVRLogEventsChanged FLogEventsChanged;

  void ReadHeader();
  void WriteHeader();
  void WriteRecord();
  int32_t ReadRecords(int32_t FirstNumber, int32_t MaxRecords);
  void FillReadBuffer();
  TKVRFileStream& Stream();
};

}  // namespace kvr
