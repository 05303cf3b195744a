// Plain text editing: quoting, doubling, replacing, stripping, tokens, XML escapes, locale-free case,
// line wrapping, and the two pattern matchers (SQL LIKE under a collation, and the star mask used for
// file names, addresses and settings). Every routine is stateless and re-entrant; positions are 1-based;
// arguments are never changed unless a routine says so. A character argument of 0 means "none" where a
// routine says it may be absent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

class TKVRStringBuilder;

// ---- Quoting and doubling ----

// QuoteChar + Text with every QuoteChar doubled + QuoteChar; an empty Text gives two quote characters.
std::u16string QuoteString(std::u16string_view Text, char16_t QuoteChar);
// Text with every occurrence of Ch doubled.
std::u16string DoubleChar(char16_t Ch, std::u16string_view Text);
// Text with every pair of adjacent Ch reduced to one, pairs taken from the end towards the start:
// a run of n Ch becomes a run of (n + 1) / 2.
std::u16string UndoubleChar(char16_t Ch, std::u16string_view Text);

// ---- Replacing and editing ----

// Every non-overlapping occurrence of Pattern, scanning left to right, replaced by Replacement. With
// IgnoreCase the search folds case by simple Unicode case folding of each UTF-16 unit. An empty Pattern
// leaves Text unchanged.
std::u16string ReplaceAllStr(std::u16string_view Text, std::u16string_view Pattern,
                             std::u16string_view Replacement, bool IgnoreCase);
// Removes as many characters as OldText has from Position on (OldText is not compared) and inserts
// NewText there. Out-of-range positions are clamped: nothing is removed when Position is outside Text,
// and NewText goes to the front for Position < 1 and to the end past the last character.
std::u16string ReplaceAtPos(std::u16string_view Text, std::u16string_view OldText, int32_t Position,
                            std::u16string_view NewText);
// Appends Separator to Builder when Builder is not empty, then Value (also when Value is empty).
void AppendWithSeparator(std::u16string_view Value, TKVRStringBuilder& Builder,
                         std::u16string_view Separator);
// Text repeated Count times; empty for Count below 1.
std::u16string ReplicateStr(std::u16string_view Text, int32_t Count);
// PadChar put in front of Text until it is Width long; a Text of Width or more gives its first Width
// characters (empty for Width below 1).
std::u16string PadLeftOrTruncate(std::u16string_view Text, int32_t Width, char16_t PadChar);
// The last Count characters (all of Text when it is shorter; empty for Count below 1).
std::u16string RightStr(std::u16string_view Text, int32_t Count);

// ---- Searching and counting ----

// 1-based position of the last occurrence of Sub in Text (occurrences may overlap); 0 when absent or
// when Sub is empty.
int32_t LastStrPos(std::u16string_view Sub, std::u16string_view Text);
// Number of non-overlapping occurrences of Sub, counted left to right; 0 for an empty Sub.
int32_t CountOccurrences(std::u16string_view Sub, std::u16string_view Text);
// The part of Text before the first occurrence of Separator; afterwards Text holds only what follows
// that occurrence. Without an occurrence (or with an empty Separator) the whole Text is returned and
// Text becomes empty.
std::u16string ExtractToken(std::u16string& Text, std::u16string_view Separator);

// ---- Stripping (S must not be empty; an empty S leaves Text unchanged) ----

// Text without its leading / trailing / leading and trailing run of C.
std::u16string StripLeadingChar(std::u16string_view Text, char16_t C);
std::u16string StripTrailingChar(std::u16string_view Text, char16_t C);
std::u16string StripChar(std::u16string_view Text, char16_t C);
// Text without the leading / trailing / leading and trailing repeats of S, compared as whole units.
std::u16string StripLeadingStr(std::u16string_view Text, std::u16string_view S);
std::u16string StripTrailingStr(std::u16string_view Text, std::u16string_view S);
std::u16string StripStr(std::u16string_view Text, std::u16string_view S);
// Blanks stripped from both ends, then CR LF pairs from both ends; blanks inside or after a line break
// are kept.
std::u16string TrimBlanksAndLineBreaks(std::u16string_view Text);

// ---- Case without a locale ----

// Every character through the engine's upper-case table (characters of code 256 and above unchanged).
std::u16string UpperCaseStr(std::u16string_view Text);
// The first character of every word through the upper-case table; a word starts at the beginning of
// Text and after each word-separator character. Other characters stay as they are.
std::u16string CapitalizeWords(std::u16string_view Text);

// ---- XML character escapes ----

// " & ' < > replaced by &quot; &amp; &apos; &lt; &gt;.
std::u16string XMLEscapeStr(std::u16string_view Text);
// Each complete lower-case entity &amp; &apos; &gt; &lt; &quot; replaced by its character, in one step
// (a produced ampersand never combines with what follows); any other ampersand is kept.
// XMLUnescapeStr(XMLEscapeStr(T)) == T for every T.
std::u16string XMLUnescapeStr(std::u16string_view Text);

// ---- Wrapping ----

// Text with BreakStr added where a line grows past MaxCol columns. A line is broken after the most
// recent character of BreakChars on it (that character is kept in front of BreakStr), or, with Force,
// directly after the character at which the column limit is reached when no break character is
// available. CR and LF start a new line. Every character of Text is kept, so removing the inserted
// BreakStr texts gives Text back.
std::u16string WrapText(std::u16string_view Text, std::u16string_view BreakStr,
                        std::u16string_view BreakChars, int32_t MaxCol, bool Force);

// ---- Pattern matching ----

// The SQL LIKE test of the whole Text against the whole Pattern. SingleChar matches exactly one
// character, MultiChar any run (including none), EscapeChar followed by a character matches that
// character literally; a 0 for any of the three means the pattern has none. Runs of other characters
// are compared under Collation (its case, accent, kana and width options apply). An empty Pattern
// matches nothing; an escape character at the very end of Pattern is an ordinary character. Works in
// O(length(Text) x length(Pattern)) at worst and allocates nothing.
bool MatchesWildcard(int32_t Collation, std::u16string_view Text, std::u16string_view Pattern,
                     char16_t EscapeChar, char16_t SingleChar, char16_t MultiChar);
// The star mask test of the whole Text against the whole Mask: "*" matches any run (including none),
// EscapeChar (0: none) followed by a character matches it literally, any other character matches one
// text character, exactly when CaseSensitive, else through the engine's upper-case table. An empty Mask
// matches nothing; an empty Text matches only masks of stars. Allocates nothing.
bool MatchesMask(std::u16string_view Text, std::u16string_view Mask, char16_t EscapeChar, bool CaseSensitive);

}  // namespace kvr
