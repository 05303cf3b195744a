/*
 * Runs the GUI program on top of Qt: it owns the QApplication, pumps its events and translates
 * them into calls on the program's own controls and forms. An event filter on the QApplication
 * sends keys, focus, resizes, clicks and hints to the control behind each widget. Run repeats
 * HandleMessage, which waits for work and then has ProcessMessages drain Qt events, the
 * main-thread queue and due timers; RunModal runs the same step in a nested loop until its form is
 * done. SIGTERM enters through a flag and a pipe, and ends the loop by way of HandleEndSession.
 * Timers live in one shared queue ordered by tick count, not in Qt timers. The application object
 * must exist before Application() is called, and its destructor undoes the constructor's hooks
 * before the QApplication goes.
 */
#include "platform/ui/uiapplication.h"

#include "engine/base/kvrenv.h"
#include "platform/component/cmpclock.h"
#include "platform/component/cmpdispatcher.h"
#include "platform/component/cmpexception.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/uicomctrls.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uipeer.h"
#include "platform/ui/uistdctrls.h"

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QPointer>
#include <QContextMenuEvent>
#include <QCursor>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QToolTip>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>

namespace kvr {

namespace {

TApplication* GApplication = nullptr;

// The SIGTERM handler only records the signal and wakes the loop through the pipe.
volatile std::sig_atomic_t GSigTermPending = 0;
// Read end, then write end. The value -1 means no pipe is open, which the signal handler checks
// before it writes.
int GSigTermPipe[2] = {-1, -1};

// Runs in signal context, so it does no more than set a flag and call write, which is
// async-signal-safe. The flag is set before the byte is written, so whoever the byte wakes finds
// it set.
void OnSigTerm(int) {
  GSigTermPending = 1;
  if (GSigTermPipe[1] >= 0) {
    char Byte = 1;
    // A failed write on a full pipe loses nothing: the unread bytes already there wake the loop
    // just as well.
    ssize_t Ignored = write(GSigTermPipe[1], &Byte, 1);
    (void)Ignored;
  }
}

TShiftState ShiftOf(Qt::KeyboardModifiers Modifiers) {
  TShiftState Shift;
  if (Modifiers & Qt::ShiftModifier) Shift += ssShift;
  if (Modifiers & Qt::AltModifier) Shift += ssAlt;
  if (Modifiers & Qt::ControlModifier) Shift += ssCtrl;
  return Shift;
}

// Routes window-system events of the controls' widgets to the model: keys, focus, window resizes,
// window closes and hints.
class TEventFilter : public QObject {
 public:
  // Returning true stops Qt from delivering the event to the widget; false lets normal handling go
  // on after the model was told.
  bool eventFilter(QObject* Object, QEvent* Event) override {
    switch (Event->type()) {
      case QEvent::KeyPress: return KeyPress(Object, static_cast<QKeyEvent*>(Event));
      case QEvent::KeyRelease: return KeyRelease(Object, static_cast<QKeyEvent*>(Event));
      case QEvent::FocusIn:
        if (auto* W = qobject_cast<QWidget*>(Object)) {
          if (TControl* C = ControlOfWidget(W)) NoteFocusIn(C);
        }
        return false;
      case QEvent::Resize:
        if (auto* W = qobject_cast<QWidget*>(Object); W != nullptr && W->isWindow()) {
          TControl* C = ControlOfWidget(W);
          // A resize that arrives while the peer's Pushing flag is set is not reported to the
          // model. Comparing WidgetOf(C) with W keeps out windows that merely resolve to a control
          // without being its own widget.
          if (C != nullptr && WidgetOf(C) == W && !C->Peer()->Pushing) {
            NoteWindowResized(C, W->width(), W->height());
          }
        }
        return false;
      case QEvent::Close:
        // Only spontaneous closes, those from the window system, are diverted; a close the program
        // itself makes on the widget goes through to Qt.
        if (auto* W = qobject_cast<QWidget*>(Object); W != nullptr && W->isWindow() && Event->spontaneous()) {
          if (auto* Form = dynamic_cast<TCustomForm*>(ControlOfWidget(W)); Form != nullptr && WidgetOf(Form) == W) {
            // Ignoring the event leaves the window open as far as Qt is concerned, so that
            // Form->Close() decides what happens. The form is not touched after that call.
            Event->ignore();
            Form->Close();
            return true;
          }
        }
        return false;
      case QEvent::ContextMenu:
        if (auto* W = qobject_cast<QWidget*>(Object)) {
          auto* E = static_cast<QContextMenuEvent*>(Event);
          // A status pane with a menu of its own shows it in place of the bar's.
          if (auto* Bar = dynamic_cast<TStatusBar*>(ControlOfWidget(W)); Bar != nullptr && WidgetOf(Bar) == W) {
            const int32_t Index = Bar->PaneAt(E->pos().x());
            // An index below zero means the click met no pane; then, as for a pane without a menu,
            // the search through the parents below takes over.
            if (TPopupMenu* Menu = Index >= 0 ? Bar->Panes(Index)->PopupMenu() : nullptr) {
              Menu->SetPopupComponent(Bar);
              Menu->Popup(E->globalPos().x(), E->globalPos().y());
              return true;
            }
          }
          // The nearest control, itself or a parent, that has a pop-up menu shows it.
          for (TControl* C = ControlOfWidget(W); C != nullptr; C = C->Parent()) {
            if (TPopupMenu* Menu = PopupMenuOf(C)) {
              Menu->SetPopupComponent(C);
              Menu->Popup(E->globalPos().x(), E->globalPos().y());
              return true;
            }
          }
        }
        return false;
      case QEvent::MouseButtonRelease:
        // Buttons of every kind (tool buttons too) click through their own signals; other controls click
        // here, once, on the widget that is theirs (a disabled child passes the click on to its parent).
        if (auto* W = qobject_cast<QWidget*>(Object);
            W != nullptr && static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton) {
          // One release may be offered to several widgets on its way up: it clicks once.
          auto* Mouse = static_cast<QMouseEvent*>(Event);
          if (Mouse == FLastRelease && Mouse->timestamp() == FLastReleaseStamp) return false;
          TControl* C = ControlOfWidget(W);
          if (C != nullptr && WidgetOf(C) == W && dynamic_cast<TButtonControl*>(C) == nullptr &&
              qobject_cast<QAbstractButton*>(W) == nullptr) {
            // Recorded before Click, because the handler may pump messages and bring further
            // events through this filter.
            FLastRelease = Mouse;
            FLastReleaseStamp = Mouse->timestamp();
            C->Click();
          }
        }
        return false;
      case QEvent::WindowActivate:
        // A form's window becoming the active one reaches its OnActivate.
        if (auto* W = qobject_cast<QWidget*>(Object); W != nullptr && W->isWindow()) {
          auto* Form = dynamic_cast<TCustomForm*>(ControlOfWidget(W));
          if (Form != nullptr && WidgetOf(Form) == W && Form->OnActivate)
            Form->CallEvent([Form] { Form->OnActivate(Form); });
        }
        return false;
      case QEvent::WindowDeactivate:
        if (auto* W = qobject_cast<QWidget*>(Object); W != nullptr && W->isWindow()) {
          auto* Form = dynamic_cast<TCustomForm*>(ControlOfWidget(W));
          if (Form != nullptr && WidgetOf(Form) == W && Form->OnDeactivate)
            Form->CallEvent([Form] { Form->OnDeactivate(Form); });
        }
        return false;
      case QEvent::MouseButtonDblClick:
        // A double click reaches OnDblClick of the innermost control that is its widget, once on its way
        // up; list boxes report theirs through their view.
        if (auto* W = qobject_cast<QWidget*>(Object);
            W != nullptr && static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton) {
          // Passed up to a parent, the event is a copy with the same time and screen point.
          auto* Mouse = static_cast<QMouseEvent*>(Event);
          const QPointF Global = Mouse->globalPosition();
          // The copies have other addresses, so the time and screen point identify the double
          // click here instead of the event pointer.
          if (Mouse->timestamp() == FLastDblClickStamp && Global == FLastDblClickAt) return false;
          TControl* C = ControlOfWidget(W);
          if (C != nullptr && WidgetOf(C) == W && dynamic_cast<TListBox*>(C) == nullptr) {
            FLastDblClickAt = Global;
            FLastDblClickStamp = Mouse->timestamp();
            if (C->OnDblClick) C->CallEvent([C] { C->OnDblClick(C); });
          }
        }
        return false;
      case QEvent::Enter:
        if (auto* W = qobject_cast<QWidget*>(Object); W != nullptr && GApplication != nullptr) {
          if (TControl* C = ControlOfWidget(W); C != nullptr && WidgetOf(C) == W) GApplication->ActivateHint(C);
        }
        return false;
      default: return false;
    }
  }

