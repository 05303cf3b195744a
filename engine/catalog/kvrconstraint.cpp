/*
 * Implements primary key, foreign key, unique and check constraints together with the small
 * objects they are made of. Tables, columns, indexes and other constraints are held as IDs and
 * looked up through the owning table when needed, so a constraint must sit in a table's list
 * before its lookups work. The constraint type decides which parts exist, and assigning or loading
 * sets the type first and then fills the parts. A foreign key names its target key, while that key
 * keeps links back to it. The columns and functions of a check are collected during compilation,
 * so the dependency code compiles first.
 */
#include "engine/catalog/kvrconstraint.h"

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrcatalog.h"
#include "engine/catalog/kvrroutine.h"
#include "engine/catalog/kvrindex.h"
#include "engine/catalog/kvrtable.h"
#include "engine/values/kvrtype.h"
#include "engine/sql/kvrsqlbuild.h"

namespace kvr {

namespace {

constexpr std::u16string_view CRLF = u"\r\n";


// The working copy of a table being maintained: the maintenance table of its ID among the schema's
// temporary tables; nullptr when there is none.
TKVRBaseTable* WorkingCopy(TKVRCatalogSchema& Schema, int32_t TableID) {
  TKVRConfigObjects& Temporary = Schema.SchemaTemporaryTables();
  for (int32_t I = 0; I < Temporary.Count(); ++I) {
    auto* Copy = dynamic_cast<TKVRBaseTable*>(Temporary.Objects(I));
    // The ID alone is not enough: a temporary table counts only when it is itself a maintenance
    // table. Entries that are not base tables fail the cast and are passed over.
    if (Copy && Copy->Maintenance() && Copy->ID() == TableID) return Copy;
  }
  return nullptr;
}

// The table of that ID: the table itself or one beside it (the working copy of one being maintained);
// from a working copy, which lives among the temporary tables, the stored tables too. Error 401 when
// there is none.
TKVRBaseTable* FindTable(TKVRBaseTable* Table, int32_t TableID) {
  // The table itself wins before any other lookup, so a foreign key to its own table resolves to
  // the very instance that holds it, also inside a working copy.
  if (Table && Table->ID() == TableID) return Table;
  TKVRBaseTable* Found = Table ? Table->SiblingTable(TableID) : nullptr;
  // Schema stays nullptr without a table or catalog, or when the default schema is of another
  // class; the two steps that need it are then skipped.
  TKVRCatalogSchema* Schema = Table && Table->Catalog() ? dynamic_cast<TKVRCatalogSchema*>(Table->Catalog()->DefaultSchema()) : nullptr;
  if (!Found && Schema && Table->Maintenance())
    Found = dynamic_cast<TKVRBaseTable*>(Schema->SchemaTables().FindByID(TableID, false));
  // A stored table under maintenance is swapped for its working copy when one exists, so callers
  // see the columns and constraints being built. Without a copy the stored table is returned.
  if (Found && Found->Maintaining() && Schema)
    if (TKVRBaseTable* Copy = WorkingCopy(*Schema, TableID)) return Copy;
  if (Found) return Found;
  throw EKVRException(KVR_ERROR_DOES_NOT_EXIST, FormatString(SKVRErrorDoesNotExist, u"table", TableID));
}

// Does not return nullptr: a missing table and an unknown ID both end in an exception, so callers
// use the result without a check.
TKVRCatalogColumn* FindColumn(TKVRBaseTable* Table, int32_t ColumnID) {
  if (!Table) throw EKVRException(KVR_ERROR_DOES_NOT_EXIST, FormatString(SKVRErrorDoesNotExist, u"column", ColumnID));
  return static_cast<TKVRCatalogColumn*>(Table->Columns().FindByID(ColumnID, true));
}

// The column's name, or empty when the column cannot be found.
std::u16string ColumnNameOf(TKVRBaseTable* Table, int32_t ColumnID) {
  // The quiet counterpart of FindColumn, used by the GetName methods, which also run while an
  // error message is being built and must not raise one of their own.
  if (!Table) return {};
  TKVRConfigObject* Column = Table->Columns().FindByID(ColumnID, false);
  return Column ? Column->Name() : std::u16string();
}

// Lists of parts compared item by item in order.
bool SameLists(const TKVRConfigObjects* A, const TKVRConfigObjects* B, bool CompareID) {
  // Two absent lists are equal, an absent and a present one are not. Constraints of different
  // types have different lists, so nullptr is a normal argument here.
  if (!A || !B) return A == B;
  return A->Compare(*B, CompareID);
}

// Key or target columns of two lists name the same columns in the same order.
template <class L, class F>
bool SameColumnIDs(const L* A, const L* B, F ColumnID) {
  if (!A || !B) return A == B;
  // Equal counts are needed before the loop, which indexes B with A's positions. Order matters as
  // well: keys on columns (1, 2) and (2, 1) differ.
  if (A->Count() != B->Count()) return false;
  for (int32_t I = 0; I < A->Count(); ++I)
    if (ColumnID(A->Objects(I)) != ColumnID(B->Objects(I))) return false;
  return true;
}

// This and the next function are the accessors handed to SameColumnIDs. The casts are unchecked,
// so each must be paired with the list type that holds its items.
int32_t KeyColumnID(TKVRConfigObject* Item) { return static_cast<TKVRConstraintColumn*>(Item)->ColumnID(); }
int32_t TargetColumnIDOf(TKVRConfigObject* Item) { return static_cast<TKVRTargetTableColumn*>(Item)->TargetColumnID(); }

}  // namespace

// The words of the SQL clause in mixed case; BuildDefinitionSQL upper-cases them, so ctPrimaryKey
// ends up as PRIMARY KEY. An unknown type gives an empty string, not an error.
std::u16string GetCreateConstraintTypeName(int32_t ConstraintType) {
  switch (ConstraintType) {
    case ctPrimaryKey: return u"Primary Key";
    case ctForeignKey: return u"Foreign Key";
    case ctUniqueKey: return u"Unique";
    case ctCheck: return u"Check";
    default: return {};
  }
}

// A noun phrase rather than an SQL clause: ctUniqueKey gives "unique constraint" here but "Unique"
// in GetCreateConstraintTypeName. An unknown type gives an empty string.
std::u16string ConstraintTypeName(int32_t ConstraintType) {
  switch (ConstraintType) {
    case ctPrimaryKey: return u"primary key constraint";
    case ctForeignKey: return u"foreign key constraint";
    case ctUniqueKey: return u"unique constraint";
    case ctCheck: return u"check constraint";
    default: return {};
  }
}

// Names all five actions, although TKVRConstraint::Validate accepts only faNoAction and
// faRestrict. BuildDefinitionSQL upper-cases the result for the ON UPDATE and ON DELETE clauses.
std::u16string GetCreateActionName(int32_t Action) {
  switch (Action) {
    case faNoAction: return u"No Action";
    case faCascade: return u"Cascade";
    case faSetNull: return u"Set Null";
    case faSetDefault: return u"Set Default";
    case faRestrict: return u"Restrict";
    default: return {};
  }
}

// ---- Parts ----

TKVRConstraint* TKVRConstraintPart::Constraint() const {
  // Two steps up: the part's parent is its list, and the list's parent is the constraint, as set
  // by CreateParts. The result is nullptr for a part not yet in a list, so callers test it.
  return Parent() ? dynamic_cast<TKVRConstraint*>(Parent()->Parent()) : nullptr;
}

// Puts the part's type and name in the message. For key and target columns the name comes from a
// lookup that yields an empty string on failure, so reporting an error does not itself fail on a
// missing column.
void TKVRConstraintPart::MetadataError(std::u16string_view Detail, int32_t Line, int32_t Column) const {
  throw EKVRException(KVR_ERROR_METADATA,
                      FormatObjectMessage(SKVRErrorMetadata, SKVRErrorMetadataIn, {GetTypeName(), GetName()}, {Detail}),
                      Line, Column);
}

// Looks the column up on each call instead of keeping a pointer, and raises an error when the
// constraint has no table or the table has no such column.
TKVRCatalogColumn* TKVRConstraintColumn::Column() const {
  TKVRConstraint* Owner = Constraint();
  return FindColumn(Owner ? Owner->Table() : nullptr, FColumnID);
}

// Stores only the ID, with 0 standing for no column. Setting the same column again returns early
// so that the constraint is not marked modified for nothing.
void TKVRConstraintColumn::SetColumn(TKVRCatalogColumn* Value) {
  const int32_t NewID = Value ? Value->ID() : 0;
  if (FColumnID == NewID) return;
  FColumnID = NewID;
  SetModified(true);
}

// The name is read from the table's column and not stored, so a renamed column shows up here
// without any change to the constraint. It is empty when the column cannot be found.
std::u16string TKVRConstraintColumn::GetName() const {
  TKVRConstraint* Owner = Constraint();
  return ColumnNameOf(Owner ? Owner->Table() : nullptr, FColumnID);
}

// Records the constraint, not this part, as the dependent object. The type test comes with the ID
// test because objects of other kinds may bear the same number.
void TKVRConstraintColumn::UpdateDependency(TKVRConfigObject* Source) {
  if (dynamic_cast<TKVRCatalogColumn*>(Source) && Source->ID() == FColumnID)
    if (TKVRConstraint* Owner = Constraint()) Source->Dependencies().Add(Owner);
}

// Must run while Source still has its old ID, since that is what the stored one is matched
// against. The part is not marked modified.
void TKVRConstraintColumn::ChangeDependencyID(TKVRConfigObject* Source, int32_t NewID) {
  if (dynamic_cast<TKVRCatalogColumn*>(Source) && Source->ID() == FColumnID) FColumnID = NewID;
}

void TKVRConstraintColumn::Assign(const TKVRConfigObject& FromObject, bool CopyReferences) {
  TKVRConstraintPart::Assign(FromObject, CopyReferences);
  if (const auto* From = dynamic_cast<const TKVRConstraintColumn*>(&FromObject)) FColumnID = From->FColumnID;
}

// With CompareID the stored IDs must match. Otherwise each side resolves its name through its own
// table, so constraints of two catalogs can be equal although their column IDs differ.
bool TKVRConstraintColumn::Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const {
  const auto* Other = dynamic_cast<const TKVRConstraintColumn*>(&ObjectToCompare);
  if (!Other) return false;
  return CompareID ? FColumnID == Other->FColumnID : SameTextNoLocale(GetName(), Other->GetName());
}

// The base class's data comes first, then the column ID. Load reads in the same order, so a change
// to one must be made in the other.
void TKVRConstraintColumn::Save(TKVRMemoryStream& Stream, bool CRCOnly) {
  TKVRConstraintPart::Save(Stream, CRCOnly);
  Stream.WriteInteger(FColumnID);
}

void TKVRConstraintColumn::Load(TKVRMemoryStream& Stream) {
  TKVRConstraintPart::Load(Stream);
  FColumnID = Stream.ReadInteger();
}

void TKVRConstraintColumn::Validate() {
  TKVRConstraintPart::Validate();
  // Column() raises an error for an ID the table lacks, so this line also checks that the column
  // exists before its type is looked at.
  if (Column()->DataType() == dtLargeObject) BlobColumnError();
}

// The three flags are ignored: a part is just its quoted name, and the constraint places the
// joined names between parentheses.
std::u16string TKVRConstraintColumn::GetCreateSQL(bool, bool, bool) { return QuoteIdentifier(GetName()); }

void TKVRConstraintColumn::BlobColumnError() const {
  TKVRConstraintPart::MetadataError(FormatString(u"The BLOB column %s cannot be used in a constraint", GetName()), 0, 0);
}

// Goes through TargetTable(), so a missing target table raises an error about the table before the
// column is looked for.
TKVRCatalogColumn* TKVRTargetTableColumn::TargetColumn() const {
  TKVRConstraint* Owner = Constraint();
  return FindColumn(Owner ? Owner->TargetTable() : nullptr, FTargetColumnID);
}

// As with key columns, 0 stands for no column and an unchanged value leaves the modified flag
// alone.
void TKVRTargetTableColumn::SetTargetColumn(TKVRCatalogColumn* Value) {
  const int32_t NewID = Value ? Value->ID() : 0;
  if (FTargetColumnID == NewID) return;
  FTargetColumnID = NewID;
  SetModified(true);
}

std::u16string TKVRTargetTableColumn::GetName() const {
  TKVRConstraint* Owner = Constraint();
  if (!Owner) return {};
  // Uses SiblingTable instead of TargetTable() because the latter raises an error when the table
  // is missing, and a name lookup should give an empty string then.
  TKVRBaseTable* Target = Owner->Table() ? Owner->Table()->SiblingTable(Owner->TargetTableID()) : nullptr;
  // Covers a foreign key that refers to its own table when SiblingTable returned nothing for that
  // ID.
  if (!Target && Owner->Table() && Owner->Table()->ID() == Owner->TargetTableID()) Target = Owner->Table();
  return ColumnNameOf(Target, FTargetColumnID);
}

void TKVRTargetTableColumn::UpdateDependency(TKVRConfigObject* Source) {
  if (dynamic_cast<TKVRCatalogColumn*>(Source) && Source->ID() == FTargetColumnID)
    if (TKVRConstraint* Owner = Constraint()) Source->Dependencies().Add(Owner);
}

void TKVRTargetTableColumn::ChangeDependencyID(TKVRConfigObject* Source, int32_t NewID) {
  if (dynamic_cast<TKVRCatalogColumn*>(Source) && Source->ID() == FTargetColumnID) FTargetColumnID = NewID;
}

void TKVRTargetTableColumn::Assign(const TKVRConfigObject& FromObject, bool CopyReferences) {
  TKVRConstraintPart::Assign(FromObject, CopyReferences);
  if (const auto* From = dynamic_cast<const TKVRTargetTableColumn*>(&FromObject))
    FTargetColumnID = From->FTargetColumnID;
}

// The name comparison resolves each side through its own constraint's target table, so the
// numbering of the two catalogs does not matter.
bool TKVRTargetTableColumn::Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const {
  const auto* Other = dynamic_cast<const TKVRTargetTableColumn*>(&ObjectToCompare);
  if (!Other) return false;
  return CompareID ? FTargetColumnID == Other->FTargetColumnID : SameTextNoLocale(GetName(), Other->GetName());
}

// Must stay in step with Load: base data, then the target column ID.
void TKVRTargetTableColumn::Save(TKVRMemoryStream& Stream, bool CRCOnly) {
  TKVRConstraintPart::Save(Stream, CRCOnly);
  Stream.WriteInteger(FTargetColumnID);
}

void TKVRTargetTableColumn::Load(TKVRMemoryStream& Stream) {
  TKVRConstraintPart::Load(Stream);
  FTargetColumnID = Stream.ReadInteger();
}

std::u16string TKVRTargetTableColumn::GetCreateSQL(bool, bool, bool) { return QuoteIdentifier(GetName()); }

// Starts the search from the table that owns the key, which also finds a foreign key of the same
// table and prefers working copies; an error is raised when the table is gone.
TKVRBaseTable* TKVRSourceConstraint::SourceTable() const {
  TKVRConstraint* Owner = Constraint();
  return FindTable(Owner ? Owner->Table() : nullptr, FSourceTableID);
}

void TKVRSourceConstraint::SetSourceTable(TKVRBaseTable* Value) {
  const int32_t NewID = Value ? Value->ID() : 0;
  if (FSourceTableID == NewID) return;
  FSourceTableID = NewID;
  SetModified(true);
}

// Both steps can raise an error: SourceTable() for the table, FindByID for the foreign key in it.
// Validation therefore does its own lookups, which return nullptr instead.
TKVRConstraint* TKVRSourceConstraint::SourceTableConstraint() const {
  return static_cast<TKVRConstraint*>(SourceTable()->Constraints().FindByID(FSourceTableConstraintID, true));
}

void TKVRSourceConstraint::SetSourceTableConstraint(TKVRConstraint* Value) {
  const int32_t NewID = Value ? Value->ID() : 0;
  if (FSourceTableConstraintID == NewID) return;
  FSourceTableConstraintID = NewID;
  SetModified(true);
}

// Gives the table ID to a link made before its table had one. Only 0 is replaced; a link that
// already names a table keeps it and is not marked modified.
void TKVRSourceConstraint::FillSourceTableID(int32_t Value) {
  if (FSourceTableID != 0) return;
  FSourceTableID = Value;
  SetModified(true);
}

// The link depends on the foreign key's table, and again the key constraint is recorded as the
// dependent, not the link.
void TKVRSourceConstraint::UpdateDependency(TKVRConfigObject* Source) {
  if (dynamic_cast<TKVRBaseTable*>(Source) && Source->ID() == FSourceTableID)
    if (TKVRConstraint* Owner = Constraint()) Source->Dependencies().Add(Owner);
}

void TKVRSourceConstraint::ChangeDependencyID(TKVRConfigObject* Source, int32_t NewID) {
  if (dynamic_cast<TKVRBaseTable*>(Source) && Source->ID() == FSourceTableID) FSourceTableID = NewID;
}

void TKVRSourceConstraint::Assign(const TKVRConfigObject& FromObject, bool CopyReferences) {
  TKVRConstraintPart::Assign(FromObject, CopyReferences);
  if (const auto* From = dynamic_cast<const TKVRSourceConstraint*>(&FromObject)) {
    FSourceTableID = From->FSourceTableID;
    FSourceTableConstraintID = From->FSourceTableConstraintID;
  }
}

// Without CompareID the names come from SourceTable() and SourceTableConstraint(), so a link that
// cannot be resolved raises an error here instead of comparing as different.
bool TKVRSourceConstraint::Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const {
  const auto* Other = dynamic_cast<const TKVRSourceConstraint*>(&ObjectToCompare);
  if (!Other) return false;
  if (CompareID)
    return FSourceTableID == Other->FSourceTableID && FSourceTableConstraintID == Other->FSourceTableConstraintID;
  return SameTextNoLocale(SourceTable()->Name(), Other->SourceTable()->Name()) &&
         SameTextNoLocale(SourceTableConstraint()->Name(), Other->SourceTableConstraint()->Name());
}

// The table ID goes before the constraint ID, the order in which Load reads them back.
void TKVRSourceConstraint::Save(TKVRMemoryStream& Stream, bool CRCOnly) {
  TKVRConstraintPart::Save(Stream, CRCOnly);
  Stream.WriteInteger(FSourceTableID);
  Stream.WriteInteger(FSourceTableConstraintID);
}

void TKVRSourceConstraint::Load(TKVRMemoryStream& Stream) {
  TKVRConstraintPart::Load(Stream);
  FSourceTableID = Stream.ReadInteger();
  FSourceTableConstraintID = Stream.ReadInteger();
}

// Besides the checks of the base list, drops links whose foreign key no longer exists or no longer
// targets this key. After a load the list is left as it was read.
void TKVRSourceConstraints::Validate() {
  TKVRCatalogObjects::Validate();
  if (Loaded()) return;
  auto* Key = dynamic_cast<TKVRConstraint*>(Parent());
  // Runs from the end because Delete moves later items down. With items 0, 1, 2, removing 1 shifts
  // the former 2 to position 1, which has already been visited.
  for (int32_t I = Count() - 1; I >= 0; --I) {
    TKVRSourceConstraint* Link = GetSourceConstraint(I);
    // A link from a table still being created waits for its table's ID (filled in by the table's
    // validation); it is not stale.
    if (Link->SourceTableID() == 0) continue;
    TKVRBaseTable* Owner = Key ? Key->Table() : nullptr;
    TKVRBaseTable* Source = nullptr;
    // The owner is tested first for a foreign key within the same table. An unknown table leaves
    // Source as nullptr, which makes the link stale below instead of raising an error.
    if (Owner) Source = Owner->ID() == Link->SourceTableID() ? Owner : Owner->SiblingTable(Link->SourceTableID());
    auto* ForeignKey =
        Source ? static_cast<TKVRConstraint*>(Source->Constraints().FindByID(Link->SourceTableConstraintID(), false))
               : nullptr;
    // A link is kept only when the reference holds both ways: the foreign key is found in the
    // source table and its target constraint ID is this key's ID.
    if (ForeignKey && Key && ForeignKey->TargetTableConstraintID() == Key->ID()) continue;
    // A stale link is tidied away, not a change of the catalog.
    const bool WasModified = GetModified();
    // Delete only takes the link out of the list, so it has to be freed separately afterwards.
    Delete(I);
    delete Link;
    SetModified(WasModified);
  }
}

// The table and its two arrays are static, so the returned reference and what it refers to stay
// valid after the call.
const TKVRInfoTable& TKVRConstraintColumns::TableDefinition() {
  static constexpr TKVRInfoColumn Columns[] = {
      InfoVarChar(u"TableName", 80, true), InfoVarChar(u"ConstraintName", 80, true),
      InfoVarChar(u"ColumnName", 80, true), InfoTyped(u"OrdinalPos", dtInteger)};
  static constexpr std::u16string_view Indexes[] = {u"TableName", u"ConstraintName", u"ColumnName"};
  static constexpr TKVRInfoTable Table{u"ConstraintColumns", Columns, Indexes};
  return Table;
}

// ---- TKVRCheckExpr ----

TKVRCheckExpr::TKVRCheckExpr(TKVRConstraint& Owner) : TKVRCatalogExpr(&Owner), FOwner(Owner) {
  SetCatalog(Owner.Catalog());
}

// Clear must be called here and not left to the base destructor, where virtual calls no longer
// reach the overrides of this class.
TKVRCheckExpr::~TKVRCheckExpr() { Clear(); }

// Names the constraint, so that texts using this type name tell which check is meant.
std::u16string TKVRCheckExpr::TypeName() const { return FOwner.Name() + u" check constraint expression"; }

// A check belongs to one table, so whatever token is passed, the default is the table that owns
// the constraint. The name is empty while the constraint is not in a table.
std::u16string TKVRCheckExpr::GetDefaultTableName(const TKVRExprToken*) {
  TKVRBaseTable* Table = FOwner.Table();
  return Table ? Table->Name() : std::u16string();
}

TKVRConfigObject* TKVRCheckExpr::GetDefaultTable() const { return FOwner.Table(); }

// Collects a column of the owning table while the expression compiles. Columns named twice are
// added twice; AfterCompile reduces them to one entry.
void TKVRCheckExpr::ColumnFound(TKVRExprToken* Token) {
  TKVRBaseTable* Table = FOwner.Table();
  TKVRSelectedColumns* Target = FOwner.FReferencedCheckColumns.get();
  if (!Table || !Target || Token->SourceToken() != nullptr) return;
  // The token's position is used as an index into the table's columns, hence the range test before
  // GetColumn: with 3 columns only 0, 1 and 2 are taken.
  const int32_t Bound = Token->Position();
  if (Bound >= 0 && Bound < Table->Columns().Count()) Target->Add(Table->Columns().GetColumn(Bound));
}

// Adds the catalog function that the token calls. When CalledFunction returns nullptr there is
// nothing the constraint could depend on, and the token is ignored.
void TKVRCheckExpr::FunctionFound(TKVRExprToken* Token) {
  TKVRSelectedFunctions* Target = FOwner.FReferencedCheckFunctions.get();
  if (!Target) return;
  if (TKVRFunction* Found = CalledFunction(FOwner.Catalog(), *Token)) Target->Add(Found);
}

void TKVRCheckExpr::AfterCompile() {
  // The casts give both pointers one type, without which the braced list could not be deduced. For
  // a check such as A > 0 AND A < 10, ColumnFound added column A twice, and this step leaves it
  // once.
  for (TKVRSelectedConfigObjects* List : {static_cast<TKVRSelectedConfigObjects*>(FOwner.FReferencedCheckColumns.get()),
                                          static_cast<TKVRSelectedConfigObjects*>(FOwner.FReferencedCheckFunctions.get())})
    if (List) {
      List->SortByID();
      List->RemoveDuplicates();
    }
}

// Empties both lists, so that the next compilation starts afresh instead of adding to old
// references and the lists do not keep pointers from a tree that is gone.
void TKVRCheckExpr::AfterDecompile() {
  if (TKVRSelectedColumns* Columns = FOwner.FReferencedCheckColumns.get()) Columns->Clear();
  if (TKVRSelectedFunctions* Functions = FOwner.FReferencedCheckFunctions.get()) Functions->Clear();
}

// ---- TKVRConstraint ----

TKVRConstraint::TKVRConstraint(TKVRConfig* OwnerConfig, TKVRCatalog* OwnerCatalog)
    : TKVRCatalogObject(OwnerConfig, OwnerCatalog) {}

TKVRConstraint::~TKVRConstraint() {
  // The check expression reports to the reference list while it frees its tree.
  FCheckExpr.reset();
  FReferencedCheckFunctions.reset();
  FReferencedCheckColumns.reset();
  FTargetTableColumns.reset();
  FSourceConstraints.reset();
  FConstraintColumns.reset();
}

// The constraint's parent is the table's constraint list, whose parent is the table. The result is
// nullptr until the constraint is in such a list, and many methods here handle that case.
TKVRBaseTable* TKVRConstraint::Table() const {
  return Parent() ? dynamic_cast<TKVRBaseTable*>(Parent()->Parent()) : nullptr;
}

// Makes the parts the current type needs and leaves existing ones untouched, so calling it again
// does not lose columns or links. It does not remove parts of another type; FreeOtherParts does.
void TKVRConstraint::CreateParts() {
  TKVRConfig* OwnerConfig = Config();
  TKVRCatalog* OwnerCatalog = Catalog();
  // A new list takes the constraint's flags at this point, because the flag setters pass a value
  // on only to lists that exist when they are called.
  const auto Bind = [this](TKVRConfigObjects& List) {
    List.SetParent(this);
    List.SetSystemObject(SystemObject());
    List.SetTemporary(Temporary());
    List.SetTemporaryForSession(TemporaryForSession());
  };
  if (HasKeyColumns() && !FConstraintColumns) {
    FConstraintColumns = std::make_unique<TKVRConstraintColumns>(OwnerConfig, OwnerCatalog);
    Bind(*FConstraintColumns);
  }
  if (IsKey() && !FSourceConstraints) {
    FSourceConstraints = std::make_unique<TKVRSourceConstraints>(OwnerConfig, OwnerCatalog);
    Bind(*FSourceConstraints);
  }
  if (FConstraintType == ctForeignKey && !FTargetTableColumns) {
    FTargetTableColumns = std::make_unique<TKVRTargetTableColumns>(OwnerConfig, OwnerCatalog);
    Bind(*FTargetTableColumns);
  }
  // The two reference lists are made before the expression that fills them. They are selections
  // and do not own the columns and functions they point to.
  if (FConstraintType == ctCheck && !FCheckExpr) {
    FReferencedCheckColumns = std::make_unique<TKVRSelectedColumns>(OwnerConfig);
    FReferencedCheckFunctions = std::make_unique<TKVRSelectedFunctions>(OwnerConfig);
    FCheckExpr = std::make_unique<TKVRCheckExpr>(*this);
  }
}

// Drops the parts that do not fit the current type. The check expression goes before its reference
// lists for the same reason as in the destructor.
void TKVRConstraint::FreeOtherParts() {
  if (FConstraintType != ctCheck) {
    FCheckExpr.reset();
    FReferencedCheckFunctions.reset();
    FReferencedCheckColumns.reset();
  }
  if (!IsKey()) FSourceConstraints.reset();
  if (FConstraintType != ctForeignKey) FTargetTableColumns.reset();
  if (!HasKeyColumns()) FConstraintColumns.reset();
}

// Creates the new type's parts at once, so the caller can add columns or set the check text right
// after this call.
void TKVRConstraint::SetConstraintType(int32_t Value) {
  if (FConstraintType == Value) return;
  FConstraintType = Value;
  CreateParts();
  SetModified(true);
}

// Keeping the type fixed lets GetAlterState and the ALTER text work within one kind of constraint,
// without turning a key into a check.
void TKVRConstraint::CheckConstraintTypeAlter(int32_t NewType) const {
  if (NewType != FConstraintType) TKVRConfigObject::MetadataError(u"You cannot alter the constraint type", 0, 0);
}

// The index is looked up in the constraint's own table. Without a table the same kind of error is
// raised as for an unknown index ID.
TKVRCatalogIndex* TKVRConstraint::EnforcingIndex() const {
  TKVRBaseTable* Owner = Table();
  if (!Owner)
    throw EKVRException(KVR_ERROR_DOES_NOT_EXIST, FormatString(SKVRErrorDoesNotExist, u"index", FEnforcingIndexID));
  return static_cast<TKVRCatalogIndex*>(Owner->Indexes().FindByID(FEnforcingIndexID, true));
}

void TKVRConstraint::SetEnforcingIndex(TKVRCatalogIndex* Value) { SetField(FEnforcingIndexID, Value ? Value->ID() : 0); }

// Finds this table itself, a table beside it or a working copy, and raises an error when the ID is
// unknown.
TKVRBaseTable* TKVRConstraint::TargetTable() const { return FindTable(Table(), FTargetTableID); }

void TKVRConstraint::SetTargetTable(TKVRBaseTable* Value) {
  TKVRBaseTable* Owner = Table();
  // Both tables must be session tables or neither, but a session table that is a working copy is
  // exempt because it stands in for another table. For example, a permanent table may target a
  // session table only if that one is under maintenance. The test is skipped while the constraint
  // is not in a table.
  if (Value && Owner && Value->TemporaryForSession() != Owner->TemporaryForSession() &&
      !(Value->TemporaryForSession() && Value->Maintenance()) &&
      !(Owner->TemporaryForSession() && Owner->Maintenance()))
    TKVRConfigObject::MetadataError(u"Foreign keys cannot be established between temporary tables and non-temporary tables", 0, 0);
  SetField(FTargetTableID, Value ? Value->ID() : 0);
}

// Completes a foreign key made before its target table had an ID. A target that is already set is
// kept.
void TKVRConstraint::FillTargetTableID(int32_t Value) {
  if (FTargetTableID != 0) return;
  FTargetTableID = Value;
  SetModified(true);
}

TKVRConstraint* TKVRConstraint::TargetTableConstraint() const {
  return static_cast<TKVRConstraint*>(TargetTable()->Constraints().FindByID(FTargetTableConstraintID, true));
}

void TKVRConstraint::SetTargetTableConstraint(TKVRConstraint* Value) {
  SetField(FTargetTableConstraintID, Value ? Value->ID() : 0);
}

// The action is not checked here; Validate refuses what is not supported.
void TKVRConstraint::SetUpdateAction(int32_t Value) { SetField(FUpdateAction, Value); }
void TKVRConstraint::SetDeleteAction(int32_t Value) { SetField(FDeleteAction, Value); }
void TKVRConstraint::SetErrorCode(int32_t Value) { SetField(FErrorCode, Value); }
void TKVRConstraint::SetErrorMessage(std::u16string_view Value) { SetField(FErrorMessage, std::u16string(Value)); }

std::u16string TKVRConstraint::CheckText() const { return FCheckExpr ? FCheckExpr->Expression() : std::u16string(); }

// Does nothing on a constraint without a check expression, so the type must be set to ctCheck
// before the text.
void TKVRConstraint::SetCheckText(std::u16string_view Value) {
  if (!FCheckExpr || FCheckExpr->Expression() == Value) return;
  FCheckExpr->SetExpression(Value);
  SetModified(true);
}

// Unlike TargetTable(), gives an empty string for an unknown target. Compare and the SQL text use
// it, and the constraint's own table is tried first for keys that refer to themselves.
std::u16string TKVRConstraint::TargetTableName() const {
  TKVRBaseTable* Owner = Table();
  if (Owner && Owner->ID() == FTargetTableID) return Owner->Name();
  TKVRBaseTable* Target = Owner ? Owner->SiblingTable(FTargetTableID) : nullptr;
  return Target ? Target->Name() : std::u16string();
}

// Tells how much work the change from OldConstraint takes, and marks this constraint as altered.
// asConstraintsAltered is set in any case; if only the error message changed, it is the only
// state. The two must have the same type, as only this one's is looked at.
TKVRAlterStates TKVRConstraint::GetAlterState(TKVRConstraint& OldConstraint) {
  FAltered = true;
  TKVRAlterStates States{asConstraintsAltered};
  // Key columns are compared by ID, so a renamed column does not count as a difference while a
  // changed order does.
  const bool KeysDiffer =
      !SameColumnIDs(FConstraintColumns.get(), OldConstraint.FConstraintColumns.get(), KeyColumnID);
  switch (FConstraintType) {
    case ctPrimaryKey:
    case ctUniqueKey:
      if (KeysDiffer) States += TKVRAlterStates{asRebuild, asRebuildIndexes, asKeyConstraintAltered};
      break;
    case ctForeignKey:
      // Different key columns ask for a rebuild of table and indexes. If just the target or an
      // action changed, asKeyConstraintAltered is enough.
      if (KeysDiffer)
        States += TKVRAlterStates{asRebuild, asRebuildIndexes, asKeyConstraintAltered};
      else if (FTargetTableID != OldConstraint.FTargetTableID ||
               !SameColumnIDs(FTargetTableColumns.get(), OldConstraint.FTargetTableColumns.get(), TargetColumnIDOf) ||
               FTargetTableConstraintID != OldConstraint.FTargetTableConstraintID ||
               FUpdateAction != OldConstraint.FUpdateAction || FDeleteAction != OldConstraint.FDeleteAction)
        States += TKVRAlterStates{asKeyConstraintAltered};
      break;
    case ctCheck:
      // A missing expression on either side counts as changed, which also keeps the comparison
      // from dereferencing nullptr.
      if (!FCheckExpr || !OldConstraint.FCheckExpr || !FCheckExpr->Compare(*OldConstraint.FCheckExpr))
        States += TKVRAlterStates{asCheckConstraintAltered};
      break;
    default:
      break;
  }
  return States;
}

// Called on the target key when ForeignKey goes away. Links are matched by the foreign key's ID
// alone and the first match is removed and freed. A constraint without links returns quietly, but
// a key that has no such link raises error 401.
void TKVRConstraint::RemoveSourceConstraint(TKVRConstraint* ForeignKey) {
  if (!FSourceConstraints) return;
  for (int32_t I = 0; I < FSourceConstraints->Count(); ++I) {
    TKVRSourceConstraint* Link = FSourceConstraints->GetSourceConstraint(I);
    if (Link->SourceTableConstraintID() != ForeignKey->ID()) continue;
    FSourceConstraints->Delete(I);
    delete Link;
    return;
  }
  FSourceConstraints->IDNotFoundError(ForeignKey->ID());
}

// Builds the text after the constraint's name. A foreign key on A to column B of T gives FOREIGN
// KEY (A) REFERENCES T (B), then on a new line ON UPDATE NO ACTION ON DELETE NO ACTION, with the
// identifiers quoted.
std::u16string TKVRConstraint::BuildDefinitionSQL(bool IncludeDescription) const {
  std::u16string Text = UpperCaseStr(GetCreateConstraintTypeName(FConstraintType));
  if (FConstraintType != ctCheck && FConstraintColumns)
    Text += u" (" + FConstraintColumns->GetCreateSQL(false, false, false) + u")";
  if (FConstraintType == ctForeignKey) {
    Text += u" REFERENCES " + QuoteIdentifier(TargetTableName()) + u" (" +
            FTargetTableColumns->GetCreateSQL(false, false, false) + u")" + std::u16string(CRLF) + u"   ON UPDATE " +
            UpperCaseStr(GetCreateActionName(FUpdateAction)) + u" ON DELETE " +
            UpperCaseStr(GetCreateActionName(FDeleteAction));
  }
  if (FConstraintType == ctCheck) Text += u" " + CheckText();
  // Code 0 means no custom error, and a message stored along with it is then left out of the text.
  if (FErrorCode != 0)
    Text += std::u16string(CRLF) + u"ERROR CODE " + IntegerToStr(FErrorCode) + u" MESSAGE " +
            QuoteString(TrimText(FErrorMessage), u'\'');
  // The description is optional because PrepareAlterSQL leaves it out here and adds its own clause
  // only if it changed.
  if (IncludeDescription && !TrimText(Description()).empty())
    Text += std::u16string(CRLF) + u"DESCRIPTION " + QuoteString(TrimText(Description()), u'\'');
  return Text;
}

// Foreign keys can be created apart from their table, once the target exists. DependentObjectsOnly
// yields ADD CONSTRAINT for a foreign key and nothing for other types. With both flags false a
// foreign key yields an empty text, which the list skips when joining, and other types yield their
// CONSTRAINT clause.
std::u16string TKVRConstraint::GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool) {
  const bool ForeignKey = FConstraintType == ctForeignKey;
  if (DependentObjectsOnly)
    return ForeignKey ? u"ADD CONSTRAINT " + QuoteIdentifier(Name()) + u" " + BuildDefinitionSQL(true) : std::u16string();
  if (ForeignKey && !IncludeDependentObjects) return {};
  return u"CONSTRAINT " + QuoteIdentifier(Name()) + u" " + BuildDefinitionSQL(true);
}

