// A small table and table manager for the storage tests: the definition and session services that
// table files need, kept in memory, with in-memory or operating-system files, a zlib compressor, an
// in-memory large-object store and a log of everything the files report.
#pragma once

#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrenginemgr.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrfilemgr.h"
#include "engine/base/kvrmath.h"
#include "engine/base/kvrmemfilemgr.h"
#include "engine/base/kvrstring.h"
#include "engine/storage/kvrrowfile.h"
#include "engine/storage/kvrrownav.h"
#include "engine/storage/kvrstorageowner.h"
#include "engine/storage/kvrtablefile.h"
#include "engine/values/kvrcolumns.h"
#include "engine/values/kvrtype.h"
#include "platform/rtl/rtlutf.h"
#include "tests/storage/zlib_fixtures.h"

namespace kvr::test {

// In-memory files whose size limits a test can set, and whose writes past an offset can fail.
class TTestMemoryFile : public TKVRMemoryFile {
 public:
  using TKVRMemoryFile::TKVRMemoryFile;
  using TKVRMemoryFile::Write;
  int32_t Write(int64_t Offset, int32_t Count, const void* Buffer) override;
  // A range that would fail goes the way of Write, so that its failure shows.
  bool WriteInPlace(int64_t Offset, int32_t Count, int32_t Piece, TKVRInPlaceFill Fill, void* Context) override;
};

class TTestFileManager : public TKVRMemoryFileManager {
 public:
  // Both limits can be lowered by a test so that size errors occur with small files.
  explicit TTestFileManager(int64_t MaxLocked = 2000000000, int64_t MaxSize = 2000000000)
      : FMaxLocked(MaxLocked), FMaxSize(MaxSize) {
    Initialize();
  }
  // Resets here, while this class's overrides are still in effect; in the base class destructor
  // they no longer would be.
  ~TTestFileManager() override { Reset(); }
  int64_t DefaultMaximumLockedFileSize() override { return FMaxLocked; }
  int64_t DefaultMaximumFileSize() override { return FMaxSize; }
  std::unique_ptr<TKVRFile> CreateFileObject(const std::u16string& FileName, TKVRFileOptions Options) override {
    // Every file gets this manager as its owner, which is what allows the casts of FileManager()
    // in Write and WriteInPlace.
    return std::make_unique<TTestMemoryFile>(this, FileName, Options);
  }
  // Writes at or beyond this offset store half their bytes (a short write); -1: none fail.
  int64_t FailWritesFrom = -1;

 private:
  int64_t FMaxLocked;
  int64_t FMaxSize;
};

inline int32_t TTestMemoryFile::Write(int64_t Offset, int32_t Count, const void* Buffer) {
  auto* Manager = static_cast<TTestFileManager*>(FileManager());
  // Only the start of the write counts. With FailWritesFrom at 100, 8 bytes at 96 are stored
  // whole, while 8 bytes at 100 store 4 and the smaller count goes back to the caller. A write of
  // 1 byte there stores nothing.
  if (Manager->FailWritesFrom >= 0 && Offset >= Manager->FailWritesFrom)
    return TKVRMemoryFile::Write(Offset, Count / 2, Buffer);
  return TKVRMemoryFile::Write(Offset, Count, Buffer);
}

inline bool TTestMemoryFile::WriteInPlace(int64_t Offset, int32_t Count, int32_t Piece, TKVRInPlaceFill Fill,
                                          void* Context) {
  auto* Manager = static_cast<TTestFileManager*>(FileManager());
  // Here the end of the range counts: with the limit at 100, 8 bytes at 96 end at 104 and are
  // refused, while 4 bytes at 96 end exactly at 100 and pass. Nothing has been written when false
  // is returned.
  if (Manager->FailWritesFrom >= 0 && Offset + Count > Manager->FailWritesFrom) return false;
  return TKVRMemoryFile::WriteInPlace(Offset, Count, Piece, Fill, Context);
}

inline TKVRDigestValue DigestOf(uint8_t Seed) {
  TKVRDigestValue D;
  for (int I = 0; I < 16; ++I) D[static_cast<size_t>(I)] = static_cast<uint8_t>(Seed + I * 7);
  return D;
}

// A table definition kept in fields.
class TTestTable : public TKVRStorageTable {
 public:
  explicit TTestTable(int32_t CharacterSet = csUnicode, std::u16string InternalName = u"T")
      : FColumns(CharacterSet), FInternalName(std::move(InternalName)) {
    // Every table starts with this hidden integer column, so the first column a test adds is the
    // second one and gets ID 2.
    AddColumn(u"__RowID", dtInteger)->SetHidden(true);
  }

