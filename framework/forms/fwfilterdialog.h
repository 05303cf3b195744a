// The filter dialog: the user narrows an open data set by conditions on its fields (a text value, a
// number or date range, yes/no), each finished condition joined to a filter text by AND, readable and
// editable before Apply sets it as the data set's filter. One shared instance serves every data set
// (FilterData of the query layer makes it by class name). GUI thread only.
#pragma once

#include "framework/data/fwquery.h"
#include "platform/ui/uiforms.h"

#include <string>
#include <string_view>

namespace kvr {

class TBitBtn;
class TButton;
class TCheckBox;
class TDateTimePicker;
class TEdit;
class TLabel;
class TListBox;
class TMemo;
class TPageControl;
class TPanel;
class TRadioGroup;
class TSplitter;
class TTabSheet;

inline constexpr std::u16string_view SRangeNotNumber = u"Range values must be numbers";

class TfwFilterDialogForm : public TForm, public IfwFilterDialog {
 public:
  explicit TfwFilterDialogForm(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwFilterDialogForm"; }

  // Dataset := aDataset, then shows the dialog modally.
  void Filter(TDataSet& aDataset) override;
  // Adds the pending condition, then answers the filter text.
  std::u16string Result();
  TDataSet* Dataset() const { return FDataset; }
  // Another data set lists its fields and selects the first; the same one changes nothing.
  void SetDataset(TDataSet* Value);

  // Makes the pending condition of the active page and adds it to the filter text. A range bound that
  // is not a number is refused (SRangeNotNumber) and nothing is added; false then.
  bool AddCondition();
  void SelectField();
  void btnApplyClick(TObject* Sender);
  void btnCancelClick(TObject* Sender);

  TButton *btnApply = nullptr, *btnCancel = nullptr;
  TListBox* lbFields = nullptr;
  TSplitter* Splitter1 = nullptr;
  TPanel *pnlControls = nullptr, *pnlButtons = nullptr;
  TPageControl* pcConditions = nullptr;
  TTabSheet *tsRanges = nullptr, *tsValue = nullptr, *tsYesNo = nullptr, *tsSearchScript = nullptr;
  TLabel *StartingRangeLbl = nullptr, *EndingRangeLbl = nullptr, *lblSearchValue = nullptr;
  TEdit *EdtMinValue = nullptr, *edtMaxValue = nullptr, *edtSearchText = nullptr;
  TBitBtn *btnMinValueClear = nullptr, *btnMaxValueClear = nullptr, *btnClear = nullptr;
  TDateTimePicker *dtStart = nullptr, *dtEnd = nullptr;
  TRadioGroup *rgMatchType = nullptr, *rgYesNo = nullptr;
  TCheckBox *cbNonMatching = nullptr, *cbCaseSensitive = nullptr;
  TMemo* memSearchScript = nullptr;

  std::u16string CurrentFieldName;
  bool NothingChanged = true;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  bool DatePickersShown() const;
  std::u16string ValueCondition() const;
  // Typing in a search or bound edit: its clear button follows the text, and a text marks a change.
  void EditTyped(TEdit* Edit, TBitBtn* Clear);
  // Runs Change without it counting as the user's.
  template <class F>
  void Quietly(F&& Change);
  TDataSet* FDataset = nullptr;
  bool FSelecting = false;
  bool FChangingPage = false;
};

// Registers TfwFilterDialogForm under fwFilterDialogFormClass.
void RegisterFilterDialogClass();

}  // namespace kvr
