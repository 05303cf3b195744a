// The database object's lookups: tables and columns, records, type, status and organisation rows, links
// and comments, with names reaching the engine as values; and the diary import of calendar files
// through the registered reader.
#include "tests/framework/data/fw_dbfixtures.h"

#include "framework/data/fwdbhistory.h"
#include "framework/data/fwdblookups.h"
#include "framework/dialogs/fwhistorylist.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlformat.h"

#include <fstream>
#include <map>
#include <sstream>

namespace kvr::test {
namespace {

// A stand-in for the documents layer's iCalendar reader: KEY:VALUE lines, dates as day numbers.
class TRecordingCalendarReader : public TfwCalendarEventReader {
 public:
  using TfwCalendarEventReader::TfwCalendarEventReader;
  // Static because the import creates its own reader through the registered class, so the test
  // never holds an instance. Each attempted load adds a name, whether or not it succeeds, and
  // TearDown clears the list so that names don't carry over into the next test.
  static inline std::vector<std::string> Read;
  bool LoadEventFromFile(const std::u16string& aFileName) override {
    Read.push_back(U8(aFileName));
    std::ifstream In(U8(aFileName));
    std::map<std::string, std::string> Keys;
    // Splits at the first colon only, so a value may hold further colons. A line without a colon
    // is skipped, and a repeated key keeps its last value.
    for (std::string Line; std::getline(In, Line);)
      if (const size_t At = Line.find(':'); At != std::string::npos) Keys[Line.substr(0, At)] = Line.substr(At + 1);
    // Checked before any number is parsed: std::stod would throw on the empty string of a missing
    // key. A file that cannot be opened gives no keys and so ends here too. DESCRIPTION is not
    // required; a missing one reads as an empty text below.
    if (!Keys.count("DTSTART") || !Keys.count("DTEND") || !Keys.count("SUMMARY")) return false;
    // The fraction is the time of day: 46010.5 is noon of day 46010 and 46010.75 is six in the
    // evening.
    DateStart = std::stod(Keys["DTSTART"]);
    DateEnd = std::stod(Keys["DTEND"]);
    Summary = Utf8ToUtf16(Keys["SUMMARY"]);
    LongDescription = Utf8ToUtf16(Keys["DESCRIPTION"]);
    // The import returns this text to its caller on success, with markup characters left as they
    // are.
    EventText = u"Event: " + Summary;
    return true;
  }
};

// Each test starts on a connected database object and may set log hooks or register classes
// freely, as TearDown undoes both.
class LookupsTest : public FrameworkDBTest {
 protected:
  void SetUp() override {
    FrameworkDBTest::SetUp();
    ConnectLocal();
    // A fatal failure here makes the test framework skip the test body, so no test runs
    // unconnected.
    ASSERT_TRUE(DBObject()->Connected());
  }
  void TearDown() override {
    // A hook may hold references to locals of the test body, which are gone by now, so it is
    // dropped before the base class takes the rest down.
    LogHooks() = TfwLogHooks();
    UnregisterAllClasses();
    TRecordingCalendarReader::Read.clear();
    FrameworkDBTest::TearDown();
  }
  // Returns the full path of a file in the scratch folder. The stream is a temporary, closed at
  // the end of its statement, so the text is on disk before the path is handed out.
  std::u16string WriteFile(const std::string& Name, const std::string& Text) {
    const std::string Path = Folder.Path() + "/" + Name;
    std::ofstream(Path) << Text;
    return Utf8ToUtf16(Path);
  }
};

TEST_F(LookupsTest, TablesAreFoundIgnoringCaseAndNewOnesAfterARefresh) {
  EXPECT_TRUE(DBObject()->TableExists(u"Staff"));
  EXPECT_TRUE(DBObject()->TableExists(u"staff"));
  EXPECT_FALSE(DBObject()->TableExists(u"Farmers"));
  Run(u"CREATE TABLE Farmers (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(40), FarmName VARCHAR(40))");
  EXPECT_FALSE(DBObject()->TableExists(u"farmers")) << "the list is kept until refreshed";
  // The second argument makes the object read the table list again. Without it the answer comes
  // from the list read by the earlier calls, which predates the CREATE TABLE.
  EXPECT_TRUE(DBObject()->TableExists(u"farmers", true));
  EXPECT_NE(U8(DBObject()->TableNames()).find("Farmers"), std::string::npos);
  DBObject()->Disconnect();
  // Staff was found above, but a disconnected object answers false even for a table it has listed.
  EXPECT_FALSE(DBObject()->TableExists(u"Staff"));
}

// Table names match in any case, field names only in their exact case. Staff has a FullName but no
// Name, so a search that accepted the tail of a column name would wrongly find it; "Farm" and
// "arm" do the same for other parts of FarmName. An unknown table gives false, not an error.
TEST_F(LookupsTest, FieldsMatchExactlyAndNotByTheirTail) {
  Run(u"CREATE TABLE Farmers (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(40), FarmName VARCHAR(40))");
  EXPECT_EQ(U8(DBObject()->TableFieldNamesList(u"FARMERS")), "\"ID\", \"Name\", \"FarmName\"");
  struct {
    const char16_t* Table;
    const char16_t* Field;
    bool Exists;
  } Cases[] = {{u"Farmers", u"FarmName", true}, {u"farmers", u"Name", true},   {u"Farmers", u"name", false},
               {u"Farmers", u"Farm", false},    {u"Farmers", u"arm", false},   {u"Staff", u"FullName", true},
               {u"Staff", u"Name", false},      {u"Nowhere", u"ID", false}};
  for (const auto& Case : Cases)
    EXPECT_EQ(DBObject()->FieldExists(Case.Table, Case.Field), Case.Exists) << U8(Case.Table) << "." << U8(Case.Field);
  // Columns are read once per object: a later table is unknown to them.
  Run(u"CREATE TABLE Later (ID INTEGER)");
  EXPECT_FALSE(DBObject()->FieldExists(u"Later", u"ID"));
}

// ID + 1 belongs to no row, so a plain lookup must answer false. Pasted into the statement, the
// longer table name would add the condition ID > 0 and find the row; taken as one name it matches
// no table, and the call throws.
TEST_F(LookupsTest, RecordExistsTakesTheTableNameAsOneName) {
  Run(u"INSERT INTO Countries (Name) VALUES ('Chile')");
  const int32_t ID = std::stoi(Rows(u"SELECT ID FROM Countries")[0]);
  EXPECT_TRUE(DBObject()->RecordExists(u"Countries", ID));
  EXPECT_FALSE(DBObject()->RecordExists(u"Countries", ID + 1));
  // Text after the name would once have rewritten the statement into one that finds every row.
  EXPECT_ANY_THROW(DBObject()->RecordExists(u"Countries WHERE ID > 0 OR ID", ID + 1));
}

TEST_F(LookupsTest, TypeAndStatusNamesAreLookedUpAsValues) {
  // The doubled quotes are SQL escapes: the stored names are Person, O'Neil's and x' OR '1'='1.
  Run(u"INSERT INTO Types (Name) VALUES ('Person'), ('O''Neil''s'), ('x'' OR ''1''=''1')");
  Run(u"INSERT INTO Status (Name) VALUES ('Open'), ('Won''t fix')");
  const auto TypeIDs = Rows(u"SELECT ID FROM Types ORDER BY ID");
  const auto StatusIDs = Rows(u"SELECT ID FROM Status ORDER BY ID");
  // The name is matched in any case, as "person" finds the row stored as Person.
  EXPECT_EQ(DBObject()->FindTypeIDByName(u"person"), std::stoi(TypeIDs[0]));
  EXPECT_EQ(DBObject()->FindTypeIDByName(u"O'Neil's"), std::stoi(TypeIDs[1]));
  EXPECT_EQ(DBObject()->FindStatusIDByName(u"WON'T FIX"), std::stoi(StatusIDs[1]));
  // Between quotes in a statement this text would give Name = '' OR ''='', true for every row. As
  // a value it equals no stored name, so the answer is 0 and a timed message quotes the name as it
  // was asked for.
  EXPECT_EQ(DBObject()->FindTypeIDByName(u"' OR ''='"), 0);
  EXPECT_EQ(LastTimedMessage(), "Request for TypeID with the Name \"' OR ''='\" failed to give a result this \"Type "
                                "record\" should be added to the database.");
  EXPECT_EQ(DBObject()->FindStatusIDByName(u"Closed"), 0);
  EXPECT_EQ(LastTimedMessage(), "Request for StatusID with the Name \"Closed\" failed to give a result this "
                                "\"Status record\" should be added to the database.");
}

TEST_F(LookupsTest, CommentsAreCountedForCurrentOnesOfATable) {
  Run(u"INSERT INTO Comments (LinkTable, LinkID, \"Current\") VALUES ('Bob''s', 1, TRUE), ('BOB''S', 2, TRUE), "
      u"('Bob''s', 3, FALSE), ('Staff', 4, TRUE)");
  // Rows 1 and 2 count although their case differs; row 3 is left out because it is not current.
  EXPECT_EQ(DBObject()->CommentsCountForTable(u"bob's"), 2);
  EXPECT_EQ(DBObject()->CommentsCountForTable(u"Staff"), 1);
  EXPECT_EQ(DBObject()->CommentsCountForTable(u"' OR 1=1 OR ''='"), 0);
}

TEST_F(LookupsTest, TheSystemCompanyIsFoundOrInsertedOnce) {
  // A row of another name is already there, so the company must be matched by name and not by
  // being the only row.
  Run(u"INSERT INTO Organisations (Name) VALUES ('Other')");
  DBObject()->SetSystemCompanyName(u"O'Hara & Sons");
  const auto Inserted = Rows(u"SELECT ID, Name FROM Organisations WHERE Name <> 'Other'");
  ASSERT_EQ(Inserted.size(), 1u);
  EXPECT_EQ(Inserted[0], std::to_string(DBObject()->SystemCompanyID()) + "|O'Hara & Sons");
  // The name is settled by the first call. A second one changes neither the name nor the table, so
  // the count stays at 2: Other and the company.
  DBObject()->SetSystemCompanyName(u"Someone else");
  EXPECT_EQ(U8(DBObject()->SystemCompanyName()), "O'Hara & Sons");
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Organisations"), std::vector<std::string>{"2"});
  // A new object finds the row of that name instead of adding another.
  DBObject()->Disconnect();
  FreeDBObject();
  ConnectLocal();
  // The new object has no company name yet, so this call does the lookup. It ignores case and
  // returns the ID of the row inserted earlier.
  DBObject()->SetSystemCompanyName(u"o'hara & sons");
  EXPECT_EQ(DBObject()->SystemCompanyID(), std::stoi(Inserted[0]));
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Organisations"), std::vector<std::string>{"2"});
  EXPECT_EQ(DBObject()->MinOrgID(), std::stoi(Rows(u"SELECT MIN(ID) FROM Organisations")[0]));
}

TEST_F(LookupsTest, LinksStoreTableNamesAsTypedAndTheLinkingObjectsAreReadOnce) {
  // Set first, because AddLinksBetween stamps the new link with the current author.
  DBObject()->SetAuthorID(7);
  DBObject()->AddLinksBetween(3, 4, u"Bob's", u"Staff");
  EXPECT_EQ(Rows(u"SELECT StartID, EndID, StartTable, EndTable, AuthorID FROM Links"),
            std::vector<std::string>{"3|4|Bob's|Staff|7"});
  Run(u"INSERT INTO BusinessObjects (Name, AcceptsLinks) VALUES ('Staff', TRUE), ('Phones', FALSE), "
      u"('Organisations', TRUE)");
  EXPECT_EQ(U8(DBObject()->BOsAcceptingLinksList()), "Staff,Organisations");
  Run(u"UPDATE BusinessObjects SET AcceptsLinks = TRUE");
  // All three objects accept links by now, but the first answer is kept by the database object, so
  // Phones does not appear.
  EXPECT_EQ(U8(DBObject()->BOsAcceptingLinksList()), "Staff,Organisations");
}

TEST_F(LookupsTest, AWholeDatasetFilterFindsTheTextInTextAndNumberColumns) {
  // Ann has the text in LastName and a level of 40, Bob has it only in FullName and a level of 1,
  // so the row found shows which column was searched.
  Run(u"INSERT INTO Staff (FirstName, LastName, FullName, SecurityLevel) VALUES ('Ann', 'O''Brien', 'Zed', 40), "
      u"('Bob', 'Smith', 'O''Brien', 1), ('Cy', 'Jones', 'Cy Jones', 0)");
  // FullName and Active add no condition to the filter. In the first case only FirstName is
  // searched, and Bob is not found although his FullName holds the text. Numbers are compared as
  // text: "4" finds Ann's 40, and "1" finds Bob's 1 but neither 40 nor 0. With no column left to
  // search the filter is empty.
  struct {
    const char16_t* Columns;
    const char16_t* Search;
    const char* Expected;  // nullptr: not checked as text
    std::vector<std::string> Found;
  } Cases[] = {
      {u"FirstName, FullName, Active", u"o'b",
       " UPPER(\"FirstName\")  LIKE UPPER('%o''b%') \r", {}},
      {u"LastName, SecurityLevel", u"o'b", nullptr, {"Ann"}},
      {u"LastName, SecurityLevel", u"4", nullptr, {"Ann"}},
      {u"FullName, SecurityLevel", u"1", " CAST(\"SecurityLevel\" AS VARCHAR) LIKE '%1%' \r", {"Bob"}},
      {u"FullName, Active", u"x", "", {}},
  };
  for (const auto& Case : Cases) {
    TfwQuery* Q = ExecQ();
    Q->RefreshData(u"SELECT " + std::u16string(Case.Columns) + u" FROM Staff");
    ASSERT_TRUE(Q->Active());
    // Taken while the query is still open, since the filter is made from the columns of the data
    // set passed in.
    const std::u16string Filter = DBObject()->WholeDatasetFilterString(*Q, Case.Search);
    Q->CloseUnprepare();
    if (Case.Expected) {
      EXPECT_EQ(U8(Filter), Case.Expected) << U8(Case.Columns);
    }
    // An empty filter would leave a WHERE with no condition, which the engine cannot run.
    if (Filter.empty()) continue;
    // The condition is one the engine runs.
    EXPECT_EQ(Rows(u"SELECT FirstName FROM Staff WHERE " + Filter + u" ORDER BY ID"), Case.Found) << U8(Filter);
  }
}

TEST_F(LookupsTest, CalendarFilesBecomeDiaryEventsWithAnEscapedLogEntry) {
  RegisterClass(fwCalendarReaderClass,
                [](TComponent* Owner) { return std::make_unique<TRecordingCalendarReader>(Owner); });
  struct TLogged {
    std::string Text, Class, Link, Detail;
  };
  std::vector<TLogged> Logged;
  LogHooks().AddLinkedToMessageLog = [&](const std::u16string& T, const std::u16string& C, const std::u16string& L,
                                         const std::u16string& D) { Logged.push_back({U8(T), U8(C), U8(L), U8(D)}); };
  DBObject()->SetAuthorID(7);
  // The same answer covers a file the reader refuses and the lack of any reader.
  const char* NoEvent = "File did not load correctly, or did not include any event details";
  EXPECT_EQ(U8(DBObject()->InsertExternalCalendarEventToDatabase(
                WriteFile("noend.ics", "DTSTART:46010.5\nSUMMARY:Lunch\n"), true)),
            NoEvent);
  const std::u16string Full =
      WriteFile("full.ics", "DTSTART:46010.5\nDTEND:46010.75\nSUMMARY:<b>Lunch</b> & talk\nDESCRIPTION:Room 4\n");
  // Passing false asks the user first, and the scripted No must leave Events empty. Passing true
  // inserts without a question, which is why only one dialog is scripted for the calls.
  ScriptedDialogs().Expect(dkMessage, FormatValues(u"Add Event dated %s to %s to your diary?", DateTimeToStr(46010.5),
                                                   DateTimeToStr(46010.75)))
      .Result = mrNo;
  EXPECT_EQ(U8(DBObject()->InsertExternalCalendarEventToDatabase(Full, false)), "No events inserted.");
  EXPECT_TRUE(Rows(u"SELECT ID FROM Events").empty());
  EXPECT_EQ(U8(DBObject()->InsertExternalCalendarEventToDatabase(Full, true)), "Event: <b>Lunch</b> & talk");
  ScriptedDialogs().VerifyAllUsed();
  const auto Events = Rows(u"SELECT ID, StaffID, Memo FROM Events");
  ASSERT_EQ(Events.size(), 1u);
  const std::string ID = Events[0].substr(0, Events[0].find('|'));
  // StaffID is the author set above. The memo joins summary and description with a line break and
  // keeps the markup characters.
  EXPECT_EQ(Events[0], ID + "|7|<b>Lunch</b> & talk\r\nRoom 4");
  ASSERT_EQ(Logged.size(), 1u);
  EXPECT_EQ(Logged[0].Class, "Success");
  EXPECT_EQ(Logged[0].Link, "Events," + ID);
  // Only the log entry is escaped, because the message log is HTML; the memo and the returned text
  // hold the summary as it was read.
  EXPECT_EQ(Logged[0].Detail, "&lt;b&gt;Lunch&lt;/b&gt; &amp; talk");
  // rfind with position 0 tests for a prefix, so the formatted date that follows is not compared.
  EXPECT_EQ(Logged[0].Text.rfind("Calendar Event Information attached to this email has been added to your "
                                 "Diary:<br>Date: ",
                                 0),
            0u);
  EXPECT_EQ(LastTimedMessage(), "Done: 1 event(s) added to your calendar.\rDetails will be visible in your Message Log");
  // One read for the file without an end and two for the full one: the file is read before the
  // question is asked, so the refused import counts as well.
  EXPECT_EQ(TRecordingCalendarReader::Read.size(), 3u);
  // Without a reader registered nothing is read.
  UnregisterAllClasses();
  EXPECT_EQ(U8(DBObject()->InsertExternalCalendarEventToDatabase(Full, true)), NoEvent);
}

}  // namespace
}  // namespace kvr::test
