// Running the parser over a text in tests: a parse subject holding the text, and one call that gives
// the dump of the tree an entry point built, or the error it raised as "error L:C <inner message>".
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/sql/kvrparser.h"
#include "engine/sql/kvrsqlbuild.h"
#include "platform/rtl/rtlutf.h"
#include "tests/sql/token_dump.h"

namespace kvr::test {

class TTextSubject : public TKVRParseSubject {
 public:
  explicit TTextSubject(std::u16string Text, bool AllowQualifier = false)
      : FText(std::move(Text)), FAllowQualifier(AllowQualifier) {}
  const std::u16string& ParseText() const override { return FText; }
  bool AllowTableQualifier() override { return FAllowQualifier; }

 private:
  std::u16string FText;
  bool FAllowQualifier;
};

using TParseEntry = std::function<TKVRTokenPtr(TKVRExprParser&, TKVRParseOptions)>;

inline TKVRTokenPtr ExprEntry(TKVRExprParser& Parser, TKVRParseOptions Options) {
  return Parser.ParseExpr(Options);
}
inline TKVRTokenPtr StatementEntry(TKVRExprParser& Parser, TKVRParseOptions Options) {
  return Parser.ParseStatement(Options);
}
inline TKVRTokenPtr QueryEntry(TKVRExprParser& Parser, TKVRParseOptions Options) {
  return Parser.ParseQuery(Options);
}

// The error as "error <line>:<column> <inner message>", after checking that it is error 700 whose
// full text wraps the inner message with the same line and column; anything else is reported as is.
inline std::string DescribeCompileError(const EKVRException& E,
                                        std::u16string_view TypeName = u"expression") {
  const std::u16string& Full = E.ErrorMsg();
  const size_t Open = Full.find(u" (");
  if (E.ErrorCode() != KVR_ERROR_COMPILE || Open == std::u16string::npos || Full.empty() ||
      Full.back() != u')')
    return "unexpected error " + std::to_string(E.ErrorCode()) + ": " + Utf16ToUtf8(Full);
  const std::u16string Inner = Full.substr(Open + 2, Full.size() - Open - 3);
  if (Full != FormatString(SKVRErrorCompile, TypeName, E.ErrorLine(), E.ErrorColumn(), Inner))
    return "malformed error: " + Utf16ToUtf8(Full);
  return "error " + std::to_string(E.ErrorLine()) + ":" + std::to_string(E.ErrorColumn()) + " " +
         Utf16ToUtf8(Inner);
}

// Empty when the builder's text of Tree, which Entry read from a whole text, reads back through Entry to
// the same tree; otherwise what went wrong. Only expressions and queries are checked.
inline std::string RoundTripProblem(const TKVRExprToken* Tree, TKVRParseOptions Options,
                                    const TParseEntry& Entry, bool AllowQualifier) {
  using TEntryFunction = TKVRTokenPtr (*)(TKVRExprParser&, TKVRParseOptions);
  const TEntryFunction* Function = Entry.target<TEntryFunction>();
  const bool Query = Function != nullptr && *Function == &QueryEntry;
  if (Function == nullptr || (*Function != &ExprEntry && !Query)) return std::string();
  TKVRExprBuilder Builder;
  Builder.SetIndentationLevel(-1);
  if (Query) {
    Builder.BuildQuery(Tree, true);
  } else {
    Builder.BuildExpr(Tree);
  }
  TTextSubject Subject{Builder.ExpressionLiteral(), AllowQualifier};
  TKVRExprParser Parser;
  try {
    Parser.Initialize(&Subject);
    TKVRTokenPtr Again = Entry(Parser, Options);
    if (Parser.IsToken(tkEnd) && SameTokenTree(Tree, Again.get())) return std::string();
    return " | written as " + Utf16ToUtf8(Subject.ParseText()) + " it reads back to " +
           DumpTokenTree(Again.get());
  } catch (const EKVRException& E) {
    return " | written as " + Utf16ToUtf8(Subject.ParseText()) + " it fails: " + DescribeCompileError(E);
  }
}

// The dump of what Entry builds from Text, followed by " | next=<token>" when it stops before the end
// of the text, or the error it raises. A whole expression or query must also come back unchanged
// through the builder's text (else the dump says how it failed).
inline std::string ParseDump(std::u16string_view Text, TKVRParseOptions Options,
                             const TParseEntry& Entry = ExprEntry, bool AllowQualifier = false) {
  TTextSubject Subject{std::u16string(Text), AllowQualifier};
  TKVRExprParser Parser;
  try {
    Parser.Initialize(&Subject);
    TKVRTokenPtr Tree = Entry(Parser, Options);
    std::string Dump = DumpTokenTree(Tree.get());
    if (!Parser.IsToken(tkEnd)) {
      Dump += " | next=" + Utf16ToUtf8(Parser.GetRawTokenText());
    } else {
      Dump += RoundTripProblem(Tree.get(), Options, Entry, AllowQualifier);
    }
    return Dump;
  } catch (const EKVRException& E) {
    return DescribeCompileError(E);
  }
}

// One row of a parse table: the text, the options, and the dump or error expected.
struct TParseCase {
  std::u16string Text;
  TKVRParseOptions Options;
  std::string Expected;
};

}  // namespace kvr::test
