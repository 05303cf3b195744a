/*
 * Keeps each row as a heap object in FRows, with FById mapping its identity to it, and serves the
 * record window of TDataSet by copying row data into record buffers. FCursor is an index into
 * FRows that also counts hidden rows; Visible decides which rows GetRecord hands out. Layout must
 * run before any row or field is touched, since it fixes the offsets and buffer sizes the rest
 * relies on. Edits change only the record buffer and FPending until InternalPost moves them into
 * the row. Filters, Locate and old values read a row by loading it into a spare buffer and
 * switching the state for a moment.
 */
#include "platform/data/dbclientdataset.h"

#include <algorithm>
#include <cstring>

#include "platform/component/cmpregistry.h"
#include "platform/data/dberrors.h"
#include "platform/data/dbfilter.h"
#include "platform/data/dbprovider.h"
#include "platform/rtl/rtlstream.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlvarconv.h"

namespace kvr {

namespace {

inline constexpr std::u16string_view SFieldDefMismatch = u"Field '%s' does not fit its definition";

// Locate compares fields of these types as text, where case folding and prefixes apply; other
// types go through CompareValues.
bool IsTextField(TFieldType Type) {
  switch (Type) {
    case ftString:
    case ftFixedChar:
    case ftGuid:
    case ftWideString:
    case ftFixedWideChar:
    case ftMemo:
    case ftFmtMemo:
    case ftWideMemo: return true;
    default: return false;
  }
}

// The same four bytes a record buffer holds after the row data, so GotoBookmark can find the row
// by identity.
TBookmark BookmarkOf(int32_t Id) {
  TBookmark B(4);
  std::memcpy(B.data(), &Id, 4);
  return B;
}

}  // namespace

TClientDataSet::TClientDataSet(TComponent* AOwner) : TDataSet(AOwner) {}

TClientDataSet::~TClientDataSet() {
  try {
    // Closing here lets the virtual calls still reach this class's overrides; once the base
    // destructor runs they no longer would.
    Close();
  } catch (...) {
    // A close handler failed while the data set goes: nothing is left to tell.
  }
}

void TClientDataSet::SetProviderName(const std::u16string& Value) {
  if (Value == FProviderName) return;
  if (Active()) DatabaseError(SDataSetOpen, this);
  FProviderName = Value;
}

void TClientDataSet::CreateDataSet() {
  if (Active()) DatabaseError(SDataSetOpen, this);
  if (FieldDefs().Count() == 0) DatabaseError(SMissingFieldDefs, this);
  // InternalOpen picks its path by FProviderName alone, so the name is taken away while opening
  // and put back on success and on failure. A later refresh therefore fills from the provider
  // again.
  const std::u16string Provider = std::move(FProviderName);
  FProviderName.clear();
  try {
    Open();
  } catch (...) {
    FProviderName = Provider;
    throw;
  }
  FProviderName = Provider;
}

// ---- Rows ----

void TClientDataSet::Layout() {
  // Rows built for the old offsets cannot be read with new ones, so they go first. FNextId is not
  // reset, which keeps old bookmarks from matching new rows.
  ClearRows();
  FOffsets.clear();
  FBlobIndex.clear();
  FBlobCount = 0;
  int32_t Offset = 0;
  for (int32_t I = 0; I < FieldDefs().Count(); ++I) {
    const TFieldDef& Def = *FieldDefs().Items(I);
    // Definitions with a 4-byte slot, a BLOB and a 2-byte slot give FOffsets 0, 5, 5, 8,
    // FBlobIndex -1, 0, -1 and FDataSize 8. The BLOB takes no row bytes, so its offset equals that
    // of the next definition.
    FOffsets.push_back(Offset);
    if (IsBlobFieldType(Def.DataType())) {
      FBlobIndex.push_back(FBlobCount++);
      continue;
    }
    FBlobIndex.push_back(-1);
    // The slot size comes from a throwaway field set up from the definition, as DefIndex later
    // checks it against the real field's DataSize. A type without a field class gets just its
    // value byte.
    std::unique_ptr<TField> Probe = CreateFieldForType(Def.DataType());
    int32_t Size = 0;
    if (Probe != nullptr) {
      Probe->SetFieldDefProperties(Def);
      Size = Probe->DataSize();
    }
    Offset += 1 + Size;
  }
  // One entry past the last definition, so that FOffsets[D + 1] - FOffsets[D] - 1 gives the slot
  // size for the last one too.
  FOffsets.push_back(Offset);
  FDataSize = Offset;
  // The 5 extra bytes are the identity (4) and the bookmark flag (1).
  FFilterBuffer.assign(FDataSize + 5, std::byte{0});
  FOldBuffer.assign(FDataSize + 5, std::byte{0});
  FPending.assign(FBlobCount, {});
  FPendingSet.assign(FBlobCount, false);
}

std::unique_ptr<TClientDataSet::TRow> TClientDataSet::NewRow() {
  auto Row = std::make_unique<TRow>();
  Row->Id = FNextId++;
  // Zeroed value bytes make every field NULL, and empty BLOB vectors read as NULL as well.
  Row->Current.Data.assign(FDataSize, std::byte{0});
  Row->Current.Blobs.assign(FBlobCount, {});
  return Row;
}

void TClientDataSet::AppendRow(std::unique_ptr<TRow> Row) {
  FById[Row->Id] = Row.get();
  FRows.push_back(std::move(Row));
}

void TClientDataSet::ClearRows() {
  FRows.clear();
  FById.clear();
  FCursor = -1;
}

void TClientDataSet::Fill() {
  // A data set without an owner, or a component of that name that is not a TDataSetProvider,
  // counts as a missing provider.
  auto* Provider = Owner() != nullptr ? dynamic_cast<TDataSetProvider*>(Owner()->FindComponent(FProviderName)) : nullptr;
  if (Provider == nullptr) DatabaseErrorFmt(SMissingProvider, FProviderName, this);
  Provider->Provide(*this, !Active());
}

// Works on the rows alone: FCursor is not adjusted, so callers must place it again because removed
// inserts shift the indexes. The pointers in FById stay valid, since only the owning pointers
// move, not the rows.
void TClientDataSet::RevertChanges() {
  std::vector<std::unique_ptr<TRow>> Kept;
  Kept.reserve(FRows.size());
  for (auto& R : FRows) {
    if (R->Status == usInserted) {
      FById.erase(R->Id);
      continue;
    }
    // A row deleted without an earlier edit has no Original; its Current is still the first image,
    // so resetting the status is enough.
    if (R->Original != nullptr) {
      R->Current = std::move(*R->Original);
      R->Original.reset();
    }
    R->Status = usUnmodified;
    Kept.push_back(std::move(R));
  }
  FRows = std::move(Kept);
}

int32_t TClientDataSet::IndexOfId(int32_t Id) const {
  for (size_t I = 0; I < FRows.size(); ++I)
    if (FRows[I]->Id == Id) return static_cast<int32_t>(I);
  return -1;
}

// Writes a complete record. BlobOf depends on the identity and the bfCurrent flag to find the
// row's BLOB bytes, which are not in the buffer.
void TClientDataSet::LoadBuffer(TRecordBuffer Buffer, const TImage& Image, int32_t Id) const {
  if (FDataSize > 0) std::memcpy(Buffer, Image.Data.data(), FDataSize);  // a set of BLOBs alone has no row bytes
  std::memcpy(Buffer + FDataSize, &Id, 4);
  Buffer[FDataSize + 4] = std::byte{bfCurrent};
}

int32_t TClientDataSet::IdOf(TRecordBuffer Buffer) const {
  int32_t Id = 0;
  std::memcpy(&Id, Buffer + FDataSize, 4);
  return Id;
}

// Only a buffer flagged bfCurrent stands for a stored row. One being inserted may carry the
// identity of another row, so its flag is tested before the lookup.
const TClientDataSet::TRow* TClientDataSet::RowOfBuffer(TRecordBuffer Buffer) const {
  if (Buffer == nullptr || GetBookmarkFlag(Buffer) != bfCurrent) return nullptr;
  auto It = FById.find(IdOf(Buffer));
  return It == FById.end() ? nullptr : It->second;
}

bool TClientDataSet::Visible(int32_t Index) {
  const TUpdateStatus Status = FRows[Index]->Status;
  // An empty status filter hides deleted rows only; a set one shows exactly its members, so
  // {usDeleted} shows nothing but deleted rows.
  if (FStatusFilter.Empty() ? Status == usDeleted : !FStatusFilter.Contains(Status)) return false;
  return !Filtered() || PassesFilters(Index);
}

bool TClientDataSet::PassesFilters(int32_t Index) {
  if (!FiltersActive() && FFilterExpr == nullptr) return true;
  const TRow& R = *FRows[Index];
  // The dsFilter state makes GetActiveRecordBuffer return FFilterBuffer, so handlers and the
  // expression read this candidate row instead of the active one. The saved state must come back
  // even when a handler throws, or later field reads would stay on the filter buffer.
  LoadBuffer(FFilterBuffer.data(), R.Current, R.Id);
  const TDataSetState Saved = SetTempState(dsFilter);
  bool Accept = false;
  try {
    Accept = RecordPassesFilter();
    if (Accept && FFilterExpr != nullptr) {
      // An expression parsed while closed, or unbound by InternalClose, is bound at its first use.
      if (!FFilterExpr->Bound()) FFilterExpr->Bind(*this);
      Accept = FFilterExpr->Evaluate(FilterOptions().Contains(foCaseInsensitive));
    }
  } catch (...) {
    RestoreState(Saved);
    throw;
  }
  RestoreState(Saved);
  return Accept;
}

// Walks every row and runs the filters on each, so the cost grows with the rows. Visible switches
// the state for a moment, hence the cast.
int32_t TClientDataSet::GetRecordCount() const {
  auto* Self = const_cast<TClientDataSet*>(this);
  int32_t N = 0;
  for (int32_t I = 0; I < static_cast<int32_t>(FRows.size()); ++I)
    if (Self->Visible(I)) ++N;
  return N;
}

int32_t TClientDataSet::ChangeCount() const {
  return static_cast<int32_t>(
      std::count_if(FRows.begin(), FRows.end(), [](const auto& R) { return R->Status != usUnmodified; }));
}

// ---- Open, close, refresh ----

void TClientDataSet::InternalOpen() {
  if (!FProviderName.empty()) {
    Fill();
  } else {
    if (FieldDefs().Count() == 0) DatabaseError(SMissingFieldDefs, this);
    Layout();
  }
  FieldDefs().SetUpdated(true);
  // Set last, so a failed fill or layout does not leave IsCursorOpen true.
  FOpen = true;
}

void TClientDataSet::InternalClose() {
  ClearRows();
  ClearPending();
  // The expression is kept for the next open but must let go of the fields of this one.
  if (FFilterExpr != nullptr) FFilterExpr->Unbind();
  FOpen = false;
}

void TClientDataSet::InternalRefresh() {
  const int32_t Cursor = FCursor;
  if (!FProviderName.empty()) {
    Fill();
  } else {
    RevertChanges();
  }
  // The position is kept by index, not by identity. With the cursor at 9 and 4 rows after the
  // refill it becomes 4, just past the last row.
  FCursor = std::clamp(Cursor, -1, static_cast<int32_t>(FRows.size()));
}

void TClientDataSet::EmptyDataSet() {
  CheckActive();
  // A pending edit must end before its row is destroyed.
  Cancel();
  ClearRows();
  CursorPosChanged();
  Resync({});
}

void TClientDataSet::CancelUpdates() {
  if (!Active()) {
    RevertChanges();
    return;
  }
  Cancel();
  const TRow* Was = WindowRecordCount() > 0 ? RowOfBuffer(ActiveBuffer()) : nullptr;
  // The identity is saved because RevertChanges may destroy the row Was points to. 0 can mean
  // "none" since identities start at 1.
  const int32_t KeepId = Was != nullptr ? Was->Id : 0;
  const int32_t KeepIndex = FCursor;
  RevertChanges();
  const int32_t Index = KeepId != 0 ? IndexOfId(KeepId) : -1;
  // With rows 1, 5, 2 and the cursor at index 1 on inserted row 5, the revert leaves 1, 2; index 1
  // is kept and now means row 2.
  FCursor = Index >= 0 ? Index : std::clamp(KeepIndex, -1, static_cast<int32_t>(FRows.size()));
  CursorPosChanged();
  Resync({});
}

// ---- Records ----

TGetResult TClientDataSet::GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool) {
  const int32_t Count = static_cast<int32_t>(FRows.size());
  int32_t I = FCursor;
  for (;;) {
    if (GetMode == gmNext) ++I;
    else if (GetMode == gmPrior) --I;
    if (I < 0) {
      FCursor = -1;
      return grBOF;
    }
    if (I >= Count) {
      FCursor = Count;
      return grEOF;
    }
    if (Visible(I)) break;
    if (GetMode == gmCurrent) return grEOF;
  }
  FCursor = I;
  LoadBuffer(Buffer, FRows[I]->Current, FRows[I]->Id);
  return grOK;
}