// Selects by the same flags as GetCreateSQL: foreign keys alone, everything but foreign keys, or
// both.
std::u16string TKVRConstraint::GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) {
  const bool ForeignKey = FConstraintType == ctForeignKey;
  if (DependentObjectsOnly) return ForeignKey ? u"DROP CONSTRAINT " + QuoteIdentifier(Name()) : std::u16string();
  if (ForeignKey && !IncludeDependentObjects) return {};
  return u"DROP CONSTRAINT " + QuoteIdentifier(Name());
}

// Leaves the clause in FAlterSQL. For dkChanged this object is the old version and Other the new
// one; dkNew and dkDropped use only this object.
void TKVRConstraint::PrepareAlterSQL(int32_t Kind, TKVRConstraint& Other) {
  switch (Kind) {
    case dkNew:
      FAlterSQL = u"ADD " + GetCreateSQL(true, false, false);
      return;
    case dkChanged: {
      // Compared without IDs, as the versions may come from different catalogs. Equal versions
      // clear the text, so nothing remains from an earlier call.
      if (Compare(Other, false)) {
        FAlterSQL.clear();
        return;
      }
      std::u16string DescriptionClause;
      // An emptied description still differs from the old one and gives DESCRIPTION with an empty
      // string, which is how it gets removed.
      if (TrimText(Description()) != TrimText(Other.Description()))
        DescriptionClause = std::u16string(CRLF) + u"DESCRIPTION " + QuoteString(TrimText(Other.Description()), u'\'');
      std::u16string Head;
      std::u16string AlterName = Name();
      // Same pairs primary keys whatever their names, so a changed pair can differ in name. Going
      // from P1 to P2 gives RENAME CONSTRAINT P1 TO P2, followed by ALTER CONSTRAINT P2 AS and the
      // new definition; the second clause must use the new name because the rename precedes it.
      if (FConstraintType == ctPrimaryKey && !SameTextNoLocale(Name(), Other.Name())) {
        Head = u"RENAME CONSTRAINT " + QuoteIdentifier(Name()) + u" TO " + QuoteIdentifier(Other.Name()) + u"," +
               std::u16string(CRLF);
        AlterName = Other.Name();
      }
      FAlterSQL = Head + u"ALTER CONSTRAINT " + QuoteIdentifier(AlterName) + u" AS " + Other.BuildDefinitionSQL(false) +
                  DescriptionClause;
      return;
    }
    case dkDropped:
      FAlterSQL = GetDropSQL(true, false);
      return;
    default:
      FAlterSQL.clear();
  }
}

