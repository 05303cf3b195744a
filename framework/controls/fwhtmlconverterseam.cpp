/*
 * Lets code outside the document layer get the HTML converter's pages without linking to its
 * class: each public function wraps one interface call in a lambda, and WithHTMLConverter makes a
 * fresh converter by class name, runs the lambda on it and frees it on return.
 */
#include "framework/controls/fwhtmlconverterseam.h"

#include "platform/component/cmpcomponent.h"
#include "platform/component/cmpregistry.h"

#include <functional>
#include <memory>

namespace kvr {

namespace {

std::optional<std::u16string> WithHTMLConverter(const std::function<std::u16string(IfwHTMLConverter&)>& Call) {
  auto Class = FindClass(fwHTMLConverterClass);
  if (!Class) return std::nullopt;
  std::unique_ptr<TComponent> Made = NewComponent(*Class);
  // The component is cast sideways to the interface; a class registered under the name but lacking
  // it gives nullopt, and Made frees it.
  auto* Converter = dynamic_cast<IfwHTMLConverter*>(Made.get());
  if (Converter == nullptr) return std::nullopt;
  return Call(*Converter);
}

}  // namespace

std::optional<std::u16string> fwDatasetToHTMLWithLinks(std::u16string_view aSQLStr, std::u16string_view aTitle) {
  return WithHTMLConverter([&](IfwHTMLConverter& C) { return C.DatasetToHTMLWithLinks(aSQLStr, aTitle); });
}

std::optional<std::u16string> fwBOListDatasetToHTMLWithLinks(TDataSet& aDataSet) {
  return WithHTMLConverter([&](IfwHTMLConverter& C) { return C.BOListDatasetToHTMLWithLinks(aDataSet); });
}

std::optional<std::u16string> fwLinksSQLToHTML(std::u16string_view aSQLStr, std::u16string_view aTitle) {
  return WithHTMLConverter([&](IfwHTMLConverter& C) { return C.LinksSQLToHTML(aSQLStr, aTitle); });
}

}  // namespace kvr
