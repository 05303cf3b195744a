// Tables of one database: the base of every object that lives in a schema (user version, attributes),
// the base of tables and views (columns, indexes, triggers, lock slot) and the stored table with its
// page and buffer sizes, encryption, publishing settings, structure checksum and constraints. Not
// synchronised: changed only by the catalog's writer.
//
// Stored record of a base table, after the privileged object's (kvrprivilege.h); integers are 4
// bytes little-endian, Booleans 1 byte, Currency and 64-bit integers 8 bytes:
//   UserVersion Currency            from 2.04 (the schema-object part, also of views and routines)
//   Columns, Indexes                list records
//   Triggers                        list record, from 1.03 (older catalogs: after Constraints)
//   LockSlot Integer, CheckSum Integer
//   UserVersion Currency            only in catalogs before 2.04 (never written)
//   Encrypted Boolean, RowsetRowSize, IndexPageSize, BlobBlockSize Integer each
//   PublishBlockSize Integer        from 2.00
//   Constraints                     list record
//   MaxRow/Index/BlobBufferSize     Integer each, from 1.05
//   MaxPublishBufferSize, PublishCompression Integer, Published Boolean, PublishedOn Int64,
//   PublishID string                from 2.00
//   PublishType Integer             from 2.04
// Checksum form: name and Hidden, UserVersion, the columns' and indexes' checksum forms (while in
// maintenance only the constraint-owned key indexes and the other non-system indexes), Encrypted, the
// row, index page, BLOB and publish block sizes, PublishCompression, Published. Triggers, constraints,
// lock slot, buffer sizes, descriptions, attributes and the publish ID stay out of it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrlockable.h"
#include "engine/base/kvrstrlist.h"
#include "engine/catalog/kvrcatalog.h"
#include "engine/catalog/kvrcatobject.h"
#include "engine/catalog/kvrcolumn.h"
#include "engine/catalog/kvrindex.h"
#include "engine/catalog/kvrinfotable.h"

namespace kvr {

class TKVRBaseTableDifference;
class TKVRBaseTableObjects;
class TKVRConstraint;
class TKVRConstraints;
class TKVRConstraintColumns;
class TKVRTargetTableColumns;
class TKVRTriggers;

// Sizes of a table on creation and the least that validation accepts, by character set.
constexpr int32_t KVRDefaultIndexPageSize[2] = {4096, 8192};
constexpr int32_t KVRMinIndexPageSize[2] = {1024, 2048};
constexpr int32_t KVRDefaultBlobBlockSize[2] = {512, 1024};
constexpr int32_t KVRMinBlobBlockSize[2] = {64, 128};
constexpr int32_t KVRMinRowBufferSize = 4096;
constexpr int32_t KVRMinIndexBufferSize = 8192;
constexpr int32_t KVRMinBlobBufferSize = 4096;
constexpr int32_t KVRMinPublishBufferSize = 4096;
// Name of the hidden primary key (and its index) of a table that has none of its own.
constexpr std::u16string_view KVRSystemPrimaryKeyName = u"__PrimaryKey";

// A multiple of 8 stays; any other value goes up to the next one.
int32_t RoundUpToMultipleOf8(int32_t Value);

class TKVRPrivilegedSchemaObject : public TKVRPrivilegedCatalogObject {
 public:
  // UserVersion 1.00.
  TKVRPrivilegedSchemaObject(TKVRConfig* OwnerConfig, TKVRCatalog* OwnerCatalog);
  TKVRPrivilegedSchemaObject(TKVRConfig* OwnerConfig, TKVRUser* OwnerUser, TKVRCatalog* OwnerCatalog);

  Currency UserVersion() const { return FUserVersion; }
  // A different value is stored and marks the object modified.
  void SetUserVersion(Currency Value);
  // The owner of the list that holds the object; nullptr when it is in none.
  TKVRConfigObject* Schema() const;

