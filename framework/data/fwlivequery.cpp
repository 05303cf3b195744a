#include "framework/data/fwlivequery.h"

#include "platform/data/dbdataset.h"

namespace kvr {

TfwLiveQueryHooks& LiveQueryHooks() {
  static TfwLiveQueryHooks Hooks;
  return Hooks;
}

TfwLiveQuery::TfwLiveQuery(TComponent* AOwner, std::u16string_view aTableName) : TfwQuery(AOwner) {
  SetTableName(aTableName);
}
TfwLiveQuery::~TfwLiveQuery() = default;
std::u16string TfwLiveQuery::GetFieldsList() { return TfwQuery::GetFieldsList(); }
void TfwLiveQuery::SetModified(bool Value) { FModified = Value; }
void TfwLiveQuery::SetTableName(std::u16string_view Value) {
  FTableName = Value;
  FConstraints = std::make_unique<TfwConstraintCollection>(Value);
}
TfwConstraintCollection& TfwLiveQuery::Constraints() { return *FConstraints; }
void TfwLiveQuery::SetStateForm(TComponent* Value) { FStateForm = Value; }
void TfwLiveQuery::StartEditing() {}
void TfwLiveQuery::StopEditing() {}
void TfwLiveQuery::Delete() { TDataSet::Delete(); }
void TfwLiveQuery::CreateSecurityConstraints(int32_t, int32_t, int32_t) {}
void TfwLiveQuery::AddValidation(std::u16string_view, TFieldNotifyEvent) {}
void TfwLiveQuery::LogEditHistory(std::u16string_view, int32_t) {}
int32_t TfwLiveQuery::CurrentUID() { return -1; }
void TfwLiveQuery::AddComment(std::u16string_view, std::u16string_view) {}
void TfwLiveQuery::AddCIClick(TObject*) {}
void TfwLiveQuery::AddTextFromTypesTable(std::u16string_view) {}
void TfwLiveQuery::DeleteLinkedRecords(std::u16string_view, std::u16string_view) {}
void TfwLiveQuery::SyncComplete(std::u16string_view, std::u16string_view) {}
void TfwLiveQuery::Print(std::u16string_view, int32_t) {}
std::u16string TfwLiveQuery::ToCommaString() { return {}; }
bool TfwLiveQuery::AddTestData() { return false; }
int32_t TfwLiveQuery::GetID() { return -1; }
void TfwLiveQuery::SetID(int32_t) {}
void TfwLiveQuery::OnEditError(TDataSet&, EDatabaseError&, TDataAction&) {}
void TfwLiveQuery::OnAfterCancel(TDataSet&) {}
void TfwLiveQuery::OnBeforeCancel(TDataSet&) {}
void TfwLiveQuery::OnAfterDelete(TDataSet&) {}
void TfwLiveQuery::OnAfterInsert(TDataSet&) {}
void TfwLiveQuery::OnAfterOpen(TDataSet&) {}
void TfwLiveQuery::OnAfterPost(TDataSet&) {}
void TfwLiveQuery::OnBeforeDelete(TDataSet&) {}
void TfwLiveQuery::OnBeforeEdit(TDataSet&) {}
void TfwLiveQuery::OnBeforeInsert(TDataSet&) {}
void TfwLiveQuery::OnBeforeOpen(TDataSet&) {}
void TfwLiveQuery::OnBeforePost(TDataSet&) {}
void TfwLiveQuery::Notification(TComponent* AComponent, TOperation Operation) {
  TfwQuery::Notification(AComponent, Operation);
}
void TfwLiveQuery::ReadEditRules() {}
void TfwLiveQuery::EnsureCreated() {}
void TfwLiveQuery::SetDataButtons(bool) {}
bool TfwLiveQuery::AuthorMayEdit() { return true; }
bool TfwLiveQuery::AuthorMayDelete() { return true; }
int32_t TfwLiveQuery::RowID() { return -1; }

}  // namespace kvr
