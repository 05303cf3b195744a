// The administrator's queries of saved searches and business objects over the Farmers sample: what a
// post reloads, the search tests and the script tests as the message log reads them, the script of a
// search run on the engine, the view-script guard, the generators filling a row, the edit form and the
// value editors. Questions are answered by the scripted dialogs.
#include "engine/base/kvrstredit.h"
#include "framework/data/fwdbhistory.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/uFrameworkDialogs.h"
#include "framework/forms/fwlinktableforms.h"
#include "framework/model/fwbogenerators.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwbusinessobjectsq.h"
#include "framework/model/fwresourcesq.h"
#include "framework/model/fwsearchesq.h"
#include "framework/model/fwsystemqueries.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlformat.h"
#include "tests/framework/model/fw_farmersfixture.h"
#include "tests/framework/model/fw_recordingwindow.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

struct TWorkbenchLogLine {
  std::string Class, Text, Link;
  bool operator==(const TWorkbenchLogLine&) const = default;
};
// The test framework finds this by argument-dependent lookup, so a failed comparison of log lines
// prints the three strings, not raw bytes.
void PrintTo(const TWorkbenchLogLine& L, std::ostream* Out) {
  *Out << "{\"" << L.Class << "\", \"" << L.Text << "\", \"" << L.Link << "\"}";
}

// Records the tests' runs of the self-test runner.
std::vector<std::string>& TesterRuns() {
  static std::vector<std::string> Runs;
  return Runs;
}
// Takes the place of the real runner and writes down each call instead of running SQL. It derives
// from TComponent so that the registry can make it, and from IfwDBTester so that the caller
// accepts it as a runner.
class TStandInDBTester : public TComponent, public IfwDBTester {
 public:
  explicit TStandInDBTester(TComponent* AOwner) : TComponent(AOwner) {}
  void TestSearches(bool aAskFirst, bool aOpenGrids) override {
    // A flag leaves its word in the entry only when it is true: asking first without grids gives
    // "all:ask", both flags give "all:askgrids".
    TesterRuns().push_back(std::string("all:") + (aAskFirst ? "ask" : "") + (aOpenGrids ? "grids" : ""));
  }
  void TestSearches(const std::u16string& aTableName, const std::u16string& aViewScript) override {
    TesterRuns().push_back("table:" + U8(aTableName) + ":" + U8(aViewScript));
  }
  void TestAllResources(bool aAskFirst) override {
    TesterRuns().push_back(std::string("resources:") + (aAskFirst ? "ask" : ""));
  }
};

class WorkbenchQueriesTest : public FarmersDBTest {
 protected:
  void SetUp() override {
    FarmersDBTest::SetUp();
    TesterRuns().clear();
    // No runner until a test registers one (a class that is none counts as missing).
    RegisterClass(fwDBTesterClass, [](TComponent* O) { return std::make_unique<TComponent>(O); });
    RegisterRecordingEditWindows();
    RegisterSystemQueryClasses();
    ConnectFarmers(50);
    // The script must be in the table before the business objects are created from it, or the
    // Farmers object would be built without one. Staff is left without a view script, and later
    // tests count on that.
    Run(u"UPDATE BusinessObjects SET ViewScript = 'SELECT * FROM Farmers %s' WHERE Name = 'Farmers'");
    BusObjList().CreateBOsFromDB();
    // The hook captures this fixture, so it must not outlive the test; TearDown replaces it. The
    // fourth argument is dropped, so the tests compare class, text and link alone.
    LogHooks().AddLinkedToMessageLog = [this](const std::u16string& aText, const std::u16string& aClass,
                                              const std::u16string& aLink, const std::u16string&) {
      Log.push_back({U8(aClass), U8(aText), U8(aLink)});
    };
  }
  void TearDown() override {
    LogHooks() = TfwLogHooks();
    FarmersDBTest::TearDown();
    UnregisterAllClasses();
    UnregisterAllRecordCommands();
  }
  // Returns -1 unless exactly one row has the name. The name goes between SQL quotes as it is, so
  // pass names without an apostrophe.
  static int32_t BusinessObjectsID(std::u16string_view aName) {
    const std::vector<std::string> IDs =
        Rows(u"SELECT ID FROM BusinessObjects WHERE Name = '" + std::u16string(aName) + u"'");
    return IDs.size() == 1 ? std::stoi(IDs[0]) : -1;
  }
  // Writes the row with plain SQL instead of posting through TSearchesQ, so none of the reloading
  // done by a post takes place. QuoteString lets the search text itself hold quotes.
  static int32_t NewSearch(std::u16string_view aName, std::u16string_view aLinkTable, std::u16string_view aSQL,
                           bool aCurrent = true) {
    Run(u"INSERT INTO Searches (Name, LinkTable, SQLStr, \"Current\") VALUES (" + QuoteString(aName, u'\'') + u", " +
        QuoteString(aLinkTable, u'\'') + u", " + QuoteString(aSQL, u'\'') + u", " + (aCurrent ? u"TRUE" : u"FALSE") +
        u")");
    // The new row is taken to be the one with the highest ID, which holds as long as IDs only
    // grow.
    return std::stoi(Rows(u"SELECT MAX(ID) FROM Searches")[0]);
  }
  std::vector<TWorkbenchLogLine> Log;
};

