/*
 * Runs a source code editor on top of Qt's plain text widget, with a line number gutter, coloured
 * tokens, rebindable keys, keystroke macros, search and replace, and printing. Text, caret and
 * undo history live in the Qt document, and the control's methods read and change them there. A
 * key press goes to HandleKey first, which offers it to the completion and then to the key
 * bindings; what neither takes is handled by Qt, after which AfterKey tells the completion. The
 * attached highlighter splits each line into tokens, carrying a state from line to line, both for
 * the screen and for the print job, which works on its own copy of the lines.
 */
#include "platform/ui/code/uicodeedit.h"

#include "platform/ui/code/uicompletion.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uipaint.h"
#include "platform/ui/uipeer.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>

namespace kvr {

namespace {

// Meta and keypad bits fall away here. FindKeyBinding compares shift states exactly, so a bit kept
// here would stop a key from matching its binding.
TShiftState ShiftOfModifiers(int Modifiers) {
  TShiftState Shift;
  if (Modifiers & Qt::ShiftModifier) Shift += ssShift;
  if (Modifiers & Qt::ControlModifier) Shift += ssCtrl;
  if (Modifiers & Qt::AltModifier) Shift += ssAlt;
  return Shift;
}

TColor ColorOfQt(const QColor& C) { return RGB(static_cast<uint8_t>(C.red()), static_cast<uint8_t>(C.green()), static_cast<uint8_t>(C.blue())); }

// Kind of a format's token, kept with the format so that it can be read back.
constexpr int KindProperty = QTextFormat::UserProperty + 1;

// Bridges the control's highlighter to Qt, which calls highlightBlock for one text block at a time
// and keeps an integer state with each block.
class TQtHighlighter : public QSyntaxHighlighter {
 public:
  TQtHighlighter(QTextDocument* Document, TCodeEdit* Edit) : QSyntaxHighlighter(Document), FEdit(Edit) {}

 protected:
  void highlightBlock(const QString& Text) override {
    const TCodeHighlighter* H = FEdit->Highlighter();
    // Qt starts each block without formats, so returning here leaves the line plain; this is how
    // colours disappear once the highlighter is taken away.
    if (H == nullptr) return;
    // Qt answers -1 for the block before the first one and for blocks without a state; the
    // tokenizer starts from 0 instead.
    int32_t State = std::max(0, previousBlockState());
    const std::u16string Line = Text.toStdU16String();
    // State goes in as the state at the start of the line and comes back as the state at its end.
    // Token offsets count UTF-16 units, as Qt does, so they need no conversion.
    for (const TCodeToken& T : H->TokenizeLine(Line, State)) {
      const TCodeAttribute& A = H->Attribute(T.Kind);
      // Only what the attribute sets goes into the format; the rest keeps the look of the
      // control's own font and colour.
      QTextCharFormat F;
      if (A.Foreground != clNone) F.setForeground(QColorOf(A.Foreground));
      if (A.Style.Contains(fsBold)) F.setFontWeight(QFont::Bold);
      if (A.Style.Contains(fsItalic)) F.setFontItalic(true);
      if (A.Style.Contains(fsUnderline)) F.setFontUnderline(true);
      F.setProperty(KindProperty, static_cast<int>(T.Kind));
      setFormat(T.Start, T.Length, F);
    }
    // When this differs from the state stored before, Qt goes on to highlight the next block too,
    // so a change that affects later lines recolours them without a full pass.
    setCurrentBlockState(State);
  }

 private:
  TCodeEdit* FEdit;
};

class TCodeWidget;

// The strip with the line numbers. It holds no data of its own: size and painting are passed to
// the editor widget, which knows the blocks and the scroll position. The bodies stand after
// TCodeWidget because they need its full definition.
class TGutter : public QWidget {
 public:
  explicit TGutter(TCodeWidget* Editor);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* Event) override;

