// The parameter windows: one editor per input parameter by its data type, in parameter order, read
// back on OK as text the procedure runs with; Cancel and the close box answer false; the record-name
// label of an ID parameter; the procedure's edit command by the user's level.
#include "tests/framework/shell/fw_shelldb_fixture.h"

#include "tests/framework/data/fw_dbfixtures.h"

#include "engine/components/kvrcompliterals.h"
#include "engine/components/kvrstoredproc.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwlivequery.h"
#include "framework/forms/fwlayouts.h"
#include "framework/shell/fwprocedureforms.h"
#include "framework/shell/fwpropertiesform.h"
#include "platform/component/cmpclock.h"
#include "platform/data/dbparams.h"
#include "platform/ui/editors/uieditors.h"
#include "platform/ui/uidatectrls.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uistdctrls.h"

#include <cmath>

namespace kvr::test {
namespace {

// The class names of the layout's controls, in the layout's order.
std::vector<std::string> ControlClasses(const TfwLayoutForm& F) {
  std::vector<std::string> Result;
  // Groups and items without a control fail the cast or the Control() test and drop out, so a
  // position in the result is not a layout index.
  for (int32_t I = 0; I < F.Layout->AbsoluteItemCount(); ++I)
    if (auto* Item = dynamic_cast<TLayoutItem*>(F.Layout->AbsoluteItems(I)); Item != nullptr && Item->Control())
      Result.push_back(U8(Item->Control()->ClassName()));
  return Result;
}

// Tests share one database and the stored procedure object it hands out. SetUp borrows that object
// and TearDown closes and unprepares it, so a test starts without the statement of the one before.
class ProcedureFormTest : public SharedShellDBTest {
 protected:
  void SetUp() override {
    SharedShellDBTest::SetUp();
    // gtest builds a new fixture object for each test while the created procedures stay in the
    // shared database. The flag is therefore static; with a plain member the second test would run
    // CREATE for a name already taken. It is set after both statements, once both procedures
    // exist.
    if (!Made) {
      Run(u"CREATE PROCEDURE ParamKinds (IN Name VARCHAR(20), IN Qty INTEGER, IN Flag BOOLEAN, IN Due DATE, "
          u"OUT Echo VARCHAR(80))\n"
          u"BEGIN\n"
          u"  SET Echo = Name || '|' || CAST(Qty AS VARCHAR(10)) || '|' || CAST(Flag AS VARCHAR(5)) || '|' || "
          u"CAST(Due AS VARCHAR(10));\n"
          u"END");
      // The body is empty because the tests using it look at its parameters and at the window, not
      // at a result.
      Run(u"CREATE PROCEDURE ForRecord (IN ID INTEGER, IN Note VARCHAR(20))\nBEGIN\nEND");
      Made = true;
    }
    Proc = DBObject()->StoredProc();
    // A stored geometry would replace the one the window computes.
    Run(u"DELETE FROM SystemDB.ConfigurationSettings WHERE SectionName = 'ParamsForm'");
  }
  void TearDown() override {
    // gtest calls TearDown even when SetUp stopped early, and then Proc may still be null.
    if (Proc != nullptr) {
      Proc->Close();
      Proc->UnPrepare();
    }
    // One test installs a hook that captures its local variables by reference, so the hook must be
    // gone before another test can call it.
    LiveQueryHooks().FullNameFromID = {};
    SharedShellDBTest::TearDown();
  }
  // Leaves ParamKinds prepared with known values. The name comes first, then Prepare, and the
  // values last, since they are looked up among the parameters of the prepared procedure. Due
  // stays null to bring up the editor's default day, and Echo gets a value so that a test can see
  // whether the window touches an output.
  void PrepareParamKinds() {
    Proc->SetStoredProcName(u"ParamKinds");
    Proc->Prepare();
    Proc->Params().ParamByName(u"Name")->SetAsString(u"Ann");
    Proc->Params().ParamByName(u"Qty")->SetAsInteger(3);
    Proc->Params().ParamByName(u"Flag")->SetAsBoolean(false);
    Proc->Params().ParamByName(u"Due")->Clear();
    Proc->Params().ParamByName(u"Echo")->SetAsString(u"kept");
  }
  static inline bool Made = false;
  TKVRStoredProc* Proc = nullptr;
};

TEST_F(ProcedureFormTest, InputsGetEditorsByTypeAndOKRunsTheProcedureWithTheirText) {
  PrepareParamKinds();
  // The whole part of the clock value is the day and the fraction the time, so 46095.67 becomes
  // 46095. Without the floor the comparison with the date editor's value would fail at any time
  // but midnight.
  const double Today = std::floor(Clock().Now());
  const std::u16string TodayText = TKVRSQLLiterals::DateToSQLStr(Today);
  // The handler is registered before Execute because Execute returns after the window has closed;
  // the checks and clicks run inside that call. Capturing by reference holds since Execute is
  // called in this same test.
  ExpectModal<TfwDBProcedureForm>([&](TfwDBProcedureForm& F) {
    EXPECT_EQ(U8(F.Caption()), "Fill them in");
    EXPECT_EQ(ControlClasses(F), (std::vector<std::string>{"TLabel", "TEdit", "TSpinEdit", "TCheckBox", "TDateEdit"}));
    // 28 + 28 for each of the five parameters, and 70 for the message line.
    EXPECT_EQ(F.Height(), 238);
    ASSERT_NE(F.lblMessage, nullptr);
    EXPECT_EQ(U8(F.lblMessage->Caption()), "Pick a day");
    auto* Name = dynamic_cast<TEdit*>(F.EditorByTag(1));
    auto* Qty = dynamic_cast<TSpinEdit*>(F.EditorByTag(2));
    auto* Flag = dynamic_cast<TCheckBox*>(F.EditorByTag(3));
    auto* Due = dynamic_cast<TDateEdit*>(F.EditorByTag(4));
    ASSERT_TRUE(Name && Qty && Flag && Due);
    // The tag is the parameter's position counted from 1. Echo is the fifth parameter and an
    // output, so its tag finds nothing.
    EXPECT_EQ(F.EditorByTag(5), nullptr);
    EXPECT_EQ(U8(Name->Text()), "Ann");
    EXPECT_EQ(Qty->Value(), 3);
    EXPECT_FALSE(Flag->Checked());
    // Due was null, and the editor starts on the current day instead of staying blank.
    EXPECT_EQ(Due->Date(), Today);
    // The typed text lands behind the existing one, so Ann becomes Annie, and the click turns Flag
    // from false to true.
    Type(Name, u"ie");
    Click(Flag);
    Screenshot(&F, "fw_procedure_form");
    EXPECT_EQ(U8(F.ControlsToString()),
              "Name=Annie\r\nQty=3\r\nFlag=true\r\nDue=" + U8(TodayText) + "\r\n");
    Click(F.MainToolbar->tbClose);
  });
  EXPECT_TRUE(TfwDBProcedureForm::Execute(*Proc, u"Fill them in", u"Pick a day"));
  EXPECT_EQ(U8(Proc->Params().ParamByName(u"Name")->AsString()), "Annie");
  EXPECT_EQ(U8(Proc->Params().ParamByName(u"Flag")->AsString()), "true");
  EXPECT_EQ(U8(Proc->Params().ParamByName(u"Due")->AsString()), U8(TodayText));
  // An output parameter has no editor and keeps its value.
  EXPECT_EQ(U8(Proc->Params().ParamByName(u"Echo")->AsString()), "kept");
  Proc->ExecProc();
  const std::string Echo = U8(Proc->Params().ParamByName(u"Echo")->AsString());
  // Name, Qty and their separators make exactly 8 characters, "Annie|3|". The text of the cast
  // boolean that follows is not pinned down, and the date is searched for in the whole string.
  EXPECT_EQ(Echo.substr(0, 8), "Annie|3|") << Echo;
  EXPECT_NE(Echo.find(U8(TodayText)), std::string::npos) << Echo;
}

TEST_F(ProcedureFormTest, OnlyThisRunsOKAnswersTrue) {
  PrepareParamKinds();
  struct {
    const char* How;
    // A refusal follows an OK twice, so an answer left over from the earlier window would show up
    // as a wrong true. The parameters carry over between the cases: Name goes from Ann to Annx,
    // stays through the close box, becomes Annxx, and keeps that through the last two.
    bool Expected;
  } Cases[] = {{"ok", true}, {"close box", false}, {"ok", true}, {"cancel", false}, {"close box", false}};
  for (const auto& Case : Cases) {
    const std::string How = Case.How;
    ExpectModal<TfwDBProcedureForm>([&](TfwDBProcedureForm& F) {
      // No title: the automated caption; no message: no message line.
      EXPECT_EQ(U8(F.Caption()), U8(SfwAutomatedParamsCaption));
      // 28 + 5 × 28 = 168, the output parameter counted too; the 70 for a message line is missing.
      EXPECT_EQ(F.Height(), 168);
      Type(F.EditorByTag(1), u"x");
      if (How == "ok") Click(F.MainToolbar->tbClose);
      else if (How == "cancel") Click(F.tbCancel);
      else F.Close();
    });
    // Registering the handler has not opened the window yet, so this still reads the value from
    // before the typing.
    const std::u16string Before = Proc->Params().ParamByName(u"Name")->AsString();
    EXPECT_EQ(TfwDBProcedureForm::Execute(*Proc, u"", u""), Case.Expected) << How;
    const std::u16string After = Proc->Params().ParamByName(u"Name")->AsString();
    // Only OK writes the editors back.
    EXPECT_EQ(After == Before + u"x", How == "ok") << How;
  }
}

TEST_F(ProcedureFormTest, AnIDParameterShowsTheRecordsFullName) {
  std::vector<std::string> Asked;
  LiveQueryHooks().FullNameFromID = [&](const std::u16string& Table, int32_t ID, std::u16string& FullName) {
    Asked.push_back(U8(Table) + "/" + std::to_string(ID));
    FullName = u"Anna Berg";
    return true;
  };
  Proc->SetStoredProcName(u"ForRecord");
  Proc->Prepare();
  struct {
    int32_t ID;
    const char16_t* Table;
    // The label needs both an ID other than 0 and a table name; the second and third cases take
    // away one of them each.
    bool Shown;
  } Cases[] = {{57, u"Farmers", true}, {0, u"Farmers", false}, {57, u"", false}};
  for (const auto& Case : Cases) {
    Proc->Params().ParamByName(u"ID")->SetAsInteger(Case.ID);
    ExpectModal<TfwDBProcedureForm>([&](TfwDBProcedureForm& F) {
      TControl* Label = F.Layout->FindControlByFieldName(u"RecordFullName");
      ASSERT_EQ(Label != nullptr, Case.Shown) << Case.ID;
      if (Label != nullptr) {
        EXPECT_EQ(U8(dynamic_cast<TLabel*>(Label)->Caption()), "Anna Berg");
        EXPECT_TRUE(Label->Visible());
        // Not a parameter: the values text leaves it out.
        EXPECT_EQ(U8(F.ControlsToString()), "ID=57\r\nNote=\r\n");
      }
      Click(F.MainToolbar->tbClose);
    });
    EXPECT_TRUE(TfwDBProcedureForm::Execute(*Proc, u"", u"", Case.Table));
  }
  // Three windows were opened but the hook was asked once, so a zero ID or an empty table name is
  // turned away before the lookup and not after it.
  EXPECT_EQ(Asked, std::vector<std::string>{"Farmers/57"});
}

TEST_F(ProcedureFormTest, TheEditCommandNeedsALevelAboveFifty) {
  Proc->SetStoredProcName(u"ForRecord");
  Proc->Prepare();
  // 50 is the boundary itself and must leave the command disabled, while 60 lies above it.
  for (int32_t Level : {60, 50}) {
    BusObjHooks().UserSecurityLevel = [Level] { return Level; };
    ExpectModal<TfwDBProcedureForm>([&](TfwDBProcedureForm& F) {
      ASSERT_NE(F.tbEditProcedure, nullptr);
      EXPECT_EQ(F.tbEditProcedure, F.MainToolbar->ControlByCaption(u"Edit the procedure"));
      EXPECT_EQ(F.tbEditProcedure->Enabled(), Level > 50);
      EXPECT_EQ(U8(F.ProcedureName()), "ForRecord");
      Click(F.tbCancel);
    });
    EXPECT_FALSE(TfwDBProcedureForm::Execute(*Proc, u"", u""));
  }
}

TEST_F(ProcedureFormTest, TheEditCommandEditsTheProceduresCatalogProperties) {
  // The description holds an ini-style section, and the escapes put real line breaks into the SQL
  // literal. Its Title and SecurityLevel are the values expected in the properties window below.
  Run(u"CREATE PROCEDURE Described (IN Note VARCHAR(20)) BEGIN END "
      u"DESCRIPTION '[Properties]\r\nTitle=Run it\r\nSecurityLevel=7'");
  Proc->SetStoredProcName(u"Described");
  Proc->Prepare();
  ExpectModal<TfwDBProcedureForm>([&](TfwDBProcedureForm& F) {
    // Both answers and the inner window are set up before the click on the edit command, because
    // that click returns only when the whole edit is over.
    ScriptedDialogs().Expect(dkMessage, u"Edit the System Properties for this Database Procedure. Are you sure?").Result =
        mrYes;
    ScriptedDialogs().Expect(dkMessage, SfwOfferChangeScriptButton).Result = mrNo;
    ExpectModal<TfwDBPropertiesForm>([&](TfwDBPropertiesForm& P) {
      EXPECT_EQ(U8(P.Caption()), "Described");
      ASSERT_NE(P.lblMessage, nullptr);
      EXPECT_EQ(U8(P.lblMessage->Caption()),
                "Edit the System properties, this will affect where the procedure appears in the system.");
      EXPECT_EQ(U8(dynamic_cast<TEdit*>(P.EditorByTag(2))->Text()), "Run it");
      EXPECT_EQ(dynamic_cast<TSpinEdit*>(P.EditorByTag(6))->Value(), 7);
      // rfind with position 0 tests for a prefix; the leading space belongs to the statement text.
      EXPECT_EQ(U8(P.ALTERStatement()).rfind(" ALTER PROCEDURE \"Described\" (", 0), 0u) << U8(P.ALTERStatement());
      // The procedure is not prepared while its catalog entry may change.
      EXPECT_FALSE(Proc->Prepared());
      Click(P.tbCancel);
    });
    Click(F.tbEditProcedure);
    EXPECT_TRUE(Proc->Prepared());
    // The procedure was unprepared and prepared again while this window stayed open. Typing now
    // and reading Note after Execute shows that the editors still reach its parameters.
    Type(F.EditorByTag(1), u"still here");
    Click(F.MainToolbar->tbClose);
  });
  EXPECT_TRUE(TfwDBProcedureForm::Execute(*Proc, u"", u""));
  EXPECT_EQ(U8(Proc->Params().ParamByName(u"Note")->AsString()), "still here");
  // The shared object lets go of the procedure before it is dropped, and the drop keeps the shared
  // database as the other tests expect it.
  Proc->UnPrepare();
  Run(u"DROP PROCEDURE Described");
}

TEST_F(ProcedureFormTest, TheDatabaseObjectsProcedureRunnerAsksThroughTheWindow) {
  InstallProcedureForms();
  ExpectModal<TfwDBProcedureForm>([&](TfwDBProcedureForm& F) {
    EXPECT_EQ(U8(F.Caption()), "Tally up");
    Click(F.tbCancel);
  });
  // Cancelling gives an empty result, and the reason goes to the timed message window rather than
  // to the caller.
  EXPECT_EQ(U8(DBObject()->ExecuteProcByName(u"ForRecord", u"Tally up", false, u"")), "");
  ASSERT_NE(TimedMessageForm(), nullptr);
  EXPECT_EQ(U8(TimedMessageForm()->HistoryList->MostRecent()), "Procedure cancelled");
  // The hook outlives the test, so it is emptied here; otherwise later procedure runs would open
  // the window as well.
  DBHooks().ExecuteProcedureForm = {};
}

using ParamsFormTest = TGuiTest;

TEST_F(ParamsFormTest, TypesWithoutAnEditorAreNamedAndTheOthersKeepTheirPositions) {
  TParams Params;
  Params.CreateParam(ftWideString, u"p", ptInput)->SetAsWideString(u"wide");
  Params.CreateParam(ftInteger, u"Out Count", ptOutput)->SetAsInteger(9);
  // An input-output parameter gets an editor like a plain input, unlike the output before it.
  Params.CreateParam(ftString, u"Town", ptInputOutput)->SetAsString(u"Ayr");
  Params.CreateParam(ftMemo, u"Notes", ptInput)->SetAsMemo(u"a\r\nb");
  Params.CreateParam(ftFloat, u"Rate", ptInput)->SetAsFloat(2.5);
  ScriptedDialogs().Expect(dkMessage, u"Unable to assigned control for parameter: \"p\"");
  ExpectModal<TfwParamsForm>([&](TfwParamsForm& F) {
    // 28 + 5 × 28 + 30 for the memo.
    EXPECT_EQ(F.Height(), 198);
    EXPECT_EQ(F.EditorByTag(1), nullptr);
    EXPECT_EQ(F.EditorByTag(2), nullptr);
    ASSERT_NE(dynamic_cast<TEdit*>(F.EditorByTag(3)), nullptr);
    EXPECT_EQ(U8(F.EditorByTag(3)->Name()), "Town");
    ASSERT_NE(dynamic_cast<TMemo*>(F.EditorByTag(4)), nullptr);
    EXPECT_EQ(F.EditorByTag(4)->Height(), 50);
    ASSERT_NE(dynamic_cast<TCalcEdit*>(F.EditorByTag(5)), nullptr);
    // Unlike the text made from the editors, this one also lists the output and the parameter
    // without an editor. Entries end in a single carriage return, while the memo keeps its own
    // line break inside.
    EXPECT_EQ(U8(F.ParamsAsString()), "p = wide\rOut Count = 9\rTown = Ayr\rNotes = a\r\nb\rRate = 2.5\r");
    Type(F.EditorByTag(3), u"shire");
    Click(F.MainToolbar->tbClose);
  });
  EXPECT_TRUE(TfwParamsForm::Execute(Params, u"", u""));
  // The wide string was never shown in an editor, so OK must leave it as it was, and likewise the
  // output below.
  EXPECT_EQ(U8(Params.Items(0)->AsString()), "wide");
  EXPECT_EQ(Params.Items(1)->AsInteger(), 9);
  EXPECT_EQ(U8(Params.Items(2)->AsString()), "Ayrshire");
}

}  // namespace
}  // namespace kvr::test

