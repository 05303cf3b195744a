#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "tests/sql/validate_fixture.h"

namespace kvr {
namespace {

using test::TCatalogExpr;

std::string SourceName(const TKVRExprToken* Source) {
  return Utf16ToUtf8(Source->CorrelationName().empty() ? Source->Name() : Source->CorrelationName());
}

std::string JoinWord(TKVRTokenOperator Operator) {
  switch (Operator) {
    case toINNERJOIN: return "JOIN";
    case toLEFTOUTERJOIN: return "LEFT";
    case toRIGHTOUTERJOIN: return "RIGHT";
    case toCROSSJOIN: return "CROSS";
    default: return "?";
  }
}

// The FROM clause after validation, sources in order: "x {conditions} JOIN y ON cond; y; ..." and the
// WHERE conditions after " | WHERE "; conditions as SQL text without quotes. Or the error.
std::string FromShape(const std::u16string& Text) {
  TCatalogExpr Query(Text, true);
  const std::string Result = test::ValidateDump(Query);
  if (Result.rfind("error", 0) == 0 || Result.rfind("unexpected", 0) == 0) return Result;
  const auto Sql = [&Query](const TKVRExprToken* Token) {
    std::string Built = Utf16ToUtf8(Query.Build(Token, false, false, false));
    std::erase(Built, '"');
    return Built;
  };
  const auto List = [&Sql](const TKVRExprToken* Clause) {
    std::string Text8;
    for (int32_t I = 0; Clause != nullptr && I < Clause->NumArguments(); ++I)
      Text8 += (I > 0 ? ", " : "") + Sql(Clause->ArgumentTokens(I));
    return Text8;
  };
  const TKVRExprToken* From = Query.Tokens()->ArgumentTokens(6);
  std::string Shape;
  for (int32_t S = 0; S < From->NumArguments(); ++S) {
    const TKVRExprToken* Source = From->ArgumentTokens(S);
    if (S > 0) Shape += "; ";
    Shape += SourceName(Source);
    if (Source->Position() != S) Shape += "@" + std::to_string(Source->Position());
    if (Source->ArgumentTokens(1)->NumArguments() > 0) Shape += " {" + List(Source->ArgumentTokens(1)) + "}";
    const TKVRExprToken* Joins = Source->ArgumentTokens(2);
    for (int32_t J = 0; J < Joins->NumArguments(); ++J) {
      const TKVRExprToken* Join = Joins->ArgumentTokens(J);
      Shape += " " + JoinWord(Join->TokenOperator()) + " " + SourceName(Join->TargetToken());
      if (Join->NumArguments() > 0 && Join->ArgumentTokens(0) != nullptr) Shape += " ON " + List(Join);
    }
  }
  const TKVRExprToken* Where = Query.Tokens()->ArgumentTokens(7);
  if (Where != nullptr && Where->NumArguments() > 0) Shape += " | WHERE " + List(Where);
  return Shape;
}

using TCase = std::pair<std::u16string, std::string>;

TEST(ValidateJoins, JoinOrder) {
  const TCase Cases[] = {
      {u"SELECT x.a FROM u x RIGHT OUTER JOIN u y ON x.a = y.a", "y LEFT x ON y.a = x.a; x"},
      // A join hangs off the latest earlier source its condition uses; an inner join goes before the
      // outer ones there.
      {u"SELECT x.a FROM u x JOIN u y ON x.a = y.a JOIN u z ON x.b = z.b",
       "x JOIN z ON x.b = z.b JOIN y ON x.a = y.a; y; z"},
      {u"SELECT x.a FROM u x LEFT JOIN u y ON x.a = y.a JOIN u z ON x.b = z.b",
       "x JOIN z ON x.b = z.b LEFT y ON x.a = y.a; y; z"},
      {u"SELECT x.a FROM u x JOIN u y ON x.a = y.a JOIN u z ON y.b = z.b",
       "x JOIN y ON x.a = y.a; y JOIN z ON y.b = z.b; z"},
      {u"SELECT x.a FROM u x, u y", "x CROSS y; y"},
      {u"SELECT x.a FROM u x JOIN u y ON y.a = z.a, u z",
       "error 1:33 Invalid expression \"y\".\"a\" = \"z\".\"a\" found, this expression refers to a table or column "
       "that is not in scope yet"},
      // Reversed, the right outer join makes y the target of two outer joins.
      {u"SELECT x.a FROM u x LEFT JOIN u y ON x.a = y.a RIGHT JOIN u z ON y.b = z.b",
       "error 1:31 Invalid expression \"u\" AS \"y\" found, this table is the target of multiple join conditions"},
      {u"SELECT x.a FROM u x JOIN u y ON x.a = y.a, u z JOIN u w ON z.b = w.b AND x.b = w.b",
       "x JOIN y ON x.a = y.a CROSS z; y; z JOIN w ON z.b = w.b AND x.b = w.b; w"},
      // Reversed, the right join shares its target z with the cross join, which z then takes over.
      {u"SELECT x.a FROM u x, u z RIGHT JOIN u w ON z.b = w.b", "w LEFT z ON w.b = z.b; z CROSS x; x"},
  };
  for (const auto& [Text, Expected] : Cases) EXPECT_EQ(FromShape(Text), Expected) << Utf16ToUtf8(Text);
}

TEST(ValidateJoins, ConditionPlacement) {
  const TCase Cases[] = {
      {u"SELECT x.a FROM u x JOIN u y ON y.a = 1", "x CROSS y; y {y.a = 1}"},
      {u"SELECT x.a FROM u x JOIN u y ON x.a = y.a AND y.b = 'k' AND x.b = 'j'",
       "x {x.b = 'j'} JOIN y ON x.a = y.a; y {y.b = 'k'}"},
      {u"SELECT x.a FROM u x LEFT OUTER JOIN u y ON x.a = y.a AND y.b = 'k'",
       "x LEFT y ON x.a = y.a AND y.b = 'k'; y"},
      // A comparison joining a cross-joined source to an earlier one becomes the join's condition.
      {u"SELECT x.a FROM u x, u y WHERE x.a = 1 AND x.b = y.b", "x {x.a = 1} JOIN y ON x.b = y.b; y"},
      {u"SELECT x.a FROM u x, u y WHERE x.a = 1 OR y.a = 2", "x CROSS y; y | WHERE x.a = 1 OR y.a = 2"},
      {u"SELECT x.a FROM u x, u y WHERE 5 = x.a", "x {x.a = 5} CROSS y; y"},
      {u"SELECT x.a FROM u x, u y WHERE 5 < y.a", "x CROSS y; y {y.a > 5}"},
      // A WHERE condition on the target of an outer join filters after the padding: it stays.
      {u"SELECT x.a FROM u x LEFT JOIN u y ON x.a = y.a WHERE y.b = 'k'", "x LEFT y ON x.a = y.a; y | WHERE y.b = 'k'"},
      // An inner join's condition on a source under an outer join goes to WHERE.
      {u"SELECT x.a FROM u x LEFT JOIN u y ON x.a = y.a JOIN u z ON y.b = z.b AND y.a = 3",
       "x LEFT y ON x.a = y.a; y JOIN z ON y.b = z.b; z | WHERE y.a = 3"},
      // Conditions naming no column go to the first source; several fold into one AND tree.
      {u"SELECT x.a FROM u x, u y WHERE 1 = 1", "x {1 = 1} CROSS y; y"},
      {u"SELECT x.a FROM u x, u y WHERE 1 = 1 AND y.a = 2 AND y.b = 'k'",
       "x CROSS y; y {1 = 1 AND y.a = 2 AND y.b = 'k'}"},
      {u"SELECT x.a FROM u x, u y WHERE y.a = 2 AND x.a = y.a AND y.b = 'k'",
       "x JOIN y ON x.a = y.a; y {y.a = 2 AND y.b = 'k'}"},
      {u"SELECT x.a FROM u x, u y WHERE x.a + y.a = 3 AND x.b IS NULL", "x {x.b IS NULL} CROSS y; y | WHERE x.a + y.a = 3"},
      {u"SELECT x.a FROM u x, u y WHERE x.b LIKE 'k%' AND y.a BETWEEN 1 AND 2",
       "x {x.b LIKE 'k%'} CROSS y; y {y.a BETWEEN 1 AND 2}"},
      // Parts that are themselves ANDs or ORs, on either side, are judged by their own parts.
      {u"SELECT x.a FROM u x, u y WHERE x.a = 1 AND (y.a = 2 AND y.b = 'k')",
       "x {x.a = 1} CROSS y; y {(y.a = 2 AND y.b = 'k')}"},
      {u"SELECT x.a FROM u x, u y WHERE (x.a = 1 OR x.b = 'j') AND (y.a = 2 OR y.b = 'k')",
       "x {(x.a = 1 OR x.b = 'j')} CROSS y; y {(y.a = 2 OR y.b = 'k')}"},
      {u"SELECT x.a FROM u x, u y WHERE x.a = 1 AND (y.a = 2 OR x.b = y.b)",
       "x {x.a = 1} CROSS y; y | WHERE (y.a = 2 OR x.b = y.b)"},
      {u"SELECT x.a FROM u x, u y WHERE (y.a = 2 OR x.b = y.b) AND (x.a = 1 AND y.b = 'k')",
       "x {x.a = 1} CROSS y; y {y.b = 'k'} | WHERE (y.a = 2 OR x.b = y.b)"},
      {u"SELECT x.a FROM u x JOIN u y ON x.a = y.a AND (y.b = 'k' AND x.b = 'j')",
       "x {x.b = 'j'} JOIN y ON x.a = y.a; y {y.b = 'k'}"},
      {u"SELECT x.a FROM u x JOIN u y ON (y.b = 'k' OR y.a = 3) AND (x.a = y.a AND x.b = 'j')",
       "x {x.b = 'j'} JOIN y ON x.a = y.a; y {(y.b = 'k' OR y.a = 3)}"},
  };
  for (const auto& [Text, Expected] : Cases) EXPECT_EQ(FromShape(Text), Expected) << Utf16ToUtf8(Text);
}

TEST(ValidateJoins, WhereComparisonsJoinCommaListedSources) {
  const TCase Cases[] = {
      // Each comparison goes to the cross join of its latest source; two for one join are ANDed.
      {u"SELECT x.a FROM u x, u y, u z WHERE y.b = z.b AND x.a = y.a AND x.a = z.a",
       "x JOIN y ON x.a = y.a; y JOIN z ON y.b = z.b AND x.a = z.a; z"},
      // An OR, or an operation over two sources, is no join condition: it stays.
      {u"SELECT x.a FROM u x, u y WHERE x.a = y.a OR x.b = y.b", "x CROSS y; y | WHERE x.a = y.a OR x.b = y.b"},
      {u"SELECT x.a FROM u x, u y WHERE x.a + y.a = 3", "x CROSS y; y | WHERE x.a + y.a = 3"},
      // The later source is the target of an outer join: WHERE filters after the padding.
      {u"SELECT x.a FROM u x, u y LEFT JOIN u z ON y.a = z.a WHERE x.b = z.b",
       "x CROSS y; y LEFT z ON y.a = z.a; z | WHERE x.b = z.b"},
      // A source reached only through an outer join keeps its comparison with a later one in WHERE.
      {u"SELECT x.a FROM u x LEFT JOIN u y ON x.a = y.a, u z WHERE y.b = z.b",
       "x LEFT y ON x.a = y.a CROSS z; y; z | WHERE y.b = z.b"},
      // An existing inner join keeps its own condition; WHERE's comparison of its sources stays.
      {u"SELECT x.a FROM u x JOIN u y ON x.a = y.a WHERE x.b = y.b", "x JOIN y ON x.a = y.a; y | WHERE x.b = y.b"},
      // One side reading more sources than are told apart without the heap.
      {u"SELECT a.a FROM u a, u b, u c, u d, u e, u f, u g, u h, u i, u j "
       u"WHERE j.a = a.a + b.a + c.a + d.a + e.a + f.a + g.a + h.a + i.a",
       "a CROSS b; b CROSS c; c CROSS d; d CROSS e; e CROSS f; f CROSS g; g CROSS h; h CROSS i; "
       "i JOIN j ON j.a = a.a + b.a + c.a + d.a + e.a + f.a + g.a + h.a + i.a; j"},
  };
  for (const auto& [Text, Expected] : Cases) EXPECT_EQ(FromShape(Text), Expected) << Utf16ToUtf8(Text);
}

TEST(ValidateJoins, CorrelatedSubqueriesStayInWhere) {
  EXPECT_EQ(FromShape(u"SELECT a FROM u WHERE EXISTS (SELECT c_int FROM t WHERE t.c_int = u.a)"),
            "u | WHERE EXISTS (SELECT ALL c_int AS c_int FROM t WHERE t.c_int = u.a) = TRUE");
  // Inside the subquery the outer column is a constant: the condition belongs to t.
  TCatalogExpr Query(u"SELECT a FROM u WHERE EXISTS (SELECT c_int FROM t WHERE t.c_int = u.a)", true);
  ASSERT_EQ(test::ValidateDump(Query), "Integer");
  const TKVRExprToken* Exists = Query.Tokens()->ArgumentTokens(7)->ArgumentTokens(0)->LeftToken();
  const TKVRExprToken* Inner = Exists->ArgumentTokens(0);
  EXPECT_EQ(Inner->ArgumentTokens(6)->ArgumentTokens(0)->ArgumentTokens(1)->NumArguments(), 1);
}

}  // namespace
}  // namespace kvr
