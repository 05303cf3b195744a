// Type-to-search pick lists over the rows of an SQL text, filled on first use from the lookup-list
// cache: a single-selection list of "name=identity" lines and a check list whose items carry identity
// records. Typed keys build a search text; a short delay after the last key the shown rows narrow to
// those containing it, ignoring case. Both lists are virtual: rows are supplied as the view asks.
// GUI thread only; the search delay is a GUI timer.
#pragma once

#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwstores.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uistdctrls.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kvr {

class TCustomForm;

inline constexpr uint32_t fwListSearchDelay = 150;
inline constexpr uint32_t fwCheckListSearchDelay = 100;

// What both lists keep of a search: the holder panel with its status label and delay timer (both
// owned by the panel), the rows searched and the text typed so far.
class TfwListSearch {
 public:
  bool ListNotSearched() const { return SearchText.empty(); }

  TTimer* ListTimer = nullptr;
  TLabel* SearchLabel = nullptr;
  TfwSaveablePanel* HolderPanel = nullptr;
  bool Filled = false;
  // The rows searched (not owned here): the cache's list or the list's own; nullptr before the first load.
  TStringList* FullList = nullptr;
  std::u16string SearchText;

 protected:
  // Only a list is one; never freed through this part.
  ~TfwListSearch() = default;

  // Makes the status label and the timer on HolderPanel; the timer, aDelay after the last key, calls
  // aFill once while there are rows.
  void MakeSearchParts(uint32_t aDelay, std::function<void()> aFill);
  // Stops the wait; Backspace and Escape edit the search text. Answers true for Return (consumed,
  // the wait left stopped, for the caller to act on); otherwise a pending search waits afresh.
  bool SearchKeyDown(uint16_t& Key);
  // Stops the wait; a search character (the blank only when aBlankToo) is added and consumed; a
  // pending search waits afresh.
  void SearchKeyPress(char16_t& Key, bool aBlankToo);

  // The search text changed since the rows were last filtered.
  bool FPending = false;
};

// A list box of the rows of SQLStr. The holder panel (owned by the list's owner) fills the parent
// given at construction and holds the list and its status label; the list keeps "name=identity"
// lines and shows their names.
class TfwSearchableIDList : public TListBox, public TfwListSearch {
 public:
  // aOwnerControl (a windowed control) owns the list and holds its panel. Nothing is loaded yet: the
  // first key, Refresh or CommaText loads the rows.
  TfwSearchableIDList(TComponent* aOwnerControl, const std::u16string& aSQLStr);
  ~TfwSearchableIDList() override;
  std::u16string ClassName() const override { return u"TfwSearchableIDList"; }

  // Takes the cache's list for SQLStr (run afresh with aNewData) and shows it filtered; an SQL text
  // without SELECT (any case) tells the user and leaves the list as it was.
  void Refresh(bool aNewData);
  // Shows the lines of the full list that match the search text, and the count on the label.
  void FillItems();
  // Selects the first shown row of that identity (a line without one counts as -1); -1 clears the
  // selection; an identity no row has leaves it.
  void Find(int32_t aID);
  // Selects the first shown row whose whole line is aValue; blank clears the selection.
  void Find(const std::u16string& aValue);
  // The selected row's identity: -1 when none is selected or its line carries none.
  int32_t ID() const;
  // The identity of shown row Row: -1 when its line carries none or there is no such row.
  int32_t RowID(int32_t Row) const;
  void SetID(int32_t Value) { Find(Value); }
  // The selected row's text (the name of a name=identity line); empty when none.
  std::u16string Selected() const;
  // The shown lines joined by ", "; written, the full list's lines (the shown ones without one).
  std::u16string CommaText() const;
  void SetCommaText(const std::u16string& Value);
  const std::u16string& SQLStr() const { return FSQLStr; }
  void SetSQLStr(const std::u16string& Value) { FSQLStr = Value; }

  // Fired by Return and a double click; without it these close the container.
  TNotifyEvent OnPressReturn;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  void ListBoxKeyDown(uint16_t& Key);
  void ListBoxKeyPress(char16_t& Key);
  void PressReturn();
  void CloseContainer();
  const std::u16string& Line(int32_t Row) const;
  std::unique_ptr<TStringList> SearchedList;
  // The rows CommaText gave, when the list has its own.
  std::unique_ptr<TStringList> FOwnRows;
  std::u16string FSQLStr;
};

