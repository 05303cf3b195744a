/*
 * Builds the editors on Qt widgets: line edits with buttons inside them, drop-down editors, a
 * calculator, an image combo and a token field. A button click goes to the virtual ButtonClick,
 * where the derived editors keep button 0 for themselves and pass other indexes down. A popup runs
 * from DropDown through DoInitPopup to the shown form, then from CloseUp through DoCloseUp to
 * OnCloseUp; the calculator editor uses these two hooks to load and read its TCalculator. The
 * combo and the token field hold their own lists and redraw the widget from them after a change.
 */
#include "platform/ui/editors/uieditors.h"

#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlvarconv.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uiimagelist.h"
#include "platform/ui/uipaint.h"
#include "platform/ui/uipeer.h"
#include "platform/ui/uishell.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace kvr {

namespace {

// A button's face: its caption drawn small, or a square of Fill when one is given.
QIcon ButtonIcon(const std::u16string& Caption, const QColor* Fill = nullptr) {
  QPixmap Pixmap(16, 16);
  Pixmap.fill(Qt::transparent);
  QPainter P(&Pixmap);
  if (Fill != nullptr) {
    P.fillRect(QRect(1, 1, 14, 14), *Fill);
    P.setPen(Qt::black);
    // A one-pixel pen draws one pixel beyond the given width and height, so 13 here outlines the
    // 14-pixel square: both cover pixels 1 to 14.
    P.drawRect(QRect(1, 1, 13, 13));
  } else {
    QFont F = P.font();
    F.setPixelSize(11);
    P.setFont(F);
    P.drawText(Pixmap.rect(), Qt::AlignCenter, ToQString(Caption));
  }
  return QIcon(Pixmap);
}

// Compares one UTF-16 unit at a time in lower case. The size test comes first because std::equal
// is given no end for B.
bool SameText(std::u16string_view A, std::u16string_view B) {
  return A.size() == B.size() &&
         std::equal(A.begin(), A.end(), B.begin(), [](char16_t X, char16_t Y) { return QChar(X).toLower() == QChar(Y).toLower(); });
}

// Strips spaces and tabs only. A text of nothing else gives an empty string, as the second loop
// stops at Start.
std::u16string Trimmed(std::u16string_view Text) {
  size_t Start = 0, End = Text.size();
  while (Start < End && (Text[Start] == u' ' || Text[Start] == u'\t')) ++Start;
  while (End > Start && (Text[End - 1] == u' ' || Text[End - 1] == u'\t')) --End;
  return std::u16string(Text.substr(Start, End - Start));
}

}  // namespace

// ---- TEditStyle ----

TEditStyle::TEditStyle(TWinControl& Editor) : FEditor(Editor) {}

void TEditStyle::SetBorderStyle(TEditBorderStyle Value) {
  FBorderStyle = Value;
  const bool Framed = Value == ebsSingle;
  QWidget* W = WidgetOf(&FEditor);
  // Qt has no frame switch common to these widgets, so each kind is tried in turn. A widget of
  // another kind keeps its look, though FBorderStyle still records the value.
  if (auto* Line = qobject_cast<QLineEdit*>(W)) Line->setFrame(Framed);
  else if (auto* Spin = qobject_cast<QAbstractSpinBox*>(W)) Spin->setFrame(Framed);
  else if (auto* Combo = qobject_cast<QComboBox*>(W)) Combo->setFrame(Framed);
  else if (auto* Frame = qobject_cast<QFrame*>(W)) Frame->setFrameShape(Framed ? QFrame::StyledPanel : QFrame::NoFrame);
}

// ---- TTextEdit, TMemoEdit ----

TTextEdit::TTextEdit(TComponent* AOwner) : TEdit(AOwner), FStyle(*this) {}

TMemoEdit::TMemoEdit(TComponent* AOwner) : TMemo(AOwner), FStyle(*this) {}

// ---- TButtonEdit ----

struct TButtonEdit::TActions {
  std::vector<QAction*> Actions;
};

TButtonEdit::TButtonEdit(TComponent* AOwner) : TTextEdit(AOwner), FActions(std::make_unique<TActions>()) {}

