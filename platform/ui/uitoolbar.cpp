/*
 * Lays out a row or wrapped rows of controls, keeps button faces in step with their state, and
 * lets the user reorder and hide controls in a modal dialog. A toolbar control joins or leaves the
 * bar as its parent changes, and the order of FItems is the order on screen. Button setters store
 * a value and call Apply, which writes the whole face to the Qt widget and then asks the bar to
 * place its controls again. LayoutControls does that placing, and FLayingOut stops it from being
 * entered twice.
 */
#include "platform/ui/uitoolbar.h"

#include "platform/ui/uiimagelist.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uipaint.h"
#include "platform/ui/uipeer.h"
#include "platform/ui/uistdctrls.h"

#include <QIcon>
#include <QPixmap>
#include <QToolButton>
#include <QWidget>

#include <algorithm>

namespace kvr {

namespace {

constexpr int32_t ToolbarSpacerWidth = 8;

}  // namespace

// ---- TToolbarControl ----

TToolbarControl::~TToolbarControl() {
  // FItems holds plain pointers, so the control must drop out here, while Parent() still names the
  // bar.
  if (TToolbar* Bar = Toolbar()) Bar->Leave(this);
}

// Null without a parent, and also when the parent is some other kind of control.
TToolbar* TToolbarControl::Toolbar() const { return dynamic_cast<TToolbar*>(Parent()); }

// Leaving comes before the change because Toolbar() reads the current parent. Setting the same bar
// again skips Leave, and Join adds no second entry.
void TToolbarControl::SetParent(TWinControl* AParent) {
  if (TToolbar* Old = Toolbar(); Old != nullptr && Old != AParent) Old->Leave(this);
  TControl::SetParent(AParent);
  if (TToolbar* New = Toolbar()) New->Join(this);
}

// Layout skips hidden controls, so the others close the gap or make room.
void TToolbarControl::SetVisible(bool Value) {
  TControl::SetVisible(Value);
  if (TToolbar* Bar = Toolbar()) Bar->LayoutControls();
}

// ---- TToolButton ----

TToolButton::TToolButton(TComponent* AOwner) : TToolbarControl(AOwner) {
  auto* W = new QToolButton();
  W->setAutoRaise(true);
  // Qt flips a checkable button before it emits clicked. Click then flips FDown, and Apply sets
  // the widget from FDown, so both end up equal.
  QObject::connect(W, &QToolButton::clicked, [this] { CallEvent([this] { Click(); }); });
  AttachPeer(std::make_unique<TControlPeer>(this, W));
  SetBounds(0, 0, 23, 22);
}

TToolButton::~TToolButton() { SetAction(nullptr); }

// Apply comes last because Qt ignores setChecked on a button that is not checkable, and a
// drop-down arrow changes the width the bar must give.
void TToolButton::SetStyle(TToolButtonStyle Value) {
  FStyle = Value;
  auto* W = static_cast<QToolButton*>(WidgetOf(this));
  W->setCheckable(Value == tsCheck);
  W->setPopupMode(Value == tsDropDown ? QToolButton::MenuButtonPopup : QToolButton::DelayedPopup);
  Apply();
}

void TToolButton::SetDown(bool Value) {
  FDown = Value;
  Apply();
}

void TToolButton::SetImageIndex(int32_t Value) {
  FImageIndex = Value;
  Apply();
}

void TToolButton::SetShowCaption(bool Value) {
  FShowCaption = Value;
  Apply();
}

void TToolButton::SetAction(TAction* Value) {
  FollowAction(*this, FAction, FActionClient, Value, [this] { ActionChanged(); });
}

// Overwrites what was set on the button itself; FAction must not be null. FImageIndex and FDown
// are written directly so that the final Apply shows both, and SetVisible is called only on a
// difference because it always lays out the bar.
void TToolButton::ActionChanged() {
  SetCaption(FAction->Caption());
  SetHint(FAction->Hint());
  FImageIndex = FAction->ImageIndex();
  SetEnabled(FAction->Enabled());
  FDown = FAction->Checked();
  if (Visible() != FAction->Visible()) SetVisible(FAction->Visible());
  Apply();
}

// The free notification lets Notification clear the pointer when the menu is destroyed first.
void TToolButton::SetDropDownMenu(TPopupMenu* Value) {
  if (FDropDownMenu != nullptr) RemoveFreeNotification(FDropDownMenu);
  FDropDownMenu = Value;
  if (Value != nullptr) FreeNotification(Value);
}

void TToolButton::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove) {
    if (AComponent == FAction) {
      FAction = nullptr;
      FActionClient = -1;
    }
    if (AComponent == FDropDownMenu) FDropDownMenu = nullptr;
  }
  TToolbarControl::Notification(AComponent, Operation);
}

