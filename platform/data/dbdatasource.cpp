/*
 * Passes data set events to the controls and detail data sets that follow them. An event enters at
 * TDataSource::DataEvent, which refreshes its cached state or drops the event while inactive, then
 * tells the links before its own callbacks. TDataLink::DataEvent turns each event into a virtual
 * call, and the field and master links turn those into callbacks. A link's FActive and FEditing
 * are derived from the source's cached state in UpdateState, and its window is FFirstRecord set
 * against the data set's own FActiveRecord and FRecordCount. Sources and links hold plain pointers
 * to each other and own neither side, so both destructors detach.
 */
#include "platform/data/dbdatasource.h"

#include <algorithm>

#include "platform/data/dbdataset.h"
#include "platform/data/dberrors.h"
#include "platform/data/dbfields.h"

namespace kvr {

// ---- TDataSource ----

TDataSource::TDataSource(TComponent* AOwner) : TComponent(AOwner) {}

// Each SetDataSource(nullptr) removes that link from FDataLinks through RemoveDataLink, which is
// what ends the loop. Links go first, so they hear of the closing from their own UpdateState.
TDataSource::~TDataSource() {
  while (!FDataLinks.empty()) FDataLinks.back()->SetDataSource(nullptr);
  SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TDataSet* Value) {
  if (Value == FDataSet) return;
  if (FDataSet != nullptr) {
    FDataSet->RemoveDataSource(this);
    RemoveFreeNotification(FDataSet);
  }
  FDataSet = Value;
  if (FDataSet != nullptr) {
    FreeNotification(FDataSet);
    FDataSet->AddDataSource(this);
  }
  DataEvent(deUpdateState, 0);
}

void TDataSource::ForgetDataSet() {
  if (FDataSet == nullptr) return;
  FDataSet->RemoveDataSource(this);
  RemoveFreeNotification(FDataSet);
  // Cleared before the event, because DataEvent would otherwise ask the departing data set for its
  // state.
  FDataSet = nullptr;
  DataEvent(deUpdateState, 0);
}

void TDataSource::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent == FDataSet) ForgetDataSet();
  TComponent::Notification(AComponent, Operation);
}

void TDataSource::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  FEnabled = Value;
  DataEvent(deUpdateState, 0);
}

void TDataSource::Edit() {
  if (FAutoEdit && FDataSet != nullptr && FDataSet->State() == dsBrowse) FDataSet->Edit();
}

void TDataSource::AddDataLink(TDataLink* Link) {
  FDataLinks.push_back(Link);
  if (FDataSet != nullptr) FDataSet->UpdateBufferCount();
}

void TDataSource::RemoveDataLink(TDataLink* Link) {
  FDataLinks.erase(std::remove(FDataLinks.begin(), FDataLinks.end(), Link), FDataLinks.end());
  if (FDataSet != nullptr) FDataSet->UpdateBufferCount();
}

void TDataSource::DataEvent(TDataEvent Event, intptr_t Info) {
  if (Event == deUpdateState) {
    // A disabled source reports dsInactive, so to its links disabling looks the same as closing
    // the data set.
    const TDataSetState New = FEnabled && FDataSet != nullptr ? FDataSet->State() : dsInactive;
    if (New == FState) return;
    const bool WasActive = FState != dsInactive;
    // Stored before the links are told: their UpdateState reads State() back from this source.
    FState = New;
    NotifyDataLinks(deUpdateState, 0);
    if (OnStateChange) OnStateChange(*this);
    (void)WasActive;
    return;
  }
  if (!FEnabled || FState == dsInactive) return;
  NotifyDataLinks(Event, Info);
  if (Event == deFieldChange || Event == deRecordChange || Event == deDataSetChange ||
      Event == deDataSetScroll || Event == deLayoutChange) {
    // Info holds a TField pointer only for deFieldChange; for the other events it may be a number,
    // such as the scroll distance, and must not be cast.
    if (OnDataChange) OnDataChange(*this, Event == deFieldChange ? reinterpret_cast<TField*>(Info) : nullptr);
  } else if (Event == deUpdateRecord) {
    if (OnUpdateData) OnUpdateData(*this);
  }
}

void TDataSource::NotifyDataLinks(TDataEvent Event, intptr_t Info) {
  // A link may leave while it is told: walk a copy and skip those gone.
  const std::vector<TDataLink*> Links = FDataLinks;
  for (TDataLink* L : Links)
    if (std::find(FDataLinks.begin(), FDataLinks.end(), L) != FDataLinks.end()) L->DataEvent(Event, Info);
}

// ---- TDataLink ----

TDataLink::~TDataLink() {
  // UpdateState is not called here: the derived part is already destroyed, so its overrides could
  // no longer be reached.
  if (FDataSource != nullptr) FDataSource->RemoveDataLink(this);
}

