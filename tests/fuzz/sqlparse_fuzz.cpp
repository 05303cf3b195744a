// The SQL scanner and the expression and query parsers over outside text: every refusal is compile
// error 700 at a place in the text, and what parses is written as canonical text that parses again
// to the same tree and writes back unchanged.
#include "engine/base/kvrerror.h"
#include "engine/sql/kvrparser.h"
#include "engine/sql/kvrsqlbuild.h"
#include "tests/fuzz/kvrfuzz.h"

namespace {

using namespace kvr;

class TFuzzSubject : public TKVRParseSubject {
 public:
  explicit TFuzzSubject(std::u16string Text) : FText(std::move(Text)) {}
  const std::u16string& ParseText() const override { return FText; }

 private:
  std::u16string FText;
};

// The option sets the grammar's callers pass.
const TKVRParseOptions OptionSets[] = {
    TKVRParseOptions{},
    TKVRParseOptions{poAllowQueries, poAllowTableQualifier, poAllowRowValues, poAllowContains},
    TKVRParseOptions{poAllowQueries, poAllowTableQualifier, poAllowSchemaQualifier, poAllowDatabaseQualifier,
                     poAllowParameters, poAllowAggregates, poAllowAllColumns},
    TKVRParseOptions{poAllowExceptionHandling, poAllowDirection, poCheckForNotNull, poNoUDFs,
                     poForceRowValues, poAllowRowValues},
};

// Parses Text; nullptr after a refusal, which must be error 700 at a place in the text.
TKVRTokenPtr ParseText(const std::u16string& Text, bool Query, TKVRParseOptions Options) {
  TFuzzSubject Subject(Text);
  TKVRExprParser Parser;
  try {
    Parser.Initialize(&Subject);
    TKVRTokenPtr Tree = Query ? Parser.ParseQuery(Options) : Parser.ParseExpr(Options);
    if (Query && !Parser.IsToken(tkEnd)) return nullptr;
    return Tree;
  } catch (const EKVRException& E) {
    KVR_FUZZ_CHECK(E.ErrorCode() == KVR_ERROR_COMPILE);
    KVR_FUZZ_CHECK(E.ErrorLine() >= 1 && E.ErrorColumn() >= 1);
    return nullptr;
  }
}

std::u16string Build(const TKVRExprToken* Tree, bool Query) {
  TKVRExprBuilder Builder;
  if (Query) {
    Builder.BuildQuery(Tree, true);
  } else {
    Builder.BuildExpr(Tree);
  }
  return Builder.ExpressionLiteral();
}

}  // namespace

KVR_FUZZ_TARGET(sqlparse) {
  kvr::fuzz::TFuzzInput Input(Data, Size);
  const uint8_t Control = Input.Byte();
  const bool Query = (Control & 1) != 0;
  const TKVRParseOptions Options = OptionSets[(Control >> 1) % std::size(OptionSets)];
  const std::u16string Text = Input.Text();
  TKVRTokenPtr Tree = ParseText(Text, Query, Options);
  if (!Tree) return 0;
  // The canonical text of what parsed reads back, and writes back the same.
  const std::u16string Canonical = Build(Tree.get(), Query);
  TKVRTokenPtr Again = ParseText(Canonical, Query, Options);
  KVR_FUZZ_CHECK(Again != nullptr);
  KVR_FUZZ_CHECK(SameTokenTree(Tree.get(), Again.get()));
  KVR_FUZZ_CHECK(Build(Again.get(), Query) == Canonical);
  return 0;
}
