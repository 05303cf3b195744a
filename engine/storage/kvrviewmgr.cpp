/*
 * Runs a view as if it were a table: rows are selected by a query manager built from the view's
 * definition, while row, index, BLOB, lock and batch calls go on to the manager of the table found
 * under it. Opening compiles the view and creates the query; initializing prepares that query and
 * walks through nested views to set the base table and the live flag, which nearly every later
 * call checks first. Without a base table a call raises the not-open error; without a live result
 * the row changes are refused as read-only. Uninitializing and closing undo these steps in
 * reverse.
 */
#include "engine/storage/kvrviewmgr.h"

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrcatalog.h"
#include "engine/catalog/kvrcolumn.h"
#include "engine/catalog/kvrview.h"
#include "engine/storage/kvrfinally.h"
#include "engine/storage/kvrrowfile.h"
#include "engine/values/kvrcursor.h"
#include "engine/values/kvrexpr.h"

namespace kvr {

// Throws instead of returning null, so OpenObject can use what it gets without a test. With this
// body, opening a view ends here in a view error that carries the view's name.
std::unique_ptr<TKVRViewQuery> TKVRManagerDatabase::CreateViewQuery(TKVRViewManager& OwnerViewManager) {
  throw EKVRException(KVR_ERROR_VIEW,
                      FormatString(SKVRErrorView, OwnerViewManager.View()->Name(), SKVRViewNoQueryExecutor));
}

namespace {

// Token visits of one walk: the token, its operands, then its arguments in order.
template <class F>
void WalkTokens(TKVRExprToken* Token, F& Visit) {
  // A definition without tokens is simply not walked, so callers need no null test of their own.
  if (Token) WalkNodesFirst(*Token, [&Visit](TKVRExprToken& Node) { Visit(Node); });
}

// Operation names of the 402 raised by a view that is not open.
constexpr std::u16string_view OpRead = u"READ";
constexpr std::u16string_view OpWrite = u"WRITE";
constexpr std::u16string_view OpLock = u"LOCK";
constexpr std::u16string_view OpIndex = u"INDEX";
// Views under views a manager follows down to its table: far more than any query may nest.
constexpr int32_t KVRMaxViewChain = 4096;

}  // namespace

// The schema object is kept twice, by the base class and as FView, which spares each method a
// cast. Query, base table and live flag are set later, by OpenObject and InitializeObject.
TKVRViewManager::TKVRViewManager(TKVRManagerDatabase* OwnerDatabaseManager, TKVRView* SchemaObjectToManage)
    : TKVRVirtualTableManager(OwnerDatabaseManager, SchemaObjectToManage), FView(SchemaObjectToManage) {}

TKVRViewManager::~TKVRViewManager() = default;

// Hands Action the query and table reference tokens of the compiled definition, and the running
// sums too if asked. CreateCursor uses it to initialize their values before a run,
// UninitializeObject to reset them; the tokens must therefore still be compiled when it is called.
template <class F>
void TKVRViewManager::ForEachValueToken(bool WithRunningSums, F Action) {
  auto Visit = [&](TKVRExprToken& Token) {
    switch (Token.TokenType()) {
      case ttQUERY:
      case ttTABLEREF:
        Action(Token);
        break;
      case ttFUNCREF:
        // Other function references are passed over even when running sums are wanted.
        if (WithRunningSums && Token.TokenOperator() == toRUNSUM) Action(Token);
        break;
      default:
        break;
    }
  };
  WalkTokens(FView->Definition().Tokens(), Visit);
}

// ---- Life ----

TKVRUser* TKVRViewManager::RunUser() {
  // A view reads with its owner's rights, never more: the owner must still hold Select on what it
  // reads. A temporary view stands for a derived table: it reads with the rights of whoever's query
  // holds it, as the query it stands for would, whoever bound it first (System, when it lies in a
  // view's definition compiled by the engine). Views the engine makes for itself have no owner and
  // read as System.
  if (FView->Temporary())
    if (TKVRUser* Running = DatabaseManager()->EffectiveUser()) return Running;
  // Also reached by a temporary view when no effective user is set.
  if (TKVRUser* Owner = FView->Owner()) return Owner;
  return DatabaseManager()->SystemUser();
}

// Leaves the view compiled with a query manager that is not yet prepared; InitializeObject relies
// on both.
void TKVRViewManager::OpenObject() {
  // Set before Compile so that the definition is already compiled under the rights it will later
  // read with.
  TKVRUserFrame Owner(*DatabaseManager(), RunUser());
  FView->Compile();
  FQueryManager = DatabaseManager()->CreateViewQuery(*this);
  // Both wishes are set ahead of Prepare, which InitializeObject calls. Wanting a live result does
  // not ensure one: InitializeObject asks LiveResult for the outcome.
  FQueryManager->SetWantLiveResult(true);
  FQueryManager->SetWantConstrained(FView->WithCheck());
}

// Needs the query manager from OpenObject, which it uses without a test. For a view A over view B
// over table T, the walk starts at B's manager, takes T from B's query, and stops because T is no
// view manager: T becomes the base table, live only if both A's and B's queries are.
void TKVRViewManager::InitializeObject() {
  TKVRUserFrame Owner(*DatabaseManager(), RunUser());
  TKVRContextFrame Frame(Evaluator(), *Context());
  FQueryManager->Prepare();
  FQueryManager->PrepareResult(true);
  // Down through views over views to the table under them; rows change only when every query on
  // the way gave a live result. The catalog admits no cycle of views; the bound keeps a damaged one
  // finite, and leaves the view without a table.
  TKVRVirtualTableManager* Manager = FQueryManager->ResultTableManager();
  bool Live = FQueryManager->LiveResult();
  for (int32_t Depth = 0; Manager && Depth <= KVRMaxViewChain; ++Depth) {
    auto* Inner = dynamic_cast<TKVRViewManager*>(Manager);
    if (!Inner) break;
    TKVRViewQuery* Query = Inner->QueryManager();
    // An inner view has a query manager only between its own OpenObject and CloseObject. The call
    // throws, so Query is never null below, and the error names the inner view, not this one.
    if (!Query) Inner->NotOpenError(u"OPEN");
    Live = Live && Query->LiveResult();
    Manager = Query->ResultTableManager();
  }
  // Still a view here means the depth bound ended the walk. A null manager passes through
  // unchanged.
  if (dynamic_cast<TKVRViewManager*>(Manager)) Manager = nullptr;
  FBaseTableManager = Manager;
  // Never true without a base table, so ChangeableBase can rely on the flag once Base has
  // succeeded.
  FLiveResult = Manager && Live;
  InitializeTriggers();
}

// Each step that may fail runs through Failure, and the raise waits until the context frame is
// gone. Base table and live flag are cleared outside it, so from then on calls through Base report
// the view as not open.
void TKVRViewManager::UninitializeObject() {
  TFirstFailure Failure;
  {
    TKVRContextFrame Frame(Evaluator(), *Context());
    Failure.Run([this] { ResetTriggers(); });
    FBaseTableManager = nullptr;
    FLiveResult = false;
    if (FQueryManager) {
      Failure.Run([this] { FQueryManager->CloseResultTable(); });
      // A temporary view only has its result table closed here; its prepared query and token
      // values stay until CloseObject drops the query manager.
      if (!FView->Temporary()) {
        Failure.Run([this] { FQueryManager->Unprepare(); });
        Failure.Run([this] {
          ForEachValueToken(false, [this](TKVRExprToken& Token) { FQueryManager->ResetTokenValue(Token); });
        });
        Failure.Run([this] { Evaluator().Reset(FView->Definition().Tokens()); });
      }
    }
  }
  Failure.Raise();
}

void TKVRViewManager::CloseObject() {
  FreeTriggerStates();
  FQueryManager.reset();
  FView->Decompile();
}

// ---- Cursors and checks ----

std::unique_ptr<TKVRCursor> TKVRViewManager::CreateCursor(std::u16string_view CursorName, bool OpenReadOnly,
                                                          bool OpenExclusive, bool Indexed) {
  (void)OpenExclusive;
  // Called only for its check: a view without a base table is refused before any user or context
  // frame is set up.
  Base(OpRead);
  TKVRUserFrame Owner(*DatabaseManager(), RunUser());
  TKVRContextFrame Frame(Evaluator(), *Context());
  // Done for every new cursor, ahead of Execute, so that one run does not start from token values
  // left by the one before.
  ForEachValueToken(true, [this](TKVRExprToken& Token) { FQueryManager->InitializeTokenValue(Token); });
  std::unique_ptr<TKVRCursor> Cursor;
  bool FoundChanges = false;
  FQueryManager->Execute(true, CursorName, OpenReadOnly, Indexed, Cursor, FoundChanges, false);
  // Execute fills Cursor by reference and may leave it null; then there is nothing to filter and
  // the caller receives null.
  if (Cursor) FQueryManager->PushQueryFilters(*Cursor);
  return Cursor;
}

// The inherited check comes first; then a missing base table or a result that is not live raises
// its own error. The returned manager is not needed.
void TKVRViewManager::CheckReadOnly(std::u16string_view OperationName) {
  TKVRVirtualTableManager::CheckReadOnly(OperationName);
  ChangeableBase(OperationName);
}

void TKVRViewManager::NotOpenError(std::u16string_view OperationName) const {
  throw EKVRException(KVR_ERROR_MUST_BE_OPEN,
                      FormatString(SKVRErrorMustBeOpen, FView->GetTypeName(), FView->Name(), OperationName));
}

// The common gate of the forwarding methods. The operation name serves only the error text.
TKVRVirtualTableManager& TKVRViewManager::Base(std::u16string_view OperationName) {
  if (!FBaseTableManager) NotOpenError(OperationName);
  return *FBaseTableManager;
}

// The order matters: a view that is not open is reported as such, not as read-only, although its
// live flag is false as well.
TKVRVirtualTableManager& TKVRViewManager::ChangeableBase(std::u16string_view OperationName) {
  TKVRVirtualTableManager& Result = Base(OperationName);
  if (!FLiveResult) ReadOnlyError(OperationName);
  return Result;
}

// ---- Passed to the base table manager ----

TKVRRowsetManager* TKVRViewManager::GetRowsetManager() { return Base(OpRead).GetRowsetManager(); }
TKVRIndexManager* TKVRViewManager::GetIndexManager() { return Base(OpRead).GetIndexManager(); }
TKVRBlobManager* TKVRViewManager::GetBlobManager() { return Base(OpRead).GetBlobManager(); }
TKVRPublishedUpdatesManager* TKVRViewManager::GetPublishedUpdatesManager() {
  return Base(OpRead).GetPublishedUpdatesManager();
}
TKVRStorageOwner& TKVRViewManager::GetStorageOwner() { return Base(OpRead).GetStorageOwner(); }

int32_t TKVRViewManager::GetRowCount() { return Base(OpRead).RowCount(); }
int32_t TKVRViewManager::GetPhysicalRowCount() { return Base(OpRead).PhysicalRowCount(); }
int32_t TKVRViewManager::GetRowSize() { return Base(OpRead).RowSize(); }
int32_t TKVRViewManager::GetUpdateCounter() { return Base(OpRead).UpdateCounter(); }
// Prefers the buffer count of the table's rowset manager and falls back to the table's own batch
// size when it has none.
int32_t TKVRViewManager::GetBatchSize() {
  TKVRVirtualTableManager& Table = Base(OpRead);
  TKVRRowsetManager* Rows = Table.GetRowsetManager();
  return Rows ? Rows->GetMaxBufferCount() : Table.BatchSize();
}
bool TKVRViewManager::GetEncrypted() { return Base(OpRead).Encrypted(); }
// Maps a view column to its position in the base table's row: 0 stays 0, and a column without an
// origin, or a view without a catalog, gives -1. A column at 2 in the view whose base column
// stands at 5 gives 5. Callers must test for -1 before using it as an index.
int32_t TKVRViewManager::TriggerRowPosition(TKVRCatalogColumn& Column) const {
  if (Column.Position() == 0) return 0;
  TKVRCatalog* Catalog = FView->Catalog();
  if (Column.Origin().empty() || Catalog == nullptr) return -1;
  return Catalog->BaseColumn(Column)->Position();
}

// These are the base table's columns, not the view's, so positions taken from them are table
// positions.
TKVRCatalogColumns& TKVRViewManager::GetColumns() { return Base(OpRead).Columns(); }
TKVRCatalogIndexes& TKVRViewManager::GetIndexes() { return Base(OpRead).Indexes(); }

// The row number, version and update counter come back through the references from the base table,
// so they identify the table's row and fit later calls such as Refresh or Unlock.
void TKVRViewManager::InsertRow(TKVRRowValues& NewRowValues, int32_t& NewRowNumber, int32_t& NewRowVersion,
                                int32_t& NewRowUpdateCounter, bool KeepExistingValues) {
  ChangeableBase(u"INSERT").InsertRow(NewRowValues, NewRowNumber, NewRowVersion, NewRowUpdateCounter,
                                      KeepExistingValues);
}

void TKVRViewManager::UpdateRow(TKVRRowValues& ExistingRowValues, int32_t ExistingRowNumber,
                                int32_t ExistingRowVersion, int32_t& ExistingRowUpdateCounter) {
  ChangeableBase(u"UPDATE").UpdateRow(ExistingRowValues, ExistingRowNumber, ExistingRowVersion,
                                      ExistingRowUpdateCounter);
}

void TKVRViewManager::DeleteRow(TKVRRowValues& ExistingRowValues, int32_t ExistingRowNumber,
                                int32_t ExistingRowVersion, int32_t& ExistingRowUpdateCounter) {
  ChangeableBase(u"DELETE").DeleteRow(ExistingRowValues, ExistingRowNumber, ExistingRowVersion,
                                      ExistingRowUpdateCounter);
}

bool TKVRViewManager::Empty(bool IgnoreConstraints) {
  TKVRVirtualTableManager& Table = ChangeableBase(u"DELETE");
  // The inherited Empty runs first; if it returns false, the table is not touched.
  return TKVRVirtualTableManager::Empty(IgnoreConstraints) && Table.Empty(IgnoreConstraints);
}

bool TKVRViewManager::CheckForChanges(bool ManualRefresh) { return Base(OpRead).CheckForChanges(ManualRefresh); }
// The batch and flush calls ask only for a base table; the live-result test belongs to the row
// changes.
void TKVRViewManager::BeginBatchUpdate() { Base(OpWrite).BeginBatchUpdate(); }
void TKVRViewManager::FlushBatchUpdate() { Base(OpWrite).FlushBatchUpdate(); }
void TKVRViewManager::EndBatchUpdate() { Base(OpWrite).EndBatchUpdate(); }
void TKVRViewManager::AbortBatchUpdate() { Base(OpWrite).AbortBatchUpdate(); }
void TKVRViewManager::Flush() { Base(OpWrite).Flush(); }

void TKVRViewManager::Refresh(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter, int32_t RowID,
                              bool SkipRowModifiedCheck, bool ForceRowModifiedCheck) {
  Base(OpRead).Refresh(RowNumber, RowVersion, RowUpdateCounter, RowID, SkipRowModifiedCheck, ForceRowModifiedCheck);
}

bool TKVRViewManager::LockAndRefresh(TKVRBaseObject* RowOwner, int32_t RowNumber, int32_t RowVersion,
                                     int32_t RowUpdateCounter, int32_t RowID, bool SkipRowModifiedCheck,
                                     bool ForceRowModifiedCheck, bool KeepTransactionLock) {
  return Base(OpLock).LockAndRefresh(RowOwner, RowNumber, RowVersion, RowUpdateCounter, RowID, SkipRowModifiedCheck,
                                     ForceRowModifiedCheck, KeepTransactionLock);
}

void TKVRViewManager::CheckLockVisibility(int32_t LockedRowNumber, int32_t RowNumber) {
  Base(OpLock).CheckLockVisibility(LockedRowNumber, RowNumber);
}
void TKVRViewManager::Unlock(int32_t RowNumber) { Base(OpLock).Unlock(RowNumber); }
void TKVRViewManager::UnlockAll(TKVRBaseObject* LockOwner) { Base(OpLock).UnlockAll(LockOwner); }

std::unique_ptr<TKVRRowsetRow> TKVRViewManager::CreateNewRow() { return Base(OpRead).CreateNewRow(); }
TKVRRowsetRow* TKVRViewManager::GetRow(int32_t RowNumber, int32_t Direction) {
  return Base(OpRead).GetRow(RowNumber, Direction);
}
void TKVRViewManager::PutRow(TKVRRowsetRow* Row) { Base(OpRead).PutRow(Row); }

// The index number counts among the base table's indexes, the same list GetIndexes returns.
bool TKVRViewManager::CreateIndex(int32_t IndexNumber, bool CreateEmpty) {
  return Base(OpIndex).CreateIndex(IndexNumber, CreateEmpty);
}
void TKVRViewManager::BeginAlterIndex(int32_t IndexNumber) { Base(OpIndex).BeginAlterIndex(IndexNumber); }
bool TKVRViewManager::EndAlterIndex(int32_t IndexNumber, bool RemoveDuplicateRows) {
  return Base(OpIndex).EndAlterIndex(IndexNumber, RemoveDuplicateRows);
}
void TKVRViewManager::CancelAlterIndex(int32_t IndexNumber) { Base(OpIndex).CancelAlterIndex(IndexNumber); }
bool TKVRViewManager::DropIndex(int32_t IndexNumber, bool CreateBackup) {
  return Base(OpIndex).DropIndex(IndexNumber, CreateBackup);
}

void TKVRViewManager::ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TKVRMemoryStream& BlobStream,
                                     bool Decompress) {
  Base(OpRead).ReadBlobStream(RowVersion, BlockNumber, BlobStream, Decompress);
}