// Defined here because unique_ptr needs the complete TActions to delete it.
TButtonEdit::~TButtonEdit() = default;

// Also the range check for SetButtons, ButtonRect and ButtonClick, which would otherwise index the
// vectors with whatever they are given.
const TEditButton& TButtonEdit::Buttons(int32_t Index) const {
  if (Index < 0 || Index >= ButtonCount()) throw ERangeError();
  return FButtons[static_cast<size_t>(Index)];
}

int32_t TButtonEdit::AddButton(const TEditButton& Button) {
  auto* Line = WidgetAs<QLineEdit>(this);
  const int32_t Index = ButtonCount();
  FButtons.push_back(Button);
  auto* Action = new QAction(Line);
  Line->addAction(Action, QLineEdit::TrailingPosition);
  // The index is captured by value and stays right because buttons are only appended or cleared
  // all at once. Removing a single button would leave the later actions with wrong indexes.
  QObject::connect(Action, &QAction::triggered, Line, [this, Index] {
    CallEvent([this, Index] { ButtonClick(Index); });
  });
  // Must precede ShowButton, which looks the action up by Index.
  FActions->Actions.push_back(Action);
  ShowButton(Index);
  return Index;
}

void TButtonEdit::SetButtons(int32_t Index, const TEditButton& Button) {
  (void)Buttons(Index);
  FButtons[static_cast<size_t>(Index)] = Button;
  ShowButton(Index);
}

void TButtonEdit::ClearButtons() {
  // Deleting an action also takes it off the line edit and ends its connection. The next button
  // added is number 0 again, the one that derived editors treat as their own.
  for (QAction* A : FActions->Actions) delete A;
  FActions->Actions.clear();
  FButtons.clear();
}

void TButtonEdit::ShowButton(int32_t Index) {
  const TEditButton& B = FButtons[static_cast<size_t>(Index)];
  QAction* A = FActions->Actions[static_cast<size_t>(Index)];
  A->setIcon(ButtonIcon(B.Caption));
  A->setText(ToQString(B.Caption));
  A->setToolTip(ToQString(B.Hint));
  A->setVisible(B.Visible);
  A->setEnabled(B.Enabled);
}

TRect TButtonEdit::ButtonRect(int32_t Index) const {
  (void)Buttons(Index);
  QAction* A = FActions->Actions[static_cast<size_t>(Index)];
  // The line edit makes its own tool button for an action, so it is found by its default action.
  // isVisible() is false while the editor is not on screen, and the result is then the default
  // rectangle, as for a hidden button.
  for (QToolButton* Button : WidgetOf(this)->findChildren<QToolButton*>()) {
    if (Button->defaultAction() == A && Button->isVisible()) {
      const QRect R = Button->geometry();
      return Bounds(R.x(), R.y(), R.width(), R.height());
    }
  }
  return TRect{};
}

void TButtonEdit::ButtonClick(int32_t Index) {
  const TEditButton& B = Buttons(Index);
  // Keeps a hidden or disabled button silent even when the call comes from code and not from the
  // action.
  if (!B.Visible || !B.Enabled) return;
  if (OnButtonClick) OnButtonClick(this, Index);
}

// ---- THyperLinkEdit ----

THyperLinkEdit::THyperLinkEdit(TComponent* AOwner) : TButtonEdit(AOwner) {
  // Added first so that it gets index 0, which ButtonClick takes to mean opening the link.
  AddButton(TEditButton{u"\u2197", u"Open link"});
  Font().SetColor(clBlue);
}

std::u16string THyperLinkEdit::Link() const {
  const std::u16string T = Trimmed(Text());
  if (T.empty()) return {};
  // The order of these tests matters: a full link that contains an @ has to be returned as it is
  // before the next test would put "mailto:" in front. A text such as "docs/page" passes both
  // tests and gets FDefaultScheme.
  if (T.find(u"://") != std::u16string::npos || T.rfind(u"mailto:", 0) == 0 || T.front() == u'/') return T;
  if (T.find(u'@') != std::u16string::npos) return u"mailto:" + T;
  return FDefaultScheme + T;
}

