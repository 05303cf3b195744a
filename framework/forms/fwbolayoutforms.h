// The edit windows a business object actually opens. TfwBusObjDBLayoutForm puts the object's data
// layout on the record page, an optional read-only summary under it, one page with its own layout per
// extension of a master, a "Links" menu for linking records, and remembers where the window floats.
// TfwFrameworkForm adds the table's record commands (the registered methods holding "_" of its query
// and window classes, see RegisterRecordCommands). TfwLinkTableForm is the window of rows that belong
// to a row of another table (LinkTable, LinkID). The two are registered as "TfwFrameworkForm" and
// "TfwLinkTableForm"; the windows of system tables and programs derive from TfwFrameworkForm and
// register as "T<table>FF" through RegisterEditFormClass. GUI thread only.
//
// Floating place, in the window's settings text (section "FormSettings"): UnparentedHeight,
// UnparentedTop, UnparentedLeft, UnparentedWidth, beside the base window's keys.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/forms/fwbusobjforms.h"
#include "framework/model/fwboscripts.h"
#include "platform/component/cmpregistry.h"
#include "platform/rtl/rtlstrings.h"

namespace kvr {

class TfwAction;
class TfwBusObjDBLayout;
class TfwReadOnlyDBLayout;
class TfwShortcutLinksBar;
class TfwSplitter;

inline constexpr std::u16string_view SfwQueryNotActiveNoLUs = u"Query not active, cannot register basic LUs";
inline constexpr std::u16string_view SfwMarkedCompleteNoDelete = u"Marked complete, cannot delete";
inline constexpr std::u16string_view SfwAlreadyFloating = u"Window is already floating, cannot pop-out";
inline constexpr std::u16string_view SfwPostMasterFirst =
    u"please post master record before you try to add child-records";
inline constexpr std::u16string_view SfwUnableToFindMethod = u"Unable to find method %s";
inline constexpr std::u16string_view SfwNoCommandSecurity =
    u"sorry you do not have adequate security to run this command";
inline constexpr std::u16string_view SfwDetailDataButton = u"Detail data";
inline constexpr std::u16string_view SfwAddDataFor = u"Add data for: ";
inline constexpr std::u16string_view SfwDeleteExtension = u"Delete: ";
inline constexpr std::u16string_view SfwLinksButton = u"Links";
inline constexpr std::u16string_view SfwViewLinkedRecords = u"View Linked Records";
inline constexpr std::u16string_view SfwAddLinkItem = u"Add link to currently open \"%s\" record";
inline constexpr std::u16string_view SfwLinkExists = u"There is already a link between this %s and a %s";
inline constexpr std::u16string_view SfwShowExistingLink = u"Show the existing link?";
inline constexpr std::u16string_view SfwAddNewLink = u"Add a NEW link?";
inline constexpr std::u16string_view SfwExitNoLinkAction = u"Exit with no action ... ";
inline constexpr std::u16string_view SfwLinkTableCaption = u"%s data for \"%s\" record ID: %d";
// The summary script's stand-in for the record's identity.
inline constexpr std::u16string_view fwSummaryIDPlaceholder = u" %0:d ";
inline constexpr std::u16string_view fwFormSettingsSection = u"FormSettings";

class TfwBusObjDBLayoutForm : public TfwBusObjForm, public IfwShortcutLinksBar {
 public:
  // The window of aBusinessObject, its owner (any other owner raises EComponentError): settings name
  // table name + "EF", the toolbar's start colour $F5B4C8, only the system menu, floating over the
  // main window; nothing is built before the first show. The shortcut links bar is shown when the
  // object asks for it.
  explicit TfwBusObjDBLayoutForm(TComponent* aBusinessObject);
  ~TfwBusObjDBLayoutForm() override;
  std::u16string ClassName() const override { return u"TfwBusObjDBLayoutForm"; }

  // Once, on first show: the base window's controls, DataLayout on the record page over the object's
  // query, the summary under it, the extension pages and menus of a master, the "Links" menu.
  void CreateGUI() override;
  // The base window's settings; LoadCustomControlsAndRTTIMethods (once); the arrangements of DataLayout
  // and the extension layouts; the floating place (defaults: DataLayout's height + 150, the current
  // top, left and width).
  void LoadSettings() override;
  // While the settings were loaded and the window floats, the floating place from the current bounds;
  // then the base window's save.
  void SaveSettings() override;
  // Remembers the floating place of a window not being edited, then closes as the base window does.
  void tbCloseClick(TObject* Sender) override;
  // Binds the layouts whose queries were closed at the first show (and loads their arrangements), then
  // the base LoadItems.
  void LoadItems() override;
  using TfwBusObjForm::LoadItems;
  // A row whose "Complete" field is true: the timed message SfwMarkedCompleteNoDelete and nothing else.
  // Otherwise the base delete, then LoadItems while the window shows.
  void tbDeleteClick(TObject* Sender) override;
  // The base New, then LoadItems and the focus on the layout's first editor (failures of these ignored).
  void tbNewClick(TObject* Sender) override;

