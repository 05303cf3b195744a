// The script data module over the Farmers sample: what a script sees (Q, DM, the database and dialog
// routines), how a script that does not compile or fails at run time is reported, a second run during
// a run, the reset of the global unit by a new module, and the editors' script templates compiling.
#include "framework/controls/fwtexttemplates.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/model/fwscriptdm.h"
#include "platform/script/screngine.h"
#include "tests/framework/model/fw_farmersfixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// Runs real scripts through a TDM over the three sample farmers, ordered by ID so that results can
// be compared as exact text. What scripts pass to ShowMessage is gathered in Shown, while Confirm
// and compile errors go through the scripted dialogs.
class ScriptDMTest : public FarmersDBTest {
 protected:
  void SetUp() override {
    FarmersDBTest::SetUp();
    ConnectFarmers(50);
    // The handler is global and captures this fixture, so the former one is kept and put back in
    // TearDown.
    FPreviousHandler = SetScriptMessageHandler([this](const std::u16string& M) { Shown.push_back(U8(M)); });
    Q = std::make_unique<TfwQuery>(nullptr);
    Q->RefreshData(u"SELECT ID, Name FROM Farmers ORDER BY ID");
    DM = std::make_unique<TDM>(nullptr);
    DM->SetQ(Q.get());
  }
  // The module goes before the query because it was given only a plain pointer to it. The global
  // unit is cleared too, so that routines a test added do not reach the next one.
  void TearDown() override {
    DM.reset();
    Q.reset();
    GlobalUnit().Clear();
    SetScriptMessageHandler(std::move(FPreviousHandler));
    FarmersDBTest::TearDown();
  }
  // Takes a script, and within these tests hides any outer Run that takes SQL. Exceptions from
  // Execute pass through to the caller.
  void Run(std::u16string_view Script) {
    DM->SetScriptContent(Script);
    DM->Execute();
  }
  std::unique_ptr<TfwQuery> Q;
  std::unique_ptr<TDM> DM;
  std::vector<std::string> Shown;

 private:
  TScriptMessageHandler FPreviousHandler;
};

TEST_F(ScriptDMTest, AScriptOfBlanksIsRefusedBeforeAnythingCompiles) {
  DM->SetScriptContent(u"  \r\n \t\r\n");
  try {
    DM->Execute();
    FAIL() << "no exception";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), SfwNoScriptContent);
  }
  EXPECT_FALSE(DM->Running());
}

TEST_F(ScriptDMTest, ASyntaxErrorIsShownWithItsPositionAndNothingRuns) {
  ScriptedDialogs().Expect(dkMessage, u"SCRIPT DID NOT COMPILE\r';' expected at line 3, column 3");
  DM->SetScriptContent(u"begin\r\n  RunSQL('UPDATE Farmers SET Name = ''X''')\r\n  x y\r\nend.");
  const std::u16string Result = DM->TestScript();
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_NE(Result, SfwScriptCompiledOK);
  // Execute compiles again, shows the same box, and runs none of the statements before the error.
  ScriptedDialogs().Expect(dkMessage, u"SCRIPT DID NOT COMPILE\r" + Result);
  DM->Execute();
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_FALSE(DM->Running());
  EXPECT_EQ(Rows(u"SELECT Name FROM Farmers WHERE Name = 'X'").size(), 0u);
}

TEST_F(ScriptDMTest, AValidScriptCompilesWithoutAMessage) {
  DM->SetScriptContent(u"var i: Integer;\rbegin\r  i := DM.ID + DM.RecordCount;\rend.");
  EXPECT_EQ(DM->TestScript(), SfwScriptCompiledOK);
  EXPECT_TRUE(ScriptedDialogs().Records().empty());
}

// The same script runs twice and only the answer differs. The check after No comes before the
// second run, as the rename would otherwise hide whether the first had done it.
TEST_F(ScriptDMTest, ConfirmDecidesWhetherTheStatementRuns) {
  const char16_t* Script = u"begin\r  if Confirm('Rename Anna?') then RunSQL('UPDATE Farmers SET Name = ''Z'' WHERE ID = 1');\rend.";
  ScriptedDialogs().Expect(dkMessage, u"Rename Anna?").Result = mrNo;
  Run(Script);
  EXPECT_EQ(Rows(u"SELECT ID FROM Farmers WHERE Name = 'Z'"), std::vector<std::string>{});
  ScriptedDialogs().Expect(dkMessage, u"Rename Anna?").Result = mrYes;
  Run(Script);
  EXPECT_EQ(Rows(u"SELECT ID FROM Farmers WHERE Name = 'Z'"), std::vector<std::string>{"1"});
  ScriptedDialogs().VerifyAllUsed();
}