void TKVRConstraint::BuildAlterSQL(int32_t DifferenceKind, TKVRConfigObject* OtherObject, char16_t) {
  auto* Other = dynamic_cast<TKVRConstraint*>(OtherObject);
  // A change cannot be described without the other version, so FAlterSQL is left as it is. New and
  // dropped constraints need no partner, and this object is passed in its place.
  if (DifferenceKind == dkChanged && !Other) return;
  PrepareAlterSQL(DifferenceKind, Other ? *Other : *this);
}

void TKVRConstraint::SetHidden(bool Value) {
  if (Hidden() == Value) return;
  TKVRCatalogObject::SetHidden(Value);
  SetModified(true);
}

// Passes the flag to the lists that exist, since their items are part of the constraint. Lists
// made later take it in CreateParts.
void TKVRConstraint::SetSystemObject(bool Value) {
  TKVRCatalogObject::SetSystemObject(Value);
  if (FConstraintColumns) FConstraintColumns->SetSystemObject(Value);
  if (FSourceConstraints) FSourceConstraints->SetSystemObject(Value);
  if (FTargetTableColumns) FTargetTableColumns->SetSystemObject(Value);
}

void TKVRConstraint::SetTemporary(bool Value) {
  TKVRCatalogObject::SetTemporary(Value);
  if (FConstraintColumns) FConstraintColumns->SetTemporary(Value);
  if (FSourceConstraints) FSourceConstraints->SetTemporary(Value);
  if (FTargetTableColumns) FTargetTableColumns->SetTemporary(Value);
}

