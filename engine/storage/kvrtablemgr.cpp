#include "engine/storage/kvrtablemgr.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrfilemgr.h"
#include "engine/base/kvrmath.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrconstraint.h"
#include "engine/catalog/kvrtable.h"
#include "engine/storage/kvrblobfile.h"
#include "engine/storage/kvrfinally.h"
#include "engine/storage/kvrindexkey.h"
#include "engine/storage/kvrindexnav.h"
#include "engine/storage/kvrjournal.h"
#include "engine/storage/kvrpublishfile.h"
#include "engine/storage/kvrrowfile.h"
#include "engine/storage/kvrrownav.h"
#include "engine/values/kvrcolumns.h"
#include "engine/values/kvrrowlock.h"

namespace kvr {

// The table as its files see it, and the session services they call: the catalog table and the
// manager's database behind the interfaces of the storage layer.
class TKVRTableStorage : public TKVRStorageOwner, public TKVRStorageTable, public TKVRIndexFileTable {
 public:
  explicit TKVRTableStorage(TKVRTableManager& Manager)
      : FManager(Manager), FTable(Manager.Table()), FDatabase(Manager.Database()) {}

  // ---- TKVRStorageTable ----
  std::u16string TypeName() const override { return FTable.GetTypeName(); }
  std::u16string Name() const override { return FTable.Name(); }
  std::u16string InternalName() const override {
    return FTable.InternalName().empty() ? FTable.Name() : FTable.InternalName();
  }
  uint32_t CheckSum() const override { return FTable.CheckSum(); }
  bool Encrypted() const override { return FTable.Encrypted(); }
  bool SystemObject() const override { return FTable.SystemObject(); }
  bool Temporary() const override { return FTable.Temporary(); }
  bool TemporaryForSession() const override { return FTable.TemporaryForSession(); }
  bool Maintenance() const override { return FTable.Maintenance(); }
  bool TemporaryMaintenance() const override { return FTable.TemporaryMaintenance(); }
  bool InInformationSchema() const override { return FManager.FLoadKind == tlInformation; }
  bool ReadOnly() const override { return FTable.ReadOnly(); }
  void SetReadOnly(bool Value) override { FTable.SetReadOnly(Value); }
  bool SuppressCreateWarning() const override { return FTable.SuppressCreateWarning(); }
  bool ExclusivelyLocked() const override { return FTable.LockState().Contains(lsExclusiveLocked); }
  bool TransactionLocked() const override { return FTable.LockState().Contains(lsTransactionLocked); }
  bool InRepair() const override { return FTable.ObjectState().Contains(osInRepair); }
  bool UpdatingCheckSum() const override { return FTable.ObjectState().Contains(osUpdatingCheckSum); }
  // Never below what the columns take: a definition not validated since its last column came would
  // otherwise cut rows short.
  int32_t RowsetRowSize() const override {
    return std::max(FTable.RowsetRowSize(), RoundUpToMultipleOf8(FTable.Columns().TKVRColumns::RowsetRowSize()));
  }
  int64_t MaxRowBufferSize() const override { return FTable.MaxRowBufferSize(); }
  TKVRColumns& Columns() override { return FTable.Columns(); }
  TKVRColumnIdentity ColumnIdentity(int32_t Index) const override {
    TKVRCatalogColumn* Column = FTable.Columns().GetColumn(Index);
    TKVRColumnIdentity Result;
    Result.Identity = Column->Identity();
    Result.SeedValue = Column->SeedValue();
    Result.IncrementValue = Column->IncrementValue();
    Result.OldPosition = Column->OldPosition();
    Result.AlterRestartIdentity = Column->AlterRestartIdentity();
    return Result;
  }
  uint32_t IdentityLayoutStamp() const override { return ColumnLayoutEpoch(); }

  // ---- TKVRStorageOwner ----
  TKVRStorageTable& Table() override { return *this; }
  TKVRFileManager& FileManager() override { return FManager.FileManager(); }
  int32_t CharacterSet() override { return FDatabase.CharacterSet(); }
  TKVRDigestValue SignatureDigest() override { return FDatabase.SignatureDigest(); }
  TKVRDigestValue EncryptionPasswordDigest() override { return FDatabase.EncryptionPasswordDigest(); }
  bool ValidateSignature(const TKVRDigestValue& Digest) override { return FDatabase.ValidateSignature(Digest); }
  std::u16string RowExtension() override { return FDatabase.RowExtension(); }
  std::u16string CopyExtension() override { return FDatabase.CopyExtension(); }
  std::u16string TempTablesPath() override { return FDatabase.TempTablesPath(); }
  void SetTimeStamp(int64_t Value) override { FDatabase.SetTimeStamp(Value); }
  std::u16string ProcessName() override { return FDatabase.ProcessName(); }
  int32_t SessionHandle() override { return FDatabase.SessionHandle(); }
  std::u16string SessionName() override { return FDatabase.SessionName(); }
  std::u16string DatabaseTypeName() override { return FDatabase.DatabaseTypeName(); }
  std::u16string DatabaseName() override { return FDatabase.DatabaseName(); }
  const std::u16string& DatabaseFolder() override { return FDatabase.DatabaseFolder(); }
  bool SessionIsolation() override { return FDatabase.SessionIsolation(); }
  bool CheckForChanges() override { return FManager.CheckFilesBeforeRead(); }
  void RecoverJournal() override {
    if (TKVRRollbackJournal* Journal = FManager.RollbackJournal()) Journal->Recover();
  }
  void LogEvent(int32_t Category, int32_t FunctionCode, int32_t ErrorCode, std::u16string_view Description) override {
    FDatabase.LogEvent(Category, FunctionCode, ErrorCode, Description);
  }
  void LogMessage(std::u16string_view Text) override { FManager.LogMessage(Text); }
  void VerifyStatusMessage(int32_t Kind, std::u16string_view Text) override {
    (void)Kind;
    FManager.StatusMessage(Text);
  }
  void StartProgress() override { FDatabase.StartProgress(); }
  bool CheckProgressInterval(int32_t PercentDone) override { return FDatabase.CheckProgressInterval(PercentDone); }
  void EndProgress() override { FDatabase.EndProgress(); }
  void Compress(TKVRMemoryStream& InStream, TKVRMemoryStream& OutStream, int32_t Level) override {
    FDatabase.Compress(InStream, OutStream, Level);
  }
  void Decompress(TKVRMemoryStream& InStream, TKVRMemoryStream& OutStream, int64_t MaxSize) override {
    FDatabase.Decompress(InStream, OutStream, MaxSize);
  }
  // The row values of the table read their large objects without the lock dance of the manager's
  // own ReadBlobStream: their reader holds the table already.
  void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TKVRMemoryStream& BlobStream, bool Decompress) override {
    if (!FManager.HasBlobs() || !FManager.FBlobManager) return;
    FManager.FBlobManager->ReadValue(RowVersion, BlockNumber, BlobStream, Decompress, *FManager.FBlobCompressStream);
  }
  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TKVRMemoryStream& BlobStream,
                       int32_t BlobCompression, int32_t& CompressedSize) override {
    FManager.WriteBlobStream(RowVersion, BlockNumber, BlobStream, BlobCompression, CompressedSize);
  }
  void EvaluateRowExpression(TKVRRowValues& Row, TKVRExprToken* Tokens, TKVRValue& Result) override {
    FManager.EvaluateColumn(Tokens, Row, Result);
  }

  // ---- TKVRIndexFileTable ----
  int32_t IndexPageSize() override { return FTable.IndexPageSize(); }
  int64_t MaxIndexBufferSize() override { return FTable.MaxIndexBufferSize(); }
  std::u16string IndexExtension() override { return FDatabase.IndexExtension(); }
  int32_t IndexCount() override { return FTable.Indexes().Count(); }
  const TKVRIndexKeyDef& IndexKeyDef(int32_t IndexNumber) override { return FManager.IndexKeyDef(IndexNumber); }
  std::u16string IndexTypeName(int32_t IndexNumber) override {
    return FTable.Indexes().GetIndex(IndexNumber)->GetTypeName();
  }
  void SetRequiresRebuild(int32_t IndexNumber, bool Value) override {
    if (IndexNumber >= 0 && IndexNumber < FTable.Indexes().Count())
      FTable.Indexes().GetIndex(IndexNumber)->SetRequiresRebuild(Value);
  }
  int32_t RowFileLastNumber() override {
    return FManager.FRowsetManager ? FManager.FRowsetManager->LastNumber() : 0;
  }
  void BuildUnbuiltIndex(int32_t IndexNumber) override { FManager.BuildUnbuiltIndex(IndexNumber); }

 private:
  TKVRTableManager& FManager;
  TKVRBaseTable& FTable;
  TKVRTableDatabase& FDatabase;
};

