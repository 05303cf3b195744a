// The framework's calendar view: dated records from stored diary scripts shown as events of a
// scheduler with a date navigator, a per-user choice of sources, opening of the record behind an event
// and resources run for the dates on screen; and the application's diary, which also offers every
// business object with a diary script, adds records at the selected time and writes moved events back
// into their records. GUI thread only.
#pragma once

#include "framework/dialogs/fwservices.h"
#include "framework/shell/fwapplicationform.h"
#include "platform/ui/scheduler/uischeduler.h"
#include "platform/ui/uistdctrls.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kvr {

class TCheckGroup;
class TDateNavigator;
class TfwMemIni;
class TfwPopupMenu;
class TfwQuery;
class TfwResource;
class TfwStringObject;
class TMenuItem;
class TRadioGroup;

inline constexpr char16_t SSchedulerOpenFailed[] =
    u"Unable to open \"%s\" BusinessObject DiaryScript or Resource SQLStr, it may contain an error. \r\r";
inline constexpr char16_t SSchedulerManyRows[] =
    u"There are %d messages to display ... adding them all may take some time!";
inline constexpr char16_t SSchedulerNoTitle[] = u"(no \"Title\" data-field provided in DiaryScript)";
inline constexpr char16_t SSchedulerNoDateField[] =
    u"Table does not include a standard \"Date\" field such as \"DateDone\" or \"DateStarte. The system cannot "
    u"re-calculate its timing, please do so manually.";
inline constexpr char16_t SSchedulerMayNotEdit[] =
    u"You may not change the timing of this %s record.";
inline constexpr char16_t SSchedulerAddFailed[] =
    u"Unable to auto-add event, as attempt to post the record created an error.";
inline constexpr char16_t SSchedulerColorsCaption[] =
    u"Colors used by the Diary set \"StateID\" in DiaryScript to number shown and item will use that color";

// The times an event of a diary-script row is drawn at. Rows of one start without a time of day
// (hour 0) are laid out one hour apart from 08:00, wrapping after 22:00.
class TfwDiarySlotter {
 public:
  // Call once per row, in result order. aHasEnd: the result has a DateEnd column.
  void Place(double aDateStart, bool aHasEnd, double aDateEnd, double& aStart, double& aFinish);

 private:
  double FPrevious = -18262;  // 1 January 1950
  double FSlot = 8.0 / 24.0;
};

using TfwSelectionChangeEvent = std::function<void(TObject* Sender, double aStart, double aFinish)>;

class TfwScheduler : public TPanel, public ISaveable {
 public:
  // aOwner also becomes the parent; builds menus, the source list and the settings text.
  explicit TfwScheduler(TComponent* aOwner);
  ~TfwScheduler() override;
  std::u16string ClassName() const override { return u"TfwScheduler"; }

  // ---- Loading ----
  // Replaces the events by those of every ticked source for aStart to aFinish (each queried for one day
  // more on both sides); a failing source is told and the others load.
  virtual void LoadEvents(double aStart, double aFinish);
  // Loads the dates of the current view.
  void ReloadEvents();
  // Loads the dates the date navigator has selected.
  void RefreshClick(TObject* Sender);
  virtual void DateNavigatorSelectionChanged(TObject* Sender, double aStart, double aFinish);
  virtual void AddEvent(int32_t aID, const std::u16string& aTitle, const std::u16string& aContent,
                        const std::u16string& aTableName, double aStart, double aFinish, bool aReadOnly,
                        TColor aColor, const std::u16string& aHint, const std::u16string& aResName);
  // Whether the user may move or resize the event of that record; true here.
  virtual bool MayAlterTiming(const std::u16string& aTableName, int32_t aID);
  // Writes an event's new times into its record; nothing here.
  virtual void AlterTiming(const std::u16string& aTableName, int32_t aID, double aStart, double aFinish);

  // ---- Sources ----
  int32_t SourceCount() const;
  const std::u16string& SourceCaption(int32_t Index) const;
  const std::u16string& SourceSQL(int32_t Index) const;
  bool SourceTicked(int32_t Index) const;
  void SetSourceTicked(int32_t Index, bool Value);

