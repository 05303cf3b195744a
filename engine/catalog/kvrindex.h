// Indexes of the catalog's tables and views: the key columns (each naming a column of the same table
// with a collation and a direction), the index with its kind, key size, required page size and text
// settings, and the table's index list, which also picks the index that serves a search on a column or
// a row of columns. A catalog index is also the row layer's index (kvrindexes.h), whose key columns
// mirror the catalog's, so index keys are laid out from catalog indexes as they are. Not synchronised:
// changed only by the catalog's writer.
//
// Stored records, after the configuration object's (an index column has no name or description):
//   index column: SourceColumnID Integer, Collation Integer, DefaultCollation Boolean, Descending Boolean
//   index:        IndexType Integer, the key columns' list form (count, records),
//                 OwnerConstraintID Integer                 for types 1 to 3,
//                 TextWordLength, TextFilterTypeColumnID    Integer each, for type 4,
//                 WordGeneratorName string (from 2.03) or WordGeneratorID Integer (before), type 4
// Example, a plain index "I" of ID 9 over the column of ID 5, in an ANSI catalog:
//   09 00 00 00 01 00 00 00 49 00 00 00 00 00 00 | 00 00 00 00 | 01 00 00 00 |
//   0A 00 00 00 00 00 | 05 00 00 00 00 00 00 00 01 00          (key column of ID 10)
// Checksum forms: an index column's is Hidden, its source column's name and Collation; an index's is
// its name, Hidden, IndexType, the key columns' forms, and TextWordLength for a text index.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/catalog/kvrcatobject.h"
#include "engine/catalog/kvrcolumn.h"
#include "engine/values/kvrindexes.h"

namespace kvr {

class TKVRCatalogIndex;
class TKVRCatalogIndexColumns;
class TKVRCatalogIndexes;
class TKVRWordGenerator;
class TKVRWordList;

constexpr int32_t KVRMaxIndexes = 512;
constexpr int32_t KVRDefaultTextWordLength = 30;
// Name of the word generator a text index uses when it names none.
constexpr std::u16string_view KVRDefaultWordGeneratorName = u"Default";

// What the table that holds an index list answers about its index pages; a base table implements it.
class TKVRIndexPageOwner {
 public:
  virtual ~TKVRIndexPageOwner() = default;
  virtual int32_t IndexPageSize() const = 0;
};

class TKVRCatalogIndexColumn : public TKVRCatalogObject {
 public:
  TKVRCatalogIndexColumn(TKVRConfig* OwnerConfig, TKVRCatalog* OwnerCatalog);

  TKVRCatalogIndexColumns* IndexColumnList() const;
  TKVRCatalogIndex* Index() const;

  int32_t SourceColumnID() const { return FSourceColumnID; }
  // The column of SourceColumnID in the table, found on first use; error 401 when it is not there.
  TKVRCatalogColumn* SourceColumn();
  // Takes the column (and its ID); a text column lends its collation, with ignore case in a text
  // index, and the collation follows the column from then on.
  void SetSourceColumn(TKVRCatalogColumn* Value);
  int32_t Collation() const { return FCollation; }
  // Only for a text source column: the collation is then this key part's own.
  void SetCollation(int32_t Value);
  bool DefaultCollation() const { return FDefaultCollation; }
  bool Descending() const { return FDescending; }
  void SetDescending(bool Value);
  // For the key part on Column: a non-text column clears the collation; a following collation is
  // taken again from the column.
  void ResetCollation(TKVRCatalogColumn& Column);

  std::u16string GetName() const override;
  bool HasName(std::u16string_view SearchName) const override { return DerivedNameIs(SearchName); }
  bool GetNameRequired() const override { return false; }
  std::u16string GetTypeName() const override { return u"index column"; }
  void ResetReferences() override;
  TKVRConfigObject* GetDependencyParentObject() override;
  void ChangeDependencyID(TKVRConfigObject* Source, int32_t NewID) override;
  void Assign(const TKVRConfigObject& FromObject, bool CopyReferences) override;
  bool Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TKVRMemoryStream& Stream, bool CRCOnly) override;
  void Load(TKVRMemoryStream& Stream) override;
  void Validate() override;
  // The quoted column name, its collation for text columns, DESC when descending.
  std::u16string GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;

  // Names the key part by its column.
  [[noreturn]] void MetadataError(std::u16string_view Detail, int32_t Line, int32_t Column) const override;
  [[noreturn]] void BlobColumnError() const;
  [[noreturn]] void TextColumnError() const;

 private:
  bool InTextIndex() const;
  // A change of the key part reaches the index (mirror and sizes) and the catalog.
  void KeyChanged();

  TKVRCatalogColumn* FSourceColumn = nullptr;
  int32_t FSourceColumnID = 0;
  int32_t FCollation = 0;
  bool FDefaultCollation = false;
  bool FDescending = false;
};

class TKVRCatalogIndexColumns : public TKVRCatalogObjects {
 public:
  TKVRCatalogIndexColumns(TKVRConfig* OwnerConfig, TKVRCatalog* OwnerCatalog);

