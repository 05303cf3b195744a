#include "engine/local/cursor/kvrlocalcursor.h"

#include <algorithm>

#include "engine/base/kvrenv.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrcolumn.h"
#include "engine/catalog/kvrindex.h"
#include "engine/catalog/kvrtable.h"
#include "engine/catalog/kvrview.h"
#include "engine/local/cursor/kvrcursornav.h"
#include "engine/local/cursor/kvrfilterlist.h"
#include "engine/local/cursor/kvrindexedcursor.h"
#include "engine/local/database/kvrreadlockhold.h"
#include "engine/local/eval/kvrexecvalues.h"
#include "engine/local/eval/kvrsessionservices.h"
#include "engine/storage/kvrindexfile.h"
#include "engine/storage/kvrindexkey.h"
#include "engine/storage/kvrindexnav.h"
#include "engine/storage/kvrrowfile.h"
#include "engine/storage/kvrrownav.h"
#include "engine/storage/kvrschemamgr.h"
#include "engine/storage/kvrviewmgr.h"
#include "engine/storage/kvrvirtualtablemgr.h"
#include "engine/values/kvrcolumns.h"

namespace kvr {

std::unique_ptr<TKVRCursor> MakeLocalCursor(TKVRVirtualTableManager& Manager, std::u16string_view CursorName,
                                            bool OpenReadOnly, bool OpenExclusive, bool Indexed) {
  if (Indexed) return std::make_unique<TKVRIndexedLocalCursor>(Manager, CursorName, OpenReadOnly, OpenExclusive);
  return std::make_unique<TKVRLocalCursor>(Manager, CursorName, OpenReadOnly, OpenExclusive);
}

TKVRLocalCursor::TKVRLocalCursor(TKVRVirtualTableManager& TableManagerToUse, std::u16string_view CursorName,
                                 bool OpenReadOnly, bool OpenExclusive)
    : TKVRCursor(CursorName, TableManagerToUse.DatabaseManager()->CharacterSet(), OpenReadOnly, OpenExclusive),
      FDatabaseManager(TableManagerToUse.DatabaseManager()),
      FTableManager(&TableManagerToUse) {
  TKVRColumns& TableColumns = FTableManager->Columns();
  Columns().Assign(TableColumns, true);
  TKVRCatalogIndexes& TableIndexes = FTableManager->Indexes();
  for (int32_t I = 0; I < TableIndexes.Count(); ++I) {
    TKVRCatalogIndex& From = *TableIndexes.GetIndex(I);
    TKVRIndex* Copy = Indexes().Add();
    Copy->SetID(From.ID());
    Copy->SetName(From.Name());
    Copy->SetIndexType(From.IndexType());
    Copy->IndexColumns().Assign(static_cast<TKVRIndex&>(From).IndexColumns(), true);
  }
  // Walks stop on live rows, and on the rows of the filter bitmap while filters are in effect.
  FRowsetNavigator = std::make_unique<TKVRCursorRowsetNavigator>(*this, *FTableManager->GetRowsetManager());
  if (TableIndexes.Count() > 0) {
    TKVRIndexFileTable& KeyTable = FTableManager->GetIndexManager()->IndexTable();
    // The navigators are made when first asked for: a lookup uses one index of many.
    FIndexNavigators.resize(static_cast<size_t>(TableIndexes.Count()));
    FKeyValues.reserve(static_cast<size_t>(TableIndexes.Count()));
    for (int32_t I = 0; I < TableIndexes.Count(); ++I) {
      const TKVRIndexKeyDef& Def = KeyTable.IndexKeyDef(I);
      auto Key = std::make_unique<TKVRIndexKeyValues>(CharacterSet(), Def);
      Key->SetCapacity(Indexes().Items(I)->IndexColumns().Count());
      FKeyValues.push_back(std::move(Key));
    }
    // As when every navigator was made here, the last one selecting its index.
    FTableManager->GetIndexManager()->SetIndexNumber(TableIndexes.Count() - 1);
  }
  PushQueryFilters();
  FUpdateCounter = FTableManager->UpdateCounter();
  // Last: nothing after it may fail, or the tables would keep a cursor that never was.
  Register();
}

TKVRLocalCursor::~TKVRLocalCursor() {
  Unregister();
  try {
    Reset();
  } catch (const std::exception& E) {
    LogFailure(E, KVRFunctionFreeCursor);
  } catch (...) {
  }
}

std::unique_ptr<TKVRIndexNavigator> TKVRLocalCursor::CreateIndexNavigator(int32_t Number) {
  return std::make_unique<TKVRCursorIndexNavigator>(*this, *FTableManager->GetIndexManager(), Number);
}

void TKVRLocalCursor::Register() {
  if (FLocalDatabase == nullptr) FLocalDatabase = dynamic_cast<TKVRLocalDatabaseManager*>(FDatabaseManager);
  TKVRLocalDatabaseManager* Local = FLocalDatabase;
  if (Local == nullptr) return;
  Local->SessionManager().Cursors().AddObject(this, false);
  Local->Cursors().SetObject(this);
  FRegistry = Local;
}

void TKVRLocalCursor::Unregister() noexcept {
  if (FRegistry == nullptr) return;
  FRegistry->Cursors().ClearObject(this);
  FRegistry->SessionManager().Cursors().RemoveObject(this, false);
  FRegistry = nullptr;
}

TKVRVirtualTable* TKVRLocalCursor::Table() const { return FTableManager->VirtualTable(); }

void TKVRLocalCursor::Free() {
  try {
    Reset();
  } catch (const std::exception& E) {
    LogFailure(E, KVRFunctionFreeCursor);
    throw;
  }
}

namespace {

// The read lock a step left with the thread's hold goes back now.
void GiveBackKeptReadLock(TKVRVirtualTableManager& Manager) {
  if (TKVRReadLockHold* Hold = TKVRReadLockHold::Current(); Hold != nullptr && Hold->Forget(Manager))
    Manager.UnlockObject(ltRead);
}

}  // namespace

void TKVRLocalCursor::Reset() {
  if (FReset || FResetting) return;
  FResetting = true;
  std::exception_ptr First;
  auto Run = [&First](auto&& Step) {
    try {
      Step();
    } catch (...) {
      if (!First) First = std::current_exception();
    }
  };
  Run([this] { UnlockAllRows(); });
  Run([this] { FreeCachedUpdatesCursor(); });
  Run([this] { FreeFilterLayers(); });
  Run([this] {
    FSeekRowCopies.clear();
    FSeekRowBytes.reset();
    FIndexNavigators.clear();
    FKeyValues.clear();
  });
  Run([this] { FRowsetNavigator.reset(); });
  Run([this] { SetQueryManager(nullptr); });
  Run([this] { CloseViewManagers(); });
  Run([this] { GiveBackKeptReadLock(*FTableManager); });
  // A parked cursor gave its use back when it was parked.
  Run([this] {
    if (!FParked) FTableManager->Close(false, true, true);
  });
  Run([this] { FStatementValue.reset(); });
  FReset = true;
  FResetting = false;
  if (First) std::rethrow_exception(First);
}

// ---- Reuse by the result query ----

void TKVRLocalCursor::operator delete(TKVRLocalCursor* Cursor, std::destroying_delete_t) noexcept {
  if (TKVRResultQuery* Query = Cursor->FQueryManager; Query != nullptr && !Cursor->FReset && !Cursor->FParked) {
    try {
      if (Query->KeepResultCursor(*Cursor)) return;
    } catch (...) {
      // Not kept: freed below as any other cursor.
    }
  }
  void* Block = dynamic_cast<void*>(Cursor);
  Cursor->~TKVRLocalCursor();
  ::operator delete(Block);
}

bool TKVRLocalCursor::AsMade() {
  if (FReset || FResetting || FParked || FRegistry == nullptr || FNumViewManagers != 0 || FStatementValue ||
      !FEditLocks.empty() || FCachedUpdatesManager != nullptr || FCachedUpdatesHandle != 0 || FStatic ||
      FImportColumns || FExportColumns || OnFilterRow() || FilterRow() != nullptr)
    return false;
  if (FFilterLayers.size() != 1) return false;
  const TKVRFilterLayer& Layer = *FFilterLayers.front();
  // A new layer's user list holds its range filter alone, inactive; the bounding range follows the
  // query filter.
  return Layer.UserFilters.Count() == 1 && !Layer.RangeFilter->Active() && !Layer.SeqRange &&
         Layer.QueryFilters.Count() <= 1;
}

void TKVRLocalCursor::Park() {
  FEndsSettled = false;
  UnlockAllRows();
  // No old row for the next activation to find again: its filter's activation re-positions a
  // cursor on its current row, which for a new cursor is none.
  FRowsetNavigator->ClearRow();
  if (TKVRIndexManager* Manager = FTableManager->GetIndexManager()) {
    const int32_t Current = Manager->IndexNumber();
    for (std::unique_ptr<TKVRIndexNavigator>& Navigator : FIndexNavigators)
      if (Navigator) Navigator->ClearPosition();
    Manager->SetIndexNumber(Current);
  }
  GiveBackKeptReadLock(*FTableManager);
  SetQueryManager(nullptr);
  Unregister();
  // Given back whatever the close says, as a release does.
  FParked = true;
  FTableManager->Close(false, true, true);
}

void TKVRLocalCursor::Unpark() {
  FEndsSettled = false;
  Register();
  FParked = false;
  FSynchronized = false;
  SetRowsToRead(1);
}

void TKVRLocalCursor::LogFailure(const std::exception& E, int32_t FunctionCode) noexcept {
  FDatabaseManager->LogException(E, FunctionCode);
}

void TKVRLocalCursor::ReleaseReadLock() {
  // While a statement produces its rows the lock may stay for its next step over the table.
  if (TKVRReadLockHold* Hold = TKVRReadLockHold::Current(); Hold != nullptr && Hold->Keep(*FTableManager)) return;
  // Nothing held and nothing deferred (a session's own result table): the unlock would find nothing.
  const TKVRPrivilegedConfigObject* Object = FTableManager->SchemaObject();
  if (Object != nullptr && !Object->LockState().Contains(lsReadLocked)) {
    // Only deferred, or nothing at all: the lock manager holds nothing to give back.
    FTableManager->ForgetDeferredReadLock();
    return;
  }
  FTableManager->UnlockObject(ltRead);
}

void TKVRLocalCursor::RaiseCursorClosed() {
  throw EKVRException(KVR_ERROR_CURSOR, FormatString(SKVRErrorCursor, Name(), SKVRCursorClosed));
}

void TKVRLocalCursor::CheckTableForChanges() { FTableManager->CheckForChanges(false); }

void TKVRLocalCursor::ReleaseReadLockQuietly() noexcept {
  // A failed step keeps nothing back.
  try {
    if (TKVRReadLockHold* Hold = TKVRReadLockHold::Current()) Hold->Forget(*FTableManager);
    FTableManager->UnlockObject(ltRead);
  } catch (...) {
  }
}

// ---- Views and the result query ----

void TKVRLocalCursor::AddViewManager(TKVRViewManager* Manager) {
  if (Manager == nullptr) return;
  if (FNumViewManagers >= KVRMaxViewNesting) RaiseViewNestingError(Manager->View()->Name());
  FViewManagers[static_cast<size_t>(FNumViewManagers++)] = Manager;
}

void TKVRLocalCursor::CloseViewManagers() {
  std::exception_ptr First;
  for (int32_t I = 0; I < FNumViewManagers; ++I) {
    TKVRViewManager*& Manager = FViewManagers[static_cast<size_t>(I)];
    try {
      Manager->Close(false, true, true);
    } catch (...) {
      if (!First) First = std::current_exception();
    }
    Manager = nullptr;
  }
  FNumViewManagers = 0;
  if (First) std::rethrow_exception(First);
}

TKVRVirtualTable* TKVRLocalCursor::GetCurrentTable() const {
  if (FNumViewManagers > 0) return FViewManagers[static_cast<size_t>(FNumViewManagers - 1)]->View();
  return Table();
}

void TKVRLocalCursor::RaiseViewNestingError(std::u16string_view ViewName) {
  const std::u16string Detail = FormatString(SKVRViewNestingDepth, IntegerToStr(KVRMaxViewNesting));
  throw EKVRException(KVR_ERROR_VIEW, FormatString(SKVRErrorView, ViewName, Detail));
}

void TKVRLocalCursor::SetQueryManager(TKVRResultQuery* Manager) {
  if (Manager == FQueryManager) return;
  if (FQueryManager != nullptr) FQueryManager->UnregisterResultCursor(*this);
  FQueryManager = nullptr;
  if (Manager != nullptr) {
    Manager->RegisterResultCursor(*this);
    FQueryManager = Manager;
  }
}

void TKVRLocalCursor::SetStatementValue(std::unique_ptr<TKVRStatementValue> Value) {
  FStatementValue = std::move(Value);
}

void TKVRLocalCursor::CalculateQueryRow(TKVRCursorRow& Row) {
  if (FQueryManager != nullptr && FQueryManager->LiveResult()) CalculateLiveQueryRow(Row);
}

void TKVRLocalCursor::CalculateLiveQueryRow(TKVRCursorRow& Row) {
  FQueryManager->SetSourceRow(Row);
  if (FNumViewManagers > 0) SetViewSourceRows(Row);
  if (Row.Number() != 0 && HasRowGeneratedColumns()) EvaluateGeneratedColumns(Row);
}

void TKVRLocalCursor::SetViewSourceRows(TKVRCursorRow& Row) {
  // The generated columns of the views read through take their rows from those views' queries.
  for (int32_t I = 0; I < FNumViewManagers; ++I)
    if (auto* View = dynamic_cast<TKVRResultQuery*>(FViewManagers[static_cast<size_t>(I)]->QueryManager()))
      if (View != FQueryManager) View->SetSourceRow(Row);
}

bool TKVRLocalCursor::HasRowGeneratedColumns() {
  TKVRColumns& All = Columns();
  const uint32_t Epoch = ColumnLayoutEpoch();
  if (&All == FGeneratedOf && Epoch == FGeneratedEpoch) return FHasGenerated;
  return FindRowGeneratedColumns(All, Epoch);
}

// Out of line: asked again only after a layout change, and CalculateQueryRow's frame stays short.
bool TKVRLocalCursor::FindRowGeneratedColumns(TKVRColumns& All, uint32_t Epoch) {
  bool Found = false;
  for (int32_t I = 0; I < All.Count() && !Found; ++I)
    Found = All.Items(I)->Generated() && All.Items(I)->ID() < 0;
  FGeneratedOf = &All;
  FGeneratedEpoch = Epoch;
  FHasGenerated = Found;
  return Found;
}

void TKVRLocalCursor::EvaluateGeneratedColumns(TKVRCursorRow& Row) {
  TKVRColumns& All = Columns();
  for (int32_t I = 0; I < All.Count(); ++I) {
    TKVRColumn& Column = *All.Items(I);
    if (!Column.Generated() || Column.ID() >= 0) continue;
    // A column that cannot be computed fails the read as it fails a copied result: a NULL in its
    // place would pass a wrong value off as data.
    EvaluateExpression(Column.ComputeExpr().Tokens(), Row.Values(), *Row.Values().Items(I));
  }
}

// ---- Synchronisation ----

bool TKVRLocalCursor::SyncWithTable(bool Force) {
  if (FStatic) return false;
  const int32_t Counter = FTableManager->UpdateCounter();
  if (Counter == FUpdateCounter && !Force) return false;
  FUpdateCounter = Counter;
  RefreshFilters();
  return true;
}

void TKVRLocalCursor::ResyncNavigator() {
  bool FoundChanges = true;
  while (FoundChanges) {
    FoundChanges = false;
    if (FRowsetNavigator->RowNumber() < 1)
      FRowsetNavigator->ClearRow();
    else
      FRowsetNavigator->GotoNumber(FRowsetNavigator->RowNumber(), ndNone, FoundChanges);
    if (FoundChanges) SyncWithTable(false);
  }
}

void TKVRLocalCursor::GotoRowNumber(int32_t RowNumber, int32_t Direction, bool& FoundChanges) {
  FoundChanges = false;
  FRowsetNavigator->GotoNumber(RowNumber, Direction, FoundChanges);
  if (FoundChanges) SyncWithTable(false);
}

bool TKVRLocalCursor::ResultChanged() {
  if (FTableManager->UpdateCounter() != FUpdateCounter) return true;
  if (FQueryManager == nullptr || !FQueryManager->LiveResult()) return false;
  if (FQueryManager->ExecuteForChanges()) return true;
  TKVRColumns& All = Columns();
  for (int32_t I = 0; I < All.Count(); ++I)
    if (All.Items(I)->Generated()) return true;
  return false;
}

int32_t TKVRLocalCursor::GetReadAhead(int32_t StartingRowNumber, int32_t Direction, int32_t MaxReadAhead) {
  (void)StartingRowNumber;
  (void)Direction;
  return MaxReadAhead;
}

void TKVRLocalCursor::SynchronizeToBookmark(TKVRKeyValues& BookmarkValues, bool BookmarkBOF, bool BookmarkEOF) {
  if (FSynchronized) return;
  struct TMark {
    bool& Flag;
    ~TMark() { Flag = true; }
  } Mark{FSynchronized};
  TKVRIndexNavigator* Navigator = IndexNavigator(ActiveIndex());
  if (Navigator == nullptr) return;
  Bracket(0, [&] {
    SyncWithTable(false);
    RetryMove([&](bool& FoundChanges) {
      Navigator->GotoKey(BookmarkValues, FoundChanges);
      if (FoundChanges) return;
      Navigator->CheckBoundaries(BookmarkBOF, BookmarkEOF, FoundChanges);
      if (FoundChanges) return;
      GotoRowNumber(Navigator->RowNumber(), ndNone, FoundChanges);
    });
  });
}

void TKVRLocalCursor::CreateSynchronizeRow() {
  if (!FSynchronizeRow) FSynchronizeRow = CreateRow(true);
}

// ---- Indexes and key buffers ----

TKVRIndexNavigator* TKVRLocalCursor::MakeIndexNavigator(int32_t IndexNumber) const {
  if (IndexNumber < 0 || static_cast<size_t>(IndexNumber) >= FIndexNavigators.size()) return nullptr;
  std::unique_ptr<TKVRIndexNavigator>& Slot = FIndexNavigators[static_cast<size_t>(IndexNumber)];
  if (!Slot) {
    // A navigator selects its index in the manager when made; the index current before stays so.
    TKVRIndexManager& Manager = *FTableManager->GetIndexManager();
    const int32_t Current = Manager.IndexNumber();
    Slot = const_cast<TKVRLocalCursor*>(this)->CreateIndexNavigator(IndexNumber);
    Manager.SetIndexNumber(Current);
  }
  return Slot.get();
}

int32_t TKVRLocalCursor::CheckIndexNumber(int32_t IndexNumber) {
  const int32_t Number = IndexNumber == -1 ? ActiveIndex() : IndexNumber;
  if (Number < 0 || static_cast<size_t>(Number) >= FKeyValues.size())
    throw EKVRException(KVR_ERROR_DOES_NOT_EXIST,
                        FormatString(SKVRErrorDoesNotExist, u"index", IntegerToStr(IndexNumber)));
  return Number;
}

namespace {

// Whether the keys of an index of this type end with the row identifier.
bool KeyCarriesRowID(int32_t IndexType) {
  return IndexType == itIndex || IndexType == itForeignKey || IndexType == itUniqueKey;
}

}  // namespace

void TKVRLocalCursor::BuildIndexKey(TKVRRowValues& RowValues, int32_t IndexNumber) {
  const int32_t Number = CheckIndexNumber(IndexNumber);
  TKVRIndexKeyValues& Key = *FKeyValues[static_cast<size_t>(Number)];
  TKVRIndex& Index = *Indexes().Items(Number);
  // References only: the row's values stay where they are.
  Key.DeleteAll();
  for (int32_t I = 0; I < Index.IndexColumns().Count(); ++I)
    Key.Add(RowValues.Items(Index.IndexColumns().Items(I)->SourceColumn()->Position()));
  Key.SetRowID(KeyCarriesRowID(Index.IndexType()) ? RowValues.Items(0)->AsInteger() : 0);
}

TKVRIndexKeyValues& TKVRLocalCursor::GetKeyValues(int32_t IndexNumber) {
  return *FKeyValues[static_cast<size_t>(CheckIndexNumber(IndexNumber))];
}

void TKVRLocalCursor::CopyKeyValues(TKVRKeyValues& KeyValues, int32_t IndexNumber) {
  const int32_t Number = CheckIndexNumber(IndexNumber);
  TKVRIndexKeyValues& Key = *FKeyValues[static_cast<size_t>(Number)];
  const int32_t Count = std::min(Key.Count(), KeyValues.Count());
  for (int32_t I = 0; I < Count; ++I) KeyValues.Items(I)->Assign(*Key.Items(I));
  KeyValues.SetRowID(KeyCarriesRowID(Indexes().Items(Number)->IndexType()) ? Key.RowID() : 0);
}

// ---- Position and counts ----

bool TKVRLocalCursor::QueryBoF() { return FRowsetNavigator ? FRowsetNavigator->BoF() : true; }
bool TKVRLocalCursor::QueryEoF() { return FRowsetNavigator ? FRowsetNavigator->EoF() : true; }

void TKVRLocalCursor::QueryBoFEoF(bool& BoFValue, bool& EoFValue) {
  BoFValue = QueryBoF();
  EoFValue = QueryEoF();
  NoteEndsSettled();
}
int32_t TKVRLocalCursor::RowNumber() { return FRowsetNavigator ? FRowsetNavigator->RowNumber() : 0; }

void TKVRLocalCursor::SetRowNumber(int32_t Value) {
  Bracket(KVRFunctionSetToRowNumber, [&] {
    SyncWithTable(false);
    RetryMove([&](bool& FoundChanges) { FRowsetNavigator->GotoNumber(Value, ndForward, FoundChanges); });
    FollowRowNavigator();
  });
  ApplyRowFilter(fdForward);
}

void TKVRLocalCursor::SetRowNumberAlone(int32_t Value, bool NextFollows) {
  const int32_t Direction = NextFollows ? ndForward : ndNone;
  Bracket(KVRFunctionSetToRowNumber, [&] {
    SyncWithTable(false);
    RetryMove([&](bool& FoundChanges) { FRowsetNavigator->GotoNumber(Value, Direction, FoundChanges); });
    FollowRowNavigator();
  });
  ApplyRowFilter(fdForward);
}

int32_t TKVRLocalCursor::RowCount() { return FiltersInEffect() ? FilterRowCount() : FTableManager->RowCount(); }
int32_t TKVRLocalCursor::TotalRowCount() { return FTableManager->RowCount(); }

std::u16string TKVRLocalCursor::GetCollationName(int32_t ID) {
  return Environment().GetCollationName(ID, CharacterSet());
}

// ---- Reading and moves ----

void TKVRLocalCursor::ReadCurrentRow(TKVRCursorRow& Row) {
  TKVRRowsetRow* Current = FRowsetNavigator ? &FRowsetNavigator->Row() : nullptr;
  if (Current != nullptr && Current->Number() != 0) {
    Row.SetNumber(Current->Number());
    Row.SetStatus(Current->Status());
    Row.SetVersion(Current->Version());
    Row.SetUpdateCounter(Current->UpdateCounter());
    Row.SetInternalCounter(Current->InternalCounter());
    Row.Values().AssignRow(FRowsetNavigator->RowValues());
  } else {
    Row.Values().Clear();
    Row.SetNumber(0);
    Row.SetStatus(0);
    Row.SetVersion(0);
    Row.SetUpdateCounter(0);
    Row.SetInternalCounter(0);
  }
  CalculateQueryRow(Row);
}

void TKVRLocalCursor::First() {
  Bracket(KVRFunctionFirstRow, [&] {
    SyncWithTable(false);
    RetryMove([&](bool& FoundChanges) { FRowsetNavigator->First(FoundChanges); });
  });
  ApplyRowFilter(fdForward);
}

void TKVRLocalCursor::Last() {
  Bracket(KVRFunctionLastRow, [&] {
    SyncWithTable(false);
    RetryMove([&](bool& FoundChanges) { FRowsetNavigator->Last(FoundChanges); });
  });
  ApplyRowFilter(fdBackward);
}

void TKVRLocalCursor::MoveNext() {
  Bracket(KVRFunctionNextRow, [&] {
    if (SyncWithTable(false)) ResyncNavigator();
    RetryMove([&](bool& FoundChanges) { FRowsetNavigator->Next(FoundChanges); });
    ReadAlong();
  });
}

void TKVRLocalCursor::MovePrior() {
  Bracket(KVRFunctionPriorRow, [&] {
    if (SyncWithTable(false)) ResyncNavigator();
    RetryMove([&](bool& FoundChanges) { FRowsetNavigator->Prior(FoundChanges); });
  });
}

void TKVRLocalCursor::ApplyRowFilterAfterRowMove(int32_t Direction) {
  if (OnFilterRow() || !FRowsetNavigator) {
    ApplyRowFilter(Direction);
    return;
  }
  SettleEnds(FRowsetNavigator->BoF(), FRowsetNavigator->EoF());
  NoteEndsSettled();
}

void TKVRLocalCursor::Next() {
  MoveNext();
  ApplyRowFilterAfterRowMove(fdForward);
}

void TKVRLocalCursor::Prior() {
  MovePrior();
  ApplyRowFilter(fdBackward);
}

bool TKVRLocalCursor::Refresh() {
  bool Result = false;
  Bracket(KVRFunctionRefreshCursor, [&] {
    if (FTableManager->CheckForChanges(true) || ResultChanged()) {
      Result = true;
      SyncWithTable(true);
      ResyncNavigator();
    }
  });
  ApplyRowFilter(fdForward);
  return Result;
}

void TKVRLocalCursor::ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TKVRMemoryStream& BlobStream,
                                     bool Decompress) {
  Logged(KVRFunctionReadBlob, [&] { FTableManager->ReadBlobStream(RowVersion, BlockNumber, BlobStream, Decompress); });
}