 private:
  // Offers a key first as a key-down with its virtual key, then as a typed character. A key-down
  // that was consumed ends it, so no character follows. Return, for example, has the text "\r",
  // which is not printable, and so gives a key-down only.
  bool KeyPress(QObject* Object, QKeyEvent* Event) {
    auto* W = qobject_cast<QWidget*>(Object);
    if (W == nullptr) return false;
    // An ignored key travels up to the parents: the control saw it already.
    if (Event == FLastKey && Event->timestamp() == FLastStamp && FLastReceiver && W != FLastReceiver &&
        W->isAncestorOf(FLastReceiver)) {
      return false;
    }
    // Parents return above without changing these fields, so FLastReceiver stays the innermost
    // widget while the key climbs, however many levels there are.
    FLastKey = Event;
    FLastStamp = Event->timestamp();
    FLastReceiver = W;
    TControl* C = ControlOfWidget(W);
    if (C == nullptr) return false;
    TShiftState Shift = ShiftOf(Event->modifiers());
    // Qt reports Shift+Tab as a key of its own, Key_Backtab; the shift is added so that handlers
    // see it whatever the modifiers say.
    if (Event->key() == Qt::Key_Backtab) Shift += ssShift;
    if (uint16_t Key = VirtualKeyOf(Event->key(), Event->modifiers().testFlag(Qt::KeypadModifier)); Key != 0) {
      if (DispatchKeyDown(C, Key, Shift)) return true;
    }
    QString Text = Event->text();
    // Exactly one UTF-16 unit is accepted: a character that needs a surrogate pair has size 2 and
    // is not dispatched.
    if (Text.size() == 1 && Text[0].isPrint()) {
      char16_t Char = Text[0].unicode();
      if (DispatchKeyPress(C, Char)) return true;
    }
    return false;
  }

