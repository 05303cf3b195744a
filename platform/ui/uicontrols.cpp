/*
 * Keeps a tree of controls in step with Qt widgets: each control holds its own bounds, caption,
 * font and flags and pushes them to the widget of its peer, while a shared map leads from a widget
 * back to its control. Bounds changes pass through ApplyBounds, which applies the constraints,
 * updates the widget, raises the events and asks the parent to lay out again. Realign does that
 * layout under a flag that keeps it from re-entering itself. Key input is offered to handlers and
 * shortcuts before the dialog keys, and handlers run through CallEvent, which copes with
 * exceptions and with controls freed meanwhile.
 */
#include "platform/ui/uicontrols.h"

#include "platform/component/cmpdispatcher.h"
#include "platform/component/cmpexception.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uipeer.h"
#include "platform/ui/uistdctrls.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QLineEdit>
#include <QPalette>
#include <QWidget>

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace kvr {

namespace {

// TControlPeer adds an entry when it is built and erases it before it deletes the widget. The map
// is made at first use, so it does not depend on the order of static initialisation.
std::unordered_map<const QWidget*, TControl*>& WidgetMap() {
  static std::unordered_map<const QWidget*, TControl*> Map;
  return Map;
}

}  // namespace

char16_t AcceleratorOf(std::u16string_view Caption) {
  // Stopping one short of the end means a trailing '&' names no key. "&File" gives 'F', and "A &&
  // &b" skips the doubled sign and gives 'B'.
  for (size_t I = 0; I + 1 < Caption.size(); ++I) {
    if (Caption[I] != u'&') continue;
    if (Caption[I + 1] == u'&') {
      ++I;
      continue;
    }
    char16_t C = Caption[I + 1];
    if (C >= u'a' && C <= u'z') C = static_cast<char16_t>(C - u'a' + u'A');
    return C;
  }
  return 0;
}

// A doubled '&' becomes one and a single one is dropped, also at the end: "Save && &Exit" gives
// "Save & Exit".
std::u16string StripAccelerator(std::u16string_view Caption) {
  std::u16string Result;
  Result.reserve(Caption.size());
  for (size_t I = 0; I < Caption.size(); ++I) {
    if (Caption[I] == u'&') {
      if (I + 1 < Caption.size() && Caption[I + 1] == u'&') {
        Result += u'&';
        ++I;
      }
      continue;
    }
    Result += Caption[I];
  }
  return Result;
}

// ---- Peers ----

TControlPeer::TControlPeer(TControl* AControl, QWidget* AWidget) : Control(AControl), Widget(AWidget) {
  WidgetMap()[AWidget] = AControl;
}

TControlPeer::~TControlPeer() {
  if (Widget) {
    // Windows of other forms parented here live on: Qt must not delete them with this one.
    for (QObject* Child : Widget->children()) {
      auto* ChildWidget = qobject_cast<QWidget*>(Child);
      // Only windows with an entry in the map are detached; any other child widget is still
      // deleted with this one.
      if (ChildWidget != nullptr && ChildWidget->isWindow() && WidgetMap().count(ChildWidget) != 0) {
        ChildWidget->hide();
        ChildWidget->setParent(nullptr);
      }
    }
    WidgetMap().erase(Widget.data());
    delete Widget.data();
  }
}

QWidget* WidgetOf(const TControl* Control) {
  if (Control == nullptr || Control->Peer() == nullptr) return nullptr;
  return Control->Peer()->Widget.data();
}

// Climbs from an inner widget, such as the viewport of a scroll area, to the nearest ancestor that
// belongs to a control. Null when none does.
TControl* ControlOfWidget(const QWidget* Widget) {
  auto& Map = WidgetMap();
  for (; Widget != nullptr; Widget = Widget->parentWidget()) {
    auto It = Map.find(Widget);
    if (It != Map.end()) return It->second;
  }
  return nullptr;
}

uint16_t VirtualKeyOf(int QtKey, bool Keypad) {
  // The keypad tests come first: Qt uses the same codes for both sets of digits, so a keypad 7
  // would otherwise be returned as the plain '7' instead of VK_NUMPAD0 + 7.
  if (Keypad && QtKey == Qt::Key_Plus) return VK_ADD;
  if (Keypad && QtKey == Qt::Key_Minus) return VK_SUBTRACT;
  if (Keypad && QtKey >= Qt::Key_0 && QtKey <= Qt::Key_9) return static_cast<uint16_t>(VK_NUMPAD0 + (QtKey - Qt::Key_0));
  if ((QtKey >= Qt::Key_A && QtKey <= Qt::Key_Z) || (QtKey >= Qt::Key_0 && QtKey <= Qt::Key_9)) {
    return static_cast<uint16_t>(QtKey);
  }
  if (QtKey >= Qt::Key_F1 && QtKey <= Qt::Key_F12) return static_cast<uint16_t>(VK_F1 + (QtKey - Qt::Key_F1));
  switch (QtKey) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab:
    // Qt reports Shift+Tab as Backtab. Both give VK_TAB, and the direction is read from the shift
    // state.
    case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_CapsLock: return VK_CAPITAL;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    default: return 0;
  }
}