void TClientDataSet::InternalSetToRecord(TRecordBuffer Buffer) {
  const TBookmarkFlag Flag = GetBookmarkFlag(Buffer);
  if (Flag == bfBOF) FCursor = -1;
  else if (Flag == bfEOF) FCursor = static_cast<int32_t>(FRows.size());
  else FCursor = std::max(IndexOfId(IdOf(Buffer)), 0);
}

// Clears the value bytes, so every field starts NULL; the identity and flag behind the row data
// are left alone.
void TClientDataSet::InternalInitRecord(TRecordBuffer Buffer) { std::memset(Buffer, 0, FDataSize); }

void TClientDataSet::ClearPending() {
  for (int32_t B = 0; B < FBlobCount; ++B) {
    FPending[B].clear();
    FPendingSet[B] = false;
  }
}

void TClientDataSet::InternalPost() {
  const TRecordBuffer B = ActiveBuffer();
  TRow* Row = nullptr;
  if (State() == dsEdit) {
    auto It = FById.find(IdOf(B));
    if (It == FById.end()) DatabaseError(SRecordNotFound, this);
    Row = It->second;
    // The first image must be copied before the data and BLOBs below are overwritten. A modified
    // row keeps the image it has, and an inserted one stays usInserted without any.
    if (Row->Status == usUnmodified) {
      Row->Original = std::make_unique<TImage>(Row->Current);
      Row->Status = usModified;
    }
    Row->Current.Data.assign(B, B + FDataSize);
  } else {
    std::unique_ptr<TRow> New = NewRow();
    New->Current.Data.assign(B, B + FDataSize);
    New->Status = usInserted;
    // The new row goes first for bfBOF, before the row whose identity the buffer carries for
    // bfInserted, and last otherwise or when that row is gone.
    const TBookmarkFlag Flag = GetBookmarkFlag(B);
    int32_t At = static_cast<int32_t>(FRows.size());
    if (Flag == bfBOF) At = 0;
    else if (Flag == bfInserted && IndexOfId(IdOf(B)) >= 0) At = IndexOfId(IdOf(B));
    Row = New.get();
    FById[Row->Id] = Row;
    FRows.insert(FRows.begin() + At, std::move(New));
    FCursor = At;
  }
  // BLOBs not written in this edit keep the row's bytes; in an inserted row they stay empty.
  for (int32_t I = 0; I < FBlobCount; ++I)
    if (FPendingSet[I]) Row->Current.Blobs[I] = std::move(FPending[I]);
  ClearPending();
}

