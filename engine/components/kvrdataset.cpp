/*
 * Presents an engine cursor as a TDataSet, turning the base class's calls to fetch, edit, filter
 * and search into cursor calls. A record buffer holds only a pool slot number, a record number, a
 * flag and a bookmark; the field values live in a cursor row that the pool keeps for that buffer.
 * FHandle is the cursor in use, FOwnedHandle owns the one made at open, and FCachedHandle parks
 * that one while cached updates run on another. InternalOpen must run before FieldsBound, which
 * needs the layout and starts filters and positioning. The window is tied to the cursor by
 * bookmarks, so code that moves the cursor on its own reports it with CursorPosChanged or rebuilds
 * the window with Resync.
 */
#include "engine/components/kvrdataset.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/base/kvrerror.h"
#include "engine/components/kvrblobstream.h"
#include "engine/components/kvrcomperror.h"
#include "engine/components/kvrstreamwrapper.h"
#include "engine/values/kvrindexes.h"
#include "engine/values/kvrrow.h"
#include "engine/values/kvrtype.h"
#include "engine/base/kvrstring.h"
#include "platform/data/dberrors.h"
#include "platform/rtl/rtlstrings.h"

namespace kvr {

namespace {

// Bookmark images are packed without padding, so a row ID can start at any address. Copying the
// bytes avoids a misaligned read, which a cast to int32_t would risk.
int32_t GetInt32(const std::byte* At) {
  int32_t Value;
  std::memcpy(&Value, At, sizeof(Value));
  return Value;
}

void PutInt32(std::byte* At, int32_t Value) { std::memcpy(At, &Value, sizeof(Value)); }

// The row pool's capacity grows in steps of this many entries.
constexpr int32_t PoolStep = 16;

bool IsIntegerFieldType(TFieldType Type) {
  return Type == ftInteger || Type == ftAutoInc || Type == ftSmallint || Type == ftWord;
}

// The field type of a cursor column as the data set shows it.
TFieldType ColumnFieldType(const TKVRColumn& Column, int32_t CharacterSet) {
  // An unknown character set makes every column ftUnknown, before its own type is looked at. Only
  // an identity column of type dtInteger becomes ftAutoInc; identity columns of other types keep
  // their ordinary field type.
  if (CharacterSet != csAnsi && CharacterSet != csUnicode) return ftUnknown;
  if (Column.DataType() == dtInteger && Column.Identity()) return ftAutoInc;
  return DataTypeToFieldType(Column.DataType(), Column.SubType(), CharacterSet);
}

}  // namespace

TKVRDataSet::TKVRDataSet(TComponent* AOwner) : TDataSet(AOwner) {}

// The steps run while the members are still alive: the pairing with the update object is undone,
// then the cursor is closed. Blob streams belong to whoever asked for them and can outlive the
// data set, so each one loses its back pointer here.
TKVRDataSet::~TKVRDataSet() {
  try {
    SetUpdateObject(nullptr);
  } catch (...) {
    // The object's own unpairing failed: it is told again by the free notification.
  }
  try {
    Close();
  } catch (...) {
    // A destructor reports nothing: the cursor is gone either way.
  }
  for (TKVRBlobStream* Stream : FBlobStreams) {
    Stream->Detach();
    Stream->FDataSet = nullptr;
  }
  FBlobStreams.clear();
  FreeRowPool();
}

// Returns the error instead of throwing it, so that GetRecord can store it. RaiseComponentError is
// given no exception to work on, so this has to be called from inside a catch handler. Taking the
// filter handler's exception also clears it, so it is reported once.
std::exception_ptr TKVRDataSet::ComponentError() const {
  // A filter handler's own exception is what the move ends with, whatever the cursor made of it.
  if (FFilterRecordError) return std::exchange(FFilterRecordError, nullptr);
  try {
    RaiseComponentError(this);
  } catch (...) {
    return std::current_exception();
  }
}

// After an abort the caller simply carries on with the statement that follows, as SetRecNo does
// when it resyncs to wherever the cursor stopped. Code after such a call must therefore not assume
// that the operation was completed.
template <class F>
void TKVRDataSet::CallSwallowingAbort(F&& Call) const {
  try {
    Call();
  } catch (const EKVRAbortException&) {
    // The user cancelled through a progress handler: the operation just ends.
  } catch (...) {
    RaiseComponentError(this);
  }
}

// For cursor calls that may run the OnFilterRecord handler. An error left over from an earlier
// move is cleared first, or it would be reported in place of the present one. An abort is not
// swallowed here: FindRecord and LocateInCursor catch it inside the callable they pass.
template <class F>
decltype(auto) TKVRDataSet::CallFiltering(F&& Call) {
  FFilterRecordError = nullptr;
  try {
    return std::forward<F>(Call)();
  } catch (...) {
    if (std::exception_ptr E = std::exchange(FFilterRecordError, nullptr)) std::rethrow_exception(E);
    RaiseComponentError(this);
  }
}

// ---- Properties ----

void TKVRDataSet::SetRemoteReadSize(int32_t Value) {
  // Zero and negative sizes are ignored without an error. On an open data set the new size reaches
  // the cursor in use at once; otherwise FieldsBound passes it on at the next open.
  if (Value == FRemoteReadSize || Value <= 0) return;
  FRemoteReadSize = Value;
  if (FHandle) FHandle->SetRowsToRead(Value);
}

void TKVRDataSet::SetAutoDisplayLabels(bool Value) {
  if (Value == FAutoDisplayLabels) return;
  FAutoDisplayLabels = Value;
  if (FHandle) ApplyDisplayLabels();
}

// Only data fields bound to a column take part, and a column without a description leaves the
// field's label alone. Field numbers start at 1 and columns at 0, so field number 3 reads column
// 2. Switching the option off does not take back labels already set.
void TKVRDataSet::ApplyDisplayLabels() {
  if (!FAutoDisplayLabels || !FHandle) return;
  TKVRCursorColumns& Columns = FHandle->CursorColumns();
  for (int32_t I = 0; I < FieldCount(); ++I) {
    TField* F = Fields(I);
    if (F->FieldKind() != fkData || F->FieldNo() <= 0 || F->FieldNo() > Columns.Count()) continue;
    const std::u16string& Description = Columns.Items(F->FieldNo() - 1)->SourceColumn()->Description();
    if (!Description.empty()) F->SetDisplayLabel(Description);
  }
}

// ---- Open and close ----

void TKVRDataSet::InternalOpen() {
  // FHandle is set before anything else because the layout, the bookmark holders and the field
  // definitions are all read from it. With it set, InternalInitFieldDefs uses this cursor and
  // makes no temporary one.
  FOwnedHandle = CreateHandle();
  FHandle = FOwnedHandle.get();
  FCachedHandle = nullptr;
  if (!FHandle) DatabaseError(SKVRErrorCreatingHandle, this);
  CallEngine(this, [&] {
    ComputeLayout();
    FBookmarkValues1 = std::make_unique<TKVRContainedBookmarkValues>(*FHandle);
    FBookmarkValues2 = std::make_unique<TKVRContainedBookmarkValues>(*FHandle);
  });
  FCanModify = !FHandle->ReadOnly();
  // Persistent fields bind to the definitions too: they are made again at every open.
  InternalInitFieldDefs();
  FieldDefs().SetUpdated(true);
}

// Fills the table that FieldRowValue uses to get from a field number to a value's position in a
// cursor row. The side buffers have to exist before the filters are switched on, because
// HookFilterRecord hands the cursor the row of the filter buffer. The first positioning comes
// last, so it already obeys the read size and the filters, and a filter handler's error is
// reported as it was thrown.
void TKVRDataSet::FieldsBound() {
  TKVRCursorColumns& Columns = FHandle->CursorColumns();
  FValuePositions.resize(static_cast<size_t>(Columns.Count()));
  CallEngine(this, [&] {
    for (int32_t I = 0; I < Columns.Count(); ++I) FValuePositions[I] = Columns.Items(I)->SourceColumn()->Position();
  });
  ApplyDisplayLabels();
  AllocateSideBuffers();
  FHandle->SetRowsToRead(FRemoteReadSize);
  CursorOpened();
  if (Filtered()) ActivateFilters();
  CallFiltering([&] { FHandle->First(); });
  // Spares a second First on the cursor: InternalFirst uses up this flag instead of moving.
  // Whatever moves the cursor or changes its filters must clear it, or InternalFirst would leave
  // the cursor where it is.
  FOpenedAtFirst = true;
}

// Everything that refers to the cursor goes before the cursor does: streams, filters, side
// buffers, pool rows and bookmark holders, with DestroyHandle last. If updates are being cached,
// the base cursor is put back first, so the remaining steps work on the cursor this data set owns.
void TKVRDataSet::InternalClose() {
  if (FCachingUpdates || FCachedHandle != nullptr) {
    // Closing drops the cache unapplied: the data set closes its own cursor.
    if (FHandle && FHandle != FCachedHandle) {
      FHandle->SetOnFilterRow(nullptr);
      FHandle->SetFilterRow(nullptr);
    }
    FHandle = FCachedHandle != nullptr ? FCachedHandle : FOwnedHandle.get();
    FCachedHandle = nullptr;
    FCachingUpdates = false;
    FCachedUpdatesModified = false;
    if (FHandle) {
      try {
        FHandle->CancelCachedUpdates();
      } catch (...) {
        // The cache goes with the cursor in any case.
      }
    }
  }
  DetachBlobStreams(nullptr);
  CursorClosing();
  if (FHandle) DeactivateFilters(true);
  // The cursor frees its filters with it.
  FExprFilterHandle = 0;
  FInternalFiltered = false;
  FFilterExecutionTime = 0;
  FreeSideBuffers();
  FCanModify = false;
  FSequenceField = nullptr;
  FOpenedAtFirst = false;
  ClearBlobModified();
  FreeRowPool();
  FBookmarkValues1.reset();
  FBookmarkValues2.reset();
  FValuePositions.clear();
  DestroyHandle();
}

// FHandle and FCachedHandle are plain pointers, so they are cleared before the owner frees the
// cursor and never point at a freed one.
void TKVRDataSet::DestroyHandle() {
  FHandle = nullptr;
  FCachedHandle = nullptr;
  FOwnedHandle.reset();
}

// Also works on a closed data set: a temporary cursor is made just to read its columns and is
// freed on return. EndUpdate runs on the failure path too, so BeginUpdate is always matched.
void TKVRDataSet::InternalInitFieldDefs() {
  std::unique_ptr<TKVRCursor> Temporary;
  TKVRCursor* Cursor = FHandle;
  if (Cursor == nullptr) {
    Temporary = CreateHandle();
    if (!Temporary) DatabaseError(SKVRErrorCreatingHandle, this);
    Cursor = Temporary.get();
  }
  TFieldDefs& Defs = FieldDefs();
  Defs.BeginUpdate();
  try {
    Defs.Clear();
    CallEngine(this, [&] {
      TKVRCursorColumns& Columns = Cursor->CursorColumns();
      for (int32_t I = 0; I < Columns.Count(); ++I) {
        TKVRCursorColumn& Column = *Columns.Items(I);
        const TKVRColumn& Source = *Column.SourceColumn();
        TFieldDef* Def = Defs.AddFieldDef();
        Def->SetName(Column.Name());
        Def->SetDataType(ColumnFieldType(Source, Cursor->CharacterSet()));
        // Size means the length for text and byte columns but the scale for decimals, so a decimal
        // column with scale 2 gets size 2. Other types keep the definition's default.
        if (Source.DataType() == dtCharacter || Source.DataType() == dtByte)
          Def->SetSize(Source.Length());
        else if (Source.DataType() == dtDecimal)
          Def->SetSize(Source.Scale());
        if (Source.Computed()) Def->SetInternalCalcField(true);
        if (Column.ReadOnly()) Def->SetReadOnly(true);
        if (Source.DataType() == dtByte && Source.SubType() == subGUID) Def->SetBinaryStorage(true);
      }
    });
  } catch (...) {
    Defs.EndUpdate();
    throw;
  }
  Defs.EndUpdate();
}

// Must run after each change of FHandle to another cursor, since bookmark holders, layout and rows
// are all made for one particular cursor. If any part fails, the data set is closed rather than
// left with buffers that do not fit, and the first failure is rethrown. A caller that catches it
// has to check Active() before using FHandle.
void TKVRDataSet::ResetRecordBuffers() {
  // The cursor may be another one now: where it stands is not known.
  FOpenedAtFirst = false;
  try {
    DetachBlobStreams(nullptr);
    CallEngine(this, [&] {
      FBookmarkValues1 = std::make_unique<TKVRContainedBookmarkValues>(*FHandle);
      FBookmarkValues2 = std::make_unique<TKVRContainedBookmarkValues>(*FHandle);
    });
    FreeSideBuffers();
    ComputeLayout();
    AllocateSideBuffers();
    ReallocateRecordBuffers();
  } catch (...) {
    try {
      Close();
    } catch (...) {
      // The failure that made the buffers unusable is the one the caller hears.
    }
    throw;
  }
}

// ---- Record layout and row pool ----

void TKVRDataSet::ComputeLayout() {
  // Bytes 0 to 3 of a record hold the pool slot, 4 to 7 the record number, 8 the bookmark flag,
  // and the bookmark starts at 12. In the bookmark each key column takes one null byte plus its
  // slot, and the row ID takes four more bytes. Key slots of 4 and 10 bytes with a row ID give 5 +
  // 11 + 4 = 20.
  TKVRBookmarkColumns& Columns = FHandle->BookmarkColumns();
  const int32_t Width = CharacterWidth(FHandle->CharacterSet());
  FBookmarkSlots.clear();
  int32_t Size = 0;
  for (int32_t I = 0; I < Columns.Count(); ++I) {
    const TKVRColumn& Source = *Columns.Items(I)->SourceColumn();
    // The byte taken off here comes back as the null byte in Size below. With two-byte characters
    // a fixed-length text slot then grows by 2, while a variable-length one stays as it is,
    // because the terminator replaces the two-byte count. With one-byte characters the changes are
    // +1 and -1.
    int32_t Slot = IndexColumnSize(Source.Size()) - 1;
    // A text key image ends with a terminator and carries no count.
    if (Source.DataType() == dtCharacter) Slot += Width - (Source.SubType() == subVarLength ? 2 : 0);
    FBookmarkSlots.push_back(Slot);
    Size += 1 + Slot;
  }
  if (FHandle->BookmarkRowID()) Size += 4;
  FBookmarkSize = Size;
  FRecordInfoOffset = 4;
  FBookmarkOffset = 12;
}

// Makes two record buffers outside the window: one for the row a filter handler is looking at, one
// for the old values of an edit. The cursor's filter row is renewed when a hook is installed,
// because a base cursor coming back from cached updates still has its hook but lost its row in
// FreeSideBuffers.
void TKVRDataSet::AllocateSideBuffers() {
  const size_t Size = static_cast<size_t>(GetRecordSize() + CalcFieldsSize());
  FFilterRecordStore.assign(Size, std::byte{0});
  FOldRecordStore.assign(Size, std::byte{0});
  FFilterRecordBuffer = FFilterRecordStore.data();
  FOldRecordBuffer = FOldRecordStore.data();
  AcquireRow(FFilterRecordBuffer);
  AcquireRow(FOldRecordBuffer);
  if (FHandle && FHandle->OnFilterRow()) FHandle->SetFilterRow(BufferRow(FFilterRecordBuffer));
}

void TKVRDataSet::FreeSideBuffers() {
  // The parked cursor keeps its hook but must not keep a row that is freed here.
  if (FHandle) FHandle->SetFilterRow(nullptr);
  if (FCachedHandle) FCachedHandle->SetFilterRow(nullptr);
  // The rows are released while the stores still exist, because SlotOf reads the slot number out
  // of the buffer itself.
  if (FFilterRecordBuffer != nullptr) ReleaseRow(FFilterRecordBuffer);
  if (FOldRecordBuffer != nullptr) ReleaseRow(FOldRecordBuffer);
  FFilterRecordBuffer = FOldRecordBuffer = nullptr;
  FFilterRecordStore.clear();
  FOldRecordStore.clear();
}

// Gives a buffer its cursor row, reusing a free slot before the pool is extended. Extending can
// move the pool entries, so a reference to an entry must not be kept across this call; the rows
// are held by pointer and stay where they are.
int32_t TKVRDataSet::AcquireRow(TRecordBuffer Buffer) {
  int32_t Slot = -1;
  if (FNumUsedCursorRows < NumCursorRows()) {
    for (int32_t I = 0; I < NumCursorRows() && Slot < 0; ++I)
      if (FCursorRows[I].Owner == nullptr) Slot = I;
  }
  if (Slot < 0) {
    // Reserving happens only when the pool is full: an empty pool reserves 16 entries, and one
    // holding 16 reserves (16 / 16 + 1) * 16 = 32.
    if (FCursorRows.size() == FCursorRows.capacity())
      FCursorRows.reserve((FCursorRows.size() / PoolStep + 1) * PoolStep);
    FCursorRows.emplace_back();
    Slot = NumCursorRows() - 1;
  }
  TKVRPoolRow& Entry = FCursorRows[static_cast<size_t>(Slot)];
  // If the cursor cannot make the row, the entry still has no owner and the count is unchanged, so
  // the slot stays free for the next call.
  Entry.Row = CallEngine(this, [&] { return FHandle->CreateRow(true); });
  Entry.Owner = Buffer;
  ++FNumUsedCursorRows;
  PutInt32(Buffer, Slot);
  // -1 means that the record number is not known yet; ReadCurrentRow replaces it when the cursor
  // can number its rows.
  PutInt32(Buffer + FRecordInfoOffset, -1);
  return Slot;
}

// The stored number counts only if that slot's owner is this very buffer. A cleared buffer reads
// slot 0, which may belong to another buffer, and trusting it would hand out the wrong row. The
// search by owner then finds the true slot, or gives -1 for a buffer without a row.
int32_t TKVRDataSet::SlotOf(TRecordBuffer Buffer) const {
  const int32_t Slot = GetInt32(Buffer);
  if (Slot >= 0 && Slot < NumCursorRows() && FCursorRows[static_cast<size_t>(Slot)].Owner == Buffer) return Slot;
  // The base clears a buffer it starts a new record in: the owner still knows its row.
  for (int32_t I = 0; I < NumCursorRows(); ++I)
    if (FCursorRows[static_cast<size_t>(I)].Owner == Buffer) return I;
  return -1;
}

// The entry stays in the pool for AcquireRow to use again, so the slot numbers of other buffers
// remain right. A buffer that has no row, or whose row was released already, is ignored.
void TKVRDataSet::ReleaseRow(TRecordBuffer Buffer) {
  const int32_t Slot = SlotOf(Buffer);
  if (Slot < 0) return;
  TKVRPoolRow& Entry = FCursorRows[static_cast<size_t>(Slot)];
  Entry.Row.reset();
  Entry.Owner = nullptr;
  --FNumUsedCursorRows;
}

void TKVRDataSet::FreeRowPool() {
  // Rows refer to their cursor: they go first.
  FCursorRows.clear();
  FCursorRows.shrink_to_fit();
  FNumUsedCursorRows = 0;
}

TKVRCursorRow* TKVRDataSet::BufferRow(TRecordBuffer Buffer) const {
  if (Buffer == nullptr) return nullptr;
  const int32_t Slot = SlotOf(Buffer);
  return Slot < 0 ? nullptr : FCursorRows[static_cast<size_t>(Slot)].Row.get();
}

// Without a cursor there is nothing to make a row from. ReadCurrentRow acquires the missing row
// later, when the buffer is first filled.
void TKVRDataSet::RecordBufferAllocated(TRecordBuffer Buffer) {
  if (FHandle) AcquireRow(Buffer);
}

// Streams reading from this buffer are cut off first, since the row behind them is freed next.
void TKVRDataSet::RecordBufferFreeing(TRecordBuffer Buffer) {
  DetachBlobStreams(Buffer);
  ReleaseRow(Buffer);
}

// ---- Fetching ----

TGetResult TKVRDataSet::GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool) {
  // Streams on this buffer would otherwise go on using a row that is about to be refilled.
  DetachBlobStreams(Buffer);
  FOpenedAtFirst = false;
  FFilterRecordError = nullptr;
  TKVRCursor& Cursor = *FHandle;
  // While the window fills, a remote cursor fetches a window's worth per request.
  const int32_t Saved = Cursor.RowsToRead();
  // With a window of 20 records and a read size of 1, the size is 20 for this one fetch and 1
  // again afterwards. The handler below does not rethrow, so the old size also comes back after a
  // failed fetch. gmCurrent moves nowhere and needs no larger request.
  const bool Raise = GetMode != gmCurrent && Saved < BufferCount();
  if (Raise) Cursor.SetRowsToRead(BufferCount());
  TGetResult Result;
  try {
    Result = FetchRow(Buffer, GetMode);
  } catch (...) {
    // A lost connection must not read as the end of the data: the base raises this.
    KeepFetchError(ComponentError());
    Result = grError;
  }
  if (Raise) Cursor.SetRowsToRead(Saved);
  return Result;
}

