// SQL literal readers: a text one of them accepts is written back by the matching writer, and the
// written text reads back to the same value.

#include "engine/base/kvrsqltext.h"
#include "engine/base/kvrstring.h"
#include "tests/fuzz/kvrfuzz.h"

namespace {

using namespace kvr;
using fuzz::SameDouble;

constexpr int32_t YearMonthSubTypes[] = {2, 4, 6};
constexpr int32_t DayTimeSubTypes[] = {8, 16, 24, 32, 48, 56, 64, 96, 112, 120, 128, 192, 224, 240, 248};

// The first read of a number may raise for a text that passes the scan but not the conversion (a
// lone sign, too many digits); that counts as not accepted. A written text must read back cleanly.
template <class TRead>
bool Accepts(TRead Read) {
  try {
    return Read();
  } catch (const EKVRConvertError&) {
    return false;
  }
}

}  // namespace

KVR_FUZZ_TARGET(sqltext) {
  kvr::fuzz::TFuzzInput Input(Data, Size);
  const uint32_t Reader = Input.Pick(9);
  const uint8_t Choice = Input.Byte();
  const bool Use24Hour = (Choice & 0x80) != 0;
  const std::u16string Text = Input.Text();
  switch (Reader) {
    case 0: {
      int32_t Date = 0;
      if (!TrySQLStrToDateValue(Text, Date)) return 0;
      int32_t Back = 0;
      KVR_FUZZ_CHECK(TrySQLStrToDateValue(DateValueToSQLStr(Date), Back) && Back == Date);
      break;
    }
    case 1: {
      int32_t Time = 0;
      if (!TrySQLStrToTimeValue(Text, Time)) return 0;
      int32_t Back = 0;
      KVR_FUZZ_CHECK(TrySQLStrToTimeValue(TimeValueToSQLStr(Time, Use24Hour), Back) && Back == Time);
      break;
    }
    case 2: {
      int64_t Stamp = 0;
      if (!TrySQLStrToTimeStampValue(Text, Stamp)) return 0;
      int64_t Back = 0;
      KVR_FUZZ_CHECK(TrySQLStrToTimeStampValue(TimeStampValueToSQLStr(Stamp, Use24Hour), Back) &&
                     Back == Stamp);
      break;
    }
    case 3: {
      const int32_t SubType = YearMonthSubTypes[Choice % std::size(YearMonthSubTypes)];
      int32_t Months = 0;
      if (!TrySQLStrToYearMonthValue(Text, SubType, Months)) return 0;
      int32_t Back = 0;
      // A leading field past 32 bits cannot be read back; any value read back must be the same.
      if (TrySQLStrToYearMonthValue(YearMonthValueToSQLStr(Months, SubType), SubType, Back))
        KVR_FUZZ_CHECK(Back == Months);
      break;
    }
    case 4: {
      const int32_t SubType = DayTimeSubTypes[Choice % std::size(DayTimeSubTypes)];
      int64_t MSecs = 0;
      if (!TrySQLStrToDayTimeValue(Text, SubType, MSecs)) return 0;
      int64_t Back = 0;
      if (TrySQLStrToDayTimeValue(DayTimeValueToSQLStr(MSecs, SubType), SubType, Back))
        KVR_FUZZ_CHECK(Back == MSecs);
      break;
    }
    case 5: {
      bool Value = false;
      if (!TrySQLStrToBoolean(Text, Value)) return 0;
      bool Back = !Value;
      KVR_FUZZ_CHECK(TrySQLStrToBoolean(BooleanToSQLStr(Value), Back) && Back == Value);
      break;
    }
    case 6: {
      double Value = 0;
      if (!Accepts([&] { return TrySQLStrToDouble(Text, Value); })) return 0;
      double Back = 0;
      KVR_FUZZ_CHECK(TrySQLStrToDouble(DoubleToSQLStr(Value), Back) && SameDouble(Back, Value));
      break;
    }
    case 7: {
      Currency Value;
      if (!Accepts([&] { return TrySQLStrToCurrency(Text, Value); })) return 0;
      Currency Back;
      KVR_FUZZ_CHECK(TrySQLStrToCurrency(CurrencyToSQLStr(Value, Choice % 5), Back) &&
                     Back.Raw() == Value.Raw());
      break;
    }
    default: {
      char16_t Ch = 0;
      if (TrySQLStrToChar(Text, Ch)) KVR_FUZZ_CHECK(IsSQLCharCodeStr(IntegerToStr(Ch)));
      (void)QuoteSQLString(Text);
      break;
    }
  }
  return 0;
}