namespace {

// The schema a table lives in, by name; empty outside a schema.
std::u16string SchemaNameOf(TKVRBaseTable& Table) {
  TKVRConfigObject* Schema = Table.Schema();
  return Schema ? Schema->Name() : std::u16string();
}

}  // namespace

// ---- Construction ----

TKVRTableManager::TKVRTableManager(TKVRTableDatabase* OwnerDatabaseManager, TKVRBaseTable* SchemaObjectToManage)
    : TKVRVirtualTableManager(OwnerDatabaseManager, SchemaObjectToManage),
      FDatabase(OwnerDatabaseManager),
      FTable(SchemaObjectToManage),
      FFileManager(&OwnerDatabaseManager->SchemaFileManager(SchemaNameOf(*SchemaObjectToManage))),
      FLoadKind(OwnerDatabaseManager->TableLoadKind(*SchemaObjectToManage)) {
  FStorage = std::make_unique<TKVRTableStorage>(*this);
}

TKVRTableManager::~TKVRTableManager() {
  try {
    ForceClose();
  } catch (...) {
    // A destructor cannot report it; the files are closed by their managers below.
  }
  if (FTable->TemporaryForSession()) {
    try {
      Drop(false);
    } catch (const EKVRException& E) {
      // Nobody waits for the answer at the end of a session: the leftover files are logged.
      try {
        FDatabase->LogEvent(2, 0, E.ErrorCode(), E.ErrorMsg());
      } catch (...) {
      }
    } catch (...) {
    }
  }
  FreeFileManagers();
}

TKVRIndexNavigator* TKVRTableManager::IndexNavigators(int32_t IndexNumber) const {
  return FIndexNavigators.at(static_cast<size_t>(IndexNumber)).get();
}

TKVRIndexNavigator& TKVRTableManager::Navigator(int32_t IndexNumber) const {
  TKVRIndexNavigator* Result = IndexNavigators(IndexNumber);
  if (!Result) throw ERangeError();
  return *Result;
}

TKVRStorageOwner& TKVRTableManager::StorageOwner() const { return *FStorage; }

bool TKVRTableManager::HasBlobs() const { return FTable->Columns().HasBlobColumns(); }
bool TKVRTableManager::IsPublished() const { return FTable->IsPublished(); }
bool TKVRTableManager::InTransaction() const { return FTable->ObjectState().Contains(osInTransaction); }
bool TKVRTableManager::InBatchUpdate() const { return FTable->ObjectState().Contains(osInBatchUpdate); }

template <class F>
void TKVRTableManager::ForEachFile(F&& Action) {
  ForEachFile(true, true, true, true, Action);
}

template <class F>
void TKVRTableManager::ForEachFile(bool Rows, bool Indexes, bool Blobs, bool Updates, F&& Action) {
  if (Rows && FRowsetManager) Action(static_cast<TKVRTableFileManager&>(*FRowsetManager));
  if (Indexes && FIndexManager) Action(static_cast<TKVRTableFileManager&>(*FIndexManager));
  if (Blobs && HasBlobs() && FBlobManager) Action(static_cast<TKVRTableFileManager&>(*FBlobManager));
  if (Updates && IsPublished() && FPublishedUpdatesManager)
    Action(static_cast<TKVRTableFileManager&>(*FPublishedUpdatesManager));
}

template <class F>
void TKVRTableManager::WithFileManagers(bool Create, F&& Action) {
  if (!Create) {
    Action();
    return;
  }
  // Fresh managers, named for the table as it is now; the open ones stay as they are.
  std::unique_ptr<TKVRRowsetManager> Rows = std::move(FRowsetManager);
  std::unique_ptr<TKVRIndexManager> Indexes = std::move(FIndexManager);
  std::unique_ptr<TKVRBlobManager> Blobs = std::move(FBlobManager);
  std::unique_ptr<TKVRPublishedUpdatesManager> Updates = std::move(FPublishedUpdatesManager);
  TFinally Restore([&] {
    FreeFileManagers();
    FRowsetManager = std::move(Rows);
    FIndexManager = std::move(Indexes);
    FBlobManager = std::move(Blobs);
    FPublishedUpdatesManager = std::move(Updates);
  });
  CreateFileManagers();
  for (TKVRTableFileManager* File : {static_cast<TKVRTableFileManager*>(FRowsetManager.get()),
                                     static_cast<TKVRTableFileManager*>(FIndexManager.get()),
                                     static_cast<TKVRTableFileManager*>(FBlobManager.get()),
                                     static_cast<TKVRTableFileManager*>(FPublishedUpdatesManager.get())})
    File->InitializeFile();
  Action();
}

// ---- Figures ----

int32_t TKVRTableManager::GetRowCount() { return FRowsetManager->RowCount(); }
int32_t TKVRTableManager::GetPhysicalRowCount() { return FRowsetManager->LastNumber(); }
int32_t TKVRTableManager::GetRowSize() { return FRowsetManager->BufferSize(); }
int32_t TKVRTableManager::GetBatchSize() { return FRowsetManager->GetMaxBufferCount(); }
bool TKVRTableManager::GetEncrypted() { return FTable->Encrypted(); }
TKVRCatalogColumns& TKVRTableManager::GetColumns() { return FTable->Columns(); }
TKVRCatalogIndexes& TKVRTableManager::GetIndexes() { return FTable->Indexes(); }
bool TKVRTableManager::LoadingUpdates() { return FTable->LoadingUpdates(); }
TKVRBlobManager* TKVRTableManager::GetBlobManager() { return HasBlobs() ? FBlobManager.get() : nullptr; }
TKVRPublishedUpdatesManager* TKVRTableManager::GetPublishedUpdatesManager() {
  return IsPublished() ? FPublishedUpdatesManager.get() : nullptr;
}

