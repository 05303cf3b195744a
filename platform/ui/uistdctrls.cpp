/*
 * Puts labels, edits, memos, buttons, check boxes, combo boxes, list boxes, panels and progress
 * bars on top of Qt widgets. Each constructor here makes its widget and attaches it as a peer
 * before any setter runs, because the setters reach the widget through WidgetAs. Text, selection
 * and current row are read back from the widget, while check state, styles and the progress range
 * live in the component and are pushed to it. Where a string list mirrors a widget, the list's
 * OnChange updates the widget and an FSyncing flag stops the echo. Changes made by the user come
 * back as Qt signals, whose handlers run through CallEvent.
 */
#include "platform/ui/uistdctrls.h"

#include "platform/ui/uiforms.h"
#include "platform/ui/uipeer.h"

#include <QCheckBox>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QAbstractListModel>
#include <QItemSelectionModel>
#include <QListView>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>

namespace kvr {

namespace {

// Shows a password edit's characters as the edit's own mask character.
class TPasswordStyle : public QProxyStyle {
 public:
  explicit TPasswordStyle(char16_t Mask) : FMask(Mask) {}
  int styleHint(StyleHint Hint, const QStyleOption* Option, const QWidget* Widget,
                QStyleHintReturn* Return) const override {
    // The hint is the character's code as an int. Other hints go on to the proxied style, so the
    // edit otherwise looks as before.
    if (Hint == SH_LineEdit_PasswordCharacter) return FMask;
    return QProxyStyle::styleHint(Hint, Option, Widget, Return);
  }

