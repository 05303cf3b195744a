/*
 * Ties a filter's expression to the cursor it filters and works out which of its conditions an
 * index can answer, and at what cost. Validation demands a Boolean result and resolves column
 * names against the cursor's own columns, with the virtual table as the default table.
 * OptimizeCondition then handles one condition: it looks for an index on the condition's column
 * and notes the outcome on the token through MarkCondition. With cost optimization on, it also
 * evaluates the operands, asks an index navigator for a row count, and lets SetCount store the
 * count and its cost.
 */
#include "engine/local/cursor/kvrfilterexpr.h"

#include <string>

#include "engine/base/kvrenv.h"
#include "engine/base/kvrwords.h"
#include "engine/catalog/kvrcatalog.h"
#include "engine/catalog/kvrindex.h"
#include "engine/catalog/kvrtable.h"
#include "engine/local/cursor/kvrfilternav.h"
#include "engine/local/cursor/kvrlocalcursor.h"
#include "engine/local/cursor/kvrlocalfilter.h"
#include "engine/local/eval/kvrevalcontext.h"
#include "engine/local/eval/kvrlocaleval.h"
#include "engine/local/eval/kvrsessionservices.h"
#include "engine/sql/kvrtreeops.h"
#include "engine/sql/kvrvalidater.h"
#include "engine/storage/kvrindexfile.h"
#include "engine/storage/kvrvirtualtablemgr.h"
#include "engine/values/kvrcolumns.h"
#include "engine/values/kvrvalue.h"