  TKVRColumn* AddColumn(std::u16string_view Name, int32_t DataType, int32_t SubType = 0, int32_t Length = 0,
                        int32_t Scale = 0) {
    TKVRColumn* Column = FColumns.Add();
    // The ID is the count after adding, so IDs start at 1 in the order of adding, whereas
    // ColumnIdentity takes an index that starts at 0.
    Column->SetID(FColumns.Count());
    Column->SetName(Name);
    Column->SetDataType(DataType);
    Column->SetSubType(SubType);
    Column->SetLength(Length);
    Column->SetScale(Scale);
    // Keeps one identity per column: existing entries stay, and the new column gets a default one
    // that a test can fill in.
    Identities.resize(static_cast<size_t>(FColumns.Count()));
    return Column;
  }

  std::u16string TypeName() const override { return u"table"; }
  std::u16string Name() const override { return TableName; }
  std::u16string InternalName() const override { return FInternalName; }
  uint32_t CheckSum() const override { return Sum; }
  bool Encrypted() const override { return IsEncrypted; }
  bool SystemObject() const override { return IsSystem; }
  bool Temporary() const override { return IsTemporary; }
  bool TemporaryForSession() const override { return IsSessionTemporary; }
  bool Maintenance() const override { return false; }
  bool TemporaryMaintenance() const override { return false; }
  bool InInformationSchema() const override { return false; }
  bool ReadOnly() const override { return IsReadOnly; }
  void SetReadOnly(bool Value) override { IsReadOnly = Value; }
  bool SuppressCreateWarning() const override { return false; }
  bool ExclusivelyLocked() const override { return Exclusive; }
  bool TransactionLocked() const override { return InTransaction; }
  bool InRepair() const override { return Repairing; }
  bool UpdatingCheckSum() const override { return CheckSumUpdating; }
  // A positive FixedRowSize wins; otherwise the size follows from the columns, rounded up to a
  // multiple of 8, so 21 bytes become 24. Adding a column can therefore change it.
  int32_t RowsetRowSize() const override {
    return FixedRowSize > 0 ? FixedRowSize : static_cast<int32_t>(RoundUpToMultiple(FColumns.RowsetRowSize(), 8));
  }
  int64_t MaxRowBufferSize() const override { return MaxBufferBytes; }
  TKVRColumns& Columns() override { return FColumns; }
  // An index outside the columns throws std::out_of_range; a negative one does too, since the cast
  // turns it into a huge number.
  TKVRColumnIdentity ColumnIdentity(int32_t Index) const override { return Identities.at(static_cast<size_t>(Index)); }

  std::u16string TableName = u"T";
  uint32_t Sum = 0x01020304;
  bool IsEncrypted = false;
  bool IsSystem = false;
  bool IsTemporary = false;
  bool IsSessionTemporary = false;
  bool IsReadOnly = false;
  bool Exclusive = false;
  bool InTransaction = false;
  bool Repairing = false;
  bool CheckSumUpdating = false;
  int32_t FixedRowSize = 0;
  int64_t MaxBufferBytes = 0;
  std::vector<TKVRColumnIdentity> Identities;

 private:
  TKVRColumns FColumns;
  std::u16string FInternalName;
};

// The table manager's and session's services, recorded.
class TTestOwner : public TKVRStorageOwner {
 public:
  // Keeps references only, so the table and the file manager must outlive the owner.
  TTestOwner(TTestTable& Table, TKVRFileManager& FileManager) : FTable(Table), FFileManager(FileManager) {}

  TKVRStorageTable& Table() override { return FTable; }
  TKVRFileManager& FileManager() override { return FFileManager; }
  int32_t CharacterSet() override { return SessionCharacterSet; }
  TKVRDigestValue SignatureDigest() override { return Signature; }
  TKVRDigestValue EncryptionPasswordDigest() override { return Password; }
  // Compares with the current Signature, so a test that changes this field makes digests with the
  // earlier value invalid.
  bool ValidateSignature(const TKVRDigestValue& Digest) override { return Digest == Signature; }
  std::u16string RowExtension() override { return u".KVRTbl"; }
  std::u16string CopyExtension() override { return u".Old"; }
  std::u16string TempTablesPath() override { return TempPath; }
  void SetTimeStamp(int64_t Value) override {
    // Without an engine the time stamp is dropped.
    if (Engine) Engine->SetTimeStamp(Value);
  }
  std::u16string ProcessName() override { return u"proc"; }
  int32_t SessionHandle() override { return 1; }
  std::u16string SessionName() override { return u"session"; }
  std::u16string DatabaseTypeName() override { return u"database"; }
  std::u16string DatabaseName() override { return u"db"; }
  const std::u16string& DatabaseFolder() override { return Folder; }
  bool SessionIsolation() override { return false; }

