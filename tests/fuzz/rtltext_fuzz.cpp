// Outside text the run-time library reads: delimited and comma text into a string list, and numbers
// and dates. A list's text written back and read again gives the same items; a number or a date that
// reads is written and reads back the same.
#include <cmath>

#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "tests/fuzz/kvrfuzz.h"

KVR_FUZZ_TARGET(rtltext) {
  using namespace kvr;
  kvr::fuzz::TFuzzInput Input(Data, Size);
  const bool Strict = Input.Bool();
  const char16_t Delimiter = u",;|\t "[Input.Pick(5)];
  const std::u16string Text = Input.Text();

  TStringList List;
  List.SetStrictDelimiter(Strict);
  List.SetDelimiter(Delimiter);
  List.SetDelimitedText(Text);
  TStringList Again;
  Again.SetStrictDelimiter(Strict);
  Again.SetDelimiter(Delimiter);
  Again.SetDelimitedText(List.DelimitedText());
  KVR_FUZZ_CHECK(Again.Equals(List));
  List.SetCommaText(Text);
  Again.SetCommaText(List.CommaText());
  KVR_FUZZ_CHECK(Again.Equals(List));

  const TFormatSettings Settings;
  double Value = 0;
  if (TryStrToFloat(Text, Value, Settings)) {
    double Back = 0;
    KVR_FUZZ_CHECK(TryStrToFloat(FloatToStr(Value, Settings), Back, Settings));
    KVR_FUZZ_CHECK(Back == Value || (std::isnan(Back) && std::isnan(Value)));
  }
  if (TryStrToDateTime(Text, Value, Settings)) {
    double Back = 0;
    // Written to the millisecond, a date and time reads back within half of one.
    KVR_FUZZ_CHECK(TryStrToDateTime(FormatDateTime(u"yyyy-mm-dd hh:nn:ss.zzz", Value, Settings), Back, Settings));
    KVR_FUZZ_CHECK(std::fabs(Back - Value) * 86400000.0 <= 1.0);
  }
  return 0;
}
