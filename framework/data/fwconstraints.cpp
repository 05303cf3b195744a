#include "framework/data/fwconstraints.h"

#include "framework/data/fwquery.h"
#include "platform/data/dbdataset.h"

namespace kvr {

void TfwConstraintCollectionItem::Assign(const TPersistent* Source) {
  if (const auto* Item = dynamic_cast<const TfwConstraintCollectionItem*>(Source)) {
    ConstraintType = Item->ConstraintType;
    return;
  }
  TCollectionItem::Assign(Source);
}

TfwConstraintCollection::TfwConstraintCollection(std::u16string_view aTableName) : TableName(aTableName) {}
TfwConstraintCollection::~TfwConstraintCollection() = default;
std::unique_ptr<TCollectionItem> TfwConstraintCollection::NewItem() const {
  return std::make_unique<TfwConstraintCollectionItem>();
}
TfwConstraintCollectionItem* TfwConstraintCollection::Items(int32_t Index) const {
  return static_cast<TfwConstraintCollectionItem*>(TCollection::Items(Index));
}
void TfwConstraintCollection::SetItems(int32_t Index, const TfwConstraintCollectionItem* Value) { Items(Index)->Assign(Value); }
void TfwConstraintCollection::RunConstraints(TfwConstraintType, TDataSet&) {}
void TfwConstraintCollection::AddEditHistory(bool) {}
void TfwConstraintCollection::AddAuthorConstraint(std::u16string_view) {}
void TfwConstraintCollection::AddAuthorOnPostConstraint(std::u16string_view) {}
void TfwConstraintCollection::AddBasicCompleteLockRecordConstraint() {}
void TfwConstraintCollection::AddDateEditedConstraint(std::u16string_view) {}
void TfwConstraintCollection::AddSecurityLevelOpen(int32_t) {}
void TfwConstraintCollection::AddSecurityLevelEdit(int32_t) {}
void TfwConstraintCollection::AddSecurityLevelInsert(int32_t) {}
void TfwConstraintCollection::AddSecurityLevelDelete(int32_t) {}
void TfwConstraintCollection::AddLockIfCompleteConstraint() {}
void TfwConstraintCollection::AddCompleteConditionConstraint() {}
void TfwConstraintCollection::AddReuseLastDataEntered(std::u16string_view) {}
void TfwConstraintCollection::AddReadOnlyField(std::u16string_view) {}
void TfwConstraintCollection::AddHiddenField(std::u16string_view) {}
void TfwConstraintCollection::AddSoftUniqueCheck(std::u16string_view) {}
void TfwConstraintCollection::AddSoftUniqueCheck(TField&) {}
void TfwConstraintCollection::AddValidation(TField&, TValidationType) {}
void TfwConstraintCollection::AddParentIDConstraint() {}
void TfwConstraintCollection::AddAfterInsert(std::u16string_view, std::u16string_view) {}
void TfwConstraintCollection::AddSyncConstraint(std::u16string_view, std::u16string_view, TfwRISyncType) {}
void TfwConstraintCollection::AddSyncConstraints(TfwRISyncType) {}
void TfwConstraintCollection::SetCompleteCondition(std::u16string_view Value) { FCompleteCondition = Value; }
void TfwConstraintCollection::SetLockIfCompleteSecurityLevel(int32_t Value) { FLockIfCompleteSecurityLevel = Value; }
void TfwConstraintCollection::MarkComplete(int32_t) {}
void TfwConstraintCollection::EditHistoryBase(TDataSet&, std::u16string_view) {}
bool fwExecChecked(const std::u16string&, std::u16string_view) { return false; }

}  // namespace kvr
