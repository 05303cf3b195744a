/*
 * Backs each control with a Qt widget and keeps the two in step. The state mostly lives in the
 * control: setters check a value, store it and push it to the widget, while the widget's signals
 * come back, update the state and run the control's events. The number edits are the exception, as
 * their number is read from the widget. Groups and check lists keep their states by position and
 * cut them when items go. Constructors attach the widget first, since the setters and layout code
 * reach for it.
 */
#include "platform/ui/uiextctrls.h"

#include "platform/ui/uiforms.h"
#include "platform/ui/uipeer.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSlider>

#include <algorithm>
#include <cmath>

namespace kvr {

namespace {

QList<QAbstractButton*> ButtonsOf(const TControl* Group) {
  return WidgetOf(Group)->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly);
}

}  // namespace

// ---- Button groups ----

TCustomButtonGroup::TCustomButtonGroup(TComponent* AOwner, bool Exclusive)
    : TWinControl(AOwner), FItems(std::make_unique<TStringList>()), FExclusive(Exclusive) {
  auto* W = new QGroupBox();
  W->setFocusPolicy(Qt::StrongFocus);
  AttachPeer(std::make_unique<TControlPeer>(this, W));
  SetBounds(0, 0, 185, 105);
  FItems->OnChange = [this](TObject*) { Rebuild(); };
}

// Detached first, so that a change of the list during teardown does not rebuild buttons on a
// half-destroyed group.
TCustomButtonGroup::~TCustomButtonGroup() { FItems->OnChange = nullptr; }

void TCustomButtonGroup::SetColumns(int32_t Value) {
  // PlaceButtons divides by this, so it must not be 0.
  FColumns = std::max(1, Value);
  PlaceButtons();
}

void TCustomButtonGroup::TextChanged() {
  WidgetAs<QGroupBox>(this)->setTitle(ToQString(StripAccelerator(Caption())));
  // Whether there is a caption decides how much room the buttons leave at the top.
  PlaceButtons();
}

void TCustomButtonGroup::Resized() {
  PlaceButtons();
  TWinControl::Resized();
}

void TCustomButtonGroup::Rebuild() {
  auto* W = WidgetAs<QGroupBox>(this);
  for (QAbstractButton* Old : ButtonsOf(this)) delete Old;
  for (int32_t I = 0; I < FItems->Count(); ++I) {
    QAbstractButton* Button;
    if (FExclusive) {
      auto* Radio = new QRadioButton(W);
      // The group keeps the choice itself, so that it can hold none.
      Radio->setAutoExclusive(false);
      Button = Radio;
    } else {
      Button = new QCheckBox(W);
    }
    // Qt reads a single '&' as a shortcut mark, so one left in the text is doubled: "R&D" is
    // passed as "R&&D" and shows as "R&D".
    Button->setText(ToQString(StripAccelerator(FItems->Strings(I))).replace(QLatin1Char('&'), QLatin1String("&&")));
    // The focus stays on the group box.
    Button->setFocusPolicy(Qt::NoFocus);
    // Connected to clicked and not to toggled: setting a button's state from code does not come
    // back here as a user's click.
    QObject::connect(Button, &QAbstractButton::clicked, W, [this, I] { CallEvent([this, I] { ButtonClicked(I); }); });
    Button->show();
  }
  PlaceButtons();
  // Last, because the derived group can put its state only on buttons that already exist.
  ButtonsRebuilt();
}

void TCustomButtonGroup::PlaceButtons() {
  QList<QAbstractButton*> Buttons = ButtonsOf(this);
  if (Buttons.isEmpty()) return;
  const int32_t Count = static_cast<int32_t>(Buttons.size());
  // Rounded up. Five items in 2 columns give (5 + 2 - 1) / 2 = 3 rows: items 0 to 2 fill the first
  // column, 3 and 4 the second. In a box of 185 by 105 without a caption a column is 169 / 2 = 84
  // wide and a row (105 - 6 - 4) / 3 = 31 high.
  const int32_t Rows = (Count + FColumns - 1) / FColumns;
  const int32_t Top = Caption().empty() ? 6 : WidgetOf(this)->fontMetrics().height() + 4;
  const int32_t Inner = std::max(1, Width() - 16);
  const int32_t ColumnWidth = Inner / FColumns;
  const int32_t RowHeight = std::max(1, (Height() - Top - 4) / Rows);
  for (int32_t I = 0; I < Count; ++I) {
    int32_t Column = I / Rows, Row = I % Rows;
    // A button gets no higher than it asks for and is centred in its row.
    int32_t H = std::min(RowHeight, Buttons[I]->sizeHint().height());
    Buttons[I]->setGeometry(8 + Column * ColumnWidth, Top + Row * RowHeight + (RowHeight - H) / 2, ColumnWidth, H);
  }
}