// The cursor can stand on a row and still carry an edge flag: BoF alone means the first row is
// current but not delivered yet, EoF alone the same for the last row. Both flags together mean an
// empty cursor, for which gmNext answers grEOF and gmPrior grBOF.
TGetResult TKVRDataSet::FetchRow(TRecordBuffer Buffer, TGetMode GetMode) {
  TKVRCursor& Cursor = *FHandle;
  switch (GetMode) {
    case gmCurrent:
      if (!Cursor.BoF() && !Cursor.EoF()) {
        ReadCurrentRow(Buffer);
        return grOK;
      }
      if (Cursor.BoF() && !Cursor.EoF()) return grBOF;
      // Past the end, or an empty cursor (both flags): nothing is current.
      return grEOF;
    case gmNext:
      // After First on rows 1, 2, 3 this delivers row 1, where a plain Next would skip to row 2.
      // If row 1 is the only row, stepping off it runs into EoF, so the bookmark just encoded
      // brings the cursor back; otherwise Prior does.
      if (Cursor.BoF() && !Cursor.EoF()) {
        ReadCurrentRow(Buffer);
        // Step off and back so that the cursor stands on the row without its BoF flag.
        Cursor.Next();
        if (Cursor.EoF())
          SetCursorToBookmark(Buffer + FBookmarkOffset);
        else
          Cursor.Prior();
        return grOK;
      }
      if (Cursor.EoF()) return grEOF;
      Cursor.Next();
      if (Cursor.EoF()) return grEOF;
      ReadCurrentRow(Buffer);
      return grOK;
    case gmPrior:
    default:
      // The mirror image for walking backwards after Last: the last row itself is delivered first,
      // then the cursor is freed of its EoF flag by a step back and forth.
      if (Cursor.EoF() && !Cursor.BoF()) {
        ReadCurrentRow(Buffer);
        Cursor.Prior();
        if (Cursor.BoF())
          SetCursorToBookmark(Buffer + FBookmarkOffset);
        else
          Cursor.Next();
        return grOK;
      }
      if (Cursor.BoF()) return grBOF;
      Cursor.Prior();
      if (Cursor.BoF()) return grBOF;
      ReadCurrentRow(Buffer);
      return grOK;
  }
}

