// The debugger trace: the line's parts, the format overload, the unit lines, whole lines from many
// threads; and the application-exiting flag, in a child program whose application runs and ends.
#include "framework/dialogs/fwstores.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/component/cmpdispatcher.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlutf.h"
#include "tests/framework/dialogs/fwtestsupport.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Compares the debugger trace with whole expected strings, and checks what the exiting flag does
// to the framework once Run has returned. The trace tests put in a sink that collects lines, with
// clock and title fixed so that the text can be spelled out. Two tests need the state of a fresh
// process, so each starts this same binary again, filtered to one disabled ExitingChild test. The
// child writes its findings to a pipe whose descriptor number stands in its environment, and the
// parent compares the collected text and the exit status.
extern char** environ;

namespace kvr {
namespace {

class TraceTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    // TraceStamp spells out the very clock time set here, so the two must change together.
    SetTraceScene();
  }
};

TEST_F(TraceTest, LineCarriesTitleFirstAndDateAndTimeLast) {
  TTraceCapture Capture;
  struct TCase {
    std::u16string Expected;
    // A lambda without captures converts to a plain function pointer, so each row can hold a call
    // with its own argument types.
    void (*Trace)();
  };
  const TCase Cases[] = {
      {u"ZTSys x", [] { DebugTrace(u"x"); }},
      {u"ZTSys People has 42 rows", [] { DebugTrace(u"%s has %d rows", u"People", 42); }},
      {u"ZTSys 100% of 7", [] { DebugTrace(u"100%% of %d", 7); }},
      // A placeholder without a value stays; the value is inserted literally, never expanded.
      {u"ZTSys %d and %s", [] { DebugTrace(u"%s and %s", u"%d"); }},
  };
  for (const TCase& C : Cases) {
    // The comparison is with a vector of one line, so the line of the case before has to go.
    Capture.Clear();
    C.Trace();
    EXPECT_EQ(Capture.Lines(), std::vector<std::u16string>{C.Expected + TraceStamp}) << Utf16ToUtf8(C.Expected);
  }
}

TEST_F(TraceTest, LinesFollowTheFormatSettingsAndTheClock) {
  TTraceCapture Capture;
  TFormatSettings Saved = FormatSettings();
  TFormatSettings Changed = Saved;
  Changed.ShortDateFormat = u"dd/mm/yyyy";
  Changed.DateSeparator = u'/';
  SetFormatSettings(Changed);
  // Day 31 cannot pass for a month, so a swapped day and month would show, and 23 shows a 24-hour
  // clock.
  HarnessClock().SetNow(EncodeDate(2025, 12, 31) + EncodeTime(23, 59, 58, 0));
  DebugTrace(u"late");
  // Restored before the comparison, so the tests that follow get the usual date form whatever the
  // result.
  SetFormatSettings(Saved);
  EXPECT_EQ(Capture.Lines(), std::vector<std::u16string>{u"ZTSys late 31/12/2025 23:59:58"});
}

TEST_F(TraceTest, UnitLinesCarryNoTitleOrTime) {
  TTraceCapture Capture;
  FrameworkFunctionsInitialization();
  FrameworkFunctionsFinalization();
  EXPECT_EQ(Capture.Lines(),
            (std::vector<std::u16string>{u"uFrameworkFunctions Initialization", u"uFrameworkFunctions Finalization"}));
}

TEST_F(TraceTest, NothingIsWrittenOnceTheSinkIsGone) {
  std::vector<std::u16string> Seen;
  // The sink holds a reference to Seen, so it must be taken out before this function returns.
  TfwTraceSink Previous = SetDebugTraceSink([&](const std::u16string& Line) { Seen.push_back(Line); });
  DebugTrace(u"one");
  SetDebugTraceSink(std::move(Previous));
  DebugTrace(u"two");
  EXPECT_EQ(Seen, std::vector<std::u16string>{u"ZTSys one" + std::u16string(TraceStamp)});
}

TEST_F(TraceTest, EightThreadsTracingAtOnceGiveWholeLines) {
  TTraceCapture Capture;
  // The title other threads use is the one the GUI thread last saw.
  DebugTrace(u"start");
  constexpr int Threads = 8, PerThread = 250;
  std::vector<std::thread> Workers;
  for (int T = 0; T < Threads; ++T) {
    // T is copied because the loop goes on changing it while the thread runs.
    Workers.emplace_back([T] {
      for (int I = 0; I < PerThread; ++I) DebugTrace(u"thread %d line %d with a longer tail of text", T, I);
    });
  }
  // Reading before every thread has ended would miss lines, and destroying a thread that was not
  // joined ends the program.
  for (auto& W : Workers) W.join();
  std::vector<std::u16string> Lines = Capture.Lines();
  // 8 threads with 250 lines each and the opening line make 2001. The begin() + 1 below also needs
  // at least one line.
  ASSERT_EQ(Lines.size(), size_t{Threads * PerThread + 1});
  std::set<std::u16string> Expected;
  for (int T = 0; T < Threads; ++T)
    for (int I = 0; I < PerThread; ++I)
      Expected.insert(u"ZTSys thread " + Utf8ToUtf16(std::to_string(T)) + u" line " + Utf8ToUtf16(std::to_string(I)) +
                      u" with a longer tail of text" + TraceStamp);
  // The threads interleave in no fixed order, hence sets. With 2000 lines received and 2000
  // different ones expected, equal sets also rule out a line that came twice.
  std::set<std::u16string> Got(Lines.begin() + 1, Lines.end());
  EXPECT_EQ(Got, Expected);
}

