// The function library: its string, date, colour and file families checked case by case against the
// values their rules give, the scrambler's round trip and byte form, and the shell and process
// operations over a recording command runner, a scratch folder and /proc.
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/os/ossystem.h"
#include "platform/rtl/rtldatetime.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlutf.h"
#include "tests/base/kvr_test_process.h"
#include "tests/components/kvr_test_text.h"
#include "tests/framework/dialogs/fwtestsupport.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace kvr {
namespace {

// Each test talks to the library through F, a borrowed pointer fetched once the base fixture and
// its trace scene stand. The application owns that one instance, so the fixture must not delete
// it, and a number that one test draws from it is gone for the next. Expectations on such state
// are therefore written relative to a value read first. The date tests rely on the clock the
// set-up leaves at 7 March 2024.
class FunctionsTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    SetTraceScene();
    F = FrameworkFunctions();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the bodies can dereference
    // F without testing it again.
    ASSERT_NE(F, nullptr);
  }
  TfwFrameworkFunctions* F = nullptr;
};

// ---- Strings ----

struct TTextCase {
  const char* Family;
  // Holding the call as a function lets members with different names and extra arguments share one
  // table. It receives the library by const reference, so a member used here must be callable on a
  // const object.
  std::function<std::u16string(const TfwFrameworkFunctions&, std::u16string_view)> Run;
  std::u16string Input;
  std::u16string Expected;
};

TEST_F(FunctionsTest, StringFamiliesAtTheirEdges) {
  auto Spaced = [](const TfwFrameworkFunctions& L, std::u16string_view T) { return L.AddSpacesToMultiCapWords(T); };
  // The title form drops the first character unread and then spaces the rest: TMyClass becomes
  // MyClass and then " My Class", with a leading space that is kept. Tx gives plain x, because a
  // small letter earns no space.
  auto Title = [](const TfwFrameworkFunctions& L, std::u16string_view T) { return L.ClassNameToTitle(T); };
  auto Nice = [](const TfwFrameworkFunctions& L, std::u16string_view T) { return L.NiceClassName(T); };
  auto Final = [](const TfwFrameworkFunctions& L, std::u16string_view T) { return L.RemoveFinalSpaceComma(T); };
  auto Initial = [](const TfwFrameworkFunctions& L, std::u16string_view T) { return L.RemoveInitialSpaceComma(T); };
  auto Returns = [](const TfwFrameworkFunctions& L, std::u16string_view T) { return L.CharReturnsToSpaces(T); };
  // This family also turns a line break inside the text into one space, so "more\r\nnext" ends as
  // "more next" although ordinary spaces are removed. Square and curly brackets are not in its set
  // and stay.
  auto Stops = [](const TfwFrameworkFunctions& L, std::u16string_view T) { return L.RemoveSpacesCommasStops(T); };
  auto Hyphens = [](const TfwFrameworkFunctions& L, std::u16string_view T) {
    return L.RemoveSpacesCommasStopsLeaveHyphens(T);
  };
  auto Safe = [](const TfwFrameworkFunctions& L, std::u16string_view T) { return L.GetSafeName(T); };
  // Only the angle characters themselves go. The tag names and the closing slash stay, which is
  // why <b>bold</b> ends as bbold/b.
  auto Tags = [](const TfwFrameworkFunctions& L, std::u16string_view T) { return L.StripAngledTags(T); };
  auto First = [](const TfwFrameworkFunctions& L, std::u16string_view T) { return L.FirstLetter(T); };
  // The replacement character is fixed here so that the call fits the table's signature. Two
  // spaces in a row give two replacements, not one.
  auto Blanks = [](const TfwFrameworkFunctions& L, std::u16string_view T) { return L.ReplaceSpaceChars(T, u'\x14'); };
  // Expected values show exact rules, so a stray space in them matters. Trimming works on a whole
  // run at one end: "a, b, \r" loses its last comma, space and return but keeps the inner comma.
  // The blanks row is written as separate literals because a hex escape takes as many hex digits
  // as follow it, and \x14 directly before b or c would be read as one longer escape.
  const TTextCase Cases[] = {
      {"spaced", Spaced, u"MultiCapWord", u"Multi Cap Word"},
      {"spaced", Spaced, u"ABC", u"A B C"},
      {"spaced", Spaced, u"A", u"A"},
      {"spaced", Spaced, u"", u""},
      {"spaced", Spaced, u"already spaced", u"already spaced"},
      {"title", Title, u"TMyClass", u" My Class"},
      {"title", Title, u"Tx", u"x"},
      {"title", Title, u"T", u""},
      {"nice", Nice, u"TfwDBTextEdit", u"Text Edit"},
      {"nice", Nice, u"TfwTTable", u"Table"},
      {"nice", Nice, u"TfrmHTMLViewer", u"Viewer"},
      {"nice", Nice, u"TcxGridDBView", u"Grid View"},
      {"nice", Nice, u"MyDBThing", u"My Thing"},
      {"final", Final, u", ,", u""},
      {"final", Final, u"a, b, \r", u"a, b"},
      {"final", Final, u",", u""},
      {"final", Final, u"", u""},
      {"initial", Initial, u" ,\ra ,", u"a ,"},
      {"initial", Initial, u" ", u""},
      {"returns", Returns, u"a\r\nb\nc\fd\re", u"a b c d e"},
      {"returns", Returns, u"\n\r", u"  "},
      {"stops", Stops, u" ,.-\"()/\\:;#_*&%$\u00A3!+=@<>?^|~'", u""},
      {"stops", Stops, u"Mr. O'Neil (2), 5% & more\r\nnext", u"MrONeil25more next"},
      {"stops", Stops, u"a[b]{c}", u"a[b]{c}"},
      {"hyphens", Hyphens, u" ,.\"()/\\:;#*&%$\u00A3!+=@<>?^|~'", u""},
      {"hyphens", Hyphens, u"first-name_2, x", u"first-name_2x"},
      {"safe", Safe, u"a.b c-d\u20AC[e]", u"abcde"},
      {"safe", Safe, u"Line_1\r\nTwo", u"Line_1\r\nTwo"},
      {"tags", Tags, u"<b>bold</b> text", u"bbold/b text"},
      {"first", First, u"Word", u"W"},
      {"first", First, u"", u""},
      {"blanks", Blanks, u"a b  c", u"a\x14" u"b\x14\x14" u"c"},
  };
  // Both sides are turned into UTF-8 before comparing, so a failure prints readable text together
  // with the family and the input that caused it.
  for (const TTextCase& C : Cases)
    EXPECT_EQ(U8(C.Run(*F, C.Input)), U8(C.Expected)) << C.Family << " of \"" << U8(C.Input) << '"';
}

