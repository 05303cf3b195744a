// Printing HTML that is not on screen: a print document made from markup and a style sheet, laid out on
// paper of a chosen size and margins, whose pictures travel inside the markup as data: addresses and
// become the document's own resources (nothing is fetched from files or the network). GUI thread only.
#pragma once

#include "platform/ui/uiprint.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

struct THtmlPrintOptions {
  // The PDF's title.
  std::u16string Title;
  // CSS rules (no style element around them).
  std::u16string StyleSheet;
  TPaperSize PaperSize = ppA4;
  // On every edge of the sheet.
  double MarginMillimetres = 12.7;
};

// The pages of Markup (made safe as all input) under Options; an img whose source is not a base64
// data: address of a picture shows its alternative text.
std::unique_ptr<TPrintJob> CreateHtmlPrintJob(std::u16string_view Markup, const THtmlPrintOptions& Options);

// Picture bytes as a data: address, "data:image/<type>;base64,<bytes>", the type read from the bytes
// (jpeg, png, gif, bmp, …); empty when the bytes are no picture Qt can read.
std::u16string HtmlImageDataAddress(const std::vector<uint8_t>& Bytes);
// The bytes of a base64 data: address (any media type); empty for any other source.
std::vector<uint8_t> HtmlDataAddressBytes(std::u16string_view Source);

}  // namespace kvr
