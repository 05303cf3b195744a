// The scheduler on the offscreen platform: events placed in their day's column at their time,
// recurrences counted against the calendar, a linked navigator moving the view, vetoed and allowed
// drags and resizes by mouse, custom fields per event, holidays drawn in their colour and the printed view.
#include "platform/rtl/rtldatetime.h"
#include "platform/ui/scheduler/uischeduler.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uidatectrls.h"
#include "platform/ui/uipeer.h"
#include "tests/platform/ui/ui_test_files.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr {
namespace {

// Dates are plain doubles: whole days plus the time of day as a fraction, so At(2024, 3, 5, 12) is
// that day plus 0.5. Bounds and untouched times can be compared exactly, but times worked out from
// mouse positions or recurrences are compared with a tolerance.
double At(int32_t Y, int32_t M, int32_t D, int32_t Hour = 0, int32_t Minute = 0) {
  return EncodeDate(Y, M, D) + EncodeTime(Hour, Minute, 0, 0);
}

// Clicks and drags that should hit the body of an event aim here, because a drag that starts close
// to the bottom edge resizes the event instead of moving it.
TPoint Middle(const TRect& R) { return TPoint{(R.Left + R.Right) / 2, (R.Top + R.Bottom) / 2}; }

// Shows a scheduler in the week view on 4 March 2024, a Monday, so the visible week is 4 to 10
// March. Tests that use other days or views switch after SetUp, and pixel positions have to be
// read again after such a switch.
class SchedulerTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    Form = Application().CreateForm<TForm>();
    Form->SetBounds(0, 0, 900, 700);
    Scheduler = Make<TScheduler>(Form);
    Scheduler->SetParent(Form);
    Scheduler->SetBounds(0, 0, 760, 640);
    Scheduler->SetViewKind(svWeek);
    Scheduler->SelectDays(At(2024, 3, 4), At(2024, 3, 4));
    Form->Show();
  }
  // The scheduler creates the event, so it is part of the view at once and the tests only borrow
  // the pointer. Start and Finish are doubles as built by At.
  TSchedulerEvent* AddEvent(double Start, double Finish, const std::u16string& Caption) {
    TSchedulerEvent* E = Scheduler->CreateEvent();
    E->SetTimes(Start, Finish);
    E->SetCaption(Caption);
    E->SetColor(RGB(180, 210, 255));
    return E;
  }

  // Set anew in SetUp for each test, as gtest builds a fresh fixture object every time. The
  // scheduler is made with the form as its owner.
  TForm* Form = nullptr;
  TScheduler* Scheduler = nullptr;
};

TEST_F(SchedulerTest, AWeekViewPlacesAnEventInItsDaysColumnAtItsTime) {
  EXPECT_EQ(Scheduler->FirstVisibleDate(), At(2024, 3, 4));
  EXPECT_EQ(Scheduler->LastVisibleDate(), At(2024, 3, 10));
  TSchedulerEvent* E = AddEvent(At(2024, 3, 5, 10), At(2024, 3, 5, 11, 30), u"Tasting");
  TRect Tuesday = Scheduler->DayRect(At(2024, 3, 5));
  TRect Monday = Scheduler->DayRect(At(2024, 3, 4));
  // Neighbouring columns share their border: Right is the first pixel past a day, so it equals the
  // Left of the next day with no gap.
  EXPECT_EQ(Tuesday.Left, Monday.Right);
  TRect R = Scheduler->EventRect(E);
  EXPECT_GE(R.Left, Tuesday.Left);
  EXPECT_LE(R.Right, Tuesday.Right);
  // The views start at 08:00 below the header and the all-day band.
  const int32_t Top0 = TScheduler::HeaderHeight + 20;
  // 10:00 lies two hours below the 08:00 start, and the 11:30 finish three and a half. The half
  // hour is an integer division, just as in the line below.
  EXPECT_EQ(R.Top, Top0 + 2 * TScheduler::HourHeight);
  EXPECT_EQ(R.Bottom, Top0 + 3 * TScheduler::HourHeight + TScheduler::HourHeight / 2);
  EXPECT_EQ(Scheduler->EventAtPos(Middle(R)), E);
  double When = 0;
  // The point is one pixel below the event's top, yet 10:00 is expected to within 1e-9 of a day,
  // so TimeAtPos must snap to a time step and not return the raw pixel time.
  ASSERT_TRUE(Scheduler->TimeAtPos(TPoint{R.Left + 5, R.Top + 1}, When));
  EXPECT_NEAR(When, At(2024, 3, 5, 10), 1e-9);
  Screenshot(Scheduler, "scheduler-week");
  // Shown in the day view of that Tuesday too, and not in the week after.
  Scheduler->SetViewKind(svDay);
  Scheduler->SelectDays(At(2024, 3, 5), At(2024, 3, 5));
  EXPECT_EQ(Scheduler->EventRect(E).Top, Top0 + 2 * TScheduler::HourHeight);
  Scheduler->SetViewKind(svWeek);
  Scheduler->SelectDays(At(2024, 3, 12), At(2024, 3, 12));
  // An event outside the visible days has a rectangle of zero width; 12 March selects the week of
  // 11 to 17 March, which no longer holds the 5th. Code that uses EventRect can test the width to
  // see whether an event is shown.
  EXPECT_EQ(Scheduler->EventRect(E).Width(), 0);
}

