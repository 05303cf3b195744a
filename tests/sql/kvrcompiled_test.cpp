/*
 * Checks how an expression's text and its token tree stay in step through compiling, renaming,
 * normalising and index choice. Small subclasses stand in for real expressions: one parses its
 * text and counts the hook calls, one hands over a tree built by the test, and one adds a pretend
 * table with indexes and costs. The usual path is to set the text, compile, run one operation,
 * then read the tree, the text or the plan. Normalising does nothing before a compile, while
 * renaming compiles by itself. Cost settings are made before the optimiser runs, since it reads
 * them then. Long and random chains at the end check depth and compare the reordering with a
 * plainly written rule.
 */
#include "engine/sql/kvrcompiled.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>

#include "engine/base/kvrbitmap.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstring.h"
#include "engine/sql/kvrsqlbuild.h"
#include "engine/sql/kvrtreeops.h"
#include "tests/sql/sql_trees.h"

namespace kvr {
namespace {

using namespace sqltest;

// Parses its text as a stand-alone expression and counts the hooks the cycle calls.
class TCountingExpr : public TKVRCompiledExpr {
 public:
  // The clearing is done here, while the overrides below still exist. Once the base destructor
  // runs, virtual calls reach only the base class's versions and the counters are gone.
  ~TCountingExpr() override { Clear(); }

  // The count goes up before the parser runs, so a parse that raises is counted too. Each call
  // uses a parser of its own, bound to this expression and to Options.
  std::unique_ptr<TKVRExprToken> ParseTokens() override {
    ++Parses;
    TKVRExprParser Parser;
    Parser.Initialize(this);
    return Parser.ParseExpr(Options);
  }
  void ValidateTokens() override {
    ++Validations;
    if (FailValidation) ExprError(u"validation refused", 1, 1);
  }
  void AfterCompile() override {
    ++Compiles;
    if (DecompileWhileCompiling) Decompile();
  }
  void AfterDecompile() override { ++Decompiles; }
  void ReleaseToken(TKVRExprToken*) override { ++Releases; }
  // The call is passed on to the base, so counting it does not replace the base's own handling of
  // a changed text.
  void Invalidate() override {
    ++Invalidations;
    TKVRCompiledExpr::Invalidate();
  }

  // The rename cases below parse qualified names and whole SELECT texts through these options. A
  // narrower set would have to be checked against them.
  TKVRParseOptions Options{poAllowTableQualifier, poAllowParameters, poAllowQueries};
  bool FailValidation = false;
  bool DecompileWhileCompiling = false;
  int Parses = 0;
  int Validations = 0;
  int Compiles = 0;
  int Decompiles = 0;
  int Releases = 0;
  int Invalidations = 0;
};

// Compiles to a tree made by a test.
class TTreeExpr : public TKVRCompiledExpr {
 public:
  // Make runs at each parse and has to give a new tree each time, since the expression takes
  // ownership. The text is not consulted, so a test can make the tree and the text disagree on
  // purpose.
  explicit TTreeExpr(std::function<TTokenPtr()> Make) : FMake(std::move(Make)) {}
  std::unique_ptr<TKVRExprToken> ParseTokens() override { return FMake(); }

