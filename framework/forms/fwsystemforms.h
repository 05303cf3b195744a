// The edit windows of the framework's own tables, each registered as "T<table>FF" so that the table's
// business object opens it: small descendants of the framework and link-table windows that add
// editors, menu items, sizes or captions. ZTICOSys opens these tables in the plain windows instead;
// BrisaSys differs in the help-items class combo. GUI thread only.
#pragma once

#include "framework/forms/fwbolayoutforms.h"

#include <string>
#include <string_view>

namespace kvr {

class TDataSet;
class TDBComboBox;
class TfwDBSearchableTextCombo;
class TMenuItem;
class TSQLToolButton;

inline constexpr TColor fwEditHistoryStatusColor = 0x00DFDBB5;
inline constexpr TColor fwTypesLinkFieldColor = 0x00DBEBFD;
inline constexpr TColor fwHelpClassNameColor = 0x00FDEBDB;
inline constexpr std::u16string_view SfwImagesCaption =
    u"Image data for the %s table. Record ID: %d. Table includes large images, not shown here.";
inline constexpr std::u16string_view SfwStatusCaption = u"Editing StatusID in the %s table.";
inline constexpr std::u16string_view SfwLinksCaption = u"Data linking %s and %s tables.";
inline constexpr std::u16string_view SfwRegionParentIsSelf =
    u"ParentID field and ID field must not be the same, change cancelled";
inline constexpr std::u16string_view SfwRefreshResourcesItem = u"Refresh Database Resources";
inline constexpr std::u16string_view SfwReverseEngineerResourceItem = u"Reverse Engineer this record to SQL";
// The lowest user level offered the resource's reverse engineering.
inline constexpr int32_t fwReverseEngineerResourceLevel = 100;
// The link-field list of a Types row; "%s" twice: its LinkTable as the text inside a string literal.
inline constexpr std::u16string_view fwTypesLinkFieldsSQL =
    u" SELECT Name  FROM Information.Constraints  WHERE TargetTable = 'Types'   AND UPPER(TableName) = UPPER('%s')  "
    u"UNION SELECT LinkField as Name FROM Types  WHERE UPPER(LinkTable) = UPPER('%s')  ORDER BY Name ";
inline constexpr std::u16string_view fwTypesConstraintsSQL =
    u" SELECT Name  FROM Information.Constraints  WHERE TargetTable = 'Types'  ";
// The rows of a system table belonging to one business object; "%d" the BusinessObjects row's ID.
inline constexpr std::u16string_view fwLinkedToBusinessObjectCondition =
    u" WHERE LinkTable = ( SELECT Name \r                     FROM BusinessObjects \r"
    u"                     WHERE ID = %d ) ";

// Edit-history rows are neither made nor deleted by hand: no Delete and New buttons.
class TEditHistoryFF : public TfwLinkTableForm {
 public:
  explicit TEditHistoryFF(TComponent* aBusinessObject) : TfwLinkTableForm(aBusinessObject) {}
  std::u16string ClassName() const override { return u"TEditHistoryFF"; }
  // ChangeType in bold, StatusID as a read-only business-object lookup in fwEditHistoryStatusColor.
  void LoadCustomControlsAndRTTIMethods() override;

