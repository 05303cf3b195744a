// The data set over an engine cursor: shows the rows of a TKVRCursor (local, or remote over the wire)
// through the platform's data set, so that grids, controls and reports work on engine tables and
// results. A subclass supplies the cursor (CreateHandle); the data set owns it while open. Field values
// stay in the cursor rows of a row pool, one row per live record buffer, so moving the window copies
// no row data and memory does not grow with the row count.
// Threads: the data set, its cursor, its buffers and its BLOB streams belong to the owning thread.
//
// Record buffer (the data set's part; the base's calculated-field area follows it), little-endian:
//   0-3    Integer slot of the buffer's cursor row in the row pool
//   4-7    Integer record number (-1 when the data set has no sequence field)
//   8      bookmark flag: 0 current, 1 before first, 2 after last, 3 inserted
//   9-11   not used
//   12..   BookmarkSize bytes of bookmark
// Bookmark: for each bookmark column of the cursor, in order, a null byte (1 = NULL) and the value's
// key image (SaveRaw without the platform format) in a slot of the column's Size, a text column's slot
// lengthened by one character (the terminator) and, when the column is variable-length, shortened by
// its 2-byte count; unused slot bytes are 0. Then the Integer row ID when the cursor's bookmarks carry
// one. An INTEGER key 7 with row ID 3: 00 07 00 00 00 03 00 00 00 (BookmarkSize 9).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/kvrcompliterals.h"
#include "engine/values/kvrcursor.h"
#include "platform/data/dbdataset.h"

namespace kvr {

class TKVRBlobStream;
class TKVRDataSet;
class TKVRDataSetUpdateObject;
class TKVRRowValue;

inline constexpr std::u16string_view SKVRErrorCreatingHandle = u"Error creating table handle";
inline constexpr std::u16string_view SKVRNoLocateFields = u"No fields specified for locate";
inline constexpr std::u16string_view SKVRSequenceFieldType = u"A sequence field must have an Integer field type";

using TKVRSetSequenceEvent = std::function<void(TKVRDataSet& Sender, int32_t Value)>;

enum TKVRFileFormat : uint8_t { ffDelimited = 0, ffXML = 1 };
enum TKVRFileEncoding : uint8_t { feAuto = 0, feAnsi = 1, feUnicode = 2 };

// The cursor's encoding number of a file encoding: -1 detect (import) or the cursor's own character
// set (export), 0 ANSI, 1 UTF-16LE.
constexpr int32_t CursorFileEncoding(TKVRFileEncoding Encoding) { return static_cast<int32_t>(Encoding) - 1; }
constexpr int32_t CursorFileFormat(TKVRFileFormat Format) { return static_cast<int32_t>(Format); }

// How applying cached updates treats inserts of keys already there and updates of rows gone; the
// engine takes the set as it is.
enum TKVRApplyCachedUpdatesOption : uint8_t { acMergeDuplicateInserts, acIgnoreMissingUpdates, acInsertMissingUpdates };
using TKVRApplyCachedUpdatesOptions = TSet<TKVRApplyCachedUpdatesOption, 3>;

class TKVRDataSet : public TDataSet {
 public:
  explicit TKVRDataSet(TComponent* AOwner);
  // Detaches the update object, closes (a subclass whose CreateHandle or hooks need its own state
  // closes in its own destructor) and frees the row pool. Open BLOB streams are detached.
  ~TKVRDataSet() override;
  std::u16string ClassName() const override { return u"TKVRDataSet"; }

  // The cursor in use: the opened one, or while caching updates the cache cursor it owns; nullptr
  // while closed. The data set is open exactly while it is set.
  TKVRCursor* Handle() const { return FHandle; }
  int32_t BookmarkSize() const { return FBookmarkSize; }
  // Rows a remote cursor fetches per request (10 at first). A value not above 0, or the current one,
  // is ignored; while open the cursor takes it at once.
  int32_t RemoteReadSize() const { return FRemoteReadSize; }
  void SetRemoteReadSize(int32_t Value);
  // The open cursor's read-only flag, else the stored value, which a subclass asks when it opens its
  // cursor. A different value while open raises "Cannot perform this operation on an open dataset".
  bool ReadOnly() const { return FHandle != nullptr ? FHandle->ReadOnly() : FReadOnly; }
  void SetReadOnly(bool Value);
  // Column descriptions become the display labels of data fields at open and when switched on
  // (switching off leaves the labels).
  bool AutoDisplayLabels() const { return FAutoDisplayLabels; }
  void SetAutoDisplayLabels(bool Value);
  // A new record starts with the values of the record it is inserted before (appended: the last
  // record) instead of the column defaults.
  bool CopyOnAppend() const { return FCopyOnAppend; }
  void SetCopyOnAppend(bool Value) { FCopyOnAppend = Value; }
  TKVRSetSequenceEvent OnSetSequence;