  // A released key reaches OnKeyUp of the innermost control under the focus, once on its way up.
  bool KeyRelease(QObject* Object, QKeyEvent* Event) {
    auto* W = qobject_cast<QWidget*>(Object);
    // While a key is held down, Qt sends auto-repeat releases; dropping them leaves one OnKeyUp
    // for the real release.
    if (W == nullptr || Event->isAutoRepeat()) return false;
    if (Event == FLastKeyUp && Event->timestamp() == FLastKeyUpStamp && FLastKeyUpReceiver &&
        W != FLastKeyUpReceiver && W->isAncestorOf(FLastKeyUpReceiver)) {
      return false;
    }
    // Noted before looking for a handler, so a control without OnKeyUp still ends the search and
    // its parents are not asked.
    FLastKeyUp = Event;
    FLastKeyUpStamp = Event->timestamp();
    FLastKeyUpReceiver = W;
    auto* Win = dynamic_cast<TWinControl*>(ControlOfWidget(W));
    if (Win == nullptr || !Win->OnKeyUp) return false;
    uint16_t Key = VirtualKeyOf(Event->key(), Event->modifiers().testFlag(Qt::KeypadModifier));
    if (Key == 0) return false;
    const TShiftState Shift = ShiftOf(Event->modifiers());
    Win->CallEvent([&] { Win->OnKeyUp(Win, Key, Shift); });
    // Key was not zero before the call, so zero here means that the handler cleared it to consume
    // the key.
    return Key == 0;
  }