int32_t TKVRTableManager::GetUpdateCounter() {
  int32_t Result = FRowsetManager->UpdateCounter();
  Result = static_cast<int32_t>(static_cast<uint32_t>(Result) + static_cast<uint32_t>(FIndexManager->UpdateCounter()));
  if (HasBlobs())
    Result = static_cast<int32_t>(static_cast<uint32_t>(Result) + static_cast<uint32_t>(FBlobManager->UpdateCounter()));
  return Result;
}

bool TKVRTableManager::Exists() {
  bool Result = false;
  WithFileManagers(!FRowsetManager, [&] {
    Result = FRowsetManager->FileExists() && FIndexManager->FileExists() &&
             (!HasBlobs() || FBlobManager->FileExists()) && (!IsPublished() || FPublishedUpdatesManager->FileExists());
  });
  return Result;
}

int64_t TKVRTableManager::PublishedUpdatesSize() const {
  if (!IsPublished() || !FPublishedUpdatesManager) return 0;
  return static_cast<int64_t>(FPublishedUpdatesManager->LastNumber()) * FPublishedUpdatesManager->BufferSize();
}

int64_t TKVRTableManager::GetFilesSize(bool IncludePublishedUpdates) {
  int64_t Result = 0;
  WithFileManagers(!FRowsetManager, [&] {
    ForEachFile(true, true, true, IncludePublishedUpdates, [&](TKVRTableFileManager& File) {
      Result += FFileManager->FileSize(File.FullFileName(), {});
    });
  });
  return Result;
}

// ---- File managers ----

void TKVRTableManager::CreateFileManagers() {
  if (FRowsetManager) return;
  TKVRBaseTable& T = *FTable;
  FRowsetManager = std::make_unique<TKVRRowsetManager>(*FStorage);
  FIndexManager = std::make_unique<TKVRIndexManager>(*FStorage, *FStorage);
  FBlobManager = std::make_unique<TKVRBlobManager>(
      *FStorage, TKVRBlockFileSettings{FDatabase->BlobExtension(), T.BlobBlockSize(), T.MaxBlobBufferSize()});
  FPublishedUpdatesManager = std::make_unique<TKVRPublishedUpdatesManager>(
      *FStorage, TKVRBlockFileSettings{FDatabase->PublishExtension(), T.PublishBlockSize(), T.MaxPublishBufferSize()});
}

void TKVRTableManager::FreeFileManagers() {
  FJournalAsked = nullptr;
  FJournalRowset = nullptr;
  FPublishedUpdatesManager.reset();
  FBlobManager.reset();
  FIndexManager.reset();
  FRowsetManager.reset();
}

void TKVRTableManager::MarkFilesChanged() {
  ForEachFile([](TKVRTableFileManager& File) { File.SetModified(true); });
}

void TKVRTableManager::ResetFileCaches() {
  ForEachFile([](TKVRTableFileManager& File) {
    File.DiscardBuffers(false);
    File.ReadHeader(false);
  });
}

void TKVRTableManager::TakeOverFileCounters(TKVRTableManager& Source) {
  FRowsetManager->AssignHeader(*Source.FRowsetManager);
  if (IsPublished() && Source.FPublishedUpdatesManager)
    FPublishedUpdatesManager->AssignHeader(*Source.FPublishedUpdatesManager);
}

void TKVRTableManager::StartWriting() {
  // A change finds every index whole, and its own writes go with its transaction alone.
  if (FIndexManager) FIndexManager->BuildUnbuiltIndexes();
  if (InTransaction()) return;
  ForEachFile([](TKVRTableFileManager& File) { File.StartWriting(); });
}

// ---- Opening and closing ----

bool TKVRTableManager::CanKeepOpen() {
  return FDatabase->KeepTablesOpen() && !FTable->Temporary() && !FTable->LockState().Contains(lsExclusiveLocked);
}

void TKVRTableManager::OpenObject() {
  FTable->Compile();
  const bool Kept = TakeKeptBuild();
  if (!Kept) {
    CreateFileManagers();
    FRowsetNavigator = std::make_unique<TKVRRowsetNavigator>(*FRowsetManager);
    const int32_t Count = FTable->Indexes().Count();
    for (int32_t I = 0; I < Count; ++I) CreateIndexNavigator(I);
    for (int32_t I = 0; I < Count; ++I) CreateIndexKeyValues(I);
  }
  // A kept build brought its emptied lock sets and streams back; the rest are made.
  const int32_t CharacterSet = FDatabase->CharacterSet();
  for (std::unique_ptr<TKVRMemoryStream>* Stream :
       {&FPublishedUpdatesStream, &FPublishedUpdatesCompressStream, &FLoggedRowStream, &FBlobCompressStream})
    if (!*Stream) *Stream = std::make_unique<TKVRMemoryStream>(CharacterSet);
  // The trigger state stack is made at its first push: most opens never fire a trigger.
  for (std::unique_ptr<TKVRRowLocks>* Locks : {&FRowLocks, &FTransactionRowLocks, &FConstraintRowLocks})
    if (!*Locks) *Locks = std::make_unique<TKVRRowLocks>();
  OpenOrCreateFiles();
  StartTransaction(false);
}

bool TKVRTableManager::BuildKeepable() const {
  const TKVRBaseTable& T = *FTable;
  return !ClosingForced() && FLoadKind == tlNone && !T.Temporary() && !T.TemporaryForSession() &&
         !T.Maintenance() && !T.Maintaining() && !InTransaction() &&
         !T.LockState().Contains(lsExclusiveLocked) && FRowsetManager && FIndexManager && FBlobManager &&
         FPublishedUpdatesManager && FRowsetNavigator && !FDeferringIndexes &&
         FIndexNavigators.size() == static_cast<size_t>(T.Indexes().Count()) &&
         FKeyValues.size() == FIndexNavigators.size();
}

void TKVRTableManager::KeepBuild() {
  FreeKeptBuild();
  TKVRKeptBuild& K = FKeptBuild;
  K.KeyDefs = std::move(FKeyDefs);
  K.Rows = std::move(FRowsetManager);
  K.Indexes = std::move(FIndexManager);
  K.Blobs = std::move(FBlobManager);
  K.Updates = std::move(FPublishedUpdatesManager);
  K.RowsetNavigator = std::move(FRowsetNavigator);
  K.IndexNavigators = std::move(FIndexNavigators);
  K.KeyValues = std::move(FKeyValues);
  K.DefinitionStamp = FTable->DefinitionStamp();
  K.ExclusiveGrants = FTable->ExclusiveLockGrants();
  K.CheckSum = FTable->CheckSum();
  K.CharacterSet = FDatabase->CharacterSet();
  K.Held = true;
  FKeyDefs.clear();
  FIndexNavigators.clear();
  FKeyValues.clear();
}

