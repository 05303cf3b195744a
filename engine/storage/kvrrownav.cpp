#include "engine/storage/kvrrownav.h"

#include <algorithm>
#include <cstring>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/storage/kvrfinally.h"
#include "engine/storage/kvrtablemgr.h"

namespace kvr {

// ---- TKVRRowsetRowValues ----

TKVRRowsetRowValues::TKVRRowsetRowValues(TKVRStorageOwner& Owner, int32_t CharacterSetToUse, TKVRColumns& Columns,
                                         bool CreateComputed)
    : TKVRRowValues(CharacterSetToUse, Columns, CreateComputed), FOwner(Owner) {}

void TKVRRowsetRowValues::SetRow(TKVRRowsetRow* Row) {
  FRow = Row;
  SetBufferStream(Row ? &Row->BufferStream() : nullptr);
}

void TKVRRowsetRowValues::ReadBlobStream(int32_t BlockNumber, TKVRMemoryStream& BlobStream, bool Decompress) {
  FOwner.ReadBlobStream(FRow ? FRow->Version() : 0, BlockNumber, BlobStream, Decompress);
}

void TKVRRowsetRowValues::WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TKVRMemoryStream& BlobStream,
                                          int32_t BlobCompression, int32_t& CompressedSize) {
  FOwner.WriteBlobStream(RowVersion, BlockNumber, BlobStream, BlobCompression, CompressedSize);
}

void TKVRRowsetRowValues::EvaluateExpression(TKVRExprToken* Tokens, TKVRValue& Result) {
  FOwner.EvaluateRowExpression(*this, Tokens, Result);
}

// ---- TKVRRowsetNavigator ----

TKVRRowsetNavigator::TKVRRowsetNavigator(TKVRRowsetManager& Manager)
    : FRowsetManager(Manager), FRow(Manager.CreateNewRow()) {
  TKVRStorageOwner& Owner = Manager.Owner();
  TKVRColumns& Columns = Manager.Table().Columns();
  FRowValues = std::make_unique<TKVRRowsetRowValues>(Owner, Owner.CharacterSet(), Columns, true);
  FRowValues->SetRow(FRow.get());
}

TKVRRowsetRowValues& TKVRRowsetNavigator::SearchRowValues() {
  if (!FSearchRowValues) FSearchRowValues = MakeSlotValues();
  return *FSearchRowValues;
}

TKVRRowsetRowValues& TKVRRowsetNavigator::UpdateRowValues() {
  if (!FUpdateRowValues) FUpdateRowValues = MakeSlotValues();
  return *FUpdateRowValues;
}

std::unique_ptr<TKVRRowsetRowValues> TKVRRowsetNavigator::MakeSlotValues() {
  TKVRStorageOwner& Owner = FRowsetManager.Owner();
  return std::make_unique<TKVRRowsetRowValues>(Owner, Owner.CharacterSet(), FRowsetManager.Table().Columns(), true);
}

TKVRRowsetNavigator::~TKVRRowsetNavigator() = default;

void TKVRRowsetNavigator::SetRow(const TKVRRowsetRow* Row) {
  if (!Row) {
    ClearRow();
    return;
  }
  if (Row->Number() == FRow->Number() && Row->Version() == FRow->Version() &&
      Row->UpdateCounter() == FRow->UpdateCounter())
    return;
  FRowValues->Reset();
  FRow->Assign(*Row);
}

void TKVRRowsetNavigator::ClearRow() {
  FRow->SetNumber(0);
  FRow->Initialize();
  FRowValues->Clear();
}

bool TKVRRowsetNavigator::EmptyFile() {
  ClearRow();
  SetBoF(true);
  SetEoF(true);
  return false;
}

