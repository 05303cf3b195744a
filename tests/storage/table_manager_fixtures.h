// An open database for the table-manager tests and benchmarks: catalog tables, real table files and a real lock
// file in a scratch folder, the session's services recorded, and column expressions computed by a
// hook that the test sets.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrfilemgr.h"
#include "engine/catalog/kvrtable.h"
#include "engine/storage/kvrrownav.h"
#include "engine/storage/kvrtablemgr.h"
#include "engine/storage/kvrtablemgrs.h"
#include "engine/values/kvreval.h"
#include "engine/values/kvrexpr.h"
#include "tests/base/kvr_test_locks.h"
#include "tests/base/kvr_test_process.h"
#include "tests/catalog/table_fixture.h"
#include "tests/storage/zlib_fixtures.h"

namespace kvr::test {

class TTableContext : public TKVRManagerContext {
 public:
  std::unique_ptr<TTableContext> Copy() const {
    auto Result = std::make_unique<TTableContext>();
    Result->AssignFields(*this);
    return Result;
  }
};

// The session's evaluator for column expressions: a tree is one integer constant whose token ID
// names the column, and the test's hook computes the value from the current row.
class TTableEvaluator : public TKVRManagerEvaluator {
 public:
  TKVRManagerContext* PushContext(TKVRManagerContext& Context) override {
    Installed.push_back(static_cast<TTableContext&>(Context).Copy());
    TKVRManagerContext* Previous = FCurrent;
    FCurrent = Installed.back().get();
    return Previous;
  }
  void PopContext(TKVRManagerContext* Previous) override {
    Installed.pop_back();
    FCurrent = Previous;
  }
  TKVRManagerContext& CurrentContext() override { return *FCurrent; }
  void Initialize(TKVRExprToken* Tokens) override {
    if (Tokens) ++Prepared;
  }
  void Evaluate(TKVRExprToken* Tokens) override {
    Base.Evaluate(Tokens);
    Evaluated.push_back(Tokens->TokenID());
    if (Hook) Hook(Tokens->TokenID(), *FCurrent->CurrentRowValues(), *Tokens->Value());
  }
  void Reset(TKVRExprToken* Tokens) override {
    if (Tokens) --Prepared;
  }
  void PushRowVariable(TKVRExprToken&, TKVRRowValues*) override {}
  void PopRowVariable(TKVRExprToken&) override {}
  void ExecuteRoutineBody(TKVRExprToken*) override {}

  // Gives Expr a tree the hook answers for the column at Position.
  static void Bind(TKVRExpr& Expr, int32_t Position) {
    auto Token = std::make_unique<TKVRExprToken>();
    Token->SetTokenType(ttCONST);
    Token->SetDataType(dtInteger);
    Token->SetTokenConstant(u"0");
    Token->SetTokenID(Position);
    Expr.AdoptTokens(std::move(Token));
  }

  TKVRExprEvaluator Base{csAnsi};
  std::vector<std::unique_ptr<TTableContext>> Installed;
  int32_t Prepared = 0;
  std::vector<int32_t> Evaluated;
  std::function<void(int32_t Position, TKVRRowValues& Row, TKVRValue& Result)> Hook;

 private:
  TKVRManagerContext* FCurrent = nullptr;
};

// Operating-system files whose flushes to disk are counted; OnFlush runs after each. OnChange runs
// before each change a file makes on disk (a write, a new size, a rename or a delete), so a test can
// stop the process or fail the change there.
class TCountingFileManager : public TSharedOSFileManager {
 public:
  class TCountingFile : public TKVROSFile {
   public:
    TCountingFile(TCountingFileManager* Owner, const std::u16string& Name, TKVRFileOptions Options)
        : TKVROSFile(Owner, Name, Options), FCounter(Owner) {}
    void Flush(bool CheckAge) override {
      ++FCounter->Flushes;
      TKVROSFile::Flush(CheckAge);
      if (FCounter->OnFlush) FCounter->OnFlush();
    }
    int32_t Write(int64_t Offset, int32_t Count, const TKVRBytes& Buffer, int32_t BufferOffset) override {
      Changing();
      return TKVROSFile::Write(Offset, Count, Buffer, BufferOffset);
    }
    int32_t Write(int64_t Offset, int32_t Count, const void* Buffer) override {
      Changing();
      return TKVROSFile::Write(Offset, Count, Buffer);
    }
    void SetFileSize(int64_t Value) override {
      Changing();
      TKVROSFile::SetFileSize(Value);
    }
    void Rename(const std::u16string& NewFileName) override {
      Changing();
      TKVROSFile::Rename(NewFileName);
    }
    void Delete() override {
      Changing();
      TKVROSFile::Delete();
    }

