// The GUI program: the application object and its message loop (window-system events, the main-thread
// queue, due timers), timers on Clock()'s tick count, the screen and its monitors. One TApplication per
// process, made and used on the main thread; everything here is GUI-thread only.
#pragma once

#include "platform/component/cmpcomponent.h"
#include "platform/ui/uicontrols.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kvr {

class TCustomForm;

struct THintInfo {
  TControl* HintControl = nullptr;
  TPoint CursorPos;
  int32_t HideTimeout = 0;
};
using TShowHintEvent = std::function<void(std::u16string& HintStr, bool& CanShow, THintInfo& HintInfo)>;
using TExceptionEvent = std::function<void(TObject* Sender, const std::exception& E)>;

class TApplication : public TComponent {
 public:
  // Starts the window system with the program's arguments (kept by the caller for the object's life),
  // becomes the exception hook's reporter and installs the SIGTERM handler and the select-directory
  // handler of the engine's environment.
  TApplication(int& Argc, char** Argv);
  // Frees the forms first, then closes the window system.
  ~TApplication() override;
  std::u16string ClassName() const override { return u"TApplication"; }

  // Makes a T owned by the application; the first form made is the main form.
  template <class T>
  T* CreateForm() {
    T* Form = Make<T>(this);
    if (FMainForm == nullptr) FMainForm = Form;
    return Form;
  }
  TCustomForm* MainForm() const { return FMainForm; }
  void SetMainForm(TCustomForm* Value) { FMainForm = Value; }
  bool ShowMainForm() const { return FShowMainForm; }
  void SetShowMainForm(bool Value) { FShowMainForm = Value; }

  // Shows the main form and runs the loop until Terminate; then runs the exit procedures, last added
  // first, and returns.
  void Run();
  void Terminate() { FTerminated = true; }
  bool Terminated() const { return FTerminated; }
  // Handles what is waiting (window-system events, the main-thread queue, due timers) without waiting.
  void ProcessMessages();
  // Waits for something to handle (at most until the next timer is due), then handles it.
  void HandleMessage();
  // The pass the loop makes when it goes idle: the actions' OnUpdate, then OnIdle.
  void Idle();
  // Sleeps Milliseconds by Clock() on the GUI thread, handling nothing meanwhile; a SIGTERM that came
  // during the sleep is handled right after it.
  void Sleep(uint32_t Milliseconds);
  // What a modal loop does between messages: the innermost modal form whose ModalResult is set closes
  // (or refuses and stays).
  void CheckModal();

  const std::u16string& Title() const { return FTitle; }
  void SetTitle(const std::u16string& Value) { FTitle = Value; }
  const std::u16string& Hint() const { return FHint; }
  // Sets the current hint and runs OnHint.
  void SetHint(const std::u16string& Value);
  // Shows Control's hint (when it has ShowHint) through OnShowHint, which may change or refuse it;
  // answers the text shown, empty when none.
  std::u16string ActivateHint(TControl* Control);
  // Reports E: OnException when set, else a message box through Dialogs().
  void ShowException(const std::exception& E);
  // Runs at the end of Run, last added first.
  void AddExitProc(std::function<void()> Proc);
  // The system's alert sound; each one is counted, so that tests can tell it sounded.
  void Beep();
  int32_t BeepCount() const { return FBeepCount; }
  int32_t ModalLevel() const { return static_cast<int32_t>(FModalForms.size()); }
  // The form of the innermost modal run, or nullptr.
  TCustomForm* ModalForm() const { return FModalForms.empty() ? nullptr : FModalForms.back(); }

  // Called when a modal run begins, inside it, instead of waiting for the user; empty for none. The
  // test harness sets it, so that a modal run never blocks a test.
  std::function<void(TCustomForm& Form)> ModalHook;

  TNotifyEvent OnHint;
  TShowHintEvent OnShowHint;
  TExceptionEvent OnException;
  // The session ends (SIGTERM): runs before Run returns.
  TNotifyEvent OnEndSession;
  TNotifyEvent OnIdle;

 private:
  friend class TCustomForm;
  struct TImpl;
  TModalResult RunModal(TCustomForm* Form);
  void HandleEndSession();
  void Report(std::exception_ptr Error, TComponent* Sender);

  std::unique_ptr<TImpl> FImpl;
  TCustomForm* FMainForm = nullptr;
  bool FShowMainForm = true;
  bool FTerminated = false;
  bool FEndSessionDone = false;
  int32_t FBeepCount = 0;
  std::u16string FTitle;
  std::u16string FHint;
  std::vector<std::function<void()>> FExitProcs;
  std::vector<TCustomForm*> FModalForms;
};

// The application object; raises EInvalidOperation when none exists.
TApplication& Application();
bool ApplicationExists();

// A repeating timer: OnTimer runs from the loop once Interval milliseconds passed by Clock()'s tick
// count since it was enabled or last ran. A late timer runs once, however late; a handler never runs
// inside itself; one that raises is reported and the timer keeps running.
class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* AOwner);
  ~TTimer() override;
  std::u16string ClassName() const override { return u"TTimer"; }

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  uint32_t Interval() const { return FInterval; }
  // Restarts the wait.
  void SetInterval(uint32_t Value);
  void SetOnTimer(TNotifyEvent Value);
  const TNotifyEvent& OnTimer() const { return FOnTimer; }

 private:
  friend struct TTimerQueue;
  void Reschedule();
  bool FEnabled = true;
  uint32_t FInterval = 1000;
  TNotifyEvent FOnTimer;
  bool FRunning = false;
  // Cleared when the timer dies, so that the loop knows whether a handler freed it.
  std::shared_ptr<TTimer*> FSelf;
};

// Runs the handlers of the timers due by Clock() now, most overdue first, each at most once.
void FireDueTimers();
// The tick count at which the next timer is due; false when no timer waits.
bool NextTimerDue(uint32_t& Tick);

enum TCursor : int16_t { crDefault = 0, crArrow = -2, crCross = -3, crIBeam = -4, crHourGlass = -11, crHandPoint = -21 };

struct TMonitor {
  int32_t MonitorNum = 0;
  TRect BoundsRect;
  TRect WorkareaRect;
  int32_t PixelsPerInch = 96;
  bool Primary = false;
};

// The screens and the mouse cursor.
class TScreen {
 public:
  int32_t MonitorCount() const;
  TMonitor Monitors(int32_t Index) const;
  // The primary monitor's size and resolution.
  int32_t Width() const;
  int32_t Height() const;
  int32_t PixelsPerInch() const;
  TRect WorkAreaRect() const;
  TCursor Cursor() const { return FCursor; }
  // Anything but crDefault overrides every control's cursor.
  void SetCursor(TCursor Value);
  TCustomForm* ActiveForm() const;
  // Where the mouse pointer is, in screen coordinates.
  TPoint CursorPos() const;

 private:
  TCursor FCursor = crDefault;
};
TScreen& Screen();

}  // namespace kvr