TEST_F(SchedulerTest, RecurrencesYieldTheCalendarsOccurrences) {
  struct TCase {
    const char* Name;
    double Start;
    TSchedulerRecurrence Recurrence;
    std::vector<double> Expected;
  };
  // The values are the kind, the interval, the weekdays, the last day and the number of
  // occurrences. A zero last day or a zero count sets no limit, so each series here ends by just
  // one of the two.
  TSchedulerRecurrence MonWed{rkWeekly, 1, {dwMonday, dwWednesday}, At(2024, 3, 31), 0};
  TSchedulerRecurrence Daily5{rkDaily, 1, {}, 0, 5};
  // An interval of 2 skips every second week: from 5 March the series goes to 19 March and then 2
  // April, where the count of 3 ends it.
  TSchedulerRecurrence Fortnight{rkWeekly, 2, {dwTuesday}, 0, 3};
  // Months without a 31st are skipped, not moved to their last day, which leaves seven dates in
  // 2024. The last day counts in full: the limit is midnight of 31 December, yet the occurrence at
  // 12:00 that day is still expected.
  TSchedulerRecurrence Month31{rkMonthly, 1, {}, At(2024, 12, 31), 0};
  // 29 February follows the same rule: years without that day are passed over, giving 2024, 2028
  // and 2032 before the limit in 2033.
  TSchedulerRecurrence Leap{rkYearly, 1, {}, At(2033, 1, 1), 0};
  const TCase Cases[] = {
      {"Mon+Wed until 31 March", At(2024, 3, 4, 9), MonWed,
       {At(2024, 3, 4, 9), At(2024, 3, 6, 9), At(2024, 3, 11, 9), At(2024, 3, 13, 9), At(2024, 3, 18, 9),
        At(2024, 3, 20, 9), At(2024, 3, 25, 9), At(2024, 3, 27, 9)}},
      {"daily, 5 times", At(2024, 2, 27, 7), Daily5,
       {At(2024, 2, 27, 7), At(2024, 2, 28, 7), At(2024, 2, 29, 7), At(2024, 3, 1, 7), At(2024, 3, 2, 7)}},
      {"every other Tuesday, 3 times", At(2024, 3, 5, 14), Fortnight,
       {At(2024, 3, 5, 14), At(2024, 3, 19, 14), At(2024, 4, 2, 14)}},
      {"the 31st of each month", At(2024, 1, 31, 12), Month31,
       {At(2024, 1, 31, 12), At(2024, 3, 31, 12), At(2024, 5, 31, 12), At(2024, 7, 31, 12), At(2024, 8, 31, 12),
        At(2024, 10, 31, 12), At(2024, 12, 31, 12)}},
      {"29 February yearly", At(2024, 2, 29, 8), Leap, {At(2024, 2, 29, 8), At(2028, 2, 29, 8), At(2032, 2, 29, 8)}},
  };
  // Each pass leaves its event in the scheduler, and the checks after the loop rely on the first
  // one still being there.
  for (const TCase& C : Cases) {
    TSchedulerEvent* E = AddEvent(C.Start, C.Start + 1.0 / 24, u"Series");
    E->SetRecurrence(C.Recurrence);
    // The window from 2000 to 2100 is far wider than any of the series, so only the recurrence's
    // own limit can end the list.
    std::vector<double> Got = E->Occurrences(At(2000, 1, 1), At(2100, 1, 1));
    ASSERT_EQ(Got.size(), C.Expected.size()) << C.Name;
    for (size_t I = 0; I < Got.size(); ++I) EXPECT_NEAR(Got[I], C.Expected[I], 1e-6) << C.Name << " #" << I;
  }
  // A window sees only the occurrences inside it, and the week view draws each.
  TSchedulerEvent* Series = Scheduler->Events(0);
  // The end of a window is a point in time, unlike the last day of a recurrence: 18 March means
  // midnight, so the occurrence at 09:00 that day is left out and only the 11th and 13th remain.
  EXPECT_EQ(Series->Occurrences(At(2024, 3, 11), At(2024, 3, 18)).size(), 2u);
  Scheduler->SelectDays(At(2024, 3, 13), At(2024, 3, 13));
  // The second argument picks the occurrence by its start, as one event has a rectangle for each
  // date it falls on.
  EXPECT_GT(Scheduler->EventRect(Series, At(2024, 3, 13, 9)).Width(), 0);
  // A hit on any single occurrence gives back the series event itself; there is no separate object
  // for the date.
  EXPECT_EQ(Scheduler->EventAtPos(Middle(Scheduler->EventRect(Series, At(2024, 3, 11, 9)))), Series);
}

