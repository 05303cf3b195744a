/*
 * Keeps a sliding window of record buffers over a cursor that the subclass moves through its
 * hooks, and turns navigation and editing into fetches, state changes and notices to data sources.
 * A fetch lands in the buffer just past the records held and is then rotated into place.
 * FRecordCount counts the held records, FActiveRecord is the row shown to fields, and
 * FCurrentRecord is the row the cursor stands on, or -1 when unknown. Edits run while the state is
 * dsEdit or dsInsert, and Post, Cancel and Delete end with Resync, which rebuilds the window
 * around the cursor. Opening must bind the fields before buffers are sized.
 */
#include "platform/data/dbdataset.h"

#include <algorithm>
#include <cstring>

#include "platform/data/dbdatasource.h"
#include "platform/data/dberrors.h"
#include "platform/data/dbindexdefs.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {

TDataSet::TDataSet(TComponent* AOwner) : TComponent(AOwner), FFieldDefs(this) {}

TDataSet::~TDataSet() {
  // The subclass is gone: no hook may run. Forget the window, then let sources and fields go.
  FState = dsInactive;
  // With FActive false, UpdateBufferCount returns at once, so detaching the sources below cannot
  // resize the window and fetch through hooks that no longer exist.
  FActive = false;
  while (!FDataSources.empty()) FDataSources.back()->ForgetDataSet();
  // The owned default fields go before the loop, which writes through each pointer left in
  // FFields; a destroyed field must no longer be listed there.
  FDefaultFields.clear();
  for (TField* F : FFields) F->FDataSet = nullptr;
  FFields.clear();
}

// ---- Fields ----

TField* TDataSet::Fields(int32_t Index) const {
  if (Index < 0 || Index >= FieldCount()) throw ERangeError();
  return FFields[Index];
}

TField* TDataSet::FindField(std::u16string_view FieldName) const {
  for (TField* F : FFields)
    if (CompareText(F->FieldName(), FieldName) == 0) return F;
  return nullptr;
}

TField* TDataSet::FieldByName(std::u16string_view FieldName) const {
  TField* F = FindField(FieldName);
  // The lookup relies on DatabaseErrorFmt raising, so callers may use the result without a null
  // check.
  if (F == nullptr) DatabaseErrorFmt(SFieldNotFound, FieldName, this);
  return F;
}

// FFields holds plain pointers and owns nothing; ownership of default fields lies in
// FDefaultFields alone.
void TDataSet::AddField(TField* Field) {
  FFields.push_back(Field);
  Field->FDataSet = this;
}

void TDataSet::RemoveField(TField* Field) {
  FFields.erase(std::remove(FFields.begin(), FFields.end(), Field), FFields.end());
  Field->FDataSet = nullptr;
}

void TDataSet::CreateFields() {
  for (int32_t I = 0; I < FFieldDefs.Count(); ++I) {
    const TFieldDef& Def = *FFieldDefs.Items(I);
    std::unique_ptr<TField> F = CreateFieldForType(Def.DataType());
    // A definition whose type yields no field is skipped, so the data set can have fewer fields
    // than definitions and a field's index need not match its definition's.
    if (F == nullptr) continue;
    F->SetFieldDefProperties(Def);
    AddField(F.get());
    // Moving the owner leaves the field at the same address, so the pointer just put in FFields
    // stays good.
    FDefaultFields.push_back(std::move(F));
  }
}

// Numbers data fields by their definition and lays calculated fields out one after another. Two
// calculated fields with data sizes 4 and 8 get offsets 0 and 5 and make the area 14 bytes, since
// each slot starts with its one-byte value flag.
void TDataSet::BindFields(bool Binding) {
  FCalcFieldsSize = 0;
  for (TField* F : FFields) {
    if (!F->Calculated()) {
      // Field numbers count from 1 and 0 means not yet bound: a match at definition index 2 gives
      // 3. A field that already has a number keeps it.
      if (Binding && F->FFieldNo == 0) {
        for (int32_t I = 0; I < FFieldDefs.Count(); ++I)
          if (CompareText(FFieldDefs.Items(I)->Name(), F->FieldName()) == 0) F->FFieldNo = I + 1;
      }
      continue;
    }
    F->FOffset = FCalcFieldsSize;
    FCalcFieldsSize += 1 + F->DataSize();
  }
}

// ---- Open and close ----

