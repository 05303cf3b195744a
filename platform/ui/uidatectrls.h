// Date controls: the date edit and the date-time picker (a text edit with a drop-down calendar that has
// a Today button) and the date navigator (several months in rows and columns, weeks from Monday, a
// range picked by dragging, holidays filled in their colours). Dates are host date-times (days since
// 1899-12-30), converted only where the window system shows them. GUI thread only.
#pragma once

#include "platform/ui/uicontrols.h"

#include <cstdint>
#include <map>
#include <set>
#include <vector>
#include <string>

namespace kvr {

// What the date edit and the picker share. MinDate and MaxDate of 0 mean no limit; a date outside the
// limits is refused, typed or set, and the shown date stays.
class TCustomDateEdit : public TWinControl {
 public:
  std::u16string ClassName() const override { return u"TCustomDateEdit"; }
  // The date and time shown.
  double DateTime() const;
  void SetDateTime(double Value);
  // The day (the whole part); setting it keeps the time.
  double Date() const;
  void SetDate(double Value);
  // The time of day (the fraction); setting it keeps the day.
  double Time() const;
  void SetTime(double Value);
  double MinDate() const { return FMinDate; }
  void SetMinDate(double Value);
  double MaxDate() const { return FMaxDate; }
  void SetMaxDate(double Value);
  // Shows today's date by Clock(), as the calendar's Today button does.
  void GoToday();
  std::u16string Text() const;
  // Opens the drop-down calendar (nothing while read-only or showing no date); whether it shows.
  void DropDown();
  bool DroppedDown() const;

  TNotifyEvent OnChange;

 protected:
  // ShowTime: the edit shows the time of day with the date.
  TCustomDateEdit(TComponent* AOwner, bool ShowTime);
  // Which parts the text shows and edits, in the formats of FormatSettings().
  void SetShownParts(bool ShowDate, bool ShowTime);

 private:
  bool InLimits(double Day) const;
  void ApplyLimits();
  double FMinDate = 0, FMaxDate = 0;
};

class TDateEdit : public TCustomDateEdit {
 public:
  explicit TDateEdit(TComponent* AOwner) : TCustomDateEdit(AOwner, false) {}
  std::u16string ClassName() const override { return u"TDateEdit"; }
};

enum TDateTimeKind : uint8_t { dtkDate, dtkTime };

class TDateTimePicker : public TCustomDateEdit {
 public:
  explicit TDateTimePicker(TComponent* AOwner) : TCustomDateEdit(AOwner, false) {}
  std::u16string ClassName() const override { return u"TDateTimePicker"; }
  // dtkTime shows and edits the time of day instead of the date.
  TDateTimeKind Kind() const { return FKind; }
  void SetKind(TDateTimeKind Value);

 private:
  TDateTimeKind FKind = dtkDate;
};

// Months shown RowCount x ColCount from the month of Date(), each a grid of six weeks from Monday.
// A press on a day selects it; dragging with the button held extends the range from there, across
// months too. SelectionStart is never after SelectionFinish.
class TDateNavigator : public TWinControl {
 public:
  explicit TDateNavigator(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TDateNavigator"; }
  // A day of the first month shown.
  double Date() const { return FDate; }
  void SetDate(double Value);
  int32_t RowCount() const { return FRowCount; }
  void SetRowCount(int32_t Value);
  int32_t ColCount() const { return FColCount; }
  void SetColCount(int32_t Value);
  double SelectionStart() const { return FSelStart; }
  double SelectionFinish() const { return FSelFinish; }
  // Selects the days from Start to Finish (either order); OnSelectionChanged runs when that changes.
  void SetSelection(double Start, double Finish);
  // With MultiSelect, a press with Ctrl adds a day to the selection (a second one takes it out again);
  // a plain press or SetSelection starts a new selection. SelectedDays holds the range and those days.
  bool MultiSelect() const { return FMultiSelect; }
  void SetMultiSelect(bool Value) { FMultiSelect = Value; }
  // The selected days, ascending.
  std::vector<double> SelectedDays() const;
  // A day filled in Colour (whatever time the value holds).
  void AddHoliday(double Day, TColor Colour);
  void ClearHolidays();
  // Where Day is drawn, in the navigator's coordinates; empty when no month shown holds it.
  TRect DayRect(double Day) const;
  // The day drawn at Pos; false when none is.
  bool DateAtPos(TPoint Pos, double& Day) const;

  TNotifyEvent OnSelectionChanged;

 private:
  friend class TDateNavigatorWidget;
  struct TMonthCell {
    int32_t Year, Month;
    TRect Bounds;
  };
  TMonthCell MonthCell(int32_t Index) const;
  int32_t TitleHeight() const;
  void Pressed(TPoint Pos, bool Extend, bool Toggle = false);
  bool DaySelected(double Day) const;
  double FDate;
  int32_t FRowCount = 1, FColCount = 1;
  double FSelStart, FSelFinish;
  double FAnchor = 0;
  std::map<int32_t, TColor> FHolidays;
  bool FMultiSelect = false;
  std::set<int32_t> FPickedDays;
};

}  // namespace kvr
