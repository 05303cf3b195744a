// The list and picker windows: a settings-keeping tool window with a toolbar (TfwBaseListForm), the
// type-to-search record list of a business object that opens the chosen record, and the check-list
// picker that answers the chosen identity, identities or texts. Registered by class name for the
// business objects and the shared dialogs (RegisterListFormClasses). GUI thread only.
#pragma once

#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/model/fwbosearch.h"
#include "framework/shell/uForms.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

class TfwSearchableIDCheckList;
class TfwSearchableIDList;
class TStringList;

inline constexpr std::u16string_view SfwListSQLMissing =
    u"Search List SQL definition is missing, cannot refresh (ERR: LUCustom 3737)";
inline constexpr std::u16string_view SfwCheckListSQLMissing =
    u"Search List SQL definition is missing, cannot refresh (ERR: uListForms 1056)";
inline constexpr std::u16string_view SfwListEmpty =
    u"Search List is currently empty, you may need to add data to other tables to see results here ...";
inline constexpr std::u16string_view SfwSingleRecordFound = u"Search found single record ...";
inline constexpr std::u16string_view fwQuickSearchFormName = u"QuickSearchForm";

// The root of the list windows: its settings (colour, position, size) load on the first show and save
// on every close while connected, under the settings name, element "FormSettings", for every user. The
// settings name is not the component name, so several windows may share one.
class TfwBaseListForm : public TfwForm, public IfwListForm {
 public:
  TfwBaseListForm(TComponent* AOwner, std::u16string_view aIniName);
  std::u16string ClassName() const override { return u"TfwBaseListForm"; }

  void SetSettingsName(const std::u16string& Value) override { IniName = Value; }
  // Not connected: only a trace; otherwise as the base form (a blank settings name is the component's).
  void LoadSettings() override;
  // The toolbar's own click: the default beep.
  void MainToolBarClick(TObject* Sender);

 protected:
  void CreateGUI() override;
  void DoShow() override;
};

// The record list of a business object: the list narrows as the user types, Return opens the record
// of the selected row. Its SQL gives the name first and the identity second.
class TfwSearchableListForm : public TfwBaseListForm, public IfwSearchableListForm {
 public:
  TfwSearchableListForm(TComponent* AOwner, std::u16string_view aIniName);
  std::u16string ClassName() const override { return u"TfwSearchableListForm"; }

  // The business object whose records the list opens; a non-empty one adds "Open" (once) and opening
  // by double-click.
  const std::u16string& BOTableName() const { return FBOTableName; }
  void SetBOTableName(const std::u16string& Value);
  // A new text (re)loads the list through the lookup-list cache and clears the typed text; the same
  // text again does nothing. An empty result says SfwListEmpty.
  const std::u16string& SQLStr() const { return FSQLStr; }
  void SetSQLStr(const std::u16string& Value);
  // The typed text. Written from code: filters the list; a text leaving one row selects it, says
  // SfwSingleRecordFound and opens that record. The same text (or a blank one before any typing)
  // does nothing.
  const std::u16string& SearchText() const;
  void SetSearchTextValue(const std::u16string& Value);
  // The selected row's identity, -1 when none; written, selects the row of that identity.
  int32_t ID() const;
  void SetID(int32_t Value);
  // The rows shown.
  int32_t Count() const;
  // Opens the selected row's record floating; nothing without a business-object table or a row.
  void OpenSelected();
  // The Refresh button: reads the rows afresh from the database (SfwListSQLMissing without SQL).
  void RefreshClick(TObject* Sender);
  int32_t IconIndex() const { return FIconIndex; }

  // ---- What a business object asks of it ----
  void SetSettingsName(const std::u16string& Value) override { IniName = Value; }
  void SetBusObjTableName(const std::u16string& aTableName) override { SetBOTableName(aTableName); }
  void SetIconImageIndex(int32_t aImageIndex) override { FIconIndex = aImageIndex; }
  void SetSQL(const std::u16string& aSQL) override { SetSQLStr(aSQL); }
  // Only filters: the business object opens what its search found itself.
  void SetSearchText(const std::u16string& aText) override { FilterBy(aText); }
  int32_t ItemCount() override { return Count(); }
  // The identity of shown row aIndex; -1 when the row carries none.
  int32_t ItemID(int32_t aIndex) override;
  int32_t SelectedID() override { return ID(); }
  void SetOpenButtonVisible(bool aVisible) override;
  TNotifyEvent ListDblClick() const override;
  void SetListDblClick(TNotifyEvent aHandler) override;

  TfwSearchableIDList* SearchableIDList = nullptr;

 private:
  // Filters the list by Value; false when nothing changed (see SearchText).
  bool FilterBy(const std::u16string& Value);
  std::u16string FSQLStr;
  std::u16string FBOTableName;
  int32_t FIconIndex = -1;
};

// The quick-search check list: rows from SQL, a resource or comma text, in single or multiple
// selection.
class TfwSearchableCheckListForm : public TfwBaseListForm, public IfwSearchableCheckListForm {
 public:
  // A blank settings name is fwQuickSearchFormName.
  TfwSearchableCheckListForm(TComponent* AOwner, std::u16string_view aIniName);
  std::u16string ClassName() const override { return u"TfwSearchableCheckListForm"; }
  void SetSettingsName(const std::u16string& Value) override { IniName = Value; }

  // Through the lookup-list cache, as the record list's SQLStr.
  const std::u16string& SQLStr() const { return FSQLStr; }
  void SetSQLStr(const std::u16string& Value);
  // The SQL of the resource of that name; a name no resource bears gives an empty SQL.
  const std::u16string& ResourceName() const { return FResourceName; }
  virtual void SetResourceName(const std::u16string& aResourceName);
  // The shown rows as comma text; written, the list's own rows (no SQL).
  std::u16string CommaText() const;
  void SetCommaText(const std::u16string& Value) override;
  bool MultiSelect() const;
  void SetMultiSelect(bool Value) override;
  // Multiple selection: the checked rows' identities joined by ", "; single selection: empty.
  std::u16string SelectedIDs() const;
  void SetSelectedIDs(const std::u16string& Value);
  // Multiple selection: the checked rows' texts joined by ", "; single: the current row's text.
  std::u16string SelectedItems() override;
  void SetSelectedItems(const std::u16string& Value);
  // The current row's identity, -1 when none; written, checks and selects the row of that identity.
  int32_t SelectedID() const;
  void SetSelectedID(int32_t Value);
  void CheckAnItem(const std::u16string& Value);
  void CheckItems(const std::vector<std::u16string>& Value);
  int32_t ItemsCount() const;
  // The rows searched (the whole list, not only the shown ones); nullptr before the first load.
  TStringList* SearchListItems() const;
  void RefreshClick(TObject* Sender);
  void UncheckAllClick(TObject* Sender);

  // A modal pick of one Status row of aTableName; its identity, -1 when none.
  static int32_t PickStatusIDForTable(const std::u16string& aTableName);

  TfwSearchableIDCheckList* SearchableCheckList = nullptr;

 private:
  std::u16string FResourceName;
  std::u16string FSQLStr;
};

// Registers "TfwBaseListForm", "TfwSearchableListForm" and "TfwSearchableCheckListForm" (blank
// settings names; the makers set them).
void RegisterListFormClasses();

}  // namespace kvr
