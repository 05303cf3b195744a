/*
 * Keeps a schema's lists of tables: it checks names, asks for room before a base table enters,
 * sorts reference lists and describes the information tables. A new or changed name is compared
 * with the list's own items and then, through the parent schema, with the schema's other lists of
 * tables and views. A change to the base tables makes the schema rebuild its combined list.
 * Reference lists do not own their items, so they skip the room check and can be emptied and
 * refilled while being sorted.
 */
#include "engine/catalog/kvrtablelists.h"

#include <algorithm>
#include <array>
#include <vector>

#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrtable.h"
#include "engine/values/kvrtype.h"

namespace kvr {

namespace {

constexpr std::array<std::u16string_view, 1> NameIndex = {u"Name"};

// The leading columns both table lists share, and the three buffer budgets.
constexpr std::array<TKVRInfoColumn, 9> TableHeadColumns = {
    InfoVarChar(u"Name", 80, true),      InfoClob(u"Description", false),  InfoClob(u"Attributes", false),
    InfoTyped(u"Version", dtDecimal, 2), InfoTyped(u"ReadOnly", dtBoolean), InfoTyped(u"Encrypted", dtBoolean),
    InfoTyped(u"RowSize", dtInteger),    InfoTyped(u"IndexPageSize", dtInteger),
    InfoTyped(u"BlobBlockSize", dtInteger)};
// Kept apart from the leading columns because "Tables" puts two publish columns between the two
// groups, while "TemporaryTables" joins them directly.
constexpr std::array<TKVRInfoColumn, 3> BufferColumns = {InfoTyped(u"MaxRowBufferSize", dtInteger),
                                                         InfoTyped(u"MaxIndexBufferSize", dtInteger),
                                                         InfoTyped(u"MaxBlobBufferSize", dtInteger)};

// Joins arrays at compile time. The sizes are part of the argument types, so the result's length
// is their sum, and the fold copies the parts from left to right, which makes the argument order
// the column order.
template <size_t... N>
constexpr auto JoinColumns(const std::array<TKVRInfoColumn, N>&... Parts) {
  // The braces matter: a constant expression may not leave the array uninitialised before C++20.
  std::array<TKVRInfoColumn, (N + ...)> Result{};
  size_t At = 0;
  ((std::copy(Parts.begin(), Parts.end(), Result.begin() + At), At += N), ...);
  return Result;
}

// 9 leading + 2 publish + 3 buffer + 9 further columns give 23.
constexpr auto TablesColumns = JoinColumns(
    TableHeadColumns,
    std::array{InfoTyped(u"PublishBlockSize", dtInteger), InfoTyped(u"PublishCompression", dtInteger)},
    BufferColumns,
    std::array{InfoTyped(u"MaxPublishBufferSize", dtInteger), InfoTyped(u"Published", dtBoolean),
               InfoTyped(u"PublishedOn", dtTimeStamp), InfoVarChar(u"PublishID", 60, true),
               InfoVarChar(u"PublishType", 15, true), InfoTyped(u"DefaultsEnabled", dtBoolean),
               InfoTyped(u"GeneratedEnabled", dtBoolean), InfoClob(u"CreateSQL", true), InfoClob(u"DropSQL", true)});
constexpr TKVRInfoTable TablesTable = {u"Tables", TablesColumns, NameIndex};

// 9 + 3 = 12 columns, with none about publishing.
constexpr auto TemporaryTablesColumns = JoinColumns(TableHeadColumns, BufferColumns);
constexpr TKVRInfoTable TemporaryTablesTable = {u"TemporaryTables", TemporaryTablesColumns, NameIndex};

// Sort callbacks return 32 bits. Reducing a 64-bit difference to its sign keeps the order right
// where plain narrowing would not: 4294967296 would be cut to 0 and look equal.
int32_t Sign(int64_t Value) { return Value < 0 ? -1 : Value > 0 ? 1 : 0; }

// A table under maintenance has a working copy in the temporary tables under its own name.
bool IsWorkingCopy(const TKVRConfigObject* Object) {
  // The cast gives nullptr for a null object or one that is no table or view, and both count as no
  // working copy.
  const auto* Table = dynamic_cast<const TKVRVirtualTable*>(Object);
  return Table && Table->Maintenance();
}

}  // namespace

TKVRCatalogSchema* SchemaOf(const TKVRConfigObjects& List) { return dynamic_cast<TKVRCatalogSchema*>(List.Parent()); }

// With Except null every item counts, so an object that is already in one of the lists would clash
// with itself.
void CheckSchemaNameUnique(const TKVRConfigObjects& List, std::u16string_view Name, const TKVRConfigObject* Except) {
  auto CheckList = [Name, Except](const TKVRConfigObjects& Other) {
    for (int32_t I = 0; I < Other.Count(); ++I) {
      TKVRConfigObject* Item = Other.Objects(I);
      if (Item && Item != Except && SameTextNoLocale(Item->Name(), Name)) Other.ObjectExistsError(Item);
    }
  };
  // The own list is checked even without a schema; the loop below then leaves it out so that it
  // isn't scanned twice.
  CheckList(List);
  TKVRCatalogSchema* Schema = SchemaOf(List);
  if (!Schema) return;
  for (const TKVRConfigObjects* Other :
       {static_cast<TKVRConfigObjects*>(&Schema->SchemaTables()), &Schema->SchemaTemporaryTables(),
        static_cast<TKVRConfigObjects*>(&Schema->SchemaViews()), &Schema->SchemaTemporaryViews()})
    if (Other != &List) CheckList(*Other);
}

// ---- TKVRVirtualTables ----

TKVRVirtualTables::TKVRVirtualTables(TKVRConfig* OwnerConfig, TKVRCatalog* OwnerCatalog)
    : TKVRPrivilegedCatalogObjects(OwnerConfig, OwnerCatalog, false) {}

// The cast is unchecked: only tables and views may be put into this list.
TKVRVirtualTable* TKVRVirtualTables::GetVirtualTable(int32_t Index) const {
  return static_cast<TKVRVirtualTable*>(Objects(Index));
}

void TKVRVirtualTables::SortByLockSlot() {
  Sort([](TKVRConfigObject* A, TKVRConfigObject* B) {
    return Sign(int64_t{static_cast<TKVRVirtualTable*>(A)->LockSlot()} - static_cast<TKVRVirtualTable*>(B)->LockSlot());
  });
}

TKVRVirtualTable* TKVRReferencedVirtualTables::GetVirtualTable(int32_t Index) const {
  return static_cast<TKVRVirtualTable*>(Objects(Index));
}

// ---- TKVRBaseTables ----

TKVRBaseTables::TKVRBaseTables(TKVRConfig* OwnerConfig, TKVRCatalog* OwnerCatalog, bool OwnsObjects)
    : TKVRPrivilegedCatalogObjects(OwnerConfig, OwnerCatalog, OwnsObjects) {}

TKVRBaseTable* TKVRBaseTables::GetTable(int32_t Index) const { return static_cast<TKVRBaseTable*>(Objects(Index)); }

void TKVRBaseTables::ResetPublishIDs() {
  for (int32_t I = 0; I < Count(); ++I) GetTable(I)->ResetPublishID();
}

const TKVRInfoTable& TKVRBaseTables::TableDefinition() { return TablesTable; }

// Makes a table without an owner; CreateOwnedObject is the variant that passes a user.
TKVRConfigObject* TKVRBaseTables::CreateObject() { return new TKVRBaseTable(Config(), nullptr, Catalog()); }

TKVRPrivilegedConfigObject* TKVRBaseTables::CreateOwnedObject(TKVRUser* OwnerUser) {
  return new TKVRBaseTable(Config(), OwnerUser, Catalog());
}

// Must run before NewObject enters the list, as no item is exempt from the comparison.
void TKVRBaseTables::CheckUnique(TKVRConfigObject* NewObject) { CheckSchemaNameUnique(*this, NewObject->Name(), nullptr); }

// The name's form is validated for reference lists too, but only an owning list looks for clashes.
// Passing the object itself as the exception lets "orders" become "Orders".
void TKVRBaseTables::CheckRename(TKVRConfigObject* ObjectToRename, std::u16string_view NewName) {
  ValidateName(NewName);
  if (OwnsObjects()) CheckSchemaNameUnique(*this, NewName, ObjectToRename);
}

void TKVRBaseTables::Add(TKVRConfigObject* NewObject) {
  // Refused before it enters the list: a table that entered and then raised would stay in the
  // catalog although its CREATE failed.
  if (OwnsObjects())
    if (TKVRCatalogSchema* Schema = SchemaOf(*this)) Schema->CheckVirtualTableRoom();
  TKVRPrivilegedCatalogObjects::Add(NewObject);
}

// The second way into the list, so it needs the same check before the item enters as Add does.
void TKVRBaseTables::Insert(int32_t InsertPos, TKVRConfigObject* NewObject) {
  if (OwnsObjects())
    if (TKVRCatalogSchema* Schema = SchemaOf(*this)) Schema->CheckVirtualTableRoom();
  TKVRPrivilegedCatalogObjects::Insert(InsertPos, NewObject);
}

// Reference lists override this with an empty body, so refilling one never triggers the schema's
// rebuild.
void TKVRBaseTables::Changed() {
  if (TKVRCatalogSchema* Schema = SchemaOf(*this)) Schema->RefreshVirtualTables();
}

// ---- TKVRTemporaryTables ----

TKVRTemporaryTables::TKVRTemporaryTables(TKVRConfig* OwnerConfig, TKVRCatalog* OwnerCatalog)
    : TKVRPrivilegedCatalogObjects(OwnerConfig, OwnerCatalog) {}

TKVRBaseTable* TKVRTemporaryTables::GetTable(int32_t Index) const {
  return static_cast<TKVRBaseTable*>(Objects(Index));
}

const TKVRInfoTable& TKVRTemporaryTables::TableDefinition() { return TemporaryTablesTable; }

TKVRConfigObject* TKVRTemporaryTables::CreateObject() { return new TKVRBaseTable(Config(), nullptr, Catalog()); }

TKVRPrivilegedConfigObject* TKVRTemporaryTables::CreateOwnedObject(TKVRUser* OwnerUser) {
  return new TKVRBaseTable(Config(), OwnerUser, Catalog());
}

// A working copy bears the name of a table the schema already has, so the check would refuse it.
void TKVRTemporaryTables::CheckUnique(TKVRConfigObject* NewObject) {
  if (IsWorkingCopy(NewObject)) return;
  CheckSchemaNameUnique(*this, NewObject->Name(), nullptr);
}

void TKVRTemporaryTables::CheckRename(TKVRConfigObject* ObjectToRename, std::u16string_view NewName) {
  ValidateName(NewName);
  if (!IsWorkingCopy(ObjectToRename)) CheckSchemaNameUnique(*this, NewName, ObjectToRename);
}

// ---- TKVRReferencedTables ----

TKVRReferencedTables::TKVRReferencedTables(TKVRConfig* OwnerConfig, TKVRCatalog* OwnerCatalog)
    : TKVRBaseTables(OwnerConfig, OwnerCatalog, false) {}

void TKVRReferencedTables::SortByLockSlot() {
  Sort([](TKVRConfigObject* A, TKVRConfigObject* B) {
    return Sign(int64_t{static_cast<TKVRBaseTable*>(A)->LockSlot()} - static_cast<TKVRBaseTable*>(B)->LockSlot());
  });
}

// Brings equal IDs next to each other, which RemoveDuplicates relies on.
void TKVRReferencedTables::SortByID() { Sort(CompareConfigObjectIDs); }

void TKVRReferencedTables::SortByTimeStamp() {
  auto Compare = [](TKVRBaseTable* A, TKVRBaseTable* B) {
    if (A->BatchTimeStamp() != B->BatchTimeStamp()) return A->BatchTimeStamp() < B->BatchTimeStamp() ? -1 : 1;
    // Asked before the dependencies, so a table whose foreign key refers to itself is not placed
    // after itself.
    if (A == B) return 0;
    // For two tables that depend upon each other this answer wins whichever is passed first, so
    // Compare(A, B) and Compare(B, A) both give 1.
    if (A->DependsUponTable(B)) return 1;
    if (B->DependsUponTable(A)) return -1;
    return 0;
  };
  // Tables that depend upon each other make the order inconsistent, which a quicksort can run past
  // the list's ends on; an insertion sort moves an item only past larger ones and always ends. The
  // batch merge re-sorts a list that is sorted but for its first item, which this does in one pass.
  std::vector<TKVRBaseTable*> Items;
  Items.reserve(static_cast<size_t>(Count()));
  for (int32_t I = 0; I < Count(); ++I) Items.push_back(GetTable(I));
  for (size_t I = 1; I < Items.size(); ++I) {
    TKVRBaseTable* Moving = Items[I];
    size_t J = I;
    // Strictly greater, so equal items keep their order. Time stamps 8, 3, 5, 9 become 3, 8, 5, 9,
    // then 3, 5, 8, 9, and the last step moves nothing.
    while (J > 0 && Compare(Items[J - 1], Moving) > 0) {
      Items[J] = Items[J - 1];
      --J;
    }
    Items[J] = Moving;
  }
  // Drops references only; Items still holds the pointers that are added back.
  Clear();
  for (TKVRBaseTable* Table : Items) Add(Table);
}

void TKVRReferencedTables::RemoveDuplicates() {
  // Runs from the end so that a deletion shifts only items already compared. IDs 4, 4, 4, 7 lose
  // the items at 2 and 1 and leave 4, 7; a list of one item or none is untouched.
  for (int32_t I = Count() - 1; I >= 1; --I)
    if (Objects(I)->ID() == Objects(I - 1)->ID()) Delete(I);
}

const TKVRInfoTable& TKVRTablePrivileges::TableDefinition() { return PrivilegesInfoTable(u"TablePrivileges"); }

}  // namespace kvr
