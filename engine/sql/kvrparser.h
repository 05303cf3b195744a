// The parser of the engine's SQL dialect: a hand-written scanner with one token of look-ahead and a
// recursive-descent parser that builds token trees. One class whose methods are spread over several
// sources by topic (scanner and errors, expressions, queries and data types, built-in functions;
// statement grammars add their own sources). A parser holds the state of one parse: one thread and
// one compile at a time; it is reused from compile to compile.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/kvrcommon.h"
#include "engine/values/kvrexpr.h"
#include "engine/values/kvrtoken.h"

namespace kvr {

// What a parse reads and where its errors go: the compiled expression being compiled answers it.
class TKVRParseSubject {
 public:
  virtual ~TKVRParseSubject() = default;
  // The SQL text; it must not change while a parse reads it.
  virtual const std::u16string& ParseText() const = 0;
  // The kind word of the text in error messages ("expression", "statement" ...).
  virtual std::u16string ParseTypeName() const { return u"expression"; }
  // Receives every parse error (Line and Column of the current token). The default raises
  // RaiseCompileError with ParseTypeName; an override may adjust the place but must raise.
  virtual void ParseError(const std::u16string& Message, int32_t Line, int32_t Column);
  // Whether a qualified column read without poAllowTableQualifier keeps going (the qualifier is then
  // dropped); false makes it the error "table qualifier not allowed".
  virtual bool AllowTableQualifier() { return false; }
  // The character that ends a statement of the text.
  virtual char16_t ParseLineTerm() const { return u';'; }
};

// Inner messages of parse and validation errors.
constexpr const char16_t* SKVRMissing = u"Missing %s";
constexpr const char16_t* SKVRExpectedFound = u"Expected %s but instead found %s";
constexpr const char16_t* SKVRInvalidExpression = u"Invalid expression %s found, %s";
// Reason of the exception functions and statements outside a handler.
constexpr const char16_t* SKVRExceptionHandlingNotAllowed =
    u"exception handling statements and functions not allowed";

// Raises engine error 700, "An error was found in the <TypeName> at line <Line> and column <Column>
// (<Message>)", recording Line and Column in the exception.
[[noreturn]] void RaiseCompileError(std::u16string_view TypeName, std::u16string_view Message, int32_t Line,
                                    int32_t Column);

// Kinds of the scanner's current token. Any other value is a single character held as its own code;
// characters 0 to 32 are blanks, so no character collides with these kinds.
constexpr char16_t tkEnd = 0;
constexpr char16_t tkIdentifier = 1;
constexpr char16_t tkString = 3;
constexpr char16_t tkQuotedIdentifier = 4;
constexpr char16_t tkCharCode = 5;  // # followed by digits (maybe none)
constexpr char16_t tkInteger = 6;   // digits only
constexpr char16_t tkNumber = 7;    // a number with a point or an exponent
constexpr char16_t tkBinary = 8;    // X'...'

// Deepest nesting of primaries and queries (parentheses, calls, subqueries, set operations) a parse
// accepts; deeper text is refused with "expression nested too deeply".
constexpr int32_t KVRMaxNestingDepth = 256;
// Bounds of a tree a compiled expression keeps from its text, each refused with error 700 before
// anything walks the tree. Levels count tokens from the root, except that the left operand of an
// operator that is itself an operator is on the same level: a chain of operators (1 + 1 + ...) nests
// down its left operands without nesting in the text, and every walk takes such a chain in a loop,
// while some walks still recurse over other operands, so the depth guards the stack. Tokens bound
// the size of the tree, and so its memory.
constexpr int32_t KVRMaxExpressionDepth = 1000;
constexpr const char16_t* SKVRExpressionTooDeep = u"The expression is more than %s levels deep";
constexpr int32_t KVRMaxExpressionTokens = 250000;
constexpr const char16_t* SKVRExpressionTooLarge = u"The expression has more than %s tokens";
// Longest text of a statement or expression that is compiled, in characters (700 past it).
constexpr int32_t KVRMaxExpressionLength = 16 * 1024 * 1024;
constexpr const char16_t* SKVRExpressionTooLong = u"The text is longer than %s characters";
// Most values an IN list written in the text may hold (700 past it).
constexpr int32_t KVRMaxInListLength = 100000;
constexpr const char16_t* SKVRInListTooLong = u"The IN list has more than %s values";

using TKVRTokenPtr = std::unique_ptr<TKVRExprToken>;

// The kind of object a definition or administration statement acts on: the statement token's id.
enum TKVRObjectKind : int32_t {
  okDatabase = 1,
  okFunction = 3,
  okIndex = 4,
  okJob = 5,
  okStore = 6,
  okMigrator = 7,
  okProcedure = 8,
  okRole = 9,
  okTable = 10,
  okTextFilter = 11,
  okTextIndex = 12,
  okTrigger = 13,
  okUser = 14,
  okView = 15,
  okWordGenerator = 16,
  okModule = 17,
  okSessionStatistics = 18,
  okTableDefaults = 19,
  okTableGenerated = 20,
  okBackupsStore = 21,
  okFilesStore = 22,
  okUpdatesStore = 23,
  okInformationCollation = 24,
  okStatementLogging = 25,
};

// Options less (plus) the listed ones: the grammar hands changed sets down at almost every level.
inline TKVRParseOptions ExcludeOptions(TKVRParseOptions Options,
                                       std::initializer_list<TKVRParseOption> Members) {
  for (TKVRParseOption Member : Members) Options.Exclude(Member);
  return Options;
}
inline TKVRParseOptions IncludeOptions(TKVRParseOptions Options,
                                       std::initializer_list<TKVRParseOption> Members) {
  for (TKVRParseOption Member : Members) Options.Include(Member);
  return Options;
}

class TKVRExprParser : public TKVRBaseObject {
 public:
  // A parse routine of a function, statement or procedural statement: entered on its first word,
  // returns the finished token.
  using TKVRParseMethod = TKVRTokenPtr (TKVRExprParser::*)(TKVRParseOptions);
  // A parse routine of a procedural statement: entered on its first word with the label read in
  // front of it (empty when none), returns the finished ttCONTROL token.
  using TKVRControlMethod = TKVRTokenPtr (TKVRExprParser::*)(TKVRParseOptions, const std::u16string&);