  // The event pointers are kept for comparison only and are never dereferenced, as the events may
  // be gone. A later event can occupy the same address, hence the time stamp stored with each. The
  // receivers are QPointers, which turn null when a handler deletes the widget.
  QEvent* FLastKey = nullptr;
  QEvent* FLastKeyUp = nullptr;
  quint64 FLastKeyUpStamp = 0;
  QPointer<QWidget> FLastKeyUpReceiver;
  QEvent* FLastRelease = nullptr;
  quint64 FLastReleaseStamp = 0;
  QPointF FLastDblClickAt;
  quint64 FLastDblClickStamp = 0;
  quint64 FLastStamp = 0;
  QPointer<QWidget> FLastReceiver;
};

// Passes width and height rather than QRect's right() and bottom(), which are one less than the
// edge: a screen 1920 wide at x = 0 has right() 1919.
TRect RectOf(const QRect& R) { return Bounds(R.x(), R.y(), R.width(), R.height()); }

}  // namespace

// crDefault, crArrow and values without a case of their own all give the arrow.
Qt::CursorShape CursorShapeOf(TCursor Cursor) {
  switch (Cursor) {
    case crCross: return Qt::CrossCursor;
    case crIBeam: return Qt::IBeamCursor;
    case crHourGlass: return Qt::WaitCursor;
    case crHandPoint: return Qt::PointingHandCursor;
    default: return Qt::ArrowCursor;
  }
}

// Holds the Qt and signal state, so that the header needs none of their types. PreviousSigTerm and
// PreviousHandler keep what the constructor replaced, for the destructor to put back.
struct TApplication::TImpl {
  std::unique_ptr<QApplication> App;
  std::unique_ptr<QObject> Filter;
  std::unique_ptr<QSocketNotifier> SigTermNotifier;
  std::unique_ptr<QTimer> WakeTimer;
  struct sigaction PreviousSigTerm {};
  TExceptionHandler PreviousHandler;
};

TApplication::TApplication(int& Argc, char** Argv) : TComponent(nullptr), FImpl(std::make_unique<TImpl>()) {
  // Thrown before any global is changed. The destructor does not run for a failed constructor, so
  // the existing application stays registered.
  if (GApplication != nullptr) throw EInvalidOperation(u"An application object exists already");
  FImpl->App = std::make_unique<QApplication>(Argc, Argv);
  GApplication = this;
  FImpl->Filter = std::make_unique<TEventFilter>();
  FImpl->App->installEventFilter(FImpl->Filter.get());
  FImpl->WakeTimer = std::make_unique<QTimer>();
  FImpl->WakeTimer->setSingleShot(true);
  // The dispatcher exists only once the QApplication was made. wakeUp may be called from any
  // thread, which lets a worker that queues a call end the loop's wait. The hook holds a plain
  // pointer, so it must be cleared before the QApplication is destroyed.
  MainThread().SetWakeHook([Dispatcher = QAbstractEventDispatcher::instance()] { Dispatcher->wakeUp(); });
  FImpl->PreviousHandler = SetApplicationExceptionHandler(
      [this](std::exception_ptr Error, TComponent* Sender) { Report(Error, Sender); });
  // O_NONBLOCK serves both ends: the signal handler can't block on a full pipe, and the read loop
  // below stops once the pipe is empty. Without a pipe no handler is installed, and SIGTERM keeps
  // its earlier disposition.
  if (pipe2(GSigTermPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    FImpl->SigTermNotifier = std::make_unique<QSocketNotifier>(GSigTermPipe[0], QSocketNotifier::Read);
    QObject::connect(FImpl->SigTermNotifier.get(), &QSocketNotifier::activated, [this] {
      char Buffer[16];
      // The pipe is emptied because the notifier would go on firing while bytes remain. The flag
      // is tested separately, as ProcessMessages or Sleep may have handled the signal already.
      while (read(GSigTermPipe[0], Buffer, sizeof Buffer) > 0) {
      }
      if (GSigTermPending) HandleEndSession();
    });
    struct sigaction Action {};
    Action.sa_handler = OnSigTerm;
    sigemptyset(&Action.sa_mask);
    // System calls interrupted by the signal are restarted where the system supports it, instead
    // of failing with EINTR.
    Action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &Action, &FImpl->PreviousSigTerm);
  }
  Environment().SetSelectDirectoryHandler([](std::u16string& Directory, void*) {
    return Dialogs().SelectFolder(u"Select Directory", Directory);
  });
}

TApplication::~TApplication() {
  Environment().SetSelectDirectoryHandler({});
  // The components go while the QApplication, the event filter and GApplication are all still in
  // place, so their destructors can use them.
  Destroying();
  DestroyComponents();
  // The notifier exists only if the SIGTERM handler was installed. The old action comes back
  // first, so the handler can't write to a closed descriptor, and the notifier goes before the
  // descriptor it watches.
  if (FImpl->SigTermNotifier) {
    sigaction(SIGTERM, &FImpl->PreviousSigTerm, nullptr);
    FImpl->SigTermNotifier.reset();
    close(GSigTermPipe[0]);
    close(GSigTermPipe[1]);
    GSigTermPipe[0] = GSigTermPipe[1] = -1;
  }
  SetApplicationExceptionHandler(FImpl->PreviousHandler);
  MainThread().SetWakeHook({});
  FImpl->WakeTimer.reset();
  FImpl->App->removeEventFilter(FImpl->Filter.get());
  FImpl->Filter.reset();
  FImpl->App.reset();
  GApplication = nullptr;
}

TApplication& Application() {
  if (GApplication == nullptr) throw EInvalidOperation(u"No application object exists");
  return *GApplication;
}

bool ApplicationExists() { return GApplication != nullptr; }

// Rethrows the stored exception to get at its type. Anything not derived from std::exception is
// wrapped in an Exception, so OnException receives a usable reference in both cases; that
// reference holds only during the call.
void TApplication::Report(std::exception_ptr Error, TComponent* Sender) {
  try {
    std::rethrow_exception(Error);
  } catch (const std::exception& E) {
    if (OnException) OnException(Sender, E);
    else ShowException(E);
  } catch (...) {
    Exception Unknown(u"Unknown exception");
    if (OnException) OnException(Sender, Unknown);
    else ShowException(Unknown);
  }
}

// Goes straight to the message box; the choice between OnException and this box is made in Report.
// The program's own exceptions carry UTF-16 text, while what() of others is read as UTF-8.
void TApplication::ShowException(const std::exception& E) {
  auto* Own = dynamic_cast<const Exception*>(&E);
  std::u16string Message = Own != nullptr ? Own->Message() : Utf8ToUtf16(E.what());
  Dialogs().MessageDlg(Message, mtError, TMsgDlgButtons{mbOK});
}

void TApplication::ProcessMessages() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  MainThread().CheckSynchronize();
  FireDueTimers();
  // Catches a signal whose pipe byte the notifier has not delivered yet, for instance one that
  // came while a timer handler ran.
  if (GSigTermPending) HandleEndSession();
}