  bool GetUseAttributes() const override { return true; }
  void Assign(const TKVRConfigObject& FromObject, bool CopyReferences) override;
  bool Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TKVRMemoryStream& Stream, bool CRCOnly) override;
  // UserVersion only from catalogs of 2.04 on.
  void Load(TKVRMemoryStream& Stream) override;

 protected:
  // For kinds that read the version at an older place.
  void LoadUserVersion(Currency Value) { FUserVersion = Value; }

 private:
  Currency FUserVersion;
};

class TKVRVirtualTable : public TKVRPrivilegedSchemaObject, public TKVRCatalogTable {
 public:
  TKVRVirtualTable(TKVRConfig* OwnerConfig, TKVRUser* OwnerUser, TKVRCatalog* OwnerCatalog);
  ~TKVRVirtualTable() override;

  TKVRCatalogTable* AsCatalogTable() override { return this; }
  TKVRCatalogColumns& Columns() const { return *FColumns; }
  TKVRCatalogIndexes& Indexes() const { return *FIndexes; }
  TKVRTriggers& Triggers() const { return *FTriggers; }
  // 1 to 4096, 0 until assigned; a different value is stored and marks the object modified.
  int32_t LockSlot() const override { return FLockSlot; }
  void SetLockSlot(int32_t Value);

  // Run-time state, never saved.
  bool Maintenance() const { return FMaintenance; }
  void SetMaintenance(bool Value) { FMaintenance = Value; }
  bool TemporaryMaintenance() const { return FTemporaryMaintenance; }
  void SetTemporaryMaintenance(bool Value) { FTemporaryMaintenance = Value; }
  bool Maintaining() const { return FMaintaining; }
  void SetMaintaining(bool Value) { FMaintaining = Value; }
  // Run-time state of the managers, never saved: a batch operation of the table manager, a cached
  // table and its cache being loaded.
  bool BatchOperation() const { return FBatchOperation; }
  void SetBatchOperation(bool Value) { FBatchOperation = Value; }
  bool Cached() const { return FCached; }
  void SetCached(bool Value) { FCached = Value; }
  bool LoadingCache() const { return FLoadingCache; }
  void SetLoadingCache(bool Value) { FLoadingCache = Value; }
  // For a builder whose columns and indexes were each validated as they were added and are left as
  // added: the next Validate checks the rest and takes them as they are, once.
  void SetPartsValidated() { FPartsValidated = true; }

  // Adds the hidden Integer column "__RowID"; run first, so it is column 0.
  void CreateSystemColumns();
  // Nothing here; a view refuses indexes it cannot carry.
  virtual void CheckIndexable() {}

  TKVRCatalogColumns& TableColumns() override { return *FColumns; }
  bool IsBaseTable() const override { return false; }

  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  // Every other table and view of the catalog's default schema runs UpdateDependency with this one.
  void DoUpdateDependencies() override;
  // Every table and view of the default schema runs AlterDependency with this one and NewName.
  void DoAlterDependencies(std::u16string_view NewName) override;
  // False while Maintenance is set: a working copy keeps its table's name unchecked.
  bool GetNameValidation() const override { return !FMaintenance; }
  std::u16string GetTypeName() const override { return u"table or view"; }
  // Shared/exclusive: 4096 bytes from 8193 + 4096 x slot; read/write: 4096 from 16789505 + 4096 x
  // slot; transaction: byte 16789504 + slot. Indexes slot + 2, slot + 8194, slot + 4098.
  int32_t GetLockSpaceOffset(TKVRLockType LockType) const override;
  int32_t GetLockSpaceRange(TKVRLockType LockType) const override;
  int32_t GetLockIndex(TKVRLockType LockType) const override;
  void UpdateDependency(TKVRConfigObject* Source) override;
  void ChangeDependencyID(TKVRConfigObject* Source, int32_t NewID) override;
  void AlterDependency(TKVRConfigObject* Source, std::u16string_view NewName) override;
  void DropDependency(TKVRConfigObject* Source) override;
  int64_t GetMemorySize() const override;
  int32_t GetMemoryCount() const override;
  void Reset() override;
  // Copies the three lists, not LockSlot nor the run-time flags.
  void Assign(const TKVRConfigObject& FromObject, bool CopyReferences) override;
  bool Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TKVRMemoryStream& Stream, bool CRCOnly) override;
  void Load(TKVRMemoryStream& Stream) override;
  void Validate() override;
  void Compile() override;
  void Decompile() override;
  bool DependencyExists(TKVRConfigObject* SourceObject, bool OrderedOnly) override;

 private:
  std::unique_ptr<TKVRCatalogColumns> FColumns;
  std::unique_ptr<TKVRCatalogIndexes> FIndexes;
  std::unique_ptr<TKVRTriggers> FTriggers;
  int32_t FLockSlot = 0;
  bool FMaintenance = false;
  bool FTemporaryMaintenance = false;
  bool FMaintaining = false;
  bool FBatchOperation = false;
  bool FCached = false;
  bool FLoadingCache = false;
  bool FPartsValidated = false;
};

