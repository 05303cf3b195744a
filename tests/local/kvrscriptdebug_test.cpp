// Debugged script runs driven from the test thread: breakpoints, stepping, pausing, resuming and
// stopping a real debugger thread, the notifications and completions the session receives, errors of
// a debugged run, and the script's variables as the debugger shows them.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "kvrscript_fixtures.h"

namespace kvr::test {
namespace {

using Strings = std::vector<std::string>;

// The 1-based line of Script that holds Marker first.
int32_t LineOf(std::u16string_view Script, std::u16string_view Marker) {
  const size_t At = Script.find(Marker);
  // A marker that is missing ends the test with an error instead of giving a line number that
  // merely looks valid.
  if (At == std::u16string_view::npos) throw std::runtime_error("no marker " + Utf8(std::u16string(Marker)));
  int32_t Line = 1;
  for (size_t I = 0; I < At; ++I)
    if (Script[I] == u'\n') ++Line;
  return Line;
}

// A status message handler that holds the debugger thread at the message "gate" until the test
// thread lets it go: the run is then known to be running, not paused.
class TGate {
 public:
  void Install(TKVRLocalSessionManager& Session) {
    // The handler keeps a pointer to this gate, so the gate has to exist for as long as the
    // session can still call it.
    Session.SetOnStatusMessage([this](const std::u16string& Message) {
      if (Message != u"gate") return;
      std::unique_lock<std::mutex> Lock(FMutex);
      FReached = true;
      FChanged.notify_all();
      // Waiting releases FMutex, without which WaitReached and Open could never get in. There is
      // no time limit here, so a test that reaches the gate must call Open. FOpen is never
      // cleared, and later "gate" messages pass straight through.
      FChanged.wait(Lock, [this] { return FOpen; });
    });
  }
  void WaitReached() {
    std::unique_lock<std::mutex> Lock(FMutex);
    // Works in either order: if the message came first, FReached is already true and the wait
    // returns at once.
    EXPECT_TRUE(FChanged.wait_for(Lock, std::chrono::seconds(60), [this] { return FReached; }));
  }
  void Open() {
    std::lock_guard<std::mutex> Lock(FMutex);
    FOpen = true;
    FChanged.notify_all();
  }

 private:
  // Guards both flags, which the test thread and the debugger thread share.
  std::mutex FMutex;
  std::condition_variable FChanged;
  bool FReached = false;
  bool FOpen = false;
};

class ScriptDebugTest : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    // These two rows are what the scripts' cursors over Orders return.
    Exec(u"INSERT INTO Orders VALUES ('bolt', 3)");
    Exec(u"INSERT INTO Orders VALUES ('nut', 5)");
    // Comes after the base SetUp, which provides the session.
    Recorder.Install(*Session);
  }
  TKVRLocalScriptManager& PrepareWith(std::u16string_view Text, int32_t N) {
    TKVRLocalScriptManager& Script = Prepare(Text);
    // Scripts without parameters ignore N, and their tests pass 0.
    if (Script.ParamValues().Count() > 0) Script.ParamValues().Items(0)->SetAsInteger(N);
    return Script;
  }
  // As a member of the fixture it is still there during TearDown, when freeing a manager may end a
  // run and send a last completion.
  TDebugRecorder Recorder;
};

// The parameter decides the branch. With n=2 the loop takes i from 1 to 3 and the IF sets t to
// 'big'; with n=1 it stops at 2 and the IF is skipped.
const std::u16string Counting =
    u"SCRIPT (IN n INTEGER)\r\n"
    u"BEGIN\r\n"
    u"  DECLARE c CURSOR WITH RETURN FOR s;\r\n"
    u"  DECLARE i INTEGER DEFAULT 0;\r\n"
    u"  DECLARE t VARCHAR(20);\r\n"
    u"  SET i = 1;\r\n"
    u"  WHILE i <= n DO\r\n"
    u"    SET i = i + 1;\r\n"
    u"  END WHILE;\r\n"
    u"  IF i > 2 THEN\r\n"
    u"    SET t = 'big';\r\n"
    u"  END IF;\r\n"
    u"  PREPARE s FROM 'SELECT Item, Qty FROM Orders ORDER BY Qty';\r\n"
    u"  OPEN c;\r\n"
    u"  SET t = 'end';\r\n"
    u"END";

