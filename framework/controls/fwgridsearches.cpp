#include "framework/controls/fwgridsearches.h"

#include "platform/rtl/rtlexcept.h"

namespace kvr {

namespace {
[[noreturn]] void SearchesNotYet() { throw Exception(u"not yet"); }
}  // namespace

void BindSearchParams(TParams&, const TfwSearchParams&) { SearchesNotYet(); }

TfwGridSearchesPanel::TfwGridSearchesPanel(TComponent* aOwner) : TPanel(aOwner) {}
TfwGridSearchesPanel::~TfwGridSearchesPanel() = default;
void TfwGridSearchesPanel::AddItems(const std::u16string&) { SearchesNotYet(); }
void TfwGridSearchesPanel::AddSearch(int32_t, const std::u16string&, const std::u16string&, const std::u16string&) {
  SearchesNotYet();
}
void TfwGridSearchesPanel::Clear() { SearchesNotYet(); }
std::u16string TfwGridSearchesPanel::CurrentSearchStr() const { SearchesNotYet(); }
int32_t TfwGridSearchesPanel::CurrentID() const { SearchesNotYet(); }
std::u16string TfwGridSearchesPanel::SelectedSearchName() const { SearchesNotYet(); }
void TfwGridSearchesPanel::Execute() { SearchesNotYet(); }
void TfwGridSearchesPanel::BuildPromptControls() { SearchesNotYet(); }
std::u16string TfwGridSearchesPanel::FilledSearchStr() { SearchesNotYet(); }
void TfwGridSearchesPanel::SearchClick() { SearchesNotYet(); }
void TfwGridSearchesPanel::ClearSearchClick() { SearchesNotYet(); }
TfwAction* TfwGridSearchesPanel::SearchAction(int32_t) const { SearchesNotYet(); }
TControl* TfwGridSearchesPanel::PromptControl(std::u16string_view) const { SearchesNotYet(); }

TfwGridSearchPopupEdit::TfwGridSearchPopupEdit(TComponent* aOwner) : TPopupEdit(aOwner) {}
TfwGridSearchPopupEdit::~TfwGridSearchPopupEdit() = default;
void TfwGridSearchPopupEdit::AddSearch(const std::u16string&, const std::u16string&, const std::u16string&) {
  SearchesNotYet();
}
void TfwGridSearchPopupEdit::CheckSearchItem(const std::u16string&) { SearchesNotYet(); }
std::u16string TfwGridSearchPopupEdit::CurrentSearch() const { SearchesNotYet(); }
void TfwGridSearchPopupEdit::SetSearchViewName(const std::u16string&) { SearchesNotYet(); }
void TfwGridSearchPopupEdit::RefreshListClick(TObject*) { SearchesNotYet(); }
void TfwGridSearchPopupEdit::EditSearchClick(TObject*) { SearchesNotYet(); }
void TfwGridSearchPopupEdit::AddSearchClick(TObject*) { SearchesNotYet(); }
void TfwGridSearchPopupEdit::ResetSettingsClick(TObject*) { SearchesNotYet(); }
void TfwGridSearchPopupEdit::Click() { SearchesNotYet(); }
void TfwGridSearchPopupEdit::ButtonClick(int32_t) { SearchesNotYet(); }
void TfwGridSearchPopupEdit::EnterReleased() { SearchesNotYet(); }
void TfwGridSearchPopupEdit::DoInitPopup() { SearchesNotYet(); }
void TfwGridSearchPopupEdit::DoCloseUp(bool) { SearchesNotYet(); }

}  // namespace kvr
