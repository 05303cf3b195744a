// Questions about trees, condition rewrites and the operations on a query's FROM clause, over trees
// the parser builds (column references bound to their sources by hand, as the validater would).
#include "engine/sql/kvrtreeops.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/sql/parse_fixture.h"

namespace kvr {
namespace {

using test::DumpTokenTree;

// A parsed tree that keeps its text alive.
struct TParsed {
  std::unique_ptr<test::TTextSubject> Subject;
  TKVRTokenPtr Tree;
};

TParsed Parse(std::u16string Text, bool Query = false) {
  TParsed Result{std::make_unique<test::TTextSubject>(std::move(Text)), nullptr};
  TKVRExprParser Parser;
  Parser.Initialize(Result.Subject.get());
  const TKVRParseOptions Options{poAllowQueries, poAllowTableQualifier, poAllowRowValues, poAllowParameters,
                                 poAllowAggregates};
  Result.Tree = Query ? Parser.ParseQuery(Options) : Parser.ParseExpr(Options);
  EXPECT_TRUE(Parser.IsToken(tkEnd));
  return Result;
}

// Every node of the tree; a stack of its own, for the long chains below.
void ForEachNode(TKVRExprToken* Token, const std::function<void(TKVRExprToken&)>& Visit) {
  std::vector<TKVRExprToken*> Stack{Token};
  while (!Stack.empty()) {
    TKVRExprToken* Node = Stack.back();
    Stack.pop_back();
    if (!Node) continue;
    Visit(*Node);
    Stack.push_back(Node->LeftToken());
    Stack.push_back(Node->RightToken());
    for (int32_t I = 0; I < Node->NumArguments(); ++I) Stack.push_back(Node->ArgumentTokens(I));
  }
}

TKVRExprToken* From(const TKVRExprToken& Query) {
  return Query.ArgumentTokens(6);
}
TKVRExprToken* Source(const TKVRExprToken& Query, int32_t Index) {
  return From(Query)->ArgumentTokens(Index);
}

// Binds each qualified column reference to the FROM source of its query named by its qualifier.
void BindColumns(TKVRExprToken& Tree) {
  ForEachNode(&Tree, [](TKVRExprToken& Node) {
    if (Node.TokenType() != ttCOLUMNREF || Node.SourceName().empty()) return;
    for (TKVRExprToken* Query = Node.OwnerQuery(); Query; Query = Query->OwnerQuery()) {
      const TKVRExprToken* Sources = Query->NumArguments() > 6 ? From(*Query) : nullptr;
      for (int32_t I = 0; Sources && I < Sources->NumArguments(); ++I) {
        TKVRExprToken* S = Sources->ArgumentTokens(I);
        if (SameTextNoLocale(S->Name(), Node.SourceName()) ||
            SameTextNoLocale(S->CorrelationName(), Node.SourceName())) {
          Node.SetSourceToken(S);
          return;
        }
      }
    }
  });
}

TParsed ParseBoundQuery(std::u16string Text) {
  TParsed Result = Parse(std::move(Text), true);
  BindColumns(*Result.Tree);
  return Result;
}

std::string RemoveNotDump(std::u16string Text, bool Negate = false) {
  TParsed Parsed = Parse(std::move(Text));
  TKVRTokenPtr Result = RemoveNot(std::move(Parsed.Tree), Negate);
  EXPECT_EQ(Result->UpperToken(), nullptr);
  // Every rewritten node still names its parent.
  ForEachNode(Result.get(), [](TKVRExprToken& Node) {
    if (Node.LeftToken()) {
      EXPECT_EQ(Node.LeftToken()->UpperToken(), &Node);
    }
    if (Node.RightToken()) {
      EXPECT_EQ(Node.RightToken()->UpperToken(), &Node);
    }
  });
  return DumpTokenTree(Result.get());
}

TEST(RemoveNot, PushesNotInward) {
  const std::pair<std::u16string, std::string> Cases[] = {
      {u"NOT (a BETWEEN 1 AND 2)",
       "(EXTBINARY:NOTBETWEEN :bool () (COLUMNREF a _ _) (CONST '1' :int) (CONST '2' :int))"},
      {u"NOT (NOT (a = 1))", "(BINARY:EQ :bool () (COLUMNREF a _ _) (CONST '1' :int))"},
      {u"NOT (a = 1 OR b IS NULL)",
       "(BINARY:AND :bool () (BINARY:NE :bool (COLUMNREF a _ _) (CONST '1' :int)) "
       "(EXTBINARY:ISNOTNULL :bool (COLUMNREF b _ _) (CONST 'NULL')))"},
      {u"NOT (a = 1 AND b < 2)",
       "(BINARY:OR :bool () (BINARY:NE :bool (COLUMNREF a _ _) (CONST '1' :int)) "
       "(BINARY:GE :bool (COLUMNREF b _ _) (CONST '2' :int)))"},
      {u"a = 1 AND NOT b > 2",
       "(BINARY:AND :bool (BINARY:EQ :bool (COLUMNREF a _ _) (CONST '1' :int)) "
       "(BINARY:LE :bool (COLUMNREF b _ _) (CONST '2' :int)))"},
      {u"NOT (a >= 1 OR a <> 2 OR a IN (1) OR a LIKE 'x' OR a NOT LIKE 'y')",
       "(BINARY:AND :bool () (BINARY:AND :bool (BINARY:AND :bool (BINARY:AND :bool "
       "(BINARY:LT :bool (COLUMNREF a _ _) (CONST '1' :int)) (BINARY:EQ :bool (COLUMNREF a _ _) (CONST '2' "
       ":int))) "
       "(EXTBINARY:NOTIN :bool (COLUMNREF a _ _) (CONST '1' :int))) "
       "(EXTBINARY:NOTLIKE :bool (COLUMNREF a _ _) (CONST 'x' :varchar[1]))) "
       "(EXTBINARY:LIKE :bool (COLUMNREF a _ _) (CONST 'y' :varchar[1])))"},
      // A NOT over something that cannot be negated in place stays, so the meaning is kept.
      {u"NOT x", "(UNARY:NOT :bool (COLUMNREF x _ _) _)"},
      {u"NOT (NOT x)", "(COLUMNREF x _ _)"},
      {u"NOT (x OR f(y))",
       "(BINARY:AND :bool () (UNARY:NOT :bool (COLUMNREF x _ _) _) (UNARY:NOT :bool (FUNCREF:UDF f "
       "(COLUMNREF y _ _)) _))"},
      // A NOT inside a call is not entered.
      {u"f(NOT a = 1)",
       "(FUNCREF:UDF f (UNARY:NOT :bool (BINARY:EQ :bool (COLUMNREF a _ _) (CONST '1' :int)) _))"},
  };
  for (const auto& [Text, Expected] : Cases) EXPECT_EQ(RemoveNotDump(Text), Expected) << Utf16ToUtf8(Text);
}

TEST(RemoveNot, NegateNegatesTheWholeCondition) {
  EXPECT_EQ(RemoveNotDump(u"a = 1 AND b IS NULL", true),
            "(BINARY:OR :bool (BINARY:NE :bool (COLUMNREF a _ _) (CONST '1' :int)) "
            "(EXTBINARY:ISNOTNULL :bool (COLUMNREF b _ _) (CONST 'NULL')))");
  EXPECT_EQ(RemoveNotDump(u"NOT a = 1", true), "(BINARY:EQ :bool (COLUMNREF a _ _) (CONST '1' :int))");
}

TEST(RemoveNot, KeepsTheUpperTokenOfAReplacedSubtree) {
  TParsed Parsed = Parse(u"a AND NOT (b = 1)");
  TKVRExprToken* Root = Parsed.Tree.get();
  Root->SetRightToken(RemoveNot(Root->ReleaseRightToken(), false));
  EXPECT_EQ(DumpTokenTree(Root),
            "(BINARY:AND :bool (COLUMNREF a _ _) (BINARY:NE :bool () (COLUMNREF b _ _) (CONST '1' :int)))");
  EXPECT_EQ(Root->RightToken()->UpperToken(), Root);
}

TEST(ConditionRewrites, OperatorTables) {
  const std::pair<TKVRTokenOperator, TKVRTokenOperator> Mirrors[] = {
      {toGE, toLE}, {toLE, toGE}, {toGT, toLT}, {toLT, toGT}, {toEQ, toEQ}, {toNE, toNE}, {toAND, toAND}};
  const std::pair<TKVRTokenOperator, TKVRTokenOperator> Negations[] = {
      {toAND, toOR}, {toOR, toAND}, {toEQ, toNE}, {toNE, toEQ},  {toGE, toLT},
      {toLT, toGE},  {toGT, toLE},  {toLE, toGT}, {toADD, toADD}};
  const std::pair<TKVRTokenOperator, TKVRTokenOperator> ExtNegations[] = {{toBETWEEN, toNOTBETWEEN},
                                                                          {toNOTBETWEEN, toBETWEEN},
                                                                          {toCONTAINS, toNOTCONTAINS},
                                                                          {toNOTCONTAINS, toCONTAINS},
                                                                          {toCONTAINSANY, toNOTCONTAINSANY},
                                                                          {toNOTCONTAINSANY, toCONTAINSANY},
                                                                          {toIN, toNOTIN},
                                                                          {toNOTIN, toIN},
                                                                          {toISNULL, toISNOTNULL},
                                                                          {toISNOTNULL, toISNULL},
                                                                          {toLIKE, toNOTLIKE},
                                                                          {toNOTLIKE, toLIKE},
                                                                          {toEQ, toEQ}};
  TKVRExprToken Token;
  for (const auto& [From, To] : Mirrors) {
    Token.SetTokenOperator(From);
    MirrorOperator(Token);
    EXPECT_EQ(Token.TokenOperator(), To);
  }
  for (const auto& [From, To] : Negations) {
    Token.SetTokenOperator(From);
    NegateOperator(Token);
    EXPECT_EQ(Token.TokenOperator(), To);
  }
  for (const auto& [From, To] : ExtNegations) {
    Token.SetTokenOperator(From);
    NegateExtOperator(Token);
    EXPECT_EQ(Token.TokenOperator(), To);
  }
}

TEST(ConditionRewrites, FlipComparisons) {
  TParsed Less = Parse(u"5 < x");
  FlipComparison(*Less.Tree);
  EXPECT_EQ(DumpTokenTree(Less.Tree.get()), "(BINARY:GT :bool (COLUMNREF x _ _) (CONST '5' :int))");
  EXPECT_EQ(Less.Tree->LeftToken()->UpperToken(), Less.Tree.get());
  TParsed Equal = Parse(u"a = b");
  FlipComparison(*Equal.Tree);
  EXPECT_EQ(DumpTokenTree(Equal.Tree.get()), "(BINARY:EQ :bool (COLUMNREF b _ _) (COLUMNREF a _ _))");
  TParsed Nested = Parse(u"NOT (1 <= a AND b - 1 > 2) OR f(3 < c)");
  FlipComparisons(*Nested.Tree);
  EXPECT_EQ(DumpTokenTree(Nested.Tree.get()),
            "(BINARY:OR :bool (UNARY:NOT :bool (BINARY:AND :bool () (BINARY:GE :bool (COLUMNREF a _ _) "
            "(CONST '1' :int)) "
            "(BINARY:LT :bool (CONST '2' :int) (BINARY:SUB (COLUMNREF b _ _) (CONST '1' :int)))) _) "
            "(FUNCREF:UDF f (BINARY:LT :bool (CONST '3' :int) (COLUMNREF c _ _))))");
}

TEST(ConditionRewrites, SwapWithExchangesPlacesUnderTwoParents) {
  TParsed Parsed = Parse(u"a + b = c * d");
  TKVRExprToken* Sum = Parsed.Tree->LeftToken();
  TKVRExprToken* Product = Parsed.Tree->RightToken();
  TKVRExprToken* B = Sum->RightToken();
  TKVRExprToken* C = Product->LeftToken();
  SwapWith(*B, *C);
  EXPECT_EQ(DumpTokenTree(Parsed.Tree.get()),
            "(BINARY:EQ :bool (BINARY:ADD (COLUMNREF a _ _) (COLUMNREF c _ _)) (BINARY:MUL (COLUMNREF b _ _) "
            "(COLUMNREF d _ _)))");
  EXPECT_EQ(B->UpperToken(), Product);
  EXPECT_EQ(C->UpperToken(), Sum);
}

TEST(TreeQueries, WhatAWalkMeets) {
  struct TCase {
    std::u16string Text;
    bool ColumnRefs, Subqueries, Aggregates, UDFCalls, ColumnRefOnly;
  };
  const TCase Cases[] = {
      {u"1 + 2", false, false, false, false, false},
      {u"ABS(a)", true, false, false, false, false},
      {u"-a", true, false, false, false, false},
      {u"a", true, false, false, false, true},
      {u"(a, b)", true, false, false, false, true},
      {u"(a, 1)", true, false, false, false, false},
      {u"1 + SUM(a)", true, false, true, false, false},
      {u"f(SUM(a))", true, false, true, true, false},
      {u"x IN (SELECT SUM(a) FROM t)", true, true, false, false, false},
      {u"EXISTS(SELECT f(a) FROM t)", false, true, false, false, false},
      {u"a BETWEEN 1 AND f(2)", true, false, false, true, false},
  };
  for (const TCase& Case : Cases) {
    TParsed Parsed = Parse(Case.Text);
    const TKVRExprToken* Tree = Parsed.Tree.get();
    EXPECT_EQ(HasColumnRefs(Tree), Case.ColumnRefs) << Utf16ToUtf8(Case.Text);
    EXPECT_EQ(HasSubqueries(Tree), Case.Subqueries) << Utf16ToUtf8(Case.Text);
    EXPECT_EQ(HasAggregates(Tree), Case.Aggregates) << Utf16ToUtf8(Case.Text);
    EXPECT_EQ(HasUDFCalls(Tree), Case.UDFCalls) << Utf16ToUtf8(Case.Text);
    EXPECT_EQ(IsColumnRefOnly(Tree), Case.ColumnRefOnly) << Utf16ToUtf8(Case.Text);
  }
  EXPECT_FALSE(HasColumnRefs(nullptr));
}

TEST(TreeQueries, MarkedSubqueriesAndSelectColumnReferences) {
  TParsed Parsed = Parse(u"a IN (SELECT b FROM t) AND f(1)");
  EXPECT_FALSE(HasCorrelatedSubqueries(Parsed.Tree.get()));
  Parsed.Tree->LeftToken()->ArgumentTokens(1)->SetTokenOperator(toCORRELATED);
  EXPECT_TRUE(HasCorrelatedSubqueries(Parsed.Tree.get()));
  EXPECT_FALSE(HasSelectColumnRefs(Parsed.Tree.get()));
  TKVRTokenPtr Reference = std::make_unique<TKVRExprToken>();
  Reference->SetTokenType(ttSELECTCOLUMNREF);
  Parsed.Tree->RightToken()->AddArgument(std::move(Reference));
  EXPECT_TRUE(HasSelectColumnRefs(Parsed.Tree.get()));
}

TKVRExprToken* WhereCondition(const TKVRExprToken& Query) {
  return Query.ArgumentTokens(7)->ArgumentTokens(0);
}

TEST(TreeQueries, SourcesOfColumns) {
  const std::pair<std::u16string, bool> Mixes[] = {
      {u"a.x = b.y", false},          {u"a.x + b.y = 1", true},   {u"(a.x = 1) AND (b.y = 2)", true},
      {u"a.x + a.y = 1", false},      {u"f(a.x, b.y)", true},     {u"f(a.x, 1, a.y)", false},
      {u"NOT (a.x - b.y > 0)", true}, {u"a.x IN (b.y, 2)", true}, {u"a.x = 1", false},
  };
  for (const auto& [Condition, Expected] : Mixes) {
    TParsed Parsed = ParseBoundQuery(u"SELECT 1 FROM a, b WHERE " + Condition);
    EXPECT_EQ(MixesSources(WhereCondition(*Parsed.Tree)), Expected) << Utf16ToUtf8(Condition);
  }
  TParsed Joined = ParseBoundQuery(u"SELECT 1 FROM a, b WHERE a.x = 1 AND b.y = 2");
  const TKVRExprToken* Where = WhereCondition(*Joined.Tree);
  EXPECT_FALSE(HasJoinedColumnRefs(Where->LeftToken()));
  EXPECT_TRUE(HasJoinedColumnRefs(Where->RightToken()));
  EXPECT_TRUE(HasJoinedColumnRefs(Where));
  const TKVRExprToken* A = Source(*Joined.Tree, 0);
  const TKVRExprToken* B = Source(*Joined.Tree, 1);
  EXPECT_TRUE(ReferencesSource(Where, A));
  EXPECT_TRUE(ReferencesSource(Where, B));
  EXPECT_FALSE(ReferencesSource(Where->LeftToken(), B));
  // A bare column or an arithmetic operation is no condition on a source.
  EXPECT_FALSE(ReferencesSource(Where->LeftToken()->LeftToken(), A));
  TParsed Calls = ParseBoundQuery(u"SELECT 1 FROM a, b WHERE f(a.x + 1) AND NOT b.y LIKE 'x'");
  const TKVRExprToken* Call = WhereCondition(*Calls.Tree);
  EXPECT_TRUE(ReferencesSource(Call->LeftToken(), Source(*Calls.Tree, 0)));
  EXPECT_TRUE(ReferencesSource(Call->RightToken(), Source(*Calls.Tree, 1)));
}

// The sources a condition reads, in the order its parts meet them, for shapes whose parts wait on
// each other: nested operands deeper than a short walk keeps, calls with many arguments.
TEST(TreeQueries, SourcePairsOfConditions) {
  std::u16string Nested = u"a.x = 1";
  for (int32_t I = 0; I < 40; ++I) Nested += u" + (" + std::u16string(1, u'0' + I % 10);
  Nested += u" + b.y" + std::u16string(40, u')');
  std::u16string ManyA = u"f(1";
  for (int32_t I = 0; I < 40; ++I) ManyA += u", a.x";
  struct TCase {
    std::u16string Condition;
    const char* First;  // "a", "b" or nullptr
    const char* Second;
    bool HasRefs, Mixes;
  };
  const TCase Cases[] = {
      {u"a.x = b.y", "a", "b", true, false},
      {u"b.y = a.x", "b", "a", true, false},
      {u"f(a.x, 1, a.y)", "a", nullptr, true, false},
      {u"f(1, b.y + 2)", "b", nullptr, true, false},
      {u"NOT a.x = 1", "a", nullptr, true, false},
      {u"1 = 2", nullptr, nullptr, false, false},
      {u"-a.x = b.y", "a", "b", true, false},
      {Nested, "a", "b", true, false},
      {ManyA + u")", "a", nullptr, true, false},
      {ManyA + u", b.y)", nullptr, nullptr, false, true},
      {u"f(1, a.x, a.y, b.y)", nullptr, nullptr, false, true},
  };
  for (const TCase& Case : Cases) {
    TParsed Parsed = ParseBoundQuery(u"SELECT 1 FROM a, b WHERE " + Case.Condition);
    const TKVRExprToken* Where = WhereCondition(*Parsed.Tree);
    const auto Expected = [&](const char* Name) -> const TKVRExprToken* {
      if (!Name) return nullptr;
      return Source(*Parsed.Tree, Name[0] == 'a' ? 0 : 1);
    };
    bool Mixes = true;
    const TKVRSourcePair Pair = ReadSources(Where, Parsed.Tree.get(), Mixes);
    const std::string Text = Utf16ToUtf8(Case.Condition.substr(0, 40));
    EXPECT_EQ(Mixes, Case.Mixes) << Text;
    EXPECT_EQ(Pair.First, Expected(Case.First)) << Text;
    EXPECT_EQ(Pair.Second, Expected(Case.Second)) << Text;
    EXPECT_EQ(Pair.HasRefs, Case.HasRefs) << Text;
  }
  // Columns of another query's source are no source of this one.
  TParsed Outer = ParseBoundQuery(u"SELECT 1 FROM a, b WHERE a.x = b.y");
  bool Mixes = true;
  const TKVRSourcePair Foreign = ReadSources(WhereCondition(*Outer.Tree), nullptr, Mixes);
  EXPECT_FALSE(Mixes);
  EXPECT_EQ(Foreign.First, nullptr);
  EXPECT_TRUE(Foreign.HasRefs);
}

TEST(TreeQueries, OwnerQueries) {
  TParsed Parsed = Parse(u"SELECT a FROM t UNION SELECT b FROM u WHERE b IN (SELECT c FROM v)", true);
  TKVRExprToken* Outer = Parsed.Tree.get();
  TKVRExprToken* Second = Outer->ArgumentTokens(10);
  TKVRExprToken* Inner = WhereCondition(*Second)->ArgumentTokens(1);
  const TKVRExprToken* ColumnB = Second->ArgumentTokens(2)->ArgumentTokens(0)->ArgumentTokens(0);
  const TKVRExprToken* ColumnC = Inner->ArgumentTokens(2)->ArgumentTokens(0)->ArgumentTokens(0);
  EXPECT_EQ(ColumnB->OwnerQuery(), Second);
  EXPECT_EQ(OwnerBaseQuery(ColumnB), Outer);
  EXPECT_EQ(OwnerBaseQuery(ColumnC), Inner);
  // A subquery the validater has not yet classified stands for itself; once marked, the statement's
  // query is the first query of the outer chain.
  EXPECT_EQ(OwnerStatementQuery(ColumnC), Inner);
  Inner->SetTokenOperator(toUNCORRELATED);
  EXPECT_EQ(OwnerStatementQuery(ColumnC), Outer);
  EXPECT_EQ(OwnerStatementQuery(ColumnB), Outer);
  EXPECT_EQ(OwnerStatementQuery(Outer), nullptr);
}

TEST(TreeQueries, DerivedTableBelongsToTheEnclosingStatement) {
  TParsed Parsed = Parse(u"SELECT x.a FROM (SELECT a FROM t) x", true);
  TKVRExprToken* Derived = Source(*Parsed.Tree, 0)->ArgumentTokens(0);
  const TKVRExprToken* Column = Derived->ArgumentTokens(2)->ArgumentTokens(0)->ArgumentTokens(0);
  EXPECT_EQ(Column->OwnerQuery(), Derived);
  EXPECT_EQ(OwnerStatementQuery(Column), Parsed.Tree.get());
}

TEST(TreeQueries, InputParameterReferences) {
  TKVRExprToken Input;
  Input.SetTokenType(ttPARAM);
  Input.SetTokenOperator(toINPUT);
  TKVRExprToken Output;
  Output.SetTokenType(ttPARAM);
  Output.SetTokenOperator(toOUTPUT);
  const auto BindMarkers = [](TKVRExprToken& Tree, TKVRExprToken* Declaration) {
    ForEachNode(&Tree, [&](TKVRExprToken& Node) {
      if (Node.TokenType() == ttDYNPARAMREF) Node.SetSourceToken(Declaration);
    });
  };
  const std::pair<std::u16string, bool> Cases[] = {
      {u"SELECT a FROM t WHERE a = ?", true},
      {u"SELECT (SELECT b FROM u WHERE b = ?) FROM t", true},
      {u"SELECT a FROM t JOIN u ON u.b = ?", true},
      {u"SELECT a FROM (SELECT b FROM u WHERE b = ?) x", true},
      {u"SELECT a FROM t GROUP BY a HAVING COUNT(*) > ?", true},
      {u"SELECT a FROM t RANGE 1 TO ?", true},
      {u"SELECT a FROM t UNION SELECT b FROM u WHERE b = ?", false},
      {u"SELECT a FROM t", false},
  };
  for (const auto& [Text, Expected] : Cases) {
    TParsed Parsed = Parse(Text, true);
    EXPECT_FALSE(HasInputParamRefs(Parsed.Tree.get())) << "unbound: " << Utf16ToUtf8(Text);
    BindMarkers(*Parsed.Tree, &Output);
    EXPECT_FALSE(HasInputParamRefs(Parsed.Tree.get())) << "output: " << Utf16ToUtf8(Text);
    BindMarkers(*Parsed.Tree, &Input);
    EXPECT_EQ(HasInputParamRefs(Parsed.Tree.get()), Expected) << Utf16ToUtf8(Text);
  }
}

TEST(FromClause, HintsAndConditions) {
  TParsed Plain = ParseBoundQuery(u"SELECT 1 FROM a");
  EXPECT_FALSE(HasJoins(*Plain.Tree));
  EXPECT_FALSE(HasWhereOrSourceConditions(*Plain.Tree));
  EXPECT_FALSE(HasNoJoinOptimize(*Plain.Tree));
  EXPECT_EQ(GetJoinIndexThreshold(*Plain.Tree), 0.0);
  TParsed Hinted = ParseBoundQuery(u"SELECT 1 FROM a, b WHERE TRUE NOJOINOPTIMIZE JOININDEXTHRESHHOLD 25");
  EXPECT_TRUE(HasJoins(*Hinted.Tree));
  EXPECT_TRUE(HasWhereOrSourceConditions(*Hinted.Tree));
  EXPECT_TRUE(HasNoJoinOptimize(*Hinted.Tree));
  EXPECT_FALSE(HasJoinOptimizeCosts(*Hinted.Tree));
  EXPECT_TRUE(HasJoinIndexThreshold(*Hinted.Tree));
  EXPECT_DOUBLE_EQ(GetJoinIndexThreshold(*Hinted.Tree), 0.25);
  // A condition placed on a source counts like WHERE.
  Source(*Plain.Tree, 0)->ArgumentTokens(1)->AddArgument(std::make_unique<TKVRExprToken>());
  EXPECT_TRUE(HasWhereOrSourceConditions(*Plain.Tree));
  TParsed NoFrom = ParseBoundQuery(u"SELECT 1");
  EXPECT_FALSE(HasWhereOrSourceConditions(*NoFrom.Tree));
  EXPECT_EQ(FindJoinSource(*NoFrom.Tree, toINNERJOIN, nullptr), nullptr);
  TParsed BadHint = ParseBoundQuery(u"SELECT 1 FROM a JOININDEXTHRESHHOLD 'many'");
  EXPECT_THROW(GetJoinIndexThreshold(*BadHint.Tree), EKVRConvertError);
}

TEST(FromClause, JoinTargets) {
  TParsed Parsed =
      ParseBoundQuery(u"SELECT 1 FROM a JOIN b ON a.x = b.x LEFT JOIN c ON b.y = c.y JOIN d ON c.z = d.z");
  const TKVRExprToken& Q = *Parsed.Tree;
  TKVRExprToken* A = Source(Q, 0);
  TKVRExprToken* B = Source(Q, 1);
  TKVRExprToken* C = Source(Q, 2);
  TKVRExprToken* D = Source(Q, 3);
  EXPECT_EQ(FindJoinSource(Q, toINNERJOIN, B), A);
  EXPECT_EQ(FindJoinSource(Q, toLEFTOUTERJOIN, C), B);
  EXPECT_EQ(FindJoinSource(Q, toINNERJOIN, C), nullptr);
  EXPECT_TRUE(IsInnerJoinTarget(Q, D));
  EXPECT_FALSE(IsInnerJoinTarget(Q, C));
  EXPECT_TRUE(IsJoinTargetVia(Q, toLEFTOUTERJOIN, D));
  EXPECT_TRUE(IsJoinTargetVia(Q, toLEFTOUTERJOIN, C));
  EXPECT_FALSE(IsJoinTargetVia(Q, toLEFTOUTERJOIN, B));
  const TKVRExprToken* JoinToC = B->ArgumentTokens(2)->ArgumentTokens(0);
  EXPECT_TRUE(ArgumentsReferenceSource(JoinToC, B));
  EXPECT_TRUE(ArgumentsReferenceSource(JoinToC, C));
  EXPECT_FALSE(ArgumentsReferenceSource(JoinToC, A));
  EXPECT_FALSE(IsTargetOfOtherJoin(Q, JoinToC, C));
  EXPECT_TRUE(IsTargetOfOtherJoin(Q, JoinToC, D));
  EXPECT_TRUE(JoinsAreOrdered(Q));
}

TEST(FromClause, JoinTargetViaLooksAtEveryJoinOfTheKind) {
  struct TCase {
    std::u16string Text;
    TKVRTokenOperator Operator;
    int32_t SourceIndex;
    bool Expected;
  };
  const TCase Cases[] = {
      // No join of the kind anywhere: no source reaches one.
      {u"SELECT 1 FROM a JOIN b ON a.x = b.x JOIN c ON b.y = c.y", toLEFTOUTERJOIN, 2, false},
      {u"SELECT 1 FROM a JOIN b ON a.x = b.x JOIN c ON b.y = c.y", toLEFTOUTERJOIN, 0, false},
      {u"SELECT 1 FROM a, b, c", toLEFTOUTERJOIN, 2, false},
      // The inner joins themselves are of the kind asked for.
      {u"SELECT 1 FROM a JOIN b ON a.x = b.x JOIN c ON b.y = c.y", toINNERJOIN, 2, true},
      {u"SELECT 1 FROM a JOIN b ON a.x = b.x JOIN c ON b.y = c.y", toINNERJOIN, 0, false},
      // The only outer join hangs off the last source but one: found there, and through the inner
      // join after it; not from sources before it.
      {u"SELECT 1 FROM a, b, c LEFT JOIN d ON c.z = d.z JOIN e ON d.w = e.w", toLEFTOUTERJOIN, 4, true},
      {u"SELECT 1 FROM a, b, c LEFT JOIN d ON c.z = d.z JOIN e ON d.w = e.w", toLEFTOUTERJOIN, 3, true},
      {u"SELECT 1 FROM a, b, c LEFT JOIN d ON c.z = d.z JOIN e ON d.w = e.w", toLEFTOUTERJOIN, 2, false},
      {u"SELECT 1 FROM a, b, c LEFT JOIN d ON c.z = d.z JOIN e ON d.w = e.w", toLEFTOUTERJOIN, 0, false},
  };
  for (const TCase& Case : Cases) {
    TParsed Parsed = ParseBoundQuery(Case.Text);
    const TKVRExprToken& Q = *Parsed.Tree;
    EXPECT_EQ(IsJoinTargetVia(Q, Case.Operator, Source(Q, Case.SourceIndex)), Case.Expected)
        << Utf16ToUtf8(Case.Text) << " source " << Case.SourceIndex;
  }
}

TEST(FromClause, JoinsAreOrderedWhenNoJoinLooksAhead) {
  EXPECT_FALSE(JoinsAreOrdered(*ParseBoundQuery(u"SELECT 1 FROM a JOIN b ON b.x = c.x, c").Tree));
  EXPECT_TRUE(JoinsAreOrdered(*ParseBoundQuery(u"SELECT 1 FROM a JOIN b ON b.x = a.x, c").Tree));
  EXPECT_TRUE(JoinsAreOrdered(*ParseBoundQuery(u"SELECT 1 FROM c, a JOIN b ON b.x = c.x").Tree));
  TParsed Cross = ParseBoundQuery(u"SELECT 1 FROM a, b");
  EXPECT_TRUE(JoinsAreOrdered(*Cross.Tree));
}

TEST(FromClause, NumberAndMoveSources) {
  TParsed Parsed = ParseBoundQuery(u"SELECT 1 FROM a, b, c, d");
  TKVRExprToken& Q = *Parsed.Tree;
  TKVRExprToken* A = Source(Q, 0);
  TKVRExprToken* C = Source(Q, 2);
  TKVRExprToken* D = Source(Q, 3);
  MoveSource(Q, A, D, true);
  EXPECT_EQ(DumpTokenTree(From(Q)),
            "(CLAUSE (TABLEREF d @0 _ (CLAUSE) (CLAUSE)) (TABLEREF a @1 _ (CLAUSE) (CLAUSE (JOIN:CROSSJOIN "
            "@0 ->b))) "
            "(TABLEREF b @2 _ (CLAUSE) (CLAUSE (JOIN:CROSSJOIN @0 ->c))) "
            "(TABLEREF c @3 _ (CLAUSE) (CLAUSE (JOIN:CROSSJOIN @0 ->d))))");
  MoveSource(Q, A, C, false);
  EXPECT_EQ(Source(Q, 1), C);
  EXPECT_EQ(Source(Q, 3), A);
  EXPECT_EQ(A->Position(), 3);
  TKVRExprToken* Join = A->ArgumentTokens(2)->ArgumentTokens(0);
  Join->SetPosition(9);
  NumberSources(Q, false);
  EXPECT_EQ(Join->Position(), 9);
  NumberSources(Q, true);
  EXPECT_EQ(Join->Position(), 0);
}

TEST(FromClause, JoinInsertPosition) {
  TParsed Parsed = ParseBoundQuery(
      u"SELECT 1 FROM a JOIN x ON a.k = x.k LEFT JOIN y ON a.k = y.k, z JOIN n1 ON n1.k = 1 JOIN n2 ON n2.k "
      u"= y.k");
  const TKVRExprToken& Q = *Parsed.Tree;
  const TKVRExprToken& A = *Source(Q, 0);
  const TKVRExprToken& Z = *Source(Q, 3);
  // a's list becomes [inner join to x, left join to y, cross join to z].
  A.ArgumentTokens(2)->InsertArgument(1, Source(Q, 1)->ArgumentTokens(2)->DeleteArgument(0));
  // z's joins: an inner join needing nothing of a's list goes before its first outer join ...
  EXPECT_EQ(JoinInsertPosition(A, *Source(Q, 3)->ArgumentTokens(2)->ArgumentTokens(0)), 1);
  // ... one that needs y goes after the join to y.
  EXPECT_EQ(JoinInsertPosition(A, *Source(Q, 4)->ArgumentTokens(2)->ArgumentTokens(0)), 2);
  // A join that is not inner and needs nothing goes to the front.
  const TKVRExprToken& LeftJoin = *A.ArgumentTokens(2)->ArgumentTokens(1);
  ASSERT_EQ(LeftJoin.TokenOperator(), toLEFTOUTERJOIN);
  EXPECT_EQ(JoinInsertPosition(Z, LeftJoin), 0);
}

TEST(FromClause, ReverseJoinTurnsARightOuterJoinIntoALeftOne) {
  TParsed Parsed = ParseBoundQuery(u"SELECT 1 FROM a RIGHT OUTER JOIN b ON a.x = b.x");
  TKVRExprToken& Q = *Parsed.Tree;
  TKVRExprToken* B = Source(Q, 1);
  EXPECT_TRUE(ReverseJoin(Q, toRIGHTOUTERJOIN, B, false));
  EXPECT_EQ(
      DumpTokenTree(From(Q)),
      "(CLAUSE (TABLEREF b @0 _ (CLAUSE) (CLAUSE (JOIN:LEFTOUTERJOIN @0 ->a "
      "(BINARY:EQ :bool (COLUMNREF b.x _ _) (COLUMNREF a.x _ _))))) (TABLEREF a @1 _ (CLAUSE) (CLAUSE)))");
  EXPECT_EQ(Source(Q, 0), B);
  EXPECT_FALSE(ReverseJoin(Q, toRIGHTOUTERJOIN, B, false));
}

TEST(FromClause, ReverseJoinLeavesTheOtherJoinsWithTheirOwner) {
  TParsed Parsed = ParseBoundQuery(u"SELECT 1 FROM a RIGHT JOIN b ON a.x = b.x, c");
  TKVRExprToken& Q = *Parsed.Tree;
  EXPECT_TRUE(ReverseJoin(Q, toRIGHTOUTERJOIN, Source(Q, 1), false));
  EXPECT_EQ(
      DumpTokenTree(From(Q)),
      "(CLAUSE (TABLEREF b @0 _ (CLAUSE) (CLAUSE (JOIN:LEFTOUTERJOIN @0 ->a "
      "(BINARY:EQ :bool (COLUMNREF b.x _ _) (COLUMNREF a.x _ _))))) "
      "(TABLEREF a @1 _ (CLAUSE) (CLAUSE (JOIN:CROSSJOIN @1 ->c))) (TABLEREF c @2 _ (CLAUSE) (CLAUSE)))");
}

TEST(FromClause, ReverseJoinReRootsTheOwnerFirst) {
  // c is targeted from b, and b from a: making c the owner first makes b the owner of a.
  TParsed Parsed = ParseBoundQuery(u"SELECT 1 FROM a JOIN b ON a.x = b.x JOIN c ON b.y = c.y");
  TKVRExprToken& Q = *Parsed.Tree;
  EXPECT_TRUE(ReverseJoin(Q, toINNERJOIN, Source(Q, 2), false));
  EXPECT_EQ(
      DumpTokenTree(From(Q)),
      "(CLAUSE (TABLEREF c @0 _ (CLAUSE) (CLAUSE (JOIN:INNERJOIN @0 ->b (BINARY:EQ :bool (COLUMNREF c.y _ _) "
      "(COLUMNREF b.y _ _))))) (TABLEREF b @1 _ (CLAUSE) (CLAUSE (JOIN:INNERJOIN @0 ->a (BINARY:EQ :bool "
      "(COLUMNREF b.x _ _) (COLUMNREF a.x _ _))))) (TABLEREF a @2 _ (CLAUSE) (CLAUSE)))");
  EXPECT_TRUE(JoinsAreOrdered(Q));
}

TEST(LongConditions, ChainsOfManyTermsDoNotExhaustTheStack) {
  constexpr int32_t Terms = 100000;
  std::u16string Text = u"SELECT 1 FROM a, b WHERE NOT (a.x = 0";
  for (int32_t I = 1; I < Terms; ++I) Text += u" OR a.x = " + std::u16string(1, u'0' + I % 10);
  Text += u" OR b.y + a.x > 1)";
  TParsed Parsed = Parse(std::move(Text), true);
  TKVRExprToken& Where = *Parsed.Tree->ArgumentTokens(7);
  TKVRExprToken* A = Source(*Parsed.Tree, 0);
  TKVRExprToken* B = Source(*Parsed.Tree, 1);
  // Bound directly: finding each column's query would walk up the whole chain for every column.
  ForEachNode(&Where, [&](TKVRExprToken& Node) {
    if (Node.TokenType() == ttCOLUMNREF) Node.SetSourceToken(Node.SourceName() == u"a" ? A : B);
  });
  Where.SetArgument(0, RemoveNot(Where.ReleaseArgument(0), false));
  const TKVRExprToken* Condition = Where.ArgumentTokens(0);
  // NOT over the OR chain became an AND chain of the negated comparisons.
  EXPECT_EQ(Condition->TokenOperator(), toAND);
  EXPECT_EQ(Condition->UpperToken(), &Where);
  EXPECT_EQ(Condition->RightToken()->TokenOperator(), toLE);
  const TKVRExprToken* Deepest = Condition;
  int32_t Depth = 0;
  while (Deepest->LeftToken() && Deepest->TokenOperator() == toAND) {
    EXPECT_EQ(Deepest->RightToken()->UpperToken(), Deepest);
    Deepest = Deepest->LeftToken();
    ++Depth;
  }
  EXPECT_EQ(Depth, Terms);
  EXPECT_EQ(Deepest->TokenOperator(), toNE);
  EXPECT_TRUE(HasColumnRefs(Condition));
  EXPECT_FALSE(HasAggregates(Condition));
  EXPECT_FALSE(HasInputParamRefs(Parsed.Tree.get()));
  EXPECT_TRUE(ReferencesSource(Condition, A));
  EXPECT_TRUE(ReferencesSource(Condition, B));
  // b.y + a.x mixes two sources; without that last term nothing does.
  EXPECT_TRUE(MixesSources(Condition));
  EXPECT_FALSE(MixesSources(Condition->LeftToken()));
  FlipComparisons(*Where.ArgumentTokens(0));
  EXPECT_EQ(Where.ArgumentTokens(0)->RightToken()->TokenOperator(), toGE);
}

TEST(OptimizeTypes, Combinations) {
  EXPECT_EQ(AndOptimizeType(2, 2), 2);
  EXPECT_EQ(AndOptimizeType(0, 0), 0);
  EXPECT_EQ(AndOptimizeType(2, 0), 1);
  EXPECT_EQ(OrOptimizeType(2, false, 2, false), 2);
  EXPECT_EQ(OrOptimizeType(2, false, 0, false), 0);
  EXPECT_EQ(OrOptimizeType(2, true, 0, false), 1);
  EXPECT_EQ(OrOptimizeType(1, false, 2, true), 1);
  EXPECT_EQ(OrOptimizeType(0, true, 1, true), 0);
}

}  // namespace
}  // namespace kvr