TEST_F(ScriptDebugTest, ABreakpointPausesAndStepOverAdvancesOneHookCallAtATime) {
  TKVRLocalScriptManager& Script = PrepareWith(Counting, 2);
  const int32_t While = LineOf(Counting, u"WHILE");
  const int32_t Increment = LineOf(Counting, u"SET i = i + 1");
  ASSERT_TRUE(Script.SetBreakpoint(While));
  Status.clear();
  // Debug returns while the script goes on in the debugger thread, so each step below first waits
  // for a notification before it looks at any variable.
  Script.Debug();
  EXPECT_TRUE(Script.Debugging());
  // The last field is true although there is no error: it marks a notification after which the run
  // stands still, whether for a breakpoint, a step or an exception.
  EXPECT_EQ(Recorder.WaitNote(1), (TDebugNote{While, 0, true}));
  EXPECT_EQ(Utf8(Script.GetVariableData(u"i").Value), "1") << "paused before the condition's first test";
  Script.StepOver();
  EXPECT_EQ(Recorder.WaitNote(2), (TDebugNote{Increment, 0, true}));
  EXPECT_EQ(Utf8(Script.GetVariableData(u"i").Value), "1") << "paused before the statement runs";
  Script.StepOver();
  // The body has run once and control is back at the condition, which is a stop of its own on
  // every turn.
  EXPECT_EQ(Recorder.WaitNote(3), (TDebugNote{While, 0, true}));
  EXPECT_EQ(Utf8(Script.GetVariableData(u"i").Value), "2");
  // StepInto changes nothing: still paused at the same place.
  Script.StepInto();
  EXPECT_EQ(Utf8(Script.GetVariableData(u"i").Value), "2");
  // Still three notes, so StepInto did not let the run move on.
  EXPECT_EQ(Recorder.Notes().size(), 3u);
  // Resume runs to the breakpoint again: the WHILE tests its condition once per turn.
  Script.Resume();
  // From i=2 the condition 2 <= 2 holds, the body makes it 3, and the breakpoint on the WHILE
  // stops the run before 3 <= 2 is tested.
  EXPECT_EQ(Recorder.WaitNote(4), (TDebugNote{While, 0, true}));
  EXPECT_EQ(Utf8(Script.GetVariableData(u"i").Value), "3");
  ASSERT_TRUE(Script.RemoveBreakpoint(While));
  Script.Resume();
  // The completion is waited for before the result cursor is fetched, since the run goes on in its
  // own thread after Resume.
  EXPECT_FALSE(Recorder.WaitCompletion(1)) << "a run that ends normally is not stopped";
  EXPECT_EQ(Recorder.Notes().size(), 4u);
  EXPECT_FALSE(Script.Debugging());
  // The caller owns this cursor just as it owns the one from Execute.
  std::unique_ptr<TKVRCursor> Result(Script.GetDebugCursor());
  ASSERT_NE(Result, nullptr);
  EXPECT_EQ(CursorRows(*Result), (Strings{"bolt|3", "nut|5"}));
  EXPECT_EQ(Script.GetDebugCursor(), nullptr) << "handed over once";
  const Strings Reported = ScriptStatus();
  ASSERT_EQ(Reported.size(), 2u);
  EXPECT_EQ(Reported[0], "Executing the script...");
  EXPECT_TRUE(Reported[1].starts_with("The script was executed successfully in ")) << Reported[1];
  EXPECT_EQ(Raised([&] { Script.Pause(); }).second, 701) << "the run is over";
}

