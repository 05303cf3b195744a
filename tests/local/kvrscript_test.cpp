// Scripts prepared through the database and run on the caller's thread: parameters, the result cursor,
// status messages, errors and their log entries, a run after the catalog changed; and the debugger's
// operations that need no debugged run (breakpoints by line, errors outside a run).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kvrscript_fixtures.h"

namespace kvr::test {
namespace {

using Strings = std::vector<std::string>;

// Lines:              1        2
const char16_t* const Filler =
    u"SCRIPT (IN Lo INTEGER, IN Hi INTEGER)\r\n"
    u"BEGIN\r\n"                                                                    // 2
    u"  DECLARE c CURSOR WITH RETURN FOR s;\r\n"                                    // 3
    u"  DECLARE i INTEGER DEFAULT 0;\r\n"                                           // 4
    u"\r\n"                                                                         // 5
    u"  SET i = Lo;\r\n"                                                            // 6
    u"  WHILE i <= Hi DO\r\n"                                                       // 7
    u"    EXECUTE IMMEDIATE 'INSERT INTO Orders VALUES (''x'', ?)' USING i;\r\n"    // 8
    u"    SET i = i + 1;\r\n"                                                       // 9
    u"  END WHILE;\r\n"                                                             // 10
    u"  IF i > 100 THEN\r\n"                                                        // 11
    u"    SET i = 0;\r\n"                                                           // 12
    u"  END IF;\r\n"                                                                // 13
    u"  LOOP\r\n"                                                                   // 14
    u"    SET i = i + 1;\r\n"                                                       // 15
    u"    IF i > 200 THEN LEAVE; END IF;\r\n"                                       // 16
    u"  END LOOP;\r\n"                                                              // 17
    u"  PREPARE s FROM 'SELECT Qty FROM Orders ORDER BY Qty';\r\n"                  // 18
    u"  OPEN c;\r\n"                                                                // 19
    u"END";

// With Lo=2 and Hi=4 the WHILE inserts 2, 3 and 4 and leaves i at 5, so the IF is skipped. The
// LOOP then counts i up to 201 before it leaves, and only after that is the result query prepared
// and opened.
TEST_F(ScriptTest, ExecuteRunsWithItsParametersAndHandsOverTheResultCursor) {
  TKVRLocalScriptManager& Script = Prepare(Filler);
  TKVRParamValues& Params = Script.ParamValues();
  ASSERT_EQ(Params.Count(), 2);
  Params.Items(0)->SetAsInteger(2);
  Params.Items(1)->SetAsInteger(4);
  // Status gathers messages from the whole test, so it is emptied right before the run to make the
  // two entries below belong to this run alone.
  Status.clear();
  // The caller owns the cursor that Execute returns, hence the unique_ptr here and the plain
  // delete in the tests that don't read the rows.
  std::unique_ptr<TKVRCursor> Result(Script.Execute());
  ASSERT_NE(Result, nullptr) << "the script's WITH RETURN cursor goes to the caller";
  EXPECT_EQ(CursorRows(*Result), (Strings{"2", "3", "4"}));
  const Strings Reported = ScriptStatus();
  ASSERT_EQ(Reported.size(), 2u);
  EXPECT_EQ(Reported[0], "Executing the script...");
  EXPECT_TRUE(Reported[1].starts_with("The script was executed successfully in ")) << Reported[1];
  EXPECT_TRUE(Reported[1].ends_with(" seconds")) << Reported[1];
  EXPECT_GT(Script.ElapsedTime(), 0u);
  // A second run with other values returns a cursor of its own; the first stays the caller's.
  Params.Items(0)->SetAsInteger(7);
  Params.Items(1)->SetAsInteger(7);
  std::unique_ptr<TKVRCursor> Second(Script.Execute());
  ASSERT_NE(Second, nullptr);
  // Nothing empties Orders between the runs. Lo=Hi=7 makes one turn of the loop, and its row joins
  // the three left by the first run.
  EXPECT_EQ(CursorRows(*Second), (Strings{"2", "3", "4", "7"}));
  EXPECT_EQ(CursorRows(*Result), (Strings{"2", "3", "4"})) << "an insensitive copy is not the caller's problem";
}

// A failing run still sends its end message before the error reaches the caller, and what the
// script did before the error stays done. The INSERT ahead of RAISE is there to show the latter.
TEST_F(ScriptTest, AFailingScriptRaisesItsErrorAfterTheEndStatusAndIsLogged) {
  TKVRLocalScriptManager& Script = Prepare(
      u"SCRIPT ()\r\nBEGIN\r\n  EXECUTE IMMEDIATE 'INSERT INTO Orders VALUES (''a'', 1)';\r\n  RAISE ERROR CODE 7002 MESSAGE 'bad';\r\nEND");
  // The log may already hold entries, so their number is kept as the starting index for the scan
  // after the run.
  const size_t Events = ReadEvents(*Session).size();
  Status.clear();
  // The delete matters only if no error is raised: the returned cursor would then be freed instead
  // of lost, and a null result is harmless to delete.
  const auto [Message, Code] = Raised([&] { delete Script.Execute(); });
  EXPECT_EQ(Code, 7002);
  EXPECT_NE(Message.find(u"bad"), std::u16string::npos) << Utf8(Message);
  const Strings Reported = ScriptStatus();
  ASSERT_EQ(Reported.size(), 2u);
  EXPECT_EQ(Reported[0], "Executing the script...");
  EXPECT_TRUE(Reported[1].starts_with("The execution of the script did not complete and was stopped at "))
      << Reported[1];
  EXPECT_TRUE(Reported[1].ends_with(" seconds")) << Reported[1];
  // Besides the table files made on the first insert, one entry: the script's failure.
  std::vector<std::pair<int32_t, int32_t>> Failures;
  const auto Logged = ReadEvents(*Session);
  // Entries with error code 0 are passed over, because creating the table files is logged as well.
  // Each remaining entry becomes a pair of function code and error code, and comparing whole
  // vectors also catches a failure logged twice.
  for (size_t I = Events; I < Logged.size(); ++I)
    if (Logged[I]->ErrorCode() != 0) Failures.emplace_back(Logged[I]->FunctionCode(), Logged[I]->ErrorCode());
  EXPECT_EQ(Failures, (std::vector<std::pair<int32_t, int32_t>>{{361, 7002}}));
  // The script ran up to its error, and runs again.
  EXPECT_EQ(Select(u"SELECT Item FROM Orders"), Strings{"a"});
  EXPECT_EQ(Raised([&] { delete Script.Execute(); }).second, 7002);
  // The second "a" comes from the repeated run: its INSERT worked again before the same RAISE
  // ended it.
  EXPECT_EQ(Select(u"SELECT Item FROM Orders"), (Strings{"a", "a"}));
}

// Three texts fail for different reasons but with the same code: a plain query, an assignment to a
// variable that was not declared, and a block without its END.
TEST_F(ScriptTest, PreparingRefusesWhatIsNoScriptAndLogsUnderThePrepareCode) {
  struct TCase {
    const char16_t* Text;
    int32_t Code;
  } Cases[] = {
      {u"SELECT * FROM Orders", 700},
      {u"SCRIPT () BEGIN SET x = 1; END", 700},
      {u"SCRIPT () BEGIN DECLARE i INTEGER; SET i = 1;", 700},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.Text));
    // Each refused text adds an entry, so the count is taken anew for every case rather than once
    // before the loop.
    const size_t Events = ReadEvents(*Session).size();
    // The error leaves Prepare before it reaches push_back, so Managers gets no entry and TearDown
    // has nothing to free for these cases.
    EXPECT_EQ(Raised([&] { Prepare(C.Text); }).second, C.Code);
    const auto Logged = ReadEvents(*Session);
    // This has to hold before back() is read, since otherwise the last entry could be one from an
    // earlier case.
    ASSERT_EQ(Logged.size(), Events + 1);
    EXPECT_EQ(Logged.back()->FunctionCode(), 360);
  }
}

