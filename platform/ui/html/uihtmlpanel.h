// The HTML panel: a read-only view of HTML with a style sheet (the CSS Qt's rich text supports). It
// runs no script and fetches nothing itself: every picture is asked of OnImageRequest by its source,
// every link click goes to OnLinkClick and the panel stays where it is. Its content is kept as our
// element model, so that elements can be listed by tag, jumped to, and read and replaced as markup.
// GUI thread only.
#pragma once

#include "platform/ui/html/uihtmlmodel.h"
#include "platform/ui/uicontrols.h"
#include "platform/ui/uiprint.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace kvr {

// Bytes of a picture (JPEG, PNG, …) for Source; left empty, no picture is shown.
using THtmlImageRequestEvent = std::function<void(TObject* Sender, const std::u16string& Source, std::vector<uint8_t>& Bytes)>;
using THtmlLinkClickEvent = std::function<void(TObject* Sender, const std::u16string& Href)>;
using THtmlElementEvent = std::function<void(TObject* Sender, THtmlElement* Element)>;

class THtmlPanel : public TWinControl {
 public:
  explicit THtmlPanel(TComponent* AOwner);
  ~THtmlPanel() override;
  std::u16string ClassName() const override { return u"THtmlPanel"; }

  // The content as our writer writes it (scripts and event attributes gone); setting replaces the page
  // and frees every element of the old one.
  std::u16string Content() const;
  void SetContent(const std::u16string& Value);
  const std::u16string& StyleSheet() const { return FStyleSheet; }
  void SetStyleSheet(const std::u16string& Value);
  // Per cent of the text's own size (10 to 500).
  int32_t Scale() const { return FScale; }
  void SetScale(int32_t Value);

  // The page's elements (valid until the content changes).
  THtmlElement& Document() { return *FRoot; }
  std::vector<THtmlElement*> ElementsByTag(std::u16string_view Tag) { return HtmlElementsByTag(*FRoot, Tag); }
  // Scrolls so that the element's first text is at the top; false when it shows no text.
  bool ScrollToElement(const THtmlElement* Element);
  // The innermost element of the text last clicked, nullptr before a click or after a content change.
  THtmlElement* ClickedElement() const { return FClicked; }
  // The element under a point of the panel (its coordinates), nullptr for none.
  THtmlElement* ElementAt(TPoint Point) const;
  std::u16string OuterHtml(const THtmlElement* Element) const { return Element != nullptr ? WriteHtml(*Element) : std::u16string(); }
  // Puts Html (read as the content of Element's parent, made safe) in Element's place, frees Element
  // and shows the page again; answers the first element that took its place, nullptr when none did
  // (the root cannot be replaced).
  THtmlElement* SetOuterHtml(THtmlElement* Element, const std::u16string& Html);

  // Selects the next match of Text after the selection (before it Backwards); false when there is none.
  bool Find(const std::u16string& Text, bool MatchCase = false, bool Backwards = false);
  // Marks every match of Text (ignoring case) with a highlight; answers how many. Empty Text clears.
  int32_t HighlightText(const std::u16string& Text);
  std::u16string SelText() const;

  // The page as a print job (a copy, laid out on its sheets), through the printer dialog, as a PDF.
  std::unique_ptr<TPrintJob> CreatePrintJob(const std::u16string& Title) const;
  bool Print(const std::u16string& Title);
  bool SaveToPdf(const std::u16string& FileName);

  THtmlImageRequestEvent OnImageRequest;
  THtmlLinkClickEvent OnLinkClick;
  THtmlElementEvent OnElementClick;
  // The pointer moved over the panel (no button needed).
  TNotifyEvent OnMouseMove;

  // The widget's side.
  std::vector<uint8_t> RequestImage(const std::u16string& Source);
  void Clicked(TPoint Point, const std::u16string& Href);
  void PointerMoved();

 private:
  void Render();
  void ApplyScale();

  std::unique_ptr<THtmlElement> FRoot;
  std::vector<const THtmlElement*> FMarks;
  std::unordered_map<const THtmlElement*, size_t> FMarkOf;
  std::u16string FStyleSheet;
  int32_t FScale = 100;
  THtmlElement* FClicked = nullptr;
};

}  // namespace kvr