TEST_F(FunctionsTest, SafeNameOfNothingSafeIsTheNextUniqueName) {
  // The counter belongs to the shared instance, so its present value depends on what ran earlier.
  // The test reads it first and counts from there: if this call gives _41, the two unsafe names
  // must give _42 and _43, and the next unique name _44. That also shows that GetSafeName draws
  // from the same counter and takes one number a call.
  const std::u16string Before = F->GetUniqueName();
  // Dropping the first character removes the underscore; stoi throws if what follows is not a
  // number, which fails the test.
  const int32_t N = std::stoi(U8(Before.substr(1)));
  EXPECT_EQ(F->GetSafeName(u"%%%"), u"_" + IntToStr(N + 1));
  EXPECT_EQ(F->GetSafeName(u" - "), u"_" + IntToStr(N + 2));
  EXPECT_EQ(F->GetUniqueName(), u"_" + IntToStr(N + 3));
}

TEST_F(FunctionsTest, PositionsCountsAndDeletion) {
  struct TCase {
    std::u16string Sub, Text;
    int32_t Last;
  };
  // Positions count from 1, and 0 means not found or nothing to look for. Matches are taken from
  // the left without overlapping: "aa" in "aaaa" matches at 1 and 3, so the answer is 3, while in
  // "aaa" the match at 1 leaves a single letter and the answer stays 1, not 2.
  const TCase Last[] = {{u"ab", u"abxabyab", 7}, {u"aa", u"aaaa", 3}, {u"aa", u"aaa", 1}, {u"z", u"abc", 0}, {u"", u"abc", 0}};
  for (const TCase& C : Last) EXPECT_EQ(F->LastPosEx(C.Sub, C.Text), C.Last) << U8(C.Sub) << " in " << U8(C.Text);
  EXPECT_EQ(F->CountOccurrencesOfChar(u"a,b,,c", u','), 3);
  EXPECT_EQ(F->CountOccurrencesOfChar(u"", u','), 0);
  struct TDeleteCase {
    int32_t Start, Count;
    std::u16string Expected;
  };
  // Start counts from 1. A count that runs past the end is cut short, so 5,10 removes just e and
  // f. A start of 0, or of 7 in a text of six characters, leaves the text as it was instead of
  // clipping the range into it.
  const TDeleteCase Deletes[] = {{2, 2, u"adef"}, {1, 1, u"bcdef"}, {5, 10, u"abcd"}, {0, 2, u"abcdef"}, {7, 1, u"abcdef"}, {6, 1, u"abcde"}};
  for (const TDeleteCase& C : Deletes)
    EXPECT_EQ(U8(F->StringDelete(u"abcdef", C.Start, C.Count)), U8(C.Expected)) << C.Start << "," << C.Count;
}

TEST_F(FunctionsTest, IsIntegerNeverRaises) {
  // Quotes of either kind around a number are accepted, but a lone quote or blanks hold no number.
  // The eleven nines are all digits yet exceed the 32-bit limit of 2147483647, so they must answer
  // false and not raise.
  const std::pair<std::u16string, bool> Cases[] = {
      {u"12", true},    {u"'12'", true},  {u"\"12\"", true},        {u"-7", true},  {u"   ", false},
      {u"", false},     {u"12a", false},  {u"99999999999", false}, {u"1.5", false}, {u"'", false},
  };
  for (const auto& [Text, Expected] : Cases) EXPECT_EQ(F->IsInteger(Text), Expected) << '"' << U8(Text) << '"';
}

TEST_F(FunctionsTest, SplittingKeepsEveryItemWhole) {
  struct TCase {
    std::u16string Text, Separator;
    std::vector<std::string> Items;
  };
  // A separator at the very end adds no empty item, so "a||b||" gives two, but two separators in a
  // row in the middle do keep one, so "a!!b" gives three. With a comma the rules differ: a space
  // also splits, and double quotes hold "d e" together. Blank text gives an empty list.
  const TCase Cases[] = {
      // A script with each statement closed at its line's end.
      {u"SELECT 1!\r\nSELECT 2!\r\nSELECT 3", u"!", {"SELECT 1", "SELECT 2", "SELECT 3"}},
      {u"one!\ntwo!\rthree!", u"!", {"one", "two", "three"}},
      // Items that follow their separators directly keep their first letters.
      {u"alpha!beta!gamma", u"!", {"alpha", "beta", "gamma"}},
      {u"a||b||", u"||", {"a", "b"}},
      {u"single", u"!", {"single"}},
      {u"a!!b", u"!", {"a", "", "b"}},
      {u"a,b c,\"d e\"", u",", {"a", "b", "c", "d e"}},
      {u"  \r\n ", u"!", {}},
  };
  for (const TCase& C : Cases) {
    // The call hands over a new list that the caller owns, here freed at the end of each case.
    std::unique_ptr<TStringList> List = F->StringToStringList(C.Text, C.Separator);
    std::vector<std::string> Items;
    for (int32_t I = 0; I < List->Count(); ++I) Items.push_back(U8(List->Strings(I)));
    EXPECT_EQ(Items, C.Items) << U8(C.Text);
  }
}