// ---- Saved searches ----

TEST_F(WorkbenchQueriesTest, PostingASearchReloadsTheSearchesOfItsBusinessObjectOnly) {
  TfwBusinessObject* Farmers = BusObjByName(u"Farmers");
  ASSERT_NE(Farmers, nullptr);
  EXPECT_EQ(Farmers->ActionsCount(atEntity, atSearch), 0);
  TSearchesQ Q(nullptr);
  // No saved search has this ID, so the query starts without a current row and both records below
  // are new ones.
  Q.SetID(100000);
  // The two posts differ only in their table, so any difference in what gets reloaded comes from
  // LinkTable alone.
  for (const char16_t* Table : {u"Farmers", u"Nowhere"}) {
    // Set before Insert, because the new row takes its LinkTable from here; the test never assigns
    // that field itself.
    Q.SetLinkTable(Table);
    Q.Insert();
    EXPECT_EQ(Q.FieldByName(u"LinkTable")->AsString(), Table);
    Q.FieldByName(u"Name")->SetAsString(u"Large farms");
    Q.FieldByName(u"SQLStr")->SetAsString(u"WHERE ID > 1");
    Q.Post();
  }
  // One and not two: both rows are stored, but the search of "Nowhere" adds nothing to the Farmers
  // object.
  EXPECT_EQ(Farmers->ActionsCount(atEntity, atSearch), 1);
  EXPECT_EQ(Rows(u"SELECT LinkTable, Name FROM Searches ORDER BY ID"),
            (std::vector<std::string>{"Farmers|Large farms", "Nowhere|Large farms"}));
}

TEST_F(WorkbenchQueriesTest, TestingTheSearchesOfATableCountsTheBrokenOnes) {
  TSearchesQ Q(nullptr);
  // A table without current searches: 0 records asked about, 0 errors.
  const int32_t Old = NewSearch(u"Old", u"Crops", u"WHERE Nothing = 1", false);
  // The row only tells the command which table to test. "Old" is the one Crops search and is not
  // current, so the question speaks of 0 records although a row exists.
  Q.SetID(Old);
  ScriptedDialogs()
      .Expect(dkMessage,
              u"TEST ALL SQL FOR THIS \"LinkTable\" This may take some time as it involves actually running SQL for 0 "
              u"records. Do you want to continue?")
      .Result = mrYes;
  // The answers have to be scripted before this call, since the question is asked while it runs.
  Q.Test_All_Searches_For_This_LinkTable();
  ScriptedDialogs().VerifyAllUsed();
  // Even with nothing to test, the closing line with the total is written.
  EXPECT_EQ(Log, (std::vector<TWorkbenchLogLine>{{"SectionEnd", "Test All Complete, 0 errors noted", ""}}));

  Log.clear();
  // Good and Broken are both counted although their table names differ in case, which gives the 2
  // in the question. Retired has bad SQL too, but it is not current and must leave no trace in the
  // log.
  const int32_t Good = NewSearch(u"Good", u"farmers", u"WHERE ID > 1");
  const int32_t Broken = NewSearch(u"Broken", u"Farmers", u"WHERE NoSuchColumn = 1");
  NewSearch(u"Retired", u"Farmers", u"WHERE Broken Beyond", false);
  Q.SetID(Broken);
  ScriptedDialogs()
      .Expect(dkMessage,
              u"TEST ALL SQL FOR THIS \"LinkTable\" This may take some time as it involves actually running SQL for 2 "
              u"records. Do you want to continue?")
      .Result = mrYes;
  // Two errors are logged but the total is 1. Good stops at the lookup of its business object,
  // which is case-sensitive, and that is not counted; Broken gets as far as running its SQL, and
  // that failure is.
  Q.Test_All_Searches_For_This_LinkTable();
  ScriptedDialogs().VerifyAllUsed();
  // The lower-case table name is matched in SQL, but no business object bears it exactly.
  EXPECT_EQ(Log, (std::vector<TWorkbenchLogLine>{
                     {"Error",
                      "Searches test error: Table \"farmers\" not provided with a record in the BusinessObjects table.",
                      "Searches," + std::to_string(Good)},
                     {"Error", "Error running Search Record ID: " + std::to_string(Broken),
                      "Searches," + std::to_string(Broken)},
                     {"SectionEnd", "Test All Complete, 1 errors noted", ""}}));

  // One search at a time: a good one, and a table whose object has no view script.
  Log.clear();
  // TestSearch is called directly from here on, so the total left by the run above is put back to
  // 0 by hand. It is still 0 at the end: a missing view script is logged as an error without being
  // counted.
  Q.ErrorCount = 0;
  // The last argument only labels the log line and its link, so it need not be the ID of a stored
  // search.
  Q.TestSearch(u"Farmers", u"WHERE ID > 1", 7);
  Q.TestSearch(u"Staff", u"WHERE ID > 1", 8);
  EXPECT_EQ(Log, (std::vector<TWorkbenchLogLine>{
                     {"Standard", "Search run for table: Farmers Searches Record ID: 7", "Searches,7"},
                     {"Error", "Searches test. No SQL \"ViewScript\" found for this record (8)", "Searches,8"}}));
  EXPECT_EQ(Q.ErrorCount, 0);
}