// Opens the menu at the button's bottom left corner. The popup component is set first, so it is
// already in place when the menu opens.
void TToolButton::DropDown() {
  if (FDropDownMenu == nullptr || !Enabled()) return;
  TPoint At = ClientToScreen(TPoint{0, Height()});
  FDropDownMenu->SetPopupComponent(this);
  FDropDownMenu->Popup(At.X, At.Y);
}

// A check button flips before the action or handler runs, so they see the new state. With an
// action, Execute takes the place of TControl::Click; a later ActionChanged replaces FDown with
// the action's Checked.
void TToolButton::Click() {
  if (!Enabled()) return;
  if (FStyle == tsCheck) SetDown(!FDown);
  if (FAction != nullptr) {
    FAction->Execute();
    return;
  }
  TControl::Click();
}

// Option 1 shows every caption, 2 and 3 only those with FShowCaption, and 0 none. A button outside
// a toolbar counts as 0.
std::u16string TToolButton::ShownText() const {
  TToolbar* Bar = Toolbar();
  const int32_t Options = Bar != nullptr ? Bar->TextOptions() : 0;
  const bool Show = Options == 1 || ((Options == 2 || Options == 3) && FShowCaption);
  return Show ? StripAccelerator(Caption()) : std::u16string();
}

void TToolButton::TextChanged() { Apply(); }

