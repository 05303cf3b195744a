/*
 * Checks the text forms of SQL literals and the date and interval arithmetic beside them, calling
 * TKVRSQLLiterals directly, without an engine or a session. Several tests feed the written text
 * back to the matching reader, so that both are held to one format. Refused text is observed
 * through ConvertFailure, which turns a reader's EConvertError into its message.
 */
#include "engine/components/kvrcompliterals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/rtl/rtldatetime.h"
#include "platform/rtl/rtlexcept.h"
#include "tests/components/kvr_test_text.h"

namespace kvr {
namespace {

using L = TKVRSQLLiterals;


// The message an EConvertError carries, or "" when Call raises nothing.
template <class F>
std::u16string ConvertFailure(F&& Call) {
  try {
    // Only EConvertError is caught, so any other exception passes on to the test instead of being
    // taken for a refusal.
    Call();
  } catch (const EConvertError& E) {
    return E.Message();
  }
  return u"";
}

TEST(SQLLiterals, QuotedStringsCloseAroundControlCharacters) {
  struct Case {
    std::u16string Text;
    std::u16string Quoted;
  };
  // A control character closes the quotes and joins as +#n+, but a carriage return and line feed
  // pair stays inside them. Text starting with a tab still opens with an empty literal. The row
  // with the embedded null passes its length, 3, because a plain literal would end at the null.
  const Case Cases[] = {
      {u"", u"''"},
      {u"it's", u"'it''s'"},
      {u"a\tb", u"'a'+#9+'b'"},
      {u"\tx", u"''+#9+'x'"},
      {u"a\r\nb", u"'a\r\nb'"},
      {std::u16string(u"a\0b", 3), u"'a'+#0+'b'"},
      {u"x\x1fy", u"'x'+#31+'y'"},
  };
  for (const Case& C : Cases) EXPECT_EQ(U8(L::QuotedSQLStr(C.Text)), U8(C.Quoted)) << U8(C.Text);
}

TEST(SQLLiterals, DatesAndTimes) {
  struct Case {
    double Value;
    bool Military;
    std::u16string Date, Time;
  };
  // The whole part of a value is the day and the fraction the time, so a bare time prints day 0,
  // 1899-12-30. Seconds are written when seconds or milliseconds are not zero: 13:05 stays short,
  // 08:00:00.250 does not.
  const Case Cases[] = {
      {EncodeDate(2024, 3, 5), true, u"2024-03-05", u"00:00"},
      {EncodeDate(812, 7, 1), true, u"0812-07-01", u"00:00"},
      {EncodeDate(2024, 3, 5) + EncodeTime(13, 5, 0, 0), true, u"2024-03-05", u"13:05"},
      {EncodeTime(13, 5, 0, 0), false, u"1899-12-30", u"01:05 PM"},
      {EncodeTime(0, 30, 0, 0), false, u"1899-12-30", u"12:30 AM"},
      {EncodeTime(12, 0, 0, 0), false, u"1899-12-30", u"12:00 PM"},
      {EncodeTime(8, 0, 0, 250), true, u"1899-12-30", u"08:00:00.250"},
      {EncodeTime(23, 59, 59, 0), true, u"1899-12-30", u"23:59:59"},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(U8(L::DateToSQLStr(C.Value)), U8(C.Date));
    EXPECT_EQ(U8(L::TimeToSQLStr(C.Value, C.Military)), U8(C.Time));
    EXPECT_EQ(U8(L::DateTimeToSQLStr(C.Value, C.Military)), U8(C.Date + u" " + C.Time));
    // Read back, each text gives the value again.
    EXPECT_DOUBLE_EQ(L::SQLStrToDateTime(C.Date + u" " + C.Time), C.Value) << U8(C.Time);
    // Taking the day off a value near 45356 leaves the rounding of the sum in the fraction, so
    // this comparison needs a tolerance.
    EXPECT_NEAR(L::SQLStrToTime(C.Time), C.Value - std::floor(C.Value), 1e-9);  // within a millisecond
  }
  // Reading is looser than writing: surrounding blanks and line ends, unpadded months and days and
  // a lower-case am are accepted.
  EXPECT_DOUBLE_EQ(L::SQLStrToDate(u" 2024-3-5\r\n"), EncodeDate(2024, 3, 5));
  EXPECT_DOUBLE_EQ(L::SQLStrToTime(u"12:15 am"), EncodeTime(0, 15, 0, 0));
}

TEST(SQLLiterals, NumbersAndBooleans) {
  // Raw currency counts ten-thousandths, so 15000 is 1.5. The second argument is a minimum of
  // decimals: 1.5 is padded to 1.50, while 1.2345 keeps all four.
  EXPECT_EQ(U8(L::CurrToSQLStr(Currency::FromRaw(15000), 2)), "1.50");
  EXPECT_EQ(U8(L::CurrToSQLStr(Currency::FromInt(3), 2)), "3.00");
  EXPECT_EQ(U8(L::CurrToSQLStr(Currency::FromRaw(12345), 2)), "1.2345");
  EXPECT_EQ(U8(L::CurrToSQLStr(Currency::FromRaw(15000), 0)), "1.5");
  EXPECT_EQ(U8(L::BooleanToSQLStr(true)), "TRUE");
  EXPECT_EQ(U8(L::BooleanToSQLStr(false)), "FALSE");
  EXPECT_EQ(U8(L::FloatToSQLStr(0.1)), "0.1");
  EXPECT_EQ(U8(L::FloatToSQLStr(-std::numeric_limits<double>::infinity())), "-INF");
}

// A float put into SQL text reads back bit for bit.
TEST(SQLLiterals, FloatsReadBackExactly) {
  // Hard cases for a round trip include the smallest subnormal, 5e-324, and the first double above
  // 1, which differs from 1 in the last bit alone.
  const double Values[] = {0.1,     1.0 / 3.0, 2.0 / 3.0, 123456789.123456789, 1e300, -1e-300,
                           5e-324,  0.3,       1e16,      9007199254740993.0,  -2.5e-8, std::nextafter(1.0, 2.0)};
  for (double V : Values) {
    const double Back = L::SQLStrToFloat(L::FloatToSQLStr(V));
    EXPECT_EQ(std::memcmp(&Back, &V, sizeof V), 0) << U8(L::FloatToSQLStr(V));
  }
}

TEST(SQLLiterals, Intervals) {
  // Months beyond whole years are dropped for ymYear, so 14 gives 1, and an unknown type gives
  // empty text.
  EXPECT_EQ(U8(L::YearMonthIntervalToSQLStr(14, ymYear)), "1");
  EXPECT_EQ(U8(L::YearMonthIntervalToSQLStr(14, ymMonth)), "14");
  EXPECT_EQ(U8(L::YearMonthIntervalToSQLStr(14, ymYearMonth)), "1-02");
  EXPECT_EQ(U8(L::YearMonthIntervalToSQLStr(14, ymUnknown)), "");
  // The sum is 93784005. A type without days carries them into its leading field: 26 hours, or
  // 93784 seconds.
  const int64_t MSecs = 86400000LL + 2 * 3600000LL + 3 * 60000LL + 4 * 1000LL + 5;
  EXPECT_EQ(U8(L::DayTimeIntervalToSQLStr(MSecs, dtDayMSecond)), "1 2:03:04.005");
  EXPECT_EQ(U8(L::DayTimeIntervalToSQLStr(MSecs, dtHourMinute)), "26:03");
  EXPECT_EQ(U8(L::DayTimeIntervalToSQLStr(MSecs, dtSecondMSecond)), "93784.005");
  EXPECT_EQ(U8(L::DayTimeIntervalToSQLStr(MSecs, dtUnknown)), "");
  EXPECT_EQ(L::SQLStrToDayTimeInterval(u"1 2:03:04.005", dtDayMSecond), MSecs);
  EXPECT_EQ(L::SQLStrToYearMonthInterval(u"x", ymUnknown), 0);
  EXPECT_EQ(L::SQLStrToDayTimeInterval(u"x", dtUnknown), 0);
}

// A negative interval whose leading field is 0 keeps its sign through text and back.
TEST(SQLLiterals, NegativeIntervalsBelowOneLeadingUnitKeepTheirSign) {
  struct YM {
    int32_t Months;
    TKVRYearMonthIntervalType Type;
  };
  // -3 months have 0 years, and a 0 cannot carry the sign by itself; -14 has a leading 1 and
  // covers the ordinary case.
  for (const YM& C : {YM{-3, ymYearMonth}, YM{-14, ymYearMonth}, YM{-3, ymMonth}}) {
    const std::u16string Text = L::YearMonthIntervalToSQLStr(C.Months, C.Type);
    EXPECT_EQ(Text.front(), u'-') << U8(Text);
    EXPECT_EQ(L::SQLStrToYearMonthInterval(Text, C.Type), C.Months) << U8(Text);
  }
  struct DT {
    int64_t MSecs;
    TKVRDayTimeIntervalType Type;
  };
  for (const DT& C : {DT{-5 * 3600000LL, dtDayHour}, DT{-61000, dtHourSecond}, DT{-250, dtSecondMSecond},
                      DT{-(86400000LL + 5), dtDayMSecond}}) {
    const std::u16string Text = L::DayTimeIntervalToSQLStr(C.MSecs, C.Type);
    EXPECT_EQ(Text.front(), u'-') << U8(Text);
    EXPECT_EQ(L::SQLStrToDayTimeInterval(Text, C.Type), C.MSecs) << U8(Text);
  }
}

TEST(SQLLiterals, ReadersRefuseWithTheirMessage) {
  struct Case {
    std::function<void()> Call;
    std::u16string_view Message;  // empty: accepted
  };
  // Rows that must be accepted check the value inside the call and expect an empty message.
  // Booleans allow blanks after the word but not before it, and binary text needs whole pairs of
  // hexadecimal digits.
  const Case Cases[] = {
      {[] { EXPECT_DOUBLE_EQ(L::SQLStrToFloat(u"1.5e-3"), 1.5e-3); }, u""},
      {[] { EXPECT_TRUE(std::isinf(L::SQLStrToFloat(u"-INF")) && L::SQLStrToFloat(u"-inf") < 0); }, u""},
      {[] { L::SQLStrToFloat(u"1,5"); }, SKVRInvalidSQLFloat},
      {[] { L::SQLStrToFloat(u"1.5.5"); }, SKVRInvalidSQLFloat},
      {[] { EXPECT_TRUE(L::SQLStrToBoolean(u"true  ")); }, u""},
      {[] { EXPECT_FALSE(L::SQLStrToBoolean(u"False")); }, u""},
      {[] { L::SQLStrToBoolean(u" true"); }, SKVRInvalidSQLBoolean},
      {[] { L::SQLStrToBinary(u"ABC"); }, SKVRInvalidSQLBinary},
      {[] { L::SQLStrToBinary(u"GG"); }, SKVRInvalidSQLBinary},
      {[] { EXPECT_EQ(L::SQLStrToBinary(u"0aFf"), (std::vector<uint8_t>{0x0A, 0xFF})); }, u""},
      {[] { L::SQLStrToDate(u"2024-02-30"); }, SKVRInvalidSQLDate},
      {[] { L::SQLStrToTime(u"25:00"); }, SKVRInvalidSQLTime},
      {[] { L::SQLStrToTime(u"10:00 XM"); }, SKVRInvalidSQLTime},
      {[] { L::SQLStrToDateTime(u"2024-01-01 x"); }, SKVRInvalidSQLDateTime},
      {[] { L::SQLStrToYearMonthInterval(u"1-x", ymYearMonth); }, SKVRInvalidSQLYearMonth},
      {[] { L::SQLStrToDayTimeInterval(u"1:0x", dtHourMinute); }, SKVRInvalidSQLDayTime},
      {[] { L::SQLStrToCurr(u" 1.5"); }, SKVRInvalidSQLCurrency},
      {[] { EXPECT_EQ(L::SQLStrToCurr(u"-1.25"), -Currency::FromRaw(12500)); }, u""},
  };
  int Index = 0;
  for (const Case& C : Cases) {
    EXPECT_EQ(U8(ConvertFailure(C.Call)), U8(std::u16string(C.Message))) << "case " << Index;
    ++Index;
  }
}

TEST(SQLLiterals, Arithmetic) {
  struct Case {
    int32_t Months;
    TKVRYearMonthIntervalType Type;
    double From, To;
  };
  const double Jan15 = EncodeDate(2023, 1, 15);
  // The type cuts the months before they are added: 14 as ymYear adds 12. A day the target month
  // lacks moves back to its last day, so January 31 plus one month is February 29 in 2024.
  const Case Cases[] = {
      {12, ymYear, Jan15, EncodeDate(2024, 1, 15)},
      {12, ymMonth, Jan15, EncodeDate(2024, 1, 15)},
      {12, ymYearMonth, Jan15, EncodeDate(2024, 1, 15)},
      {14, ymYear, Jan15, EncodeDate(2024, 1, 15)},
      {14, ymMonth, Jan15, EncodeDate(2024, 3, 15)},
      {14, ymYearMonth, Jan15, EncodeDate(2024, 3, 15)},
      {1, ymMonth, EncodeDate(2024, 1, 31), EncodeDate(2024, 2, 29)},
      {1, ymMonth, EncodeDate(2023, 1, 31), EncodeDate(2023, 2, 28)},
  };
  for (const Case& C : Cases) {
    EXPECT_DOUBLE_EQ(L::AddYearMonthToDate(C.From, C.Months, C.Type), C.To) << C.Months << " " << int(C.Type);
    // Subtracting need not return to the start after a move to the month's end: February 29 less
    // one month cannot be expected to give January 31. The condition therefore asks for a result
    // no later than From.
    EXPECT_DOUBLE_EQ(L::SubtractYearMonthFromDate(C.To, C.Months, C.Type) <= C.From ? C.From : 0, C.From);
  }
  const double Noon = EncodeDate(2024, 1, 31) + EncodeTime(12, 0, 0, 0);
  EXPECT_DOUBLE_EQ(L::AddYearMonthToDateTime(Noon, 1, ymMonth), EncodeDate(2024, 2, 29) + EncodeTime(12, 0, 0, 0));
  EXPECT_DOUBLE_EQ(L::AddDayTimeToDateTime(Noon, 13 * 3600000LL, dtHour),
                   EncodeDate(2024, 2, 1) + EncodeTime(1, 0, 0, 0));
  EXPECT_DOUBLE_EQ(L::SubtractDayTimeFromTime(EncodeTime(1, 0, 0, 0), 30 * 60000LL, dtMinute),
                   EncodeTime(0, 30, 0, 0));
  EXPECT_EQ(L::SubtractDateFromDateAsYearMonth(EncodeDate(2024, 3, 15), EncodeDate(2023, 1, 15), ymYearMonth), 14);
  // The result stays in months even for ymYear, cut to whole years: 14 becomes 12.
  EXPECT_EQ(L::SubtractDateFromDateAsYearMonth(EncodeDate(2024, 3, 15), EncodeDate(2023, 1, 15), ymYear), 12);
  EXPECT_EQ(L::SubtractDateFromDateAsDayTime(EncodeDate(2024, 3, 1), EncodeDate(2024, 2, 28), dtDay), 2 * 86400000LL);
  EXPECT_EQ(L::SubtractTimeFromTimeAsDayTime(EncodeTime(10, 0, 0, 0), EncodeTime(9, 30, 0, 0), dtMinute), 1800000);
  EXPECT_EQ(L::SubtractDateTimeFromDateTimeAsDayTime(Noon, EncodeDate(2024, 1, 31), dtHour), 12 * 3600000LL);
}

}  // namespace
}  // namespace kvr
