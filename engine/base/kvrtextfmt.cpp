#include "engine/base/kvrtextfmt.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "engine/base/kvrcharset.h"
#include "engine/base/kvrdatetime.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstring.h"

namespace kvr {

namespace {

char16_t UpperAscii(char16_t C) { return (C >= u'a' && C <= u'z') ? static_cast<char16_t>(C - 32) : C; }

// Splits FormatText into runs of one format letter (compared exactly, so y and Y are two runs) and
// builds the components and template shared by date and time formats.
template <size_t N, class TLetters>
void BuildFormat(std::u16string_view FormatText, const TLetters& Letters, const char16_t* TooMany,
                 std::array<std::u16string, N>& Components, std::u16string& Template, bool& ContainsDelimiters) {
  for (auto& C : Components) C.clear();
  Template.clear();
  ContainsDelimiters = false;
  size_t Count = 0;
  size_t RunStart = 0;
  size_t RunLength = 0;
  auto CloseRun = [&]() {
    if (RunLength == 0) return;
    if (Count == N) RaiseFormatStringError(FormatText, TooMany);
    std::u16string& Component = Components[Count++];
    for (size_t I = 0; I < RunLength; ++I) Component.push_back(UpperAscii(FormatText[RunStart + I]));
    Template.push_back(u'%');
    Template.push_back(Component[0]);
    RunLength = 0;
  };
  for (size_t I = 0; I < FormatText.size(); ++I) {
    const char16_t C = FormatText[I];
    if (Letters.CharInSet(C)) {
      if (RunLength > 0 && FormatText[RunStart] == C) {
        ++RunLength;
      } else {
        CloseRun();
        RunStart = I;
        RunLength = 1;
      }
    } else {
      CloseRun();
      Template.push_back(C);
      ContainsDelimiters = true;
    }
  }
  CloseRun();
}

// A placeholder is '%' followed by one of the placeholder letters; a '%' of the format itself is
// never followed by one, since those letters are format letters and never copied.
bool IsPlaceholder(std::u16string_view Template, size_t I, std::u16string_view PlaceholderLetters) {
  return Template[I] == u'%' && I + 1 < Template.size() &&
         PlaceholderLetters.find(Template[I + 1]) != std::u16string_view::npos;
}

constexpr std::u16string_view DatePlaceholders = u"YMD";
constexpr std::u16string_view TimePlaceholders = u"HMSZN";

// Reads the digits at Text[Pos]: at most MaxLength of them when MaxLength > 0. False for no digit
// or a value beyond an Integer.
bool ReadNumber(std::u16string_view Text, size_t& Pos, size_t MaxLength, int32_t& Value) {
  size_t End = Pos;
  while (End < Text.size() && IsDigitChar(Text[End]) && (MaxLength == 0 || End - Pos < MaxLength)) ++End;
  if (End == Pos) return false;
  int64_t V = 0;
  for (size_t I = Pos; I < End; ++I) {
    V = V * 10 + (Text[I] - u'0');
    if (V > std::numeric_limits<int32_t>::max()) return false;
  }
  Value = static_cast<int32_t>(V);
  Pos = End;
  return true;
}

// Walks Format's template along Text: each placeholder of a component in turn is read from Text at
// J by ReadField(Component, J), which moves J past it; any other character must be Text's. Stops at
// the end of either; Count is the number of components read.
template <class TFormat, class TRead>
bool MatchTemplate(std::u16string_view Text, const TFormat& Format, std::u16string_view Placeholders,
                   size_t& Count, TRead ReadField) {
  const std::u16string_view Template = Format.FormatString;
  size_t I = 0;
  size_t J = 0;
  size_t K = 0;
  while (I < Template.size() && J < Text.size()) {
    if (K < Format.Components.size() && !Format.Components[K].empty() &&
        IsPlaceholder(Template, I, Placeholders)) {
      if (!ReadField(Format.Components[K++], J)) return false;
      I += 2;
    } else {
      if (Template[I] != Text[J]) return false;
      ++I;
      ++J;
    }
  }
  Count = K;
  return true;
}

bool ReadDate(std::u16string_view Text, const TKVRDateFormat& Format, int32_t CurrentYear, int32_t& Date) {
  Date = 0;
  TKVRDateParts Parts;
  size_t Count = 0;
  const bool Matched =
      MatchTemplate(Text, Format, DatePlaceholders, Count, [&](const std::u16string& Component, size_t& J) {
        int32_t Value;
        if (!ReadNumber(Text, J, Format.ContainsDelimiters ? 0 : Component.size(), Value)) return false;
        switch (Component[0]) {
          case u'Y':
            if (Component.size() == 2) {
              // A longer number is no two-digit year.
              if (Value > 99) return false;
              Value = ExpandTwoDigitYear(Value, CurrentYear);
            }
            Parts.Year = Value;
            break;
          case u'M':
            Parts.Month = Value;
            break;
          default:
            Parts.Day = Value;
            break;
        }
        return true;
      });
  return Matched && PartsToDate(Parts, false, Date);
}

// Zero-padded decimal text of a non-negative part; plain text when Width is 0.
std::u16string PartText(int32_t Value, size_t Width) {
  std::u16string Text = IntegerToStr(Value);
  return Width == 0 ? Text : ZeroPadStr(Text, static_cast<int32_t>(Width));
}

template <size_t N>
const std::u16string* FindComponent(const std::array<std::u16string, N>& Components, char16_t Letter) {
  for (const std::u16string& C : Components) {
    if (!C.empty() && C[0] == Letter) return &C;
  }
  return nullptr;
}

// Format's template with each placeholder replaced by the field AppendField(Letter, Length, Result)
// appends for its component.
template <class TFormat, class TAppend>
std::u16string FillTemplate(const TFormat& Format, std::u16string_view Placeholders, TAppend AppendField) {
  const std::u16string_view Template = Format.FormatString;
  std::u16string Result;
  Result.reserve(Template.size() + 8);
  // Placeholders take the components in turn, as MatchTemplate reads them: a letter given twice
  // ("mmM") is written with each run's own length.
  size_t K = 0;
  for (size_t I = 0; I < Template.size(); ++I) {
    const std::u16string* Component =
        K < Format.Components.size() && !Format.Components[K].empty() && IsPlaceholder(Template, I, Placeholders)
            ? &Format.Components[K++]
            : nullptr;
    if (!Component) {
      Result.push_back(Template[I]);
      continue;
    }
    AppendField((*Component)[0], Component->size(), Result);
    ++I;
  }
  return Result;
}

}  // namespace

// ---- Format records ----

[[noreturn]] void RaiseFormatStringError(std::u16string_view FormatText, std::u16string_view Message) {
  throw EKVRException(KVR_ERROR_FORMAT_STRING, FormatString(SKVRErrorFormatString, FormatText, Message));
}

void ParseDateFormat(TKVRDateFormat& Format, std::u16string_view FormatText) {
  BuildFormat(FormatText, DateFormatChars, SKVRTooManyDateComponents, Format.Components, Format.FormatString,
              Format.ContainsDelimiters);
  // Each of year, month and day must be there: a format without one can never read a date.
  for (char16_t Letter : DatePlaceholders) {
    if (!FindComponent(Format.Components, Letter)) RaiseFormatStringError(FormatText, SKVRMissingDateComponent);
  }
  for (const std::u16string& C : Format.Components) {
    const size_t L = C.size();
    switch (C[0]) {
      case u'D':
        if (L > 2) RaiseFormatStringError(FormatText, SKVRInvalidDayComponent);
        break;
      case u'M':
        if (L > 2) RaiseFormatStringError(FormatText, SKVRInvalidMonthComponent);
        break;
      default:
        if (L != 2 && L != 4) RaiseFormatStringError(FormatText, SKVRInvalidYearComponent);
        break;
    }
  }
}

void ParseTimeFormat(TKVRTimeFormat& Format, std::u16string_view FormatText, std::u16string_view AMText,
                     std::u16string_view PMText) {
  Format.AM = AMText;
  Format.PM = PMText;
  BuildFormat(FormatText, TimeFormatChars, SKVRTooManyTimeComponents, Format.Components, Format.FormatString,
              Format.ContainsDelimiters);
  if (Format.Components[0].empty() || Format.Components[1].empty()) {
    RaiseFormatStringError(FormatText, SKVRMissingTimeComponent);
  }
  for (const std::u16string& C : Format.Components) {
    const size_t L = C.size();
    if (L == 0) continue;
    switch (C[0]) {
      case u'H':
        if (L > 2) RaiseFormatStringError(FormatText, SKVRInvalidHourComponent);
        break;
      case u'M':
        if (L > 2) RaiseFormatStringError(FormatText, SKVRInvalidMinuteComponent);
        break;
      case u'S':
        if (L > 2) RaiseFormatStringError(FormatText, SKVRInvalidSecondComponent);
        break;
      case u'Z':
        if (L != 1 && L != 3) RaiseFormatStringError(FormatText, SKVRInvalidMillisecondComponent);
        break;
      default:
        if (L != 1) RaiseFormatStringError(FormatText, SKVRInvalidAmPmComponent);
        break;
    }
  }
}

// ---- Reading ----

int32_t ExpandTwoDigitYear(int32_t TwoDigitYear, int32_t CurrentYear) {
  const int32_t Base = CurrentYear - 50;
  int32_t Year = (Base / 100) * 100 + TwoDigitYear;
  if (Year < Base) Year += 100;
  return Year;
}

bool TryFormattedStrToDate(std::u16string_view Text, const TKVRDateFormat& DateFormat, int32_t& Date) {
  return ReadDate(Text, DateFormat, GetCurrentYear(), Date);
}

bool TryFormattedStrToDate(std::u16string_view Text, const TKVRDateFormat& DateFormat, int32_t& Date,
                           int32_t CurrentYear) {
  return ReadDate(Text, DateFormat, CurrentYear, Date);
}

namespace {

bool OnlyAmPmChars(std::u16string_view Word) {
  for (char16_t C : Word)
    if (!AmPmChars.CharInSet(C)) return false;
  return true;
}

}  // namespace

bool TryFormattedStrToTime(std::u16string_view Text, const TKVRTimeFormat& TimeFormat, int32_t& Time) {
  Time = 0;
  TKVRTimeParts Parts;
  enum { mNone, mAM, mPM } Marker = mNone;
  size_t Count = 0;
  const bool Matched = MatchTemplate(
      Text, TimeFormat, TimePlaceholders, Count, [&](const std::u16string& Component, size_t& J) {
        if (Component[0] == u'N') {
          size_t End = J;
          while (End < Text.size() && AmPmChars.CharInSet(Text[End])) ++End;
          const std::u16string_view Run = Text.substr(J, End - J);
          // The comparison ignores trailing blanks; a word that ends in blanks must not match its
          // letters alone, or its blanks are left for the literals after it.
          auto Whole = [Run](std::u16string_view Word) {
            return !Run.empty() && Run.size() == Word.size() && SameTextNoLocale(Run, Word);
          };
          if (Whole(TimeFormat.AM)) {
            Marker = mAM;
          } else if (Whole(TimeFormat.PM)) {
            Marker = mPM;
          } else {
            // Words of other characters ("a.m.", "p.m.") are taken as they stand, the longer first,
            // so that the reader accepts every text the writer makes with them.
            const std::u16string_view Rest = Text.substr(J);
            auto Starts = [Rest](std::u16string_view Word) {
              return !Word.empty() && !OnlyAmPmChars(Word) && Word.size() <= Rest.size() &&
                     SameTextNoLocale(Rest.substr(0, Word.size()), Word);
            };
            const bool AMFirst = TimeFormat.AM.size() >= TimeFormat.PM.size();
            const std::u16string& First = AMFirst ? TimeFormat.AM : TimeFormat.PM;
            const std::u16string& Second = AMFirst ? TimeFormat.PM : TimeFormat.AM;
            const std::u16string* Word = Starts(First) ? &First : (Starts(Second) ? &Second : nullptr);
            if (Word == nullptr) return false;
            Marker = Word == &TimeFormat.AM ? mAM : mPM;
            End = J + Word->size();
          }
          J = End;
          return true;
        }
        int32_t Value;
        if (!ReadNumber(Text, J, TimeFormat.ContainsDelimiters ? 0 : Component.size(), Value)) return false;
        switch (Component[0]) {
          case u'H':
            Parts.Hour = Value;
            break;
          case u'M':
            Parts.Minute = Value;
            break;
          case u'S':
            Parts.Second = Value;
            break;
          default:
            Parts.MSecond = Value;
            break;
        }
        return true;
      });
  // A text that ends before the first component holds no time (an empty text is not midnight).
  if (!Matched || Count == 0) return false;
  // Applied after the walk, so a marker written before the hour counts as well.
  if (Marker == mAM && Parts.Hour == 12) Parts.Hour = 0;
  if (Marker == mPM && Parts.Hour < 12) Parts.Hour += 12;
  return PartsToTime(Parts, Time);
}

namespace {

bool ReadTimeStamp(std::u16string_view Text, const TKVRDateFormat& DateFormat, const TKVRTimeFormat& TimeFormat,
                   int32_t CurrentYear, int64_t& TimeStamp) {
  TimeStamp = 0;
  const size_t Blank = Text.find(u' ');
  if (Blank == std::u16string_view::npos) return false;
  int32_t Date;
  int32_t Time;
  if (!ReadDate(Text.substr(0, Blank), DateFormat, CurrentYear, Date)) return false;
  if (!TryFormattedStrToTime(Text.substr(Blank + 1), TimeFormat, Time)) return false;
  TimeStamp = DateToTimeStamp(Date) + Time;
  return true;
}

// A decimal number split into its digits and a power of ten: the value is Digits x 10^Exponent.
struct TDecimalNumber {
  bool Negative = false;
  std::string Digits;  // ASCII digits without leading zeros; empty for zero
  int64_t Exponent = 0;
};

// Optional sign, digits with DecimalChar as the decimal point (at least one digit), optional
// exponent E or e with an optional sign and at least one digit; nothing else.
bool ParseDecimalNumber(std::u16string_view Text, char16_t DecimalChar, TDecimalNumber& Number) {
  size_t I = 0;
  const size_t Len = Text.size();
  if (I < Len && IsSignChar(Text[I])) Number.Negative = Text[I++] == u'-';
  size_t DigitCount = 0;
  int64_t FractionDigits = 0;
  bool Point = false;
  for (; I < Len; ++I) {
    const char16_t C = Text[I];
    if (IsDigitChar(C)) {
      ++DigitCount;
      if (Point) ++FractionDigits;
      // Leading zeros are dropped; after the point FractionDigits still counts them.
      if (C != u'0' || !Number.Digits.empty()) Number.Digits.push_back(static_cast<char>(C));
    } else if (C == DecimalChar && !Point) {
      Point = true;
    } else {
      break;
    }
  }
  if (DigitCount == 0) return false;
  int64_t Exponent = 0;
  if (I < Len && IsExponentChar(Text[I])) {
    ++I;
    bool NegativeExponent = false;
    if (I < Len && IsSignChar(Text[I])) NegativeExponent = Text[I++] == u'-';
    const size_t ExponentStart = I;
    for (; I < Len && IsDigitChar(Text[I]); ++I) {
      // Saturate: any exponent this large already over- or underflows every target type.
      if (Exponent < 1000000000) Exponent = Exponent * 10 + (Text[I] - u'0');
    }
    if (I == ExponentStart) return false;
    if (NegativeExponent) Exponent = -Exponent;
  }
  if (I != Len) return false;
  Number.Exponent = Exponent - FractionDigits;
  return true;
}

}  // namespace

bool TryFormattedStrToTimeStamp(std::u16string_view Text, const TKVRDateFormat& DateFormat,
                                const TKVRTimeFormat& TimeFormat, int64_t& TimeStamp) {
  return ReadTimeStamp(Text, DateFormat, TimeFormat, GetCurrentYear(), TimeStamp);
}

bool TryFormattedStrToTimeStamp(std::u16string_view Text, const TKVRDateFormat& DateFormat,
                                const TKVRTimeFormat& TimeFormat, int64_t& TimeStamp, int32_t CurrentYear) {
  return ReadTimeStamp(Text, DateFormat, TimeFormat, CurrentYear, TimeStamp);
}

bool TryFormattedStrToDouble(std::u16string_view Text, char16_t DecimalChar, double& Value) {
  const std::u16string Trimmed = TrimBlanksAndLineBreaks(Text);
  if (SameTextNoLocale(Trimmed, u"NAN")) {
    Value = std::numeric_limits<double>::quiet_NaN();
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
  TDecimalNumber Number;
  if (!ParseDecimalNumber(Trimmed, DecimalChar, Number)) return false;
  if (Number.Digits.empty()) {
    Value = Number.Negative ? -0.0 : 0.0;
    return true;
  }
  std::string Ascii = Number.Digits;
  Ascii += 'e';
  Ascii += std::to_string(Number.Exponent);
  double Result = 0;
  const auto [Ptr, Ec] = std::from_chars(Ascii.data(), Ascii.data() + Ascii.size(), Result);
  if (Ec == std::errc::result_out_of_range) {
    // The magnitude's power of ten decides between underflow (zero) and overflow (no double).
    const int64_t Magnitude = static_cast<int64_t>(Number.Digits.size()) - 1 + Number.Exponent;
    if (Magnitude >= 0) return false;
    Result = 0;
  } else if (Ec != std::errc() || Ptr != Ascii.data() + Ascii.size() || std::isinf(Result)) {
    return false;
  }
  Value = Number.Negative ? -Result : Result;
  return true;
}

bool TryFormattedStrToCurrency(std::u16string_view Text, char16_t DecimalChar, Currency& Value) {
  Value = Currency();
  TDecimalNumber Number;
  if (!ParseDecimalNumber(Text, DecimalChar, Number)) return false;
  // Work in ten-thousandths: Digits x 10^Shift, rounded half away from zero when Shift < 0.
  const int64_t Shift = Number.Exponent + 4;
  const int64_t Length = static_cast<int64_t>(Number.Digits.size());
  unsigned __int128 Magnitude = 0;
  bool RoundUp = false;
  if (Length > 0) {
    int64_t Kept = Shift >= 0 ? Length : Length + Shift;  // digits above the fourth decimal
    if (Shift >= 0 && Length + Shift > 20) return false;   // beyond any 64-bit amount
    if (Kept < 0) Kept = 0;
    if (Kept > 20) return false;
    for (int64_t I = 0; I < Kept; ++I) Magnitude = Magnitude * 10 + static_cast<unsigned>(Number.Digits[I] - '0');
    for (int64_t I = 0; Shift > 0 && I < Shift; ++I) Magnitude *= 10;
    if (Kept < Length && Kept == Length + Shift) RoundUp = Number.Digits[Kept] >= '5';
  }
  if (RoundUp) ++Magnitude;
  const unsigned __int128 Limit = static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max()) +
                                  (Number.Negative ? 1 : 0);
  if (Magnitude > Limit) return false;
  const uint64_t Raw = static_cast<uint64_t>(Magnitude);
  // Negate in unsigned arithmetic so the lowest amount needs no signed overflow.
  Value = Currency::FromRaw(static_cast<int64_t>(Number.Negative ? (0 - Raw) : Raw));
  return true;
}

bool TryFormattedStrToBoolean(std::u16string_view Text, std::u16string_view TrueStr, std::u16string_view FalseStr,
                              bool& Value) {
  if (SameTextNoLocale(Text, TrueStr)) {
    Value = true;
    return true;
  }
  if (SameTextNoLocale(Text, FalseStr)) {
    Value = false;
    return true;
  }
  return false;
}

// ---- Writing ----

std::u16string DateToFormattedStr(int32_t Date, const TKVRDateFormat& DateFormat) {
  TKVRDateParts Parts;
  DateToParts(Date, Parts);
  return FillTemplate(DateFormat, DatePlaceholders, [&](char16_t Letter, size_t L, std::u16string& Result) {
    switch (Letter) {
      case u'Y': {
        // Four digits at least, so that formats without delimiters read early years back.
        const std::u16string Year = ZeroPadStr(IntegerToStr(Parts.Year), 4);
        Result += L == 2 ? Year.substr(Year.size() - 2) : Year;
        break;
      }
      case u'M':
        Result += PartText(Parts.Month, L == 2 ? 2 : 0);
        break;
      default:
        Result += PartText(Parts.Day, L == 2 ? 2 : 0);
        break;
    }
  });
}

std::u16string TimeToFormattedStr(int32_t Time, const TKVRTimeFormat& TimeFormat) {
  TKVRTimeParts Parts;
  TimeToParts(Time, Parts);
  const bool TwelveHour = FindComponent(TimeFormat.Components, u'N') != nullptr;
  bool AfterNoon = false;
  if (TwelveHour) {
    AfterNoon = Parts.Hour >= 12;
    if (Parts.Hour == 0) Parts.Hour = 12;
    else if (Parts.Hour > 12) Parts.Hour -= 12;
  }
  return FillTemplate(TimeFormat, TimePlaceholders, [&](char16_t Letter, size_t L, std::u16string& Result) {
    switch (Letter) {
      case u'H':
        Result += PartText(Parts.Hour, L == 2 ? 2 : 0);
        break;
      case u'M':
        Result += PartText(Parts.Minute, L == 2 ? 2 : 0);
        break;
      case u'S':
        Result += PartText(Parts.Second, L == 2 ? 2 : 0);
        break;
      case u'Z':
        Result += PartText(Parts.MSecond, L == 3 ? 3 : 0);
        break;
      default:
        Result += AfterNoon ? TimeFormat.PM : TimeFormat.AM;
        break;
    }
  });
}

std::u16string TimeStampToFormattedStr(int64_t TimeStamp, const TKVRDateFormat& DateFormat,
                                       const TKVRTimeFormat& TimeFormat) {
  std::u16string Result = DateToFormattedStr(TimeStampToDate(TimeStamp), DateFormat);
  Result.push_back(u' ');
  Result += TimeToFormattedStr(TimeStampToTime(TimeStamp), TimeFormat);
  return Result;
}

std::u16string DoubleToFormattedStr(double Value, char16_t DecimalChar) {
  return DoubleToExactStr(Value, DecimalChar);
}

std::u16string CurrencyToFormattedStr(Currency Value, char16_t DecimalChar) {
  const int64_t Raw = Value.Raw();
  // The magnitude in unsigned arithmetic, so the lowest amount needs no signed overflow.
  const uint64_t Magnitude = Raw < 0 ? 0 - static_cast<uint64_t>(Raw) : static_cast<uint64_t>(Raw);
  std::u16string Result;
  if (Raw < 0) Result.push_back(u'-');
  const std::string Whole = std::to_string(Magnitude / Currency::Scale);
  Result.append(Whole.begin(), Whole.end());
  uint64_t Fraction = Magnitude % Currency::Scale;
  if (Fraction != 0) {
    char Decimals[4];
    for (int I = 3; I >= 0; --I) {
      Decimals[I] = static_cast<char>('0' + Fraction % 10);
      Fraction /= 10;
    }
    size_t Count = 4;
    while (Decimals[Count - 1] == '0') --Count;
    Result.push_back(DecimalChar);
    Result.append(Decimals, Decimals + Count);
  }
  return Result;
}

std::u16string BooleanToFormattedStr(bool Value, std::u16string_view TrueStr, std::u16string_view FalseStr) {
  return std::u16string(Value ? TrueStr : FalseStr);
}

// ---- Import files, lines and prefix patterns ----

bool HasUnicodeBOM(std::span<const uint8_t> Bytes) {
  return Bytes.size() >= 2 && Bytes[0] == 0xFF && Bytes[1] == 0xFE;
}

bool HasZeroInFirstTwoBytes(std::span<const uint8_t> Bytes) {
  return Bytes.size() >= 2 && (Bytes[0] == 0 || Bytes[1] == 0);
}

TKVRTextFileEncoding DetectTextFileEncoding(std::span<const uint8_t> Bytes, int32_t& BOMLength) {
  BOMLength = 0;
  if (HasUnicodeBOM(Bytes)) {
    BOMLength = 2;
    return tfeUnicode;
  }
  return HasZeroInFirstTwoBytes(Bytes) ? tfeUnicode : tfeAnsi;
}

std::u16string JoinLines(const std::vector<std::u16string>& Strings, int32_t Count) {
  const size_t N = Count < 1 ? 0 : std::min(Strings.size(), static_cast<size_t>(Count));
  size_t Size = 0;
  for (size_t I = 0; I < N; ++I) Size += Strings[I].size() + 2;
  std::u16string Result;
  Result.reserve(Size);
  for (size_t I = 0; I < N; ++I) {
    if (I > 0) Result += u"\r\n";
    Result += Strings[I];
  }
  return Result;
}

bool IsPrefixPattern(std::u16string_view Text, char16_t WildcardChar, char16_t EscapeChar) {
  const size_t N = Text.size();
  if (N == 0 || Text[N - 1] != WildcardChar) return false;
  if (N == 1) return true;
  const char16_t Before = Text[N - 2];
  if (EscapeChar != 0 && Before == EscapeChar) return false;
  if (Before != WildcardChar) return Text.substr(0, N - 1).find(WildcardChar) == std::u16string_view::npos;
  // A final run of wildcards: a prefix only when the one before the final wildcard is escaped by
  // an escape character that is not escaped itself (an odd run of escape characters).
  if (EscapeChar == 0 || N < 3 || Text[N - 3] != EscapeChar) return false;
  size_t Escapes = 0;
  for (size_t I = N - 2; I > 0 && Text[I - 1] == EscapeChar; --I) ++Escapes;
  if (Escapes % 2 == 0) return false;
  return Text.substr(0, N - 3).find(WildcardChar) == std::u16string_view::npos;
}

int32_t StripTrailingWildcards(std::u16string& Text, char16_t WildcardChar, char16_t EscapeChar) {
  if (Text.empty() || Text.back() != WildcardChar) return 0;
  size_t RunStart = Text.size();
  while (RunStart > 0 && Text[RunStart - 1] == WildcardChar) --RunStart;
  // An escaped wildcard at the head of the run stays as a literal without its escape.
  const bool LiteralWildcard = EscapeChar != 0 && RunStart > 0 && Text[RunStart - 1] == EscapeChar;
  const size_t RestEnd = LiteralWildcard ? RunStart - 1 : RunStart;
  std::u16string Result;
  Result.reserve(RestEnd + 1);
  for (size_t I = 0; I < RestEnd; ++I) {
    if (EscapeChar != 0 && Text[I] == EscapeChar && I + 1 < RestEnd) ++I;
    Result.push_back(Text[I]);
  }
  if (LiteralWildcard) Result.push_back(WildcardChar);
  Text = std::move(Result);
  return static_cast<int32_t>(Text.size());
}

}  // namespace kvr
