// The loop, timers on the test clock, the exception hook, the end of a session in a child program, the
// dialogs service and the basic controls.
#include "engine/base/kvrenv.h"
#include "platform/component/cmpdispatcher.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uistdctrls.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

namespace kvr {
namespace {

// Checks the application loop, timers, session end, scripted dialogs, drawing helpers and basic
// controls against a test clock. The fixture tests build forms or timers, move the clock or send
// input, then compare what the handlers logged. Dialog answers and modal scripts have to be
// registered before the call that consumes them. The session and screen tests work in pairs: a
// disabled case reports lines from a child program, and an ordinary test starts it through
// RunChild and compares the text and the exit status.
class LoopTest : public TGuiTest {};

// The application is the timer's owner, so a test can ignore the returned pointer unless it has to
// disable, free or identify the timer.
TTimer* MakeTimer(uint32_t Interval, TNotifyEvent Handler) {
  auto* Timer = Make<TTimer>(&Application());
  Timer->SetInterval(Interval);
  Timer->SetOnTimer(std::move(Handler));
  return Timer;
}

TEST_F(LoopTest, TimersFireInDueOrderUnderAdvance) {
  // Ticks are logged relative to this value, so the expected strings do not depend on where the
  // clock begins.
  const uint32_t Start = TestClock().TickCount();
  std::vector<std::string> Log;
  auto Logger = [&](const char* Name) {
    // Name and Start are copied because the inner closure outlives the call to Logger. Log stays a
    // reference, as it lives until the end of the test.
    return [&Log, Name, Start](TObject*) { Log.push_back(Name + std::to_string(HarnessClock().TickCount() - Start)); };
  };
  MakeTimer(300, Logger("a"));
  MakeTimer(500, Logger("b"));
  Advance(1000);
  // Timer a is due at 300, 600 and 900 and b at 500 and 1000, so the two interleave by due time
  // and not by creation order. The next run of a, at 1200, lies past the advance.
  EXPECT_EQ(Log, (std::vector<std::string>{"a300", "b500", "a600", "a900", "b1000"}));
}

TEST_F(LoopTest, AnOverdueTimerFiresOnceAndADisabledOneNever) {
  int Fired = 0, Idle = 0;
  MakeTimer(100, [&](TObject*) { ++Fired; });
  TTimer* Off = MakeTimer(100, [&](TObject*) { ++Idle; });
  Off->SetEnabled(false);
  // This moves the clock alone, without running the loop, so ten periods of 100 pass before the
  // timer gets its first chance to fire.
  TestClock().Advance(1050);
  Application().ProcessMessages();
  EXPECT_EQ(Fired, 1);
  Application().ProcessMessages();
  EXPECT_EQ(Fired, 1) << "the next wait counts from the late run";
  // The late run happened at 1050, which puts the next one at 1150, exactly where this step ends.
  Advance(100);
  EXPECT_EQ(Fired, 2);
  EXPECT_EQ(Idle, 0);
}

TEST_F(LoopTest, ATimerHandlerNeverRunsInsideItself) {
  int Depth = 0, Deepest = 0, Runs = 0;
  // Depth counts the handler calls now on the stack and Deepest keeps the highest value seen, so a
  // nested run would leave 2 there.
  MakeTimer(100, [&](TObject*) {
    ++Runs;
    Deepest = std::max(Deepest, ++Depth);
    // Five more periods pass while the handler is still running, and the loop is then pumped from
    // inside it. Without a guard against re-entry the timer would be due again at this point.
    TestClock().Advance(500);
    Application().ProcessMessages();
    --Depth;
  });
  Advance(100);
  EXPECT_EQ(Deepest, 1);
  EXPECT_EQ(Runs, 1);
}

TEST_F(LoopTest, ARaisingTimerReachesOnExceptionAndKeepsRunning) {
  std::vector<std::string> Errors;
  TObject* Reported = nullptr;
  // The hook stores the sender as well as the text, so that the test can tell which of the two
  // timers was reported.
  Application().OnException = [&](TObject* Sender, const std::exception& E) {
    Reported = Sender;
    Errors.push_back(E.what());
  };
  int Runs = 0;
  TTimer* Timer = MakeTimer(100, [&](TObject*) {
    // Counting comes before the throw; otherwise a run that raises would not be counted.
    ++Runs;
    throw Exception(u"tick failed");
  });
  // It has the same interval as the raising timer, so each pass has one exception to report and
  // one to swallow.
  TTimer* Silent = MakeTimer(100, [](TObject*) { throw EAbort(); });
  Advance(250);
  // Ticks at 100 and 200 fall within the 250. A second run shows that the first exception did not
  // stop the timer.
  EXPECT_EQ(Runs, 2);
  EXPECT_EQ(Errors, (std::vector<std::string>{"tick failed", "tick failed"})) << "EAbort stays silent";
  EXPECT_EQ(Reported, Timer);
  EXPECT_TRUE(Timer->Enabled());
  EXPECT_TRUE(Silent->Enabled());
}

TEST_F(LoopTest, ATimerThatFreesItselfIsNotTouchedAgain) {
  int Other = 0;
  TTimer* Self = nullptr;
  // Self is captured by reference because it is assigned only after MakeTimer returns. The handler
  // runs later, from Advance, when the pointer is set. It frees the timer whose handler is being
  // called, so the loop must not use that timer afterwards.
  Self = MakeTimer(100, [&](TObject*) { Self->Free(); });
  MakeTimer(100, [&](TObject*) { ++Other; });
  Advance(300);
  // The second timer ticks at 100, 200 and 300. It is due together with the freed one, so it also
  // shows that the removal does not disturb the rest of that pass.
  EXPECT_EQ(Other, 3);
}

TEST_F(LoopTest, SleepHandlesNothingAndInputDuringItArrivesAfter) {
  auto* Form = Application().CreateForm<TForm>();
  auto* Edit = Make<TEdit>(Form);
  Edit->SetParent(Form);
  int Ticks = 0;
  MakeTimer(10, [&](TObject*) { ++Ticks; });
  Form->Show();
  Edit->SetFocus();
  // The closure runs while Sleep is under way, so the keys arrive at a time when nothing may be
  // dispatched.
  DuringSleep([&] { Type(Edit, u"abc"); });
  const uint32_t Before = TestClock().TickCount();
  Application().Sleep(200);
  EXPECT_EQ(TestClock().TickCount() - Before, 200u);
  // Twenty periods of 10 ms passed without a tick, because Sleep moves the time but does not run
  // timers.
  EXPECT_EQ(Ticks, 0);
  EXPECT_EQ(Edit->Text(), u"");
  Application().ProcessMessages();
  EXPECT_EQ(Edit->Text(), u"abc");
  // The twenty missed periods collapse into one tick, as for any overdue timer.
  EXPECT_EQ(Ticks, 1);
}

TEST_F(LoopTest, QueuedClosuresRunFromTheLoop) {
  int Ran = 0;
  std::thread Worker([&Ran] { MainThread().Queue([&Ran] { ++Ran; }); });
  // Joining first guarantees that the closure is already queued when Ran is checked, so the 0
  // shows that queueing does not run it. Ran needs no lock, since the closure runs inside
  // ProcessMessages on the test's own thread.
  Worker.join();
  EXPECT_EQ(Ran, 0);
  Application().ProcessMessages();
  EXPECT_EQ(Ran, 1);
}

TEST_F(LoopTest, HandlerExceptionsWithoutOnExceptionShowAnErrorBox) {
  auto* Form = Application().CreateForm<TForm>();
  auto* Button = Make<TButton>(Form);
  Button->SetParent(Form);
  bool Abort = false;
  // Abort is captured by reference so that one handler can raise an ordinary exception on the
  // first click and EAbort on the second.
  Button->OnClick = [&Abort](TObject*) {
    if (Abort) throw EAbort();
    throw Exception(u"Disk full");
  };
  Form->Show();
  // The answer must be in place before the click, because the error box opens inside it and an
  // unscripted prompt counts as a failure.
  ScriptedDialogs().Expect(dkMessage, u"Disk full").Result = mrOk;
  Click(Button);
  ASSERT_EQ(ScriptedDialogs().Records().size(), 1u);
  EXPECT_EQ(ScriptedDialogs().Records()[0].DlgType, mtError);
  EXPECT_EQ(ScriptedDialogs().Records()[0].Caption, u"Error");
  Abort = true;
  Click(Button);
  // The count stays at the one record of the first click. No second answer was scripted, so a box
  // for EAbort would fail the test as well.
  EXPECT_EQ(ScriptedDialogs().Records().size(), 1u) << "EAbort shows nothing";
}

TEST_F(LoopTest, ADoubleClickReachesTheInnermostControlOnce) {
  auto* Form = Application().CreateForm<TForm>();
  Form->SetBounds(0, 0, 300, 200);
  auto* Panel = Make<TPanel>(Form);
  Panel->SetParent(Form);
  Panel->SetBounds(0, 0, 200, 100);
  auto* Label = Make<TLabel>(Form);
  Label->SetParent(Panel);
  Label->SetBounds(10, 10, 80, 20);
  Label->SetCaption(u"Double");
  auto* List = Make<TListBox>(Form);
  List->SetParent(Form);
  List->SetBounds(0, 110, 200, 80);
  List->Items().Add(u"Row");
  std::vector<std::u16string> Seen;
  // Each control gets a handler, so a double click that was also passed on to a parent would add a
  // second entry to Seen.
  for (TControl* C : std::initializer_list<TControl*>{Form, Panel, Label, List}) {
    // C is copied into each closure, since the loop variable changes. Seen is shared by all four.
    C->OnDblClick = [&Seen, C](TObject* Sender) {
      EXPECT_EQ(Sender, C);
      Seen.push_back(C->ClassName());
    };
  }
  Form->Show();
  struct TCase {
    TControl* Target;
    TPoint At;
    const char16_t* Expected;
  };
  // Points are relative to the target. The label ends at x 90 inside the panel, so 150,50 hits
  // bare panel; the panel and the list both end at x 200, so 250,150 hits the form itself.
  const TCase Cases[] = {{Label, TPoint{5, 5}, u"TLabel"}, {Panel, TPoint{150, 50}, u"TPanel"},
                         {List, TPoint{10, 8}, u"TListBox"}, {Form, TPoint{250, 150}, u"TForm"}};
  for (const TCase& C : Cases) {
    // Seen is emptied for each case, so the comparison also proves that exactly one handler ran.
    Seen.clear();
    DoubleClickAt(C.Target, C.At);
    EXPECT_EQ(Seen, (std::vector<std::u16string>{C.Expected}));
  }
}

TEST_F(LoopTest, HintsGoThroughOnShowHint) {
  auto* Form = Application().CreateForm<TForm>();
  auto* Button = Make<TButton>(Form);
  Button->SetParent(Form);
  Button->SetHint(u"Saves the file");
  EXPECT_EQ(Application().ActivateHint(Button), u"") << "ShowHint is off";
  Button->SetShowHint(true);
  int Hints = 0;
  Application().OnHint = [&Hints](TObject*) { ++Hints; };
  // The text comes in by reference, so the hook rewrites what is shown. It leaves the flag alone,
  // and the hint therefore appears.
  Application().OnShowHint = [](std::u16string& Text, bool&, THintInfo& Info) {
    Text = u"[" + Text + u"] " + Info.HintControl->ClassName();
  };
  EXPECT_EQ(Application().ActivateHint(Button), u"[Saves the file] TButton");
  EXPECT_EQ(Application().Hint(), u"[Saves the file] TButton");
  // OnHint was attached after the first, empty activation, so the single call belongs to the hint
  // that was shown.
  EXPECT_EQ(Hints, 1);
  // Clearing the flag suppresses the hint, and ActivateHint then answers an empty string as it
  // does with ShowHint off.
  Application().OnShowHint = [](std::u16string&, bool& CanShow, THintInfo&) { CanShow = false; };
  EXPECT_EQ(Application().ActivateHint(Button), u"");
}

// ---- The end of a session, in a child program ----

// Child side: reports what happened, one line each.
void Report(const char* Line) { ReportToParent(Line); }

// The DISABLED_ prefix keeps an ordinary run from entering this loop, which ends only when the
// session does. RunChild starts it by its full name.
TEST(EndSessionChild, DISABLED_Run) {
  Application().OnEndSession = [](TObject*) { Report("endsession"); };
  // The two procedures report different numbers because they run in reverse order of registration:
  // the parent expects 2 before 1.
  Application().AddExitProc([] { Report("exitproc 1"); });
  Application().AddExitProc([] { Report("exitproc 2"); });
  // The line is queued and not reported directly, so it appears only once the loop is running. The
  // parent waits for it before sending the signal, which therefore cannot arrive before Run.
  MainThread().Queue([] { Report("ready"); });
  Application().Run();
  // This line reaches the parent only if Run returns to its caller instead of ending the process.
  Report("returned");
}

TEST(EndSessionChild, DISABLED_Sleep) {
  Application().OnEndSession = [](TObject*) { Report("endsession"); };
  HarnessClock().DuringSleep([] {
    // The child signals itself in the middle of the sleep. The report that follows shows that the
    // signal neither kills the process nor calls OnEndSession on the spot.
    raise(SIGTERM);
    Report("signalled");
  });
  Application().Sleep(1000);
  Report("slept");
  // A failure here makes the child exit with a non-zero status, which is how the parent learns of
  // it.
  EXPECT_TRUE(Application().Terminated());
}

TEST(EndSessionChild, DISABLED_TwoScreens) {
  // The report is one line: the count, then left,top,WIDTHxHEIGHT@ppi for each monitor, with a p
  // after the primary one, such as 0,0,1920x1080@96p.
  std::string Line = "monitors " + std::to_string(Screen().MonitorCount());
  for (int32_t I = 0; I < Screen().MonitorCount(); ++I) {
    TMonitor M = Screen().Monitors(I);
    Line += " " + std::to_string(M.BoundsRect.Left) + "," + std::to_string(M.BoundsRect.Top) + "," +
            std::to_string(M.BoundsRect.Width()) + "x" + std::to_string(M.BoundsRect.Height()) + "@" +
            std::to_string(M.PixelsPerInch) + (M.Primary ? "p" : "");
  }
  Report(Line.c_str());
}

// Runs the named child case of this program (with Extra added to its environment) and answers its
// report once it ended; Signal, when not 0, is sent once the child reported "ready".
std::string RunChild(const std::string& Case, int Signal, int& Status, const std::string& Extra = {}) {
  // The prefix is added here, so callers pass the short name: "Run" becomes
  // EndSessionChild.DISABLED_Run. The signal goes last in this call, unlike in RunChild.
  return RunChildTest("EndSessionChild.DISABLED_" + Case, Status, Extra, Signal);
}

TEST(EndSessionTest, SigTermRunsOnEndSessionAndTheExitProceduresAndRunReturns) {
  int Status = -1;
  EXPECT_EQ(RunChild("Run", SIGTERM, Status), "ready\nendsession\nexitproc 2\nexitproc 1\nreturned\n");
  // WIFEXITED is tested first because WEXITSTATUS has a meaning only for a process that ended by
  // exiting. A child killed by the signal fails at the first half.
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
}

TEST(EndSessionTest, ASigTermDuringSleepIsHandledRightAfterIt) {
  int Status = -1;
  // The signal is 0 because the child raises its own. The position of "endsession" between the
  // other two lines shows that the handler runs before Sleep returns.
  EXPECT_EQ(RunChild("Sleep", 0, Status), "signalled\nendsession\nslept\n");
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
}

TEST(HarnessScreensTest, TwoScreensOnRequest) {
  int Status = -1;
  // The second screen starts where the first ends, at x 1920, and only the first carries the p.
  EXPECT_EQ(RunChild("TwoScreens", 0, Status, "KVR_TEST_SCREENS=2"),
            "monitors 2 0,0,1920x1080@96p 1920,0,1920x1080@96\n");
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
}

// ---- Dialogs ----

class DialogsTest : public TGuiTest {};

TEST_F(DialogsTest, ScriptedAnswersAreRecordedWithTypeCaptionAndButtons) {
  ScriptedDialogs().Expect(dkMessage, u"Save changes?").Result = mrNo;
  // Expect answers a reference to the stored entry, so the reply can be filled in after the call
  // and before the prompt is shown.
  TDialogAnswer& Name = ScriptedDialogs().Expect(dkInput, u"Name:");
  Name.Value = u"Ada";
  ScriptedDialogs().Expect(dkInput, u"Cancelled:").Accept = false;
  EXPECT_EQ(MessageDlg(u"Save changes?", mtConfirmation, mbYesNoCancel), mrNo);
  std::u16string Value = u"start";
  EXPECT_TRUE(InputQuery(u"New user", u"Name:", Value));
  EXPECT_EQ(Value, u"Ada");
  // A distinct value is set before the cancelled query, so the check below can tell an untouched
  // string from one emptied or overwritten by the answer "Ada".
  Value = u"kept";
  EXPECT_FALSE(InputQuery(u"New user", u"Cancelled:", Value));
  EXPECT_EQ(Value, u"kept");
  const auto& R = ScriptedDialogs().Records();
  ASSERT_EQ(R.size(), 3u);
  EXPECT_EQ(R[0].Kind, dkMessage);
  // No caption was passed to MessageDlg; "Confirm" follows from the dialog type.
  EXPECT_EQ(R[0].Caption, u"Confirm");
  EXPECT_EQ(R[0].DlgType, mtConfirmation);
  EXPECT_TRUE(R[0].Buttons == mbYesNoCancel);
  EXPECT_EQ(R[1].Caption, u"New user");
  EXPECT_EQ(R[1].Text, u"Name:");
}

// The failure-catching macros of GoogleTest run their statement inside a static function, where
// neither locals nor fixture members can be reached. A global pointer gets the dialogs in there.
TScriptedDialogs* GSpiDialogs = nullptr;

TEST_F(DialogsTest, AnUnscriptedPromptFailsAtOnceAndAnUnusedAnswerFailsAtTeardown) {
  GSpiDialogs = &ScriptedDialogs();
  // The macro wants exactly one failure, the one with this text. The inner EXPECT_EQ must
  // therefore hold, which proves that an unscripted prompt answers mrCancel.
  EXPECT_NONFATAL_FAILURE(
      EXPECT_EQ(GSpiDialogs->MessageDlg(u"Delete all?", mtWarning, mbYesNo), mrCancel),
      "Unscripted message dialog \"Delete all?\"");
  EXPECT_NONFATAL_FAILURE(
      {
        GSpiDialogs->Expect(dkOpenFile, u"Open table");
        GSpiDialogs->VerifyAllUsed();
      },
      "\"Open table\" was expected but never shown");
  // Text must match exactly.
  GSpiDialogs->Expect(dkMessage, u"Saved.");
  // The pending answer reads "Saved." with a full stop, so it does not match this text and stays
  // unused.
  EXPECT_NONFATAL_FAILURE(GSpiDialogs->MessageDlg(u"Saved", mtInformation, TMsgDlgButtons{mbOK}),
                          "Unscripted message dialog \"Saved\"");
  // Again exactly one failure is accepted, so the "Open table" entry reported earlier must not
  // come up a second time.
  EXPECT_NONFATAL_FAILURE(GSpiDialogs->VerifyAllUsed(), "\"Saved.\" was expected but never shown");
}

TEST_F(DialogsTest, AnUnscriptedModalRunFailsInsteadOfBlocking) {
  // It is static for the same reason as the global pointer above, and assigned on its own line so
  // that each run of the test gets a fresh form.
  static TForm* Form;
  Form = Application().CreateForm<TForm>();
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(Form->ShowModal(), mrCancel), "Unscripted modal run of TForm");
  // The script does nothing, so the form would stay open for good. ShowModal throws in that case,
  // and must still hide the form.
  ExpectModal<TForm>([](TForm&) {});
  EXPECT_THROW(Form->ShowModal(), EInvalidOperation) << "a script that leaves the form open";
  EXPECT_FALSE(Form->Visible());
}

TEST_F(DialogsTest, TheEnginesSelectDirectoryGoesThroughTheDialogs) {
  ScriptedDialogs().Expect(dkSelectFolder, u"Select Directory").Value = u"/srv/data";
  std::u16string Folder = u"/tmp";
  EXPECT_TRUE(Environment().SelectDirectory(Folder, nullptr));
  EXPECT_EQ(Folder, u"/srv/data");
  // The second answer is a refusal, so Folder has to keep the path from the first one.
  ScriptedDialogs().Expect(dkSelectFolder, u"Select Directory").Accept = false;
  EXPECT_FALSE(Environment().SelectDirectory(Folder, nullptr));
  EXPECT_EQ(Folder, u"/srv/data");
}

TEST(FileFilterTest, DescriptionPatternPairs) {
  struct TCase {
    const char16_t* Filter;
    std::vector<TFileFilter> Expected;
  };
  // Descriptions and patterns alternate between bars, and semicolons split a pattern with the
  // blanks around its parts dropped. A missing or empty pattern becomes "*", while an empty filter
  // gives no entry at all.
  const TCase Cases[] = {
      {u"Text files (*.txt)|*.txt|All files (*.*)|*.*",
       {{u"Text files (*.txt)", {u"*.txt"}}, {u"All files (*.*)", {u"*.*"}}}},
      {u"Images|*.bmp; *.jpg;*.png", {{u"Images", {u"*.bmp", u"*.jpg", u"*.png"}}}},
      {u"Only a description", {{u"Only a description", {u"*"}}}},
      {u"Empty pattern|", {{u"Empty pattern", {u"*"}}}},
      {u"", {}},
  };
  for (const TCase& C : Cases) {
    EXPECT_EQ(ParseFileFilter(C.Filter), C.Expected) << Utf16ToUtf8(C.Filter);
  }
}

TEST(GraphicsTest, ColoursFacesAndAccelerators) {
  struct TColourCase {
    TColor Colour;
    int32_t RGB;
  };
  // The integers hold red in the lowest byte, so RGB(1, 2, 3) is 0x030201 and pure red is
  // 0x0000FF. System colours are looked up in a table, and an index outside it, such as 200, gives
  // 0.
  for (const TColourCase& C : {TColourCase{clRed, 0x0000FF}, TColourCase{clNavy, 0x800000},
                               TColourCase{RGB(1, 2, 3), 0x030201}, TColourCase{clBtnFace, 0xF0F0F0},
                               TColourCase{clWindow, 0xFFFFFF}, TColourCase{clWindowText, 0x000000},
                               TColourCase{clHighlight, 0xFF9933}, TColourCase{SystemColor(200), 0}}) {
    EXPECT_EQ(ColorToRGB(C.Colour), C.RGB) << std::hex << C.Colour;
  }
  // A system colour is stored as 0xFF in the high byte plus an index, here 0x0F, and has no RGB
  // value until ColorToRGB resolves it.
  EXPECT_EQ(static_cast<uint32_t>(clBtnFace), 0xFF00000Fu);
  EXPECT_EQ(clNone, 0x1FFFFFFF);
  struct TFaceCase {
    const char16_t* Face;
    const char16_t* Installed;
  };
  // The lower-case "calibri" is found too, so letter case does not matter there. A face without a
  // substitute, such as Noto Sans, comes back unchanged.
  for (const TFaceCase& C : {TFaceCase{u"Tahoma", u"DejaVu Sans"}, TFaceCase{u"MS Sans Serif", u"DejaVu Sans"},
                             TFaceCase{u"calibri", u"Carlito"}, TFaceCase{u"Cambria", u"Caladea"},
                             TFaceCase{u"Arial", u"Liberation Sans"}, TFaceCase{u"Courier New", u"Liberation Mono"},
                             TFaceCase{u"Times New Roman", u"Liberation Serif"}, TFaceCase{u"Noto Sans", u"Noto Sans"}}) {
    EXPECT_EQ(MapFontFace(C.Face), C.Installed) << Utf16ToUtf8(C.Face);
  }
  struct TAccelCase {
    const char16_t* Caption;
    char16_t Letter;
    const char16_t* Shown;
  };
  // A doubled ampersand stands for a literal one. In "&&&x" the first two give "&" and the third
  // marks X, so "&x" is shown. A lone ampersand at the end marks nothing and is dropped.
  for (const TAccelCase& C : {TAccelCase{u"&Name:", u'N', u"Name:"}, TAccelCase{u"Save &as", u'A', u"Save as"},
                              TAccelCase{u"R&&D", 0, u"R&D"}, TAccelCase{u"&&&x", u'X', u"&x"},
                              TAccelCase{u"Plain", 0, u"Plain"}, TAccelCase{u"End&", 0, u"End"}}) {
    EXPECT_EQ(AcceleratorOf(C.Caption), C.Letter) << Utf16ToUtf8(C.Caption);
    EXPECT_EQ(StripAccelerator(C.Caption), C.Shown) << Utf16ToUtf8(C.Caption);
  }
}

TEST(GraphicsTest, TextWidthGrowsWithTextAndFontSize) {
  TCanvas Canvas;
  Canvas.Font().SetName(u"Tahoma");
  Canvas.Font().SetSize(10);
  EXPECT_EQ(Canvas.TextWidth(u""), 0);
  int32_t One = Canvas.TextWidth(u"W");
  EXPECT_GT(One, 0);
  // Four letters are compared with three widths and not with exactly four, which leaves room for
  // rounding in the font metrics.
  EXPECT_GT(Canvas.TextWidth(u"WWWW"), 3 * One);
  Canvas.Font().SetSize(20);
  EXPECT_GT(Canvas.TextWidth(u"W"), One);
  EXPECT_GT(Canvas.TextHeight(u"W"), 0);
}

// ---- Basic controls ----

class ControlsTest : public TGuiTest {};

TEST_F(ControlsTest, ListsCombosChecksMemosAndProgressBars) {
  auto* Form = Application().CreateForm<TForm>();
  Form->SetBounds(0, 0, 400, 300);
  auto* Combo = Make<TComboBox>(Form);
  Combo->SetParent(Form);
  Combo->Items().Add(u"one");
  Combo->Items().Add(u"two");
  EXPECT_EQ(Combo->ItemIndex(), -1);
  Combo->SetItemIndex(1);
  EXPECT_EQ(Combo->Text(), u"two");
  // Text that matches no item clears the index, so the old selection does not linger behind it.
  Combo->SetText(u"other");
  EXPECT_EQ(Combo->ItemIndex(), -1);
  // In this style setting the text picks the item of that name, hence index 0.
  Combo->SetStyle(csDropDownList);
  Combo->SetText(u"one");
  EXPECT_EQ(Combo->ItemIndex(), 0);

  auto* List = Make<TListBox>(Form);
  List->SetParent(Form);
  List->SetBounds(200, 0, 150, 100);
  List->Items().Add(u"plain");
  EXPECT_EQ(List->ItemText(0), u"plain");
  // From here the rows come from OnData by index, and the stored "plain" item no longer counts.
  List->SetStyle(lbVirtual);
  int Asked = 0;
  List->OnData = [&Asked](TWinControl*, int32_t Index, std::u16string& Data) {
    ++Asked;
    Data = u"row " + Utf8ToUtf16(std::to_string(Index));
  };
  List->SetCount(100000);
  EXPECT_EQ(List->Count(), 100000);
  EXPECT_EQ(List->ItemText(99999), u"row 99999");
  // Valid rows run from 0 to 99999, so the count itself is the first index out of range.
  EXPECT_THROW(List->ItemText(100000), ERangeError);
  List->SetItemIndex(2);
  EXPECT_EQ(List->ItemIndex(), 2);
  EXPECT_TRUE(List->Selected(2));
  // An index past the end clears the selection here, whereas ItemText raises for the same number.
  List->SetItemIndex(100000);
  EXPECT_EQ(List->ItemIndex(), -1);

  auto* Check = Make<TCheckBox>(Form);
  Check->SetParent(Form);
  Check->SetBounds(10, 200, 100, 17);
  int Clicks = 0;
  Check->OnClick = [&Clicks](TObject*) { ++Clicks; };
  Form->Show();
  // Taking the picture makes the list paint itself, and the paint is what asks OnData for rows.
  Screenshot(Form, "basic_controls");
  // Asked also includes the direct ItemText call above. The list is 100 pixels high, so the limit
  // is generous for the visible rows yet far below 100000.
  EXPECT_LT(Asked, 1000) << "a virtual list asks only for the rows it shows";
  EXPECT_GT(Asked, 0);
  Click(Check);
  EXPECT_TRUE(Check->Checked());
  Check->SetChecked(true);
  EXPECT_EQ(Clicks, 1) << "no change, no OnClick";
  // A change made from code fires OnClick just like the mouse click did, which brings the count to
  // 2.
  Check->SetChecked(false);
  EXPECT_EQ(Clicks, 2);

  auto* Memo = Make<TMemo>(Form);
  Memo->SetParent(Form);
  Memo->Lines().Add(u"first");
  Memo->Lines().Add(u"second");
  // Lines are joined by a single line feed, with none after the last. Setting the text splits it
  // the same way.
  EXPECT_EQ(Memo->Text(), u"first\nsecond");
  Memo->SetText(u"a\nb\nc");
  EXPECT_EQ(Memo->Lines().Count(), 3);
  EXPECT_EQ(Memo->Lines().Strings(2), u"c");

  auto* Bar = Make<TProgressBar>(Form);
  Bar->SetParent(Form);
  Bar->SetMax(50);
  // Positions are held to the range 0 to Max, so 80 becomes 50 and -3 becomes 0.
  Bar->SetPosition(80);
  EXPECT_EQ(Bar->Position(), 50);
  Bar->SetPosition(-3);
  EXPECT_EQ(Bar->Position(), 0);
}

TEST_F(ControlsTest, ABitBtnKindGivesCaptionAndModalResult) {
  auto* Form = Application().CreateForm<TForm>();
  auto* Ok = Make<TBitBtn>(Form);
  Ok->SetParent(Form);
  // Setting the kind fills in the caption, the modal result and the Default or Cancel flag
  // together.
  Ok->SetKind(bkOK);
  auto* Cancel = Make<TBitBtn>(Form);
  Cancel->SetParent(Form);
  Cancel->SetKind(bkCancel);
  EXPECT_EQ(Ok->Caption(), u"OK");
  EXPECT_EQ(Ok->ModalResult(), mrOk);
  EXPECT_TRUE(Ok->Default());
  EXPECT_TRUE(Cancel->Cancel());
  // Escape presses the button marked Cancel, and its modal result ends the run. The script runs
  // inside ShowModal, so it has to be registered first.
  ExpectModal<TForm>([&](TForm&) { Key(VK_ESCAPE); });
  EXPECT_EQ(Form->ShowModal(), mrCancel);
}

TEST_F(ControlsTest, AFreedFocusControlIsForgotten) {
  auto* Form = Application().CreateForm<TForm>();
  auto* Label = Make<TLabel>(Form);
  Label->SetParent(Form);
  Label->SetCaption(u"&Find");
  auto* Edit = Make<TEdit>(Form);
  Edit->SetParent(Form);
  Label->SetFocusControl(Edit);
  Form->Show();
  EXPECT_EQ(Form->ActiveControl(), Edit);
  // Freeing the edit must clear two pointers to it, the label's focus control and the form's
  // active control.
  Edit->Free();
  EXPECT_EQ(Label->FocusControl(), nullptr);
  EXPECT_EQ(Form->ActiveControl(), nullptr);
  // Alt+F is the label's accelerator, which would move the focus to the edit. A stale pointer
  // would be followed here.
  Key('F', TShiftState{ssAlt}, Form);
  EXPECT_EQ(Form->ActiveControl(), nullptr);
}

}  // namespace
}  // namespace kvr