TRect TCustomButtonGroup::ItemRect(int32_t Index) const {
  QList<QAbstractButton*> Buttons = ButtonsOf(this);
  if (Index < 0 || Index >= Buttons.size()) throw ERangeError();
  QRect R = Buttons[Index]->geometry();
  return Bounds(R.x(), R.y(), R.width(), R.height());
}

// An index without a button is ignored here, where ItemRect throws.
void TCustomButtonGroup::ShowChecked(int32_t Index, bool Checked) {
  QList<QAbstractButton*> Buttons = ButtonsOf(this);
  if (Index >= 0 && Index < Buttons.size()) Buttons[Index]->setChecked(Checked);
}

void TRadioGroup::SetItemIndex(int32_t Value) {
  if (Value < -1 || Value >= Items().Count()) Value = -1;
  FItemIndex = Value;
  // With Qt's own exclusion off, the other buttons must be unchecked here one by one.
  for (int32_t I = 0; I < Items().Count(); ++I) ShowChecked(I, I == Value);
}

void TRadioGroup::ButtonClicked(int32_t Index) {
  bool Changed = Index != FItemIndex;
  // Done even when the choice is the same: Qt has just unchecked the chosen button on the click,
  // and this checks it again.
  SetItemIndex(Index);
  if (Changed) Click();
}

// After a change of items the same position stays chosen; if it no longer exists, none is.
void TRadioGroup::ButtonsRebuilt() { SetItemIndex(FItemIndex); }

bool TRadioGroup::ChildKeyDown(uint16_t Key, TShiftState Shift) {
  (void)Shift;
  const int32_t Count = Items().Count();
  if (Count == 0) return false;
  int32_t Next;
  // With three items, Up from item 0 or from no choice goes to 2, and Down from 2 or from no
  // choice goes to 0.
  if (Key == VK_UP || Key == VK_LEFT) Next = FItemIndex <= 0 ? Count - 1 : FItemIndex - 1;
  else if (Key == VK_DOWN || Key == VK_RIGHT) Next = FItemIndex < 0 || FItemIndex >= Count - 1 ? 0 : FItemIndex + 1;
  else return false;
  ButtonClicked(Next);
  return true;
}

bool TCheckGroup::Checked(int32_t Index) const {
  if (Index < 0 || Index >= const_cast<TCheckGroup*>(this)->Items().Count()) throw ERangeError();
  // The vector may be shorter than the item list; an item past its end counts as unchecked.
  return static_cast<size_t>(Index) < FChecked.size() && FChecked[static_cast<size_t>(Index)];
}

void TCheckGroup::SetChecked(int32_t Index, bool Value) {
  if (Index < 0 || Index >= Items().Count()) throw ERangeError();
  if (FChecked.size() <= static_cast<size_t>(Index)) FChecked.resize(static_cast<size_t>(Index) + 1, false);
  FChecked[static_cast<size_t>(Index)] = Value;
  ShowChecked(Index, Value);
}

void TCheckGroup::ButtonClicked(int32_t Index) {
  // Toggles the stored state and then shows it, so the stored state decides and not what Qt did to
  // the box. OnItemClick runs afterwards and reads the new state.
  SetChecked(Index, !Checked(Index));
  if (OnItemClick) OnItemClick(this, Index);
}

void TCheckGroup::ButtonsRebuilt() {
  // States stay at their positions: after the first of three items is deleted, the remaining two
  // show what positions 0 and 1 held before.
  FChecked.resize(static_cast<size_t>(Items().Count()), false);
  for (int32_t I = 0; I < Items().Count(); ++I) ShowChecked(I, FChecked[static_cast<size_t>(I)]);
}

// ---- TCheckListBox ----

TCheckListBox::TCheckListBox(TComponent* AOwner) : TListBox(AOwner) {
  // Rows that went lose their states, so that rows added later start unchecked.
  TNotifyEvent Shown = Items().OnChange;
  // Wraps the handler the list already had and runs it first; dropping it would cut off whatever
  // it does for the list.
  Items().OnChange = [this, Shown](TObject* Sender) {
    if (Shown) Shown(Sender);
    DropGoneRows();
  };
}