 private:
  TCodeWidget* FEditor;
};

// The Qt widget behind the control. It hands key presses and double clicks to TCodeEdit and keeps
// the gutter in step with the text as it scrolls, grows or changes font.
class TCodeWidget : public QPlainTextEdit {
 public:
  explicit TCodeWidget(TCodeEdit* Edit) : FEdit(Edit), FGutter(new TGutter(this)) {
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    connect(this, &QPlainTextEdit::blockCountChanged, this, [this] { UpdateGutterWidth(); });
    // On a scroll the gutter's pixels move by the same distance as the text and Qt repaints just
    // the uncovered part. Otherwise only the strip beside the changed rows is repainted.
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& Rect, int DY) {
      if (DY != 0) FGutter->scroll(0, DY);
      else FGutter->update(0, Rect.y(), FGutter->width(), Rect.height());
      // A request covering the whole viewport can follow a change of font or layout, so the width
      // is worked out again.
      if (Rect.contains(viewport()->rect())) UpdateGutterWidth();
    });
    UpdateGutterWidth();
  }

  // Room for the digits of the highest line number, but at least GutterDigits of them, plus 10
  // pixels. With 1234 lines, a minimum of 2 and digits 8 pixels wide, the loop counts 4 digits and
  // the width is 10 + 4 * 8 = 42. A hidden gutter takes 0, which also removes the text's left
  // margin.
  int GutterWidth() const {
    if (!FEdit->GutterVisible()) return 0;
    int Digits = 1;
    for (int N = std::max(1, blockCount()); N >= 10; N /= 10) ++Digits;
    Digits = std::max(Digits, FEdit->GutterDigits());
    return 10 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * Digits;
  }
  void UpdateGutterWidth() {
    // The margin moves the text area to the right and the gutter is laid over the freed space, so
    // both must use the same width. Call this after anything that changes that width.
    setViewportMargins(GutterWidth(), 0, 0, 0);
    FGutter->setVisible(FEdit->GutterVisible());
    const QRect R = contentsRect();
    FGutter->setGeometry(QRect(R.left(), R.top(), GutterWidth(), R.height()));
  }

  void PaintGutter(QPaintEvent* Event) {
    QPainter P(FGutter);
    P.fillRect(Event->rect(), QColor(0xF0, 0xF0, 0xF0));
    P.setPen(QColor(0xC0, 0xC0, 0xC0));
    P.drawLine(FGutter->width() - 1, Event->rect().top(), FGutter->width() - 1, Event->rect().bottom());
    P.setPen(QColor(0x80, 0x80, 0x80));
    P.setFont(font());
    // Walks down from the first block in view, adding up block heights, and stops below the area
    // to be painted, so the cost depends on what is visible and not on the length of the text.
    QTextBlock Block = firstVisibleBlock();
    int Number = Block.blockNumber();
    int Top = qRound(blockBoundingGeometry(Block).translated(contentOffset()).top());
    int Bottom = Top + qRound(blockBoundingRect(Block).height());
    while (Block.isValid() && Top <= Event->rect().bottom()) {
      // The number is drawn one text row high at the block's top, so a wrapped line shows it
      // beside its first row only. Block numbers count from 0, hence the + 1.
      if (Block.isVisible() && Bottom >= Event->rect().top()) {
        P.drawText(0, Top, FGutter->width() - 5, fontMetrics().height(), Qt::AlignRight, QString::number(Number + 1));
      }
      Block = Block.next();
      Top = Bottom;
      Bottom = Top + qRound(blockBoundingRect(Block).height());
      ++Number;
    }
  }

  // The cursor's rectangle in the viewport.
  QRect CaretRect(int Position) {
    // A cursor of its own is used, so asking for a rectangle moves neither the caret nor the
    // selection.
    QTextCursor C(document());
    C.setPosition(Position);
    return cursorRect(C);
  }

 protected:
  void resizeEvent(QResizeEvent* Event) override {
    QPlainTextEdit::resizeEvent(Event);
    UpdateGutterWidth();
  }
  void changeEvent(QEvent* Event) override {
    QPlainTextEdit::changeEvent(Event);
    if (Event->type() == QEvent::FontChange) {
      // Sets the same tab width again because the tab stop is stored in pixels and must be worked
      // out anew from the new font's blank.
      FEdit->SetTabWidth(FEdit->TabWidth());
      UpdateGutterWidth();
    }
  }
  // The text area takes the double click (it selects the word) and then tells the control, which the
  // application's filter never sees through the viewport.
  void mouseDoubleClickEvent(QMouseEvent* Event) override {
    QPlainTextEdit::mouseDoubleClickEvent(Event);
    if (Event->button() == Qt::LeftButton && FEdit->OnDblClick) FEdit->CallEvent([this] { FEdit->OnDblClick(FEdit); });
  }
  void keyPressEvent(QKeyEvent* Event) override {
    // True means the key has been dealt with and must not reach Qt, which would otherwise act on
    // it a second time. AfterKey comes after Qt's handling so that the completion sees the text
    // with the key already in it.
    if (FEdit->HandleKey(Event->key(), static_cast<int>(Event->modifiers()), Event->text().toStdU16String())) {
      Event->accept();
      return;
    }
    QPlainTextEdit::keyPressEvent(Event);
    FEdit->AfterKey(Event->key());
  }

 private:
  TCodeEdit* FEdit;
  TGutter* FGutter;
};

TGutter::TGutter(TCodeWidget* Editor) : QWidget(Editor), FEditor(Editor) {}
QSize TGutter::sizeHint() const { return QSize(FEditor->GutterWidth(), 0); }
void TGutter::paintEvent(QPaintEvent* Event) { FEditor->PaintGutter(Event); }

TCodeWidget* CodeWidget(const TCodeEdit* Edit) { return WidgetAs<TCodeWidget>(Edit); }

bool IsWordCharacter(QChar C) { return C.isLetterOrNumber() || C == QLatin1Char('_'); }

// Tabs become blanks up to the next stop of every TabWidth columns.
std::u16string ExpandTabs(const std::u16string& Line, int32_t TabWidth) {
  // The column is the length of the output so far, not of the input, so earlier tabs count at
  // their full width. With TabWidth 4, "a\tb" has one column before the tab and gets 3 blanks; a
  // tab at column 4 gets 4. TabWidth must be at least 1, as it is a divisor.
  std::u16string Out;
  Out.reserve(Line.size());
  for (char16_t C : Line) {
    if (C == u'\t') {
      Out.append(static_cast<size_t>(TabWidth - static_cast<int32_t>(Out.size()) % TabWidth), u' ');
    } else {
      Out += C;
    }
  }
  return Out;
}

}  // namespace

struct TCodeEdit::TImpl {
  // The document is also this object's Qt parent and would delete it, so it has to be released
  // here while the document still exists.
  std::unique_ptr<QSyntaxHighlighter> Highlighter;
};

