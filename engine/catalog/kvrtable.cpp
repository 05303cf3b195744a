/*
 * Implements the tables of a catalog in three layers: a versioned schema object, a virtual table
 * that owns columns, indexes and triggers, and a base table that adds constraints, storage sizes
 * and publishing. Each layer's overrides call the layer below first and then pass the call to the
 * part lists it owns, so most operations run down the whole tree. Save and Load must agree field
 * by field, with version tests for older stored forms. The base table also tracks which tables
 * foreign keys link to it, builds information tables from static definitions, and raises a
 * definition stamp when its stored bytes change.
 */
#include "engine/catalog/kvrtable.h"

#include <algorithm>
#include <utility>

#include "engine/base/kvrdatetime.h"
#include "engine/base/kvrenv.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrcatalog.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrconstraint.h"
#include "engine/catalog/kvrtablesql.h"
#include "engine/catalog/kvrtrigger.h"
#include "engine/values/kvrtype.h"

namespace kvr {

// Rounds up to a multiple of 8: 13 gives 8 * (1 + 1) = 16, while 16 and 0 stay as they are. A
// value above 2147483640 must not be passed, because the next multiple does not fit in 32 bits.
int32_t RoundUpToMultipleOf8(int32_t Value) { return Value % 8 == 0 ? Value : 8 * (Value / 8 + 1); }

// ---- TKVRPrivilegedSchemaObject ----

TKVRPrivilegedSchemaObject::TKVRPrivilegedSchemaObject(TKVRConfig* OwnerConfig, TKVRCatalog* OwnerCatalog)
    : TKVRPrivilegedCatalogObject(OwnerConfig, OwnerCatalog), FUserVersion(Currency::FromRaw(10000)) {}

TKVRPrivilegedSchemaObject::TKVRPrivilegedSchemaObject(TKVRConfig* OwnerConfig, TKVRUser* OwnerUser,
                                                       TKVRCatalog* OwnerCatalog)
    : TKVRPrivilegedCatalogObject(OwnerConfig, OwnerUser, OwnerCatalog), FUserVersion(Currency::FromRaw(10000)) {}

// An equal value returns early, so that setting the same version again does not mark the object
// modified.
void TKVRPrivilegedSchemaObject::SetUserVersion(Currency Value) {
  if (FUserVersion == Value) return;
  FUserVersion = Value;
  SetModified(true);
}

// The direct parent is the list holding the object, and the list's parent is the schema. An object
// that is not in a list yet has no schema and gives null.
TKVRConfigObject* TKVRPrivilegedSchemaObject::Schema() const { return Parent() ? Parent()->Parent() : nullptr; }

void TKVRPrivilegedSchemaObject::Assign(const TKVRConfigObject& FromObject, bool CopyReferences) {
  TKVRPrivilegedCatalogObject::Assign(FromObject, CopyReferences);
  if (const auto* From = dynamic_cast<const TKVRPrivilegedSchemaObject*>(&FromObject))
    FUserVersion = From->FUserVersion;
}

// The cast comes first in the chain, so an object of another kind compares unequal before Other is
// dereferenced.
bool TKVRPrivilegedSchemaObject::Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const {
  const auto* Other = dynamic_cast<const TKVRPrivilegedSchemaObject*>(&ObjectToCompare);
  return Other && TKVRPrivilegedCatalogObject::Compare(ObjectToCompare, CompareID) &&
         FUserVersion == Other->FUserVersion;
}

void TKVRPrivilegedSchemaObject::Save(TKVRMemoryStream& Stream, bool CRCOnly) {
  TKVRPrivilegedCatalogObject::Save(Stream, CRCOnly);
  Stream.WriteCurrency(FUserVersion);
}

void TKVRPrivilegedSchemaObject::Load(TKVRMemoryStream& Stream) {
  TKVRPrivilegedCatalogObject::Load(Stream);
  // Older forms have no version at this place. For base tables, TKVRBaseTable::LoadDefinition
  // reads it later, right after the checksum; reading it here too would shift every field that
  // follows.
  if (ConfigVersion() >= VersionOf(204)) FUserVersion = Stream.ReadCurrency();
}

// ---- TKVRVirtualTable ----

TKVRVirtualTable::TKVRVirtualTable(TKVRConfig* OwnerConfig, TKVRUser* OwnerUser, TKVRCatalog* OwnerCatalog)
    : TKVRPrivilegedSchemaObject(OwnerConfig, OwnerUser, OwnerCatalog),
      FColumns(std::make_unique<TKVRCatalogColumns>(OwnerConfig, OwnerCatalog)),
      FIndexes(std::make_unique<TKVRCatalogIndexes>(OwnerConfig, OwnerCatalog)),
      FTriggers(std::make_unique<TKVRTriggers>(OwnerConfig, OwnerCatalog)) {
  // The parents and the index list's column pointer are set before any item is added. The indexes
  // keep a plain pointer to the column list, so that list must outlive them, which the
  // destructor's order ensures.
  FColumns->SetParent(this);
  FIndexes->SetParent(this);
  FIndexes->SetColumns(FColumns.get());
  FTriggers->SetParent(this);
}

TKVRVirtualTable::~TKVRVirtualTable() {
  // Triggers and indexes look at the columns while they go.
  FTriggers.reset();
  FIndexes.reset();
  FColumns.reset();
}

// Value should lie between 0 and KVRMaxLockSlots, the range Load accepts, because the lock offsets
// and indexes below are computed from it.
void TKVRVirtualTable::SetLockSlot(int32_t Value) {
  if (FLockSlot == Value) return;
  FLockSlot = Value;
  SetModified(true);
}

// Adds the hidden row ID column. It has to be the first column of the table, since
// CreateSystemConstraint takes column 0 as its key.
void TKVRVirtualTable::CreateSystemColumns() {
  std::unique_ptr<TKVRConfigObject> Made(FColumns->GetNewObject());
  auto* Column = static_cast<TKVRCatalogColumn*>(Made.get());
  Column->SetName(KVRRowIDColumnName);
  Column->SetDataType(dtInteger);
  Column->SetHidden(true);
  FColumns->Add(Column);
  // The list owns the column from here on. Until Add has returned, Made still holds it, so an
  // exception frees it.
  Made.release();
}

// The flag goes to the parts present now; SetTemporary and SetTemporaryForSession pass theirs on
// in the same way.
void TKVRVirtualTable::SetSystemObject(bool Value) {
  TKVRPrivilegedSchemaObject::SetSystemObject(Value);
  FColumns->SetSystemObject(Value);
  FIndexes->SetSystemObject(Value);
  FTriggers->SetSystemObject(Value);
}

void TKVRVirtualTable::SetTemporary(bool Value) {
  TKVRPrivilegedSchemaObject::SetTemporary(Value);
  FColumns->SetTemporary(Value);
  FIndexes->SetTemporary(Value);
  FTriggers->SetTemporary(Value);
}

void TKVRVirtualTable::SetTemporaryForSession(bool Value) {
  TKVRPrivilegedSchemaObject::SetTemporaryForSession(Value);
  FColumns->SetTemporaryForSession(Value);
  FIndexes->SetTemporaryForSession(Value);
  FTriggers->SetTemporaryForSession(Value);
}

// Three adjoining areas, one after another. For slots 1 to 4096 the shared and exclusive regions
// run from 12289 to 16789504, the single transaction bytes from 16789505 to 16793600, and the read
// and write regions start at 16793601. Changing one constant or region size without the others
// would make areas overlap.
int32_t TKVRVirtualTable::GetLockSpaceOffset(TKVRLockType LockType) const {
  switch (LockType) {
    case ltShared:
    case ltExclusive:
      return 8193 + 4096 * FLockSlot;
    case ltRead:
    case ltWrite:
      return 16789505 + 4096 * FLockSlot;
    case ltTransaction:
      return 16789504 + FLockSlot;
    default:
      return 0;
  }
}

// The lengths belong to the spacing in GetLockSpaceOffset: regions 4096 bytes apart are 4096 long,
// and transaction locks one byte apart are 1 long.
int32_t TKVRVirtualTable::GetLockSpaceRange(TKVRLockType LockType) const {
  switch (LockType) {
    case ltShared:
    case ltExclusive:
    case ltRead:
    case ltWrite:
      return 4096;
    case ltTransaction:
      return 1;
    default:
      return 0;
  }
}

// The indexes are staggered like the offsets. Slot 1 gives 3 for shared and exclusive, 4099 for
// transaction, and 8195 for read and write; with slots up to 4096 these ranges do not meet. Other
// lock types have no index and give -1.
int32_t TKVRVirtualTable::GetLockIndex(TKVRLockType LockType) const {
  switch (LockType) {
    case ltShared:
    case ltExclusive:
      return FLockSlot + 2;
    case ltRead:
    case ltWrite:
      return FLockSlot + 8194;
    case ltTransaction:
      return FLockSlot + 4098;
    default:
      return -1;
  }
}

namespace {

// The tables and views of Object's catalog's default schema, in that order; nothing without one.
template <class F>
void ForEachSchemaTable(TKVRCatalog* Catalog, F Action) {
  // A null catalog, no default schema or a schema of another class all end as null here, and the
  // action is then never called.
  auto* Schema = Catalog ? dynamic_cast<TKVRCatalogSchema*>(Catalog->DefaultSchema()) : nullptr;
  if (!Schema) return;
  for (TKVRConfigObjects* List : {static_cast<TKVRConfigObjects*>(&Schema->SchemaTables()),
                                  static_cast<TKVRConfigObjects*>(&Schema->SchemaViews())})
    for (int32_t I = 0; I < List->Count(); ++I) Action(List->Objects(I));
}

}  // namespace

// Asks the other tables and views of the default schema to report whether they refer to this one.
// The table itself is skipped, so its references to itself are not collected.
void TKVRVirtualTable::DoUpdateDependencies() {
  ForEachSchemaTable(Catalog(), [this](TKVRConfigObject* Object) {
    if (Object != this) Object->UpdateDependency(this);
  });
}

// Unlike DoUpdateDependencies, this visits the table itself too, so its own parts can also follow
// the new name when they refer to their own table.
void TKVRVirtualTable::DoAlterDependencies(std::u16string_view NewName) {
  ForEachSchemaTable(Catalog(), [this, NewName](TKVRConfigObject* Object) { Object->AlterDependency(this, NewName); });
}

void TKVRVirtualTable::UpdateDependency(TKVRConfigObject* Source) {
  TKVRPrivilegedSchemaObject::UpdateDependency(Source);
  FColumns->UpdateDependency(Source);
  FIndexes->UpdateDependency(Source);
  FTriggers->UpdateDependency(Source);
}

void TKVRVirtualTable::ChangeDependencyID(TKVRConfigObject* Source, int32_t NewID) {
  TKVRPrivilegedSchemaObject::ChangeDependencyID(Source, NewID);
  FColumns->ChangeDependencyID(Source, NewID);
  FIndexes->ChangeDependencyID(Source, NewID);
  FTriggers->ChangeDependencyID(Source, NewID);
}

void TKVRVirtualTable::AlterDependency(TKVRConfigObject* Source, std::u16string_view NewName) {
  TKVRPrivilegedSchemaObject::AlterDependency(Source, NewName);
  FColumns->AlterDependency(Source, NewName);
  FIndexes->AlterDependency(Source, NewName);
  FTriggers->AlterDependency(Source, NewName);
}

void TKVRVirtualTable::DropDependency(TKVRConfigObject* Source) {
  TKVRPrivilegedSchemaObject::DropDependency(Source);
  FIndexes->DropDependency(Source);
}

int64_t TKVRVirtualTable::GetMemorySize() const {
  return TKVRPrivilegedSchemaObject::GetMemorySize() + FColumns->MemorySize() + FIndexes->MemorySize() +
         FTriggers->MemorySize();
}

int32_t TKVRVirtualTable::GetMemoryCount() const {
  return TKVRPrivilegedSchemaObject::GetMemoryCount() + FColumns->MemoryCount() + FIndexes->MemoryCount() +
         FTriggers->MemoryCount();
}

void TKVRVirtualTable::Reset() {
  TKVRPrivilegedSchemaObject::Reset();
  FColumns->Reset();
  FIndexes->Reset();
  FTriggers->Reset();
}

// The lock slot is not copied, so a copy does not lock the same bytes as its source. Columns go
// before indexes, which are tied to the column list.
void TKVRVirtualTable::Assign(const TKVRConfigObject& FromObject, bool CopyReferences) {
  TKVRPrivilegedSchemaObject::Assign(FromObject, CopyReferences);
  const auto* From = dynamic_cast<const TKVRVirtualTable*>(&FromObject);
  if (!From) return;
  FColumns->Assign(*From->FColumns, CopyReferences);
  FIndexes->Assign(*From->FIndexes, CopyReferences);
  FTriggers->Assign(*From->FTriggers, CopyReferences);
}

// The lock slot plays no part, so two tables with the same definition but different slots can be
// equal.
bool TKVRVirtualTable::Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const {
  const auto* Other = dynamic_cast<const TKVRVirtualTable*>(&ObjectToCompare);
  return Other && TKVRPrivilegedSchemaObject::Compare(ObjectToCompare, CompareID) &&
         FColumns->Compare(*Other->FColumns, CompareID) && FIndexes->Compare(*Other->FIndexes, CompareID) &&
         FTriggers->Compare(*Other->FTriggers, CompareID);
}

// The checksum form stops after the columns. Triggers and the lock slot are therefore outside it,
// and changing them leaves a checksum made from this form unchanged.
void TKVRVirtualTable::Save(TKVRMemoryStream& Stream, bool CRCOnly) {
  TKVRPrivilegedSchemaObject::Save(Stream, CRCOnly);
  FColumns->Save(Stream, CRCOnly);
  if (CRCOnly) {
    // The base table writes its indexes' checksum forms itself (maintenance changes which count).
    return;
  }
  FIndexes->Save(Stream, false);
  FTriggers->Save(Stream, false);
  Stream.WriteInteger(FLockSlot);
}

void TKVRVirtualTable::Load(TKVRMemoryStream& Stream) {
  TKVRPrivilegedSchemaObject::Load(Stream);
  FColumns->Load(Stream);
  FIndexes->Load(Stream);
  // Forms up to version 102 do not hold the triggers here. The base table reads them after its
  // constraints instead.
  if (ConfigVersion() > VersionOf(102)) FTriggers->Load(Stream);
  // A slot past the lock space would overflow the lock offsets and share lock bytes with another
  // table, so two processes would no longer exclude each other.
  const int32_t Slot = Stream.ReadInteger();
  if (Slot < 0 || Slot > KVRMaxLockSlots) RaiseStreamCorrupt(GetTypeName());
  FLockSlot = Slot;
}

void TKVRVirtualTable::Validate() {
  TKVRPrivilegedSchemaObject::Validate();
  // SetPartsValidated sets this flag for one call only. The exchange clears it while testing it,
  // so the next Validate checks columns and indexes again. Triggers are validated either way.
  if (!std::exchange(FPartsValidated, false)) {
    FColumns->Validate();
    FIndexes->Validate();
  }
  FTriggers->Validate();
}

void TKVRVirtualTable::Compile() {
  TKVRPrivilegedSchemaObject::Compile();
  FColumns->Compile();
  FTriggers->Compile();
}

void TKVRVirtualTable::Decompile() {
  TKVRPrivilegedSchemaObject::Decompile();
  FColumns->Decompile();
  FTriggers->Decompile();
}

bool TKVRVirtualTable::DependencyExists(TKVRConfigObject* SourceObject, bool OrderedOnly) {
  return TKVRPrivilegedSchemaObject::DependencyExists(SourceObject, OrderedOnly) ||
         FColumns->DependencyExists(SourceObject, OrderedOnly) ||
         FTriggers->DependencyExists(SourceObject, OrderedOnly);
}

// ---- TKVRBaseTable ----

TKVRBaseTable::TKVRBaseTable(TKVRConfig* OwnerConfig, TKVRUser* OwnerUser, TKVRCatalog* OwnerCatalog)
    : TKVRVirtualTable(OwnerConfig, OwnerUser, OwnerCatalog),
      FConstraints(std::make_unique<TKVRConstraints>(OwnerConfig, OwnerCatalog)) {
  FConstraints->SetParent(this);
  // Index 0 or 1 into the pairs of default and minimum sizes, the second being for Unicode. The
  // constructor, Validate and UpdateIndexPageSize must use the same index for one table.
  const int32_t Set = CharacterSetIndex();
  // The column list is still empty here. Validate computes the row size again once the columns are
  // known.
  FRowsetRowSize = RoundUpToMultipleOf8(Columns().RowsetRowSize());
  FIndexPageSize = KVRDefaultIndexPageSize[Set];
  FBlobBlockSize = KVRDefaultBlobBlockSize[Set];
  FPublishBlockSize = KVRDefaultBlobBlockSize[Set];
}

// The difference and the selection only refer to objects owned elsewhere, so they go before the
// constraints. The base destructor then frees triggers, indexes and columns, which the constraints
// may refer to.
TKVRBaseTable::~TKVRBaseTable() {
  FTableDifference.reset();
  FTableObjects.reset();
  FConstraints.reset();
}

int32_t TKVRBaseTable::CharacterSetIndex() const { return ConfigCharacterSet() == csUnicode ? 1 : 0; }

void TKVRBaseTable::SetCheckSum() { AssignCheckSum(CRC32()); }

// Raises the stamp even when the value stays the same, so anything that compares stamps sees a new
// definition after each checksum assignment.
void TKVRBaseTable::AssignCheckSum(uint32_t Value) {
  ++FDefinitionStamp;
  FCheckSum = Value;
  SetModified(true);
}

void TKVRBaseTable::SetEncrypted(bool Value) { SetField(FEncrypted, Value); }
// Rounding happens before the comparison in SetField, so 100 is stored as 104. Stored sizes that
// come through Load skip this step, and Validate tests the page and block sizes for it.
void TKVRBaseTable::SetRowsetRowSize(int32_t Value) { SetField(FRowsetRowSize, RoundUpToMultipleOf8(Value)); }
void TKVRBaseTable::SetIndexPageSize(int32_t Value) { SetField(FIndexPageSize, RoundUpToMultipleOf8(Value)); }
void TKVRBaseTable::SetBlobBlockSize(int32_t Value) { SetField(FBlobBlockSize, RoundUpToMultipleOf8(Value)); }
void TKVRBaseTable::SetPublishBlockSize(int32_t Value) { SetField(FPublishBlockSize, RoundUpToMultipleOf8(Value)); }
// A value that is too small is raised to the minimum without an error. Validate, in contrast,
// raises an error for a smaller size, which can come from a loaded definition.
void TKVRBaseTable::SetMaxRowBufferSize(int32_t Value) {
  SetField(FMaxRowBufferSize, std::max(Value, KVRMinRowBufferSize));
}
void TKVRBaseTable::SetMaxIndexBufferSize(int32_t Value) {
  SetField(FMaxIndexBufferSize, std::max(Value, KVRMinIndexBufferSize));
}
void TKVRBaseTable::SetMaxBlobBufferSize(int32_t Value) {
  SetField(FMaxBlobBufferSize, std::max(Value, KVRMinBlobBufferSize));
}
void TKVRBaseTable::SetMaxPublishBufferSize(int32_t Value) {
  SetField(FMaxPublishBufferSize, std::max(Value, KVRMinPublishBufferSize));
}
// Taken as given here; Validate accepts 0 to 9.
void TKVRBaseTable::SetPublishCompression(int32_t Value) { SetField(FPublishCompression, Value); }
void TKVRBaseTable::SetPublishType(int32_t Value) { SetField(FPublishType, Value); }

// Makes the page large enough for the index, in whole units of the default page size. With a unit
// of 1024, a required size of 1500 becomes 1024 * (1 + 1) = 2048. The size only grows, so it stays
// sufficient for indexes added earlier, and the field is written without marking the table
// modified.
void TKVRBaseTable::UpdateIndexPageSize(const TKVRCatalogIndex& Index) {
  const int32_t Unit = KVRDefaultIndexPageSize[CharacterSetIndex()];
  const int32_t Required = Index.RequiredPageSize();
  const int32_t Rounded = Required % Unit == 0 ? Required : Unit * (Required / Unit + 1);
  if (Rounded > FIndexPageSize) FIndexPageSize = Rounded;
}

// Publishing starts with a fresh time and a new ID, and ending it clears both. Setting the current
// state again returns early, which keeps the ID of a published table.
void TKVRBaseTable::SetIsPublished(bool Value) {
  if (FPublished == Value) return;
  FPublished = Value;
  if (Value) {
    FPublishedOn = GetCurrentTimeStamp(false);
    FPublishID = NewGUIDStr();
  } else {
    FPublishedOn = 0;
    FPublishID.clear();
  }
  SetModified(true);
}

// Gives a published table a new ID but leaves the time of publishing alone. A table that is not
// published keeps its empty ID.
void TKVRBaseTable::ResetPublishID() {
  if (!FPublished) return;
  FPublishID = NewGUIDStr();
  SetModified(true);
}

// Searches the list that holds this table. A table outside any list, an unknown ID and an object
// that is not a base table all give null, so callers must test the result.
TKVRBaseTable* TKVRBaseTable::SiblingTable(int32_t TableID) const {
  auto* List = dynamic_cast<TKVRConfigObjects*>(Parent());
  if (!List) return nullptr;
  return dynamic_cast<TKVRBaseTable*>(List->FindByID(TableID, false));
}

namespace {

// Clears a re-entry guard whatever way the scope ends.
class TFlagGuard {
 public:
  explicit TFlagGuard(bool& Flag) : FFlag(Flag) { FFlag = true; }
  // Sets false instead of the earlier value, so a guard may be made only while the flag is false.
  // Both users test the flag before making one.
  ~TFlagGuard() { FFlag = false; }
  TFlagGuard(const TFlagGuard&) = delete;
  TFlagGuard& operator=(const TFlagGuard&) = delete;