void TToolButton::Apply() {
  auto* W = static_cast<QToolButton*>(WidgetOf(this));
  if (W == nullptr) return;
  std::u16string Text = ShownText();
  QIcon Icon;
  TToolbar* Bar = Toolbar();
  // Without a bar, an image list or a bitmap at FImageIndex, Icon stays null and the face falls
  // back to text.
  if (auto* List = dynamic_cast<TImageList*>(Bar != nullptr ? Bar->Images() : nullptr)) {
    TBitmap Picture;
    if (List->GetBitmap(FImageIndex, Picture)) Icon = QIcon(QPixmap::fromImage(GraphicImage(Picture)));
  }
  W->setIcon(Icon);
  // A face with a picture shows text only where the text options ask for it; one without shows at
  // least the caption's first letter.
  W->setToolButtonStyle(!Icon.isNull() && !Text.empty() ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
  // With caption "Save" and text option 0 the text becomes "S". Qt draws it only when there is no
  // icon, since the icon-only style hides it otherwise.
  W->setText(ToQString(Text.empty() ? StripAccelerator(Caption()).substr(0, 1) : Text));
  W->setToolTip(ToQString(Hint()));
  // setChecked acts on check buttons only; setDown gives the other styles their pressed look.
  // Neither emits clicked, so Click is not run again.
  W->setChecked(FDown);
  W->setDown(FDown);
  // The face's width may have changed; the bar places its buttons again (it guards against re-entry).
  if (Bar != nullptr && Visible()) Bar->LayoutControls();
}

// ---- TToolbarSpacer ----

TToolbarSpacer::TToolbarSpacer(TComponent* AOwner) : TToolbarControl(AOwner) {
  AttachPeer(std::make_unique<TControlPeer>(this, new QWidget()));
  SetBounds(0, 0, ToolbarSpacerWidth, 22);
}

// ---- TToolbar ----

TToolbar::TToolbar(TComponent* AOwner) : TWinControl(AOwner) {
  auto* W = new QWidget();
  W->setAutoFillBackground(true);
  AttachPeer(std::make_unique<TControlPeer>(this, W));
  SetTabStop(false);
  SetBounds(0, 0, 300, 29);
  SetAlign(alTop);
}

TToolbar::~TToolbar() { FItems.clear(); }

void TToolbar::Join(TControl* Control) {
  // InsertToolbarControl can reach this twice for one control, hence the search before adding.
  if (std::find(FItems.begin(), FItems.end(), Control) == FItems.end()) FItems.push_back(Control);
  // Its face follows this toolbar's text options from now on.
  if (auto* B = dynamic_cast<TToolButton*>(Control)) B->Apply();
  LayoutControls();
}

void TToolbar::Leave(TControl* Control) {
  std::erase(FItems, Control);
  if (!ComponentState().Contains(csDestroying)) LayoutControls();
}

int32_t TToolbar::IndexOfToolbarControl(const TControl* Control) const {
  auto It = std::find(FItems.begin(), FItems.end(), Control);
  return It == FItems.end() ? -1 : static_cast<int32_t>(It - FItems.begin());
}

// Takes any control. Only a TToolbarControl joins through SetParent and leaves in its destructor;
// for others, such as a combo box, the explicit Join and the free notification do that work.
void TToolbar::InsertToolbarControl(TControl* Control) {
  Control->SetParent(this);
  FreeNotification(Control);
  Join(Control);
}

void TToolbar::MoveToolbarControl(TControl* Control, int32_t Index) {
  if (IndexOfToolbarControl(Control) < 0) return;
  std::erase(FItems, Control);
  // The index is clamped after the erase, so it counts positions without the moved control. Moving
  // A to 9 in A, B, C, D gives B, C, D, A.
  FItems.insert(FItems.begin() + std::clamp(Index, 0, ToolbarControlCount()), Control);
  LayoutControls();
}

void TToolbar::SetButtonWidth(int32_t Value) {
  FButtonWidth = std::max(1, Value);
  LayoutControls();
}
void TToolbar::SetButtonHeight(int32_t Value) {
  // At least 1, so that each wrapped row starts below the one before.
  FButtonHeight = std::max(1, Value);
  LayoutControls();
}
void TToolbar::SetWrap(bool Value) {
  FWrap = Value;
  LayoutControls();
}
void TToolbar::SetAutoSize(bool Value) {
  FAutoSize = Value;
  LayoutControls();
}
void TToolbar::SetTextOptions(int32_t Value) {
  FTextOptions = std::clamp(Value, 0, 3);
  // ApplyButtons holds back placing, so LayoutControls must follow it.
  ApplyButtons();
  LayoutControls();
}

void TToolbar::SetImages(TComponent* Value) {
  if (FImages != nullptr) RemoveFreeNotification(FImages);
  FImages = Value;
  if (Value != nullptr) FreeNotification(Value);
  ApplyButtons();
  LayoutControls();
}

void TToolbar::ApplyButtons() {
  // One placing after all faces changed, not one per button.
  const bool WasLayingOut = FLayingOut;
  // Each Apply ends in LayoutControls, which returns at once while this is set. The earlier value
  // is restored afterwards, so a layout already running keeps its guard.
  FLayingOut = true;
  for (TControl* C : FItems) {
    if (auto* B = dynamic_cast<TToolButton*>(C)) B->Apply();
  }
  FLayingOut = WasLayingOut;
}

void TToolbar::Notification(TComponent* AComponent, TOperation Operation) {
  // A freed image list leaves the toolbar without images, never with a dangling list.
  if (Operation == opRemove && std::find(FItems.begin(), FItems.end(), AComponent) != FItems.end()) {
    std::erase_if(FItems, [AComponent](TControl* C) { return static_cast<TComponent*>(C) == AComponent; });
    if (!ComponentState().Contains(csDestroying)) LayoutControls();
  }
  if (Operation == opRemove && AComponent == FImages) {
    // Cleared before ApplyButtons, because each Apply reads the bar's images again.
    FImages = nullptr;
    if (!ComponentState().Contains(csDestroying)) ApplyButtons();
  }
  TWinControl::Notification(AComponent, Operation);
}

// With room 60 and buttons 23 by 22, two fit at X 0 and 23; the third would end at 69, so it goes
// to X 0, Y 22, and auto size makes the bar 44 high. SetBounds and SetHeight may lead back here
// through Resized, which the guard stops.
void TToolbar::LayoutControls() {
  if (FLayingOut) return;
  FLayingOut = true;
  int32_t X = 0, Y = 0;
  const int32_t Room = ClientWidth();
  for (TControl* C : FItems) {
    if (!C->Visible()) continue;
    // The spacer is tested first because it is a TToolbarControl too and would get the button
    // width. Other controls keep their own width.
    int32_t W = dynamic_cast<TToolbarSpacer*>(C) != nullptr ? ToolbarSpacerWidth
                : dynamic_cast<TToolbarControl*>(C) != nullptr ? FButtonWidth
                                                               : C->Width();
    // A button that shows its text, or has a drop-down arrow, is as wide as its face needs.
    if (auto* B = dynamic_cast<TToolButton*>(C); B != nullptr && (B->Style() == tsDropDown || !B->ShownText().empty()))
      if (auto* Face = static_cast<QToolButton*>(WidgetOf(B))) W = std::max(W, static_cast<int32_t>(Face->sizeHint().width()));
    // X > 0 keeps a control wider than the bar at the start of its row instead of leaving an empty
    // row above it.
    if (FWrap && X > 0 && X + W > Room) {
      X = 0;
      Y += FButtonHeight;
    }
    C->SetBounds(X, Y, W, FButtonHeight);
    X += W;
  }
  if (FAutoSize) SetHeight(Y + FButtonHeight);
  FLayingOut = false;
}

void TToolbar::Resized() {
  TWinControl::Resized();
  LayoutControls();
}

void TToolbar::Customize(TToolbarCustomizeEvent OnClose) {
  auto Dialog = std::make_unique<TToolbarCustomizeForm>(nullptr, this);
  const bool Accepted = Dialog->ShowModal() == mrOk;
  std::vector<TToolbarItemState> Items;
  if (Accepted) {
    // Read before the dialog is destroyed, since the result comes from its check boxes.
    Items = Dialog->Result();
    for (size_t I = 0; I < Items.size(); ++I) {
      MoveToolbarControl(Items[I].Control, static_cast<int32_t>(I));
      Items[I].Control->SetVisible(Items[I].Visible);
    }
  } else {
    for (TControl* C : FItems) Items.push_back({C, C->Visible()});
  }
  // The dialog is gone before OnClose runs. After a cancel the handler gets the unchanged order
  // and visibility.
  Dialog.reset();
  if (OnClose) OnClose(Accepted, Items);
}

// ---- TToolbarCustomizeForm ----

TToolbarCustomizeForm::TToolbarCustomizeForm(TComponent* AOwner, TToolbar* Toolbar) : TCustomForm(AOwner) {
  SetCaption(u"Customize");
  SetBorderStyle(bsDialog);
  SetPosition(poMainFormCenter);
  for (int32_t I = 0; I < Toolbar->ToolbarControlCount(); ++I) {
    TControl* C = Toolbar->ToolbarControls(I);
    auto* Tick = Make<TCheckBox>(this);
    Tick->SetParent(this);
    std::u16string Name = dynamic_cast<TToolbarSpacer*>(C) != nullptr ? u"Separator" : StripAccelerator(C->Caption());
    Tick->SetCaption(Name);
    Tick->SetChecked(C->Visible());
    // Looks up the row when the box gets the focus, because MoveSelected swaps rows and an index
    // captured here would go stale.
    Tick->OnEnter = [this, Tick](TObject*) {
      for (size_t R = 0; R < FRows.size(); ++R) {
        if (FRows[R].Tick == Tick) FSelected = static_cast<int32_t>(R);
      }
    };
    FRows.push_back({C, Tick});
  }
  auto MakeButton = [this](const std::u16string& Caption, int32_t Top) {
    auto* B = Make<TButton>(this);
    B->SetParent(this);
    B->SetCaption(Caption);
    B->SetBounds(220, Top, 75, 25);
    return B;
  };
  FUp = MakeButton(u"&Up", 8);
  FDown = MakeButton(u"&Down", 38);
  FOk = MakeButton(u"OK", 80);
  FCancel = MakeButton(u"Cancel", 110);
  FUp->OnClick = [this](TObject*) { MoveSelected(-1); };
  FDown->OnClick = [this](TObject*) { MoveSelected(1); };
  // OK and Cancel need no OnClick, as a click sets the form's modal result.
  FOk->SetModalResult(mrOk);
  FOk->SetDefault(true);
  FCancel->SetModalResult(mrCancel);
  FCancel->SetCancel(true);
  PlaceRows();
  SetClientWidth(303);
  // 143 leaves 8 below the Cancel button, which ends at 135. Five rows need 126 and keep that
  // minimum; six need 148.
  SetClientHeight(std::max<int32_t>(143, RowCount() * 22 + 16));
  if (!FRows.empty()) SetSelected(0);
}

// A value outside the rows is ignored and the old selection stays.
void TToolbarCustomizeForm::SetSelected(int32_t Value) {
  if (Value < 0 || Value >= RowCount()) return;
  FSelected = Value;
}

void TToolbarCustomizeForm::MoveSelected(int32_t Delta) {
  const int32_t To = FSelected + Delta;
  if (FSelected < 0 || To < 0 || To >= RowCount()) return;
  // Control and check box move together, and the selection follows, so repeated presses carry the
  // same row on. The toolbar itself changes only after OK.
  std::swap(FRows[static_cast<size_t>(FSelected)], FRows[static_cast<size_t>(To)]);
  FSelected = To;
  PlaceRows();
}

void TToolbarCustomizeForm::PlaceRows() {
  for (size_t I = 0; I < FRows.size(); ++I) FRows[I].Tick->SetBounds(8, 8 + static_cast<int32_t>(I) * 22, 200, 17);
}

// Rows from top to bottom, the order in which Customize places the controls.
std::vector<TToolbarItemState> TToolbarCustomizeForm::Result() const {
  std::vector<TToolbarItemState> Items;
  for (const TRowState& R : FRows) Items.push_back({R.Control, R.Tick->Checked()});
  return Items;
}

}  // namespace kvr
