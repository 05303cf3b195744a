// Test fixtures for data sets: an array-backed data set that logs its hooks and fails on chosen ones,
// an event log over a data set's Before/After events, and a link that records every notice it hears.
// Test thread only.
//
// TTestDataSet's record buffer: for each field definition in order, one byte (1 = a value) and the
// field's slot; then the row's Integer id (its bookmark, 4 bytes) and the bookmark flag byte.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <set>
#include <string>
#include <vector>

#include "platform/data/dbdatasource.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dberrors.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlstream.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {

// The "ID" field of D's current record.
inline int32_t Id(const TDataSet& D) { return D.FieldByName(u"ID")->AsInteger(); }

// The IDs of the records D shows, first to last (moves D).
inline std::vector<int32_t> Ids(TDataSet& D) {
  // First comes before the first Eof test, so an empty data set gives an empty list. The loop
  // leaves D at its end.
  std::vector<int32_t> Out;
  for (D.First(); !D.Eof(); D.Next()) Out.push_back(Id(D));
  return Out;
}

// Rows sit in FRows, and FCursor is an index into them, with -1 before the first and RowCount()
// after the last. GetRecord copies a row into a record buffer, field reads and writes work on that
// buffer, and InternalPost stores it back. Columns and rows are added before Open, because
// InternalInitFieldDefs works out the slots and row width from them. BLOB contents bypass the
// buffer and go through FPendingBlobs to FBlobs.
class TTestDataSet : public TDataSet {
 public:
  explicit TTestDataSet(TComponent* AOwner) : TDataSet(AOwner) {}
  // Closing has to happen here: once the base destructor runs, virtual calls no longer reach this
  // class's InternalClose.
  ~TTestDataSet() override { Close(); }

  // Definitions the data set opens with (set before Open).
  void AddColumn(const std::u16string& Name, TFieldType Type, int32_t Size = 0, int32_t CodePage = 1252) {
    FColumns.push_back({Name, Type, Size, CodePage});
  }
  // An Integer column "ID" holding 1 to Count.
  static void FillNumbers(TTestDataSet& D, int32_t Count) {
    D.AddColumn(u"ID", ftInteger);
    for (int32_t I = 1; I <= Count; ++I) D.AddIntegerRow(I);
  }
  // A row whose first column (an Integer) is Value; other columns NULL. Before the first Open.
  void AddIntegerRow(int32_t Value) {
    // Five bytes, the value byte and a 4-byte Integer. InternalInitFieldDefs widens the row later.
    // The row id comes from FNextId and not from Value, so rows holding 10 and 20 in a new data
    // set get ids 1 and 2.
    std::vector<std::byte> Row(1 + 4);
    Row[0] = std::byte{1};
    std::memcpy(Row.data() + 1, &Value, 4);
    FRows.push_back({FNextId++, std::move(Row)});
  }
  int32_t RowCount() const { return static_cast<int32_t>(FRows.size()); }
  // The row images (field area only) as they are stored.
  const std::vector<std::byte>& StoredRow(int32_t Index) const { return FRows[Index].Data; }

  // The hooks called, by name, in order.
  std::vector<std::string> HookLog;
  // Hooks named here raise EDatabaseError "<hook> failed" once each time they run.
  std::set<std::string> FailHooks;
  // A fetch landing on this row index fails: raising (FetchThrows) or answering grError.
  int32_t FailFetchAtRow = -1;
  bool FetchThrows = false;
  int32_t Cursor() const { return FCursor; }

