#include "framework/documents/kvrhtmlconverter.h"

#include "framework/model/fwsystemqueries.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlexcept.h"

#include <memory>

namespace kvr {

namespace {
std::unique_ptr<TfwSensitiveQuery>& HtmlConvSharedQuery() {
  static std::unique_ptr<TfwSensitiveQuery> Query;
  return Query;
}
[[noreturn]] void HtmlConvNotYet() { throw Exception(u"not yet"); }
}  // namespace

std::u16string TfwHTMLConverter::DatasetToHTMLWithLinks(std::u16string_view, std::u16string_view) { HtmlConvNotYet(); }
std::u16string TfwHTMLConverter::DatasetToHTMLWithLinksLinePerField(std::u16string_view, std::u16string_view) {
  HtmlConvNotYet();
}
std::u16string TfwHTMLConverter::DatasetToHTMLWithLinks(TDataSet&) { HtmlConvNotYet(); }
std::u16string TfwHTMLConverter::BOListDatasetToHTMLWithLinks(TDataSet&) { HtmlConvNotYet(); }
std::u16string TfwHTMLConverter::LinksSQLToHTML(std::u16string_view, std::u16string_view) { HtmlConvNotYet(); }
std::vector<uint8_t> TfwHTMLConverter::ReturnImageData(int32_t, std::u16string_view, std::u16string_view) {
  HtmlConvNotYet();
}
std::vector<uint8_t> TfwHTMLConverter::ReturnIconData(int32_t) { HtmlConvNotYet(); }
int32_t TfwHTMLConverter::ImageSourceID(std::u16string_view) { HtmlConvNotYet(); }
std::u16string TfwHTMLConverter::StripHTMLControlChars(std::u16string_view) { HtmlConvNotYet(); }
std::u16string TfwHTMLConverter::FormatFieldValue(const TField&) { HtmlConvNotYet(); }

TfwSensitiveQuery* HTMLConverterQuery() {
  if (!HtmlConvSharedQuery()) HtmlConvSharedQuery() = std::make_unique<TfwSensitiveQuery>(nullptr);
  return HtmlConvSharedQuery().get();
}
void FreeHTMLConverterQuery() { HtmlConvSharedQuery().reset(); }

}  // namespace kvr
