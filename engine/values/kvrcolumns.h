// The table column and column list that row buffers are laid out from: each column's type
// descriptors, flags and compute expression, and the row offsets that an owning list assigns. The
// catalog's column classes build on these. Not synchronised: a list and its columns are changed by
// one thread; once built they may be read by many.
//
// Row offsets: an owning list gives its columns, in order, a running offset that starts at 17 (after
// the storage's row header); every column that is not computed then advances it by its RowsetSize
// (9 for the large-object type, Size + 1 for every other), and a computed column takes the offset of
// the column after it and occupies nothing. The final offset is RowsetRowSize, the size of every row
// buffer of the list. Sizes depend on the list's character set (a character takes 1 byte in the ANSI
// set, 2 in Unicode), so changing it lays the row out again.
//
// Stream form of a column list (a cursor's columns as a client/server reply describes them): Integer
// count, then per column the catalog's stored column record at the peer's engine version V, so that
// either side may read it into catalog columns too: Integer ID, text Name, text Description, Boolean
// Hidden, Boolean ReadOnly, Integer DataType, SubType, Length, Size, Scale, Collation, Boolean
// Required; from V 2.04 Integer ErrorCode and text ErrorMessage; Boolean Generated (and an empty
// expression text when true); Boolean Identity, Boolean DefaultIdentity, Integer SeedValue, Integer
// IncrementValue; Boolean Computed (and, when true, the compute expression's text, ComputeText);
// Boolean Defaulted;
// Integer BlobCompression; text Origin; from V 1.07 Boolean OriginUnique, Boolean OriginKey. The
// fields a row layer column lacks are written as false, 0 or empty and skipped when read.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/kvrcommon.h"
#include "engine/values/kvrexpr.h"

namespace kvr {

class TKVRColumn;
class TKVRColumns;

// Bytes of the storage's row header in front of the first column of every row buffer.
constexpr int32_t RowHeaderSize = 17;

// A count that moves on whenever any column's place or size in a row, its computed, generated or
// identity flag or its ID may have changed, in any list: what is worked out from a layout stays good while
// the count stays. Any thread may read it (inline: row reads ask at every reset).
extern std::atomic<uint32_t> KVRColumnLayoutEpochCount;
inline uint32_t ColumnLayoutEpoch() { return KVRColumnLayoutEpochCount.load(std::memory_order_acquire); }

// The compute expression of a column; its kind word names the column.
class TKVRColumnComputeExpr : public TKVRExpr {
 public:
  explicit TKVRColumnComputeExpr(const TKVRColumn& Owner) : FColumn(Owner) {}
  // The column's name, a blank and "computed column expression".
  std::u16string TypeName() const override;

 private:
  const TKVRColumn& FColumn;
};

class TKVRColumn : public TKVRBaseObject {
 public:
  // A column of no type, in no list; its size is reckoned in the ANSI character set until an
  // owning list takes it.
  TKVRColumn();
  ~TKVRColumn() override;
  TKVRColumn(const TKVRColumn&) = delete;
  TKVRColumn& operator=(const TKVRColumn&) = delete;

  // The owning list, nullptr while the column is in none.
  TKVRColumns* Columns() const { return FColumns; }
  int32_t ID() const { return FID; }
  void SetID(int32_t Value) {
    FID = Value;
    NoteColumnLayoutChange();
  }
  const std::u16string& Name() const { return FName; }
  // Trailing blanks are dropped.
  void SetName(std::u16string_view Value);
  const std::u16string& Description() const { return FDescription; }
  void SetDescription(std::u16string_view Value) { FDescription = Value; }
  // Index in the owning list; -1 while in none.
  int32_t Position() const { return FPosition; }

