// The in-memory client data set: rows held whole in memory, opened empty from its field definitions
// or filled with a copy of a provider's source, edited freely with a change state per row that
// CancelUpdates undoes; changes are never written anywhere by the data set itself. Filters are
// OnFilterRecord and the small filter grammar of dbfilter.h. Main thread only, as every data set.
//
// A row's data: per field definition, in order, one byte (1 = a value) and the field's slot (dbfields.h);
// BLOB definitions have no slot, their bytes live beside the data. A row keeps its original image from
// its first change, its update status and an identity that is never reused in the data set's life.
// A record buffer is the row data, then the identity (4 bytes, little-endian: the bookmark), then the
// bookmark flag byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/data/dbdataset.h"

namespace kvr {

class TDataSetProvider;
class TFilterExpression;

inline constexpr std::u16string_view SMissingProvider = u"Missing data provider '%s'";
inline constexpr std::u16string_view SMissingFieldDefs = u"Missing data provider or field definitions";

class TClientDataSet : public TDataSet {
 public:
  explicit TClientDataSet(TComponent* AOwner);
  ~TClientDataSet() override;
  std::u16string ClassName() const override { return u"TClientDataSet"; }

  // The name of the TDataSetProvider among the owner's components that fills the data set at each
  // open and refresh; empty opens empty from FieldDefs. Set while closed (else EDatabaseError).
  const std::u16string& ProviderName() const { return FProviderName; }
  void SetProviderName(const std::u16string& Value);
  // Opens empty with the field definitions as they are (EDatabaseError when there are none).
  void CreateDataSet();

  // Drops every row, changes included; the data set stays open (EDatabaseError when closed).
  void EmptyDataSet();
  // Every row back as it was before its first change: edits undone, inserted rows gone, deleted rows
  // back. A pending edit or insert is cancelled first; the data set stays on its row when it still
  // exists, else on the nearest.
  void CancelUpdates();
  // The rows with pending changes (modified, inserted or deleted).
  int32_t ChangeCount() const;
  // The active row's change; usInserted while inserting.
  TUpdateStatus UpdateStatus() const override;
  // The changes whose rows are shown; empty shows every row but the deleted ones. While it holds
  // usDeleted the data set cannot be modified.
  TUpdateStatusSet StatusFilter() const { return FStatusFilter; }
  void SetStatusFilter(TUpdateStatusSet Value);

  // The active row's place among the passing rows, from 1; -1 when there is no such row.
  int32_t RecNo() const override;
  // Moves to the Value-th passing row as GotoBookmark does; nothing outside 1 to RecordCount.
  void SetRecNo(int32_t Value) override;
  // The first passing row whose KeyFields equal KeyValues becomes active (as GotoBookmark: AfterScroll
  // follows); loCaseInsensitive and loPartialKey (a prefix) apply to text fields, a Null value finds a
  // NULL. False, and nothing moves, when none matches or KeyValues has not one value per key field.
  bool Locate(std::u16string_view KeyFields, const std::vector<Variant>& KeyValues, TLocateOptions Options) override;

  // A text the filter grammar refuses raises when filtering is on (when the text is set while
  // Filtered, or when Filtered is switched on) and changes nothing. A change while open shows the first
  // passing row.
  void SetFilterText(const std::u16string& Value) override;
  void SetFiltered(bool Value) override;
  void SetFilterOptions(TFilterOptions Value) override;

  std::unique_ptr<TStream> CreateBlobStream(TField& Field, TBlobStreamMode Mode) override;
  bool BookmarkValid(const TBookmark& Bookmark) const override;
  TRecordBuffer GetActiveRecordBuffer() const override;
  bool GetFieldData(const TField& Field, void* Buffer) const override;
  void SetFieldData(TField& Field, const void* Buffer) override;
  // dsOldValue: the value before the row's first change (Null for an inserted row). dsNewValue: the
  // current value when it differs from that, else the empty variant (Unassigned).
  Variant GetStateFieldValue(TDataSetState State, const TField& Field) override;

