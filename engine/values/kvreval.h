// The expression evaluator: computes compiled token trees token by token. Each token carries one value
// object, made at the token's first evaluation and reused by every later one, into which evaluating
// the token writes its result; the root token's value is the expression's value. The base class
// computes everything that needs only values (operators, built-in functions, CAST and IN); whatever
// needs a session, database, cursor or statement is a virtual hook that a derived evaluator supplies.
// An evaluator and the trees it evaluates are used by one thread at a time; the dispatch tables are
// read-only after construction.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrcommon.h"
#include "engine/values/kvrcast.h"
#include "engine/values/kvrcontained.h"
#include "engine/values/kvrexpr.h"
#include "engine/values/kvroperators.h"
#include "engine/values/kvrtoken.h"

namespace kvr {

class TKVRExprEvaluator : public TKVRBaseObject {
 public:
  // Fills the dispatch tables; every value the evaluator creates gets CharacterSetToUse.
  explicit TKVRExprEvaluator(int32_t CharacterSetToUse);
  TKVRExprEvaluator(const TKVRExprEvaluator&) = delete;
  TKVRExprEvaluator& operator=(const TKVRExprEvaluator&) = delete;

  int32_t CharacterSet() const { return FCharacterSet; }

  // Prepares a freshly compiled tree once before its first evaluation (InitializeTokenTree); nothing
  // for nullptr.
  void Initialize(TKVRExprToken* Token);
  // Frees every value of the tree (ResetTokenTree), so that the next evaluation builds them afresh
  // (aggregate totals, running sums, IN lists); nothing for nullptr.
  void Reset(TKVRExprToken* Token);
  // Evaluates Token: its value is attached when missing (AllocateTokenValue is called only then), then
  // computed from its operands. Values are NULL or hold the result converted into the token's declared
  // type. Errors of the values (1011), of the hooks and the floating-point error pass through; a token
  // whose operator has no handler raises Exception. Operands that cannot change the result (the right
  // side of a decided AND or OR, the arguments a conditional function does not return, ...) are not
  // evaluated at all.
  void EvaluateToken(TKVRExprToken& Token);

  // ---- Virtual operations. A hook is given the token being evaluated and writes its value; the
  // base hooks do nothing unless said otherwise. ----

