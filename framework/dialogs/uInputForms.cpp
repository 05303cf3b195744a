#include "framework/dialogs/uInputForms.h"

#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/ui/uiimagectrls.h"

#include <span>

namespace kvr {

TfwBaseInputForm::TfwBaseInputForm(TComponent* AOwner) : TForm(AOwner) {
  SetName(u"fwBaseInputForm");
  SetClientWidth(fwBaseInputFormClientWidth);
  SetClientHeight(fwBaseInputFormClientHeight);
  SetBorderStyle(bsToolWindow);
  SetBorderIcons(TBorderIcons{biSystemMenu});
  SetColor(fwBaseInputFormColor);
  Font().SetName(u"Tahoma");
  Font().SetSize(8);
  SetPosition(poScreenCenter);
  FLogo = Make<TImage>(this);
  FLogo->SetName(u"imgQuorraLogo");
  FLogo->SetParent(this);
  FLogo->SetBounds(8, ClientHeight() - 48 - 8, 48, 48);
  FLogo->SetAnchors(TAnchors{akLeft, akBottom});
  FLogo->SetStretch(true);
  std::span<const uint8_t> Logo = FrameworkGlyphResource(u"QUORRALOGO");
  FLogo->Picture().LoadFromBytes(Logo.data(), Logo.size());
}

void TfwBaseInputForm::CreateGUI() { SetColor(SystemSettings().DialogFormsColor); }

void TfwBaseInputForm::AfterConstruction() {
  TForm::AfterConstruction();
  CreateGUIOnce();
}

void InputFormsInitialization() { DebuggerOutput(u"uInputForms Initialization"); }
void InputFormsFinalization() { DebuggerOutput(u"uInputForms Finalization"); }

}  // namespace kvr
