/*
 * Builds the toolbar above an HTML editor and turns the editor's document into PDF or HTM output.
 * Output starts from markup: a hidden renderer under the print rules replaces picture sources with
 * embedded data, and the result goes to a print job or a text file. The toolbar holds the same
 * editor twice, as the pack's control for zoom, scrolling and insertion and as the framework seam
 * for the menu, search and stored zoom, so a plain pack editor gets fewer functions. The editor
 * should be set before the controls are created, because the menu and style sheet are read at that
 * moment. One global print style kind governs both the rules and whether HTM output is offered.
 */
#include "framework/documents/kvrhtmledtoolbar.h"

#include "framework/controls/fwpopupmenus.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "engine/base/kvrcollate.h"
#include "framework/documents/kvrhtmleditors.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/component/cmpregistry.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/editors/uieditors.h"
#include "platform/ui/html/uihtmlmodel.h"
#include "platform/ui/html/uihtmlpanel.h"
#include "platform/ui/html/uihtmlprint.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uiforms.h"

#include <memory>
#include <utility>

namespace kvr {

namespace {

// One CSS rule as views on string literals, so the tables need no allocation. Declarations carries
// no closing semicolon; BuildPrintRules adds it, and a table entry ending in one would get two.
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

// Replacements looked up by selector, each standing in for the whole declaration text and not
// merged with it. The older h1 therefore has no "page-break-before", and the older img is 100%
// wide where the current one is 60%. An entry whose selector is absent from HtmlPrintRules would
// have no effect, as only that table is walked.
constexpr THtmlPrintRule HtmlOlderPrintRules[] = {
    {u"*", u"font-family: Tahoma; max-width: 800px; line-height: 140%; font-size: 12px; margin-left: 12px; "
           u"margin-bottom: 8px; margin-top: 0px; margin-right: 8px"},
    {u"h1", u"color: #FFFFFF; font-size: 20px; font-weight: bold; max-width: 800px; border-top-right-radius: 20px; "
            u"background-color: #664422; padding: 6px; margin-left: 0px; margin-right: 0px; margin-top: 40px"},
    {u"img", u"margin-left: 12px; margin-right: 12px; margin-top: 12px; margin-bottom: 2px; width: 100%; "
             u"max-width: 760px"},
};

// Walks the current table in order for both kinds, so the cascade order of the rules is the same
// in either result. Selectors are compared exactly, including case: ".twoColTable" and
// ".TwoColTable" are different entries here.
std::u16string BuildPrintRules(bool aOlder) {
  std::u16string Text = u"\r\n";
  for (const THtmlPrintRule& Rule : HtmlPrintRules) {
    std::u16string_view Declarations = Rule.Declarations;
    if (aOlder) {
      // These two headings belong to the current style alone, so they are dropped before a
      // replacement is looked up.
      if (Rule.Selector == u"h5" || Rule.Selector == u"h6") continue;
      for (const THtmlPrintRule& Older : HtmlOlderPrintRules) {
        if (Older.Selector == Rule.Selector) Declarations = Older.Declarations;
      }
    }
    // For the selector "b" this yields "b {padding: 0px; margin: 0px;}" and a line break.
    Text.append(Rule.Selector).append(u" {").append(Declarations).append(u";}\r\n");
  }
  return Text;
}

// Shared by the whole program and not by one toolbar or editor: a change affects the next output
// of each of them.
TfwHtmlPrintStyleKind GPrintStyleKind = hpsCurrent;

// The renderer lives for one output call; its owner (the main form) would free it otherwise.
struct TFreeHtmlRenderer {
  // Used in place of delete by the smart pointer, so the component is released through its own
  // Free while its owner still exists.
  void operator()(TfwHtmlPDFRenderer* aRenderer) const { aRenderer->Free(); }
};
using THtmlRendererPtr = std::unique_ptr<TfwHtmlPDFRenderer, TFreeHtmlRenderer>;

// The main form is preferred as owner because the renderer's constructor parents itself to an
// owner that is a window control. Before there is a main form the application object owns it.
// Either way the returned pointer ends its life first, at the end of the output call.
THtmlRendererPtr NewHtmlRenderer() {
  TComponent* Owner = Application().MainForm();
  return THtmlRendererPtr(Make<TfwHtmlPDFRenderer>(Owner != nullptr ? Owner : &Application()));
}

}  // namespace

TfwHtmlPrintStyleKind HtmlPrintStyleKind() { return GPrintStyleKind; }

// Takes effect on later calls that read the rules. Toolbar buttons that already exist are not
// added or removed by it.
void SetHtmlPrintStyleKind(TfwHtmlPrintStyleKind Value) { GPrintStyleKind = Value; }

// Both texts are built once, on the first call, and live until the program ends, so the returned
// view stays valid. Only the choice between them is made per call, which lets the kind change at
// run time without rebuilding anything.
std::u16string_view HtmlPrintStyleRules() {
  static const std::u16string Current = BuildPrintRules(false), Older = BuildPrintRules(true);
  return GPrintStyleKind == hpsOlder ? Older : Current;
}

// The style block put in front of a saved HTM document. The rules sit inside comment marks within
// the style element, so the text has to be used as a whole and is not plain CSS; callers needing
// CSS take HtmlPrintStyleRules.
std::u16string HtmlPrintStyleText() {
  std::u16string Text = u" <!-- PAPER PRINTING STYLE -->\r\n<style><!--";
  Text.append(HtmlPrintStyleRules()).append(u"--></style>\r\n");
  return Text;
}

// Asked in two places: when the toolbar decides on its "Save as HTM" button, and again in
// SaveToHTMLWithImages, which refuses on its own should the kind have changed since.
bool HtmlFileOutputOffered() { return GPrintStyleKind == hpsCurrent; }

// Tries the source as an embedded data address first, which needs no database, and only then as an
// Images row such as "ID=12" or "12". A source that is neither gives an empty vector, which
// callers treat as no picture.
std::vector<uint8_t> fwHtmlImageBytes(std::u16string_view aSource) {
  std::vector<uint8_t> Bytes = HtmlDataAddressBytes(aSource);
  if (!Bytes.empty()) return Bytes;
  return TfwHtmlEditor::DBImageBytes(aSource);
}

// An invisible editor that exists to load markup and answer picture requests. The handler is
// installed here, ahead of any document, so that the first SetHtml already finds it in place.
TfwHtmlPDFRenderer::TfwHtmlPDFRenderer(TComponent* aOwner) : THtmlEditor(aOwner) {
  SetVisible(false);
  if (auto* Form = dynamic_cast<TWinControl*>(aOwner)) SetParent(Form);
  SetBounds(0, 0, 10, 10);
  // Captures nothing, so it depends on neither the renderer nor a toolbar still being alive.
  OnImageRequest = [](TObject*, const std::u16string& Source, std::vector<uint8_t>& Bytes) {
    Bytes = fwHtmlImageBytes(Source);
  };
}

// Works on a separately parsed copy of the markup, since the changed tree is written back as text.
// Root owns the elements that the loop's pointers refer to and must outlive the loop.
void TfwHtmlPDFRenderer::EmbedImages() {
  std::unique_ptr<THtmlElement> Root = ParseHtml(Markup());
  bool Changed = false;
  for (THtmlElement* Image : HtmlElementsByTag(*Root, u"img")) {
    const std::u16string Source = Image->Attribute(u"src");
    // Already embedded pictures stay as they are, which also makes a second call leave them alone.
    if (!HtmlDataAddressBytes(Source).empty()) continue;
    const std::u16string Address = HtmlImageDataAddress(RequestImage(Source));
    // No bytes could be turned into a data address, so the original source is kept and the other
    // pictures still get their turn.
    if (Address.empty()) continue;
    Image->SetAttribute(u"src", Address);
    Changed = true;
  }
  // The document is loaded again only if a source was replaced; otherwise the markup stays exactly
  // as the editor holds it.
  if (Changed) SetHtml(WriteHtml(*Root));
}

// The order matters: EmbedImages reads the renderer's own Markup, so the document has to be loaded
// before it. The renderer is freed on return, after its markup has been copied into the result.
std::u16string RenderHTMLWithImages(const std::u16string& aUnRenderedHTML) {
  THtmlRendererPtr Renderer = NewHtmlRenderer();
  Renderer->SetStyleSheet(std::u16string(HtmlPrintStyleRules()));
  Renderer->SetHtml(aUnRenderedHTML);
  Renderer->EmbedImages();
  return Renderer->Markup();
}

// Checks the file name only and tells the user when it is blank. An empty document is turned down
// by SaveHTMLToPDFFile, which returns false without a message.
bool SaveToPDFFile(TfwHtmlEditor& aEditor, const std::u16string& aFileName) {
  if (Trim(aFileName).empty()) {
    ShowTimedMessage(u"No \"filename\" supplied to save file");
    return false;
  }
  return SaveHTMLToPDFFile(aEditor.HTMLText(), aFileName);
}

bool SaveHTMLToPDFFile(const std::u16string& aUnRenderedHTML, const std::u16string& aFileName) {
  if (Trim(aUnRenderedHTML).empty()) return false;
  THtmlPrintOptions Options;
  Options.Title = aFileName;
  // The print job gets the rules again through its options, because RenderHTMLWithImages hands
  // back markup and the renderer that had the style sheet is gone by then.
  Options.StyleSheet = std::u16string(HtmlPrintStyleRules());
  Options.PaperSize = ppA4;
  Options.MarginMillimetres = fwHtmlPdfMarginMillimetres;
  std::unique_ptr<TPrintJob> Document = CreateHtmlPrintJob(RenderHTMLWithImages(aUnRenderedHTML), Options);
  Document->Pdf(aFileName);
  // Releases the print job before the message appears, so the job is finished with when the user
  // is told of the file.
  Document.reset();
  ShowTimedMessageFmt(fwSavedAsFileMessage, aFileName);
  return true;
}

// Returns false, silently, for blank markup or while the older print style is chosen.
bool SaveToHTMLWithImages(const std::u16string& aUnRenderedHTML, const std::u16string& aFileName) {
  if (Trim(aUnRenderedHTML).empty() || !HtmlFileOutputOffered()) return false;
  // The rendered markup goes through the parser and writer once more; the parsed tree is a
  // temporary that lasts until WriteHtml has returned its text. The style block is put in front
  // afterwards, so it does not pass through the parser.
  const std::u16string Markup = WriteHtml(*ParseHtml(RenderHTMLWithImages(aUnRenderedHTML)));
  GlobalDialogs()->SaveTextFile(HtmlPrintStyleText() + Markup, u"htm", aFileName, true);
  ShowTimedMessageFmt(fwSavedAsFileMessage, aFileName);
  return true;
}

// ---- The toolbar ----

namespace {

// What the toolbar asks of the framework editor it serves (a plain pack editor has no menu or search).
TfwHtmlEditor* fwEditorOf(IfwHtmlEditor* aEditor) { return dynamic_cast<TfwHtmlEditor*>(aEditor); }
// Gives nullptr for a missing editor as well as for a plain one, and CreateReadWriteUI then leaves
// out the "Actions" button.
TfwPopupMenu* fwHtmlEditorMenu(IfwHtmlEditor* aEditor) {
  TfwHtmlEditor* E = fwEditorOf(aEditor);
  return E != nullptr ? E->HTMLMenu : nullptr;
}
// Sets NewSearch together with the text, so the next find starts afresh and not from the previous
// hit.
void fwHtmlEditorSetSearch(IfwHtmlEditor* aEditor, const std::u16string& aText) {
  if (TfwHtmlEditor* E = fwEditorOf(aEditor)) {
    E->SearchEditText = aText;
    E->NewSearch = true;
  }
}
// aNext continues from the last hit.
void fwHtmlEditorFind(IfwHtmlEditor* aEditor, bool aNext) {
  if (TfwHtmlEditor* E = fwEditorOf(aEditor)) {
    // NewSearch is only ever cleared here. With aNext false it keeps its value, so a find right
    // after fwHtmlEditorSetSearch is a new search.
    if (aNext) E->NewSearch = false;
    E->FindClick(E);
  }
}
// Prefers HTMLText of the framework editor and falls back to the plain control's markup, which is
// why the caller must pass a live aPlain.
std::u16string fwHtmlEditorText(IfwHtmlEditor* aEditor, THtmlEditor& aPlain) {
  TfwHtmlEditor* E = fwEditorOf(aEditor);
  return E != nullptr ? E->HTMLText() : aPlain.Markup();
}

}  // namespace

// Makes a flat list: each heading from h1 to h5 with text becomes one element of the same tag, in
// document order. Its "content" attribute keeps the trimmed text, and TOCElementClick uses that
// together with the tag to find the heading again, so both sides must trim alike.
std::u16string HtmlTableOfContents(THtmlEditor& aEditor) {
  auto Body = THtmlElement::NewElement(u"body");
  for (THtmlElement* E : aEditor.Elements()) {
    const std::u16string& Tag = E->Tag();
    // The length test comes first and protects the two index reads. "h3" passes, while "h6", "hr"
    // and "table" are skipped.
    if (Tag.size() != 2 || Tag[0] != u'h' || Tag[1] < u'1' || Tag[1] > u'5') continue;
    const std::u16string Text(Trim(E->InnerText()));
    if (Text.empty()) continue;
    THtmlElement* Entry = Body->AppendChild(THtmlElement::NewElement(Tag));
    Entry->SetAttribute(u"content", Text);
    Entry->AppendChild(THtmlElement::NewText(Text));
  }
  return u"<html>" + WriteInnerHtml(*Body) + u"</html>";
}

// Compares in lower case but returns the name as given: for ".pdf", "Report.PDF" is unchanged and
// "Report" becomes "Report.pdf".
std::u16string WithFileExtension(const std::u16string& aFileName, std::u16string_view aExtension) {
  if (MapLowerCase(aFileName).find(MapLowerCase(std::u16string(aExtension))) != std::u16string::npos) return aFileName;
  return aFileName + std::u16string(aExtension);
}

TfwHtmlEdToolbar::TfwHtmlEdToolbar(TComponent* aOwner) : TfwToolbar(aOwner) {}

TfwHtmlEdToolbar::~TfwHtmlEdToolbar() = default;

void TfwHtmlEdToolbar::SetHtmlEditor(THtmlEditor* Value) {
  FHtmlEditor = Value;
  // The editor may be set before the controls exist; the track bar then takes its zoom when
  // CreateReadOnlyUI makes it.
  if (ViewerTrackBar == nullptr || FHtmlEditor == nullptr) return;
  // Following the editor is no choice of the user's: nothing is stored.
  FFollowingZoom = true;
  // Moving the bar runs TrackBarChange, which returns at once while the flag is up. Without the
  // flag the zoom would be written back as the user's setting.
  ViewerTrackBar->SetPosition(FHtmlEditor->Zoom());
  FFollowingZoom = false;
}

// The seam is stored first, then the control behind it goes to the other overload. A null argument
// clears both, and the handlers then do nothing.
void TfwHtmlEdToolbar::SetHtmlEditor(IfwHtmlEditor* aEditor) {
  FEditorSeam = aEditor;
  SetHtmlEditor(aEditor != nullptr ? dynamic_cast<THtmlEditor*>(aEditor->Control()) : nullptr);
}

void TfwHtmlEdToolbar::CreateReadOnlyUI() {
  // The table of contents box doubles as the mark that the controls exist, so a repeated call adds
  // nothing.
  if (peTOC != nullptr) return;
  peTOC = Make<TPopupEdit>(this);
  peTOC->SetBounds(0, 0, 50, 22);
  peTOC->SetColor(clWhite);
  peTOC->SetText(u"TOC");
  peTOC->SetHint(u"Table Of Contents Jump Box\rClick on arrow to open list, then click on an item to jump to it");
  peTOC->SetShowHint(true);
  // The box shows what was picked; nothing is typed into it.
  peTOC->OnKeyPress = [](TObject*, char16_t& Key) { Key = 0; };
  TableOfContents = Make<THtmlPanel>(this);
  TableOfContents->SetVisible(false);
  TableOfContents->SetBounds(0, 0, 600, 800);
  TableOfContents->SetStyleSheet(std::u16string(fwTableOfContentsStyleSheet));
  TableOfContents->SetContent(u"<html/>");
  // The handlers capture the toolbar and look up its editor when they run, so setting another
  // editor later needs no new wiring.
  TableOfContents->OnElementClick = [this](TObject*, THtmlElement* Element) { TOCElementClick(Element); };
  peTOC->SetPopupControl(TableOfContents);
  peTOC->OnInitPopup = [this](TObject*) { TOCPopup(); };
  AddControl(peTOC);

  SearchEdit = Make<TButtonEdit>(this);
  SearchEdit->SetBounds(0, 0, 120, 22);
  SearchEdit->SetHint(u"Type text to highlight in document. Click \"Find\" button to find / find next");
  SearchEdit->SetShowHint(true);
  SearchEdit->AddButton({u"Find", u"Find / find next", true, true});
  SearchEdit->SetTabOrder(8);
  SearchEdit->OnChange = [this](TObject*) { SearchChange(); };
  SearchEdit->OnKeyUp = [this](TObject*, uint16_t& Key, TShiftState) { SearchKeyUp(Key); };
  SearchEdit->OnButtonClick = [this](TObject*, int32_t) { fwHtmlEditorFind(FEditorSeam, false); };
  AddControl(SearchEdit);

  ViewerTrackBar = Make<TTrackBar>(this);
  ViewerTrackBar->SetMin(25);
  ViewerTrackBar->SetMax(400);
  ViewerTrackBar->SetFrequency(20);
  // Set after the range and before OnChange is assigned, so taking over the initial zoom stores
  // nothing.
  ViewerTrackBar->SetPosition(FHtmlEditor != nullptr ? FHtmlEditor->Zoom() : 100);
  ViewerTrackBar->SetBounds(0, 0, 150, 22);
  ViewerTrackBar->SetHint(u"Track bar for viewer\rmove position of cursor to shrink / expand font sizes");
  ViewerTrackBar->SetShowHint(true);
  ViewerTrackBar->OnChange = [this](TObject*) { TrackBarChange(); };
  AddControl(ViewerTrackBar);

  AddButton(u"Save as PDF", 271, [this](TObject*) { SaveAsPDFClick(); }, u"Save current content as a PDF File on disk");
  // Decided once, at creation, from the print style kind of that moment.
  if (HtmlFileOutputOffered())
    AddButton(u"Save as HTM", 60, [this](TObject*) { SaveAsHTMClick(); }, u"Save current content as a HTML File on disk");
  LayoutControls();
}

// Builds on the read-only controls, so it can be called alone. The menu and the sample panel's
// style sheet are taken from the editor as it is now; an editor set later does not change them.
void TfwHtmlEdToolbar::CreateReadWriteUI() {
  CreateReadOnlyUI();
  if (TfwPopupMenu* Menu = fwHtmlEditorMenu(FEditorSeam)) AddDropButton(u"Actions", 30, Menu, u"");
  // Each entry pairs a button with a member function pointer, which the click handler copies and
  // calls on this toolbar.
  for (auto [Caption, Image, Hint, Click] :
       {std::tuple<const char16_t*, int32_t, const char16_t*, void (TfwHtmlEdToolbar::*)()>{
            u"NumberedList", 273, u"Add a numbered list in the document", &TfwHtmlEdToolbar::NumberedListClick},
        {u"BulletList", 274, u"Add a bulleted / un-ordered list", &TfwHtmlEdToolbar::BulletListClick},
        {u"URL", 275, u"Add a \"URL\" external web-address link", &TfwHtmlEdToolbar::URLClick}}) {
    TToolButton* Button = AddButton(Caption, Image, [this, Click](TObject*) { (this->*Click)(); }, Hint);
    // The two list buttons show just their picture at a width of 32; the link button, image 275,
    // keeps its caption.
    if (Button != nullptr && Image != 275) {
      Button->SetShowCaption(false);
      Button->SetWidth(32);
    }
  }
  peStyles = Make<TPopupEdit>(this);
  peStyles->SetBounds(0, 0, 80, 22);
  peStyles->SetColor(clWhite);
  peStyles->SetText(u"Styles");
  peStyles->OnKeyPress = [](TObject*, char16_t& Key) { Key = 0; };
  StylesPanel = Make<THtmlPanel>(this);
  StylesPanel->SetVisible(false);
  StylesPanel->SetBounds(0, 0, 400, 500);
  if (FHtmlEditor != nullptr) StylesPanel->SetStyleSheet(FHtmlEditor->StyleSheet());
  StylesPanel->SetContent(std::u16string(fwStylesSampleHtml));
  StylesPanel->OnLinkClick = [this](TObject*, const std::u16string& Href) {
    peStyles->CloseUp(true);
    peStyles->SetText(Href);
  };
  peStyles->SetPopupControl(StylesPanel);
  AddControl(peStyles);
  // Adding a control moves it to the toolbar's start; the row is laid out again in order.
  LayoutControls();
}

// The list is rebuilt each time the box opens, so headings edited in the meantime are included.
void TfwHtmlEdToolbar::TOCPopup() {
  if (FHtmlEditor != nullptr) TableOfContents->SetContent(HtmlTableOfContents(*FHtmlEditor));
  TableOfContents->SetBounds(0, 0, 400, 800);
}

void TfwHtmlEdToolbar::TOCElementClick(THtmlElement* aElement) {
  while (aElement != nullptr && !aElement->HasAttribute(u"content")) aElement = aElement->Parent();
  if (aElement == nullptr) return;
  const std::u16string Content = aElement->Attribute(u"content");
  if (!Content.empty() && FHtmlEditor != nullptr) {
    for (THtmlElement* E : FHtmlEditor->Elements()) {
      // Matches on tag and trimmed text, so an h2 "Notes" is not mistaken for an h3 "Notes". Among
      // equal headings the first one with a position is used.
      if (E->Tag() != aElement->Tag() || Trim(E->InnerText()) != Content) continue;
      const int32_t Position = FHtmlEditor->ElementPosition(E);
      // A negative value is no place to scroll to, so the search goes on to the next matching
      // heading.
      if (Position < 0) continue;
      FHtmlEditor->ScrollToTop(Position);
      return;
    }
  }
  peTOC->CloseUp(false);
  peTOC->SetText(Content);
}

// Highlighting goes to the pack's control and so works with a plain editor too, unlike finding,
// which needs the framework editor.
void TfwHtmlEdToolbar::SearchChange() {
  if (FHtmlEditor == nullptr) return;
  FHtmlEditor->HighlightText(MapLowerCase(SearchEdit->Text()));
  FHtmlEditor->Invalidate();
}

void TfwHtmlEdToolbar::SearchKeyUp(uint16_t aKey) {
  // Runs on each key release, so the editor already holds the typed text when the "Find" button is
  // clicked. It also sets NewSearch; for F3 the following call clears it again, which makes that
  // key continue from the last hit.
  fwHtmlEditorSetSearch(FEditorSeam, SearchEdit->Text());
  if (aKey == VK_F2) fwHtmlEditorFind(FEditorSeam, false);
  else if (aKey == VK_F3) fwHtmlEditorFind(FEditorSeam, true);
}

// A framework editor both applies and stores the zoom for the user; a plain one just applies it.
void TfwHtmlEdToolbar::TrackBarChange() {
  if (FHtmlEditor == nullptr || FFollowingZoom) return;
  if (TfwHtmlEditor* E = fwEditorOf(FEditorSeam)) {
    E->SetZoomAndStore(ViewerTrackBar->Position());
    return;
  }
  FHtmlEditor->SetZoom(ViewerTrackBar->Position());
}

// aExtension must begin with its dot: the dialog gets it without ("pdf"), the file name with it
// (".pdf"). An empty result means that nothing usable was chosen and the user has been told, so
// callers simply stop.
std::u16string TfwHtmlEdToolbar::AskFileName(const std::u16string& aFilter, std::u16string_view aExtension) {
  const std::u16string Chosen = GlobalDialogs()->GetSaveFileName(std::u16string(aExtension.substr(1)), u"", aFilter);
  if (Trim(Chosen).empty()) {
    ShowTimedMessage(fwNoValidFileSelected);
    return {};
  }
  return WithFileExtension(Chosen, aExtension);
}

void TfwHtmlEdToolbar::SaveAsPDFClick() {
  if (FHtmlEditor == nullptr) return;
  const std::u16string Name = AskFileName(u"PDF|*.pdf", u".pdf");
  if (Name.empty()) return;
  if (TfwHtmlEditor* E = fwEditorOf(FEditorSeam)) SaveToPDFFile(*E, Name);
  else SaveHTMLToPDFFile(FHtmlEditor->Markup(), Name);
}

void TfwHtmlEdToolbar::SaveAsHTMClick() {
  if (FHtmlEditor == nullptr) return;
  const std::u16string Name = AskFileName(u"HTM|*.htm", u".htm");
  if (!Name.empty()) SaveToHTMLWithImages(fwHtmlEditorText(FEditorSeam, *FHtmlEditor), Name);
}

// Puts the whole trimmed selection into a single list item. With nothing selected, the item gets a
// non-breaking space so that it is not empty. The tree is built only to be written out as markup
// and is freed on return.
void TfwHtmlEdToolbar::InsertList(std::u16string_view aTag) {
  if (FHtmlEditor == nullptr || FHtmlEditor->ReadOnly()) return;
  auto List = THtmlElement::NewElement(std::u16string(aTag));
  THtmlElement* Item = List->AppendChild(THtmlElement::NewElement(u"li"));
  const std::u16string Selected(Trim(FHtmlEditor->SelText()));
  Item->AppendChild(THtmlElement::NewText(Selected.empty() ? std::u16string(u"\u00A0") : Selected));
  FHtmlEditor->InsertHtml(WriteHtml(*List));
}

void TfwHtmlEdToolbar::NumberedListClick() { InsertList(u"ol"); }
void TfwHtmlEdToolbar::BulletListClick() { InsertList(u"ul"); }

// Cancelling or a blank address inserts nothing. The trimmed address is used as the link target
// without a check of its form, and also as the visible text when nothing is selected.
void TfwHtmlEdToolbar::URLClick() {
  if (FHtmlEditor == nullptr || FHtmlEditor->ReadOnly()) return;
  std::u16string Address;
  if (!InputQuery(u"URL", u"Web address:", Address) || Trim(Address).empty()) return;
  auto Link = THtmlElement::NewElement(u"a");
  Link->SetAttribute(u"href", std::u16string(Trim(Address)));
  const std::u16string Selected(Trim(FHtmlEditor->SelText()));
  Link->AppendChild(THtmlElement::NewText(Selected.empty() ? std::u16string(Trim(Address)) : Selected));
  FHtmlEditor->InsertHtml(WriteHtml(*Link));
}

// The lookup first makes repeated calls harmless. The factory passes the owner on to the
// constructor and hands the new toolbar to the registry's caller.
void RegisterHtmlEdToolbarClasses() {
  if (FindClass(fwHtmlEdToolbarClass) == nullptr)
    RegisterClass(fwHtmlEdToolbarClass, [](TComponent* Owner) -> std::unique_ptr<TComponent> {
      return std::make_unique<TfwHtmlEdToolbar>(Owner);
    });
}

}  // namespace kvr
