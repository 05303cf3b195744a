// How the layers below the document units reach the HTML converter: the converter lives with the
// documents and is made by its registered class name; a made component implements IfwHTMLConverter.
// GUI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kvr {

class TDataSet;

inline constexpr char16_t fwHTMLConverterClass[] = u"TfwHTMLConverter";

class IfwHTMLConverter {
 public:
  IfwHTMLConverter() = default;
  IfwHTMLConverter(const IfwHTMLConverter&) = delete;
  IfwHTMLConverter& operator=(const IfwHTMLConverter&) = delete;
  virtual ~IfwHTMLConverter() = default;

  // The rows of aSQLStr, one paragraph each, with their record links, under the heading aTitle.
  virtual std::u16string DatasetToHTMLWithLinks(std::u16string_view aSQLStr, std::u16string_view aTitle) = 0;
  // The rows of an open data set as one line of links: target the second column, caption the first.
  virtual std::u16string BOListDatasetToHTMLWithLinks(TDataSet& aDataSet) = 0;
  // The Links rows of aSQLStr as one list of record links under the heading aTitle.
  virtual std::u16string LinksSQLToHTML(std::u16string_view aSQLStr, std::u16string_view aTitle) = 0;
};

// The registered converter's pages; nullopt while no class implementing IfwHTMLConverter is registered
// under fwHTMLConverterClass.
std::optional<std::u16string> fwDatasetToHTMLWithLinks(std::u16string_view aSQLStr, std::u16string_view aTitle);
std::optional<std::u16string> fwBOListDatasetToHTMLWithLinks(TDataSet& aDataSet);
std::optional<std::u16string> fwLinksSQLToHTML(std::u16string_view aSQLStr, std::u16string_view aTitle);

}  // namespace kvr
