// SELECT statements compiled from SQL text and run by the query executor over tables made by SQL
// statements: each case gives the statement and the rows expected (order-free unless it orders them).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/base/kvrstring.h"
#include "engine/local/interp/kvrlocalstmtmgr.h"
#include "engine/sql/kvrvalidater.h"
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

 public:
  std::vector<std::string> SelectRows(std::u16string_view SQL, bool Ordered) { return Select(SQL, Ordered); }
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

void RunCases(QueryCaseTest& Test, const std::vector<TQueryCase>& Cases);

TEST_F(QueryCaseTest, Joins) {
  RunCases(*this, {
      {u"SELECT A.\"N\", B.\"W\" FROM \"A\" INNER JOIN \"B\" ON A.\"K\" = B.\"K\"", {"a|100", "a|101", "c|300"}},
      {u"SELECT A.\"N\", B.\"W\" FROM \"A\" LEFT OUTER JOIN \"B\" ON A.\"K\" = B.\"K\"",
       {"a|100", "a|101", "b|NULL", "c|300", "d|NULL", "e|NULL"}},
      {u"SELECT A.\"N\" FROM \"A\" LEFT OUTER JOIN \"B\" ON A.\"K\" = B.\"K\" WHERE B.\"K\" IS NULL", {"b", "d", "e"}},
      {u"SELECT A.\"N\", B.\"W\" FROM \"A\" RIGHT OUTER JOIN \"B\" ON A.\"K\" = B.\"K\"",
       {"NULL|400", "NULL|900", "a|100", "a|101", "c|300"}},
      {u"SELECT A.\"N\", B.\"W\", C.\"X\" FROM \"A\" INNER JOIN \"B\" ON A.\"K\" = B.\"K\" "
       u"INNER JOIN \"C\" ON B.\"W\" = C.\"W\"",
       {"a|100|1", "c|300|3"}},
      {u"SELECT A.\"N\", B.\"W\" FROM \"A\" INNER JOIN \"B\" ON A.\"K\" = B.\"K\" WHERE B.\"W\" > 100",
       {"a|101", "c|300"}},
      {u"SELECT A.\"N\", B.\"W\" FROM \"A\" INNER JOIN \"B\" ON A.\"K\" = B.\"K\" NOJOINOPTIMIZE",
       {"a|100", "a|101", "c|300"}},
      // Comma lists joined in WHERE give the rows of the cross product that WHERE keeps.
      {u"SELECT A.\"N\", B.\"W\" FROM \"A\", \"B\" WHERE A.\"K\" = B.\"K\"", {"a|100", "a|101", "c|300"}},
      {u"SELECT A.\"N\", B.\"W\", C.\"X\" FROM \"A\", \"B\", \"C\" WHERE A.\"K\" = B.\"K\" AND B.\"W\" = C.\"W\"",
       {"a|100|1", "c|300|3"}},
      {u"SELECT A.\"N\", B.\"W\", C.\"X\" FROM \"A\", \"B\", \"C\" WHERE B.\"W\" = C.\"W\" AND A.\"K\" = B.\"K\" "
       u"JOINOPTIMIZECOSTS",
       {"a|100|1", "c|300|3"}},
      {u"SELECT A.\"N\", C.\"X\" FROM \"A\", \"B\", \"C\" WHERE A.\"K\" = B.\"K\" AND A.\"K\" = C.\"X\"",
       {"a|1", "a|1", "c|3"}},
      {u"SELECT A.\"N\", B.\"W\" FROM \"A\", \"B\" WHERE A.\"K\" = B.\"K\" AND B.\"W\" > A.\"V\" * 10", {"a|101"}},
      {u"SELECT A.\"N\", B.\"W\" FROM \"A\", \"B\" WHERE A.\"K\" = B.\"K\" OR B.\"W\" = 900",
       {"a|100", "a|101", "a|900", "b|900", "c|300", "c|900", "d|900", "e|900"}},
      {u"SELECT A.\"N\", B.\"W\" FROM \"A\" LEFT OUTER JOIN \"C\" ON A.\"K\" = C.\"X\", \"B\" "
       u"WHERE C.\"W\" = B.\"W\"",
       {"a|100", "c|300"}},
  });
}

// The optimiser may let a smaller inner-joined source drive; the rows stay those of the declared
// order, also when the same prepared query runs again.
TEST_F(QueryCaseTest, JoinOrderLeavesTheRowsAlone) {
  struct TCase {
    const char16_t* Query;
    const char* Driver;  // the first FROM source after the first execution
    std::vector<std::string> Rows;
  } Cases[] = {
      {u"SELECT A.\"N\", C.\"W\" FROM \"A\" INNER JOIN \"C\" ON A.\"K\" = C.\"X\"", "C", {"a|100", "c|300"}},
      {u"SELECT A.\"N\", B.\"W\", C.\"X\" FROM \"A\" INNER JOIN \"B\" ON A.\"K\" = B.\"K\" "
       u"INNER JOIN \"C\" ON B.\"W\" = C.\"W\"",
       "C", {"a|100|1", "c|300|3"}},
      {u"SELECT A.\"N\", B.\"W\", C.\"X\" FROM \"A\" LEFT OUTER JOIN \"B\" ON A.\"K\" = B.\"K\" "
       u"LEFT OUTER JOIN \"C\" ON B.\"W\" = C.\"W\"",
       "A", {"a|100|1", "a|101|NULL", "b|NULL|NULL", "c|300|3", "d|NULL|NULL", "e|NULL|NULL"}},
      // A row scan does not count when drivers are compared: only index-served filters do.
      {u"SELECT A.\"N\", B.\"W\" FROM \"B\" INNER JOIN \"A\" ON A.\"K\" = B.\"K\" WHERE A.\"V\" = 10", "B",
       {"a|100", "a|101"}},
      {u"SELECT B.\"W\", A.\"N\" FROM \"B\" INNER JOIN \"A\" ON B.\"K\" = A.\"K\" WHERE A.\"V\" < 15", "B",
       {"100|a", "101|a"}},
  };
  for (const TCase& C : Cases) {
    for (bool Declared : {false, true}) {
      std::u16string SQL = C.Query;
      if (Declared) SQL += u" NOJOINOPTIMIZE";
      SCOPED_TRACE(Utf8(SQL));
      TQueryRun R(*Database, SQL);
      const std::string DeclaredDriver = Utf8(R.Tokens().ArgumentTokens(qarg::From)->ArgumentTokens(0)->Name());
      for (int Time = 0; Time < 2; ++Time) {
        ASSERT_TRUE(R.Execute());
        EXPECT_EQ(Sorted(R.Rows()), C.Rows) << "execution " << Time + 1;
        const TKVRExprToken* First = R.Tokens().ArgumentTokens(qarg::From)->ArgumentTokens(0);
        EXPECT_EQ(Utf8(First->Name()), Declared ? DeclaredDriver : std::string(C.Driver));
        // The next execution produces the rows again over the tree as this one left it.
        R.FreeCursor();
        R.Query().ReleaseResult();
      }
    }
  }
}