void TKVRConstraint::SetTemporaryForSession(bool Value) {
  TKVRCatalogObject::SetTemporaryForSession(Value);
  if (FConstraintColumns) FConstraintColumns->SetTemporaryForSession(Value);
  if (FSourceConstraints) FSourceConstraints->SetTemporaryForSession(Value);
  if (FTargetTableColumns) FTargetTableColumns->SetTemporaryForSession(Value);
}

void TKVRConstraint::ResetReferences() { TKVRCatalogObject::ResetReferences(); }

// The table stands for its constraints in dependency handling; a constraint outside any table
// stands for itself.
TKVRConfigObject* TKVRConstraint::GetDependencyParentObject() {
  TKVRBaseTable* Owner = Table();
  return Owner ? static_cast<TKVRConfigObject*>(Owner) : this;
}

void TKVRConstraint::UpdateDependency(TKVRConfigObject* Source) {
  // Compiling fills the reference lists of a check. Without it they could be empty and the
  // dependency would be missed.
  Compile();
  bool Depends = false;
  const int32_t SourceID = Source->ID();
  if (HasKeyColumns()) {
    // Type and ID are tested together, so an index and a table with the same number are not
    // confused.
    Depends = dynamic_cast<TKVRCatalogIndex*>(Source) && SourceID == FEnforcingIndexID;
    if (FConstraintType == ctForeignKey)
      Depends = Depends || (dynamic_cast<TKVRBaseTable*>(Source) && SourceID == FTargetTableID) ||
                (dynamic_cast<TKVRConstraint*>(Source) && SourceID == FTargetTableConstraintID);
    // The key columns register the constraint themselves, apart from Depends.
    if (FConstraintColumns) FConstraintColumns->UpdateDependency(Source);
  } else if (FConstraintType == ctCheck && FReferencedCheckColumns) {
    // Checks hold pointers to the objects they use, so Source is compared by identity here and not
    // by ID. The loops stop at the first match.
    for (int32_t I = 0; I < FReferencedCheckColumns->Count() && !Depends; ++I)
      Depends = FReferencedCheckColumns->Objects(I) == Source;
    for (int32_t I = 0; I < FReferencedCheckFunctions->Count() && !Depends; ++I)
      Depends = FReferencedCheckFunctions->Objects(I) == Source;
  }
  if (Depends) Source->Dependencies().Add(this);
}

