/*
 * Edits and searches UTF-16 text: quoting, replacing, stripping, escaping, wrapping and pattern
 * matching. The functions keep no state between calls and, apart from ExtractToken and
 * AppendWithSeparator, return a result without changing an argument. Shared rules sit in small
 * helpers: one doubles a character for quoting and doubling, a pair finds repeated texts at either
 * end, and one table serves both XML directions. The two matchers use the same scan, which goes
 * back to the latest wildcard after a mismatch.
 */
#include "engine/base/kvrstredit.h"

#include <unicode/uchar.h>

#include "engine/base/kvrcharset.h"
#include "engine/base/kvrcollate.h"
#include "engine/base/kvrstrbuilder.h"

namespace kvr {

namespace {

inline char16_t UpperOf(char16_t C) {
  return UpperCaseMap[C];
}

inline bool IsWordSeparator(char16_t C) {
  return WordSeparatorChars.CharInSet(C);
}

// Length-preserving fold of one UTF-16 unit; surrogates stay as they are.
inline char16_t FoldUnit(char16_t C) {
  // Half of a surrogate pair has no case of its own, so characters beyond U+FFFF are compared
  // exactly.
  if (C >= 0xD800 && C <= 0xDFFF) return C;
  const UChar32 F = u_foldCase(C, U_FOLD_CASE_DEFAULT);
  // A fold that would need two units is dropped, so that a text and its folded copy share the same
  // positions; ReplaceAllStr relies on this.
  return F <= 0xFFFF ? static_cast<char16_t>(F) : C;
}

std::u16string FoldText(std::u16string_view Text) {
  std::u16string Result(Text);
  for (char16_t& C : Result) C = FoldUnit(C);
  return Result;
}

// Appends Text with every Ch written twice.
void AppendDoubled(std::u16string& Result, std::u16string_view Text, char16_t Ch) {
  for (char16_t C : Text) {
    Result.push_back(C);
    if (C == Ch) Result.push_back(C);
  }
}

// Text without the runs of C at either end.
std::u16string_view StripCharView(std::u16string_view Text, char16_t C) {
  // The result is a view into Text and lives no longer than its characters. The second loop stops
  // at I, so a text of nothing but C gives an empty view.
  size_t I = 0, N = Text.size();
  while (I < N && Text[I] == C) ++I;
  while (N > I && Text[N - 1] == C) --N;
  return Text.substr(I, N - I);
}

}  // namespace

// ---- Quoting and doubling ----

std::u16string QuoteString(std::u16string_view Text, char16_t QuoteChar) {
  std::u16string Result;
  Result.reserve(Text.size() + 2);
  Result.push_back(QuoteChar);
  AppendDoubled(Result, Text, QuoteChar);
  Result.push_back(QuoteChar);
  return Result;
}

std::u16string DoubleChar(char16_t Ch, std::u16string_view Text) {
  std::u16string Result;
  Result.reserve(Text.size());
  AppendDoubled(Result, Text, Ch);
  return Result;
}

std::u16string UndoubleChar(char16_t Ch, std::u16string_view Text) {
  std::u16string Result;
  Result.reserve(Text.size());
  size_t I = 0;
  while (I < Text.size()) {
    if (Text[I] != Ch) {
      Result.push_back(Text[I++]);
      continue;
    }
    size_t Run = 0;
    while (I < Text.size() && Text[I] == Ch) {
      ++Run;
      ++I;
    }
    // Each pair becomes one and an odd one left over is kept: runs of 1, 2, 3 and 4 become 1, 1, 2
    // and 2.
    Result.append((Run + 1) / 2, Ch);
  }
  return Result;
}

// ---- Replacing and editing ----

std::u16string ReplaceAllStr(std::u16string_view Text, std::u16string_view Pattern,
                             std::u16string_view Replacement, bool IgnoreCase) {
  // An empty pattern would be found again and again at the same place, and the loop below would
  // not end.
  if (Pattern.empty() || Pattern.size() > Text.size()) return std::u16string(Text);
  std::u16string FoldedText, FoldedPattern;
  std::u16string_view Haystack = Text, Needle = Pattern;
  if (IgnoreCase) {
    FoldedText = FoldText(Text);
    FoldedPattern = FoldText(Pattern);
    Haystack = FoldedText;
    Needle = FoldedPattern;
  }
  std::u16string Result;
  Result.reserve(Text.size());
  size_t From = 0;
  for (;;) {
    const size_t At = Haystack.find(Needle, From);
    if (At == std::u16string_view::npos) break;
    Result.append(Text.substr(From, At - From));
    Result.append(Replacement);
    // The search goes on behind the match and does not look into Replacement: replacing aa by b in
    // aaa gives ba.
    From = At + Needle.size();
  }
  Result.append(Text.substr(From));
  return Result;
}

std::u16string ReplaceAtPos(std::u16string_view Text, std::u16string_view OldText, int32_t Position,
                            std::u16string_view NewText) {
  std::u16string Result(Text);
  const int64_t Length = static_cast<int64_t>(Result.size());
  // Only the length of OldText counts; whether it stands at Position is not tested. Positions
  // start at 1: cd at 3 of abcdef replaced by X gives abXef.
  if (Position >= 1 && Position <= Length) Result.erase(static_cast<size_t>(Position - 1), OldText.size());
  // A Position below 1 puts NewText in front and one past the end appends it; nothing is erased in
  // either case.
  int64_t At = Position < 1 ? 0 : static_cast<int64_t>(Position) - 1;
  if (At > static_cast<int64_t>(Result.size())) At = static_cast<int64_t>(Result.size());
  Result.insert(static_cast<size_t>(At), NewText);
  return Result;
}

void AppendWithSeparator(std::u16string_view Value, TKVRStringBuilder& Builder,
                         std::u16string_view Separator) {
  if (Builder.Length() > 0) Builder.Append(Separator);
  Builder.Append(Value);
}

std::u16string ReplicateStr(std::u16string_view Text, int32_t Count) {
  std::u16string Result;
  if (Count < 1 || Text.empty()) return Result;
  const size_t Total = Text.size() * static_cast<size_t>(Count);
  Result.reserve(Total);
  // Doubling what is there: a few long copies instead of Count short ones.
  Result.append(Text);
  while (Result.size() * 2 <= Total) Result.append(Result);
  // For ab five times, 10 units are needed, doubling stops at 8 and the first 2 fill up. Both
  // lengths are multiples of the length of Text, so no copy is cut.
  Result.append(Result, 0, Total - Result.size());
  return Result;
}

std::u16string PadLeftOrTruncate(std::u16string_view Text, int32_t Width, char16_t PadChar) {
  if (Width < 1) return std::u16string();
  const size_t W = static_cast<size_t>(Width);
  if (Text.size() >= W) return std::u16string(Text.substr(0, W));
  std::u16string Result(W - Text.size(), PadChar);
  Result.append(Text);
  return Result;
}

std::u16string RightStr(std::u16string_view Text, int32_t Count) {
  if (Count < 1) return std::u16string();
  const size_t N = static_cast<size_t>(Count);
  if (N >= Text.size()) return std::u16string(Text);
  return std::u16string(Text.substr(Text.size() - N));
}

// ---- Searching and counting ----

int32_t LastStrPos(std::u16string_view Sub, std::u16string_view Text) {
  if (Sub.empty()) return 0;
  const size_t At = Text.rfind(Sub);
  return At == std::u16string_view::npos ? 0 : static_cast<int32_t>(At) + 1;
}

int32_t CountOccurrences(std::u16string_view Sub, std::u16string_view Text) {
  if (Sub.empty()) return 0;
  int32_t Count = 0;
  size_t From = 0;
  for (;;) {
    const size_t At = Text.find(Sub, From);
    if (At == std::u16string_view::npos) return Count;
    ++Count;
    From = At + Sub.size();
  }
}

std::u16string ExtractToken(std::u16string& Text, std::u16string_view Separator) {
  // An empty separator would be found at 0 and never shorten Text, so it counts as absent and the
  // whole text is the token.
  const size_t At = Separator.empty() ? std::u16string::npos : Text.find(Separator);
  std::u16string Result;
  if (At == std::u16string::npos) {
    Result.swap(Text);
    return Result;
  }
  Result.assign(Text, 0, At);
  // From a,b,c the token is a and b,c stays. A separator at the very end leaves Text empty, just
  // as taking the last token does, so the caller cannot tell the two apart by Text.
  Text.erase(0, At + Separator.size());
  return Result;
}

// ---- Stripping ----

std::u16string StripLeadingChar(std::u16string_view Text, char16_t C) {
  size_t I = 0;
  while (I < Text.size() && Text[I] == C) ++I;
  return std::u16string(Text.substr(I));
}

std::u16string StripTrailingChar(std::u16string_view Text, char16_t C) {
  size_t N = Text.size();
  while (N > 0 && Text[N - 1] == C) --N;
  return std::u16string(Text.substr(0, N));
}

std::u16string StripChar(std::u16string_view Text, char16_t C) {
  return std::u16string(StripCharView(Text, C));
}

namespace {

size_t LeadingRepeatsEnd(std::u16string_view Text, std::u16string_view S) {
  size_t I = 0;
  if (S.empty()) return 0;
  while (Text.size() - I >= S.size() && Text.compare(I, S.size(), S) == 0) I += S.size();
  return I;
}

size_t TrailingRepeatsStart(std::u16string_view Text, size_t From, std::u16string_view S) {
  size_t N = Text.size();
  if (S.empty()) return N;
  while (N - From >= S.size() && Text.compare(N - S.size(), S.size(), S) == 0) N -= S.size();
  return N;
}

}  // namespace

std::u16string StripLeadingStr(std::u16string_view Text, std::u16string_view S) {
  return std::u16string(Text.substr(LeadingRepeatsEnd(Text, S)));
}

std::u16string StripTrailingStr(std::u16string_view Text, std::u16string_view S) {
  return std::u16string(Text.substr(0, TrailingRepeatsStart(Text, 0, S)));
}

std::u16string StripStr(std::u16string_view Text, std::u16string_view S) {
  const size_t I = LeadingRepeatsEnd(Text, S);
  const size_t N = TrailingRepeatsStart(Text, I, S);
  return std::u16string(Text.substr(I, N - I));
}

std::u16string TrimBlanksAndLineBreaks(std::u16string_view Text) {
  // Blanks go first and only once, so blanks inside the outer line breaks stay, as does a CR or LF
  // standing alone.
  return StripStr(StripCharView(Text, u' '), u"\r\n");
}

// ---- Case without a locale ----

std::u16string UpperCaseStr(std::u16string_view Text) {
  return MapUpperCase(Text);
}

std::u16string CapitalizeWords(std::u16string_view Text) {
  std::u16string Result(Text);
  bool WordStart = true;
  for (char16_t& C : Result) {
    if (WordStart) C = UpperOf(C);
    WordStart = IsWordSeparator(C);
  }
  return Result;
}

// ---- XML character escapes ----

namespace {

struct TXMLEntity {
  std::u16string_view Name;
  char16_t Ch;
};

// The one table both directions use.
constexpr TXMLEntity XMLEntities[] = {
    {u"&amp;", u'&'}, {u"&apos;", u'\''}, {u"&gt;", u'>'}, {u"&lt;", u'<'}, {u"&quot;", u'"'}};

}  // namespace

std::u16string XMLEscapeStr(std::u16string_view Text) {
  std::u16string Result;
  Result.reserve(Text.size());
  for (char16_t C : Text) {
    const TXMLEntity* Found = nullptr;
    for (const TXMLEntity& E : XMLEntities) {
      if (E.Ch == C) {
        Found = &E;
        break;
      }
    }
    if (Found)
      Result.append(Found->Name);
    else
      Result.push_back(C);
  }
  return Result;
}

// One pass from left to right, so a character just produced is not read again: &amp;lt; becomes
// &lt; and no further. An & that starts none of the names in the table, as in &#65;, is copied as
// it is.
std::u16string XMLUnescapeStr(std::u16string_view Text) {
  std::u16string Result;
  Result.reserve(Text.size());
  size_t I = 0;
  while (I < Text.size()) {
    const char16_t C = Text[I];
    if (C == u'&') {
      const std::u16string_view Rest = Text.substr(I);
      const TXMLEntity* Found = nullptr;
      for (const TXMLEntity& E : XMLEntities) {
        if (Rest.starts_with(E.Name)) {
          Found = &E;
          break;
        }
      }
      if (Found) {
        Result.push_back(Found->Ch);
        I += Found->Name.size();
        continue;
      }
    }
    Result.push_back(C);
    ++I;
  }
  return Result;
}

// ---- Wrapping ----

std::u16string WrapText(std::u16string_view Text, std::u16string_view BreakStr,
                        std::u16string_view BreakChars, int32_t MaxCol, bool Force) {
  std::u16string Out;
  Out.reserve(Text.size() + Text.size() / 16);
  int64_t Column = 0;
  // The remembered break character: its index in Text and its place in Out (npos: none).
  constexpr size_t None = std::u16string::npos;
  size_t BreakIndex = None, BreakPlace = None;
  for (size_t I = 0; I < Text.size(); ++I) {
    const char16_t C = Text[I];
    if (C == u'\r' || C == u'\n') {
      Column = 0;
      // A break remembered on an earlier line would split that finished line, not this one.
      BreakIndex = BreakPlace = None;
    } else if (BreakChars.find(C) != std::u16string_view::npos) {
      BreakIndex = I;
      BreakPlace = Out.size();
    }
    // Without Force, a line that has no break character runs past MaxCol until one arrives and is
    // then broken right behind it.
    if (Column >= MaxCol && (BreakIndex != None || Force)) {
      Out.push_back(C);
      // With MaxCol 5 and a blank as break character, aaa bbb reaches the limit at index 5; the
      // blank at index 3 is remembered, so BreakStr lands before the first b.
      if (BreakIndex != None && BreakIndex != I) {
        // The break character stays in front of BreakStr, so every character of Text is kept.
        Out.insert(BreakPlace + 1, BreakStr);
        Column = static_cast<int64_t>(I - BreakIndex);
      } else {
        Out.append(BreakStr);
        Column = 0;
      }
      BreakIndex = BreakPlace = None;
    } else {
      Out.push_back(C);
    }
    ++Column;
  }
  return Out;
}

// ---- Pattern matching ----

bool MatchesWildcard(int32_t Collation, std::u16string_view Text, std::u16string_view Pattern,
                     char16_t EscapeChar, char16_t SingleChar, char16_t MultiChar) {
  const size_t PLen = Pattern.size(), TLen = Text.size();
  // An empty pattern matches nothing, not even an empty text; MatchesMask keeps the same rule.
  if (PLen == 0) return false;
  const char16_t* const P0 = Pattern.data();
  const char16_t* const T0 = Text.data();
  auto IsSpecial = [&](char16_t C) {
    return C != 0 && (C == EscapeChar || C == SingleChar || C == MultiChar);
  };
  auto RunEquals = [&](size_t P, size_t T, size_t Count) {
    const int32_t N = static_cast<int32_t>(Count);
    return CompareWideBufCollated(Collation, P0 + P, N, T0 + T, N, N, false) == 0;
  };
  constexpr size_t None = static_cast<size_t>(-1);
  size_t P = 0, T = 0;
  // Only the most recent multi-character wildcard is remembered: the pieces between wildcards have
  // fixed lengths, so retrying earlier wildcards can never find a match the latest one misses.
  size_t StarP = None, StarT = 0;
  for (;;) {
    if (P == PLen) {
      // Text left over is not yet a mismatch: with % as MultiChar, %b on abb first ends after the
      // first b, then succeeds once the wildcard takes one more character.
      if (T == TLen) return true;
    } else {
      const char16_t C = Pattern[P];
      if (MultiChar != 0 && C == MultiChar) {
        while (P < PLen && Pattern[P] == MultiChar) ++P;
        if (P == PLen) return true;
        StarP = P;
        StarT = T;
        continue;
      }
      if (SingleChar != 0 && C == SingleChar) {
        if (T < TLen) {
          ++P;
          ++T;
          continue;
        }
      } else if (EscapeChar != 0 && C == EscapeChar && P + 1 < PLen) {
        if (T < TLen && RunEquals(P + 1, T, 1)) {
          P += 2;
          ++T;
          continue;
        }
      } else {
        // An escape character that ends the pattern also lands here and stands for itself, so the
        // run starts at P without a test.
        size_t End = P + 1;
        while (End < PLen && !IsSpecial(Pattern[End])) ++End;
        const size_t Count = End - P;
        if (TLen - T >= Count && RunEquals(P, T, Count)) {
          P = End;
          T += Count;
          continue;
        }
      }
    }
    // This attempt failed: let the latest wildcard take one more character.
    if (StarP == None || StarT >= TLen) return false;
    // With % as MultiChar, a%bd on abcbd tries bd at 1, 2 and 3 and matches at 3.
    P = StarP;
    T = ++StarT;
  }
}

// Here * is the only wildcard and a ? stands for itself; case is ignored by comparing upper-case
// forms, with no collation involved.
bool MatchesMask(std::u16string_view Text, std::u16string_view Mask, char16_t EscapeChar,
                 bool CaseSensitive) {
  const size_t MLen = Mask.size(), TLen = Text.size();
  if (MLen == 0) return false;
  auto Same = [CaseSensitive](char16_t A, char16_t B) {
    return A == B || (!CaseSensitive && UpperOf(A) == UpperOf(B));
  };
  constexpr size_t None = static_cast<size_t>(-1);
  size_t M = 0, T = 0, StarM = None, StarT = 0;
  for (;;) {
    if (M == MLen) {
      if (T == TLen) return true;
    } else {
      char16_t C = Mask[M];
      if (C == u'*' && C != EscapeChar) {
        while (M < MLen && Mask[M] == u'*') ++M;
        if (M == MLen) return true;
        StarM = M;
        StarT = T;
        continue;
      }
      size_t Step = 1;
      if (EscapeChar != 0 && C == EscapeChar && M + 1 < MLen) {
        // The escaped character is compared as plain text, so an escaped * matches only a *.
        C = Mask[M + 1];
        Step = 2;
      }
      if (T < TLen && Same(C, Text[T])) {
        M += Step;
        ++T;
        continue;
      }
    }
    if (StarM == None || StarT >= TLen) return false;
    // For *.bak on a.b.bak, the try at index 1 matches .b and then fails; the one at index 3
    // succeeds.
    M = StarM;
    T = ++StarT;
  }
}

}  // namespace kvr