// A join target's condition whose index would read too much of the target goes to WHERE while the
// sources are prepared, and is tested on every generated row from there: in each kind of row loop,
// and again at the next execution of the same prepared query.
TEST_F(QueryCaseTest, ConditionsMovedToWhereAreTestedInEveryRowLoop) {
  Run(u"CREATE INDEX \"ByW\" ON \"B\" (\"W\")");
  // Four of B's five rows have W >= 101, over the threshold; without the test a|100 would join.
  const std::u16string Join = u" FROM \"A\" INNER JOIN \"B\" ON A.\"K\" = B.\"K\" WHERE B.\"W\" >= 101";
  const std::u16string Hint = u" JOININDEXTHRESHHOLD 50";
  const struct {
    const char* Name;
    std::u16string SQL;
    std::vector<std::string> Rows;
  } Cases[] = {
      {"Plain", u"SELECT A.\"N\", B.\"W\"" + Join + Hint, {"a|101", "c|300"}},
      {"Distinct", u"SELECT DISTINCT B.\"W\"" + Join + Hint, {"101", "300"}},
      {"Grouped", u"SELECT A.\"N\", COUNT(*)" + Join + u" GROUP BY A.\"N\"" + Hint, {"a|1", "c|1"}},
      {"SingleRow", u"SELECT COUNT(*), SUM(B.\"W\")" + Join + Hint, {"2|401"}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TQueryRun R(*Database, C.SQL);
    for (int Time = 0; Time < 2; ++Time) {
      ASSERT_TRUE(R.Execute());
      EXPECT_EQ(Sorted(R.Rows()), C.Rows) << "execution " << Time + 1;
      R.FreeCursor();
      R.Query().ReleaseResult();
    }
  }
}

TEST_F(QueryCaseTest, SubQueries) {
  RunCases(*this, {
      {u"SELECT \"N\" FROM \"A\" WHERE \"K\" IN (SELECT \"K\" FROM \"B\")", {"a", "c"}},
      {u"SELECT \"N\" FROM \"A\" WHERE \"K\" NOT IN (SELECT \"K\" FROM \"B\" WHERE \"K\" IS NOT NULL)", {"b", "e"}},
      {u"SELECT \"N\" FROM \"A\" WHERE EXISTS (SELECT * FROM \"B\" WHERE B.\"K\" = A.\"K\")", {"a", "c"}},
      {u"SELECT \"N\" FROM \"A\" WHERE NOT EXISTS (SELECT * FROM \"B\" WHERE B.\"K\" = A.\"K\")", {"b", "d", "e"}},
      {u"SELECT \"N\", (SELECT MAX(\"W\") FROM \"B\" WHERE B.\"K\" = A.\"K\") FROM \"A\"",
       {"a|101", "b|NULL", "c|300", "d|NULL", "e|NULL"}},
      {u"SELECT (SELECT \"W\" FROM \"B\" WHERE \"K\" = 42)", {"NULL"}},
  });
}

// A sub-query giving one value must give one row; under IN, NOT IN and EXISTS it may give many.
TEST_F(QueryCaseTest, AScalarSubQueryOfTwoRowsFails) {
  auto [Message, Code] = Raised([&] {
    Select(u"SELECT \"N\" FROM \"A\" WHERE \"K\" = (SELECT \"K\" FROM \"B\" WHERE \"K\" = 1)");
  });
  EXPECT_EQ(Code, 1011);
  EXPECT_EQ(Utf8(Message),
            "Kestrel Error #1011 An error occurred with the query (SELECT ALL \"K\" AS \"K\" FROM \"B\" WHERE \"K\" = 1) "
            "(A scalar query can only return a single value)");
  // Under IN and EXISTS, and as a derived table's rows, many rows are what is asked for.
  for (const char16_t* SQL : {u"SELECT \"N\" FROM \"A\" WHERE \"K\" IN (SELECT \"K\" FROM \"B\" WHERE \"K\" = 1)",
                              u"SELECT \"N\" FROM \"A\" WHERE \"K\" NOT IN (SELECT \"K\" FROM \"B\" WHERE \"K\" = 1)",
                              u"SELECT \"N\" FROM \"A\" WHERE EXISTS (SELECT \"K\" FROM \"B\" WHERE \"K\" = 1)"}) {
    SCOPED_TRACE(Utf8(SQL));
    EXPECT_EQ(Raised([&] { Select(SQL); }).second, 0);
  }
}

TEST_F(QueryCaseTest, GroupsAndAggregates) {
  RunCases(*this, {
      {u"SELECT \"G\", COUNT(*), COUNT(\"V\"), SUM(\"V\"), MIN(\"V\"), MAX(\"V\") FROM \"A\" GROUP BY \"G\"",
       {"1|2|2|30|10|20", "2|1|0|NULL|NULL|NULL", "NULL|2|2|12|5|7"}},
      {u"SELECT \"G\", AVG(\"V\") FROM \"A\" GROUP BY \"G\"", {"1|15", "2|NULL", "NULL|6"}},
      {u"SELECT \"G\", COUNT(*) FROM \"A\" GROUP BY \"G\" HAVING COUNT(*) > 1", {"1|2", "NULL|2"}},
      // A number names the result column at that place.
      {u"SELECT \"G\", COUNT(*), SUM(\"V\") FROM \"A\" GROUP BY 1", {"1|2|30", "2|1|NULL", "NULL|2|12"}},
      {u"SELECT COUNT(*), \"G\" FROM \"A\" GROUP BY 2 HAVING COUNT(*) > 1", {"2|1", "2|NULL"}},
      {u"SELECT COUNT(*), SUM(\"V\") FROM \"A\"", {"5|42"}},
      {u"SELECT COUNT(*), SUM(\"V\") FROM \"A\" WHERE FALSE", {"0|NULL"}},
      {u"SELECT COUNT(*) FROM \"A\"", {"5"}},
      {u"SELECT COUNT(*) FROM \"A\" WHERE \"V\" > 6", {"3"}},
      {u"SELECT MAX(\"V\") FROM \"A\"", {"20"}},
  });
}

// Rows come back to groups seen before in any order; keys that differ only in length, in NULL or in a
// second column stay apart, and keys equal under the column's collation share a group.
TEST_F(QueryCaseTest, RowsReturnToTheirGroups) {
  Run(u"CREATE TABLE \"R\" (\"T\" VARCHAR(10), \"U\" VARCHAR(10) COLLATE \"ENU_CI\", \"I\" INTEGER, "
      u"\"F\" FLOAT, \"V\" INTEGER)");
  Insert(u"R", {u"T", u"U", u"I", u"F", u"V"},
         {{u"ab", u"x", u"1", u"1.5", u"1"},
          {u"abc", u"X", u"0", u"0", u"2"},
          {u"ab", u"x", nullptr, u"1.5", u"4"},
          {nullptr, u"Y", u"1", nullptr, u"8"},
          {u"a", u"y", u"0", u"-2", u"16"},
          {u"abc", u"X", u"1", u"0", u"32"},
          {u"ab", u"X", u"1", u"1.5", u"64"},
          {nullptr, u"y", nullptr, nullptr, u"128"},
          {u"a", u"Y", u"0", u"-2", u"256"}});
  RunCases(*this, {
      {u"SELECT \"T\", COUNT(*), SUM(\"V\") FROM \"R\" GROUP BY \"T\"",
       {"NULL|2|136", "abc|2|34", "ab|3|69", "a|2|272"}},
      {u"SELECT \"I\", SUM(\"V\") FROM \"R\" GROUP BY \"I\"", {"0|274", "1|105", "NULL|132"}},
      {u"SELECT \"T\", \"I\", SUM(\"V\") FROM \"R\" GROUP BY \"T\", \"I\"",
       {"NULL|1|8", "NULL|NULL|128", "abc|0|2", "abc|1|32", "ab|1|65", "ab|NULL|4", "a|0|272"}},
      {u"SELECT COUNT(*), SUM(\"V\") FROM \"R\" GROUP BY \"U\"", {"4|408", "5|103"}},
      {u"SELECT \"T\", COUNT(*), SUM(\"V\") FROM \"R\" GROUP BY \"U\", \"T\"",
       {"NULL|2|136", "abc|2|34", "ab|3|69", "a|2|272"}},
      {u"SELECT \"F\", SUM(\"V\") FROM \"R\" GROUP BY \"F\"", {"-2|272", "0|34", "1.5|69", "NULL|136"}},
      {u"SELECT \"T\", SUM(\"V\") FROM \"R\" WHERE \"V\" > 2 GROUP BY \"T\" HAVING COUNT(*) > 1",
       {"NULL|136", "ab|68", "a|272"}},
  });
}

TEST_F(QueryCaseTest, Order) {
  RunCases(*this, {
      // NULL sorts first going up and last going down.
      {u"SELECT \"N\" FROM \"A\" ORDER BY \"V\"", {"c", "d", "e", "a", "b"}, true},
      {u"SELECT \"N\" FROM \"A\" ORDER BY \"V\" DESC", {"b", "a", "e", "d", "c"}, true},
      {u"SELECT \"G\", \"N\" FROM \"A\" ORDER BY \"G\" DESC, \"N\"", {"2|c", "1|a", "1|b", "NULL|d", "NULL|e"},
       true},
      {u"SELECT \"G\", SUM(\"V\") AS \"S\" FROM \"A\" GROUP BY \"G\" ORDER BY \"S\"", {"2|NULL", "NULL|12", "1|30"}, true},
      {u"SELECT A.\"N\", B.\"W\" FROM \"A\" INNER JOIN \"B\" ON A.\"K\" = B.\"K\" ORDER BY B.\"W\" DESC",
       {"c|300", "a|101", "a|100"}, true},
      {u"SELECT DISTINCT \"G\" FROM \"A\" ORDER BY \"G\" DESC", {"2", "1", "NULL"}, true},
      // A number names the result column at that place.
      {u"SELECT \"N\", \"V\" FROM \"A\" ORDER BY 2", {"c|NULL", "d|5", "e|7", "a|10", "b|20"}, true},
      {u"SELECT \"G\", \"N\" FROM \"A\" ORDER BY 1 DESC, 2", {"2|c", "1|a", "1|b", "NULL|d", "NULL|e"}, true},
      {u"SELECT \"N\" FROM \"A\" WHERE \"K\" < 3 UNION SELECT \"N\" FROM \"A\" WHERE \"K\" = 4 ORDER BY 1 DESC",
       {"e", "b", "a"}, true},
  });
}

TEST_F(QueryCaseTest, Ranges) {
  RunCases(*this, {
      {u"SELECT \"N\" FROM \"A\" ORDER BY \"N\" RANGE 2 TO 3", {"b", "c"}, true},
      {u"SELECT \"N\" FROM \"A\" ORDER BY \"N\" RANGE 0 TO 2", {"a", "b"}, true},
      {u"SELECT \"N\" FROM \"A\" ORDER BY \"N\" RANGE 4", {"d", "e"}, true},
  });
}

// Without ORDER BY a result gives its rows in the order they were made (the driver's order, the
// left side of a union first), with ranges, with rows the walk skipped, and again when the same
// prepared query runs once more.
TEST_F(QueryCaseTest, UnorderedResultsKeepTheOrderTheirRowsWereMadeIn) {
  Run(u"CREATE TABLE \"R\" (\"K\" INTEGER, \"N\" VARCHAR(10))");
  // Stored keys out of their order, so that any key order would show.
  Insert(u"R", {u"K", u"N"}, {{u"5", u"e"}, {u"2", u"b"}, {u"9", u"i"}, {u"1", u"a"}, {u"7", u"g"}, {u"3", u"c"}});
  const std::vector<TQueryCase> Cases = {
      {u"SELECT \"N\", \"K\" * 2 FROM \"R\"", {"e|10", "b|4", "i|18", "a|2", "g|14", "c|6"}, true},
      {u"SELECT \"N\", \"K\" * 2 FROM \"R\" WHERE \"K\" <> 9 AND \"K\" <> 1", {"e|10", "b|4", "g|14", "c|6"}, true},
      {u"SELECT \"N\", \"K\" + 0 FROM \"R\" RANGE 2 TO 4", {"b|2", "i|9", "a|1"}, true},
      {u"SELECT \"N\", \"K\" + 0 FROM \"R\" RANGE 5", {"g|7", "c|3"}, true},
      {u"SELECT R.\"N\", B.\"W\" FROM \"R\" INNER JOIN \"B\" ON R.\"K\" = B.\"K\" NOJOINOPTIMIZE",
       {"i|900", "a|100", "a|101", "c|300"}, true},
      {u"SELECT R.\"N\", B.\"W\" FROM \"R\" LEFT OUTER JOIN \"B\" ON R.\"K\" = B.\"K\" NOJOINOPTIMIZE",
       {"e|NULL", "b|NULL", "i|900", "a|100", "a|101", "g|NULL", "c|300"}, true},
      {u"SELECT \"N\" FROM \"R\" WHERE \"K\" > 4 UNION ALL SELECT \"N\" FROM \"R\" WHERE \"K\" < 4",
       {"e", "i", "g", "b", "a", "c"}, true},
  };
  for (const TQueryCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.SQL));
    TQueryRun R(*Database, C.SQL);
    for (int Time = 0; Time < 2; ++Time) {
      ASSERT_TRUE(R.Execute());
      EXPECT_EQ(R.Rows(), C.Rows) << "execution " << Time + 1;
      R.FreeCursor();
      R.Query().ReleaseResult();
    }
  }
}