bool TKVRTableManager::TakeKeptBuild() {
  if (!FKeptBuild.Held) return false;
  TKVRKeptBuild& K = FKeptBuild;
  const TKVRBaseTable& T = *FTable;
  const bool Valid = K.DefinitionStamp == T.DefinitionStamp() && K.ExclusiveGrants == T.ExclusiveLockGrants() &&
                     K.CheckSum == T.CheckSum() && K.CharacterSet == FDatabase->CharacterSet() &&
                     K.IndexNavigators.size() == static_cast<size_t>(T.Indexes().Count()) &&
                     !T.LockState().Contains(lsExclusiveLocked) && !FRowsetManager;
  // The block files took their settings when made: the database's extensions too.
  const auto SameSettings = [](const TKVRBlockFileSettings& Kept, const std::u16string& Extension, int32_t BlockSize,
                               int64_t MaxBufferSize) {
    return Kept.BlockSize == BlockSize && Kept.MaxBufferSize == MaxBufferSize && Kept.Extension == Extension;
  };
  if (!Valid ||
      !SameSettings(K.Blobs->Settings(), FDatabase->BlobExtension(), T.BlobBlockSize(), T.MaxBlobBufferSize()) ||
      !SameSettings(K.Updates->Settings(), FDatabase->PublishExtension(), T.PublishBlockSize(),
                    T.MaxPublishBufferSize())) {
    FreeKeptBuild();
    return false;
  }
  FKeyDefs = std::move(K.KeyDefs);
  FRowLocks = std::move(K.RowLocks);
  FTransactionRowLocks = std::move(K.TransactionRowLocks);
  FConstraintRowLocks = std::move(K.ConstraintRowLocks);
  FPublishedUpdatesStream = std::move(K.PublishedUpdatesStream);
  FPublishedUpdatesCompressStream = std::move(K.PublishedUpdatesCompressStream);
  FLoggedRowStream = std::move(K.LoggedRowStream);
  FBlobCompressStream = std::move(K.BlobCompressStream);
  FRowsetManager = std::move(K.Rows);
  FIndexManager = std::move(K.Indexes);
  FBlobManager = std::move(K.Blobs);
  FPublishedUpdatesManager = std::move(K.Updates);
  FRowsetNavigator = std::move(K.RowsetNavigator);
  FIndexNavigators = std::move(K.IndexNavigators);
  FKeyValues = std::move(K.KeyValues);
  FreeKeptBuild();
  FIndexColumnsKnown = false;
  return true;
}

void TKVRTableManager::FreeKeptBuild() noexcept {
  // Navigators and key buffers go before the file managers and key definitions they refer to.
  TKVRKeptBuild& K = FKeptBuild;
  K.RowLocks.reset();
  K.TransactionRowLocks.reset();
  K.ConstraintRowLocks.reset();
  K.PublishedUpdatesStream.reset();
  K.PublishedUpdatesCompressStream.reset();
  K.LoggedRowStream.reset();
  K.BlobCompressStream.reset();
  K.KeyValues.clear();
  K.IndexNavigators.clear();
  K.RowsetNavigator.reset();
  K.Updates.reset();
  K.Blobs.reset();
  K.Indexes.reset();
  K.Rows.reset();
  K.KeyDefs.clear();
  K.Held = false;
}

void TKVRTableManager::CreatePublishedUpdatesRows() {
  if (FPublishedUpdatesRowValues) return;
  FPublishedUpdatesRow = CreateNewRow();
  FPublishedUpdatesNewRow = CreateNewRow();
  auto OldValues = CreateRowValues();
  OldValues->SetRow(FPublishedUpdatesRow.get());
  FPublishedUpdatesNewRowValues = CreateRowValues();
  FPublishedUpdatesNewRowValues->SetRow(FPublishedUpdatesNewRow.get());
  // Set last: its presence says the whole set is there.
  FPublishedUpdatesRowValues = std::move(OldValues);
}

TKVRRowsetRowValues& TKVRTableManager::LoggedRowValues() {
  if (!FLoggedRowValues) FLoggedRowValues = CreateRowValues();
  return *FLoggedRowValues;
}

void TKVRTableManager::OpenOrCreateFiles() {
  // Every file not open yet starts from the table's settings; an open file keeps what its open read.
  const auto InitializeClosed = [this] {
    ForEachFile([](TKVRTableFileManager& File) {
      if (!File.FileStream()) File.InitializeFile();
    });
  };
  // The files of a table that has them are opened without asking first whether each is there: only a
  // failed open looks, and a table missing a file goes on to make it as below. Open initializes
  // each file itself.
  if (!FTable->Temporary()) {
    const bool Locked = LockObject(ltRead);
    bool Opened = false;
    try {
      ForEachFile([](TKVRTableFileManager& File) { File.Open(); });
      Opened = true;
    } catch (...) {
      // Asked while the read lock still keeps out a session making the files: files another process
      // made right after the failed open would count as there, and the failure would be raised for a
      // table that is now whole.
      bool Present = false;
      try {
        InitializeClosed();
        Present = Exists();
      } catch (...) {
        if (Locked) UnlockObject(ltRead);
        throw;
      }
      if (Locked) UnlockObject(ltRead);
      if (Present) throw;
    }
    if (Opened) {
      if (Locked && !KeepOpenReadLock()) UnlockObject(ltRead);
      return;
    }
  } else {
    InitializeClosed();
  }
  LockObject(ltTransaction);
  try {
    // Another session may have made them while this one waited for the lock.
    if (Exists()) {
      ForEachFile([](TKVRTableFileManager& File) { File.Open(); });
    } else {
      const bool Locked = LockObject(ltWrite);
      try {
        ForEachFile([](TKVRTableFileManager& File) { File.CreateAndOpen(); });
      } catch (...) {
        if (Locked) UnlockObject(ltWrite);
        throw;
      }
      if (Locked) UnlockObject(ltWrite);
    }
  } catch (...) {
    UnlockObject(ltTransaction);
    throw;
  }
  UnlockObject(ltTransaction);
}

void TKVRTableManager::ReopenObject() {
  const bool Locked = LockObject(ltRead);
  try {
    if (!InTransaction()) ForEachFile([](TKVRTableFileManager& File) { File.Reopen(); });
  } catch (...) {
    if (Locked) UnlockObject(ltRead);
    throw;
  }
  if (Locked && !KeepOpenReadLock()) UnlockObject(ltRead);
}

bool TKVRTableManager::KeepOpenReadLock() {
  TKVRBaseTable& T = *FTable;
  // The open goes on to its constraint tables' locks and its triggers' statements: this lock is not
  // held while they are waited for.
  if (HasTriggers()) return false;
  if (!T.Maintaining() && !T.BatchOperation()) {
    T.SetupConstraintTables();
    if (T.HasConstraintTables()) return false;
  }
  return FDatabase->KeepReadLock(*this);
}

