// The edit window of one business object: the framework's main toolbar with the data buttons (Delete,
// Cancel, Post, New), the audit-trail command, an optional search box and the record menus the
// business object offers, over a page control whose first page shows the current record. Further
// pages open on demand: "Details" (an HTML panel for edit history, comments and file notes, links and
// linked rows), "Images" and one page per child grid. The layout windows derive from it; the business
// object owns its one window and reuses it for every record. GUI thread only.
#pragma once

#include "framework/data/fwhelpcontext.h"
#include "framework/data/fwlivequery.h"
#include "framework/model/fwboactionbuilders.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/shell/uForms.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kvr {

class IfwDataviewer;
class TTabSheet;
class TToolButton;
class TToolbarSpacer;
class TfwChildDataGrid;
class TfwEditFormSearchPanel;
class TfwImagesViewGrid;
class TfwPageControl;
class TfwPopupMenu;

inline constexpr std::u16string_view SfwNewRecordInserted = u"New Record Inserted ID %d, table %s";
inline constexpr std::u16string_view SfwRecordPosted = u"Record Posted";
inline constexpr std::u16string_view SfwCancelChangesQuestion = u"Cancel Changes: Are you sure?";
inline constexpr std::u16string_view SfwUnableToClose =
    u"Unable to close, some data is not correctly entered. Re-type data or cancel changes. \r\r Error message: \r";
inline constexpr std::u16string_view SfwShowMapNotice = u"Reinstate mapping elements: ShowMapClick uFF 2950";
inline constexpr std::u16string_view SfwAuditTrailTitle = u"Audit Trail Data for: ";
inline constexpr std::u16string_view SfwDetailsPage = u"Details";
inline constexpr std::u16string_view SfwImagesPage = u"Images";
inline constexpr std::u16string_view SfwChildGridPageSuffix = u" linked to this record";
inline constexpr std::u16string_view SfwRecentSearchItem = u" Search: %s";
// The edit history of a record: the business object's quoted table names, then the record's identity.
extern const std::u16string_view fwAuditTrailSQL;
// The comments and file notes of one record of one table: "%0:d" the identity, ":LinkTable" the table.
extern const std::u16string_view fwCommentsFileNotesSQL;