TEST_F(WorkbenchQueriesTest, TheScriptOfASearchDoublesItsQuotesAndRecreatesTheRow) {
  // The search text already holds a doubled quote. Inside the INSERT each quote is doubled once
  // more, so '%O''B%' becomes ''%O''''B%''. Double quotes, as in the description, stay as they
  // are.
  const std::u16string Script =
      SearchToSQLScript(u"O'Brien's farms", u"Farmers", u"WHERE Name LIKE '%O''B%'", u"By \"name\"", u"");
  // The heading shows the name undoubled and the table in capitals, while the VALUES keep the
  // table as given. Lines end with a carriage return alone.
  EXPECT_EQ(Script,
            u"-- QUORRA AUTOMATED SQL FOR \"O'Brien's farms\" FARMERS Search --\r"
            u"INSERT INTO Searches \r(\"Name\", LinkTable, SQLStr, Description, ObjectProperties)\r VALUES\r"
            u"('O''Brien''s farms', 'Farmers', 'WHERE Name LIKE ''%O''''B%''', 'By \"name\"', '') \r!\r");
  // The missing first letter lets one search catch both "Error" and "error" in the result text.
  EXPECT_EQ(DBObject()->ExecuteMultipartSQLStatementOrScript(Script).find(u"rror"), std::u16string::npos);
  // The round trip: running the script takes away exactly the one level of doubling it added, so
  // the row holds the strings that were passed in.
  EXPECT_EQ(Rows(u"SELECT Name, LinkTable, SQLStr, Description FROM Searches"),
            std::vector<std::string>{"O'Brien's farms|Farmers|WHERE Name LIKE '%O''B%'|By \"name\""});

  // Declined: nothing handed on.
  TSearchesQ Q(nullptr);
  // The command works on a current row, so the query is moved to the one the script has just
  // created.
  Q.SetID(std::stoi(Rows(u"SELECT MAX(ID) FROM Searches")[0]));
  ScriptedDialogs().Expect(dkMessage, SfwExportRecordToSQL).Result = mrNo;
  Q.Reverse_Engineer_To_SQL();
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(LastTimedMessage(), "Process cancelled");
}