TEST_F(FunctionsTest, ListsAsTextAndHTML) {
  TStringList List;
  EXPECT_EQ(F->CommaTextWithSpaces(List), u"");
  // Even an empty list yields a full page with its heading and rule. With items, every one is
  // followed by a <br>, the last included.
  EXPECT_EQ(F->StringListToSimpleHTML(u"Empty", List), u"<HTML><BODY><H1>Empty</H1><HR></BODY></HTML>");
  List.Add(u"one");
  List.Add(u"two words");
  // The item with a space in it is not quoted here, so this text is for reading and cannot be
  // split back into the same items by a rule that also splits at spaces.
  EXPECT_EQ(F->CommaTextWithSpaces(List), u"one, two words");
  EXPECT_EQ(F->StringListToSimpleHTML(u"Title", List),
            u"<HTML><BODY><H1>Title</H1><HR>one<br>two words<br></BODY></HTML>");
}

TEST_F(FunctionsTest, TextWidthGrowsWithTextAndFont) {
  TFont Small;
  Small.SetSize(8);
  TFont Large;
  Large.SetSize(16);
  EXPECT_EQ(F->GetTextWidth(u"", Small), 0);
  const int32_t Two = F->GetTextWidth(u"MM", Small);
  EXPECT_GT(Two, 0);
  // Four letters may differ from twice two letters by one pixel, since each measured width is a
  // whole number and is rounded by itself.
  EXPECT_NEAR(F->GetTextWidth(u"MMMM", Small), 2 * Two, 1);
  // The size doubles, but the check asks only for more than one and a half times the width, so it
  // does not depend on how a font scales exactly.
  EXPECT_GT(F->GetTextWidth(u"MM", Large), Two + Two / 2);
}

// ---- Dates and durations ----

TEST_F(FunctionsTest, DayAndMonthNames) {
  // Day 1 is Sunday, and the arrays start at 0, hence the D - 1. The short forms are not simply
  // the first three letters: Thur has four, as have June and Sept among the months.
  const std::u16string ShortDays[] = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thur", u"Fri", u"Sat"};
  const std::u16string LongDays[] = {u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday"};
  for (int32_t D = 1; D <= 7; ++D) {
    EXPECT_EQ(F->DayOfWeekAlphabetic(D, dowShort), ShortDays[D - 1]);
    EXPECT_EQ(F->DayOfWeekAlphabetic(D, dowLong), LongDays[D - 1]);
  }
  const std::u16string ShortMonths[] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"June",
                                        u"Jul", u"Aug", u"Sept", u"Oct", u"Nov", u"Dec"};
  const std::u16string LongMonths[] = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                                       u"July",    u"August",   u"September", u"October", u"November", u"December"};
  for (int32_t M = 1; M <= 12; ++M) {
    EXPECT_EQ(F->MonthAphabetic(M, dowShort), ShortMonths[M - 1]);
    EXPECT_EQ(F->MonthAphabetic(M, dowLong), LongMonths[M - 1]);
  }
  // A number outside the range gives a text in place of a name and raises nothing, so a caller
  // that needs to know must check the number itself.
  for (int32_t Bad : {0, 8, -1}) EXPECT_EQ(F->DayOfWeekAlphabetic(Bad, dowLong), u"Number out of range");
  for (int32_t Bad : {0, 13}) EXPECT_EQ(F->MonthAphabetic(Bad, dowShort), u"Number out of range");
}

TEST_F(FunctionsTest, TodayTextsFromTheClock) {
  EXPECT_EQ(F->MonthDay(), u"03-07");
  EXPECT_EQ(F->YearMonth(), u"2024-03");
  EXPECT_EQ(F->YearMonthDay(), u"2024-03-07");
  // One minute before midnight is a day fraction close to 1. The expected date shows that the time
  // part is dropped and not rounded up to the 24th.
  HarnessClock().SetNow(EncodeDate(2025, 11, 23) + EncodeTime(23, 59, 0, 0));
  EXPECT_EQ(F->YearMonthDay(), u"2025-11-23");
}