// To be called before Source takes NewID, because the stored IDs are matched against its present
// one. The lists then do the same for their parts, and nothing is marked modified.
void TKVRConstraint::ChangeDependencyID(TKVRConfigObject* Source, int32_t NewID) {
  Compile();
  const int32_t OldID = Source->ID();
  if (dynamic_cast<TKVRCatalogIndex*>(Source) && FEnforcingIndexID == OldID) FEnforcingIndexID = NewID;
  if (FConstraintType == ctForeignKey) {
    if (dynamic_cast<TKVRBaseTable*>(Source) && FTargetTableID == OldID) FTargetTableID = NewID;
    if (dynamic_cast<TKVRConstraint*>(Source) && FTargetTableConstraintID == OldID) FTargetTableConstraintID = NewID;
  }
  if (FConstraintColumns) FConstraintColumns->ChangeDependencyID(Source, NewID);
  if (FTargetTableColumns) FTargetTableColumns->ChangeDependencyID(Source, NewID);
  if (FSourceConstraints) FSourceConstraints->ChangeDependencyID(Source, NewID);
}

// Only a check stores names in its text; the other types find names through IDs and need no
// change. Source must still bear its old name, which is what gets replaced.
void TKVRConstraint::AlterDependency(TKVRConfigObject* Source, std::u16string_view NewName) {
  if (FConstraintType != ctCheck || !FCheckExpr) return;
  Compile();
  for (int32_t I = 0; I < FReferencedCheckColumns->Count(); ++I) {
    // Compilation leaves a column in the list once, so the method can rename and return at the
    // first match. Functions are searched only if no column matched.
    if (FReferencedCheckColumns->Objects(I) != Source) continue;
    FCheckExpr->RenameSymbols(ttCOLUMNREF, Source->Name(), NewName);
    SetModified(true);
    return;
  }
  for (int32_t I = 0; I < FReferencedCheckFunctions->Count(); ++I) {
    if (FReferencedCheckFunctions->Objects(I) != Source) continue;
    FCheckExpr->RenameSymbols(ttFUNCREF, Source->Name(), NewName);
    SetModified(true);
    return;
  }
}