// A check list of the rows of SQLStr, single- or multi-checking. Its holder panel is owned by and fills
// the owner given to Create; the list is owned by the panel. Checks belong to the rows of the full
// list, so a search that hides a checked row keeps it checked.
class TfwSearchableIDCheckList : public TCheckListBox, public TfwListSearch {
 public:
  // Makes the holder panel in aOwner and the list in it; aOwner, when a form, is the form that Return
  // and a double click close.
  static TfwSearchableIDCheckList* Create(TWinControl* aOwner, const std::u16string& aSQLStr, bool aMultiSelect);
  // Use Create: the holder panel (the owner, which must be one) exists first.
  TfwSearchableIDCheckList(TComponent* aPanel, TWinControl* aOwner, const std::u16string& aSQLStr,
                           bool aMultiSelect);
  std::u16string ClassName() const override { return u"TfwSearchableIDCheckList"; }

  // As for the list, through the cache's lists with identity records.
  void Refresh(bool aNewData);
  void FillItems();
  // Makes the first shown item with that identity current; -1 clears the current item.
  void Find(int32_t aID);
  // Makes the first shown item of that text current; blank clears the current item.
  void Find(const std::u16string& aValue);
  // Single-checking unchecks all first; then checks the first item whose text is Value.
  void CheckAnItem(const std::u16string& Value);
  void UncheckAll();
  // The current item's identity, -1 when none or it carries no record. Written: checks the first item
  // of that identity and makes it current; an identity no item has changes nothing.
  int32_t ID() const;
  void SetID(int32_t Value);
  // The identity of shown row Row: -1 when it carries none or there is no such row.
  int32_t RowID(int32_t Row) const {
    return Row >= 0 && Row < static_cast<int32_t>(FShown.size()) ? LineID(LineOf(Row)) : -1;
  }
  // The checked items' identities as decimals joined by ", ", whatever the current item. Written:
  // unchecks all, then checks every item whose identity is one entry of the comma text.
  std::u16string SelectedIDs() const;
  void SetSelectedIDs(const std::u16string& Value);
  // Multi-checking: the checked items' texts joined by ", "; single-checking: the checked item's
  // text. Written: unchecks all, then checks every item whose text equals one entry of the comma text.
  std::u16string SelectedItems() const;
  void SetSelectedItems(const std::u16string& Value);
  int32_t SelectedCount() const;
  // New lists (the caller frees them) of the checked items' texts and identities.
  std::unique_ptr<TStringList> SelectedItemsStringList() const;
  std::unique_ptr<TStringList> SelectedIDsStringList() const;
  // The current item's text; empty when none.
  std::u16string Selected() const;
  // The shown items as comma text; written, the items of a list of the list's own (only commas
  // delimit, double quotes quote).
  std::u16string CommaText() const;
  void SetCommaText(const std::u16string& Value);
  // Multi-checking (several items checked at once); not the list box's row selection, which these hide.
  bool MultiSelect() const { return FMultiSelect; }
  void SetMultiSelect(bool Value) { FMultiSelect = Value; }
  const std::u16string& SQLStr() const { return FSQLStr; }
  void SetSQLStr(const std::u16string& Value) { FSQLStr = Value; }

  // Fired by Return when there is no holder form, and by a double click.
  TNotifyEvent OnPressReturn;

  TCustomForm* HolderForm = nullptr;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void RowCheckClicked(int32_t Index) override;

 private:
  void ListKeyDown(uint16_t& Key);
  void ListKeyPress(char16_t& Key);
  void DoubleClicked();
  // The full-list line shown at Row.
  int32_t LineOf(int32_t Row) const { return FShown[static_cast<size_t>(Row)]; }
  int32_t LineID(int32_t Line) const;
  const std::u16string& LineText(int32_t Line) const { return FullList->Strings(Line); }
  bool LineChecked(int32_t Line) const;
  // Checks or unchecks a full-list line, and its row when shown.
  void CheckLine(int32_t Line, bool Value);
  std::vector<int32_t> CheckedLines() const;
  std::vector<int32_t> FShown;
  std::vector<bool> FChecked;
  std::unique_ptr<TStringList> FOwnList;
  std::u16string FSQLStr;
  bool FMultiSelect = false;
};

}  // namespace kvr
