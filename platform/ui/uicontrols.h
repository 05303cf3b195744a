// Controls: the geometry model (bounds, align pass, anchors, constraints, margins), parents and children,
// focus and tab order, keys and message posting. Stated sizes are the model's: the window system only
// shows them. Every control belongs to the GUI (main) thread; only PostMessage may be called elsewhere.
#pragma once

#include "platform/component/cmpcomponent.h"
#include "platform/rtl/rtlset.h"
#include "platform/ui/uigraphics.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kvr {

// Raised for an operation the control's state does not allow (a modal run of a shown form, …).
class EInvalidOperation : public Exception {
 public:
  explicit EInvalidOperation(std::u16string Message) : Exception(std::move(Message)) {}
};

// Raised when an object is not of the class an operation needs ("Invalid class typecast").
class EInvalidCast : public Exception {
 public:
  EInvalidCast() : Exception(u"Invalid class typecast") {}
};

struct TPoint {
  int32_t X = 0;
  int32_t Y = 0;
  bool operator==(const TPoint&) const = default;
};

struct TRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
  int32_t Width() const { return Right - Left; }
  int32_t Height() const { return Bottom - Top; }
  bool operator==(const TRect&) const = default;
};
inline TRect Bounds(int32_t Left, int32_t Top, int32_t Width, int32_t Height) {
  return TRect{Left, Top, Left + Width, Top + Height};
}

enum TAlign : uint8_t { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };
// Where a text stands across its box, and (labels) up and down it.
enum TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };
enum TTextLayout : uint8_t { tlTop, tlCenter, tlBottom };
enum TAnchorKind : uint8_t { akLeft, akTop, akRight, akBottom };
using TAnchors = TSet<TAnchorKind, 4>;

// Zero means no limit.
struct TSizeConstraints {
  int32_t MinWidth = 0;
  int32_t MinHeight = 0;
  int32_t MaxWidth = 0;
  int32_t MaxHeight = 0;
};

struct TMargins {
  int32_t Left = 3;
  int32_t Top = 3;
  int32_t Right = 3;
  int32_t Bottom = 3;
};

enum TShiftStateFlag : uint8_t { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };
using TShiftState = TSet<TShiftStateFlag, 8>;

// Virtual-key codes; letters and digits are their upper-case ASCII codes.
inline constexpr uint16_t VK_BACK = 8, VK_TAB = 9, VK_RETURN = 13, VK_SHIFT = 16, VK_CONTROL = 17,
                          VK_MENU = 18, VK_CAPITAL = 20, VK_ESCAPE = 27, VK_SPACE = 32, VK_PRIOR = 33, VK_NEXT = 34,
                          VK_END = 35, VK_HOME = 36, VK_LEFT = 37, VK_UP = 38, VK_RIGHT = 39, VK_DOWN = 40,
                          VK_INSERT = 45, VK_DELETE = 46, VK_F1 = 112, VK_F2 = 113, VK_F3 = 114,
                          VK_F4 = 115, VK_F5 = 116, VK_F6 = 117, VK_F7 = 118, VK_F8 = 119, VK_F9 = 120,
                          VK_F10 = 121, VK_F11 = 122, VK_F12 = 123;
// The numeric keypad's plus and minus.
inline constexpr uint16_t VK_ADD = 107, VK_SUBTRACT = 109;
// The numeric keypad's digits: VK_NUMPAD0 + digit.
inline constexpr uint16_t VK_NUMPAD0 = 96, VK_NUMPAD9 = 105;

using TModalResult = int32_t;
inline constexpr TModalResult mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5,
                              mrYes = 6, mrNo = 7, mrAll = 8, mrNoToAll = 9, mrYesToAll = 10, mrClose = 11;

// Key is set to 0 by a handler that consumes the key.
using TKeyEvent = std::function<void(TObject* Sender, uint16_t& Key, TShiftState Shift)>;
using TKeyPressEvent = std::function<void(TObject* Sender, char16_t& Key)>;

// Dragging between the program's controls and files dropped from the desktop (uidragdrop.cpp).
enum TDragMode : uint8_t { dmManual, dmAutomatic };
enum TDragState : uint8_t { dsDragEnter, dsDragLeave, dsDragMove };
// X and Y are in Sender's coordinates; Accept starts false.
using TDragOverEvent =
    std::function<void(TObject* Sender, TObject* Source, int32_t X, int32_t Y, TDragState State, bool& Accept)>;
using TDragDropEvent = std::function<void(TObject* Sender, TObject* Source, int32_t X, int32_t Y)>;
// Target is nullptr when the drag was refused or cancelled.
using TEndDragEvent = std::function<void(TObject* Sender, TObject* Target, int32_t X, int32_t Y)>;
// Files are full paths of files that exist; Point is in Sender's coordinates.
using TDropFilesEvent = std::function<void(TObject* Sender, const std::vector<std::u16string>& Files, TPoint Point)>;

