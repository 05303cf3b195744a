// The HTML reader: any text, as a page or as a cell's content, reads into an element model without
// script elements or event attributes, and the markup our writer makes of it reads back without them.
#include "platform/ui/html/uihtmlmodel.h"
#include "tests/fuzz/kvrfuzz.h"

namespace {

bool Safe(kvr::THtmlElement& Root) {
  for (kvr::THtmlElement* E : kvr::HtmlElements(Root)) {
    if (E->Tag() == u"script") return false;
    for (const kvr::THtmlAttribute& A : E->Attributes()) {
      if (A.Name.size() >= 2 && (A.Name[0] == u'o' || A.Name[0] == u'O') && (A.Name[1] == u'n' || A.Name[1] == u'N')) return false;
    }
  }
  return true;
}

}  // namespace

KVR_FUZZ_TARGET(htmlmarkup) {
  kvr::fuzz::TFuzzInput Input(Data, Size);
  const bool Fragment = Input.Bool();
  const std::u16string Text = Input.Text();
  std::unique_ptr<kvr::THtmlElement> Root;
  if (Fragment) {
    Root = kvr::THtmlElement::NewElement(u"td");
    for (auto& Node : kvr::ParseHtmlFragment(Text, u"td")) Root->AppendChild(std::move(Node));
  } else {
    Root = kvr::ParseHtml(Text);
  }
  KVR_FUZZ_CHECK(Safe(*Root));
  const std::u16string Written = kvr::WriteHtml(*Root);
  std::unique_ptr<kvr::THtmlElement> Again = kvr::ParseHtml(Written);
  KVR_FUZZ_CHECK(Safe(*Again));
  return 0;
}
