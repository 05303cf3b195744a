/*
 * Edits HTML in a Qt text widget while keeping the page's own tags and attributes. Load writes the
 * parsed tree with numbered marks and hands it to Qt; Adopt then turns the marks into format
 * properties that name the source nodes of runs, paragraphs and tables. Edits are made to Qt's
 * document. Sync walks that document and writes a new tree from copies of the named nodes, noting
 * where each run went; Markup and the element queries work from that tree. Elements handed out are
 * freed by the next Sync or Load.
 */
#include "platform/ui/html/uihtmleditor.h"

#include "platform/rtl/rtlutf.h"
#include "platform/ui/html/uihtmlqt.h"
#include "platform/ui/html/uihtmlspell.h"
#include "platform/ui/uipeer.h"

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>

#include <algorithm>
#include <string>
#include <unordered_map>

namespace kvr {

namespace {

// Where the document keeps what it came from: indexes (plus one) into the editor's node list.
constexpr int NodeProperty = QTextFormat::UserProperty + 10;
constexpr int BlockProperty = QTextFormat::UserProperty + 11;
constexpr int TableProperty = QTextFormat::UserProperty + 12;

bool IsBlockTag(std::u16string_view Tag) {
  static constexpr std::u16string_view Tags[] = {
      u"address", u"article", u"aside", u"blockquote", u"body", u"caption", u"center", u"dd", u"div", u"dl",
      u"dt", u"fieldset", u"figcaption", u"figure", u"footer", u"form", u"h1", u"h2", u"h3", u"h4", u"h5",
      u"h6", u"header", u"hr", u"html", u"legend", u"li", u"main", u"nav", u"ol", u"p", u"pre", u"section",
      u"table", u"tbody", u"td", u"tfoot", u"th", u"thead", u"tr", u"ul"};
  return std::find(std::begin(Tags), std::end(Tags), Tag) != std::end(Tags);
}

bool IsCell(const THtmlElement* E) { return E != nullptr && (E->Tag() == u"td" || E->Tag() == u"th"); }

// Copies the tag and the attributes but neither the children nor the implied flag; callers append
// what belongs inside, and Sync sets the flag itself.
std::unique_ptr<THtmlElement> ShallowClone(const THtmlElement& E) {
  auto C = THtmlElement::NewElement(E.Tag());
  for (const THtmlAttribute& A : E.Attributes()) C->SetAttribute(A.Name, A.Value);
  return C;
}

// Starts at the parent, so for a block element it gives the block around it and not the element
// itself.
const THtmlElement* BlockOf(const THtmlElement* Node) {
  for (const THtmlElement* P = Node != nullptr ? Node->Parent() : nullptr; P != nullptr; P = P->Parent()) {
    if (IsBlockTag(P->Tag())) return P;
  }
  return nullptr;
}

// Starts at Node itself, unlike BlockOf, so a table counts as its own table ancestor.
const THtmlElement* AncestorOf(const THtmlElement* Node, std::u16string_view Tag) {
  for (const THtmlElement* P = Node; P != nullptr; P = P->Parent()) {
    if (P->Tag() == Tag) return P;
  }
  return nullptr;
}

class TEditWidget : public QTextEdit {
 public:
  explicit TEditWidget(THtmlEditor* Editor) : FEditor(Editor) { setAcceptRichText(true); }
  QVariant loadResource(int Type, const QUrl& Name) override {
    // Images alone are served. For other kinds, and for bytes that do not decode, the answer is an
    // invalid QVariant, and the base class is not asked.
    if (Type != QTextDocument::ImageResource) return {};
    std::vector<uint8_t> Bytes;
    FEditor->CallEvent([&] { Bytes = FEditor->RequestImage(FromQString(Name.toString())); });
    QImage Image;
    if (!Bytes.empty()) Image.loadFromData(Bytes.data(), static_cast<int>(Bytes.size()));
    if (Image.isNull()) return {};
    return Image;
  }

 protected:
  // Pasted and dropped markup goes the way of all input: through the model, made safe.
  void insertFromMimeData(const QMimeData* Source) override {
    // With ClearPastedFormatting on, a source with HTML falls through to the plain text below; if
    // HTML is all it has, the text is taken out of the markup. What has neither is left to Qt.
    if (Source->hasHtml() && acceptRichText() && !FEditor->ClearPastedFormatting()) {
      FEditor->CallEvent([&] { FEditor->InsertHtml(FromQString(Source->html())); });
      return;
    }
    QString Text;
    if (Source->hasText()) Text = Source->text();
    else if (Source->hasHtml()) Text = QTextDocumentFragment::fromHtml(Source->html()).toPlainText();
    else return QTextEdit::insertFromMimeData(Source);
    FEditor->CallEvent([&] { FEditor->PasteText(FromQString(Text)); });
  }
  void mousePressEvent(QMouseEvent* Event) override {
    if (Event->button() == Qt::RightButton) {
      // Qt gives the position inside the viewport, while the editor's points count from the
      // widget's corner. The spelling menu is set up before the base class sees the press, so that
      // it is in place when the context menu opens.
      const QPoint At = viewport()->mapTo(this, Event->pos());
      FEditor->CallEvent([&] {
        if (FEditor->OnRightButtonDown) FEditor->OnRightButtonDown(FEditor, TPoint{At.x(), At.y()});
        FEditor->PrepareSpellMenu(TPoint{At.x(), At.y()});
      });
    }
    QTextEdit::mousePressEvent(Event);
  }
  void mouseReleaseEvent(QMouseEvent* Event) override {
    QTextEdit::mouseReleaseEvent(Event);
    // In an editable document a plain click just places the caret, so a link needs Ctrl with the
    // click; in a read-only one the plain click is enough.
    if (Event->button() != Qt::LeftButton || !(isReadOnly() || (Event->modifiers() & Qt::ControlModifier))) return;
    const QString Href = anchorAt(Event->pos());
    if (!Href.isEmpty()) FEditor->CallEvent([&] { FEditor->LinkClicked(FromQString(Href)); });
  }

 private:
  THtmlEditor* FEditor;
};

TEditWidget* WidgetOfEditor(const THtmlEditor* E) { return WidgetAs<TEditWidget>(E); }

// Both the straight apostrophe and U+2019 count, which keeps don't in one piece; WordAround cuts
// them off again where they stand at an end.
bool IsWordChar(QChar C) { return C.isLetterOrNumber() || C == QLatin1Char('\'') || C == QChar(0x2019); }

// The word of Text around Index: [Start, End) with the apostrophes at its ends left out; Start == End
// for none.
std::pair<qsizetype, qsizetype> WordAround(const QString& Text, qsizetype Index) {
  if (Index < 0 || Index >= Text.size() || !IsWordChar(Text[Index])) return {Index, Index};
  // In say 'don't' with Index 6 the run found is [4, 11), and cutting the outer quotes leaves [5,
  // 10). A run made of apostrophes alone shrinks to nothing.
  qsizetype Start = Index, End = Index;
  while (Start > 0 && IsWordChar(Text[Start - 1])) --Start;
  while (End < Text.size() && IsWordChar(Text[End])) ++End;
  while (Start < End && !Text[Start].isLetterOrNumber()) ++Start;
  while (End > Start && !Text[End - 1].isLetterOrNumber()) --End;
  return {Start, End};
}

// Words worth checking: those with a letter and no digit (numbers, codes and the like pass).
bool WorthChecking(QStringView Word) {
  bool Letter = false;
  for (QChar C : Word) {
    if (C.isDigit()) return false;
    Letter = Letter || C.isLetter();
  }
  return Letter;
}

// Underlines the misspelt words of each block as Qt lays it out again: only changed blocks are
// checked, not the document. A read-only editor shows none: its text is read, not written.
class TSpellHighlighter : public QSyntaxHighlighter {
 public:
  TSpellHighlighter(QTextDocument* Document, const QTextEdit* Edit, THtmlSpeller* Speller)
      : QSyntaxHighlighter(Document), FEdit(Edit), FSpeller(Speller) {
    FFormat.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
    FFormat.setUnderlineColor(Qt::red);
  }