TEST_F(WorkbenchQueriesTest, TheViewScriptOfASearchShowsAsThreeHtmlColumns) {
  // The #13 puts a carriage return between the two halves, which makes two lines and so two
  // paragraphs. The <b> is there to show that the script is escaped before it is placed in the
  // HTML.
  Run(u"UPDATE BusinessObjects SET ViewScript = 'SELECT * ' + #13 + 'FROM Farmers <b>' WHERE Name = 'Farmers'");
  // The name is passed in capitals and still finds the row; the heading then shows the stored
  // spelling, "Farmers".
  const std::vector<std::string> Shown = Rows(BusinessObjectViewScriptSQL(u"FARMERS"));
  EXPECT_EQ(Shown, std::vector<std::string>{"<b>RecordID: " + std::to_string(BusinessObjectsID(u"Farmers")) +
                                            "</b>|<b>View Script for the Business Object: Farmers</b>|"
                                            "<p class=\"SQL\">SELECT * </p><p class=\"SQL\">FROM Farmers "
                                            "&lt;b&gt;</p>"});
}

TEST_F(WorkbenchQueriesTest, TheWholeDatabaseTestGoesToTheRegisteredRunner) {
  TSearchesQ Q(nullptr);
  // SetUp registered a plain TComponent under the runner's name. An object can be made from it,
  // but it is no IfwDBTester, so the command reports that there is no runner.
  ScriptedDialogs().Expect(dkMessage, SfwNoDBTester);
  Q.Test_ALL_Searches_Whole_DB();
  ScriptedDialogs().VerifyAllUsed();
  RegisterClass(fwDBTesterClass, [](TComponent* O) { return std::make_unique<TStandInDBTester>(O); });
  Q.Test_ALL_Searches_Whole_DB();
  EXPECT_EQ(TesterRuns(), std::vector<std::string>{"all:ask"});
}

TEST_F(WorkbenchQueriesTest, TheResourcesTestIsARecordCommandRunByTheRegisteredRunnerAskingFirst) {
  RegisterResourcesQueryClass();
  TResourcesQ Q(nullptr);
  // The command is fetched from the registered list and not called as a method, so the test also
  // covers its registration and its name.
  std::vector<TfwRecordCommand> Commands = RecordCommandsOf(u"TResourcesQ");
  auto Test = std::find_if(Commands.begin(), Commands.end(),
                           [](const TfwRecordCommand& C) { return C.Name == u"Test_All_Resource_SQLStrs"; });
  // An assertion that ends the test, because Test is dereferenced below and must not be the end
  // iterator.
  ASSERT_NE(Test, Commands.end());
  ScriptedDialogs().Expect(dkMessage, SfwNoDBTester);
  Test->Run(Q);
  ScriptedDialogs().VerifyAllUsed();
  // The failed attempt must leave no entry; otherwise the single entry expected at the end would
  // prove nothing.
  EXPECT_TRUE(TesterRuns().empty());
  RegisterClass(fwDBTesterClass, [](TComponent* O) { return std::make_unique<TStandInDBTester>(O); });
  Test->Run(Q);
  EXPECT_EQ(TesterRuns(), std::vector<std::string>{"resources:ask"});
}

// ---- Business objects ----