 private:
  std::function<TTokenPtr()> FMake;
};

int CountTokens(const TKVRExprToken* Token) {
  if (Token == nullptr) return 0;
  int N = 1 + CountTokens(Token->LeftToken()) + CountTokens(Token->RightToken());
  for (int32_t I = 0; I < Token->NumArguments(); ++I) N += CountTokens(Token->ArgumentTokens(I));
  return N;
}

// The error a compile raises, as "line:column message".
std::string CompileError(TKVRCompiledExpr& Expr) {
  try {
    Expr.Compile();
  } catch (const EKVRException& E) {
    // A wrong code is recorded as a failure without ending the function, so the caller's
    // comparison of the text is still made.
    EXPECT_EQ(E.ErrorCode(), KVR_ERROR_COMPILE);
    return std::to_string(E.ErrorLine()) + ":" + std::to_string(E.ErrorColumn()) + " " + Utf8(E.ErrorMsg());
  }
  // Reached only when the compile raised nothing. The answer then differs from the text the caller
  // expects, so an unexpected success fails the test.
  return "no error";
}

// Pins the state before any text is set. A start line or column of 0 means that error places are
// reported as found; other values replace them, as a later test shows.
TEST(CompiledExpr, NewExpression) {
  TKVRCompiledExpr Expr;
  EXPECT_FALSE(Expr.Compiled());
  EXPECT_EQ(Expr.Expression(), u"");
  EXPECT_EQ(Expr.ExpressionLength(), 0);
  EXPECT_EQ(Expr.LineTerm(), u';');
  EXPECT_FALSE(Expr.CostOptimization());
  EXPECT_EQ(Expr.NoIndexThreshhold(), 0.0);
  EXPECT_EQ(Expr.StartLine(), 0);
  EXPECT_EQ(Expr.StartColumn(), 0);
  EXPECT_EQ(Expr.Tokens(), nullptr);
  EXPECT_EQ(Expr.TypeName(), u"expression");
  EXPECT_EQ(Expr.Plan(), u"") << "this base builds no text";
}

// Setting an identical text must cost nothing: the very same tree object stays and nothing is
// invalidated. Any difference, even of letter case, drops the tree at once rather than at the next
// compile.
TEST(CompiledExpr, SameTextKeepsTheTreeOtherTextDropsIt) {
  TCountingExpr Expr;
  Expr.SetExpression(u"a + 1");
  EXPECT_EQ(Expr.ExpressionLength(), 5);
  Expr.Compile();
  ASSERT_TRUE(Expr.Compiled());
  TKVRExprToken* Tree = Expr.Tokens();
  ASSERT_NE(Tree, nullptr);
  EXPECT_EQ(Tree->TokenOperator(), toADD);
  // Earlier calls may have invalidated already, so the later checks compare with this value and
  // not with zero.
  const int Invalidations = Expr.Invalidations;

  Expr.SetExpression(u"a + 1");
  EXPECT_TRUE(Expr.Compiled());
  EXPECT_EQ(Expr.Tokens(), Tree);
  EXPECT_EQ(Expr.Invalidations, Invalidations);

  Expr.SetExpression(u"A + 1");
  EXPECT_FALSE(Expr.Compiled()) << "letter case counts";
  EXPECT_EQ(Expr.Tokens(), nullptr);
  EXPECT_EQ(Expr.Invalidations, Invalidations + 1);
  // The three tokens are the column, the constant and the plus above them.
  EXPECT_EQ(Expr.Releases, 3) << "every token of the dropped tree is released";
  EXPECT_EQ(Expr.Decompiles, 1);
}

TEST(CompiledExpr, CompileCycleCallsTheHooksInOrder) {
  TCountingExpr Expr;
  Expr.SetExpression(u"x = 1 AND y = 2");
  Expr.Compile();
  EXPECT_EQ(Expr.Parses, 1);
  EXPECT_EQ(Expr.Validations, 1);
  EXPECT_EQ(Expr.Compiles, 1);
  Expr.Compile();
  EXPECT_EQ(Expr.Parses, 1) << "compiling a compiled expression does nothing";
  Expr.Decompile();
  EXPECT_FALSE(Expr.Compiled());
  EXPECT_EQ(Expr.Tokens(), nullptr);
  EXPECT_EQ(Expr.Decompiles, 1);
  // Two comparisons of three tokens each and the AND joining them make 2 * 3 + 1 = 7.
  EXPECT_EQ(Expr.Releases, 7);
  Expr.Decompile();
  EXPECT_EQ(Expr.Decompiles, 1);
}

// Compiled and having a tree are separate facts: the base makes no tree and still counts as
// compiled. Code that asks only whether an expression is compiled must not take a tree for
// granted.
TEST(CompiledExpr, BaseParsesToNoTreeAndCountsAsCompiled) {
  TKVRCompiledExpr Expr;
  Expr.SetExpression(u"anything at all");
  Expr.Compile();
  EXPECT_TRUE(Expr.Compiled());
  EXPECT_EQ(Expr.Tokens(), nullptr);
}

// No text was set at all. The error arises in parsing, so validation is not reached and the place
// is the very start, 1:1, as places count from 1.
TEST(CompiledExpr, EmptyTextIsAMissingExpression) {
  TCountingExpr Expr;
  EXPECT_EQ(CompileError(Expr),
            "1:1 An error was found in the expression at line 1 and column 1 (Missing expression)");
  EXPECT_FALSE(Expr.Compiled());
  EXPECT_EQ(Expr.Validations, 0);
}

// The leftover name b stands in the third column, which the message must give. Only the tree is
// given up on a failed parse; the text is kept, and neither validation nor the closing hook runs.
TEST(CompiledExpr, ParseErrorLeavesNoTree) {
  TCountingExpr Expr;
  Expr.SetExpression(u"a b");
  EXPECT_EQ(CompileError(Expr),
            "1:3 An error was found in the expression at line 1 and column 3 (Expected end of expression but "
            "instead found b)");
  EXPECT_FALSE(Expr.Compiled());
  EXPECT_EQ(Expr.Tokens(), nullptr);
  EXPECT_EQ(Expr.Expression(), u"a b") << "the text stays";
  EXPECT_EQ(Expr.Validations, 0);
  EXPECT_EQ(Expr.Compiles, 0);
}

TEST(CompiledExpr, StartLineAndColumnReplaceThePlaceOfEveryError) {
  TCountingExpr Expr;
  Expr.SetExpression(u"a +\r\n\r\n  ) 2");
  Expr.SetStartLine(10);
  EXPECT_EQ(CompileError(Expr).substr(0, 7), "10:3 An");
  Expr.SetStartColumn(7);
  EXPECT_EQ(
      CompileError(Expr),
      "10:7 An error was found in the expression at line 10 and column 7 (Expected expression but instead "
      "found ))");
  Expr.SetStartLine(0);
  EXPECT_EQ(CompileError(Expr).substr(0, 4), "3:7 ");
}

// Validation runs on a tree that already exists, so a refusal has to take that tree down again.
// Its three tokens are released and the closing compile hook is not called.
TEST(CompiledExpr, ValidationErrorDropsTheTree) {
  TCountingExpr Expr;
  Expr.SetExpression(u"a = 1");
  Expr.FailValidation = true;
  EXPECT_EQ(CompileError(Expr),
            "1:1 An error was found in the expression at line 1 and column 1 (validation refused)");
  EXPECT_FALSE(Expr.Compiled());
  EXPECT_EQ(Expr.Tokens(), nullptr);
  EXPECT_EQ(Expr.Releases, 3) << "the validated tree is released before it goes";
  EXPECT_EQ(Expr.Compiles, 0);

  // A refusal leaves nothing behind that would block a retry: the same object with the same text
  // compiles once the cause is gone.
  Expr.FailValidation = false;
  Expr.Compile();
  EXPECT_TRUE(Expr.Compiled()) << "the next compile starts afresh";
}

TEST(CompiledExpr, ChangesOfCompiledDuringTheCycleHaveNoEffect) {
  TCountingExpr Expr;
  Expr.SetExpression(u"a");
  Expr.DecompileWhileCompiling = true;
  Expr.Compile();
  EXPECT_TRUE(Expr.Compiled());
  EXPECT_NE(Expr.Tokens(), nullptr);
  EXPECT_EQ(Expr.Decompiles, 0);
}

// Only the end of a text is trimmed. A leading blank makes two texts differ, while a blank
// followed by a line break at the end does not. An empty text therefore equals one made of blanks
// alone.
TEST(CompiledExpr, CompareTextsIgnoringCaseBlanksAndTrailingLineBreaks) {
  const struct {
    const char16_t* A;
    const char16_t* B;
    bool Same;
  } Cases[] = {
      {u"a = 1", u"A = 1 \r\n", true},
      {u"a = 1\r\n\r\n", u"a = 1", true},
      {u"a = 1", u"a = 2", false},
      {u" a = 1", u"a = 1", false},
      {u"", u"  ", true},
  };
  // Each pair is compared both ways, since trimming only one of the two sides would pass in one
  // direction and fail in the other.
  for (const auto& C : Cases) {
    TKVRCompiledExpr A;
    TKVRCompiledExpr B;
    A.SetExpression(C.A);
    B.SetExpression(C.B);
    EXPECT_EQ(A.Compare(B), C.Same) << Utf8(C.A) << " / " << Utf8(C.B);
    EXPECT_EQ(B.Compare(A), C.Same) << Utf8(C.A) << " / " << Utf8(C.B);
  }
}

// The stored bytes are a four-byte count of characters, low byte first, then two bytes for each
// character: 4 + 2 * 2 = 8 for a text of two. The tree and the compiled state are not written, so
// a loaded expression has to be compiled again.
TEST(CompiledExpr, StoredFormIsTheTextAlone) {
  TCountingExpr Expr;
  Expr.SetExpression(u"ab");
  Expr.Compile();
  TKVRMemoryStream Stream(csUnicode);
  Expr.Save(Stream);
  // An assertion that ends the test, because the loop below reads eight bytes from the stream's
  // memory.
  ASSERT_EQ(Stream.Size(), 8);
  const uint8_t Expected[] = {2, 0, 0, 0, 'a', 0, 'b', 0};
  for (int32_t I = 0; I < 8; ++I)
    EXPECT_EQ(static_cast<const uint8_t*>(Stream.Memory())[I], Expected[I]) << I;

  TCountingExpr Copy;
  Stream.SetPosition(0);
  Copy.Load(Stream);
  EXPECT_EQ(Copy.Expression(), u"ab");
  EXPECT_EQ(Copy.ExpressionLength(), 2);
  EXPECT_FALSE(Copy.Compiled());

  // Loading follows the same rule as setting a text: an equal text leaves the compiled tree in
  // place, a different one drops it.
  Stream.SetPosition(0);
  Expr.Load(Stream);
  EXPECT_TRUE(Expr.Compiled()) << "the same text keeps the tree";

  TKVRMemoryStream Other(csUnicode);
  Other.WriteString(u"b");
  Other.SetPosition(0);
  Expr.Load(Other);
  EXPECT_FALSE(Expr.Compiled());
  EXPECT_EQ(Expr.Expression(), u"b");
}

// A subtree does not carry its own source text; the clause above it does. The text is therefore
// taken from the constant of the parent, while the tree is copied from the node itself, so the
// source tree stays independent.
TEST(CompiledExpr, SetTokensTakesTheTextOfTheParent) {
  auto Default = WithArgs(Node(ttCLAUSE, toDEFAULT), Bin(toADD, Int(u"1"), Int(u"2")));
  // The constant is put on the clause, not on the sum below it, because that is where the text is
  // looked up.
  Default->SetTokenConstant(u"1 + 2");
  TKVRCompiledExpr Expr;
  Expr.SetTokens(Default->ArgumentTokens(0));
  EXPECT_TRUE(Expr.Compiled());
  EXPECT_EQ(Expr.Expression(), u"1 + 2");
  EXPECT_EQ(Expr.ExpressionLength(), 5);
  ASSERT_NE(Expr.Tokens(), nullptr);
  EXPECT_NE(Expr.Tokens(), Default->ArgumentTokens(0)) << "a copy is kept";
  EXPECT_TRUE(SameTokenTree(Expr.Tokens(), Default->ArgumentTokens(0)));

  // A node of its own tree: the text must be read before the old tree goes.
  Expr.SetTokens(Expr.Tokens()->LeftToken());
  EXPECT_TRUE(Expr.Compiled());
  // The parent of the literal was the plus node, which holds no text of its own. The result is an
  // empty text together with a compiled tree, so an empty text does not imply an uncompiled
  // expression.
  EXPECT_EQ(Expr.Expression(), u"");
  EXPECT_EQ(Expr.Tokens()->TokenConstant(), u"1");

  // A null tree resets both halves: the text is emptied and the expression counts as uncompiled.
  Expr.SetTokens(nullptr);
  EXPECT_FALSE(Expr.Compiled());
  EXPECT_EQ(Expr.Expression(), u"");
  EXPECT_EQ(Expr.Tokens(), nullptr);
}

// With true the tree is copied node by node, so the two expressions share no tokens and can be
// changed or destroyed separately. With false only the text goes over and the target needs a
// compile of its own.
TEST(CompiledExpr, AssignCopiesTextAndCompiledState) {
  TCountingExpr From;
  From.SetExpression(u"a * 2");
  From.Compile();
  TCountingExpr WithTree;
  WithTree.Assign(From, true);
  EXPECT_EQ(WithTree.Expression(), u"a * 2");
  EXPECT_TRUE(WithTree.Compiled());
  EXPECT_TRUE(SameTokenTree(WithTree.Tokens(), From.Tokens()));
  EXPECT_NE(WithTree.Tokens(), From.Tokens());

  TCountingExpr TextOnly;
  TextOnly.Assign(From, false);
  EXPECT_EQ(TextOnly.Expression(), u"a * 2");
  EXPECT_EQ(TextOnly.ExpressionLength(), 5);
  EXPECT_FALSE(TextOnly.Compiled());
  EXPECT_EQ(TextOnly.Tokens(), nullptr);
}

// Four characters of two bytes add 8. Only the difference is checked, so the size of the object
// itself may change without breaking the test.
TEST(CompiledExpr, MemorySizeCountsTheText) {
  TKVRCompiledExpr Expr;
  const int64_t Empty = Expr.GetMemorySize();
  Expr.SetExpression(u"abcd");
  EXPECT_EQ(Expr.GetMemorySize(), Empty + 8);
}

// Names missing from a reference are filled from the first source of the enclosing query; the
// second source, Items, must not matter. The schema name comes from the source name of that token.
// Without a FROM clause or an enclosing query the answer is an empty name, not an error.
TEST(CompiledExpr, DefaultNamesComeFromTheFirstSourceOfTheQuery) {
  auto Q = Query();
  auto* Column = AddColumn(Q.get(), Col(u"a"));
  auto* Source = AddSource(Q.get(), u"Orders");
  Source->SetSourceName(u"Default");
  Source->SetDatabaseName(u"Sales");
  AddSource(Q.get(), u"Items");
  TKVRCompiledExpr Expr;
  const TKVRExprToken* Ref = Column->ArgumentTokens(0);
  EXPECT_EQ(Expr.GetDefaultDatabaseName(Ref), u"Sales");
  EXPECT_EQ(Expr.GetDefaultSchemaName(Ref), u"Default");
  EXPECT_EQ(Expr.GetDefaultTableName(Ref), u"Orders");
  EXPECT_EQ(Expr.GetDefaultDatabaseName(Column), u"") << "only a column reference takes the database";
  EXPECT_EQ(Expr.GetDefaultTableName(Column), u"Orders");

  auto Lone = Query();
  auto* LoneColumn = AddColumn(Lone.get(), Col(u"a"));
  EXPECT_EQ(Expr.GetDefaultTableName(LoneColumn->ArgumentTokens(0)), u"") << "no FROM clause";
  EXPECT_EQ(Expr.GetDefaultTableName(Col(u"a").get()), u"") << "a token outside any query";
}

// The base versions are neutral defaults for subclasses to replace. Each field is first given a
// value other than its default, so that a hook that merely left it alone would be caught.
TEST(CompiledExpr, BaseHooks) {
  TKVRCompiledExpr Expr;
  auto Column = Col(u"x");
  Column->SetTokenOperator(toDEFAULT);
  Expr.ResolveRowColumn(Column.get());
  EXPECT_EQ(Column->TokenOperator(), toNONE);
  Column->SetOptimizeType(2);
  Column->SetOptimizeCount(5);
  Column->SetOptimizeCost(50);
  Column->SetOptimizeName(u"idx");
  Column->SetOptimizeHintName(u"x");
  Expr.OptimizeCondition(Column.get());
  EXPECT_EQ(Column->OptimizeType(), 0);
  EXPECT_EQ(Column->OptimizeCount(), 0);
  EXPECT_EQ(Column->OptimizeCost(), 0);
  EXPECT_EQ(Column->OptimizeName(), u"");
  EXPECT_EQ(Column->OptimizeHintName(), u"");
  EXPECT_EQ(Expr.FindFunctionParam(u"f", 0), nullptr);
  EXPECT_EQ(Expr.FindRoutineParam(u"f", 0), nullptr);
  EXPECT_FALSE(Expr.SourceHasColumn(Column.get(), Column.get()));
  EXPECT_FALSE(Expr.CheckTextIndex(Column.get()));
  EXPECT_FALSE(Expr.AllowTableQualifier());
}

// ---- Linked columns and bitmaps ----

class LinkedColumnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    T = Node(ttTABLEREF, toNONE, u"t");
    U = Node(ttTABLEREF, toNONE, u"u");
  }
  // t.x = u.y AND UPPER(u.z) IS NULL, bound to the two sources.
  TTokenPtr Condition() {
    auto X = Col(u"x", u"t");
    X->SetSourceToken(T.get());
    auto Y = Col(u"y", u"u");
    Y->SetSourceToken(U.get());
    auto Z = Col(u"z", u"u");
    Z->SetSourceToken(U.get());
    return Bin(toAND, Bin(toEQ, std::move(X), std::move(Y)),
               Ext(toISNULL, Func(toUPPER, std::move(Z)), Null()));
  }
  // The column references hold plain pointers to these two tokens. The fixture owns them, so they
  // outlive the expression that each test declares in its body.
  TTokenPtr T;
  TTokenPtr U;
};

