// TKVRExprValidater: the second phase of compiling SQL. It walks a parsed token tree once, binds every
// name through the hooks of the compiled expression being validated (it never reads a catalog itself),
// types every expression node, checks operands, creates the dynamic parameters the text uses and
// rewrites parts of the tree in place. The first error ends the validation through the expression's
// ExprError (engine error 700). One class, its methods spread over sources by topic: the frame
// (kvrvalidater.cpp), names and scopes (kvrvalidnames.cpp), expression typing (kvrvalidtypes.cpp),
// assignments and declared types (kvrvalidassign.cpp), queries (kvrvalidquery.cpp) and statement
// entries (kvrvalidstmt.cpp). A validater serves one validation at a time and takes no lock.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "engine/base/kvrcommon.h"
#include "engine/values/kvrexpr.h"
#include "engine/values/kvrtoken.h"
#include "platform/rtl/rtlset.h"

namespace kvr {

class TKVRCompiledExpr;

// A set of data-type codes or of subtype codes (0 to 255).
using TKVRTypeCodeSet = TSet<uint8_t, 256>;

// The pair every type check names: a token matches when its data type is in DataTypes and its
// subtype in SubTypes.
struct TKVRDataTypeSets {
  TKVRTypeCodeSet DataTypes;
  TKVRTypeCodeSet SubTypes;
  bool Matches(int32_t DataType, int32_t SubType) const;
};

// Builds a set from codes: MakeTypeCodes({dtDate, dtTimeStamp}).
TKVRTypeCodeSet MakeTypeCodes(std::initializer_list<int32_t> Codes);

// The first placeholder of the expected-data-types message: the names of the types the sets admit in
// their fixed order, joined with ", " (" or " between two, "or " before the last of more), followed by
// " expression".
std::u16string GetDataTypesText(const TKVRDataTypeSets& Sets);
// The same for a list of token kinds ("column name", "variable name" ...); a kind named twice is named
// twice, a kind without a name contributes nothing.
std::u16string GetTokenTypesText(std::initializer_list<TKVRTokenType> TokenTypes);

// Argument places of a query token, and of each FROM source.
namespace qarg {
inline constexpr int32_t Params = 0, SetOperation = 1, SelectList = 2, Into = 5, From = 6, Where = 7, GroupBy = 8,
                         Having = 9, NextQuery = 10, OrderBy = 11, FirstHint = 12;
inline constexpr int32_t SourceConditions = 1, SourceJoins = 2;
}  // namespace qarg

class TKVRExprValidater : public TKVRBaseObject {
 public:
  // A handler of a function, statement or procedural operator, given the token to validate.
  using TKVRValidateMethod = void (TKVRExprValidater::*)(TKVRExprToken*);

  // Creates the validater and fills its three handler tables.
  TKVRExprValidater();
  TKVRExprValidater(const TKVRExprValidater&) = delete;
  TKVRExprValidater& operator=(const TKVRExprValidater&) = delete;

  // ---- The cycle ----
  // Makes ExprToValidate current (remembering the current one), the parameter operator toINPUT, the
  // parameter number 1 and the Boolean transform off. The required type is left alone.
  void Initialize(TKVRCompiledExpr* ExprToValidate);
  // Validates the current expression's tree; raises on the first error. The expression current before
  // Initialize is current again afterwards, also after an error.
  void Validate();
  // Releases what validating the current tree opened (catalogs of other databases); the expression
  // current before Initialize is current again afterwards.
  void Unlock();