bool THyperLinkEdit::OpenLink() {
  const std::u16string L = Link();
  // An empty link never reaches the shell and counts as not opened.
  return !L.empty() && ShellOpen(L);
}

void THyperLinkEdit::ButtonClick(int32_t Index) {
  if (Index == 0) OpenLink();
  else TButtonEdit::ButtonClick(Index);
}

bool THyperLinkEdit::ChildKeyDown(uint16_t Key, TShiftState Shift) {
  if (Key == VK_RETURN && Shift == TShiftState{ssCtrl}) {
    OpenLink();
    // The key counts as handled even when no link was opened.
    return true;
  }
  return TButtonEdit::ChildKeyDown(Key, Shift);
}

// ---- TColorEdit ----

TColorEdit::TColorEdit(TComponent* AOwner) : TButtonEdit(AOwner) {
  AddButton(TEditButton{u"...", u"Choose colour"});
  // Typing is shut off on the widget itself: the text only displays FColorValue and is never
  // parsed back into a colour.
  WidgetAs<QLineEdit>(this)->setReadOnly(true);
  // Needs the button to exist already, because the colour is also painted on its icon.
  SetColorValue(clBlack);
}

std::u16string TColorEdit::ColorText(TColor Value) {
  // System colours are resolved to plain RGB first. Red 255, green 128 and blue 0 give "#FF8000".
  const int32_t C = ColorToRGB(Value);
  return FromQString(QString::asprintf("#%02X%02X%02X", GetRValue(C), GetGValue(C), GetBValue(C)));
}

void TColorEdit::SetColorValue(TColor Value) {
  FColorValue = Value;
  SetText(ColorText(Value));
  const QColor Fill = QColorOf(Value);
  auto* Line = WidgetAs<QLineEdit>(this);
  // The first action is button 0. The test covers the time after ClearButtons, when there is none
  // to paint.
  if (!Line->actions().isEmpty()) Line->actions().first()->setIcon(ButtonIcon(u"", &Fill));
}

bool TColorEdit::PickColour() {
  if (ReadOnly()) return false;
  // The dialog works on a copy, so a cancelled choice leaves FColorValue alone. ColorPicked
  // follows only a user's choice, not a plain SetColorValue, and so the data-aware editor does not
  // mistake showing a field for an edit.
  TColor Chosen = FColorValue;
  if (!Dialogs().PickColour(Chosen)) return false;
  SetColorValue(Chosen);
  ColorPicked();
  return true;
}

void TColorEdit::ButtonClick(int32_t Index) {
  if (Index == 0) PickColour();
  else TButtonEdit::ButtonClick(Index);
}

bool TColorEdit::ChildKeyDown(uint16_t Key, TShiftState Shift) {
  if (Key == VK_F4 && Shift.Empty()) {
    PickColour();
    return true;
  }
  return TButtonEdit::ChildKeyDown(Key, Shift);
}

// ---- TPopupEdit ----

TPopupEdit::TPopupEdit(TComponent* AOwner) : TButtonEdit(AOwner) { AddButton(TEditButton{u"\u25BE", u"Open"}); }

TPopupEdit::~TPopupEdit() {
  // Otherwise the popup control, which may outlive this editor, would later notify a destroyed
  // object.
  if (FPopupControl != nullptr) RemoveFreeNotification(FPopupControl);
}

void TPopupEdit::SetPopupControl(TWinControl* Value) {
  if (Value == FPopupControl) return;
  // Closed as cancelled while FPopupControl is still the old control, so the hooks do not see the
  // new one.
  if (DroppedDown()) CloseUp(false);
  if (FPopupControl != nullptr) RemoveFreeNotification(FPopupControl);
  FPopupControl = Value;
  if (Value != nullptr) FreeNotification(Value);
}

void TPopupEdit::Notification(TComponent* AComponent, TOperation Operation) {
  // Forgetting the freed objects keeps DroppedDown and DropDown from touching them; a lost form is
  // created afresh at the next drop-down.
  if (Operation == opRemove && AComponent == FPopupControl) FPopupControl = nullptr;
  if (Operation == opRemove && AComponent == FPopupForm) FPopupForm = nullptr;
  TButtonEdit::Notification(AComponent, Operation);
}

