// The HTML editor's toolbar and the HTML output of documents: any HTML text rendered to a PDF file or
// written as a self-contained HTML file, both under the print style text, with the database pictures
// of the text embedded as data. The print style in force is chosen once at program start. GUI thread
// only.
#pragma once

#include "framework/controls/fwhtmleditorseam.h"
#include "framework/controls/uToolbars.h"
#include "platform/ui/html/uihtmleditor.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

class TButtonEdit;
class TfwHtmlEditor;
class THtmlPanel;
class TPopupEdit;
class TTrackBar;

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

// The bytes behind an img source of a framework HTML text: a data: address's own bytes, else the
// framework editor's database picture; empty for any other source.
std::vector<uint8_t> fwHtmlImageBytes(std::u16string_view aSource);

// The markup of aUnRenderedHTML laid out by a renderer under the print style, pictures embedded.
std::u16string RenderHTMLWithImages(const std::u16string& aUnRenderedHTML);
// The editor's HTML text as a PDF file; a blank name shows "No \"filename\" supplied to save file".
bool SaveToPDFFile(TfwHtmlEditor& aEditor, const std::u16string& aFileName);
// aUnRenderedHTML as a PDF file aFileName (A4, fwHtmlPdfMarginMillimetres), then the timed message
// fwSavedAsFileMessage. A blank text writes nothing, shows nothing and answers false.
bool SaveHTMLToPDFFile(const std::u16string& aUnRenderedHTML, const std::u16string& aFileName);
// The print style text followed by the rendered markup, written to aFileName without a dialog, then the
// same message. Blank text, or the older print style: nothing written, false.
bool SaveToHTMLWithImages(const std::u16string& aUnRenderedHTML, const std::u16string& aFileName);

// The table-of-contents jump box's style sheet.
inline constexpr std::u16string_view fwTableOfContentsStyleSheet =
    u"body {background: white; font-family: Tahoma; font-size: 9pt; color: #305090; padding: 3px 3px;}"
    u"h1,h2,h3,h4,h5 {white-space: nowrap; cursor: pointer;  }"
    u"h1:hover, h2:hover, h3:hover, h4:hover, h5:hover {text-decoration: underline}h1 {font-size: 11pt}"
    u"h2 {margin-left: 8px; font-size: 10pt}h3 {margin-left: 16px; font-size: 9pt}h4 {margin-left: 24px; font-size: 8pt}";
inline constexpr std::u16string_view fwStylesSampleHtml =
    u"<html><a HREF=\"h1\"><h1>Main Title ...</h1></a><a HREF=\"h2\"><h2>Heading ...</h2></a>"
    u"<a HREF=\"h3\"><h3>Sub Heading... </a></h3><a HREF=\"h4\"><h4>Bold / List Heading</h4></a><html/>";
inline constexpr std::u16string_view fwNoValidFileSelected = u"No Valid File Selected";

// The headings h1 to h5 of a document in order, each as "<hN content=\"text\">text</hN>" (text
// escaped): the jump box's list.
std::u16string HtmlTableOfContents(THtmlEditor& aEditor);
// aFileName, with aExtension (".pdf") appended unless the name holds it in any letter case.
std::u16string WithFileExtension(const std::u16string& aFileName, std::u16string_view aExtension);

// The toolbar of an HTML editor: the viewer build (jump box, search box, zoom, PDF and HTML file
// output) and the editor build, which adds the editor's menu, list and link buttons and the style
// samples. Set the editor before building.
class TfwHtmlEdToolbar : public TfwToolbar, public IfwHtmlEdToolbar {
 public:
  explicit TfwHtmlEdToolbar(TComponent* aOwner);
  ~TfwHtmlEdToolbar() override;
  std::u16string ClassName() const override { return u"TfwHtmlEdToolbar"; }

  THtmlEditor* HtmlEditor() const { return FHtmlEditor; }
  // Also sets the track bar to the editor's zoom when the track bar exists.
  void SetHtmlEditor(THtmlEditor* Value);
  void SetHtmlEditor(IfwHtmlEditor* aEditor) override;
  // Once per toolbar: later calls do nothing.
  void CreateReadOnlyUI() override;
  // The viewer build, then the editor additions (call once).
  void CreateReadWriteUI() override;

  // The handlers, as the controls run them.
  void TOCPopup();
  void TOCElementClick(THtmlElement* aElement);
  void SearchChange();
  void SearchKeyUp(uint16_t aKey);
  void TrackBarChange();
  void SaveAsPDFClick();
  void SaveAsHTMClick();
  void StylesElementClick(THtmlElement* aElement);
  void NumberedListClick();
  void BulletListClick();
  void URLClick();

  TPopupEdit* peStyles = nullptr;
  TPopupEdit* peTOC = nullptr;
  TButtonEdit* SearchEdit = nullptr;
  THtmlPanel* StylesPanel = nullptr;
  THtmlPanel* TableOfContents = nullptr;
  TTrackBar* ViewerTrackBar = nullptr;

 private:
  // A file named in the save dialog with aFilter and given aExtension; empty (after the timed message
  // fwNoValidFileSelected) when none was chosen.
  std::u16string AskFileName(const std::u16string& aFilter, std::u16string_view aExtension);
  void InsertList(std::u16string_view aTag);
  THtmlEditor* FHtmlEditor = nullptr;
  IfwHtmlEditor* FEditorSeam = nullptr;
  bool FFollowingZoom = false;
};

// Registers TfwHtmlEdToolbar under fwHtmlEdToolbarClass (unless a class is there already).
void RegisterHtmlEdToolbarClasses();

}  // namespace kvr
