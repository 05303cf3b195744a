#include "framework/documents/kvrreport.h"

#include "engine/components/kvrquery.h"
#include "platform/rtl/rtlexcept.h"

namespace kvr {

namespace {
[[noreturn]] void ReportNotYet() { throw Exception(u"not yet"); }
}  // namespace

TfwReport::TfwReport(TComponent* aOwner) : TComponent(aOwner) { AddDataSet(frDB); }
TfwReport::~TfwReport() {
  frDB.SetDataSet(nullptr);
  ClearDataSets();
}
void TfwReport::SetReportID(int32_t) { ReportNotYet(); }
void TfwReport::SetReportName(const std::u16string&) { ReportNotYet(); }
std::u16string TfwReport::ObjectProperties() { ReportNotYet(); }
void TfwReport::SetObjectProperties(const std::u16string&) { ReportNotYet(); }
void TfwReport::SetFR3FileName(const std::u16string&) { ReportNotYet(); }
void TfwReport::SetPreview(TfwReportPreview* Value) { FPreview = Value; }
void TfwReport::SetConnection(const TfwReportConnection& Value) {
  FConnection = std::make_unique<TfwReportConnection>(Value);
}
void TfwReport::Execute(const std::u16string&, const std::vector<std::u16string>&, const std::u16string&,
                        TReportOutputType) {
  ReportNotYet();
}
void TfwReport::Execute(const std::u16string&, const std::u16string&, const std::vector<std::u16string>&,
                        TReportOutputType) {
  ReportNotYet();
}
void TfwReport::Execute(const std::vector<std::u16string>&, TReportOutputType) { ReportNotYet(); }
void TfwReport::Execute(TReportOutputType) { ReportNotYet(); }
void TfwReport::Execute(TDataSet&, TReportOutputType) { ReportNotYet(); }
std::u16string TfwReport::ExecutePDF(const std::u16string&, bool) { ReportNotYet(); }
void TfwReport::ExecutePDF(const std::vector<std::u16string>&, const std::u16string&, bool) { ReportNotYet(); }
std::u16string TfwReport::ExecuteExcel(const std::u16string&) { ReportNotYet(); }
bool TfwReport::GeneratePDF(const std::u16string&) { ReportNotYet(); }
bool TfwReport::GenerateXLFile(const std::u16string&) { ReportNotYet(); }
void TfwReport::RefreshData() { ReportNotYet(); }
bool TfwReport::Save(bool) { ReportNotYet(); }
bool TfwReport::RunReport(TReportOutputType) { ReportNotYet(); }
TKVRQuery* TfwReport::ReportQuery() { ReportNotYet(); }
std::u16string TfwReport::DefaultFileName(bool) { ReportNotYet(); }
void TfwReport::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
}
void TfwReport::LoadResource(int32_t, const std::u16string&, const std::u16string&, const std::u16string&, int32_t) {
  ReportNotYet();
}
void TfwReport::LogHistory(std::u16string_view, int32_t) { ReportNotYet(); }
bool TfwReport::Ask(std::u16string_view) { ReportNotYet(); }
void TfwReport::Tell(const std::u16string&) { ReportNotYet(); }
std::u16string TfwReport::FormatArgs(const std::u16string&, const std::vector<std::u16string>&) const {
  ReportNotYet();
}
void TfwReport::OpenDesigner() { ReportNotYet(); }
void TfwReport::BindDataSet(TDataSet*) { ReportNotYet(); }

}  // namespace kvr
