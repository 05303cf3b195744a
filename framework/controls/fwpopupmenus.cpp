/*
 * Builds pop-up menus at run time and gives a chart its options menu. The builder methods append
 * what they make, so the order of calls is the order on screen. The chart menu works on one
 * TChart: each pop-up runs EnableItems to fit the items to the chart's series, then a click
 * changes the chart and, for the settings a chart window keeps, Saved copies the new state into
 * them. Chart turns null when the chart is destroyed, so the handlers check it before use.
 */
#include "framework/controls/fwpopupmenus.h"

#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/uImageResources.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/charts/uichart.h"
#include "platform/ui/uiimagelist.h"

#include <algorithm>

namespace kvr {

std::u16string RemoveHotKeyMarkers(std::u16string_view aCaption) {
  std::u16string Result(aCaption);
  std::erase(Result, u'&');
  return Result;
}

// ---- TfwPopupMenu ----

TfwPopupMenu::TfwPopupMenu(TComponent* aOwner) : TPopupMenu(aOwner) { SetImages(ImageResources().ToolbarImages); }

// Ownership ties the item's life to the menu, while Items().Add puts it on show; both are needed.
// An image index of -1 is not passed on, so the item keeps its default.
TMenuItem* TfwPopupMenu::AddItem(const std::u16string& aCaption, TNotifyEvent aOnClick, const std::u16string& aHint,
                                 int32_t aImageIndex, bool aEnabled) {
  auto* Item = Make<TMenuItem>(this);
  Item->SetCaption(aCaption);
  Item->OnClick = std::move(aOnClick);
  Item->SetHint(aHint);
  if (aImageIndex != -1) Item->SetImageIndex(aImageIndex);
  Item->SetEnabled(aEnabled);
  Items().Add(Item);
  return Item;
}

void TfwPopupMenu::AddSpacer() { AddItem(u"-", nullptr, u"", -1, true); }

TMenuItem* TfwPopupMenu::AddActionItem(TAction* aAction) {
  auto* Item = Make<TMenuItem>(this);
  Item->SetAction(aAction);
  Items().Add(Item);
  return Item;
}

// The action is filled in before an item is bound to it, because the item takes its caption, hint
// and enabled state from the action.
TMenuItem* TfwPopupMenu::AddActionItem(const std::u16string& aCaption, const std::u16string& aHint,
                                       int32_t aImageIndex, bool aEnabled) {
  auto* Action = Make<TAction>(this);
  Action->SetCaption(aCaption);
  Action->SetHint(aHint);
  Action->SetEnabled(aEnabled);
  if (aImageIndex != -1) Action->SetImageIndex(aImageIndex);
  return AddActionItem(Action);
}

void TfwPopupMenu::AddActions(TActionList* aActionList) {
  for (int32_t I = 0; I < aActionList->ActionCount(); ++I) AddActionItem(aActionList->Actions(I));
}

// Pass the caption without '&': "Rotate Pie" finds the item written "&Rotate Pie", while "&Rotate
// Pie" finds nothing. Items inside submenus are not searched. The const_cast only reaches the
// non-const Items(); nothing is changed.
TMenuItem* TfwPopupMenu::ItemByCaption(std::u16string_view aCaption) const {
  TMenuItem& Root = const_cast<TfwPopupMenu*>(this)->Items();
  for (int32_t I = 0; I < Root.Count(); ++I) {
    if (RemoveHotKeyMarkers(Root.Items(I)->Caption()) == aCaption) return Root.Items(I);
  }
  return nullptr;
}

// ---- TROMenuItem ----

TROMenuItem::TROMenuItem(TComponent* aOwner, const std::u16string& aResStrName) : TMenuItem(aOwner) {
  if (const TfwResourceText* Resource = FrameworkServices().ResByName(aResStrName)) SQLStr = Resource->SQLStr;
}

// ---- TfwChartMenu ----

namespace {

constexpr char16_t ExportHint[] =
    u"Click here to create a file on disk of the current chart which can be inserted into other documents and "
    u"reports";

// Breaks go between lines, not after the last. An empty list and a single empty line both give an
// empty string.
std::u16string JoinLines(const std::vector<std::u16string>& Lines) {
  std::u16string Result;
  for (size_t I = 0; I < Lines.size(); ++I) {
    if (I > 0) Result += u"\r\n";
    Result += Lines[I];
  }
  return Result;
}

std::vector<std::u16string> ListLines(const TStrings& List) {
  std::vector<std::u16string> Result;
  for (int32_t I = 0; I < List.Count(); ++I) Result.push_back(List.Strings(I));
  return Result;
}

}  // namespace

// The chart is passed twice, as owner and as the chart to work on, so the menu is freed together
// with the chart it serves.
TfwChartMenu* TfwChartMenu::Create(TChart* aChart) {
  auto* Menu = Make<TfwChartMenu>(aChart, aChart);
  SetPopupMenu(aChart, Menu);
  return Menu;
}

TfwChartMenu::TfwChartMenu(TComponent* aOwner, TChart* aChart) : TfwPopupMenu(aOwner), Chart(aChart) {
  OnPopup = [this](TObject*) { EnableItems(); };
  // Turns a member function into a click event. The returned lambda copies this and Handler,
  // because Click itself is gone once the constructor ends.
  auto Click = [this](void (TfwChartMenu::*Handler)(TObject*)) {
    return [this, Handler](TObject* Sender) { (this->*Handler)(Sender); };
  };
  miAxisVisible = AddItem(u"Show / Hide Axis", Click(&TfwChartMenu::AxisVisibleClick),
                          u"Show the X and Y Axis on line and bar graphs", -1, true);
  miShowHideLegend = AddItem(u"Show / Hide Legend", Click(&TfwChartMenu::ShowHideLegendClick),
                             u"Show / hide the box of values on the right of the chart", 180, true);
  miShowHideMarks = AddItem(u"Show / Hide Marks", Click(&TfwChartMenu::ShowHideMarksClick),
                            u"Show / hide writing values beside the points on the chart", 109, true);
  miSetTitle = AddItem(u"Set Title Text", Click(&TfwChartMenu::SetChartTitleClick),
                       u"Add or alter the title of the chart", 72, true);
  miSetFooterText = AddItem(u"Set Footer Text", Click(&TfwChartMenu::SetFooterTextClick), u"", -1, true);
  mi3D = AddItem(u"Toggle 3D view", Click(&TfwChartMenu::ThreeDClick), u"Set the 3D appearance of the chart", -1, true);
  miInsignificantLimit =
      AddItem(u"&Minimum Pie Slice", Click(&TfwChartMenu::InsignificantLimitClick),
              u"Set the size of the smallest \"slice\" of a pie chart, use to remove insignificant values", -1, false);
  miRotatePie = AddItem(u"&Rotate Pie", Click(&TfwChartMenu::RotatePieClick),
                        u"Rotate the pie chart to improve visibility of captions, or presentation of data", 206, false);
  AddSpacer();
  miToBMP = AddItem(u"Export Chart to a BMP file on disk", [this](TObject*) { Export(false); }, ExportHint, 60, true);
  miToJPEG = AddItem(u"Export Chart to a JPEG file on disk", [this](TObject*) { Export(true); }, ExportHint, 60, true);
  if (Chart != nullptr) FreeNotification(Chart);
}

void TfwChartMenu::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent == Chart) Chart = nullptr;
  TfwPopupMenu::Notification(AComponent, Operation);
}