void TDataSet::SetActive(bool Value) {
  // The test uses FActive, which is still false during dsOpening and turns true only after
  // OpenCursor succeeds.
  if (Value == FActive) return;
  if (Value) {
    Fire(BeforeOpen);
    FState = dsOpening;
    try {
      OpenCursor();
    } catch (...) {
      // A failed open is undone without hiding its cause: whatever CloseCursor raises is
      // swallowed, and the final throw passes on the first exception.
      FState = dsInactive;
      try {
        CloseCursor();
      } catch (...) {
      }
      throw;
    }
    FActive = true;
    // The links hear of the new state below, once the window holds the first records: a detail
    // that follows this data set reads its current record then.
    FState = dsBrowse;
    FModified = false;
    try {
      // The buffers must exist before the first fetch. FRecordCount is still 0 here, so sizing the
      // window reads nothing.
      UpdateBufferCount();
      InternalFirst();
      GetNextRecords();
      FBOF = true;
      FEOF = FRecordCount == 0;
    } catch (...) {
      // The data set is open but what it could not read is not shown as the end.
      FBOF = true;
      FEOF = FRecordCount == 0;
      DataEvent(deUpdateState, 0);
      throw;
    }
    DataEvent(deUpdateState, 0);
    Fire(AfterOpen);
    if (!IsEmpty()) Fire(AfterScroll);
  } else {
    Fire(BeforeClose);
    // The cancel needs the cursor and window, so it comes before FActive drops; if it raises, the
    // data set stays open.
    if (FState == dsEdit || FState == dsInsert || FState == dsSetKey) Cancel();
    FActive = false;
    // Links hear of the inactive state while the buffers and cursor still exist; CloseCursor takes
    // them away only afterwards.
    SetState(dsInactive);
    CloseCursor();
    Fire(AfterClose);
  }
}

void TDataSet::OpenCursor() {
  // Clearing the flag makes the test below tell whether InternalOpen filled the definitions
  // itself; only if it did not are they read through InternalInitFieldDefs.
  FFieldDefs.SetUpdated(false);
  InternalOpen();
  bool HasDataFields = false;
  // Calculated fields alone do not count: a data set that has only those still gets default fields
  // for its columns.
  for (TField* F : FFields) HasDataFields = HasDataFields || !F->Calculated();
  if (!HasDataFields) {
    if (!FFieldDefs.Updated()) {
      InternalInitFieldDefs();
      FFieldDefs.SetUpdated(true);
    }
    CreateFields();
  }
  // Binding fixes FCalcFieldsSize, which every buffer size below depends on. A 20-byte record with
  // 14 bytes of calculated fields needs 34 bytes.
  BindFields(true);
  FieldsBound();
  FRecordSize = GetRecordSize();
  FCalcStore.assign(FRecordSize + FCalcFieldsSize, std::byte{0});
  FCalcBuffer = FCalcStore.data();
  RecordBufferAllocated(FCalcBuffer);
  FBuffers.clear();
  FBufferCount = 0;
}

void TDataSet::ReallocateRecordBuffers() {
  // The old size is read before it is zeroed. It is at least 1, because the window needs room for
  // one record besides the spare.
  const int32_t Count = std::max(FBufferCount, 1);
  // The subclass is told of each buffer while its memory still exists, so it can release what it
  // tied to that address.
  for (auto& B : FBuffers) RecordBufferFreeing(B.data());
  if (FCalcBuffer != nullptr) RecordBufferFreeing(FCalcBuffer);
  FBuffers.clear();
  FBufferCount = 0;
  ClearBuffers();
  FRecordSize = GetRecordSize();
  FCalcStore.assign(FRecordSize + FCalcFieldsSize, std::byte{0});
  FCalcBuffer = FCalcStore.data();
  RecordBufferAllocated(FCalcBuffer);
  // An empty window fetches nothing while it grows.
  SetBufferCount(Count);
}

void TDataSet::CloseCursor() {
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
  FBOF = FEOF = true;
  FModified = false;
  // The freeing hooks run before InternalClose, and the memory itself goes after it, so the
  // subclass can still reach its buffers while it closes.
  for (auto& B : FBuffers) RecordBufferFreeing(B.data());
  if (FCalcBuffer != nullptr) RecordBufferFreeing(FCalcBuffer);
  if (IsCursorOpen()) InternalClose();
  FBuffers.clear();
  FBufferCount = 0;
  FCalcStore.clear();
  FCalcBuffer = nullptr;
  for (auto& F : FDefaultFields) {
    // Default fields leave the list before they are destroyed; fields not created by CreateFields
    // stay for the next open.
    FFields.erase(std::remove(FFields.begin(), FFields.end(), F.get()), FFields.end());
    F->FDataSet = nullptr;
  }
  FDefaultFields.clear();
  BindFields(false);
}

void TDataSet::SetState(TDataSetState Value) {
  // Re-entering the same state sends no notice and leaves Modified alone; a real change clears
  // Modified before the links hear of it.
  if (FState == Value) return;
  FState = Value;
  FModified = false;
  DataEvent(deUpdateState, 0);
}

// Unlike SetState, this sends no notice and keeps Modified. The caller must pass the answer to
// RestoreState on every path, exceptions included.
TDataSetState TDataSet::SetTempState(TDataSetState Value) {
  const TDataSetState Old = FState;
  FState = Value;
  return Old;
}

void TDataSet::RestoreState(TDataSetState Value) { FState = Value; }