// A reference is linked when its source is another one than the source passed in. Each call judges
// the references anew, so switching from t to u turns links back into plain columns as well as
// making new ones, and null undoes them.
TEST_F(LinkedColumnsTest, OnlyReferencesToOtherSourcesAreLinked) {
  TTreeExpr Expr([this] { return Condition(); });
  Expr.SetupLinkedColumns(T.get());
  EXPECT_EQ(Expr.Tokens(), nullptr) << "nothing while uncompiled";
  Expr.Compile();
  Expr.SetupLinkedColumns(T.get());
  const TKVRExprToken* Eq = Expr.Tokens()->LeftToken();
  // The path runs from IS NULL through UPPER to u.z. It goes through arguments and not through
  // left and right operands, so the walk has to follow both kinds of link.
  const TKVRExprToken* Z = Expr.Tokens()->RightToken()->ArgumentTokens(0)->ArgumentTokens(0);
  EXPECT_EQ(Eq->LeftToken()->TokenType(), ttCOLUMNREF);
  EXPECT_EQ(Eq->RightToken()->TokenType(), ttLINKEDCOLUMNREF);
  EXPECT_EQ(Z->TokenType(), ttLINKEDCOLUMNREF);

  Expr.SetupLinkedColumns(U.get());
  EXPECT_EQ(Eq->LeftToken()->TokenType(), ttLINKEDCOLUMNREF);
  EXPECT_EQ(Eq->RightToken()->TokenType(), ttCOLUMNREF);
  EXPECT_EQ(Z->TokenType(), ttCOLUMNREF);

  Expr.SetupLinkedColumns(nullptr);
  EXPECT_EQ(Eq->LeftToken()->TokenType(), ttCOLUMNREF);
  EXPECT_EQ(Eq->RightToken()->TokenType(), ttCOLUMNREF);
}

TEST_F(LinkedColumnsTest, UnboundReferencesAreNeverLinked) {
  TTreeExpr Expr([] { return Bin(toEQ, Col(u"x"), Col(u"y")); });
  Expr.Compile();
  // The right side is marked as linked by hand, so the test also shows that the call turns a
  // reference without a source back to a plain one.
  Expr.Tokens()->RightToken()->SetTokenType(ttLINKEDCOLUMNREF);
  Expr.SetupLinkedColumns(T.get());
  EXPECT_EQ(Expr.Tokens()->LeftToken()->TokenType(), ttCOLUMNREF);
  EXPECT_EQ(Expr.Tokens()->RightToken()->TokenType(), ttCOLUMNREF);
}

// The three bitmaps sit on the root, on an operand and on a function inside a predicate's
// arguments. A reset that followed only the operands would leave the last one behind.
TEST_F(LinkedColumnsTest, ResetBitmapsFreesEveryConditionBitmap) {
  TTreeExpr Expr([this] { return Condition(); });
  Expr.Compile();
  TKVRExprToken* Root = Expr.Tokens();
  TKVRExprToken* Upper = Root->RightToken()->ArgumentTokens(0);
  ASSERT_TRUE(Root->CheckBitmap());
  ASSERT_TRUE(Root->LeftToken()->CheckBitmap());
  ASSERT_TRUE(Upper->CheckBitmap());
  Expr.ResetBitmaps();
  EXPECT_EQ(Root->Bitmap(), nullptr);
  EXPECT_EQ(Root->LeftToken()->Bitmap(), nullptr);
  EXPECT_EQ(Upper->Bitmap(), nullptr);
}

// ---- Renaming ----

struct TRenameCase {
  // Becomes part of the test's name, so it has to be unique in the table and made of letters and
  // digits.
  const char* Name;
  const char16_t* Text;
  // The kind of name to rename. The same spelling used as another kind stays: in a + a(1) a
  // function rename changes only the call.
  TKVRTokenType SymbolType;
  const char16_t* OldName;
  const char16_t* NewName;
  const char16_t* Expected;
};

