// Cursor rows, columns and key values: the lists through which a cursor shows a table, view or query
// result (its cursor columns mapped onto the table columns, its indexes, the columns of a bookmark)
// and the row objects that move between a cursor and its user. A row is a row buffer with its values
// plus the row's number, status and counters, and two key-value lists over the row's own values (the
// bookmark and the active index's key). Rows and lists belong to one cursor and are used by that
// cursor's thread.
//
// Stream form of a cursor row (engine binary encoding):
//   Integer Number, Byte Status, Integer Version, Integer UpdateCounter, Integer InternalCounter
//   the row buffer's bytes from offset 17 to its end (kvrrow.h)
//   with StreamModified: one Boolean per value, in column order, its modified flag
//   with StreamBlobs: Integer n, then n entries of Integer column position, Integer byte count c and
//     c bytes of content: one entry per large-object column, in column order, whose value is
//     marked modified
// Example, Unicode, columns (__RowID Integer, N Integer), row 3, status 1, version 2, counters 4 and
// 5, values (3, 9), without flags or BLOBs:
//   03 00 00 00 | 01 | 02 00 00 00 | 04 00 00 00 | 05 00 00 00 | 01 03 00 00 00 | 01 09 00 00 00
//
// Stream form of a mapped cursor column list: Integer count, then for each item the Integer position
// of that cursor column in the cursor's CursorColumns.
//
// Stream form of a cursor's own cursor column list: Integer count, then each column's Save form
// (Integer ID, text Name, text Description, Boolean Hidden, Boolean ReadOnly, Integer source column
// ID).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/kvrcommon.h"
#include "engine/values/kvrcolumns.h"
#include "engine/values/kvrindexes.h"
#include "engine/values/kvrrow.h"
#include "engine/values/kvrvalues.h"

namespace kvr {

class TKVRCursor;
class TKVRCursorColumns;
class TKVRCursorRow;

// A column as the cursor shows it, mapped onto one of the cursor's table columns by ID.
class TKVRCursorColumn : public TKVRBaseObject {
 public:
  TKVRCursorColumn() = default;
  TKVRCursorColumn(const TKVRCursorColumn&) = delete;
  TKVRCursorColumn& operator=(const TKVRCursorColumn&) = delete;

  // The owning list; nullptr while in none.
  TKVRCursorColumns* CursorColumns() const { return FCursorColumns; }
  // Index in the owning list; -1 while in none.
  int32_t Position() const { return FPosition; }
  int32_t ID() const { return FID; }
  void SetID(int32_t Value) { FID = Value; }
  const std::u16string& Name() const { return FName; }
  // Trailing blanks are dropped.
  void SetName(std::u16string_view Value);
  const std::u16string& Description() const { return FDescription; }
  void SetDescription(std::u16string_view Value) { FDescription = Value; }
  bool Hidden() const { return FHidden; }
  void SetHidden(bool Value) { FHidden = Value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  int32_t SourceColumnID() const { return FSourceColumnID; }

  // The cached table column; when none, the column with SourceColumnID among the owning cursor's
  // Columns (error 401 when there is none), which is then cached. nullptr outside a cursor's list.
  TKVRColumn* SourceColumn();
  // Caches Value and records its ID.
  void SetSourceColumn(TKVRColumn* Value);
  // Forgets the cached table column.
  virtual void ResetReferences() { FSourceColumn = nullptr; }
  // Takes FromColumn's ID, name, description, flags and source column ID; forgets the cache.
  virtual void Assign(const TKVRCursorColumn& FromColumn, bool CopyReferences);
  // True when the names are equal ignoring case and trailing blanks, the descriptions and source
  // column IDs are equal, and (with CompareID) the IDs are equal.
  virtual bool Compare(const TKVRCursorColumn& ColumnToCompare, bool CompareID) const;
  // Integer ID, text Name, text Description, Boolean Hidden, Boolean ReadOnly, Integer source column
  // ID; with CRCOnly only Name, Hidden and the source column ID.
  virtual void Save(TKVRMemoryStream& Stream, bool CRCOnly) const;
  // Reads the form Save writes (CRCOnly false), then forgets the cache.
  virtual void Load(TKVRMemoryStream& Stream);

 private:
  friend class TKVRCursorColumns;

  TKVRCursorColumns* FCursorColumns = nullptr;
  int32_t FPosition = -1;
  int32_t FID = 0;
  std::u16string FName;
  std::u16string FDescription;
  bool FHidden = false;
  bool FReadOnly = false;
  int32_t FSourceColumnID = 0;
  TKVRColumn* FSourceColumn = nullptr;
};

// The columns a cursor shows. The cursor's own list owns its columns and numbers their positions;
// a mapped list (below) only refers to columns of the cursor's own list.
class TKVRCursorColumns : public TKVRBaseObject {
 public:
  explicit TKVRCursorColumns(TKVRCursor& OwnerCursor) : TKVRCursorColumns(OwnerCursor, true) {}
  ~TKVRCursorColumns() override;
  TKVRCursorColumns(const TKVRCursorColumns&) = delete;
  TKVRCursorColumns& operator=(const TKVRCursorColumns&) = delete;

