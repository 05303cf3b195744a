/*
 * Checks how the validator ties a name to what it stands for: a column to its source, a marker to
 * its parameter, a variable, cursor or statement to its declaration, a jump to its loop or block.
 * Query tests start from SQL text, while procedural ones build token trees with the helpers below,
 * whose argument positions must be those the validator reads. Bindings are compared as pointers,
 * since SourceToken must be the very token of the declaration, so the tree has to stay alive
 * during the checks.
 */
#include <gtest/gtest.h>

#include "engine/sql/kvrtreeops.h"
#include "tests/sql/sql_trees.h"
#include "tests/sql/validate_fixture.h"

namespace kvr {
namespace {

using namespace sqltest;
using test::TCatalogExpr;
using test::ValidateDump;

std::string QueryDump(std::u16string Text) {
  // The second argument makes the text a statement instead of a bare expression; for these
  // one-column queries the dump is the column's type.
  TCatalogExpr Query(std::move(Text), true);
  return ValidateDump(Query);
}

// A table's own name still qualifies its columns after it was given a correlation name. Two
// sources clash when their effective names are equal, so "t x, t y" passes, but "t u, u" fails at
// the later source, column 24. In the last row t has no column a, so the search goes on to the
// outer query's u.
TEST(ValidateNames, SourcesAndColumnsResolveOrFailWithTheirMessages) {
  const std::pair<std::u16string, std::string> Cases[] = {
      {u"SELECT c_int FROM t", "Integer"},
      {u"SELECT t.c_dec FROM t", "Decimal,2"},
      {u"SELECT x.c_int FROM t x", "Integer"},
      {u"SELECT t.c_int FROM t x", "Integer"},
      {u"SELECT b FROM t, u", "VarChar(10)"},
      {u"SELECT c_int FROM t x, t y", "Integer"},
      {u"SELECT c_int FROM t, t",
       "error 1:22 Invalid expression \"t\" found, duplicate table or table correlation name found"},
      {u"SELECT c_int FROM t x, u x",
       "error 1:24 Invalid expression \"u\" AS \"x\" found, duplicate table or table correlation name found"},
      {u"SELECT c_int FROM t u, u",
       "error 1:24 Invalid expression \"u\" found, duplicate table or table correlation name found"},
      {u"SELECT z.c_int FROM t", "error 1:8 Expected column name expression but instead found \"z\".\"c_int\""},
      {u"SELECT nothere FROM t", "error 1:8 the column nothere does not exist"},
      {u"SELECT a FROM nope", "error 1:15 the table nope does not exist"},
      {u"SELECT c_varchar COLLATE DEU FROM t", "VarChar(20)"},
      {u"SELECT c_varchar COLLATE XYZ FROM t", "error 1:26 the collation does not exist"},
      {u"SELECT a FROM u WHERE EXISTS (SELECT * FROM t WHERE t.c_int = a)", "Integer"},
  };
  for (const auto& [Text, Expected] : Cases) EXPECT_EQ(QueryDump(Text), Expected) << Utf16ToUtf8(Text);
}

TEST(ValidateNames, BindingPointsAtTheSourceAndMarksCorrelatedSubqueries) {
  TCatalogExpr Query(u"SELECT b FROM u WHERE EXISTS (SELECT * FROM t WHERE t.c_int = a)", true);
  ASSERT_EQ(ValidateDump(Query), "VarChar(10)");
  const TKVRExprToken* Outer = Query.Tokens();
  // In a query token, argument 2 is the select list, 6 the FROM clause and 7 the WHERE clause; in
  // a source, argument 1 holds the conditions moved to it.
  const TKVRExprToken* OuterSource = Outer->ArgumentTokens(6)->ArgumentTokens(0);
  const TKVRExprToken* Select = Outer->ArgumentTokens(2)->ArgumentTokens(0)->ArgumentTokens(0);
  EXPECT_EQ(Select->SourceToken(), OuterSource);
  // The outermost query is no subquery, so it carries neither the correlated nor the uncorrelated
  // mark.
  EXPECT_EQ(Outer->TokenOperator(), toNONE);
  // EXISTS standing alone as a condition is compared with TRUE; with no column of the outer query it
  // stays in WHERE only because its subquery is correlated.
  const TKVRExprToken* Condition = Outer->ArgumentTokens(7)->ArgumentTokens(0);
  ASSERT_EQ(Condition->TokenType(), ttBINARY);
  EXPECT_EQ(Condition->TokenOperator(), toEQ);
  EXPECT_EQ(Condition->RightToken()->TokenConstant(), u"TRUE");
  const TKVRExprToken* Exists = Condition->LeftToken();
  ASSERT_EQ(Exists->TokenType(), ttFUNCREF);
  const TKVRExprToken* Inner = Exists->ArgumentTokens(0);
  ASSERT_EQ(Inner->TokenType(), ttQUERY);
  EXPECT_EQ(Inner->TokenOperator(), toCORRELATED);
  // t.c_int = a names one source of the inner query: it moved to that source's conditions.
  const TKVRExprToken* Comparison = Inner->ArgumentTokens(6)->ArgumentTokens(0)->ArgumentTokens(1)->ArgumentTokens(0);
  EXPECT_EQ(Comparison->LeftToken()->SourceToken(), Inner->ArgumentTokens(6)->ArgumentTokens(0));
  // The outer column is bound across the query boundary to the outer source's token itself, and
  // such a binding is what makes the subquery correlated.
  EXPECT_EQ(Comparison->RightToken()->SourceToken(), OuterSource);

  // A subquery that names only its own columns stays uncorrelated.
  TCatalogExpr Plain(u"SELECT b FROM u WHERE EXISTS (SELECT c_int FROM t WHERE c_int = 1)", true);
  ASSERT_EQ(ValidateDump(Plain), "VarChar(10)");
  // Uncorrelated, the EXISTS test concerns no source and goes to the first one's conditions.
  const TKVRExprToken* PlainCondition = Plain.Tokens()->ArgumentTokens(6)->ArgumentTokens(0)->ArgumentTokens(1)->ArgumentTokens(0);
  EXPECT_EQ(PlainCondition->LeftToken()->ArgumentTokens(0)->TokenOperator(), toUNCORRELATED);
}

// The join condition is validated before the select list, so its marker is named Parameter1
// although it comes second in the text. The list is ordered by text, so entry 0 is Parameter2, the
// marker inside the subquery.
TEST(ValidateNames, DynamicParametersAreNamedInValidationOrderAndListedInTextOrder) {
  // The select list takes markers only inside its subqueries.
  TCatalogExpr Query(u"SELECT (SELECT b FROM u WHERE a = ?) FROM t JOIN u ON t.c_int = ?", true);
  ASSERT_EQ(ValidateDump(Query), "VarChar(10)");
  const TKVRExprToken* List = Query.Tokens()->ArgumentTokens(0);
  ASSERT_EQ(List->NumArguments(), 2);
  EXPECT_EQ(Utf16ToUtf8(List->ArgumentTokens(0)->Name()), "Parameter2");
  EXPECT_EQ(Utf16ToUtf8(List->ArgumentTokens(1)->Name()), "Parameter1");
  EXPECT_EQ(List->ArgumentTokens(0)->Position(), 0);
  EXPECT_EQ(List->ArgumentTokens(1)->Position(), 1);
  const TKVRExprToken* Subquery = Query.Tokens()->ArgumentTokens(2)->ArgumentTokens(0)->ArgumentTokens(0);
  const TKVRExprToken* SubquerySource = Subquery->ArgumentTokens(6)->ArgumentTokens(0);
  const TKVRExprToken* Marker = SubquerySource->ArgumentTokens(1)->ArgumentTokens(0)->RightToken();
  EXPECT_EQ(Marker->SourceToken(), List->ArgumentTokens(0));
  // Markers are collected on the outermost query, even those written in a subquery, whose own list
  // stays empty.
  EXPECT_EQ(Subquery->ArgumentTokens(0)->NumArguments(), 0);
  EXPECT_EQ(test::TypeText(List->ArgumentTokens(0)), "Integer");
}

TEST(ValidateNames, UnqualifiedColumnsNeedAScope) {
  // A filter's column binds to its default table.
  EXPECT_EQ(ValidateDump(u"c_time"), "Time");
  TCatalogExpr NoTable(u"c_time + 1");
  // Has to be cleared before the dump compiles the expression. With no table to search, c_time can
  // only be a variable, which is why the message lists variable kinds and no column.
  NoTable.DefaultTable.clear();
  EXPECT_EQ(ValidateDump(NoTable),
            "error 1:1 Expected array variable name, array variable element name, or variable name expression but "
            "instead found \"c_time\"");
}

TEST(ValidateNames, ReleaseWalkClosesEveryOpenedDatabase) {
  TCatalogExpr Query(u"SELECT a FROM other.u WHERE a IN (SELECT c_int FROM other.t)", true);
  Query.Options.Include(poAllowSchemaQualifier);
  ASSERT_EQ(ValidateDump(Query), "Integer");
  // The outer query and the subquery each hold an opening of their own, although both name the
  // same database.
  EXPECT_EQ(Query.OpenDatabases, 2);
  // Validation is over by now, so the validater is attached to the expression again before Unlock
  // walks its tree and closes both.
  Query.Validater.Initialize(&Query);
  Query.Validater.Unlock();
  EXPECT_EQ(Query.OpenDatabases, 0);
  // A failed validation is released by the expression's own hook.
  TCatalogExpr Failing(u"SELECT a FROM other.u WHERE nothere = 1", true);
  Failing.Options.Include(poAllowSchemaQualifier);
  EXPECT_EQ(ValidateDump(Failing), "error 1:29 the column nothere does not exist");
  EXPECT_EQ(Failing.OpenDatabases, 0);
}

// ---- Procedural scopes, on trees made by hand ----

TTokenPtr DataType(int32_t Type, int32_t SubType = 0) {
  // A SubType of 0 leaves the token's subtype unset.
  auto Token = Node(ttDATATYPE);
  Token->SetDataType(Type);
  if (SubType != 0) Token->SetSubType(SubType);
  return Token;
}

// Builds a DECLARE whose argument 0 is a clause of the declared names, 1 the type and 2 the size.
// Size may be null, and the nulls are still added so that the positions hold.
TTokenPtr Declare(TKVRTokenType Kind, std::u16string Name, TTokenPtr Type, TTokenPtr Size = nullptr) {
  return WithArgs(Node(ttCONTROL, toDECLARE), Clause(toNONE, Node(Kind, toNONE, std::move(Name))), std::move(Type),
                  std::move(Size), nullptr);
}

// Argument 0 holds the declarations and 1 the statements, both present even when empty. Named is
// separate from Name: Block(u"", true, ...) is a named block without a label, and unlike an
// unnamed loop body it can be the target of a plain LEAVE. The tokens are moved out of the vectors
// into the tree.
TTokenPtr Block(std::u16string Name, bool Named, std::vector<TTokenPtr> Declarations, std::vector<TTokenPtr> Statements) {
  auto B = Node(ttBLOCK, Named ? toNAMED : toNONE, std::move(Name));
  auto Decls = Node(ttBLOCKCLAUSE);
  for (auto& D : Declarations) Decls->AddArgument(std::move(D));
  auto Stmts = Node(ttBLOCKCLAUSE);
  for (auto& S : Statements) Stmts->AddArgument(std::move(S));
  return WithArgs(std::move(B), std::move(Decls), std::move(Stmts), nullptr, nullptr);
}

TTokenPtr Param(std::u16string Name, TKVRTokenOperator Mode, int32_t Type) {
  return WithArgs(Node(ttPARAM, Mode, std::move(Name)), DataType(Type));
}

// The parameters are argument 0 and the body is argument 5, which the tests use to find it; the
// four nulls between keep that distance.
TTokenPtr Procedure(std::vector<TTokenPtr> Params, TTokenPtr Body) {
  auto P = Node(ttPROCEDURE, toNONE, u"p");
  auto List = Clause(toNONE);
  for (auto& Each : Params) List->AddArgument(std::move(Each));
  return WithArgs(std::move(P), std::move(List), nullptr, nullptr, nullptr, nullptr, std::move(Body));
}

// The assignment is a pair token, target on the left and value on the right, and is itself
// argument 0 of the SET.
TTokenPtr Set(TTokenPtr Target, TTokenPtr Value) {
  auto Pair = Node(ttCLAUSE);
  Pair->SetLeftToken(std::move(Target));
  Pair->SetRightToken(std::move(Value));
  return WithArgs(Node(ttCONTROL, toSET), std::move(Pair));
}

// The label goes into the token's name; an empty one makes a jump that has to find its target by
// position.
TTokenPtr Control(TKVRTokenOperator Operator, std::u16string Label = {}) {
  return Node(ttCONTROL, Operator, std::move(Label));
}

TTokenPtr While(std::u16string Label, TTokenPtr Condition, TTokenPtr Body) {
  return WithArgs(Node(ttCONTROL, toWHILE, std::move(Label)), std::move(Condition), std::move(Body));
}

// Compiles a tree made by a test with the catalog's hooks.
class TTreeCatalogExpr : public TCatalogExpr {
 public:
  // The text is a mere placeholder, as the ParseTokens override below ignores it and returns a
  // tree from FMake. A factory is kept instead of a tree because the caller takes ownership of
  // what it gets.
  explicit TTreeCatalogExpr(std::function<TTokenPtr()> Make) : TCatalogExpr(u"tree"), FMake(std::move(Make)) {}
  std::unique_ptr<TKVRExprToken> ParseTokens() override { return FMake(); }