TCodeEdit::TCodeEdit(TComponent* AOwner) : TWinControl(AOwner), FImpl(std::make_unique<TImpl>()) {
  auto* W = new TCodeWidget(this);
  // The peer comes before the settings below, since ApplyTabWidth already needs the widget.
  AttachPeer(std::make_unique<TControlPeer>(this, W));
  SetBounds(0, 0, 400, 300);
  SetColor(clWindow);
  Font().SetName(u"Courier New");
  Font().SetSize(10);
  SetAcceptFiles(true);
  ResetKeyBindings();
  ApplyTabWidth();
  // The widget is the context object, so the connection ends with it. OnChange is looked up at
  // each change and can be set or cleared at any time.
  QObject::connect(W, &QPlainTextEdit::textChanged, W, [this] {
    if (OnChange) CallEvent([this] { OnChange(this); });
  });
}

TCodeEdit::~TCodeEdit() {
  // The completion and the highlighter are separate components that may live longer than this
  // control, so both must drop their way back to it.
  if (FCompletion != nullptr) FCompletion->SetEditor(nullptr);
  // The Qt highlighter goes before the document it works on.
  FImpl->Highlighter.reset();
  if (FHighlighter != nullptr) FHighlighter->OnChange = nullptr;
}

std::u16string TCodeEdit::Text() const { return FromQString(CodeWidget(this)->toPlainText()); }

// Replaces the whole document; Qt drops the undo history with it, so the old text cannot be
// brought back by Undo. The new text counts as unmodified.
void TCodeEdit::SetText(const std::u16string& Value) {
  CodeWidget(this)->setPlainText(ToQString(Value));
  CodeWidget(this)->document()->setModified(false);
}

int32_t TCodeEdit::LineCount() const {
  const QTextDocument* D = CodeWidget(this)->document();
  // An empty Qt document still has one block, which is reported as 0 lines. A final line break
  // counts as the start of another line: "a\n" has 2.
  return D->isEmpty() ? 0 : D->blockCount();
}

// Index counts from 0, unlike CaretY and FormatAt, which count from 1. An index outside the text
// gives an empty string.
std::u16string TCodeEdit::Line(int32_t Index) const {
  QTextBlock B = CodeWidget(this)->document()->findBlockByNumber(Index);
  return B.isValid() ? FromQString(B.text()) : std::u16string();
}

bool TCodeEdit::Modified() const { return CodeWidget(this)->document()->isModified(); }
void TCodeEdit::SetModified(bool Value) { CodeWidget(this)->document()->setModified(Value); }
bool TCodeEdit::ReadOnly() const { return CodeWidget(this)->isReadOnly(); }
void TCodeEdit::SetReadOnly(bool Value) { CodeWidget(this)->setReadOnly(Value); }

void TCodeEdit::SetTabWidth(int32_t Value) {
  // At least 1, because the print job divides by this width when it expands tabs.
  FTabWidth = std::max(1, Value);
  ApplyTabWidth();
}

void TCodeEdit::ApplyTabWidth() {
  auto* W = CodeWidget(this);
  W->setTabStopDistance(W->fontMetrics().horizontalAdvance(QLatin1Char(' ')) * FTabWidth);
}