bool TPopupEdit::DroppedDown() const { return FPopupForm != nullptr && FPopupForm->Visible(); }

void TPopupEdit::DropDown() {
  if (DroppedDown() || FPopupControl == nullptr || ReadOnly()) return;
  // Both preparation steps run before the control's size is read below, so they can still fill or
  // resize it.
  DoInitPopup();
  if (OnInitPopup) OnInitPopup(this);
  // Created on first use and kept: CloseUp only hides it.
  if (FPopupForm == nullptr) {
    FPopupForm = Make<TForm>(this);
    FPopupForm->SetBorderStyle(bsNone);
    if (TCustomForm* Owner = ParentForm()) FPopupForm->SetPopupParent(Owner);
    // Lets the form see Enter and Escape before the focused control inside it does. Enter accepts
    // and Escape cancels; with a modifier held they pass through.
    FPopupForm->SetKeyPreview(true);
    FPopupForm->OnKeyDown = [this](TObject*, uint16_t& Key, TShiftState Shift) {
      if (!Shift.Empty()) return;
      if (Key == VK_ESCAPE || Key == VK_RETURN) {
        const bool Accept = Key == VK_RETURN;
        // Clearing the key stops it from going on to the focused control as well.
        Key = 0;
        CloseUp(Accept);
      }
    };
  }
  // Needed on first use and again after SetPopupControl has brought in another control.
  if (FPopupControl->Parent() != FPopupForm) FPopupControl->SetParent(FPopupForm);
  FPopupControl->SetVisible(true);
  const TPoint At = ClientToScreen(TPoint{0, Height()});
  // The popup is at least as wide as the editor: a calculator 138 wide under an editor of 200 is
  // stretched to 200.
  const int32_t W = std::max(Width(), FPopupControl->Width());
  FPopupForm->SetBounds(At.X, At.Y, W, FPopupControl->Height());
  FPopupControl->SetBounds(0, 0, W, FPopupControl->Height());
  FPopupForm->Show();
  if (FPopupControl->CanFocus()) FPopupControl->SetFocus();
  if (OnPopup) OnPopup(this);
}

void TPopupEdit::CloseUp(bool Accept) {
  if (!DroppedDown()) return;
  // Hidden before the hooks run, so DroppedDown() is already false and a handler that calls
  // CloseUp again returns at once. DoCloseUp precedes OnCloseUp, which lets the handler see the
  // value the editor has taken over.
  FPopupForm->Hide();
  DoCloseUp(Accept);
  if (OnCloseUp) OnCloseUp(this, Accept);
  if (TCustomForm* Form = ParentForm()) {
    Form->BringToFront();
    if (CanFocus()) SetFocus();
  }
}

void TPopupEdit::DoInitPopup() {}

void TPopupEdit::DoCloseUp(bool Accept) { (void)Accept; }

void TPopupEdit::ButtonClick(int32_t Index) {
  if (Index == 0) DropDown();
  else TButtonEdit::ButtonClick(Index);
}

bool TPopupEdit::ChildKeyDown(uint16_t Key, TShiftState Shift) {
  if (Key == VK_F4 && Shift.Empty()) {
    // A second F4 closes the popup without accepting.
    if (DroppedDown()) CloseUp(false);
    else DropDown();
    return true;
  }
  return TButtonEdit::ChildKeyDown(Key, Shift);
}

// ---- TCalculator ----

namespace {

// Rows of keys from top to bottom; 0 marks a place without a button.
const char16_t CalculatorLayout[5][4] = {
    {u'C', 0, 0, 0}, {u'7', u'8', u'9', u'/'}, {u'4', u'5', u'6', u'*'}, {u'1', u'2', u'3', u'-'}, {u'0', u'.', u'=', u'+'}};

std::u16string NumberText(double Value) {
  // Whole results show without a point; others in the fewest digits that read back.
  if (std::isfinite(Value) && Value == std::trunc(Value) && std::fabs(Value) < 1e15)
    return IntToStr(static_cast<int64_t>(Value));
  return FloatToStr(Value);
}

double NumberOf(const std::u16string& Text) {
  double V = 0;
  return TryStrToFloat(Text, V) ? V : 0;
}

}  // namespace

