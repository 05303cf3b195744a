/*
 * Leads a user through a questionnaire one question at a time and stores the answers of one
 * inspection. LocalQ holds the questions and AnswersQ, which is editable, the answer row of the
 * question on show. A button first posts and tests the answer, then moves the row and renders the
 * question; rendering opens its answer and either shows the items that suit the answer type or
 * passes over a question its parent's answer rules out. FRow has to stay in step with LocalQ's
 * position, and GoingForwards tells which way a pass goes. InspectionsID must be set before the
 * questions are loaded, as the answers are looked up by it.
 */
#include "apps/ztsys/ztsysquestionnaire.h"

#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/fwselectors.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/model/fwsystemqueries.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/html/uihtmlpanel.h"
#include "platform/ui/layout/uilayout.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uistdctrls.h"

#include <array>
#include <string>

namespace kvr {

namespace {

// Sections and questions are joined from the left so that a question without either is still listed;
// the order is by the texts, as the questionnaire's authors number them in the texts themselves.
constexpr std::u16string_view QnaQuestionsSQL =
    u"SELECT Q.ID, CAST(REPLACE(#13 WITH '<br>' IN S.FullName) AS VARCHAR(250)) AS Section, "
    u"CAST(REPLACE(#13 WITH '<br>' IN Q.FullName) AS VARCHAR(500)) AS Question, Q.Guidance, Q.Justification, "
    u"Q.CorrectAnswer, Q.PossibleAnswers, Q.AnswersDefaultScript, Q.Required, Q.ParentQuestionsID, "
    u"Q.ShowIfParentAnswer, Q.AnswersRequiringNote, T.Name AS AnswerType "
    u"FROM Questions Q LEFT OUTER JOIN QuestionSections S ON S.ID = Q.SectionsID "
    u"LEFT OUTER JOIN Types T ON T.ID = Q.AnswersTypeID "
    u"WHERE Q.\"Current\" = TRUE AND Q.QuestionnairesID = %d ORDER BY Section, Question";

// The link columns come last: a new answer row takes them from the question and inspection shown.
constexpr std::u16string_view QnaAnswerSQL =
    u"SELECT ID, Correct, NotApplicable, Memo, AuthorID, AnswerYes, AnswerNo, AnswerDate, AnswerInteger, "
    u"AnswerFloat, AnswerCurrency, AnswerText, Answer, InspectionsID, QuestionsID, QuestionnairesID "
    u"FROM Answers WHERE QuestionsID = :QuestionsID AND InspectionsID = :InspectionsID";

// The parameter names must stay the same as in the answer statement above, because QnaOpen fills
// both statements by these names.
constexpr std::u16string_view QnaParentAnswerSQL =
    u" SELECT  Answer  FROM Answers  WHERE InspectionsID = :InspectionsID    AND QuestionsID = :QuestionsID ";

// Takes section, question and guidance in this order. The question query has already turned the
// carriage returns of the first two into line breaks.
constexpr std::u16string_view QnaPageHtml = u"<html><body><h1>%s</h1><h2>%s</h2><p>%s</p></body></html>";

constexpr std::u16string_view QnaStyleSheet =
    u"* { font-family: \"Segoe UI\"; line-height: 120%; padding: 2px; }\n"
    u"h1 { color: #444444; font-size: 22pt; }\n"
    u"h2 { font-size: 18pt; font-weight: bold; margin-top: 10px; margin-bottom: 3px; }\n"
    u"p { color: #555555; font-size: 14pt; margin-top: 10px; margin-bottom: 3px; }\n";

// Every item an answer type may show; the memo is never hidden.
constexpr std::array<std::u16string_view, 14> QnaAnswerItems = {
    u"ID",           u"Correct",     u"NotApplicable",  u"AuthorID",           u"AnswerYes",
    u"AnswerNo",     u"AnswerDate",  u"AnswerInteger",  u"AnswerFloat",        u"AnswerCurrency",
    u"AnswerText",   u"Answer",      u"AnswersGroupSelector", u"AnswersMultiSelector"};
// Hidden for each question as it is shown; a new row gets these values from the OnNewRecord
// handler, not from the user.
constexpr std::array<std::u16string_view, 3> QnaLinkItems = {u"InspectionsID", u"QuestionsID", u"QuestionnairesID"};

// One answer type with the items it shows, three at most; an empty name means no item and is
// ignored by QnaShowItems.
struct TQnaTypeItems {
  std::u16string_view Type;
  std::u16string_view First;
  std::u16string_view Second;
  std::u16string_view Third;
};

// The names must equal the AnswerType text of the question exactly. "Yes-No-NA" shows the yes, no
// and not-applicable items; a type not listed here shows none of these items, which leaves the
// memo. A new entry also needs the array's count raised.
constexpr std::array<TQnaTypeItems, 13> QnaTypeItems = {{
    {u"Free Text", u"AnswerText", u"", u""},
    {u"List", u"AnswersGroupSelector", u"", u""},
    {u"Multi Select", u"AnswersMultiSelector", u"", u""},
    {u"Yes-No", u"AnswerYes", u"AnswerNo", u""},
    {u"Yes-No-NA", u"AnswerYes", u"AnswerNo", u"NotApplicable"},
    {u"Integer", u"AnswerInteger", u"", u""},
    {u"Integer-NA", u"AnswerInteger", u"NotApplicable", u""},
    {u"Float", u"AnswerFloat", u"", u""},
    {u"Float-NA", u"AnswerFloat", u"NotApplicable", u""},
    {u"Date", u"AnswerDate", u"", u""},
    {u"Date-NA", u"AnswerDate", u"NotApplicable", u""},
    {u"Currency", u"AnswerCurrency", u"", u""},
    {u"Currency-NA", u"AnswerCurrency", u"NotApplicable", u""},
}};

// The answer statements take their identities as parameters: a statement with parameters is run afresh
// at every opening, so that rows posted through the live answer query are always found again.
void QnaOpen(TfwQuery& aQuery, std::u16string_view aSQL, int32_t aInspectionsID, int32_t aQuestionsID) {
  // The old statement is closed before its text is replaced, and the text must be set before the
  // parameters, since they are found by the names in it. The log entry precedes the opening, so a
  // statement that fails is logged too.
  aQuery.CloseUnprepare();
  aQuery.SetSQLText(std::u16string(aSQL));
  aQuery.ParamByName(u"InspectionsID")->SetAsInteger(aInspectionsID);
  aQuery.ParamByName(u"QuestionsID")->SetAsInteger(aQuestionsID);
  DBObject()->SaveToStatementLog(u"<b>TfwQuery</b><br>" + std::u16string(aSQL) + u"<br>");
  aQuery.Open();
}

bool QnaOpenWithRows(const TfwQuery* Q) { return Q != nullptr && Q->Active() && !Q->IsEmpty(); }

// Answers an empty text when the query is null, closed or without rows, or lacks the field, so
// callers cannot tell these cases from a blank value.
std::u16string QnaText(const TfwQuery* Q, std::u16string_view aField) {
  if (!QnaOpenWithRows(Q)) return {};
  const TField* F = Q->FindField(aField);
  return F != nullptr ? F->AsString() : std::u16string();
}

// Answers -1 when there is no row to read and 0 when the field is absent or null. Real identities
// are therefore tested with "above 0".
int32_t QnaInteger(const TfwQuery* Q, std::u16string_view aField) {
  if (!QnaOpenWithRows(Q)) return -1;
  const TField* F = Q->FindField(aField);
  return F != nullptr && !F->IsNull() ? F->AsInteger() : 0;
}

// Finds items by name, "Item" followed by the field name, so AnswerYes is sought as ItemAnswerYes.
// A name without an item changes nothing.
void QnaShowItems(TfwBaseLayout& aLayout, std::u16string_view aFieldName) {
  if (aFieldName.empty()) return;
  const std::u16string Name = u"Item" + std::u16string(aFieldName);
  for (int32_t I = 0; I < aLayout.AbsoluteItemCount(); ++I)
    if (aLayout.AbsoluteItems(I)->Name() == Name) aLayout.AbsoluteItems(I)->SetVisible(true);
}

TButton* QnaButton(TPanel* aHolder, const std::u16string& aName, int32_t aLeft, int32_t aTop, int32_t aHeight,
                   bool aRight, int32_t aTabOrder) {
  auto* Button = Make<TButton>(aHolder);
  Button->SetName(aName);
  Button->SetParent(aHolder);
  Button->SetCaption(aRight ? u">" : u"<");
  Button->SetBounds(aLeft, aTop, 49, aHeight);
  // The right-hand buttons follow the holder's right edge when it is resized.
  Button->SetAnchors(aRight ? TAnchors{akTop, akRight} : TAnchors{akTop, akLeft});
  Button->SetTabOrder(aTabOrder);
  Button->Font().SetSize(16);
  Button->Font().SetStyle(TFontStyles{fsBold});
  return Button;
}

}  // namespace

std::u16string ZTSysAnswerNeedsNoteMessage(std::u16string_view aAnswer) {
  return u"Answer: \r\"" + std::u16string(aAnswer) +
         u"\"\rRequires a Note to be added to explain reasons.\rPlease add these in the memo field below";
}

// Builds the queries and the question panel only. The answer items are made later by FindAnswer,
// once the answer query has been opened for the first time.
TQuestionAndAnswerLayout::TQuestionAndAnswerLayout(TComponent* aOwner, const std::u16string& aIniName)
    : TfwBaseDBLayout(aOwner, aIniName) {
  if (auto* Parent = dynamic_cast<TWinControl*>(aOwner)) SetParent(Parent);
  AnswersQ = Make<TfwSensitiveQuery>(this);
  AnswersQ->SetName(u"AnswersQ");
  // Answers are edited and posted through this query, so it must accept writes.
  AnswersQ->SetReadOnly(false);
  LocalQ = Make<TfwQuery>(this);
  LocalQ->SetName(u"QuestionsQ");
  Datasource->SetDataSet(AnswersQ);
  // A new answer belongs to the question and inspection on show.
  AnswersQ->OnNewRecord = [this](TDataSet& DataSet) {
    if (TField* F = DataSet.FindField(u"InspectionsID")) F->SetAsInteger(InspectionsID);
    if (TField* F = DataSet.FindField(u"QuestionsID")) F->SetAsInteger(QuestionID());
    if (TField* F = DataSet.FindField(u"QuestionnairesID"); F != nullptr && FQuestionnairesID > 0)
      F->SetAsInteger(FQuestionnairesID);
    if (TField* F = DataSet.FindField(u"AuthorID")) F->SetAsInteger(DBObject()->AuthorID());
  };

  // Tested once, at construction: without a connection, or at level 50 or below, the menu gets no
  // such item.
  if (DBObject()->Connected() && DBObject()->SecurityLevel() > 50)
    ShowAllFieldsItem = LayoutMenu()->AddItem(std::u16string(ZTSysShowAllFieldsItem),
                                              [this](TObject*) { ShowAllFieldsClick(); }, u"", -1, true);

  HolderPanel = Make<TPanel>(this);
  HolderPanel->SetName(u"HolderPanel");
  HolderPanel->SetParent(this);
  HolderPanel->SetCaption(u"");
  HolderPanel->SetBounds(0, 0, 500, 400);
  TSizeConstraints Limits;
  Limits.MinWidth = 500;
  HolderPanel->SetConstraints(Limits);
  HolderPanel->Font().Assign(&Font());
  AddControl(HolderPanel, false, false);

  // At the width of 500 this is 443; a button is 49 wide and ends at 492, which leaves the same 8
  // pixels as on the left side.
  const int32_t RightLeft = HolderPanel->Width() - 57;
  btnPriorSection = QnaButton(HolderPanel, u"btnPriorSection", 8, 47, 86, false, 0);
  btnNextSection = QnaButton(HolderPanel, u"btnNextSection", RightLeft, 47, 86, true, 1);
  btnPriorQuestion = QnaButton(HolderPanel, u"btnPriorQuestion", 8, 140, 90, false, 2);
  btnNextQuestion = QnaButton(HolderPanel, u"btnNextQuestion", RightLeft, 140, 90, true, 3);
  btnPriorSection->OnClick = [this](TObject*) { btnPriorSectionClick(); };
  btnNextSection->OnClick = [this](TObject*) { btnNextSectionClick(); };
  btnPriorQuestion->OnClick = [this](TObject*) { btnPriorQuestionClick(); };
  btnNextQuestion->OnClick = [this](TObject*) { btnNextQuestionClick(); };

  QuestionPanel = Make<THtmlPanel>(HolderPanel);
  QuestionPanel->SetName(u"QuestionPanel");
  QuestionPanel->SetParent(HolderPanel);
  // A first size only, at least 40 high even when the layout has little height yet;
  // UpdateQuestionPanel sets the bounds again for each question.
  QuestionPanel->SetBounds(63, 42, HolderPanel->Width() - 166, std::max(Height() - 42, 40));
  QuestionPanel->SetAnchors(TAnchors{akLeft, akTop, akRight, akBottom});
  QuestionPanel->SetShowHint(true);
  QuestionPanel->SetTabOrder(4);
  QuestionPanel->SetStyleSheet(std::u16string(QnaStyleSheet));

  ProgressBar = Make<TfwProgressBar>(HolderPanel);
  ProgressBar->SetName(u"ProgressBar");
  ProgressBar->SetParent(HolderPanel);
  ProgressBar->SetAlign(alTop);
  ProgressBar->SetHeight(40);
  ProgressBar->SetColor(clSilver);
  ProgressBar->Font().SetSize(20);
  ProgressBar->Font().SetStyle(TFontStyles{fsBold});
}

TQuestionAndAnswerLayout::~TQuestionAndAnswerLayout() {
  // The handler captures this object, while the query is freed by its owner only after this
  // destructor body. Clearing it keeps a late call from reaching members already gone.
  if (AnswersQ != nullptr) AnswersQ->OnNewRecord = nullptr;
}

// ---- The current question ----

int32_t TQuestionAndAnswerLayout::QuestionID() const { return QnaInteger(LocalQ, u"ID"); }
// 0 for a question without a parent, which SkippedByParent takes as "never skipped".
int32_t TQuestionAndAnswerLayout::ParentQuestionsID() const { return QnaInteger(LocalQ, u"ParentQuestionsID"); }
std::u16string TQuestionAndAnswerLayout::AnswerType() const { return QnaText(LocalQ, u"AnswerType"); }
std::u16string TQuestionAndAnswerLayout::AnswersRequiringNote() const {
  return QnaText(LocalQ, u"AnswersRequiringNote");
}
std::u16string TQuestionAndAnswerLayout::ShowIfParentAnswer() const { return QnaText(LocalQ, u"ShowIfParentAnswer"); }
std::u16string TQuestionAndAnswerLayout::PossibleAnswers() const { return QnaText(LocalQ, u"PossibleAnswers"); }
std::u16string TQuestionAndAnswerLayout::Section() const { return QnaText(LocalQ, u"Section"); }

// Unlike the other readers this one raises when no question is loaded, so that a missing row is
// not taken for "not required". A null field counts as not required.
bool TQuestionAndAnswerLayout::Required() const {
  if (!QnaOpenWithRows(LocalQ)) throw Exception(std::u16string(ZTSysNoRequiredRecordMessage));
  const TField* F = LocalQ->FindField(u"Required");
  return F != nullptr && !F->IsNull() && F->AsBoolean();
}

// ---- Loading and rendering ----

void TQuestionAndAnswerLayout::FindQuestions(int32_t aQuestionnairesID) {
  FQuestionnairesID = aQuestionnairesID;
  // 0 means no question shown yet; a row number kept from an earlier questionnaire must not be
  // used on the new list.
  FLastShownRecNo = 0;
  LocalQ->RefreshData(FormatValues(QnaQuestionsSQL, aQuestionnairesID));
  if (!QnaOpenWithRows(LocalQ)) {
    // Closes the answer of the question shown before, so that it cannot be edited under a
    // questionnaire without questions.
    AnswersQ->Close();
    ShowMessage(std::u16string(ZTSysNoQuestionsMessage));
    return;
  }
  LocalQ->First();
  // FRow counts from 1 and has to be set together with First; from here on MoveRow keeps the two
  // in step.
  FRow = 1;
  ProgressBar->SetTotalParts(LocalQ->RecordCount());
  ProgressBar->SetPartsComplete(1);
  UpdateQuestionPanel();
}

void TQuestionAndAnswerLayout::UpdateQuestionPanel() {
  if (!QnaOpenWithRows(LocalQ)) return;
  QuestionPanel->SetContent(FormatValues(QnaPageHtml, QnaText(LocalQ, u"Section"), QnaText(LocalQ, u"Question"),
                                         QnaText(LocalQ, u"Guidance")));
  // Judged by FRow and not by Eof, which turns true only after a move beyond the last row. With 3
  // questions FRow 3 already disables both forward buttons.
  const bool AtEnd = FRow >= LocalQ->RecordCount();
  const bool AtBeginning = FRow <= 1;
  btnNextQuestion->SetEnabled(!AtEnd);
  btnNextSection->SetEnabled(!AtEnd);
  btnPriorQuestion->SetEnabled(!AtBeginning);
  btnPriorSection->SetEnabled(!AtBeginning);
  // At a holder width of 500 the panel is 374 wide and ends at 437, just short of the right-hand
  // buttons at 443.
  QuestionPanel->SetBounds(63, 42, HolderPanel->Width() - 126, HolderPanel->Height() - 46);
  // Must stay the last step: it may pass over this question and render another through this same
  // method, after which anything done here would concern the wrong question.
  FindAnswer();
}

// Opens the answer of the current question, then decides whether the question is shown or passed
// over. The layout items are made once, on the first call, and serve all later questions.
void TQuestionAndAnswerLayout::FindAnswer() {
  QnaOpen(*AnswersQ, QnaAnswerSQL, InspectionsID, QuestionID());
  if (!FItemsMade) {
    FItemsMade = true;
    CreateDefaultLayoutItems();
    AnswersGroupSelector = Make<TfwGroupSelector>(ControlOwner());
    AnswersGroupSelector->SetName(u"AnswersGroupSelector");
    AnswersGroupSelector->SetParent(ControlOwner());
    AnswersGroupSelector->SetCaption(std::u16string(ZTSysSelectorCaption));
    AnswersGroupSelector->SetPossibleValues(std::u16string(ZTSysSelectorDefaultChoices));
    AnswersGroupSelector->SetDataSource(Datasource);
    // Both selectors edit AnswerText, the field free text uses as well; ShowAnswerItems shows the
    // one that fits the answer type.
    AnswersGroupSelector->SetDataField(u"AnswerText");
    AddControl(AnswersGroupSelector, false, false);
    AnswersMultiSelector = Make<TfwGroupMultiSelector>(ControlOwner());
    AnswersMultiSelector->SetName(u"AnswersMultiSelector");
    AnswersMultiSelector->SetParent(ControlOwner());
    AnswersMultiSelector->SetCaption(std::u16string(ZTSysSelectorCaption));
    AnswersMultiSelector->SetPossibleValues(std::u16string(ZTSysSelectorDefaultChoices));
    AnswersMultiSelector->SetDataSource(Datasource);
    AnswersMultiSelector->SetDataField(u"AnswerText");
    AddControl(AnswersMultiSelector, false, false);
    // Comes after both selectors have been added, so that they are part of the layout when the
    // settings are loaded.
    LoadSettings();
  }
  // The parent test is left out while a kept question is rendered. Otherwise a question its parent
  // rules out would be sent on again and its answer items would not appear.
  if (!FShowingKept && SkippedByParent()) {
    PassOverSkipped();
    return;
  }
  ShowAnswerItems();
  // Reached only for a question that is really shown, so these two give the place to return to
  // when a pass finds nothing further.
  FLastShownRecNo = FRow;
  FLastShownPosition = ProgressBar->PartsComplete();
}

bool TQuestionAndAnswerLayout::SkippedByParent() {
  const int32_t ParentID = ParentQuestionsID();
  if (ParentID <= 0) return false;
  TfwQuery* Q = ExecQ();
  std::u16string ParentAnswer;
  try {
    QnaOpen(*Q, QnaParentAnswerSQL, InspectionsID, ParentID);
    ParentAnswer = QnaText(Q, u"Answer");
  } catch (...) {
    // ExecQ is left closed and unprepared on both ways out, ready for its next statement.
    Q->CloseUnprepare();
    throw;
  }
  Q->CloseUnprepare();
  // A parent not yet answered leaves its children on show.
  if (ParentAnswer.empty()) return false;
  TStringList Items;
  Items.SetCommaText(ParentAnswer);
  // The question is shown as soon as one item of the parent's answer occurs within this text. With
  // "A,B" here, a parent answer of "B" shows it and "C" skips it. If this text is empty, any
  // answered parent skips the question.
  const std::u16string Wanted = ShowIfParentAnswer();
  for (int32_t I = 0; I < Items.Count(); ++I)
    if (!Items.Strings(I).empty() && Wanted.find(Items.Strings(I)) != std::u16string::npos) return false;
  return true;
}

void TQuestionAndAnswerLayout::PassOverSkipped() {
  // Each pass renders the next question, which may ask for another pass: the loop runs them one after
  // another instead of nesting a call per skipped question.
  if (FPassingOver) {
    // Reached from inside NextQuestion below. Say 4 and 5 are skipped going forwards from 3:
    // rendering 4 starts the loop, rendering 5 lands here and asks for another round, and that
    // round shows 6 and ends the loop.
    FPassAgain = true;
    return;
  }
  FPassingOver = true;
  do {
    FPassAgain = false;
    const bool CanMove = GoingForwards ? FRow < LocalQ->RecordCount() : FRow > 1;
    if (!CanMove) {
      // Nothing lies beyond the questionnaire's end: the question shown before stays.
      ShowKeptQuestion();
      break;
    }
    const bool WasDontTest = DontTest;
    // The questions passed over are not meant to be answered, so a required one among them must
    // not stop the move. The old value is put back because a section move may have set it already.
    DontTest = true;
    NextQuestion();
    DontTest = WasDontTest;
  } while (FPassAgain);
  FPassingOver = false;
}

void TQuestionAndAnswerLayout::ShowKeptQuestion() {
  // With 0 no question has been shown since loading; the current one is then shown although its
  // parent's answer rules it out.
  if (FLastShownRecNo > 0) {
    while (FRow > FLastShownRecNo && MoveRow(-1)) {
    }
    while (FRow < FLastShownRecNo && MoveRow(1)) {
    }
    // MoveRow leaves the progress bar alone, so the bar gets the value it had when this question
    // was shown.
    ProgressBar->SetPartsComplete(FLastShownPosition);
  }
  FShowingKept = true;
  try {
    UpdateQuestionPanel();
  } catch (...) {
    FShowingKept = false;
    throw;
  }
  FShowingKept = false;
}

void TQuestionAndAnswerLayout::ShowAnswerItems() {
  TfwLayoutUpdateScope Update(*this);
  // Everything is hidden before the matching items are shown, which clears what the previous
  // question or "show all fields" left visible.
  for (std::u16string_view Name : QnaAnswerItems) HideItemByFieldName(Name);
  for (std::u16string_view Name : QnaLinkItems) HideItemByFieldName(Name);
  const std::u16string Type = AnswerType();
  for (const TQnaTypeItems& Entry : QnaTypeItems) {
    if (Entry.Type != Type) continue;
    QnaShowItems(*this, Entry.First);
    QnaShowItems(*this, Entry.Second);
    QnaShowItems(*this, Entry.Third);
  }
  // The choices belong to the question, so they replace those of the question shown before or the
  // defaults given when the selector was made.
  if (Type == u"List") AnswersGroupSelector->SetPossibleValues(PossibleAnswers());
  if (Type == u"Multi Select") AnswersMultiSelector->SetPossibleValues(PossibleAnswers());
}

// Lasts until the next question is rendered, when ShowAnswerItems hides the items again.
void TQuestionAndAnswerLayout::ShowAllFieldsClick() {
  TfwLayoutUpdateScope Update(*this);
  for (int32_t I = 0; I < AnswersQ->FieldCount(); ++I) QnaShowItems(*this, AnswersQ->Fields(I)->FieldName());
  // The selector has no field of its own name in the answer query, so the loop above does not
  // reach it.
  QnaShowItems(*this, u"AnswersGroupSelector");
}

// ---- Moving ----

bool TQuestionAndAnswerLayout::AnswerAllowsMove() {
  // The posted row carries the database's text form of the answer.
  if (AnswersQ->State() == dsEdit || AnswersQ->State() == dsInsert) AnswersQ->Post();
  // Leaves out only the tests; an edit in progress has been posted by now in any case.
  if (DontTest) return true;
  const std::u16string Answer = QnaText(AnswersQ, u"Answer");
  if (Required() && Answer.empty()) {
    Application().Beep();
    ShowMessage(std::u16string(ZTSysProvideAnswerMessage));
    return false;
  }
  // Looks for the answer anywhere within the listed text. With "No,Poor" listed, the answer "No"
  // holds the user back while the memo is empty and lets him go once it has text.
  const std::u16string NoteAnswers = AnswersRequiringNote();
  if (!Answer.empty() && !NoteAnswers.empty() &&
      (u" " + NoteAnswers + u" ").find(Answer) != std::u16string::npos && QnaText(AnswersQ, u"Memo").empty()) {
    Application().Beep();
    ShowMessage(ZTSysAnswerNeedsNoteMessage(Answer));
    return false;
  }
  return true;
}

// MoveBy answers the rows really moved, signed, so FRow stays right at the ends: a step of 1 on
// the last row moves 0 and answers false. Moves of LocalQ must go through here, or the buttons and
// the kept row would go by a wrong number.
bool TQuestionAndAnswerLayout::MoveRow(int32_t aDistance) {
  const int32_t Moved = LocalQ->MoveBy(aDistance);
  FRow += Moved;
  return Moved != 0;
}

void TQuestionAndAnswerLayout::StepForward() {
  MoveRow(1);
  if (ProgressBar->PartsComplete() <= ProgressBar->TotalParts())
    ProgressBar->SetPartsComplete(ProgressBar->PartsComplete() + 1);
  // A step tried on the last row moves nothing yet raises the bar: on question 5 of 5 it reaches
  // 6, and this brings it back to 5.
  if (LocalQ->Eof()) ProgressBar->SetPartsComplete(LocalQ->RecordCount());
}

void TQuestionAndAnswerLayout::StepBack() {
  MoveRow(-1);
  if (ProgressBar->PartsComplete() > 1) ProgressBar->SetPartsComplete(ProgressBar->PartsComplete() - 1);
  if (LocalQ->Bof()) ProgressBar->SetPartsComplete(1);
}

// Serves both question buttons and the passing over of skipped questions, so the direction has to
// be set beforehand. A refused answer leaves the row and the page as they are.
void TQuestionAndAnswerLayout::NextQuestion() {
  if (!AnswerAllowsMove()) return;
  if (GoingForwards)
    StepForward();
  else
    StepBack();
  UpdateQuestionPanel();
}

void TQuestionAndAnswerLayout::btnNextQuestionClick() {
  GoingForwards = true;
  NextQuestion();
}

void TQuestionAndAnswerLayout::btnPriorQuestionClick() {
  GoingForwards = false;
  NextQuestion();
}

void TQuestionAndAnswerLayout::btnNextSectionClick() {
  // The answer is tested once, for the question being left; those the move runs across are not
  // tested.
  if (!AnswerAllowsMove()) return;
  // A question skipped where the move lands is passed over onwards.
  GoingForwards = true;
  DontTest = true;
  // Sections are told apart by their text, which works because the query sorts by it and so keeps
  // a section's questions together. When no other section follows, the move ends on the last
  // question.
  const std::u16string Start = Section();
  while (!LocalQ->Eof() && Section() == Start) StepForward();
  if (LocalQ->Eof()) ProgressBar->SetPartsComplete(LocalQ->RecordCount());
  try {
    UpdateQuestionPanel();
  } catch (...) {
    DontTest = false;
    throw;
  }
  DontTest = false;
}

// Goes to the first question of the previous section, from wherever in the current one. With
// sections A A B B C C and row 6 on show, the first loop stops on row 4, the second on row 2, and
// the step forward lands on row 3. From within the first section it ends on row 1.
void TQuestionAndAnswerLayout::btnPriorSectionClick() {
  if (!AnswerAllowsMove()) return;
  // If the question landed on is ruled out by its parent, the pass goes on backwards too.
  GoingForwards = false;
  DontTest = true;
  const std::u16string Start = Section();
  while (!LocalQ->Bof() && Section() == Start) StepBack();
  const std::u16string Previous = Section();
  while (!LocalQ->Bof() && Section() == Previous) StepBack();
  if (!LocalQ->Bof()) {
    // One step too far: back onto the first question of the section reached.
    MoveRow(1);
    // StepBack lowered the bar with each step, including the one too many, and MoveRow does not
    // raise it again.
    ProgressBar->SetPartsComplete(ProgressBar->PartsComplete() + 1);
  }
  try {
    UpdateQuestionPanel();
  } catch (...) {
    DontTest = false;
    throw;
  }
  DontTest = false;
}

}  // namespace kvr