  // Steps from FCursor until a row passes the filter; gmCurrent tests the row in place. From -1
  // with row 0 rejected, gmNext lands on row 1. Running off an end parks the cursor just outside
  // the rows, so that a move the other way starts with the nearest row.
  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) override {
    (void)DoCheck;
    Hook("GetRecord");
    int32_t I = FCursor;
    for (;;) {
      if (GetMode == gmNext) ++I;
      else if (GetMode == gmPrior) --I;
      if (I < 0) {
        FCursor = -1;
        return grBOF;
      }
      if (I >= RowCount()) {
        FCursor = RowCount();
        return grEOF;
      }
      // FCursor is not assigned until a row is accepted, so a failed fetch leaves it where it was,
      // and a repeated fetch meets the same row.
      if (I == FailFetchAtRow) {
        try {
          // Thrown even when grError is the answer, because std::current_exception needs an
          // exception in flight to capture for KeepFetchError.
          throw EDatabaseError(u"Fetch broke", Name());
        } catch (...) {
          if (FetchThrows) throw;
          KeepFetchError(std::current_exception());
          return grError;
        }
      }
      if (Passes(I)) break;
      // gmCurrent never changes I, so without this exit a rejected row would be tested forever.
      if (GetMode == gmCurrent) return grEOF;
    }
    FCursor = I;
    std::memcpy(Buffer, FRows[I].Data.data(), FDataSize);
    std::memcpy(Buffer + FDataSize, &FRows[I].Id, 4);
    // BlobOf looks up stored contents only for buffers that carry this flag.
    Buffer[FDataSize + 4] = std::byte{bfCurrent};
    return grOK;
  }

  // Redirects to the row under test while a filter runs, and to the copy InternalEdit took while
  // old values are read. The casts are needed because a const method hands out a writable pointer.
  TRecordBuffer GetActiveRecordBuffer() const override {
    if (State() == dsFilter) return const_cast<std::byte*>(FFilterBuffer.data());
    if (State() == dsOldValue) return const_cast<std::byte*>(FOldBuffer.data());
    return TDataSet::GetActiveRecordBuffer();
  }

  bool GetFieldData(const TField& Field, void* Buffer) const override {
    if (Field.Calculated()) return TDataSet::GetFieldData(Field, Buffer);
    // A BLOB has no value in its slot, so it counts as NULL when its contents are empty.
    if (IsBlobFieldType(Field.DataType())) return !BlobOf(Field).empty();
    const TRecordBuffer Record = FieldBuffer();
    if (Record == nullptr) return false;
    // Field numbers start at 1. After a leading Integer column the second field's slot begins at
    // offset 5, behind one value byte and four data bytes.
    const std::byte* Slot = Record + FOffsets[Field.FieldNo() - 1];
    if (Slot[0] == std::byte{0}) return false;
    // A null Buffer asks only whether there is a value.
    if (Buffer != nullptr) std::memcpy(Buffer, Slot + 1, Field.DataSize());
    return true;
  }

  void SetFieldData(TField& Field, const void* Buffer) override {
    if (Field.Calculated()) return TDataSet::SetFieldData(Field, Buffer);
    if (IsBlobFieldType(Field.DataType())) {
      // Indexing creates the entry if needed, so posting stores empty contents over the old ones.
      // New contents arrive through CreateBlobStream, not through Buffer.
      FPendingBlobs[Field.FieldNo()].clear();
      return;
    }
    std::byte* Slot = FieldBuffer() + FOffsets[Field.FieldNo() - 1];
    if (Buffer == nullptr) {
      // NULL clears only the value byte; the old data bytes stay in the slot, where SlotBytes
      // still shows them.
      Slot[0] = std::byte{0};
      return;
    }
    Slot[0] = std::byte{1};
    std::memcpy(Slot + 1, Buffer, Field.DataSize());
  }

  // The slot bytes of Field in the active buffer (without the value byte).
  std::vector<uint8_t> SlotBytes(const TField& Field) const {
    const std::byte* Slot = FieldBuffer() + FOffsets[Field.FieldNo() - 1] + 1;
    return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(Slot),
                                reinterpret_cast<const uint8_t*>(Slot) + Field.DataSize());
  }

  // Row ids are not reused, so a bookmark to a deleted row stays invalid after later inserts.
  bool BookmarkValid(const TBookmark& Bookmark) const override { return IndexOf(Bookmark) >= 0; }

  // BLOB contents live beside the rows, per row id and field number; an edit's writes wait in a
  // pending copy until it is posted.
  std::unique_ptr<TStream> CreateBlobStream(TField& Field, TBlobStreamMode Mode) override {
    // BlobOf returns by value, so the reader works on a snapshot that later writes do not change.
    if (Mode == bmRead) return std::make_unique<TBytesStream>(BlobOf(Field));
    if (State() != dsEdit && State() != dsInsert) DatabaseError(SNotEditing, this);
    const int32_t No = Field.FieldNo();
    // The callback replaces the pending contents before announcing the change, so a listener that
    // reads the field sees the new bytes. It holds this and a reference to Field, and both must
    // outlive the stream.
    auto Stream = std::make_unique<TBlobWriteStream>([this, No, &Field](std::vector<uint8_t> Data) {
      FPendingBlobs[No] = std::move(Data);
      SetModified(true);
      DataEvent(deFieldChange, reinterpret_cast<intptr_t>(&Field));
    });
    // Read-write starts with the present contents; a plain write stream starts empty, so its data
    // replaces them.
    if (Mode == bmReadWrite) {
      const std::vector<uint8_t> Old = BlobOf(Field);
      if (!Old.empty()) Stream->WriteBuffer(Old.data(), static_cast<int64_t>(Old.size()));
    }
    return Stream;
  }

  // The first column (an Integer) of window buffer Index; 0 for NULL.
  int32_t WindowId(int32_t Index) const {
    // Reads the window buffer directly, without moving the active record. The first column's slot
    // is at offset 0, so its value begins at byte 1.
    const std::byte* B = Buffers(Index);
    int32_t V = 0;
    if (B[0] != std::byte{0}) std::memcpy(&V, B + 1, 4);
    return V;
  }

  using TDataSet::ActiveRecord;
  using TDataSet::BufferCount;
  using TDataSet::WindowRecordCount;

 protected:
  void InternalOpen() override {
    // The hook comes before the flag, so a forced failure leaves the cursor closed. In
    // InternalClose the same order leaves it open.
    Hook("InternalOpen");
    FOpen = true;
  }
  void InternalClose() override {
    Hook("InternalClose");
    FOpen = false;
  }
  bool IsCursorOpen() const override { return FOpen; }
  void InternalInitFieldDefs() override {
    FieldDefs().Clear();
    FOffsets.clear();
    int32_t Offset = 0;
    for (const auto& C : FColumns) {
      TFieldDef* Def = FieldDefs().Add(C.Name, C.Type, C.Size);
      Def->SetCodePage(C.CodePage);
      // A throwaway field supplies the slot width for the type and size. Two Integer columns give
      // offsets 0 and 5, an FDataSize of 10 and a record size of 15.
      std::unique_ptr<TField> Probe = CreateFieldForType(C.Type);
      Probe->SetFieldDefProperties(*Def);
      FOffsets.push_back(Offset);
      Offset += 1 + Probe->DataSize();
    }
    FDataSize = Offset;
    // The added bytes are zero, and a zero value byte means NULL, so columns that AddIntegerRow
    // did not fill read as NULL.
    for (auto& R : FRows) R.Data.resize(FDataSize);
    // The 5 extra bytes are the row id and the flag, as in GetRecordSize. InternalEdit copies a
    // whole record into FOldBuffer, so it needs them.
    FFilterBuffer.assign(FDataSize + 5, std::byte{0});
    FOldBuffer.assign(FDataSize + 5, std::byte{0});
  }
  int32_t GetRecordSize() const override { return FDataSize + 5; }
  void InternalFirst() override {
    Hook("InternalFirst");
    // One before the first row, so that the next gmNext fetch lands on row 0. InternalLast mirrors
    // this for gmPrior.
    FCursor = -1;
  }
  void InternalLast() override {
    Hook("InternalLast");
    FCursor = RowCount();
  }
  void InternalSetToRecord(TRecordBuffer Buffer) override {
    TBookmark B;
    GetBookmarkData(Buffer, B);
    const TBookmarkFlag Flag = GetBookmarkFlag(Buffer);
    // The flag is tested before the bookmark, as a buffer marked bfBOF or bfEOF stands for an end
    // and not for a row. An id that is no longer found falls back to index 0.
    if (Flag == bfBOF) FCursor = -1;
    else if (Flag == bfEOF) FCursor = RowCount();
    else FCursor = std::max(IndexOf(B), 0);
  }
  // Makes every field NULL and leaves the id and flag bytes behind the field area alone.
  void InternalInitRecord(TRecordBuffer Buffer) override { std::memset(Buffer, 0, FDataSize); }
  void InternalEdit() override {
    Hook("InternalEdit");
    FPendingBlobs.clear();
    // Taken before a field can change; dsOldValue reads come from this copy.
    std::memcpy(FOldBuffer.data(), ActiveBuffer(), GetRecordSize());
  }
  void InternalInsert() override {
    Hook("InternalInsert");
    FPendingBlobs.clear();
  }
  void InternalPost() override {
    Hook("InternalPost");
    TRecordBuffer B = ActiveBuffer();
    std::vector<std::byte> Data(B, B + FDataSize);
    if (State() == dsEdit) {
      // Only the data is replaced. The row keeps its id, so bookmarks and BLOB contents stay
      // attached to it.
      FRows[FCursor].Data = std::move(Data);
    } else {
      const TBookmarkFlag Flag = GetBookmarkFlag(B);
      // The flag chooses the end or the start; otherwise the row goes in at the cursor. With the
      // cursor at 1, the new row takes index 1 and the old row 1 moves to 2. A cursor of -1 is
      // raised to 0.
      const int32_t At = Flag == bfEOF ? RowCount() : Flag == bfBOF ? 0 : std::max(FCursor, 0);
      FRows.insert(FRows.begin() + At, {FNextId++, std::move(Data)});
      FCursor = At;
    }
    // Has to follow the insert, because the contents are keyed by the id of the row FCursor now
    // points to.
    for (auto& [No, Content] : FPendingBlobs) FBlobs[{FRows[FCursor].Id, No}] = std::move(Content);
    FPendingBlobs.clear();
  }
  void InternalCancel() override {
    Hook("InternalCancel");
    FPendingBlobs.clear();
  }
  void InternalDelete() override {
    Hook("InternalDelete");
    // FCursor keeps its number and so points to the following row, or equals RowCount() if the
    // last row went.
    FRows.erase(FRows.begin() + FCursor);
  }
  void InternalGotoBookmark(const TBookmark& Bookmark) override {
    const int32_t I = IndexOf(Bookmark);
    // Raised before FCursor is touched, so a failed jump does not move the cursor.
    if (I < 0) DatabaseError(SBookmarkNotFound, this);
    FCursor = I;
  }
  void GetBookmarkData(TRecordBuffer Buffer, TBookmark& Data) const override {
    // The bookmark is the row's id and not its index, so it still finds the row after others are
    // inserted or deleted.
    Data.assign(Buffer + FDataSize, Buffer + FDataSize + 4);
  }
  void SetBookmarkData(TRecordBuffer Buffer, const TBookmark& Data) override {
    if (Data.size() == 4) std::memcpy(Buffer + FDataSize, Data.data(), 4);
  }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) const override {
    return static_cast<TBookmarkFlag>(Buffer[FDataSize + 4]);
  }
  void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override {
    Buffer[FDataSize + 4] = std::byte{Value};
  }
  int32_t GetRecordCount() const override { return RowCount(); }

 private:
  struct TColumn {
    std::u16string Name;
    TFieldType Type;
    int32_t Size;
    int32_t CodePage;
  };
  // Id stays with the row for life, while its index in FRows shifts with inserts and deletes.
  struct TRow {
    int32_t Id;
    std::vector<std::byte> Data;
  };
  std::vector<uint8_t> BlobOf(const TField& Field) const {
    // Pending contents win during an edit or insert, so a reader sees what was just written. In
    // dsOldValue this test fails and the stored contents are returned.
    if ((State() == dsEdit || State() == dsInsert) && FPendingBlobs.count(Field.FieldNo()) != 0)
      return FPendingBlobs.at(Field.FieldNo());
    const TRecordBuffer Record = FieldBuffer();
    if (Record == nullptr || GetBookmarkFlag(Record) != bfCurrent) return {};
    int32_t Id;
    std::memcpy(&Id, Record + FDataSize, 4);
    auto It = FBlobs.find({Id, Field.FieldNo()});
    return It == FBlobs.end() ? std::vector<uint8_t>() : It->second;
  }
  void Hook(const std::string& Name) {
    // Logged before the failure is raised, so a failing hook still appears in HookLog.
    HookLog.push_back(Name);
    if (FailHooks.count(Name) != 0) throw EDatabaseError(Utf8ToUtf16(Name + " failed"), this->Name());
  }
  int32_t IndexOf(const TBookmark& B) const {
    if (B.size() != 4) return -1;
    int32_t Id;
    std::memcpy(&Id, B.data(), 4);
    for (int32_t I = 0; I < RowCount(); ++I)
      if (FRows[I].Id == Id) return I;
    return -1;
  }
  bool Passes(int32_t I) {
    if (!FiltersActive()) return true;
    // The candidate row goes into its own buffer, and dsFilter makes GetActiveRecordBuffer return
    // it, so the records in the window are not disturbed.
    std::memcpy(FFilterBuffer.data(), FRows[I].Data.data(), FDataSize);
    const TDataSetState Saved = SetTempState(dsFilter);
    bool Accept;
    try {
      Accept = RecordPassesFilter();
    } catch (...) {
      // A filter that raises must not leave the data set in dsFilter, so the state is restored on
      // this path too.
      RestoreState(Saved);
      throw;
    }
    RestoreState(Saved);
    return Accept;
  }

  std::vector<TColumn> FColumns;
  std::vector<TRow> FRows;
  std::vector<int32_t> FOffsets;
  std::vector<std::byte> FFilterBuffer, FOldBuffer;
  // Keyed by row id and field number, so contents follow a row whose index changes.
  std::map<std::pair<int32_t, int32_t>, std::vector<uint8_t>> FBlobs;
  std::map<int32_t, std::vector<uint8_t>> FPendingBlobs;
  int32_t FDataSize = 0;
  int32_t FCursor = -1;
  // Only ever counts up, which keeps ids unique after deletions.
  int32_t FNextId = 1;
  bool FOpen = false;
};

