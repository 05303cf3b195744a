/*
 * Draws a calendar of dated events as day, week, multi-week or year grids and lets the left mouse
 * button move or resize them. SelectDays turns a selection into the shown range FFirst to FLast,
 * both whole days and inclusive, and keeps a linked date navigator on the same selection. DayRect
 * and EventRect map that range to pixels for painting, hit testing and printing alike, so what is
 * drawn is what can be clicked. Series are not stored expanded: each use asks the event for its
 * occurrences again. A drag is recorded at mouse down and applied at mouse up through the event's
 * setters, which report back to the scheduler.
 */
#include "platform/ui/scheduler/uischeduler.h"

#include "platform/component/cmpclock.h"
#include "platform/rtl/rtldatetime.h"
#include "platform/ui/uidatectrls.h"
#include "platform/ui/uipaint.h"
#include "platform/ui/uipeer.h"
#include "platform/ui/uiprint.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace kvr {

namespace {

constexpr int32_t AllDayHeight = 20;
constexpr int32_t WeeksLineHeight = 16;
// Fifteen minutes as a fraction of a day, 24 * 4 = 96 to the day; drags and time hits snap to it.
constexpr double Quarter = 1.0 / 96;
constexpr double Tiny = 1e-9;

// Tiny absorbs rounding: a midnight computed as 44999.9999999999 still counts as day 45000. Floor,
// not truncation, keeps times before day 0 on their own day.
int32_t DayOf(double Value) { return static_cast<int32_t>(std::floor(Value + Tiny)); }

bool SameName16(const std::u16string& A, const std::u16string& B) { return SameName(A, B); }

// An empty or null value fits any field, which is how a value is cleared. Otherwise the variant's
// own type must match and nothing is converted, so an integer is refused by a float field.
bool FitsField(TSchedulerFieldType Type, const Variant& V) {
  if (V.IsEmptyOrNull()) return true;
  switch (Type) {
    case sftText: return V.VarType() == vtUString || V.VarType() == vtOleStr;
    case sftBoolean: return V.VarType() == vtBoolean;
    case sftInteger:
      return V.VarType() == vtShortInt || V.VarType() == vtByte || V.VarType() == vtSmallInt || V.VarType() == vtWord ||
             V.VarType() == vtInteger || V.VarType() == vtLongWord || V.VarType() == vtInt64;
    case sftFloat: return V.VarType() == vtDouble || V.VarType() == vtSingle || V.VarType() == vtCurrency;
    case sftDateTime: return V.VarType() == vtDate;
  }
  return false;
}

// Widens byte by byte, so it is right only for 7-bit text such as the digits it is given here.
std::u16string Ascii(const std::string& S) { return std::u16string(S.begin(), S.end()); }

std::u16string TwoDigits(int32_t V) { return Ascii((V < 10 ? "0" : "") + std::to_string(V)); }

// Indexed by TDayOfWeek, with Monday at 0; the order must stay in step with DayOfWeekOf.
const char16_t* const DayNames[] = {u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat", u"Sun"};
const char16_t* const MonthNames[] = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                                      u"July",    u"August",   u"September", u"October", u"November", u"December"};

}  // namespace

// Monday is 0 and Sunday 6. The second remainder keeps days before 1899 in range: day -6 gives -1
// % 7 = -1, then 6, a Sunday.
TDayOfWeek DayOfWeekOf(double Date) {
  // Day 0 (30 December 1899) was a Saturday.
  int32_t D = ((DayOf(Date) + 5) % 7 + 7) % 7;
  return static_cast<TDayOfWeek>(D);
}

// ---- events

void TSchedulerEvent::SetTimes(double Start, double Finish) {
  FStart = Start;
  // A finish before the start collapses to a zero-length event, so Finish - Start is never
  // negative for times set here.
  FFinish = std::max(Start, Finish);
  Changed();
}
void TSchedulerEvent::SetAllDay(bool Value) {
  FAllDay = Value;
  Changed();
}
void TSchedulerEvent::SetCaption(const std::u16string& Value) {
  FCaption = Value;
  Changed();
}
void TSchedulerEvent::SetColor(TColor Value) {
  FColor = Value;
  Changed();
}
void TSchedulerEvent::SetRecurrence(const TSchedulerRecurrence& Value) {
  FRecurrence = Value;
  // An interval of 0 would yield the same date again and again. A Count of 0 means no count limit
  // of its own, which leaves MaxOccurrences as the cap.
  FRecurrence.Interval = std::max(1, Value.Interval);
  FRecurrence.Count = std::max(0, Value.Count);
  Changed();
}
// Every setter ends here, so one call can repaint the scheduler and raise OnEventModified.
void TSchedulerEvent::Changed() { FOwner->EventChanged(this); }

