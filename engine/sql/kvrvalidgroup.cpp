// Select columns of a query: their names and types, the check that plain and aggregated columns are
// not mixed without grouping, and the mapping of grouping and ordering items and of aggregates onto
// select columns (hidden ones where none fits).
#include <string>
#include <memory>
#include <utility>
#include <vector>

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

void TKVRExprValidater::SetSelectColumnName(TKVRExprToken* Query, TKVRExprToken* Column, TSelectListNames* Names) {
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
  // Names are only added along the walk: the base and every counter up to the one the last column of
  // this very base took are still taken, so the search goes on past it (a list of one repeated name
  // is not searched again from the start for each column).
  std::pair<std::u16string, int32_t>* Last = nullptr;
  if (Names != nullptr)
    for (auto& Entry : Names->Last)
      if (Entry.first == Base) {
        Last = &Entry;
        break;
      }
  int32_t Counter = 1;
  if (Last != nullptr) {
    Counter = Last->second + 1;
    Column->SetCorrelationName(Base + LargeIntToStr(Counter++));
  }
  while (Taken(Column->CorrelationName())) Column->SetCorrelationName(Base + LargeIntToStr(Counter++));
  if (!IsValidIdentifier(Column->CorrelationName()))
    InvalidExpressionError(Column, u"invalid correlation name");
  // A base that was free needs no entry: the next column of it finds it taken and starts at 1.
  if (Names == nullptr || Counter == 1) return;
  if (Last == nullptr) Last = &Names->Last.emplace_back(Base, 0);
  Last->second = Counter - 1;
}