// The reverse of VirtualKeyOf, but without the keypad flag: VK_NUMPAD7 gives the same Qt key as
// '7'. Keys not listed give Key_unknown.
int QtKeyOf(uint16_t Key) {
  if ((Key >= 'A' && Key <= 'Z') || (Key >= '0' && Key <= '9')) return Key;
  if (Key >= VK_F1 && Key <= VK_F12) return Qt::Key_F1 + (Key - VK_F1);
  if (Key >= VK_NUMPAD0 && Key <= VK_NUMPAD9) return Qt::Key_0 + (Key - VK_NUMPAD0);
  switch (Key) {
    case VK_BACK: return Qt::Key_Backspace;
    case VK_TAB: return Qt::Key_Tab;
    case VK_RETURN: return Qt::Key_Return;
    case VK_SHIFT: return Qt::Key_Shift;
    case VK_CONTROL: return Qt::Key_Control;
    case VK_MENU: return Qt::Key_Alt;
    case VK_CAPITAL: return Qt::Key_CapsLock;
    case VK_ESCAPE: return Qt::Key_Escape;
    case VK_SPACE: return Qt::Key_Space;
    case VK_PRIOR: return Qt::Key_PageUp;
    case VK_NEXT: return Qt::Key_PageDown;
    case VK_END: return Qt::Key_End;
    case VK_HOME: return Qt::Key_Home;
    case VK_LEFT: return Qt::Key_Left;
    case VK_UP: return Qt::Key_Up;
    case VK_RIGHT: return Qt::Key_Right;
    case VK_DOWN: return Qt::Key_Down;
    case VK_INSERT: return Qt::Key_Insert;
    case VK_DELETE: return Qt::Key_Delete;
    case VK_ADD: return Qt::Key_Plus;
    case VK_SUBTRACT: return Qt::Key_Minus;
    default: return Qt::Key_unknown;
  }
}