TEST_F(QueryCaseTest, Distinct) {
  RunCases(*this, {
      {u"SELECT DISTINCT \"G\" FROM \"A\"", {"1", "2", "NULL"}},
      {u"SELECT DISTINCT B.\"K\" FROM \"B\"", {"1", "3", "9", "NULL"}},
  });
}

TEST_F(QueryCaseTest, SetOperations) {
  Run(u"CREATE TABLE \"S\" (\"X\" INTEGER)");
  Run(u"CREATE TABLE \"T\" (\"X\" INTEGER)");
  Insert(u"S", {u"X"}, {{u"1"}, {u"1"}, {u"2"}});
  Insert(u"T", {u"X"}, {{u"1"}, {u"3"}});
  RunCases(*this, {
      {u"SELECT \"X\" FROM \"S\" UNION SELECT \"X\" FROM \"T\"", {"1", "2", "3"}},
      {u"SELECT \"X\" FROM \"S\" UNION ALL SELECT \"X\" FROM \"T\"", {"1", "1", "1", "2", "3"}},
      {u"SELECT \"X\" FROM \"S\" EXCEPT SELECT \"X\" FROM \"T\"", {"2"}},
      {u"SELECT \"X\" FROM \"S\" EXCEPT ALL SELECT \"X\" FROM \"T\"", {"1", "2"}},
      {u"SELECT \"X\" FROM \"S\" INTERSECT SELECT \"X\" FROM \"T\"", {"1"}},
      // Each right row answers one left row: {1,1} INTERSECT ALL {1} is {1}.
      {u"SELECT \"X\" FROM \"S\" INTERSECT ALL SELECT \"X\" FROM \"T\"", {"1"}},
  });
}

