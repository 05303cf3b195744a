// ZTSys's edit windows on the example database with every service of the program installed: their
// registration, the person's window without its log-on fields, and the inspection's answers.
#include "apps/ztsys/uEditForms.h"
#include "apps/ztsys/uObjects.h"
#include "apps/ztsys/ztsysquestionnaire.h"
#include "framework/dialogs/fwpagecontrol.h"
#include "framework/forms/fwbolayoutvocab.h"
#include "framework/model/fwboactions.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/uicomctrls.h"
#include "platform/ui/layout/uilayout.h"
#include "tests/apps/ztsys/ztsys_taskwindows_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

class ZTSysEditFormsTest : public ZTSysTaskWindowTest {
 protected:
  void SetUp() override {
    ZTSysTaskWindowTest::SetUp();
    InstallZTSysServices();
    DBObject()->SetSecurityValid(true);
    RegisterZTSysRecordClasses();
    RegisterZTSysEditForms();
    BusObjList().CreateBOsFromDB();
  }
  void TearDown() override {
    UnregisterAllRecordCommands();
    ZTSysTaskWindowTest::TearDown();
  }
  // The window of aTable's business object showing record aID.
  template <class F>
  static F& Open(std::u16string_view aTable, int32_t aID) {
    TfwBusinessObject* BO = BusObjByName(aTable, true);
    BO->SetID(aID);
    auto* Window = dynamic_cast<F*>(BO->HolderForm());
    if (Window == nullptr) throw Exception(u"no window of the registered class for " + std::u16string(aTable));
    return *Window;
  }
};

TEST_F(ZTSysEditFormsTest, TheFourWindowsRegisterInOrderAndEachTableOpensItsOwn) {
  EXPECT_EQ(ZTSysEditFormClassNames(),
            (std::vector<std::u16string>{u"TDepotsFF", u"TInspectionsFF", u"TPeopleFF", u"TSocietyElectionsFF"}));
  Run(u"INSERT INTO SocietyElections (SocietiesID, Name) VALUES (1, 'Board 2026')");
  Run(u"INSERT INTO Inspections (FarmersID, SocietiesID) VALUES (2, 1)");
  struct TWindowCase {
    const char16_t* Table;
    const char16_t* Class;
  };
  for (const TWindowCase& Case : {TWindowCase{u"Depots", u"TDepotsFF"}, TWindowCase{u"Inspections", u"TInspectionsFF"},
                                  TWindowCase{u"People", u"TPeopleFF"},
                                  TWindowCase{u"SocietyElections", u"TSocietyElectionsFF"}}) {
    SCOPED_TRACE(U8(Case.Table));
    TfwBusinessObject* BO = BusObjByName(Case.Table, true);
    BO->SetID(1);
    ASSERT_NE(BO->HolderForm(), nullptr);
    EXPECT_EQ(BO->HolderForm()->ClassName(), Case.Class);
    EXPECT_NE(dynamic_cast<TfwFrameworkForm*>(BO->HolderForm()), nullptr);
    // The record-command registry knows the window and it adds no command.
    const std::u16string Qualified = u"uEditForms." + std::u16string(Case.Class);
    EXPECT_EQ(RecordFormClassesOf(Case.Table), std::vector<std::u16string>{Qualified});
    EXPECT_TRUE(RecordCommandsOf(Qualified).empty());
  }
  // A table without a window of its own (in ZTSys or among the system tables) gets the framework's.
  BusObjByName(u"Societies", true)->SetID(1);
  EXPECT_EQ(BusObjByName(u"Societies", true)->HolderForm()->ClassName(), u"TfwFrameworkForm");
  BusObjByName(u"Regions", true)->SetID(1);
  EXPECT_EQ(BusObjByName(u"Regions", true)->HolderForm()->ClassName(), u"TRegionsFF");
  // The society-election window offers its query class's command.
  EXPECT_NE(BusObjByName(u"SocietyElections", true)->ActionsList()->ActionByCaption(u"Update Results"), nullptr);
}

TEST_F(ZTSysEditFormsTest, APersonsWindowNeverShowsTheLogOnFields) {
  auto& Window = Open<TPeopleFF>(u"People", 2);
  ASSERT_NE(Window.DataLayout, nullptr);
  auto Shown = [&](std::u16string_view Field) {
    TLayoutItem* Item = Window.DataLayout->FindItemByFieldName(Field);
    return Item != nullptr && Item->Visible();
  };
  auto ExpectLogOnFieldsHidden = [&] {
    for (std::u16string_view Field : ZTSysHiddenPeopleFields) EXPECT_FALSE(Shown(Field)) << U8(Field);
    EXPECT_TRUE(Shown(u"FirstName"));
    EXPECT_TRUE(Shown(u"LastName"));
  };
  ExpectLogOnFieldsHidden();
  Screenshot(&Window, "ztsys_person_window");
  // A stored arrangement that shows them again is overruled.
  for (std::u16string_view Field : ZTSysHiddenPeopleFields)
    if (TLayoutItem* Item = Window.DataLayout->FindItemByFieldName(Field)) Item->SetVisible(true);
  Window.DataLayout->SaveSettings();
  Window.LoadSettings();
  ExpectLogOnFieldsHidden();
}

