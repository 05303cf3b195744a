/*
 * Gives a table column its metadata: the setters, the compiled generated, computed and default
 * expressions, alteration states, SQL text, stored form and checks. A column carries two sides at
 * once, a configuration object and a row-layer column, and each change of identity or type has to
 * reach both. Compiling an expression reports the columns and functions it names back to its
 * column, which keeps them in reference lists; the column list then inverts these lists, so that
 * each column knows which others are calculated from it. The column list also rebuilds the row
 * layout when its items change, are loaded, assigned or validated. Loading reads fields in exactly
 * the order saving wrote them, with optional ones gated on the list's version.
 */
#include "engine/catalog/kvrcolumn.h"

#include "engine/base/kvrenv.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrcatalog.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrconstraint.h"
#include "engine/catalog/kvrindex.h"
#include "engine/catalog/kvrtable.h"
#include "engine/sql/kvrparser.h"
#include "engine/sql/kvrvalidater.h"
#include "engine/values/kvrtype.h"
#include "engine/sql/kvrsqlbuild.h"

namespace kvr {

namespace {

constexpr std::u16string_view CRLF = u"\r\n";
// Upper bound of Length for character and byte columns, inclusive: Validate accepts 1024 and
// refuses 1025.
constexpr int32_t MaxColumnLength = 1024;
// Upper bound of the compression of a large object column; 0 stands for none, and
// BuildDefinitionSQL then writes no COMPRESSION clause.
constexpr int32_t MaxBlobCompression = 9;


// Trims before quoting, so a description or message that differs only in outer blanks gives the
// same SQL text.
std::u16string QuotedText(std::u16string_view Text) { return QuoteString(TrimText(Text), u'\''); }

// A missing expression counts as empty text, so a column without one equals a column whose
// expression is blank. Only the trimmed source text is compared, not the compiled tree, so neither
// side has to be compiled first.
bool SameExprText(const TKVRCompiledExpr* A, const TKVRCompiledExpr* B) {
  const std::u16string TextA = A ? TrimText(A->Expression()) : std::u16string();
  const std::u16string TextB = B ? TrimText(B->Expression()) : std::u16string();
  return SameTextNoLocale(TextA, TextB);
}

// Copies only into an expression that exists already. The caller has to switch the value rule on
// first (SetGenerated, SetComputed or SetDefaulted), because that is what creates Mine; with
// either side missing nothing happens.
template <class T>
void CopyExpr(std::unique_ptr<T>& Mine, const T* Theirs, bool CopyReferences) {
  if (!Mine || !Theirs) return;
  Mine->Assign(*Theirs, CopyReferences);
}

// Like CopyExpr, this never creates a list: a column that has no use for reference lists stays
// without them even when the source has some.
void CopyReferences(std::unique_ptr<TKVRSelectedColumns>& Mine, const TKVRSelectedColumns* Theirs) {
  if (Mine && Theirs) Mine->Assign(*Theirs, true);
}

void CopyReferences(std::unique_ptr<TKVRSelectedConfigObjects>& Mine, const TKVRSelectedConfigObjects* Theirs) {
  if (Mine && Theirs) Mine->Assign(*Theirs, true);
}

// Expressions report a column as they meet it, so one named twice, as in A + A, may be reported
// twice. Sorting by ID and dropping duplicates leaves one entry for each object in an order that
// does not depend on the text.
void SortUnique(TKVRSelectedConfigObjects* List) {
  if (!List) return;
  List->SortByID();
  List->RemoveDuplicates();
}

}  // namespace

// The configuration's own name for the collation wins. Only when there is no configuration, or it
// answers with an empty name, is the environment asked, and that look-up needs the character set
// as well.
std::u16string CollationNameOf(const TKVRConfig* Config, int32_t Collation, int32_t CharacterSet) {
  std::u16string Name = Config ? Config->GetCollationName(Collation) : std::u16string();
  return Name.empty() ? Environment().GetCollationName(Collation, CharacterSet) : Name;
}

// ---- TKVRSelectedColumns ----

// ---- Column expressions ----

TKVRColumnExpr::TKVRColumnExpr(TKVRCatalogColumn* OwnerColumn) : TKVRCatalogExpr(OwnerColumn) {}

// The cast holds because the constructor takes nothing but a TKVRCatalogColumn as the parent. The
// expression does not own the column and must not outlive it.
TKVRCatalogColumn& TKVRColumnExpr::Column() const { return *static_cast<TKVRCatalogColumn*>(Parent()); }

std::u16string TKVRColumnExpr::TypeName() const { return Column().Name() + u" column expression"; }

// An expression bound to a catalog uses that catalog's compiler. Without one, as in the column
// list of a remote cursor, the list lends its own. With neither, the result holds null pointers,
// which ParseTokens and ValidateTokens test before use.
TKVRSQLCompiler TKVRColumnExpr::Compiler() const {
  if (OriginalCatalog()) return TKVRCatalogExpr::Compiler();
  if (TKVRCatalogColumns* List = Column().ColumnList()) return List->Compiler();
  return {};
}

std::unique_ptr<TKVRExprToken> TKVRColumnExpr::ParseTokens() {
  // A USE or a database-qualified name may have moved the current catalog. Parsing starts again
  // from the expression's own one, so names do not bind in a database left over from an earlier
  // run.
  RestoreCatalog();
  TKVRExprParser* Parser = Compiler().Parser;
  // Without a compiler the expression simply gets no tree; this is not an error.
  if (!Parser) return nullptr;
  Parser->Initialize(this);
  return Parser->ParseExpr(ParseOptions());
}

void TKVRColumnExpr::ValidateTokens() {
  RestoreCatalog();
  TKVRExprValidater* Validater = Compiler().Validater;
  if (!Validater) return;
  Validater->Initialize(this);
  // The result must suit the column it is stored in or read as, so the column's type and subtype
  // become the requirement. This has to be in place before Validate runs, and it means that a
  // change of the column's type calls for validating the expression again.
  Validater->SetRequiredDataType(Column().DataType());
  Validater->SetRequiredSubType(Column().SubType());
  Validater->Validate();
}

// Climbs from the table to the list that holds it and from there to the schema. Any missing step
// falls back to the base class's answer; without a catalog the schema is always called Default.
std::u16string TKVRColumnExpr::GetDefaultSchemaName(const TKVRExprToken* Token) {
  if (!OriginalCatalog()) return u"Default";
  TKVRConfigObject* Table = GetDefaultTable();
  TKVRConfigObject* Schema = Table && Table->Parent() ? Table->Parent()->Parent() : nullptr;
  return Schema ? Schema->Name() : TKVRCatalogExpr::GetDefaultSchemaName(Token);
}

std::u16string TKVRColumnExpr::GetDefaultTableName(const TKVRExprToken* Token) {
  (void)Token;
  // Without a catalog there is no table name to fall back to, so unqualified names stay
  // unqualified and are looked up in the column list by ResolveSymbol.
  if (!OriginalCatalog()) return {};
  TKVRConfigObject* Table = GetDefaultTable();
  return Table ? Table->Name() : std::u16string();
}

// The table is the parent of the column list, not of the column itself. The result is nullptr
// while the column is in no list or its list has no parent.
TKVRConfigObject* TKVRColumnExpr::GetDefaultTable() const {
  TKVRCatalogColumns* List = Column().ColumnList();
  return List ? List->Parent() : nullptr;
}

// Table qualifiers are accepted only in expressions without a catalog. A catalog column's
// expression can refer to its own table alone, so a qualifier has no use there.
bool TKVRColumnExpr::AllowTableQualifier() { return OriginalCatalog() == nullptr; }

// With a catalog the base class binds the names. Without one, column references are looked up in
// the list this column belongs to, and the token takes over the type details of the column found;
// every other kind of symbol is left as it is.
void TKVRColumnExpr::ResolveSymbol(TKVRExprToken* Token, TKVRTokenType Kind, bool IncludeTemporary) {
  if (OriginalCatalog()) {
    TKVRCatalogExpr::ResolveSymbol(Token, Kind, IncludeTemporary);
    return;
  }
  if (Kind != ttCOLUMNREF) return;
  TKVRCatalogColumns* List = Column().ColumnList();
  TKVRCatalogColumn* Found = nullptr;
  try {
    // Thrown inside the try on purpose: a column outside any list is then reported in the same way
    // as an unknown name, with the expression's kind and its place in the text.
    if (!List) throw EKVRException(KVR_ERROR_DOES_NOT_EXIST, FormatString(SKVRErrorDoesNotExist, u"column", Token->Name()));
    Found = static_cast<TKVRCatalogColumn*>(List->FindByName(Token->Name(), true));
  } catch (const EKVRException& E) {
    // A start line or column set on the expression replaces the token's own, each tested
    // separately, with 0 meaning not set. Found is still null when this is reached, so the lines
    // below rely on this call not returning.
    RaiseCompileError(TypeName(), E.ErrorMsg(), StartLine() != 0 ? StartLine() : Token->Line(),
                      StartColumn() != 0 ? StartColumn() : Token->Col());
  }
  // A non-zero origin position wins over the place in the list. A column at position 2 with origin
  // position 5 binds as 5; with origin position 0 it binds as 2.
  Token->SetPosition(Found->OriginPosition() != 0 ? Found->OriginPosition() : Found->Position());
  // The validater works from the token alone, so the full type description has to be copied to it
  // here.
  Token->SetDataType(Found->DataType());
  Token->SetSubType(Found->SubType());
  Token->SetLength(Found->Length());
  Token->SetScale(Found->Scale());
  Token->SetCollation(Found->Collation());
}

// The callbacks pass false, which selects the lists shared by generated and computed expressions.
// Sharing works because the setters keep a column from being both at once.
std::u16string TKVRGeneratedColumnExpr::TypeName() const { return Column().Name() + u" generated column expression"; }
void TKVRGeneratedColumnExpr::ColumnFound(TKVRExprToken* Token) { Column().ExprColumnFound(Token, false); }
void TKVRGeneratedColumnExpr::FunctionFound(TKVRExprToken* Token) { Column().ExprFunctionFound(Token, false); }
void TKVRGeneratedColumnExpr::AfterCompile() { Column().ExprCompiled(false); }
void TKVRGeneratedColumnExpr::AfterDecompile() { Column().ExprDecompiled(false); }

std::u16string TKVRComputedColumnExpr::TypeName() const { return Column().Name() + u" computed column expression"; }
void TKVRComputedColumnExpr::ColumnFound(TKVRExprToken* Token) { Column().ExprColumnFound(Token, false); }
void TKVRComputedColumnExpr::FunctionFound(TKVRExprToken* Token) { Column().ExprFunctionFound(Token, false); }
void TKVRComputedColumnExpr::AfterCompile() { Column().ExprCompiled(false); }
void TKVRComputedColumnExpr::AfterDecompile() { Column().ExprDecompiled(false); }

// The callbacks pass true, so what a default refers to is kept in lists of its own. Clearing or
// recompiling a default therefore leaves the references of a generated or computed expression
// alone.
std::u16string TKVRDefaultColumnExpr::TypeName() const { return Column().Name() + u" column default expression"; }
std::unique_ptr<TKVRExprToken> TKVRDefaultColumnExpr::ParseTokens() {
  // A default is needed only where rows are inserted through a catalog, so a column without one
  // keeps the text but gets no tree.
  if (!OriginalCatalog()) return nullptr;
  return TKVRColumnExpr::ParseTokens();
}
void TKVRDefaultColumnExpr::ColumnFound(TKVRExprToken* Token) { Column().ExprColumnFound(Token, true); }
void TKVRDefaultColumnExpr::FunctionFound(TKVRExprToken* Token) { Column().ExprFunctionFound(Token, true); }
void TKVRDefaultColumnExpr::AfterCompile() { Column().ExprCompiled(true); }
void TKVRDefaultColumnExpr::AfterDecompile() { Column().ExprDecompiled(true); }

// ---- TKVRCatalogColumn ----

TKVRCatalogColumn::TKVRCatalogColumn(TKVRConfig* OwnerConfig, TKVRCatalog* OwnerCatalog)
    : TKVRCatalogObject(OwnerConfig, OwnerCatalog) {}

TKVRCatalogColumn::~TKVRCatalogColumn() {
  // The expressions report to this column while they free their trees.
  FGenerateExpr.reset();
  FComputeExpr.reset();
  FDefaultExpr.reset();
}

// Gives nullptr while the column has no parent or its parent is another kind of object. Callers
// have to test the result.
TKVRCatalogColumns* TKVRCatalogColumn::ColumnList() const { return dynamic_cast<TKVRCatalogColumns*>(Parent()); }

// The list is asked first because a list without a catalog carries its own version, whereas the
// column itself would answer 0 there and Load would then take the record for a very old one.
Currency TKVRCatalogColumn::ListVersion() const {
  if (const TKVRCatalogColumns* List = ColumnList()) return List->CatalogVersion();
  return GetConfigVersion();
}

// The configuration side is the master here: its ID, name, description and flags overwrite the row
// layer's copies. It is needed after any step that writes only the configuration side, such as a
// base class Assign or Load.
void TKVRCatalogColumn::SyncRowIdentity() {
  TKVRColumn::SetID(TKVRConfigObject::ID());
  TKVRColumn::SetName(StoredName());
  TKVRColumn::SetDescription(TKVRConfigObject::Description());
  TKVRColumn::SetHidden(TKVRConfigObject::Hidden());
  TKVRColumn::SetReadOnly(TKVRConfigObject::ReadOnly());
}

// The ID lives in both base classes, and each layer reads its own copy, so both are written.
void TKVRCatalogColumn::SetID(int32_t Value) {
  TKVRCatalogObject::SetID(Value);
  TKVRColumn::SetID(Value);
}

void TKVRCatalogColumn::SetName(std::u16string_view Value) {
  TKVRCatalogObject::SetName(Value);
  // A column keeps no name of its own making: the stored name is the one to mirror, uncopied.
  TKVRColumn::SetName(StoredName());
}

void TKVRCatalogColumn::SetDescription(std::u16string_view Value) {
  TKVRCatalogObject::SetDescription(Value);
  TKVRColumn::SetDescription(Value);
}

// An equal value returns early, so repeating a setting does not mark the catalog as modified.
void TKVRCatalogColumn::SetHidden(bool Value) {
  if (Value == Hidden()) return;
  TKVRCatalogObject::SetHidden(Value);
  TKVRColumn::SetHidden(Value);
  SetModified(true);
}

void TKVRCatalogColumn::SetReadOnly(bool Value) {
  if (Value == ReadOnly()) return;
  TKVRCatalogObject::SetReadOnly(Value);
  TKVRColumn::SetReadOnly(Value);
  SetModified(true);
}

// Gives the source text, not the compiled form, and an empty string for a column that is not
// computed.
std::u16string TKVRCatalogColumn::ComputeText() const {
  return Computed() && FComputeExpr ? FComputeExpr->Expression() : std::u16string();
}

void TKVRCatalogColumn::AssignID() {
  // The base class may take the next ID from the catalog, so the row layer's copy is refreshed
  // from the result afterwards.
  TKVRCatalogObject::AssignID();
  TKVRColumn::SetID(ID());
}

void TKVRCatalogColumn::ResetID() {
  TKVRCatalogObject::ResetID();
  TKVRColumn::SetID(ID());
}

// This and the setters below share one pattern: an equal value changes nothing, a new one is
// stored and marks the object modified. Load and Assign write some fields on the base class
// directly instead, which avoids the mark.
void TKVRCatalogColumn::SetDataType(int32_t Value) {
  if (Value == DataType()) return;
  TKVRColumn::SetDataType(Value);
  SetModified(true);
}

void TKVRCatalogColumn::SetSubType(int32_t Value) {
  if (Value == SubType()) return;
  TKVRColumn::SetSubType(Value);
  SetModified(true);
}

void TKVRCatalogColumn::SetLength(int32_t Value) {
  if (Value == Length()) return;
  TKVRColumn::SetLength(Value);
  SetModified(true);
}

void TKVRCatalogColumn::SetScale(int32_t Value) {
  if (Value == Scale()) return;
  TKVRColumn::SetScale(Value);
  SetModified(true);
}

void TKVRCatalogColumn::SetCollation(int32_t Value) {
  if (Value == Collation()) return;
  TKVRColumn::SetCollation(Value);
  SetModified(true);
  // Comes after the new value is stored, because the key parts read it back from this column.
  ApplyCollationToKeyIndexes();
}

// Changes a single bit and leaves the others as they are. Bit counts from 0: turning bit 3 on
// changes 1 to 9, turning it off changes 9 back to 1. Bit must lie in 0 to 31, since a wider shift
// is undefined.
void TKVRCatalogColumn::SetCollationBit(int32_t Bit, bool Value) {
  int32_t Bits = Collation();
  if (Value)
    Bits |= int32_t{1} << Bit;
  else
    Bits &= ~(int32_t{1} << Bit);
  TKVRColumn::SetCollation(Bits);
  SetModified(true);
}

// Carries the column's collation into the primary and unique key indexes of its table. It does
// nothing for a column outside a list or in a list whose parent is not a base table, so it can be
// called while a column is still being put together.
void TKVRCatalogColumn::ApplyCollationToKeyIndexes() {
  TKVRCatalogColumns* List = ColumnList();
  auto* Table = List ? dynamic_cast<TKVRBaseTable*>(List->Parent()) : nullptr;
  if (!Table) return;
  // Keys must compare as the column does, or a unique key would admit what the column calls equal.
  TKVRCatalogIndexes& Indexes = Table->Indexes();
  for (int32_t I = 0; I < Indexes.Count(); ++I) {
    TKVRCatalogIndex* Index = Indexes.GetIndex(I);
    // The range test relies on the enumeration: the key kinds must lie next to each other, from
    // itPrimaryKey to itUniqueKey. A new index kind placed between them would be treated as a key
    // here.
    if (Index->IndexType() < itPrimaryKey || Index->IndexType() > itUniqueKey) continue;
    TKVRCatalogIndexColumns& Parts = Index->IndexColumns();
    for (int32_t J = 0; J < Parts.Count(); ++J) {
      TKVRCatalogIndexColumn* Part = Parts.GetIndexColumn(J);
      // Matched by ID, so the result does not depend on the column's name or its place in the
      // table.
      if (Part->SourceColumnID() != ID()) continue;
      // Kept for the comparison below, so that an index whose collation was right already is not
      // marked for a rebuild.
      const int32_t Before = Part->Collation();
      if (Part->DefaultCollation())
        Part->ResetCollation(*this);
      else
        Part->SetCollation(Collation());
      // An altered table rebuilds the key in its new order.
      if (Part->Collation() != Before) {
        Index->SetAltered(true);
        // The state is added to what the index has gathered so far; assigning it would lose other
        // work the alteration has to do.
        Index->SetAlterState(Index->AlterState() + TKVRAlterStates{asRebuildIndex});
      }
    }
  }
}

std::u16string TKVRCatalogColumn::DataTypeName() const { return GetDataTypeName(DataType(), SubType()); }

void TKVRCatalogColumn::SetBlobCompression(int32_t Value) {
  if (Value == BlobCompression()) return;
  TKVRColumn::SetBlobCompression(Value);
  SetModified(true);
}

void TKVRCatalogColumn::SetRequired(bool Value) {
  if (Value == FRequired) return;
  FRequired = Value;
  SetModified(true);
}

void TKVRCatalogColumn::SetErrorCode(int32_t Value) {
  if (Value == FErrorCode) return;
  FErrorCode = Value;
  SetModified(true);
}

void TKVRCatalogColumn::SetErrorMessage(std::u16string_view Value) {
  if (Value == FErrorMessage) return;
  FErrorMessage = Value;
  SetModified(true);
}

// Creates only what is missing, so repeated calls keep the existing lists and their contents.
void TKVRCatalogColumn::EnsureExprReferenceLists() {
  if (!FReferencedColumns) {
    FReferencedColumns = std::make_unique<TKVRSelectedColumns>(Config());
    FReferencedColumns->SetParent(this);
  }
  if (!FReferencedFunctions) {
    FReferencedFunctions = std::make_unique<TKVRSelectedConfigObjects>(Config());
    FReferencedFunctions->SetParent(this);
  }
}

// Meant for a column that is neither generated nor computed any more. The function flag describes
// the contents of these lists, so it goes with them.
void TKVRCatalogColumn::FreeExprReferenceLists() {
  FReferencedColumns.reset();
  FReferencedFunctions.reset();
  FReferencesFunctions = false;
}

void TKVRCatalogColumn::SetGenerated(bool Value) {
  if (Value == Generated()) return;
  if (Value) {
    // Switches the rival rule off first, while Generated is still false, so that SetComputed frees
    // the old reference lists and EnsureExprReferenceLists starts with empty ones. The two setters
    // call each other without looping, because switching off a rule that is off already returns at
    // once.
    SetComputed(false);
    TKVRColumn::SetGenerated(true);
    if (!FGenerateExpr) {
      FGenerateExpr = std::make_unique<TKVRGeneratedColumnExpr>(this);
      // The first SetCatalog also fixes the original catalog, which decides for good whether the
      // expression binds through a catalog or through the column list.
      FGenerateExpr->SetCatalog(Catalog());
    }
    EnsureExprReferenceLists();
    SetReadOnly(true);
  } else {
    TKVRColumn::SetGenerated(false);
    FGenerateExpr.reset();
    // The lists serve both rules, so they stay as long as the other one is on.
    if (!Computed()) FreeExprReferenceLists();
  }
  SetModified(true);
}

// Mirror image of SetGenerated: the generated rule is switched off first, then the expression and
// the shared reference lists are made ready and the column becomes read-only.
void TKVRCatalogColumn::SetComputed(bool Value) {
  if (Value == Computed()) return;
  if (Value) {
    SetGenerated(false);
    TKVRColumn::SetComputed(true);
    if (!FComputeExpr) {
      FComputeExpr = std::make_unique<TKVRComputedColumnExpr>(this);
      FComputeExpr->SetCatalog(Catalog());
    }
    EnsureExprReferenceLists();
    SetReadOnly(true);
  } else {
    TKVRColumn::SetComputed(false);
    FComputeExpr.reset();
    // The row layer holds its own copy of the compiled expression, made by ExprCompiled. Without
    // this it would still hold the old calculation after the rule is gone.
    TKVRColumn::ComputeExpr().Clear();
    if (!Generated()) FreeExprReferenceLists();
  }
  SetModified(true);
}

// The default expression and its two reference lists exist exactly as long as FDefaulted is set.
// Load keeps to the same rule when it creates or frees them by hand.
void TKVRCatalogColumn::SetDefaulted(bool Value) {
  if (Value == FDefaulted) return;
  FDefaulted = Value;
  if (Value) {
    FDefaultExpr = std::make_unique<TKVRDefaultColumnExpr>(this);
    FDefaultExpr->SetCatalog(Catalog());
    FReferencedDefaultColumns = std::make_unique<TKVRSelectedColumns>(Config());
    FReferencedDefaultColumns->SetParent(this);
    FReferencedDefaultFunctions = std::make_unique<TKVRSelectedConfigObjects>(Config());
    FReferencedDefaultFunctions->SetParent(this);
  } else {
    FDefaultExpr.reset();
    FReferencedDefaultColumns.reset();
    FReferencedDefaultFunctions.reset();
  }
  SetModified(true);
}

void TKVRCatalogColumn::SetIdentity(bool Value) {
  if (Value == Identity()) return;
  TKVRColumn::SetIdentity(Value);
  SetModified(true);
}

void TKVRCatalogColumn::SetDefaultIdentity(bool Value) {
  if (Value == FDefaultIdentity) return;
  FDefaultIdentity = Value;
  SetModified(true);
}

void TKVRCatalogColumn::SetSeedValue(int32_t Value) {
  if (Value == FSeedValue) return;
  FSeedValue = Value;
  SetModified(true);
}

void TKVRCatalogColumn::SetIncrementValue(int32_t Value) {
  if (Value == FIncrementValue) return;
  FIncrementValue = Value;
  SetModified(true);
}

void TKVRCatalogColumn::SetOrigin(std::u16string_view Value) {
  // The old spelling stays when the comparison takes both texts as the same and their lengths
  // match.
  if (SameTextNoLocale(Value, FOrigin) && Value.size() == FOrigin.size()) return;
  FOrigin = Value;
  SetModified(true);
}

// A column without an origin, or outside a catalog, is its own base column, so the origin is
// followed only when both are there.
TKVRCatalogColumn* TKVRCatalogColumn::BaseColumn() {
  return Catalog() && !FOrigin.empty() ? Catalog()->BaseColumn(*this) : this;
}

// Follows the origin to the final table and records whether the column found there is part of a
// primary or unique key. Being one part is enough: for a key over A and B both columns count. Both
// flags stay false when there is no origin or catalog, or when the trail does not end in a base
// table.
void TKVRCatalogColumn::SetOriginConstraintInfo(TKVRVirtualTable& TableToUse) {
  FOriginUnique = false;
  FOriginKey = false;
  if (FOrigin.empty() || !TableToUse.Catalog()) return;
  TKVRCatalogTable* Final = nullptr;
  TKVRCatalogColumn* Column = TableToUse.Catalog()->FollowOrigin(*this, true, Final);
  auto* Table = dynamic_cast<TKVRBaseTable*>(Final);
  if (!Table) return;
  for (int32_t I = 0; I < Table->Constraints().Count(); ++I) {
    TKVRConstraint* Constraint = Table->Constraints().GetConstraint(I);
    const int32_t Kind = Constraint->ConstraintType();
    if (Kind != ctPrimaryKey && Kind != ctUniqueKey) continue;
    TKVRConstraintColumns& Keys = *Constraint->ConstraintColumns();
    for (int32_t J = 0; J < Keys.Count(); ++J)
      if (Keys.GetConstraintColumn(J)->ColumnID() == Column->ID()) {
        (Kind == ctPrimaryKey ? FOriginKey : FOriginUnique) = true;
        // The first matching constraint decides and ends the search, so at most one of the two
        // flags is set.
        return;
      }
  }
}

void TKVRCatalogColumn::SetAlterRestartIdentity(bool Value) {
  // Only switching the restart on requires an identity column; switching it off is accepted for
  // every column.
  if (Value && !Identity()) RestartIdentityError();
  FAlterRestartIdentity = Value;
}

// Creates the list on first use. Use HasReferencingColumns to ask whether there is anything in it,
// since that creates nothing.
TKVRSelectedColumns& TKVRCatalogColumn::ReferencingColumns() {
  if (!FReferencingColumns) {
    FReferencingColumns = std::make_unique<TKVRSelectedColumns>(Config());
    FReferencingColumns->SetParent(this);
  }
  return *FReferencingColumns;
}

bool TKVRCatalogColumn::HasReferencingColumns() const { return FReferencingColumns && FReferencingColumns->Count() > 0; }

// ---- Reference bookkeeping ----

void TKVRCatalogColumn::ExprColumnFound(TKVRExprToken* Token, bool DefaultExpression) {
  // Called for each column an expression binds; default expressions record into their own list.
  TKVRSelectedColumns* Target = DefaultExpression ? FReferencedDefaultColumns.get() : FReferencedColumns.get();
  TKVRCatalogColumns* List = ColumnList();
  // A token with a source token belongs to that source rather than to this table, so its position
  // would not be an index into this list.
  if (!Target || !List || Token->SourceToken() != nullptr) return;
  // The position bound to the token serves as an index into the column list, so one outside the
  // list is ignored.
  const int32_t Bound = Token->Position();
  if (Bound < 0 || Bound >= List->Count()) return;
  TKVRCatalogColumn* Referenced = List->GetColumn(Bound);
  // A column is never recorded as a reference of itself.
  if (Referenced != this) Target->Add(Referenced);
}

void TKVRCatalogColumn::ExprFunctionFound(TKVRExprToken* Token, bool DefaultExpression) {
  (void)Token;
  // The flag speaks for generated and computed expressions only; a function in a default leaves it
  // unchanged.
  if (!DefaultExpression) FReferencesFunctions = true;
  // User-defined functions are recorded by the schema that holds them; a column of no catalog
  // cannot call one.
}

// Runs when a compile has finished, so the lists are complete and can be put in order once instead
// of at every addition.
void TKVRCatalogColumn::ExprCompiled(bool DefaultExpression) {
  if (DefaultExpression) {
    SortUnique(FReferencedDefaultColumns.get());
    SortUnique(FReferencedDefaultFunctions.get());
    return;
  }
  SortUnique(FReferencedColumns.get());
  SortUnique(FReferencedFunctions.get());
  // The row layer calculates from its own copy, so it receives the freshly compiled expression,
  // references included.
  if (Computed() && FComputeExpr) TKVRColumn::ComputeExpr().Assign(*FComputeExpr, true);
}

// Undoes what compiling recorded. A default has only its own two lists to clear; for the other
// rules, the columns referred to must also forget this one.
void TKVRCatalogColumn::ExprDecompiled(bool DefaultExpression) {
  if (DefaultExpression) {
    if (FReferencedDefaultColumns) FReferencedDefaultColumns->Clear();
    if (FReferencedDefaultFunctions) FReferencedDefaultFunctions->Clear();
    return;
  }
  if (FReferencedColumns) {
    for (int32_t I = 0; I < FReferencedColumns->Count(); ++I) {
      TKVRCatalogColumn* Referenced = FReferencedColumns->GetColumn(I);
      // Has to happen before the list is cleared, since the list is the only record of which
      // columns point back here. The field is used directly, as ReferencingColumns() would create
      // empty lists.
      if (Referenced && Referenced->FReferencingColumns) Referenced->FReferencingColumns->Remove(this);
    }
    FReferencedColumns->Clear();
  }
  FReferencesFunctions = false;
  if (FReferencedFunctions) FReferencedFunctions->Clear();
  TKVRColumn::ComputeExpr().Clear();
}

void TKVRCatalogColumn::Compile() {
  TKVRCatalogColumns* List = ColumnList();
  // A generated expression is compiled only when the column list belongs to a parent. The other
  // two kinds are compiled whenever they exist.
  if (Generated() && FGenerateExpr && List && List->Parent()) FGenerateExpr->Compile();
  if (Computed() && FComputeExpr) FComputeExpr->Compile();
  if (FDefaulted && FDefaultExpr) FDefaultExpr->Compile();
}

void TKVRCatalogColumn::Decompile() {
  // The flags are not asked here: whatever expression exists loses its tree.
  if (FGenerateExpr) FGenerateExpr->Decompile();
  if (FComputeExpr) FComputeExpr->Decompile();
  if (FDefaultExpr) FDefaultExpr->Decompile();
}

// ---- Dependencies ----

void TKVRCatalogColumn::DoUpdateDependencies() {
  // The column's own table answers for its indexes and constraints (and its own columns); the
  // schema's tables and views join in through the catalog's dependency traffic.
  TKVRCatalogColumns* List = ColumnList();
  if (List && List->Parent()) List->Parent()->UpdateDependency(this);
}

// A new name is passed on to the views of the catalog's default schema, whose SQL may mention the
// column. Nothing happens for a column whose list does not belong to a table or view in a catalog.
void TKVRCatalogColumn::DoAlterDependencies(std::u16string_view NewName) {
  TKVRCatalogColumns* List = ColumnList();
  auto* Table = List ? dynamic_cast<TKVRVirtualTable*>(List->Parent()) : nullptr;
  TKVRCatalog* Owner = Table ? Table->Catalog() : nullptr;
  auto* Schema = Owner ? dynamic_cast<TKVRCatalogSchema*>(Owner->DefaultSchema()) : nullptr;
  if (!Schema) return;
  TKVRConfigObjects& Views = Schema->SchemaViews();
  for (int32_t I = 0; I < Views.Count(); ++I) Views.Objects(I)->AlterDependency(this, NewName);
}

// Source asks who depends on it, and this column adds itself to Source's dependencies when one of
// its expressions refers to Source. Compiling comes first because the reference lists are filled
// only by a compile.
void TKVRCatalogColumn::UpdateDependency(TKVRConfigObject* Source) {
  if (Source == this) return;
  Compile();
  // An ID alone is not enough, since the lists to be searched hold both columns and functions; the
  // kind name has to match as well.
  auto Holds = [Source](TKVRSelectedConfigObjects* List) {
    if (!List) return false;
    for (int32_t I = 0; I < List->Count(); ++I)
      if (List->Objects(I) && List->Objects(I)->ID() == Source->ID() &&
          List->Objects(I)->TypeName() == Source->TypeName())
        return true;
    return false;
  };
  // The default is looked at only when the first test fails, so the column adds itself once even
  // if both of its expressions refer to Source.
  if ((Generated() || Computed()) && (Holds(FReferencedColumns.get()) || Holds(FReferencedFunctions.get())))
    Source->Dependencies().Add(this);
  else if (FDefaulted && (Holds(FReferencedDefaultColumns.get()) || Holds(FReferencedDefaultFunctions.get())))
    Source->Dependencies().Add(this);
}

void TKVRCatalogColumn::ChangeDependencyID(TKVRConfigObject* Source, int32_t NewID) {
  // The lists must be filled before an ID in them can be changed; without the compile a reference
  // would go unnoticed.
  Compile();
  for (TKVRSelectedConfigObjects* List :
       {static_cast<TKVRSelectedConfigObjects*>(FReferencedColumns.get()), FReferencedFunctions.get(),
        static_cast<TKVRSelectedConfigObjects*>(FReferencedDefaultColumns.get()), FReferencedDefaultFunctions.get()})
    if (List) List->ChangeDependencyID(Source, NewID);
}

// ---- Alteration ----

TKVRAlterStates TKVRCatalogColumn::GetAlterState(TKVRCatalogColumn& OldColumn) {
  // Collects what altering the table must do when OldColumn becomes this column. Being called at
  // all means that columns are altered, so these two states are always in the result; the tests
  // below only add to them.
  TKVRAlterStates States{asColumnsAltered, asColumnAltered};
  const bool BothGenerated = Generated() && OldColumn.Generated();
  // Both must be generated for the texts to count here. A switch of the rule itself is caught by
  // the Generated comparison below.
  const bool SameGenerated = BothGenerated && SameExprText(FGenerateExpr.get(), OldColumn.FGenerateExpr.get());
  const bool SameComputedText = SameExprText(FComputeExpr.get(), OldColumn.FComputeExpr.get());
  // Covers what shapes the stored rows. A generated column going from A + B to A + C has different
  // stored values, so the rows are rebuilt. A computed column with a new text keeps SameStorage
  // true, as only its Computed flag is compared here.
  const bool SameStorage = DataType() == OldColumn.DataType() && Length() == OldColumn.Length() &&
                           Size() == OldColumn.Size() && Generated() == OldColumn.Generated() &&
                           Computed() == OldColumn.Computed() && (!BothGenerated || SameGenerated);
  if (!SameStorage) States += TKVRAlterStates{asRebuild, asRebuildRows};
  if (DataType() == dtLargeObject && BlobCompression() != OldColumn.BlobCompression())
    States += TKVRAlterStates{asRebuild, asRebuildRows};
  // Only the step from optional to required adds a check, since existing rows may hold nulls.
  // Dropping the requirement cannot make a row invalid.
  if (FRequired && !OldColumn.FRequired) States += TKVRAlterStates{asConstraintsAltered, asCheckConstraintAltered};
  // Wider than SameStorage: a new collation or computed text leaves the row's shape alone, yet
  // indexes and constraints that use the column must hear of it.
  const bool Changed = DataType() != OldColumn.DataType() || Length() != OldColumn.Length() ||
                       Size() != OldColumn.Size() || Collation() != OldColumn.Collation() ||
                       Generated() != OldColumn.Generated() ||
                       !SameExprText(FGenerateExpr.get(), OldColumn.FGenerateExpr.get()) ||
                       Computed() != OldColumn.Computed() || !SameComputedText;
  if (Changed) {
    // The dependents are gathered afresh before they are asked, so that the list fits the altered
    // definition.
    ResetReferences();
    UpdateDependencies();
    // Dependents that do not implement TKVRColumnDependent are passed over; the others add their
    // own states to the result.
    TKVRSelectedConfigObjects& Dependents = Dependencies();
    for (int32_t I = 0; I < Dependents.Count(); ++I)
      if (auto* Dependent = dynamic_cast<TKVRColumnDependent*>(Dependents.Objects(I)))
        States += Dependent->ColumnAltered(*this);
  }
  // Collation matters only for text types, so a changed value on a number column causes no index
  // rebuild.
  if (Collation() != OldColumn.Collation() && IsTextType(DataType(), SubType())) {
    // The key indexes follow the column's new collation: their order changes with it.
    ApplyCollationToKeyIndexes();
    States += TKVRAlterStates{asRebuild, asRebuildIndexes, asIndexesAltered};
  }
  // A column generated before and after, but with another expression, gets -1 in place of an old
  // position. In every other case the old column's value is carried over.
  FOldPosition = BothGenerated && !SameGenerated ? -1 : OldColumn.FOldPosition;
  return States;
}

// Writes everything that follows the column's name. The value rules form one chain, so at most one
// is written. With FDefaultIdentity set, seed 10 and increment 5 it reads GENERATED BY DEFAULT AS
// IDENTITY (START WITH 10, INCREMENT BY 5).
std::u16string TKVRCatalogColumn::BuildDefinitionSQL(bool IncludeDescription) const {
  std::u16string Text = GetDataTypeSQL(DataType(), SubType(), Length(), Scale());
  if (IsTextType(DataType(), SubType()))
    Text += u" COLLATE " + QuoteIdentifier(CollationNameOf(Config(), Collation(), GetConfigCharacterSet()));
  if (DataType() == dtLargeObject && BlobCompression() != 0) Text += u" COMPRESSION " + IntegerToStr(BlobCompression());
  if (Generated() && FGenerateExpr) {
    Text += u" GENERATED ALWAYS AS " + TrimText(FGenerateExpr->Expression());
  } else if (Identity()) {
    Text += FDefaultIdentity ? u" GENERATED BY DEFAULT AS IDENTITY (START WITH "
                             : u" GENERATED ALWAYS AS IDENTITY (START WITH ";
    Text += IntegerToStr(FSeedValue) + u", INCREMENT BY " + IntegerToStr(FIncrementValue) + u")";
  } else if (Computed() && FComputeExpr) {
    Text += u" COMPUTED ALWAYS AS " + TrimText(FComputeExpr->Expression());
  } else if (FDefaulted && FDefaultExpr) {
    Text += u" DEFAULT " + TrimText(FDefaultExpr->Expression());
  }
  if (FRequired) {
    Text += u" NOT NULL";
    // Error code 0 means that none was set, and the message is then left out too, even if there is
    // one.
    if (FErrorCode != 0) Text += u" ERROR CODE " + IntegerToStr(FErrorCode) + u" MESSAGE " + QuotedText(FErrorMessage);
  }
  if (IncludeDescription && !TrimText(Description()).empty()) Text += u" DESCRIPTION " + QuotedText(Description());
  return Text;
}

std::u16string TKVRCatalogColumn::GetCreateSQL(bool, bool, bool) {
  return QuoteIdentifier(Name()) + u" " + BuildDefinitionSQL(true);
}

std::u16string TKVRCatalogColumn::GetDropSQL(bool, bool) { return u"DROP COLUMN " + QuoteIdentifier(Name()); }

// Expects this column to be the old state and Target the new one for a change: the name comes from
// here, the definition from Target. For an added or dropped column only this column is used.
void TKVRCatalogColumn::PrepareAlterSQL(int32_t Action, TKVRCatalogColumn& Target) {
  switch (Action) {
    case dkNew:
      FAlterSQL = u"ADD COLUMN " + GetCreateSQL(false, false, false);
      break;
    case dkChanged:
      // Compared without IDs, so a column that differs in nothing but its ID needs no statement.
      // When there is a difference the description is always written, even when blank, so that an
      // alteration can also remove one.
      if (Compare(Target, false))
        FAlterSQL.clear();
      else
        FAlterSQL = u"ALTER COLUMN " + QuoteIdentifier(Name()) + u" AS " + Target.BuildDefinitionSQL(false) +
                    u" DESCRIPTION " + QuotedText(Target.Description());
      break;
    case dkDropped:
      FAlterSQL = GetDropSQL(false, false);
      break;
    default:
      FAlterSQL.clear();
  }
}

void TKVRCatalogColumn::BuildAlterSQL(int32_t DifferenceKind, TKVRConfigObject* OtherObject,
                                      char16_t StatementTerminator) {
  (void)StatementTerminator;
  auto* Target = dynamic_cast<TKVRCatalogColumn*>(OtherObject);
  // Without a usable target the column stands in for it. A change then compares the column with
  // itself, and the statement comes out empty.
  PrepareAlterSQL(DifferenceKind, Target ? *Target : *this);
}

// ---- Copy, comparison, stored form ----

int64_t TKVRCatalogColumn::GetMemorySize() const {
  // Strings are UTF-16, so each character unit counts as two bytes. Only the text, expressions and
  // lists this column holds are added to the base class's figure.
  int64_t Size = TKVRCatalogObject::GetMemorySize() + 2 * int64_t(FErrorMessage.size() + FOrigin.size());
  for (const TKVRCompiledExpr* Expr :
       {static_cast<const TKVRCompiledExpr*>(FGenerateExpr.get()), static_cast<const TKVRCompiledExpr*>(FComputeExpr.get()),
        static_cast<const TKVRCompiledExpr*>(FDefaultExpr.get())})
    if (Expr) Size += Expr->GetMemorySize();
  for (const TKVRConfigObject* List :
       {static_cast<const TKVRConfigObject*>(FReferencedColumns.get()), static_cast<const TKVRConfigObject*>(FReferencedFunctions.get()),
        static_cast<const TKVRConfigObject*>(FReferencingColumns.get()), static_cast<const TKVRConfigObject*>(FReferencedDefaultColumns.get()),
        static_cast<const TKVRConfigObject*>(FReferencedDefaultFunctions.get())})
    if (List) Size += List->MemorySize();
  return Size;
}

void TKVRCatalogColumn::Assign(const TKVRConfigObject& FromObject, bool CopyRefs) {
  TKVRCatalogObject::Assign(FromObject, CopyRefs);
  // The base class copied only the configuration side; this brings the row layer level before the
  // rest is filled in.
  SyncRowIdentity();
  const auto* From = dynamic_cast<const TKVRCatalogColumn*>(&FromObject);
  if (!From) return;
  // Sets the type details together and not one setter at a time, so the column is not seen with
  // the type of one definition and the length of another.
  LoadDescriptors(From->DataType(), From->SubType(), From->Length(), From->Scale(), From->Collation());
  FRequired = From->FRequired;
  FErrorCode = From->FErrorCode;
  FErrorMessage = From->FErrorMessage;
  // Must come before CopyExpr, which fills only an existing expression. The same order holds for
  // the computed and default rules below.
  SetGenerated(From->Generated());
  CopyExpr(FGenerateExpr, From->FGenerateExpr.get(), CopyRefs);
  TKVRColumn::SetIdentity(From->Identity());
  FDefaultIdentity = From->FDefaultIdentity;
  FSeedValue = From->FSeedValue;
  FIncrementValue = From->FIncrementValue;
  SetComputed(From->Computed());
  CopyExpr(FComputeExpr, From->FComputeExpr.get(), CopyRefs);
  // The setters return early when the rule was on already, so the lists are ensured here once more
  // before they are copied into.
  if (Generated() || Computed()) EnsureExprReferenceLists();
  CopyReferences(FReferencedColumns, From->FReferencedColumns.get());
  CopyReferences(FReferencedFunctions, From->FReferencedFunctions.get());
  FReferencesFunctions = From->FReferencesFunctions;
  SetDefaulted(From->FDefaulted);
  CopyExpr(FDefaultExpr, From->FDefaultExpr.get(), CopyRefs);
  CopyReferences(FReferencedDefaultColumns, From->FReferencedDefaultColumns.get());
  CopyReferences(FReferencedDefaultFunctions, From->FReferencedDefaultFunctions.get());
  if (From->FReferencingColumns) ReferencingColumns().Assign(*From->FReferencingColumns, true);
  TKVRColumn::SetBlobCompression(From->BlobCompression());
  FOrigin = From->FOrigin;
  FOriginUnique = From->FOriginUnique;
  FOriginKey = From->FOriginKey;
  // The read-only flag is the source's, whatever the value rules set on the way.
  TKVRConfigObject::SetReadOnly(From->ReadOnly());
  // Repeated because the read-only flag was just changed on the configuration side alone.
  SyncRowIdentity();
  // The collation came in without SetCollation, so the key indexes have not followed it yet.
  ApplyCollationToKeyIndexes();
}

// A source that is really a catalog column takes the full copy with expressions and references.
// Any other row column has only the row layer's fields to give.
void TKVRCatalogColumn::Assign(const TKVRColumn& FromColumn, bool CopyRefs) {
  if (const auto* From = dynamic_cast<const TKVRCatalogColumn*>(&FromColumn))
    Assign(static_cast<const TKVRConfigObject&>(*From), CopyRefs);
  else
    TKVRColumn::Assign(FromColumn, CopyRefs);
}

// Expressions are compared by their text, and the origin and reference lists are not compared
// here, so an uncompiled column can equal a compiled one. PrepareAlterSQL relies on this to tell
// whether a statement is needed.
bool TKVRCatalogColumn::Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const {
  if (!TKVRCatalogObject::Compare(ObjectToCompare, CompareID)) return false;
  const auto* Other = dynamic_cast<const TKVRCatalogColumn*>(&ObjectToCompare);
  if (!Other) return false;
  return DataType() == Other->DataType() && SubType() == Other->SubType() && Length() == Other->Length() &&
         Size() == Other->Size() && Scale() == Other->Scale() && Collation() == Other->Collation() &&
         FRequired == Other->FRequired && FErrorCode == Other->FErrorCode && FErrorMessage == Other->FErrorMessage &&
         Generated() == Other->Generated() && SameExprText(FGenerateExpr.get(), Other->FGenerateExpr.get()) &&
         Identity() == Other->Identity() && FDefaultIdentity == Other->FDefaultIdentity &&
         FSeedValue == Other->FSeedValue && FIncrementValue == Other->FIncrementValue &&
         Computed() == Other->Computed() && SameExprText(FComputeExpr.get(), Other->FComputeExpr.get()) &&
         FDefaulted == Other->FDefaulted && SameExprText(FDefaultExpr.get(), Other->FDefaultExpr.get()) &&
         BlobCompression() == Other->BlobCompression();
}

void TKVRCatalogColumn::Save(TKVRMemoryStream& Stream, bool CRCOnly) {
  TKVRCatalogObject::Save(Stream, CRCOnly);
  // The checksum form holds fewer fields than the stored one. Collation, the required flag and the
  // expression texts are among those left out, so a change in them does not alter what this method
  // adds to a checksum.
  if (CRCOnly) {
    Stream.WriteInteger(DataType());
    Stream.WriteInteger(SubType());
    Stream.WriteInteger(Length());
    Stream.WriteInteger(Size());
    Stream.WriteInteger(Scale());
    Stream.WriteBoolean(Identity());
    Stream.WriteBoolean(Computed());
    Stream.WriteInteger(BlobCompression());
    return;
  }
  // Load reads in exactly this order with no field names to guide it. A new or moved field needs
  // the same change there, with a version test so that older records can still be read.
  Stream.WriteInteger(DataType());
  Stream.WriteInteger(SubType());
  Stream.WriteInteger(Length());
  Stream.WriteInteger(Size());
  Stream.WriteInteger(Scale());
  Stream.WriteInteger(Collation());
  Stream.WriteBoolean(FRequired);
  Stream.WriteInteger(FErrorCode);
  Stream.WriteString(FErrorMessage);
  Stream.WriteBoolean(Generated());
  // The text follows only when the flag is true. A missing expression is written as empty text and
  // not skipped, because Load expects a string after a true flag.
  if (Generated()) Stream.WriteString(FGenerateExpr ? FGenerateExpr->Expression() : std::u16string());
  Stream.WriteBoolean(Identity());
  Stream.WriteBoolean(FDefaultIdentity);
  Stream.WriteInteger(FSeedValue);
  Stream.WriteInteger(FIncrementValue);
  Stream.WriteBoolean(Computed());
  if (Computed()) Stream.WriteString(FComputeExpr ? FComputeExpr->Expression() : std::u16string());
  Stream.WriteBoolean(FDefaulted);
  if (FDefaulted) Stream.WriteString(FDefaultExpr ? FDefaultExpr->Expression() : std::u16string());
  Stream.WriteInteger(BlobCompression());
  Stream.WriteString(FOrigin);
  Stream.WriteBoolean(FOriginUnique);
  Stream.WriteBoolean(FOriginKey);
}

void TKVRCatalogColumn::Load(TKVRMemoryStream& Stream) {
  TKVRCatalogObject::Load(Stream);
  const Currency Version = ListVersion();
  const int32_t NewDataType = Stream.ReadInteger();
  const int32_t NewSubType = Stream.ReadInteger();
  const int32_t NewLength = Stream.ReadInteger();
  // The size follows from the other descriptors: a stored size that disagreed would move the row's
  // slots over each other.
  (void)Stream.ReadInteger();
  const int32_t NewScale = Stream.ReadInteger();
  const int32_t NewCollation = Stream.ReadInteger();
  LoadDescriptors(NewDataType, NewSubType, NewLength, NewScale, NewCollation);
  FRequired = Stream.ReadBoolean();
  // Error code and message exist only in records from version 2.04 on. For older ones they are
  // reset, so a column that is loaded again keeps nothing from before.
  if (Version >= VersionOf(204)) {
    FErrorCode = Stream.ReadInteger();
    Stream.ReadString(FErrorMessage);
  } else {
    FErrorCode = 0;
    FErrorMessage.clear();
  }
  // The value rules are switched without touching the modified mark or the read-only flag the base
  // record gave.
  const bool StoredReadOnly = ReadOnly();
  // The text is read even when there is no expression to take it; otherwise every later field
  // would be read from the wrong place.
  auto ReadExprText = [&Stream](TKVRCompiledExpr* Expr) {
    std::u16string Text;
    Stream.ReadString(Text);
    if (Expr) Expr->SetExpression(Text);
  };
  // Strictly above 1.00: records of version 1.00 itself hold no generated flag, and reading one
  // would swallow the identity flag that follows.
  if (Version > VersionOf(100)) {
    const bool NewGenerated = Stream.ReadBoolean();
    if (NewGenerated) {
      // Set on the row layer directly, because the column's own SetGenerated would mark the
      // catalog modified merely for being read.
      TKVRColumn::SetComputed(false);
      TKVRColumn::SetGenerated(true);
      if (!FGenerateExpr) {
        FGenerateExpr = std::make_unique<TKVRGeneratedColumnExpr>(this);
        FGenerateExpr->SetCatalog(Catalog());
      }
      ReadExprText(FGenerateExpr.get());
    } else {
      TKVRColumn::SetGenerated(false);
      FGenerateExpr.reset();
    }
  }
  TKVRColumn::SetIdentity(Stream.ReadBoolean());
  FDefaultIdentity = Stream.ReadBoolean();
  FSeedValue = Stream.ReadInteger();
  FIncrementValue = Stream.ReadInteger();
  const bool NewComputed = Stream.ReadBoolean();
  TKVRColumn::SetComputed(NewComputed);
  if (NewComputed) {
    if (!FComputeExpr) {
      FComputeExpr = std::make_unique<TKVRComputedColumnExpr>(this);
      FComputeExpr->SetCatalog(Catalog());
    }
    ReadExprText(FComputeExpr.get());
  } else {
    FComputeExpr.reset();
  }
  // The computed flag is known only now, so this is the first point at which the shared lists can
  // be kept or dropped.
  if (Generated() || Computed())
    EnsureExprReferenceLists();
  else
    FreeExprReferenceLists();
  FDefaulted = Stream.ReadBoolean();
  if (FDefaulted) {
    // An expression that is already there is reused along with its lists, since the three always
    // exist together.
    if (!FDefaultExpr) {
      FDefaultExpr = std::make_unique<TKVRDefaultColumnExpr>(this);
      FDefaultExpr->SetCatalog(Catalog());
      FReferencedDefaultColumns = std::make_unique<TKVRSelectedColumns>(Config());
      FReferencedDefaultColumns->SetParent(this);
      FReferencedDefaultFunctions = std::make_unique<TKVRSelectedConfigObjects>(Config());
      FReferencedDefaultFunctions->SetParent(this);
    }
    ReadExprText(FDefaultExpr.get());
  } else {
    FDefaultExpr.reset();
    FReferencedDefaultColumns.reset();
    FReferencedDefaultFunctions.reset();
  }
  TKVRColumn::SetBlobCompression(Stream.ReadInteger());
  Stream.ReadString(FOrigin);
  // The origin's key flags are stored from version 1.07 on; older records count as not known to be
  // a key.
  if (Version >= VersionOf(107)) {
    FOriginUnique = Stream.ReadBoolean();
    FOriginKey = Stream.ReadBoolean();
  } else {
    FOriginUnique = false;
    FOriginKey = false;
  }
  TKVRConfigObject::SetReadOnly(StoredReadOnly);
  SyncRowIdentity();
}

// ---- Validation ----

void TKVRCatalogColumn::Validate() {
  // A column's name is its stored name: checked in place, not through a copy.
  ValidateName(StoredName());
  if (DataType() == dtNone) DataTypeError();
  // Both bounds are inclusive and apply to these two types only; no other type has its length
  // checked here.
  if (DataType() == dtCharacter || DataType() == dtByte) {
    if (Length() < 1) SizeBelowMinimumError(1);
    if (Length() > MaxColumnLength) SizeAboveMaximumError(MaxColumnLength);
  }
  if (DataType() == dtDecimal) {
    if (Scale() < 0) ScaleBelowMinimumError(0);
    if (Scale() > MaxDecimalScale) ScaleAboveMaximumError(MaxDecimalScale);
  }
  // Large objects accept 0 to 9. For every other type the value has to be 0, so compression 5 on
  // an integer column is refused just as 10 is on a large object.
  if (DataType() == dtLargeObject ? (BlobCompression() < 0 || BlobCompression() > MaxBlobCompression)
                                  : BlobCompression() != 0)
    CompressionError();
  // The rules that exclude each other are tested here because Load and Assign can set identity,
  // generated and default flags without any setter objecting.
  if (Identity() && DataType() != dtInteger) IdentityDataTypeError();
  if (Identity() && FDefaulted) IdentityDefaultError();
  if (Generated() && Identity()) GeneratedIdentityError();
  if (Generated() && FDefaulted) GeneratedDefaultError();
}

void TKVRCatalogColumn::CheckSystemObject() const {
  // The name of the built-in row ID column is reserved, whatever the base class thinks of this
  // column.
  if (SameTextNoLocale(Name(), KVRRowIDColumnName)) SystemObjectError();
  TKVRCatalogObject::CheckSystemObject();
}

void TKVRCatalogColumn::DataTypeError() const {
  TKVRConfigObject::MetadataError(FormatString(u"The data type %s is invalid", DataTypeName()), 0, 0);
}
void TKVRCatalogColumn::SizeBelowMinimumError(int32_t Minimum) const {
  TKVRConfigObject::MetadataError(FormatString(u"The size is below the minimum of %s", Minimum), 0, 0);
}
void TKVRCatalogColumn::SizeAboveMaximumError(int32_t Maximum) const {
  TKVRConfigObject::MetadataError(FormatString(u"The size is above the maximum of %s", Maximum), 0, 0);
}
void TKVRCatalogColumn::ScaleBelowMinimumError(int32_t Minimum) const {
  TKVRConfigObject::MetadataError(FormatString(u"The scale is below the minimum of %s", Minimum), 0, 0);
}
void TKVRCatalogColumn::ScaleAboveMaximumError(int32_t Maximum) const {
  TKVRConfigObject::MetadataError(FormatString(u"The scale is above the maximum of %s", Maximum), 0, 0);
}
void TKVRCatalogColumn::IdentityDataTypeError() const {
  TKVRConfigObject::MetadataError(FormatString(u"The data type %s is invalid for an identity column", DataTypeName()), 0, 0);
}
void TKVRCatalogColumn::IdentityDefaultError() const {
  TKVRConfigObject::MetadataError(u"Default expressions cannot be specified for identity columns", 0, 0);
}
void TKVRCatalogColumn::RestartIdentityError() const {
  TKVRConfigObject::MetadataError(u"Only identity columns can have their sequence restarted", 0, 0);
}
void TKVRCatalogColumn::CompressionError() const {
  TKVRConfigObject::MetadataError(FormatString(u"The compression %s is invalid", BlobCompression()), 0, 0);
}
void TKVRCatalogColumn::GeneratedIdentityError() const {
  TKVRConfigObject::MetadataError(u"Identity columns cannot be also generated columns", 0, 0);
}
void TKVRCatalogColumn::GeneratedDefaultError() const {
  TKVRConfigObject::MetadataError(u"Default expressions cannot be specified for generated columns", 0, 0);
}

// ---- TKVRCatalogColumns ----

TKVRCatalogColumns::TKVRCatalogColumns(TKVRConfig* OwnerConfig, TKVRCatalog* OwnerCatalog)
    : TKVRCatalogObjects(OwnerConfig, OwnerCatalog), TKVRColumns(csAnsi, true) {}

TKVRCatalogColumns::~TKVRCatalogColumns() {
  // The configuration list frees the columns; the row layer's list only forgets them.
  ReleaseItems();
}

// Hands out a plain pointer for the list to take over. The new column gets the list's
// configuration and catalog, so a list without a catalog creates columns without one.
TKVRCatalogColumn* TKVRCatalogColumns::CreateObject() { return new TKVRCatalogColumn(Config(), Catalog()); }

bool TKVRCatalogColumns::SameName(TKVRConfigObject* A, TKVRConfigObject* B) const {
  // Works on the stored names, as these are what the row layer mirrors and a column has no other
  // name.
  return SameTextNoLocale(A->StoredName(), B->StoredName());
}

// A temporary table goes by its internal name when it has one. The result is empty while the list
// has no parent.
std::u16string TKVRCatalogColumns::GetParentName() const {
  TKVRConfigObject* Owner = Parent();
  if (!Owner) return {};
  return Owner->Temporary() && !Owner->InternalName().empty() ? Owner->InternalName() : Owner->Name();
}

// Each of the lists, such as the required or computed columns, is created at its first use; a
// table without such columns may never need it.
TKVRSelectedColumns& TKVRCatalogColumns::MakeDerived(int32_t Which) {
  std::unique_ptr<TKVRSelectedColumns>& List = FDerived[Which];
  if (!List) {
    List = std::make_unique<TKVRSelectedColumns>(Config());
    List->SetParent(this);
  }
  return *List;
}

// While a hold is open a change only leaves a note, so adding many columns in a row costs one
// rebuild instead of one for each.
void TKVRCatalogColumns::Changed() {
  if (FLayoutHolds > 0) {
    FLayoutStale = true;
    return;
  }
  BuildRowLayout();
}

void TKVRCatalogColumns::ReleaseRowLayout() {
  // Counts down and rebuilds only at the last release, and only if something changed. With two
  // holds and three changes the first release does nothing and the second rebuilds once. A release
  // without a hold is ignored and does not push the count below zero.
  if (FLayoutHolds == 0 || --FLayoutHolds > 0 || !FLayoutStale) return;
  BuildRowLayout();
}

// Builds the row layer's item list and the lists by property anew from the current columns. One
// column may enter several of them: a required identity column is in both.
void TKVRCatalogColumns::BuildRowLayout() {
  FLayoutStale = false;
  std::vector<TKVRColumn*> Items;
  Items.reserve(static_cast<size_t>(Count()));
  // Lists that were never created are left alone; the others are emptied first, or a column would
  // be entered again at each rebuild.
  for (auto& List : FDerived)
    if (List) List->Clear();
  for (int32_t I = 0; I < Count(); ++I) {
    TKVRCatalogColumn* Column = GetColumn(I);
    if (!Column) continue;
    // The row layer must see the current ID and name before the item is bound.
    Column->SyncRowIdentity();
    Items.push_back(Column);
    if (Column->DataType() == dtLargeObject) BlobColumns().Add(Column);
    if (Column->Required()) RequiredColumns().Add(Column);
    if (Column->Generated()) GeneratedColumns().Add(Column);
    if (Column->Identity()) IdentityColumns().Add(Column);
    if (Column->Computed()) ComputedColumns().Add(Column);
    if (Column->Defaulted()) DefaultColumns().Add(Column);
  }
  SetCharacterSet(CatalogCharacterSet());
  BindItems(Items);
}

// Turns the references round. If C is computed as A + B, C lists A and B, and afterwards A and B
// each list C. It reads FReferencedColumns, so the expressions have to be compiled before.
void TKVRCatalogColumns::BuildReferencingColumns() {
  for (int32_t I = 0; I < Count(); ++I) {
    TKVRCatalogColumn* Column = GetColumn(I);
    // The back references are kept twice, in the configuration list and in the row layer, and both
    // are emptied so that a column dropped from an expression does not linger.
    if (Column->FReferencingColumns) Column->FReferencingColumns->Clear();
    Column->ClearReferencingColumns();
  }
  for (int32_t I = 0; I < Count(); ++I) {
    TKVRCatalogColumn* Column = GetColumn(I);
    for (int32_t J = 0; J < Count(); ++J) {
      TKVRCatalogColumn* Other = GetColumn(J);
      // Defaults do not count: a change of one column never recalculates another column's default.
      if (Other == Column || !(Other->Generated() || Other->Computed()) || !Other->FReferencedColumns) continue;
      if (Other->FReferencedColumns->FindByID(Column->ID(), false)) Column->ReferencingColumns().Add(Other);
    }
    if (Column->FReferencingColumns && Column->FReferencingColumns->Count() > 0) {
      // Sorted before the hand-over, so the row layer receives each dependent column once and in
      // ID order.
      SortUnique(Column->FReferencingColumns.get());
      for (int32_t K = 0; K < Column->FReferencingColumns->Count(); ++K)
        Column->AddReferencingColumn(Column->FReferencingColumns->GetColumn(K));
    }
  }
}

int64_t TKVRCatalogColumns::GetMemorySize() const {
  int64_t Size = TKVRCatalogObjects::GetMemorySize();
  for (const auto& List : FDerived)
    if (List) Size += List->MemorySize();
  return Size;
}

void TKVRCatalogColumns::Assign(const TKVRConfigObject& FromObject, bool CopyReferences) {
  TKVRCatalogObjects::Assign(FromObject, CopyReferences);
  // Called directly rather than through Changed, so the layout is current on return even while a
  // hold is open. Load and Validate do the same.
  BuildRowLayout();
}

void TKVRCatalogColumns::Assign(TKVRBaseObject& FromObject, bool CopyReferences) {
  // A source that is not a catalog column list is ignored without an error.
  if (auto* From = dynamic_cast<TKVRCatalogColumns*>(&FromObject))
    Assign(static_cast<const TKVRConfigObject&>(*From), CopyReferences);
}

void TKVRCatalogColumns::Load(TKVRMemoryStream& Stream) {
  TKVRCatalogObjects::Load(Stream);
  BuildRowLayout();
}

void TKVRCatalogColumns::Validate() {
  TKVRCatalogObjects::Validate();
  BuildRowLayout();
}

void TKVRCatalogColumns::Compile() {
  TKVRCatalogObjects::Compile();
  // Has to follow the compile, which fills the reference lists this step inverts.
  BuildReferencingColumns();
}

const TKVRInfoTable& TKVRCatalogColumns::TableDefinition() {
  // Describes the information table of columns, with TableName and Name as its index. The
  // definitions are static because the caller receives a reference that has to stay valid after
  // the return.
  static constexpr TKVRInfoColumn Columns[] = {
      InfoVarChar(u"TableName", 80, true), InfoVarChar(u"Name", 80, true), InfoClob(u"Description", false),
      InfoVarChar(u"Type", 30, true), InfoVarChar(u"Collation", 80, true), InfoTyped(u"Length", dtInteger),
      InfoTyped(u"Precision", dtInteger), InfoTyped(u"Scale", dtInteger), InfoTyped(u"BlobCompression", dtInteger),
      InfoTyped(u"Nullable", dtBoolean), InfoTyped(u"ErrorCode", dtInteger), InfoClob(u"ErrorMessage", false),
      InfoTyped(u"Generated", dtBoolean), InfoVarChar(u"GeneratedWhen", 15, true), InfoClob(u"GenerateExpr", true),
      InfoTyped(u"Identity", dtBoolean), InfoTyped(u"IdentitySeed", dtInteger),
      InfoTyped(u"IdentityIncrement", dtInteger), InfoTyped(u"Computed", dtBoolean), InfoClob(u"ComputeExpr", true),
      InfoClob(u"DefaultExpr", true), InfoTyped(u"OrdinalPos", dtInteger), InfoClob(u"CreateSQL", true),
      InfoClob(u"DropSQL", true)};
  static constexpr std::u16string_view Indexes[] = {u"TableName", u"Name"};
  static constexpr TKVRInfoTable Table{u"TableColumns", Columns, Indexes};
  return Table;
}

}  // namespace kvr
