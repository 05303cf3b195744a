/*
 * Two date controls over Qt widgets: an edit for a date, a time or both, and a calendar of several
 * months painted here. Values are date-times whose whole part is the day and whose fraction is the
 * time of day. The edit keeps its value in the Qt widget, so its getters read from there and its
 * setters pass through the limit check in SetDateTime. The calendar keeps its own state; mouse
 * events go to Pressed, which finds the day and changes the selection, and the repaint reads it
 * back. MonthCell and DayRect give the geometry to both painting and hit testing, so the two
 * agree.
 */
#include "platform/ui/uidatectrls.h"

#include "platform/component/cmpclock.h"
#include "platform/rtl/rtldatetime.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/uipeer.h"

#include <QBoxLayout>
#include <QCalendarWidget>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include <algorithm>
#include <cmath>

namespace kvr {

namespace {

// Host date-times and the window system's, without time zones: a day is a day.
QDateTime ToQDateTime(double Value) {
  TTimeStamp Stamp;
  // A value that cannot be converted shows as midnight on 30 December 1899.
  if (!TryDateTimeToTimeStamp(Value, Stamp)) return QDateTime(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
  // Stamp.Date counts 1 January of year 1 as day 1, hence the minus one here and the plus one in
  // FromQDateTime. UTC has no daylight-saving gaps, so each time of day exists on each date.
  return QDateTime(QDate(1, 1, 1).addDays(Stamp.Date - 1), QTime::fromMSecsSinceStartOfDay(Stamp.Time), Qt::UTC);
}

double FromQDateTime(const QDateTime& Value) {
  TTimeStamp Stamp;
  Stamp.Date = static_cast<int32_t>(QDate(1, 1, 1).daysTo(Value.date()) + 1);
  Stamp.Time = Value.time().msecsSinceStartOfDay();
  return TimeStampToDateTime(Stamp);
}

QDate ToQDate(double Day) { return ToQDateTime(Day).date(); }

// Drops the time of day: 45000.75 gives 45000.
int32_t DayNumber(double Value) { return static_cast<int32_t>(std::floor(Value)); }

// A format of the platform (y, m, d, h, n, s, z; quoted literals) as the window system's edit takes it.
QString QtFormat(const std::u16string& Format) {
  // Minutes are n here and m in Qt, months the reverse, so "dd/mm/yyyy hh:nn" becomes "dd/MM/yyyy
  // HH:mm". Letters are matched without regard to case.
  QString Result;
  for (size_t I = 0; I < Format.size(); ++I) {
    char16_t C = Format[I];
    char16_t Lower = C >= u'A' && C <= u'Z' ? static_cast<char16_t>(C - u'A' + u'a') : C;
    if (C == u'"' || C == u'\'') {
      size_t End = Format.find(C, I + 1);
      // A literal without its closing quote runs to the end of the format.
      if (End == std::u16string::npos) End = Format.size();
      Result += QLatin1Char('\'') + ToQString(std::u16string_view(Format).substr(I + 1, End - I - 1)) + QLatin1Char('\'');
      // Lands on the closing quote; the loop's increment then steps past it.
      I = End;
      continue;
    }
    switch (Lower) {
      case u'y': Result += QLatin1Char('y'); break;
      case u'm': Result += QLatin1Char('M'); break;
      case u'd': Result += QLatin1Char('d'); break;
      case u'h': Result += QLatin1Char('H'); break;
      case u'n': Result += QLatin1Char('m'); break;
      case u's': Result += QLatin1Char('s'); break;
      case u'z': Result += QLatin1Char('z'); break;
      default:
        // Other letters are quoted, or Qt could read them as format codes of its own.
        if ((Lower >= u'a' && Lower <= u'z')) Result += QLatin1Char('\'') + QChar(C) + QLatin1Char('\'');
        else Result += QChar(C);
        break;
    }
  }
  return Result;
}

// Focus coming to the edit selects its first part, so that typing replaces it part by part.
class TDateEditWidget : public QDateTimeEdit {
 protected:
  void focusInEvent(QFocusEvent* Event) override {
    // The base handler runs first, so that a section it selects is replaced by the first one.
    QDateTimeEdit::focusInEvent(Event);
    setCurrentSectionIndex(0);
    setSelectedSection(currentSection());
  }
};

}  // namespace

// ---- Date edits ----

TCustomDateEdit::TCustomDateEdit(TComponent* AOwner, bool ShowTime) : TWinControl(AOwner) {
  auto* W = new TDateEditWidget();
  W->setTimeSpec(Qt::UTC);
  W->setLocale(QLocale::c());
  // An entry left incomplete goes back to the last valid value.
  W->setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
  // Qt needs the popup turned on before setCalendarWidget is called.
  W->setCalendarPopup(true);
  auto* Calendar = new QCalendarWidget();
  Calendar->setFirstDayOfWeek(Qt::Monday);
  Calendar->setLocale(QLocale::c());
  auto* Today = new QPushButton(QStringLiteral("Today"));
  Today->setObjectName(QStringLiteral("today"));
  if (auto* Box = qobject_cast<QBoxLayout*>(Calendar->layout())) Box->addWidget(Today);
  W->setCalendarWidget(Calendar);
  QObject::connect(Today, &QPushButton::clicked, W, [this, Calendar] {
    CallEvent([this] { GoToday(); });
    // Once opened, the calendar sits in a popup window of its own. The comparison keeps the window
    // that holds this control from being hidden in its place.
    if (QWidget* Popup = Calendar->window(); Popup != WidgetOf(this)->window()) Popup->hide();
  });
  // The calls below reach the widget through the peer, so it is attached before them.
  AttachPeer(std::make_unique<TControlPeer>(this, W));
  SetBounds(0, 0, 121, 21);
  SetColor(clWindow);
  SetShownParts(true, ShowTime);
  ApplyLimits();
  // Starts at midnight today. The change signal is connected afterwards, so this first value is
  // not reported.
  W->setDateTime(ToQDateTime(DayNumber(Clock().Now())));
  // The signal also comes when code sets a different value, so OnChange is not limited to the
  // user's edits.
  QObject::connect(W, &QDateTimeEdit::dateTimeChanged, W, [this] {
    if (OnChange) CallEvent([this] { OnChange(this); });
  });
}

void TCustomDateEdit::SetShownParts(bool ShowDate, bool ShowTime) {
  const TFormatSettings& Settings = FormatSettings();
  QString Format;
  if (ShowDate) Format = QtFormat(Settings.ShortDateFormat);
  // The space is added only after a date part; a time alone starts at the first position.
  if (ShowTime) Format += (Format.isEmpty() ? QString() : QStringLiteral(" ")) + QtFormat(Settings.LongTimeFormat);
  auto* W = WidgetAs<QDateTimeEdit>(this);
  W->setDisplayFormat(Format);
  W->setCalendarPopup(ShowDate);
}

double TCustomDateEdit::DateTime() const { return FromQDateTime(WidgetAs<QDateTimeEdit>(this)->dateTime()); }

void TCustomDateEdit::SetDateTime(double Value) {
  // A value outside the limits is ignored, not moved to the nearest limit: the edit keeps what it
  // had.
  if (!InLimits(Value)) return;
  WidgetAs<QDateTimeEdit>(this)->setDateTime(ToQDateTime(Value));
}

double TCustomDateEdit::Date() const { return DayNumber(DateTime()); }

void TCustomDateEdit::SetDate(double Value) {
  // The time the edit holds is carried over, so only the day changes.
  QDateTime Shown = WidgetAs<QDateTimeEdit>(this)->dateTime();
  SetDateTime(FromQDateTime(QDateTime(ToQDate(Value), Shown.time(), Qt::UTC)));
}

double TCustomDateEdit::Time() const {
  // The time as a fraction of a day: 18:00 is 64,800,000 of 86,400,000 milliseconds, or 0.75.
  return WidgetAs<QDateTimeEdit>(this)->time().msecsSinceStartOfDay() / static_cast<double>(MSecsPerDay);
}

void TCustomDateEdit::SetTime(double Value) {
  QDateTime Shown = WidgetAs<QDateTimeEdit>(this)->dateTime();
  QTime Time = ToQDateTime(Value).time();
  SetDateTime(FromQDateTime(QDateTime(Shown.date(), Time, Qt::UTC)));
}

// Zero means no limit. Whole days are compared, so a maximum of 45000 still admits 45000.75.
bool TCustomDateEdit::InLimits(double Day) const {
  int32_t D = DayNumber(Day);
  return (FMinDate == 0 || D >= DayNumber(FMinDate)) && (FMaxDate == 0 || D <= DayNumber(FMaxDate));
}

void TCustomDateEdit::SetMinDate(double Value) {
  FMinDate = Value;
  ApplyLimits();
}

void TCustomDateEdit::SetMaxDate(double Value) {
  FMaxDate = Value;
  ApplyLimits();
}

// Without a limit the range is opened to the years 100 to 9999. Qt itself moves a shown date that
// falls outside the new range into it.
void TCustomDateEdit::ApplyLimits() {
  auto* W = WidgetAs<QDateTimeEdit>(this);
  W->setMinimumDate(FMinDate != 0 ? ToQDate(FMinDate) : QDate(100, 1, 1));
  W->setMaximumDate(FMaxDate != 0 ? ToQDate(FMaxDate) : QDate(9999, 12, 31));
}

// Keeps the time of day, and does nothing when today lies outside the limits.
void TCustomDateEdit::GoToday() { SetDate(DayNumber(Clock().Now())); }

void TCustomDateEdit::DropDown() {
  auto* W = WidgetAs<QDateTimeEdit>(this);
  // An edit showing only a time has no calendar to open.
  if (!W->calendarPopup() || W->isReadOnly()) return;
  // The edit opens its calendar from a press on its arrow, at its right end.
  const QPointF At(W->width() - 4, W->height() / 2.0);
  QMouseEvent Press(QEvent::MouseButtonPress, At, W->mapToGlobal(At), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(W, &Press);
  // The release completes the click, so the edit is not left with its arrow held down.
  QMouseEvent Release(QEvent::MouseButtonRelease, At, W->mapToGlobal(At), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(W, &Release);
}

bool TCustomDateEdit::DroppedDown() const {
  const auto* W = WidgetAs<QDateTimeEdit>(this);
  const QCalendarWidget* Calendar = W->calendarWidget();
  // Before the first opening the calendar is not in a visible window of its own, so this gives
  // false.
  return Calendar != nullptr && Calendar->window() != W->window() && Calendar->window()->isVisible();
}

std::u16string TCustomDateEdit::Text() const { return FromQString(WidgetAs<QDateTimeEdit>(this)->text()); }

void TDateTimePicker::SetKind(TDateTimeKind Value) {
  FKind = Value;
  SetShownParts(Value == dtkDate, Value == dtkTime);
}

// ---- TDateNavigator ----

class TDateNavigatorWidget : public QWidget {
 public:
  explicit TDateNavigatorWidget(TDateNavigator* Owner) : FOwner(Owner) { setFocusPolicy(Qt::StrongFocus); }

 protected:
  void mousePressEvent(QMouseEvent* Event) override {
    if (Event->button() != Qt::LeftButton) return;
    QPoint P = Event->position().toPoint();
    const bool Toggle = (Event->modifiers() & Qt::ControlModifier) != 0;
    // CallEvent reports an exception through the hook instead of letting it pass into Qt's event
    // handling.
    FOwner->CallEvent([&] { FOwner->Pressed(TPoint{P.x(), P.y()}, false, Toggle); });
  }
  void mouseMoveEvent(QMouseEvent* Event) override {
    if (!(Event->buttons() & Qt::LeftButton)) return;
    QPoint P = Event->position().toPoint();
    FOwner->CallEvent([&] { FOwner->Pressed(TPoint{P.x(), P.y()}, true); });
  }
  void paintEvent(QPaintEvent*) override;

 private:
  TDateNavigator* FOwner;
};

TDateNavigator::TDateNavigator(TComponent* AOwner) : TWinControl(AOwner) {
  FDate = DayNumber(Clock().Now());
  FSelStart = FSelFinish = FDate;
  AttachPeer(std::make_unique<TControlPeer>(this, new TDateNavigatorWidget(this)));
  SetBounds(0, 0, 200, 170);
  SetColor(clWindow);
}

void TDateNavigator::SetDate(double Value) {
  // Picks the month shown first; the selection stays as it is.
  FDate = DayNumber(Value);
  Invalidate();
}

void TDateNavigator::SetRowCount(int32_t Value) {
  // At least one row, since MonthCell divides by the count; the same holds for columns.
  FRowCount = std::max(1, Value);
  Invalidate();
}

void TDateNavigator::SetColCount(int32_t Value) {
  FColCount = std::max(1, Value);
  Invalidate();
}

// Takes the ends in either order: 45010 and 45007 select 45007 to 45010. Single picked days are
// dropped.
void TDateNavigator::SetSelection(double Start, double Finish) {
  double S = DayNumber(std::min(Start, Finish)), F = DayNumber(std::max(Start, Finish));
  // A drag that stays within one day calls this repeatedly; an unchanged selection does not run
  // the event again.
  if (S == FSelStart && F == FSelFinish && FPickedDays.empty()) return;
  FPickedDays.clear();
  FSelStart = S;
  FSelFinish = F;
  Invalidate();
  if (OnSelectionChanged) CallEvent([this] { OnSelectionChanged(this); });
}

void TDateNavigator::AddHoliday(double Day, TColor Colour) {
  // Adding the same day again replaces its colour.
  FHolidays[DayNumber(Day)] = Colour;
  Invalidate();
}

void TDateNavigator::ClearHolidays() {
  FHolidays.clear();
  Invalidate();
}

int32_t TDateNavigator::TitleHeight() const { return WidgetOf(this)->fontMetrics().height() + 6; }

TDateNavigator::TMonthCell TDateNavigator::MonthCell(int32_t Index) const {
  TDateTimeParts First = DecodeDateTime(FDate);
  // Counting in months carries over the year end: November 2024 with Index 2 is 2024 * 12 + 10 + 2
  // = 24300, which gives year 2025 and month 1.
  int32_t Months = First.Year * 12 + (First.Month - 1) + Index;
  // Whole pixels only: what the division leaves over stays empty at the right and bottom.
  const int32_t W = ClientWidth() / FColCount, H = ClientHeight() / FRowCount;
  const int32_t Row = Index / FColCount, Col = Index % FColCount;
  return TMonthCell{Months / 12, Months % 12 + 1, Bounds(Col * W, Row * H, W, H)};
}

TRect TDateNavigator::DayRect(double Day) const {
  TDateTimeParts D = DecodeDateTime(DayNumber(Day));
  for (int32_t I = 0; I < FRowCount * FColCount; ++I) {
    TMonthCell M = MonthCell(I);
    if (M.Year != D.Year || M.Month != D.Month) continue;
    // Six weeks of seven days under the title and the row of weekday names.
    const int32_t Top = M.Bounds.Top + 2 * TitleHeight();
    // A month can need six rows: 6 leading blanks and 31 days take 37 slots. The minimum of 1
    // keeps the rows apart in a very low control.
    const int32_t CellW = M.Bounds.Width() / 7, CellH = std::max(1, (M.Bounds.Bottom - Top) / 6);
    // Blank cells before the 1st in a week starting on Monday. DayOfWeek is 1 for Sunday, so
    // Monday gives 0 and Sunday 6. With the 1st on a Wednesday (4) Lead is 2, and the 15th takes
    // slot 16: row 2, column 2, counted from 0.
    const int32_t Lead = (DecodeDateTime(EncodeDate(M.Year, M.Month, 1)).DayOfWeek + 5) % 7;
    const int32_t Slot = Lead + D.Day - 1;
    return Bounds(M.Bounds.Left + (Slot % 7) * CellW, Top + (Slot / 7) * CellH, CellW, CellH);
  }
  // The day's month is not on display; no position lies inside this empty rectangle.
  return TRect{};
}

// False over titles, weekday names and blank cells, with Day left untouched. Right and bottom
// edges are excluded, so a point on a shared edge belongs to one day.
bool TDateNavigator::DateAtPos(TPoint Pos, double& Day) const {
  for (int32_t I = 0; I < FRowCount * FColCount; ++I) {
    TMonthCell M = MonthCell(I);
    if (Pos.X < M.Bounds.Left || Pos.X >= M.Bounds.Right || Pos.Y < M.Bounds.Top || Pos.Y >= M.Bounds.Bottom) continue;
    for (int32_t D = 1; D <= DaysInMonth(M.Year, M.Month); ++D) {
      double Candidate = EncodeDate(M.Year, M.Month, D);
      TRect R = DayRect(Candidate);
      if (Pos.X >= R.Left && Pos.X < R.Right && Pos.Y >= R.Top && Pos.Y < R.Bottom) {
        Day = Candidate;
        return true;
      }
    }
    // Months do not overlap, so no other one can hold the point.
    return false;
  }
  return false;
}

void TDateNavigator::Pressed(TPoint Pos, bool Extend, bool Toggle) {
  double Day;
  if (!DateAtPos(Pos, Day)) return;
  // Without FMultiSelect a Ctrl press counts as a plain one.
  if (Toggle && FMultiSelect) {
    const int32_t Key = static_cast<int32_t>(DayNumber(Day));
    // erase returns 0 when the day was not picked, and only then is it added.
    if (!FPickedDays.erase(Key)) FPickedDays.insert(Key);
    Invalidate();
    if (OnSelectionChanged) CallEvent([this] { OnSelectionChanged(this); });
    return;
  }
  // A press fixes the anchor; moves with the button held select from it to the day under the
  // mouse, in either direction.
  if (!Extend) FAnchor = Day;
  SetSelection(FAnchor, Day);
}

bool TDateNavigator::DaySelected(double Day) const {
  return (Day >= FSelStart && Day <= FSelFinish) || FPickedDays.count(static_cast<int32_t>(DayNumber(Day))) > 0;
}

std::vector<double> TDateNavigator::SelectedDays() const {
  // The set gives the days in ascending order and lists a picked day inside the range once.
  std::set<int32_t> Days(FPickedDays);
  for (double D = FSelStart; D <= FSelFinish; ++D) Days.insert(static_cast<int32_t>(D));
  return std::vector<double>(Days.begin(), Days.end());
}

void TDateNavigatorWidget::paintEvent(QPaintEvent*) {
  QPainter Painter(this);
  TDateNavigator& N = *FOwner;
  Painter.fillRect(rect(), QColorOf(N.Color()));
  // The C locale gives English month names, matching the fixed weekday names below.
  const QLocale C = QLocale::c();
  static const char* const DayNames[] = {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"};
  for (int32_t I = 0; I < N.FRowCount * N.FColCount; ++I) {
    TDateNavigator::TMonthCell M = N.MonthCell(I);
    const int32_t Title = N.TitleHeight();
    QRect Box(M.Bounds.Left, M.Bounds.Top, M.Bounds.Width(), M.Bounds.Height());
    Painter.setPen(QColorOf(clBtnShadow));
    // drawRect puts its right and bottom lines one pixel beyond the rectangle, so it is made
    // smaller to stay inside the month's box.
    Painter.drawRect(Box.adjusted(0, 0, -1, -1));
    Painter.fillRect(QRect(Box.left() + 1, Box.top() + 1, Box.width() - 2, Title - 1), QColorOf(clBtnFace));
    Painter.setPen(QColorOf(clWindowText));
    Painter.drawText(QRect(Box.left(), Box.top(), Box.width(), Title), Qt::AlignCenter,
                     C.monthName(M.Month) + QLatin1Char(' ') + QString::number(M.Year));
    // The same width as in DayRect, so the names stand over their columns.
    const int32_t CellW = Box.width() / 7;
    for (int32_t D = 0; D < 7; ++D) {
      Painter.drawText(QRect(Box.left() + D * CellW, Box.top() + Title, CellW, Title), Qt::AlignCenter,
                       QLatin1String(DayNames[D]));
    }
    for (int32_t D = 1; D <= DaysInMonth(M.Year, M.Month); ++D) {
      double Day = EncodeDate(M.Year, M.Month, D);
      TRect R = N.DayRect(Day);
      QRect Cell(R.Left + 1, R.Top + 1, R.Width() - 2, R.Height() - 2);
      bool Selected = N.DaySelected(Day);
      auto Holiday = N.FHolidays.find(DayNumber(Day));
      QColor Text = QColorOf(clWindowText);
      // Selection takes precedence: a selected holiday shows the highlight, not its own colour.
      if (Selected) {
        Painter.fillRect(Cell, QColorOf(clHighlight));
        Text = QColorOf(clHighlightText);
      } else if (Holiday != N.FHolidays.end()) {
        Painter.fillRect(Cell, QColorOf(Holiday->second));
      }
      Painter.setPen(Text);
      Painter.drawText(Cell, Qt::AlignCenter, QString::number(D));
    }
  }
}

}  // namespace kvr