bool TKVRRowsetNavigator::TakeRead(int32_t Number, int32_t Direction, int32_t ReadAheadCount, bool& FoundChanges) {
  // A walk reads its rows through the window beside the cache, straight into the row.
  if (Direction != ndNone && FRowsetManager.LookupBuffer(Number) == nullptr &&
      FRowsetManager.ReadWindow(Number, ReadAheadCount, Direction, *FRow, FoundChanges)) {
    FRowValues->Reset();
    return true;
  }
  if (FoundChanges) return false;
  // A run longer than the read-ahead is the window's; the cache reads no more than its own.
  const int32_t CacheReadAhead = std::min(ReadAheadCount, FRowsetManager.MaxReadAheadBufferCount());
  TKVRRowsetRow* Slot = FRowsetManager.GetRow(Number, Direction != ndNone, Direction, CacheReadAhead, FoundChanges);
  if (FoundChanges) return false;
  TKVRRowSlotHold Hold(FRowsetManager, Slot);
  SetRow(Slot);
  return true;
}

bool TKVRRowsetNavigator::First(bool& FoundChanges) {
  FoundChanges = false;
  if (FRowsetManager.LastNumber() < 1) return EmptyFile();
  if (!Take(1, ndForward, FRowsetManager.MaxReadAheadBufferCount(), FoundChanges)) return false;
  SetBoF(true);
  SetEoF(false);
  ValidatePosition(ndForward, FoundChanges);
  return !FoundChanges && !EoF();
}

bool TKVRRowsetNavigator::Next(bool& FoundChanges) {
  FoundChanges = false;
  const int32_t Last = FRowsetManager.LastNumber();
  if (Last < 1) return EmptyFile();
  if (FRow->Number() >= Last) {
    SetBoF(false);
    SetEoF(true);
    ValidatePosition(ndBackward, FoundChanges);
    return false;
  }
  if (!Take(FRow->Number() + 1, ndForward, FRowsetManager.MaxReadAheadBufferCount(), FoundChanges)) return false;
  SetBoF(false);
  SetEoF(false);
  ValidateMove(FRow->Number(), ndForward, FoundChanges);
  return !FoundChanges && !EoF();
}

bool TKVRRowsetNavigator::Prior(bool& FoundChanges) {
  FoundChanges = false;
  if (FRowsetManager.LastNumber() < 1) return EmptyFile();
  if (FRow->Number() < 2) {
    SetBoF(true);
    SetEoF(false);
    ValidatePosition(ndForward, FoundChanges);
    return false;
  }
  if (!Take(FRow->Number() - 1, ndBackward, FRowsetManager.MaxReadAheadBufferCount(), FoundChanges)) return false;
  SetBoF(false);
  SetEoF(false);
  ValidateMove(FRow->Number(), ndBackward, FoundChanges);
  return !FoundChanges && !BoF();
}

bool TKVRRowsetNavigator::Last(bool& FoundChanges) {
  FoundChanges = false;
  const int32_t Last = FRowsetManager.LastNumber();
  if (Last < 1) return EmptyFile();
  if (!Take(Last, ndForward, FRowsetManager.MaxReadAheadBufferCount(), FoundChanges)) return false;
  SetBoF(false);
  SetEoF(true);
  ValidatePosition(ndBackward, FoundChanges);
  return !FoundChanges && !BoF();
}

bool TKVRRowsetNavigator::GotoNumber(int32_t NewNumber, int32_t Direction, bool& FoundChanges) {
  FoundChanges = false;
  const int32_t Last = FRowsetManager.LastNumber();
  if (Last < 1) return EmptyFile();
  const int32_t Number = std::clamp(NewNumber, 1, Last);
  // The run that starts at the row read, in the direction read: a cursor walking an index or a filter
  // answers how many of its next rows lie next to it on disk. Only a row the cache lacks is read, so
  // only then is the run worked out (it walks the index or the filter).
  const bool Read = Direction != ndNone && FRowsetManager.LookupBuffer(Number) == nullptr;
  if (Read && FRowsetManager.CopyFromWindow(Number, *FRow)) {
    FRowValues->Reset();
  } else if (!TakeNumber(Number, Direction, Read, FoundChanges)) {
    return false;
  }
  SetBoF(NewNumber <= 0);
  SetEoF(NewNumber > Last);
  return true;
}

