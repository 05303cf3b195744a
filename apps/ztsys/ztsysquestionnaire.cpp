#include "apps/ztsys/ztsysquestionnaire.h"

#include "framework/controls/fwselectors.h"
#include "framework/data/fwquery.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/model/fwsystemqueries.h"
#include "platform/ui/html/uihtmlpanel.h"
#include "platform/ui/uistdctrls.h"

#include <string>

namespace kvr {

std::u16string ZTSysAnswerNeedsNoteMessage(std::u16string_view aAnswer) {
  return u"Answer: \r\"" + std::u16string(aAnswer) +
         u"\"\rRequires a Note to be added to explain reasons.\rPlease add these in the memo field below";
}

TQuestionAndAnswerLayout::TQuestionAndAnswerLayout(TComponent* aOwner, const std::u16string& aIniName)
    : TfwBaseDBLayout(aOwner, aIniName) {}
TQuestionAndAnswerLayout::~TQuestionAndAnswerLayout() = default;

void TQuestionAndAnswerLayout::FindQuestions(int32_t) {}
void TQuestionAndAnswerLayout::NextQuestion() {}
void TQuestionAndAnswerLayout::FindAnswer() {}
void TQuestionAndAnswerLayout::UpdateQuestionPanel() {}
bool TQuestionAndAnswerLayout::AnswerAllowsMove() { return true; }
void TQuestionAndAnswerLayout::btnPriorSectionClick() {}
void TQuestionAndAnswerLayout::btnNextSectionClick() {}
void TQuestionAndAnswerLayout::btnPriorQuestionClick() {}
void TQuestionAndAnswerLayout::btnNextQuestionClick() {}
int32_t TQuestionAndAnswerLayout::QuestionID() const { return -1; }
int32_t TQuestionAndAnswerLayout::ParentQuestionsID() const { return -1; }
std::u16string TQuestionAndAnswerLayout::AnswerType() const { return {}; }
std::u16string TQuestionAndAnswerLayout::AnswersRequiringNote() const { return {}; }
std::u16string TQuestionAndAnswerLayout::ShowIfParentAnswer() const { return {}; }
std::u16string TQuestionAndAnswerLayout::PossibleAnswers() const { return {}; }
std::u16string TQuestionAndAnswerLayout::Section() const { return {}; }
bool TQuestionAndAnswerLayout::Required() const { return false; }
void TQuestionAndAnswerLayout::ShowAllFieldsClick() {}
void TQuestionAndAnswerLayout::ShowAnswerItems() {}
bool TQuestionAndAnswerLayout::SkippedByParent() { return false; }
void TQuestionAndAnswerLayout::StepForward() {}
void TQuestionAndAnswerLayout::StepBack() {}

}  // namespace kvr