// True means the key is used up. The order is the form's preview, the target's own handler,
// shortcuts, ChildKeyDown of the target and its parents, and last Tab, Enter, Escape and Alt with
// a letter or digit. A handler uses up a key by setting it to 0.
bool DispatchKeyDown(TControl* Target, uint16_t& Key, TShiftState Shift) {
  TCustomForm* Form = Target != nullptr ? Target->ParentForm() : nullptr;
  auto* Win = dynamic_cast<TWinControl*>(Target);
  // When the form itself is the target, its handler is left to the next step, so that it does not
  // run twice.
  if (Form != nullptr && Form->KeyPreview() && Form != Target && Form->OnKeyDown) {
    TCustomForm* F = Form;
    Form->CallEvent([&] { F->OnKeyDown(F, Key, Shift); });
    if (Key == 0) return true;
  }
  if (Win != nullptr && Win->OnKeyDown) {
    Win->CallEvent([&] { Win->OnKeyDown(Win, Key, Shift); });
    if (Key == 0) return true;
  }
  // This also covers a null Target, which the loop below would dereference.
  if (Form == nullptr) return false;
  if (DispatchShortCut(Form, Key, Shift)) return true;
  // A target that is not a TWinControl has no ChildKeyDown of its own here, so the walk starts at
  // its parent.
  for (TWinControl* P = Win != nullptr ? Win : Target->Parent(); P != nullptr; P = P->Parent()) {
    bool Used = false;
    P->CallEvent([&] { Used = P->ChildKeyDown(Key, Shift); });
    if (Used) return true;
  }
  // A control that wants Tab, Enter or Escape keeps it from moving the focus or pressing a button.
  bool Wanted = Win != nullptr && Win->WantsKey(Key);
  if (Key == VK_TAB && !Shift.Contains(ssCtrl) && !Shift.Contains(ssAlt) && !Wanted) {
    Form->SelectNext(!Shift.Contains(ssShift));
    return true;
  }
  if (Key == VK_RETURN && !Wanted) {
    // A button that is the target is clicked itself, ahead of the form's default button.
    if (auto* Button = dynamic_cast<TButton*>(Target)) {
      Button->Click();
      return true;
    }
    if (TButtonControl* Default = Form->DefaultButton()) {
      Default->Click();
      return true;
    }
    return false;
  }
  if (Key == VK_ESCAPE && !Wanted) {
    if (TButtonControl* Cancel = Form->CancelButton()) {
      Cancel->Click();
      return true;
    }
    return false;
  }
  // Letter and digit key codes equal their upper case characters, the form in which AcceleratorOf
  // returns a letter.
  if (Shift.Contains(ssAlt) && ((Key >= 'A' && Key <= 'Z') || (Key >= '0' && Key <= '9'))) {
    return Form->DialogChar(static_cast<char16_t>(Key));
  }
  return false;
}

// The handler gets Key by reference, so it may replace the character as well as set it to 0, which
// uses it up.
bool DispatchKeyPress(TControl* Target, char16_t& Key) {
  auto* Win = dynamic_cast<TWinControl*>(Target);
  if (Win == nullptr || !Win->OnKeyPress) return false;
  Win->CallEvent([&] { Win->OnKeyPress(Win, Key); });
  return Key == 0;
}

// Carries a focus change that came from Qt over to the form's active control. Nothing is done for
// the form itself, for the control already active or while the form is being shown.
void NoteFocusIn(TControl* Control) {
  auto* Win = dynamic_cast<TWinControl*>(Control);
  if (Win == nullptr) return;
  TCustomForm* Form = Win->ParentForm();
  if (Form == nullptr || Form == Win || Form->ActiveControl() == Win || Form->BeingShown()) return;
  if (Win->CanFocus()) Form->SetActiveControl(Win);
}

void NoteWindowResized(TControl* Control, int Width, int Height) {
  if (Control->Width() == Width && Control->Height() == Height) return;
  // The window already has this size, so false keeps ApplyBounds from pushing it back to the
  // widget.
  Control->ApplyBounds(Control->Left(), Control->Top(), Width, Height, false);
}

// ---- TControl ----