   private:
    void Changing() {
      if (FCounter->OnChange) FCounter->OnChange();
    }

    TCountingFileManager* FCounter;
  };
  std::unique_ptr<TKVRFile> CreateFileObject(const std::u16string& FileName, TKVRFileOptions Options) override {
    return std::make_unique<TCountingFile>(this, FileName, Options);
  }
  int32_t Flushes = 0;
  std::function<void()> OnFlush;
  std::function<void()> OnChange;
};

// A session's open database of the folder: its own file manager and lock manager, so two of them
// in one process behave as two sessions, and in two processes as two programs.
class TTestTableDatabase : public TKVRTableDatabase {
 public:
  explicit TTestTableDatabase(const TScratchFolder& Folder) : FFolder(Folder.Path()) {
    Files.Initialize();
    Data.ObjectName = u"Data";
    Data.Kind = u"database";
    Data.Place({ltShared, ltExclusive}, 4096, 4096, 0);
    Locks = std::make_unique<TTestLockManager>(&Data, &Files, Folder.Name("Data.KVRLck"));
    Locks->Open();
  }
  ~TTestTableDatabase() override {
    Managers.reset();
    Locks->Close();
  }

  // ---- TKVRManagerDatabase ----
  TKVRLockManager& LockManager() override { return *Locks; }
  std::unique_ptr<TKVRManagerContext> CreateContext() override { return std::make_unique<TTableContext>(); }
  TKVRManagerEvaluator& Evaluator() override { return Evaluation; }
  int32_t CharacterSet() override { return csAnsi; }
  TKVRRowLockProtocol RowLockProtocol() override { return rpPessimistic; }
  TKVRUser* SystemUser() override { return nullptr; }
  void PushCurrentUser(TKVRUser*) override { ++UserFrames; }
  void PopCurrentUser() override { --UserFrames; }
  void LogException(const std::exception&, int32_t) noexcept override {}
  std::unique_ptr<TKVRCursor> CreateLocalCursor(TKVRVirtualTableManager&, std::u16string_view, bool, bool,
                                                bool) override {
    throw EKVRException(1000, u"no cursors here");
  }
  void CheckPrivilege(TKVRPrivilegedConfigObject&, int32_t, std::u16string_view) override {}
  void SetProgress(int32_t PercentDone, bool& Continue) override { Continue = CheckProgressInterval(PercentDone); }
  void StatusMessage(std::u16string_view Text) override { Messages.emplace_back(Text); }
  void LogMessage(std::u16string_view Text) override { Messages.emplace_back(Text); }

