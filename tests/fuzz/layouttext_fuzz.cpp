// The layout arrangement text: any text is read or refused with a reason; a text that is read writes
// back to a text that reads to the same entries and writes the same again.
#include "platform/ui/layout/uilayouttext.h"
#include "tests/fuzz/kvrfuzz.h"

#include <vector>

KVR_FUZZ_TARGET(layouttext) {
  kvr::fuzz::TFuzzInput Input(Data, Size);
  const std::u16string Text = Input.Text();
  std::vector<kvr::TLayoutTextEntry> Entries;
  std::u16string Why;
  if (!kvr::ParseLayoutText(Text, Entries, Why)) {
    KVR_FUZZ_CHECK(!Why.empty());
    return 0;
  }
  KVR_FUZZ_CHECK(!Entries.empty() && Entries[0].Kind == u'R');
  for (size_t I = 0; I < Entries.size(); ++I) KVR_FUZZ_CHECK(Entries[I].ParentEntry < static_cast<int32_t>(I));
  const std::u16string Written = kvr::WriteLayoutText(Entries);
  std::vector<kvr::TLayoutTextEntry> Again;
  KVR_FUZZ_CHECK(kvr::ParseLayoutText(Written, Again, Why));
  KVR_FUZZ_CHECK(Again == Entries);
  KVR_FUZZ_CHECK(kvr::WriteLayoutText(Again) == Written);
  return 0;
}