  TKVRCatalogIndexColumn* GetIndexColumn(int32_t Index) const {
    return static_cast<TKVRCatalogIndexColumn*>(Objects(Index));
  }
  TKVRCatalogIndex* Index() const;
  // Bytes of one key; setting it works out RequiredPageSize again.
  int32_t KeySize() const { return FKeySize; }
  void SetKeySize(int32_t Value);
  // The smallest index page that holds four keys.
  int32_t RequiredPageSize() const { return FRequiredPageSize; }
  // KeySize and RequiredPageSize from the key columns (a text index: from its word length).
  void CalcKeySize();

  std::u16string GetTypeName() const override { return u"index column"; }
  TKVRCatalogIndexColumn* CreateObject() override;
  // A key may name the same column twice.
  bool SameName(TKVRConfigObject* A, TKVRConfigObject* B) const override;
  void Changed() override;
  void Assign(const TKVRConfigObject& FromObject, bool CopyReferences) override;
  void Load(TKVRMemoryStream& Stream) override;
  void Validate() override;
  std::u16string GetCreateSQLSeparator() const override { return u", "; }
  // The information table "IndexColumns".
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }

 private:
  int32_t FKeySize = 0;
  int32_t FRequiredPageSize = 0;
};

class TKVRCatalogIndex : public TKVRCatalogObject, public TKVRIndex, public TKVRColumnDependent {
 public:
  TKVRCatalogIndex(TKVRConfig* OwnerConfig, TKVRCatalog* OwnerCatalog);
  ~TKVRCatalogIndex() override;

  using TKVRConfigObject::ID;
  using TKVRConfigObject::Name;
  using TKVRConfigObject::Position;

  TKVRCatalogIndexes* IndexList() const;
  // The kind (itIndex .. itTextIndex); a change marks the index modified.
  void SetIndexType(int32_t Value);
  // Set by Validate: true for a primary key only.
  bool UniqueKeys() const { return FUniqueKeys; }
  // The key columns (the row layer's IndexColumns() is their mirror).
  TKVRCatalogIndexColumns& IndexColumns() const { return *FIndexColumns; }
  int32_t KeySize() const { return FIndexColumns->KeySize(); }
  int32_t RequiredPageSize() const { return FIndexColumns->RequiredPageSize(); }
  // Hidden and named "__OrderBy", "__Distinct" or "__GroupBy": an index of a query result.
  bool ResultSetIndex() const;

  int32_t OwnerConstraintID() const { return FOwnerConstraintID; }
  // The owning constraint by ID; a change marks the index modified.
  void SetOwnerConstraintID(int32_t Value);
  int32_t TextWordLength() const { return FTextWordLength; }
  void SetTextWordLength(int32_t Value);
  int32_t TextFilterTypeColumnID() const { return FTextFilterTypeColumnID; }
  // The column naming each row's text filter type; nullptr when none; error 401 when its ID is gone.
  TKVRCatalogColumn* TextFilterTypeColumn();
  void SetTextFilterTypeColumn(TKVRCatalogColumn* Value);
  int32_t WordGeneratorID() const { return FWordGeneratorID; }
  // Empty when the index names none. A record stored before 2.03 kept only the ID: loading it takes
  // the name of the configuration's generator of that ID, so the index keeps its generator when it is
  // next written by name.
  const std::u16string& WordGeneratorName() const { return FWordGeneratorName; }
  // The configuration's generator the index names (by name from catalog version 2.03, by ID before),
  // else its default one; cached until ResetReferences. nullptr without a configuration.
  TKVRWordGenerator* WordGenerator();
  // nullptr names none. From 2.03 the name is stored when it differs ignoring case, before 2.03 the
  // ID; a change marks the index modified.
  void SetWordGenerator(TKVRWordGenerator* Value);
  // The name of the generator the index's words are made with.
  std::u16string EffectiveWordGeneratorName() const;

  // TextToFilter through the configuration's text filter for FilterType, under the first key column's
  // collation; unchanged when no filter has that type. Module errors (202) pass on.
  std::u16string FilterText(std::u16string_view FilterType, std::u16string_view TextToFilter);
  // The words of Value (search words with wildcards when SearchWords) under the first key column's
  // collation, each cut to TextWordLength characters: from the word generator's module, or the
  // engine's own splitter for the built-in generator. Owned by the caller.
  std::unique_ptr<TKVRWordList> BuildWordList(std::u16string_view Value, bool SearchWords);
  // The words a row gives the index: Text filtered by the row's FilterType when the index has a
  // filter-type column, then split by BuildWordList.
  std::unique_ptr<TKVRWordList> BuildRowWordList(std::u16string_view Text, std::u16string_view FilterType);
  // Every key part on Column follows it again.
  void ResetCollation(TKVRCatalogColumn& Column);

