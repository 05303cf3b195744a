// The query walk: subquery marks, the order of the statement's dynamic parameters, FROM sources and
// join conditions, the select list and WHERE. Aggregates, grouping, ordering, set operations, INTO,
// hints and condition placement join this walk with query validation.
#include "engine/base/kvrsqltext.h"
#include "engine/sql/kvrcompiled.h"
#include "engine/sql/kvrtreeops.h"
#include "engine/sql/kvrvalidater.h"
#include "engine/values/kvrtype.h"

namespace kvr {

namespace {

TKVRExprToken* ArgumentOrNull(const TKVRExprToken* Token, int32_t Index) {
  return Token != nullptr && Index < Token->NumArguments() ? Token->ArgumentTokens(Index) : nullptr;
}

const TKVRDataTypeSets& BooleanSets() {
  static const TKVRDataTypeSets Sets{MakeTypeCodes({dtBoolean}), MakeTypeCodes({0})};
  return Sets;
}

// Validates a condition that must be Boolean, Boolean columns standing alone compared with TRUE, and
// stores it back with NOT pushed inward.
void ValidateConditionAt(TKVRExprValidater& Validater, TKVRExprToken* Owner, int32_t Index) {
  Validater.ValidateExpr(Owner->ArgumentTokens(Index));
  Validater.CheckDataTypes(Owner->ArgumentTokens(Index), BooleanSets());
  Owner->SetArgument(Index, RemoveNot(Owner->ReleaseArgument(Index), false));
}

}  // namespace

bool TKVRExprValidater::IsRowValue(const TKVRExprToken* Token) {
  if (Token == nullptr) return false;
  if (Token->TokenType() == ttROWVALUE) return true;
  if (Token->TokenType() != ttQUERY) return false;
  const TKVRExprToken* Select = ArgumentOrNull(Token, 2);
  int32_t Visible = 0;
  for (int32_t I = 0; Select != nullptr && I < Select->NumArguments(); ++I)
    if (Select->ArgumentTokens(I) != nullptr && !Select->ArgumentTokens(I)->Hidden()) ++Visible;
  return Visible > 1;
}

void TKVRExprValidater::ValidateQuery(TKVRExprToken* Query, bool IncludeTemporary) {
  const bool RightSide = ArgumentOrNull(Query, 1) != nullptr && Query->ArgumentTokens(1)->TokenOperator() != toNONE;
  const TKVRExprToken* Upper = Query->UpperToken();
  if (Query->TokenOperator() == toNONE && !RightSide && Upper != nullptr &&
      !(Upper->TokenType() == ttTABLEREF && Upper->TokenOperator() == toDERIVED))
    Query->SetTokenOperator(toUNCORRELATED);

  TKVRExprToken* StatementQuery = OwnerStatementQuery(Query);
  TKVRExprToken* Params = ArgumentOrNull(StatementQuery != nullptr ? StatementQuery : Query, 0);
  if (Params != nullptr && Params->Position() < 0) Params->SetPosition(0);
  const int32_t P0 = Params != nullptr ? Params->Position() : 0;

  if (TKVRExprToken* From = ArgumentOrNull(Query, 6)) {
    ValidateSources(Query, IncludeTemporary);
    const bool SavedTransform = FTransformBooleans;
    FTransformBooleans = true;
    for (int32_t S = 0; S < From->NumArguments(); ++S) {
      TKVRExprToken* Joins = ArgumentOrNull(From->ArgumentTokens(S), 2);
      for (int32_t J = 0; Joins != nullptr && J < Joins->NumArguments(); ++J) {
        TKVRExprToken* Join = Joins->ArgumentTokens(J);
        Join->SetPosition(J);
        if (Join->TokenOperator() != toCROSSJOIN && Join->NumArguments() > 0 && Join->ArgumentTokens(0) != nullptr)
          ValidateConditionAt(*this, Join, 0);
      }
    }
    FTransformBooleans = SavedTransform;
    for (int32_t S = 0; S < From->NumArguments(); ++S) {
      TKVRExprToken* Source = From->ArgumentTokens(S);
      CheckDuplicateSource(Query, Source);
      if (!Source->CorrelationName().empty() && !IsValidIdentifier(Source->CorrelationName()))
        InvalidExpressionError(Source, u"invalid correlation name");
    }
  }

  const int32_t P1 = Params != nullptr ? Params->Position() : 0;
  if (Params != nullptr) Params->SetPosition(P0);

  if (TKVRExprToken* Select = ArgumentOrNull(Query, 2)) {
    if (Select->NumArguments() == 0) ExpectedError(Select, u"column expression");
    int32_t Index = 0;
    while (Index < Select->NumArguments()) {
      TKVRExprToken* Column = Select->ArgumentTokens(Index);
      Column->SetPosition(Index);
      TKVRExprToken* Expression = ArgumentOrNull(Column, 0);
      ValidateExpr(Expression);
      if (Expression != nullptr && Expression->TokenType() == ttCOLUMNREF && Expression->Name() == u"*") {
        if (ArgumentOrNull(Query, 6) == nullptr)
          InvalidExpressionError(Expression, u"FROM clause required for any column references");
        const int32_t Before = Index;
        FExpr->ExpandSelectAll(Query, Expression->SourceToken(), Column, Index);
        if (Index == Before) ++Index;
        continue;
      }
      if (Expression != nullptr && (Expression->DataType() == dtCharacter || Expression->DataType() == dtByte)) {
        if (Expression->Length() == 0) {
          Expression->SetLength(60);
        } else if (Expression->Length() > 1024) {
          const int32_t SubType = Expression->DataType() == dtCharacter ? subCLOB : subBLOB;
          Expression->SetDataType(dtLargeObject);
          Expression->SetSubType(SubType);
        }
      }
      if (Expression != nullptr) Column->AssignType(*Expression);
      ++Index;
    }
    for (int32_t I = 0; I < Select->NumArguments(); ++I) SetSelectColumnType(Query, Select->ArgumentTokens(I));
    CheckColumnRefsAndAggregates(Query);
    if (Select->NumArguments() == 1) Query->AssignType(*Select->ArgumentTokens(0));
  }

  if (Params != nullptr) Params->SetPosition(Params->Position() + P1 - P0);

  if (TKVRExprToken* Where = ArgumentOrNull(Query, 7)) {
    const bool SavedTransform = FTransformBooleans;
    FTransformBooleans = true;
    for (int32_t I = 0; I < Where->NumArguments(); ++I) ValidateConditionAt(*this, Where, I);
    FTransformBooleans = SavedTransform;
  }
}

}  // namespace kvr
