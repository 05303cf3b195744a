/*
 * Converts dates, times, timestamps, intervals, booleans, numbers and character codes between
 * their stored form and SQL text, and also checks, builds and splits SQL names. The writers turn a
 * value into text. The Try readers cut the text into fields, convert each one and answer false
 * when a step refuses it. The IsSQL tests mostly run the matching reader and drop its value, so a
 * test and its reader agree. Writer and reader of day-time intervals share one table of
 * separators, which keeps the two formats in step. Nothing is kept between calls.
 */
#include "engine/base/kvrsqltext.h"

#include <bit>
#include <limits>

#include "engine/base/kvrcharset.h"
#include "engine/base/kvrdatetime.h"
#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstring.h"

namespace kvr {

namespace {

// How each day-time field (in the order of KVRDayTimeUnits) is written when it is not the leading
// one: the separator before it and the width its digits are padded to.
struct TDayTimeField {
  char16_t Separator;
  // 0 leaves the digits unpadded, as for the hours after a day count.
  int32_t Width;
};
// Entry 0 is a placeholder: the writer starts reading at First + 1 and the reader looks at I + 1,
// so the first unit is never preceded by a separator.
constexpr TDayTimeField DayTimeFields[5] = {{0, 0}, {u' ', 0}, {u':', 2}, {u':', 2}, {u'.', 3}};

std::u16string PaddedInt(int64_t Value, int32_t Width) { return ZeroPadStr(LargeIntToStr(Value), Width); }

// The lowest 64-bit value has no positive counterpart, so it must not be passed. The callers pass
// only remainders or quotients of remainders, which stay well away from it.
int64_t Abs64(int64_t Value) { return Value < 0 ? -Value : Value; }

// Reads a decimal 32-bit integer (an optional '-' when AllowNegative).
bool ReadInteger(std::u16string_view Text, bool AllowNegative, int32_t& Value) {
  // The result of the conversion below is not tested, so this check is what guarantees that Wide
  // gets a value that fits 32 bits. On refusal Value keeps what it held.
  if (!IsIntegerStr(Text, AllowNegative)) return false;
  int64_t Wide;
  TryStrToLargeInt(Text, Wide);
  Value = static_cast<int32_t>(Wide);
  return true;
}

// An empty part counts as 0; any other part must be a 32-bit integer once its leading zeros are gone.
bool ReadTimeField(std::u16string_view Text, int32_t& Value) {
  // Lets a time text leave out its later fields: for 10:30 the second and millisecond texts stay
  // empty and count as 0. A minus sign is accepted here, so the caller still has to check the
  // range of the result.
  Value = 0;
  if (Text.empty()) return true;
  return ReadInteger(StripLeadingZeros(Text), true, Value);
}

bool Contains(std::u16string_view Text, char16_t Ch) { return Text.find(Ch) != std::u16string_view::npos; }

}  // namespace

// ---- Writers ----

std::u16string DateValueToSQLStr(int32_t Date) {
  TKVRDateParts Parts;
  DateToParts(Date, Parts);
  std::u16string Result = PaddedInt(Parts.Year, 4);
  Result += u'-';
  Result += PaddedInt(Parts.Month, 2);
  Result += u'-';
  Result += PaddedInt(Parts.Day, 2);
  return Result;
}

std::u16string TimeValueToSQLStr(int32_t Time, bool Use24Hour) {
  TKVRTimeParts Parts;
  TimeToParts(Time, Parts);
  int32_t Hour = Parts.Hour;
  const char16_t* Marker = nullptr;
  if (!Use24Hour) {
    // The marker must be chosen before the hour is folded. Hour 0 gives 12 AM, 12 stays 12 PM and
    // 13 becomes 01 PM.
    Marker = Hour < 12 ? u" AM" : u" PM";
    if (Hour == 0) Hour = 12;
    else if (Hour > 12) Hour -= 12;
  }
  std::u16string Result = PaddedInt(Hour, 2);
  Result += u':';
  Result += PaddedInt(Parts.Minute, 2);
  // Seconds are left out only when the milliseconds are 0 too. With 7 milliseconds and no seconds,
  // 09:05 is written 09:05:00.007, because the fraction needs a seconds field in front of it.
  if (Parts.Second != 0 || Parts.MSecond != 0) {
    Result += u':';
    Result += PaddedInt(Parts.Second, 2);
    if (Parts.MSecond != 0) {
      Result += u'.';
      Result += PaddedInt(Parts.MSecond, 3);
    }
  }
  if (Marker) Result += Marker;
  return Result;
}

std::u16string TimeStampValueToSQLStr(int64_t TimeStamp, bool Use24Hour) {
  std::u16string Result = DateValueToSQLStr(TimeStampToDate(TimeStamp));
  // The timestamp reader cuts the date off at the first blank, so this separator must stay a blank
  // and the date text must not contain one.
  Result += u' ';
  Result += TimeValueToSQLStr(TimeStampToTime(TimeStamp), Use24Hour);
  return Result;
}

std::u16string YearMonthValueToSQLStr(int32_t Months, int32_t SubType) {
  switch (SubType) {
    case subMonth:
      return IntegerToStr(Months);
    case subYear:
      // Division truncates toward zero, so the months beyond full years are dropped: 30 months
      // give 2, and minus 30 give -2.
      return IntegerToStr(Months / 12);
    case subYearToMonth: {
      const int32_t Years = Months / 12;
      // Without the sign here, minus 3 months would be written 0-03 and read back as plus 3.
      std::u16string Result = (Months < 0 && Years == 0) ? u"-" : u"";
      Result += IntegerToStr(Years);
      Result += u'-';
      // The remainder takes the sign of Months, so its absolute value is written and the sign
      // shows only in front: -14 gives years -1 and remainder -2, written -1-02.
      Result += PaddedInt(Abs64(Months % 12), 2);
      return Result;
    }
    default:
      return std::u16string();
  }
}

std::u16string DayTimeValueToSQLStr(int64_t MSecs, int32_t SubType) {
  int32_t First, Last;
  if (!DayTimeSubTypeUnits(SubType, First, Last)) return std::u16string();
  // For hours to minutes, -5400000 gives a leading -1 and a rest of -1800000, written -1:30. The
  // leading number carries its own sign. A sign is added separately only when that number is 0, as
  // for -1800000, written -0:30.
  const int64_t Leading = MSecs / KVRDayTimeUnits[First].MSecs;
  int64_t Rest = MSecs % KVRDayTimeUnits[First].MSecs;
  // Negative once truncated to the finest field: the sign must show even when the leading field is 0.
  const bool Negative = MSecs - MSecs % KVRDayTimeUnits[Last].MSecs < 0;
  std::u16string Result = (Negative && Leading == 0) ? u"-" : u"";
  Result += LargeIntToStr(Leading);
  for (int I = First + 1; I <= Last; ++I) {
    const TDayTimeField& Field = DayTimeFields[I];
    const int64_t Unit = KVRDayTimeUnits[I].MSecs;
    Result += Field.Separator;
    // Rest keeps the sign of the whole value through each remainder step, so without the absolute
    // value every field of a negative interval would carry its own minus.
    Result += PaddedInt(Abs64(Rest / Unit), Field.Width);
    Rest %= Unit;
  }
  return Result;
}

std::u16string BooleanToSQLStr(bool Value) { return Value ? u"TRUE" : u"FALSE"; }

// Number texts are written in the C locale, so the decimal separator is already the dot.
// The fewest digits that read back exactly: a 15-digit text of a value near the largest double
// rounds past it, and no reader accepts it.
std::u16string DoubleToSQLStr(double Value) { return DoubleToExactStr(Value); }

std::u16string CurrencyToSQLStr(Currency Value, int32_t Decimals) {
  std::u16string Result = CurrencyToStr(Value);
  // Padding applies only to a positive Decimals; with 0 or less the text stays as CurrencyToStr
  // wrote it.
  if (Decimals > 0) Result = PadDecimals(Result, Decimals, u'.');
  return Result;
}

std::u16string QuoteSQLString(std::u16string_view Text) {
  std::u16string Result;
  Result.reserve(Text.size() + 2);
  Result += u'\'';
  for (const char16_t Ch : Text) {
    // A control character cannot stand in the literal as it is, so the literal is closed, the
    // character is joined on by its code and a new literal is opened: a, tab, b becomes
    // 'a'+#9+'b'. Line feed and carriage return are copied unchanged.
    if (Ch < 32 && Ch != 10 && Ch != 13) {
      Result += u"'+#";
      Result += IntegerToStr(Ch);
      Result += u"+'";
    } else if (Ch == u'\'') {
      Result += u"''";
    } else {
      Result += Ch;
    }
  }
  Result += u'\'';
  return Result;
}

// ---- Readers ----

bool TrySQLStrToDateValue(std::u16string_view Text, int32_t& Date) {
  // Cleared first, so a text refused while its fields are read leaves 0 and not an old value.
  Date = 0;
  std::u16string Rest = TrimBlanksAndLineBreaks(Text);
  const std::u16string YearText = ExtractToken(Rest, u"-");
  const std::u16string MonthText = ExtractToken(Rest, u"-");
  TKVRDateParts Parts;
  // The day is whatever follows the second dash, so trailing text such as a time lands in the day
  // field and makes it fail. The timestamp reader therefore cuts the date off before calling this.
  if (!ReadInteger(StripLeadingZeros(YearText), true, Parts.Year) ||
      !ReadInteger(StripLeadingZeros(MonthText), true, Parts.Month) ||
      !ReadInteger(StripLeadingZeros(Rest), true, Parts.Day))
    return false;
  return PartsToDate(Parts, false, Date);
}

bool TrySQLStrToTimeValue(std::u16string_view Text, int32_t& Time) {
  Time = 0;
  std::u16string Rest = TrimBlanksAndLineBreaks(Text);
  if (Rest.empty()) return false;
  const std::u16string HourText = ExtractToken(Rest, u":");
  std::u16string MinuteText, SecondText, MSecondText;
  // What ends the minutes depends on whether seconds follow. In 9:05 PM no colon is left after the
  // hour, so the blank ends them and PM remains in Rest; in 9:05:10 PM the next colon does.
  if (!Contains(Rest, u':')) {
    MinuteText = ExtractToken(Rest, u" ");
  } else {
    MinuteText = ExtractToken(Rest, u":");
    // The same choice for the seconds: without a dot they must be cut at the blank, or 10 PM would
    // be taken as the seconds text.
    if (!Contains(Rest, u'.')) {
      SecondText = ExtractToken(Rest, u" ");
    } else {
      SecondText = ExtractToken(Rest, u".");
      MSecondText = ExtractToken(Rest, u" ");
    }
  }
  const bool AM = SameTextNoLocale(Rest, u"AM");
  const bool PM = SameTextNoLocale(Rest, u"PM");
  // All fields are cut off by now, so the only thing that may remain is an AM or PM marker, in any
  // letter case.
  if (!Rest.empty() && !AM && !PM) return false;
  TKVRTimeParts Parts;
  if (!ReadTimeField(HourText, Parts.Hour) || !ReadTimeField(MinuteText, Parts.Minute) ||
      !ReadTimeField(SecondText, Parts.Second) || !ReadTimeField(MSecondText, Parts.MSecond))
    return false;
  if (AM || PM) {
    // A 12-hour text names hours 0 to 12; adding 12 must not turn a negative hour into a valid one.
    if (Parts.Hour < 0 || Parts.Hour > 12) return false;
    if (AM && Parts.Hour == 12) Parts.Hour = 0;
    // 12 is the exception on both sides: 12 AM becomes 0 and 12 PM stays 12, while 1 PM becomes
    // 13.
    if (PM && Parts.Hour != 12) Parts.Hour += 12;
  }
  return PartsToTime(Parts, Time);
}

bool TrySQLStrToTimeStampValue(std::u16string_view Text, int64_t& TimeStamp) {
  TimeStamp = 0;
  std::u16string Rest = TrimBlanksAndLineBreaks(Text);
  const std::u16string DateText = ExtractToken(Rest, u" ");
  int32_t Date, Time = 0;
  if (!TrySQLStrToDateValue(DateText, Date)) return false;
  // A date alone is accepted and means midnight, since Time starts at 0. Once something follows
  // the date, it must be a complete time text.
  if (!Rest.empty() && !TrySQLStrToTimeValue(Rest, Time)) return false;
  TimeStamp = DateToTimeStamp(Date) + Time;
  return true;
}

bool TrySQLStrToYearMonthValue(std::u16string_view Text, int32_t SubType, int32_t& Months) {
  Months = 0;
  std::u16string Rest = TrimBlanksAndLineBreaks(Text);
  // Held in 64 bits so that the multiplication by 12 cannot overflow before the range check at the
  // end: 200000000 years make 2400000000 months, which is refused there.
  int64_t Value;
  switch (SubType) {
    case subMonth: {
      int32_t Count;
      if (!ReadInteger(Rest, true, Count)) return false;
      Value = Count;
      break;
    }
    case subYear: {
      int32_t Years;
      if (!ReadInteger(Rest, true, Years)) return false;
      Value = static_cast<int64_t>(Years) * 12;
      break;
    }
    case subYearToMonth: {
      // The sign is taken off before the text is cut at the dash; otherwise the leading minus
      // would be taken for the separator between years and months.
      const bool Negative = !Rest.empty() && Rest.front() == u'-';
      if (Negative) Rest.erase(0, 1);
      const std::u16string YearText = ExtractToken(Rest, u"-");
      int32_t Years, MonthCount;
      // The minus belongs to the years: a second sign there ("--1-02") is no year count.
      if (!ReadInteger(StripLeadingZeros(YearText), false, Years) ||
          !ReadInteger(StripLeadingZeros(Rest), false, MonthCount))
        return false;
      Value = static_cast<int64_t>(Years) * 12 + MonthCount;
      // Negating before the range check lets the lowest value through: -178956970-08 gives
      // -2147483648, while the same text without the minus is one too large and is refused.
      if (Negative) Value = -Value;
      break;
    }
    default:
      return false;
  }
  if (Value < std::numeric_limits<int32_t>::min() || Value > std::numeric_limits<int32_t>::max()) return false;
  Months = static_cast<int32_t>(Value);
  return true;
}

bool TrySQLStrToDayTimeValue(std::u16string_view Text, int32_t SubType, int64_t& MSecs) {
  MSecs = 0;
  int32_t First, Last;
  if (!DayTimeSubTypeUnits(SubType, First, Last)) return false;
  std::u16string Rest = TrimBlanksAndLineBreaks(Text);
  // The sign of the leading field stands for the whole interval, also when that field is 0.
  const bool Negative = !Rest.empty() && Rest.front() == u'-';
  // The magnitude is summed in 128 bits so that any 64-bit leading count can be checked, not wrapped.
  __int128 Magnitude = 0;
  for (int I = First; I <= Last; ++I) {
    // Each field ends at the separator of the field after it, and the last field takes all that is
    // left, so trailing text makes its conversion fail. For hours to minutes, -1:30 sums to
    // 3600000 + 1800000 and is negated at the end to -5400000.
    const std::u16string FieldText =
        I < Last ? ExtractToken(Rest, std::u16string_view(&DayTimeFields[I + 1].Separator, 1)) : Rest;
    __int128 Value;
    if (I == First) {
      std::u16string Digits;
      if (Negative) {
        // The minus stays on the digits while they are converted, because the magnitude of the
        // lowest 64-bit value does not fit a positive 64-bit integer. The result is turned
        // positive only in 128 bits.
        Digits = u"-";
        Digits += StripLeadingZeros(std::u16string_view(FieldText).substr(1));
      } else {
        Digits = StripLeadingZeros(FieldText);
      }
      int64_t Leading;
      if (!TryStrToLargeInt(Digits, Leading)) return false;
      Value = Negative ? -static_cast<__int128>(Leading) : Leading;
    } else {
      int32_t Field;
      // Later fields may carry no sign of their own; the sign of the first field applies to them
      // all.
      if (!ReadInteger(StripLeadingZeros(FieldText), false, Field)) return false;
      Value = Field;
    }
    Magnitude += Value * KVRDayTimeUnits[I].MSecs;
  }
  const __int128 Signed = Negative ? -Magnitude : Magnitude;
  if (Signed < std::numeric_limits<int64_t>::min() || Signed > std::numeric_limits<int64_t>::max()) return false;
  MSecs = static_cast<int64_t>(Signed);
  return true;
}

bool TrySQLStrToBoolean(std::u16string_view Text, bool& Value) {
  // The text is compared as it stands, without trimming, and Value is left untouched when neither
  // word matches.
  if (SameTextNoLocale(Text, u"TRUE")) {
    Value = true;
    return true;
  }
  if (SameTextNoLocale(Text, u"FALSE")) {
    Value = false;
    return true;
  }
  return false;
}

bool TrySQLStrToDouble(std::u16string_view Text, double& Value) {
  const std::u16string Trimmed = TrimBlanksAndLineBreaks(Text);
  // The named values must be tested before the character scan, which would refuse their letters.
  // NAN always yields the one bit pattern given here.
  if (SameTextNoLocale(Trimmed, u"NAN")) {
    Value = std::bit_cast<double>(uint64_t{0xFFF8000000000000});
    return true;
  }
  if (SameTextNoLocale(Trimmed, u"INF") || SameTextNoLocale(Trimmed, u"+INF")) {
    Value = std::numeric_limits<double>::infinity();
    return true;
  }
  if (SameTextNoLocale(Trimmed, u"-INF")) {
    Value = -std::numeric_limits<double>::infinity();
    return true;
  }
  if (Trimmed.empty()) return false;
  bool Dot = false, Exponent = false, Sign = false;
  // A leading minus is skipped here, while a leading plus is refused, because a sign inside the
  // scan counts only after an exponent character. So 1e-5 passes and +1 does not, though +INF was
  // accepted above.
  for (size_t I = Trimmed.front() == u'-' ? 1 : 0; I < Trimmed.size(); ++I) {
    const char16_t Ch = Trimmed[I];
    if (DigitChars.CharInSet(Ch)) continue;
    // Points at the flag for the kind of character just met, so one test below refuses a second
    // dot, exponent or exponent sign.
    bool* Seen;
    if (Ch == u'.') Seen = &Dot;
    else if (ExponentChars.CharInSet(Ch)) Seen = &Exponent;
    else if (SignChars.CharInSet(Ch) && Exponent) Seen = &Sign;
    else return false;
    if (*Seen) return false;
    *Seen = true;
  }
  // The scan lets through texts that are still no number ("-", "1e", "e5"); the conversion refuses
  // them, and numbers too large for a double, by its answer.
  double Converted;
  // Converts into a local so that Value keeps its old content when the text is refused.
  if (!TryStrToDouble(Trimmed, Converted)) return false;
  Value = Converted;
  return true;
}

bool TrySQLStrToCurrency(std::u16string_view Text, Currency& Value) {
  if (Text.empty()) return false;
  bool Dot = false;
  // Stricter than the double reader: blanks, exponents and the named values are refused, leaving
  // only digits, one dot and a leading minus. A text with no digits passes this loop and is left
  // to the conversion.
  for (size_t I = Text.front() == u'-' ? 1 : 0; I < Text.size(); ++I) {
    const char16_t Ch = Text[I];
    if (DigitChars.CharInSet(Ch)) continue;
    if (Ch != u'.' || Dot) return false;
    Dot = true;
  }
  Currency Converted;
  if (!TryStrToCurrency(Text, Converted)) return false;
  Value = Converted;
  return true;
}

bool TrySQLStrToChar(std::u16string_view Text, char16_t& Ch) {
  int64_t Code;
  if (Text.empty() || Text.front() != u'#' || !TryStrToLargeInt(Text.substr(1), Code)) return false;
  // Only the low 16 bits of the code are kept, so #65601 gives the same character as #65.
  // IsSQLCharCodeStr is the test that limits the code to 0 to 65535.
  Ch = static_cast<char16_t>(static_cast<uint64_t>(Code) & 0xFFFF);
  return true;
}

// ---- Validity tests ----

bool IsSQLDateStr(std::u16string_view Text) {
  // The value is needed only as a target for the reader; its answer is the whole result. The other
  // tests built on a reader work the same way.
  int32_t Date;
  return TrySQLStrToDateValue(Text, Date);
}

bool IsSQLTimeStr(std::u16string_view Text) {
  int32_t Time;
  return TrySQLStrToTimeValue(Text, Time);
}

bool IsSQLTimeStampStr(std::u16string_view Text) {
  int64_t TimeStamp;
  return TrySQLStrToTimeStampValue(Text, TimeStamp);
}

bool IsSQLYearMonthStr(std::u16string_view Text, int32_t SubType) {
  int32_t Months;
  return TrySQLStrToYearMonthValue(Text, SubType, Months);
}

bool IsSQLDayTimeStr(std::u16string_view Text, int32_t SubType) {
  int64_t MSecs;
  return TrySQLStrToDayTimeValue(Text, SubType, MSecs);
}

bool IsSQLDoubleStr(std::u16string_view Text) {
  double Value;
  return TrySQLStrToDouble(Text, Value);
}

bool IsSQLCharCodeStr(std::u16string_view Text) {
  // The # is optional here, while TrySQLStrToChar requires it, so a text accepted by this test may
  // still be refused by that reader.
  if (!Text.empty() && Text.front() == u'#') Text.remove_prefix(1);
  int64_t Code;
  return TryStrToLargeInt(Text, Code) && Code >= 0 && Code <= 65535;
}

// ---- Identifiers and names ----

namespace {

template <class TCharSet>
bool IsIdentifierOf(std::u16string_view Name, const TCharSet& LaterChars) {
  // The first character is checked against the same set for plain and dotted names; the two differ
  // only in what may follow. An empty name is refused.
  if (Name.empty() || !IdentStartChars.CharInSet(Name.front())) return false;
  for (size_t I = 1; I < Name.size(); ++I)
    if (!LaterChars.CharInSet(Name[I])) return false;
  return true;
}

}  // namespace

bool IsValidIdentifier(std::u16string_view Name) { return IsIdentifierOf(Name, IdentChars); }

bool IsValidDottedIdentifier(std::u16string_view Name) { return IsIdentifierOf(Name, DottedIdentChars); }

std::u16string MakeValidIdentifier(std::u16string_view Name) {
  std::u16string Result(Name);
  // Characters are replaced one for one, so the length stays the same, an empty name stays empty,
  // and two names that differ only in replaced characters come out equal.
  for (size_t I = 0; I < Result.size(); ++I) {
    const bool Allowed = I == 0 ? IdentStartChars.CharInSet(Result[I]) : IdentChars.CharInSet(Result[I]);
    if (!Allowed) Result[I] = u'_';
  }
  return Result;
}

std::u16string BuildQualifiedName(std::u16string_view DatabaseName, std::u16string_view SchemaName,
                                  std::u16string_view TableName, std::u16string_view ColumnName,
                                  std::u16string_view DefaultSchemaName) {
  std::u16string Result;
  const auto Add = [&Result](std::u16string_view Part) {
    if (Part.empty()) return;
    if (!Result.empty()) Result += u'.';
    Result += Part;
  };
  if (!DatabaseName.empty()) {
    Add(DatabaseName);
    // After a database name the schema must be written even when it is the default, because
    // SplitQualifiedName assigns parts by their number: db.T.C would make db the schema. With
    // default schema main the result is db.main.T.C.
    Add(SchemaName.empty() ? DefaultSchemaName : SchemaName);
  } else if (!SchemaName.empty() && !SameTextNoLocale(SchemaName, DefaultSchemaName)) {
    Add(SchemaName);
  }
  Add(TableName);
  Add(ColumnName);
  return Result;
}

void SplitQualifiedName(std::u16string_view Name, std::u16string& DatabaseName, std::u16string& SchemaName,
                        std::u16string& TableName, std::u16string& ColumnName) {
  std::u16string_view Parts[4];
  int Count = 0;
  size_t Start = 0;
  while (Count < 4) {
    const size_t Dot = Name.find(u'.', Start);
    // The parts are views into Name, and the four outputs are cleared before the parts are copied
    // out, so Name must not refer to any of the output strings.
    Parts[Count++] = Name.substr(Start, Dot == std::u16string_view::npos ? std::u16string_view::npos : Dot - Start);
    if (Dot == std::u16string_view::npos) break;
    Start = Dot + 1;
  }
  std::u16string* Targets[4] = {&DatabaseName, &SchemaName, &TableName, &ColumnName};
  for (std::u16string* Target : Targets) Target->clear();
  // Parts are aligned to the right: a single part is the column, T.C fills table and column, and
  // the targets in front stay empty.
  for (int I = 0; I < Count; ++I) *Targets[4 - Count + I] = std::u16string(Parts[I]);
}

void ParseCollationName(std::u16string_view Name, std::u16string& BaseName, bool& IgnoreCase, bool& IgnoreAccent,
                        bool& IgnoreKana, bool& IgnoreWidth) {
  // The order must match Flags below, as one index serves both. For example, Latin_ci_ai gives the
  // base name Latin with IgnoreCase and IgnoreAccent true and the other two false.
  static constexpr std::u16string_view Markers[4] = {u"_CI", u"_AI", u"_KI", u"_WI"};
  bool* Flags[4] = {&IgnoreCase, &IgnoreAccent, &IgnoreKana, &IgnoreWidth};
  std::u16string Rest(Name);
  for (int M = 0; M < 4; ++M) {
    *Flags[M] = false;
    // The upper-cased copy finds the marker in any letter case; both copies lose the same ranges.
    std::u16string Upper = UpperCaseStr(Rest);
    // Markers are found anywhere in the name, not just at its end, and each occurrence is removed.
    // A position found in Upper is used to cut Rest, so upper-casing must not change the length of
    // the text.
    size_t Pos = Upper.find(Markers[M]);
    if (Pos == std::u16string::npos) continue;
    *Flags[M] = true;
    while (Pos != std::u16string::npos) {
      Upper.erase(Pos, Markers[M].size());
      Rest.erase(Pos, Markers[M].size());
      Pos = Upper.find(Markers[M], Pos);
    }
  }
  BaseName = std::move(Rest);
}

}  // namespace kvr