// Fills all parts of a buffer together: row values, record number, flag and bookmark. The row is
// read without asking for a lock. For a cursor that is not sequenced the record number is -1,
// which is what RecNo then returns.
void TKVRDataSet::ReadCurrentRow(TRecordBuffer Buffer) {
  TKVRCursorRow* Row = BufferRow(Buffer);
  if (Row == nullptr) {
    AcquireRow(Buffer);
    Row = BufferRow(Buffer);
  }
  FHandle->GetCurrentRow(*Row, false);
  PutInt32(Buffer + FRecordInfoOffset, IsSequenced() ? Row->Number() : -1);
  Buffer[FRecordInfoOffset + 4] = static_cast<std::byte>(bfCurrent);
  EncodeBookmark(Row->BookmarkValues(), Buffer + FBookmarkOffset);
}

// Copies only the row values; the record number, flag and bookmark in the target buffer stay as
// they were. The active record must be a stored one, so a record being inserted gives false. Every
// failure also gives false, and its cause is not reported.
bool TKVRDataSet::GetCurrentRecord(TRecordBuffer Buffer) {
  if (!Active() || IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return false;
  try {
    TKVRCursorRow* Row = BufferRow(Buffer);
    if (Row == nullptr) return false;
    UpdateCursorPos();
    FHandle->GetCurrentRow(*Row, false);
    return true;
  } catch (...) {
    return false;
  }
}

void TKVRDataSet::InternalFirst() {
  if (FOpenedAtFirst) {
    FOpenedAtFirst = false;
    return;
  }
  CallSwallowingAbort([&] { FHandle->First(); });
}

void TKVRDataSet::InternalLast() {
  FOpenedAtFirst = false;
  CallSwallowingAbort([&] { FHandle->Last(); });
}

void TKVRDataSet::FlushBuffers() {
  CheckActive();
  CallSwallowingAbort([&] { FHandle->Flush(); });
}

int32_t TKVRDataSet::GetRecordCount() const {
  CheckActive();
  return CallEngine(this, [&] { return FHandle->RowCount(); });
}

// A sequence field takes precedence over the cursor's own numbering. While calculated fields are
// worked out, the number comes from the calc buffer, not from the active record. The result is -1
// for an empty window or an unnumbered row, and 0 for a record just started by InternalInitRecord.
int32_t TKVRDataSet::RecNo() const {
  CheckActive();
  if (FSequenceField != nullptr) return FSequenceField->AsInteger();
  const bool Calculating = State() == dsCalcFields;
  if (!Calculating && WindowRecordCount() == 0) return -1;
  TRecordBuffer Buffer = Calculating ? CalcBuffer() : ActiveBuffer();
  return Buffer == nullptr ? -1 : GetInt32(Buffer + FRecordInfoOffset);
}

// Asking for the present number does nothing and fires no scroll events. With a sequence field the
// move is left to the OnSetSequence handler; otherwise the cursor goes to that number. The window
// is then rebuilt with the new record in its middle.
void TKVRDataSet::SetRecNo(int32_t Value) {
  CheckBrowseMode();
  if (Value == RecNo()) return;
  if (BeforeScroll) BeforeScroll(*this);
  CallSwallowingAbort([&] {
    if (FSequenceField != nullptr)
      DoSetSequence(Value);
    else
      FHandle->SetToSequenceNumber(Value);
  });
  Resync({rmCenter});
  if (AfterScroll) AfterScroll(*this);
}

void TKVRDataSet::DoSetSequence(int32_t Value) {
  if (OnSetSequence) OnSetSequence(*this, Value);
}

// An empty name takes the sequence field away. The field is only pointed at, not owned, and
// InternalClose drops the pointer.
void TKVRDataSet::SetSequenceField(std::u16string_view FieldName) {
  CheckActive();
  TField* Field = FieldName.empty() ? nullptr : FieldByName(FieldName);
  if (Field == FSequenceField) return;
  if (Field != nullptr && !IsIntegerFieldType(Field->DataType())) DatabaseError(SKVRSequenceFieldType, this);
  FSequenceField = Field;
  UpdateCursorPos();
  Resync({});
}

// ---- Editing ----

void TKVRDataSet::SetReadOnly(bool Value) {
  if (Value == FReadOnly) return;
  if (Active()) DatabaseError(SDataSetOpen, this);
  FReadOnly = Value;
}

void TKVRDataSet::InternalInitRecord(TRecordBuffer Buffer) {
  // The base cleared the buffer: give it back its row's slot.
  int32_t Slot = SlotOf(Buffer);
  if (Slot < 0) Slot = AcquireRow(Buffer);
  // If a buffer in slot 7 was cleared, it reads 0 here, while SlotOf still finds 7 by owner.
  // Writing 7 back lets later lookups succeed without a search.
  PutInt32(Buffer, Slot);
  PutInt32(Buffer + FRecordInfoOffset, 0);
  Buffer[FRecordInfoOffset + 4] = static_cast<std::byte>(bfInserted);
  TKVRCursorRow& Row = *FCursorRows[static_cast<size_t>(Slot)].Row;
  // A record being started gets the column defaults; one being edited or inserted is emptied.
  if (State() == dsBrowse)
    CallEngine(this, [&] { FHandle->InitializeRow(Row); });
  else
    CallEngine(this, [&] { Row.Values().Clear(); });
}

// Keeps the record as it was before a change, for reads in the dsOldValue state. It does nothing
// if either buffer has no row.
void TKVRDataSet::CopyToOldRecord(TRecordBuffer Buffer) {
  TKVRCursorRow* Source = BufferRow(Buffer);
  TKVRCursorRow* Old = BufferRow(FOldRecordBuffer);
  if (Source == nullptr || Old == nullptr) return;
  CallEngine(this, [&] {
    Old->Values().Clear();
    Old->Assign(*Source);
  });
  // The copy starts after the slot number: the old-record buffer must keep its own, because it has
  // a row of its own in the pool.
  std::memcpy(FOldRecordBuffer + FRecordInfoOffset, Buffer + FRecordInfoOffset,
              static_cast<size_t>(GetRecordSize() - FRecordInfoOffset));
}

// The old record is copied after the fresh read, so the old values are those the cursor holds now
// and not those from when the window was filled.
void TKVRDataSet::InternalEdit() {
  ClearBlobModified();
  TKVRCursorRow* Active = BufferRow(ActiveBuffer());
  if (Active == nullptr) DatabaseError(SDataSetEmpty, this);
  // Read again, and under the pessimistic protocol locked for this session: a row another session
  // holds fails the edit with the engine's lock error.
  CallEngine(this, [&] { FHandle->GetCurrentRow(*Active, true); });
  CopyToOldRecord(ActiveBuffer());
}

void TKVRDataSet::InternalInsert() {
  ClearBlobModified();
  TRecordBuffer Buffer = ActiveBuffer();
  TKVRCursorRow* Row = BufferRow(Buffer);
  TKVRCursorRow* Old = BufferRow(FOldRecordBuffer);
  const TBookmarkFlag Flag = GetBookmarkFlag(Buffer);
  // Copying needs the option and a row. bfInserted marks an insert in front of an existing record,
  // bfEOF an append; with other flags the record starts empty.
  if (FCopyOnAppend && Row != nullptr && (Flag == bfInserted || Flag == bfEOF)) {
    // The record to copy: the one the new record is inserted before (whose bookmark the new buffer
    // carries), or for an append the last one.
    CursorPosChanged();
    bool Copied = false;
    try {
      Copied = CallEngine(this, [&] {
        if (Flag == bfInserted)
          SetCursorToBookmark(Buffer + FBookmarkOffset);
        else
          FHandle->Last();
        // An empty cursor has no record to copy, so the insert goes on as if the option were off.
        if (FHandle->BoF() && FHandle->EoF()) return false;
        FHandle->CloneCurrentRow(*Row);
        return true;
      });
    } catch (...) {
      // The base has made room for the new record already: the window is built again without it,
      // around the record the insert started from.
      try {
        if (Flag == bfInserted) SetCursorToBookmark(Buffer + FBookmarkOffset);
        Resync({});
      } catch (...) {
        // The copy's failure is the one to report.
      }
      throw;
    }
    if (Copied) {
      // The clone also becomes the old record, so the copied values count as the starting point of
      // the new one.
      CopyToOldRecord(Buffer);
      return;
    }
  }
  if (Old != nullptr) CallEngine(this, [&] { Old->Values().Clear(); });
}

// The blob marks and the flag for cached changes are touched only after the cursor has accepted
// the row. If it refuses, the exception leaves before that, and the marks are still there for
// another try.
void TKVRDataSet::InternalPost() {
  TKVRCursorRow* Row = BufferRow(ActiveBuffer());
  if (Row == nullptr) DatabaseError(SNotEditing, this);
  const bool Inserting = State() == dsInsert;
  CallEngine(this, [&] {
    if (Inserting)
      FHandle->Insert(*Row);
    else
      FHandle->Update(*Row);
  });
  ClearBlobModified();
  if (FCachingUpdates) FCachedUpdatesModified = true;
}

// Only an edit has read its row through the cursor again, so only then is the cursor told. A
// cancelled insert has not reached it yet.
void TKVRDataSet::InternalCancel() {
  ClearBlobModified();
  TKVRCursorRow* Row = BufferRow(ActiveBuffer());
  if (State() != dsEdit || Row == nullptr) return;
  try {
    FHandle->Cancel(*Row);
  } catch (const EKVRAbortException&) {
    // Nothing to report: the edit ends either way.
  } catch (...) {
    // A data set being freed reports nothing.
    if (!(ComponentState().Contains(csDestroying))) RaiseComponentError(this);
  }
}

// The old values are saved first, while the row still holds the record being deleted.
void TKVRDataSet::InternalDelete() {
  TKVRCursorRow* Row = BufferRow(ActiveBuffer());
  if (Row == nullptr) DatabaseError(SDataSetEmpty, this);
  CopyToOldRecord(ActiveBuffer());
  CallEngine(this, [&] { FHandle->Delete(*Row); });
  if (FCachingUpdates) FCachedUpdatesModified = true;
}

void TKVRDataSet::InternalRefresh() {
  if (!FCachingUpdates) {
    CallSwallowingAbort([&] { FHandle->Refresh(); });
    return;
  }
  // The pending changes go first: loading the cache again from the base cursor keeps them, and an
  // apply after the refresh would write what the user saw dropped.
  TKVRCursor* Cache = nullptr;
  try {
    FCachedHandle->CancelCachedUpdates();
    Cache = FCachedHandle->StartCachedUpdates();
  } catch (const EKVRAbortException&) {
    return;
  } catch (...) {
    RaiseComponentError(this);
  }
  FCachedUpdatesModified = false;
  // Starting the cache again may yield a different cursor. Rows, bookmark holders and layout made
  // for the former one do not fit it, so they are rebuilt; with the same cursor they stay.
  if (Cache != nullptr && Cache != FHandle) {
    FHandle = Cache;
    ResetRecordBuffers();
  }
  CursorPosChanged();
  UpdateCursorPos();
}

// ---- Row locks ----

TKVRCursorRow& TKVRDataSet::ActiveRow() {
  TKVRCursorRow* Row = WindowRecordCount() == 0 ? nullptr : BufferRow(ActiveBuffer());
  if (Row == nullptr) DatabaseError(SDataSetEmpty, this);
  return *Row;
}

// The cursor is put on the active record first, because it may stand elsewhere after a search or a
// fetch. Calculated fields are worked out again before the record change is announced, so
// listeners find them in step with the row.
void TKVRDataSet::LockCurrentRecord() {
  CheckBrowseMode();
  TKVRCursorRow& Row = ActiveRow();
  UpdateCursorPos();
  CallEngine(this, [&] { FHandle->LockRow(Row, -1, -1); });
  GetCalcFields(ActiveBuffer());
  DataEvent(deRecordChange, 0);
}

void TKVRDataSet::UnlockCurrentRecord() {
  CheckBrowseMode();
  TKVRCursorRow& Row = ActiveRow();
  UpdateCursorPos();
  CallSwallowingAbort([&] { FHandle->UnlockRow(Row); });
}

void TKVRDataSet::UnlockAllRecords() {
  CheckBrowseMode();
  CallSwallowingAbort([&] { FHandle->UnlockAllRows(); });
}

bool TKVRDataSet::RecordIsLocked() {
  CheckActive();
  if (WindowRecordCount() == 0) return false;
  UpdateCursorPos();
  return CallEngine(this, [&] { return FHandle->RowLocked(); });
}

int32_t TKVRDataSet::RecordUpdateCounter() {
  CheckActive();
  TKVRCursorRow& Row = ActiveRow();
  UpdateCursorPos();
  return Row.UpdateCounter();
}

// ---- Cached updates ----

void TKVRDataSet::BeginCachedUpdates() {
  // The cursor that StartCachedUpdates returns takes over as FHandle, while the base cursor stays
  // owned by FOwnedHandle and waits in FCachedHandle. The filter state is parked because its
  // handle was made by the base cursor and means nothing to the cache. If the window cannot be
  // rebuilt on the cache, the base cursor is put back before the failure goes on.
  CheckActive();
  if (FCachingUpdates) return;
  CheckBrowseMode();
  TKVRCursor* Base = FHandle;
  TKVRCursor* Cache = CallEngine(this, [&] { return Base->StartCachedUpdates(); });
  if (Cache == nullptr) DatabaseError(SKVRErrorCreatingHandle, this);
  FCachedHandle = Base;
  FHandle = Cache;
  FCachingUpdates = true;
  FCachedUpdatesModified = false;
  SaveFilterState();
  try {
    ResetRecordBuffers();
    First();
  } catch (...) {
    RestoreBaseCursor(Base);
    throw;
  }
}

// Runs inside the handler that rethrows the failure of the begin, so errors of its own are
// swallowed. The order is the base cursor first, then the filter settings, then the cache given
// up, and last the window rebuilt from the base cursor.
void TKVRDataSet::RestoreBaseCursor(TKVRCursor* Base) noexcept {
  // A window that could not be rebuilt closed the data set, and its cursor with it.
  const bool StillOpen = Active() && FHandle != nullptr;
  if (StillOpen) {
    if (FHandle != Base) {
      FHandle->SetOnFilterRow(nullptr);
      FHandle->SetFilterRow(nullptr);
    }
    FHandle = Base;
  }
  FCachedHandle = nullptr;
  FCachingUpdates = false;
  FCachedUpdatesModified = false;
  // The filter settings were parked without touching the base cursor: they come back as they were.
  try {
    RestoreFilterState();
  } catch (...) {
    // Closed or not filtered at this point, restoring only stores.
  }
  if (!StillOpen) return;
  try {
    Base->CancelCachedUpdates();
  } catch (...) {
    // Nothing was cached yet.
  }
  try {
    ResetRecordBuffers();
    CursorPosChanged();
    Resync({});
  } catch (...) {
    // The failure of the begin is the one the caller hears; a window that cannot be rebuilt
    // closed the data set.
  }
}

// The changes are written through the parked base cursor, not through the cache in FHandle. If
// that fails, the exception leaves before EndCachedUpdates, so the data set is still caching and
// the caller can apply again or cancel.
void TKVRDataSet::ApplyCachedUpdates(TKVRApplyCachedUpdatesOptions Options) {
  if (!FCachingUpdates) return;
  CheckBrowseMode();
  TKVRApplyUpdatesOptions EngineOptions;
  if (Options.Contains(acMergeDuplicateInserts)) EngineOptions.Include(aoMergeDuplicateInserts);
  if (Options.Contains(acIgnoreMissingUpdates)) EngineOptions.Include(aoIgnoreMissingUpdates);
  if (Options.Contains(acInsertMissingUpdates)) EngineOptions.Include(aoInsertMissingUpdates);
  CallEngine(this, [&] { FCachedHandle->ApplyCachedUpdates(EngineOptions); });
  EndCachedUpdates();
}

// Unlike a failed apply, a failed cancel still ends the caching mode. Its error is held back until
// the base cursor is in use again.
void TKVRDataSet::CancelCachedUpdates() {
  if (!FCachingUpdates) return;
  std::exception_ptr Failure;
  try {
    CallEngine(this, [&] { FCachedHandle->CancelCachedUpdates(); });
  } catch (...) {
    Failure = std::current_exception();
  }
  EndCachedUpdates();
  if (Failure) std::rethrow_exception(Failure);
}

// Each step runs even if an earlier one failed, because stopping halfway would leave the data set
// between two cursors. Only the first failure is kept, and it is thrown at the very end.
void TKVRDataSet::EndCachedUpdates() {
  std::exception_ptr Failure;
  const auto Keep = [&] {
    if (!Failure) Failure = std::current_exception();
  };
  try {
    Cancel();
  } catch (...) {
    Keep();
  }
  // Filters set while caching belong to the cache cursor, so they are removed while FHandle still
  // points to it. After the switch their handle would be used on the wrong cursor.
  try {
    ClearFilterState();
  } catch (...) {
    Keep();
  }
  if (FCachedHandle != nullptr && FHandle != nullptr) {
    FHandle->SetOnFilterRow(nullptr);
    FHandle->SetFilterRow(nullptr);
    FHandle = FCachedHandle;
  }
  FCachedHandle = nullptr;
  FCachingUpdates = false;
  FCachedUpdatesModified = false;
  if (Active()) {
    try {
      ResetRecordBuffers();
    } catch (...) {
      Keep();
    }
  }
  // The saved handler has to be back before the refresh below: the base cursor may still have its
  // filter hook, and that hook calls whatever OnFilterRecord holds at that moment.
  RestoreFilterState();
  if (Active()) {
    try {
      CallSwallowingAbort([&] { FHandle->Refresh(); });
      CursorPosChanged();
      UpdateCursorPos();
      Resync({});
    } catch (...) {
      Keep();
    }
  }
  if (Failure) std::rethrow_exception(Failure);
}

// ---- Update object, parameters and provider support ----

void TKVRDataSet::SetUpdateObject(TKVRDataSetUpdateObject* Value) {
  // The pair point at each other and neither owns the other. FUpdateObject is emptied before the
  // old object is told, so a call back into this setter finds nothing left to undo. An object that
  // serves another data set is taken from that one first, which keeps each object paired with one
  // data set.
  if (Value == FUpdateObject) return;
  if (TKVRDataSetUpdateObject* Old = std::exchange(FUpdateObject, nullptr)) {
    Old->RemoveFreeNotification(this);
    if (Old->DataSet() == this) Old->SetDataSet(nullptr);
  }
  if (Value == nullptr) return;
  if (auto* Other = dynamic_cast<TKVRDataSet*>(Value->DataSet()); Other != nullptr && Other != this) {
    if (Other->UpdateObject() == Value) Other->SetUpdateObject(nullptr);
  }
  FUpdateObject = Value;
  Value->FreeNotification(this);
  Value->SetDataSet(this);
}

void TKVRDataSet::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent != nullptr && AComponent == FUpdateObject) FUpdateObject = nullptr;
  TDataSet::Notification(AComponent, Operation);
}