void TDataSet::CheckActive() const {
  if (!FActive) DatabaseError(SDataSetClosed, this);
}

// ---- Window ----

TRecordBuffer TDataSet::Buffers(int32_t Index) const {
  return const_cast<std::byte*>(FBuffers[static_cast<size_t>(Index)].data());
}

TRecordBuffer TDataSet::ActiveBuffer() const {
  return FBuffers.empty() ? nullptr : Buffers(FActiveRecord);
}

void TDataSet::UpdateBufferCount() {
  if (!FActive) return;
  // The largest demand wins: links asking for 4 and 10 rows give a window of 10, and without links
  // it holds one record.
  int32_t Count = 1;
  for (TDataSource* S : FDataSources)
    for (TDataLink* L : S->FDataLinks) Count = std::max(Count, L->BufferCount());
  SetBufferCount(Count);
}

// Resizes the window while keeping the active record in it; FBuffers then holds Value + 1 buffers,
// the last being the spare. Record sizes must be final by now.
void TDataSet::SetBufferCount(int32_t Value) {
  if (Value == FBufferCount && !FBuffers.empty()) return;
  const size_t Size = static_cast<size_t>(FRecordSize + FCalcFieldsSize);
  if (Value < FBufferCount) {
    // Keep the active record in the smaller window.
    while (FRecordCount > Value) {
      // Drop the record farthest from the active one's side: the first while the active is not it.
      if (FActiveRecord > 0) {
        // Rotating the first record out lowers the active index with it. Shrinking from 5 full
        // rows to 3 with row 4 active drops two from the front, and the same record is then active
        // at row 2.
        MoveBuffer(0, FRecordCount - 1);
        --FActiveRecord;
        FBOF = false;
      } else {
        FEOF = false;
      }
      --FRecordCount;
    }
    // Rows have shifted, so a remembered cursor row could name a different record.
    CursorPosChanged();
    for (size_t I = static_cast<size_t>(Value) + 1; I < FBuffers.size(); ++I) RecordBufferFreeing(FBuffers[I].data());
    FBuffers.resize(static_cast<size_t>(Value) + 1);
  } else {
    // The old spare moves to the end: new buffers join before it.
    const bool NewSpare = FBuffers.empty();
    // Moving the spare keeps its memory block, so the address the subclass was given in
    // RecordBufferAllocated stays valid.
    std::vector<std::byte> Spare = NewSpare ? std::vector<std::byte>(Size) : std::move(FBuffers.back());
    if (!NewSpare) FBuffers.pop_back();
    if (NewSpare) RecordBufferAllocated(Spare.data());
    while (FBuffers.size() < static_cast<size_t>(Value)) {
      FBuffers.emplace_back(Size);
      RecordBufferAllocated(FBuffers.back().data());
    }
    FBuffers.push_back(std::move(Spare));
  }
  const int32_t Old = FBufferCount;
  FBufferCount = Value;
  if (Value > Old && FRecordCount > 0) {
    // New rows fill with later records first; earlier ones are fetched only if the end comes too
    // soon, and each of those pushes the active row down by one.
    GetNextRecords();
    if (FRecordCount < FBufferCount) GetPriorRecords();
  }
}

void TDataSet::ClearBuffers() {
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
  // Both flags true stand for an empty window. The buffers stay allocated; only the positions are
  // reset.
  FBOF = FEOF = true;
}

void TDataSet::ActivateBuffers() {
  FRecordCount = 1;
  FActiveRecord = 0;
  FCurrentRecord = 0;
  FBOF = FEOF = false;
}

// Moves one buffer to another index and shifts those between by one. Only vector handles move, not
// record bytes, so each buffer keeps its address. With rows A B C, moving 0 to 2 gives B C A.
void TDataSet::MoveBuffer(int32_t CurIndex, int32_t NewIndex) {
  if (CurIndex == NewIndex) return;
  auto B = FBuffers.begin();
  if (CurIndex < NewIndex)
    std::rotate(B + CurIndex, B + CurIndex + 1, B + NewIndex + 1);
  else
    std::rotate(B + NewIndex, B + CurIndex, B + CurIndex + 1);
}

void TDataSet::SetCurrentRecord(int32_t Index) {
  // The cursor is moved only when it is not known to stand on this row, so a run of fetches in one
  // direction needs no repositioning.
  if (FCurrentRecord == Index) return;
  InternalSetToRecord(Buffers(Index));
  FCurrentRecord = Index;
}

void TDataSet::UpdateCursorPos() {
  if (FRecordCount > 0) SetCurrentRecord(FActiveRecord);
}

TGetResult TDataSet::Fetch(TRecordBuffer Buffer, TGetMode Mode) {
  // An error kept by an earlier fetch must not be rethrown for this one. After a failure the
  // cursor position is unknown, and a grError with no kept error becomes SFetchFailed.
  FFetchError = nullptr;
  const TGetResult R = GetRecord(Buffer, Mode, true);
  if (R == grError) {
    CursorPosChanged();
    std::exception_ptr E = std::move(FFetchError);
    FFetchError = nullptr;
    if (E) std::rethrow_exception(E);
    DatabaseError(SFetchFailed, this);
  }
  if (R == grOK) GetCalcFields(Buffer);
  return R;
}