TEST_F(WorkbenchQueriesTest, AChangedViewScriptAsksAndClearsTheSearchLayouts) {
  // The search and the two grid settings are what a changed view script can make stale. Only
  // 'CropsFarmersChildGrid' shows Farmers as a child grid; 'FarmersGrid' is there to prove that it
  // is spared.
  NewSearch(u"Big", u"Farmers", u"WHERE ID > 1");
  Run(u"UPDATE Searches SET ObjectProperties = 'layout'");
  Run(u"INSERT INTO SystemDB.ConfigurationSettings (SectionName, ElementName, \"Value\", StaffID) VALUES "
      u"('CropsFarmersChildGrid', 'Grid', 'x', 0), ('FarmersGrid', 'Grid', 'y', 0)");
  TBusinessObjectsQ Q(nullptr);
  Q.SetID(BusinessObjectsID(u"Farmers"));
  ASSERT_TRUE(Q.Active());
  EXPECT_FALSE(Q.ViewScriptChanged);

  // Another column: posted without a question.
  Q.Edit();
  // A change to a column other than ViewScript leaves the flag down, so no dialog is scripted for
  // this post.
  Q.FieldByName(u"Icon")->SetAsInteger(9);
  EXPECT_FALSE(Q.ViewScriptChanged);
  Q.Post();

  // Update answers the question about the layouts and Pick chooses an item in the dialog that
  // follows. Yes empties the layout and removes the child grid's setting; No keeps both. Item 0
  // leaves the script untested, item 1 runs it once, and item 2 hands the table and script to the
  // registered runner. An empty Timed means that no message is checked.
  struct {
    TModalResult Update;
    int32_t Pick;
    const char* Layout;
    std::vector<std::string> Settings;
    const char* Timed;
    std::vector<std::string> Runs;
  } Cases[] = {
      {mrYes, 0, "", {"FarmersGrid"}, "View Script not Tested", {}},
      {mrNo, 1, "layout", {"CropsFarmersChildGrid", "FarmersGrid"}, "ViewScript run once, successfully", {}},
      {mrNo, 2, "layout", {"CropsFarmersChildGrid", "FarmersGrid"}, "",
       {"table:Farmers:SELECT ID, Name FROM Farmers %s"}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Pick);
    // The Yes case clears the layouts, so each round puts them back first; without this the No
    // cases would find nothing left to keep.
    Run(u"UPDATE Searches SET ObjectProperties = 'layout'");
    Run(u"DELETE FROM SystemDB.ConfigurationSettings WHERE ElementName = 'Grid'");
    Run(u"INSERT INTO SystemDB.ConfigurationSettings (SectionName, ElementName, \"Value\", StaffID) VALUES "
        u"('CropsFarmersChildGrid', 'Grid', 'x', 0), ('FarmersGrid', 'Grid', 'y', 0)");
    TesterRuns().clear();
    Log.clear();
    RegisterClass(fwDBTesterClass, [](TComponent* O) { return std::make_unique<TStandInDBTester>(O); });
    Q.Edit();
    // From the second round on, the field already holds this text, and the question is still
    // expected.
    Q.FieldByName(u"ViewScript")->SetAsString(u"SELECT ID, Name FROM Farmers %s");
    ScriptedDialogs()
        .Expect(dkMessage,
                u"ViewScript changed, ObjectProperties of \"Searches\" for this entity be invalid if field-names are "
                u"added, or changed. \rUpdate ObjectProperties of Searches?")
        .Result = C.Update;
    // Registered before Post, because Post opens this dialog modally and returns only after it is
    // closed. Item 1 is expected to be preselected.
    ExpectModal<TfwRadioGroupForm>([&](TfwRadioGroupForm& F) {
      EXPECT_EQ(F.Caption(), u"Please pick one of the following");
      EXPECT_EQ(F.SelectedItem(), 1);
      F.SetSelectedItem(C.Pick);
      // Enabled by hand, so the click does not depend on whether setting the item from code has
      // already enabled the button.
      F.btnOK->SetEnabled(true);
      Click(F.btnOK);
    });
    Q.Post();
    ScriptedDialogs().VerifyAllUsed();
    // COALESCE makes a cleared layout read the same whether it is stored as NULL or as an empty
    // string.
    EXPECT_EQ(Rows(u"SELECT COALESCE(ObjectProperties, '') FROM Searches"), std::vector<std::string>{C.Layout});
    EXPECT_EQ(Rows(u"SELECT SectionName FROM SystemDB.ConfigurationSettings WHERE ElementName = 'Grid' ORDER BY "
                   u"SectionName"),
              C.Settings);
    if (*C.Timed != 0) {
      EXPECT_EQ(LastTimedMessage(), C.Timed);
    }
    EXPECT_EQ(TesterRuns(), C.Runs);
    EXPECT_TRUE(Q.ViewScriptChanged);
    if (C.Pick == 1) {
      EXPECT_EQ(Log, (std::vector<TWorkbenchLogLine>{{"Success", "ViewScript run once, successfully", ""}}));
    }
    EXPECT_EQ(Rows(u"SELECT ViewScript FROM BusinessObjects WHERE Name = 'Farmers'"),
              std::vector<std::string>{"SELECT ID, Name FROM Farmers %s"});
    // Still set: a second change asks again.
    EXPECT_TRUE(Q.ViewScriptChanged);
  }
}

