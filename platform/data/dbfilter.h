// The filter text of the in-memory data set and the value order its filters and searches share. The
// text is a small grammar of tests of a field against a literal; anything beyond it is refused as a
// whole, never half-understood. An expression belongs to its data set's thread.
//
//   expression := conjunct { OR conjunct }
//   conjunct   := factor { AND factor }
//   factor     := NOT factor | '(' expression ')' | name op literal | name IS [NOT] NULL
//   op         := '=' | '<>' | '<' | '>' | '<=' | '>='
//   name       := a letter or '_' then letters, digits and '_'; or "any text"
//   literal    := 'any text' | [+|-] digits [. digits] [E [+|-] digits] | TRUE | FALSE
// Inside quotes a doubled quote stands for one. Key words in any case; numbers in the C locale;
// parentheses and NOT nest at most 256 deep.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/rtlvariant.h"

namespace kvr {

class TDataSet;
class TField;

inline constexpr std::u16string_view SFilterNotSupported =
    u"Filter expression not supported by the in-memory data set:\n %s";

// Orders A against B: Result negative, zero or positive. Integers, floats, currency and dates compare
// as numbers, texts by code units (with CaseInsensitive as CompareText orders them), Booleans false before
// true; a text against a number, date or Boolean is read as one. False (Result untouched) when the two
// have no common order or either is empty or Null.
bool CompareValues(const Variant& A, const Variant& B, bool CaseInsensitive, int32_t& Result);

class TFilterExpression {
 public:
  // Raises EDatabaseError SFilterNotSupported with Text (naming Owner) for any text outside the grammar.
  static std::unique_ptr<TFilterExpression> Parse(std::u16string_view Text, const TDataSet* Owner = nullptr);
  ~TFilterExpression();
  TFilterExpression(const TFilterExpression&) = delete;
  TFilterExpression& operator=(const TFilterExpression&) = delete;

  // Resolves every name to a field of DataSet; "Field '%s' not found" for a name without one.
  void Bind(const TDataSet& DataSet);
  // Forgets the fields (their data set closed).
  void Unbind() { FBound = false; }
  bool Bound() const { return FBound; }
  // Whether the record the bound fields read now passes. A comparison with a NULL field, or of values
  // without a common order, is false; NOT of it is true.
  bool Evaluate(bool CaseInsensitive) const;

  struct TNode;

 private:
  TFilterExpression();
  std::unique_ptr<TNode> FRoot;
  bool FBound = false;
};

}  // namespace kvr