void TKVRDataSet::AddParam(std::u16string_view Name, int32_t EngineParamType, TParams& Params) {
  Params.CreateParam(ftUnknown, std::u16string(Name), EngineToParamType(EngineParamType));
}

// A null E matches no handler and goes on to the base class, as do exceptions from outside the
// engine. Without a previous error the previous code is 0.
EUpdateError TKVRDataSet::PSGetUpdateException(const std::exception_ptr& E, const EUpdateError* Prev) {
  const int32_t PreviousCode = Prev != nullptr ? Prev->ErrorCode() : 0;
  try {
    if (E) std::rethrow_exception(E);
  } catch (const EKVRException& X) {
    return EUpdateError(X.Message(), Name(), X.ErrorCode(), PreviousCode, E);
  } catch (const EKVRError& X) {
    // An engine failure the components passed on still carries the engine's code.
    return EUpdateError(X.Message(), Name(), X.ErrorCode(), PreviousCode, E);
  } catch (...) {
  }
  return TDataSet::PSGetUpdateException(E, Prev);
}

void TKVRDataSet::PSReset() {
  TDataSet::PSReset();
  if (!Active()) return;
  CallEngine(this, [&] { FHandle->Refresh(); });
  CursorPosChanged();
}

// The action starts as uaFail, so a handler that sets nothing counts as not having applied the
// record. Only uaApplied gives true.
bool TKVRDataSet::PSUpdateRecord(TUpdateKind UpdateKind, TDataSet& Delta) {
  if (!OnUpdateRecord) return false;
  TUpdateAction Action = uaFail;
  OnUpdateRecord(Delta, UpdateKind, Action);
  return Action == uaApplied;
}

