/*
 * Opens one engine table as a data set and adds index order, key searches, ranges and
 * master-detail links to it. Key values live in buffers laid out like records; in the dsSetKey
 * state field access is routed to the current one, so ordinary field objects fill the keys.
 * Searches and ranges turn these buffers into engine key values for the cursor, and a master
 * change takes the same path with the master's field values. The buffers last from CursorOpened to
 * CursorClosing. Index definitions are read on demand and marked stale by an opening or a property
 * change.
 */
#include "engine/components/kvrtable.h"

#include <algorithm>

#include "engine/base/kvrdbmgr.h"
#include "engine/base/kvrenv.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/components/kvrcompdatabase.h"
#include "engine/components/kvrcomperror.h"
#include "engine/components/kvrstmtdataset.h"
#include "engine/values/kvrcursor.h"
#include "engine/values/kvrcursorrow.h"
#include "engine/values/kvrindexes.h"
#include "platform/data/dberrors.h"
#include "platform/data/dbparams.h"

namespace kvr {

TKVRTable::TKVRTable(TComponent* AOwner)
    : TKVRDBDataSet(AOwner),
      FMasterLink(std::make_unique<TMasterDataLink>(this)),
      FIndexDefs(std::make_unique<TIndexDefs>(this)) {
  // FMasterParked silences both handlers while SaveFilterState and RestoreFilterState rewire the
  // link, so detaching or reattaching the master neither applies nor cancels a range.
  FMasterLink->OnMasterChange = [this](TMasterDataLink&) {
    if (!FMasterParked) MasterChanged();
  };
  FMasterLink->OnMasterDisable = [this](TMasterDataLink&) {
    if (!FMasterParked) MasterDisabled();
  };
}

TKVRTable::~TKVRTable() {
  try {
    // Closed here and not left to a base destructor, from which virtual calls would no longer
    // reach this class's overrides such as CursorClosing.
    Close();
  } catch (...) {
    // Destruction never raises; a failing close leaves nothing to report to.
  }
}

void TKVRTable::SetTableName(std::u16string_view Value) {
  if (Value == FTableName) return;
  if (Active()) DatabaseError(SDataSetOpen, this);
  FTableName = Value;
  // The event passes through this class's DataEvent, which marks the index definitions stale, so
  // their next use reads those of the new table.
  DataEvent(dePropertyChange, 0);
}

void TKVRTable::SetExclusive(bool Value) {
  if (Value == FExclusive) return;
  if (Active()) DatabaseError(SDataSetOpen, this);
  FExclusive = Value;
}


// The first dot separates the parts: "Sales.Orders" gives "Sales" here and "Orders" from
// TablePart, "A.B.C" gives "A" and "B.C", and a plain "Orders" has an empty schema.
std::u16string_view TKVRTable::SchemaPart(std::u16string_view Name) {
  size_t Dot = Name.find(u'.');
  return Dot == std::u16string_view::npos ? std::u16string_view() : Name.substr(0, Dot);
}

std::u16string_view TKVRTable::TablePart(std::u16string_view Name) {
  size_t Dot = Name.find(u'.');
  return Dot == std::u16string_view::npos ? Name : Name.substr(Dot + 1);
}

// An existing handle is left to the base, a definition read opens the table read-only and shared,
// and a normal opening uses the component's own settings and then selects the index. Code that
// only wants definitions must set FDefinitionCursor around the call.
std::unique_ptr<TKVRCursor> TKVRTable::CreateHandle() {
  if (UseExistingHandle()) return TKVRDBDataSet::CreateHandle();
  if (FTableName.empty()) DatabaseError(SKVRMissingTableName, this);
  if (FDefinitionCursor)
    return CallEngine(this, [this] {
      return std::unique_ptr<TKVRCursor>(
          DBHandle()->OpenTable(SchemaPart(FTableName), TablePart(FTableName), true, false));
    });
  // Definitions kept from an earlier opening may no longer match the table, so a field-list index
  // is looked up in a fresh reading.
  FIndexDefs->SetUpdated(false);
  // Resolved before the table opens: field names need the definitions, read through a cursor of
  // their own, which an exclusive opening would refuse.
  const std::u16string Index = ResolveIndexName(FIndexName, FFieldsIndex);
  return CallEngine(this, [&] {
    std::unique_ptr<TKVRCursor> Cursor(
        DBHandle()->OpenTable(SchemaPart(FTableName), TablePart(FTableName), ReadOnly(), FExclusive));
    if (!Index.empty()) Cursor->SetActiveIndexName(Index);
    return Cursor;
  });
}

// With FieldsIndex set, a list such as "Country;City" is matched against the index definitions;
// otherwise the value already is the name. An empty value stays empty either way.
std::u16string TKVRTable::ResolveIndexName(std::u16string_view Value, bool FieldsIndex) {
  if (!FieldsIndex || Value.empty()) return std::u16string(Value);
  FIndexDefs->Update();
  return FIndexDefs->FindIndexForFields(Value)->Name();
}

// On an open table the order matters: resolve the name before the cursor is touched, place the
// cursor on the current record, drop the range, whose keys follow the old index's columns, and
// only then switch. The properties are stored last, after the cursor has taken the index.
void TKVRTable::SetIndex(std::u16string_view Value, bool FieldsIndex) {
  if (Active()) CheckBrowseMode();
  if (Value == FIndexName && FieldsIndex == FFieldsIndex) return;
  if (Active()) {
    const std::u16string Index = ResolveIndexName(Value, FieldsIndex);
    UpdateCursorPos();
    ResetCursorRange();
    CallEngine(this, [&] { Handle()->SetActiveIndexName(Index); });
    // The base closes the table when the buffers cannot be made again.
    ResetRecordBuffers();
    // The rebuilt key buffers are blank, so the master's values are entered again, now against the
    // new index's columns.
    if (MasterLinked()) {
      FillMasterRange();
      try {
        SetCursorRange();
      } catch (const EKVRAbortException&) {
        // As ApplyRange: an abort leaves the table unranged.
      }
    }
  }
  FIndexName = Value;
  FFieldsIndex = FieldsIndex;
  if (Active()) Resync({});
}

// ---- Definitions ----

void TKVRTable::InternalInitFieldDefs() {
  // Reading the definitions from the table is no change of them.
  const bool Refilling = FRefillingDefs;
  // The earlier value is put back instead of false, because UpdateIndexDefs can reach this with
  // the flag already set and still needs it afterwards.
  FRefillingDefs = true;
  if (Handle() != nullptr) {
    try {
      TKVRDBDataSet::InternalInitFieldDefs();
    } catch (...) {
      FRefillingDefs = Refilling;
      throw;
    }
    FRefillingDefs = Refilling;
    return;
  }
  // While FDefinitionCursor is set, CreateHandle opens a shared read-only cursor. SetDBFlag
  // answers the flag's earlier state, and putting that back keeps a flag which an outer call had
  // taken.
  const bool Held = SetDBFlag(dbfFieldList, true);
  FDefinitionCursor = true;
  try {
    TKVRDBDataSet::InternalInitFieldDefs();
  } catch (...) {
    FDefinitionCursor = false;
    FRefillingDefs = Refilling;
    SetDBFlag(dbfFieldList, Held);
    throw;
  }
  FDefinitionCursor = false;
  FRefillingDefs = Refilling;
  SetDBFlag(dbfFieldList, Held);
}

// Rebuilds the definitions from the engine's indexes, through the open cursor or a temporary one.
// Updated is set only after everything was read, so a failed reading is tried again at the next
// use.
void TKVRTable::UpdateIndexDefs() {
  if (FIndexDefs->Updated()) return;
  const bool Held = SetDBFlag(dbfIndexList, true);
  std::unique_ptr<TKVRCursor> Temporary;
  const bool Refilling = FRefillingDefs;
  FRefillingDefs = true;
  try {
    FieldDefs().Update();
    TKVRCursor* Cursor = Handle();
    if (Cursor == nullptr) {
      FDefinitionCursor = true;
      try {
        Temporary = CreateHandle();
      } catch (...) {
        FDefinitionCursor = false;
        throw;
      }
      FDefinitionCursor = false;
      Cursor = Temporary.get();
    }
    FIndexDefs->BeginUpdate();
    try {
      FIndexDefs->Clear();
      CallEngine(this, [&] {
        TKVRCursorIndexes& Indexes = Cursor->Indexes();
        for (int32_t I = 0; I < Indexes.Count(); ++I) {
          TKVRIndex& Index = *Indexes.Items(I);
          // Text indexes get no definition, so GetIndexNames does not list them and a field list
          // cannot resolve to one.
          if (Index.IndexType() == itTextIndex) continue;
          std::u16string Fields, DescFields, CaseInsFields;
          bool Hidden = Index.IndexColumns().Count() == 0;
          for (int32_t C = 0; C < Index.IndexColumns().Count() && !Hidden; ++C) {
            TKVRIndexColumn& Column = *Index.IndexColumns().Items(C);
            TKVRColumn* Source = Column.SourceColumn();
            // An index over the row identity or a hidden column is none the caller can use.
            if (Source == nullptr || Source->Hidden()) {
              Hidden = true;
              break;
            }
            // The lists follow column order: an index on Name descending, then City, gives Fields
            // "Name;City" and DescFields "Name". CaseInsFields names just the columns whose
            // collation ignores case.
            const auto Append = [&](std::u16string& List) {
              if (!List.empty()) List += u';';
              List += Source->Name();
            };
            Append(Fields);
            if (Column.Descending()) Append(DescFields);
            if (CollationOptionSet(Column.Collation(), CollationIgnoreCase)) Append(CaseInsFields);
          }
          if (Hidden) continue;
          TIndexOptions Options;
          if (Index.IndexType() == itPrimaryKey) Options.Include(ixPrimary);
          if (Index.IndexType() == itUniqueKey) Options.Include(ixUnique);
          TIndexDef* Def = FIndexDefs->Add(Index.Name(), Fields, Options);
          Def->SetDescFields(DescFields);
          Def->SetCaseInsFields(CaseInsFields);
        }
      });
    } catch (...) {
      FIndexDefs->EndUpdate();
      throw;
    }
    FIndexDefs->EndUpdate();
    FIndexDefs->SetUpdated(true);
  } catch (...) {
    FRefillingDefs = Refilling;
    // Captured before the cleanup, which can raise an exception of its own. The temporary cursor
    // goes before the flag is given back, as it was opened under that flag.
    std::exception_ptr Failure = std::current_exception();
    Temporary.reset();
    try {
      SetDBFlag(dbfIndexList, Held);
    } catch (...) {
      // The reading's own failure is the one to report.
    }
    std::rethrow_exception(Failure);
  }
  FRefillingDefs = Refilling;
  Temporary.reset();
  SetDBFlag(dbfIndexList, Held);
}

// FRefillingDefs keeps definitions read from the table itself from setting FStoreDefs; other
// changes set it.
void TKVRTable::DefChanged(TObject* Sender) {
  TKVRDBDataSet::DefChanged(Sender);
  if (!FRefillingDefs) FStoreDefs = true;
}

void TKVRTable::DataEvent(TDataEvent Event, intptr_t Info) {
  // Marked stale before the base passes the event on, so a listener that asks for the indexes gets
  // a fresh reading.
  if (Event == dePropertyChange) FIndexDefs->SetUpdated(false);
  TKVRDBDataSet::DataEvent(Event, Info);
}

void TKVRTable::GetIndexNames(std::vector<std::u16string>& List) {
  FIndexDefs->Update();
  List.clear();
  for (int32_t I = 0; I < FIndexDefs->Count(); ++I) List.push_back(FIndexDefs->Items(I)->Name());
}

// Looks up the index by name or by field list. With no index set it falls back to the primary key,
// and to null when the table has none.
TIndexDef* TKVRTable::IndexDefInUse() {
  FIndexDefs->Update();
  if (!FIndexName.empty()) {
    // The qualified call reaches the base collection's Find, which TIndexDefs hides with its own;
    // hence the cast.
    if (!FFieldsIndex) return static_cast<TIndexDef*>(FIndexDefs->TDefCollection::Find(FIndexName));
    return FIndexDefs->GetIndexForFields(FIndexName, false);
  }
  for (int32_t I = 0; I < FIndexDefs->Count(); ++I)
    if (FIndexDefs->Items(I)->Options().Contains(ixPrimary)) return FIndexDefs->Items(I);
  return nullptr;
}

int32_t TKVRTable::PhysicalRecordCount() {
  CheckActive();
  return Handle() != nullptr ? CallEngine(this, [this] { return Handle()->TotalRowCount(); }) : 0;
}

bool TKVRTable::Ranged() { return Active() && Handle() != nullptr && Handle()->RangeInEffect(); }

}  // namespace kvr