// A name written in quotes stays quoted, and a new name that needs quotes gets them, with inner
// quotes doubled: my "col" is written "my ""col""". Renaming a table changes a qualifier only
// where it means that table; when another source has the alias t, or the table itself is aliased
// t, the qualifier t stays. The operand of a simple CASE stands once in the text and must be
// replaced once, however many WHEN branches follow.
const TRenameCase RenameCases[] = {
    {"PlainAndQuoted", u"a = 1 AND \"a\" > 2", ttCOLUMNREF, u"a", u"abc", u"abc = 1 AND \"abc\" > 2"},
    {"CaseOfTheOldNameIgnored", u"A + a", ttCOLUMNREF, u"a", u"b", u"b + b"},
    {"Qualified", u"t.a = 1 OR t . a = 2", ttCOLUMNREF, u"a", u"abc", u"t.abc = 1 OR t . abc = 2"},
    {"QualifiedAndQuoted", u"\"t\".\"a\" = 1 OR \"t\".a = 2", ttCOLUMNREF, u"a", u"abc",
     u"\"t\".\"abc\" = 1 OR \"t\".abc = 2"},
    {"OtherNamesAndStringsUntouched", u"ab = 'a' AND a = b", ttCOLUMNREF, u"a", u"z", u"ab = 'a' AND z = b"},
    {"NewNameNeedingQuotes", u"a + \"a\"", ttCOLUMNREF, u"a", u"my \"col\"",
     u"\"my \"\"col\"\"\" + \"my \"\"col\"\"\""},
    {"QuotedOldNameWithSingleQuotes", u"\"it''s\" + \"it's\"", ttCOLUMNREF, u"it's", u"its",
     u"\"its\" + \"its\""},
    {"NewNameWithSingleQuote", u"a", ttCOLUMNREF, u"a", u"it's", u"\"it''s\""},
    {"QuotedOldNameWithQuote", u"\"x\"\"y\" = 1", ttCOLUMNREF, u"x\"y", u"xy", u"\"xy\" = 1"},
    {"SimpleCaseOperandOnce", u"CASE a WHEN 1 THEN 'x' WHEN 2 THEN 'y' END", ttCOLUMNREF, u"a", u"col",
     u"CASE col WHEN 1 THEN 'x' WHEN 2 THEN 'y' END"},
    {"UserFunction", u"MyFunc(a) + myfunc(1)", ttFUNCREF, u"MyFunc", u"Other", u"Other(a) + Other(1)"},
    {"OtherKindUntouched", u"a + a(1)", ttFUNCREF, u"a", u"f", u"a + f(1)"},
    {"TableAndItsQualifiers", u"SELECT t.a, b FROM t WHERE \"t\".b = 1", ttTABLEREF, u"t", u"u",
     u"SELECT u.a, b FROM u WHERE \"u\".b = 1"},
    {"QualifierOfAnAliasKept", u"SELECT t.a FROM t t, w", ttTABLEREF, u"t", u"u", u"SELECT t.a FROM u t, w"},
    {"QualifierOfTheUnaliasedSource", u"SELECT t.a FROM t AS x, t", ttTABLEREF, u"t", u"u",
     u"SELECT u.a FROM u AS x, u"},
    {"AliasNamedLikeTheTable", u"SELECT t.a FROM w AS t", ttTABLEREF, u"t", u"u", u"SELECT t.a FROM w AS t"},
    {"QualifierInACorrelatedSubquery", u"SELECT a FROM t WHERE EXISTS (SELECT 1 FROM v WHERE v.x = t.x)",
     ttTABLEREF, u"t", u"u", u"SELECT a FROM u WHERE EXISTS (SELECT 1 FROM v WHERE v.x = u.x)"},
    {"AcrossLines", u"a +\r\n  a *\r\n a", ttCOLUMNREF, u"a", u"long_name",
     u"long_name +\r\n  long_name *\r\n long_name"},
};

class RenameSymbolsTable : public ::testing::TestWithParam<TRenameCase> {};

// The expression is not compiled beforehand: renaming needs the tree to find the names, so it
// compiles first and leaves the expression compiled.
TEST_P(RenameSymbolsTable, RenamesWhereWritten) {
  TCountingExpr Expr;
  Expr.SetExpression(GetParam().Text);
  Expr.RenameSymbols(GetParam().SymbolType, GetParam().OldName, GetParam().NewName);
  EXPECT_EQ(Utf8(Expr.Expression()), Utf8(GetParam().Expected));
  // The length is held apart from the text and must follow when the names differ in length.
  EXPECT_EQ(Expr.ExpressionLength(), static_cast<int32_t>(Expr.Expression().size()));
  EXPECT_TRUE(Expr.Compiled());

  // The renamed text compiles to the renamed tree.
  TCountingExpr Fresh;
  Fresh.SetExpression(Expr.Expression());
  Fresh.Compile();
  // Text and tree are both changed by a rename. Parsing the new text from scratch and comparing
  // the trees shows whether the two changes agree.
  EXPECT_TRUE(SameTokenTree(Fresh.Tokens(), Expr.Tokens()));
}

INSTANTIATE_TEST_SUITE_P(Texts, RenameSymbolsTable, ::testing::ValuesIn(RenameCases),
                         [](const ::testing::TestParamInfo<TRenameCase>& Info) { return Info.param.Name; });

// A chooser that skips references qualified by w and keeps the names of the references written
// before FROM (the select list), as a view keeps its columns' names.
TEST(CompiledExpr, ChosenRenamesKeepTheSelectColumnsNames) {
  // The third answer of a chooser keeps the visible column name: the reference is renamed and the
  // old name is added as an alias, unless the item already has one. So a, b becomes x AS a, b,
  // while a AS a1 becomes x AS a1.
  struct TCase {
    const char* Name;
    const char16_t* Text;
    const char16_t* Expected;
  };
  const TCase Cases[] = {
      {"BareItemAndCondition", u"SELECT a, b FROM t WHERE a > 0", u"SELECT x AS a, b FROM t WHERE x > 0"},
      {"AliasedItemKeepsItsAlias", u"SELECT a AS a1, t.a FROM t", u"SELECT x AS a1, t.x AS a FROM t"},
      {"AliasWithoutAs", u"SELECT a alias FROM t", u"SELECT x alias FROM t"},
      {"QuotedBeforeALineBreak", u"SELECT \"a\"\r\nFROM t", u"SELECT \"x\" AS \"a\"\r\nFROM t"},
      {"LastItemOfASubquery", u"SELECT b FROM t WHERE b IN (SELECT a FROM t)",
       u"SELECT b FROM t WHERE b IN (SELECT x AS a FROM t)"},
      {"SkippedSource", u"SELECT t.a, w.a FROM t, w", u"SELECT t.x AS a, w.a FROM t, w"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TCountingExpr Expr;
    Expr.SetExpression(C.Text);
    // The last FROM is taken, so in the case with a subquery the limit is the inner FROM and the
    // item of the inner select list counts as standing before it.
    const size_t From = std::u16string_view(C.Text).rfind(u"FROM");
    Expr.RenameSymbols(ttCOLUMNREF, u"a", u"x", [From](const TKVRExprToken& Token) {
      // The qualifier is tested first, so w.a is left alone whether it stands in the select list
      // or after it.
      if (SameTextNoLocale(Token.SourceName(), u"w")) return raSkip;
      return static_cast<size_t>(Token.ExprPos()) < From ? raRenameKeepingName : raRename;
    });
    EXPECT_EQ(Utf8(Expr.Expression()), Utf8(C.Expected));
    // The new text compiles.
    TCountingExpr Fresh;
    Fresh.SetExpression(Expr.Expression());
    EXPECT_NO_THROW(Fresh.Compile());
  }
}

// Every replaced name shifts what follows it. From a to alpha adds 4 characters, so c on the
// second line moves from column 8 to 12, but its position in the whole text moves by 8, because
// the rename on the first line counts there too.
TEST(CompiledExpr, RenamedTreeKeepsItsPlacesOnTheNewText) {
  TCountingExpr Expr;
  Expr.SetExpression(u"a + b\r\n + a + c");
  Expr.RenameSymbols(ttCOLUMNREF, u"a", u"alpha");
  EXPECT_EQ(Expr.Expression(), u"alpha + b\r\n + alpha + c");
  // Fresh positions come from compiling the new text.
  TCountingExpr Fresh;
  Fresh.SetExpression(Expr.Expression());
  Fresh.Compile();
  std::vector<std::tuple<int32_t, int32_t, int32_t>> Renamed;
  std::vector<std::tuple<int32_t, int32_t, int32_t>> Compiled;
  // The function captures itself by reference to recurse. Following the two operands is enough
  // here, as the text holds only additions.
  std::function<void(const TKVRExprToken*, std::vector<std::tuple<int32_t, int32_t, int32_t>>&)> Collect =
      [&Collect](const TKVRExprToken* T, std::vector<std::tuple<int32_t, int32_t, int32_t>>& Out) {
        if (T == nullptr) return;
        Collect(T->LeftToken(), Out);
        Collect(T->RightToken(), Out);
        if (T->TokenType() == ttCOLUMNREF) Out.emplace_back(T->ExprPos(), T->Line(), T->Col());
      };
  Collect(Expr.Tokens(), Renamed);
  Collect(Fresh.Tokens(), Compiled);
  EXPECT_EQ(Renamed, Compiled);

  // So a second rename still finds the names.
  Expr.RenameSymbols(ttCOLUMNREF, u"c", u"gamma");
  // This rename relies on the places corrected by the first one. With stale places it would look
  // for c at the wrong spot and leave the text as it was.
  EXPECT_EQ(Expr.Expression(), u"alpha + b\r\n + alpha + gamma");
  Expr.RenameSymbols(ttCOLUMNREF, u"alpha", u"a");
  EXPECT_EQ(Expr.Expression(), u"a + b\r\n + a + gamma");
}

// Before text is replaced, the name written at the recorded place is checked against the old name.
// Here the tree says a while the text says b, so only the tree changes; replacing blindly would
// damage the text.
TEST(CompiledExpr, RenameLeavesAReferenceWhoseWrittenNameDiffers) {
  // A tree whose places do not match its text (made by hand): the text is not touched there.
  TTreeExpr Expr([] {
    auto C = Col(u"a");
    C->SetExprPos(1);
    return C;
  });
  Expr.SetExpression(u"b");
  Expr.RenameSymbols(ttCOLUMNREF, u"a", u"z");
  EXPECT_EQ(Expr.Expression(), u"b");
  EXPECT_EQ(Expr.Tokens()->Name(), u"z") << "the tree is renamed";
}

}  // namespace
}  // namespace kvr