  // Type descriptors. Each setter applies the type rules (kvrtype.h; variable lengths with the
  // 2-byte count of row buffers), so Size always matches the type, length and character set; a
  // change of DataType, SubType or Length lays out the owning list's rows again.
  int32_t DataType() const { return FDataType; }
  void SetDataType(int32_t Value);
  int32_t SubType() const { return FSubType; }
  void SetSubType(int32_t Value);
  int32_t Length() const { return FLength; }
  void SetLength(int32_t Value);
  int32_t Scale() const { return FScale; }
  void SetScale(int32_t Value);
  int32_t Collation() const { return FCollation; }
  void SetCollation(int32_t Value);
  // Bytes of the column's data in a row buffer (without its null flag); for the large-object type
  // the type rules' size, since its slot holds a block number and a size instead.
  int32_t Size() const { return FSize; }
  // Bytes the column takes in a row buffer: 9 for the large-object type, else Size + 1, kept
  // within 1 and the largest Integer.
  int32_t RowsetSize() const;
  // Offset of the column's null flag in a row buffer; 0 until an owning list assigns it.
  int32_t RowOffset() const { return FRowOffset; }

  // A computed column stores nothing in the row; changing the flag lays the rows out again.
  bool Computed() const { return FComputed; }
  void SetComputed(bool Value);
  bool Generated() const { return FGenerated; }
  void SetGenerated(bool Value) {
    FGenerated = Value;
    NoteColumnLayoutChange();
  }
  bool Hidden() const { return FHidden; }
  void SetHidden(bool Value) { FHidden = Value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  // An identity column: the engine numbers each new row's value itself.
  bool Identity() const { return FIdentity; }
  void SetIdentity(bool Value) {
    FIdentity = Value;
    NoteColumnLayoutChange();
  }
  // Compression level of the column's stored large objects, 0 for none.
  int32_t BlobCompression() const { return FBlobCompression; }
  void SetBlobCompression(int32_t Value) { FBlobCompression = Value; }

  // The compiled compute expression (empty unless the column is computed); owned by the column.
  TKVRExpr& ComputeExpr() { return FComputeExpr; }
  const TKVRExpr& ComputeExpr() const { return FComputeExpr; }
  // The SQL text the compute expression is compiled from: what the stream form carries, so that the
  // other side can compile it again. A catalog column answers its own expression's text.
  virtual std::u16string ComputeText() const { return FComputeText; }
  void SetComputeText(std::u16string_view Value) { FComputeText = Value; }

  // The computed and generated columns of the same list whose expressions use this column.
  bool HasReferencingColumns() const { return !FReferencingColumns.empty(); }
  const std::vector<TKVRColumn*>& ReferencingColumns() const { return FReferencingColumns; }
  // Adds Column once; it must belong to the same list and outlive this column's use of it.
  void AddReferencingColumn(TKVRColumn* Column);
  void ClearReferencingColumns() { FReferencingColumns.clear(); }

  // Takes FromColumn's ID, name, description, type descriptors, flags (identity too) and compression; the compute
  // expression as TKVRExpr::Assign does with CopyReferences, and its text (ComputeText). Position, row offset and referencing
  // columns belong to the list and are not copied.
  virtual void Assign(const TKVRColumn& FromColumn, bool CopyReferences);

 protected:
  // Takes the descriptors as a stored definition holds them, without the type rules (a definition
  // that breaks them is kept for validation to refuse); Size follows from them as always.
  void LoadDescriptors(int32_t DataType, int32_t SubType, int32_t Length, int32_t Scale, int32_t Collation);

 private:
  friend class TKVRColumns;

  int32_t CharacterSet() const;
  // Moves ColumnLayoutEpoch on.
  static void NoteColumnLayoutChange();
  // Size from the descriptors and the character set.
  void UpdateSize();
  // Size again, then the owning list's offsets.
  void LayoutChanged();

  TKVRColumns* FColumns = nullptr;
  int32_t FID = 0;
  std::u16string FName;
  std::u16string FDescription;
  int32_t FPosition = -1;
  int32_t FDataType = 0;
  int32_t FSubType = 0;
  int32_t FLength = 0;
  int32_t FSize = 0;
  int32_t FScale = 0;
  int32_t FCollation = 0;
  int32_t FRowOffset = 0;
  bool FComputed = false;
  bool FGenerated = false;
  bool FHidden = false;
  bool FReadOnly = false;
  bool FIdentity = false;
  int32_t FBlobCompression = 0;
  TKVRColumnComputeExpr FComputeExpr;
  std::u16string FComputeText;
  std::vector<TKVRColumn*> FReferencingColumns;
};

class TKVRColumns : public TKVRBaseObject {
 public:
  // An empty list. An owning list frees its columns and assigns their positions and row offsets; a
  // list that does not own them only refers to columns of another list and leaves them as they are.
  explicit TKVRColumns(int32_t CharacterSetToUse = csAnsi, bool OwnsObjectsToUse = true);
  ~TKVRColumns() override;
  TKVRColumns(const TKVRColumns&) = delete;
  TKVRColumns& operator=(const TKVRColumns&) = delete;

