/*
 * Fixes what a Variant of each tested kind turns into as text, whole number, double, currency and
 * Boolean, and which pairs raise EVariantError. The large table gives one row to a value and a
 * column to a conversion, with nullopt standing for the error, so a new kind needs one more row.
 * Further tests cover the default returned for empty and null values, the reading of dates and
 * times, and the text of the error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "platform/rtl/rtldatetime.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlutf.h"
#include "platform/rtl/rtlvarconv.h"

namespace kvr {
namespace {

// One row per value: what each conversion gives, nullopt where it raises EVariantError.
struct TRow {
  const char* Name;
  Variant Value;
  // Text is returned as stored, blanks included, although " 42 " still reads as the number 42. A
  // date before day 0 counts its days back but its time forward: -1.25 is the 29th at 06:00, one
  // day before the 30th.
  std::optional<std::u16string> Str;
  // Halves round to the even neighbour: 2.5 gives 2, 1.5 gives 2 and -3.5 gives -4. Values outside
  // int64 raise.
  std::optional<int64_t> Int;
  std::optional<double> Dbl;
  // Ten-thousandths, so 2.5 is 25000. INT64_MAX as a whole number raises because the scaled value
  // would overflow, while the text "922337203685477.5807" scales to exactly INT64_MAX, which shows
  // that it is not read through a double.
  std::optional<int64_t> CurrRaw;
  // A number is true unless it is zero, so 0.1 is true although it rounds to 0. Text must be
  // "true" or "false" in any case, or "1" or "0"; "2" raises.
  std::optional<bool> Bool;
};

TEST(VarConv, EveryKindTable) {
  const auto No = std::nullopt;
  const TRow Rows[] = {
      {"shortint", Variant::FromShortInt(-5), u"-5", -5, -5.0, -50000, true},
      {"byte", Variant::FromByte(200), u"200", 200, 200.0, 2000000, true},
      {"smallint", Variant::FromSmallInt(0), u"0", 0, 0.0, 0, false},
      {"word", Variant::FromWord(65535), u"65535", 65535, 65535.0, 655350000, true},
      {"integer", Variant::FromInteger(INT32_MIN), u"-2147483648", INT32_MIN, -2147483648.0,
       int64_t{INT32_MIN} * 10000, true},
      {"longword", Variant::FromLongWord(4000000000u), u"4000000000", 4000000000LL, 4e9, 40000000000000LL, true},
      {"int64 max", Variant::FromInt64(INT64_MAX), u"9223372036854775807", INT64_MAX, 9223372036854775807.0, No,
       true},
      {"uint64 past int64", Variant::FromUInt64(UINT64_MAX), u"18446744073709551615", No, 18446744073709551615.0,
       No, true},
      {"single", Variant::FromSingle(0.1f), u"0.1", 0, static_cast<double>(0.1f), 1000, true},
      {"double 0.1", Variant::FromDouble(0.1), u"0.1", 0, 0.1, 1000, true},
      {"double 2.5", Variant::FromDouble(2.5), u"2.5", 2, 2.5, 25000, true},  // ties to even
      {"double 3.5", Variant::FromDouble(-3.5), u"-3.5", -4, -3.5, -35000, true},
      {"double huge", Variant::FromDouble(1e300), u"1E300", No, 1e300, No, true},
      {"double nan", Variant::FromDouble(NAN), u"NAN", No, No, No, true},
      {"currency", Variant::FromCurrency(Currency::FromRaw(15000)), u"1.5", 2, 1.5, 15000, true},
      {"currency tie", Variant::FromCurrency(Currency::FromRaw(-25000)), u"-2.5", -2, -2.5, -25000, true},
      {"date 0", Variant::FromDate(0.0), u"1899-12-30", 0, 0.0, 0, false},
      {"date time", Variant::FromDate(-1.25), u"1899-12-29 06:00:00", -1, -1.25, -12500, true},
      {"true", Variant::FromBoolean(true), u"True", 1, 1.0, 10000, true},
      {"false", Variant::FromBoolean(false), u"False", 0, 0.0, 0, false},
      {"text number", Variant::FromUString(u" 42 "), u" 42 ", 42, 42.0, 420000, No},
      {"text float", Variant::FromUString(u"1.5"), u"1.5", 2, 1.5, 15000, No},
      {"text comma", Variant::FromUString(u"1,5"), u"1,5", No, No, No, No},
      {"text x", Variant::FromUString(u"x"), u"x", No, No, No, No},
      {"text TRUE", Variant::FromOleStr(u"TRUE"), u"TRUE", 1, 1.0, 10000, true},
      {"text false", Variant::FromOleStr(u"false"), u"false", 0, 0.0, 0, false},
      {"text 1", Variant::FromOleStr(u"1"), u"1", 1, 1.0, 10000, true},
      {"text 0", Variant::FromOleStr(u"0"), u"0", 0, 0.0, 0, false},
      {"text 2", Variant::FromOleStr(u"2"), u"2", 2, 2.0, 20000, No},
      {"text int64 min", Variant::FromUString(u"-9223372036854775808"), u"-9223372036854775808", INT64_MIN,
       -9223372036854775808.0, No, No},
      {"text currency exact", Variant::FromUString(u"922337203685477.5807"), u"922337203685477.5807", 922337203685478,
       922337203685477.5807, INT64_MAX, No},
      {"ansi 1252", Variant::FromString("\x80 5"), u"\u20ac 5", No, No, No, No},
      {"ansi number", Variant::FromString("7"), u"7", 7, 7.0, 70000, No},
      {"bytes", Variant::FromBytes({1, 2}), No, No, No, No, No},
  };
  for (const TRow& R : Rows) {
    SCOPED_TRACE(R.Name);
    if (R.Str)
      EXPECT_EQ(Utf16ToUtf8(VarToStr(R.Value)), Utf16ToUtf8(*R.Str));
    else
      EXPECT_THROW(VarToStr(R.Value), EVariantError);
    if (R.Int)
      EXPECT_EQ(VarToInt64(R.Value), *R.Int);
    else
      EXPECT_THROW(VarToInt64(R.Value), EVariantError);
    // NaN equals nothing, itself included, so the NaN row holds nullopt though the conversion
    // succeeds. The vtDouble test keeps that row from expecting an error, and isnan checks it
    // after the loop.
    if (R.Dbl) {
      EXPECT_EQ(VarToDouble(R.Value), *R.Dbl);
    } else if (R.Value.VarType() != vtDouble) {
      EXPECT_THROW(VarToDouble(R.Value), EVariantError);
    }
    if (R.CurrRaw)
      EXPECT_EQ(VarToCurrency(R.Value).Raw(), *R.CurrRaw);
    else
      EXPECT_THROW(VarToCurrency(R.Value), EVariantError);
    if (R.Bool)
      EXPECT_EQ(VarToBool(R.Value), *R.Bool);
    else
      EXPECT_THROW(VarToBool(R.Value), EVariantError);
  }
  EXPECT_TRUE(std::isnan(VarToDouble(Variant::FromDouble(NAN))));
}

TEST(VarConv, EmptyAndNullGiveTheDefault) {
  // The default is returned unchanged for both kinds; without one, VarToStr gives empty text.
  for (const Variant& V : {Variant(), Variant::Null()}) {
    EXPECT_EQ(VarToStr(V, u"none"), u"none");
    EXPECT_EQ(VarToStr(V), u"");
    EXPECT_EQ(VarToInt64(V, 7), 7);
    EXPECT_EQ(VarToDouble(V, 2.5), 2.5);
    EXPECT_EQ(VarToCurrency(V, Currency::FromRaw(3)).Raw(), 3);
    EXPECT_TRUE(VarToBool(V, true));
    EXPECT_EQ(VarToDateTime(V, 9.0), 9.0);
  }
}

TEST(VarConv, DateTimes) {
  // A date-time is a count of days with the time as a fraction, so the two parts can be added.
  const double When = EncodeDate(2024, 3, 7) + EncodeTime(9, 30, 5, 0);
  EXPECT_EQ(VarToDateTime(Variant::FromDate(When)), When);
  EXPECT_EQ(VarToDateTime(Variant::FromUString(u"2024-03-07 09:30:05")), When);
  EXPECT_EQ(VarToDateTime(Variant::FromUString(u"2024-03-07")), EncodeDate(2024, 3, 7));
  // A time alone has no day part: 18 of 24 hours is 0.75.
  EXPECT_EQ(VarToDateTime(Variant::FromUString(u"18:00")), 0.75);
  EXPECT_EQ(VarToDateTime(Variant::FromInteger(2)), 2.0);
  EXPECT_THROW(VarToDateTime(Variant::FromUString(u"07.03.2024")), EVariantError);
  // A Boolean converts to a number elsewhere, but it is not taken as a day count.
  EXPECT_THROW(VarToDateTime(Variant::FromBoolean(true)), EVariantError);
  // A date-time written by VarToStr reads back.
  EXPECT_EQ(VarToDateTime(Variant::FromUString(VarToStr(Variant::FromDate(When)))), When);
}

TEST(VarConv, ReadersRaiseTheVariantError) {
  try {
    VarToInt64(Variant::FromUString(u"x"));
    // FAIL records the failure and returns without throwing, so the handler below cannot hide a
    // missing error.
    FAIL();
  } catch (const EVariantError& E) {
    EXPECT_STREQ(E.what(), "Invalid variant type conversion");
  }
  // The landed readers raise the same class with the same text.
  try {
    (void)Variant::FromUString(u"x").Int();
    FAIL();
  } catch (const EVariantError& E) {
    EXPECT_STREQ(E.what(), "Invalid variant type conversion");
  }
}

}  // namespace
}  // namespace kvr
