// The script data set: statements turned into a script, runs with parameters in and out and a
// result cursor, and debugged runs driven from the test thread, which receives the debugger's events
// by draining the dispatcher.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/components/kvrscript.h"
#include "platform/component/cmpdispatcher.h"
#include "tests/components/kvrquery_fixtures.h"

namespace kvr::test {
namespace {

using Strings = std::vector<std::string>;

class ScriptTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    MainThread();
    // Later expectations rest on these two rows: bolt with 3 and nut with 5, in that order when
    // sorted by Qty.
    Exec(u"CREATE TABLE Orders (Item VARCHAR(20), Qty INTEGER)");
    Exec(u"INSERT INTO Orders VALUES ('bolt', 3)");
    Exec(u"INSERT INTO Orders VALUES ('nut', 5)");
  }
  void TearDown() override {
    // Nothing queued for a freed component may run later.
    MainThread().CheckSynchronize();
    QueryTest::TearDown();
  }
  TKVRScript* NewScript(std::u16string_view Text = {}) {
    TKVRScript* Script = Make<TKVRScript>(Root.get());
    Script->SetSessionName(u"S");
    Script->SetDatabaseName(u"D");
    // Without a text the SQL stays empty, which is what the tests of refused calls need.
    if (!Text.empty()) Script->SetSQLText(Text);
    return Script;
  }
  // Drains the dispatcher on this thread until Done, for at most a minute.
  template <class P>
  static bool DrainUntil(P Done) {
    // One limit covers the whole wait, on a clock that does not jump when the system time is set.
    const auto Limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Done()) {
      if (std::chrono::steady_clock::now() > Limit) return false;
      // The pause is taken only when the dispatcher had nothing to run, so queued events are
      // handled without delay and an idle wait does not spin. Done is asked again after each
      // round.
      if (!MainThread().CheckSynchronize()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
};

// ---- Converting statements ----

TEST_F(ScriptTest, ConvertSQLMakesOneExecuteImmediateLinePerStatement) {
  // Expected is the whole text after the conversion. TabSize is the number of spaces before each
  // EXECUTE IMMEDIATE; SCRIPT, BEGIN and END stay at the margin. Each quote inside a statement is
  // doubled once more, so 'it''s' becomes ''it''''s''. A semicolon splits only outside quotes and
  // comments.
  struct TCase {
    const char* Name;
    std::u16string_view Text;
    int32_t TabSize;
    Strings Expected;
  } Cases[] = {
      {"two statements", u"a; b;", 0,
       {"SCRIPT ()", "BEGIN", "EXECUTE IMMEDIATE 'a';", "EXECUTE IMMEDIATE 'b';", "END"}},
      {"indented", u"a; b", 2, {"SCRIPT ()", "BEGIN", "  EXECUTE IMMEDIATE 'a';", "  EXECUTE IMMEDIATE 'b';", "END"}},
      {"quote doubled", u"SELECT 'it''s' FROM T;UPDATE T SET A = 'x'", 0,
       {"SCRIPT ()", "BEGIN", "EXECUTE IMMEDIATE 'SELECT ''it''''s'' FROM T';",
        "EXECUTE IMMEDIATE 'UPDATE T SET A = ''x''';", "END"}},
      {"semicolon in quotes", u"SELECT ';' FROM T; b", 0,
       {"SCRIPT ()", "BEGIN", "EXECUTE IMMEDIATE 'SELECT '';'' FROM T';", "EXECUTE IMMEDIATE 'b';", "END"}},
      {"semicolon in a comment", u"SELECT A /* ; */ FROM T; b", 0,
       {"SCRIPT ()", "BEGIN", "EXECUTE IMMEDIATE 'SELECT A /* ; */ FROM T';", "EXECUTE IMMEDIATE 'b';", "END"}},
      {"empty statement skipped", u"a;;b", 0,
       {"SCRIPT ()", "BEGIN", "EXECUTE IMMEDIATE 'a';", "EXECUTE IMMEDIATE 'b';", "END"}},
      {"blank statements skipped", u" ; a ;  ; b ; ", 1,
       {"SCRIPT ()", "BEGIN", " EXECUTE IMMEDIATE 'a';", " EXECUTE IMMEDIATE 'b';", "END"}},
      {"nothing", u"   ", 0, {"SCRIPT ()", "BEGIN", "END"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TKVRScript* Script = NewScript();
    Script->SQL().SetText(C.Text);
    // The conversion works in place: it reads the statements from SQL and leaves the script in the
    // same list.
    Script->ConvertSQL(C.TabSize);
    EXPECT_EQ(Lines(Script->SQL()), C.Expected);
  }
}

TEST_F(ScriptTest, AConvertedScriptRunsItsStatements) {
  // One text joins the awkward cases: a doubled quote, a semicolon inside quotes and an empty
  // statement between two real ones.
  TKVRScript* Script = NewScript(u"INSERT INTO Orders VALUES ('it''s; odd', 7);;UPDATE Orders SET Qty = Qty + 1");
  Script->ConvertSQL(2);
  Script->ExecScript();
  // No cursor is declared for return, so the run leaves no result to be open over.
  EXPECT_FALSE(Script->Active());
  TKVRQuery* Query = NewQuery(u"SELECT Item, Qty FROM Orders ORDER BY Qty");
  Query->Open();
  // The update runs after the insert and reaches all three rows: 3 becomes 4, 5 becomes 6 and 7
  // becomes 8. The text comes back with its single quote and its semicolon.
  EXPECT_EQ(Rows(*Query), (Strings{"bolt|4", "nut|6", "it's; odd|8"}));
}

// ---- Running ----

const std::u16string Totals =
    u"SCRIPT (IN n INTEGER, OUT total INTEGER)\r\n"
    u"BEGIN\r\n"
    u"  DECLARE c CURSOR WITH RETURN FOR s;\r\n"
    u"  SET total = n * 2 - 2;\r\n"
    u"  PREPARE s FROM 'SELECT Item, Qty FROM Orders ORDER BY Qty';\r\n"
    u"  OPEN c;\r\n"
    u"END";

TEST_F(ScriptTest, ExecScriptPassesParamsInAndBackAndOpensOverTheResult) {
  TKVRScript* Script = NewScript(Totals);
  // Preparing fills Params from the script's heading, in its order. It has to come before
  // ParamByName, because the list is empty until then.
  Script->Prepare();
  ASSERT_EQ(Script->ParamCount(), 2);
  EXPECT_EQ(U8(Script->Params().Items(0)->Name()), "n");
  EXPECT_EQ(Script->Params().Items(1)->ParamType(), ptOutput);
  Script->ParamByName(u"n")->SetAsInteger(10);
  Script->ExecScript();
  ASSERT_TRUE(Script->Active());
  EXPECT_EQ(Rows(*Script), (Strings{"bolt|3", "nut|5"}));
  // With n at 10 the script computes 10 * 2 - 2 = 18. The value can be read while the result is
  // still open.
  EXPECT_EQ(Script->ParamByName(u"total")->AsInteger(), 18);
  Script->Close();
  // A new text disconnects and empties Params; the next preparation fills them again.
  Script->SetSQLText(u"SCRIPT (OUT x INTEGER) BEGIN SET x = 4; END");
  EXPECT_FALSE(Script->Prepared());
  EXPECT_EQ(Script->ParamCount(), 0);
  // No Prepare is called here: ExecScript prepares the new text itself, which is why Params holds
  // x afterwards.
  Script->ExecScript();
  EXPECT_FALSE(Script->Active());
  ASSERT_EQ(Script->ParamCount(), 1);
  EXPECT_EQ(Script->ParamByName(u"x")->AsInteger(), 4);
}

TEST_F(ScriptTest, EmptyTextsAndMisuseAreRefusedWithTheirMessages) {
  // Two scripts keep the refusals apart: one has no text at all, the other has a text but was
  // never prepared.
  TKVRScript* Empty = NewScript();
  TKVRScript* Unprepared = NewScript(Totals);
  // Two rules show in the messages. Calls that steer a run need one being debugged, while the
  // breakpoint calls and EndDebugScript ask for preparation first.
  struct TCase {
    const char* Name;
    std::function<void()> Call;
    const char* Message;
  } Cases[] = {
      {"ExecScript", [&] { Empty->ExecScript(); }, "No SQL script specified"},
      {"Prepare", [&] { Empty->Prepare(); }, "No SQL script specified"},
      {"StartDebugScript", [&] { Empty->StartDebugScript(); }, "No SQL script specified"},
      {"Pause", [&] { Unprepared->Pause(); }, "Script is not currently being debugged"},
      {"StepOver", [&] { Unprepared->StepOver(); }, "Script is not currently being debugged"},
      {"Resume", [&] { Unprepared->Resume(); }, "Script is not currently being debugged"},
      {"Stop", [&] { Unprepared->Stop(); }, "Script is not currently being debugged"},
      {"GetDebugVariable", [&] { Unprepared->GetDebugVariable(u"x"); }, "Script is not currently being debugged"},
      {"SetBreakpoint", [&] { Unprepared->SetBreakpoint(3); }, "Script has not been prepared"},
      {"BreakpointSet", [&] { Unprepared->BreakpointSet(3); }, "Script has not been prepared"},
      {"RemoveBreakpoint", [&] { Unprepared->RemoveBreakpoint(3); }, "Script has not been prepared"},
      {"EndDebugScript", [&] { Unprepared->EndDebugScript(); }, "Script has not been prepared"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(Failure(C.Call), C.Message);
  }
  EXPECT_FALSE(Empty->Active());
  EXPECT_FALSE(Empty->Prepared());
  EXPECT_TRUE(Empty->DatabaseFlags().Empty()) << "a refused preparation holds no database";
  // A prepared script that is not running still refuses the run's operations.
  Unprepared->Prepare();
  EXPECT_EQ(Failure([&] { Unprepared->Pause(); }), "Script is not currently being debugged");
  // Once the script is prepared, a line without a statement is answered with false and not with an
  // exception.
  EXPECT_FALSE(Unprepared->SetBreakpoint(1)) << "line 1 holds no statement";
}

// ---- Debugging ----

// Five lines; line 3 holds the first statement, line 4 the next.
const std::u16string Debugged =
    u"SCRIPT ()\r\n"
    u"BEGIN DECLARE c CURSOR WITH RETURN FOR s; DECLARE a INTEGER ARRAY[5]; SET a[1] = 1; SET a[3] = 3;\r\n"
    u"  PREPARE s FROM 'SELECT Item, Qty FROM Orders ORDER BY Qty';\r\n"
    u"  OPEN c;\r\n"
    u"END";

// One debugger event as the handler saw it. Paused is read during the call, as the state may have
// changed by the time a test looks. ErrorCode is 0 without an exception, the engine's code for an
// EKVRError, and -1 for another exception.
struct TNote {
  int32_t Line;
  bool OnTestThread;
  bool Paused;
  int32_t ErrorCode;
};

// All scripts made by NewDebugged write to the same Notes and Completions. The counts run on from
// one script or run to the next unless a test clears them.
class ScriptDebugTest : public ScriptTest {
 protected:
  TKVRScript* NewDebugged(std::u16string_view Text) {
    TKVRScript* Script = NewScript(Text);
    const std::thread::id Here = std::this_thread::get_id();
    Script->OnDebugNotification = [this, Here](TObject* Sender, int32_t Line, const Exception* Raised) {
      // The cast of a null pointer gives null, so an event without an exception needs no test of
      // its own here; the last expression below tells it from a foreign exception.
      const auto* Error = dynamic_cast<const EKVRError*>(Raised);
      Notes.push_back({Line, std::this_thread::get_id() == Here, static_cast<TKVRScript*>(Sender)->Paused(),
                       Error != nullptr ? Error->ErrorCode() : (Raised != nullptr ? -1 : 0)});
    };
    Script->OnDebugCompletion = [this](TObject*) { ++Completions; };
    return Script;
  }
  bool WaitNotes(size_t Count) {
    // Count is a total since the last clearing, not the number of new events. More than Count also
    // ends the wait, so tests that need an exact number check it separately.
    return DrainUntil([&] { return Notes.size() >= Count; });
  }
  std::vector<TNote> Notes;
  int32_t Completions = 0;
};

TEST_F(ScriptDebugTest, ABreakpointPausesOnTheOwnersThreadAndTheRunEndsOverItsResult) {
  TKVRScript* Script = NewDebugged(Debugged);
  Script->Prepare();
  // Breakpoints need a prepared script, so this cannot come before Prepare.
  ASSERT_TRUE(Script->SetBreakpoint(3));
  EXPECT_TRUE(Script->BreakpointSet(3));
  int32_t Starts = 0;
  Script->OnDebugStart = [&](TObject*) { ++Starts; };
  Script->StartDebugScript();
  EXPECT_TRUE(Script->Debugging());
  // The count is already 1 without any draining: OnDebugStart is called inside StartDebugScript,
  // unlike the events that follow.
  EXPECT_EQ(Starts, 1);
  ASSERT_TRUE(WaitNotes(1));
  EXPECT_EQ(Notes[0].Line, 3);
  EXPECT_TRUE(Notes[0].OnTestThread);
  EXPECT_TRUE(Notes[0].Paused);
  EXPECT_EQ(Notes[0].ErrorCode, 0);
  EXPECT_TRUE(Script->Paused());

  const TKVRDebugVariable Array = Script->GetDebugVariable(u"a");
  EXPECT_EQ(Array.VariableType, vtArray);
  EXPECT_EQ(U8(Array.Value), "[1, NULL, 3]");
  EXPECT_EQ(Array.Count, 3);
  EXPECT_EQ(Script->GetDebugVariable(u"c").VariableType, vtCursor);
  // An unknown name is answered with vtNone and raises nothing.
  EXPECT_EQ(Script->GetDebugVariable(u"nothing").VariableType, vtNone);
  TStringList Names;
  // The old entry proves that the list is emptied before it is filled.
  Names.Add(u"stale");
  Script->GetDebugVariableNames(Names);
  // The names come in the order of their declaration. The statement s counts as one, brought in by
  // the declaration of the cursor.
  EXPECT_EQ(Lines(Names), (Strings{"c", "s", "a"}));

  Script->StepOver();
  ASSERT_TRUE(WaitNotes(2));
  EXPECT_EQ(Notes[1].Line, 4);
  EXPECT_TRUE(Notes[1].OnTestThread);
  Script->Resume();
  // The paused state ends with the call itself, before any event is drained.
  EXPECT_FALSE(Script->Paused());
  ASSERT_TRUE(DrainUntil([&] { return Completions == 1; }));
  EXPECT_FALSE(Script->Debugging());
  EXPECT_FALSE(Script->Paused());
  EXPECT_FALSE(Script->Stopped());
  // The end of the run is told by the completion event alone and adds no note.
  EXPECT_EQ(Notes.size(), 2u);
  // The session's debug events went back at completion.
  EXPECT_FALSE(static_cast<bool>(Session->Handle()->OnDebugCompletion()));
  EXPECT_FALSE(static_cast<bool>(Session->Handle()->OnDebugNotification()));
  // The answer is true for a run that came to its end, and the script is then open over the
  // returned cursor.
  EXPECT_TRUE(Script->EndDebugScript());
  ASSERT_TRUE(Script->Active());
  EXPECT_EQ(Rows(*Script), (Strings{"bolt|3", "nut|5"}));
  Script->Close();
  // The breakpoint outlived the run and stays until it is removed.
  EXPECT_TRUE(Script->RemoveBreakpoint(3));
  EXPECT_FALSE(Script->BreakpointSet(3));
}

TEST_F(ScriptDebugTest, StopOnAPausedRunEndsItStoppedWithNoResult) {
  TKVRScript* Script = NewDebugged(Debugged);
  Script->Prepare();
  ASSERT_TRUE(Script->SetBreakpoint(4));
  Script->StartDebugScript();
  ASSERT_TRUE(WaitNotes(1));
  EXPECT_EQ(Notes[0].Line, 4);
  Script->Stop();
  ASSERT_TRUE(DrainUntil([&] { return Completions == 1; }));
  EXPECT_TRUE(Script->Stopped());
  EXPECT_FALSE(Script->Debugging());
  // Ending a stopped run is allowed, but the answer is false and the data set stays closed.
  EXPECT_FALSE(Script->EndDebugScript());
  EXPECT_FALSE(Script->Active());
  // The script can run again, now to its end.
  ASSERT_TRUE(Script->RemoveBreakpoint(4));
  Script->StartDebugScript();
  // Completions still holds the 1 of the stopped run, so the second end brings it to 2.
  ASSERT_TRUE(DrainUntil([&] { return Completions == 2; }));
  EXPECT_FALSE(Script->Stopped());
  EXPECT_TRUE(Script->EndDebugScript());
  EXPECT_EQ(Rows(*Script), (Strings{"bolt|3", "nut|5"}));
}

TEST_F(ScriptDebugTest, WithoutHandlersTheRunStillEndsAndAnUnheldDatabaseIsTakenForIt) {
  TKVRScript* Script = NewScript(Debugged);
  EXPECT_TRUE(Script->DatabaseFlags().Empty());
  // Starting also prepares the script, which takes the database that was not held before.
  Script->StartDebugScript();
  EXPECT_TRUE(Script->Prepared());
  // With no handler to count, Debugging turning false marks the end. The dispatcher must still be
  // drained for that to happen.
  ASSERT_TRUE(DrainUntil([&] { return !Script->Debugging(); }));
  EXPECT_FALSE(Script->Paused());
  EXPECT_FALSE(Script->Stopped());
  EXPECT_FALSE(static_cast<bool>(Session->Handle()->OnDebugCompletion()));
  EXPECT_TRUE(Script->EndDebugScript());
  EXPECT_EQ(Rows(*Script), (Strings{"bolt|3", "nut|5"}));
}

TEST_F(ScriptDebugTest, AnErrorInTheScriptReachesTheHandlerAsTheEnginesError) {
  const std::u16string Raising =
      u"SCRIPT ()\r\nBEGIN\r\n  DECLARE i INTEGER;\r\n  SET i = 1;\r\n"
      u"  EXECUTE IMMEDIATE 'SELECT * FROM Missing';\r\n  SET i = 2;\r\nEND";
  // The engine's code for the failure, as a plain run raises it.
  int32_t Code = 0;
  try {
    // A plain run of the same text supplies the expected code, so no number is written into the
    // test. Code stays 0 if nothing is raised, which the check below refuses.
    NewScript(Raising)->ExecScript();
  } catch (const EKVRError& E) {
    Code = E.ErrorCode();
  }
  ASSERT_GT(Code, 0);
  ASSERT_NE(Code, KVR_ERROR_COMPONENT_OTHER);
  struct TCase {
    const char* Name;
    bool PauseOnExceptions;
  } Cases[] = {{"pausing", true}, {"not pausing", false}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Both are cleared for each case; a note left by the first would satisfy WaitNotes(1) in the
    // second at once.
    Notes.clear();
    Completions = 0;
    TKVRScript* Script = NewDebugged(Raising);
    Script->SetPauseOnExceptions(C.PauseOnExceptions);
    Script->StartDebugScript();
    ASSERT_TRUE(WaitNotes(1));
    EXPECT_EQ(Notes[0].Line, 5);
    EXPECT_EQ(Notes[0].ErrorCode, Code);
    EXPECT_TRUE(Notes[0].OnTestThread);
    EXPECT_EQ(Notes[0].Paused, C.PauseOnExceptions);
    if (C.PauseOnExceptions) {
      EXPECT_EQ(U8(Script->GetDebugVariable(u"i").Value), "1");
      Script->Resume();
    }
    ASSERT_TRUE(DrainUntil([&] { return Completions == 1; }));
    EXPECT_TRUE(Script->Stopped()) << "a failed run does not end normally";
    // Going on after the pause ends the run without reporting the same failure again.
    EXPECT_EQ(Notes.size(), 1u);
    EXPECT_FALSE(Script->EndDebugScript());
    delete Script;
  }
}

TEST_F(ScriptDebugTest, FreeingThePausedScriptStopsItsRunAndGivesBackTheSessionsEvents) {
  bool Earlier = false;
  // The handler is set before the run, which puts its own in place. The test then looks for this
  // one to return.
  Session->Handle()->SetOnDebugCompletion([&](bool) { Earlier = true; });
  TKVRScript* Script = NewDebugged(Debugged);
  Script->Prepare();
  ASSERT_TRUE(Script->SetBreakpoint(3));
  Script->StartDebugScript();
  ASSERT_TRUE(WaitNotes(1));
  ASSERT_TRUE(Script->Paused());
  delete Script;
  // What the run queued as it ended finds no component.
  MainThread().CheckSynchronize();
  // The handlers wrote to the fixture, which is still there, so a late event would have been
  // counted.
  EXPECT_EQ(Completions, 0);
  ASSERT_TRUE(static_cast<bool>(Session->Handle()->OnDebugCompletion()));
  // A handler being set does not show which one it is; calling it does.
  Session->Handle()->OnDebugCompletion()(false);
  EXPECT_TRUE(Earlier) << "the session's own completion handler is back";
  // The handler refers to a local of this test, so it must be gone from the session before the
  // test returns.
  Session->Handle()->SetOnDebugCompletion(nullptr);
}

TEST_F(ScriptDebugTest, PauseStopsARunningScriptAndStartingAgainStopsTheEarlierRun) {
  const std::u16string Endless =
      u"SCRIPT ()\r\nBEGIN\r\n  DECLARE i INTEGER DEFAULT 0;\r\n  WHILE TRUE DO\r\n    SET i = i + 1;\r\n"
      u"  END WHILE;\r\nEND";
  TKVRScript* Script = NewDebugged(Endless);
  Script->StartDebugScript();
  // Pause may come at any moment of the loop. The script counts as paused when the call returns,
  // while the event still has to be drained.
  Script->Pause();
  EXPECT_TRUE(Script->Paused());
  ASSERT_TRUE(WaitNotes(1));
  EXPECT_TRUE(Notes[0].Line == 4 || Notes[0].Line == 5) << Notes[0].Line;
  EXPECT_EQ(Script->GetDebugVariable(u"i").VariableType, vtSimple);
  // A second start ends the paused run first; only the new run's events arrive.
  Script->StartDebugScript();
  Script->Pause();
  // The two notes are one for each Pause. Stopping the earlier run added none, and its end is not
  // counted as a completion either.
  ASSERT_TRUE(WaitNotes(2));
  EXPECT_EQ(Completions, 0);
  Script->Stop();
  ASSERT_TRUE(DrainUntil([&] { return Completions == 1; }));
  EXPECT_TRUE(Script->Stopped());
}

}  // namespace
}  // namespace kvr::test