  TKVRExprParser();
  TKVRExprParser(const TKVRExprParser&) = delete;
  TKVRExprParser& operator=(const TKVRExprParser&) = delete;

  // Binds the parser to ExprToParse's text (which must outlive the parse), resets the scanner to the
  // start and reads the first token.
  void Initialize(TKVRParseSubject* ExprToParse);
  TKVRParseSubject* Expr() const { return FExpr; }
  // Line of the scanning position and column of the current token, both 1-based.
  int32_t Line() const { return FLine; }
  int32_t Column() const { return GetColumn(); }

  // ---- Word look-ups: the operator of the current token's word, toNONE when it has none ----
  TKVRTokenOperator LookupFunction() const;
  TKVRTokenOperator LookupStatement() const;
  TKVRTokenOperator LookupControl() const;

  // ---- Scanner ----
  // Reads the next token and returns its kind.
  virtual char16_t NextToken();
  char16_t Token() const { return FToken; }
  // The current token as written.
  std::u16string GetRawTokenText() const;
  // The current token for use: delimiters of strings, quoted names and X'..' removed, doubled quotes
  // undoubled.
  std::u16string GetTokenText() const;
  int32_t GetColumn() const;
  void MarkControlLine() { FControlLine = FLine; }

  // ---- Tests and consumption; the word tests see only unquoted identifiers, any letter case ----
  bool IsToken(char16_t Kind) const { return FToken == Kind; }
  bool IsIdentifier() const { return FToken == tkIdentifier || FToken == tkQuotedIdentifier; }
  bool IsString() const { return FToken == tkString; }
  bool IsKeyword(std::u16string_view Word) const;
  bool AcceptToken(char16_t Kind);
  bool AcceptKeyword(std::u16string_view Word);
  void ExpectToken(char16_t Kind);
  void ExpectKeyword(std::u16string_view Word);
  void SkipToken(char16_t Kind);
  void SkipKeyword(std::u16string_view Word);
  // About the token after the current one; the scanner is left where it was.
  bool PeekToken(char16_t Kind);
  bool PeekKeyword(std::u16string_view Word);
  // One level of look-ahead state.
  void SaveState();
  void RestoreState();

  // ---- Source text capture (nests) ----
  // Starts a capture at the current token.
  void BeginLiteral();
  // The text from the capture start up to the current token (blanks and comments before it
  // included); ends the innermost capture.
  std::u16string EndLiteral();

  // A new token at the current token's place (for ttCONTROL at the procedural statement's line).
  TKVRTokenPtr NewToken(TKVRTokenType TokenType, TKVRTokenOperator TokenOperator) const;

  // ---- Errors: each raises error 700 through the subject at the current token ----
  // "Missing <Kind>" at the end of the text or at a line break, else "Expected <Kind> but instead
  // found <token>".
  [[noreturn]] void ExpectedTokenError(char16_t Kind);
  // "Missing <Text>" at the end of the text, else "Expected <Text> but instead found <token>".
  [[noreturn]] void ExpectedError(std::u16string_view Text);
  // "Invalid expression <token> found, <Reason>".
  [[noreturn]] void InvalidError(std::u16string_view Reason);
  // List followed by ", " and Item, or Item alone for an empty List.
  static std::u16string AppendListItem(std::u16string_view List, std::u16string_view Item);