// Only the first series decides about the pie items: a pie behind a line series leaves them
// disabled. HasSeries is tested first, as Series(0) needs a series to exist. With the chart gone,
// each item is disabled.
void TfwChartMenu::EnableItems() {
  if (Chart == nullptr) {
    for (int32_t I = 0; I < Items().Count(); ++I) Items().Items(I)->SetEnabled(false);
    return;
  }
  const bool HasSeries = Chart->SeriesCount() > 0;
  const bool FirstIsPie = HasSeries && Chart->Series(0)->Kind() == ckPie;
  miInsignificantLimit->SetEnabled(FirstIsPie);
  miRotatePie->SetEnabled(FirstIsPie);
  for (TMenuItem* Item : {mi3D, miAxisVisible, miSetTitle, miSetFooterText, miShowHideLegend, miToBMP, miToJPEG})
    Item->SetEnabled(HasSeries);
}

// Call it after the chart was changed, because the callbacks read the new value back from Chart.
// For a chart that does not implement IfwChartSettings the cast gives null: its look changes, but
// nothing is kept.
template <class F>
void TfwChartMenu::Saved(F&& Copy) {
  auto* Settings = dynamic_cast<IfwChartSettings*>(Chart);
  if (Settings == nullptr) return;
  Settings->SetNeedToSave(true);
  Copy(Settings->ChartSettings());
}

