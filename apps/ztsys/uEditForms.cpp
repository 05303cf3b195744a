/*
 * Gives the inspection window its answering action, keeps certain fields out of the person's
 * window, and registers the edit windows. The action's handler, InsertAnswers, takes the
 * inspection from the business object's dataset, counts answers and questions, inserts the missing
 * answer rows if the user agrees, and then loads the questionnaire into its page. The counts run
 * on a shared query that is released before the next statement. Registration and the list of class
 * names both come from one table.
 */
#include "apps/ztsys/uEditForms.h"

#include "apps/ztsys/ztsysquestionnaire.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwpagecontrol.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/forms/fwbolayoutvocab.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "platform/data/dbfields.h"
#include "platform/ui/uicontrols.h"
#include "platform/ui/uidialogs.h"

#include <functional>

namespace kvr {

namespace {

// The first column of aSQL's first row as an integer, on the shared query (closed and unprepared
// afterwards); 0 without a row.
int32_t ZTSysEditFormsCount(std::u16string_view aSQL) {
  TfwQuery* Q = ExecQ();
  Q->RefreshData(aSQL);
  const int32_t Count = Q->Active() && !Q->IsEmpty() ? Q->Fields(0)->AsInteger() : 0;
  Q->CloseUnprepare();
  return Count;
}

// Gives -1 when there is no business object list or it has no Answers object. The list is tested
// first, so the lookup runs only when it exists.
int32_t ZTSysAnswersImage() {
  TfwBusinessObject* Answers = BusObjListExists() ? BusObjByName(u"Answers") : nullptr;
  return Answers != nullptr ? Answers->ImageIndex() : -1;
}

}  // namespace

// ---- TInspectionsFF ----

TInspectionsFF::TInspectionsFF(TComponent* aBusinessObject) : TfwFrameworkForm(aBusinessObject) {}

void TInspectionsFF::LoadCustomControlsAndRTTIMethods() {
  TfwFrameworkForm::LoadCustomControlsAndRTTIMethods();
  // The handler holds a plain pointer to this form, so the action must not fire after the form is
  // gone.
  BusinessObject->AddAction(
      std::u16string(ZTSysAnswersEntryCaption), [this](TObject* Sender) { InsertAnswers(Sender); }, atAction,
      atRecord, 0, ZTSysAnswersImage());
}

void TInspectionsFF::InsertAnswers(TObject* Sender) {
  (void)Sender;
  TfwLiveQuery* Q = BusinessObject->Dataset();
  // Answer rows of an inspection without an identity would belong to no inspection.
  const int32_t InspectionsID = Q != nullptr && Q->Active() && Q->State() != dsInsert ? Q->ID() : 0;
  if (InspectionsID <= 0) {
    ShowMessage(std::u16string(ZTSysSaveInspectionFirst));
    return;
  }
  // The page and its layout are made on the first use and kept in the member; later calls skip
  // this block and reuse them.
  if (QuestionAndAnswerLayout == nullptr) {
    TTabSheet* Page = PageControl()->NewTab(std::u16string(ZTSysAnswersPageCaption), ZTSysAnswersImage(), false);
    QuestionAndAnswerLayout = Make<TQuestionAndAnswerLayout>(Page, std::u16string(ZTSysQuestionAndAnswerLayoutName));
    QuestionAndAnswerLayout->SetParent(Page);
    QuestionAndAnswerLayout->HolderForm = this;
    QuestionAndAnswerLayout->SetName(std::u16string(ZTSysQuestionAndAnswerLayoutName));
  }
  // Set on every call, not just when the layout is made, because the window may show another
  // inspection by then. It must precede FindQuestions.
  QuestionAndAnswerLayout->InspectionsID = InspectionsID;
  const int32_t QuestionnairesID = Q->FieldByName(u"QuestionnairesID")->AsInteger();
  const int32_t InspectorID = Q->FieldByName(u"InspectorID")->AsInteger();
  // Counts the answers of this inspection, to be compared with the number of questions in its
  // questionnaire.
  const int32_t Present =
      ZTSysEditFormsCount(FormatValues(u" SELECT    COUNT(*)  FROM Answers  WHERE InspectionsID = %d ", InspectionsID));
  std::u16string Report;
  if (Present > 0) Report = FormatValues(ZTSysAnswersPresent, Present);
  const int32_t Questions = ZTSysEditFormsCount(
      FormatValues(u" SELECT   COUNT(*)  FROM Questions  WHERE QuestionnairesID = %d ", QuestionnairesID));
  // With 3 answers to 10 questions the user is asked; with 10 to 10 the insert is skipped without
  // a question. The values formatted into the statement are all integers, and InspectorID becomes
  // the AuthorID of the new rows.
  if (Present < Questions && GlobalDialogs()->SimpleCheck(std::u16string(ZTSysAddAnswersQuestion))) {
    // A correlated NOT EXISTS: the engine re-runs an unchanged INSERT text with the rows of an IN list it
    // read the first time, and NOT IN over a NULL question would add nothing.
    Report += ExecSQL(FormatValues(
        u"INSERT INTO Answers (InspectionsID, QuestionnairesID, AuthorID, QuestionsID) SELECT %d, %d, %d, Q.ID FROM "
        u"Questions Q WHERE Q.QuestionnairesID = %d AND NOT EXISTS (SELECT A.ID FROM Answers A WHERE "
        u"A.InspectionsID = %d AND A.QuestionsID = Q.ID)",
        InspectionsID, QuestionnairesID, InspectorID, QuestionnairesID, InspectionsID));
    // Joins the count of earlier answers, if any, with the text ExecSQL returned. When both are
    // empty no message appears.
    if (!Report.empty()) ShowMessage(Report);
  }
  // Runs whether rows were added, declined or not needed, and after the insert so that new answer
  // rows are already in the table.
  QuestionAndAnswerLayout->FindQuestions(QuestionnairesID);
  PageControl()->SendFocusToPage(ZTSysAnswersPageCaption);
}

// ---- TPeopleFF ----

void TPeopleFF::HideLogOnFields() {
  // Both overrides below call this, and without a layout there are no items to hide.
  if (DataLayout == nullptr) return;
  for (std::u16string_view Field : ZTSysHiddenPeopleFields) DataLayout->HideItemByFieldName(Field);
}

void TPeopleFF::LoadCustomControlsAndRTTIMethods() {
  TfwFrameworkForm::LoadCustomControlsAndRTTIMethods();
  HideLogOnFields();
}

void TPeopleFF::LoadSettings() {
  TfwFrameworkForm::LoadSettings();
  // A stored arrangement may list the fields again.
  HideLogOnFields();
}

// ---- Registration ----

namespace {

struct TZTSysEditFormClass {
  const char16_t* Name;
  std::function<void(std::u16string_view)> Register;
};

// Built on the first call, so registration does not depend on the order in which static objects of
// different source files are initialised. The entry order is the order of registration and of the
// name list.
const std::vector<TZTSysEditFormClass>& ZTSysEditFormClasses() {
  static const std::vector<TZTSysEditFormClass> Classes = {
      {u"TDepotsFF", RegisterEditFormClass<TDepotsFF>},
      {u"TInspectionsFF", RegisterEditFormClass<TInspectionsFF>},
      {u"TPeopleFF", RegisterEditFormClass<TPeopleFF>},
      {u"TSocietyElectionsFF", RegisterEditFormClass<TSocietyElectionsFF>},
  };
  return Classes;
}

}  // namespace

const std::vector<std::u16string>& ZTSysEditFormClassNames() {
  static const std::vector<std::u16string> Names = [] {
    std::vector<std::u16string> List;
    // Derived from the table above, so a window added there appears here and is registered without
    // a second list to maintain.
    for (const TZTSysEditFormClass& Class : ZTSysEditFormClasses()) List.emplace_back(Class.Name);
    return List;
  }();
  return Names;
}

void RegisterZTSysEditForms() {
  for (const TZTSysEditFormClass& Class : ZTSysEditFormClasses()) {
    Class.Register(Class.Name);
    // The record class is known under a qualified name, for example "uEditForms.TDepotsFF", while
    // the edit form uses the bare class name.
    RegisterRecordClass(u"uEditForms." + std::u16string(Class.Name));
  }
}

}  // namespace kvr