TEST_F(SchedulerTest, ALinkedNavigatorsRangeDrivesTheView) {
  auto* Navigator = Make<TDateNavigator>(Form);
  Navigator->SetParent(Form);
  Navigator->SetLeft(700);
  int32_t OwnCalls = 0;
  // Set before the scheduler is linked, to prove that linking keeps the navigator's own handler
  // working next to the scheduler's.
  Navigator->OnSelectionChanged = [&](TObject*) { ++OwnCalls; };
  std::vector<std::pair<double, double>> Ranges;
  Scheduler->OnShownRangeChanged = [&](TObject*, double First, double Last) { Ranges.push_back({First, Last}); };
  Scheduler->SetDateNavigator(Navigator);
  Navigator->SetSelection(At(2024, 3, 11), At(2024, 3, 17));
  EXPECT_EQ(Scheduler->FirstVisibleDate(), At(2024, 3, 11));
  EXPECT_EQ(Scheduler->LastVisibleDate(), At(2024, 3, 17));
  EXPECT_GE(OwnCalls, 1);
  ASSERT_FALSE(Ranges.empty());
  EXPECT_EQ(Ranges.back(), std::make_pair(At(2024, 3, 11), At(2024, 3, 17)));
  // The day view shows every selected day as a column.
  Scheduler->SetViewKind(svDay);
  // The selection of seven days survives the change of view, so the day view runs to 17 March
  // instead of falling back to one day.
  EXPECT_EQ(Scheduler->LastVisibleDate(), At(2024, 3, 17));
  EXPECT_GT(Scheduler->DayRect(At(2024, 3, 17)).Width(), 0);
  // Days chosen in the scheduler are selected in the navigator.
  Scheduler->SelectDays(At(2024, 4, 2), At(2024, 4, 3));
  EXPECT_EQ(Navigator->SelectionStart(), At(2024, 4, 2));
  EXPECT_EQ(Navigator->SelectionFinish(), At(2024, 4, 3));
  // Holidays of the shown location reach the navigator; a navigator freed first leaves no link behind.
  Scheduler->AddHoliday(u"UK", At(2024, 4, 1), u"Easter Monday", clRed);
  Navigator->Free();
  EXPECT_EQ(Scheduler->DateNavigator(), nullptr);
  // Changing the selection would normally be passed on to the navigator; with the link cleared,
  // this call must not reach the freed object.
  Scheduler->SelectDays(At(2024, 5, 1), At(2024, 5, 1));
}