  TKVRCompiledExpr* Expr() const { return FExpr; }
  void SetExpr(TKVRCompiledExpr* Value) { FExpr = Value; }
  // Type the whole expression must be assignable to (0: none) and its subtype.
  int32_t RequiredDataType() const { return FRequiredDataType; }
  void SetRequiredDataType(int32_t Value) { FRequiredDataType = Value; }
  int32_t RequiredSubType() const { return FRequiredSubType; }
  void SetRequiredSubType(int32_t Value) { FRequiredSubType = Value; }
  // While true, Boolean and integer column references and scalar subqueries standing alone as
  // conditions become comparisons with TRUE.
  bool TransformBooleans() const { return FTransformBooleans; }
  void SetTransformBooleans(bool Value) { FTransformBooleans = Value; }
  // Operator given to each dynamic parameter created (toINPUT, toOUTPUT for an INTO list).
  TKVRTokenOperator ParamOperator() const { return FParamOperator; }
  void SetParamOperator(TKVRTokenOperator Value) { FParamOperator = Value; }
  // Number in the name of the next dynamic parameter created.
  int32_t ParamNum() const { return FParamNum; }
  void SetParamNum(int32_t Value) { FParamNum = Value; }

  // ---- Frame ----
  // Validates one expression tree by the kind of its root.
  void ValidateExpr(TKVRExprToken* Token);
  // Nothing when the token's type and subtype are in the sets; else the expected-data-types error.
  void CheckDataTypes(TKVRExprToken* Token, const TKVRDataTypeSets& Sets);
  // Nothing when the token's kind is listed; else the expected-token-types error.
  void CheckTokenType(TKVRExprToken* Token, std::initializer_list<TKVRTokenType> TokenTypes);
  void CheckArgumentTokenTypes(TKVRExprToken* Token, std::initializer_list<TKVRTokenType> TokenTypes);
  // The compiled expression's answer for the column reference.
  virtual bool CheckTextIndex(TKVRExprToken* Token);

  // Error raisers: each reports at the first token in the text of Token and never returns.
  [[noreturn]] void ExpectedDataTypesError(TKVRExprToken* Token, const TKVRDataTypeSets& Sets);
  [[noreturn]] void ExpectedError(TKVRExprToken* Token, std::u16string_view Text);
  [[noreturn]] void ExpectedTokenTypesError(TKVRExprToken* Token, std::initializer_list<TKVRTokenType> TokenTypes);
  [[noreturn]] void InvalidExpressionError(TKVRExprToken* Token, std::u16string_view Reason);
  // The SQL text of a token as the compiled expression builds it.
  std::u16string TokenText(TKVRExprToken* Token);

  // ---- Names and scopes ----
  // Binds a name of Kind through the ResolveSymbol hook; an unqualified column with no default table
  // is refused first.
  void BindSymbol(TKVRExprToken* Token, TKVRTokenType Kind, bool IncludeTemporary);
  // The FROM source of a column reference, searched outwards through the enclosing queries.
  void ResolveColumnSource(TKVRExprToken* Token);
  // Bind to a variable of the enclosing blocks, to a parameter of the enclosing routine; false when
  // not found (or the named error with RaiseIfMissing).
  bool ResolveVariable(TKVRExprToken* Token, bool RaiseIfMissing);
  bool ResolveParam(TKVRExprToken* Token, bool RaiseIfMissing);
  // Creates the statement's next dynamic parameter and binds the marker to it.
  void ResolveDynamicParam(TKVRExprToken* Token);
  void ResolveCursor(TKVRExprToken* Token);
  void ResolveStatement(TKVRExprToken* Token);
  // The target of an ITERATE, LEAVE or RETRY, as its source token.
  void ResolveLabel(TKVRExprToken* Token);
  // Binds the collation name of every COLLATE clause among the token's arguments.
  void ResolveCollations(TKVRExprToken* Token);
  // Refuses a source whose effective name equals that of an earlier source of the FROM clause.
  void CheckDuplicateSource(TKVRExprToken* Query, TKVRExprToken* Source);
  // Binds, opens and announces each FROM source of the query (a derived table's query first).
  void ValidateSources(TKVRExprToken* Query, bool IncludeTemporary);
  // The release walk of an expression and of a query.
  void UnlockExpr(TKVRExprToken* Token);
  void UnlockQuery(TKVRExprToken* Query);

