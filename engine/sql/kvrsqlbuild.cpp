/*
 * Writes a token tree back as SQL text. BuildStatement sends INSERT, UPDATE and DELETE to their
 * own writers and other trees to BuildExpr, which passes queries to BuildQuery and operators and
 * functions to theirs; names, literals and operator words come from WriteTokenText. Parentheses
 * are decided by comparing the level of an operand's text with the level its place needs. The
 * builder's flags for line breaks, plan notes and parameter values, with the indentation level,
 * are shared by all these steps, so a step that changes a flag for its operands has to put it
 * back.
 */
#include "engine/sql/kvrsqlbuild.h"

#include <iterator>
#include <vector>

#include "engine/base/kvrcharset.h"
#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstring.h"
#include "engine/sql/kvrtreeops.h"
#include "engine/values/kvrexpr.h"
#include "engine/values/kvrtype.h"
#include "engine/values/kvrvalue.h"

namespace kvr {

namespace {

constexpr const char16_t* SKVRPlanPartialLength = u"Partial length match on %s char(s)";
// The cost forms take three values, name, count and cost, while the plain forms take the name
// alone. WritePlanNote passes the values by position, so the order of the placeholders has to
// match its calls.
constexpr const char16_t* SKVRPlanRowScanCosts = u"Row scan (%s): %s rows, %s estimated cost";
constexpr const char16_t* SKVRPlanRowScanEliminatedCosts =
    u"Row scan with one or more index scans eliminated due to cost (%s): %s rows, %s estimated cost";
constexpr const char16_t* SKVRPlanIndexScanCosts = u"Index scan (%s): %s keys, %s estimated cost";
constexpr const char16_t* SKVRPlanRowScan = u"Row scan (%s)";
constexpr const char16_t* SKVRPlanRowScanEliminated =
    u"Row scan with one or more index scans eliminated due to cost (%s)";
constexpr const char16_t* SKVRPlanIndexScan = u"Index scan (%s)";
// The first placeholder receives OptimizeName and the second OptimizeHintName, in the order
// WriteIndexHint passes them.
constexpr const char16_t* SKVRPlanIndexHint =
    u"Hint: Create index(es) (%s) on column(s) %s for possible better performance";

// How tightly a piece of text binds, by the parser's precedence levels: an operand whose own level
// is below what its place needs is written in parentheses, so the text parses back to the same tree.
// A bare query swallows whatever follows it, so it binds weakest of all.
enum : int32_t {
  lvQuery = 0,
  // The levels are compared with "<", so their order matters and not their distance. For an OR
  // under an AND, 1 is below the required 2 and the text becomes (a OR b) AND c; an AND under an
  // OR has 2 against 1 and stays bare.
  lvOr = 1,
  lvAnd = 2,
  lvNot = 3,
  lvPredicate = 4,
  lvValue = 5,
  lvTerm = 6,
  lvFactor = 7,
  lvPrimary = 8,
};

// Query argument positions.
constexpr int32_t qaSetOperation = 1;
// INSERT and UPDATE keep their parts in a query token as well: this position then holds the
// inserted columns or the SET targets.
constexpr int32_t qaSelectList = 2;
// The rows of an INSERT, or the new values of an UPDATE, matched to its targets by index.
constexpr int32_t qaValues = 3;
constexpr int32_t qaSourceQuery = 4;
constexpr int32_t qaInto = 5;
constexpr int32_t qaFrom = 6;
constexpr int32_t qaWhere = 7;
constexpr int32_t qaGroupBy = 8;
constexpr int32_t qaHaving = 9;
// The query that follows in a UNION, EXCEPT or INTERSECT chain. The word joining the two is stored
// at qaSetOperation of the following query, not of this one.
constexpr int32_t qaNextQuery = 10;
constexpr int32_t qaOrderBy = 11;
// Hints run from here to the last argument, so a new fixed part cannot simply be appended after
// this position.
constexpr int32_t qaFirstHint = 12;
// FROM source argument positions.
constexpr int32_t saConditions = 1;
constexpr int32_t saJoins = 2;

// The argument at Index, nullptr when the token has fewer arguments.
const TKVRExprToken* Arg(const TKVRExprToken* Token, int32_t Index) {
  // A null token is accepted and gives nullptr, so lookups can be nested, as in Arg(Arg(Query,
  // qaFrom), 0), with one check on the final result.
  if (Token == nullptr || Index < 0 || Index >= Token->NumArguments()) return nullptr;
  return Token->ArgumentTokens(Index);
}

// A subtraction of dates or times carries its interval words after its closing parenthesis, so it
// is always written in parentheses.
bool HasOwnParentheses(const TKVRExprToken* Token) {
  return Token->Parentheses() || (Token->TokenType() == ttBINARY && Token->TokenOperator() == toSUBINTERVAL);
}

bool ContainsRowValue(const TKVRExprToken* Token) {
  // A stack of its own: a condition may nest thousands of operations deep.
  std::vector<const TKVRExprToken*> Pending{Token};
  while (!Pending.empty()) {
    const TKVRExprToken* Node = Pending.back();
    Pending.pop_back();
    // Absent operands and nil arguments are pushed unchecked and dropped here. The walk follows
    // operands and arguments but not source or target tokens, so it stays within the tree it was
    // given.
    if (Node == nullptr) continue;
    if (Node->TokenType() == ttROWVALUE) return true;
    Pending.push_back(Node->LeftToken());
    Pending.push_back(Node->RightToken());
    for (int32_t I = 0; I < Node->NumArguments(); ++I) Pending.push_back(Node->ArgumentTokens(I));
  }
  return false;
}

int32_t TextLevel(const TKVRExprToken* Token) {
  // An absent operand counts as primary, which keeps BuildOperand from writing an empty "()". Text
  // with its own parentheses counts as primary too, so it does not get a second pair.
  if (Token == nullptr || HasOwnParentheses(Token)) return lvPrimary;
  switch (Token->TokenType()) {
    case ttQUERY:
      // Parentheses would take row values away from the query's select list, so a query that holds
      // one stays as the parser read it.
      return ContainsRowValue(Token) ? lvPrimary : lvQuery;
    case ttBINARY:
      switch (Token->TokenOperator()) {
        case toOR:
          return lvOr;
        case toAND:
          return lvAnd;
        case toADD:
        case toSUB:
          return lvValue;
        case toMUL:
        case toDIV:
        case toMOD:
          return lvTerm;
        default:
          // Any comparison binds as a predicate. toSUBINTERVAL does not get this far, because
          // HasOwnParentheses has already answered for it.
          return IsComparisonOperator(Token->TokenOperator()) ? lvPredicate : lvValue;
      }
    case ttUNARY:
      // NOT binds at 3 and a minus sign at 7, so a negation may stand as a factor in a * b, while
      // NOT under a comparison or arithmetic needs parentheses.
      return Token->TokenOperator() == toNOT ? lvNot : lvFactor;
    case ttEXTBINARY:
      return lvPredicate;
    default:
      return lvPrimary;
  }
}

const char16_t* BinaryOperatorText(TKVRTokenOperator Op) {
  switch (Op) {
    case toADD:
      return u"+";
    case toSUB:
    // An interval subtraction shows the same sign as a plain one; what tells them apart in the
    // text is the interval qualifier written after the closing parenthesis.
    case toSUBINTERVAL:
      return u"-";
    case toMUL:
      return u"*";
    case toDIV:
      return u"/";
    case toMOD:
      return u"MOD";
    case toEQ:
      return u"=";
    case toNE:
      return u"<>";
    case toLT:
      return u"<";
    case toLE:
      return u"<=";
    case toGT:
      return u">";
    case toGE:
      return u">=";
    case toAND:
      return u"AND";
    case toOR:
      return u"OR";
    default:
      return u"";
  }
}

// IS NULL and IS NOT NULL are complete after these words, and BuildExtBinary adds no operand for
// them. An unknown operator gives an empty text, not null, so the result can be passed straight to
// Append.
const char16_t* ExtOperatorText(TKVRTokenOperator Op) {
  switch (Op) {
    case toBETWEEN:
      return u"BETWEEN";
    case toNOTBETWEEN:
      return u"NOT BETWEEN";
    case toIN:
      return u"IN";
    case toNOTIN:
      return u"NOT IN";
    case toLIKE:
      return u"LIKE";
    case toNOTLIKE:
      return u"NOT LIKE";
    case toCONTAINS:
      return u"CONTAINS";
    case toCONTAINSANY:
      return u"CONTAINS ANY";
    case toNOTCONTAINS:
      return u"DOES NOT CONTAIN";
    case toNOTCONTAINSANY:
      return u"DOES NOT CONTAIN ANY";
    case toISNULL:
      return u"IS NULL";
    case toISNOTNULL:
      return u"IS NOT NULL";
    default:
      return u"";
  }
}

// The word written for a built-in function; where several words lead to one operator, the one the
// writer settles on.
const char16_t* FunctionName(TKVRTokenOperator Op) {
  switch (Op) {
    case toABORTED:
      return u"ABORTED";
    case toABS:
      return u"ABS";
    case toACOS:
      return u"ACOS";
    case toASIN:
      return u"ASIN";
    case toATAN:
      return u"ATAN";
    case toATAN2:
      return u"ATAN2";
    case toAVG:
      return u"AVG";
    case toBOF:
      return u"BOF";
    case toCARDINALITY:
      return u"CARDINALITY";
    case toCAST:
      return u"CAST";
    case toCEILING:
      return u"CEILING";
    case toCOALESCE:
      return u"COALESCE";
    case toCOLCOUNT:
      return u"COLUMNCOUNT";
    case toCOLNAME:
      return u"COLUMNNAME";
    case toCONCAT:
      return u"CONCAT";
    case toCOS:
      return u"COS";
    case toCOT:
      return u"COT";
    case toCOUNT:
      return u"COUNT";
    case toCURCOMPUTER:
      return u"CURRENT_COMPUTER";
    case toCURDATABASE:
      return u"CURRENT_DATABASE";
    case toCURDATE:
      return u"CURRENT_DATE";
    case toCURGUID:
      return u"CURRENT_GUID";
    case toCURSESSIONID:
      return u"CURRENT_SESSIONID";
    case toCURTIME:
      return u"CURRENT_TIME";
    case toCURTIMESTAMP:
      return u"CURRENT_TIMESTAMP";
    case toCURUSER:
      return u"CURRENT_USER";
    case toCURVERSION:
      return u"CURRENT_VERSION";
    case toDEGREES:
      return u"DEGREES";
    case toEOF:
      return u"EOF";
    case toERRORCODE:
      return u"ERRORCODE";
    case toERRORMSG:
      return u"ERRORMSG";
    case toEXISTS:
      return u"EXISTS";
    case toEXP:
      return u"EXP";
    case toEXTRACT:
    // Every extract operator shares one word; the part, such as YEAR, is written as the first
    // argument by BuildFunctionArguments.
    case toEXTRACTDAY:
    case toEXTRACTDAYOFWEEK:
    case toEXTRACTDAYOFYEAR:
    case toEXTRACTHOUR:
    case toEXTRACTMINUTE:
    case toEXTRACTMONTH:
    case toEXTRACTMSECOND:
    case toEXTRACTSECOND:
    case toEXTRACTWEEK:
    case toEXTRACTYEAR:
      return u"EXTRACT";
    case toFLOOR:
      return u"FLOOR";
    case toICASE:
      return u"CASE";
    case toIFNULL:
      return u"IFNULL";
    case toIIF:
      return u"IF";
    case toINTRANS:
      return u"INTRANSACTION";
    case toLASTIDENTITY:
      return u"LASTIDENTITY";
    case toLEFT:
      return u"LEFT";
    case toLENGTH:
      return u"LENGTH";
    case toLIST:
      return u"LIST";
    case toLOADINGUPDATES:
      return u"LOADINGUPDATES";
    case toLOG:
      return u"LOG";
    case toLOG10:
      return u"LOG10";
    case toLOWER:
      return u"LOWER";
    case toMAX:
      return u"MAX";
    case toMIN:
      return u"MIN";
    case toNULLIF:
      return u"NULLIF";
    case toOCCURS:
      return u"OCCURS";
    case toOPERATION:
      return u"OPERATION";
    case toPI:
      return u"PI";
    case toPOS:
      return u"POS";
    case toPOWER:
      return u"POWER";
    case toQUOTEDSTR:
      return u"QUOTEDSTR";
    case toRADIANS:
      return u"RADIANS";
    case toRAND:
      return u"RAND";
    case toREPEATSTR:
      return u"REPEAT";
    case toREPLACE:
      return u"REPLACE";
    case toRIGHT:
      return u"RIGHT";
    case toROUND:
      return u"ROUND";
    case toROWCOUNT:
      return u"ROWCOUNT";
    case toROWSAFFECTED:
      return u"ROWSAFFECTED";
    case toRUNSUM:
      return u"RUNSUM";
    case toSENSITIVE:
      return u"SENSITIVE";
    case toSIGN:
      return u"SIGN";
    case toSIN:
      return u"SIN";
    case toSQRT:
      return u"SQRT";
    case toSTDDEV:
      return u"STDDEV";
    case toSTMTRESULT:
      return u"STMTRESULT";
    case toSUBSTRING:
      return u"SUBSTRING";
    case toSUM:
      return u"SUM";
    case toSUMSQUARE:
      return u"SUMSQUARE";
    case toTAN:
      return u"TAN";
    case toTRIM:
    case toTRIMBOTH:
    case toTRIMLEADING:
    case toTRIMTRAILING:
      return u"TRIM";
    case toTRUNCATE:
      return u"TRUNCATE";
    case toUPPER:
      return u"UPPER";
    default:
      return u"";
  }
}

const char16_t* ExtractPartWord(TKVRTokenOperator Op) {
  switch (Op) {
    case toEXTRACTYEAR:
      return u"YEAR";
    case toEXTRACTMONTH:
      return u"MONTH";
    case toEXTRACTWEEK:
      return u"WEEK";
    case toEXTRACTDAY:
      return u"DAY";
    case toEXTRACTDAYOFWEEK:
      return u"DAYOFWEEK";
    case toEXTRACTDAYOFYEAR:
      return u"DAYOFYEAR";
    case toEXTRACTHOUR:
      return u"HOUR";
    case toEXTRACTMINUTE:
      return u"MINUTE";
    case toEXTRACTSECOND:
      return u"SECOND";
    case toEXTRACTMSECOND:
      return u"MSECOND";
    default:
      return u"";
  }
}

// A plain toTRIM is written with BOTH like toTRIMBOTH, so a TRIM whose tree names no position gets
// the word spelled out.
const char16_t* TrimPositionWord(TKVRTokenOperator Op) {
  switch (Op) {
    case toTRIMLEADING:
      return u"LEADING";
    case toTRIMTRAILING:
      return u"TRAILING";
    default:
      return u"BOTH";
  }
}

// Answers nullptr, unlike the other word functions here, so BuildQuery can tell that there is no
// set operation and leave out the separator as well.
const char16_t* SetOperationWord(TKVRTokenOperator Op) {
  switch (Op) {
    case toEXCEPT:
      return u"EXCEPT";
    case toEXCEPTALL:
      return u"EXCEPT ALL";
    case toINTERSECT:
      return u"INTERSECT";
    case toINTERSECTALL:
      return u"INTERSECT ALL";
    case toUNION:
      return u"UNION";
    case toUNIONALL:
      return u"UNION ALL";
    default:
      return nullptr;
  }
}

// Cross joins have no word because WriteJoins passes over them; WriteFrom lists those sources with
// commas.
const char16_t* JoinWord(TKVRTokenOperator Op) {
  switch (Op) {
    case toINNERJOIN:
      return u"INNER JOIN";
    case toLEFTOUTERJOIN:
      return u"LEFT OUTER JOIN";
    case toRIGHTOUTERJOIN:
      return u"RIGHT OUTER JOIN";
    default:
      return u"";
  }
}

// The level an argument of a built-in or user-defined function is parsed at.
int32_t FunctionArgumentLevel(const TKVRExprToken* Function, int32_t Index) {
  // The CAST and TRIM entries state the same levels that BuildFunctionArguments passes in its own
  // branches for them, so a change to one has to be made in the other.
  switch (Function->TokenOperator()) {
    case toCOALESCE:
    case toIIF:
    case toIFNULL:
    case toNULLIF:
    case toUDF:
      return lvOr;
    case toCAST:
      return Index == 0 ? lvOr : lvPrimary;
    case toCARDINALITY:
      return lvPredicate;
    case toEXISTS:
      // EXISTS writes the parentheses around its query itself.
      return lvQuery;
    case toROUND:
    case toTRUNCATE:
      // The first argument may be a sum, the second must be a primary: ROUND(a + b, 2) stays as it
      // is, while a second argument n + 1 is written as (n + 1), its level 5 being below 8.
      return Index == 0 ? lvValue : lvPrimary;
    case toTRIM:
    case toTRIMBOTH:
    case toTRIMLEADING:
    case toTRIMTRAILING:
      return Index == 0 ? lvPrimary : lvValue;
    default:
      // A comparison or a logical operation as an argument is below this level and gets
      // parentheses, whereas arithmetic is written bare.
      return lvValue;
  }
}

// A true answer also proves that the join list exists, which WriteJoins relies on when it uses
// that list without a null check.
bool HasNonCrossJoins(const TKVRExprToken* Source) {
  const TKVRExprToken* Joins = Arg(Source, saJoins);
  for (int32_t I = 0; Joins != nullptr && I < Joins->NumArguments(); ++I) {
    const TKVRExprToken* Join = Joins->ArgumentTokens(I);
    if (Join != nullptr && Join->TokenOperator() != toCROSSJOIN) return true;
  }
  return false;
}

// Restores a flag of the builder when the step that changed it ends.
class TKVRFlagRestorer {
 public:
  // The old value is saved in the initialiser list, before the body overwrites the flag. Passing
  // the flag's current value changes nothing at first and just arranges for it to be put back.
  TKVRFlagRestorer(bool& Flag, bool Value) : FFlag(Flag), FSaved(Flag) { Flag = Value; }
  // A copy would restore the same flag a second time, at a moment of its own.
  TKVRFlagRestorer(const TKVRFlagRestorer&) = delete;
  TKVRFlagRestorer& operator=(const TKVRFlagRestorer&) = delete;
  // Runs on early returns and exceptions too, so a step may leave at any point without disturbing
  // the flag for its caller.
  ~TKVRFlagRestorer() { FFlag = FSaved; }

