// The expression grammar: precedence levels from OR down to the primary, literals, names, calls of
// user-defined functions and procedures, parameter markers, subqueries, parentheses and row values.
#include "engine/base/kvrsqltext.h"
#include "engine/base/kvrstring.h"
#include "engine/sql/kvrparser.h"
#include "engine/values/kvrtype.h"

namespace kvr {

namespace {

constexpr const char16_t* SKVRWildcardNotAllowed = u"columns wildcard (*) not allowed";

}  // namespace

// Entry for a text that must be one expression and nothing more: whatever ParseCondition leaves
// unread, such as the second word of A B, is an error.
TKVRTokenPtr TKVRExprParser::ParseExpr(TKVRParseOptions ParseOptions) {
  TKVRTokenPtr Result = ParseCondition(ParseOptions);
  if (!IsToken(tkEnd)) ExpectedError(u"end of expression");
  return Result;
}

// A column wildcard may stand alone but not as an operand. The leftmost operand is parsed with the
// caller's options, before it is known whether an operator follows, so each level calls this once
// it has seen one; right operands are parsed without poAllowAllColumns instead. Both * and T.*
// carry the name tested here, and a null token passes.
void TKVRExprParser::CheckNoWildcard(const TKVRExprToken* Token) {
  if (Token && Token->TokenType() == ttCOLUMNREF && Token->Name() == u"*")
    InvalidError(SKVRWildcardNotAllowed);
}

// Each turn wraps what has been read so far as the left operand, so A OR B OR C becomes (A OR B)
// OR C. AND is read one level down and therefore binds tighter: A OR B AND C is A OR (B AND C).
// With no OR at all, the operand is returned unchanged, which is why this routine also serves for
// plain values.
TKVRTokenPtr TKVRExprParser::ParseCondition(TKVRParseOptions ParseOptions) {
  TKVRTokenPtr Left = ParseAndCondition(ParseOptions);
  while (IsKeyword(u"OR")) {
    NextToken();
    CheckNoWildcard(Left.get());
    TKVRTokenPtr Node = NewToken(ttBINARY, toOR);
    Node->SetDataType(dtBoolean);
    Node->SetLeftToken(std::move(Left));
    Node->SetRightToken(ParseAndCondition(ExcludeOptions(ParseOptions, {poAllowAllColumns})));
    Left = std::move(Node);
  }
  return Left;
}

TKVRTokenPtr TKVRExprParser::ParseAndCondition(TKVRParseOptions ParseOptions) {
  TKVRTokenPtr Left = ParseNotCondition(ParseOptions);
  while (IsKeyword(u"AND")) {
    NextToken();
    CheckNoWildcard(Left.get());
    TKVRTokenPtr Node = NewToken(ttBINARY, toAND);
    Node->SetDataType(dtBoolean);
    Node->SetLeftToken(std::move(Left));
    Node->SetRightToken(ParseNotCondition(ExcludeOptions(ParseOptions, {poAllowAllColumns})));
    Left = std::move(Node);
  }
  return Left;
}

// NOT covers one whole predicate but no AND: NOT A = 1 AND B = 2 is (NOT A = 1) AND B = 2. The
// operand is read by ParsePredicate and not by this routine, so NOT does not repeat without
// parentheses.
TKVRTokenPtr TKVRExprParser::ParseNotCondition(TKVRParseOptions ParseOptions) {
  if (!IsKeyword(u"NOT")) return ParsePredicate(ParseOptions);
  NextToken();
  TKVRTokenPtr Node = NewToken(ttUNARY, toNOT);
  Node->SetDataType(dtBoolean);
  Node->SetLeftToken(ParsePredicate(ExcludeOptions(ParseOptions, {poAllowAllColumns})));
  return Node;
}

// Entered with the first operator character already skipped. The right side is a value, not
// another predicate, so comparisons do not chain: in A = B = C the second equals sign is left
// unread.
TKVRTokenPtr TKVRExprParser::ParseComparison(TKVRTokenPtr Left, TKVRTokenOperator Operator,
                                             TKVRParseOptions ParseOptions) {
  CheckNoWildcard(Left.get());
  TKVRTokenPtr Node = NewToken(ttBINARY, Operator);
  Node->SetDataType(dtBoolean);
  Node->SetLeftToken(std::move(Left));
  // The second character of <>, <=, >=, >< is its own token.
  if (Operator == toNE || Operator == toLE || Operator == toGE) NextToken();
  Node->SetRightToken(ParseValue(ExcludeOptions(ParseOptions, {poAllowAllColumns})));
  return Node;
}

TKVRTokenPtr TKVRExprParser::ParsePredicate(TKVRParseOptions ParseOptions) {
  TKVRTokenPtr Left = ParseValue(ParseOptions);
  if (AcceptToken(u'=')) return ParseComparison(std::move(Left), toEQ, ParseOptions);
  if (AcceptToken(u'<')) {
    // Both <> and >< give toNE. The second character is only tested here, because ParseComparison
    // is the one that skips it.
    if (IsToken(u'>')) return ParseComparison(std::move(Left), toNE, ParseOptions);
    if (IsToken(u'=')) return ParseComparison(std::move(Left), toLE, ParseOptions);
    return ParseComparison(std::move(Left), toLT, ParseOptions);
  }
  if (AcceptToken(u'>')) {
    if (IsToken(u'<')) return ParseComparison(std::move(Left), toNE, ParseOptions);
    if (IsToken(u'=')) return ParseComparison(std::move(Left), toGE, ParseOptions);
    return ParseComparison(std::move(Left), toGT, ParseOptions);
  }
  // With poCheckForNotNull, NOT NULL after a value belongs to the caller: 5 NOT NULL ends at 5
  // with NOT still the current word. Otherwise a NOT in this place must introduce BETWEEN, LIKE or
  // IN.
  if (IsKeyword(u"NOT") && !(ParseOptions.Contains(poCheckForNotNull) && PeekKeyword(u"NULL"))) {
    NextToken();
    return ParseExtPredicate(std::move(Left), true, ParseOptions);
  }
  if (IsKeyword(u"LIKE") || IsKeyword(u"BETWEEN") || IsKeyword(u"IN"))
    return ParseExtPredicate(std::move(Left), false, ParseOptions);
  // IS NULL and IS NOT NULL build the same two arguments, the tested value and a NULL constant,
  // and differ only in the operator. Both branches leave NULL as the current word, so the single
  // NextToken below serves for either.
  if (IsKeyword(u"IS")) {
    NextToken();
    CheckNoWildcard(Left.get());
    TKVRTokenPtr Node = NewToken(ttEXTBINARY, toISNULL);
    Node->SetDataType(dtBoolean);
    Node->AddArgument(std::move(Left));
    if (AcceptKeyword(u"NOT")) {
      if (!IsKeyword(u"NULL")) ExpectedError(u"NULL");
      Node->SetTokenOperator(toISNOTNULL);
    } else if (!IsKeyword(u"NULL")) {
      ExpectedError(u"NULL, NOT");
    }
    Node->AddArgument(NewConstant(dtNone, u"NULL"));
    NextToken();
    return Node;
  }
  if (IsKeyword(u"CONTAINS")) return ParseTextSearch(std::move(Left), false, ParseOptions);
  if (IsKeyword(u"DOES")) return ParseTextSearch(std::move(Left), true, ParseOptions);
  // No predicate follows, so the value goes back as it is, possibly a lone wildcard that the
  // caller has allowed.
  return Left;
}

// Argument 0 is the tested value. BETWEEN adds the lower and upper bound, LIKE the pattern and,
// only if written, the escape, and IN one argument for each list entry. The caller has already
// skipped a leading NOT and reports it in Negated.
TKVRTokenPtr TKVRExprParser::ParseExtPredicate(TKVRTokenPtr Left, bool Negated,
                                               TKVRParseOptions ParseOptions) {
  const TKVRParseOptions Operand = ExcludeOptions(ParseOptions, {poAllowAllColumns});
  CheckNoWildcard(Left.get());
  TKVRTokenPtr Node = NewToken(ttEXTBINARY, toNONE);
  Node->SetDataType(dtBoolean);
  Node->AddArgument(std::move(Left));
  if (AcceptKeyword(u"BETWEEN")) {
    Node->SetTokenOperator(Negated ? toNOTBETWEEN : toBETWEEN);
    // The bounds are values and not conditions, so that the AND between them is left for
    // SkipKeyword. In A BETWEEN 1 AND 2 AND B = 3 the second AND is then read by
    // ParseAndCondition.
    Node->AddArgument(ParseValue(Operand));
    SkipKeyword(u"AND");
    Node->AddArgument(ParseValue(Operand));
  } else if (AcceptKeyword(u"LIKE")) {
    Node->SetTokenOperator(Negated ? toNOTLIKE : toLIKE);
    Node->AddArgument(ParseValue(Operand));
    if (AcceptKeyword(u"ESCAPE")) Node->AddArgument(ParsePrimary(Operand));
  } else if (AcceptKeyword(u"IN")) {
    Node->SetTokenOperator(Negated ? toNOTIN : toIN);
    ParseInList(*Node, Operand);
  } else {
    ExpectedError(u"BETWEEN, LIKE, IN");
  }
  return Node;
}

void TKVRExprParser::ParseInList(TKVRExprToken& Predicate, TKVRParseOptions ParseOptions) {
  SkipToken(u'(');
  // An empty list is accepted and leaves the predicate with argument 0 alone.
  if (AcceptToken(u')')) return;
  do {
    // Argument 0 is the value tested.
    if (Predicate.NumArguments() > KVRMaxInListLength)
      InvalidError(FormatString(SKVRInListTooLong, IntegerToStr(KVRMaxInListLength)));
    // The limit is tested before each addition. With a limit of 3, three entries bring the count
    // to 4 including the tested value, so a fourth is refused. A subquery is read by the same call
    // and becomes a single argument.
    Predicate.AddArgument(ParseValue(ParseOptions));
  } while (AcceptToken(u','));
  SkipToken(u')');
}

// Entered on CONTAINS or DOES, either of which NextToken skips. After DOES the words NOT CONTAIN
// must follow; an optional ANY then switches to the matching ANY operator. The search operand is a
// primary, so an operand built with + or || needs parentheses.
TKVRTokenPtr TKVRExprParser::ParseTextSearch(TKVRTokenPtr Left, bool Negated, TKVRParseOptions ParseOptions) {
  if (!ParseOptions.Contains(poAllowContains))
    InvalidError(u"CONTAINS and DOES NOT CONTAIN operators not allowed");
  NextToken();
  CheckNoWildcard(Left.get());
  TKVRTokenPtr Node = NewToken(ttEXTBINARY, Negated ? toNOTCONTAINS : toCONTAINS);
  Node->SetDataType(dtBoolean);
  Node->AddArgument(std::move(Left));
  if (Negated) {
    SkipKeyword(u"NOT");
    SkipKeyword(u"CONTAIN");
  }
  if (AcceptKeyword(u"ANY")) Node->SetTokenOperator(Negated ? toNOTCONTAINSANY : toCONTAINSANY);
  Node->AddArgument(ParsePrimary(ExcludeOptions(ParseOptions, {poAllowAllColumns})));
  return Node;
}

// Left associative, like the levels above: A - B - C is (A - B) - C. Concatenation with || gives
// the same toADD as a plus sign, so nothing in the tree shows which spelling was used.
TKVRTokenPtr TKVRExprParser::ParseValue(TKVRParseOptions ParseOptions) {
  TKVRTokenPtr Left = ParseTerm(ParseOptions);
  for (;;) {
    TKVRTokenOperator Operator;
    if (IsToken(u'+')) {
      Operator = toADD;
    } else if (IsToken(u'-')) {
      Operator = toSUB;
    } else if (IsToken(u'|')) {
      Operator = toADD;
    } else {
      return Left;
    }
    // Noted before NextToken, because the first bar is no longer the current token when the second
    // one is checked.
    const bool Concatenation = IsToken(u'|');
    NextToken();
    CheckNoWildcard(Left.get());
    if (Concatenation) ExpectToken(u'|');
    TKVRTokenPtr Node = NewToken(ttBINARY, Operator);
    if (Concatenation) NextToken();
    // Provisional: the type of the left operand. It has to be read before the move below empties
    // Left.
    Node->SetDataType(Left->DataType());
    Node->SetLeftToken(std::move(Left));
    Node->SetRightToken(ParseTerm(ExcludeOptions(ParseOptions, {poAllowAllColumns})));
    Left = std::move(Node);
  }
}

// An asterisk after a factor is a multiplication, while one where an operand is due is a wildcard.
// In * * 2 the first is read as a wildcard by ParsePrimary, the second as the operator, and
// CheckNoWildcard then refuses the expression.
TKVRTokenPtr TKVRExprParser::ParseTerm(TKVRParseOptions ParseOptions) {
  TKVRTokenPtr Left = ParseFactor(ParseOptions);
  for (;;) {
    TKVRTokenOperator Operator;
    if (IsToken(u'*')) {
      Operator = toMUL;
    } else if (IsToken(u'/')) {
      Operator = toDIV;
    } else if (IsKeyword(u"MOD")) {
      Operator = toMOD;
    } else {
      return Left;
    }
    NextToken();
    CheckNoWildcard(Left.get());
    TKVRTokenPtr Node = NewToken(ttBINARY, Operator);
    Node->SetDataType(Left->DataType());
    Node->SetLeftToken(std::move(Left));
    Node->SetRightToken(ParseFactor(ExcludeOptions(ParseOptions, {poAllowAllColumns})));
    Left = std::move(Node);
  }
}

// A plus sign is dropped without trace. A sign is followed by a primary, which takes no sign of
// its own, so a second one needs parentheses: -(-5) finds a constant that already starts with a
// minus and becomes a toNEGATE node over it.
TKVRTokenPtr TKVRExprParser::ParseFactor(TKVRParseOptions ParseOptions) {
  if (AcceptToken(u'+')) return ParsePrimary(ExcludeOptions(ParseOptions, {poAllowAllColumns}));
  if (!AcceptToken(u'-')) return ParsePrimary(ParseOptions);
  TKVRTokenPtr Operand = ParsePrimary(ExcludeOptions(ParseOptions, {poAllowAllColumns}));
  const int32_t Type = Operand->DataType();
  // Only a number takes the sign into its text: a sign before a string, date or NULL stays an
  // operation, so it is refused by the type checks instead of changing the constant silently.
  if (Operand->TokenType() == ttCONST && (Type == dtInteger || Type == dtBigInt || Type == dtFloat) &&
      Operand->TokenConstant().compare(0, 1, u"-") != 0) {
    // ParseNumber sees the digits without the sign: 9223372036854775808 is one too large for a
    // signed 64-bit number and arrives as Float. With the minus in front it fits, and the type is
    // corrected to BigInt.
    std::u16string Text = u"-" + Operand->TokenConstant();
    // The smallest BigInt is only written with its sign.
    if (Type == dtFloat && IsLargeIntStr(Text)) Operand->SetDataType(dtBigInt);
    Operand->SetTokenConstant(std::move(Text));
    return Operand;
  }
  TKVRTokenPtr Node = NewToken(ttUNARY, toNEGATE);
  Node->SetLeftToken(std::move(Operand));
  return Node;
}

// The text is stored as given and not converted. Length is not set, so callers making character or
// byte constants set it themselves.
TKVRTokenPtr TKVRExprParser::NewConstant(int32_t DataType, std::u16string Text) const {
  TKVRTokenPtr Token = NewToken(ttCONST, toNONE);
  Token->SetDataType(DataType);
  Token->SetTokenConstant(std::move(Text));
  return Token;
}

// Takes the narrowest type that holds the text: Integer, then BigInt, then Float. A number with a
// decimal point and a whole number too long for BigInt both end as Float. Value only receives the
// result of the test; the constant keeps the text as written.
TKVRTokenPtr TKVRExprParser::ParseNumber() {
  const std::u16string Text = GetTokenText();
  int32_t Type = dtFloat;
  double Value = 0;
  if (FToken == tkInteger && IsIntegerStr(Text, false)) {
    Type = dtInteger;
  } else if (FToken == tkInteger && IsLargeIntStr(Text)) {
    Type = dtBigInt;
  } else if (!TrySQLStrToDouble(Text, Value)) {
    // Digits beyond the Float range, or text such as 1.2.3 or 12E.
    ExpectedError(u"numeric constant");
  }
  TKVRTokenPtr Token = NewConstant(Type, Text);
  NextToken();
  return Token;
}

TKVRTokenPtr TKVRExprParser::ParseSubquery(TKVRParseOptions ParseOptions) {
  if (!ParseOptions.Contains(poAllowQueries)) InvalidError(u"query expression not allowed");
  TKVRParseOptions QueryOptions = ExcludeOptions(ParseOptions, {poAllowInto});
  // Lets parameter markers into the subquery where the surrounding expression may not have them.
  if (ParseOptions.Contains(poAllowQueryParameters)) QueryOptions.Include(poAllowParameters);
  // BeginLiteral and EndLiteral enclose the ParseQuery call, so that the query token also carries
  // the text of the subquery as its constant. Tokens read before or after the pair do not belong
  // to it.
  BeginLiteral();
  TKVRTokenPtr Query = ParseQuery(QueryOptions);
  Query->SetTokenConstant(EndLiteral());
  return Query;
}

TKVRExprParser::TKVRNestingGuard::TKVRNestingGuard(TKVRExprParser& Parser) : FParser(Parser) {
  // Tested before the count goes up: when a constructor throws, its destructor does not run, so a
  // count raised first would never be lowered again.
  if (FParser.FNestingDepth >= KVRMaxNestingDepth) FParser.InvalidError(u"expression nested too deeply");
  ++FParser.FNestingDepth;
}

TKVRTokenPtr TKVRExprParser::ParsePrimary(TKVRParseOptions ParseOptions) {
  // Parentheses, function arguments and subqueries all come back through ParsePrimary, so counting
  // here bounds the depth of the whole recursion. The guard needs its name: an unnamed one would
  // end with this statement and not with the function.
  const TKVRNestingGuard Nesting(*this);
  switch (FToken) {
    case tkIdentifier: {
      // The words tested first have 3 to 9 letters: a name of another length is none of them.
      const size_t WordLength = RawTokenView().size();
      // The range follows from the words below, from NAN with 3 letters to TIMESTAMP with 9. A
      // shorter or longer word added to these tests would never be reached unless the range is
      // widened too.
      if (WordLength >= 3 && WordLength <= 9) {
        if (IsKeyword(u"TRUE") || IsKeyword(u"FALSE") || IsKeyword(u"NULL") || IsKeyword(u"NAN")) {
          const int32_t Type = IsKeyword(u"NULL") ? dtNone : IsKeyword(u"NAN") ? dtFloat : dtBoolean;
          TKVRTokenPtr Token = NewConstant(Type, GetTokenText());
          NextToken();
          return Token;
        }
        if (IsKeyword(u"DATE") || IsKeyword(u"TIME") || IsKeyword(u"TIMESTAMP") || IsKeyword(u"INTERVAL")) {
          const bool Interval = IsKeyword(u"INTERVAL");
          const int32_t Type = IsKeyword(u"DATE") ? dtDate : IsKeyword(u"TIME") ? dtTime : dtTimeStamp;
          const std::u16string_view What = Interval         ? u"interval constant"
                                           : Type == dtDate ? u"date constant"
                                           : Type == dtTime ? u"time constant"
                                                            : u"timestamp constant";
          // An interval starts without a type, because ParseIntervalQualifier supplies it from the
          // words after the string, as in INTERVAL '5' DAY. The value that Type has for INTERVAL
          // is not used.
          TKVRTokenPtr Token = NewConstant(Interval ? dtNone : Type, u"");
          NextToken();
          if (!IsString()) ExpectedError(What);
          std::u16string Text = GetTokenText();
          const int32_t Length = StrLength(Text);
          Token->SetTokenConstant(std::move(Text));
          Token->SetLength(Length);
          NextToken();
          if (Interval && !ParseIntervalQualifier(*Token))
            ExpectedError(u"YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, MSECOND");
          return Token;
        }
        if (IsKeyword(u"SELECT") || IsKeyword(u"TABLE")) return ParseSubquery(ParseOptions);
      }
      // The function table is asked before the word is taken as a name. A function word that has
      // no parse routine falls through and is read as a call or a column.
      const TKVRTokenOperator Function = LookupFunction();
      if (Function != toNONE) {
        const TKVRParseMethod Method = FunctionMethod(Function);
        if (Method) return (this->*Method)(ParseOptions);
      }
      return ParseCallOrColumnRef(ParseOptions);
    }
    case tkString: {
      std::u16string Text = GetTokenText();
      const int32_t Length = StrLength(Text);
      TKVRTokenPtr Token = NewConstant(dtCharacter, std::move(Text));
      Token->SetLength(Length);
      NextToken();
      return Token;
    }
    // A quoted name is a column reference at once: it is not compared with constant words or
    // functions. A column called DATE or LEFT can be written this way.
    case tkQuotedIdentifier:
      return ParseColumnRef(ParseOptions);
    case tkCharCode: {
      // The first character of the token only marks its kind; the rest is a decimal code. The code
      // must fit one UTF-16 unit, 0 to 65535: 65 gives the constant A.
      const std::u16string Digits = GetTokenText().substr(1);
      int64_t Code = 0;
      if (!TryStrToLargeInt(Digits, Code) || Code < 0 || Code > 65535) ExpectedError(u"character constant");
      TKVRTokenPtr Token = NewConstant(dtCharacter, std::u16string(1, static_cast<char16_t>(Code)));
      Token->SetLength(1);
      NextToken();
      return Token;
    }
    case tkInteger:
    case tkNumber:
      return ParseNumber();
    case tkBinary: {
      std::u16string Text = GetTokenText();
      // Two characters of text stand for one byte, so a text of 6 characters has the length 3.
      const int32_t Length = StrLength(Text) / 2;
      TKVRTokenPtr Token = NewConstant(dtByte, std::move(Text));
      Token->SetLength(Length);
      NextToken();
      return Token;
    }
    case u'(':
      return ParseParentheses(ParseOptions);
    case u'*': {
      if (!ParseOptions.Contains(poAllowAllColumns)) InvalidError(SKVRWildcardNotAllowed);
      TKVRTokenPtr Token = NewToken(ttCOLUMNREF, toNONE);
      Token->SetName(u"*");
      // The two nulls stand for index and collation, the arguments 0 and 1 that ParseColumnRef
      // gives a named column.
      Token->AddArgument(nullptr);
      Token->AddArgument(nullptr);
      NextToken();
      return Token;
    }
    case u'?': {
      if (!ParseOptions.Contains(poAllowParameters))
        InvalidError(u"dynamic parameter references not allowed");
      TKVRTokenPtr Token = NewToken(ttDYNPARAMREF, toNONE);
      NextToken();
      return Token;
    }
    default:
      ExpectedError(u"expression");
  }
}

TKVRTokenPtr TKVRExprParser::ParseParentheses(TKVRParseOptions ParseOptions) {
  NextToken();
  // poForceRowValues applies to the outermost parentheses only: in VALUES ((1 + 2) * 3) the inner
  // pair stays a plain expression and the outer one makes the row. Permission for row values is
  // passed on only when another parenthesis follows directly, so that ((1, 2)) is still read as a
  // row.
  const TKVRParseOptions Inner =
      IsToken(u'(') ? ExcludeOptions(ParseOptions, {poAllowAllColumns, poForceRowValues})
                    : ExcludeOptions(ParseOptions, {poAllowAllColumns, poAllowRowValues, poForceRowValues});
  TKVRTokenPtr Result = ParseCondition(Inner);
  Result->SetParentheses(true);
  if (IsToken(u',') || ParseOptions.Contains(poForceRowValues)) {
    if (!ParseOptions.Contains(poAllowRowValues)) InvalidError(u"row values not allowed");
    TKVRTokenPtr Row = NewToken(ttROWVALUE, toNONE);
    // The parentheses turn out to belong to the row, so the row takes over the position of its
    // first element and the mark is removed from that element. Both must happen before the element
    // is moved into the row.
    Row->AssignPos(*Result);
    Result->SetParentheses(false);
    Row->AddArgument(std::move(Result));
    const TKVRParseOptions Element =
        ExcludeOptions(ParseOptions, {poAllowAllColumns, poAllowRowValues, poForceRowValues});
    while (AcceptToken(u',')) Row->AddArgument(ParseCondition(Element));
    Result = std::move(Row);
  }
  SkipToken(u')');
  // A subtraction in parentheses may be followed by interval fields: (A - B) DAY becomes
  // toSUBINTERVAL with a day-time type. The qualifier is tried last, so after any other expression
  // a word such as DAY is left unread for the caller.
  if (Result->TokenType() == ttBINARY && Result->TokenOperator() == toSUB && ParseIntervalQualifier(*Result))
    Result->SetTokenOperator(toSUBINTERVAL);
  return Result;
}

// Tries the words in the order given and skips the one that matches. When none does, List becomes
// the error text and the call does not return.
int32_t TKVRExprParser::ParseIntervalEndField(
    std::u16string_view List, std::initializer_list<std::pair<std::u16string_view, int32_t>> Fields) {
  for (const auto& [Word, Field] : Fields)
    if (AcceptKeyword(Word)) return Field;
  ExpectedError(List);
}

// Answers false with nothing skipped and Token unchanged when no field word follows. ParsePrimary
// turns that into an error after an INTERVAL constant, while ParseParentheses takes it as an
// ordinary subtraction.
bool TKVRExprParser::ParseIntervalQualifier(TKVRExprToken& Token) {
  int32_t Type = dtDayTimeInterval;
  int32_t SubType;
  // A day-time subtype is the set of fields from the first to the last: twice the first field's bit
  // less the last one's.
  if (AcceptKeyword(u"YEAR")) {
    Type = dtYearMonthInterval;
    SubType = subYear;
    if (AcceptKeyword(u"TO")) {
      SkipKeyword(u"MONTH");
      SubType = subYearToMonth;
    }
  } else if (AcceptKeyword(u"MONTH")) {
    Type = dtYearMonthInterval;
    SubType = subMonth;
  } else if (AcceptKeyword(u"DAY")) {
    // The subtraction relies on each later field having the next lower bit. If three successive
    // fields had the bits 8, 4 and 2, the first to the last would be 2 * 8 - 2 = 14, which is 8 +
    // 4 + 2.
    SubType = subDay;
    if (AcceptKeyword(u"TO"))
      SubType =
          2 * subDay -
          ParseIntervalEndField(
              u"HOUR, MINUTE, SECOND, MSECOND",
              {{u"HOUR", subHour}, {u"MINUTE", subMinute}, {u"SECOND", subSecond}, {u"MSECOND", subMSecond}});
  } else if (AcceptKeyword(u"HOUR")) {
    SubType = subHour;
    if (AcceptKeyword(u"TO"))
      SubType = 2 * subHour - ParseIntervalEndField(
                                  u"MINUTE, SECOND, MSECOND",
                                  {{u"MINUTE", subMinute}, {u"SECOND", subSecond}, {u"MSECOND", subMSecond}});
  } else if (AcceptKeyword(u"MINUTE")) {
    SubType = subMinute;
    if (AcceptKeyword(u"TO"))
      SubType = 2 * subMinute -
                ParseIntervalEndField(u"SECOND, MSECOND", {{u"SECOND", subSecond}, {u"MSECOND", subMSecond}});
  } else if (AcceptKeyword(u"SECOND")) {
    SubType = subSecond;
    if (AcceptKeyword(u"TO")) {
      SkipKeyword(u"MSECOND");
      SubType = subSecondToMSecond;
    }
  } else if (AcceptKeyword(u"MSECOND")) {
    SubType = subMSecond;
  } else {
    return false;
  }
  Token.SetDataType(Type);
  Token.SetSubType(SubType);
  return true;
}

// ---- Names ----

TKVRTokenPtr TKVRExprParser::ParseCallOrColumnRef(TKVRParseOptions ParseOptions) {
  // Only an opening parenthesis after the name makes it a call; the word is peeked at and not
  // skipped, because ParseColumnRef needs it as the current token. The name is not looked up here,
  // so an unknown function is not noticed at this point.
  if (!PeekToken(u'(')) return ParseColumnRef(ParseOptions);
  if (ParseOptions.Contains(poNoUDFs)) InvalidError(u"user-defined function references not allowed");
  TKVRTokenPtr Call = NewToken(ttFUNCREF, toUDF);
  Call->SetName(GetTokenText());
  NextToken();
  SkipToken(u'(');
  if (AcceptToken(u')')) return Call;
  const TKVRParseOptions Argument = ExcludeOptions(ParseOptions, {poAllowAllColumns});
  do {
    Call->AddArgument(ParseCondition(Argument));
  } while (AcceptToken(u','));
  SkipToken(u')');
  return Call;
}

// The arguments have fixed places: 0 the index in brackets, 1 the collation, and 2 the direction,
// which is present only with poAllowDirection. Parts that were not written are null.
TKVRTokenPtr TKVRExprParser::ParseColumnRef(TKVRParseOptions ParseOptions) {
  TKVRTokenPtr Column = NewToken(ttCOLUMNREF, toNONE);
  Column->SetName(GetTokenText());
  NextToken();
  if (IsToken(u'.')) {
    if (ParseOptions.Contains(poAllowTableQualifier)) {
      // The first name was stored as the column until the dot showed it to be a qualifier. When
      // only FExpr permits the qualifier, it is read and replaced by the column name without being
      // kept.
      Column->SetSourceName(Column->Name());
    } else if (!FExpr || !FExpr->AllowTableQualifier()) {
      InvalidError(u"table qualifier not allowed");
    }
    NextToken();
    if (IsIdentifier()) {
      Column->SetName(GetTokenText());
    } else if (IsToken(u'*')) {
      // T.* follows the same rule as a bare asterisk, and an index after it is refused.
      if (!ParseOptions.Contains(poAllowAllColumns) || PeekToken(u'[')) InvalidError(SKVRWildcardNotAllowed);
      Column->SetName(u"*");
    } else {
      ExpectedError(u"column name");
    }
    NextToken();
  }
  if (IsToken(u'[')) {
    TKVRTokenPtr Index = NewToken(ttCLAUSE, toNONE);
    NextToken();
    Index->AddArgument(ParseValue(ExcludeOptions(ParseOptions, {poAllowAllColumns})));
    SkipToken(u']');
    Column->AddArgument(std::move(Index));
  } else {
    Column->AddArgument(nullptr);
  }
  ParseIndexColumnOptions(*Column, ParseOptions);
  return Column;
}

// Appends one argument, or two with poAllowDirection, whether the words are present or not, so
// that the positions hold. With poNoCollationRef a COLLATE is left unread for the caller. A
// missing direction is null and not toASC.
void TKVRExprParser::ParseIndexColumnOptions(TKVRExprToken& Token, TKVRParseOptions ParseOptions) {
  if (!ParseOptions.Contains(poNoCollationRef) && IsKeyword(u"COLLATE")) {
    TKVRTokenPtr Collate = NewToken(ttCLAUSE, toCOLLATE);
    NextToken();
    Collate->AddArgument(ParseCollationRef());
    Token.AddArgument(std::move(Collate));
  } else {
    Token.AddArgument(nullptr);
  }
  if (!ParseOptions.Contains(poAllowDirection)) return;
  if (IsKeyword(u"ASC") || IsKeyword(u"ASCENDING")) {
    Token.AddArgument(NewToken(ttCLAUSE, toASC));
    NextToken();
  } else if (IsKeyword(u"DESC") || IsKeyword(u"DESCENDING")) {
    Token.AddArgument(NewToken(ttCLAUSE, toDESC));
    NextToken();
  } else {
    Token.AddArgument(nullptr);
  }
}

TKVRTokenPtr TKVRExprParser::ParseProcedureRef(TKVRParseOptions ParseOptions) {
  TKVRTokenPtr Call = NewToken(ttPROCREF, toNONE);
  Call->SetName(GetTokenText());
  NextToken();
  // P, P() and P(1, 2) are all accepted. The second test only runs once a parenthesis has been
  // opened, and then catches the empty list.
  if (!AcceptToken(u'(') || AcceptToken(u')')) return Call;
  const TKVRParseOptions Argument = ExcludeOptions(ParseOptions, {poAllowAllColumns});
  do {
    Call->AddArgument(ParseCondition(Argument));
  } while (AcceptToken(u','));
  SkipToken(u')');
  return Call;
}

}  // namespace kvr
