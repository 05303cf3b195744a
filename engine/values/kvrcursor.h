// The cursor contract: the one interface through which everything above the engine core reads and
// changes rows of a table, a view or a query result. The local cursor (over the table storage) and
// the remote cursor (over the wire) implement it. The base keeps what both share: the column,
// cursor-column, index and bookmark lists, the row-lock set, the cached beginning- and end-of-set
// flags, the filter-row hook, the selection of the active index, and the operations that create rows,
// build keys and map column names. A cursor belongs to one session and is used by that session's
// thread; the base takes no locks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/base/kvrcommon.h"
#include "engine/values/kvrcolumns.h"
#include "engine/values/kvrcursorrow.h"
#include "engine/values/kvrexpr.h"
#include "engine/values/kvrindexes.h"
#include "engine/values/kvrrowlock.h"
#include "engine/values/kvrtype.h"
#include "engine/values/kvrvalues.h"
#include "platform/rtl/rtlset.h"

namespace kvr {

// The handler judges the row its cursor has read into FilterRow; Accept arrives true.
using TKVRFilterRowEvent = std::function<void(bool& Accept)>;

enum TKVRApplyUpdatesOption : uint8_t { aoMergeDuplicateInserts, aoIgnoreMissingUpdates, aoInsertMissingUpdates };
using TKVRApplyUpdatesOptions = TSet<TKVRApplyUpdatesOption, 3>;

// The base of the filter objects of the implementations, registered and answered by handle.
class TKVRFilter : public TKVRHandleObject {};

// How a filter expression is compiled.
struct TKVRFilterOptions {
  bool CaseInsensitiveMatch = false;
  bool NoPartialMatch = false;
  bool OptimizationCosts = false;
};

// A text file to import or export (delimited or XML-like), in the user formats of its value texts.
struct TKVRTextFileOptions {
  // The file, inside the store StoreName when that is given.
  std::u16string FileName;
  std::u16string StoreName;
  // The columns to read or write.
  TKVRStringsArray Columns;
  // 0 delimited text, 1 XML-like; other values read and write no rows.
  int32_t Format = 0;
  // -1 detect on import and the cursor's character set on export, 0 ANSI, 1 UTF-16LE.
  int32_t Encoding = -1;
  char16_t DelimiterChar = u',';
  // Character 0: no quoting.
  char16_t QuoteChar = u'"';
  std::u16string DateFormatStr = u"yyyy-mm-dd";
  std::u16string TimeFormatStr = u"hh:mm:ss.zzz";
  std::u16string AMStr = u"AM";
  std::u16string PMStr = u"PM";
  char16_t DecimalChar = u'.';
  std::u16string TrueStr = u"TRUE";
  std::u16string FalseStr = u"FALSE";
  // Import: the first line names the columns; export: write such a line.
  bool Headers = false;
  // At most this many rows read or written; -1: no limit.
  int32_t MaxRows = -1;
};

// Filter-hook directions.
constexpr int32_t fdForward = 1;
constexpr int32_t fdBackward = 2;

class TKVRCursor : public TKVRHandleObject {
 public:
  // Records the name, character set and flags; RowsToRead 1; creates the column lists (in the
  // cursor's character set), the indexes, the bookmark columns over Columns and the row-lock set.
  TKVRCursor(std::u16string_view CursorName, int32_t CharacterSetToUse, bool OpenReadOnly, bool OpenExclusive);
  // Frees the validation row and columns, the row-lock set (the storage's locks are the
  // implementation's to release), the indexes and the column lists.
  ~TKVRCursor() override;
  TKVRCursor(const TKVRCursor&) = delete;
  TKVRCursor& operator=(const TKVRCursor&) = delete;

