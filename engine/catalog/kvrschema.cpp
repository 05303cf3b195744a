/*
 * Gives a schema its lists and passes the catalog's operations on to the right ones among them.
 * Saving, loading, comparing, copying and flag changes go to the four stored lists, while locks
 * and transactions go to the transaction tables. The combined lists of tables with views and of
 * functions with procedures are copies, out of date until the Refresh methods refill them from the
 * stored lists. The selection classes collect a schema's objects for scripts and supply blank
 * objects when two schemas are compared.
 */
#include "engine/catalog/kvrschema.h"

#include <array>
#include <set>

#include "engine/catalog/kvrtable.h"
#include "engine/catalog/kvrview.h"
#include "engine/values/kvrtype.h"

namespace kvr {

namespace {

constexpr std::array<TKVRInfoColumn, 2> SchemaColumns = {InfoVarChar(u"Name", 80, true),
                                                         InfoClob(u"Description", false)};
constexpr std::array<std::u16string_view, 1> NameIndex = {u"Name"};
constexpr TKVRInfoTable SchemaTable = {u"Schema", SchemaColumns, NameIndex};

// Brings the differently typed list pointers to one base type; a braced list in a range-for needs
// all its elements to have the same type.
template <class T>
TKVRConfigObjects* AsList(const std::unique_ptr<T>& List) {
  return List.get();
}

}  // namespace

// ---- TKVRSchemaObjects ----

TKVRSchemaObjects::TKVRSchemaObjects(TKVRConfig* OwnerConfig, TKVRSchema* OwnerSchema)
    : TKVRSelectedConfigObjects(OwnerConfig), FSchema(OwnerSchema) {}

const TKVRInfoTable& TKVRSchemaObjects::TableDefinition() {
  // Built on the first call, since the spans come from ordinary functions in another source file
  // and cannot be used in a constexpr table.
  static const TKVRInfoTable Table{u"SchemaObjects", SelectionInfoColumns(), SelectionInfoIndexes()};
  return Table;
}

// Runs inside Build, which has just emptied this list and afterwards sorts by ID and by
// dependency, so the order of these four calls is not the final order.
void TKVRSchemaObjects::SelectObjects() {
  FSchema->Tables().CollectObjects(*this);
  FSchema->Views().CollectObjects(*this);
  FSchema->Functions().CollectObjects(*this);
  FSchema->Procedures().CollectObjects(*this);
}

// Build of the difference calls this for a target object without a counterpart in the source. The
// kind is found by comparing list addresses in the object's own schema, so an object whose parent
// is a working list, such as TemporaryTables, matches none and gives nullptr.
TKVRConfigObject* TKVRSchemaObjects::GetNewDifferenceObject(TKVRConfigObject* Object) {
  auto* Privileged = dynamic_cast<TKVRPrivilegedConfigObject*>(Object);
  TKVRConfigObject* List = Object ? Object->Parent() : nullptr;
  auto* Holder = List ? dynamic_cast<TKVRSchema*>(List->Parent()) : nullptr;
  // A null Object also ends here, because dynamic_cast of a null pointer gives null.
  if (!Privileged || !Holder) return nullptr;
  // The kind is the list of its own schema that holds the object.
  TKVRPrivilegedConfigObjects* Maker = nullptr;
  if (List == &Holder->Tables())
    Maker = &FSchema->Tables();
  else if (List == &Holder->Views())
    Maker = &FSchema->Views();
  else if (List == &Holder->Procedures())
    Maker = &FSchema->Procedures();
  else if (List == &Holder->Functions())
    Maker = &FSchema->Functions();
  return Maker ? Maker->GetNewObject(Privileged->Owner()) : nullptr;
}

const TKVRInfoTable& TKVRSchemaDifference::TableDefinition() {
  // Can share the index columns of the objects table because both tables have ParentName,
  // ParentType, Name and Type.
  static const TKVRInfoTable Table{u"SchemaDifference", DifferenceInfoColumns(), SelectionInfoIndexes()};
  return Table;
}

// ---- TKVRSchema ----

TKVRSchema::TKVRSchema(TKVRConfig* OwnerConfig, TKVRUser* OwnerUser, TKVRCatalog* OwnerCatalog)
    : TKVRPrivilegedCatalogObject(OwnerConfig, OwnerUser, OwnerCatalog) {
  FVirtualTables = std::make_unique<TKVRVirtualTables>(OwnerConfig, OwnerCatalog);
  FTables = std::make_unique<TKVRBaseTables>(OwnerConfig, OwnerCatalog);
  FTemporaryTables = std::make_unique<TKVRTemporaryTables>(OwnerConfig, OwnerCatalog);
  FBatchTables = std::make_unique<TKVRReferencedTables>(OwnerConfig, OwnerCatalog);
  FTransactionTables = std::make_unique<TKVRReferencedTables>(OwnerConfig, OwnerCatalog);
  FViews = std::make_unique<TKVRViews>(OwnerConfig, OwnerCatalog);
  FTemporaryViews = std::make_unique<TKVRTemporaryViews>(OwnerConfig, OwnerCatalog);
  FRoutines = std::make_unique<TKVRRoutines>(OwnerConfig, OwnerCatalog);
  FProcedures = std::make_unique<TKVRProcedures>(OwnerConfig, OwnerCatalog);
  FFunctions = std::make_unique<TKVRFunctions>(OwnerConfig, OwnerCatalog);
  // Has to wait until all ten lists exist, as OwnedLists returns plain pointers and one not yet
  // made would be null here.
  for (TKVRConfigObjects* List : OwnedLists()) List->SetParent(this);
  // Temporary tables and the working copies of tables under maintenance are never stored.
  FTemporaryTables->SetTemporary(true);
  FTemporaryViews->SetTemporary(true);
  FSchemaObjects = std::make_unique<TKVRSchemaObjects>(OwnerConfig, this);
  FSchemaDifference = std::make_unique<TKVRSchemaDifference>(OwnerConfig);
}

// reset() sets the pointer to null before it deletes the list. A RefreshVirtualTables,
// RefreshRoutines or ResetReferences that arrives during the teardown therefore meets its null
// test instead of a half-destroyed list.
TKVRSchema::~TKVRSchema() {
  FSchemaDifference.reset();
  FSchemaObjects.reset();
  FFunctions.reset();
  FProcedures.reset();
  FRoutines.reset();
  FTemporaryViews.reset();
  FViews.reset();
  FTransactionTables.reset();
  FBatchTables.reset();
  FTemporaryTables.reset();
  FTables.reset();
  FVirtualTables.reset();
}

// Save and Load both walk this order, so changing it makes existing records unreadable. Assign and
// Compare pair two schemas' lists by index and rely on it too.
std::array<TKVRConfigObjects*, 4> TKVRSchema::StoredLists() const {
  return {FTables.get(), FViews.get(), FProcedures.get(), FFunctions.get()};
}

std::array<TKVRConfigObjects*, 10> TKVRSchema::OwnedLists() const {
  return {FVirtualTables.get(), FTables.get(),         FTemporaryTables.get(), FBatchTables.get(),
          FTransactionTables.get(), FViews.get(),       FTemporaryViews.get(),  FRoutines.get(),
          FProcedures.get(),    FFunctions.get()};
}

// Counts the combined list as of its last refresh. With the limit of 4096, a count of 4094 passes
// (4095 is below it) and 4095 raises the error.
void TKVRSchema::CheckVirtualTableRoom() {
  if (FVirtualTables->Count() + 1 >= KVRMaxVirtualTables) FVirtualTables->MaxCountError();
}

void TKVRSchema::RefreshVirtualTables() {
  // Lists not yet made (while the schema is built) have nothing to add.
  if (!FVirtualTables || !FTables || !FViews) return;
  FVirtualTables->Clear();
  for (TKVRConfigObjects* List : {AsList(FTables), AsList(FViews)})
    for (int32_t I = 0; I < List->Count(); ++I) FVirtualTables->Add(List->Objects(I));
  // Tested after filling, so the combined list is already complete when the error is raised.
  if (FVirtualTables->Count() >= KVRMaxVirtualTables) FVirtualTables->MaxCountError();
}

// Functions come before procedures here, the reverse of their stored order.
void TKVRSchema::RefreshRoutines() {
  if (!FRoutines || !FProcedures || !FFunctions) return;
  FRoutines->Clear();
  for (TKVRConfigObjects* List : {AsList(FFunctions), AsList(FProcedures)})
    for (int32_t I = 0; I < List->Count(); ++I) FRoutines->Add(List->Objects(I));
}

// The schema is locked before its tables and unlocked after them, so the table locks lie inside
// the schema's. The transaction tables should stay the same between Lock and Unlock: one added in
// between would be unlocked without having been locked.
void TKVRSchema::Lock(TKVRLockType LockType) {
  TKVRPrivilegedCatalogObject::Lock(LockType);
  if (LockType != ltWrite && LockType != ltTransaction) return;
  for (int32_t I = 0; I < FTransactionTables->Count(); ++I) FTransactionTables->GetTable(I)->Lock(LockType);
}

void TKVRSchema::Unlock(TKVRLockType LockType) {
  if (LockType == ltWrite || LockType == ltTransaction)
    for (int32_t I = 0; I < FTransactionTables->Count(); ++I) FTransactionTables->GetTable(I)->Unlock(LockType);
  TKVRPrivilegedCatalogObject::Unlock(LockType);
}

// Counts up the tables listed at this moment; DecTransactionLockCount walks the list again, so the
// counters balance only if its members are unchanged.
void TKVRSchema::IncTransactionLockCount() {
  TKVRPrivilegedCatalogObject::IncTransactionLockCount();
  for (int32_t I = 0; I < FTransactionTables->Count(); ++I) FTransactionTables->GetTable(I)->IncTransactionLockCount();
}

void TKVRSchema::DecTransactionLockCount() {
  for (int32_t I = 0; I < FTransactionTables->Count(); ++I) FTransactionTables->GetTable(I)->DecTransactionLockCount();
  TKVRPrivilegedCatalogObject::DecTransactionLockCount();
}

void TKVRSchema::StartTransaction() {
  TKVRPrivilegedCatalogObject::StartTransaction();
  for (int32_t I = 0; I < FTransactionTables->Count(); ++I) FTransactionTables->GetTable(I)->StartTransaction();
}

// Ends in the reverse of StartTransaction: the tables finish while the schema's own transaction is
// still open.
void TKVRSchema::EndTransaction() {
  for (int32_t I = 0; I < FTransactionTables->Count(); ++I) FTransactionTables->GetTable(I)->EndTransaction();
  TKVRPrivilegedCatalogObject::EndTransaction();
}

void TKVRSchema::SetSystemObject(bool Value) {
  TKVRPrivilegedCatalogObject::SetSystemObject(Value);
  for (TKVRConfigObjects* List : StoredLists()) List->SetSystemObject(Value);
}

// The working lists are left out on purpose of order: TemporaryTables and TemporaryViews keep the
// flag the constructor gave them, even when Value is false.
void TKVRSchema::SetTemporary(bool Value) {
  TKVRPrivilegedCatalogObject::SetTemporary(Value);
  for (TKVRConfigObjects* List : StoredLists()) List->SetTemporary(Value);
}

void TKVRSchema::SetTemporaryForSession(bool Value) {
  TKVRPrivilegedCatalogObject::SetTemporaryForSession(Value);
  for (TKVRConfigObjects* List : StoredLists()) List->SetTemporaryForSession(Value);
}

void TKVRSchema::ResetReferences() {
  TKVRPrivilegedCatalogObject::ResetReferences();
  // Clearing also drops the built state, so the next Build collects the objects afresh. The
  // pointer is null before the constructor makes the list and once the destructor has freed it.
  if (FSchemaObjects) FSchemaObjects->Clear();
}

int64_t TKVRSchema::GetMemorySize() const {
  int64_t Size = TKVRPrivilegedCatalogObject::GetMemorySize();
  for (TKVRConfigObjects* List : OwnedLists()) Size += List->MemorySize();
  return Size;
}

int32_t TKVRSchema::GetMemoryCount() const {
  int32_t Count = TKVRPrivilegedCatalogObject::GetMemoryCount();
  // Covers eight lists, unlike GetMemorySize, which adds up all ten: the batch and transaction
  // lists contribute their size but no count.
  for (TKVRConfigObjects* List : OwnedLists())
    if (List != FBatchTables.get() && List != FTransactionTables.get()) Count += List->MemoryCount();
  return Count;
}

void TKVRSchema::Reset() {
  TKVRPrivilegedCatalogObject::Reset();
  // Functions are reset before procedures, so StoredLists, with the opposite order, is not a
  // drop-in replacement.
  for (TKVRConfigObjects* List : {AsList(FTables), AsList(FViews), AsList(FFunctions), AsList(FProcedures)})
    List->Reset();
}

void TKVRSchema::Assign(const TKVRConfigObject& FromObject, bool CopyReferences) {
  TKVRPrivilegedCatalogObject::Assign(FromObject, CopyReferences);
  const auto* From = dynamic_cast<const TKVRSchema*>(&FromObject);
  // If FromObject is not a schema, only the base class part has been copied and the lists stay as
  // they are.
  if (!From) return;
  const std::array<TKVRConfigObjects*, 4> Mine = StoredLists();
  const std::array<TKVRConfigObjects*, 4> Theirs = From->StoredLists();
  for (size_t I = 0; I < Mine.size(); ++I) Mine[I]->Assign(*Theirs[I], CopyReferences);
}

bool TKVRSchema::Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const {
  const auto* Other = dynamic_cast<const TKVRSchema*>(&ObjectToCompare);
  // The base comparison comes first, so the lists are walked only when the schemas' own properties
  // agree; the loop below stops at the first list that differs.
  if (!Other || !TKVRPrivilegedCatalogObject::Compare(ObjectToCompare, CompareID)) return false;
  const std::array<TKVRConfigObjects*, 4> Mine = StoredLists();
  const std::array<TKVRConfigObjects*, 4> Theirs = Other->StoredLists();
  for (size_t I = 0; I < Mine.size(); ++I)
    if (!Mine[I]->Compare(*Theirs[I], CompareID)) return false;
  return true;
}

void TKVRSchema::Save(TKVRMemoryStream& Stream, bool CRCOnly) {
  TKVRPrivilegedCatalogObject::Save(Stream, CRCOnly);
  for (TKVRConfigObjects* List : StoredLists()) List->Save(Stream, CRCOnly);
}

// Reads in exactly the order Save writes: the base record, then the four lists. There are no
// markers between them at this level, so both methods must change together.
void TKVRSchema::Load(TKVRMemoryStream& Stream) {
  TKVRPrivilegedCatalogObject::Load(Stream);
  for (TKVRConfigObjects* List : StoredLists()) List->Load(Stream);
  // Loading frees the tables the record no longer holds; the reference lists must not keep them.
  // Their entries are compared as addresses only, never followed.
  std::set<const TKVRConfigObject*> Held;
  // Collected only after every list is loaded, when FTables has its final content.
  for (int32_t I = 0; I < FTables->Count(); ++I) Held.insert(FTables->Objects(I));
  // Runs from the end because Delete moves later entries down; going forward, the entry after a
  // deleted one would be skipped.
  for (TKVRReferencedTables* List : {FBatchTables.get(), FTransactionTables.get()})
    for (int32_t I = List->Count() - 1; I >= 0; --I)
      if (!Held.contains(List->Objects(I))) List->Delete(I);
}

void TKVRSchema::Validate() {
  TKVRPrivilegedCatalogObject::Validate();
  for (TKVRConfigObjects* List : StoredLists()) List->Validate();
}

void TKVRSchema::Decompile() {
  TKVRPrivilegedCatalogObject::Decompile();
  for (TKVRConfigObjects* List : StoredLists()) List->Decompile();
}

// ---- TKVRSchemas ----

const TKVRInfoTable& TKVRSchemas::TableDefinition() { return SchemaTable; }

// Makes a schema with no owner; CreateOwnedObject is the way to give it one from the start.
TKVRConfigObject* TKVRSchemas::CreateObject() { return new TKVRSchema(Config(), nullptr, Catalog()); }

TKVRPrivilegedConfigObject* TKVRSchemas::CreateOwnedObject(TKVRUser* OwnerUser) {
  return new TKVRSchema(Config(), OwnerUser, Catalog());
}

}  // namespace kvr
