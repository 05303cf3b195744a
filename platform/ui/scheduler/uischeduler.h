// The scheduler: a store of dated events (with custom fields and recurrences) shown in day, week,
// multi-week and year views, driven by a linked date navigator, with holidays per location, vetoable
// drags and resizes by mouse, and printing of the view. Times are host date-times (days since
// 1899-12-30). Everything here belongs to the GUI thread.
#pragma once

#include "platform/rtl/rtlset.h"
#include "platform/rtl/rtlvariant.h"
#include "platform/ui/uicontrols.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kvr {

class TDateNavigator;
class TScheduler;

enum TSchedulerFieldType : uint8_t { sftText, sftBoolean, sftInteger, sftFloat, sftDateTime };

// Monday first, as the views draw weeks.
enum TDayOfWeek : uint8_t { dwMonday, dwTuesday, dwWednesday, dwThursday, dwFriday, dwSaturday, dwSunday };
using TDaysOfWeek = TSet<TDayOfWeek, 7>;
// The day of the week of a date-time.
TDayOfWeek DayOfWeekOf(double Date);

enum TRecurrenceKind : uint8_t { rkNone, rkDaily, rkWeekly, rkMonthly, rkYearly };
// Daily every Interval days; weekly every Interval weeks on Days (the start's day when empty); monthly
// on the start's day of the month (months without it are skipped); yearly on the start's day and month.
// The series ends after Count occurrences (0: no limit) and never starts one after the day EndDate (0:
// no end); without either it runs at most MaxOccurrences times.
struct TSchedulerRecurrence {
  TRecurrenceKind Kind = rkNone;
  int32_t Interval = 1;
  TDaysOfWeek Days;
  double EndDate = 0;
  int32_t Count = 0;
  static constexpr int32_t MaxOccurrences = 100000;
};

class TSchedulerEvent {
 public:
  TSchedulerEvent(const TSchedulerEvent&) = delete;
  TSchedulerEvent& operator=(const TSchedulerEvent&) = delete;

  double Start() const { return FStart; }
  double Finish() const { return FFinish; }
  // Moves the event; a finish before the start becomes the start.
  void SetTimes(double Start, double Finish);
  bool AllDay() const { return FAllDay; }
  void SetAllDay(bool Value);
  const std::u16string& Caption() const { return FCaption; }
  void SetCaption(const std::u16string& Value);
  const std::u16string& Message() const { return FMessage; }
  void SetMessage(const std::u16string& Value) { FMessage = Value; }
  const std::u16string& Location() const { return FLocation; }
  void SetLocation(const std::u16string& Value) { FLocation = Value; }
  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  // A read-only event is neither dragged nor resized.
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  const TSchedulerRecurrence& Recurrence() const { return FRecurrence; }
  void SetRecurrence(const TSchedulerRecurrence& Value);

  // The value of a custom field of the scheduler (empty until set). Unknown names raise
  // EInvalidOperation, as does a value of another type than the field's.
  Variant CustomValue(const std::u16string& Name) const;
  void SetCustomValue(const std::u16string& Name, const Variant& Value);

  // The starts of the occurrences that overlap From to To (From ≤ time < To), in order.
  std::vector<double> Occurrences(double From, double To) const;

 private:
  friend class TScheduler;
  explicit TSchedulerEvent(TScheduler* Owner) : FOwner(Owner) {}
  void Changed();
  TScheduler* FOwner;
  double FStart = 0, FFinish = 0;
  bool FAllDay = false;
  std::u16string FCaption, FMessage, FLocation;
  TColor FColor = clWindow;
  bool FReadOnly = false;
  TSchedulerRecurrence FRecurrence;
  std::vector<Variant> FValues;
};

enum TSchedulerViewKind : uint8_t { svDay, svWeek, svWeeks, svYear };

// Allow starts true; a handler sets it false to refuse.
using TSchedulerMoveEvent = std::function<void(TObject* Sender, TSchedulerEvent* Event, double NewStart,
                                               double NewFinish, bool& Allow)>;
using TSchedulerEventNotify = std::function<void(TObject* Sender, TSchedulerEvent* Event)>;
using TSchedulerRangeEvent = std::function<void(TObject* Sender, double First, double Last)>;

class TScheduler : public TWinControl {
 public:
  explicit TScheduler(TComponent* AOwner);
  ~TScheduler() override;
  std::u16string ClassName() const override { return u"TScheduler"; }

  // ---- the event store
  // Adds a field every event holds; a name already there (ignoring case) raises EInvalidOperation.
  void AddCustomField(const std::u16string& Name, TSchedulerFieldType Type);
  int32_t CustomFieldCount() const { return static_cast<int32_t>(FFields.size()); }
  // −1 for none.
  int32_t CustomFieldIndex(const std::u16string& Name) const;
  TSchedulerFieldType CustomFieldType(int32_t Index) const { return FFields.at(Index).Type; }
  TSchedulerEvent* CreateEvent();
  int32_t EventCount() const { return static_cast<int32_t>(FEvents.size()); }
  TSchedulerEvent* Events(int32_t Index) const { return FEvents.at(Index).get(); }
  void DeleteEvent(TSchedulerEvent* Event);
  void ClearEvents();
  // Brackets in which changes of events neither redraw nor run OnEventModified.
  void BeginUpdate() { ++FUpdating; }
  void EndUpdate();