namespace kvr::test {
namespace {

TEST_F(ParamsFormTest, FourInputsMakeTheWindow140HighAndAMessageAdds70) {
  TParams Params;
  Params.CreateParam(ftString, u"S", ptInput);
  Params.CreateParam(ftInteger, u"I", ptInput);
  Params.CreateParam(ftBoolean, u"B", ptInput);
  Params.CreateParam(ftDate, u"D", ptInput);
  struct {
    const char16_t* Message;
    int32_t Height;
  } Cases[] = {{u"", 140}, {u"Say why", 210}, {u"", 140}};
  // 28 + 4 × 28 = 140, and 210 with the message. The first case is repeated last to show that the
  // extra height does not carry over into the next window.
  for (const auto& C : Cases) {
    ExpectModal<TfwParamsForm>([&](TfwParamsForm& F) {
      EXPECT_EQ(F.Height(), C.Height) << U8(C.Message);
      EXPECT_EQ(F.lblMessage != nullptr, C.Height == 210);
      // The first editor has the focus.
      EXPECT_EQ(F.ActiveControl(), F.EditorByTag(1));
      Click(F.tbCancel);
    });
    EXPECT_FALSE(TfwParamsForm::Execute(Params, u"", C.Message));
  }
}

}  // namespace
}  // namespace kvr::test