  // Reads the active record's current row into Buffer's cursor row (no lock); false when the data set
  // is empty, the active record is not a current one, or anything fails.
  bool GetCurrentRecord(TRecordBuffer Buffer);
  // The cursor writes its buffered changes out; an abort is swallowed. EDatabaseError when closed.
  void FlushBuffers();
  // The sequence field's value, else the active record's number (-1 without a sequence field).
  int32_t RecNo() const override;
  // Browse mode; the same number does nothing. Through OnSetSequence with a sequence field, else the
  // cursor's sequence number; an abort is swallowed and the window rebuilt around the cursor's row.
  void SetRecNo(int32_t Value) override;
  bool IsSequenced() const { return FSequenceField != nullptr; }
  TField* SequenceField() const { return FSequenceField; }
  // On an open data set: the named field (an integer field, else SKVRSequenceFieldType) becomes the
  // record-number field and the window is read again; the empty name clears it.
  virtual void SetSequenceField(std::u16string_view FieldName);

  // ---- Field access ----
  TRecordBuffer GetActiveRecordBuffer() const override;
  // A data field's bytes are its row value's record-buffer form (the field slot forms of dbfields.h).
  bool GetFieldData(const TField& Field, void* Buffer) const override;
  void SetFieldData(TField& Field, const void* Buffer) override;
  // A TKVRBlobStream over the field of the active record; write modes need a field-writing state.
  std::unique_ptr<TStream> CreateBlobStream(TField& Field, TBlobStreamMode Mode) override;
  // Whether a BLOB stream for writing was closed on the field since the edit or insert began.
  bool BlobFieldModified(const TField& Field) const;
  // The row value of a data field in Buffer's cursor row; nullptr for none.
  TKVRRowValue* FieldRowValue(TRecordBuffer Buffer, const TField& Field) const;

