// The grid's arrangement text: any text is read or refused; a text that is read writes back to a text
// that reads to the same arrangement and writes the same again.
#include "platform/ui/grid/uigrid.h"
#include "tests/fuzz/kvrfuzz.h"

KVR_FUZZ_TARGET(gridarrangement) {
  kvr::fuzz::TFuzzInput Input(Data, Size);
  const std::u16string Text = Input.Text();
  kvr::TGridArrangement Read;
  if (!kvr::ParseGridArrangement(Text, Read)) {
    KVR_FUZZ_CHECK(Read == kvr::TGridArrangement{});
    return 0;
  }
  for (const auto& C : Read.Columns) KVR_FUZZ_CHECK(C.Width >= 0 && C.FooterKind <= kvr::skAverage);
  const std::u16string Written = kvr::WriteGridArrangement(Read);
  kvr::TGridArrangement Again;
  KVR_FUZZ_CHECK(kvr::ParseGridArrangement(Written, Again));
  KVR_FUZZ_CHECK(Again == Read);
  KVR_FUZZ_CHECK(kvr::WriteGridArrangement(Again) == Written);
  return 0;
}