void TClientDataSet::InternalDelete() {
  const int32_t Index = IndexOfId(IdOf(ActiveBuffer()));
  if (Index < 0) DatabaseError(SRecordNotFound, this);
  TRow& Row = *FRows[Index];
  // After an inserted row is erased, this index means the row that followed it, or the end.
  FCursor = Index;
  if (Row.Status == usInserted) {
    // A row that was never there before leaves no trace.
    FById.erase(Row.Id);
    // Destroys Row, so its identity has to leave FById first.
    FRows.erase(FRows.begin() + Index);
  } else {
    Row.Status = usDeleted;
  }
}

TUpdateStatus TClientDataSet::UpdateStatus() const {
  // The row being inserted is not in FRows until the post, so the state answers for it.
  if (State() == dsInsert) return usInserted;
  if (!Active() || WindowRecordCount() == 0) return usUnmodified;
  const TRow* R = RowOfBuffer(ActiveBuffer());
  return R != nullptr ? R->Status : usUnmodified;
}

void TClientDataSet::SetStatusFilter(TUpdateStatusSet Value) {
  if (Value == FStatusFilter) return;
  if (Active()) CheckBrowseMode();
  FStatusFilter = Value;
  if (Active()) First();
}

// ---- Bookmarks and positions ----

void TClientDataSet::InternalGotoBookmark(const TBookmark& Bookmark) {
  int32_t Id = 0;
  // The size is checked before the copy, as a bookmark of another length would be read out of
  // bounds. A row hidden by a filter counts as not found.
  const int32_t I = Bookmark.size() == 4 ? (std::memcpy(&Id, Bookmark.data(), 4), IndexOfId(Id)) : -1;
  if (I < 0 || !Visible(I)) DatabaseError(SBookmarkNotFound, this);
  FCursor = I;
}

