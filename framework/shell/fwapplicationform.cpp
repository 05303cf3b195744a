#include "framework/shell/fwapplicationform.h"

#include "framework/controls/fwstatusbar.h"

namespace kvr {

TfwApplicationForm* ApplicationForm = nullptr;

TBaseApplicationForm::TBaseApplicationForm(TComponent* AOwner, std::u16string_view aIniName)
    : TfwForm(AOwner, aIniName) {}
TBaseApplicationForm::~TBaseApplicationForm() = default;
void TBaseApplicationForm::SaveSettings() { TfwForm::SaveSettings(); }
void TBaseApplicationForm::tbCloseClick(TObject* Sender) { TfwForm::tbCloseClick(Sender); }
void TBaseApplicationForm::FormActivate(TObject*) {}
void TBaseApplicationForm::UpdateStatusBar(const std::u16string&) {}
void TBaseApplicationForm::SetColor(TColor) {}
void TBaseApplicationForm::ShowResourcesTree(TObject*) {}
void TBaseApplicationForm::ShowDataUpdateForm(TObject*) {}
void TBaseApplicationForm::AddRefreshMethodsList() {}
std::u16string TBaseApplicationForm::ProgramVersion() const { return fwVersionNotYetAssigned; }
void TBaseApplicationForm::RefreshAll(TObject*) {}
void TBaseApplicationForm::ShowHint(TObject*) {}
void TBaseApplicationForm::AddUploadReminder() {}
void TBaseApplicationForm::ReminderTimerTimer(TObject*) {}
void TBaseApplicationForm::DebugBuildWarning() {}

TfwApplicationForm::TfwApplicationForm(TComponent* AOwner, std::u16string_view aIniName)
    : TBaseApplicationForm(AOwner, aIniName) {
  ApplicationForm = this;
}
TfwApplicationForm::~TfwApplicationForm() {
  if (ApplicationForm == this) ApplicationForm = nullptr;
}
void TfwApplicationForm::LoadSettings() { TBaseApplicationForm::LoadSettings(); }
void TfwApplicationForm::SaveSettings() { TBaseApplicationForm::SaveSettings(); }
void TfwApplicationForm::FormActivate(TObject* Sender) { TBaseApplicationForm::FormActivate(Sender); }
void TfwApplicationForm::AddLateBindingActions() {}
void TfwApplicationForm::RegisterClasses() {}
void TfwApplicationForm::AddDiaryScheduler() {}
void TfwApplicationForm::AddViewEntities() {}
void TfwApplicationForm::AddActivityViewer() {}
void TfwApplicationForm::AddDataViewers() {}
void TfwApplicationForm::AddCommunicationsTreeview() {}
void TfwApplicationForm::AddDailyActivityWorkSurface() {}
void TfwApplicationForm::OrderlyClose() {}
void TfwApplicationForm::CloseAllBOs(TObject*) {}
void TfwApplicationForm::HandleCommandLine(const std::vector<std::u16string>&) {}

int32_t CompareVersions(std::u16string_view, std::u16string_view) { return 0; }

}  // namespace kvr