int64_t TKVRConstraint::GetMemorySize() const {
  // Text is counted at 2 bytes per UTF-16 unit, so a message of 10 units adds 20 bytes.
  int64_t Size = TKVRCatalogObject::GetMemorySize() + 2 * static_cast<int64_t>(FErrorMessage.size());
  if (FConstraintColumns) Size += FConstraintColumns->MemorySize();
  if (FSourceConstraints) Size += FSourceConstraints->MemorySize();
  if (FTargetTableColumns) Size += FTargetTableColumns->MemorySize();
  if (FCheckExpr) Size += 2 * static_cast<int64_t>(FCheckExpr->Expression().size());
  return Size;
}

int32_t TKVRConstraint::GetMemoryCount() const {
  // Counts the constraint itself and its parts: a primary key on 3 columns with 1 foreign key
  // pointing to it gives 1 + 3 + 1 = 5.
  int32_t Result = 1;
  if (FConstraintColumns) Result += FConstraintColumns->Count();
  if (FSourceConstraints) Result += FSourceConstraints->Count();
  if (FTargetTableColumns) Result += FTargetTableColumns->Count();
  return Result;
}

void TKVRConstraint::Reset() {
  TKVRCatalogObject::Reset();
  if (FConstraintColumns) FConstraintColumns->Reset();
  if (FSourceConstraints) FSourceConstraints->Reset();
  if (FTargetTableColumns) FTargetTableColumns->Reset();
}

