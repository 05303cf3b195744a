// The iCalendar event reader and writer: reading as a table of cases (each under its own time zone),
// the readable text, and the written lines checked by libical as an independent reader.
#include "framework/documents/kvricalendar.h"

#include "framework/data/fwdblookups.h"
#include "platform/component/cmpcomponent.h"
#include "platform/component/cmpregistry.h"
#include "platform/rtl/rtldatetime.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/testing/uitesting.h"
#include "tests/framework/data/fw_dbfixtures.h"

#include <gtest/gtest.h>
#include <libical/ical.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// Checks one event manager in both directions: iCalendar text goes in, and its entries come out by
// name, as dates, as readable text or as lines to write. Times ending in Z become local time on
// reading and UTC again on writing, so cases that depend on this run inside a guard that swaps the
// process's time zone. The writing tests also fix the clock, because the time stamps come from it.
// A written file is read back by libical and by a second manager, and the last test goes through
// the registered reader component.
std::string ICalU8(std::u16string_view S) { return Utf16ToUtf8(S); }

// TZ for the scope of one case, the process's zone restored afterwards.
class TICalZone {
 public:
  // The old value is copied before setenv, which may overwrite the text that getenv points to.
  // tzset makes the C library take up the new zone.
  explicit TICalZone(const char* Zone) {
    const char* Old = std::getenv("TZ");
    FHad = Old != nullptr;
    if (FHad) FOld = Old;
    setenv("TZ", Zone, 1);
    tzset();
  }
  // A variable that was not set before is removed again and not left empty, since an empty TZ is a
  // setting of its own.
  ~TICalZone() {
    if (FHad) setenv("TZ", FOld.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  // A copy would restore the zone a second time, possibly in the middle of another guard's life.
  TICalZone(const TICalZone&) = delete;
  TICalZone& operator=(const TICalZone&) = delete;

 private:
  bool FHad = false;
  std::string FOld;
};

// A POSIX zone with offset 0 and no summer time, which needs no installed zone files.
constexpr const char* ICalUTC = "UTC0";
// POSIX zones count westwards: this is three hours east of UTC.
constexpr const char* ICalPlus3 = "<+03>-3";

// Wraps the lines of an event in a calendar. Body must end with a line break of its own, or its
// last line would run into the event's end line.
std::u16string ICalEvent(std::u16string_view Body) {
  return u"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\n" + std::u16string(Body) + u"END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// One reading case. Name becomes part of the test's name, so it may hold only letters, digits and
// underscores and must be unique in the table.
struct TICalReadCase {
  const char* Name;
  const char* Zone;
  std::u16string Text;
  const char* Property;  // read with FindCommandValue; "start" reads StartDate as yyyy-mm-dd hh:nn:ss
  std::string Expected;
};

// Writes a date to the second, so that expected times can be compared as plain text.
std::string ICalStamp(double Value) {
  return ICalU8(FormatDateTime(u"yyyy-mm-dd hh:nn:ss", Value));
}

class ICalReadTest : public ::testing::TestWithParam<TICalReadCase> {};

TEST_P(ICalReadTest, ReadsThePropertyAsExpected) {
  const TICalReadCase& Case = GetParam();
  // Declared before the manager, so both the reading and the conversion to a date take place under
  // the case's zone.
  TICalZone Zone(Case.Zone);
  TiCalendarEventManager Event;
  Event.LoadRawData(Case.Text);
  const std::string Property = Case.Property;
  if (Property == "start") EXPECT_EQ(ICalStamp(Event.StartDate()), Case.Expected);
  else EXPECT_EQ(ICalU8(Event.FindCommandValue(Utf8ToUtf16(Property))), Case.Expected);
}

// The lines end in a bare line feed, which the reader has to accept as well as the pair used
// elsewhere. Of two events the later one's values are kept.
const std::u16string ICalTwoEvents =
    u"BEGIN:VCALENDAR\nBEGIN:VEVENT\nSUMMARY:First\nDTSTART:20240101T090000\nDTEND:20240101T100000\nEND:VEVENT\n"
    u"BEGIN:VEVENT\nSUMMARY:Second\nDTSTART:20240202T090000\nDTEND:20240202T100000\nEND:VEVENT\nEND:VCALENDAR\n";

// Under the zone three hours east, 14:30 with a Z reads as 17:30, while a time without it stays as
// written. A continuation line starting with a blank is joined without the break and the blank, so
// "rev" and "iew" make "review". A line without a colon is also joined, but keeps its break. An
// escaped line break is read as a single carriage return. Entries inside an alarm do not replace
// the event's own, and reading goes on after the alarm.
INSTANTIATE_TEST_SUITE_P(
    Cases, ICalReadTest,
    ::testing::Values(
        TICalReadCase{"LastOfTwoEvents", ICalUTC, ICalTwoEvents, "SUMMARY", "Second"},
        TICalReadCase{"LastOfTwoEventsStart", ICalUTC, ICalTwoEvents, "start", "2024-02-02 09:00:00"},
        TICalReadCase{"UtcUnderUtc", ICalUTC, ICalEvent(u"DTSTART:20240315T143000Z\r\n"), "start", "2024-03-15 14:30:00"},
        TICalReadCase{"UtcUnderPlus3", ICalPlus3, ICalEvent(u"DTSTART:20240315T143000Z\r\n"), "start",
                      "2024-03-15 17:30:00"},
        TICalReadCase{"FloatingTimeAsWritten", ICalPlus3, ICalEvent(u"DTSTART:20240315T143000\r\n"), "start",
                      "2024-03-15 14:30:00"},
        TICalReadCase{"DateOnlyIsMidnight", ICalPlus3, ICalEvent(u"DTSTART;VALUE=DATE:20240315\r\n"), "start",
                      "2024-03-15 00:00:00"},
        TICalReadCase{"ColonInValue", ICalUTC, ICalEvent(u"DESCRIPTION:Meeting at 10:30\r\n"), "DESCRIPTION",
                      "Meeting at 10:30"},
        TICalReadCase{"SemicolonInValue", ICalUTC, ICalEvent(u"DESCRIPTION:a;b\r\n"), "DESCRIPTION", "a;b"},
        TICalReadCase{"OrganizerBareAddress", ICalUTC,
                      ICalEvent(u"ORGANIZER;CN=\"Smith: John\":mailto:john@example.com\r\n"), "ORGANIZER",
                      "john@example.com"},
        TICalReadCase{"FoldedLineJoined", ICalUTC,
                      ICalEvent(u"DESCRIPTION:The quarterly rev\r\n iew of the farms\r\n"), "DESCRIPTION",
                      "The quarterly review of the farms"},
        TICalReadCase{"MarkerlessLineJoined", ICalUTC,
                      ICalEvent(u"DESCRIPTION:First line\r\nsecond line\r\n"), "DESCRIPTION",
                      "First line\r\nsecond line"},
        TICalReadCase{"EscapedBreaksAndCommas", ICalUTC, ICalEvent(u"DESCRIPTION:one\\ntwo\\, three\r\n"),
                      "DESCRIPTION", "one\rtwo, three"},
        TICalReadCase{"AlarmLeavesDescription", ICalUTC,
                      ICalEvent(u"SUMMARY:Board\r\nDESCRIPTION:Team meeting\r\nBEGIN:VALARM\r\nTRIGGER:-PT15M\r\n"
                                u"ACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\nEND:VALARM\r\nLOCATION:Hall\r\n"),
                      "DESCRIPTION", "Team meeting"},
        TICalReadCase{"AfterAlarmStillRead", ICalUTC,
                      ICalEvent(u"DESCRIPTION:Team meeting\r\nBEGIN:VALARM\r\nDESCRIPTION:Reminder\r\nEND:VALARM\r\n"
                                u"LOCATION:Hall\r\n"),
                      "LOCATION", "Hall"},
        TICalReadCase{"BeginLineIsNoProperty", ICalUTC, ICalEvent(u"SUMMARY:x\r\n"), "BEGIN", ""}),
    [](const ::testing::TestParamInfo<TICalReadCase>& Info) { return std::string(Info.param.Name); });

TEST(ICalReadRules, DefaultsPropertiesAndEventTest) {
  TiCalendarEventManager Event;
  Event.LoadRawData(ICalEvent(u"SUMMARY:Board\r\nDTSTART:20240315T143000\r\nDTEND:20240315T160000\r\n"));
  EXPECT_TRUE(Event.IsAnEvent());
  // The text names neither class nor status, so both fall back to their defaults. The location has
  // no default and stays empty.
  EXPECT_EQ(ICalU8(Event.EventClass()), "PUBLIC");
  EXPECT_EQ(ICalU8(Event.EventStatus()), "CONFIRMED");
  EXPECT_EQ(ICalU8(Event.Location()), "");

  TiCalendarEventManager Classified;
  Classified.LoadRawData(ICalEvent(u"CLASS:PRIVATE\r\nSTATUS:TENTATIVE\r\n"));
  EXPECT_EQ(ICalU8(Classified.EventClass()), "PRIVATE");
  EXPECT_EQ(ICalU8(Classified.EventStatus()), "TENTATIVE");
  // A class and a status alone make no event. The first text, with a summary, a start and an end,
  // does.
  EXPECT_FALSE(Classified.IsAnEvent());

  TiCalendarEventManager Empty;
  Empty.LoadRawData(u"BEGIN:VCALENDAR\r\nSUMMARY:nothing\r\nEND:VCALENDAR\r\n");
  // Lines outside an event are not collected, even when they carry a known name such as SUMMARY.
  EXPECT_EQ(Empty.List().Count(), 0);
  EXPECT_EQ(ICalU8(Empty.FullContent()), "");
  EXPECT_FALSE(Empty.IsAnEvent());
}

TEST(ICalReadRules, AddLineReplacesTheEntryOfTheSameName) {
  TiCalendarEventManager Event;
  Event.LoadRawData(ICalEvent(u"SUMMARY:Old\r\nLOCATION:Hall\r\n"));
  Event.AddLine(u"summary", u"", u"New");
  // The name is matched without regard to case, the old entry goes, and the new one is appended in
  // its own spelling. Had the old one stayed, there would be four entries.
  ASSERT_EQ(Event.List().Count(), 3);
  EXPECT_EQ(ICalU8(Event.List().Strings(2)), "summary");
  EXPECT_EQ(ICalU8(Event.Summary()), "New");
}

TEST(ICalReadRules, FullContentKeepsTheAlarmLines) {
  TiCalendarEventManager Event;
  Event.LoadRawData(ICalEvent(u"DESCRIPTION:Team\r\nBEGIN:VALARM\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"));
  // The content runs from the event's begin line to just before its end line. The alarm is kept
  // here, although its entries are not read as the event's properties.
  EXPECT_EQ(ICalU8(Event.FullContent()),
            "BEGIN:VEVENT\r\nDESCRIPTION:Team\r\nBEGIN:VALARM\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n");
}

TEST(ICalText, ToStringWritesTheEventReadably) {
  TICalZone Zone(ICalUTC);
  TiCalendarEventManager Event;
  Event.LoadRawData(ICalEvent(u"SUMMARY:Board\r\nDTSTART:20240315T143000Z\r\nDTEND;VALUE=DATE:20240316\r\n"
                              u"ORGANIZER;CN=Ann:mailto:ann@example.com\r\nLOCATION:Hall\r\nDESCRIPTION:Plans\r\n"));
  // The end has no time part because its value is a date only. Class and status are the defaults,
  // and the organizer appears without the mail prefix.
  EXPECT_EQ(ICalU8(Event.ToString()),
            "Board\r\nStart: 2024\\03\\15 14-30-00\r\nEnd: 2024\\03\\16\r\nOrganizer: ann@example.com\r\n"
            "Location: Hall\r\nClass: PUBLIC\r\nStatus: CONFIRMED\r\nDescription: Plans");
}

TEST(ICalText, BadDateGivesTheErrorText) {
  TiCalendarEventManager Event;
  Event.LoadRawData(ICalEvent(u"SUMMARY:Board\r\nDTSTART:2024AB15T143000\r\n"));
  // ToString catches the failed conversion and returns the message as its text, with a single
  // carriage return before the detail. Reading the date directly, as below, lets the exception
  // through.
  EXPECT_EQ(ICalU8(Event.ToString()),
            "Attempt to convert Calendar Event resulted in an error\r'2024AB15T143000' is not a valid date");
  TiCalendarEventManager BadTime;
  // Hour 25 and minute 61 lie outside the clock, so a value with a good date still fails on its
  // time.
  BadTime.LoadRawData(ICalEvent(u"DTSTART:20240315T2561\r\n"));
  EXPECT_THROW(BadTime.StartDate(), EConvertError);
}

TEST(ICalWrite, DateToValueIsUtcWithoutSeconds) {
  // The 59 seconds are cut off, not rounded up: 09:07:59 becomes 090700. Three hours east of UTC
  // the same local time is written as 060700.
  const double Value = EncodeDate(2024, 3, 5) + EncodeTime(9, 7, 59, 0);
  {
    TICalZone Zone(ICalUTC);
    EXPECT_EQ(ICalU8(TiCalendarEventManager::DateToValue(Value)), "20240305T090700Z");
  }
  {
    TICalZone Zone(ICalPlus3);
    EXPECT_EQ(ICalU8(TiCalendarEventManager::DateToValue(Value)), "20240305T060700Z");
  }
}

// Fixes the clock at 08:00 on 1 March 2024, so the lines that carry the time of writing can be
// compared exactly.
class ICalWriteTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    TestClock().SetNow(EncodeDate(2024, 3, 1) + EncodeTime(8, 0, 0, 0));
  }
};

TEST_F(ICalWriteTest, WritesTheSixteenLinesInOrder) {
  TICalZone Zone(ICalPlus3);
  TiCalendarEventManager Event;
  Event.LoadRawData(ICalEvent(u"UID:abc-1\r\nSUMMARY:Board\r\nDTSTART:20240315T143000Z\r\nDTEND:20240315T160000Z\r\n"
                              u"DESCRIPTION:Line one\\nline two\r\nORGANIZER:mailto:ann@example.com\r\n"));
  // The fixed 08:00 is local time three hours east, so both stamps read 050000Z. The start goes
  // from 14:30 UTC to 17:30 local time and back. The break in the description was decoded on
  // reading and is escaped again.
  std::unique_ptr<TStringList> Lines = Event.AsICALStrings();
  const std::vector<std::string> Expected = {
      "BEGIN:VCALENDAR", "CALSCALE:GREGORIAN", "PRODID:-//KVR Framework//Calendar Events//EN",
      "DTSTAMP:20240301T050000Z", "BEGIN:VEVENT", "METHOD:REQUEST", "DTSTART:20240315T143000Z",
      "DTEND:20240315T160000Z", "SUMMARY:Board", "CLASS:PUBLIC", "DESCRIPTION:Line one\\nline two",
      "ORGANIZER:ann@example.com", "LAST-MODIFIED:20240301T050000Z", "UID:abc-1", "END:VEVENT", "END:VCALENDAR"};
  std::vector<std::string> Got;
  for (int32_t I = 0; I < Lines->Count(); ++I) Got.push_back(ICalU8(Lines->Strings(I)));
  // Comparing the whole lists checks the number and the order of the lines together with their
  // text.
  EXPECT_EQ(Got, Expected);
}

TEST_F(ICalWriteTest, LibicalReadsTheWrittenEvent) {
  TICalZone Zone(ICalPlus3);
  TiCalendarEventManager Event;
  Event.LoadRawData(ICalEvent(u"SUMMARY:Farm visit, north\r\nDTSTART:20240315T143000\r\nDTEND:20240315T160000\r\n"));
  TScratchFolder Folder;
  const std::u16string Name = Utf8ToUtf16(Folder.Path() + "/event.ics");
  // A manager given its lines, with no raw text read, writes the iCalendar lines.
  TiCalendarEventManager Copy;
  // The begin line is added first, ahead of the properties that belong to it.
  Copy.AddLine(u"BEGIN", u"", u"VEVENT");
  for (const char16_t* Property : {u"SUMMARY", u"DTSTART", u"DTEND"})
    Copy.AddLine(Property, u"", Event.FindCommandValue(Property));
  // What is written depends on how the manager was filled. This one read no raw text, so its
  // entries are turned into iCalendar lines. A manager that has read raw text writes that text.
  Copy.SaveToFile(Name);
  // Opened as binary so that the line breaks arrive as they were written.
  std::ifstream In(Folder.Path() + "/event.ics", std::ios::binary);
  std::stringstream Text;
  Text << In.rdbuf();
  // The breaks on both sides of the searched text show that the entry is a whole line. The
  // floating 14:30 is local time, three hours east, hence 11:30 UTC.
  EXPECT_NE(Text.str().find("\r\nDTSTART:20240315T113000Z\r\n"), std::string::npos) << Text.str();

  icalcomponent* Calendar = icalparser_parse_string(Text.str().c_str());
  ASSERT_NE(Calendar, nullptr);
  ASSERT_EQ(icalcomponent_count_components(Calendar, ICAL_VEVENT_COMPONENT), 1);
  icalcomponent* VEvent = icalcomponent_get_first_component(Calendar, ICAL_VEVENT_COMPONENT);
  const icaltimetype Start = icalcomponent_get_dtstart(VEvent);
  const icaltimetype End = icalcomponent_get_dtend(VEvent);
  EXPECT_TRUE(icaltime_is_utc(Start));
  EXPECT_EQ(std::string(icaltime_as_ical_string(Start)), "20240315T113000Z");
  EXPECT_EQ(std::string(icaltime_as_ical_string(End)), "20240315T130000Z");
  // The summary text belongs to the component, so it is copied into a string before the component
  // is freed.
  EXPECT_EQ(std::string(icalcomponent_get_summary(VEvent)), "Farm visit, north");
  // The parser hands ownership of the component to its caller, and this call releases the event
  // inside it as well.
  icalcomponent_free(Calendar);

  // Read back by the reader itself, the UTC times become the same local times again.
  TiCalendarEventManager Again;
  // The zone guard is still alive here, so 11:30 UTC reads as 14:30 again.
  Again.LoadFromFile(Name);
  EXPECT_EQ(ICalStamp(Again.StartDate()), "2024-03-15 14:30:00");
  EXPECT_EQ(ICalStamp(Again.EndDate()), "2024-03-15 16:00:00");
  EXPECT_EQ(ICalU8(Again.Summary()), "Farm visit, north");
}

TEST_F(ICalWriteTest, SaveToFileWritesWhatWasRead) {
  TiCalendarEventManager Event;
  Event.LoadRawData(ICalEvent(u"SUMMARY:Board\r\nX-CUSTOM;A=1:keep\r\n"));
  TScratchFolder Folder;
  Event.SaveToFile(Utf8ToUtf16(Folder.Path() + "/raw.ics"));
  std::ifstream In(Folder.Path() + "/raw.ics", std::ios::binary);
  std::stringstream Text;
  Text << In.rdbuf();
  // An unknown property keeps its name, parameter and value. The text starts at the event's begin
  // line: the calendar lines around the event and the event's end line are not part of it.
  EXPECT_EQ(Text.str(), "BEGIN:VEVENT\r\nSUMMARY:Board\r\nX-CUSTOM;A=1:keep\r\n");
}

TEST(ICalReader, ImportsAnEventFileThroughTheRegisteredClass) {
  TICalZone Zone(ICalUTC);
  // Registers the reader class and so has to run before FindClass looks it up by name.
  InstallCalendarServices();
  TScratchFolder Folder;
  const std::string Good = Folder.Path() + "/invite.ics", Bad = Folder.Path() + "/bad.ics";
  // The unnamed stream is destroyed at the end of the statement, which closes the file before the
  // reader opens it.
  std::ofstream(Good, std::ios::binary) << Utf16ToUtf8(ICalEvent(
      u"SUMMARY:Board\r\nDTSTART:20240315T143000Z\r\nDTEND:20240315T160000Z\r\nLOCATION:Hall\r\n"));
  std::ofstream(Bad, std::ios::binary) << Utf16ToUtf8(ICalEvent(u"SUMMARY:Board\r\nDTSTART:2024\r\nDTEND:x\r\n"));
  std::shared_ptr<const TComponentClass> Class = FindClass(fwCalendarReaderClass);
  ASSERT_TRUE(Class);
  std::unique_ptr<TComponent> Made = NewComponent(*Class);
  // Made keeps ownership. This pointer only gives access to the members of the derived class.
  auto* Reader = dynamic_cast<TfwCalendarEventReader*>(Made.get());
  ASSERT_NE(Reader, nullptr);
  ASSERT_TRUE(Reader->LoadEventFromFile(Utf8ToUtf16(Good)));
  EXPECT_EQ(ICalStamp(Reader->DateStart), "2024-03-15 14:30:00");
  EXPECT_EQ(ICalStamp(Reader->DateEnd), "2024-03-15 16:00:00");
  EXPECT_EQ(ICalU8(Reader->Summary), "Board");
  // The summary and the dates are missing because the reader has fields of its own for them. The
  // event has no description, so no such line follows.
  EXPECT_EQ(ICalU8(Reader->LongDescription), "Location: Hall\r\nClass: PUBLIC\r\nStatus: CONFIRMED\r\n");
  // Searching backwards from position 0 can match only at the very start, so this checks how the
  // text begins.
  EXPECT_EQ(ICalU8(Reader->EventText).rfind("Board\r\nStart: 2024\\03\\15 14-30-00\r\n", 0), 0u);
  // Dates that cannot be read and a file that does not exist both end in false, and no exception
  // reaches the caller.
  EXPECT_FALSE(Reader->LoadEventFromFile(Utf8ToUtf16(Bad)));
  EXPECT_FALSE(Reader->LoadEventFromFile(Utf8ToUtf16(Folder.Path() + "/missing.ics")));
}

}  // namespace
}  // namespace kvr::test