namespace kvr {
namespace {

// ---- Normalising filter conditions ----

std::string Written(const TKVRExprToken* Tree) {
  // Column names come out in quotes even where the source had none, which is why the expected
  // strings below hold "x" for a plain x.
  TKVRExprBuilder Builder;
  Builder.SetIndentationLevel(-1);
  Builder.BuildExpr(Tree);
  return Utf8(Builder.ExpressionLiteral());
}

std::string Normalized(std::u16string_view Text, bool CaseInsensitiveMatch = true,
                       bool NoPartialMatch = false) {
  TCountingExpr Expr;
  Expr.SetExpression(Text);
  Expr.Compile();
  Expr.Normalize(CaseInsensitiveMatch, NoPartialMatch);
  EXPECT_TRUE(Expr.Compiled());
  // Normalising can remove the root itself, as with a leading NOT. The node that takes its place
  // must not keep pointing up to the one that was dropped.
  EXPECT_EQ(Expr.Tokens()->UpperToken(), nullptr);
  return Written(Expr.Tokens());
}

// A constant on the left changes sides and the comparison turns with it, so 5 < x becomes x > 5. A
// NOT is pushed inwards, swapping AND and OR and negating each condition; its parentheses remain.
// Only a single asterisk at the end makes a prefix match: 'Smi*' becomes 'Smi', while 'a*b' and
// 'a*b*' stay. A lone asterisk turns into a null test for equality alone, not for <>.
TEST(Normalize, RewritesConditionsForIndexMatching) {
  const struct {
    const char16_t* Text;
    const char* Expected;
  } Cases[] = {
      {u"5 < x", R"("x" > 5)"},
      {u"'a' = UPPER(name)", R"(UPPER("name") = 'a')"},
      {u"a = b", R"("a" = "b")"},
      {u"NOT (a = 1)", R"(("a" <> 1))"},
      {u"NOT (a = 1 AND b < 2)", R"(("a" <> 1 OR "b" >= 2))"},
      {u"NOT (a BETWEEN 1 AND 2)", R"(("a" NOT BETWEEN 1 AND 2))"},
      {u"NOT (NOT (a = 1))", R"(("a" = 1))"},
      {u"NOT (a = 1 OR b IS NULL)", R"(("a" <> 1 AND "b" IS NOT NULL))"},
      {u"x = 1 AND NOT (y IN (1, 2))", R"("x" = 1 AND ("y" NOT IN (1, 2)))"},
      {u"name = '*'", R"("name" IS NOT NULL)"},
      {u"'*' = name", R"("name" IS NOT NULL)"},
      {u"name <> '*'", R"("name" <> '*')"},
      {u"name = 'a*b*'", R"("name" = 'a*b*')"},
      {u"name = 'a*b'", R"("name" = 'a*b')"},
      {u"n = 5 AND name = 'Smi*'", R"("n" = 5 AND "name" = 'Smi')"},
  };
  for (const auto& C : Cases) EXPECT_EQ(Normalized(C.Text), C.Expected) << Utf8(C.Text);
}

TEST(Normalize, NotOverAValueWithoutOppositeStays) {
  // A Boolean column has no opposite operator: dropping the NOT would select the other rows.
  EXPECT_EQ(Normalized(u"NOT flag"), R"(NOT "flag")");
  // The push goes as far as it can: the comparison beside the flag is negated, and only the flag
  // keeps a NOT of its own.
  EXPECT_EQ(Normalized(u"NOT (flag OR a = 1)"), R"((NOT "flag" AND "a" <> 1))");
  EXPECT_EQ(Normalized(u"a = 1 AND NOT f(x)"), R"("a" = 1 AND NOT f("x"))");
}

// The asterisk is cut from the constant and the length of the rest is put on the comparison, 3 for
// Smi. The case option goes on the column, not on the comparison. Without the length the condition
// would read as equality with the whole value.
TEST(Normalize, PrefixMatchSetsPartialLengthAndCase) {
  TCountingExpr Expr;
  Expr.SetExpression(u"Name = 'Smi*'");
  Expr.Compile();
  Expr.Normalize(true, false);
  const TKVRExprToken* Root = Expr.Tokens();
  EXPECT_EQ(Root->PartialLength(), 3);
  EXPECT_EQ(Root->RightToken()->TokenConstant(), u"Smi");
  EXPECT_TRUE(Root->LeftToken()->IgnoreCase());

  Expr.Normalize(true, false);
  EXPECT_EQ(Root->PartialLength(), 3) << "a second pass finds the partial length set and changes nothing";

  TCountingExpr Kept;
  Kept.SetExpression(u"Name <> 'Smi*'");
  Kept.Compile();
  // The arguments are the other way round here: no case-insensitive match and no prefix matching,
  // so neither the constant nor the column changes.
  Kept.Normalize(false, true);
  EXPECT_EQ(Kept.Tokens()->PartialLength(), 0);
  EXPECT_EQ(Kept.Tokens()->RightToken()->TokenConstant(), u"Smi*") << "NoPartialMatch keeps the asterisk";
  EXPECT_FALSE(Kept.Tokens()->LeftToken()->IgnoreCase());

  TCountingExpr NotEqual;
  NotEqual.SetExpression(u"Name <> 'Smi*'");
  NotEqual.Compile();
  // With prefix matching allowed, an inequality is treated like an equality: it keeps its operator
  // and gets the partial length.
  NotEqual.Normalize(false, false);
  EXPECT_EQ(NotEqual.Tokens()->PartialLength(), 3);
  EXPECT_EQ(NotEqual.Tokens()->TokenOperator(), toNE);
}

// The node changes its shape in place: a comparison with two operands becomes a predicate with two
// arguments, the column and a null constant. The operands must be empty afterwards, or walks that
// follow both kinds of link would meet the same tokens twice.
TEST(Normalize, LoneAsteriskBecomesIsNotNull) {
  TCountingExpr Expr;
  Expr.SetExpression(u"Name = '*'");
  Expr.Compile();
  Expr.Normalize(true, false);
  const TKVRExprToken* Root = Expr.Tokens();
  EXPECT_EQ(Root->TokenType(), ttEXTBINARY);
  EXPECT_EQ(Root->TokenOperator(), toISNOTNULL);
  ASSERT_EQ(Root->NumArguments(), 2);
  EXPECT_EQ(Root->LeftToken(), nullptr);
  EXPECT_EQ(Root->RightToken(), nullptr);
  EXPECT_EQ(Root->ArgumentTokens(0)->Name(), u"Name");
  // The links upwards have to be set again too, since the column is now reached as an argument.
  EXPECT_EQ(Root->ArgumentTokens(0)->UpperToken(), Root);
  EXPECT_TRUE(Root->ArgumentTokens(1)->NullConstant());
  EXPECT_EQ(Root->ArgumentTokens(1)->UpperToken(), Root);
}

// The option is only switched on. Passing false leaves a column alone that had it set before, and
// a later pass with true can still add it to the others.
TEST(Normalize, CaseOptionOnlyWhereNotSetAlready) {
  TTreeExpr Expr([] {
    auto Column = Col(u"a");
    Column->SetIgnoreCase(true);
    return Bin(toAND, Bin(toEQ, std::move(Column), Str(u"x")), Ext(toLIKE, Col(u"b"), Str(u"y%")));
  });
  Expr.Compile();
  Expr.Normalize(false, false);
  EXPECT_TRUE(Expr.Tokens()->LeftToken()->LeftToken()->IgnoreCase()) << "a set option stays";
  EXPECT_FALSE(Expr.Tokens()->RightToken()->ArgumentTokens(0)->IgnoreCase());
  Expr.Normalize(true, false);
  EXPECT_TRUE(Expr.Tokens()->RightToken()->ArgumentTokens(0)->IgnoreCase())
      << "the tested value of a predicate";
}

// Normalising works on a tree already there and does not compile on demand, unlike renaming. It
// raises no error in that case either.
TEST(Normalize, NothingWhileUncompiled) {
  TCountingExpr Expr;
  Expr.SetExpression(u"NOT a = 1");
  Expr.Normalize(true, false);
  EXPECT_FALSE(Expr.Compiled());
  EXPECT_EQ(Expr.Tokens(), nullptr);
}

// ---- Optimiser ----

// A table of 1000 rows of 10 bytes named t, with an index on every column whose name starts with i
// (idx_<column>), selecting Keys[column] rows at a cost of twice that.
class TOptimizedExpr : public TCountingExpr {
 public:
  // With 1000 rows of 10 bytes, reading the whole table costs 10000. The expected costs of demoted
  // conditions below follow from this.
  int32_t GetRowSize() override { return 10; }
  int32_t GetRowCount() override { return 1000; }
  std::u16string GetOptimizeTableName() override { return u"t"; }
  // The tested column is the first argument of a predicate such as BETWEEN and the left operand of
  // a plain comparison. Without a usable index only the hint is set here; the row-scan values that
  // were already in the token stay as they are.
  void OptimizeCondition(TKVRExprToken* Token) override {
    const TKVRExprToken* Column =
        Token->TokenType() == ttEXTBINARY ? Token->ArgumentTokens(0) : Token->LeftToken();
    if (Column == nullptr || Column->TokenType() != ttCOLUMNREF || Column->Name().empty() ||
        Column->Name()[0] != u'i') {
      Token->SetOptimizeHintName(Column != nullptr ? Column->Name() : u"");
      return;
    }
    const auto Found = Keys.find(Column->Name());
    // A column without an entry in Keys selects one row, so tests that do not care about amounts
    // need not fill the map.
    const int32_t Count = Found != Keys.end() ? Found->second : 1;
    Token->SetOptimizeType(2);
    Token->SetOptimizeNumber(1);
    Token->SetOptimizeName(u"idx_" + Column->Name());
    Token->SetOptimizeHintName(std::u16string());
    // Counts and costs are filled in only under cost optimisation; otherwise they stay 0 and the
    // plan prints none.
    if (CostOptimization()) {
      Token->SetOptimizeCount(Count);
      Token->SetOptimizeCost(2 * static_cast<int64_t>(Count));
    }
  }
  // The base builds no text, so without this the plan would be empty. The plan switches go on to
  // the builder unchanged.
  std::u16string Build(const TKVRExprToken* Token, bool Plan, bool PlanCosts,
                       bool ShowParameterValues) override {
    TKVRExprBuilder Builder;
    Builder.SetIndentationLevel(-1);
    Builder.SetIncludePlan(Plan);
    Builder.SetIncludePlanCosts(PlanCosts);
    Builder.SetIncludeParameterValues(ShowParameterValues);
    Builder.BuildExpr(Token);
    return Builder.ExpressionLiteral();
  }