  // ---- TKVRTableDatabase ----
  TKVRFileManager& SchemaFileManager(std::u16string_view) override { return Files; }
  std::u16string RowExtension() override { return u".KVRTbl"; }
  std::u16string IndexExtension() override { return u".KVRIdx"; }
  std::u16string BlobExtension() override { return u".KVRBlb"; }
  std::u16string PublishExtension() override { return u".KVRPbl"; }
  std::u16string CopyExtension() override { return u".Old"; }
  std::u16string TempTablesPath() override { return Utf8ToUtf16(FFolder + "/tmp"); }
  const std::u16string& DatabaseFolder() override {
    FFolderText = Utf8ToUtf16(FFolder);
    return FFolderText;
  }
  std::u16string DatabaseName() override { return u"Data"; }
  std::u16string DatabaseTypeName() override { return u"database"; }
  bool KeepTablesOpen() override { return KeepOpen; }
  bool FlushWrites() override { return Flush; }
  bool DetectRowChanges() override { return DetectChanges; }
  int32_t RowLockRetries() override { return LockRetries; }
  // Asked once per refused attempt: counts the waits.
  int32_t RowLockWait() override {
    ++LockWaits;
    return 1;
  }
  TKVRDigestValue SignatureDigest() override { return TKVRDigestValue{1, 2, 3}; }
  TKVRDigestValue EncryptionPasswordDigest() override { return TKVRDigestValue{9, 8, 7}; }
  bool ValidateSignature(const TKVRDigestValue& Digest) override { return Digest == SignatureDigest(); }
  void SetTimeStamp(int64_t) override {}
  int64_t GetNextTimeStamp() override { return ++Stamp; }
  std::u16string ProcessName() override { return u"proc"; }
  int32_t SessionHandle() override { return 1; }
  std::u16string SessionName() override { return u"session"; }
  bool SessionIsolation() override { return false; }
  std::u16string EffectiveUserName() override { return UserName; }
  void LogEvent(int32_t Category, int32_t, int32_t, std::u16string_view Description) override {
    Events.push_back(std::to_string(Category) + ":" + Utf16ToUtf8(Description));
  }
  void StartProgress() override { ++ProgressDepth; }
  bool CheckProgressInterval(int32_t PercentDone) override {
    Progress.push_back(PercentDone);
    return StopAfter < 0 || static_cast<int32_t>(Progress.size()) < StopAfter;
  }
  void EndProgress() override { --ProgressDepth; }
  void Compress(TKVRMemoryStream& InStream, TKVRMemoryStream& OutStream, int32_t Level) override {
    ZlibCompress(InStream, OutStream, Level);
  }
  void Decompress(TKVRMemoryStream& InStream, TKVRMemoryStream& OutStream, int64_t MaxSize) override {
    if (FailDecompress) throw EKVRException(KVR_ERROR_UNCOMPRESS, u"corrupt");
    // What a memory stream raises when it would grow past the Integer range.
    if (InflateTooLarge) throw std::bad_alloc();
    ZlibDecompress(InStream, OutStream, MaxSize);
  }
  TKVRTableLoadKind TableLoadKind(TKVRBaseTable& Table) override {
    auto Found = LoadKinds.find(&Table);
    return Found == LoadKinds.end() ? tlNone : Found->second;
  }
  void RereadTableSource(TKVRTableManager&) override { ++Rereads; }
  void LoadTable(TKVRTableManager& Manager) override {
    ++Loads;
    Manager.Table().SetTableLoaded(true);
    Manager.Table().SetTableLoadUserName(UserName);
  }
  std::unique_ptr<TKVRTableManager> CreateQueryResultTableManager(TKVRBaseTable& Table) override {
    ++ResultManagers;
    return std::make_unique<TKVRTableManager>(this, &Table);
  }
  TKVRSchemaObjectManagers& TableManagers() override { return *Managers; }

  TCountingFileManager Files;
  TTestLockable Data;
  std::unique_ptr<TTestLockManager> Locks;
  std::unique_ptr<TKVRTableManagers> Managers = std::make_unique<TKVRTableManagers>(this);
  bool KeepOpen = false;
  bool Flush = false;
  bool DetectChanges = false;
  int32_t LockRetries = 0;
  int32_t LockWaits = 0;
  bool FailDecompress = false;
  bool InflateTooLarge = false;
  std::u16string UserName = u"Administrator";
  std::vector<std::string> Events;
  std::vector<std::u16string> Messages;
  std::vector<int32_t> Progress;
  int32_t StopAfter = -1;
  int32_t ProgressDepth = 0;
  TTableEvaluator Evaluation;
  int32_t UserFrames = 0;
  std::map<TKVRBaseTable*, TKVRTableLoadKind> LoadKinds;
  int32_t Rereads = 0;
  int32_t Loads = 0;
  int32_t ResultManagers = 0;
  // The last time stamp handed out.
  int64_t Stamp = 1000;

 private:
  std::string FFolder;
  std::u16string FFolderText;
};

// A catalog with tables, and helpers that fill and read rows through a manager.
struct TTableManagerFixture : TTablesFixture {
  TTableManagerFixture() : TTablesFixture(csAnsi) {}

