#include "framework/controls/fwbogrids.h"

#include "platform/rtl/rtlexcept.h"

namespace kvr {

namespace {
[[noreturn]] void GridsNotYet() { throw Exception(u"not yet"); }
}  // namespace

void RegisterBOGridClasses() { GridsNotYet(); }

TfwChildDataGrid::TfwChildDataGrid(TComponent* aOwner, const std::u16string&) : TfwDataGrid(aOwner) {}
void TfwChildDataGrid::SetSQLStr(const std::u16string&) { GridsNotYet(); }
void TfwChildDataGrid::Execute(int32_t) { GridsNotYet(); }
void TfwChildDataGrid::SetID(int32_t) { GridsNotYet(); }
void TfwChildDataGrid::LoadSettings() { GridsNotYet(); }
void TfwChildDataGrid::SaveSettings() { GridsNotYet(); }
void TfwChildDataGrid::ShowLinkedObject(TObject*) { GridsNotYet(); }
void TfwChildDataGrid::CreateColumns() { GridsNotYet(); }
void TfwChildDataGrid::ClearOwnLayout() { GridsNotYet(); }

TfwBOViewGrid::TfwBOViewGrid(TComponent* aOwner) : TfwDataGrid(aOwner) {}
TfwBOViewGrid::~TfwBOViewGrid() = default;
std::u16string TfwBOViewGrid::GetTableName() { GridsNotYet(); }
void TfwBOViewGrid::SetTableName(const std::u16string&) { GridsNotYet(); }
void TfwBOViewGrid::SetSQLStr(const std::u16string&) { GridsNotYet(); }
void TfwBOViewGrid::LoadGrid(const std::u16string&, const std::u16string&, const std::u16string&, int32_t) {
  GridsNotYet();
}
void TfwBOViewGrid::AddBusObjGUI() { GridsNotYet(); }
void TfwBOViewGrid::AddRecordClick(TObject*) { GridsNotYet(); }
void TfwBOViewGrid::ShowLinkedObject(TObject*) { GridsNotYet(); }
void TfwBOViewGrid::Resized() { TfwDataGrid::Resized(); }
void TfwBOViewGrid::PlaceAddButton() { GridsNotYet(); }

TfwCDSGrid::TfwCDSGrid(TComponent* aOwner) : TfwDataGrid(aOwner) {}
TfwCDSGrid::~TfwCDSGrid() = default;
void TfwCDSGrid::SetResourceName(const std::u16string&) { GridsNotYet(); }
void TfwCDSGrid::SetParamID(int32_t) { GridsNotYet(); }
void TfwCDSGrid::SetSQLStr(const std::u16string&) { GridsNotYet(); }
void TfwCDSGrid::RerunStatement() { GridsNotYet(); }
void TfwCDSGrid::RefreshData() { GridsNotYet(); }
void TfwCDSGrid::CDSAfterOpen(TDataSet&) { GridsNotYet(); }
void TfwCDSGrid::FillCopy(const std::u16string&) { GridsNotYet(); }

}  // namespace kvr
