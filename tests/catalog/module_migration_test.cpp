// Migrations against the test module library: what the library is asked, in which order, and what
// the target database is given.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrmigrator.h"
#include "engine/values/kvrparam.h"
#include "engine/values/kvrtype.h"
#include "module_fixtures.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {
namespace {

// Records what the migration hands the target; CREATE TABLE texts create a table.
class TRecordingTarget : public TKVRMigrationTarget {
 public:
  // The returned bool tells the migrator whether a table now exists. The test of the text is
  // case-sensitive and looks at its start only, so "CREATE VIEW instead" gives false, and the
  // table migrator then asks for no rows.
  bool Execute(std::u16string_view SQL) override {
    Steps.push_back(Utf16ToUtf8(SQL));
    return SQL.starts_with(u"CREATE TABLE");
  }
  // Each prepare replaces the previous parameter set, so a reference returned earlier dangles
  // after the next call. The new set takes CharacterSet as it stands at this moment, which is why
  // a test has to set that field before the migration runs.
  TKVRParamValues& PrepareInsert(std::u16string_view SQL) override {
    Steps.push_back("prepare " + Utf16ToUtf8(SQL));
    Params = std::make_unique<TKVRParamValues>(CharacterSet);
    return *Params;
  }
  // Needs an earlier PrepareInsert, since Params is null until then. The values are read at
  // execution time, so the step shows what the migrator filled in for this row: one parameter
  // holding x7 gives "execute x7".
  void ExecutePrepared() override {
    std::string Values;
    for (int32_t I = 0; I < Params->Count(); ++I) Values += " " + Utf16ToUtf8(Params->Items(I)->AsString());
    Steps.push_back("execute" + Values);
  }
  // Returning false asks for a cancel. The counter is decremented before the comparison: starting
  // from 2, the first call leaves 1 and goes on, the second leaves 0 and cancels.
  bool Progress(int32_t PercentDone) override {
    Steps.push_back("progress " + std::to_string(PercentDone));
    return --RowsBeforeCancel != 0;
  }

  std::vector<std::string> Steps;
  std::unique_ptr<TKVRParamValues> Params;
  // Counts the progress calls up to and including the one that cancels. The default of -1 moves
  // away from zero with each call, so by default a migration runs to its end.
  int32_t RowsBeforeCancel = -1;
  int32_t CharacterSet = csAnsi;
};

// The lines of a library's log, without the set-up calls every run makes.
std::vector<std::string> Questions(const TSteering& Steering) {
  std::vector<std::string> Lines;
  const std::string Log = Steering.Log();
  size_t From = 0;
  // From is moved behind the newline before the next search starts there. Text after the last
  // newline is not returned, so a log entry counts only once its line is complete.
  for (size_t To = Log.find('\n'); To != std::string::npos; From = To + 1, To = Log.find('\n', From)) {
    const std::string Line = Log.substr(From, To - From);
    // The match is by prefix because the logged lines carry their arguments in parentheses.
    // CloseKVRModule is deliberately kept, so the tests can check that closing comes last.
    if (!Line.starts_with("SetKVRModuleCallbackFunction") && !Line.starts_with("OpenKVRModule") &&
        !Line.starts_with("GetKVRParams") && !Line.starts_with("SetKVRParams"))
      Lines.push_back(Line);
  }
  return Lines;
}

// A one-parameter block: Name = Value, in the configuration's CharacterSet.
void SetParamBlock(TSteering& Steering, const char* Key, const std::u16string& Name, const std::u16string& Value,
                   int32_t CharacterSet = csAnsi) {
  // The block is built with the engine's own Save, so the library hands back bytes in the format
  // the engine reads. Params and Block must use the same character set as the configuration under
  // test.
  TKVRParamValues Params(CharacterSet);
  TKVRParamValue* P = Params.CreateNew();
  P->SetName(Name);
  P->SetParamType(ptInput);
  P->SetDataType(dtCharacter);
  P->SetLength(20);
  P->SetAsString(Value);
  TKVRMemoryStream Block(CharacterSet);
  Params.Save(Block);
  Steering.SetBlock(Key, Block.Memory(), Block.Size());
}

// GoogleTest builds a new fixture for each TEST_F, so every test starts with an empty
// configuration and an empty step list. Loops inside one test share both.
class MigrationTest : public ::testing::Test {
 protected:
  MigrationTest() { Config.SetPath(Utf8ToUtf16(KVR_TEST_MODULE_DIR)); }
  // Names come from the current counts, so several calls in one test give M0, M1 and so on without
  // a clash. The count is read before the module is added, which makes the first one M0, the name
  // the failure test expects in its message.
  TKVRMigrator* MigratorOver(const char16_t* Library) {
    TKVRModule* Module = AddModule(Config, u"M" + IntegerToStr(Config.Modules().Count()), Library);
    return AddModuleUser<TKVRMigrator>(Config.Migrators(), u"Mg" + IntegerToStr(Config.Migrators().Count()), Module);
  }

