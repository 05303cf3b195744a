// The value selectors of the edit forms and what stands beside them: a data-aware radio group and a
// data-aware check-box group over a comma list of possible values, a data-aware percentage bar that
// turns maroon past 100, and the caption bar placed above a control. GUI thread only.
//
// Stored values: the radio group's field holds the chosen item's text (null for none); the check-box
// group's holds the checked items' texts in item order joined by ", " (an empty text for none), and is
// read back by checking each item that stands in it whole between ", " separators, longer items first,
// each part of the text counting for one item only.
#pragma once

#include "platform/ui/uidbctrls.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uistdctrls.h"

#include <cstdint>
#include <string>

namespace kvr {

// The possible values as comma text: commas and, outside double quotes, blanks and control characters
// separate values; a quoted value keeps its commas and blanks.
class TfwGroupSelector : public TDBControl<TRadioGroup> {
 public:
  // Font GUIFontName and GUIFontSize; 200 × 40; ItemHeight 2.5 × GUIFontSize.
  explicit TfwGroupSelector(TComponent* aOwner);
  std::u16string ClassName() const override { return u"TfwGroupSelector"; }

  int32_t ItemHeight() const { return FItemHeight; }
  // Height := items × Value + 40.
  void SetItemHeight(int32_t Value);
  const std::u16string& PossibleValues() const { return FPossibleValues; }
  // One item per non-empty value; height 40 + items × ItemHeight.
  void SetPossibleValues(const std::u16string& Value);
  // The chosen item's text; empty for none.
  std::u16string ChosenValue() const;

 protected:
  // Shows the field's text: the last item equal to it (case as written) is chosen, none when none is.
  virtual void DataChanged(const std::u16string& aFieldText);
  // The value written to the field: the chosen item's text, null for none.
  virtual Variant UpdateData();
  void ButtonClicked(int32_t Index) override;

 private:
  int32_t FItemHeight = 0;
  std::u16string FPossibleValues;
};

class TfwGroupMultiSelector : public TDBControl<TCheckGroup> {
 public:
  // Font GUIFontName and GUIFontSize; 200 wide; ItemHeight 2.5 × GUIFontSize.
  explicit TfwGroupMultiSelector(TComponent* aOwner);
  std::u16string ClassName() const override { return u"TfwGroupMultiSelector"; }

  int32_t ItemHeight() const { return FItemHeight; }
  // Height := items × Value + 30.
  void SetItemHeight(int32_t Value);
  const std::u16string& PossibleValues() const { return FPossibleValues; }
  // Ignored while the group has no parent. Else one item per value (empty ones too), all unchecked;
  // height 40 + items × ItemHeight.
  void SetPossibleValues(const std::u16string& Value);
  // The checked items' texts in item order joined by ", "; empty for none.
  std::u16string ChosenValue() const;

 protected:
  // Checks exactly the non-empty items that stand whole in the field's text (see the top).
  virtual void DataChanged(const std::u16string& aFieldText);
  // ChosenValue.
  virtual Variant UpdateData();
  void ButtonClicked(int32_t Index) override;

 private:
  int32_t FItemHeight = 0;
  std::u16string FPossibleValues;
};

inline constexpr TColor fwPercentBarColor = 0x00C0DCC0;
inline constexpr TColor fwPercentOverColor = 0x00000080;

// A percentage field shown as a bar of 100 segments with its value as text; above 100 the bar is full
// and maroon with bold white text, else light green with regular black text.
class TfwDBProgressBar : public TDBControl<TProgressBar> {
 public:
  explicit TfwDBProgressBar(TComponent* aOwner);
  std::u16string ClassName() const override { return u"TfwDBProgressBar"; }
  uint16_t Percent() const { return FPercent; }
  void SetPercent(uint16_t Value);

 private:
  uint16_t FPercent = 0;
};

// The caption bar above a control of a layout: bold on silver, centred, 2.5 × GUIFontSize high.
class TfwTopLabel : public TLabel {
 public:
  explicit TfwTopLabel(TComponent* aOwner);
  std::u16string ClassName() const override { return u"TfwTopLabel"; }
};

}  // namespace kvr
