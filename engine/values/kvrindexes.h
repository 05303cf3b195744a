// The index, index-column and index-list classes that keys and bookmarks are built from: each index
// column names its source column by ID, and finds it among the table columns that its index list
// answers. The catalog's index classes and the cursor's own lists build on these. Not synchronised:
// lists are built by one thread; once built they may be read by many.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/kvrcommon.h"
#include "engine/values/kvrcolumns.h"
#include "engine/values/kvrtype.h"

namespace kvr {

class TKVRIndex;
class TKVRIndexes;
class TKVRIndexColumns;

// Index types. The keys of every type other than the primary key end with the row identifier.
constexpr int32_t itIndex = 0;
constexpr int32_t itPrimaryKey = 1;
constexpr int32_t itForeignKey = 2;
constexpr int32_t itUniqueKey = 3;
constexpr int32_t itTextIndex = 4;

class TKVRIndexColumn : public TKVRBaseObject {
 public:
  TKVRIndexColumn() = default;
  TKVRIndexColumn(const TKVRIndexColumn&) = delete;
  TKVRIndexColumn& operator=(const TKVRIndexColumn&) = delete;

  // The owning list; nullptr while in none.
  TKVRIndexColumns* IndexColumns() const { return FIndexColumns; }
  // Index in the owning list; -1 while in none.
  int32_t Position() const { return FPosition; }
  // The ID of the table column the key takes its value from.
  int32_t SourceColumnID() const { return FSourceColumnID; }
  void SetSourceColumnID(int32_t Value) { FSourceColumnID = Value; }
  // Collation of the key column (bit 20: ignore case).
  int32_t Collation() const { return FCollation; }
  void SetCollation(int32_t Value) { FCollation = Value; }
  bool Descending() const { return FDescending; }
  void SetDescending(bool Value) { FDescending = Value; }
  // The kind word in messages.
  virtual std::u16string TypeName() const { return u"index column"; }

  // The table column with ID SourceColumnID among the owning list's Columns; error 401 when there is
  // none, nullptr when the list answers no columns.
  virtual TKVRColumn* SourceColumn() const;
  // Takes FromColumn's source column ID, collation and direction.
  virtual void Assign(const TKVRIndexColumn& FromColumn, bool CopyReferences);

 private:
  friend class TKVRIndexColumns;

  TKVRIndexColumns* FIndexColumns = nullptr;
  int32_t FPosition = -1;
  int32_t FSourceColumnID = 0;
  int32_t FCollation = 0;
  bool FDescending = false;
};

// The key columns of one index, owned, in key order.
class TKVRIndexColumns : public TKVRBaseObject {
 public:
  // A list of OwnerIndex (nullptr: of no index).
  explicit TKVRIndexColumns(TKVRIndex* OwnerIndex = nullptr) : FIndex(OwnerIndex) {}
  ~TKVRIndexColumns() override;
  TKVRIndexColumns(const TKVRIndexColumns&) = delete;
  TKVRIndexColumns& operator=(const TKVRIndexColumns&) = delete;

  TKVRIndex* Index() const { return FIndex; }
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // Index must lie in 0..Count-1.
  TKVRIndexColumn* Items(int32_t Index) const { return FItems[static_cast<size_t>(Index)].get(); }
  virtual std::u16string TypeName() const { return u"index column"; }
  // The table columns that source columns are found in: the owning index list's; nullptr when none.
  virtual TKVRColumns* Columns() const;

  // A new column from CreateObject, appended and returned.
  TKVRIndexColumn* Add();
  void Clear();
  // Clears, then appends one column per column of FromColumns, each taking that column's Assign.
  void Assign(const TKVRIndexColumns& FromColumns, bool CopyReferences);

 protected:
  // A new column of the list's kind.
  virtual std::unique_ptr<TKVRIndexColumn> CreateObject();

 private:
  TKVRIndex* FIndex;
  std::vector<std::unique_ptr<TKVRIndexColumn>> FItems;
};

class TKVRIndex : public TKVRBaseObject {
 public:
  TKVRIndex() : FIndexColumns(this) {}
  ~TKVRIndex() override = default;
  TKVRIndex(const TKVRIndex&) = delete;
  TKVRIndex& operator=(const TKVRIndex&) = delete;