 protected:
  void DoShow() override;
};

class TFileNotesFF : public TfwLinkTableForm {
 public:
  explicit TFileNotesFF(TComponent* aBusinessObject) : TfwLinkTableForm(aBusinessObject) {}
  std::u16string ClassName() const override { return u"TFileNotesFF"; }
  // FileName gets the file-name editor.
  void LoadCustomControlsAndRTTIMethods() override;
};

class TImagesFF : public TfwLinkTableForm {
 public:
  explicit TImagesFF(TComponent* aBusinessObject) : TfwLinkTableForm(aBusinessObject) {}
  std::u16string ClassName() const override { return u"TImagesFF"; }
  // After the link-table caption: SfwImagesCaption with the row's LinkTable and LinkID (the link-table
  // query's when the row has no such fields).
  void LoadItems() override;
  using TfwLinkTableForm::LoadItems;
};

class TBusinessObjectsFF : public TfwFrameworkForm {
 public:
  explicit TBusinessObjectsFF(TComponent* aBusinessObject) : TfwFrameworkForm(aBusinessObject) {}
  std::u16string ClassName() const override { return u"TBusinessObjectsFF"; }
  // Four record actions listing the Searches, Resources, Status and Types rows of the shown object.
  void AfterCreate() override;
  // The icon combo on Icon; outside a Unicode database SQL editors on the five script fields.
  void LoadCustomControlsAndRTTIMethods() override;
  // Sender is one of the four actions (or its menu item): the rows of its table whose LinkTable names
  // the shown BusinessObjects row, through that table's view script, on a child-grid page.
  void LinkedListClick(TObject* Sender);
};

class TConfigurationSettingsFF : public TfwFrameworkForm {
 public:
  explicit TConfigurationSettingsFF(TComponent* aBusinessObject) : TfwFrameworkForm(aBusinessObject) {}
  std::u16string ClassName() const override { return u"TConfigurationSettingsFF"; }
};

class TRegionsFF : public TfwFrameworkForm {
 public:
  explicit TRegionsFF(TComponent* aBusinessObject) : TfwFrameworkForm(aBusinessObject) {}
  std::u16string ClassName() const override { return u"TRegionsFF"; }
  // 450 high, 350 wide; RegionsBeforePost runs before each post of the object's query, ahead of the
  // query's own rules.
  void AfterCreate() override;
  // A row (ID above 1) naming itself as its parent raises EfwDBError SfwRegionParentIsSelf, which stops
  // the post and keeps the row in edit; a data set without ParentID passes.
  static void RegionsBeforePost(TDataSet& DataSet);
};

class TResourcesFF : public TfwFrameworkForm {
 public:
  explicit TResourcesFF(TComponent* aBusinessObject) : TfwFrameworkForm(aBusinessObject) {}
  std::u16string ClassName() const override { return u"TResourcesFF"; }
  // The SQL button over SQLStr on the main toolbar, its menu extended by the resource's run or test
  // item, "Refresh Database Resources" and, above level 99, the resource's reverse engineering.
  void AfterCreate() override;
  // TargetTable gets the business-object table combo.
  void LoadCustomControlsAndRTTIMethods() override;
  // Before the SQL menu shows: the button's own item states, then the run item of the record's
  // resource ("Show <component>", or "Test <component>" for a script action; hidden without one).
  void SQLMenuPopup(TObject* Sender);

  TMenuItem* miExecuteReportDashboard = nullptr;
  TSQLToolButton* SQLToolbutton = nullptr;
};

class TSearchesFF : public TfwFrameworkForm {
 public:
  explicit TSearchesFF(TComponent* aBusinessObject) : TfwFrameworkForm(aBusinessObject) {}
  std::u16string ClassName() const override { return u"TSearchesFF"; }
};

class TStatusFF : public TfwFrameworkForm {
 public:
  explicit TStatusFF(TComponent* aBusinessObject) : TfwFrameworkForm(aBusinessObject) {}
  std::u16string ClassName() const override { return u"TStatusFF"; }
  // 280 × 280.
  void AfterCreate() override;
  // The caption SfwStatusCaption with LinkTable.
  void LoadCustomControlsAndRTTIMethods() override;
  // Keeps the caption on the shown row's table while no caller set LinkTable.
  void LoadItems() override;
  using TfwFrameworkForm::LoadItems;
  // The table named in the caption: LinkTable when a caller set it, else the shown row's LinkTable.
  std::u16string CaptionTable() const;

  std::u16string LinkTable;
};

class TTypesFF : public TfwFrameworkForm {
 public:
  explicit TTypesFF(TComponent* aBusinessObject) : TfwFrameworkForm(aBusinessObject) {}
  std::u16string ClassName() const override { return u"TTypesFF"; }
  // 280 × 280.
  void AfterCreate() override;
  // LinkField becomes a searchable text combo over the constraints that point at Types.
  void LoadCustomControlsAndRTTIMethods() override;
  // Before each pop-up: the list of fwTypesLinkFieldsSQL for the row's LinkTable, read afresh.
  void LinkFieldComboResetSQL(TObject* Sender);

  TfwDBSearchableTextCombo* LinkFieldCombo = nullptr;
};

class THelpItemsFF : public TfwFrameworkForm {
 public:
  explicit THelpItemsFF(TComponent* aBusinessObject) : TfwFrameworkForm(aBusinessObject) {}
  std::u16string ClassName() const override { return u"THelpItemsFF"; }
  // CodeClassName becomes a combo of the sorted HelpContextClassNames, 20 rows, fwHelpClassNameColor
  // (a framework combo; BrisaSys a plain data-aware one).
  void LoadCustomControlsAndRTTIMethods() override;

  TDBComboBox* CodeClassNameCombo = nullptr;
};

class TLinksFF : public TfwFrameworkForm {
 public:
  explicit TLinksFF(TComponent* aBusinessObject) : TfwFrameworkForm(aBusinessObject) {}
  std::u16string ClassName() const override { return u"TLinksFF"; }
  // The four link fields' items hidden; a link-table combo with a view button for each end.
  void LoadCustomControlsAndRTTIMethods() override;
  // The caption SfwLinksCaption with the row's StartTable and EndTable.
  void LoadItems() override;
  using TfwFrameworkForm::LoadItems;
};

// Registers the classes above as "T<table>FF" (and as record-command classes without commands). Under
// ZTICOSys, read when a window is made, they make the plain link-table or framework window instead.
void RegisterSystemFormClasses();

}  // namespace kvr
