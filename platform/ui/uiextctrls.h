// The value and choice controls of dialogs and input forms: radio and check groups, the check list
// (virtual too), spin and number edits, the track bar, masked edits and an edit with its own label.
// Typed numbers beyond a limit read as typed while the edit has the focus, then as that limit.
// GUI thread only.
#pragma once

#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uistdctrls.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kvr {

// What radio and check groups share: a titled box of one button per item, in Columns columns filled
// top to bottom.
class TCustomButtonGroup : public TWinControl {
 public:
  ~TCustomButtonGroup() override;
  std::u16string ClassName() const override { return u"TCustomButtonGroup"; }
  TStrings& Items() { return *FItems; }
  int32_t Columns() const { return FColumns; }
  // At least 1.
  void SetColumns(int32_t Value);
  // Where item Index's button is, in the group's coordinates.
  TRect ItemRect(int32_t Index) const;

 protected:
  // Exclusive: radio buttons, else check boxes.
  TCustomButtonGroup(TComponent* AOwner, bool Exclusive);
  void TextChanged() override;
  void Resized() override;
  // The user clicked item Index's button.
  virtual void ButtonClicked(int32_t Index) = 0;
  // The buttons were made again for the items: derived groups show their state on them.
  virtual void ButtonsRebuilt() {}
  void ShowChecked(int32_t Index, bool Checked);

 private:
  void Rebuild();
  void PlaceButtons();
  std::unique_ptr<TStringList> FItems;
  int32_t FColumns = 1;
  bool FExclusive;
};

// One choice of several. Arrow keys move the choice, wrapping; OnClick runs when the user changes it.
class TRadioGroup : public TCustomButtonGroup {
 public:
  explicit TRadioGroup(TComponent* AOwner) : TCustomButtonGroup(AOwner, true) {}
  std::u16string ClassName() const override { return u"TRadioGroup"; }
  // -1 for none; a value outside the items selects none.
  int32_t ItemIndex() const { return FItemIndex; }
  void SetItemIndex(int32_t Value);
  bool ChildKeyDown(uint16_t Key, TShiftState Shift) override;

 protected:
  void ButtonClicked(int32_t Index) override;
  void ButtonsRebuilt() override;

 private:
  int32_t FItemIndex = -1;
};

// A box of check boxes, one per item; the states belong to item positions.
class TCheckGroup : public TCustomButtonGroup {
 public:
  explicit TCheckGroup(TComponent* AOwner) : TCustomButtonGroup(AOwner, false) {}
  std::u16string ClassName() const override { return u"TCheckGroup"; }
  bool Checked(int32_t Index) const;
  void SetChecked(int32_t Index, bool Value);

  // Runs with the item whose box the user toggled.
  std::function<void(TObject* Sender, int32_t Index)> OnItemClick;

 protected:
  void ButtonClicked(int32_t Index) override;
  void ButtonsRebuilt() override;

 private:
  std::vector<bool> FChecked;
};

// A list with a check box on each row. Box states belong to row positions: they follow the rows
// through a change of Items only as positions; rows past the end lose theirs. Columns > 1 lays the rows
// out in that many columns, filled top to bottom.
class TCheckListBox : public TListBox {
 public:
  explicit TCheckListBox(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TCheckListBox"; }
  bool Checked(int32_t Index) const { return State(Index) == cbChecked; }
  void SetChecked(int32_t Index, bool Value) { SetState(Index, Value ? cbChecked : cbUnchecked); }
  TCheckBoxState State(int32_t Index) const;
  void SetState(int32_t Index, TCheckBoxState Value);
  // A disabled row shows greyed and takes no clicks; code may still set its box.
  bool ItemEnabled(int32_t Index) const;
  void SetItemEnabled(int32_t Index, bool Value);
  bool AllowGrayed() const { return FAllowGrayed; }
  void SetAllowGrayed(bool Value) { FAllowGrayed = Value; }
  // On, a click anywhere on a row toggles its box as a click on the box does (once).
  bool ToggleOnItemClick() const { return FToggleOnItemClick; }
  void SetToggleOnItemClick(bool Value) { FToggleOnItemClick = Value; }
  int32_t Columns() const { return FColumns; }
  void SetColumns(int32_t Value);
  // The objects of the items (Items().Objects).
  TObject* Objects(int32_t Index) const { return const_cast<TCheckListBox*>(this)->Items().Objects(Index); }
  // The virtual row count; rows that go lose their states.
  void SetCount(int32_t Value);

  int32_t RowCheckState(int32_t Index) const override;
  bool RowEnabled(int32_t Index) const override;
  void RowCheckClicked(int32_t Index) override;

  // Runs after the user toggled a box (ItemIndex is its row).
  TNotifyEvent OnClickCheck;

 protected:
  void Resized() override;
  void RowClicked(int32_t Index, bool BoxToggled) override;

 private:
  struct TRowState {
    TCheckBoxState State = cbUnchecked;
    bool Enabled = true;
  };
  TRowState Row(int32_t Index) const;
  TRowState& RowForWrite(int32_t Index);
  void ApplyColumns();
  void DropGoneRows();
  std::vector<TRowState> FRows;
  int32_t FColumns = 0;
  bool FAllowGrayed = false;
  bool FToggleOnItemClick = false;
};

// A number edit with up and down steps. Limits hold when MinValue < MaxValue (equal limits mean none):
// Up and Down stop at them, a typed value beyond one reads as typed while the edit has the focus and as
// that limit once the edit is left or its form is hidden, when the text is set to it too.
class TCustomNumberEdit : public TWinControl {
 public:
  std::u16string ClassName() const override { return u"TCustomNumberEdit"; }
  double NumberValue() const;
  void SetNumberValue(double Value);
  double MinNumber() const { return FMin; }
  double MaxNumber() const { return FMax; }
  void SetLimits(double Min, double Max);
  double Step() const { return FStep; }
  void SetStep(double Value) { FStep = Value; }
  // Digits after the point: 0 for whole numbers.
  int32_t Decimals() const { return FDecimals; }
  void SetDecimals(int32_t Value);
  std::u16string Text() const;
  // Up (Delta 1) or down (-1) by Step, held to the limits.
  void StepBy(int32_t Delta);
  // On: the edit may be emptied (it then holds no number, and OnChange runs), and stays empty when left.
  bool AllowEmpty() const { return FAllowEmpty; }
  void SetAllowEmpty(bool Value) { FAllowEmpty = Value; }
  // The text is empty (only when AllowEmpty).
  bool IsEmpty() const;
  // Empties the text (only when AllowEmpty).
  void Clear();

