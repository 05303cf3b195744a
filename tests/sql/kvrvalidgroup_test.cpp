/*
 * Checks the names the validator gives select columns and the rules by which it refuses a select
 * list. ColumnNames compiles a query and walks the select clause of the validated tree, joining
 * the names into one string, so a table row can expect either names or an error message.
 */
#include <gtest/gtest.h>

#include "tests/sql/validate_fixture.h"

namespace kvr {
namespace {

using test::TCatalogExpr;

// Validates a query with aggregates allowed; the select columns' names joined by "|", hidden ones in
// brackets, or the error.
std::string ColumnNames(const std::u16string& Text) {
  TCatalogExpr Query(Text, true);
  Query.Options.Include(poAllowAggregates);
  const std::string Result = test::ValidateDump(Query);
  // A refused query returns here, before its tree is read.
  if (Result.rfind("error", 0) == 0 || Result.rfind("unexpected", 0) == 0) return Result;
  // Argument 2 of a query token is its select clause. It also holds columns the validator added:
  // AVG(c_int + 1) brings in a hidden SUM and a hidden COUNT.
  const TKVRExprToken* Select = Query.Tokens()->ArgumentTokens(2);
  std::string Names;
  for (int32_t I = 0; I < Select->NumArguments(); ++I) {
    const TKVRExprToken* Column = Select->ArgumentTokens(I);
    const std::string Name = Utf16ToUtf8(Column->CorrelationName());
    Names += (I > 0 ? "|" : "") + (Column->Hidden() ? "[" + Name + "]" : Name);
  }
  return Names;
}

// A repeated name gets the lowest free counter. With aliases x1, x, x the last would become x1,
// which is taken, so it becomes x2. Comparison ignores case but keeps the spelling, as in x|X1,
// and __RowID is reserved even for a first column.
TEST(ValidateSelectColumns, NamesAreMadeUnique) {
  const std::pair<std::u16string, std::string> Cases[] = {
      {u"SELECT COUNT(*), COUNT(*) FROM t", "COUNT of ALL|COUNT of ALL1"},
      {u"SELECT SUM(c_int), AVG(c_int + 1), SUM(c_int) FROM t",
       "SUM of c_int|AVG of Expression|SUM of c_int1|[SUM of Expression]|[COUNT of Expression]"},
      {u"SELECT c_int AS __RowID FROM t", "__RowID1"},
      {u"SELECT c_int, c_int, c_int FROM t", "c_int|c_int1|c_int2"},
      {u"SELECT c_int AS x1, c_bigint AS x, c_smallint AS x FROM t", "x1|x|x2"},
      {u"SELECT c_int + 1, 2 FROM t", "Expression|Expression1"},
      // A later column of a repeated name goes on past the counter the last one took, and takes a
      // smaller one an alias left free.
      {u"SELECT c_int, c_int AS c_int2, c_int, c_int, c_int FROM t", "c_int|c_int2|c_int1|c_int3|c_int4"},
      {u"SELECT c_int AS x, c_int AS X, c_int AS x, c_int AS X FROM t", "x|X1|x2|X3"},
      {u"SELECT c_int, c_int, c_int AS c_int1, c_int FROM t", "c_int|c_int1|c_int11|c_int2"},
      {u"SELECT c_int AS __RowID, c_int AS __RowID FROM t", "__RowID1|__RowID2"},
  };
  for (const auto& [Text, Expected] : Cases) EXPECT_EQ(ColumnNames(Text), Expected) << Utf16ToUtf8(Text);
}

// One aggregate in the list makes a plain column need GROUP BY, even inside an operation: the
// second row reports c_smallint, not the whole sum.
TEST(ValidateSelectColumns, PlainAndAggregatedColumnsNeedGrouping) {
  const std::pair<std::u16string, std::string> Cases[] = {
      {u"SELECT c_int, COUNT(*) FROM t",
       "error 1:8 Invalid expression \"c_int\" found, GROUP BY clause required for any column references"},
      {u"SELECT COUNT(*), c_smallint + c_int FROM t",
       "error 1:18 Invalid expression \"c_smallint\" found, GROUP BY clause required for any column "
       "references"},
      {u"SELECT c_int, COUNT(*) FROM t GROUP BY c_int", "c_int|COUNT of ALL"},
      {u"SELECT NULL FROM t",
       "error 1:8 Invalid expression NULL found, a constant NULL value is not allowed as a SELECT "
       "expression"},
      {u"SELECT DISTINCT c_clob FROM t",
       "error 1:17 Invalid expression \"c_clob\" found, BLOB expressions not allowed"},
  };
  for (const auto& [Text, Expected] : Cases) EXPECT_EQ(ColumnNames(Text), Expected) << Utf16ToUtf8(Text);
}

}  // namespace
}  // namespace kvr