  TKVRConfig Config;
  TRecordingTarget Target;
};

// The object migrator works in passes over the whole list: create all objects, load rows, then
// indexes and triggers per object, then a second reading of the names for the post statements.
// Rows therefore arrive before the indexes and triggers exist.
TEST_F(MigrationTest, ObjectMigratorAsksInTheContractsOrder) {
  TSteering Steering(LibraryPath(AnsiLibrary));
  Steering.SetText("objects", "T1=TABLE,V1=VIEW,T2=TABLE");
  // Two rows make the progress steps 1 of 2 = 50 and 2 of 2 = 100. T2 gets no row count, so its
  // insert is prepared but never executed.
  Steering.SetText("rows T1", "2");
  Steering.SetText("indexes T1", "I1");
  Steering.SetText("triggers T2", "Tr");
  Steering.SetText("post V1", "ALTER VIEW V1");
  SetParamBlock(Steering, "row", u"Code", u"x7");
  TKVRMigrator* Migrator = MigratorOver(AnsiLibrary);
  RunMigration(*Migrator, {}, Target);

  EXPECT_EQ(Questions(Steering),
            (std::vector<std::string>{
                "GetKVRObjectNames()", "GetKVRCreateObjectStatement(T1,TABLE,create)",
                "GetKVRCreateObjectStatement(V1,VIEW,create)", "GetKVRCreateObjectStatement(T2,TABLE,create)",
                // Rows of the tables only: the view is skipped.
                "GetKVRRowsToInsert(T1)", "GetKVRInsertParameterStatement(T1)", "GetKVRInsertParameters(T1)",
                "GetKVRInsertParameters(T1)", "GetKVRRowsToInsert(T2)", "GetKVRInsertParameterStatement(T2)",
                "GetKVRIndexNames(T1)", "GetKVRCreateIndexStatement(T1,I1)", "GetKVRTriggerNames(T1)",
                "GetKVRIndexNames(V1)", "GetKVRTriggerNames(V1)", "GetKVRIndexNames(T2)", "GetKVRTriggerNames(T2)",
                "GetKVRCreateTriggerStatement(T2,Tr)", "GetKVRObjectNames()",
                "GetKVRCreateObjectStatement(T1,TABLE,post)", "GetKVRCreateObjectStatement(V1,VIEW,post)",
                "GetKVRCreateObjectStatement(T2,TABLE,post)", "CloseKVRModule(100)"}));
  // Only V1 has a post text. The post questions for T1 and T2 are asked as well but leave no step
  // in the target.
  EXPECT_EQ(Target.Steps,
            (std::vector<std::string>{"CREATE TABLE T1", "CREATE VIEW V1", "CREATE TABLE T2", "prepare INSERT PARAMS T1",
                                      "execute x7", "progress 50", "execute x7", "progress 100",
                                      "prepare INSERT PARAMS T2", "CREATE INDEX T1,I1", "CREATE TRIGGER T2,Tr",
                                      "ALTER VIEW V1"}));
  // Both sides have to agree that the module is closed: the library counts no open handle, and the
  // engine's module counts no instance.
  EXPECT_EQ(Steering.OpenHandles(), 0);
  EXPECT_EQ(Migrator->Module()->ModuleInstanceCount(), 0);
}

// The rows the library is asked for: only items typed TABLE (in any case) and only with data.
TEST_F(MigrationTest, RowsAreAskedOnlyForTablesAndOnlyWithData) {
  struct TCase {
    const char16_t* Library;
    bool MigrateData;
    std::vector<std::string> RowQuestions;
  };
  const TCase Cases[] = {
      {AnsiLibrary, true, {"GetKVRRowsToInsert(T1)", "GetKVRRowsToInsert(t2)"}},
      {AnsiLibrary, false, {}},
      {PartialLibrary, true, {"GetKVRRowsToInsert(T1)", "GetKVRRowsToInsert(t2)"}},
      {PartialLibrary, false, {}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(Case.Library) + (Case.MigrateData ? " with data" : " without data"));
    TSteering Steering(LibraryPath(Case.Library));
    // The mixed spellings matter: "t2=table" must be taken as a table although the type is in
    // lower case, while "V=View" must not. This list serves the object library, the "tables" list
    // below the partial one.
    Steering.SetText("objects", "T1=TABLE,P=PROCEDURE,t2=table,V=View,F=FUNCTION");
    Steering.SetText("tables", "T1,t2");
    TKVRMigrationOptions Options;
    Options.MigrateData = Case.MigrateData;
    Target.Steps.clear();
    RunMigration(*MigratorOver(Case.Library), Options, Target);
    std::vector<std::string> RowQuestions;
    for (const std::string& Line : Questions(Steering))
      if (Line.starts_with("GetKVRRowsToInsert")) RowQuestions.push_back(Line);
    EXPECT_EQ(RowQuestions, Case.RowQuestions);
    // With objects, five items are each asked for twice, once to create and once for the post
    // text, giving 10. The table form asks once for each of the two tables, giving 2. Both counts
    // hold with and without data.
    const bool Objects = Case.Library == AnsiLibrary;
    // Every item is still created (and post-created), table or not.
    EXPECT_EQ(Steering.Calls(Objects ? "GetKVRCreateObjectStatement" : "GetKVRCreateTableStatement"), Objects ? 10 : 2);
  }
}

// The same questions in both forms of the contract: names, statements and parameter blocks of a
// Unicode configuration travel as UTF-16.
TEST(MigrationForms, AnObjectMigrationInEitherCharacterSet) {
  struct TCase {
    int32_t CharacterSet;
    const char16_t* Library;
  };
  // The character set and the library form a pair: the configuration, the row block and the target
  // all have to use the set that the library's form of the contract expects.
  for (const TCase& Case : {TCase{csAnsi, AnsiLibrary}, TCase{csUnicode, WideLibrary}}) {
    SCOPED_TRACE(Utf16ToUtf8(Case.Library));
    TSteering Steering(LibraryPath(Case.Library));
    // The second item is quoted because its name holds quotes and a space. Unquoting halves the
    // doubled quotes, so the item reads V "1"=VIEW and the name passed on is V "1".
    Steering.SetText("objects", "T1=TABLE,\"V \"\"1\"\"=VIEW\"");
    Steering.SetText("rows T1", "1");
    Steering.SetText("indexes T1", "I1");
    Steering.SetText("post V \"1\"", "ALTER VIEW V1");
    SetParamBlock(Steering, "row", u"Code", u"x7", Case.CharacterSet);
    TKVRConfig Config;
    Config.SetPath(Utf8ToUtf16(KVR_TEST_MODULE_DIR));
    Config.SetCharacterSet(Case.CharacterSet);
    TKVRMigrator* Migrator =
        AddModuleUser<TKVRMigrator>(Config.Migrators(), u"Mg", AddModule(Config, u"M", Case.Library));
    TRecordingTarget Target;
    Target.CharacterSet = Case.CharacterSet;
    RunMigration(*Migrator, {}, Target);
    EXPECT_EQ(Questions(Steering),
              (std::vector<std::string>{
                  "GetKVRObjectNames()", "GetKVRCreateObjectStatement(T1,TABLE,create)",
                  "GetKVRCreateObjectStatement(V \"1\",VIEW,create)", "GetKVRRowsToInsert(T1)",
                  "GetKVRInsertParameterStatement(T1)", "GetKVRInsertParameters(T1)", "GetKVRIndexNames(T1)",
                  "GetKVRCreateIndexStatement(T1,I1)", "GetKVRTriggerNames(T1)", "GetKVRIndexNames(V \"1\")",
                  "GetKVRTriggerNames(V \"1\")", "GetKVRObjectNames()", "GetKVRCreateObjectStatement(T1,TABLE,post)",
                  "GetKVRCreateObjectStatement(V \"1\",VIEW,post)", "CloseKVRModule(100)"}));
    EXPECT_EQ(Target.Steps, (std::vector<std::string>{"CREATE TABLE T1", "CREATE VIEW V \"1\"",
                                                      "prepare INSERT PARAMS T1", "execute x7", "progress 100",
                                                      "CREATE INDEX T1,I1", "ALTER VIEW V1"}));
    EXPECT_EQ(Steering.OpenHandles(), 0);
  }
}

// Unlike the object migrator, this one finishes each table (create, rows, indexes, triggers)
// before the next. Views, functions and procedures follow, and the start table does not hold them
// back.
TEST_F(MigrationTest, TableMigratorFromAStartTableWithInsertTexts) {
  TSteering Steering(LibraryPath(PartialLibrary));
  Steering.SetText("tables", "A,B,C");
  Steering.SetText("views", "V");
  Steering.SetText("functions", "F");
  Steering.SetText("procedures", "P");
  Steering.SetText("rows B", "3");
  // The second INSERT text comes back empty: the table ends early.
  Steering.SetText("stop B", "2");
  Steering.SetText("CREATE TABLE C", "CREATE VIEW instead");
  TKVRMigrator* Migrator = MigratorOver(PartialLibrary);
  TKVRMigrationOptions Options;
  // Lower case on purpose: it has to match B regardless of case. A stands before it in the list
  // and is skipped without even a create question.
  Options.StartTableName = u"b";
  RunMigration(*Migrator, Options, Target);
  EXPECT_EQ(Questions(Steering),
            (std::vector<std::string>{
                "GetKVRTableNames()", "GetKVRCreateTableStatement(B)", "GetKVRRowsToInsert(B)",
                "GetKVRInsertStatement(B)", "GetKVRInsertStatement(B)", "GetKVRIndexNames(B)", "GetKVRTriggerNames(B)",
                // C's text created no table: no rows are asked for.
                "GetKVRCreateTableStatement(C)", "GetKVRIndexNames(C)", "GetKVRTriggerNames(C)", "GetKVRViewNames()",
                "GetKVRCreateViewStatement(V)", "GetKVRFunctionNames()", "GetKVRCreateFunctionStatement(F)",
                "GetKVRProcedureNames()", "GetKVRCreateProcedureStatement(P)", "CloseKVRModule(100)"}));
  // One of the three announced rows is inserted, and 1 * 100 / 3 is cut to 33. The empty second
  // text adds neither an insert nor a progress step.
  EXPECT_EQ(Target.Steps,
            (std::vector<std::string>{"CREATE TABLE B", "INSERT B 1", "progress 33", "CREATE VIEW instead",
                                      "CREATE VIEW V", "CREATE FUNCTION F", "CREATE PROCEDURE P"}));
}

// When the start table is not found, the run ends after the name list: the only two questions are
// that list and the close. The later passes are not begun either.
TEST_F(MigrationTest, AStartTableThatMatchesNothingCreatesNothing) {
  for (const char16_t* Library : {AnsiLibrary, PartialLibrary}) {
    TSteering Steering(LibraryPath(Library));
    Steering.SetText("objects", "V=VIEW,T=TABLE");
    Steering.SetText("tables", "T");
    TKVRMigrationOptions Options;
    // A view of that name is no start table.
    Options.StartTableName = u"V";
    Target.Steps.clear();
    RunMigration(*MigratorOver(Library), Options, Target);
    EXPECT_EQ(Target.Steps, std::vector<std::string>{});
    const std::vector<std::string> Asked = Questions(Steering);
    // An assertion that stops the test, because the next line reads Asked[0] and must not do so on
    // an empty list.
    ASSERT_EQ(Asked.size(), 2u);
    EXPECT_TRUE(Asked[0] == "GetKVRObjectNames()" || Asked[0] == "GetKVRTableNames()");
  }
}

TEST_F(MigrationTest, ACancelStopsEveryLaterPass) {
  TSteering Steering(LibraryPath(PartialLibrary));
  Steering.SetText("tables", "A,B");
  Steering.SetText("views", "V");
  Steering.SetText("rows A", "4");
  // With four rows, the calls report 25 and 50, and the second one cancels. Table B and view V are
  // set up so that a pass that went on would show as an extra step.
  Target.RowsBeforeCancel = 2;
  RunMigration(*MigratorOver(PartialLibrary), {}, Target);
  EXPECT_EQ(Target.Steps, (std::vector<std::string>{"CREATE TABLE A", "INSERT A 1", "progress 25", "INSERT A 2",
                                                    "progress 50"}));
  // A cancel is an orderly end: the module is still closed, and that is the last thing the library
  // sees.
  EXPECT_EQ(Questions(Steering).back(), "CloseKVRModule(100)");
}

// The library's own block supplies the parameters, and the caller's values are put into it by
// name. "sourcepath" finds "SourcePath", so the name comparison ignores case.
TEST_F(MigrationTest, ParametersAreSetByNameBeforeTheLibraryIsAskedAnythingElse) {
  TSteering Steering(LibraryPath(PartialLibrary));
  SetParamBlock(Steering, "params", u"SourcePath", u"/old");
  TKVRMigrator* Migrator = MigratorOver(PartialLibrary);
  TKVRParamValues Given(csAnsi);
  TKVRParamValue* P = Given.CreateNew();
  P->SetName(u"sourcepath");
  P->SetDataType(dtCharacter);
  P->SetLength(20);
  P->SetAsString(u"/new");
  TKVRMigrationOptions Options;
  // Options keeps a pointer to Given, so Given has to outlive the runs. It also means that
  // renaming P further down changes what the second run receives.
  Options.ParamValues = &Given;
  RunMigration(*Migrator, Options, Target);
  TKVRParamValues Sent(csAnsi);
  TKVRMemoryStream Block(csAnsi);
  const std::vector<uint8_t> Bytes = Steering.Block("set");
  Block.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  // Writing leaves the position at the end of the stream, so it has to go back to the start before
  // Load can read the block.
  Block.SetPosition(0);
  Sent.Load(Block);
  ASSERT_EQ(Sent.Count(), 1);
  EXPECT_EQ(Sent.Items(0)->AsString(), u"/new");

  // An unknown name raises before SetKVRParams and the module is closed again.
  Steering.Reset();
  SetParamBlock(Steering, "params", u"SourcePath", u"/old");
  P->SetName(u"Other");
  std::u16string Message;
  EXPECT_EQ(ModuleErrorOf([&] { RunMigration(*Migrator, Options, Target); }, &Message), KVR_ERROR_DOES_NOT_EXIST);
  EXPECT_EQ(Message, u"The parameter Other does not exist");
  EXPECT_EQ(Steering.Calls("SetKVRParams"), 0);
  EXPECT_EQ(Steering.OpenHandles(), 0);
  // The migrator's own handle is back to zero as well, so the error path leaves it in the same
  // closed state as a finished run.
  EXPECT_EQ(Migrator->ModuleHandle(), 0u);
  EXPECT_EQ(Migrator->Module()->ModuleInstanceCount(), 0);
}

TEST_F(MigrationTest, ALibraryFailureEndsTheMigrationAndClosesTheModule) {
  TSteering Steering(LibraryPath(PartialLibrary));
  Steering.SetText("tables", "A,B");
  // The failing call comes right after A's create and its row question, so the error strikes in
  // the middle of the table pass.
  Steering.SetText("fail", "GetKVRIndexNames");
  TKVRMigrator* Migrator = MigratorOver(PartialLibrary);
  std::u16string Message;
  EXPECT_EQ(ModuleErrorOf([&] { RunMigration(*Migrator, {}, Target); }, &Message), KVR_ERROR_MODULE);
  EXPECT_EQ(Message, u"An error occurred with the module M0 (Module execution error: GetKVRIndexNames failed)");
  // A was created before the failure and its step stays recorded; B, the next table in the list,
  // is never reached.
  EXPECT_EQ(Target.Steps, std::vector<std::string>{"CREATE TABLE A"});
  EXPECT_EQ(Steering.OpenHandles(), 0);
  EXPECT_EQ(Migrator->Module()->ModuleInstanceCount(), 0);
}

}  // namespace
}  // namespace kvr
