// External procedures and functions over the test module libraries: the module check when a routine
// is built, one handle from open to close, the parameter block sent and the output values read back.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/values/kvrparam.h"
#include "engine/values/kvrtype.h"
#include "module_fixtures.h"
#include "platform/rtl/rtlutf.h"
#include "tests/catalog/routine_fixture.h"

namespace kvr::test {
namespace {

// The tests build external procedures on a test library chosen by character set, then open, call,
// close, reassign or drop them. Steering tells the library what to answer or where to fail, and
// gives back its log, its call counts and its open handles. The checks set the library's view of
// open handles beside the engine's ModuleInstanceCount, so a leak on either side shows. An answer
// or a failure has to be set before the engine call that meets it.
constexpr const char16_t* ExternalProcedure = u"CREATE PROCEDURE Weigh (IN Tag INTEGER, INOUT Note VARCHAR(20)) EXTERNAL NAME M";

// Weigh's parameter values: Tag = 12, Note = 'raw'.
void WeighParams(TKVRParamValues& Params) {
  // Values are created in the order of the declaration, so Tag is Items(0) and Note is Items(1);
  // the call test relies on these positions.
  TKVRParamValue* Tag = Params.CreateNew();
  Tag->SetName(u"Tag");
  Tag->SetParamType(ptInput);
  Tag->SetDataType(dtInteger);
  Tag->SetAsInteger(12);
  TKVRParamValue* Note = Params.CreateNew();
  Note->SetName(u"Note");
  Note->SetParamType(ptInputOutput);
  Note->SetDataType(dtCharacter);
  Note->SetLength(20);
  Note->SetAsString(u"raw");
}

// Takes the bytes from the start of the stream up to its size, whatever its position, and copies
// them so that two blocks compare by content.
std::vector<uint8_t> BlockOf(const TKVRMemoryStream& Stream) {
  return std::vector<uint8_t>(Stream.Memory(), Stream.Memory() + Stream.Size());
}

// One fixture per character set: the configuration takes the library built for it.
class RoutineModuleTest : public ::testing::TestWithParam<int32_t> {
 protected:
  // Library is declared before Steering because members are initialised in declaration order and
  // the steering path is derived from it. The module is registered as M, the name that
  // ExternalProcedure refers to.
  RoutineModuleTest()
      : Library(GetParam() == csAnsi ? AnsiLibrary : WideLibrary), Steering(LibraryPath(Library)), F(GetParam()) {
    F.Config.SetPath(Utf8ToUtf16(KVR_TEST_MODULE_DIR));
    Module = AddModule(F.Config, u"M", Library);
  }

  // The module's message of Action's error 202.
  static std::u16string ModuleMessage(const std::function<void()>& Action) {
    // The error code is checked here, so a caller that ignores the returned text still tests that
    // the action failed with the module error.
    std::u16string Message;
    EXPECT_EQ(ModuleErrorOf(Action, &Message), KVR_ERROR_MODULE) << Utf16ToUtf8(Message);
    return Message;
  }