// The object's name is matched as written: an underscore in it is no wildcard.
TEST_F(WorkbenchQueriesTest, ClearingTheChildGridLayoutsMatchesTheNameAsWritten) {
  // In a LIKE pattern "_" stands for any one character, so an unescaped 'Farm_rs' would match
  // 'Farmers' as well. Of the two settings below only the first may go; the second is the one such
  // a pattern would wrongly take.
  Run(u"UPDATE BusinessObjects SET Name = 'Farm_rs' WHERE Name = 'Farmers'");
  Run(u"INSERT INTO SystemDB.ConfigurationSettings (SectionName, ElementName, \"Value\", StaffID) VALUES "
      u"('CropsFarm_rsChildGrid', 'Grid', 'x', 0), ('CropsFarmersChildGrid', 'Grid', 'y', 0)");
  TBusinessObjectsQ Q(nullptr);
  Q.SetID(BusinessObjectsID(u"Farm_rs"));
  ASSERT_TRUE(Q.Active());
  Q.Edit();
  Q.FieldByName(u"ViewScript")->SetAsString(u"SELECT ID, Name FROM Farmers %s");
  ScriptedDialogs()
      .Expect(dkMessage,
              u"ViewScript changed, ObjectProperties of \"Searches\" for this entity be invalid if field-names are "
              u"added, or changed. \rUpdate ObjectProperties of Searches?")
      .Result = mrYes;
  ExpectModal<TfwRadioGroupForm>([&](TfwRadioGroupForm& F) {
    // Item 0 leaves the script untested, as this test is only about the layouts.
    F.SetSelectedItem(0);
    F.btnOK->SetEnabled(true);
    Click(F.btnOK);
  });
  Q.Post();
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(Rows(u"SELECT SectionName FROM SystemDB.ConfigurationSettings WHERE ElementName = 'Grid'"),
            std::vector<std::string>{"CropsFarmersChildGrid"});
}

TEST_F(WorkbenchQueriesTest, TestingAllScriptsOfARowReportsEachAndTheTotal) {
  // The table in capitals still counts as a search of Farmers, and the angle brackets in the name
  // have to appear escaped in the log.
  NewSearch(u"Big <farms>", u"FARMERS", u"WHERE ID > 1");
  // Carries its own SQL quotes, since it is pasted into the UPDATE below as a finished literal.
  const std::u16string Bad = u"'SELECT * FROM NoSuchTable'";
  // The class of the last line depends on the count: five failures out of five give "MajorError",
  // four out of five give "Error". The working script goes into DisplayScript and keeps its %d
  // placeholder, so it can run only once an ID is filled in.
  struct {
    const char* Name;
    std::vector<std::u16string> Scripts;
    std::vector<std::string> LastTwo;
  } Cases[] = {
      {"FiveFail", {Bad, Bad, Bad, Bad, Bad},
       {"Success|Searches present for Business Object: <br>\"Big &lt;farms&gt;\"",
        "MajorError|Tested 5 Business Object Scripts with 5 Errors"}},
      {"FourFail", {u"'SELECT Name FROM Farmers WHERE ID = %d'", Bad, Bad, Bad, Bad},
       {"Success|Searches present for Business Object: <br>\"Big &lt;farms&gt;\"",
        "Error|Tested 5 Business Object Scripts with 4 Errors"}},
  };
  TBusinessObjectsQ Q(nullptr);
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Run(u"UPDATE BusinessObjects SET DisplayScript = " + C.Scripts[0] + u", ListScript = " + C.Scripts[1] +
        u", ViewScript = " + C.Scripts[2] + u", SummaryScript = " + C.Scripts[3] + u", DiaryScript = " + C.Scripts[4] +
        u" WHERE Name = 'Farmers'");
    // Selected after the UPDATE, so that the query reads the row with this round's scripts.
    Q.SetID(BusinessObjectsID(u"Farmers"));
    Log.clear();
    Q.Test_All_SQL_Scripts();
    std::vector<std::string> Last;
    // The start index guards the subtraction: size_t has no negative values, so with fewer than
    // two lines the loop has to begin at 0.
    for (size_t I = Log.size() >= 2 ? Log.size() - 2 : 0; I < Log.size(); ++I)
      Last.push_back(Log[I].Class + "|" + Log[I].Text);
    EXPECT_EQ(Last, C.LastTwo);
  }

  // No scripts at all: the four missing ones, the view script's error, no searches, nothing tested.
  Q.SetID(BusinessObjectsID(u"Staff"));
  Log.clear();
  // A missing view script is logged as an error and the other four as standard lines, yet the
  // total reads 0 tested with no errors: only scripts that were run are counted.
  Q.Test_All_SQL_Scripts();
  EXPECT_EQ(Log, (std::vector<TWorkbenchLogLine>{
                     {"Standard", "No Display script present for Staff", ""},
                     {"Standard", "No List script present for Staff", ""},
                     {"Error", "No View script present for Staff.", ""},
                     {"Standard", "No Summary script present for Staff", ""},
                     {"Standard", "No Diary script present for Staff", ""},
                     {"Error",
                      "NO \"SEARCHES\" found, please add at least one, so users can view data for this Business "
                      "Object.",
                      ""},
                     {"Success", "Tested 0 Business Object Scripts with no Errors", ""}}));
}

