// TKVRExprBuilder: writes token trees back as SQL text of the dialect, in its canonical form (comma
// forms of the functions, double-quoted identifiers, upper-case keywords, one spacing), and, on
// request, with the optimiser's notes after the conditions they belong to. Text it writes parses back
// to a tree of the same meaning. A builder keeps its text between calls and serves one build at a
// time; it holds no lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/base/kvrcommon.h"
#include "engine/base/kvrstrbuilder.h"

namespace kvr {

class TKVRExprToken;

// True when the scanner reads Name unquoted as one word: an identifier-start character followed by
// identifier characters. Any other name is written in double quotes.
bool IsPlainIdentifier(std::u16string_view Name);
// Name in double quotes with every double quote and every single quote inside doubled, as the
// scanner reads it back; every writer of SQL text quotes names through it.
std::u16string QuoteIdentifier(std::u16string_view Name);

class TKVRExprBuilder : public TKVRBaseObject {
 public:
  // All flags false, indentation level 0, empty text.
  TKVRExprBuilder() = default;
  TKVRExprBuilder(const TKVRExprBuilder&) = delete;
  TKVRExprBuilder& operator=(const TKVRExprBuilder&) = delete;

  // Every Build method appends to the text; none clears it. A build may change IndentationLevel (to
  // -1 for nested queries, not restored), so callers set every property before each use.

  // Writes an expression tree; nothing for nullptr.
  void BuildExpr(const TKVRExprToken* Token);
  // Writes a query token; with NoLineBreaks, separators inside it are blanks.
  void BuildQuery(const TKVRExprToken* Token, bool NoLineBreaks);
  // Write an INSERT, UPDATE or DELETE statement token. The text begins with a separator.
  void BuildInsert(const TKVRExprToken* Token);
  void BuildUpdate(const TKVRExprToken* Token);
  void BuildDelete(const TKVRExprToken* Token);
  // An INSERT, UPDATE or DELETE statement token goes to its writer, any other statement token writes
  // nothing, any other token is written as an expression; nothing for nullptr.
  void BuildStatement(const TKVRExprToken* Token);
  // Empties the text.
  void ClearExpr() { FStringBuilder.SetLength(0); }
  // The text built so far.
  std::u16string ExpressionLiteral() const { return FStringBuilder.ToString(); }

  // Write the current value of a dynamic parameter that has one instead of the question mark.
  bool IncludeParameterValues() const { return FIncludeParameterValues; }
  void SetIncludeParameterValues(bool Value) { FIncludeParameterValues = Value; }
  // Write the optimiser's notes after conditions.
  bool IncludePlan() const { return FIncludePlan; }
  void SetIncludePlan(bool Value) { FIncludePlan = Value; }
  // The notes include row or key counts and estimated costs.
  bool IncludePlanCosts() const { return FIncludePlanCosts; }
  void SetIncludePlanCosts(bool Value) { FIncludePlanCosts = Value; }
  // Separators are CR LF instead of a blank.
  bool IncludeLineBreaks() const { return FIncludeLineBreaks; }
  void SetIncludeLineBreaks(bool Value) { FIncludeLineBreaks = Value; }
  // Each separator is followed by three blanks times (level + 1); none when negative.
  int32_t IndentationLevel() const { return FIndentationLevel; }
  void SetIndentationLevel(int32_t Value) { FIndentationLevel = Value; }

 private:
  void Append(std::u16string_view Text) { FStringBuilder.Append(Text); }
  void WriteIndentation();
  void WriteSeparator();
  void WriteLiteral(std::u16string_view Text, int32_t DataType, int32_t SubType);
  void WriteQuotedName(std::u16string_view Name);
  void WriteQualifier(const TKVRExprToken* Token);
  void WriteQualifiedName(const TKVRExprToken* Token);
  void WriteBareName(std::u16string_view Name);
  void WriteCollation(const TKVRExprToken* Token);
  void WriteDirection(const TKVRExprToken* Token);
  void WriteTokenText(const TKVRExprToken* Token);
  void WritePlanNote(const TKVRExprToken* Token);
  void WriteIndexHint(const TKVRExprToken* Token);
  void WriteDataType(const TKVRExprToken* Token);
  void WriteIntervalQualifier(int32_t DataType, int32_t SubType);
  // Writes Token, in parentheses of its own when its text would otherwise bind weaker than the place
  // it stands in needs (RequiredLevel, one of the levels in kvrsqlbuild.cpp).
  void BuildOperand(const TKVRExprToken* Token, int32_t RequiredLevel);
  void BuildOperandOrWildcard(const TKVRExprToken* Token, int32_t Level);
  void BuildBinary(const TKVRExprToken* Token, bool Parenthesised);
  void BuildExtBinary(const TKVRExprToken* Token, bool Parenthesised);
  void BuildFunction(const TKVRExprToken* Token, bool Parenthesised);
  void BuildFunctionArguments(const TKVRExprToken* Token);
  void WriteSelectList(const TKVRExprToken* Query);
  void WriteInto(const TKVRExprToken* Query);
  void WriteFrom(const TKVRExprToken* Query);
  void WriteJoins(const TKVRExprToken* Source);
  void WriteWhere(const TKVRExprToken* From, const TKVRExprToken* Where);
  void WriteItems(const TKVRExprToken* Clause, std::u16string_view Keyword);
  void WriteHaving(const TKVRExprToken* Query);
  void WriteQueryHints(const TKVRExprToken* Query);

  TKVRStringBuilder FStringBuilder;
  bool FIncludeParameterValues = false;
  bool FIncludePlan = false;
  bool FIncludePlanCosts = false;
  int32_t FIndentationLevel = 0;
  bool FIncludeLineBreaks = false;
};

}  // namespace kvr