// Fetches the record after the window's last one. In a full window the first record rotates out to
// become the spare; FActiveRecord is not adjusted, so a caller that scrolls a full window must set
// it.
bool TDataSet::GetNextRecord() {
  TGetMode Mode = gmNext;
  if (FRecordCount > 0) {
    SetCurrentRecord(FRecordCount - 1);
    // A record being inserted carries the bookmark of the record it was put before. With it in the
    // last row, the cursor stands on that very record, so gmCurrent reads it where gmNext would
    // skip it.
    if (FState == dsInsert && FCurrentRecord == FActiveRecord && GetBookmarkFlag(ActiveBuffer()) == bfInserted)
      Mode = gmCurrent;
  }
  TGetResult R;
  try {
    R = Fetch(Buffers(FRecordCount), Mode);
  } catch (...) {
    CursorPosChanged();
    throw;
  }
  if (R != grOK) {
    CursorPosChanged();
    return false;
  }
  if (FRecordCount == 0)
    ActivateBuffers();
  else if (FRecordCount < FBufferCount)
    ++FRecordCount;
  else
    MoveBuffer(0, FRecordCount);
  // The fetch has left the cursor on the new last row, which spares the next call a reposition.
  FCurrentRecord = FRecordCount - 1;
  return true;
}

bool TDataSet::GetPriorRecord() {
  if (FRecordCount > 0) SetCurrentRecord(0);
  TGetResult R;
  try {
    R = Fetch(Buffers(FRecordCount), gmPrior);
  } catch (...) {
    CursorPosChanged();
    throw;
  }
  if (R != grOK) {
    CursorPosChanged();
    return false;
  }
  if (FRecordCount == 0) {
    ActivateBuffers();
  } else {
    // The fetched record comes to row 0 and the others move down. While there is room the active
    // index follows its record; in a full window the last record falls into the spare slot and the
    // index stays, for the caller to set.
    MoveBuffer(FRecordCount, 0);
    if (FRecordCount < FBufferCount) {
      ++FRecordCount;
      ++FActiveRecord;
    }
  }
  FCurrentRecord = 0;
  return true;
}

int32_t TDataSet::GetNextRecords() {
  int32_t N = 0;
  while (FRecordCount < FBufferCount && GetNextRecord()) ++N;
  return N;
}

int32_t TDataSet::GetPriorRecords() {
  int32_t N = 0;
  while (FRecordCount < FBufferCount && GetPriorRecord()) ++N;
  return N;
}

