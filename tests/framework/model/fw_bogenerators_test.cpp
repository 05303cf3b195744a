// The default scripts of a business object over the Farmers sample and a few tables of their own: each
// generated text is compared with what it must say and then run on the engine (the searches inserted
// and every search run through the view script, the views created and read).
#include "engine/base/kvrstredit.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/model/fwbogenerators.h"
#include "platform/rtl/rtlformat.h"
#include "tests/framework/model/fw_farmersfixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr::test {
namespace {

// Checks the scripts generated from a table's columns, first as text and then by running them. The
// generators take a table name, some also an alias, and look at the columns the table has, so a
// test creates its table before asking for a script. Searches are stored as WHERE fragments in the
// Searches table; a fragment replaces the %s of the view script, and its bracketed prompts are
// then filled by ReplaceParamsInSQLStr. That last step relies on the TestingUnderway flag, which
// the fixture switches on in SetUp and off again in TearDown.
class BOGeneratorsTest : public FarmersDBTest {
 protected:
  void SetUp() override {
    FarmersDBTest::SetUp();
    ConnectFarmers(50);
    // Search prompts take their test values.
    DBObject()->TestingUnderway = true;
    // The columns are chosen to steer the searches: Name gives a text search, FarmersID and
    // PeopleID give picks by key, StatusID gives a status pick and TypeID gives none.
    Run(u"CREATE TABLE Herds (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(60), FarmersID INTEGER, "
        u"PeopleID INTEGER, StatusID INTEGER, TypeID INTEGER, PRIMARY KEY (ID))");
    Run(u"INSERT INTO Herds (Name, FarmersID, PeopleID, StatusID, TypeID) VALUES ('Jerseys', 1, 1, 1, 1)");
  }
  void TearDown() override {
    // Switched off before the base fixture tears down, while the state made in SetUp is still in
    // place.
    DBObject()->TestingUnderway = false;
    FarmersDBTest::TearDown();
  }
  // Runs a "!"-separated script; the result lines that report a failure.
  static std::vector<std::string> ScriptErrors(const std::u16string& aScript) {
    const std::string Result = U8(DBObject()->ExecuteMultipartSQLStatementOrScript(aScript));
    std::vector<std::string> Errors;
    size_t Start = 0;
    while (Start < Result.size()) {
      // Either character ends a line. A \r\n pair only yields an extra empty line, which cannot
      // match below.
      size_t End = Result.find_first_of("\r\n", Start);
      if (End == std::string::npos) End = Result.size();
      const std::string Line = Result.substr(Start, End - Start);
      // Leaving out the first letter matches both "Error" and "error".
      if (Line.find("rror") != std::string::npos) Errors.push_back(Line);
      Start = End + 1;
    }
    return Errors;
  }
};

TEST_F(BOGeneratorsTest, TheSearchesOfATableAreInsertedAndEachRunsThroughItsViewScript) {
  const std::u16string Script = DefaultSearchesScriptOf(u"Herds");
  // 44 is the length of this header: 42 characters and two \r. Another table name would need
  // another number.
  EXPECT_EQ(Script.substr(0, 44), u"    /**** DEFAULT SEARCHES FOR Herds ****/\r\r");
  EXPECT_EQ(ScriptErrors(Script), std::vector<std::string>{});
  // Ordering by ID gives the order of insertion, so this pins the sequence of the script as well
  // as its names.
  EXPECT_EQ(Rows(u"SELECT Name, Application, AuthorID FROM Searches WHERE LinkTable = 'Herds' ORDER BY ID"),
            (std::vector<std::string>{"All Records|General|1", "Search Date Edited|General|1", "Search Name|General|1",
                                      "Pick Farmers|General|1", "Pick People|General|1",
                                      "Pick Record StatusID|General|1"}));
  // The bracketed part is stored as it stands and is only replaced when the search is run. The
  // trailing blank belongs to the stored text.
  EXPECT_EQ(Rows(u"SELECT SQLStr FROM Searches WHERE Name = 'Pick Record StatusID'"),
            std::vector<std::string>{"WHERE StatusID = [LUStatus Herds] "});
  EXPECT_EQ(Rows(u"SELECT SQLStr FROM Searches WHERE Name = 'Search Name'"),
            std::vector<std::string>{"WHERE UPPER(\"Name\") LIKE UPPER('%[STR ]%') "});

  const std::u16string View = DefaultViewScript(u"Herds", u"H");
  TfwQuery* Q = ExecQ();
  Q->RefreshData(u"SELECT Name, SQLStr FROM Searches WHERE LinkTable = 'Herds' ORDER BY ID");
  std::vector<std::pair<std::u16string, std::u16string>> Searches;
  // The searches are copied out and the shared query is closed before the loop below runs
  // statements of its own.
  for (Q->First(); !Q->Eof(); Q->Next()) Searches.emplace_back(Q->Fields(0)->AsString(), Q->Fields(1)->AsString());
  Q->CloseUnprepare();
  for (const auto& [Name, Where] : Searches) {
    SCOPED_TRACE(U8(Name));
    // The fragment must go into %s first, because the prompts to be replaced are inside it. Rows
    // answers "<not opened>" for a statement that fails, so this checks that each search opens,
    // not which rows it finds.
    EXPECT_NE(Rows(DBObject()->ReplaceParamsInSQLStr(ReplaceAllStr(View, u"%s", Where, false))),
              std::vector<std::string>{"<not opened>"});
  }
}

TEST_F(BOGeneratorsTest, SearchesFollowTheColumnsTheTableHas) {
  // Each case pairs a table layout with the exact searches it must give. In the first, FullName is
  // searched instead of Name, and DateDone gets a date search while DateCreated gets none of its
  // own. In the second, Litres adds nothing and CropsID gives a pick. In the third, the foreign
  // key gives "Pick VisitType" and the plain TypeID column gives no search.
  struct {
    const char* Name;
    const char16_t* Create;
    std::vector<std::string> Searches;
  } Cases[] = {
      {"DateCurrentCompleteAndFullName",
       u"CREATE TABLE Visits (ID INTEGER GENERATED ALWAYS AS IDENTITY, FullName VARCHAR(60), Name VARCHAR(60), "
       u"DateDone DATE, DateCreated TIMESTAMP, \"Current\" BOOLEAN, Complete BOOLEAN, PRIMARY KEY (ID))",
       {"All Records", "Search Date Edited", "Search \"DateDone\"", "Current Only", "Not Complete", "Search FullName"}},
      {"NoStatusNoTextColumn",
       u"CREATE TABLE Visits (ID INTEGER GENERATED ALWAYS AS IDENTITY, Litres INTEGER, CropsID INTEGER, "
       u"PRIMARY KEY (ID))",
       {"All Records", "Search Date Edited", "Pick Crops"}},
      // The key to Types gives a pick list of its own, the plain pick stays away from TypeID columns.
      {"KeyToTypes",
       u"CREATE TABLE Visits (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(60), TypeID INTEGER, "
       u"VisitTypeID INTEGER, PRIMARY KEY (ID), "
       u"CONSTRAINT \"VisitTypeID\" FOREIGN KEY (\"VisitTypeID\") REFERENCES Types (\"ID\"))",
       {"All Records", "Search Date Edited", "Search Name", "Pick VisitType"}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // All cases create a table of the same name, so each must remove its table and searches at the
    // end of the loop body.
    Run(C.Create);
    EXPECT_EQ(ScriptErrors(DefaultSearchesScriptOf(u"Visits")), std::vector<std::string>{});
    EXPECT_EQ(Rows(u"SELECT Name FROM Searches WHERE LinkTable = 'Visits' ORDER BY ID"), C.Searches);
    const std::u16string View = DefaultViewScript(u"Visits", u"V");
    TfwQuery* Q = ExecQ();
    Q->RefreshData(u"SELECT SQLStr FROM Searches WHERE LinkTable = 'Visits' ORDER BY ID");
    std::vector<std::u16string> Wheres;
    for (Q->First(); !Q->Eof(); Q->Next()) Wheres.push_back(Q->Fields(0)->AsString());
    Q->CloseUnprepare();
    for (const std::u16string& Where : Wheres) {
      SCOPED_TRACE(U8(Where));
      EXPECT_NE(Rows(DBObject()->ReplaceParamsInSQLStr(ReplaceAllStr(View, u"%s", Where, false))),
              std::vector<std::string>{"<not opened>"});
    }
    // Searches rows are not tied to the table's life. Left behind, they would show up in the next
    // case's list.
    Run(u"DELETE FROM Searches WHERE LinkTable = 'Visits'");
    Run(u"DROP TABLE Visits");
  }
  // The last case inserted this search, so an empty answer shows that the clean-up reached its
  // rows too.
  EXPECT_EQ(Rows(u"SELECT SQLStr FROM Searches WHERE Name = 'Pick VisitType'"), std::vector<std::string>{});
}

TEST_F(BOGeneratorsTest, ATableNameWithAQuoteIsDoubledInsideTheLiterals) {
  const std::u16string Script = DefaultSearchesScriptOf(u"Farm's");
  // The name is quoted twice over, as the search text is itself a literal inside the INSERT. The
  // quote in Farm's is doubled to '' for the inner literal and again to '''' for the outer one.
  EXPECT_NE(Script.find(u"UPPER(LinkTable) = UPPER(''Farm''''s'') )"), std::u16string::npos);
  EXPECT_EQ(ScriptErrors(Script), std::vector<std::string>{});
  // No table of this name is created, so only the two searches that need no particular column are
  // made.
  EXPECT_EQ(Rows(u"SELECT LinkTable, Name FROM Searches WHERE LinkTable = 'Farm''s' ORDER BY ID"),
            (std::vector<std::string>{"Farm's|All Records", "Farm's|Search Date Edited"}));
  const std::vector<std::string> Stored =
      Rows(u"SELECT SQLStr FROM Searches WHERE LinkTable = 'Farm''s' AND Name = 'Search Date Edited'");
  ASSERT_EQ(Stored.size(), 1u);
  // The INSERT has taken off one level of quoting: '''' in the script is stored as '', which is
  // right for running the search.
  EXPECT_NE(Stored[0].find("AND UPPER(LinkTable) = UPPER('Farm''s') ) "), std::string::npos);
  // The diary script is run directly and not stored through a literal, so a single doubling is
  // enough here.
  EXPECT_NE(DefaultDiaryScript(u"Farm's", u"F").find(u"CAST('Farm''s' AS VARCHAR(40))"), std::u16string::npos);
}

TEST_F(BOGeneratorsTest, TheCaptionExpressionPrefersFullNameThenTitleThenName) {
  // Name stands before FullName and Title in these tables, so the result shows preference and not
  // column order. Without any of the three the ID is cast to text, and without an ID the
  // expression is empty. The blanks around each expression are part of it.
  struct {
    const char16_t* Columns;
    const char16_t* Expected;
  } Cases[] = {
      {u"ID INTEGER, Name VARCHAR(20), FullName VARCHAR(20), Title VARCHAR(20)", u" FullName "},
      {u"ID INTEGER, Name VARCHAR(20), Title VARCHAR(20)", u" \"Title\" "},
      {u"ID INTEGER, Name VARCHAR(20)", u" \"Name\" "},
      {u"ID INTEGER, Litres INTEGER", u" CAST(\"ID\" as VARCHAR) "},
      {u"Litres INTEGER", u""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(U8(C.Columns));
    Run(u"CREATE TABLE Tanks (" + std::u16string(C.Columns) + u")");
    EXPECT_EQ(DefaultCaptionExpression(u"Tanks"), C.Expected);
    Run(u"DROP TABLE Tanks");
  }
}

TEST_F(BOGeneratorsTest, DisplayListViewAndDiaryScriptsReadAsTheTemplatesAndRun) {
  EXPECT_EQ(DefaultDisplayScript(u"Herds"), u" SELECT \r    \"Name\"  as \"Name\", ID \r FROM \"Herds\" \r WHERE ID = %d ");
  EXPECT_EQ(DefaultListScript(u"Herds"), u" SELECT \r    \"Name\"  as \"Name\", ID \r FROM \"Herds\" \r ORDER BY Name ");
  // FormatValues puts 1 in place of %d. The row is the caption followed by the ID, the order in
  // which both scripts select them.
  EXPECT_EQ(Rows(FormatValues(DefaultDisplayScript(u"Herds"), 1)), std::vector<std::string>{"Jerseys|1"});
  EXPECT_EQ(Rows(DefaultListScript(u"Herds")), std::vector<std::string>{"Jerseys|1"});

  // The FarmersID column brings in the join to Farmers. The %s at the end is left for a WHERE
  // clause, so the script cannot run until it is replaced.
  EXPECT_EQ(DefaultViewScript(u"Crops", u"C"),
            u" SELECT \r    ID, \r    FarmersID, \r    Name, \r    Hectares\r \r  FROM Crops C\r"
            u"  LEFT JOIN Farmers Fa ON Fa.ID = C.FarmersID \r\r%s");
  EXPECT_EQ(Rows(ReplaceAllStr(DefaultViewScript(u"Crops", u"C"), u"%s", u"WHERE C.ID = 3", false)),
            std::vector<std::string>{"3|2|Wheat|20"});

  // This table has the columns the diary script can draw on: Title as caption, Memo with a
  // fallback text, DateDone for both start and end, Complete as the read-only flag and PeopleID
  // for the join.
  Run(u"CREATE TABLE Visits (ID INTEGER GENERATED ALWAYS AS IDENTITY, Title VARCHAR(60), Memo VARCHAR(200), "
      u"DateDone TIMESTAMP, Complete BOOLEAN, PeopleID INTEGER, PRIMARY KEY (ID))");
  // The first visit lies in 2024 and has no memo, to bring out the fallback text. The second lies
  // in 2023, outside the period asked for below.
  Run(u"INSERT INTO Visits (Title, Memo, DateDone, Complete, PeopleID) VALUES "
      u"('Vet', NULL, TIMESTAMP '2024-05-02 10:00:00', FALSE, 1), ('Shearer', 'Spring', "
      u"TIMESTAMP '2023-01-01 08:00:00', TRUE, 1)");
  const std::u16string Diary = DefaultDiaryScript(u"Visits", u"V");
  EXPECT_EQ(Diary,
            u"--TEST SCRIPT, **assumes existence of DateDone** \rSELECT \r  ID, \r  CAST('Visits' AS VARCHAR(40)) as "
            u"Tablename, \r \"Title\"  as Title, \r  COALESCE(V.Memo, '--no subject--') as Memo, \r  CAST(V.DateDone as "
            u"TIMESTAMP) as DateStart, \r  CAST(V.DateDone as TIMESTAMP) as DateEnd, \r  True as ExecData, \r '' as "
            u"Hint, \r  1 as StateID, \r  Complete as ReadOnly \r\rFROM Visits V \r  LEFT JOIN People P ON P.ID = "
            u"V.PeopleID \r\rWHERE V.DateDone BETWEEN CAST(CAST('%1:s' AS TIMESTAMP) AS DATE)\rAND  CAST(CAST('%0:s' "
            u"AS TIMESTAMP) AS DATE)");
  // The diary fills argument 1 with the period's start and argument 0 with its end.
  const std::u16string Filled = ReplaceAllStr(ReplaceAllStr(Diary, u"%1:s", u"2024-01-01 00:00:00", false), u"%0:s",
                                              u"2024-12-31 00:00:00", false);
  const std::vector<std::string> Diaries = Rows(Filled);
  ASSERT_EQ(Diaries.size(), 1u);
  // The first 27 characters cover ID, table name, caption and memo. The dates and flags after them
  // are not compared.
  EXPECT_EQ(Diaries[0].substr(0, 27), "1|Visits|Vet|--no subject--");
}

TEST_F(BOGeneratorsTest, SummaryViewsAreMadeForDecimalAndFloatColumnsOnly) {
  // Herds has only integer and text columns, so there is nothing to sum and just the header comes
  // out.
  EXPECT_EQ(DefaultViewsScriptOf(u"Herds", u"H"), u"    /*****  VIEW SCRIPTS FOR : Herds   *****/\r\r");

  Run(u"CREATE TABLE Yields (ID INTEGER GENERATED ALWAYS AS IDENTITY, CropsID INTEGER, StatusID INTEGER, "
      u"Tonnes DECIMAL(10,2), Moisture FLOAT, PRIMARY KEY (ID))");
  Run(u"INSERT INTO Yields (CropsID, StatusID, Tonnes, Moisture) VALUES (1, 1, 2.5, 0.5), (1, 2, 1.5, 0.25), "
      u"(2, 1, 4, 1)");
  const std::u16string Script = DefaultViewsScriptOf(u"Yields", u"Y");
  // There is one view for each key column, named from the alias and the column without its ID
  // ending: Y and CropsID give Y_Crops. Both number columns are summed in each view, and the "!"
  // ends a statement for the script runner.
  EXPECT_EQ(Script,
            u"    /*****  VIEW SCRIPTS FOR : Yields   *****/\r\r"
            u"CREATE VIEW Y_Crops AS SELECT \r  CropsID,\r  SUM(Tonnes) as SumTonnes,\r  SUM(Moisture) as SumMoisture"
            u"\rFROM Yields\rGROUP BY CropsID!\r\r"
            u"CREATE VIEW Y_Status AS SELECT \r  StatusID,\r  SUM(Tonnes) as SumTonnes,\r  SUM(Moisture) as "
            u"SumMoisture\rFROM Yields\rGROUP BY StatusID!\r\r");
  EXPECT_EQ(ScriptErrors(Script), std::vector<std::string>{});
  // Crop 1 has two rows: 2.5 + 1.5 = 4 tonnes and 0.5 + 0.25 = 0.75 moisture. Crop 2 has a single
  // row.
  EXPECT_EQ(Rows(u"SELECT CropsID, SumTonnes, SumMoisture FROM Y_Crops ORDER BY CropsID"),
            (std::vector<std::string>{"1|4|0.75", "2|4|1"}));
  // Grouped by status the same rows fall differently: 2.5 + 4 = 6.5 for status 1, and 1.5 for
  // status 2.
  EXPECT_EQ(Rows(u"SELECT StatusID, SumTonnes FROM Y_Status ORDER BY StatusID"),
            (std::vector<std::string>{"1|6.5", "2|1.5"}));
}

TEST_F(BOGeneratorsTest, DateColumnsGetWeekAndMonthSummaryViewsThatRun) {
  Run(u"CREATE TABLE Sales (ID INTEGER GENERATED ALWAYS AS IDENTITY, DateCreated TIMESTAMP, DateSold DATE, "
      u"Amount DECIMAL(10,2), PRIMARY KEY (ID))");
  // Two sales share a week and a month, the third falls outside both, so each view must give one
  // summed and one single row.
  Run(u"INSERT INTO Sales (DateCreated, DateSold, Amount) VALUES (CURRENT_TIMESTAMP, DATE '2024-03-04', 10), "
      u"(CURRENT_TIMESTAMP, DATE '2024-03-06', 5), (CURRENT_TIMESTAMP, DATE '2024-04-01', 2.5)");
  const std::u16string Script = DefaultViewsScriptOf(u"Sales", u"S");
  EXPECT_NE(Script.find(u"CREATE VIEW S_WeekSumDateSold AS "), std::u16string::npos) << U8(Script);
  EXPECT_NE(Script.find(u"CREATE VIEW S_MonthSumDateSold AS "), std::u16string::npos) << U8(Script);
  EXPECT_EQ(Script.find(u"DateCreated"), std::u16string::npos) << "DateCreated gets no summary views";
  EXPECT_EQ(ScriptErrors(Script), std::vector<std::string>{});
  // The key is the year followed by the week number. 4 and 6 March 2024 are both in week 10,
  // giving 202410 with 10 + 5 = 15, and 1 April is in week 14.
  EXPECT_EQ(Rows(u"SELECT YearWeek, SumAmount FROM S_WeekSumDateSold ORDER BY YearWeek"),
            (std::vector<std::string>{"202410|15", "202414|2.5"}));
  EXPECT_EQ(Rows(u"SELECT YearMonth, SumAmount FROM S_MonthSumDateSold ORDER BY YearMonth"),
            (std::vector<std::string>{"202403|15", "202404|2.5"}));
}

}  // namespace
}  // namespace kvr::test
