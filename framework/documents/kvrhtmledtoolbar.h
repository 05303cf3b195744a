// The HTML editor's toolbar and the HTML output of documents: any HTML text rendered to a PDF file or
// written as a self-contained HTML file, both under the print style text, with the database pictures
// of the text embedded as data. The print style in force is chosen once at program start. GUI thread
// only.
#pragma once

#include "platform/ui/html/uihtmleditor.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

// Which print style text the program uses: the current one (the default), or the older one of the
// programs that also offer no HTML file output.
enum TfwHtmlPrintStyleKind : uint8_t { hpsCurrent, hpsOlder };

TfwHtmlPrintStyleKind HtmlPrintStyleKind();
// Called once at start-up, before any output.
void SetHtmlPrintStyleKind(TfwHtmlPrintStyleKind Value);
// The CSS rules of the print style in force.
std::u16string_view HtmlPrintStyleRules();
// The print style text: a blank, "<!-- PAPER PRINTING STYLE -->", then a style element holding the
// rules inside "<!--" and "-->".
std::u16string HtmlPrintStyleText();
// False under the older print style, which has no HTML file output.
bool HtmlFileOutputOffered();

// The page of the PDF output: A4 with this margin on every edge.
inline constexpr double fwHtmlPdfMarginMillimetres = 15;

inline constexpr std::u16string_view fwSavedAsFileMessage = u"Current Content saved as file: \"%s\" ";

// The hidden editor (10 by 10, parented to the main form) through which an HTML text is laid out for
// output; its picture requests fetch Images rows as the framework editor's database pictures do.
class TfwHtmlPDFRenderer : public THtmlEditor {
 public:
  explicit TfwHtmlPDFRenderer(TComponent* aOwner);
  std::u16string ClassName() const override { return u"TfwHtmlPDFRenderer"; }
  // Every picture of the document becomes a data: address of its bytes (those its picture request
  // gives); a picture without bytes keeps its source.
  void EmbedImages();
};

// The bytes behind an img source of a framework HTML text: a data: address's own bytes, else those of
// the Images row the source names ("ID=5" or "5"); empty for any other source.
std::vector<uint8_t> fwHtmlImageBytes(std::u16string_view aSource);

// The markup of aUnRenderedHTML laid out by a renderer under the print style, pictures embedded.
std::u16string RenderHTMLWithImages(const std::u16string& aUnRenderedHTML);
// aUnRenderedHTML as a PDF file aFileName (A4, fwHtmlPdfMarginMillimetres), then the timed message
// fwSavedAsFileMessage. A blank text writes nothing, shows nothing and answers false.
bool SaveHTMLToPDFFile(const std::u16string& aUnRenderedHTML, const std::u16string& aFileName);
// The print style text followed by the rendered markup, written to aFileName without a dialog, then the
// same message. Blank text, or the older print style: nothing written, false.
bool SaveToHTMLWithImages(const std::u16string& aUnRenderedHTML, const std::u16string& aFileName);

}  // namespace kvr
