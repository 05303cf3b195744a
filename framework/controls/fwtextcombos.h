// Pop-up combos for text fields whose values come from a type-to-search list: the plain and data-aware
// text combos, the business-object name combo with its View button, the check combo (several choices
// stored as one text joined by ", "), the combo over a column's own distinct values with its pick, add
// and batch-change commands, and the check combo whose list follows a master lookup. GUI thread only.
#pragma once

#include "platform/ui/editors/uieditors.h"
#include "framework/controls/fwdblookup.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kvr {

class TDataSource;
class TFieldDataLink;
class TfwPopupMenu;
class TfwSaveablePanel;
class TfwSearchableIDCheckList;
class TfwSearchableIDList;

inline constexpr TColor fwDistinctComboColor = 0x00F1FACF;

// The SQL of aResource: the text itself when aResourceIsSQL, else the SQL of the resource of that name.
std::u16string ComboResourceSQL(const std::u16string& aResource, bool aResourceIsSQL);

class TfwSearchableTextCombo : public TPopupEdit {
 public:
  // Loads the list at once and sits on aOwner.
  TfwSearchableTextCombo(TComponent* aOwner, const std::u16string& aResource, bool aResourceIsSQL);
  std::u16string ClassName() const override { return u"TfwSearchableTextCombo"; }
  TfwPopupMenu* Menu() const { return FMenu; }

  // Fired before each pop-up, so that the owner may change the list SQL.
  TNotifyEvent OnResetSQL;
  TfwSearchableIDList* SearchableIDList = nullptr;
  std::u16string SQLStr;

 protected:
  // Without loading the list (the data-aware combo loads it at its first pop-up).
  TfwSearchableTextCombo(TComponent* aOwner, const std::u16string& aResource, bool aResourceIsSQL, bool aLoadNow);
  void DoInitPopup() override;
  void DoCloseUp(bool Accept) override;
  virtual void Popup();

 private:
  TfwPopupMenu* FMenu = nullptr;
  TfwPopupSearchKeys FKeys;
};

class TfwDBSearchableTextCombo : public TfwSearchableTextCombo {
 public:
  TfwDBSearchableTextCombo(TComponent* aOwner, const std::u16string& aResource, bool aResourceIsSQL);
  ~TfwDBSearchableTextCombo() override;
  std::u16string ClassName() const override { return u"TfwDBSearchableTextCombo"; }
  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* Value);
  const std::u16string& DataField() const;
  void SetDataField(const std::u16string& Value);
  // Writes a pending change into the field and the record; a failure keeps it pending and the focus here.
  void OnDoExit(TObject* Sender);
  bool DataModified() const { return FDataModified; }

 protected:
  void DoCloseUp(bool Accept) override;
  void Popup() override;
  TFieldDataLink& DataLink() { return *FDataLink; }

 private:
  void DataChange();
  std::unique_ptr<TFieldDataLink> FDataLink;
  bool FDataModified = false;
  bool FShowingField = false;
};

class TfwDBBusObjCombo : public TfwDBSearchableTextCombo {
 public:
  TfwDBBusObjCombo(TComponent* aOwner, const std::u16string& aDataField);
  ~TfwDBBusObjCombo() override;
  std::u16string ClassName() const override { return u"TfwDBBusObjCombo"; }
  // Made on first use around the combo.
  TfwSaveablePanel* HolderPanel();
  // Opens the BusinessObjects row named by the text (identity 0 when none is).
  void ViewClick();

  TButton* ViewButton = nullptr;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  TfwSaveablePanel* FHolderPanel = nullptr;
};

class TfwDBSearchableTextCheckCombo : public TPopupEdit {
 public:
  TfwDBSearchableTextCheckCombo(TComponent* aOwner, const std::u16string& aResource, bool aResourceIsSQL);
  ~TfwDBSearchableTextCheckCombo() override;
  std::u16string ClassName() const override { return u"TfwDBSearchableTextCheckCombo"; }
  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* Value);
  const std::u16string& DataField() const;
  void SetDataField(const std::u16string& Value);
  void OnDoExit(TObject* Sender);
  bool DataModified() const { return FDataModified; }
  TfwPopupMenu* Menu() const { return FMenu; }
  // Reloads the list from the database.
  virtual void RefreshList();

  TNotifyEvent OnResetSQL;
  TfwSearchableIDCheckList* SearchableList = nullptr;
  std::u16string SQLStr;

 protected:
  void DoInitPopup() override;
  void DoCloseUp(bool Accept) override;
  virtual void Popup();
  // The text is now the user's: the field takes it when the combo is left.
  void MarkModified();
  TFieldDataLink& DataLink() { return *FDataLink; }
  TfwPopupMenu* FMenu = nullptr;

 private:
  void DataChange();
  std::unique_ptr<TFieldDataLink> FDataLink;
  TfwPopupSearchKeys FKeys;
  bool FDataModified = false;
  bool FShowingField = false;
};

enum TfwDistinctType : uint8_t { dtAllRecords, dtComplete, dtNotComplete };

class TfwDBDistinctCombo : public TfwDBSearchableTextCheckCombo {
 public:
  // The list: the distinct values of aFieldName in aTableName, of the rows aDistinctType keeps.
  TfwDBDistinctCombo(TComponent* aOwner, TDataSource* aDatasource, const std::u16string& aFieldName,
                     const std::u16string& aTableName, TfwDistinctType aDistinctType);
  TfwDBDistinctCombo(TComponent* aOwner, TDataSource* aDatasource, const std::u16string& aFieldName,
                     const std::u16string& aTableName, const std::u16string& aSQLStr);
  std::u16string ClassName() const override { return u"TfwDBDistinctCombo"; }
  // The list SQL of a distinct combo over aFieldName of aTableName.
  static std::u16string DistinctSQL(const std::u16string& aFieldName, const std::u16string& aTableName,
                                    TfwDistinctType aDistinctType);

  // The value picked from the list in the pick form; empty when the list is empty or nothing was picked.
  std::u16string PickFromList();
  // "Choose value from list": the picked value becomes the text.
  void ChooseValueFromList();
  // "Add new value to the list for ": asks a value and adds it to the list, not to the database.
  void AddNewValue();
  // "Run batch changes on database for ": renames one value throughout the table, for a user who may
  // edit the table's records, with an edit-history row per changed record.
  void RunBatchChanges();

  const std::u16string& TableName() const { return FTableName; }

 private:
  void DistinctSetup();
  std::u16string FTableName;
};

class TfwDBDependentTextCombo : public TfwDBSearchableTextCheckCombo {
 public:
  // aResSQLName: the resource whose SQL takes the master lookup's identity for its "%d".
  TfwDBDependentTextCombo(TComponent* aOwner, const std::u16string& aResSQLName, TfwDBLookup* aMasterLU,
                          bool aMultiSelect);
  ~TfwDBDependentTextCombo() override;
  std::u16string ClassName() const override { return u"TfwDBDependentTextCombo"; }
  // Loads the list for the master's identity, from the database when that identity is new.
  void RefreshList() override;

  int32_t MasterID = -1;
  TfwDBLookup* MasterLU = nullptr;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;
};

}  // namespace kvr
