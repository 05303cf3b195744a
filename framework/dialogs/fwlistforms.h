// The list forms: a list whose items the user reorders by buttons or dragging, telling its owner on
// close when the order changed, and a modal list of check boxes with OK and Cancel. GUI thread only.
#pragma once

#include "framework/dialogs/uInputForms.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kvr {

class TButton;
class TCheckBox;
class TListBox;
class TStrings;

class TfwOrderableListForm : public TfwBaseInputForm {
 public:
  explicit TfwOrderableListForm(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwOrderableListForm"; }

  // Appends an item carrying Object (the caller's, not owned).
  void Add(const std::u16string& Text, TObject* Object);
  // Removes every item; Changed keeps its value.
  void Clear();
  int32_t ItemCount() const;

  // The selected item one place up (down), still selected, and Changed set; nothing on the first (last)
  // item or with none selected.
  void MoveUp();
  void MoveDown();
  // Moves the item being dragged (ChosenItemIndex) onto the place of the item at Point of MainList, or
  // to the end for a point below the last item; nothing without a dragged item.
  void DropAt(TPoint Point);

  TButton* btnClose = nullptr;
  TButton* btnMoveUp = nullptr;
  TButton* btnMoveDown = nullptr;
  // The item being dragged; -1 while none is.
  int32_t ChosenItemIndex = -1;
  // Runs on each close once the order was changed.
  TNotifyEvent OnNeedToSaveChanges;
  // The order changed since the form was made; never reset.
  bool Changed = false;
  TListBox* MainList = nullptr;

  bool CloseQuery() override;

 protected:
  void CreateGUI() override;
  void DoShow() override;
  void DoClose(TCloseAction& Action) override;

 private:
  void MoveItem(int32_t From, int32_t To);
};

class TfwCheckBoxListForm : public TfwBaseInputForm {
 public:
  explicit TfwCheckBoxListForm(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwCheckBoxListForm"; }

  // One check box per text, tagged from 0 in each call, 30 pixels apart from top 20; the form's height
  // becomes 30 × Count + 106.
  void AddItems(const std::vector<std::u16string>& Texts);
  void AddItems(const TStrings& Texts);
  // Frees every check box, the last first; Count 0.
  void Clear();
  // Shows the form modally; true when OK closed it.
  bool Execute();
  // The checked state of the box tagged Index; false when no box has that tag.
  bool GetSelected(int32_t Index) const;
  // Every box tagged Index takes Value.
  void SetSelected(int32_t Index, bool Value);
  const std::vector<TCheckBox*>& Boxes() const { return FBoxes; }

  TButton* btnOK = nullptr;
  TButton* btnCancel = nullptr;
  int32_t Count = 0;
  bool OKClicked = false;

 private:
  std::vector<TCheckBox*> FBoxes;
};

}  // namespace kvr