bool TCodeEdit::WordWrap() const { return CodeWidget(this)->lineWrapMode() != QPlainTextEdit::NoWrap; }
void TCodeEdit::SetWordWrap(bool Value) {
  CodeWidget(this)->setLineWrapMode(Value ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

void TCodeEdit::SetGutterVisible(bool Value) {
  FGutterVisible = Value;
  CodeWidget(this)->UpdateGutterWidth();
}

void TCodeEdit::SetGutterDigits(int32_t Value) {
  // This is a lower bound for the width, not a limit: a text with more lines still gets all the
  // digits it needs.
  FGutterDigits = std::clamp(Value, 1, 9);
  CodeWidget(this)->UpdateGutterWidth();
}

int32_t TCodeEdit::GutterWidth() const { return CodeWidget(this)->GutterWidth(); }

// Counts from 1 in UTF-16 units, so a tab is one step however wide it is drawn.
int32_t TCodeEdit::CaretX() const { return CodeWidget(this)->textCursor().positionInBlock() + 1; }
int32_t TCodeEdit::CaretY() const { return CodeWidget(this)->textCursor().blockNumber() + 1; }

void TCodeEdit::SetCaretXY(int32_t X, int32_t Y) {
  auto* W = CodeWidget(this);
  QTextDocument* D = W->document();
  QTextBlock B = D->findBlockByNumber(std::clamp(Y, 1, D->blockCount()) - 1);
  QTextCursor C(B);
  // A block's length includes its line break, so length - 1 is the place after the last character.
  // On the line "abc", of length 4, X = 9 is held to offset 3 and CaretX then reads 4. The new
  // cursor has no selection, so an old one is dropped.
  C.setPosition(B.position() + std::clamp(X - 1, 0, B.length() - 1));
  W->setTextCursor(C);
}

int32_t TCodeEdit::SelStart() const { return CodeWidget(this)->textCursor().selectionStart(); }
int32_t TCodeEdit::SelLength() const {
  const QTextCursor C = CodeWidget(this)->textCursor();
  return C.selectionEnd() - C.selectionStart();
}

void TCodeEdit::SetSelection(int32_t Start, int32_t Length) {
  auto* W = CodeWidget(this);
  // Qt counts a closing paragraph separator that is not part of the text. For "hello" the count is
  // 6 and End is 5, so SetSelection(3, 10) selects offsets 3 to 5.
  const int End = W->document()->characterCount() - 1;
  QTextCursor C(W->document());
  C.setPosition(std::clamp(Start, 0, End));
  // The first position is the anchor and this one the caret. A negative Length therefore selects
  // backwards, with the caret at the front.
  C.setPosition(std::clamp(Start + Length, 0, End), QTextCursor::KeepAnchor);
  W->setTextCursor(C);
}

std::u16string TCodeEdit::SelText() const {
  // Qt marks line breaks inside a selection with the paragraph separator.
  return FromQString(CodeWidget(this)->textCursor().selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n')));
}

// Replaces the selection, or inserts at the caret when there is none. InsertText below differs in
// that it keeps the selected text.
void TCodeEdit::SetSelText(const std::u16string& Value) { CodeWidget(this)->insertPlainText(ToQString(Value)); }

void TCodeEdit::InsertText(const std::u16string& Value) {
  auto* W = CodeWidget(this);
  QTextCursor C = W->textCursor();
  // Without this, insertText would replace the selected text. The insertion goes to the caret's
  // end of the former selection.
  C.clearSelection();
  C.insertText(ToQString(Value));
  W->setTextCursor(C);
}

std::u16string TCodeEdit::WordAtCaret() const {
  const QTextCursor C = CodeWidget(this)->textCursor();
  const QString Text = C.block().text();
  // Grows both ways from the caret, so a caret inside, just before or just after a word finds it:
  // in "foo_bar+1" offsets 0 to 7 all give "foo_bar". With no word character on either side the
  // result is empty.
  int Start = C.positionInBlock(), End = Start;
  while (Start > 0 && IsWordCharacter(Text[Start - 1])) --Start;
  while (End < Text.size() && IsWordCharacter(Text[End])) ++End;
  return FromQString(Text.mid(Start, End - Start));
}

bool TCodeEdit::CanUndo() const { return CodeWidget(this)->document()->isUndoAvailable(); }
bool TCodeEdit::CanRedo() const { return CodeWidget(this)->document()->isRedoAvailable(); }
void TCodeEdit::Undo() { CodeWidget(this)->undo(); }
void TCodeEdit::Redo() { CodeWidget(this)->redo(); }
void TCodeEdit::ClearUndo() { CodeWidget(this)->document()->clearUndoRedoStacks(); }

void TCodeEdit::SetHighlighter(TCodeHighlighter* Value) {
  if (FHighlighter == Value) return;
  if (FHighlighter != nullptr) {
    // The old highlighter must not call back into a control that no longer uses it.
    FHighlighter->OnChange = nullptr;
    RemoveFreeNotification(FHighlighter);
  }
  FHighlighter = Value;
  if (Value != nullptr) {
    // Asks to be told when the highlighter is destroyed, since the control does not own it;
    // Notification then clears the pointer.
    FreeNotification(Value);
    Value->OnChange = [this](TObject*) { Rehighlight(); };
  }
  // Made once and kept, even when the highlighter is later set to null: it reads the current one
  // at each block, and the pass below then strips the old colours.
  if (!FImpl->Highlighter) FImpl->Highlighter = std::make_unique<TQtHighlighter>(CodeWidget(this)->document(), this);
  Rehighlight();
}

void TCodeEdit::Rehighlight() {
  if (FImpl->Highlighter) FImpl->Highlighter->rehighlight();
}

void TCodeEdit::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent == FHighlighter) {
    // Cleared before the new pass, because highlightBlock would otherwise call into the
    // highlighter that is being destroyed.
    FHighlighter = nullptr;
    Rehighlight();
  }
  if (Operation == opRemove && AComponent == FCompletion) FCompletion = nullptr;
  TWinControl::Notification(AComponent, Operation);
}

// Line and Column count from 1. Reads back what highlightBlock stored in the block's layout; a
// place outside the text or outside any token gives a result with Highlighted unset.
TCodeFormat TCodeEdit::FormatAt(int32_t Line, int32_t Column) const {
  TCodeFormat Result;
  QTextBlock B = CodeWidget(this)->document()->findBlockByNumber(Line - 1);
  if (!B.isValid() || B.layout() == nullptr) return Result;
  const int Position = Column - 1;
  for (const QTextLayout::FormatRange& R : B.layout()->formats()) {
    // The range is half open: a token with start 4 and length 3 covers columns 5 to 7. Formats
    // without the kind property were not set by the highlighter here and are passed over.
    if (Position < R.start || Position >= R.start + R.length || !R.format.hasProperty(KindProperty)) continue;
    Result.Highlighted = true;
    Result.Kind = static_cast<TCodeTokenKind>(R.format.property(KindProperty).toInt());
    if (R.format.hasProperty(QTextFormat::ForegroundBrush)) Result.Foreground = ColorOfQt(R.format.foreground().color());
    if (R.format.fontWeight() >= QFont::Bold) Result.Style += fsBold;
    if (R.format.fontItalic()) Result.Style += fsItalic;
    if (R.format.fontUnderline()) Result.Style += fsUnderline;
  }
  return Result;
}

// ---- Key bindings and macros ----

void TCodeEdit::ResetKeyBindings() {
  // Replaces the whole table, so bindings added or removed before are lost. Each entry holds for
  // exactly its shift state: Ctrl+Z and Ctrl+Shift+Z are different keys.
  FKeyBindings = {
      {VK_BACK, {}, ecDeleteLastChar},
      {VK_BACK, {ssShift}, ecDeleteBOL},
      {VK_BACK, {ssCtrl}, ecDeleteLastWord},
      {VK_DELETE, {}, ecDeleteChar},
      {VK_DELETE, {ssCtrl}, ecDeleteWord},
      {'Y', {ssCtrl}, ecDeleteLine},
      {'Y', {ssCtrl, ssShift}, ecDeleteEOL},
      {'Z', {ssCtrl}, ecUndo},
      {'Z', {ssCtrl, ssShift}, ecRedo},
      {VK_BACK, {ssAlt}, ecUndo},
      {'A', {ssCtrl}, ecSelectAll},
      {'C', {ssCtrl}, ecCopy},
      {'X', {ssCtrl}, ecCut},
      {'V', {ssCtrl}, ecPaste},
      {'R', {ssCtrl, ssShift}, ecRecordMacro},
      {'P', {ssCtrl, ssShift}, ecPlayMacro},
  };
}

void TCodeEdit::AddKeyBinding(uint16_t Key, TShiftState Shift, TCodeEditCommand Command) {
  // A combination has at most one entry, so a second binding changes the first; FindKeyBinding
  // relies on this in stopping at the first match. Binding ecNone has the same effect as no
  // binding.
  for (TCodeKeyBinding& B : FKeyBindings) {
    if (B.Key == Key && B.Shift == Shift) {
      B.Command = Command;
      return;
    }
  }
  FKeyBindings.push_back({Key, Shift, Command});
}

// A removed key goes to Qt again, whose text area has shortcuts of its own, such as Ctrl+C for
// copy. False means there was no such binding.
bool TCodeEdit::RemoveKeyBinding(uint16_t Key, TShiftState Shift) {
  auto It = std::find_if(FKeyBindings.begin(), FKeyBindings.end(),
                         [&](const TCodeKeyBinding& B) { return B.Key == Key && B.Shift == Shift; });
  if (It == FKeyBindings.end()) return false;
  FKeyBindings.erase(It);
  return true;
}

TCodeEditCommand TCodeEdit::FindKeyBinding(uint16_t Key, TShiftState Shift) const {
  for (const TCodeKeyBinding& B : FKeyBindings) {
    if (B.Key == Key && B.Shift == Shift) return B.Command;
  }
  return ecNone;
}

void TCodeEdit::ExecuteCommand(TCodeEditCommand Command) {
  auto* W = CodeWidget(this);
  const bool Editable = !W->isReadOnly();
  // A copy of the widget's cursor: moving or selecting with it shows nothing until it is given
  // back with setTextCursor.
  QTextCursor C = W->textCursor();
  // Deletes from the caret to where Move takes it (nothing when there is a selection: it goes instead).
  auto DeleteTo = [&](QTextCursor::MoveOperation Move) {
    if (!Editable) return;
    if (!C.hasSelection()) C.movePosition(Move, QTextCursor::KeepAnchor);
    C.removeSelectedText();
    W->setTextCursor(C);
  };
  switch (Command) {
    case ecNone: break;
    case ecDeleteLastChar:
      // At the start of the text with nothing selected there is nothing to delete, and the cursor
      // is left as it is.
      if (Editable && (C.hasSelection() || !C.atStart())) {
        if (!C.hasSelection()) C.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor);
        C.removeSelectedText();
        W->setTextCursor(C);
      }
      break;
    case ecDeleteChar: DeleteTo(QTextCursor::NextCharacter); break;
    case ecDeleteLastWord: DeleteTo(QTextCursor::PreviousWord); break;
    case ecDeleteWord: DeleteTo(QTextCursor::NextWord); break;
    case ecDeleteBOL: DeleteTo(QTextCursor::StartOfBlock); break;
    case ecDeleteEOL: DeleteTo(QTextCursor::EndOfBlock); break;
    case ecDeleteLine:
      if (Editable) {
        // The whole line of the caret goes, whatever was selected.
        C.clearSelection();
        C.movePosition(QTextCursor::StartOfBlock);
        if (!C.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor)) {
          // The last line: take its text and the break before it.
          C.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
          if (C.block().previous().isValid()) {
            // In "ab\ncd" with the caret in the second line, the previous block starts at 0 and
            // has length 3, so the selection runs from 2 to the end and takes "\ncd", leaving
            // "ab". A sole line has no previous block and just becomes empty.
            C.setPosition(C.block().previous().position() + C.block().previous().length() - 1);
            C.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
          }
        }
        C.removeSelectedText();
        W->setTextCursor(C);
      }
      break;
    case ecUndo: W->undo(); break;
    case ecRedo: W->redo(); break;
    case ecSelectAll: W->selectAll(); break;
    case ecCopy: W->copy(); break;
    case ecCut: W->cut(); break;
    case ecPaste: W->paste(); break;
    case ecRecordMacro:
      if (FRecording) StopMacroRecording();
      else StartMacroRecording();
      break;
    case ecPlayMacro: PlayMacro(); break;
  }
}