TControl::TControl(TComponent* AOwner) : TComponent(AOwner), FHandle(std::make_shared<TControl*>(this)) {
  // Without a widget this does nothing; AttachPeer calls it again once there is one. It starts
  // from the widget's own font, so that properties not set here are kept.
  FFont.OnChange = [this](TObject*) {
    if (QWidget* W = WidgetOf(this)) {
      QFont F = W->font();
      F.setFamily(ToQString(MapFontFace(FFont.Name())));
      // Qt accepts only point sizes above 0.
      F.setPointSize(std::max(1, FFont.Size()));
      F.setBold(FFont.Style().Contains(fsBold));
      F.setItalic(FFont.Style().Contains(fsItalic));
      F.setUnderline(FFont.Style().Contains(fsUnderline));
      F.setStrikeOut(FFont.Style().Contains(fsStrikeOut));
      W->setFont(F);
      // The default text colour is left to the style.
      if (FFont.Color() != clWindowText) {
        int32_t C = ColorToRGB(FFont.Color());
        QPalette P = W->palette();
        P.setColor(QPalette::WindowText, QColor(GetRValue(C), GetGValue(C), GetBValue(C)));
        P.setColor(QPalette::Text, QColor(GetRValue(C), GetGValue(C), GetBValue(C)));
        W->setPalette(P);
      }
    }
  };
}

// Clearing the handle first makes queued messages and running CallEvent calls see that the control
// is gone. The peer, and with it the widget, goes last, after the parent has dropped its pointer.
TControl::~TControl() {
  *FHandle = nullptr;
  // Owned components go first, while this control and its widget are still whole.
  Destroying();
  DestroyComponents();
  if (FParent != nullptr) std::exchange(FParent, nullptr)->RemoveChild(this);
  FPeer.reset();
}

// The peer must be stored first, since both later steps find the widget through it. They bring a
// new widget up to the font and bounds the control already has.
void TControl::AttachPeer(std::unique_ptr<TControlPeer> APeer) {
  FPeer = std::move(APeer);
  FFont.OnChange(&FFont);
  PushGeometry();
}

// Exceptions end here and go to the application's handler instead of passing up into the Qt event
// loop. The handler may free this control or its form, so both are followed through weak handles
// and tested again afterwards.
void TControl::CallEvent(const std::function<void()>& Handler) {
  // The form counts its running handlers, so that a queued free of it waits for them.
  TCustomForm* Form = ParentForm();
  std::weak_ptr<TControl*> FormHandle;
  if (Form != nullptr) {
    FormHandle = Form->Handle();
    ++Form->FHandlerDepth;
  }
  std::weak_ptr<TControl*> Self = FHandle;
  try {
    Handler();
  } catch (...) {
    auto Alive = Self.lock();
    ApplicationHandleException(std::current_exception(), Alive && *Alive != nullptr ? this : nullptr);
  }
  // The depth is lowered only if the form still exists; without a form the handle is empty and
  // this is skipped.
  if (auto Alive = FormHandle.lock(); Alive && *Alive != nullptr) --Form->FHandlerDepth;
}

void TControl::SetParent(TWinControl* AParent) {
  if (AParent == FParent) return;
  // Walking up from the new parent also finds a deeper loop, such as a panel put into its own
  // grandchild. The throw comes before anything has changed.
  for (TWinControl* P = AParent; P != nullptr; P = P->Parent()) {
    if (P == this) throw EInvalidOperation(u"A control cannot be its own parent");
  }
  // Cleared before the parent forgets it: the parent's realignment (a layout pass) must not see this
  // control as its child any more, or it would put it back into the tab list.
  if (FParent != nullptr) std::exchange(FParent, nullptr)->RemoveChild(this);
  FParent = AParent;
  QWidget* W = WidgetOf(this);
  if (AParent != nullptr) {
    AParent->AddChild(this);
    // Forms keep their widget as a window of its own and only join the control tree.
    if (W != nullptr && dynamic_cast<TCustomForm*>(this) == nullptr) {
      TControlPeer* P = AParent->Peer();
      W->setParent(P != nullptr && P->Client ? P->Client.data() : WidgetOf(AParent));
      // setParent hides the widget, so its visibility has to be set again.
      W->setVisible(FVisible);
    }
    // The distances must be recorded before the parent aligns, because that pass places the
    // control by them.
    RecordAnchors();
    PushGeometry();
    RequestParentAlign();
  } else if (W != nullptr && dynamic_cast<TCustomForm*>(this) == nullptr) {
    // A widget without a parent is a window to Qt, so it is hidden rather than left on the
    // desktop.
    W->hide();
    W->setParent(nullptr);
  }
}

