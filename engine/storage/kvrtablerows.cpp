// The table manager's row reads and lookups, computed column values and index maintenance.
#include "engine/base/kvrerror.h"
#include "engine/base/kvrwords.h"
#include "engine/values/kvrcolumns.h"
#include "engine/values/kvrexpr.h"
#include "engine/values/kvrrow.h"
#include "engine/catalog/kvrtable.h"
#include "engine/storage/kvrfinally.h"
#include "engine/storage/kvrindexkey.h"
#include "engine/storage/kvrindexnav.h"
#include "engine/storage/kvrrowfile.h"
#include "engine/storage/kvrrownav.h"
#include "engine/storage/kvrtablemgr.h"

namespace kvr {

namespace {

// Reads and finds table rows, fills computed column values before storing, and keeps the indexes
// in step with row changes. Each index number selects a slot in three parallel lists: key
// definition, navigator and key buffer. Maintenance fills the buffer from row values and hands it
// to the navigator; text indexes enter one key per word instead. Change tests compare new values
// with the row on which the shared rowset navigator stands, so it must be positioned first. Index
// definition changes work behind a backup copy of the index file, which is restored on failure or
// cancellation.
bool IsTextIndex(const TKVRIndexKeyDef& Def) { return Def.TextIndex(); }

// Whether a column computed before storing takes part in this pass: during an alteration only the
// columns new to the table, and only when its rows are rebuilt.
bool AdmittedInMaintenance(TKVRBaseTable& Table, TKVRCatalogColumn& Column) {
  // Outside an alteration there is no restriction. Within one, an old position of -1 marks a
  // column the table did not have before; the others keep the values already in their rows.
  if (!Table.Maintenance()) return true;
  return Table.AlterState().Contains(asRebuildRows) && Column.OldPosition() == -1;
}

}  // namespace

// ---- Key definitions, navigators and key buffers ----

const TKVRIndexKeyDef& TKVRTableManager::IndexKeyDef(int32_t IndexNumber) {
  // Definitions are built on first request and kept. The list holds pointers, so growing it leaves
  // references handed out earlier valid; only ForgetKeyDef and RemoveIndexNavigator destroy a
  // definition.
  const size_t Slot = static_cast<size_t>(IndexNumber);
  if (FKeyDefs.size() <= Slot) FKeyDefs.resize(Slot + 1);
  if (!FKeyDefs[Slot]) {
    TKVRCatalogIndex* Index = FTable->Indexes().GetIndex(IndexNumber);
    FKeyDefs[Slot] = std::make_unique<TKVRIndexKeyDef>(*Index, FDatabase->CharacterSet(),
                                                       Index->IndexType() == itPrimaryKey, Index->TextWordLength());
  }
  return *FKeyDefs[Slot];
}

// The catalog must already contain the index, because the list is sized to the catalog's count and
// IndexNumber must lie below it. Asking for the key definition here builds it before the navigator
// exists.
void TKVRTableManager::CreateIndexNavigator(int32_t IndexNumber) {
  FIndexNavigators.resize(static_cast<size_t>(FTable->Indexes().Count()));
  IndexKeyDef(IndexNumber);
  FIndexNavigators[static_cast<size_t>(IndexNumber)] = std::make_unique<TKVRIndexNavigator>(*FIndexManager, IndexNumber);
}

void TKVRTableManager::FreeIndexNavigator(int32_t IndexNumber) {
  if (static_cast<size_t>(IndexNumber) < FIndexNavigators.size())
    FIndexNavigators[static_cast<size_t>(IndexNumber)].reset();
}

// Takes the slot out altogether, where FreeIndexNavigator only empties it. Must run after
// RemoveIndexKeyValues, since the key buffer was built on the definition erased here.
void TKVRTableManager::RemoveIndexNavigator(int32_t IndexNumber) {
  const auto Slot = static_cast<size_t>(IndexNumber);
  if (Slot < FIndexNavigators.size()) {
    // Moving the navigator out first means it is destroyed after the list has closed up but while
    // its key definition still exists.
    std::unique_ptr<TKVRIndexNavigator> Removed = std::move(FIndexNavigators[Slot]);
    FIndexNavigators.erase(FIndexNavigators.begin() + IndexNumber);
    Removed.reset();
  }
  // The key definition goes with the last thing that refers to it.
  if (Slot < FKeyDefs.size()) FKeyDefs.erase(FKeyDefs.begin() + IndexNumber);
  // The kept column positions may include those of the removed index, and later indexes have moved
  // down. With indexes 0 to 3, removing 1 puts 2 and 3 into slots 1 and 2, so their navigators
  // must be told their new numbers.
  FIndexColumnsKnown = false;
  for (size_t I = 0; I < FIndexNavigators.size(); ++I)
    if (FIndexNavigators[I]) FIndexNavigators[I]->SetIndexNumber(static_cast<int32_t>(I));
}

void TKVRTableManager::CreateIndexKeyValues(int32_t IndexNumber) {
  FKeyValues.resize(static_cast<size_t>(FTable->Indexes().Count()));
  // The buffer keeps working with this definition, which BuildKey later reads back through
  // OwnerIndex. The definition must therefore outlive the buffer.
  const TKVRIndexKeyDef& Def = IndexKeyDef(IndexNumber);
  std::unique_ptr<TKVRIndexKeyValues> Key;
  if (IsTextIndex(Def))
    Key = std::make_unique<TKVRContainedIndexKeyValues>(FDatabase->CharacterSet(), Def);
  else
    Key = std::make_unique<TKVRIndexKeyValues>(FDatabase->CharacterSet(), Def);
  Key->SetCapacity(Def.Count());
  FKeyValues[static_cast<size_t>(IndexNumber)] = std::move(Key);
}

// Does nothing for a slot that is out of range or already empty, so cleanup paths may call it
// whether or not the buffer was ever created.
void TKVRTableManager::FreeIndexKeyValues(int32_t IndexNumber) {
  const auto Slot = static_cast<size_t>(IndexNumber);
  if (Slot >= FKeyValues.size() || !FKeyValues[Slot]) return;
  // A key buffer refers to row values it does not own.
  if (!FKeyValues[Slot]->OwnsValues()) FKeyValues[Slot]->DeleteAll();
  FKeyValues[Slot].reset();
}

void TKVRTableManager::RemoveIndexKeyValues(int32_t IndexNumber) {
  const auto Slot = static_cast<size_t>(IndexNumber);
  if (Slot >= FKeyValues.size()) return;
  // Frees through the common path first, so that referenced row values are detached before the
  // slot goes. Later slots move down by one, as they do in RemoveIndexNavigator; the two must be
  // called together to keep the lists aligned.
  FreeIndexKeyValues(IndexNumber);
  FKeyValues.erase(FKeyValues.begin() + IndexNumber);
}

// The buffer must have been made by CreateIndexKeyValues. A number past the list makes at() throw,
// and an empty slot raises ERangeError, so callers never receive a null buffer.
TKVRIndexKeyValues& TKVRTableManager::GetKeyValues(int32_t IndexNumber) const {
  TKVRIndexKeyValues* Key = FKeyValues.at(static_cast<size_t>(IndexNumber)).get();
  if (!Key) throw ERangeError();
  return *Key;
}

// ---- Rows ----

std::unique_ptr<TKVRRowsetRow> TKVRTableManager::CreateNewRow() { return FRowsetManager->CreateNewRow(); }

std::unique_ptr<TKVRRowsetRowValues> TKVRTableManager::CreateRowValues() {
  return std::make_unique<TKVRRowsetRowValues>(StorageOwner(), FDatabase->CharacterSet(), FTable->Columns(), true);
}

// Without a direction exactly one row is requested. With one, the rowset manager is given its
// largest read-ahead count, which suits sequential passes such as BuildIndex. Rows obtained here
// go back through PutRow.
TKVRRowsetRow* TKVRTableManager::GetRow(int32_t RowNumber, int32_t Direction) {
  if (Direction == ndNone) return FRowsetManager->GetRow(RowNumber, false, ndNone, 1);
  return FRowsetManager->GetRow(RowNumber, true, Direction, FRowsetManager->MaxReadAheadBufferCount());
}

void TKVRTableManager::PutRow(TKVRRowsetRow* Row) { FRowsetManager->PutRow(Row); }

// Moves the shared rowset navigator. ValueChanged, UpdateKey and UpdateWords take its row as the
// stored state, so a call between positioning and updating would make them compare with the wrong
// row.
bool TKVRTableManager::GotoRow(int32_t RowNumber) {
  bool FoundChanges = false;
  return FRowsetNavigator->GotoNumber(RowNumber, ndNone, FoundChanges);
}

bool TKVRTableManager::CopyRow(int32_t RowNumber, TKVRRowsetRow& Row) {
  // A number past the last row is an ordinary "no such row", whereas a missing row within the
  // range means the table changed underneath and raises an error.
  if (RowNumber > FRowsetManager->LastNumber()) return false;
  TKVRRowsetRow* Stored = GetRow(RowNumber, ndNone);
  if (!Stored) RaiseTableChangedError(StorageOwner().Table());
  // Set up only once the row is known to exist; it then returns the row even when Assign throws.
  TFinally Put([this, Stored] { PutRow(Stored); });
  Row.Assign(*Stored);
  return true;
}

// Returns false both when the index has no first entry and when the entry's row number lies past
// the last row; Row is left untouched in either case.
bool TKVRTableManager::GetFirstIndexRow(TKVRRowsetRow& Row, int32_t IndexNumber) {
  TKVRIndexNavigator& Nav = Navigator(IndexNumber);
  bool FoundChanges = false;
  if (!Nav.First(FoundChanges)) return false;
  return CopyRow(Nav.RowNumber(), Row);
}

bool TKVRTableManager::GetNextIndexRow(TKVRRowsetRow& Row, int32_t IndexNumber) {
  TKVRIndexNavigator& Nav = Navigator(IndexNumber);
  bool FoundChanges = false;
  if (!Nav.Next(FoundChanges)) return false;
  return CopyRow(Nav.RowNumber(), Row);
}

void TKVRTableManager::GetCurrentIndexRow(TKVRRowsetRow& Row, int32_t IndexNumber) {
  CopyRow(Navigator(IndexNumber).RowNumber(), Row);
}

// Searches with row ID 0, because the caller knows the key columns but not the row. A match during
// which changes were found counts as not found. With LoadRow false only existence is tested and
// Row stays as it was.
bool TKVRTableManager::FindRowByKey(TKVRRowsetRow& Row, TKVRRowValues& Values, int32_t IndexNumber, bool LoadRow) {
  BuildKey(Values, IndexNumber, false);
  TKVRIndexNavigator& Nav = Navigator(IndexNumber);
  bool FoundChanges = false;
  const bool Found = Nav.Search(GetKeyValues(IndexNumber), 0, false, FoundChanges) == 0 && !FoundChanges;
  if (Found && LoadRow) CopyRow(Nav.RowNumber(), Row);
  return Found;
}

// ---- Keys ----

void TKVRTableManager::BuildKey(TKVRRowValues& Values, int32_t IndexNumber, bool IncludeRowID) {
  // There is one buffer per index, so each call overwrites the previous key. The key is valid only
  // as long as the row values it refers to.
  TKVRIndexKeyValues& Key = GetKeyValues(IndexNumber);
  const TKVRIndexKeyDef& Def = Key.OwnerIndex();
  // References only: the row values stay where they are.
  Key.DeleteAll();
  for (int32_t I = 0; I < Def.Count(); ++I) Key.Add(Values.Items(Def.Columns(I).Column->Position()));
  // Value 0 of a row holds its row ID. Adding it keeps equal column values of different rows
  // apart: two rows with value 7 and IDs 12 and 15 give keys (7, 12) and (7, 15). A primary key
  // gets 0 even when the ID is asked for, so equal primary keys stay equal.
  const int32_t Type = Def.Index().IndexType();
  Key.SetRowID(IncludeRowID && (Type == itIndex || Type == itForeignKey || Type == itUniqueKey)
                   ? Values.Items(0)->AsInteger()
                   : 0);
}

// Looks at the key last placed in the buffer, so BuildKey for the same index must come first. An
// empty buffer counts as all null, while AnyKeyColumnNull answers false for it.
bool TKVRTableManager::AllKeyColumnsNull(int32_t IndexNumber) const {
  TKVRIndexKeyValues& Key = GetKeyValues(IndexNumber);
  for (int32_t I = 0; I < Key.Count(); ++I)
    if (!Key.Items(I)->IsNull()) return false;
  return true;
}

bool TKVRTableManager::AnyKeyColumnNull(int32_t IndexNumber) const {
  TKVRIndexKeyValues& Key = GetKeyValues(IndexNumber);
  for (int32_t I = 0; I < Key.Count(); ++I)
    if (Key.Items(I)->IsNull()) return true;
  return false;
}

bool TKVRTableManager::ValueChanged(TKVRRowValues& Values, int32_t Position, int32_t Collation) {
  TKVRRowValue* Value = Values.Items(Position);
  // The flag is a cheap first test, but assignment alone is no change: setting 5 over a stored 5
  // is flagged as modified, yet compares equal and yields false.
  if (!Value->Modified()) return false;
  return Value->Compare(*FRowsetNavigator->RowValues().Items(Position), 0, false, Collation) != 0;
}

bool TKVRTableManager::KeyChanged(TKVRRowValues& Values, int32_t IndexNumber) {
  const TKVRIndexKeyDef& Def = IndexKeyDef(IndexNumber);
  // Compares under the collation of the index column, not that of the table column as RowChanged
  // does. Values equal under the index's collation leave its key alone.
  for (int32_t I = 0; I < Def.Count(); ++I)
    if (ValueChanged(Values, Def.Columns(I).Column->Position(), Def.Columns(I).Collation)) return true;
  return false;
}

// Tells whether storing these values would touch an index at all. Unlike IndexColumnsAssigned it
// compares ordinary key columns with the stored row, so the navigator must stand on that row.
bool TKVRTableManager::IndexKeysChanged(TKVRRowValues& Values) {
  const int32_t Count = FTable->Indexes().Count();
  for (int32_t I = 0; I < Count; ++I) {
    // As UpdateWords sees it: an assigned text column is worked through.
    if (IndexKeyDef(I).TextIndex() ? Values.Items(TextColumnPosition(I))->Modified() : KeyChanged(Values, I))
      return true;
  }
  return false;
}

const std::vector<int32_t>& TKVRTableManager::IndexColumnPositions() {
  // The kept list holds for one column layout and one index count. A definition altered in place
  // changes neither, which is why ForgetKeyDef clears the known flag as well.
  const uint32_t Epoch = ColumnLayoutEpoch();
  const int32_t Count = FTable->Indexes().Count();
  if (FIndexColumnsKnown && FIndexColumnsEpoch == Epoch && FIndexColumnsIndexCount == Count) [[likely]]
    return FIndexColumns;
  // Out of line, so that the kept answer (asked for every updated row) stays a few instructions
  // inlined into the callers here.
  [&]() __attribute__((noinline)) {
    FIndexColumns.clear();
    for (int32_t I = 0; I < Count; ++I) {
      const TKVRIndexKeyDef& Def = IndexKeyDef(I);
      if (Def.TextIndex()) {
        // A text index depends on its first column only, the one its words are taken from. A
        // column used by several indexes appears here several times, which costs a repeated test
        // but does not alter the answer.
        FIndexColumns.push_back(TextColumnPosition(I));
        continue;
      }
      for (int32_t J = 0; J < Def.Count(); ++J) FIndexColumns.push_back(Def.Columns(J).Column->Position());
    }
    FIndexColumnFlags = 0;
    // Folds the positions into one mask for the quick test in IndexColumnsAssigned. It must be
    // rebuilt together with the list, or that test could dismiss a row whose key columns were set.
    for (const int32_t Position : FIndexColumns) FIndexColumnFlags |= TKVRRowValues::FlagBit(std::max(Position, 0));
    FIndexColumnsKnown = true;
    FIndexColumnsEpoch = Epoch;
    FIndexColumnsIndexCount = Count;
  }();
  return FIndexColumns;
}

// Call this only after the key buffer and navigator of the index are freed, since they may still
// refer to the definition. The next IndexKeyDef call builds it anew from the catalog.
void TKVRTableManager::ForgetKeyDef(int32_t IndexNumber) {
  if (static_cast<size_t>(IndexNumber) < FKeyDefs.size()) FKeyDefs[static_cast<size_t>(IndexNumber)].reset();
  FIndexColumnsKnown = false;
}

bool TKVRTableManager::IndexColumnsAssigned(TKVRRowValues& Values) {
  // Must come before the mask is read, because this call is what brings both the list and the mask
  // up to date. A common bit only suggests a hit; the loop below decides.
  const std::vector<int32_t>& Positions = IndexColumnPositions();
  // Mostly the values set are no key columns: their flags tell it without a look at each key column.
  if ((Values.FlaggedValues() & FIndexColumnFlags) == 0) return false;
  for (const int32_t Position : Positions)
    if (Values.Items(Position)->Modified()) return true;
  return false;
}

bool TKVRTableManager::RowChanged(TKVRRowValues& Values) {
  TKVRColumns& Columns = Values.Columns();
  for (int32_t I = 0; I < Values.Count(); ++I)
    if (ValueChanged(Values, I, Columns.Items(I)->Collation())) return true;
  return false;
}

// ---- Index maintenance ----

void TKVRTableManager::InsertKey(TKVRRowValues& Values, int32_t RowNumber, int32_t IndexNumber, bool LastChange) {
  // Includes the row ID so that DeleteKey, building its key the same way, finds exactly this row's
  // entry.
  BuildKey(Values, IndexNumber, true);
  Navigator(IndexNumber).Insert(GetKeyValues(IndexNumber), RowNumber, LastChange);
}

void TKVRTableManager::DeleteKey(TKVRRowValues& Values, int32_t RowNumber, int32_t IndexNumber) {
  BuildKey(Values, IndexNumber, true);
  Navigator(IndexNumber).Delete(GetKeyValues(IndexNumber), RowNumber);
}

void TKVRTableManager::UpdateKey(TKVRRowValues& Values, int32_t RowNumber, int32_t IndexNumber) {
  // An unchanged key leaves its index entry alone, even if its columns were assigned.
  if (!KeyChanged(Values, IndexNumber)) return;
  // The old key is built from the stored row and removed under the number the navigator stands on;
  // the new one is entered under RowNumber. Both use the same buffer, so the deletion must be
  // complete before InsertKey refills it.
  DeleteKey(FRowsetNavigator->RowValues(), FRowsetNavigator->RowNumber(), IndexNumber);
  InsertKey(Values, RowNumber, IndexNumber);
}

std::unique_ptr<TKVRWordList> TKVRTableManager::BuildWordList(TKVRRowValues& Values, int32_t IndexNumber) {
  TKVRCatalogIndex* Index = FTable->Indexes().GetIndex(IndexNumber);
  const std::u16string Text = Values.Items(TextColumnPosition(IndexNumber))->AsString();
  // With a filter type column, the row itself says how its text is to be split, so that column's
  // value goes along. Otherwise the index's general word splitting applies.
  if (TKVRCatalogColumn* FilterColumn = Index->TextFilterTypeColumn())
    return Index->BuildRowWordList(Text, Values.Items(FilterColumn->Position())->AsString());
  return Index->BuildWordList(Text, false);
}

int32_t TKVRTableManager::TextColumnPosition(int32_t IndexNumber) {
  return FTable->Indexes().GetIndex(IndexNumber)->IndexColumns().GetIndexColumn(0)->SourceColumn()->Position();
}

// Enters or removes one key per word, all with the same row ID: a text of three listed words gives
// three keys. Values supplies only that ID; the words come from the list, so UpdateWords can pass
// just the differing ones.
void TKVRTableManager::WordKeys(std::unique_ptr<TKVRWordList>& Words, TKVRRowValues& Values, int32_t RowNumber,
                                int32_t IndexNumber, bool Insert) {
  TKVRIndexKeyValues& Key = GetKeyValues(IndexNumber);
  TKVRIndexNavigator& Nav = Navigator(IndexNumber);
  const int32_t RowID = Values.Items(0)->AsInteger();
  for (int32_t I = 0; I < Words->NumWords(); ++I) {
    Key.SetCount(1);
    Key.Items(0)->SetAsString(Words->Words(I)->Value());
    Key.SetRowID(RowID);
    if (Insert)
      Nav.Insert(Key, RowNumber);
    else
      Nav.Delete(Key, RowNumber);
  }
}

void TKVRTableManager::InsertWords(TKVRRowValues& Values, int32_t RowNumber, int32_t IndexNumber) {
  std::unique_ptr<TKVRWordList> Words = BuildWordList(Values, IndexNumber);
  WordKeys(Words, Values, RowNumber, IndexNumber, true);
}

void TKVRTableManager::DeleteWords(TKVRRowValues& Values, int32_t RowNumber, int32_t IndexNumber) {
  std::unique_ptr<TKVRWordList> Words = BuildWordList(Values, IndexNumber);
  WordKeys(Words, Values, RowNumber, IndexNumber, false);
}

void TKVRTableManager::UpdateWords(TKVRRowValues& Values, int32_t RowNumber, int32_t IndexNumber) {
  if (!Values.Items(TextColumnPosition(IndexNumber))->Modified()) return;
  TKVRRowValues& Current = FRowsetNavigator->RowValues();
  std::unique_ptr<TKVRWordList> OldWords = BuildWordList(Current, IndexNumber);
  std::unique_ptr<TKVRWordList> NewWords = BuildWordList(Values, IndexNumber);
  // Only the differences reach the index. Going from "red blue" to "blue green" deletes the key
  // for "red" and inserts one for "green", while "blue" is not touched.
  std::unique_ptr<TKVRWordList> Vanished = OldWords->Difference(*NewWords);
  std::unique_ptr<TKVRWordList> Added = NewWords->Difference(*OldWords);
  // Vanished words are removed with the stored row's ID and added words entered with the new
  // row's, matching the values each list was built from.
  WordKeys(Vanished, Current, RowNumber, IndexNumber, false);
  WordKeys(Added, Values, RowNumber, IndexNumber, true);
}

// Builds the key just as InsertKey does, row ID included, so that it can match the stored entry.
bool TKVRTableManager::VerifyKey(TKVRRowValues& Values, int32_t ExistingNumber, int32_t IndexNumber) {
  BuildKey(Values, IndexNumber, true);
  return Navigator(IndexNumber).Verify(GetKeyValues(IndexNumber), ExistingNumber);
}

// Stops at the first word whose key fails. An exception, for example while splitting the text,
// also counts as a failed check, so the caller gets a plain answer; VerifyKey lets exceptions
// through. A text without words passes.
bool TKVRTableManager::VerifyWords(TKVRRowValues& Values, int32_t ExistingNumber, int32_t IndexNumber) {
  try {
    std::unique_ptr<TKVRWordList> Words = BuildWordList(Values, IndexNumber);
    TKVRIndexKeyValues& Key = GetKeyValues(IndexNumber);
    TKVRIndexNavigator& Nav = Navigator(IndexNumber);
    const int32_t RowID = Values.Items(0)->AsInteger();
    for (int32_t I = 0; I < Words->NumWords(); ++I) {
      Key.SetCount(1);
      Key.Items(0)->SetAsString(Words->Words(I)->Value());
      Key.SetRowID(RowID);
      if (!Nav.Verify(Key, ExistingNumber)) return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

// ---- Column values before storing ----

void TKVRTableManager::AssignIdentityValues(TKVRRowValues& Values) {
  TKVRBaseTable& T = *FTable;
  TKVRCatalogColumns& Columns = T.Columns();
  // While a cached table is being loaded, its rows already carry their identity values, and these
  // must be kept.
  if (!Columns.HasIdentityColumns() || (T.Cached() && T.LoadingCache())) return;
  TKVRSelectedColumns& Identities = Columns.IdentityColumns();
  for (int32_t I = 0; I < Identities.Count(); ++I) {
    TKVRCatalogColumn* Column = Identities.GetColumn(I);
    TKVRRowValue* Value = Values.Items(Column->Position());
    // A column whose identity is only a default keeps a value supplied by the caller. Any other
    // identity column is overwritten, even if it was given a value.
    if (Column->DefaultIdentity() && !Value->IsNull()) continue;
    if (!AdmittedInMaintenance(T, *Column)) continue;
    const int32_t Next = FRowsetManager->GetLastValue(Column->Position());
    // The number goes into the column as well as the row, so the catalog column knows the value
    // last assigned.
    Column->SetLastValue(Next);
    Value->SetAsInteger(Next);
  }
}

// Result is left untouched when there is no expression or when evaluation leaves no value. It may
// itself belong to Values, as it does for both callers here.
void TKVRTableManager::EvaluateColumn(TKVRExprToken* Tokens, TKVRRowValues& Values, TKVRValue& Result) {
  if (!Tokens) return;
  TKVRManagerEvaluator& Evaluator = FDatabase->Evaluator();
  // The frame lasts for this call only. Making Values its current row lets column references in
  // the expression read the row being stored.
  TKVRContextFrame Frame(Evaluator, *Context());
  Frame.Current().SetCurrentRowValues(&Values);
  Evaluator.Evaluate(Tokens);
  if (Tokens->Value()) Result.Assign(*Tokens->Value());
}

void TKVRTableManager::AssignGeneratedValues(TKVRRowValues& Values, bool All) {
  TKVRBaseTable& T = *FTable;
  TKVRCatalogColumns& Columns = T.Columns();
  if (!T.GeneratedEnabled() || !Columns.HasGeneratedColumns()) return;
  TKVRSelectedColumns& Generated = Columns.GeneratedColumns();
  for (int32_t I = 0; I < Generated.Count(); ++I) {
    TKVRCatalogColumn* Column = Generated.GetColumn(I);
    if (!AdmittedInMaintenance(T, *Column)) continue;
    TKVRRowValue* Value = Values.Items(Column->Position());
    // Without All, only columns flagged as modified or calling functions are worked out again; a
    // function may return something else although no column changed.
    if (!All && !Column->ReferencesFunctions() && !Value->Modified()) continue;
    // The result is written into the row at once, so an expression later in the list that refers
    // to this column sees the new value.
    if (Column->GenerateExpr()) EvaluateColumn(Column->GenerateExpr()->Tokens(), Values, *Value);
  }
}

void TKVRTableManager::AssignDefaultValues(TKVRRowValues& Values) {
  TKVRBaseTable& T = *FTable;
  TKVRCatalogColumns& Columns = T.Columns();
  // Cached tables are left out altogether, unlike identity values, which are skipped only while
  // the cache is loading.
  if (T.Cached() || !T.DefaultsEnabled() || !Columns.HasDefaultColumns()) return;
  TKVRSelectedColumns& Defaults = Columns.DefaultColumns();
  for (int32_t I = 0; I < Defaults.Count(); ++I) {
    TKVRCatalogColumn* Column = Defaults.GetColumn(I);
    if (!AdmittedInMaintenance(T, *Column)) continue;
    TKVRRowValue* Value = Values.Items(Column->Position());
    // The test is for null, not for assignment, so a null set explicitly receives the default too.
    if (Value->IsNull() && Column->DefaultExpr()) EvaluateColumn(Column->DefaultExpr()->Tokens(), Values, *Value);
  }
}

// Prepares the default expressions for the evaluator, and ResetDefaults undoes this over the same
// columns. Neither looks at whether defaults are enabled, so the pair stays balanced if that
// setting changes in between.
void TKVRTableManager::InitializeDefaults() {
  TKVRCatalogColumns& Columns = FTable->Columns();
  if (!Columns.HasDefaultColumns()) return;
  TKVRSelectedColumns& Defaults = Columns.DefaultColumns();
  for (int32_t I = 0; I < Defaults.Count(); ++I)
    if (TKVRDefaultColumnExpr* Expr = Defaults.GetColumn(I)->DefaultExpr()) FDatabase->Evaluator().Initialize(Expr->Tokens());
}

void TKVRTableManager::ResetDefaults() {
  TKVRCatalogColumns& Columns = FTable->Columns();
  if (!Columns.HasDefaultColumns()) return;
  TKVRSelectedColumns& Defaults = Columns.DefaultColumns();
  for (int32_t I = 0; I < Defaults.Count(); ++I)
    if (TKVRDefaultColumnExpr* Expr = Defaults.GetColumn(I)->DefaultExpr()) FDatabase->Evaluator().Reset(Expr->Tokens());
}

void TKVRTableManager::InitializeGenerated() {
  TKVRCatalogColumns& Columns = FTable->Columns();
  if (!Columns.HasGeneratedColumns()) return;
  TKVRSelectedColumns& Generated = Columns.GeneratedColumns();
  for (int32_t I = 0; I < Generated.Count(); ++I)
    if (TKVRGeneratedColumnExpr* Expr = Generated.GetColumn(I)->GenerateExpr())
      FDatabase->Evaluator().Initialize(Expr->Tokens());
}

void TKVRTableManager::ResetGenerated() {
  TKVRCatalogColumns& Columns = FTable->Columns();
  if (!Columns.HasGeneratedColumns()) return;
  TKVRSelectedColumns& Generated = Columns.GeneratedColumns();
  for (int32_t I = 0; I < Generated.Count(); ++I)
    if (TKVRGeneratedColumnExpr* Expr = Generated.GetColumn(I)->GenerateExpr())
      FDatabase->Evaluator().Reset(Expr->Tokens());
}

// ---- Index definition changes ----

void TKVRTableManager::CreateIndexFileBackupCopy() { FIndexManager->CreateBackupCopy(false); }

void TKVRTableManager::RestoreIndexFileBackupCopy() {
  // The order matters: the copy can be dropped only once it has been restored, and the caches are
  // reset last because they may hold contents from before the restore.
  FIndexManager->RestoreBackupCopy(false);
  FIndexManager->DropBackupCopy();
  ResetFileCaches();
}

void TKVRTableManager::DropIndexFileBackupCopy() {
  FIndexManager->DropBackupCopy();
  ResetFileCaches();
}

// Enters the keys of all rows not marked deleted, reading forward by row number. Returns false
// when the progress check asks to stop, and the callers then undo the build. An empty table
// succeeds at once.
bool TKVRTableManager::BuildIndex(int32_t IndexNumber, bool RemoveDuplicateRows) {
  const bool TextIndex = IsTextIndex(IndexKeyDef(IndexNumber));
  std::unique_ptr<TKVRRowsetRowValues> Owned = CreateRowValues();
  TKVRRowsetRowValues& Values = *Owned;
  FDatabase->StartProgress();
  TFinally End([this] { FDatabase->EndProgress(); });
  bool Continue = true;
  for (int32_t Number = 1; Continue && Number <= FRowsetManager->LastNumber(); ++Number) {
    const int32_t Last = FRowsetManager->LastNumber();
    TKVRRowsetRow* Row = GetRow(Number, ndForward);
    if (!Row) RaiseTableChangedError(StorageOwner().Table());
    // Runs at the end of each pass, on errors too. The values are detached before the row is
    // returned, so they never point at a row that has been given back.
    TFinally Put([this, Row, &Values] {
      Values.SetRow(nullptr);
      PutRow(Row);
    });
    if (Row->Status() != rsDeleted) {
      Values.SetRow(Row);
      if (TextIndex) {
        InsertWords(Values, Number, IndexNumber);
      } else {
        try {
          InsertKey(Values, Number, IndexNumber);
        } catch (const EKVRException& E) {
          // On request, this error code is taken to mean that the key already exists: the earlier
          // row stays and this one is marked deleted. The flag records that the build removed
          // rows. Other errors, and this one without the request, end the build.
          if (!RemoveDuplicateRows || E.ErrorCode() != KVR_ERROR_CORRUPT) throw;
          Row->SetStatus(rsDeleted);
          FIndexBuildDeletedRows = true;
        }
      }
    }
    // Row 50 of 200 reports 25 percent. The 64-bit product is needed because Number * 100 exceeds
    // 32 bits from row 21,474,837 on, and the lower bound of 1 prevents a division by zero.
    Continue = FDatabase->CheckProgressInterval(
        static_cast<int32_t>(static_cast<int64_t>(Number) * 100 / std::max(Last, 1)));
  }
  return Continue;
}

// Shared by failed and stopped builds. The buffer and navigator go before the file is put back,
// and the key definition goes last because they were built on it.
void TKVRTableManager::UndoIndexBuild(int32_t IndexNumber) {
  FreeIndexKeyValues(IndexNumber);
  FreeIndexNavigator(IndexNumber);
  RestoreIndexFileBackupCopy();
  // The catalog may change or drop the definition next; its key layout is worked out again on need.
  ForgetKeyDef(IndexNumber);
}

bool TKVRTableManager::CreateIndex(int32_t IndexNumber, bool CreateEmpty) {
  CreateIndexFileBackupCopy();
  bool Built = true;
  try {
    // Navigator and key buffer must exist before BuildIndex, which reaches both through InsertKey
    // or InsertWords. A failure in any of these steps restores the index file and passes the error
    // on.
    CreateIndexNavigator(IndexNumber);
    CreateIndexKeyValues(IndexNumber);
    FIndexManager->CreateIndex(IndexNumber);
    if (!CreateEmpty) Built = BuildIndex(IndexNumber, false);
  } catch (...) {
    UndoIndexBuild(IndexNumber);
    throw;
  }
  if (!Built) {
    UndoIndexBuild(IndexNumber);
    return false;
  }
  MarkFilesChanged();
  return true;
}

// First half of an alteration. On success the index has neither key buffer nor navigator until
// EndAlterIndex makes them again, and the backup copy stays for EndAlterIndex or CancelAlterIndex
// to fall back on.
void TKVRTableManager::BeginAlterIndex(int32_t IndexNumber) {
  CreateIndexFileBackupCopy();
  try {
    // When the index manager declines, the file is put back and the existing buffer and navigator
    // remain in use. No error is raised for this.
    if (!FIndexManager->AlterIndex(IndexNumber)) {
      RestoreIndexFileBackupCopy();
      return;
    }
    FreeIndexKeyValues(IndexNumber);
    FreeIndexNavigator(IndexNumber);
    MarkFilesChanged();
  } catch (...) {
    RestoreIndexFileBackupCopy();
    throw;
  }
}

bool TKVRTableManager::EndAlterIndex(int32_t IndexNumber, bool RemoveDuplicateRows) {
  bool Built = false;
  try {
    // These do nothing if BeginAlterIndex already freed them, but they may still exist if it
    // returned early. They must be gone before the definition they use is forgotten.
    FreeIndexKeyValues(IndexNumber);
    FreeIndexNavigator(IndexNumber);
    // The definition changed: its key layout is worked out again.
    ForgetKeyDef(IndexNumber);
    CreateIndexNavigator(IndexNumber);
    CreateIndexKeyValues(IndexNumber);
    Built = BuildIndex(IndexNumber, RemoveDuplicateRows);
  } catch (...) {
    // Goes back to the backup copy made by BeginAlterIndex, since this method makes none of its
    // own.
    UndoIndexBuild(IndexNumber);
    throw;
  }
  if (!Built) {
    UndoIndexBuild(IndexNumber);
    return false;
  }
  MarkFilesChanged();
  return true;
}

void TKVRTableManager::CancelAlterIndex(int32_t IndexNumber) {
  (void)IndexNumber;
  // The copy covers the index file as a whole, so the index number plays no part.
  RestoreIndexFileBackupCopy();
}

// With CreateBackup false nothing is restored on failure, so a caller dropping several indexes
// under one copy has to restore that copy itself.
bool TKVRTableManager::DropIndex(int32_t IndexNumber, bool CreateBackup) {
  if (CreateBackup) CreateIndexFileBackupCopy();
  bool Dropped = false;
  try {
    Dropped = FIndexManager->DropIndex(IndexNumber);
    if (Dropped) {
      // The key buffer goes first because RemoveIndexNavigator also erases the key definition the
      // buffer was built on. This happens only after the index manager has dropped the index, so a
      // refusal leaves all slots as they were.
      RemoveIndexKeyValues(IndexNumber);
      RemoveIndexNavigator(IndexNumber);
      MarkFilesChanged();
    }
  } catch (...) {
    if (CreateBackup) RestoreIndexFileBackupCopy();
    throw;
  }
  if (!Dropped && CreateBackup) RestoreIndexFileBackupCopy();
  return Dropped;
}

// ---- Row checks and row locks ----

int32_t TKVRTableManager::CheckRow(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter, int32_t RowID,
                                   bool SkipRowModifiedCheck, bool ForceRowModifiedCheck) {
  // Comes before the release is set up, so an exception here does not lead to an unlock. Errors
  // from the unlock itself are swallowed, as one thrown during cleanup could end the program or
  // hide the result.
  CheckForChanges(false);
  TFinally Release([this] {
    try {
      UnlockObject(ltRead);
    } catch (...) {
    }
  });
  // A number past the file stands on another row: the cached one is gone.
  if (!GotoRow(RowNumber) || FRowsetNavigator->RowNumber() != RowNumber) return 1;
  TKVRRowsetRow& Stored = FRowsetNavigator->Row();
  // Checked before status and version, so a differing row ID gives 5 even if the stored row is
  // also deleted. Code 1 means the cached row is gone, 3 that it was changed, 0 that it still
  // matches.
  if (FRowsetNavigator->RowValues().Items(0)->AsInteger() != RowID) return 5;
  if (Stored.Status() == rsDeleted || Stored.Version() != RowVersion) return 1;
  // Skipping wins over forcing. Otherwise the counters are compared if forced or if the database
  // detects row changes: a cached counter of 4 against a stored 5 then gives 3.
  if (!SkipRowModifiedCheck && (ForceRowModifiedCheck || FDatabase->DetectRowChanges()) &&
      Stored.UpdateCounter() != RowUpdateCounter)
    return 3;
  return 0;
}

// Turns the result of CheckRow into the matching error; 0 passes silently. By then CheckRow has
// already released its read lock.
void TKVRTableManager::Refresh(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter, int32_t RowID,
                               bool SkipRowModifiedCheck, bool ForceRowModifiedCheck) {
  const int32_t Result =
      CheckRow(RowNumber, RowVersion, RowUpdateCounter, RowID, SkipRowModifiedCheck, ForceRowModifiedCheck);
  if (Result == 1) RowDeletedError();
  if (Result == 3) RowModifiedError();
  if (Result == 5) RowCorruptedError();
}

}  // namespace kvr
