// SELECT statements compiled from SQL text and run by the query executor over tables made by SQL
// statements: each case gives the statement and the rows expected (order-free unless it orders them).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvrquery_fixtures.h"

namespace kvr::test {
namespace {

// Three small tables with NULLs in join keys, group columns and summed values.
class QueryCaseTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    Run(u"CREATE TABLE \"A\" (\"K\" INTEGER, \"G\" INTEGER, \"V\" INTEGER, \"N\" VARCHAR(10))");
    Run(u"CREATE TABLE \"B\" (\"K\" INTEGER, \"W\" INTEGER)");
    Run(u"CREATE TABLE \"C\" (\"W\" INTEGER, \"X\" INTEGER)");
    Insert(u"A", {u"K", u"G", u"V", u"N"},
           {{u"1", u"1", u"10", u"a"},
            {u"2", u"1", u"20", u"b"},
            {u"3", u"2", nullptr, u"c"},
            {nullptr, nullptr, u"5", u"d"},
            {u"4", nullptr, u"7", u"e"}});
    Insert(u"B", {u"K", u"W"}, {{u"1", u"100"}, {u"1", u"101"}, {u"3", u"300"}, {nullptr, u"400"}, {u"9", u"900"}});
    Insert(u"C", {u"W", u"X"}, {{u"100", u"1"}, {u"300", u"3"}, {u"900", u"9"}});
  }
};

struct TQueryCase {
  const char16_t* SQL;
  std::vector<std::string> Rows;
  bool Ordered = false;
};


TEST_F(QueryCaseTest, SingleTableSelectsWithWhere) {
  const std::vector<TQueryCase> Cases = {
      {u"SELECT \"K\", \"N\" FROM \"A\"", {"1|a", "2|b", "3|c", "4|e", "NULL|d"}},
      {u"SELECT \"N\" FROM \"A\" WHERE \"V\" > 6", {"a", "b", "e"}},
      {u"SELECT \"N\", \"V\" * 2 FROM \"A\" WHERE \"K\" IS NULL OR \"K\" = 3", {"c|NULL", "d|10"}},
      {u"SELECT \"N\" FROM \"A\" WHERE \"G\" = 1 AND \"V\" >= 20", {"b"}},
      {u"SELECT \"N\" FROM \"A\" WHERE FALSE", {}},
      {u"SELECT 1 + 2, 'x'", {"3|x"}},
  };
  for (const TQueryCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.SQL));
    EXPECT_EQ(Select(C.SQL, C.Ordered), C.Rows);
  }
}

}  // namespace
}  // namespace kvr::test