TEST_F(ScriptDebugTest, ABreakpointOnAnIfLinePausesBeforeTheConditionIsEvaluated) {
  TKVRLocalScriptManager& Script = PrepareWith(Counting, 1);
  const int32_t If = LineOf(Counting, u"IF i > 2");
  ASSERT_TRUE(Script.SetBreakpoint(If));
  Script.Debug();
  EXPECT_EQ(Recorder.WaitNote(1), (TDebugNote{If, 0, true}));
  EXPECT_EQ(Utf8(Script.GetVariableData(u"t").Value), "NULL");
  Script.StepOver();
  // i is 2: the condition is false and the branch is skipped; the next hook is the PREPARE.
  EXPECT_EQ(Recorder.WaitNote(2).Line, LineOf(Counting, u"PREPARE s"));
  EXPECT_EQ(Utf8(Script.GetVariableData(u"t").Value), "NULL");
  Script.Resume();
  EXPECT_FALSE(Recorder.WaitCompletion(1));
  // The script opened its WITH RETURN cursor, and having taken it over, the test must free it.
  delete Script.GetDebugCursor();
}

// The loop has no way out, so a run ends only when it is stopped from outside, and a test can
// count on it still being under way.
const std::u16string Endless =
    u"SCRIPT ()\r\n"
    u"BEGIN\r\n"
    u"  DECLARE i INTEGER DEFAULT 0;\r\n"
    u"  WHILE TRUE DO\r\n"
    u"    SET i = i + 1;\r\n"
    u"  END WHILE;\r\n"
    u"END";

TEST_F(ScriptDebugTest, PauseStopsARunningScriptBeforeItsNextStatementAndStopEndsIt) {
  TKVRLocalScriptManager& Script = PrepareWith(Endless, 0);
  Status.clear();
  Script.Debug();
  // How far the thread has come is unknown here, so the pause may land on either of the two lines
  // where this script can stop. That is why the check below accepts both.
  Script.Pause();
  const TDebugNote Paused = Recorder.WaitNote(1);
  EXPECT_TRUE(Paused.Line == LineOf(Endless, u"WHILE") || Paused.Line == LineOf(Endless, u"SET i")) << Paused;
  // Only the type is checked, because the value of i depends on how many turns were made before
  // the pause.
  EXPECT_EQ(Script.GetVariableData(u"i").VariableType, 0);
  Script.Stop();
  // Stop came back only once the thread had ended: the completion is already there.
  EXPECT_EQ(Recorder.Completions(), std::vector<bool>{true});
  EXPECT_FALSE(Script.Debugging());
  EXPECT_EQ(Recorder.Notes().size(), 1u);
  const Strings Reported = ScriptStatus();
  ASSERT_EQ(Reported.size(), 2u);
  EXPECT_TRUE(Reported[1].starts_with("The execution of the script did not complete and was stopped at "))
      << Reported[1];
  EXPECT_TRUE(Reported[1].ends_with(" seconds")) << Reported[1];
  EXPECT_EQ(Script.GetDebugCursor(), nullptr);
  EXPECT_EQ(Raised([&] { Script.Stop(); }).second, 701);
}

TEST_F(ScriptDebugTest, StopEndsARunThatNeverPaused) {
  TKVRLocalScriptManager& Script = PrepareWith(Endless, 0);
  Script.Debug();
  Script.Stop();
  EXPECT_EQ(Recorder.Completions(), std::vector<bool>{true});
  // A stop shows up as a completion only and brings no notification of its own.
  EXPECT_TRUE(Recorder.Notes().empty());
}

TEST_F(ScriptDebugTest, DebugWhileAnEarlierRunIsUnderWayStopsThatRunFirst) {
  struct TCase {
    const char* Name;
    bool PauseFirst;
  } Cases[] = {{"paused", true}, {"running", false}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // A recorder for each case lets its counts start at zero. It takes over the session's
    // callbacks from the fixture's recorder.
    TDebugRecorder Local;
    Local.Install(*Session);
    // A newly prepared script has no breakpoints, so the one set in the paused case does not
    // disturb the running case.
    TKVRLocalScriptManager& Script = PrepareWith(Endless, 0);
    const int32_t Increment = LineOf(Endless, u"SET i");
    if (C.PauseFirst) {
      ASSERT_TRUE(Script.SetBreakpoint(Increment));
      Script.Debug();
      EXPECT_EQ(Local.WaitNote(1).Line, Increment);
    } else {
      Script.Debug();
    }
    // Never hangs: the earlier run ends, reported stopped, before the new one starts.
    Script.Debug();
    // Completion 1 belongs to the earlier run, and true says it was cut off rather than finished.
    EXPECT_TRUE(Local.WaitCompletion(1));
    EXPECT_TRUE(Script.Debugging());
    if (C.PauseFirst) {
      EXPECT_EQ(Local.WaitNote(2).Line, Increment) << "the new run pauses at the breakpoint";
      // The body has not run yet in the new run, so i shows its DEFAULT again and not a count
      // carried over.
      EXPECT_EQ(Utf8(Script.GetVariableData(u"i").Value), "0") << "a fresh run";
    }
    // Ends the second run while Local still exists, because its callbacks would otherwise be
    // called after the recorder is gone.
    Script.Stop();
    EXPECT_EQ(Local.Completions(), (std::vector<bool>{true, true}));
  }
  // The session's callbacks still point to the last Local, which no longer exists, so the
  // fixture's recorder is put back before TearDown.
  Recorder.Install(*Session);
}

