// The framework query: a refresh that opens nothing for an empty statement, the hooks an open error
// reaches by its message, and the rows turned into text and CSV files.
#include "tests/framework/data/fw_dbfixtures.h"

#include "engine/components/kvrcomperror.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "platform/rtl/rtlstrings.h"

#include <fstream>
#include <iterator>

namespace kvr::test {
namespace {

// Runs on three known rows, with the statement log captured in Logged. The quotes in Grace's name
// and the ë in Zoë are there for the CSV test, which needs a character to double and one outside
// ASCII.
class QueryTest : public FrameworkDBTest {
 protected:
  void SetUp() override {
    FrameworkDBTest::SetUp();
    ConnectLocal();
    ASSERT_TRUE(DBObject()->Connected());
    // A People of its own in place of the installed one.
    Run(u"DROP TABLE People");
    Run(u"CREATE TABLE People (ID INTEGER, Name VARCHAR(40))");
    Run(u"INSERT INTO People VALUES (4, 'Ada'), (7, 'Grace \"G\" Hopper'), (9, 'Zoë')");
    // Hooked after the set-up statements, so Logged holds only what the test itself runs.
    DBHooks().SaveToStatementLog = [this](const std::u16string& Text) { Logged.push_back(Text); };
  }
  std::vector<std::u16string> Logged;
};

TEST_F(QueryTest, EmptyStatementsAndCancelledPromptsOpenAndLogNothing) {
  TfwQuery* Q = ExecQ();
  Q->RefreshData(u"SELECT * FROM People");
  ASSERT_TRUE(Q->DataPresent());
  ASSERT_EQ(Logged.size(), 1u);
  EXPECT_EQ(U8(Logged[0]), "<b>TfwQuery</b><br>SELECT * FROM People<br>");
  // The log is HTML: the statement's own markup characters arrive as text, line breaks as breaks.
  Q->RefreshData(u"SELECT * FROM People\rWHERE ID < 5 AND Name <> '<b>&'");
  // The carriage return became a <br>, and the comparison signs and the ampersand became entities.
  ASSERT_EQ(Logged.size(), 2u);
  EXPECT_EQ(U8(Logged[1]),
            "<b>TfwQuery</b><br>SELECT * FROM People<br>WHERE ID &lt; 5 AND Name &lt;&gt; '&lt;b&gt;&amp;'<br>");
  // Back to one entry, so that each later check for a size of 1 means nothing was added since.
  Logged.pop_back();
  // The query is still open from the statement before, so an empty text must close it as well as
  // open nothing.
  Q->RefreshData(u"");
  EXPECT_FALSE(Q->Active());
  // A prompt the user cancelled gives an empty statement: neither opened nor logged nor posted.
  int Posted = 0;
  DBHooks().LogExceptionToCloud = [&](TObject*, const std::exception&) { ++Posted; };
  // Stands in for the parameter prompt; returning an empty string is what a cancelled prompt looks
  // like to RefreshData.
  DBHooks().ReplaceParams = [](const std::u16string&, std::vector<std::u16string>&, std::vector<std::u16string>&) {
    return std::u16string();
  };
  Q->RefreshData(u"SELECT * FROM People WHERE Name = [STR 'Name']");
  EXPECT_FALSE(Q->Active());
  EXPECT_EQ(Logged.size(), 1u);
  EXPECT_EQ(Posted, 0);
  // Disconnected: nothing at all.
  DBObject()->Disconnect();
  TfwQuery Own(nullptr);
  Own.RefreshData(u"SELECT 1");
  EXPECT_FALSE(Own.Active());
  EXPECT_EQ(Logged.size(), 1u);
}

TEST_F(QueryTest, OpenErrorsGoWhereTheirMessageSays) {
  TfwQuery* Q = ExecQ();
  int Lost = 0, Posted = 0, MessageLog = 0;
  DBHooks().AppExceptionCatchDisconnected = [&](TObject*, const std::exception&) { ++Lost; };
  DBHooks().LogExceptionToCloud = [&](TObject*, const std::exception&) { ++Posted; };
  // Checks the statement as well as counting, so it only fits the refusal below and is removed
  // before the loop, which runs another statement.
  DBHooks().AddSQLToMessageLog = [&](const std::u16string& SQL, const std::u16string&) {
    ++MessageLog;
    EXPECT_EQ(U8(SQL), "SELECT Nothing FROM Nowhere");
  };
  // The engine's own refusal: message log and error log.
  Q->RefreshData(u"SELECT Nothing FROM Nowhere");
  EXPECT_FALSE(Q->Active());
  EXPECT_EQ(MessageLog, 1);
  EXPECT_EQ(Posted, 1);
  EXPECT_EQ(Lost, 0);
  // Busy and lost sessions, by their messages: a stand-in open raises them.
  struct {
    const char16_t* Message;
    int Lost, Posted;
    bool Busy;
  } Cases[] = {{u"Kestrel Error #506 The database session is locked", 0, 0, true},
               {u"Kestrel Error #1101 The connection was lost", 1, 0, false},
               {u"Kestrel Error #1107 The session is gone", 1, 0, false},
               {u"Kestrel Error #9 Something else", 0, 1, false}};
  // Error 506 means a busy session: neither counter moves and the user gets a timed message.
  // Errors 1101 and 1107 count as a lost connection and are not posted, while an unrelated number
  // such as 9 is posted only.
  for (const auto& Case : Cases) {
    Lost = Posted = 0;
    DBHooks().AddSQLToMessageLog = {};
    // The statement itself is valid. Throwing before the open lets the test choose the message,
    // which is what RefreshData decides by.
    Q->BeforeOpen = [&](TDataSet&) { throw Exception(Case.Message); };
    Q->RefreshData(u"SELECT * FROM People");
    // Cleared at once, or the handler would make every later open of this shared query fail.
    Q->BeforeOpen = {};
    EXPECT_FALSE(Q->Active()) << U8(Case.Message);
    EXPECT_EQ(Lost, Case.Lost) << U8(Case.Message);
    EXPECT_EQ(Posted, Case.Posted) << U8(Case.Message);
    if (Case.Busy) {
      EXPECT_EQ(U8(TimedMessageForm()->HistoryList->MostRecent()).rfind("Cannot lock the database session", 0), 0u);
    }
  }
}

TEST_F(QueryTest, RowsAsTextKeepTheCurrentRow) {
  TfwQuery* Q = ExecQ();
  Q->RefreshData(u"SELECT ID, Name FROM People ORDER BY ID");
  ASSERT_TRUE(Q->DataPresent());
  // Moves to the second row, ID 7, so that a method which walks the rows and does not return would
  // be noticed below.
  Q->Next();
  EXPECT_EQ(U8(Q->IDsAsCommaList()), "4, 7, 9");
  EXPECT_EQ(Q->Fields(0)->AsInteger(), 7);
  EXPECT_EQ(U8(Q->DataToString(false, u';')), "4;Ada\r\n7;Grace \"G\" Hopper\r\n9;Zoë\r\n");
  // With true each value is preceded by its field name; the 15 characters compared are the whole
  // first row.
  EXPECT_EQ(U8(Q->DataToString(true, u',')).substr(0, 15), "ID: 4,Name: Ada");
  EXPECT_EQ(U8(Q->FieldsList()), "ID, Name");
  struct {
    const char16_t* List;
    bool Found;
  } Lists[] = {{u"ID, Name, DateCreated", true}, {u"Name, ID", true}, {u"ID, \"Name\", X", true},
               {u"ID, FullName", false}};
  // FieldExists looks in the list just set, not in the open data set. It ignores case, order and
  // quotes but wants the whole name, so FullName does not count as name.
  for (const auto& L : Lists) {
    Q->SetFieldsList(L.List);
    EXPECT_EQ(Q->FieldExists(u"name"), L.Found) << U8(L.List);
  }
  Q->RefreshData(u"SELECT ID FROM People WHERE ID > 100");
  EXPECT_EQ(U8(Q->IDsAsCommaList()), "");
  Q->RefreshData(u"SELECT Name FROM People");
  // Without an ID column the list is empty and no error is raised.
  EXPECT_EQ(U8(Q->IDsAsCommaList()), "");
}

TEST_F(QueryTest, CSVFileIsQuotedInCodePage1252) {
  TfwQuery* Q = ExecQ();
  Q->RefreshData(u"SELECT ID, Name FROM People ORDER BY ID");
  const std::string File = Folder.Path() + "/people.csv";
  ASSERT_TRUE(Q->SaveToCSVFile(Utf8ToUtf16(File), true));
  std::ifstream In(File, std::ios::binary);
  const std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  // Every value is quoted, numbers included, and inner quotes are doubled. The ë is the single
  // byte EB of code page 1252, where UTF-8 would have written two bytes.
  EXPECT_EQ(Bytes,
            "\"ID\",\"Name\"\r\n\"4\",\"Ada\"\r\n\"7\",\"Grace \"\"G\"\" Hopper\"\r\n\"9\",\"Zo\xEB\"\r\n");
  // A file that cannot be created is reported by the result, not by an exception.
  EXPECT_FALSE(Q->SaveToCSVFile(Utf8ToUtf16(Folder.Path() + "/no/such/folder/x.csv"), true));
}

TEST_F(QueryTest, ParamsDescriptionListsEachAnsweredPairOnce) {
  TfwQuery Q(nullptr);
  Q.LatestParamsNames = {u"Text Search", u"for Current User", u"Text Search"};
  Q.LatestParamsValues = {u"abc", u"", u"abc"};
  // The first pair has a value and gives name and value, the second has none and gives its name
  // alone, and the third repeats the first and is dropped. Each part ends with a blank, so one is
  // left at the end.
  EXPECT_EQ(U8(Q.ParamsDescription()), "Text Search = \"abc\" for Current User ");
}

}  // namespace
}  // namespace kvr::test