 protected:
  void highlightBlock(const QString& Text) override {
    // Returning without setting a format also clears the old marks, as Qt replaces a block's
    // highlighting at each call. SetReadOnly relies on this when it calls Remark.
    if (FEdit->isReadOnly()) return;
    for (qsizetype I = 0; I < Text.size();) {
      if (!IsWordChar(Text[I])) {
        ++I;
        continue;
      }
      const auto [Start, End] = WordAround(Text, I);
      // The loop skips the whole run and not just the part WordAround keeps, so closing
      // apostrophes, or a run of nothing else, still move it on.
      qsizetype Next = I;
      while (Next < Text.size() && IsWordChar(Text[Next])) ++Next;
      I = Next;
      if (End <= Start) continue;
      const QStringView Word = QStringView(Text).mid(Start, End - Start);
      if (!WorthChecking(Word)) continue;
      // The view into the block's text has no terminating zero at the word's end, so the length
      // goes along with the pointer.
      if (!FSpeller->Check(std::u16string(reinterpret_cast<const char16_t*>(Word.utf16()), static_cast<size_t>(Word.size()))))
        setFormat(static_cast<int>(Start), static_cast<int>(End - Start), FFormat);
    }
  }

 private:
  const QTextEdit* FEdit;
  THtmlSpeller* FSpeller;
  QTextCharFormat FFormat;
};

}  // namespace

// Links Qt's document with the trees. Nodes holds bare pointers into FRoot and Kept, so an entry
// is good only while those trees live, and Load empties the lists after FRoot is replaced. Runs
// and TextStarts point into Synced and are filled again with it by Sync.
struct THtmlEditor::TImpl {
  // Every node a run, paragraph or table of the document may name: those of the loaded page and of
  // what was inserted since (kept in Kept).
  std::vector<const THtmlElement*> Nodes;
  std::unordered_map<const THtmlElement*, int> IndexOf;
  std::vector<std::unique_ptr<THtmlElement>> Kept;
  int Insertions = 0;
  // The last tree written, with where each run of the document went.
  std::unique_ptr<THtmlElement> Synced;
  struct TRun {
    int Start, End;
    THtmlElement* Element;
  };
  std::vector<TRun> Runs;
  std::unordered_map<const THtmlElement*, int> TextStarts;
  // Lives on the shown document (made again with each).
  QPointer<QSyntaxHighlighter> Highlighter;
  // Marking words again changes no text: no OnChange for it.
  bool Remarking = false;
  // Needs a highlighter: the callers check for one or have just made it. The flag is up only
  // during the call, as a textChanged that rehighlight raises comes from inside it.
  void Remark() {
    Remarking = true;
    Highlighter->rehighlight();
    Remarking = false;
  }

