// The code editor's syntax highlighting: a line tokenizer for SQL, XML, HTML and the script language,
// with word lists (keywords and data types built in, table and function names given by the caller),
// and the attribute (colour, style) of each kind of token. An editor that shows it takes its OnChange,
// so it serves one editor at a time (and any print jobs). GUI thread only while an editor uses it.
#pragma once

#include "platform/component/cmpcomponent.h"
#include "platform/ui/uigraphics.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kvr {

enum THighlightSyntax : uint8_t { hsSQL, hsXML, hsHTML, hsScript };

enum TCodeTokenKind : uint8_t {
  ctkText,        // anything the language gives no kind: blanks, plain words, XML and HTML content
  ctkKeyword,
  ctkDataType,
  ctkTableName,
  ctkFunction,
  ctkIdentifier,  // a name that is no word of a list; a tag name in XML and HTML
  ctkComment,
  ctkString,      // also an attribute value in XML and HTML
  ctkNumber,
  ctkVariable,    // a parameter (:Name) in SQL
  ctkSymbol,      // operators, brackets; < > / = of XML and HTML tags
  ctkAttribute,   // an attribute name in XML and HTML
  ctkEntity,      // &amp; and its kind in XML and HTML
};
inline constexpr int32_t CodeTokenKindCount = ctkEntity + 1;

// Start and length are in UTF-16 units of the line, 0-based.
struct TCodeToken {
  int32_t Start = 0;
  int32_t Length = 0;
  TCodeTokenKind Kind = ctkText;
  bool operator==(const TCodeToken&) const = default;
};

// clNone as Foreground: the editor's own text colour.
struct TCodeAttribute {
  TColor Foreground = clNone;
  TFontStyles Style;
  bool operator==(const TCodeAttribute&) const = default;
};

class TCodeHighlighter : public TComponent {
 public:
  TCodeHighlighter(TComponent* AOwner, THighlightSyntax Syntax);
  std::u16string ClassName() const override { return u"TCodeHighlighter"; }
  THighlightSyntax Syntax() const { return FSyntax; }

  const TCodeAttribute& Attribute(TCodeTokenKind Kind) const { return FAttributes[Kind]; }
  void SetAttribute(TCodeTokenKind Kind, const TCodeAttribute& Value);

  // SQL's table and function names, matched ignoring case; setting replaces the list. A comma text
  // ("Orders,Customers") gives one name per item, blanks around an item dropped, empty items ignored.
  void SetTableNames(std::u16string_view CommaText);
  void SetFunctionNames(std::u16string_view CommaText);
  void AddTableName(std::u16string_view Name);
  void AddFunctionName(std::u16string_view Name);
  void ClearNames();
  bool IsTableName(std::u16string_view Name) const;
  bool IsFunctionName(std::u16string_view Name) const;

  // Tokens of Line, in order and covering it without gaps. State carries what runs over line ends
  // (an open block comment or string): pass 0 for the first line and the value the previous line left.
  std::vector<TCodeToken> TokenizeLine(std::u16string_view Line, int32_t& State) const;

  // Runs after each change of the attributes or the word lists: editors highlight again.
  TNotifyEvent OnChange;

 private:
  void Changed();
  void TokenizeSQL(std::u16string_view Line, int32_t& State, std::vector<TCodeToken>& Tokens) const;
  void TokenizeScript(std::u16string_view Line, int32_t& State, std::vector<TCodeToken>& Tokens) const;
  void TokenizeMarkup(std::u16string_view Line, int32_t& State, std::vector<TCodeToken>& Tokens) const;
  TCodeTokenKind WordKind(std::u16string_view Word) const;
  // A word, a run of blanks or one symbol at I, alike in every language: the end of what was pushed.
  size_t PushPlainToken(std::u16string_view Line, size_t I, std::vector<TCodeToken>& Tokens) const;

  THighlightSyntax FSyntax;
  std::array<TCodeAttribute, CodeTokenKindCount> FAttributes;
  // Upper-cased.
  std::unordered_set<std::u16string> FTableNames;
  std::unordered_set<std::u16string> FFunctionNames;
};

}  // namespace kvr
