// Date controls on the offscreen platform: date edits that read back the host date-time they were given
// and what was typed, refuse dates past their limits and go to today; the navigator's ranges dragged
// across months, weeks from Monday and holidays filled in their colours.
#include "platform/rtl/rtldatetime.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uidatectrls.h"
#include "platform/ui/uipeer.h"

#include <QColor>
#include <QImage>
#include <QPushButton>
#include <QString>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace kvr {
namespace {

// Checks date edits, the date-time picker and the month navigator by setting, typing or dragging
// dates and reading them back. Dates travel as doubles that count days, with the time of day as
// the fraction. The navigator tests turn days into rectangles through DayRect, and use these both
// to aim the mouse and to sample painted pixels.
class DateCtrlsTest : public TGuiTest {};

// The centre keeps a press or release clear of the borders between neighbouring days.
TPoint DayPoint(TRect R) { return TPoint{R.Left + R.Width() / 2, R.Top + R.Height() / 2}; }

TEST_F(DateCtrlsTest, ADateEditShowsTheDateItWasGivenAndReadsItBackExactly) {
  auto* Form = Application().CreateForm<TForm>();
  auto* Edit = Make<TDateEdit>(Form);
  Edit->SetParent(Form);
  Form->Show();
  // Day 0 of this numbering is 30 December 1899, so the 1850 case is a negative number.
  const std::pair<double, std::u16string> Cases[] = {{EncodeDate(2024, 3, 7), u"2024-03-07"},
                                                     {EncodeDate(1899, 12, 30), u"1899-12-30"},
                                                     {EncodeDate(1850, 6, 1), u"1850-06-01"},
                                                     {EncodeDate(2100, 2, 28), u"2100-02-28"}};
  for (const auto& [Date, Text] : Cases) {
    Edit->SetDate(Date);
    EXPECT_EQ(Edit->Date(), Date);
    EXPECT_EQ(Edit->Text(), Text);
  }
  auto* Picker = Make<TDateTimePicker>(Form);
  Picker->SetParent(Form);
  const double When = EncodeDate(2024, 3, 7) + EncodeTime(13, 45, 30, 250);
  Picker->SetDateTime(When);
  EXPECT_EQ(Picker->DateTime(), When);
  EXPECT_EQ(Picker->Date(), EncodeDate(2024, 3, 7));
  // Taking the fraction out of a double whose whole part is in the tens of thousands loses its
  // lowest bits, hence a tolerance here and exact equality for the full value.
  EXPECT_NEAR(Picker->Time(), EncodeTime(13, 45, 30, 250), 1e-9);
  // Setting only the date must keep the time of day, down to the 250 ms.
  Picker->SetDate(EncodeDate(2020, 1, 2));
  EXPECT_EQ(Picker->DateTime(), EncodeDate(2020, 1, 2) + EncodeTime(13, 45, 30, 250));
  Picker->SetKind(dtkTime);
  EXPECT_EQ(Picker->Text(), u"13:45:30");
}

TEST_F(DateCtrlsTest, ATypedDateIsReadBackAndLimitsRefuseDatesBeyondThem) {
  auto* Form = Application().CreateForm<TForm>();
  auto* Edit = Make<TDateEdit>(Form);
  Edit->SetParent(Form);
  Edit->SetDate(EncodeDate(2024, 3, 7));
  auto* Other = Make<TEdit>(Form);
  Other->SetParent(Form);
  Other->SetTop(40);
  Form->Show();
  // Focus selects the year; each part full, the next one is typed.
  Other->SetFocus();
  // Eight digits fill year, month and day in turn without any separators.
  Type(Edit, u"20251224");
  EXPECT_EQ(Edit->Date(), EncodeDate(2025, 12, 24));
  EXPECT_EQ(Edit->Text(), u"2025-12-24");
  Edit->SetMinDate(EncodeDate(2024, 1, 1));
  Edit->SetMaxDate(EncodeDate(2026, 12, 31));
  // These are the days just outside the two limits. A refused date leaves the earlier one in place
  // and raises nothing.
  const double Refused[] = {EncodeDate(2023, 12, 31), EncodeDate(2027, 1, 1)};
  for (double Date : Refused) {
    Edit->SetDate(Date);
    EXPECT_EQ(Edit->Date(), EncodeDate(2025, 12, 24));
  }
  // The limit itself is still a permitted date.
  Edit->SetDate(EncodeDate(2024, 1, 1));
  EXPECT_EQ(Edit->Date(), EncodeDate(2024, 1, 1));
  // A typed date before the limit does not stick, neither while typed nor once the edit is left.
  Other->SetFocus();
  Type(Edit, u"20190505");
  // Which date remains is not fixed here, only that it is not before the lower limit.
  EXPECT_GE(Edit->Date(), EncodeDate(2024, 1, 1));
  Other->SetFocus();
  EXPECT_GE(Edit->Date(), EncodeDate(2024, 1, 1));
  EXPECT_LE(Edit->Date(), EncodeDate(2026, 12, 31));
}

TEST_F(DateCtrlsTest, TheCalendarsTodayButtonShowsTodaysDate) {
  auto* Form = Application().CreateForm<TForm>();
  auto* Edit = Make<TDateEdit>(Form);
  Edit->SetParent(Form);
  Edit->SetDate(EncodeDate(2024, 3, 7));
  Form->Show();
  // The current day comes from the test clock, so the result does not depend on when the test
  // runs. The edit starts on another date, so the click has something to change.
  TestClock().SetNow(EncodeDate(2026, 5, 5) + EncodeTime(18, 0, 0, 0));
  // The button is found by its object name among the widget's descendants; renaming it breaks this
  // lookup.
  auto* Today = WidgetOf(Edit)->findChild<QPushButton*>(QStringLiteral("today"));
  ASSERT_NE(Today, nullptr);
  Today->click();
  Application().ProcessMessages();
  EXPECT_EQ(Edit->Date(), EncodeDate(2026, 5, 5));
}

struct TNavigatorForm : TForm {
  explicit TNavigatorForm(TComponent* AOwner) : TForm(AOwner) {
    SetBounds(0, 0, 700, 400);
    Navigator = Make<TDateNavigator>(this);
    Navigator->SetParent(this);
    // The size allows 224 by 180 pixels for each month in a grid of three by two. The tests use
    // these numbers to tell the columns and rows apart.
    Navigator->SetBounds(0, 0, 3 * 224, 2 * 180);
    Navigator->SetColCount(3);
    Navigator->SetRowCount(2);
    // A date in March makes March the first of the six months, so the grid ends with August.
    Navigator->SetDate(EncodeDate(2024, 3, 15));
  }
  TDateNavigator* Navigator;
};

TEST_F(DateCtrlsTest, ARangeDraggedAcrossTwoMonthsIsTheSelectionAndEachChangeIsReportedOnce) {
  auto* Form = Application().CreateForm<TNavigatorForm>();
  TDateNavigator* Nav = Form->Navigator;
  std::vector<std::pair<double, double>> Changes;
  // The range is read inside the handler, so each entry is the selection as it stood at that
  // moment.
  Nav->OnSelectionChanged = [&](TObject*) { Changes.emplace_back(Nav->SelectionStart(), Nav->SelectionFinish()); };
  Form->Show();
  // Weeks start on Monday: 4 March 2024 is one, 10 March the Sunday after it.
  EXPECT_EQ(Nav->DayRect(EncodeDate(2024, 3, 4)).Left, 0);
  EXPECT_EQ(Nav->DayRect(EncodeDate(2024, 3, 10)).Top, Nav->DayRect(EncodeDate(2024, 3, 4)).Top);
  EXPECT_GT(Nav->DayRect(EncodeDate(2024, 3, 11)).Top, Nav->DayRect(EncodeDate(2024, 3, 10)).Top);
  // Six months from March: April beside it, June below it, September not shown.
  EXPECT_GE(Nav->DayRect(EncodeDate(2024, 4, 1)).Left, 224);
  EXPECT_GE(Nav->DayRect(EncodeDate(2024, 6, 1)).Top, 180);
  // A day outside the displayed months has an empty rectangle.
  EXPECT_EQ(Nav->DayRect(EncodeDate(2024, 9, 1)), TRect{});

  Drag(Nav, DayPoint(Nav->DayRect(EncodeDate(2024, 3, 28))), DayPoint(Nav->DayRect(EncodeDate(2024, 4, 3))));
  EXPECT_EQ(Nav->SelectionStart(), EncodeDate(2024, 3, 28));
  EXPECT_EQ(Nav->SelectionFinish(), EncodeDate(2024, 4, 3));
  ASSERT_FALSE(Changes.empty());
  // Pressing the button selects the single day, and the range grows only with the moves that
  // follow.
  EXPECT_EQ(Changes.front(), std::make_pair(EncodeDate(2024, 3, 28), EncodeDate(2024, 3, 28)));
  EXPECT_EQ(Changes.back(), std::make_pair(EncodeDate(2024, 3, 28), EncodeDate(2024, 4, 3)));
  // The drag makes many mouse moves, but neighbouring reports must differ: a move that stays on
  // the same day is not a change.
  for (size_t I = 1; I < Changes.size(); ++I) EXPECT_NE(Changes[I], Changes[I - 1]);

  // Backwards, the range still runs from the earlier day; moves inside one day change nothing.
  Changes.clear();
  TRect Fifth = Nav->DayRect(EncodeDate(2024, 5, 5));
  // The one report comes from the press, which replaces the old range by 5 May. The move ends in a
  // corner of the same day and adds none.
  Drag(Nav, DayPoint(Fifth), TPoint{Fifth.Left + 1, Fifth.Top + 1});
  EXPECT_EQ(Changes.size(), 1u);
  Drag(Nav, DayPoint(Fifth), DayPoint(Nav->DayRect(EncodeDate(2024, 4, 20))));
  EXPECT_EQ(Nav->SelectionStart(), EncodeDate(2024, 4, 20));
  EXPECT_EQ(Nav->SelectionFinish(), EncodeDate(2024, 5, 5));
  size_t Before = Changes.size();
  // The ends are given in reverse, but in order they are the range already selected, so nothing is
  // reported.
  Nav->SetSelection(EncodeDate(2024, 5, 5), EncodeDate(2024, 4, 20));
  EXPECT_EQ(Changes.size(), Before);
}

TEST_F(DateCtrlsTest, AHolidayIsFilledInItsColour) {
  auto* Form = Application().CreateForm<TNavigatorForm>();
  TDateNavigator* Nav = Form->Navigator;
  // The selection is moved to 1 March so that its own colour cannot cover the days sampled below.
  Nav->SetSelection(EncodeDate(2024, 3, 1), EncodeDate(2024, 3, 1));
  // Half a day is added to show that a holiday counts for its whole day, whatever time its value
  // carries.
  Nav->AddHoliday(EncodeDate(2024, 5, 1) + 0.5, clRed);
  Nav->AddHoliday(EncodeDate(2024, 8, 15), clLime);
  Form->Show();
  Application().ProcessMessages();
  QImage Picture(QString::fromStdString(Screenshot(Nav, "date-navigator")));
  ASSERT_FALSE(Picture.isNull());
  auto Corner = [&](double Day) {
    TRect R = Nav->DayRect(Day);
    // The sample lies three pixels in from the corner, inside the cell's edge and away from its
    // centre.
    return Picture.pixelColor(R.Left + 3, R.Top + 3);
  };
  EXPECT_EQ(Corner(EncodeDate(2024, 5, 1)), QColor(255, 0, 0));
  EXPECT_EQ(Corner(EncodeDate(2024, 8, 15)), QColor(0, 255, 0));
  // The neighbouring day has to stay free of the colour, which shows that the fill keeps to its
  // own cell.
  EXPECT_NE(Corner(EncodeDate(2024, 5, 2)), QColor(255, 0, 0));
  Nav->ClearHolidays();
  Application().ProcessMessages();
  // The widget is grabbed afresh, since the earlier picture still shows the holidays.
  EXPECT_NE(QImage(WidgetOf(Nav)->grab().toImage()).pixelColor(Nav->DayRect(EncodeDate(2024, 5, 1)).Left + 3,
                                                              Nav->DayRect(EncodeDate(2024, 5, 1)).Top + 3),
            QColor(255, 0, 0));
}

}  // namespace
}  // namespace kvr