  // ---- Operations descendants extend ----
  // The "Links" menu, for an object that creates links (see AddLinksMenu in the source).
  virtual void AddLinksMenu();
  // Runs once, while the object's query is open, inside the first LoadCustomControlsAndRTTIMethods;
  // descendants add actions and sizes here and call the inherited one first.
  virtual void AfterCreate();
  // Runs once per window from LoadSettings; descendants substitute editors here and call the inherited
  // one first. With the query open: AfterCreate and OnLoadCustomControlsAndRTTIMethods; closed: the
  // timed message SfwQueryNotActiveNoLUs and no AfterCreate.
  virtual void LoadCustomControlsAndRTTIMethods();

  // ---- Pages and layouts ----
  // A read-only summary over aSummaryScript (each "[BO <own table>]", case ignored, becomes " %0:d ")
  // following the record's ID, at the foot of the page aTableName + " data" (else of the window) under
  // a splitter; nothing for a blank script.
  void AddSummaryLayout(const std::u16string& aTableName, const std::u16string& aSummaryScript);
  // Per extension of a master: a page with its own layout and a "Detail data" item that adds its row.
  void AddDetailLayouts();
  // The Delete button becomes a drop-down with one "Delete: <extension>" item per extension.
  void AddDeleteMenu();
  // The layout of extension Index (in DetailsLayoutList order); nullptr when out of range.
  TfwBusObjDBLayout* GetDetailsLayout(int32_t Index) const;
  // An "add new" action of the business object for aChildTableName with the child's image.
  void AddNewMenuItem(const std::u16string& aChildTableName, TNotifyEvent aOnClick);
  // The just-before-show handler: nothing here.
  virtual void JustBeforeShow(TObject* Sender);

  // ---- Menu handlers ----
  // With a master ID above 0 each item is enabled when its extension holds no row (Delete: holds one);
  // otherwise SfwPostMasterFirst and every item disabled.
  void pmDetailLayoutsPopup(TObject* Sender);
  void pmDeletePopup(TObject* Sender);
  // Each "Add link" item is enabled when its business object has a current ID above 0.
  void pmLinksPopup(TObject* Sender);
  // Sender is a "Detail data" item (its Tag the extension's index): the extension row is inserted and,
  // when that worked, its page shown.
  void AddDetailDataClick(TObject* Sender);
  // Sender is a "Delete:" item: the extension row is deleted (after its own question) and its page
  // hidden.
  void DeleteDetailDataClick(TObject* Sender);
  // "Details" shows the records linked to this one.
  void ViewLinkedRecordsClick(TObject* Sender);
  // Sender is an "Add link" item: a Links row from this record to the open record of the item's table,
  // or, when the two are linked already (either way round, same tables), the choice of showing that
  // link, adding another or nothing.
  void AddLinkClick(TObject* Sender);
  // The toolbar's pop-out request: a docked window floats; a floating one says SfwAlreadyFloating.
  void RequestPopOut(TObject* Sender);

  // ---- Properties ----
  // The form's colour and the data layout's group colour. (Hides TControl's: set it through this type.)
  void SetColor(TColor Value);
  using TfwBusObjForm::Color;
  // Made hidden at the foot of the window on first use; owned by the window.
  TfwShortcutLinksBar* ShortcutLinksBar();
  TNotifyEvent OnLoadCustomControlsAndRTTIMethods;

  // ---- IfwBusObjEditWindow ----
  void SetLayoutDataset(TfwLiveQuery* aDataset) override;
  bool ShowShortcutLinksBar() const override { return FShowShortcutLinksBar; }
  // The remembered floating place.
  void UnparentedBounds(int32_t& aTop, int32_t& aLeft, int32_t& aHeight, int32_t& aWidth) const override;

  // ---- IfwShortcutLinksBar, through ShortcutLinksBar ----
  void ClearShortcutLinks() override;
  void SetShortcutLinksBarVisible(bool aVisible) override;
  void AddShortcutLink(int32_t aID, int32_t aImageIndex, const std::u16string& aTableName) override;

