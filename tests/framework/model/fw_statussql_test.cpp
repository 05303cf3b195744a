// The SQL scripts of Status and Types rows over the Farmers sample: the text written for a row with
// quotes in its name, with and without its ID, run on a second database; the columns a table lacks
// left out; and the record command's two questions, answered by the scripted dialogs.
#include "engine/base/kvrstredit.h"
#include "engine/components/kvrcompdatabase.h"
#include "framework/data/uDB.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwsearchesq.h"
#include "framework/model/fwstatussql.h"
#include "framework/model/fwstatustypes.h"
#include "framework/model/fwsystemqueries.h"
#include "platform/rtl/rtlformat.h"
#include "tests/framework/model/fw_farmersfixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// Checks that a live Status or Types row can be written out as an INSERT script and that the
// script makes an equal row when run. The fixture stores one Status row whose texts hold both
// kinds of quote and keeps its ID. The first test opens that row in a query, compares the script
// text and runs the statement on the system database. The second runs a whole Types script through
// the multipart runner on the data database. The last drives the command through scripted dialogs,
// whose expected answers must be queued before the call that shows them.
class StatusSQLTest : public FarmersDBTest {
 protected:
  void SetUp() override {
    FarmersDBTest::SetUp();
    ConnectFarmers(50);
    // The two added columns let the Status script carry a text with both quote kinds and a NULL.
    // The name is doubled inside the SQL literal, so the stored value is O'Brien.
    Run(u"ALTER TABLE Status ADD COLUMN Description VARCHAR(200), ADD COLUMN Color INTEGER");
    Run(u"INSERT INTO Status (Name, LogicalOrder, LinkTable, FullName, Description, Color) VALUES "
        u"('O''Brien', 2, 'Farmers', 'Farmers O''Brien', 'The \"owner''s\" pick', NULL)");
    // The row just inserted has the highest ID, so the tests need no fixed number for it.
    StatusID = std::stoi(Rows(u"SELECT MAX(ID) FROM Status")[0]);
  }
  void TearDown() override {
    FarmersDBTest::TearDown();
    UnregisterAllRecordCommands();
  }
  // Runs aSQL on the system database, the second database of the session.
  static void RunOnSecondDatabase(std::u16string_view aSQL) {
    // Sharing the session name of the main connection puts this database in the same session,
    // which lets a test read the result back as SystemDB.Status from that connection.
    auto Database = std::make_unique<TKVRDatabase>(nullptr);
    Database->SetSessionName(DBObject()->Sess()->SessionName());
    Database->SetDatabaseName(u"fwStatusSQL_Second");
    Database->SetDatabase(u"SystemDB");
    Database->Open();
    Database->Execute(aSQL);
    Database->Close();
  }
  // The statement of a script: the script without its "!" line.
  static std::u16string Statement(const std::u16string& aScript) {
    // A script must be at least as long as this ending: for a shorter one the subtraction wraps
    // round and substr throws.
    const std::u16string End = u"\r!\r";
    EXPECT_EQ(aScript.substr(aScript.size() - End.size()), End);
    return aScript.substr(0, aScript.size() - End.size());
  }
  int32_t StatusID = 0;
};

TEST_F(StatusSQLTest, AStatusRowBecomesAScriptThatRecreatesItOnASecondDatabase) {
  TfwLiveQuery Q(nullptr, u"Status");
  Q.SetID(StatusID);
  ASSERT_TRUE(Q.DataPresent());
  // The header shows the name with its quote undoubled, because it stands in a comment and not in
  // a literal. The \r at its end closes that comment, so the INSERT begins on a line of its own.
  const std::u16string Header = u"-- QUORRA AUTOMATED SQL FOR O'Brien FARMERS Status --\r";
  EXPECT_EQ(StatusRowToSQLScript(Q, false),
            Header + u"INSERT INTO Status \r(LogicalOrder, \"Name\", LinkTable, Description, Color)\r VALUES\r"
                     u"(2, 'O''Brien', 'Farmers', 'The \"owner''s\" pick', NULL) \r!\r");
  const std::u16string WithID = StatusRowToSQLScript(Q, true);
  EXPECT_EQ(WithID, Header + u"INSERT INTO Status \r(ID, LogicalOrder, \"Name\", LinkTable, Description, Color)\r "
                             u"VALUES\r(" +
                        IntToStr(StatusID) + u", 2, 'O''Brien', 'Farmers', 'The \"owner''s\" pick', NULL) \r!\r");

  // ID is a plain column here, not a generated identity. The first script's ID is therefore stored
  // as given, while the second script leaves it NULL, which COALESCE turns into -1 in the
  // comparison below.
  RunOnSecondDatabase(u"CREATE TABLE Status (ID INTEGER, LogicalOrder INTEGER, Name VARCHAR(60), LinkTable "
                      u"VARCHAR(60), Description VARCHAR(200), Color INTEGER)");
  RunOnSecondDatabase(Statement(WithID));
  RunOnSecondDatabase(Statement(StatusRowToSQLScript(Q, false)));
  EXPECT_EQ(Rows(u"SELECT COALESCE(ID, -1), LogicalOrder, Name, LinkTable, Description, COALESCE(Color, -1) FROM "
                 u"SystemDB.Status ORDER BY ID DESC"),
            (std::vector<std::string>{std::to_string(StatusID) + "|2|O'Brien|Farmers|The \"owner's\" pick|-1",
                                      "-1|2|O'Brien|Farmers|The \"owner's\" pick|-1"}));
}