 private:
  std::function<TTokenPtr()> FMake;
};

// The expression and its tree are gone on return, so this suits tests that need only the text;
// those that look at tokens keep their own expression.
std::string TreeDump(std::function<TTokenPtr()> Make) {
  TTreeCatalogExpr Expr(std::move(Make));
  return ValidateDump(Expr);
}

// The names are built with Col, not as variable or parameter references, and validation has to
// turn them into ttVARIABLEREF and ttPARAMREF according to the declaration it finds.
TEST(ValidateNames, VariablesAndParametersHideColumns) {
  TTreeCatalogExpr Expr([] {
    std::vector<TTokenPtr> Decls;
    Decls.push_back(Declare(ttVARIABLE, u"z", DataType(dtCharacter)));
    std::vector<TTokenPtr> Stmts;
    Stmts.push_back(Set(Col(u"z"), Str(u"x")));
    Stmts.push_back(Set(Col(u"w"), Col(u"z")));
    std::vector<TTokenPtr> Params;
    Params.push_back(Param(u"v", toINPUTOUTPUT, dtInteger));
    Params.push_back(Param(u"w", toOUTPUT, dtCharacter));
    return Procedure(std::move(Params), Block(u"", true, std::move(Decls), std::move(Stmts)));
  });
  ASSERT_EQ(ValidateDump(Expr), "none");
  const TKVRExprToken* Routine = Expr.Tokens();
  const TKVRExprToken* Body = Routine->ArgumentTokens(5);
  // The path runs from the body to its declarations, the first DECLARE, that one's clause of names
  // and the variable in it.
  const TKVRExprToken* Variable = Body->ArgumentTokens(0)->ArgumentTokens(0)->ArgumentTokens(0)->ArgumentTokens(0);
  const TKVRExprToken* First = Body->ArgumentTokens(1)->ArgumentTokens(0)->ArgumentTokens(0)->LeftToken();
  EXPECT_EQ(First->TokenType(), ttVARIABLEREF);
  EXPECT_EQ(First->SourceToken(), Variable);
  const TKVRExprToken* Second = Body->ArgumentTokens(1)->ArgumentTokens(1)->ArgumentTokens(0);
  EXPECT_EQ(Second->LeftToken()->TokenType(), ttPARAMREF);
  EXPECT_EQ(Second->LeftToken()->SourceToken(), Routine->ArgumentTokens(0)->ArgumentTokens(1));
  EXPECT_EQ(Second->RightToken()->TokenType(), ttVARIABLEREF);
}

TEST(ValidateNames, AVariableNamedAsAParameterIsRefused) {
  // So a variable never hides a parameter of its routine.
  TTreeCatalogExpr Expr([] {
    std::vector<TTokenPtr> Decls;
    Decls.push_back(Declare(ttVARIABLE, u"v", DataType(dtCharacter)));
    std::vector<TTokenPtr> Params;
    Params.push_back(Param(u"v", toINPUTOUTPUT, dtInteger));
    return Procedure(std::move(Params), Block(u"", true, std::move(Decls), {}));
  });
  // Tokens made by hand have no place in a text, hence position 0:0.
  EXPECT_EQ(ValidateDump(Expr), "error 0:0 Invalid expression v found, duplicate variable declaration v found");
}

// These references are built with their kind already fixed, so the message names that kind instead
// of listing what else the name might have been.
TEST(ValidateNames, UnknownProceduralNamesFail) {
  EXPECT_EQ(TreeDump([] {
              std::vector<TTokenPtr> Stmts;
              Stmts.push_back(Set(Node(ttVARIABLEREF, toNONE, u"nope"), Int(u"1")));
              return Procedure({}, Block(u"", true, {}, std::move(Stmts)));
            }),
            "error 0:0 Invalid expression nope found, the referenced variable does not exist");
  EXPECT_EQ(TreeDump([] {
              std::vector<TTokenPtr> Stmts;
              Stmts.push_back(Set(Node(ttPARAMREF, toNONE, u"nope"), Int(u"1")));
              return Procedure({}, Block(u"", true, {}, std::move(Stmts)));
            }),
            "error 0:0 Invalid expression nope found, the referenced parameter does not exist");
}

// The label rules: a test per row of "statement, where it stands" -> target or message.
TEST(ValidateNames, LabelsFindTheirLoopsAndBlocks) {
  // ITERATE in a WHILE whose body is an unnamed block targets the WHILE.
  {
    TTreeCatalogExpr Expr([] {
      std::vector<TTokenPtr> Loop;
      Loop.push_back(Control(toITERATE));
      std::vector<TTokenPtr> Stmts;
      Stmts.push_back(While(u"w", Const(u"TRUE", dtBoolean), Block(u"", false, {}, std::move(Loop))));
      return Procedure({}, Block(u"outer", true, {}, std::move(Stmts)));
    });
    ASSERT_EQ(ValidateDump(Expr), "none");
    const TKVRExprToken* WhileToken = Expr.Tokens()->ArgumentTokens(5)->ArgumentTokens(1)->ArgumentTokens(0);
    // From the WHILE, argument 1 is the body block, its argument 1 the statements, and the first
    // of those the ITERATE.
    EXPECT_EQ(WhileToken->ArgumentTokens(1)->ArgumentTokens(1)->ArgumentTokens(0)->SourceToken(), WhileToken);
  }
  // LEAVE with the outer block's label inside the loop leaves that block; RETRY targets the outermost.
  {
    TTreeCatalogExpr Expr([] {
      std::vector<TTokenPtr> Loop;
      Loop.push_back(Control(toLEAVE, u"outer"));
      Loop.push_back(Control(toRETRY));
      std::vector<TTokenPtr> Stmts;
      Stmts.push_back(While(u"w", Const(u"TRUE", dtBoolean), Block(u"", false, {}, std::move(Loop))));
      return Procedure({}, Block(u"outer", true, {}, std::move(Stmts)));
    });
    ASSERT_EQ(ValidateDump(Expr), "none");
    const TKVRExprToken* Body = Expr.Tokens()->ArgumentTokens(5);
    const TKVRExprToken* Inner = Body->ArgumentTokens(1)->ArgumentTokens(0)->ArgumentTokens(1)->ArgumentTokens(1);
    // The label carries LEAVE past the unnamed block and the loop w, which an unlabelled jump
    // would have met first. RETRY reaches the same block without a label.
    EXPECT_EQ(Inner->ArgumentTokens(0)->SourceToken(), Body);
    EXPECT_EQ(Inner->ArgumentTokens(1)->SourceToken(), Body);
  }
  const auto InNamedBlock = [](TKVRTokenOperator Operator, std::u16string Label) {
    // Returns a factory, not a tree, and captures by value because it runs only later, during the
    // dump, when the parameters of this lambda are gone.
    return [Operator, Label] {
      std::vector<TTokenPtr> Stmts;
      Stmts.push_back(Control(Operator, Label));
      return Procedure({}, Block(u"b", true, {}, std::move(Stmts)));
    };
  };
  // A named block is enough for an unlabelled LEAVE, but ITERATE needs a loop around it, and a
  // label that matches nothing is refused whatever the operator could otherwise reach.
  EXPECT_EQ(TreeDump(InNamedBlock(toLEAVE, u"")), "none");
  EXPECT_EQ(TreeDump(InNamedBlock(toITERATE, u"")),
            "error 0:0 Invalid expression  found, ITERATE not allowed in non-looping statement block");
  EXPECT_EQ(TreeDump(InNamedBlock(toLEAVE, u"elsewhere")),
            "error 0:0 Invalid expression  found, the referenced label does not exist");
  // Outside any block.
  TCatalogExpr Holder(u"1");
  // Nothing is compiled here, so the validater must be attached by hand before one of its methods
  // is called directly.
  Holder.Validater.Initialize(&Holder);
  TTokenPtr Iterate = Control(toITERATE);
  try {
    Holder.Validater.ResolveLabel(Iterate.get());
    // Without this line, a call that throws nothing would let the test pass.
    ADD_FAILURE() << "ITERATE outside a block was accepted";
  } catch (const EKVRException& E) {
    EXPECT_EQ(test::DescribeCompileError(E),
              "error 0:0 Invalid expression  found, ITERATE or LEAVE not allowed outside of block");
  }
}

TEST(ValidateNames, CursorsAndStatementsResolveInTheirBlocks) {
  TTokenPtr Root;
  {
    auto Cursor = Node(ttCURSOR, toNONE, u"c");
    // The cursor's statement is its argument 1, so argument 0 has to be filled, if only with null.
    Cursor->AddArgument(nullptr);
    Cursor->AddArgument(Node(ttSTATEMENT, toNONE, u"s"));
    auto CursorDecl = WithArgs(Node(ttCONTROL, toDECLARE), Clause(toNONE, std::move(Cursor)));
    auto StatementDecl =
        WithArgs(Node(ttCONTROL, toDECLARE), Clause(toNONE, Node(ttSTATEMENT, toNONE, u"s1"), Node(ttSTATEMENT, toNONE, u"s2")));
    std::vector<TTokenPtr> Decls;
    Decls.push_back(std::move(CursorDecl));
    Decls.push_back(std::move(StatementDecl));
    // This block gets no declarations of its own, so names used in it can be found only in the
    // block around it. The capital C also checks that the search ignores case.
    std::vector<TTokenPtr> Inner;
    Inner.push_back(WithArgs(Control(toOPEN), Node(ttCURSORREF, toNONE, u"C")));
    Inner.push_back(WithArgs(Control(toEXECUTE), Node(ttSTATEMENTREF, toNONE, u"s")));
    Inner.push_back(WithArgs(Control(toEXECUTE), Node(ttSTATEMENTREF, toNONE, u"s2")));
    Inner.push_back(WithArgs(Control(toOPEN), Node(ttCURSORREF, toNONE, u"nope")));
    Inner.push_back(WithArgs(Control(toEXECUTE), Node(ttSTATEMENTREF, toNONE, u"nope")));
    std::vector<TTokenPtr> Stmts;
    Stmts.push_back(Block(u"", true, {}, std::move(Inner)));
    Root = Procedure({}, Block(u"", true, std::move(Decls), std::move(Stmts)));
  }
  TCatalogExpr Holder(u"1");
  TKVRExprValidater& V = Holder.Validater;
  // Holder only lends its validater; the tree belongs to Root, which therefore has to outlive the
  // calls below.
  V.Initialize(&Holder);
  TKVRExprToken* Outer = Root->ArgumentTokens(5);
  TKVRExprToken* Statements = Outer->ArgumentTokens(1)->ArgumentTokens(0)->ArgumentTokens(1);
  TKVRExprToken* Declarations = Outer->ArgumentTokens(0);
  V.ResolveCursor(Statements->ArgumentTokens(0)->ArgumentTokens(0));
  EXPECT_EQ(Statements->ArgumentTokens(0)->ArgumentTokens(0)->SourceToken(),
            Declarations->ArgumentTokens(0)->ArgumentTokens(0)->ArgumentTokens(0));
  // The statement s has no DECLARE of its own and is found inside the cursor that carries it.
  V.ResolveStatement(Statements->ArgumentTokens(1)->ArgumentTokens(0));
  EXPECT_EQ(Statements->ArgumentTokens(1)->ArgumentTokens(0)->SourceToken(),
            Declarations->ArgumentTokens(0)->ArgumentTokens(0)->ArgumentTokens(0)->ArgumentTokens(1));
  // Both names share one DECLARE, so the search must look past the first entry of its clause.
  V.ResolveStatement(Statements->ArgumentTokens(2)->ArgumentTokens(0));
  EXPECT_EQ(Statements->ArgumentTokens(2)->ArgumentTokens(0)->SourceToken(),
            Declarations->ArgumentTokens(1)->ArgumentTokens(0)->ArgumentTokens(1));
  // Returns the error text, or "accepted" if nothing was thrown, so that a missing refusal shows
  // up as a plain mismatch.
  const auto Message = [](const std::function<void()>& Call) {
    try {
      Call();
    } catch (const EKVRException& E) {
      return test::DescribeCompileError(E);
    }
    return std::string("accepted");
  };
  EXPECT_EQ(Message([&] { V.ResolveCursor(Statements->ArgumentTokens(3)->ArgumentTokens(0)); }),
            "error 0:0 Invalid expression nope found, the referenced cursor does not exist");
  EXPECT_EQ(Message([&] { V.ResolveStatement(Statements->ArgumentTokens(4)->ArgumentTokens(0)); }),
            "error 0:0 Invalid expression nope found, the referenced statement does not exist");
}

}  // namespace
}  // namespace kvr