  // ---- Filters and search ----
  // On an open filtered data set (browse mode required) a changed text or option set replaces the
  // engine filter, and the data set moves to its first record; otherwise only stored. A text the
  // engine cannot compile raises its EKVRError and the old filter stays.
  void SetFilterText(const std::u16string& Value) override;
  void SetFilterOptions(TFilterOptions Value) override;
  // Open: browse mode required; switches the filters on or off when the value changes and moves to
  // the first record in either case. Closed: stored only.
  void SetFiltered(bool Value) override;
  // Use this rather than assigning OnFilterRecord while open: an open filtered data set hooks the
  // handler into its cursor and moves to its first record. A handler that raises ends the move with
  // its exception and the data set keeps its record.
  void SetOnFilterRecord(TFilterRecordEvent Value);
  // The time the cursor reported for building and applying the current filter.
  double FilterExecutionTime() const { return FFilterExecutionTime; }
  // The next (or prior, first, last) row that Filter and OnFilterRecord accept, also when Filtered
  // is off; Found tells whether the last search found one. Browse mode required.
  bool FindRecord(bool Restart, bool GoForward) override;
  bool FindFirst() { return FindRecord(true, true); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool FindLast() { return FindRecord(true, false); }
  bool Found() const { return FFound; }
  // KeyFields: column names separated by ';'. KeyValues fill the first columns in order; the
  // columns beyond them search for NULL. loPartialKey matches a prefix of the last given value when
  // its column holds text. "No fields specified for locate" for no names; an unknown name raises the
  // engine's EKVRError. Found: the record becomes active (BeforeScroll and AfterScroll fire).
  bool Locate(std::u16string_view KeyFields, const std::vector<Variant>& KeyValues, TLocateOptions Options) override;
  // The values of ResultFields (one, or an array of one per name) in the first row matching the key;
  // Null when none. The active record, the window and the scroll events are untouched.
  // The platform's variant holds no arrays: several ResultFields raise "Operation not supported"
  // here, and LookupValues answers them.
  Variant Lookup(std::u16string_view KeyFields, const std::vector<Variant>& KeyValues,
                 std::u16string_view ResultFields) override;
  // One value per name of ResultFields, in order; empty when no row matches.
  std::vector<Variant> LookupValues(std::u16string_view KeyFields, const std::vector<Variant>& KeyValues,
                                    std::u16string_view ResultFields);

  // ---- Row locks of the active record (browse mode; an engine failure raises EKVRError) ----
  // A lock kept until unlocked or the transaction ends; a row another session holds raises 1005 and
  // the record stays as it was. An abort is silent.
  void LockCurrentRecord();
  // Aborts are swallowed by both.
  void UnlockCurrentRecord();
  void UnlockAllRecords();
  // Whether this data set's cursor keeps a lock on the active record's row (open data set).
  bool RecordIsLocked();
  // The update counter of the active record's row as last read (open data set).
  int32_t RecordUpdateCounter();

  // ---- Cached updates ----
  // Open data set, browse mode; nothing while caching. Handle becomes the cache cursor, the filters
  // are parked (Filtered reads false) and the data set stands on the cache's first record. A failure
  // leaves the data set on its own cursor, not caching, with its filters and window back.
  void BeginCachedUpdates();
  // While caching (else nothing): the cached inserts, updates and deletes go to the table, then the
  // data set returns to its own cursor with its filters. A failure keeps caching and passes on.
  void ApplyCachedUpdates(TKVRApplyCachedUpdatesOptions Options = TKVRApplyCachedUpdatesOptions());
  // While caching (else nothing): the changes are dropped and the data set returns to its own cursor,
  // also when dropping fails (which then passes on).
  void CancelCachedUpdates();
  bool CachingUpdates() const { return FCachingUpdates; }
  // A post or delete since caching began or the last Refresh, which drops the pending changes.
  bool CachedUpdatesModified() const { return FCachedUpdatesModified; }

  // ---- Update object ----
  // Not owned. Paired both ways: an object taken from another data set leaves it, and whichever of
  // the two is freed first clears the other's link.
  TKVRDataSetUpdateObject* UpdateObject() const { return FUpdateObject; }
  void SetUpdateObject(TKVRDataSetUpdateObject* Value);

  // ---- Provider support ----
  // An engine failure (EKVRException, or EKVRError carrying its code) gives an update error with the
  // engine's code, Prev's code (0 for none) and E; anything else as the base gives it.
  EUpdateError PSGetUpdateException(const std::exception_ptr& E, const EUpdateError* Prev) override;
  bool PSIsSQLSupported() override { return true; }
  // The base's reset, then the open cursor looks for other sessions' changes.
  void PSReset() override;
  // True exactly when OnUpdateRecord (given uaFail) answers uaApplied; false without a handler.
  bool PSUpdateRecord(TUpdateKind UpdateKind, TDataSet& Delta) override;

  // ---- Bookmarks ----
  // No bookmark sorts after any (CompareBookmarks(nil, X) = 1); keys compare case-sensitively, equal
  // keys by row ID when bookmarks carry one. -1, 0 or 1.
  int32_t CompareBookmarks(const TBookmark& A, const TBookmark& B) const override;
  // Whether the bookmark's row still exists; the cursor is moved to find out (an abort answers false).
  bool BookmarkValid(const TBookmark& Bookmark) const override;

  // ---- Column questions, on an open data set (unknown or empty when no column has that name) ----
  TKVRYearMonthIntervalType GetYearMonthIntervalTypeForField(std::u16string_view FieldName) const;
  TKVRDayTimeIntervalType GetDayTimeIntervalTypeForField(std::u16string_view FieldName) const;
  std::u16string GetCollationForField(std::u16string_view FieldName) const;

  // ---- Transfer (open data set; an abort is silent, other failures EKVRError) ----
  // The cursor's rows in the cursor stream form at DestStream's position, without a leading size.
  void SaveToStream(TStream& DestStream);
  // Replaces the rows with the whole of SourceStream, read from its start whatever its position.
  void LoadFromStream(TStream& SourceStream);
  // Options go to the cursor unchanged (Format and Encoding through CursorFileFormat and
  // CursorFileEncoding); the window shows the imported rows afterwards.
  virtual void Import(const TKVRTextFileOptions& Options);
  virtual void Export(const TKVRTextFileOptions& Options);

  // ---- Row pool (for inspection) ----
  int32_t NumCursorRows() const { return static_cast<int32_t>(FCursorRows.size()); }
  int32_t NumUsedCursorRows() const { return FNumUsedCursorRows; }
  int32_t CursorRowsCapacity() const { return static_cast<int32_t>(FCursorRows.capacity()); }

 protected:
  // The cursor to open, owned by the data set from then on; the base answers none.
  virtual std::unique_ptr<TKVRCursor> CreateHandle() { return nullptr; }
  // Frees Handle and clears it.
  virtual void DestroyHandle();
  // After the cursor's order or bookmark columns changed: bookmark holders, layout and every buffer
  // made again (the caller refills the window). A failure closes the data set and passes on.
  virtual void ResetRecordBuffers();
  virtual void ApplyDisplayLabels();
  // Hooks at the end of the field set-up and early in closing.
  virtual void CursorOpened() {}
  virtual void CursorClosing() {}
  virtual void DoSetSequence(int32_t Value);
  // Appends a parameter Name to Params of the platform kind of an engine parameter kind (1 input,
  // 2 output, 3 input-output, 4 result, anything else unknown).
  virtual void AddParam(std::u16string_view Name, int32_t EngineParamType, TParams& Params);
  // Clears the link to an update object being freed.
  void Notification(TComponent* AComponent, TOperation Operation) override;
  // The cursor row a record buffer holds; nullptr when the buffer has none.
  TKVRCursorRow* BufferRow(TRecordBuffer Buffer) const;

  // Parks the filter settings (Filtered, the internal filtering, Filter, FilterOptions, the engine
  // filter, OnFilterRecord, FilterExecutionTime) and leaves the data set unfiltered without touching
  // the cursor; Restore brings the parked settings back. Clear switches every filter off.
  virtual void SaveFilterState();
  virtual void ClearFilterState();
  virtual void RestoreFilterState();

  // TDataSet
  void InternalOpen() override;
  void FieldsBound() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return FHandle != nullptr; }
  void InternalInitFieldDefs() override;
  int32_t GetRecordSize() const override { return FBookmarkOffset + FBookmarkSize; }
  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalSetToRecord(TRecordBuffer Buffer) override;
  void InternalInitRecord(TRecordBuffer Buffer) override;
  void InternalEdit() override;
  void InternalInsert() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalRefresh() override;
  void InternalGotoBookmark(const TBookmark& Bookmark) override;
  void GetBookmarkData(TRecordBuffer Buffer, TBookmark& Data) const override;
  void SetBookmarkData(TRecordBuffer Buffer, const TBookmark& Data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) const override;
  void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override;
  int32_t GetRecordCount() const override;
  bool GetCanModify() const override { return FCanModify && !ReadOnly(); }
  void RecordBufferAllocated(TRecordBuffer Buffer) override;
  void RecordBufferFreeing(TRecordBuffer Buffer) override;