bool TClientDataSet::BookmarkValid(const TBookmark& Bookmark) const {
  if (!Active() || Bookmark.size() != 4) return false;
  int32_t Id = 0;
  std::memcpy(&Id, Bookmark.data(), 4);
  const int32_t I = IndexOfId(Id);
  return I >= 0 && const_cast<TClientDataSet*>(this)->Visible(I);
}

void TClientDataSet::GetBookmarkData(TRecordBuffer Buffer, TBookmark& Data) const {
  Data.assign(Buffer + FDataSize, Buffer + FDataSize + 4);
}

void TClientDataSet::SetBookmarkData(TRecordBuffer Buffer, const TBookmark& Data) {
  // Data of any other size is ignored and the identity in the buffer stays.
  if (Data.size() == 4) std::memcpy(Buffer + FDataSize, Data.data(), 4);
}

TBookmarkFlag TClientDataSet::GetBookmarkFlag(TRecordBuffer Buffer) const {
  return static_cast<TBookmarkFlag>(Buffer[FDataSize + 4]);
}

void TClientDataSet::SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) {
  Buffer[FDataSize + 4] = std::byte{Value};
}

// Counts visible rows up to the active one, so filters run on each row before it. If the active
// row no longer passes, the result is -1.
int32_t TClientDataSet::RecNo() const {
  if (!Active() || State() == dsInsert || WindowRecordCount() == 0) return -1;
  const TRow* R = RowOfBuffer(ActiveBuffer());
  if (R == nullptr) return -1;
  auto* Self = const_cast<TClientDataSet*>(this);
  int32_t N = 0;
  for (int32_t I = 0; I < static_cast<int32_t>(FRows.size()); ++I) {
    if (!Self->Visible(I)) continue;
    ++N;
    if (FRows[I].get() == R) return N;
  }
  return -1;
}