Variant TSchedulerEvent::CustomValue(const std::u16string& Name) const {
  int32_t I = FOwner->CustomFieldIndex(Name);
  if (I < 0) throw EInvalidOperation(u"Unknown custom field " + Name);
  // FValues grows only when a value is set, so a field added later, or never set on this event,
  // reads as an empty variant.
  return static_cast<size_t>(I) < FValues.size() ? FValues[I] : Variant();
}

void TSchedulerEvent::SetCustomValue(const std::u16string& Name, const Variant& Value) {
  int32_t I = FOwner->CustomFieldIndex(Name);
  if (I < 0) throw EInvalidOperation(u"Unknown custom field " + Name);
  if (!FitsField(FOwner->CustomFieldType(I), Value))
    throw EInvalidOperation(u"The value does not fit the custom field " + Name);
  // Lower fields not yet set are filled with empty variants.
  if (FValues.size() <= static_cast<size_t>(I)) FValues.resize(I + 1);
  FValues[I] = Value;
  Changed();
}

// Answers the start times, in ascending order, of the occurrences that touch From up to but not
// including To. The series is walked from its first occurrence on each call, because Count also
// covers those before From; a far range of a long series therefore costs more.
std::vector<double> TSchedulerEvent::Occurrences(double From, double To) const {
  std::vector<double> Out;
  const double Length = FFinish - FStart;
  // An occurrence that ends exactly at From does not touch the range, but a zero-length one that
  // starts at From does.
  auto Overlaps = [&](double S) { return S < To && (Length > 0 ? S + Length > From : S >= From); };
  const TSchedulerRecurrence& R = FRecurrence;
  if (R.Kind == rkNone) {
    if (Overlaps(FStart)) Out.push_back(FStart);
    return Out;
  }
  // The end date counts as a whole day: an EndDate of 45000.5 gives a limit of 45001, so an
  // occurrence late on day 45000 is still taken.
  const double Limit = R.EndDate > 0 ? DayOf(R.EndDate) + 1.0 : 1e300;
  const int32_t MaxCount = R.Count > 0 ? std::min(R.Count, TSchedulerRecurrence::MaxOccurrences) : TSchedulerRecurrence::MaxOccurrences;
  const double TimeOfDay = FStart - DayOf(FStart);
  const TDateTimeParts P = DecodeDateTime(FStart);
  int32_t N = 0;
  // Answers false once the series is over.
  auto Take = [&](double S) {
    // Stopping at To is right only because candidates arrive in ascending order; a new recurrence
    // kind must keep that order.
    if (S >= Limit || S >= To || N >= MaxCount) return false;
    // Counted before the overlap test, so occurrences ahead of From use up Count too.
    ++N;
    if (Overlaps(S)) Out.push_back(S);
    return true;
  };
  const int32_t Step = std::max(1, R.Interval);
  switch (R.Kind) {
    case rkDaily:
      // Each start is computed from FStart rather than from the one before, so rounding does not
      // build up. The loop has no bound of its own and ends when Take refuses, at the latest at
      // MaxCount.
      for (int64_t K = 0;; ++K)
        if (!Take(FStart + static_cast<double>(K * Step))) break;
      break;
    case rkWeekly: {
      // With no weekdays chosen the series repeats on the weekday of its start.
      TDaysOfWeek Days = R.Days.Empty() ? TDaysOfWeek{DayOfWeekOf(FStart)} : R.Days;
      // Weeks are stepped from the Monday of the starting week, so an interval of 2 skips whole
      // calendar weeks. A start on Wednesday 45000 gives Monday 44998; with Monday and Wednesday
      // chosen the series runs 45000, 45012, 45014.
      const double Monday = DayOf(FStart) - static_cast<int32_t>(DayOfWeekOf(FStart));
      for (int64_t W = 0;; ++W) {
        bool Going = true;
        for (int D = dwMonday; D <= dwSunday && Going; ++D) {
          if (!Days.Contains(static_cast<TDayOfWeek>(D))) continue;
          double S = Monday + static_cast<double>(W * 7 * Step + D) + TimeOfDay;
          // Chosen weekdays earlier in the first week than the start are passed over without being
          // counted.
          if (S < FStart - Tiny) continue;
          Going = Take(S);
        }
        if (!Going) break;
      }
      break;
    }
    case rkMonthly:
    case rkYearly:
      for (int64_t K = 0; K < 12 * 10000; ++K) {
        int64_t Months = R.Kind == rkMonthly ? K * Step : K * Step * 12;
        // Months are counted from 0 for the carry: November plus 3 gives 10 + 3 = 13, so one year
        // on and month 13 % 12 + 1 = 2, February.
        int64_t Y = P.Year + (P.Month - 1 + Months) / 12, M = (P.Month - 1 + Months) % 12 + 1;
        if (Y > 9999) break;
        // A skipped month does not use up Count either: a monthly series from 31 January goes on
        // to 31 March, and a yearly one from 29 February falls in leap years only.
        double Day;
        // A month without the day has no occurrence.
        if (!TryEncodeDate(static_cast<int32_t>(Y), static_cast<int32_t>(M), P.Day, Day)) continue;
        if (!Take(Day + TimeOfDay)) break;
      }
      break;
    default: break;
  }
  return Out;
}