  // ---- State ----
  const std::u16string& Name() const { return FName; }
  int32_t CharacterSet() const { return FCharacterSet; }
  bool ReadOnly() const { return FReadOnly; }
  bool Exclusive() const { return FExclusive; }
  // The cached states, refreshed by UpdateBoFEoF and ApplyRowFilter.
  bool BoF() const { return FBOF; }
  bool EoF() const { return FEOF; }
  // How many rows a remote cursor fetches at a time.
  int32_t RowsToRead() const { return FRowsToRead; }
  void SetRowsToRead(int32_t Value) { FRowsToRead = Value; }
  TKVRColumns& Columns() { return FColumns; }
  // The cursor columns, with those MapDefaultTableColumns asked for added at the first call.
  TKVRCursorColumns& CursorColumns() {
    if (FPendingMapColumns >= 0) AddDefaultMappings();
    return FCursorColumns;
  }
  // CursorColumns().Items(0)->SourceColumn(), nullptr without cursor columns; a default mapping
  // still to be added stays so.
  TKVRColumn* FirstCursorColumnSource() {
    if (FPendingMapColumns >= 0 && FCursorColumns.Count() == 0)
      return FPendingFirstColumn >= 0 && FPendingFirstColumn < FColumns.Count() ? FColumns.Items(FPendingFirstColumn)
                                                                                 : nullptr;
    TKVRCursorColumns& Columns = CursorColumns();
    return Columns.Count() > 0 ? Columns.Items(0)->SourceColumn() : nullptr;
  }
  TKVRBookmarkColumns& BookmarkColumns() { return FBookmarkColumns; }
  // Whether a bookmark also needs the row identifier (any active index but a primary key).
  bool BookmarkRowID() const { return FBookmarkRowID; }
  TKVRCursorIndexes& Indexes() { return FIndexes; }
  TKVRRowLocks& RowLocks() { return FRowLocks; }
  const TKVRFilterRowEvent& OnFilterRow() const { return FOnFilterRow; }
  void SetOnFilterRow(TKVRFilterRowEvent Value) { FOnFilterRow = std::move(Value); }
  // The row a candidate row is read into before OnFilterRow judges it; not owned. Without one the
  // hook judges nothing.
  TKVRCursorRow* FilterRow() const { return FFilterRow; }
  void SetFilterRow(TKVRCursorRow* Value) { FFilterRow = Value; }

  // The stored name of the active index.
  const std::u16string& ActiveIndexName() const { return FActiveIndexName; }
  // Nothing when Value equals the current name ignoring case. A non-empty name selects that index
  // (error 401 "The index <name> does not exist" when there is none); the empty name selects the
  // first primary key or, without one, the first plain index.
  void SetActiveIndexName(std::u16string_view Value);

  // ---- Active index and ranges ----
  // The position of the active index in Indexes, -1 for none; the base answers -1.
  virtual int32_t ActiveIndex() { return -1; }
  // The base part, which an implementation runs before it records Value as its active index: when
  // Value differs from ActiveIndex and names an index, BookmarkColumns become that index's columns,
  // BookmarkRowID is set unless it is a primary key, its name is stored, and FilterRow's bookmark
  // values are rebuilt. Otherwise nothing.
  virtual void SetActiveIndex(int32_t Value);
  virtual bool RangeInEffect() = 0;
  virtual TKVRKeyValues* RangeStartValues() = 0;
  virtual TKVRKeyValues* RangeEndValues() = 0;

  // ---- Errors ----
  // Error 1000 "An error occurred with the cursor <name> (An attempt was made to update a read-only
  // cursor)".
  [[noreturn]] virtual void ReadOnlyError();
  // Error 1001 "A filter error occurred (<ErrorMsg>)".
  [[noreturn]] virtual void FilterError(std::u16string_view ErrorMsg);

