// The questionnaire answering layout over the fixture questionnaire: the page of each question, the
// answer items of each answer type, the answer check (a required answer, an answer needing a note), the
// child questions shown or passed over by their parent's answer, the section moves and the progress.
#include "tests/apps/ztsys/ztsys_taskwindows_fixture.h"

#include "apps/ztsys/ztsysquestionnaire.h"
#include "framework/controls/fwselectors.h"
#include "framework/data/fwquery.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/model/fwsystemqueries.h"
#include "platform/data/dbfields.h"
#include "platform/ui/html/uihtmlpanel.h"
#include "platform/ui/layout/uilayout.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uistdctrls.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

TPoint QnaItemPoint(const TRect& R) { return TPoint{R.Left + 8, (R.Top + R.Bottom) / 2}; }

class ZTSysQuestionnaireTest : public ZTSysTaskWindowTest {
 protected:
  void SetUp() override {
    ZTSysTaskWindowTest::SetUp();
    AddFixtureQuestionnaire();
    Form = Make<TForm>(&Application());
    Form->SetBounds(0, 0, 900, 760);
    Layout = Make<TQuestionAndAnswerLayout>(Form, u"QuestionAndAnswer");
    Layout->SetAlign(alClient);
    Layout->HolderForm = Form;
    Layout->InspectionsID = 1;
    Form->Show();
  }
  void Load() { Layout->FindQuestions(1); }
  int32_t Shown() const { return Layout->QuestionID(); }
  int32_t Progress() const { return Layout->ProgressBar->PartsComplete(); }
  std::string Heading(std::u16string_view Tag) const {
    const std::vector<THtmlElement*> Elements = Layout->QuestionPanel->ElementsByTag(Tag);
    return Elements.empty() ? "<none>" : U8(Elements.front()->InnerText());
  }
  // The answer items on show, by field (or selector) name.
  std::set<std::string> ItemsShown() const {
    std::set<std::string> Names;
    for (int32_t I = 0; I < Layout->AbsoluteItemCount(); ++I) {
      TLayoutCustomItem* Item = Layout->AbsoluteItems(I);
      const std::u16string Name = Item->Name();
      if (Name.rfind(u"Item", 0) != 0 || !Item->Visible() || dynamic_cast<TLayoutItem*>(Item) == nullptr) continue;
      if (Name == u"ItemHolderPanel") continue;
      Names.insert(U8(Name.substr(4)));
    }
    return Names;
  }
  void Answer(int32_t aQuestion, const std::u16string& aColumns, const std::u16string& aValues) {
    Run(u"INSERT INTO Answers (InspectionsID, QuestionnairesID, QuestionsID, " + aColumns + u") VALUES (1, 1, " +
        Utf8ToUtf16(std::to_string(aQuestion)) + u", " + aValues + u")");
  }
  void Next() { Click(Layout->btnNextQuestion); }
  void Prior() { Click(Layout->btnPriorQuestion); }

  TForm* Form = nullptr;
  TQuestionAndAnswerLayout* Layout = nullptr;
};

TEST_F(ZTSysQuestionnaireTest, TheFirstQuestionShowsItsPageAndOnlyTheForwardButtons) {
  Load();
  EXPECT_EQ(Shown(), 1);
  EXPECT_EQ(Heading(u"h1"), "1. Farm practices");
  EXPECT_EQ(Heading(u"h2"), "01 Do you keep farm records?");
  EXPECT_EQ(Heading(u"p"), "Guidance for 01 Do you keep farm records?");
  EXPECT_FALSE(Layout->btnPriorQuestion->Enabled());
  EXPECT_FALSE(Layout->btnPriorSection->Enabled());
  EXPECT_TRUE(Layout->btnNextQuestion->Enabled());
  EXPECT_TRUE(Layout->btnNextSection->Enabled());
  EXPECT_EQ(Layout->ProgressBar->TotalParts(), 12);
  EXPECT_EQ(Progress(), 1);
  // Line breaks of the texts become HTML breaks; a question without a section is listed first.
  Run(u"UPDATE Questions SET FullName = '07 House' || #13 || 'notes', SectionsID = NULL WHERE ID = 7");
  Load();
  EXPECT_EQ(Shown(), 7);
  EXPECT_EQ(Heading(u"h1"), "");
  EXPECT_EQ(Layout->QuestionPanel->ElementsByTag(u"br").size(), 1u);
  Screenshot(Form, "ztsys_questionnaire");
}