void TDataSet::Resync(TResyncMode Mode) {
  if (Mode.Contains(rmExact)) {
    // In exact mode the cursor's own record must be readable. Otherwise the next record, then the
    // prior one, may take its place, as after a delete; when none can be read the window is empty.
    CursorPosChanged();
    if (Fetch(Buffers(FRecordCount), gmCurrent) != grOK) DatabaseError(SRecordNotFound, this);
  } else if (Fetch(Buffers(FRecordCount), gmCurrent) != grOK && Fetch(Buffers(FRecordCount), gmNext) != grOK &&
             Fetch(Buffers(FRecordCount), gmPrior) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  // Count is how many earlier records to place above the fetched one, and must be read before
  // ActivateBuffers zeroes the active row. Centring in 5 rows gives (5 - 1) / 2 = 2; otherwise the
  // record keeps its former row.
  int32_t Count = Mode.Contains(rmCenter) ? (FBufferCount - 1) / 2 : FActiveRecord;
  MoveBuffer(FRecordCount, 0);
  ActivateBuffers();
  try {
    while (Count > 0 && GetPriorRecord()) --Count;
    // Rows below are filled next; if the data ends before the window is full, more earlier records
    // are taken so that no row is left empty needlessly.
    GetNextRecords();
    GetPriorRecords();
  } catch (...) {
    DataEvent(deDataSetChange, 0);
    throw;
  }
  DataEvent(deDataSetChange, 0);
}

// ---- Navigation ----

void TDataSet::First() {
  CheckBrowseMode();
  Fire(BeforeScroll);
  // With no records in the window, GetNextRecord does not reposition the cursor, so the fetch
  // continues from where InternalFirst puts it.
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecord();
    GetNextRecords();
  } catch (...) {
    FBOF = true;
    FEOF = FRecordCount == 0;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  FBOF = true;
  FEOF = FRecordCount == 0;
  DataEvent(deDataSetChange, 0);
  if (FRecordCount > 0) Fire(AfterScroll);
}

void TDataSet::Last() {
  CheckBrowseMode();
  Fire(BeforeScroll);
  ClearBuffers();
  try {
    InternalLast();
    // The window fills upwards and the active index rises with each earlier record, so the last
    // record ends as the active one: row 2 in a window of 3.
    GetPriorRecord();
    GetPriorRecords();
  } catch (...) {
    FEOF = true;
    FBOF = FRecordCount == 0;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  FEOF = true;
  FBOF = FRecordCount == 0;
  DataEvent(deDataSetChange, 0);
  if (FRecordCount > 0) Fire(AfterScroll);
}

// Steps inside the window while it can and fetches only at its edges. From the second of three
// records, MoveBy(5) moves 1 and sets Eof, because the flag is set by the step that fails, not by
// reaching the last record.
int32_t TDataSet::MoveBy(int32_t Distance) {
  CheckBrowseMode();
  if ((Distance > 0 && FEOF) || (Distance < 0 && FBOF) || Distance == 0) return 0;
  Fire(BeforeScroll);
  int32_t Result = 0;
  int32_t Shift = 0;
  const int32_t OldRecordCount = FRecordCount;
  FBOF = FEOF = false;
  try {
    while (Distance > 0) {
      if (FActiveRecord < FRecordCount - 1) {
        ++FActiveRecord;
      } else {
        const bool Full = FRecordCount == FBufferCount;
        if (!GetNextRecord()) {
          FEOF = true;
          break;
        }
        // Shift counts the rows a full window slid. With 3 full rows and the last active, moving
        // by 2 gives a Shift of -2, which the links receive with deDataSetScroll.
        if (Full) --Shift;
        FActiveRecord = FRecordCount - 1;
      }
      --Distance;
      ++Result;
    }
    while (Distance < 0) {
      if (FActiveRecord > 0) {
        --FActiveRecord;
      } else {
        const bool Full = FRecordCount == FBufferCount;
        if (!GetPriorRecord()) {
          FBOF = true;
          break;
        }
        if (Full) ++Shift;
        FActiveRecord = 0;
      }
      ++Distance;
      --Result;
    }
  } catch (...) {
    // Steps taken before the failure stand, so the links are still told of them; a changed record
    // count needs the full deDataSetChange.
    if (FRecordCount != OldRecordCount)
      DataEvent(deDataSetChange, 0);
    else if (Result != 0)
      DataEvent(deDataSetScroll, Shift);
    throw;
  }
  if (FRecordCount != OldRecordCount)
    DataEvent(deDataSetChange, 0);
  else
    DataEvent(deDataSetScroll, Shift);
  if (Result != 0) Fire(AfterScroll);
  return Result;
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  Fire(BeforeRefresh);
  // Resync reads from the cursor's position, so the cursor must first stand on the active record.
  UpdateCursorPos();
  InternalRefresh();
  Resync({});
  Fire(AfterRefresh);
}

// ---- Editing ----

void TDataSet::CheckOperation(const std::function<void()>& Operation, const TDataSetErrorEvent& ErrorEvent) {
  // Repeats the operation until it succeeds or the handler gives up. The action starts as daFail,
  // which rethrows the error; daAbort raises EAbort, and another action tries again after
  // repositioning the cursor. Exceptions other than EDatabaseError pass straight through.
  for (;;) {
    try {
      UpdateCursorPos();
      Operation();
      return;
    } catch (EDatabaseError& E) {
      TDataAction Action = daFail;
      if (ErrorEvent) ErrorEvent(*this, E, Action);
      if (Action == daFail) throw;
      if (Action == daAbort) throw EAbort();
    }
  }
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode, 0);
  if (FState == dsEdit || FState == dsInsert) {
    Post();
  } else if (FState == dsSetKey) {
    Post();
  }
}

void TDataSet::UpdateRecord() {
  if (FState != dsEdit && FState != dsInsert && FState != dsSetKey) DatabaseError(SNotEditing, this);
  DataEvent(deUpdateRecord, 0);
}

void TDataSet::Edit() {
  if (FState == dsEdit || FState == dsInsert) return;
  if (FRecordCount == 0) return Insert();
  CheckBrowseMode();
  if (!CanModify()) DatabaseError(SDataSetReadOnly, this);
  Fire(BeforeEdit);
  // The state changes only after InternalEdit succeeds, so a refused edit leaves the data set
  // browsing.
  CheckOperation([this] { InternalEdit(); }, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange, 0);
  Fire(AfterEdit);
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  if (!CanModify()) DatabaseError(SDataSetReadOnly, this);
  Fire(BeforeInsert);
  Fire(BeforeScroll);
}

void TDataSet::DoOnNewRecord() { Fire(OnNewRecord); }

void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    // The new record goes again: the window is rebuilt as it was.
    InternalCancel();
    // The state is set without a notice, so the links hear of it only once the window is rebuilt.
    FState = dsBrowse;
    Resync({});
    DataEvent(deUpdateState, 0);
    throw;
  }
  FModified = false;
  DataEvent(deDataSetChange, 0);
  Fire(AfterInsert);
  Fire(AfterScroll);
}