void TKVRExprValidater::SetSelectColumnType(TKVRExprToken* Query, TKVRExprToken* Column, TSelectListNames* Names) {
  TKVRExprToken* Expression = Column->NumArguments() > 0 ? Column->ArgumentTokens(0) : nullptr;
  SetSelectColumnName(Query, Column, Names);
  if (Expression == nullptr) return;
  if (Expression->NullConstant())
    InvalidExpressionError(Expression, u"a constant NULL value is not allowed as a SELECT expression");
  if (Query->ArgumentTokens(2)->TokenOperator() == toDISTINCT) CheckNoBLOB(Expression);
  Column->AssignType(*Expression);
  // Only MIN or MAX of the untyped NULL literal types no value here; its NULL answer needs a type a
  // result column can hold.
  if (Column->DataType() == dtNone) Column->SetDataType(dtInteger);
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

namespace {

bool IsAggregate(const TKVRExprToken* Token) {
  return Token->TokenType() == ttFUNCREF && AggregateName(Token->TokenOperator()) != nullptr;
}

// Puts Replacement where Old stands under its upper token and hands Old back; Old must be an operand or
// an argument of its upper token.
std::unique_ptr<TKVRExprToken> ReplaceInUpper(TKVRExprToken* Old, std::unique_ptr<TKVRExprToken> Replacement) {
  TKVRExprToken* Upper = Old->UpperToken();
  if (Upper->LeftToken() == Old) return Upper->SetLeftToken(std::move(Replacement));
  if (Upper->RightToken() == Old) return Upper->SetRightToken(std::move(Replacement));
  for (int32_t I = 0; I < Upper->NumArguments(); ++I)
    if (Upper->ArgumentTokens(I) == Old) return Upper->SetArgument(I, std::move(Replacement));
  return nullptr;
}

bool SameArguments(const TKVRExprToken& A, const TKVRExprToken& B) {
  if (A.NumArguments() != B.NumArguments()) return false;
  for (int32_t I = 0; I < A.NumArguments(); ++I) {
    const TKVRExprToken* Left = A.ArgumentTokens(I);
    const TKVRExprToken* Right = B.ArgumentTokens(I);
    if (Left == nullptr ? Right != nullptr : !TKVRExprValidater::SameExpression(Left, Right)) return false;
  }
  return true;
}

}  // namespace

bool TKVRExprValidater::SameExpression(const TKVRExprToken* A, const TKVRExprToken* B) {
  // Chains of operators are compared down their left operands in a loop.
  while (A != nullptr && B != nullptr && A->TokenType() == ttBINARY && B->TokenType() == ttBINARY &&
         A->TokenOperator() == B->TokenOperator()) {
    if (!SameExpression(A->RightToken(), B->RightToken())) return false;
    A = A->LeftToken();
    B = B->LeftToken();
  }
  if (A == nullptr || B == nullptr) return false;
  if (A->TokenType() != B->TokenType() || A->TokenOperator() != B->TokenOperator()) return false;
  switch (A->TokenType()) {
    case ttARRAYREF:
    case ttARRAYELEMENTREF:
    case ttPARAMREF:
    case ttDYNPARAMREF:
    case ttSELECTCOLUMNREF:
    case ttVARIABLEREF:
      return A->SourceToken() == B->SourceToken() &&
             (A->TokenType() != ttARRAYELEMENTREF || SameArguments(*A, *B));
    case ttBINARY:
      return SameExpression(A->LeftToken(), B->LeftToken()) && SameExpression(A->RightToken(), B->RightToken());
    case ttCOLUMNREF:
    case ttROWCOLUMNREF:
      // A collation given to one reference orders and groups it differently.
      return A->SourceToken() == B->SourceToken() && SameTextNoLocale(A->Name(), B->Name()) &&
             A->Collation() == B->Collation();
    case ttCONST:
      // 'a' and 'A' are different values.
      return A->DataType() == B->DataType() && A->TokenConstant() == B->TokenConstant();
    case ttEXTBINARY:
    case ttFUNCREF:
    case ttROWVALUE:
      if (A->TokenOperator() == toUDF && !SameTextNoLocale(A->Name(), B->Name())) return false;
      return SameArguments(*A, *B);
    case ttUNARY:
      return SameExpression(A->LeftToken(), B->LeftToken());
    case ttQUERY:
      return false;
    case ttDATATYPE:
      return A->DataType() == B->DataType() && A->SubType() == B->SubType() && A->Length() == B->Length() &&
             A->Scale() == B->Scale() && A->Collation() == B->Collation();
    case ttCOLLATIONREF:
      return SameTextNoLocale(A->Name(), B->Name());
    default:
      // Clauses (CASE options and results, format literals) hold expressions of their own.
      return SameArguments(*A, *B);
  }
}

void TKVRExprValidater::ReplaceBySelectColumnRef(TKVRExprToken* Token, TKVRExprToken* Column, bool AllowBLOB) {
  Token->SetTokenType(ttSELECTCOLUMNREF);
  Token->SetTokenOperator(toNONE);
  Token->SetTokenConstant(u"");
  Token->SetDatabaseName(u"");
  Token->SetSourceName(u"");
  Token->SetSourceToken(Column);
  Token->ReleaseLeftToken().reset();
  Token->ReleaseRightToken().reset();
  while (Token->NumArguments() > 0) Token->DeleteArgument(Token->NumArguments() - 1);
  Token->AssignType(*Column);
  if (!AllowBLOB) CheckNoBLOB(Token);
}

TKVRExprToken* TKVRExprValidater::AddHiddenSelectColumn(TKVRExprToken* Query, std::unique_ptr<TKVRExprToken> Expr) {
  TKVRExprToken* Select = Query->ArgumentTokens(qarg::SelectList);
  auto Column = std::make_unique<TKVRExprToken>();
  Column->SetTokenType(ttSELECTCOLUMN);
  Column->SetHidden(true);
  Column->SetPosition(Select->NumArguments());
  Column->AddArgument(std::move(Expr));
  TKVRExprToken* Added = Select->AddArgument(std::move(Column));
  SetSelectColumnType(Query, Added);
  return Added;
}

TKVRExprToken* TKVRExprValidater::MapToSelectColumn(TKVRExprToken* Query, TKVRExprToken* Expr, bool ByName,
                                                    bool AllowBLOB, bool CheckOnly, bool Validated) {
  TKVRExprToken* Select = Query->ArgumentTokens(qarg::SelectList);
  TKVRExprToken* Match = nullptr;
  if (ByName && Expr->TokenType() == ttCOLUMNREF && Expr->SourceName().empty() && Expr->DatabaseName().empty())
    for (int32_t I = 0; I < Select->NumArguments() && Match == nullptr; ++I)
      if (SameTextNoLocale(Select->ArgumentTokens(I)->CorrelationName(), Expr->Name()))
        Match = Select->ArgumentTokens(I);
  if (Match == nullptr) {
    // A query validated before carries its subquery mark; validating it again would map its own
    // columns twice.
    const bool Done = Validated || (Expr->TokenType() == ttQUERY && Expr->TokenOperator() != toNONE);
    if (!Done) ValidateExpr(Expr);
    for (int32_t I = 0; I < Select->NumArguments() && Match == nullptr; ++I) {
      TKVRExprToken* Column = Select->ArgumentTokens(I);
      if (SameExpression(Expr, Column->NumArguments() > 0 ? Column->ArgumentTokens(0) : nullptr)) Match = Column;
    }
  }
  if (Match != nullptr) {
    if (!CheckOnly) ReplaceBySelectColumnRef(Expr, Match, AllowBLOB);
    return Expr;
  }
  // The expression itself moves into the hidden column; a new node takes its place.
  auto Reference = std::make_unique<TKVRExprToken>();
  Reference->AssignPos(*Expr);
  TKVRExprToken* Place = Reference.get();
  std::unique_ptr<TKVRExprToken> Moved = ReplaceInUpper(Expr, std::move(Reference));
  TKVRExprToken* Column = AddHiddenSelectColumn(Query, std::move(Moved));
  ReplaceBySelectColumnRef(Place, Column, AllowBLOB);
  return Place;
}

void TKVRExprValidater::PrepareAggregates(TKVRExprToken* Query, TKVRExprToken* Expr, bool OutsideAggregate,
                                          bool MapQueries, bool Validated) {
  if (Expr == nullptr) return;
  const auto Arguments = [&] {
    for (int32_t I = 0; I < Expr->NumArguments(); ++I)
      PrepareAggregates(Query, Expr->ArgumentTokens(I), OutsideAggregate, MapQueries, Validated);
  };
  switch (Expr->TokenType()) {
    case ttBINARY: {
      const auto Chain = LeftChain(Expr);
      PrepareAggregates(Query, Chain.back()->LeftToken(), OutsideAggregate, MapQueries, Validated);
      for (size_t I = Chain.size(); I-- > 0;)
        PrepareAggregates(Query, Chain[I]->RightToken(), OutsideAggregate, MapQueries, Validated);
      return;
    }
    case ttEXTBINARY:
    case ttROWVALUE:
      Arguments();
      return;
    case ttUNARY:
      PrepareAggregates(Query, Expr->LeftToken(), OutsideAggregate, MapQueries, Validated);
      return;
    case ttCOLUMNREF:
      if (OutsideAggregate) MapToSelectColumn(Query, Expr, true, true, false, Validated);
      return;
    case ttQUERY:
      if (MapQueries) MapToSelectColumn(Query, Expr, OutsideAggregate, true, false, Validated);
      return;
    case ttFUNCREF:
      break;
    default:
      return;
  }
  if (!IsAggregate(Expr)) {
    Arguments();
    return;
  }
  for (int32_t I = 0; I < Expr->NumArguments(); ++I)
    if (HasAggregates(Expr->ArgumentTokens(I)))
      InvalidExpressionError(Expr->ArgumentTokens(I), u"nested aggregate functions not allowed");
  const TKVRExprToken* Upper = Expr->UpperToken();
  if (Upper == nullptr || Upper->TokenType() != ttSELECTCOLUMN) {
    MapToSelectColumn(Query, Expr, false, true, false, Validated);
    return;
  }
  std::vector<TKVRTokenOperator> Auxiliaries;
  switch (Expr->TokenOperator()) {
    case toAVG: Auxiliaries = {toSUM, toCOUNT}; break;
    case toRUNSUM: Auxiliaries = {toSUM}; break;
    case toSTDDEV: Auxiliaries = {toSUM, toSUMSQUARE, toCOUNT}; break;
    default: return;
  }
  // Copies are made before any is appended, so none holds another; each is typed from its validated
  // argument without the class check of its own function (SUM of the dates an AVG takes).
  std::vector<std::unique_ptr<TKVRExprToken>> Copies;
  for (TKVRTokenOperator Operator : Auxiliaries) {
    Copies.push_back(CopyTokenTree(Expr));
    Copies.back()->SetTokenOperator(Operator);
    SetAggregateType(Copies.back().get());
  }
  for (auto& Copy : Copies)
    MapToSelectColumn(Query, Expr->AddArgument(std::move(Copy)), false, true, false, true);
}

}  // namespace kvr