  // A table with its lock slot; columns and indexes are added afterwards.
  TKVRBaseTable* NewTable(const std::u16string& Name, int32_t Slot) {
    TKVRBaseTable* Table = AddTable(Name);
    Table->SetLockSlot(Slot);
    return Table;
  }

  // The manager of Table in Database, opened under a shared lock.
  static TKVRTableManager& Open(TTestTableDatabase& Database, TKVRBaseTable* Table) {
    return *static_cast<TKVRTableManager*>(Database.Managers->Open(Table, ltShared));
  }
  static void Close(TTestTableDatabase& Database, TKVRBaseTable* Table) {
    TKVRSchemaObjectManager* Manager = Database.Managers->Get(Table, true);
    Manager->Close(false, true, true);
  }
};

inline std::string ReadFile(const std::string& Name) {
  std::ifstream In(Name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// The files of the folder (not the lock file) with their whole contents.
inline std::map<std::string, std::string> Snapshot(const TScratchFolder& Folder) {
  std::map<std::string, std::string> Result;
  for (const auto& Entry : std::filesystem::directory_iterator(Folder.Path())) {
    const std::string Name = Entry.path().filename().string();
    if (Entry.is_regular_file() && Name != "Data.KVRLck") Result[Name] = ReadFile(Entry.path().string());
  }
  return Result;
}

inline std::set<std::string> FileNames(const TScratchFolder& Folder) {
  std::set<std::string> Result;
  for (const auto& [Name, Bytes] : Snapshot(Folder)) Result.insert(Name);
  return Result;
}

// Stores a row the way a row change does: values set by Fill over a fresh row with the next row ID,
// the row stored, every index given its key or words, the files written. Answers the row number.
inline int32_t StoreRow(TKVRTableManager& Manager, const std::function<void(TKVRRowValues&)>& Fill) {
  std::unique_ptr<TKVRRowsetRow> Row = Manager.CreateNewRow();
  std::unique_ptr<TKVRRowsetRowValues> Values = Manager.CreateRowValues();
  Values->SetRow(Row.get());
  Values->Clear();
  Manager.StartWriting();
  Values->Items(0)->SetAsInteger(Manager.RowsetManager()->GetLastRowID());
  Fill(*Values);
  int32_t Number = 0;
  int32_t Counter = 0;
  Manager.RowsetNavigator().Insert(Manager.RowsetManager()->GetLastVersion(), *Values, Number, Counter);
  for (int32_t I = 0; I < Manager.Table().Indexes().Count(); ++I) {
    if (Manager.Table().Indexes().GetIndex(I)->IndexType() == itTextIndex)
      Manager.InsertWords(*Values, Number, I);
    else
      Manager.InsertKey(*Values, Number, I);
  }
  Manager.Write(false);
  return Number;
}

// Rewrites row Number the way an update does: the stored row made current, Change applied to a
// copy, each index brought up to date from the current row, the row rewritten, the files written.
inline void ChangeRow(TKVRTableManager& Manager, int32_t Number, const std::function<void(TKVRRowValues&)>& Change) {
  if (!Manager.GotoRow(Number)) throw EKVRException(KVR_ERROR_ROW_DELETED, u"no such row");
  std::unique_ptr<TKVRRowsetRow> Row = Manager.CreateNewRow();
  Row->Assign(Manager.RowsetNavigator().Row());
  std::unique_ptr<TKVRRowsetRowValues> Values = Manager.CreateRowValues();
  Values->SetRow(Row.get());
  Change(*Values);
  Manager.StartWriting();
  for (int32_t I = 0; I < Manager.Table().Indexes().Count(); ++I) {
    if (Manager.Table().Indexes().GetIndex(I)->IndexType() == itTextIndex)
      Manager.UpdateWords(*Values, Number, I);
    else
      Manager.UpdateKey(*Values, Number, I);
  }
  int32_t Counter = 0;
  Manager.RowsetNavigator().Update(*Values, Number, Counter);
  Manager.Write(false);
}

}  // namespace kvr::test