void TCodeEdit::StartMacroRecording() {
  // Starting again discards the macro recorded before.
  FMacro.clear();
  FRecording = true;
}

void TCodeEdit::StopMacroRecording() { FRecording = false; }

void TCodeEdit::PlayMacro() {
  // Not while recording, which would mix playback with the keys being recorded, and not from
  // within a playback, which would never end.
  if (FRecording || FPlaying) return;
  FPlaying = true;
  auto* W = CodeWidget(this);
  // A copy: a key of the macro may not change it, but the loop must not depend on that.
  const std::vector<TMacroKey> Keys = FMacro;
  for (const TMacroKey& K : Keys) {
    // Keys are sent as real key events, so they pass through HandleKey and the text area like
    // typed ones and follow the bindings in force at playback, not those at recording.
    QKeyEvent Event(QEvent::KeyPress, K.QtKey, Qt::KeyboardModifiers(K.Modifiers), ToQString(K.Text));
    QCoreApplication::sendEvent(W, &Event);
  }
  FPlaying = false;
}

bool TCodeEdit::HandleKey(int QtKey, int Modifiers, const std::u16string& Text) {
  const uint16_t Key = VirtualKeyOf(QtKey);
  const TShiftState Shift = ShiftOfModifiers(Modifiers);
  // The completion comes before the bindings, so while it wants a key, that key neither runs a
  // command nor enters the macro.
  if (FCompletion != nullptr && FCompletion->EditorKey(Key, Shift)) return true;
  const TCodeEditCommand Command = Key != 0 ? FindKeyBinding(Key, Shift) : ecNone;
  // The macro keys are taken before the recording step below, so the key that stops a recording is
  // not part of it. During playback they are swallowed without effect.
  if (Command == ecRecordMacro || Command == ecPlayMacro) {
    if (!FPlaying) ExecuteCommand(Command);
    return true;
  }
  // A modifier pressed alone is part of the next key, not a keystroke of its own.
  const bool ModifierOnly = QtKey == Qt::Key_Shift || QtKey == Qt::Key_Control || QtKey == Qt::Key_Alt || QtKey == Qt::Key_Meta;
  // Recorded before it is carried out, and also when it has no command, since ordinary typing
  // belongs to the macro too.
  if (FRecording && !FPlaying && !ModifierOnly) FMacro.push_back({QtKey, Modifiers, Text});
  if (Command == ecNone) return false;
  ExecuteCommand(Command);
  return true;
}