class TKVRBaseTable : public TKVRVirtualTable, public TKVRIndexPageOwner {
 public:
  // The sizes on creation of the catalog's character set, UserVersion 1.00, defaults and generated
  // values enabled.
  TKVRBaseTable(TKVRConfig* OwnerConfig, TKVRUser* OwnerUser, TKVRCatalog* OwnerCatalog);
  ~TKVRBaseTable() override;

  TKVRConstraints& Constraints() const { return *FConstraints; }
  TKVRCatalogIndexes* TableIndexes() override { return &Indexes(); }
  bool IsBaseTable() const override { return true; }

  uint32_t CheckSum() const { return FCheckSum; }
  // Moves on whenever the definition may have changed (other bytes loaded from or saved to the
  // catalog, assigned or given a new checksum): what a table manager keeps built from it holds only while unchanged.
  uint32_t DefinitionStamp() const { return FDefinitionStamp; }
  // CheckSum := CRC32 of the structure; marks modified.
  void SetCheckSum();
  // CheckSum := Value; marks modified.
  void AssignCheckSum(uint32_t Value);

  bool Encrypted() const { return FEncrypted; }
  void SetEncrypted(bool Value);
  // Page and block sizes are stored rounded up to a multiple of 8.
  int32_t RowsetRowSize() const { return FRowsetRowSize; }
  void SetRowsetRowSize(int32_t Value);
  int32_t IndexPageSize() const override { return FIndexPageSize; }
  void SetIndexPageSize(int32_t Value);
  int32_t BlobBlockSize() const { return FBlobBlockSize; }
  void SetBlobBlockSize(int32_t Value);
  int32_t PublishBlockSize() const { return FPublishBlockSize; }
  void SetPublishBlockSize(int32_t Value);
  // Buffer budgets: a value below the minimum is stored as the minimum.
  int32_t MaxRowBufferSize() const { return FMaxRowBufferSize; }
  void SetMaxRowBufferSize(int32_t Value);
  int32_t MaxIndexBufferSize() const { return FMaxIndexBufferSize; }
  void SetMaxIndexBufferSize(int32_t Value);
  int32_t MaxBlobBufferSize() const { return FMaxBlobBufferSize; }
  void SetMaxBlobBufferSize(int32_t Value);
  int32_t MaxPublishBufferSize() const { return FMaxPublishBufferSize; }
  void SetMaxPublishBufferSize(int32_t Value);
  int32_t PublishCompression() const { return FPublishCompression; }
  void SetPublishCompression(int32_t Value);
  int32_t PublishType() const { return FPublishType; }
  void SetPublishType(int32_t Value);
  // Raises IndexPageSize, without marking the table modified, to the index's required page size
  // rounded up to a multiple of the default page size, when that is larger.
  void UpdateIndexPageSize(const TKVRCatalogIndex& Index);

  bool IsPublished() const { return FPublished; }
  // On a change: True stamps PublishedOn and draws a new PublishID, False clears both; marks modified.
  void SetIsPublished(bool Value);
  int64_t PublishedOn() const { return FPublishedOn; }
  const std::u16string& PublishID() const { return FPublishID; }
  // A published table gets a new PublishID; marks modified.
  void ResetPublishID();

