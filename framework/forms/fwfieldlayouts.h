// Layouts built from the fields of a data set: one default editor per field, chosen by the field's
// name and data type, in an item named "Item" + field name; substitutions that replace a field's
// editor by a richer control; attached read-only views of related rows. Also the read-only layout
// (a layout for at most one row, a grid for more) and the plain data layout. GUI thread only.
//
// Calling order: construct; parent; bind Datasource to the data set; CreateDefaultLayoutItems;
// substitutions (a substitution needs the default item of its field); LoadSettings.
#pragma once

#include "framework/controls/fwtextcombos.h"
#include "framework/forms/fwlayouts.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kvr {

class TDataSet;
class TDataSource;
class TField;
class TFieldDataLink;
class TfwDataGrid;
class TfwGroupSelector;
class TfwQuery;
class TMenuItem;
class TPanel;

// The colours the layouts give their editors.
inline constexpr TColor fwReadOnlySilver = 0x00C0C0C0;
inline constexpr TColor fwReadOnlyTextColor = 0x005A7692;
inline constexpr TColor fwLookupColor = 0x00A7D6EF;
inline constexpr TColor fwDependentLookupColor = 0x00B4D9E2;
inline constexpr TColor fwTokenEditColor = 0x00C7E6E7;

class TfwBaseDBLayout : public TfwBaseLayout {
 public:
  // Width 300; the popup menu gains "Reset configuration-settings for this Edit Window", enabled only
  // for users above level 40. Datasource is made here and owned by the layout.
  TfwBaseDBLayout(TComponent* aOwner, const std::u16string& aIniName);
  ~TfwBaseDBLayout() override;
  std::u16string ClassName() const override { return u"TfwBaseDBLayout"; }

  // Builds one item per field of the data set, in field order, within one update; only the first call
  // builds. Afterwards the second field's own item (when it has one) carries tag 1 and takes the first
  // focus.
  virtual void CreateDefaultLayoutItems();
  // The default editor of aField, owned by the layout and bound to Datasource.
  virtual TControl* CreateDefaultControl(TField* aField);
  // Places the fields with names of their own (AuthorID, OID/ID/FMID, DateCreated/DateEdited,
  // PercentUsed, DayOfWeek); false for any other name.
  virtual bool AddSpecialControl(const std::u16string& aFieldName);
  // The record's ID label across the top, in the item "Item" + aFieldName.
  void AddTopControl(const std::u16string& aFieldName) override;
  // The field's editor in a sizeable group "Group" + name; a field "SpreadSheet" fills the layout
  // without an item.
  void AddGroupedControl(TField* aField);
  using TfwBaseLayout::AddGroupedControl;

  bool FindField(std::u16string_view aFieldName) const;
  // The field counts as read-only for its editor: its own flag, or a TfwQuery data set that is.
  bool FieldReadOnly(const TField& aField) const;
  // Makes the field's editor read-only when the user's level is below aSecurityLevel, or
  // aSecurityLevel is below 1.
  void ChangeControlReadOnly(std::u16string_view aFieldName, int32_t aSecurityLevel);
  using TfwBaseLayout::ChangeControlReadOnly;
  // Only for a field whose editor is a lookup: non-empty texts become its display and list SQL.
  void ChangeLookupSQLStr(const std::u16string& aFieldName, const std::u16string& aDisplaySQLStr,
                          const std::u16string& aListSQLStr);