class TWinControl;
class TCustomForm;
struct TControlPeer;

// The caption's accelerator: the upper-case letter after a single '&', or 0.
char16_t AcceleratorOf(std::u16string_view Caption);
// Caption as shown: each "&&" becomes '&', a single '&' is dropped.
std::u16string StripAccelerator(std::u16string_view Caption);

class TControl : public TComponent {
 public:
  ~TControl() override;
  std::u16string ClassName() const override { return u"TControl"; }

  TWinControl* Parent() const { return FParent; }
  // Puts the control into AParent's children (last in its tab order), or takes it out for nullptr.
  virtual void SetParent(TWinControl* AParent);

  int32_t Left() const { return FLeft; }
  int32_t Top() const { return FTop; }
  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  void SetLeft(int32_t Value) { SetBounds(Value, FTop, FWidth, FHeight); }
  void SetTop(int32_t Value) { SetBounds(FLeft, Value, FWidth, FHeight); }
  void SetWidth(int32_t Value) { SetBounds(FLeft, FTop, Value, FHeight); }
  void SetHeight(int32_t Value) { SetBounds(FLeft, FTop, FWidth, Value); }
  // Moves and sizes the control, the size held to Constraints(); its children are aligned again and its
  // parent too when it is aligned. Bounds set from code become its anchor distances.
  void SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight);
  TRect BoundsRect() const { return Bounds(FLeft, FTop, FWidth, FHeight); }
  // The inside size; a plain control has no border, so it is its size.
  virtual int32_t ClientWidth() const { return FWidth; }
  virtual int32_t ClientHeight() const { return FHeight; }
  void SetClientWidth(int32_t Value) { SetWidth(FWidth - ClientWidth() + Value); }
  void SetClientHeight(int32_t Value) { SetHeight(FHeight - ClientHeight() + Value); }
  TRect ClientRect() const { return TRect{0, 0, ClientWidth(), ClientHeight()}; }
  // Control coordinates to screen coordinates and back, through the parents.
  TPoint ClientToScreen(TPoint P) const;
  TPoint ScreenToClient(TPoint P) const;

  TAlign Align() const { return FAlign; }
  void SetAlign(TAlign Value);
  TAnchors Anchors() const { return FAnchors; }
  void SetAnchors(TAnchors Value);
  const TSizeConstraints& Constraints() const { return FConstraints; }
  void SetConstraints(const TSizeConstraints& Value);
  const TMargins& Margins() const { return FMargins; }
  void SetMargins(const TMargins& Value);
  bool AlignWithMargins() const { return FAlignWithMargins; }
  void SetAlignWithMargins(bool Value);

  bool Visible() const { return FVisible; }
  virtual void SetVisible(bool Value);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  // Visible and enabled with every parent up to the form, which is shown.
  bool Showing() const;

  const std::u16string& Caption() const { return FCaption; }
  void SetCaption(const std::u16string& Value);
  const std::u16string& Hint() const { return FHint; }
  void SetHint(const std::u16string& Value) { FHint = Value; }
  bool ShowHint() const { return FShowHint; }
  void SetShowHint(bool Value) { FShowHint = Value; }
  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  TFont& Font() { return FFont; }

  // The form the control is on (itself for a form), or nullptr.
  TCustomForm* ParentForm() const;
  // Runs OnClick.
  virtual void Click();
  // Repaints on the next pass of the loop.
  void Invalidate();

  // Runs Handler, reporting what it raises through the exception hook, with this control as sender.
  void CallEvent(const std::function<void()>& Handler);
  // Cleared when the control dies, for work queued on its behalf.
  std::weak_ptr<TControl*> Handle() const { return FHandle; }
  // The window-system side (uipeer.h), for the widget layer's own sources; nullptr for none.
  TControlPeer* Peer() const { return FPeer.get(); }
  // Receives what PostMessage queued for this control.
  virtual void HandleMessage(uint32_t Msg) { (void)Msg; }

  // dmAutomatic: a press and a move of the drag distance with the left button starts a drag.
  TDragMode DragMode() const { return FDragMode; }
  void SetDragMode(TDragMode Value);
  // Runs OnStartDrag and drags this control to wherever the mouse releases it; OnEndDrag follows.
  // Not Immediate: the drag starts once the mouse has moved the drag distance with the button held.
  void BeginDrag(bool Immediate);
  // On: files dropped from the desktop on the control (or a child without it) reach OnDropFiles.
  bool AcceptFiles() const { return FAcceptFiles; }
  void SetAcceptFiles(bool Value);

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TNotifyEvent OnResize;
  TNotifyEvent OnStartDrag;
  TDragOverEvent OnDragOver;
  TDragDropEvent OnDragDrop;
  TEndDragEvent OnEndDrag;
  TDropFilesEvent OnDropFiles;

 protected:
  explicit TControl(TComponent* AOwner);
  // Takes the window-system widget (made by the derived constructor; see uipeer.h).
  void AttachPeer(std::unique_ptr<TControlPeer> APeer);
  // The caption changed: derived controls show it.
  virtual void TextChanged() {}
  // The size changed (after the model was updated).
  virtual void Resized();
  // The position changed (after the model was updated).
  virtual void Moved() {}

 private:
  friend class TWinControl;
  friend struct TControlPeer;
  friend void PostMessage(TControl* Control, uint32_t Msg);
  friend void NoteWindowResized(TControl* Control, int Width, int Height);
  void ApplyBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight, bool FromCode);
  void RecordAnchors();
  void RequestParentAlign();
  void PushGeometry();

  TWinControl* FParent = nullptr;
  int32_t FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
  TAlign FAlign = alNone;
  TAnchors FAnchors{akLeft, akTop};
  TSizeConstraints FConstraints;
  TMargins FMargins;
  bool FAlignWithMargins = false;
  // Distances to the parent's right and bottom edges, kept for the anchors.
  int32_t FAnchorRight = 0, FAnchorBottom = 0;
  bool FVisible = true;
  bool FEnabled = true;
  bool FShowHint = false;
  std::u16string FCaption;
  std::u16string FHint;
  TColor FColor = clBtnFace;
  TFont FFont;
  TDragMode FDragMode = dmManual;
  bool FAcceptFiles = false;
  std::unique_ptr<TControlPeer> FPeer;
  // Cleared when the control dies; what PostMessage queued holds it.
  std::shared_ptr<TControl*> FHandle;
};