void TControl::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  ApplyBounds(ALeft, ATop, AWidth, AHeight, true);
}

void TControl::ApplyBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight, bool FromCode) {
  // A limit of 0 or less means none. The minimum is applied after the maximum and wins: with
  // MaxWidth 100 and MinWidth 120 the width is 120. Negative sizes end as 0.
  if (FConstraints.MaxWidth > 0) AWidth = std::min(AWidth, FConstraints.MaxWidth);
  if (FConstraints.MaxHeight > 0) AHeight = std::min(AHeight, FConstraints.MaxHeight);
  AWidth = std::max({AWidth, FConstraints.MinWidth, 0});
  AHeight = std::max({AHeight, FConstraints.MinHeight, 0});
  bool Shifted = ALeft != FLeft || ATop != FTop;
  bool Sized = AWidth != FWidth || AHeight != FHeight;
  // Unchanged bounds stop here, so they raise no events and cause no further layout.
  if (!Shifted && !Sized) return;
  FLeft = ALeft;
  FTop = ATop;
  FWidth = AWidth;
  FHeight = AHeight;
  // During the parent's own pass the anchor distances stay as they are. Otherwise a size held back
  // by a constraint would replace the distance the control should return to when the parent grows
  // again.
  bool ByParentPass = FParent != nullptr && FParent->FAligning;
  if (!ByParentPass) RecordAnchors();
  if (FromCode) PushGeometry();
  if (Sized) Resized();
  if (Shifted) Moved();
  if (!ByParentPass && (FAlign != alNone || (FParent != nullptr && FParent->FArrangesChildren))) RequestParentAlign();
}

// Keeps the gaps to the parent's right and bottom edges. With a client width of 300, Left 200 and
// Width 80 the right gap is 20.
void TControl::RecordAnchors() {
  if (FParent == nullptr) return;
  FAnchorRight = FParent->ClientWidth() - (FLeft + FWidth);
  FAnchorBottom = FParent->ClientHeight() - (FTop + FHeight);
}

void TControl::RequestParentAlign() {
  if (FParent != nullptr && !FParent->FAligning) FParent->Realign();
}

void TControl::PushGeometry() {
  QWidget* W = WidgetOf(this);
  if (W == nullptr) return;
  // setGeometry can deliver resize events before it returns; the flag marks those as caused by
  // this control.
  FPeer->Pushing = true;
  W->setGeometry(FLeft, FTop, FWidth, FHeight);
  FPeer->Pushing = false;
}

void TControl::Resized() {
  if (OnResize) CallEvent([this] { OnResize(this); });
}

// Adds up the offsets as far as the form, whose position is on the screen. A button at 5, 5 in a
// panel at 10, 20 on a form at 100, 50 turns the point 0, 0 into 115, 75.
TPoint TControl::ClientToScreen(TPoint P) const {
  for (const TControl* C = this; C != nullptr; C = C->FParent) {
    P.X += C->FLeft;
    P.Y += C->FTop;
    if (dynamic_cast<const TCustomForm*>(C) != nullptr) break;
  }
  return P;
}

TPoint TControl::ScreenToClient(TPoint P) const {
  TPoint Origin = ClientToScreen(TPoint{});
  return TPoint{P.X - Origin.X, P.Y - Origin.Y};
}

void TControl::SetAlign(TAlign Value) {
  if (FAlign == Value) return;
  FAlign = Value;
  RequestParentAlign();
}

void TControl::SetAnchors(TAnchors Value) {
  FAnchors = Value;
  // The gaps may date from an earlier parent size, so they are taken afresh from where the control
  // is now.
  RecordAnchors();
}