// Out of line: a walk's rows mostly come from the window, and GotoNumber's frame stays short.
bool TKVRRowsetNavigator::TakeNumber(int32_t Number, int32_t Direction, bool Read, bool& FoundChanges) {
  const int32_t Count = Read ? GetReadAhead(Number, Direction, FRowsetManager.MaxWindowBufferCount()) : 1;
  // GotoNumber asked the window already where it answers.
  return TakeRead(Number, Direction, Count, FoundChanges);
}

void TKVRRowsetNavigator::GotoSequenceNumber(int32_t NewSequenceNumber, bool& FoundChanges) {
  GotoNumber(NewSequenceNumber, ndNone, FoundChanges);
}

int32_t TKVRRowsetNavigator::Search(TKVRValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                                    bool& FoundChanges) {
  FoundChanges = false;
  const int32_t Last = FRowsetManager.LastNumber();
  if (Last < 1) {
    EmptyFile();
    return 1;
  }
  const int32_t ReadAhead = FRowsetManager.MaxReadAheadBufferCount();
  for (int32_t I = 1; I <= Last; ++I) {
    TKVRRowsetRow* Slot = FRowsetManager.GetRow(I, true, ndForward, ReadAhead, FoundChanges);
    if (FoundChanges) return 1;
    TKVRRowsetRowValues& Search = SearchRowValues();
    TKVRRowSlotHold Hold(FRowsetManager, Slot, &Search);
    bool Stop = false;
    if (Slot->Status() == rsDeleted || !IsValidRow(I, ndForward, Stop)) continue;
    Search.SetRow(Slot);
    if (Search.Compare(SearchValues, PartialLength, CaseInsensitive) == 0) {
      SetRow(Slot);
      SetBoF(false);
      SetEoF(false);
      return 0;
    }
    if (I == Last) {
      SetRow(Slot);
      SetBoF(false);
      SetEoF(true);
    }
  }
  return 1;
}

TKVRRowsetRow* TKVRRowsetNavigator::TakeExisting(int32_t ExistingNumber) {
  if (ExistingNumber < 1 || ExistingNumber > FRowsetManager.LastNumber())
    FRowsetManager.InvalidNumberError();
  // Mostly the row a walk has just read, whose buffer is then the one used last.
  if (TKVRTableFileBuffer* Front = FRowsetManager.GetFrontBuffer(ExistingNumber))
    return static_cast<TKVRRowsetRow*>(Front);
  return LookUpExisting(ExistingNumber);
}

TKVRRowsetRow* TKVRRowsetNavigator::LookUpExisting(int32_t ExistingNumber) {
  TKVRRowsetRow* Slot = FRowsetManager.GetRow(ExistingNumber, false, ndNone, 1);
  if (!Slot) RaiseTableChangedError(FRowsetManager.Table());
  return Slot;
}

bool TKVRRowsetNavigator::HoldsRowBytes(TKVRRowValues& From) const {
  if (From.BufferStream() == nullptr) return false;
  TKVRColumns& Mine = FRowValues->Columns();
  TKVRColumns& Theirs = From.Columns();
  // A row's bytes are copied whole in any case (TKVRRowValues::Assign): a cursor's list of the
  // table's columns lays them out as the table does. The values are read in place only then.
  return &Theirs == &Mine || (Theirs.Count() == Mine.Count() && Theirs.RowsetRowSize() == Mine.RowsetRowSize() &&
                              Theirs.CharacterSet() == Mine.CharacterSet());
}

void TKVRRowsetNavigator::CopyRowBytes(TKVRRowValues& From, TKVRRowsetRow& Slot) {
  TKVRMemoryStream& To = Slot.BufferStream();
  const TKVRMemoryStream& Source = *From.BufferStream();
  const int32_t Count = std::min(To.Size(), Source.Size()) - RowHeaderSize;
  if (Count > 0)
    std::memmove(To.Memory() + RowHeaderSize, Source.Memory() + RowHeaderSize, static_cast<size_t>(Count));
}