void TClientDataSet::SetRecNo(int32_t Value) {
  CheckBrowseMode();
  if (Value < 1) return;
  int32_t N = 0;
  // Only visible rows raise N: with the second of three rows deleted, SetRecNo(2) goes to the
  // third.
  for (int32_t I = 0; I < static_cast<int32_t>(FRows.size()); ++I)
    if (Visible(I) && ++N == Value) return GotoBookmark(BookmarkOf(FRows[I]->Id));
}

bool TClientDataSet::Locate(std::u16string_view KeyFields, const std::vector<Variant>& KeyValues,
                            TLocateOptions Options) {
  CheckBrowseMode();
  std::vector<TField*> Keys;
  GetFieldList(Keys, KeyFields);
  if (Keys.empty() || Keys.size() != KeyValues.size()) return false;
  const bool NoCase = Options.Contains(loCaseInsensitive);
  const bool Partial = Options.Contains(loPartialKey);
  // Text keys are converted and folded once here rather than for every row.
  std::vector<std::u16string> KeyTexts(Keys.size());
  for (size_t K = 0; K < Keys.size(); ++K) {
    if (!IsTextField(Keys[K]->DataType()) || KeyValues[K].IsEmptyOrNull()) continue;
    KeyTexts[K] = VarToStr(KeyValues[K]);
    if (NoCase) KeyTexts[K] = FoldCase(KeyTexts[K]);
  }
  auto Matches = [&](size_t K) {
    const TField& F = *Keys[K];
    if (KeyValues[K].IsEmptyOrNull()) return F.IsNull();
    if (F.IsNull()) return false;
    if (IsTextField(F.DataType())) {
      std::u16string Text = F.AsString();
      if (NoCase) Text = FoldCase(Text);
      // With loPartialKey, key "ab" matches "abc" but not "a", and an empty non-null key matches
      // any field that has a value.
      return Partial ? Text.compare(0, KeyTexts[K].size(), KeyTexts[K]) == 0 : Text == KeyTexts[K];
    }
    int32_t R = 0;
    return CompareValues(F.AsVariant(), KeyValues[K], false, R) && R == 0;
  };
  for (int32_t I = 0; I < static_cast<int32_t>(FRows.size()); ++I) {
    if (!Visible(I)) continue;
    const TRow& Row = *FRows[I];
    // Loaded after Visible, which fills the same buffer only when a filter is active. The state is
    // restored before GotoBookmark, which has to run in the normal state.
    LoadBuffer(FFilterBuffer.data(), Row.Current, Row.Id);
    const TDataSetState Saved = SetTempState(dsFilter);
    bool Found = true;
    try {
      for (size_t K = 0; K < Keys.size() && Found; ++K) Found = Matches(K);
    } catch (...) {
      RestoreState(Saved);
      throw;
    }
    RestoreState(Saved);
    if (Found) {
      GotoBookmark(BookmarkOf(Row.Id));
      return true;
    }
  }
  return false;
}

