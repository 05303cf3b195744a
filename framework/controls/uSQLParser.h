// The framework's SQL scripts: cutting a script at its "!" separators (the one home of that rule) and
// a short display classification of each statement by its first words: kind, object and target. The
// classifier only reads; it never changes or checks a statement. Plain objects with no locking: each
// belongs to the thread that made it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

inline constexpr std::u16string_view SfwEmptyStatement = u"- EMPTY STATEMENT";
inline constexpr std::u16string_view SfwUnknown = u"UNKNOWN";
// The texts a kind and an object are looked up in, as substrings (case matters).
inline constexpr std::u16string_view SfwKnownSQLKinds =
    u" ALTER, BACKUP, CREATE, DROP, DELETE, DISABLE, ENABLE, EXPORT FROM, GRANT, INSERT,  INTO, IMPORT, RESTORE, "
    u"REVOKE, RENAME, RESET, SELECT, UPDATE ";
inline constexpr std::u16string_view SfwKnownSQLObjects =
    u" DATABASE, FUNCTION, INDEX, JOB, PROCEDURE, ROLE, SESSION, STORE, TABLE, TRIGGER, USER, VIEW, PRIVILEGES, "
    u"MODULE, TEXT FILTER, WORD GENERATOR, MIGRATOR";

// Where a "!" cuts: wherever it stands (the statement tree's rule), or only outside '…' and "…"
// literals (scripts that are run, whose literals may hold a "!").
enum TfwScriptSplitMode : uint8_t { smEveryMark = 0, smOutsideQuotes = 1 };
// The quote a script is inside after character C, given Quote before it (0: outside any); a doubled
// quote inside a literal leaves and enters it again, so it needs no special case.
constexpr char16_t QuoteAfter(char16_t Quote, char16_t C) {
  if (Quote != 0) return C == Quote ? char16_t{0} : Quote;
  return C == u'\'' || C == u'"' ? C : char16_t{0};
}

// The statements of Script: every stretch between its start, a "!" and its end, kept exactly. A "!"
// cuts wherever Mode lets it (with smEveryMark inside quotes and comments too); a final "!" adds no
// empty statement, "!!" gives an empty one between; an empty script gives none.
std::vector<std::u16string> SplitSQLScript(std::u16string_view Script, TfwScriptSplitMode Mode = smEveryMark);
// Each statement followed by "!".
std::u16string JoinSQLScript(const std::vector<std::u16string>& Statements);

// The 1-based position of every occurrence of Marker in Text, overlapping ones included (each search
// goes on one character after the last hit's start); none for an empty Marker.
std::vector<int32_t> MarkerPositions(std::u16string_view Text, std::u16string_view Marker);
// Text without its comments, found anywhere (inside literals too): the k-th "{" pairs with the k-th
// "}" and, where the "{" comes first, marks the span through the "}"; every character in a marked span
// goes. Then "/*" and "*/" the same way; then leading line breaks and blanks go; then, while a "--" is
// left, the first one up to and including the next CR or LF (or to the end); then leading line breaks
// and blanks again. A text that is blank stays as it is.
std::u16string RemoveSQLComments(std::u16string_view Text);

// The classification of the text last given.
struct TfwSQLScriptDef {
  std::u16string FSQLStatement;
  // Comments removed, carriage returns turned into blanks.
  std::u16string ProcessedStatement;
  // Empty until a text is classified.
  std::u16string SQLKind;
  std::u16string SQLObject;
  std::u16string SQLTarget;
};

class TfwSQLStatementData {
 public:
  TfwSQLStatementData() = default;
  TfwSQLStatementData(const TfwSQLStatementData&) = delete;
  TfwSQLStatementData& operator=(const TfwSQLStatementData&) = delete;

  // Zero-based place in the script.
  int32_t PositionID = 0;
  TfwSQLScriptDef SQLDef;

  const std::u16string& SQLStatement() const { return FSQLStatement; }
  // Stores and classifies Value; the same text again, "", " " or "\r" change nothing. A blank text
  // gives the kind "- EMPTY STATEMENT" and keeps object and target; so does one of at most five
  // characters once its comments are gone. Otherwise the kind is the first word, the object the second
  // and the target the third (UPDATE: "TABLE" and the second word; INSERT, DELETE: "TABLE" and the
  // third), words cut by the comma-text rule; a kind or object not found in the known texts becomes
  // "UNKNOWN".
  void SetSQLStatement(const std::u16string& Value);
  const std::u16string& SQLKind() const { return SQLDef.SQLKind; }
  const std::u16string& SQLObject() const { return SQLDef.SQLObject; }
  const std::u16string& SQLTarget() const { return SQLDef.SQLTarget; }
  // "<PositionID + 1>: <kind> <object> <target>".
  std::u16string Name() const;

 private:
  void Classify(const std::u16string& Value);
  std::u16string FSQLStatement;
};

// The statements of a script in script order, owned.
using TfwSQLStatementList = std::vector<std::unique_ptr<TfwSQLStatementData>>;

}  // namespace kvr