// ---- Field access ----

TRecordBuffer TKVRDataSet::GetActiveRecordBuffer() const {
  // The state decides which buffer stands for the current record. That is how a handler reads the
  // row being filtered or calculated through the ordinary fields, without the window being
  // touched. States not listed have no record and give nullptr.
  switch (State()) {
    case dsBrowse:
    case dsBlockRead: return WindowRecordCount() == 0 ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
    case dsNewValue: return ActiveBuffer();
    case dsCalcFields: return CalcBuffer();
    case dsFilter: return FFilterRecordBuffer;
    case dsOldValue: return FOldRecordBuffer;
    default: return nullptr;
  }
}

// Field number 3 looks at entry 2 of the position table; if that holds 5, the result is value 5 of
// the row. Fields without a column have no positive number and give nullptr, as does a buffer
// without a row.
TKVRRowValue* TKVRDataSet::FieldRowValue(TRecordBuffer Buffer, const TField& Field) const {
  const int32_t No = Field.FieldNo();
  if (No <= 0 || No > static_cast<int32_t>(FValuePositions.size())) return nullptr;
  TKVRCursorRow* Row = BufferRow(Buffer);
  if (Row == nullptr) return nullptr;
  return Row->Values().Items(FValuePositions[static_cast<size_t>(No - 1)]);
}

bool TKVRDataSet::GetFieldData(const TField& Field, void* Buffer) const {
  if (Field.Calculated()) return TDataSet::GetFieldData(Field, Buffer);
  TKVRRowValue* Value = FieldRowValue(FieldBuffer(), Field);
  if (Value == nullptr) return false;
  return CallEngine(this, [&] { return Value->SaveRaw(Buffer, true); });
}

// The order of the checks matters. Calculated fields are passed to the base class before
// dsCalcFields is refused, so an OnCalcFields handler can set them but not data fields. Read-only
// fields still accept values while a key or a filter is being entered, since those are not written
// to the record.
void TKVRDataSet::SetFieldData(TField& Field, const void* Buffer) {
  const TDataSetState S = State();
  if (S != dsEdit && S != dsInsert && S != dsSetKey && S != dsCalcFields && S != dsFilter && S != dsNewValue &&
      S != dsInternalCalc)
    DatabaseError(SNotEditing, this);
  if (Field.Calculated()) return TDataSet::SetFieldData(Field, Buffer);
  if (S == dsCalcFields) DatabaseError(SNotEditing, this);
  const bool Internal = Field.FieldKind() == fkInternalCalc;
  if (!Internal && Field.ReadOnly() && S != dsSetKey && S != dsFilter)
    DatabaseErrorFmt(SFieldReadOnly, Field.DisplayLabel(), this);
  // The source computes an internal calculated field; only a key being entered holds it.
  if (Internal && S != dsSetKey) return;
  TKVRRowValue* Value = FieldRowValue(FieldBuffer(), Field);
  if (Value == nullptr) DatabaseError(SNotEditing, this);
  CallEngine(this, [&] { Value->LoadRaw(Buffer, true); });
}

