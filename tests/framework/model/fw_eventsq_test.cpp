// The events and map query bases over the framework's Events table: start and end kept in step, the
// end-before-start warning, the calendar text read back by libical (an independent reader), the
// numbered calendar files, the summary text, the repeated-events window through a stand-in, and the
// map query's notifications in order.
#include "framework/data/fwsysini.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fweventsq.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbfields.h"
#include "platform/os/ossystem.h"
#include "platform/rtl/rtldatetime.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uiforms.h"
#include "tests/framework/data/fw_dbfixtures.h"

#include <gtest/gtest.h>
#include <libical/ical.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// Exercises an event query's linked dates, its calendar export and its hand-over to the
// repeated-events window, then the handler calls of a map query, all on an Events table. The
// fixture logs on as person 1, sets the test clock and makes one query; AddEvent inserts a row and
// loads it into that query. Expected dialogs are scripted before the step that raises them, and
// stored rows are read back through SQL. Dates count in days, so an hour is the fraction below and
// 10 of them added to a date mean 10:00.
constexpr double EventsOneHour = 1.0 / 24.0;

class TTestEventsQ : public TBaseEventsQ {
 public:
  TTestEventsQ() : TBaseEventsQ(nullptr, u"Events") {}
};

// Sets TZ for one test and puts the old one back.
class TEventsZone {
 public:
  // The old value is copied into a string before setenv runs, because the pointer from getenv may
  // become invalid once the environment changes.
  explicit TEventsZone(const char* aZone) {
    const char* Old = std::getenv("TZ");
    FHad = Old != nullptr;
    if (FHad) FOld = Old;
    setenv("TZ", aZone, 1);
    tzset();
  }
  ~TEventsZone() {
    // An unset TZ and an empty one mean different things, so a variable that was absent has to be
    // removed, not set to an empty string.
    if (FHad)
      setenv("TZ", FOld.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  TEventsZone(const TEventsZone&) = delete;
  TEventsZone& operator=(const TEventsZone&) = delete;

 private:
  std::string FOld;
  bool FHad = false;
};

std::string EventsFileBytes(const std::u16string& aName) {
  std::ifstream In(std::filesystem::path(Utf16ToUtf8(aName)), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// Text after the last CR LF comes back as its own line with a marker appended, so an unfinished
// ending cannot pass as a good line. A text that does end in CR LF adds no empty line, and a lone
// CR or LF stays inside its line.
std::vector<std::string> SplitCRLF(const std::string& aText) {
  std::vector<std::string> Lines;
  size_t From = 0;
  for (size_t At; (At = aText.find("\r\n", From)) != std::string::npos; From = At + 2)
    Lines.push_back(aText.substr(From, At - From));
  if (From < aText.size()) Lines.push_back(aText.substr(From) + "<no CRLF>");
  return Lines;
}

// Owns the query under test. SetUp makes the query last, after the connection and the logon, and
// TearDown drops it first, before the base fixture is taken down.
class EventsQTest : public FrameworkDBTest {
 protected:
  void SetUp() override {
    FrameworkDBTest::SetUp();
    ConnectLocal();
    Run(u"ALTER TABLE Events ADD COLUMN EventsTypeID INTEGER");
    // Must be the first People row: the e-mail row and the AuthorID below refer to it as identity
    // 1, and the organizer line and ToString show its name and address.
    Run(u"INSERT INTO People (FullName) VALUES ('Quill, Ada')");
    Run(u"INSERT INTO EmailAddresses (LinkTable, LinkID, Email, \"Current\") VALUES ('People', 1, 'ada@example.org', TRUE)");
    DBObject()->SetAuthorID(1);
    DBObject()->SetSecurityLevel(50);
    DBObject()->SetSecurityValid(true);
    // Thursday 5 March 2026, 15:20 local time.
    TestClock().SetNow(EncodeDate(2026, 3, 5) + EncodeTime(15, 20, 0, 0));
    Q = std::make_unique<TTestEventsQ>();
  }
  void TearDown() override {
    Q.reset();
    // The window belongs to the Application, not to the query, so it would outlive the test unless
    // freed here.
    if (TComponent* Form = RepeatedEventsForm()) Form->Free();
    UnregisterAllClasses();
    UnregisterAllRecordCommands();
    FrameworkDBTest::TearDown();
  }
  // An event row, loaded into Q.
  int32_t AddEvent(const std::u16string& aStart, const std::u16string& aEnd, const std::u16string& aMemo) {
    // StaffID 7 and type 3 are the values the repeated-events test expects in the window. The
    // arguments are pasted into the statement, so aMemo must not contain an apostrophe.
    Run(u"INSERT INTO Events (StaffID, EventsTypeID, DateStart, DateEnd, Memo) VALUES (7, 3, TIMESTAMP '" + aStart +
        u"', TIMESTAMP '" + aEnd + u"', '" + aMemo + u"')");
    const int32_t ID = DBObject()->MaxID(u"Events");
    Q->SetID(ID);
    return ID;
  }
  double Start() { return Q->FieldByName(u"DateStart")->AsDateTime(); }
  double End() { return Q->FieldByName(u"DateEnd")->AsDateTime(); }
  std::unique_ptr<TTestEventsQ> Q;
};

// Follows the length through one event: 2.5 hours from the loaded row, one hour after Insert,
// three hours once the end moves to 17:00. A write to DateStart shifts the end by the kept length,
// while a write to DateEnd changes the length and leaves the start alone.
TEST_F(EventsQTest, ANewEventStartsTodayAtTenForAnHourAndTheEndFollowsTheStart) {
  AddEvent(u"2026-01-10 08:00:00", u"2026-01-10 10:30:00", u"Old two-and-a-half hours");
  EXPECT_NEAR(Q->TimeInterval(), 2.5 * EventsOneHour, 1e-9);
  Q->Insert();
  // The clock stands at 15:20, yet the start is 10:00: only the date is taken from it.
  EXPECT_NEAR(Start(), EncodeDate(2026, 3, 5) + 10 * EventsOneHour, 1e-9);
  EXPECT_NEAR(End(), EncodeDate(2026, 3, 5) + 11 * EventsOneHour, 1e-9) << "the new event lasts an hour";
  EXPECT_NEAR(Q->TimeInterval(), EventsOneHour, 1e-12);
  // Moving the start moves the end and keeps the length.
  Q->FieldByName(u"DateStart")->SetAsDateTime(EncodeDate(2026, 3, 9) + 14 * EventsOneHour);
  EXPECT_NEAR(End(), EncodeDate(2026, 3, 9) + 15 * EventsOneHour, 1e-9);
  Q->FieldByName(u"DateEnd")->SetAsDateTime(EncodeDate(2026, 3, 9) + 17 * EventsOneHour);
  EXPECT_NEAR(Q->TimeInterval(), 3 * EventsOneHour, 1e-9);
  Q->FieldByName(u"DateStart")->SetAsDateTime(EncodeDate(2026, 3, 10) + 9 * EventsOneHour);
  EXPECT_NEAR(End(), EncodeDate(2026, 3, 10) + 12 * EventsOneHour, 1e-9);
  Q->FieldByName(u"Memo")->SetAsString(u"Planting");
  Q->Post();
  EXPECT_EQ(Rows(u"SELECT DateStart, DateEnd FROM Events WHERE Memo = 'Planting'"),
            (std::vector<std::string>{"2026-03-10 09:00:00|2026-03-10 12:00:00"}));
}

// No event was loaded before, so there is no earlier length to take over; the insert has to supply
// the hour by itself.
TEST_F(EventsQTest, AnEmptyTableGivesTheNewEventItsHourToo) {
  Q->SetSQLText(u"SELECT * FROM Events");
  Q->Open();
  ASSERT_TRUE(Q->IsEmpty());
  Q->Insert();
  EXPECT_NEAR(End() - Start(), EventsOneHour, 1e-9);
}

// A negative length is kept, not corrected or refused. The field write itself raises the warning,
// so each dialog must be scripted before the assignment that triggers it.
TEST_F(EventsQTest, AnEndBeforeTheStartBeepsWarnsAndKeepsTheNegativeLength) {
  AddEvent(u"2026-03-05 10:00:00", u"2026-03-05 11:00:00", u"Visit");
  Q->Edit();
  const int32_t Beeps = Application().BeepCount();
  ScriptedDialogs().Expect(dkMessage, SfwEndBeforeStart);
  Q->FieldByName(u"DateEnd")->SetAsDateTime(EncodeDate(2026, 3, 5) + 8 * EventsOneHour);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(Application().BeepCount(), Beeps + 1);
  EXPECT_NEAR(Q->TimeInterval(), -2 * EventsOneHour, 1e-9);
  // The negative length carries on: a later start puts the end before it again, and warns again.
  ScriptedDialogs().Expect(dkMessage, SfwEndBeforeStart);
  // 12:00 plus minus two hours puts the end at 10:00.
  Q->FieldByName(u"DateStart")->SetAsDateTime(EncodeDate(2026, 3, 6) + 12 * EventsOneHour);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_NEAR(End(), EncodeDate(2026, 3, 6) + 10 * EventsOneHour, 1e-9);
  // An end after the start is quiet.
  const size_t Shown = ScriptedDialogs().Records().size();
  Q->FieldByName(u"DateEnd")->SetAsDateTime(EncodeDate(2026, 3, 6) + 13 * EventsOneHour);
  EXPECT_EQ(ScriptedDialogs().Records().size(), Shown);
  EXPECT_NEAR(Q->TimeInterval(), EventsOneHour, 1e-9);
}

TEST_F(EventsQTest, TheCalendarTextHasItsThirteenLinesAndLibicalReadsItBack) {
  struct {
    const char* Zone;
    // The event's local start 2026-03-05 09:30 in UTC.
    const char* StartUTC;
    // In a POSIX TZ string the sign runs against common usage: UTC-3 is three hours ahead of UTC,
    // so 09:30 local is 06:30 UTC and the expected value drops by 3 * 3600 seconds.
    time_t StartTimeT;
  } Cases[] = {
      {"UTC0", "20260305T093000Z", 1772703000},
      {"UTC-3", "20260305T063000Z", 1772703000 - 3 * 3600},
  };
  // The semicolon, comma and backslash need escaping in calendar text, the 60 letters push the
  // summary over the fold, and each accented letter takes two octets in UTF-8.
  const std::u16string Memo = u"Harvest; bring crates, gloves\\boots " + std::u16string(60, u'x') + u" \u00e9t\u00e9";
  const int32_t ID = AddEvent(u"2026-03-05 09:30:00", u"2026-03-05 11:00:00", u"placeholder");
  Q->Edit();
  Q->FieldByName(u"Memo")->SetAsString(Memo);
  Q->Post();
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Zone);
    TEventsZone Zone(C.Zone);
    const std::string Text = Utf16ToUtf8(Q->AsCalendarICSString());
    const std::vector<std::string> Lines = SplitCRLF(Text);
    // The summary is folded after 75 octets into a second line starting with a blank.
    ASSERT_EQ(Lines.size(), 14u) << Text;
    EXPECT_EQ(Lines[0], "BEGIN:VCALENDAR");
    EXPECT_EQ(Lines[1], "VERSION:2.0");
    EXPECT_EQ(Lines[2], "PRODID:-//Kestrel Framework//Events//EN");
    EXPECT_EQ(Lines[3], "BEGIN:VEVENT");
    EXPECT_EQ(Lines[4], "UID:ZTSys-" + std::to_string(ID));
    EXPECT_EQ(Lines[5].substr(0, 8), "DTSTAMP:");
    EXPECT_EQ(Lines[5].size(), 8u + 16u) << "no blank after the colon";
    EXPECT_EQ(Lines[6], "ORGANIZER;CN=\"Quill, Ada\":MAILTO:ada@example.org");
    // The line after this one is not compared as text; the end time is checked through libical
    // below.
    EXPECT_EQ(Lines[7], std::string("DTSTART:") + C.StartUTC);
    // The label, the words and the three added backslashes take 47 octets, which leaves room for
    // 28 of the 60 letters before the fold.
    EXPECT_EQ(Lines[9].substr(0, 75), "SUMMARY:Harvest\\; bring crates\\, gloves\\\\boots " + std::string(75 - 47, 'x'));
    EXPECT_EQ(Lines[9].size(), 75u);
    // The leading blank only marks the continuation; the other 32 letters follow it.
    EXPECT_EQ(Lines[10], " " + std::string(60 - 28, 'x') + " \xc3\xa9t\xc3\xa9");
    EXPECT_EQ(Lines[11], "GEO:00.00;00.00");
    EXPECT_EQ(Lines[12], "END:VEVENT");
    EXPECT_EQ(Lines[13], "END:VCALENDAR");

    // The test owns the parsed tree. Event points into it, so freeing Calendar is enough and Event
    // must not be freed separately.
    icalcomponent* Calendar = icalparser_parse_string(Text.c_str());
    ASSERT_NE(Calendar, nullptr);
    EXPECT_EQ(icalcomponent_isa(Calendar), ICAL_VCALENDAR_COMPONENT);
    // The parser can return a component and still record problems inside it as error entries, so a
    // non-null result is not enough.
    EXPECT_EQ(icalcomponent_count_errors(Calendar), 0);
    EXPECT_EQ(icalcomponent_count_components(Calendar, ICAL_VEVENT_COMPONENT), 1);
    icalcomponent* Event = icalcomponent_get_first_component(Calendar, ICAL_VEVENT_COMPONENT);
    ASSERT_NE(Event, nullptr);
    EXPECT_EQ(icaltime_as_timet(icalcomponent_get_dtstart(Event)), C.StartTimeT);
    EXPECT_EQ(icaltime_as_timet(icalcomponent_get_dtend(Event)), C.StartTimeT + 90 * 60);
    EXPECT_EQ(icalcomponent_get_summary(Event), Utf16ToUtf8(Memo));
    EXPECT_STREQ(icalcomponent_get_uid(Event), ("ZTSys-" + std::to_string(ID)).c_str());
    icalcomponent_free(Calendar);
  }
}

// The setting is written after the query was made and still takes effect, so it is not fixed when
// the query is created. Index 2 is the third line.
TEST_F(EventsQTest, TheProductIdentifierIsASetting) {
  AddEvent(u"2026-03-05 09:30:00", u"2026-03-05 11:00:00", u"Visit");
  SysIni()->WriteString(fwCalendarSettingsSection, fwCalendarProductIDIdent, u"-//farm.example//ZTSys//EN", false);
  EXPECT_EQ(SplitCRLF(Utf16ToUtf8(Q->AsCalendarICSString()))[2], "PRODID:-//farm.example//ZTSys//EN");
}

TEST_F(EventsQTest, SavingWithoutANameNumbersTheFilesInTheMonthFolder) {
  AddEvent(u"2026-03-05 09:30:00", u"2026-03-05 11:00:00", u"Visit");
  const std::string Downloads = Folder.Path() + "/downloads";
  SysIni()->WriteString(u"ZTSys", u"EmailDownLoadDir", Utf8ToUtf16(Downloads) + u"\\", true);
  const std::string Month = Downloads + "/" + Utf16ToUtf8(FrameworkFunctions()->YearMonth());
  EXPECT_EQ(Utf16ToUtf8(FrameworkFunctions()->YearMonth()), "2026-03");
  std::filesystem::create_directories(Month);
  // Number 1 is in use, so the first save takes 2 and the second, with that file now present,
  // takes 3.
  std::ofstream(Month + "/CalendarEvent1.ics") << "taken";
  const std::u16string Second = Q->SaveAsCalendarEvent(u"");
  const std::u16string Third = Q->SaveAsCalendarEvent(u"  ");
  EXPECT_EQ(Utf16ToUtf8(Second), Month + "/CalendarEvent2.ics");
  EXPECT_EQ(Utf16ToUtf8(Third), Month + "/CalendarEvent3.ics");
  EXPECT_EQ(EventsFileBytes(Utf8ToUtf16(Month + "/CalendarEvent1.ics")), "taken");
  const std::string Written = EventsFileBytes(Second);
  // This compares only as much text as the file holds, which a cut-off file would also pass; the
  // next check therefore looks at the last 15 octets, END:VCALENDAR and its CR LF.
  EXPECT_EQ(Written, Utf16ToUtf8(Q->AsCalendarICSString()).substr(0, Written.size()));
  EXPECT_EQ(Written.substr(Written.size() - 15), "END:VCALENDAR\r\n");
  EXPECT_FALSE(std::filesystem::exists(Utf16ToUtf8(Second) + ".Tmp"));
  // A given name gets the extension once.
  const std::u16string Named = Utf8ToUtf16(Folder.Path() + "/visit");
  EXPECT_EQ(Q->SaveAsCalendarEvent(Named), Named + u".ics");
  // The extension is recognised in either case, so a name ending in .ICS is kept as given.
  EXPECT_EQ(Q->SaveAsCalendarEvent(Named + u".ICS"), Named + u".ICS");
  EXPECT_EQ(EventsFileBytes(Named + u".ics").substr(0, 17), "BEGIN:VCALENDAR\r\n");
  // A folder that cannot be written raises instead of reporting a name.
  EXPECT_THROW(Q->SaveAsCalendarEvent(Utf8ToUtf16(Folder.Path() + "/no/such/folder/x")), std::exception);
}

// The parts are joined by a lone CR. The one labelled Start carries the clock's time, 15:20, while
// Start-Date carries the event's own 09:30.
TEST_F(EventsQTest, ToStringSummarisesTheEvent) {
  const int32_t ID = AddEvent(u"2026-03-05 09:30:00", u"2026-03-05 11:00:00", u"Visit");
  const std::u16string Expected = u"EVENT DETAILS\rREFERENCE-ID: " + IntToStr(ID) + u"\rStart: " +
                                  DateTimeToStr(TestClock().Now()) + u"\rCreated by: Quill, Ada (ada@example.org)" +
                                  u"\rStart-Date: " + DateTimeToStr(EncodeDate(2026, 3, 5) + 9.5 * EventsOneHour) +
                                  u"\rEnd-Date: " + DateTimeToStr(EncodeDate(2026, 3, 5) + 11 * EventsOneHour) +
                                  u"\rSUMMARY: Visit";
  EXPECT_EQ(Utf16ToUtf8(Q->ToString()), Utf16ToUtf8(Expected));
}

// The repeated-events window's stand-in: keeps what it was given.
class TRepeatedEventsStandIn : public TForm, public IfwRepeatedEventsForm {
 public:
  explicit TRepeatedEventsStandIn(TComponent* AOwner) : TForm(AOwner) { ++Made; }
  std::u16string ClassName() const override { return u"TRepeatedEventsStandIn"; }
  void SetContent(const std::u16string& aContent) override { Content = aContent; }
  void SetInsertTableName(const std::u16string& aTableName) override { TableName = aTableName; }
  void SetStaffID(int32_t aStaffID) override { StaffID = aStaffID; }
  void SetTypeID(int32_t aTypeID) override { TypeID = aTypeID; }
  void SetStartDate(double aStartDate) override { StartDate = aStartDate; }
  // Shared by all instances and not reset by the class, so a test sets it to zero before counting.
  static inline int32_t Made = 0;
  std::u16string Content, TableName;
  int32_t StaffID = 0, TypeID = 0;
  double StartDate = 0;
};

// Runs in three stages: no window class registered, a first opening through the registered
// command, and a direct call for another event that refills the same window.
TEST_F(EventsQTest, AddRepeatedEventsOpensTheOneWindowWithTheCurrentEvent) {
  RegisterEventsQueryClasses();
  AddEvent(u"2026-03-05 09:30:00", u"2026-03-05 11:00:00", u"Spraying");
  // Without the window the user is told.
  ScriptedDialogs().Expect(dkMessage, SfwNoRepeatedEventsForm);
  Q->Add_Repeated_Events();
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(RepeatedEventsForm(), nullptr);

  RegisterClass(fwRepeatedEventsFormClass, [](TComponent* O) { return std::make_unique<TRepeatedEventsStandIn>(O); });
  TRepeatedEventsStandIn::Made = 0;
  const std::vector<TfwRecordCommand> Commands = RecordCommandsOf(u"TBaseEventsQ");
  ASSERT_EQ(Commands.size(), 1u);
  EXPECT_EQ(Utf16ToUtf8(Commands[0].Name), "Add_Repeated_Events");
  Commands[0].Run(*Q);
  auto* Form = dynamic_cast<TRepeatedEventsStandIn*>(RepeatedEventsForm());
  ASSERT_NE(Form, nullptr);
  EXPECT_EQ(Form->Owner(), &Application());
  EXPECT_TRUE(Form->Visible());
  EXPECT_EQ(Utf16ToUtf8(Form->Content), "Spraying");
  EXPECT_EQ(Utf16ToUtf8(Form->TableName), "Events");
  EXPECT_EQ(Form->StaffID, 7);
  EXPECT_EQ(Form->TypeID, 3);
  EXPECT_NEAR(Form->StartDate, EncodeDate(2026, 3, 5) + 9.5 * EventsOneHour, 1e-9);
  // A second event reuses the window.
  AddEvent(u"2026-04-01 08:00:00", u"2026-04-01 09:00:00", u"Pruning");
  Q->Add_Repeated_Events();
  EXPECT_EQ(RepeatedEventsForm(), Form);
  EXPECT_EQ(TRepeatedEventsStandIn::Made, 1);
  EXPECT_EQ(Utf16ToUtf8(Form->Content), "Pruning");
}

// ---- The map query ----

class TTestMapQ : public TfwMapQuery {
 public:
  TTestMapQ() : TfwMapQuery(nullptr, u"Events") {}

 protected:
  // This rule puts the current author into StaffID at the post, which is why rows inserted with 5
  // read 1 afterwards.
  void AfterCreate() override { Constraints().AddAuthorOnPostConstraint(u"StaffID"); }
};

TEST_F(EventsQTest, AMapQueryTellsItsMapAfterEachChangeAndLetsItFillTheRowFirst) {
  Run(u"INSERT INTO Events (StaffID, Memo) VALUES (5, 'Field one'), (5, 'Field two')");
  // Without handlers it is a plain live query.
  {
    TTestMapQ Plain;
    Plain.SetID(1);
    Plain.Edit();
    Plain.FieldByName(u"Memo")->SetAsString(u"Field one, renamed");
    Plain.Post();
    EXPECT_EQ(Rows(u"SELECT Memo, StaffID FROM Events WHERE ID = 1"),
              (std::vector<std::string>{"Field one, renamed|1"}));
  }
  TTestMapQ Map;
  std::vector<std::string> Calls;
  // Set before SetID, because loading the row already makes the first call. Recording state and
  // memo tells the steps apart.
  Map.OnUpdateMap = [&](TDataSet& DataSet) {
    Calls.push_back("update:" + std::to_string(DataSet.State()) + ":" + U8(Map.FieldByName(u"Memo")->AsString()));
  };
  Map.OnPostMapData = [&](TDataSet& DataSet) {
    (void)DataSet;
    Calls.push_back("post-data");
    // The post rules run after the map's data: they overwrite this.
    Map.FieldByName(u"StaffID")->SetAsInteger(99);
    // The post rule does not cover this column, so 42 reaches the table while the 99 becomes the
    // author's 1.
    Map.FieldByName(u"EventsTypeID")->SetAsInteger(42);
  };
  Map.SetID(2);
  Map.Edit();
  Map.Post();
  EXPECT_EQ(Rows(u"SELECT StaffID, EventsTypeID FROM Events WHERE ID = 2"), (std::vector<std::string>{"1|42"}));
  Map.Insert();
  Map.Cancel();
  Map.Delete();
  const std::string Browse = std::to_string(dsBrowse), Insert = std::to_string(dsInsert);
  // In order: SetID loads row 2, Post asks for the map's data, Insert shows an empty row, Cancel
  // returns to row 2, and Delete leaves no memo to show. Edit adds no entry.
  EXPECT_EQ(Calls, (std::vector<std::string>{"update:" + Browse + ":Field two", "post-data", "update:" + Insert + ":",
                                              "update:" + Browse + ":Field two", "update:" + Browse + ":"}));
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Events"), (std::vector<std::string>{"1"}));
}

}  // namespace
}  // namespace kvr::test