 protected:
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return FOpen; }
  void InternalInitFieldDefs() override {}
  int32_t GetRecordSize() const override { return FDataSize + 5; }
  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) override;
  void InternalFirst() override { FCursor = -1; }
  void InternalLast() override { FCursor = static_cast<int32_t>(FRows.size()); }
  void InternalSetToRecord(TRecordBuffer Buffer) override;
  void InternalInitRecord(TRecordBuffer Buffer) override;
  void InternalEdit() override { ClearPending(); }
  void InternalInsert() override { ClearPending(); }
  void InternalPost() override;
  void InternalCancel() override { ClearPending(); }
  void InternalDelete() override;
  // Refills from the provider (or, without one, undoes every change): pending changes are dropped.
  void InternalRefresh() override;
  void InternalGotoBookmark(const TBookmark& Bookmark) override;
  void GetBookmarkData(TRecordBuffer Buffer, TBookmark& Data) const override;
  void SetBookmarkData(TRecordBuffer Buffer, const TBookmark& Data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) const override;
  void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override;
  // The passing rows.
  int32_t GetRecordCount() const override;
  bool GetCanModify() const override { return !FStatusFilter.Contains(usDeleted); }

 private:
  friend class TDataSetProvider;
  struct TImage {
    std::vector<std::byte> Data;
    std::vector<std::vector<uint8_t>> Blobs;
  };
  struct TRow {
    int32_t Id = 0;
    TUpdateStatus Status = usUnmodified;
    TImage Current;
    // Set at the first change of a row that was there before it (never for inserted rows).
    std::unique_ptr<TImage> Original;
  };

  // Lays the rows out for the field definitions as they are now; no rows.
  void Layout();
  // A new empty row (every field NULL), not yet in the list.
  std::unique_ptr<TRow> NewRow();
  // Appends a row the provider filled.
  void AppendRow(std::unique_ptr<TRow> Row);
  void Fill();
  void ClearRows();
  void RevertChanges();
  int32_t IndexOfId(int32_t Id) const;
  // Buffer holds Image as the record of row Id.
  void LoadBuffer(TRecordBuffer Buffer, const TImage& Image, int32_t Id) const;
  int32_t IdOf(TRecordBuffer Buffer) const;
  const TRow* RowOfBuffer(TRecordBuffer Buffer) const;
  bool Visible(int32_t Index);
  bool PassesFilters(int32_t Index);
  void PrepareFilter(const std::u16string& Text, bool Filtering);
  void FilterChanged();
  // The bytes of a BLOB field in the record the state picks; nullptr for none (NULL).
  const std::vector<uint8_t>* BlobOf(const TField& Field) const;
  int32_t DefIndex(const TField& Field) const;
  void ClearPending();
  bool FieldUnchanged(const TImage& Old, const TField& Field, TRecordBuffer Buffer) const;

  std::u16string FProviderName;
  std::vector<std::unique_ptr<TRow>> FRows;
  std::unordered_map<int32_t, TRow*> FById;
  // Per definition: the offset of its value byte in the row data, and its BLOB number (-1 for none).
  std::vector<int32_t> FOffsets;
  std::vector<int32_t> FBlobIndex;
  int32_t FBlobCount = 0;
  int32_t FDataSize = 0;
  int32_t FCursor = -1;
  int32_t FNextId = 1;
  bool FOpen = false;
  // BLOB writes of the edit or insert in progress, per BLOB number, kept until the post.
  std::vector<std::vector<uint8_t>> FPending;
  std::vector<bool> FPendingSet;
  // The buffers the dsFilter and dsOldValue states read.
  std::vector<std::byte> FFilterBuffer;
  std::vector<std::byte> FOldBuffer;
  const TImage* FOldImage = nullptr;
  std::unique_ptr<TFilterExpression> FFilterExpr;
  TUpdateStatusSet FStatusFilter;
};

// Registers TClientDataSet in the class registry under its class name.
void RegisterClientDataSetClasses();

}  // namespace kvr