TCalculator::TCalculator(TComponent* AOwner) : TWinControl(AOwner) {
  auto* W = new QWidget();
  W->setFocusPolicy(Qt::StrongFocus);
  W->setAutoFillBackground(true);
  AttachPeer(std::make_unique<TControlPeer>(this, W));
  // Four columns of 34 plus a gap give a width of 138; the display and five rows of keys give 6 *
  // 34 + 2 = 206 in height.
  constexpr int32_t Cell = 32, Gap = 2;
  SetBounds(0, 0, 4 * (Cell + Gap) + Gap, 6 * (Cell + Gap) + Gap);
  FDisplayLabel = Make<TLabel>(this);
  FDisplayLabel->SetParent(this);
  FDisplayLabel->SetAutoSize(false);
  FDisplayLabel->SetBounds(Gap, Gap, 4 * (Cell + Gap) - Gap, Cell);
  WidgetAs<QLabel>(FDisplayLabel)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  for (int32_t Row = 0; Row < 5; ++Row) {
    for (int32_t Col = 0; Col < 4; ++Col) {
      const char16_t Key = CalculatorLayout[Row][Col];
      if (Key == 0) continue;
      auto* B = Make<TButton>(this);
      B->SetParent(this);
      B->SetTabStop(false);
      B->SetCaption(std::u16string(1, Key));
      // Row + 1 leaves the top row to the display: key 7, in row 1 and column 0, sits at 2, 70.
      B->SetBounds(Gap + Col * (Cell + Gap), Gap + (Row + 1) * (Cell + Gap), Cell, Cell);
      B->OnClick = [this, Key](TObject*) { Press(Key); };
      FKeys.emplace_back(Key, B);
    }
  }
  // Typed keys are the calculator's own.
  OnKeyPress = [this](TObject*, char16_t& Key) {
    // A small c works as C. Only characters that have a button are taken and cleared; others go on
    // as usual.
    const char16_t K = Key == u'c' ? u'C' : Key;
    if (ButtonOf(K) != nullptr) {
      Press(K);
      Key = 0;
    }
  };
  Show();
}

TButton* TCalculator::ButtonOf(char16_t Key) const {
  for (const auto& [K, B] : FKeys)
    if (K == Key) return B;
  return nullptr;
}

double TCalculator::Value() const { return FError ? 0 : NumberOf(FDisplay); }

// Resets the whole calculation, not just the display. FFresh makes the next digit replace the
// shown number instead of extending it.
void TCalculator::SetValue(double Value) {
  FDisplay = NumberText(Value);
  FAccumulator = Value;
  FPending = 0;
  FFresh = true;
  FError = false;
  Show();
}

void TCalculator::Show() { FDisplayLabel->SetCaption(Display()); }

// Works strictly from left to right, without precedence: 2 + 3 * 4 = first makes 5 and then 20.
// With nothing pending, the displayed number becomes the left operand, so a result can be carried
// on after "=".
void TCalculator::ApplyPending() {
  const double Current = NumberOf(FDisplay);
  switch (FPending) {
    case u'+': FAccumulator += Current; break;
    case u'-': FAccumulator -= Current; break;
    case u'*': FAccumulator *= Current; break;
    case u'/':
      if (Current == 0) {
        // The error stays until C, a digit or the point resets everything; operators and "=" are
        // ignored meanwhile.
        FError = true;
        FAccumulator = 0;
      } else {
        FAccumulator /= Current;
      }
      break;
    default: FAccumulator = Current; break;
  }
  if (!FError) FDisplay = NumberText(FAccumulator);
}