  // ---- Queries ----
  void ValidateQuery(TKVRExprToken* Query, bool IncludeTemporary);
  // Names a select column (its alias, or one made from its expression, made unique in the list) and
  // gives it its expression's type and place.
  void SetSelectColumnName(TKVRExprToken* Query, TKVRExprToken* Column);
  void SetSelectColumnType(TKVRExprToken* Query, TKVRExprToken* Column);
  // Refuses column references in a select list without FROM, and plain columns beside aggregated ones
  // without GROUP BY.
  void CheckColumnRefsAndAggregates(TKVRExprToken* Query);
  // Makes Expr stand for a select column of Query: with ByName an unqualified column reference naming a
  // column, else the first column whose expression is the same (SameExpression); without one, Expr
  // moves into a new hidden column. Unless the column was found with CheckOnly, Expr's place then holds
  // a reference to the column, refused for a BLOB unless AllowBLOB. Expr is validated first unless
  // Validated says it already was. Answers the node standing in Expr's place.
  TKVRExprToken* MapToSelectColumn(TKVRExprToken* Query, TKVRExprToken* Expr, bool ByName, bool AllowBLOB,
                                   bool CheckOnly, bool Validated = false);
  // Structural equality of two validated expressions; queries are never equal.
  static bool SameExpression(const TKVRExprToken* A, const TKVRExprToken* B);
  // Maps the aggregates of Expr (and, OutsideAggregate, its column references outside aggregates; with
  // MapQueries, its subqueries) onto select columns of Query. An aggregate that is a select column's
  // whole expression stays and gets its auxiliary aggregates (AVG: SUM and COUNT; RUNSUM: SUM; STDDEV:
  // SUM, SUMSQUARE and COUNT) as further arguments, each a reference to a select column.
  void PrepareAggregates(TKVRExprToken* Query, TKVRExprToken* Expr, bool OutsideAggregate, bool MapQueries,
                         bool Validated = false);
  // The type an aggregate gives from its validated argument (no argument class check).
  static void SetAggregateType(TKVRExprToken* Token);

  // ---- Condition placement and join order ----
  // Hangs each join of Source (last to first, cross joins excepted) under the latest source before its
  // target that its condition uses.
  void MoveJoins(TKVRExprToken* Query, TKVRExprToken* Source);
  // Right outer joins become left outer joins under their targets, a source targeted by two joins gets
  // one owner, and the sources are numbered; refuses joins that cannot be put in order.
  void OrderJoins(TKVRExprToken* Query);
  // Moves WHERE conditions and inner join conditions that concern one source into that source's
  // condition list (or into WHERE for a source under an outer join).
  void PushDownWhereConditions(TKVRExprToken* Query);
  void PushDownJoinConditions(TKVRExprToken* Query);
  // Folds each source's condition list and WHERE into one AND tree.
  void CombineConditions(TKVRExprToken* Query);
  // An AND or OR with a join condition on a side, a comparison of columns of two sources of one query,
  // or NOT of one of these.
  static bool IsJoinCondition(const TKVRExprToken* Cond);

  // ---- Expression typing ----
  void CheckBinaryOperands(TKVRTokenOperator Operator, int32_t DataType, int32_t SubType, TKVRExprToken* Left,
                           TKVRExprToken* Right);
  static int32_t GetBinaryResultType(TKVRTokenOperator Operator, int32_t LeftType, int32_t LeftSubType,
                                     int32_t RightType, int32_t RightSubType);
  static int32_t GetBinaryResultSubType(TKVRTokenOperator Operator, int32_t LeftType, int32_t LeftSubType,
                                        int32_t RightType, int32_t RightSubType);
  static int32_t GetBinaryResultCollation(TKVRTokenOperator Operator, int32_t LeftType, int32_t LeftSubType,
                                          int32_t LeftCollation);
  // One of two operands a dynamic parameter: it takes the other's type; both: refused.
  void InferDynamicParams(TKVRExprToken* Left, TKVRExprToken* Right);
  void CheckUnaryOperand(TKVRTokenOperator Operator, TKVRExprToken* Operand);
  // A Boolean or integer standing alone as a condition becomes a comparison with TRUE, in place.
  void TransformBoolean(TKVRExprToken* Token);
  // A dynamic parameter marker takes Model's type, and so does the parameter it is bound to.
  void InferDynamicParam(TKVRExprToken* Param, const TKVRExprToken& Model);
  void CheckCharacterExpr(TKVRExprToken* Token);
  void CheckTextOrBLOBExpr(TKVRExprToken* Token);
  void CheckConditionExpr(TKVRExprToken* Token);
  void CheckNumericExpr(TKVRExprToken* Token);
  void CheckNumericOrIntervalExpr(TKVRExprToken* Token);
  void CheckArithmeticExpr(TKVRExprToken* Token);
  void CheckIntegerExpr(TKVRExprToken* Token);
  void CheckDateExpr(TKVRExprToken* Token);
  void CheckTimeExpr(TKVRExprToken* Token);
  void CheckNoRowValue(TKVRExprToken* Token);
  void CheckNoArrayRef(TKVRExprToken* Token);
  void CheckNoBLOB(TKVRExprToken* Token);

