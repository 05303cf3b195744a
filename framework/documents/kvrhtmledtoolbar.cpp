#include "framework/documents/kvrhtmledtoolbar.h"

#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/documents/kvrhtmlconverter.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/html/uihtmlmodel.h"
#include "platform/ui/html/uihtmlprint.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uiforms.h"

#include <memory>
#include <utility>

namespace kvr {

namespace {

struct THtmlPrintRule {
  std::u16string_view Selector;
  std::u16string_view Declarations;
};

// The current print style; the older one differs in the rules of hpsOlderRules and has no h5 and h6.
constexpr THtmlPrintRule HtmlPrintRules[] = {
    {u"*", u"font-family: Calibri; max-width: 800px; line-height: 140%; font-size: 12px; margin-left: 12px; "
           u"margin-bottom: 8px; margin-top: 0px; margin-right: 8px"},
    {u".imgCaption", u"text-align: center; font-weight: bold; margin-bottom: 12px; font-size: 11px; max-width: 740px"},
    {u".twoColTable", u"border-collapse: collapse; margin-top: 24px; border: none"},
    {u".twoColTable th", u"font-weight: bold; color: #F1D1B1; background-color: #664422; width: 50%; padding: 6px; "
                         u"vertical-align: bottom; max-width: 350px"},
    {u".twoColTable td", u"width: 50%; padding: 6px; vertical-align: top; max-width: 350px; "
                         u"border-top: 6px solid #664422"},
    {u".twoColTable tr", u"background-color: #F1D1B1"},
    {u"b", u"padding: 0px; margin: 0px"},
    {u".tip", u"color: #FFFFFF; font-size: 12px; font-weight: bold; max-width: 75%; border-radius: 8px; "
              u"background-color: #664422; padding: 12px; margin-bottom: 20px"},
    {u"h5", u"color: #F1D1B1; font-size: 60px; font-weight: bold; max-width: 600px; border-top-right-radius: 80px; "
            u"background-color: #664422; padding: 20px; margin-left: 100px; margin-right: 100px; margin-top: 100px; "
            u"margin-bottom: 40px"},
    {u"h6", u"margin: 6px; font-size: 24px; font-weight: bold; color: #553311; padding: 4px; padding-right: 10%; "
            u"margin-left: 100px; margin-right: 100px; margin-top: 20px; margin-bottom: 100px; display: block; "
            u"border-left: solid 8px #664422"},
    {u"h1", u"color: #664422; font-size: 24px; font-weight: bold; max-width: 800px; border-top-right-radius: 20px; "
            u"background-color: #F1D1B1; padding: 6px; margin-left: 0px; margin-right: 0px; margin-top: 40px; "
            u"page-break-before: always"},
    {u"h2", u"color: #664422; font-size: 18px; font-weight: bold; max-width: 800px; border-top-right-radius: 20px; "
            u"margin-top: 12px; margin-bottom: 3px"},
    {u"h3", u"color: #553311; font-size: 14px; font-weight: bold; padding-top: 6px; padding-bottom: 3px; "
            u"margin-top: 12px; margin-bottom: 3px"},
    {u"h4", u"margin: 6px; font-size: 14px; font-weight: bold; color: #553311; padding: 4px; padding-right: 10%; "
            u"margin-left: 20px; margin-bottom: 6px; display: block; border-left: solid 8px #664422"},
    {u"h4 b", u"font-size: 14px; margin: 0px; padding: 0px; color: #000000"},
    {u"h4 a", u"font-size: 14px; margin: 0px; padding: 0px; color: #0000FF"},
    {u"h4 a:hover", u"font-size: 14px; padding: 0px; font-weight: bold; color: #0000FF"},
    {u"ul", u"list-style-type: square; padding: 4px; background-color: #F1D1B1; display: block; "
            u"border-left: solid 8px #AA9977; padding-right: 10%; margin-left: 20px; margin-bottom: 3px"},
    {u"hr", u"padding: 6px; border: 4px solid #AA9977; border-radius: 2px; height: 1px"},
    {u"li", u"max-width: 85%; background-color: #F1D1B1; border-left: solid 8px #F1D1B1"},
    {u"ol", u"padding-left: 20px; padding-top: 4px; padding-bottom: 4px; padding-right: 10%; "
            u"background-color: #F1D1B1; display: block; border-left: solid 8px #AA9977; margin-left: 20px; "
            u"margin-bottom: 3px; max-width: 85%"},
    {u"img", u"margin-left: 12px; margin-right: 12px; margin-top: 12px; margin-bottom: 2px; width: 60%; "
             u"max-width: 760px"},
    {u".TwoColTable img", u"margin-top: 0px; margin-left: 2px; margin-right: 2px; margin-bottom: 2px; width: 100%; "
                          u"max-width: 380px"},
    {u".SQLScript", u"font-family: Courier New; color: #000000; background-color: #F1D1B1"},
    {u"a:hover", u"font-weight: bold"},
};

constexpr THtmlPrintRule HtmlOlderPrintRules[] = {
    {u"*", u"font-family: Tahoma; max-width: 800px; line-height: 140%; font-size: 12px; margin-left: 12px; "
           u"margin-bottom: 8px; margin-top: 0px; margin-right: 8px"},
    {u"h1", u"color: #FFFFFF; font-size: 20px; font-weight: bold; max-width: 800px; border-top-right-radius: 20px; "
            u"background-color: #664422; padding: 6px; margin-left: 0px; margin-right: 0px; margin-top: 40px"},
    {u"img", u"margin-left: 12px; margin-right: 12px; margin-top: 12px; margin-bottom: 2px; width: 100%; "
             u"max-width: 760px"},
};

std::u16string BuildPrintRules(bool aOlder) {
  std::u16string Text = u"\r\n";
  for (const THtmlPrintRule& Rule : HtmlPrintRules) {
    std::u16string_view Declarations = Rule.Declarations;
    if (aOlder) {
      if (Rule.Selector == u"h5" || Rule.Selector == u"h6") continue;
      for (const THtmlPrintRule& Older : HtmlOlderPrintRules) {
        if (Older.Selector == Rule.Selector) Declarations = Older.Declarations;
      }
    }
    Text.append(Rule.Selector).append(u" {").append(Declarations).append(u";}\r\n");
  }
  return Text;
}

TfwHtmlPrintStyleKind GPrintStyleKind = hpsCurrent;

// The renderer lives for one output call; its owner (the main form) would free it otherwise.
std::unique_ptr<TfwHtmlPDFRenderer> NewHtmlRenderer() {
  TCustomForm* Main = ApplicationExists() ? Application().MainForm() : nullptr;
  return std::make_unique<TfwHtmlPDFRenderer>(Main);
}

}  // namespace

TfwHtmlPrintStyleKind HtmlPrintStyleKind() { return GPrintStyleKind; }

void SetHtmlPrintStyleKind(TfwHtmlPrintStyleKind Value) { GPrintStyleKind = Value; }

std::u16string_view HtmlPrintStyleRules() {
  static const std::u16string Current = BuildPrintRules(false), Older = BuildPrintRules(true);
  return GPrintStyleKind == hpsOlder ? Older : Current;
}

std::u16string HtmlPrintStyleText() {
  std::u16string Text = u" <!-- PAPER PRINTING STYLE -->\r\n<style><!--";
  Text.append(HtmlPrintStyleRules()).append(u"--></style>\r\n");
  return Text;
}

bool HtmlFileOutputOffered() { return GPrintStyleKind == hpsCurrent; }

std::vector<uint8_t> fwHtmlImageBytes(std::u16string_view aSource) {
  std::vector<uint8_t> Bytes = HtmlDataAddressBytes(aSource);
  if (!Bytes.empty()) return Bytes;
  const int32_t ID = TfwHTMLConverter::ImageSourceID(aSource);
  if (ID <= 0) return {};
  return TfwHTMLConverter::ReturnImageData(ID, u"Image", u"Images");
}

TfwHtmlPDFRenderer::TfwHtmlPDFRenderer(TComponent* aOwner) : THtmlEditor(aOwner) {
  SetVisible(false);
  if (auto* Form = dynamic_cast<TWinControl*>(aOwner)) SetParent(Form);
  SetBounds(0, 0, 10, 10);
  OnImageRequest = [](TObject*, const std::u16string& Source, std::vector<uint8_t>& Bytes) {
    Bytes = fwHtmlImageBytes(Source);
  };
}

void TfwHtmlPDFRenderer::EmbedImages() {
  std::unique_ptr<THtmlElement> Root = ParseHtml(Markup());
  bool Changed = false;
  for (THtmlElement* Image : HtmlElementsByTag(*Root, u"img")) {
    const std::u16string Source = Image->Attribute(u"src");
    if (!HtmlDataAddressBytes(Source).empty()) continue;
    const std::u16string Address = HtmlImageDataAddress(RequestImage(Source));
    if (Address.empty()) continue;
    Image->SetAttribute(u"src", Address);
    Changed = true;
  }
  if (Changed) SetHtml(WriteHtml(*Root));
}

std::u16string RenderHTMLWithImages(const std::u16string& aUnRenderedHTML) {
  std::unique_ptr<TfwHtmlPDFRenderer> Renderer = NewHtmlRenderer();
  Renderer->SetStyleSheet(std::u16string(HtmlPrintStyleRules()));
  Renderer->SetHtml(aUnRenderedHTML);
  Renderer->EmbedImages();
  return Renderer->Markup();
}

bool SaveHTMLToPDFFile(const std::u16string& aUnRenderedHTML, const std::u16string& aFileName) {
  if (Trim(aUnRenderedHTML).empty()) return false;
  THtmlPrintOptions Options;
  Options.Title = aFileName;
  Options.StyleSheet = std::u16string(HtmlPrintStyleRules());
  Options.PaperSize = ppA4;
  Options.MarginMillimetres = fwHtmlPdfMarginMillimetres;
  std::unique_ptr<TPrintJob> Document = CreateHtmlPrintJob(RenderHTMLWithImages(aUnRenderedHTML), Options);
  Document->Pdf(aFileName);
  Document.reset();
  ShowTimedMessageFmt(fwSavedAsFileMessage, aFileName);
  return true;
}

bool SaveToHTMLWithImages(const std::u16string& aUnRenderedHTML, const std::u16string& aFileName) {
  if (Trim(aUnRenderedHTML).empty() || !HtmlFileOutputOffered()) return false;
  const std::u16string Markup = WriteHtml(*ParseHtml(RenderHTMLWithImages(aUnRenderedHTML)));
  GlobalDialogs()->SaveTextFile(HtmlPrintStyleText() + Markup, u"htm", aFileName, true);
  ShowTimedMessageFmt(fwSavedAsFileMessage, aFileName);
  return true;
}

}  // namespace kvr