 private:
  friend class TKVRBlobStream;
  struct TKVRPoolRow {
    std::unique_ptr<TKVRCursorRow> Row;
    TRecordBuffer Owner = nullptr;
  };

  // The exception being handled as the components raise it (call inside a catch block).
  std::exception_ptr ComponentError() const;
  // Runs Call; an engine abort is swallowed, anything else raised as the components raise it.
  template <class F>
  void CallSwallowingAbort(F&& Call) const;
  // Bookmark slots, BookmarkSize and the record layout from the cursor's bookmark columns.
  void ComputeLayout();
  void AllocateSideBuffers();
  void FreeSideBuffers();
  int32_t AcquireRow(TRecordBuffer Buffer);
  void ReleaseRow(TRecordBuffer Buffer);
  int32_t SlotOf(TRecordBuffer Buffer) const;
  void FreeRowPool();
  // Reads the cursor's current row into Buffer's row and fills its record info and bookmark.
  void ReadCurrentRow(TRecordBuffer Buffer);
  TGetResult FetchRow(TRecordBuffer Buffer, TGetMode GetMode);
  void EncodeBookmark(TKVRKeyValues& Values, std::byte* Out) const;
  // Decodes Bookmark (nullptr: none, which clears the holder) into Holder.
  void DecodeBookmark(const std::byte* Bookmark, TKVRKeyValues& Holder) const;
  // Whether Bookmark is one of this cursor's: its size, each text terminated, each count in its slot.
  bool BookmarkUsable(const TBookmark& Bookmark) const;
  // Decodes into the first holder and moves the cursor there; false when the row is gone.
  bool SetCursorToBookmark(const std::byte* Bookmark) const;
  TKVRCursorColumn* FindCursorColumn(std::u16string_view FieldName) const;
  void DetachBlobStreams(TRecordBuffer Buffer);
  void ClearBlobModified() { FModifiedBlobFields.clear(); }
  void MarkBlobModified(const TField& Field);