TEST_F(ZTSysQuestionnaireTest, EachAnswerTypeShowsExactlyItsItemsAndTheMemo) {
  struct TCase {
    const char16_t* Type;
    std::set<std::string> Items;
  };
  const TCase Cases[] = {
      {u"Free Text", {"AnswerText"}},
      {u"List", {"AnswersGroupSelector"}},
      {u"Multi Select", {"AnswersMultiSelector"}},
      {u"Yes-No", {"AnswerYes", "AnswerNo"}},
      {u"Yes-No-NA", {"AnswerYes", "AnswerNo", "NotApplicable"}},
      {u"Integer", {"AnswerInteger"}},
      {u"Integer-NA", {"AnswerInteger", "NotApplicable"}},
      {u"Float", {"AnswerFloat"}},
      {u"Float-NA", {"AnswerFloat", "NotApplicable"}},
      {u"Date", {"AnswerDate"}},
      {u"Date-NA", {"AnswerDate", "NotApplicable"}},
      {u"Currency", {"AnswerCurrency"}},
      {u"Currency-NA", {"AnswerCurrency", "NotApplicable"}},
      {u"Signature", {}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(U8(C.Type));
    // "Signature" is no answer type: the question takes a Types row of another name.
    const std::u16string Name = C.Type == std::u16string_view(u"Signature") ? u"Meeting" : C.Type;
    Run(u"UPDATE Questions SET AnswersTypeID = (SELECT ID FROM Types WHERE Name = '" + Name + u"') WHERE ID = 1");
    Load();
    std::set<std::string> Expected = C.Items;
    Expected.insert("Memo");
    EXPECT_EQ(ItemsShown(), Expected);
  }
  // The choices of the list and multi-select questions come from their possible answers.
  Run(u"UPDATE Questions SET Required = FALSE WHERE ID = 1");
  Load();
  Next();
  ASSERT_EQ(Shown(), 2);
  EXPECT_EQ(U8(Layout->AnswersMultiSelector->PossibleValues()), "A,B,C");
  EXPECT_EQ(Layout->AnswersMultiSelector->Items().Count(), 3);
}

TEST_F(ZTSysQuestionnaireTest, ARequiredQuestionLeftEmptyBeepsAndStaysAndTheTickedAnswerIsSavedFirst) {
  Load();
  const int32_t Beeps = Application().BeepCount();
  ScriptedDialogs().Expect(dkMessage, u"Please provide an answer");
  Next();
  EXPECT_EQ(Application().BeepCount(), Beeps + 1);
  EXPECT_EQ(Shown(), 1);
  EXPECT_EQ(Progress(), 1);
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM Answers"), "0");

  TControl* Yes = Layout->FindControlByFieldName(u"AnswerYes");
  ASSERT_NE(Yes, nullptr);
  Click(Yes);
  Next();
  EXPECT_EQ(Shown(), 2);
  EXPECT_EQ(Progress(), 2);
  EXPECT_EQ(One(u"SELECT InspectionsID, QuestionnairesID, QuestionsID, AuthorID, Answer FROM Answers"), "1|1|1|1|Yes");
  // Back again: the saved answer is shown and lets the move go on.
  Prior();
  EXPECT_EQ(Shown(), 1);
  EXPECT_EQ(Layout->AnswersQ->FieldByName(u"AnswerYes")->AsBoolean(), true);
  Next();
  EXPECT_EQ(Shown(), 2);
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM Answers"), "1");
}

TEST_F(ZTSysQuestionnaireTest, AnAnswerListedAsNeedingANoteIsRefusedWithoutAMemo) {
  Answer(1, u"AnswerYes", u"TRUE");
  // Neither child of question 2 is for A: the second move passes over both.
  Answer(2, u"AnswerText", u"'A'");
  Load();
  Next();
  Next();
  ASSERT_EQ(Shown(), 5);
  EXPECT_EQ(Progress(), 5);
  TfwGroupSelector* Choices = Layout->AnswersGroupSelector;
  ASSERT_EQ(Choices->Items().Count(), 3);

  // "No" without a memo: the four-line message, and the move is refused.
  ClickAt(Choices, QnaItemPoint(Choices->ItemRect(1)));
  const int32_t Beeps = Application().BeepCount();
  ScriptedDialogs().Expect(dkMessage, u"Answer: \r\"No\"\rRequires a Note to be added to explain reasons.\r"
                                      u"Please add these in the memo field below");
  Next();
  EXPECT_EQ(Application().BeepCount(), Beeps + 1);
  EXPECT_EQ(Shown(), 5);
  EXPECT_EQ(One(u"SELECT Answer FROM Answers WHERE QuestionsID = 5"), "No");

  // "Partly yes" does not stand in " No Partly ": no note needed.
  ClickAt(Choices, QnaItemPoint(Choices->ItemRect(2)));
  Next();
  EXPECT_EQ(Shown(), 6);
  EXPECT_EQ(One(u"SELECT Answer FROM Answers WHERE QuestionsID = 5"), "Partly yes");

  // "No" with a memo goes on.
  Prior();
  ASSERT_EQ(Shown(), 5);
  ClickAt(Choices, QnaItemPoint(Choices->ItemRect(1)));
  TControl* Memo = Layout->FindControlByFieldName(u"Memo");
  ASSERT_NE(Memo, nullptr);
  Type(Memo, u"Sprayed without gloves");
  Next();
  EXPECT_EQ(Shown(), 6);
  EXPECT_EQ(One(u"SELECT Answer, CAST(Memo AS VARCHAR(40)) FROM Answers WHERE QuestionsID = 5"),
            "No|Sprayed without gloves");
}

TEST_F(ZTSysQuestionnaireTest, AChildQuestionFollowsItsParentsAnswerInBothDirections) {
  struct TCase {
    const char16_t* ParentAnswer;  // nullptr: not answered
    std::vector<int32_t> Forwards;
    std::vector<int32_t> Backwards;
  };
  const TCase Cases[] = {
      // A,C: question 3 (shown for C) stays, question 4 (for B) is passed over both ways.
      {u"'A,C'", {2, 3, 5}, {3, 2}},
      // The multi-select's own form of the same answer.
      {u"'A, C'", {2, 3, 5}, {3, 2}},
      {u"'B'", {2, 4, 5}, {4, 2}},
      // Not answered yet: both children are shown.
      {nullptr, {2, 3, 4, 5}, {4, 3, 2}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.ParentAnswer == nullptr ? "unanswered" : U8(C.ParentAnswer));
    Run(u"DELETE FROM Answers");
    Answer(1, u"AnswerYes", u"TRUE");
    if (C.ParentAnswer != nullptr) Answer(2, u"AnswerText", C.ParentAnswer);
    Load();
    std::vector<int32_t> Forwards, Backwards;
    for (size_t I = 0; I < C.Forwards.size(); ++I) {
      Next();
      Forwards.push_back(Shown());
    }
    EXPECT_EQ(Forwards, C.Forwards);
    // Every question passed counts, the ones passed over too.
    EXPECT_EQ(Progress(), 5);
    for (size_t I = 0; I < C.Backwards.size(); ++I) {
      Prior();
      Backwards.push_back(Shown());
    }
    EXPECT_EQ(Backwards, C.Backwards);
    EXPECT_EQ(Progress(), 2);
  }
}

TEST_F(ZTSysQuestionnaireTest, ASkippedQuestionAtTheEndLeavesTheLastQuestionShown) {
  Answer(1, u"AnswerYes", u"TRUE");
  Answer(10, u"AnswerYes", u"TRUE");
  Load();
  Click(Layout->btnNextSection);
  ASSERT_EQ(Shown(), 7);
  for (int I = 0; I < 4; ++I) Next();
  ASSERT_EQ(Shown(), 11);
  EXPECT_TRUE(Layout->btnNextQuestion->Enabled());
  // Question 12 is only for children who do not attend: there is nothing after it to move on to.
  Next();
  EXPECT_EQ(Shown(), 11);
  EXPECT_EQ(Progress(), 11);
  // Answered No, question 12 is the last one and disables the forward buttons.
  Run(u"UPDATE Answers SET AnswerYes = FALSE, AnswerNo = TRUE WHERE QuestionsID = 10");
  Next();
  EXPECT_EQ(Shown(), 12);
  EXPECT_EQ(Progress(), 12);
  EXPECT_FALSE(Layout->btnNextQuestion->Enabled());
  EXPECT_FALSE(Layout->btnNextSection->Enabled());
  EXPECT_TRUE(Layout->btnPriorQuestion->Enabled());
}

TEST_F(ZTSysQuestionnaireTest, TheSectionMovesLandOnASectionsFirstQuestionWithoutCheckingThosePassed) {
  Answer(1, u"AnswerYes", u"TRUE");
  Load();
  Next();
  Next();
  ASSERT_EQ(Shown(), 3);
  // Forwards past 4 to 6, none checked, each counted: question 7 is the 7th.
  Click(Layout->btnNextSection);
  EXPECT_EQ(Shown(), 7);
  EXPECT_EQ(Progress(), 7);
  Next();
  Next();
  ASSERT_EQ(Shown(), 9);
  // Back from the middle of section 2 to the first question of section 1.
  Click(Layout->btnPriorSection);
  EXPECT_EQ(Shown(), 1);
  EXPECT_EQ(Progress(), 1);
  Click(Layout->btnNextSection);
  EXPECT_EQ(Shown(), 7);
  // From the first question of section 2 back to the start of section 1 as well.
  Click(Layout->btnPriorSection);
  EXPECT_EQ(Shown(), 1);
  // The required question is still checked before a section move.
  Run(u"DELETE FROM Answers");
  Load();
  ScriptedDialogs().Expect(dkMessage, u"Please provide an answer");
  Click(Layout->btnNextSection);
  EXPECT_EQ(Shown(), 1);
}

TEST_F(ZTSysQuestionnaireTest, AQuestionnaireWithoutQuestionsSaysSoAndMovesNothing) {
  ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysNoQuestionsMessage));
  Layout->FindQuestions(77);
  EXPECT_EQ(Layout->QuestionID(), -1);
  EXPECT_EQ(Layout->AnswerType(), u"");
  EXPECT_THROW(Layout->Required(), Exception);
  ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysNoRequiredRecordMessage));
  Next();
  EXPECT_EQ(Layout->QuestionID(), -1);
  // Retired questions are left out as well.
  Run(u"UPDATE Questions SET \"Current\" = FALSE");
  ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysNoQuestionsMessage));
  Load();
}

}  // namespace
}  // namespace kvr::test