  TNotifyEvent OnChange;

 protected:
  explicit TCustomNumberEdit(TComponent* AOwner);
  void DoExit() override;

 private:
  friend class TNumberEditWidget;
  bool Limited() const { return FMin < FMax; }
  // A typed value beyond a limit becomes that limit.
  void CommitLimit();
  double Clamp(double Value) const;
  // The text as a number; the last good value when it is none.
  double Typed() const;
  void Show(double Value);
  double FMin = 0, FMax = 0, FStep = 1;
  int32_t FDecimals = 0;
  mutable double FLastGood = 0;
  bool FSyncing = false;
  bool FAllowEmpty = false;
};

class TSpinEdit : public TCustomNumberEdit {
 public:
  explicit TSpinEdit(TComponent* AOwner) : TCustomNumberEdit(AOwner) {}
  std::u16string ClassName() const override { return u"TSpinEdit"; }
  int32_t Value() const;
  void SetValue(int32_t Value) { SetNumberValue(Value); }
  int32_t MinValue() const { return static_cast<int32_t>(MinNumber()); }
  int32_t MaxValue() const { return static_cast<int32_t>(MaxNumber()); }
  void SetMinValue(int32_t Value) { SetLimits(Value, MaxNumber()); }
  void SetMaxValue(int32_t Value) { SetLimits(MinNumber(), Value); }
  int32_t Increment() const { return static_cast<int32_t>(Step()); }
  void SetIncrement(int32_t Value) { SetStep(Value); }
};

// A number with decimals (Decimal digits after the point, shown and kept).
class TNumberBox : public TCustomNumberEdit {
 public:
  explicit TNumberBox(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TNumberBox"; }
  double Value() const { return NumberValue(); }
  void SetValue(double Value) { SetNumberValue(Value); }
  double MinValue() const { return MinNumber(); }
  double MaxValue() const { return MaxNumber(); }
  void SetMinValue(double Value) { SetLimits(Value, MaxNumber()); }
  void SetMaxValue(double Value) { SetLimits(MinNumber(), Value); }
  double Increment() const { return Step(); }
  void SetIncrement(double Value) { SetStep(Value); }
  int32_t Decimal() const { return Decimals(); }
  void SetDecimal(int32_t Value) { SetDecimals(Value); }
};

// A slider from Min to Max with a tick every Frequency; OnChange runs on every change of Position.
class TTrackBar : public TWinControl {
 public:
  explicit TTrackBar(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TTrackBar"; }
  int32_t Min() const { return FMin; }
  int32_t Max() const { return FMax; }
  int32_t Position() const { return FPosition; }
  void SetMin(int32_t Value);
  void SetMax(int32_t Value);
  // Held between Min and Max.
  void SetPosition(int32_t Value);
  int32_t Frequency() const { return FFrequency; }
  void SetFrequency(int32_t Value);

  TNotifyEvent OnChange;

 private:
  void Apply();
  int32_t FMin = 0, FMax = 10, FPosition = 0, FFrequency = 1;
  bool FSyncing = false;
};

// An edit held to a mask: "mask;keep literals;blank character", the mask of characters
// L l (letter) A a (letter or digit) C c (any) 0 9 (digit) # (digit or sign), upper case letters
// required and lower case optional; > < <> switch case conversion on and off, \ takes the next one
// literally, ':' and '/' and every other character are literals. NumbersOnly takes digits alone.
class TMaskEdit : public TEdit {
 public:
  explicit TMaskEdit(TComponent* AOwner) : TEdit(AOwner) {}
  std::u16string ClassName() const override { return u"TMaskEdit"; }
  const std::u16string& EditMask() const { return FEditMask; }
  void SetEditMask(const std::u16string& Value);
  bool NumbersOnly() const { return FNumbersOnly; }
  void SetNumbersOnly(bool Value);
  // The mask as the window system's edit takes it.
  static std::u16string QtInputMask(const std::u16string& EditMask);

 private:
  std::u16string FEditMask;
  bool FNumbersOnly = false;
};

// An edit with its own label, kept LabelSpacing pixels above it on the same parent.
class TLabeledEdit : public TEdit {
 public:
  explicit TLabeledEdit(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TLabeledEdit"; }
  TLabel* EditLabel() const { return FLabel; }
  int32_t LabelSpacing() const { return FLabelSpacing; }
  void SetLabelSpacing(int32_t Value);
  void SetParent(TWinControl* AParent) override;
  void SetVisible(bool Value) override;
  // Places the label again (after its caption changed).
  void PlaceLabel();

 protected:
  void Moved() override { PlaceLabel(); }
  void Resized() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  TLabel* FLabel;
  int32_t FLabelSpacing = 3;
};

}  // namespace kvr
