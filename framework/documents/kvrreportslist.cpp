#include "framework/documents/kvrreportslist.h"

#include "platform/rtl/rtlexcept.h"

namespace kvr {

namespace {
[[noreturn]] void ReportsListNotYet() { throw Exception(u"not yet"); }
}  // namespace

TfwPrintSelector::TfwPrintSelector(TComponent* AOwner) : TfwDialogForm(AOwner), RadioGroup(nullptr), btnClose(nullptr), lbTitle(nullptr) {}
TfwPrintSelector::~TfwPrintSelector() = default;
TfwPrintChoice TfwPrintSelector::PrintChoice() const { ReportsListNotYet(); }
void TfwPrintSelector::SetPrintChoice(TfwPrintChoice) { ReportsListNotYet(); }
bool TfwPrintSelector::ChildKeyDown(uint16_t, TShiftState) { return false; }

TfwReportPreview::TfwReportPreview(TComponent* aOwner) : TComponent(aOwner) {}
TfwReportPreview::~TfwReportPreview() = default;
void TfwReportPreview::SetInParent(TWinControl*) { ReportsListNotYet(); }
std::u16string TfwReportPreview::ReportTitle() const { ReportsListNotYet(); }
void TfwReportPreview::SetReportTitle(const std::u16string&) { ReportsListNotYet(); }
void TfwReportPreview::ShowReport(TfwReport&) { ReportsListNotYet(); }
int32_t TfwReportPreview::Page() const { ReportsListNotYet(); }
int32_t TfwReportPreview::PageCount() const { ReportsListNotYet(); }
void TfwReportPreview::First() { ReportsListNotYet(); }
void TfwReportPreview::Prior() { ReportsListNotYet(); }
void TfwReportPreview::Next() { ReportsListNotYet(); }
void TfwReportPreview::Last() { ReportsListNotYet(); }
double TfwReportPreview::Zoom() const { ReportsListNotYet(); }
void TfwReportPreview::SetZoom(double) { ReportsListNotYet(); }
bool TfwReportPreview::ThumbnailsVisible() const { ReportsListNotYet(); }
void TfwReportPreview::SetThumbnailsVisible(bool) { ReportsListNotYet(); }
bool TfwReportPreview::Find(const std::u16string&) { ReportsListNotYet(); }
void TfwReportPreview::FindClick() { ReportsListNotYet(); }
void TfwReportPreview::RefreshClick() { ReportsListNotYet(); }
void TfwReportPreview::PrintClick() { ReportsListNotYet(); }
void TfwReportPreview::DesignClick() { ReportsListNotYet(); }
void TfwReportPreview::CheckPageDown(uint16_t) { ReportsListNotYet(); }
void TfwReportPreview::ExportPDF(const std::u16string&) { ReportsListNotYet(); }
void TfwReportPreview::ExportXLSX(const std::u16string&) { ReportsListNotYet(); }
void TfwReportPreview::ExportJPEG(const std::u16string&) { ReportsListNotYet(); }
void TfwReportPreview::ExportHTML(const std::u16string&) { ReportsListNotYet(); }
void TfwReportPreview::ExportRTF(const std::u16string&) { ReportsListNotYet(); }
void TfwReportPreview::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
}

TfwReportsList::TfwReportsList(TComponent* aOwner) : TComponent(aOwner) {}
TfwReportsList::~TfwReportsList() = default;
TfwReport* TfwReportsList::ReportByName(std::u16string_view) { ReportsListNotYet(); }
TfwReport* TfwReportsList::ReportByID(int32_t) { ReportsListNotYet(); }
bool TfwReportsList::IsReportPresent(std::u16string_view) const { ReportsListNotYet(); }
bool TfwReportsList::IsReportPresent(int32_t) const { ReportsListNotYet(); }
TfwReport* TfwReportsList::AddReport(std::u16string_view) { ReportsListNotYet(); }
TfwReport* TfwReportsList::AddReport(int32_t) { ReportsListNotYet(); }
TfwReport* TfwReportsList::Reports(int32_t) const { ReportsListNotYet(); }
void TfwReportsList::ClearReports() { ReportsListNotYet(); }
TfwReportPreview* TfwReportsList::AddReportPreview(const std::u16string&) { ReportsListNotYet(); }
void TfwReportsList::SetPageControl(TfwPageControl*) { ReportsListNotYet(); }
void TfwReportsList::ShowPreviewPage() { ReportsListNotYet(); }
std::u16string TfwReportsList::ReportPath() { ReportsListNotYet(); }
std::u16string TfwReportsList::PDFPath(std::u16string_view, bool) { ReportsListNotYet(); }
bool TfwReportsList::DesignReport(TfwReport&) { ReportsListNotYet(); }
TfwPrintChoice TfwReportsList::PrintChoice() { ReportsListNotYet(); }
TfwPrintSelector* TfwReportsList::PrintSelector() { ReportsListNotYet(); }
void TfwReportsList::PrintFile(const std::u16string&) { ReportsListNotYet(); }
void TfwReportsList::SelectPrinter(TObject*) { ReportsListNotYet(); }
void TfwReportsList::TablePrintDataset(TDataSet&) { ReportsListNotYet(); }
void TfwReportsList::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
}
TfwReport* TfwReportsList::Listed(TfwReport*, const std::u16string&) { ReportsListNotYet(); }

TfwReportsList& ReportsList() { ReportsListNotYet(); }
bool ReportsListAssigned() { return false; }

}  // namespace kvr