TEST_F(ScriptTest, AResetKeepsTheParameterValuesAndTheNextRunPreparesAgain) {
  TKVRLocalScriptManager& Script = Prepare(Filler);
  // Lo is set only here, before the reset, while Hi is set again after it. The rows 1, 2, 3
  // therefore need both the kept value and the new one.
  Script.ParamValues().Items(0)->SetAsInteger(1);
  Script.ParamValues().Items(1)->SetAsInteger(2);
  // What the database does when its catalog changes or it closes.
  Script.ResetForCatalog();
  // The parameters can be reached between the reset and the next run, without preparing the script
  // again by hand.
  Script.ParamValues().Items(1)->SetAsInteger(3);
  std::unique_ptr<TKVRCursor> Result(Script.Execute());
  ASSERT_NE(Result, nullptr);
  EXPECT_EQ(CursorRows(*Result), (Strings{"1", "2", "3"}));
  // Preparing again during Execute must neither drop nor double the parameters, nor put them back
  // to empty values.
  ASSERT_EQ(Script.ParamValues().Count(), 2);
  EXPECT_EQ(Script.ParamValues().Items(0)->AsInteger(), 1);
  EXPECT_EQ(Script.ParamValues().Items(1)->AsInteger(), 3);
}

// CREATE TABLE changes the catalog while the script is still running. A reset at that moment would
// pull away what the later statements need: the value of n, and the cursor c that is still to be
// opened.
TEST_F(ScriptTest, ACatalogChangeMadeByTheScriptItselfWaitsForTheRunToEnd) {
  TKVRLocalScriptManager& Script =
      Prepare(u"SCRIPT (IN n INTEGER)\r\nBEGIN\r\n  DECLARE c CURSOR WITH RETURN FOR s;\r\n"
              u"  EXECUTE IMMEDIATE 'CREATE TABLE Extra (Id INTEGER)';\r\n"
              u"  EXECUTE IMMEDIATE 'INSERT INTO Extra VALUES (?)' USING n;\r\n"
              u"  PREPARE s FROM 'SELECT Id FROM Extra';\r\n  OPEN c;\r\nEND");
  Script.ParamValues().Items(0)->SetAsInteger(5);
  std::unique_ptr<TKVRCursor> Result(Script.Execute());
  ASSERT_NE(Result, nullptr);
  EXPECT_EQ(CursorRows(*Result), Strings{"5"});
  EXPECT_EQ(Script.ParamValues().Items(0)->AsInteger(), 5);
}