// ---- the widget

class TSchedulerWidget : public QWidget {
 public:
  explicit TSchedulerWidget(TScheduler* Owner) : FOwner(Owner) { setFocusPolicy(Qt::StrongFocus); }

 protected:
  static TPoint At(QMouseEvent* E) {
    QPoint P = E->position().toPoint();
    return TPoint{P.x(), P.y()};
  }
  void mousePressEvent(QMouseEvent* E) override {
    if (E->button() != Qt::LeftButton) return;
    TPoint P = At(E);
    FOwner->CallEvent([&] { FOwner->MouseDown(P); });
  }
  void mouseMoveEvent(QMouseEvent* E) override {
    if (!(E->buttons() & Qt::LeftButton)) return;
    TPoint P = At(E);
    FOwner->CallEvent([&] { FOwner->MouseMove(P); });
  }
  void mouseReleaseEvent(QMouseEvent* E) override {
    if (E->button() != Qt::LeftButton) return;
    TPoint P = At(E);
    FOwner->CallEvent([&] { FOwner->MouseUp(P); });
  }
  // Qt delivers the second press of a double click as this event and not as a press, so no drag
  // starts and the release that follows finds nothing to apply.
  void mouseDoubleClickEvent(QMouseEvent* E) override {
    TPoint P = At(E);
    FOwner->CallEvent([&] { FOwner->DblClick(P); });
  }
  void paintEvent(QPaintEvent*) override;

 private:
  TScheduler* FOwner;
};

// Draws on whatever painter it is handed, which lets the widget and the printed page share one
// drawing.
struct TSchedulerPainter {
  static void Paint(const TScheduler& S, QPainter& P);
};

void TSchedulerWidget::paintEvent(QPaintEvent*) {
  QPainter Painter(this);
  TSchedulerPainter::Paint(*FOwner, Painter);
}

// ---- the scheduler

TScheduler::TScheduler(TComponent* AOwner) : TWinControl(AOwner) {
  AttachPeer(std::make_unique<TControlPeer>(this, new TSchedulerWidget(this)));
  SetBounds(0, 0, 640, 480);
  SetColor(clWindow);
  double Today = DayOf(Clock().Now());
  SelectDays(Today, Today);
}

// Gives the navigator its own handler back; the one installed by SetDateNavigator holds this
// pointer and must not outlive the scheduler.
TScheduler::~TScheduler() { SetDateNavigator(nullptr); }

void TScheduler::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent == FNavigator) {
    // The navigator is going away, so it is forgotten without being touched; restoring its handler
    // through SetDateNavigator would work on a dying object.
    FNavigator = nullptr;
    FNavigatorHandler = nullptr;
  }
  TWinControl::Notification(AComponent, Operation);
}

void TScheduler::AddCustomField(const std::u16string& Name, TSchedulerFieldType Type) {
  if (Name.empty() || CustomFieldIndex(Name) >= 0) throw EInvalidOperation(u"Duplicate custom field " + Name);
  // The position here is the index into each event's FValues, so fields are appended; inserting or
  // removing one would shift the stored values.
  FFields.push_back(TField{Name, Type});
}

int32_t TScheduler::CustomFieldIndex(const std::u16string& Name) const {
  for (size_t I = 0; I < FFields.size(); ++I)
    if (SameName16(FFields[I].Name, Name)) return static_cast<int32_t>(I);
  return -1;
}

// The scheduler owns the event, and the pointer stays good while the list grows, until DeleteEvent
// or ClearEvents. A later event is painted over an earlier one. Creation does not raise
// OnEventModified.
TSchedulerEvent* TScheduler::CreateEvent() {
  FEvents.push_back(std::unique_ptr<TSchedulerEvent>(new TSchedulerEvent(this)));
  Invalidate();
  return FEvents.back().get();
}