class ZTSysAnswersTest : public ZTSysEditFormsTest {
 protected:
  void SetUp() override {
    ZTSysEditFormsTest::SetUp();
    // Twelve questions in two sections and an inspection of Ama's farm, here by Kofi (3), not the user.
    AddFixtureQuestionnaire();
    Run(u"UPDATE Inspections SET InspectorID = 3");
  }
  TInspectionsFF& Inspection() { return Open<TInspectionsFF>(u"Inspections", 1); }
  // Runs the record action as its menu item does.
  void ShowAnswersEntryForm() {
    TfwAction* Action = BusObjByName(u"Inspections", true)->ActionsList()->ActionByCaption(ZTSysAnswersEntryCaption);
    ASSERT_NE(Action, nullptr);
    EXPECT_TRUE(Action->Execute());
  }
  static std::string AnswerRows() { return One(u"SELECT COUNT(*), MIN(AuthorID), MAX(AuthorID) FROM Answers"); }
};

TEST_F(ZTSysAnswersTest, TheActionAddsTheMissingAnswersAndOpensTheAnswersPage) {
  TInspectionsFF& Window = Inspection();
  TfwAction* Action = BusObjByName(u"Inspections", true)->ActionsList()->ActionByCaption(ZTSysAnswersEntryCaption);
  ASSERT_NE(Action, nullptr);
  EXPECT_EQ(Action->ActionType, atAction);
  EXPECT_EQ(Action->ActionTarget, atRecord);
  EXPECT_EQ(Action->SecurityLevel, 0);
  EXPECT_EQ(Action->ImageIndex(), BusObjByName(u"Answers", true)->ImageIndex());

  // None there: asked, twelve added, authored by the inspector.
  ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysAddAnswersQuestion)).Result = mrYes;
  ScriptedDialogs().Expect(dkMessage, u"SQL Executed OK, 12 rows affected.");
  ShowAnswersEntryForm();
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(AnswerRows(), "12|3|3");
  ASSERT_NE(Window.QuestionAndAnswerLayout, nullptr);
  TQuestionAndAnswerLayout* Layout = Window.QuestionAndAnswerLayout;
  EXPECT_EQ(Layout->InspectionsID, 1);
  EXPECT_EQ(Layout->HolderForm, &Window);
  EXPECT_EQ(Layout->Name(), ZTSysQuestionAndAnswerLayoutName);
  TTabSheet* Page = Window.PageControl()->PageByCaption(ZTSysAnswersPageCaption);
  ASSERT_NE(Page, nullptr);
  EXPECT_EQ(Layout->Parent(), Page);
  EXPECT_EQ(Window.PageControl()->ActivePage(), Page);
  Screenshot(&Window, "ztsys_inspection_answers");

  // Five left: their count heads the message and the seven missing come back; the page is the same.
  Run(u"DELETE FROM Answers WHERE QuestionsID > 5");
  ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysAddAnswersQuestion)).Result = mrYes;
  ScriptedDialogs().Expect(dkMessage, u"5 answer(s) already present\rSQL Executed OK, 7 rows affected.");
  ShowAnswersEntryForm();
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(Rows(u"SELECT QuestionsID FROM Answers GROUP BY QuestionsID HAVING COUNT(*) > 1"),
            std::vector<std::string>{});
  EXPECT_EQ(AnswerRows(), "12|3|3");
  EXPECT_EQ(Window.QuestionAndAnswerLayout, Layout);

  // All there: nothing asked, nothing shown (an unscripted message would fail the test).
  Window.PageControl()->SendFocusToPage(Window.RecordPage()->Caption());
  ShowAnswersEntryForm();
  EXPECT_EQ(Window.PageControl()->ActivePage(), Page);
  EXPECT_EQ(AnswerRows(), "12|3|3");
}

TEST_F(ZTSysAnswersTest, DecliningStillOpensTheQuestionnaireAndAnUnsavedInspectionIsRefused) {
  TInspectionsFF& Window = Inspection();
  ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysAddAnswersQuestion)).Result = mrNo;
  ShowAnswersEntryForm();
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(AnswerRows(), "0||");
  ASSERT_NE(Window.QuestionAndAnswerLayout, nullptr);
  EXPECT_EQ(Window.PageControl()->ActivePage(), Window.PageControl()->PageByCaption(ZTSysAnswersPageCaption));

  // A new inspection has no identity yet: its answers would belong to none.
  TfwLiveQuery* Q = BusObjByName(u"Inspections", true)->Dataset();
  Q->Insert();
  Q->FieldByName(u"QuestionnairesID")->SetAsInteger(1);
  ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysSaveInspectionFirst));
  Window.InsertAnswers(nullptr);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(AnswerRows(), "0||");
  Q->Cancel();
}

}  // namespace
}  // namespace kvr::test