namespace kvr {

// ---- Key buffers ----

void TKVRTable::CursorOpened() {
  // The base comes first because the column count is read from its handle. FillMasterRange writes
  // through the key buffers, so they must exist before it runs.
  TKVRDBDataSet::CursorOpened();
  ReadIndexFieldCount();
  AllocateKeyBuffers();
  // Still opening: the first fetch comes after, within the range.
  if (MasterLinked()) {
    FillMasterRange();
    try {
      SetCursorRange();
    } catch (const EKVRAbortException&) {
      // As ApplyRange: an abort leaves the table unranged.
    }
  }
}

// Key buffers are given back before the base does its own closing work, the reverse of the order
// in CursorOpened.
void TKVRTable::CursorClosing() {
  FreeKeyBuffers();
  FIndexFieldCount = 0;
  TKVRDBDataSet::CursorClosing();
}

// Key buffers depend on the record layout and the active index, so they are dropped before the
// base remakes its buffers and come back blank. Keys and ranges entered earlier are lost; SetIndex
// refills the master's.
void TKVRTable::ResetRecordBuffers() {
  FreeKeyBuffers();
  TKVRDBDataSet::ResetRecordBuffers();
  ReadIndexFieldCount();
  AllocateKeyBuffers();
}

// The count stays 0 without a cursor or when the active index position is outside the list, such
// as a negative one. SetKeyFields then raises, and IndexFields accepts no position.
void TKVRTable::ReadIndexFieldCount() {
  FIndexFieldCount = 0;
  TKVRCursor* Cursor = Handle();
  if (Cursor == nullptr) return;
  const int32_t Active = Cursor->ActiveIndex();
  if (Active >= 0 && Active < Cursor->Indexes().Count())
    FIndexFieldCount = Cursor->Indexes().Items(Active)->IndexColumns().Count();
}

// Each buffer is as large as a record with its calculated fields, so field objects can address it
// like a row. The size kiSave + 1 relies on kiSave being the highest key index. FKeyBuffer points
// into the vector, so resizing it later would leave that pointer dangling.
void TKVRTable::AllocateKeyBuffers() {
  const size_t Size = static_cast<size_t>(GetRecordSize() + CalcFieldsSize());
  FKeyBuffers.resize(kiSave + 1);
  for (TKVRKeyBuffer& Key : FKeyBuffers) {
    Key.Store.assign(Size, std::byte{0});
    RecordBufferAllocated(Key.Buffer());
    ClearKeyBuffer(Key);
  }
  FKeyBuffer = &FKeyBuffers[kiLookup];
}

// RecordBufferFreeing must see each buffer while its memory still exists. With no buffers
// allocated the loop does nothing, so a repeated call does no harm.
void TKVRTable::FreeKeyBuffers() {
  for (TKVRKeyBuffer& Key : FKeyBuffers) RecordBufferFreeing(Key.Buffer());
  FKeyBuffers.clear();
  FKeyBuffer = nullptr;
}

void TKVRTable::ClearKeyBuffer(TKVRKeyBuffer& Key) {
  Key.Modified = false;
  Key.FieldCount = 0;
  if (TKVRCursorRow* Row = BufferRow(Key.Buffer())) Row->Initialize();
}

void TKVRTable::CopyKeyBuffer(TKVRKeyBuffer& From, TKVRKeyBuffer& To) {
  To.Modified = From.Modified;
  To.FieldCount = From.FieldCount;
  TKVRCursorRow* Source = BufferRow(From.Buffer());
  TKVRCursorRow* Target = BufferRow(To.Buffer());
  if (Source != nullptr && Target != nullptr) CallEngine(this, [&] { Target->Assign(*Source); });
}

// The field count takes part because it decides how much of the key is used: equal values with
// counts 1 and 2 are different keys.
bool TKVRTable::KeysEqual(TKVRKeyBuffer& A, TKVRKeyBuffer& B) {
  TKVRCursorRow* RowA = BufferRow(A.Buffer());
  TKVRCursorRow* RowB = BufferRow(B.Buffer());
  return A.Modified == B.Modified && A.FieldCount == B.FieldCount && RowA != nullptr && RowB != nullptr &&
         CallEngine(this, [&] { return RowA->Compare(*RowB); });
}

// Key entry rests on this: in dsSetKey a field reads and writes the buffer FKeyBuffer points to
// and leaves the current record alone.
TRecordBuffer TKVRTable::GetActiveRecordBuffer() const {
  if (State() == dsSetKey) return FKeyBuffer != nullptr ? FKeyBuffer->Buffer() : nullptr;
  return TKVRDBDataSet::GetActiveRecordBuffer();
}

// ---- Key entry ----

TField* TKVRTable::IndexFields(int32_t Index) const {
  // Positions count from 0 within the active index: with an index on Country;City, position 1 is
  // the field City.
  if (Index < 0 || Index >= FIndexFieldCount) DatabaseError(SKVRFieldIndexOutOfRange, this);
  TKVRCursor* Cursor = Handle();
  TKVRColumn* Column =
      Cursor->Indexes().Items(Cursor->ActiveIndex())->IndexColumns().Items(Index)->SourceColumn();
  // An index column without a source column is looked up as __RowID, and raises when the data set
  // has no such field.
  const std::u16string Name = Column != nullptr ? Column->Name() : std::u16string(u"__RowID");
  TField* Field = FindField(Name);
  if (Field == nullptr) DatabaseErrorFmt(SKVRIndexFieldMissing, Name, this);
  return Field;
}

void TKVRTable::SetIndexFields(int32_t Index, const TField& Value) { IndexFields(Index)->SetAsVariant(Value.AsVariant()); }

// Field objects are compared, not names, so a field of another data set that happens to share the
// name does not count.
bool TKVRTable::GetIsIndexField(const TField& Field) const {
  TKVRCursor* Cursor = Handle();
  if (Cursor == nullptr || FIndexFieldCount == 0 || Field.FieldKind() != fkData) return false;
  const TKVRIndexColumns& Columns = Cursor->Indexes().Items(Cursor->ActiveIndex())->IndexColumns();
  for (int32_t I = 0; I < Columns.Count(); ++I) {
    const TKVRColumn* Column = Columns.Items(I)->SourceColumn();
    if (Column != nullptr && FindField(Column->Name()) == &Field) return true;
  }
  return false;
}

// The count is that of the key buffer being edited, so it can be read and set only during key
// entry; PopulatedKey later hands it to the engine.
int32_t TKVRTable::KeyFieldCount() const {
  if (State() != dsSetKey) DatabaseError(SNotEditing, this);
  return FKeyBuffer->FieldCount;
}

void TKVRTable::SetKeyFieldCount(int32_t Value) {
  if (State() != dsSetKey) DatabaseError(SNotEditing, this);
  FKeyBuffer->FieldCount = Value;
}

// The copy in kiSave is taken before any clearing, so Cancel can bring the earlier key back.
// SetModified carries the buffer's own flag over, because Post writes the data set's flag back
// into the buffer.
void TKVRTable::StartKeyEdit(TKVRKeyIndex Which, bool Clear) {
  CheckBrowseMode();
  FKeyBuffer = &FKeyBuffers[Which];
  CopyKeyBuffer(*FKeyBuffer, FKeyBuffers[kiSave]);
  if (Clear) ClearKeyBuffer(*FKeyBuffer);
  SetState(dsSetKey);
  SetModified(FKeyBuffer->Modified);
  DataEvent(deDataSetChange, 0);
}

// During key entry nothing is written to the table; the edit flag is kept and browsing resumes.
// The event goes out before Modified is read, so changes made in response to it still count.
void TKVRTable::Post() {
  if (State() != dsSetKey) return TKVRDBDataSet::Post();
  DataEvent(deCheckBrowseMode, 0);
  FKeyBuffer->Modified = Modified();
  SetState(dsBrowse);
  DataEvent(deDataSetChange, 0);
}

void TKVRTable::Cancel() {
  if (State() != dsSetKey) return TKVRDBDataSet::Cancel();
  CopyKeyBuffer(FKeyBuffers[kiSave], *FKeyBuffer);
  SetState(dsBrowse);
  DataEvent(deDataSetChange, 0);
}

// Points field access at one key buffer while Call runs, then restores the state and the former
// buffer, also after an exception. Call must not rebuild the key buffers, since both pointers
// refer into FKeyBuffers.
template <class F>
void TKVRTable::InKeyEntry(TKVRKeyIndex Which, F&& Call) {
  TKVRKeyBuffer* Edited = FKeyBuffer;
  FKeyBuffer = &FKeyBuffers[Which];
  const TDataSetState Saved = SetTempState(dsSetKey);
  try {
    Call(*FKeyBuffer);
  } catch (...) {
    RestoreState(Saved);
    FKeyBuffer = Edited;
    throw;
  }
  RestoreState(Saved);
  FKeyBuffer = Edited;
}

// Values go to the index fields by position. With an index on Country;City, the single value "NL"
// fills Country and gives a FieldCount of 1, so the engine is asked for a one-column key.
void TKVRTable::SetKeyFields(TKVRKeyIndex Which, const std::vector<Variant>& Values) {
  if (FIndexFieldCount == 0) DatabaseError(SKVRNoIndexActive, this);
  InKeyEntry(Which, [&](TKVRKeyBuffer& Key) {
    ClearKeyBuffer(Key);
    const int32_t Count = std::min(static_cast<int32_t>(Values.size()), FIndexFieldCount);
    for (int32_t I = 0; I < Count; ++I) IndexFields(I)->SetAsVariant(Values[static_cast<size_t>(I)]);
    Key.FieldCount = static_cast<int32_t>(Values.size());
    Key.Modified = Modified();
  });
}

bool TKVRTable::FindKey(const std::vector<Variant>& KeyValues) {
  CheckBrowseMode();
  SetKeyFields(kiLookup, KeyValues);
  return GotoKey();
}

void TKVRTable::FindNearest(const std::vector<Variant>& KeyValues) {
  CheckBrowseMode();
  SetKeyFields(kiLookup, KeyValues);
  GotoNearest();
}

// ---- Searches and ranges ----

TKVRKeyValues& TKVRTable::PopulatedKey(TKVRKeyBuffer& Key) {
  // A FieldCount of 0 goes to the engine as -1, while a count of 2 goes as 2. The answered values
  // belong to the buffer's row, so they must not be used after the buffers are freed.
  TKVRCursorRow* Row = BufferRow(Key.Buffer());
  CallEngine(this, [&] { Handle()->PopulateKey(*Row, Key.FieldCount == 0 ? -1 : Key.FieldCount); });
  return Row->KeyValues();
}

// This moves only the cursor; the callers resync to bring the record buffers to the row found. An
// abort by the engine counts as not found, other failures are raised as component errors.
bool TKVRTable::GotoKeyBuffer(bool Nearest) {
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  CursorPosChanged();
  TKVRKeyValues& Key = PopulatedKey(FKeyBuffers[kiLookup]);
  try {
    return Handle()->Find(Key, Nearest, false);
  } catch (const EKVRAbortException&) {
    return false;
  } catch (...) {
    RaiseComponentError(this);
  }
}

// After a miss the record buffers are not resynced and AfterScroll does not run, although
// BeforeScroll already has.
bool TKVRTable::GotoKey() {
  if (!GotoKeyBuffer(false)) return false;
  Resync({rmExact, rmCenter});
  if (AfterScroll) AfterScroll(*this);
  return true;
}

// The answer is ignored because a near row will do, so the buffers are resynced in either case,
// and without rmExact.
void TKVRTable::GotoNearest() {
  GotoKeyBuffer(true);
  Resync({rmCenter});
  if (AfterScroll) AfterScroll(*this);
}

// Answers whether the engine's range was changed. The kiCurRange buffers hold the range last
// applied, so an identical request makes no engine call; they are updated only after SetRange
// succeeded, so a failed attempt is not taken for an applied one.
bool TKVRTable::SetCursorRange() {
  if (KeysEqual(FKeyBuffers[kiRangeStart], FKeyBuffers[kiCurRangeStart]) &&
      KeysEqual(FKeyBuffers[kiRangeEnd], FKeyBuffers[kiCurRangeEnd]))
    return false;
  TKVRKeyValues& Start = PopulatedKey(FKeyBuffers[kiRangeStart]);
  TKVRKeyValues& End = PopulatedKey(FKeyBuffers[kiRangeEnd]);
  CallEngine(this, [&] { Handle()->SetRange(Start, End); });
  CopyKeyBuffer(FKeyBuffers[kiRangeStart], FKeyBuffers[kiCurRangeStart]);
  CopyKeyBuffer(FKeyBuffers[kiRangeEnd], FKeyBuffers[kiCurRangeEnd]);
  return true;
}

bool TKVRTable::ResetCursorRange() {
  if (!Handle()->RangeInEffect()) return false;
  try {
    Handle()->CancelRange();
  } catch (const EKVRAbortException&) {
    // A refused cancel leaves the range as the cursor has it.
  } catch (...) {
    RaiseComponentError(this);
  }
  // With the applied copies blank, a later SetCursorRange sees a difference and sets the same
  // range again.
  ClearKeyBuffer(FKeyBuffers[kiCurRangeStart]);
  ClearKeyBuffer(FKeyBuffers[kiCurRangeEnd]);
  return true;
}

// Each end keeps its own field count: {10} with {10, 5} enters one column for the start and two
// for the end. The cursor is not touched until ApplyRange.
void TKVRTable::SetRange(const std::vector<Variant>& StartValues, const std::vector<Variant>& EndValues) {
  CheckBrowseMode();
  SetKeyFields(kiRangeStart, StartValues);
  SetKeyFields(kiRangeEnd, EndValues);
  ApplyRange();
}

void TKVRTable::ApplyRange() {
  CheckBrowseMode();
  try {
    // An unchanged range keeps the current row; only a newly set one moves to the first row.
    if (SetCursorRange()) First();
  } catch (const EKVRAbortException&) {
    // An abort leaves the rows as they were.
  }
}

void TKVRTable::CancelRange() {
  CheckBrowseMode();
  // The cursor is placed on the current record while the range still holds, so the resync can
  // start from that record among all rows.
  UpdateCursorPos();
  if (ResetCursorRange()) Resync({});
}

// Both components must name the same database and table, ignoring case, because the row's values
// are handed straight to this cursor. The other table needs a current row; if it is empty, the
// error names that table.
void TKVRTable::GotoCurrent(TKVRTable& Table) {
  CheckBrowseMode();
  Table.CheckBrowseMode();
  if (!SameTextNoLocale(DatabaseName(), Table.DatabaseName()) || !SameTextNoLocale(FTableName, Table.TableName()))
    DatabaseError(SKVRTableMismatch, this);
  Table.UpdateCursorPos();
  TKVRCursorRow* Row = Table.BufferRow(Table.ActiveBuffer());
  if (Row == nullptr || Table.IsEmpty()) DatabaseError(SDataSetEmpty, &Table);
  if (BeforeScroll) BeforeScroll(*this);
  CursorPosChanged();
  CallEngine(this, [&] { Handle()->SetToRowValues(Row->Values()); });
  Resync({rmExact, rmCenter});
  if (AfterScroll) AfterScroll(*this);
}

// ---- Master and detail ----

void TKVRTable::GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields) {
  MasterFields.clear();
  DetailFields.clear();
  TDataSource* Source = MasterSource();
  // The class name is needed here because the parameter MasterFields hides the method of the same
  // name.
  if (Source == nullptr || Source->DataSet() == nullptr || TKVRTable::MasterFields().empty()) return;
  Source->DataSet()->GetFieldList(MasterFields, TKVRTable::MasterFields());
  if (TIndexDef* Index = IndexDefInUse()) GetFieldList(DetailFields, Index->Fields());
}