  bool Altered() const { return FAltered; }
  void SetAltered(bool Value) { FAltered = Value; }
  TKVRAlterStates AlterState() const { return FAlterState; }
  void SetAlterState(TKVRAlterStates Value) { FAlterState = Value; }
  bool RequiresRebuild() const { return FRequiresRebuild; }
  void SetRequiresRebuild(bool Value) { FRequiresRebuild = Value; }
  // Marks the index altered: {asIndexAltered}, plus asRebuildIndex when the key or, for a text
  // index, its word length, filter-type column or word generator differ from OldIndex's.
  TKVRAlterStates GetAlterState(TKVRCatalogIndex& OldIndex);
  TKVRAlterStates ColumnAltered(TKVRCatalogColumn& Column) override;
  // "INDEX" or "TEXT INDEX", the name, ON and the table, the key; with options the description and
  // text settings on lines of their own.
  std::u16string BuildDefinitionSQL(bool IncludeOptions) const;
  void PrepareAlterSQL(int32_t Action, TKVRCatalogIndex& Target);
  void BuildAlterSQL(int32_t DifferenceKind, TKVRConfigObject* OtherObject, char16_t StatementTerminator) override;
  std::u16string GetAlterSQL() override { return FAlterSQL; }

  // The mirror of the key in the row layer, rebuilt after every change of the key.
  void SyncKey();

  std::u16string GetTypeName() const override { return u"index"; }
  void SetID(int32_t Value) override;
  void SetName(std::u16string_view Value) override;
  void SetHidden(bool Value) override;
  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  void AssignID() override;
  void ResetReferences() override;
  void DoUpdateDependencies() override;
  TKVRConfigObject* GetDependencyParentObject() override;
  void UpdateDependency(TKVRConfigObject* Source) override;
  void ChangeDependencyID(TKVRConfigObject* Source, int32_t NewID) override;
  void AlterDependency(TKVRConfigObject* Source, std::u16string_view NewName) override;
  void DropDependency(TKVRConfigObject* Source) override;
  void CollectObjects(TKVRConfigObjects& List) override;
  int64_t GetMemorySize() const override;
  int32_t GetMemoryCount() const override;
  void Reset() override;
  void Assign(const TKVRConfigObject& FromObject, bool CopyReferences) override;
  bool Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TKVRMemoryStream& Stream, bool CRCOnly) override;
  void Load(TKVRMemoryStream& Stream) override;
  void Validate() override;
  // Error 200 for an index owned by a constraint.
  void CheckSystemObject() const override;
  std::u16string GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  std::u16string GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;
  TKVRColumns* TableColumns() const override;

  [[noreturn]] void WordSizeBelowMinimumError(int32_t Minimum) const;
  [[noreturn]] void WordSizeAboveMaximumError(int32_t Maximum) const;
  [[noreturn]] void FilterTypeColumnError() const;

 private:
  Currency ListVersion() const;
  std::u16string TableName() const;
  int32_t FirstKeyCollation() const;
  // What WordGenerator answers, without caching it.
  TKVRWordGenerator* FindWordGenerator() const;
  std::u16string BuildAlterOptionsSQL(const TKVRCatalogIndex& Target) const;

  bool FUniqueKeys = false;
  std::unique_ptr<TKVRCatalogIndexColumns> FIndexColumns;
  int32_t FOwnerConstraintID = 0;
  int32_t FTextWordLength = KVRDefaultTextWordLength;
  int32_t FTextFilterTypeColumnID = 0;
  TKVRCatalogColumn* FTextFilterTypeColumn = nullptr;
  int32_t FWordGeneratorID = 0;
  std::u16string FWordGeneratorName;
  TKVRWordGenerator* FWordGenerator = nullptr;
  bool FAltered = false;
  TKVRAlterStates FAlterState;
  bool FRequiresRebuild = false;
  std::u16string FAlterSQL;
};

class TKVRCatalogIndexes : public TKVRCatalogObjects {
 public:
  TKVRCatalogIndexes(TKVRConfig* OwnerConfig, TKVRCatalog* OwnerCatalog);

  TKVRCatalogIndex* GetIndex(int32_t Index) const { return static_cast<TKVRCatalogIndex*>(Objects(Index)); }
  // The column list of the table that holds the indexes; nullptr when none is set.
  TKVRCatalogColumns* Columns() const { return FColumns; }
  void SetColumns(TKVRCatalogColumns* Value) { FColumns = Value; }

  // The index that best serves a search on Token: a column reference, or a row value of column
  // references (every key part in one direction). A text column must match the key part's collation.
  // The smallest key wins, the earlier on a tie; -1 when none serves.
  int32_t GetIndexNumberForToken(const TKVRExprToken* Token) const;
  // The first text index whose leading key parts are the token's columns under its collation (a
  // following collation also matches with ignore case cleared); -1 when none.
  int32_t GetTextIndexNumberForToken(const TKVRExprToken* Token) const;
  // The first index of that kind; -1 when none.
  int32_t GetIndexNumberForType(int32_t IndexType) const;

  std::u16string GetTypeName() const override { return u"index"; }
  TKVRCatalogIndex* CreateObject() override;
  int32_t GetMaxCount() const override { return KVRMaxIndexes; }
  // The information table "Indexes".
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }

 private:
  TKVRCatalogColumns* FColumns = nullptr;
};

}  // namespace kvr