  // ---- Position and counts ----
  // Whether the position is before the first / after the last row; the base answers the cache.
  virtual bool QueryBoF() { return FBOF; }
  virtual bool QueryEoF() { return FEOF; }
  // UpdateBoFEoF's look at both ends: QueryBoF and QueryEoF, answered at once by a cursor that tells
  // both from one look.
  virtual void QueryBoFEoF(bool& BoFValue, bool& EoFValue);
  virtual bool FiltersInEffect() = 0;
  // Time spent evaluating the active filters.
  virtual double FilterExecutionTime() = 0;
  // The current row's sequence number, 0 for none; writing it moves there.
  virtual int32_t RowNumber() = 0;
  virtual void SetRowNumber(int32_t Value) = 0;
  // Whether RowNumber is in the row-lock set.
  virtual bool RowLocked();
  // Rows visible through ranges and filters / rows of the underlying set.
  virtual int32_t RowCount() = 0;
  virtual int32_t TotalRowCount() = 0;

  // ---- Reading and raw moves ----
  // Copies the current row (header fields and values) into Row; with no current row, clears Row's
  // values and sets its five header fields to 0.
  virtual void ReadCurrentRow(TKVRCursorRow& Row) = 0;
  // One raw step, without the filter-row hook.
  virtual void MoveNext() = 0;
  virtual void MovePrior() = 0;
  // Fills BlobStream with the content of that block as of RowVersion, decompressed when asked.
  virtual void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TKVRMemoryStream& BlobStream,
                              bool Decompress) = 0;
  // Stores the whole of BlobStream (compressed at BlobCompression when above 0); BlockNumber becomes
  // the block used, CompressedSize the bytes stored.
  virtual void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TKVRMemoryStream& BlobStream,
                               int32_t BlobCompression, int32_t& CompressedSize) = 0;
  // Evaluates a computed column's expression with RowValues as the current row into Result.
  virtual void EvaluateExpression(TKVRExprToken* Tokens, TKVRRowValues& RowValues, TKVRValue& Result) = 0;
  // The name of collation ID.
  virtual std::u16string GetCollationName(int32_t ID) = 0;

  // ---- Navigation (each ends with ApplyRowFilter: forward for First and Next, backward for
  // Prior and Last) ----
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual void Prior() = 0;
  virtual void Last() = 0;
  // Re-reads the position after changes by others, applies the hook; whether changes were found.
  virtual bool Refresh() = 0;

  // ---- Row locks ----
  // The base records RowToLock's Number in the row-lock set (this cursor as owner, kept for the
  // transaction); implementations lock the row in the storage first.
  virtual void LockRow(TKVRCursorRow& RowToLock, int32_t RetryCount, int32_t WaitTime);
  // The base forgets RowToUnlock's Number and frees its lock record.
  virtual void UnlockRow(TKVRCursorRow& RowToUnlock);
  // The base empties the set.
  virtual void UnlockAllRows();

  // ---- Rows ----
  // A new row of this cursor, owned by the caller.
  virtual std::unique_ptr<TKVRCursorRow> CreateRow(bool CreateComputedColumns);
  // Every value of NewRow NULL; implementations then let their table prepare a new row.
  virtual void InitializeRow(TKVRCursorRow& NewRow) { NewRow.Initialize(); }
  // Reads the current row into CurrentRow; with LockIt, locks it first when the session locks rows
  // pessimistically.
  virtual void GetCurrentRow(TKVRCursorRow& CurrentRow, bool LockIt) = 0;
  // The current row as a new row to insert: read without locking, Number, UpdateCounter and the
  // "__RowID" value 0, BLOB contents loaded into the row, every value marked modified.
  virtual void CloneCurrentRow(TKVRCursorRow& NewRow);
  // Changes: each calls CheckReadOnly, carries out the change, then ApplyRowFilter(0); true when the
  // change was carried out.
  virtual bool Insert(TKVRCursorRow& NewRow) = 0;
  virtual bool Update(TKVRCursorRow& ExistingRow) = 0;
  virtual bool Delete(TKVRCursorRow& ExistingRow) = 0;
  // Abandons an edit: releases the row's lock under pessimistic locking, clears its modified flags.
  virtual void Cancel(TKVRCursorRow& ExistingRow) = 0;
  // Writes buffered changes out.
  virtual void Flush() = 0;

  // ---- Positioning and searching ----
  // Positions on the row the bookmark names; false when it is gone.
  virtual bool SetToBookmark(TKVRKeyValues& BookmarkValues) = 0;
  virtual void SetToSequenceNumber(int32_t Value) = 0;
  // Positions on the first row whose values equal Values, then ApplyRowFilter(0).
  virtual void SetToRowValues(TKVRRowValues& Values) = 0;
  // Finds the first row whose ColumnsToSearch match ColumnValues; when the hook then moves the
  // cursor, the result is CurrentRowMatches of the same arguments.
  virtual bool Locate(TKVRMappedCursorColumns& ColumnsToSearch, TKVRValues& ColumnValues, int32_t PartialLength,
                      bool CaseInsensitive) = 0;
  // Empties Row's KeyValues (freeing nothing), then adds Row's values of the first ColumnCount
  // columns of the active index (-1: all). Nothing more without an active index.
  virtual void PopulateKey(TKVRCursorRow& Row, int32_t ColumnCount);
  // Searches the active index for the key (or the nearest key); the result after the hook as for
  // Locate, with the active index's columns and, for NearestMatch, GetPartialKeyLength(Values).
  virtual bool Find(TKVRKeyValues& Values, bool NearestMatch, bool CaseInsensitive) = 0;
  virtual void SetRange(TKVRKeyValues& StartValues, TKVRKeyValues& EndValues) = 0;
  virtual void CancelRange() = 0;
  virtual void SetSequenceRange(int32_t StartSeqNumber, int32_t EndSeqNumber) = 0;
  virtual void CancelSequenceRange() = 0;

  // ---- Filters ----
  // Compiles FilterExpression over the cursor's columns into a filter and answers its handle.
  virtual int32_t CreateFilter(std::u16string_view FilterExpression, const TKVRFilterOptions& Options) = 0;
  virtual void DropFilter(int32_t FilterHandle) = 0;
  virtual void ActivateFilter(int32_t FilterHandle) = 0;
  virtual void DeactivateFilter(int32_t FilterHandle) = 0;

  // ---- Bulk operations ----
  // Replaces the rows with those of a stream written by SaveToStream.
  virtual void LoadFromStream(TKVRStream& SourceStream, int32_t BytesToLoad) = 0;
  // Writes the rows, preceded by their size when WriteSize.
  virtual void SaveToStream(TKVRStream& DestinationStream, bool WriteSize) = 0;
  virtual void Import(const TKVRTextFileOptions& Options) = 0;
  virtual void Export(const TKVRTextFileOptions& Options) = 0;
  // Copies all rows into DestinationCursor.
  virtual void Copy(TKVRCursor& DestinationCursor) = 0;
  // Deletes every row.
  virtual void Empty(bool IgnoreConstraints) = 0;
  // Starts collecting changes in a separate cursor and answers it.
  virtual TKVRCursor* StartCachedUpdates() = 0;
  virtual void ApplyCachedUpdates(TKVRApplyUpdatesOptions ApplyOptions) = 0;
  virtual void CancelCachedUpdates() = 0;

  // ---- Column mapping ----
  // Adds a cursor column for each column of Columns that is not hidden, in order, with its name,
  // description and read-only flag; they are there from the next CursorColumns call on (most cursors
  // a statement opens for itself are never asked).
  void MapDefaultTableColumns();
  // The cursor columns named in ColumnNames, cut at each ';' with leading blanks removed, in order
  // ("A; B;" names A and B). An unknown name raises error 401 "The column <name> does not exist".
  std::unique_ptr<TKVRMappedCursorColumns> GetColumnsForNames(std::u16string_view ColumnNames);
  // The same for the array's names as they stand.
  std::unique_ptr<TKVRMappedCursorColumns> GetColumnsForNames(const TKVRStringsArray& ColumnNames);
  // The cursor columns named like the source columns of index IndexNumber's columns (-1: the active
  // index), in key order; empty when there is no such index. Error 401 for a column the cursor does
  // not show.
  std::unique_ptr<TKVRMappedCursorColumns> GetColumnsForIndex(int32_t IndexNumber);
  std::unique_ptr<TKVRMappedCursorColumns> GetColumnsForActiveIndex() { return GetColumnsForIndex(-1); }
  // The first index that is not a text index, has at least as many columns, and whose first columns
  // have the same source columns position by position (for text columns also an ignore-case bit
  // equal to CaseInsensitive); an empty Columns matches the first such index. nullptr when none.
  TKVRIndex* GetIndexForColumns(TKVRMappedCursorColumns& ColumnsToMatch, bool CaseInsensitive);

 protected:
  // ReadOnlyError when the cursor is read-only.
  void CheckReadOnly() {
    if (FReadOnly) ReadOnlyError();
  }
  // The cached flags from QueryBoF and QueryEoF.
  void UpdateBoFEoF();
  // The cached flags set to what QueryBoF and QueryEoF answer now, known to the caller.
  void SettleEnds(bool BoFValue, bool EoFValue) {
    FBOF = BoFValue;
    FEOF = EoFValue;
  }
  // The filter-row hook, run after every operation that positions the cursor (Direction 0 or
  // fdForward forward, fdBackward backward): with a handler, a FilterRow and rows to show, walks from
  // the current row in Direction and then back the other way until the handler accepts a row. True
  // exactly when the cursor did not have to move; a handler that rejects every row leaves BoF and EoF
  // both set. An exception of the handler leaves the cursor where the walk stopped.
  bool ApplyRowFilter(int32_t Direction);
  // Whether the current row's values of ColumnsToMatch compare equal to Values; false with no
  // current row.
  bool CurrentRowMatches(TKVRMappedCursorColumns& ColumnsToMatch, TKVRValues& Values, int32_t PartialLength,
                         bool CaseInsensitive);
  // The characters of the last value when the active index column at that place is a text column;
  // else 0 (also for no values or no active index).
  int32_t GetPartialKeyLength(TKVRKeyValues& Values);
  // Calls OnFilterRow; its answer.
  bool CallOnFilterRow();

 private:
  // Walks from the current row towards the end (Forward) or the beginning until the handler accepts
  // a row (true) or the walk passes the last row that way (false); Result becomes false on a move.
  bool FilterWalk(bool Forward, bool& Result);
  // Adds the cursor columns the last MapDefaultTableColumns call asked for, if not added yet.
  void AddDefaultMappings();

  std::u16string FName;
  int32_t FCharacterSet;
  bool FReadOnly;
  bool FExclusive;
  bool FBOF = false;
  bool FEOF = false;
  int32_t FRowsToRead = 1;
  std::u16string FActiveIndexName;
  // The lists live as long as the cursor, made with it, none of them on its own: the later ones
  // refer to the earlier and go first.
  TKVRColumns FColumns;
  TKVRCursorColumns FCursorColumns;
  // How many of Columns the last MapDefaultTableColumns call mapped while their cursor columns are
  // not added yet; -1 when none wait.
  int32_t FPendingMapColumns = -1;
  // Of those, the first the mapping adds a cursor column for; -1 when it adds none.
  int32_t FPendingFirstColumn = -1;
  TKVRBookmarkColumns FBookmarkColumns;
  bool FBookmarkRowID = false;
  TKVRCursorIndexes FIndexes;
  TKVRRowLocks FRowLocks;
  TKVRFilterRowEvent FOnFilterRow;
  TKVRCursorRow* FFilterRow = nullptr;
  // Made at the first CurrentRowMatches, as FValidateRow is.
  std::unique_ptr<TKVRMappedColumns> FValidateColumns;
  std::unique_ptr<TKVRCursorRow> FValidateRow;
};

}  // namespace kvr