  // Extension table name to its layout (objects not owned: the layouts belong to the window).
  TStringList DetailsLayoutList{false};
  TfwPopupMenu* pmDelete = nullptr;
  TfwPopupMenu* pmDetailLayouts = nullptr;
  TfwPopupMenu* pmLinks = nullptr;
  bool SizeSetUp = false;
  bool RTTIMethodsLoaded = false;
  bool LUsLoaded = false;
  int32_t UnparentedHeight = 0;
  int32_t UnparentedLeft = 0;
  int32_t UnparentedTop = 0;
  int32_t UnparentedWidth = 0;
  // Made by CreateGUI.
  TfwBusObjDBLayout* DataLayout = nullptr;
  // The summary of the own table, when it has a summary script.
  TfwReadOnlyDBLayout* SummaryLayout = nullptr;

 protected:
  // The extension of a master at Index; nullptr for another object or out of range.
  TfwBusinessObject* ExtensionAt(int32_t Index) const;
  // The shows of the base windows; then, once and only while floating, the remembered place when its
  // height is below the screen's (a top or left beyond the screen becomes 100, a width beyond it four
  // fifths of the screen).
  void DoShow() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  // Binds each layout still without a data set to its business object's query once that is open;
  // answers the layouts bound.
  std::vector<TfwBusObjDBLayout*> BindOpenLayouts();
  // Enables the items of aMenu by the extensions' rows (aWithRow: items of extensions holding one).
  void EnableExtensionItems(TfwPopupMenu* aMenu, bool aWithRow);

  TfwShortcutLinksBar* FShortcutLinksBar = nullptr;
  bool FShowShortcutLinksBar = false;
};

class TfwFrameworkForm : public TfwBusObjDBLayoutForm {
 public:
  explicit TfwFrameworkForm(TComponent* aBusinessObject);
  std::u16string ClassName() const override { return u"TfwFrameworkForm"; }

  void AfterCreate() override;
  // The inherited one, the "Images" button when the object links to images, then the record commands
  // of the own table (tag 0) and of each extension of a master (tag index + 1).
  void LoadCustomControlsAndRTTIMethods() override;

  // Adds to table aTableName's business object one record action (type atAction, target atRecord,
  // image -1, LinkTable aTableName) per registered command holding "_" of the table's query class
  // (RecordQueryClassOf) and of each of its form classes (RecordFormClassesOf), in registration order,
  // captioned with blanks for the underscores, at the command's own level; a caption the object offers
  // already is not added twice. A failure on one command is skipped. aTag 0 is the own table, i + 1
  // extension i.
  void AddRTTIMethods(const std::u16string& aTableName, int32_t aTag);
  // Runs the command aAction stands for: the method named by its caption (blanks back to "_") of the
  // table's query class on that table's live query, else of its form classes on that object's window;
  // SfwUnableToFindMethod when no class declares it, SfwNoCommandSecurity for a user below its level.
  void RTTIMethodClick(TfwAction* aAction);
  // Once per window: the toolbar button "Add CI" (the live query's AddCIClick) and the child-grid
  // action of table "CIS" linked by "LinkID".
  void AddContinuousImprovement();

  bool ContinuousImprovementAdded = false;
};

class TfwLinkTableForm : public TfwFrameworkForm {
 public:
  explicit TfwLinkTableForm(TComponent* aBusinessObject);
  std::u16string ClassName() const override { return u"TfwLinkTableForm"; }

  // The base LoadItems, then the caption SfwLinkTableCaption with the table, the row's LinkTable and
  // LinkID.
  void LoadItems() override;
  // The inherited one; then, when the layout's data set has LinkTable and LinkID, their items hidden
  // and a link-table combo with a view button over the two.
  void LoadCustomControlsAndRTTIMethods() override;
  using TfwFrameworkForm::LoadItems;
};

// The business object an edit window is made for: aOwner as a business object. Raises
// EComponentError for any other owner.
TfwBusinessObject& EditFormBusinessObject(TComponent* aOwner);
// Registers window class F (constructed from its owner, the business object) under aClassName:
// "TfwFrameworkForm", "TfwLinkTableForm" or "T<table>FF".
template <class F>
void RegisterEditFormClass(std::u16string_view aClassName) {
  RegisterClass(aClassName, [](TComponent* aOwner) -> std::unique_ptr<TComponent> {
    return std::make_unique<F>(aOwner);
  });
}
// Registers TfwFrameworkForm and TfwLinkTableForm under their names.
void RegisterBusObjLayoutFormClasses();

}  // namespace kvr