// When the master moves to a record with the same link values, SetCursorRange finds no difference
// and the detail keeps its row.
void TKVRTable::MasterChanged() {
  CheckBrowseMode();
  FillMasterRange();
  ApplyRange();
}

// Both ends get the same values, so the range holds the rows whose leading index columns equal the
// master's. Linked on CustomerNo with the master at 42, both ends hold 42 with a field count of 1,
// and a second index column such as OrderNo stays open.
void TKVRTable::FillMasterRange() {
  const std::vector<TField*>& Fields = FMasterLink->Fields();
  InKeyEntry(kiRangeStart, [&](TKVRKeyBuffer& Start) {
    ClearKeyBuffer(Start);
    for (size_t I = 0; I < Fields.size(); ++I)
      IndexFields(static_cast<int32_t>(I))->SetAsVariant(Fields[I]->AsVariant());
  });
  TKVRKeyBuffer& Start = FKeyBuffers[kiRangeStart];
  Start.Modified = true;
  Start.FieldCount = static_cast<int32_t>(Fields.size());
  CopyKeyBuffer(Start, FKeyBuffers[kiRangeEnd]);
}

void TKVRTable::MasterDisabled() {
  try {
    CancelRange();
  } catch (...) {
    // The master is going away; a detail that cannot drop its range keeps it.
  }
}