void TKVRLocalCursor::WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TKVRMemoryStream& BlobStream,
                                      int32_t BlobCompression, int32_t& CompressedSize) {
  Logged(KVRFunctionWriteBlob, [&] {
    FTableManager->WriteBlobStream(RowVersion, BlockNumber, BlobStream, BlobCompression, CompressedSize);
  });
}

void TKVRLocalCursor::EvaluateExpression(TKVRExprToken* Tokens, TKVRRowValues& RowValues, TKVRValue& Result) {
  if (!Tokens) return;
  TKVRManagerEvaluator& Evaluator = FTableManager->Evaluator();
  TKVRContextFrame Frame(Evaluator, *FTableManager->Context());
  Frame.Current().SetCurrentRowValues(&RowValues);
  Evaluator.Evaluate(Tokens);
  if (Tokens->Value()) Result.Assign(*Tokens->Value());
}

// ---- Rows and locks ----

void TKVRLocalCursor::GetCurrentRow(TKVRCursorRow& CurrentRow, bool LockIt) {
  if (LockIt) return GetCurrentRowLocked(CurrentRow);
  // Without a lock the row is the navigator's private copy from the last step: no file is read, so
  // the headers need no look (the next step looks for other sessions' changes as always).
  const bool EndsSettled = FEndsSettled;
  Bracket(KVRFunctionGetCurrentRow, [&] { ReadCurrentRow(CurrentRow); }, false);
  if (EndsSettled && !OnFilterRow()) {
    // Reading moved nothing: the ends the last step left are the navigators' still, and without a
    // row-filter event the hook would only look at them again.
    FEndsSettled = true;
  } else {
    ApplyRowFilter(fdForward);
  }
}

