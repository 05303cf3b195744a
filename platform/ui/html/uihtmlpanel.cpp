/*
 * Keeps a page as an element tree and shows it in a Qt text browser. Setting the content, the
 * style sheet or an element's markup ends in Render, which writes the tree as marked rich text and
 * refills FMarks and FMarkOf, the table between text nodes and their anchor numbers. ElementAt and
 * ScrollToElement read that table, so it must match both the tree and the document on show.
 * Clicks, pointer moves and picture requests go the other way, from the browser widget through the
 * panel to the owner's handlers.
 */
#include "platform/ui/html/uihtmlpanel.h"

#include "platform/ui/html/uihtmlqt.h"
#include "platform/ui/uipeer.h"

#include <QImage>
#include <QMouseEvent>
#include <QPointer>
#include <QTextBlock>
#include <QTextBrowser>

#include <algorithm>

namespace kvr {

namespace {

class TBrowser : public QTextBrowser {
 public:
  explicit TBrowser(THtmlPanel* Panel) : FPanel(Panel) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setReadOnly(true);
    // Without tracking, Qt reports moves only while a button is held, and OnMouseMove would stay
    // silent on plain hovering.
    viewport()->setMouseTracking(true);
  }

  // Pictures come from the panel's owner; nothing else (style sheets, pages) is ever fetched.
  QVariant loadResource(int Type, const QUrl& Name) override {
    if (Type != QTextDocument::ImageResource) return {};
    std::vector<uint8_t> Bytes;
    // Bytes is read on the next lines, so the handler has to fill it before CallEvent returns.
    FPanel->CallEvent([&] { Bytes = FPanel->RequestImage(FromQString(Name.toString())); });
    QImage Image;
    if (!Bytes.empty()) Image.loadFromData(Bytes.data(), static_cast<int>(Bytes.size()));
    // No bytes and bytes that do not decode both end here, as an invalid variant.
    if (Image.isNull()) return {};
    return Image;
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* Event) override {
    QTextBrowser::mouseReleaseEvent(Event);
    if (Event->button() != Qt::LeftButton) return;
    const QPoint At = Event->position().toPoint();
    // Read before Clicked runs: a handler there may replace the document that holds the anchor.
    const std::u16string Href = FromQString(anchorAt(At));
    // anchorAt wants viewport coordinates, ElementAt the panel's, which include the frame around
    // the viewport.
    const QPoint InPanel = viewport()->mapTo(this, At);
    FPanel->Clicked(TPoint{InPanel.x(), InPanel.y()}, Href);
  }
  void mouseMoveEvent(QMouseEvent* Event) override {
    QTextBrowser::mouseMoveEvent(Event);
    FPanel->PointerMoved();
  }

 private:
  THtmlPanel* FPanel;
};

TBrowser* BrowserOf(const THtmlPanel* Panel) { return WidgetAs<TBrowser>(Panel); }

}  // namespace

THtmlPanel::THtmlPanel(TComponent* AOwner) : TWinControl(AOwner), FRoot(ParseHtml(u"")) {
  auto* W = new TBrowser(this);
  AttachPeer(std::make_unique<TControlPeer>(this, W));
  SetBounds(0, 0, 400, 300);
  SetColor(clWindow);
  Render();
}

THtmlPanel::~THtmlPanel() = default;

std::u16string THtmlPanel::Content() const { return WriteHtml(*FRoot); }

// Assigning frees the old tree, so the pointers in FMarks, FMarkOf and FClicked are stale until
// Render has run. Nothing that reads them may come in between.
void THtmlPanel::SetContent(const std::u16string& Value) {
  FRoot = ParseHtml(Value);
  Render();
}

void THtmlPanel::SetStyleSheet(const std::u16string& Value) {
  FStyleSheet = Value;
  Render();
}

// Out-of-range values are pulled in: 5 becomes 10, 900 becomes 500. The document stays, so the
// marks and the clicked element stay valid.
void THtmlPanel::SetScale(int32_t Value) {
  FScale = std::clamp(Value, 10, 500);
  ApplyScale();
}

// Starts from the widget's font, not the document's current one, so repeated calls do not
// compound.
void THtmlPanel::ApplyScale() {
  auto* W = BrowserOf(this);
  ScaleDocumentFont(*W->document(), W->font(), FScale);
}

void THtmlPanel::Render() {
  FClicked = nullptr;
  auto* W = BrowserOf(this);
  const std::u16string Markup = WriteMarkedHtml(*FRoot, FMarks);
  FMarkOf.clear();
  for (size_t I = 0; I < FMarks.size(); ++I) FMarkOf.emplace(FMarks[I], I);
  // A fresh document each time: the old one's cache would keep the pictures of the old content.
  // The widget frees a document of its own making itself; one of ours is freed here.
  QPointer<QTextDocument> Old = W->document();
  // W must be the parent: a Qt document passes its picture loads on to a text widget that owns it,
  // which is how they reach TBrowser::loadResource.
  auto* Doc = new QTextDocument(W);
  // Qt applies the default style sheet while it reads HTML, so it has to be in place before
  // setHtml.
  Doc->setDefaultStyleSheet(ToQString(FStyleSheet));
  W->setDocument(Doc);
  ApplyScale();
  Doc->setHtml(ToQString(Markup));
  if (Old != nullptr && Old->parent() == W) delete Old.data();
  W->setTextCursor(QTextCursor(Doc));
  W->setExtraSelections({});
}