// USE moves a script to another database in mid-run. Success, an open result cursor, a switch back
// and errors after the switch must all give back each use that the run took.
TEST_F(ScriptTest, AScriptThatSwitchesDatabasesLeavesEveryUseCountAsItFoundIt) {
  TKVRLocalDatabaseManager& E = *Session->GetDatabaseManager(AddDatabase(*Session, u"E", u"e", false, true));
  E.Open(ltShared);
  E.ExecuteStatement(u"CREATE TABLE Parts (Name VARCHAR(20))");
  // E is closed again before the cases start, so the scripts have to open it through USE
  // themselves.
  E.Close(false);
  struct TCase {
    const char16_t* Text;
    int32_t Code;  // what the run raises; 0 when it succeeds
  } Cases[] = {
      {u"SCRIPT BEGIN USE E; END", 0},
      {u"SCRIPT BEGIN USE E; EXECUTE IMMEDIATE 'INSERT INTO Parts VALUES (''bolt'')'; END", 0},
      {u"SCRIPT BEGIN DECLARE c CURSOR WITH RETURN FOR s; USE E; PREPARE s FROM 'SELECT Name FROM Parts'; OPEN c; END",
       0},
      {u"SCRIPT BEGIN USE E; USE; EXECUTE IMMEDIATE 'INSERT INTO Orders VALUES (''x'', 1)'; END", 0},
      {u"SCRIPT BEGIN USE E; RAISE ERROR CODE 7003 MESSAGE 'part-way'; END", 7003},
      {u"SCRIPT BEGIN USE E; EXECUTE IMMEDIATE 'INSERT INTO Nowhere VALUES (1)'; END", 700},
      {u"SCRIPT BEGIN DECLARE s STATEMENT; USE E; PREPARE s FROM 'SELECT Name FROM Parts'; USE E; RAISE ERROR CODE 7004 MESSAGE 'x'; END",
       7004},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.Text));
    const int32_t UsesOfD = Database->UseCount();
    const int32_t UsesOfE = E.UseCount();
    // PrepareScript is called directly instead of through Prepare, because the manager has to be
    // freed inside the loop for the counts after its release to be checked. It must not be in
    // Managers too, or TearDown would free it a second time.
    TKVRScriptManager* Manager = Database->PrepareScript(C.Text);
    // The third case returns a cursor over a table of E. Deleting it at once ends its hold on that
    // database before the use count is compared.
    EXPECT_EQ(Raised([&] { delete Manager->Execute(); }).second, C.Code);
    EXPECT_EQ(E.UseCount(), UsesOfE) << "after the run";
    // A second run finds things as the first did.
    EXPECT_EQ(Raised([&] { delete Manager->Execute(); }).second, C.Code);
    Database->FreeScriptManager(Manager);
    EXPECT_EQ(E.UseCount(), UsesOfE) << "after the script manager is freed";
    EXPECT_EQ(Database->UseCount(), UsesOfD);
  }
  // The statements after USE ran against E, those after USE without a name against D again.
  E.Open(ltShared);
  TKVRStatementManager* Parts = E.PrepareStatement(u"SELECT Name FROM Parts");
  std::unique_ptr<TKVRCursor> Rows(Parts->Execute());
  // One case inserts a bolt and every case is run twice, so two rows are expected.
  EXPECT_EQ(CursorRows(*Rows), (Strings{"bolt", "bolt"}));
  // The cursor goes first, then the statement manager it came from, and the database is closed
  // last.
  Rows.reset();
  E.FreeStatementManager(Parts);
  E.Close(false);
  // Likewise two rows from the case that returns with a bare USE. The INSERT into Nowhere failed
  // and left nothing.
  EXPECT_EQ(Select(u"SELECT Item FROM Orders"), (Strings{"x", "x"}));
}