// Runs Body with the process's time zone set to Zone (a POSIX TZ text).
void InZone(const char* Zone, const std::function<void()>& Body) {
  const char* Old = std::getenv("TZ");
  // The value is copied before setenv runs, because the pointer from getenv may no longer be valid
  // once the variable changes. Afterwards Old is only compared with null.
  const std::string Saved = Old != nullptr ? Old : "";
  setenv("TZ", Zone, 1);
  // The C library keeps its own copy of the zone, so tzset is called after each change to make
  // local time conversions follow the variable.
  tzset();
  Body();
  // A variable that was not set must be removed again. Setting it to an empty text would be a
  // different state, which the C library does not treat as the system's default zone.
  if (Old != nullptr)
    setenv("TZ", Saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST_F(FunctionsTest, ICSDatesAreWrittenInUTC) {
  struct TCase {
    const char* Zone;
    double Local;
    std::u16string Expected;
  };
  // POSIX zone texts carry the opposite sign to everyday use: XXX-1 is one hour ahead of UTC and
  // XXX5 five hours behind. So 09:30 under XXX-1 becomes 08:30, and 21:15 on 31 December under
  // XXX5 becomes 02:15 on 1 January. The third case crosses into a leap day and also shows that
  // the 45 seconds are written as 00.
  const TCase Cases[] = {
      {"UTC0", EncodeDate(2024, 3, 7) + EncodeTime(9, 30, 0, 0), u"20240307T093000Z"},
      {"XXX-1", EncodeDate(2024, 3, 7) + EncodeTime(9, 30, 0, 0), u"20240307T083000Z"},
      {"XXX-1", EncodeDate(2024, 3, 1) + EncodeTime(0, 30, 45, 0), u"20240229T233000Z"},
      {"XXX5", EncodeDate(2024, 12, 31) + EncodeTime(21, 15, 0, 0), u"20250101T021500Z"},
      // Central Europe in summer time: two hours ahead.
      {"CET-1CEST,M3.5.0,M10.5.0/3", EncodeDate(2024, 7, 1) + EncodeTime(12, 0, 0, 0), u"20240701T100000Z"},
  };
  for (const TCase& C : Cases) {
    // The conversion uses the zone of the whole process, so the call has to be made inside the
    // body and not before InZone is entered.
    InZone(C.Zone, [&] { EXPECT_EQ(U8(F->DateToICSFormat(C.Local)), U8(C.Expected)) << C.Zone; });
  }
}

TEST_F(FunctionsTest, DurationsCountWholeMilliseconds) {
  const double Start = EncodeDate(2024, 3, 7) + EncodeTime(9, 30, 0, 0);
  struct TCase {
    double Length;
    std::u16string Expected;
  };
  // Lengths are fractions of a day. 1.0 / 24 has no exact binary form, and added to Start it may
  // land just below an hour; counting in whole milliseconds brings it to 3600000 and so to "1 hour
  // ", not 59 min 59 sec. Parts that are zero are left out, a text without seconds keeps its
  // trailing space, and a part of a second is cut off, so 400 ms gives an empty text.
  const TCase Cases[] = {
      {1 + EncodeTime(2, 3, 4, 0), u"1 days 2 hours 3 min 4 sec."},
      {1.0 / 24, u"1 hour "},
      {EncodeTime(1, 0, 0, 0), u"1 hour "},
      {EncodeTime(5, 0, 1, 0), u"5 hours 1 sec."},
      {EncodeTime(0, 0, 10, 0), u"10 sec."},
      {EncodeTime(0, 59, 59, 999), u"59 min 59 sec."},
      {3 + EncodeTime(0, 2, 0, 0), u"3 days 2 min "},
      {EncodeTime(0, 0, 0, 400), u""},
      {0, u""},
  };
  for (const TCase& C : Cases)
    EXPECT_EQ(U8(F->DurationIntervalMessage(Start, Start + C.Length)), U8(C.Expected)) << C.Length;
  // A count of days past 32 bits.
  EXPECT_THROW(F->DurationIntervalMessage(0, 3.0e9), ERangeError);
  // This length fits no integer type at all, so the range has to be checked before the value is
  // converted.
  EXPECT_THROW(F->DurationIntervalMessage(0, 1.0e300), ERangeError);
}

TEST_F(FunctionsTest, StatementDurationsAreGradedStrictly) {
  const double Start = EncodeDate(2024, 3, 7) + EncodeTime(9, 30, 0, 0);
  struct TCase {
    double Seconds;
    std::u16string Html, Plain;
  };
  // A grade begins only above its limit: 10 seconds is still plain and 11 is slow, 40 is still
  // slow and 41 quite slow, 95 is past 90 and very slow. The endings differ on purpose in the
  // table: the plain text closes with "seconds." in the first two grades and with the bare number
  // in the upper two. The last case pins the thousands separator.
  const TCase Cases[] = {
      {10, u"10.00 seconds", u"10.00 seconds."},
      {2.5, u"2.50 seconds", u"2.50 seconds."},
      {11, u"<p><b>Slow,</b> operation has taken more than 10 seconds.\r<font color = \"#550000\">11.00 seconds </p>",
       u"Slow, operation has taken more than 10 seconds.\r11.00 seconds."},
      {40, u"<p><b>Slow,</b> operation has taken more than 10 seconds.\r<font color = \"#550000\">40.00 seconds </p>",
       u"Slow, operation has taken more than 10 seconds.\r40.00 seconds."},
      {41, u"<p font color = \"#990000\"><b>Quite Slow,</b> operation has taken more than 40 seconds.\r41.00 seconds </p>",
       u"Quite Slow, operation has taken more than 40 seconds.\r41.00"},
      {95, u"<p font color = \"#DD0000\"><b>Very Slow,</b> operation has taken more than 90 seconds.\r95.00 seconds </p>",
       u"Very Slow, operation has taken more than 90 seconds.\r95.00"},
      {1234.5, u"<p font color = \"#DD0000\"><b>Very Slow,</b> operation has taken more than 90 seconds.\r1,234.50 seconds </p>",
       u"Very Slow, operation has taken more than 90 seconds.\r1,234.50"},
  };
  for (const TCase& C : Cases) {
    // A day is 1.0 and has 86400 seconds, so the division turns seconds into the date's unit. The
    // result is rarely exact, which is why cases at the limits matter.
    const double End = Start + C.Seconds / 86400.0;
    EXPECT_EQ(U8(F->SQLDurationIntervalMessage(Start, End, true)), U8(C.Html)) << C.Seconds;
    EXPECT_EQ(U8(F->SQLDurationIntervalMessage(Start, End, false)), U8(C.Plain)) << C.Seconds;
  }
  // The end read back from its clock parts: exactly ten seconds, however the day fractions round.
  EXPECT_EQ(F->SQLDurationIntervalMessage(Start, EncodeDate(2024, 3, 7) + EncodeTime(9, 30, 10, 0), false), u"10.00 seconds.");
}

TEST_F(FunctionsTest, WorkingDaysBothEndsIncluded) {
  struct TCase {
    double Start, End;
    int32_t Days;
  };
  // 4 March 2024 is a Monday. Monday to Friday gives 5, a weekend gives 0, and the two full weeks
  // to the 17th give 10. In the last case the start is at 18:00 and the end at midnight, less than
  // a day apart, yet both days count, so the time of day is ignored.
  const TCase Cases[] = {
      {EncodeDate(2024, 3, 4), EncodeDate(2024, 3, 8), 5},
      {EncodeDate(2024, 3, 9), EncodeDate(2024, 3, 10), 0},
      {EncodeDate(2024, 3, 4), EncodeDate(2024, 3, 17), 10},
      {EncodeDate(2024, 3, 8), EncodeDate(2024, 3, 8), 1},
      {EncodeDate(2024, 3, 4) + 0.75, EncodeDate(2024, 3, 5), 2},
  };
  for (const TCase& C : Cases) EXPECT_EQ(F->CountDaysOfWeekBetween(C.Start, C.End), C.Days) << C.Start;
  // None of the valid ranges may have left a message. The window may not exist yet, in which case
  // nothing has been shown and the count is taken as 0.
  EXPECT_EQ(TimedMessageForm() == nullptr ? 0 : TimedMessageForm()->HistoryList->Count(), 0);

  // A reversed range answers 0, the same number as a weekend, so the message in the history is
  // what tells the two apart.
  EXPECT_EQ(F->CountDaysOfWeekBetween(EncodeDate(2024, 3, 8), EncodeDate(2024, 3, 4)), 0);
  ASSERT_NE(TimedMessageForm(), nullptr);
  EXPECT_EQ(U8(TimedMessageForm()->HistoryList->MostRecent()),
            "Start date 2024-03-08 is later than end date 2024-03-04 ... cannot calculate days between");
}

// ---- Colours ----

TEST_F(FunctionsTest, StateColours) {
  // Several states share one colour. A number that is not among the known states comes back
  // unchanged as the colour, as 31 and 1179 do although they sit right beside known ones, and so
  // does a negative number.
  const std::pair<int32_t, TColor> Cases[] = {
      {0, RGB(0xFF, 0xFF, 0xFF)},        {1, RGB(0xFF, 0xFA, 0xF0)},        {2, RGB(0xFF, 0xE4, 0xC4)},
      {1180, RGB(0xFF, 0xE4, 0xC4)},     {1182, RGB(0xFF, 0xE4, 0xC4)},     {20003656, RGB(0xFF, 0xE4, 0xC4)},
      {20003659, RGB(0xFF, 0xE4, 0xC4)}, {7, clHighlight},                  {12, RGB(0x4D, 0x88, 0x33)},
      {22, RGB(0xDC, 0x14, 0x3C)},       {30, RGB(0x80, 0x80, 0x80)},       {1178, RGB(0x90, 0xEE, 0x90)},
      {1184, RGB(0xFF, 0xA0, 0x7A)},     {20001399, RGB(0xDD, 0xA0, 0xDD)}, {20004070, RGB(0xDD, 0xA0, 0xDD)},
      {20001400, RGB(0xF0, 0xFF, 0xF0)}, {31, 31},                          {1179, 1179},
      {-1, -1},                          {0x123456, 0x123456},
  };
  for (const auto& [State, Colour] : Cases) EXPECT_EQ(F->FrameworkColor(State), Colour) << State;
}

TEST_F(FunctionsTest, NextColourWrapsAndStartsOverForStrangers) {
  struct TCase {
    TColor From;
    bool Pastel;
    TColor Next;
  };
  // There are two tables, and the flag picks one. RGB(0x80, 0x80, 0x00) stands in both and has a
  // different successor in each. A colour the chosen table does not hold leads to that table's
  // first entry: RGB(1, 2, 3) gives black, and black itself, unknown to the pastel table, gives
  // its first pastel.
  const TCase Cases[] = {
      {RGB(0, 0, 0), false, RGB(0x80, 0, 0)},
      {RGB(0x80, 0x80, 0x00), false, RGB(0x00, 0x80, 0x80)},
      {RGB(0x00, 0x80, 0x00), false, RGB(0xFF, 0, 0)},
      {RGB(0xFF, 0, 0), false, RGB(0, 0, 0)},
      {RGB(1, 2, 3), false, RGB(0, 0, 0)},
      {RGB(0xF5, 0xEE, 0xD6), true, RGB(0x80, 0x80, 0xC0)},
      {RGB(0x80, 0x80, 0x00), true, RGB(0xE2, 0xE2, 0xD3)},
      {RGB(0xFE, 0x7E, 0x7E), true, RGB(0xF5, 0xEE, 0xD6)},
      {RGB(0, 0, 0), true, RGB(0xF5, 0xEE, 0xD6)},
  };
  for (const TCase& C : Cases) {
    const TColor From = C.From;
    EXPECT_EQ(F->NextColor(From, C.Pastel), C.Next) << std::hex << C.From << (C.Pastel ? " pastel" : "");
  }
  // Walking the standard table comes back to its start after 16 steps.
  TColor Colour = RGB(0, 0, 0);
  for (int I = 0; I < 16; ++I) Colour = F->NextColor(Colour, false);
  EXPECT_EQ(Colour, RGB(0, 0, 0));
}

// ---- Scrambling ----

TEST_F(FunctionsTest, ScramblingRoundTripsAnyText) {
  const std::u16string Texts[] = {u"", u"a", u"Password1", u"\u039A\u03B1\u03BB\u03B7\u03BC\u03AD\u03C1\u03B1",
                                  u"\u65E5\u672C\u8A9E\u306E\u30D1\u30B9\u30EF\u30FC\u30C9", u"mixed \u00E9 \U0001F511 \u4E2D"};
  // The keys include both ends of the 16-bit range, since a key of 0 or 0xFFFF is where arithmetic
  // on it would wrap or vanish.
  for (uint16_t Key : {uint16_t{0}, uint16_t{1}, uint16_t{0x1234}, uint16_t{0xFFFF}}) {
    for (const std::u16string& Text : Texts) {
      const std::u16string Scrambled = F->EncryptStr(Text, Key);
      EXPECT_EQ(Scrambled.size(), 2 * Utf16ToUtf8(Text).size());
      for (char16_t C : Scrambled) EXPECT_TRUE((C >= u'0' && C <= u'9') || (C >= u'A' && C <= u'F')) << U8(Scrambled);
      EXPECT_EQ(U8(F->DecryptStr(Scrambled, Key)), U8(Text)) << Key;
    }
  }
  // The first byte is the text's first byte under the key's high byte alone.
  EXPECT_EQ(F->EncryptStr(u"A", 0x1200).substr(0, 2), u"53");
  // In the line above, 0x41 combined by exclusive or with the high byte 0x12 gives 0x53. Here the
  // high byte is 0, so 0x41 comes out unchanged and the low byte 0xFF is seen to have no part in
  // the first byte.
  EXPECT_EQ(F->EncryptStr(u"A", 0x00FF), u"41");
  // Later bytes depend on the key and on the bytes before them.
  EXPECT_NE(F->EncryptStr(u"AAAA", 0x1200).substr(2), F->EncryptStr(u"AAAA", 0x1201).substr(2));
  // The two texts differ only in their first letter, so a difference in the second pair can come
  // only from that earlier byte.
  EXPECT_NE(F->EncryptStr(u"AB", 7).substr(2), F->EncryptStr(u"BB", 7).substr(2));
  EXPECT_NE(F->DecryptStr(F->EncryptStr(u"secret", 100), 101), u"secret");
}

TEST_F(FunctionsTest, UnscramblingRefusesWhatIsNotHexPairs) {
  const std::u16string Scrambled = F->EncryptStr(u"secret", 4711);
  // A single digit left over at the end is ignored and the pairs before it are still read. On its
  // own, as in the last check of this test, it yields an empty text.
  EXPECT_EQ(F->DecryptStr(Scrambled + u"7", 4711), u"secret");
  std::u16string Lower = Scrambled;
  // Adding 32 turns a capital letter into its small one; digits are left alone. Both cases of hex
  // must therefore read back the same.
  for (char16_t& C : Lower)
    if (C >= u'A' && C <= u'F') C = static_cast<char16_t>(C + 32);
  EXPECT_EQ(F->DecryptStr(Lower, 4711), u"secret");
  // One bad pair empties the whole result, whether it stands first or last, so no half-read text
  // comes back. The 0x and blank cases catch a parser that would skip a prefix or spaces.
  for (const std::u16string& Bad : {std::u16string(u"4G") + Scrambled, Scrambled + u"0x", std::u16string(u"zz"), std::u16string(u"1 2 ")})
    EXPECT_EQ(F->DecryptStr(Bad, 4711), u"") << U8(Bad);
  EXPECT_EQ(F->DecryptStr(u"", 4711), u"");
  EXPECT_EQ(F->DecryptStr(u"A", 4711), u"");
}

// ---- Files, folders, shell and process ----

void Touch(const std::string& Path) { std::ofstream(Path) << "x"; }

TEST_F(FunctionsTest, PathsSplitAtEitherSlash) {
  struct TCase {
    std::u16string Name, Path, File;
  };
  // The cut falls after the last slash of either kind, so a/b\\c divides at the backslash. The
  // path keeps its slash, which lets path and file be joined back into the name. A colon is no
  // divider: C:name is wholly a file name.
  const TCase Cases[] = {
      {u"/home/user/file.txt", u"/home/user/", u"file.txt"}, {u"C:\\data\\x.db", u"C:\\data\\", u"x.db"},
      {u"a/b\\c", u"a/b\\", u"c"},                            {u"C:name", u"", u"C:name"},
      {u"plain", u"", u"plain"},                              {u"/folder/", u"/folder/", u""},
  };
  for (const TCase& C : Cases) {
    EXPECT_EQ(U8(F->GetFileNamePath(C.Name)), U8(C.Path)) << U8(C.Name);
    EXPECT_EQ(U8(F->GetFileNameWithoutPath(C.Name)), U8(C.File)) << U8(C.Name);
  }
  char Self[4096];
  // One byte less than the buffer is offered, and readlink adds no closing zero, so the string
  // below is built from the returned length.
  const ssize_t Got = readlink("/proc/self/exe", Self, sizeof Self - 1);
  ASSERT_GT(Got, 0);
  const std::string Exe(Self, static_cast<size_t>(Got));
  EXPECT_EQ(U8(F->ApplicationPath()), Exe.substr(0, Exe.rfind('/') + 1));
}

TEST_F(FunctionsTest, FileDatesAreLastModifiedInLocalTime) {
  TScratchFolder Folder;
  const std::string Name = Folder.Path() + "/dated.txt";
  Touch(Name);
  // 2024-03-07 09:30:00 UTC.
  const timespec Times[2] = {{1709803800, 0}, {1709803800, 0}};
  // The array holds the access time first and the modification time second; both are set alike, so
  // the test does not rest on which of them the system may update later.
  ASSERT_EQ(utimensat(AT_FDCWD, Name.c_str(), Times, 0), 0);
  InZone("XXX-1", [&] {
    // Despite the method's name the modification time is what comes back. The file is stamped
    // 09:30 UTC, and in a zone one hour ahead the local reading is 10:30.
    EXPECT_DOUBLE_EQ(F->FileCreationDate(Utf8ToUtf16(Name)), EncodeDate(2024, 3, 7) + EncodeTime(10, 30, 0, 0));
  });
  EXPECT_EQ(F->FileCreationDate(Utf8ToUtf16(Folder.Path() + "/missing.txt")), 0);
  EXPECT_GT(F->FileCreationDate(u""), EncodeDate(2020, 1, 1));
}

TEST_F(FunctionsTest, CreateDirMakesOneLevelOrSaysWhy) {
  TScratchFolder Folder;
  const std::u16string New = Folder.Name("new");
  EXPECT_TRUE(F->CreateDir(New));
  struct stat Info {};
  EXPECT_EQ(stat(U8(New).c_str(), &Info), 0);
  // A folder that is already there counts as success, so callers need not test for it first.
  EXPECT_TRUE(F->CreateDir(New));
  // The parent a does not exist, and only one level is created, so this must fail with the
  // message. The answer is scripted before the call because the dialog opens during it.
  const std::u16string Deep = Folder.Name("a/b");
  ScriptedDialogs().Expect(dkMessage, u"Unable to create folder / directory \"" + Deep +
                                          u"\", please create this folder manually and try again.");
  EXPECT_FALSE(F->CreateDir(Deep));
}

TEST_F(FunctionsTest, UniqueFileNamesCountInThreeDigits) {
  TScratchFolder Folder;
  const std::u16string Base = Folder.Name("report");
  EXPECT_EQ(F->EnsureFileNameUnique(Base, u".txt"), Base + u".txt");
  Touch(U8(Base) + ".txt");
  EXPECT_EQ(F->EnsureFileNameUnique(Base, u".txt"), Base + u"-001.txt");
  // The zeros are put in by hand here so that the files match the three-digit pattern: -001 to
  // -009 taken leads to -010, and after the next loop -010 to -099 taken leads to -100.
  for (int N = 1; N <= 9; ++N) Touch(U8(Base) + "-00" + std::to_string(N) + ".txt");
  EXPECT_EQ(F->EnsureFileNameUnique(Base, u".txt"), Base + u"-010.txt");
  for (int N = 10; N <= 99; ++N) Touch(U8(Base) + "-0" + std::to_string(N) + ".txt");
  EXPECT_EQ(F->EnsureFileNameUnique(Base, u".txt"), Base + u"-100.txt");
  // Another extension is free again.
  EXPECT_EQ(F->EnsureFileNameUnique(Base, u".csv"), Base + u".csv");
}

// Records each command the shell routines run and answers with Status.
class TRecordingRunner {
 public:
  explicit TRecordingRunner(int Status) {
    // The lambda keeps this, which is why the class cannot be copied, and keeps Status by value
    // because the parameter is gone after construction. It leaves the error text alone, so a
    // message about a failing status comes from the shell routine itself.
    FPrevious = SetOSCommandRunner([this, Status](const std::vector<std::string>& Argv, std::u16string&) {
      Commands.push_back(Argv);
      return Status;
    });
  }
  // The earlier runner is put back on destruction. When two recorders overlap, the later one must
  // go first, which the order of local variables ensures.
  ~TRecordingRunner() { SetOSCommandRunner(std::move(FPrevious)); }
  TRecordingRunner(const TRecordingRunner&) = delete;
  TRecordingRunner& operator=(const TRecordingRunner&) = delete;
  std::vector<std::vector<std::string>> Commands;

 private:
  TOSCommandRunner FPrevious;
};

TEST_F(FunctionsTest, OpenFileHandsTheNameToTheOpener) {
  TScratchFolder Folder;
  const std::string Name = Folder.Path() + "/my document.txt";
  Touch(Name);
  TRecordingRunner Runner(0);
  F->OpenFile(Utf8ToUtf16(Name));
  ASSERT_EQ(Runner.Commands.size(), 1u);
  // The name holds a space and still arrives as one argument without added quotes, because the
  // command is a list of arguments and not one line for a shell.
  EXPECT_EQ(Runner.Commands[0], (std::vector<std::string>{"xdg-open", Name}));
  std::u16string Error;
  EXPECT_TRUE(OSShellPrint(Utf8ToUtf16(Name), Error));
  EXPECT_EQ(Runner.Commands.back(), (std::vector<std::string>{"lp", Name}));
}

TEST_F(FunctionsTest, OpenFileFailuresShowTheSystemsText) {
  TScratchFolder Folder;
  const std::u16string Missing = Folder.Name("missing.pdf");
  TRecordingRunner Runner(0);
  ScriptedDialogs().Expect(dkMessage, u"Sorry, failed to Open: " + Missing + u"\n\rSYSTEM MESSAGE: \n\r" +
                                          OSErrorMessage(ENOENT));
  F->OpenFile(Missing);
  // The absent file is found out before any command is run, and the text shown is the system's own
  // for ENOENT.
  EXPECT_TRUE(Runner.Commands.empty());
  // Checking here makes sure the first message was really shown before the second is scripted;
  // otherwise a leftover expectation could be taken for the later one.
  ScriptedDialogs().VerifyAllUsed();

  const std::string Present = Folder.Path() + "/present.pdf";
  Touch(Present);
  TRecordingRunner Failing(4);
  ScriptedDialogs().Expect(dkMessage, u"Sorry, failed to Open: " + Utf8ToUtf16(Present) +
                                          u"\n\rSYSTEM MESSAGE: \n\rxdg-open exited with status 4");
  F->OpenFile(Utf8ToUtf16(Present));
  EXPECT_EQ(Failing.Commands.size(), 1u);
}

TEST_F(FunctionsTest, OpenFolderOpensOnlyFoldersThatExist) {
  TScratchFolder Folder;
  TRecordingRunner Runner(0);
  F->OpenFolder(Utf8ToUtf16(Folder.Path()));
  ASSERT_EQ(Runner.Commands.size(), 1u);
  EXPECT_EQ(Runner.Commands[0], (std::vector<std::string>{"xdg-open", Folder.Path()}));
  const std::u16string Missing = Folder.Name("gone");
  ScriptedDialogs().Expect(dkMessage, u"Unable to find folder: \"" + Missing + u"\"");
  F->OpenFolder(Missing);
  // The count is still 1 from the first call, so the folder that does not exist reached no opener.
  EXPECT_EQ(Runner.Commands.size(), 1u);
}

TEST(ShellRunnerTest, BuiltInRunnerReportsExitStatusAndMissingPrograms) {
  TScratchFolder Folder;
  const std::string Bin = Folder.Path() + "/bin";
  ASSERT_EQ(mkdir(Bin.c_str(), 0700), 0);
  // A stand-in opener on PATH that writes down what it was given and fails for names holding "bad".
  const std::string Script = Bin + "/xdg-open";
  // The stream is a temporary and closes at the end of this statement, so the script is complete
  // before it is run. It names /bin/sh by its full path and uses only what the shell has built in,
  // and so works with the narrow PATH set below.
  std::ofstream(Script) << "#!/bin/sh\necho \"$1\" >> '" << Folder.Path() << "/log'\ncase \"$1\" in *bad*) exit 3;; esac\n";
  ASSERT_EQ(chmod(Script.c_str(), 0700), 0);
  const std::string Good = Folder.Path() + "/good file.txt";
  const std::string Bad = Folder.Path() + "/bad.txt";
  Touch(Good);
  Touch(Bad);
  const char* OldPath = std::getenv("PATH");
  const std::string SavedPath = OldPath != nullptr ? OldPath : "";
  setenv("PATH", Bin.c_str(), 1);
  std::u16string Error;
  const bool GoodOpened = OSShellOpen(Utf8ToUtf16(Good), Error);
  // Error is passed again to the next call, so its text is copied while it still belongs to this
  // one.
  const std::u16string GoodError = Error;
  const bool BadOpened = OSShellOpen(Utf8ToUtf16(Bad), Error);
  const std::u16string BadError = Error;
  std::u16string PrintError;
  const bool Printed = OSShellPrint(Utf8ToUtf16(Good), PrintError);
  // PATH goes back before the results are checked, so the checks and later tests run in the normal
  // environment.
  setenv("PATH", SavedPath.c_str(), 1);
  EXPECT_TRUE(GoodOpened) << U8(GoodError);
  EXPECT_FALSE(BadOpened);
  EXPECT_EQ(U8(BadError), "xdg-open exited with status 3");
  EXPECT_FALSE(Printed);
  EXPECT_EQ(U8(PrintError), U8(OSErrorMessage(ENOENT)));
  std::ifstream Log(Folder.Path() + "/log");
  std::stringstream Lines;
  Lines << Log.rdbuf();
  // The log proves both the order of the calls and that the name with a space came through as a
  // single argument on one line.
  EXPECT_EQ(Lines.str(), Good + "\n" + Bad + "\n");
}

TEST_F(FunctionsTest, RunAtStartUpWritesADesktopEntry) {
  TScratchFolder Config;
  const char* Old = std::getenv("XDG_CONFIG_HOME");
  const std::string Saved = Old != nullptr ? Old : "";
  setenv("XDG_CONFIG_HOME", Config.Path().c_str(), 1);
  struct TCase {
    std::u16string Folder, Exe;
    std::string Exec;
  };
  const TCase Cases[] = {
      {u"/opt/my apps", u"ztsys", "Exec=\"/opt/my apps/ztsys\""},
      {u"/opt/tools/", u"brisasys", "Exec=\"/opt/tools/brisasys\""},
      {u"/opt/a$b\"c`d\\e 100%", u"zticosys", "Exec=\"/opt/a\\\\$b\\\\\"c\\\\`d\\\\\\\\e 100%%/zticosys\""},
  };
  for (const TCase& C : Cases) {
    EXPECT_TRUE(F->RunAtStartUp(C.Folder, C.Exe));
    std::ifstream In(Config.Path() + "/autostart/" + U8(C.Exe) + ".desktop");
    std::string Line, Exec;
    std::vector<std::string> Lines;
    while (std::getline(In, Line)) {
      Lines.push_back(Line);
      // Searching backwards from position 0 can match only at the start, so this asks whether the
      // line begins with Exec=.
      if (Line.rfind("Exec=", 0) == 0) Exec = Line;
    }
    ASSERT_FALSE(Lines.empty()) << U8(C.Exe);
    EXPECT_EQ(Lines[0], "[Desktop Entry]");
    EXPECT_EQ(Exec, C.Exec);
  }
  // No leftover temporary files.
  EXPECT_FALSE(std::filesystem::exists(Config.Path() + "/autostart/ztsys.desktop.Tmp"));
  // A config folder that cannot hold the entry.
  const std::string Blocked = Config.Path() + "/blocked";
  // Blocked is a plain file, so no autostart folder can be made beneath it and the call must
  // answer false.
  Touch(Blocked);
  setenv("XDG_CONFIG_HOME", Blocked.c_str(), 1);
  EXPECT_FALSE(F->RunAtStartUp(u"/opt", u"ztsys"));
  if (Old != nullptr)
    setenv("XDG_CONFIG_HOME", Saved.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
}

TEST_F(FunctionsTest, ProcessExistsFindsThisProgram) {
  char Self[4096];
  const ssize_t Got = readlink("/proc/self/exe", Self, sizeof Self - 1);
  ASSERT_GT(Got, 0);
  const std::string Exe(Self, static_cast<size_t>(Got));
  const std::string Bare = Exe.substr(Exe.rfind('/') + 1);
  std::string Upper = Bare;
  // The cast to unsigned char comes first because toupper is undefined for negative values, which
  // a plain char may hold.
  for (char& C : Upper) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  EXPECT_TRUE(F->ProcessExists(Utf8ToUtf16(Bare)));
  EXPECT_TRUE(F->ProcessExists(Utf8ToUtf16(Upper)));
  // A full path is accepted as well as a bare name, and capitals make no difference. An empty name
  // must not match any process.
  EXPECT_TRUE(F->ProcessExists(Utf8ToUtf16(Exe)));
  EXPECT_FALSE(F->ProcessExists(u"no-such-program-kvr-1f2e"));
  EXPECT_FALSE(F->ProcessExists(u""));
  EXPECT_FALSE(F->IsWindows64bit());
}

TEST_F(FunctionsTest, OneInstanceOwnedByTheApplication) {
  EXPECT_EQ(FrameworkFunctions(), F);
  // The application owns the instance, which is why callers keep plain pointers to it and do not
  // free it.
  EXPECT_EQ(F->Owner(), &Application());
}

}  // namespace
}  // namespace kvr