void TControl::SetConstraints(const TSizeConstraints& Value) {
  FConstraints = Value;
  // Passing the current bounds through ApplyBounds makes the new limits take effect at once.
  ApplyBounds(FLeft, FTop, FWidth, FHeight, true);
}

void TControl::SetMargins(const TMargins& Value) {
  FMargins = Value;
  if (FAlignWithMargins) RequestParentAlign();
}

void TControl::SetAlignWithMargins(bool Value) {
  FAlignWithMargins = Value;
  RequestParentAlign();
}

void TControl::SetVisible(bool Value) {
  if (FVisible == Value) return;
  FVisible = Value;
  // Without a parent only the flag is kept, and SetParent applies it later; showing the widget now
  // would open it as a window.
  if (QWidget* W = WidgetOf(this); W != nullptr && FParent != nullptr) W->setVisible(Value);
  RequestParentAlign();
}

void TControl::SetEnabled(bool Value) {
  FEnabled = Value;
  if (QWidget* W = WidgetOf(this)) W->setEnabled(Value);
}

// Takes the enabled state into account too: one hidden or disabled ancestor up to the form is
// enough for false, and so is having no form. CanFocus relies on this.
bool TControl::Showing() const {
  for (const TControl* C = this; C != nullptr; C = C->FParent) {
    if (!C->FVisible || !C->FEnabled) return false;
    if (dynamic_cast<const TCustomForm*>(C) != nullptr) return true;
  }
  return false;
}

void TControl::SetCaption(const std::u16string& Value) {
  if (FCaption == Value) return;
  FCaption = Value;
  TextChanged();
}

void TControl::SetColor(TColor Value) {
  FColor = Value;
  if (QWidget* W = WidgetOf(this)) {
    int32_t C = ColorToRGB(Value);
    QPalette P = W->palette();
    P.setColor(QPalette::Window, QColor(GetRValue(C), GetGValue(C), GetBValue(C)));
    // Text editors and lists paint their background in the Base role.
    if (qobject_cast<QAbstractScrollArea*>(W) != nullptr || qobject_cast<QLineEdit*>(W) != nullptr)
      P.setColor(QPalette::Base, QColor(GetRValue(C), GetGValue(C), GetBValue(C)));
    W->setPalette(P);
  }
}

// The search starts at the control itself, so a form returns itself.
TCustomForm* TControl::ParentForm() const {
  for (const TControl* C = this; C != nullptr; C = C->FParent) {
    if (auto* Form = dynamic_cast<const TCustomForm*>(C)) return const_cast<TCustomForm*>(Form);
  }
  return nullptr;
}

void TControl::Click() {
  if (OnClick) CallEvent([this] { OnClick(this); });
}

void TControl::Invalidate() {
  if (QWidget* W = WidgetOf(this)) W->update();
}

// The message is handled later, from the main thread's queue. The queued call holds only a weak
// handle, so a control freed by then simply misses it.
void PostMessage(TControl* Control, uint32_t Msg) {
  if (Control == nullptr) return;
  std::weak_ptr<TControl*> Handle = Control->FHandle;
  MainThread().Queue([Handle, Msg] {
    auto Alive = Handle.lock();
    if (Alive && *Alive != nullptr) (*Alive)->HandleMessage(Msg);
  });
}

// ---- TWinControl ----

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {}

// Owned components are destroyed here, while this is still a TWinControl; the same calls in the
// base destructor would come too late for that.
TWinControl::~TWinControl() {
  Destroying();
  DestroyComponents();
  // Children owned elsewhere outlive this parent: they lose it, and their widgets are taken out of
  // ours before Qt would delete them with it.
  while (!FControls.empty()) FControls.back()->SetParent(nullptr);
  // Leaves the parent while still a TWinControl, so that the parent's tab list forgets it (cleared
  // first, as in SetParent).
  if (FParent != nullptr) std::exchange(FParent, nullptr)->RemoveChild(this);
}

