// The shortcut links bar at the foot of a business object's edit window: one small picture button per
// record linked to the shown one; a click opens that record floating, or closes it when it shows
// already. The business object fills the bar through IfwShortcutLinksBar. GUI thread only.
#pragma once

#include "framework/model/fwboscripts.h"
#include "platform/ui/uitoolbar.h"

#include <cstdint>
#include <string>

namespace kvr {

// A link to one record: the caption is the linked table's name and Tag the record's identity.
class TfwShortcutLinksBarButton : public TToolButton {
 public:
  // Parented to aOwner (when it is a control that holds others) and placed last in its order, showing image aImageIndex of the bar's images,
  // with the hint "\"<caption>\" record, ID: <id>".
  TfwShortcutLinksBarButton(TComponent* aOwner, int32_t aID, int32_t aImageIndex, const std::u16string& aCaption,
                            TNotifyEvent aClick);
  std::u16string ClassName() const override { return u"TfwShortcutLinksBarButton"; }
  int32_t ID() const { return static_cast<int32_t>(Tag()); }
};

class TfwShortcutLinksBar : public TToolbar, public IfwShortcutLinksBar {
 public:
  // Over the framework image list, hints shown, then CreateGUI.
  explicit TfwShortcutLinksBar(TComponent* aOwner);
  std::u16string ClassName() const override { return u"TfwShortcutLinksBar"; }

  // Appends a button for record aID of table aLinkTable, whose click is LinkClick.
  TfwShortcutLinksBarButton* AddLink(int32_t aID, int32_t aImageIndex, const std::u16string& aLinkTable);
  // Frees every control of the bar, the last first.
  void Clear();
  // Sender is a link button: "Images" shows that picture in the image viewer; a record of a table
  // whose edit window shows it already closes that business object; any other loads the record and
  // floats the window. A table without business object does nothing.
  void LinkClick(TObject* Sender);

  void ClearShortcutLinks() override { Clear(); }
  void SetShortcutLinksBarVisible(bool aVisible) override { SetVisible(aVisible); }
  void AddShortcutLink(int32_t aID, int32_t aImageIndex, const std::u16string& aTableName) override {
    AddLink(aID, aImageIndex, aTableName);
  }

 protected:
  // Bottom-aligned, sized to its buttons and wrapping them, pictures without text.
  virtual void CreateGUI();
};

}  // namespace kvr