// Runs queued calls and due timers first, and waits only if no queued call ran and the program is
// not ending. FTerminated is tested after the timers because a timer handler may call Terminate,
// and a wait begun then could last until some unrelated event.
void TApplication::HandleMessage() {
  bool Busy = MainThread().CheckSynchronize();
  FireDueTimers();
  if (!Busy && !FTerminated) {
    uint32_t Due = 0;
    if (NextTimerDue(Due)) {
      // The unsigned difference read as signed survives the wrap of the tick count: Due 5 at tick
      // 0xFFFFFFFB gives 10 ms. An overdue timer gives a negative number, raised to 0 so that the
      // wait ends at once.
      int32_t Wait = static_cast<int32_t>(Due - Clock().TickCount());
      FImpl->WakeTimer->start(std::max(0, Wait));
    }
    // WakeTimer has no slot connected; its timeout serves only to end this wait. The due handlers
    // then run from ProcessMessages.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    FImpl->WakeTimer->stop();
  }
  ProcessMessages();
  Idle();
}

// The two steps are guarded separately, so an action whose update raises is reported and OnIdle
// still runs.
void TApplication::Idle() {
  try {
    UpdateAllActions();
  } catch (...) {
    ApplicationHandleException(std::current_exception(), this);
  }
  if (OnIdle) {
    try {
      OnIdle(this);
    } catch (...) {
      ApplicationHandleException(std::current_exception(), this);
    }
  }
}

void TApplication::Sleep(uint32_t Milliseconds) {
  Clock().Sleep(Milliseconds);
  if (GSigTermPending) HandleEndSession();
}

void TApplication::HandleEndSession() {
  // Cleared first, so a signal that arrives during OnEndSession is noted anew. FEndSessionDone is
  // also set before the handler, which may pump messages and come back here: OnEndSession runs
  // once, and later signals only clear the flag.
  GSigTermPending = 0;
  if (FEndSessionDone) return;
  FEndSessionDone = true;
  if (OnEndSession) {
    try {
      OnEndSession(this);
    } catch (...) {
      ApplicationHandleException(std::current_exception(), this);
    }
  }
  // Reached even when the handler raised, so an error there can't keep the program running.
  Terminate();
}