  // The table manager's check: every registered file, unless this session is changing the table.
  bool CheckForChanges() override {
    // Counted before the shortcuts, so the counter shows every request, including those answered
    // without looking at a file. ForceChanges takes precedence over Changing.
    ++ChangeChecks;
    if (ForceChanges) return true;
    if (Changing) return false;
    bool Changed = false;
    // The file's check stands to the left of ||, so each file is asked even after an earlier one
    // reported a change. The other way round, the later files would be skipped.
    for (TKVRTableFileManager* File : Files) Changed = File->CheckForChanges() || Changed;
    return Changed;
  }
  void LogEvent(int32_t Category, int32_t FunctionCode, int32_t ErrorCode, std::u16string_view Description) override {
    Events.push_back({Category, FunctionCode, ErrorCode, std::u16string(Description)});
  }
  void LogMessage(std::u16string_view Text) override { Messages.emplace_back(Text); }
  void VerifyStatusMessage(int32_t Kind, std::u16string_view Text) override {
    StatusMessages.push_back(IntegerToStr(Kind) + u":" + std::u16string(Text));
  }
  void StartProgress() override { ++ProgressDepth; }
  bool CheckProgressInterval(int32_t PercentDone) override {
    Progress.push_back(PercentDone);
    // The current call is already counted: with CancelAfter at 3 the first two calls return true
    // and the third and later ones false. 0 cancels at once, and a negative value does not cancel
    // at all.
    return CancelAfter < 0 || static_cast<int32_t>(Progress.size()) < CancelAfter;
  }
  void EndProgress() override { --ProgressDepth; }

  void Compress(TKVRMemoryStream& InStream, TKVRMemoryStream& OutStream, int32_t Level) override {
    ZlibCompress(InStream, OutStream, Level);
  }
  void Decompress(TKVRMemoryStream& InStream, TKVRMemoryStream& OutStream, int64_t MaxSize) override {
    ZlibDecompress(InStream, OutStream, MaxSize);
  }

  void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TKVRMemoryStream& BlobStream, bool) override {
    LastReadVersion = RowVersion;
    // An unknown block throws std::out_of_range, so a wrong number cannot pass for an empty
    // object.
    const TKVRBytes& Content = Blobs.at(BlockNumber);
    // The stream has to have its size before the copy, because the bytes go straight into its
    // memory.
    BlobStream.SetSize(static_cast<int32_t>(Content.size()));
    if (!Content.empty()) std::memcpy(BlobStream.Memory(), Content.data(), Content.size());
  }
  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TKVRMemoryStream& BlobStream, int32_t,
                       int32_t& CompressedSize) override {
    LastWriteVersion = RowVersion;
    // Records the number as it came in, before a new one is assigned, so a 0 in this list marks an
    // object stored for the first time.
    BlockNumbersWritten.push_back(BlockNumber);
    // Block 0 asks for a new block; the number goes back to the caller through the reference,
    // first 1, then 2. With any other number the block's content is replaced.
    if (BlockNumber == 0) BlockNumber = NextBlock++;
    Blobs[BlockNumber].assign(BlobStream.Memory(), BlobStream.Memory() + BlobStream.Size());
    // The store does not compress, so the reported size is the full size of the stream.
    CompressedSize = BlobStream.Size();
  }
  void EvaluateRowExpression(TKVRRowValues& Row, TKVRExprToken* Tokens, TKVRValue& Result) override {
    ++Evaluations;
    // Without a test function Result stays as the caller passed it; the call is counted either
    // way.
    if (Evaluate) Evaluate(Row, Tokens, Result);
  }

  struct TEvent {
    int32_t Category, FunctionCode, ErrorCode;
    std::u16string Description;
  };

  int32_t SessionCharacterSet = csUnicode;
  TKVRDigestValue Signature = DigestOf(1);
  TKVRDigestValue Password = DigestOf(100);
  std::u16string Folder = u"data";
  std::u16string TempPath = u"tmp";
  // The engine whose time stamps the files raise; none by default.
  TKVREngineManager* Engine = nullptr;
  // Not owned: the files registered here must exist as long as the owner can be asked for changes.
  // TSession registers its own row file.
  std::vector<TKVRTableFileManager*> Files;
  bool Changing = false;
  bool ForceChanges = false;
  int ChangeChecks = 0;
  std::vector<TEvent> Events;
  std::vector<std::u16string> Messages;
  std::vector<std::u16string> StatusMessages;
  std::vector<int32_t> Progress;
  int32_t CancelAfter = -1;
  int32_t ProgressDepth = 0;
  std::map<int32_t, TKVRBytes> Blobs;
  std::vector<int32_t> BlockNumbersWritten;
  // Starts at 1 because WriteBlobStream takes 0 as a request for a new block.
  int32_t NextBlock = 1;
  int32_t LastReadVersion = -1;
  int32_t LastWriteVersion = -1;
  int Evaluations = 0;
  std::function<void(TKVRRowValues&, TKVRExprToken*, TKVRValue&)> Evaluate;

 private:
  TTestTable& FTable;
  TKVRFileManager& FFileManager;
};