namespace {

// A new row's bytes stored straight into a file held in memory (TKVRRowsetNavigator::Insert).
struct TKVRInPlaceRowBytes {
  const TKVRMemoryStream* Source;
  int32_t Size;
  int32_t Version;
  int32_t RowID;
};

void FillInPlaceRowBytes(void* Context, int32_t, uint8_t* At) {
  const auto& Row = *static_cast<const TKVRInPlaceRowBytes*>(Context);
  // As CopyRowBytes into a fresh slot.
  TKVRRowsetRow::StoreNewSlotFrom(At, Row.Size, Row.Version, Row.RowID, Row.Source->Memory(), Row.Source->Size());
}

}  // namespace

void TKVRRowsetNavigator::Insert(int32_t NewVersion, TKVRRowValues& NewValues, int32_t& NewNumber,
                                 int32_t& NewUpdateCounter, bool InPlace) {
  bool BlobsSaved = false;
  TKVRRowsetManager& Rows = FRowsetManager;
  if (InPlace && Rows.NextFreeNumber() == Rows.NextNumber()) {
    // Asked once: the row size is worked out from the table's columns at each call.
    const int32_t Size = Rows.BufferSize();
    if (Size >= KVRRowIDOffset + 4 && Rows.Table().Temporary() && HoldsRowBytes(NewValues)) {
      // The next slot is a new one at the end in any case: its large objects are saved once, then its
      // bytes go to the file, or to a new slot of the cache where the file cannot take them in place.
      // The values were cleared before they were set: no slot names a block to clear.
      NewValues.SaveBlobStreams(NewVersion);
      BlobsSaved = true;
      const TKVRMemoryStream& Source = *NewValues.BufferStream();
      int32_t RowID = 0;
      if (Source.Size() >= KVRRowIDOffset + 4 && Source.Memory()[KVRRowIDFlagOffset] != 0)
        std::memcpy(&RowID, Source.Memory() + KVRRowIDOffset, 4);
      TKVRInPlaceRowBytes Row{&Source, Size, NewVersion, RowID};
      const int32_t Number = Rows.NextNumber();
      // Most rows of a fill join the open staged run: stored here, with no call through the fill.
      uint8_t* At = Rows.AppendStaged(Size);
      if (At != nullptr) FillInPlaceRowBytes(&Row, 0, At);
      if (At != nullptr || Rows.AppendInPlace(&FillInPlaceRowBytes, &Row, Row.Size)) {
        NewNumber = Number;
        NewUpdateCounter = 1;
        Rows.SetLastRowID(std::max(Rows.LastRowID(), RowID));
        Rows.SetLastVersion(NewVersion);
        Rows.UpdateIdentityValues(NewValues);
        Rows.IncRowCount();
        return;
      }
    }
  }
  TKVRRowsetRow* Slot = FRowsetManager.GetNextFreeRow();
  if (!Slot) RaiseTableChangedError(FRowsetManager.Table());
  if (Slot->Status() != rsReused && HoldsRowBytes(NewValues)) {
    // A new slot holds no blob blocks to reuse: the row's bytes go straight in.
    TKVRRowSlotHold Hold(FRowsetManager, Slot);
    NewNumber = Slot->Number();
    Slot->SetVersion(NewVersion);
    Slot->IncUpdateCounter();
    NewUpdateCounter = Slot->UpdateCounter();
    if (!BlobsSaved) {
      NewValues.ClearBlobBlockNumbers();
      NewValues.SaveBlobStreams(NewVersion);
    }
    CopyRowBytes(NewValues, *Slot);
    FRowsetManager.SetLastRowID(std::max(FRowsetManager.LastRowID(), Slot->RowID()));
    FRowsetManager.SetLastVersion(Slot->Version());
    FRowsetManager.UpdateIdentityValues(NewValues);
    FRowsetManager.IncRowCount();
    return;
  }
  TKVRRowsetRowValues& Bound = UpdateRowValues();
  TKVRRowSlotHold Hold(FRowsetManager, Slot, &Bound);
  Bound.SetRow(Slot);
  NewNumber = Slot->Number();
  Slot->SetVersion(NewVersion);
  Slot->IncUpdateCounter();
  NewUpdateCounter = Slot->UpdateCounter();
  if (Slot->Status() == rsReused) {
    NewValues.SetBlobBlockNumbers(Bound);
    Bound.Clear();
    Slot->SetStatus(rsLive);
  } else {
    NewValues.ClearBlobBlockNumbers();
  }
  NewValues.SaveBlobStreams(NewVersion);
  Bound.Assign(NewValues);
  FRowsetManager.SetLastRowID(std::max(FRowsetManager.LastRowID(), Slot->RowID()));
  FRowsetManager.SetLastVersion(Slot->Version());
  FRowsetManager.UpdateIdentityValues(Bound);
  FRowsetManager.IncRowCount();
}

