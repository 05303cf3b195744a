// ZTSys's edit windows, found by the business-object model under "T<table>FF": the framework's window
// for depots and society elections, the person's window without its log-on fields, and the
// inspection's window with the answering of its questionnaire on an "Answers" page. GUI thread only.
#pragma once

#include "framework/forms/fwbolayoutforms.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

class TfwBaseLayout;
class TQuestionAndAnswerLayout;

inline constexpr std::u16string_view ZTSysAnswersEntryCaption = u"Show Answers Entry Form";
inline constexpr std::u16string_view ZTSysAnswersPageCaption = u"Answers";
inline constexpr std::u16string_view ZTSysQuestionAndAnswerLayoutName = u"QuestionAndAnswerLayout";
inline constexpr std::u16string_view ZTSysAddAnswersQuestion = u"Answers not yet added, add these now?";
inline constexpr std::u16string_view ZTSysAnswersPresent = u"%d answer(s) already present\r";
inline constexpr std::u16string_view ZTSysSaveInspectionFirst =
    u"Please save the inspection before entering its answers.";
// The fields of People a person's window never shows.
inline constexpr std::u16string_view ZTSysHiddenPeopleFields[] = {u"SecurityLevelID", u"Password", u"FullName"};

class TDepotsFF : public TfwFrameworkForm {
 public:
  explicit TDepotsFF(TComponent* aBusinessObject) : TfwFrameworkForm(aBusinessObject) {}
  std::u16string ClassName() const override { return u"TDepotsFF"; }
};

class TInspectionsFF : public TfwFrameworkForm {
 public:
  explicit TInspectionsFF(TComponent* aBusinessObject);
  std::u16string ClassName() const override { return u"TInspectionsFF"; }

  // The framework's commands and controls, then the record action ZTSysAnswersEntryCaption.
  void LoadCustomControlsAndRTTIMethods() override;
  // The handler of that action on the inspection shown: the "Answers" page (made once), the missing
  // answer rows after asking, the questionnaire loaded and the page brought to the front. An
  // inspection not yet saved is told ZTSysSaveInspectionFirst.
  void InsertAnswers(TObject* Sender);

  // Made by the first InsertAnswers, on the "Answers" page.
  TQuestionAndAnswerLayout* QuestionAndAnswerLayout = nullptr;
  // A layout for a signature; ZTSys never fills it.
  TfwBaseLayout* SignatureLayout = nullptr;
};

class TPeopleFF : public TfwFrameworkForm {
 public:
  explicit TPeopleFF(TComponent* aBusinessObject) : TfwFrameworkForm(aBusinessObject) {}
  std::u16string ClassName() const override { return u"TPeopleFF"; }

  // The framework's, then the items of ZTSysHiddenPeopleFields hidden (a field without one is skipped).
  void LoadCustomControlsAndRTTIMethods() override;
  // The framework's; the fields stay hidden whatever arrangement was stored.
  void LoadSettings() override;

 private:
  void HideLogOnFields();
};

class TSocietyElectionsFF : public TfwFrameworkForm {
 public:
  explicit TSocietyElectionsFF(TComponent* aBusinessObject) : TfwFrameworkForm(aBusinessObject) {}
  std::u16string ClassName() const override { return u"TSocietyElectionsFF"; }
};

// The four class names in the order they register.
const std::vector<std::u16string>& ZTSysEditFormClassNames();
// Registers the four windows by name and makes them known to the record-command registry (they add no
// commands).
void RegisterZTSysEditForms();

}  // namespace kvr