// A change as the table manager makes it: each file checked, the action, each file written; on an
// error each file's changes are cancelled.
template <class F>
void ChangeFiles(TTestOwner& Owner, std::initializer_list<TKVRTableFileManager*> Files, F Action) {
  // Runs before Changing is set, so a check for changes made through the owner in this step still
  // looks at the files. During the action the same check returns false, unless ForceChanges is
  // set.
  for (TKVRTableFileManager* File : Files) File->StartWriting();
  Owner.Changing = true;
  try {
    Action();
  } catch (...) {
    // Cleared here because the rethrow leaves the function before its last line. All files are
    // cancelled, not just the one that failed, and the caller gets the original error.
    Owner.Changing = false;
    for (TKVRTableFileManager* File : Files) File->CancelChanges();
    throw;
  }
  for (TKVRTableFileManager* File : Files) File->WriteChanges(false);
  Owner.Changing = false;
}

// One session's view of a table: its owner, row file and navigator.
struct TSession {
  // Members are built in the order Owner, Rows, Navigator and destroyed in reverse, so each exists
  // as long as the one that refers to it. The owner keeps the address of Rows, so a session has to
  // stay where it was built.
  TSession(TTestTable& Table, TKVRFileManager& FileManager) : Owner(Table, FileManager), Rows(Owner) {
    Owner.Files.push_back(&Rows);
  }
  TTestOwner Owner;
  TKVRRowsetManager Rows;
  std::unique_ptr<TKVRRowsetNavigator> Navigator;

  TKVRRowsetNavigator& Nav() {
    // Made on first use and then kept, so its position carries over from one call to the next.
    if (!Navigator) Navigator = std::make_unique<TKVRRowsetNavigator>(Rows);
    return *Navigator;
  }
  // A row change as the table manager makes it.
  template <class F>
  void Change(F Action) {
    // Only the row file takes part; a change that also touches other table files has to call
    // ChangeFiles with all of them.
    ChangeFiles(Owner, {&Rows}, Action);
  }
};

// Code and message of the engine error an action raises; 0 when it raises none.
inline int32_t ErrorOf(const std::function<void()>& Action, std::u16string* Message = nullptr) {
  // Only engine errors are turned into a code; other exceptions pass through to the test. Message
  // is written only when an engine error was caught, so it keeps its earlier text otherwise.
  try {
    Action();
  } catch (const EKVRException& E) {
    if (Message) *Message = E.ErrorMsg();
    return E.ErrorCode();
  }
  return 0;
}

// The whole content of a file of the manager.
inline TKVRBytes FileBytes(TKVRFileManager& FileManager, std::u16string_view Name) {
  std::unique_ptr<TKVRFileStream> S = FileManager.OpenFile(Name, {});
  TKVRBytes Bytes(static_cast<size_t>(S->Size()));
  // An empty file is not read at all. The count is a 32-bit number, which limits this helper to
  // files below 2 GB.
  if (!Bytes.empty()) S->Read(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  return Bytes;
}

// Two upper-case digits per byte with a space between bytes: 10 and 255 give "0A FF". A count of 0
// gives an empty string.
inline std::string Hex(const uint8_t* Bytes, size_t Count) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string Result;
  for (size_t I = 0; I < Count; ++I) {
    if (I > 0) Result += ' ';
    Result += Digits[Bytes[I] >> 4];
    Result += Digits[Bytes[I] & 15];
  }
  return Result;
}

// Copies the bytes, so Offset need not be aligned, and reads them in the machine's byte order. The
// caller makes sure that 4 bytes exist from Offset on, since nothing is checked here.
inline int32_t IntAt(const TKVRBytes& Bytes, size_t Offset) {
  int32_t V;
  std::memcpy(&V, Bytes.data() + Offset, 4);
  return V;
}

inline std::string U8(std::u16string_view Text) { return Utf16ToUtf8(Text); }

}  // namespace kvr::test