// ---- The exiting flag, in a child program ----

void Report(const std::string& Line) {
  // Without the variable, as when the disabled tests are started by hand, nothing is reported.
  const char* Fd = std::getenv("KVR_FW_REPORT_FD");
  if (Fd == nullptr) return;
  std::string Text = Line + "\n";
  ssize_t Ignored = write(std::atoi(Fd), Text.data(), Text.size());
  (void)Ignored;
}

// Run leaves AppExiting true behind it, so this must not share a process with other tests; the
// DISABLED_ prefix keeps it out of the ordinary run.
TEST(ExitingChild, DISABLED_Run) {
  TTraceCapture Capture;
  FrameworkFunctionsInitialization();
  HarnessClock().SetNow(EncodeDate(2024, 3, 7) + EncodeTime(9, 30, 0, 0));
  Application().SetTitle(u"ZTSys");
  auto* Main = Application().CreateForm<TForm>();
  Main->OnClose = [](TObject*, TCloseAction&) { Report(AppExiting() ? "closing: exiting" : "closing: not exiting"); };
  // Sent before the exit, so it enters the history; the later "Hello" must not.
  ShowTimedMessage(u"Before", 1000);
  // Queued, because the close has to happen inside Run, where it brings the loop to its end.
  MainThread().Queue([Main] { Main->Close(); });
  Report(AppExiting() ? "before run: exiting" : "before run: not exiting");
  Application().Run();
  Report(AppExiting() ? "after run: exiting" : "after run: not exiting");
  Report(FrameworkFunctions() == nullptr ? "functions: nil" : "functions: made");
  Report(ListIDStore() == nullptr ? "lookup lists: nil" : "lookup lists: made");
  Capture.Clear();
  ShowTimedMessage(u"Hello");
  for (const std::u16string& Line : Capture.Lines()) Report("trace: " + Utf16ToUtf8(Line));
  Report("history: " + std::to_string(TimedMessageForm()->HistoryList->Count()) + " " +
         Utf16ToUtf8(TimedMessageForm()->HistoryList->MostRecent()));
}

std::string RunChild(const std::string& Case, int& Status) {
  int Pipe[2];
  if (pipe(Pipe) != 0) return "pipe failed";
  std::vector<std::string> EnvText;
  // A filter, shard or output setting meant for the parent would otherwise steer the child too.
  // Searching backwards from position 0 tests for a prefix.
  for (char** E = environ; *E != nullptr; ++E)
    if (std::string(*E).rfind("GTEST_", 0) != 0) EnvText.emplace_back(*E);
  EnvText.push_back("KVR_FW_REPORT_FD=" + std::to_string(Pipe[1]));
  std::vector<char*> Env;
  // Pointers are taken only once EnvText is complete, since a growing vector moves its strings.
  for (auto& E : EnvText) Env.push_back(E.data());
  Env.push_back(nullptr);
  std::string Self = "/proc/self/exe";
  std::string Filter = "--gtest_filter=ExitingChild.DISABLED_" + Case;
  std::string Disabled = "--gtest_also_run_disabled_tests";
  char* Argv[] = {Self.data(), Filter.data(), Disabled.data(), nullptr};
  pid_t Child = 0;
  if (posix_spawn(&Child, Self.c_str(), nullptr, nullptr, Argv, Env.data()) != 0) return "spawn failed";
  // While the parent holds a write end of its own, read would never see the end of the data.
  close(Pipe[1]);
  std::string Output;
  char Buffer[256];
  for (;;) {
    ssize_t Got = read(Pipe[0], Buffer, sizeof Buffer);
    if (Got <= 0) break;
    Output.append(Buffer, static_cast<size_t>(Got));
  }
  close(Pipe[0]);
  // Waiting comes after draining: a child blocked on a full pipe would never exit.
  waitpid(Child, &Status, 0);
  return Output;
}

TEST(ExitingTest, FlagRisesWhenRunEndsAndTimedMessagesThenOnlyTrace) {
  int Status = -1;
  EXPECT_EQ(RunChild("Run", Status),
            "before run: not exiting\n"
            "closing: not exiting\n"
            "after run: exiting\n"
            "functions: nil\n"
            "lookup lists: nil\n"
            "trace: *** \"Hello\" ShowTimedMessage called after AppExiting\n"
            "history: 1 Before\n");
  // A crash after the last report would leave the text correct, so the exit status is checked as
  // well.
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
}

// A fresh process's counter: the first unique name is "_1".
TEST(ExitingChild, DISABLED_FreshCounter) {
  TfwFrameworkFunctions* Functions = FrameworkFunctions();
  Report(Functions == nullptr ? "functions: nil" : "functions: made");
  if (Functions == nullptr) return;
  Report(Utf16ToUtf8(Functions->GetSafeName(u"%%%")));
  Report(Utf16ToUtf8(Functions->GetSafeName(u"$ ")));
}

TEST(ExitingTest, UniqueNamesCountFromOneInEachRun) {
  int Status = -1;
  // Both names draw on one counter, which other tests may already have moved in this process; only
  // a new one surely starts at 1.
  EXPECT_EQ(RunChild("FreshCounter", Status), "functions: made\n_1\n_2\n");
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
}

}  // namespace
}  // namespace kvr
