/*
 * Lets a GUI test drive the widgets as a user would, with time, dialogs and modal runs under the
 * test's control. TGuiTest puts scripted services in place before each test and checks afterwards
 * that every script was used. Most input methods find a control's widget, send it events and then
 * let AfterInput run the loop. While the harness clock sleeps that loop must not run, so Click,
 * Type and Key post their events for later. RunChildTest starts this same program again for a
 * single case and gathers what it writes through ReportToParent.
 */
#include "platform/ui/testing/uitesting.h"

#include "platform/rtl/rtlutf.h"
#include "platform/ui/uidragpeer.h"
#include "platform/ui/uipeer.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uiprint.h"

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QKeyEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionViewItem>
#include <QTest>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

extern char** environ;

namespace kvr {

namespace {

std::string Utf8(std::u16string_view Text) { return Utf16ToUtf8(Text); }

const char* KindName(TDialogKind Kind) {
  // Indexed by the kind's value, so the names must stay in the enumerators' order and a new kind
  // needs a name here.
  static const char* Names[] = {"message", "input", "open file", "save file", "select folder", "colour", "font",
                                "printer setup", "print"};
  return Names[Kind];
}

Qt::KeyboardModifiers ModifiersOf(TShiftState Shift) {
  Qt::KeyboardModifiers Result;
  if (Shift.Contains(ssShift)) Result |= Qt::ShiftModifier;
  if (Shift.Contains(ssAlt)) Result |= Qt::AltModifier;
  if (Shift.Contains(ssCtrl)) Result |= Qt::ControlModifier;
  return Result;
}

// Where a click presses a control: a check box's indicator, the middle of anything else.
QPoint ClickPoint(QWidget* W) {
  // The middle of a wide check box can lie to the right of its indicator and label, where a press
  // does not toggle it.
  if (auto* Check = qobject_cast<QCheckBox*>(W)) {
    QStyleOptionButton Option;
    Option.initFrom(Check);
    return Check->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &Option, Check).center();
  }
  return W->rect().center();
}

// The widget the window system gives input at At of W to, and At in its coordinates.
QWidget* WidgetAt(QWidget* W, QPoint At, QPoint& Local) {
  QWidget* Deep = W->childAt(At);
  if (Deep == nullptr) Deep = W;
  Local = Deep->mapFrom(W, At);
  return Deep;
}

// Carries drag data to At of W as the window system does: to the nearest widget there that takes drops,
// entering, moving and, only when the move was taken, dropping.
void DeliverDrag(QWidget* W, QPoint At, const QMimeData* Data) {
  QPoint Local;
  QWidget* Deep = WidgetAt(W, At, Local);
  // Climbs from the widget hit to the first one that accepts drops, but not beyond its window; a
  // drag that finds none is delivered to nobody.
  QWidget* Taker = Deep;
  while (Taker != nullptr && !Taker->acceptDrops() && !Taker->isWindow()) Taker = Taker->parentWidget();
  if (Taker == nullptr || !Taker->acceptDrops()) return;
  const QPoint P = Taker == Deep ? Local : Deep->mapTo(Taker, Local);
  const Qt::DropActions Actions = Qt::CopyAction | Qt::MoveAction;
  QDragEnterEvent Enter(P, Actions, Data, Qt::LeftButton, Qt::NoModifier);
  // Each event starts out ignored, so only a handler that accepts it lets the drag go on.
  Enter.ignore();
  QCoreApplication::sendEvent(Taker, &Enter);
  if (!Enter.isAccepted()) return;
  QDragMoveEvent Move(P, Actions, Data, Qt::LeftButton, Qt::NoModifier);
  Move.ignore();
  QCoreApplication::sendEvent(Taker, &Move);
  if (!Move.isAccepted()) {
    // A target that took the enter but refused the move is told that the drag left, so it can drop
    // any highlight it put up.
    QDragLeaveEvent Leave;
    QCoreApplication::sendEvent(Taker, &Leave);
    return;
  }
  QDropEvent Drop(QPointF(P), Actions, Data, Qt::LeftButton, Qt::NoModifier);
  Drop.ignore();
  QCoreApplication::sendEvent(Taker, &Drop);
}

// Delivers straight to W with no search for the widget under the point, so callers choose the
// target. Button is the one that changed and Buttons are those held afterwards: a press has left
// in both, a move only in Buttons, a release only in Button.
void SendMouse(QWidget* W, QEvent::Type Type, QPointF Local, Qt::MouseButton Button, Qt::MouseButtons Buttons) {
  QMouseEvent Event(Type, Local, W->mapToGlobal(Local), Button, Buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(W, &Event);
}

}  // namespace

// ---- Clock ----

void THarnessClock::Sleep(uint32_t Milliseconds) {
  // Time moves first, so the actions already see the clock after the sleep.
  TTestClock::Sleep(Milliseconds);
  std::vector<std::function<void()>> Actions;
  // Taken out before running: an action that queues another one leaves it for the next Sleep and
  // does not alter the list being walked.
  Actions.swap(FActions);
  // While this is set, Click, Type and Key post their events, and AfterInput leaves the loop
  // alone.
  FSleeping = true;
  for (auto& Action : Actions) Action();
  FSleeping = false;
}

// ---- Scripted dialogs ----

TScriptedDialogs::~TScriptedDialogs() { VerifyAllUsed(); }

TDialogAnswer& TScriptedDialogs::Expect(TDialogKind Kind, std::u16string Text) {
  FExpected.push_back(TExpectation{Kind, std::move(Text), TDialogAnswer{}});
  // The reference points into FExpected. Further Expect calls keep it valid, but Answer's erase
  // may not, so the answer has to be filled in before a dialog runs.
  return FExpected.back().Answer;
}

void TScriptedDialogs::VerifyAllUsed() {
  for (const TExpectation& E : FExpected) {
    ADD_FAILURE() << "The " << KindName(E.Kind) << " dialog \"" << Utf8(E.Text) << "\" was expected but never shown";
  }
  // Emptied so that a later call, such as the destructor's after TearDown, does not report the
  // same expectations twice.
  FExpected.clear();
}

std::optional<TDialogAnswer> TScriptedDialogs::Answer(const TDialogRecord& Record) {
  // Recorded before the search, so an unscripted dialog also shows up in Records.
  FRecords.push_back(Record);
  for (auto It = FExpected.begin(); It != FExpected.end(); ++It) {
    // Kind and text must match exactly; the caption is not compared. Two expectations with the
    // same text are used in the order they were added.
    if (It->Kind == Record.Kind && It->Text == Record.Text) {
      // Copied out, because the erase destroys the expectation that holds it.
      TDialogAnswer Used = It->Answer;
      FExpected.erase(It);
      return Used;
    }
  }
  ADD_FAILURE() << "Unscripted " << KindName(Record.Kind) << " dialog \"" << Utf8(Record.Text) << "\" (caption \""
                << Utf8(Record.Caption) << "\")";
  // Callers treat no answer as a cancelled dialog, so the code under test carries on after the
  // failure.
  return std::nullopt;
}

TModalResult TScriptedDialogs::MessageDlg(const std::u16string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                                          int32_t HelpCtx) {
  (void)HelpCtx;
  // With no default given, Enter stands for the first button of the set.
  return MessageDlgDefault(Msg, DlgType, Buttons, FirstButton(Buttons));
}

TModalResult TScriptedDialogs::MessageDlgDefault(const std::u16string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                                                 TMsgDlgBtn DefaultButton) {
  std::optional<TDialogAnswer> A =
      Answer(TDialogRecord{dkMessage, MessageCaption(DlgType), Msg, DlgType, Buttons, DefaultButton});
  if (!A) return mrCancel;
  // PressEnter overrides Result, which lets a test check which button is the default and not just
  // the outcome.
  return A->PressEnter ? ModalResultOf(DefaultButton) : A->Result;
}

bool TScriptedDialogs::InputQuery(const std::u16string& Caption, const std::u16string& Prompt, std::u16string& Value) {
  std::optional<TDialogAnswer> A = Answer(TDialogRecord{dkInput, Caption, Prompt, mtCustom, {}, mbOK});
  // On cancel the caller's Value stays as it was; the file, folder, colour and font dialogs keep
  // to the same rule.
  if (!A || !A->Accept) return false;
  Value = A->Value;
  return true;
}

bool TScriptedDialogs::OpenFile(const TFileDialogOptions& Options, std::u16string& FileName) {
  // The title serves as both caption and text, so an expectation for a file dialog names its
  // title.
  std::optional<TDialogAnswer> A = Answer(TDialogRecord{dkOpenFile, Options.Title, Options.Title, mtCustom, {}, mbOK});
  if (!A || !A->Accept) return false;
  FileName = A->Value;
  return true;
}

bool TScriptedDialogs::OpenFiles(const TFileDialogOptions& Options, std::vector<std::u16string>& FileNames) {
  std::optional<TDialogAnswer> A = Answer(TDialogRecord{dkOpenFile, Options.Title, Options.Title, mtCustom, {}, mbOK});
  if (!A || !A->Accept) return false;
  FileNames.clear();
  // "a\nb" has size 3: the first pass takes "a" and moves Start to 2, the second takes "b" and
  // moves it to 4, which ends the loop. Blank lines are left out, so an empty Value accepts the
  // dialog with no names.
  for (size_t Start = 0; Start <= A->Value.size();) {
    size_t End = A->Value.find(u'\n', Start);
    if (End == std::u16string::npos) End = A->Value.size();
    if (End > Start) FileNames.push_back(A->Value.substr(Start, End - Start));
    Start = End + 1;
  }
  return true;
}

bool TScriptedDialogs::SaveFile(const TFileDialogOptions& Options, std::u16string& FileName) {
  std::optional<TDialogAnswer> A = Answer(TDialogRecord{dkSaveFile, Options.Title, Options.Title, mtCustom, {}, mbOK});
  if (!A || !A->Accept) return false;
  FileName = A->Value;
  return true;
}

bool TScriptedDialogs::SelectFolder(const std::u16string& Caption, std::u16string& Folder) {
  std::optional<TDialogAnswer> A = Answer(TDialogRecord{dkSelectFolder, Caption, Caption, mtCustom, {}, mbOK});
  if (!A || !A->Accept) return false;
  Folder = A->Value;
  return true;
}

bool TScriptedDialogs::PickColour(TColor& Colour) {
  // Colour and font dialogs carry no text, so their expectations need an empty Text.
  std::optional<TDialogAnswer> A = Answer(TDialogRecord{dkColour, {}, {}, mtCustom, {}, mbOK});
  if (!A || !A->Accept) return false;
  Colour = A->Colour;
  return true;
}

bool TScriptedDialogs::PickFont(TFont& Font) {
  std::optional<TDialogAnswer> A = Answer(TDialogRecord{dkFont, {}, {}, mtCustom, {}, mbOK});
  if (!A || !A->Accept) return false;
  // Only the name is replaced; the font's other properties keep the values the caller passed in.
  Font.SetName(A->FontName);
  return true;
}

bool TScriptedDialogs::PrinterSetup(TPrintSettings& Settings) {
  std::optional<TDialogAnswer> A = Answer(TDialogRecord{dkPrinterSetup, Settings.Title, Settings.Title, mtCustom, {}, mbOK});
  // Only accepts or cancels; the settings are left as they came.
  return A && A->Accept;
}

bool TScriptedDialogs::PrintDialog(TPrintSettings& Settings) {
  std::optional<TDialogAnswer> A = Answer(TDialogRecord{dkPrint, Settings.Title, Settings.Title, mtCustom, {}, mbOK});
  if (!A || !A->Accept) return false;
  // The printer's name is cleared along with setting the file, so that the job goes to the file
  // and not to a printer chosen earlier.
  Settings.PrinterName.clear();
  Settings.OutputFileName = A->Value;
  return true;
}

// ---- Fixture ----

void TGuiTest::SetUp() {
  // The services replaced here are kept, and TearDown puts them back for whatever runs next.
  FPreviousDialogs = SetDialogs(&FDialogs);
  FShell.Clear();
  FPreviousShell = SetShellService(&FShell);
  // The hook holds this fixture, so TearDown has to remove it before the fixture goes.
  Application().ModalHook = [this](TCustomForm& Form) { RunModalScript(Form); };
}

void TGuiTest::TearDown() {
  TApplication& App = Application();
  // The handlers go first: they may refer to locals of the finished test, and destroying the forms
  // or handling messages could still call them.
  App.ModalHook = {};
  App.OnException = {};
  App.OnHint = {};
  App.OnShowHint = {};
  App.OnEndSession = {};
  App.OnIdle = {};
  // Forms are destroyed while the scripted dialogs and shell are still in place, so a prompt
  // raised by a closing form is caught here too.
  App.DestroyComponents();
  App.ProcessMessages();
  // Drops input queued for a Sleep that never came, which would otherwise run in the next test.
  HarnessClock().Clear();
  for (const TModalScript& S : FModalScripts) ADD_FAILURE() << "A modal run of " << S.TypeName << " was expected but never began";
  FModalScripts.clear();
  FDialogs.VerifyAllUsed();
  SetDialogs(FPreviousDialogs);
  SetShellService(FPreviousShell);
}

void TGuiTest::RunModalScript(TCustomForm& Form) {
  if (FModalScripts.empty()) {
    ADD_FAILURE() << "Unscripted modal run of " << Utf8(Form.ClassName());
    // Ends the run at once; without a result the modal loop would wait for input that no script
    // provides.
    Form.SetModalResult(mrCancel);
    return;
  }
  // Taken off the queue before it runs, because the script may open another modal form, whose run
  // then takes the next script.
  TModalScript Script = std::move(FModalScripts.front());
  FModalScripts.pop_front();
  // Run answers false when the form is not of the expected type; the script's body has not run in
  // that case.
  if (!Script.Run(Form)) {
    ADD_FAILURE() << "A modal run of " << Script.TypeName << " was expected, " << Utf8(Form.ClassName()) << " began";
    Form.SetModalResult(mrCancel);
  }
}

void TGuiTest::Advance(uint32_t Milliseconds) {
  THarnessClock& C = HarnessClock();
  // Tick counts wrap at 32 bits, so times are compared by the sign of their difference. From
  // 0xFFFFFFF0, 32 ms lead to 0x10; a timer due at 0x05 leaves 0x0B, which is positive and so
  // still on the way.
  const uint32_t Target = C.TickCount() + Milliseconds;
  for (;;) {
    uint32_t Due = 0;
    const uint32_t Now = C.TickCount();
    // With Target 100, a timer due at 30 leaves 70 and is visited, while one due at 120 gives -20
    // and ends the loop.
    if (!NextTimerDue(Due) || static_cast<int32_t>(Target - Due) < 0) break;
    // A timer already due needs no step; handling messages is enough to let it fire.
    if (static_cast<int32_t>(Due - Now) > 0) C.Advance(Due - Now);
    Application().ProcessMessages();
  }
  // Covers the rest of the way after the last timer, so the clock ends on Target even when no
  // timer was due.
  C.Advance(Target - C.TickCount());
  Application().ProcessMessages();
}

void TGuiTest::AfterInput() {
  if (HarnessClock().Sleeping()) return;
  Application().ProcessMessages();
  // Comes after the messages, so that a modal result set by a handler during them is seen.
  Application().CheckModal();
}

void TGuiTest::Click(TControl* Control) {
  QWidget* W = WidgetOf(Control);
  // A failed ASSERT leaves only this method; the test that called it goes on.
  ASSERT_NE(W, nullptr);
  QPoint At = ClickPoint(W);
  if (HarnessClock().Sleeping()) {
    // Posted events are handled after this method returns, so they are allocated with new and Qt's
    // queue deletes them.
    QPointF Local(At), Global(W->mapToGlobal(At));
    QCoreApplication::postEvent(W, new QMouseEvent(QEvent::MouseButtonPress, Local, Global, Qt::LeftButton,
                                                   Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(W, new QMouseEvent(QEvent::MouseButtonRelease, Local, Global, Qt::LeftButton,
                                                   Qt::NoButton, Qt::NoModifier));
    return;
  }
  QTest::mouseClick(W, Qt::LeftButton, Qt::NoModifier, At);
  AfterInput();
}

void TGuiTest::ClickAt(TControl* Control, TPoint At, TShiftState Shift) {
  QWidget* W = WidgetOf(Control);
  ASSERT_NE(W, nullptr);
  QPoint P(At.X, At.Y);
  // Composite controls have inner widgets, and the click must land on the one under the point,
  // with the point mapped into its coordinates.
  QWidget* Target = W->childAt(P);
  if (Target == nullptr) Target = W;
  QTest::mouseClick(Target, Qt::LeftButton, ModifiersOf(Shift), Target->mapFrom(W, P));
  AfterInput();
}

void TGuiTest::DoubleClickAt(TControl* Control, TPoint At) {
  QWidget* W = WidgetOf(Control);
  ASSERT_NE(W, nullptr);
  QPoint P(At.X, At.Y);
  QWidget* Target = W->childAt(P);
  if (Target == nullptr) Target = W;
  // As the window system sends it: a click, then the double click in place of the second press.
  const QPoint Local = Target->mapFrom(W, P);
  QTest::mouseClick(Target, Qt::LeftButton, Qt::NoModifier, Local);
  QTest::mouseDClick(Target, Qt::LeftButton, Qt::NoModifier, Local);
  QTest::mouseRelease(Target, Qt::LeftButton, Qt::NoModifier, Local);
  AfterInput();
}

void TGuiTest::Type(TControl* Control, const std::u16string& Text) {
  QWidget* W = WidgetOf(Control);
  ASSERT_NE(W, nullptr);
  // Focus is moved only outside a sleep, since setting it would run handlers at once in the middle
  // of the sleeping code.
  if (auto* Win = dynamic_cast<TWinControl*>(Control); Win != nullptr && Win->CanFocus() && !HarnessClock().Sleeping()) {
    Win->SetFocus();
  }
  if (HarnessClock().Sleeping()) {
    for (char16_t C : Text) {
      QString One = QString(QChar(C));
      // The key code is that of the capital letter while the text keeps the real one: "a" is sent
      // as key 0x41 with text "a".
      int QtKey = QChar(C).toUpper().unicode();
      QCoreApplication::postEvent(W, new QKeyEvent(QEvent::KeyPress, QtKey, Qt::NoModifier, One));
      QCoreApplication::postEvent(W, new QKeyEvent(QEvent::KeyRelease, QtKey, Qt::NoModifier, One));
    }
    return;
  }
  QTest::keyClicks(W, ToQString(Text));
  AfterInput();
}

void TGuiTest::Key(uint16_t VirtualKey, TShiftState Shift, TControl* Target) {
  if (Target == nullptr) {
    // A modal form comes first, as it alone takes input while it runs; the active form and the
    // main form follow. Within the form the key goes to the active control, or to the form itself
    // when there is none.
    TCustomForm* Form = Application().ModalForm();
    if (Form == nullptr) Form = Screen().ActiveForm();
    if (Form == nullptr) Form = Application().MainForm();
    ASSERT_NE(Form, nullptr) << "No form to send the key to";
    Target = Form->ActiveControl() != nullptr ? static_cast<TControl*>(Form->ActiveControl()) : Form;
  }
  QWidget* W = WidgetOf(Target);
  ASSERT_NE(W, nullptr);
  int QtKey = QtKeyOf(VirtualKey);
  Qt::KeyboardModifiers Modifiers = ModifiersOf(Shift);
  // Qt has one key code for a digit wherever it is typed, so only this modifier tells VK_NUMPAD5
  // from the 5 of the main row.
  if (VirtualKey == VK_ADD || VirtualKey == VK_SUBTRACT || (VirtualKey >= VK_NUMPAD0 && VirtualKey <= VK_NUMPAD9))
    Modifiers |= Qt::KeypadModifier;
  if (HarnessClock().Sleeping()) {
    QCoreApplication::postEvent(W, new QKeyEvent(QEvent::KeyPress, QtKey, Modifiers));
    QCoreApplication::postEvent(W, new QKeyEvent(QEvent::KeyRelease, QtKey, Modifiers));
    return;
  }
  QTest::keyClick(W, static_cast<Qt::Key>(QtKey), Modifiers);
  AfterInput();
}

bool TGuiTest::RightClick(TControl* Control, const std::u16string& Caption, std::function<void(TPopupMenu& Menu)> Check) {
  QWidget* W = WidgetOf(Control);
  if (W == nullptr) {
    ADD_FAILURE() << "No widget to right-click";
    return false;
  }
  // With no caption there is nothing to pick, so Picked starts true and the answer depends on the
  // menu popping alone.
  bool Popped = false, Picked = Caption.empty();
  // Called when a menu pops during the sendEvent below. It refers to this method's locals and is
  // therefore removed before returning.
  TPopupMenu::PopupHook = [&](TPopupMenu& Menu) {
    Popped = true;
    if (Check) Check(Menu);
    // Check runs first and may have closed the menu; a caption that can no longer be picked leaves
    // Picked false.
    if (!Caption.empty() && ShownMenuOf(Menu) != nullptr) Picked = Menu.PickShown(Caption);
  };
  QPoint At = ClickPoint(W);
  QContextMenuEvent Event(QContextMenuEvent::Mouse, At, W->mapToGlobal(At));
  QCoreApplication::sendEvent(W, &Event);
  TPopupMenu::PopupHook = nullptr;
  AfterInput();
  return Popped && Picked;
}

void TGuiTest::Drag(TControl* Control, int32_t DX, int32_t DY) {
  QWidget* W = WidgetOf(Control);
  ASSERT_NE(W, nullptr);
  // The screen points are fixed before the press: a control that follows the mouse moves meanwhile.
  const QPoint From = ClickPoint(W);
  const QPointF GlobalFrom(W->mapToGlobal(From)), GlobalTo(GlobalFrom + QPointF(DX, DY));
  auto Send = [W](QEvent::Type Type, QPointF Global, Qt::MouseButton Button, Qt::MouseButtons Buttons) {
    // The local point is worked out anew for each event. If the move shifts W right by 10, the
    // release at the same screen point has a local x that is 10 less.
    QMouseEvent Event(Type, W->mapFromGlobal(Global), Global, Button, Buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(W, &Event);
  };
  Send(QEvent::MouseButtonPress, GlobalFrom, Qt::LeftButton, Qt::LeftButton);
  Send(QEvent::MouseMove, GlobalTo, Qt::NoButton, Qt::LeftButton);
  Send(QEvent::MouseButtonRelease, GlobalTo, Qt::LeftButton, Qt::NoButton);
  AfterInput();
}

void TGuiTest::MouseMove(TControl* Control, TPoint At) {
  QWidget* W = WidgetOf(Control);
  ASSERT_NE(W, nullptr);
  QPoint Local;
  QWidget* Under = WidgetAt(W, QPoint(At.X, At.Y), Local);
  SendMouse(Under, QEvent::MouseMove, QPointF(Local), Qt::NoButton, Qt::NoButton);
  AfterInput();
}

void TGuiTest::Drag(TControl* Control, TPoint From, TPoint To) {
  QWidget* W = WidgetOf(Control);
  ASSERT_NE(W, nullptr);
  // The widget pressed keeps the mouse until the release, as the window system's grab does.
  QPoint Local;
  QWidget* Pressed = WidgetAt(W, QPoint(From.X, From.Y), Local);
  // Only the distance is carried over, since the inner widget has its own origin. From (10, 10) to
  // (30, 10) with a child at (5, 0), the press is at (5, 10), the first move at (15, 10) and the
  // end at (25, 10).
  const QPointF Start(Local), End(Start + QPointF(To.X - From.X, To.Y - From.Y));
  SendMouse(Pressed, QEvent::MouseButtonPress, Start, Qt::LeftButton, Qt::LeftButton);
  SendMouse(Pressed, QEvent::MouseMove, (Start + End) / 2, Qt::NoButton, Qt::LeftButton);
  SendMouse(Pressed, QEvent::MouseMove, End, Qt::NoButton, Qt::LeftButton);
  SendMouse(Pressed, QEvent::MouseButtonRelease, End, Qt::LeftButton, Qt::NoButton);
  AfterInput();
}

void TGuiTest::DragTo(TControl* Source, TControl* Target, TPoint At, std::optional<TPoint> From) {
  QWidget* SourceWidget = WidgetOf(Source);
  QWidget* TargetWidget = WidgetOf(Target);
  ASSERT_NE(SourceWidget, nullptr);
  ASSERT_NE(TargetWidget, nullptr);
  const QPoint Drop(At.X, At.Y);
  // Stands in for the drag loop, which would block waiting for a real pointer. It has to be set
  // before the press, because the drag may start inside any of the events that follow.
  DragRunner() = [TargetWidget, Drop](QDrag& Drag) { DeliverDrag(TargetWidget, Drop, Drag.mimeData()); };
  QPoint Local;
  QWidget* Pressed =
      WidgetAt(SourceWidget, From ? QPoint(From->X, From->Y) : SourceWidget->rect().center(), Local);
  SendMouse(Pressed, QEvent::MouseButtonPress, Local, Qt::LeftButton, Qt::LeftButton);
  if (Source->DragMode() == dmAutomatic) {
    // Goes just beyond the distance at which Qt counts a press and move as a drag; a shorter move
    // would remain a click.
    const QPointF Moved = QPointF(Local) + QPointF(QApplication::startDragDistance() + 2, 0);
    SendMouse(Pressed, QEvent::MouseMove, Moved, Qt::NoButton, Qt::LeftButton);
  } else {
    Source->BeginDrag(true);
  }
  // The window system's drag loop takes the release; none reaches the source.
  DragRunner() = nullptr;
  AfterInput();
}

void TGuiTest::DropFiles(TControl* Control, const std::vector<std::u16string>& Paths, TPoint At) {
  QWidget* W = WidgetOf(Control);
  ASSERT_NE(W, nullptr);
  QList<QUrl> Urls;
  for (const std::u16string& Path : Paths) {
    QString Text = ToQString(Path);
    // A plain path goes through fromLocalFile, which keeps characters such as # as part of the
    // name; parsed as a URL, the rest would become a fragment.
    Urls.push_back(Text.contains(QLatin1String("://")) ? QUrl(Text) : QUrl::fromLocalFile(Text));
  }
  // Lives only for this call, which is enough because DeliverDrag sends its events directly; a
  // target that needs the paths later must copy them.
  QMimeData Data;
  Data.setUrls(Urls);
  DeliverDrag(W, QPoint(At.X, At.Y), &Data);
  AfterInput();
}

TPoint TGuiTest::CheckBoxPoint(TCheckListBox* List, int32_t Index) {
  auto* View = static_cast<QListView*>(WidgetOf(List));
  TRect R = List->ItemRect(Index);
  QStyleOptionViewItem Option;
  // The style decides where the box sits, so the row is described to it as the view would draw it:
  // same rectangle, a check mark and some text. The answer is the middle of the box it reports.
  Option.initFrom(View->viewport());
  Option.rect = QRect(R.Left, R.Top, R.Width(), R.Height());
  Option.features |= QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
  Option.text = QStringLiteral("x");
  QRect Box = View->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &Option, View);
  return TPoint{Box.center().x(), Box.center().y()};
}

std::string TGuiTest::Screenshot(TControl* Control, const std::string& Name) {
  QWidget* W = WidgetOf(Control);
  if (W == nullptr) {
    ADD_FAILURE() << "No widget to take a picture of";
    return {};
  }
  const char* Folder = std::getenv("KVR_SCREENSHOTS");
  // An empty variable counts as unset, so the default folder is used and not the working
  // directory.
  std::filesystem::path Dir = Folder != nullptr && *Folder != '\0' ? Folder : KVR_SCREENSHOTS_DEFAULT;
  std::filesystem::create_directories(Dir);
  std::string Path = (Dir / (Name + ".png")).string();
  if (!W->grab().save(QString::fromStdString(Path), "PNG")) ADD_FAILURE() << "Could not write " << Path;
  // The path is answered even when saving failed; the failure has been reported by then.
  return Path;
}

void ReportToParent(const std::string& Line) {
  // RunChildTest sets this variable to the pipe's write end, so in an ordinary run the line goes
  // nowhere.
  const char* Fd = std::getenv("KVR_UI_REPORT_FD");
  if (Fd == nullptr) return;
  std::string Text = Line + "\n";
  ssize_t Ignored = write(std::atoi(Fd), Text.data(), Text.size());
  (void)Ignored;
}

// The pipe carries the child's report and its closing marks the end. If the pipe or the spawn
// fails, the answer is a short message and Status is left untouched.
std::string RunChildTest(const std::string& Name, int& Status, const std::string& Extra, int Signal) {
  int Pipe[2];
  if (pipe(Pipe) != 0) return "pipe failed";
  // Descriptors made by pipe() stay open across the spawn under the same number, so passing the
  // number is enough.
  std::string Fd = "KVR_UI_REPORT_FD=" + std::to_string(Pipe[1]);
  std::vector<std::string> EnvText;
  for (char** E = environ; *E != nullptr; ++E) {
    // The parent's own test settings are held back: an inherited shard or repeat setting could
    // skip the case in the child or run it several times.
    if (std::string(*E).rfind("GTEST_", 0) != 0) EnvText.emplace_back(*E);
  }
  EnvText.push_back(Fd);
  if (!Extra.empty()) EnvText.push_back(Extra);
  std::vector<char*> Env;
  // Pointers are taken only once EnvText is complete, because a growing vector moves its strings
  // and would leave them dangling.
  for (auto& E : EnvText) Env.push_back(E.data());
  Env.push_back(nullptr);
  std::string Filter = "--gtest_filter=" + Name;
  std::string Disabled = "--gtest_also_run_disabled_tests";
  std::string Self = "/proc/self/exe";
  char* Argv[] = {Self.data(), Filter.data(), Disabled.data(), nullptr};
  pid_t Child = 0;
  if (posix_spawn(&Child, Self.c_str(), nullptr, nullptr, Argv, Env.data()) != 0) {
    close(Pipe[0]);
    close(Pipe[1]);
    return "spawn failed";
  }
  // The parent's copy of the write end must be closed, or read would never see the end of the pipe
  // after the child exits.
  close(Pipe[1]);
  std::string Output;
  char Buffer[256];
  // Starts true when no signal is wanted, which turns the check in the loop off.
  bool Signalled = Signal == 0;
  for (;;) {
    ssize_t Got = read(Pipe[0], Buffer, sizeof Buffer);
    if (Got <= 0) break;
    Output.append(Buffer, static_cast<size_t>(Got));
    // Searches everything received so far, so a "ready" split over two reads, such as "rea" and
    // "dy", is still found. The signal is sent once only.
    if (!Signalled && Output.find("ready\n") != std::string::npos) {
      kill(Child, Signal);
      Signalled = true;
    }
  }
  close(Pipe[0]);
  // Reaps the child, so that no zombie stays behind, and fills in Status for the wait macros such
  // as WIFEXITED.
  waitpid(Child, &Status, 0);
  return Output;
}

}  // namespace kvr
