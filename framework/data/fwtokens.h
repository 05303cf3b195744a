// Search-prompt tokens in stored SQL ("[MinDate]", "[STR word]", "[LU resource]", "[BO table]", ...):
// their replacement by the search-prompt form's answers or by fixed test values, and the business-object
// markers that tie a statement to one record. The query and database-object methods are declared in
// fwquery.h and uDB.h. GUI thread only; the one search-prompt form means replacements never nest.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

// The search-prompt form: one input per token, shown modally; the statement with the answers put in,
// empty when the user left without confirming. Its prompt lists hold the last use's names and values.
class IfwSearchPromptForm {
 public:
  IfwSearchPromptForm() = default;
  IfwSearchPromptForm(const IfwSearchPromptForm&) = delete;
  IfwSearchPromptForm& operator=(const IfwSearchPromptForm&) = delete;
  virtual ~IfwSearchPromptForm() = default;
  virtual std::u16string Execute(const std::u16string& aSQL, const std::u16string& aSearchTitle) = 0;
  virtual const std::vector<std::u16string>& LatestParamsNames() const = 0;
  virtual const std::vector<std::u16string>& LatestParamsValues() const = 0;
};

// What the token services ask of later parts; each is optional.
struct TfwTokenHooks {
  // The one search-prompt form (made on first use); without it tokens stay as written.
  std::function<IfwSearchPromptForm*()> SearchPromptForm;
};
TfwTokenHooks& TokenHooks();

// Text with every token that begins with aOpener (up to the first "]" at or after it) replaced by
// aValue. An opener with no "]" after it ends the replacement, leaving the rest as it stands.
std::u16string ReplaceSQLTokens(std::u16string_view aText, std::u16string_view aOpener, std::u16string_view aValue);

// One token of a statement: where its opener stands, its length through the "]", and the text between
// the opener and the "]".
struct TfwSearchToken {
  size_t Pos = 0;
  size_t Length = 0;
  std::u16string Argument;
};

// The tokens of aOpener in aText from left to right; an opener with no "]" after it ends the scan.
std::vector<TfwSearchToken> SearchTokensOf(std::u16string_view aText, std::u16string_view aOpener);

// Every token of aOpener replaced, left to right, by what aValueOf answers for its argument and for
// whether the token stands inside a single-quoted literal. An opener with no "]" after it ends the
// replacement, leaving the rest as it stands.
std::u16string ReplaceEachSearchToken(
    const std::u16string& aText, std::u16string_view aOpener,
    const std::function<std::u16string(const std::u16string& aArgument, bool aInLiteral)>& aValueOf);

// The input name of a prompt: aArgument without blanks and punctuation, aDefault when that leaves nothing.
std::u16string SearchPromptName(const std::u16string& aArgument, const std::u16string& aDefault);

// The interactive replacement: aSQL unchanged (the lists untouched) unless it holds both "[" and "]";
// while the database object's TestingUnderway is set, the test values with both lists cleared; else the
// form's answer with its names and values copied into the lists line by line.
std::u16string ReplaceSearchPromptTokens(const std::u16string& aSQL, std::vector<std::u16string>& aNames,
                                         std::vector<std::u16string>& aValues);

// Puts ReplaceSearchPromptTokens behind the database object's ReplaceParams (DBHooks()), so that every
// framework query's refresh asks through it. The program's start and the tests call it.
void InstallTokenServices();

}  // namespace kvr