void TCodeEdit::AfterKey(int QtKey) {
  if (FCompletion != nullptr) FCompletion->EditorChanged(VirtualKeyOf(QtKey));
}

// Return and Tab are text to the editor. Escape is claimed only while the completion is active and
// is otherwise left to whoever else uses it.
bool TCodeEdit::WantsKey(uint16_t Key) const {
  return Key == VK_RETURN || Key == VK_TAB || (Key == VK_ESCAPE && FCompletion != nullptr && FCompletion->Active());
}

// ---- Search and replace ----

namespace {

// One search request and the two ways to run it over the whole text as a single string. Both
// return the start of the match and put its length in Length, which means nothing when the result
// is -1.
struct TMatcher {
  QString Search;
  QRegularExpression Expression;
  bool RegExpr = false;
  bool WholeWord = false;
  Qt::CaseSensitivity Case = Qt::CaseInsensitive;

  // Looks at the characters on either side of the match; the ends of the text count as boundaries.
  // Searching "cat" as a whole word in "cat concat cat_" accepts only the first.
  bool IsWordAt(const QString& Text, int Start, int Length) const {
    if (!WholeWord) return true;
    if (Start > 0 && IsWordCharacter(Text[Start - 1])) return false;
    const int End = Start + Length;
    return End >= Text.size() || !IsWordCharacter(Text[End]);
  }
  // The first match starting at or after From; -1 for none.
  int Forward(const QString& Text, int From, int& Length, QRegularExpressionMatch* Match) const {
    for (int At = From; At <= Text.size();) {
      int Found;
      if (RegExpr) {
        QRegularExpressionMatch M = Expression.match(Text, At);
        if (!M.hasMatch()) return -1;
        Found = static_cast<int>(M.capturedStart());
        Length = static_cast<int>(M.capturedLength());
        if (Match != nullptr) *Match = M;
      } else {
        Found = static_cast<int>(Text.indexOf(Search, At, Case));
        Length = static_cast<int>(Search.size());
      }
      if (Found < 0) return -1;
      // Empty matches are passed over, as there is nothing to select or replace. "a*" in "baa"
      // matches emptily at 0, the search moves to 1 and finds "aa" there. Each round starts at
      // least one character further on, so the loop ends.
      if (Length > 0 && IsWordAt(Text, Found, Length)) return Found;
      At = Found + 1;
    }
    return -1;
  }
  // The last match that ends at or before To; -1 for none.
  int Backward(const QString& Text, int To, int& Length, QRegularExpressionMatch* Match) const {
    // An expression cannot be matched from the end, so its matches are taken from the start of the
    // text and the last one that still ends by To is kept.
    if (RegExpr) {
      int Best = -1;
      for (int At = 0;;) {
        int L = 0;
        QRegularExpressionMatch M;
        const int Found = Forward(Text, At, L, &M);
        if (Found < 0 || Found + L > To) break;
        Best = Found;
        Length = L;
        if (Match != nullptr) *Match = M;
        At = Found + 1;
      }
      return Best;
    }
    Length = static_cast<int>(Search.size());
    // lastIndexOf takes the latest allowed start, so To - Length keeps the end within To: "ab" in
    // "abab" with To = 3 starts from 1 and finds 0, not 2. The loop must stop below 0, because Qt
    // counts a negative index from the end of the string.
    for (int At = To - Length; At >= 0;) {
      const int Found = static_cast<int>(Text.lastIndexOf(Search, At, Case));
      if (Found < 0) return -1;
      if (IsWordAt(Text, Found, Length)) return Found;
      At = Found - 1;
    }
    return -1;
  }
};

// The replacement for one match: \0 to \9 stand for the expression's groups, \\ for a backslash.
QString Expand(const QString& Replace, const QRegularExpressionMatch& Match) {
  QString Out;
  for (int I = 0; I < Replace.size(); ++I) {
    if (Replace[I] == QLatin1Char('\\') && I + 1 < Replace.size()) {
      const QChar N = Replace[I + 1];
      if (N.isDigit()) {
        // One digit only: "\12" is group 1 followed by "2". A group that took no part gives
        // nothing. With groups "a" and "b", "\2-\1" becomes "b-a".
        Out += Match.captured(N.digitValue());
        ++I;
        continue;
      }
      if (N == QLatin1Char('\\')) {
        Out += N;
        ++I;
        continue;
      }
    }
    // A backslash before any other character, or at the very end, is kept as it stands.
    Out += Replace[I];
  }
  return Out;
}

}  // namespace

