#include "engine/catalog/kvrview.h"

#include <algorithm>
#include <array>
#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrsqltext.h"
#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrcatalog.h"
#include "engine/catalog/kvrroutine.h"
#include "engine/catalog/kvrtablelists.h"
#include "engine/catalog/kvrtrigger.h"
#include "engine/sql/kvrparser.h"
#include "engine/sql/kvrsqlbuild.h"
#include "engine/sql/kvrvalidater.h"
#include "engine/values/kvrtype.h"

namespace kvr {

namespace {

constexpr std::u16string_view CRLF = u"\r\n";

constexpr std::array<TKVRInfoColumn, 9> ViewsColumns = {
    InfoVarChar(u"Name", 80, true),   InfoClob(u"Description", false),  InfoClob(u"Attributes", false),
    InfoTyped(u"Version", dtDecimal, 2), InfoClob(u"Definition", false), InfoTyped(u"Updateable", dtBoolean),
    InfoTyped(u"WithCheck", dtBoolean),  InfoClob(u"CreateSQL", true),  InfoClob(u"DropSQL", true)};
// Shared by ViewsTable and TemporaryViewsTable, so both column lists must keep a column spelled
// Name.
constexpr std::array<std::u16string_view, 1> NameIndex = {u"Name"};
constexpr TKVRInfoTable ViewsTable = {u"Views", ViewsColumns, NameIndex};

constexpr std::array<TKVRInfoColumn, 4> TemporaryViewsColumns = {
    InfoVarChar(u"Name", 80, true), InfoClob(u"Description", false), InfoClob(u"Definition", false),
    InfoTyped(u"Updateable", dtBoolean)};
constexpr TKVRInfoTable TemporaryViewsTable = {u"TemporaryViews", TemporaryViewsColumns, NameIndex};

constexpr std::array<TKVRInfoColumn, 9> ViewColumnsColumns = {
    InfoVarChar(u"ViewName", 80, true), InfoVarChar(u"Name", 80, true),  InfoVarChar(u"Origin", 240, true),
    InfoVarChar(u"Type", 30, true),     InfoVarChar(u"Collation", 80, true), InfoTyped(u"Length", dtInteger),
    InfoTyped(u"Precision", dtInteger), InfoTyped(u"Scale", dtInteger),   InfoTyped(u"OrdinalPos", dtInteger)};
// Shared by ViewColumnsTable and ViewIndexesTable; both column lists must keep these two names.
constexpr std::array<std::u16string_view, 2> ViewAndNameIndexes = {u"ViewName", u"Name"};
constexpr TKVRInfoTable ViewColumnsTable = {u"ViewColumns", ViewColumnsColumns, ViewAndNameIndexes};

constexpr std::array<TKVRInfoColumn, 6> ViewIndexesColumns = {
    InfoVarChar(u"ViewName", 80, true), InfoVarChar(u"Name", 80, true), InfoClob(u"Description", false),
    InfoVarChar(u"Type", 15, true),     InfoClob(u"CreateSQL", true),  InfoClob(u"DropSQL", true)};
constexpr TKVRInfoTable ViewIndexesTable = {u"ViewIndexes", ViewIndexesColumns, ViewAndNameIndexes};

constexpr std::array<TKVRInfoColumn, 6> ViewIndexColumnsColumns = {
    InfoVarChar(u"ViewName", 80, true),  InfoVarChar(u"IndexName", 80, true), InfoVarChar(u"ColumnName", 80, true),
    InfoTyped(u"Descending", dtBoolean), InfoVarChar(u"Collation", 80, true), InfoTyped(u"OrdinalPos", dtInteger)};
constexpr std::array<std::u16string_view, 3> ViewIndexColumnsIndexes = {u"ViewName", u"IndexName", u"ColumnName"};
constexpr TKVRInfoTable ViewIndexColumnsTable = {u"ViewIndexColumns", ViewIndexColumnsColumns,
                                                 ViewIndexColumnsIndexes};

// Trims before quoting, so blank text becomes an empty literal. BuildAlterOptionsSQL relies on
// that to write a description or attributes that were emptied.
std::u16string QuotedText(std::u16string_view Text) { return QuoteString(TrimText(Text), u'\''); }

// Answers null for a null token or an index out of range, so a caller can look up a select list
// without checking the query's shape first.
const TKVRExprToken* Arg(const TKVRExprToken* Token, int32_t Index) {
  return Token && Index >= 0 && Index < Token->NumArguments() ? Token->ArgumentTokens(Index) : nullptr;
}

// Restores the catalog's modified mark on every way out: deriving a view's columns is no change of
// the catalog.
class TModifiedKeeper {
 public:
  // A null catalog is accepted and makes both the reading and the restoring do nothing.
  explicit TModifiedKeeper(TKVRCatalog* Catalog) : FCatalog(Catalog), FModified(Catalog && Catalog->Modified()) {}
  ~TModifiedKeeper() {
    if (FCatalog) FCatalog->SetModified(FModified);
  }
  TModifiedKeeper(const TModifiedKeeper&) = delete;
  TModifiedKeeper& operator=(const TModifiedKeeper&) = delete;