void TDataSet::Insert() {
  BeginInsertAppend();
  TBookmark Old;
  if (FRecordCount > 0) GetBookmarkData(ActiveBuffer(), Old);
  // Opens a gap at the active row. With A B C filling 3 rows and B active, the rows become A, new,
  // B, and C lands in the spare.
  MoveBuffer(FRecordCount, FActiveRecord);
  TRecordBuffer Buffer = ActiveBuffer();
  std::memset(Buffer, 0, FRecordSize + FCalcFieldsSize);
  InternalInitRecord(Buffer);
  // An insert before a record keeps that record's bookmark: the cursor goes there to rebuild the window.
  if (FRecordCount > 0) SetBookmarkData(Buffer, Old);
  SetBookmarkFlag(Buffer, FRecordCount == 0 ? bfBOF : bfInserted);
  if (FRecordCount < FBufferCount) ++FRecordCount;
  // The active row now holds the new record, so a remembered cursor row no longer matches.
  CursorPosChanged();
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  TRecordBuffer Buffer = Buffers(0);
  std::memset(Buffer, 0, FRecordSize + FCalcFieldsSize);
  InternalInitRecord(Buffer);
  // The bfEOF flag marks the new record as standing after the last one; GetPriorRecords then
  // positions the cursor by this buffer and fills the rows above it.
  SetBookmarkFlag(Buffer, bfEOF);
  FRecordCount = 1;
  FBOF = false;
  GetPriorRecords();
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Post() {
  if (FState != dsEdit && FState != dsInsert) {
    // Key entry has nothing to store, so posting it only returns to browsing.
    if (FState == dsSetKey) return SetState(dsBrowse);
    DatabaseError(SNotEditing, this);
  }
  UpdateRecord();
  DataEvent(deCheckBrowseMode, 0);
  Fire(BeforePost);
  // A failure here leaves the state as it was, so the edit stays open to be corrected or
  // cancelled.
  CheckOperation([this] { InternalPost(); }, OnPostError);
  SetState(dsBrowse);
  Resync({});
  Fire(AfterPost);
}

void TDataSet::Cancel() {
  if (FState != dsEdit && FState != dsInsert && FState != dsSetKey) return;
  if (FState == dsSetKey) return SetState(dsBrowse);
  DataEvent(deCheckBrowseMode, 0);
  Fire(BeforeCancel);
  // Remembered now because SetState erases it; only a cancelled insert changes which record is
  // active and so fires AfterScroll.
  const bool WasInsert = FState == dsInsert;
  UpdateCursorPos();
  InternalCancel();
  SetState(dsBrowse);
  Resync({});
  Fire(AfterCancel);
  if (WasInsert) Fire(AfterScroll);
}

void TDataSet::Delete() {
  CheckActive();
  // A record still being inserted is not stored yet, so deleting it means cancelling it. A pending
  // edit is not posted first; its record is simply deleted.
  if (FState == dsInsert || FState == dsSetKey) return Cancel();
  if (FRecordCount == 0) DatabaseError(SDataSetEmpty, this);
  DataEvent(deCheckBrowseMode, 0);
  Fire(BeforeDelete);
  Fire(BeforeScroll);
  CheckOperation([this] { InternalDelete(); }, OnDeleteError);
  SetState(dsBrowse);
  Resync({});
  Fire(AfterDelete);
  Fire(AfterScroll);
}

// ---- Bookmarks ----

TBookmark TDataSet::GetBookmark() const {
  TBookmark B;
  // Only a record flagged bfCurrent has a bookmark of its own; an inserted one may carry its
  // neighbour's, so the answer is then empty.
  if (FActive && FRecordCount > 0 && GetBookmarkFlag(ActiveBuffer()) == bfCurrent) GetBookmarkData(ActiveBuffer(), B);
  return B;
}

void TDataSet::GotoBookmark(const TBookmark& Bookmark) {
  if (Bookmark.empty()) return;
  CheckBrowseMode();
  Fire(BeforeScroll);
  InternalGotoBookmark(Bookmark);
  // Exact mode raises when the bookmarked record cannot be read, instead of settling on a
  // neighbour.
  Resync({rmExact, rmCenter});
  Fire(AfterScroll);
}

bool TDataSet::BookmarkValid(const TBookmark&) const { return false; }

int32_t TDataSet::CompareBookmarks(const TBookmark& A, const TBookmark& B) const {
  // An empty bookmark sorts before a filled one, and two empty ones are equal.
  if (A.empty() || B.empty()) return A.empty() == B.empty() ? 0 : (A.empty() ? -1 : 1);
  return std::memcmp(A.data(), B.data(), std::min(A.size(), B.size())) < 0 ? -1 : (A == B ? 0 : 1);
}

// ---- Controls ----

void TDataSet::DisableControls() {
  if (FDisableCount == 0) {
    FStateBeforeDisable = FState;
  }
  ++FDisableCount;
}

void TDataSet::EnableControls() {
  // Surplus calls are ignored, so the count cannot go negative. With nested disables, only the
  // call that brings it to 0 sends notices.
  if (FDisableCount == 0) return;
  if (--FDisableCount > 0) return;
  if (FState != FStateBeforeDisable) NotifyLinks(deUpdateState, 0);
  // The data notice goes out only if the data set was open both before and after; an open or close
  // in between is covered by deUpdateState.
  if (FState != dsInactive && FStateBeforeDisable != dsInactive) NotifyLinks(deDataSetChange, 0);
}

void TDataSet::DataEvent(TDataEvent Event, intptr_t Info) {
  // During a walk the fields show a record that is not the active one, so links must not react.
  if (FWalkBuffer != nullptr) return;
  // Calculated fields are refreshed after a field change even while controls are disabled, because
  // code reading them still needs current values.
  if (Event == deFieldChange && FState != dsCalcFields && FAutoCalcFields && FCalcFieldsSize > 0 &&
      (FState == dsEdit || FState == dsInsert))
    GetCalcFields(ActiveBuffer());
  if (FDisableCount > 0) return;
  NotifyLinks(Event, Info);
}

void TDataSet::NotifyLinks(TDataEvent Event, intptr_t Info) {
  // A handler may detach a source: walk a copy.
  const std::vector<TDataSource*> Sources = FDataSources;
  // A source removed by an earlier handler fails the search and is skipped without being
  // dereferenced; one added meanwhile is not told.
  for (TDataSource* S : Sources)
    if (std::find(FDataSources.begin(), FDataSources.end(), S) != FDataSources.end()) S->DataEvent(Event, Info);
}

void TDataSet::AddDataSource(TDataSource* Source) {
  FDataSources.push_back(Source);
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* Source) {
  FDataSources.erase(std::remove(FDataSources.begin(), FDataSources.end(), Source), FDataSources.end());
  if (!(ComponentState().Contains(csDestroying))) UpdateBufferCount();
}

void TDataSet::Fire(const TDataSetNotifyEvent& Event) {
  if (Event) Event(*this);
}

// ---- Field access ----

TRecordBuffer TDataSet::GetActiveRecordBuffer() const {
  switch (FState) {
    case dsBrowse:
    case dsBlockRead: return FRecordCount == 0 ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
    case dsNewValue: return ActiveBuffer();
    case dsCalcFields:
    // In the calculating states fields use FCalcBuffer, which GetCalcFields points at the record
    // being filled.
    case dsInternalCalc: return FCalcBuffer;
    default: return nullptr;
  }
}

bool TDataSet::GetFieldData(const TField& Field, void* Buffer) const {
  if (!Field.Calculated()) DatabaseError(SNotSupported, this);
  const TRecordBuffer Record = FieldBuffer();
  if (Record == nullptr) return false;
  // With 20-byte records and offset 5, the value flag is byte 25 and the data starts at byte 26.
  const std::byte* Slot = Record + FRecordSize + Field.Offset();
  if (Slot[0] == std::byte{0}) return false;
  if (Buffer != nullptr) std::memcpy(Buffer, Slot + 1, Field.DataSize());
  return true;
}

void TDataSet::SetFieldData(TField& Field, const void* Buffer) {
  if (!Field.Calculated()) DatabaseError(SNotSupported, this);
  const TRecordBuffer Record = FieldBuffer();
  if (Record == nullptr) DatabaseError(SNotEditing, this);
  std::byte* Slot = Record + FRecordSize + Field.Offset();
  if (Buffer == nullptr) {
    // Only the flag is cleared for NULL; the old value bytes stay but are not read while the flag
    // is 0.
    Slot[0] = std::byte{0};
    return;
  }
  Slot[0] = std::byte{1};
  std::memcpy(Slot + 1, Buffer, Field.DataSize());
}

void TDataSet::ClearCalcFields(TRecordBuffer Buffer) {
  if (FCalcFieldsSize > 0) std::memset(Buffer + FRecordSize, 0, FCalcFieldsSize);
}

void TDataSet::GetCalcFields(TRecordBuffer Buffer) {
  if (Buffer == nullptr || FCalcFieldsSize == 0 || !FAutoCalcFields) return;
  const TDataSetState Saved = SetTempState(dsCalcFields);
  TRecordBuffer SavedCalc = FCalcBuffer;
  TRecordBuffer SavedWalk = FWalkBuffer;
  // OnCalcFields writes directly into the target record, since field access in dsCalcFields goes
  // to FCalcBuffer. The buffers and state are put back on both exits, or later field access would
  // use the wrong record.
  FCalcBuffer = Buffer;
  FWalkBuffer = nullptr;
  try {
    ClearCalcFields(Buffer);
    Fire(OnCalcFields);
  } catch (...) {
    FCalcBuffer = SavedCalc;
    FWalkBuffer = SavedWalk;
    RestoreState(Saved);
    throw;
  }
  FCalcBuffer = SavedCalc;
  FWalkBuffer = SavedWalk;
  RestoreState(Saved);
}

bool TDataSet::RecordPassesFilter() {
  // A handler that leaves Accept untouched lets the record pass.
  bool Accept = true;
  if (FiltersActive()) OnFilterRecord(*this, Accept);
  return Accept;
}

// ---- Search and BLOBs ----

bool TDataSet::Locate(std::u16string_view, const std::vector<Variant>&, TLocateOptions) {
  // The base search and BLOB methods have no return statement and rely on DatabaseError raising.
  DatabaseError(SNotSupported, this);
}

Variant TDataSet::Lookup(std::u16string_view, const std::vector<Variant>&, std::u16string_view) {
  DatabaseError(SNotSupported, this);
}

bool TDataSet::FindRecord(bool, bool) { DatabaseError(SNotSupported, this); }

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField&, TBlobStreamMode) { DatabaseError(SNotSupported, this); }

