// The framework's pop-up menu builder (items found again by caption, images of the shared toolbar
// list, hot keys exactly as the callers write them), the two menu items that carry data for their
// click handlers, and the options menu of a chart. GUI thread only.
#pragma once

#include "platform/ui/uimenus.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

class TChart;

// The text with every '&' removed: how menus and toolbars compare captions.
std::u16string RemoveHotKeyMarkers(std::u16string_view aCaption);

class TfwPopupMenu : public TPopupMenu {
 public:
  // An empty menu over the shared toolbar image list.
  explicit TfwPopupMenu(TComponent* aOwner);
  std::u16string ClassName() const override { return u"TfwPopupMenu"; }

  // A new item, owned by the menu, appended after the last top-level item; aImageIndex -1 leaves it
  // without an image.
  TMenuItem* AddItem(const std::u16string& aCaption, TNotifyEvent aOnClick, const std::u16string& aHint,
                     int32_t aImageIndex, bool aEnabled);
  // Appends a separator.
  void AddSpacer();
  // A new item bound to aAction, whose caption, hint, shortcut and enabled state it copies.
  TMenuItem* AddActionItem(TAction* aAction);
  // A new action owned by the menu, set from the arguments (its image only when not -1), and an item
  // bound to it.
  TMenuItem* AddActionItem(const std::u16string& aCaption, const std::u16string& aHint, int32_t aImageIndex,
                           bool aEnabled);
  // AddActionItem for each action of the list, in list order.
  void AddActions(TActionList* aActionList);
  // The first top-level item whose caption without '&' equals aCaption exactly (aCaption itself is
  // compared as given); nullptr for none.
  TMenuItem* ItemByCaption(std::u16string_view aCaption) const;
};

// An item naming a record to relink to: its identity and table.
class TLinkTableMenuItem : public TMenuItem {
 public:
  explicit TLinkTableMenuItem(TComponent* aOwner) : TMenuItem(aOwner) {}
  std::u16string ClassName() const override { return u"TLinkTableMenuItem"; }
  int32_t ID = 0;
  std::u16string LinkTable;
};

// The read-only viewer item: the SQL text of a named resource and the viewer's orientation.
class TROMenuItem : public TMenuItem {
 public:
  // SQLStr := the SQL of the program's resource aResStrName (empty when none bears that name).
  TROMenuItem(TComponent* aOwner, const std::u16string& aResStrName);
  std::u16string ClassName() const override { return u"TROMenuItem"; }
  std::u16string SQLStr;
  int32_t ViewerOrientation = 0;
};

// What a chart window keeps of its chart's look, saved with the window.
struct TfwChartSettingsState {
  bool AxisVisible = true;
  bool LegendVisible = false;
  bool View3D = false;
  // The title's and footer's lines, one per line break.
  std::u16string Title;
  std::u16string FooterText;
  // Per series, in series order.
  std::vector<bool> ShowMarks;
};

// Implemented by a chart whose window saves its settings: the options menu marks them changed and
// copies each change into them.
class IfwChartSettings {
 public:
  IfwChartSettings() = default;
  IfwChartSettings(const IfwChartSettings&) = delete;
  IfwChartSettings& operator=(const IfwChartSettings&) = delete;
  virtual ~IfwChartSettings() = default;
  virtual void SetNeedToSave(bool Value) = 0;
  virtual TfwChartSettingsState& ChartSettings() = 0;
};

// The options menu of a chart: owned by the chart and made its pop-up menu. Each time it pops, the
// items that need a series (or a first pie series) are enabled accordingly.
class TfwChartMenu : public TfwPopupMenu {
 public:
  // Use Create: the chart must own the menu.
  TfwChartMenu(TComponent* aOwner, TChart* aChart);
  std::u16string ClassName() const override { return u"TfwChartMenu"; }
  static TfwChartMenu* Create(TChart* aChart);

  void AxisVisibleClick(TObject* Sender);
  void ShowHideLegendClick(TObject* Sender);
  void ShowHideMarksClick(TObject* Sender);
  void ThreeDClick(TObject* Sender);
  void SetChartTitleClick(TObject* Sender);
  void SetFooterTextClick(TObject* Sender);
  void InsignificantLimitClick(TObject* Sender);
  void RotatePieClick(TObject* Sender);

  TChart* Chart = nullptr;
  TMenuItem *mi3D, *miAxisVisible, *miInsignificantLimit, *miRotatePie, *miSetFooterText, *miSetTitle,
      *miShowHideLegend, *miShowHideMarks, *miToBMP, *miToJPEG;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  void EnableItems();
  void Export(bool aJPEG);
  // Marks a saving chart's settings changed and lets Copy write the new state into them.
  template <class F>
  void Saved(F&& Copy);
};

}  // namespace kvr