TEST_F(WorkbenchQueriesTest, GeneratingScriptsAsksBeforeOverwritingAnEditedOne) {
  // The table must really exist, because the default scripts for Herds are generated from it. Its
  // foreign key ties it to Farmers.
  Run(u"CREATE TABLE Herds (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(60), FarmersID INTEGER, "
      u"PRIMARY KEY (ID), CONSTRAINT \"FarmersID\" FOREIGN KEY (\"FarmersID\") REFERENCES Farmers (\"ID\"))");
  // Only DisplayScript holds text. ListScript is empty and ViewScript is NULL, so both can be
  // filled without an overwrite question.
  Run(u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon, DisplayScript, ListScript) VALUES "
      u"('Herds', 'N', 0, 1, 'SELECT Name FROM Herds WHERE ID = %d', '')");
  // The two answers are given in opposite combinations, so a mix-up of the overwrite and diary
  // questions would fail in both rounds.
  struct {
    TModalResult Overwrite, Diary;
    bool DisplayReplaced, DiaryFilled;
  } Cases[] = {{mrNo, mrYes, false, true}, {mrYes, mrNo, true, false}};
  for (const auto& C : Cases) {
    TBusinessObjectsQ Q(nullptr);
    Q.SetID(BusinessObjectsID(u"Herds"));
    ScriptedDialogs()
        .Expect(dkMessage, u"System will auto-generate View, List and Display Scripts for this object, Continue?")
        .Result = mrYes;
    ScriptedDialogs().Expect(dkMessage, u"DisplayScript has been edited, overwrite?").Result = C.Overwrite;
    ScriptedDialogs().Expect(dkMessage, u"Add Default Diary Script?").Result = C.Diary;
    Q.Generate_Default_Scripts();
    ScriptedDialogs().VerifyAllUsed();
    // The letter derived from the table name; the default view and diary scripts below are built
    // with the same one.
    EXPECT_EQ(Q.FirstLetter(), u"H");
    EXPECT_EQ(Q.FieldByName(u"DisplayScript")->AsString(),
              C.DisplayReplaced ? DefaultDisplayScript(u"Herds") : u"SELECT Name FROM Herds WHERE ID = %d");
    EXPECT_EQ(Q.FieldByName(u"ListScript")->AsString(), DefaultListScript(u"Herds"));
    EXPECT_EQ(Q.FieldByName(u"ViewScript")->AsString(), DefaultViewScript(u"Herds", u"H"));
    EXPECT_EQ(Q.FieldByName(u"DiaryScript")->AsString(), C.DiaryFilled ? DefaultDiaryScript(u"Herds", u"H") : u"");
    EXPECT_TRUE(Q.Modified());
    // Written into the row being edited, not posted.
    EXPECT_EQ(Rows(u"SELECT COALESCE(ViewScript, '-') FROM BusinessObjects WHERE Name = 'Herds'"),
              std::vector<std::string>{"-"});
    // Drops the generated scripts, so the next round starts from the same stored row.
    Q.Cancel();
  }
  // Declined at the first question: nothing changes.
  TBusinessObjectsQ Q(nullptr);
  Q.SetID(BusinessObjectsID(u"Herds"));
  ScriptedDialogs()
      .Expect(dkMessage, u"System will auto-generate View, List and Display Scripts for this object, Continue?")
      .Result = mrNo;
  Q.Generate_Default_Scripts();
  // After a No the row has not even been put into edit mode, so there is nothing to cancel.
  EXPECT_EQ(Q.State(), dsBrowse);
  EXPECT_FALSE(Q.Modified());
}

