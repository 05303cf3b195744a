// The conversion table: every row is a source (or target) value and one reader or writer, with the
// result it must give or the exact error it must raise. A failing writer must leave its value exactly
// as it was, NULL flag included.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "engine/base/kvrdatetime.h"
#include "engine/base/kvrsqltext.h"
#include "engine/base/kvrstring.h"
#include "engine/values/kvrvalue.h"
#include "tests/values/value_fixtures.h"

namespace kvr {
namespace {

using namespace kvr::test;

// Brings integers of every width, booleans, variant type codes and raw decimals to one text form,
// so all rows can share a single Expected string. A boolean therefore shows as 1 or 0, not as TRUE
// or FALSE.
std::u16string Num(int64_t V) { return LargeIntToStr(V); }

// One row of the table. Make builds the value, Act works on it, and the text that Act returns or
// the message it raises is held against Expected. Name is a bare pointer that is not copied, so it
// must outlive the table, as a string literal does.
struct TConversionCase {
  const char* Name;
  // The source for a reader row and the target for a writer row. What a target holds beforehand
  // matters when the write fails: the message may quote it, and the test checks that it is still
  // there.
  std::function<TValuePtr()> Make;
  // Reads the value, or writes into it and reads the outcome back, as text.
  std::function<std::u16string(TKVRValue&)> Act;
  // Decimals read through Raw() appear here as ten-thousandths, so 2.675 is expected as 26750.
  // Day-time intervals, times and time stamps read through Num appear as milliseconds, and
  // year-month intervals as months.
  std::u16string Expected;  // the outcome, or the error's message without its code prefix
  // Tells the two meanings of Expected apart. Without it, a reader that returned text equal to a
  // message could not be told from one that raised it.
  bool Raises = false;
};

// Builds a row that must finish without an exception. The functions and the text are taken by
// value and moved on, so the row owns them after the call.
TConversionCase Gives(const char* Name, std::function<TValuePtr()> Make, std::function<std::u16string(TKVRValue&)> Act,
                      std::u16string Expected) {
  // The values are matched to the fields by position, so this list and the one in Fails must
  // follow any change in the order of the fields of TConversionCase.
  return {Name, std::move(Make), std::move(Act), std::move(Expected), false};
}

// Builds a row that must raise. Message is the full text expected, normally put together by
// ValueError from the value to be named and one of the reasons below.
TConversionCase Fails(const char* Name, std::function<TValuePtr()> Make, std::function<std::u16string(TKVRValue&)> Act,
                      std::u16string Message) {
  return {Name, std::move(Make), std::move(Act), std::move(Message), true};
}

// The reason without a value. Failing readers give it in this bare form, because the surrounding
// message already names the value; most failing writers use ConversionOf instead. It is defined
// above its users because it is filled at start-up, and the table copies it while being built.
const std::u16string Conversion = u"A conversion error occurred with the value";
// Names the refused text a second time, inside the reason: for "x" it gives "A conversion error
// occurred with the value x". The joining blank is added even when Text is empty.
std::u16string ConversionOf(std::u16string_view Text) { return Conversion + u" " + std::u16string(Text); }
// For a failing reader, Type is the type of the source and not the one asked for: reading 40000 as
// a small integer names BigInt when the source is a big integer and VarChar when it is text. Text
// written into a small integer names the target, SmallInt.
std::u16string RangeFor(std::u16string_view Type) {
  return u"The value is out of the range of permissible values for the " + std::u16string(Type) + u" type";
}
// Used when a number is too large for its target. The reason then carries the refused number,
// while the outer message names what the target held: writing 70000 into a small integer holding 5
// gives 5 outside and 70000 inside. A target that was NULL is named as 0.
std::u16string RangeOf(std::u16string_view Text, std::u16string_view Type) {
  return u"The value " + std::u16string(Text) + u" is out of the range of permissible values for the " +
         std::u16string(Type) + u" type";
}

// Days are counted from 0001-01-01 as day 1, which makes this 739007. The table uses it while
// being built, not just inside the row functions, so it has to be defined above Cases().
const int32_t May1 = DayNumber(2024, 5, 1);
// 10:00 on that day, in milliseconds: 739007 * 86400000 + 36000000 = 63850240800000. The braces
// widen the day number first, since the product does not fit in 32 bits.
const int64_t May1At10 = int64_t{May1} * 86400000 + 36000000;

// Rounding depends on source and target, and the rows fix each case. Going to an integer cuts
// toward zero: -2.7 gives -2. Reading a float as currency sends ties to the even neighbour:
// 0.03125 is 312.5 ten-thousandths and gives 312, 0.09375 is 937.5 and gives 938. Writing into a
// decimal with fewer places sends ties away from zero: -0.25 with one place gives -0.3. The text
// 2.675 with two places is an exact tie and gives 2.68, but the double 2.675 lies just below the
// tie and gives 2.67.
std::vector<TConversionCase> Cases() {
  // A plain number written into an interval counts units of its sub-type: 2 into years is stored
  // as 24 months, 1 into hours as 3600000 ms. The limit applies to the stored count, so 200000000
  // years fail because 2400000000 months exceed 2147483647. Compound sub-types such as year to
  // month have no single unit and refuse a number. Asking an interval for a coarser form cuts
  // toward zero: 90 minutes as hours give 3600000 and -90 minutes give -3600000. Without a
  // sub-type to go by, AsYearMonthInterval takes an integer as months and AsDayTimeInterval takes
  // it as days.
  return {
      // ---- Readers from character values ----
      Fails("CharWithLeadingBlankAsInteger", [] { return Text(u" 12"); }, [](TKVRValue& V) { return Num(V.AsInteger()); },
            ValueError(u" 12", Conversion)),
      Gives("ClobAsInteger", [] { return Clob(u"12"); }, [](TKVRValue& V) { return Num(V.AsInteger()); }, u"12"),
      Fails("Char40000AsSmallIntNamesVarChar", [] { return Text(u"40000"); },
            [](TKVRValue& V) { return Num(V.AsSmallInt()); }, ValueError(u"40000", RangeFor(u"VarChar"))),
      Fails("CharTooLongForInteger", [] { return Text(u"2147483648"); },
            [](TKVRValue& V) { return Num(V.AsInteger()); }, ValueError(u"2147483648", RangeFor(u"VarChar"))),
      Gives("CharAsLargeInt", [] { return Text(u"-9223372036854775808"); },
            [](TKVRValue& V) { return Num(V.AsLargeInt()); }, u"-9223372036854775808"),
      Gives("CharAsCurrencyKeepsFourDecimals", [] { return Text(u"2.675"); },
            [](TKVRValue& V) { return Num(V.AsCurrency().Raw()); }, u"26750"),
      Gives("CharAsDouble", [] { return Text(u"1.5E+3"); }, [](TKVRValue& V) { return DoubleToStr(V.AsDouble()); }, u"1500"),
      Gives("CharAsBoolean", [] { return Text(u"true  "); }, [](TKVRValue& V) { return Num(V.AsBoolean()); }, u"1"),
      Fails("CharAsBooleanRejectsOtherWords", [] { return Text(u"yes"); }, [](TKVRValue& V) { return Num(V.AsBoolean()); },
            ValueError(u"yes", Conversion)),
      Gives("CharAsDate", [] { return Text(u"2024-05-01"); }, [](TKVRValue& V) { return Num(V.AsDate()); }, Num(May1)),
      Fails("CharThatIsNoDate", [] { return Text(u"x"); }, [](TKVRValue& V) { return Num(V.AsDate()); },
            ValueError(u"x", Conversion)),
      Gives("CharAsTime", [] { return Text(u"10:00"); }, [](TKVRValue& V) { return Num(V.AsTime()); }, u"36000000"),
      Gives("CharAsTimeStamp", [] { return Text(u"2024-05-01 10:00"); },
            [](TKVRValue& V) { return Num(V.AsTimeStamp()); }, Num(May1At10)),
      Gives("CharAsDateTime", [] { return Text(u"2024-05-01 12:00"); },
            [](TKVRValue& V) { return DoubleToStr(V.AsDateTime()); }, u"45413.5"),
      Gives("CharAsYearMonthReadsYearToMonth", [] { return Text(u"1-02"); },
            [](TKVRValue& V) { return Num(V.AsYearMonthInterval()); }, u"14"),
      Gives("CharAsDayTimeReadsDayToMSecond", [] { return Text(u"1 1:01:01.001"); },
            [](TKVRValue& V) { return Num(V.AsDayTimeInterval()); }, u"90061001"),
      Gives("CharGetYearMonthInTheAskedForm", [] { return Text(u"2"); },
            [](TKVRValue& V) { return Num(V.GetYearMonthInterval(subYear)); }, u"24"),
      Gives("CharGetDayTimeInTheAskedForm", [] { return Text(u"1:30"); },
            [](TKVRValue& V) { return Num(V.GetDayTimeInterval(subHourToMinute)); }, u"5400000"),

      // ---- Readers from byte values ----
      Gives("BytesAsString", [] { return Bytes({0x0A, 0xFF}); }, [](TKVRValue& V) { return V.AsString(); }, u"0AFF"),
      Gives("FixedBytes4AsInteger", [] { return Bytes({1, 1, 0, 0}, subFixedLength, 4); },
            [](TKVRValue& V) { return Num(V.AsInteger()); }, u"257"),
      Gives("FixedBytes4AsDate", [] { return Bytes({1, 0, 0, 0}, subFixedLength, 4); },
            [](TKVRValue& V) { return DateValueToSQLStr(V.AsDate()); }, u"0001-01-01"),
      Gives("FixedBytes8AsDouble", [] { return Bytes({0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, subFixedLength, 8); },
            [](TKVRValue& V) { return DoubleToStr(V.AsDouble()); }, u"1"),
      Fails("FixedBytesOfAnotherLength", [] { return Bytes({1, 2, 3}, subFixedLength, 3); },
            [](TKVRValue& V) { return Num(V.AsInteger()); }, ValueError(u"010203", Conversion)),
      Fails("VariableBytesAsInteger", [] { return Bytes({1, 0, 0, 0}); }, [](TKVRValue& V) { return Num(V.AsInteger()); },
            ValueError(u"01000000", Conversion)),
      Fails("BlobAsInteger", [] { return Blob({1}); }, [](TKVRValue& V) { return Num(V.AsInteger()); },
            ValueError(u"01", Conversion)),
      Fails("IntegerAsBlob", [] { return Int(4); }, [](TKVRValue& V) { return Num(V.AsBlob()->Size()); },
            ValueError(u"4", Conversion)),

      // ---- Readers from numbers ----
      Gives("IntegerMinus1AsBoolean", [] { return Int(-1); }, [](TKVRValue& V) { return Num(V.AsBoolean()); }, u"1"),
      Gives("BooleanAsCurrency", [] { return Bool(true); }, [](TKVRValue& V) { return Num(V.AsCurrency().Raw()); }, u"10000"),
      Fails("BigInt40000AsSmallIntNamesBigInt", [] { return Big(40000); },
            [](TKVRValue& V) { return Num(V.AsSmallInt()); }, ValueError(u"40000", RangeFor(u"BigInt"))),
      Fails("IntegerAsSmallInt", [] { return Int(-32769); }, [](TKVRValue& V) { return Num(V.AsSmallInt()); },
            ValueError(u"-32769", RangeFor(u"Integer"))),
      Gives("FloatMinus2_7AsInteger", [] { return Flt(-2.7); }, [](TKVRValue& V) { return Num(V.AsInteger()); }, u"-2"),
      Gives("FloatMinus2_7AsCurrency", [] { return Flt(-2.7); }, [](TKVRValue& V) { return Num(V.AsCurrency().Raw()); },
            u"-27000"),
      // 1/32 and 3/32 are exact doubles whose ten-thousandths end in a half.
      Gives("FloatAsCurrencyTiesToEvenDown", [] { return Flt(0.03125); },
            [](TKVRValue& V) { return Num(V.AsCurrency().Raw()); }, u"312"),
      Gives("FloatAsCurrencyTiesToEvenUp", [] { return Flt(0.09375); },
            [](TKVRValue& V) { return Num(V.AsCurrency().Raw()); }, u"938"),
      Fails("FloatBeyondIntegerRange", [] { return Flt(1e10); }, [](TKVRValue& V) { return Num(V.AsInteger()); },
            ValueError(u"10000000000", RangeFor(u"Float"))),
      Fails("FloatBeyondBigIntRange", [] { return Flt(1e19); }, [](TKVRValue& V) { return Num(V.AsLargeInt()); },
            ValueError(u"1E19", RangeFor(u"Float"))),
      Fails("NaNAsBigInt", [] { return Flt(std::nan("")); }, [](TKVRValue& V) { return Num(V.AsLargeInt()); },
            ValueError(u"NAN", RangeFor(u"Float"))),
      Fails("InfinityAsCurrency", [] { return Flt(HUGE_VAL); }, [](TKVRValue& V) { return Num(V.AsCurrency().Raw()); },
            ValueError(u"INF", RangeFor(u"Float"))),
      Fails("BigIntBeyondDecimalRange", [] { return Big(1000000000000000); },
            [](TKVRValue& V) { return Num(V.AsCurrency().Raw()); }, ValueError(u"1000000000000000", RangeFor(u"BigInt"))),
      Gives("BigIntAsCurrency", [] { return Big(-922337203685477); },
            [](TKVRValue& V) { return Num(V.AsCurrency().Raw()); }, u"-9223372036854770000"),
      Gives("DecimalAsIntegerTowardZero", [] { return Dec(-29999); }, [](TKVRValue& V) { return Num(V.AsInteger()); }, u"-2"),
      Gives("DecimalAsDouble", [] { return Dec(15); }, [](TKVRValue& V) { return DoubleToStr(V.AsDouble()); }, u"0.0015"),
      Fails("DecimalAsSmallInt", [] { return Dec(400000000); }, [](TKVRValue& V) { return Num(V.AsSmallInt()); },
            ValueError(u"40000", RangeFor(u"Decimal"))),
      Fails("IntegerAsDate", [] { return Int(5); }, [](TKVRValue& V) { return Num(V.AsDate()); }, ValueError(u"5", Conversion)),
      Gives("IntegerAsYearMonthIsMonths", [] { return Int(5); }, [](TKVRValue& V) { return Num(V.AsYearMonthInterval()); },
            u"5"),
      Gives("IntegerAsDayTimeIsDays", [] { return Int(5); }, [](TKVRValue& V) { return Num(V.AsDayTimeInterval()); },
            u"432000000"),
      Fails("BooleanAsYearMonth", [] { return Bool(true); }, [](TKVRValue& V) { return Num(V.AsYearMonthInterval()); },
            ValueError(u"TRUE", Conversion)),
      Gives("DecimalGetDayTimeAsMinutes", [] { return Dec(25000); },
            [](TKVRValue& V) { return Num(V.GetDayTimeInterval(subMinute)); }, u"120000"),
      Fails("IntegerGetDayTimeCompound", [] { return Int(1); },
            [](TKVRValue& V) { return Num(V.GetDayTimeInterval(subDayToHour)); }, ValueError(u"1", Conversion)),

      // ---- Readers from dates, times and intervals ----
      Gives("DateAsInteger", [] { return DateOf(2024, 5, 1); }, [](TKVRValue& V) { return Num(V.AsInteger()); }, Num(May1)),
      Gives("DateAsTimeStampIsMidnight", [] { return DateOf(2024, 5, 1); },
            [](TKVRValue& V) { return Num(V.AsTimeStamp()); }, Num(int64_t{May1} * 86400000)),
      Fails("DateAsTime", [] { return DateOf(2024, 5, 1); }, [](TKVRValue& V) { return Num(V.AsTime()); },
            ValueError(u"2024-05-01", Conversion)),
      Gives("Time10AsTimeStampHasDayZero", [] { return TimeOf(36000000); },
            [](TKVRValue& V) { return Num(V.AsTimeStamp()); }, u"36000000"),
      Gives("TimeAsDateTimeIsAFraction", [] { return TimeOf(43200000); },
            [](TKVRValue& V) { return DoubleToStr(V.AsDateTime()); }, u"0.5"),
      Gives("TimeStampDayPart", [] { return StampOf(May1At10); }, [](TKVRValue& V) { return Num(V.AsDate()); }, Num(May1)),
      Gives("TimeStampTimePart", [] { return StampOf(May1At10); }, [](TKVRValue& V) { return Num(V.AsTime()); }, u"36000000"),
      Gives("TimeStampAsString", [] { return StampOf(May1At10 + 7250); }, [](TKVRValue& V) { return V.AsString(); },
            u"2024-05-01 10:00:07.250"),
      Fails("TimeStampAsInteger", [] { return StampOf(May1At10); }, [](TKVRValue& V) { return Num(V.AsInteger()); },
            ValueError(u"2024-05-01 10:00", Conversion)),
      Gives("YearIntervalAsInteger", [] { return YearMonth(23, subYear); }, [](TKVRValue& V) { return Num(V.AsInteger()); },
            u"1"),
      Fails("YearToMonthAsInteger", [] { return YearMonth(14, subYearToMonth); },
            [](TKVRValue& V) { return Num(V.AsInteger()); }, ValueError(u"1-02", Conversion)),
      Gives("YearMonthGetYear", [] { return YearMonth(23, subMonth); },
            [](TKVRValue& V) { return Num(V.GetYearMonthInterval(subYear)); }, u"12"),
      Gives("MinuteIntervalGetHour", [] { return DayTime(90 * 60000, subMinute); },
            [](TKVRValue& V) { return Num(V.GetDayTimeInterval(subHour)); }, u"3600000"),
      Gives("NegativeMinutesGetHour", [] { return DayTime(-90 * 60000, subMinute); },
            [](TKVRValue& V) { return Num(V.GetDayTimeInterval(subHour)); }, u"-3600000"),
      Gives("DayToHourDropsMinutes", [] { return DayTime(90061001, subDayToMSecond); },
            [](TKVRValue& V) { return Num(V.GetDayTimeInterval(subDayToHour)); }, u"90000000"),
      Fails("HourIntervalAsSmallInt", [] { return DayTime(40000LL * 3600000, subHour); },
            [](TKVRValue& V) { return Num(V.AsSmallInt()); }, ValueError(u"40000", RangeFor(u"Interval Hour"))),
      Fails("CompoundDayTimeAsLargeInt", [] { return DayTime(1000, subMinuteToSecond); },
            [](TKVRValue& V) { return Num(V.AsLargeInt()); }, ValueError(u"0:01", Conversion)),
      Gives("DayTimeAsBytes", [] { return DayTime(1, subMSecond); }, [](TKVRValue& V) {
        // One millisecond comes out as a 64-bit count with its lowest byte first. Hex puts blanks
        // between the bytes, unlike AsString on a byte value, which gives 0AFF for the bytes 0A
        // and FF.
        return Utf8ToUtf16(Hex(V.AsBytes()));
      }, u"01 00 00 00 00 00 00 00"),

      // ---- Variants ----
      Gives("NullAsVariant", [] { return Typed(dtInteger); }, [](TKVRValue& V) { return Num(V.AsVariant().VarType()); },
            Num(vtNull)),
      Gives("DecimalAsVariantIsCurrency", [] { return Dec(12345); },
            [](TKVRValue& V) { return Num(V.AsVariant().CurrencyValue().Raw()); }, u"12345"),
      Gives("DateAsVariantIsADate", [] { return DateOf(2024, 5, 1); },
            [](TKVRValue& V) {
              // Kept in a local so that the type and the number below come from one and the same
              // conversion.
              const Variant Var = V.AsVariant();
              // Both parts are needed, because a plain double variant would hold the same number.
              // The day is 45413 here, not 739007, since date-times count from a different day
              // zero; a half added to it, as in 45413.5, means noon.
              return Num(Var.VarType()) + u":" + DoubleToStr(Var.Float());
            },
            Num(vtDate) + u":45413"),

      // ---- Writers into character values ----
      Gives("BooleanIntoChar", [] { return Typed(dtCharacter); }, [](TKVRValue& V) { V.SetAsBoolean(true); return V.AsString(); },
            u"TRUE"),
      Gives("DoubleIntoChar", [] { return Typed(dtCharacter); }, [](TKVRValue& V) { V.SetAsDouble(1.5); return V.AsString(); },
            u"1.5"),
      Gives("CurrencyIntoCharUnpadded", [] { return Typed(dtCharacter); },
            [](TKVRValue& V) { V.SetAsCurrency(Currency::FromRaw(25000)); return V.AsString(); }, u"2.5"),
      Gives("DayTimeIntoChar", [] { return Typed(dtCharacter); },
            [](TKVRValue& V) { V.SetAsDayTimeInterval(90061001); return V.AsString(); }, u"1 1:01:01.001"),
      Gives("DateTimeIntoChar", [] { return Typed(dtCharacter); },
            [](TKVRValue& V) { V.SetAsDateTime(45413.5); return V.AsString(); }, u"2024-05-01 12:00"),
      Gives("UnicodeTextIntoUnicodeCharKeepsEveryCharacter", [] { return Typed(dtCharacter); },
            [](TKVRValue& V) { V.SetAsUnicodeString(u"\u20ac\u03b1\u4e2d"); return V.AsString(); }, u"\u20ac\u03b1\u4e2d"),
      Gives("UnicodeTextIntoAnsiCharUsesItsCodePage", [] { return Typed(dtCharacter, 0, 0, 0, csAnsi); },
            [](TKVRValue& V) {
              // Two characters that each fit in one byte of the target's code page: the euro sign
              // becomes 80 and the accented e becomes E9, as in Windows-1252.
              V.SetAsUnicodeString(u"\u20ac\u00e9");
              // The stored bytes are checked directly. Reading the value back as a string would
              // convert it once more and could hide a wrong code page.
              return Utf8ToUtf16(Hex(V.AsBytes()));
            },
            u"80 E9"),

      // ---- Writers into numbers ----
      Gives("Float2_675IntoDecimal2", [] { return Typed(dtDecimal, 0, 0, 2); },
            [](TKVRValue& V) { V.SetAsDouble(2.675); return V.AsString(); }, u"2.67"),
      Gives("Text2_675IntoDecimal2", [] { return Typed(dtDecimal, 0, 0, 2); },
            [](TKVRValue& V) { V.SetAsString(u"2.675"); return V.AsString(); }, u"2.68"),
      Gives("NegativeFloatIntoDecimalHalfAwayFromZero", [] { return Typed(dtDecimal, 0, 0, 1); },
            [](TKVRValue& V) { V.SetAsDouble(-0.25); return V.AsString(); }, u"-0.3"),
      Gives("CurrencyIntoDecimalRounds", [] { return Typed(dtDecimal, 0, 0, 0); },
            [](TKVRValue& V) { V.SetAsCurrency(Currency::FromRaw(25000)); return V.AsString(); }, u"3"),
      Gives("BytesIntoDecimalRounds", [] { return Typed(dtDecimal, 0, 0, 2); },
            [](TKVRValue& V) { V.SetAsBytes({0x39, 0x30, 0, 0, 0, 0, 0, 0}); return V.AsString(); }, u"1.23"),
      Fails("Text70000IntoSmallInt", [] { return Typed(dtSmallInt); },
            [](TKVRValue& V) { V.SetAsString(u"70000"); return V.AsString(); }, ValueError(u"70000", RangeFor(u"SmallInt"))),
      Fails("Integer70000IntoSmallInt", [] { return Small(5); },
            [](TKVRValue& V) { V.SetAsInteger(70000); return V.AsString(); },
            ValueError(u"5", RangeOf(u"70000", u"SmallInt"))),
      Fails("Integer70000IntoNullSmallInt", [] { return Typed(dtSmallInt); },
            [](TKVRValue& V) { V.SetAsInteger(70000); return V.AsString(); },
            ValueError(u"0", RangeOf(u"70000", u"SmallInt"))),
      Fails("TextXIntoInteger", [] { return Int(3); }, [](TKVRValue& V) { V.SetAsString(u"x"); return V.AsString(); },
            ValueError(u"x", ConversionOf(u"x"))),
      Gives("IntegerMinus1IntoBoolean", [] { return Typed(dtBoolean); },
            [](TKVRValue& V) { V.SetAsInteger(-1); return V.AsString(); }, u"FALSE"),
      Gives("CurrencyTenThousandthIntoBoolean", [] { return Typed(dtBoolean); },
            [](TKVRValue& V) { V.SetAsCurrency(Currency::FromRaw(1)); return V.AsString(); }, u"TRUE"),
      Gives("CurrencyIntoIntegerTowardZero", [] { return Typed(dtInteger); },
            [](TKVRValue& V) { V.SetAsCurrency(Currency::FromRaw(129999)); return V.AsString(); }, u"12"),
      Fails("CurrencyIntoSmallInt", [] { return Small(1); },
            [](TKVRValue& V) { V.SetAsCurrency(Currency::FromRaw(400000000)); return V.AsString(); },
            ValueError(u"1", RangeOf(u"40000", u"SmallInt"))),
      Gives("DoubleIntoBigIntTowardZero", [] { return Typed(dtBigInt); },
            [](TKVRValue& V) { V.SetAsDouble(-2.7); return V.AsString(); }, u"-2"),
      Fails("DoubleBeyondBigIntRange", [] { return Big(8); }, [](TKVRValue& V) { V.SetAsDouble(1e19); return V.AsString(); },
            ValueError(u"8", RangeOf(u"1E19", u"BigInt"))),
      Fails("NaNIntoInteger", [] { return Typed(dtInteger); },
            [](TKVRValue& V) { V.SetAsDouble(std::nan("")); return V.AsString(); }, ValueError(u"0", RangeOf(u"NAN", u"Integer"))),
      Fails("LargeIntBeyondDecimalRange", [] { return Typed(dtDecimal); },
            [](TKVRValue& V) { V.SetAsLargeInt(1000000000000000); return V.AsString(); },
            ValueError(u"0", RangeOf(u"1000000000000000", u"Decimal"))),
      Fails("DoubleBeyondDecimalRange", [] { return Typed(dtDecimal); },
            [](TKVRValue& V) { V.SetAsDouble(1e15); return V.AsString(); },
            ValueError(u"0", RangeOf(u"1E15", u"Decimal"))),
      Gives("LargeIntIntoFloat", [] { return Typed(dtFloat); },
            [](TKVRValue& V) { V.SetAsLargeInt(1LL << 53); return V.AsString(); }, u"9.007199254740992E15"),
      Fails("LargeIntIntoInteger", [] { return Typed(dtInteger); },
            [](TKVRValue& V) { V.SetAsLargeInt(1LL << 40); return V.AsString(); },
            ValueError(u"0", RangeOf(u"1099511627776", u"Integer"))),
      Gives("TextNanIntoFloat", [] { return Typed(dtFloat); }, [](TKVRValue& V) { V.SetAsString(u"nan"); return V.AsString(); },
            u"NAN"),
      Gives("AnsiTextIntoInteger", [] { return Typed(dtInteger); },
            [](TKVRValue& V) { V.SetAsAnsiString("12"); return V.AsString(); }, u"12"),
      Fails("ShortByteArrayIntoInteger", [] { return Int(6); },
            [](TKVRValue& V) { V.SetAsBytes({1, 2}); return V.AsString(); }, ValueError(u"0102", ConversionOf(u"0102"))),

      // ---- Writers into byte values ----
      Gives("IntegerIntoFixedBytes4", [] { return Typed(dtByte, subFixedLength, 4); },
            [](TKVRValue& V) { V.SetAsInteger(1); return V.AsString(); }, u"01000000"),
      Fails("IntegerIntoFixedBytes2", [] { return Typed(dtByte, subFixedLength, 2); },
            [](TKVRValue& V) { V.SetAsInteger(1); return V.AsString(); }, ValueError(u"1", ConversionOf(u"1"))),
      Fails("BooleanIntoVariableBytes", [] { return Bytes({7}); },
            [](TKVRValue& V) { V.SetAsBoolean(true); return V.AsString(); }, ValueError(u"TRUE", ConversionOf(u"TRUE"))),
      Gives("HexTextIntoBytes", [] { return Typed(dtByte); }, [](TKVRValue& V) { V.SetAsString(u"0aff"); return V.AsString(); },
            u"0AFF"),
      Fails("BadHexTextIntoBytes", [] { return Typed(dtByte); },
            [](TKVRValue& V) { V.SetAsString(u"0G"); return V.AsString(); }, ValueError(u"0G", ConversionOf(u"0G"))),
      Gives("HexTextIntoBlob", [] { return Typed(dtLargeObject); }, [](TKVRValue& V) { V.SetAsString(u"0102"); return V.AsString(); },
            u"0102"),
      Fails("IntegerIntoBlob", [] { return Blob({3}); }, [](TKVRValue& V) { V.SetAsInteger(1); return V.AsString(); },
            ValueError(u"1", ConversionOf(u"1"))),
      Fails("BlobStreamIntoInteger", [] { return Int(2); }, [](TKVRValue& V) { V.SetAsBlob(nullptr); return V.AsString(); },
            ValueError(u"2", ConversionOf(u"2"))),

      // ---- Writers into dates and times ----
      Fails("NegativeIntegerIntoDate", [] { return Typed(dtDate); },
            [](TKVRValue& V) { V.SetAsInteger(-1); return V.AsString(); }, ValueError(u"-1", ConversionOf(u"-1"))),
      Gives("IntegerIntoDate", [] { return Typed(dtDate); }, [](TKVRValue& V) { V.SetAsInteger(1); return V.AsString(); },
            u"0001-01-01"),
      Fails("NegativeLargeIntIntoTimeStamp", [] { return Typed(dtTimeStamp); },
            [](TKVRValue& V) { V.SetAsLargeInt(-1); return V.AsString(); }, ValueError(u"-1", ConversionOf(u"-1"))),
      Fails("SmallIntIntoDate", [] { return Typed(dtDate); }, [](TKVRValue& V) { V.SetAsSmallInt(3); return V.AsString(); },
            ValueError(u"3", ConversionOf(u"3"))),
      Gives("DateIntoTimeStampAtMidnight", [] { return Typed(dtTimeStamp); },
            [](TKVRValue& V) { V.SetAsDate(DayNumber(2024, 5, 1)); return V.AsString(); }, u"2024-05-01 00:00"),
      Gives("TimeStampIntoTime", [] { return Typed(dtTime); },
            [](TKVRValue& V) { V.SetAsTimeStamp(May1At10); return V.AsString(); }, u"10:00"),
      Gives("DateTimeIntoDate", [] { return Typed(dtDate); }, [](TKVRValue& V) { V.SetAsDateTime(45413.75); return V.AsString(); },
            u"2024-05-01"),
      Fails("DateIntoTime", [] { return TimeOf(1000); }, [](TKVRValue& V) { V.SetAsDate(May1); return V.AsString(); },
            ValueError(u"2024-05-01", ConversionOf(u"2024-05-01"))),
      // The date-time is named in its time stamp text, as a character target would receive it.
      Fails("DateTimeIntoInteger", [] { return Int(3); }, [](TKVRValue& V) { V.SetAsDateTime(45413.5); return V.AsString(); },
            ValueError(u"2024-05-01 12:00", ConversionOf(u"2024-05-01 12:00"))),
      Fails("DateVariantIntoBoolean", [] { return Bool(true); },
            [](TKVRValue& V) { V.SetAsVariant(Variant::FromDate(45413.5)); return V.AsString(); },
            ValueError(u"2024-05-01 12:00", ConversionOf(u"2024-05-01 12:00"))),
      Fails("NaNDateTimeIntoInteger", [] { return Int(3); },
            [](TKVRValue& V) { V.SetAsDateTime(std::nan("")); return V.AsString(); }, ValueError(u"NAN", ConversionOf(u"NAN"))),
      Fails("TextIntoDate", [] { return Typed(dtDate); }, [](TKVRValue& V) { V.SetAsString(u"2024-02-30"); return V.AsString(); },
            ValueError(u"2024-02-30", ConversionOf(u"2024-02-30"))),

      // ---- Writers into intervals ----
      Gives("SmallIntIntoMonths", [] { return Typed(dtYearMonthInterval, subMonth); },
            [](TKVRValue& V) { V.SetAsSmallInt(3); return Num(V.AsYearMonthInterval()); }, u"3"),
      Gives("IntegerIntoYears", [] { return Typed(dtYearMonthInterval, subYear); },
            [](TKVRValue& V) { V.SetAsInteger(2); return Num(V.AsYearMonthInterval()); }, u"24"),
      Fails("IntegerIntoYearToMonth", [] { return YearMonth(14, subYearToMonth); },
            [](TKVRValue& V) { V.SetAsInteger(5); return V.AsString(); }, ValueError(u"1-02", Conversion)),
      Fails("LargeIntBeyondMonths", [] { return Typed(dtYearMonthInterval, subMonth); },
            [](TKVRValue& V) { V.SetAsLargeInt(1LL << 31); return V.AsString(); },
            ValueError(u"0", RangeOf(u"2147483648", u"Interval Month"))),
      Fails("YearsBeyondMonths", [] { return Typed(dtYearMonthInterval, subYear); },
            [](TKVRValue& V) { V.SetAsInteger(200000000); return V.AsString(); },
            ValueError(u"0", RangeOf(u"200000000", u"Interval Year"))),
      Gives("IntegerIntoDays", [] { return Typed(dtDayTimeInterval, subDay); },
            [](TKVRValue& V) { V.SetAsInteger(2); return Num(V.AsDayTimeInterval()); }, u"172800000"),
      Gives("LargeIntIntoHours", [] { return Typed(dtDayTimeInterval, subHour); },
            [](TKVRValue& V) { V.SetAsLargeInt(1); return Num(V.AsDayTimeInterval()); }, u"3600000"),
      Fails("LargeIntBeyondDays", [] { return Typed(dtDayTimeInterval, subDay); },
            [](TKVRValue& V) { V.SetAsLargeInt(1LL << 60); return V.AsString(); },
            ValueError(u"0", RangeOf(u"1152921504606846976", u"Interval Day"))),
      Gives("TextIntoIntervalUsesItsOwnSubType", [] { return Typed(dtYearMonthInterval, subYearToMonth); },
            [](TKVRValue& V) { V.SetAsString(u"1-02"); return Num(V.AsYearMonthInterval()); }, u"14"),
      Gives("SetDayTimeIntervalIntoInteger", [] { return Typed(dtInteger); },
            [](TKVRValue& V) { V.SetDayTimeInterval(90 * 60000, subMinute); return V.AsString(); }, u"90"),
      Gives("SetYearMonthIntervalIntoFixedBytes", [] { return Typed(dtByte, subFixedLength, 4); },
            [](TKVRValue& V) {
              // 14 months is 1 year and 2 months, but the bytes receive the plain month count: 14
              // is 0E, followed by three zero bytes. The target's fixed length of 4 fits that
              // 32-bit count exactly.
              V.SetYearMonthInterval(14, subYearToMonth);
              // Reads the same bytes in two ways. The hex part shows how they are stored, and the
              // part after the slash shows that the interval can be got back from them.
              return V.AsString() + u"/" + Num(V.GetYearMonthInterval(subYearToMonth));
            },
            u"0E000000/14"),
      Gives("SetDayTimeIntervalIntoBlob", [] { return Typed(dtLargeObject); },
            [](TKVRValue& V) { V.SetDayTimeInterval(1, subMSecond); return V.AsString(); }, u"0100000000000000"),
      Fails("SetYearMonthIntervalIntoDate", [] { return Typed(dtDate); },
            [](TKVRValue& V) { V.SetYearMonthInterval(14, subYearToMonth); return V.AsString(); },
            ValueError(u"1-02", ConversionOf(u"1-02"))),

      // ---- Variant writers ----
      Gives("NullVariantMakesNull", [] { return Int(4); },
            [](TKVRValue& V) { V.SetAsVariant(Variant::Null()); return Num(V.Null()) + Num(V.AsInteger()); }, u"10"),
      Gives("EmptyVariantMakesNull", [] { return Text(u"a"); },
            [](TKVRValue& V) { V.SetAsVariant(Variant()); return Num(V.Null()) + V.AsString(); }, u"1"),
      Gives("WideStringVariantIntoBytesGivesUnits", [] { return Typed(dtByte); },
            [](TKVRValue& V) { V.SetAsVariant(Variant::FromUString(u"AB")); return V.AsString(); }, u"41004200"),
      Gives("AnsiStringVariantIntoBlob", [] { return Typed(dtLargeObject); },
            [](TKVRValue& V) { V.SetAsVariant(Variant::FromString("AB")); return V.AsString(); }, u"4142"),
      Gives("AnsiStringVariantIntoInteger", [] { return Typed(dtInteger); },
            [](TKVRValue& V) { V.SetAsVariant(Variant::FromString("17")); return V.AsString(); }, u"17"),
      Gives("DoubleVariantIntoDateIsADateTime", [] { return Typed(dtDate); },
            [](TKVRValue& V) { V.SetAsVariant(Variant::FromDouble(45413.5)); return V.AsString(); }, u"2024-05-01"),
      Gives("ByteVariantIntoDecimal", [] { return Typed(dtDecimal); },
            [](TKVRValue& V) { V.SetAsVariant(Variant::FromByte(200)); return V.AsString(); }, u"200"),
      Gives("LongWordVariantIntoBigInt", [] { return Typed(dtBigInt); },
            [](TKVRValue& V) { V.SetAsVariant(Variant::FromLongWord(4000000000u)); return V.AsString(); }, u"4000000000"),
      Gives("ByteArrayVariantIntoClob", [] { return Typed(dtLargeObject, subCLOB, 0, 0, csAnsi); },
            [](TKVRValue& V) { V.SetAsVariant(Variant::FromBytes({0x68, 0x69})); return V.AsString(); }, u"hi"),
      Fails("ByteArrayVariantIntoInteger", [] { return Typed(dtInteger); },
            [](TKVRValue& V) { V.SetAsVariant(Variant::FromBytes({1})); return V.AsString(); }, ValueError(u"01", Conversion)),
      Fails("UInt64VariantIsRefused", [] { return Int(1); },
            [](TKVRValue& V) { V.SetAsVariant(Variant::FromUInt64(1)); return V.AsString(); }, ValueError(u"", ConversionOf(u""))),
  };
}

// Holds no state of its own, so each row runs as a separate test that cannot affect another.
class ValueConversion : public ::testing::TestWithParam<TConversionCase> {};

// Runs one row. The state is saved first, then Act runs inside the try block: the lines after it
// judge a normal outcome, and the handler judges an exception. Both branches test Raises, so a row
// fails when it takes the wrong way out, whatever the text says.
TEST_P(ValueConversion, GivesTheResultOrRaisesTheExactError) {
  const TConversionCase& C = GetParam();
  // Built for this run alone, so a writer can change the value without spoiling the table.
  auto V = C.Make();
  // Read before Act, because a successful writer clears or sets the flag. It is kept apart from
  // the saved state so that a lost NULL is reported as just that.
  const bool WasNull = V->Null();
  // A snapshot of the value in its saved form, which covers what the value holds and not just the
  // part that one reader would show.
  const std::string Before = Saved(*V);
  try {
    // For a writer row this both writes and reads back, so an exception from either step ends up
    // in the handler.
    const std::u16string Outcome = C.Act(*V);
    // Reached only when nothing was raised. The check does not stop the test, so for a row that
    // should have failed the next line also reports the value that came out instead.
    EXPECT_FALSE(C.Raises) << "raised nothing";
    EXPECT_EQ(Utf8(Outcome), Utf8(C.Expected));
  } catch (const EKVRException& E) {
    // An unexpected exception lands here too. Its text is added to the failure, since the row's
    // Expected then holds a result and says nothing about the error.
    EXPECT_TRUE(C.Raises) << "raised " << E.what();
    // Conversion and range failures share this one code, so the message below is what tells them
    // apart.
    EXPECT_EQ(E.ErrorCode(), 1011);
    // Uses ErrorMsg() rather than what(), because Expected holds the message without its code
    // prefix.
    EXPECT_EQ(Utf8(E.ErrorMsg()), Utf8(C.Expected));
    // A failed read or write leaves the value exactly as it was.
    EXPECT_EQ(V->Null(), WasNull);
    // Also guards the writer rows against raising in the wrong step: had the write gone through
    // and only the reading back failed, the changed value would normally differ from this
    // snapshot.
    EXPECT_EQ(Saved(*V), Before);
  }
}

// Shown in test listings by name rather than as a dump of its bytes.
void PrintTo(const TConversionCase& C, std::ostream* Out) { *Out << C.Name; }

// The prefix Table is shared with the comparison tests, but the full names differ by the fixture's
// name. Row names must be unique within this table and made of ASCII letters, digits and
// underscores, or the framework refuses them.
INSTANTIATE_TEST_SUITE_P(Table, ValueConversion, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<TConversionCase>& Info) { return std::string(Info.param.Name); });

// Writing a time into a time stamp takes today's local date.
TEST(ValueConversionClock, TimeIntoTimeStampIsTodayAtThatTime) {
  // Kept out of the table because the result depends on the clock, so there is no fixed text to
  // expect.
  auto V = Typed(dtTimeStamp);
  // The date is read on both sides of the write, since midnight may pass in between. With day
  // 739007 before and 739008 after, a stamp on either day is right; a single reading would make
  // the test fail now and then.
  const int32_t Before = GetCurrentDate(false);
  V->SetAsTime(36000000);
  const int32_t After = GetCurrentDate(false);
  // Read once, so that the time and the day checked below come from the same stamp.
  const int64_t Stamp = V->AsTimeStamp();
  // The remainder after whole days is the time of day: 36000000 ms is 10:00 exactly, so nothing of
  // the current time may be mixed in.
  EXPECT_EQ(Stamp % 86400000, 36000000);
  // Dividing by the milliseconds of a day leaves the day number, in the same count that
  // GetCurrentDate gives.
  EXPECT_GE(Stamp / 86400000, Before);
  EXPECT_LE(Stamp / 86400000, After);
}

// The live large-object stream: writing into it changes the value.
TEST(ValueConversionBlob, AsBlobIsTheLiveStream) {
  auto V = Blob({1});
  // The pointer is borrowed from the value. The test does not free it and does not use it again
  // once SetAsBlob has replaced the content.
  TKVRMemoryStream* Stream = V->AsBlob();
  // Moves behind the single byte already there, so that the next write appends. From position 0 it
  // would replace the 01.
  Stream->SetPosition(1);
  Stream->WriteByte(0x22);
  // No setter was called, so the new byte can only be seen here if the stream is the value's own
  // and not a copy.
  EXPECT_EQ(V->AsString(), u"0122");
  // A separate stream that belongs to the test, used to replace the whole content.
  TKVRMemoryStream Source(csAnsi);
  Source.WriteByte(0xAB);
  Source.WriteByte(0xCD);
  // After two writes the source stands at its end, yet both bytes are expected in the value, so
  // the copy must not start from the source's current position.
  V->SetAsBlob(&Source);
  EXPECT_EQ(V->AsString(), u"ABCD");
  // A null stream is accepted here and empties the value. The table has the opposite case, where
  // an integer target refuses the same call.
  V->SetAsBlob(nullptr);
  EXPECT_EQ(V->AsString(), u"");
  // Empty and NULL are different states, and reading an empty string does not tell which one it
  // is, so the flag needs its own check.
  EXPECT_FALSE(V->Null());
}

}  // namespace
}  // namespace kvr
