// The activity viewer: an HTML panel that stacks the sections of its content providers into one page,
// and the application's own one, which shows the current user's most used reports, searches,
// dashboards and actions (the counters of ApplicationActivities) as links that run them again.
// GUI thread only.
#pragma once

#include "framework/shell/fwapplicationform.h"
#include "framework/views/kvrdataviewer.h"
#include "framework/views/kvrlivedataviewer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

class TMenuItem;
class TStringList;

// The two activity style sheets: the framework's ("Segoe UI") and the one BrisaSys uses ("Calibri").
std::u16string fwActivityStyleSheetText();
std::u16string fwBrisaActivityStyleSheetText();
// The style sheet activity viewers made from now on take; the framework's until a program sets one.
const std::u16string& ActivityStyleSheet();
void SetActivityStyleSheet(std::u16string_view aStyleSheet);

// The page of an activity viewer none of whose providers delivered anything.
inline constexpr std::u16string_view fwBlankActivityPage =
    u"<html><body><center><br><img alt=\"\" src=\"51\"><br><h2>Activity Viewer</h2>Currently blank, don't "
    u"worry, it will fill<br> with content as you click items in <br>\"System Entities\"</center><body></html>";

class TfwBaseActivityViewer : public TfwBaseHtPanel, public IfwAppPage {
 public:
  // Client aligned, pictures from the framework icons, at least 30 by 30, the activity style sheet.
  TfwBaseActivityViewer(TComponent* AOwner, std::u16string_view aIniName);
  ~TfwBaseActivityViewer() override;
  std::u16string ClassName() const override { return u"TfwBaseActivityViewer"; }

  // Lists the provider (normally owned by this viewer) under its title, shown, and puts a
  // checked "View <title>" item first under "Selected Content" (made by the first call); clicking the
  // item flips it and whether the section shows from the next LoadContent.
  void AddContentProvider(TfwBaseContentProvider* aContentProvider);
  // Asks, then saves Content through the save dialog titled "Application Activity Content".
  virtual void SaveContentToFile();
  // The page: the non-empty sections of the selected providers, the one added last first; the blank
  // activity page when there is none.
  virtual void LoadContent(TObject* Sender);
  // The panel's per-user zoom; the style sheet stays the activity one.
  void LoadSettings() override;
  void SaveSettings() override { TfwBaseHtPanel::SaveSettings(); }

  // ---- IfwAppPage ----
  TWinControl* Control() override { return this; }
  void RefreshPage() override { LoadContent(nullptr); }
  // A separator and a "Refresh" item (image 164) running aRefreshAll; the item is made once.
  void SetRefreshAll(TNotifyEvent aRefreshAll) override;

  int32_t ContentItemsCount() const { return FContentItemsCount; }
  // The providers in the order added; nullptr for one freed meanwhile.
  int32_t ProviderCount() const { return static_cast<int32_t>(FProviders.size()); }
  TfwBaseContentProvider* Providers(int32_t Index) const { return FProviders.at(static_cast<size_t>(Index)); }
  bool SelectedContent(int32_t Index) const { return FSelected.at(static_cast<size_t>(Index)); }
  TMenuItem* miSelectedContent = nullptr;

 protected:
  // Forgets a provider that is freed before the viewer.
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  void ViewItemClick(TObject* Sender);

  int32_t FContentItemsCount = 0;
  std::vector<TfwBaseContentProvider*> FProviders;
  std::vector<bool> FSelected;
};

class TfwAppActivityViewer : public TfwBaseActivityViewer {
 public:
  // Settings section "AppActivityViewer"; "Clear Contents" in the popup menu; the four activity
  // sections of the current user, statements fixed now: Favourite Reports, Searches, Analysis (only
  // names some Resources row bears) and Actions, each the user's 12 most used of the kind.
  explicit TfwAppActivityViewer(TComponent* AOwner);
  ~TfwAppActivityViewer() override;
  std::u16string ClassName() const override { return u"TfwAppActivityViewer"; }

  // Runs what an activity link "<kind>,<table>,<record>,<name>" names; the name is everything after the
  // third comma, underscores read as blanks. A link that names nothing that can be found (fewer than four
  // parts, a table without business object, a deleted record, a report without SQL) shows the lost-link
  // message; when it has a name the user's activity rows of that name are deleted.
  virtual void ActivityLinkClick(const std::u16string& aHref);
  // Asks, then deletes every activity row of the current user, says "Done: Activities Cleared" and
  // loads the page again.
  void ClearContentsClick(TObject* Sender);

  // The parts of the last link clicked.
  std::vector<std::u16string> URLList;

 private:
  void LostLink(const std::u16string& aName, bool aDelete);
  void RunAnalysis(const std::u16string& aTable, int32_t aID, const std::u16string& aName);
};

// The lost-link message.
inline constexpr std::u16string_view fwActivityLostLink =
    u"The Link to this action has been lost, or was not set correctly, sorry, cannot retrieve.";

// Registers TfwAppActivityViewer under the class name the application form makes it by.
void RegisterActivityViewerClasses();

}  // namespace kvr