 private:
  bool& FFlag;
};

void AddTable(std::vector<TKVRBaseTable*>& Tables, TKVRBaseTable* Table) {
  if (Table) Tables.push_back(Table);
}

}  // namespace

// Collects the tables linked to this one by foreign keys in either direction: the sources that
// refer to its keys and the targets of its own foreign keys. It does nothing when the list is
// already set up or when a walk over the links is running, which stops it from re-entering itself.
void TKVRBaseTable::SetupConstraintTables() {
  if (FConstraintTablesSet || FProcessingConstraintTables) return;
  TFlagGuard Guard(FProcessingConstraintTables);
  FIsTargetOfForeignKey = false;
  FConstraintTables.clear();
  for (int32_t I = 0; I < FConstraints->Count(); ++I) {
    TKVRConstraint* Constraint = FConstraints->GetConstraint(I);
    Constraint->ResetReferences();
    const int32_t Kind = Constraint->ConstraintType();
    if (Kind == ctPrimaryKey || Kind == ctUniqueKey) {
      TKVRSourceConstraints& Sources = *Constraint->SourceConstraints();
      // Key constraints must have a source list here, even an empty one. The table counts as a
      // target only when some foreign key is registered in such a list.
      if (Sources.Count() > 0) FIsTargetOfForeignKey = true;
      for (int32_t J = 0; J < Sources.Count(); ++J) {
        TKVRSourceConstraint* Source = Sources.GetSourceConstraint(J);
        Source->ResetReferences();
        TKVRBaseTable* SourceTable = Source->SourceTable();
        Source->SourceTableConstraint()->ResetReferences();
        // A source table that cannot be found is null and is left out by AddTable, so the sort
        // below may read LockSlot from each entry.
        AddTable(FConstraintTables, SourceTable);
      }
    } else if (Kind == ctForeignKey) {
      AddTable(FConstraintTables, Constraint->TargetTable());
    }
  }
  // Ordering by lock slot gives the list a fixed order and brings repeated tables together,
  // because std::unique removes only neighbours. Tables with slots 5, 2 and 5 become 2, 5, 5 and
  // then 2, 5. This relies on each table having its own slot.
  std::sort(FConstraintTables.begin(), FConstraintTables.end(),
            [](TKVRBaseTable* A, TKVRBaseTable* B) { return A->LockSlot() < B->LockSlot(); });
  FConstraintTables.erase(std::unique(FConstraintTables.begin(), FConstraintTables.end()), FConstraintTables.end());
  // Set last, so that an exception in the loop leaves the list marked as not set up and the next
  // call starts again from an empty one.
  FConstraintTablesSet = true;
}

void TKVRBaseTable::ResetConstraintTables() {
  FConstraintTablesSet = false;
  // While the links are being walked, only the flag is cleared. Clearing the list or the
  // references now would pull them away from the loop that is using them.
  if (FProcessingConstraintTables) return;
  FIsTargetOfForeignKey = false;
  FConstraintTables.clear();
  for (int32_t I = 0; I < FConstraints->Count(); ++I) {
    TKVRConstraint* Constraint = FConstraints->GetConstraint(I);
    Constraint->ResetReferences();
    if (TKVRSourceConstraints* Sources = Constraint->SourceConstraints())
      for (int32_t J = 0; J < Sources->Count(); ++J) Sources->GetSourceConstraint(J)->ResetReferences();
  }
}

// Follows foreign keys depth first. If A refers to B and B to C, then A asked about C goes on to
// B, which finds C and returns true. The guard makes a table that is already on the path answer
// false, so a cycle of keys ends. SetupConstraintTables shares the flag, so a call made during its
// loop also answers false.
bool TKVRBaseTable::DependsUponTable(TKVRBaseTable* TableToCheck) {
  if (FProcessingConstraintTables) return false;
  TFlagGuard Guard(FProcessingConstraintTables);
  for (int32_t I = 0; I < FConstraints->Count(); ++I) {
    TKVRConstraint* Constraint = FConstraints->GetConstraint(I);
    if (Constraint->ConstraintType() != ctForeignKey) continue;
    TKVRBaseTable* Target = Constraint->TargetTable();
    // A foreign key to the table itself also gives true, whichever table was asked about.
    if (Target == TableToCheck || Target == this) return true;
    if (Target->DependsUponTable(TableToCheck)) return true;
  }
  return false;
}

// Takes this table's foreign keys out of the source lists of the keys they refer to. The target
// table and its key must be found, as both are used without a test.
void TKVRBaseTable::RemoveSourceConstraints() {
  for (int32_t I = 0; I < FConstraints->Count(); ++I) {
    TKVRConstraint* Constraint = FConstraints->GetConstraint(I);
    if (Constraint->ConstraintType() != ctForeignKey) continue;
    TKVRBaseTable* Target = Constraint->TargetTable();
    // Marks the target before its constraint changes. ResetReferences on that table clears the
    // mark.
    Target->SetAlteringConstraint(true);
    Constraint->TargetTableConstraint()->RemoveSourceConstraint(Constraint);
  }
}

// Finds the primary or unique key that a foreign key can refer to. Columns are compared position
// by position by ID and data type, so a key on (A, B) does not match target columns (B, A), nor
// does a key with more columns. The first match in list order wins, and the result is never null.
TKVRConstraint* TKVRBaseTable::GetConstraintForColumns(TKVRTargetTableColumns& TargetColumns) {
  for (int32_t I = 0; I < FConstraints->Count(); ++I) {
    TKVRConstraint* Constraint = FConstraints->GetConstraint(I);
    const int32_t Kind = Constraint->ConstraintType();
    if (Kind != ctPrimaryKey && Kind != ctUniqueKey) continue;
    TKVRConstraintColumns& Keys = *Constraint->ConstraintColumns();
    if (Keys.Count() != TargetColumns.Count()) continue;
    bool Matches = true;
    for (int32_t J = 0; J < Keys.Count() && Matches; ++J) {
      TKVRCatalogColumn* Key = Keys.GetConstraintColumn(J)->Column();
      TKVRCatalogColumn* Target = TargetColumns.GetTargetTableColumn(J)->TargetColumn();
      Matches = Key->ID() == Target->ID() && Key->DataType() == Target->DataType();
    }
    if (Matches) return Constraint;
  }
  // Must not return, since no value follows it.
  NoCandidateKeyError(TargetColumns);
}

void TKVRBaseTable::NoCandidateKeyError(TKVRTargetTableColumns& TargetColumns) const {
  std::u16string Names;
  for (int32_t I = 0; I < TargetColumns.Count(); ++I) {
    if (I > 0) Names += u',';
    Names += TargetColumns.GetTargetTableColumn(I)->Name();
  }
  TKVRConfigObject::MetadataError(FormatString(u"No candidate keys exist in the %s table for the foreign key columns [%s]",
                             Name(), Names),
                0, 0);
}

void TKVRBaseTable::InvalidCompressionError() const {
  TKVRConfigObject::MetadataError(FormatString(u"The compression %s is invalid", FPublishCompression), 0, 0);
}

// Gives a table without a primary key the hidden system key over column 0, together with its
// index. The columns must exist by then.
void TKVRBaseTable::CheckForPrimaryKeyConstraint() {
  for (int32_t I = 0; I < FConstraints->Count(); ++I)
    if (FConstraints->GetConstraint(I)->ConstraintType() == ctPrimaryKey) return;
  CreateSystemConstraint(false);
}

// Builds the hidden primary key on column 0 and, unless Altering, the index that enforces it. Each
// new object is held by a unique_ptr until its list has taken it, and is released only then, so a
// failing Add frees it. While altering, the constraint is left without an index.
void TKVRBaseTable::CreateSystemConstraint(bool Altering) {
  std::unique_ptr<TKVRConfigObject> Made(FConstraints->GetNewObject());
  auto* Constraint = static_cast<TKVRConstraint*>(Made.get());
  Constraint->SetName(KVRSystemPrimaryKeyName);
  Constraint->SetHidden(true);
  Constraint->SetConstraintType(ctPrimaryKey);
  std::unique_ptr<TKVRConfigObject> Key(Constraint->ConstraintColumns()->GetNewObject());
  static_cast<TKVRConstraintColumn*>(Key.get())->SetColumn(Columns().GetColumn(0));
  Constraint->ConstraintColumns()->Add(Key.get());
  Key.release();
  FConstraints->Add(Constraint);
  Made.release();
  if (Altering) return;
  std::unique_ptr<TKVRConfigObject> MadeIndex(Indexes().GetNewObject());
  auto* Index = static_cast<TKVRCatalogIndex*>(MadeIndex.get());
  Index->SetName(KVRSystemPrimaryKeyName);
  Index->SetHidden(true);
  Index->SetIndexType(itPrimaryKey);
  // Read after the constraint was added to its list. SaveIndexesForCheckSum later counts a key
  // index of a working copy only when this ID is not 0.
  Index->SetOwnerConstraintID(Constraint->ID());
  // The key part comes first, so the index is validated at its add with the key it keeps.
  std::unique_ptr<TKVRConfigObject> Part(Index->IndexColumns().GetNewObject());
  static_cast<TKVRCatalogIndexColumn*>(Part.get())->SetSourceColumn(Columns().GetColumn(0));
  Index->IndexColumns().Add(Part.get());
  Part.release();
  Indexes().Add(Index);
  MadeIndex.release();
  Constraint->SetEnforcingIndex(Index);
}

// Undoes CreateSystemConstraint. Both the hidden flag and the name must match, so a visible
// constraint of the same name stays. Returns whether one was removed.
bool TKVRBaseTable::RemoveSystemConstraint(bool Altering) {
  for (int32_t I = 0; I < FConstraints->Count(); ++I) {
    TKVRConstraint* Constraint = FConstraints->GetConstraint(I);
    if (!Constraint->Hidden() || !SameTextNoLocale(Constraint->Name(), KVRSystemPrimaryKeyName)) continue;
    // The index goes first, because it is found through the constraint. When altering, it is left
    // in place, just as CreateSystemConstraint makes none then.
    if (!Altering && Constraint->EnforcingIndexSet()) {
      TKVRCatalogIndex* Index = Constraint->EnforcingIndex();
      Indexes().Delete(Index->Position());
      delete Index;
    }
    FConstraints->Delete(I);
    delete Constraint;
    return true;
  }
  return false;
}

// Turns a static definition into the columns, indexes and buffer limits of this table.
// CreateDynamically has already added the row ID column and the system key, so the defined columns
// follow them.
void TKVRBaseTable::BuildInfoTable(const TKVRInfoTable& Definition) {
  SetBlobBlockSize(KVRMinBlobBlockSize[CharacterSetIndex()]);
  SetMaxRowBufferSize(KVRInfoMaxRowBufferSize);
  SetMaxIndexBufferSize(KVRInfoMaxIndexBufferSize);
  SetMaxBlobBufferSize(KVRInfoMaxBlobBufferSize);
  AddDefinedColumns(Definition);
  // Each column and index was validated at its add, indexes with their keys, and none changed since.
  SetPartsValidated();
  Validate();
}

void TKVRBaseTable::AddDefinedColumns(const TKVRInfoTable& Definition) {
  // The row layout is built once after the last column, not again at every one.
  Columns().HoldRowLayout();
  try {
    AddInfoColumns(Definition);
  } catch (...) {
    // Released on failure too, or the column list would go on holding back its row layout after
    // the exception.
    Columns().ReleaseRowLayout();
    throw;
  }
  Columns().ReleaseRowLayout();
  AddInfoIndexes(Definition);
}

void TKVRBaseTable::AddInfoColumns(const TKVRInfoTable& Definition) {
  for (const TKVRInfoColumn& Source : Definition.Columns) {
    std::unique_ptr<TKVRConfigObject> Made(Columns().GetNewObject());
    auto* Column = static_cast<TKVRCatalogColumn*>(Made.get());
    Column->SetName(Source.Name);
    Column->SetDataType(Source.DataType);
    // A zero in the definition means that nothing was given, so the column keeps what SetDataType
    // left. These settings are made before Add, which validates the column.
    if (Source.SubType != 0) Column->SetSubType(Source.SubType);
    if (Source.Length != 0) Column->SetLength(Source.Length);
    if (Source.Scale != 0) Column->SetScale(Source.Scale);
    // Not in the table yet, so no key index holds it to take the collation too.
    if (Source.IgnoreCase) Column->SetIgnoreCase(true);
    Columns().Add(Column);
    Made.release();
  }
}

// Makes one plain index per name, on the column with that same name. The name must be a column of
// the table, so this runs after AddInfoColumns.
void TKVRBaseTable::AddInfoIndexes(const TKVRInfoTable& Definition) {
  for (std::u16string_view Name : Definition.Indexes) {
    std::unique_ptr<TKVRConfigObject> Made(Indexes().GetNewObject());
    auto* Index = static_cast<TKVRCatalogIndex*>(Made.get());
    Index->SetName(Name);
    Index->SetIndexType(itIndex);
    std::unique_ptr<TKVRConfigObject> Part(Index->IndexColumns().GetNewObject());
    static_cast<TKVRCatalogIndexColumn*>(Part.get())
        ->SetSourceColumn(static_cast<TKVRCatalogColumn*>(Columns().FindByName(Name, true)));
    Index->IndexColumns().Add(Part.get());
    Part.release();
    Indexes().Add(Index);
    Made.release();
  }
}

// Without a definition in FTableLoadClass, only the base class's step runs. With one, the order is
// fixed: the row ID column must come first, because the system key takes column 0, and the defined
// columns come after that.
void TKVRBaseTable::CreateDynamically() {
  if (FTableLoadClass) {
    CreateSystemColumns();
    CreateSystemConstraint(false);
    GrantDefaultPrivileges();
    // Lets the public role read the information table. Without a configuration there is no such
    // role to grant to.
    if (TKVRConfig* Cfg = Config()) GrantPrivilege(Cfg->SystemUser(), Cfg->PublicRole(), prSelect);
    BuildInfoTable(*FTableLoadClass);
  }
  TKVRVirtualTable::CreateDynamically();
}

void TKVRBaseTable::SetSystemObject(bool Value) {
  TKVRVirtualTable::SetSystemObject(Value);
  FConstraints->SetSystemObject(Value);
}

void TKVRBaseTable::SetTemporary(bool Value) {
  TKVRVirtualTable::SetTemporary(Value);
  FConstraints->SetTemporary(Value);
}

void TKVRBaseTable::SetTemporaryForSession(bool Value) {
  TKVRVirtualTable::SetTemporaryForSession(Value);
  FConstraints->SetTemporaryForSession(Value);
}

// A working copy made for maintenance is called a plain table even when it is temporary.
std::u16string TKVRBaseTable::GetTypeName() const {
  return (Temporary() || TemporaryForSession()) && !Maintenance() ? u"temporary table" : u"table";
}

// Returns the state used while altering to its starting values, where backing up files is on. The
// object selection is emptied but kept for later use.
void TKVRBaseTable::ResetReferences() {
  TKVRVirtualTable::ResetReferences();
  SetMaintaining(false);
  FDelayedConstraintCheck = false;
  FAlteringConstraint = false;
  FAlterState = {};
  FAlterBackupFiles = true;
  if (FTableObjects) FTableObjects->Clear();
}

void TKVRBaseTable::UpdateDependency(TKVRConfigObject* Source) {
  TKVRVirtualTable::UpdateDependency(Source);
  FConstraints->UpdateDependency(Source);
}

void TKVRBaseTable::ChangeDependencyID(TKVRConfigObject* Source, int32_t NewID) {
  TKVRVirtualTable::ChangeDependencyID(Source, NewID);
  FConstraints->ChangeDependencyID(Source, NewID);
}

void TKVRBaseTable::AlterDependency(TKVRConfigObject* Source, std::u16string_view NewName) {
  TKVRVirtualTable::AlterDependency(Source, NewName);
  FConstraints->AlterDependency(Source, NewName);
}

// Counts only the pointers of the linked tables, not the tables themselves, and two bytes for each
// character of the publish ID.
int64_t TKVRBaseTable::GetMemorySize() const {
  return TKVRVirtualTable::GetMemorySize() + FConstraints->MemorySize() +
         static_cast<int64_t>(FConstraintTables.size() * sizeof(void*)) + 2 * static_cast<int64_t>(FPublishID.size());
}

int32_t TKVRBaseTable::GetMemoryCount() const { return TKVRVirtualTable::GetMemoryCount() + FConstraints->MemoryCount(); }

void TKVRBaseTable::Reset() {
  TKVRVirtualTable::Reset();
  FConstraints->Reset();
}

void TKVRBaseTable::Assign(const TKVRConfigObject& FromObject, bool CopyReferences) {
  // Raised before anything is copied, so the stamp has changed even if a later step throws.
  ++FDefinitionStamp;
  TKVRVirtualTable::Assign(FromObject, CopyReferences);
  const auto* From = dynamic_cast<const TKVRBaseTable*>(&FromObject);
  if (!From) return;
  // FCheckSum is not among the copied fields although Compare tests it, so a copy equals its
  // source only once its checksum has been set to the same value.
  FEncrypted = From->FEncrypted;
  FRowsetRowSize = From->FRowsetRowSize;
  FIndexPageSize = From->FIndexPageSize;
  FBlobBlockSize = From->FBlobBlockSize;
  FPublishBlockSize = From->FPublishBlockSize;
  FConstraints->Assign(*From->FConstraints, CopyReferences);
  FMaxRowBufferSize = From->FMaxRowBufferSize;
  FMaxIndexBufferSize = From->FMaxIndexBufferSize;
  FMaxBlobBufferSize = From->FMaxBlobBufferSize;
  FMaxPublishBufferSize = From->FMaxPublishBufferSize;
  FPublishCompression = From->FPublishCompression;
  FPublished = From->FPublished;
  FPublishedOn = From->FPublishedOn;
  FPublishID = From->FPublishID;
  FPublishType = From->FPublishType;
}

// Of the publishing settings only the block size is compared directly. Compression and the
// published state enter the checksum form, while the publish time, ID, type and buffer size do not
// count.
bool TKVRBaseTable::Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const {
  const auto* Other = dynamic_cast<const TKVRBaseTable*>(&ObjectToCompare);
  return Other && TKVRVirtualTable::Compare(ObjectToCompare, CompareID) && FCheckSum == Other->FCheckSum &&
         FEncrypted == Other->FEncrypted && FRowsetRowSize == Other->FRowsetRowSize &&
         FIndexPageSize == Other->FIndexPageSize && FBlobBlockSize == Other->FBlobBlockSize &&
         FPublishBlockSize == Other->FPublishBlockSize && FConstraints->Compare(*Other->FConstraints, CompareID) &&
         FMaxRowBufferSize == Other->FMaxRowBufferSize && FMaxIndexBufferSize == Other->FMaxIndexBufferSize &&
         FMaxBlobBufferSize == Other->FMaxBlobBufferSize;
}

void TKVRBaseTable::SaveIndexesForCheckSum(TKVRMemoryStream& Stream) {
  if (!Maintenance()) {
    Indexes().Save(Stream, true);
    return;
  }
  // A working copy holds the system key indexes of constraints it has not built yet: only indexes
  // the finished table will have count.
  std::vector<TKVRCatalogIndex*> Counted;
  for (int32_t I = 0; I < Indexes().Count(); ++I) {
    TKVRCatalogIndex* Index = Indexes().GetIndex(I);
    // Relies on the key index types being numbered together from itPrimaryKey to itUniqueKey. A
    // new type numbered between them would be treated as a key index.
    const bool KeyIndex = Index->IndexType() >= itPrimaryKey && Index->IndexType() <= itUniqueKey;
    // A key index counts once a constraint owns it; another index counts unless it is a system
    // object.
    if (KeyIndex ? Index->OwnerConstraintID() != 0 : !Index->SystemObject()) Counted.push_back(Index);
  }
  // The number written is that of the counted indexes, not of the whole list, so the skipped ones
  // leave no trace in the checksum form.
  Stream.WriteInteger(static_cast<int32_t>(Counted.size()));
  for (TKVRCatalogIndex* Index : Counted) Index->Save(Stream, true);
}

// Only the full form is remembered as the stored definition. The checksum form has a different
// layout and would never match a loaded one.
void TKVRBaseTable::Save(TKVRMemoryStream& Stream, bool CRCOnly) {
  const int64_t Start = Stream.Position();
  SaveDefinition(Stream, CRCOnly);
  if (!CRCOnly) NoteStoredDefinition(Stream, Start);
}

void TKVRBaseTable::SaveDefinition(TKVRMemoryStream& Stream, bool CRCOnly) {
  TKVRVirtualTable::Save(Stream, CRCOnly);
  // FCheckSum itself is left out of this form, since a checksum cannot cover its own value.
  // Constraints, buffer sizes, and the publish time, ID and type are absent as well, so changing
  // them alone does not alter the form.
  if (CRCOnly) {
    SaveIndexesForCheckSum(Stream);
    Stream.WriteBoolean(FEncrypted);
    Stream.WriteInteger(FRowsetRowSize);
    Stream.WriteInteger(FIndexPageSize);
    Stream.WriteInteger(FBlobBlockSize);
    Stream.WriteInteger(FPublishBlockSize);
    Stream.WriteInteger(FPublishCompression);
    Stream.WriteBoolean(FPublished);
    return;
  }
  // The cast keeps the bits: 4294967295 is written as -1, and LoadDefinition casts it back to
  // 4294967295.
  Stream.WriteInteger(static_cast<int32_t>(FCheckSum));
  Stream.WriteBoolean(FEncrypted);
  Stream.WriteInteger(FRowsetRowSize);
  Stream.WriteInteger(FIndexPageSize);
  Stream.WriteInteger(FBlobBlockSize);
  Stream.WriteInteger(FPublishBlockSize);
  FConstraints->Save(Stream, false);
  Stream.WriteInteger(FMaxRowBufferSize);
  Stream.WriteInteger(FMaxIndexBufferSize);
  Stream.WriteInteger(FMaxBlobBufferSize);
  Stream.WriteInteger(FMaxPublishBufferSize);
  Stream.WriteInteger(FPublishCompression);
  Stream.WriteBoolean(FPublished);
  Stream.WriteLargeInt(FPublishedOn);
  Stream.WriteString(FPublishID);
  Stream.WriteInteger(FPublishType);
}

// Compares the bytes just written or read with the last remembered ones and raises the stamp only
// if they differ, so saving or reloading an unchanged definition keeps it. Start is an offset and
// the memory pointer is fetched only now, because a stream may move its buffer while it grows.
void TKVRBaseTable::NoteStoredDefinition(const TKVRMemoryStream& Stream, int64_t Start) {
  const int64_t End = Stream.Position();
  const uint8_t* Bytes = Stream.Memory();
  // Without readable bytes nothing can be compared, so the definition counts as changed.
  if (Bytes == nullptr || Start < 0 || End < Start) {
    FStoredDefinition.clear();
    ++FDefinitionStamp;
    return;
  }
  const auto Size = static_cast<size_t>(End - Start);
  const uint8_t* First = Bytes + Start;
  if (FStoredDefinition.size() == Size && std::equal(First, First + Size, FStoredDefinition.begin())) return;
  FStoredDefinition.assign(First, First + Size);
  ++FDefinitionStamp;
}

// Reads the definition and then notes its bytes, so that loading the same bytes again leaves the
// stamp alone.
void TKVRBaseTable::Load(TKVRMemoryStream& Stream) {
  const int64_t Start = Stream.Position();
  try {
    LoadDefinition(Stream);
  } catch (...) {
    // A part-loaded definition matches nothing built before.
    FStoredDefinition.clear();
    ++FDefinitionStamp;
    throw;
  }
  NoteStoredDefinition(Stream, Start);
}

// Reads the fields in the order SaveDefinition writes them, with tests for older forms. A field
// missing from an old form keeps the value it had, which for a new table is the constructor's
// default.
void TKVRBaseTable::LoadDefinition(TKVRMemoryStream& Stream) {
  TKVRVirtualTable::Load(Stream);
  const Currency Version = ConfigVersion();
  FCheckSum = static_cast<uint32_t>(Stream.ReadInteger());
  // Before version 204 the user version stood here instead of in the schema object's part, so
  // exactly one of the two places reads it.
  if (Version < VersionOf(204)) LoadUserVersion(Stream.ReadCurrency());
  FEncrypted = Stream.ReadBoolean();
  FRowsetRowSize = Stream.ReadInteger();
  FIndexPageSize = Stream.ReadInteger();
  FBlobBlockSize = Stream.ReadInteger();
  if (Version >= VersionOf(200)) FPublishBlockSize = Stream.ReadInteger();
  FConstraints->Load(Stream);
  // The counterpart of the test in TKVRVirtualTable::Load, for forms that hold the triggers after
  // the constraints.
  if (Version < VersionOf(103)) Triggers().Load(Stream);
  // Version 104 itself still lacks the three buffer sizes, hence the strict comparison.
  if (Version > VersionOf(104)) {
    FMaxRowBufferSize = Stream.ReadInteger();
    FMaxIndexBufferSize = Stream.ReadInteger();
    FMaxBlobBufferSize = Stream.ReadInteger();
  }
  if (Version >= VersionOf(200)) {
    FMaxPublishBufferSize = Stream.ReadInteger();
    FPublishCompression = Stream.ReadInteger();
    FPublished = Stream.ReadBoolean();
    FPublishedOn = Stream.ReadLargeInt();
    Stream.ReadString(FPublishID);
  }
  if (Version >= VersionOf(204)) FPublishType = Stream.ReadInteger();
}

void TKVRBaseTable::Validate() {
  TKVRVirtualTable::Validate();
  FConstraints->Validate();
  // Passes this table's ID to its foreign keys and to the source entries in the tables they refer
  // to. This is skipped during maintenance, so a working copy does not touch other tables. The
  // target table must be found, as it is used without a test.
  if (!Maintaining() && !Maintenance()) {
    for (int32_t I = 0; I < FConstraints->Count(); ++I) {
      TKVRConstraint* Constraint = FConstraints->GetConstraint(I);
      if (Constraint->ConstraintType() != ctForeignKey) continue;
      Constraint->FillTargetTableID(ID());
      TKVRBaseTable* Target = Constraint->TargetTable();
      for (int32_t J = 0; J < Target->Constraints().Count(); ++J) {
        TKVRConstraint* Key = Target->Constraints().GetConstraint(J);
        if (TKVRSourceConstraints* Sources = Key->SourceConstraints())
          for (int32_t K = 0; K < Sources->Count(); ++K) Sources->GetSourceConstraint(K)->FillSourceTableID(ID());
      }
    }
  }
  // The row size follows from the columns, so a value set or loaded earlier is replaced here.
  FRowsetRowSize = RoundUpToMultipleOf8(Columns().RowsetRowSize());
  const int32_t Set = CharacterSetIndex();
  const auto Below = [this](std::u16string_view What, int32_t Minimum) {
    TKVRConfigObject::MetadataError(FormatString(u"The %s is below the minimum of %s", What, Minimum),
                  0, 0);
  };
  const auto NotMultiple = [this](std::u16string_view What) {
    TKVRConfigObject::MetadataError(FormatString(u"The %s must be a multiple of %s", What, 8), 0,
                  0);
  };
  // Sizes read by Load have not passed through the setters, so both the minimum and the multiple
  // of 8 are tested again. A size of 4100, for instance, leaves a remainder of 4 and is refused.
  if (FIndexPageSize < KVRMinIndexPageSize[Set]) Below(u"index page size", KVRMinIndexPageSize[Set]);
  if (FIndexPageSize % 8 != 0) NotMultiple(u"index page size");
  if (FBlobBlockSize < KVRMinBlobBlockSize[Set]) Below(u"BLOB block size", KVRMinBlobBlockSize[Set]);
  if (FBlobBlockSize % 8 != 0) NotMultiple(u"BLOB block size");
  if (FPublishBlockSize < KVRMinBlobBlockSize[Set]) Below(u"published updates log block size", KVRMinBlobBlockSize[Set]);
  if (FPublishBlockSize % 8 != 0) NotMultiple(u"published updates log block size");
  if (FMaxRowBufferSize < KVRMinRowBufferSize) Below(u"row buffer size", KVRMinRowBufferSize);
  if (FMaxIndexBufferSize < KVRMinIndexBufferSize) Below(u"index buffer size", KVRMinIndexBufferSize);
  if (FMaxBlobBufferSize < KVRMinBlobBufferSize) Below(u"BLOB buffer size", KVRMinBlobBufferSize);
  if (FMaxPublishBufferSize < KVRMinPublishBufferSize)
    Below(u"published updates log buffer size", KVRMinPublishBufferSize);
  if (FPublishCompression < 0 || FPublishCompression > 9) InvalidCompressionError();
}

void TKVRBaseTable::Compile() {
  TKVRVirtualTable::Compile();
  // Constraints come after the columns and triggers that the base class compiles.
  FConstraints->Compile();
}

void TKVRBaseTable::Decompile() {
  TKVRVirtualTable::Decompile();
  FConstraints->Decompile();
}

bool TKVRBaseTable::DependencyExists(TKVRConfigObject* SourceObject, bool OrderedOnly) {
  return TKVRVirtualTable::DependencyExists(SourceObject, OrderedOnly) ||
         FConstraints->DependencyExists(SourceObject, OrderedOnly);
}

}  // namespace kvr