void TKVRConstraint::Assign(const TKVRConfigObject& FromObject, bool CopyReferences) {
  TKVRCatalogObject::Assign(FromObject, CopyReferences);
  const auto* From = dynamic_cast<const TKVRConstraint*>(&FromObject);
  if (!From) return;
  // The type has to be taken over before the parts are freed and made, since it decides which
  // lists exist for the assignments below. From must have the parts of its own type. An object
  // that is no constraint has only its base data copied.
  FConstraintType = From->FConstraintType;
  FreeOtherParts();
  CreateParts();
  if (HasKeyColumns()) {
    FConstraintColumns->Assign(*From->FConstraintColumns, CopyReferences);
    FEnforcingIndexID = From->FEnforcingIndexID;
  }
  if (IsKey()) FSourceConstraints->Assign(*From->FSourceConstraints, CopyReferences);
  if (FConstraintType == ctForeignKey) {
    FTargetTableID = From->FTargetTableID;
    FTargetTableColumns->Assign(*From->FTargetTableColumns, CopyReferences);
    FTargetTableConstraintID = From->FTargetTableConstraintID;
    FUpdateAction = From->FUpdateAction;
    FDeleteAction = From->FDeleteAction;
  }
  if (FConstraintType == ctCheck) FCheckExpr->Assign(*From->FCheckExpr, CopyReferences);
  FErrorCode = From->FErrorCode;
  FErrorMessage = From->FErrorMessage;
}

// CompareID false serves comparing catalogs: columns and target table go by name, and the IDs of
// the enforcing index and target constraint are ignored. Check expressions are compared the same
// way in both modes.
bool TKVRConstraint::Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const {
  const auto* Other = dynamic_cast<const TKVRConstraint*>(&ObjectToCompare);
  if (!Other || !TKVRCatalogObject::Compare(ObjectToCompare, CompareID)) return false;
  if (FConstraintType != Other->FConstraintType || FErrorCode != Other->FErrorCode ||
      !SameTextNoLocale(FErrorMessage, Other->FErrorMessage))
    return false;
  switch (FConstraintType) {
    case ctPrimaryKey:
    case ctUniqueKey:
      return SameLists(FConstraintColumns.get(), Other->FConstraintColumns.get(), CompareID) &&
             (!CompareID || FEnforcingIndexID == Other->FEnforcingIndexID);
    case ctForeignKey:
      if (!SameLists(FConstraintColumns.get(), Other->FConstraintColumns.get(), CompareID)) return false;
      if (CompareID ? FEnforcingIndexID != Other->FEnforcingIndexID || FTargetTableID != Other->FTargetTableID
                    : !SameTextNoLocale(TargetTableName(), Other->TargetTableName()))
        return false;
      return SameLists(FTargetTableColumns.get(), Other->FTargetTableColumns.get(), CompareID) &&
             (!CompareID || FTargetTableConstraintID == Other->FTargetTableConstraintID) &&
             FUpdateAction == Other->FUpdateAction && FDeleteAction == Other->FDeleteAction;
    case ctCheck:
      return FCheckExpr->Compare(*Other->FCheckExpr);
    default:
      return true;
  }
}