void TCheckListBox::DropGoneRows() {
  if (FRows.size() > static_cast<size_t>(Count())) FRows.resize(static_cast<size_t>(Count()));
}

void TCheckListBox::SetCount(int32_t Value) {
  // The base goes first, because DropGoneRows compares with the new count.
  TListBox::SetCount(Value);
  DropGoneRows();
}

// Rows without a stored state read as unchecked and enabled, so a long virtual list takes no
// memory for rows nobody has set.
TCheckListBox::TRowState TCheckListBox::Row(int32_t Index) const {
  if (Index < 0 || Index >= Count()) throw ERangeError();
  return static_cast<size_t>(Index) < FRows.size() ? FRows[static_cast<size_t>(Index)] : TRowState{};
}

// Grows the store up to Index. The reference holds only until FRows is next resized.
TCheckListBox::TRowState& TCheckListBox::RowForWrite(int32_t Index) {
  if (Index < 0 || Index >= Count()) throw ERangeError();
  if (FRows.size() <= static_cast<size_t>(Index)) FRows.resize(static_cast<size_t>(Index) + 1);
  return FRows[static_cast<size_t>(Index)];
}

TCheckBoxState TCheckListBox::State(int32_t Index) const { return Row(Index).State; }

void TCheckListBox::SetState(int32_t Index, TCheckBoxState Value) {
  RowForWrite(Index).State = Value;
  RowsChanged();
}

bool TCheckListBox::ItemEnabled(int32_t Index) const { return Row(Index).Enabled; }

void TCheckListBox::SetItemEnabled(int32_t Index, bool Value) {
  RowForWrite(Index).Enabled = Value;
  RowsChanged();
}

// Gives a plain answer for an index outside the list, where State throws.
int32_t TCheckListBox::RowCheckState(int32_t Index) const {
  return Index >= 0 && Index < Count() ? Row(Index).State : cbUnchecked;
}

bool TCheckListBox::RowEnabled(int32_t Index) const { return Index >= 0 && Index < Count() && Row(Index).Enabled; }

// With AllowGrayed the order is unchecked, checked, grayed, unchecked; without it a grayed box
// still goes to unchecked. The handler runs last, so nothing here uses R after it.
void TCheckListBox::RowCheckClicked(int32_t Index) {
  TRowState& R = RowForWrite(Index);
  if (!R.Enabled) return;
  switch (R.State) {
    case cbUnchecked: R.State = cbChecked; break;
    case cbChecked: R.State = FAllowGrayed ? cbGrayed : cbUnchecked; break;
    case cbGrayed: R.State = cbUnchecked; break;
  }
  if (OnClickCheck) OnClickCheck(this);
}

void TCheckListBox::RowClicked(int32_t Index, bool BoxToggled) {
  // A click on the box has already toggled the row, and toggling again would undo it. RowEnabled
  // is also false for an index outside the list, which keeps RowForWrite from throwing.
  if (!FToggleOnItemClick || BoxToggled || !RowEnabled(Index)) return;
  RowCheckClicked(Index);
  RowsChanged();
}

void TCheckListBox::SetColumns(int32_t Value) {
  FColumns = std::max(0, Value);
  ApplyColumns();
}

void TCheckListBox::Resized() {
  ApplyColumns();
  TListBox::Resized();
}

void TCheckListBox::ApplyColumns() {
  auto* W = WidgetAs<QListView>(this);
  if (FColumns <= 1) {
    W->setFlow(QListView::TopToBottom);
    W->setWrapping(false);
    // An empty size removes the grid, so that rows take their own sizes again.
    W->setGridSize(QSize());
    return;
  }
  // As many rows per column as the height holds, each column a share of the width.
  W->setFlow(QListView::TopToBottom);
  W->setWrapping(true);
  W->setResizeMode(QListView::Adjust);
  int RowHeight = W->fontMetrics().height() + 4;
  // A list 200 wide with a frame of 1 and 3 columns gets cells of 198 / 3 = 66. The width is fixed
  // in pixels, hence the new calculation on every resize.
  W->setGridSize(QSize(std::max(1, (Width() - 2 * W->frameWidth()) / FColumns), RowHeight));
}

// ---- Number edits ----

