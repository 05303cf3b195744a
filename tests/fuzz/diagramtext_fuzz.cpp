// The diagram text reader: any text either reads or raises EDiagramText; a text that reads writes a
// text that reads back to the same document.
#include "platform/ui/diagram/uidiagramtext.h"
#include "tests/fuzz/kvrfuzz.h"

#include <string>

KVR_FUZZ_TARGET(diagramtext) {
  using namespace kvr;
  // Each byte as one character, so that every input is a text.
  std::u16string Text(Data, Data + Size);
  TDiagramTextLimits Limits;
  Limits.MaxObjects = 200;
  Limits.MaxStringLength = 4096;
  TDiagramDocument Doc;
  try {
    Doc = ReadDiagramDocument(Text, Limits);
  } catch (const EDiagramText&) {
    return 0;
  }
  KVR_FUZZ_CHECK(static_cast<int32_t>(Doc.Objects.size()) <= Limits.MaxObjects);
  const std::u16string Written = WriteDiagramDocument(Doc);
  KVR_FUZZ_CHECK(ReadDiagramDocument(Written) == Doc);
  return 0;
}