TControl* TWinControl::Controls(int32_t Index) const {
  if (Index < 0 || Index >= ControlCount()) throw ERangeError();
  return FControls[static_cast<size_t>(Index)];
}

// FControls keeps the order in which children were added, while FTabList holds only windowed ones
// and can be reordered by SetTabOrder. No layout is asked for here, since SetParent has yet to
// record the anchors.
void TWinControl::AddChild(TControl* Child) {
  FControls.push_back(Child);
  if (auto* Win = dynamic_cast<TWinControl*>(Child)) FTabList.push_back(Win);
}

void TWinControl::RemoveChild(TControl* Child) {
  std::erase(FControls, Child);
  if (auto* Win = dynamic_cast<TWinControl*>(Child)) {
    std::erase(FTabList, Win);
    if (TCustomForm* Form = ParentForm()) {
      // The active control may lie deep inside the removed child, so its parents are searched as
      // well. The form would otherwise keep a pointer into a branch that has left it.
      for (TWinControl* A = Form->FActiveControl; A != nullptr; A = A->Parent()) {
        if (A == Win) {
          Form->FActiveControl = nullptr;
          break;
        }
      }
      for (TWinControl* A = Form->FEntered; A != nullptr; A = A->Parent()) {
        if (A == Win) {
          Form->FEntered = nullptr;
          break;
        }
      }
    }
  }
  // A parent being destroyed lets go of its children one by one, and a layout for each would be
  // wasted.
  if (!ComponentState().Contains(csDestroying)) Realign();
}

int32_t TWinControl::TabOrder() const {
  if (Parent() == nullptr) return -1;
  const auto& List = Parent()->FTabList;
  auto It = std::find(List.begin(), List.end(), this);
  return It == List.end() ? -1 : static_cast<int32_t>(It - List.begin());
}

void TWinControl::SetTabOrder(int32_t Value) {
  if (Parent() == nullptr) return;
  auto& List = Parent()->FTabList;
  std::erase(List, this);
  // The control is already out of the list, so the index counts the others only. A negative or too
  // large value means the end: for A, B, C, giving A the value 2 results in B, C, A.
  size_t At = Value < 0 ? List.size() : std::min(static_cast<size_t>(Value), List.size());
  List.insert(List.begin() + static_cast<std::ptrdiff_t>(At), this);
}

bool TWinControl::CanFocus() const { return Showing() && ParentForm() != nullptr; }

bool TWinControl::Focused() const {
  TCustomForm* Form = ParentForm();
  return Form != nullptr && Form->ActiveControl() == this;
}

void TWinControl::SetFocus() {
  TCustomForm* Form = ParentForm();
  if (Form == nullptr || !CanFocus()) throw EInvalidOperation(u"Cannot focus a disabled or invisible window");
  if (Form != this) Form->SetActiveControl(this);
}

void TWinControl::SetPadding(const TMargins& Value) {
  FPadding = Value;
  Realign();
}

void TWinControl::Resized() {
  // Children are placed before OnResize runs, so the handler sees their new bounds.
  Realign();
  TControl::Resized();
}

void TWinControl::DoEnter() {
  if (OnEnter) CallEvent([this] { OnEnter(this); });
}

void TWinControl::DoExit() {
  if (OnExit) CallEvent([this] { OnExit(this); });
}

void TWinControl::EnableAlign() {
  // Only the call that brings the count down to 0 lays out; a surplus call does nothing.
  if (FAlignLevel > 0 && --FAlignLevel == 0) Realign();
}

void TWinControl::Loaded() {
  TControl::Loaded();
  // Realign refuses to work while csLoading is set, so the layout skipped during loading is made
  // up for here.
  Realign();
}