 private:
  char16_t FMask;
};

// The caption as Qt buttons take it: our accelerator dropped, literal '&' doubled.
QString ButtonText(const std::u16string& Caption) {
  // Qt would read a single '&' as its own accelerator mark. A caption left as "A & B" after
  // stripping goes in as "A && B" and shows as "A & B".
  return ToQString(StripAccelerator(Caption)).replace(QLatin1Char('&'), QLatin1String("&&"));
}

}  // namespace

// ---- TLabel ----

TLabel::TLabel(TComponent* AOwner) : TControl(AOwner) {
  auto* W = new QLabel();
  // Without this Qt guesses the format and would render a caption that looks like markup.
  W->setTextFormat(Qt::PlainText);
  AttachPeer(std::make_unique<TControlPeer>(this, W));
  SetBounds(0, 0, 65, 13);
  ApplyAlignment();
}

void TLabel::SetFocusControl(TWinControl* Value) {
  // The old registration goes before the new one is made, so setting the same control again leaves
  // it registered.
  if (FFocusControl != nullptr) RemoveFreeNotification(FFocusControl);
  FFocusControl = Value;
  if (Value != nullptr) FreeNotification(Value);
}

void TLabel::Notification(TComponent* AComponent, TOperation Operation) {
  // The focus control may be freed before the label. The free notification asked for in
  // SetFocusControl arrives here and clears the pointer, which would otherwise dangle.
  if (Operation == opRemove && AComponent == FFocusControl) FFocusControl = nullptr;
  TControl::Notification(AComponent, Operation);
}

void TLabel::SetAutoSize(bool Value) {
  FAutoSize = Value;
  AdjustSize();
}

void TLabel::SetWordWrap(bool Value) {
  FWordWrap = Value;
  WidgetAs<QLabel>(this)->setWordWrap(Value);
  AdjustSize();
}

void TLabel::SetAlignment(TAlignment Value) {
  FAlignment = Value;
  ApplyAlignment();
}

void TLabel::SetLayout(TTextLayout Value) {
  FLayout = Value;
  ApplyAlignment();
}

void TLabel::ApplyAlignment() {
  Qt::Alignment Across = FAlignment == taCenter ? Qt::AlignHCenter : FAlignment == taRightJustify ? Qt::AlignRight : Qt::AlignLeft;
  Qt::Alignment Down = FLayout == tlCenter ? Qt::AlignVCenter : FLayout == tlBottom ? Qt::AlignBottom : Qt::AlignTop;
  WidgetAs<QLabel>(this)->setAlignment(Across | Down);
}

void TLabel::TextChanged() {
  WidgetAs<QLabel>(this)->setText(ToQString(StripAccelerator(Caption())));
  AdjustSize();
}

void TLabel::AdjustSize() {
  // A wrapped label keeps its bounds, since its height depends on the width it is given. Turning
  // word wrap off lets the label size to its text again.
  if (!FAutoSize || FWordWrap) return;
  QSize Size = WidgetAs<QLabel>(this)->sizeHint();
  SetBounds(Left(), Top(), Size.width(), Size.height());
}

// ---- TEdit ----

TEdit::TEdit(TComponent* AOwner) : TWinControl(AOwner) {
  auto* W = new QLineEdit();
  AttachPeer(std::make_unique<TControlPeer>(this, W));
  SetBounds(0, 0, 121, 21);
  SetColor(clWindow);
  // Qt sends textChanged for typing and for setText alike, so OnChange also runs when code sets
  // the text to something different.
  QObject::connect(W, &QLineEdit::textChanged, W, [this] {
    if (OnChange) CallEvent([this] { OnChange(this); });
  });
}

std::u16string TEdit::Text() const { return FromQString(WidgetAs<QLineEdit>(this)->text()); }

void TEdit::SetText(const std::u16string& Value) { WidgetAs<QLineEdit>(this)->setText(ToQString(Value)); }

std::u16string TEdit::DisplayText() const { return FromQString(WidgetAs<QLineEdit>(this)->displayText()); }

void TEdit::SetPasswordChar(char16_t Value) {
  FPasswordChar = Value;
  auto* W = WidgetAs<QLineEdit>(this);
  // Zero means no masking: the edit shows its text and goes back to the application's style.
  if (Value == 0) {
    W->setEchoMode(QLineEdit::Normal);
    W->setStyle(nullptr);
    return;
  }
  // The widget does not own its style: parenting it to the widget frees it with it.
  auto* Style = new TPasswordStyle(Value);
  Style->setParent(W);
  W->setStyle(Style);
  W->setEchoMode(QLineEdit::Password);
}

void TEdit::SetMaxLength(int32_t Value) {
  FMaxLength = Value;
  // Zero or less sets no limit of its own: the widget gets 32767, which is Qt's default, while
  // FMaxLength keeps the value as given.
  WidgetAs<QLineEdit>(this)->setMaxLength(Value > 0 ? Value : 32767);
}

void TEdit::SetReadOnly(bool Value) {
  FReadOnly = Value;
  WidgetAs<QLineEdit>(this)->setReadOnly(Value);
}

void TEdit::SelectAll() { WidgetAs<QLineEdit>(this)->selectAll(); }

int32_t TEdit::SelStart() const {
  const auto* W = WidgetAs<QLineEdit>(this);
  // Qt answers -1 for the selection start when nothing is selected, so the cursor position stands
  // in for it.
  return W->hasSelectedText() ? W->selectionStart() : W->cursorPosition();
}

int32_t TEdit::SelLength() const { return static_cast<int32_t>(WidgetAs<QLineEdit>(this)->selectedText().size()); }

void TEdit::SetSelection(int32_t Start, int32_t Length) {
  auto* W = WidgetAs<QLineEdit>(this);
  const int32_t End = static_cast<int32_t>(W->text().size());
  const int32_t From = std::clamp(Start, 0, End);
  // Both ends are held to the text before the length is taken. In a text of 5 characters, Start 3
  // and Length 10 give From 3 and end 5, so 2 characters are selected; Start -2 and Length 4
  // select the first 2.
  W->setSelection(From, std::clamp(Start + Length, 0, End) - From);
}

std::u16string TEdit::SelText() const { return FromQString(WidgetAs<QLineEdit>(this)->selectedText()); }

void TEdit::SetSelText(const std::u16string& Value) {
  auto* W = WidgetAs<QLineEdit>(this);
  // The start is read before setText, which drops the selection and moves the cursor. With "abcd",
  // start 1 and length 2, the value "X" gives "aXd" and leaves the cursor at 2. With no selection
  // the value is inserted at the cursor.
  const int32_t Start = SelStart();
  QString Text = W->text();
  Text.replace(Start, SelLength(), ToQString(Value));
  W->setText(Text);
  W->setCursorPosition(Start + static_cast<int32_t>(Value.size()));
}

// ---- TMemo ----

TMemo::TMemo(TComponent* AOwner) : TWinControl(AOwner), FLines(std::make_unique<TStringList>()) {
  auto* W = new QPlainTextEdit();
  AttachPeer(std::make_unique<TControlPeer>(this, W));
  SetBounds(0, 0, 185, 89);
  SetColor(clWindow);
  // The lines and the editor each follow the other: a change of the list goes to LinesChanged, a
  // change in the editor to EditorChanged. FSyncing marks which side started, so that neither
  // answers its own echo.
  FLines->OnChange = [this](TObject*) { LinesChanged(); };
  QObject::connect(W, &QPlainTextEdit::textChanged, W, [this] { EditorChanged(); });
}

// The handler holds a pointer to this memo, so it is taken off before the memo's parts go.
TMemo::~TMemo() { FLines->OnChange = nullptr; }

std::u16string TMemo::Text() const { return FromQString(WidgetAs<QPlainTextEdit>(this)->toPlainText()); }

void TMemo::SetText(const std::u16string& Value) { WidgetAs<QPlainTextEdit>(this)->setPlainText(ToQString(Value)); }

void TMemo::SetReadOnly(bool Value) {
  FReadOnly = Value;
  WidgetAs<QPlainTextEdit>(this)->setReadOnly(Value);
}

int32_t TMemo::SelStart() const { return WidgetAs<QPlainTextEdit>(this)->textCursor().selectionStart(); }

int32_t TMemo::SelLength() const {
  const QTextCursor C = WidgetAs<QPlainTextEdit>(this)->textCursor();
  return C.selectionEnd() - C.selectionStart();
}

void TMemo::SetSelection(int32_t Start, int32_t Length) {
  auto* W = WidgetAs<QPlainTextEdit>(this);
  // Qt counts the paragraph end that closes the document, so the last valid position is one less.
  // An empty document counts 1 and gives End 0.
  const int End = W->document()->characterCount() - 1;
  QTextCursor C(W->document());
  C.setPosition(std::clamp(Start, 0, End));
  // The first setPosition sets the anchor and this one moves only the cursor, which makes the
  // range between them the selection.
  C.setPosition(std::clamp(Start + Length, 0, End), QTextCursor::KeepAnchor);
  W->setTextCursor(C);
}

std::u16string TMemo::SelText() const {
  // Qt joins selected paragraphs with the Unicode paragraph separator; it becomes a line feed
  // here, so that the result matches what Text gives.
  return FromQString(
      WidgetAs<QPlainTextEdit>(this)->textCursor().selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n')));
}

void TMemo::SetSelText(const std::u16string& Value) {
  auto* W = WidgetAs<QPlainTextEdit>(this);
  QTextCursor C = W->textCursor();
  // insertText replaces the selection if there is one, otherwise it inserts at the cursor.
  // textCursor gave a copy, so the cursor is handed back to the editor afterwards.
  C.insertText(ToQString(Value));
  W->setTextCursor(C);
}

TRect TMemo::PositionRect(int32_t Position) const {
  auto* W = WidgetAs<QPlainTextEdit>(this);
  QTextCursor C(W->document());
  C.setPosition(std::clamp(Position, 0, W->document()->characterCount() - 1));
  const QRect R = W->cursorRect(C);
  // cursorRect counts from the viewport, which lies inside the editor's frame; the corner is
  // mapped to the editor's own coordinates.
  const QPoint At = W->viewport()->mapTo(W, R.topLeft());
  return Bounds(At.x(), At.y(), R.width(), R.height());
}

bool TMemo::WantsKey(uint16_t Key) const {
  return (Key == VK_RETURN && FWantReturns) || (Key == VK_TAB && FWantTabs);
}

// Copies the list to the editor. The lines are joined without a trailing line feed, so "a" and "b"
// become "a\nb". The flag is up while the text is set, so EditorChanged ignores the signal and
// OnChange runs once, from here.
void TMemo::LinesChanged() {
  if (FSyncing) return;
  FSyncing = true;
  std::u16string All;
  for (int32_t I = 0; I < FLines->Count(); ++I) {
    if (I > 0) All += u'\n';
    All += FLines->Strings(I);
  }
  WidgetAs<QPlainTextEdit>(this)->setPlainText(ToQString(All));
  FSyncing = false;
  if (OnChange) CallEvent([this] { OnChange(this); });
}

// Copies the editor to the list, whether the change came from typing, SetText or SetSelText. Does
// nothing while LinesChanged is writing the editor.
void TMemo::EditorChanged() {
  if (!FSyncing) {
    FSyncing = true;
    FLines->BeginUpdate();
    FLines->Clear();
    const QStringList Parts = WidgetAs<QPlainTextEdit>(this)->toPlainText().split(QLatin1Char('\n'));
    // Splitting an empty text gives one empty part, which counts as no lines. A text that ends in
    // a line feed keeps its last empty line: "a\n" gives "a" and "".
    if (!(Parts.size() == 1 && Parts[0].isEmpty())) {
      for (const QString& Line : Parts) FLines->Add(FromQString(Line));
    }
    // Any change the list reports at the end of the update must arrive while FSyncing is still
    // set. If the flag were cleared first, LinesChanged would write the text back and the cursor
    // would jump to the start.
    FLines->EndUpdate();
    FSyncing = false;
    if (OnChange) CallEvent([this] { OnChange(this); });
  }
}

// ---- Buttons ----

void TButtonControl::Click() {
  // The form's result is set before the inherited click runs, so code run by that click finds it
  // in place and can still change it.
  if (FModalResult != mrNone) {
    if (TCustomForm* Form = ParentForm()) Form->SetModalResult(FModalResult);
  }
  TWinControl::Click();
}

TButton::TButton(TComponent* AOwner) : TButtonControl(AOwner) {
  auto* W = new QPushButton();
  // Inside a dialog Qt would otherwise let a focused push button act as the default button.
  W->setAutoDefault(false);
  AttachPeer(std::make_unique<TControlPeer>(this, W));
  SetBounds(0, 0, 75, 25);
  QObject::connect(W, &QPushButton::clicked, W, [this] { Click(); });
}

void TButton::TextChanged() { WidgetAs<QPushButton>(this)->setText(ButtonText(Caption())); }

void TBitBtn::SetKind(TBitBtnKind Value) {
  FKind = Value;
  struct TKindInfo {
    const char16_t* Caption;
    TModalResult Result;
  };
  // The kind is the index into this table, so the rows must keep the order of TBitBtnKind. A row
  // without a caption leaves the button's caption and result as they are.
  static const TKindInfo Kinds[] = {
      {nullptr, mrNone},    {u"OK", mrOk},          {u"Cancel", mrCancel}, {u"&Help", mrNone},
      {u"&Yes", mrYes},     {u"&No", mrNo},         {u"&Close", mrNone},   {u"Abort", mrAbort},
      {u"&Retry", mrRetry}, {u"&Ignore", mrIgnore}, {u"&All", mrAll}};
  const TKindInfo& Info = Kinds[Value];
  if (Info.Caption == nullptr) return;
  SetCaption(Info.Caption);
  SetModalResult(Info.Result);
  if (Value == bkOK || Value == bkYes) SetDefault(true);
  if (Value == bkCancel || Value == bkNo) SetCancel(true);
}

// ---- TCheckBox ----

TCheckBox::TCheckBox(TComponent* AOwner) : TButtonControl(AOwner) {
  auto* W = new QCheckBox();
  AttachPeer(std::make_unique<TControlPeer>(this, W));
  SetBounds(0, 0, 97, 17);
  // A click by the user toggles the widget first; the model follows it.
  QObject::connect(W, &QCheckBox::clicked, W, [this, W] {
    TCheckBoxState Shown = W->checkState() == Qt::Checked          ? cbChecked
                           : W->checkState() == Qt::PartiallyChecked ? cbGrayed
                                                                     : cbUnchecked;
    SetState(Shown);
  });
}

void TCheckBox::SetState(TCheckBoxState Value) {
  auto* W = WidgetAs<QCheckBox>(this);
  // A grayed state set by code needs the third state even when FAllowGrayed is false. The next
  // plain state turns it off again.
  W->setTristate(FAllowGrayed || Value == cbGrayed);
  W->setCheckState(Value == cbChecked ? Qt::Checked : Value == cbGrayed ? Qt::PartiallyChecked : Qt::Unchecked);
  // The widget is updated before this test, so it is brought back in line even when the state is
  // the same. Only a real change counts as a click.
  if (FState == Value) return;
  FState = Value;
  // A change of state raises a click, also when code makes it. A handler that sets the state again
  // changes it without a second click. The base Click is named outright because the virtual one
  // would toggle the box again.
  if (!FInClick) {
    FInClick = true;
    TButtonControl::Click();
    FInClick = false;
  }
}

void TCheckBox::Toggle() {
  // With grayed allowed the order is unchecked, checked, grayed, unchecked; otherwise checked goes
  // straight back to unchecked.
  switch (FState) {
    case cbUnchecked: SetState(cbChecked); break;
    case cbChecked: SetState(FAllowGrayed ? cbGrayed : cbUnchecked); break;
    case cbGrayed: SetState(cbUnchecked); break;
  }
}

void TCheckBox::Click() { Toggle(); }

void TCheckBox::TextChanged() { WidgetAs<QCheckBox>(this)->setText(ButtonText(Caption())); }

// ---- TComboBox ----

namespace {

// Tells the box when its list opens and closes, so that a box can ready its list and act on the choice.
class TComboWidget : public QComboBox {
 public:
  explicit TComboWidget(TComboBox* Box) : FBox(Box) {}
  void showPopup() override {
    // Told before Qt lays out the list, so that items added by the drop-down handler are already
    // in it.
    if (FBox != nullptr) FBox->PopupOpening();
    QComboBox::showPopup();
  }
  void hidePopup() override {
    // Read before hiding, because afterwards the list is no longer visible. Qt may also call
    // hidePopup with no list open, and that must not count as a close-up.
    bool Shown = view() != nullptr && view()->isVisible();
    QComboBox::hidePopup();
    if (Shown && FBox != nullptr) FBox->PopupHidden();
  }
  // The box is going: nothing more is told.
  void Detach() { FBox = nullptr; }

 private:
  TComboBox* FBox;
};

}  // namespace

TComboBox::TComboBox(TComponent* AOwner) : TWinControl(AOwner), FItems(std::make_unique<TStringList>()) {
  auto* W = new TComboWidget(this);
  W->setEditable(true);
  W->setInsertPolicy(QComboBox::NoInsert);
  AttachPeer(std::make_unique<TControlPeer>(this, W));
  SetBounds(0, 0, 145, 21);
  FItems->OnChange = [this](TObject*) { ItemsChanged(); };
  QObject::connect(W, &QComboBox::currentTextChanged, W, [this] {
    // Silent while ItemsChanged refills the widget, whose text changes several times on the way.
    if (!FSyncing && OnChange) CallEvent([this] { OnChange(this); });
  });
  QObject::connect(W, &QComboBox::activated, W, [this] { ItemActivated(); });
}

void TComboBox::ItemActivated() {
  // The choice is reported before the close-up, so a close-up handler already finds the picked
  // item in place.
  if (OnSelect) CallEvent([this] { OnSelect(this); });
  FlushCloseUp();
}

void TComboBox::PopupOpening() {
  // A close-up still waiting from an earlier opening is dropped, so it cannot run while the list
  // is open again.
  FCloseUpPending = false;
  CallEvent([this] { DoDropDown(); });
}

void TComboBox::PopupHidden() {
  // A pick in the list hides it before the picked item becomes the choice: the close-up waits for the
  // activation that follows, or for the loop when nothing was picked.
  FCloseUpPending = true;
  // The widget is the timer's context, so the call is dropped if the widget goes first.
  QTimer::singleShot(0, WidgetAs<QComboBox>(this), [this] { FlushCloseUp(); });
}

void TComboBox::FlushCloseUp() {
  // Reached from the activation, from the timer and from SetDroppedDown. The first to come clears
  // the flag, so one closing gives one close-up.
  if (!FCloseUpPending) return;
  FCloseUpPending = false;
  CallEvent([this] { DoCloseUp(); });
}

TComboBox::~TComboBox() {
  FItems->OnChange = nullptr;
  // The widget can outlive this body, and a list hidden while it is torn down must not call into
  // the box.
  if (auto* W = dynamic_cast<TComboWidget*>(WidgetAs<QComboBox>(this))) W->Detach();
}

void TComboBox::ItemsChanged() {
  auto* W = WidgetAs<QComboBox>(this);
  FSyncing = true;
  // Taken before clear, which empties the text as well.
  QString Kept = W->currentText();
  W->clear();
  for (int32_t I = 0; I < FItems->Count(); ++I) W->addItem(ToQString(FItems->Strings(I)));
  if (FStyle == csDropDownList) {
    // Qt makes the first item added to an empty box current. A pure list starts with no choice
    // instead, so changing the items drops the earlier one.
    W->setCurrentIndex(-1);
  } else {
    // The kept text selects its item again, so that the arrow keys go on from it.
    W->setCurrentIndex(W->findText(Kept));
    // Setting the index replaced the text with the item's, or with nothing when no item matched,
    // so typed text that is no item is put back last.
    W->setEditText(Kept);
  }
  FSyncing = false;
}

int32_t TComboBox::ItemIndex() const {
  auto* W = WidgetAs<QComboBox>(this);
  int Index = W->currentIndex();
  // An edited text that is no item selects none.
  if (Index >= 0 && W->isEditable() && W->currentText() != W->itemText(Index)) return -1;
  return Index;
}

void TComboBox::SetItemIndex(int32_t Value) {
  auto* W = WidgetAs<QComboBox>(this);
  // An index outside the items means no choice, the same as -1.
  if (Value < -1 || Value >= FItems->Count()) Value = -1;
  W->setCurrentIndex(Value);
  if (Value < 0 && W->isEditable()) W->setEditText(QString());
}

std::u16string TComboBox::Text() const { return FromQString(WidgetAs<QComboBox>(this)->currentText()); }

void TComboBox::SetText(const std::u16string& Value) {
  auto* W = WidgetAs<QComboBox>(this);
  int Index = FItems->IndexOf(Value);
  if (FStyle == csDropDownList) {
    // A pure list can show only its items: a text that is not among them gives index -1 and clears
    // the choice.
    W->setCurrentIndex(Index);
    return;
  }
  if (Index >= 0) W->setCurrentIndex(Index);
  // Comes after the index, which would overwrite it. When no item matches, the widget's old index
  // stays, and ItemIndex answers -1 because the text differs from that item's.
  W->setEditText(ToQString(Value));
}

void TComboBox::SetStyle(TComboBoxStyle Value) {
  FStyle = Value;
  WidgetAs<QComboBox>(this)->setEditable(Value != csDropDownList);
  // Turning editable makes a new completer.
  SetAutoComplete(FAutoComplete);
}

void TComboBox::SetDropDownCount(int32_t Value) {
  FDropDownCount = Value;
  WidgetAs<QComboBox>(this)->setMaxVisibleItems(std::max(1, Value));
}

bool TComboBox::DroppedDown() const {
  auto* W = WidgetAs<QComboBox>(this);
  return W->view() != nullptr && W->view()->isVisible();
}

void TComboBox::SetAutoComplete(bool Value) {
  FAutoComplete = Value;
  auto* W = WidgetAs<QComboBox>(this);
  // A box without an edit has no completer. The wish is kept in FAutoComplete, and SetStyle
  // applies it once the box is editable.
  if (!W->isEditable()) return;
  if (!Value) {
    W->setCompleter(nullptr);
  } else if (W->completer() == nullptr) {
    // Needed after the completer was dropped by an earlier false. It completes in place and
    // ignores case, like the one Qt gives an editable box.
    auto* Completer = new QCompleter(W->model(), W);
    Completer->setCompletionMode(QCompleter::InlineCompletion);
    Completer->setCaseSensitivity(Qt::CaseInsensitive);
    W->setCompleter(Completer);
  }
}

void TComboBox::SetDroppedDown(bool Value) {
  if (Value == DroppedDown()) return;
  auto* W = WidgetAs<QComboBox>(this);
  if (Value) {
    W->showPopup();
  } else {
    W->hidePopup();
    // Closing from code runs the close-up at once instead of leaving it to the timer.
    FlushCloseUp();
  }
}

// ---- TListBox ----

namespace {

// The list's view: typed text moves the current row only while the list searches incrementally; a
// mouse release notes whether it toggled a row's box, so that the click that follows knows.
class TListWidget : public QListView {
 public:
  explicit TListWidget(TListBox* Box) : FBox(Box) {}
  void keyboardSearch(const QString& Search) override {
    if (FBox->IncrementalSearch()) QListView::keyboardSearch(Search);
  }
  void NoteBoxToggled() {
    // A box can also be toggled from the keyboard, outside a release. That is not noted, since no
    // click follows to ask about it.
    if (FReleasing) FToggledInRelease = true;
  }
  bool ToggledInRelease() const { return FToggledInRelease; }

 protected:
  void mouseReleaseEvent(QMouseEvent* Event) override {
    FReleasing = true;
    FToggledInRelease = false;
    // Qt toggles the box and then sends clicked, both inside this call. The flag is cleared before
    // it, so the clicked handler reads the answer for this release and not for an earlier one.
    QListView::mouseReleaseEvent(Event);
    FReleasing = false;
  }

 private:
  TListBox* FBox;
  bool FReleasing = false;
  bool FToggledInRelease = false;
};

// The rows of a list box as the view asks for them: a virtual list's text comes from OnData only for
// the rows shown.
class TListModel : public QAbstractListModel {
 public:
  TListModel(TListBox* Box, QObject* Parent) : QAbstractListModel(Parent), FBox(Box) {}
  int rowCount(const QModelIndex& Parent) const override { return Parent.isValid() ? 0 : FBox->Count(); }
  QVariant data(const QModelIndex& Index, int Role) const override {
    if (!Index.isValid()) return {};
    if (Role == Qt::CheckStateRole) {
      int32_t State = FBox->RowCheckState(Index.row());
      // A negative state means the row has no check box, and an empty answer keeps the view from
      // drawing one.
      if (State < 0) return {};
      return State == cbChecked ? Qt::Checked : State == cbGrayed ? Qt::PartiallyChecked : Qt::Unchecked;
    }
    if (Role != Qt::DisplayRole) return {};
    std::u16string Text;
    // The text may come from the user's OnData handler while the view paints, so it is fetched
    // through CallEvent. Text stays empty if nothing fills it.
    FBox->CallEvent([&] { Text = FBox->ItemText(Index.row()); });
    return ToQString(Text);
  }
  Qt::ItemFlags flags(const QModelIndex& Index) const override {
    if (!Index.isValid()) return Qt::NoItemFlags;
    if (!FBox->RowEnabled(Index.row())) return Qt::NoItemFlags;
    Qt::ItemFlags Flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (FBox->RowCheckState(Index.row()) >= 0) Flags |= Qt::ItemIsUserCheckable;
    return Flags;
  }
  // The view's toggle of a box: the box's owner decides the new state.
  bool setData(const QModelIndex& Index, const QVariant&, int Role) override {
    // The value the view proposes is ignored: RowCheckClicked sets the state, and the view reads
    // it back through data.
    if (Role != Qt::CheckStateRole || !Index.isValid() || !FBox->RowEnabled(Index.row())) return false;
    // The constructor is given the list's view as parent, which makes this cast valid. parent is
    // qualified because the model class hides the QObject one.
    static_cast<TListWidget*>(QObject::parent())->NoteBoxToggled();
    FBox->CallEvent([&] { FBox->RowCheckClicked(Index.row()); });
    emit dataChanged(Index, Index, {Qt::CheckStateRole});
    return true;
  }
  void Reset() {
    // A reset makes the view ask for all its rows anew, and also drops its current row and
    // selection.
    beginResetModel();
    endResetModel();
  }

 private:
  TListBox* FBox;
};

TListModel* ModelOf(const TListBox* Box) { return static_cast<TListModel*>(WidgetAs<QListView>(Box)->model()); }


}  // namespace

TListBox::TListBox(TComponent* AOwner) : TWinControl(AOwner), FItems(std::make_unique<TStringList>()) {
  auto* W = new TListWidget(this);
  W->setModel(new TListModel(this, W));
  // Lets the view take one row's size for all of them, so that a long virtual list need not be
  // asked for every text just to lay out.
  W->setUniformItemSizes(true);
  W->setEditTriggers(QAbstractItemView::NoEditTriggers);
  AttachPeer(std::make_unique<TControlPeer>(this, W));
  SetBounds(0, 0, 121, 97);
  SetColor(clWindow);
  FItems->OnChange = [this](TObject*) { ItemsChanged(); };
  QObject::connect(W, &QListView::clicked, W, [this, W](const QModelIndex& Index) {
    // The row is handled before the general click, so a click handler sees the result, such as a
    // new check state.
    if (Index.isValid()) CallEvent([&] { RowClicked(Index.row(), W->ToggledInRelease()); });
    TControl::Click();
  });
  QObject::connect(W, &QListView::doubleClicked, W, [this] {
    if (OnDblClick) CallEvent([this] { OnDblClick(this); });
  });
}

TListBox::~TListBox() { FItems->OnChange = nullptr; }

void TListBox::ItemsChanged() {
  // The rows of a virtual list do not come from FItems, so changes there do not concern the view.
  if (FStyle != lbVirtual) ModelOf(this)->Reset();
}

void TListBox::RowsChanged() {
  TListModel* Model = ModelOf(this);
  // Repaints the rows in place, which keeps the selection and current row that a reset would drop.
  // An empty list has no first or last row to name.
  if (Count() > 0) emit Model->dataChanged(Model->index(0), Model->index(Count() - 1));
}

void TListBox::SetStyle(TListBoxStyle Value) {
  FStyle = Value;
  ModelOf(this)->Reset();
}

int32_t TListBox::Count() const { return FStyle == lbVirtual ? FVirtualCount : FItems->Count(); }

void TListBox::SetCount(int32_t Value) {
  // A plain list takes its count from FItems. For a virtual list the style must be set first, or
  // the count is ignored.
  if (FStyle != lbVirtual) return;
  FVirtualCount = std::max(0, Value);
  ModelOf(this)->Reset();
}

std::u16string TListBox::ItemText(int32_t Index) const {
  if (Index < 0 || Index >= Count()) throw ERangeError();
  if (FStyle != lbVirtual) return FItems->Strings(Index);
  std::u16string Data;
  // Called without CallEvent, so an exception from the handler reaches whoever asked for the text;
  // the model adds the guard for painting. Without a handler the row is empty.
  if (OnData) OnData(const_cast<TListBox*>(this), Index, Data);
  return Data;
}

int32_t TListBox::ItemIndex() const {
  QModelIndex Current = WidgetAs<QListView>(this)->currentIndex();
  return Current.isValid() ? Current.row() : -1;
}

void TListBox::SetItemIndex(int32_t Value) {
  auto* W = WidgetAs<QListView>(this);
  if (Value < 0 || Value >= Count()) {
    W->setCurrentIndex(QModelIndex());
    // Qt keeps the current row and the selection apart, so both are cleared.
    W->clearSelection();
    return;
  }
  W->setCurrentIndex(ModelOf(this)->index(Value));
}

void TListBox::SetMultiSelect(bool Value) {
  FMultiSelect = Value;
  WidgetAs<QListView>(this)->setSelectionMode(Value ? QAbstractItemView::ExtendedSelection
                                                    : QAbstractItemView::SingleSelection);
}

bool TListBox::Selected(int32_t Index) const {
  if (Index < 0 || Index >= Count()) throw ERangeError();
  return WidgetAs<QListView>(this)->selectionModel()->isRowSelected(Index, QModelIndex());
}

void TListBox::SetSelected(int32_t Index, bool Value) {
  if (Index < 0 || Index >= Count()) throw ERangeError();
  // Changes this one row: the current row, and so ItemIndex, stays where it is.
  WidgetAs<QListView>(this)->selectionModel()->select(
      ModelOf(this)->index(Index), Value ? QItemSelectionModel::Select : QItemSelectionModel::Deselect);
}

int32_t TListBox::TopIndex() const {
  // The point is just inside the viewport's top left corner, so a partly scrolled row counts as
  // the top one. An empty list answers 0.
  QModelIndex Top = WidgetAs<QListView>(this)->indexAt(QPoint(1, 1));
  return Top.isValid() ? Top.row() : 0;
}

TRect TListBox::ItemRect(int32_t Index) const {
  if (Index < 0 || Index >= Count()) throw ERangeError();
  auto* W = WidgetAs<QListView>(this);
  // visualRect counts from the viewport, so its offset inside the frame is added. With the
  // viewport at (1, 1), a row at (0, 13) is answered at (1, 14). ItemAtPos takes the same offset
  // off.
  QRect R = W->visualRect(ModelOf(this)->index(Index)).translated(W->viewport()->pos());
  return Bounds(R.x(), R.y(), R.width(), R.height());
}

int32_t TListBox::ItemAtPos(TPoint Pos, bool Existing) const {
  auto* W = WidgetAs<QListView>(this);
  QModelIndex At = W->indexAt(QPoint(Pos.X, Pos.Y) - W->viewport()->pos());
  if (At.isValid()) return At.row();
  // Past the last row of a list of 5, Existing gives -1; otherwise the answer is 5, the place
  // where a new row would go.
  return Existing ? -1 : Count();
}

// ---- TPanel ----

TPanel::TPanel(TComponent* AOwner) : TWinControl(AOwner) {
  auto* W = new QLabel();
  W->setAlignment(Qt::AlignCenter);
  W->setTextFormat(Qt::PlainText);
  // A label paints no background of its own, so the panel's color would not show without this.
  W->setAutoFillBackground(true);
  AttachPeer(std::make_unique<TControlPeer>(this, W));
  SetTabStop(false);
  SetBounds(0, 0, 185, 41);
  SetBevelOuter(bvRaised);
}

void TPanel::SetBevelOuter(TPanelBevel Value) {
  FBevelOuter = Value;
  auto* W = WidgetAs<QLabel>(this);
  W->setFrameShape(Value == bvNone || Value == bvSpace ? QFrame::NoFrame : QFrame::Panel);
  W->setFrameShadow(Value == bvLowered ? QFrame::Sunken : QFrame::Raised);
}

void TPanel::TextChanged() { WidgetAs<QLabel>(this)->setText(ToQString(StripAccelerator(Caption()))); }

// ---- TProgressBar ----

TProgressBar::TProgressBar(TComponent* AOwner) : TWinControl(AOwner) {
  AttachPeer(std::make_unique<TControlPeer>(this, new QProgressBar()));
  SetTabStop(false);
  SetBounds(0, 0, 150, 17);
  Apply();
}

void TProgressBar::SetMin(int32_t Value) {
  FMin = Value;
  // The other bound is pushed along to keep FMin <= FMax, which the clamp in SetPosition relies
  // on. From 0 to 100 at 40, SetMin(120) gives 120 to 120 at 120. SetMax does the same downwards.
  FMax = std::max(FMax, FMin);
  SetPosition(FPosition);
}

void TProgressBar::SetMax(int32_t Value) {
  FMax = Value;
  FMin = std::min(FMin, FMax);
  SetPosition(FPosition);
}

void TProgressBar::SetPosition(int32_t Value) {
  FPosition = std::clamp(Value, FMin, FMax);
  Apply();
}

void TProgressBar::SetBarColor(TColor Value) {
  FBarColor = Value;
  auto* W = WidgetAs<QProgressBar>(this);
  QPalette P = W->palette();
  if (Value == clDefault) {
    // The application's palette is asked because the widget's own may still hold a color set
    // earlier.
    P.setColor(QPalette::Highlight, QApplication::palette(W).color(QPalette::Highlight));
  } else {
    const int32_t C = ColorToRGB(Value);
    P.setColor(QPalette::Highlight, QColor(GetRValue(C), GetGValue(C), GetBValue(C)));
  }
  W->setPalette(P);
}

void TProgressBar::Apply() {
  auto* W = WidgetAs<QProgressBar>(this);
  // The range goes first, since Qt ignores a value outside the range it has.
  W->setRange(FMin, FMax);
  W->setValue(FPosition);
  // Without a caption the bar shows the percentage, which Qt puts in for %p. A caption is used as
  // the format too, so %p works in it as well.
  W->setFormat(Caption().empty() ? QStringLiteral("%p%") : ToQString(Caption()));
}

}  // namespace kvr