void TKVRTableManager::CloseObject() {
  if (FLoadKind == tlInformation) FTable->SetTableLoaded(false);
  // Decided before the close changes any of what it looks at.
  bool Keep = BuildKeepable();
  TFirstFailure Failure;
  // A lock a scope kept from the open (one that failed before its first read) goes before the files.
  Failure.Run([this] {
    if (FDatabase->ForgetReadLock(*this)) UnlockObject(ltRead);
  });
  Failure.Run([this] { FTable->Decompile(); });
  // Every row lock goes, the transaction's too: the files that hold them are closed next.
  Failure.Run([this] {
    if (FTransactionRowLocks) UnlockListRows(*FTransactionRowLocks, nullptr, true);
    FRowsLockedAheadEnd = 0;
  });
  Failure.Run([this] {
    if (FRowLocks) UnlockListRows(*FRowLocks, nullptr, true);
  });
  // Gone from the manager as before; a kept build takes them back below when they hold no lock.
  std::unique_ptr<TKVRRowLocks> ConstraintLocks = std::move(FConstraintRowLocks);
  std::unique_ptr<TKVRRowLocks> TransactionLocks = std::move(FTransactionRowLocks);
  std::unique_ptr<TKVRRowLocks> Locks = std::move(FRowLocks);
  // Kept navigators are as new ones would be, holding no page, before the files close.
  if (Keep) {
    try {
      FRowsetNavigator->Restart();
      for (const std::unique_ptr<TKVRIndexNavigator>& Navigator : FIndexNavigators) Navigator->Restart();
    } catch (...) {
      Keep = false;
    }
  }
  Failure.Run([this, &Keep] {
    try {
      CloseFiles();
    } catch (...) {
      Keep = false;
      throw;
    }
  });
  FLoggedRowValues.reset();
  FPublishedUpdatesNewRowValues.reset();
  FPublishedUpdatesRowValues.reset();
  FPublishedUpdatesNewRow.reset();
  FPublishedUpdatesRow.reset();
  std::unique_ptr<TKVRMemoryStream> Streams[] = {std::move(FBlobCompressStream), std::move(FLoggedRowStream),
                                                 std::move(FPublishedUpdatesCompressStream),
                                                 std::move(FPublishedUpdatesStream)};
  FreeTriggerStates();
  if (Keep) {
    KeepBuild();
    TKVRKeptBuild& K = FKeptBuild;
    const auto Unlocked = [](std::unique_ptr<TKVRRowLocks>& Set) {
      return Set && Set->Count() == 0 ? std::move(Set) : nullptr;
    };
    K.RowLocks = Unlocked(Locks);
    K.TransactionRowLocks = Unlocked(TransactionLocks);
    K.ConstraintRowLocks = Unlocked(ConstraintLocks);
    // Size 0 gives the bytes back: each is as a new stream of the character set the build keeps.
    for (std::unique_ptr<TKVRMemoryStream>& Stream : Streams) {
      try {
        if (Stream) Stream->SetSize(0);
      } catch (...) {
        Stream.reset();
      }
    }
    K.BlobCompressStream = std::move(Streams[0]);
    K.LoggedRowStream = std::move(Streams[1]);
    K.PublishedUpdatesCompressStream = std::move(Streams[2]);
    K.PublishedUpdatesStream = std::move(Streams[3]);
  }
  FKeyValues.clear();
  FIndexNavigators.clear();
  FRowsetNavigator.reset();
  FKeyDefs.clear();
  FIndexColumnsKnown = false;
  FreeFileManagers();
  Failure.Raise();
}

void TKVRTableManager::CloseFiles() {
  TFirstFailure Failure;
  // What an exclusive open kept in its caches reaches the files whole or not at all.
  if (FRowsetManager && FRowsetManager->FileOpen() && FRowsetManager->WriteBehavior() == wbWhenFull)
    Failure.Run([this] {
      WriteJournaled(false, [this] {
        MarkFilesWriting();
        ForEachFile([](TKVRTableFileManager& File) { File.WriteChanges(false); });
      });
    });
  // Every file is closed, whatever the kind of the table says now.
  for (TKVRTableFileManager* File : {static_cast<TKVRTableFileManager*>(FRowsetManager.get()),
                                     static_cast<TKVRTableFileManager*>(FIndexManager.get()),
                                     static_cast<TKVRTableFileManager*>(FBlobManager.get()),
                                     static_cast<TKVRTableFileManager*>(FPublishedUpdatesManager.get())})
    if (File) Failure.Run([File] { File->Close(); });
  Failure.Raise();
}


// ---- Constraint tables ----

void TKVRTableManager::OpenReferencedObjects() { OpenConstraintTables(); }
void TKVRTableManager::CloseReferencedObjects() {
  // Once no referenced use is left the list goes: a manager it names may be freed (its table
  // dropped) before the next open.
  TFinally Forget([this] {
    if (ReferencedOpenCount() == 0) FConstraintManagers.clear();
  });
  CloseConstraintTables(static_cast<int32_t>(FConstraintManagers.size()) - 1);
}

void TKVRTableManager::OpenConstraintTables() {
  TKVRBaseTable& T = *FTable;
  if (ReferencedOpenCount() == 0) FConstraintManagers.clear();
  if (T.Maintaining() || T.BatchOperation()) return;
  T.SetupConstraintTables();
  if (!T.HasConstraintTables()) return;
  FConstraintManagers.clear();
  TKVRSchemaObjectManagers& List = FDatabase->TableManagers();
  for (TKVRBaseTable* Target : T.ConstraintTables()) {
    TKVRSchemaObjectManager* Manager = List.Get(Target, true);
    FConstraintManagers.push_back(Manager);
    if (Target->Maintenance()) continue;
    try {
      const bool Exclusive = Target->AlteringConstraint();
      const bool Direct = Manager->Opening() || (Exclusive && Manager->UseCount() > 0 &&
                                                Target->LockState().Contains(lsExclusiveLocked));
      if (Direct) {
        Manager->Open(false);
      } else {
        const TKVRLockType Type = Exclusive ? ltExclusive : ltShared;
        const bool Locked = Manager->LockObject(Type);
        try {
          Manager->Open(false);
        } catch (...) {
          if (Locked) Manager->UnlockObject(Type);
          throw;
        }
      }
    } catch (...) {
      // The tables opened before this one are closed again.
      const int32_t Failed = static_cast<int32_t>(FConstraintManagers.size()) - 1;
      try {
        CloseConstraintTables(Failed - 1);
      } catch (...) {
      }
      FConstraintManagers.clear();
      throw;
    }
  }
}

void TKVRTableManager::CloseConstraintTables(int32_t Last) {
  TKVRBaseTable& T = *FTable;
  if (T.Maintaining() || T.BatchOperation()) return;
  TFirstFailure Failure;
  for (int32_t I = Last; I >= 0; --I) {
    TKVRSchemaObjectManager* Manager = FConstraintManagers[static_cast<size_t>(I)];
    if (static_cast<TKVRBaseTable*>(Manager->SchemaObject())->Maintenance()) continue;
    Failure.Run([Manager] { Manager->Close(false, false, true); });
  }
  FConstraintManagers.resize(static_cast<size_t>(Last + 1));
  Failure.Raise();
}

// ---- Expressions ----

void TKVRTableManager::InitializeObject() {
  InitializeDefaults();
  InitializeGenerated();
  TKVRBaseTable& T = *FTable;
  if (!T.Maintaining() && !T.BatchOperation()) T.SetupConstraintTables();
  for (int32_t I = 0; I < T.Constraints().Count(); ++I) {
    TKVRConstraint* Constraint = T.Constraints().GetConstraint(I);
    if (Constraint->ConstraintType() == ctCheck && Constraint->CheckExpr())
      FDatabase->Evaluator().Initialize(Constraint->CheckExpr()->Tokens());
  }
  InitializeTriggers();
}

