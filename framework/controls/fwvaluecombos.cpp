#include "framework/controls/fwvaluecombos.h"

#include "platform/data/dbdatasource.h"

namespace kvr {

TfwBaseDBCombo::TfwBaseDBCombo(TComponent* aOwner) : TfwBaseComboBox(aOwner) {}
TfwBaseDBCombo::~TfwBaseDBCombo() = default;
TDataSource* TfwBaseDBCombo::DataSource() const { return FDataLink ? FDataLink->DataSource() : nullptr; }
void TfwBaseDBCombo::SetDataSource(TDataSource* Value) {
  if (!FDataLink) FDataLink = std::make_unique<TFieldDataLink>();
  FDataLink->SetDataSource(Value);
}
const std::u16string& TfwBaseDBCombo::DataField() const {
  static const std::u16string None;
  return FDataLink ? FDataLink->FieldName() : None;
}
void TfwBaseDBCombo::SetDataField(const std::u16string& Value) {
  if (!FDataLink) throw Exception(SfwDataFieldBeforeDataSource);
  FDataLink->SetFieldName(Value);
}
void TfwBaseDBCombo::SetID(int32_t Value) { FID = Value; }
TField* TfwBaseDBCombo::Field() const { return FDataLink ? FDataLink->Field() : nullptr; }
void TfwBaseDBCombo::InitPopup() { OldID = FID; }
void TfwBaseDBCombo::CloseUp() { DataModified = FID != OldID; }
void TfwBaseDBCombo::DataChange() {}
void TfwBaseDBCombo::UpdateData() {}
bool TfwBaseDBCombo::HasRecords() const { return false; }

TfwStatusCombo::TfwStatusCombo(TComponent* aOwner, TDataSource* aDatasource, const std::u16string& aLinkTable,
                               const std::u16string& aDataField)
    : TfwBaseDBCombo(aOwner) {
  FLinkTable = aLinkTable;
  SetDataSource(aDatasource);
  SetDataField(aDataField);
}
void TfwStatusCombo::SetLinkTable(const std::u16string& Value) { FLinkTable = Value; }
void TfwStatusCombo::SetID(int32_t Value) { FID = Value; }
void TfwStatusCombo::InitPopup() { TfwBaseDBCombo::InitPopup(); }
void TfwStatusCombo::CloseUp() { TfwBaseDBCombo::CloseUp(); }
void TfwStatusCombo::ValueChanged(TObject*) {}
void TfwStatusCombo::ViewClick(TObject*) {}
void TfwStatusCombo::CreateGUI() { TfwBaseDBCombo::CreateGUI(); }
void TfwStatusCombo::StatusLook() {}

TfwTypesCombo::TfwTypesCombo(TComponent* aOwner, TDataSource* aDataSource, const std::u16string& aLinkTable,
                             const std::u16string& aDataField, const std::u16string& aSharedIDField)
    : TfwBaseDBCombo(aOwner) {
  FLinkTable = aLinkTable;
  FLinkField = aSharedIDField.empty() ? aDataField : aSharedIDField;
  SetDataSource(aDataSource);
  SetDataField(aDataField);
}
void TfwTypesCombo::FillItems() {}
void TfwTypesCombo::SetID(int32_t Value) { FID = Value; }
void TfwTypesCombo::InitPopup() { TfwBaseDBCombo::InitPopup(); }
void TfwTypesCombo::CloseUp() { TfwBaseDBCombo::CloseUp(); }
void TfwTypesCombo::ValueChanged(TObject*) {}
void TfwTypesCombo::ViewClick(TObject*) {}
void TfwTypesCombo::CreateGUI() { TfwBaseDBCombo::CreateGUI(); }
void TfwTypesCombo::TypesLook() {}

TfwDOWCombo::TfwDOWCombo(TComponent* aOwner) : TfwBaseDBCombo(aOwner) {}
int32_t TfwDOWCombo::DayNumber(std::u16string_view) { return -1; }
std::u16string TfwDOWCombo::DayName(int32_t) { return u" "; }
void TfwDOWCombo::SetID(int32_t Value) { FID = Value; }
void TfwDOWCombo::CloseUp() { TfwBaseDBCombo::CloseUp(); }
void TfwDOWCombo::SetDataField(const std::u16string& Value) { TfwBaseDBCombo::SetDataField(Value); }

TfwDBIconsCombo::TfwDBIconsCombo(TComponent* aOwner, TImageList* aImageList) : TImageComboBox(aOwner) {
  SetImages(aImageList);
}
TfwDBIconsCombo::~TfwDBIconsCombo() = default;
TDataSource* TfwDBIconsCombo::DataSource() const { return FDataLink ? FDataLink->DataSource() : nullptr; }
void TfwDBIconsCombo::SetDataSource(TDataSource* Value) {
  if (!FDataLink) FDataLink = std::make_unique<TFieldDataLink>();
  FDataLink->SetDataSource(Value);
}
const std::u16string& TfwDBIconsCombo::DataField() const {
  static const std::u16string None;
  return FDataLink ? FDataLink->FieldName() : None;
}
void TfwDBIconsCombo::SetDataField(const std::u16string& Value) {
  if (!FDataLink) FDataLink = std::make_unique<TFieldDataLink>();
  FDataLink->SetFieldName(Value);
}
bool TfwDBIconsCombo::WantsKey(uint16_t Key) const { return TImageComboBox::WantsKey(Key); }
void TfwDBIconsCombo::DataChange() {}
void TfwDBIconsCombo::UpdateData() {}
void TfwDBIconsCombo::Changed() {}
void TfwDBIconsCombo::FillImages() {}

TfwSimpleDBCombo::TfwSimpleDBCombo(TComponent* aOwner) : TDBComboBox(aOwner) {}

}  // namespace kvr