void TKVRLocalCursor::GetCurrentRowLocked(TKVRCursorRow& CurrentRow) {
  Bracket(KVRFunctionGetCurrentRow, [&] {
    if (FDatabaseManager->RowLockProtocol() == rpOptimistic)
      RefreshRow(CurrentRow, true, false);
    else
      LockRowForEdit(CurrentRow, false);
    if (SyncWithTable(false)) ResyncNavigator();
    const int32_t LockedRowNumber = CurrentRow.Number();
    ReadCurrentRow(CurrentRow);
    try {
      FTableManager->CheckLockVisibility(LockedRowNumber, CurrentRow.Number());
    } catch (...) {
      // The storage gave the lock of the row no longer shown back.
      ForgetEditLock(LockedRowNumber);
      throw;
    }
  });
  UpdateBoFEoF();
}

void TKVRLocalCursor::NextReading(TKVRCursorRow& Row) {
  // A row filter walks on from the row reached, and a live result computes columns as it reads
  // (its failures logged as a read's): then the read is a step of its own.
  if (FiltersRowsByEvent() || (FQueryManager != nullptr && FQueryManager->LiveResult())) {
    Next();
    GetCurrentRow(Row, false);
    return;
  }
  FReadAlongRow = &Row;
  try {
    Next();
  } catch (...) {
    FReadAlongRow = nullptr;
    throw;
  }
  // A move that never reached its read (a released cursor raises before) leaves it to a read here.
  if (std::exchange(FReadAlongRow, nullptr) != nullptr) GetCurrentRow(Row, false);
}