void TKVRTable::DoOnNewRecord() {
  // The link values are set before the base's new-record work, so the record already belongs to
  // the current master when that runs.
  if (MasterLinked()) {
    const std::vector<TField*>& Fields = FMasterLink->Fields();
    for (size_t I = 0; I < Fields.size(); ++I)
      IndexFields(static_cast<int32_t>(I))->SetAsVariant(Fields[I]->AsVariant());
  }
  TKVRDBDataSet::DoOnNewRecord();
}

// ---- Writes, transfer and events ----

template <class F>
void TKVRTable::WithSessionEvents(bool Always, F&& Call) {
  // The route lives until this function ends and so spans Call; without a session handle, Call
  // runs unrouted. Always installs all three handlers even with no event assigned, and the Do
  // methods test the event at each call, so one assigned during an import is still served.
  TKVRDatabase* Borrowed = Database();
  if (Borrowed == nullptr || Borrowed->Session() == nullptr || Borrowed->Session()->Handle() == nullptr)
    return Call();
  TKVRSessionEventRoute::THandlers Handlers;
  if (Always || OnProgress)
    Handlers.Progress = [this](int32_t PercentDone, bool& Continue) { DoProgress(PercentDone, Continue); };
  if (Always || OnStatusMessage) Handlers.StatusMessage = [this](const std::u16string& Text) { DoStatusMessage(Text); };
  if (Always || OnLogMessage) Handlers.LogMessage = [this](const std::u16string& Text) { DoLogMessage(Text); };
  TKVRSessionEventRoute Route(*Borrowed->Session()->Handle(), nullptr, std::move(Handlers));
  Call();
}

