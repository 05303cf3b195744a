/*
 * Splits source lines into coloured runs for SQL, a Pascal-like script language and XML or HTML.
 * TokenizeLine picks the tokenizer for the highlighter's syntax, which walks the line from left to
 * right and appends tokens through Push, so they come out in order and cover the line without
 * gaps. What runs over a line end, such as a block comment, is carried only in the caller's State
 * number, so lines must be fed in order, each with the state the line before it left. Words are
 * classed through upper-cased sets: fixed ones for the languages, and the caller's table and
 * function names. Changes to those names or to an attribute call OnChange.
 */
#include "platform/ui/code/uicodehighlight.h"

#include <QString>

#include <algorithm>

namespace kvr {

namespace {

// The line states that run over a line end.
enum : int32_t { stNormal = 0, stBlockComment = 1, stString = 2, stBraceComment = 3, stParenComment = 4,
                 // Apart from stNormal, each value belongs to one syntax: 1 and 2 to SQL, 3 and 4
                 // to the script, 5 to 8 to markup. Keeping them distinct lets a tokenizer
                 // recognise a state left by another syntax and treat it as normal text.
                 stMarkupComment = 5, stInTag = 6, stTagDouble = 7, stTagSingle = 8 };

// The result serves only as a lookup key. Upper-casing can change a word's length (ß becomes SS),
// so token positions must come from the original line.
std::u16string Upper(std::u16string_view Word) {
  return QString::fromUtf16(Word.data(), static_cast<qsizetype>(Word.size())).toUpper().toStdU16String();
}

const std::unordered_set<std::u16string>& SQLKeywords() {
  // Entries must be in upper case, because lookups pass the word through Upper first. The set is
  // built once, on the first call.
  static const std::unordered_set<std::u16string> Words = {
      u"ADD", u"ALL", u"ALTER", u"ALWAYS", u"AND", u"AS", u"ASC", u"BEGIN", u"BETWEEN", u"BY", u"CALL",
      u"CASE", u"CAST", u"CHECK", u"CLOSE", u"CODE", u"COLUMN", u"COMMIT", u"COMPUTED", u"CONSTRAINT",
      u"CREATE", u"CROSS", u"CURSOR", u"DATABASE", u"DAY", u"DECLARE", u"DEFAULT", u"DELETE", u"DESC",
      u"DESCRIPTION", u"DISTINCT", u"DO", u"DROP", u"ELSE", u"ELSEIF", u"END", u"ERROR", u"EXCEPTION",
      u"EXECUTE", u"EXISTS", u"EXTRACT", u"FALSE", u"FETCH", u"FIRST", u"FOR", u"FOREIGN", u"FROM", u"FULL",
      u"FUNCTION", u"GENERATED", u"GRANT", u"GROUP", u"HAVING", u"HOUR", u"IF", u"IMMEDIATE", u"IN",
      u"INDEX", u"INNER", u"INOUT", u"INSERT", u"INTERVAL", u"INTO", u"IS", u"ITERATE", u"JOIN", u"KEY",
      u"LAST", u"LEAVE", u"LEFT", u"LIKE", u"LOCK", u"LOOP", u"MESSAGE", u"MINUTE", u"MONTH", u"NEXT",
      u"NOT", u"NULL", u"OF", u"ON", u"OPEN", u"OR", u"ORDER", u"OUT", u"OUTER", u"PREPARE", u"PRIMARY",
      u"PRIOR", u"PROCEDURE", u"RAISE", u"RANGE", u"REFERENCES", u"RENAME", u"REPEAT", u"RETURN",
      u"RETURNS", u"REVOKE", u"RIGHT", u"ROLLBACK", u"SECOND", u"SELECT", u"SET", u"START", u"STORE",
      u"TABLE", u"THEN", u"TO", u"TOP", u"TRANSACTION", u"TRIGGER", u"TRUE", u"UNION", u"UNIQUE",
      u"UNLOCK", u"UNTIL", u"UPDATE", u"USING", u"VALUES", u"VIEW", u"WHEN", u"WHERE", u"WHILE", u"WITH",
      u"YEAR"};
  return Words;
}

const std::unordered_set<std::u16string>& SQLDataTypes() {
  static const std::unordered_set<std::u16string> Words = {
      u"BIGINT", u"BLOB", u"BOOL", u"BOOLEAN", u"BYTE", u"BYTES", u"CHAR", u"CHARACTER", u"CLOB", u"DATE",
      u"DECIMAL", u"DOUBLE", u"FLOAT", u"GUID", u"INT", u"INTEGER", u"LARGEINT", u"MONEY", u"NUMERIC",
      u"SHORTINT", u"SMALLINT", u"TIME", u"TIMESTAMP", u"VARBYTES", u"VARCHAR", u"VARCHAR"};
  return Words;
}

const std::unordered_set<std::u16string>& ScriptKeywords() {
  static const std::unordered_set<std::u16string> Words = {
      u"AND", u"ARRAY", u"AS", u"BEGIN", u"CASE", u"CLASS", u"CONST", u"CONSTRUCTOR", u"DESTRUCTOR",
      u"DIV", u"DO", u"DOWNTO", u"ELSE", u"END", u"EXCEPT", u"EXIT", u"FALSE", u"FINALLY", u"FOR",
      u"FUNCTION", u"IF", u"IN", u"INHERITED", u"IS", u"MOD", u"NIL", u"NOT", u"OF", u"OR", u"PROCEDURE",
      u"PROGRAM", u"RECORD", u"REPEAT", u"SHL", u"SHR", u"STRING", u"THEN", u"TO", u"TRUE", u"TRY",
      u"TYPE", u"UNIT", u"UNTIL", u"USES", u"VAR", u"WHILE", u"WITH", u"XOR"};
  return Words;
}

bool IsWordStart(char16_t C) {
  // Code units above 0x7F all count as letters, so accented names stay whole and the two halves of
  // a surrogate pair are not split into separate tokens.
  return (C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z') || C == u'_' || C > 0x7F;
}
bool IsWordChar(char16_t C) { return IsWordStart(C) || (C >= u'0' && C <= u'9'); }
bool IsDigit(char16_t C) { return C >= u'0' && C <= u'9'; }
bool IsBlank(char16_t C) { return C == u' ' || C == u'\t' || C == u'\r'; }
bool IsNameChar(char16_t C) { return IsWordChar(C) || C == u':' || C == u'-' || C == u'.'; }

// Appends a token, merging it into the last one of the same kind.
void Push(std::vector<TCodeToken>& Tokens, size_t Start, size_t End, TCodeTokenKind Kind) {
  // Callers rely on empty ranges being dropped: a tag without a name, or an empty line inside a
  // block comment, pushes nothing.
  if (End <= Start) return;
  // Merging requires the last token to end exactly at Start. It lets the markup tokenizer push an
  // opening quote and the rest of the value separately and still yield one string token; likewise
  // ");" becomes a single symbol token of length 2.
  if (!Tokens.empty() && Tokens.back().Kind == Kind && Tokens.back().Start + Tokens.back().Length == static_cast<int32_t>(Start)) {
    Tokens.back().Length += static_cast<int32_t>(End - Start);
    return;
  }
  Tokens.push_back(TCodeToken{static_cast<int32_t>(Start), static_cast<int32_t>(End - Start), Kind});
}

// The end of a run closed by Close from From on, or npos.
size_t FindClose(std::u16string_view Line, size_t From, std::u16string_view Close) {
  // The result lies past the closing mark, so it can serve directly as the end of a token and the
  // next read position. Npos must be passed on unchanged, as adding the mark's size would wrap it
  // to a small number.
  size_t At = Line.find(Close, From);
  return At == std::u16string_view::npos ? At : At + Close.size();
}

// The end of a quoted run whose inside starts at From: doubled quotes stay inside. Answers the end
// (after the closing quote), or npos when the line ends inside it.
size_t QuotedRest(std::u16string_view Line, size_t From, char16_t Quote) {
  size_t I = From;
  while (I < Line.size()) {
    if (Line[I] == Quote) {
      if (I + 1 < Line.size() && Line[I + 1] == Quote) {
        // Steps over both quotes of a pair. For 'it''s' read from 1, the quotes at 3 and 4 are
        // skipped together and the one at 6 closes the run, giving 7.
        I += 2;
        continue;
      }
      return I + 1;
    }
    ++I;
  }
  return std::u16string_view::npos;
}
size_t QuotedEnd(std::u16string_view Line, size_t At, char16_t Quote) { return QuotedRest(Line, At + 1, Quote); }

// Takes digits and dots, then an exponent if it is complete.
size_t NumberEnd(std::u16string_view Line, size_t I) {
  while (I < Line.size() && (IsDigit(Line[I]) || Line[I] == u'.')) ++I;
  if (I < Line.size() && (Line[I] == u'e' || Line[I] == u'E')) {
    size_t J = I + 1;
    if (J < Line.size() && (Line[J] == u'+' || Line[J] == u'-')) ++J;
    if (J < Line.size() && IsDigit(Line[J])) {
      I = J;
      while (I < Line.size() && IsDigit(Line[I])) ++I;
    }
  }
  return I;
}

std::vector<std::u16string> SplitNames(std::u16string_view CommaText) {
  std::vector<std::u16string> Names;
  size_t From = 0;
  // The <= makes an empty rest after a final comma one more round, whose empty item is dropped.
  // The loop ends because From becomes size + 1 after the last item. " a,, b " gives "a" and "b".
  while (From <= CommaText.size()) {
    size_t Comma = CommaText.find(u',', From);
    if (Comma == std::u16string_view::npos) Comma = CommaText.size();
    std::u16string_view Item = CommaText.substr(From, Comma - From);
    while (!Item.empty() && IsBlank(Item.front())) Item.remove_prefix(1);
    while (!Item.empty() && IsBlank(Item.back())) Item.remove_suffix(1);
    if (!Item.empty()) Names.emplace_back(Item);
    From = Comma + 1;
  }
  return Names;
}

}  // namespace

TCodeHighlighter::TCodeHighlighter(TComponent* AOwner, THighlightSyntax Syntax) : TComponent(AOwner), FSyntax(Syntax) {
  // Only these two kinds get a style here. The array is written directly rather than through
  // SetAttribute, so construction raises no OnChange.
  FAttributes[ctkKeyword].Style = TFontStyles{fsBold};
  FAttributes[ctkComment].Style = TFontStyles{fsItalic};
}

void TCodeHighlighter::Changed() {
  if (OnChange) OnChange(this);
}

void TCodeHighlighter::SetAttribute(TCodeTokenKind Kind, const TCodeAttribute& Value) {
  FAttributes[Kind] = Value;
  Changed();
}

// Replaces the whole list and notifies once, after the new names are in place. AddTableName
// notifies for each name, so a long list is cheaper to set here.
void TCodeHighlighter::SetTableNames(std::u16string_view CommaText) {
  FTableNames.clear();
  for (const std::u16string& Name : SplitNames(CommaText)) FTableNames.insert(Upper(Name));
  Changed();
}

void TCodeHighlighter::SetFunctionNames(std::u16string_view CommaText) {
  FFunctionNames.clear();
  for (const std::u16string& Name : SplitNames(CommaText)) FFunctionNames.insert(Upper(Name));
  Changed();
}

void TCodeHighlighter::AddTableName(std::u16string_view Name) {
  FTableNames.insert(Upper(Name));
  Changed();
}

void TCodeHighlighter::AddFunctionName(std::u16string_view Name) {
  FFunctionNames.insert(Upper(Name));
  Changed();
}

void TCodeHighlighter::ClearNames() {
  FTableNames.clear();
  FFunctionNames.clear();
  Changed();
}

// Names are stored in upper case by the setters, so upper-casing the argument makes the lookup
// ignore case.
bool TCodeHighlighter::IsTableName(std::u16string_view Name) const { return FTableNames.count(Upper(Name)) != 0; }
bool TCodeHighlighter::IsFunctionName(std::u16string_view Name) const { return FFunctionNames.count(Upper(Name)) != 0; }

TCodeTokenKind TCodeHighlighter::WordKind(std::u16string_view Word) const {
  const std::u16string Key = Upper(Word);
  // Scripts return here, so the table and function names have no effect on them.
  if (FSyntax == hsScript) return ScriptKeywords().count(Key) != 0 ? ctkKeyword : ctkIdentifier;
  // The caller's names come first: a table called like a keyword is the table.
  if (FTableNames.count(Key) != 0) return ctkTableName;
  if (FFunctionNames.count(Key) != 0) return ctkFunction;
  if (SQLKeywords().count(Key) != 0) return ctkKeyword;
  if (SQLDataTypes().count(Key) != 0) return ctkDataType;
  return ctkIdentifier;
}

size_t TCodeHighlighter::PushPlainToken(std::u16string_view Line, size_t I, std::vector<TCodeToken>& Tokens) const {
  size_t End = I + 1;
  TCodeTokenKind Kind = ctkSymbol;
  if (IsWordStart(Line[I])) {
    while (End < Line.size() && IsWordChar(Line[End])) ++End;
    Kind = WordKind(Line.substr(I, End - I));
  } else if (IsBlank(Line[I])) {
    while (End < Line.size() && IsBlank(Line[End])) ++End;
    Kind = ctkText;
  }
  Push(Tokens, I, End, Kind);
  return End;
}

// State is both input and output: the state at the line's start goes in, and the one for the next
// line comes out. Start the first line with 0. Nothing is remembered in the highlighter, so
// tokenizing can resume at any line whose starting state is known.
std::vector<TCodeToken> TCodeHighlighter::TokenizeLine(std::u16string_view Line, int32_t& State) const {
  std::vector<TCodeToken> Tokens;
  switch (FSyntax) {
    case hsSQL: TokenizeSQL(Line, State, Tokens); break;
    case hsScript: TokenizeScript(Line, State, Tokens); break;
    case hsXML:
    case hsHTML: TokenizeMarkup(Line, State, Tokens); break;
  }
  return Tokens;
}

void TCodeHighlighter::TokenizeSQL(std::u16string_view Line, int32_t& State, std::vector<TCodeToken>& Tokens) const {
  constexpr size_t npos = std::u16string_view::npos;
  size_t I = 0;
  if (State == stBlockComment) {
    size_t End = FindClose(Line, 0, u"*/");
    Push(Tokens, 0, End == npos ? Line.size() : End, ctkComment);
    // State still holds stBlockComment, so the next line continues the comment.
    if (End == npos) return;
    I = End;
  } else if (State == stString) {
    // The opening quote was on an earlier line, so the search starts at 0 with QuotedRest;
    // QuotedEnd would skip the first character.
    size_t End = QuotedRest(Line, 0, u'\'');
    Push(Tokens, 0, End == npos ? Line.size() : End, ctkString);
    if (End == npos) return;
    I = End;
  }
  // Reached once a carried run has closed, and also when State came from another syntax; either
  // way the rest is read as plain SQL.
  State = stNormal;
  while (I < Line.size()) {
    const char16_t C = Line[I];
    // At the last character N is 0, which matches none of the two-character tests below.
    const char16_t N = I + 1 < Line.size() ? Line[I + 1] : 0;
    if (C == u'-' && N == u'-') {
      Push(Tokens, I, Line.size(), ctkComment);
      return;
    }
    if (C == u'/' && N == u'*') {
      size_t End = FindClose(Line, I + 2, u"*/");
      if (End == npos) {
        Push(Tokens, I, Line.size(), ctkComment);
        State = stBlockComment;
        return;
      }
      Push(Tokens, I, End, ctkComment);
      I = End;
    } else if (C == u'\'') {
      size_t End = QuotedEnd(Line, I, u'\'');
      if (End == npos) {
        Push(Tokens, I, Line.size(), ctkString);
        State = stString;
        return;
      }
      Push(Tokens, I, End, ctkString);
      I = End;
    } else if (C == u'"') {
      // A quoted name is looked up without its quotes.
      size_t End = QuotedEnd(Line, I, u'"');
      // Unlike a string, a quoted name does not carry over to the next line; without a closing
      // quote it takes the rest of this one and State stays normal.
      if (End == npos) End = Line.size();
      std::u16string_view Name = Line.substr(I + 1, End > I + 1 ? End - I - 2 : 0);
      // Only the caller's names are consulted, not the keyword sets, so "ORDER" in quotes is an
      // identifier unless it was given as a table or function name.
      TCodeTokenKind Kind = IsTableName(Name) ? ctkTableName : IsFunctionName(Name) ? ctkFunction : ctkIdentifier;
      Push(Tokens, I, End, Kind);
      I = End;
    } else if (C == u':' && IsWordStart(N)) {
      // A colon directly followed by a word start belongs to the variable: ":Id" is one token of
      // length 3. Any other colon falls through to the symbols.
      size_t End = I + 1;
      while (End < Line.size() && IsWordChar(Line[End])) ++End;
      Push(Tokens, I, End, ctkVariable);
      I = End;
    } else if (IsDigit(C)) {
      size_t End = NumberEnd(Line, I);
      Push(Tokens, I, End, ctkNumber);
      I = End;
    } else {
      I = PushPlainToken(Line, I, Tokens);
    }
  }
}

void TCodeHighlighter::TokenizeScript(std::u16string_view Line, int32_t& State, std::vector<TCodeToken>& Tokens) const {
  constexpr size_t npos = std::u16string_view::npos;
  size_t I = 0;
  if (State == stBraceComment || State == stParenComment) {
    // The closing mark must match the one that opened the comment: a "}" inside a "(*" comment
    // does not end it, which is why there are two states.
    size_t End = FindClose(Line, 0, State == stBraceComment ? u"}" : u"*)");
    Push(Tokens, 0, End == npos ? Line.size() : End, ctkComment);
    if (End == npos) return;
    I = End;
  }
  State = stNormal;
  while (I < Line.size()) {
    const char16_t C = Line[I];
    const char16_t N = I + 1 < Line.size() ? Line[I + 1] : 0;
    if (C == u'/' && N == u'/') {
      Push(Tokens, I, Line.size(), ctkComment);
      return;
    }
    if (C == u'{' || (C == u'(' && N == u'*')) {
      const bool Brace = C == u'{';
      // The search skips the opening mark, one character or two, so "(*)" is still an open
      // comment.
      size_t End = FindClose(Line, I + (Brace ? 1 : 2), Brace ? u"}" : u"*)");
      if (End == npos) {
        Push(Tokens, I, Line.size(), ctkComment);
        State = Brace ? stBraceComment : stParenComment;
        return;
      }
      Push(Tokens, I, End, ctkComment);
      I = End;
    } else if (C == u'\'') {
      // Script strings end with their line.
      size_t End = QuotedEnd(Line, I, u'\'');
      if (End == npos) End = Line.size();
      Push(Tokens, I, End, ctkString);
      I = End;
    } else if (IsDigit(C) || (C == u'$' && N != 0 && std::u16string_view(u"0123456789abcdefABCDEF").find(N) != npos)) {
      // Starts after the digit or the "$", then takes letters, digits, underscores and dots alike:
      // "$1F" gives one number of length 3. A "$" without a hexadecimal digit after it is a
      // symbol.
      size_t End = I + 1;
      while (End < Line.size() && (IsWordChar(Line[End]) || Line[End] == u'.')) ++End;
      Push(Tokens, I, End, ctkNumber);
      I = End;
    } else {
      I = PushPlainToken(Line, I, Tokens);
    }
  }
}

// Works as a state machine: each round handles one piece of the line according to State, which
// stays as it is at the line's end. Tags, attribute values and comments can therefore span lines.
// Each round must advance I, or the loop would not end.
void TCodeHighlighter::TokenizeMarkup(std::u16string_view Line, int32_t& State, std::vector<TCodeToken>& Tokens) const {
  constexpr size_t npos = std::u16string_view::npos;
  size_t I = 0;
  while (I < Line.size()) {
    const char16_t C = Line[I];
    switch (State) {
      case stMarkupComment: {
        size_t End = FindClose(Line, I, u"-->");
        Push(Tokens, I, End == npos ? Line.size() : End, ctkComment);
        if (End == npos) return;
        I = End;
        State = stNormal;
        break;
      }
      case stTagDouble:
      case stTagSingle: {
        const char16_t Quote = State == stTagDouble ? u'"' : u'\'';
        // Only the same kind of quote ends the value, so a ">" or the other quote inside it is
        // part of the string. Doubled quotes have no special meaning here, hence a plain find
        // instead of QuotedRest.
        size_t End = Line.find(Quote, I);
        Push(Tokens, I, End == npos ? Line.size() : End + 1, ctkString);
        if (End == npos) return;
        I = End + 1;
        State = stInTag;
        break;
      }
      case stInTag:
        if (C == u'>') {
          Push(Tokens, I, I + 1, ctkSymbol);
          ++I;
          State = stNormal;
        } else if (C == u'"' || C == u'\'') {
          // Only the opening quote is pushed; the next round pushes the rest as the same kind and
          // Push joins them. `"ab"` thus becomes one token of length 4.
          Push(Tokens, I, I + 1, ctkString);
          ++I;
          State = C == u'"' ? stTagDouble : stTagSingle;
        } else if (IsNameChar(C)) {
          size_t End = I;
          while (End < Line.size() && IsNameChar(Line[End])) ++End;
          Push(Tokens, I, End, ctkAttribute);
          I = End;
        } else if (IsBlank(C)) {
          Push(Tokens, I, I + 1, ctkText);
          ++I;
        } else {
          Push(Tokens, I, I + 1, ctkSymbol);
          ++I;
        }
        break;
      default:
        // Text, or a state another language left.
        State = stNormal;
        // Must be tested before the plain "<", which would take "<!" as the start of a tag. The
        // mark is consumed whole, so its dashes cannot serve as part of the closing "-->".
        if (Line.substr(I, 4) == u"<!--") {
          State = stMarkupComment;
          Push(Tokens, I, I + 4, ctkComment);
          I += 4;
        } else if (C == u'<') {
          // For "</b>", the symbol covers 0 to 2 and the name 2 to 3; the ">" is then read in
          // stInTag.
          size_t End = I + 1;
          while (End < Line.size() && (Line[End] == u'/' || Line[End] == u'!' || Line[End] == u'?')) ++End;
          Push(Tokens, I, End, ctkSymbol);
          size_t NameEnd = End;
          while (NameEnd < Line.size() && IsNameChar(Line[NameEnd])) ++NameEnd;
          Push(Tokens, End, NameEnd, ctkIdentifier);
          I = NameEnd;
          State = stInTag;
        } else if (C == u'&') {
          // Looks at no more than 10 characters after the "&" for the closing semicolon. "&amp;"
          // stops with End at 4 and gives an entity of length 5.
          size_t End = I + 1;
          while (End < Line.size() && End - I <= 10 && (IsWordChar(Line[End]) || Line[End] == u'#')) ++End;
          if (End < Line.size() && Line[End] == u';') {
            Push(Tokens, I, End + 1, ctkEntity);
            I = End + 1;
          } else {
            // Without the semicolon only the "&" is taken, as text, and Push joins it to the text
            // before and after it.
            Push(Tokens, I, I + 1, ctkText);
            ++I;
          }
        } else {
          // Text runs up to the next character that could start a tag, a comment or an entity.
          size_t End = I + 1;
          while (End < Line.size() && Line[End] != u'<' && Line[End] != u'&') ++End;
          Push(Tokens, I, End, ctkText);
          I = End;
        }
        break;
    }
  }
}

}  // namespace kvr