  bool DefaultsEnabled() const { return FDefaultsEnabled; }
  void SetDefaultsEnabled(bool Value) { FDefaultsEnabled = Value; }
  bool GeneratedEnabled() const { return FGeneratedEnabled; }
  void SetGeneratedEnabled(bool Value) { FGeneratedEnabled = Value; }
  // Run-time state, never saved: the fill state of a configuration or information table (loaded,
  // reloaded at every refresh, filled from outside the catalog, the user it was filled for), loading
  // published updates, a query result table, no warning when its files are created.
  bool TableLoaded() const { return FTableLoaded; }
  void SetTableLoaded(bool Value) { FTableLoaded = Value; }
  bool AlwaysLoadTable() const { return FAlwaysLoadTable; }
  void SetAlwaysLoadTable(bool Value) { FAlwaysLoadTable = Value; }
  bool NonCatalogTableLoad() const { return FNonCatalogTableLoad; }
  void SetNonCatalogTableLoad(bool Value) { FNonCatalogTableLoad = Value; }
  const std::u16string& TableLoadUserName() const { return FTableLoadUserName; }
  void SetTableLoadUserName(std::u16string_view Value) { FTableLoadUserName = Value; }
  // An information table's columns (InfoColumnBit) its rows hold, and those its next fill is to
  // store besides: a fill stores both, so the columns a kept cursor reads stay filled.
  uint64_t InfoColumnsFilled() const { return FInfoColumnsFilled; }
  void SetInfoColumnsFilled(uint64_t Value) { FInfoColumnsFilled = Value; }
  uint64_t InfoColumnsToFill() const { return FInfoColumnsToFill; }
  void SetInfoColumnsToFill(uint64_t Value) { FInfoColumnsToFill = Value; }
  bool LoadingUpdates() const { return FLoadingUpdates; }
  void SetLoadingUpdates(bool Value) { FLoadingUpdates = Value; }
  // The publish IDs of the loaded update being applied, in the order it passed them; never saved.
  TKVRStringsList& UpdatePublishIDs() { return FUpdatePublishIDs; }
  bool ResultSet() const { return FResultSet; }
  void SetResultSet(bool Value) { FResultSet = Value; }
  bool SuppressCreateWarning() const { return FSuppressCreateWarning; }
  void SetSuppressCreateWarning(bool Value) { FSuppressCreateWarning = Value; }
  bool DelayedConstraintCheck() const { return FDelayedConstraintCheck; }
  void SetDelayedConstraintCheck(bool Value) { FDelayedConstraintCheck = Value; }
  bool AlteringConstraint() const { return FAlteringConstraint; }
  void SetAlteringConstraint(bool Value) { FAlteringConstraint = Value; }
  TKVRAlterStates AlterState() const { return FAlterState; }
  void SetAlterState(TKVRAlterStates Value) { FAlterState = Value; }
  bool AlterBackupFiles() const { return FAlterBackupFiles; }
  void SetAlterBackupFiles(bool Value) { FAlterBackupFiles = Value; }

  // Batch-update state kept by the table manager; never saved. BatchTimeStamp orders batch tables.
  int64_t BatchOffset() const { return FBatchOffset; }
  void SetBatchOffset(int64_t Value) { FBatchOffset = Value; }
  int64_t BatchSize() const { return FBatchSize; }
  void SetBatchSize(int64_t Value) { FBatchSize = Value; }
  int64_t BatchPos() const { return FBatchPos; }
  void SetBatchPos(int64_t Value) { FBatchPos = Value; }
  int64_t BatchTimeStamp() const { return FBatchTimeStamp; }
  void SetBatchTimeStamp(int64_t Value) { FBatchTimeStamp = Value; }

  // For an information table: the definition of the list class that names it and gives its columns
  // and indexes (each list class's TableDefinition); nullptr for any other table.
  const TKVRInfoTable* TableLoadClass() const { return FTableLoadClass; }
  void SetTableLoadClass(const TKVRInfoTable* Value) { FTableLoadClass = Value; }