  // A node met again gets its first number back, so all runs of one node share one entry. The
  // result is the index plus one, which leaves 0 to mean no node.
  int Register(const THtmlElement* Node) {
    auto [It, New] = IndexOf.emplace(Node, static_cast<int>(Nodes.size()));
    if (New) Nodes.push_back(Node);
    return It->second + 1;
  }
  const THtmlElement* NodeOf(const QTextFormat& Format, int Property) const {
    // intProperty answers 0 for a property that is not set, which becomes -1 here and gives
    // nullptr.
    const int I = Format.intProperty(Property) - 1;
    return I >= 0 && static_cast<size_t>(I) < Nodes.size() ? Nodes[static_cast<size_t>(I)] : nullptr;
  }
};

// FRoot starts as the tree of an empty page, so Load and Sync can count on having one. The peer is
// attached before the calls that reach the widget, and the Load at the end replaces the widget's
// first document with one made by the editor.
THtmlEditor::THtmlEditor(TComponent* AOwner) : TWinControl(AOwner), FRoot(ParseHtml(u"")), FImpl(std::make_unique<TImpl>()) {
  auto* W = new TEditWidget(this);
  AttachPeer(std::make_unique<TControlPeer>(this, W));
  FSpellMenu = Make<TPopupMenu>(this);
  // The spelling menu stands in for one popup: as it opens, the editor's own menu is put back.
  FSpellMenu->OnPopup = [this](TObject*) { RestorePopupMenu(); };
  SetBounds(0, 0, 400, 300);
  SetColor(clWindow);
  QObject::connect(W, &QTextEdit::textChanged, W, [this] {
    if (OnChange && !FImpl->Remarking) CallEvent([this] { OnChange(this); });
  });
  Load();
}

// Defined here, where TImpl is complete, as the unique_ptr that holds it needs.
THtmlEditor::~THtmlEditor() = default;

void THtmlEditor::LinkClicked(const std::u16string& Href) {
  if (OnLinkClick) OnLinkClick(this, Href);
}

// Empty when there is no handler or it gives nothing, which loadResource turns into no image.
std::vector<uint8_t> THtmlEditor::RequestImage(const std::u16string& Source) {
  std::vector<uint8_t> Bytes;
  if (OnImageRequest) OnImageRequest(this, Source, Bytes);
  return Bytes;
}

void THtmlEditor::SetHtml(const std::u16string& Value) {
  // This frees the old tree while Nodes still points into it, so Load has to follow directly and
  // clear the list.
  FRoot = ParseHtml(Value);
  Load();
}

void THtmlEditor::SetStyleSheet(const std::u16string& Value) {
  FStyleSheet = Value;
  // Qt applies a default style sheet only while it reads HTML, so the page is written out with its
  // edits and read again. Markup runs before the assignment frees the old FRoot, from which it
  // still copies. As with any Load, the caret goes to the start and the undo history is emptied.
  FRoot = ParseHtml(Markup());
  Load();
}

void THtmlEditor::Load() {
  auto* W = WidgetOfEditor(this);
  FImpl->Nodes.clear();
  FImpl->IndexOf.clear();
  FImpl->Kept.clear();
  FImpl->Synced.reset();
  FImpl->Runs.clear();
  std::vector<const THtmlElement*> Marks;
  const std::u16string Prefix = u"kvr-l-";
  const std::u16string Marked = WriteHtmlMarked(*FRoot, Prefix, Marks);
  // Read before the document is replaced, which resets the scroll bars.
  const int KeptTop = W->verticalScrollBar()->value(), KeptLeft = W->horizontalScrollBar()->value();
  // A QPointer, so that it reads null if setDocument has freed the old document, which is then not
  // deleted twice. A highlighter is a child of its document and goes with it, which leaves
  // Highlighter null.
  QPointer<QTextDocument> Old = W->document();
  auto* Doc = new QTextDocument(W);
  // The style sheet has to be in place before setHtml, which is when Qt reads it. The zoom is
  // given again because the document is new.
  Doc->setDefaultStyleSheet(ToQString(FStyleSheet));
  W->setDocument(Doc);
  if (Old != nullptr && Old->parent() == W) delete Old.data();
  SetZoom(FZoom);
  Doc->setHtml(ToQString(Marked));
  Adopt(Doc, Prefix, Marks, *FRoot);
  // Adopt's format changes count as edits. Clearing the undo history after it keeps Undo from
  // taking the node properties off, and a page just loaded then reads as unmodified.
  Doc->clearUndoRedoStacks();
  Doc->setModified(false);
  W->setTextCursor(QTextCursor(Doc));
  // FSpellCheck is the wish kept from load to load; the highlighter itself has to be made anew for
  // this document.
  if (FSpellCheck) SetSpellCheck(true);
  if (FKeepViewPosition) {
    // Laid out in full first, so that the scroll range reaches the old position.
    Doc->documentLayout()->documentSize();
    W->verticalScrollBar()->setValue(KeptTop);
    W->horizontalScrollBar()->setValue(KeptLeft);
  }
}

// Turns the marks that WriteHtmlMarked left as anchor names into node properties. With the prefix
// kvr-l-, the name kvr-l-12 stands for Marks[12]; it is taken off the run, which gets the number
// Register gives that node. Document must come straight from setHtml, with the Prefix, Marks and
// Tree that its markup was written from.
void THtmlEditor::Adopt(void* Document, const std::u16string& Prefix, const std::vector<const THtmlElement*>& Marks,
                        const THtmlElement& Tree) {
  auto* Doc = static_cast<QTextDocument*>(Document);
  const QString MarkPrefix = ToQString(Prefix);
  // Pictures and line breaks carry no mark: they are met in the order the tree holds them.
  std::vector<const THtmlElement*> Images, Breaks;
  for (THtmlElement* E : HtmlElements(const_cast<THtmlElement&>(Tree))) {
    // The head is not part of the shown text, so an element in it would throw the matching by
    // order off.
    if (AncestorOf(E, u"head") != nullptr) continue;
    if (E->Tag() == u"img") Images.push_back(E);
    if (E->Tag() == u"br") Breaks.push_back(E);
  }
  size_t NextImage = 0, NextBreak = 0;
  QTextCursor C(Doc);
  for (QTextBlock B = Doc->begin(); B.isValid(); B = B.next()) {
    // Starts empty in each block and then carries over from run to run. The mark sits on a text's
    // first character, so the rest comes as a run without a mark and still belongs to Current.
    const THtmlElement* Current = nullptr;
    bool BlockSet = false;
    struct TChange {
      int Start, Length;
      QTextCharFormat Format;
    };
    // Collected here and applied after the loop, as setting a character format would change the
    // fragments being walked.
    std::vector<TChange> Changes;
    for (auto It = B.begin(); !It.atEnd(); ++It) {
      const QTextFragment F = It.fragment();
      QTextCharFormat Format = F.charFormat();
      QStringList Names = Format.anchorNames();
      bool Marked = false;
      for (auto N = Names.begin(); N != Names.end();) {
        if (N->startsWith(MarkPrefix)) {
          bool Ok = false;
          const qlonglong I = N->mid(MarkPrefix.size()).toLongLong(&Ok);
          // A name with the prefix but without a number in range leaves Current as it was; it is
          // still removed from the run.
          if (Ok && I >= 0 && static_cast<size_t>(I) < Marks.size()) Current = Marks[static_cast<size_t>(I)];
          Marked = true;
          N = Names.erase(N);
        } else {
          ++N;
        }
      }
      if (Marked) Format.setAnchorNames(Names);
      const THtmlElement* Node = Format.isImageFormat() ? (NextImage < Images.size() ? Images[NextImage++] : nullptr) : Current;
      if (Node == nullptr && !Marked) continue;
      if (Node != nullptr) Format.setProperty(NodeProperty, FImpl->Register(Node));
      Changes.push_back({F.position(), F.length(), Format});
      // Each break of the page is its own run, so that it is written where the page had it.
      const QString Text = F.text();
      for (qsizetype I = 0; I < Text.size() && !Format.isImageFormat(); ++I) {
        if (Text[I] != QChar::LineSeparator || NextBreak >= Breaks.size()) continue;
        // This change is added after the run's own and applied in that order, so the one character
        // of the break ends up with the break's node while the text around it keeps Node.
        QTextCharFormat Break = Format;
        Break.setProperty(NodeProperty, FImpl->Register(Breaks[NextBreak++]));
        Changes.push_back({F.position() + static_cast<int>(I), 1, Break});
      }
      // The first run with a node speaks for its paragraph and, when it stands in a table that has
      // no source yet, for the table.
      if (!BlockSet && Node != nullptr) {
        BlockSet = true;
        const THtmlElement* Block = BlockOf(Node);
        // The body, and a root without a parent such as the holder in InsertHtml, are containers
        // rather than paragraphs, so no block is given them as its source.
        if (Block != nullptr && Block->Tag() != u"body" && Block->Parent() != nullptr) {
          QTextBlockFormat BF;
          BF.setProperty(BlockProperty, FImpl->Register(Block));
          C.setPosition(B.position());
          C.mergeBlockFormat(BF);
        }
        if (QTextTable* T = C.currentTable(); T != nullptr && !T->format().hasProperty(TableProperty)) {
          if (const THtmlElement* Table = AncestorOf(Node, u"table")) {
            QTextTableFormat TF = T->format();
            TF.setProperty(TableProperty, FImpl->Register(Table));
            T->setFormat(TF);
          }
        }
      }
    }
    for (const TChange& Change : Changes) {
      C.setPosition(Change.Start);
      C.setPosition(Change.Start + Change.Length, QTextCursor::KeepAnchor);
      C.setCharFormat(Change.Format);
    }
  }
}

// ---- Writing the document ----

namespace {

// Writes the document back as a tree below a given element. WriteFrame walks blocks and tables,
// WriteBlock and WriteTable copy the elements these came from, and Inline writes the text; Reopen
// decides at each step which copies stay open. A paragraph's run is added to Runs before those of
// its texts, which CaretElement and ElementAt rely on when they take the last match.
struct TWriter {
  const THtmlEditor::TImpl* Impl;
  std::vector<std::pair<std::pair<int, int>, THtmlElement*>> Runs;
  // Where each text node written begins in the document.
  std::vector<std::pair<const THtmlElement*, int>> TextStarts;

  // Open elements while writing a run of siblings: which source element each output one copies.
  struct TOpen {
    // Compared by address, so two neighbouring b elements of the page stay two in the output.
    const THtmlElement* Source;
    THtmlElement* Out;
  };

  // The ancestors of Element up to (not including) Container, outermost first; the parser's own
  // elements are left out, as the writer leaves them out.
  static std::vector<const THtmlElement*> ChainOf(const THtmlElement* Element, const THtmlElement* Container, bool Inline) {
    // The inline form stops at the nearest block, which WriteBlock has already dealt with; the
    // other form stops at a cell, row or table, which WriteTable writes. For a text in p, b, i the
    // inline chain is b, i. Parents are met from the inside out, hence the reverse at the end.
    std::vector<const THtmlElement*> Chain;
    for (const THtmlElement* P = Element != nullptr ? Element->Parent() : nullptr; P != nullptr && P != Container;
         P = P->Parent()) {
      if (P->Tag() == u"body" || P->Tag() == u"html" || P->Parent() == nullptr) break;
      if (Inline && IsBlockTag(P->Tag())) break;
      if (!Inline && (IsCell(P) || P->Tag() == u"tr" || P->Tag() == u"table")) break;
      if (!P->Implied()) Chain.push_back(P);
    }
    std::reverse(Chain.begin(), Chain.end());
    return Chain;
  }