std::vector<uint8_t> THtmlPanel::RequestImage(const std::u16string& Source) {
  std::vector<uint8_t> Bytes;
  if (OnImageRequest) OnImageRequest(this, Source, Bytes);
  return Bytes;
}

// Walks the subtree depth first with children pushed in reverse, so the first marked text in page
// order wins. For a div with a picture and then a paragraph marked 7, it scrolls to kvr-t7.
bool THtmlPanel::ScrollToElement(const THtmlElement* Element) {
  if (Element == nullptr) return false;
  std::vector<const THtmlElement*> Stack{Element};
  while (!Stack.empty()) {
    const THtmlElement* N = Stack.back();
    Stack.pop_back();
    if (auto It = FMarkOf.find(N); It != FMarkOf.end()) {
      BrowserOf(this)->scrollToAnchor(TextMarkName(It->second));
      return true;
    }
    for (int32_t I = N->ChildCount(); I-- > 0;) Stack.push_back(N->Children(I));
  }
  return false;
}

THtmlElement* THtmlPanel::ElementAt(TPoint Point) const {
  auto* W = BrowserOf(this);
  const QPoint InViewport = W->viewport()->mapFrom(W, QPoint(Point.X, Point.Y));
  const QTextCursor C = W->cursorForPosition(InViewport);
  const int64_t Mark = MarkAt(*W->document(), C.position());
  // A mark names a text node, so the element answered is that node's parent.
  if (Mark < 0 || static_cast<size_t>(Mark) >= FMarks.size()) return nullptr;
  // The marks point into our own tree.
  return const_cast<THtmlElement*>(FMarks[static_cast<size_t>(Mark)])->Parent();
}

// FClicked is set before either handler, so both can ask for it. If the first handler replaces the
// page, Render clears it again, and the link handler then sees no clicked element.
void THtmlPanel::Clicked(TPoint Point, const std::u16string& Href) {
  FClicked = ElementAt(Point);
  if (FClicked != nullptr && OnElementClick) CallEvent([&] { OnElementClick(this, FClicked); });
  if (!Href.empty() && OnLinkClick) CallEvent([&] { OnLinkClick(this, Href); });
}

void THtmlPanel::PointerMoved() {
  if (OnMouseMove) CallEvent([&] { OnMouseMove(this); });
}

THtmlElement* THtmlPanel::SetOuterHtml(THtmlElement* Element, const std::u16string& Html) {
  if (Element == nullptr || Element->Parent() == nullptr) return nullptr;
  THtmlElement* Parent = Element->Parent();
  const int32_t Index = Element->Index();
  std::vector<std::unique_ptr<THtmlElement>> Nodes = ParseHtmlFragment(Html, Parent->Tag());
  // The parent, the index and the parsed nodes are all fetched before this, as Element is gone
  // afterwards. With Index 2 and three new nodes, they land at 2, 3 and 4.
  Parent->RemoveChild(Index);
  THtmlElement* First = nullptr;
  for (size_t I = 0; I < Nodes.size(); ++I) {
    THtmlElement* Added = Parent->InsertChild(Index + static_cast<int32_t>(I), std::move(Nodes[I]));
    // Text nodes are inserted but not answered, so plain text as Html gives nullptr although the
    // replacement took place.
    if (First == nullptr && Added->IsElement()) First = Added;
  }
  Render();
  return First;
}

bool THtmlPanel::Find(const std::u16string& Text, bool MatchCase, bool Backwards) {
  QTextDocument::FindFlags Flags;
  if (MatchCase) Flags |= QTextDocument::FindCaseSensitively;
  if (Backwards) Flags |= QTextDocument::FindBackward;
  return BrowserOf(this)->find(ToQString(Text), Flags);
}

int32_t THtmlPanel::HighlightText(const std::u16string& Text) {
  auto* W = BrowserOf(this);
  QList<QTextEdit::ExtraSelection> Marks;
  if (!Text.empty()) {
    QTextCursor C(W->document());
    // Each search starts after the previous match, so matches do not overlap: "aa" is found twice
    // in "aaaa".
    while (!(C = W->document()->find(ToQString(Text), C)).isNull()) {
      QTextEdit::ExtraSelection S;
      S.cursor = C;
      S.format.setBackground(QColor(0xFF, 0xEB, 0x3B));
      Marks.push_back(S);
    }
  }
  W->setExtraSelections(Marks);
  return static_cast<int32_t>(Marks.size());
}

std::u16string THtmlPanel::SelText() const {
  // Qt marks paragraph breaks in a selection with U+2029; callers get newlines.
  return FromQString(BrowserOf(this)->textCursor().selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n')));
}

std::unique_ptr<TPrintJob> THtmlPanel::CreatePrintJob(const std::u16string& Title) const {
  return std::make_unique<THtmlPrintJob>(*BrowserOf(this)->document(), Title);
}

bool THtmlPanel::Print(const std::u16string& Title) { return CreatePrintJob(Title)->Print(); }

bool THtmlPanel::SaveToPdf(const std::u16string& FileName) { return CreatePrintJob(FileName)->Pdf(FileName); }

}  // namespace kvr
