// Placeholder bodies of the main window's menus and tool pages until their own sources land.
#include "framework/shell/fwapplicationform.h"

namespace kvr {

// An empty body still gives each declared member its definition, so code that calls it or takes
// its address links. Calling one does nothing. A member may have only one such definition in the
// program, so its line here has to go when a working body is added elsewhere.
void TBaseApplicationForm::AddResourcesMenuItems() {}
void TBaseApplicationForm::AddLogOffOnItem() {}
void TBaseApplicationForm::AddServerUpdateStatusItem() {}
void TBaseApplicationForm::AddRecentItemsButton() {}
void TBaseApplicationForm::LogOffOnClick(TObject*) {}

void TfwApplicationForm::AddItemsToExtrasMenu() {}
void TfwApplicationForm::AddOpenSettingsFormAndSave() {}
void TfwApplicationForm::AddTreeMenuItem(const std::u16string&, int32_t) {}
void TfwApplicationForm::AddWorkSurfacesMenu() {}
void TfwApplicationForm::LoadWorkSurface(TObject*) {}
// No tree is made and the result is always nullptr, so a caller must test it before use.
TfwFrameworkTreeview* TfwApplicationForm::AddFrameworkTreeview(const std::u16string&, int32_t) { return nullptr; }
void TfwApplicationForm::AddHelpMenu() {}
void TfwApplicationForm::AddSystemActions() {}
void TfwApplicationForm::AddCalendarUpdaterAction() {}
void TfwApplicationForm::AddShowMessageLogItem() {}
void TfwApplicationForm::AddSystemMenu() {}
void TfwApplicationForm::TestingCommandClick(TObject*) {}


}  // namespace kvr