void TKVRTableManager::UninitializeObject() {
  TKVRBaseTable& T = *FTable;
  TFirstFailure Failure;
  Failure.Run([this] { ResetTriggers(); });
  Failure.Run([&T] { T.ResetConstraintTables(); });
  for (int32_t I = 0; I < T.Constraints().Count(); ++I) {
    TKVRConstraint* Constraint = T.Constraints().GetConstraint(I);
    if (Constraint->ConstraintType() == ctCheck && Constraint->CheckExpr())
      Failure.Run([this, Constraint] { FDatabase->Evaluator().Reset(Constraint->CheckExpr()->Tokens()); });
  }
  Failure.Run([this] { ResetGenerated(); });
  Failure.Run([this] { ResetDefaults(); });
  Failure.Raise();
}

// ---- Change detection ----

bool TKVRTableManager::CheckFilesForChanges() {
  const TKVRLockStates Locks = FTable->LockState();
  if (InTransaction() || Locks.Contains(lsExclusiveLocked) || Locks.Contains(lsWriteLocked) ||
      Locks.Contains(lsTransactionLocked))
    return false;
  // Once looked at under a read lock, the files stay as seen for as long as that hold lasts: every
  // later cache miss of the hold (a statement's walk misses often) has nothing to look at.
  const bool ReadLocked = Locks.Contains(lsReadLocked);
  if (ReadLocked && FCheckedHold.Valid && FCheckedHold.ReadGrants == FTable->ReadLockGrants() &&
      FCheckedHold.ExclusiveGrants == FTable->ExclusiveLockGrants())
    return false;
  FCheckedHold.Valid = false;
  bool Changed = false;
  ForEachFile(true, true, true, false, [&Changed](TKVRTableFileManager& File) {
    Changed = File.CheckForChanges() || Changed;
  });
  if (ReadLocked) FCheckedHold = {true, FTable->ReadLockGrants(), FTable->ExclusiveLockGrants()};
  return Changed;
}

bool TKVRTableManager::CheckLoadedTable(bool ManualRefresh, bool& Result) {
  Result = false;
  TKVRBaseTable& T = *FTable;
  bool& Guard = FLoadKind == tlConfiguration ? FCheckingConfigLoad : FCheckingInformationLoad;
  if (FLoadKind == tlNone || (FLoadKind == tlConfiguration && T.Temporary()) || Guard) return false;
  Guard = true;
  TFinally Clear([&Guard] { Guard = false; });
  // A table filled for another user holds that user's view of the configuration.
  if (T.TableLoaded() && !FDatabase->EffectiveUserNameIs(T.TableLoadUserName())) T.SetTableLoaded(false);
  if (T.TableLoaded() && !T.NonCatalogTableLoad() && (ManualRefresh || T.AlwaysLoadTable()))
    FDatabase->RereadTableSource(*this);
  if (!T.TableLoaded() || (ManualRefresh && T.AlwaysLoadTable())) {
    FDatabase->LoadTable(*this);
    Result = true;
    return true;
  }
  // Rows kept from an earlier fill are checked like any table's.
  return false;
}

bool TKVRTableManager::CheckFilesBeforeRead() {
  TakeDeferredReadLock();
  return CheckFilesForChanges();
}

bool TKVRTableManager::CheckedFilesUnchanged() {
  // The files CheckFilesForChanges looks at (the published updates are not rows). Every write of a
  // shared table's index or BLOB file also writes its row file's header (StampRowFile): while that
  // head is as last seen, so are theirs. A private table's files are written on their own.
  const TKVRBaseTable& T = *FTable;
  if (FRowsetManager && !T.Temporary() && !T.TemporaryForSession()) {
    if (!FRowsetManager->Unchanged()) return false;
    if (FIndexManager && !FIndexManager->UnchangedHere()) return false;
    return !FBlobManager || !HasBlobs() || FBlobManager->UnchangedHere();
  }
  if (FRowsetManager && !FRowsetManager->Unchanged()) return false;
  if (FIndexManager && !FIndexManager->Unchanged()) return false;
  return !FBlobManager || !HasBlobs() || FBlobManager->Unchanged();
}

bool TKVRTableManager::ReadLockNeedless() {
  const TKVRLockStates Locks = FTable->LockState();
  if (FTable->ReadOnly() || InTransaction() || Locks.Contains(lsExclusiveLocked) || Locks.Contains(lsReadLocked) ||
      Locks.Contains(lsWriteLocked) || Locks.Contains(lsTransactionLocked))
    return false;
  return CheckedFilesUnchanged();
}

bool TKVRTableManager::CheckForChanges(bool ManualRefresh) {
  // Read-locked already (a statement keeps its lock from step to step): nothing is loaded into the
  // table and no writer got in since the files were looked at under that lock. Held for a change
  // (a transaction's changes, say), no other writer can get in: no read lock is taken then, and
  // the files are not looked at.
  if (FLoadKind == tlNone) {
    const TKVRLockStates Locks = FTable->LockState();
    if (Locks.Contains(lsReadLocked) || Locks.Contains(lsTransactionLocked) || Locks.Contains(lsExclusiveLocked) ||
        Locks.Contains(lsWriteLocked))
      return false;
    // Nothing is loaded into such a table, and the locks ReadLockNeedless refuses are ruled out
    // above: the step between a live result's rows comes down to the head compares.
    if (!FTable->ReadOnly() && !InTransaction() && CheckedFilesUnchanged()) {
      DeferReadLock();
      return false;
    }
    return LockAndCheckFiles();
  }
  return CheckLoadedForChanges(ManualRefresh);
}

// Out of line: a table nothing is loaded into (every step of a walk) keeps a short frame above.
bool TKVRTableManager::CheckLoadedForChanges(bool ManualRefresh) {
  bool Result = false;
  if (CheckLoadedTable(ManualRefresh, Result)) return Result;
  // A read-only table (every information table) is refused the read lock, and so the change check
  // under it.
  if (FTable->ReadOnly()) return false;
  // No writer got in since the files were last looked at, and none can change what this session
  // holds in its caches: the lock waits until a read has to reach the files (a cache miss).
  if (ReadLockNeedless()) {
    DeferReadLock();
    return false;
  }
  return LockAndCheckFiles();
}

bool TKVRTableManager::LockAndCheckFiles() {
  if (!LockObject(ltRead)) return false;
  try {
    return CheckFilesForChanges();
  } catch (...) {
    UnlockObject(ltRead);
    throw;
  }
}

void TKVRTableManager::BeginBatchRead() {
  ForEachFile([](TKVRTableFileManager& File) { File.CheckForChanges(); });
}

// ---- Writing ----

TKVRRollbackJournal* TKVRTableManager::RollbackJournal() {
  TKVRRollbackJournal* Journal = FDatabase->RollbackJournal();
  if (Journal == nullptr || &Journal->FileManager() != FFileManager || !FRowsetManager) return nullptr;
  const TKVRBaseTable& T = *FTable;
  if (T.Temporary() || T.TemporaryForSession() || FLoadKind == tlInformation) return nullptr;
  // Asked before every read and write: the folder comparison builds the path, so its answer is kept
  // for this journal and these file managers (both fixed while the table is open).
  if (FJournalAsked != Journal || FJournalRowset != FRowsetManager.get()) {
    FJournalMatches = FRowsetManager->PathIs(Journal->Folder());
    FJournalAsked = Journal;
    FJournalRowset = FRowsetManager.get();
  }
  return FJournalMatches ? Journal : nullptr;
}

