// Data sources and data links: the one interface through which data-aware controls, whole-result
// views and detail data sets follow a data set. A source joins links to a data set; a link hears the
// data set's notices through eight virtuals and sees a window of BufferCount records of its own.
// Main thread only, as the data set they follow.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/component/cmpcomponent.h"
#include "platform/data/dbtypes.h"

namespace kvr {

class TDataSet;
class TDataLink;
class TField;

class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* AOwner);
  // Links lose their source; the data set forgets it.
  ~TDataSource() override;
  std::u16string ClassName() const override { return u"TDataSource"; }

  TDataSet* DataSet() const { return FDataSet; }
  // Follows Value (kept by free notification: a freed data set clears it); links hear the change.
  void SetDataSet(TDataSet* Value);
  // The data set's state; dsInactive without one.
  TDataSetState State() const { return FState; }
  bool AutoEdit() const { return FAutoEdit; }
  void SetAutoEdit(bool Value) { FAutoEdit = Value; }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  // Puts the data set in edit state when AutoEdit allows and it is browsing.
  void Edit();
  int32_t LinkCount() const { return static_cast<int32_t>(FDataLinks.size()); }

  std::function<void(TDataSource& Sender)> OnStateChange;
  std::function<void(TDataSource& Sender, TField* Field)> OnDataChange;
  std::function<void(TDataSource& Sender)> OnUpdateData;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void AddDataLink(TDataLink* Link);
  void RemoveDataLink(TDataLink* Link);
  void DataEvent(TDataEvent Event, intptr_t Info);
  void NotifyDataLinks(TDataEvent Event, intptr_t Info);
  void ForgetDataSet();

  TDataSet* FDataSet = nullptr;
  std::vector<TDataLink*> FDataLinks;
  TDataSetState FState = dsInactive;
  bool FAutoEdit = true;
  bool FEnabled = true;
};

class TDataLink {
 public:
  TDataLink() = default;
  // Leaves its source.
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return FDataSource; }
  void SetDataSource(TDataSource* Value);
  TDataSet* DataSet() const;
  // True while the source's data set is open.
  bool Active() const { return FActive; }
  // The records this link shows; the data set keeps at least the largest of its links'.
  int32_t BufferCount() const { return FBufferCount; }
  void SetBufferCount(int32_t Value);
  // The active record's place in this link's window, 0 to BufferCount - 1; 0 when inactive.
  int32_t ActiveRecord() const;
  // Moves the data set so that this link's active record is Value.
  void SetActiveRecord(int32_t Value);
  // The records of this link's window that hold data.
  int32_t RecordCount() const;
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  bool Editing() const { return FEditing; }
  // Puts the data set in edit state (through the source's AutoEdit rule); answers Editing().
  bool Edit();
  // Has the control write its value now (UpdateData), outside the data set's own request.
  void UpdateRecord();
  // Runs Read while the data set's fields read record Index of this link's window (0 to RecordCount()
  // - 1), for showing the records beside the active one: they read as in browse state, also while the
  // active one is edited. Nothing moves and no notice is sent; the active record is restored also when
  // Read raises. False (Read not run) for an index outside the window or a closed data set.
  bool ReadRecord(int32_t Index, const std::function<void()>& Read) const;

 protected:
  // The eight notices.
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int32_t Distance) { (void)Distance; DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* Field) { (void)Field; }
  virtual void UpdateData() {}
  // Every notice passes here first; the base dispatches to the eight.
  virtual void DataEvent(TDataEvent Event, intptr_t Info);

 private:
  friend class TDataSource;
  friend class TDataSet;
  void SetActive(bool Value);
  void UpdateState();
  void UpdateRange();

  TDataSource* FDataSource = nullptr;
  int32_t FBufferCount = 1;
  int32_t FFirstRecord = 0;
  bool FActive = false;
  bool FEditing = false;
  bool FReadOnly = false;
  bool FUpdating = false;
};

// A link that shows one field of the current record in one control.
class TFieldDataLink : public TDataLink {
 public:
  // The control this link serves; opaque here.
  void* Control() const { return FControl; }
  void SetControl(void* Value) { FControl = Value; }
  const std::u16string& FieldName() const { return FFieldName; }
  void SetFieldName(const std::u16string& Value);
  // The named field of the open data set; nullptr while closed or when there is no such field.
  TField* Field() const { return FField; }
  bool CanModify() const;
  // Edit obeying AutoEdit; true when the data set is then editing.
  bool Edit();
  // The control's value differs from the field's: posting will ask for it.
  void Modified() { FModified = true; }
  // Writes the control's value now when it was modified (OnUpdateData).
  void UpdateRecord();
  // Throws away the control's change: the control shows the field again (OnDataChange).
  void Reset();

  std::function<void()> OnDataChange;
  std::function<void()> OnEditingChange;
  std::function<void()> OnUpdateData;
  std::function<void()> OnActiveChange;

 protected:
  void ActiveChanged() override;
  void EditingChanged() override;
  void LayoutChanged() override;
  void RecordChanged(TField* Field) override;
  void UpdateData() override;

 private:
  void UpdateField();

  void* FControl = nullptr;
  std::u16string FFieldName;
  TField* FField = nullptr;
  bool FModified = false;
};

// A link that a detail data set follows its master through.
class TDetailDataLink : public TDataLink {
 public:
  // The data set that follows this link's source; nullptr for none.
  virtual TDataSet* DetailDataSet() const { return nullptr; }
  // Follows Value, refused with EDatabaseError "Circular datalinks are not allowed" (naming the detail
  // data set) when Value shows the detail data set or one that follows it.
  void SetMasterSource(TDataSource* Value);
};

// The link of a detail data set to its master: the master fields named in FieldNames, and two notices
// for the detail. OnMasterChange follows every record change, scroll and data-set change of the master
// (a field change only for one of Fields) while the detail is open and Fields is not empty;
// OnMasterDisable when the master closes, or the link loses its fields, while the detail is open.
class TMasterDataLink : public TDetailDataLink {
 public:
  // DataSet is the detail; it outlives the link.
  explicit TMasterDataLink(TDataSet* DataSet) : FDataSet(DataSet) {}
  TDataSet* DetailDataSet() const override { return FDataSet; }

  // A ';' list of master field names.
  const std::u16string& FieldNames() const { return FFieldNames; }
  // Resolves the names again while active; a name the master lacks raises "Field '%s' not found".
  void SetFieldNames(const std::u16string& Value);
  // The master's fields named in FieldNames; resolved when the link becomes active, empty while not.
  const std::vector<TField*>& Fields() const { return FFields; }

  std::function<void(TMasterDataLink& Sender)> OnMasterChange;
  std::function<void(TMasterDataLink& Sender)> OnMasterDisable;

 protected:
  void ActiveChanged() override;
  // Ends the detail's own edit before the master moves.
  void CheckBrowseMode() override;
  void LayoutChanged() override { ActiveChanged(); }
  void RecordChanged(TField* Field) override;

 private:
  TDataSet* FDataSet;
  std::u16string FFieldNames;
  std::vector<TField*> FFields;
};

}  // namespace kvr