void TfwChartMenu::AxisVisibleClick(TObject*) {
  if (Chart == nullptr) return;
  Chart->SetAxisVisible(!Chart->AxisVisible());
  Saved([this](TfwChartSettingsState& S) { S.AxisVisible = Chart->AxisVisible(); });
}

void TfwChartMenu::ShowHideLegendClick(TObject*) {
  if (Chart == nullptr) return;
  Chart->SetLegendVisible(!Chart->LegendVisible());
  Saved([this](TfwChartSettingsState& S) { S.LegendVisible = Chart->LegendVisible(); });
}

// Each series is flipped by itself, so marks that are on for one series and off for another swap
// instead of becoming equal.
void TfwChartMenu::ShowHideMarksClick(TObject*) {
  if (Chart == nullptr) return;
  for (int32_t I = 0; I < Chart->SeriesCount(); ++I) {
    TChartSeries* Series = Chart->Series(I);
    Series->SetShowMarks(!Series->ShowMarks());
  }
  Saved([this](TfwChartSettingsState& S) {
    // Resized to the present series, so entries of removed series are dropped and each index below
    // has a place to write to.
    S.ShowMarks.resize(static_cast<size_t>(Chart->SeriesCount()));
    for (int32_t I = 0; I < Chart->SeriesCount(); ++I) S.ShowMarks[static_cast<size_t>(I)] = Chart->Series(I)->ShowMarks();
  });
}

void TfwChartMenu::ThreeDClick(TObject*) {
  if (Chart == nullptr) return;
  Chart->SetView3D(!Chart->View3D());
  Saved([this](TfwChartSettingsState& S) { S.View3D = Chart->View3D(); });
}

// The dialog works on Lines, and whatever Lines holds afterwards becomes the title; the settings
// are marked changed even when the text stayed the same. The kept text is read back from the
// chart, joined into one string.
void TfwChartMenu::SetChartTitleClick(TObject*) {
  if (Chart == nullptr) return;
  TStringList Lines;
  for (const std::u16string& Line : Chart->Title()) Lines.Add(Line);
  GlobalDialogs()->GetStringsInput(Lines, u"Enter text for the chart title");
  Chart->SetTitle(ListLines(Lines));
  Saved([this](TfwChartSettingsState& S) { S.Title = JoinLines(Chart->Title()); });
}

void TfwChartMenu::SetFooterTextClick(TObject*) {
  if (Chart == nullptr) return;
  TStringList Lines;
  for (const std::u16string& Line : Chart->Footer()) Lines.Add(Line);
  GlobalDialogs()->GetStringsInput(Lines, u"Enter text for the chart footer");
  Chart->SetFooter(ListLines(Lines));
  Saved([this](TfwChartSettingsState& S) { S.FooterText = JoinLines(Chart->Footer()); });
}

// The limit lives in the chart only: TfwChartSettingsState has no field for it, so Saved is not
// called.
void TfwChartMenu::InsignificantLimitClick(TObject*) {
  if (Chart == nullptr) return;
  const int32_t Limit = GlobalDialogs()->GetIntegerFromUser(u"Lower Limit", 2, 1000000, 0);
  // The chart holds one limit that every pie series follows.
  Chart->SetOtherLimit(Limit);
  Chart->Redraw();
}

void TfwChartMenu::RotatePieClick(TObject*) {
  if (Chart == nullptr) return;
  const int32_t Degrees = GlobalDialogs()->GetIntegerFromUser(u"Degrees to Rotate", 45, 1000000, 0);
  // Turns add up and wrap at a full circle: at 350, another 45 makes 395, which becomes 35.
  Chart->SetPieRotation((Chart->PieRotation() + Degrees) % 360);
}

void TfwChartMenu::Export(bool aJPEG) {
  if (Chart == nullptr) return;
  const std::u16string FileName = aJPEG ? GlobalDialogs()->GetSaveFileName(u"jpg", u"ChartExport", u"JPEG File|*.jpg")
                                        : GlobalDialogs()->GetSaveFileName(u"bmp", u"ChartExport", u"Bitmap File|*.bmp");
  if (FileName.empty()) return;
  // Both sizes are at least 1, so a chart 0 wide and 200 high is exported as 1 by 200 and not with
  // an empty area.
  Chart->SaveToFile(FileName, aJPEG ? cifJPEG : cifBMP, std::max(1, Chart->Width()), std::max(1, Chart->Height()));
}

}  // namespace kvr