void TKVRTableManager::JournalFiles(TKVRRollbackJournal& Journal) {
  ForEachFile([&Journal](TKVRTableFileManager& File) { File.JournalChanges(Journal); });
}

bool TKVRTableManager::JournalCommit(TKVRRollbackJournal& Journal) {
  if (!Opened() || !InTransaction() || InBatchUpdate() || RollbackJournal() != &Journal) return false;
  JournalFiles(Journal);
  return true;
}

void TKVRTableManager::RestoreFilesAfterRollBack() noexcept {
  ForEachFile([](TKVRTableFileManager& File) { File.RestoreAfterRollBack(); });
  for (std::unique_ptr<TKVRIndexNavigator>& Nav : FIndexNavigators)
    if (Nav) Nav->ClearPosition();
}

void TKVRTableManager::StampRowFile() {
  if (!FRowsetManager || !FRowsetManager->FileStream() || FRowsetManager->HasChanges()) return;
  const TKVRBaseTable& T = *FTable;
  if (T.Temporary() || T.TemporaryForSession()) return;
  if ((FIndexManager && FIndexManager->HasChanges()) || (FBlobManager && HasBlobs() && FBlobManager->HasChanges()))
    FRowsetManager->SetModified(true);
}

template <class F>
void TKVRTableManager::WriteJournaled(bool Flush, F&& WriteFiles) {
  // Before the journal, which then keeps the row file's header too.
  StampRowFile();
  TKVRRollbackJournal* Journal = RollbackJournal();
  if (Journal == nullptr || Journal->Sealed()) {
    WriteFiles();
    return;
  }
  Journal->Begin();
  bool Sealed = false;
  try {
    JournalFiles(*Journal);
    Journal->Seal(Flush);
    Sealed = true;
    WriteFiles();
    Journal->End(Flush);
  } catch (...) {
    Journal->Abort();
    if (Sealed) RestoreFilesAfterRollBack();
    throw;
  }
}

void TKVRTableManager::Write(bool FlushAfterWrite) {
  try {
    if (InTransaction())
      CountFileChanges();
    else {
      WriteJournaled(FlushAfterWrite, [&] {
        MarkFilesWriting();
        ForEachFile([FlushAfterWrite](TKVRTableFileManager& File) { File.WriteChanges(FlushAfterWrite); });
      });
    }
  } catch (...) {
    ForEachFile([](TKVRTableFileManager& File) {
      try {
        File.CancelChanges();
      } catch (...) {
      }
    });
    throw;
  }
}

void TKVRTableManager::CountFileChanges() noexcept {
  ForEachFile([](TKVRTableFileManager& File) { File.MarkChanged(); });
}

void TKVRTableManager::MarkFilesWriting() {
  ForEachFile([](TKVRTableFileManager& File) { File.MarkWriting(); });
}

void TKVRTableManager::UnmarkFilesWriting() noexcept {
  ForEachFile([](TKVRTableFileManager& File) {
    try {
      File.UnmarkWriting();
    } catch (...) {
    }
  });
}

void TKVRTableManager::BeginFileChanges(bool Indexes) {
  ForEachFile(true, Indexes, true, true, [](TKVRTableFileManager& File) { File.BeginChange(); });
}

void TKVRTableManager::EndFileChanges() {
  ForEachFile([](TKVRTableFileManager& File) { File.EndChange(); });
}

void TKVRTableManager::UndoFileChanges() noexcept {
  ForEachFile([](TKVRTableFileManager& File) { File.UndoChange(); });
  for (std::unique_ptr<TKVRIndexNavigator>& Nav : FIndexNavigators)
    if (Nav) Nav->ClearPosition();
}

void TKVRTableManager::EmptyFiles() {
  // The published updates are not rows: the records not yet saved stay.
  ForEachFile(true, true, true, false, [](TKVRTableFileManager& File) { File.Empty(); });
  FRowsetNavigator->ClearRow();
  for (std::unique_ptr<TKVRIndexNavigator>& Nav : FIndexNavigators)
    if (Nav) Nav->ClearPosition();
}

void TKVRTableManager::RollbackFiles() noexcept {
  ForEachFile([](TKVRTableFileManager& File) {
    try {
      File.Rollback();
    } catch (...) {
    }
  });
}

void TKVRTableManager::StartTransaction(bool RequireOpen) {
  if ((RequireOpen && !Opened()) || !InTransaction() || InBatchUpdate()) return;
  SaveKeepOpen();
  try {
    auto Start = [this] { ForEachFile([](TKVRTableFileManager& File) { File.StartTransaction(); }); };
    // An exclusive open writes what its caches kept here (see TKVRTableFileManager::StartTransaction).
    if (FRowsetManager && FRowsetManager->WriteBehavior() == wbWhenFull)
      WriteJournaled(false, [&] {
        MarkFilesWriting();
        Start();
      });
    else
      Start();
  } catch (...) {
    RollbackFiles();
    RestoreKeepOpen();
    throw;
  }
  SetKeepOpen(true);
}

void TKVRTableManager::Commit(bool FlushAfterCommit) {
  if (!Opened() || !InTransaction() || InBatchUpdate()) return;
  // A COMMIT that asks for a flush must reach the disk, whatever the session's setting.
  const bool FlushFiles = FlushAfterCommit || FDatabase->FlushWrites();
  try {
    WriteJournaled(FlushFiles, [&] {
      MarkFilesWriting();
      ForEachFile([FlushFiles](TKVRTableFileManager& File) { File.Commit(FlushFiles, false); });
    });
  } catch (...) {
    UnmarkFilesWriting();
    throw;
  }
  UnlockAll(nullptr);
  RestoreKeepOpen();
}

void TKVRTableManager::Rollback() {
  if (!Opened() || !InTransaction() || InBatchUpdate()) return;
  TFirstFailure Failure;
  ForEachFile([&Failure](TKVRTableFileManager& File) { Failure.Run([&File] { File.Rollback(); }); });
  Failure.Run([this] { UnlockAll(nullptr); });
  RestoreKeepOpen();
  Failure.Raise();
}

void TKVRTableManager::BeginBatchUpdate() {
  if (InTransaction()) return;
  SaveKeepOpen();
  LockObject(ltTransaction);
  FTable->StartBatchUpdate();
  FTable->StartTransaction();
  try {
    ForEachFile([](TKVRTableFileManager& File) { File.StartTransaction(); });
  } catch (...) {
    RollbackFiles();
    RestoreKeepOpen();
    FTable->EndTransaction();
    FTable->EndBatchUpdate();
    try {
      UnlockObject(ltTransaction);
    } catch (...) {
    }
    throw;
  }
  SetKeepOpen(true);
}