TEST_F(ScriptDebugTest, AStepOverOrResumeGivenWhileRunningLeavesNoSignalBehind) {
  // The status message is the statement at which the gate holds the run, and the breakpoint sits
  // on the very next one. A release kept from before would show up there as a pause that ends by
  // itself.
  const std::u16string Text =
      u"SCRIPT ()\r\n"
      u"BEGIN\r\n"
      u"  DECLARE t VARCHAR(20) DEFAULT 'before';\r\n"
      u"  SET STATUS MESSAGE TO 'gate';\r\n"
      u"  SET t = 'after';\r\n"
      u"END";
  TGate Gate;
  Gate.Install(*Session);
  TKVRLocalScriptManager& Script = PrepareWith(Text, 0);
  const int32_t After = LineOf(Text, u"SET t = 'after'");
  ASSERT_TRUE(Script.SetBreakpoint(After));
  Script.Debug();
  // From here to Open the debugger thread is known to be inside the status message handler.
  Gate.WaitReached();
  // The run is inside a statement, not waiting: nothing to release, and nothing to read.
  Script.StepOver();
  Script.Resume();
  EXPECT_EQ(Script.GetVariableData(u"t").VariableType, -1) << "values are read only while paused";
  Gate.Open();
  EXPECT_EQ(Recorder.WaitNote(1), (TDebugNote{After, 0, true}));
  const TKVRVariableData Data = Script.GetVariableData(u"t");
  EXPECT_EQ(Data.VariableType, 0) << "still paused";
  // The pause holds with t unchanged. Had StepOver or Resume been remembered, the SET could have
  // run by now and the value would be 'after'.
  EXPECT_EQ(Utf8(Data.Value), "before");
  EXPECT_TRUE(Recorder.Completions().empty());
  Script.Resume();
  EXPECT_FALSE(Recorder.WaitCompletion(1));
}

TEST_F(ScriptDebugTest, AFailingRunIsReportedOnceAndRaisesNothing) {
  const std::u16string Raise =
      u"SCRIPT ()\r\nBEGIN\r\n  DECLARE i INTEGER;\r\n  SET i = 1;\r\n  RAISE ERROR CODE 7003 MESSAGE 'x';\r\n"
      u"  SET i = 2;\r\nEND";
  const std::u16string Missing =
      u"SCRIPT ()\r\nBEGIN\r\n  DECLARE i INTEGER;\r\n  SET i = 1;\r\n"
      u"  EXECUTE IMMEDIATE 'SELECT * FROM Missing';\r\n  SET i = 2;\r\nEND";
  struct TCase {
    const char* Name;
    // A reference is enough, since Raise and Missing are declared before the table and outlive it.
    const std::u16string& Text;
    int32_t Line;
  } Cases[] = {
      {"RAISE", Raise, LineOf(Raise, u"RAISE")},
      {"failing statement", Missing, LineOf(Missing, u"EXECUTE")},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TDebugRecorder Local;
    Local.Install(*Session);
    TKVRLocalScriptManager& Script = PrepareWith(C.Text, 0);
    // Without this wish the run doesn't wait on an error: it sends one notification and ends
    // without a Resume.
    Script.SetWantDebugExceptions(false);
    Script.Debug();
    // A run that ends through its own error also counts as stopped, although nobody called Stop.
    EXPECT_TRUE(Local.WaitCompletion(1));
    const std::vector<TDebugNote> Notes = Local.Notes();
    ASSERT_EQ(Notes.size(), 1u);
    EXPECT_EQ(Notes[0].Line, C.Line);
    // The two cases fail with different errors, so only the presence of a code is checked. The
    // recorder gives 0 solely when there was no exception.
    EXPECT_NE(Notes[0].ErrorCode, 0);
    EXPECT_FALSE(Notes[0].PauseOnException);
    EXPECT_EQ(Script.GetDebugCursor(), nullptr);
  }
  Recorder.Install(*Session);
}