void TKVRViewManager::WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TKVRMemoryStream& BlobStream,
                                      int32_t BlobCompression, int32_t& CompressedSize) {
  Base(OpWrite).WriteBlobStream(RowVersion, BlockNumber, BlobStream, BlobCompression, CompressedSize);
}

void TKVRViewManager::ReadPublishedUpdatesStream(int32_t& BlockNumber, TKVRMemoryStream& PublishedUpdatesStream,
                                                 bool Decompress) {
  Base(OpRead).ReadPublishedUpdatesStream(BlockNumber, PublishedUpdatesStream, Decompress);
}

void TKVRViewManager::WritePublishedUpdatesStream(TKVRMemoryStream& PublishedUpdatesStream,
                                                  int32_t PublishedUpdatesCompression) {
  Base(OpWrite).WritePublishedUpdatesStream(PublishedUpdatesStream, PublishedUpdatesCompression);
}

// ---- List ----

std::unique_ptr<TKVRSchemaObjectManager> TKVRViewManagers::CreateManager(TKVRManagerDatabase* OwnerDatabaseManager,
                                                                         TKVRPrivilegedConfigObject* SchemaObject) {
  // The cast is unchecked: the schema object handed in must be a view.
  return std::make_unique<TKVRViewManager>(OwnerDatabaseManager, static_cast<TKVRView*>(SchemaObject));
}

}  // namespace kvr