  // ---- Views and holidays ----
  void ViewKindClick(TObject* Sender);
  void ToggleWeekend();
  void PrintClick(TObject* Sender);
  void AddHoliday(double aDate, const std::u16string& aTitle);
  // The built-in list of UK holidays (fixed ones 2009 to 2025, Easter-based ones computed).
  virtual void AddHolidays();
  static void ShowColors();
  TColor BackgroundColor() const { return FBackgroundColor; }
  void SetBackgroundColor(TColor Value);
  std::u16string WhatToShowSQLStr() const { return {}; }

  // ---- Events ----
  static bool EventReadOnly(const TSchedulerEvent* aEvent);
  // Runs the event's resource, else opens its record in its business object (floated).
  void OpenEvent(TSchedulerEvent* aEvent);
  // Runs a resource for the dates of the view; nothing for one without a name.
  void RunSchedulerResource(TfwResource* aResource);

  // ---- ISaveable: per user under the class name, element "Settings" ----
  TfwSettingsIni& Ini() override;
  void SetIni(std::unique_ptr<TfwSettingsIni> Value) override;
  void LoadSettings() override;
  void SaveSettings() override;

  TfwSelectionChangeEvent OnPropagateSelectionChange;

  TScheduler* Scheduler = nullptr;
  TDateNavigator* DateNavigator = nullptr;
  TPanel* pnlControlBox = nullptr;
  TPanel* pnlCheckGroup = nullptr;
  TRadioGroup* gbYearView = nullptr;
  TCheckGroup* cgWhatToShow = nullptr;
  TfwPopupMenu* PopupMenu = nullptr;
  TfwPopupMenu* pmWhatToShow = nullptr;
  TMenuItem* miPrint = nullptr;
  TMenuItem* miHideWeekend = nullptr;
  TfwQuery* LocalQ = nullptr;
  int32_t ControlsHeight = 290;

 protected:
  // Constructs without building, for a derived class that builds with its own overrides.
  struct TDeferBuild {};
  TfwScheduler(TComponent* aOwner, TDeferBuild);
  // Builds what the constructor builds; runs once.
  void Build();
  virtual void CreateGUI();
  virtual void CreateWhatToShow();
  virtual void AddSchedulerResources();
  void AddSource(const std::u16string& aCaption, const std::u16string& aSQL);
  void AddSourcesFrom(std::u16string_view aSQL);
  void AttachEventModified(bool aAttach);

  bool SettingWhatToShow = false;

 private:
  void LoadSource(int32_t aIndex, double aStart, double aFinish);

  std::unique_ptr<TfwMemIni> FIni;
  std::vector<std::unique_ptr<TfwStringObject>> FSources;
  TColor FBackgroundColor = clWindow;
  bool FBuilt = false;
};

class TfwBOScheduler : public TfwScheduler, public IfwScheduler {
 public:
  explicit TfwBOScheduler(TComponent* aOwner);
  std::u16string ClassName() const override { return u"TfwBOScheduler"; }

  // ---- IfwScheduler: the application form's "Diary / Scheduler" page ----
  TWinControl* Control() override { return this; }
  // Loads the dates the date navigator has selected.
  void RefreshPage() override { RefreshClick(nullptr); }
  // The popup's "Refresh" item runs aRefreshAll from now on.
  void SetRefreshAll(TNotifyEvent aRefreshAll) override;
  void ClearSelectionPropagation() override { OnPropagateSelectionChange = nullptr; }
  void LoadSettings() override { TfwScheduler::LoadSettings(); }
  void SaveSettings() override { TfwScheduler::SaveSettings(); }

  // A record above the user's level, or another author's under author-only editing, is told and
  // stays where it is.
  bool MayAlterTiming(const std::u16string& aTableName, int32_t aID) override;
  // Writes the new times into the record's date columns with an "EDT" edit-history row; a table
  // without them is told and nothing is written.
  void AlterTiming(const std::u16string& aTableName, int32_t aID, double aStart, double aFinish) override;
  // Adds a record of aTableName at the selection of the view; a failing post is told.
  void AddRecord(const std::u16string& aTableName);

 protected:
  void CreateWhatToShow() override;
};

// Registers TfwBOScheduler under the class name the application form makes its diary page by.
void RegisterSchedulerClasses();

}  // namespace kvr