void TScheduler::DeleteEvent(TSchedulerEvent* Event) {
  // A drag on this event is dropped first, or MouseUp would use a freed event.
  if (FDragEvent == Event) {
    FDragEvent = nullptr;
    FDrag = dkNone;
  }
  FEvents.erase(std::remove_if(FEvents.begin(), FEvents.end(), [&](auto& E) { return E.get() == Event; }), FEvents.end());
  Invalidate();
}

void TScheduler::ClearEvents() {
  FDragEvent = nullptr;
  FDrag = dkNone;
  FEvents.clear();
  Invalidate();
}

void TScheduler::EndUpdate() {
  // Updates nest and only the outermost end repaints; an end without a begin is ignored.
  if (FUpdating > 0 && --FUpdating == 0) Invalidate();
}

void TScheduler::EventChanged(TSchedulerEvent* Event) {
  // Inside an update OnEventModified is not raised, nor is it made up for later; EndUpdate only
  // repaints.
  if (FUpdating > 0) return;
  Invalidate();
  if (OnEventModified) OnEventModified(this, Event);
}

void TScheduler::SetViewKind(TSchedulerViewKind Value) {
  FViewKind = Value;
  // The same selection can span another range in the new view. The repaint below is still needed,
  // since ShowRange does nothing when the range happens to stay the same.
  SelectDays(FSelStart, FSelFinish);
  Invalidate();
}

void TScheduler::SetYearScale(int32_t Value) {
  // Rounds up to the next supported span: 4 becomes 6, and 7 or more becomes 12.
  FYearScale = Value <= 3 ? 3 : Value <= 6 ? 6 : 12;
  SelectDays(FSelStart, FSelFinish);
}

void TScheduler::SetFirstVisibleHour(int32_t Value) {
  FFirstHour = std::clamp(Value, 0, 23);
  Invalidate();
}

void TScheduler::SetHideWeekend(bool Value) {
  FHideWeekend = Value;
  Invalidate();
}

// The ends may come in either order and are cut to whole days. The selection is kept as given,
// while the shown range is widened or capped to suit the view.
void TScheduler::SelectDays(double Start, double Finish) {
  int32_t S = DayOf(std::min(Start, Finish)), F = DayOf(std::max(Start, Finish));
  FSelStart = S;
  FSelFinish = F;
  double First = S, Last = F;
  switch (FViewKind) {
    // A day view shows at most 14 columns.
    case svDay: Last = std::min(F, S + 13); break;
    case svWeek:
      // Widened to Monday through Sunday: Wednesday 45000 shows 44998 to 45004.
      First = S - static_cast<int32_t>(DayOfWeekOf(S));
      Last = First + 6;
      break;
    case svWeeks:
      First = S - static_cast<int32_t>(DayOfWeekOf(S));
      Last = F - static_cast<int32_t>(DayOfWeekOf(F)) + 6;
      // At most a year of weeks.
      Last = std::min(Last, First + 52 * 7 - 1);
      break;
    case svYear: {
      TDateTimeParts P = DecodeDateTime(S);
      First = EncodeDate(P.Year, P.Month, 1);
      // Finds the first month after the span, and the day before it is the last one shown: from
      // November with a scale of 3 that is 1 February, so the range ends on 31 January. If that
      // date cannot be encoded, 365 days are added instead.
      int32_t Y = P.Year + (P.Month - 1 + FYearScale) / 12, M = (P.Month - 1 + FYearScale) % 12 + 1;
      double Next;
      Last = TryEncodeDate(Y, M, 1, Next) ? Next - 1 : First + 365;
      break;
    }
  }
  // FSyncing breaks the circle: SetSelection may call NavigatorChanged, which would otherwise
  // select again. The navigator receives the selected days, not the wider shown range.
  if (FNavigator != nullptr && !FSyncing &&
      (FNavigator->SelectionStart() != FSelStart || FNavigator->SelectionFinish() != FSelFinish)) {
    FSyncing = true;
    FNavigator->SetSelection(FSelStart, FSelFinish);
    FSyncing = false;
  }
  ShowRange(First, Last);
}

void TScheduler::ShowRange(double First, double Last) {
  // An unchanged range returns early, so OnShownRangeChanged reports real changes only, and by
  // then FFirst and FLast already hold the new range.
  if (First == FFirst && Last == FLast) return;
  FFirst = First;
  FLast = Last;
  Invalidate();
  if (OnShownRangeChanged) CallEvent([&] { OnShownRangeChanged(this, FFirst, FLast); });
}