  // The table of that ID beside this one (in the list that holds it); nullptr when there is none.
  TKVRBaseTable* SiblingTable(int32_t TableID) const;

  // The tables tied to this one by foreign keys, sorted by lock slot without duplicates; built once
  // until ResetConstraintTables.
  void SetupConstraintTables();
  void ResetConstraintTables();
  bool HasConstraintTables() const { return !FConstraintTables.empty(); }
  const std::vector<TKVRBaseTable*>& ConstraintTables() const { return FConstraintTables; }
  bool IsTargetOfForeignKey() const { return FIsTargetOfForeignKey; }
  // True when a foreign key of this table (or of the tables they reference, transitively) refers to
  // TableToCheck or to this table itself.
  bool DependsUponTable(TKVRBaseTable* TableToCheck);
  // Drops, from the key each foreign key references, the link back to that foreign key.
  void RemoveSourceConstraints();
  // The first primary or unique key whose columns match TargetColumns by position, ID and data type;
  // NoCandidateKeyError when none does.
  TKVRConstraint* GetConstraintForColumns(TKVRTargetTableColumns& TargetColumns);
  // Adds the hidden primary key when the table has no primary key.
  void CheckForPrimaryKeyConstraint();
  // The hidden primary key on column 0, and (unless Altering) its hidden enforcing index.
  void CreateSystemConstraint(bool Altering);
  // Frees the hidden primary key (and, unless Altering, its index); false when there is none.
  bool RemoveSystemConstraint(bool Altering);

  // The frame of an information table on a table holding only __RowID: the least BLOB block size of
  // the character set, buffers of 4096, 8192 and 4096 bytes, Definition's columns in order, then one
  // ordinary index per named column, called like the column; validated afterwards.
  void BuildInfoTable(const TKVRInfoTable& Definition);
  // Definition's columns in order, then one ordinary index per named column, called like the
  // column; nothing is validated.
  void AddDefinedColumns(const TKVRInfoTable& Definition);
  void AddInfoColumns(const TKVRInfoTable& Definition);
  void AddInfoIndexes(const TKVRInfoTable& Definition);

  // ---- SQL texts and alteration (kvrtablesql.cpp) ----
  // The non-hidden columns, constraints, indexes and triggers; made on first use.
  TKVRBaseTableObjects& TableObjects();
  TKVRBaseTableDifference& TableDifference();
  // Into AlterSQL: dkNew the CREATE TABLE text and the CREATE texts of its indexes and triggers;
  // dkChanged the statements that turn this definition into Other (empty when nothing differs);
  // dkDropped the DROP text. Statements are joined by StatementTerminator and two line breaks.
  void PrepareAlterSQL(int32_t Mode, TKVRBaseTable& Other, char16_t StatementTerminator);
  // What altering OldTable into this definition must rebuild, as far as the table's own settings go.
  TKVRAlterStates GetAlterState(TKVRBaseTable& OldTable);
  void BuildAlterSQL(int32_t DifferenceKind, TKVRConfigObject* OtherObject, char16_t StatementTerminator) override;
  // CREATE TABLE with columns, constraints and options; no terminator.
  std::u16string GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  // With mutual dependencies: ALTER TABLE adding (dropping) the foreign keys; else empty.
  std::u16string GetPostCreateSQL() override;
  std::u16string GetPreDropSQL() override;
  std::u16string GetAlterSQL() override { return FAlterSQL; }
  std::u16string GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;

  // An information table (TableLoadClass set) gets __RowID, the hidden primary key, the default
  // privileges plus Select for the Public role, and the frame and columns of its definition; then it
  // counts as built. Error 100 when the definition does not validate.
  void CreateDynamically() override;

