/*
 * Drives each form through one Qt top-level widget, held by a control peer, and keeps the form's
 * own fields as the record that the widget is made to match. Showing passes through SetVisible and
 * DoShow; the first pass sets FShownOnce, and from then on a change to border, style, parent or
 * popup parent goes straight to ApplyWindowFlags. Closing either hides or minimizes at once, while
 * freeing is queued on the main thread. Focus moves, whether from tab order, accelerators or
 * showing, meet in SetActiveControl, which tracks the entered and the exiting control so that
 * event handlers may move the focus again.
 */
#include "platform/ui/uiforms.h"

#include "platform/component/cmpdispatcher.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uipeer.h"
#include "platform/ui/uistdctrls.h"
#include "platform/ui/uitoolbar.h"

#include <QWidget>

#include <algorithm>
#include <memory>

namespace kvr {

namespace {

// Searches depth first in Controls order: a control is tested before its children, and the first
// match wins. Parent itself is not tested.
template <class T, class Pred>
T* FindInTree(const TWinControl* Parent, const Pred& Match) {
  for (int32_t I = 0; I < Parent->ControlCount(); ++I) {
    TControl* C = Parent->Controls(I);
    if (auto* Typed = dynamic_cast<T*>(C); Typed != nullptr && Match(Typed)) return Typed;
    if (auto* Win = dynamic_cast<TWinControl*>(C)) {
      if (T* Found = FindInTree<T>(Win, Match)) return Found;
    }
  }
  return nullptr;
}

}  // namespace

TCustomForm::TCustomForm(TComponent* AOwner) : TWinControl(AOwner) {
  auto* Widget = new QWidget(nullptr, Qt::Window);
  // Qt must not delete the widget when its window closes, because the form can be shown again with
  // the same one.
  Widget->setAttribute(Qt::WA_DeleteOnClose, false);
  AttachPeer(std::make_unique<TControlPeer>(this, Widget));
  SetVisible(false);
  SetBounds(0, 0, 320, 240);
  // FShownOnce is still false here, so this only records the popup parent; the widget gets its
  // parent at the first show.
  if (auto* OwnerForm = dynamic_cast<TCustomForm*>(AOwner)) SetPopupParent(OwnerForm);
}

TCustomForm::~TCustomForm() {
  // OnDestroy runs before DestroyComponents, so its handler still finds the owned components
  // alive.
  if (OnDestroy) CallEvent([this] { OnDestroy(this); });
  if (ApplicationExists()) {
    TApplication& App = Application();
    if (App.FMainForm == this) App.FMainForm = nullptr;
    // The entry is nulled, not erased, so the other entries of FModalForms keep their positions.
    std::replace(App.FModalForms.begin(), App.FModalForms.end(), static_cast<TCustomForm*>(this),
                 static_cast<TCustomForm*>(nullptr));
  }
  Destroying();
  DestroyComponents();
}

void TCustomForm::Notification(TComponent* AComponent, TOperation Operation) {
  // Clears the pointer before it dangles and, for an undocked form already shown, takes the window
  // off that parent's widget.
  if (Operation == opRemove && AComponent == FPopupParent) SetPopupParent(nullptr);
  TWinControl::Notification(AComponent, Operation);
}

void TCustomForm::SetVisible(bool Value) {
  if (Value == Visible()) return;
  QWidget* W = WidgetOf(this);
  if (Value) {
    // Runs while Visible() is still false, so the controls, settings, position and flags are in
    // place before the widget appears.
    DoShow();
    TControl::SetVisible(true);
    if (W != nullptr) {
      // Bracket for BeingShown(): focus changes that Qt makes inside show and activateWindow can
      // be told from the user's.
      FBeingShown = true;
      W->show();
      W->activateWindow();
      FBeingShown = false;
    }
    // Without an active control the first one in tab order is chosen; otherwise the remembered
    // control just gets the widget focus back, with no new enter or exit started here.
    if (FActiveControl == nullptr) SelectNext(true);
    else if (QWidget* Focus = WidgetOf(FActiveControl)) Focus->setFocus(Qt::OtherFocusReason);
  } else {
    TControl::SetVisible(false);
    if (W != nullptr) W->hide();
    if (OnHide) CallEvent([this] { OnHide(this); });
  }
}

void TCustomForm::DoShow() {
  if (!FShownOnce) {
    // Set before CreateGUI runs, so a nested show does not repeat these steps. LoadSettings must
    // precede PlaceForm, since centring uses the restored width and height.
    FShownOnce = true;
    CreateGUIOnce();
    LoadSettings();
    PlaceForm();
    ApplyWindowFlags();
  }
  if (OnShow) CallEvent([this] { OnShow(this); });
}

void TCustomForm::CreateGUIOnce() {
  if (FGUICreated) return;
  // Set before the call, so CreateGUI is not entered again if it leads back here.
  FGUICreated = true;
  CreateGUI();
}

void TCustomForm::PlaceForm() {
  // A form docked into a control takes its place from that control's alignment.
  if (Parent() != nullptr) return;
  TRect Around = Screen().WorkAreaRect();
  TCustomForm* Center = nullptr;
  switch (FPosition) {
    case poScreenCenter:
    case poDesktopCenter: break;
    // An owner that is not a form leaves Center null, so the search falls through to the main form
    // and, failing that, to the work area.
    case poOwnerFormCenter: Center = dynamic_cast<TCustomForm*>(Owner()); [[fallthrough]];
    case poMainFormCenter:
      if (Center == nullptr && ApplicationExists()) Center = Application().MainForm();
      if (Center == this) Center = nullptr;
      if (Center != nullptr) Around = Center->BoundsRect();
      break;
    default: return;
  }
  // Centres in Around: a 320 by 240 form in a 1920 by 1040 area at 0, 0 gets Left (1920 - 320) / 2
  // = 800 and Top (1040 - 240) / 2 = 400.
  SetBounds(Around.Left + (Around.Width() - Width()) / 2, Around.Top + (Around.Height() - Height()) / 2, Width(), Height());
}

// Rebuilds the window's flags, parent, opacity and geometry from the form's fields. It can be
// called repeatedly; a docked form takes the early branch and ignores the flags.
void TCustomForm::ApplyWindowFlags() {
  QWidget* W = WidgetOf(this);
  if (W == nullptr) return;
  Qt::WindowFlags Flags = Qt::Window;
  if (FBorderStyle == bsDialog) Flags = Qt::Dialog;
  if (FBorderStyle == bsToolWindow || FBorderStyle == bsSizeToolWin) Flags = Qt::Tool;
  if (FBorderStyle == bsNone) Flags |= Qt::FramelessWindowHint;
  if (FFormStyle == fsStayOnTop) Flags |= Qt::WindowStaysOnTopHint;
  if (!FBorderIcons.Contains(biSystemMenu)) Flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  // Read before any reparenting, because Qt hides a widget whose parent or window flags change;
  // the show calls below bring it back.
  bool WasVisible = W->isVisible();
  if (TWinControl* Host = this->Parent()) {
    // Docked: an ordinary child widget of its host, without a frame of its own.
    TControlPeer* P = Host->Peer();
    QWidget* HostWidget = P != nullptr && P->Client ? P->Client.data() : WidgetOf(Host);
    // A widget can already have this parent and still be a window, hence the second test. One that
    // is already a plain child is left alone, which avoids a needless hide.
    if (W->parentWidget() != HostWidget || W->isWindow()) W->setParent(HostWidget, Qt::Widget);
    W->setGeometry(Left(), Top(), Width(), Height());
    if (WasVisible || Visible()) W->show();
    return;
  }
  QWidget* Parent = FPopupParent != nullptr ? WidgetOf(FPopupParent) : nullptr;
  // Changing the parent through the two-argument setParent sets the flags in the same step.
  if (W->parentWidget() != Parent) W->setParent(Parent, Flags);
  else W->setWindowFlags(Flags);
  W->setWindowOpacity(FAlphaBlend ? FAlphaBlendValue / 255.0 : 1.0);
  W->setGeometry(Left(), Top(), Width(), Height());
  if (WasVisible) W->show();
}

void TCustomForm::SetParent(TWinControl* AParent) {
  TWinControl::SetParent(AParent);
  if (FShownOnce) ApplyWindowFlags();
}

void TCustomForm::SetBorderStyle(TFormBorderStyle Value) {
  FBorderStyle = Value;
  if (FShownOnce) ApplyWindowFlags();
}

void TCustomForm::SetBorderIcons(TBorderIcons Value) {
  FBorderIcons = Value;
  if (FShownOnce) ApplyWindowFlags();
}

void TCustomForm::SetFormStyle(TFormStyle Value) {
  FFormStyle = Value;
  if (FShownOnce) ApplyWindowFlags();
}

void TCustomForm::SetWindowState(TWindowState Value) {
  FWindowState = Value;
  QWidget* W = WidgetOf(this);
  if (W == nullptr || !Visible()) return;
  if (Value == wsMinimized) W->showMinimized();
  else if (Value == wsMaximized) W->showMaximized();
  else W->showNormal();
}

void TCustomForm::SetPopupParent(TCustomForm* Value) {
  // A form cannot be its own popup parent, so that request counts as none.
  if (Value == this) Value = nullptr;
  if (FPopupParent != nullptr) RemoveFreeNotification(FPopupParent);
  FPopupParent = Value;
  if (Value != nullptr) FreeNotification(Value);
  if (FShownOnce) ApplyWindowFlags();
}

void TCustomForm::SetAlphaBlend(bool Value) {
  FAlphaBlend = Value;
  if (QWidget* W = WidgetOf(this)) W->setWindowOpacity(FAlphaBlend ? FAlphaBlendValue / 255.0 : 1.0);
}

void TCustomForm::SetAlphaBlendValue(uint8_t Value) {
  FAlphaBlendValue = Value;
  // Goes through SetAlphaBlend to refresh the opacity: with blending on, 128 gives 128 / 255,
  // about 0.5; with it off the window stays at 1.0.
  SetAlphaBlend(FAlphaBlend);
}

void TCustomForm::BringToFront() {
  if (QWidget* W = WidgetOf(this)) {
    W->raise();
    W->activateWindow();
  }
}

bool TCustomForm::CloseQuery() {
  bool CanClose = true;
  if (OnCloseQuery) CallEvent([&] { OnCloseQuery(this, CanClose); });
  return CanClose;
}

void TCustomForm::DoClose(TCloseAction& Action) {
  if (OnClose) CallEvent([&] { OnClose(this, Action); });
}

namespace {

// Holds only a weak handle, so a form destroyed before its turn in the queue is skipped. While a
// handler is running the request queues itself again instead of freeing.
void QueueRelease(std::weak_ptr<TControl*> Handle) {
  MainThread().Queue([Handle] {
    auto Alive = Handle.lock();
    if (!Alive || *Alive == nullptr) return;
    auto* Form = static_cast<TCustomForm*>(*Alive);
    // A handler still runs (it let the loop run): wait for the next pass.
    if (Form->HandlerRunning()) QueueRelease(Handle);
    else Form->Free();
  });
}

}  // namespace

void TCustomForm::ReleaseForm() {
  // An unowned form belongs to whoever holds it: the component's Release refuses it.
  if (Owner() == nullptr) TComponent::Release();
  // One queued release is enough; a second request must not lead to a second Free.
  if (FReleaseQueued) return;
  FReleaseQueued = true;
  QueueRelease(Handle());
}

void TCustomForm::Close() {
  // Only the result is set here. OnCloseQuery and OnClose are asked later, by CloseModal, so they
  // are not asked twice.
  if (Modal()) {
    FModalResult = mrCancel;
    return;
  }
  if (!CloseQuery()) return;
  // The default action, which OnClose may replace through the reference.
  TCloseAction Action = FFormStyle == fsMDIChild ? caMinimize : caHide;
  DoClose(Action);
  if (Action == caNone) return;
  bool IsMain = ApplicationExists() && Application().MainForm() == this;
  if (Action == caMinimize) SetWindowState(wsMinimized);
  else Hide();
  if (Action == caFree) ReleaseForm();
  if (IsMain) Application().Terminate();
}

// A refusal, from CloseQuery or by caNone, resets the result to mrNone so that it no longer asks
// for an end. Every other action hides the form, caMinimize included.
bool TCustomForm::CloseModal() {
  bool CanClose = CloseQuery();
  TCloseAction Action = caHide;
  if (CanClose) {
    DoClose(Action);
    CanClose = Action != caNone;
  }
  if (!CanClose) {
    FModalResult = mrNone;
    return false;
  }
  Hide();
  if (Action == caFree) ReleaseForm();
  return true;
}

TModalResult TCustomForm::ShowModal() {
  if (Visible() || Modal()) throw EInvalidOperation(u"Cannot make a visible window modal");
  return Application().RunModal(this);
}

void TCustomForm::SetActiveControl(TWinControl* Control) {
  if (Control == FActiveControl) return;
  // The target must belong directly to this form, and the form itself is no valid target; nullptr
  // is allowed and clears the active control.
  if (Control != nullptr && (Control->ParentForm() != this || Control == this)) {
    throw EInvalidOperation(u"Invalid focus target");
  }
  TWinControl* Old = FActiveControl;
  FActiveControl = Control;
  // Reached when the control being left takes the focus back from its own OnExit. It counts as
  // entered again without OnEnter, since its exit did not go through.
  if (Control != nullptr && Control == FExiting) {
    FEntered = Control;
    if (QWidget* W = WidgetOf(Control); W != nullptr && !W->hasFocus()) W->setFocus(Qt::OtherFocusReason);
    return;
  }
  // Only a control that was entered is exited. FEntered is cleared first, so a move made inside
  // OnExit does not exit Old a second time.
  if (Old != nullptr && Old == FEntered) {
    FEntered = nullptr;
    // Exits can nest, so the outer value is kept and put back, also when OnExit throws.
    TWinControl* Outer = FExiting;
    FExiting = Old;
    try {
      Old->DoExit();
    } catch (...) {
      FExiting = Outer;
      throw;
    }
    FExiting = Outer;
  }
  // OnExit may have moved the focus elsewhere. If A's exit, on the way to B, selects C, the nested
  // call has entered C and B is skipped here.
  if (Control != nullptr && FActiveControl == Control) {
    FEntered = Control;
    Control->DoEnter();
    if (QWidget* W = WidgetOf(Control); W != nullptr && !W->hasFocus()) W->setFocus(Qt::OtherFocusReason);
  }
}

// Lists a control before its children. A hidden or disabled control drops its whole subtree, while
// one without TabStop is left out but its children are still visited.
void TCustomForm::CollectTabOrder(TWinControl* Parent, std::vector<TWinControl*>& Out) const {
  for (TWinControl* W : Parent->FTabList) {
    if (!W->Visible() || !W->Enabled()) continue;
    // A form docked inside this one keeps its own focus: its controls are never this form's.
    if (dynamic_cast<TCustomForm*>(W) != nullptr) continue;
    if (W->TabStop()) Out.push_back(W);
    CollectTabOrder(W, Out);
  }
}

void TCustomForm::SelectNext(bool GoForward) {
  std::vector<TWinControl*> Order;
  CollectTabOrder(this, Order);
  std::erase_if(Order, [](TWinControl* W) { return !W->CanFocus(); });
  if (Order.empty()) return;
  auto It = std::find(Order.begin(), Order.end(), FActiveControl);
  size_t Next;
  // The active control may be missing from the list, for example when it is null or has no
  // TabStop; the move then starts at the first or last entry.
  if (It == Order.end()) {
    Next = GoForward ? 0 : Order.size() - 1;
  } else {
    size_t At = static_cast<size_t>(It - Order.begin());
    // Adding the size before subtracting keeps the unsigned value from wrapping below zero: with
    // three controls, going back from 0 gives (0 + 3 - 1) % 3 = 2.
    Next = GoForward ? (At + 1) % Order.size() : (At + Order.size() - 1) % Order.size();
  }
  SetActiveControl(Order[Next]);
}

// Labels are tried first, then buttons, then tool buttons, and only the first match acts. Letter
// is compared exactly, so it must have the case AcceleratorOf returns.
bool TCustomForm::DialogChar(char16_t Letter) {
  if (auto* Label = FindInTree<TLabel>(this, [Letter](TLabel* L) {
        return L->Visible() && L->FocusControl() != nullptr && AcceleratorOf(L->Caption()) == Letter &&
               L->FocusControl()->CanFocus();
      })) {
    SetActiveControl(Label->FocusControl());
    return true;
  }
  if (auto* Button = FindInTree<TButtonControl>(
          this, [Letter](TButtonControl* B) { return B->Showing() && AcceleratorOf(B->Caption()) == Letter; })) {
    // The focus moves before the press, so the exit handler of the control being left runs before
    // the button acts.
    if (Button->CanFocus() && Button->TabStop()) SetActiveControl(Button);
    if (auto* Check = dynamic_cast<TCheckBox*>(Button)) Check->Toggle();
    else Button->Click();
    return true;
  }
  // Then a tool button's caption: its accelerator presses it as a click would.
  if (auto* Tool = FindInTree<TToolButton>(
          this, [Letter](TToolButton* B) { return B->Showing() && B->Enabled() && AcceleratorOf(B->Caption()) == Letter; })) {
    Tool->Click();
    return true;
  }
  return false;
}

TButtonControl* TCustomForm::DefaultButton() const {
  // If several buttons are marked, the first in FindInTree's order is taken.
  return FindInTree<TButtonControl>(this, [](TButtonControl* B) { return B->Default() && B->Showing(); });
}

TButtonControl* TCustomForm::CancelButton() const {
  return FindInTree<TButtonControl>(this, [](TButtonControl* B) { return B->Cancel() && B->Showing(); });
}

}  // namespace kvr
