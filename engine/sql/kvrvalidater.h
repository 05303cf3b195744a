// TKVRExprValidater: the second phase of compiling SQL. It walks a parsed token tree once, binds every
// name through the hooks of the compiled expression being validated (it never reads a catalog itself),
// types every expression node, checks operands, creates the dynamic parameters the text uses and
// rewrites parts of the tree in place. The first error ends the validation through the expression's
// ExprError (engine error 700). One class, its methods spread over sources by topic: the frame
// (kvrvalidater.cpp), names and scopes (kvrvalidnames.cpp), expression typing (kvrvalidtypes.cpp),
// assignments and declared types (kvrvalidassign.cpp), queries (kvrvalidquery.cpp), statement entries
// and DML (kvrvalidstmt.cpp), definitions and administration (kvrvalidddl.cpp), routines, blocks and
// procedural statements (kvrvalidproc.cpp). A validater serves one validation at a time and takes no lock.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The query of INSERT, UPDATE and DELETE keeps its parts where a query keeps its own: the target in the
// FROM place (a clause holding one table reference) and the condition in the WHERE place.
namespace dmlarg {
inline constexpr int32_t Params = qarg::Params, Columns = 2, Values = 3, SourceQuery = 4, Target = qarg::From,
                         Where = qarg::Where;
}  // namespace dmlarg

// The six places of every routine token (function, procedure, script, job, trigger).
namespace rarg {
inline constexpr int32_t Params = 0, Rows = 1, Result = 2, ResultStatement = 3, Module = 4, Body = 5;
}  // namespace rarg

// A block: its DECLARE statements, its statements, its RETURN and its FINALLY or EXCEPTION list; and a
// DECLARE: the declared names, the data type, an array's size and the DEFAULT; a cursor name holds
// its WITH RETURN marker and its statement name.
namespace barg {
inline constexpr int32_t Declarations = 0, Statements = 1, Return = 2, Handler = 3;
inline constexpr int32_t DeclaredNames = 0, DeclaredType = 1, ArraySize = 2, Default = 3;
inline constexpr int32_t CursorReturn = 0, CursorStatement = 1;
}  // namespace barg

// CREATE TABLE and ALTER TABLE: the table, the AS clause, the FROM clause, the element or alteration
// list and the table options; a column definition; a constraint.
namespace tblarg {
inline constexpr int32_t Table = 0, As = 1, From = 2, Elements = 3, Description = 4, Version = 5,
                         FirstSizeOption = 8, LastSizeOption = 15, Attributes = 16;
inline constexpr int32_t ColumnType = 0, ColumnCompression = 1, ColumnValue = 2, ColumnNotNull = 3,
                         ColumnConstraints = 4, ColumnDescription = 5, ColumnPlace = 6, ColumnRestart = 7;
inline constexpr int32_t ConstraintError = 5, ConstraintDescription = 6;
}  // namespace tblarg

// Puts a validater setting back when the step that changed it ends, also by an error.
template <class T>
class TKVRSettingRestorer {
 public:
  TKVRSettingRestorer(T& Setting, T Value) : FSetting(Setting), FSaved(Setting) { Setting = Value; }
  TKVRSettingRestorer(const TKVRSettingRestorer&) = delete;
  TKVRSettingRestorer& operator=(const TKVRSettingRestorer&) = delete;
  ~TKVRSettingRestorer() { FSetting = FSaved; }