// Puts the old navigator's handler back before hooking the new one. The new navigator's own
// handler is saved and called after ours; one assigned to it while linked would replace the hook
// and cut the link.
void TScheduler::SetDateNavigator(TDateNavigator* Value) {
  if (Value == FNavigator) return;
  if (FNavigator != nullptr) {
    FNavigator->OnSelectionChanged = FNavigatorHandler;
    RemoveFreeNotification(FNavigator);
  }
  FNavigator = Value;
  FNavigatorHandler = nullptr;
  if (FNavigator == nullptr) return;
  FreeNotification(FNavigator);
  FNavigatorHandler = FNavigator->OnSelectionChanged;
  FNavigator->OnSelectionChanged = [this](TObject* Sender) { NavigatorChanged(Sender); };
  PushHolidaysToNavigator();
  // On linking, the navigator's selection wins over the scheduler's.
  SelectDays(FNavigator->SelectionStart(), FNavigator->SelectionFinish());
}

void TScheduler::NavigatorChanged(TObject* Sender) {
  if (!FSyncing && FNavigator != nullptr) {
    FSyncing = true;
    SelectDays(FNavigator->SelectionStart(), FNavigator->SelectionFinish());
    FSyncing = false;
  }
  // The saved handler runs even while syncing, so it also hears of selections that came from the
  // scheduler.
  if (FNavigatorHandler) FNavigatorHandler(Sender);
}

void TScheduler::AddHoliday(const std::u16string& Location, double Date, const std::u16string& Name, TColor Color) {
  // Holidays of every location are kept; FHolidayLocation decides which of them show, so switching
  // the location needs no reload.
  FHolidays.push_back(THoliday{Location, DayOf(Date), Name, Color});
  PushHolidaysToNavigator();
  Invalidate();
}

void TScheduler::SetHolidayLocation(const std::u16string& Value) {
  FHolidayLocation = Value;
  PushHolidaysToNavigator();
  Invalidate();
}

// The first holiday added for the day wins, and clNone means there is none.
TColor TScheduler::HolidayColor(double Date) const {
  int32_t D = DayOf(Date);
  for (const THoliday& H : FHolidays)
    if (H.Day == D && SameName16(H.Location, FHolidayLocation)) return H.Color;
  return clNone;
}

void TScheduler::PushHolidaysToNavigator() {
  if (FNavigator == nullptr) return;
  // The navigator's list is replaced as a whole, including holidays put there by others.
  FNavigator->ClearHolidays();
  for (const THoliday& H : FHolidays)
    if (SameName16(H.Location, FHolidayLocation)) FNavigator->AddHoliday(H.Day, H.Color);
}

// ---- geometry

int32_t TScheduler::DayColumns() const {
  if (FViewKind == svDay) return static_cast<int32_t>(FLast - FFirst) + 1;
  if (FViewKind == svWeek) return FHideWeekend ? 5 : 7;
  return FHideWeekend ? 5 : 7;
}

double TScheduler::ColumnDay(int32_t Index) const { return FFirst + Index; }

// Answers -1 for a day outside the range or a hidden weekend. A shown week starts on Monday, so
// indexes 5 and 6 are the weekend; the day view keeps its weekends.
int32_t TScheduler::ColumnOf(double Day) const {
  int32_t D = DayOf(Day);
  if (D < FFirst || D > FLast) return -1;
  int32_t I = static_cast<int32_t>(D - FFirst);
  if (FViewKind == svWeek && FHideWeekend && I >= 5) return -1;
  return I;
}

// An empty rectangle means the day is not shown, so callers test the width. In the day and week
// views it is the full column, header included. Integer division can leave a narrow unused strip
// at the right or bottom.
TRect TScheduler::DayRect(double Date) const {
  int32_t D = DayOf(Date);
  if (D < FFirst || D > FLast) return TRect{};
  int32_t W = ClientWidth(), H = ClientHeight();
  switch (FViewKind) {
    case svDay:
    case svWeek: {
      int32_t I = ColumnOf(D);
      if (I < 0) return TRect{};
      int32_t ColW = (W - TimeRulerWidth) / std::max(1, DayColumns());
      return TRect{TimeRulerWidth + I * ColW, 0, TimeRulerWidth + (I + 1) * ColW, H};
    }
    case svWeeks: {
      int32_t Weeks = static_cast<int32_t>(FLast - FFirst + 1) / 7;
      int32_t Row = static_cast<int32_t>(D - FFirst) / 7, Col = static_cast<int32_t>(DayOfWeekOf(D));
      if (FHideWeekend && Col >= 5) return TRect{};
      int32_t CellW = W / DayColumns(), CellH = (H - HeaderHeight) / std::max(1, Weeks);
      return Bounds(Col * CellW, HeaderHeight + Row * CellH, CellW, CellH);
    }
    case svYear: {
      TDateTimeParts P = DecodeDateTime(D), F = DecodeDateTime(FFirst);
      // One row per month, counted across the year end: from November 2024, January 2025 is 12 + 1
      // - 11 = row 2. Each row has 31 cells, so shorter months leave the last ones blank.
      int32_t Row = (P.Year - F.Year) * 12 + P.Month - F.Month;
      int32_t CellW = (W - YearLabelWidth) / 31, CellH = (H - HeaderHeight) / std::max(1, FYearScale);
      return Bounds(YearLabelWidth + (P.Day - 1) * CellW, HeaderHeight + Row * CellH, CellW, CellH);
    }
  }
  return TRect{};
}

