/*
 * Routes the application's show-hint event into a control's caption, so hints can be read at a
 * fixed place in a window, and bounds-checks access to the files of a drop. While a manager is
 * active its handler stands in the application's event and the former handler waits in
 * DummyShowHint, uncalled.
 */
#include "framework/dialogs/fwhints.h"

#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uistdctrls.h"

namespace kvr {

TfwHintManager::TfwHintManager(TComponent* aOwner, TControl* aHintTargetControl, std::u16string aGeneralHint)
    : TComponent(aOwner), GeneralHint(std::move(aGeneralHint)) {
  SetHintTargetControl(aHintTargetControl);
}

// The installed handler captures this, so it has to leave the application before the object goes.
TfwHintManager::~TfwHintManager() { SetActive(false); }

void TfwHintManager::SetActive(bool Value) {
  // Without this test a second activation would move the manager's own handler into DummyShowHint
  // and lose the application's.
  if (Value == FActive) return;
  FActive = Value;
  TApplication& App = Application();
  if (Value) {
    DummyShowHint = std::move(App.OnShowHint);
    App.OnShowHint = [this](std::u16string& HintStr, bool& CanShow, THintInfo& HintInfo) {
      ShowHint(HintStr, CanShow, HintInfo);
    };
  } else {
    App.OnShowHint = std::move(DummyShowHint);
    DummyShowHint = nullptr;
  }
}

void TfwHintManager::SetHintTargetControl(TControl* Value) {
  FHintTargetControl = Value;
  if (auto* Label = dynamic_cast<TLabel*>(Value)) {
    Label->SetAutoSize(false);
    Label->SetWordWrap(true);
  }
}

void TfwHintManager::AddHintLink(TControl* aControl, const std::u16string& aHint) {
  aControl->SetShowHint(true);
  if (!aHint.empty()) aControl->SetHint(aHint);
}

void TfwHintManager::AddHintLink(std::initializer_list<TControl*> aControls, const std::u16string& aHint) {
  for (TControl* Control : aControls) AddHintLink(Control, aHint);
}

void TfwHintManager::ShowHint(std::u16string& HintStr, bool&, THintInfo&) {
  if (FHintTargetControl == nullptr) return;
  FHintTargetControl->SetCaption(Trim(HintStr).empty() ? GeneralHint : HintStr);
}

const std::u16string& TfwFileCatcher::Files(int32_t Idx) const {
  if (Idx < 0 || Idx >= FileCount()) throw ERangeError();
  return FFiles[static_cast<size_t>(Idx)];
}

}  // namespace kvr
