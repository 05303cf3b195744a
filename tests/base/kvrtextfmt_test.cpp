/*
 * Exercises the text format layer with tables of cases: format strings are parsed into records,
 * the records drive reading and writing of dates, times and timestamps, and numbers, Booleans,
 * import file bytes, lines and wildcard patterns are checked beside them. The small helpers build
 * the expected values as day numbers and milliseconds, so the tables can stay in calendar terms.
 * Reading tests start the output variable at a value that differs from the expected one where that
 * matters, because what a failed read leaves behind is part of what is checked. Round-trip tests
 * then feed the writer's text back to the reader over many values. The tests share no state, so
 * they can run in any order.
 */
#include "engine/base/kvrtextfmt.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/base/kvrdatetime.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstring.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {
namespace {

// Turns UTF-16 into the narrow text that SCOPED_TRACE and streamed failure messages print. Without
// it a failing table row could not be named legibly.
std::string U8(std::u16string_view Text) { return Utf16ToUtf8(std::u16string(Text)); }

// Builds an expected day number. A date that does not exist fails the test here but does not stop
// it, so rows that expect a refusal must not be passed through this helper.
int32_t MakeDate(int32_t Year, int32_t Month, int32_t Day) {
  int32_t Date = 0;
  EXPECT_TRUE(PartsToDate({Year, Month, Day}, false, Date)) << Year << "-" << Month << "-" << Day;
  return Date;
}

// Gives milliseconds since midnight: 13:05 is (13 * 60 + 5) * 60 * 1000 = 47100000. The parts are
// not range checked, so an hour of 24 would silently yield a value beyond the day.
int32_t MakeTime(int32_t Hour, int32_t Minute, int32_t Second = 0, int32_t MSecond = 0) {
  return ((Hour * 60 + Minute) * 60 + Second) * 1000 + MSecond;
}

// Lets the exception of ParseDateFormat pass through, which the tests of bad formats rely on when
// they wrap this call in RaisedBy.
TKVRDateFormat DateFormat(std::u16string_view Text) {
  TKVRDateFormat Format;
  ParseDateFormat(Format, Text);
  return Format;
}

// The AM and PM words are kept in the record beside the parsed format, so reader and writer need
// no further argument for them. A format without n can leave the defaults in place.
TKVRTimeFormat TimeFormat(std::u16string_view Text, std::u16string_view AM = u"AM", std::u16string_view PM = u"PM") {
  TKVRTimeFormat Format;
  ParseTimeFormat(Format, Text, AM, PM);
  return Format;
}

// The EKVRException a call raises; fails the test when it raises nothing.
template <class F>
EKVRException RaisedBy(F Call) {
  // Exceptions of other types are not caught and reach the test framework, which reports them as a
  // failure of the running test.
  try {
    Call();
  } catch (const EKVRException& E) {
    return E;
  }
  // ADD_FAILURE records the failure and goes on, which a function that returns a value needs,
  // since the fatal macros work only in void functions. The exception returned next carries code
  // 0, so a caller's comparison with 1400 fails as well.
  ADD_FAILURE() << "nothing was raised";
  return EKVRException(0, u"");
}

// ---- Format records ----

TEST(TextFormats, DateFormatsBecomeComponentsAndTemplates) {
  // Components hold the runs of letters in the order of the format, in upper case and with their
  // length. The template keeps only the kind of component, so the length has to be taken from
  // Components.
  struct TCase {
    std::u16string_view Format;
    std::array<std::u16string, 3> Components;
    std::u16string_view Template;
    bool Delimiters;
  };
  // A percent sign of the format is not doubled in the template. "dd%mm%yyyy" becomes "%D%%M%%Y",
  // to be taken as %D, a literal %, %M, a literal %, %Y. Code that took "%%" for an escaped
  // percent would lose the placeholder after it.
  const TCase Cases[] = {
      {u"dd.mm.yyyy", {u"DD", u"MM", u"YYYY"}, u"%D.%M.%Y", true},
      {u"yyyymmdd", {u"YYYY", u"MM", u"DD"}, u"%Y%M%D", false},
      {u"d/m/yy", {u"D", u"M", u"YY"}, u"%D/%M/%Y", true},
      {u"YYYY-MM-DD", {u"YYYY", u"MM", u"DD"}, u"%Y-%M-%D", true},
      {u"mm/dd/yyyy", {u"MM", u"DD", u"YYYY"}, u"%M/%D/%Y", true},
      {u"dd%mm%yyyy", {u"DD", u"MM", u"YYYY"}, u"%D%%M%%Y", true},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(U8(Case.Format));
    const TKVRDateFormat F = DateFormat(Case.Format);
    EXPECT_EQ(F.Components, Case.Components);
    EXPECT_EQ(F.FormatString, Case.Template);
    EXPECT_EQ(F.ContainsDelimiters, Case.Delimiters);
  }
}

TEST(TextFormats, BadDateFormatsRaiseError1400) {
  struct TCase {
    std::u16string_view Format;
    std::u16string_view Detail;
  };
  // A change of case ends a run, so "Yyyy-mm-dd" has the four runs Y, yyy, mm and dd. It is
  // reported as too many components rather than as a bad year, so the count takes precedence over
  // the length of a run. "dd.mm.dd" has three valid runs and still fails, because none of them is
  // a year.
  const TCase Cases[] = {
      {u"yyyy-mm-dd-dd", u"Too many date components"},
      {u"Yyyy-mm-dd", u"Too many date components"},
      {u"Day dd, yyyy", u"Too many date components"},
      {u"yyy-mm-dd", u"Invalid year (y) component"},
      {u"y-mm-dd", u"Invalid year (y) component"},
      {u"yyyyy-mm-dd", u"Invalid year (y) component"},
      {u"ddd/mm/yyyy", u"Invalid day (d) component"},
      {u"dd/mmm/yyyy", u"Invalid month (m) component"},
      {u"mm/yyyy", u"Missing year (y), month (m), or day (d) component"},
      {u"", u"Missing year (y), month (m), or day (d) component"},
      {u"--", u"Missing year (y), month (m), or day (d) component"},
      {u"dd.mm.dd", u"Missing year (y), month (m), or day (d) component"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(U8(Case.Format));
    const EKVRException E = RaisedBy([&] { DateFormat(Case.Format); });
    EXPECT_EQ(E.ErrorCode(), 1400);
    EXPECT_EQ(E.ErrorMsg(),
              u"Error in the format string " + std::u16string(Case.Format) + u" (" + std::u16string(Case.Detail) + u")");
    EXPECT_EQ(E.Message(), u"Kestrel Error #1400 " + E.ErrorMsg());
  }
  // Spells the whole text out once, so that a mistake shared by ErrorMsg and the concatenation in
  // the loop would still show.
  EXPECT_EQ(RaisedBy([] { DateFormat(u"yyy-mm-dd"); }).Message(),
            u"Kestrel Error #1400 Error in the format string yyy-mm-dd (Invalid year (y) component)");
  EXPECT_EQ(RaisedBy([] { RaiseFormatStringError(u"x", u"why"); }).Message(),
            u"Kestrel Error #1400 Error in the format string x (why)");
}

TEST(TextFormats, TimeFormatsBecomeComponentsAndTemplates) {
  struct TCase {
    std::u16string_view Format;
    // Five slots are enough for hour, minute, second, millisecond and AM/PM marker. Slots beyond
    // the runs of the format stay empty, as in "hh:mm n", which fills three.
    std::array<std::u16string, 5> Components;
    std::u16string_view Template;
    bool Delimiters;
  };
  const TCase Cases[] = {
      {u"hh:mm n", {u"HH", u"MM", u"N", u"", u""}, u"%H:%M %N", true},
      {u"hhmmss", {u"HH", u"MM", u"SS", u"", u""}, u"%H%M%S", false},
      {u"h:m:s.zzz n", {u"H", u"M", u"S", u"ZZZ", u"N"}, u"%H:%M:%S.%Z %N", true},
      {u"n hh:mm", {u"N", u"HH", u"MM", u"", u""}, u"%N %H:%M", true},
      {u"HH:MM:SS.Z", {u"HH", u"MM", u"SS", u"Z", u""}, u"%H:%M:%S.%Z", true},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(U8(Case.Format));
    const TKVRTimeFormat F = TimeFormat(Case.Format, u"am", u"pm");
    EXPECT_EQ(F.Components, Case.Components);
    EXPECT_EQ(F.FormatString, Case.Template);
    EXPECT_EQ(F.ContainsDelimiters, Case.Delimiters);
    // The words come back in the case they were given, here lower case, although the component
    // letters are raised to upper case.
    EXPECT_EQ(F.AM, u"am");
    EXPECT_EQ(F.PM, u"pm");
  }
}

TEST(TextFormats, BadTimeFormatsRaiseError1400) {
  struct TCase {
    std::u16string_view Format;
    std::u16string_view Detail;
  };
  // Milliseconds take one or three letters, so zz and zzzz are both refused. "h:m:s:z:n:h" has six
  // runs for the five slots and is refused for their number, not for the repeated hour.
  const TCase Cases[] = {
      {u"ss", u"Missing hour (h) or minute (m) component"},
      {u"", u"Missing hour (h) or minute (m) component"},
      {u"hh:mm:ss.zz", u"Invalid millisecond (z) component"},
      {u"hh:mm:ss.zzzz", u"Invalid millisecond (z) component"},
      {u"hhh:mm", u"Invalid hour (h) component"},
      {u"hh:mmm", u"Invalid minute (m) component"},
      {u"hh:mm:sss", u"Invalid second (s) component"},
      {u"hh:mm nn", u"Invalid 12-hour (a) component"},
      {u"h:m:s:z:n:h", u"Too many time components"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(U8(Case.Format));
    const EKVRException E = RaisedBy([&] { TimeFormat(Case.Format); });
    EXPECT_EQ(E.ErrorCode(), 1400);
    EXPECT_EQ(E.ErrorMsg(),
              u"Error in the format string " + std::u16string(Case.Format) + u" (" + std::u16string(Case.Detail) + u")");
  }
}

// ---- Reading and writing dates ----

TEST(TextFormats, ReadsDates) {
  struct TCase {
    std::u16string_view Format;
    std::u16string_view Text;
    int32_t CurrentYear;
    int32_t Year, Month, Day;  // Year 0: the text does not fit
  };
  // Text after a complete date is ignored, but a further digit in a two-digit year is not, so
  // "01/02/2024" does not fit dd/mm/yy. Without delimiters the run lengths decide where a number
  // ends: "070324" splits into 07, 03 and 24. The two oversized numbers are 2^32 + 2024 and 2^32 +
  // 3; a reader that wrapped at 32 bits would take them for a valid year and month.
  const TCase Cases[] = {
      {u"d/m/yyyy", u"7/3/2024", 2026, 2024, 3, 7},
      {u"d/m/yyyy", u"07/03/2024", 2026, 2024, 3, 7},
      {u"yyyymmdd", u"20240307", 2026, 2024, 3, 7},
      {u"ddmmyy", u"070324", 2026, 2024, 3, 7},
      {u"yyyy-mm-dd", u"2024-2-9", 2026, 2024, 2, 9},
      {u"yyyy-mm-dd", u"2024-02-29", 2026, 2024, 2, 29},
      {u"yyyy-mm-dd", u"2024-02-30", 2026, 0, 0, 0},
      {u"yyyy-mm-dd", u"2023-02-29", 2026, 0, 0, 0},
      {u"yyyy-mm-dd", u"2024-13-01", 2026, 0, 0, 0},
      {u"yyyy-mm-dd", u"2024-03-07 and more", 2026, 2024, 3, 7},
      {u"yyyy-mm-dd", u"2024-03", 2026, 0, 0, 0},
      {u"yyyy-mm-dd", u"2024/03/07", 2026, 0, 0, 0},
      {u"yyyy-mm-dd", u"", 2026, 0, 0, 0},
      {u"yyyy-mm-dd", u"-2024-03-07", 2026, 0, 0, 0},
      {u"yyyy-mm-dd", u"x024-03-07", 2026, 0, 0, 0},
      {u"yyyy-mm-dd", u"0000-01-01", 2026, 0, 0, 0},
      {u"yyyy-mm-dd", u"100000-12-31", 2026, 100000, 12, 31},
      {u"yyyy-mm-dd", u"100001-01-01", 2026, 0, 0, 0},
      // Numbers beyond an Integer do not fit rather than wrap.
      {u"yyyy-mm-dd", u"4294969320-03-07", 2026, 0, 0, 0},
      {u"yyyy-mm-dd", u"2024-4294967299-07", 2026, 0, 0, 0},
      // Two-digit years fall into the century around the current year.
      {u"dd/mm/yy", u"01/02/76", 2026, 1976, 2, 1},
      {u"dd/mm/yy", u"01/02/75", 2026, 2075, 2, 1},
      {u"dd/mm/yy", u"01/02/00", 2026, 2000, 2, 1},
      {u"dd/mm/yy", u"01/02/49", 2000, 2049, 2, 1},
      {u"dd/mm/yy", u"01/02/50", 2000, 1950, 2, 1},
      {u"dd/mm/yy", u"01/02/5", 2026, 2005, 2, 1},
      {u"dd/mm/yy", u"01/02/2024", 2026, 0, 0, 0},
      // A percent sign of the format is a literal character.
      {u"dd%mm%yyyy", u"07%03%2024", 2026, 2024, 3, 7},
      {u"dd%mm%yyyy", u"07-03-2024", 2026, 0, 0, 0},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(U8(Case.Format) + " " + U8(Case.Text));
    const TKVRDateFormat F = DateFormat(Case.Format);
    // Starts at a value that neither outcome produces, so the comparison below also proves that a
    // failed read sets the date to 0.
    int32_t Date = -1;
    const bool Ok = TryFormattedStrToDate(Case.Text, F, Date, Case.CurrentYear);
    EXPECT_EQ(Ok, Case.Year != 0);
    // The condition keeps the zero parts of refused rows away from MakeDate, which would itself
    // fail the test for them.
    EXPECT_EQ(Date, Case.Year != 0 ? MakeDate(Case.Year, Case.Month, Case.Day) : 0);
  }
}

TEST(TextFormats, ExpandsTwoDigitYearsAroundTheCurrentYear) {
  struct TCase {
    int32_t Digits, CurrentYear, Year;
  };
  // The window runs from 50 years before the current year to 49 years after it. For 2026 that is
  // 1976 to 2075, so 76 becomes 1976 and 75 becomes 2075. For 2050 it is 2000 to 2099, which is
  // why both 0 and 99 land in the same century there.
  const TCase Cases[] = {{76, 2026, 1976}, {75, 2026, 2075}, {99, 2026, 1999}, {0, 2026, 2000},
                         {49, 2000, 2049}, {50, 2000, 1950}, {0, 2050, 2000}, {99, 2050, 2099}};
  for (const TCase& Case : Cases) {
    EXPECT_EQ(ExpandTwoDigitYear(Case.Digits, Case.CurrentYear), Case.Year) << Case.Digits << " in " << Case.CurrentYear;
  }
  // Without an injected year the window is the one around today.
  const TKVRDateFormat F = DateFormat(u"yy-mm-dd");
  // The result stays right even if the year turns between this call and the read below: a year
  // lies in its own window and also in that of the year after it.
  const int32_t Year = GetCurrentYear();
  int32_t Date = 0;
  // A fatal check, because the date is split into parts next and a failed read would leave nothing
  // useful to split.
  ASSERT_TRUE(TryFormattedStrToDate(ZeroPadStr(IntegerToStr(Year % 100), 2) + u"-06-15", F, Date));
  TKVRDateParts Parts;
  DateToParts(Date, Parts);
  EXPECT_EQ(Parts.Year, Year);
}

TEST(TextFormats, WritesDates) {
  struct TCase {
    std::u16string_view Format;
    int32_t Year, Month, Day;
    std::u16string_view Expected;
  };
  // A four-letter year is padded to four digits but not cut: 5 gives 0005 and 12345 keeps its five
  // digits. A two-letter year keeps the last two digits, so 2005 is written as 05.
  const TCase Cases[] = {
      {u"d/m/yy", 2024, 3, 7, u"7/3/24"},
      {u"dd.mm.yyyy", 2024, 3, 7, u"07.03.2024"},
      {u"yyyymmdd", 2024, 3, 7, u"20240307"},
      {u"mm/dd/yyyy", 1999, 12, 31, u"12/31/1999"},
      {u"yyyy-m-d", 999, 12, 1, u"0999-12-1"},
      {u"yyyymmdd", 5, 1, 2, u"00050102"},
      {u"yyyy-mm-dd", 12345, 6, 7, u"12345-06-07"},
      {u"dd/mm/yy", 2005, 1, 1, u"01/01/05"},
      {u"dd%mm%yyyy", 2024, 3, 7, u"07%03%2024"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(U8(Case.Format));
    EXPECT_EQ(DateToFormattedStr(MakeDate(Case.Year, Case.Month, Case.Day), DateFormat(Case.Format)), Case.Expected);
  }
}

TEST(TextFormats, DatesReadBackWhatWasWritten) {
  const std::u16string_view Formats[] = {u"yyyymmdd", u"dd/mm/yyyy", u"d.m.yyyy", u"yyyy-mm-dd", u"mm-dd-yy"};
  for (std::u16string_view FormatText : Formats) {
    SCOPED_TRACE(U8(FormatText));
    const TKVRDateFormat F = DateFormat(FormatText);
    // The second test is needed because "yyyy" ends with "yy" too. This looks only at the end of
    // the format, so a two-digit year added to the list in another place would be run over the
    // years 1 to 9999 and could not read back.
    const bool TwoDigit = FormatText.ends_with(u"yy") && !FormatText.ends_with(u"yyyy");
    // Days of every year of the window 1976 to 2075 when the year has two digits, else a spread
    // over the years 1 to 9999.
    const int32_t First = TwoDigit ? MakeDate(1976, 1, 1) : 1;
    const int32_t Last = TwoDigit ? MakeDate(2075, 12, 31) : MakeDate(9999, 12, 31);
    // The two-digit window has 36525 days, so a step of 5 checks 7305 of them. The longer range
    // takes a step of 97, which shares no factor with 7 or 12 and drifts through days and months.
    const int32_t Step = TwoDigit ? 5 : 97;
    for (int32_t Date = First; Date <= Last; Date += Step) {
      const std::u16string Text = DateToFormattedStr(Date, F);
      int32_t Back = 0;
      // The year 2026 is passed so that the window is exactly the 1976 to 2075 used for First and
      // Last. With today's year the test would begin to fail as time goes on.
      ASSERT_TRUE(TryFormattedStrToDate(Text, F, Back, 2026)) << U8(Text);
      ASSERT_EQ(Back, Date) << U8(Text);
    }
  }
}

// ---- Reading and writing times ----

TEST(TextFormats, ReadsTimes) {
  struct TCase {
    std::u16string_view Format;
    std::u16string_view Text;
    bool Ok;
    int32_t Hour, Minute, Second, MSecond;
  };
  // The digits after the seconds are a count of milliseconds, not a decimal fraction: "10:20:30.5"
  // is 5 ms, not 500. Text may end early once a number has been read, so "12" is 12:00 and "1:05 "
  // needs no marker. PM leaves an hour of 13 as it is, while 12 AM becomes hour 0. A letter
  // straight after the marker spoils it, as in "PMA", but a comma does not.
  const TCase Cases[] = {
      {u"hh:mm n", u"12:30 AM", true, 0, 30, 0, 0},
      {u"hh:mm n", u"12:30 PM", true, 12, 30, 0, 0},
      {u"hh:mm n", u"1:05 pm", true, 13, 5, 0, 0},
      {u"hh:mm n", u"11:59 Am", true, 11, 59, 0, 0},
      {u"hh:mm n", u"1:05 XM", false, 0, 0, 0, 0},
      {u"hh:mm n", u"1:05 P", false, 0, 0, 0, 0},
      {u"hh:mm n", u"1:05 PMA", false, 0, 0, 0, 0},
      {u"hh:mm n", u"1:05 PM, later", true, 13, 5, 0, 0},
      {u"hh:mm n", u"1:05 ", true, 1, 5, 0, 0},
      {u"hh:mm n", u"13:05 PM", true, 13, 5, 0, 0},
      // The marker counts wherever it stands.
      {u"n hh:mm", u"PM 1:05", true, 13, 5, 0, 0},
      {u"n hh:mm", u"AM 12:10", true, 0, 10, 0, 0},
      {u"hh:mm:ss.zzz", u"10:20:30.5", true, 10, 20, 30, 5},
      {u"hh:mm:ss.zzz", u"10:20:30.123", true, 10, 20, 30, 123},
      {u"hh:mm:ss.zzz", u"10:20:30.1234", false, 0, 0, 0, 0},
      {u"hhmmss", u"102030", true, 10, 20, 30, 0},
      {u"hhmmsszzz", u"102030045", true, 10, 20, 30, 45},
      {u"hhmmn", u"0130PM", true, 13, 30, 0, 0},
      {u"hh:mm", u"24:00", false, 0, 0, 0, 0},
      {u"hh:mm", u"23:60", false, 0, 0, 0, 0},
      {u"hh:mm", u"12", true, 12, 0, 0, 0},
      {u"hh:mm", u"12.30", false, 0, 0, 0, 0},
      // A text that ends before any number is read is no time, not midnight.
      {u"hh:mm", u"", false, 0, 0, 0, 0},
      {u"hh:mm:ss", u"", false, 0, 0, 0, 0},
      {u"hh:mm", u"00", true, 0, 0, 0, 0},
      {u"hh:mm", u"99999999999:00", false, 0, 0, 0, 0},
      {u"mm:hh", u"05:13", true, 13, 5, 0, 0},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(U8(Case.Format) + " / " + U8(Case.Text));
    // A refused text yields 0, which is also midnight, so callers have to look at the returned
    // flag and not at the time.
    int32_t Time = -1;
    EXPECT_EQ(TryFormattedStrToTime(Case.Text, TimeFormat(Case.Format), Time), Case.Ok);
    EXPECT_EQ(Time, Case.Ok ? MakeTime(Case.Hour, Case.Minute, Case.Second, Case.MSecond) : 0);
  }
}

TEST(TextFormats, WritesTimes) {
  struct TCase {
    std::u16string_view Format;
    int32_t Time;
    std::u16string_view Expected;
  };
  // With a marker in the format, hours 0 and 12 are both written as 12, and 13 to 23 drop by 12. A
  // single z writes 8 ms as ".8" without padding, which matches the reader's view of the digits as
  // a plain count.
  const TCase Cases[] = {
      {u"hh:mm n", MakeTime(0, 30), u"12:30 AM"},
      {u"hh:mm n", MakeTime(11, 59), u"11:59 AM"},
      {u"hh:mm n", MakeTime(12, 0), u"12:00 PM"},
      {u"hh:mm n", MakeTime(13, 5), u"01:05 PM"},
      {u"h:mm n", MakeTime(23, 59), u"11:59 PM"},
      {u"n h:mm", MakeTime(13, 5), u"PM 1:05"},
      {u"hh:mm", MakeTime(13, 5), u"13:05"},
      {u"h:mm:ss.zzz", MakeTime(9, 5, 7, 8), u"9:05:07.008"},
      {u"hh:mm:ss.z", MakeTime(9, 5, 7, 8), u"09:05:07.8"},
      {u"hhmmss", MakeTime(1, 2, 3), u"010203"},
      {u"h:m:s", MakeTime(1, 2, 3), u"1:2:3"},
      // A letter given twice in two cases is two runs, each written with its own length.
      {u"hhmmM", MakeTime(1, 5), u"01055"},
      {u"hhmmssS", MakeTime(1, 2, 3), u"0102033"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(U8(Case.Format));
    EXPECT_EQ(TimeToFormattedStr(Case.Time, TimeFormat(Case.Format)), Case.Expected);
  }
  // What such a format reads, it writes back the same.
  int32_t Time = -1;
  // The digits split by run length into 01, 05 and 5. Both minute runs give the same value here,
  // so the result does not depend on which of them is used.
  ASSERT_TRUE(TryFormattedStrToTime(u"01055", TimeFormat(u"hhmmM"), Time));
  EXPECT_EQ(Time, MakeTime(1, 5));
  EXPECT_EQ(TimeToFormattedStr(Time, TimeFormat(u"hhmmM")), u"01055");
}

TEST(TextFormats, TimesReadBackWhatWasWritten) {
  const std::u16string_view Formats[] = {u"hh:mm n", u"n hh:mm", u"h:mm:ss n", u"hhmmss", u"hh:mm:ss.zzz"};
  for (std::u16string_view FormatText : Formats) {
    SCOPED_TRACE(U8(FormatText));
    // One-letter words show that neither side relies on the default AM and PM or on a length of
    // two.
    const TKVRTimeFormat F = TimeFormat(FormatText, u"a", u"p");
    const bool Millis = FormatText.find(u'z') != std::u16string_view::npos;
    // The step for formats with milliseconds is 60817 ms, so the millisecond part moves on by 817
    // each time and does not stay at round values. The other formats advance by 13 seconds.
    for (int32_t Time = 0; Time < KVRMSecsPerDay; Time += Millis ? 997 * 61 : 1000 * 13) {
      const int32_t Expected = Millis ? Time : Time - Time % 1000;
      const bool HasSeconds = FormatText.find(u's') != std::u16string_view::npos;
      // A format without seconds cannot give them back, so the expected time is cut to the whole
      // minute: 65000 ms is written as 12:01 AM and reads back as 60000.
      const int32_t Shown = HasSeconds ? Expected : Expected - Expected % 60000;
      const std::u16string Text = TimeToFormattedStr(Time, F);
      int32_t Back = -1;
      ASSERT_TRUE(TryFormattedStrToTime(Text, F, Back)) << U8(Text);
      ASSERT_EQ(Back, Shown) << U8(Text);
    }
  }
}

// Words with characters besides a, m and p are the writer's as much as the reader's: every text the
// writer makes with them reads back.
TEST(TextFormats, AmPmWordsOfAnyCharactersReadBack) {
  struct TCase {
    const char16_t* AM;
    const char16_t* PM;
  };
  // The rows cover what could break a reader that scans for letters: dots inside a word, words of
  // unequal length, characters without case, and trailing blanks, which the word of one half may
  // have while the other has none.
  const TCase Cases[] = {{u"a.m.", u"p.m."}, {u"vorm.", u"nachm."}, {u"\u5348\u524d", u"\u5348\u5f8c"}, {u"AM", u"PM"},
                         {u"a   ", u"p   "}, {u"AM ", u"PM"}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(U8(Case.AM));
    // The last format puts a literal straight after the marker, so the reader must find the end of
    // the word without help from a blank or the end of the text.
    for (std::u16string_view FormatText : {u"h:mm n", u"n hh:mm:ss", u"hh:mm n!"}) {
      const TKVRTimeFormat F = TimeFormat(FormatText, Case.AM, Case.PM);
      // These hours lie on both sides of midnight and noon, where the 12-hour clock changes its
      // hour or its marker.
      for (int32_t Hour : {0, 1, 11, 12, 13, 23}) {
        // Seconds are set only when the format writes them; otherwise the 9 would be lost and the
        // comparison below would fail.
        const int32_t Time = MakeTime(Hour, 5, FormatText.find(u's') != std::u16string_view::npos ? 9 : 0);
        const std::u16string Text = TimeToFormattedStr(Time, F);
        int32_t Back = -1;
        ASSERT_TRUE(TryFormattedStrToTime(Text, F, Back)) << U8(Text);
        EXPECT_EQ(Back, Time) << U8(Text);
      }
    }
  }
  // Case is ignored for such words as for the plain ones; a word that is not there still fails.
  const TKVRTimeFormat Dotted = TimeFormat(u"h:mm n", u"a.m.", u"p.m.");
  int32_t Time = -1;
  EXPECT_TRUE(TryFormattedStrToTime(u"1:05 P.M.", Dotted, Time));
  EXPECT_EQ(Time, MakeTime(13, 5));
  EXPECT_FALSE(TryFormattedStrToTime(u"1:05 x.m.", Dotted, Time));
  EXPECT_FALSE(TryFormattedStrToTime(u"1:05 p.", Dotted, Time));
}

TEST(TextFormats, TimeStamps) {
  const TKVRDateFormat D = DateFormat(u"dd/mm/yy");
  const TKVRTimeFormat T = TimeFormat(u"hh:mm:ss");
  // A timestamp is that of the date's midnight plus the milliseconds of the day, so the two halves
  // can be computed apart and added in 64 bits.
  const int64_t Expected = DateToTimeStamp(MakeDate(2075, 3, 7)) + MakeTime(10, 20, 30);
  struct TCase {
    std::u16string_view Text;
    bool Ok;
  };
  // One blank has to separate date and time; a T in its place is refused, and so is a date alone.
  // An invalid half makes the whole text fail, with a timestamp of 0 rather than the half that was
  // read.
  const TCase Cases[] = {
      {u"07/03/75 10:20:30", true},
      {u"07/03/75", false},
      {u"07/03/75T10:20:30", false},
      {u"07/03/75 25:00:00", false},
      {u"31/02/75 10:20:30", false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(U8(Case.Text));
    int64_t TimeStamp = -1;
    EXPECT_EQ(TryFormattedStrToTimeStamp(Case.Text, D, T, TimeStamp, 2026), Case.Ok);
    EXPECT_EQ(TimeStamp, Case.Ok ? Expected : 0);
  }
  EXPECT_EQ(TimeStampToFormattedStr(Expected, D, T), u"07/03/75 10:20:30");
  const TKVRTimeFormat T12 = TimeFormat(u"h:mm n");
  // Chosen on a whole minute, because "h:mm n" writes no seconds and the value is compared after
  // reading it back.
  const int64_t Evening = DateToTimeStamp(MakeDate(2024, 12, 31)) + MakeTime(23, 5);
  EXPECT_EQ(TimeStampToFormattedStr(Evening, DateFormat(u"yyyy-mm-dd"), T12), u"2024-12-31 11:05 PM");
  int64_t Back = 0;
  EXPECT_TRUE(TryFormattedStrToTimeStamp(u"2024-12-31 11:05 PM", DateFormat(u"yyyy-mm-dd"), T12, Back));
  EXPECT_EQ(Back, Evening);
}

// ---- Numbers and Booleans ----

TEST(TextFormats, ReadsDoubles) {
  const double Inf = std::numeric_limits<double>::infinity();
  struct TCase {
    std::u16string_view Text;
    char16_t DecimalChar;
    bool Ok;
    double Value;
  };
  // Blanks and line ends around the number are skipped, but not inside it. A number too small for
  // a double becomes 0, while one too large is refused and does not turn into infinity. Infinity
  // is accepted as INF in any case, not as the longer word. Only the given decimal character
  // counts, so "1.5" fails when that is a comma.
  const TCase Cases[] = {
      {u"1,5", u',', true, 1.5},
      {u"  1,5 ", u',', true, 1.5},
      {u"1,5\r\n", u',', true, 1.5},
      {u"-0,25", u',', true, -0.25},
      {u"+7", u',', true, 7},
      {u",5", u',', true, 0.5},
      {u"5,", u',', true, 5},
      {u"1,5e3", u',', true, 1500},
      {u"1,5E-3", u',', true, 0.0015},
      {u"2e+2", u',', true, 200},
      {u"1.5", u'.', true, 1.5},
      {u"0,1", u',', true, 0.1},
      {u"1e-400", u',', true, 0},
      {u"1,7976931348623157e308", u',', true, std::numeric_limits<double>::max()},
      {u"-INF", u',', true, -Inf},
      {u"inf", u',', true, Inf},
      {u"+Inf", u',', true, Inf},
      {u"1.5", u',', false, 0},
      {u"1,2,3", u',', false, 0},
      {u"1 5", u',', false, 0},
      {u"", u',', false, 0},
      {u",", u',', false, 0},
      {u"e5", u',', false, 0},
      {u"1e", u',', false, 0},
      {u"1e+", u',', false, 0},
      {u"--1", u',', false, 0},
      {u"0x10", u',', false, 0},
      {u"1e400", u',', false, 0},
      {u"-1e400", u',', false, 0},
      {u"INFINITY", u',', false, 0},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(U8(Case.Text));
    // Unlike the date and time readers, this one leaves the variable untouched on failure, so 42
    // must survive a refused text.
    double Value = 42;
    EXPECT_EQ(TryFormattedStrToDouble(Case.Text, Case.DecimalChar, Value), Case.Ok);
    EXPECT_EQ(Value, Case.Ok ? Case.Value : 42);
  }
  double Value = 0;
  // NaN is unequal to itself and -0 equals 0, so neither could be checked by the comparison in the
  // table.
  EXPECT_TRUE(TryFormattedStrToDouble(u" nan ", u',', Value));
  EXPECT_TRUE(std::isnan(Value));
  EXPECT_TRUE(TryFormattedStrToDouble(u"-0", u',', Value));
  EXPECT_TRUE(std::signbit(Value));
}

TEST(TextFormats, WritesDoubles) {
  struct TCase {
    double Value;
    char16_t DecimalChar;
    std::u16string_view Expected;
  };
  // Plain digits are used from 0.00001 up to just below 1E15, and an exponent without a plus sign
  // outside that range. As many digits are written as reading back needs, hence the 17 of 0.1 +
  // 0.2. Negative zero loses its sign.
  const TCase Cases[] = {
      {1.5, u',', u"1,5"},
      {-0.25, u',', u"-0,25"},
      {1.5, u'.', u"1.5"},
      {100, u',', u"100"},
      {0, u',', u"0"},
      {-0.0, u',', u"0"},
      {123456789012345, u',', u"123456789012345"},
      {1e15, u',', u"1E15"},
      {1.5e20, u',', u"1,5E20"},
      {0.00001, u',', u"0,00001"},
      {0.000001, u',', u"1E-6"},
      {-1.25e-7, u',', u"-1,25E-7"},
      {0.1 + 0.2, u',', u"0,30000000000000004"},
      {std::numeric_limits<double>::quiet_NaN(), u',', u"NAN"},
      {std::numeric_limits<double>::infinity(), u',', u"INF"},
      {-std::numeric_limits<double>::infinity(), u',', u"-INF"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(U8(Case.Expected));
    EXPECT_EQ(DoubleToFormattedStr(Case.Value, Case.DecimalChar), Case.Expected);
  }
}

TEST(TextFormats, DoublesReadBackExactly) {
  // A fixed seed makes each run test the same values, so a failure can be repeated.
  std::mt19937_64 Random(20240307);
  // The extremes of the type, fractions without an end, and two values at the edges of plain
  // notation: 1e-5 and the last double step region below 1E15.
  std::vector<double> Values = {std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::denorm_min(), 1.0 / 3, 2.0 / 3, 1e-5, 9.999999999999999e14};
  for (int I = 0; I < 5000; ++I) {
    // Random bits taken as a double spread over all exponents, which a uniform range of values
    // would not. Patterns that form NaN or infinity are dropped, since they have no digits to
    // compare.
    const double D = std::bit_cast<double>(Random());
    if (std::isfinite(D)) Values.push_back(D);
  }
  for (double D : Values) {
    const std::u16string Text = DoubleToFormattedStr(D, u',');
    double Back = 0;
    ASSERT_TRUE(TryFormattedStrToDouble(Text, u',', Back)) << U8(Text);
    // Compares bits so that not even the last digit or the sign may differ. Negative zero is the
    // exception: it is written as "0", so the expected value is replaced by positive zero.
    ASSERT_EQ(std::bit_cast<uint64_t>(Back), std::bit_cast<uint64_t>(D == 0 ? 0.0 : D)) << U8(Text);
  }
}

TEST(TextFormats, ReadsCurrency) {
  const int64_t Max = std::numeric_limits<int64_t>::max();
  const int64_t Min = std::numeric_limits<int64_t>::min();
  struct TCase {
    std::u16string_view Text;
    char16_t DecimalChar;
    bool Ok;
    // The amount in ten-thousandths, the unit Currency stores: 1,5 is 15000.
    int64_t Raw;
  };
  // Digits beyond the fourth are rounded, with halves going away from zero: 0,00005 gives 1 and
  // -0,00005 gives -1. The range is checked after rounding, so 922337203685477,58074 still fits as
  // the maximum, while ...,58075 rounds to ...,5808 and is refused. Blanks around the number are
  // not skipped, unlike for doubles.
  const TCase Cases[] = {
      {u"1,5", u',', true, 15000},
      {u"1.5", u'.', true, 15000},
      {u"-12,3456", u',', true, -123456},
      {u"1,23456", u',', true, 12346},
      {u"1,23454", u',', true, 12345},
      {u"0,00005", u',', true, 1},
      {u"-0,00005", u',', true, -1},
      {u"0,00004999", u',', true, 0},
      {u"0,000000000000000000000000009", u',', true, 0},
      {u"1e3", u',', true, 10000000},
      {u"25E-4", u',', true, 25},
      {u"00012,50", u',', true, 125000},
      {u"922337203685477,5807", u',', true, Max},
      {u"922337203685477,58074", u',', true, Max},
      {u"-922337203685477,5808", u',', true, Min},
      {u"922337203685477,5808", u',', false, 0},
      {u"922337203685477,58075", u',', false, 0},
      {u"-922337203685477,5809", u',', false, 0},
      {u"12345678901234567890123", u',', false, 0},
      {u"1e400", u',', false, 0},
      {u" 1,5", u',', false, 0},
      {u"1,5 ", u',', false, 0},
      {u"NAN", u',', false, 0},
      {u"INF", u',', false, 0},
      {u"1.5", u',', false, 0},
      {u"", u',', false, 0},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(U8(Case.Text));
    // Starts at 42 to show that a refused text sets the amount to 0, where the double reader would
    // have kept the old value.
    Currency Value = Currency::FromRaw(42);
    EXPECT_EQ(TryFormattedStrToCurrency(Case.Text, Case.DecimalChar, Value), Case.Ok);
    EXPECT_EQ(Value.Raw(), Case.Raw);
  }
}

TEST(TextFormats, WritesCurrencyAndReadsItBack) {
  struct TCase {
    int64_t Raw;
    std::u16string_view Expected;
  };
  // Zeros at the end of the fraction are dropped, and the decimal character with them when nothing
  // remains, so 10000 is "1". The minimum is worth its own row because its magnitude does not fit
  // in an int64_t and cannot be had by negating it.
  const TCase Cases[] = {
      {15000, u"1,5"},
      {-5000, u"-0,5"},
      {0, u"0"},
      {10000, u"1"},
      {1, u"0,0001"},
      {12300, u"1,23"},
      {-123456, u"-12,3456"},
      {std::numeric_limits<int64_t>::max(), u"922337203685477,5807"},
      {std::numeric_limits<int64_t>::min(), u"-922337203685477,5808"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(U8(Case.Expected));
    EXPECT_EQ(CurrencyToFormattedStr(Currency::FromRaw(Case.Raw), u','), Case.Expected);
    Currency Back;
    EXPECT_TRUE(TryFormattedStrToCurrency(Case.Expected, u',', Back));
    EXPECT_EQ(Back.Raw(), Case.Raw);
  }
  EXPECT_EQ(CurrencyToFormattedStr(Currency::FromRaw(15000), u'.'), u"1.5");
}

TEST(TextFormats, Booleans) {
  struct TCase {
    std::u16string_view Text;
    bool Ok;
    bool Value;
  };
  const TCase Cases[] = {
      {u"Yes", true, true}, {u"yes", true, true}, {u"NO  ", true, false},
      {u"no", true, false}, {u"maybe", false, false}, {u"", false, false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(U8(Case.Text));
    // Both start values are tried because a single one could not tell an untouched variable from
    // one that was set to the same value.
    for (bool Start : {false, true}) {
      bool Value = Start;
      EXPECT_EQ(TryFormattedStrToBoolean(Case.Text, u"Yes", u"No", Value), Case.Ok);
      EXPECT_EQ(Value, Case.Ok ? Case.Value : Start);
    }
  }
  EXPECT_EQ(BooleanToFormattedStr(true, u"Ja", u"Nein"), u"Ja");
  EXPECT_EQ(BooleanToFormattedStr(false, u"Ja", u"Nein"), u"Nein");
}

// ---- Import files, lines and prefix patterns ----

TEST(TextFormats, RecognisesTheEncodingOfImportFiles) {
  struct TCase {
    std::vector<uint8_t> Bytes;
    bool BOM;
    bool Zero;
    TKVRTextFileEncoding Encoding;
    int32_t BOMLength;
  };
  // Only FF FE counts as a byte order mark; FE FF and EF BB BF are taken as plain bytes and give a
  // length of 0. Without a mark, a zero in either of the first two bytes means Unicode. That needs
  // two bytes to be present, so a lone zero stays Ansi, and a zero in third place is not
  // considered.
  const TCase Cases[] = {
      {{0xFF, 0xFE, 0x41, 0x00}, true, false, tfeUnicode, 2},
      {{0xFF, 0xFE}, true, false, tfeUnicode, 2},
      {{0x41, 0x00, 0x42, 0x00}, false, true, tfeUnicode, 0},
      {{0x00, 0x41}, false, true, tfeUnicode, 0},
      {{0x41, 0x42, 0x00}, false, false, tfeAnsi, 0},
      {{0xFE, 0xFF, 0x00, 0x41}, false, false, tfeAnsi, 0},
      {{0xEF, 0xBB, 0xBF, 0x41}, false, false, tfeAnsi, 0},
      {{0xFF}, false, false, tfeAnsi, 0},
      {{0x00}, false, false, tfeAnsi, 0},
      {{}, false, false, tfeAnsi, 0},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(::testing::PrintToString(Case.Bytes));
    EXPECT_EQ(HasUnicodeBOM(Case.Bytes), Case.BOM);
    EXPECT_EQ(HasZeroInFirstTwoBytes(Case.Bytes), Case.Zero);
    // The length must be written in the cases without a mark too, since a caller would use it as
    // the offset of the text.
    int32_t BOMLength = -1;
    EXPECT_EQ(DetectTextFileEncoding(Case.Bytes, BOMLength), Case.Encoding);
    EXPECT_EQ(BOMLength, Case.BOMLength);
  }
}

TEST(TextFormats, JoinsLines) {
  const std::vector<std::u16string> Lines = {u"a", u"", u"c"};
  struct TCase {
    int32_t Count;
    std::u16string_view Expected;
  };
  // The line break stands between lines and not after the last one, so two lines of which the
  // second is empty give "a\r\n". A count of zero or less gives nothing, and one beyond the three
  // lines gives them all.
  const TCase Cases[] = {{0, u""}, {-1, u""}, {1, u"a"}, {2, u"a\r\n"}, {3, u"a\r\n\r\nc"}, {9, u"a\r\n\r\nc"}};
  for (const TCase& Case : Cases) {
    EXPECT_EQ(JoinLines(Lines, Case.Count), Case.Expected) << Case.Count;
  }
  EXPECT_EQ(JoinLines({}, 3), u"");
}

TEST(TextFormats, PrefixPatterns) {
  struct TCase {
    std::u16string_view Text;
    char16_t Wildcard;
    char16_t Escape;
    bool Prefix;
    std::u16string_view Stripped;  // after StripTrailingWildcards, when Prefix
  };
  // A prefix pattern has exactly one unescaped wildcard, at its end. Pairs are taken from the
  // left: ab\\\%% is ab, an escaped backslash, an escaped percent and the wildcard, and strips to
  // ab\%. With one backslash fewer, ab\\%% leaves two wildcards and is refused. An escape
  // character of 0 turns escaping off, so the backslash in abc\* is ordinary text.
  const TCase Cases[] = {
      {u"abc%", u'%', u'\\', true, u"abc"},
      {u"%", u'%', u'\\', true, u""},
      {u"abc\\%", u'%', u'\\', false, u""},
      {u"a%c%", u'%', u'\\', false, u""},
      {u"abc", u'%', u'\\', false, u""},
      {u"", u'%', u'\\', false, u""},
      {u"abc%%", u'%', u'\\', false, u""},
      {u"%%", u'%', u'\\', false, u""},
      {u"abc\\%%", u'%', u'\\', true, u"abc%"},
      {u"\\%%", u'%', u'\\', true, u"%"},
      {u"ab\\\\%%", u'%', u'\\', false, u""},
      {u"ab\\\\\\%%", u'%', u'\\', true, u"ab\\%"},
      {u"a%b\\%%", u'%', u'\\', false, u""},
      {u"a\\_c%", u'%', u'\\', true, u"a_c"},
      {u"a\\\\c%", u'%', u'\\', true, u"a\\c"},
      {u"abc*", u'*', 0, true, u"abc"},
      {u"a*c*", u'*', 0, false, u""},
      {u"abc\\*", u'*', 0, true, u"abc\\"},
      {u"abc**", u'*', 0, false, u""},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(U8(Case.Text));
    EXPECT_EQ(IsPrefixPattern(Case.Text, Case.Wildcard, Case.Escape), Case.Prefix);
    if (!Case.Prefix) continue;
    std::u16string Text(Case.Text);
    // The returned length counts the text after the escapes are resolved, so it can be used
    // directly as the number of characters to compare.
    EXPECT_EQ(StripTrailingWildcards(Text, Case.Wildcard, Case.Escape), static_cast<int32_t>(Case.Stripped.size()));
    EXPECT_EQ(Text, Case.Stripped);
  }
}

TEST(TextFormats, AStrippedPrefixMatchesWhatTheLikePatternMatches) {
  const std::u16string_view Patterns[] = {u"abc%", u"%", u"abc\\%%", u"\\%%", u"ab\\\\\\%%", u"a\\_c%",
                                          u"a\\\\c%", u"abc%%%"};
  // The texts include near misses: "axc" must not match the escaped underscore of a\_c%, and "Abc"
  // makes both ways of matching agree on case.
  const std::u16string_view Texts[] = {u"",    u"a",     u"ab",   u"abc",  u"abcd",  u"abc%",  u"abc%x",
                                       u"ab%", u"a_c",   u"a_cd", u"axc",  u"a\\c",  u"a\\cx", u"%",
                                       u"%x",  u"ab\\", u"ab\\%", u"ab\\%y", u"Abc"};
  for (std::u16string_view Pattern : Patterns) {
    SCOPED_TRACE(U8(Pattern));
    if (!IsPrefixPattern(Pattern, u'%', u'\\')) {
      // Only a final run of wildcards may be refused; it is then no single trailing wildcard.
      EXPECT_TRUE(Pattern.ends_with(u"%%"));
      continue;
    }
    std::u16string Prefix(Pattern);
    const int32_t Length = StripTrailingWildcards(Prefix, u'%', u'\\');
    for (std::u16string_view Text : Texts) {
      SCOPED_TRACE(U8(Text));
      // substr shortens itself to what the text has, so a text shorter than the prefix simply
      // compares unequal.
      const bool ByPrefix = Text.substr(0, static_cast<size_t>(Length)) == Prefix;
      // The full pattern match serves as the reference: comparing the first Length characters must
      // give the same answer for every text.
      EXPECT_EQ(MatchesWildcard(0, Text, Pattern, u'\\', 0, u'%'), ByPrefix);
    }
  }
}

TEST(TextFormats, StripTrailingWildcardsLeavesOtherTextsAlone) {
  struct TCase {
    std::u16string_view Text;
    int32_t Length;
    std::u16string_view After;
  };
  // Without a trailing wildcard the text stays as it is and the result is 0, not its length. The
  // pattern "%" also gives 0, with an empty text, so 0 alone does not tell whether something was
  // stripped. A run of wildcards is removed as a whole here, although IsPrefixPattern refuses such
  // a pattern.
  const TCase Cases[] = {
      {u"abc", 0, u"abc"},
      {u"", 0, u""},
      {u"abc%%%", 3, u"abc"},
      {u"a\\%c%", 3, u"a%c"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(U8(Case.Text));
    std::u16string Text(Case.Text);
    EXPECT_EQ(StripTrailingWildcards(Text, u'%', u'\\'), Case.Length);
    EXPECT_EQ(Text, Case.After);
  }
}

}  // namespace
}  // namespace kvr