class TNumberEditWidget : public QDoubleSpinBox {
 public:
  explicit TNumberEditWidget(TCustomNumberEdit* Owner) : FOwner(Owner) {
    // The decimal sign is a point whatever the user's locale.
    setLocale(QLocale::c());
    // The limits are the model's: the widget takes any number, so that a typed value reads as typed.
    setRange(-1e15, 1e15);
    setDecimals(0);
    setKeyboardTracking(true);
  }
  // Buttons and keys step through the owner, which knows the step and the real limits; the
  // widget's own range is far wider.
  void stepBy(int Steps) override { FOwner->StepBy(Steps); }
  // An emptied edit that may be empty stays so: it is not put back to the last number.
  QValidator::State validate(QString& Input, int& Pos) const override {
    if (FOwner->AllowEmpty() && Input.trimmed().isEmpty()) return QValidator::Acceptable;
    return QDoubleSpinBox::validate(Input, Pos);
  }
  void fixup(QString& Input) const override {
    if (FOwner->AllowEmpty() && Input.trimmed().isEmpty()) return;
    QDoubleSpinBox::fixup(Input);
  }
  double valueFromText(const QString& Text) const override {
    // Returns the number already held, so emptying does not look like a change of value.
    if (FOwner->AllowEmpty() && Text.trimmed().isEmpty()) return value();
    return QDoubleSpinBox::valueFromText(Text);
  }
  bool Empty() const { return lineEdit()->text().trimmed().isEmpty(); }
  void ClearText() { lineEdit()->clear(); }

 protected:
  // Hidden with its form: a typed value beyond a limit becomes that limit.
  void hideEvent(QHideEvent* Event) override {
    FOwner->CommitLimit();
    QDoubleSpinBox::hideEvent(Event);
  }
  // Both directions stay open, as the widget cannot tell where the model's limits are; StepBy
  // stops at them.
  StepEnabled stepEnabled() const override { return StepUpEnabled | StepDownEnabled; }

 private:
  TCustomNumberEdit* FOwner;
};

TCustomNumberEdit::TCustomNumberEdit(TComponent* AOwner) : TWinControl(AOwner) {
  auto* W = new TNumberEditWidget(this);
  AttachPeer(std::make_unique<TControlPeer>(this, W));
  SetBounds(0, 0, 121, 21);
  SetColor(clWindow);
  // This signal also comes for numbers set from code, so SetNumberValue runs OnChange when the
  // number differs from the one held.
  QObject::connect(W, &QDoubleSpinBox::valueChanged, W, [this] {
    if (!FSyncing && OnChange) CallEvent([this] { OnChange(this); });
  });
  // Emptying changes no value: it is a change of its own.
  QObject::connect(W->findChild<QLineEdit*>(), &QLineEdit::textChanged, W, [this](const QString& Text) {
    if (FAllowEmpty && Text.trimmed().isEmpty() && !FSyncing && OnChange) CallEvent([this] { OnChange(this); });
  });
}

bool TCustomNumberEdit::IsEmpty() const { return FAllowEmpty && static_cast<TNumberEditWidget*>(WidgetOf(this))->Empty(); }

void TCustomNumberEdit::Clear() {
  if (FAllowEmpty) static_cast<TNumberEditWidget*>(WidgetOf(this))->ClearText();
}

double TCustomNumberEdit::Clamp(double Value) const { return Limited() ? std::clamp(Value, FMin, FMax) : Value; }

double TCustomNumberEdit::Typed() const { return WidgetAs<QDoubleSpinBox>(this)->value(); }

double TCustomNumberEdit::NumberValue() const {
  double Value = Typed();
  TCustomForm* Form = ParentForm();
  bool Editing = Focused() && Form != nullptr && Form->Visible();
  // With limits 1 to 10 and 50 typed, this gives 50 during editing and 10 once the focus is gone
  // or the form is hidden.
  return Editing ? Value : Clamp(Value);
}

void TCustomNumberEdit::SetNumberValue(double Value) { Show(Clamp(Value)); }

void TCustomNumberEdit::Show(double Value) { WidgetAs<QDoubleSpinBox>(this)->setValue(Value); }

void TCustomNumberEdit::SetLimits(double Min, double Max) {
  FMin = Min;
  // A maximum below the minimum is raised to it, which means no limits. Setting a minimum of 5
  // while the maximum is 0 gives 5 and 5, unlimited, until a maximum such as 10 follows.
  FMax = std::max(Min, Max);
  if (Limited() && Clamp(Typed()) != Typed()) Show(Clamp(Typed()));
}