  // A new value for Token: a cast value for a CAST with a length, an IN value for an IN over
  // constants and parameters only, a contained value otherwise; not raising truncation errors.
  virtual std::unique_ptr<TKVRValue> CreateTokenValue(TKVRExprToken& Token);
  // When Token has no value: creates one, types it as the token is declared and, for a constant that
  // is not the NULL constant, stores the constant's text converted into that type; any other new value
  // is NULL. A constant whose text does not convert raises and stays without a value, so it raises
  // again at its next evaluation.
  virtual void AllocateTokenValue(TKVRExprToken& Token);
  // Evaluates every element of a row value; the row value is NULL when every element is.
  virtual void EvaluateRowValue(TKVRExprToken& Token);
  virtual void EvaluateQuery(TKVRExprToken& Token);
  virtual void EvaluateTableReference(TKVRExprToken& Token);
  virtual void EvaluateUserFunction(TKVRExprToken& Token);
  virtual void EvaluateCount(TKVRExprToken& Token);
  virtual void EvaluateList(TKVRExprToken& Token);
  virtual void EvaluateMax(TKVRExprToken& Token);
  virtual void EvaluateMin(TKVRExprToken& Token);
  virtual void EvaluateSum(TKVRExprToken& Token);
  virtual void EvaluateSumSquare(TKVRExprToken& Token);
  // Sets InToken's value TRUE or FALSE (never NULL): whether ValueToken's value is among the rows of
  // the already evaluated subquery QueryToken, comparing PartialLength characters (0: all).
  virtual void EvaluateInQuery(TKVRExprToken& ValueToken, int32_t PartialLength, TKVRExprToken& QueryToken,
                               TKVRExprToken& InToken);
  // Sets ExistsToken's value TRUE when the evaluated subquery has a row, else FALSE.
  virtual void EvaluateExists(TKVRExprToken& QueryToken, TKVRExprToken& ExistsToken);
  // Set ContainsToken's value TRUE or FALSE: whether the text of ColumnToken contains all (any) of
  // the words of SearchToken.
  virtual void EvaluateContains(TKVRExprToken& ColumnToken, TKVRExprToken& SearchToken,
                                TKVRExprToken& ContainsToken);
  virtual void EvaluateContainsAny(TKVRExprToken& ColumnToken, TKVRExprToken& SearchToken,
                                   TKVRExprToken& ContainsToken);
  virtual void EvaluateErrorFunction(TKVRExprToken& Token);
  // Base: FALSE.
  virtual void EvaluateAborted(TKVRExprToken& Token);
  virtual void EvaluateCursorFunction(TKVRExprToken& Token);
  virtual void EvaluateStatementFunction(TKVRExprToken& Token);
  virtual void EvaluateCardinality(TKVRExprToken& Token);
  virtual void EvaluateCurrentComputer(TKVRExprToken& Token);
  virtual void EvaluateCurrentDatabase(TKVRExprToken& Token);
  virtual void EvaluateCurrentSessionID(TKVRExprToken& Token);
  virtual void EvaluateCurrentUser(TKVRExprToken& Token);
  virtual void EvaluateCurrentVersion(TKVRExprToken& Token);
  virtual void EvaluateInTransaction(TKVRExprToken& Token);
  virtual void EvaluateLastIdentity(TKVRExprToken& Token);
  virtual void EvaluateLoadingUpdates(TKVRExprToken& Token);
  virtual void EvaluateOperation(TKVRExprToken& Token);
  // Base: EvaluateStatementFunction(Token).
  virtual void EvaluateStmtResult(TKVRExprToken& Token);
  // Prepares one token when its tree is initialised.
  virtual void InitializeToken(TKVRExprToken& Token);
  // Depth first, operands before the token: left, right, every present argument, then
  // InitializeToken (ResetToken) of the token itself.
  virtual void InitializeTokenTree(TKVRExprToken& Token);
  virtual void ResetTokenTree(TKVRExprToken& Token);
  // Frees the token's value; the token has none afterwards.
  virtual void ResetToken(TKVRExprToken& Token);
  // EvaluateToken(Token); nothing for nullptr.
  virtual void Evaluate(TKVRExprToken* Token);

 private:
  using THandler = void (TKVRExprEvaluator::*)(TKVRExprToken&);
  // The three tables, indexed by the operator code less the table's first code.
  static constexpr int32_t OperatorsCount = toSUBINTERVAL - toADD + 1;
  static constexpr int32_t ExtOperatorsCount = toNOTLIKE - toBETWEEN + 1;
  static constexpr int32_t FunctionsCount = toUPPER - toABORTED + 1;

  void FillTables();
  [[noreturn]] void RaiseNoHandler(TKVRExprToken& Token);
  // Evaluates Token and answers its value.
  TKVRValue& EvaluatedValue(TKVRExprToken& Token) {
    EvaluateToken(Token);
    return *Token.Value();
  }

  // ---- Operators ----
  void EvaluateAdd(TKVRExprToken& Token);
  void EvaluateSubtract(TKVRExprToken& Token);
  void EvaluateMultiply(TKVRExprToken& Token);
  void EvaluateDivide(TKVRExprToken& Token);
  void EvaluateMod(TKVRExprToken& Token);
  void EvaluateNegate(TKVRExprToken& Token);
  void EvaluateSubtractInterval(TKVRExprToken& Token);
  void EvaluateAnd(TKVRExprToken& Token);
  void EvaluateOr(TKVRExprToken& Token);
  void EvaluateLogicalChain(TKVRExprToken& Token, bool IsAnd);
  void EvaluateNot(TKVRExprToken& Token);
  void EvaluateComparison(TKVRExprToken& Token);
  void EvaluateBetween(TKVRExprToken& Token);
  void EvaluateLike(TKVRExprToken& Token);
  void EvaluateIsNull(TKVRExprToken& Token);
  void EvaluateContainsOperator(TKVRExprToken& Token);
  // Evaluates both operands of a binary token and runs Compute over them.
  void EvaluateArithmetic(TKVRExprToken& Token,
                          void (*Compute)(const TKVROperand&, const TKVROperand&, const TKVROperand&));