void CopyRowSlots(const std::vector<TKVRRowSlotCopy>& Copies, uint8_t* To) {
  for (const TKVRRowSlotCopy& Copy : Copies) {
    const uint8_t* From = Copy.Source->BufferStream()->Memory() + Copy.From;
    if (From[0] != 0) std::memcpy(To + Copy.To, From, static_cast<size_t>(Copy.Size));
  }
}

namespace {

// A new row's slot stored straight into a file held in memory (TKVRTableFileManager::AppendInPlace).
struct TKVRInPlaceRowSlot {
  const std::vector<TKVRRowSlotCopy>* Copies;
  int32_t Size;
  int32_t Version;
  int32_t RowID;
};

[[gnu::always_inline]] inline void FillInPlaceRowSlot(void* Context, int32_t, uint8_t* At) {
  const auto& Row = *static_cast<const TKVRInPlaceRowSlot*>(Context);
  TKVRRowsetRow::StoreNewSlot(At, Row.Size, Row.Version, Row.RowID);
  CopyRowSlots(*Row.Copies, At);
  // As InsertSlots through the cache: the row identifier is set after the copies.
  At[KVRRowIDFlagOffset] = 1;
  std::memcpy(At + KVRRowIDOffset, &Row.RowID, 4);
}

}  // namespace

// Inlined into InsertSlots, its only caller: a result fill pays for one call per row fewer.
[[gnu::always_inline]] inline bool TKVRRowsetNavigator::InsertSlotsInPlace(int32_t NewVersion, int32_t RowID,
                                                                           const std::vector<TKVRRowSlotCopy>& Copies,
                                                                           int32_t& NewNumber) {
  // Only a new slot at the end, taken by an insert of this manager alone: a result table's fill.
  TKVRRowsetManager& Rows = FRowsetManager;
  // An open staged run stands for what its first row found: only a temporary table's rows of at
  // least a row identifier open one (here and in Insert), and the size stays put while it is open.
  const int32_t Staged = Rows.StagedSize();
  const int32_t Size = Staged > 0 ? Staged : Rows.BufferSize();
  if (Staged == 0 && (Size < KVRRowIDOffset + 4 || !Rows.Table().Temporary())) return false;
  for (const TKVRRowSlotCopy& Copy : Copies)
    if (Copy.To < 0 || Copy.To + Copy.Size > Size) return false;
  const int32_t Number = Rows.NextNumber();
  TKVRInPlaceRowSlot Row{&Copies, Size, NewVersion, RowID};
  // Most rows of a fill join the open staged run: stored here, with no call through the fill.
  if (uint8_t* At = Rows.AppendStaged(Size))
    FillInPlaceRowSlot(&Row, 0, At);
  else if (!Rows.AppendInPlace(&FillInPlaceRowSlot, &Row, Size, true))
    return false;
  NewNumber = Number;
  return true;
}

