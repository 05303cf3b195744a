// Number readers of the string unit: a text one of them accepts is written back and reads back to
// the same value; the raising readers agree with the non-raising ones.

#include "engine/base/kvrstring.h"
#include "engine/base/kvrtextfmt.h"
#include "tests/fuzz/kvrfuzz.h"

namespace {

using namespace kvr;
using fuzz::SameDouble;

// Only EKVRConvertError counts as a refusal. Any other exception passes through and ends the run,
// so a reader that raises the wrong kind is noticed.
template <class TRaise>
bool Raises(TRaise Read) {
  try {
    Read();
    return false;
  } catch (const EKVRConvertError&) {
    return true;
  }
}

}  // namespace

KVR_FUZZ_TARGET(numbers) {
  kvr::fuzz::TFuzzInput Input(Data, Size);
  const std::u16string Text = Input.Text();

  int32_t Integer = 0;
  const bool IsInteger = TryStrToInteger(Text, Integer);
  // Exactly one side may be true: an accepted text must not raise, and a refused one must. The
  // value is thrown away, since only the raise matters here.
  KVR_FUZZ_CHECK(IsInteger != Raises([&] { (void)StrToInteger(Text); }));
  if (IsInteger) KVR_FUZZ_CHECK(StrToInteger(IntegerToStr(Integer)) == Integer);

  int64_t Large = 0;
  if (TryStrToLargeInt(Text, Large)) KVR_FUZZ_CHECK(StrToLargeInt(LargeIntToStr(Large)) == Large);

  Currency Amount;
  const bool IsCurrency = TryStrToCurrency(Text, Amount);
  KVR_FUZZ_CHECK(IsCurrency != Raises([&] { (void)StrToCurrency(Text); }));
  // Compares the raw stored values, so the round trip must be exact.
  if (IsCurrency) KVR_FUZZ_CHECK(StrToCurrency(CurrencyToStr(Amount)).Raw() == Amount.Raw());

  double Double = 0;
  const bool IsDouble = TryStrToDouble(Text, Double);
  KVR_FUZZ_CHECK(IsDouble != Raises([&] { (void)StrToDouble(Text); }));
  // SameDouble is used because a NaN never equals itself under ==.
  if (IsDouble) KVR_FUZZ_CHECK(SameDouble(StrToDouble(DoubleToFormattedStr(Double, u'.')), Double));

  bool Flag = false;
  const bool IsBool = TryTextToBool(Text, Flag);
  KVR_FUZZ_CHECK(IsBool != Raises([&] { (void)TextToBool(Text); }));

  std::vector<uint8_t> Bytes;
  if (TryHexStrToBytes(Text, Bytes)) {
    std::vector<uint8_t> Back;
    // Compares bytes and not texts, so the input may be spelled differently from what
    // BytesToHexStr writes.
    KVR_FUZZ_CHECK(TryHexStrToBytes(BytesToHexStr(Bytes), Back) && Back == Bytes);
  }
  return 0;
}