bool TKVRLocalCursor::EditLocked(int32_t RowNumber) const {
  return std::binary_search(FEditLocks.begin(), FEditLocks.end(), RowNumber);
}

void TKVRLocalCursor::ForgetEditLock(int32_t RowNumber) {
  auto Found = std::lower_bound(FEditLocks.begin(), FEditLocks.end(), RowNumber);
  if (Found != FEditLocks.end() && *Found == RowNumber) FEditLocks.erase(Found);
}

void TKVRLocalCursor::LockRowForEdit(TKVRCursorRow& Row, bool Keep) {
  if (RowLocks().Find(Row.Number())) return;
  FTableManager->LockAndRefresh(this, Row.Number(), Row.Version(), Row.UpdateCounter(),
                                Row.Values().Items(0)->AsInteger(), false, false, !Keep);
  if (Keep) {
    // A lock the edit took becomes the kept one.
    ForgetEditLock(Row.Number());
    RowLocks().Add(this, Row.Number(), false);
  } else {
    NoteEditLock(Row.Number());
  }
}

void TKVRLocalCursor::LockRowForUpdate(TKVRCursorRow& Row) {
  if (RowLocks().Find(Row.Number())) return;
  FTableManager->LockForChange(this, Row.Number(), Row.Version(), Row.UpdateCounter(),
                               Row.Values().Items(0)->AsInteger(), true);
  NoteEditLock(Row.Number());
}