void TApplication::Run() {
  if (FMainForm != nullptr && FShowMainForm) FMainForm->Show();
  while (!FTerminated) HandleMessage();
  while (!FExitProcs.empty()) {
    // Taken off the list before it runs: a procedure that raises is not run again, and one that
    // adds another has it run next.
    std::function<void()> Proc = std::move(FExitProcs.back());
    FExitProcs.pop_back();
    try {
      Proc();
    } catch (...) {
      ApplicationHandleException(std::current_exception(), this);
    }
  }
}

void TApplication::AddExitProc(std::function<void()> Proc) { FExitProcs.push_back(std::move(Proc)); }

void TApplication::Beep() {
  ++FBeepCount;
  QApplication::beep();
}

void TApplication::SetHint(const std::u16string& Value) {
  // Stored before the call, so that an OnHint handler reads the new text from Hint().
  FHint = Value;
  if (OnHint) {
    try {
      OnHint(this);
    } catch (...) {
      ApplicationHandleException(std::current_exception(), this);
    }
  }
}

std::u16string TApplication::ActivateHint(TControl* Control) {
  if (Control == nullptr || !Control->ShowHint() || Control->Hint().empty()) return {};
  // A copy for OnShowHint to edit. The edited text goes to SetHint, the tool tip and the caller,
  // while the control's own hint stays as it was.
  std::u16string Text = Control->Hint();
  bool CanShow = true;
  THintInfo Info;
  Info.HintControl = Control;
  if (OnShowHint) OnShowHint(Text, CanShow, Info);
  if (!CanShow) return {};
  SetHint(Text);
  if (QWidget* W = WidgetOf(Control)) QToolTip::showText(QCursor::pos(), ToQString(Text), W);
  return Text;
}

// Acts on the innermost run only. A null entry stands for a form that was freed during its run and
// must not be touched.
void TApplication::CheckModal() {
  if (FModalForms.empty()) return;
  TCustomForm* Form = FModalForms.back();
  if (Form == nullptr || Form->FModalDone) return;
  // Once the program is terminating, an undecided form counts as cancelled; otherwise the nested
  // loop would go on and Run could not return. A form that was hidden without a result is treated
  // the same way.
  if (FTerminated && Form->FModalResult == mrNone) Form->FModalResult = mrCancel;
  if (!Form->Visible() && Form->FModalResult == mrNone) Form->FModalResult = mrCancel;
  // When CloseModal answers false, FModalDone stays false and the modal loop carries on.
  if (Form->FModalResult != mrNone) Form->FModalDone = Form->CloseModal();
}

TModalResult TApplication::RunModal(TCustomForm* Form) {
  Form->FModalResult = mrNone;
  Form->FModalDone = false;
  ++Form->FModalLevel;
  FModalForms.push_back(Form);
  // An index rather than a pointer into the vector, since a nested run appends to it and may move
  // its storage. The first run has level 0, a run started inside it level 1.
  const size_t Level = FModalForms.size() - 1;
  auto Gone = [&] { return FModalForms[Level] == nullptr; };
  // The window that was active before the run is active again after it, so that the focus on the
  // screen is where the user left it.
  QPointer<QWidget> ActiveBefore = QApplication::activeWindow();
  // Ends this level (an inner run ended its own already); true when the form was freed meanwhile.
  auto Finish = [&] {
    // Read before the resize, which removes the entry that tells whether the form is gone. After
    // that, Form is used only if it is still alive.
    bool WasGone = Gone();
    FModalForms.resize(Level);
    if (!WasGone) {
      --Form->FModalLevel;
      if (QWidget* W = WidgetOf(Form)) W->setWindowModality(Qt::NonModal);
    }
    if (ActiveBefore && ActiveBefore->isVisible() && ActiveBefore != WidgetOf(Form)) ActiveBefore->activateWindow();
    return WasGone;
  };
  try {
    if (QWidget* W = WidgetOf(Form)) W->setWindowModality(Qt::ApplicationModal);
    Form->Show();
    if (ModalHook) {
      ModalHook(*Form);
      // The hook may have freed the form, so this is asked again before each further use. The hook
      // gets one round of messages to let its result take effect; a form still open then raises an
      // error instead of blocking.
      if (!Gone()) {
        ProcessMessages();
        CheckModal();
      }
      if (!Gone() && !Form->FModalDone) {
        std::u16string Name = Form->ClassName();
        Form->Hide();
        throw EInvalidOperation(u"The modal form " + Name + u" was left open");
      }
    } else {
      while (!Gone() && !Form->FModalDone) {
        HandleMessage();
        CheckModal();
      }
    }
  } catch (...) {
    Finish();
    throw;
  }
  // Finish runs first, and its answer decides whether Form may still be read. A freed form has no
  // result left, so the run counts as cancelled.
  return Finish() ? mrCancel : Form->FModalResult;
}

