// An edit window for the business-object tests that records what the object asks of it: the data
// buttons, the item loads and the shortcut links bar; registered under the framework's and the
// link-table form's class names. GUI thread only.
#pragma once

#include "framework/data/fwlivequery.h"
#include "framework/model/fwboscripts.h"
#include "framework/model/fwbusinessobject.h"
#include "platform/component/cmpregistry.h"
#include "platform/ui/uiforms.h"
#include "tests/framework/data/fw_dbfixtures.h"

#include <memory>
#include <string>
#include <vector>

namespace kvr::test {

class TRecordingEditWindow : public TForm, public IfwBusObjEditWindow, public IfwStateForm, public IfwShortcutLinksBar {
 public:
  explicit TRecordingEditWindow(TComponent* AOwner) : TForm(AOwner) {}
  std::u16string ClassName() const override { return u"TRecordingEditWindow"; }
  void LoadItems(TfwBusinessObject&) override { ++ItemLoads; }
  void SetLayoutDataset(TfwLiveQuery*) override {}
  bool ShowShortcutLinksBar() const override { return true; }
  void UnparentedBounds(int32_t& aTop, int32_t& aLeft, int32_t& aHeight, int32_t& aWidth) const override {
    aTop = 10;
    aLeft = 10;
    aHeight = 300;
    aWidth = 400;
  }
  void SetDataButtons(bool aEditing) override { DataButtons.push_back(aEditing); }
  void ClearShortcutLinks() override {
    ++LinkClears;
    Links.clear();
  }
  void SetShortcutLinksBarVisible(bool aVisible) override { BarVisible = aVisible; }
  void AddShortcutLink(int32_t aID, int32_t aImageIndex, const std::u16string& aTableName) override {
    Links.push_back(U8(aTableName) + ":" + std::to_string(aID) + ":" + std::to_string(aImageIndex));
  }

  int32_t ItemLoads = 0;
  std::vector<bool> DataButtons;
  int32_t LinkClears = 0;
  bool BarVisible = false;
  std::vector<std::string> Links;
};

inline void RegisterRecordingEditWindows() {
  for (std::u16string_view Name : {fwFrameworkFormClass, fwLinkTableFormClass})
    RegisterClass(Name, [](TComponent* Owner) -> std::unique_ptr<TComponent> {
      return std::make_unique<TRecordingEditWindow>(Owner);
    });
}

inline TRecordingEditWindow* RecordingWindow(TfwBusinessObject& aBO) {
  return dynamic_cast<TRecordingEditWindow*>(aBO.HolderForm());
}

}  // namespace kvr::test