// ---- Filters ----

void TClientDataSet::SetFilterText(const std::u16string& Value) {
  if (Value == Filter()) return;
  if (Active()) CheckBrowseMode();
  std::unique_ptr<TFilterExpression> E;
  // The new text is parsed and bound before anything is stored, so a refused text leaves the old
  // filter in force. While Filtered is off the text is stored unparsed, and SetFiltered parses it.
  if (Filtered() && !Value.empty()) {
    E = TFilterExpression::Parse(Value, this);
    if (Active()) E->Bind(*this);
  }
  TDataSet::SetFilterText(Value);
  if (Filtered()) {
    FFilterExpr = std::move(E);
    FilterChanged();
  }
}

void TClientDataSet::SetFiltered(bool Value) {
  if (Value == Filtered()) return;
  if (Active()) CheckBrowseMode();
  std::unique_ptr<TFilterExpression> E;
  if (Value && !Filter().empty()) {
    E = TFilterExpression::Parse(Filter(), this);
    if (Active()) E->Bind(*this);
  }
  TDataSet::SetFiltered(Value);
  FFilterExpr = std::move(E);
  FilterChanged();
}

void TClientDataSet::SetFilterOptions(TFilterOptions Value) {
  if (Value == FilterOptions()) return;
  if (Active()) CheckBrowseMode();
  TDataSet::SetFilterOptions(Value);
  // No new parse is needed, as the case option is passed at each evaluation.
  if (Filtered()) FilterChanged();
}

void TClientDataSet::FilterChanged() {
  if (Active()) First();
}

// ---- Field access ----

TRecordBuffer TClientDataSet::GetActiveRecordBuffer() const {
  if (State() == dsFilter) return const_cast<std::byte*>(FFilterBuffer.data());
  if (State() == dsOldValue) return const_cast<std::byte*>(FOldBuffer.data());
  return TDataSet::GetActiveRecordBuffer();
}

