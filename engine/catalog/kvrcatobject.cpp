/*
 * Ties the objects and lists of a database to their catalog, and compiles the SQL text they hold.
 * Catalog objects answer version, character set and modified mark from the catalog they point to,
 * and take their IDs from it. Expressions, statements and routines borrow the parser, validater
 * and builder of the configuration and point the first two at themselves before use. Names are
 * then resolved through the catalog in use (FCatalog), or that of a database the token names,
 * while FOriginalCatalog stays the way to the configuration. During a validation, FLookups keeps
 * the tables already found.
 */
#include "engine/catalog/kvrcatobject.h"

#include <array>
#include <utility>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrsqlscan.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrcatalog.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrdatabase.h"
#include "engine/catalog/kvrprivilege.h"
#include "engine/sql/kvrparser.h"
#include "engine/sql/kvrsqlbuild.h"
#include "engine/sql/kvrvalidater.h"

namespace kvr {

namespace {

// A change counts for an object that has a parent and is neither a system, temporary nor
// session-temporary object. The test looks at the object, not at the new value, so the SetModified
// methods below drop a false from an excluded object as well as a true.
bool MayMarkCatalog(const TKVRConfigObject& Object) {
  return Object.Parent() && !Object.SystemObject() && !Object.Temporary() && !Object.TemporaryForSession();
}

}  // namespace

// ---- TKVRCatalogObject ----

TKVRCatalogObject::TKVRCatalogObject(TKVRConfig* OwnerConfig, TKVRCatalog* OwnerCatalog)
    : TKVRConfigObject(OwnerConfig), FCatalog(OwnerCatalog) {}

// Without a catalog the version is a default-constructed Currency; callers get no error.
Currency TKVRCatalogObject::GetConfigVersion() const { return FCatalog ? FCatalog->Version() : Currency(); }

// The list the object sits in decides first, even when the object has a catalog of its own: a list
// without a catalog still carries a character set for its items. The object's catalog comes next,
// then the base class's answer.
int32_t TKVRCatalogObject::GetConfigCharacterSet() const {
  if (const auto* List = dynamic_cast<const TKVRCatalogObjects*>(Parent())) return List->CatalogCharacterSet();
  if (FCatalog) return FCatalog->ConfigCharacterSet();
  return TKVRConfigObject::GetConfigCharacterSet();
}

// The mark is one for the whole catalog, so true here can come from a change to some other object.
bool TKVRCatalogObject::GetModified() const { return FCatalog ? FCatalog->Modified() : false; }

// Value is handed on as given: false from an object that passes the test clears the mark of the
// whole catalog, not a share of it.
void TKVRCatalogObject::SetModified(bool Value) {
  if (FCatalog && MayMarkCatalog(*this)) FCatalog->SetModified(Value);
}

// An ID other than 0 is kept, so a loaded object keeps its identity and a second call does
// nothing. Drawing a number marks the catalog modified through GetNextID, without the test
// SetModified makes.
void TKVRCatalogObject::AssignID() {
  if (FCatalog && ID() == 0) SetID(FCatalog->GetNextID());
}

// ---- TKVRCatalogObjects ----

TKVRCatalogObjects::TKVRCatalogObjects(TKVRConfig* OwnerConfig, TKVRCatalog* OwnerCatalog, bool OwnsObjects)
    : TKVRConfigObjects(OwnerConfig, OwnsObjects), FCatalog(OwnerCatalog) {}

// A list can live without a catalog; it then answers from its own FCatalogVersion, as
// CatalogCharacterSet does from FCatalogCharacterSet.
Currency TKVRCatalogObjects::CatalogVersion() const { return FCatalog ? FCatalog->Version() : FCatalogVersion; }

int32_t TKVRCatalogObjects::CatalogCharacterSet() const {
  return FCatalog ? FCatalog->ConfigCharacterSet() : FCatalogCharacterSet;
}

bool TKVRCatalogObjects::GetModified() const { return FCatalog ? FCatalog->Modified() : false; }

void TKVRCatalogObjects::SetModified(bool Value) {
  if (FCatalog && MayMarkCatalog(*this)) FCatalog->SetModified(Value);
}

// ---- TKVRPrivilegedCatalogObject ----

TKVRPrivilegedCatalogObject::TKVRPrivilegedCatalogObject(TKVRConfig* OwnerConfig, TKVRCatalog* OwnerCatalog)
    : TKVRPrivilegedConfigObject(OwnerConfig), FCatalog(OwnerCatalog) {}

TKVRPrivilegedCatalogObject::TKVRPrivilegedCatalogObject(TKVRConfig* OwnerConfig, TKVRUser* OwnerUser,
                                                         TKVRCatalog* OwnerCatalog)
    : TKVRPrivilegedConfigObject(OwnerConfig, OwnerUser), FCatalog(OwnerCatalog) {}

Currency TKVRPrivilegedCatalogObject::GetConfigVersion() const {
  return FCatalog ? FCatalog->ConfigVersion() : Currency();
}

bool TKVRPrivilegedCatalogObject::GetModified() const { return FCatalog ? FCatalog->Modified() : false; }

void TKVRPrivilegedCatalogObject::SetModified(bool Value) {
  if (FCatalog && MayMarkCatalog(*this)) FCatalog->SetModified(Value);
}

// The same rule as TKVRCatalogObject::AssignID; both draw from the one counter, so privileged and
// plain objects share a single range of IDs.
void TKVRPrivilegedCatalogObject::AssignID() {
  if (FCatalog && ID() == 0) SetID(FCatalog->GetNextID());
}

// ---- TKVRPrivilegedCatalogObjects ----

TKVRPrivilegedCatalogObjects::TKVRPrivilegedCatalogObjects(TKVRConfig* OwnerConfig, TKVRCatalog* OwnerCatalog,
                                                           bool OwnsObjects)
    : TKVRPrivilegedConfigObjects(OwnerConfig, OwnsObjects), FCatalog(OwnerCatalog) {}

bool TKVRPrivilegedCatalogObjects::GetModified() const { return FCatalog ? FCatalog->Modified() : false; }

void TKVRPrivilegedCatalogObjects::SetModified(bool Value) {
  if (FCatalog && MayMarkCatalog(*this)) FCatalog->SetModified(Value);
}

// ---- TKVRCatalogExpr ----

TKVRCatalogExpr::TKVRCatalogExpr(TKVRConfigObject* ParentObject) : FParent(ParentObject) {}

// Cleared here while this class's members still exist. Virtual calls made by Clear end at this
// class: the statement and routine parts are already destroyed, so their overrides no longer run.
TKVRCatalogExpr::~TKVRCatalogExpr() { Clear(); }

// The first catalog that is not null also becomes FOriginalCatalog and stays so. Setting A and
// then B leaves FCatalog at B and FOriginalCatalog at A.
void TKVRCatalogExpr::SetCatalog(TKVRCatalog* Value) {
  FCatalog = Value;
  if (!FOriginalCatalog) FOriginalCatalog = Value;
}

std::u16string TKVRCatalogExpr::TypeName() const { return u"expression"; }

// Taken from the original catalog's configuration, so switching to another database does not
// change the tools. Without a catalog or configuration the result is empty, which is why the
// methods using it test their pointer first.
TKVRSQLCompiler TKVRCatalogExpr::Compiler() const {
  TKVRConfig* Config = FOriginalCatalog ? FOriginalCatalog->Config() : nullptr;
  if (!Config) return {};
  return {Config->Parser(), Config->Validater(), Config->Builder()};
}

TKVRParseOptions TKVRCatalogExpr::ParseOptions() const {
  return TKVRParseOptions{poAllowSchemaQualifier, poAllowTableQualifier};
}

// The parser belongs to the configuration and serves many expressions, so it is pointed at this
// one before each parse. nullptr means there was no parser to ask.
std::unique_ptr<TKVRExprToken> TKVRCatalogExpr::ParseTokens() {
  RestoreCatalog();
  TKVRExprParser* Parser = Compiler().Parser;
  if (!Parser) return nullptr;
  Parser->Initialize(this);
  return Parser->ParseExpr(ParseOptions());
}

// The tables one validation found, each with the look-up that found it. Asked again with the same
// catalog, names, user and temporary choice, the catalog answers the same while no configuration
// object was loaded or saved (the privilege generation) and no derived table's view was made or
// released: nothing else adds, removes or replaces tables, views or grants while a statement is
// validated. Kept only for the one validation: a temporary table added later may shadow a table.
struct TKVRCatalogExpr::TTableLookups {
  // One answer with everything it depended on. KeptSourceTable compares all the fields except
  // Found, so a new condition that can change a look-up needs a field here and a comparison there.
  struct TEntry {
    // The token asked for first: its column references ask with it again. Only a quick sieve;
    // the names decide.
    const TKVRExprToken* Source = nullptr;
    TKVRCatalog* Catalog = nullptr;
    TKVRUser* User = nullptr;
    bool IncludeTemporary = false;
    // The privilege generation and the derived table count as they stood before the search, not
    // after it.
    uint32_t Privileges = 0;
    uint32_t DerivedTables = 0;
    // Copies, not views: a token renamed after its look-up must stop matching, which it could not
    // if the entry read the name from the token.
    std::u16string SchemaName;
    std::u16string Name;
    TKVRConfigObject* Found = nullptr;
  };
  // A statement's sources; a look-up past them is simply not kept.
  static constexpr int32_t Capacity = 8;
  // Filled from the front, Count entries in use. An outdated entry is not removed, so it goes on
  // taking one of the 8 places.
  std::array<TEntry, Capacity> Entries;
  int32_t Count = 0;
};

// nullptr says that no usable answer is kept, not that the table does not exist; the caller then
// has to search. Outside a validation FLookups is null and nothing is ever kept.
TKVRConfigObject* TKVRCatalogExpr::KeptSourceTable(const TKVRCatalog& Owner, const TKVRExprToken& Source,
                                                   bool IncludeTemporary, uint32_t Privileges,
                                                   uint32_t DerivedTables) const {
  if (!FLookups) return nullptr;
  for (int32_t I = 0; I < FLookups->Count; ++I) {
    const TTableLookups::TEntry& Entry = FLookups->Entries[I];
    if (Entry.Source == &Source && Entry.Catalog == &Owner && Entry.User == FEffectiveUser &&
        Entry.IncludeTemporary == IncludeTemporary && Entry.Privileges == Privileges &&
        Entry.DerivedTables == DerivedTables && Entry.Name == Source.Name() &&
        Entry.SchemaName == Source.SourceName())
      return Entry.Found;
  }
  return nullptr;
}

// Gives the table or view Source names, from the kept answers if possible. A missing schema or
// table raises, so an answer is stored after a successful search and failures are asked again.
TKVRConfigObject* TKVRCatalogExpr::FindSourceTable(TKVRCatalog& Owner, const TKVRExprToken& Source,
                                                   bool IncludeTemporary) {
  // Read before the search: a change during it leaves the kept answer out of date at once.
  const uint32_t Privileges = PrivilegeGeneration();
  const uint32_t DerivedTables = TKVRCatalog::DerivedTableChanges();
  if (TKVRConfigObject* Kept = KeptSourceTable(Owner, Source, IncludeTemporary, Privileges, DerivedTables))
    return Kept;
  TKVRConfigObject* Found = Owner.FindVirtualTable(Owner.FindTokenSchema(&Source, true), Source.Name(),
                                                   FEffectiveUser, true, IncludeTemporary);
  // Past the eighth entry the result is still returned, just not kept: a ninth source is searched
  // again for each of its column references.
  if (FLookups && Found && FLookups->Count < TTableLookups::Capacity) {
    TTableLookups::TEntry& Entry = FLookups->Entries[FLookups->Count++];
    Entry.Source = &Source;
    Entry.Catalog = &Owner;
    Entry.User = FEffectiveUser;
    Entry.IncludeTemporary = IncludeTemporary;
    Entry.Privileges = Privileges;
    Entry.DerivedTables = DerivedTables;
    Entry.SchemaName = Source.SourceName();
    Entry.Name = Source.Name();
    Entry.Found = Found;
  }
  return Found;
}

// Runs the shared validater over this expression. After success the locks are left for a later
// Unlock; after a failure they are released here before the error goes on to the caller.
void TKVRCatalogExpr::ValidateTokens() {
  RestoreCatalog();
  TKVRExprValidater* Validater = Compiler().Validater;
  if (!Validater) return;
  // Lives on the stack for this run. It must be declared before Use, so that Use is destroyed
  // first and FLookups stops pointing here while Lookups still exists, also when an exception
  // leaves.
  TTableLookups Lookups;
  // A validation run inside this one (the same expression again) keeps its own.
  struct TUse {
    TTableLookups*& Slot;
    TTableLookups* Outer;
    ~TUse() { Slot = Outer; }
  } Use{FLookups, std::exchange(FLookups, &Lookups)};
  Validater->Initialize(this);
  // The validater is shared, so requirements left by an earlier expression are reset before the
  // run.
  Validater->SetRequiredDataType(0);
  Validater->SetRequiredSubType(0);
  try {
    Validater->Validate();
  } catch (...) {
    // Pointed at this expression again before unlocking, because compiling something else during
    // the run, such as a view's definition, may have moved the shared validater elsewhere.
    Validater->Initialize(this);
    Validater->Unlock();
    throw;
  }
}

// Changed text makes the parent changed too. When the parent is a catalog object, its SetModified
// carries the mark on to the catalog.
void TKVRCatalogExpr::Invalidate() {
  TKVRCompiledExpr::Invalidate();
  if (FParent) FParent->SetModified(true);
}

// Turns tokens back into text. A null Token stands for the whole expression; without a builder or
// without tokens the result is empty. The builder is shared, so every option used here is set on
// each call instead of relying on what the last caller left.
std::u16string TKVRCatalogExpr::Build(const TKVRExprToken* Token, bool Plan, bool PlanCosts,
                                      bool ShowParameterValues) {
  TKVRExprBuilder* Builder = Compiler().Builder;
  if (!Builder) return {};
  if (!Token) Token = Tokens();
  if (!Token) return {};
  Builder->ClearExpr();
  Builder->SetIndentationLevel(-1);
  Builder->SetIncludeLineBreaks(false);
  Builder->SetIncludePlan(Plan);
  Builder->SetIncludePlanCosts(PlanCosts);
  Builder->SetIncludeParameterValues(ShowParameterValues);
  try {
    if (BuildsStatements())
      Builder->BuildStatement(Token);
    else
      Builder->BuildExpr(Token);
  } catch (...) {
    // Drops the half-built text, which would otherwise stay in the shared builder.
    Builder->ClearExpr();
    throw;
  }
  // The text has to be taken out before ClearExpr empties the builder.
  std::u16string Result = Builder->ExpressionLiteral();
  Builder->ClearExpr();
  return Result;
}

// The counterpart of a successful ValidateTokens. It starts from the restored catalog, as the
// validation did.
void TKVRCatalogExpr::Unlock() {
  RestoreCatalog();
  TKVRExprValidater* Validater = Compiler().Validater;
  if (!Validater) return;
  Validater->Initialize(this);
  Validater->Unlock();
}

// Runs Bind and turns an engine error into a compile error with a position. Compile errors pass
// unchanged, so nested calls do not wrap one twice; exceptions of other types pass too. The
// expression's own start wins over the token's place: with a start of 12, 5 and a token at 3, 7
// the error names 12, 5; with a start of 0, 0 it names 3, 7. A return inside Bind leaves the
// lambda, not the calling method.
template <class F>
void TKVRCatalogExpr::BindGuarded(const TKVRExprToken* Token, F Bind) {
  try {
    Bind();
  } catch (const EKVRException& E) {
    if (E.ErrorCode() == KVR_ERROR_COMPILE) throw;
    RaiseCompileError(TypeName(), E.ErrorMsg(), StartLine() != 0 ? StartLine() : (Token ? Token->Line() : 0),
                      StartColumn() != 0 ? StartColumn() : (Token ? Token->Col() : 0));
  }
}

namespace {

// Looks the name up among the databases of Catalog's configuration and raises when it is missing;
// no configuration counts as missing too. The cast relies on that list holding database containers
// alone. The qualified call chooses the plain list search even if the list's class has a
// FindByName of its own.
TKVRDatabaseContainer* FindDatabase(TKVRCatalog* Catalog, std::u16string_view Name) {
  TKVRConfig* Config = Catalog ? Catalog->Config() : nullptr;
  if (!Config) throw EKVRException(KVR_ERROR_DOES_NOT_EXIST, FormatString(SKVRErrorDoesNotExist, u"database", Name));
  return static_cast<TKVRDatabaseContainer*>(Config->Databases().TKVRConfigObjects::FindByName(Name, true));
}

// The cast gives null for a database without a catalog in memory as well as for another kind of
// catalog. Callers use the result unchecked, so this depends on CatalogNotReadError raising.
TKVRCatalog* CatalogOf(TKVRDatabaseContainer* Database) {
  auto* Catalog = dynamic_cast<TKVRCatalog*>(Database->Catalog());
  if (!Catalog) Database->CatalogNotReadError();
  return Catalog;
}

}  // namespace

// Makes the named database the one in which unqualified names are resolved; a null Token goes back
// to the original one. Databases are looked up through FOriginalCatalog, so the switch in force
// does not affect which names can be found.
void TKVRCatalogExpr::BeginUseDatabase(TKVRExprToken* Token) {
  if (!Token) {
    RestoreCatalog();
    return;
  }
  BindGuarded(Token, [&] {
    TKVRDatabaseContainer* Database = FindDatabase(FOriginalCatalog, Token->Name());
    if (Database->Catalog() != FCatalog && Database != (FCatalog ? FCatalog->Database() : nullptr))
      FOriginalCatalog->Config()->DoBeginReadCatalog(Database);
    // Fetched after the read has begun, since until then the database may have no catalog in
    // memory.
    FCatalog = CatalogOf(Database);
    Token->SetDatabaseOpen(true);
  });
}

// The open mark on the token is cleared at the end, so a repeated call for the same token ends no
// second read.
void TKVRCatalogExpr::EndUseDatabase(TKVRExprToken* Token) {
  if (!Token) {
    RestoreCatalog();
    return;
  }
  BindGuarded(Token, [&] {
    TKVRDatabaseContainer* Database = FindDatabase(FOriginalCatalog, Token->Name());
    if (Token->DatabaseOpen() && Database->Catalog() != FOriginalCatalog)
      FOriginalCatalog->Config()->DoEndReadCatalog(Database);
    Token->SetDatabaseOpen(false);
    RestoreCatalog();
  });
}

// Makes the catalog of a database named as a qualifier available for GetTokenCatalog. Unlike
// BeginUseDatabase it leaves FCatalog alone, so unqualified names keep their meaning.
void TKVRCatalogExpr::OpenQualifiedDatabase(TKVRExprToken* Token) {
  if (!Token || Token->DatabaseName().empty() || !FOriginalCatalog) return;
  BindGuarded(Token, [&] {
    TKVRDatabaseContainer* Database = FindDatabase(FOriginalCatalog, Token->DatabaseName());
    // The expression's own database needs no read of its own. The open mark stays unset, which
    // later tells CloseQualifiedDatabase that there is nothing to end.
    if (Database == FOriginalCatalog->Database()) return;
    FOriginalCatalog->Config()->DoBeginReadCatalog(Database);
    Token->SetDatabaseOpen(true);
  });
}

// Ends the read if the token's mark says one was begun, then clears the mark so that a second
// close has no effect.
void TKVRCatalogExpr::CloseQualifiedDatabase(TKVRExprToken* Token) {
  if (!Token || Token->DatabaseName().empty() || !FOriginalCatalog) return;
  BindGuarded(Token, [&] {
    TKVRDatabaseContainer* Database = FindDatabase(FOriginalCatalog, Token->DatabaseName());
    if (Token->DatabaseOpen()) FOriginalCatalog->Config()->DoEndReadCatalog(Database);
    Token->SetDatabaseOpen(false);
  });
}

// The catalog a token's names belong to: the token's own database qualifier, else that of its FROM
// source, else the default name, else the catalog in use. The default is not asked for a token
// with a source: a column of an unqualified source belongs to the catalog in use, just like the
// source.
TKVRCatalog* TKVRCatalogExpr::GetTokenCatalog(const TKVRExprToken* Token) {
  // The names are read where they are; only the default is made.
  std::u16string Default;
  std::u16string_view Name = Token->DatabaseName();
  if (Name.empty() && Token->SourceToken()) Name = Token->SourceToken()->DatabaseName();
  // Name is only a view, so the returned string is stored in Default, which lives to the end of
  // the method; a view of the temporary itself would dangle.
  if (Name.empty() && !Token->SourceToken()) Name = Default = GetDefaultDatabaseName(Token);
  if (Name.empty()) return FCatalog;
  return CatalogOf(FindDatabase(FOriginalCatalog, Name));
}

// Binds a name token to its object. During a validation, table references and columns with a known
// source go through the kept look-ups; everything else takes the catalog's general BindToken.
// Without a catalog the token stays as it is and no error is raised.
void TKVRCatalogExpr::ResolveSymbol(TKVRExprToken* Token, TKVRTokenType Kind, bool IncludeTemporary) {
  if (!FCatalog) return;
  BindGuarded(Token, [&] {
    TKVRCatalog* Owner = GetTokenCatalog(Token);
    // A FROM source's column references ask for its table again: the look-up of its own bind serves.
    if (FLookups && Kind == ttCOLUMNREF && Token->SourceToken()) {
      // Temporary objects are included whatever the parameter says, so the answer kept by the
      // table's own bind is reused if that bind included them as well.
      Owner->BindColumnRef(Token, FindSourceTable(*Owner, *Token->SourceToken(), true));
      return;
    }
    // A derived table is left to BindToken, because its temporary view has to be made before there
    // is anything to find.
    if (FLookups && Kind == ttTABLEREF && Token->TokenOperator() != toDERIVED) {
      // The result is not needed here: the call raises when the table cannot be found, and it
      // keeps the answer for the column references that follow.
      FindSourceTable(*Owner, *Token, IncludeTemporary);
      return;
    }
    Owner->BindToken(Token, Kind, IncludeTemporary, FEffectiveUser, GetDefaultTable(),
                     GetDefaultSchemaName(Token), GetDefaultTableName(Token));
  });
}

// Uses a kept look-up but does not add one: when none fits, ColumnExists searches afresh and its
// table is not remembered.
bool TKVRCatalogExpr::SourceHasColumn(TKVRExprToken* Source, TKVRExprToken* Column) {
  if (!FCatalog) return false;
  bool Result = false;
  BindGuarded(Source, [&] {
    TKVRCatalog* Owner = GetTokenCatalog(Source);
    // An unqualified column is looked for source by source: a look-up kept for a source answers as
    // the unchecked one of ColumnExists would, since it found the same object and passed its check.
    if (TKVRConfigObject* Kept = KeptSourceTable(*Owner, *Source, true, PrivilegeGeneration(),
                                                 TKVRCatalog::DerivedTableChanges()))
      Result = Owner->TableHasColumn(Kept, Column);
    else
      Result = Owner->ColumnExists(Source, Column, FEffectiveUser);
  });
  return Result;
}

// Without a catalog the answer is false. Otherwise the defaults for table and schema are the ones
// ResolveSymbol passes, so both resolve the token to the same column.
bool TKVRCatalogExpr::CheckTextIndex(TKVRExprToken* Token) {
  if (!FCatalog) return false;
  bool Result = false;
  BindGuarded(Token, [&] {
    Result = GetTokenCatalog(Token)->ColumnHasTextIndex(Token, FEffectiveUser, GetDefaultTable(), GetDefaultSchemaName(Token),
                                          GetDefaultTableName(Token));
  });
  return Result;
}

namespace {

// The table references of a FROM clause in order, joined sources after the one they join.
void CollectSources(TKVRExprToken* Clause, std::vector<TKVRExprToken*>& Sources) {
  if (!Clause) return;
  for (int32_t I = 0; I < Clause->NumArguments(); ++I) {
    TKVRExprToken* Item = Clause->ArgumentTokens(I);
    if (!Item || Item->TokenType() != ttTABLEREF) continue;
    Sources.push_back(Item);
    // Joined sources are collected before the next item of the clause: for A joined with B,
    // followed by C, the order is A, B, C. ExpandSelectAll inserts columns in this order.
    if (Item->NumArguments() > qarg::SourceJoins) CollectSources(Item->ArgumentTokens(qarg::SourceJoins), Sources);
  }
}

}  // namespace

// Replaces a select-all item by the columns of Source, or of all FROM sources when Source is null.
// Nothing happens unless SelectColumn really stands at Position in the select list.
void TKVRCatalogExpr::ExpandSelectAll(TKVRExprToken* Query, TKVRExprToken* Source, TKVRExprToken* SelectColumn,
                                      int32_t& Position) {
  if (!FCatalog || !Query) return;
  TKVRExprToken* Select = Query->ArgumentTokens(qarg::SelectList);
  if (!Select || Position < 0 || Position >= Select->NumArguments() || Select->ArgumentTokens(Position) != SelectColumn)
    return;
  // Star now owns the item, so SelectColumn stays valid until this method returns and must not be
  // used by the caller afterwards.
  std::unique_ptr<TKVRExprToken> Star = Select->DeleteArgument(Position);
  BindGuarded(Star.get(), [&] {
    std::vector<TKVRExprToken*> Sources;
    if (Source)
      Sources.push_back(Source);
    else
      CollectSources(Query->NumArguments() > qarg::From ? Query->ArgumentTokens(qarg::From) : nullptr, Sources);
    for (TKVRExprToken* Each : Sources) {
      TKVRCatalog* Owner = GetTokenCatalog(Each);
      TKVRConfigObject* Table =
          Owner->FindVirtualTable(Owner->FindTokenSchema(Each, true), Each->Name(), FEffectiveUser, true, true);
      // Position moves on past the inserted items, so the next source continues behind them. With
      // the item at 1 and sources of 4 and 2 visible columns, it goes from 1 to 5 and then to 7,
      // the place of whatever followed.
      Owner->ExpandAllColumns(Table, Query, Each, *Star, Position);
    }
  });
}

// Fills ColumnList from the table's visible columns. Temporary tables and views are searched
// first, and a missing table ends in a compile error before anything is appended.
void TKVRCatalogExpr::ExpandInsertColumns(TKVRExprToken* TableRef, TKVRExprToken* ColumnList) {
  if (!FCatalog || !TableRef) return;
  BindGuarded(TableRef, [&] {
    TKVRCatalog* Owner = GetTokenCatalog(TableRef);
    TKVRConfigObject* Table =
        Owner->FindVirtualTable(Owner->FindTokenSchema(TableRef, true), TableRef->Name(), FEffectiveUser, true, true);
    Owner->ExpandTableColumns(Table, TableRef, ColumnList);
  });
}

// A cheap test that spares the release work while no derived table has been made in the process.
bool TKVRCatalogExpr::ReleasesTokens() const { return FCatalog != nullptr && TKVRCatalog::DerivedTablesMade(); }

// Only a derived table has a view behind its reference; other tokens are ignored.
void TKVRCatalogExpr::ReleaseToken(TKVRExprToken* Token) {
  if (FCatalog && Token->TokenType() == ttTABLEREF && Token->TokenOperator() == toDERIVED)
    FCatalog->ReleaseDerivedTable(Token, FEffectiveUser);
}

// Searches the catalog in use, so a switch of database changes which function answers. nullptr
// covers both a missing catalog and an unknown function.
std::unique_ptr<TKVRExprToken> TKVRCatalogExpr::FindFunctionParam(std::u16string_view Name, int32_t Index) {
  return FCatalog ? FCatalog->FindFunctionParam(Name, Index) : nullptr;
}

std::unique_ptr<TKVRExprToken> TKVRCatalogExpr::FindRoutineParam(std::u16string_view Name, int32_t Index) {
  return FCatalog ? FCatalog->FindRoutineParam(Name, Index) : nullptr;
}

// ---- TKVRCatalogStatement ----

namespace {

// Object kind of a trigger statement, and the events of its routine token.
constexpr int32_t ObjectKindTrigger = 13;
// Named because each lacks one row: an insert has no old row and a delete no new one.
// ResolveRowColumn gives other events both.
constexpr int32_t TriggerEventInsert = 1;
constexpr int32_t TriggerEventDelete = 3;

// Once this holds, argument 0 of the statement is read as the trigger's routine and argument 2 as
// its table, after checks that they are present.
bool IsTriggerDefinition(const TKVRExprToken* Root) {
  return Root && (Root->TokenOperator() == toCREATE || Root->TokenOperator() == toALTER) &&
         Root->TokenID() == ObjectKindTrigger;
}

}  // namespace

std::u16string TKVRCatalogStatement::TypeName() const { return u"statement"; }

std::unique_ptr<TKVRExprToken> TKVRCatalogStatement::ParseTokens() {
  RestoreCatalog();
  TKVRExprParser* Parser = Compiler().Parser;
  if (!Parser) return nullptr;
  Parser->Initialize(this);
  return Parser->ParseStatement(TKVRParseOptions{poAllowQueries, poAllowSchemaQualifier, poAllowTableQualifier});
}

// Inside a trigger definition the default is the trigger's table, whatever token asks, so that row
// references resolve to its columns.
std::u16string TKVRCatalogStatement::GetDefaultTableName(const TKVRExprToken* Token) {
  const TKVRExprToken* Root = Tokens();
  if (IsTriggerDefinition(Root) && Root->NumArguments() > 2 && Root->ArgumentTokens(2))
    return Root->ArgumentTokens(2)->Name();
  return TKVRCatalogExpr::GetDefaultTableName(Token);
}

// Turns a reference inside a trigger into a row column whose source is the old or new row. The
// source is cleared first and stays null for a row the event lacks: OldRow in an insert trigger
// gets none, NewRow gets the second row token. Outside a trigger definition the token is not
// touched.
void TKVRCatalogStatement::ResolveRowColumn(TKVRExprToken* Token) {
  const TKVRExprToken* Root = Tokens();
  if (!IsTriggerDefinition(Root) || Root->NumArguments() < 1 || !Root->ArgumentTokens(0)) return;
  TKVRExprToken* Routine = Root->ArgumentTokens(0);
  Token->SetTokenType(ttROWCOLUMNREF);
  Token->SetSourceToken(nullptr);
  TKVRExprToken* Rows = Routine->NumArguments() > 1 ? Routine->ArgumentTokens(1) : nullptr;
  if (!Rows || Rows->NumArguments() < 2) return;
  const int32_t Event = Routine->TokenID();
  const bool OldRow = SameTextNoLocale(Token->SourceName(), u"OldRow");
  const bool NewRow = SameTextNoLocale(Token->SourceName(), u"NewRow");
  if (OldRow && Event != TriggerEventInsert)
    Token->SetSourceToken(Rows->ArgumentTokens(0));
  else if (NewRow && Event != TriggerEventDelete)
    Token->SetSourceToken(Rows->ArgumentTokens(1));
}

// ---- TKVRCatalogRoutine ----

std::u16string TKVRCatalogRoutine::TypeName() const { return u"routine"; }

// nullptr when there is no parent or the parent does not keep routine text; users of this method
// test for it.
TKVRRoutineTextOwner* TKVRCatalogRoutine::TextOwner() const {
  return dynamic_cast<TKVRRoutineTextOwner*>(Parent());
}

std::unique_ptr<TKVRExprToken> TKVRCatalogRoutine::ParseTokens() {
  RestoreCatalog();
  TKVRExprParser* Parser = Compiler().Parser;
  if (!Parser) return nullptr;
  Parser->Initialize(this);
  const TKVRRoutineTextOwner* Owner = TextOwner();
  // Text from an owner older than VersionOf(204) is parsed with poConvertDynamic. A routine
  // without an owner is not converted and, below, is parsed as a procedure.
  const bool Convert = Owner && Owner->RoutineVersion() < VersionOf(204);
  if (Owner && Owner->RoutineIsFunction()) {
    TKVRParseOptions Options{poCheckEndRoutine};
    if (Convert) Options.Include(poConvertDynamic);
    return Parser->ParseFunctionRoutine(Options);
  }
  TKVRParseOptions Options{poAllowCursorReturn, poCheckEndRoutine};
  if (Convert) Options.Include(poConvertDynamic);
  return Parser->ParseProcedureRoutine(Options);
}

// Replaces the name in the routine's text and keeps the rest, including whether the name was
// quoted. If the scan of FUNCTION "Old"(A) stops right behind the name, at position 15, renaming
// to New gives FUNCTION "New" (A).
void TKVRCatalogRoutine::Rename(std::u16string_view NewName) {
  const std::u16string Old = Expression();
  int32_t Position = 1;
  // Tokens, not words: a quoted name comes back with its quotes.
  const std::u16string Keyword = NextSQLToken(Old, Position);
  const std::u16string OldName = NextSQLToken(Old, Position);
  const bool Quoted = OldName.size() >= 2 && OldName.front() == u'"' && OldName.back() == u'"';
  std::u16string Text = Keyword + u" ";
  if (Quoted)
    Text += u"\"" + std::u16string(NewName) + u"\"";
  else
    Text += NewName;
  Text += u" ";
  // Position counts from 1, substr from 0. The test covers a text that ends with the name, where
  // nothing is left to append.
  if (Position >= 1 && static_cast<size_t>(Position - 1) < Old.size()) Text += Old.substr(static_cast<size_t>(Position - 1));
  SetExpression(Text);
}

// ---- TKVRUserRoutine ----

void TKVRUserRoutine::FunctionFound(TKVRExprToken* Token) {
  if (TKVRRoutineTextOwner* Owner = TextOwner()) Owner->RoutineFunctionFound(Token);
}

void TKVRUserRoutine::ProcedureFound(TKVRExprToken* Token) {
  if (TKVRRoutineTextOwner* Owner = TextOwner()) Owner->RoutineProcedureFound(Token);
}

void TKVRUserRoutine::AfterCompile() {
  if (TKVRRoutineTextOwner* Owner = TextOwner()) Owner->RoutineCompiled();
}

void TKVRUserRoutine::AfterDecompile() {
  if (TKVRRoutineTextOwner* Owner = TextOwner()) Owner->RoutineDecompiled();
}

// BindGuarded puts this name into compile errors, so the message tells which routine failed: a
// parent named AddOrder gives "AddOrder procedure".
std::u16string TKVRProcedureRoutine::TypeName() const {
  return (Parent() ? Parent()->Name() : std::u16string()) + u" procedure";
}

std::u16string TKVRFunctionRoutine::TypeName() const {
  return (Parent() ? Parent()->Name() : std::u16string()) + u" function";
}

// ---- TKVRConfigRoutine ----

std::unique_ptr<TKVRExprToken> TKVRConfigRoutine::ParseTokens() {
  // A job may switch databases, so an earlier compile can have left another catalog in use;
  // parsing starts from the original one.
  RestoreCatalog();
  TKVRExprParser* Parser = Compiler().Parser;
  if (!Parser) return nullptr;
  Parser->Initialize(this);
  TKVRParseOptions Options{poNoParameters, poAllowDatabaseUse, poAllowSchemaQualifier, poAllowTableQualifier,
                           poCheckEndRoutine};
  const TKVRRoutineTextOwner* Owner = TextOwner();
  if (Owner && Owner->RoutineVersion() < VersionOf(204)) Options.Include(poConvertDynamic);
  return Parser->ParseJobRoutine(Options);
}

}  // namespace kvr