// A find selects the match and returns 1; a replace returns how many matches were replaced. An
// empty search, an invalid expression or no match gives 0 and leaves the caret alone.
int32_t TCodeEdit::SearchReplace(const std::u16string& Search, const std::u16string& Replace, TCodeSearchOptions Options) {
  if (Search.empty()) return 0;
  auto* W = CodeWidget(this);
  TMatcher M;
  M.Search = ToQString(Search);
  M.RegExpr = Options.Contains(ssoRegExpr);
  M.WholeWord = Options.Contains(ssoWholeWord);
  M.Case = Options.Contains(ssoMatchCase) ? Qt::CaseSensitive : Qt::CaseInsensitive;
  if (M.RegExpr) {
    M.Expression.setPattern(M.Search);
    // The text is searched as one string, so this option is what lets ^ and $ match at each line
    // and not just at the ends of the text.
    QRegularExpression::PatternOptions Pattern = QRegularExpression::MultilineOption;
    if (!Options.Contains(ssoMatchCase)) Pattern |= QRegularExpression::CaseInsensitiveOption;
    M.Expression.setPatternOptions(Pattern);
    if (!M.Expression.isValid()) return 0;
  }
  const bool Backwards = Options.Contains(ssoBackwards);
  const bool Replacing = Options.Contains(ssoReplace) || Options.Contains(ssoReplaceAll);
  bool Prompt = Options.Contains(ssoPrompt);
  const QString ReplaceText = ToQString(Replace);
  // Each line break is one character here, as in the document, so an offset in this string is also
  // a cursor position.
  QString Text = W->toPlainText();
  const QTextCursor Caret = W->textCursor();
  // A replace starts at the selection (the match a find left selected is replaced first).
  int From;
  // A find starts beyond the selection in its direction, so repeating it moves on from the match
  // it selected last.
  if (Options.Contains(ssoEntireScope)) From = Backwards ? static_cast<int>(Text.size()) : 0;
  else if (Backwards) From = Replacing ? Caret.selectionEnd() : Caret.selectionStart();
  else From = Replacing ? Caret.selectionStart() : Caret.selectionEnd();

  int32_t Count = 0;
  for (;;) {
    int Length = 0;
    QRegularExpressionMatch Match;
    const int Found = Backwards ? M.Backward(Text, From, Length, &Match) : M.Forward(Text, From, Length, &Match);
    if (Found < 0) break;
    QTextCursor C(W->document());
    C.setPosition(Found);
    C.setPosition(Found + Length, QTextCursor::KeepAnchor);
    W->setTextCursor(C);
    if (!Replacing) return 1;
    // Scrolls first, so that the rectangle reported below is where the match really appears.
    W->ensureCursorVisible();
    // Replacing is the default: it applies without a prompt, without a handler, or when the
    // handler leaves Action unchanged.
    TCodeReplaceAction Action = craReplace;
    if (Prompt && OnReplaceText) {
      const QRect Start = W->CaretRect(Found), End = W->CaretRect(Found + Length);
      const QPoint TopLeft = W->viewport()->mapToGlobal(Start.topLeft());
      // A match that ends on another row has its right edge elsewhere, so the rectangle is then
      // just as wide as the caret at its start.
      const int Right = End.top() == Start.top() ? W->viewport()->mapToGlobal(End.topLeft()).x() : TopLeft.x() + Start.width();
      const TRect Rect{TopLeft.x(), TopLeft.y(), Right, TopLeft.y() + Start.height()};
      const QTextBlock Block = C.document()->findBlock(Found);
      const int32_t Line = Block.blockNumber() + 1, Column = Found - Block.position() + 1;
      CallEvent([&] { OnReplaceText(this, Search, Replace, Line, Column, Rect, Action); });
    }
    // Replacements already made stay and are counted; the current match remains selected.
    if (Action == craCancel) break;
    if (Action == craSkip) {
      From = Backwards ? Found : Found + Length;
    } else {
      // Only the questions stop here; whether the loop goes on is decided by ssoReplaceAll below.
      if (Action == craReplaceAll) Prompt = false;
      const QString With = M.RegExpr ? Expand(ReplaceText, Match) : ReplaceText;
      // The cursor still selects the match, so inserting overwrites it.
      C.insertText(With);
      W->setTextCursor(C);
      ++Count;
      // The offsets after the match have shifted, so the text is read again before the next
      // search.
      Text = W->toPlainText();
      // Continues behind the inserted text so that it is not searched itself. Replacing "a" by
      // "aa" in "a a" finds 0, goes on from 2, finds 3 and ends with "aa aa" and a count of 2.
      From = Backwards ? Found : Found + static_cast<int>(With.size());
    }
    if (!Options.Contains(ssoReplaceAll)) break;
    if (Length == 0) ++From;
  }
  return Count;
}