void TCalculator::Press(char16_t Key) {
  if (Key == u'C') {
    SetValue(0);
    return;
  }
  if ((Key >= u'0' && Key <= u'9') || Key == u'.') {
    if (FError) SetValue(0);
    // A new entry drops the old number. A point starts from "0", so pressing . and 5 gives "0.5".
    if (FFresh) FDisplay = Key == u'.' ? u"0" : u"";
    if (Key == u'.' && FDisplay.find(u'.') != std::u16string::npos) return;
    // Drops a leading zero, so 0 then 7 reads "7"; a point keeps it.
    if (FDisplay == u"0" && Key != u'.') FDisplay.clear();
    FDisplay += Key;
    FFresh = false;
    Show();
    return;
  }
  if (Key != u'+' && Key != u'-' && Key != u'*' && Key != u'/' && Key != u'=') return;
  if (FError) return;
  // A second operator in a row replaces the first.
  if (!(FFresh && FPending != 0)) ApplyPending();
  // "=" leaves nothing pending, so 5 + = simply shows 5.
  FPending = Key == u'=' ? 0 : Key;
  FFresh = true;
  Show();
}

// ---- TCalcEdit ----

TCalcEdit::TCalcEdit(TComponent* AOwner) : TPopupEdit(AOwner) {
  FCalculator = Make<TCalculator>(this);
  SetPopupControl(FCalculator);
  SetValue(0);
}

// Loaded at every drop-down, which also discards a calculation left over from a cancelled popup.
void TCalcEdit::DoInitPopup() { FCalculator->SetValue(Value()); }

double TCalcEdit::Value() const { return NumberOf(Text()); }

void TCalcEdit::SetValue(double Value) {
  // A negative FDecimals shows as many digits as the number needs; 2 gives the format "0.00", so
  // 1.5 shows as "1.50".
  if (FDecimals < 0) SetText(NumberText(Value));
  else if (FDecimals == 0) SetText(FormatFloat(u"0", Value));
  else SetText(FormatFloat(u"0." + std::u16string(static_cast<size_t>(FDecimals), u'0'), Value));
}

void TCalcEdit::SetDecimals(int32_t Value) {
  FDecimals = std::clamp(Value, -1, 10);
  // The value lives only in the text, so it is read back and formatted anew; digits already
  // rounded off do not return when the setting is raised.
  SetValue(this->Value());
}

void TCalcEdit::DoCloseUp(bool Accept) {
  if (!Accept) return;
  // Finishes what is still pending, so 2 + 3 followed by Enter yields 5. With nothing pending the
  // number stays as it is.
  FCalculator->Press(u'=');
  SetValue(FCalculator->Value());
}

// ---- TImageComboBox ----

TImageComboBox::TImageComboBox(TComponent* AOwner) : TComboBox(AOwner), FStyle(*this) {
  SetStyle(csDropDownList);
  auto* W = WidgetAs<QComboBox>(this);
  // A read-only combo takes back what the user picked.
  QObject::connect(W, &QComboBox::activated, W, [this, W] {
    // FShownIndex is the last index that was accepted. setCurrentIndex does not raise activated,
    // so putting it back does not re-enter this slot.
    if (FReadOnly) W->setCurrentIndex(FShownIndex);
    else FShownIndex = W->currentIndex();
  });
}

void TImageComboBox::SetImages(TImageList* Value) {
  if (FImages != nullptr) RemoveFreeNotification(FImages);
  FImages = Value;
  if (Value != nullptr) FreeNotification(Value);
  Rebuild();
}

void TImageComboBox::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent == FImages) {
    // Cleared before Rebuild, which would otherwise ask the dying list for bitmaps.
    FImages = nullptr;
    Rebuild();
  }
  TComboBox::Notification(AComponent, Operation);
}

const TImageComboItem& TImageComboBox::ComboItems(int32_t Index) const {
  if (Index < 0 || Index >= ItemCount()) throw ERangeError();
  return FComboItems[static_cast<size_t>(Index)];
}

int32_t TImageComboBox::AddItem(const TImageComboItem& Item) {
  FComboItems.push_back(Item);
  Rebuild();
  return ItemCount() - 1;
}

void TImageComboBox::ClearItems() {
  FComboItems.clear();
  Rebuild();
}

