// Routine calls inside routine bodies: recursion with the called routine's parameters saved around
// each call (INOUT ones not), nested calls that report nothing and hand out no cursor, functions in a
// select list, errors wrapped at each call's position keeping the innermost code, what a failed
// top-level call leaves behind, the silent abort of a progress handler, and external routines.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/catalog/kvrmodule.h"
#include "engine/local/eval/kvrlocaleval.h"
#include "engine/values/kvrparam.h"
#include "kvrproc_fixtures.h"
#include "tests/catalog/module_fixtures.h"

namespace kvr::test {
namespace {

using Strings = std::vector<std::string>;

class NestedCallTest : public ProcTest {
 protected:
  void SetUp() override {
    ProcTest::SetUp();
    Run(u"CREATE TABLE Orders (Item VARCHAR(20), Qty INTEGER)");
    Run(u"INSERT INTO Orders VALUES ('a', 1), ('b', 2), ('c', 3)");
  }
};

TEST_F(NestedCallTest, ARecursiveProcedureSeesItsOwnParametersAfterEachInnerCall) {
  // The inner call's INOUT argument is an expression: the called level starts from it, and what it
  // leaves there stays for the caller (an INOUT parameter is not saved and restored).
  Run(u"CREATE PROCEDURE R (IN n INTEGER, INOUT acc VARCHAR(200))\n"
      u"BEGIN\n"
      u"  IF n > 0 THEN\n"
      u"    CALL R(n - 1, CONCAT(acc, 'x'));\n"
      u"  END IF;\n"
      u"  SET acc = CONCAT(CONCAT(acc, CAST(n AS VARCHAR(3))), ';');\n"
      u"END");
  EXPECT_EQ(Call(u"R", {u"5", u""}), (Strings{"5", "xxxxx0;1;2;3;4;5;"}));
  // Passing a parameter on in another place reads the caller's value, not the fresh one of the call.
  Run(u"CREATE PROCEDURE Swap (IN a VARCHAR(10), IN b VARCHAR(10), IN n INTEGER, OUT r VARCHAR(100))\n"
      u"BEGIN\n"
      u"  DECLARE inner VARCHAR(100);\n"
      u"  IF n > 0 THEN\n"
      u"    CALL Swap(b, a, n - 1, inner);\n"
      u"  END IF;\n"
      u"  SET r = CONCAT(CONCAT(CONCAT(a, b), '/'), COALESCE(inner, ''));\n"
      u"END");
  EXPECT_EQ(Call(u"Swap", {u"x", u"y", u"2", nullptr}), (Strings{"x", "y", "2", "xy/yx/xy/"}));
  // A function calling itself: each level's result is its own.
  Run(u"CREATE FUNCTION Fact (IN n INTEGER) RETURNS INTEGER\n"
      u"BEGIN\n"
      u"  DECLARE r INTEGER;\n"
      u"  IF n <= 1 THEN SET r = 1; ELSE SET r = n * Fact(n - 1); END IF;\n"
      u"  RETURN r;\n"
      u"END");
  EXPECT_EQ(Call(u"Fact", {u"5"}), (Strings{"5", "120"}));
}

TEST_F(NestedCallTest, ANestedCallReportsNothingAndHandsOutNoCursor) {
  Run(u"CREATE PROCEDURE Inner () BEGIN DECLARE c CURSOR WITH RETURN FOR s; "
      u"PREPARE s FROM 'SELECT Item FROM Orders'; OPEN c; END");
  Run(u"CREATE PROCEDURE Outer () BEGIN CALL Inner(); CALL Inner(); END");
  TKVRProcedureManager* Manager = Database->PrepareProcedure(u"Outer");
  Status.clear();
  std::unique_ptr<TKVRCursor> Result(Manager->Execute());
  EXPECT_EQ(Result, nullptr);
  EXPECT_EQ(RoutineStatus().size(), 2u) << "only the top-level call reports";
  for (const std::string& Message : RoutineStatus()) EXPECT_NE(Message.find("Outer"), std::string::npos) << Message;
  EXPECT_GT(Manager->ElapsedTime(), 0u);
  // The calls inside Outer's body are prepared as in-routine calls, which are not timed.
  int32_t Nested = 0;
  int32_t Handle = 0;
  TKVRHandleObject* Object = nullptr;
  while (Database->ProcedureManagers().NextObject(Handle, Object)) {
    auto* Local = dynamic_cast<TKVRLocalProcedureManager*>(Object);
    if (Local == nullptr || !Local->InRoutine()) continue;
    ++Nested;
    EXPECT_EQ(Utf8(Local->RoutineName()), "Inner");
    EXPECT_EQ(Local->ElapsedTime(), 0u);
  }
  EXPECT_EQ(Nested, 2) << "one for each call token";
  int32_t OpenCursors = 0;
  Handle = 0;
  while (Database->Cursors().NextObject(Handle, Object)) ++OpenCursors;
  EXPECT_EQ(OpenCursors, 0) << "the inner result cursors were released";
  Database->FreeProcedureManager(Manager);
  // Called by a client, the same procedure hands its cursor out and reports.
  Call(u"Inner");
  ASSERT_NE(Cursor, nullptr);
  EXPECT_EQ(CursorRows(*Cursor), (Strings{"a", "b", "c"}));
  EXPECT_EQ(RoutineStatus().size(), 2u);
}

TEST_F(NestedCallTest, AFunctionInASelectListGivesEachRowItsOwnValue) {
  Run(u"CREATE FUNCTION Twice (IN x INTEGER) RETURNS INTEGER BEGIN RETURN x * 2; END");
  Run(u"CREATE FUNCTION Nothing (IN x INTEGER) RETURNS INTEGER BEGIN END");
  Run(u"CREATE FUNCTION NotTwo (IN x INTEGER) RETURNS VARCHAR(5) BEGIN IF x <> 2 THEN RETURN 'not'; END IF; END");
  // The result of one row does not stay for the next when a call sets none.
  EXPECT_EQ(Select(u"SELECT Item, Twice(Qty), Nothing(Qty), NotTwo(Qty) FROM Orders ORDER BY Item"),
            (Strings{"a|2|NULL|not", "b|4|NULL|NULL", "c|6|NULL|not"}));
  EXPECT_EQ(Select(u"SELECT Item FROM Orders WHERE Twice(Qty) > 3 ORDER BY Item"), (Strings{"b", "c"}));
}

// Inner fails at line 3; Middle calls it at line 4, column 7; Outer calls Middle at line 3, column 8.
class ErrorCallTest : public NestedCallTest {
 protected:
  void SetUp() override {
    NestedCallTest::SetUp();
    Run(u"CREATE PROCEDURE Inner ()\nBEGIN\n  RAISE ERROR CODE 7001 MESSAGE 'deep';\nEND");
    Run(u"CREATE PROCEDURE Middle ()\nBEGIN\n  DECLARE n INTEGER;\n CALL Inner();\nEND");
    Run(u"CREATE PROCEDURE Outer (IN n INTEGER)\nBEGIN\n  CALL Middle();\nEND");
  }
};

TEST_F(ErrorCallTest, AnErrorThreeCallsDeepKeepsTheInnermostCode) {
  const auto [Message, Code] = CallError(u"Outer", {u"1"});
  EXPECT_EQ(Code, 7001);
  EXPECT_EQ(Utf8(Message),
            "Kestrel Error #7001 An error occurred with the Middle routine at line 3 and column 8 (An error occurred "
            "with the Inner routine at line 4 and column 7 (deep))");
  // Every level that called a routine is back to its own state: the same call runs again.
  EXPECT_EQ(CallError(u"Outer", {u"2"}).second, 7001);
}

TEST_F(ErrorCallTest, AFailedTopLevelCallIsReportedLoggedAndLeavesTheCallerAsItWas) {
  TKVRLocalExprEvaluator& Evaluator = Session->Evaluator();
  const TKVREvaluatorContext* Context = &Evaluator.Context();
  TKVRUser* Caller = Session->CurrentUser();
  const int32_t Users = Session->NumCurrentUsers();
  const size_t Events = ReadEvents(*Session).size();
  EXPECT_EQ(CallError(u"Outer", {u"1"}).second, 7001);
  const Strings Reported = RoutineStatus();
  ASSERT_EQ(Reported.size(), 2u);
  EXPECT_EQ(Reported[0], "Executing the Outer procedure...");
  EXPECT_TRUE(Reported[1].starts_with("The execution of the Outer procedure did not complete and was stopped at "))
      << Reported[1];
  EXPECT_TRUE(Reported[1].ends_with(" seconds")) << Reported[1];
  EXPECT_EQ(Session->CurrentUser(), Caller);
  EXPECT_EQ(Session->NumCurrentUsers(), Users);
  EXPECT_EQ(&Evaluator.Context(), Context);
  // Each call logs its failure under 261 as it saw it, the top-level call last.
  const auto Logged = ReadEvents(*Session);
  ASSERT_EQ(Logged.size(), Events + 3);
  for (size_t I = Events; I < Logged.size(); ++I) {
    EXPECT_EQ(Logged[I]->FunctionCode(), 261);
    EXPECT_EQ(Logged[I]->ErrorCode(), 7001);
    std::cout << Utf8(Logged[I]->Description()) << "\n";
  }
}

TEST_F(NestedCallTest, AProgressAbortInsideANestedCallOrStatementStaysTheSilentAbort) {
  // The component layer stops a run by raising the silent abort from its progress handler.
  Session->SetOnProgress([](int32_t PercentDone, bool&) {
    if (PercentDone == 50) RaiseAbort(u"Operation aborted");
  });
  // Inside a statement's own progress run the session asks the abort check instead.
  Session->SetOnAbortCheck([](bool&) { RaiseAbort(u"Operation aborted"); });
  Run(u"CREATE PROCEDURE Stop () BEGIN SET PROGRESS TO 50; END");
  Run(u"CREATE PROCEDURE CallsStop () BEGIN CALL Stop(); END");
  Run(u"CREATE PROCEDURE StopsStatement () BEGIN DECLARE s STATEMENT; "
      u"PREPARE s FROM 'CREATE PROCEDURE Later () BEGIN END'; EXECUTE s; CALL CallsStop(); END");
  Run(u"CREATE FUNCTION Stopper (IN x INTEGER) RETURNS INTEGER BEGIN SET PROGRESS TO 50; RETURN x; END");
  Run(u"CREATE PROCEDURE StopsInStatement () BEGIN DECLARE c CURSOR FOR s; "
      u"PREPARE s FROM 'SELECT Stopper(Qty) FROM Orders WHERE Stopper(Qty) > 0'; OPEN c; END");
  Run(u"CREATE PROCEDURE StopsImmediately () BEGIN "
      u"EXECUTE IMMEDIATE 'SELECT Stopper(Qty) FROM Orders WHERE Stopper(Qty) > 0'; END");
  for (const char16_t* Name : {u"Stop", u"CallsStop", u"StopsStatement", u"StopsInStatement", u"StopsImmediately"}) {
    SCOPED_TRACE(Utf8(std::u16string(Name)));
    const size_t Events = ReadEvents(*Session).size();
    bool Aborted = false;
    try {
      Call(Name);
    } catch (const EKVRAbortException&) {
      Aborted = true;
    } catch (const std::exception& E) {
      ADD_FAILURE() << "wrapped: " << E.what();
    }
    EXPECT_TRUE(Aborted);
    EXPECT_EQ(ReadEvents(*Session).size(), Events) << "a silent abort is no error to log";
    EXPECT_EQ(Session->NumCurrentUsers(), 0);
  }
}

// ---- External routines ----

class ExternalCallTest : public NestedCallTest {
 protected:
  void SetUp() override {
    NestedCallTest::SetUp();
    // The library of the session's character set.
    const char16_t* Library = Session->CharacterSet() == csAnsi ? AnsiLibrary : WideLibrary;
    Steering = std::make_unique<TSteering>(LibraryPath(Library));
    AddModule(*Session->Config(), u"M", LibraryPath(Library));
    Run(u"CREATE FUNCTION Weigh (IN Tag INTEGER, INOUT Note VARCHAR(20)) RETURNS INTEGER EXTERNAL NAME M");
  }
  std::unique_ptr<TSteering> Steering;
};

TEST_F(ExternalCallTest, AnExternalFunctionReceivesItsParametersAndReturnsItsResult) {
  // What the library answers: the output parameters' values, the result last.
  TKVRParamValues Answer(Session->CharacterSet());
  for (auto [Kind, Type] : {std::pair{ptInput, dtInteger}, std::pair{ptInputOutput, dtCharacter},
                            std::pair{ptResult, dtInteger}}) {
    TKVRParamValue* Param = Answer.CreateNew();
    Param->SetParamType(Kind);
    Param->SetDataType(Type);
    if (Type == dtCharacter) Param->SetLength(20);
  }
  Answer.Items(1)->SetAsString(u"weighed");
  Answer.Items(2)->SetAsInteger(840);
  TKVRMemoryStream Output(Session->CharacterSet());
  Answer.SaveOutputParams(Output);
  Steering->SetBlock("output", Output.Memory(), static_cast<int32_t>(Output.Size()));

  EXPECT_EQ(Call(u"Weigh", {u"12", u"raw"}), (Strings{"12", "weighed", "840"}));
  // The library was handed the parameters as the caller set them.
  TKVRParamValues Sent(Session->CharacterSet());
  for (int32_t I = 0; I < 3; ++I) Sent.CreateNew()->SetParamType(Answer.Items(I)->ParamType());
  const std::vector<uint8_t> Input = Steering->Block("input");
  ASSERT_FALSE(Input.empty());
  TKVRMemoryStream Block(Session->CharacterSet());
  Block.Write(Input.data(), static_cast<int32_t>(Input.size()));
  Block.SetPosition(0);
  Sent.Load(Block);
  EXPECT_EQ(Sent.Items(0)->AsInteger(), 12);
  EXPECT_EQ(Utf8(Sent.Items(1)->AsString()), "raw");
  // Called from SQL, the result is the function's value; the INOUT argument, a column of the query,
  // keeps the row's value.
  EXPECT_EQ(Select(u"SELECT Item, Weigh(Qty, Item) FROM Orders WHERE Qty = 2"), Strings{"b|840"});
  // A literal passed for an INOUT parameter is not overwritten: the second call sends 'raw' again.
  Run(u"CREATE PROCEDURE Twice (OUT r VARCHAR(40))\nBEGIN\n  DECLARE i INTEGER DEFAULT 0;\n"
      u"  WHILE i < 2 DO\n    SET r = CONCAT(COALESCE(r, ''), CAST(Weigh(i, 'raw') AS VARCHAR(5)));\n"
      u"    SET i = i + 1;\n  END WHILE;\nEND");
  Call(u"Twice");
  Block.SetSize(0);
  const std::vector<uint8_t> Again = Steering->Block("input");
  Block.Write(Again.data(), static_cast<int32_t>(Again.size()));
  Block.SetPosition(0);
  Sent.Load(Block);
  EXPECT_EQ(Sent.Items(0)->AsInteger(), 1);
  EXPECT_EQ(Utf8(Sent.Items(1)->AsString()), "raw");
}

TEST_F(ExternalCallTest, AFailingExternalRoutineRestoresTheCallersUser) {
  Steering->SetText("fail", "CallKVRRoutine");
  TKVRUser* Caller = Session->CurrentUser();
  const auto [Message, Code] = CallError(u"Weigh", {u"1", u"x"});
  EXPECT_NE(Code, 0) << Utf8(Message);
  EXPECT_NE(Message.find(u"CallKVRRoutine failed"), std::u16string::npos) << Utf8(Message);
  EXPECT_EQ(Session->CurrentUser(), Caller);
  EXPECT_EQ(Session->NumCurrentUsers(), 0);
  // Inside SQL the failure is wrapped at the call's position.
  Run(u"CREATE PROCEDURE UsesWeigh (OUT r INTEGER)\nBEGIN\n  SET r = Weigh(1, 'x');\nEND");
  const auto [Wrapped, WrappedCode] = CallError(u"UsesWeigh");
  EXPECT_EQ(WrappedCode, Code);
  EXPECT_TRUE(Wrapped.starts_with(u"Kestrel Error #" + IntegerToStr(Code) +
                                  u" An error occurred with the Weigh routine at line 3 and column 11 ("))
      << Utf8(Wrapped);
  EXPECT_EQ(Session->CurrentUser(), Caller);
}

}  // namespace
}  // namespace kvr::test