  // Keeps the open copies that both chains begin with and opens new ones for the rest. With b, i
  // open and the chain b, u, the copy of b stays, i is closed and a new u goes into b. In the same
  // way two items of one ul land in a single copy of it.
  static THtmlElement* Reopen(std::vector<TOpen>& Open, const std::vector<const THtmlElement*>& Chain, THtmlElement* Base) {
    size_t Same = 0;
    while (Same < Open.size() && Same < Chain.size() && Open[Same].Source == Chain[Same]) ++Same;
    Open.resize(Same);
    for (size_t I = Same; I < Chain.size(); ++I) {
      THtmlElement* Parent = Open.empty() ? Base : Open.back().Out;
      Open.push_back({Chain[I], Parent->AppendChild(ShallowClone(*Chain[I]))});
    }
    return Open.empty() ? Base : Open.back().Out;
  }

  void Inline(const QTextBlock& Block, THtmlElement* Out) {
    // A new list for each block, so no inline element reaches across paragraphs.
    std::vector<TOpen> Open;
    for (auto It = Block.begin(); !It.atEnd(); ++It) {
      const QTextFragment F = It.fragment();
      const QTextCharFormat Format = F.charFormat();
      const THtmlElement* Node = Impl->NodeOf(Format, NodeProperty);
      THtmlElement* Parent = Reopen(Open, ChainOf(Node, nullptr, true), Out);
      if (Node != nullptr && Node->Tag() == u"br") {
        // Neighbouring breaks with the same format come as one run, so one br is written per
        // character.
        for (int I = 0; I < F.length(); ++I) Parent->AppendChild(THtmlElement::NewElement(u"br"));
        Runs.push_back({{F.position(), F.position() + F.length()}, Parent});
        continue;
      }
      if (Format.isImageFormat()) {
        std::unique_ptr<THtmlElement> Image = Node != nullptr ? ShallowClone(*Node) : THtmlElement::NewElement(u"img");
        // The picture's address is taken from the document; the other attributes are those of the
        // node.
        Image->SetAttribute(u"src", FromQString(Format.toImageFormat().name()));
        Runs.push_back({{F.position(), F.position() + F.length()}, Parent->AppendChild(std::move(Image))});
        continue;
      }
      const QString Text = F.text();
      qsizetype From = 0;
      for (qsizetype I = 0; I <= Text.size(); ++I) {
        if (I < Text.size() && Text[I] != QChar::LineSeparator && Text[I] != QChar(0x2029)) continue;
        if (I > From) {
          std::u16string Piece = FromQString(Text.mid(From, I - From));
          // Fragments split only by their marks (a text node's first character carries its anchor)
          // stay one text node.
          THtmlElement* Before = Parent->ChildCount() > 0 ? Parent->Children(Parent->ChildCount() - 1) : nullptr;
          if (Before != nullptr && Before->Kind() == hnText) {
            // Joining leaves TextStarts as it is, since the node still begins where its first
            // piece did.
            Before->SetText(Before->Text() + Piece);
          } else {
            const THtmlElement* Written = Parent->AppendChild(THtmlElement::NewText(std::move(Piece)));
            TextStarts.push_back({Written, F.position() + static_cast<int>(From)});
          }
        }
        if (I < Text.size()) Parent->AppendChild(THtmlElement::NewElement(u"br"));
        From = I + 1;
      }
      Runs.push_back({{F.position(), F.position() + F.length()}, Parent});
    }
  }

  void WriteBlock(const QTextBlock& Block, std::vector<TOpen>& Open, THtmlElement* Base, const THtmlElement* Container) {
    // Pressing Enter copies the paragraph's format together with this property, so both halves of
    // a split paragraph are written as copies of the same element.
    const THtmlElement* Source = Impl->NodeOf(Block.blockFormat(), BlockProperty);
    // The cell has already been written by WriteTable, so no element is added here. Open is
    // cleared so that later blocks in the cell open their containers after this text.
    if (Source == Container && Container != nullptr) {
      // Text straight in a cell.
      Open.clear();
      Runs.push_back({{Block.position(), Block.position() + Block.length()}, Base});
      Inline(Block, Base);
      return;
    }
    THtmlElement* Parent = Reopen(Open, ChainOf(Source, Container, false), Base);
    std::unique_ptr<THtmlElement> Out;
    // The order of the tests counts: a paragraph with a source is kept even when it is empty, and
    // a rule, which Qt holds as an empty block, is caught before the test for empty text.
    if (Source != nullptr) {
      Out = ShallowClone(*Source);
    } else if (Block.blockFormat().hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth)) {
      Parent->AppendChild(THtmlElement::NewElement(u"hr"));
      return;
    } else if (Block.text().isEmpty() && Block.blockFormat().headingLevel() == 0) {
      // Qt's own empty paragraphs (before and after a table, at the end): no element of the page.
      return;
    } else {
      // Without a source the tag follows from the heading level: 2 gives h2, and 0 gives p.
      const int Level = Block.blockFormat().headingLevel();
      Out = THtmlElement::NewElement(Level >= 1 && Level <= 6 ? u"h" + Utf8ToUtf16(std::to_string(Level)) : u"p");
    }
    THtmlElement* Written = Parent->AppendChild(std::move(Out));
    // The block's length counts the paragraph's end as well, so even an empty paragraph has a run
    // that a caret can fall in.
    Runs.push_back({{Block.position(), Block.position() + Block.length()}, Written});
    Inline(Block, Written);
  }