// ---- Timers ----

struct TTimerQueue {
  // Due is a tick count that may wrap, so it is compared through signed differences. Round is the
  // number of the latest firing pass when the entry was added.
  struct TEntry {
    TTimer* Timer;
    uint32_t Due;
    uint64_t Round;
  };
  static TTimerQueue& Get() {
    static TTimerQueue Queue;
    return Queue;
  }
  void Remove(TTimer* Timer) {
    std::erase_if(Entries, [Timer](const TEntry& E) { return E.Timer == Timer; });
  }
  void Add(TTimer* Timer) { Entries.push_back(TEntry{Timer, Clock().TickCount() + Timer->FInterval, Round}); }
  static void Fire(TTimer* Timer) {
    // Shares the cell that the timer's destructor sets to null. The copy keeps the cell alive
    // after the timer itself is gone, so *Self can still be tested.
    std::shared_ptr<TTimer*> Self = Timer->FSelf;
    // While this is set, Reschedule takes the timer out of the queue but does not put it back, so
    // a handler that pumps messages is not entered again.
    Timer->FRunning = true;
    // A copy: the handler may replace itself or free the timer.
    TNotifyEvent Handler = Timer->FOnTimer;
    try {
      Handler(Timer);
    } catch (...) {
      // If the handler freed its timer before raising, *Self is null and the error is reported
      // without a sender.
      ApplicationHandleException(std::current_exception(), *Self);
    }
    if (*Self != nullptr) {
      Timer->FRunning = false;
      // The next wait starts when the handler ends: with an interval of 100, a handler that starts
      // at tick 1000 and takes 30 is due again at 1130.
      Timer->Reschedule();
    }
  }

  std::vector<TEntry> Entries;
  uint64_t Round = 0;
};

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner), FSelf(std::make_shared<TTimer*>(this)) {}

// Clears the shared cell for a Fire still on the stack and drops the queue entry, which holds a
// plain pointer to this timer.
TTimer::~TTimer() {
  *FSelf = nullptr;
  TTimerQueue::Get().Remove(this);
}

// The one place that decides whether the timer waits. Removing first keeps at most one entry per
// timer and restarts the wait. An interval of 0 or an empty handler leaves it out of the queue
// even while Enabled is true.
void TTimer::Reschedule() {
  TTimerQueue& Queue = TTimerQueue::Get();
  Queue.Remove(this);
  if (FEnabled && FInterval > 0 && FOnTimer && !FRunning) Queue.Add(this);
}

void TTimer::SetEnabled(bool Value) {
  // Setting the same value again does not restart a wait in progress.
  if (FEnabled == Value) return;
  FEnabled = Value;
  Reschedule();
}

void TTimer::SetInterval(uint32_t Value) {
  FInterval = Value;
  Reschedule();
}

void TTimer::SetOnTimer(TNotifyEvent Value) {
  FOnTimer = std::move(Value);
  Reschedule();
}

