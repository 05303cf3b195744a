// The questionnaire answering layout of an inspection: one question at a time as a small HTML page
// (section, question, guidance), only the answer editors that fit the question's answer type, moves by
// question or by section that skip questions whose parent answer rules them out, and an answer check
// that refuses to leave a required question unanswered or an answer that needs a note without one.
// GUI thread only.
#pragma once

#include "framework/forms/fwfieldlayouts.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

class TButton;
class TCustomForm;
class TfwGroupMultiSelector;
class TfwGroupSelector;
class TfwProgressBar;
class TfwQuery;
class TfwSensitiveQuery;
class THtmlPanel;
class TMenuItem;
class TPanel;

// The texts the layout shows.
inline constexpr std::u16string_view ZTSysNoQuestionsMessage =
    u"No Questions returned. Selected Questionnaire does not seem to have had questions added. ";
inline constexpr std::u16string_view ZTSysNoRequiredRecordMessage =
    u"No records present to determine whether the question is required or not.";
inline constexpr std::u16string_view ZTSysProvideAnswerMessage = u"Please provide an answer";
inline constexpr std::u16string_view ZTSysSelectorCaption = u"Select one or more answers:";
inline constexpr std::u16string_view ZTSysSelectorDefaultChoices = u"first,second,third,forth,fifth";
inline constexpr std::u16string_view ZTSysShowAllFieldsItem = u"Show All Fields for Design";

// The four-line message of an answer that needs a note: "Answer: ", the answer in double quotes, and
// the two lines asking for the memo.
std::u16string ZTSysAnswerNeedsNoteMessage(std::u16string_view aAnswer);

class TQuestionAndAnswerLayout : public TfwBaseDBLayout {
 public:
  // Builds the holder panel with the question panel, the four buttons and the progress bar; the owner
  // becomes the parent. The answer items are made by the first FindAnswer.
  TQuestionAndAnswerLayout(TComponent* aOwner, const std::u16string& aIniName);
  ~TQuestionAndAnswerLayout() override;
  std::u16string ClassName() const override { return u"TQuestionAndAnswerLayout"; }

  // Loads the current questions of questionnaire aQuestionnairesID in answering order (section text,
  // then question text) and shows the first; without a question says ZTSysNoQuestionsMessage and
  // renders nothing. InspectionsID must be set first.
  void FindQuestions(int32_t aQuestionnairesID);
  // Moves one question in the direction of GoingForwards once the answer check allows it, keeping the
  // progress bar in step, and renders the question reached (which may in turn be skipped).
  void NextQuestion();
  // Loads the current question's answer row of InspectionsID and shows the items of its answer type;
  // a question that its parent's answer rules out is passed over in the current direction.
  void FindAnswer();
  // Renders the current question and enables the buttons for its place, then FindAnswer; nothing
  // while there are no questions.
  void UpdateQuestionPanel();

  // The answer check made before every move: posts a pending edit of the answer, then refuses (after a
  // beep and a message) a required question without an answer and an answer listed in
  // AnswersRequiringNote without a memo. True when the move may go on; always true while DontTest.
  bool AnswerAllowsMove();

  // The button handlers: previous/next question set the direction and move one; the section moves
  // land on the first question of the previous/next section without checking those passed.
  void btnPriorSectionClick();
  void btnNextSectionClick();
  void btnPriorQuestionClick();
  void btnNextQuestionClick();

  // ---- The current question (the row of LocalQ) ----
  // -1 while the questions are closed or empty.
  int32_t QuestionID() const;
  int32_t ParentQuestionsID() const;
  // Empty while the questions are closed or empty.
  std::u16string AnswerType() const;
  std::u16string AnswersRequiringNote() const;
  std::u16string ShowIfParentAnswer() const;
  std::u16string PossibleAnswers() const;
  std::u16string Section() const;
  // Raises ZTSysNoRequiredRecordMessage while the questions are closed or empty.
  bool Required() const;

  // The inspection being answered; set by the owner before FindQuestions.
  int32_t InspectionsID = 0;
  // The edit window holding the layout.
  TCustomForm* HolderForm = nullptr;

  TfwQuery* LocalQ = nullptr;
  TfwSensitiveQuery* AnswersQ = nullptr;
  TPanel* HolderPanel = nullptr;
  THtmlPanel* QuestionPanel = nullptr;
  TButton* btnPriorSection = nullptr;
  TButton* btnNextSection = nullptr;
  TButton* btnPriorQuestion = nullptr;
  TButton* btnNextQuestion = nullptr;
  TfwProgressBar* ProgressBar = nullptr;
  // Made by the first FindAnswer.
  TfwGroupSelector* AnswersGroupSelector = nullptr;
  TfwGroupMultiSelector* AnswersMultiSelector = nullptr;
  // "Show All Fields for Design", for users above level 50; nullptr for the others.
  TMenuItem* ShowAllFieldsItem = nullptr;
  // The direction of the last question move.
  bool GoingForwards = false;
  // While set, moves skip the answer check.
  bool DontTest = false;

 private:
  void ShowAllFieldsClick();
  void ShowAnswerItems();
  // Whether the parent's answer rules the current question out.
  bool SkippedByParent();
  // Passes over a question ruled out, in the current direction; at either end of the questionnaire
  // the question shown before it stays on show.
  void PassOverSkipped();
  void ShowKeptQuestion();
  void StepForward();
  void StepBack();
  // Moves LocalQ by one row (aDistance 1 or -1), keeping FRow; false at either end.
  bool MoveRow(int32_t aDistance);
  bool FItemsMade = false;
  int32_t FQuestionnairesID = 0;
  // The row of LocalQ on show, from 1 (the query's own count is not kept for such results).
  int32_t FRow = 0;
  // The last question shown (its row, from 1; 0 for none) and the progress then.
  int32_t FLastShownRecNo = 0;
  int32_t FLastShownPosition = 1;
  bool FPassingOver = false;
  bool FPassAgain = false;
  bool FShowingKept = false;
};

}  // namespace kvr