  TKVRCursor& Cursor() const { return FCursor; }
  bool OwnsObjects() const { return FOwnsObjects; }
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // Index must lie in 0..Count-1.
  TKVRCursorColumn* Items(int32_t Index) const { return FItems[static_cast<size_t>(Index)]; }
  TKVRCursorColumn* GetCursorColumn(int32_t Index) const { return Items(Index); }
  virtual std::u16string TypeName() const { return u"column"; }

  // A new column of the list's kind appended and returned (an owning list only; the mapped list
  // raises a plain exception).
  TKVRCursorColumn* Add();
  // Appends Column: an owning list takes it over (it must be in no list); a mapped list refers to it.
  void Add(TKVRCursorColumn* Column);
  // Empties the list, freeing the columns of an owning list.
  void Clear();
  // The first column with that ID / with that name ignoring case and trailing blanks. When none:
  // error 401 "The column <name> does not exist" when RaiseException, else nullptr.
  TKVRCursorColumn* FindByID(int32_t SearchID, bool RaiseException) const;
  TKVRCursorColumn* FindByName(std::u16string_view SearchName, bool RaiseException) const;

  // The stream form of the cursor's own list (top of this file); the mapped list has its own.
  void SaveList(TKVRMemoryStream& Stream) const;
  // An owning list only (a plain exception otherwise): empties the list, then adds a column per
  // record. Raises the corrupt-stream error (601) for a count the remaining bytes cannot hold,
  // before the list changes.
  void LoadList(TKVRMemoryStream& Stream);

 protected:
  TKVRCursorColumns(TKVRCursor& OwnerCursor, bool OwnsObjectsToUse)
      : FCursor(OwnerCursor), FOwnsObjects(OwnsObjectsToUse) {}
  // A new column of the list's kind, owned by the caller until added.
  virtual std::unique_ptr<TKVRCursorColumn> CreateObject();

 private:
  TKVRCursor& FCursor;
  bool FOwnsObjects;
  std::vector<TKVRCursorColumn*> FItems;
};

// A selection of the cursor's own cursor columns, in any order; owns nothing.
class TKVRMappedCursorColumns : public TKVRCursorColumns {
 public:
  explicit TKVRMappedCursorColumns(TKVRCursor& OwnerCursor) : TKVRCursorColumns(OwnerCursor, false) {}

  // The stream form of a mapped list (top of this file).
  void Save(TKVRMemoryStream& Stream) const;
  // Empties the list, then adds the cursor's cursor column at each position read. Raises the
  // corrupt-stream error (601) for a count the remaining bytes cannot hold or a position that is no
  // cursor column, before the list changes.
  void Load(TKVRMemoryStream& Stream);
};

// A table column list that only refers to columns of another list.
class TKVRMappedColumns : public TKVRColumns {
 public:
  explicit TKVRMappedColumns(int32_t CharacterSetToUse) : TKVRColumns(CharacterSetToUse, false) {}

  // From a mapped cursor column list: empties the list and adds the source column of each of its
  // cursor columns in order. Otherwise the column list's own Assign.
  void Assign(TKVRBaseObject& FromObject, bool CopyReferences) override;
};

// The cursor's indexes; their columns find their source columns among the cursor's Columns.
class TKVRCursorIndexes : public TKVRIndexes {
 public:
  explicit TKVRCursorIndexes(TKVRCursor& OwnerCursor);

  TKVRCursor& Cursor() const { return FCursor; }
  TKVRColumns* Columns() const override;