TEST_F(SchedulerTest, TheMultiWeekViewShowsWholeWeeksAndCanHideTheWeekend) {
  Scheduler->SetViewKind(svWeeks);
  // Both days are Wednesdays; the view widens the range to whole weeks, back to Monday 4 March and
  // on to Sunday 24 March, three rows in all.
  Scheduler->SelectDays(At(2024, 3, 6), At(2024, 3, 20));
  EXPECT_EQ(Scheduler->FirstVisibleDate(), At(2024, 3, 4));
  EXPECT_EQ(Scheduler->LastVisibleDate(), At(2024, 3, 24));
  TSchedulerEvent* A = AddEvent(At(2024, 3, 13, 9), At(2024, 3, 13, 10), u"First");
  TSchedulerEvent* B = AddEvent(At(2024, 3, 13, 15), At(2024, 3, 13, 16), u"Second");
  TRect Day = Scheduler->DayRect(At(2024, 3, 13));
  TRect RA = Scheduler->EventRect(A), RB = Scheduler->EventRect(B);
  // 11 March is the Monday of the same row, while 10 March is the Sunday that closes the row
  // above.
  EXPECT_EQ(Day.Top, Scheduler->DayRect(At(2024, 3, 11)).Top);
  EXPECT_GT(Day.Top, Scheduler->DayRect(At(2024, 3, 10)).Top);
  EXPECT_GE(RA.Top, Day.Top);
  // Events of one day are stacked in order of start without overlapping, and both stay inside the
  // day's cell.
  EXPECT_GE(RB.Top, RA.Bottom);
  EXPECT_LE(RB.Bottom, Day.Bottom);
  // A drag there moves by whole days.
  TRect Next = Scheduler->DayRect(At(2024, 3, 14));
  // The pointer moves sideways by exactly one column, so the date goes from the 13th to the 14th
  // and the time of day stays 09:00.
  Drag(Scheduler, Middle(RA), TPoint{Middle(RA).X + Next.Left - Day.Left, Middle(RA).Y});
  EXPECT_NEAR(A->Start(), At(2024, 3, 14, 9), 1e-9);
  Scheduler->SetHideWeekend(true);
  EXPECT_EQ(Scheduler->DayRect(At(2024, 3, 16)).Width(), 0);
  // Day was measured before the weekend was hidden, so this shows the weekdays taking over the
  // freed width.
  EXPECT_GT(Scheduler->DayRect(At(2024, 3, 15)).Width(), Day.Width());
}

TEST_F(SchedulerTest, DragsAndResizesAskFirstAndReportOnce) {
  TSchedulerEvent* E = AddEvent(At(2024, 3, 5, 10), At(2024, 3, 5, 11, 30), u"Tasting");
  std::vector<double> Asked;
  bool Answer = false;
  // Answer is captured by reference, so the same handler refuses the first drag and allows the
  // second.
  Scheduler->OnBeforeDrag = [&](TObject*, TSchedulerEvent* Ev, double NewStart, double, bool& Allow) {
    EXPECT_EQ(Ev, E);
    Asked.push_back(NewStart);
    Allow = Answer;
  };
  std::vector<double> Modified;
  Scheduler->OnEventModified = [&](TObject*, TSchedulerEvent* Ev) { Modified.push_back(Ev->Start()); };
  TRect R = Scheduler->EventRect(E);
  int32_t Column = Scheduler->DayRect(At(2024, 3, 5)).Width();
  // One column to the right and one hour down: 5 March 10:00 becomes 6 March 11:00. The event
  // keeps its length, so 11:30 becomes 12:30.
  TPoint From = Middle(R), To{From.X + Column, From.Y + TScheduler::HourHeight};
  Drag(Scheduler, From, To);
  // One question for the whole drag, not one for each mouse move, and it carries the proposed
  // start while the event still has its old one.
  ASSERT_EQ(Asked.size(), 1u);
  EXPECT_NEAR(Asked[0], At(2024, 3, 6, 11), 1e-9);
  EXPECT_EQ(E->Start(), At(2024, 3, 5, 10));
  EXPECT_TRUE(Modified.empty());

  Answer = true;
  // The same points work again because the refused drag left the event where it was.
  Drag(Scheduler, From, To);
  EXPECT_NEAR(E->Start(), At(2024, 3, 6, 11), 1e-9);
  EXPECT_NEAR(E->Finish(), At(2024, 3, 6, 12, 30), 1e-9);
  // The change is reported once, after the event has taken its new times: the handler reads the
  // new start from the event itself.
  ASSERT_EQ(Modified.size(), 1u);
  EXPECT_NEAR(Modified[0], At(2024, 3, 6, 11), 1e-9);

  // The bottom edge resizes, asking the sizing handler.
  int32_t Sized = 0;
  bool SizeAnswer = false;
  Scheduler->OnBeforeSizing = [&](TObject*, TSchedulerEvent*, double, double NewFinish, bool& Allow) {
    ++Sized;
    EXPECT_NEAR(NewFinish, At(2024, 3, 6, 13, 30), 1e-9);
    Allow = SizeAnswer;
  };
  // The event has moved to another day and hour, so its rectangle must be read again before its
  // edge can be grabbed.
  R = Scheduler->EventRect(E);
  // Two pixels inside the bottom, which is near enough to the edge to resize instead of move.
  TPoint Edge{(R.Left + R.Right) / 2, R.Bottom - 2};
  Drag(Scheduler, Edge, TPoint{Edge.X, Edge.Y + TScheduler::HourHeight});
  EXPECT_NEAR(E->Finish(), At(2024, 3, 6, 12, 30), 1e-9);
  SizeAnswer = true;
  // Again from the same edge, as the refused resize changed nothing; that is also why the handler
  // expects 13:30 both times.
  Drag(Scheduler, Edge, TPoint{Edge.X, Edge.Y + TScheduler::HourHeight});
  EXPECT_EQ(Sized, 2);
  EXPECT_NEAR(E->Finish(), At(2024, 3, 6, 13, 30), 1e-9);
  EXPECT_NEAR(E->Start(), At(2024, 3, 6, 11), 1e-9);
}

