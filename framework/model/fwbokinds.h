// The specialised business objects: a master whose rows are extended one-to-one by extension tables
// sharing its ID (it loads, edits, posts, cancels, refreshes and deletes them with its own row, and
// shares its edit window with them), the extension that attaches itself to its master through its
// "ID" foreign key, the child that registers with its parent through its key described "Parent", and
// the hidden object of system tables. GUI thread only.
#pragma once

#include "framework/model/fwbusinessobject.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

class TfwExtensionBO;

class TfwMasterBO : public TfwBusinessObject {
 public:
  TfwMasterBO(const std::u16string& aTableName, TDataSet* aRow);
  ~TfwMasterBO() override;
  std::u16string ClassName() const override { return u"TfwMasterBO"; }

  // Attaches aExtension (not owned) and gives it this master's edit window.
  void AddExtensionBO(TfwExtensionBO* aExtension);
  TfwChildExtensionBOList& ExtensionBOList() { return FExtensionBOList; }
  TfwExtensionBO* GetExtensionBO(int32_t Index) const;
  TfwExtensionBO* ExtensionBO(int32_t Index) const { return GetExtensionBO(Index); }
  // The master's and its extensions' table names joined by ", ", worked out once.
  std::u16string TableNames();
  void SetTableNames(const std::u16string& Value) { FTableNames = Value; }

  // Loads the extension rows of the same ID (a failure of one does not stop the others; an ID of 0 or
  // below closes them), then the master row as every business object does. A user who may not view
  // loads nothing.
  void SetID(int32_t Value) override;
  // Edit state for the master row and every extension that holds a row; nothing while the master is
  // already being edited or inserted.
  void StartEditing();
  // An extension row for aID in the extension at aDetailPosition, then the record reloaded and the
  // extension put into editing; false (after telling why) while the master row is being inserted, or
  // when the row could not be inserted.
  bool InsertDetailRecord(int32_t aDetailPosition, int32_t aID);
  // The first field of that exact name: the master's, else the extensions' in order; nullptr for none.
  TField* FieldByName(std::u16string_view aFieldName) override;

  void Post() override;
  void Cancel() override;
  void Refresh() override;
  void Insert() override;
  // Asks about each extension holding a row (Yes deletes it at once); any No keeps the master row and
  // answers false after the timed message "Cancelled".
  bool Delete() override;
  void DuplicateRecord() override;

  std::u16string TableNamesSQLStr() override;
  std::u16string TableNamesCommaString() override;
  std::u16string ListContents() override;
  int32_t ActionsCountAll() override;
  int32_t ActionsCount(TfwActionTarget aTarget, TfwActionType aType) override;
  bool ActionsPresent(TfwActionTarget aTarget, TfwActionType aType) override;
  void AddDisabledMenuItem(TPopupMenu& aPopupMenu, TfwActionType aType, TfwActionTarget aTarget) override;
  void AssignActions(TPopupMenu& aPopupMenu, TfwActionType aType, TfwActionTarget aTarget) override;
  void SetDataSetupComplete(bool Value) override;
  void SetHolderForm(TCustomForm* Value) override;
  void ForgetBO(const TfwBusinessObject* aBO) override;

 private:
  // Whether the edit window is a business-object layout form (the extensions follow it then).
  bool LayoutFormPresent();
  std::u16string FTableNames;
  TfwChildExtensionBOList FExtensionBOList;
};

class TfwExtensionBO : public TfwBusinessObject {
 public:
  // Finds its master through the table's "ID" foreign key and attaches to it.
  TfwExtensionBO(const std::u16string& aTableName, TDataSet* aRow);
  std::u16string ClassName() const override { return u"TfwExtensionBO"; }

  const std::u16string& MasterTableName() const { return FMasterTableName; }
  // A new name attaches this extension to the master registered under it, or says why it cannot.
  void SetMasterTableName(const std::u16string& Value);
  // Loads the record through the master (nothing without one).
  void SetID(int32_t Value) override;
  void AddDisabledMenuItem(TPopupMenu& aPopupMenu, TfwActionType aType, TfwActionTarget aTarget) override;
  std::u16string ListContents() override;

 protected:
  // The master's window.
  TCustomForm* MakeHolderForm() override;

 private:
  std::u16string FMasterTableName;
};

class TfwChildBO : public TfwBusinessObject {
 public:
  // Finds its parent through the table's foreign key described "Parent" and registers with it.
  TfwChildBO(const std::u16string& aTableName, TDataSet* aRow);
  std::u16string ClassName() const override { return u"TfwChildBO"; }

  const std::u16string& ParentTableName() const { return FParentTableName; }
  // A new name of a registered parent the user may reach registers this child with it; otherwise the
  // name stays as it was.
  void SetParentTableName(const std::u16string& Value);
  std::u16string ListContents() override;

  // The child's column that holds its parent's ID (the name of the "Parent" constraint).
  std::u16string ConstraintFieldName;

 private:
  std::u16string FParentTableName;
};

class TfwHiddenBO : public TfwBusinessObject {
 public:
  TfwHiddenBO(const std::u16string& aTableName, TDataSet* aRow);
  ~TfwHiddenBO() override;
  std::u16string ClassName() const override { return u"TfwHiddenBO"; }
};

}  // namespace kvr