void TImageComboBox::Rebuild() {
  // Read before Clear, which loses the selection. The combo's lines mirror FComboItems by index,
  // and that is how Value() finds the item behind a line.
  const int32_t Kept = ItemIndex();
  Items().BeginUpdate();
  Items().Clear();
  for (const TImageComboItem& Item : FComboItems) Items().Add(Item.Description);
  Items().EndUpdate();
  auto* W = WidgetAs<QComboBox>(this);
  for (int32_t I = 0; I < ItemCount(); ++I) {
    TBitmap Bitmap;
    const int32_t Image = FComboItems[static_cast<size_t>(I)].ImageIndex;
    if (FImages != nullptr && FImages->GetBitmap(Image, Bitmap)) W->setItemIcon(I, QIcon(QPixmap::fromImage(GraphicImage(Bitmap))));
  }
  // An index past the end becomes no selection: after ClearItems a kept 2 turns into -1.
  SetItemIndex(Kept < ItemCount() ? Kept : -1);
  FShownIndex = ItemIndex();
}

Variant TImageComboBox::Value() const {
  const int32_t I = ItemIndex();
  return I >= 0 && I < ItemCount() ? FComboItems[static_cast<size_t>(I)].Value : Variant::Null();
}

void TImageComboBox::SetValue(const Variant& Value) {
  int32_t Found = -1;
  if (!Value.IsEmptyOrNull()) {
    // Compared as text, so a field holding "3" selects an item whose value is the integer 3. The
    // first match wins; a null or unknown value selects nothing.
    const std::u16string Text = VarToStr(Value);
    for (int32_t I = 0; I < ItemCount() && Found < 0; ++I) {
      const Variant& V = FComboItems[static_cast<size_t>(I)].Value;
      if (!V.IsEmptyOrNull() && VarToStr(V) == Text) Found = I;
    }
  }
  SetItemIndex(Found);
  FShownIndex = Found;
}

// Sets no widget property: the slot connected in the constructor undoes picks while the flag is
// on.
void TImageComboBox::SetReadOnly(bool Value) { FReadOnly = Value; }

// ---- TTokenEdit ----

// The tokens are chips at the left of the line edit; what follows them is the input.
struct TTokenEdit::TView {
  QLineEdit* Input = nullptr;
  std::vector<QLabel*> Chips;
};

TTokenEdit::TTokenEdit(TComponent* AOwner) : TWinControl(AOwner), FStyle(*this), FView(std::make_unique<TView>()) {
  FView->Input = new QLineEdit();
  AttachPeer(std::make_unique<TControlPeer>(this, FView->Input));
  SetBounds(0, 0, 240, 24);
  SetColor(clWindow);
  // textEdited comes from the user's typing and not from setText or clear, so changes made by code
  // do not enter InputChanged.
  QObject::connect(FView->Input, &QLineEdit::textEdited, FView->Input, [this] { InputChanged(); });
}

TTokenEdit::~TTokenEdit() = default;

std::u16string TTokenEdit::Text() const {
  std::u16string All;
  for (size_t I = 0; I < FTokens.size(); ++I) {
    if (I > 0) All += FSeparator;
    All += FTokens[I].Text;
  }
  return All;
}

TToken TTokenEdit::MakeToken(const std::u16string& Part) const {
  // The first lookup entry that matches without regard to case supplies the value, but the token
  // keeps the text as it was given. An unlisted text is still a token, with a null value.
  for (const TTokenLookup& L : FLookup)
    if (SameText(L.Text, Part)) return TToken{Part, L.Value};
  return TToken{Part, Variant::Null()};
}

void TTokenEdit::AppendParts(std::u16string_view Text) {
  size_t Start = 0;
  // Ends because Start moves past the size after the last part. With a comma as separator, "a,,b"
  // gives a and b, since empty parts are skipped.
  while (Start <= Text.size()) {
    size_t End = Text.find(FSeparator, Start);
    if (End == std::u16string_view::npos) End = Text.size();
    const std::u16string Part = Trimmed(Text.substr(Start, End - Start));
    if (!Part.empty()) FTokens.push_back(MakeToken(Part));
    Start = End + 1;
  }
}

void TTokenEdit::SetText(const std::u16string& Value) {
  // Replaces tokens and input without calling Changed(), so loading a value is not reported as an
  // edit.
  FTokens.clear();
  AppendParts(Value);
  FSyncing = true;
  FView->Input->clear();
  FSyncing = false;
  ShowTokens();
}