 private:
  T& FSetting;
  T FSaved;
};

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
  // The release walk of an expression, of a FROM source (its conditions, joins and derived query, then
  // its database) and of a query.
  void UnlockExpr(TKVRExprToken* Token);
  void UnlockSource(TKVRExprToken* Source);
  void UnlockQuery(TKVRExprToken* Query);

  // ---- Queries ----
  void ValidateQuery(TKVRExprToken* Query, bool IncludeTemporary);
  // The WHERE clause of the query (or of a DML statement's query), when present: each condition
  // validated as Boolean with NOT pushed inward, then the conditions about one source moved to it.
  void ValidateWhere(TKVRExprToken* Query);
  // The number of select columns that are not hidden.
  static int32_t VisibleCount(const TKVRExprToken* Select);
  // What one walk naming a select list's columns in order has given so far: per base name that was
  // found taken, the counter its last column took.
  struct TSelectListNames {
    std::vector<std::pair<std::u16string, int32_t>> Last;
  };
  // Names a select column (its alias, or one made from its expression, made unique among the columns
  // before it) and gives it its expression's type and place. Names, when given, is the walk that
  // named every column before this one and no other.
  void SetSelectColumnName(TKVRExprToken* Query, TKVRExprToken* Column, TSelectListNames* Names = nullptr);
  void SetSelectColumnType(TKVRExprToken* Query, TKVRExprToken* Column, TSelectListNames* Names = nullptr);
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
  // Argument Index of Token; nullptr for no token or an index past its arguments.
  static TKVRExprToken* ArgumentAt(const TKVRExprToken* Token, int32_t Index) {
    if (Token == nullptr || Index < 0 || Index >= Token->NumArguments()) return nullptr;
    return Token->ArgumentTokens(Index);
  }

  // ---- Statements, routines and blocks ----
  // A statement through its FStatementsTable handler; a statement without one passes unchecked.
  void ValidateStatement(TKVRExprToken* Statement);
  // Parameters and result typed (a parameter named twice refused), then the body unless EXTERNAL.
  void ValidateRoutine(TKVRExprToken* Routine);
  // Declarations, statements, RETURN (checked against a function's result) and the FINALLY or
  // EXCEPTION statements.
  void ValidateBlock(TKVRExprToken* Block);
  // Types of the declared names and their defaults, then the names: a variable named twice in one
  // block or after a routine parameter, a cursor, result cursor or statement named twice are refused.
  void ValidateDeclarations(TKVRExprToken* Declarations);
  // One procedural statement through its FControlsTable handler (a nested block as a block).
  void ValidateControl(TKVRExprToken* Statement);
  // Refuses parameter Index of the list when an earlier parameter has its name.
  void CheckDuplicateParam(TKVRExprToken* Params, int32_t Index);
  // The release walks: every database opened and every USE begun while the tree was validated is
  // closed or ended, whether the validation finished or failed part way.
  void UnlockStatement(TKVRExprToken* Statement);
  void UnlockRoutine(TKVRExprToken* Routine);
  void UnlockBlock(TKVRExprToken* Block);
  void UnlockControl(TKVRExprToken* Statement);

  // ---- Literal options of definition and administration statements ----
  // What an option's value must be: a constant, then of the named kind (ckAny: any type).
  enum TKVRConstantKind : uint8_t { ckAny, ckString, ckNumeric, ckInteger, ckDate, ckTime };
  // Nothing for nullptr (an option not written); otherwise the value must be a constant of Kind.
  void CheckConstant(TKVRExprToken* Value, TKVRConstantKind Kind);
  // A string constant whose text is not empty; Reason names the option when it is.
  void CheckNonEmptyString(TKVRExprToken* Value, std::u16string_view Reason);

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
  void FillStatementControls();

  // Kinds of ValidateExpr, by topic.
  void ValidateColumnRef(TKVRExprToken* Token);
  void ValidateVariableRef(TKVRExprToken* Token);
  void ValidateFunctionRef(TKVRExprToken* Token);
  void ValidateBinary(TKVRExprToken* Token);
  // One node of ValidateBinary, whose left operand is validated already.
  void ValidateBinaryNode(TKVRExprToken* Token);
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

  // Statement handlers (kvrvalidstmt.cpp: DML; kvrvalidddl.cpp: definitions and administration).
  void ValidateInsert(TKVRExprToken* Statement);
  void ValidateUpdate(TKVRExprToken* Statement);
  void ValidateDelete(TKVRExprToken* Statement);
  // Steps every DML statement begins with: the parameter list placed, the target opened and bound.
  TKVRExprToken* ValidateDmlTarget(TKVRExprToken* Query);
  void UnlockDml(TKVRExprToken* Statement);
  void ValidateCreateAlter(TKVRExprToken* Statement);
  void ValidateTableElements(TKVRExprToken* Statement);
  void ValidateTableOptions(TKVRExprToken* Statement);
  void ValidateColumnDefinition(TKVRExprToken* Column);
  void ValidateConstraint(TKVRExprToken* Constraint);
  // ERROR CODE code MESSAGE text of a NOT NULL or a constraint.
  void ValidateErrorClause(TKVRExprToken* Clause);
  void ValidateBackup(TKVRExprToken* Statement);
  void ValidateSaveUpdates(TKVRExprToken* Statement);
  void ValidateCompare(TKVRExprToken* Statement);
  void ValidateMigrate(TKVRExprToken* Statement);
  void ValidateImportExport(TKVRExprToken* Statement);
  void ValidateEnable(TKVRExprToken* Statement);
  void ValidateReset(TKVRExprToken* Statement);
  void ValidateServerSession(TKVRExprToken* Statement);

  // Procedural handlers of CALL, dynamic SQL and cursors (kvrvalidproc.cpp).
  void ValidateCall(TKVRExprToken* Statement);
  void ValidateExecuteImmediate(TKVRExprToken* Statement);
  void ValidatePrepare(TKVRExprToken* Statement);
  void ValidateUnprepare(TKVRExprToken* Statement);
  void ValidateExecute(TKVRExprToken* Statement);
  void ValidateOpen(TKVRExprToken* Statement);
  void ValidateClose(TKVRExprToken* Statement);
  void ValidateFetch(TKVRExprToken* Statement);
  void ValidateRefresh(TKVRExprToken* Statement);
  void ValidateCursorInsert(TKVRExprToken* Statement);
  void ValidateCursorUpdate(TKVRExprToken* Statement);
  void ValidateCursorDelete(TKVRExprToken* Statement);
  // Each expression of a clause of USING values.
  void ValidateUsing(TKVRExprToken* Using);
  // The names of one block's declarations (the second pass of ValidateDeclarations).
  void CheckDeclaredNames(TKVRExprToken* Declarations);
  // Every expression tree under Token: a block through UnlockBlock, a clause through its operands and
  // arguments, anything else through UnlockExpr.
  void UnlockTree(TKVRExprToken* Token);

  // Query-walk steps (kvrvalidquery.cpp).
  void ValidateSelectList(TKVRExprToken* Query);
  void ValidateInto(TKVRExprToken* Query);
  void ValidateGroupBy(TKVRExprToken* Query);
  void ValidateHaving(TKVRExprToken* Query);
  void ValidateSetOperation(TKVRExprToken* Query);
  void CheckSetOperationOrderBy(TKVRExprToken* Query);
  void AddInSubqueryOrderBy(TKVRExprToken* Query);
  void ValidateOrderBy(TKVRExprToken* Query);
  // When Expression (a GROUP BY or ORDER BY item, Clause naming which) is an integer: the visible
  // select column at that place (from 1); a place outside the select list fails with "an invalid
  // <Clause> column position was specified". nullptr when Expression is no integer.
  TKVRExprToken* PositionedSelectColumn(TKVRExprToken* Query, TKVRExprToken* Expression, std::u16string_view Clause);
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
