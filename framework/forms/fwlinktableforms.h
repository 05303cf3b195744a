// The editors of the pick-list values a table keeps in the system tables Status and Types: a list
// window around the in-place editable link-table list, the Status editor of one table and the Types
// editor that edits one link field at a time (the table's constraints to Types, listed on the left).
// GUI thread only.
#pragma once

#include "framework/forms/uListForms.h"

#include <cstdint>
#include <string>

namespace kvr {

class TfwLinkTableLinkFieldList;
class TfwSplitter;
class TListBox;

inline constexpr std::u16string_view SfwSaveChanges = u"Save Changes?";

// A list window editing the rows of system table aTableName (Status or Types) that belong to
// aLinkTable (and link field aLinkField, empty for Status). Its settings name is "ListForm" followed
// by the system table and the link field.
class TfwLinkTableListForm : public TfwBaseListForm {
 public:
  TfwLinkTableListForm(TComponent* AOwner, const std::u16string& aTableName, const std::u16string& aLinkTable,
                       const std::u16string& aLinkField);
  std::u16string ClassName() const override { return u"TfwLinkTableListForm"; }

  // Asks "Save Changes?" when the list has unsaved changes (Yes saves), then closes either way.
  void tbCloseClick(TObject* Sender) override;
  void DeleteClick(TObject* Sender);
  void EditClick(TObject* Sender);
  void InsertClick(TObject* Sender);
  void SaveClick(TObject* Sender);
  // Reloads the list and captions the window with the link field, link table and system table.
  void Fetch();

  TfwLinkTableLinkFieldList* ListBox = nullptr;

 private:
  // Save is enabled exactly while the list holds unsaved changes.
  void UpdateSaveButton();
};

// The Status values of one table.
class TfwStatusEditForm : public TfwLinkTableListForm {
 public:
  explicit TfwStatusEditForm(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwStatusEditForm"; }

  const std::u16string& LinkTableName() const { return FLinkTableName; }
  // Loads the Status rows whose LinkTable is Value, ignoring case.
  void SetLinkTableName(const std::u16string& Value);

 private:
  std::u16string FLinkTableName;
};

// The Types values of one table, one link field at a time.
class TfwTypesEditForm : public TfwLinkTableListForm {
 public:
  explicit TfwTypesEditForm(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwTypesEditForm"; }

  const std::u16string& LinkTableName() const { return FLinkTableName; }
  // Lists the names of Value's constraints that point to Types and selects the first.
  void SetLinkTableName(const std::u16string& Value);
  // Makes row Index of TypeList current (kept within the rows) and edits that link field: the
  // pending changes of the previous one are saved without a question.
  void SelectLinkField(int32_t Index);

  TListBox* TypeList = nullptr;
  TfwSplitter* Splitter = nullptr;

 private:
  void TypeListKeyDown(uint16_t& Key);
  std::u16string FLinkTableName;
};

}  // namespace kvr
