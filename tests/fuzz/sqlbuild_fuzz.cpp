// SQL text builder: an expression or query the parser accepts is written by the builder, the text is
// parsed again to the same tree, and writing that tree gives the same text.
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

// The tree of Text, or nullptr when the parser refuses it with a compile error.
std::unique_ptr<TKVRExprToken> ParseOrNull(const std::u16string& Text, bool Query, TKVRParseOptions Options) {
  TFuzzSubject Subject(Text);
  TKVRExprParser Parser;
  try {
    Parser.Initialize(&Subject);
    if (!Query) return Parser.ParseExpr(Options);
    std::unique_ptr<TKVRExprToken> Tree = Parser.ParseQuery(Options);
    if (!Parser.IsToken(tkEnd)) return nullptr;
    return Tree;
  } catch (const EKVRException& E) {
    KVR_FUZZ_CHECK(E.ErrorCode() == KVR_ERROR_COMPILE);
    return nullptr;
  }
}

std::u16string Build(const TKVRExprToken* Tree, bool Query) {
  TKVRExprBuilder Builder;
  Builder.SetIndentationLevel(-1);
  if (Query) {
    Builder.BuildQuery(Tree, true);
  } else {
    Builder.BuildExpr(Tree);
  }
  return Builder.ExpressionLiteral();
}

}  // namespace

KVR_FUZZ_TARGET(sqlbuild) {
  kvr::fuzz::TFuzzInput Input(Data, Size);
  const bool Query = Input.Bool();
  // The options that widen the grammar the most; each can be left out by its bit.
  const uint8_t Bits = Input.Byte();
  TKVRParseOptions Options{poAllowTableQualifier, poAllowAllColumns, poAllowExceptionHandling};
  if ((Bits & 1) == 0) Options.Include(poAllowAggregates);
  if ((Bits & 2) == 0) Options.Include(poAllowParameters);
  if ((Bits & 4) == 0) Options.Include(poAllowQueries);
  if ((Bits & 8) == 0) Options.Include(poAllowRowValues);
  if ((Bits & 16) == 0) Options.Include(poAllowContains);
  if ((Bits & 32) == 0) Options.Include(poAllowSchemaQualifier).Include(poAllowDatabaseQualifier);
  const std::u16string Text = Input.Text();
  std::unique_ptr<TKVRExprToken> First = ParseOrNull(Text, Query, Options);
  if (!First) return 0;
  const std::u16string Written = Build(First.get(), Query);
  std::unique_ptr<TKVRExprToken> Second = ParseOrNull(Written, Query, Options);
  KVR_FUZZ_CHECK(Second != nullptr);
  KVR_FUZZ_CHECK(SameTokenTree(First.get(), Second.get()));
  KVR_FUZZ_CHECK(Build(Second.get(), Query) == Written);
  return 0;
}
