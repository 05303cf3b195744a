// The language: each program's Log output against the expected text.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "tests/platform/script/scr_test_support.h"

namespace {

using namespace kvr;
using kvr::scripttest::ScriptFixture;
using kvr::scripttest::U8;

// One program and the exact log it must leave. A program that does not compile yields "COMPILE: "
// and the message in place of a log, so a broken row shows its reason in the failed comparison.
struct TProgramCase {
  // This also becomes the end of the test's name, with other characters than letters and digits
  // turned into '_'. Two rows must therefore still differ after that change: "a b" and "a-b" would
  // clash.
  const char* Name;
  const char16_t* Source;
  // UTF-8 text with '|' after every logged value, the last one too. A logged empty string leaves a
  // bare '|', which is why the typed defaults end in "False||", and a program that logs nothing
  // expects "".
  const char* Expected;
};

// Rows fix choices that are easy to alter by accident. Integer division cuts towards zero and the
// remainder follows the dividend: -7 div 2 is -3, -7 mod 3 is -1. Round takes halves to the even
// neighbour, so 2.5 gives 2 and 3.5 gives 4. Plus joins as soon as one side is text: 1 + '2' is
// 12. A for loop keeps the bound it read at the start, so setting n to 10 inside still gives three
// rounds. Depth(4) adds 4 + 3 + 2 + 1 + 0 = 10 only if each call has its own N.
const TProgramCase ProgramCases[] = {
    {"bare statements", u"Log(1); Log('a')", "1|a|"},
    {"begin end dot ignores the rest", u"begin Log(2) end. this is not read", "2|"},
    {"program header and vars", u"program P; var i, j: Integer; s: String; begin i := 7; j := i * 2; s := 'x'; Log(j); Log(s + s) end.", "14|xx|"},
    {"typed defaults", u"var i: Integer; f: Double; s: String; b: Boolean; v: Variant; begin Log(i); Log(f); Log('[' + s + ']'); Log(b); Log(VarToStr(v)) end.", "0|0|[]|False||"},
    {"integer arithmetic", u"Log(7 div 2); Log(-7 div 2); Log(7 mod 3); Log(-7 mod 3); Log(2 + 3 * 4); Log((2 + 3) * 4); Log(-(3 - 5))", "3|-3|1|-1|14|20|2|"},
    {"float arithmetic", u"Log(7 / 2); Log(1.5 * 2); Log(10 / 4 + 0.25); Log(1e3)", "3.5|3|2.75|1000|"},
    {"mixed integer and float", u"var x: Double; begin x := 3; Log(x / 2); Log(1 + 0.5) end.", "1.5|1.5|"},
    {"integer wraps", u"var i: Int64; begin i := 9223372036854775807; i := i + 1; Log(i) end.", "-9223372036854775808|"},
    {"comparisons", u"Log(1 < 2); Log(2 <= 2); Log(3 > 4); Log(3 >= 4); Log(1 = 1.0); Log('a' < 'b'); Log('a' <> 'a')", "True|True|False|False|True|True|False|"},
    {"boolean operators", u"Log(True and False); Log(True or False); Log(not True); Log(True xor True); Log((1 < 2) and (2 < 3))", "False|True|False|False|True|"},
    {"bitwise operators", u"Log(12 and 10); Log(12 or 3); Log(6 xor 3); Log(1 shl 4); Log(256 shr 4); Log(not 0)", "8|15|5|16|16|-1|"},
    {"short circuit", u"var i: Integer; begin i := 0; if (i <> 0) and (10 div i > 1) then Log('no') else Log('safe'); if (i = 0) or (10 div i > 1) then Log('or') end.", "safe|or|"},
    {"string concatenation with numbers", u"Log('n=' + IntToStr(5)); Log('v' + 1.5); Log(1 + '2')", "n=5|v1.5|12|"},
    {"string literals", u"Log('it''s'); Log(Length('a'#13#10'b')); Log(#65#66'C'); Log(Ord(#$41))", "it's|4|ABC|65|"},
    {"comments", u"{ brace } Log(1); (* paren\n star *) Log(2); // line\nLog(3)", "1|2|3|"},
    {"case insensitive names", u"VAR Total: INTEGER; BEGIN total := 4; LOG(TOTAL); log(inttostr(ToTaL)) END.", "4|4|"},
    {"if else chains", u"var i: Integer; begin for i := 1 to 3 do if i = 1 then Log('one') else if i = 2 then Log('two') else Log('many') end.", "one|two|many|"},
    {"for to and downto", u"var i: Integer; begin for i := 1 to 3 do Log(i); for i := 3 downto 1 do Log(i); for i := 2 to 1 do Log('never') end.", "1|2|3|3|2|1|"},
    {"for bounds read once", u"var i, n: Integer; begin n := 3; for i := 1 to n do begin n := 10; Log(i) end end.", "1|2|3|"},
    {"while and repeat", u"var i: Integer; begin i := 0; while i < 3 do i := i + 1; Log(i); repeat i := i - 1 until i <= 0; Log(i) end.", "3|0|"},
    {"break and continue", u"var i: Integer; begin for i := 1 to 10 do begin if i mod 2 = 0 then Continue; if i > 5 then Break; Log(i) end end.", "1|3|5|"},
    {"case with lists, ranges, else", u"var i: Integer; begin for i := 1 to 6 do case i of 1: Log('a'); 2, 3: Log('b'); 4..5: Log('c'); else Log('z') end end.", "a|b|b|c|c|z|"},
    {"case of strings", u"var s: String; begin s := 'y'; case s of 'x': Log(1); 'y': Log(2) end end.", "2|"},
    {"procedures and functions", u"function Sq(X: Integer): Integer; begin Result := X * X end;\nprocedure Say(const S: String); begin Log('say ' + S) end;\nbegin Say(IntToStr(Sq(4))) end.", "say 16|"},
    {"function name as result", u"function Twice(X: Double): Double; begin Twice := X * 2 end; begin Log(Twice(1.25)) end.", "2.5|"},
    {"recursion", u"function Fact(N: Integer): Integer; begin if N <= 1 then Result := 1 else Result := N * Fact(N - 1) end; begin Log(Fact(10)) end.", "3628800|"},
    {"var parameters", u"procedure Swap(var A, B: Integer); var T: Integer; begin T := A; A := B; B := T end;\nvar x, y: Integer; begin x := 1; y := 2; Swap(x, y); Log(x); Log(y) end.", "2|1|"},
    {"var parameter passed on", u"procedure AddOne(var N: Integer); begin N := N + 1 end; procedure AddTwo(var N: Integer); begin AddOne(N); AddOne(N) end;\nvar k: Integer; begin AddTwo(k); Log(k) end.", "2|"},
    {"exit", u"procedure P(N: Integer); begin if N > 1 then Exit; Log(N) end; begin P(1); P(2); Log('end'); Exit; Log('after') end.", "1|end|"},
    {"exit from a function keeps its result", u"function F: Integer; begin Result := 5; Exit; Result := 6 end; begin Log(F) end.", "5|"},
    {"nested routines reach outer locals", u"procedure Outer; var Count: Integer; procedure Bump; begin Count := Count + 1 end; begin Bump; Bump; Log(Count) end; begin Outer end.", "2|"},
    {"nested recursion keeps frames apart", u"function Depth(N: Integer): Integer; function Inner: Integer; begin Result := N end; begin if N = 0 then Result := 0 else Result := Inner + Depth(N - 1) end; begin Log(Depth(4)) end.", "10|"},
    {"forward declarations", u"function IsEven(N: Integer): Boolean; forward;\nfunction IsOdd(N: Integer): Boolean; begin if N = 0 then Result := False else Result := IsEven(N - 1) end;\nfunction IsEven(N: Integer): Boolean; begin if N = 0 then Result := True else Result := IsOdd(N - 1) end;\nbegin Log(IsEven(10)); Log(IsOdd(7)) end.", "True|True|"},
    {"constants", u"const Limit = 3; Name = 'c' + 'd'; Neg = -Limit; var i: Integer; begin for i := 1 to Limit do Log(i); Log(Name); Log(Neg) end.", "1|2|3|cd|-3|"},
    {"initialised globals", u"var Start: Integer = 40; begin Log(Start + 2) end.", "42|"},
    {"assignment converts to the declared type", u"var i: Integer; s: String; f: Double; b: Boolean; begin i := '12'; s := 3; f := '2.5'; b := 1; Log(i + 1); Log(s + s); Log(f * 2); Log(b) end.", "13|33|5|True|"},
    {"variants keep their kind", u"var v: Variant; begin v := 1; Log(v + 1); v := 'a'; Log(v + 1); v := Null; Log(VarIsNull(v)); Log(VarIsNull(v + 1)) end.", "2|a1|True|True|"},
    {"string indexing", u"var s: String; begin s := 'abc'; Log(s[2]); Log('xyz'[3]) end.", "b|z|"},
    {"standard strings", u"Log(Trim('  a b  ')); Log(UpperCase('abC')); Log(LowerCase('ABc')); Log(Copy('abcdef', 2, 3)); Log(Copy('abc', 2)); Log(Copy('abc', 5, 1)); Log(Pos('cd', 'abcdef')); Log(Pos('x', 'abc')); Log(Length('hello'))", "a b|ABC|abc|bcd|bc||3|0|5|"},
    {"standard numbers", u"Log(StrToInt(' 42 ')); Log(StrToInt('$10')); Log(StrToIntDef('x', 7)); Log(FloatToStr(0.1)); Log(StrToFloat('2.25') * 2); Log(Round(2.5)); Log(Round(3.5)); Log(Trunc(-2.7)); Log(Abs(-3)); Log(Abs(-1.5))", "42|16|7|0.1|4.5|2|4|-2|3|1.5|"},
    {"standard others", u"var n: Integer; begin Inc(n); Inc(n, 5); Dec(n, 2); Log(n); Log(QuotedStr('o''k')); Log(Chr(72) + Chr(105)); Log(BoolToStr(True)) end.", "4|'o''k'|Hi|True|"},
    {"try except and finally", u"var i: Integer; begin try i := 0; Log(10 div i) except Log('caught') end; try Log('body') finally Log('finally') end; try try raise Exception.Create('mine') finally Log('cleanup') end except Log('outer') end end.", "caught|body|finally|cleanup|outer|"},
    {"except on exception", u"var i: Integer; begin try i := 10 div i except on E: Exception do Log('got ' + E.Message) end; try Log(StrToInt('q')) except on Exception do Log('anon') end; try raise Exception.Create('inner') except on X: Exception do try raise except Log(X.Message) end end end.", "got Division by zero|anon|inner|"},
    {"raise again reaches the outer handler", u"begin try try raise Exception.Create('first') except Log('inner'); raise end except on E: Exception do Log(E.Message) end end.", "inner|first|"},
    {"empty statements", u"begin ; ; if True then ; while False do ; end.", ""},
    {"a script of declarations only", u"var x: Integer; procedure P; begin end;", ""},
};

// ScriptFixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base. GoogleTest builds a new fixture object for each
// row, so no engine, global or output passes from one program to the next.
class ScriptPrograms : public ScriptFixture, public ::testing::WithParamInterface<TProgramCase> {};

// Run compiles before it executes and returns the collected log. An exception that a script does
// not handle itself leaves Execute and fails the row, so the rows that raise have to catch inside
// the script. One side is a std::string, so the comparison is by content and not by pointer.
TEST_P(ScriptPrograms, LogsExpectedValues) {
  EXPECT_EQ(Run(GetParam().Source), GetParam().Expected);
}

// ValuesIn copies the rows, but the copies still point at the same string literals, which live as
// long as the program. A row built from temporary strings would leave dangling pointers here.
INSTANTIATE_TEST_SUITE_P(Language, ScriptPrograms, ::testing::ValuesIn(ProgramCases),
                         [](const ::testing::TestParamInfo<TProgramCase>& Info) {
                           // GoogleTest takes only letters, digits and underscores in this suffix
                           // and wants it unique within the suite. "case with lists, ranges, else"
                           // becomes "case_with_lists__ranges__else", the comma and the blank
                           // giving one underscore each.
                           std::string N;
                           // The cast to unsigned char matters, since isalnum is undefined for a
                           // negative char.
                           for (const char* P = Info.param.Name; *P != 0; ++P)
                             N += std::isalnum(static_cast<unsigned char>(*P)) ? *P : '_';
                           return N;
                         });

// A compiled program must keep nothing from an earlier run. If n survived the first Execute, the
// second would log 2 and the output would be "1|2|".
TEST_F(ScriptFixture, CompiledOnceRunsManyTimesWithFreshGlobals) {
  Engine.SetSource(u"var n: Integer; begin n := n + 1; Log(n) end.");
  // An assertion and not an expectation: without a compiled program the runs below would tell
  // nothing.
  ASSERT_TRUE(Engine.Compile());
  // Output is cleared by Run, which is not used here, so the logs of both runs add up in one
  // string.
  Engine.Execute();
  Engine.Execute();
  EXPECT_EQ(U8(Output), "1|1|");
  // The globals of the last run stay readable after it has ended, and the host finds them in any
  // case: the script declares n and the test asks for N.
  EXPECT_EQ(Engine.GetVariable(u"N").AsInteger(), 1);
}

// The host may call a routine of a script that has declarations and no main block.
TEST_F(ScriptFixture, HostCallsScriptFunctions) {
  Engine.SetSource(u"var Base: Integer = 10; function AddBase(X: Integer): Integer; begin Result := X + Base end;");
  // Execute compiles the source itself when that has not been done. It must come before the call,
  // so that Base has its initial value of 10.
  Engine.Execute();
  // The name is matched without regard to case, and the function sees the script's global: 5 + 10
  // = 15.
  EXPECT_EQ(Engine.CallFunction(u"addbase", {TScriptValue::FromInteger(5)}).AsInteger(), 15);
  // An unknown name raises and does not answer an empty value, so a host cannot mistake a misspelt
  // call for a result.
  EXPECT_THROW(Engine.CallFunction(u"Missing"), EScriptError);
}

// The engine must notice that its program is out of date without a call of Compile by the host.
TEST_F(ScriptFixture, ChangedSourceIsCompiledAgainByExecute) {
  Engine.SetSource(u"Log(1)");
  Engine.Execute();
  // The edit goes through the line list and not through SetSource, so a check placed in SetSource
  // alone would miss it. A stale program would log 1 again and give "1|1|".
  Engine.Lines().SetText(u"Log(2)");
  Engine.Execute();
  EXPECT_EQ(U8(Output), "1|2|");
}

}  // namespace