// A read-only cursor answers true, so an edit gets as far as InternalEdit, which has the engine
// raise its own read-only error.
bool TKVRTable::GetCanModify() const {
  return (Handle() != nullptr && Handle()->ReadOnly()) || TKVRDBDataSet::GetCanModify();
}

void TKVRTable::InternalEdit() {
  if (Handle()->ReadOnly()) CallEngine(this, [this] { Handle()->ReadOnlyError(); });
  TKVRDBDataSet::InternalEdit();
}

void TKVRTable::InternalPost() {
  WithSessionEvents(false, [this] { TKVRDBDataSet::InternalPost(); });
}

void TKVRTable::InternalDelete() {
  WithSessionEvents(false, [this] { TKVRDBDataSet::InternalDelete(); });
}

void TKVRTable::Import(const TKVRTextFileOptions& Options) {
  CheckActive();
  WithSessionEvents(true, [&] { TKVRDBDataSet::Import(Options); });
}

void TKVRTable::Export(const TKVRTextFileOptions& Options) {
  CheckActive();
  WithSessionEvents(true, [&] { TKVRDBDataSet::Export(Options); });
}

void TKVRTable::DoProgress(int32_t PercentDone, bool& Continue) {
  if (OnProgress) OnProgress(this, PercentDone, Continue);
}

