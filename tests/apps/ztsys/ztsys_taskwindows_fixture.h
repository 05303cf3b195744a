// The fixture of the task-window tests: the example database connected as the program connects, the
// administrator logged on, and a questionnaire of 12 questions in two sections with an inspection to
// answer it.
#pragma once

#include "tests/apps/ztsys/ztsys_fixture.h"

#include "apps/ztsys/ztsysnewmember.h"
#include "engine/components/kvrcompdatabase.h"
#include "platform/ui/uiforms.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kvr::test {

class ZTSysTaskWindowTest : public ZTSysTest {
 protected:
  void SetUp() override {
    ZTSysTest::SetUp();
    InstallFromTemplate();
    // The services the program's start installs: lookup lists, resources, statement log and the rest.
    InstallZTSysServices();
    const auto Reg = std::make_unique<TfwSysRegSettings>(nullptr, ZTSysTitle);
    DBObject()->Connect(u"", Reg->DatabaseName, Reg->DatabaseName, Reg->DatabasePassword, DataFolder(), Reg->Port,
                        u"Administrator", Reg->Signature);
    ASSERT_TRUE(DBObject()->Connected());
    DatabaseConnected = true;
    DBObject()->SetAuthorID(1);
    DBObject()->SetSecurityLevel(ZTSysAdministratorLevel);
    // The Status and Types pickers of the edit windows share lists that belong to the main window.
    Application().SetMainForm(Make<TForm>(&Application()));
  }
  void TearDown() override {
    Application().SetMainForm(nullptr);
    FreeCustomFormsSensitiveQ();
    ZTSysTest::TearDown();
  }
  static void Run(std::u16string_view SQL) { DBObject()->DB()->Execute(SQL); }
  static std::string One(std::u16string_view SQL) {
    const std::vector<std::string> Result = Rows(SQL);
    return Result.size() == 1 ? Result[0] : "<" + std::to_string(Result.size()) + " rows>";
  }
};

// The questionnaire (identity 1) and its inspection (identity 1); questions 1 to 12 in answering order:
//   section "1. Farm practices": 1 Yes-No, required; 2 Multi Select A,B,C (the parent); 3 Integer, shown
//   when the parent's answer holds C; 4 Integer, shown when it holds B; 5 List Yes,No,Partly yes, a note
//   needed for No and Partly; 6 Date.
//   section "2. Household": 7 Free Text; 8 Float; 9 Currency-NA; 10 Yes-No-NA (a parent); 11 Integer-NA;
//   12 Free Text, shown when question 10 was answered No.
inline void AddFixtureQuestionnaire() {
  auto Run = [](std::u16string_view SQL) { DBObject()->DB()->Execute(SQL); };
  Run(u"INSERT INTO Questionnaires (Name, FullName, QuestionnaireActive) VALUES ('Farm check', 'Farm check', TRUE)");
  Run(u"INSERT INTO QuestionSections (QuestionnairesID, Name, FullName, LogicalOrder) VALUES "
      u"(1, 'Farm', '1. Farm practices', 1), (1, 'Household', '2. Household', 2)");
  const std::u16string Type = u"(SELECT ID FROM Types WHERE LinkTable = 'Questions' AND Name = '";
  auto Question = [&](int Section, const std::u16string& Text, const std::u16string& TypeName,
                      const std::u16string& Rest = u"") {
    Run(u"INSERT INTO Questions (QuestionnairesID, SectionsID, Name, FullName, Guidance, AnswersTypeID" +
        std::u16string(Rest.empty() ? u"" : u", Required, PossibleAnswers, ParentQuestionsID, ShowIfParentAnswer, "
                                            u"AnswersRequiringNote") +
        u") VALUES (1, " + std::u16string(1, static_cast<char16_t>(u'0' + Section)) + u", '" + Text + u"', '" +
        Text + u"', 'Guidance for " + Text + u"', " + Type + TypeName + u"')" + Rest + u")");
  };
  Question(1, u"01 Do you keep farm records?", u"Yes-No", u", TRUE, NULL, NULL, NULL, NULL");
  Question(1, u"02 Which crops grow beside cocoa?", u"Multi Select", u", FALSE, 'A,B,C', NULL, NULL, NULL");
  Question(1, u"03 Trees of crop C", u"Integer", u", FALSE, NULL, 2, 'C', NULL");
  Question(1, u"04 Trees of crop B", u"Integer", u", FALSE, NULL, 2, 'B', NULL");
  Question(1, u"05 Were chemicals applied safely?", u"List", u", FALSE, 'Yes,No,\"Partly yes\"', NULL, NULL, 'No Partly'");
  Question(1, u"06 Date of the last spraying", u"Date");
  Question(2, u"07 Household notes", u"Free Text");
  Question(2, u"08 Average yield per acre", u"Float");
  Question(2, u"09 Cost of hired labour", u"Currency-NA");
  Question(2, u"10 Do the children attend school?", u"Yes-No-NA");
  Question(2, u"11 Number of workers", u"Integer-NA");
  Question(2, u"12 Why do the children not attend?", u"Free Text", u", FALSE, NULL, 10, 'No', NULL");
  Run(u"INSERT INTO Inspections (FarmersID, SocietiesID, QuestionnairesID, InspectorID, DateDone) VALUES "
      u"(2, 1, 1, 1, DATE '2026-11-02')");
}

}  // namespace kvr::test
