// The data layout of a business object's edit window: the default editors of its live query, then the
// catalog of the query's table read once — foreign keys turn key columns into lookups, Status and
// Types combos or the business-object name combo; column descriptions carry the keyword vocabulary
// below. The arrangement is kept in the Settings column of the object's BusinessObjects row. GUI
// thread only.
//
// A column description is free text. Comma form: a keyword, a comma, a blank and comma text (items
// split at commas or blanks, double quotes around items holding either; the keyword with its ", " is
// removed first, other words become items too). Ini form (the text holds '['): INI text, keys in
// section "Properties", Boolean keys read as integers (any value but 0 is true). Keywords, tested in
// this order on " " + description, case-sensitive unless noted; a later replacement of the same
// editor wins:
//   IDList (alone; "IDList, table, field"; ini IDListTableName/IDListLinkField/IDListWHERESQL),
//   ColorCombo/ColourCombo, Dependent (", resource, master[, table]" or ini Dependent/ResourceName/
//   TargetField/TargetTable), "Types, " (link table and field of a Types combo), "Custom, " (business
//   object and resource of a lookup's SQL), Distinct, FILENAMECOMBO (any case), URL, SPREADSHEET (any
//   case), Content=Html/DisplayFormat=Html (ini SecurityLevelEdit, default 100; UseDBImages),
//   PercentBar (not on PercentUsed), SecurityLevel (ini SecurityLevelEdit/SecurityLevelVisible),
//   DayOfWeek, TagSearching=0, SQLScript.
#pragma once

#include "framework/forms/fwfieldlayouts.h"

#include <string>
#include <string_view>
#include <vector>

namespace kvr {

class TDataSet;

// The items of a comma-form description after removing the first aKeyword + ", " from it.
std::vector<std::u16string> DescriptionArguments(std::u16string_view aDescription, std::u16string_view aKeyword);

class TfwBusObjDBLayout : public TfwBaseDBLayout {
 public:
  // The edit window passes its table name as aIniName.
  TfwBusObjDBLayout(TComponent* aOwner, const std::u16string& aIniName);
  std::u16string ClassName() const override { return u"TfwBusObjDBLayout"; }

  TDataSet* Dataset() const { return FDataset; }
  // Binds the query and builds the layout (once): named "DataLayout" + the table over a live query.
  void SetDataset(TDataSet* Value);
  // The default items, then the catalog's foreign keys and column descriptions of the query's table.
  // A foreign key whose name is no item raises the substitution's error.
  void CreateDefaultLayoutItems() override;
  // The arrangement from the business object's Settings while connected, else from LocalFileName().
  void LoadSettings() override;
  // The arrangement into the business object's row (and its Settings in memory) while connected, else
  // into LocalFileName().
  void SaveSettings() override;
  // Hides every field's item but the first field's, then shows those named in the comma text.
  void SelectVisibleFields(const std::u16string& aVisibleFieldsList);
  // The business-object name combo in place of the field's editor.
  void SubstituteBusObjLinkTableCombo(const std::u16string& aDataField);

 private:
  void ApplyForeignKeys(const std::u16string& aTableName);
  void ApplyDescriptions(const std::u16string& aTableName);
  void ApplyDescription(const std::u16string& aFieldName, const std::u16string& aDescription);
  // Points the field's Types combo (in its holder panel) at another link table and field; nothing for
  // any other editor.
  void ChangeTypesComboLink(const std::u16string& aFieldName, const std::u16string& aLinkTable,
                            const std::u16string& aLinkField);
  TDataSet* FDataset = nullptr;
};

}  // namespace kvr