void TKVRTable::DoStatusMessage(const std::u16string& StatusMessage) {
  if (OnStatusMessage) OnStatusMessage(this, StatusMessage);
}

void TKVRTable::DoLogMessage(const std::u16string& LogMessage) {
  if (OnLogMessage) OnLogMessage(this, LogMessage);
}

// ---- Cached updates ----

void TKVRTable::SaveFilterState() {
  TKVRDBDataSet::SaveFilterState();
  FSaveMasterFields = FMasterLink->FieldNames();
  FSaveMasterSource = FMasterLink->DataSource();
  // Without this, detaching the source could run MasterDisabled and cancel the range before the
  // keys are saved.
  FMasterParked = true;
  try {
    FMasterLink->SetMasterSource(nullptr);
  } catch (...) {
    FMasterParked = false;
    throw;
  }
  FMasterParked = false;
  // One entry for each key buffer in the same order, since RestoreFilterState matches them by
  // position.
  FSaveKeyBuffers.assign(FKeyBuffers.size(), TSavedKey{});
  for (size_t K = 0; K < FKeyBuffers.size(); ++K) {
    TKVRKeyBuffer& Key = FKeyBuffers[K];
    TSavedKey& Saved = FSaveKeyBuffers[K];
    Saved.Modified = Key.Modified;
    Saved.FieldCount = Key.FieldCount;
    // Kept as values: the buffers are made again for the cache's cursor.
    InKeyEntry(static_cast<TKVRKeyIndex>(K), [&](TKVRKeyBuffer&) {
      for (int32_t I = 0; I < FIndexFieldCount; ++I) {
        TField* Field = nullptr;
        try {
          Field = IndexFields(I);
        } catch (const EDatabaseError&) {
          // A column without a field keeps no value.
        }
        Saved.Values.push_back(Field != nullptr ? Field->AsVariant() : Variant());
      }
    });
    ClearKeyBuffer(Key);
  }
}