  // ---- Row values (shared with the query walk) ----
  static bool IsRowValue(const TKVRExprToken* Token);
  // Compares two operands of which at least one is a row value: both must be row values of the same
  // number of members, each pair checked as operands of Operator.
  void CheckRowValueComparison(TKVRTokenOperator Operator, TKVRExprToken* Left, TKVRExprToken* Right);

  // ---- Assignments, result expressions and declared types ----
  static TKVRDataTypeSets GetAssignableDataTypes(const TKVRExprToken* Value, int32_t TargetType,
                                                 int32_t TargetSubType);
  void CheckAssignment(TKVRExprToken* Value, TKVRExprToken* Target);
  void CheckAssignmentTarget(TKVRExprToken* Target, TKVRExprToken* Value);
  void SetResultExprsType(int32_t First, TKVRExprToken* Token);
  static void WidenResultType(TKVRExprToken* Token, const TKVRExprToken* Other);
  void CheckCast(TKVRExprToken* Value, TKVRExprToken* Target);
  void ValidateDataType(TKVRExprToken* DataType);
  void ValidateParamTypes(TKVRExprToken* Token);
  // Argument Index of the token's argument 0; nullptr when out of range.
  static TKVRExprToken* GetRoutineArgument(TKVRExprToken* Token, int32_t Index);

  // ---- Statements, routines and blocks ----
  void ValidateStatement(TKVRExprToken* Statement);
  void ValidateRoutine(TKVRExprToken* Routine);
  void ValidateBlock(TKVRExprToken* Block);
  void ValidateDeclarations(TKVRExprToken* Declarations);
  // One procedural statement through its FControlsTable handler.
  void ValidateControl(TKVRExprToken* Statement);
  void UnlockStatement(TKVRExprToken* Statement);
  void UnlockRoutine(TKVRExprToken* Routine);
  void UnlockBlock(TKVRExprToken* Block);
  void UnlockControl(TKVRExprToken* Statement);

  // ---- Handler tables ----
  TKVRValidateMethod FunctionHandler(TKVRTokenOperator Operator) const;
  TKVRValidateMethod StatementHandler(TKVRTokenOperator Operator) const;
  TKVRValidateMethod ControlHandler(TKVRTokenOperator Operator) const;

 private:
  static constexpr int32_t FunctionCount = toLastFunction - toFirstFunction + 1;
  static constexpr int32_t StatementCount = toLastStatement - toFirstStatement + 1;
  static constexpr int32_t ControlCount = toLastControl - toFirstControl + 1;

  // Each fills its entries of one table; kept apart by topic so each source fills its own.
  void FillFunctionsTable();
  // Typing routine of the built-in functions (kvrvalidfunc.cpp).
  void ValidateBuiltinFunction(TKVRExprToken* Token);
  void FillStatementsTable();
  void FillNameControls();
  void FillAssignmentControls();

  // Kinds of ValidateExpr, by topic.
  void ValidateColumnRef(TKVRExprToken* Token);
  void ValidateVariableRef(TKVRExprToken* Token);
  void ValidateFunctionRef(TKVRExprToken* Token);
  void ValidateBinary(TKVRExprToken* Token);
  void ValidateUnary(TKVRExprToken* Token);
  void ValidateExtBinary(TKVRExprToken* Token);
  void ValidateLike(TKVRExprToken* Token);
  void ValidateTextSearch(TKVRExprToken* Token);
  void ValidateInOrBetween(TKVRExprToken* Token);
  void ValidateConst(TKVRExprToken* Token);
  void ValidateRowValue(TKVRExprToken* Token);
  void ValidateCastRef(TKVRExprToken* Token);