void TKVRLocalCursor::NoteEditLock(int32_t RowNumber) {
  const auto Place = std::lower_bound(FEditLocks.begin(), FEditLocks.end(), RowNumber);
  if (Place == FEditLocks.end() || *Place != RowNumber) FEditLocks.insert(Place, RowNumber);
}

void TKVRLocalCursor::ReleaseRowLock(TKVRCursorRow& Row, bool Kept) {
  if (Kept) {
    if (!RowLocks().Find(Row.Number())) return;
    // The set forgets the row even when the storage refuses to unlock it.
    struct TForget {
      TKVRRowLocks& Locks;
      int32_t Number;
      ~TForget() { Locks.Remove(Number); }
    } Forget{RowLocks(), Row.Number()};
    FTableManager->Unlock(Row.Number());
  } else if (EditLocked(Row.Number())) {
    ForgetEditLock(Row.Number());
    FTableManager->Unlock(Row.Number());
  }
}

void TKVRLocalCursor::RefreshRow(TKVRCursorRow& RowToRefresh, bool SkipRowModifiedCheck, bool ForceRowModifiedCheck) {
  FTableManager->Refresh(RowToRefresh.Number(), RowToRefresh.Version(), RowToRefresh.UpdateCounter(),
                         RowToRefresh.Values().Items(0)->AsInteger(), SkipRowModifiedCheck, ForceRowModifiedCheck);
}