// Records a data set's Before/After events by name; a Before event named in AbortIn raises EAbort.
class TEventLog {
 public:
  // Assigns each event, replacing a handler set earlier. The handlers hold this, so the log must
  // stay at its address for as long as the data set may fire events.
  explicit TEventLog(TDataSet& D) {
    Bind(D.BeforeOpen, "BeforeOpen");
    Bind(D.AfterOpen, "AfterOpen");
    Bind(D.BeforeClose, "BeforeClose");
    Bind(D.AfterClose, "AfterClose");
    Bind(D.BeforeInsert, "BeforeInsert");
    Bind(D.AfterInsert, "AfterInsert");
    Bind(D.BeforeEdit, "BeforeEdit");
    Bind(D.AfterEdit, "AfterEdit");
    Bind(D.BeforePost, "BeforePost");
    Bind(D.AfterPost, "AfterPost");
    Bind(D.BeforeCancel, "BeforeCancel");
    Bind(D.AfterCancel, "AfterCancel");
    Bind(D.BeforeDelete, "BeforeDelete");
    Bind(D.AfterDelete, "AfterDelete");
    Bind(D.BeforeScroll, "BeforeScroll");
    Bind(D.AfterScroll, "AfterScroll");
    Bind(D.OnNewRecord, "OnNewRecord");
  }
  std::vector<std::string> Events;
  std::string AbortIn;
  std::string Joined() const { return Join(Events); }
  static std::string Join(const std::vector<std::string>& List) {
    std::string S;
    // The separator is left out before the first entry, giving for instance "BeforeOpen
    // AfterOpen".
    for (const auto& E : List) S += (S.empty() ? "" : " ") + E;
    return S;
  }