 private:
  TKVRCursor& FCursor;
};

// A column of a bookmark: an index column that keeps its own cache of the source column.
class TKVRBookmarkColumn : public TKVRIndexColumn {
 public:
  std::u16string TypeName() const override { return u"bookmark column"; }
  // The index column's Assign, then the cache becomes FromColumn's source column.
  void Assign(const TKVRIndexColumn& FromColumn, bool CopyReferences) override;
  // The cache; when none, the column with SourceColumnID among the owning list's Columns (error 401
  // when there is none), which is then cached.
  TKVRColumn* SourceColumn() const override;

 private:
  mutable TKVRColumn* FSourceColumn = nullptr;
};

// The columns of the active index, over a table column list of their own.
class TKVRBookmarkColumns : public TKVRIndexColumns {
 public:
  // ColumnsToUse must outlive the list.
  explicit TKVRBookmarkColumns(TKVRColumns& ColumnsToUse) : FColumns(ColumnsToUse) {}

  std::u16string TypeName() const override { return u"bookmark column"; }
  TKVRColumns* Columns() const override { return &FColumns; }

 protected:
  std::unique_ptr<TKVRIndexColumn> CreateObject() override;

 private:
  TKVRColumns& FColumns;
};

// The values of a cursor row, bound to the row's buffer; BLOB contents and computed columns go
// through the row's cursor.
class TKVRCursorRowValues : public TKVRRowValues {
 public:
  TKVRCursorRowValues(TKVRCursorRow& OwnerRow, TKVRColumns& ColumnsToUse, bool CreateComputed);

  TKVRCursorRow& CursorRow() const { return FCursorRow; }
  // The cursor's ReadBlobStream with the row's Version as the row version.
  void ReadBlobStream(int32_t BlockNumber, TKVRMemoryStream& BlobStream, bool Decompress) override;
  // The cursor's WriteBlobStream with the arguments unchanged.
  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TKVRMemoryStream& BlobStream,
                       int32_t BlobCompression, int32_t& CompressedSize) override;
  // The cursor's EvaluateExpression with these values as the current row.
  void EvaluateExpression(TKVRExprToken* Tokens, TKVRValue& Result) override;

 private:
  TKVRCursorRow& FCursorRow;
};

// The key of a cursor row under the cursor's active index: values of the row's own Values, not
// owned. Collations, directions and the row identifier follow the active index at the time of the
// call.
class TKVRCursorKeyValues : public TKVRKeyValues {
 public:
  explicit TKVRCursorKeyValues(TKVRCursorRow& OwnerRow);

  TKVRCursorRow& CursorRow() const { return FCursorRow; }
  // Collation / direction of active index column Index; 0 / false when there is no such column.
  int32_t GetColumnCollation(int32_t Index) override;
  bool GetColumnDescending(int32_t Index) override;
  // The row's first value (its "__RowID") when the active index is a plain, foreign or unique key;
  // 0 for a primary key, a text index or no active index.
  int32_t RowID() override;
  // Ignored: the row's own value is the identifier.
  void SetRowID(int32_t Value) override { (void)Value; }

 private:
  TKVRCursorRow& FCursorRow;
};

class TKVRBookmarkValues : public TKVRCursorKeyValues {
 public:
  using TKVRCursorKeyValues::TKVRCursorKeyValues;
};

// A key of the cursor's active index held in values of its own: one per index column at the time of
// creation, typed as the column's source column with the index column's collation.
class TKVRContainedCursorKeyValues : public TKVRKeyValues {
 public:
  explicit TKVRContainedCursorKeyValues(TKVRCursor& OwnerCursor);

  TKVRCursor& Cursor() const { return FCursor; }
  // As for TKVRCursorKeyValues: the active index at the time of the call.
  int32_t GetColumnCollation(int32_t Index) override;
  bool GetColumnDescending(int32_t Index) override;
  int32_t RowID() override { return FRowID; }
  void SetRowID(int32_t Value) override { FRowID = Value; }

 private:
  TKVRCursor& FCursor;
  int32_t FRowID = 0;
};

class TKVRContainedBookmarkValues : public TKVRContainedCursorKeyValues {
 public:
  using TKVRContainedCursorKeyValues::TKVRContainedCursorKeyValues;
};

// One owned value per cursor column, typed as the column's source column.
class TKVRContainedCursorColumnValues : public TKVRValues {
 public:
  // OwnerCursorColumns must outlive the list.
  explicit TKVRContainedCursorColumnValues(TKVRCursorColumns& OwnerCursorColumns);

