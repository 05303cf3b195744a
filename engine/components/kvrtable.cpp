#include "engine/components/kvrtable.h"

#include <algorithm>

#include "engine/base/kvrdbmgr.h"
#include "engine/base/kvrerror.h"
#include "engine/components/kvrcomperror.h"
#include "engine/values/kvrcursor.h"
#include "engine/values/kvrcursorrow.h"
#include "engine/values/kvrindexes.h"
#include "platform/data/dberrors.h"

namespace kvr {

TKVRTable::TKVRTable(TComponent* AOwner)
    : TKVRDBDataSet(AOwner), FMasterLink(std::make_unique<TMasterDataLink>(this)) {
  FMasterLink->OnMasterChange = [this](TMasterDataLink&) { MasterChanged(); };
  FMasterLink->OnMasterDisable = [this](TMasterDataLink&) { MasterDisabled(); };
}

TKVRTable::~TKVRTable() {
  try {
    Close();
  } catch (...) {
    // Destruction never raises; a failing close leaves nothing to report to.
  }
}

void TKVRTable::SetTableName(std::u16string_view Value) {
  if (Value == FTableName) return;
  if (Active()) DatabaseError(SDataSetOpen, this);
  FTableName = Value;
}

void TKVRTable::SetExclusive(bool Value) {
  if (Value == FExclusive) return;
  if (Active()) DatabaseError(SDataSetOpen, this);
  FExclusive = Value;
}

void TKVRTable::SetIndexName(std::u16string_view Value) {
  if (Value == FIndexName) return;
  if (Active()) DatabaseError(SDataSetOpen, this);
  FIndexName = Value;
}

std::u16string_view TKVRTable::SchemaPart(std::u16string_view Name) {
  size_t Dot = Name.find(u'.');
  return Dot == std::u16string_view::npos ? std::u16string_view() : Name.substr(0, Dot);
}

std::u16string_view TKVRTable::TablePart(std::u16string_view Name) {
  size_t Dot = Name.find(u'.');
  return Dot == std::u16string_view::npos ? Name : Name.substr(Dot + 1);
}

std::unique_ptr<TKVRCursor> TKVRTable::CreateHandle() {
  if (UseExistingHandle()) return TKVRDBDataSet::CreateHandle();
  if (FTableName.empty()) DatabaseError(SKVRMissingTableName, this);
  return CallEngine(this, [this] {
    std::unique_ptr<TKVRCursor> Cursor(
        DBHandle()->OpenTable(SchemaPart(FTableName), TablePart(FTableName), ReadOnly(), FExclusive));
    if (!FIndexName.empty()) Cursor->SetActiveIndexName(FIndexName);
    return Cursor;
  });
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

void TKVRTable::CursorClosing() {
  FreeKeyBuffers();
  FIndexFieldCount = 0;
  TKVRDBDataSet::CursorClosing();
}

void TKVRTable::ResetRecordBuffers() {
  FreeKeyBuffers();
  TKVRDBDataSet::ResetRecordBuffers();
  ReadIndexFieldCount();
  AllocateKeyBuffers();
}

void TKVRTable::ReadIndexFieldCount() {
  FIndexFieldCount = 0;
  TKVRCursor* Cursor = Handle();
  if (Cursor == nullptr) return;
  const int32_t Active = Cursor->ActiveIndex();
  if (Active >= 0 && Active < Cursor->Indexes().Count())
    FIndexFieldCount = Cursor->Indexes().Items(Active)->IndexColumns().Count();
}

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

bool TKVRTable::KeysEqual(TKVRKeyBuffer& A, TKVRKeyBuffer& B) {
  TKVRCursorRow* RowA = BufferRow(A.Buffer());
  TKVRCursorRow* RowB = BufferRow(B.Buffer());
  return A.Modified == B.Modified && A.FieldCount == B.FieldCount && RowA != nullptr && RowB != nullptr &&
         CallEngine(this, [&] { return RowA->Compare(*RowB); });
}

TRecordBuffer TKVRTable::GetActiveRecordBuffer() const {
  if (State() == dsSetKey) return FKeyBuffer != nullptr ? FKeyBuffer->Buffer() : nullptr;
  return TKVRDBDataSet::GetActiveRecordBuffer();
}

// ---- Key entry ----

TField* TKVRTable::IndexFields(int32_t Index) const {
  if (Index < 0 || Index >= FIndexFieldCount) DatabaseError(SKVRFieldIndexOutOfRange, this);
  TKVRCursor* Cursor = Handle();
  TKVRColumn* Column =
      Cursor->Indexes().Items(Cursor->ActiveIndex())->IndexColumns().Items(Index)->SourceColumn();
  const std::u16string Name = Column != nullptr ? Column->Name() : std::u16string(u"__RowID");
  TField* Field = FindField(Name);
  if (Field == nullptr) DatabaseErrorFmt(SKVRIndexFieldMissing, Name, this);
  return Field;
}

int32_t TKVRTable::KeyFieldCount() const {
  if (State() != dsSetKey) DatabaseError(SNotEditing, this);
  return FKeyBuffer->FieldCount;
}

void TKVRTable::SetKeyFieldCount(int32_t Value) {
  if (State() != dsSetKey) DatabaseError(SNotEditing, this);
  FKeyBuffer->FieldCount = Value;
}

void TKVRTable::StartKeyEdit(TKVRKeyIndex Which, bool Clear) {
  CheckBrowseMode();
  FKeyBuffer = &FKeyBuffers[Which];
  CopyKeyBuffer(*FKeyBuffer, FKeyBuffers[kiSave]);
  if (Clear) ClearKeyBuffer(*FKeyBuffer);
  SetState(dsSetKey);
  SetModified(FKeyBuffer->Modified);
  DataEvent(deDataSetChange, 0);
}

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

void TKVRTable::SetKeyFields(TKVRKeyIndex Which, const std::vector<Variant>& Values) {
  if (FIndexFieldCount == 0) DatabaseError(SKVRNoIndexActive, this);
  TKVRKeyBuffer& Key = FKeyBuffers[Which];
  TKVRKeyBuffer* Edited = FKeyBuffer;
  FKeyBuffer = &Key;
  const TDataSetState Saved = SetTempState(dsSetKey);
  try {
    ClearKeyBuffer(Key);
    const int32_t Count = std::min(static_cast<int32_t>(Values.size()), FIndexFieldCount);
    for (int32_t I = 0; I < Count; ++I) IndexFields(I)->SetAsVariant(Values[static_cast<size_t>(I)]);
    Key.FieldCount = static_cast<int32_t>(Values.size());
    Key.Modified = Modified();
  } catch (...) {
    RestoreState(Saved);
    FKeyBuffer = Edited;
    throw;
  }
  RestoreState(Saved);
  FKeyBuffer = Edited;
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
  TKVRCursorRow* Row = BufferRow(Key.Buffer());
  CallEngine(this, [&] { Handle()->PopulateKey(*Row, Key.FieldCount == 0 ? -1 : Key.FieldCount); });
  return Row->KeyValues();
}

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

bool TKVRTable::GotoKey() {
  if (!GotoKeyBuffer(false)) return false;
  Resync({rmExact, rmCenter});
  if (AfterScroll) AfterScroll(*this);
  return true;
}

void TKVRTable::GotoNearest() {
  GotoKeyBuffer(true);
  Resync({rmCenter});
  if (AfterScroll) AfterScroll(*this);
}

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
  ClearKeyBuffer(FKeyBuffers[kiCurRangeStart]);
  ClearKeyBuffer(FKeyBuffers[kiCurRangeEnd]);
  return true;
}

void TKVRTable::SetRange(const std::vector<Variant>& StartValues, const std::vector<Variant>& EndValues) {
  CheckBrowseMode();
  SetKeyFields(kiRangeStart, StartValues);
  SetKeyFields(kiRangeEnd, EndValues);
  ApplyRange();
}

void TKVRTable::ApplyRange() {
  CheckBrowseMode();
  try {
    if (SetCursorRange()) First();
  } catch (const EKVRAbortException&) {
    // An abort leaves the rows as they were.
  }
}

void TKVRTable::CancelRange() {
  CheckBrowseMode();
  UpdateCursorPos();
  if (ResetCursorRange()) Resync({});
}

// ---- Master and detail ----

void TKVRTable::MasterChanged() {
  CheckBrowseMode();
  FillMasterRange();
  ApplyRange();
}

void TKVRTable::FillMasterRange() {
  TKVRKeyBuffer& Start = FKeyBuffers[kiRangeStart];
  TKVRKeyBuffer* Edited = FKeyBuffer;
  FKeyBuffer = &Start;
  const TDataSetState Saved = SetTempState(dsSetKey);
  const std::vector<TField*>& Fields = FMasterLink->Fields();
  try {
    ClearKeyBuffer(Start);
    for (size_t I = 0; I < Fields.size(); ++I)
      IndexFields(static_cast<int32_t>(I))->SetAsVariant(Fields[I]->AsVariant());
  } catch (...) {
    RestoreState(Saved);
    FKeyBuffer = Edited;
    throw;
  }
  RestoreState(Saved);
  FKeyBuffer = Edited;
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
  if (MasterLinked()) {
    const std::vector<TField*>& Fields = FMasterLink->Fields();
    for (size_t I = 0; I < Fields.size(); ++I)
      IndexFields(static_cast<int32_t>(I))->SetAsVariant(Fields[I]->AsVariant());
  }
  TKVRDBDataSet::DoOnNewRecord();
}

}  // namespace kvr