void TKVRTableManager::FlushBatchUpdate() {
  if (!InBatchUpdate()) return;
  const bool FlushFiles = FDatabase->FlushWrites();
  const bool Locked = LockObject(ltWrite);
  try {
    WriteJournaled(FlushFiles, [&] {
      MarkFilesWriting();
      ForEachFile([FlushFiles](TKVRTableFileManager& File) { File.WriteChanges(FlushFiles); });
    });
    // Only once the journal is done: a failed write needs its buffers to make them pending again.
    ForEachFile([](TKVRTableFileManager& File) { File.AdjustBuffers(true); });
  } catch (...) {
    UnmarkFilesWriting();
    if (Locked) UnlockObject(ltWrite);
    throw;
  }
  if (Locked) UnlockObject(ltWrite);
  UnlockAll(nullptr);
}

void TKVRTableManager::EndBatchUpdate() {
  if (!InBatchUpdate()) return;
  const bool FlushFiles = FDatabase->FlushWrites();
  const bool Locked = LockObject(ltWrite);
  try {
    WriteJournaled(FlushFiles, [&] {
      MarkFilesWriting();
      ForEachFile([FlushFiles](TKVRTableFileManager& File) { File.Commit(FlushFiles, false); });
    });
    ForEachFile([](TKVRTableFileManager& File) { File.AdjustBuffers(false); });
  } catch (...) {
    UnmarkFilesWriting();
    if (Locked) UnlockObject(ltWrite);
    throw;
  }
  if (Locked) UnlockObject(ltWrite);
  UnlockObject(ltTransaction);
  UnlockAll(nullptr);
  RestoreKeepOpen();
  FTable->EndTransaction();
  FTable->EndBatchUpdate();
}

void TKVRTableManager::AbortBatchUpdate() {
  if (!InBatchUpdate()) return;
  TFirstFailure Failure;
  ForEachFile([&Failure](TKVRTableFileManager& File) { Failure.Run([&File] { File.Rollback(); }); });
  Failure.Run([this] { UnlockAll(nullptr); });
  RestoreKeepOpen();
  FTable->EndTransaction();
  FTable->EndBatchUpdate();
  Failure.Run([this] { UnlockObject(ltTransaction); });
  Failure.Raise();
}

// ---- File-level operations ----

void TKVRTableManager::Rename(std::u16string_view NewName, bool RenameRows, bool RenameIndexes, bool RenameBlobs,
                              bool RenameUpdates) {
  WithFileManagers(true, [&] {
    ForEachFile(RenameRows, RenameIndexes, RenameBlobs, RenameUpdates,
                [NewName](TKVRTableFileManager& File) { File.Rename(NewName); });
  });
}

void TKVRTableManager::CreateBackupCopy(bool UseRename, bool BackupRows, bool BackupIndexes, bool BackupBlobs,
                                        bool BackupUpdates, bool ForceAll) {
  WithFileManagers(UseRename, [&] {
    auto Copy = [UseRename](TKVRTableFileManager* File) { File->CreateBackupCopy(UseRename); };
    if (BackupRows) Copy(FRowsetManager.get());
    if (BackupIndexes) Copy(FIndexManager.get());
    if (BackupBlobs && (ForceAll || HasBlobs())) Copy(FBlobManager.get());
    if (BackupUpdates && (ForceAll || IsPublished())) Copy(FPublishedUpdatesManager.get());
  });
}

void TKVRTableManager::RestoreBackupCopy(bool UseRename, bool RestoreRows, bool RestoreIndexes, bool RestoreBlobs,
                                         bool RestoreUpdates) {
  WithFileManagers(UseRename, [&] {
    ForEachFile(RestoreRows, RestoreIndexes, RestoreBlobs, RestoreUpdates,
                [UseRename](TKVRTableFileManager& File) { File.RestoreBackupCopy(UseRename); });
  });
}

void TKVRTableManager::DropBackupCopy(bool DropRows, bool DropIndexes, bool DropBlobs, bool DropUpdates) {
  try {
    WithFileManagers(true, [&] {
      ForEachFile(DropRows, DropIndexes, DropBlobs, DropUpdates, [](TKVRTableFileManager& File) {
        try {
          File.DropBackupCopy();
        } catch (...) {
        }
      });
    });
  } catch (...) {
  }
}

void TKVRTableManager::Drop(bool ForceAll) {
  TFirstFailure Failure;
  WithFileManagers(true, [&] {
    auto DropFile = [&Failure](TKVRTableFileManager* File) {
      // A missing file is fine; one that stays behind would hand its rows to a later table of
      // the same name.
      Failure.Run([File] { File->Drop(); });
    };
    DropFile(FRowsetManager.get());
    DropFile(FIndexManager.get());
    if (ForceAll || HasBlobs()) DropFile(FBlobManager.get());
    if (ForceAll || IsPublished()) DropFile(FPublishedUpdatesManager.get());
  });
  Failure.Raise();
}

// ---- Large objects and published updates ----

void TKVRTableManager::ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TKVRMemoryStream& BlobStream,
                                      bool Decompress) {
  if (!HasBlobs()) return;
  TFinally Unlock([this] {
    try {
      UnlockObject(ltRead);
    } catch (...) {
    }
  });
  FBlobManager->ReadValue(RowVersion, BlockNumber, BlobStream, Decompress, *FBlobCompressStream);
}

void TKVRTableManager::WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TKVRMemoryStream& BlobStream,
                                       int32_t BlobCompression, int32_t& CompressedSize) {
  if (!HasBlobs()) return;
  FBlobManager->WriteValue(RowVersion, BlockNumber, BlobStream, BlobCompression, *FBlobCompressStream, CompressedSize);
}

void TKVRTableManager::ReadPublishedUpdatesStream(int32_t& BlockNumber, TKVRMemoryStream& PublishedUpdatesStream,
                                                  bool Decompress) {
  if (!IsPublished()) return;
  TFinally Unlock([this] {
    try {
      UnlockObject(ltRead);
    } catch (...) {
    }
  });
  FPublishedUpdatesManager->ReadRecord(BlockNumber, PublishedUpdatesStream, Decompress,
                                       *FPublishedUpdatesCompressStream);
}

void TKVRTableManager::WritePublishedUpdatesStream(TKVRMemoryStream& PublishedUpdatesStream,
                                                   int32_t PublishedUpdatesCompression) {
  if (!IsPublished()) return;
  FPublishedUpdatesManager->WriteRecord(PublishedUpdatesStream, PublishedUpdatesCompression,
                                        *FPublishedUpdatesCompressStream);
}

// ---- Index figures ----

int32_t TKVRTableManager::CalculateIndexSpace(int32_t IndexNumber) { return FIndexManager->CalculateSpace(IndexNumber); }
int32_t TKVRTableManager::CalculateIndexSlackSpace(int32_t IndexNumber) {
  return FIndexManager->CalculateSlackSpace(IndexNumber);
}
int32_t TKVRTableManager::CalculateIndexInternalPages(int32_t IndexNumber) {
  return FIndexManager->CalculateInternalPages(IndexNumber);
}
std::u16string TKVRTableManager::DumpIndex(int32_t IndexNumber, bool RowIDs) {
  return FIndexManager->DumpIndex(IndexNumber, RowIDs);
}

// ---- Errors ----

void TKVRTableManager::MetadataError(std::u16string_view Text) const { RaiseTableMetadataError(*FStorage, Text); }
void TKVRTableManager::RepairRequiredError() const { RaiseTableRepairRequiredError(*FStorage); }

}  // namespace kvr