void TKVRRowsetNavigator::InsertSlots(int32_t NewVersion, int32_t RowID, const std::vector<TKVRRowSlotCopy>& Copies,
                                      int32_t& NewNumber, int32_t& NewUpdateCounter) {
  if (InsertSlotsInPlace(NewVersion, RowID, Copies, NewNumber)) {
    NewUpdateCounter = 1;
    FRowsetManager.SetLastRowID(std::max(FRowsetManager.LastRowID(), RowID));
    FRowsetManager.SetLastVersion(NewVersion);
    FRowsetManager.IncRowCount();
    return;
  }
  TKVRRowsetRow* Slot = FRowsetManager.GetNextFreeRow();
  if (!Slot) RaiseTableChangedError(FRowsetManager.Table());
  TKVRRowSlotHold Hold(FRowsetManager, Slot);
  TKVRMemoryStream& Bytes = Slot->BufferStream();
  uint8_t* To = Bytes.Memory();
  if (Slot->Status() == rsReused) {
    // A deleted row's bytes stay in its slot: the new row starts from none, as a new slot does.
    if (Bytes.Size() > RowHeaderSize)
      std::memset(To + RowHeaderSize, 0, static_cast<size_t>(Bytes.Size() - RowHeaderSize));
    Slot->SetStatus(rsLive);
  }
  NewNumber = Slot->Number();
  Slot->SetVersion(NewVersion);
  Slot->IncUpdateCounter();
  NewUpdateCounter = Slot->UpdateCounter();
  CopyRowSlots(Copies, To);
  Slot->SetRowID(RowID);
  Slot->SetModified(true);
  FRowsetManager.SetLastRowID(std::max(FRowsetManager.LastRowID(), RowID));
  FRowsetManager.SetLastVersion(Slot->Version());
  FRowsetManager.IncRowCount();
}

void TKVRRowsetNavigator::Update(TKVRRowValues& ExistingValues, int32_t ExistingNumber, int32_t& ExistingUpdateCounter,
                                 bool NoLargeObjects) {
  TKVRRowsetRow* Slot = TakeExisting(ExistingNumber);
  TKVRRowSlotHold Hold(FRowsetManager, Slot);
  if (Slot->Status() == rsDeleted)
    RaiseRowDeletedError(FRowsetManager.Table());
  Slot->IncUpdateCounter();
  ExistingUpdateCounter = Slot->UpdateCounter();
  if (!NoLargeObjects) ExistingValues.SaveBlobStreams(Slot->Version());
  if (NoLargeObjects || HoldsRowBytes(ExistingValues)) {
    CopyRowBytes(ExistingValues, *Slot);
    return;
  }
  TKVRRowsetRowValues& Bound = UpdateRowValues();
  Bound.SetRow(Slot);
  TFinally Unbind([&Bound] { Bound.SetRow(nullptr); });
  Bound.Assign(ExistingValues);
}

void TKVRRowsetNavigator::Delete(int32_t ExistingNumber, int32_t& ExistingUpdateCounter) {
  TKVRRowsetRow* Slot = TakeExisting(ExistingNumber);
  TKVRRowSlotHold Hold(FRowsetManager, Slot);
  // A second delete would link the slot into the free chain twice and make it a loop.
  if (Slot->Status() == rsDeleted)
    RaiseRowDeletedError(FRowsetManager.Table());
  Slot->SetStatus(rsDeleted);
  Slot->IncUpdateCounter();
  ExistingUpdateCounter = Slot->UpdateCounter();
  FRowsetManager.SetNextFreeRow(*Slot);
  FRowsetManager.DecRowCount();
}

std::u16string ValuesToText(TKVRValues& Values) {
  std::u16string Result;
  for (int32_t I = 0; I < Values.Count(); ++I) {
    if (I > 0) Result += u',';
    Result += Values.Items(I)->AsString();
  }
  return Result;
}

}  // namespace kvr