// A table has at most one primary key, so two primary keys match even under different names. A
// renamed one is then treated as changed instead of dropped and added.
bool TKVRConstraint::Same(const TKVRConfigObject& ObjectToCompare) const {
  const auto* Other = dynamic_cast<const TKVRConstraint*>(&ObjectToCompare);
  if (Other && FConstraintType == ctPrimaryKey && Other->FConstraintType == ctPrimaryKey) return true;
  return TKVRCatalogObject::Same(ObjectToCompare);
}

// The type goes ahead of the parts because it determines which of them follow. Load repeats the
// same conditions in the same order, so both must change together.
void TKVRConstraint::Save(TKVRMemoryStream& Stream, bool CRCOnly) {
  TKVRCatalogObject::Save(Stream, CRCOnly);
  Stream.WriteInteger(FConstraintType);
  if (HasKeyColumns()) {
    FConstraintColumns->Save(Stream, CRCOnly);
    Stream.WriteInteger(FEnforcingIndexID);
  }
  if (IsKey()) FSourceConstraints->Save(Stream, CRCOnly);
  if (FConstraintType == ctForeignKey) {
    Stream.WriteInteger(FTargetTableID);
    FTargetTableColumns->Save(Stream, CRCOnly);
    Stream.WriteInteger(FTargetTableConstraintID);
    Stream.WriteInteger(FUpdateAction);
    Stream.WriteInteger(FDeleteAction);
  }
  // Only the text of a check is stored; its column and function references come back by compiling
  // it.
  if (FConstraintType == ctCheck) Stream.WriteString(FCheckExpr->Expression());
  Stream.WriteInteger(FErrorCode);
  Stream.WriteString(FErrorMessage);
}

void TKVRConstraint::Load(TKVRMemoryStream& Stream) {
  TKVRCatalogObject::Load(Stream);
  FConstraintType = Stream.ReadInteger();
  // The parts must match the type just read before the stream is read into them. Lists that still
  // fit are kept, so reloading goes into the existing ones.
  FreeOtherParts();
  CreateParts();
  if (HasKeyColumns()) {
    FConstraintColumns->Load(Stream);
    FEnforcingIndexID = Stream.ReadInteger();
  }
  if (IsKey()) FSourceConstraints->Load(Stream);
  if (FConstraintType == ctForeignKey) {
    FTargetTableID = Stream.ReadInteger();
    FTargetTableColumns->Load(Stream);
    FTargetTableConstraintID = Stream.ReadInteger();
    FUpdateAction = Stream.ReadInteger();
    FDeleteAction = Stream.ReadInteger();
  }
  if (FConstraintType == ctCheck) {
    std::u16string Text;
    Stream.ReadString(Text);
    FCheckExpr->SetExpression(Text);
  }
  // Cleared first because an older configuration holds neither value. Reading them regardless
  // would consume data that belongs to the next object, and skipping the reset would keep old
  // values on a reload.
  FErrorCode = 0;
  FErrorMessage.clear();
  if (ConfigVersion() >= VersionOf(204)) {
    FErrorCode = Stream.ReadInteger();
    Stream.ReadString(FErrorMessage);
  }
}

void TKVRConstraint::Validate() {
  TKVRCatalogObject::Validate();
  // The range test relies on ctPrimaryKey being the lowest and ctCheck the highest type value; a
  // new type outside that range would be refused here.
  if (FConstraintType < ctPrimaryKey || FConstraintType > ctCheck) ConstraintTypeError();
  if (IsKey()) FSourceConstraints->Validate();
  if (FConstraintType == ctForeignKey) {
    // Cascade, set null and set default have names and can be stored, but are refused at this
    // point.
    const auto Valid = [](int32_t Action) { return Action == faNoAction || Action == faRestrict; };
    if (!Valid(FUpdateAction) || !Valid(FDeleteAction)) ActionError();
  }
}

void TKVRConstraint::Compile() {
  // Keys have nothing to compile, so callers may use this on any type of constraint.
  if (FCheckExpr) FCheckExpr->Compile();
}

void TKVRConstraint::Decompile() {
  if (FCheckExpr) FCheckExpr->Decompile();
}

void TKVRConstraint::ConstraintTypeError() const { TKVRConfigObject::MetadataError(u"The constraint type is invalid", 0, 0); }

void TKVRConstraint::ActionError() const {
  TKVRConfigObject::MetadataError(u"The constraint update or delete action is invalid or not supported", 0, 0);
}

// ---- TKVRConstraints ----

bool TKVRConstraints::SameName(TKVRConfigObject* A, TKVRConfigObject* B) const {
  // Two primary keys count as having the same name, so the list's name check also keeps a table
  // from getting a second one, whatever it is called.
  const auto* First = dynamic_cast<TKVRConstraint*>(A);
  const auto* Second = dynamic_cast<TKVRConstraint*>(B);
  if (First && Second && First->ConstraintType() == ctPrimaryKey && Second->ConstraintType() == ctPrimaryKey)
    return true;
  return TKVRCatalogObjects::SameName(A, B);
}

// Skips empty entries and NewObject itself. The error is raised for NewObject and not for the item
// found, because two clashing primary keys may have different names and the message should name
// the one being added.
void TKVRConstraints::CheckUnique(TKVRConfigObject* NewObject) {
  for (int32_t I = 0; I < Count(); ++I)
    if (Objects(I) && Objects(I) != NewObject && SameName(NewObject, Objects(I))) ObjectExistsError(NewObject);
}

const TKVRInfoTable& TKVRConstraints::TableDefinition() {
  // Static storage keeps the columns and indexes alive for as long as the returned definition is
  // used.
  static constexpr TKVRInfoColumn Columns[] = {
      InfoVarChar(u"TableName", 80, true),       InfoVarChar(u"Name", 80, true),
      InfoClob(u"Description", false),           InfoVarChar(u"Type", 15, true),
      InfoVarChar(u"EnforcingIndex", 80, true),  InfoVarChar(u"TargetTable", 80, true),
      InfoVarChar(u"TargetTableConstraint", 80, true), InfoVarChar(u"UpdateAction", 15, true),
      InfoVarChar(u"DeleteAction", 15, true),    InfoClob(u"CheckExpr", false),
      InfoTyped(u"ErrorCode", dtInteger),        InfoClob(u"ErrorMessage", false),
      InfoClob(u"CreateSQL", true),              InfoClob(u"DropSQL", true)};
  static constexpr std::u16string_view Indexes[] = {u"TableName", u"Name", u"Type", u"TargetTable"};
  static constexpr TKVRInfoTable Table{u"Constraints", Columns, Indexes};
  return Table;
}

}  // namespace kvr