  const char16_t* Library;
  // Members are destroyed in reverse order, so the fixture with its routines goes before Steering.
  TSteering Steering;
  TRoutineFixture F;
  TKVRModule* Module = nullptr;
};

TEST_P(RoutineModuleTest, AModuleOfAnotherKindIsRefused) {
  // The kinds are set first because the module is checked while the procedure is being built.
  Steering.SetText("kinds", "200,300");
  EXPECT_EQ(ModuleMessage([&] { F.Procedure(ExternalProcedure); }),
            u"An error occurred with the module M (The module is not a External Routines module)");
  // The refused routine is not left in the schema, and the load made for the check is given back.
  EXPECT_EQ(F.Schema().Procedures.Count(), 0);
  EXPECT_EQ(Module->ModuleInstanceCount(), 0);
}

TEST_P(RoutineModuleTest, BuildingBindsTheModule) {
  TKVRProcedure* P = F.Procedure(ExternalProcedure);
  EXPECT_EQ(P->ImplementationType(), 1);
  EXPECT_EQ(P->ModuleName(), u"M");
  // The routine is bound to the configuration's own module object, not just to its name.
  EXPECT_EQ(P->Module(), Module);
  EXPECT_EQ(P->ModuleHandle(), 0u) << "building opens nothing";
  EXPECT_FALSE(Module->ModuleLoaded());
}

TEST_P(RoutineModuleTest, OneHandleFromOpenToClose) {
  TKVRProcedure* P = F.Procedure(ExternalProcedure);
  P->OpenModule();
  // The first handle is kept so that the second OpenModule can be shown to return without asking
  // the library for another.
  const uint64_t Handle = P->ModuleHandle();
  EXPECT_NE(Handle, 0u);
  P->OpenModule();
  EXPECT_EQ(P->ModuleHandle(), Handle) << "an open routine is not opened again";
  EXPECT_EQ(Steering.Calls("OpenKVRModule"), 1);
  EXPECT_EQ(Module->ModuleInstanceCount(), 1);
  P->CloseModule();
  EXPECT_EQ(P->ModuleHandle(), 0u);
  EXPECT_EQ(Steering.OpenHandles(), 0);
  EXPECT_EQ(Module->ModuleInstanceCount(), 0);
  // Closing a closed routine does not reach the library: the count of close calls stays at 1.
  P->CloseModule();
  EXPECT_EQ(Steering.Calls("CloseKVRModule"), 1);
}

TEST_P(RoutineModuleTest, TheCallSendsTheBlockAndReadsTheOutputsBack) {
  TKVRProcedure* P = F.Procedure(ExternalProcedure);
  P->OpenModule();
  const int32_t CharacterSet = GetParam();
  // The library's answer is made with the engine's own parameter class, so it has the form the
  // call reads back. Answer is separate from Params, so "weighed" can reach Params only through
  // the library.
  TKVRParamValues Answer(CharacterSet);
  WeighParams(Answer);
  Answer.Items(1)->SetAsString(u"weighed");
  TKVRMemoryStream Output(CharacterSet);
  Answer.SaveOutputParams(Output);
  const std::vector<uint8_t> OutputBytes = BlockOf(Output);
  Steering.SetBlock("output", OutputBytes.data(), static_cast<int32_t>(OutputBytes.size()));

  TKVRParamValues Params(CharacterSet);
  WeighParams(Params);
  // The expected bytes are saved before the call, because the call changes Note in Params from
  // "raw" to "weighed".
  TKVRMemoryStream Sent(CharacterSet);
  Params.Save(Sent);
  P->CallExternalRoutine(Params);
  EXPECT_EQ(Steering.Block("input"), BlockOf(Sent)) << "the whole parameter list, as stored";
  // The log entry holds the handle, the routine's name and the byte count of the block sent.
  EXPECT_NE(Steering.Log().find("CallKVRRoutine(" + std::to_string(P->ModuleHandle()) + ",Weigh," +
                                std::to_string(Sent.Size()) + ")"),
            std::string::npos)
      << Steering.Log();
  EXPECT_EQ(Params.Items(1)->AsString(), u"weighed");
  // Tag is input only and keeps its 12, although the output was read into the same list.
  EXPECT_EQ(Params.Items(0)->AsInteger(), 12);

  // A library that reports no output leaves the values as they are.
  Steering.SetBlock("output", nullptr, 0);
  // A new text is set because "weighed" would not tell values left alone from the earlier output
  // read again.
  Params.Items(1)->SetAsString(u"kept");
  P->CallExternalRoutine(Params);
  EXPECT_EQ(Params.Items(1)->AsString(), u"kept");
  EXPECT_EQ(Steering.Calls("GetKVROutputParams"), 3) << "size, fill, then the empty size";
}

TEST_P(RoutineModuleTest, ACallOnARoutineNotYetOpenOpensIt) {
  TKVRProcedure* P = F.Procedure(ExternalProcedure);
  TKVRParamValues Params(GetParam());
  WeighParams(Params);
  P->CallExternalRoutine(Params);
  EXPECT_NE(P->ModuleHandle(), 0u);
  EXPECT_EQ(Steering.Log().find("CallKVRRoutine(0,"), std::string::npos) << "never the handle 0";
  // A handle opened by the call itself is closed like one from OpenModule, and a single close
  // brings the count back to 0.
  P->CloseModule();
  EXPECT_EQ(Module->ModuleInstanceCount(), 0);
}

TEST_P(RoutineModuleTest, FailuresOfTheLibrary) {
  TKVRProcedure* P = F.Procedure(ExternalProcedure);
  TKVRParamValues Params(GetParam());
  WeighParams(Params);

  // The three stages run in the order open, call, close. A new "fail" text replaces the one
  // before: the open below succeeds once the failure has moved to the call.
  Steering.SetText("fail", "OpenKVRModule");
  ModuleMessage([&] { P->OpenModule(); });
  EXPECT_EQ(P->ModuleHandle(), 0u);
  EXPECT_EQ(Module->ModuleInstanceCount(), 0) << "a failed open gives its load back";
  EXPECT_FALSE(Module->ModuleLoaded());

  Steering.SetText("fail", "CallKVRRoutine");
  P->OpenModule();
  EXPECT_EQ(ModuleMessage([&] { P->CallExternalRoutine(Params); }),
            u"An error occurred with the module M (Module execution error: CallKVRRoutine failed)");
  EXPECT_NE(P->ModuleHandle(), 0u) << "a failed call leaves the routine open";

  Steering.SetText("fail", "CloseKVRModule");
  // Just the part naming the failed library call is compared.
  EXPECT_NE(ModuleMessage([&] { P->CloseModule(); }).find(u"module call CloseKVRModule"), std::u16string::npos);
  EXPECT_EQ(P->ModuleHandle(), 0u) << "closed even when the library refuses";
  EXPECT_EQ(Module->ModuleInstanceCount(), 0);
  EXPECT_FALSE(Module->ModuleLoaded());
}

TEST_P(RoutineModuleTest, DroppingAnOpenRoutineClosesIt) {
  TKVRProcedure* P = F.Procedure(ExternalProcedure);
  P->OpenModule();
  EXPECT_EQ(Steering.OpenHandles(), 1);
  // Dropped takes ownership before the list lets P go. Remove must therefore only unlink the
  // object, since the reset below deletes it and closes its handle.
  std::unique_ptr<TKVRConfigObject> Dropped(P);
  F.Schema().Procedures.Remove(P);
  Dropped.reset();
  EXPECT_EQ(Steering.OpenHandles(), 0);
  EXPECT_EQ(Module->ModuleInstanceCount(), 0);
}

// ALTER assigns the new definition onto the routine: a handle of the old module must not outlive it.
TEST_P(RoutineModuleTest, TakingAnotherDefinitionClosesTheOldModule) {
  // Both modules use the same library, so Steering's handle count covers M and Other together.
  TKVRModule* Other = AddModule(F.Config, u"Other", Library);
  TKVRProcedure* P = F.Procedure(ExternalProcedure);
  TKVRProcedure* Q = F.Procedure(u"CREATE PROCEDURE Q (IN Tag INTEGER) EXTERNAL NAME Other");
  TKVRProcedure* S = F.Procedure(u"CREATE PROCEDURE S () BEGIN END");
  struct TCase {
    TKVRProcedure* Definition;
    bool StaysOpen;
  };
  // P names the same module as the altered routine, Q another one, and S is an SQL routine with
  // none. None of the three is opened, so the counts come from Altered alone.
  for (const TCase& Case : {TCase{P, true}, TCase{Q, false}, TCase{S, false}}) {
    SCOPED_TRACE(Utf16ToUtf8(Case.Definition->Name()));
    TKVRProcedure* Altered =
        F.Procedure(u"CREATE PROCEDURE Altered" + Case.Definition->Name() + u" (IN Tag INTEGER) EXTERNAL NAME M");
    Altered->OpenModule();
    Altered->Assign(*Case.Definition, false);
    EXPECT_EQ(Altered->ModuleHandle() != 0, Case.StaysOpen);
    EXPECT_EQ(Module->ModuleInstanceCount(), Case.StaysOpen ? 1 : 0);
    // This ends the handle kept in the case of P; for Q and S the routine is already closed and
    // nothing happens.
    Altered->CloseModule();
    EXPECT_EQ(Module->ModuleInstanceCount(), 0);
    EXPECT_EQ(Other->ModuleInstanceCount(), 0);
    EXPECT_EQ(Steering.OpenHandles(), 0);
  }
}

TEST_P(RoutineModuleTest, AnSQLRoutineHasNoModuleToOpen) {
  // The fixture's module M exists here too, so the empty log shows that an SQL routine does not
  // touch it.
  TKVRFunction* Fn = F.Function(u"CREATE FUNCTION Twice (IN a INTEGER) RETURNS INTEGER BEGIN RETURN a * 2; END");
  Fn->OpenModule();
  EXPECT_EQ(Fn->ModuleHandle(), 0u);
  Fn->CloseModule();
  EXPECT_EQ(Steering.Log(), "");
  EXPECT_FALSE(Module->ModuleLoaded());
}

// Each test runs twice, and the name function ends its name in Ansi or Unicode instead of an
// index.
INSTANTIATE_TEST_SUITE_P(CharacterSets, RoutineModuleTest, ::testing::Values(csAnsi, csUnicode),
                         [](const ::testing::TestParamInfo<int32_t>& Info) {
                           return Info.param == csAnsi ? std::string("Ansi") : std::string("Unicode");
                         });

}  // namespace
}  // namespace kvr::test