  // ---- Substitutions: each replaces the editor of the named field ----
  // A lookup on business object aTableName (the field's name without its last two characters when
  // blank); display and list SQL from resource aLUResStr and its "List" twin, else from the resources
  // <field without "ID">LU / LU + "List", else from the business object's display and list scripts.
  // No item: "Unable to create DB-Lookup editor for: " + field.
  void SubstituteBusObjCombo(const std::u16string& aFieldName, const std::u16string& aTableName,
                             const std::u16string& aLUResStr);
  void SubstituteBusObjCombo(const std::u16string& aFieldName, const std::u16string& aTableName,
                             const std::u16string& aLUSQLStr, const std::u16string& aListSQLStr);
  void SubstituteDependentLookup(const std::u16string& aFieldName, const std::u16string& aTableName,
                                 const std::u16string& aLUResStr, const std::u16string& aMasterFieldName);
  void SubstituteDependentTextCombo(const std::u16string& aFieldName, const std::u16string& aLUResStr,
                                    const std::u16string& aMasterLUFieldName, bool aMultiSelect);
  void SubstituteDistinctCombo(const std::u16string& aFieldName, TfwDistinctType aDistinctType);
  void SubstituteParentLookup(const std::u16string& aFieldName, const std::u16string& aTableName);
  void SubstituteLUROLabel(const std::u16string& aFieldName, const std::u16string& aResStr);
  void SubstituteFileNameCombo(const std::u16string& aFieldName);
  void SubstituteURLCombo(const std::u16string& aFieldName);
  void SubstituteFromEmailCombo(const std::u16string& aFieldName);
  void SubstituteFileList(const std::u16string& aFieldName);
  void SubstituteTokenEdit(const std::u16string& aFieldName, const std::u16string& aLUResStr,
                           const std::u16string& aMasterLUFieldName, const std::u16string& aFullListSQLStr);
  // The registered data-aware HTML editor, read-only below aSecurityLevelEdit. The image flag is kept
  // by the editor classes that support it.
  void SubstituteHtmlEditor(const std::u16string& aDataFieldName, int32_t aSecurityLevelEdit, bool aUseDBImages);
  void SubstitutePercentBar(const std::u16string& aFieldName);
  void SubstituteSpreadSheetControl(const std::u16string& aFieldName);
  void SubstituteSyntaxMemo(const std::u16string& aFieldName);
  // A viewer of the rows of aTableName whose identities the field lists; aLookupFieldName (the field
  // itself when empty) names them; a non-empty aSearchListWhereSQL filters the picker's list.
  // No item: "Unable to create IDList Panel".
  void SubstituteIDListViewer(const std::u16string& aDataFieldName, const std::u16string& aTableName,
                              const std::u16string& aLookupFieldName, const std::u16string& aSearchListWhereSQL);
  // The Status combo of aLinkTableName's aLinkFieldName, in its holder panel.
  void SubstituteStatusCombo(const std::u16string& aLinkTableName, const std::u16string& aLinkFieldName);
  // The Types combo of aDataField; aLinkTable defaults to the live query's table. Without a link table,
  // or with both field names empty, raises before making a control.
  void SubstituteTypeCombo(const std::u16string& aDataField, const std::u16string& aLinkTable,
                           const std::u16string& aSharedField);
  void AddColourCombo(const std::u16string& aFieldName, bool aReadOnly);
  // A day-of-week combo on the field, added as a further item (the field's own editor stays).
  void AddDOWCombo(const std::u16string& aFieldName);
  void AddIconCombo(const std::u16string& aFieldName);
  void AddHtmlDBMemo(const std::u16string& aFieldName);
  // The two possible-values arguments have no effect.
  TfwGroupSelector* AddGroupSelector(const std::u16string& aFieldName, const std::u16string& aPossibleValuesFieldName,
                                     TDataSet* aPossibleValuesDataset);

  // ---- Attached views ----
  void AddLinkTableCombo(bool aAddViewButton, const std::u16string& aTableFieldName, const std::u16string& aIDFieldName);
  // The read-only layout over the SQL of resource aResStr, following the record's ID.
  void AddROLayout(const std::u16string& aResStr);
  void AddROLayout(const std::u16string& aName, const std::u16string& aSQLStr, const std::u16string& aControlFieldName);
  // An HTML list of the rows of resource aResStr for the record, in an item of its own.
  void AddROViewer(const std::u16string& aCaption, const std::u16string& aResStr, const std::u16string& aLinkedBOTableName);

