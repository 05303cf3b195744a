// The database object's records of what users do: edit-history rows, activity counters, prior versions
// in the change log, and the statement log with its save.
#include "tests/framework/data/fw_dbfixtures.h"

#include "framework/data/fwdbhistory.h"
#include "framework/dialogs/fwhistorylist.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlformat.h"

#include <fstream>
#include <regex>
#include <sstream>

namespace kvr::test {
namespace {

class HistoryTest : public FrameworkDBTest {
 protected:
  void SetUp() override {
    FrameworkDBTest::SetUp();
    InstallHistoryServices();
    ConnectLocal();
    ASSERT_TRUE(DBObject()->Connected());
  }
  // Tests assign lambdas to the shared log hooks. Putting back a default-constructed set keeps
  // them from reaching into later tests.
  void TearDown() override {
    LogHooks() = TfwLogHooks();
    FrameworkDBTest::TearDown();
  }
};

// A change type is stored in at most 38 characters. The 45-character one keeps its first 37 and
// its last, so "...0123456789abcdefghZ" becomes "...0123456789aZ", while one of exactly 38 is kept
// whole.
TEST_F(HistoryTest, EditHistoryRowsKeepLongChangeTypesHeadAndTailAndSkipMissingLinks) {
  DBObject()->SetAuthorID(7);
  const std::u16string Long45 = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghZ";
  ASSERT_EQ(Long45.size(), 45u);
  // A LinkID of zero or below, or an empty table name, writes no row. The last case carries quotes
  // in both the table name and the type, and they must come back unchanged.
  struct {
    const char16_t* Table;
    std::u16string Type;
    int32_t LinkID;
    const char* Stored;  // nullptr: no row
  } Cases[] = {
      {u"Staff", Long45, 3, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789aZ"},
      {u"Staff", std::u16string(38, u'x'), 4, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
      {u"Staff", u"EDIT", 0, nullptr},
      {u"Staff", u"EDIT", -2, nullptr},
      {u"", u"EDIT", 5, nullptr},
      {u"Bob's table", u"INSERT 'x'", 6, "INSERT 'x'"},
  };
  for (const auto& Case : Cases) {
    // Emptied per case, so the single row found below can come only from this case.
    Run(u"DELETE FROM EditHistory");
    DBObject()->LogEditHistory(Case.Table, Case.Type, 42, Case.LinkID);
    const auto Found = Rows(u"SELECT LinkTable, ChangeType, StatusID, LinkID, AuthorID FROM EditHistory");
    if (Case.Stored == nullptr) {
      EXPECT_TRUE(Found.empty()) << U8(Case.Type) << " " << Case.LinkID;
      continue;
    }
    ASSERT_EQ(Found.size(), 1u) << U8(Case.Type);
    EXPECT_EQ(Found[0], U8(Case.Table) + "|" + Case.Stored + "|42|" + std::to_string(Case.LinkID) + "|7");
  }
}

// With the table gone the insert has to fail. The failure ends in a timed message instead of an
// exception, so the caller carries on.
TEST_F(HistoryTest, AFailingEditHistoryInsertIsToldAndNotRaised) {
  Run(u"DROP TABLE EditHistory");
  EXPECT_NO_THROW(DBObject()->LogEditHistory(u"Staff", u"EDIT", 1, 3));
  EXPECT_EQ(LastTimedMessage(), "Problem logging changes in EditHistory table");
}

// A counter is keyed by user, table, name and kind. "OPEN" on "staff" adds to the "Open" row of
// "Staff", which keeps its first spelling and reaches 2, while the same action by user 8 starts a
// row of its own.
TEST_F(HistoryTest, ActivitiesCountPerUserTableNameAndKind) {
  DBObject()->SetAuthorID(7);
  DBObject()->LogApplicationActivities = true;
  // The hook supplies the row's icon. Staff gets 12, and the tables answered with -1 are stored
  // with 29.
  LogHooks().BusObjImageIndex = [](const std::u16string& Table) { return Table == u"Staff" ? 12 : -1; };
  LogHooks().BusObjIsExtension = [](const std::u16string& Table) { return Table == u"StaffExtra"; };
  DBObject()->LogActivity(aatActions, u"Open", u"Staff", 3, 1);
  DBObject()->LogActivity(aatActions, u"OPEN", u"staff", 3, 1);
  DBObject()->LogActivity(aatActions, u"Open", u"Phones", 4, 1);
  // The report is stored as "Sales", without its file extension.
  DBObject()->LogActivity(aatReports, u"Sales.fr3", u"", 0, 1);
  // The last argument is the amount to count, so this single call gives an EditCount of 3.
  DBObject()->LogActivity(aatSearches, u"O'Brien's list", u"Bob's", 0, 3);
  // Nothing for an action without table, an extension object's insert, or a blank name.
  DBObject()->LogActivity(aatActions, u"Open", u"", 0, 1);
  DBObject()->LogActivity(aatInsertRecord, u"New", u"StaffExtra", 0, 1);
  DBObject()->LogActivity(aatRecords, u"  ", u"Staff", 0, 1);
  // From here the current user differs, which is what keeps the next call out of user 7's Staff
  // counter.
  DBObject()->SetAuthorID(8);
  DBObject()->LogActivity(aatActions, u"Open", u"Staff", 3, 1);
  const std::vector<std::string> Expected = {
      "7|Staff|Open|1|3|12|2",  "7|Phones|Open|1|4|29|1", "7||Sales|5|0|29|1", "7|Bob's|O'Brien's list|6|0|29|3",
      "8|Staff|Open|1|3|12|1",
  };
  EXPECT_EQ(Rows(u"SELECT AuthorID, LinkTable, Name, ApplicationActivitiesTypeID, RecordID, IconIndex, EditCount "
                 u"FROM SystemDB.ApplicationActivities ORDER BY ID"),
            Expected);
  // Switched off: nothing more is counted.
  DBObject()->LogApplicationActivities = false;
  // "Close" has not been counted before, so logging it would make a sixth row. The count staying
  // at 5 proves the switch works.
  DBObject()->LogActivity(aatActions, u"Close", u"Staff", 3, 1);
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM SystemDB.ApplicationActivities"), std::vector<std::string>{"5"});
}

// The four rows differ from the cleared one in record, user or table in turn, so a condition
// missing from the delete would remove one row too many.
TEST_F(HistoryTest, ClearingARecordsActivitiesKeepsOtherUsersAndRecords) {
  DBObject()->LogApplicationActivities = true;
  struct {
    int32_t Author;
    const char16_t* Table;
    int32_t Record;
  } Rows_[] = {{7, u"Bob's", 3}, {7, u"Bob's", 4}, {8, u"Bob's", 3}, {7, u"Staff", 3}};
  for (const auto& R : Rows_) {
    DBObject()->SetAuthorID(R.Author);
    DBObject()->LogActivity(aatRecords, u"Record " + IntToStr(R.Record), R.Table, R.Record, 1);
  }
  DBObject()->SetAuthorID(7);
  // Clears for the current user, set to 7 just above. The table name matches whatever its case, so
  // "BOB'S" finds the rows of "Bob's".
  DBObject()->ClearActivityLog(u"BOB'S", 3);
  const std::vector<std::string> Expected = {"7|Bob's|4", "8|Bob's|3", "7|Staff|3"};
  EXPECT_EQ(Rows(u"SELECT AuthorID, LinkTable, RecordID FROM SystemDB.ApplicationActivities ORDER BY ID"), Expected);
}

// Yes leaves two traces: the old text in ChangeLog, and an EditHistory row that points to it, with
// "Resources 12" as its change type and -1 as its status.
TEST_F(HistoryTest, PriorVersionsGoToTheChangeLogOnlyOnYes) {
  DBObject()->SetAuthorID(7);
  ScriptedDialogs().Expect(dkMessage, u"Save Prior version to System \"ChangeLog\"?").Result = mrNo;
  DBObject()->SavePriorVersionToChangeLog(u"old text", u"Resources", 12);
  EXPECT_TRUE(Rows(u"SELECT ID FROM ChangeLog").empty());
  ScriptedDialogs().Expect(dkMessage, u"Save Prior version to System \"ChangeLog\"?").Result = mrYes;
  DBObject()->SavePriorVersionToChangeLog(u"old 'quoted' text", u"Resources", 12);
  ScriptedDialogs().VerifyAllUsed();
  const auto Saved = Rows(u"SELECT ID, LinkID, LinkTable, ObjectProperties, AuthorID FROM ChangeLog");
  ASSERT_EQ(Saved.size(), 1u);
  // The ID is generated, so it is read from the saved row and then used to check that the history
  // row's LinkID refers to it.
  const std::string ID = Saved[0].substr(0, Saved[0].find('|'));
  EXPECT_EQ(Saved[0], ID + "|12|Resources|old 'quoted' text|7");
  EXPECT_EQ(Rows(u"SELECT LinkTable, ChangeType, StatusID, LinkID, AuthorID FROM EditHistory"),
            std::vector<std::string>{"ChangeLog|Resources 12|-1|" + ID + "|7"});
  EXPECT_EQ(LastTimedMessage(), "Prior version backed up ... ");
}

// StatementLog() is nullptr while logging is off, and entries added then are dropped, so "before"
// and "after stop" take no number.
TEST_F(HistoryTest, StatementLogNumbersEntriesFromOneAfterEachStart) {
  DBObject()->AddStatementLogEntry(u"before");
  EXPECT_EQ(DBObject()->StatementLog(), nullptr);
  DBObject()->StartStatementLogging();
  DBObject()->AddStatementLogEntry(u"first");
  // The framework query logs what it runs through the installed hook.
  ExecQ()->RefreshData(u"SELECT 1 FROM Countries");
  ExecQ()->CloseUnprepare();
  ASSERT_NE(DBObject()->StatementLog(), nullptr);
  // This reference is read only up to the stop below, after which StatementLog() returns nullptr.
  const auto& Log = *DBObject()->StatementLog();
  ASSERT_EQ(Log.size(), 2u);
  // The time of day ends each entry and varies from run to run, so it is matched by pattern while
  // number and text are fixed.
  const std::regex Entry1(R"(<hr><b>1\. </b>first\. \d\d:\d\d:\d\d)");
  const std::regex Entry2(R"(<hr><b>2\. </b><b>TfwQuery</b><br>SELECT 1 FROM Countries<br>\. \d\d:\d\d:\d\d)");
  EXPECT_TRUE(std::regex_match(U8(Log[0]), Entry1)) << U8(Log[0]);
  EXPECT_TRUE(std::regex_match(U8(Log[1]), Entry2)) << U8(Log[1]);
  // Stopping with entries in the log asks whether to save them. No discards them, and the next
  // start counts from 1 again.
  ScriptedDialogs().Expect(dkMessage, u"Save Results before stopping?").Result = mrNo;
  DBObject()->StopStatementLogging();
  EXPECT_EQ(DBObject()->StatementLog(), nullptr);
  EXPECT_FALSE(DBObject()->StatementLogging);
  DBObject()->AddStatementLogEntry(u"after stop");
  DBObject()->StartStatementLogging();
  DBObject()->AddStatementLogEntry(u"again");
  DBObject()->AddStatementLogEntry(u"ALTER USER Bob PASSWORD 'hunter2'");
  ASSERT_EQ(DBObject()->StatementLog()->size(), 2u);
  EXPECT_EQ(U8(DBObject()->StatementLog()->front()).rfind("<hr><b>1. </b>again. ", 0), 0u);
  // The statement up to the word PASSWORD must stay readable in the log, with the password itself
  // gone.
  const std::string Masked = U8(DBObject()->StatementLog()->back());
  EXPECT_EQ(Masked.find("hunter2"), std::string::npos) << Masked;
  EXPECT_EQ(Masked.rfind("<hr><b>2. </b>ALTER USER Bob PASSWORD ", 0), 0u) << Masked;
  ScriptedDialogs().VerifyAllUsed();
}

TEST_F(HistoryTest, ACancelledLogSaveClaimsNothingAndKeepsTheLog) {
  DBObject()->StartStatementLogging();
  DBObject()->AddStatementLogEntry(u"one");
  // Cancelling the file dialog must lead to the "not saved" message, no success notice, and a log
  // that still holds its entry.
  ScriptedDialogs().Expect(dkSaveFile, u"").Accept = false;
  ScriptedDialogs().Expect(dkMessage, u"User cancelled, file not saved");
  DBObject()->SaveStatementLogToFile();
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(LastTimedMessage().find("Test Log Saved"), std::string::npos);
  EXPECT_EQ(DBObject()->StatementLog()->size(), 1u);

  // Saved: the file holds the entries, and Yes to the question clears the log.
  const std::string Path = Folder.Path() + "/log.html";
  ScriptedDialogs().Expect(dkSaveFile, u"").Value = Utf8ToUtf16(Path);
  // Yes empties the log without ending the logging, so the entry added afterwards is accepted and
  // numbered 1.
  ScriptedDialogs().Expect(dkMessage, u"Test-log file saved successfully. Clear Test-log now?").Result = mrYes;
  DBObject()->SaveStatementLogToFile();
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(LastTimedMessage().rfind("Test Log Saved to : \"", 0), 0u);
  std::ifstream In(Path);
  std::stringstream Text;
  Text << In.rdbuf();
  // rfind with position 0 tests for a prefix; the time that follows in the file is left unchecked.
  EXPECT_EQ(Text.str().rfind("<hr><b>1. </b>one. ", 0), 0u) << Text.str();
  EXPECT_TRUE(DBObject()->StatementLog()->empty());
  DBObject()->AddStatementLogEntry(u"next");
  EXPECT_EQ(U8(DBObject()->StatementLog()->front()).rfind("<hr><b>1. </b>next. ", 0), 0u);
}

}  // namespace
}  // namespace kvr::test
