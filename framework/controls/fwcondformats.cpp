/*
 * Colours an editor by its own contents. Both Attach forms go through Hook, which makes the format
 * a component of the editor and takes over its OnChange. From then on a change runs ExecuteFloat
 * or ExecuteDate, which parses the text, compares it with the limits and hands the outcome to
 * Show. Attaching itself compares nothing, so the look first changes with the next edit.
 */
#include "framework/controls/fwcondformats.h"

#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlvarconv.h"
#include "platform/ui/uidatectrls.h"
#include "platform/ui/uistdctrls.h"

#include <string>

namespace kvr {

TfwcxConditionalFormat* TfwcxConditionalFormat::Hook(TWinControl* aControl, bool aAsDates) {
  auto* Format = Make<TfwcxConditionalFormat>(aControl);
  Format->Control = aControl;
  // Read once, at attaching. Show returns to this style, so the editor should wear its ordinary
  // one by then.
  Format->PreviousFontStyle = aControl->Font().Style();
  TNotifyEvent Handler = [Self = std::weak_ptr<TfwcxConditionalFormat*>(Format->FSelf), aAsDates](TObject* Sender) {
    const std::shared_ptr<TfwcxConditionalFormat*> Alive = Self.lock();
    if (!Alive) return;
    if (aAsDates) (*Alive)->ExecuteDate(Sender);
    else (*Alive)->ExecuteFloat(Sender);
  };
  if (auto* Edit = dynamic_cast<TEdit*>(aControl)) Edit->OnChange = std::move(Handler);
  else if (auto* DateEdit = dynamic_cast<TCustomDateEdit*>(aControl)) DateEdit->OnChange = std::move(Handler);
  return Format;
}

TfwcxConditionalFormat* TfwcxConditionalFormat::Attach(TWinControl* aControl, TColor aEmphasisColor,
                                                       TColor aNormalColor, const Variant& aHighValue,
                                                       const Variant& aLowValue,
                                                       TConditionalFormatType aConditionalFormatType) {
  TfwcxConditionalFormat* Format = Hook(aControl, dynamic_cast<TCustomDateEdit*>(aControl) != nullptr);
  Format->EmphasisColor = aEmphasisColor;
  Format->NormalColor = aNormalColor;
  Format->HighValue = aHighValue;
  Format->LowValue = aLowValue;
  Format->ConditionalFormatType = aConditionalFormatType;
  return Format;
}

TfwcxConditionalFormat* TfwcxConditionalFormat::Attach(TWinControl* aControl) {
  TfwcxConditionalFormat* Format = Hook(aControl, false);
  // With the default cftBelow the test uses LowValue: -1 is emphasised, 0 is not.
  Format->HighValue = Variant::FromInteger(0);
  Format->LowValue = Variant::FromInteger(0);
  return Format;
}

std::u16string TfwcxConditionalFormat::EditorText() const {
  if (auto* Edit = dynamic_cast<TEdit*>(Control)) return Edit->Text();
  if (auto* DateEdit = dynamic_cast<TCustomDateEdit*>(Control)) return DateEdit->Text();
  return {};
}

void TfwcxConditionalFormat::Show(bool aHolds) {
  Control->SetColor(aHolds ? EmphasisColor : NormalColor);
  // The emphasis replaces the whole set of styles: an italic editor turns bold and loses its
  // italics while the rule holds.
  Control->Font().SetStyle(aHolds ? TFontStyles{fsBold} : PreviousFontStyle);
}

void TfwcxConditionalFormat::ExecuteFloat(TObject*) {
  // Grouped digits are read as the settings group them.
  std::u16string Text = EditorText();
  const char16_t Thousands = FormatSettings().ThousandSeparator;
  // With a comma for grouping and a point for decimals, "1,234.5" becomes "1234.5". If both
  // separators were the same sign, erasing it would turn "1,5" into 15, hence the second test.
  if (Thousands != 0 && Thousands != FormatSettings().DecimalSeparator) std::erase(Text, Thousands);
  double V = 0;
  if (Text.empty() || !TryStrToFloat(Text, V, FormatSettings())) {
    Show(false);
    return;
  }
  const double Low = VarToDouble(LowValue), High = VarToDouble(HighValue);
  bool Holds = false;
  switch (ConditionalFormatType) {
    case cftBelow: Holds = V < Low; break;
    case cftAbove: Holds = V > High; break;
    case cftBetween: Holds = V > High || V < Low; break;
    case cftOutside: Holds = Low < V && V < High; break;
  }
  Show(Holds);
}

void TfwcxConditionalFormat::ExecuteDate(TObject*) {
  double V = 0;
  const std::u16string Text = EditorText();
  if (Text.empty() || !TryStrToDate(Text, V, FormatSettings())) {
    Show(false);
    return;
  }
  // Dates are compared as their serial numbers, and the tests are strict: with cftBelow and a low
  // limit of 45000, 44999 is emphasised and 45000 is not.
  const double Low = VarToDouble(LowValue), High = VarToDouble(HighValue);
  bool Holds = false;
  switch (ConditionalFormatType) {
    case cftBelow: Holds = V < Low; break;
    case cftAbove: Holds = V > High; break;
    case cftBetween: Holds = Low < V && V < High; break;
    case cftOutside: Holds = V > High || V < Low; break;
  }
  Show(Holds);
}

}  // namespace kvr