// A control that takes focus and holds children.
class TWinControl : public TControl {
 public:
  ~TWinControl() override;
  std::u16string ClassName() const override { return u"TWinControl"; }

  int32_t ControlCount() const { return static_cast<int32_t>(FControls.size()); }
  TControl* Controls(int32_t Index) const;

  // Position among the parent's focusable children; a new child comes last. Setting moves it there.
  int32_t TabOrder() const;
  void SetTabOrder(int32_t Value);
  bool TabStop() const { return FTabStop; }
  void SetTabStop(bool Value) { FTabStop = Value; }
  // Showing, enabled and on a form.
  virtual bool CanFocus() const;
  bool Focused() const;
  // Makes this control its form's active control.
  void SetFocus();

  const TMargins& Padding() const { return FPadding; }
  void SetPadding(const TMargins& Value);
  // Brackets that hold the align pass back (while a form places its controls, say); they nest, and the
  // outermost EnableAlign runs it. A control in csLoading aligns once at the end of the loading bracket.
  void DisableAlign() { ++FAlignLevel; }
  void EnableAlign();
  // Runs the align pass: alTop, alBottom, alLeft, alRight, then alClient, each group by position, in
  // the client area less Padding(); then the anchored children follow the parent's size.
  void Realign();

  // Whether the control keeps Key for itself instead of the form's navigation (Tab, Enter, Escape).
  virtual bool WantsKey(uint16_t Key) const { (void)Key; return false; }
  // A key pressed on this control or one of its children that no OnKeyDown consumed, before the
  // form's navigation sees it; true when the control used it (a page control's Ctrl+Tab, say).
  virtual bool ChildKeyDown(uint16_t Key, TShiftState Shift) { (void)Key; (void)Shift; return false; }

  TNotifyEvent OnEnter;
  TNotifyEvent OnExit;
  TKeyEvent OnKeyDown;
  TKeyEvent OnKeyUp;
  TKeyPressEvent OnKeyPress;

 protected:
  explicit TWinControl(TComponent* AOwner);
  void Resized() override;
  void Loaded() override;
  // Focus came to or left this control.
  virtual void DoEnter();
  virtual void DoExit();
  // Places the children itself in place of the align pass (a flow panel); true when it did.
  virtual bool ArrangeChildren() { return false; }
  // Called by a control whose ArrangeChildren depends on every child: a child's move or resize then
  // runs the pass again.
  void SetArrangesChildren() { FArrangesChildren = true; }

 private:
  friend class TControl;
  friend class TCustomForm;
  friend struct TControlPeer;
  void AddChild(TControl* Child);
  void RemoveChild(TControl* Child);

  std::vector<TControl*> FControls;
  std::vector<TWinControl*> FTabList;
  TMargins FPadding{0, 0, 0, 0};
  bool FTabStop = true;
  bool FArrangesChildren = false;
  bool FAligning = false;
  int32_t FAlignLevel = 0;
  // Client size when the anchored children's distances hold.
  int32_t FAnchorWidth = 0, FAnchorHeight = 0;
};

// Queues HandleMessage(Msg) of Control for the next ProcessMessages of the GUI thread; dropped when the
// control is freed before. Callable from any thread while the control lives.
void PostMessage(TControl* Control, uint32_t Msg);

}  // namespace kvr