 private:
  void Bind(TDataSetNotifyEvent& Event, std::string Name) {
    Event = [this, Name](TDataSet&) {
      Events.push_back(Name);
      // AbortIn is read when the event fires, so a test may set it after construction. The aborted
      // event is already in Events by then.
      if (Name == AbortIn) throw EAbort();
    };
  }
};

// A link that records its notices, e.g. "Scrolled(1)", "Changed", "Editing", "Record", "Active".
class TRecordingLink : public TDataLink {
 public:
  std::vector<std::string> Notices;
  std::string Joined() const { return TEventLog::Join(Notices); }

 protected:
  // Active() is asked as the notice arrives, so the entry shows the state at that moment.
  // EditingChanged does the same with Editing().
  void ActiveChanged() override { Notices.push_back(Active() ? "Active" : "Inactive"); }
  void CheckBrowseMode() override { Notices.push_back("CheckBrowse"); }
  void DataSetChanged() override { Notices.push_back("Changed"); }
  void DataSetScrolled(int32_t Distance) override { Notices.push_back("Scrolled(" + std::to_string(Distance) + ")"); }
  void EditingChanged() override { Notices.push_back(Editing() ? "Editing" : "NotEditing"); }
  void LayoutChanged() override { Notices.push_back("Layout"); }
  // A null Field means the whole record changed and not a single field.
  void RecordChanged(TField* Field) override { Notices.push_back(Field != nullptr ? "Field" : "Record"); }
  void UpdateData() override { Notices.push_back("UpdateData"); }
};

}  // namespace kvr
