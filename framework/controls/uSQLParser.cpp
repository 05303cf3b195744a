/*
 * Cuts a SQL script into statements and labels each one by its first words for display. A
 * statement's text goes through SetSQLStatement to Classify, which strips the comments, cuts the
 * rest into words and stores kind, object and target in SQLDef; Name joins these into one line.
 * Comment removal works on character positions: MarkerPositions finds the marks, and
 * RemovePairedSpans pairs them by count, not by nesting. The free functions keep no state, so only
 * the statement objects depend on earlier calls.
 */
#include "framework/controls/uSQLParser.h"

#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"

#include <algorithm>

namespace kvr {

namespace {

constexpr char16_t ScriptSeparator = u'!';

// Removes every character that lies in a span from the k-th Open through the k-th Close, for each k
// whose Open comes first.
std::u16string RemovePairedSpans(std::u16string_view Text, std::u16string_view Open, std::u16string_view Close) {
  const std::vector<int32_t> Opens = MarkerPositions(Text, Open);
  const std::vector<int32_t> Closes = MarkerPositions(Text, Close);
  const size_t Pairs = std::min(Opens.size(), Closes.size());
  // Depth of marked spans over each character, through a difference array: spans may overlap.
  std::vector<int32_t> Delta(Text.size() + 1, 0);
  bool Any = false;
  for (size_t K = 0; K < Pairs; ++K) {
    if (Opens[K] >= Closes[K]) continue;
    // Marker positions are 1-based, offsets here 0-based: "a{b}c" gives 2 and 4, so From is 1 and
    // To is 3 + 1 = 4, and only "a" and "c" stay at depth 0.
    const size_t From = static_cast<size_t>(Opens[K] - 1);
    const size_t To = static_cast<size_t>(Closes[K] - 1) + Close.size();
    ++Delta[From];
    // A span that closes at the very end of the text lands on the extra last element of Delta.
    --Delta[std::min(To, Text.size())];
    Any = true;
  }
  if (!Any) return std::u16string(Text);
  std::u16string Out;
  Out.reserve(Text.size());
  int32_t Depth = 0;
  for (size_t I = 0; I < Text.size(); ++I) {
    Depth += Delta[I];
    if (Depth == 0) Out.push_back(Text[I]);
  }
  return Out;
}

void RemoveLeadingBreaks(std::u16string& Text) {
  size_t I = 0;
  while (I < Text.size() && (Text[I] == u'\n' || Text[I] == u'\r' || Text[I] == u' ')) ++I;
  Text.erase(0, I);
}

// The first "--" of what is left, through the next line break, again and again. Streaming keeps it
// linear: the output never holds a "--", so the first one of output and rest is where the output
// first ends in "--", and a cut can join a '-' before it with one after.
std::u16string RemoveLineComments(std::u16string_view Text) {
  std::u16string Out;
  Out.reserve(Text.size());
  size_t I = 0;
  while (I < Text.size()) {
    Out.push_back(Text[I++]);
    if (Out.size() < 2 || Out[Out.size() - 1] != u'-' || Out[Out.size() - 2] != u'-') continue;
    Out.pop_back();
    Out.pop_back();
    while (I < Text.size() && Text[I] != u'\n' && Text[I] != u'\r') ++I;
    // One break character goes with the comment, so after a line ended by CR LF the LF stays in
    // the output.
    if (I < Text.size()) ++I;
  }
  return Out;
}

std::u16string WordAt(const TStringList& Words, int32_t Index) {
  return Index < Words.Count() ? Words.Strings(Index) : std::u16string();
}

bool ContainedIn(std::u16string_view Known, const std::u16string& Word) {
  return !Word.empty() && Known.find(Word) != std::u16string_view::npos;
}

}  // namespace

std::vector<std::u16string> SplitSQLScript(std::u16string_view Script, TfwScriptSplitMode Mode) {
  std::vector<std::u16string> Statements;
  size_t Start = 0;
  char16_t Quote = 0;
  for (size_t I = 0; I < Script.size(); ++I) {
    if (Mode == smOutsideQuotes) {
      const char16_t Before = Quote;
      Quote = QuoteAfter(Quote, Script[I]);
      // Testing the state from before this character skips the closing quote as well; "a'!'!b"
      // gives "a'!'" and "b".
      if (Before != 0) continue;
    }
    if (Script[I] != ScriptSeparator) continue;
    Statements.emplace_back(Script.substr(Start, I - Start));
    Start = I + 1;
  }
  if (Start < Script.size()) Statements.emplace_back(Script.substr(Start));
  return Statements;
}

std::u16string JoinSQLScript(const std::vector<std::u16string>& Statements) {
  size_t Size = 0;
  // The extra character for each statement is its separator, so the appends below fit the reserved
  // size.
  for (const std::u16string& S : Statements) Size += S.size() + 1;
  std::u16string Script;
  Script.reserve(Size);
  for (const std::u16string& S : Statements) Script.append(S).push_back(ScriptSeparator);
  return Script;
}

std::vector<int32_t> MarkerPositions(std::u16string_view Text, std::u16string_view Marker) {
  std::vector<int32_t> Positions;
  if (Marker.empty()) return Positions;
  // Going on from At + 1 and not from the end of the hit finds overlapping marks: "aa" in "aaa"
  // gives 1 and 2.
  for (size_t At = Text.find(Marker); At != std::u16string_view::npos; At = Text.find(Marker, At + 1)) {
    Positions.push_back(static_cast<int32_t>(At + 1));
  }
  return Positions;
}

std::u16string RemoveSQLComments(std::u16string_view Text) {
  if (Trim(Text).empty()) return std::u16string(Text);
  std::u16string Result = RemovePairedSpans(Text, u"{", u"}");
  Result = RemovePairedSpans(Result, u"/*", u"*/");
  RemoveLeadingBreaks(Result);
  Result = RemoveLineComments(Result);
  // A leading "--" line that ended in CR LF has left its LF in front, which would otherwise remain
  // before the first word.
  RemoveLeadingBreaks(Result);
  return Result;
}

// ---- TfwSQLStatementData ----

void TfwSQLStatementData::SetSQLStatement(const std::u16string& Value) {
  if (Value == FSQLStatement || Value.empty() || Value == u" " || Value == u"\r") return;
  FSQLStatement = Value;
  Classify(Value);
}

void TfwSQLStatementData::Classify(const std::u16string& Value) {
  TfwSQLScriptDef& Def = SQLDef;
  if (Value == Def.FSQLStatement) return;
  if (Trim(Value).empty()) {
    Def.SQLKind = SfwEmptyStatement;
    return;
  }
  Def.FSQLStatement = Value;
  Def.ProcessedStatement = RemoveSQLComments(Value);
  for (char16_t& C : Def.ProcessedStatement) {
    if (C == u'\r') C = u' ';
  }
  if (Def.ProcessedStatement.size() <= 5) {
    Def.SQLKind = SfwEmptyStatement;
    return;
  }
  TStringList Words;
  Words.SetCommaText(Def.ProcessedStatement);
  Def.SQLKind = WordAt(Words, 0);
  if (Def.SQLKind == u"UPDATE") {
    Def.SQLObject = u"TABLE";
    Def.SQLTarget = WordAt(Words, 1);
  } else if (Def.SQLKind == u"INSERT" || Def.SQLKind == u"DELETE") {
    // The second word is only the INTO or FROM here, so "INSERT INTO T" has its table at index 2.
    Def.SQLObject = u"TABLE";
    Def.SQLTarget = WordAt(Words, 2);
  } else {
    Def.SQLObject = WordAt(Words, 1);
    Def.SQLTarget = WordAt(Words, 2);
  }
  // WordAt gives an empty text past the last word and ContainedIn refuses it, so "COMMIT" alone
  // ends with kind and object unknown and an empty target.
  if (!ContainedIn(SfwKnownSQLKinds, Def.SQLKind)) Def.SQLKind = SfwUnknown;
  if (!ContainedIn(SfwKnownSQLObjects, Def.SQLObject)) Def.SQLObject = SfwUnknown;
}

std::u16string TfwSQLStatementData::Name() const {
  return IntToStr(PositionID + 1) + u": " + SQLDef.SQLKind + u" " + SQLDef.SQLObject + u" " + SQLDef.SQLTarget;
}

}  // namespace kvr