  // ---- Expressions ----
  // A stand-alone expression: a condition followed by the end of the text.
  TKVRTokenPtr ParseExpr(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseCondition(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseAndCondition(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseNotCondition(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParsePredicate(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseValue(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseTerm(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseFactor(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParsePrimary(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseColumnRef(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseCallOrColumnRef(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseProcedureRef(TKVRParseOptions ParseOptions);
  // Raises "columns wildcard (*) not allowed" when Token is the column reference *.
  void CheckNoWildcard(const TKVRExprToken* Token);
  // An interval qualifier at the current word into Token's data type and subtype; false, having read
  // nothing, when no qualifier word stands there.
  bool ParseIntervalQualifier(TKVRExprToken& Token);
  // The optional COLLATE (argument 1, unless poNoCollationRef) and, with poAllowDirection, the
  // direction (argument 2) that may follow an item; Token must hold exactly one argument.
  void ParseIndexColumnOptions(TKVRExprToken& Token, TKVRParseOptions ParseOptions);

  // ---- Queries and declarations ----
  TKVRTokenPtr ParseQuery(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseSource(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseSourceName(TKVRParseOptions ParseOptions);
  void ParseCorrelationName(TKVRExprToken& Token, bool Required);
  void ParseSelectColumn(TKVRExprToken& Column, TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseGroupByItem();
  TKVRTokenPtr ParseOrderByItem();
  TKVRTokenPtr ParseSetOperation(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseSetOperand(TKVRParseOptions ParseOptions, TKVRTokenOperator SetOperator);
  TKVRTokenPtr ParseRange(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseJoinCondition(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseWhereCondition(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseHavingCondition(TKVRParseOptions ParseOptions);
  // Fills a ttDATATYPE token made by the caller; false, having read nothing, only when Optional and
  // no type word stands at the current token.
  bool ParseDataType(TKVRExprToken& Token, TKVRParseOptions ParseOptions, bool Optional, bool LengthRequired);
  TKVRTokenPtr ParseCollationRef();
  // Appends the four optional format arguments (DATE FORMAT, TIME FORMAT, DECIMAL CHAR, BOOLEAN).
  void ParseFormatClauses(TKVRExprToken& Token);

  // ---- Built-in functions: each entered on the function word ----
  TKVRTokenPtr ParseAggregate(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseListAggregate(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseCase(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseCast(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseExtract(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseTrim(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseShortTrim(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseSubstring(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseIf(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseCoalesce(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseNullIf(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseCurrentDateTime(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseNoArguments(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseExceptionFunction(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseInTransaction(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseRand(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseRoundOrTruncate(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseCursorFunction(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseStatementFunction(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseExists(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseCardinality(TKVRParseOptions ParseOptions);
  // One value: ABS, ACOS, ... LENGTH, LOWER, UPPER ...
  TKVRTokenPtr ParseOneValue(TKVRParseOptions ParseOptions);
  // Two values with a keyword-or-comma separator (LEFT, POS, POWER, CONCAT ...) or a bare comma
  // (ATAN2, LASTIDENTITY).
  TKVRTokenPtr ParseTwoValues(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseReplace(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseQuotedStr(TKVRParseOptions ParseOptions);

  // ---- Statement entries: each hands its caller the whole tree, or raises having freed it ----
  // One SQL statement, dispatched on its verb, with its optional terminator; nothing may follow.
  TKVRTokenPtr ParseStatement(TKVRParseOptions ParseOptions);
  // One procedural statement, dispatched on its first word; LabelName is the label read before it.
  // With poRequireLineTerm the terminator must follow and is read.
  TKVRTokenPtr ParseControl(TKVRParseOptions ParseOptions, const std::u16string& LabelName);
  // Whole routine texts from their first word to the END of the body; the routine token always has
  // six arguments: 0 parameters, 1 row variables, 2 result, 3 nil, 4 external module, 5 body.
  TKVRTokenPtr ParseFunctionRoutine(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseProcedureRoutine(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseScriptRoutine(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseJobRoutine(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseTriggerRoutine(TKVRParseOptions ParseOptions);

  // ---- Names: one word or quoted identifier as a name token of its kind, else the expected-list
  // error naming what was wanted ----
  TKVRTokenPtr ParseBackupName();
  TKVRTokenPtr ParseDatabaseName();
  TKVRTokenPtr ParseUpdatesName();
  TKVRTokenPtr ParseTextFilterName();
  TKVRTokenPtr ParseWordGeneratorName();
  TKVRTokenPtr ParseMigratorName();
  TKVRTokenPtr ParseModuleName();
  TKVRTokenPtr ParseJobName();
  TKVRTokenPtr ParseStoreName();
  TKVRTokenPtr ParseFileName();
  TKVRTokenPtr ParseUserName();
  TKVRTokenPtr ParseRoleName();
  TKVRTokenPtr ParseAuthorizationName();
  TKVRTokenPtr ParseVariableName();
  TKVRTokenPtr ParseStatementName();
  TKVRTokenPtr ParseStatementRef();
  TKVRTokenPtr ParseColumnName();
  TKVRTokenPtr ParseConstraintName();
  TKVRTokenPtr ParseViewName();
  TKVRTokenPtr ParseProcedureName();
  TKVRTokenPtr ParseFunctionName();
  TKVRTokenPtr ParseIndexName();
  TKVRTokenPtr ParseTriggerName();
  TKVRTokenPtr ParseCursorName();
  TKVRTokenPtr ParseParameterName();

  // ---- Routine parameters ----
  // [IN | OUT | INOUT] name: a ttPARAM toINPUT, toOUTPUT or toINPUTOUTPUT; OUT and INOUT need
  // poAllowOutParameters.
  TKVRTokenPtr ParseParameterDefinition(TKVRParseOptions ParseOptions);
  // [( [parameter type [DESCRIPTION primary] {, ...}] )] as a ttCLAUSE, always; empty and nothing
  // read with poNoParameters.
  TKVRTokenPtr ParseParameterList(TKVRParseOptions ParseOptions);
  // A data type as a ttCLAUSE holding the ttPARAM toRESULT named Result.
  TKVRTokenPtr ParseResultClause(TKVRParseOptions ParseOptions);

  // ---- Data-manipulation statements, each entered on its verb ----
  // SELECT or TABLE: the query token itself; refused without poAllowQueries.
  TKVRTokenPtr ParseSelectStatement(TKVRParseOptions ParseOptions);
  // ttDYNSTATEMENT around a query token whose slots 0 to 6 (INSERT) or 0 to 7 (UPDATE, DELETE) are
  // always present, nil where a clause is absent; DELETE FILE gives toDELETEFILE with file and store.
  TKVRTokenPtr ParseInsertStatement(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseUpdateStatement(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseDeleteStatement(TKVRParseOptions ParseOptions);

  // ---- Definition elements: each entered on the word that starts or would start its piece ----
  // One of SELECT ... EXECUTE as a ttPRIVILEGE named as written.
  TKVRTokenPtr ParsePrivilege();
  // A table name as a ttTABLE, qualified by schema and database as the options allow; DatabaseName is
  // its database unless the text names one.
  TKVRTokenPtr ParseTableName(TKVRParseOptions ParseOptions, const std::u16string& DatabaseName);
  // Appends positions 4 to 17 (the table options) to a CREATE or ALTER TABLE statement token.
  void ParseTableOptions(TKVRExprToken& Statement);
  // Optional pieces of a column definition: each gives nullptr when its phrase is absent.
  TKVRTokenPtr ParseColumnCompression();
  TKVRTokenPtr ParseColumnDefault(bool DefaultWordRequired);
  TKVRTokenPtr ParseNotNull();
  TKVRTokenPtr ParseGeneratedClause();
  TKVRTokenPtr ParseComputedClause();
  TKVRTokenPtr ParseColumnDescription();
  TKVRTokenPtr ParseConstraintDescription();
  TKVRTokenPtr ParseColumnList(TKVRParseOptions ParseOptions);
  // [ON UPDATE action] [ON DELETE action] as positions 3 and 4 of Constraint.
  void ParseReferentialActions(TKVRExprToken& Constraint);
  void ParseReferentialAction(TKVRExprToken& Constraint);
  // [CONSTRAINT name] body as a ttCONSTRAINT with positions 0 to 4.
  TKVRTokenPtr ParseConstraint(TKVRParseOptions ParseOptions);
  void ParseConstraintBody(TKVRExprToken& Constraint, TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseConstraintError();
  TKVRTokenPtr ParseTriggerWhen(TKVRParseOptions ParseOptions);
  // Job schedules: a clause of seven (days) or twelve (months) positions, nil where not named.
  TKVRTokenPtr ParseDayList();
  TKVRTokenPtr ParseDayOfWeek();
  TKVRTokenPtr ParseMonthList();

  // ---- Definition statements: entered on the verb, each returns the ttDYNSTATEMENT ----
  TKVRTokenPtr ParseCreateStatement(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseAlterStatement(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseRenameStatement(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseDropStatement(TKVRParseOptions ParseOptions);
  // The body of one kind after its kind words (CREATE and ALTER share them), appended to Statement.
  void ParseDatabaseDefinition(TKVRExprToken& Statement, TKVRParseOptions ParseOptions);
  void ParseUserDefinition(TKVRExprToken& Statement, TKVRParseOptions ParseOptions);
  void ParseRoleDefinition(TKVRExprToken& Statement, TKVRParseOptions ParseOptions);
  void ParseJobDefinition(TKVRExprToken& Statement, TKVRParseOptions ParseOptions);
  void ParseTableDefinition(TKVRExprToken& Statement, TKVRParseOptions ParseOptions);
  void ParseViewDefinition(TKVRExprToken& Statement, TKVRParseOptions ParseOptions);
  void ParseIndexDefinition(TKVRExprToken& Statement, TKVRParseOptions ParseOptions);
  void ParseTextIndexDefinition(TKVRExprToken& Statement, TKVRParseOptions ParseOptions);
  void ParseTriggerDefinition(TKVRExprToken& Statement, TKVRParseOptions ParseOptions);
  void ParseFunctionDefinition(TKVRExprToken& Statement, TKVRParseOptions ParseOptions);
  void ParseProcedureDefinition(TKVRExprToken& Statement, TKVRParseOptions ParseOptions);
  void ParseStoreDefinition(TKVRExprToken& Statement, TKVRParseOptions ParseOptions);
  // BEFORE/AFTER/ERROR/INSTEAD OF and the event into Trigger's operator and id.
  void ParseTriggerEvent(TKVRExprToken& Trigger);
  // Appends the flag constant TRUE for NO BACKUP FILES, else nil.
  void ParseNoBackupFiles(TKVRExprToken& Statement);
  // Appends positions 1 to 3 of ALTER TABLE.
  void ParseTableAlterations(TKVRExprToken& Statement, TKVRParseOptions ParseOptions);

  // ---- Administration statements: entered on the verb, each returns the ttDYNSTATEMENT ----
  TKVRTokenPtr ParseEnableStatement(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseDisableStatement(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseSetStatement(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseBackupStatement(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseRestoreStatement(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseCompareStatement(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseMigrateStatement(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseRepairStatement(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseVerifyStatement(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseOptimizeStatement(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseEmptyStatement(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseImportStatement(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseExportStatement(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseDisconnectStatement(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseRemoveStatement(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseResetStatement(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseGrantStatement(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseRevokeStatement(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParsePublishStatement(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseUnpublishStatement(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseSaveStatement(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseLoadStatement(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseCopyStatement(TKVRParseOptions ParseOptions);

  // ---- Procedural language ----
  // With poRequireNamedBlock BEGIN [declarations] statements [RETURN] [FINALLY | EXCEPTION ...] END
  // as a ttBLOCK toNAMED named LabelName; otherwise the statement list of a branch or loop body,
  // which the calling statement closes. Arguments: 0 declarations, 1 statements, 2 RETURN or nil,
  // 3 FINALLY (#0) or EXCEPTION (#1) clause or nil.
  TKVRTokenPtr ParseBlock(TKVRParseOptions ParseOptions, const std::u16string& LabelName);
  TKVRTokenPtr ParseNamedBlock(TKVRParseOptions ParseOptions);
  // The optional "label:" in front of a statement; empty when none.
  std::u16string ParseLabel();
  TKVRTokenPtr ParseDeclare(TKVRParseOptions ParseOptions, const std::u16string& LabelName);
  TKVRTokenPtr ParseRaise(TKVRParseOptions ParseOptions, const std::u16string& LabelName);
  TKVRTokenPtr ParseSet(TKVRParseOptions ParseOptions, const std::u16string& LabelName);
  TKVRTokenPtr ParseLog(TKVRParseOptions ParseOptions, const std::u16string& LabelName);
  TKVRTokenPtr ParseAbort(TKVRParseOptions ParseOptions, const std::u16string& LabelName);
  TKVRTokenPtr ParseIfStatement(TKVRParseOptions ParseOptions, const std::u16string& LabelName);
  TKVRTokenPtr ParseCaseStatement(TKVRParseOptions ParseOptions, const std::u16string& LabelName);
  TKVRTokenPtr ParseLoop(TKVRParseOptions ParseOptions, const std::u16string& LabelName);
  TKVRTokenPtr ParseRepeat(TKVRParseOptions ParseOptions, const std::u16string& LabelName);
  TKVRTokenPtr ParseWhile(TKVRParseOptions ParseOptions, const std::u16string& LabelName);
  TKVRTokenPtr ParseIterate(TKVRParseOptions ParseOptions, const std::u16string& LabelName);
  TKVRTokenPtr ParseLeave(TKVRParseOptions ParseOptions, const std::u16string& LabelName);
  TKVRTokenPtr ParseRetry(TKVRParseOptions ParseOptions, const std::u16string& LabelName);
  TKVRTokenPtr ParseCall(TKVRParseOptions ParseOptions, const std::u16string& LabelName);
  TKVRTokenPtr ParseUse(TKVRParseOptions ParseOptions, const std::u16string& LabelName);
  TKVRTokenPtr ParseStartTransaction(TKVRParseOptions ParseOptions, const std::u16string& LabelName);
  TKVRTokenPtr ParseCommit(TKVRParseOptions ParseOptions, const std::u16string& LabelName);
  TKVRTokenPtr ParseRollback(TKVRParseOptions ParseOptions, const std::u16string& LabelName);
  TKVRTokenPtr ParseExecute(TKVRParseOptions ParseOptions, const std::u16string& LabelName);
  TKVRTokenPtr ParsePrepare(TKVRParseOptions ParseOptions, const std::u16string& LabelName);
  TKVRTokenPtr ParseUnprepare(TKVRParseOptions ParseOptions, const std::u16string& LabelName);
  TKVRTokenPtr ParseOpen(TKVRParseOptions ParseOptions, const std::u16string& LabelName);
  TKVRTokenPtr ParseClose(TKVRParseOptions ParseOptions, const std::u16string& LabelName);
  TKVRTokenPtr ParseFetch(TKVRParseOptions ParseOptions, const std::u16string& LabelName);
  TKVRTokenPtr ParseRefresh(TKVRParseOptions ParseOptions, const std::u16string& LabelName);
  TKVRTokenPtr ParseCursorInsert(TKVRParseOptions ParseOptions, const std::u16string& LabelName);
  TKVRTokenPtr ParseCursorUpdate(TKVRParseOptions ParseOptions, const std::u16string& LabelName);
  TKVRTokenPtr ParseCursorDelete(TKVRParseOptions ParseOptions, const std::u16string& LabelName);

 private:
  // Counts one level of nesting for its lifetime; raises when the text nests too deeply.
  class TKVRNestingGuard {
   public:
    explicit TKVRNestingGuard(TKVRExprParser& Parser);
    ~TKVRNestingGuard() { --FParser.FNestingDepth; }
    TKVRNestingGuard(const TKVRNestingGuard&) = delete;
    TKVRNestingGuard& operator=(const TKVRNestingGuard&) = delete;

   private:
    TKVRExprParser& FParser;
  };

  // The operator of entry 0 of each method table (an entry stays empty where no routine parses).
  static constexpr int32_t FirstFunctionOperator = toABORTED;
  static constexpr int32_t FirstStatementOperator = toALTER;
  static constexpr int32_t FirstControlOperator = toABORT;

  void FillFunctionsTable();
  // The statement grammars register their routines here, one per operator a verb yields.
  void FillStatementsTable();
  void FillControlsTable();
  TKVRParseMethod StatementMethod(TKVRTokenOperator Operator) const;
  TKVRControlMethod ControlMethod(TKVRTokenOperator Operator) const;
  char16_t LineTerm() const { return FExpr ? FExpr->ParseLineTerm() : u';'; }
  // The statement list of a block into Clause, up to one of EndWords.
  void ParseStatementList(TKVRExprToken& Clause, TKVRParseOptions ParseOptions,
                          std::span<const std::u16string_view> EndWords);
  // IF, CASE and loops: the label before a branch (attached to nothing), then the branch's list.
  TKVRTokenPtr ParseBranch(TKVRParseOptions ParseOptions);
  // After END LOOP, END REPEAT, END WHILE: the loop's label may be repeated.
  void ParseLoopEnd(const std::u16string& LabelName);
  // USING expression {, expression} as a clause (empty when USING is absent).
  TKVRTokenPtr ParseUsingClause(TKVRParseOptions ParseOptions);
  // "( column {, column} )" of a cursor statement into Pairs, one pair per column (the left side).
  void ParseCursorColumns(TKVRExprToken& Pairs, TKVRParseOptions ParseOptions);
  // Item as a string constant of its name under poConvertDynamic (texts of older engines).
  void ConvertDynamic(TKVRExprToken& Item, TKVRParseOptions ParseOptions, bool ClearDatabase);
  // The DML target table: a table name with its empty condition and join slots, in a clause.
  TKVRTokenPtr ParseTargetTable(TKVRParseOptions ParseOptions, bool CorrelationName);
  // A new DML query token with its two leading empty clauses.
  TKVRTokenPtr NewStatementQuery();
  // WHERE condition of UPDATE and DELETE as a clause, on the word WHERE.
  TKVRTokenPtr ParseDmlWhere(TKVRParseOptions ParseOptions);
  TKVRParseMethod FunctionMethod(TKVRTokenOperator Operator) const;
  std::u16string_view RawTokenView() const;
  // The parenthesised expression or row value of a primary, on its opening parenthesis.
  TKVRTokenPtr ParseParentheses(TKVRParseOptions ParseOptions);
  // A ttCONST at the current token with the given type and text; the token is not read.
  TKVRTokenPtr NewConstant(int32_t DataType, std::u16string Text) const;
  // The comparison of Left with the value after the operator, the operator's first character read.
  TKVRTokenPtr ParseComparison(TKVRTokenPtr Left, TKVRTokenOperator Operator, TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseExtPredicate(TKVRTokenPtr Left, bool Negated, TKVRParseOptions ParseOptions);
  void ParseInList(TKVRExprToken& Predicate, TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseTextSearch(TKVRTokenPtr Left, bool Negated, TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseSubquery(TKVRParseOptions ParseOptions);
  TKVRTokenPtr ParseNumber();
  bool IsOneOfKeywords(std::span<const std::u16string_view> Words) const;
  TKVRTokenPtr ParseTableQuery(TKVRParseOptions ParseOptions);
  // FROM and its sources and joins as argument 6 of Query, on the word FROM.
  void ParseFromClause(TKVRExprToken& Query, TKVRParseOptions ParseOptions);
  // A source with its empty condition clause and join list, added to Sources.
  TKVRExprToken& AddFromSource(TKVRExprToken& Sources, TKVRParseOptions ParseOptions);
  void ParseTypeParameters(TKVRExprToken& Token);
  void ParseTypeLength(TKVRExprToken& Token, bool Fixed, bool LengthRequired);
  void ParseTypeCollation(TKVRExprToken& Token);

  // ---- Helpers of the definition and administration statements ----
  // The primary after Word when Word is current (Word read), else nullptr with nothing read.
  TKVRTokenPtr ParseOptionalPrimary(std::u16string_view Word);
  // The yes-or-no flag of a phrase: a Boolean constant "TRUE" or "FALSE".
  TKVRTokenPtr NewFlag(bool Value) const;
  // Source text of a piece: starts at the current token; a hexadecimal literal's X is kept.
  bool BeginSourceText();
  std::u16string EndSourceText(bool StartsWithBinary);
  // The statement token of a definition or administration statement at the current token.
  TKVRTokenPtr NewStatement(TKVRTokenOperator Operator, int32_t Kind) const;
  // A column definition after its name (positions 0 to 5 of Column); AlterTable picks the stop words
  // of the column constraints.
  void ParseColumnDefinition(TKVRExprToken& Column, TKVRParseOptions ParseOptions, bool AlterTable);
  // A table constraint with its ERROR (5) and DESCRIPTION (6) positions.
  TKVRTokenPtr ParseTableConstraint(TKVRParseOptions ParseOptions);
  // The old-row and new-row variables every trigger body sees.
  TKVRTokenPtr NewTriggerRows() const;
  // The rest of a function or procedure routine after its name: parameters (read with
  // ParameterOptions), result, external module or body (read with BodyOptions).
  void ParseRoutineDefinition(TKVRExprToken& Routine, TKVRParseOptions ParameterOptions,
                              TKVRParseOptions BodyOptions);
  // A CREATE or ALTER FUNCTION or PROCEDURE after the routine's name: the routine (argument 0), its
  // stored text and positions 1 to 3.
  void ParseRoutineStatement(TKVRExprToken& Statement, TKVRTokenPtr Name, TKVRParseOptions BodyOptions);
  // TABLES table {, table} as a list clause, the tables carrying DatabaseName; nullptr without TABLES.
  TKVRTokenPtr ParseTableList(const std::u16string& DatabaseName);
  // The body of the kind in Statement's id after the kind words; Alter reads ALTER's forms where they
  // differ from CREATE's.
  void ParseDefinition(TKVRExprToken& Statement, TKVRParseOptions ParseOptions, bool Alter);
  // The kind words after CREATE, ALTER, RENAME or DROP (TEXT INDEX only with AllowTextIndex), read;
  // the expected-list error naming KindList for any other word.
  int32_t ParseObjectKind(bool AllowTextIndex, std::u16string_view KindList);
  // The name of an object of Kind as that kind's name token.
  TKVRTokenPtr ParseKindName(int32_t Kind);
  // Name, table, column list and DESCRIPTION of an index (positions 0 to 3); a text index takes one
  // column and no direction.
  void ParseIndexHead(TKVRExprToken& Statement, TKVRParseOptions ParseOptions, bool TextIndex);
  // A marker: an empty clause whose mere presence means that its phrase was written.
  TKVRTokenPtr NewMarker() const;
  // The constant "TRUE" of a backup or restore option.
  TKVRTokenPtr NewBackupFlag() const;
  // [INCLUDE CATALOG [ONLY]] and for a restore [RESET PUBLISHED TABLES]: two or three positions; ONLY
  // is refused when Tables (a table list was given).
  void ParseIncludeCatalog(TKVRExprToken& Statement, bool Tables, bool Restore);
  // REPAIR, VERIFY, OPTIMIZE and EMPTY TABLE.
  TKVRTokenPtr ParseTableMaintenance(TKVRTokenOperator Operator, TKVRParseOptions ParseOptions);
  // DISCONNECT and REMOVE SERVER SESSION.
  TKVRTokenPtr ParseServerSession(TKVRTokenOperator Operator);
  // ENABLE and DISABLE share their grammar but for STATEMENT LOGGING's limits.
  TKVRTokenPtr ParseSwitchStatement(TKVRTokenOperator Operator, TKVRParseOptions ParseOptions);
  // GRANT and REVOKE share theirs but for TO and FROM.
  TKVRTokenPtr ParseGrantOrRevoke(bool Grant, TKVRParseOptions ParseOptions);
  // IMPORT and EXPORT share theirs but for FROM/TO and USE/INCLUDE HEADERS.
  TKVRTokenPtr ParseImportExport(bool Import, TKVRParseOptions ParseOptions);

  char16_t CharAt(int32_t Pos) const { return FText[Pos - 1]; }
  bool AtEnd(int32_t Pos) const { return Pos > FTextLength; }
  void AdvanceChar();
  void NextLine();
  void SkipBlanksAndComments();
  void MarkTokenStart();
  [[noreturn]] void RaiseError(const std::u16string& Message);
  // Raises the missing-character error for Ch with the token start moved to the scanning position.
  [[noreturn]] void MissingCharAtScan(char16_t Ch);
  // A separator written as the word or a comma: consumes either, or raises "Expected <Word> or , ..."
  // when neither stands at the current token.
  void SkipKeywordOrComma(std::u16string_view Word);
  // A new token of kind ttFUNCREF at the function word, with the operator given; the word is read.
  TKVRTokenPtr NewFunctionToken(TKVRTokenOperator Operator);
  // A cursor or statement name (quoted or not) as a token of Kind; ExpectedError(What) otherwise.
  TKVRTokenPtr ParseNamedReference(TKVRTokenType Kind, std::u16string_view What);
  // Interval-qualifier field after TO: one of the words of List, else ExpectedError(List).
  int32_t ParseIntervalEndField(std::u16string_view List,
                                std::initializer_list<std::pair<std::u16string_view, int32_t>> Fields);

  TKVRParseSubject* FExpr = nullptr;
  const char16_t* FText = u"";
  int32_t FTextLength = 0;
  std::array<uint8_t, 92> FFunctionsLookupTable{};
  std::array<TKVRParseMethod, 94> FFunctionsTable{};
  std::array<uint8_t, 32> FStatementsLookupTable{};
  // Filled by the statement grammars.
  std::array<TKVRParseMethod, 37> FStatementsTable{};
  std::array<uint8_t, 28> FControlsLookupTable{};
  std::array<TKVRControlMethod, 35> FControlsTable{};
  char16_t FToken = tkEnd;
  int32_t FPos = 1;
  int32_t FTokenPos = 1;
  int32_t FTokenLinePos = 1;
  int32_t FTokenLine = 1;
  int32_t FLiteralTokenPos = 1;
  int32_t FControlLine = 1;
  int32_t FLine = 1;
  int32_t FLinePos = 1;
  char16_t FSaveToken = tkEnd;
  int32_t FSavePos = 1;
  int32_t FSaveTokenPos = 1;
  int32_t FSaveTokenLinePos = 1;
  int32_t FSaveTokenLine = 1;
  int32_t FSaveLine = 1;
  int32_t FSaveLinePos = 1;
  std::vector<int32_t> FLiteralStack;
  int32_t FLiteralStackIndex = 0;
  // Primaries and queries being parsed inside each other; bounded so that nesting in outside text
  // cannot exhaust the stack.
  int32_t FNestingDepth = 0;
};

}  // namespace kvr