// The "__Distinct" index covers the first 128 select columns: rows that differ only after them are
// still told apart. Each statement runs twice, its result freed between: rows are compared whole
// again against the new result table.
TEST_F(QueryTest, DistinctRowsDifferingOnlyInColumn130) {
  std::u16string Create = u"CREATE TABLE \"Wide\" (";
  std::u16string List;
  std::vector<std::u16string> Names;
  for (int I = 1; I <= 130; ++I) {
    Names.push_back(u"C" + Utf8ToUtf16(std::to_string(I)));
    Create += (I > 1 ? u", \"" : u"\"") + Names.back() + u"\" INTEGER";
    List += (I > 1 ? u", \"" : u"\"") + Names.back() + u"\"";
  }
  Run(Create + u")");
  std::vector<const char16_t*> Zeros(130, u"0");
  std::vector<const char16_t*> Last = Zeros;
  Last[129] = u"1";
  std::vector<const char16_t*> Before = Zeros;
  Before[127] = u"2";
  Insert(u"Wide", Names, {Zeros, Last, Zeros, Last, Before});
  struct TCase {
    std::u16string SQL;
    size_t Rows;
  } Cases[] = {
      {u"SELECT DISTINCT " + List + u" FROM \"Wide\"", 3},
      {u"SELECT " + List + u" FROM \"Wide\" UNION SELECT " + List + u" FROM \"Wide\"", 3},
      {u"SELECT " + List + u" FROM \"Wide\" WHERE \"C130\" = 0 EXCEPT SELECT " + List +
           u" FROM \"Wide\" WHERE \"C130\" = 1",
       2},
      // Rows equal only in their first 128 columns are no match: each side's rows are compared whole.
      {u"SELECT " + List + u" FROM \"Wide\" WHERE \"C130\" = 1 EXCEPT SELECT " + List +
           u" FROM \"Wide\" WHERE \"C130\" = 1",
       0},
      {u"SELECT " + List + u" FROM \"Wide\" INTERSECT SELECT " + List + u" FROM \"Wide\"", 3},
      {u"SELECT " + List + u" FROM \"Wide\" WHERE \"C130\" = 0 INTERSECT SELECT " + List +
           u" FROM \"Wide\" WHERE \"C130\" = 1",
       0},
      // Groups of 2, 2 and 1 rows: the two counts of 2 are one row.
      {u"SELECT DISTINCT COUNT(*) FROM \"Wide\" GROUP BY \"C128\", \"C130\"", 2},
  };
  InstallTestQueryValues(Database->SessionManager().Evaluator());
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.SQL.substr(0, 40)));
    TQueryRun R(*Database, C.SQL);
    for (int Time = 0; Time < 2; ++Time) {
      ASSERT_TRUE(R.Execute());
      std::vector<std::string> Rows = R.Rows();
      std::sort(Rows.begin(), Rows.end());
      ASSERT_EQ(Rows.size(), C.Rows) << "execution " << Time + 1;
      // Every row shown once, whole.
      for (size_t I = 1; I < Rows.size(); ++I) EXPECT_NE(Rows[I - 1], Rows[I]);
      R.FreeCursor();
      R.Query().ReleaseResult();
    }
  }
}

// A joined to T through T's indexes (a non-unique one with NULLs and repeated keys on K, one on the
// text column Name) and T to U through U's primary key. T's rows are stored out of key order.
class KeyJoinTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    Session->SetManagerMaker(std::make_unique<TKVRLocalExecutorMaker>());
    InstallTestQueryValues(Database->SessionManager().Evaluator());
    Run(u"CREATE TABLE \"A\" (\"K\" INTEGER, \"N\" VARCHAR(10))");
    Run(u"CREATE TABLE \"T\" (\"ID\" INTEGER NOT NULL, \"K\" INTEGER, \"Name\" VARCHAR(10), \"W\" INTEGER, "
        u"PRIMARY KEY (\"ID\"))");
    Run(u"CREATE INDEX \"ByK\" ON \"T\" (\"K\")");
    Run(u"CREATE INDEX \"ByName\" ON \"T\" (\"Name\")");
    Run(u"CREATE TABLE \"U\" (\"ID\" INTEGER NOT NULL, \"V\" INTEGER, PRIMARY KEY (\"ID\"))");
    Insert(u"A", {u"K", u"N"},
           {{u"1", u"a"}, {u"2", u"b"}, {u"3", u"c"}, {nullptr, u"d"}, {u"1", u"e"}, {u"9", u"f"}});
    Insert(u"T", {u"ID", u"K", u"Name", u"W"},
           {{u"5", u"1", u"a", u"50"},
            {u"2", u"3", u"c", u"20"},
            {u"7", u"1", u"e", u"70"},
            {u"1", nullptr, u"x", u"10"},
            {u"4", u"2", u"b", u"40"},
            {u"3", u"1", u"A", u"30"}});
    Insert(u"U", {u"ID", u"V"}, {{u"10", u"100"}, {u"20", u"200"}, {u"40", u"400"}});
  }

  // The rows of one execution in the order produced, and whether its plan reports a key search.
  struct TRun {
    std::vector<std::string> Rows;
    bool KeySearch = false;
  };
  TRun RunQuery(TQueryRun& R) {
    R.Query().SetWantExecutionPlan(true);
    EXPECT_TRUE(R.Execute());
    TRun Result{R.Rows(), Utf8(R.Query().ExecutionPlan()).find("found by a key search") != std::string::npos};
    R.FreeCursor();
    return Result;
  }
  TRun RunQuery(std::u16string_view SQL) {
    TQueryRun R(*Database, SQL);
    return RunQuery(R);
  }
};

