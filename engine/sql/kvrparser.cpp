// The parser object: creation, word look-ups, the scanner, the test-and-consume primitives, source
// capture and the three parse errors.
#include "engine/sql/kvrparser.h"

#include "engine/base/kvrcharset.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/sql/kvrkeywords.h"

namespace kvr {

namespace {

// Operator of each word of FunctionWords, StatementVerbs and ControlWords, in table order.
constexpr std::array<TKVRTokenOperator, 92> FunctionOperators = {
    toABORTED,
    toABS,
    toACOS,
    toTRIMBOTH,
    toASIN,
    toATAN,
    toATAN2,
    toAVG,
    toNONE,
    toNONE,
    toNONE,
    toBOF,
    toCARDINALITY,
    toICASE,
    toCAST,
    toCEILING,
    toCEILING,
    toLENGTH,
    toLENGTH,
    toCOALESCE,
    toCOLCOUNT,
    toCOLNAME,
    toCONCAT,
    toCOS,
    toCOT,
    toCOUNT,
    toCURCOMPUTER,
    toCURDATABASE,
    toCURDATE,
    toCURGUID,
    toCURSESSIONID,
    toCURTIME,
    toCURTIMESTAMP,
    toCURUSER,
    toCURVERSION,
    toDEGREES,
    toEOF,
    toERRORCODE,
    toERRORMSG,
    toEXISTS,
    toEXP,
    toEXTRACT,
    toFLOOR,
    toIIF,
    toIFNULL,
    toINTRANS,
    toLASTIDENTITY,
    toLOWER,
    toLEFT,
    toLENGTH,
    toLIST,
    toLOG,
    toLOADINGUPDATES,
    toLOG,
    toLOG10,
    toLOWER,
    toTRIMLEADING,
    toMAX,
    toMIN,
    toNULLIF,
    toOCCURS,
    toOPERATION,
    toPI,
    toPOS,
    toPOS,
    toPOWER,
    toQUOTEDSTR,
    toRADIANS,
    toRAND,
    toREPEATSTR,
    toREPLACE,
    toRIGHT,
    toROUND,
    toROWCOUNT,
    toROWSAFFECTED,
    toTRIMTRAILING,
    toRUNSUM,
    toSENSITIVE,
    toSIGN,
    toSIN,
    toSQRT,
    toSTDDEV,
    toSTMTRESULT,
    toSUBSTRING,
    toSUBSTRING,
    toSUM,
    toTAN,
    toTRIM,
    toTRUNCATE,
    toTRUNCATE,
    toUPPER,
    toUPPER,
};

// Entry i belongs to word i of StatementVerbs, so a new verb needs its operator at the same index.
// Equal array sizes are enforced by the templates below, the order is not. Two verbs share
// toSELECT.
constexpr std::array<TKVRTokenOperator, 32> StatementOperators = {
    toALTER,   toBACKUPDB,          toCOMPAREDB, toCOPYFILE,      toCREATE,    toDELETE,
    toDISABLE, toDISCONNECTSESSION, toDROP,      toEMPTYTABLE,    toENABLE,    toEXPORTTABLE,
    toGRANT,   toIMPORTTABLE,       toINSERT,    toLOADDBUPDATES, toMIGRATEDB, toOPTIMIZETABLE,
    toPUBLISH, toREMOVESESSION,     toRENAME,    toREPAIRTABLE,   toRESET,     toRESTOREDB,
    toREVOKE,  toSAVEDBUPDATES,     toSELECT,    toSETDYN,        toSELECT,    toUNPUBLISH,
    toUPDATE,  toVERIFYTABLE,
};

// Tied by index to ControlWords in the same way. The cursor operators differ from those of the
// statement table, for instance toUPDATECURSOR here and toUPDATE there, so it matters which
// look-up a caller uses.
constexpr std::array<TKVRTokenOperator, 28> ControlOperators = {
    toABORT,    toCALL,  toCASE,       toCLOSE,        toCOMMIT,       toDECLARE, toDELETECURSOR,
    toEXECUTE,  toFETCH, toIF,         toINSERTCURSOR, toITERATE,      toLEAVE,   toLOGEVENT,
    toLOOP,     toOPEN,  toPREPARE,    toRAISE,        toREFRESH,      toREPEAT,  toRETRY,
    toROLLBACK, toSET,   toSTARTTRANS, toUNPREPARE,    toUPDATECURSOR, toUSEDB,   toWHILE,
};

// Operators are stored in one byte, so those in the tables must stay below 256; a value of 256
// would come back as 0.
template <size_t N>
void FillLookupTable(std::array<uint8_t, N>& Table, const std::array<TKVRTokenOperator, N>& Operators) {
  for (size_t I = 0; I < N; ++I) Table[I] = static_cast<uint8_t>(Operators[I]);
}

// Text with each doubled Quote made single.
std::u16string UndoubleQuotes(std::u16string Text, char16_t Quote) {
  // Compacts in place, which works because Out never passes In. The second quote of a pair is
  // skipped: it''s becomes it's, and four quotes in a row become two.
  size_t Out = 0;
  for (size_t In = 0; In < Text.size(); ++In) {
    Text[Out++] = Text[In];
    if (Text[In] == Quote && In + 1 < Text.size() && Text[In + 1] == Quote) ++In;
  }
  Text.resize(Out);
  return Text;
}

}  // namespace

void TKVRParseSubject::ParseError(const std::u16string& Message, int32_t Line, int32_t Column) {
  RaiseCompileError(ParseTypeName(), Message, Line, Column);
}

// Always throws. Line and column go both into the message and into the exception, so a handler
// need not read them out of the text.
void RaiseCompileError(std::u16string_view TypeName, std::u16string_view Message, int32_t Line,
                       int32_t Column) {
  throw EKVRException(KVR_ERROR_COMPILE, FormatString(SKVRErrorCompile, TypeName, Line, Column, Message),
                      Line, Column);
}

// The tables depend on no text, so they are filled once here and Initialize leaves them alone; one
// parser can be given several texts in turn.
TKVRExprParser::TKVRExprParser() {
  FillLookupTable(FFunctionsLookupTable, FunctionOperators);
  FillLookupTable(FStatementsLookupTable, StatementOperators);
  FillLookupTable(FControlsLookupTable, ControlOperators);
  FillFunctionsTable();
  FillStatementsTable();
  FillControlsTable();
  FLiteralStack.reserve(16);
}

// Keeps a raw pointer into the subject's text, so that text must stay alive and unchanged while
// tokens are read. Positions, lines and columns all count from 1.
void TKVRExprParser::Initialize(TKVRParseSubject* ExprToParse) {
  FExpr = ExprToParse;
  const std::u16string& Text = FExpr->ParseText();
  FText = Text.data();
  FTextLength = static_cast<int32_t>(Text.size());
  FToken = tkEnd;
  FPos = FTokenPos = FTokenLinePos = FTokenLine = FLine = FLinePos = 1;
  FLiteralTokenPos = 1;
  FControlLine = 1;
  FLiteralStack.clear();
  FLiteralStack.reserve(16);
  // An earlier parse that ended in an exception may have left captures open and a depth above
  // zero, so both are reset.
  FLiteralStackIndex = 0;
  FNestingDepth = 0;
  // Loads the first token, so parsing methods can test the current token straight away.
  NextToken();
}

// ---- Word look-ups ----

namespace {

// Returns toNONE for an unknown word. Some entries of the function table are toNONE too, so that
// result does not prove the word is missing from the list.
template <size_t N>
TKVRTokenOperator LookupWord(const std::array<std::u16string_view, N>& Words,
                             const std::array<uint8_t, N>& Map, std::u16string_view Text) {
  const int32_t Found = FindKeyword(Words, Text);
  return Found < 0 ? toNONE : static_cast<TKVRTokenOperator>(Map[Found]);
}

}  // namespace

// An identifier's text is its raw token (GetTokenText copies it unchanged): it is looked up in place.
TKVRTokenOperator TKVRExprParser::LookupFunction() const {
  if (FToken == tkIdentifier) return LookupWord(FunctionWords, FFunctionsLookupTable, RawTokenView());
  return LookupWord(FunctionWords, FFunctionsLookupTable, GetTokenText());
}

TKVRTokenOperator TKVRExprParser::LookupStatement() const {
  if (FToken == tkIdentifier) return LookupWord(StatementVerbs, FStatementsLookupTable, RawTokenView());
  return LookupWord(StatementVerbs, FStatementsLookupTable, GetTokenText());
}

TKVRTokenOperator TKVRExprParser::LookupControl() const {
  if (FToken == tkIdentifier) return LookupWord(ControlWords, FControlsLookupTable, RawTokenView());
  return LookupWord(ControlWords, FControlsLookupTable, GetTokenText());
}

// The table begins at FirstFunctionOperator, which has index 0. An operator outside it, before or
// after, gives nullptr, so the result must be tested before it is called.
TKVRExprParser::TKVRParseMethod TKVRExprParser::FunctionMethod(TKVRTokenOperator Operator) const {
  const int32_t Index = static_cast<int32_t>(Operator) - FirstFunctionOperator;
  if (Index < 0 || Index >= static_cast<int32_t>(FFunctionsTable.size())) return nullptr;
  return FFunctionsTable[Index];
}

// ---- Scanner ----

void TKVRExprParser::NextLine() {
  ++FLine;
  // FPos is already past the line break here, so the new line starts at its first character.
  // Calling this earlier would shift the columns of the whole line.
  FLinePos = FPos;
}

void TKVRExprParser::AdvanceChar() {
  const char16_t Ch = CharAt(FPos);
  ++FPos;
  // CR LF counts once, at the LF.
  if (Ch == 10 || (Ch == 13 && (AtEnd(FPos) || CharAt(FPos) != 10))) NextLine();
}

// Keeps the line data of the token's start apart from the running values, since a string may span
// lines and move FLine and FLinePos before it ends.
void TKVRExprParser::MarkTokenStart() {
  FTokenPos = FPos;
  FTokenLinePos = FLinePos;
  FTokenLine = FLine;
}

// Moves the token start to where scanning stopped, the end of the text or a line break, so that
// ExpectedTokenError reports a missing character and does not quote the half-read token.
void TKVRExprParser::MissingCharAtScan(char16_t Ch) {
  MarkTokenStart();
  ExpectedTokenError(Ch);
}

void TKVRExprParser::SkipBlanksAndComments() {
  for (;;) {
    if (AtEnd(FPos)) return;
    const char16_t Ch = CharAt(FPos);
    if (Ch <= 32) {
      AdvanceChar();
    } else if (Ch == u'-' && !AtEnd(FPos + 1) && CharAt(FPos + 1) == u'-') {
      // The break that ends a line comment is counted by the blank step.
      while (!AtEnd(FPos) && !IsLineBreakChar(CharAt(FPos))) ++FPos;
    } else if (Ch == u'/' && !AtEnd(FPos + 1) && CharAt(FPos + 1) == u'*') {
      FPos += 2;
      for (;;) {
        if (AtEnd(FPos)) MissingCharAtScan(u'/');
        if (CharAt(FPos) == u'*' && !AtEnd(FPos + 1) && CharAt(FPos + 1) == u'/') {
          FPos += 2;
          break;
        }
        AdvanceChar();
      }
    } else {
      return;
    }
  }
}

// Leaves the token between FTokenPos and FPos, with FPos on the character after it. Kinds are
// either tk values or, for a single symbol, the character itself, which is why callers can test
// for a comma directly. At the end of the text it keeps returning tkEnd.
char16_t TKVRExprParser::NextToken() {
  if (!AtEnd(FPos)) SkipBlanksAndComments();
  MarkTokenStart();
  if (AtEnd(FPos)) return FToken = tkEnd;
  const char16_t Ch = CharAt(FPos);
  if (IsIdentStartChar(Ch)) {
    // The quote must follow at once: X'0A' is a binary literal, while X '0A' is an identifier and
    // then a string.
    if ((Ch == u'X' || Ch == u'x') && !AtEnd(FPos + 1) && CharAt(FPos + 1) == u'\'') {
      // The quote starts the token; a doubled quote is no escape inside a binary literal.
      ++FPos;
      FTokenPos = FPos;
      ++FPos;
      for (;;) {
        if (AtEnd(FPos)) MissingCharAtScan(u'\'');
        if (CharAt(FPos) == u'\'') {
          ++FPos;
          break;
        }
        AdvanceChar();
      }
      return FToken = tkBinary;
    }
    ++FPos;
    while (!AtEnd(FPos) && IsIdentChar(CharAt(FPos))) ++FPos;
    return FToken = tkIdentifier;
  }
  if (Ch == u'#') {
    ++FPos;
    while (!AtEnd(FPos) && IsDigitChar(CharAt(FPos))) ++FPos;
    return FToken = tkCharCode;
  }
  if (Ch == u'\'') {
    ++FPos;
    for (;;) {
      if (AtEnd(FPos)) MissingCharAtScan(u'\'');
      if (CharAt(FPos) == u'\'') {
        if (!AtEnd(FPos + 1) && CharAt(FPos + 1) == u'\'') {
          FPos += 2;
          continue;
        }
        ++FPos;
        break;
      }
      // Strings may contain line breaks, so characters go through AdvanceChar to keep the line
      // count right. Quoted identifiers stop at a break and can simply step FPos.
      AdvanceChar();
    }
    return FToken = tkString;
  }
  if (Ch == u'"') {
    ++FPos;
    for (;;) {
      if (AtEnd(FPos) || IsLineBreakChar(CharAt(FPos))) MissingCharAtScan(u'"');
      if (CharAt(FPos) == u'"') {
        if (!AtEnd(FPos + 1) && CharAt(FPos + 1) == u'"') {
          FPos += 2;
          continue;
        }
        ++FPos;
        break;
      }
      ++FPos;
    }
    return FToken = tkQuotedIdentifier;
  }
  // A point starts a number only if a digit follows; otherwise it is a token of its own, as in
  // t.a.
  if (IsDigitChar(Ch) || (Ch == u'.' && !AtEnd(FPos + 1) && IsDigitChar(CharAt(FPos + 1)))) {
    const bool LeadingPoint = Ch == u'.';
    ++FPos;
    bool Extended = LeadingPoint;
    if (!LeadingPoint)
      while (!AtEnd(FPos) && IsDigitChar(CharAt(FPos))) ++FPos;
    while (!AtEnd(FPos)) {
      const char16_t Next = CharAt(FPos);
      // A sign belongs to the number only right after an exponent character. 1.5e-3 is one
      // tkNumber, but 1-3 stops at the sign and gives tkInteger 1. After a leading point no second
      // point is taken.
      const bool Taken = IsDigitChar(Next) || IsExponentChar(Next) || (Next == u'.' && !LeadingPoint) ||
                         (IsSignChar(Next) && IsExponentChar(CharAt(FPos - 1)));
      if (!Taken) break;
      ++FPos;
      Extended = true;
    }
    return FToken = Extended ? tkNumber : tkInteger;
  }
  ++FPos;
  return FToken = Ch;
}

std::u16string_view TKVRExprParser::RawTokenView() const {
  // Turns one-based positions into an offset: a token at 8 with FPos at 11 starts at offset 7 and
  // has 3 characters. The view points into the subject's text and is empty at the end.
  const int32_t End = std::min(FPos, FTextLength + 1);
  if (FTokenPos > FTextLength || End <= FTokenPos) return {};
  return std::u16string_view(FText + FTokenPos - 1, static_cast<size_t>(End - FTokenPos));
}

std::u16string TKVRExprParser::GetRawTokenText() const {
  return std::u16string(RawTokenView());
}

std::u16string TKVRExprParser::GetTokenText() const {
  std::u16string_view Raw = RawTokenView();
  if (FToken == tkString || FToken == tkQuotedIdentifier || FToken == tkBinary) {
    Raw = Raw.size() >= 2 ? Raw.substr(1, Raw.size() - 2) : std::u16string_view();
  }
  // A binary literal ends at its first quote and has no escapes: its text is what was written.
  if (FToken == tkIdentifier || FToken == tkBinary) return std::u16string(Raw);
  std::u16string Text = UndoubleQuotes(std::u16string(Raw), u'\'');
  // In a string a doubled double quote is ordinary content and stays as written; for quoted
  // identifiers it stands for one quote, so "a""b" yields a"b.
  if (FToken != tkString) Text = UndoubleQuotes(std::move(Text), u'"');
  return Text;
}

// At the end of the text the column is that of the last character: SELECT a has 8 characters, the
// end token sits at 9, and the result is 8. If the text ends with a line break, the last line is
// empty and the result is 1.
int32_t TKVRExprParser::GetColumn() const {
  if (FTokenPos <= FTextLength) return FTokenPos - FTokenLinePos + 1;
  if (FTokenLinePos > FTextLength) return 1;
  return FTextLength - FTokenLinePos + 1;
}

// ---- Tests and consumption ----

bool TKVRExprParser::IsKeyword(std::u16string_view Word) const {
  return FToken == tkIdentifier && SameTextNoLocale(RawTokenView(), Word);
}

bool TKVRExprParser::AcceptToken(char16_t Kind) {
  if (!IsToken(Kind)) return false;
  NextToken();
  return true;
}

// A failed test consumes nothing, so calls can be chained as alternatives. Quoted identifiers
// never match a word.
bool TKVRExprParser::AcceptKeyword(std::u16string_view Word) {
  if (!IsKeyword(Word)) return false;
  NextToken();
  return true;
}

void TKVRExprParser::ExpectToken(char16_t Kind) {
  if (!IsToken(Kind)) ExpectedTokenError(Kind);
}

void TKVRExprParser::ExpectKeyword(std::u16string_view Word) {
  if (!IsKeyword(Word)) ExpectedError(Word);
}

void TKVRExprParser::SkipToken(char16_t Kind) {
  ExpectToken(Kind);
  NextToken();
}

void TKVRExprParser::SkipKeyword(std::u16string_view Word) {
  ExpectKeyword(Word);
  NextToken();
}

// Consumes exactly one separator, the word or the comma, for lists that accept either.
void TKVRExprParser::SkipKeywordOrComma(std::u16string_view Word) {
  if (AcceptKeyword(Word) || AcceptToken(u',')) return;
  std::u16string Expected(Word);
  Expected += u" or ,";
  ExpectedError(Expected);
}

// Looks one token ahead. If scanning that token fails, the state is put back before the error goes
// on, so the parser still stands on the token it had.
bool TKVRExprParser::PeekToken(char16_t Kind) {
  SaveState();
  try {
    NextToken();
  } catch (...) {
    RestoreState();
    throw;
  }
  const bool Result = IsToken(Kind);
  RestoreState();
  return Result;
}

bool TKVRExprParser::PeekKeyword(std::u16string_view Word) {
  SaveState();
  try {
    NextToken();
  } catch (...) {
    RestoreState();
    throw;
  }
  const bool Result = IsKeyword(Word);
  RestoreState();
  return Result;
}

// There is one set of save fields, so a second save overwrites the first and peeks cannot be
// nested. Open captures are not saved: only scanning may happen before RestoreState.
void TKVRExprParser::SaveState() {
  FSaveToken = FToken;
  FSavePos = FPos;
  FSaveTokenPos = FTokenPos;
  FSaveTokenLinePos = FTokenLinePos;
  FSaveTokenLine = FTokenLine;
  FSaveLine = FLine;
  FSaveLinePos = FLinePos;
}

void TKVRExprParser::RestoreState() {
  FToken = FSaveToken;
  FPos = FSavePos;
  FTokenPos = FSaveTokenPos;
  FTokenLinePos = FSaveTokenLinePos;
  FTokenLine = FSaveTokenLine;
  FLine = FSaveLine;
  FLinePos = FSaveLinePos;
}

// ---- Source capture ----

void TKVRExprParser::BeginLiteral() {
  // The stack is indexed and not pushed to, so its size matters, not its capacity. After
  // Initialize it is empty and the first call makes it 16 long.
  if (FLiteralStackIndex >= static_cast<int32_t>(FLiteralStack.size()))
    FLiteralStack.resize(FLiteralStack.size() + 16);
  // The enclosing capture's start is put aside, so captures can nest, as with a select item inside
  // a derived table. Each BeginLiteral needs its EndLiteral, in reverse order.
  FLiteralStack[FLiteralStackIndex++] = FLiteralTokenPos;
  FLiteralTokenPos = FTokenPos;
}

std::u16string TKVRExprParser::EndLiteral() {
  const int32_t Start = std::min(FLiteralTokenPos, FTextLength + 1);
  // The text ends where the current, not yet consumed token begins, so blanks and comments before
  // that token are included.
  const int32_t End = std::min(FTokenPos, FTextLength + 1);
  std::u16string Text =
      End > Start ? std::u16string(FText + Start - 1, static_cast<size_t>(End - Start)) : u"";
  if (FLiteralStackIndex > 0) FLiteralTokenPos = FLiteralStack[--FLiteralStackIndex];
  return Text;
}

// Stamps the new token with the current token's position, so callers create it before moving on.
// Control tokens take their line from FControlLine instead.
TKVRTokenPtr TKVRExprParser::NewToken(TKVRTokenType TokenType, TKVRTokenOperator TokenOperator) const {
  auto Token = std::make_unique<TKVRExprToken>();
  Token->SetTokenType(TokenType);
  Token->SetTokenOperator(TokenOperator);
  Token->SetLine(TokenType == ttCONTROL ? FControlLine : FTokenLine);
  Token->SetCol(GetColumn());
  Token->SetExprPos(FTokenPos);
  return Token;
}

// ---- Errors ----

void TKVRExprParser::RaiseError(const std::u16string& Message) {
  // The subject reports the error first. The call below covers a parser without a subject and a
  // ParseError that returns, so this method never returns normally.
  if (FExpr) FExpr->ParseError(Message, FLine, GetColumn());
  RaiseCompileError(FExpr ? FExpr->ParseTypeName() : u"expression", Message, FLine, GetColumn());
}

void TKVRExprParser::ExpectedTokenError(char16_t Kind) {
  // At the end of the text or at a line break there is nothing useful to quote, so the message
  // says what is missing and not what was found.
  if (FTokenPos > FTextLength || IsLineBreakChar(CharAt(FTokenPos)))
    RaiseError(FormatString(SKVRMissing, Kind));
  RaiseError(FormatString(SKVRExpectedFound, Kind, RawTokenView()));
}

void TKVRExprParser::ExpectedError(std::u16string_view Text) {
  if (FTokenPos > FTextLength) RaiseError(FormatString(SKVRMissing, Text));
  RaiseError(FormatString(SKVRExpectedFound, Text, RawTokenView()));
}

// Quotes the current token, so callers test an option before they consume the word it governs.
void TKVRExprParser::InvalidError(std::u16string_view Reason) {
  RaiseError(FormatString(SKVRInvalidExpression, RawTokenView(), Reason));
}

// The separator goes in only between items: YEAR added to an empty list gives YEAR, and MONTH
// added to that gives YEAR, MONTH.
std::u16string TKVRExprParser::AppendListItem(std::u16string_view List, std::u16string_view Item) {
  std::u16string Result(List);
  if (!Result.empty()) Result += u", ";
  Result += Item;
  return Result;
}

}  // namespace kvr
