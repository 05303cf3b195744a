// User formats: date and time format texts, the AM/PM words, and values read by them; numbers and
// Booleans with a chosen decimal character and words. A value one of the readers accepts is written
// by the matching writer, and the written text reads back to the same value.
#include <cmath>
#include <cstring>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/base/kvrtextfmt.h"
#include "tests/fuzz/kvrfuzz.h"

namespace {

using namespace kvr;

constexpr int32_t CurrentYear = 2026;

bool HasDigit(std::u16string_view Text) {
  for (char16_t C : Text)
    if (C >= u'0' && C <= u'9') return true;
  return false;
}

// Two placeholders side by side: with delimiters elsewhere in the format, a reader takes every digit
// for the first, so such a format cannot read its own text.
bool AdjacentPlaceholders(std::u16string_view Template) {
  for (size_t I = 0; I + 2 < Template.size(); ++I)
    if (Template[I] == u'%' && Template[I + 2] == u'%') return true;
  return false;
}

std::u16string Lower(std::u16string_view Text) {
  std::u16string Result(Text);
  for (char16_t& C : Result)
    if (C >= u'A' && C <= u'Z') C = static_cast<char16_t>(C + 32);
  return Result;
}

// A literal of the marker's letters right after it, or a second marker, joins the run the reader
// takes for the word.
bool LettersAfterMarker(std::u16string_view Template) {
  for (size_t I = 0; I + 2 < Template.size(); ++I)
    if (Template[I] == u'%' && Template[I + 1] == u'N' &&
        (std::u16string_view(u"aAmMpP").find(Template[I + 2]) != std::u16string_view::npos ||
         Template.substr(I + 2, 2) == u"%N"))
      return true;
  return false;
}

// Without delimiters a one-letter hour reads one digit, but the 12-hour form writes 12 for 0.
bool TwelveHoursInOneDigit(const TKVRTimeFormat& Format) {
  bool Hour = false, Marker = false;
  for (const std::u16string& C : Format.Components) {
    Hour = Hour || C == u"H";
    Marker = Marker || C == u"N";
  }
  return Hour && Marker && !Format.ContainsDelimiters;
}

// A component named twice (mmM is MM then M: runs split where the letter's case changes): the writer
// writes the one value for each, and a reader without delimiters takes the digits of both for the
// first, so such a format cannot read its own text.
bool RepeatedComponent(const TKVRTimeFormat& Format) {
  for (size_t I = 0; I < Format.Components.size(); ++I)
    for (size_t J = I + 1; J < Format.Components.size(); ++J)
      if (!Format.Components[I].empty() && !Format.Components[J].empty() &&
          Format.Components[I][0] == Format.Components[J][0])
        return true;
  return false;
}

// Words a written time can be read back with: present, apart from each other, without digits.
bool DistinctWords(std::u16string_view AM, std::u16string_view PM) {
  if (AM.empty() || PM.empty() || HasDigit(AM) || HasDigit(PM)) return false;
  const std::u16string A = Lower(AM), P = Lower(PM);
  return A.rfind(P, 0) != 0 && P.rfind(A, 0) != 0;
}

bool SameDouble(double A, double B) {
  if (std::isnan(A) || std::isnan(B)) return std::isnan(A) && std::isnan(B);
  return std::memcmp(&A, &B, sizeof A) == 0 || (A == 0 && B == 0);
}

void Dates(kvr::fuzz::TFuzzInput& Input) {
  const std::u16string FormatText = Input.TextUntil(0);
  const std::u16string Text = Input.Text();
  TKVRDateFormat Format;
  try {
    ParseDateFormat(Format, FormatText);
  } catch (const EKVRException& E) {
    KVR_FUZZ_CHECK(E.ErrorCode() == KVR_ERROR_FORMAT_STRING);
    return;
  }
  int32_t Date = 0;
  if (!TryFormattedStrToDate(Text, Format, Date, CurrentYear)) return;
  // Digits among the literals run into the numbers; such a format cannot read its own text.
  if (HasDigit(Format.FormatString) ||
      (Format.ContainsDelimiters && AdjacentPlaceholders(Format.FormatString)))
    return;
  int32_t Back = 0;
  KVR_FUZZ_CHECK(TryFormattedStrToDate(DateToFormattedStr(Date, Format), Format, Back, CurrentYear));
  KVR_FUZZ_CHECK(Back == Date);
}

void Times(kvr::fuzz::TFuzzInput& Input) {
  const std::u16string FormatText = Input.TextUntil(0);
  const std::u16string AM = Input.TextUntil(0);
  const std::u16string PM = Input.TextUntil(0);
  const std::u16string Text = Input.Text();
  TKVRTimeFormat Format;
  try {
    ParseTimeFormat(Format, FormatText, AM, PM);
  } catch (const EKVRException& E) {
    KVR_FUZZ_CHECK(E.ErrorCode() == KVR_ERROR_FORMAT_STRING);
    return;
  }
  int32_t Time = 0;
  if (!TryFormattedStrToTime(Text, Format, Time)) return;
  if (HasDigit(Format.FormatString) || !DistinctWords(Format.AM, Format.PM) ||
      LettersAfterMarker(Format.FormatString) || TwelveHoursInOneDigit(Format) || RepeatedComponent(Format) ||
      (Format.ContainsDelimiters && AdjacentPlaceholders(Format.FormatString)))
    return;
  int32_t Back = 0;
  KVR_FUZZ_CHECK(TryFormattedStrToTime(TimeToFormattedStr(Time, Format), Format, Back));
  KVR_FUZZ_CHECK(Back == Time);
}

void Numbers(kvr::fuzz::TFuzzInput& Input) {
  char16_t DecimalChar = static_cast<char16_t>(Input.Byte());
  if (DecimalChar == 0 || HasDigit(std::u16string(1, DecimalChar)) || DecimalChar == u'+' ||
      DecimalChar == u'-' || DecimalChar == u'e' || DecimalChar == u'E')
    DecimalChar = u'.';
  const std::u16string True = Input.TextUntil(0);
  const std::u16string False = Input.TextUntil(0);
  const std::u16string Text = Input.Text();
  double Double = 0;
  if (TryFormattedStrToDouble(Text, DecimalChar, Double)) {
    double Back = 0;
    KVR_FUZZ_CHECK(TryFormattedStrToDouble(DoubleToFormattedStr(Double, DecimalChar), DecimalChar, Back));
    KVR_FUZZ_CHECK(SameDouble(Back, Double));
  }
  Currency Amount;
  if (TryFormattedStrToCurrency(Text, DecimalChar, Amount)) {
    Currency Back;
    KVR_FUZZ_CHECK(TryFormattedStrToCurrency(CurrencyToFormattedStr(Amount, DecimalChar), DecimalChar, Back));
    KVR_FUZZ_CHECK(Back.Raw() == Amount.Raw());
  }
  bool Value = false;
  if (TryFormattedStrToBoolean(Text, True, False, Value)) {
    bool Back = !Value;
    KVR_FUZZ_CHECK(TryFormattedStrToBoolean(BooleanToFormattedStr(Value, True, False), True, False, Back));
    // Words that are the same text read back as the first.
    if (Lower(True) != Lower(False)) KVR_FUZZ_CHECK(Back == Value);
  }
}

}  // namespace

KVR_FUZZ_TARGET(textfmt) {
  kvr::fuzz::TFuzzInput Input(Data, Size);
  switch (Input.Pick(3)) {
    case 0:
      Dates(Input);
      break;
    case 1:
      Times(Input);
      break;
    default:
      Numbers(Input);
      break;
  }
  return 0;
}
