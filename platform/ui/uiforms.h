// Forms: top-level windows with their design values set in the constructor, the first-show bracket
// (CreateGUI, then LoadSettings, before the first paint), placement, closing through OnCloseQuery and
// OnClose, and modal runs in a nested loop that may itself open another. GUI thread only.
#pragma once

#include "platform/rtl/rtlset.h"
#include "platform/ui/uicontrols.h"

#include <cstdint>
#include <functional>
#include <string>

namespace kvr {

enum TPosition : uint8_t {
  poDesigned, poDefault, poDefaultPosOnly, poDefaultSizeOnly, poScreenCenter, poDesktopCenter,
  poMainFormCenter, poOwnerFormCenter
};
enum TFormBorderStyle : uint8_t { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum TFormStyle : uint8_t { fsNormal, fsMDIChild, fsMDIForm, fsStayOnTop };
enum TCloseAction : uint8_t { caNone, caHide, caFree, caMinimize };
enum TWindowState : uint8_t { wsNormal, wsMinimized, wsMaximized };
enum TBorderIcon : uint8_t { biSystemMenu, biMinimize, biMaximize, biHelp };
using TBorderIcons = TSet<TBorderIcon, 4>;

using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;
using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;

class TButtonControl;

class TCustomForm : public TWinControl {
 public:
  // A form starts hidden; an owner that is a form makes it the default popup parent.
  explicit TCustomForm(TComponent* AOwner);
  ~TCustomForm() override;
  std::u16string ClassName() const override { return u"TCustomForm"; }

  void SetVisible(bool Value) override;
  // A form given a parent docks into it as an ordinary child; without one it is a window of its own.
  void SetParent(TWinControl* AParent) override;
  // Brings the shown form to the front.
  void BringToFront();
  // Asks OnCloseQuery, then OnClose's action decides: caHide hides, caFree hides and frees the form once
  // the running handler is done, caMinimize minimizes, caNone keeps it. A modal form's Close sets
  // ModalResult to mrCancel instead; closing the main form ends the program's run.
  void Close();
  // OnCloseQuery's answer (true when it has none).
  virtual bool CloseQuery();
  // Frees the form from the loop once no event handler of the form or its controls is running, so that
  // a handler may close or release its own form (also when it lets the loop run meanwhile).
  void ReleaseForm();
  // The component's Release for forms means ReleaseForm.
  void Release() { ReleaseForm(); }
  bool HandlerRunning() const { return FHandlerDepth > 0; }

  // Runs the form modally and answers the ModalResult that ended the run. Raises EInvalidOperation for
  // a form already shown.
  virtual TModalResult ShowModal();
  TModalResult ModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult Value) { FModalResult = Value; }
  bool Modal() const { return FModalLevel > 0; }

  TWinControl* ActiveControl() const { return FActiveControl; }
  // Moves the focus to Control (a focusable control of this form, or nullptr), running OnExit of the
  // old control and OnEnter of the new. A control that takes the focus back while it is being left (its
  // exit check failed) keeps it as it was: the control it was leaving for is neither entered nor left.
  void SetActiveControl(TWinControl* Control);
  // Moves the focus to the next (or previous) focusable control in tab order, wrapping.
  void SelectNext(bool GoForward);
  // Handles an Alt+letter press: a label's FocusControl takes the focus, a button is pressed.
  bool DialogChar(char16_t Letter);
  // The enabled, showing button marked Default (or Cancel), or nullptr.
  TButtonControl* DefaultButton() const;
  TButtonControl* CancelButton() const;

  TPosition Position() const { return FPosition; }
  void SetPosition(TPosition Value) { FPosition = Value; }
  TFormBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TFormBorderStyle Value);
  // The caption bar's buttons; without biSystemMenu the window has none.
  TBorderIcons BorderIcons() const { return FBorderIcons; }
  void SetBorderIcons(TBorderIcons Value);
  TFormStyle FormStyle() const { return FFormStyle; }
  void SetFormStyle(TFormStyle Value);
  TWindowState WindowState() const { return FWindowState; }
  void SetWindowState(TWindowState Value);
  TCustomForm* PopupParent() const { return FPopupParent; }
  void SetPopupParent(TCustomForm* Value);
  bool AlphaBlend() const { return FAlphaBlend; }
  void SetAlphaBlend(bool Value);
  uint8_t AlphaBlendValue() const { return FAlphaBlendValue; }
  void SetAlphaBlendValue(uint8_t Value);
  // True while the window system shows the form: the focus it moves meanwhile is not the user's.
  bool BeingShown() const { return FBeingShown; }
  bool KeyPreview() const { return FKeyPreview; }
  void SetKeyPreview(bool Value) { FKeyPreview = Value; }

  TNotifyEvent OnCreate;
  TNotifyEvent OnShow;
  TNotifyEvent OnHide;
  TNotifyEvent OnActivate;
  // The form's window stopped being the active one.
  TNotifyEvent OnDeactivate;
  TNotifyEvent OnDestroy;
  TCloseEvent OnClose;
  TCloseQueryEvent OnCloseQuery;

 protected:
  // Runs before the form is first shown: CreateGUI, then LoadSettings, then OnShow; later shows run
  // only OnShow.
  virtual void DoShow();
  // Builds what the form makes at run time; runs once, before the first paint.
  virtual void CreateGUI() {}
  // Restores saved settings (sizes, columns); runs once, after CreateGUI.
  virtual void LoadSettings() {}
  // Runs CreateGUI unless it ran already. Forms whose controls must exist from construction call it
  // from AfterConstruction; the first show then does not build them again.
  void CreateGUIOnce();
  virtual void DoClose(TCloseAction& Action);
  // Places the form on its first show as Position() says.
  void PlaceForm();
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  friend class TApplication;
  friend class TControl;
  friend class TWinControl;
  friend struct TControlPeer;
  void ApplyWindowFlags();
  void CollectTabOrder(TWinControl* Parent, std::vector<TWinControl*>& Out) const;
  // Ends a modal run whose ModalResult was set: answers false (and clears ModalResult) when the form
  // refused to close.
  bool CloseModal();

  TWinControl* FActiveControl = nullptr;
  // The control whose OnEnter ran and whose OnExit has not, and the one being left now.
  TWinControl* FEntered = nullptr;
  TWinControl* FExiting = nullptr;
  TModalResult FModalResult = mrNone;
  int32_t FModalLevel = 0;
  bool FModalDone = false;
  bool FShownOnce = false;
  bool FGUICreated = false;
  bool FBeingShown = false;
  // Event handlers of the form and its controls now running (nested ones counted each).
  int32_t FHandlerDepth = 0;
  bool FReleaseQueued = false;
  TPosition FPosition = poDesigned;
  TFormBorderStyle FBorderStyle = bsSizeable;
  TBorderIcons FBorderIcons = TBorderIcons{biSystemMenu, biMinimize, biMaximize};
  TFormStyle FFormStyle = fsNormal;
  TWindowState FWindowState = wsNormal;
  TCustomForm* FPopupParent = nullptr;
  bool FAlphaBlend = false;
  uint8_t FAlphaBlendValue = 255;
  bool FKeyPreview = false;
};

class TForm : public TCustomForm {
 public:
  explicit TForm(TComponent* AOwner) : TCustomForm(AOwner) {}
  std::u16string ClassName() const override { return u"TForm"; }
};

}  // namespace kvr