  std::map<std::u16string, int32_t> Keys;
};

// The threshold is a share of the table's rows. At 0.7 the limit is 700 and the 600 keys keep
// their index; at 0.5 it is 500 and the condition turns into a row scan of 1000 rows costing
// 10000.
TEST(Optimize, IndexAboveTheThresholdIsDemoted) {
  TOptimizedExpr Expr;
  Expr.Keys[u"ia"] = 600;
  Expr.SetExpression(u"ia = 1");
  Expr.Compile();
  Expr.SetCostOptimization(true);
  Expr.SetNoIndexThreshhold(0.7);
  Expr.Optimize();
  EXPECT_EQ(Expr.Tokens()->OptimizeType(), 2) << "600 of 1000 rows is below 70%";
  EXPECT_EQ(Utf8(Expr.Plan()), "\"ia\" = 1\r\n\r\nIndex scan (idx_ia): 600 keys, 1.17KB estimated cost");

  Expr.SetNoIndexThreshhold(0.5);
  // The optimiser runs a second time on the same tree. It has to judge the condition afresh and
  // not build on the result of the first run.
  Expr.Optimize();
  const TKVRExprToken* Root = Expr.Tokens();
  EXPECT_EQ(Root->OptimizeType(), 0);
  // The former choice is remembered, and from it the plan text can say that an index scan was
  // eliminated due to cost.
  EXPECT_EQ(Root->LastOptimizeType(), 2);
  EXPECT_EQ(Root->OptimizeName(), u"t");
  EXPECT_EQ(Root->OptimizeNumber(), -1);
  EXPECT_EQ(Root->OptimizeCount(), 1000);
  EXPECT_EQ(Root->OptimizeCost(), 10000);
  EXPECT_EQ(Utf8(Expr.Plan()),
            "\"ia\" = 1\r\n\r\nRow scan with one or more index scans eliminated due to cost (t): "
            "1000 rows, 9.77KB estimated cost");
}

// 900 of 1000 keys is well above the threshold of 0.5, yet the index stays: the threshold has no
// say while cost optimisation is off.
TEST(Optimize, WithoutCostsTheIndexIsKept) {
  TOptimizedExpr Expr;
  Expr.Keys[u"ia"] = 900;
  Expr.SetExpression(u"ia BETWEEN 1 AND 2");
  Expr.Compile();
  Expr.SetNoIndexThreshhold(0.5);
  Expr.Optimize();
  EXPECT_EQ(Expr.Tokens()->OptimizeType(), 2);
  EXPECT_EQ(Expr.Tokens()->OptimizeCount(), 0);
  EXPECT_EQ(Utf8(Expr.Plan()), "\"ia\" BETWEEN 1 AND 2\r\n\r\nIndex scan (idx_ia)");
}

// The row scan should only have to look at what the index left over, so the indexed side goes
// first. The AND itself has type 1 and no index name, because just one of its sides is met by an
// index.
TEST(Optimize, IndexedConditionMovesToTheFrontOfAnAnd) {
  TOptimizedExpr Expr;
  Expr.SetExpression(u"c = 1 AND ia = 2");
  Expr.Compile();
  Expr.Optimize();
  const TKVRExprToken* Root = Expr.Tokens();
  EXPECT_EQ(Written(Root), R"("ia" = 2 AND "c" = 1)");
  EXPECT_EQ(Root->OptimizeType(), 1) << "partly met by an index";
  EXPECT_EQ(Root->OptimizeName(), u"");
  EXPECT_EQ(Utf8(Expr.Plan()),
            "\"ia\" = 2\r\n\r\nIndex scan (idx_ia)\r\n\r\nAND\r\n\r\n\"c\" = 1\r\n\r\nRow scan (t)"
            "\r\n\r\nHint: Create index(es) (t) on column(s) c for possible better performance");
}

// A hint names each column once (ignoring case, in whatever order the reordered chain meets them),
// however many conditions of the chain read it.
TEST(Optimize, AHintNamesEachColumnOnce) {
  struct TCase {
    std::u16string Expression;
    std::vector<std::string> Names;
  } Cases[] = {
      {u"c = 1 AND d = 2 AND c = 3 AND D = 4", {"C", "D"}},
      {u"c = 1 AND (d = 2 AND (c = 3 AND e = 4))", {"C", "D", "E"}},
  };
  // Builds 2000 conditions over two columns: c = 0, then d and c in turn. The hint must still hold
  // two names, so names may not simply be added up along the chain.
  std::u16string Long = u"c = 0";
  for (int32_t I = 1; I < 2000; ++I) Long += I % 2 == 0 ? u" AND c = 1" : u" AND d = 2";
  const TCase Chain{Long, {"C", "D"}};
  for (const TCase& C : {Cases[0], Cases[1], Chain}) {
    SCOPED_TRACE(Utf8(C.Expression.substr(0, 60)));
    TOptimizedExpr Expr;
    Expr.SetExpression(C.Expression);
    Expr.Compile();
    Expr.Optimize();
    std::vector<std::string> Names;
    // The hint is put in capitals and sorted further down, since neither the order nor the letter
    // case of its names is fixed.
    std::stringstream Hint(Utf8(UpperCaseStr(Expr.Tokens()->OptimizeHintName())));
    for (std::string Name; std::getline(Hint, Name, ',');) Names.push_back(Name);
    std::sort(Names.begin(), Names.end());
    EXPECT_EQ(Names, C.Names);
  }
}

// Which nodes hold a column is answered alike for a condition of a few nodes and one of many, conditions
// without a column in between: every column of a row-scan chain is named in its hint, and an indexed
// condition added last leads the chain.
TEST(Optimize, ColumnsAreFoundInConditionsOfAnySize) {
  // The sizes go in small steps at first and then jump, so that short and long conditions are both
  // covered and have to give the same answers.
  for (const int32_t Columns : {1, 2, 4, 5, 6, 12, 40}) {
    SCOPED_TRACE(Columns);
    std::u16string Text;
    std::vector<std::string> Names;
    for (int32_t I = 0; I < Columns; ++I) {
      const std::string Name = "C" + std::to_string(I);
      // Every second column is followed by 1 = 1, which puts nodes without a column between the
      // others. They must neither add a name to the hint nor hide a neighbour's.
      Text += (I == 0 ? u"" : u" AND ") + Utf8ToUtf16(Name) + u" = 1" + (I % 2 == 0 ? u" AND 1 = 1" : u"");
      Names.push_back(Name);
    }
    TOptimizedExpr Scan;
    Scan.SetExpression(Text);
    Scan.Compile();
    Scan.Optimize();
    EXPECT_EQ(Scan.Tokens()->OptimizeType(), 0);
    std::vector<std::string> Hinted;
    std::stringstream Hint(Utf8(UpperCaseStr(Scan.Tokens()->OptimizeHintName())));
    for (std::string Name; std::getline(Hint, Name, ',');) Hinted.push_back(Name);
    std::sort(Hinted.begin(), Hinted.end());
    std::sort(Names.begin(), Names.end());
    EXPECT_EQ(Hinted, Names);

    TOptimizedExpr Indexed;
    // The single indexed condition is added at the very end, the farthest it can be from the front
    // it has to reach.
    Indexed.SetExpression(Text + u" AND ia = 1");
    Indexed.Compile();
    Indexed.Optimize();
    const TKVRExprToken* Root = Indexed.Tokens();
    EXPECT_EQ(Root->OptimizeType(), 1) << "partly met by an index";
    const TKVRExprToken* First = Root;
    while (First->TokenOperator() == toAND) First = First->LeftToken();
    EXPECT_EQ(First->LeftToken()->Name(), u"ia");
  }
}

// The text nests as (c AND d) AND ia, so the indexed condition has to pass a whole AND and not
// just one neighbour.
TEST(Optimize, DeepAndChainBringsItsBestConditionForward) {
  TOptimizedExpr Expr;
  Expr.SetExpression(u"c = 1 AND d = 2 AND ia = 3");
  Expr.Compile();
  Expr.Optimize();
  const std::string Text = Written(Expr.Tokens());
  // Searching backwards from position 0 can match only at the start, so this asks whether the text
  // begins with the indexed condition.
  EXPECT_EQ(Text.rfind(R"("ia" = 3)", 0), 0u) << Text;
}

// Both sides use the same index, so the OR counts as one index scan and the sides are added up: 4
// + 4 = 8 keys and 8 + 8 = 16 bytes.
TEST(Optimize, OrOfOneIndex) {
  TOptimizedExpr Expr;
  Expr.Keys[u"ia"] = 4;
  Expr.SetExpression(u"ia = 1 OR ia = 2");
  Expr.Compile();
  Expr.SetCostOptimization(true);
  Expr.SetNoIndexThreshhold(1);
  Expr.Optimize();
  const TKVRExprToken* Root = Expr.Tokens();
  EXPECT_EQ(Root->OptimizeType(), 2);
  EXPECT_EQ(Root->OptimizeName(), u"idx_ia");
  EXPECT_EQ(Root->OptimizeCount(), 8);
  EXPECT_EQ(Root->OptimizeCost(), 16);
  EXPECT_EQ(Utf8(Expr.Plan()),
            "\"ia\" = 1 OR \"ia\" = 2\r\n\r\nIndex scan (idx_ia): 8 keys, 16B estimated cost");
}

// An index on one side cannot help: the other side has to look at every row anyway, so the whole
// OR becomes a row scan.
TEST(Optimize, OrWithARowScanSideIsARowScan) {
  TOptimizedExpr Expr;
  Expr.SetExpression(u"ia = 1 OR c = 2");
  Expr.Compile();
  Expr.Optimize();
  EXPECT_EQ(Expr.Tokens()->OptimizeType(), 0);
}

// The index on ia costs 20, the one on ib 1000, so ia goes first. Checking ib on the 10 rows that
// ia leaves costs 10 * 10 = 100, less than 1000, so its index is given up. The AND then totals 20
// + 100 = 120.
TEST(Optimize, AndDropsTheCostlierIndex) {
  TOptimizedExpr Expr;
  Expr.Keys[u"ia"] = 10;
  Expr.Keys[u"ib"] = 500;
  Expr.SetExpression(u"ib = 2 AND ia = 1");
  Expr.Compile();
  Expr.SetCostOptimization(true);
  Expr.SetNoIndexThreshhold(1);
  Expr.Optimize();
  const TKVRExprToken* Root = Expr.Tokens();
  EXPECT_EQ(Written(Root), R"("ia" = 1 AND "ib" = 2)");
  const TKVRExprToken* Dropped = Root->RightToken();
  EXPECT_EQ(Dropped->OptimizeType(), 0);
  EXPECT_EQ(Dropped->LastOptimizeType(), 2);
  EXPECT_EQ(Dropped->OptimizeName(), u"t");
  EXPECT_EQ(Dropped->OptimizeCount(), 10);
  EXPECT_EQ(Dropped->OptimizeCost(), 100);
  EXPECT_EQ(Root->OptimizeCount(), 10);
  EXPECT_EQ(Root->OptimizeCost(), 120);
  EXPECT_EQ(Root->OptimizeType(), 1);
  EXPECT_EQ(Utf8(Expr.Plan()),
            "\"ia\" = 1\r\n\r\nIndex scan (idx_ia): 10 keys, 20B estimated cost\r\n\r\nAND\r\n\r\n\"ib\" = "
            "2\r\n\r\n"
            "Row scan with one or more index scans eliminated due to cost (t): 10 rows, 100B estimated cost");
}

// The opposite outcome of the same comparison. The cheaper condition already stands first, so the
// operands keep their places.
TEST(Optimize, AndKeepsBothIndexesWhenReadingRowsCostsMore) {
  TOptimizedExpr Expr;
  Expr.Keys[u"ia"] = 100;
  Expr.Keys[u"ib"] = 200;
  Expr.SetExpression(u"ia = 1 AND ib = 2");
  Expr.Compile();
  Expr.SetCostOptimization(true);
  Expr.SetNoIndexThreshhold(1);
  Expr.Optimize();
  // Reading the 100 rows of the first side costs 1000, more than the second index's 400.
  EXPECT_EQ(Expr.Tokens()->LeftToken()->OptimizeType(), 2);
  EXPECT_EQ(Expr.Tokens()->RightToken()->OptimizeType(), 2);
}

// With no column there is nothing an index could serve. The condition ends as a row scan with
// index number -1, the same number a demoted condition gets.
TEST(Optimize, ConditionWithoutColumnsIsJudgedWhole) {
  TOptimizedExpr Expr;
  Expr.SetExpression(u"1 = 1");
  Expr.Compile();
  Expr.Optimize();
  EXPECT_EQ(Expr.Tokens()->OptimizeType(), 0);
  EXPECT_EQ(Expr.Tokens()->OptimizeNumber(), -1);
}

}  // namespace
}  // namespace kvr