// An occurrence is placed only on the day it starts. In the day and week views one that runs past
// midnight is cut at 24:00, so 22:00 to 02:00 fills just the last two hours.
TRect TScheduler::EventRect(const TSchedulerEvent* Event, double OccurrenceStart) const {
  const double Length = Event->Finish() - Event->Start();
  TRect Day = DayRect(OccurrenceStart);
  if (Day.Width() <= 0) return TRect{};
  if (FViewKind == svDay || FViewKind == svWeek) {
    if (Event->AllDay()) return TRect{Day.Left + 2, HeaderHeight, Day.Right - 2, HeaderHeight + AllDayHeight};
    const int32_t Top0 = HeaderHeight + AllDayHeight;
    double StartHours = (OccurrenceStart - DayOf(OccurrenceStart)) * 24;
    double EndHours = std::min(24.0, StartHours + Length * 24);
    auto Y = [&](double Hours) { return Top0 + static_cast<int32_t>(std::lround((Hours - FFirstHour) * HourHeight)); };
    // At least 4 pixels high, so a zero-length event can still be seen and hit.
    int32_t Top = Y(StartHours), Bottom = std::max(Y(EndHours), Top + 4);
    return TRect{Day.Left + 2, Top, Day.Right - 2, Bottom};
  }
  // One line per event in the day's cell, in store order.
  int32_t Line = 0;
  int32_t D = DayOf(OccurrenceStart);
  // The range also returns events running over from the day before, hence the check that the
  // occurrence starts on this day. Only events stored ahead of this one push it down.
  for (const auto& E : FEvents) {
    if (E.get() == Event) break;
    for (double S : E->Occurrences(D, D + 1.0))
      if (DayOf(S) == D) ++Line;
  }
  if (FViewKind == svYear) {
    // All events of a day share one bar at the foot of the cell, so the last in store order covers
    // the others.
    int32_t Bar = std::max(3, Day.Height() / 4);
    return TRect{Day.Left + 1, Day.Bottom - Bar, Day.Right - 1, Day.Bottom - 1};
  }
  int32_t Top = Day.Top + WeeksLineHeight + Line * WeeksLineHeight;
  if (Top + WeeksLineHeight > Day.Bottom) return TRect{};
  return TRect{Day.Left + 2, Top, Day.Right - 2, Top + WeeksLineHeight - 1};
}

TSchedulerEvent* TScheduler::EventAtPos(TPoint Pos, double* OccurrenceStart) const {
  // Searched backwards because later events are painted on top; where two overlap, the visible one
  // is hit.
  for (auto It = FEvents.rbegin(); It != FEvents.rend(); ++It) {
    for (double S : (*It)->Occurrences(FFirst, FLast + 1)) {
      TRect R = EventRect(It->get(), S);
      if (Pos.X >= R.Left && Pos.X < R.Right && Pos.Y >= R.Top && Pos.Y < R.Bottom) {
        if (OccurrenceStart != nullptr) *OccurrenceStart = S;
        return It->get();
      }
    }
  }
  return nullptr;
}

// Outside the day and week views the answer is the day's midnight, so drags there move by whole
// days.
bool TScheduler::TimeAtPos(TPoint Pos, double& When) const {
  for (double D = FFirst; D <= FLast; D += 1) {
    TRect R = DayRect(D);
    if (Pos.X < R.Left || Pos.X >= R.Right || Pos.Y < R.Top || Pos.Y >= R.Bottom) continue;
    When = D;
    if (FViewKind == svDay || FViewKind == svWeek) {
      double Hours = FFirstHour + double(Pos.Y - HeaderHeight - AllDayHeight) / HourHeight;
      // Points in the header or far below the grid still give a time within the day, the last
      // being 23:45.
      Hours = std::clamp(Hours, 0.0, 24.0 - 0.25);
      // Rounds down to the quarter hour: 9.6 hours is 38.4 quarters, so 38, which is 9:30.
      When = D + std::floor(Hours * 4) * Quarter;
    }
    return true;
  }
  return false;
}