TEST_F(ScriptTest, DebuggerOperationsOutsideARunRaise701AndVariablesAreEmpty) {
  TKVRLocalScriptManager& Script = Prepare(Filler);
  TKVRStringsList Names;
  // Each operation is wrapped in a function so that one loop can check them all; the lambdas refer
  // to Script and Names, which outlive the table.
  const std::pair<const char*, std::function<void()>> Operations[] = {
      {"Pause", [&] { Script.Pause(); }},
      {"StepOver", [&] { Script.StepOver(); }},
      {"StepInto", [&] { Script.StepInto(); }},
      {"Resume", [&] { Script.Resume(); }},
      {"Stop", [&] { Script.Stop(); }},
      {"GetVariableNames", [&] { Script.GetVariableNames(Names); }},
  };
  for (const auto& [Name, Operation] : Operations) {
    SCOPED_TRACE(Name);
    const auto [Message, Code] = Raised(Operation);
    EXPECT_EQ(Code, 701);
    EXPECT_EQ(Utf8(Message), "Kestrel Error #701 Debugger error (Debugger not active)");
  }
  // The three names are a variable of the script, a parameter and a name it doesn't have. Outside
  // a run they all give the same empty record, with -1 as its type, and no error.
  for (const char16_t* Name : {u"i", u"Lo", u"nothing"}) {
    const TKVRVariableData Data = Script.GetVariableData(Name);
    EXPECT_EQ(Data.VariableType, -1);
    EXPECT_TRUE(Data.Name.empty());
    EXPECT_TRUE(Data.Value.empty());
    EXPECT_TRUE(Data.DataType.empty());
    EXPECT_EQ(Data.Line, 0);
    EXPECT_EQ(Data.Count, 0);
  }
  EXPECT_EQ(Script.GetDebugCursor(), nullptr);
}

TEST_F(ScriptTest, BreakpointsSitOnStatementAndConditionLinesOnly) {
  TKVRLocalScriptManager& Script = Prepare(Filler);
  struct TCase {
    int32_t Line;
    bool Found;
  } Cases[] = {
      {1, false},  {2, false}, {3, false}, {4, false}, {5, false},  {6, true},   {7, true},  {8, true},
      {9, true},   {10, false}, {11, true}, {12, true}, {13, false}, {14, false}, {15, true}, {16, true},
      {17, false}, {18, true},  {19, true}, {20, false}, {0, false}, {-3, false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Line);
    EXPECT_FALSE(Script.BreakpointSet(C.Line));
    EXPECT_EQ(Script.SetBreakpoint(C.Line), C.Found);
    EXPECT_EQ(Script.BreakpointSet(C.Line), C.Found);
    // Removing reports whether there was a breakpoint to remove, so it gives false on a refused
    // line. It also leaves the script without breakpoints for the next case.
    EXPECT_EQ(Script.RemoveBreakpoint(C.Line), C.Found);
    EXPECT_FALSE(Script.BreakpointSet(C.Line));
  }
  // Breakpoints are independent of each other.
  EXPECT_TRUE(Script.SetBreakpoint(8));
  EXPECT_TRUE(Script.SetBreakpoint(15));
  EXPECT_TRUE(Script.RemoveBreakpoint(8));
  EXPECT_FALSE(Script.BreakpointSet(8));
  EXPECT_TRUE(Script.BreakpointSet(15));
}

TEST_F(ScriptTest, NothingInsideAForStatementTakesABreakpoint) {
  // The parser makes no FOR statements yet: a LOOP relabelled stands for one.
  TKVRLocalScriptManager& Script =
      Prepare(u"SCRIPT ()\r\nBEGIN\r\n  DECLARE i INTEGER DEFAULT 0;\r\n  LOOP\r\n    SET i = i + 1;\r\n"
              u"    LEAVE;\r\n  END LOOP;\r\n  SET i = 5;\r\nEND");
  EXPECT_TRUE(Script.SetBreakpoint(5));
  EXPECT_TRUE(Script.RemoveBreakpoint(5));
  // These indexes lead to the list of the block's statements, where the LOOP is the first. The
  // assertion below guards the path in case the shape of the tree changes.
  TKVRExprToken* Statements = Script.Script().Tokens()->ArgumentTokens(5)->ArgumentTokens(1);
  TKVRExprToken* Loop = Statements->ArgumentTokens(0);
  ASSERT_EQ(Loop->TokenOperator(), toLOOP);
  Loop->SetTokenOperator(toFOR);
  for (int32_t Line : {4, 5, 6, 7}) {
    SCOPED_TRACE(Line);
    EXPECT_FALSE(Script.SetBreakpoint(Line));
    EXPECT_FALSE(Script.BreakpointSet(Line));
  }
  EXPECT_TRUE(Script.SetBreakpoint(8)) << "the statement after the loop";
  // The tree gets back the label the parser gave it before TearDown frees the manager.
  Loop->SetTokenOperator(toLOOP);
}

}  // namespace
}  // namespace kvr::test