void TWinControl::Realign() {
  if (FAligning || FAlignLevel > 0 || ComponentState().Contains(csLoading)) return;
  FAligning = true;
  // The destructor lowers the flag on each way out, including an exception; if it stayed up, this
  // control would never be laid out again.
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } Reset{FAligning};
  if (ArrangeChildren()) return;
  // R is the room still free, and each aligned child cuts its part off it.
  TRect R{FPadding.Left, FPadding.Top, ClientWidth() - FPadding.Right, ClientHeight() - FPadding.Bottom};
  auto Group = [this](TAlign Kind) {
    std::vector<TControl*> List;
    for (TControl* C : FControls) {
      if (C->Visible() && C->Align() == Kind) List.push_back(C);
    }
    // By position along the edge the group fills from: the nearest to that edge first.
    std::stable_sort(List.begin(), List.end(), [Kind](const TControl* A, const TControl* B) {
      switch (Kind) {
        case alTop: return A->Top() < B->Top();
        case alBottom: return A->Top() + A->Height() > B->Top() + B->Height();
        case alLeft: return A->Left() < B->Left();
        case alRight: return A->Left() + A->Width() > B->Left() + B->Width();
        default: return false;
      }
    });
    return List;
  };
  // Top and bottom take the full width first, left and right share the height that remains, and
  // alClient gets the rest. In 300 x 200 without padding or margins, a top child 30 high and a
  // left one 80 wide leave 220 x 170 at 80, 30.
  for (TAlign Kind : {alTop, alBottom, alLeft, alRight, alClient}) {
    for (TControl* C : Group(Kind)) {
      TMargins M = C->AlignWithMargins() ? C->Margins() : TMargins{0, 0, 0, 0};
      int32_t W = std::max(0, R.Width() - M.Left - M.Right);
      int32_t H = std::max(0, R.Height() - M.Top - M.Bottom);
      switch (Kind) {
        case alTop:
          C->ApplyBounds(R.Left + M.Left, R.Top + M.Top, W, C->Height(), true);
          // The height is read again after ApplyBounds, so R shrinks by what the child really
          // takes.
          R.Top += C->Height() + M.Top + M.Bottom;
          break;
        case alBottom:
          C->ApplyBounds(R.Left + M.Left, R.Bottom - M.Bottom - C->Height(), W, C->Height(), true);
          R.Bottom -= C->Height() + M.Top + M.Bottom;
          break;
        case alLeft:
          C->ApplyBounds(R.Left + M.Left, R.Top + M.Top, C->Width(), H, true);
          R.Left += C->Width() + M.Left + M.Right;
          break;
        case alRight:
          C->ApplyBounds(R.Right - M.Right - C->Width(), R.Top + M.Top, C->Width(), H, true);
          R.Right -= C->Width() + M.Left + M.Right;
          break;
        default:
          // R is not reduced here, so several alClient children lie on top of each other.
          C->ApplyBounds(R.Left + M.Left, R.Top + M.Top, W, H, true);
          break;
      }
      // When children need more than there is, R stays empty instead of turning inside out.
      R.Bottom = std::max(R.Bottom, R.Top);
      R.Right = std::max(R.Right, R.Left);
    }
  }
  // Hidden children are moved too, so they are in the right place when shown.
  for (TControl* C : FControls) {
    if (C->Align() != alNone) continue;
    TAnchors A = C->Anchors();
    int32_t L = C->Left(), T = C->Top(), W = C->Width(), H = C->Height();
    if (A.Contains(akRight)) {
      // With a gap of 20 and a client width grown from 300 to 400, the right edge is 380. A
      // control at Left 200, Width 80 becomes 180 wide if it also holds akLeft, or else moves to
      // Left 300.
      int32_t RightEdge = ClientWidth() - C->FAnchorRight;
      if (A.Contains(akLeft)) W = RightEdge - L;
      else L = RightEdge - W;
    }
    if (A.Contains(akBottom)) {
      int32_t BottomEdge = ClientHeight() - C->FAnchorBottom;
      if (A.Contains(akTop)) H = BottomEdge - T;
      else T = BottomEdge - H;
    }
    C->ApplyBounds(L, T, W, H, true);
  }
}

}  // namespace kvr