  void WriteTable(QTextTable* Table, std::vector<TOpen>& Open, THtmlElement* Base, const THtmlElement* Container) {
    const THtmlElement* Source = Impl->NodeOf(Table->format(), TableProperty);
    THtmlElement* Parent = Reopen(Open, ChainOf(Source, Container, false), Base);
    THtmlElement* Out = Parent->AppendChild(Source != nullptr ? ShallowClone(*Source) : THtmlElement::NewElement(u"table"));
    for (int R = 0; R < Table->rows(); ++R) {
      // The row and cells copy the elements their first paragraphs came from.
      const THtmlElement* SourceRow = nullptr;
      for (int Col = 0; Col < Table->columns() && SourceRow == nullptr; ++Col) {
        const QTextTableCell Cell = Table->cellAt(R, Col);
        const THtmlElement* First = Impl->NodeOf(Cell.firstCursorPosition().block().blockFormat(), BlockProperty);
        SourceRow = AncestorOf(First, u"tr");
      }
      THtmlElement* Row = Out->AppendChild(SourceRow != nullptr ? ShallowClone(*SourceRow) : THtmlElement::NewElement(u"tr"));
      for (int Col = 0; Col < Table->columns(); ++Col) {
        const QTextTableCell Cell = Table->cellAt(R, Col);
        // cellAt answers the same cell for each place it spans, so it is written only at its top
        // left place.
        if (Cell.row() != R || Cell.column() != Col) continue;
        const THtmlElement* First = Impl->NodeOf(Cell.firstCursorPosition().block().blockFormat(), BlockProperty);
        const THtmlElement* SourceCell = IsCell(First) ? First : nullptr;
        // The first paragraph may name an element inside the cell, such as a p, so the cell is
        // looked for upwards from it.
        for (const THtmlElement* P = First; P != nullptr && SourceCell == nullptr; P = P->Parent()) {
          if (IsCell(P)) SourceCell = P;
        }
        std::unique_ptr<THtmlElement> NewCell = SourceCell != nullptr ? ShallowClone(*SourceCell) : THtmlElement::NewElement(u"td");
        // The spans come from the document and not from the copied attributes, as adding or
        // deleting rows and columns can change them. A span of 1 is the default and needs no
        // attribute.
        if (Cell.rowSpan() > 1) NewCell->SetAttribute(u"rowspan", Utf8ToUtf16(std::to_string(Cell.rowSpan())));
        else NewCell->RemoveAttribute(u"rowspan");
        if (Cell.columnSpan() > 1) NewCell->SetAttribute(u"colspan", Utf8ToUtf16(std::to_string(Cell.columnSpan())));
        else NewCell->RemoveAttribute(u"colspan");
        THtmlElement* CellOut = Row->AppendChild(std::move(NewCell));
        // With SourceCell as the container the chains stop at the cell, so the elements around the
        // table are not written again inside it.
        WriteFrame(Cell.begin(), Cell.end(), CellOut, SourceCell);
      }
    }
  }

  void WriteFrame(QTextFrame::iterator It, QTextFrame::iterator End, THtmlElement* Base, const THtmlElement* Container) {
    // One list serves all siblings in the frame, so blocks and tables with the same ancestors go
    // into the same copies.
    std::vector<TOpen> Open;
    for (; It != End; ++It) {
      if (QTextFrame* Child = It.currentFrame()) {
        if (auto* Table = qobject_cast<QTextTable*>(Child)) WriteTable(Table, Open, Base, Container);
        else WriteFrame(Child->begin(), Child->end(), Base, Container);
      } else {
        WriteBlock(It.currentBlock(), Open, Base, Container);
      }
    }
  }
};

}  // namespace

// Clones what stands beside the body, such as the head, whole from FRoot and writes the body's
// content anew from the document. FRoot stays as it is, since registered nodes belong to it and
// the next Sync copies from it again. The old tree is freed when Synced is replaced.
THtmlElement& THtmlEditor::Sync() {
  QTextDocument* Doc = WidgetOfEditor(this)->document();
  auto Root = ShallowClone(*FRoot);
  Root->SetImplied(FRoot->Implied());
  THtmlElement* Body = nullptr;
  for (int32_t I = 0; I < FRoot->ChildCount(); ++I) {
    const THtmlElement* Child = FRoot->Children(I);
    if (Child->Tag() == u"body") {
      Body = Root->AppendChild(ShallowClone(*Child));
      Body->SetImplied(Child->Implied());
    } else {
      Root->AppendChild(Child->Clone());
    }
  }
  // A page without a body still needs a parent for what is written; being implied, this one is
  // left out of the markup.
  if (Body == nullptr) {
    Body = Root->AppendChild(THtmlElement::NewElement(u"body"));
    Body->SetImplied(true);
  }
  TWriter Writer{FImpl.get(), {}, {}};
  Writer.WriteFrame(Doc->rootFrame()->begin(), Doc->rootFrame()->end(), Body, HtmlBody(*FRoot));
  FImpl->Runs.clear();
  for (const auto& R : Writer.Runs) FImpl->Runs.push_back({R.first.first, R.first.second, R.second});
  FImpl->TextStarts.clear();
  for (const auto& [Node, Start] : Writer.TextStarts) FImpl->TextStarts.emplace(Node, Start);
  FImpl->Synced = std::move(Root);
  return *FImpl->Synced;
}

std::u16string THtmlEditor::Markup() { return WriteHtml(Sync()); }

std::vector<THtmlElement*> THtmlEditor::Elements() { return HtmlElements(Sync()); }

THtmlElement* THtmlEditor::CaretElement() {
  Sync();
  const int Position = WidgetOfEditor(this)->textCursor().position();
  // Runs of text come after their paragraph's run: the last run that holds the caret is the innermost.
  THtmlElement* Found = nullptr;
  for (const TImpl::TRun& R : FImpl->Runs) {
    // The end counts as well, so a caret behind the last character still finds that text. At 5,
    // between runs [0, 5) and [5, 9), both match and the later one wins.
    if (Position >= R.Start && (Position < R.End || (Position == R.End && R.End > R.Start))) Found = R.Element;
  }
  return Found;
}

// Answers from the last Sync and does not write again, as that would free the very node asked
// about. A node that was not written as a text then gives -1.
int32_t THtmlEditor::TextPosition(const THtmlElement* Text) const {
  auto Found = FImpl->TextStarts.find(Text);
  return Found == FImpl->TextStarts.end() ? -1 : Found->second;
}

THtmlElement* THtmlEditor::ElementAt(TPoint Point) {
  auto* W = WidgetOfEditor(this);
  const QPoint InViewport = W->viewport()->mapFrom(W, QPoint(Point.X, Point.Y));
  // hitTest wants document coordinates, so the scroll position is added: y 50 in the viewport at a
  // scroll of 300 is 350.
  const QPointF InDocument(InViewport.x() + W->horizontalScrollBar()->value(), InViewport.y() + W->verticalScrollBar()->value());
  // ExactHit gives -1 over empty space, so the caller gets nullptr there rather than the nearest
  // text.
  const int Position = W->document()->documentLayout()->hitTest(InDocument, Qt::ExactHit);
  if (Position < 0) return nullptr;
  Sync();
  THtmlElement* Found = nullptr;
  for (const TImpl::TRun& R : FImpl->Runs) {
    // The end is left out here, unlike in CaretElement, as a point lies on a character and not
    // between two.
    if (Position >= R.Start && Position < R.End) Found = R.Element;
  }
  return Found;
}

// ---- Editing ----

bool THtmlEditor::ReadOnly() const { return WidgetOfEditor(this)->isReadOnly(); }
void THtmlEditor::SetReadOnly(bool Value) {
  if (Value == ReadOnly()) return;
  WidgetOfEditor(this)->setReadOnly(Value);
  // The highlighter marks nothing in a read-only editor, so the marks have to be taken off or put
  // back at once.
  if (FImpl->Highlighter != nullptr) FImpl->Remark();
}
bool THtmlEditor::Modified() const { return WidgetOfEditor(this)->document()->isModified(); }
void THtmlEditor::SetModified(bool Value) { WidgetOfEditor(this)->document()->setModified(Value); }

void THtmlEditor::SetZoom(int32_t Value) {
  // Held between 10 and 500 and remembered, as Load needs it for each new document.
  FZoom = std::clamp(Value, 10, 500);
  auto* W = WidgetOfEditor(this);
  ScaleDocumentFont(*W->document(), W->font(), FZoom);
}

int32_t THtmlEditor::SelStart() const { return WidgetOfEditor(this)->textCursor().selectionStart(); }
int32_t THtmlEditor::SelLength() const {
  const QTextCursor C = WidgetOfEditor(this)->textCursor();
  return C.selectionEnd() - C.selectionStart();
}