// Reading is allowed in any state, writing only in the states that also accept field data. The
// caller owns the stream.
std::unique_ptr<TStream> TKVRDataSet::CreateBlobStream(TField& Field, TBlobStreamMode Mode) {
  const TDataSetState S = State();
  if (Mode != bmRead && S != dsEdit && S != dsInsert && S != dsSetKey && S != dsCalcFields && S != dsFilter &&
      S != dsNewValue && S != dsInternalCalc)
    DatabaseError(SNotEditing, this);
  return std::make_unique<TKVRBlobStream>(Field, Mode);
}

bool TKVRDataSet::BlobFieldModified(const TField& Field) const {
  return std::find(FModifiedBlobFields.begin(), FModifiedBlobFields.end(), &Field) != FModifiedBlobFields.end();
}

// Each field is listed once however often it is written. The list holds plain pointers to the
// fields and is emptied when an edit or insert starts, is posted or is cancelled, and on close.
void TKVRDataSet::MarkBlobModified(const TField& Field) {
  if (!BlobFieldModified(Field)) FModifiedBlobFields.push_back(&Field);
}

// nullptr stands for all streams; otherwise only those reading from the given buffer are detached.
void TKVRDataSet::DetachBlobStreams(TRecordBuffer Buffer) {
  for (TKVRBlobStream* Stream : FBlobStreams)
    if (Buffer == nullptr || Stream->FBuffer == Buffer) Stream->Detach();
}

// ---- Bookmarks ----

void TKVRDataSet::EncodeBookmark(TKVRKeyValues& Values, std::byte* Out) const {
  // Clearing the area first gives null columns and the unused ends of short values fixed bytes.
  // For key slots of 4 and 10 bytes with a null second column, byte 0 is 0, bytes 1 to 4 hold the
  // value, byte 5 is 1, bytes 6 to 15 are zero, and the row ID is at 16 to 19. A key value that is
  // missing is written as null.
  std::memset(Out, 0, static_cast<size_t>(FBookmarkSize));
  std::byte* At = Out;
  for (size_t I = 0; I < FBookmarkSlots.size(); ++I) {
    TKVRValue* Value = static_cast<int32_t>(I) < Values.Count() ? Values.Items(static_cast<int32_t>(I)) : nullptr;
    if (Value == nullptr || Value->Null())
      At[0] = std::byte{1};
    else
      Value->SaveRaw(At + 1, false);
    At += 1 + FBookmarkSlots[I];
  }
  if (FHandle->BookmarkRowID()) PutInt32(At, Values.RowID());
}

// Has to walk the same slots in the same order as EncodeBookmark. The position advances even for
// columns the holder does not have, so that the row ID is read from its right place. A null
// bookmark gives an empty key with row ID 0.
void TKVRDataSet::DecodeBookmark(const std::byte* Bookmark, TKVRKeyValues& Holder) const {
  if (Bookmark == nullptr) {
    Holder.Clear();
    Holder.SetRowID(0);
    return;
  }
  const std::byte* At = Bookmark;
  for (size_t I = 0; I < FBookmarkSlots.size(); ++I) {
    if (static_cast<int32_t>(I) < Holder.Count()) {
      TKVRValue& Value = *Holder.Items(static_cast<int32_t>(I));
      if (At[0] != std::byte{0})
        Value.SetNull(true);
      else
        Value.LoadRaw(At + 1, false);
    }
    At += 1 + FBookmarkSlots[I];
  }
  Holder.SetRowID(FHandle->BookmarkRowID() ? GetInt32(At) : 0);
}

// The length has to match exactly, so a bookmark taken under a layout of another size is refused.
// In a text slot of 22 bytes with two-byte characters, bytes 20 and 21 must be zero, which keeps
// the decoder from reading past the slot. Null columns are not decoded and so not checked.
bool TKVRDataSet::BookmarkUsable(const TBookmark& Bookmark) const {
  if (!FHandle || FBookmarkSize == 0 || Bookmark.size() != static_cast<size_t>(FBookmarkSize)) return false;
  // Images from elsewhere must hold what decoding reads: a text's terminator, a count within its slot.
  TKVRBookmarkColumns& Columns = FHandle->BookmarkColumns();
  const int32_t Width = CharacterWidth(FHandle->CharacterSet());
  const std::byte* At = Bookmark.data();
  for (size_t I = 0; I < FBookmarkSlots.size(); ++I) {
    const int32_t Slot = FBookmarkSlots[I];
    if (At[0] == std::byte{0}) {
      const TKVRColumn& Source = *Columns.Items(static_cast<int32_t>(I))->SourceColumn();
      if (Source.DataType() == dtCharacter) {
        for (int32_t B = Slot - Width; B < Slot; ++B)
          if (At[1 + B] != std::byte{0}) return false;
      } else if (Source.DataType() == dtByte && Source.SubType() == subVarLength) {
        uint16_t Count;
        std::memcpy(&Count, At + 1, 2);
        // The count itself takes two bytes of the slot, so a slot of 12 allows at most 10 bytes of
        // data.
        if (Count > Slot - 2) return false;
      }
    }
    At += 1 + Slot;
  }
  return true;
}

// Uses FBookmarkValues1 as scratch space, so values decoded there earlier are lost. The result
// says whether the cursor found the record.
bool TKVRDataSet::SetCursorToBookmark(const std::byte* Bookmark) const {
  DecodeBookmark(Bookmark, *FBookmarkValues1);
  return FHandle->SetToBookmark(*FBookmarkValues1);
}

void TKVRDataSet::GetBookmarkData(TRecordBuffer Buffer, TBookmark& Data) const {
  Data.assign(Buffer + FBookmarkOffset, Buffer + FBookmarkOffset + FBookmarkSize);
}

// A shorter image is filled up with zeros and a longer one is cut, so the write stays within the
// buffer's bookmark area.
void TKVRDataSet::SetBookmarkData(TRecordBuffer Buffer, const TBookmark& Data) {
  std::memset(Buffer + FBookmarkOffset, 0, static_cast<size_t>(FBookmarkSize));
  std::memcpy(Buffer + FBookmarkOffset, Data.data(), std::min(Data.size(), static_cast<size_t>(FBookmarkSize)));
}

TBookmarkFlag TKVRDataSet::GetBookmarkFlag(TRecordBuffer Buffer) const {
  return static_cast<TBookmarkFlag>(Buffer[FRecordInfoOffset + 4]);
}

void TKVRDataSet::SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) {
  Buffer[FRecordInfoOffset + 4] = static_cast<std::byte>(Value);
}

void TKVRDataSet::InternalGotoBookmark(const TBookmark& Bookmark) {
  if (!BookmarkUsable(Bookmark)) DatabaseError(SBookmarkNotFound, this);
  CallSwallowingAbort([&] { SetCursorToBookmark(Bookmark.data()); });
}

void TKVRDataSet::InternalSetToRecord(TRecordBuffer Buffer) {
  CallSwallowingAbort([&] { SetCursorToBookmark(Buffer + FBookmarkOffset); });
}

// Two unusable bookmarks are equal, and an unusable one sorts after a usable one. The key columns
// decide first; only on a tie does the row ID, so equal keys with row IDs 5 and 9 give -1. Without
// key columns the row ID alone decides. Both scratch holders are overwritten.
int32_t TKVRDataSet::CompareBookmarks(const TBookmark& A, const TBookmark& B) const {
  const bool NoA = !BookmarkUsable(A);
  const bool NoB = !BookmarkUsable(B);
  if (NoA && NoB) return 0;
  if (NoB) return -1;
  if (NoA) return 1;
  return CallEngine(this, [&] {
    DecodeBookmark(A.data(), *FBookmarkValues1);
    DecodeBookmark(B.data(), *FBookmarkValues2);
    int32_t Result = FBookmarkValues1->Count() == 0 ? 0 : FBookmarkValues1->Compare(*FBookmarkValues2, 0, false);
    Result = Result < 0 ? -1 : (Result > 0 ? 1 : 0);
    if (Result == 0 && FHandle->BookmarkRowID()) {
      const int32_t RowA = FBookmarkValues1->RowID();
      const int32_t RowB = FBookmarkValues2->RowID();
      Result = RowA < RowB ? -1 : (RowA > RowB ? 1 : 0);
    }
    return Result;
  });
}

bool TKVRDataSet::BookmarkValid(const TBookmark& Bookmark) const {
  if (!BookmarkUsable(Bookmark)) return false;
  // The cursor moves to look: the next operation on the active record puts it back.
  const_cast<TKVRDataSet*>(this)->CursorPosChanged();
  try {
    return SetCursorToBookmark(Bookmark.data());
  } catch (const EKVRAbortException&) {
    return false;
  } catch (...) {
    RaiseComponentError(this);
  }
}

// ---- Column questions ----

TKVRCursorColumn* TKVRDataSet::FindCursorColumn(std::u16string_view FieldName) const {
  if (!FHandle) return nullptr;
  return FHandle->CursorColumns().FindByName(FieldName, false);
}

