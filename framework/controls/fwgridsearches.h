// The saved searches of a business-object view grid: a drop-down box on the grid's toolbar opening a
// panel that lists the Searches rows of one table, builds one input per prompt token of the chosen
// search ("[MinDate]", "[STR Name]", "[LUStatus Table]", ...) and hands the grid the search's name and
// filter. Typed and picked texts never enter the filter's text: text, number and text-list prompts
// become the named parameters ":SearchParam1", ":SearchParam2", ... whose values the panel keeps for
// the grid to bind. GUI thread only.
#pragma once

#include "framework/controls/fwcombobox.h"
#include "platform/ui/editors/uieditors.h"
#include "platform/ui/uiextctrls.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

class TButton;
class TDateEdit;
class TfwAction;
class TfwPopupMenu;
class TLayoutControl;
class TLayoutGroup;
class TLayoutItem;
class TParams;
class TfwBusinessObject;
class TfwStringObject;

// A pick list over a business object's list script. The script gives identity and name rows in
// either order ("SELECT ID, Name ..."): the shown text is its name column (aNameField, else the first
// column that is not "ID"), the identity its "ID" column; the first item is a blank one of identity -1.
class TfwListScriptCombo : public TfwComboBox {
 public:
  TfwListScriptCombo(TComponent* aOwner, const std::u16string& aListScript, const std::u16string& aNameField);
  ~TfwListScriptCombo() override;
  std::u16string ClassName() const override { return u"TfwListScriptCombo"; }
  void LoadItems() override;
  // The name column of aBO's list script, as its ORDER BY names it; empty when it names none.
  static std::u16string NameFieldOf(TfwBusinessObject& aBO);

 private:
  TfwStringObject* Record(int32_t aID);
  std::u16string FListScript;
  std::u16string FNameField;
  std::vector<std::unique_ptr<TfwStringObject>> FRecords;
};

// A search's name, its filter (prompts filled in), its stored layout text and the Searches row that
// keeps the layout (0: none).
using TOnSearchEvent = std::function<void(const std::u16string& aSearchName, const std::u16string& aFilterStr,
                                          const std::u16string& aSettingsStr, int32_t aSaveID)>;

// One named parameter of a filled-in filter: Name without the colon ("SearchParam1"); a number
// prompt's typed text that reads as a number is bound as a number, every other value as text.
struct TfwSearchParam {
  std::u16string Name;
  std::u16string Value;
  bool IsNumber = false;
};
using TfwSearchParams = std::vector<TfwSearchParam>;

// Gives every parameter of aParams named in aValues its value (a missing one is left alone).
void BindSearchParams(TParams& aParams, const TfwSearchParams& aValues);

inline constexpr int32_t fwSearchPanelEmptyControlsHeight = 108;
inline constexpr std::u16string_view SNoSearchSelected = u"No search yet selected";

class TfwGridSearchesPanel : public TPanel {
 public:
  // Hidden, parented by aOwner when it is a control, 328 by 200; the list and the Search and Clear
  // Search buttons in a layout control.
  explicit TfwGridSearchesPanel(TComponent* aOwner);
  ~TfwGridSearchesPanel() override;
  std::u16string ClassName() const override { return u"TfwGridSearchesPanel"; }

  // Empties the list, then lists the atSearch actions of aTableName's business object in list order
  // and rebuilds the prompt controls. A table without a business object lists nothing.
  void AddItems(const std::u16string& aTableName);
  // One entry "aName<TAB>aDescription", its action (owned by the panel) holding aID and aSQLStr + "   ".
  void AddSearch(int32_t aID, const std::u16string& aName, const std::u16string& aDescription,
                 const std::u16string& aSQLStr);
  // Empties the list, freeing every entry's action.
  void Clear();
  // The selected entry's SQL (the first entry's when none is selected; empty for an empty list).
  std::u16string CurrentSearchStr() const;
  // The selected entry's Searches identity; -1 when none is selected.
  int32_t CurrentID() const;
  // The selected entry's text up to its tab when the tab follows the first character; else empty.
  std::u16string SelectedSearchName() const;
  // Sets the height from the entries and prompts (entries x 20 + ControlsHeight + 55) and shows.
  void Execute();
  // Frees the prompt controls and makes one per distinct prompt of CurrentSearchStr; raises
  // OnControlsChanged afterwards.
  void BuildPromptControls();
  // CurrentSearchStr with the prompts filled in from the controls; SearchParams() afterwards holds the
  // values of the parameters it names.
  std::u16string FilledSearchStr();
  const TfwSearchParams& SearchParams() const { return FSearchParams; }
  // The Search button: hides the panel, raises OnSearchDone with the filled-in filter.
  void SearchClick();
  // The Clear Search button: raises OnSearchDone with an empty filter.
  void ClearSearchClick();
  // The entry's action; nullptr outside the list.
  TfwAction* SearchAction(int32_t aIndex) const;
  // The prompt control of that component name, nullptr for none.
  TControl* PromptControl(std::u16string_view aName) const;