int32_t TClientDataSet::DefIndex(const TField& Field) const {
  const int32_t No = Field.FieldNo();
  // Field numbers start at 1 and FOffsets has one entry more than there are definitions: with 3
  // definitions, 1 to 3 pass.
  if (No < 1 || No >= static_cast<int32_t>(FOffsets.size())) DatabaseErrorFmt(SFieldNotFound, Field.FieldName(), this);
  const int32_t D = No - 1;
  // Copies use the field's DataSize, so a size differing from the laid-out slot would run into the
  // next field.
  if (FBlobIndex[D] < 0 && FOffsets[D + 1] - FOffsets[D] - 1 != Field.DataSize())
    DatabaseErrorFmt(SFieldDefMismatch, Field.FieldName(), this);
  return D;
}

const std::vector<uint8_t>* TClientDataSet::BlobOf(const TField& Field) const {
  const int32_t B = FBlobIndex[DefIndex(Field)];
  if (B < 0) return nullptr;
  // Old values come from FOldImage, and an edit or insert sees its own pending writes first. Other
  // states, dsFilter among them, read the stored bytes of the row in the buffer.
  const TDataSetState S = State();
  if (S == dsOldValue) return FOldImage != nullptr ? &FOldImage->Blobs[B] : nullptr;
  if ((S == dsEdit || S == dsInsert || S == dsNewValue) && FPendingSet[B]) return &FPending[B];
  const TRow* R = RowOfBuffer(FieldBuffer());
  return R != nullptr ? &R->Current.Blobs[B] : nullptr;
}

bool TClientDataSet::GetFieldData(const TField& Field, void* Buffer) const {
  if (Field.Calculated()) return TDataSet::GetFieldData(Field, Buffer);
  const int32_t D = DefIndex(Field);
  if (FBlobIndex[D] >= 0) {
    const std::vector<uint8_t>* Bytes = BlobOf(Field);
    // An empty BLOB is NULL; the two are not told apart.
    return Bytes != nullptr && !Bytes->empty();
  }
  const TRecordBuffer Record = FieldBuffer();
  if (Record == nullptr) return false;
  const std::byte* Slot = Record + FOffsets[D];
  if (Slot[0] == std::byte{0}) return false;
  // A null Buffer only asks whether the field has a value.
  if (Buffer != nullptr) std::memcpy(Buffer, Slot + 1, Field.DataSize());
  return true;
}

void TClientDataSet::SetFieldData(TField& Field, const void* Buffer) {
  if (Field.Calculated()) return TDataSet::SetFieldData(Field, Buffer);
  const int32_t D = DefIndex(Field);
  if (FBlobIndex[D] >= 0) {
    // For a BLOB the Buffer argument is ignored and the field becomes NULL at the post; its bytes
    // are written through CreateBlobStream.
    FPending[FBlobIndex[D]].clear();
    FPendingSet[FBlobIndex[D]] = true;
    return;
  }
  const TRecordBuffer Record = FieldBuffer();
  if (Record == nullptr) DatabaseError(SNotEditing, this);
  std::byte* Slot = Record + FOffsets[D];
  if (Buffer == nullptr) {
    Slot[0] = std::byte{0};
    return;
  }
  Slot[0] = std::byte{1};
  std::memcpy(Slot + 1, Buffer, Field.DataSize());
}