  bool OwnsObjects() const { return FOwnsObjects; }
  // The character set that column sizes are reckoned in; changing it lays the rows out again.
  int32_t CharacterSet() const { return FCharacterSet; }
  void SetCharacterSet(int32_t Value);
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // Index must lie in 0..Count-1.
  TKVRColumn* Items(int32_t Index) const { return FItems[static_cast<size_t>(Index)]; }
  // The kind word of the items in messages.
  virtual std::u16string TypeName() const { return u"column"; }

  // A new column of the list's kind, owned by the caller until added.
  virtual TKVRColumn* CreateObject();
  // A new column from CreateObject, appended and returned.
  TKVRColumn* Add();
  // Appends Column. An owning list takes ownership; the column must then belong to no other list.
  void Add(TKVRColumn* Column);
  // Removes the column at Index (freed by an owning list); later columns move up.
  void Delete(int32_t Index);
  // Removes every column (freed by an owning list).
  void Clear();

  // The first column with that ID / with that name ignoring case and trailing blanks. When none
  // matches: error 401 "The column <name> does not exist" when RaiseException, else nullptr.
  TKVRColumn* FindByID(int32_t SearchID, bool RaiseException) const;
  TKVRColumn* FindByName(std::u16string_view SearchName, bool RaiseException) const;

  // 17 plus the RowsetSize of every column that is not computed, at most the largest Integer.
  int32_t RowsetRowSize() const { return FRowsetRowSize; }
  bool HasBlobColumns() const { return !FBlobColumns.empty(); }
  // The columns of the large-object type, in column order.
  const std::vector<TKVRColumn*>& BlobColumns() const { return FBlobColumns; }

  // From another column list: a list that does not own its columns takes FromObject's columns
  // themselves; an owning list takes copies (TKVRColumn::Assign with CopyReferences) whose
  // referencing columns point at the copies. Any other kind of object changes nothing.
  virtual void Assign(TKVRBaseObject& FromObject, bool CopyReferences);

  // Positions, row offsets, RowsetRowSize and BlobColumns brought up to date with the columns;
  // runs by itself after every change made through this list or its columns.
  void UpdateLayout();

  // The stream form (top of this file) at the peer's engine version.
  void SaveList(TKVRMemoryStream& Stream, Currency Version) const;
  // An owning list only (a plain exception otherwise): clears, then reads the stream form written at
  // Version into new columns.
  // Raises the corrupt-stream error (601) for a count the remaining bytes cannot hold, before the
  // list changes.
  void LoadList(TKVRMemoryStream& Stream, Currency Version);

 protected:
  // For a list whose columns another container owns: the list lays out exactly Items (each bound to
  // this list for its character set) and frees none of them. The owner calls ReleaseItems before the
  // columns go and in its own destructor.
  void BindItems(const std::vector<TKVRColumn*>& Items);
  void ReleaseItems();

 private:
  friend class TKVRColumn;

  int32_t FCharacterSet;
  bool FOwnsObjects;
  // Set while Assign fills the list: the columns' own changes then leave the layout to its end.
  bool FLayoutDeferred = false;
  std::vector<TKVRColumn*> FItems;
  std::vector<TKVRColumn*> FBlobColumns;
  int32_t FRowsetRowSize = RowHeaderSize;
};

}  // namespace kvr