std::vector<Variant> TTokenEdit::Values() const {
  std::vector<Variant> Out;
  for (const TToken& T : FTokens) Out.push_back(T.Value);
  return Out;
}

void TTokenEdit::AddToken(const std::u16string& Text) {
  const std::u16string Part = Trimmed(Text);
  if (Part.empty()) return;
  FTokens.push_back(MakeToken(Part));
  ShowTokens();
  Changed();
}

void TTokenEdit::RemoveToken(int32_t Index) {
  if (Index < 0 || Index >= static_cast<int32_t>(FTokens.size())) throw ERangeError();
  FTokens.erase(FTokens.begin() + Index);
  ShowTokens();
  Changed();
}

std::u16string TTokenEdit::InputText() const { return FromQString(FView->Input->text()); }

void TTokenEdit::SetReadOnly(bool Value) {
  FReadOnly = Value;
  FView->Input->setReadOnly(Value);
}

void TTokenEdit::Changed() {
  // The descendant hears of the change before the OnChange handler does.
  TokensChanged();
  if (OnChange) CallEvent([this] { OnChange(this); });
}

void TTokenEdit::CommitInput() {
  // Must be read before the input is cleared. AddToken trims it and drops it when nothing remains.
  const std::u16string Typed = InputText();
  FSyncing = true;
  FView->Input->clear();
  FSyncing = false;
  AddToken(Typed);
}

void TTokenEdit::DoExit() {
  if (!FReadOnly && !Trimmed(InputText()).empty()) CommitInput();
  TWinControl::DoExit();
}

void TTokenEdit::InputChanged() {
  if (FSyncing || FReadOnly) return;
  std::u16string Typed = InputText();
  // With a comma as separator, a pasted "ab, cd,e" gives the tokens ab and cd and leaves "e" in
  // the input.
  const size_t Last = Typed.rfind(FSeparator);
  if (Last == std::u16string::npos) return;
  // Each separated part before the last separator is a token; the rest stays typed.
  const std::u16string Rest = Typed.substr(Last + 1);
  AppendParts(std::u16string_view(Typed).substr(0, Last));
  FSyncing = true;
  FView->Input->setText(ToQString(Rest));
  FSyncing = false;
  ShowTokens();
  Changed();
}

void TTokenEdit::ShowTokens() {
  // The chips are rebuilt from FTokens each time, so any change to the tokens has to be followed
  // by this call.
  for (QLabel* Chip : FView->Chips) delete Chip;
  FView->Chips.clear();
  int X = 2;
  const int H = std::max(12, Height() - 6);
  for (const TToken& T : FTokens) {
    auto* Chip = new QLabel(ToQString(T.Text), FView->Input);
    Chip->setStyleSheet(QStringLiteral("background:#d8e4f0;border:1px solid #8aa4c0;border-radius:3px;padding:0 3px"));
    Chip->adjustSize();
    Chip->setGeometry(X, 3, Chip->width(), H);
    // A child created after its parent is on screen stays hidden until it is shown.
    Chip->show();
    X += Chip->width() + 3;
    FView->Chips.push_back(Chip);
  }
  // Typing starts after the last chip: chips 30 and 40 wide begin at 2 and 35 and leave a margin
  // of 78.
  FView->Input->setTextMargins(X, 0, 0, 0);
}

bool TTokenEdit::ChildKeyDown(uint16_t Key, TShiftState Shift) {
  if (!FReadOnly && Shift.Empty()) {
    // Backspace removes the last token only when there is no typed text left to delete.
    if (Key == VK_BACK && FView->Input->text().isEmpty() && !FTokens.empty()) {
      RemoveToken(static_cast<int32_t>(FTokens.size()) - 1);
      return true;
    }
    // With only blanks typed, Enter is left to the inherited handling.
    if (Key == VK_RETURN && !Trimmed(InputText()).empty()) {
      CommitInput();
      return true;
    }
  }
  return TWinControl::ChildKeyDown(Key, Shift);
}

// ---- TImageEdit ----

TImageEdit::TImageEdit(TComponent* AOwner) : TPictureEdit(AOwner), FStyle(*this) {}

}  // namespace kvr