namespace kvr {
namespace {

// ---- Long chains ----

// c0 = 0 AND c1 = 1 AND ... AND ia = 1: nests to the left as deep as it is long.
TTokenPtr AndChain(int32_t Terms) {
  // All the leading terms read the same column c. Terms counts only these, so the tree holds Terms
  // + 1 comparisons and Terms ANDs, a sum that the release count below relies on.
  auto Chain = Bin(toEQ, Col(u"c"), Int(u"0"));
  for (int32_t I = 1; I < Terms; ++I) Chain = Bin(toAND, std::move(Chain), Bin(toEQ, Col(u"c"), Int(u"1")));
  return Bin(toAND, std::move(Chain), Bin(toEQ, Col(u"ia"), Int(u"1")));
}

class TLongChainExpr : public TOptimizedExpr {
 public:
  explicit TLongChainExpr(int32_t Terms) : FTerms(Terms) {}
  std::unique_ptr<TKVRExprToken> ParseTokens() override {
    // The tree is handed over ready made, so its depth depends on Terms alone and no parser has to
    // cope with it. The NOT on top makes normalising visit the whole chain.
    auto Chain = Un(toNOT, AndChain(FTerms));
    Chain->SetDataType(dtBoolean);
    return Chain;
  }

 private:
  int32_t FTerms;
};

// The chain is 20000 levels deep. A walk that called itself for each level could use up the call
// stack, so each operation is run once on this tree, and reaching the end is a large part of the
// check.
TEST(CompiledExprLongChains, WalksKeepStacksOfTheirOwn) {
  TLongChainExpr Expr(20000);
  Expr.Compile();
  Expr.Normalize(true, false);
  // NOT (x AND y ...) became x' OR y' ...: every comparison negated, the NOT gone.
  const TKVRExprToken* Root = Expr.Tokens();
  ASSERT_EQ(Root->TokenOperator(), toOR);
  EXPECT_EQ(Root->RightToken()->TokenOperator(), toNE);
  const TKVRExprToken* Deepest = Root;
  while (Deepest->TokenOperator() == toOR) Deepest = Deepest->LeftToken();
  EXPECT_EQ(Deepest->TokenOperator(), toNE);
  EXPECT_TRUE(Deepest->LeftToken()->IgnoreCase() == false) << "an Integer comparison takes no case option";

  // Any token will do as the source here, since the columns are bound to none. The call is made
  // for the walk over the deep tree, not for links.
  TKVRExprToken* Target = Root->RightToken()->LeftToken();
  Expr.SetupLinkedColumns(Target);
  Expr.Tokens()->CheckBitmap();
  Expr.ResetBitmaps();
  EXPECT_EQ(Root->Bitmap(), nullptr);
  Expr.Optimize();
  EXPECT_EQ(Expr.Tokens()->OptimizeType(), 0) << "an OR with a row-scan side";
  const int Releases = Expr.Releases;
  Expr.Decompile();
  // The sum is 60003 tokens of comparisons and 20000 ORs, 80003 in all. A walk that missed a
  // branch or met one twice would change it.
  EXPECT_EQ(Expr.Releases - Releases, 3 * 20001 + 20000) << "every comparison of three tokens and every OR";
}

// The indexed condition stands behind 400 others and must still come out as the leftmost leaf,
// with its index kept.
TEST(CompiledExprLongChains, ReorderingALongAnd) {
  TOptimizedExpr Expr;
  std::u16string Text;
  for (int32_t I = 0; I < 400; ++I) Text += u"c = 1 AND ";
  Text += u"ia = 1";
  Expr.SetExpression(Text);
  Expr.Compile();
  Expr.Optimize();
  // The indexed condition, last in the text, is the first one met.
  const TKVRExprToken* First = Expr.Tokens();
  while (First->TokenOperator() == toAND) First = First->LeftToken();
  EXPECT_EQ(First->LeftToken()->Name(), u"ia");
  EXPECT_EQ(First->OptimizeType(), 2);
}

// The reordering rule walked as it reads: every AND asks each operand's chain for its best condition
// again, and moves the better one to the front at the shallower of the two places.
class TReorderOracle {
 public:
  explicit TReorderOracle(bool CostOptimization) : FCost(CostOptimization) {}
  // For ((c AND d) AND ia) with an index on ia only, the right side wins and the operands change
  // places: ia AND (c AND d). The inner AND is then ordered by itself; its conditions tie, the
  // right one is preferred, and it becomes d AND c.
  void Reorder(TKVRExprToken* Token) {
    if (!IsAndNode(Token)) return;
    // Levels are counted afresh from the AND in hand, its operands being at level 2. They are only
    // compared with each other, so the starting number does not matter.
    FLevel[Token->LeftToken()] = 2;
    FLevel[Token->RightToken()] = 2;
    TKVRExprToken* L = Best(Token->LeftToken());
    TKVRExprToken* R = Best(Token->RightToken());
    if (Better(L, R) == L) {
      // The better condition is already on the left but lies deeper than the best one on the
      // right. The two are exchanged to win the shallower place, and the operands are then swapped
      // to bring that place to the front.
      if (FLevel[R] < FLevel[L]) {
        SwapWith(*L, *R);
        SwapOperands(*Token);
      }
    } else if (FLevel[L] < FLevel[R]) {
      // The better condition is on the right and the left one's place is shallower, so exchanging
      // the two conditions is enough.
      SwapWith(*L, *R);
    } else {
      SwapOperands(*Token);
    }
    // The operands are ordered only after this AND is settled, because the exchange above may have
    // changed what they contain.
    Reorder(Token->LeftToken());
    Reorder(Token->RightToken());
  }