void TDataLink::SetDataSource(TDataSource* Value) {
  if (Value == FDataSource) return;
  if (FDataSource != nullptr) {
    FDataSource->RemoveDataLink(this);
    FDataSource = nullptr;
    // With no source the state reads dsInactive, so an active link gets ActiveChanged here and
    // drops what it resolved from the old data set. Moving between two open sources therefore
    // gives ActiveChanged twice, first closed and then open.
    UpdateState();
  }
  FDataSource = Value;
  if (FDataSource != nullptr) {
    FDataSource->AddDataLink(this);
    UpdateState();
  }
}

TDataSet* TDataLink::DataSet() const { return FDataSource != nullptr ? FDataSource->DataSet() : nullptr; }

void TDataLink::SetBufferCount(int32_t Value) {
  Value = std::max(Value, 1);
  if (Value == FBufferCount) return;
  FBufferCount = Value;
  if (TDataSet* D = DataSet()) {
    D->UpdateBufferCount();
    if (FActive) UpdateRange();
  }
}

// Slides the window as little as needed to keep the active record inside it and, where possible,
// the window full. With FBufferCount 5, FActiveRecord 7 and FRecordCount 10, Min is 3 and Max is
// 5, so a first record of 0 becomes 3 and the active record shows in row 4.
void TDataLink::UpdateRange() {
  TDataSet* D = DataSet();
  if (D == nullptr) return;
  const int32_t Active = D->FActiveRecord;
  const int32_t Min = std::max(Active - FBufferCount + 1, 0);
  const int32_t Max = std::max(std::min(D->FRecordCount - FBufferCount, Active), 0);
  // The inner max keeps the upper bound from falling below Min, since std::clamp is undefined for
  // reversed bounds.
  FFirstRecord = std::clamp(FFirstRecord, Min, std::max(Min, Max));
}

int32_t TDataLink::ActiveRecord() const {
  TDataSet* D = DataSet();
  if (!FActive || D == nullptr) return 0;
  return D->FActiveRecord - FFirstRecord;
}

void TDataLink::SetActiveRecord(int32_t Value) {
  TDataSet* D = DataSet();
  if (!FActive || D == nullptr) return;
  D->MoveBy(Value - ActiveRecord());
}

int32_t TDataLink::RecordCount() const {
  TDataSet* D = DataSet();
  if (!FActive || D == nullptr) return 0;
  return std::clamp(D->FRecordCount - FFirstRecord, 0, FBufferCount);
}

bool TDataLink::Edit() {
  if (!FReadOnly && FDataSource != nullptr) FDataSource->Edit();
  // FEditing changes only in UpdateState, so the answer depends on the state event having reached
  // this link during the call.
  return FEditing;
}

void TDataLink::UpdateRecord() {
  // While this is set, a deUpdateRecord event raised from inside UpdateData is ignored instead of
  // starting a second write.
  FUpdating = true;
  try {
    UpdateData();
  } catch (...) {
    FUpdating = false;
    throw;
  }
  FUpdating = false;
}

bool TDataLink::ReadRecord(int32_t Index, const std::function<void()>& Read) const {
  TDataSet* D = DataSet();
  if (!FActive || D == nullptr || Index < 0 || Index >= RecordCount()) return false;
  const int32_t Active = D->FActiveRecord;
  // Browse state: values a data set keeps apart for an edit (BLOBs) belong to the active record only.
  const TDataSetState State = D->SetTempState(dsBrowse);
  // Window rows become data set buffer positions by adding FFirstRecord: row 2 of a window
  // starting at 3 reads buffer 5. Both exits below put the position and the state back.
  D->FActiveRecord = FFirstRecord + Index;
  try {
    Read();
  } catch (...) {
    D->FActiveRecord = Active;
    D->RestoreState(State);
    throw;
  }
  D->FActiveRecord = Active;
  D->RestoreState(State);
  return true;
}

void TDataLink::SetActive(bool Value) {
  if (Value == FActive) return;
  FActive = Value;
  if (Value) {
    FFirstRecord = 0;
    UpdateRange();
  }
  ActiveChanged();
}

void TDataLink::UpdateState() {
  const TDataSetState S = FDataSource != nullptr ? FDataSource->State() : dsInactive;
  // Activity is settled before editing, so on opening, ActiveChanged has resolved fields by the
  // time EditingChanged runs.
  SetActive(S != dsInactive);
  const bool Editing = !FReadOnly && (S == dsEdit || S == dsInsert || S == dsSetKey);
  if (Editing != FEditing) {
    FEditing = Editing;
    EditingChanged();
  }
}

