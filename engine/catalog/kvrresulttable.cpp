// How a validated query's result is produced (a live cursor over one table, or a result table the
// executor fills) and the definitions of result tables: the query token's places are those of qarg
// (kvrvalidater.h); select item p is result column p + 1, behind __RowID.
#include <algorithm>
#include <array>

#include "engine/base/kvrsqltext.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrcatalog.h"
#include "engine/catalog/kvrcolumn.h"
#include "engine/catalog/kvrindex.h"
#include "engine/catalog/kvrinfotable.h"
#include "engine/catalog/kvrtable.h"
#include "engine/sql/kvrtreeops.h"
#include "engine/sql/kvrvalidater.h"
#include "engine/values/kvrtype.h"

namespace kvr {

namespace {

// Views on views are followed at most this deep; a deeper chain can only be a loop.
constexpr int32_t MaxViewDepth = 256;
// Upper limit on the key parts BuildResultIndex takes from a GROUP BY or ORDER BY list. It uses
// the smaller of this and the list's length, so 3 items give at most 3 parts.
constexpr int32_t MaxGroupOrderColumns = 256;
// The limit for the __Distinct key, which is built from the select list and has a lower cap of its
// own.
constexpr int32_t MaxDistinctColumns = 128;

// BuildUpdatesTable turns this definition into columns. The index list below refers to them by
// name, so a column renamed here has to be renamed there too.
constexpr std::array<TKVRInfoColumn, 6> UpdatesColumns = {
    InfoVarChar(u"TableName", 80, true), InfoVarChar(u"UpdateType", 15, true), InfoTyped(u"UpdateTimeStamp", dtTimeStamp),
    InfoClob(u"Manifest", true),         InfoClob(u"KeyData", true),            InfoClob(u"RowData", true)};
constexpr std::array<std::u16string_view, 3> UpdatesIndexes = {u"TableName", u"UpdateType", u"UpdateTimeStamp"};
constexpr TKVRInfoTable UpdatesTable = {u"Updates", UpdatesColumns, UpdatesIndexes};

// Null for a missing token, an index out of range or an absent argument, so calls can be nested:
// Arg(Arg(Query, qarg::From), 0) is simply null for a query without FROM.
const TKVRExprToken* Arg(const TKVRExprToken* Token, int32_t Index) {
  return Token && Index >= 0 && Index < Token->NumArguments() ? Token->ArgumentTokens(Index) : nullptr;
}

// A missing token reads as toNONE, which lets callers compare the operator of an optional clause
// without a null test first.
TKVRTokenOperator OperatorOf(const TKVRExprToken* Token) { return Token ? Token->TokenOperator() : toNONE; }

// False for null, so the result of Arg can be passed straight in.
bool IsColumnRef(const TKVRExprToken* Token) { return Token && Token->TokenType() == ttCOLUMNREF; }

int32_t ArgCount(const TKVRExprToken* Token) { return Token ? Token->NumArguments() : 0; }

// The set operation that joins the query to the one before it.
TKVRTokenOperator SetOperationOf(const TKVRExprToken* Query) { return OperatorOf(Arg(Query, qarg::SetOperation)); }

bool IsSetOperation(TKVRTokenOperator Operator) {
  switch (Operator) {
    case toUNION: case toUNIONALL: case toEXCEPT: case toEXCEPTALL: case toINTERSECT: case toINTERSECTALL:
      return true;
    default:
      return false;
  }
}

// The ALL forms are left out because they keep duplicates. EXCEPT ALL and INTERSECT ALL still have
// to compare rows, which is why ComparesRows is a separate and wider test.
bool RemovesDuplicates(TKVRTokenOperator Operator) {
  return Operator == toUNION || Operator == toEXCEPT || Operator == toINTERSECT;
}

// Every set operation but UNION ALL compares whole rows, so the result needs the distinct index.
bool ComparesRows(TKVRTokenOperator Operator) { return IsSetOperation(Operator) && Operator != toUNIONALL; }

// A set operation is stored on the later query of the pair, so both directions are checked. In A
// EXCEPT B, B is caught by its own operation and A by that of its next query.
bool SetOperationNeedsDistinctIndex(const TKVRExprToken& Query) {
  if (ComparesRows(SetOperationOf(&Query))) return true;
  const TKVRExprToken* Next = Arg(&Query, qarg::NextQuery);
  return Next && ComparesRows(SetOperationOf(Next));
}

// Live results, view following and default keys work from the first FROM source; null when the
// query has no FROM.
const TKVRExprToken* FirstSource(const TKVRExprToken& Query) { return Arg(Arg(&Query, qarg::From), 0); }

const TKVRExprToken* WhereCondition(const TKVRExprToken& Query) { return Arg(Arg(&Query, qarg::Where), 0); }

// The name of the source column an ORDER BY, GROUP BY or select item stands for: a select item's
// column reference, or the column reference of the select item a select-column reference points at.
bool ItemColumnName(const TKVRExprToken* Item, std::u16string& Name) {
  if (!Item) return false;
  const TKVRExprToken* Expression = Arg(Item, 0);
  // A select item qualifies just when its whole expression is a column reference; a computed one
  // such as A + 1 falls through to the final false.
  if (Item->TokenType() == ttSELECTCOLUMN && IsColumnRef(Expression)) {
    Name = Expression->Name();
    return true;
  }
  // An ORDER BY or GROUP BY item reaches its select item through SourceToken. If that item is the
  // plain column B the name is B; if it is an expression, no source column stands behind it and
  // the answer is false.
  if (Expression && Expression->TokenType() == ttSELECTCOLUMNREF && Expression->SourceToken()) {
    const TKVRExprToken* Reference = Arg(Expression->SourceToken(), 0);
    if (IsColumnRef(Reference)) {
      Name = Reference->Name();
      return true;
    }
  }
  return false;
}

// The explicit COLLATE of an item; nullptr without one.
const TKVRExprToken* ItemCollation(const TKVRExprToken* Item) {
  const TKVRExprToken* Clause = Arg(Item, 1);
  return OperatorOf(Clause) == toCOLLATE ? Arg(Clause, 0) : nullptr;
}

// toNONE when no direction was written. IndexMatchesItems treats that like ASC, and
// BuildResultIndex makes a descending key part for toDESC alone.
TKVRTokenOperator ItemDirection(const TKVRExprToken* Item) { return OperatorOf(Arg(Item, 2)); }

// The type of a source column or of a select item's result.
template <class TTyped>
void TypeColumn(TKVRCatalogColumn& Column, const TTyped& From) {
  // TTyped is a select item's token or a catalog column; both offer these five getters, hence the
  // template.
  Column.SetDataType(From.DataType());
  Column.SetSubType(From.SubType());
  Column.SetLength(From.Length());
  Column.SetScale(From.Scale());
  Column.SetCollation(From.Collation());
}

// A new column of Table (not yet added).
std::unique_ptr<TKVRCatalogColumn> NewColumn(TKVRVirtualTable& Table, std::u16string_view Name) {
  // The new object belongs to the caller until it is added to the list; the unique_ptr frees it if
  // a later step throws before that.
  std::unique_ptr<TKVRCatalogColumn> Column(static_cast<TKVRCatalogColumn*>(Table.Columns().GetNewObject()));
  Column->SetName(Name);
  return Column;
}

// A result table's columns are added one by one: their row layout is built once, after the last.
class TRowLayoutHold {
 public:
  explicit TRowLayoutHold(TKVRCatalogColumns& Columns) : FColumns(&Columns) { Columns.HoldRowLayout(); }
  ~TRowLayoutHold() {
    // Null after Release has run, so the layout is not released a second time on the normal path.
    if (!FColumns) return;
    // Left by a failure: the layout is still brought up to date, and that failure is the one that
    // travels on.
    try {
      FColumns->ReleaseRowLayout();
    } catch (...) {
    }
  }
  TRowLayoutHold(const TRowLayoutHold&) = delete;
  TRowLayoutHold& operator=(const TRowLayoutHold&) = delete;
  // Ends the hold on the normal path, where a failure to build the layout must reach the caller.
  // The pointer is cleared first, so that the destructor does not try again after such a failure.
  // Call it once: a second call would go through a null pointer.
  void Release() {
    TKVRCatalogColumns* Columns = FColumns;
    FColumns = nullptr;
    Columns->ReleaseRowLayout();
  }