namespace kvr {

namespace {

// Gives nullptr for an index past the last argument, so callers can test for an absent operand,
// such as a LIKE without a pattern. A negative Index is not caught.
TKVRExprToken* ArgumentOf(TKVRExprToken& Token, int32_t Index) {
  return Index < Token.NumArguments() ? Token.ArgumentTokens(Index) : nullptr;
}

bool IsCorrelatedSubQuery(const TKVRExprToken* Token) {
  return Token != nullptr && Token->TokenType() == ttQUERY && Token->TokenOperator() == toCORRELATED;
}

// A missing value and NULL both count as not true, so an unknown condition is treated like a false
// one.
bool IsTrue(TKVRValue* Value) { return Value != nullptr && !Value->Null() && Value->AsBoolean(); }

TKVRCatalog* CatalogOf(TKVRExprFilter& Filter) {
  TKVREvaluatorDatabase* Database = Filter.Context().CurrentDatabaseManager();
  return Database != nullptr ? Database->EvaluatorCatalog() : nullptr;
}

}  // namespace

TKVRFilterExpr::TKVRFilterExpr(TKVRExprFilter& OwnerFilter)
    : TKVRCatalogExpr(CatalogOf(OwnerFilter)), FFilter(OwnerFilter) {
  SetCatalog(CatalogOf(OwnerFilter));
}

std::u16string TKVRFilterExpr::TypeName() const { return u"filter expression"; }

TKVRParseOptions TKVRFilterExpr::ParseOptions() const { return TKVRParseOptions{poAllowContains}; }

// The session's parser, validater and builder come first; a filter without a session falls back on
// those of the base class.
TKVRSQLCompiler TKVRFilterExpr::Compiler() const {
  if (TKVRSessionServices* Session = FFilter.Session())
    return {Session->Parser(), Session->Validater(), Session->Builder()};
  return TKVRCatalogExpr::Compiler();
}

TKVRConfigObject* TKVRFilterExpr::GetDefaultTable() const { return FFilter.TableManager().VirtualTable(); }

void TKVRFilterExpr::ValidateTokens() {
  RestoreCatalog();
  TKVRExprValidater* Validater = Compiler().Validater;
  // Without a validater the tokens stay as they are and no error is raised.
  if (Validater == nullptr) return;
  Validater->Initialize(this);
  Validater->SetRequiredDataType(dtBoolean);
  Validater->SetRequiredSubType(0);
  Validater->SetTransformBooleans(true);
  try {
    Validater->Validate();
  } catch (...) {
    // The validater can be the session's own, which outlives this call, so it is initialized again
    // and unlocked before the exception goes on to the caller.
    Validater->Initialize(this);
    Validater->Unlock();
    throw;
  }
}

std::u16string TKVRFilterExpr::GetDefaultTableName(const TKVRExprToken* Token) {
  (void)Token;
  return FFilter.TableManager().VirtualTable()->Name();
}

std::u16string TKVRFilterExpr::GetOptimizeTableName() { return FFilter.TableManager().VirtualTable()->Name(); }

void TKVRFilterExpr::ResolveSymbol(TKVRExprToken* Token, TKVRTokenType Kind, bool IncludeTemporary) {
  if (Kind != ttCOLUMNREF) {
    TKVRCatalogExpr::ResolveSymbol(Token, Kind, IncludeTemporary);
    return;
  }
  // Column references are looked up in the cursor, not in the catalog, so the position stored is
  // the one the column has there. The result is used unchecked: the lookup must not return nullptr
  // for an unknown name.
  TKVRColumn* Column = FFilter.Cursor().Columns().FindByName(Token->Name(), true);
  Token->SetPosition(Column->Position());
  Token->SetDataType(Column->DataType());
  Token->SetSubType(Column->SubType());
  Token->SetLength(Column->Length());
  Token->SetScale(Column->Scale());
  Token->SetCollation(Column->Collation());
}

int32_t TKVRFilterExpr::GetRowSize() { return FFilter.TableManager().RowSize(); }

int32_t TKVRFilterExpr::GetRowCount() { return FFilter.TableManager().RowCount(); }

// Clears only the compiled mark; the tokens are not touched here.
void TKVRFilterExpr::Invalidate() { SetCompiled(false); }

void TKVRFilterExpr::Optimize() {
  TKVRCompiledExpr::Optimize();
  // The filter takes over the root token's optimize type; without tokens it keeps the one it had.
  if (Tokens() != nullptr) FFilter.SetOptimizeType(Tokens()->OptimizeType());
}

// A negative IndexNumber means no index was found: the column's text becomes the hint name.
// Otherwise the token gets the table and index name joined by a dot, so index ByDate of table
// Orders gives Orders.ByDate.
void TKVRFilterExpr::MarkCondition(TKVRExprToken& Token, TKVRExprToken& Column, int32_t IndexNumber) {
  Token.SetOptimizeNumber(IndexNumber);
  if (IndexNumber < 0) {
    Token.SetOptimizeHintName(Build(&Column, false, false, false));
    return;
  }
  Token.SetOptimizeType(2);
  // Built in one piece: a chain of + grows the text once per part.
  const std::u16string TableName = GetOptimizeTableName();
  const std::u16string IndexName = FFilter.TableManager().Indexes().GetIndex(IndexNumber)->Name();
  std::u16string Name;
  Name.reserve(TableName.size() + 1 + IndexName.size());
  Name.append(TableName).append(1, u'.').append(IndexName);
  Token.SetOptimizeName(std::move(Name));
}

void TKVRFilterExpr::SetCount(TKVRExprToken& Token, int32_t Count, int32_t IndexNumber) {
  Token.SetOptimizeCount(Count);
  // Called for its effect alone, as the navigator returned is dropped. GetCostForCount is given no
  // index number, so this call has to stay ahead of it.
  FFilter.GetIndexNavigator(IndexNumber);
  Token.SetOptimizeCost(FFilter.TableManager().GetIndexManager()->GetCostForCount(Count));
}

void TKVRFilterExpr::OptimizeCondition(TKVRExprToken* Token) {
  TKVRLocalExprEvaluator& Evaluator = FFilter.Evaluator();
  TKVRContextFrame Frame(Evaluator, *FFilter.TableManager().Context());
  // Operands are evaluated below with no current row; the frame limits this context to the call.
  Frame.Current().SetCurrentRowValues(nullptr);
  const bool Costs = CostOptimization();
  if (!HasColumnRefs(Token)) {
    Evaluator.Evaluate(Token);
    TKVRExprToken* Upper = Token->UpperToken();
    // Under an AND, a constant that is false or NULL keeps the whole AND from being true. In 1 = 2
    // AND X > 5 the left side therefore gets count 0 and cost 0 and no index. Under an OR the
    // other side can still select rows, so nothing is marked.
    if (Upper != nullptr && Upper->TokenType() == ttBINARY && Upper->TokenOperator() == toAND &&
        !IsTrue(Token->Value())) {
      Token->SetOptimizeType(0);
      Token->SetOptimizeName(std::u16string());
      Token->SetOptimizeHintName(std::u16string());
      Token->SetOptimizeNumber(-1);
      if (Costs) {
        Token->SetOptimizeCount(0);
        Token->SetOptimizeCost(0);
      }
    }
    return;
  }
  const TKVRTokenOperator Operator = Token->TokenOperator();
  if (Token->TokenType() == ttBINARY) {
    TKVRExprToken* Left = Token->LeftToken();
    TKVRExprToken* Right = Token->RightToken();
    // The column must stand alone on the left: X = 5 goes on, X + 1 = 5 does not. A correlated
    // sub-query has no single value to count with, since it depends on the outer row.
    if (!IsComparisonOperator(Operator) || IsCorrelatedSubQuery(Right) || !IsColumnRefOnly(Left)) return;
    const int32_t Index = FFilter.GetIndexNumber(*Left);
    MarkCondition(*Token, *Left, Index);
    // The mark or hint is already set here, so it is kept even when no costs are wanted.
    if (Index < 0 || !Costs) return;
    Evaluator.Evaluate(Right);
    SetCount(*Token, FFilter.GetIndexNavigator(Index).CountOptimized(*Token), Index);
    return;
  }
  if (Token->TokenType() != ttEXTBINARY || Token->NumArguments() < 1) return;
  TKVRExprToken* Column = Token->ArgumentTokens(0);
  if (IsTextSearchOperator(Operator)) {
    const int32_t Index = FFilter.GetTextIndexNumber(*Column);
    MarkCondition(*Token, *Column, Index);
    if (Index < 0 || !Costs) return;
    TKVRExprToken* Search = ArgumentOf(*Token, 1);
    if (Search == nullptr) return;
    Evaluator.Evaluate(Search);
    TKVRFilterIndexNavigator& Navigator = FFilter.GetIndexNavigator(Index);
    std::unique_ptr<TKVRWordList> Words = FFilter.TableManager().Indexes().GetIndex(Index)->BuildWordList(
        Search->Value()->Null() ? std::u16string() : Search->Value()->AsString(), true);
    int32_t Count;
    // The token ID records how the words were counted: 1 for the key search, 0 for the unoptimized
    // count.
    if (WordsKeySearchable(Column->Collation(), *Words)) {
      Token->SetTokenID(1);
      Count = Navigator.CountOptimizedContains(*Token, *Words);
    } else {
      Token->SetTokenID(0);
      Count = Navigator.CountUnoptimized(*Token);
    }
    Token->SetPartialLength(0);
    // SetCount overwrites the cost, so it must run before the negated forms add to it. With 200
    // rows of 100 bytes they add 20,000; the product is taken in 64 bits because count times row
    // size can exceed 32.
    SetCount(*Token, Count, Index);
    // The negated forms are found by inverting, which visits the rows.
    if (Operator == toNOTCONTAINS || Operator == toNOTCONTAINSANY)
      Token->SetOptimizeCost(Token->OptimizeCost() + static_cast<int64_t>(Count) * GetRowSize());
    return;
  }
  if (!IsColumnRefOnly(Column)) return;
  switch (Operator) {
    case toBETWEEN:
    case toNOTBETWEEN:
    case toISNULL:
    case toISNOTNULL:
    case toLIKE:
    case toNOTLIKE:
      break;
    case toIN:
    case toNOTIN:
      // Only a list of values; a sub-query is not answered from an index.
      if (Token->NumArguments() >= 2 && Token->ArgumentTokens(1) != nullptr &&
          Token->ArgumentTokens(1)->TokenType() == ttQUERY)
        return;
      break;
    default:
      return;
  }
  const int32_t Index = FFilter.GetIndexNumber(*Column);
  MarkCondition(*Token, *Column, Index);
  if (Index < 0 || !Costs) return;
  TKVRFilterIndexNavigator& Navigator = FFilter.GetIndexNavigator(Index);
  // Argument 0 is the column itself, so evaluation starts at 1; for BETWEEN this covers both
  // bounds.
  for (int32_t I = 1; I < Token->NumArguments(); ++I)
    if (Token->ArgumentTokens(I) != nullptr) Evaluator.Evaluate(Token->ArgumentTokens(I));
  int32_t Count = 0;
  switch (Operator) {
    case toNOTIN:
      Count = Navigator.CountUnoptimized(*Token);
      break;
    case toLIKE:
    case toNOTLIKE: {
      Token->SetPartialLength(0);
      TKVRExprToken* Pattern = ArgumentOf(*Token, 1);
      std::u16string Scratch;
      const char16_t Escape = LikeEscapeChar(*Token, Scratch);
      // A NULL pattern selects nothing, which the key search answers at once.
      const bool KeySearch = Pattern == nullptr || Pattern->Value() == nullptr || Pattern->Value()->Null() ||
                             LikeKeySearchable(Column->Collation(), Pattern->Value()->AsString(), Escape);
      // As with text search, 1 stands for a key search and 0 for the unoptimized count. The
      // pattern must already have its value, which the loop above gave it.
      Token->SetTokenID(KeySearch ? 1 : 0);
      Count = KeySearch ? Navigator.CountOptimized(*Token) : Navigator.CountUnoptimized(*Token);
      Token->SetPartialLength(0);
      break;
    }
    default:
      Count = Navigator.CountOptimized(*Token);
      break;
  }
  SetCount(*Token, Count, Index);
}

}  // namespace kvr