TEST_F(SchedulerTest, CustomFieldsHoldTheirValuesPerEventAndReadOnlyEventsStayPut) {
  Scheduler->AddCustomField(u"Hint", sftText);
  Scheduler->AddCustomField(u"TableName", sftText);
  Scheduler->AddCustomField(u"ReadOnly", sftBoolean);
  Scheduler->AddCustomField(u"ID", sftInteger);
  Scheduler->AddCustomField(u"ResourceName", sftText);
  // Field names are compared without regard to case, so "hint" clashes with "Hint".
  EXPECT_THROW(Scheduler->AddCustomField(u"hint", sftText), EInvalidOperation);
  TSchedulerEvent* A = AddEvent(At(2024, 3, 5, 10), At(2024, 3, 5, 11), u"A");
  TSchedulerEvent* B = AddEvent(At(2024, 3, 7, 14), At(2024, 3, 7, 15), u"B");
  struct TValue {
    TSchedulerEvent* Event;
    const char16_t* Field;
    Variant Value;
  };
  const TValue Values[] = {
      {A, u"Hint", Variant::FromUString(u"Bring samples")}, {A, u"TableName", Variant::FromUString(u"Orders")},
      {A, u"ReadOnly", Variant::FromBoolean(true)},         {A, u"ID", Variant::FromInteger(42)},
      {A, u"ResourceName", Variant::FromUString(u"")},      {B, u"Hint", Variant::FromUString(u"Call back")},
      {B, u"TableName", Variant::FromUString(u"Visits")},  {B, u"ReadOnly", Variant::FromBoolean(false)},
      {B, u"ID", Variant::FromInteger(7)},                  {B, u"ResourceName", Variant::FromUString(u"Route plan")},
  };
  for (const TValue& V : Values) V.Event->SetCustomValue(V.Field, V.Value);
  // Read back only after all values are written, so a value shared between the two events instead
  // of held by each would show up here.
  for (const TValue& V : Values) EXPECT_TRUE(V.Event->CustomValue(V.Field) == V.Value) << Utf16ToUtf8(V.Field);
  // A value must fit the field's type, and an unknown name raises on reading as well as on
  // writing. The refused write leaves the old 42 in place, as checked below.
  EXPECT_THROW(A->SetCustomValue(u"ID", Variant::FromUString(u"x")), EInvalidOperation);
  EXPECT_THROW(A->SetCustomValue(u"Colour", Variant::FromInteger(1)), EInvalidOperation);
  EXPECT_THROW(A->CustomValue(u"Colour"), EInvalidOperation);
  EXPECT_EQ(A->CustomValue(u"ID").Int(), 42);

  A->SetReadOnly(true);
  int32_t Asked = 0;
  Scheduler->OnBeforeDrag = [&](TObject*, TSchedulerEvent*, double, double, bool&) { ++Asked; };
  Scheduler->OnBeforeSizing = [&](TObject*, TSchedulerEvent*, double, double, bool&) { ++Asked; };
  TRect R = Scheduler->EventRect(A);
  // The first drag would move the event and the second, from its bottom edge, would resize it. A
  // read-only event turns both down before either handler is asked, so Asked stays 0.
  Drag(Scheduler, Middle(R), TPoint{Middle(R).X, Middle(R).Y + 2 * TScheduler::HourHeight});
  Drag(Scheduler, TPoint{Middle(R).X, R.Bottom - 2}, TPoint{Middle(R).X, R.Bottom + 60});
  EXPECT_EQ(A->Start(), At(2024, 3, 5, 10));
  EXPECT_EQ(A->Finish(), At(2024, 3, 5, 11));
  EXPECT_EQ(Asked, 0);
  // Double-clicking an event reports it.
  TSchedulerEvent* Clicked = nullptr;
  Scheduler->OnEventDblClick = [&](TObject*, TSchedulerEvent* E) { Clicked = E; };
  Scheduler->DblClick(Middle(Scheduler->EventRect(B)));
  EXPECT_EQ(Clicked, B);
}