class TfwBusObjForm : public TfwForm,
                      public IfwHelpContext,
                      public IfwBusObjEditWindow,
                      public IfwStateForm,
                      public IfwBusObjForm {
 public:
  // Settings name: the business object's table name followed by "EF". aBusinessObject is not owned
  // (it owns the window); no controls are built before the first show.
  TfwBusObjForm(TComponent* AOwner, TfwBusinessObject* aBusinessObject);
  ~TfwBusObjForm() override;
  std::u16string ClassName() const override { return u"TfwBusObjForm"; }

  // Once, on first show: the toolbar's data buttons, audit trail, search box and record menus, the
  // page control with the record page (table name + " data") and the closeable "Details" page.
  void CreateGUI() override;
  // Closes only when PostBeforeClose answers true.
  void tbCloseClick(TObject* Sender) override;

  // Posts a row being edited or inserted; a refused post shows SfwUnableToClose with the engine's text
  // and answers false (the window stays). True otherwise.
  virtual bool PostBeforeClose();
  // The page control's guard: a page whose caption (" data" removed) names a business object opens
  // only for users at or above that object's level.
  virtual void PageControlChanging(TObject* Sender, int32_t aNewIndex, bool& AllowChange);
  virtual void ShowMapClick(TObject* Sender);
  // Cancel: after "Cancel Changes: Are you sure?" answered Yes (or in testing mode) the changes go and
  // the buttons return to browsing; No keeps the changes and leaves Post and Cancel enabled.
  virtual void tbCancelClick(TObject* Sender);
  // Delete through the business object (which asks); a deletion done closes the window.
  virtual void tbDeleteClick(TObject* Sender);
  // Insert through the business object, editing buttons, hint SfwNewRecordInserted.
  virtual void tbNewClick(TObject* Sender);
  // Post through the business object, browsing buttons, hint SfwRecordPosted.
  virtual void tbPostClick(TObject* Sender);
  // The record menus, each refilled from the business object's record actions when it pops up (only
  // actions within the user's level).
  virtual void pmActionsPopup(TObject* Sender);
  virtual void pmDashboardsPopup(TObject* Sender);
  virtual void pmGridItemsPopup(TObject* Sender);
  virtual void pmLinkTableItemsPopup(TObject* Sender);
  virtual void pmNewItemsPopup(TObject* Sender);
  // The recent records, a separator and " Search: <table>" (the business object's record search).
  virtual void pmRecentPopup(TObject* Sender);
  virtual void pmPrintReportsPopup(TObject* Sender);
  // After each record shown: page 0 active and every other page closed, extension pages with data
  // shown, the record buttons shown by the business object's action counts, the search box on the
  // record; then OnLoadItems.
  virtual void LoadItems();

  // ---- IfwBusObjEditWindow ----
  void LoadItems(TfwBusinessObject& aBO) final;
  // Nothing here: the layout windows bind their data layout.
  void SetLayoutDataset(TfwLiveQuery* aDataset) override;
  bool ShowShortcutLinksBar() const override { return false; }
  // The window's current bounds.
  void UnparentedBounds(int32_t& aTop, int32_t& aLeft, int32_t& aHeight, int32_t& aWidth) const override;

  // ---- IfwStateForm ----
  // Cancel and Post get aEnabled, New and Delete the opposite (each when it exists).
  void SetDataButtons(bool aEnabled) override;

  // ---- Record panels (IfwBusObjForm) ----
  // The page aChildTableName + " linked to this record": made once with a child grid over aSQLStr
  // (settings name aSendingTableName + aChildTableName + "ChildGrid"), focused, run for the record.
  void ShowChildGrid(const std::u16string& aSendingTableName, const std::u16string& aChildTableName,
                     const std::u16string& aSQLStr) override;
  // "Details" shows the rows of aSQLStr ("%d" the record's identity) under aTitle.
  void ShowLinkTableChildRecordsDetails(const std::u16string& aTableName, const std::u16string& aTitle,
                                        const std::u16string& aSQLStr) override;
  // "Details" shows the comments and file notes of this record of this table.
  void ShowCommentsFileNotes(const std::u16string& aTitle) override;
  // "Details" shows the links statement aSQLStr ("%0:d" the record's identity) rendered under aTitle.
  virtual void ShowLinks(const std::u16string& aTitle, const std::u16string& aSQLStr);
  TfwPageControl* PageControl() override { return FPageControl; }
  TfwPageControl* PageControl() const { return FPageControl; }

  // The edit history of the record on "Details" (the page comes back when it was closed).
  void AuditTrailClick(TObject* Sender);
  // Page 0's tab shown and active, the focus on the window's first control.
  void FocusOnFirstPage();
  // The record page (page 0); nullptr before CreateGUI.
  TTabSheet* RecordPage() const;
  // The page "Details"; nullptr before CreateGUI.
  TTabSheet* DetailsPage() const { return FDetailsPage; }

  // ---- Pictures ----
  // Once: the "Images" drop button with its menu (add from disk, show the grid, paste the clipboard).
  virtual void AddImagesViewerButton();
  // The pictures grid on page "Images", made once.
  void CreateImagesViewGrid();
  void ShowImagesGridClick(TObject* Sender);
  void AddImagesClick(TObject* Sender);
  // Stores the clipboard's picture for this record and moves the "Images" business object to it.
  void PasteImageClick(TObject* Sender);
  void HideImagesClick(TObject* Sender);

  // ---- IfwHelpContext ----
  // Made on first call, owned by the window.
  TfwHelpContext* HelpContext() override;

  // Fired at the end of every LoadItems.
  TNotifyEvent OnLoadItems;

  // Made by CreateGUI (the "Details" panel; nullptr while no viewer class is registered).
  IfwDataviewer* Dataviewer = nullptr;
  TfwImagesViewGrid* ImagesViewGrid = nullptr;
  TToolbarSpacer* ToolbarSpacer1 = nullptr;
  TToolbarSpacer* ToolbarSpacer2 = nullptr;
  TToolbarSpacer* ToolbarSpacer3 = nullptr;
  TfwPopupMenu* pmImages = nullptr;
  TfwBusinessObject* BusinessObject = nullptr;
  // A descendant may free tbDelete and tbNew and set them to nullptr.
  TToolButton* tbCancel = nullptr;
  TToolButton* tbDelete = nullptr;
  TToolButton* tbNew = nullptr;
  TToolButton* tbPost = nullptr;
  TToolButton* tbAuditTrail = nullptr;
  // The toolbar's search box; nullptr when the business object has none.
  TfwEditFormSearchPanel* SearchPanel = nullptr;

 protected:
  void DoShow() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void AddAuditTrailButton();
  void AddEditFormSearchPanel();
  // aMenu emptied, then the business object's record actions of each type in turn (a separator between
  // the groups when aSeparated); nothing without a menu.
  void FillRecordMenu(TfwPopupMenu* aMenu, std::initializer_list<TfwActionType> aTypes, bool aSeparated);
  // The grid on the page captioned aCaption, nullptr for none.
  TfwChildDataGrid* ChildGridOnPage(std::u16string_view aCaption) const;

 private:
  // "Details" focused, added again when the user closed it.
  void FocusDetailsPage(int32_t aImageIndex);
  void ShowRecordTab();
  TToolbarSpacer* AddGroovedSpacer();

  TfwHelpContext* FHelpContext = nullptr;
  TfwPageControl* FPageControl = nullptr;
  TTabSheet* FDetailsPage = nullptr;
  TTabSheet* FImagesPage = nullptr;
};

// The module's start and end lines in the debugger output.
void BusObjFormsInitialization();
void BusObjFormsFinalization();

}  // namespace kvr
