// Two wrappers of the widget layer's mechanisms: the hint manager, which also writes the hint of the
// control under the mouse into a chosen target control, and the file catcher, which holds the files of
// one drop from the desktop. GUI thread only.
#pragma once

#include "platform/component/cmpcomponent.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uicontrols.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace kvr {

class TfwHintManager : public TComponent {
 public:
  // Sets the target (see SetHintTargetControl) and keeps the general hint; not yet active.
  TfwHintManager(TComponent* aOwner, TControl* aHintTargetControl, std::u16string aGeneralHint);
  // Gives the application its former show-hint handler back, as SetActive(false) does.
  ~TfwHintManager() override;
  std::u16string ClassName() const override { return u"TfwHintManager"; }

  bool Active() const { return FActive; }
  // true: takes the application's show-hint event, keeping the handler that was there; false: puts that
  // handler back (or none, when there was none).
  void SetActive(bool Value);
  TControl* HintTargetControl() const { return FHintTargetControl; }
  // The control that shows each hint (a label is made fixed in size and word-wrapped); nullptr for none.
  void SetHintTargetControl(TControl* Value);
  // Turns the control's hint on and, when aHint is not empty, sets its text.
  void AddHintLink(TControl* aControl, const std::u16string& aHint);
  void AddHintLink(std::initializer_list<TControl*> aControls, const std::u16string& aHint);

  // Shown in the target when a control's hint is blank.
  std::u16string GeneralHint;

 private:
  void ShowHint(std::u16string& HintStr, bool& CanShow, THintInfo& HintInfo);
  TShowHintEvent DummyShowHint;
  bool FActive = false;
  TControl* FHintTargetControl = nullptr;
};

// The files of one drop from the desktop and where in the window's client area it happened.
class TfwFileCatcher : public TObject {
 public:
  TfwFileCatcher(std::vector<std::u16string> aFiles, TPoint aDropPoint)
      : FFiles(std::move(aFiles)), FDropPoint(aDropPoint) {}
  std::u16string ClassName() const override { return u"TfwFileCatcher"; }

  int32_t FileCount() const { return static_cast<int32_t>(FFiles.size()); }
  // The full name of file Idx (from 0); ERangeError outside the drop.
  const std::u16string& Files(int32_t Idx) const;
  TPoint DropPoint() const { return FDropPoint; }

 private:
  std::vector<std::u16string> FFiles;
  TPoint FDropPoint;
};

}  // namespace kvr