std::unique_ptr<TStream> TClientDataSet::CreateBlobStream(TField& Field, TBlobStreamMode Mode) {
  const int32_t B = FBlobIndex[DefIndex(Field)];
  if (B < 0) DatabaseErrorFmt(SFieldDefMismatch, Field.FieldName(), this);
  if (Mode == bmRead) {
    const std::vector<uint8_t>* Bytes = BlobOf(Field);
    // The stream gets its own copy, so later edits of the row do not reach it.
    return std::make_unique<TBytesStream>(Bytes != nullptr ? *Bytes : std::vector<uint8_t>());
  }
  if (State() != dsEdit && State() != dsInsert) DatabaseError(SNotEditing, this);
  if (Field.ReadOnly()) DatabaseErrorFmt(SFieldReadOnly, Field.DisplayLabel(), this);
  // The callback holds this data set and the field by reference, so both must outlive the stream.
  // InternalPost takes only what is in FPending, so the stream has to deliver its bytes before the
  // post.
  auto Stream = std::make_unique<TBlobWriteStream>([this, B, &Field](std::vector<uint8_t> Data) {
    FPending[B] = std::move(Data);
    FPendingSet[B] = true;
    SetModified(true);
    try {
      DataEvent(deFieldChange, reinterpret_cast<intptr_t>(&Field));
    } catch (...) {
      // The bytes are kept; a link that fails on the notice cannot be told from a destructor.
    }
  });
  // bmReadWrite starts with the current bytes; otherwise the stream starts empty and replaces the
  // whole value.
  if (Mode == bmReadWrite) {
    const std::vector<uint8_t>* Old = BlobOf(Field);
    if (Old != nullptr && !Old->empty()) Stream->WriteBuffer(Old->data(), static_cast<int64_t>(Old->size()));
  }
  return Stream;
}

bool TClientDataSet::FieldUnchanged(const TImage& Old, const TField& Field, TRecordBuffer Buffer) const {
  const int32_t D = DefIndex(Field);
  if (FBlobIndex[D] >= 0) {
    const std::vector<uint8_t>* Now = BlobOf(Field);
    const std::vector<uint8_t>& Was = Old.Blobs[FBlobIndex[D]];
    return Now != nullptr ? *Now == Was : Was.empty();
  }
  const std::byte* A = Old.Data.data() + FOffsets[D];
  const std::byte* B = Buffer + FOffsets[D];
  // Differing value bytes mean one side is NULL. When both are NULL the slot bytes are not
  // compared, as they may hold leftovers.
  if (A[0] != B[0]) return false;
  return A[0] == std::byte{0} || std::memcmp(A + 1, B + 1, FOffsets[D + 1] - FOffsets[D] - 1) == 0;
}

Variant TClientDataSet::GetStateFieldValue(TDataSetState State, const TField& Field) {
  if ((State != dsOldValue && State != dsNewValue) || Field.Calculated())
    return TDataSet::GetStateFieldValue(State, Field);
  const TRecordBuffer Buffer = GetActiveRecordBuffer();
  if (Buffer == nullptr) return State == dsOldValue ? Variant::Null() : Variant();
  const TRow* Row = this->State() == dsInsert ? nullptr : RowOfBuffer(Buffer);
  const TImage* Old = nullptr;
  // During a first edit the row has no Original yet, but Current still holds the old values
  // because the changes are only in the buffer. An inserted row has no old image.
  if (Row != nullptr && Row->Status != usInserted) Old = Row->Original != nullptr ? Row->Original.get() : &Row->Current;
  if (State == dsOldValue) {
    if (Old == nullptr) return Variant::Null();
    LoadBuffer(FOldBuffer.data(), *Old, Row->Id);
    // Lets BlobOf find the old bytes, which the buffer lacks. It points into a row, so it is
    // cleared on both ways out.
    FOldImage = Old;
    Variant V;
    try {
      V = TDataSet::GetStateFieldValue(dsOldValue, Field);
    } catch (...) {
      FOldImage = nullptr;
      throw;
    }
    FOldImage = nullptr;
    return V;
  }
  // A field changed from 5 to 7 gives 7; set back to 5 it gives Unassigned. Without an old image,
  // NULL counts as unchanged.
  if (Old != nullptr ? FieldUnchanged(*Old, Field, Buffer) : Field.IsNull()) return Variant();
  return TDataSet::GetStateFieldValue(dsNewValue, Field);
}

void RegisterClientDataSetClasses() {
  RegisterClass(u"TClientDataSet", [](TComponent* Owner) { return std::make_unique<TClientDataSet>(Owner); });
}

}  // namespace kvr