  // Binary operand checks by operator group; each checks the left operand, then the right.
  void CheckLogicalOperands(TKVRExprToken* Left, TKVRExprToken* Right);
  void CheckComparisonOperands(TKVRTokenOperator Operator, TKVRExprToken* Left, TKVRExprToken* Right);
  void CheckAddOperands(TKVRExprToken* Left, TKVRExprToken* Right);
  void CheckSubOperands(TKVRExprToken* Left, TKVRExprToken* Right);
  void CheckMulDivOperands(TKVRTokenOperator Operator, TKVRExprToken* Left, TKVRExprToken* Right);
  void CheckModOperands(TKVRExprToken* Left, TKVRExprToken* Right);
  void CheckSubIntervalOperands(int32_t DataType, int32_t SubType, TKVRExprToken* Left, TKVRExprToken* Right);
  // The right operand of a text comparison or concatenation (ordering rules for a binary BLOB).
  void CheckTextRightOperand(TKVRExprToken* Left, TKVRExprToken* Right, bool Ordering);
  void CheckRowValueAssignment(TKVRExprToken* Value, TKVRExprToken* Target, bool& Done);

  // Procedural handlers.
  void ValidateLabelControl(TKVRExprToken* Statement);
  void ValidateUseDb(TKVRExprToken* Statement);
  void ValidateCaseOrIf(TKVRExprToken* Statement);
  void ValidateLogEvent(TKVRExprToken* Statement);
  void ValidateLoop(TKVRExprToken* Statement);
  void ValidateRaise(TKVRExprToken* Statement);
  void ValidateRepeat(TKVRExprToken* Statement);
  void ValidateReturn(TKVRExprToken* Statement);
  void ValidateSet(TKVRExprToken* Statement);
  void ValidateSetCache(TKVRExprToken* Statement);
  void ValidateSetMessage(TKVRExprToken* Statement);
  void ValidateSetProgress(TKVRExprToken* Statement);
  void ValidateStartTrans(TKVRExprToken* Statement);
  void ValidateWhile(TKVRExprToken* Statement);
  void IgnoreStatement(TKVRExprToken* Statement);

  // Query-walk steps (kvrvalidquery.cpp).
  void ValidateSelectList(TKVRExprToken* Query);
  void ValidateInto(TKVRExprToken* Query);
  void ValidateGroupBy(TKVRExprToken* Query);
  void ValidateHaving(TKVRExprToken* Query);
  void ValidateSetOperation(TKVRExprToken* Query);
  void CheckSetOperationOrderBy(TKVRExprToken* Query);
  void AddInSubqueryOrderBy(TKVRExprToken* Query);
  void ValidateOrderBy(TKVRExprToken* Query);
  void ValidateHints(TKVRExprToken* Query);
  // Select-column mapping (kvrvalidgroup.cpp).
  TKVRExprToken* AddHiddenSelectColumn(TKVRExprToken* Query, std::unique_ptr<TKVRExprToken> Expr);
  void ReplaceBySelectColumnRef(TKVRExprToken* Token, TKVRExprToken* Column, bool AllowBLOB);

  TKVRCompiledExpr* FLastExpr = nullptr;
  TKVRCompiledExpr* FExpr = nullptr;
  std::array<TKVRValidateMethod, FunctionCount> FFunctionsTable{};
  std::array<TKVRValidateMethod, StatementCount> FStatementsTable{};
  std::array<TKVRValidateMethod, ControlCount> FControlsTable{};
  int32_t FRequiredDataType = 0;
  int32_t FRequiredSubType = 0;
  bool FTransformBooleans = false;
  TKVRTokenOperator FParamOperator = toINPUT;
  int32_t FParamNum = 1;
};

}  // namespace kvr