void TCustomNumberEdit::SetDecimals(int32_t Value) {
  FDecimals = std::clamp(Value, 0, 10);
  WidgetAs<QDoubleSpinBox>(this)->setDecimals(FDecimals);
}

std::u16string TCustomNumberEdit::Text() const { return FromQString(WidgetAs<QDoubleSpinBox>(this)->text()); }

// The typed number is held to the limits before the step too: with limits 1 to 10, step 1 and 50
// typed, Down gives 10 - 1 = 9, not 49 cut to 10.
void TCustomNumberEdit::StepBy(int32_t Delta) { Show(Clamp(Clamp(Typed()) + Delta * FStep)); }

void TCustomNumberEdit::CommitLimit() {
  if (Clamp(Typed()) != Typed()) Show(Clamp(Typed()));
}

void TCustomNumberEdit::DoExit() {
  // Before the base, so that what runs on leaving sees the corrected number.
  CommitLimit();
  TWinControl::DoExit();
}

int32_t TSpinEdit::Value() const {
  double V = std::round(NumberValue());
  // Without limits the edit may hold up to 1e15, and casting a double beyond int32_t is undefined;
  // 3000000000 reads as 2147483647.
  return static_cast<int32_t>(std::clamp(V, -2147483648.0, 2147483647.0));
}

TNumberBox::TNumberBox(TComponent* AOwner) : TCustomNumberEdit(AOwner) { SetDecimals(2); }

// ---- TTrackBar ----

TTrackBar::TTrackBar(TComponent* AOwner) : TWinControl(AOwner) {
  auto* W = new QSlider(Qt::Horizontal);
  W->setTickPosition(QSlider::TicksBelow);
  AttachPeer(std::make_unique<TControlPeer>(this, W));
  SetBounds(0, 0, 150, 45);
  Apply();
  QObject::connect(W, &QSlider::valueChanged, W, [this](int Value) {
    // Skips what Apply causes, so what remains is movement of the slider itself.
    if (FSyncing || Value == FPosition) return;
    FPosition = Value;
    if (OnChange) CallEvent([this] { OnChange(this); });
  });
}

void TTrackBar::SetMin(int32_t Value) {
  FMin = Value;
  // The other end is pushed along and the position follows: with 0 to 10 at position 3, SetMin(20)
  // gives a range of 20 to 20 and position 20, and OnChange runs.
  FMax = std::max(FMax, FMin);
  SetPosition(FPosition);
}

void TTrackBar::SetMax(int32_t Value) {
  FMax = Value;
  FMin = std::min(FMin, FMax);
  SetPosition(FPosition);
}

void TTrackBar::SetPosition(int32_t Value) {
  Value = std::clamp(Value, FMin, FMax);
  bool Changed = Value != FPosition;
  FPosition = Value;
  Apply();
  if (Changed && OnChange) CallEvent([this] { OnChange(this); });
}

void TTrackBar::SetFrequency(int32_t Value) {
  FFrequency = std::max(1, Value);
  Apply();
}

void TTrackBar::Apply() {
  auto* W = WidgetAs<QSlider>(this);
  // setRange may move the slider's value and signal it; the flag keeps that from overwriting
  // FPosition. The range goes first, because the slider holds a value to its current range.
  FSyncing = true;
  W->setRange(FMin, FMax);
  W->setValue(FPosition);
  W->setTickInterval(FFrequency);
  FSyncing = false;
}

// ---- TMaskEdit ----