// ---- Walk ----

void TDataSet::WalkRecords(const TWalkVisit& Visit) {
  CheckActive();
  if (FState != dsBrowse) DatabaseError(SNotBrowsing, this);
  FWalkStore.assign(FRecordSize + FCalcFieldsSize, std::byte{0});
  FWalkBuffer = FWalkStore.data();
  RecordBufferAllocated(FWalkBuffer);
  // The destructor ends the walk on an exception from Visit or a fetch too. It tells the subclass
  // before dropping the pointer, and marks the cursor as moved so that the next window operation
  // puts it back.
  struct TWalkEnd {
    TDataSet& D;
    ~TWalkEnd() {
      D.RecordBufferFreeing(D.FWalkBuffer);
      D.FWalkBuffer = nullptr;
      D.CursorPosChanged();
    }
  } End{*this};
  TBookmark Bookmark;
  InternalFirst();
  for (;;) {
    // Records go to a buffer of their own, so the window, the active row and the Bof and Eof flags
    // are untouched.
    const TGetResult R = Fetch(FWalkBuffer, gmNext);
    if (R != grOK) break;
    GetBookmarkData(FWalkBuffer, Bookmark);
    Visit(Bookmark);
  }
}

// ---- Master and detail ----

bool TDataSet::IsLinkedTo(const TDataSource* Source) const {
  // Each step goes one master up; a chain longer than the sources seen so far has come round again.
  std::vector<const TDataSource*> Seen;
  while (Source != nullptr && std::find(Seen.begin(), Seen.end(), Source) == Seen.end()) {
    Seen.push_back(Source);
    const TDataSet* D = Source->DataSet();
    // A source without a data set ends the chain, so no circle can run through it.
    if (D == nullptr) return false;
    if (D == this) return true;
    Source = D->GetDataSource();
  }
  return false;
}