  int32_t ControlsHeight() const { return FControlsHeight; }
  const std::u16string& TableName() const { return FTableName; }
  TCheckListBox& SearchCheckList() const { return *FSearchCheckList; }
  TLayoutControl& LayoutControl() const { return *FLayoutControl; }
  TButton& SearchButton() const { return *FSearchButton; }
  TButton& ClearSearchButton() const { return *FClearSearchButton; }
  // nullptr unless the current search asks for that date.
  TDateEdit* MinDatePicker() const { return FMinDatePicker; }
  TDateEdit* MaxDatePicker() const { return FMaxDatePicker; }

  TNotifyEvent OnControlsChanged;
  TOnSearchEvent OnSearchDone;

 private:
  void FreePromptControls();
  TLayoutItem* AddPrompt(TControl* aControl, const std::u16string& aCaption, int32_t aHeight);
  void AddDatePrompt(TDateEdit*& aPicker, const std::u16string& aName, const std::u16string& aCaption);
  void AddTextPrompts(std::u16string_view aOpener, const std::u16string& aDefaultName, const std::u16string& aHint);
  void AddTextListPrompts(const std::u16string& aSQL);
  void AddStatusPrompts(const std::u16string& aSQL);
  bool AddTypesPrompts(const std::u16string& aSQL);
  void AddResourcePrompts(const std::u16string& aSQL);
  void AddBusObjPrompts(const std::u16string& aSQL, std::u16string_view aOpener, std::u16string_view aMessage);
  std::u16string NextParam(const std::u16string& aValue, bool aIsNumber);
  void UpdateHeight();

  int32_t FControlsHeight = fwSearchPanelEmptyControlsHeight;
  TButton* FSearchButton = nullptr;
  TDateEdit* FMinDatePicker = nullptr;
  TDateEdit* FMaxDatePicker = nullptr;
  TLayoutControl* FLayoutControl = nullptr;
  TButton* FClearSearchButton = nullptr;
  TLayoutItem* FSearchListHolder = nullptr;
  TLayoutGroup* FSearchFieldsHolder = nullptr;
  TCheckListBox* FSearchCheckList = nullptr;
  std::u16string FTableName;
  // The prompt controls in the order made, freed from the last.
  std::vector<TControl*> FPromptControls;
  TfwSearchParams FSearchParams;
};

// The toolbar box of a view grid's searches: shows "Basic Search", opens the panel below itself, and
// raises the panel's OnSearchDone with "Basic Search" and no filter when Enter is released in it.
class TfwGridSearchPopupEdit : public TPopupEdit {
 public:
  explicit TfwGridSearchPopupEdit(TComponent* aOwner);
  ~TfwGridSearchPopupEdit() override;
  std::u16string ClassName() const override { return u"TfwGridSearchPopupEdit"; }

  // A search added by code: identity 0.
  void AddSearch(const std::u16string& aName, const std::u16string& aDescription, const std::u16string& aSQLStr);
  // Checks the first entry whose text, after a blank, contains aSearchName; none when none matches.
  void CheckSearchItem(const std::u16string& aSearchName);
  static std::u16string DefaultSearch() { return {}; }
  // The SQL of the search chosen at the last close of the pop-up, else DefaultSearch.
  std::u16string CurrentSearch() const;
  const std::u16string& SearchViewName() const { return FSearchViewName; }
  // A new non-empty name clears CurrentSearch and loads that table's searches.
  void SetSearchViewName(const std::u16string& Value);
  TfwGridSearchesPanel& SearchesPanel() const { return *FSearchesPanel; }
  TfwPopupMenu& SearchPopupMenu() const { return *FPopupMenu; }

  // The menu's commands.
  void RefreshListClick(TObject* Sender);
  void EditSearchClick(TObject* Sender);
  void AddSearchClick(TObject* Sender);
  void ResetSettingsClick(TObject* Sender);

  // A click on the box or its button opens the panel.
  void Click() override;
  void ButtonClick(int32_t Index) override;
  // What releasing Enter in the box does.
  void EnterReleased();

 protected:
  void DoInitPopup() override;
  void DoCloseUp(bool Accept) override;

 private:
  void EnableMenuBySecurity();
  std::u16string FCurrentSearch;
  std::u16string FSearchViewName;
  TfwGridSearchesPanel* FSearchesPanel = nullptr;
  TfwPopupMenu* FPopupMenu = nullptr;
};

}  // namespace kvr