// ---- Printing ----

TCodePrintJob::TCodePrintJob(std::vector<std::u16string> Lines, const std::u16string& Title,
                             const TCodeHighlighter* Highlighter, int32_t TabWidth)
    : FHighlighter(Highlighter) {
  SetTitle(Title);
  FLines.reserve(Lines.size());
  // Expanded before tokenizing, so that token offsets fit the lines that are drawn.
  for (const std::u16string& L : Lines) FLines.push_back(ExpandTabs(L, std::max(1, TabWidth)));
  if (FHighlighter != nullptr) {
    int32_t State = 0;
    FStates.reserve(FLines.size());
    for (const std::u16string& L : FLines) {
      // Keeps the state at the start of each line. PaintPage can then begin at any line, in any
      // page order, without tokenizing all the lines before it.
      FStates.push_back(State);
      FHighlighter->TokenizeLine(L, State);
    }
  }
  TCanvas Measure;
  SetFont(Measure, nullptr);
  FLineHeight = std::max(1, Measure.TextHeight(u"Xg"));
  // Half an inch around; the title and a gap above the lines, the page number below them.
  const int32_t Usable = PageHeight() - 96 - 3 * FLineHeight;
  FLinesPerPage = std::max(1, Usable / FLineHeight);
  // Rounds up: at 65 lines a page, 130 lines take 2 pages and 131 take 3. A text without lines
  // still prints one page with title and number.
  SetPageCount(std::max<int32_t>(1, (static_cast<int32_t>(FLines.size()) + FLinesPerPage - 1) / FLinesPerPage));
}

// Sets every font property on each call, so nothing of the previous token's style carries over.
// Measuring and painting both go through here, which keeps the line height valid.
void TCodePrintJob::SetFont(TCanvas& Canvas, const TCodeAttribute* Attribute) const {
  Canvas.Font().SetName(u"Courier New");
  Canvas.Font().SetSize(9);
  Canvas.Font().SetColor(Attribute != nullptr && Attribute->Foreground != clNone ? Attribute->Foreground : clBlack);
  Canvas.Font().SetStyle(Attribute != nullptr ? Attribute->Style : TFontStyles{});
}

void TCodePrintJob::PaintPage(int32_t Page, TCanvas& Canvas) {
  constexpr int32_t Margin = 48;
  const int32_t Right = PageWidth() - Margin;
  Canvas.Brush().SetStyle(bsClear);
  SetFont(Canvas, nullptr);
  Canvas.Font().SetStyle(TFontStyles{fsBold});
  Canvas.TextRect(TRect{Margin, Margin, Right, Margin + FLineHeight}, Margin, Margin, Title());
  // Pages count from 1: with 65 lines a page, page 2 starts at index 65. The last page ends where
  // the lines do.
  const int32_t First = (Page - 1) * FLinesPerPage;
  const int32_t Last = std::min<int32_t>(static_cast<int32_t>(FLines.size()), First + FLinesPerPage);
  int32_t Y = Margin + 2 * FLineHeight;
  for (int32_t I = First; I < Last; ++I, Y += FLineHeight) {
    const std::u16string& L = FLines[static_cast<size_t>(I)];
    // Text is cut at the right margin, not wrapped, so each line takes exactly one row as the page
    // count assumes.
    const TRect Clip{Margin, Y, Right, Y + FLineHeight};
    if (FHighlighter == nullptr) {
      SetFont(Canvas, nullptr);
      Canvas.TextRect(Clip, Margin, Y, L);
      continue;
    }
    // A copy, since TokenizeLine changes its argument and the stored state is needed when the page
    // is painted again.
    int32_t State = FStates[static_cast<size_t>(I)];
    int32_t X = Margin;
    for (const TCodeToken& T : FHighlighter->TokenizeLine(L, State)) {
      if (X >= Right) break;
      SetFont(Canvas, &FHighlighter->Attribute(T.Kind));
      const std::u16string_view Piece = std::u16string_view(L).substr(static_cast<size_t>(T.Start), static_cast<size_t>(T.Length));
      Canvas.TextRect(Clip, X, Y, Piece);
      // X moves by the tokens' widths alone, so the tokens must cover the line, blanks included,
      // for the text to stand in its right place.
      X += Canvas.TextWidth(Piece);
    }
  }
  SetFont(Canvas, nullptr);
  Canvas.TextOut(Margin, PageHeight() - Margin - FLineHeight, PageOfText(Page, PageCount()));
}

// The lines are copied, so later edits do not reach the job. The highlighter is passed as a
// pointer and has to live as long as the job.
std::unique_ptr<TCodePrintJob> TCodeEdit::CreatePrintJob(const std::u16string& Title) const {
  std::vector<std::u16string> Lines;
  const int32_t Count = LineCount();
  Lines.reserve(static_cast<size_t>(Count));
  for (int32_t I = 0; I < Count; ++I) Lines.push_back(Line(I));
  return std::make_unique<TCodePrintJob>(std::move(Lines), Title, FHighlighter, FTabWidth);
}

bool TCodeEdit::Print(const std::u16string& Title) { return CreatePrintJob(Title)->Print(); }

}  // namespace kvr