TEST_F(ScriptDebugTest, WithDebugExceptionsTheRunPausesOnTheFailingStatement) {
  const std::u16string Text =
      u"SCRIPT ()\r\nBEGIN\r\n  DECLARE i INTEGER;\r\n  SET i = 1;\r\n"
      u"  EXECUTE IMMEDIATE 'SELECT * FROM Missing';\r\n  SET i = 2;\r\nEND";
  TKVRLocalScriptManager& Script = PrepareWith(Text, 0);
  Script.SetWantDebugExceptions(true);
  Script.Debug();
  const TDebugNote Note = Recorder.WaitNote(1);
  EXPECT_EQ(Note.Line, LineOf(Text, u"EXECUTE"));
  EXPECT_NE(Note.ErrorCode, 0) << "the notification carries the exception";
  EXPECT_TRUE(Note.PauseOnException);
  // The run stands on the failing statement, and the SET i = 2 after it has not been reached.
  EXPECT_EQ(Utf8(Script.GetVariableData(u"i").Value), "1");
  // Resuming does not carry on after the failed statement; it lets the run end, and the completion
  // says stopped.
  Script.Resume();
  EXPECT_TRUE(Recorder.WaitCompletion(1));
  EXPECT_EQ(Recorder.Notes().size(), 1u) << "already reported by the pause";
}