  // ---- Built-in functions ----
  void EvaluateCoalesce(TKVRExprToken& Token);
  void EvaluateIf(TKVRExprToken& Token);
  void EvaluateIfNull(TKVRExprToken& Token);
  void EvaluateNullIf(TKVRExprToken& Token);
  void EvaluateCase(TKVRExprToken& Token);
  void EvaluateAbs(TKVRExprToken& Token);
  void EvaluateSign(TKVRExprToken& Token);
  void EvaluateCeilingFloor(TKVRExprToken& Token);
  void EvaluateRoundTruncate(TKVRExprToken& Token);
  void EvaluatePower(TKVRExprToken& Token);
  void EvaluateAtan2(TKVRExprToken& Token);
  void EvaluateMath(TKVRExprToken& Token);
  void EvaluatePi(TKVRExprToken& Token);
  void EvaluateRand(TKVRExprToken& Token);
  void EvaluateConcat(TKVRExprToken& Token);
  void EvaluateLeftRight(TKVRExprToken& Token);
  void EvaluateSubstring(TKVRExprToken& Token);
  void EvaluatePosOccurs(TKVRExprToken& Token);
  void EvaluateReplace(TKVRExprToken& Token);
  void EvaluateRepeat(TKVRExprToken& Token);
  void EvaluateQuotedStr(TKVRExprToken& Token);
  void EvaluateTrim(TKVRExprToken& Token);
  void EvaluateLowerUpper(TKVRExprToken& Token);
  void EvaluateLength(TKVRExprToken& Token);
  void EvaluateCurrentDateTime(TKVRExprToken& Token);
  void EvaluateCurrentGUID(TKVRExprToken& Token);
  void EvaluateExtract(TKVRExprToken& Token);
  void EvaluateAvg(TKVRExprToken& Token);
  void EvaluateStdDev(TKVRExprToken& Token);
  void EvaluateRunSum(TKVRExprToken& Token);
  void EvaluateExistsFunction(TKVRExprToken& Token);

  // ---- CAST and IN ----
  void EvaluateCast(TKVRExprToken& Token);
  void EvaluateIn(TKVRExprToken& Token);
  void EvaluateNotIn(TKVRExprToken& Token);

  int32_t FCharacterSet;
  // Scratch texts of the handlers, so that a text operator reuses its storage from row to row. A
  // handler fills them only after it has evaluated its operands.
  std::u16string FText1;
  std::u16string FText2;
  // The parsed formats of the formatted CASTs, and the scratch texts their clauses are read into.
  TKVRCastFormatsCache FCastFormats;
  std::array<std::u16string, 4> FCastTexts;
  // The nodes of the arithmetic chains being evaluated, innermost last; kept to reuse its storage.
  std::vector<TKVRExprToken*> FChain;
  // The nodes of the AND or OR chains being evaluated, innermost last, each with its left operand's
  // value once known; kept to reuse its storage.
  struct TLogicalStep {
    TKVRExprToken* Node;
    TKVRValue* Left;
  };
  std::vector<TLogicalStep> FLogicalSteps;
  std::array<THandler, OperatorsCount> FOperatorsTable{};
  std::array<THandler, ExtOperatorsCount> FExtOperatorsTable{};
  std::array<THandler, FunctionsCount> FFunctionsTable{};
};

}  // namespace kvr