// ---- mouse

void TScheduler::MouseDown(TPoint Pos) {
  FDrag = dkNone;
  double Occurrence = 0;
  TSchedulerEvent* E = EventAtPos(Pos, &Occurrence);
  double When;
  if (E == nullptr || !TimeAtPos(Pos, When)) return;
  TRect R = EventRect(E, Occurrence);
  bool DayViews = FViewKind == svDay || FViewKind == svWeek;
  // The bottom 4 pixels of a timed event resize it and the rest moves it; an event at the minimum
  // height can therefore only be resized.
  FDrag = DayViews && !E->AllDay() && Pos.Y >= R.Bottom - 4 ? dkSize : dkMove;
  FDragEvent = E;
  FDragOccurrence = Occurrence;
  FDragFromTime = When;
  FDragFrom = Pos;
}

void TScheduler::MouseMove(TPoint Pos) { (void)Pos; }

void TScheduler::MouseUp(TPoint Pos) {
  // The drag state is taken and cleared first, so every early return and any handler called below
  // leaves no drag behind.
  TDragKind Kind = FDrag;
  TSchedulerEvent* E = FDragEvent;
  FDrag = dkNone;
  FDragEvent = nullptr;
  double When;
  if (Kind == dkNone || E == nullptr || !TimeAtPos(Pos, When)) return;
  // The pointer's shift is applied, not its position, so odd minutes survive: grabbed at 9:30 and
  // dropped at 11:00, an event from 9:10 moves to 10:40.
  double Delta = std::round((When - FDragFromTime) / Quarter) * Quarter;
  if (std::fabs(Delta) < Tiny) return;
  // A read-only event stays where it is whatever the handlers would say.
  if (E->ReadOnly()) return;
  // Works on the event's own times, not the occurrence's, so dragging any occurrence shifts the
  // whole series.
  double NewStart = E->Start(), NewFinish = E->Finish();
  if (Kind == dkMove) {
    NewStart += Delta;
    NewFinish += Delta;
  } else {
    // Resizing keeps at least a quarter hour, even when the edge is dropped above the start.
    NewFinish = std::max(NewStart + Quarter, NewFinish + Delta);
  }
  bool Allow = true;
  const TSchedulerMoveEvent& Before = Kind == dkMove ? OnBeforeDrag : OnBeforeSizing;
  if (Before) Before(this, E, NewStart, NewFinish, Allow);
  if (!Allow) return;
  E->SetTimes(NewStart, NewFinish);
}

void TScheduler::DblClick(TPoint Pos) {
  TSchedulerEvent* E = EventAtPos(Pos);
  if (E != nullptr && OnEventDblClick) OnEventDblClick(this, E);
}

// ---- painting and printing