void FireDueTimers() {
  TTimerQueue& Queue = TTimerQueue::Get();
  // Entries added during this pass carry its number and are skipped until a later one. Without
  // that, two timers whose handlers each outlast the other's interval could keep the pass going
  // forever.
  const uint64_t Round = ++Queue.Round;
  for (;;) {
    // The clock is read and the queue searched afresh after each handler, because handlers may
    // add, remove or free timers and so invalidate the iterators.
    const uint32_t Now = Clock().TickCount();
    auto Best = Queue.Entries.end();
    for (auto It = Queue.Entries.begin(); It != Queue.Entries.end(); ++It) {
      // The signed difference keeps the order across the wrap: with Now 5 and Due 0xFFFFFFF0 it is
      // 21, so the timer is 21 ms late rather than far in the future.
      if (It->Round == Round || static_cast<int32_t>(Now - It->Due) < 0) continue;
      if (Best == Queue.Entries.end() || static_cast<int32_t>(It->Due - Best->Due) < 0) Best = It;
    }
    if (Best == Queue.Entries.end()) return;
    TTimer* Timer = Best->Timer;
    // Erased before the handler runs, with the timer pointer already copied out, since the handler
    // may change the vector.
    Queue.Entries.erase(Best);
    TTimerQueue::Fire(Timer);
  }
}

bool NextTimerDue(uint32_t& Tick) {
  const auto& Entries = TTimerQueue::Get().Entries;
  if (Entries.empty()) return false;
  const uint32_t Now = Clock().TickCount();
  Tick = Entries.front().Due;
  for (const auto& E : Entries) {
    // Compares the signed distances from Now, so overdue entries count as soonest: at tick 100,
    // dues of 90 and 150 give -10 and 50, and 90 wins.
    if (static_cast<int32_t>(E.Due - Now) < static_cast<int32_t>(Tick - Now)) Tick = E.Due;
  }
  return true;
}

// ---- Screen ----

TScreen& Screen() {
  static TScreen Instance;
  return Instance;
}

int32_t TScreen::MonitorCount() const { return static_cast<int32_t>(QGuiApplication::screens().size()); }

TMonitor TScreen::Monitors(int32_t Index) const {
  const auto Screens = QGuiApplication::screens();
  if (Index < 0 || Index >= Screens.size()) throw ERangeError();
  QScreen* S = Screens[Index];
  TMonitor M;
  M.MonitorNum = Index;
  M.BoundsRect = RectOf(S->geometry());
  M.WorkareaRect = RectOf(S->availableGeometry());
  // Adding 0.5 before the cast rounds to the nearest whole number: 95.6 becomes 96 instead of 95.
  M.PixelsPerInch = static_cast<int32_t>(S->logicalDotsPerInch() + 0.5);
  M.Primary = S == QGuiApplication::primaryScreen();
  return M;
}

int32_t TScreen::Width() const {
  QScreen* S = QGuiApplication::primaryScreen();
  return S != nullptr ? S->geometry().width() : 0;
}

int32_t TScreen::Height() const {
  QScreen* S = QGuiApplication::primaryScreen();
  return S != nullptr ? S->geometry().height() : 0;
}

// Without a primary screen this answers 96, the default of TMonitor too, so that callers who scale
// by it don't get zero.
int32_t TScreen::PixelsPerInch() const {
  QScreen* S = QGuiApplication::primaryScreen();
  return S != nullptr ? static_cast<int32_t>(S->logicalDotsPerInch() + 0.5) : 96;
}

TRect TScreen::WorkAreaRect() const {
  QScreen* S = QGuiApplication::primaryScreen();
  return S != nullptr ? RectOf(S->availableGeometry()) : TRect{};
}

void TScreen::SetCursor(TCursor Value) {
  if (Value == FCursor) return;
  // Qt keeps override cursors on a stack. This class holds at most one entry there: going from
  // crHourGlass to crCross pops one and pushes one, and going back to crDefault only pops.
  if (FCursor != crDefault) QGuiApplication::restoreOverrideCursor();
  FCursor = Value;
  if (Value != crDefault) QGuiApplication::setOverrideCursor(QCursor(CursorShapeOf(Value)));
}

TPoint TScreen::CursorPos() const {
  const QPoint P = QCursor::pos();
  return TPoint{P.x(), P.y()};
}

// Answers nullptr both when no window of the program is active and when the active one does not
// belong to a form.
TCustomForm* TScreen::ActiveForm() const {
  QWidget* W = QApplication::activeWindow();
  return W != nullptr ? dynamic_cast<TCustomForm*>(ControlOfWidget(W)) : nullptr;
}

}  // namespace kvr