  TKVRCursorColumns& CursorColumns() const { return FCursorColumns; }

 private:
  TKVRCursorColumns& FCursorColumns;
};

// One row of a cursor: its buffer, values, header fields and key lists.
class TKVRCursorRow : public TKVRBaseObject {
 public:
  // A row of Owner (which must outlive it) with a buffer of the cursor's row size, every value NULL,
  // computed values when CreateComputedColumns, and the bookmark values of the cursor's bookmark
  // columns.
  TKVRCursorRow(TKVRCursor& Owner, bool CreateComputedColumns);
  ~TKVRCursorRow() override;
  TKVRCursorRow(const TKVRCursorRow&) = delete;
  TKVRCursorRow& operator=(const TKVRCursorRow&) = delete;

  TKVRCursor& Cursor() const { return FCursor; }
  TKVRMemoryStream& BufferStream() { return FBufferStream; }
  int32_t Number() const { return FNumber; }
  void SetNumber(int32_t Value) { FNumber = Value; }
  uint8_t Status() const { return FStatus; }
  void SetStatus(uint8_t Value) { FStatus = Value; }
  // Passed as the row version when the row's BLOB contents are read.
  int32_t Version() const { return FVersion; }
  void SetVersion(int32_t Value) { FVersion = Value; }
  int32_t UpdateCounter() const { return FUpdateCounter; }
  void SetUpdateCounter(int32_t Value) { FUpdateCounter = Value; }
  int32_t InternalCounter() const { return FInternalCounter; }
  void SetInternalCounter(int32_t Value) { FInternalCounter = Value; }
  TKVRCursorRowValues& Values() { return FValues; }
  TKVRBookmarkValues& BookmarkValues() { return FBookmarkValues; }
  TKVRCursorKeyValues& KeyValues() { return FKeyValues; }

  // Copies the five header fields and the values (the buffer copy of the row values).
  virtual void Assign(TKVRCursorRow& FromRow);
  // The stream form without modified flags and BLOBs.
  virtual void Save(TKVRMemoryStream& Stream) { Save(Stream, false, false); }
  virtual void Load(TKVRMemoryStream& Stream) { Load(Stream, false, false); }
  // The stream form (top of this file).
  virtual void Save(TKVRMemoryStream& Stream, bool StreamModified, bool StreamBlobs);
  // Reads the stream form. The flags of computed and generated columns are read and dropped. A BLOB
  // entry becomes the loaded content of its static value without marking it again; one that falls
  // on a computed value is read past. Raises the corrupt-stream error (601) when the stream holds
  // fewer bytes than the header and row need (before anything changes), or when a BLOB entry's
  // position is no large-object column or its count exceeds what remains.
  virtual void Load(TKVRMemoryStream& Stream, bool StreamModified, bool StreamBlobs);

  // Empties BookmarkValues (freeing nothing) and adds, for each of the cursor's bookmark columns in
  // order, the row's value of its source column.
  void ResetBookmarkValues();
  // True when the header fields are equal and the values compare equal (hidden columns, such as
  // "__RowID", take no part).
  bool Compare(TKVRCursorRow& RowToCompare);
  // Every value NULL.
  void Initialize() { FValues.Clear(); }
  // Every value NULL and the five header fields 0: the row of a cursor that stands on no row.
  void ClearRow() {
    FValues.Clear();
    FNumber = 0;
    FStatus = 0;
    FVersion = 0;
    FUpdateCounter = 0;
    FInternalCounter = 0;
  }

 private:
  void SaveModifiedBlobs(TKVRMemoryStream& Stream);
  void LoadModifiedBlobs(TKVRMemoryStream& Stream);
  // Sizes the buffer for the cursor's rows before the values bind to it; answers this row.
  TKVRCursorRow& SizeBuffer();

  TKVRCursor& FCursor;
  // Held in the row itself (declared in the order they are made): one allocation for the row.
  TKVRMemoryStream FBufferStream;
  int32_t FNumber = 0;
  uint8_t FStatus = 0;
  int32_t FVersion = 0;
  int32_t FUpdateCounter = 0;
  int32_t FInternalCounter = 0;
  TKVRCursorRowValues FValues;
  TKVRBookmarkValues FBookmarkValues;
  TKVRCursorKeyValues FKeyValues;
};

}  // namespace kvr