  // The owning list; nullptr while in none.
  TKVRIndexes* Indexes() const { return FIndexes; }
  int32_t Position() const { return FPosition; }
  int32_t ID() const { return FID; }
  void SetID(int32_t Value) { FID = Value; }
  const std::u16string& Name() const { return FName; }
  // Trailing blanks are dropped.
  void SetName(std::u16string_view Value);
  // itIndex .. itTextIndex.
  int32_t IndexType() const { return FIndexType; }
  void SetIndexType(int32_t Value) { FIndexType = Value; }
  TKVRIndexColumns& IndexColumns() { return FIndexColumns; }
  const TKVRIndexColumns& IndexColumns() const { return FIndexColumns; }
  // The table columns the key columns find their source columns in: the owning list's here; an index
  // held elsewhere (the catalog's) answers its own table's.
  virtual TKVRColumns* TableColumns() const;

 private:
  friend class TKVRIndexes;

  TKVRIndexes* FIndexes = nullptr;
  int32_t FPosition = -1;
  int32_t FID = 0;
  std::u16string FName;
  int32_t FIndexType = itIndex;
  TKVRIndexColumns FIndexColumns;
};

// The indexes of one table, owned, in order.
class TKVRIndexes : public TKVRBaseObject {
 public:
  explicit TKVRIndexes(int32_t CharacterSetToUse = csAnsi) : FCharacterSet(CharacterSetToUse) {}
  ~TKVRIndexes() override;
  TKVRIndexes(const TKVRIndexes&) = delete;
  TKVRIndexes& operator=(const TKVRIndexes&) = delete;

  int32_t CharacterSet() const { return FCharacterSet; }
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // Index must lie in 0..Count-1.
  TKVRIndex* Items(int32_t Index) const { return FItems[static_cast<size_t>(Index)].get(); }
  virtual std::u16string TypeName() const { return u"index"; }
  // The table columns the index columns find their source columns in; nullptr in the base.
  virtual TKVRColumns* Columns() const { return nullptr; }

  // A new index appended and returned.
  TKVRIndex* Add();
  void Clear();
  // The position of the first index of IndexType, -1 when none.
  int32_t GetIndexNumberForType(int32_t IndexType) const;
  // The first index whose name equals SearchName ignoring case and trailing blanks. When none:
  // error 401 "The index <name> does not exist" when RaiseException, else nullptr.
  TKVRIndex* FindByName(std::u16string_view SearchName, bool RaiseException) const;

  // Stream form: Integer count, then per index Integer ID, text Name, Integer IndexType, Integer
  // column count and per key column Integer SourceColumnID, Integer Collation, Boolean Descending.
  void SaveList(TKVRMemoryStream& Stream) const;
  // Clears, then adds an index per record. Raises the corrupt-stream error (601) for a count the
  // remaining bytes cannot hold; the indexes read before a failure stay.
  void LoadList(TKVRMemoryStream& Stream);

 private:
  int32_t FCharacterSet;
  std::vector<std::unique_ptr<TKVRIndex>> FItems;
};

// Sizes that an index's definition and its stored keys share. A key column takes its flag byte and
// the column's Size; a text index's key is one word slot of TextWordLength characters with its 2-byte
// count. The required page holds four keys and the page's 51 bytes of bookkeeping, rounded up to 8.
// A column size no valid column has (a damaged record; validation refuses it) stays within INT32_MAX.
constexpr int32_t IndexColumnSize(int32_t ColumnSize) {
  return ColumnSize >= INT32_MAX ? INT32_MAX : ColumnSize + 1;
}
// A word length outside any valid one (validation refuses it later) gives a size within 0 and
// INT32_MAX, never an overflow.
constexpr int32_t TextIndexKeySize(int32_t TextWordLength, int32_t CharacterSet) {
  const int64_t Bytes = int64_t{TextWordLength} * CharacterWidth(CharacterSet) + 3;
  return Bytes > INT32_MAX ? INT32_MAX : Bytes < 0 ? 0 : static_cast<int32_t>(Bytes);
}
constexpr int32_t RequiredIndexPageSize(int32_t KeySize) {
  const int64_t Bytes = int64_t{KeySize} * 4 + 51;
  const int64_t Rounded = (Bytes + 7) / 8 * 8;
  return Rounded > INT32_MAX ? INT32_MAX : static_cast<int32_t>(Rounded);
}

}  // namespace kvr