// The stored name holds a carriage return. In the header it becomes a space; left as it is, it
// would end the comment after "Dairy" and turn "DROP TABLE Farmers" into a statement. Inside the
// quoted literal it stays, so the copy has the same name.
TEST_F(StatusSQLTest, ATypesRowLeavesOutTheColumnsItsTableLacksAndANameCannotLeaveTheComment) {
  // The framework's Types table has a Description but no Color.
  Run(u"INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('Dairy' + #13 + 'DROP TABLE Farmers', 'Farmers', "
      u"'TypeID')");
  TfwLiveQuery Q(nullptr, u"Types");
  Q.SetID(std::stoi(Rows(u"SELECT MAX(ID) FROM Types")[0]));
  ASSERT_TRUE(Q.DataPresent());
  const std::u16string Script = TypesRowToSQLScript(Q, false);
  EXPECT_EQ(Script,
            u"-- QUORRA AUTOMATED SQL FOR Dairy DROP TABLE Farmers FARMERS Type --\r"
            u"INSERT INTO Types \r(\"Name\", LinkTable, LinkField, Description)\r VALUES\r"
            u"('Dairy\rDROP TABLE Farmers', 'Farmers', 'TypeID', NULL) \r!\r");
  // The runner takes the script whole, with its "!" line. Searching its answer for "rror" finds
  // both "Error" and "error".
  EXPECT_EQ(DBObject()->ExecuteMultipartSQLStatementOrScript(Script).find(u"rror"), std::u16string::npos);
  // Two rows mean the original and its copy. The three farmers counted next show that the text in
  // the name was not run.
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Types WHERE LinkField = 'TypeID'"), std::vector<std::string>{"2"});
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Farmers"), std::vector<std::string>{"3"});
}

TEST_F(StatusSQLTest, TheCommandAsksFirstAndThenWhetherToIncludeTheID) {
  RegisterSystemQueryClasses();
  std::vector<std::u16string> Names;
  for (const TfwRecordCommand& C : RecordCommandsOf(u"TStatusQ")) Names.push_back(C.Name);
  for (const TfwRecordCommand& C : RecordCommandsOf(u"TTypesQ")) Names.push_back(C.Name);
  EXPECT_EQ(Names, (std::vector<std::u16string>{u"Reverse_Engineer_To_SQL", u"Reverse_Engineer_To_SQL"}));

  TStatusQ Q(nullptr);
  Q.SetID(StatusID);
  // A No to the first question ends the command at once: one dialog is recorded and the ID
  // question is not reached.
  ScriptedDialogs().Expect(dkMessage, SfwExportRecordToSQL).Result = mrNo;
  RecordCommandsOf(u"TStatusQ")[0].Run(Q);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(ScriptedDialogs().Records().size(), 1u);
  EXPECT_EQ(LastTimedMessage(), "Process cancelled");

  ScriptedDialogs().Expect(dkMessage, SfwExportRecordToSQL).Result = mrYes;
  // No to this question declines just the ID and is not a cancel. The dialog record goes on from
  // the first run, so 1 + 2 gives the 3 checked below.
  ScriptedDialogs().Expect(dkMessage, SfwIncludeIDQuestion).Result = mrNo;
  Q.Reverse_Engineer_To_SQL();
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(ScriptedDialogs().Records().size(), 3u);
}

}  // namespace
}  // namespace kvr::test