 private:
  // A reference, so the restorer has to end before the flag it points to; it is used as a local of
  // the builder's methods.
  bool& FFlag;
  bool FSaved;
};

}  // namespace

bool IsPlainIdentifier(std::u16string_view Name) {
  // An empty name is refused before its first character is read. A digit that may stand inside a
  // name but not begin it makes the whole name non-plain.
  if (Name.empty() || !IsIdentStartChar(Name[0])) return false;
  for (size_t I = 1; I < Name.size(); ++I) {
    if (!IsIdentChar(Name[I])) return false;
  }
  return true;
}

// The name a"b'c becomes "a""b''c" in double quotes. The order of the two doublings does not
// matter, since neither adds the character the other one looks for.
std::u16string QuoteIdentifier(std::u16string_view Name) {
  // The scanner undoubles single quotes inside a quoted name as well as double ones.
  return u'"' + DoubleChar(u'\'', DoubleChar(u'"', Name)) + u'"';
}

// ---- Separators, literals and names ----

void TKVRExprBuilder::WriteIndentation() {
  // The bound is inclusive: level 0 writes one step of three spaces and level 1 two. Level -1
  // writes none, which is how nested queries switch indentation off.
  for (int32_t I = 0; I <= FIndentationLevel; ++I) Append(u"   ");
}

void TKVRExprBuilder::WriteSeparator() {
  // The indentation follows in both modes, so a separator without line breaks at level 0 is one
  // space plus three more.
  Append(FIncludeLineBreaks ? u"\r\n" : u" ");
  WriteIndentation();
}

void TKVRExprBuilder::WriteLiteral(std::u16string_view Text, int32_t DataType, int32_t SubType) {
  switch (DataType) {
    case dtCharacter:
      Append(QuoteString(Text, u'\''));
      return;
    case dtLargeObject:
      // A CLOB is text and is quoted like a string. Other large objects are written as X'...' with
      // the text unchanged, so it must already be in hexadecimal digits.
      if (SubType == subCLOB) {
        Append(QuoteString(Text, u'\''));
      } else {
        Append(u"X'");
        Append(Text);
        Append(u"'");
      }
      return;
    case dtByte:
      Append(u"X'");
      Append(Text);
      Append(u"'");
      return;
    case dtDate:
    case dtTime:
    case dtTimeStamp:
      // The keyword in front tells the parser that the quoted text is a date, time or timestamp
      // and not a string.
      Append(DataType == dtDate ? u"DATE " : (DataType == dtTime ? u"TIME " : u"TIMESTAMP "));
      Append(QuoteString(Text, u'\''));
      return;
    case dtYearMonthInterval:
    case dtDayTimeInterval:
      Append(u"INTERVAL ");
      Append(QuoteString(Text, u'\''));
      // The qualifier stands outside the quotes and comes from type and subtype, because the
      // quoted text alone does not say which fields it holds.
      Append(u" ");
      WriteIntervalQualifier(DataType, SubType);
      return;
    default:
      // Remaining types, numbers among them, are written without quotes or escaping.
      Append(Text);
  }
}

void TKVRExprBuilder::WriteIntervalQualifier(int32_t DataType, int32_t SubType) {
  Append(GetIntervalSubTypeSQL(DataType, SubType));
}

void TKVRExprBuilder::WriteQuotedName(std::u16string_view Name) {
  Append(QuoteIdentifier(Name));
}

void TKVRExprBuilder::WriteQualifier(const TKVRExprToken* Token) {
  // Each part brings its own dot, so with both empty nothing is written and the caller's name
  // stands alone.
  if (!Token->DatabaseName().empty()) {
    WriteQuotedName(Token->DatabaseName());
    Append(u".");
  }
  if (!Token->SourceName().empty()) {
    WriteQuotedName(Token->SourceName());
    Append(u".");
  }
}

void TKVRExprBuilder::WriteQualifiedName(const TKVRExprToken* Token) {
  WriteQualifier(Token);
  WriteQuotedName(Token->Name());
}

// Variables, parameters, cursors and statements are written by their plain name; a name that the
// scanner would not read as one word is quoted instead.
void TKVRExprBuilder::WriteBareName(std::u16string_view Name) {
  if (IsPlainIdentifier(Name)) {
    Append(Name);
  } else {
    WriteQuotedName(Name);
  }
}

// The COLLATE part of a reference: its argument 1, a clause holding the collation name.
void TKVRExprBuilder::WriteCollation(const TKVRExprToken* Token) {
  const TKVRExprToken* Clause = Arg(Token, 1);
  // No clause means no COLLATE was given, and nothing is written instead of a default collation.
  if (Clause == nullptr) return;
  Append(u" COLLATE ");
  BuildExpr(Arg(Clause, 0));
}

// The direction of an item or indexed column: its argument 2, an ASC or DESC clause.
void TKVRExprBuilder::WriteDirection(const TKVRExprToken* Token) {
  const TKVRExprToken* Direction = Arg(Token, 2);
  // A missing clause leaves the direction out of the text, so an item read without ASC or DESC is
  // written without one.
  if (Direction == nullptr) return;
  if (Direction->TokenOperator() == toASC) Append(u" ASC");
  if (Direction->TokenOperator() == toDESC) Append(u" DESC");
}

// Writes what a token says by itself. For operators and functions that is just the word or sign;
// their operands, arguments and parentheses are the work of the Build methods.
void TKVRExprBuilder::WriteTokenText(const TKVRExprToken* Token) {
  switch (Token->TokenType()) {
    case ttNONE:
    case ttCOLUMNREF:
    case ttLINKEDCOLUMNREF:
    case ttROWCOLUMNREF:
    case ttTABLEREF:
      // A derived table is a reference whose argument 0 is its query. It is written in parentheses
      // and, like a plain table, then takes its correlation name.
      if (Token->TokenOperator() == toDERIVED) {
        Append(u"(");
        // Level -1 makes WriteIndentation write nothing, so the query inside the parentheses runs
        // on with single spaces as separators.
        FIndentationLevel = -1;
        BuildQuery(Arg(Token, 0), true);
        Append(u")");
      } else {
        WriteQualifiedName(Token);
      }
      if (Token->TokenType() == ttTABLEREF) {
        if (!Token->CorrelationName().empty()) {
          Append(u" AS ");
          WriteQuotedName(Token->CorrelationName());
        }
      } else if (Token->TokenType() == ttCOLUMNREF) {
        // A column reference has fixed places: a clause with the subscript at 0, the collation at
        // 1 and the direction at 2. An absent part is a nil and writes nothing.
        if (const TKVRExprToken* Subscript = Arg(Token, 0)) {
          Append(u" [");
          BuildOperand(Arg(Subscript, 0), lvValue);
          Append(u"]");
        }
        WriteCollation(Token);
        WriteDirection(Token);
      }
      return;
    case ttARRAY:
      WriteBareName(Token->Name());
      Append(u" [");
      // The size of the array is the number of arguments its token holds; it is not stored as a
      // value of its own.
      Append(IntegerToStr(Token->NumArguments()));
      Append(u"]");
      return;
    case ttARRAYREF:
    case ttPARAMREF:
    case ttVARIABLEREF:
      WriteBareName(Token->Name());
      WriteCollation(Token);
      return;
    case ttARRAYELEMENTREF:
      WriteBareName(Token->Name());
      Append(u" [");
      // The index sits one level down, inside the clause at argument 0. It is read as a value, so
      // a comparison there would be written in parentheses.
      BuildOperand(Arg(Arg(Token, 0), 0), lvValue);
      Append(u"]");
      WriteCollation(Token);
      return;
    case ttCURSOR:
    case ttCURSORREF:
    case ttPROCREF:
    case ttSTATEMENT:
    case ttSTATEMENTREF:
    case ttPARAM:
    case ttVARIABLE:
      WriteBareName(Token->Name());
      return;
    case ttBINARY:
      Append(BinaryOperatorText(Token->TokenOperator()));
      return;
    case ttEXTBINARY:
      Append(ExtOperatorText(Token->TokenOperator()));
      return;
    case ttUNARY:
      Append(Token->TokenOperator() == toNEGATE ? u"-" : u"NOT");
      return;
    case ttCONST:
      WriteLiteral(Token->TokenConstant(), Token->DataType(), Token->SubType());
      return;
    case ttDYNPARAMREF:
      // With parameter values switched on, a bound parameter is shown as the literal it stands
      // for. Null is tested first because it needs the word NULL, not a quoted text; with no value
      // at hand the question mark remains.
      if (FIncludeParameterValues && Token->Value() != nullptr) {
        if (Token->Value()->Null()) {
          Append(u"NULL");
        } else {
          WriteLiteral(Token->Value()->AsString(), Token->DataType(), Token->SubType());
        }
      } else {
        Append(u"?");
      }
      return;
    case ttDATATYPE:
      WriteDataType(Token);
      return;
    case ttFUNCREF:
      if (Token->TokenOperator() == toUDF) {
        WriteBareName(Token->Name());
      } else {
        Append(FunctionName(Token->TokenOperator()));
      }
      return;
    // BuildExpr sends queries to BuildQuery, so this branch serves direct calls. It writes the
    // first select column alone, preferring the text held in the column over its expression.
    case ttQUERY: {
      const TKVRExprToken* Column = Arg(Arg(Token, qaSelectList), 0);
      if (Column == nullptr) return;
      if (!Column->TokenConstant().empty()) {
        Append(Column->TokenConstant());
      } else {
        BuildExpr(Arg(Column, 0));
      }
      return;
    }
    case ttSELECTCOLUMN:
      WriteQuotedName(Token->CorrelationName());
      return;
    case ttSELECTCOLUMNREF:
      // A reference to a select-list column stands for that column's expression.
      BuildExpr(Token->SourceToken() != nullptr ? Arg(Token->SourceToken(), 0) : Arg(Token, 0));
      return;
    // These tokens group others or have no text of their own in an expression, so they are passed
    // over silently and do not fall to the quoted name of the default branch.
    case ttBLOCK:
    case ttBLOCKCLAUSE:
    case ttCLAUSE:
    case ttCONTROL:
    case ttDYNPARAM:
    case ttDYNSTATEMENT:
    case ttFILE:
    case ttJOIN:
    case ttPRIVILEGE:
    case ttROWVALUE:
    case ttROWVARIABLE:
    case ttSCRIPT:
    case ttSTORE:
    case ttTRIGGER:
    case ttUPDATES:
    case ttVIEW:
      return;
    default:
      WriteQuotedName(Token->Name());
  }
}

// The declared type as the data-type syntax reads it back: the type words, then the length, or the
// precision and scale, as written in the tree; a tree whose type was set without such arguments gets
// the length and scale it carries.
void TKVRExprBuilder::WriteDataType(const TKVRExprToken* Token) {
  const int32_t DataType = Token->DataType();
  const int32_t SubType = Token->SubType();
  const bool TextType = IsTextType(DataType, SubType);
  const bool Sized = DataType == dtCharacter || DataType == dtByte;
  const bool Numeric = DataType == dtDecimal || DataType == dtFloat;
  bool HasSizeArguments = false;
  // A GUID is left out because its size is not a matter of choice; it goes through the branch
  // without size arguments.
  if (Sized && SubType != subGUID) {
    HasSizeArguments = Arg(Token, 0) != nullptr;
  } else if (Numeric) {
    HasSizeArguments = Arg(Token, 0) != nullptr;
  }
  // Two sources for the size: without arguments the token's Length and Scale go into
  // GetDataTypeSQL. With arguments it gets zeros, and the size is written from the tree, so a
  // DECIMAL with arguments 10 and 2 ends in (10,2).
  if (!HasSizeArguments) {
    Append(GetDataTypeSQL(DataType, SubType, Token->Length(), Token->Scale()));
  } else {
    Append(GetDataTypeSQL(DataType, SubType, 0, 0));
    Append(u"(");
    BuildOperand(Arg(Token, 0), lvPrimary);
    // The test for a numeric type is needed because argument 1 has two meanings: the scale of a
    // number, but the collation of a text type.
    if (Numeric && Arg(Token, 1) != nullptr) {
      Append(u",");
      BuildOperand(Arg(Token, 1), lvPrimary);
    }
    Append(u")");
  }
  if (TextType) {
    if (const TKVRExprToken* Collation = Arg(Token, 1)) {
      Append(u" COLLATE ");
      WriteQuotedName(Collation->Name());
    }
  }
}

// ---- Plan notes ----

void TKVRExprBuilder::WriteIndexHint(const TKVRExprToken* Token) {
  // A hint is given for a part that is read by row scan, type 0, and that has columns to suggest.
  // Anything else returns at once, so WritePlanNote can call this without checking.
  if (Token == nullptr || Token->OptimizeType() != 0 || Token->OptimizeHintName().empty()) return;
  // Two separators in a row leave an empty line before the hint when line breaks are on.
  WriteSeparator();
  WriteSeparator();
  Append(FormatString(SKVRPlanIndexHint, Token->OptimizeName(), Token->OptimizeHintName()));
}

void TKVRExprBuilder::WritePlanNote(const TKVRExprToken* Token) {
  // A part without an optimizer name or without column references, such as a comparison of two
  // constants, has no scan to report.
  if (Token->OptimizeName().empty() || !HasColumnRefs(Token)) return;
  if (Token->PartialLength() != 0) {
    Append(FormatString(SKVRPlanPartialLength, Token->PartialLength()));
    Append(u" ");
  }
  const std::u16string Count = IntegerToStr(Token->OptimizeCount());
  const std::u16string Cost = ByteSizeToStr(Token->OptimizeCost());
  switch (Token->OptimizeType()) {
    case 0:
      // Row scan now but an index scan before, as LastOptimizeType tells: the note then says that
      // index scans were eliminated for their cost. With both at 0 the plain row scan text is
      // used.
      if (Token->LastOptimizeType() != 0) {
        Append(FIncludePlanCosts
                   ? FormatString(SKVRPlanRowScanEliminatedCosts, Token->OptimizeName(), Count, Cost)
                   : FormatString(SKVRPlanRowScanEliminated, Token->OptimizeName()));
      } else {
        Append(FIncludePlanCosts ? FormatString(SKVRPlanRowScanCosts, Token->OptimizeName(), Count, Cost)
                                 : FormatString(SKVRPlanRowScan, Token->OptimizeName()));
      }
      break;
    case 2:
      Append(FIncludePlanCosts ? FormatString(SKVRPlanIndexScanCosts, Token->OptimizeName(), Count, Cost)
                               : FormatString(SKVRPlanIndexScan, Token->OptimizeName()));
      break;
    // Other types get no scan text, yet the hints below are still considered.
    default:
      break;
  }
  const bool Junction =
      Token->TokenType() == ttBINARY && (Token->TokenOperator() == toAND || Token->TokenOperator() == toOR);
  const TKVRExprToken* Left = Token->LeftToken();
  const TKVRExprToken* Right = Token->RightToken();
  // An AND or OR whose sides were optimised differently gets a hint per side; when type and name
  // agree, one hint for the whole is enough. With an index scan on the left and a row scan on the
  // right, the left call writes nothing and the right one may.
  if (Junction && Left != nullptr && Right != nullptr &&
      (Left->OptimizeType() != Right->OptimizeType() ||
       !SameTextNoLocale(Left->OptimizeName(), Right->OptimizeName()))) {
    WriteIndexHint(Left);
    WriteIndexHint(Right);
  } else {
    WriteIndexHint(Token);
  }
}

// ---- Expressions ----

void TKVRExprBuilder::BuildOperand(const TKVRExprToken* Token, int32_t RequiredLevel) {
  // The one place where precedence turns into parentheses for an operand. A product under a plus
  // has 6 against a required 5 and stays bare; a sum under a product has 5 against 6 and is
  // wrapped.
  if (Token != nullptr && TextLevel(Token) < RequiredLevel) {
    Append(u"(");
    BuildExpr(Token);
    Append(u")");
  } else {
    BuildExpr(Token);
  }
}

void TKVRExprBuilder::BuildExpr(const TKVRExprToken* Token) {
  if (Token == nullptr) return;
  if (Token->TokenType() == ttQUERY) {
    // With level -1 separators carry no indentation, and the true passed next turns line breaks
    // off, so a query inside an expression stays on one line.
    FIndentationLevel = -1;
    BuildQuery(Token, true);
    return;
  }
  const bool Parenthesised = HasOwnParentheses(Token);
  if (Parenthesised) Append(u"(");
  switch (Token->TokenType()) {
    case ttBINARY:
      // Binary, extended and function tokens close the parenthesis opened above themselves and
      // return, because some of them write an interval qualifier or a plan note after it. The
      // remaining kinds are closed at the end of this method.
      BuildBinary(Token, Parenthesised);
      return;
    case ttEXTBINARY:
      BuildExtBinary(Token, Parenthesised);
      return;
    case ttFUNCREF:
      BuildFunction(Token, Parenthesised);
      return;
    case ttROWVALUE:
      Append(u"(");
      // A row value writes its parentheses as part of its syntax, so its items need no more than
      // the loosest expression level.
      for (int32_t I = 0; I < Token->NumArguments(); ++I) {
        if (I > 0) Append(u", ");
        BuildOperand(Token->ArgumentTokens(I), lvOr);
      }
      Append(u")");
      break;
    case ttUNARY:
      WriteTokenText(Token);
      Append(u" ");
      // NOT needs a predicate and a minus sign a primary. NOT over an AND compares 2 with 4 and
      // becomes NOT (a AND b); a NOT inside a NOT is wrapped as well, with 3 against 4.
      BuildOperand(Token->LeftToken(), Token->TokenOperator() == toNOT ? lvPredicate : lvPrimary);
      break;
    default:
      WriteTokenText(Token);
      break;
  }
  if (Parenthesised) Append(u")");
}

void TKVRExprBuilder::BuildBinary(const TKVRExprToken* Token, bool Parenthesised) {
  // A chain of left-associative operations (a OR b OR c ...) nests to the left as deep as it is long,
  // so its left spine is written by a loop: the openings first, the innermost left operand, then each
  // operation's operator, right operand and closing, from the inside out. The flags a step changes
  // hold for its operands, so each spine node records the state it is written in. A chain that nests
  // to the right (conditions reordered for the optimiser) is written by the same loop: the outermost
  // operation's right operand is the next spine, and what follows it waits in Tails.
  struct TSpineNode {
    const TKVRExprToken* Token;
    bool Wrapped;        // in parentheses because of precedence (outside its own)
    bool Parenthesised;  // in its own parentheses
    bool Plan;           // FIncludePlan when the node is written
    bool LineBreaks;     // FIncludeLineBreaks while it is written
    bool Split;          // AND or OR whose operands carry notes of their own, on lines of their own
    bool OperandPlan;    // FIncludePlan for its operands
    // The lowest level each operand may have without being wrapped, as RequiredLevel in
    // BuildOperand.
    int32_t LeftLevel;
    int32_t RightLevel;
  };
  struct TTail {
    TSpineNode Entry;     // the operation whose right operand is being written
    bool OperandWrapped;  // that operand in parentheses because of precedence
    bool Plan;            // the flags to restore once the operation is written
    bool LineBreaks;
  };
  // Both flags are passed their present values, so nothing changes here; the point is that they
  // come back on leaving, after the loops below have set them many times.
  TKVRFlagRestorer SavedPlan(FIncludePlan, FIncludePlan);
  TKVRFlagRestorer SavedLineBreaks(FIncludeLineBreaks, FIncludeLineBreaks);
  // What follows an operation's right operand.
  const auto WriteEnd = [this](const TSpineNode& Entry) {
    const TKVRTokenOperator Op = Entry.Token->TokenOperator();
    // The node's own parenthesis closes first, since an interval qualifier belongs behind it: (a -
    // b) and then the qualifier. A parenthesis added for precedence closes last and encloses
    // qualifier and note.
    if (Entry.Parenthesised) Append(u")");
    // The operands may have been written with notes off, so the node's own setting is put back
    // before deciding on its note.
    FIncludePlan = Entry.Plan;
    // A split AND or OR has had notes written for its operands and gets none of its own.
    if (!Entry.Split) {
      if (Op == toSUBINTERVAL) {
        Append(u" ");
        WriteIntervalQualifier(Entry.Token->DataType(), Entry.Token->SubType());
      }
      if (FIncludePlan && (Op == toAND || Op == toOR || IsComparisonOperator(Op))) {
        WriteSeparator();
        WriteSeparator();
        WritePlanNote(Entry.Token);
      }
    }
    if (Entry.Wrapped) Append(u")");
  };
  std::vector<TTail> Tails;
  std::vector<TSpineNode> Spine;
  // Each pass writes one left spine. It ends the loop unless the outermost right operand is itself
  // a binary operation, which then becomes the spine of the next pass.
  for (;;) {
    // On later passes these are the flags already set for the right operand, so they are what must
    // hold again when that operand is finished.
    const bool EntryPlan = FIncludePlan;
    const bool EntryLineBreaks = FIncludeLineBreaks;
    Spine.clear();
    bool Plan = FIncludePlan;
    bool LineBreaks = FIncludeLineBreaks;
    bool Wrapped = false;
    bool OwnParentheses = Parenthesised;
    const TKVRExprToken* Node = Token;
    for (;;) {
      const TKVRTokenOperator Op = Node->TokenOperator();
      // Plan notes take lines of their own, so a node written with notes has line breaks on even
      // if the builder's flag is off. Both levels start at value, the right setting for
      // comparisons.
      TSpineNode Entry{Node, Wrapped, OwnParentheses, Plan, LineBreaks || Plan, false, false, lvValue, lvValue};
      // Left-associative levels: the right operand must bind tighter than the operator itself.
      switch (Op) {
        case toOR:
          Entry.LeftLevel = lvOr;
          Entry.RightLevel = lvAnd;
          break;
        case toAND:
          Entry.LeftLevel = lvAnd;
          Entry.RightLevel = lvNot;
          break;
        case toADD:
        case toSUB:
        case toSUBINTERVAL:
          // The tree for a - (b - c) has a subtraction on the right, 5 against the required 6, so
          // the parentheses are kept. (a - b) - c has it on the left, where 5 is enough, and is
          // written a - b - c.
          Entry.RightLevel = lvTerm;
          break;
        case toMUL:
        case toDIV:
        case toMOD:
          Entry.LeftLevel = lvTerm;
          Entry.RightLevel = lvFactor;
          break;
        default:
          break;  // comparisons take two values
      }
      const bool Junction = Op == toAND || Op == toOR;
      // An AND or OR with no optimizer name of its own was not optimised as a whole, so its
      // operands are written separately with their notes.
      Entry.Split = Junction && Plan && Node->OptimizeName().empty();
      // A branch optimised as a whole carries one note; its operands none.
      Entry.OperandPlan = Entry.Split ? Plan : Plan && !Junction;
      Spine.push_back(Entry);
      const TKVRExprToken* Left = Node->LeftToken();
      // The spine ends at the first left operand that is not a binary operation; BuildOperand
      // writes that one below.
      if (Left == nullptr || Left->TokenType() != ttBINARY) break;
      Plan = Entry.OperandPlan;
      LineBreaks = Entry.LineBreaks;
      OwnParentheses = HasOwnParentheses(Left);
      // A node with its own parentheses is not wrapped again. The level is compared with what the
      // parent requires, since the parenthesis protects it from the parent's operator.
      Wrapped = !OwnParentheses && TextLevel(Left) < Entry.LeftLevel;
      Node = Left;
    }
    // Starts at 1 because the opening of node 0 is already written, by BuildExpr on the first pass
    // and by the hand-over below on later ones. Going from outermost to innermost puts the
    // openings in reading order.
    for (size_t I = 1; I < Spine.size(); ++I) {
      if (Spine[I].Wrapped) Append(u"(");
      if (Spine[I].Parenthesised) Append(u"(");
    }
    // The innermost left operand is written under the settings of the deepest node, which may have
    // notes off because an enclosing AND or OR carries one for all.
    FIncludePlan = Spine.back().OperandPlan;
    FIncludeLineBreaks = Spine.back().LineBreaks;
    BuildOperand(Spine.back().Token->LeftToken(), Spine.back().LeftLevel);
    const TKVRExprToken* Next = nullptr;
    // From the inside out: for (a OR b) AND c the spine is AND, OR. The opening and a are written
    // already, then OR adds b and its closing, and AND adds c.
    for (auto Entry = Spine.rbegin(); Entry != Spine.rend(); ++Entry) {
      const TKVRExprToken* Operation = Entry->Token;
      // Set anew for each node, since writing the one before has left the flags at that node's
      // values.
      FIncludeLineBreaks = Entry->LineBreaks;
      FIncludePlan = Entry->OperandPlan;
      // A split operation puts its word between empty lines, so the notes of the two operands stay
      // apart.
      if (Entry->Split) {
        WriteSeparator();
        WriteSeparator();
        WriteTokenText(Operation);
        WriteSeparator();
        WriteSeparator();
      } else {
        Append(u" ");
        WriteTokenText(Operation);
        Append(u" ");
      }
      const TKVRExprToken* Right = Operation->RightToken();
      // Just the outermost operation can hand its right operand on, because nothing else of this
      // spine remains to be written after it. A binary right operand deeper in the spine goes
      // through BuildOperand and so through a new call.
      if (std::next(Entry) == Spine.rend() && Right != nullptr && Right->TokenType() == ttBINARY) {
        // What BuildOperand and BuildExpr would open before writing this operation.
        const bool OperandWrapped = TextLevel(Right) < Entry->RightLevel;
        if (OperandWrapped) Append(u"(");
        Parenthesised = HasOwnParentheses(Right);
        if (Parenthesised) Append(u"(");
        // Keeps what is still owed once the right operand is complete: its wrapping parenthesis,
        // the end of this operation and the flags from before the pass.
        Tails.push_back({*Entry, OperandWrapped, EntryPlan, EntryLineBreaks});
        Next = Right;
        break;
      }
      BuildOperand(Right, Entry->RightLevel);
      WriteEnd(*Entry);
    }
    // No further spine, so the flags return to what they were when this pass began, ready for the
    // closing of the waiting operations.
    if (Next == nullptr) {
      FIncludePlan = EntryPlan;
      FIncludeLineBreaks = EntryLineBreaks;
      break;
    }
    Token = Next;
  }
  // Last in, first out, as the innermost operation must close first. For a AND (b AND (c AND d))
  // two entries wait; the one of b closes its operand before the one of a does.
  while (!Tails.empty()) {
    const TTail Tail = Tails.back();
    Tails.pop_back();
    if (Tail.OperandWrapped) Append(u")");
    WriteEnd(Tail.Entry);
    FIncludePlan = Tail.Plan;
    FIncludeLineBreaks = Tail.LineBreaks;
  }
}

void TKVRExprBuilder::BuildExtBinary(const TKVRExprToken* Token, bool Parenthesised) {
  const TKVRTokenOperator Op = Token->TokenOperator();
  // As in BuildBinary, notes bring line breaks with them. The restorer limits this to the present
  // predicate.
  TKVRFlagRestorer LineBreaks(FIncludeLineBreaks, FIncludeLineBreaks || FIncludePlan);
  BuildOperand(Arg(Token, 0), lvValue);
  Append(u" ");
  WriteTokenText(Token);
  switch (Op) {
    case toBETWEEN:
    case toNOTBETWEEN:
      Append(u" ");
      // Each bound must be a value, so an AND inside a bound is put in parentheses and cannot be
      // taken for the AND between the bounds.
      BuildOperand(Arg(Token, 1), lvValue);
      for (int32_t I = 2; I < Token->NumArguments(); ++I) {
        Append(u" AND ");
        BuildOperand(Token->ArgumentTokens(I), lvValue);
      }
      break;
    case toCONTAINS:
    case toCONTAINSANY:
    case toNOTCONTAINS:
    case toNOTCONTAINSANY:
      Append(u" ");
      // The search operand has to be a primary, so even a concatenating sum here is written in
      // parentheses.
      BuildOperand(Arg(Token, 1), lvPrimary);
      break;
    case toIN:
    case toNOTIN: {
      Append(u" (");
      // IN (SELECT ...) holds the query as its only item.
      const bool Subquery =
          Token->NumArguments() == 2 && Arg(Token, 1) != nullptr && Arg(Token, 1)->TokenType() == ttQUERY;
      // Argument 0 is the tested value, already written, so the list begins at 1. A lone query
      // gets the weakest level, as the list's parentheses already enclose it; a query among
      // several items is below the value level and gets its own.
      for (int32_t I = 1; I < Token->NumArguments(); ++I) {
        if (I > 1) Append(u", ");
        BuildOperand(Token->ArgumentTokens(I), Subquery ? lvQuery : lvValue);
      }
      Append(u")");
      break;
    }
    case toLIKE:
    case toNOTLIKE:
      Append(u" ");
      BuildOperand(Arg(Token, 1), lvValue);
      // ESCAPE is optional and is the third argument; without it the predicate ends with the
      // pattern.
      if (const TKVRExprToken* Escape = Arg(Token, 2)) {
        Append(u" ESCAPE ");
        BuildOperand(Escape, lvPrimary);
      }
      break;
    default:
      break;
  }
  // The parenthesis closes before the note, so the note stands outside the predicate's text.
  if (Parenthesised) Append(u")");
  if (FIncludePlan) {
    WriteSeparator();
    WriteSeparator();
    WritePlanNote(Token);
  }
}

// Where a wildcard may stand (a select item, an aggregate's argument) a column reference named "*" is
// the wildcard and is written bare; quoted it would read back as a column called "*".
void TKVRExprBuilder::BuildOperandOrWildcard(const TKVRExprToken* Token, int32_t Level) {
  if (Token == nullptr || Token->TokenType() != ttCOLUMNREF || Token->Name() != u"*") {
    BuildOperand(Token, Level);
    return;
  }
  // The qualifier is kept, so a wildcard for one source comes out as its quoted name, a dot and a
  // bare asterisk.
  WriteQualifier(Token);
  Append(u"*");
}

void TKVRExprBuilder::BuildFunction(const TKVRExprToken* Token, bool Parenthesised) {
  const TKVRTokenOperator Op = Token->TokenOperator();
  WriteTokenText(Token);
  // CASE has no parentheses around its parts; it is closed by the word END, which
  // BuildFunctionArguments writes.
  if (Op == toICASE) {
    Append(u" ");
    BuildFunctionArguments(Token);
  } else if (Op == toINTRANS && Token->NumArguments() == 0) {
    // INTRANSACTION() is no call the parser accepts; the bare word is.
  } else {
    if (Op == toEXISTS) Append(u" ");
    Append(u"(");
    BuildFunctionArguments(Token);
    Append(u")");
  }
  if (Parenthesised) Append(u")");
}

void TKVRExprBuilder::BuildFunctionArguments(const TKVRExprToken* Token) {
  const TKVRTokenOperator Op = Token->TokenOperator();
  if (IsAggregateOperator(Op)) {
    // For an aggregate TokenID works like two bits, 1 for DISTINCT and 2 for ORDERED, so 3 writes
    // both words in that order.
    switch (Token->TokenID()) {
      case 1:
        Append(u"DISTINCT ");
        break;
      case 2:
        Append(u"ORDERED ");
        break;
      case 3:
        Append(u"DISTINCT ORDERED ");
        break;
      default:
        break;
    }
    BuildOperandOrWildcard(Arg(Token, 0), lvValue);
    // LIST is the one aggregate written with a second argument; the others return after their
    // first.
    if (Op == toLIST && Arg(Token, 1) != nullptr) {
      Append(u", ");
      BuildOperand(Arg(Token, 1), lvValue);
    }
    return;
  }
  switch (Op) {
    case toCAST: {
      BuildOperand(Arg(Token, 0), lvOr);
      Append(u", ");
      // The arguments have fixed positions: value, type, date format, time format, decimal
      // character and boolean literals. Each option is found by its index, so one that is absent
      // must still be held by a nil when a later one is present.
      if (const TKVRExprToken* Type = Arg(Token, 1)) WriteDataType(Type);
      if (const TKVRExprToken* DateFormat = Arg(Token, 2)) {
        Append(u" DATE FORMAT ");
        BuildOperand(DateFormat, lvPrimary);
      }
      if (const TKVRExprToken* TimeFormat = Arg(Token, 3)) {
        Append(u" TIME FORMAT ");
        BuildOperand(TimeFormat, lvPrimary);
        // The AM and PM literals hang below the time format token, so they are written only
        // together with a time format.
        if (const TKVRExprToken* AmLiteral = Arg(TimeFormat, 0)) {
          Append(u" AM LITERAL ");
          BuildOperand(AmLiteral, lvPrimary);
        }
        if (const TKVRExprToken* PmLiteral = Arg(TimeFormat, 1)) {
          Append(u" PM LITERAL ");
          BuildOperand(PmLiteral, lvPrimary);
        }
      }
      if (const TKVRExprToken* DecimalChar = Arg(Token, 4)) {
        Append(u" DECIMAL CHAR ");
        BuildOperand(DecimalChar, lvPrimary);
      }
      if (const TKVRExprToken* Booleans = Arg(Token, 5)) {
        Append(u" BOOLEAN TRUE LITERAL ");
        BuildOperand(Arg(Booleans, 0), lvPrimary);
        Append(u" FALSE LITERAL ");
        BuildOperand(Arg(Booleans, 1), lvPrimary);
      }
      return;
    }
    case toEXTRACTDAY:
    case toEXTRACTDAYOFWEEK:
    case toEXTRACTDAYOFYEAR:
    case toEXTRACTHOUR:
    case toEXTRACTMINUTE:
    case toEXTRACTMONTH:
    case toEXTRACTMSECOND:
    case toEXTRACTSECOND:
    case toEXTRACTWEEK:
    case toEXTRACTYEAR:
      Append(ExtractPartWord(Op));
      Append(u", ");
      BuildOperand(Arg(Token, 0), lvValue);
      return;
    case toTRIM:
    case toTRIMBOTH:
    case toTRIMLEADING:
    case toTRIMTRAILING:
      // The position word comes from the operator and has no argument, so argument 0 is the text
      // to remove and argument 1 the text to trim, as in TRIM(LEADING 'x', a).
      Append(TrimPositionWord(Op));
      Append(u" ");
      BuildOperand(Arg(Token, 0), lvPrimary);
      Append(u", ");
      BuildOperand(Arg(Token, 1), lvValue);
      return;
    case toICASE: {
      // Conditions and results are two lists paired by index. The ELSE branch is an entry marked
      // toDEFAULT in the first list, with its result at the same index in the second.
      const TKVRExprToken* Options = Arg(Token, 0);
      const TKVRExprToken* Results = Arg(Token, 1);
      WriteSeparator();
      for (int32_t I = 0; Options != nullptr && I < Options->NumArguments(); ++I) {
        const TKVRExprToken* Option = Options->ArgumentTokens(I);
        if (Option != nullptr && Option->TokenOperator() == toDEFAULT) {
          Append(u"ELSE");
        } else {
          Append(u"WHEN ");
          BuildOperand(Option, lvOr);
          Append(u" THEN");
        }
        Append(u" ");
        BuildOperand(Arg(Results, I), lvOr);
        WriteSeparator();
      }
      Append(u"END");
      return;
    }
    default:
      for (int32_t I = 0; I < Token->NumArguments(); ++I) {
        if (I > 0) Append(u", ");
        const TKVRExprToken* Argument = Token->ArgumentTokens(I);
        const bool Query = Argument != nullptr && Argument->TokenType() == ttQUERY;
        BuildOperand(Argument, Op == toEXISTS && Query ? lvQuery : FunctionArgumentLevel(Token, I));
      }
  }
}

// ---- Queries ----

void TKVRExprBuilder::BuildQuery(const TKVRExprToken* Token, bool NoLineBreaks) {
  if (Token == nullptr) return;
  if (const TKVRExprToken* SetClause = Arg(Token, qaSetOperation)) {
    // The word belongs to the query that comes second, so it is written before that query's own
    // opening parenthesis and SELECT.
    if (const char16_t* Word = SetOperationWord(SetClause->TokenOperator())) {
      Append(Word);
      WriteSeparator();
    }
  }
  if (Token->Parentheses()) Append(u"(");
  const bool Subquery = Token->TokenOperator() == toCORRELATED || Token->TokenOperator() == toUNCORRELATED;
  // A subquery stays on one line whatever the caller asked for. The flag can be lowered here but
  // not raised, so queries nested further down stay without line breaks too.
  TKVRFlagRestorer LineBreaks(FIncludeLineBreaks, FIncludeLineBreaks && !NoLineBreaks && !Subquery);
  const TKVRExprToken* SelectList = Arg(Token, qaSelectList);
  // ALL is spelled out when the tree does not ask for DISTINCT, even if the source text had a bare
  // SELECT.
  Append(SelectList != nullptr && SelectList->TokenOperator() == toDISTINCT ? u"SELECT DISTINCT"
                                                                            : u"SELECT ALL");
  WriteSelectList(Token);
  WriteInto(Token);
  WriteFrom(Token);
  WriteWhere(Arg(Token, qaFrom), Arg(Token, qaWhere));
  WriteItems(Arg(Token, qaGroupBy), u"GROUP BY ");
  WriteHaving(Token);
  // The rest of the chain comes before this query's ORDER BY, which applies to the combined
  // result: SELECT ALL a FROM t UNION SELECT ALL a FROM u ORDER BY a. The false passed on does not
  // bring back line breaks that were turned off above.
  if (const TKVRExprToken* Next = Arg(Token, qaNextQuery)) {
    WriteSeparator();
    BuildQuery(Next, false);
  }
  WriteItems(Arg(Token, qaOrderBy), u"ORDER BY ");
  WriteQueryHints(Token);
  if (Token->Parentheses()) Append(u")");
}

void TKVRExprBuilder::WriteSelectList(const TKVRExprToken* Query) {
  const TKVRExprToken* SelectList = Arg(Query, qaSelectList);
  bool First = true;
  for (int32_t I = 0; SelectList != nullptr && I < SelectList->NumArguments(); ++I) {
    const TKVRExprToken* Column = SelectList->ArgumentTokens(I);
    // Hidden columns are in the tree but not in the text. First, and not the index, decides about
    // the comma, so a hidden column at the start leaves no stray one.
    if (Column == nullptr || Column->Hidden()) continue;
    if (!First) Append(u",");
    First = false;
    WriteSeparator();
    BuildOperandOrWildcard(Arg(Column, 0), lvOr);
    if (!Column->CorrelationName().empty()) {
      Append(u" AS ");
      WriteQuotedName(Column->CorrelationName());
    }
  }
}

void TKVRExprBuilder::WriteInto(const TKVRExprToken* Query) {
  const TKVRExprToken* Into = Arg(Query, qaInto);
  if (Into == nullptr) return;
  WriteSeparator();
  Append(u"INTO");
  for (int32_t I = 0; I < Into->NumArguments(); ++I) {
    if (I > 0) Append(u",");
    Append(u" ");
    if (const TKVRExprToken* Target = Into->ArgumentTokens(I)) WriteTokenText(Target);
  }
}

void TKVRExprBuilder::WriteFrom(const TKVRExprToken* Query) {
  const TKVRExprToken* From = Arg(Query, qaFrom);
  if (From == nullptr) return;
  WriteSeparator();
  Append(u"FROM");
  bool FirstWritten = true;
  for (int32_t I = 0; I < From->NumArguments(); ++I) {
    const TKVRExprToken* Source = From->ArgumentTokens(I);
    if (Source == nullptr) continue;
    // A source that is joined to another by INNER, LEFT or RIGHT JOIN is written with that join.
    const bool Listed = FindJoinSource(*Query, toCROSSJOIN, Source) != nullptr ||
                        (FindJoinSource(*Query, toINNERJOIN, Source) == nullptr &&
                         FindJoinSource(*Query, toLEFTOUTERJOIN, Source) == nullptr &&
                         FindJoinSource(*Query, toRIGHTOUTERJOIN, Source) == nullptr);
    // A source that came in through a join is not listed by itself, as the JOIN text names it.
    // Without this test it would appear twice.
    if (Listed) {
      if (FirstWritten) {
        Append(u" ");
      } else {
        Append(u",");
        // If the source before ended in join clauses, the next one starts on a new line instead of
        // following the last condition.
        if (I > 0 && HasNonCrossJoins(From->ArgumentTokens(I - 1))) {
          WriteSeparator();
        } else {
          Append(u" ");
        }
      }
      FirstWritten = false;
      WriteTokenText(Source);
    }
    // Joins are stored at their left source. When a joins b and b joins c, b is not listed but its
    // join to c is still written here, as a further clause after the first.
    if (HasNonCrossJoins(Source)) {
      if (Listed) {
        Append(u" ");
      } else {
        WriteSeparator();
      }
      WriteJoins(Source);
    }
  }
}

void TKVRExprBuilder::WriteJoins(const TKVRExprToken* Source) {
  const TKVRExprToken* Joins = Arg(Source, saJoins);
  bool First = true;
  for (int32_t I = 0; I < Joins->NumArguments(); ++I) {
    const TKVRExprToken* Join = Joins->ArgumentTokens(I);
    // Skipped joins must not count as the first, or the next one written would start with a
    // needless separator.
    if (Join == nullptr || Join->TokenOperator() == toCROSSJOIN) continue;
    if (!First) WriteSeparator();
    First = false;
    Append(JoinWord(Join->TokenOperator()));
    Append(u" ");
    if (Join->TargetToken() != nullptr) WriteTokenText(Join->TargetToken());
    Append(u" ON");
    int32_t Written = 0;
    // Several conditions are joined by AND, so an OR among them needs parentheses: ON (a = b OR c
    // = d) AND e = f. A single condition may be an OR and stays bare.
    const int32_t Level = Join->NumArguments() > 1 ? lvAnd : lvOr;
    for (int32_t K = 0; K < Join->NumArguments(); ++K) {
      const TKVRExprToken* Condition = Join->ArgumentTokens(K);
      if (Condition == nullptr) continue;
      // Counts conditions actually written, so a nil at the start does not produce a leading AND.
      if (Written++ > 0) Append(u" AND");
      Append(u" ");
      BuildOperand(Condition, Level);
    }
  }
}

void TKVRExprBuilder::WriteWhere(const TKVRExprToken* From, const TKVRExprToken* Where) {
  // The conditions the validater attached to the sources come first, then those of WHERE; all are
  // joined by AND, so an OR among several is kept in parentheses.
  int32_t Count = 0;
  // A first pass that writes nothing: the total has to be known beforehand, as it decides whether
  // the very first condition needs parentheses.
  auto CountIn = [&Count](const TKVRExprToken* Clause) {
    for (int32_t I = 0; Clause != nullptr && I < Clause->NumArguments(); ++I) {
      if (Clause->ArgumentTokens(I) != nullptr) ++Count;
    }
  };
  for (int32_t I = 0; From != nullptr && I < From->NumArguments(); ++I) {
    CountIn(Arg(From->ArgumentTokens(I), saConditions));
  }
  CountIn(Where);
  // No condition anywhere, so the word WHERE is left out too.
  if (Count == 0) return;
  const int32_t Level = Count > 1 ? lvAnd : lvOr;
  bool First = true;
  // Shared by the source conditions and the WHERE clause; First lives outside it, so the keyword
  // is written once and later clauses go on with AND.
  auto WriteClause = [&](const TKVRExprToken* Clause) {
    for (int32_t I = 0; Clause != nullptr && I < Clause->NumArguments(); ++I) {
      const TKVRExprToken* Condition = Clause->ArgumentTokens(I);
      if (Condition == nullptr) continue;
      if (First) {
        WriteSeparator();
        Append(u"WHERE ");
        First = false;
      } else {
        Append(u" AND ");
      }
      BuildOperand(Condition, Level);
    }
  };
  for (int32_t I = 0; From != nullptr && I < From->NumArguments(); ++I) {
    WriteClause(Arg(From->ArgumentTokens(I), saConditions));
  }
  WriteClause(Where);
}

// GROUP BY and ORDER BY items: the expression, its collation and its direction.
void TKVRExprBuilder::WriteItems(const TKVRExprToken* Clause, std::u16string_view Keyword) {
  // An empty clause is treated like a missing one, since the keyword without items would not be
  // valid SQL.
  if (Clause == nullptr || Clause->NumArguments() == 0) return;
  WriteSeparator();
  Append(Keyword);
  bool First = true;
  for (int32_t I = 0; I < Clause->NumArguments(); ++I) {
    const TKVRExprToken* Item = Clause->ArgumentTokens(I);
    if (Item == nullptr) continue;
    if (!First) Append(u", ");
    First = false;
    // An item has the expression at 0, the collation at 1 and the direction at 2, the places
    // WriteCollation and WriteDirection look in.
    BuildOperand(Arg(Item, 0), lvOr);
    WriteCollation(Item);
    WriteDirection(Item);
  }
}

void TKVRExprBuilder::WriteHaving(const TKVRExprToken* Query) {
  const TKVRExprToken* Having = Arg(Query, qaHaving);
  if (Having == nullptr) return;
  WriteSeparator();
  Append(u"HAVING ");
  // The argument is the condition itself and not a clause of conditions, so there is nothing to
  // loop over and an OR needs no parentheses.
  BuildOperand(Having, lvOr);
}

void TKVRExprBuilder::WriteQueryHints(const TKVRExprToken* Query) {
  for (int32_t I = qaFirstHint; I < Query->NumArguments(); ++I) {
    const TKVRExprToken* Hint = Query->ArgumentTokens(I);
    if (Hint == nullptr) continue;
    // The operator identifies the hint, so hints are written in the order they are stored, and
    // operators not handled here are passed over.
    switch (Hint->TokenOperator()) {
      case toJOININDEXTHRESHHOLD:
        WriteSeparator();
        Append(u"JOININDEXTHRESHHOLD ");
        BuildOperand(Arg(Hint, 0), lvPrimary);
        break;
      case toJOINOPTIMIZECOSTS:
        WriteSeparator();
        Append(u"JOINOPTIMIZECOSTS");
        break;
      case toNOJOINOPTIMIZE:
        WriteSeparator();
        Append(u"NOJOINOPTIMIZE");
        break;
      case toRANGE:
        WriteSeparator();
        Append(u"RANGE ");
        BuildOperand(Arg(Hint, 0), lvPrimary);
        // The upper end is optional: RANGE 1 TO 10 has two arguments, RANGE 1 just the first.
        if (const TKVRExprToken* Last = Arg(Hint, 1)) {
          Append(u" TO ");
          BuildOperand(Last, lvPrimary);
        }
        break;
      default:
        break;
    }
  }
}

// ---- Statements ----

void TKVRExprBuilder::BuildInsert(const TKVRExprToken* Token) {
  const TKVRExprToken* Query = Arg(Token, 0);
  WriteSeparator();
  Append(u"INSERT INTO ");
  // The target table is the first FROM source of the query token that argument 0 holds; there is
  // no separate place for it.
  if (const TKVRExprToken* Target = Arg(Arg(Query, qaFrom), 0)) WriteTokenText(Target);
  const TKVRExprToken* Columns = Arg(Query, qaSelectList);
  // An empty list is no list: "()" does not parse.
  if (Columns != nullptr && Columns->NumArguments() > 0) {
    WriteSeparator();
    Append(u"(");
    for (int32_t I = 0; I < Columns->NumArguments(); ++I) {
      if (I > 0) Append(u", ");
      if (const TKVRExprToken* Column = Columns->ArgumentTokens(I)) WriteTokenText(Column);
    }
    Append(u")");
  }
  // A source query takes precedence, and the return keeps VALUES from being written after it.
  if (const TKVRExprToken* Source = Arg(Query, qaSourceQuery)) {
    WriteSeparator();
    BuildQuery(Source, false);
    return;
  }
  WriteSeparator();
  Append(u"VALUES ");
  const TKVRExprToken* Rows = Arg(Query, qaValues);
  for (int32_t I = 0; Rows != nullptr && I < Rows->NumArguments(); ++I) {
    if (I > 0) Append(u", ");
    // Each row is a row value that writes its own parentheses, so rows follow each other as (1,
    // 2), (3, 4).
    BuildOperand(Rows->ArgumentTokens(I), lvPrimary);
  }
}

void TKVRExprBuilder::BuildUpdate(const TKVRExprToken* Token) {
  const TKVRExprToken* Query = Arg(Token, 0);
  WriteSeparator();
  Append(u"UPDATE ");
  if (const TKVRExprToken* Target = Arg(Arg(Query, qaFrom), 0)) WriteTokenText(Target);
  WriteSeparator();
  Append(u"SET ");
  const TKVRExprToken* Targets = Arg(Query, qaSelectList);
  const TKVRExprToken* Values = Arg(Query, qaValues);
  for (int32_t I = 0; Targets != nullptr && I < Targets->NumArguments(); ++I) {
    if (I > 0) {
      Append(u",");
      WriteSeparator();
    }
    if (const TKVRExprToken* Target = Targets->ArgumentTokens(I)) {
      // A row target assigns several columns at once and needs the parentheses and commas that
      // BuildExpr writes; WriteTokenText would give it no text at all.
      if (Target->TokenType() == ttROWVALUE) {
        BuildExpr(Target);
      } else if (Target->TokenType() == ttCOLUMNREF) {
        WriteTokenText(Target);
      } else {
        // Any other primary the grammar reads as a target (refused later by validation).
        BuildOperand(Target, lvPrimary);
      }
    }
    Append(u" = ");
    BuildOperand(Arg(Values, I), lvOr);
  }
  // FROM is passed along because conditions attached to the source belong to the WHERE text as
  // well.
  WriteWhere(Arg(Query, qaFrom), Arg(Query, qaWhere));
}

void TKVRExprBuilder::BuildDelete(const TKVRExprToken* Token) {
  const TKVRExprToken* Query = Arg(Token, 0);
  WriteSeparator();
  Append(u"DELETE FROM ");
  if (const TKVRExprToken* Target = Arg(Arg(Query, qaFrom), 0)) WriteTokenText(Target);
  WriteWhere(Arg(Query, qaFrom), Arg(Query, qaWhere));
}

void TKVRExprBuilder::BuildStatement(const TKVRExprToken* Token) {
  if (Token == nullptr) return;
  // Whatever is not a statement token is treated as an expression or query, so this method can be
  // handed any tree.
  if (Token->TokenType() != ttDYNSTATEMENT) {
    BuildExpr(Token);
    return;
  }
  switch (Token->TokenOperator()) {
    case toINSERT:
      BuildInsert(Token);
      break;
    case toUPDATE:
      BuildUpdate(Token);
      break;
    case toDELETE:
      BuildDelete(Token);
      break;
    // Statement tokens with other operators produce no text.
    default:
      break;
  }
}

}  // namespace kvr
