// The query walk: subquery marks, the order of the statement's dynamic parameters, FROM sources and
// join conditions, the select list, INTO, WHERE, GROUP BY, HAVING, set operations, ORDER BY and the
// hints, in the order the planner relies on.
#include <memory>

#include "engine/base/kvrsqltext.h"
#include "engine/base/kvrstring.h"
#include "engine/sql/kvrcompiled.h"
#include "engine/sql/kvrtreeops.h"
#include "engine/sql/kvrvalidater.h"
#include "engine/values/kvrtype.h"

namespace kvr {

namespace {

// Optional clauses can be absent in two ways, as an empty slot or as an argument list that ends
// before the slot. Both give nullptr, and so does a null token, so calls can be nested.
TKVRExprToken* ArgumentOrNull(const TKVRExprToken* Token, int32_t Index) {
  return Token != nullptr && Index < Token->NumArguments() ? Token->ArgumentTokens(Index) : nullptr;
}

const TKVRDataTypeSets& BooleanSets() {
  // The sets are built on the first call and shared from then on, so callers may hold the
  // reference.
  static const TKVRDataTypeSets Sets{MakeTypeCodes({dtBoolean}), MakeTypeCodes({0})};
  return Sets;
}

// Validates a condition that must be Boolean, Boolean columns standing alone compared with TRUE, and
// stores it back with NOT pushed inward.
void ValidateConditionAt(TKVRExprValidater& Validater, TKVRExprToken* Owner, int32_t Index) {
  // The slot is read afresh for each step, so that a node put there by validation is the one that
  // gets checked and rewritten.
  Validater.ValidateExpr(Owner->ArgumentTokens(Index));
  Validater.CheckDataTypes(Owner->ArgumentTokens(Index), BooleanSets());
  // Ownership leaves the tree through ReleaseArgument and returns with SetArgument. The slot must
  // not be read in between.
  Owner->SetArgument(Index, RemoveNot(Owner->ReleaseArgument(Index), false));
}

bool IsRightSide(const TKVRExprToken* Query) {
  // The operator is kept on the right-hand query: in A UNION B it stands in B's slot, and A learns
  // of it through its next query.
  const TKVRExprToken* SetOperation = ArgumentOrNull(Query, qarg::SetOperation);
  return SetOperation != nullptr && SetOperation->TokenOperator() != toNONE;
}

// Select columns holding aggregates, and plain ones holding column references (COUNT(*) is aggregated,
// not plain).
struct TSelectKinds {
  bool Aggregated = false;
  bool Plain = false;
};

TSelectKinds SelectKinds(const TKVRExprToken* Query) {
  TSelectKinds Kinds;
  const TKVRExprToken* Select = Query->ArgumentTokens(qarg::SelectList);
  for (int32_t I = 0; I < Select->NumArguments(); ++I) {
    const TKVRExprToken* Expression = ArgumentOrNull(Select->ArgumentTokens(I), 0);
    // Aggregates win within one column, so SUM(x) + y sets Aggregated alone. A constant sets
    // neither flag, and a list with both sorts of column sets both.
    if (HasAggregates(Expression))
      Kinds.Aggregated = true;
    else if (HasColumnRefs(Expression))
      Kinds.Plain = true;
  }
  return Kinds;
}

// The most GROUP BY or ORDER BY items a query may have.
constexpr int32_t MaxGroupOrderItems = 256;

// A GROUP BY or ORDER BY item written as an integer names the visible select column at that place (from 1).
bool IsColumnPosition(const TKVRExprToken* Expression) {
  // Just the type is looked at here. Whether the number fits the select list is for
  // PositionedSelectColumn to decide.
  return Expression != nullptr && Expression->TokenType() == ttCONST &&
         (Expression->DataType() == dtInteger || Expression->DataType() == dtBigInt);
}

// The visible select column at Position (from 1); nullptr when there is none.
TKVRExprToken* VisibleSelectColumn(TKVRExprToken* Select, int64_t Position) {
  for (int32_t I = 0; Select != nullptr && I < Select->NumArguments(); ++I) {
    TKVRExprToken* Column = Select->ArgumentTokens(I);
    if (Column == nullptr || Column->Hidden()) continue;
    // Hidden columns do not use up a place: with a, a hidden column and b, Position 2 gives b.
    // Zero or a negative Position is already below 1 and is only counted down further, so it finds
    // nothing.
    if (--Position == 0) return Column;
  }
  return nullptr;
}

}  // namespace

int32_t TKVRExprValidater::VisibleCount(const TKVRExprToken* Select) {
  // A null list counts as no columns. Hidden columns are left out because they are not part of the
  // result that set operations and row values compare.
  int32_t Visible = 0;
  for (int32_t I = 0; Select != nullptr && I < Select->NumArguments(); ++I)
    if (Select->ArgumentTokens(I) != nullptr && !Select->ArgumentTokens(I)->Hidden()) ++Visible;
  return Visible;
}

bool TKVRExprValidater::IsRowValue(const TKVRExprToken* Token) {
  // A query is a row value from two visible columns up. One with a single visible column stays a
  // scalar, however many hidden columns it has gained.
  if (Token == nullptr) return false;
  if (Token->TokenType() == ttROWVALUE) return true;
  if (Token->TokenType() != ttQUERY) return false;
  return VisibleCount(ArgumentOrNull(Token, qarg::SelectList)) > 1;
}

void TKVRExprValidater::ValidateQuery(TKVRExprToken* Query, bool IncludeTemporary) {
  // Only this query's join conditions and WHERE are conditions: a subquery's select list inside an
  // outer WHERE keeps its integer and Boolean columns as they are.
  const TKVRSettingRestorer<bool> NoTransform(FTransformBooleans, false);
  // The right side of a set operation is no subquery in its own right, so it must not receive the
  // subquery mark below.
  const bool RightSide = IsRightSide(Query);
  // A query below another token is marked uncorrelated unless it is a derived table. Only toNONE
  // is replaced, so a mark already present survives. AddInSubqueryOrderBy later depends on this
  // mark.
  const TKVRExprToken* Upper = Query->UpperToken();
  if (Query->TokenOperator() == toNONE && !RightSide && Upper != nullptr &&
      !(Upper->TokenType() == ttTABLEREF && Upper->TokenOperator() == toDERIVED))
    Query->SetTokenOperator(toUNCORRELATED);

  // The queries of one statement share the parameter list of the statement's query, and its
  // Position tells where the next parameter goes. A negative Position means that the list has not
  // been started yet.
  TKVRExprToken* StatementQuery = OwnerStatementQuery(Query);
  TKVRExprToken* Params = ArgumentOrNull(StatementQuery != nullptr ? StatementQuery : Query, qarg::Params);
  if (Params != nullptr && Params->Position() < 0) Params->SetPosition(0);
  const int32_t P0 = Params != nullptr ? Params->Position() : 0;

  if (TKVRExprToken* From = ArgumentOrNull(Query, qarg::From)) {
    // Sources are validated before anything that can name their columns, beginning with the join
    // conditions.
    ValidateSources(Query, IncludeTemporary);
    {
      // The setting holds for the join conditions alone and falls back at the end of this block,
      // before the select list is validated.
      const TKVRSettingRestorer<bool> Transform(FTransformBooleans, true);
      for (int32_t S = 0; S < From->NumArguments(); ++S) {
        TKVRExprToken* Joins = ArgumentOrNull(From->ArgumentTokens(S), qarg::SourceJoins);
        for (int32_t J = 0; Joins != nullptr && J < Joins->NumArguments(); ++J) {
          TKVRExprToken* Join = Joins->ArgumentTokens(J);
          // The join's place within its source is recorded before MoveJoins and OrderJoins
          // rearrange the joins.
          Join->SetPosition(J);
          if (Join->TokenOperator() != toCROSSJOIN && Join->NumArguments() > 0 && Join->ArgumentTokens(0) != nullptr)
            ValidateConditionAt(*this, Join, 0);
        }
      }
    }
    for (int32_t S = 0; S < From->NumArguments(); ++S) {
      TKVRExprToken* Source = From->ArgumentTokens(S);
      CheckDuplicateSource(Query, Source);
      if (!Source->CorrelationName().empty() && !IsValidIdentifier(Source->CorrelationName()))
        InvalidExpressionError(Source, u"invalid correlation name");
    }
    // Going from the last source down keeps the indexes still to be visited valid if sources are
    // added or removed at S or behind it.
    for (int32_t S = From->NumArguments() - 1; S >= 0; --S) MoveJoins(Query, From->ArgumentTokens(S));
    OrderJoins(Query);
  }

  // Parameters of the select list and INTO come before those of FROM in the statement's list.
  const int32_t P1 = Params != nullptr ? Params->Position() : 0;
  if (Params != nullptr) Params->SetPosition(P0);
  ValidateSelectList(Query);
  ValidateInto(Query);
  // With P0 = 0 and two parameters in FROM, P1 is 2. After the rewind to 0 one select list
  // parameter goes in front and moves Position to 1; 1 + 2 - 0 = 3 is then the place where WHERE
  // continues.
  if (Params != nullptr) Params->SetPosition(Params->Position() + P1 - P0);

  ValidateWhere(Query);
  PushDownJoinConditions(Query);
  CombineConditions(Query);

  // The head's ORDER BY can add hidden columns to this select list, so this comes before the
  // column checks and the aggregate walk below.
  if (RightSide) CheckSetOperationOrderBy(Query);
  ValidateGroupBy(Query);
  ValidateHaving(Query);
  ValidateSetOperation(Query);
  AddInSubqueryOrderBy(Query);
  ValidateOrderBy(Query);
  // ValidateSelectList has made this check once already. It is repeated because the clauses
  // handled since then can have changed the select list.
  CheckColumnRefsAndAggregates(Query);
  // The list grows while aggregates gain hidden columns; each new column is prepared in turn.
  TKVRExprToken* Select = Query->ArgumentTokens(qarg::SelectList);
  for (int32_t I = 0; I < Select->NumArguments(); ++I) {
    TKVRExprToken* Expression = ArgumentOrNull(Select->ArgumentTokens(I), 0);
    const bool Aggregated = HasAggregates(Expression);
    PrepareAggregates(Query, Expression, Aggregated, Aggregated, true);
  }
  ValidateHints(Query);
}

void TKVRExprValidater::ValidateWhere(TKVRExprToken* Query) {
  TKVRExprToken* Where = ArgumentOrNull(Query, qarg::Where);
  if (Where == nullptr) return;
  {
    const TKVRSettingRestorer<bool> Transform(FTransformBooleans, true);
    // Each argument of the clause is a condition of its own and is validated and rewritten in its
    // own slot.
    for (int32_t I = 0; I < Where->NumArguments(); ++I) ValidateConditionAt(*this, Where, I);
  }
  // Conditions are pushed down after the whole clause has been validated, so the loop above does
  // not run over a changing list.
  PushDownWhereConditions(Query);
}

void TKVRExprValidater::ValidateSelectList(TKVRExprToken* Query) {
  TKVRExprToken* Select = Query->ArgumentTokens(qarg::SelectList);
  if (Select->NumArguments() == 0) ExpectedError(Select, u"column expression");
  int32_t Index = 0;
  while (Index < Select->NumArguments()) {
    TKVRExprToken* Column = Select->ArgumentTokens(Index);
    // This number is provisional, since an asterisk further on can lengthen the list; the second
    // loop numbers the columns again.
    Column->SetPosition(Index);
    TKVRExprToken* Expression = ArgumentOrNull(Column, 0);
    ValidateExpr(Expression);
    if (Expression != nullptr && Expression->TokenType() == ttCOLUMNREF && Expression->Name() == u"*") {
      if (ArgumentOrNull(Query, qarg::From) == nullptr)
        InvalidExpressionError(Expression, u"FROM clause required for any column references");
      // ExpandSelectAll moves Index past the columns it brings in, so the loop continues without
      // adding one: an asterisk at 1 that becomes three columns leaves Index at 4. Column and
      // Expression are not used after the call.
      const int32_t Before = Index;
      FExpr->ExpandSelectAll(Query, Expression->SourceToken(), Column, Index);
      // A catalog that expands nothing must not hold the walk on this item.
      if (Index == Before) ++Index;
      continue;
    }
    if (Expression != nullptr && (Expression->DataType() == dtCharacter || Expression->DataType() == dtByte)) {
      // An unknown length becomes 60. A length of 1024 is kept, while 1025 turns the column into a
      // large object.
      if (Expression->Length() == 0) {
        Expression->SetLength(60);
      } else if (Expression->Length() > 1024) {
        // The subtype is chosen while the old data type can still be read; after SetDataType,
        // character and byte columns could not be told apart.
        const int32_t SubType = Expression->DataType() == dtCharacter ? subCLOB : subBLOB;
        Expression->SetDataType(dtLargeObject);
        Expression->SetSubType(SubType);
      }
    }
    ++Index;
  }
  // One set of names serves the whole list, so this runs as a second loop, when the expanded
  // asterisks have given the list its columns.
  TSelectListNames Names;
  for (int32_t I = 0; I < Select->NumArguments(); ++I) {
    // Columns an asterisk expanded to were stepped over above.
    Select->ArgumentTokens(I)->SetPosition(I);
    SetSelectColumnType(Query, Select->ArgumentTokens(I), &Names);
  }
  CheckColumnRefsAndAggregates(Query);
  // A query with one column takes that column's type, so that the expression around a scalar
  // subquery has a type to check.
  if (Select->NumArguments() == 1) Query->AssignType(*Select->ArgumentTokens(0));
}

void TKVRExprValidater::ValidateInto(TKVRExprToken* Query) {
  TKVRExprToken* Into = ArgumentOrNull(Query, qarg::Into);
  if (Into == nullptr) return;
  const TKVRExprToken* Select = Query->ArgumentTokens(qarg::SelectList);
  // The counts are compared after the select list has been validated, so the columns an asterisk
  // stands for are included.
  if (Select->NumArguments() != Into->NumArguments())
    InvalidExpressionError(Into, u"the number of SELECT column must match the number of INTO clause parameters");
  // While the items are validated, parameters are taken as output. The former operator returns
  // when the method ends, by an error too.
  const TKVRSettingRestorer<TKVRTokenOperator> Output(FParamOperator, toOUTPUT);
  for (int32_t I = 0; I < Into->NumArguments(); ++I) {
    TKVRExprToken* Item = Into->ArgumentTokens(I);
    ValidateExpr(Item);
    CheckTokenType(Item, {ttDYNPARAMREF});
    // The parameter takes its type from the select column at the same place, which is why
    // ValidateSelectList must have run first.
    InferDynamicParam(Item, *Select->ArgumentTokens(I));
  }
}

void TKVRExprValidater::CheckSetOperationOrderBy(TKVRExprToken* Query) {
  // In a chain of set operations the ORDER BY is kept by the head query. Each right-hand query
  // tests here whether the head's items also make sense in its own scope.
  TKVRExprToken* Head = OwnerBaseQuery(Query);
  const TKVRExprToken* OrderBy = ArgumentOrNull(Head, qarg::OrderBy);
  if (OrderBy == nullptr) return;
  TKVRExprToken* Select = Query->ArgumentTokens(qarg::SelectList);
  const TKVRExprToken* HeadSelect = Head->ArgumentTokens(qarg::SelectList);
  const auto NamesHeadColumn = [HeadSelect](const TKVRExprToken* Expression) {
    // Only a bare name can mean a result column. An item with a source, such as t.a, has to be
    // bound in this query instead.
    if (Expression->TokenType() != ttCOLUMNREF || !Expression->SourceName().empty()) return false;
    for (int32_t I = 0; I < HeadSelect->NumArguments(); ++I)
      if (SameTextNoLocale(HeadSelect->ArgumentTokens(I)->CorrelationName(), Expression->Name())) return true;
    return false;
  };
  for (int32_t I = 0; I < OrderBy->NumArguments(); ++I) {
    TKVRExprToken* Expression = ArgumentOrNull(OrderBy->ArgumentTokens(I), 0);
    // A result column named or numbered by the head is the column at the same place in this query.
    if (Expression == nullptr || NamesHeadColumn(Expression) || IsColumnPosition(Expression)) continue;
    // The head's item is only checked here: a copy is bound in this query's scope, and kept as a hidden
    // column when it names no column of this query, so that the head's item still means its own column.
    // The holder hangs under this query's select list without being one of its columns.
    auto Holder = std::make_unique<TKVRExprToken>();
    Holder->SetTokenType(ttCLAUSE);
    TKVRExprToken* Copy = Holder->AddArgument(CopyTokenTree(Expression));
    Holder->SetUpperToken(Select);
    // A copy that found its column is dropped: what binding it opened is released first.
    UnlockExpr(MapToSelectColumn(Query, Copy, true, false, true));
  }
}

void TKVRExprValidater::ValidateGroupBy(TKVRExprToken* Query) {
  TKVRExprToken* GroupBy = ArgumentOrNull(Query, qarg::GroupBy);
  if (GroupBy == nullptr) return;
  // 256 items pass and 257 are refused. The error is placed on the first item.
  if (GroupBy->NumArguments() > MaxGroupOrderItems)
    InvalidExpressionError(GroupBy->ArgumentTokens(0)->ArgumentTokens(0),
                           FormatString(u"the maximum number of GROUP BY columns (%s) exceeded",
                                        MaxGroupOrderItems));
  for (int32_t I = 0; I < GroupBy->NumArguments(); ++I) {
    TKVRExprToken* Item = GroupBy->ArgumentTokens(I);
    ResolveCollations(Item);
    // The expression is fetched after ResolveCollations, so that a change made to the item's
    // argument is seen.
    TKVRExprToken* Expression = Item->ArgumentTokens(0);
    if (HasAggregates(Expression))
      InvalidExpressionError(Expression, u"aggregate functions not allowed in the GROUP BY clause");
    if (TKVRExprToken* Column = PositionedSelectColumn(Query, Expression, u"GROUP BY")) {
      // The test above saw just the number. For SELECT SUM(x) ... GROUP BY 1 the aggregate is
      // found in the column the number leads to.
      if (HasAggregates(ArgumentOrNull(Column, 0)))
        InvalidExpressionError(Expression, u"aggregate functions not allowed in the GROUP BY clause");
      // The constant gives way to a reference to the column, so Expression must not be used after
      // this call.
      ReplaceBySelectColumnRef(Expression, Column, false);
      continue;
    }
    MapToSelectColumn(Query, Expression, true, false, false);
  }
}

void TKVRExprValidater::ValidateHaving(TKVRExprToken* Query) {
  if (ArgumentOrNull(Query, qarg::Having) == nullptr) return;
  const TSelectKinds Kinds = SelectKinds(Query);
  // A list such as SELECT a with HAVING but no GROUP BY is refused here. One made of aggregates or
  // constants passes, as the whole input then forms a single group.
  if (Kinds.Plain && !Kinds.Aggregated && ArgumentOrNull(Query, qarg::GroupBy) == nullptr)
    InvalidExpressionError(Query->ArgumentTokens(qarg::Having), u"GROUP BY clause required for any column references");
  // Aggregates in the condition are prepared against the select list before the condition is
  // validated, so ValidateExpr sees the mapped form.
  PrepareAggregates(Query, Query->ArgumentTokens(qarg::Having), true, true);
  // Mapping may have replaced the condition's root.
  TKVRExprToken* Having = Query->ArgumentTokens(qarg::Having);
  ValidateExpr(Having);
  CheckDataTypes(Having, BooleanSets());
}

void TKVRExprValidater::ValidateSetOperation(TKVRExprToken* Query) {
  TKVRExprToken* Right = ArgumentOrNull(Query, qarg::NextQuery);
  if (Right == nullptr) return;
  // The right query validates its own successor first. In A UNION B UNION C, the types of C have
  // widened B by the time B is compared with A.
  ValidateQuery(Right, true);
  TKVRExprToken* Select = Query->ArgumentTokens(qarg::SelectList);
  TKVRExprToken* RightSelect = Right->ArgumentTokens(qarg::SelectList);
  if (VisibleCount(Select) != VisibleCount(RightSelect))
    InvalidExpressionError(RightSelect->ArgumentTokens(0), u"column counts do not match");
  const TKVRTokenOperator Operator = Right->ArgumentTokens(qarg::SetOperation)->TokenOperator();
  // These operators compare whole rows to find equal ones, which is why columns that are BLOBs are
  // refused for them.
  const bool Distinct = Operator == toUNION || Operator == toINTERSECT || Operator == toEXCEPT;
  // The loop ends at the first hidden column and uses one index for both lists, so it relies on
  // visible columns standing before hidden ones on either side.
  for (int32_t I = 0; I < Select->NumArguments() && !Select->ArgumentTokens(I)->Hidden(); ++I) {
    TKVRExprToken* Column = Select->ArgumentTokens(I);
    TKVRExprToken* RightColumn = RightSelect->ArgumentTokens(I);
    CheckAssignment(RightColumn, Column);
    if (Distinct) {
      CheckNoBLOB(Column);
      CheckNoBLOB(RightColumn);
    }
    WidenResultType(Column, RightColumn);
    // DISTINCT is checked after the widening, because the right-hand column can have changed the
    // type of this one.
    if (Select->TokenOperator() == toDISTINCT) CheckNoBLOB(Column);
  }
}

void TKVRExprValidater::AddInSubqueryOrderBy(TKVRExprToken* Query) {
  // An ORDER BY already present is kept, and a query token whose arguments end before that slot is
  // left as it is.
  if (ArgumentOrNull(Query, qarg::OrderBy) != nullptr || Query->NumArguments() <= qarg::OrderBy) return;
  if (Query->TokenOperator() != toUNCORRELATED && Query->TokenOperator() != toCORRELATED) return;
  const TKVRExprToken* Upper = Query->UpperToken();
  // Only a subquery directly below IN or NOT IN is given an order over its visible columns; one
  // used elsewhere returns here unchanged.
  if (Upper == nullptr || Upper->TokenType() != ttEXTBINARY ||
      (Upper->TokenOperator() != toIN && Upper->TokenOperator() != toNOTIN))
    return;
  const TSelectKinds Kinds = SelectKinds(Query);
  // A list of aggregates without plain columns gets no order. Without a GROUP BY, ValidateOrderBy
  // would even reject it.
  if (Kinds.Aggregated && !Kinds.Plain) return;
  const TKVRExprToken* Select = Query->ArgumentTokens(qarg::SelectList);
  auto OrderBy = std::make_unique<TKVRExprToken>();
  OrderBy->SetTokenType(ttCLAUSE);
  for (int32_t I = 0; I < Select->NumArguments(); ++I) {
    const TKVRExprToken* Column = Select->ArgumentTokens(I);
    if (Column->Hidden()) continue;
    auto Reference = std::make_unique<TKVRExprToken>();
    Reference->SetTokenType(ttCOLUMNREF);
    // The reference uses the column's result name: SELECT a AS x, b is ordered by x, b. It is
    // still unbound, so ValidateOrderBy has to run afterwards to resolve it.
    Reference->SetName(Column->CorrelationName());
    Reference->AssignPos(*Column);
    auto Item = std::make_unique<TKVRExprToken>();
    Item->SetTokenType(ttSELECTCOLUMNREF);
    Item->AssignPos(*Column);
    Item->AddArgument(std::move(Reference));
    OrderBy->AddArgument(std::move(Item));
  }
  Query->SetArgument(qarg::OrderBy, std::move(OrderBy));
}

void TKVRExprValidater::ValidateOrderBy(TKVRExprToken* Query) {
  TKVRExprToken* OrderBy = ArgumentOrNull(Query, qarg::OrderBy);
  if (OrderBy == nullptr || OrderBy->NumArguments() == 0) return;
  const TSelectKinds Kinds = SelectKinds(Query);
  TKVRExprToken* First = OrderBy->ArgumentTokens(0)->ArgumentTokens(0);
  // A list of aggregates without GROUP BY yields one row, so an order has no meaning there and is
  // refused.
  if (Kinds.Aggregated && !Kinds.Plain && ArgumentOrNull(Query, qarg::GroupBy) == nullptr)
    InvalidExpressionError(First, u"ORDER BY clause not allowed");
  if (OrderBy->NumArguments() > MaxGroupOrderItems)
    InvalidExpressionError(First, FormatString(u"the maximum number of ORDER BY columns (%s) exceeded",
                                               MaxGroupOrderItems));
  for (int32_t I = 0; I < OrderBy->NumArguments(); ++I) {
    TKVRExprToken* Item = OrderBy->ArgumentTokens(I);
    ResolveCollations(Item);
    TKVRExprToken* Expression = Item->ArgumentTokens(0);
    // A position is turned into a column reference and the turn ends, as Expression has been
    // replaced. Other items are mapped to the select list as expressions.
    if (TKVRExprToken* Column = PositionedSelectColumn(Query, Expression, u"ORDER BY")) {
      ReplaceBySelectColumnRef(Expression, Column, false);
      continue;
    }
    MapToSelectColumn(Query, Expression, true, false, false);
  }
}

TKVRExprToken* TKVRExprValidater::PositionedSelectColumn(TKVRExprToken* Query, TKVRExprToken* Expression,
                                                         std::u16string_view Clause) {
  // nullptr tells the caller that the item is an ordinary expression. A number that fits no column
  // does not come back as nullptr but is reported as an error.
  if (!IsColumnPosition(Expression)) return nullptr;
  // A constant would group or order nothing: ORDER BY 2 means the second column of the result.
  int64_t Position = 0;
  TKVRExprToken* Column = nullptr;
  // A constant too large for the conversion leaves Column null and is reported like a place that
  // does not exist, for example 0, or 3 with two visible columns.
  if (TryStrToLargeInt(Expression->TokenConstant(), Position))
    Column = VisibleSelectColumn(Query->ArgumentTokens(qarg::SelectList), Position);
  if (Column == nullptr || Position < 1)
    InvalidExpressionError(Expression, FormatString(u"an invalid %s column position was specified", Clause));
  return Column;
}

void TKVRExprValidater::ValidateHints(TKVRExprToken* Query) {
  // Hints take the slots from FirstHint to the end of the arguments. Some may be empty, and those
  // with operators not named below pass without a check.
  for (int32_t I = qarg::FirstHint; I < Query->NumArguments(); ++I) {
    TKVRExprToken* Hint = Query->ArgumentTokens(I);
    if (Hint == nullptr) continue;
    if (Hint->TokenOperator() == toJOININDEXTHRESHHOLD) {
      TKVRExprToken* Value = Hint->ArgumentTokens(0);
      ValidateExpr(Value);
      // The threshold must be written as a constant; unlike the bounds of a range, it cannot be a
      // parameter.
      CheckTokenType(Value, {ttCONST});
      CheckIntegerExpr(Value);
    } else if (Hint->TokenOperator() == toRANGE) {
      // A range has up to two bounds, and either of them may be left out.
      for (int32_t B = 0; B < 2 && B < Hint->NumArguments(); ++B) {
        TKVRExprToken* Bound = Hint->ArgumentTokens(B);
        if (Bound == nullptr) continue;
        ValidateExpr(Bound);
        CheckTokenType(Bound, {ttCONST, ttDYNPARAMREF});
        if (Bound->TokenType() == ttDYNPARAMREF) {
          // A parameter brings no type of its own, so it takes integer from this temporary model
          // before CheckIntegerExpr tests it.
          TKVRExprToken Model;
          Model.SetDataType(dtInteger);
          InferDynamicParam(Bound, Model);
        }
        CheckIntegerExpr(Bound);
      }
    }
  }
}

}  // namespace kvr