// Each join condition an index answers is looked up per driver row; its twin, whose condition no
// single key search answers, is evaluated as the joined cursor's filter. Both give the same rows in
// the same order.
TEST_F(KeyJoinTest, RowsFoundByKeySearchAreThoseOfTheJoinFilter) {
  const struct {
    const char16_t* SQL;
    const char16_t* Twin;
    std::vector<std::string> Rows;  // sorted
  } Cases[] = {
      {u"SELECT A.\"N\", T.\"ID\" FROM \"A\" INNER JOIN \"T\" ON T.\"K\" = A.\"K\"",
       u"SELECT A.\"N\", T.\"ID\" FROM \"A\" INNER JOIN \"T\" ON (T.\"K\" = A.\"K\" OR A.\"K\" < -100)",
       {"a|3", "a|5", "a|7", "b|4", "c|2", "e|3", "e|5", "e|7"}},
      {u"SELECT A.\"N\", T.\"ID\" FROM \"A\" LEFT OUTER JOIN \"T\" ON T.\"K\" = A.\"K\"",
       u"SELECT A.\"N\", T.\"ID\" FROM \"A\" LEFT OUTER JOIN \"T\" ON (T.\"K\" = A.\"K\" OR A.\"K\" < -100)",
       {"a|3", "a|5", "a|7", "b|4", "c|2", "d|NULL", "e|3", "e|5", "e|7", "f|NULL"}},
      // The joined table's own condition still applies to the rows the search finds.
      {u"SELECT A.\"N\", T.\"ID\" FROM \"A\" INNER JOIN \"T\" ON T.\"K\" = A.\"K\" WHERE T.\"W\" > 35",
       u"SELECT A.\"N\", T.\"ID\" FROM \"A\" INNER JOIN \"T\" ON (T.\"K\" = A.\"K\" OR A.\"K\" < -100) "
       u"WHERE T.\"W\" > 35",
       {"a|5", "a|7", "b|4", "e|5", "e|7"}},
      {u"SELECT A.\"N\", T.\"ID\", U.\"V\" FROM \"A\" INNER JOIN \"T\" ON T.\"K\" = A.\"K\" "
       u"INNER JOIN \"U\" ON U.\"ID\" = T.\"W\" NOJOINOPTIMIZE",
       u"SELECT A.\"N\", T.\"ID\", U.\"V\" FROM \"A\" INNER JOIN \"T\" ON (T.\"K\" = A.\"K\" OR A.\"K\" < -100) "
       u"INNER JOIN \"U\" ON (U.\"ID\" = T.\"W\" OR T.\"W\" < -100) NOJOINOPTIMIZE",
       {"b|4|400", "c|2|200"}},
      {u"SELECT A.\"N\", T.\"ID\", U.\"V\" FROM \"A\" LEFT OUTER JOIN \"T\" ON T.\"K\" = A.\"K\" "
       u"LEFT OUTER JOIN \"U\" ON U.\"ID\" = T.\"W\"",
       u"SELECT A.\"N\", T.\"ID\", U.\"V\" FROM \"A\" LEFT OUTER JOIN \"T\" ON (T.\"K\" = A.\"K\" OR "
       u"A.\"K\" < -100) LEFT OUTER JOIN \"U\" ON (U.\"ID\" = T.\"W\" OR T.\"W\" < -100)",
       {"a|3|NULL", "a|5|NULL", "a|7|NULL", "b|4|400", "c|2|200", "d|NULL|NULL", "e|3|NULL", "e|5|NULL",
        "e|7|NULL", "f|NULL|NULL"}},
      // Text keys compare as the column does: "A" is not "a".
      {u"SELECT A.\"N\", T.\"ID\" FROM \"A\" INNER JOIN \"T\" ON T.\"Name\" = A.\"N\"",
       u"SELECT A.\"N\", T.\"ID\" FROM \"A\" INNER JOIN \"T\" ON (T.\"Name\" = A.\"N\" OR A.\"K\" < -100)",
       {"a|5", "b|4", "c|2", "e|7"}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(Utf8(C.SQL));
    const TRun Sought = RunQuery(C.SQL);
    const TRun Filtered = RunQuery(C.Twin);
    EXPECT_TRUE(Sought.KeySearch);
    EXPECT_FALSE(Filtered.KeySearch);
    EXPECT_EQ(Sorted(Sought.Rows), C.Rows);
    EXPECT_EQ(Sought.Rows, Filtered.Rows);
  }
}

// A prepared join run again after rows of the joined table came, changed key or went, from this
// session or another, finds the rows as they are now.
TEST_F(KeyJoinTest, ARepeatedKeySearchSeesChangedRows) {
  const std::u16string SQL = u"SELECT A.\"N\", T.\"ID\" FROM \"A\" INNER JOIN \"T\" ON T.\"K\" = A.\"K\"";
  const std::u16string Twin =
      u"SELECT A.\"N\", T.\"ID\" FROM \"A\" INNER JOIN \"T\" ON (T.\"K\" = A.\"K\" OR A.\"K\" < -100)";
  TQueryRun R(*Database, SQL);
  EXPECT_EQ(Sorted(RunQuery(R).Rows), (std::vector<std::string>{"a|3", "a|5", "a|7", "b|4", "c|2", "e|3", "e|5", "e|7"}));
  const struct {
    const char* What;
    std::function<void()> Change;
    std::vector<std::string> Rows;
  } Steps[] = {
      {"a row from another session",
       [&] { InsertFromOtherSession(u"T", {u"ID", u"K", u"Name", u"W"}, {{u"8", u"2", u"h", u"80"}}); },
       {"a|3", "a|5", "a|7", "b|4", "b|8", "c|2", "e|3", "e|5", "e|7"}},
      {"a row deleted", [&] { Run(u"DELETE FROM \"T\" WHERE \"ID\" = 7"); },
       {"a|3", "a|5", "b|4", "b|8", "c|2", "e|3", "e|5"}},
      {"a key changed", [&] { Run(u"UPDATE \"T\" SET \"K\" = 9 WHERE \"ID\" = 5"); },
       {"a|3", "b|4", "b|8", "c|2", "e|3", "f|5"}},
      // A row stored in the place of the deleted one comes last in its key's entries but not in the
      // table: the rows still come in the table's order.
      {"a row added after the deletion", [&] { Run(u"INSERT INTO \"T\" VALUES (9, 1, 'i', 90)"); },
       {"a|3", "a|9", "b|4", "b|8", "c|2", "e|3", "e|9", "f|5"}},
  };
  for (const auto& Step : Steps) {
    SCOPED_TRACE(Step.What);
    ASSERT_NO_THROW(Step.Change());
    const TRun Again = RunQuery(R);
    EXPECT_TRUE(Again.KeySearch);
    EXPECT_EQ(Sorted(Again.Rows), Step.Rows);
    EXPECT_EQ(Again.Rows, RunQuery(Twin).Rows);
  }
}

// Inner rows met again, for another outer row of one execution or in the next execution of the same
// prepared join, show the values they hold now, after this session or another changed them.
TEST_F(KeyJoinTest, RowsMetAgainShowTheirCurrentValues) {
  const std::u16string SQL = u"SELECT A.\"N\", T.\"ID\", T.\"W\", U.\"V\" FROM \"A\" INNER JOIN \"T\" ON T.\"ID\" = A.\"K\" "
                             u"INNER JOIN \"U\" ON U.\"ID\" = T.\"W\" NOJOINOPTIMIZE";
  const std::u16string Twin = u"SELECT A.\"N\", T.\"ID\", T.\"W\", U.\"V\" FROM \"A\" INNER JOIN \"T\" ON "
                              u"(T.\"ID\" = A.\"K\" OR A.\"K\" < -100) INNER JOIN \"U\" ON "
                              u"(U.\"ID\" = T.\"W\" OR T.\"W\" < -100) NOJOINOPTIMIZE";
  TQueryRun R(*Database, SQL);
  const TRun First = RunQuery(R);
  EXPECT_TRUE(First.KeySearch);
  EXPECT_EQ(Sorted(First.Rows), (std::vector<std::string>{"a|1|10|100", "b|2|20|200", "e|1|10|100"}));
  const struct {
    const char* What;
    std::function<void()> Change;
    std::vector<std::string> Rows;
  } Steps[] = {
      {"the outer key's row changed", [&] { Run(u"UPDATE \"T\" SET \"W\" = 20 WHERE \"ID\" = 1"); },
       {"a|1|20|200", "b|2|20|200", "e|1|20|200"}},
      {"the inner row changed", [&] { Run(u"UPDATE \"U\" SET \"V\" = 201 WHERE \"ID\" = 20"); },
       {"a|1|20|201", "b|2|20|201", "e|1|20|201"}},
      {"a row from another session",
       [&] { InsertFromOtherSession(u"U", {u"ID", u"V"}, {{u"30", u"300"}}); },
       {"a|1|20|201", "b|2|20|201", "c|3|30|300", "e|1|20|201"}},
  };
  for (const auto& Step : Steps) {
    SCOPED_TRACE(Step.What);
    ASSERT_NO_THROW(Step.Change());
    const TRun Again = RunQuery(R);
    EXPECT_EQ(Sorted(Again.Rows), Step.Rows);
    EXPECT_EQ(Again.Rows, RunQuery(Twin).Rows);
  }
}

// Inner rows read inside a transaction that was rolled back are not shown again: after the rollback
// and a later change the prepared join shows each inner row as stored now, whatever it met before.
TEST_F(KeyJoinTest, RowsMetInARolledBackTransactionAreNotShownAgain) {
  const std::u16string SQL =
      u"SELECT A.\"N\", T.\"ID\", T.\"W\", U.\"V\" FROM \"A\" INNER JOIN \"T\" ON T.\"ID\" = A.\"K\" "
      u"INNER JOIN \"U\" ON U.\"ID\" = T.\"W\" NOJOINOPTIMIZE";
  TQueryRun R(*Database, SQL);
  std::vector<std::string> Shown{"a|1|10|100", "b|2|20|200", "e|1|10|100"};
  EXPECT_EQ(Sorted(RunQuery(R).Rows), Shown);
  const struct {
    const char* What;
    const char16_t* InTransaction;
    std::vector<std::string> During;
    const char16_t* After;
    std::vector<std::string> Rows;
  } Cases[] = {
      {"the inner row",
       u"UPDATE \"U\" SET \"V\" = 999 WHERE \"ID\" = 10",
       {"a|1|10|999", "b|2|20|200", "e|1|10|999"},
       u"UPDATE \"U\" SET \"V\" = 555 WHERE \"ID\" = 10",
       {"a|1|10|555", "b|2|20|200", "e|1|10|555"}},
      {"the middle row",
       u"UPDATE \"T\" SET \"W\" = 40 WHERE \"ID\" = 1",
       {"a|1|40|400", "b|2|20|200", "e|1|40|400"},
       u"UPDATE \"T\" SET \"W\" = 20 WHERE \"ID\" = 1",
       {"a|1|20|200", "b|2|20|200", "e|1|20|200"}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    Database->StartTransaction({}, -1);
    ASSERT_NO_THROW(Run(C.InTransaction));
    EXPECT_EQ(Sorted(RunQuery(R).Rows), C.During);
    Database->Rollback();
    EXPECT_EQ(Sorted(RunQuery(R).Rows), Shown) << "as before the transaction";
    ASSERT_NO_THROW(Run(C.After));
    EXPECT_EQ(Sorted(RunQuery(R).Rows), C.Rows);
    Shown = C.Rows;
  }
}

// A small joined table whose keys the outer rows nearly all meet is answered from one walk over its
// rows: the rows found, key by key, are those of the twin join that searches nothing, also for a
// non-unique key with NULLs, deleted rows and keys no row has, and again after the table changed
// from this session, from another or in a transaction rolled back.
TEST_F(KeyJoinTest, KeysTakenFromOneWalkOverTheRowsFindTheRowsOfTheirSearch) {
  constexpr int32_t InnerRows = 120;
  Run(u"CREATE TABLE \"B\" (\"K\" INTEGER, \"N\" INTEGER)");
  Run(u"CREATE TABLE \"S\" (\"ID\" INTEGER NOT NULL, \"G\" INTEGER, \"W\" INTEGER, PRIMARY KEY (\"ID\"))");
  Run(u"CREATE INDEX \"ByG\" ON \"S\" (\"G\")");
  std::vector<std::u16string> Texts;
  // Outer keys 1..150 in a scattered order, 30 of them twice: the last 30 are no row's.
  for (int32_t N = 0; N < 180; ++N) {
    Texts.push_back(IntegerToStr((N * 37) % 150 + 1));
    Texts.push_back(IntegerToStr(N));
  }
  std::vector<std::vector<const char16_t*>> Outer;
  for (size_t I = 0; I < Texts.size(); I += 2) Outer.push_back({Texts[I].c_str(), Texts[I + 1].c_str()});
  Insert(u"B", {u"K", u"N"}, Outer);
  // Inner rows stored out of key order; G repeats and is NULL in every eleventh row.
  std::vector<std::u16string> Inner;
  for (int32_t I = 0; I < InnerRows; ++I) {
    const int32_t ID = (I * 53) % InnerRows + 1;
    Inner.push_back(IntegerToStr(ID));
    Inner.push_back(ID % 11 == 0 ? std::u16string() : IntegerToStr(ID % 40 + 1));
    Inner.push_back(IntegerToStr(ID * 10));
  }
  std::vector<std::vector<const char16_t*>> InnerValues;
  for (size_t I = 0; I < Inner.size(); I += 3)
    InnerValues.push_back({Inner[I].c_str(), Inner[I + 1].empty() ? nullptr : Inner[I + 1].c_str(), Inner[I + 2].c_str()});
  Insert(u"S", {u"ID", u"G", u"W"}, InnerValues);
  Run(u"DELETE FROM \"S\" WHERE \"ID\" IN (7, 8, 64)");

  const struct {
    const char16_t* SQL;
    const char16_t* Twin;
  } Joins[] = {
      {u"SELECT B.\"N\", S.\"ID\", S.\"W\" FROM \"B\" INNER JOIN \"S\" ON S.\"ID\" = B.\"K\" NOJOINOPTIMIZE",
       u"SELECT B.\"N\", S.\"ID\", S.\"W\" FROM \"B\" INNER JOIN \"S\" ON (S.\"ID\" = B.\"K\" OR B.\"K\" < -100) NOJOINOPTIMIZE"},
      {u"SELECT B.\"N\", S.\"ID\", S.\"W\" FROM \"B\" LEFT OUTER JOIN \"S\" ON S.\"G\" = B.\"K\" NOJOINOPTIMIZE",
       u"SELECT B.\"N\", S.\"ID\", S.\"W\" FROM \"B\" LEFT OUTER JOIN \"S\" ON (S.\"G\" = B.\"K\" OR B.\"K\" < -100) NOJOINOPTIMIZE"},
  };
  const struct {
    const char* What;
    std::function<void()> Change;
    bool RolledBack;
  } Steps[] = {
      {"as stored", [] {}, false},
      {"keys changed and a row deleted",
       [&] {
         Run(u"UPDATE \"S\" SET \"G\" = 3, \"W\" = 7 WHERE \"ID\" = 40 OR \"ID\" = 41");
         Run(u"DELETE FROM \"S\" WHERE \"ID\" = 12");
       },
       false},
      {"a row from another session",
       [&] { InsertFromOtherSession(u"S", {u"ID", u"G", u"W"}, {{u"12", u"5", u"999"}}); }, false},
      {"a transaction rolled back", [&] { Run(u"UPDATE \"S\" SET \"G\" = 2 WHERE \"ID\" < 60"); }, true},
  };
  for (const auto& J : Joins) {
    SCOPED_TRACE(Utf8(J.SQL));
    TQueryRun R(*Database, J.SQL);
    for (const auto& Step : Steps) {
      SCOPED_TRACE(Step.What);
      if (Step.RolledBack) Database->StartTransaction({}, -1);
      ASSERT_NO_THROW(Step.Change());
      const TRun Sought = RunQuery(R);
      EXPECT_TRUE(Sought.KeySearch);
      EXPECT_EQ(Sought.Rows, RunQuery(J.Twin).Rows);
      EXPECT_GT(Sought.Rows.size(), 100u);
      if (!Step.RolledBack) continue;
      Database->Rollback();
      EXPECT_EQ(RunQuery(R).Rows, RunQuery(J.Twin).Rows) << "after the rollback";
    }
  }
}

// Keys of either sign, zero and the ends of the integer range, met in a scattered order and again,
// with keys no inner row has: the rows found by key, from searches and from the walk over the rows,
// are those of the twin join that searches nothing.
TEST_F(KeyJoinTest, KeysOfEverySignAndSizeFindTheirRows) {
  Run(u"CREATE TABLE \"E\" (\"K\" INTEGER, \"N\" INTEGER)");
  Run(u"CREATE TABLE \"F\" (\"ID\" INTEGER NOT NULL, \"G\" INTEGER, PRIMARY KEY (\"ID\"))");
  Run(u"CREATE INDEX \"ByG\" ON \"F\" (\"G\")");
  std::vector<int32_t> Keys{0, 1, -1, 2147483647, -2147483647, 65536, -65536};
  for (int32_t J = 1; Keys.size() < 200; ++J) Keys.push_back((J % 2 == 0 ? 1 : -1) * ((J * 104729) % 2000000000));
  std::vector<std::u16string> Texts;
  // Every key twice, in a scattered order.
  for (size_t J = 0; J < 2 * Keys.size(); ++J) {
    Texts.push_back(IntegerToStr(Keys[(J * 37) % Keys.size()]));
    Texts.push_back(IntegerToStr(static_cast<int32_t>(J)));
  }
  std::vector<std::vector<const char16_t*>> Outer;
  for (size_t I = 0; I < Texts.size(); I += 2) Outer.push_back({Texts[I].c_str(), Texts[I + 1].c_str()});
  Insert(u"E", {u"K", u"N"}, Outer);
  // Two keys in three have a row (the others are no row's); G repeats, negative too.
  std::vector<std::u16string> Inner;
  for (size_t J = 0; J < Keys.size(); ++J) {
    if (J % 3 == 2) continue;
    Inner.push_back(IntegerToStr(Keys[J]));
    Inner.push_back(IntegerToStr(Keys[J] % 7));
  }
  std::vector<std::vector<const char16_t*>> InnerRows;
  for (size_t I = 0; I < Inner.size(); I += 2) InnerRows.push_back({Inner[I].c_str(), Inner[I + 1].c_str()});
  Insert(u"F", {u"ID", u"G"}, InnerRows);
  const struct {
    const char16_t* SQL;
    const char16_t* Twin;
  } Joins[] = {
      {u"SELECT E.\"N\", F.\"ID\" FROM \"E\" INNER JOIN \"F\" ON F.\"ID\" = E.\"K\" NOJOINOPTIMIZE",
       u"SELECT E.\"N\", F.\"ID\" FROM \"E\" INNER JOIN \"F\" ON (F.\"ID\" = E.\"K\" OR E.\"K\" < -2147483647) "
       u"NOJOINOPTIMIZE"},
      {u"SELECT E.\"N\", F.\"ID\" FROM \"E\" LEFT OUTER JOIN \"F\" ON F.\"G\" = E.\"K\" NOJOINOPTIMIZE",
       u"SELECT E.\"N\", F.\"ID\" FROM \"E\" LEFT OUTER JOIN \"F\" ON (F.\"G\" = E.\"K\" OR E.\"K\" < -2147483647) "
       u"NOJOINOPTIMIZE"},
  };
  for (const auto& J : Joins) {
    SCOPED_TRACE(Utf8(J.SQL));
    const TRun Sought = RunQuery(J.SQL);
    EXPECT_TRUE(Sought.KeySearch);
    EXPECT_GT(Sought.Rows.size(), 250u);
    EXPECT_EQ(Sought.Rows, RunQuery(J.Twin).Rows);
  }
}

// The read locks a query keeps from step to step while it produces its rows are all given back with
// the rows: no source stays locked and another session writes to each at once.
TEST_F(KeyJoinTest, SourcesHoldNoReadLockOnceTheRowsAreProduced) {
  const char16_t* Queries[] = {
      u"SELECT A.\"N\", T.\"ID\", U.\"V\" FROM \"A\" INNER JOIN \"T\" ON T.\"K\" = A.\"K\" "
      u"INNER JOIN \"U\" ON U.\"ID\" = T.\"W\"",
      u"SELECT A.\"N\", T.\"ID\", U.\"V\" FROM \"A\", \"T\", \"U\" WHERE T.\"K\" = A.\"K\" AND U.\"ID\" = T.\"W\"",
      u"SELECT T.\"K\", COUNT(*) FROM \"T\" GROUP BY T.\"K\"",
  };
  int32_t NextID = 100;
  for (const char16_t* SQL : Queries) {
    SCOPED_TRACE(Utf8(SQL));
    EXPECT_FALSE(RunQuery(SQL).Rows.empty());
    for (const char16_t* Name : {u"A", u"T", u"U"})
      EXPECT_FALSE(TableNamed(Name).LockState().Contains(lsReadLocked)) << Utf8(Name);
    const std::u16string ID = IntegerToStr(NextID++);
    EXPECT_NO_THROW(InsertFromOtherSession(u"T", {u"ID", u"K", u"Name", u"W"}, {{ID.c_str(), u"2", u"z", u"1"}}));
  }
}

// Groups of a wide result row, more of them than the walk keeps in memory at once, each met again
// after all the others: every group keeps all of its rows' aggregates, also through HAVING and an
// order by an aggregate, which read the groups' rows only after the walk. The sums run against the
// groups' first values, so an order index left at the first rows' sums gives the reverse order.
TEST_F(QueryTest, GroupsMetAgainAfterManyOthersKeepTheirAggregates) {
  constexpr int32_t Groups = 150;
  constexpr int32_t WideColumns = 30;
  Run(u"CREATE TABLE \"W\" (\"G\" INTEGER, \"V\" INTEGER, \"N\" VARCHAR(10))");
  // Three rounds over the groups: V is G, G, then 10000 - 100 * G, so a group's sum is 10000 - 98 * G.
  std::vector<std::u16string> Texts;
  for (int32_t R = 0; R < 3; ++R)
    for (int32_t G = 0; G < Groups; ++G) {
      Texts.push_back(IntegerToStr(G));
      Texts.push_back(IntegerToStr(R < 2 ? G : 10000 - 100 * G));
      Texts.push_back(u"n" + IntegerToStr(R));
    }
  std::vector<std::vector<const char16_t*>> Rows;
  for (size_t I = 0; I < Texts.size(); I += 3)
    Rows.push_back({Texts[I].c_str(), Texts[I + 1].c_str(), Texts[I + 2].c_str()});
  Insert(u"W", {u"G", u"V", u"N"}, Rows);
  auto Line = [&](int32_t G) {
    std::string Text = std::to_string(G) + "|3|" + std::to_string(10000 - 98 * G);
    for (int32_t C = 0; C < WideColumns; ++C) Text += C % 2 == 0 ? "|n2" : "|n0";
    return Text;
  };
  std::vector<std::string> All, Kept, Descending;
  for (int32_t G = 0; G < Groups; ++G) {
    All.push_back(Line(G));
    if (10000 - 98 * G > 5000) Kept.push_back(Line(G));
    Descending.insert(Descending.begin(), Line(G));
  }
  // Thirty texts of 1,024 characters (the longest a select column keeps in the row) widen the result
  // row, so that fewer rows than groups fit the memory kept for them.
  std::u16string Select = u"SELECT \"G\", COUNT(*), SUM(\"V\") AS \"S\"";
  for (int32_t C = 0; C < WideColumns; ++C)
    Select += C % 2 == 0 ? u", MAX(CAST(\"N\" AS VARCHAR(1024)))" : u", MIN(CAST(\"N\" AS VARCHAR(1024)))";
  Select += u" FROM \"W\"";
  const std::u16string Grouped = Select + u" GROUP BY \"G\"";
  EXPECT_EQ(this->Select(Grouped), Sorted(All));
  EXPECT_EQ(this->Select(Grouped + u" HAVING SUM(\"V\") > 5000"), Sorted(Kept));
  EXPECT_EQ(this->Select(Grouped + u" ORDER BY \"S\"", true), Descending);
  // Few groups, all held until the walk ends.
  EXPECT_EQ(this->Select(Select + u" WHERE \"G\" < 40 GROUP BY \"G\" ORDER BY \"S\"", true),
            std::vector<std::string>(Descending.end() - 40, Descending.end()));
}

// An outer table whose join keys repeat, over more distinct keys than the key searches remember:
// every outer row is joined to the rows its key finds, whichever way the driver's rows came.
TEST_F(QueryTest, RepeatedJoinKeysFindTheirRows) {
  constexpr int32_t Keys = 1100;
  Run(u"CREATE TABLE \"O\" (\"K\" INTEGER, \"N\" INTEGER)");
  Run(u"CREATE TABLE \"I\" (\"ID\" INTEGER NOT NULL, \"V\" INTEGER, PRIMARY KEY (\"ID\"))");
  Run(u"CREATE INDEX \"ByV\" ON \"I\" (\"V\")");
  std::vector<std::u16string> Texts;
  // Outer rows: key K = N % Keys + 1 for N in 0..2*Keys-1, then 50 rows of key 7 and of a missing key.
  for (int32_t N = 0; N < 2 * Keys; ++N) {
    Texts.push_back(IntegerToStr(N % Keys + 1));
    Texts.push_back(IntegerToStr(N));
  }
  for (int32_t N = 0; N < 50; ++N) {
    Texts.push_back(IntegerToStr(N % 2 == 0 ? 7 : Keys + 5));
    Texts.push_back(IntegerToStr(2 * Keys + N));
  }
  std::vector<std::vector<const char16_t*>> Outer;
  for (size_t I = 0; I < Texts.size(); I += 2) Outer.push_back({Texts[I].c_str(), Texts[I + 1].c_str()});
  Insert(u"O", {u"K", u"N"}, Outer);
  // Inner rows: ID 1..Keys with V = ID % 3, so that V repeats too.
  std::vector<std::u16string> Inner;
  for (int32_t ID = 1; ID <= Keys; ++ID) {
    Inner.push_back(IntegerToStr(ID));
    Inner.push_back(IntegerToStr(ID % 3));
  }
  std::vector<std::vector<const char16_t*>> InnerRows;
  for (size_t I = 0; I < Inner.size(); I += 2) InnerRows.push_back({Inner[I].c_str(), Inner[I + 1].c_str()});
  Insert(u"I", {u"ID", u"V"}, InnerRows);
  int64_t IDSum = 0, VSum = 0;
  for (int32_t N = 0; N < 2 * Keys; ++N) {
    IDSum += N % Keys + 1;
    VSum += (N % Keys + 1) % 3;
  }
  IDSum += 25 * 7;
  VSum += 25 * (7 % 3);
  const std::string ByKey = std::to_string(2 * Keys + 25) + "|" + std::to_string(IDSum) + "|" + std::to_string(VSum);
  EXPECT_EQ(Select(u"SELECT COUNT(*), SUM(I.\"ID\"), SUM(I.\"V\") FROM \"O\" INNER JOIN \"I\" ON I.\"ID\" = O.\"K\" "
                   u"NOJOINOPTIMIZE"),
            std::vector<std::string>{ByKey});
  // Joined on the repeating V, counted by brute force: keys 1 and 2 meet about a third of the inner
  // rows each, every other key none.
  int64_t Expected = 0;
  for (size_t I = 0; I < Texts.size(); I += 2) {
    const int32_t K = StrToInteger(Texts[I]);
    for (int32_t ID = 1; ID <= Keys; ++ID)
      if (ID % 3 == K) ++Expected;
  }
  EXPECT_EQ(Select(u"SELECT COUNT(*) FROM \"O\" INNER JOIN \"I\" ON I.\"V\" = O.\"K\" NOJOINOPTIMIZE"),
            std::vector<std::string>{std::to_string(Expected)});
}

void RunCases(QueryCaseTest& Test, const std::vector<TQueryCase>& Cases) {
  for (const TQueryCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.SQL));
    EXPECT_EQ(Test.SelectRows(C.SQL, C.Ordered), C.Rows);
  }
}

}  // namespace
}  // namespace kvr::test