void TKVRLocalCursor::LockRow(TKVRCursorRow& RowToLock, int32_t RetryCount, int32_t WaitTime) {
  (void)RetryCount;
  (void)WaitTime;
  Logged(KVRFunctionLockRow, [&] { LockRowForEdit(RowToLock, true); });
}

void TKVRLocalCursor::UnlockRow(TKVRCursorRow& RowToUnlock) {
  Logged(KVRFunctionUnlockRow, [&] { ReleaseRowLock(RowToUnlock, true); });
}

void TKVRLocalCursor::UnlockAllRows() {
  Logged(KVRFunctionUnlockAllRows, [&] {
    std::exception_ptr First;
    int32_t Number = 0;
    while (RowLocks().FindNext(Number)) {
      // The set forgets the row even when the storage refuses to unlock it.
      try {
        FTableManager->Unlock(Number);
      } catch (...) {
        if (!First) First = std::current_exception();
      }
      RowLocks().Remove(Number);
    }
    // Edit locks are the cursor's too; UnlockAll gives them back with the rest.
    FEditLocks.clear();
    FTableManager->UnlockAll(this);
    if (First) std::rethrow_exception(First);
  });
}

// ---- Changes ----

void TKVRLocalCursor::InitializeRow(TKVRCursorRow& NewRow) {
  Logged(KVRFunctionInitializeRow, [&] {
    TKVRCursor::InitializeRow(NewRow);
    FTableManager->AssignDefaultValues(NewRow.Values());
  });
}

void TKVRLocalCursor::RaiseConstraintError() {
  throw EKVRException(KVR_ERROR_ROW_CONSTRAINED, SKVRErrorRowConstrained);
}

void TKVRLocalCursor::CheckConstraint(TKVRRowValues& RowValues) {
  if (FConstrained && !RowPassesFilters(RowValues)) RaiseConstraintError();
}

void TKVRLocalCursor::RaiseLocateError(std::u16string_view Message) {
  throw EKVRException(KVR_ERROR_LOCATE, FormatString(SKVRErrorLocate, Message));
}