// The count is 3, so i goes from 0 to 2, and each pass adds the current row before moving on. The
// unqualified First moves Q as well, and DM.ID follows Q's current row.
TEST_F(ScriptDMTest, ALoopOverRecordCountVisitsEveryRowOfQ) {
  Run(u"var i: Integer; s: String;\rbegin\r  First;\r  for i := 0 to DM.RecordCount - 1 do\r  begin\r"
      u"    s := s + IntToStr(DM.ID) + '=' + Q.FieldByName('Name').AsString + ';';\r    Q.Next;\r  end;\r"
      u"  ShowMessage(s);\rend.");
  EXPECT_EQ(Shown, std::vector<std::string>{"1=Anna Berg;2=Bram Cole;3=Cara Diaz;"});
}

TEST_F(ScriptDMTest, TheIDOfDMIsMinusOneWithoutAnIDField) {
  auto NoID = std::make_unique<TfwQuery>(nullptr);
  NoID->RefreshData(u"SELECT Name FROM Farmers");
  DM->SetQ(NoID.get());
  Run(u"begin ShowMessage(IntToStr(DM.ID)); end.");
  DM->SetQ(nullptr);
  Run(u"begin ShowMessage(IntToStr(DM.ID)); end.");
  // Points the module back at the fixture's query before NoID goes out of scope. First and Next
  // then stand on the second row, whose ID is 2.
  DM->SetQ(Q.get());
  Q->First();
  Q->Next();
  Run(u"begin ShowMessage(IntToStr(DM.ID)); end.");
  EXPECT_EQ(Shown, (std::vector<std::string>{"-1", "-1", "2"}));
}

// Quotes are doubled once per level: ''''A1'''' in the script literal becomes ''A1'' in the
// database script and 'A1' in the statement that is finally executed. Both updates travel in a
// single call.
TEST_F(ScriptDMTest, RunScriptRunsTwoStatementsAsOneDatabaseScript) {
  Run(u"begin\r  RunScript('EXECUTE IMMEDIATE ''UPDATE Farmers SET Name = ''''A1'''' WHERE ID = 1''; '\r"
      u"    + 'EXECUTE IMMEDIATE ''UPDATE Farmers SET Name = ''''B2'''' WHERE ID = 2'';');\rend.");
  EXPECT_EQ(Rows(u"SELECT Name FROM Farmers WHERE ID < 3 ORDER BY ID"), (std::vector<std::string>{"A1", "B2"}));
  EXPECT_EQ(LastTimedMessage(), "Script run");
}

struct RunErrorCase {
  const char* Name;
  const char16_t* Script;
  int32_t Line;
};

// Lines count from 1 and a lone carriage return ends one. In the first case the division stands
// after var, begin and j := 0, hence 4; in the last an empty line after begin is counted too,
// hence 3.
const RunErrorCase RunErrorCases[] = {
    {"DivisionByZero", u"var i, j: Integer;\rbegin\r  j := 0;\r  i := 10 div j;\rend.", 4},
    {"UnknownField", u"var s: String;\rbegin\r  s := Q.FieldByName('Nope').AsString;\rend.", 3},
    {"DatabaseScriptError", u"begin\r\r  RunScript('EXECUTE IMMEDIATE ''UPDATE NoSuchTable SET A = 1'';');\rend.", 3},
};

