// The common base of the framework's small modal input forms: the product logo at the bottom left, a
// tool-window frame and the input forms' colour. Members build their controls in CreateGUI, which runs
// once the form is made (before its first show). GUI thread only.
#pragma once

#include "platform/ui/uiforms.h"

#include <string>

namespace kvr {

class TImage;

// The base's designed look.
inline constexpr TColor fwBaseInputFormColor = RGB(243, 221, 175);
inline constexpr int32_t fwBaseInputFormClientWidth = 587;
inline constexpr int32_t fwBaseInputFormClientHeight = 407;

class TfwBaseInputForm : public TForm {
 public:
  // Builds the designed form with the logo. Members are made with Make (or CreateForm): CreateGUI runs
  // when construction is complete, so a member's own set-up that must follow its CreateGUI goes into
  // its AfterConstruction after the inherited call.
  explicit TfwBaseInputForm(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwBaseInputForm"; }

  // The logo picture (48 × 48, anchored to the left and bottom edges).
  TImage* imgQuorraLogo() const { return FLogo; }

 protected:
  // Sets the form colour to the installed settings' DialogFormsColor; an override that does not call
  // it keeps the designed colour.
  void CreateGUI() override;
  void AfterConstruction() override;

 private:
  TImage* FLogo = nullptr;
};

// The unit's start and end: write "uInputForms Initialization" and "uInputForms Finalization".
void InputFormsInitialization();
void InputFormsFinalization();

}  // namespace kvr