void TSchedulerPainter::Paint(const TScheduler& S, QPainter& P) {
  const int32_t W = S.ClientWidth(), H = S.ClientHeight();
  P.fillRect(QRect(0, 0, W, H), QColorOf(S.Color()));
  TFont Font;
  P.setFont(QtFont(Font));
  const QColor Grid(200, 200, 200), Text(0, 0, 0);
  auto Fill = [&](const TRect& R, QColor C) { P.fillRect(QtRect(R), C); };
  const bool DayViews = S.FViewKind == svDay || S.FViewKind == svWeek;
  for (double D = S.FFirst; D <= S.FLast; D += 1) {
    TRect R = S.DayRect(D);
    if (R.Width() <= 0) continue;
    TColor Holiday = S.HolidayColor(D);
    TDateTimeParts Parts = DecodeDateTime(D);
    // A holiday colour takes precedence over the weekend grey.
    if (Holiday != clNone) Fill(R, QtColor(Holiday));
    else if (DayOfWeekOf(D) >= dwSaturday) Fill(R, QColor(240, 240, 240));
    P.setPen(Grid);
    // Qt's one-pixel outline reaches one pixel past the right and bottom, so the rectangle is
    // shrunk to stay in its cell.
    P.drawRect(QtRect(TRect{R.Left, R.Top, R.Right - 1, R.Bottom - 1}));
    P.setPen(Text);
    if (DayViews) {
      std::u16string Head = std::u16string(DayNames[DayOfWeekOf(D)]) + u" " + TwoDigits(Parts.Day) + u"/" + TwoDigits(Parts.Month);
      P.drawText(QRect(R.Left, 0, R.Width(), TScheduler::HeaderHeight), Qt::AlignCenter, ToQString(Head));
    } else {
      P.drawText(QRect(R.Left + 2, R.Top, R.Width() - 4, 14), Qt::AlignLeft | Qt::AlignTop,
                 QString::number(Parts.Day));
    }
  }
  if (DayViews) {
    P.setPen(Grid);
    // Runs through 24 to draw the line that closes the day, labelled 00:00.
    for (int32_t Hour = S.FFirstHour; Hour <= 24; ++Hour) {
      int32_t Y = TScheduler::HeaderHeight + AllDayHeight + (Hour - S.FFirstHour) * TScheduler::HourHeight;
      if (Y > H) break;
      P.drawLine(0, Y, W, Y);
      P.setPen(Text);
      P.drawText(QRect(0, Y, TScheduler::TimeRulerWidth - 4, 14), Qt::AlignRight | Qt::AlignTop,
                 ToQString(TwoDigits(Hour % 24) + u":00"));
      P.setPen(Grid);
    }
  } else if (S.FViewKind == svYear) {
    P.setPen(Text);
    TDateTimeParts F = DecodeDateTime(S.FFirst);
    int32_t CellH = (H - TScheduler::HeaderHeight) / std::max(1, S.FYearScale);
    for (int32_t Row = 0; Row < S.FYearScale; ++Row) {
      int32_t M = (F.Month - 1 + Row) % 12;
      P.drawText(QRect(2, TScheduler::HeaderHeight + Row * CellH, TScheduler::YearLabelWidth - 4, CellH),
                 Qt::AlignLeft | Qt::AlignVCenter, ToQString(std::u16string(MonthNames[M]).substr(0, 3)));
    }
    P.drawText(QRect(0, 0, W, TScheduler::HeaderHeight), Qt::AlignCenter, QString::number(F.Year));
  } else {
    P.setPen(Text);
    // Must divide the width as DayRect does, or the day names drift away from their columns.
    int32_t CellW = W / S.DayColumns();
    for (int32_t C = 0; C < S.DayColumns(); ++C)
      P.drawText(QRect(C * CellW, 0, CellW, TScheduler::HeaderHeight), Qt::AlignCenter, ToQString(DayNames[C]));
  }
  for (const auto& E : S.FEvents) {
    for (double Start : E->Occurrences(S.FFirst, S.FLast + 1)) {
      TRect R = S.EventRect(E.get(), Start);
      if (R.Width() <= 0) continue;
      P.setPen(QColor(90, 90, 90));
      P.setBrush(QtColor(E->Color()));
      P.drawRect(QtRect(TRect{R.Left, R.Top, R.Right - 1, R.Bottom - 1}));
      if (S.FViewKind == svYear) continue;
      P.setPen(Text);
      QString Caption = ToQString(E->Caption());
      if (DayViews && !E->AllDay()) {
        // Rounded to the minute because day fractions are inexact. 23:59:40 rounds to 1440, which
        // the remainder turns into 00:00 instead of 24:00.
        int32_t Minutes = static_cast<int32_t>(std::lround((Start - DayOf(Start)) * 1440)) % 1440;
        Caption = ToQString(TwoDigits(Minutes / 60) + u":" + TwoDigits(Minutes % 60) + u" ") + Caption;
      }
      P.drawText(QtRect(R).adjusted(3, 1, -3, -1), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, Caption);
    }
  }
}

bool TScheduler::PrintView() {
  TPrintJob Job;
  Job.SetTitle(u"Scheduler");
  Job.SetOrientation(poLandscape);
  Job.SetPageCount(1);
  // The handler refers to the local Job and to this scheduler, so it is valid only until PrintView
  // returns.
  Job.OnPaintPage = [this, &Job](int32_t, TCanvas& Canvas) {
    TCanvasTarget* Target = CanvasTargetOf(Canvas);
    QPainter* Painter = Target != nullptr ? Target->BeginPaint() : nullptr;
    if (Painter == nullptr) return;
    constexpr int32_t Margin = 48;
    // The smaller ratio fits both directions without distortion: a 1000 by 700 area and a 640 by
    // 480 view give 1.56 and 1.46, so 1.46 is used.
    double Scale = std::min(double(Job.PageWidth() - 2 * Margin) / std::max(1, ClientWidth()),
                            double(Job.PageHeight() - 2 * Margin) / std::max(1, ClientHeight()));
    // Moved before scaling, so the margin stays 48 page units whatever the scale.
    Painter->translate(Margin, Margin);
    Painter->scale(Scale, Scale);
    // On screen the widget's edge cuts off long columns; on paper this clip does, keeping them out
    // of the margin.
    Painter->setClipRect(QRect(0, 0, ClientWidth(), ClientHeight()));
    TSchedulerPainter::Paint(*this, *Painter);
    Target->EndPaint();
  };
  return Job.Print();
}

}  // namespace kvr