  [[noreturn]] void NoCandidateKeyError(TKVRTargetTableColumns& TargetColumns) const;
  [[noreturn]] void InvalidCompressionError() const;

  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  // "temporary table" for temporary tables outside maintenance, else "table".
  std::u16string GetTypeName() const override;
  void ResetReferences() override;
  void UpdateDependency(TKVRConfigObject* Source) override;
  void ChangeDependencyID(TKVRConfigObject* Source, int32_t NewID) override;
  void AlterDependency(TKVRConfigObject* Source, std::u16string_view NewName) override;
  int64_t GetMemorySize() const override;
  int32_t GetMemoryCount() const override;
  void Reset() override;
  void Assign(const TKVRConfigObject& FromObject, bool CopyReferences) override;
  bool Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TKVRMemoryStream& Stream, bool CRCOnly) override;
  void Load(TKVRMemoryStream& Stream) override;
  // The checks in order; the first failing one raises error 100 (406 for the name).
  void Validate() override;
  void Compile() override;
  void Decompile() override;
  bool DependencyExists(TKVRConfigObject* SourceObject, bool OrderedOnly) override;

 private:
  int32_t CharacterSetIndex() const;
  template <class T>
  void SetField(T& Field, const T& Value) {
    if (Field == Value) return;
    Field = Value;
    SetModified(true);
  }
  void SaveIndexesForCheckSum(TKVRMemoryStream& Stream);
  // The option clauses in which Other differs from this table, each after a line break.
  std::u16string BuildAlterOptionsSQL(const TKVRBaseTable& Other) const;

  uint32_t FCheckSum = 0;
  uint32_t FDefinitionStamp = 0;
  // The definition's bytes as last loaded from or saved to a stream: a load or save of other bytes
  // moves the stamp, one of the same bytes does not (a catalog reload for another table's change).
  std::vector<uint8_t> FStoredDefinition;
  void NoteStoredDefinition(const TKVRMemoryStream& Stream, int64_t Start);
  void SaveDefinition(TKVRMemoryStream& Stream, bool CRCOnly);
  void LoadDefinition(TKVRMemoryStream& Stream);
  bool FEncrypted = false;
  int32_t FRowsetRowSize = 0;
  int32_t FIndexPageSize = 0;
  int32_t FBlobBlockSize = 0;
  int32_t FPublishBlockSize = 0;
  std::unique_ptr<TKVRConstraints> FConstraints;
  bool FConstraintTablesSet = false;
  bool FProcessingConstraintTables = false;
  std::vector<TKVRBaseTable*> FConstraintTables;
  bool FIsTargetOfForeignKey = false;
  int32_t FMaxRowBufferSize = 32768;
  int32_t FMaxIndexBufferSize = 65536;
  int32_t FMaxBlobBufferSize = 32768;
  int32_t FMaxPublishBufferSize = 32768;
  int32_t FPublishCompression = 0;
  bool FPublished = false;
  int64_t FPublishedOn = 0;
  std::u16string FPublishID;
  int32_t FPublishType = 0;
  bool FDefaultsEnabled = true;
  bool FGeneratedEnabled = true;
  bool FTableLoaded = false;
  bool FAlwaysLoadTable = false;
  bool FNonCatalogTableLoad = false;
  std::u16string FTableLoadUserName;
  uint64_t FInfoColumnsFilled = 0;
  uint64_t FInfoColumnsToFill = KVRInfoAllColumns;
  bool FLoadingUpdates = false;
  TKVRStringsList FUpdatePublishIDs;
  bool FResultSet = false;
  bool FSuppressCreateWarning = false;
  bool FDelayedConstraintCheck = false;
  bool FAlteringConstraint = false;
  TKVRAlterStates FAlterState;
  bool FAlterBackupFiles = true;
  std::unique_ptr<TKVRBaseTableObjects> FTableObjects;
  std::unique_ptr<TKVRBaseTableDifference> FTableDifference;
  std::u16string FAlterSQL;

  int64_t FBatchOffset = 0;
  int64_t FBatchSize = 0;
  int64_t FBatchPos = 0;
  int64_t FBatchTimeStamp = 0;
  const TKVRInfoTable* FTableLoadClass = nullptr;
};

}  // namespace kvr