 private:
  TKVRCatalog* FCatalog;
  bool FModified;
};

}  // namespace

// ---- TKVRCatalogQuery ----

std::u16string TKVRCatalogQuery::TypeName() const { return u"query"; }

// Gives null when the compiler has no parser. The tree is held by a unique_ptr until the return,
// so an exception raised after the parse frees it.
std::unique_ptr<TKVRExprToken> TKVRCatalogQuery::ParseTokens() {
  RestoreCatalog();
  TKVRExprParser* Parser = Compiler().Parser;
  if (!Parser) return nullptr;
  Parser->Initialize(this);
  std::unique_ptr<TKVRExprToken> Query =
      Parser->ParseQuery(TKVRParseOptions{poAllowQueries, poAllowSchemaQualifier, poAllowTableQualifier});
  // Words after the query would be kept in the stored text but never run.
  if (!Parser->IsToken(tkEnd)) Parser->ExpectedError(u"end of expression");
  return Query;
}

// ---- TKVRViewDefinition ----

TKVRViewDefinition::TKVRViewDefinition(TKVRView& Owner) : TKVRCatalogQuery(&Owner), FOwner(Owner) {}

// Inside the base destructor the virtual call resolves to the base's own OwnsTokens, so a borrowed
// tree has to be let go here; otherwise it would be freed as if it belonged to this definition
// while the statement still holds it.
TKVRViewDefinition::~TKVRViewDefinition() {
  // The base destructor's Clear no longer sees OwnsTokens answer false.
  if (!OwnsTokens()) ReleaseTokens();
}

std::u16string TKVRViewDefinition::TypeName() const { return FOwner.Name() + u" view"; }

// Follows the owner's temporary mark at the moment of the call. Changing that mark while a tree is
// attached changes who must free the tree, which is why DefineFromQuery sets the mark before it
// sets the tokens.
bool TKVRViewDefinition::OwnsTokens() const { return !FOwner.Temporary(); }

void TKVRViewDefinition::TableFound(TKVRExprToken* Token) { FOwner.TableFound(Token); }

void TKVRViewDefinition::FunctionFound(TKVRExprToken* Token) { FOwner.FunctionFound(Token); }

// Runs once the references have been gathered, since DeriveFromQuery begins by sorting both lists
// and removing their duplicates.
void TKVRViewDefinition::AfterCompile() { FOwner.DeriveFromQuery(); }

// The next compile adds its references anew; without clearing, those of the previous query would
// stay and report dependencies that the view no longer has.
void TKVRViewDefinition::AfterDecompile() {
  FOwner.ReferencedTables().Clear();
  FOwner.ReferencedFunctions().Clear();
}

// ---- TKVRView ----

TKVRView::TKVRView(TKVRConfig* OwnerConfig, TKVRUser* OwnerUser, TKVRCatalog* OwnerCatalog)
    : TKVRVirtualTable(OwnerConfig, OwnerUser, OwnerCatalog),
      FDefinition(std::make_unique<TKVRViewDefinition>(*this)),
      FReferencedTables(std::make_unique<TKVRReferencedVirtualTables>(OwnerConfig)),
      FReferencedFunctions(std::make_unique<TKVRSelectedFunctions>(OwnerConfig)) {
  FDefinition->SetCatalog(OwnerCatalog);
  FReferencedTables->SetParent(this);
  FReferencedFunctions->SetParent(this);
}

// The definition's destructor asks this view whether it is temporary, so it is destroyed here,
// while the base part that holds the answer still exists.
TKVRView::~TKVRView() {
  FReferencedTables.reset();
  FReferencedFunctions.reset();
  FDefinition.reset();
}

void TKVRView::SetWithCheck(bool Value) {
  if (FWithCheck == Value) return;
  FWithCheck = Value;
  SetModified(true);
}

// An equal value leaves the modified mark alone. DeriveFromQuery calls this under a
// TModifiedKeeper, so a change found by deriving does not leave the catalog marked.
void TKVRView::SetUpdateable(bool Value) {
  if (FUpdateable == Value) return;
  FUpdateable = Value;
  SetModified(true);
}

// Resolves the reference in the catalog the token belongs to and adds the table found there.
// Derived tables are skipped, as is a token whose catalog or table is not found. Repeated
// references are left for DeriveFromQuery to reduce.
void TKVRView::TableFound(TKVRExprToken* Token) {
  if (Temporary() || !Token || Token->TokenOperator() == toDERIVED) return;
  TKVRCatalog* Owner = FDefinition->GetTokenCatalog(Token);
  if (!Owner) return;
  TKVRConfigObject* Schema = Owner->FindTokenSchema(Token, true);
  if (TKVRConfigObject* Table = Owner->FindVirtualTable(Schema, Token->Name(), nullptr, true, false))
    FReferencedTables->Add(Table);
}

// Takes the token's position as an index into the default schema's function list, so it holds only
// while that list is the one the token was bound against. A position outside 0 to Count - 1 adds
// nothing.
void TKVRView::FunctionFound(TKVRExprToken* Token) {
  if (Temporary() || !Token || Token->TokenOperator() != toUDF || !Catalog()) return;
  auto* Schema = dynamic_cast<TKVRCatalogSchema*>(Catalog()->DefaultSchema());
  if (!Schema) return;
  TKVRConfigObjects& Functions = Schema->SchemaFunctions();
  if (Token->Position() >= 0 && Token->Position() < Functions.Count())
    FReferencedFunctions->Add(Functions.Objects(Token->Position()));
}

// Compares the query's select list with the columns the view has now, and answers true at the
// first difference. Keeping matching columns matters because a rebuild also clears the view's
// indexes.
bool TKVRView::NeedsRebuild(const TKVRExprToken& Query, bool Live) {
  // Live and other results are built by different catalog calls, so a change of kind forces a
  // rebuild even if the columns look alike.
  if (Live != FUpdateable) return true;
  const TKVRExprToken* Select = Arg(&Query, qarg::SelectList);
  const int32_t Items = Select ? Select->NumArguments() : 0;
  int32_t VisibleItems = 0;
  for (int32_t I = 0; I < Items; ++I)
    if (!Select->ArgumentTokens(I)->Hidden()) ++VisibleItems;
  int32_t VisibleColumns = 0;
  for (int32_t I = 0; I < Columns().Count(); ++I)
    if (!Columns().GetColumn(I)->Hidden()) ++VisibleColumns;
  // The loop below walks the select items only, so a surplus column would go unseen there. With
  // the query cut from three items to two, both remaining items could match while the third column
  // stayed behind.
  if (VisibleItems != VisibleColumns) return true;
  for (int32_t I = 0; I < Items; ++I) {
    const TKVRExprToken* Item = Select->ArgumentTokens(I);
    if (Item->Hidden()) continue;
    // Columns start one place later than select items: item 0 belongs to column 1. With three
    // columns in the list, item 2 would need column 3, which does not exist, so the view is
    // rebuilt instead of reading past the end.
    if (I + 1 >= Columns().Count()) return true;
    const TKVRCatalogColumn* Column = Columns().GetColumn(I + 1);
    if (!SameTextNoLocale(Item->CorrelationName(), Column->Name()) || Item->DataType() != Column->DataType() ||
        Item->SubType() != Column->SubType() || Item->Length() != Column->Length() ||
        Item->Scale() != Column->Scale() || Item->Collation() != Column->Collation())
      return true;
    // A live column's origin names the column its item reads; a renamed base column moves it.
    const TKVRExprToken* Reference = Item->NumArguments() > 0 ? Item->ArgumentTokens(0) : nullptr;
    // Only a bare column reference can be checked against an origin; an expression, or a column
    // with an empty origin, is accepted on the comparison above.
    if (Live && !Column->Origin().empty() && Reference && Reference->TokenType() == ttCOLUMNREF) {
      std::u16string DatabaseName, SchemaName, TableName, ColumnName;
      SplitQualifiedName(Column->Origin(), DatabaseName, SchemaName, TableName, ColumnName);
      // Only the column part of the origin is compared. A renamed table is handled by
      // RenameOrigins, which rewrites the origins in place.
      if (!SameTextNoLocale(ColumnName, Reference->Name())) return true;
    }
  }
  return false;
}

// Reached from AfterCompile for a stored view and straight from Compile for a temporary one, whose
// reference lists are empty. Without a catalog or a tree the columns stay as they are.
void TKVRView::DeriveFromQuery() {
  FReferencedTables->SortByID();
  FReferencedTables->RemoveDuplicates();
  FReferencedFunctions->SortByID();
  FReferencedFunctions->RemoveDuplicates();
  TKVRCatalog* Owner = Catalog();
  const TKVRExprToken* Query = FDefinition->Tokens();
  if (!Owner || !Query) return;
  int32_t LiveIndex = -1;
  const bool Live = Owner->ReturnsLiveResult(*Query, LiveIndex);
  if (NeedsRebuild(*Query, Live)) {
    // Lives to the end of this block, so the catalog's mark is put back even if one of the
    // builders throws.
    TModifiedKeeper Keeper(Owner);
    // Indexes first: their key parts refer to the columns.
    Indexes().Clear();
    Columns().Clear();
    if (Live)
      Owner->BuildLiveResultTable(*Query, *this);
    else
      Owner->BuildResultTable(*Query, *this, false, true);
    // Set after the build, so that if a builder throws, the flag still holds its former value.
    SetUpdateable(Live);
  }
  // Done whether or not the columns were rebuilt, so columns that were kept also get their origin
  // positions from the present query. The counter starts at 0 and is passed on to the catalog.
  int32_t Position = 0;
  Owner->AssignViewOriginPositions(*this, Position);
}

// A temporary view already has its statement's tree, so only the deriving is left to do. For a
// stored view, deriving happens inside the definition's Compile, through AfterCompile, and Unlock
// must follow that call.
void TKVRView::Compile() {
  if (Temporary()) {
    DeriveFromQuery();
    return;
  }
  FDefinition->Compile();
  FDefinition->Unlock();
}

// A temporary view's tree belongs to the statement, so it is left in place.
void TKVRView::Decompile() {
  if (!Temporary()) FDefinition->Decompile();
}

bool TKVRView::IsUpdateableView() {
  // Asked while other SQL is bound, and by the view's own compile once its tree stands: a view with a
  // tree is not compiled (nor unlocked) again.
  if (!Temporary() && !FDefinition->Tokens()) Compile();
  return FUpdateable;
}

const TKVRExprToken* TKVRView::ViewQuery() {
  if (!Temporary() && !FDefinition->Tokens()) Compile();
  return FDefinition->Tokens();
}

void TKVRView::DefineFromQuery(const TKVRExprToken& Query) {
  // A derived table's view is made temporary before it is defined, so the definition only refers
  // to the statement's tree.
  SetTemporary(true);
  // Borrowed, not copied: Query must outlive the view's use of it. The cast only satisfies the
  // setter's type.
  FDefinition->SetTokens(const_cast<TKVRExprToken*>(&Query));
  Compile();
}

// Judges by the flag as last derived, loaded or assigned, and does not compile the view itself.
void TKVRView::CheckIndexable() {
  if (FUpdateable) UpdateableIndexError();
}

void TKVRView::UpdateableIndexError() const {
  throw EKVRException(KVR_ERROR_VIEW, FormatString(SKVRErrorView, Name(), SKVRViewIndexUpdateable));
}

// Copies the view's visible indexes to a result table, finding each key column there by name, so
// the table's columns must exist before this is called.
void TKVRView::CreateResultTableIndexes(TKVRBaseTable& ResultTable) {
  for (int32_t I = 0; I < Indexes().Count(); ++I) {
    TKVRCatalogIndex* Source = Indexes().GetIndex(I);
    if (Source->Hidden()) continue;
    std::unique_ptr<TKVRCatalogIndex> Index(static_cast<TKVRCatalogIndex*>(ResultTable.Indexes().GetNewObject()));
    Index->SetName(Source->Name());
    for (int32_t K = 0; K < Source->IndexColumns().Count(); ++K) {
      TKVRCatalogIndexColumn* Key = Source->IndexColumns().GetIndexColumn(K);
      auto* Column = static_cast<TKVRCatalogColumn*>(ResultTable.Columns().FindByName(Key->Name(), true));
      std::unique_ptr<TKVRCatalogIndexColumn> Part(
          static_cast<TKVRCatalogIndexColumn*>(Index->IndexColumns().GetNewObject()));
      Part->SetSourceColumn(Column);
      // Only a collation chosen for the key itself is carried over; other keys keep what the new
      // part has by default.
      if (!Key->DefaultCollation()) Part->SetCollation(Key->Collation());
      Part->SetDescending(Key->Descending());
      Index->IndexColumns().Add(Part.get());
      // Released only after Add has returned, so if Add throws, the part is still freed here. The
      // index below follows the same pattern.
      Part.release();
    }
    // Needs the finished key, so it comes after the last key part and before the index joins the
    // table.
    ResultTable.UpdateIndexPageSize(*Index);
    ResultTable.Indexes().Add(Index.get());
    Index.release();
  }
}

std::u16string TKVRView::GetTypeName() const { return Temporary() ? u"derived table" : u"view"; }

// The compile comes before the two lists are told, because a view that was just loaded has empty
// lists until then.
void TKVRView::UpdateDependency(TKVRConfigObject* Source) {
  TKVRVirtualTable::UpdateDependency(Source);
  Compile();
  FReferencedTables->UpdateDependency(Source);
  FReferencedFunctions->UpdateDependency(Source);
}

bool TKVRView::DependencyExists(TKVRConfigObject* SourceObject, bool OrderedOnly) {
  if (!Temporary()) Compile();
  return TKVRVirtualTable::DependencyExists(SourceObject, OrderedOnly);
}

void TKVRView::ChangeDependencyID(TKVRConfigObject* Source, int32_t NewID) {
  TKVRVirtualTable::ChangeDependencyID(Source, NewID);
  Compile();
  FReferencedTables->ChangeDependencyID(Source, NewID);
  FReferencedFunctions->ChangeDependencyID(Source, NewID);
}

// Carries a rename of a table, function or column into the stored query. Source must still bear
// its old name, since that is the name searched for. A view that does not refer to Source is left
// unmarked.
void TKVRView::AlterDependency(TKVRConfigObject* Source, std::u16string_view NewName) {
  TKVRVirtualTable::AlterDependency(Source, NewName);
  Compile();
  // Matches by ID, not by address, because Source may be a working copy of the object in the list.
  // The type test made before each call keeps tables and functions with equal IDs apart.
  const auto Holds = [Source](const TKVRConfigObjects& List) {
    for (int32_t I = 0; I < List.Count(); ++I)
      if (List.Objects(I)->ID() == Source->ID()) return true;
    return false;
  };
  if (dynamic_cast<TKVRCatalogColumn*>(Source)) {
    RenameColumnReferences(*Source, NewName);
    return;
  }
  TKVRTokenType Kind;
  if (dynamic_cast<TKVRVirtualTable*>(Source) && Holds(*FReferencedTables))
    Kind = ttTABLEREF;
  else if (dynamic_cast<TKVRFunction*>(Source) && Holds(*FReferencedFunctions))
    Kind = ttFUNCREF;
  else
    return;
  FDefinition->RenameSymbols(Kind, Source->Name(), NewName);
  // Column origins name tables, so a renamed function needs no such step.
  if (Kind == ttTABLEREF) RenameOrigins(*Source, NewName);
  SetModified(true);
}

void TKVRView::RenameOrigins(TKVRConfigObject& Table, std::u16string_view NewName) {
  // An origin naming the table's old name would no longer bind, and the columns are not rebuilt
  // while the query keeps its select list.
  const auto* Object = dynamic_cast<const TKVRPrivilegedSchemaObject*>(&Table);
  const TKVRConfigObject* Schema = Object ? Object->Schema() : nullptr;
  const std::u16string SchemaName = Schema ? Schema->Name() : std::u16string(u"Default");
  for (int32_t I = 0; I < Columns().Count(); ++I) {
    TKVRCatalogColumn* Column = Columns().GetColumn(I);
    // A column without an origin, such as one computed by an expression, has no table name to
    // replace.
    if (Column->Origin().empty()) continue;
    std::u16string DatabaseName, OriginSchema, TableName, ColumnName;
    SplitQualifiedName(Column->Origin(), DatabaseName, OriginSchema, TableName, ColumnName);
    // An empty schema in an origin counts as Default. Origins in another database, or for a table
    // of the same name in another schema, are left alone. With T in Default renamed to U, both T.X
    // and Default.T.X are rewritten to name U.
    if (!DatabaseName.empty() || !SameTextNoLocale(TableName, Table.Name()) ||
        !SameTextNoLocale(OriginSchema.empty() ? std::u16string(u"Default") : OriginSchema, SchemaName))
      continue;
    Column->SetOrigin(BuildQualifiedName(u"", OriginSchema, NewName, ColumnName, u"Default"));
  }
}

// Finds the table through the column's list and does nothing if the view does not refer to it.
// When A of T becomes B, the query SELECT A, A + 1 FROM T becomes SELECT B AS A, B + 1 FROM T, so
// the view's first column is still called A.
void TKVRView::RenameColumnReferences(TKVRConfigObject& Column, std::u16string_view NewName) {
  const auto* List = dynamic_cast<const TKVRCatalogColumns*>(Column.Parent());
  const TKVRConfigObject* Owner = List ? List->Parent() : nullptr;
  if (!Owner) return;
  // An alteration renames the column in a working copy of the table, which keeps the table's ID.
  const TKVRConfigObject* Table = nullptr;
  for (int32_t I = 0; I < FReferencedTables->Count() && !Table; ++I)
    if (FReferencedTables->Objects(I)->ID() == Owner->ID()) Table = FReferencedTables->Objects(I);
  if (!Table) return;
  const std::u16string OldName = Column.Name();
  const std::u16string TableName = Table->Name();
  // The view's columns keep their names: a select item that is the bare reference gets the old name
  // as its alias.
  FDefinition->Compile();
  // Holds addresses of nodes in the present tree, compared with each visited token below, so the
  // tree must not be rebuilt between here and the renaming.
  std::vector<const TKVRExprToken*> Bare;
  const TKVRExprToken* Query = FDefinition->Tokens();
  const TKVRExprToken* Select = Query ? Arg(Query, qarg::SelectList) : nullptr;
  for (int32_t I = 0; Select && I < Select->NumArguments(); ++I) {
    const TKVRExprToken* Item = Select->ArgumentTokens(I);
    if (Item && !Item->Hidden() && Item->NumArguments() > 0) Bare.push_back(Item->ArgumentTokens(0));
  }
  // Only references bound to that table: a column of the same name in another source stays.
  FDefinition->RenameSymbols(ttCOLUMNREF, OldName, NewName, [&](const TKVRExprToken& Token) {
    const TKVRExprToken* Source = Token.SourceToken();
    // A token bound to a derived table or to another database is skipped. A token with no source
    // is not ruled out here and is renamed.
    if (Source != nullptr && (Source->TokenType() != ttTABLEREF || !Source->DatabaseName().empty() ||
                              !SameTextNoLocale(Source->Name(), TableName)))
      return raSkip;
    return std::find(Bare.begin(), Bare.end(), &Token) != Bare.end() ? raRenameKeepingName : raRename;
  });
  SetModified(true);
}

// Starts at the word VIEW so that callers can put CREATE or ALTER in front. ALTER asks for no
// options, because BuildAlterOptionsSQL adds just those that differ. With options, the version is
// always written, while a blank description or blank attributes are left out.
std::u16string TKVRView::BuildViewClause(bool WithOptions) const {
  const std::u16string Line(CRLF);
  std::u16string SQL = u"VIEW " + QuoteIdentifier(Name()) + u" AS" + Line + TrimText(FDefinition->Expression());
  if (!WithOptions) return SQL;
  if (FWithCheck) SQL += Line + u"WITH CHECK OPTION";
  if (!TrimText(Description()).empty()) SQL += Line + u"DESCRIPTION " + QuotedText(Description());
  SQL += Line + u"VERSION " + CurrencyToSQLStr(UserVersion(), 2);
  if (!TrimText(Attributes()).empty()) SQL += Line + u"ATTRIBUTES " + QuotedText(Attributes());
  return SQL;
}

// This view is the present state and Other the wanted one, so the values written come from Other.
// If the check option is on here and off in Other, the result holds WITHOUT CHECK OPTION; equal
// settings add nothing.
std::u16string TKVRView::BuildAlterOptionsSQL(const TKVRView& Other) const {
  const std::u16string Line(CRLF);
  std::u16string SQL;
  if (FWithCheck != Other.FWithCheck) SQL += Line + (Other.FWithCheck ? u"WITH CHECK OPTION" : u"WITHOUT CHECK OPTION");
  if (TrimText(Description()) != TrimText(Other.Description()))
    SQL += Line + u"DESCRIPTION " + QuotedText(Other.Description());
  if (UserVersion() != Other.UserVersion()) SQL += Line + u"VERSION " + CurrencyToSQLStr(Other.UserVersion(), 2);
  if (TrimText(Attributes()) != TrimText(Other.Attributes()))
    SQL += Line + u"ATTRIBUTES " + QuotedText(Other.Attributes());
  return SQL;
}

std::u16string TKVRView::GetCreateSQL(bool, bool, bool) { return u"CREATE " + BuildViewClause(true); }

std::u16string TKVRView::GetDropSQL(bool, bool) { return u"DROP VIEW " + QuoteIdentifier(Name()); }

// For dkNew and dkDropped the statement describes this view and Other is not read. For dkChanged
// it turns this view into Other, and stays empty if the two compare equal with IDs ignored.
void TKVRView::PrepareAlterSQL(int32_t Mode, TKVRView& Other, char16_t StatementTerminator) {
  switch (Mode) {
    case dkNew:
      FAlterSQL = GetCreateSQL(true, false, false);
      return;
    case dkChanged: {
      FAlterSQL.clear();
      if (Compare(Other, false)) return;
      FAlterSQL = u"ALTER " + Other.BuildViewClause(false) + BuildAlterOptionsSQL(Other);
      // A new query rebuilds the view's columns and drops its indexes: they are made again. An
      // unchanged query keeps them, and making them again would fail.
      if (FDefinition->Expression() == Other.FDefinition->Expression()) return;
      // Put before each index statement, so the text never ends in a terminator. With a semicolon
      // and two visible indexes, the result is ALTER, CREATE, CREATE with two separators between
      // them.
      const std::u16string Separator =
          std::u16string(1, StatementTerminator) + std::u16string(CRLF) + std::u16string(CRLF);
      for (int32_t I = 0; I < Other.Indexes().Count(); ++I) {
        TKVRCatalogIndex* Index = Other.Indexes().GetIndex(I);
        if (Index->Hidden()) continue;
        FAlterSQL += Separator + Index->GetCreateSQL(true, false, false);
      }
      return;
    }
    case dkDropped:
      FAlterSQL = GetDropSQL(true, false);
      return;
    default:
      FAlterSQL.clear();
  }
}

void TKVRView::BuildAlterSQL(int32_t DifferenceKind, TKVRConfigObject* OtherObject, char16_t StatementTerminator) {
  auto* Other = dynamic_cast<TKVRView*>(OtherObject);
  // A change needs a view to compare with; without one, the SQL prepared earlier is left
  // untouched. The other kinds do not read Other, so this view can fill the parameter.
  if (DifferenceKind == dkChanged && !Other) return;
  PrepareAlterSQL(DifferenceKind, Other ? *Other : *this, StatementTerminator);
}

int64_t TKVRView::GetMemorySize() const {
  return TKVRVirtualTable::GetMemorySize() + FDefinition->GetMemorySize() + FReferencedTables->MemorySize() +
         FReferencedFunctions->MemorySize();
}

// Copies the query's text, not its tree or the reference lists; those come from this view's own
// compile. An object that is not a view gives only its base part.
void TKVRView::Assign(const TKVRConfigObject& FromObject, bool CopyReferences) {
  TKVRVirtualTable::Assign(FromObject, CopyReferences);
  const auto* From = dynamic_cast<const TKVRView*>(&FromObject);
  if (!From) return;
  FDefinition->SetExpression(From->FDefinition->Expression());
  FWithCheck = From->FWithCheck;
  FUpdateable = From->FUpdateable;
}

bool TKVRView::Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const {
  const auto* Other = dynamic_cast<const TKVRView*>(&ObjectToCompare);
  return Other && TKVRVirtualTable::Compare(ObjectToCompare, CompareID) && FWithCheck == Other->FWithCheck &&
         FUpdateable == Other->FUpdateable && FDefinition->Compare(*Other->FDefinition);
}

// CRCOnly reaches only the base part: the definition and both flags are written in either form, so
// a change to them alters the checksum too. Load must read in this same order.
void TKVRView::Save(TKVRMemoryStream& Stream, bool CRCOnly) {
  TKVRVirtualTable::Save(Stream, CRCOnly);
  FDefinition->Save(Stream);
  Stream.WriteBoolean(FWithCheck);
  Stream.WriteBoolean(FUpdateable);
}

void TKVRView::Load(TKVRMemoryStream& Stream) {
  TKVRVirtualTable::Load(Stream);
  FDefinition->Load(Stream);
  FWithCheck = Stream.ReadBoolean();
  // The loaded flag serves as the starting point for NeedsRebuild, so the first compile keeps the
  // columns if the query still yields the same kind of result and the same items.
  FUpdateable = Stream.ReadBoolean();
}

void TKVRView::GrantAllPrivileges(TKVRUser* EffectiveUser, TKVRAuthorization* GrantTo) {
  GrantPrivileges(EffectiveUser, GrantTo, prSelect, prDrop);
}

// Ends at prDelete where GrantAllPrivileges goes on to prDrop; both depend on the order in which
// the privileges are declared.
void TKVRView::GrantRestrictedPrivileges(TKVRUser* EffectiveUser, TKVRAuthorization* GrantTo) {
  GrantPrivileges(EffectiveUser, GrantTo, prSelect, prDelete);
}

// ---- TKVRViews ----

const TKVRInfoTable& TKVRViews::TableDefinition() { return ViewsTable; }

TKVRConfigObject* TKVRViews::CreateObject() { return new TKVRView(Config(), nullptr, Catalog()); }

TKVRPrivilegedConfigObject* TKVRViews::CreateOwnedObject(TKVRUser* OwnerUser) {
  return new TKVRView(Config(), OwnerUser, Catalog());
}

// The null argument exempts no object from the check, as the new view is not in the schema yet.
// CheckRename passes the view itself, so that it does not clash with its own entry.
void TKVRViews::CheckUnique(TKVRConfigObject* NewObject) { CheckSchemaNameUnique(*this, NewObject->Name(), nullptr); }

void TKVRViews::CheckRename(TKVRConfigObject* ObjectToRename, std::u16string_view NewName) {
  ValidateName(NewName);
  CheckSchemaNameUnique(*this, NewName, ObjectToRename);
}

void TKVRViews::Add(TKVRConfigObject* NewObject) {
  // Refused before it enters the list, so a refused CREATE VIEW leaves nothing behind.
  if (TKVRCatalogSchema* Schema = SchemaOf(*this)) Schema->CheckVirtualTableRoom();
  TKVRPrivilegedCatalogObjects::Add(NewObject);
}

// Checks for room before inserting, as Add does, so a full schema leaves the list unchanged. A
// list without a schema is not limited here.
void TKVRViews::Insert(int32_t InsertPos, TKVRConfigObject* NewObject) {
  if (TKVRCatalogSchema* Schema = SchemaOf(*this)) Schema->CheckVirtualTableRoom();
  TKVRPrivilegedCatalogObjects::Insert(InsertPos, NewObject);
}

void TKVRViews::Changed() {
  if (TKVRCatalogSchema* Schema = SchemaOf(*this)) Schema->RefreshVirtualTables();
}

// ---- TKVRTemporaryViews ----

const TKVRInfoTable& TKVRTemporaryViews::TableDefinition() { return TemporaryViewsTable; }

TKVRConfigObject* TKVRTemporaryViews::CreateObject() { return new TKVRView(Config(), nullptr, Catalog()); }

TKVRPrivilegedConfigObject* TKVRTemporaryViews::CreateOwnedObject(TKVRUser* OwnerUser) {
  return new TKVRView(Config(), OwnerUser, Catalog());
}

// Looks within this list first and then across the schema, so a temporary view cannot take a name
// already used there.
void TKVRTemporaryViews::CheckUnique(TKVRConfigObject* NewObject) {
  TKVRConfigObjects::CheckUnique(NewObject);
  CheckSchemaNameUnique(*this, NewObject->Name(), nullptr);
}

void TKVRTemporaryViews::CheckRename(TKVRConfigObject* ObjectToRename, std::u16string_view NewName) {
  ValidateName(NewName);
  CheckSchemaNameUnique(*this, NewName, ObjectToRename);
}

// Reports InternalName rather than Name, so the message shows the name under which the existing
// object is kept.
void TKVRTemporaryViews::ObjectExistsError(TKVRConfigObject* ExistingObject) const {
  throw EKVRException(KVR_ERROR_ALREADY_EXISTS,
                      FormatString(SKVRErrorAlreadyExists, ExistingObject->TypeName(), ExistingObject->InternalName()));
}

// ---- Definers of the view information tables ----

const TKVRInfoTable& TKVRViewColumns::TableDefinition() { return ViewColumnsTable; }
const TKVRInfoTable& TKVRViewIndexes::TableDefinition() { return ViewIndexesTable; }
const TKVRInfoTable& TKVRViewIndexColumns::TableDefinition() { return ViewIndexColumnsTable; }
// Takes its layout from the shared privileges builder, which is given only the table's name,
// unlike the tables defined above in this namespace.
const TKVRInfoTable& TKVRViewPrivileges::TableDefinition() { return PrivilegesInfoTable(u"ViewPrivileges"); }

}  // namespace kvr