 private:
  static bool IsAndNode(const TKVRExprToken* Token) {
    return Token->TokenType() == ttBINARY && Token->TokenOperator() == toAND;
  }
  // Under cost optimisation the lower cost wins. With equal costs, or without costs, the higher
  // type wins, and a tie goes to the second one, the right-hand side. Changing that tie rule would
  // change the expected order in many random cases.
  TKVRExprToken* Better(TKVRExprToken* A, TKVRExprToken* B) const {
    if (FCost && A->OptimizeCost() != B->OptimizeCost()) return A->OptimizeCost() < B->OptimizeCost() ? A : B;
    return B->OptimizeType() >= A->OptimizeType() ? B : A;
  }
  // A single condition answers itself. For an AND the levels of both operands are set before going
  // down, since each deeper step derives its level from the one above.
  TKVRExprToken* Best(TKVRExprToken* Token) {
    if (!IsAndNode(Token)) return Token;
    FLevel[Token->LeftToken()] = FLevel[Token] + 1;
    FLevel[Token->RightToken()] = FLevel[Token] + 1;
    return Better(Best(Token->LeftToken()), Best(Token->RightToken()));
  }

  bool FCost;
  std::map<const TKVRExprToken*, int32_t> FLevel;
};

// Rows read whole cost more than any index here, so no AND of indexed conditions gives an index up
// after reordering.
class TWideRowExpr : public TOptimizedExpr {
 public:
  // The indexes in the random test select 100 to 130 rows and cost at most 260. Reading even 100
  // rows of 1000 bytes costs 100000, so keeping a second index is the cheaper choice.
  int32_t GetRowSize() override { return 1000; }
};

// A random AND tree over Leaves comparisons, in parentheses where it does not nest to the left; with
// Unindexed, every third column has no index.
std::u16string RandomAnd(std::mt19937& Random, int32_t Leaves, bool Unindexed, int32_t& Next) {
  if (Leaves == 1) {
    const int32_t Column = static_cast<int32_t>(Random() % 12);
    // Only names that start with i have an index in the pretend table, so the letter c makes a
    // row-scan condition. With 12 columns these are 0, 3, 6 and 9.
    std::u16string Name = (Unindexed && Column % 3 == 0 ? u"c" : u"i") + Utf8ToUtf16(std::to_string(Column));
    // Each comparison gets a number of its own, so two conditions on the same column can still be
    // told apart in the written result.
    return Name + u" = " + Utf8ToUtf16(std::to_string(Next++));
  }
  const int32_t Left = 1 + static_cast<int32_t>(Random() % (Leaves - 1));
  // The right side is made first, in a statement of its own. The order of the random draws then
  // does not hang on the order in which the parts of the sum below are evaluated.
  std::u16string Right = RandomAnd(Random, Leaves - Left, Unindexed, Next);
  // Parentheses go around a right side of more than one comparison. Without them the parser would
  // nest the text to the left and the random shape would be lost.
  return RandomAnd(Random, Left, Unindexed, Next) + u" AND " + (Leaves - Left > 1 ? u"(" + Right + u")" : Right);
}

TEST(CompiledExprLongChains, ReorderingMatchesTheRuleOnAnyTree) {
  // A fixed seed gives the same trees in each run, so a failure can be repeated.
  std::mt19937 Random(66);
  for (const bool Cost : {false, true}) {
    for (int32_t Round = 0; Round < 150; ++Round) {
      int32_t Next = 0;
      // Gives 2 to 41 comparisons, so there is at least one AND to reorder and the recursive
      // oracle stays shallow.
      const int32_t Leaves = 2 + static_cast<int32_t>(Random() % 40);
      // Chains as written (nesting to the left) and random trees.
      std::u16string Text;
      if (Round % 3 == 0) {
        for (int32_t I = 0; I < Leaves; ++I)
          Text += (I ? u" AND " : u"") + RandomAnd(Random, 1, !Cost, Next);
      } else {
        Text = RandomAnd(Random, Leaves, !Cost, Next);
      }
      SCOPED_TRACE(Utf8(Text) + (Cost ? " with costs" : ""));
      TWideRowExpr Expr;
      TWideRowExpr Oracle;
      // Both expressions get the same text and settings. One goes through the optimiser, the other
      // is judged by hand and reordered by the oracle, so neither result can influence the other.
      for (TWideRowExpr* E : {&Expr, &Oracle}) {
        // Few distinct counts, so that many conditions tie.
        for (int32_t Column = 0; Column < 12; ++Column)
          E->Keys[u"i" + Utf8ToUtf16(std::to_string(Column))] = 100 + 10 * (Column % 4);
        E->SetExpression(Text);
        E->Compile();
        E->SetCostOptimization(Cost);
        // A limit of 1 stands for the whole table, so none of the counts set above can cost a
        // condition its index.
        E->SetNoIndexThreshhold(1);
      }
      Expr.Optimize();
      // The oracle judges each condition as the first pass does, then reorders.
      std::vector<TKVRExprToken*> Conditions{Oracle.Tokens()};
      while (!Conditions.empty()) {
        TKVRExprToken* Token = Conditions.back();
        Conditions.pop_back();
        // An AND is only taken apart; the judging below applies to single conditions, as the ANDs
        // get no values of their own from this loop.
        if (Token->TokenOperator() == toAND) {
          Conditions.push_back(Token->LeftToken());
          Conditions.push_back(Token->RightToken());
          continue;
        }
        // The hook sets type and costs only for indexed conditions, so the row-scan values must be
        // there first. With costs these are 1000 rows and 1000 * 1000 = 1000000 bytes.
        Token->SetOptimizeType(0);
        if (Cost) {
          Token->SetOptimizeCount(Oracle.GetRowCount());
          Token->SetOptimizeCost(int64_t{Oracle.GetRowSize()} * Oracle.GetRowCount());
        }
        Oracle.OptimizeCondition(Token);
      }
      TReorderOracle(Cost).Reorder(Oracle.Tokens());
      // The trees are compared as text, which shows the order, the nesting and the number of each
      // comparison.
      EXPECT_EQ(Written(Expr.Tokens()), Written(Oracle.Tokens()));
    }
  }
}

}  // namespace
}  // namespace kvr