void TKVRTable::ClearFilterState() {
  TKVRDBDataSet::ClearFilterState();
  if (Handle() != nullptr) ResetCursorRange();
}

// Reattaches the master with its handlers silenced, then re-enters the saved keys through the
// index fields and sets the range. The saved keys are dropped unused when the table is closed or
// the number of buffers differs.
void TKVRTable::RestoreFilterState() {
  TKVRDBDataSet::RestoreFilterState();
  FMasterParked = true;
  try {
    FMasterLink->SetMasterSource(FSaveMasterSource);
    FMasterLink->SetFieldNames(FSaveMasterFields);
  } catch (...) {
    FMasterParked = false;
    throw;
  }
  FMasterParked = false;
  FSaveMasterSource = nullptr;
  FSaveMasterFields.clear();
  if (!Active() || FKeyBuffers.size() != FSaveKeyBuffers.size()) {
    FSaveKeyBuffers.clear();
    return;
  }
  for (size_t K = 0; K < FKeyBuffers.size(); ++K) {
    const TSavedKey& Saved = FSaveKeyBuffers[K];
    InKeyEntry(static_cast<TKVRKeyIndex>(K), [&](TKVRKeyBuffer& Key) {
      ClearKeyBuffer(Key);
      // The index may have another column count by now: of three saved values, only two are
      // entered when the index has two columns.
      const int32_t Count = std::min(static_cast<int32_t>(Saved.Values.size()), FIndexFieldCount);
      for (int32_t I = 0; I < Count; ++I)
        if (Saved.Values[static_cast<size_t>(I)].VarType() != vtEmpty)
          IndexFields(I)->SetAsVariant(Saved.Values[static_cast<size_t>(I)]);
      Key.Modified = Saved.Modified;
      Key.FieldCount = Saved.FieldCount;
    });
  }
  FSaveKeyBuffers.clear();
  // The saved copies describe the range of the former cursor. Blanked, they let SetCursorRange see
  // a difference and set the range on the present one.
  ClearKeyBuffer(FKeyBuffers[kiCurRangeStart]);
  ClearKeyBuffer(FKeyBuffers[kiCurRangeEnd]);
  // The keys were all empty when no range was set: nothing to set then.
  if (FKeyBuffers[kiRangeStart].Modified || FKeyBuffers[kiRangeEnd].Modified ||
      FKeyBuffers[kiRangeStart].FieldCount != 0 || FKeyBuffers[kiRangeEnd].FieldCount != 0) {
    try {
      SetCursorRange();
    } catch (const EKVRAbortException&) {
      // As ApplyRange: an abort leaves the table unranged.
    }
  }
}