TKVRYearMonthIntervalType TKVRDataSet::GetYearMonthIntervalTypeForField(std::u16string_view FieldName) const {
  TKVRCursorColumn* Column = FindCursorColumn(FieldName);
  if (Column == nullptr || Column->SourceColumn()->DataType() != dtYearMonthInterval) return ymUnknown;
  const int32_t SubType = Column->SourceColumn()->SubType();
  for (TKVRYearMonthIntervalType Type : {ymYear, ymMonth, ymYearMonth})
    if (YearMonthIntervalSubType(Type) == SubType) return Type;
  return ymUnknown;
}

// The engine stores only a subtype number, so each interval type is converted and compared until
// one matches. The loop needs the enumerators from dtDay to dtSecondMSecond to stay consecutive. A
// missing column or one of another type gives dtUnknown.
TKVRDayTimeIntervalType TKVRDataSet::GetDayTimeIntervalTypeForField(std::u16string_view FieldName) const {
  TKVRCursorColumn* Column = FindCursorColumn(FieldName);
  if (Column == nullptr || Column->SourceColumn()->DataType() != dtDayTimeInterval) return dtUnknown;
  const int32_t SubType = Column->SourceColumn()->SubType();
  for (int32_t T = dtDay; T <= dtSecondMSecond; ++T) {
    const auto Type = static_cast<TKVRDayTimeIntervalType>(T);
    if (DayTimeIntervalSubType(Type) == SubType) return Type;
  }
  return dtUnknown;
}

// Only character columns and character large objects have a collation to report; other columns and
// unknown names give an empty string.
std::u16string TKVRDataSet::GetCollationForField(std::u16string_view FieldName) const {
  TKVRCursorColumn* Column = FindCursorColumn(FieldName);
  if (Column == nullptr) return {};
  const TKVRColumn& Source = *Column->SourceColumn();
  const bool Text = Source.DataType() == dtCharacter || (Source.DataType() == dtLargeObject && Source.SubType() == subCLOB);
  if (!Text) return {};
  return CallEngine(this, [&] { return FHandle->GetCollationName(Source.Collation()); });
}

// ---- Transfer ----

void TKVRDataSet::SaveToStream(TStream& DestStream) {
  // Writing the rows moves the cursor, so it is put back on the active record. The rows themselves
  // do not change, so the window needs no rebuilding, unlike after a load or an import.
  CheckActive();
  CallEngine(this, [&] {
    TKVRStreamWrapper Wrapper(DestStream);
    FHandle->SaveToStream(Wrapper, false);
  });
  CursorPosChanged();
  UpdateCursorPos();
}

// The stream is read from its start wherever the caller left it. The window is rebuilt at the end
// because the loaded rows are not in it yet.
void TKVRDataSet::LoadFromStream(TStream& SourceStream) {
  CheckActive();
  SourceStream.SetPosition(0);
  CallEngine(this, [&] {
    TKVRStreamWrapper Wrapper(SourceStream);
    FHandle->LoadFromStream(Wrapper, 0);
  });
  CursorPosChanged();
  UpdateCursorPos();
  Resync({});
}

void TKVRDataSet::Import(const TKVRTextFileOptions& Options) {
  CheckActive();
  CallEngine(this, [&] { FHandle->Import(Options); });
  CursorPosChanged();
  UpdateCursorPos();
  Resync({});
}

void TKVRDataSet::Export(const TKVRTextFileOptions& Options) {
  CheckActive();
  CallEngine(this, [&] { FHandle->Export(Options); });
  CursorPosChanged();
  UpdateCursorPos();
}

}  // namespace kvr

