// Syntax of the built-in functions: one parse routine per form, entered on the function word, each
// reading up to and including the closing parenthesis (or the END of a CASE). Keyword and comma
// spellings of the separators build the same token.
#include "engine/sql/kvrparser.h"
#include "engine/values/kvrtype.h"

namespace kvr {

namespace {

// dtNone means that the function has no type of its own yet; NewFunctionToken then leaves all
// three properties of the token alone.
struct TKVRParseType {
  int32_t DataType = dtNone;
  int32_t SubType = 0;
  int32_t Scale = 0;
};

// The provisional type a function token starts with (final for the functions the typing leaves alone).
TKVRParseType FunctionParseType(TKVRTokenOperator Operator) {
  // The operator is the one passed to NewFunctionToken, which TRIM and EXTRACT replace later. That
  // is why toTRIM and toEXTRACT have entries here, and why the operators for single EXTRACT fields
  // have none.
  switch (Operator) {
    case toABORTED:
    case toBOF:
    case toEOF:
    case toEXISTS:
    case toINTRANS:
    case toLOADINGUPDATES:
    case toSENSITIVE:
    case toSTMTRESULT:
      return {dtBoolean};
    case toACOS:
    case toASIN:
    case toATAN:
    case toATAN2:
    case toCOS:
    case toCOT:
    case toDEGREES:
    case toEXP:
    case toLOG:
    case toLOG10:
    case toPI:
    case toPOWER:
    case toRADIANS:
    case toRAND:
    case toSIN:
    case toSQRT:
    case toTAN:
      return {dtFloat};
    case toCEILING:
    case toFLOOR:
      return {dtBigInt};
    case toLENGTH:
    case toCOLCOUNT:
    case toCURSESSIONID:
    case toERRORCODE:
    case toEXTRACT:
    case toLASTIDENTITY:
    case toOCCURS:
    case toPOS:
    case toROWCOUNT:
    case toROWSAFFECTED:
    case toSIGN:
      return {dtInteger};
    case toTRIMBOTH:
    case toTRIMLEADING:
    case toTRIMTRAILING:
    case toTRIM:
    case toCOLNAME:
    case toCONCAT:
    case toCURCOMPUTER:
    case toCURDATABASE:
    case toCURUSER:
    case toERRORMSG:
    case toLOWER:
    case toUPPER:
    case toLEFT:
    case toRIGHT:
    case toOPERATION:
    case toQUOTEDSTR:
    case toREPEATSTR:
    case toREPLACE:
    case toSUBSTRING:
      return {dtCharacter, subVarLength};
    case toCURGUID:
      return {dtCharacter, subGUID};
    case toCURDATE:
      return {dtDate};
    case toCURTIME:
      return {dtTime};
    case toCURTIMESTAMP:
      return {dtTimeStamp};
    case toCURVERSION:
      return {dtDecimal, 0, 2};
    default:
      // Functions such as ABS, SUM, COALESCE and IIF start without a type.
      return {};
  }
}

}  // namespace

// Maps each function operator to its parse routine. ParsePrimary calls the routine with the
// function word still current, and routines shared by several operators depend on that, as they
// call LookupFunction again to learn which one they serve. A new function needs an entry here, and
// one in FunctionParseType if its type is fixed.
void TKVRExprParser::FillFunctionsTable() {
  const auto Set = [this](std::initializer_list<TKVRTokenOperator> Operators, TKVRParseMethod Method) {
    // The table starts at FirstFunctionOperator, so an operator below it would give a negative
    // index. Listing an operator twice lets the later routine replace the earlier one.
    for (TKVRTokenOperator Operator : Operators) FFunctionsTable[Operator - FirstFunctionOperator] = Method;
  };
  Set({toABORTED, toCURCOMPUTER, toCURDATABASE, toCURGUID, toCURSESSIONID, toCURUSER, toCURVERSION,
       toLOADINGUPDATES, toOPERATION, toPI},
      &TKVRExprParser::ParseNoArguments);
  Set({toERRORCODE, toERRORMSG}, &TKVRExprParser::ParseExceptionFunction);
  Set({toCURDATE, toCURTIME, toCURTIMESTAMP}, &TKVRExprParser::ParseCurrentDateTime);
  Set({toABS,    toACOS,  toASIN, toATAN,  toCEILING, toCOS,  toCOT, toDEGREES, toEXP, toFLOOR,
       toLENGTH, toLOWER, toLOG,  toLOG10, toRADIANS, toSIGN, toSIN, toSQRT,    toTAN, toUPPER},
      &TKVRExprParser::ParseOneValue);
  Set({toATAN2, toCONCAT, toLASTIDENTITY, toLEFT, toOCCURS, toPOS, toPOWER, toREPEATSTR, toRIGHT},
      &TKVRExprParser::ParseTwoValues);
  Set({toREPLACE}, &TKVRExprParser::ParseReplace);
  Set({toQUOTEDSTR}, &TKVRExprParser::ParseQuotedStr);
  Set({toSUBSTRING}, &TKVRExprParser::ParseSubstring);
  Set({toTRIM}, &TKVRExprParser::ParseTrim);
  Set({toTRIMBOTH, toTRIMLEADING, toTRIMTRAILING}, &TKVRExprParser::ParseShortTrim);
  Set({toAVG, toCOUNT, toMAX, toMIN, toRUNSUM, toSTDDEV, toSUM}, &TKVRExprParser::ParseAggregate);
  Set({toLIST}, &TKVRExprParser::ParseListAggregate);
  Set({toICASE}, &TKVRExprParser::ParseCase);
  Set({toCAST}, &TKVRExprParser::ParseCast);
  Set({toEXTRACT}, &TKVRExprParser::ParseExtract);
  Set({toIIF, toIFNULL}, &TKVRExprParser::ParseIf);
  Set({toCOALESCE}, &TKVRExprParser::ParseCoalesce);
  Set({toNULLIF}, &TKVRExprParser::ParseNullIf);
  Set({toINTRANS}, &TKVRExprParser::ParseInTransaction);
  Set({toRAND}, &TKVRExprParser::ParseRand);
  Set({toROUND, toTRUNCATE}, &TKVRExprParser::ParseRoundOrTruncate);
  Set({toBOF, toEOF, toROWCOUNT, toSENSITIVE, toCOLCOUNT, toCOLNAME}, &TKVRExprParser::ParseCursorFunction);
  Set({toROWSAFFECTED, toSTMTRESULT}, &TKVRExprParser::ParseStatementFunction);
  Set({toEXISTS}, &TKVRExprParser::ParseExists);
  Set({toCARDINALITY}, &TKVRExprParser::ParseCardinality);
}

// Skips the function word, so the operator must be looked up before or in the call itself. On
// return the current token is whatever follows the word, normally the opening parenthesis.
TKVRTokenPtr TKVRExprParser::NewFunctionToken(TKVRTokenOperator Operator) {
  TKVRTokenPtr Token = NewToken(ttFUNCREF, Operator);
  const TKVRParseType Type = FunctionParseType(Operator);
  if (Type.DataType != dtNone) {
    Token->SetDataType(Type.DataType);
    Token->SetSubType(Type.SubType);
    Token->SetScale(Type.Scale);
  }
  NextToken();
  return Token;
}

TKVRTokenPtr TKVRExprParser::ParseNoArguments(TKVRParseOptions /*ParseOptions*/) {
  TKVRTokenPtr Token = NewFunctionToken(LookupFunction());
  // The parentheses are optional but must be empty: the bare word and the word with () give the
  // same token.
  if (AcceptToken(u'(')) SkipToken(u')');
  return Token;
}

TKVRTokenPtr TKVRExprParser::ParseExceptionFunction(TKVRParseOptions ParseOptions) {
  if (!ParseOptions.Contains(poAllowExceptionHandling)) InvalidError(SKVRExceptionHandlingNotAllowed);
  // Nothing may be skipped before this call, because ParseNoArguments looks up the current word
  // again.
  return ParseNoArguments(ParseOptions);
}

// Takes the bare word, the word with (), and the word with (UTC). Only the last adds an argument,
// so its presence is what marks the UTC form.
TKVRTokenPtr TKVRExprParser::ParseCurrentDateTime(TKVRParseOptions /*ParseOptions*/) {
  TKVRTokenPtr Token = NewFunctionToken(LookupFunction());
  if (!AcceptToken(u'(')) return Token;
  if (IsKeyword(u"UTC")) {
    Token->AddArgument(NewConstant(dtNone, u"UTC"));
    NextToken();
  }
  SkipToken(u')');
  return Token;
}

TKVRTokenPtr TKVRExprParser::ParseOneValue(TKVRParseOptions ParseOptions) {
  TKVRTokenPtr Token = NewFunctionToken(LookupFunction());
  SkipToken(u'(');
  // The argument is a value and not a condition, so a comparison as argument needs its own
  // parentheses, which lead back to ParseCondition.
  Token->AddArgument(ParseValue(ExcludeOptions(ParseOptions, {poAllowAllColumns})));
  SkipToken(u')');
  return Token;
}

// One routine for functions that differ only in the word between their arguments: POS(A IN B) and
// POS(A, B) give the same token. The arguments keep the order in which they are written.
TKVRTokenPtr TKVRExprParser::ParseTwoValues(TKVRParseOptions ParseOptions) {
  const TKVRTokenOperator Operator = LookupFunction();
  std::u16string_view Separator;
  switch (Operator) {
    case toCONCAT:
      Separator = u"WITH";
      break;
    case toLEFT:
    case toRIGHT:
    case toREPEATSTR:
      Separator = u"FOR";
      break;
    case toOCCURS:
    case toPOS:
      Separator = u"IN";
      break;
    case toPOWER:
      Separator = u"TO";
      break;
    default:
      break;  // ATAN2 and LASTIDENTITY take a bare comma
  }
  const TKVRParseOptions Argument = ExcludeOptions(ParseOptions, {poAllowAllColumns});
  TKVRTokenPtr Token = NewFunctionToken(Operator);
  SkipToken(u'(');
  // Must be ParseValue: ParseCondition would take the IN of POS(A IN B) as the start of an IN
  // predicate and then look for a list.
  Token->AddArgument(ParseValue(Argument));
  if (Separator.empty()) {
    SkipToken(u',');
  } else {
    SkipKeywordOrComma(Separator);
  }
  Token->AddArgument(ParseValue(Argument));
  SkipToken(u')');
  return Token;
}

// REPLACE(A WITH B IN C) stores A, B and C as arguments 0 to 2, in written order. As in
// ParseTwoValues, B has to be read as a value so that IN is left as the separator.
TKVRTokenPtr TKVRExprParser::ParseReplace(TKVRParseOptions ParseOptions) {
  const TKVRParseOptions Argument = ExcludeOptions(ParseOptions, {poAllowAllColumns});
  TKVRTokenPtr Token = NewFunctionToken(toREPLACE);
  SkipToken(u'(');
  Token->AddArgument(ParseValue(Argument));
  SkipKeywordOrComma(u"WITH");
  Token->AddArgument(ParseValue(Argument));
  SkipKeywordOrComma(u"IN");
  Token->AddArgument(ParseValue(Argument));
  SkipToken(u')');
  return Token;
}

TKVRTokenPtr TKVRExprParser::ParseQuotedStr(TKVRParseOptions ParseOptions) {
  const TKVRParseOptions Argument = ExcludeOptions(ParseOptions, {poAllowAllColumns});
  TKVRTokenPtr Token = NewFunctionToken(toQUOTEDSTR);
  SkipToken(u'(');
  Token->AddArgument(ParseValue(Argument));
  // The second argument is added only when written, so readers of the token have to check the
  // number of arguments.
  if (AcceptKeyword(u"USING") || AcceptToken(u',')) Token->AddArgument(ParseValue(Argument));
  SkipToken(u')');
  return Token;
}

// SUBSTRING(A FROM 2 FOR 3) and SUBSTRING(A, 2, 3) build the same three arguments. Without the
// length the token has two, and no null stands in for the third.
TKVRTokenPtr TKVRExprParser::ParseSubstring(TKVRParseOptions ParseOptions) {
  const TKVRParseOptions Argument = ExcludeOptions(ParseOptions, {poAllowAllColumns});
  TKVRTokenPtr Token = NewFunctionToken(toSUBSTRING);
  SkipToken(u'(');
  Token->AddArgument(ParseValue(Argument));
  SkipKeywordOrComma(u"FROM");
  Token->AddArgument(ParseValue(Argument));
  if (AcceptKeyword(u"FOR") || AcceptToken(u',')) Token->AddArgument(ParseValue(Argument));
  SkipToken(u')');
  return Token;
}

TKVRTokenPtr TKVRExprParser::ParseTrim(TKVRParseOptions ParseOptions) {
  const TKVRParseOptions Argument = ExcludeOptions(ParseOptions, {poAllowAllColumns});
  TKVRTokenPtr Token = NewFunctionToken(toTRIM);
  // toTRIM has served its purpose by giving the token its character type. The final operator
  // depends on the word that follows, and without one of the three words the parse ends in an
  // error.
  Token->SetTokenOperator(toNONE);
  SkipToken(u'(');
  if (AcceptKeyword(u"LEADING")) {
    Token->SetTokenOperator(toTRIMLEADING);
  } else if (AcceptKeyword(u"TRAILING")) {
    Token->SetTokenOperator(toTRIMTRAILING);
  } else if (AcceptKeyword(u"BOTH")) {
    Token->SetTokenOperator(toTRIMBOTH);
  } else {
    ExpectedError(u"LEADING, TRAILING, BOTH");
  }
  // Argument 0 holds the characters to remove and argument 1 the text. ParseShortTrim has to keep
  // the same order.
  Token->AddArgument(ParsePrimary(Argument));
  SkipKeywordOrComma(u"FROM");
  Token->AddArgument(ParseValue(Argument));
  SkipToken(u')');
  return Token;
}

// Short forms without a character argument. They supply a constant of one blank, so the result has
// the same shape as TRIM(LEADING ' ' FROM A) and needs no separate handling later.
TKVRTokenPtr TKVRExprParser::ParseShortTrim(TKVRParseOptions ParseOptions) {
  TKVRTokenPtr Token = NewFunctionToken(LookupFunction());
  SkipToken(u'(');
  TKVRTokenPtr Blank = NewConstant(dtCharacter, u" ");
  Blank->SetLength(1);
  Token->AddArgument(std::move(Blank));
  Token->AddArgument(ParseValue(ExcludeOptions(ParseOptions, {poAllowAllColumns})));
  SkipToken(u')');
  return Token;
}

TKVRTokenPtr TKVRExprParser::ParseAggregate(TKVRParseOptions ParseOptions) {
  if (!ParseOptions.Contains(poAllowAggregates)) InvalidError(u"aggregate functions not allowed");
  const TKVRTokenOperator Operator = LookupFunction();
  TKVRTokenPtr Token = NewFunctionToken(Operator);
  SkipToken(u'(');
  // For MIN and MAX the word DISTINCT is not even tested and so not taken as a modifier. For the
  // other aggregates it is skipped here and recorded as token ID 1.
  const bool Distinct = Operator != toMIN && Operator != toMAX && AcceptKeyword(u"DISTINCT");
  if (Distinct) Token->SetTokenID(1);
  TKVRParseOptions Argument = ExcludeOptions(ParseOptions, {poAllowAllColumns});
  // COUNT(*) counts rows; after DISTINCT the asterisk is only taken where the caller takes it.
  if (Operator == toCOUNT)
    Argument = Distinct ? ParseOptions : IncludeOptions(ParseOptions, {poAllowAllColumns});
  // An asterisk that was let in must still stand alone: COUNT(* + 1) is refused by CheckNoWildcard
  // in ParseValue.
  Token->AddArgument(ParseValue(Argument));
  SkipToken(u')');
  return Token;
}

TKVRTokenPtr TKVRExprParser::ParseListAggregate(TKVRParseOptions ParseOptions) {
  if (!ParseOptions.Contains(poAllowAggregates)) InvalidError(u"aggregate functions not allowed");
  const TKVRParseOptions Argument = ExcludeOptions(ParseOptions, {poAllowAllColumns});
  TKVRTokenPtr Token = NewFunctionToken(toLIST);
  SkipToken(u'(');
  if (AcceptKeyword(u"DISTINCT")) {
    // The token ID works as two flags: 1 for DISTINCT, 2 for ORDERED, 3 for both. When both are
    // written, DISTINCT has to come first.
    Token->SetTokenID(AcceptKeyword(u"ORDERED") ? 3 : 1);
  } else if (AcceptKeyword(u"ORDERED")) {
    Token->SetTokenID(2);
  }
  Token->AddArgument(ParseValue(Argument));
  // The optional second argument follows USING or a comma. Without it the token has a single
  // argument.
  if (AcceptKeyword(u"USING") || AcceptToken(u',')) Token->AddArgument(ParseValue(Argument));
  SkipToken(u')');
  return Token;
}

// Builds two parallel lists, conditions in argument 0 and results in argument 1, where equal
// positions belong together. CASE A WHEN 1 THEN 'x' END gives the conditions A = 1 and TRUE and
// the results 'x' and NULL. Both lists always end with an entry for ELSE, so they have the same
// length.
TKVRTokenPtr TKVRExprParser::ParseCase(TKVRParseOptions ParseOptions) {
  const TKVRParseOptions Part = ExcludeOptions(ParseOptions, {poAllowAllColumns});
  TKVRTokenPtr Token = NewFunctionToken(toICASE);
  Token->AddArgument(NewToken(ttFUNCREF, toCASEOPTION));
  Token->AddArgument(NewToken(ttFUNCREF, toCASERESULT));
  TKVRExprToken& Options = *Token->ArgumentTokens(0);
  TKVRExprToken& Results = *Token->ArgumentTokens(1);
  // The simple form compares the operand with each WHEN value; each comparison holds its own copy.
  TKVRTokenPtr Operand;
  if (!IsKeyword(u"WHEN")) Operand = ParseCondition(Part);
  // At least one WHEN is required, with or without an operand. The loop then starts on that word
  // and skips it first.
  if (!IsKeyword(u"WHEN")) ExpectedError(u"WHEN");
  do {
    NextToken();
    TKVRTokenPtr Condition = ParseCondition(Part);
    if (Operand) {
      TKVRTokenPtr Equal = NewToken(ttBINARY, toEQ);
      Equal->SetDataType(dtBoolean);
      // The position is taken from the WHEN value while Condition still holds it, before the move
      // two lines below.
      Equal->AssignPos(*Condition);
      Equal->SetLeftToken(CopyTokenTree(Operand.get()));
      Equal->SetRightToken(std::move(Condition));
      Condition = std::move(Equal);
    }
    Options.AddArgument(std::move(Condition));
    SkipKeyword(u"THEN");
    Results.AddArgument(ParseCondition(Part));
  } while (IsKeyword(u"WHEN"));
  TKVRTokenPtr ElseMarker = NewConstant(dtBoolean, u"TRUE");
  // toDEFAULT sets this entry apart from a TRUE that was written as a WHEN condition.
  ElseMarker->SetTokenOperator(toDEFAULT);
  Options.AddArgument(std::move(ElseMarker));
  if (AcceptKeyword(u"ELSE")) {
    Results.AddArgument(ParseCondition(Part));
  } else {
    Results.AddArgument(NewConstant(dtNone, u"NULL"));
  }
  SkipKeyword(u"END");
  return Token;
}

TKVRTokenPtr TKVRExprParser::ParseCast(TKVRParseOptions ParseOptions) {
  TKVRTokenPtr Token = NewFunctionToken(toCAST);
  SkipToken(u'(');
  Token->AddArgument(ParseCondition(ExcludeOptions(ParseOptions, {poAllowAllColumns})));
  SkipKeywordOrComma(u"AS");
  // The data type token is added empty as argument 1 and then filled in place by ParseDataType.
  // The format clauses, in contrast, go to the CAST token itself.
  Token->AddArgument(NewToken(ttDATATYPE, toNONE));
  ParseDataType(*Token->ArgumentTokens(1), ParseOptions, false, false);
  ParseFormatClauses(*Token);
  SkipToken(u')');
  return Token;
}

// The field is not stored as an argument but in the operator: EXTRACT(YEAR FROM A) becomes
// toEXTRACTYEAR with A as its only argument. The Integer type was already set under toEXTRACT,
// before the operator is replaced.
TKVRTokenPtr TKVRExprParser::ParseExtract(TKVRParseOptions ParseOptions) {
  static constexpr std::pair<std::u16string_view, TKVRTokenOperator> Parts[] = {
      {u"YEAR", toEXTRACTYEAR},      {u"MONTH", toEXTRACTMONTH},         {u"WEEK", toEXTRACTWEEK},
      {u"DAY", toEXTRACTDAY},        {u"DAYOFWEEK", toEXTRACTDAYOFWEEK}, {u"DAYOFYEAR", toEXTRACTDAYOFYEAR},
      {u"HOUR", toEXTRACTHOUR},      {u"MINUTE", toEXTRACTMINUTE},       {u"SECOND", toEXTRACTSECOND},
      {u"MSECOND", toEXTRACTMSECOND}};
  TKVRTokenPtr Token = NewFunctionToken(toEXTRACT);
  SkipToken(u'(');
  bool Found = false;
  for (const auto& [Word, Operator] : Parts) {
    if (AcceptKeyword(Word)) {
      Token->SetTokenOperator(Operator);
      Found = true;
      break;
    }
  }
  if (!Found) ExpectedError(u"YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, MSECOND");
  SkipKeywordOrComma(u"FROM");
  Token->AddArgument(ParseValue(ExcludeOptions(ParseOptions, {poAllowAllColumns})));
  SkipToken(u')');
  return Token;
}

// Serves toIIF and toIFNULL, which share one form with three required parts, separated by THEN and
// ELSE or by commas. The operator is read first, because it decides the options and the word is
// gone once the token is made.
TKVRTokenPtr TKVRExprParser::ParseIf(TKVRParseOptions ParseOptions) {
  const TKVRTokenOperator Operator = LookupFunction();
  // IF keeps the caller's options, so an asterisk stands in it wherever the caller takes one.
  const TKVRParseOptions Part =
      Operator == toIIF ? ParseOptions : ExcludeOptions(ParseOptions, {poAllowAllColumns});
  TKVRTokenPtr Token = NewFunctionToken(Operator);
  SkipToken(u'(');
  Token->AddArgument(ParseCondition(Part));
  SkipKeywordOrComma(u"THEN");
  Token->AddArgument(ParseCondition(Part));
  SkipKeywordOrComma(u"ELSE");
  Token->AddArgument(ParseCondition(Part));
  SkipToken(u')');
  return Token;
}

// One argument is enough, but an empty list fails in ParsePrimary, which finds a closing
// parenthesis where an expression is due.
TKVRTokenPtr TKVRExprParser::ParseCoalesce(TKVRParseOptions ParseOptions) {
  const TKVRParseOptions Part = ExcludeOptions(ParseOptions, {poAllowAllColumns});
  TKVRTokenPtr Token = NewFunctionToken(toCOALESCE);
  SkipToken(u'(');
  do {
    Token->AddArgument(ParseCondition(Part));
  } while (AcceptToken(u','));
  SkipToken(u')');
  return Token;
}

TKVRTokenPtr TKVRExprParser::ParseNullIf(TKVRParseOptions ParseOptions) {
  const TKVRParseOptions Part = ExcludeOptions(ParseOptions, {poAllowAllColumns});
  TKVRTokenPtr Token = NewFunctionToken(toNULLIF);
  SkipToken(u'(');
  Token->AddArgument(ParseCondition(Part));
  // Only a comma is taken here; this function has no keyword spelling for its separator.
  SkipToken(u',');
  Token->AddArgument(ParseCondition(Part));
  SkipToken(u')');
  return Token;
}

// The bare word is complete in itself. Once a parenthesis is opened, a value is required, so empty
// parentheses are refused, unlike in ParseRand.
TKVRTokenPtr TKVRExprParser::ParseInTransaction(TKVRParseOptions ParseOptions) {
  TKVRTokenPtr Token = NewFunctionToken(toINTRANS);
  if (!AcceptToken(u'(')) return Token;
  Token->AddArgument(ParseValue(ExcludeOptions(ParseOptions, {poAllowAllColumns})));
  SkipToken(u')');
  return Token;
}

TKVRTokenPtr TKVRExprParser::ParseRand(TKVRParseOptions ParseOptions) {
  TKVRTokenPtr Token = NewFunctionToken(toRAND);
  if (!AcceptToken(u'(')) return Token;
  // The order of the tests matters: RANGE is skipped first, and a value must then follow. Without
  // RANGE a value is read only if the parentheses are not empty, so the word alone, RAND(),
  // RAND(10) and RAND(RANGE 10) are all accepted.
  if (AcceptKeyword(u"RANGE") || !IsToken(u')'))
    Token->AddArgument(ParseValue(ExcludeOptions(ParseOptions, {poAllowAllColumns})));
  SkipToken(u')');
  return Token;
}

TKVRTokenPtr TKVRExprParser::ParseRoundOrTruncate(TKVRParseOptions ParseOptions) {
  const TKVRParseOptions Argument = ExcludeOptions(ParseOptions, {poAllowAllColumns});
  TKVRTokenPtr Token = NewFunctionToken(LookupFunction());
  SkipToken(u'(');
  // The value ends before TO, which is no operator at this level. Without the second part the
  // token has one argument, and no default number of places is filled in.
  Token->AddArgument(ParseValue(Argument));
  // The places are a primary: a negative number must be written in parentheses.
  if (AcceptKeyword(u"TO") || AcceptToken(u',')) Token->AddArgument(ParsePrimary(Argument));
  SkipToken(u')');
  return Token;
}

// Reads a bare name into a token of the given kind, so that a cursor or statement name is not
// taken for a column reference. What is the text for the error when no identifier follows.
TKVRTokenPtr TKVRExprParser::ParseNamedReference(TKVRTokenType Kind, std::u16string_view What) {
  if (!IsIdentifier()) ExpectedError(What);
  TKVRTokenPtr Reference = NewToken(Kind, toNONE);
  Reference->SetName(GetTokenText());
  NextToken();
  return Reference;
}

TKVRTokenPtr TKVRExprParser::ParseCursorFunction(TKVRParseOptions ParseOptions) {
  const TKVRTokenOperator Operator = LookupFunction();
  TKVRTokenPtr Token = NewFunctionToken(Operator);
  SkipToken(u'(');
  Token->AddArgument(ParseNamedReference(ttCURSORREF, u"cursor name"));
  // Only toCOLNAME has a second argument, a value after a comma. The other cursor functions close
  // directly after the cursor name.
  if (Operator == toCOLNAME) {
    SkipToken(u',');
    Token->AddArgument(ParseValue(ExcludeOptions(ParseOptions, {poAllowAllColumns})));
  }
  SkipToken(u')');
  return Token;
}

TKVRTokenPtr TKVRExprParser::ParseStatementFunction(TKVRParseOptions /*ParseOptions*/) {
  TKVRTokenPtr Token = NewFunctionToken(LookupFunction());
  SkipToken(u'(');
  Token->AddArgument(ParseNamedReference(ttSTATEMENTREF, u"statement name"));
  SkipToken(u')');
  return Token;
}

TKVRTokenPtr TKVRExprParser::ParseExists(TKVRParseOptions ParseOptions) {
  TKVRTokenPtr Token = NewFunctionToken(toEXISTS);
  SkipToken(u'(');
  // The parentheses belong to the function and are already open, so the primary starts at SELECT
  // or TABLE and goes to ParseSubquery. That in turn needs poAllowQueries from the caller.
  Token->AddArgument(ParsePrimary(ExcludeOptions(ParseOptions, {poAllowAllColumns})));
  SkipToken(u')');
  return Token;
}

TKVRTokenPtr TKVRExprParser::ParseCardinality(TKVRParseOptions ParseOptions) {
  TKVRTokenPtr Token = NewFunctionToken(toCARDINALITY);
  SkipToken(u'(');
  // Reads one predicate, wider than the plain value most functions take, but AND, OR and NOT still
  // need parentheses around them.
  Token->AddArgument(ParsePredicate(ExcludeOptions(ParseOptions, {poAllowAllColumns})));
  SkipToken(u')');
  return Token;
}

}  // namespace kvr