 private:
  TKVRCatalogColumns* FColumns;
};

// Ownership passes to the table's list once Add has succeeded; if Add throws, the unique_ptr still
// frees the column. The returned pointer is for further setup and must not be deleted.
TKVRCatalogColumn* AddColumn(TKVRVirtualTable& Table, std::unique_ptr<TKVRCatalogColumn> Column) {
  Table.Columns().Add(Column.get());
  return Column.release();
}

// Adds a key part on Source (column Position of Columns) to Index; nothing for a position outside.
TKVRCatalogIndexColumn* AddKeyPart(TKVRCatalogIndex& Index, TKVRCatalogColumns& Columns, int32_t Position,
                                   bool Descending) {
  // Position counts result columns with __RowID at 0. Null tells the caller that no part was
  // added, which BuildDefaultResultIndex uses to decide on its fallback.
  if (Position < 0 || Position >= Columns.Count()) return nullptr;
  std::unique_ptr<TKVRCatalogIndexColumn> Part(static_cast<TKVRCatalogIndexColumn*>(Index.IndexColumns().GetNewObject()));
  Part->SetSourceColumn(Columns.GetColumn(Position));
  Part->SetDescending(Descending);
  Index.IndexColumns().Add(Part.get());
  return Part.release();
}

}  // namespace

// ---- Finding the query's table ----

TKVRVirtualTable* TKVRCatalog::SourceTable(const TKVRExprToken& Source, TKVRCatalog*& Owner) {
  // Owner is set even when the lookup yields no virtual table. Callers that go on into a view need
  // it, because the view's own query is resolved in the catalog that holds the view.
  Owner = CatalogOfDatabase(Source.DatabaseName());
  return dynamic_cast<TKVRVirtualTable*>(
      Owner->FindVirtualTable(Owner->FindTokenSchema(&Source, true), Source.Name(), nullptr, true, true));
}

TKVRVirtualTable* TKVRCatalog::FindQueryTable(const TKVRExprToken& QueryToken, bool FollowViews) {
  return FindQueryTable(QueryToken, FollowViews, 0);
}

// Follows the first source of each view's query down to the table behind it. The walk stops at a
// base table, at a view that is not updateable or has no query, or at the depth limit, and returns
// the table reached there. With FollowViews false the source itself is returned, view or not.
TKVRVirtualTable* TKVRCatalog::FindQueryTable(const TKVRExprToken& QueryToken, bool FollowViews, int32_t Depth) {
  const TKVRExprToken* Source = FirstSource(QueryToken);
  if (!Source) return nullptr;
  TKVRCatalog* Owner = nullptr;
  TKVRVirtualTable* Table = SourceTable(*Source, Owner);
  // Depth starts at 0, so views are followed at depths 0 to 255; at 256 the table at hand is
  // returned as it is, without an error.
  if (!FollowViews || !Table || Table->IsBaseTable() || Depth >= MaxViewDepth || !Table->IsUpdateableView())
    return Table;
  const TKVRExprToken* ViewQuery = Table->ViewQuery();
  return ViewQuery ? Owner->FindQueryTable(*ViewQuery, true, Depth + 1) : Table;
}

// Tells whether Index can deliver rows in the order Items ask for. Items are matched to key parts
// one to one from the front, so the index may have more parts than there are items: items A, B fit
// a key on A, B, C but not one on B, A. An empty list matches.
bool TKVRCatalog::IndexMatchesItems(const TKVRExprToken& QueryToken, TKVRCatalogColumns& Columns,
                                    TKVRCatalogIndex& Index, const TKVRExprToken* Items) {
  (void)QueryToken;
  bool Answer = true;
  for (int32_t I = 0; I < ArgCount(Items); ++I) {
    const TKVRExprToken* Item = Items->ArgumentTokens(I);
    std::u16string Name;
    if (!ItemColumnName(Item, Name)) return false;
    // The item names a column of the query's source, which may be a view, while the index belongs
    // to the base table. BaseColumn bridges the two: a view column X over base column A matches a
    // key part on A.
    TKVRCatalogColumn* Column = static_cast<TKVRCatalogColumn*>(Columns.FindByName(Name, true))->BaseColumn();
    if (I >= Index.IndexColumns().Count()) return false;
    TKVRCatalogIndexColumn* Key = Index.IndexColumns().GetIndexColumn(I);
    TKVRCatalogColumn* KeyColumn = Key->SourceColumn();
    if (!KeyColumn || !SameTextNoLocale(KeyColumn->Name(), Column->Name())) return false;
    const TKVRExprToken* Collation = ItemCollation(Item);
    if (Collation && Collation->Collation() != Key->Collation()) return false;
    const TKVRTokenOperator Direction = ItemDirection(Item);
    // The direction has to agree exactly for every item; an index running wholly the other way is
    // not accepted as a reverse scan.
    if ((Direction == toNONE || Direction == toASC) && Key->Descending()) return false;
    if (Direction == toDESC && !Key->Descending()) return false;
    // A key in another collation orders differently, but the other items are still checked.
    if (!Collation && Key->Collation() != Column->Collation()) Answer = false;
  }
  return Answer;
}

// ---- Classification ----

bool TKVRCatalog::ReturnsLiveResult(const TKVRExprToken& QueryToken, int32_t& LiveIndex) {
  // LiveIndex stays -1 until an index is chosen. It is a position in the base table's index list,
  // not in that of a view named in the query.
  LiveIndex = -1;
  TKVRVirtualTable* Base = FindQueryTable(QueryToken, true);
  if (!Base) return false;
  // Cannot be null here: the search for Base began with this same lookup and found something.
  TKVRVirtualTable* Source = FindQueryTable(QueryToken, false);
  // A live cursor walks one table, so set operations, joins and grouping rule it out. A following
  // query matters as much as a preceding one, since either makes this query part of a merge.
  if (SetOperationOf(&QueryToken) != toNONE || ArgCount(Arg(&QueryToken, qarg::From)) != 1 ||
      Arg(&QueryToken, qarg::GroupBy) || Arg(&QueryToken, qarg::NextQuery))
    return false;
  const TKVRExprToken* Select = Arg(&QueryToken, qarg::SelectList);
  const TKVRTokenOperator Kind = QueryToken.TokenOperator();
  // For a subquery under IN or NOT IN, the first select item must be a plain column for the result
  // to stay live.
  if (Kind == toCORRELATED || Kind == toUNCORRELATED) {
    const TKVRTokenOperator Upper = OperatorOf(QueryToken.UpperToken());
    if ((Upper == toIN || Upper == toNOTIN) && !IsColumnRef(Arg(Arg(Select, 0), 0))) return false;
  }
  TKVRCatalogIndexes& Indexes = Base->Indexes();
  if (OperatorOf(Select) == toDISTINCT) {
    for (int32_t I = 0; I < Indexes.Count() && LiveIndex < 0; ++I) {
      TKVRCatalogIndex* Index = Indexes.GetIndex(I);
      // Rows are distinct without further work just when the select list covers the whole primary
      // key. With key (A, B), SELECT DISTINCT A, B qualifies; SELECT DISTINCT A does not, because
      // A alone may repeat.
      if (Index->IndexType() == itPrimaryKey && Index->IndexColumns().Count() == ArgCount(Select) &&
          IndexMatchesItems(QueryToken, Source->Columns(), *Index, Select))
        LiveIndex = I;
    }
    if (LiveIndex < 0) return false;
  }
  // Aggregates need more than the current row, and references into joined sources need more than
  // this one table, so neither can be read from the cursor.
  for (int32_t I = 0; I < ArgCount(Select); ++I) {
    const TKVRExprToken* Expression = Arg(Select->ArgumentTokens(I), 0);
    if (HasAggregates(Expression) || HasJoinedColumnRefs(Expression)) return false;
  }
  if (HasCorrelatedSubqueries(WhereCondition(QueryToken))) return false;
  if (const TKVRExprToken* OrderBy = Arg(&QueryToken, qarg::OrderBy)) {
    for (int32_t I = 0; I < Indexes.Count(); ++I) {
      TKVRCatalogIndex* Index = Indexes.GetIndex(I);
      // Text indexes are passed over as an ordering; among the others the first match in list
      // order wins.
      if (Index->IndexType() != itTextIndex && IndexMatchesItems(QueryToken, Source->Columns(), *Index, OrderBy)) {
        LiveIndex = I;
        break;
      }
    }
    return LiveIndex != -1;
  }
  // Without DISTINCT or ORDER BY the primary key gives the order. If there is none, the max turns
  // a negative index number into 0, the first index.
  if (LiveIndex == -1) LiveIndex = std::max(Indexes.GetIndexNumberForType(itPrimaryKey), 0);
  return true;
}

bool TKVRCatalog::ReturnsNoTableResult(const TKVRExprToken& QueryToken) const {
  return Arg(&QueryToken, qarg::From) == nullptr;
}

bool TKVRCatalog::ReturnsParamsResult(const TKVRExprToken& QueryToken) const {
  return Arg(&QueryToken, qarg::Into) != nullptr;
}

bool TKVRCatalog::ReturnsGroupedResult(const TKVRExprToken& QueryToken) const {
  return Arg(&QueryToken, qarg::GroupBy) != nullptr;
}

bool TKVRCatalog::ReturnsOrderedResult(const TKVRExprToken& QueryToken) const {
  return Arg(&QueryToken, qarg::OrderBy) != nullptr;
}

// The set operation counts from both sides, this query's own and the next one's. EXCEPT ALL and
// INTERSECT ALL do not make the result distinct here, although FillResultTable still builds a
// __Distinct index for them.
bool TKVRCatalog::ReturnsDistinctResult(const TKVRExprToken& QueryToken) const {
  if (OperatorOf(Arg(&QueryToken, qarg::SelectList)) == toDISTINCT) return true;
  if (RemovesDuplicates(SetOperationOf(&QueryToken))) return true;
  const TKVRExprToken* Next = Arg(&QueryToken, qarg::NextQuery);
  return Next && RemovesDuplicates(SetOperationOf(Next));
}

// True for a query that has another behind it, where ReturnsMergedInputResult is true for one
// joined to the query before it. In Q1 UNION Q2 UNION Q3, Q1 is merged, Q3 is merged input and Q2
// is both.
bool TKVRCatalog::ReturnsMergedResult(const TKVRExprToken& QueryToken) const {
  return Arg(&QueryToken, qarg::NextQuery) != nullptr;
}

bool TKVRCatalog::ReturnsMergedInputResult(const TKVRExprToken& QueryToken) const {
  return IsSetOperation(SetOperationOf(&QueryToken));
}

// True when at least one select item has an aggregate and no other item refers to a column. SELECT
// COUNT(*), 1 qualifies; SELECT 1 has no aggregate and SELECT COUNT(*), A needs a value per row,
// so both give false.
bool TKVRCatalog::ReturnsSingleRowResult(const TKVRExprToken& QueryToken) const {
  const TKVRExprToken* Select = Arg(&QueryToken, qarg::SelectList);
  bool Aggregated = false;
  for (int32_t I = 0; I < ArgCount(Select); ++I) {
    const TKVRExprToken* Expression = Arg(Select->ArgumentTokens(I), 0);
    if (HasAggregates(Expression))
      Aggregated = true;
    else if (HasColumnRefs(Expression))
      return false;
  }
  return Aggregated;
}

// Recognises a select list that is a single COUNT, MAX or MIN on one source and that needs no
// result rows to answer.
bool TKVRCatalog::ReturnsFunctionResult(const TKVRExprToken& QueryToken) {
  const TKVRExprToken* Select = Arg(&QueryToken, qarg::SelectList);
  if (ArgCount(Select) != 1 || ArgCount(Arg(&QueryToken, qarg::From)) != 1) return false;
  const TKVRExprToken* Function = Arg(Select->ArgumentTokens(0), 0);
  if (!Function || Function->TokenType() != ttFUNCREF) return false;
  const TKVRExprToken* Column = Arg(Function, 0);
  if (!IsColumnRef(Column)) return false;
  bool Answer = false;
  if (Function->TokenOperator() == toCOUNT) {
    // COUNT of a named column is excluded, because SQL leaves nulls out of that count and the
    // number of rows would not do.
    Answer = Column->Name() == u"*";
  } else if (Function->TokenOperator() == toMAX || Function->TokenOperator() == toMIN) {
    TKVRVirtualTable* Base = FindQueryTable(QueryToken, true);
    // MAX and MIN need an index for the column on the table behind any updateable views.
    Answer = Base && Base->Indexes().GetIndexNumberForToken(Column) != -1;
  }
  return Answer && !HasCorrelatedSubqueries(WhereCondition(QueryToken));
}

// Hints are the trailing arguments of the query token, so the scan starts at FirstHint and runs to
// the end.
bool TKVRCatalog::ReturnsRangedResult(const TKVRExprToken& QueryToken) const {
  for (int32_t I = qarg::FirstHint; I < QueryToken.NumArguments(); ++I)
    if (OperatorOf(QueryToken.ArgumentTokens(I)) == toRANGE) return true;
  return false;
}

// ---- Result tables ----

void TKVRCatalog::BuildResultIndex(TKVRCatalogColumns& ColumnsToUse, TKVRCatalogIndex& IndexToUse,
                                   const TKVRExprToken* TokensToUse, int32_t MaxColumns) {
  const int32_t Count = std::min(ArgCount(TokensToUse), MaxColumns);
  for (int32_t P = 0; P < Count; ++P) {
    const TKVRExprToken* Item = TokensToUse->ArgumentTokens(P);
    // A skipped item still counts in P, so the positions of the items after it stay in step with
    // the result columns.
    if (!Item || Item->Hidden()) continue;
    const TKVRExprToken* Expression = Arg(Item, 0);
    int32_t Position = -1;
    if (Item->TokenType() == ttSELECTCOLUMN)
      Position = P + 1;
    else if (Expression && Expression->TokenType() == ttSELECTCOLUMNREF && Expression->SourceToken())
      Position = Expression->SourceToken()->Position() + 1;
    // An item that names no result column cannot be a key part: a key part without a column would
    // make the whole result table invalid.
    TKVRCatalogIndexColumn* Part = AddKeyPart(IndexToUse, ColumnsToUse, Position, ItemDirection(Item) == toDESC);
    if (!Part) continue;
    // Done after the part has its source column, so that an explicit COLLATE has the last word on
    // the key's collation.
    if (const TKVRExprToken* Collation = ItemCollation(Item)) Part->SetCollation(Collation->Collation());
  }
}

// Orders a result that has no ORDER BY like its first source: selected columns that belong to the
// source's primary key, or else to its first index, become key parts in select-list order. For key
// (Id) and SELECT Name, Id the part is result column 2.
void TKVRCatalog::BuildDefaultResultIndex(const TKVRExprToken& QueryToken, TKVRCatalogColumns& ColumnsToUse,
                                          TKVRCatalogIndex& IndexToUse, const TKVRExprToken* TokensToUse) {
  TKVRVirtualTable* Base = FindQueryTable(QueryToken, true);
  TKVRCatalogIndex* Key = nullptr;
  if (Base && Base->Indexes().Count() > 0)
    Key = Base->Indexes().GetIndex(std::max(Base->Indexes().GetIndexNumberForType(itPrimaryKey), 0));
  const TKVRExprToken* First = FirstSource(QueryToken);
  bool Added = false;
  for (int32_t P = 0; Key && P < ArgCount(TokensToUse); ++P) {
    const TKVRExprToken* Item = TokensToUse->ArgumentTokens(P);
    const TKVRExprToken* Reference = Arg(Item, 0);
    // A column of the same name from another joined source must not pass for the key column, so
    // the reference has to point at the first source's own token.
    if (!Item || Item->Hidden() || !IsColumnRef(Reference) || Reference->SourceToken() != First) continue;
    // Through an updateable view the reference carries the base column's name.
    const std::u16string& Name = Reference->OriginName().empty() ? Reference->Name() : Reference->OriginName();
    for (int32_t K = 0; K < Key->IndexColumns().Count(); ++K) {
      TKVRCatalogIndexColumn* KeyPart = Key->IndexColumns().GetIndexColumn(K);
      TKVRCatalogColumn* KeyColumn = KeyPart->SourceColumn();
      if (!KeyColumn || !SameTextNoLocale(KeyColumn->Name(), Name)) continue;
      Added = AddKeyPart(IndexToUse, ColumnsToUse, P + 1, KeyPart->Descending()) != nullptr || Added;
      break;
    }
  }
  // No key column was selected, so column 0, __RowID, orders the rows instead and the index is not
  // left empty.
  if (!Added) AddKeyPart(IndexToUse, ColumnsToUse, 0, false);
}

// Validate runs after FillResultTable has returned, when the columns, indexes and any primary key
// are in place.
void TKVRCatalog::BuildResultTable(const TKVRExprToken& QueryToken, TKVRVirtualTable& TableToUse,
                                   bool IncludePrimaryKey, bool IncludeColumnOrigins) {
  FillResultTable(QueryToken, TableToUse, IncludePrimaryKey, IncludeColumnOrigins);
  TableToUse.Validate();
}

void TKVRCatalog::FillResultTable(const TKVRExprToken& QueryToken, TKVRVirtualTable& TableToUse,
                                  bool IncludePrimaryKey, bool IncludeColumnOrigins) {
  // If a step below throws, the guard's destructor ends the hold, so the table is not left with
  // its layout frozen.
  TRowLayoutHold Hold(TableToUse.Columns());
  TableToUse.CreateSystemColumns();
  const TKVRExprToken* Select = Arg(&QueryToken, qarg::SelectList);
  const TKVRExprToken* First = FirstSource(QueryToken);
  for (int32_t P = 0; P < ArgCount(Select); ++P) {
    const TKVRExprToken* Item = Select->ArgumentTokens(P);
    const TKVRExprToken* Reference = Arg(Item, 0);
    std::unique_ptr<TKVRCatalogColumn> Column = NewColumn(TableToUse, Item->CorrelationName());
    if (IsColumnRef(Reference)) Column->SetDescription(Reference->CorrelationDescription());
    TypeColumn(*Column, *Item);
    Column->SetHidden(Item->Hidden());
    // An origin needs a source to name: either the reference carries its own or the query's first
    // one stands in.
    const bool HasOrigin = IncludeColumnOrigins && IsColumnRef(Reference) && (Reference->SourceToken() || First);
    if (HasOrigin) {
      // Without a source token the reference can only be to the first source's column of its name.
      const TKVRExprToken& Source = Reference->SourceToken() ? *Reference->SourceToken() : *First;
      Column->SetOrigin(
          BuildQualifiedName(Source.DatabaseName(), Source.SourceName(), Source.Name(), Reference->Name(), u"Default"));
    }
    TKVRCatalogColumn* Added = AddColumn(TableToUse, std::move(Column));
    // Runs after the column has joined the table and has its origin set, on the object the table
    // now owns.
    if (HasOrigin) Added->SetOriginConstraintInfo(TableToUse);
  }
  // The index keys below are sized from the built layout.
  Hold.Release();

  // Null when the target is a virtual table of another kind; page sizes and the primary key
  // constraint are then skipped.
  auto* Base = dynamic_cast<TKVRBaseTable*>(&TableToUse);
  // Builds a hidden index through Fill. The unique_ptr owns it until the table accepts it, so an
  // empty index or an exception frees it.
  const auto AddIndex = [&](std::u16string_view Name, auto Fill) {
    std::unique_ptr<TKVRCatalogIndex> Index(static_cast<TKVRCatalogIndex*>(TableToUse.Indexes().GetNewObject()));
    Index->SetName(Name);
    Index->SetHidden(true);
    Fill(*Index);
    if (Index->IndexColumns().Count() == 0) return;
    if (Base) Base->UpdateIndexPageSize(*Index);
    TableToUse.Indexes().Add(Index.get());
    Index.release();
  };
  // Items and MaxColumns are captured by value because they are parameters of this lambda and are
  // gone by the time the returned one runs.
  const auto FromItems = [&](const TKVRExprToken* Items, int32_t MaxColumns) {
    return [&, Items, MaxColumns](TKVRCatalogIndex& Index) {
      BuildResultIndex(TableToUse.Columns(), Index, Items, MaxColumns);
    };
  };
  const TKVRExprToken* GroupBy = Arg(&QueryToken, qarg::GroupBy);
  const TKVRExprToken* OrderBy = Arg(&QueryToken, qarg::OrderBy);
  const bool SetDistinct = SetOperationNeedsDistinctIndex(QueryToken);
  // Grouped results get an __OrderBy index just for an explicit ORDER BY. The ungrouped branch
  // below adds a default one when the clause is missing.
  if (GroupBy) {
    AddIndex(u"__GroupBy", FromItems(GroupBy, MaxGroupOrderColumns));
    if (OrderBy) AddIndex(u"__OrderBy", FromItems(OrderBy, MaxGroupOrderColumns));
    // Grouped rows are told apart afterwards for SELECT DISTINCT as for a set operation.
    if (OperatorOf(Select) == toDISTINCT || SetDistinct) AddIndex(u"__Distinct", FromItems(Select, MaxDistinctColumns));
  } else {
    if (OperatorOf(Select) == toDISTINCT || SetDistinct) AddIndex(u"__Distinct", FromItems(Select, MaxDistinctColumns));
    if (OrderBy)
      AddIndex(u"__OrderBy", FromItems(OrderBy, MaxGroupOrderColumns));
    else
      AddIndex(u"__OrderBy", [&](TKVRCatalogIndex& Index) {
        BuildDefaultResultIndex(QueryToken, TableToUse.Columns(), Index, Select);
      });
  }
  if (IncludePrimaryKey && Base) Base->CheckForPrimaryKeyConstraint();
}

// Builds the columns of a live cursor. Unlike FillResultTable it adds no index, since
// ReturnsLiveResult has picked one of the base table, and it types plain columns from the source
// column, not from the select item.
void TKVRCatalog::BuildLiveResultTable(const TKVRExprToken& QueryToken, TKVRVirtualTable& TableToUse) {
  TRowLayoutHold Hold(TableToUse.Columns());
  TableToUse.CreateSystemColumns();
  TKVRVirtualTable* Source = FindQueryTable(QueryToken, false);
  const TKVRExprToken* Select = Arg(&QueryToken, qarg::SelectList);
  for (int32_t P = 0; P < ArgCount(Select); ++P) {
    const TKVRExprToken* Item = Select->ArgumentTokens(P);
    const TKVRExprToken* Reference = Arg(Item, 0);
    std::unique_ptr<TKVRCatalogColumn> Column = NewColumn(TableToUse, Item->CorrelationName());
    // Computed items have no source column to copy from, so their type comes from the select item
    // and they get no origin.
    if (!IsColumnRef(Reference) || !Source) {
      TypeColumn(*Column, *Item);
      AddColumn(TableToUse, std::move(Column));
      continue;
    }
    auto* From = static_cast<TKVRCatalogColumn*>(Source->Columns().FindByName(Reference->Name(), true));
    if (From->Hidden()) continue;
    Column->SetDescription(From->Description());
    TypeColumn(*Column, *From);
    std::u16string Origin = Source->Name() + u"." + From->Name();
    // The schema is named just when it is not this catalog's default: Orders.Id for a table in the
    // default schema, Sales.Orders.Id for one in Sales.
    if (Source->Schema() && Source->Schema() != DefaultSchema()) Origin = Source->Schema()->Name() + u"." + Origin;
    Column->SetOrigin(Origin);
    AddColumn(TableToUse, std::move(Column))->SetOriginConstraintInfo(TableToUse);
  }
  Hold.Release();
  TableToUse.Validate();
}

void TKVRCatalog::BuildUpdatesTable(TKVRBaseTable& TableToUse) {
  TableToUse.CreateSystemColumns();
  TableToUse.CreateSystemConstraint(false);
  TableToUse.AddDefinedColumns(UpdatesTable);
}

// Numbers the computed columns of an updateable view so that they follow the columns of the base
// table. Position is shared along the chain: over a base table with a column count of 5, an inner
// view with two computed columns gives them 5 and 6, and a view on top of it carries on at 7.
void TKVRCatalog::AssignViewOriginPositions(TKVRVirtualTable& View, int32_t& Position) {
  if (View.IsBaseTable() || !View.IsUpdateableView()) return;
  const TKVRExprToken* Query = View.ViewQuery();
  const TKVRExprToken* Source = Query ? FirstSource(*Query) : nullptr;
  if (!Source) return;
  TKVRCatalog* Owner = nullptr;
  TKVRVirtualTable* Table = SourceTable(*Source, Owner);
  if (!Table) return;
  // The inner view goes first, in its own catalog, because its numbers must be used up before this
  // view takes any. At the end of the chain the base table's column count sets the start.
  if (!Table->IsBaseTable() && Table->IsUpdateableView())
    Owner->AssignViewOriginPositions(*Table, Position);
  else
    Position = Table->Columns().Count();
  const TKVRExprToken* Select = Arg(Query, qarg::SelectList);
  for (int32_t P = 0; P < ArgCount(Select); ++P) {
    const TKVRExprToken* Item = Select->ArgumentTokens(P);
    // Plain column references are left alone, as they already stand for a column further down. The
    // last test keeps P + 1 inside the view's column list.
    if (Item->Hidden() || IsColumnRef(Arg(Item, 0)) || P + 1 >= View.Columns().Count()) continue;
    View.Columns().GetColumn(P + 1)->SetOriginPosition(Position++);
  }
}

}  // namespace kvr