void TDataLink::DataEvent(TDataEvent Event, intptr_t Info) {
  switch (Event) {
    case deUpdateState: UpdateState(); return;
    case deFieldChange: RecordChanged(reinterpret_cast<TField*>(Info)); return;
    case deRecordChange: RecordChanged(nullptr); return;
    case deDataSetChange:
      UpdateRange();
      DataSetChanged();
      return;
    case deDataSetScroll: {
      const int32_t Before = ActiveRecord();
      // Info shifts the window start along with the buffers, then UpdateRange limits it. The
      // distance passed on is the old start minus the new one: going from 2 to 3 gives -1, and 0
      // means the rows stayed in place.
      FFirstRecord += static_cast<int32_t>(Info);
      UpdateRange();
      DataSetScrolled(ActiveRecord() - Before);
      return;
    }
    case deLayoutChange:
      UpdateRange();
      LayoutChanged();
      return;
    case deUpdateRecord:
      if (!FUpdating) UpdateRecord();
      return;
    case deCheckBrowseMode: CheckBrowseMode(); return;
    default: return;
  }
}

// ---- TFieldDataLink ----

void TFieldDataLink::SetFieldName(const std::u16string& Value) {
  if (Value == FFieldName) return;
  FFieldName = Value;
  UpdateField();
}

bool TFieldDataLink::CanModify() const {
  return !ReadOnly() && FField != nullptr && !FField->ReadOnly() && DataSet() != nullptr && DataSet()->CanModify();
}

bool TFieldDataLink::Edit() {
  if (CanModify()) TDataLink::Edit();
  return Editing();
}

void TFieldDataLink::UpdateRecord() {
  if (!FModified) return;
  TDataLink::UpdateRecord();
}

void TFieldDataLink::Reset() {
  FModified = false;
  if (OnDataChange) OnDataChange();
}

void TFieldDataLink::UpdateField() {
  TField* Found = nullptr;
  if (Active() && !FFieldName.empty() && DataSet() != nullptr) Found = DataSet()->FindField(FFieldName);
  // OnDataChange fires only if the field pointer differs; closing counts, as Found is then null
  // and the control can clear itself.
  if (Found != FField) {
    FField = Found;
    FModified = false;
    if (OnDataChange) OnDataChange();
  }
}

void TFieldDataLink::ActiveChanged() {
  UpdateField();
  if (OnActiveChange) OnActiveChange();
}

void TFieldDataLink::EditingChanged() {
  if (OnEditingChange) OnEditingChange();
}

void TFieldDataLink::LayoutChanged() { UpdateField(); }

void TFieldDataLink::RecordChanged(TField* Field) {
  // A null Field means the whole record changed. Changes to other fields are ignored, so a pending
  // edit in this control survives them.
  if (Field != nullptr && Field != FField) return;
  FModified = false;
  if (OnDataChange) OnDataChange();
}

// The event path calls the base UpdateRecord, which is not virtual, so FModified has to be tested
// here as well as in this class's UpdateRecord.
void TFieldDataLink::UpdateData() {
  if (!FModified) return;
  if (FField != nullptr && OnUpdateData) OnUpdateData();
  // Cleared after the handler: if OnUpdateData throws, the value still counts as modified and is
  // asked for again.
  FModified = false;
}

// ---- TDetailDataLink ----

void TDetailDataLink::SetMasterSource(TDataSource* Value) {
  TDataSet* Detail = DetailDataSet();
  // Checked before SetDataSource, so a refused source leaves the present link untouched.
  if (Value != nullptr && Detail != nullptr && Detail->IsLinkedTo(Value)) DatabaseError(SCircularDataLink, Detail);
  SetDataSource(Value);
}

// ---- TMasterDataLink ----

void TMasterDataLink::SetFieldNames(const std::u16string& Value) {
  if (Value == FFieldNames) return;
  FFieldNames = Value;
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  FFields.clear();
  if (Active()) {
    try {
      DataSet()->GetFieldList(FFields, FFieldNames);
    } catch (...) {
      // A failed lookup may leave part of the list filled; emptying it keeps RecordChanged silent
      // until the names resolve.
      FFields.clear();
      throw;
    }
  }
  // The fields are resolved even for a closed detail, but it gets neither callback.
  if (!FDataSet->Active() || FDataSet->ComponentState().Contains(csDestroying)) return;
  if (Active() && !FFields.empty()) {
    if (OnMasterChange) OnMasterChange(*this);
  } else if (OnMasterDisable) {
    OnMasterDisable(*this);
  }
}

void TMasterDataLink::CheckBrowseMode() {
  if (FDataSet->Active()) FDataSet->CheckBrowseMode();
}

void TMasterDataLink::RecordChanged(TField* Field) {
  // Scrolls and data set changes also arrive here, with a null Field, through the base class
  // defaults.
  if (DataSource() == nullptr || DataSource()->State() == dsSetKey || !FDataSet->Active() || FFields.empty()) return;
  if (Field != nullptr && std::find(FFields.begin(), FFields.end(), Field) == FFields.end()) return;
  if (OnMasterChange) OnMasterChange(*this);
}

}  // namespace kvr