TEST_F(WorkbenchQueriesTest, TheEditFormOpensTheLatestRecordOrOffersToAddOne) {
  Run(u"CREATE TABLE Silos (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(40), PRIMARY KEY (ID))");
  Run(u"INSERT INTO Silos (Name) VALUES ('First')");
  Run(u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon) VALUES ('Silos', 'N', 0, 1)");
  // SetUp built the list before Silos had its row in BusinessObjects, so the list is made anew to
  // include it.
  FreeBusObjList();
  BusObjList().CreateBOsFromDB();
  TBusinessObjectsQ Q(nullptr);
  Q.SetID(BusinessObjectsID(u"Farmers"));
  Q.Show_Edit_Form();
  // The command moves the Farmers object itself to a record; the query stays on its row of
  // BusinessObjects.
  EXPECT_EQ(BusObjByName(u"Farmers")->ID(), farmers::Cara);

  Q.SetID(BusinessObjectsID(u"Silos"));
  ScriptedDialogs().Expect(dkMessage, u"No records have yet been added to this data-table, add one now?").Result =
      mrNo;
  Q.Show_Edit_Form();
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_NE(BusObjByName(u"Silos")->State(), dsInsert);
}

TEST_F(WorkbenchQueriesTest, TheStatusEditorFollowsTheCurrentRowsTable) {
  TBusinessObjectsQ Q(nullptr);
  Q.SetID(BusinessObjectsID(u"Crops"));
  // Without a StatusID field there is nothing an editor could fill, so a message takes its place
  // and the form pointer stays null.
  ScriptedDialogs().Expect(dkMessage, u"Table \"Crops\" does not have a \"StatusID\" field, cannot add records");
  Q.Add_Status_Records();
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(Q.fmStatusTableEdit, nullptr);

  // The same query is moved to another row, and the editor must take that row's table, not the one
  // tried before.
  Q.SetID(BusinessObjectsID(u"Farmers"));
  Q.Add_Status_Records();
  auto* Editor = dynamic_cast<TfwStatusEditForm*>(Q.fmStatusTableEdit);
  ASSERT_NE(Editor, nullptr);
  EXPECT_EQ(Editor->LinkTableName(), u"Farmers");
  EXPECT_TRUE(Editor->Visible());

  Q.SetID(BusinessObjectsID(u"Crops"));
  // The types editor opens for Crops, the table the status editor refused, so the StatusID
  // condition does not apply to it.
  Q.Add_Types_Records();
  auto* Types = dynamic_cast<TfwTypesEditForm*>(Q.fmTypesTableEdit);
  ASSERT_NE(Types, nullptr);
  EXPECT_EQ(Types->LinkTableName(), u"Crops");
}

TEST_F(WorkbenchQueriesTest, ADeclinedExportOfABusinessObjectAsksNothingMore) {
  TBusinessObjectsQ Q(nullptr);
  Q.SetID(BusinessObjectsID(u"Farmers"));
  ScriptedDialogs().Expect(dkMessage, SfwExportRecordToSQL).Result = mrNo;
  Q.Reverse_Engineer_Business_Object_To_SQL();
  ScriptedDialogs().VerifyAllUsed();
  // Exactly one dialog was shown: the refusal ends the command before any further question.
  EXPECT_EQ(ScriptedDialogs().Records().size(), 1u);
  EXPECT_EQ(LastTimedMessage(), "Process cancelled");
}

TEST_F(WorkbenchQueriesTest, TheRecordCommandsAreOfferedUnderTheirNames) {
  std::vector<std::string> Names;
  // The names are compared as one list, so a renamed, missing or reordered command fails here.
  // Those of the searches come first.
  for (const TfwRecordCommand& C : RecordCommandsOf(u"TSearchesQ")) Names.push_back(U8(C.Name));
  for (const TfwRecordCommand& C : RecordCommandsOf(u"TBusinessObjectsQ")) Names.push_back(U8(C.Name));
  EXPECT_EQ(Names, (std::vector<std::string>{
                       "Refresh_Searches", "Reverse_Engineer_To_SQL", "Show_BusinessObjects_View_Script",
                       "Test_All_Searches_For_This_LinkTable", "Test_ALL_Searches_Whole_DB", "Test_SQLStr_WHERE_Script",
                       "Add_Status_Records", "Add_Types_Records", "Generate_Default_Scripts",
                       "Generate_Default_Searches", "Generate_Default_Database_Views", "Generate_Default_Diary_Script",
                       "List_Business_Object_Contents", "Reverse_Engineer_Business_Object_To_SQL", "Show_Edit_Form",
                       "Show_All_SQL_Scripts", "Test_All_SQL_Scripts"}));
  // The business object of the table finds the registered class.
  EXPECT_NE(dynamic_cast<TSearchesQ*>(BusObjByName(u"Searches")->Dataset()), nullptr);
}

}  // namespace
}  // namespace kvr::test
