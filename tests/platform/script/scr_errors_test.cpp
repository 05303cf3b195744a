// Compile errors with their positions, run-time errors naming their line, and the limits that keep a
// script from hanging or overflowing the stack.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <thread>

#include "tests/platform/script/scr_test_support.h"

namespace {

using namespace kvr;
using kvr::scripttest::ScriptFixture;
using kvr::scripttest::U8;

// One script that must not compile, with the message and position to expect. Name also becomes
// part of the test name.
struct TCompileCase {
  const char* Name;
  // Null means that the text is too long to write out and is built by CompileCaseSource, which
  // goes by Name.
  const char16_t* Source;
  const char* Message;
  int32_t Line;
  // Counted from 1. Zero means that the column is not checked.
  int32_t Column;
};

// The position is where the compiler notices the fault. A missing semicolon is reported at the
// token found in its place, here the second Log at 3:3. An unterminated string or comment is
// reported where it opens, and a missing 'end' just past the last character, so 13 characters give
// column 14.
const TCompileCase CompileCases[] = {
    {"missing semicolon", u"begin\n  Log(1)\n  Log(2)\nend.", "';' expected", 3, 3},
    {"undeclared identifier", u"var i: Integer;\nbegin\n  j := 1;\nend.", "Undeclared identifier: 'j'", 3, 3},
    {"undeclared routine", u"Beep(1)", "Undeclared identifier: 'Beep'", 1, 1},
    {"unknown type", u"var x: TWidget;", "Undeclared identifier: 'TWidget'", 1, 8},
    {"unterminated string", u"Log('abc\n)", "Unterminated string", 1, 5},
    {"unterminated comment", u"Log(1); { never closed", "Unterminated comment", 1, 9},
    {"illegal character", u"Log(1 ? 2)", "Illegal character '?'", 1, 7},
    {"missing end", u"begin Log(1);", "'end' expected", 1, 14},
    {"not enough parameters", u"Log", "Not enough actual parameters", 1, 1},
    {"too many parameters", u"procedure P(A: Integer); begin end; begin P(1, 2) end.", "Too many actual parameters", 1, 43},
    {"var parameter needs a variable", u"procedure P(var A: Integer); begin end; begin P(1 + 2) end.", "Variable required", 1, 49},
    {"assignment to an expression", u"begin 1 := 2 end.", "Statement expected", 1, 7},
    {"assignment to a call", u"function F: Integer; begin Result := 1 end; begin F := 2 end.", "Left side cannot be assigned to", 1, 51},
    {"redeclared variable", u"var a: Integer; a: String;", "Identifier redeclared: 'a'", 1, 17},
    {"break outside a loop", u"begin Break end.", "'Break' outside a loop", 1, 7},
    {"expression expected", u"var i: Integer; begin i := ; end.", "Expression expected but ';' found", 1, 28},
    {"then expected", u"if 1 = 1 Log(1)", "'then' expected", 1, 10},
    {"uses refused", u"uses SysUtils; begin end.", "Unit 'SysUtils' not found", 1, 6},
    {"unsatisfied forward", u"procedure P; forward;\nbegin end.", "Unsatisfied forward declaration: 'P'", 1, 1},
    {"bare variable as statement", u"var i: Integer; begin i end.", "Statement expected", 1, 23},
    {"class name as value", u"var x: Variant; begin x := TDataSet end.", "A class name is not a value: 'TDataSet'", 1, 28},
    {"unknown member of a known class", u"var d: TDataSet; begin d.Shuffle end.", "Unknown member 'Shuffle' of class 'TDataSet'", 1, 26},
    {"read-only property", u"var d: TDataSet; begin d.RecordCount := 1 end.", "Cannot assign to a read-only property", 1, 26},
    {"handler name ends with its handler", u"begin try except on E: Exception do ; end; Log(E.Message) end.", "Undeclared identifier: 'E'", 1, 48},
    {"only Exception is handled", u"try except on E: EConvertError do ; end", "Only 'Exception' can be handled", 1, 18},
    {"nesting too deep", nullptr, "Nesting too deep", 1, 0},
    {"expression too complex", nullptr, "Expression too complex", 1, 0},
};

std::u16string CompileCaseSource(const TCompileCase& C) {
  if (C.Source != nullptr) return C.Source;
  std::u16string S = u"var i: Integer; begin i := ";
  // The 400 brackets test how deep an expression may nest. The other branch has no brackets at
  // all, but a chain of 5001 operands, and meets a separate limit. The case names here must stay
  // the same as in the table.
  if (std::string(C.Name) == "nesting too deep") {
    S += std::u16string(400, u'(') + u"1" + std::u16string(400, u')');
  } else {
    S += u"i";
    for (int I = 0; I < 5000; ++I) S += u" + i";
  }
  return S + u" end.";
}

// Joins the script fixture with a table row as parameter, so each row runs as a test of its own on
// a fresh engine.
class ScriptCompileErrors : public ScriptFixture, public ::testing::WithParamInterface<TCompileCase> {};

TEST_P(ScriptCompileErrors, ReportMessageAndPosition) {
  const TCompileCase& C = GetParam();
  Engine.SetSource(CompileCaseSource(C));
  ASSERT_FALSE(Engine.Compile());
  EXPECT_EQ(U8(Engine.ErrorMsg()), C.Message);
  EXPECT_EQ(Engine.ErrorLine(), C.Line);
  // ErrorPos is the line and column joined by a colon, such as "3:3".
  if (C.Column != 0) {
    EXPECT_EQ(Engine.ErrorColumn(), C.Column);
    EXPECT_EQ(U8(Engine.ErrorPos()), std::to_string(C.Line) + ":" + std::to_string(C.Column));
  }
  // Nothing runs: Execute raises the same error instead.
  Output.clear();
  try {
    Engine.Execute();
    ADD_FAILURE() << "Execute ran a script that does not compile";
  } catch (const EScriptError& E) {
    // Only part of the text is compared, because the message of the exception may carry more than
    // the bare reason.
    EXPECT_NE(U8(E.Message()).find(C.Message), std::string::npos) << U8(E.Message());
  }
  EXPECT_TRUE(Output.empty());
}

INSTANTIATE_TEST_SUITE_P(Compile, ScriptCompileErrors, ::testing::ValuesIn(CompileCases),
                         [](const ::testing::TestParamInfo<TCompileCase>& Info) {
                           // Googletest allows only letters, digits and underscores in these names
                           // and wants them unique, so "missing semicolon" becomes
                           // missing_semicolon. The cast is needed because isalnum is undefined
                           // for negative char values.
                           std::string N;
                           for (const char* P = Info.param.Name; *P != 0; ++P)
                             N += std::isalnum(static_cast<unsigned char>(*P)) ? *P : '_';
                           return N;
                         });

TEST_F(ScriptFixture, CompileErrorNamesTheEngineUnit) {
  TScriptEngine Named;
  // This engine is separate from the fixture's and gets a Log of its own, which discards the
  // value.
  Named.Unit().AddMethod(u"procedure Log(const V: Variant)", [](TScriptCall&) { return TScriptValue(); });
  Named.SetSource(u"Log(");
  EXPECT_FALSE(Named.Compile());
  EXPECT_EQ(U8(Named.ErrorUnit()), "");
  EXPECT_EQ(U8(Named.ErrorMsg()), "Expression expected but end of script found");
  Named.Unit().SetName(u"Actions");
  // The unit name is picked up by a new compilation of the same source.
  EXPECT_FALSE(Named.Compile());
  EXPECT_EQ(U8(Named.ErrorUnit()), "Actions");
  Named.SetSource(u"Log(1 div 0)");
  try {
    Named.Execute();
    ADD_FAILURE() << "no error";
  } catch (const EScriptRuntimeError& E) {
    // The full message joins reason, line, column and unit name. Column 7 is the operator 'div',
    // not the start of the statement.
    EXPECT_EQ(U8(E.Message()), "Division by zero at line 1, column 7 in unit Actions");
    EXPECT_EQ(U8(E.UnitName()), "Actions");
  }
  Named.SetSource(u"Log(1)");
  // A successful compilation clears the message and the line of the earlier error.
  EXPECT_TRUE(Named.Compile());
  EXPECT_EQ(U8(Named.ErrorMsg()), "");
  EXPECT_EQ(Named.ErrorLine(), 0);
}

struct TRuntimeCase {
  const char* Name;
  const char16_t* Source;
  const char* Reason;
  int32_t Line;
  int32_t Column;  // 0: not checked
};

// These scripts compile and fail only when run. For arithmetic the column is that of the operator:
// in "  Log(10 div i)" it is 10. A failed conversion in an assignment points to the start of the
// assignment, and a nil object to the member name. An error inside a routine names the line in the
// routine, not that of its caller.
const TRuntimeCase RuntimeCases[] = {
    {"integer division by zero", u"var i: Integer;\nbegin\n  i := 0;\n  Log(10 div i);\nend.", "Division by zero", 4, 10},
    {"float division by zero", u"var f: Double;\nbegin\n  Log(1 / f)\nend.", "Division by zero", 3, 9},
    {"mod by zero in a routine", u"function M(A, B: Integer): Integer;\nbegin\n  Result := A mod B\nend;\nbegin\n  Log(M(1, 0))\nend.", "Division by zero", 3, 15},
    {"bad conversion", u"var i: Integer;\nbegin i := 'abc' end.", "Could not convert 'abc' to Integer", 2, 7},
    {"incompatible operands", u"var v: Variant;\nbegin\n  v := True;\n  v := v * 2\nend.", "Incompatible types: 'Boolean' and 'Integer'", 4, 10},
    {"standard routine error", u"Log(1);\nLog(StrToInt('x1'))", "'x1' is not a valid integer value", 2, 5},
    {"index out of range", u"var s: String;\nbegin s := 'ab'; Log(s[3]) end.", "Index out of range", 2, 0},
    {"raise", u"begin\n  raise Exception.Create('stopped here')\nend.", "stopped here", 2, 3},
    {"nil object", u"var d: TDataSet;\nbegin\n  d.First\nend.", "Access to a nil object", 3, 5},
};

class ScriptRuntimeErrors : public ScriptFixture, public ::testing::WithParamInterface<TRuntimeCase> {};

TEST_P(ScriptRuntimeErrors, LeaveExecuteNamingTheLine) {
  const TRuntimeCase& C = GetParam();
  Engine.SetSource(C.Source);
  // Success here shows that the error that follows belongs to the run and not to the compiler.
  ASSERT_TRUE(Engine.Compile()) << U8(Engine.ErrorMsg());
  try {
    Engine.Execute();
    FAIL() << "no error";
  } catch (const EScriptRuntimeError& E) {
    // Reason is the bare text, while Message adds the place, which is checked further down.
    EXPECT_EQ(U8(E.Reason()), C.Reason);
    EXPECT_EQ(E.Line(), C.Line);
    if (C.Column != 0) {
      EXPECT_EQ(E.Column(), C.Column);
    }
    EXPECT_NE(U8(E.Message()).find(" at line " + std::to_string(C.Line) + ","), std::string::npos) << U8(E.Message());
  }
  // The engine must leave its running state even when an exception ends the run.
  EXPECT_FALSE(Engine.Running());
}

INSTANTIATE_TEST_SUITE_P(Runtime, ScriptRuntimeErrors, ::testing::ValuesIn(RuntimeCases),
                         [](const ::testing::TestParamInfo<TRuntimeCase>& Info) {
                           std::string N;
                           for (const char* P = Info.param.Name; *P != 0; ++P)
                             N += std::isalnum(static_cast<unsigned char>(*P)) ? *P : '_';
                           return N;
                         });

TEST_F(ScriptFixture, HostErrorBecomesRuntimeErrorAtTheCallingLine) {
  Engine.Unit().AddMethod(u"procedure Fail(const Why: String)", [](TScriptCall& C) -> TScriptValue {
    throw Exception(u"host says " + C.Params[0].StringValue());
  });
  Engine.SetSource(u"Log(1);\n\nFail('no');\nLog(2)");
  try {
    Engine.Execute();
    FAIL() << "no error";
  } catch (const EScriptRuntimeError& E) {
    EXPECT_EQ(U8(E.Reason()), "host says no");
    EXPECT_EQ(E.Line(), 3);
  }
  EXPECT_EQ(U8(Output), "1|");
}

// EAbort is not an error to handle: it passes the script's own except block and leaves Execute
// with its type unchanged, so neither 'caught' nor 'after' is logged.
TEST_F(ScriptFixture, SilentAbortOfTheHostPassesUnwrapped) {
  Engine.Unit().AddMethod(u"procedure Stop", [](TScriptCall&) -> TScriptValue { throw EAbort(); });
  Engine.SetSource(u"try Stop except Log('caught') end; Log('after')");
  EXPECT_THROW(Engine.Execute(), EAbort);
  EXPECT_EQ(U8(Output), "");
}

TEST_F(ScriptFixture, TerminateStopsARunawayLoop) {
  // All three loops do nothing in their bodies, so they show that the line event is raised, and
  // the request to stop noticed, even without a call in the loop.
  for (const char16_t* Source : {u"while True do ;", u"repeat until False;", u"var i: Integer; begin for i := 0 to 2000000000 do begin end end."}) {
    int32_t Lines = 0;
    Engine.OnRunLine = [&](TScriptEngine& E, const std::u16string&, int32_t) {
      if (++Lines == 1000) E.Terminate();
    };
    Engine.SetSource(Source);
    try {
      Engine.Execute();
      ADD_FAILURE() << "the loop ended by itself: " << U8(Source);
    } catch (const EScriptTerminated& E) {
      EXPECT_EQ(E.Line(), 1);
    }
    // Exactly 1000 means that no further line was started after the request made on the
    // thousandth.
    EXPECT_EQ(Lines, 1000) << U8(Source);
    EXPECT_FALSE(Engine.Running());
  }
  // The flag belongs to that run: the next one runs to its end.
  Engine.OnRunLine = nullptr;
  // The handler is removed before this run because it refers to the counter of a loop pass that
  // has ended.
  EXPECT_EQ(Run(u"Log('again')"), "again|");
}

TEST_F(ScriptFixture, TerminateFromAnotherThreadStopsTheRun) {
  Engine.Unit().AddMethod(u"procedure Started", [this](TScriptCall&) {
    // Joining the thread inside the routine makes sure the request is in place before the endless
    // loop starts. No line event is used, so the engine has to see the flag by itself.
    std::thread([this] { Engine.Terminate(); }).join();
    return TScriptValue();
  });
  Engine.SetSource(u"Started; while True do ;");
  EXPECT_THROW(Engine.Execute(), EScriptTerminated);
}

TEST_F(ScriptFixture, PerLineEventSeesEachStatementLine) {
  std::string Lines;
  Engine.OnRunLine = [&](TScriptEngine&, const std::u16string&, int32_t Line) { Lines += std::to_string(Line) + ","; };
  Engine.SetSource(u"var i: Integer;\nbegin\n  for i := 1 to 2 do\n    Log(i);\n  Log('x')\nend.");
  Engine.Execute();
  // The 'for' line is reported once for each pass and followed by the body, giving 3,4 twice, then
  // 5 for the last statement. Declarations, 'begin' and 'end' raise no event.
  EXPECT_EQ(Lines, "3,4,3,4,5,");
}

TEST_F(ScriptFixture, DeepRecursionEndsInACleanError) {
  Engine.SetSource(u"function Down(N: Integer): Integer;\nbegin\n  Result := Down(N + 1)\nend;\nbegin Log(Down(0)) end.");
  try {
    Engine.Execute();
    FAIL() << "no error";
  } catch (const EScriptRuntimeError& E) {
    // The engine stops the endless recursion itself and reports it as a script error, at the line
    // of the recursive call.
    EXPECT_EQ(U8(E.Reason()), "Stack overflow");
    EXPECT_EQ(E.Line(), 3);
  }
  // A limit the host sets holds exactly: depth 5 runs, depth 6 does not.
  Engine.SetMaxCallDepth(5);
  // D(4) calls itself down to D(0), so five calls are open at the deepest point and the sum is 4.
  // D(5) needs a sixth and is stopped.
  EXPECT_EQ(Run(u"function D(N: Integer): Integer; begin if N = 0 then Result := 0 else Result := 1 + D(N - 1) end; begin Log(D(4)) end."), "4|");
  // Run turns compile errors into text, but lets run-time errors through to the caller.
  EXPECT_THROW(Run(u"function D(N: Integer): Integer; begin if N = 0 then Result := 0 else Result := 1 + D(N - 1) end; begin Log(D(5)) end."), EScriptRuntimeError);
}

// A nested Execute on the engine that is already running returns false, and the outer script goes
// on to log 'done'.
TEST_F(ScriptFixture, ExecuteDuringARunStartsNothing) {
  // Starts at -1 so that a result of 0 proves the routine was really called.
  int32_t Inner = -1;
  Engine.Unit().AddMethod(u"procedure Again", [&](TScriptCall& C) {
    Inner = C.Engine->Execute() ? 1 : 0;
    return TScriptValue();
  });
  EXPECT_EQ(Run(u"Log('run'); Again; Log('done')"), "run|done|");
  EXPECT_EQ(Inner, 0);
  EXPECT_FALSE(Engine.Running());
}

}  // namespace