// Unlike compile errors, which end in a message box, these leave Execute as an exception. Running
// must be false again afterwards, or the next case could not start.
TEST_F(ScriptDMTest, ARunTimeErrorLeavesExecuteNamingTheLine) {
  for (const RunErrorCase& C : RunErrorCases) {
    SCOPED_TRACE(C.Name);
    DM->SetScriptContent(C.Script);
    try {
      DM->Execute();
      // Records the failure without leaving the test, so the remaining cases are still tried.
      ADD_FAILURE() << "no exception";
    } catch (const EScriptRuntimeError& E) {
      EXPECT_EQ(E.Line(), C.Line);
      EXPECT_NE(E.Message().find(u"at line " + IntToStr(C.Line)), std::u16string::npos) << U8(E.Message());
    }
    EXPECT_FALSE(DM->Running());
  }
}

TEST_F(ScriptDMTest, ExecuteDuringARunStartsNothing) {
  int32_t Calls = 0;
  // Must be added after the module exists, since creating a TDM clears the global unit. The script
  // calls it in mid-run; were the inner Execute to start the script again, "start" would appear
  // twice and Calls would exceed 1.
  GlobalUnit().AddMethod(u"procedure RunAgain", [this, &Calls](TScriptCall&) {
    ++Calls;
    DM->Execute();
    return TScriptValue();
  });
  Run(u"begin\r  ShowMessage('start');\r  RunAgain;\r  ShowMessage('end');\rend.");
  EXPECT_EQ(Calls, 1);
  EXPECT_EQ(Shown, (std::vector<std::string>{"start", "end"}));
  EXPECT_FALSE(DM->Running());
}

TEST_F(ScriptDMTest, ANewModuleClearsWhatAnEarlierOneRegistered) {
  GlobalUnit().AddMethod(u"procedure Extra", [](TScriptCall&) { return TScriptValue(); });
  DM->SetScriptContent(u"begin Extra; Q.First; end.");
  ASSERT_EQ(DM->TestScript(), SfwScriptCompiledOK);
  DM.reset();
  DM = std::make_unique<TDM>(nullptr);
  // Extra is gone because the new module cleared the unit, and Q is unknown because this module
  // has not been given a query. Compile is called directly, since TestScript would bring up the
  // error box.
  for (const char16_t* Script : {u"begin Extra; end.", u"begin Q.First; end."}) {
    DM->SetScriptContent(Script);
    EXPECT_FALSE(DM->fsScript().Compile()) << U8(Script);
  }
  // What every module registers is there again.
  DM->SetScriptContent(u"begin RunSQL(''); First; Next; Refresh; if Confirm('') then First; ShowMessage(IntToStr(DM.ID)); end.");
  EXPECT_EQ(DM->fsScript().Compile(), true) << U8(DM->fsScript().ErrorMsg());
}

// The script templates of the editors, placed as a user places them: a statement template as a
// statement, an expression template as the value of an assignment; the blanks the user fills in are
// given their simplest text.
TEST_F(ScriptDMTest, TheEditorsScriptTemplatesCompile) {
  TfwAddTextTemplatesMenu Menu(nullptr);
  Menu.AddDefaultPascalStatements();
  ASSERT_GT(Menu.Count(), 0);
  // Each round puts its replacements into text that no longer matches the search, so the inner
  // loops end. A "for" template, for example, has "to  do" turned into "to 1 do", the 6 being the
  // length of the text replaced.
  for (int32_t I = 0; I < Menu.Count(); ++I) {
    std::u16string T = Menu.Items(I);
    SCOPED_TRACE(U8(T));
    const bool Expression = T.starts_with(u"Q.FieldByName");
    for (size_t At; (At = T.find(u"FieldByName('')")) != std::u16string::npos;) T.replace(At, 15, u"FieldByName('Name')");
    for (size_t At; (At = T.find(u"to  do")) != std::u16string::npos;) T.replace(At, 6, u"to 1 do");
    // The update template's further lines are the statement the user finishes inside the quotes.
    if (T.starts_with(u"RunSQL(")) T = T.substr(0, T.find(u'\r'));
    // An expression such as Q.FieldByName('Name') cannot stand alone as a statement, so it is
    // assigned to the Variant v, which takes a value of any field type.
    const std::u16string Body = Expression ? u"v := " + T + u";" : T + u";";
    DM->SetScriptContent(u"var i: Integer; v: Variant;\rbegin\r" + Body + u"\rend.");
    EXPECT_EQ(DM->TestScript(), SfwScriptCompiledOK);
  }
}

}  // namespace
}  // namespace kvr::test
