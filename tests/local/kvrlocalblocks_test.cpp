/*
 * Runs hand-built token trees through the local expression evaluator and checks how blocks, loops,
 * errors, RETURN and EXECUTE IMMEDIATE behave. TRoutine's helpers build the trees without any SQL
 * parsing. A test passes the outer block to ExecuteRoutineBody in slot 5 of a script or function
 * token, or gives it straight to ExecuteBlock. The outcome is then read from the trace variable,
 * the result token, the value stack count or the error thrown. Trees link to variables and jump
 * targets through plain pointers, so the routine object and the evaluator are declared before the
 * trees that use them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "db_fixtures.h"
#include "engine/base/kvrerror.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/database/kvrmanagermaker.h"
#include "engine/local/eval/kvrlocaleval.h"
#include "tests/base/kvr_test_process.h"
#include "tests/values/expr_builder.h"

namespace kvr::test {
namespace {

// Small routines built as the compiler lays them out. Each statement of interest appends a digit to a
// trace variable (SET t = t * 10 + d), so the trace tells which statements ran and in which order.
class TRoutine {
 public:
  TRoutine() {
    // Only the name and type are set here. A test that uses Step must first have its evaluator
    // allocate a value for this token and set it to 0, since every step reads the old value before
    // writing the new one.
    Trace = NewToken(ttVARIABLE, toNONE, dtBigInt);
    Trace->SetName(u"t");
  }

  // Links the reference to its variable through the source token and copies name and type from it.
  // The variable must therefore exist already and must outlive the reference.
  TToken Ref(TKVRExprToken* Variable) {
    auto T = NewToken(ttVARIABLEREF, toNONE, Variable->DataType());
    T->SetName(Variable->Name());
    T->SetSourceToken(Variable);
    return T;
  }
  // An assignment is a SET control token with one clause argument: the target on the clause's left
  // side and the value on its right.
  TToken Set(TToken Target, TToken Value) {
    auto Pair = NewToken(ttCLAUSE, toNONE, dtNone);
    Pair->SetLeftToken(std::move(Target));
    Pair->SetRightToken(std::move(Value));
    return WithArgs(NewToken(ttCONTROL, toSET, dtNone), Args(std::move(Pair)));
  }
  // Digit may be any integer expression, and a value above 9 carries into the earlier digits: with
  // t = 1, Step of 1234 gives 1 * 10 + 1234 = 1244.
  TToken Step(TToken Digit) {
    return Set(Ref(Trace.get()), Binary(toADD, Binary(toMUL, Ref(Trace.get()), BigC(10), dtBigInt), std::move(Digit),
                                        dtBigInt));
  }
  TToken Step(int32_t Digit) { return Step(BigC(Digit)); }
  // DECLARE name INTEGER [DEFAULT value]; Variable is the declared name token.
  TToken Declare(const char16_t* Name, TKVRExprToken*& Variable, TToken Default = nullptr) {
    auto Names = NewToken(ttCLAUSE, toNONE, dtNone);
    auto Token = NewToken(ttVARIABLE, toNONE, dtInteger);
    Token->SetName(Name);
    // AddArgument takes ownership and answers the stored token, so Variable stays usable for as
    // long as the declaration tree lives. Call Declare before building any Ref to the variable,
    // because the pointer is set only here.
    Variable = Names->AddArgument(std::move(Token));
    return WithArgs(NewToken(ttCONTROL, toDECLARE, dtNone),
                    Args(std::move(Names), NewToken(ttDATATYPE, toNONE, dtInteger), nullptr, std::move(Default)));
  }
  // The Id is what tells the two kinds of handler clause apart; for declaration and statement
  // lists it stays 0.
  static TToken List(std::vector<TToken> Statements, int32_t Id = 0) {
    auto Clause = WithArgs(NewToken(ttBLOCKCLAUSE, toNONE, dtNone), std::move(Statements));
    Clause->SetTokenID(Id);
    return Clause;
  }
  // The argument order is fixed: slot 0 holds the declarations, slot 1 the statements, slot 2 the
  // RETURN clause and slot 3 the handler. Tests that add statements later reach for slot 1
  // directly, so a change of this layout must be carried over to them.
  static TToken Block(std::vector<TToken> Statements, std::vector<TToken> Declarations = {}, TToken Return = nullptr,
                      TToken Handler = nullptr) {
    return WithArgs(NewToken(ttBLOCK, toNAMED, dtNone), Args(List(std::move(Declarations)), List(std::move(Statements)),
                                                             std::move(Return), std::move(Handler)));
  }
  // FINALLY and EXCEPTION clauses have the same shape and sit in the same block slot; only the
  // token id, 0 or 1, differs. A block built here can thus have one of them, not both.
  static TToken Finally(std::vector<TToken> Statements) { return List(std::move(Statements), 0); }
  static TToken Exception(std::vector<TToken> Statements) { return List(std::move(Statements), 1); }
  // A jump names its destination by pointer, not by label. Target has to be the very token that
  // ends up in the tree; moving its owning handle later is harmless because the token keeps its
  // address.
  static TToken Transfer(TKVRTokenOperator Operator, TKVRExprToken* Target) {
    auto T = NewToken(ttCONTROL, Operator, dtNone);
    T->SetSourceToken(Target);
    return T;
  }
  // Without arguments both slots are null, which is the bare RAISE: it re-raises the error being
  // handled or, when there is none, ends the routine without an error.
  static TToken Raise(TToken Code = nullptr, TToken Message = nullptr) {
    return WithArgs(NewToken(ttCONTROL, toRAISE, dtNone), Args(std::move(Code), std::move(Message)));
  }
  // Conditions and branches are two parallel lists with one entry each here, and there is no ELSE.
  // The statement is wrapped in a block of its own, so a LEAVE or ITERATE inside it has to travel
  // out through that block to reach its target.
  static TToken If(TToken Condition, TToken Then) {
    return WithArgs(NewToken(ttCONTROL, toIF, dtNone),
                    Args(List(Args(std::move(Condition))), List(Args(Block(Args(std::move(Then)))))));
  }
  // The loops with their bodies; the loop token is answered too, for transfers aimed at it.
  static TToken While(TToken Condition, std::vector<TToken> Body) {
    return WithArgs(NewToken(ttCONTROL, toWHILE, dtNone), Args(std::move(Condition), Block(std::move(Body))));
  }
  static TToken Repeat(std::vector<TToken> Body, TToken Until) {
    return WithArgs(NewToken(ttCONTROL, toREPEAT, dtNone), Args(Block(std::move(Body)), std::move(Until)));
  }
  static TToken Loop(std::vector<TToken> Body) {
    return WithArgs(NewToken(ttCONTROL, toLOOP, dtNone), Args(Block(std::move(Body))));
  }

  TToken Trace;
};

// Answers -1 for a missing or null value. No expected trace or result is negative, so -1 can stand
// for "never assigned" in the tests' tables.
int64_t TraceOf(TKVRExprToken& Trace) {
  TKVRValue* Value = Trace.Value();
  return Value == nullptr || Value->Null() ? -1 : Value->AsLargeInt();
}

// A loop body statement needs its loop as the target of ITERATE and LEAVE: built in two steps.
void AddStatement(TKVRExprToken& Loop, int32_t BodySlot, TToken Statement) {
  // BodySlot is where the loop keeps its body block: 1 for WHILE, whose condition comes first, and
  // 0 for REPEAT and LOOP. The inner index 1 is that block's statement list.
  Loop.ArgumentTokens(BodySlot)->ArgumentTokens(1)->AddArgument(std::move(Statement));
}

struct TBlockCase {
  const char* Name;
  // Builds the routine's outer block in R.
  std::function<TToken(TRoutine& R)> Build;
  int64_t Trace;
  // Also decides which way the case must end: with 0 an exception fails the test, and with another
  // value a normal return does.
  int32_t ErrorCode;  // 0: no error
  std::u16string ErrorMsg;
};

TEST(LocalBlocks, TransfersAndExceptionsFollowTheBlockRules) {
  const std::vector<TBlockCase> Cases = {
      {"LEAVE of a labelled block skips only its rest",
       [](TRoutine& R) {
         auto Inner = R.Block(Args(R.Step(2)));
         // The address is taken before Inner is moved into the outer block. The jump can be added
         // only now, since it needs a finished block to aim at. The run gives 1, 12, then skips
         // step 3 and ends with 124.
         TKVRExprToken* Target = Inner.get();
         Inner->ArgumentTokens(1)->AddArgument(R.If(BoolC(true), R.Transfer(toLEAVE, Target)));
         Inner->ArgumentTokens(1)->AddArgument(R.Step(3));
         return R.Block(Args(R.Step(1), std::move(Inner), R.Step(4)));
       },
       124, 0, u""},
      {"ITERATE in a WHILE whose condition turns false ends it normally",
       [](TRoutine& R) {
         TKVRExprToken* I = nullptr;
         auto Declare = R.Declare(u"i", I, IntC(0));
         // Two passes run: i becomes 1 and then 2, each adding a 5, and ITERATE jumps over step 9
         // both times. The condition 2 < 2 then fails and step 6 makes the trace 556.
         auto While = R.While(Compare(toLT, R.Ref(I), IntC(2)),
                              Args(R.Set(R.Ref(I), Binary(toADD, R.Ref(I), IntC(1), dtInteger)), R.Step(5)));
         AddStatement(*While, 1, R.Transfer(toITERATE, While.get()));
         AddStatement(*While, 1, R.Step(9));
         return R.Block(Args(std::move(While), R.Step(6)), Args(std::move(Declare)));
       },
       556, 0, u""},
      {"ITERATE in REPEAT starts the next pass without UNTIL",
       [](TRoutine& R) {
         TKVRExprToken* I = nullptr;
         auto Declare = R.Declare(u"i", I, IntC(0));
         // UNTIL is constantly true, so a loop that tested it after ITERATE would stop at 1 and
         // end with 17. Instead i = 1 and i = 2 iterate, i = 3 reaches UNTIL, and the trace grows
         // 1, 12, 123, 1237.
         auto Repeat = R.Repeat(Args(R.Set(R.Ref(I), Binary(toADD, R.Ref(I), IntC(1), dtInteger)), R.Step(R.Ref(I))),
                                BoolC(true));
         AddStatement(*Repeat, 0, R.If(Compare(toLT, R.Ref(I), IntC(3)), R.Transfer(toITERATE, Repeat.get())));
         return R.Block(Args(std::move(Repeat), R.Step(7)), Args(std::move(Declare)));
       },
       1237, 0, u""},
      {"LEAVE of a LOOP ends it and the statements after it run",
       [](TRoutine& R) {
         auto Loop = R.Loop(Args(R.Step(1)));
         AddStatement(*Loop, 0, R.Transfer(toLEAVE, Loop.get()));
         AddStatement(*Loop, 0, R.Step(9));
         return R.Block(Args(std::move(Loop), R.Step(2)));
       },
       12, 0, u""},
      {"FINALLY runs after a failure and the error still reaches the caller",
       [](TRoutine& R) {
         return R.Block(Args(R.Step(1), R.Raise(IntC(1234), StrC(u"boom")), R.Step(2)), {}, nullptr,
                        R.Finally(Args(R.Step(3))));
       },
       13, 1234, u"boom"},
      {"FINALLY runs after normal statements",
       [](TRoutine& R) { return R.Block(Args(R.Step(1)), {}, nullptr, R.Finally(Args(R.Step(3), R.Raise()))); }, 13, 0,
       u""},
      {"EXCEPTION without re-raise ends the error and ERRORCODE gives its code",
       [](TRoutine& R) {
         // The handler adds the error code as one big digit: 1 becomes 10 + 1234 = 1244, and step
         // 5 after the block makes it 12445. Step 2 never runs, as it follows the RAISE.
         auto Failing = R.Block(Args(R.Step(1), R.Raise(IntC(1234), StrC(u"boom")), R.Step(2)), {}, nullptr,
                                R.Exception(Args(R.Step(Func(toERRORCODE, Args(), dtInteger)))));
         return R.Block(Args(std::move(Failing), R.Step(5)));
       },
       12445, 0, u""},
      {"the caught error stays readable after its EXCEPTION clause ends",
       [](TRoutine& R) {
         auto Failing = R.Block(Args(R.Raise(IntC(77), StrC(u"late"))), {}, nullptr, R.Exception(Args(R.Step(1))));
         // ERRORCODE is read outside the failing block, after its handler has ended: 1 * 10 + 77 =
         // 87.
         return R.Block(Args(std::move(Failing), R.Step(Func(toERRORCODE, Args(), dtInteger))));
       },
       87, 0, u""},
      {"a bare RAISE in EXCEPTION re-raises code and message",
       [](TRoutine& R) {
         return R.Block(Args(R.Raise(IntC(1234), StrC(u"boom")), R.Step(2)), {}, nullptr,
                        R.Exception(Args(R.Step(1), R.Raise(), R.Step(3))));
       },
       1, 1234, u"boom"},
      {"a bare RAISE with no error ends the routine quietly",
       [](TRoutine& R) {
         // The bare RAISE sits in a nested block to show that it ends the whole routine and not
         // just that block: neither step 3 nor step 4 follows, leaving 12.
         auto Inner = R.Block(Args(R.Step(2), R.Raise(), R.Step(3)));
         return R.Block(Args(R.Step(1), std::move(Inner), R.Step(4)));
       },
       12, 0, u""},
      {"RAISE ERROR CODE 10000 MESSAGE 'x'",
       [](TRoutine& R) { return R.Block(Args(R.Step(1), R.Raise(IntC(10000), StrC(u"x")))); }, 1, 10000, u"x"},
  };
  for (const TBlockCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Each case gets a new evaluator. A caught error stays readable after its handler, so a shared
    // one could let an earlier case affect what ERRORCODE or a bare RAISE does in a later one.
    TKVRLocalExprEvaluator E(csUnicode);
    TRoutine R;
    E.AllocateTokenValue(*R.Trace);
    R.Trace->Value()->SetAsLargeInt(0);
    auto Script = NewToken(ttSCRIPT, toNONE, dtNone);
    // The routine token gets six argument slots and the body goes into the last; the others stay
    // unset for a plain script.
    Script->SetNumArguments(6);
    Script->SetArgument(5, C.Build(R));
    try {
      E.ExecuteRoutineBody(Script.get());
      EXPECT_EQ(C.ErrorCode, 0) << "no error";
    } catch (const EKVRException& Error) {
      EXPECT_EQ(Error.ErrorCode(), C.ErrorCode);
      EXPECT_EQ(Utf8(Error.ErrorMsg()), Utf8(C.ErrorMsg));
    }
    // Placed after the catch so that both endings are checked: a routine that fails must still
    // have run exactly the expected steps and released its declared variables.
    EXPECT_EQ(TraceOf(*R.Trace), C.Trace);
    EXPECT_EQ(E.ValueStackCount(), 0) << "every declaration undone";
  }
}

// A function's RETURN clause runs unless a transfer is pending when its statements end.
TEST(LocalBlocks, PendingTransferSkipsTheReturnClause) {
  struct TCase {
    const char* Name;
    int32_t Ending;  // 0 none, 1 bare RAISE (travels out), 2 LEAVE of the body itself (consumed)
    // A result of -1 means the RETURN clause did not run, so the result variable never received a
    // value.
    int64_t Result;
  } Cases[] = {{"no transfer", 0, 42}, {"a transfer travels out", 1, -1}, {"a consumed LEAVE", 2, 42}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TKVRLocalExprEvaluator E(csUnicode);
    TRoutine R;
    auto Function = NewToken(ttFUNCTION, toNONE, dtInteger);
    Function->SetNumArguments(6);
    auto Returns = WithArgs(NewToken(ttCLAUSE, toNONE, dtNone), Args(NewToken(ttVARIABLE, toNONE, dtInteger)));
    Function->SetArgument(2, std::move(Returns));
    // Slot 2 of the function holds the clause with its result variable, which is where RETURN
    // stores its value. The pointer is kept because the tree owns the token.
    TKVRExprToken* Result = Function->ArgumentTokens(2)->ArgumentTokens(0);
    auto Body = R.Block({}, {}, WithArgs(NewToken(ttCONTROL, toRETURN, dtNone), Args(IntC(42))));
    // No error is active here, so this RAISE acts purely as a transfer: it skips RETURN 42 and
    // lets ExecuteRoutineBody come back without throwing.
    if (C.Ending == 1) Body->ArgumentTokens(1)->AddArgument(R.Raise());
    // The jump aims at the body itself, so it is used up when the statements end, and RETURN 42
    // still runs. It must be added before Body is moved into the function, as the handle is empty
    // afterwards.
    if (C.Ending == 2) Body->ArgumentTokens(1)->AddArgument(R.Transfer(toLEAVE, Body.get()));
    Function->SetArgument(5, std::move(Body));
    E.ExecuteRoutineBody(Function.get());
    EXPECT_EQ(TraceOf(*Result), C.Result);
  }
}

// A RETURN that ends a branch or a nested block leaves the function there: nothing after it runs and
// the body's own RETURN does not overwrite the result.
TEST(LocalBlocks, AReturnInABranchLeavesTheFunction) {
  struct TCase {
    const char* Name;
    bool Condition;
    int32_t Nesting;  // 0 the IF in the body, 1 the IF in a LOOP, 2 the IF in a block with FINALLY
    // Step 9 in the outer body shows whether execution went on after the statement. A taken branch
    // stops at trace 1, the branch not taken gives 9 with result 42, and the FINALLY case gives 1,
    // then 13, as the clause still runs on the way out.
    int64_t Result, Trace;
  } Cases[] = {
      {"taken branch", true, 0, 7, 1},       {"branch not taken", false, 0, 42, 9},
      {"from inside a LOOP", true, 1, 7, 1}, {"through a FINALLY", true, 2, 7, 13},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TKVRLocalExprEvaluator E(csUnicode);
    TRoutine R;
    E.AllocateTokenValue(*R.Trace);
    R.Trace->Value()->SetAsLargeInt(0);
    auto Function = NewToken(ttFUNCTION, toNONE, dtInteger);
    Function->SetNumArguments(6);
    auto Returns = WithArgs(NewToken(ttCLAUSE, toNONE, dtNone), Args(NewToken(ttVARIABLE, toNONE, dtInteger)));
    Function->SetArgument(2, std::move(Returns));
    TKVRExprToken* Result = Function->ArgumentTokens(2)->ArgumentTokens(0);
    // IF <Condition> THEN <step 1>; RETURN 7; END IF
    auto Branch = R.Block(Args(R.Step(1)), {}, WithArgs(NewToken(ttCONTROL, toRETURN, dtNone), Args(IntC(7))));
    // Built by hand instead of with If, because the branch block needs its own RETURN clause, and
    // If wraps a statement in a block without one.
    auto If = WithArgs(NewToken(ttCONTROL, toIF, dtNone),
                       Args(R.List(Args(BoolC(C.Condition))), R.List(Args(std::move(Branch)))));
    TToken Statement;
    if (C.Nesting == 1) {
      Statement = R.Loop({});
      AddStatement(*Statement, 0, std::move(If));
      AddStatement(*Statement, 0, R.Step(8));
      // Keeps the loop finite: if RETURN failed to leave the function, step 8 and this LEAVE would
      // end the loop and the trace check would fail, instead of the test hanging.
      AddStatement(*Statement, 0, R.Transfer(toLEAVE, Statement.get()));
    } else if (C.Nesting == 2) {
      Statement = R.Block(Args(std::move(If), R.Step(8)), {}, nullptr, R.Finally(Args(R.Step(3))));
    } else {
      Statement = std::move(If);
    }
    auto Body = R.Block(Args(std::move(Statement), R.Step(9)), {},
                        WithArgs(NewToken(ttCONTROL, toRETURN, dtNone), Args(IntC(42))));
    Function->SetArgument(5, std::move(Body));
    E.ExecuteRoutineBody(Function.get());
    EXPECT_EQ(TraceOf(*Result), C.Result);
    EXPECT_EQ(TraceOf(*R.Trace), C.Trace);
  }
}

// CALL runs what the test wants: the same body again (recursion), or a failure of another kind.
class TCallingEvaluator : public TKVRLocalExprEvaluator {
 public:
  TCallingEvaluator() : TKVRLocalExprEvaluator(csUnicode) {
    // Replaces the evaluator's handling of CALL for this object. The cast is needed because Call
    // is a member of this class while handlers are stored under the common handler type.
    SetControlHandler(toCALL, static_cast<TKVRControlEvaluator>(&TCallingEvaluator::Call));
  }
  // Must be set before a CALL runs, since calling an empty std::function throws. Its return value
  // is handed to the evaluator unchanged as the result of the CALL statement.
  std::function<TKVRExprToken*()> OnCall;

 private:
  TKVRExprToken* Call(TKVRExprToken&) { return OnCall(); }
};

TEST(LocalBlocks, RecursiveActivationsKeepTheirOwnVariables) {
  TCallingEvaluator E;
  TRoutine R;
  E.AllocateTokenValue(*R.Trace);
  R.Trace->Value()->SetAsLargeInt(0);
  // Level is deliberately not declared in the block: all activations share it, so it counts the
  // depth, while v is declared inside and belongs to a single activation.
  auto Level = NewToken(ttVARIABLE, toNONE, dtInteger);
  Level->SetName(u"level");
  E.AllocateTokenValue(*Level);
  Level->Value()->SetAsInteger(0);
  TKVRExprToken* V = nullptr;
  auto Declare = R.Declare(u"v", V);
  // Each activation raises level, copies it to v, calls itself while level is below 3, and only
  // then records v. The deepest writes first, giving 3, 32, 321; a single shared v would give 333.
  auto Body = R.Block(Args(R.Set(R.Ref(Level.get()), Binary(toADD, R.Ref(Level.get()), IntC(1), dtInteger)),
                           R.Set(R.Ref(V), R.Ref(Level.get())),
                           R.If(Compare(toLT, R.Ref(Level.get()), IntC(3)), NewToken(ttCONTROL, toCALL, dtNone)),
                           R.Step(R.Ref(V))),
                      Args(std::move(Declare)));
  // Runs the same token tree again while the outer activation is still inside it. The block is
  // captured as a plain pointer, so Body must stay alive and unmoved until the test ends.
  E.OnCall = [&E, Block = Body.get()] { return E.ExecuteBlock(*Block); };
  EXPECT_EQ(E.ExecuteBlock(*Body), nullptr);
  EXPECT_EQ(TraceOf(*R.Trace), 321);
  EXPECT_EQ(E.ValueStackCount(), 0);
}

// Only engine errors are caught by EXCEPTION; others pass on, the declarations still undone.
TEST(LocalBlocks, ExceptionClausesCatchOnlyEngineErrors) {
  TCallingEvaluator E;
  TRoutine R;
  E.AllocateTokenValue(*R.Trace);
  R.Trace->Value()->SetAsLargeInt(0);
  // The explicit return type is needed because a lambda that only throws would be deduced as
  // returning void, which does not fit OnCall.
  E.OnCall = []() -> TKVRExprToken* { throw std::runtime_error("not an engine error"); };
  TKVRExprToken* V = nullptr;
  auto Body = R.Block(Args(R.Step(1), NewToken(ttCONTROL, toCALL, dtNone), R.Step(2)), Args(R.Declare(u"v", V, IntC(5))),
                      nullptr, R.Exception(Args(R.Step(3))));
  EXPECT_THROW(E.ExecuteBlock(*Body), std::runtime_error);
  // Neither step 2 nor the handler's step 3 ran, so the foreign exception bypassed the EXCEPTION
  // clause altogether.
  EXPECT_EQ(TraceOf(*R.Trace), 1);
  EXPECT_EQ(E.ValueStackCount(), 0);
  EXPECT_EQ(V->Value(), nullptr) << "the value before the block is back";
}

// SET PROGRESS hands the percentage to the event and aborts when the event refuses to go on; the
// message statements reach their events.
TEST(LocalBlocks, ProgressAndMessageStatementsReachTheirEvents) {
  for (const bool GoOn : {true, false}) {
    SCOPED_TRACE(GoOn);
    TKVRLocalExprEvaluator E(csUnicode);
    // Starts at a value the script never sends, so a missing progress event shows up as a failed
    // check.
    int32_t Percent = -1;
    std::u16string Status, Log;
    E.Context().OnProgress = [&](int32_t PercentDone, bool& Continue) {
      Percent = PercentDone;
      Continue = GoOn;
    };
    E.Context().OnStatusMessage = [&](std::u16string_view Text) { Status = Text; };
    E.Context().OnLogMessage = [&](std::u16string_view Text) { Log = Text; };
    auto Body = TRoutine::Block(Args(WithArgs(NewToken(ttCONTROL, toSETPROGRESS, dtNone), Args(IntC(40))),
                                     WithArgs(NewToken(ttCONTROL, toSETSTATUSMSG, dtNone), Args(StrC(u"half"))),
                                     WithArgs(NewToken(ttCONTROL, toSETLOGMSG, dtNone), Args(StrC(u"noted")))));
    E.ExecuteBlock(*Body);
    EXPECT_EQ(Percent, 40);
    // Refusing to continue marks the context as aborted, yet the two message statements after SET
    // PROGRESS are expected to run in both passes, as the checks below show.
    EXPECT_EQ(E.Context().Aborted(), !GoOn);
    EXPECT_EQ(Utf8(Status), "half");
    EXPECT_EQ(Utf8(Log), "noted");
  }
}

// ---- EXECUTE IMMEDIATE ----

// A statement that fails as its text says: ENGINE with an engine error, OTHER with another one.
class TScriptedStatement : public TKVRStatementManager {
 public:
  // The counters belong to the test and are held by reference, so they must outlive every
  // statement. Live counts existing objects; Executed counts only runs that succeed, because the
  // throws in Execute come before its increment.
  TScriptedStatement(std::u16string Text, int32_t& Live, int32_t& Executed)
      : FText(std::move(Text)), FLive(Live), FExecuted(Executed) {
    ++FLive;
  }
  ~TScriptedStatement() override { --FLive; }
  TKVRCursor* Execute() override {
    if (FText == u"ENGINE") throw EKVRException(1234, u"bad thing");
    if (FText == u"OTHER") throw std::runtime_error("plain failure");
    ++FExecuted;
    return nullptr;
  }

 protected:
  std::unique_ptr<TKVRParamValues> CreateParamValues() override { return std::make_unique<TKVRParamValues>(1); }
  uint32_t GetElapsedTime() override { return 0; }
  bool GetLiveResult() override { return false; }
  std::u16string GetExecutionPlan() override { return {}; }
  int32_t GetAffectedRowCount() override { return 0; }
  bool GetStmtResult() override { return false; }

 private:
  std::u16string FText;
  int32_t& FLive;
  int32_t& FExecuted;
};

class TScriptedMaker : public TKVRLocalManagerMaker {
 public:
  TScriptedMaker(int32_t& Live, int32_t& Executed) : FLive(Live), FExecuted(Executed) {}
  // Makes a new statement for each call and copies the text into it, as a string view does not
  // keep its characters alive.
  std::unique_ptr<TKVRStatementManager> PrepareStatement(TKVRLocalDatabaseManager&, std::u16string_view Text, int32_t,
                                                         int32_t) override {
    return std::make_unique<TScriptedStatement>(std::u16string(Text), FLive, FExecuted);
  }
  std::unique_ptr<TKVRProcedureManager> PrepareProcedure(TKVRLocalDatabaseManager&, std::u16string_view) override {
    // The test needs plain statements only. Were EXECUTE IMMEDIATE to prepare its text as a
    // procedure or script, this error would make the FINE case fail.
    throw EKVRException(900, u"no procedures here");
  }
  std::unique_ptr<TKVRScriptManager> PrepareScript(TKVRLocalDatabaseManager&, std::u16string_view) override {
    throw EKVRException(900, u"no scripts here");
  }

 private:
  int32_t& FLive;
  int32_t& FExecuted;
};

TEST(LocalBlocks, FailingExecuteImmediateNamesThePositionOfItsText) {
  struct TCase {
    const char16_t* Text;
    // An engine error keeps its own code, while any other exception is reported as 900. In both
    // cases the original text ends up in parentheses after the position.
    int32_t Code;  // 0: runs
    const char16_t* Message;
  } Cases[] = {
      {u"FINE", 0, u""},
      {u"ENGINE", 1234, u"Kestrel Error #1234 An error occurred with the statement at line 3 and column 7 (bad thing)"},
      {u"OTHER", 900, u"Kestrel Error #900 An error occurred with the statement at line 3 and column 7 (plain failure)"},
  };
  TKVREngineManager Engine;
  Engine.Open();
  TScratchFolder Folder;
  // Declared outside the session's scope because the maker and its statements keep references to
  // both counters.
  int32_t Live = 0, Executed = 0;
  {
    TTestSession Session(Engine);
    Session.Settings().SetConfigPath(Utf8ToUtf16(Folder.Path() + "/"));
    Session.Open(u"host:1", u"S", u"");
    Session.SetManagerMaker(std::make_unique<TScriptedMaker>(Live, Executed));
    // Turns statement caching off: a cached statement would stay alive after the run, and the
    // check that Live is back to 0 could not hold.
    Session.SetStatementCacheSize(0);
    TKVRLocalDatabaseManager& Database = *Session.GetDatabaseManager(AddDatabase(Session, u"D", u"D", true));
    Database.Open(ltShared);
    for (const TCase& C : Cases) {
      SCOPED_TRACE(Utf8(C.Text));
      TKVRLocalExprEvaluator E(csUnicode);
      E.Context().SetDatabaseManager(&Database);
      auto Text = StrC(C.Text);
      // The position is set on the text token, not on the statement, and must be set before the
      // token is moved into it. These are the numbers that come back in the message and in
      // ErrorLine and ErrorColumn.
      Text->SetLine(3);
      Text->SetCol(7);
      auto Statement = WithArgs(NewToken(ttCONTROL, toEXECUTEIMMEDIATE, dtNone), Args(std::move(Text), nullptr));
      // Executed keeps counting across the cases, so a successful run is checked as a rise of one,
      // not as a fixed total.
      const int32_t Before = Executed;
      try {
        E.ExecuteControl(*Statement);
        EXPECT_EQ(C.Code, 0) << "no error";
        EXPECT_EQ(Executed, Before + 1);
      } catch (const EKVRException& Error) {
        EXPECT_EQ(Error.ErrorCode(), C.Code);
        EXPECT_EQ(Utf8(Error.Message()), Utf8(C.Message));
        EXPECT_EQ(Error.ErrorLine(), 3);
        EXPECT_EQ(Error.ErrorColumn(), 7);
      }
      EXPECT_EQ(Live, 0) << "the statement is freed whatever the outcome";
    }
  }
}

}  // namespace
}  // namespace kvr::test
