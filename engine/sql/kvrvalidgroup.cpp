// Select columns of a query: their names and types, and the check that plain and aggregated columns
// are not mixed without grouping.
#include <string>

#include "engine/base/kvrsqltext.h"
#include "engine/base/kvrstring.h"
#include "engine/sql/kvrtreeops.h"
#include "engine/sql/kvrvalidater.h"
#include "engine/values/kvrtype.h"

namespace kvr {

namespace {

// The name an aggregate gives the select column it stands in, before the blank and the argument's name.
const char16_t* AggregateName(TKVRTokenOperator Operator) {
  switch (Operator) {
    case toAVG:
      return u"AVG of";
    case toCOUNT:
      return u"COUNT of";
    case toLIST:
      return u"LIST of";
    case toMAX:
      return u"MAX of";
    case toMIN:
      return u"MIN of";
    case toRUNSUM:
      return u"RUNSUM of";
    case toSTDDEV:
      return u"STDDEV of";
    case toSUM:
      return u"SUM of";
    case toSUMSQUARE:
      return u"SUM SQUARES of";
    default:
      return nullptr;
  }
}

std::u16string DefaultColumnName(const TKVRExprToken* Expression) {
  if (Expression == nullptr) return u"Expression";
  if (Expression->TokenType() == ttCOLUMNREF) return Expression->Name();
  const char16_t* Aggregate =
      Expression->TokenType() == ttFUNCREF ? AggregateName(Expression->TokenOperator()) : nullptr;
  if (Aggregate == nullptr) return u"Expression";
  const TKVRExprToken* Argument = Expression->NumArguments() > 0 ? Expression->ArgumentTokens(0) : nullptr;
  std::u16string Name = std::u16string(Aggregate) + u" ";
  if (Argument != nullptr && Argument->TokenType() == ttCOLUMNREF)
    Name += Argument->Name() == u"*" ? std::u16string(u"ALL") : Argument->Name();
  else
    Name += u"Expression";
  return Name;
}

}  // namespace

void TKVRExprValidater::SetSelectColumnName(TKVRExprToken* Query, TKVRExprToken* Column) {
  const TKVRExprToken* Select = Query->ArgumentTokens(2);
  if (Column->CorrelationName().empty())
    Column->SetCorrelationName(
        DefaultColumnName(Column->NumArguments() > 0 ? Column->ArgumentTokens(0) : nullptr));
  const std::u16string Base = Column->CorrelationName();
  const auto Taken = [&](const std::u16string& Name) {
    if (SameTextNoLocale(Name, u"__RowID")) return true;
    for (int32_t I = 0; I < Select->NumArguments() && Select->ArgumentTokens(I) != Column; ++I)
      if (SameTextNoLocale(Select->ArgumentTokens(I)->CorrelationName(), Name)) return true;
    return false;
  };
  for (int32_t Counter = 1; Taken(Column->CorrelationName()); ++Counter)
    Column->SetCorrelationName(Base + LargeIntToStr(Counter));
  if (!IsValidIdentifier(Column->CorrelationName()))
    InvalidExpressionError(Column, u"invalid correlation name");
}

void TKVRExprValidater::SetSelectColumnType(TKVRExprToken* Query, TKVRExprToken* Column) {
  TKVRExprToken* Expression = Column->NumArguments() > 0 ? Column->ArgumentTokens(0) : nullptr;
  // An asterisk the catalog did not expand stands for no column of its own.
  if (Expression != nullptr && Expression->TokenType() == ttCOLUMNREF && Expression->Name() == u"*") return;
  SetSelectColumnName(Query, Column);
  if (Expression == nullptr) return;
  if (Expression->NullConstant())
    InvalidExpressionError(Expression, u"a constant NULL value is not allowed as a SELECT expression");
  if (Query->ArgumentTokens(2)->TokenOperator() == toDISTINCT) CheckNoBLOB(Expression);
  Column->AssignType(*Expression);
  Column->AssignPos(*Expression);
}

void TKVRExprValidater::CheckColumnRefsAndAggregates(TKVRExprToken* Query) {
  const TKVRExprToken* Select = Query->ArgumentTokens(2);
  TKVRExprToken* LastPlain = nullptr;
  bool Aggregated = false;
  for (int32_t I = 0; I < Select->NumArguments(); ++I) {
    TKVRExprToken* Expression = Select->ArgumentTokens(I)->NumArguments() > 0
                                    ? Select->ArgumentTokens(I)->ArgumentTokens(0)
                                    : nullptr;
    if (Expression == nullptr) continue;
    if (HasAggregates(Expression))
      Aggregated = true;
    else if (HasColumnRefs(Expression))
      LastPlain = Expression;
  }
  if (LastPlain == nullptr) return;
  TKVRExprToken* Reference = LastPlain->NextColumnRef(nullptr);
  if (Reference == nullptr) Reference = LastPlain;
  const auto Clause = [Query](int32_t Index) {
    return Index < Query->NumArguments() ? Query->ArgumentTokens(Index) : nullptr;
  };
  if (Clause(6) == nullptr)
    InvalidExpressionError(Reference, u"FROM clause required for any column references");
  if (Aggregated && Clause(8) == nullptr)
    InvalidExpressionError(Reference, u"GROUP BY clause required for any column references");
}

}  // namespace kvr