void TDataSet::GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields) {
  MasterFields.clear();
  DetailFields.clear();
}

void TDataSet::GetFieldList(std::vector<TField*>& List, std::u16string_view FieldNames) const {
  List.clear();
  // An unknown name raises part-way, leaving in List the fields found before it.
  for (std::u16string_view Name : SplitFieldNames(FieldNames)) List.push_back(FieldByName(Name));
}

// ---- Changes ----

Variant TDataSet::GetStateFieldValue(TDataSetState State, const TField& Field) {
  // The value is read by switching the state for one field access, without notices; both exits
  // must restore it.
  const TDataSetState Saved = SetTempState(State);
  Variant V;
  try {
    V = Field.AsVariant();
  } catch (...) {
    RestoreState(Saved);
    throw;
  }
  RestoreState(Saved);
  return V;
}

// ---- Provider support ----

EUpdateError TDataSet::PSGetUpdateException(const std::exception_ptr& E, const EUpdateError* Prev) {
  std::u16string Message;
  try {
    // Rethrowing is the way to reach the message inside an exception_ptr. A null E, or an
    // exception of neither type caught by name, leaves the message empty.
    if (E) std::rethrow_exception(E);
  } catch (const Exception& X) {
    Message = X.Message();
  } catch (const std::exception& X) {
    Message = Utf8ToUtf16(X.what());
  } catch (...) {
  }
  return EUpdateError(std::move(Message), Name(), 0, Prev != nullptr ? Prev->ErrorCode() : 0, E);
}

int32_t TDataSet::PSExecuteStatement(const std::u16string&, TParams*, std::unique_ptr<TDataSet>*) {
  DatabaseError(SNotSupported, this);
}

void TDataSet::PSExecute() { DatabaseError(SNotSupported, this); }

std::unique_ptr<TIndexDef> TDataSet::PSGetDefaultOrder() { return nullptr; }

std::unique_ptr<TIndexDefs> TDataSet::PSGetIndexDefs(TIndexOptions) { return nullptr; }

}  // namespace kvr