std::u16string TMaskEdit::QtInputMask(const std::u16string& EditMask) {
  // The mask ends at the first unescaped ';'; the third field is the blank character.
  std::u16string Mask;
  size_t I = 0;
  for (; I < EditMask.size(); ++I) {
    char16_t C = EditMask[I];
    // An escaped pair is copied whole, so "\;" does not end the mask. The translation below deals
    // with the backslash.
    if (C == u'\\' && I + 1 < EditMask.size()) {
      Mask += C;
      Mask += EditMask[++I];
      continue;
    }
    if (C == u';') break;
    Mask += C;
  }
  char16_t Blank = u'_';
  if (I < EditMask.size()) {
    // The second field is skipped and takes no part in the result.
    size_t Second = EditMask.find(u';', I + 1);
    if (Second != std::u16string::npos && Second + 1 < EditMask.size()) Blank = EditMask[Second + 1];
  }
  // Characters with a meaning in a Qt mask; as literals they need a backslash. So a literal D
  // becomes "\D", while '/' passes as it is.
  static const std::u16string QtSpecial = u"AaNnXx90Dd#HhBb><!\\[]{};";
  std::u16string Result;
  for (size_t J = 0; J < Mask.size(); ++J) {
    char16_t C = Mask[J];
    char16_t Next = J + 1 < Mask.size() ? Mask[J + 1] : 0;
    switch (C) {
      case u'\\':
        if (Next != 0) {
          // The escape is kept only where Qt needs it: "\A" stays "\A", but "\L" becomes a bare
          // "L". A backslash at the very end is dropped.
          if (QtSpecial.find(Next) != std::u16string::npos) Result += u'\\';
          Result += Next;
          ++J;
        }
        break;
      // Dropped, because in a Qt mask '!' switches case conversion off. That is what "<>" stands
      // for here, and the next case writes it.
      case u'!': break;
      case u'>':
      case u'<':
        if ((C == u'<' && Next == u'>') || (C == u'>' && Next == u'<')) {
          Result += u'!';
          ++J;
        } else {
          Result += C;
        }
        break;
      case u'L': Result += u'A'; break;
      case u'l': Result += u'a'; break;
      case u'A': Result += u'N'; break;
      case u'a': Result += u'n'; break;
      case u'C': Result += u'X'; break;
      case u'c': Result += u'x'; break;
      // The two digit codes swap: here 0 is the required digit and 9 the optional one, in Qt the
      // reverse. "(000) 000;1;*" thus becomes "(999) 999;*".
      case u'0': Result += u'9'; break;
      case u'9': Result += u'0'; break;
      case u'#': Result += u'#'; break;
      default:
        if (QtSpecial.find(C) != std::u16string::npos) Result += u'\\';
        Result += C;
        break;
    }
  }
  // An empty mask stays empty, without the blank's suffix, and so removes the mask from the edit.
  if (Result.empty()) return Result;
  Result += u';';
  Result += Blank;
  return Result;
}

void TMaskEdit::SetEditMask(const std::u16string& Value) {
  FEditMask = Value;
  WidgetAs<QLineEdit>(this)->setInputMask(ToQString(QtInputMask(Value)));
}

void TMaskEdit::SetNumbersOnly(bool Value) {
  FNumbersOnly = Value;
  auto* W = WidgetAs<QLineEdit>(this);
  // The old validator is a child of the edit and would otherwise stay until the edit goes, one
  // more for each call.
  delete W->validator();
  W->setValidator(Value ? new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), W) : nullptr);
}

// ---- TLabeledEdit ----

TLabeledEdit::TLabeledEdit(TComponent* AOwner) : TEdit(AOwner), FLabel(Make<TLabel>(this)) {
  FLabel->SetFocusControl(this);
  // The label's top depends on its height, so a new height means a new place.
  FLabel->OnResize = [this](TObject*) { PlaceLabel(); };
}

void TLabeledEdit::SetLabelSpacing(int32_t Value) {
  FLabelSpacing = Value;
  PlaceLabel();
}

void TLabeledEdit::SetParent(TWinControl* AParent) {
  TEdit::SetParent(AParent);
  // The label sits beside the edit on the same parent, not inside it, so it has to be moved along.
  if (FLabel != nullptr) FLabel->SetParent(AParent);
  PlaceLabel();
}

void TLabeledEdit::SetVisible(bool Value) {
  TEdit::SetVisible(Value);
  if (FLabel != nullptr) FLabel->SetVisible(Value);
}

void TLabeledEdit::Resized() {
  PlaceLabel();
  TEdit::Resized();
}

void TLabeledEdit::Notification(TComponent* AComponent, TOperation Operation) {
  // The label can be freed before the edit; forgetting it here lets the null checks in the other
  // methods work.
  if (Operation == opRemove && AComponent == FLabel) FLabel = nullptr;
  TEdit::Notification(AComponent, Operation);
}

void TLabeledEdit::PlaceLabel() {
  if (FLabel == nullptr) return;
  // An edit at top 50 with a label 15 high and a spacing of 3 puts the label at 32, ending at 47.
  FLabel->SetBounds(Left(), Top() - FLabel->Height() - FLabelSpacing, FLabel->Width(), FLabel->Height());
}

}  // namespace kvr