  // ---- Conditional formats of the field's editor ----
  void AddConditionalFormatAboveValue(const std::u16string& aFieldName, double aValue, TColor aLowColor,
                                      TColor aHighColor);
  void AddConditionalFormatRange(const std::u16string& aFieldName, double aLowValue, double aHighValue,
                                 TColor aLowColor, TColor aHighColor);
  void AddConditionalFormatRedLessThanZero(const std::u16string& aFieldName);

  // ---- Handlers ----
  // Shows the image of the record in the shared image viewer.
  void ImageClick(TObject* Sender);
  // Shows the memo in the shared memo window, the record posted first; not on an unposted insert.
  void MemoClick(TObject* Sender);
  // After asking, empties the stored arrangement "DataLayout" + IniName / "LayoutSettings" for everybody.
  void ResetConfigClick();

  TDataSet* DataSet() const;
  TMenuItem* ResetConfigItem() const { return miResetConfig; }

  TDataSource* Datasource = nullptr;
  bool DefaultLayoutItemsCreated = false;

 protected:
  // The SQL of the resource of that name; empty for a blank name or one no resource bears.
  static std::u16string ResourceSQL(const std::u16string& aName);
  // The table of the data set when it is a live query, else empty.
  std::u16string LiveTableName() const;
  // The parent the substituted controls are made in: the layout's parent, else the layout.
  TWinControl* ControlOwner();

 private:
  // Puts aControl in place of the field's editor; false (and aControl freed) when the field has no item.
  bool Replace(TControl* aControl, const std::u16string& aFieldName);
  TMenuItem* miResetConfig = nullptr;
};

// A panel showing the rows SQLStr returns for one identity: the layout for at most one row, the grid
// for more. The identity follows DataField of MasterDatasource.
class TfwReadOnlyDBLayout : public TPanel, public ISaveable {
 public:
  // aSQLStr holds the identity as "%d" or "%0:d" (every "%0:d" is filled).
  TfwReadOnlyDBLayout(TComponent* aOwner, const std::u16string& aIniName, const std::u16string& aSQLStr,
                      const std::u16string& aDataField);
  ~TfwReadOnlyDBLayout() override;
  std::u16string ClassName() const override { return u"TfwReadOnlyDBLayout"; }

  TfwSettingsIni& Ini() override;
  void SetIni(std::unique_ptr<TfwSettingsIni> Value) override;
  // Builds the inner layout's items when missing, then loads its settings.
  void LoadSettings() override;
  void SaveSettings() override;
  // Closes the query.
  void Clear();

  const std::u16string& DataField() const;
  void SetDataField(const std::u16string& Value);
  int32_t ID() const { return FID; }
  // Runs SQLStr for Value; fewer than 2 rows show the layout, more the grid.
  void SetID(int32_t Value);
  TDataSource* MasterDatasource() const;
  void SetMasterDatasource(TDataSource* Value);
  const std::u16string& SQLStr() const { return FSQLStr; }
  void SetSQLStr(const std::u16string& Value) { FSQLStr = Value; }

  TfwQuery* Dataset = nullptr;
  TfwDataGrid* Grid = nullptr;
  TfwBaseDBLayout* Layout = nullptr;

 private:
  TFieldDataLink& DataLink();
  void MasterDataChange();
  std::unique_ptr<TFieldDataLink> FDataLink;
  int32_t FID = 0;
  std::u16string FSQLStr;
};

// The plain data layout over a data set given at construction; its items are built at the first
// LoadSettings.
class TfwDBLayout : public TfwBaseDBLayout {
 public:
  // Over a live query the settings name is its table name without blanks and punctuation.
  TfwDBLayout(TComponent* aOwner, TDataSet* aDataset, const std::u16string& aIniName);
  std::u16string ClassName() const override { return u"TfwDBLayout"; }
  void LoadSettings() override;
};

}  // namespace kvr
