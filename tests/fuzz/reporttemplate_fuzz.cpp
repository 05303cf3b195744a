// The report template reader: any text either reads, is recognised as another format (false), or
// raises EReportError; a template that reads writes a text that reads back to the same template and
// writes the same text again.
#include "platform/ui/report/reporttemplate.h"
#include "tests/fuzz/kvrfuzz.h"

#include <string>

KVR_FUZZ_TARGET(reporttemplate) {
  using namespace kvr;
  kvr::fuzz::TFuzzInput Input(Data, Size);
  const std::u16string Text = Input.Text();
  TReportTemplate T;
  try {
    if (!ReadReportTemplate(Text, T)) {
      KVR_FUZZ_CHECK(T == TReportTemplate());
      return 0;
    }
  } catch (const EReportError& E) {
    KVR_FUZZ_CHECK(!E.Message().empty());
    return 0;
  }
  const std::u16string Written = WriteReportTemplate(T);
  TReportTemplate Again;
  KVR_FUZZ_CHECK(ReadReportTemplate(Written, Again));
  KVR_FUZZ_CHECK(Again == T);
  KVR_FUZZ_CHECK(WriteReportTemplate(Again) == Written);
  return 0;
}