  // ---- views
  TSchedulerViewKind ViewKind() const { return FViewKind; }
  void SetViewKind(TSchedulerViewKind Value);
  // The months the year view shows: 3, 6 or 12.
  int32_t YearScale() const { return FYearScale; }
  void SetYearScale(int32_t Value);
  // Shows the days Start to Finish: the day view those days (up to 14), the week view the week of
  // Start, the multi-week view the weeks from Start's to Finish's, the year view from Start's month.
  void SelectDays(double Start, double Finish);
  double FirstVisibleDate() const { return FFirst; }
  // The last day shown (whole day).
  double LastVisibleDate() const { return FLast; }
  // The first hour the day and week views show at their top.
  int32_t FirstVisibleHour() const { return FFirstHour; }
  void SetFirstVisibleHour(int32_t Value);
  bool HideWeekend() const { return FHideWeekend; }
  void SetHideWeekend(bool Value);
  // A linked navigator's selection drives SelectDays, and the view's days are selected in it; its
  // own OnSelectionChanged still runs.
  TDateNavigator* DateNavigator() const { return FNavigator; }
  void SetDateNavigator(TDateNavigator* Value);

  // ---- holidays
  void AddHoliday(const std::u16string& Location, double Date, const std::u16string& Name, TColor Color);
  // The location whose holidays are shown ("UK" at first).
  const std::u16string& HolidayLocation() const { return FHolidayLocation; }
  void SetHolidayLocation(const std::u16string& Value);
  // The colour of a shown holiday on Date, clNone for none.
  TColor HolidayColor(double Date) const;

  // ---- geometry, in the control's coordinates
  // Where the occurrence of Event starting at OccurrenceStart is drawn; empty when not shown.
  TRect EventRect(const TSchedulerEvent* Event, double OccurrenceStart) const;
  TRect EventRect(const TSchedulerEvent* Event) const { return EventRect(Event, Event->Start()); }
  // The area of Date's day (its column in the day and week views, its cell otherwise); empty when not shown.
  TRect DayRect(double Date) const;
  // The event drawn at Pos (the top one) and its occurrence's start; nullptr for none.
  TSchedulerEvent* EventAtPos(TPoint Pos, double* OccurrenceStart = nullptr) const;
  // The date-time at Pos (day views: to the quarter hour; others: the day); false outside the days.
  bool TimeAtPos(TPoint Pos, double& When) const;

  // Prints the current view on one landscape page through the print dialog; false when cancelled.
  bool PrintView();

  TSchedulerMoveEvent OnBeforeDrag;
  TSchedulerMoveEvent OnBeforeSizing;
  TSchedulerEventNotify OnEventModified;
  TSchedulerEventNotify OnEventDblClick;
  TSchedulerRangeEvent OnShownRangeChanged;

  // Mouse input (the widget calls these; tests may too).
  void MouseDown(TPoint Pos);
  void MouseMove(TPoint Pos);
  void MouseUp(TPoint Pos);
  void DblClick(TPoint Pos);

  static constexpr int32_t HeaderHeight = 24;
  static constexpr int32_t TimeRulerWidth = 48;
  static constexpr int32_t HourHeight = 40;
  static constexpr int32_t YearLabelWidth = 60;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  friend class TSchedulerEvent;
  friend class TSchedulerWidget;
  friend struct TSchedulerPainter;
  struct TField {
    std::u16string Name;
    TSchedulerFieldType Type;
  };
  struct THoliday {
    std::u16string Location;
    int32_t Day;
    std::u16string Name;
    TColor Color;
  };
  void EventChanged(TSchedulerEvent* Event);
  void ShowRange(double First, double Last);
  void NavigatorChanged(TObject* Sender);
  void PushHolidaysToNavigator();
  int32_t DayColumns() const;
  // The day shown in column Index of the day views, or its cell's day.
  double ColumnDay(int32_t Index) const;
  int32_t ColumnOf(double Day) const;

  std::vector<TField> FFields;
  std::vector<std::unique_ptr<TSchedulerEvent>> FEvents;
  int32_t FUpdating = 0;
  TSchedulerViewKind FViewKind = svWeek;
  int32_t FYearScale = 12;
  double FSelStart = 0, FSelFinish = 0;
  double FFirst = 0, FLast = 0;
  int32_t FFirstHour = 8;
  bool FHideWeekend = false;
  TDateNavigator* FNavigator = nullptr;
  TNotifyEvent FNavigatorHandler;
  bool FSyncing = false;
  std::vector<THoliday> FHolidays;
  std::u16string FHolidayLocation = u"UK";
  // The drag under way.
  enum TDragKind : uint8_t { dkNone, dkMove, dkSize } FDrag = dkNone;
  TSchedulerEvent* FDragEvent = nullptr;
  double FDragOccurrence = 0;
  double FDragFromTime = 0;
  TPoint FDragFrom;
};

}  // namespace kvr