void TKVRLocalCursor::StandOn(int32_t RowNumber) {
  // The stored row as the table now holds it (values completed by the table: identifiers, defaults,
  // generated values), read through the navigator.
  SyncWithTable(false);
  RetryMove([&](bool& FoundChanges) { GotoRowNumber(RowNumber, ndNone, FoundChanges); });
  FollowRowNavigator();
}

bool TKVRLocalCursor::Insert(TKVRCursorRow& NewRow) { return InsertRow(NewRow, true); }

bool TKVRLocalCursor::InsertStaying(TKVRCursorRow& NewRow) { return InsertRow(NewRow, false); }

bool TKVRLocalCursor::InsertRow(TKVRCursorRow& NewRow, bool Stand) {
  bool Result = false;
  Logged(KVRFunctionInsertRow, [&] {
    CheckReadOnly();
    CheckConstraint(NewRow.Values());
  });
  Bracket(KVRFunctionInsertRow, [&] {
    int32_t Number = 0;
    int32_t Version = 0;
    int32_t Counter = 0;
    Result = FTableManager->Insert(NewRow.Values(), Number, Version, Counter, false);
    if (!Result) return;
    FTableManager->CheckForChanges(false);
    NewRow.SetNumber(Number);
    NewRow.SetStatus(0);
    NewRow.SetVersion(Version);
    NewRow.SetUpdateCounter(Counter);
    FollowOwnRowChange(Number, 0, NewRow.Values());
    if (Stand) StandOn(Number);
  }, false);
  ApplyRowFilter(0);
  return Result;
}

bool TKVRLocalCursor::Update(TKVRCursorRow& ExistingRow) { return UpdateRow(ExistingRow, true, false); }

bool TKVRLocalCursor::UpdateAndMoveOn(TKVRCursorRow& ExistingRow, bool RowHeldSinceRead) {
  return UpdateRow(ExistingRow, false, RowHeldSinceRead);
}

bool TKVRLocalCursor::UpdateRow(TKVRCursorRow& ExistingRow, bool ReadBack, bool RowHeldSinceRead) {
  bool Result = false;
  Logged(KVRFunctionUpdateRow, [&] {
    CheckReadOnly();
    CheckConstraint(ExistingRow.Values());
  });
  Bracket(KVRFunctionUpdateRow, [&] {
    int32_t Counter = ExistingRow.UpdateCounter();
    // The check of a constrained cursor ran conditions since the row was read.
    if (RowHeldSinceRead && !FConstrained) FTableManager->SetRowHeldSinceRead(ExistingRow.Number());
    Result = FTableManager->Update(this, ExistingRow.Values(), ExistingRow.Number(), ExistingRow.Version(), Counter);
    // Only an edit lock of this cursor's is given back here (an UPDATE's walk that kept the
    // transaction's lock took none).
    if (!FEditLocks.empty() && FDatabaseManager->RowLockProtocol() == rpPessimistic)
      ReleaseRowLock(ExistingRow, false);
    if (!Result) return;
    FTableManager->CheckForChanges(false);
    ExistingRow.SetUpdateCounter(Counter);
    FollowOwnRowChange(ExistingRow.Number(), ExistingRow.Status(), ExistingRow.Values());
    SyncWithTable(false);
    // The navigator's copy still carries the old update counter: any later step onto this row reads
    // it again.
    if (ReadBack || !FStatic) ResyncNavigator();
  }, false);
  // A static cursor's walk that moves on at once left its navigators where they stood: the ends are
  // still the ones its last move settled, and its next move settles them again. A row-filter event
  // still looks at the changed row.
  if (ReadBack || !FStatic || FiltersRowsByEvent()) ApplyRowFilter(0);
  return Result;
}

bool TKVRLocalCursor::Delete(TKVRCursorRow& ExistingRow) {
  bool Result = false;
  Logged(KVRFunctionDeleteRow, [&] { CheckReadOnly(); });
  Bracket(KVRFunctionDeleteRow, [&] {
    int32_t Counter = ExistingRow.UpdateCounter();
    Result = FTableManager->Delete(this, ExistingRow.Values(), ExistingRow.Number(), ExistingRow.Version(), Counter);
    // The row's lock ends with it: a kept one, or the one its edit took.
    if (RowLocks().Find(ExistingRow.Number()))
      ReleaseRowLock(ExistingRow, true);
    else
      ReleaseRowLock(ExistingRow, false);
    if (!Result) return;
    FTableManager->CheckForChanges(false);
    ExistingRow.SetStatus(1);
    ExistingRow.SetUpdateCounter(Counter);
    FollowOwnRowChange(ExistingRow.Number(), rsDeleted, ExistingRow.Values());
    SyncWithTable(false);
    ResyncNavigator();
  }, false);
  ApplyRowFilter(0);
  return Result;
}

void TKVRLocalCursor::Cancel(TKVRCursorRow& ExistingRow) {
  Logged(KVRFunctionCancelRow, [&] {
    if (FDatabaseManager->RowLockProtocol() == rpPessimistic) ReleaseRowLock(ExistingRow, false);
    ExistingRow.Values().SetModified(false);
  });
}

void TKVRLocalCursor::Flush() {
  Logged(KVRFunctionFlushCursor, [&] { FTableManager->Flush(); });
}