namespace kvr {

// ---- Filters ----

int32_t TKVRDataSet::CreateFilterHandle(const std::u16string& Text, TFilterOptions Options) {
  // Handle 0 stands for no filter. Empty text gives it, and so does an abort while the filter is
  // being made.
  if (Text.empty()) return 0;
  TKVRFilterOptions EngineOptions;
  EngineOptions.CaseInsensitiveMatch = Options.Contains(foCaseInsensitive);
  EngineOptions.NoPartialMatch = Options.Contains(foNoPartialCompare);
  EngineOptions.OptimizationCosts = true;
  try {
    return FHandle->CreateFilter(Text, EngineOptions);
  } catch (const EKVRAbortException&) {
    return 0;
  } catch (...) {
    RaiseComponentError(this);
  }
}

// The new filter exists before this is called, so a faulty expression fails in CreateFilterHandle
// and leaves the old filter untouched. The old one is dropped before the new one is stored, so the
// data set holds one expression filter at a time. It is activated only while filtering is on.
void TKVRDataSet::ReplaceFilterHandle(int32_t NewHandle) {
  FOpenedAtFirst = false;
  try {
    CallEngine(this, [&] {
      const bool Filtering = Filtered() || FInternalFiltered;
      if (Filtering) CursorPosChanged();
      if (FExprFilterHandle != 0) {
        FHandle->DropFilter(FExprFilterHandle);
        FExprFilterHandle = 0;
      }
      FExprFilterHandle = NewHandle;
      if (Filtering && NewHandle != 0) FHandle->ActivateFilter(NewHandle);
    });
  } catch (...) {
    // Clearing the filter may fail quietly: the old one is simply kept.
    if (NewHandle != 0) throw;
  }
}

// Makes the expression filter anew from the current text and options, then adds the handler. The
// two work side by side, and either may be absent.
void TKVRDataSet::ActivateFilters() {
  FFilterExecutionTime = 0;
  ReplaceFilterHandle(CreateFilterHandle(Filter(), FilterOptions()));
  FFilterExecutionTime += CallEngine(this, [&] { return FHandle->FilterExecutionTime(); });
  if (OnFilterRecord) HookFilterRecord();
}

// The expression filter is switched off but not dropped: FExprFilterHandle keeps it until
// ReplaceFilterHandle or the closing of the cursor disposes of it.
void TKVRDataSet::DeactivateFilters(bool IgnoreErrors) {
  FOpenedAtFirst = false;
  UnhookFilterRecord();
  if (FExprFilterHandle == 0) return;
  try {
    FHandle->DeactivateFilter(FExprFilterHandle);
  } catch (const EKVRAbortException&) {
    // Nothing to undo: the filter is off or was never on.
  } catch (...) {
    if (!IgnoreErrors) RaiseComponentError(this);
  }
}

// The row is handed over before the hook, so the cursor has somewhere to put a candidate by the
// time it can call back.
void TKVRDataSet::HookFilterRecord() {
  FOpenedAtFirst = false;
  FHandle->SetFilterRow(BufferRow(FFilterRecordBuffer));
  FHandle->SetOnFilterRow([this](bool& Accept) { FilterRowCallback(Accept); });
}

void TKVRDataSet::UnhookFilterRecord() {
  FOpenedAtFirst = false;
  FHandle->SetOnFilterRow(nullptr);
  FHandle->SetFilterRow(nullptr);
}

// In the dsFilter state the handler's field reads go to the filter buffer and not to the active
// record. The first error is kept aside before it passes through the cursor, so that
// ComponentError or CallFiltering can report the original. The former state is restored on both
// ways out.
void TKVRDataSet::FilterRowCallback(bool& Accept) {
  const TDataSetState Saved = SetTempState(dsFilter);
  Accept = true;
  try {
    if (OnFilterRecord) OnFilterRecord(*this, Accept);
  } catch (...) {
    // Accepting the row would show what the filter hides: the move ends with the handler's error.
    RestoreState(Saved);
    if (!FFilterRecordError) FFilterRecordError = std::current_exception();
    throw;
  }
  RestoreState(Saved);
}

// A second switch beside Filtered, used by FindRecord to search with the filter while the user
// still sees all records. It does not move the window.
void TKVRDataSet::SetInternalFiltered(bool Value) {
  if (!Active()) return;
  CheckBrowseMode();
  if (Value == FInternalFiltered) return;
  FInternalFiltered = Value;
  if (Value)
    ActivateFilters();
  else
    DeactivateFilters(false);
}

// The new filter is made before the properties are changed, so an expression the engine rejects
// leaves both the text and the running filter as they were. On a live filter the data set goes to
// its first record even if nothing changed.
void TKVRDataSet::ChangeFilter(const std::u16string& Text, TFilterOptions Options) {
  const bool Live = Active() && Filtered();
  if (Live) {
    CheckBrowseMode();
    if (Text != Filter() || !(Options == FilterOptions())) {
      const int32_t NewHandle = CreateFilterHandle(Text, Options);
      FFilterExecutionTime = 0;
      ReplaceFilterHandle(NewHandle);
      FFilterExecutionTime = CallEngine(this, [&] { return FHandle->FilterExecutionTime(); });
    }
  }
  TDataSet::SetFilterText(Text);
  TDataSet::SetFilterOptions(Options);
  if (Live) First();
}

void TKVRDataSet::SetFilterText(const std::u16string& Value) { ChangeFilter(Value, FilterOptions()); }

void TKVRDataSet::SetFilterOptions(TFilterOptions Value) { ChangeFilter(Filter(), Value); }

// On a closed data set the value is only stored, and FieldsBound switches the filter on at the
// next open.
void TKVRDataSet::SetFiltered(bool Value) {
  if (!Active()) {
    TDataSet::SetFiltered(Value);
    return;
  }
  CheckBrowseMode();
  if (Value != Filtered()) {
    TDataSet::SetFiltered(Value);
    try {
      if (Value)
        ActivateFilters();
      else
        DeactivateFilters(false);
    } catch (...) {
      // Filtered must say what the cursor does: a filter that could not be switched on is off.
      if (Value) {
        TDataSet::SetFiltered(false);
        if (!FInternalFiltered) DeactivateFilters(true);
      }
      throw;
    }
  }
  First();
}

// While no filter is running the handler is just stored; ActivateFilters installs the hook later.
void TKVRDataSet::SetOnFilterRecord(TFilterRecordEvent Value) {
  if (!Active() || !Filtered()) {
    OnFilterRecord = std::move(Value);
    return;
  }
  CheckBrowseMode();
  OnFilterRecord = std::move(Value);
  if (OnFilterRecord)
    HookFilterRecord();
  else
    UnhookFilterRecord();
  First();
}

// Uses the base class setters because FHandle is already the cache cursor here, and this class's
// own setters would act on it. The saved expression handle belongs to the base cursor and stays
// valid there. OnFilterRecord is copied but not cleared, so a handler is still available while
// caching.
void TKVRDataSet::SaveFilterState() {
  FSaveFiltered = Filtered();
  FSaveInternalFiltered = FInternalFiltered;
  FSaveFilterText = Filter();
  FSaveFilterOptions = FilterOptions();
  FSaveExprFilterHandle = FExprFilterHandle;
  FSaveOnFilterRecord = OnFilterRecord;
  FSaveFilterExecutionTime = FFilterExecutionTime;
  FExprFilterHandle = 0;
  FFilterExecutionTime = 0;
  FInternalFiltered = false;
  TDataSet::SetFiltered(false);
  TDataSet::SetFilterText(std::u16string());
  TDataSet::SetFilterOptions(TFilterOptions());
}

// Filtering is switched off first, so the setters that follow only store their values instead of
// making filters and moving to the first record each time.
void TKVRDataSet::ClearFilterState() {
  SetFiltered(false);
  SetInternalFiltered(false);
  SetOnFilterRecord(nullptr);
  SetFilterText(std::u16string());
  SetFilterOptions(TFilterOptions());
}

// The handler is set while Filtered is still false, so it is stored without touching the cursor.
// Filtered comes last and through the base class, because the base cursor never had its filter
// taken away.
void TKVRDataSet::RestoreFilterState() {
  FExprFilterHandle = FSaveExprFilterHandle;
  SetOnFilterRecord(FSaveOnFilterRecord);
  FInternalFiltered = FSaveInternalFiltered;
  FFilterExecutionTime = FSaveFilterExecutionTime;
  TDataSet::SetFilterText(FSaveFilterText);
  TDataSet::SetFilterOptions(FSaveFilterOptions);
  TDataSet::SetFiltered(FSaveFiltered);
}

// ---- Search ----

bool TKVRDataSet::FindRecord(bool Restart, bool GoForward) {
  // If the user is not filtering, the filter is switched on just for this search and off again on
  // each way out. FFound and AfterScroll follow only a hit, and an abort counts as not found.
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  FFound = false;
  CursorPosChanged();
  UpdateCursorPos();
  const bool Internal = !Filtered();
  if (Internal) SetInternalFiltered(true);
  bool Result = false;
  try {
    Result = CallFiltering([&] {
      try {
        // Switching the filter on moves a cursor off a row it hides, onto the next one it shows.
        if (!Restart && Internal && CursorBeyondActive(GoForward)) return true;
        bool Hit;
        if (GoForward) {
          if (Restart)
            FHandle->First();
          else
            FHandle->Next();
          Hit = !FHandle->EoF();
        } else {
          if (Restart)
            FHandle->Last();
          else
            FHandle->Prior();
          Hit = !FHandle->BoF();
        }
        // First and Last may leave an edge flag on the row they found: stand on it plainly, so
        // that the window can be built around it.
        if (Hit && (FHandle->BoF() || FHandle->EoF())) {
          TKVRCursorRow& Probe = *BufferRow(FFilterRecordBuffer);
          FHandle->GetCurrentRow(Probe, false);
          TBookmark Here(static_cast<size_t>(FBookmarkSize));
          EncodeBookmark(Probe.BookmarkValues(), Here.data());
          Hit = SetCursorToBookmark(Here.data());
        }
        return Hit;
      } catch (const EKVRAbortException&) {
        return false;
      }
    });
  } catch (...) {
    if (Internal) {
      try {
        SetInternalFiltered(false);
      } catch (...) {
        // The search's own failure is the one to report.
      }
    }
    CursorPosChanged();
    throw;
  }
  if (Internal) SetInternalFiltered(false);
  if (!Result) return false;
  Resync({rmExact, rmCenter});
  FFound = true;
  if (AfterScroll) AfterScroll(*this);
  return true;
}

// Suppose the active record has key 5, the filter hides it, and the cursor has slid to key 8.
// Going forward, 8 lies after 5, so it is the hit itself, and a further Next would skip it. If the
// active record passes the filter, the two bookmarks are equal and the search steps on normally.
bool TKVRDataSet::CursorBeyondActive(bool GoForward) {
  TKVRCursorRow* Probe = BufferRow(FFilterRecordBuffer);
  if (Probe == nullptr || FHandle->BoF() || FHandle->EoF() || WindowRecordCount() == 0) return false;
  FHandle->GetCurrentRow(*Probe, false);
  TBookmark Now(static_cast<size_t>(FBookmarkSize));
  EncodeBookmark(Probe->BookmarkValues(), Now.data());
  TBookmark Here;
  GetBookmarkData(ActiveBuffer(), Here);
  const int32_t Order = CompareBookmarks(Now, Here);
  return GoForward ? Order > 0 : Order < 0;
}

// Moves only the cursor: Locate rebuilds the window afterwards, while LookupValues leaves it
// alone. Surplus key values are ignored, so three values for two columns use two. A partial match
// applies to the last given key, and only if it is text that is not null; the value "Sm" gives a
// partial length of 2.
bool TKVRDataSet::LocateInCursor(std::u16string_view KeyFields, const std::vector<Variant>& KeyValues,
                                 TLocateOptions Options) {
  CheckBrowseMode();
  CursorPosChanged();
  const std::u16string_view Names = Trim(KeyFields);
  if (Names.empty()) DatabaseError(SKVRNoLocateFields, this);
  return CallFiltering([&] {
    try {
      std::unique_ptr<TKVRMappedCursorColumns> Columns = FHandle->GetColumnsForNames(Names);
      TKVRContainedCursorColumnValues Values(*Columns);
      const int32_t Given = std::min(static_cast<int32_t>(KeyValues.size()), Columns->Count());
      for (int32_t I = 0; I < Given; ++I) Values.Items(I)->SetAsVariant(KeyValues[static_cast<size_t>(I)]);
      int32_t PartialLength = 0;
      if (Options.Contains(loPartialKey) && Given > 0) {
        const TKVRColumn& Source = *Columns->Items(Given - 1)->SourceColumn();
        const bool Text = Source.DataType() == dtCharacter ||
                          (Source.DataType() == dtLargeObject && Source.SubType() == subCLOB);
        if (Text && !Values.Items(Given - 1)->IsNull())
          PartialLength = StrLength(Values.Items(Given - 1)->AsString());
      }
      return FHandle->Locate(*Columns, Values, PartialLength, Options.Contains(loCaseInsensitive));
    } catch (const EKVRAbortException&) {
      return false;
    }
  });
}

bool TKVRDataSet::Locate(std::u16string_view KeyFields, const std::vector<Variant>& KeyValues, TLocateOptions Options) {
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  if (!LocateInCursor(KeyFields, KeyValues, Options)) return false;
  Resync({rmExact, rmCenter});
  if (AfterScroll) AfterScroll(*this);
  return true;
}

// Reads the found record into the calc buffer in the dsCalcFields state, so fields and calculated
// fields can be evaluated without disturbing the active record. The values must be taken before
// the state is restored, since afterwards the fields read the active record again. An empty result
// means no match.
std::vector<Variant> TKVRDataSet::LookupValues(std::u16string_view KeyFields, const std::vector<Variant>& KeyValues,
                                               std::u16string_view ResultFields) {
  std::vector<Variant> Result;
  if (!LocateInCursor(KeyFields, KeyValues, TLocateOptions())) return Result;
  std::vector<TField*> List;
  GetFieldList(List, ResultFields);
  TRecordBuffer Buffer = CalcBuffer();
  TKVRCursorRow* Row = BufferRow(Buffer);
  if (Row == nullptr) DatabaseError(SNotSupported, this);
  const TDataSetState Saved = SetTempState(dsCalcFields);
  try {
    CallEngine(this, [&] { FHandle->GetCurrentRow(*Row, false); });
    GetCalcFields(Buffer);
    for (TField* Field : List) Result.push_back(Field->Value());
  } catch (...) {
    RestoreState(Saved);
    throw;
  }
  RestoreState(Saved);
  return Result;
}

// The field list must name exactly one field, and this is checked before the cursor moves. No
// match gives a null Variant.
Variant TKVRDataSet::Lookup(std::u16string_view KeyFields, const std::vector<Variant>& KeyValues,
                            std::u16string_view ResultFields) {
  std::vector<TField*> List;
  GetFieldList(List, ResultFields);
  if (List.size() != 1) DatabaseError(SNotSupported, this);
  std::vector<Variant> Values = LookupValues(KeyFields, KeyValues, ResultFields);
  return Values.empty() ? Variant::Null() : std::move(Values.front());
}

}  // namespace kvr