// ---- Provider support ----

void TKVRTable::PSSetCommandText(const std::u16string& CommandText) {
  if (!CommandText.empty()) SetTableName(CommandText);
}

std::unique_ptr<TIndexDefs> TKVRTable::PSGetIndexDefs(TIndexOptions IndexTypes) {
  return SelectIndexDefs(*FIndexDefs, IndexTypes);
}

// The base's answer wins. Otherwise the first unique-key index whose fields are all known supplies
// the list.
std::u16string TKVRTable::PSGetKeyFields() {
  std::u16string Inherited = TKVRDBDataSet::PSGetKeyFields();
  if (!Inherited.empty()) return Inherited;
  try {
    FIndexDefs->Update();
    for (int32_t I = 0; I < FIndexDefs->Count(); ++I) {
      TIndexDef& Index = *FIndexDefs->Items(I);
      if (Index.Options().Contains(ixUnique) && AllFieldsExist(Index.Fields())) return Index.Fields();
    }
  } catch (...) {
    // No key fields known.
  }
  return {};
}

// The index in use comes first, then a primary key, then a unique key, the last two only when all
// their fields are known. The caller owns the copy, so a later rebuild of FIndexDefs does not
// touch it.
std::unique_ptr<TIndexDef> TKVRTable::PSGetDefaultOrder() {
  FIndexDefs->Update();
  TIndexDef* Found = nullptr;
  if (!FIndexName.empty()) {
    if (!FFieldsIndex)
      Found = FIndexDefs->Find(FIndexName);
    else if (AllFieldsExist(FIndexName))
      Found = FIndexDefs->GetIndexForFields(FIndexName, false);
  }
  // The primary pass goes through all indexes before the unique one starts, so a unique key listed
  // earlier does not win over the primary key.
  for (const TIndexOption Kind : {ixPrimary, ixUnique})
    for (int32_t I = 0; I < FIndexDefs->Count() && Found == nullptr; ++I) {
      TIndexDef& Index = *FIndexDefs->Items(I);
      if (Index.Options().Contains(Kind) && AllFieldsExist(Index.Fields())) Found = &Index;
    }
  if (Found == nullptr) return nullptr;
  auto Copy = std::make_unique<TIndexDef>();
  Copy->Assign(Found);
  return Copy;
}

// Parameters act as an equality range: both ends get the same values. A named parameter goes to
// the field of that name, an unnamed one to the index column at its position, so a single unnamed
// 7 puts 7 in the first column. The table is opened first because key buffers need a cursor;
// without parameters an open table loses its range.
void TKVRTable::PSSetParams(TParams* AParams) {
  if (AParams != nullptr && AParams->Count() > 0) {
    Open();
    const auto Fill = [&](TKVRKeyIndex Which) {
      InKeyEntry(Which, [&](TKVRKeyBuffer& Key) {
        ClearKeyBuffer(Key);
        for (int32_t I = 0; I < AParams->Count(); ++I) {
          const TParam& Param = *AParams->Items(I);
          TField* Field = !Param.Name().empty() ? FieldByName(Param.Name()) : IndexFields(I);
          Field->SetAsVariant(Param.Value());
        }
        Key.FieldCount = AParams->Count();
        Key.Modified = Modified();
      });
    };
    Fill(kiRangeStart);
    Fill(kiRangeEnd);
    ApplyRange();
  } else if (Active()) {
    CancelRange();
  }
  PSReset();
}

// A field definition is enough, so the test also works before field objects exist. An empty list
// answers false, which keeps an index without fields from being chosen.
bool TKVRTable::AllFieldsExist(std::u16string_view FieldNames) {
  const std::vector<std::u16string_view> Names = SplitFieldNames(FieldNames);
  if (Names.empty()) return false;
  for (std::u16string_view Name : Names)
    if (FindField(Name) == nullptr && FieldDefs().IndexOf(Name) < 0) return false;
  return true;
}

}  // namespace kvr