  // ---- Filters ----
  int32_t CreateFilterHandle(const std::u16string& Text, TFilterOptions Options);
  void ReplaceFilterHandle(int32_t NewHandle);
  void ActivateFilters();
  void DeactivateFilters(bool IgnoreErrors);
  void HookFilterRecord();
  void UnhookFilterRecord();
  void FilterRowCallback(bool& Accept);
  void SetInternalFiltered(bool Value);
  void ChangeFilter(const std::u16string& Text, TFilterOptions Options);
  // Runs Call; a filter handler's exception passes as it was raised, an abort as EAbort, anything
  // else as the components raise it.
  template <class F>
  decltype(auto) CallFiltering(F&& Call);
  // Whether the cursor stands on a row past the active record in that direction.
  bool CursorBeyondActive(bool GoForward);
  // Copies Buffer's row and record info into the old-record buffer (what the record was).
  void CopyToOldRecord(TRecordBuffer Buffer);
  // The active record's row; "Cannot perform this operation on an empty dataset" when there is none.
  TKVRCursorRow& ActiveRow();

  // ---- Cached updates ----
  // Back on the base cursor with the parked filters, the window rebuilt; not caching afterwards
  // whatever fails (the first failure passes on).
  void EndCachedUpdates();
  // Puts the data set back on Base after a begin that failed; never raises.
  void RestoreBaseCursor(TKVRCursor* Base) noexcept;

  // The cursor's search for the key; false on an abort.
  bool LocateInCursor(std::u16string_view KeyFields, const std::vector<Variant>& KeyValues, TLocateOptions Options);

  // The opened cursor, owned; FHandle is it, or the cache cursor it owns while caching updates, when
  // FCachedHandle is the opened one.
  std::unique_ptr<TKVRCursor> FOwnedHandle;
  TKVRCursor* FHandle = nullptr;
  TKVRCursor* FCachedHandle = nullptr;
  bool FCachingUpdates = false;
  bool FCachedUpdatesModified = false;
  TKVRDataSetUpdateObject* FUpdateObject = nullptr;
  std::vector<TKVRPoolRow> FCursorRows;
  int32_t FNumUsedCursorRows = 0;
  std::unique_ptr<TKVRContainedBookmarkValues> FBookmarkValues1;
  std::unique_ptr<TKVRContainedBookmarkValues> FBookmarkValues2;
  // Bytes after each bookmark column's null byte.
  std::vector<int32_t> FBookmarkSlots;
  // Row-value position of each field number's column (index FieldNo - 1).
  std::vector<int32_t> FValuePositions;
  std::vector<std::byte> FFilterRecordStore;
  std::vector<std::byte> FOldRecordStore;
  TRecordBuffer FFilterRecordBuffer = nullptr;
  TRecordBuffer FOldRecordBuffer = nullptr;
  std::vector<TKVRBlobStream*> FBlobStreams;
  std::vector<const TField*> FModifiedBlobFields;
  TField* FSequenceField = nullptr;
  int32_t FRecordInfoOffset = 4;
  int32_t FBookmarkOffset = 12;
  int32_t FBookmarkSize = 0;
  int32_t FRemoteReadSize = 10;
  bool FReadOnly = false;
  bool FCanModify = false;
  bool FAutoDisplayLabels = false;
  bool FCopyOnAppend = false;
  // The cursor stands on its first row since the open: the base's first fetch needs no First.
  bool FOpenedAtFirst = false;
  int32_t FExprFilterHandle = 0;
  bool FInternalFiltered = false;
  bool FFound = false;
  double FFilterExecutionTime = 0;
  // The first exception a filter handler raised during the current move.
  mutable std::exception_ptr FFilterRecordError;
  // Filter settings parked by SaveFilterState.
  bool FSaveFiltered = false;
  bool FSaveInternalFiltered = false;
  std::u16string FSaveFilterText;
  TFilterOptions FSaveFilterOptions;
  int32_t FSaveExprFilterHandle = 0;
  TFilterRecordEvent FSaveOnFilterRecord;
  double FSaveFilterExecutionTime = 0;
};

}  // namespace kvr
