// The framework's combo boxes: the base with the framework's font, Enter opening and closing the list,
// typing narrowing the list to the rows that start with the typed text (only list rows are accepted),
// the holder panel a button can sit in and the View button; and the lookup combo over an SQL list of
// name and identity rows, whose View button opens the chosen record floating. GUI thread only.
#pragma once

#include "framework/dialogs/fwlookupcombo.h"
#include "platform/ui/uistdctrls.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kvr {

class TfwSaveablePanel;
class TfwPopupMenu;

class TfwBaseComboBox : public TComboBox {
 public:
  // Owned by and parented to aOwner; the list holds one item of three blanks.
  explicit TfwBaseComboBox(TComponent* aOwner);
  std::u16string ClassName() const override { return u"TfwBaseComboBox"; }

  // The panel wrapping the combo, made at the first call: from then on the combo fills it, and
  // parenting the combo elsewhere (not to none) moves the panel instead.
  TfwSaveablePanel* HolderPanel();
  // Makes the View button at the first call (in the holder panel, which widens by the button once)
  // and binds its click.
  void SetOnViewButtonClick(TNotifyEvent Value);
  TButton* ViewButton = nullptr;

  void SetParent(TWinControl* AParent) override;
  bool WantsKey(uint16_t Key) const override;
  // Every row of the list, whatever the typed text hides; changing it shows all of them.
  TStringList& AllItems() { return FAllItems; }
  void AllItemsChanged();

 protected:
  virtual void CreateGUI();
  // Enter while the list is open closes it, while closed opens it; other keys stay with the box.
  virtual void EditKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
  // The text changed (typed or chosen), after the list was narrowed to it.
  virtual void TextEdited() {}

 private:
  void Narrow();
  TfwSaveablePanel* FHolderPanel = nullptr;
  TStringList FAllItems;
  bool FNarrowing = false;
};

class TfwComboBox : public TfwBaseComboBox, public IfwLookupCombo {
 public:
  // Loads the list from aSQLStr when it is not empty.
  TfwComboBox(TComponent* aOwner, const std::u16string& aSQLStr = {});
  std::u16string ClassName() const override { return u"TfwComboBox"; }

  const std::u16string& SQLStr() const { return FSQLStr; }
  // Stores the text and loads the list; adds the menu's "Refresh Data" item at the first call.
  void SetSQLStr(const std::u16string& Value) override;
  // The identity of the chosen row; -1 for none, and for a row that carries none (after the message
  // "No record found for this ID").
  int32_t ID() override;
  // Chooses the (last) row carrying Value; a value no row carries leaves the choice as it was.
  void SetID(int32_t Value);
  const std::u16string& TableName() const { return FTableName; }
  // The business object whose record the View button opens; the button is made at the first name.
  void SetTableName(const std::u16string& Value);
  // Reloads the list from SQLStr: from the database while NeedsRefresh, else from the lookup lists'
  // cache when the text was loaded before.
  virtual void LoadItems();
  // Enables the View button exactly while a record above identity 1 is chosen.
  virtual void ValueChanged(TObject* Sender);

  bool NeedsRefresh = true;
  TfwPopupMenu* Menu = nullptr;

 protected:
  void TextEdited() override { ValueChanged(this); }

 private:
  void ViewClick(TObject* Sender);
  std::u16string FTableName;
  int32_t FID = -1;
  std::u16string FSQLStr;
};

// Registers TfwComboBox under its class name, so that the shared dialogs can make it; the program calls
// it once at start-up.
void RegisterComboBoxClasses();

}  // namespace kvr