TEST_F(SchedulerTest, TheYearViewDrawsAHolidayInItsColour) {
  Scheduler->SetViewKind(svYear);
  Scheduler->SetYearScale(12);
  // Any day of the year will do: the view starts on the first day of the month block that holds
  // it, here 1 January.
  Scheduler->SelectDays(At(2024, 1, 10), At(2024, 1, 10));
  EXPECT_EQ(Scheduler->FirstVisibleDate(), At(2024, 1, 1));
  EXPECT_EQ(Scheduler->LastVisibleDate(), At(2024, 12, 31));
  Scheduler->AddHoliday(u"UK", At(2024, 12, 25), u"Christmas", RGB(0, 160, 0));
  Scheduler->AddHoliday(u"DE", At(2024, 12, 24), u"Heiligabend", RGB(160, 0, 0));
  AddEvent(At(2024, 6, 3, 9), At(2024, 6, 3, 10), u"Audit");
  // Screenshot returns the path of the image it saved, which is loaded back to look at single
  // pixels. Points from DayRect are used directly as image coordinates.
  QImage Shot(QString::fromStdString(Screenshot(Scheduler, "scheduler-year")));
  ASSERT_FALSE(Shot.isNull());
  TPoint C = Middle(Scheduler->DayRect(At(2024, 12, 25)));
  EXPECT_EQ(Shot.pixelColor(C.X, C.Y), QColor(0, 160, 0));
  // Another location's holiday is not drawn; switching the location draws it.
  TPoint Eve = Middle(Scheduler->DayRect(At(2024, 12, 24)));
  // Only holidays of the current location are painted, and UK is the one in force until
  // SetHolidayLocation changes it.
  EXPECT_NE(Shot.pixelColor(Eve.X, Eve.Y), QColor(160, 0, 0));
  Scheduler->SetHolidayLocation(u"DE");
  QImage Again(QString::fromStdString(Screenshot(Scheduler, "scheduler-year-de")));
  EXPECT_EQ(Again.pixelColor(Eve.X, Eve.Y), QColor(160, 0, 0));
  // A scale of 3 months shows a quarter.
  Scheduler->SetYearScale(3);
  // 10 January is still selected, so the three months run from January to the end of March.
  EXPECT_EQ(Scheduler->LastVisibleDate(), At(2024, 3, 31));
}

TEST_F(SchedulerTest, ThePrintedViewHoldsItsEvents) {
  AddEvent(At(2024, 3, 5, 10), At(2024, 3, 5, 11, 30), u"Tasting");
  AddEvent(At(2024, 3, 8, 13), At(2024, 3, 8, 15), u"Delivery");
  TTempFolder Folder;
  // The answer to the print dialog has to be queued before PrintView opens it; its value is the
  // PDF file the view is printed to.
  ScriptedDialogs().Expect(dkPrint, u"Scheduler").Value = Folder.Path("week.pdf");
  ASSERT_TRUE(Scheduler->PrintView());
  // The text is extracted by the external pdftotext, with "-" sending it to standard output. Its
  // error output is dropped, so if the tool is not installed the searches below fail on an empty
  // text.
  std::string Text = CommandOutput("pdftotext '" + Folder.PathUtf8("week.pdf") + "' - 2>/dev/null");
  EXPECT_NE(Text.find("Tasting"), std::string::npos) << Text;
  EXPECT_NE(Text.find("Delivery"), std::string::npos) << Text;
  // Each event is captioned with its start time.
  EXPECT_NE(Text.find("10:00 Tasting"), std::string::npos) << Text;
  EXPECT_NE(Text.find("13:00 Delivery"), std::string::npos) << Text;
}

}  // namespace
}  // namespace kvr