TEST_F(ScriptDebugTest, VariablesShowNamesTypesAndValuesWhilePaused) {
  const std::u16string Text =
      u"SCRIPT (IN n INTEGER)\r\n"
      u"BEGIN\r\n"
      u"  DECLARE c CURSOR WITH RETURN FOR s;\r\n"
      u"  DECLARE c2 CURSOR FOR s2;\r\n"
      u"  DECLARE c3 CURSOR FOR s3;\r\n"
      u"  DECLARE i, u INTEGER;\r\n"
      u"  DECLARE t VARCHAR(20) DEFAULT 'big';\r\n"
      u"  DECLARE a INTEGER ARRAY[5];\r\n"
      u"  DECLARE q STATEMENT;\r\n"
      u"  DECLARE item VARCHAR(20);\r\n"
      u"  SET i = n + 1;\r\n"
      u"  SET a[1] = 1;\r\n"
      u"  SET a[3] = 3;\r\n"
      u"  PREPARE s FROM 'SELECT Item, Qty FROM Orders';\r\n"
      u"  PREPARE s2 FROM 'SELECT Qty FROM Orders';\r\n"
      u"  OPEN c;\r\n"
      u"  FETCH FIRST FROM c INTO item, u;\r\n"
      u"  FETCH NEXT FROM c INTO item, u;\r\n"
      u"  SET u = NULL;\r\n"
      u"  PREPARE q FROM 'SELECT Qty\r\nFROM Orders';\r\n"
      u"  SET t = 'end';\r\n"
      u"END";
  TKVRLocalScriptManager& Script = PrepareWith(Text, 2);
  const int32_t End = LineOf(Text, u"SET t = 'end'");
  ASSERT_TRUE(Script.SetBreakpoint(End));
  Script.Debug();
  EXPECT_EQ(Recorder.WaitNote(1).Line, End);

  TKVRStringsList Names;
  // An entry put in beforehand shows that GetVariableNames replaces the contents of the list
  // instead of adding to them.
  Names.Add(u"stale");
  Script.GetVariableNames(Names);
  std::vector<std::u16string> Listed;
  for (int32_t I = 0; I < Names.Count(); ++I) Listed.push_back(Names.Strings(I));
  // The parameter comes first, then the names in the order of declaration, each cursor followed
  // directly by the statement it is declared for.
  EXPECT_EQ(Listed,
            (std::vector<std::u16string>{u"n", u"c", u"s", u"c2", u"s2", u"c3", u"s3", u"i", u"u", u"t", u"a", u"q",
                                         u"item"}));

  // Names are found regardless of case and returned as declared. The types seen here are 0 for
  // parameters and plain variables, 1 for arrays, 3 for cursors and 4 for statements. The array
  // counts 3, its highest index set, not its size of 5, and a[2] reads as NULL. Cursor c stands on
  // the second of two rows, so BOF and EOF are both false. The line break in q's SQL is shown as
  // one space.
  struct TCase {
    const char16_t* Asked;
    const char16_t* Name;
    int32_t Type;
    int32_t Line;
    const char16_t* DataType;
    int32_t Count;
    const char16_t* Value;
  } Cases[] = {
      {u"n", u"n", 0, 1, u"INTEGER", 0, u"2"},
      {u"I", u"i", 0, 6, u"INTEGER", 0, u"3"},
      {u"u", u"u", 0, 6, u"INTEGER", 0, u"NULL"},
      {u"t", u"t", 0, 7, u"VARCHAR(20)", 0, u"big"},
      {u"a", u"a", 1, 8, u"INTEGER", 3, u"[1, NULL, 3]"},
      {u"c", u"c", 3, 3, u"", 2, u"Sensitive=TRUE, BOF=FALSE, EOF=FALSE"},
      {u"c2", u"c2", 3, 4, u"", 0, u"Not Open"},
      {u"c3", u"c3", 3, 5, u"", 0, u"Not Prepared"},
      {u"s3", u"s3", 4, 5, u"", 0, u"Not Prepared"},
      {u"q", u"q", 4, 9, u"", 0, u"SELECT Qty FROM Orders"},
      {u"nothing", u"", -1, 0, u"", 0, u""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.Asked));
    const TKVRVariableData Data = Script.GetVariableData(C.Asked);
    EXPECT_EQ(Utf8(Data.Name), Utf8(C.Name));
    EXPECT_EQ(Data.VariableType, C.Type);
    EXPECT_EQ(Data.Line, C.Line);
    EXPECT_EQ(Utf8(Data.DataType), Utf8(C.DataType));
    EXPECT_EQ(Data.Count, C.Count);
    EXPECT_EQ(Utf8(Data.Value), Utf8(C.Value));
  }
  // The statement a cursor is declared over shows its SQL as prepared.
  const TKVRVariableData Statement = Script.GetVariableData(u"s");
  EXPECT_EQ(Statement.VariableType, 4);
  EXPECT_EQ(Utf8(Statement.Value), "SELECT Item, Qty FROM Orders");
  const TKVRVariableData Over = Script.GetVariableData(u"s2");
  EXPECT_EQ(Over.VariableType, 4);
  EXPECT_EQ(Utf8(Over.Value), "SELECT Qty FROM Orders");

  Script.Resume();
  EXPECT_FALSE(Recorder.WaitCompletion(1));
  // Outside the run the record is empty again.
  EXPECT_EQ(Script.GetVariableData(u"i").VariableType, -1);
  delete Script.GetDebugCursor();
}

TEST_F(ScriptDebugTest, FreeingTheManagerStopsAPausedRun) {
  TKVRLocalScriptManager& Script = PrepareWith(Endless, 0);
  ASSERT_TRUE(Script.SetBreakpoint(LineOf(Endless, u"SET i")));
  Script.Debug();
  Recorder.WaitNote(1);
  TKVRScriptManager* Manager = Managers.back();
  // The manager is taken off the list because it is freed here, and TearDown would otherwise free
  // it again. Script refers to the same object and must not be used after that.
  Managers.pop_back();
  Database->FreeScriptManager(Manager);
  // Read without waiting: freeing the manager returns only after the paused run has ended and
  // reported its completion.
  EXPECT_EQ(Recorder.Completions(), std::vector<bool>{true});
}

}  // namespace
}  // namespace kvr::test