void TKVRLocalCursor::Empty(bool IgnoreConstraints) {
  Logged(KVRFunctionEmptyCursor, [&] { CheckReadOnly(); });
  if (ReadsThroughViews()) {
    // Through a view only the rows the view shows go, each as a DELETE through the view would take
    // it: emptying the base table would take rows the view's conditions leave out.
    std::unique_ptr<TKVRCursorRow> Row = CreateRow(false);
    First();
    while (!EoF()) {
      GetCurrentRow(*Row, false);
      if (!Delete(*Row)) Next();
    }
    return;
  }
  Bracket(KVRFunctionEmptyCursor, [&] {
    FTableManager->Empty(IgnoreConstraints);
    FTableManager->CheckForChanges(false);
    SyncWithTable(true);
    FRowsetNavigator->ClearRow();
    // Positions on keys that are gone.
    for (const auto& Navigator : FIndexNavigators)
      if (Navigator) Navigator->ClearPosition();
  }, false);
  ApplyRowFilter(fdForward);
}

void TKVRLocalCursor::BeginUpdate() {
  CheckReadOnly();
  FTableManager->BeginBatchUpdate();
  Bracket(0, [&] { SyncWithTable(false); });
}

void TKVRLocalCursor::FlushUpdate() { FTableManager->FlushBatchUpdate(); }

void TKVRLocalCursor::EndUpdate() { FTableManager->EndBatchUpdate(); }

void TKVRLocalCursor::AbortUpdate() {
  FTableManager->AbortBatchUpdate();
  // The rows written since the last flush are gone: the navigator may stand on one of them.
  Bracket(0, [&] {
    if (SyncWithTable(false)) ResyncNavigator();
  });
}

// ---- Positioning ----

bool TKVRLocalCursor::SetToBookmark(TKVRKeyValues& BookmarkValues) {
  (void)BookmarkValues;
  ApplyRowFilter(0);
  return false;
}

void TKVRLocalCursor::SetToSequenceNumber(int32_t Value) {
  Bracket(KVRFunctionSetToSequence, [&] {
    SyncWithTable(false);
    RetryMove([&](bool& FoundChanges) { FRowsetNavigator->GotoSequenceNumber(Value, FoundChanges); });
    ResyncNavigator();
  });
  ApplyRowFilter(fdForward);
}

void TKVRLocalCursor::SetToRowValues(TKVRRowValues& Values) {
  Bracket(0, [&] {
    SyncWithTable(false);
    RetryMove([&](bool& FoundChanges) {
      FRowsetNavigator->Search(Values, 0, false, FoundChanges);
      if (!FoundChanges) GotoRowNumber(FRowsetNavigator->RowNumber(), ndNone, FoundChanges);
    });
  });
  ApplyRowFilter(fdForward);
}

bool TKVRLocalCursor::Locate(TKVRMappedCursorColumns& ColumnsToSearch, TKVRValues& ColumnValues,
                             int32_t PartialLength, bool CaseInsensitive) {
  bool Found = false;
  TKVRIndex* Index = GetIndexForColumns(ColumnsToSearch, CaseInsensitive);
  TKVRIndexNavigator* Navigator = Index ? IndexNavigator(Index->Position()) : nullptr;
  if (Navigator != nullptr) {
    Bracket(KVRFunctionLocateRow, [&] {
      SyncWithTable(false);
      RetryMove([&](bool& FoundChanges) {
        const int32_t Compared = Navigator->Search(ColumnValues, PartialLength, CaseInsensitive, FoundChanges);
        if (FoundChanges) return;
        Found = Compared == 0 && Navigator->RowNumber() > 0;
        // Not found: the cursor stands where the key would be, as after a scan that found nothing.
        if (Navigator->RowNumber() > 0) {
          GotoRowNumber(Navigator->RowNumber(), ndNone, FoundChanges);
        } else {
          FRowsetNavigator->Last(FoundChanges);
        }
      });
      Navigator->ClearPosition();
      FollowRowNavigator();
    });
  } else {
    // One bracket for the whole scan: while the session holds the read lock no other session can
    // write, so the headers are read once and not again for every row.
    Bracket(KVRFunctionLocateRow, [&] {
      SyncWithTable(false);
      // The scan steps the rowset navigator, so its end is the rowset's: an indexed cursor answers
      // QueryEoF from its index navigator, which stands still meanwhile.
      RetryMove([&](bool& FoundChanges) { FRowsetNavigator->First(FoundChanges); });
      UpdateBoFEoF();
      while (!FRowsetNavigator->EoF()) {
        if (CurrentRowMatches(ColumnsToSearch, ColumnValues, PartialLength, CaseInsensitive)) {
          Found = true;
          break;
        }
        RetryMove([&](bool& FoundChanges) { FRowsetNavigator->Next(FoundChanges); });
        UpdateBoFEoF();
      }
      FollowRowNavigator();
    });
  }
  if (!ApplyRowFilter(fdForward) || Found)
    Found = CurrentRowMatches(ColumnsToSearch, ColumnValues, PartialLength, CaseInsensitive);
  return Found;
}

bool TKVRLocalCursor::Find(TKVRKeyValues& Values, bool NearestMatch, bool CaseInsensitive) {
  (void)Values;
  (void)NearestMatch;
  (void)CaseInsensitive;
  ApplyRowFilter(0);
  return false;
}

void TKVRLocalCursor::SetRange(TKVRKeyValues& StartValues, TKVRKeyValues& EndValues) {
  (void)StartValues;
  (void)EndValues;
  ApplyRowFilter(0);
}

void TKVRLocalCursor::CancelRange() { ApplyRowFilter(0); }

void TKVRLocalCursor::SetSequenceRange(int32_t StartSeqNumber, int32_t EndSeqNumber) {
  (void)StartSeqNumber;
  (void)EndSeqNumber;
  ApplyRowFilter(0);
}

void TKVRLocalCursor::CancelSequenceRange() { ApplyRowFilter(0); }

void TKVRLocalCursor::Copy(TKVRCursor& DestinationCursor) {
  (void)DestinationCursor;
  ApplyRowFilter(0);
}

// The filter operations (kvrcursorfilter.cpp) run in the same bracket as every step.

}  // namespace kvr