void THtmlEditor::SetSelection(int32_t Start, int32_t Length) {
  auto* W = WidgetOfEditor(this);
  // Qt counts the last paragraph's end as a character, so the last place for a caret is one less:
  // the text abc has a count of 4, and End is 3.
  const int End = W->document()->characterCount() - 1;
  QTextCursor C(W->document());
  C.setPosition(std::clamp(Start, 0, End));
  C.setPosition(std::clamp(Start + Length, 0, End), QTextCursor::KeepAnchor);
  W->setTextCursor(C);
}

std::u16string THtmlEditor::SelText() const {
  // Qt parts paragraphs with U+2029 in a selection; line breaks inside a paragraph stay U+2028.
  return FromQString(WidgetOfEditor(this)->textCursor().selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n')));
}

bool THtmlEditor::MoveCaretAfter(const std::u16string& Text) {
  auto* W = WidgetOfEditor(this);
  // Searches from the start of the document, ignoring case. On a match the caret is left behind it
  // once the selection is dropped; without one the caret does not move.
  QTextCursor C = W->document()->find(ToQString(Text));
  if (C.isNull()) return false;
  C.clearSelection();
  W->setTextCursor(C);
  return true;
}

// Puts markup in at the caret, in place of any selection. It goes the way of Load on a small
// scale: parsed, marked, read by Qt and adopted, so that Sync can write the inserted tags back
// with their attributes.
void THtmlEditor::InsertHtml(const std::u16string& Html) {
  auto* W = WidgetOfEditor(this);
  // A holder the writer leaves out: only its children are written, and no chain goes past it.
  auto Holder = THtmlElement::NewElement(u"div");
  Holder->SetImplied(true);
  for (auto& Node : ParseHtmlFragment(Html, u"body")) Holder->AppendChild(std::move(Node));
  std::vector<const THtmlElement*> Marks;
  // The count gives each insertion a prefix of its own, kvr-i1- for the first, so that its marks
  // are not taken for those of the page or of another piece.
  const std::u16string Prefix = u"kvr-i" + Utf8ToUtf16(std::to_string(++FImpl->Insertions)) + u"-";
  const std::u16string Marked = WriteHtmlMarked(*Holder, Prefix, Marks);
  // Read into a document of its own, where the marks are taken, then put in as a whole: Qt's own
  // insertion of markup would drop the marks.
  QTextDocument Piece;
  Piece.setDefaultStyleSheet(W->document()->defaultStyleSheet());
  Piece.setDefaultFont(W->document()->defaultFont());
  Piece.setHtml(ToQString(Marked));
  Adopt(&Piece, Prefix, Marks, *Holder);
  QTextCursor C = W->textCursor();
  // Markup that begins with a block starts a block of its own, keeping its tag and class, instead of
  // running into the text before the caret.
  C.beginEditBlock();
  if (C.hasSelection()) C.removeSelectedText();
  const THtmlElement* First = Holder->ChildCount() > 0 ? Holder->Children(0) : nullptr;
  const THtmlElement* Last = Holder->ChildCount() > 0 ? Holder->Children(Holder->ChildCount() - 1) : nullptr;
  // Read after the selection is gone and before anything goes in: this is the format of the
  // paragraph that the text behind the caret belongs to.
  const QTextBlockFormat Tail = C.block().blockFormat();
  const QTextCharFormat TailChars = C.block().charFormat();
  if (First != nullptr && First->IsElement() && IsBlockTag(First->Tag())) {
    // insertFragment lets its first block run into the one at the caret, so the right format has
    // to be there beforehand: in a new block when text stands before the caret, or on the present
    // one when it is empty. An empty block has length 1, for its end alone.
    const QTextBlock Head = Piece.begin();
    if (!C.atBlockStart())
      C.insertBlock(Head.blockFormat(), Head.charFormat());
    else if (C.block().length() <= 1)
      C.setBlockFormat(Head.blockFormat());
  }
  C.insertFragment(QTextDocumentFragment(&Piece));
  // Likewise the text after the caret stays in a block of its old kind, not in the inserted one.
  if (Last != nullptr && Last->IsElement() && IsBlockTag(Last->Tag()) && !C.atBlockEnd()) {
    // Splits the text behind the caret off into its old format, then steps back over the split so
    // that the caret ends behind the inserted markup.
    C.insertBlock(Tail, TailChars);
    C.movePosition(QTextCursor::PreviousCharacter);
  }
  C.endEditBlock();
  W->setTextCursor(C);
  // Nodes now points into the holder's tree, so the tree has to live until the next Load, even if
  // the insertion is undone, as Redo can bring it back.
  FImpl->Kept.push_back(std::move(Holder));
}

void THtmlEditor::PasteText(const std::u16string& Text) {
  auto* W = WidgetOfEditor(this);
  QString All = ToQString(Text);
  // The pair goes first: replaced one by one, its two characters would count as two line ends.
  All.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
  All.replace(QChar::ParagraphSeparator, QLatin1Char('\n')).replace(QChar::LineSeparator, QLatin1Char('\n'));
  QStringList Lines = All.split(QLatin1Char('\n'));
  if (FPasteTextAsParagraphs) {
    // In this mode blank lines merely separate, so two texts with a blank line between them make
    // two paragraphs. A text of blank lines alone returns before the selection is touched.
    Lines.removeIf([](const QString& Line) { return Line.trimmed().isEmpty(); });
    if (Lines.isEmpty()) return;
  }
  QTextCursor C = W->textCursor();
  C.beginEditBlock();
  if (C.hasSelection()) C.removeSelectedText();
  // In the style at the caret: its paragraph's kind for new paragraphs, its characters' look for text.
  const QTextBlockFormat Block = C.blockFormat();
  const QTextCharFormat Chars = C.charFormat();
  for (qsizetype I = 0; I < Lines.size(); ++I) {
    if (I > 0) {
      // Otherwise the lines stay in one block, parted by line separators that Inline writes as br.
      if (FPasteTextAsParagraphs) C.insertBlock(Block, Chars);
      else C.insertText(QString(QChar::LineSeparator), Chars);
    }
    C.insertText(Lines[I], Chars);
  }
  C.endEditBlock();
  W->setTextCursor(C);
}

// ---- Spelling ----

bool THtmlEditor::SpellCheck() const { return FImpl->Highlighter != nullptr; }

void THtmlEditor::SetSpellCheck(bool Value) {
  // Keeps what was asked for even when the system has no speller; SpellCheck() tells whether
  // marking is really on.
  FSpellCheck = Value;
  THtmlSpeller* Speller = Value ? THtmlSpeller::System() : nullptr;
  QTextDocument* Doc = WidgetOfEditor(this)->document();
  if (Speller == nullptr) {
    // Deleting the highlighter takes its marks off the text, and the QPointer turns null by
    // itself.
    delete FImpl->Highlighter.data();
    return;
  }
  // A second call for the same document changes nothing, which saves checking all the words again.
  if (FImpl->Highlighter != nullptr && FImpl->Highlighter->document() == Doc) return;
  delete FImpl->Highlighter.data();
  FImpl->Highlighter = new TSpellHighlighter(Doc, WidgetOfEditor(this), Speller);
  // At once rather than on Qt's next turn, so that what is shown is marked when SetHtml returns.
  FImpl->Remark();
}

bool THtmlEditor::MarkedMisspelt(int32_t Position) const {
  const QTextBlock B = WidgetOfEditor(this)->document()->findBlock(Position);
  if (!B.isValid() || B.layout() == nullptr) return false;
  const int InBlock = Position - B.position();
  // Reads the marks now shown instead of asking the speller, so the answer is false where none
  // were set, as in a read-only editor.
  for (const QTextLayout::FormatRange& R : B.layout()->formats()) {
    if (InBlock >= R.start && InBlock < R.start + R.length &&
        R.format.underlineStyle() == QTextCharFormat::SpellCheckUnderline)
      return true;
  }
  return false;
}

namespace {

// The word at Position of Document as [start, end) positions; start == end for none.
std::pair<int, int> WordRangeAt(const QTextDocument& Document, int32_t Position) {
  const QTextBlock B = Document.findBlock(Position);
  if (!B.isValid()) return {Position, Position};
  const QString Text = B.text();
  // In the text cat. with the caret at 3, the full stop is no word character but the t before it
  // is, so In drops to 2 and the word is [0, 3).
  qsizetype In = Position - B.position();
  // Just after a word counts as on it, as the caret stands there after typing it.
  if ((In >= Text.size() || !IsWordChar(Text[In])) && In > 0 && IsWordChar(Text[In - 1])) --In;
  const auto [Start, End] = WordAround(Text, In);
  return {B.position() + static_cast<int>(Start), B.position() + static_cast<int>(End)};
}

}  // namespace

std::u16string THtmlEditor::MisspeltWordAt(int32_t Position) const {
  // A highlighter is made only when System() gave a speller, so this test also covers the use of
  // System() below.
  if (!SpellCheck()) return {};
  QTextDocument* Doc = WidgetOfEditor(this)->document();
  const auto [Start, End] = WordRangeAt(*Doc, Position);
  if (End <= Start) return {};
  const QTextBlock B = Doc->findBlock(Start);
  const QString Word = B.text().mid(Start - B.position(), End - Start);
  // The same filter the highlighter uses, so a word it passes over, such as one with a digit, is
  // not reported here either.
  if (!WorthChecking(Word)) return {};
  std::u16string Result = FromQString(Word);
  return THtmlSpeller::System()->Check(Result) ? std::u16string() : Result;
}

std::vector<std::u16string> THtmlEditor::SpellSuggestions(int32_t Position, size_t MaxCount) const {
  const std::u16string Word = MisspeltWordAt(Position);
  if (Word.empty()) return {};
  return THtmlSpeller::System()->Suggest(Word, MaxCount);
}

bool THtmlEditor::ReplaceWordAt(int32_t Position, const std::u16string& With) {
  auto* W = WidgetOfEditor(this);
  const auto [Start, End] = WordRangeAt(*W->document(), Position);
  if (End <= Start) return false;
  QTextCursor C(W->document());
  C.setPosition(Start);
  C.setPosition(End, QTextCursor::KeepAnchor);
  // The replacement keeps the look of the word's first character.
  QTextCursor First(W->document());
  // A cursor's charFormat is that of the character before it, so the first character's look is
  // read from one place further on.
  First.setPosition(Start + 1);
  C.insertText(ToQString(With), First.charFormat());
  W->setTextCursor(C);
  return true;
}

void THtmlEditor::AddToDictionary(const std::u16string& Word) {
  THtmlSpeller* Speller = THtmlSpeller::System();
  if (Speller == nullptr || Word.empty()) return;
  Speller->Add(Word);
  // The whole text is checked again, so that other marks on the same word go too.
  if (FImpl->Highlighter != nullptr) FImpl->Remark();
}

void THtmlEditor::RestorePopupMenu() {
  // Does nothing unless the spelling menu is in place, so it can be called both as that menu opens
  // and before a new one is prepared.
  if (!FSpellMenuSet) return;
  FSpellMenuSet = false;
  SetPopupMenu(this, FMenuBeforeSpell);
  FMenuBeforeSpell = nullptr;
}

void THtmlEditor::PrepareSpellMenu(TPoint Point) {
  // A press whose menu did not open may have left the spelling menu in place. Were it not put back
  // first, it would be stored in FMenuBeforeSpell and the editor's own menu would be lost.
  RestorePopupMenu();
  if (ReadOnly() || !SpellCheck()) return;
  auto* W = WidgetOfEditor(this);
  const QPoint InViewport = W->viewport()->mapFrom(W, QPoint(Point.X, Point.Y));
  const int Position = W->cursorForPosition(InViewport).position();
  const std::u16string Word = MisspeltWordAt(Position);
  if (Word.empty()) return;
  TMenuItem& Root = FSpellMenu->Items();
  while (Root.Count() > 0) delete Root.Items(Root.Count() - 1);
  auto Add = [&](const std::u16string& Caption, TNotifyEvent Click) {
    auto* Item = Make<TMenuItem>(FSpellMenu);
    Item->SetCaption(Caption);
    Item->OnClick = std::move(Click);
    Root.Add(Item);
  };
  const std::vector<std::u16string> Suggestions = THtmlSpeller::System()->Suggest(Word, 5);
  // Position and the suggestion are copied into the handler, which runs after this method has
  // returned; ReplaceWordAt finds the word again from the position.
  for (const std::u16string& S : Suggestions) Add(S, [this, Position, S](TObject*) { ReplaceWordAt(Position, S); });
  if (Suggestions.empty()) {
    Add(u"(no suggestions)", nullptr);
    // Item 0 is the note just added, as the menu was emptied above.
    Root.Items(0)->SetEnabled(false);
  }
  Add(u"-", nullptr);
  Add(u"Add to dictionary", [this, Word](TObject*) { AddToDictionary(Word); });
  FMenuBeforeSpell = PopupMenuOf(this);
  FSpellMenuSet = true;
  SetPopupMenu(this, FSpellMenu);
}

// Changes the kind of the paragraph at the caret. The answer is false, with nothing changed, for
// text straight in a cell, for a paragraph in a table without a source, and where the source
// already has this tag.
bool THtmlEditor::SetBlockTag(const std::u16string& Tag) {
  auto* W = WidgetOfEditor(this);
  QTextCursor C = W->textCursor();
  const THtmlElement* Source = FImpl->NodeOf(C.block().blockFormat(), BlockProperty);
  if (IsCell(Source) || (Source == nullptr && C.currentTable() != nullptr)) return false;
  std::unique_ptr<THtmlElement> Renamed = Source != nullptr ? ShallowClone(*Source) : THtmlElement::NewElement(Tag);
  if (Renamed->Tag() == Tag && Source != nullptr) return false;
  Renamed->SetTag(Tag);
  int Level = 0;
  if (Tag.size() == 2 && Tag[0] == u'h' && Tag[1] >= u'1' && Tag[1] <= u'6') Level = Tag[1] - u'0';
  C.beginEditBlock();
  QTextBlockFormat BF;
  // The renamed copy is registered as a node of its own, since the source belongs to the page's
  // tree and may be named by other paragraphs. The inline elements in the paragraph follow from
  // its runs' own nodes and are not touched.
  BF.setProperty(BlockProperty, FImpl->Register(Renamed.get()));
  BF.setHeadingLevel(Level);
  C.mergeBlockFormat(BF);
  // Shown as Qt shows headings: bold, larger by level.
  QTextCursor Whole(C.block());
  Whole.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  QTextCharFormat CF;
  CF.setFontWeight(Level > 0 ? QFont::Bold : QFont::Normal);
  // Level 1 gives 3, level 2 gives 2 and level 6 gives -2; 0 puts the text back to normal size.
  CF.setProperty(QTextFormat::FontSizeAdjustment, Level > 0 ? 4 - Level : 0);
  Whole.mergeCharFormat(CF);
  C.endEditBlock();
  // Nodes points to the copy, so it has to stay alive; moving the unique_ptr does not change its
  // address.
  FImpl->Kept.push_back(std::move(Renamed));
  return true;
}

// Writes the table as markup and passes it to InsertHtml, so its cells get source nodes like any
// other insertion. Attributes and CellHtml are markup and go in as given. The header row comes on
// top of Rows: 2 rows, 3 columns and a header make three rows of three cells.
void THtmlEditor::InsertTable(const THtmlTableOptions& Options) {
  const int32_t Rows = std::max(1, Options.Rows), Columns = std::max(1, Options.Columns);
  std::u16string Html = u"<table " + Options.Attributes + u">";
  auto Row = [&](const char16_t* Cell) {
    Html += u"<tr>";
    for (int32_t C = 0; C < Columns; ++C) Html += std::u16string(u"<") + Cell + u">" + Options.CellHtml + u"</" + Cell + u">";
    Html += u"</tr>";
  };
  if (Options.HeaderRow) Row(u"th");
  for (int32_t R = 0; R < Rows; ++R) Row(u"td");
  Html += u"</table>";
  auto* W = WidgetOfEditor(this);
  // Taken before the insertion, which removes the selection and begins at its start.
  const int Start = W->textCursor().selectionStart();
  InsertHtml(Html);
  // The caret goes into the first cell of the table just made.
  for (QTextBlock B = W->document()->findBlock(Start); B.isValid(); B = B.next()) {
    QTextCursor C(B);
    if (QTextTable* T = C.currentTable()) {
      W->setTextCursor(T->cellAt(0, 0).firstCursorPosition());
      return;
    }
  }
}

namespace {

// Works from the cell at the caret, with a new row going below it and a new column to its right.
// The answer is false outside a table and for the last row or column, whose removal would leave no
// table.
bool TableEdit(QTextEdit* W, bool Row, bool Add) {
  QTextCursor C = W->textCursor();
  QTextTable* T = C.currentTable();
  if (T == nullptr) return false;
  const QTextTableCell Cell = T->cellAt(C);
  if (Add) {
    if (Row) T->insertRows(Cell.row() + 1, 1);
    else T->insertColumns(Cell.column() + 1, 1);
    return true;
  }
  if (Row ? T->rows() <= 1 : T->columns() <= 1) return false;
  if (Row) T->removeRows(Cell.row(), 1);
  else T->removeColumns(Cell.column(), 1);
  return true;
}

}  // namespace

bool THtmlEditor::AddTableRow() { return TableEdit(WidgetOfEditor(this), true, true); }
bool THtmlEditor::AddTableColumn() { return TableEdit(WidgetOfEditor(this), false, true); }
bool THtmlEditor::DeleteTableRow() { return TableEdit(WidgetOfEditor(this), true, false); }
bool THtmlEditor::DeleteTableColumn() { return TableEdit(WidgetOfEditor(this), false, false); }

bool THtmlEditor::Find(const std::u16string& Text, bool MatchCase, bool Backwards) {
  QTextDocument::FindFlags Flags;
  if (MatchCase) Flags |= QTextDocument::FindCaseSensitively;
  if (Backwards) Flags |= QTextDocument::FindBackward;
  // Searches on from the caret and selects the match. It does not start over at the document's
  // end, so a caller that wants that has to move the caret first.
  return WidgetOfEditor(this)->find(ToQString(Text), Flags);
}

bool THtmlEditor::IsEmpty() const { return WidgetOfEditor(this)->document()->isEmpty(); }

TRect THtmlEditor::PositionRect(int32_t Position) const {
  auto* W = WidgetOfEditor(this);
  QTextCursor C(W->document());
  C.setPosition(std::clamp(Position, 0, W->document()->characterCount() - 1));
  // cursorRect answers in viewport coordinates; the mapping below turns them into the editor's
  // own.
  const QRect R = W->cursorRect(C);
  const QPoint At = W->viewport()->mapTo(W, R.topLeft());
  return Bounds(At.x(), At.y(), R.width(), R.height());
}

bool THtmlEditor::CanUndo() const { return WidgetOfEditor(this)->document()->isUndoAvailable(); }
void THtmlEditor::Undo() { WidgetOfEditor(this)->undo(); }
void THtmlEditor::Redo() { WidgetOfEditor(this)->redo(); }

int32_t THtmlEditor::ElementPosition(const THtmlElement* Element) const {
  // Element has to come from the last Sync, which is not run again here as that would free it. The
  // first match is taken, so an element with several runs answers with where it begins.
  for (const TImpl::TRun& R : FImpl->Runs) {
    if (R.Element == Element) return R.Start;
  }
  return -1;
}

void THtmlEditor::ScrollToTop(int32_t Position) {
  auto* W = WidgetOfEditor(this);
  QTextCursor C(W->document());
  C.setPosition(std::clamp(Position, 0, W->document()->characterCount() - 1));
  QScrollBar* Bar = W->verticalScrollBar();
  // The top is measured from the viewport's upper edge: at a scroll of 300 and a top of 120 the
  // bar goes to 420. For a place above the view it is negative and scrolls back, and the bar holds
  // the value within its own range.
  Bar->setValue(Bar->value() + W->cursorRect(C).top());
}

int32_t THtmlEditor::TopPosition() const { return WidgetOfEditor(this)->cursorForPosition(QPoint(0, 0)).position(); }

// Marks matches with extra selections, which are drawn over the text and are not part of the
// document, so neither the markup nor the undo history changes. An empty Text takes the marks off
// and gives 0.
int32_t THtmlEditor::HighlightText(const std::u16string& Text) {
  auto* W = WidgetOfEditor(this);
  QList<QTextEdit::ExtraSelection> Marks;
  if (!Text.empty()) {
    QTextCharFormat Format;
    Format.setBackground(QColor(Qt::yellow));
    const QString Wanted = ToQString(Text);
    // Each search starts behind the last match, so matches do not overlap: aa is found twice in
    // aaaa.
    for (QTextCursor C = W->document()->find(Wanted); !C.isNull(); C = W->document()->find(Wanted, C)) {
      Marks.push_back({C, Format});
    }
  }
  W->setExtraSelections(Marks);
  W->viewport()->update();
  return static_cast<int32_t>(Marks.size());
}

int32_t THtmlEditor::HighlightCount() const { return static_cast<int32_t>(WidgetOfEditor(this)->extraSelections().size()); }

std::unique_ptr<TPrintJob> THtmlEditor::CreatePrintJob(const std::u16string& Title) const {
  return std::make_unique<THtmlPrintJob>(*WidgetOfEditor(this)->document(), Title);
}

bool THtmlEditor::SaveToPdf(const std::u16string& FileName) { return CreatePrintJob(FileName)->Pdf(FileName); }

}  // namespace kvr
