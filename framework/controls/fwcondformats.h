// The conditional format of a text-based editor: on every change of the editor's text its value is
// compared with one or two limits, and the editor shows an emphasis colour in bold while the rule holds,
// else its normal colour and the font style it had when the format was attached. One format serves one
// editor, which owns it. GUI thread only.
#pragma once

#include "platform/component/cmpcomponent.h"
#include "platform/rtl/rtlvariant.h"
#include "platform/ui/uigraphics.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kvr {

class TWinControl;

enum TConditionalFormatType : uint8_t { cftBelow, cftAbove, cftBetween, cftOutside };

class TfwcxConditionalFormat : public TComponent {
 public:
  // Attaches a format to aControl (a text edit, calculator edit or date edit), replacing the handler
  // of its change event (and so any format attached before). Date editors compare dates.
  static TfwcxConditionalFormat* Attach(TWinControl* aControl, TColor aEmphasisColor, TColor aNormalColor,
                                        const Variant& aHighValue, const Variant& aLowValue,
                                        TConditionalFormatType aConditionalFormatType);
  // The default: numbers below 0 red ($000000FF) and bold, others white; numbers on a date editor too.
  static TfwcxConditionalFormat* Attach(TWinControl* aControl);
  // Made by Attach, owned by its editor.
  explicit TfwcxConditionalFormat(TComponent* aOwner) : TComponent(aOwner) {}
  std::u16string ClassName() const override { return u"TfwcxConditionalFormat"; }

  // The change handlers: the editor's text read with the program's format settings as a number or as
  // a date. A text that is neither gives the normal look.
  void ExecuteFloat(TObject* Sender);
  void ExecuteDate(TObject* Sender);

  TFontStyles PreviousFontStyle;
  TConditionalFormatType ConditionalFormatType = cftBelow;
  Variant HighValue;
  Variant LowValue;
  TWinControl* Control = nullptr;
  TColor EmphasisColor = 0x000000FF;
  TColor NormalColor = 0x00FFFFFF;

 private:
  static TfwcxConditionalFormat* Hook(TWinControl* aControl, bool aAsDates);
  // The handler reaches the format through this, so that a freed format is never called.
  std::shared_ptr<TfwcxConditionalFormat*> FSelf = std::make_shared<TfwcxConditionalFormat*>(this);
  void Show(bool aHolds);
  std::u16string EditorText() const;
};

}  // namespace kvr
