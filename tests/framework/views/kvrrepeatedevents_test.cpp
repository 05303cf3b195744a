// The repeated-events window made through the events query's seam: series inserted daily, weekly,
// monthly (the last day of a shorter month) and on picked days, the statement without a staff member,
// the refusal of an empty choice, the list of inserted rows and a picture of the window.
#include "framework/views/kvrrepeatedevents.h"

#include "framework/model/fweventsq.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidatectrls.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uistdctrls.h"
#include "tests/framework/views/kvrrepeatedevents_fixture.h"

#include <QImage>

#include <string>
#include <vector>

namespace kvr::test {
namespace {

// Each test drives the real window with scripted mouse clicks and reads the result back from the
// scratch tables. The helpers follow the order the window expects: Open shows it for an event,
// ChooseFrequency enables the controls that depend on it, and Insert answers the question and
// presses the button.
class RepeatedEventsTest : public DiaryDBTest {
 protected:
  void SetUp() override {
    DiaryDBTest::SetUp();
    // Comes after the base set-up, so the connection and the tables exist before the window is put
    // behind the events query's seam.
    InstallRepeatedEventsForm();
  }
  void TearDown() override {
    // The application owns the window, so it would outlive the test. It is freed before the base
    // fixture drops the business objects, the registered classes and the connection.
    if (TComponent* Form = RepeatedEventsForm()) Form->Free();
    DiaryDBTest::TearDown();
  }
  // The window shown for an event as the events query shows it.
  TRepeatedEventsForm& Open(double aStart, int32_t aStaffID = 7) {
    // The 3 is the events type, which comes back as the last column of EventRows. The checks here
    // are EXPECT because ASSERT needs a function returning void.
    EXPECT_TRUE(ShowRepeatedEventsForm(u"Spraying", u"Events", aStaffID, 3, aStart));
    auto* Form = dynamic_cast<TRepeatedEventsForm*>(RepeatedEventsForm());
    EXPECT_NE(Form, nullptr);
    return *Form;
  }
  // The enum value doubles as the radio item's index, so the order of TRepeatFrequency and of the
  // radio captions must stay in step. A real click is used so that the group's own handlers run. A
  // failed ASSERT leaves this helper, not the calling test.
  void ChooseFrequency(TRepeatedEventsForm& F, TRepeatFrequency aChoice) {
    TRadioGroup* G = F.FrequencyGroupBox;
    const TRect R = G->ItemRect(aChoice);
    ClickAt(G, TPoint{R.Left + 8, R.Top + R.Height() / 2});
    ASSERT_EQ(G->ItemIndex(), aChoice);
  }
  // Answers the confirmation, presses Insert and checks the message queue was used up.
  void Insert(TRepeatedEventsForm& F, int32_t aCount) {
    // The answer has to be queued before the click, because the question comes up while the click
    // is being handled. The text must match exactly, including the count.
    ScriptedDialogs()
        .Expect(dkMessage, u"You have selected to add " + IntToStr(aCount) + u" Events records are you sure you want "
                                                                             u"to continue?")
        .Result = mrYes;
    Click(F.InsertEventsButton);
    ScriptedDialogs().VerifyAllUsed();
  }
  // Columns are joined with a bar and a NULL reads as empty text. Ordering by the identity column
  // gives the order of insertion.
  static std::vector<std::string> EventRows() {
    return Rows(u"SELECT DateStart, DateEnd, Memo, StaffID, EventsTypeID FROM Events ORDER BY ID");
  }
};

// No frequency is chosen at the start, and the insert button and the count box stay disabled until
// one is.
TEST_F(RepeatedEventsTest, TheEventsQueryMakesTheRegisteredWindowWhichStartsEmpty) {
  TRepeatedEventsForm& F = Open(EncodeDate(2026, 3, 1) + EncodeTime(9, 30, 0, 0));
  EXPECT_EQ(F.Owner(), &Application());
  EXPECT_TRUE(F.Visible());
  EXPECT_EQ(U8(F.Caption()), "Adding Repeated Events");
  EXPECT_EQ(U8(F.Content()), "Spraying");
  EXPECT_EQ(F.FrequencyGroupBox->ItemIndex(), -1);
  // Times are fractions of a day, and adding one to a day number rounds its low bits, so equality
  // is not exact. The tolerance of 1e-9 day is less than a tenth of a millisecond.
  EXPECT_NEAR(F.TimeSelector->Time(), EncodeTime(9, 30, 0, 0), 1e-9);
  EXPECT_FALSE(F.ViewButton->Enabled()) << "nothing inserted yet";
  EXPECT_FALSE(F.InsertEventsButton->Enabled());
  EXPECT_FALSE(F.FutureEventCountSpinBox->Enabled());
  EXPECT_EQ(F.CountFutureDates(), 0);
}

// Count includes the event's own start as the first row: a weekly count of 3 from 1 March gives
// the 1st, 8th and 15th. Hours sets the distance from start to end.
struct TSeriesCase {
  const char* Name;
  TRepeatFrequency Frequency;
  double Start;
  int32_t Count, Hours;
  std::vector<std::string> Starts;  // first rows, then the last one
  std::string Last;
};

TEST_F(RepeatedEventsTest, EachFrequencyInsertsItsSeriesFromTheEventsStart) {
  // The series from the 31st shows that each month is counted from the first date and not from the
  // row before: 31 January, 29 February, then 31 March again, where stepping from February would
  // give the 29th. The 15 monthly rows from November 2025 end 14 months later, in January 2027.
  const std::vector<TSeriesCase> Cases = {
      {"weekly", rfWeekly, EncodeDate(2026, 3, 1) + EncodeTime(9, 30, 0, 0), 3, 2,
       {"2026-03-01 09:30:00|2026-03-01 11:30:00", "2026-03-08 09:30:00|2026-03-08 11:30:00",
        "2026-03-15 09:30:00|2026-03-15 11:30:00"},
       "2026-03-15 09:30:00|2026-03-15 11:30:00"},
      {"daily", rfDaily, EncodeDate(2026, 2, 27) + EncodeTime(14, 0, 0, 0), 3, 1,
       {"2026-02-27 14:00:00|2026-02-27 15:00:00", "2026-02-28 14:00:00|2026-02-28 15:00:00",
        "2026-03-01 14:00:00|2026-03-01 15:00:00"},
       "2026-03-01 14:00:00|2026-03-01 15:00:00"},
      {"monthly over two year ends", rfMonthly, EncodeDate(2025, 11, 10) + EncodeTime(8, 0, 0, 0), 15, 1,
       {"2025-11-10 08:00:00|2025-11-10 09:00:00", "2025-12-10 08:00:00|2025-12-10 09:00:00",
        "2026-01-10 08:00:00|2026-01-10 09:00:00"},
       "2027-01-10 08:00:00|2027-01-10 09:00:00"},
      {"monthly from the 31st", rfMonthly, EncodeDate(2024, 1, 31) + EncodeTime(10, 0, 0, 0), 4, 1,
       {"2024-01-31 10:00:00|2024-01-31 11:00:00", "2024-02-29 10:00:00|2024-02-29 11:00:00",
        "2024-03-31 10:00:00|2024-03-31 11:00:00"},
       "2024-04-30 10:00:00|2024-04-30 11:00:00"},
  };
  for (const TSeriesCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Both tables are emptied so that the counts below belong to this case alone. The identity
    // goes on counting after a DELETE, so rows are compared by order and not by ID.
    Run(u"DELETE FROM Events");
    Run(u"DELETE FROM EditHistory");
    TRepeatedEventsForm& F = Open(C.Start);
    ChooseFrequency(F, C.Frequency);
    EXPECT_TRUE(F.InsertEventsButton->Enabled());
    F.FutureEventCountSpinBox->SetValue(C.Count);
    F.DurationSpinbox->SetValue(C.Hours);
    Insert(F, C.Count);
    const std::vector<std::string> Got = Rows(u"SELECT DateStart, DateEnd FROM Events ORDER BY ID");
    // Fatal, because the lines below index the rows. Each case has a count of at least 3, which
    // covers its three listed rows.
    ASSERT_EQ(Got.size(), static_cast<size_t>(C.Count));
    for (size_t I = 0; I < C.Starts.size(); ++I) EXPECT_EQ(Got[I], C.Starts[I]) << "row " << I;
    EXPECT_EQ(Got.back(), C.Last);
    // Each new row needs its own insertion entry in the history, so the number of entries linked
    // to existing events must equal the count.
    EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM EditHistory WHERE LinkTable = 'Events' AND ChangeType = 'Ins' AND "
                   u"StatusID = -1 AND LinkID IN (SELECT ID FROM Events)"),
              std::vector<std::string>{std::to_string(C.Count)});
    EXPECT_EQ(LastTimedMessage(), "Done " + std::to_string(C.Count) + " records inserted");
    // After an insertion the frequency must be chosen again.
    EXPECT_EQ(F.FrequencyGroupBox->ItemIndex(), -1);
    EXPECT_FALSE(F.InsertEventsButton->Enabled());
    EXPECT_TRUE(F.ViewButton->Enabled());
  }
}

// F is still used after the second Open, so the test relies on a second show reusing the same
// window object. The duration is left alone, and its starting value gives one-hour events.
TEST_F(RepeatedEventsTest, RowsCarryMemoStaffAndTypeAndLeaveStaffOutWhenThereIsNone) {
  TRepeatedEventsForm& F = Open(EncodeDate(2026, 3, 2) + EncodeTime(9, 0, 0, 0));
  F.SetContent(u"Check traps");
  ChooseFrequency(F, rfDaily);
  F.FutureEventCountSpinBox->SetValue(1);
  Insert(F, 1);
  // A staff identity of 0 leaves the column out, so it keeps its default (NULL).
  Open(EncodeDate(2026, 3, 3) + EncodeTime(9, 0, 0, 0), 0);
  F.SetContent(u"No staff");
  ChooseFrequency(F, rfDaily);
  F.FutureEventCountSpinBox->SetValue(1);
  Insert(F, 1);
  EXPECT_EQ(EventRows(), (std::vector<std::string>{"2026-03-02 09:00:00|2026-03-02 10:00:00|Check traps|7|3",
                                                   "2026-03-03 09:00:00|2026-03-03 10:00:00|No staff||3"}));
}

TEST_F(RepeatedEventsTest, SpecificDaysInsertOneRowPerPickedDay) {
  TRepeatedEventsForm& F = Open(EncodeDate(2026, 3, 5) + EncodeTime(16, 15, 0, 0));
  ChooseFrequency(F, rfSpecificDates);
  EXPECT_FALSE(F.FutureEventCountSpinBox->Enabled()) << "the count follows the picked days";
  // Press on the 10th and drag to the 12th.
  TDateNavigator* Nav = F.DateSelector;
  // A width of zero would mean that the day is not on the calendar, and the drag would then miss.
  const TRect From = Nav->DayRect(EncodeDate(2026, 3, 10)), To = Nav->DayRect(EncodeDate(2026, 3, 12));
  ASSERT_GT(From.Width(), 0);
  Drag(Nav, TPoint{(From.Left + From.Right) / 2, (From.Top + From.Bottom) / 2},
       TPoint{(To.Left + To.Right) / 2, (To.Top + To.Bottom) / 2});
  EXPECT_EQ(F.CountFutureDates(), 3);
  EXPECT_EQ(F.FutureEventCountSpinBox->Value(), 3);
  // Ctrl adds single days apart from the range, in any order; a second Ctrl press takes one out again.
  for (const double Day : {EncodeDate(2026, 4, 2), EncodeDate(2026, 3, 20), EncodeDate(2026, 3, 25),
                           EncodeDate(2026, 3, 25)}) {
    const TRect R = Nav->DayRect(Day);
    ClickAt(Nav, TPoint{(R.Left + R.Right) / 2, (R.Top + R.Bottom) / 2}, TShiftState{ssCtrl});
  }
  // Three dragged days, plus 2 April, 20 March and 25 March, less 25 March taken out again, make
  // 5.
  EXPECT_EQ(F.FutureEventCountSpinBox->Value(), 5);
  Insert(F, 5);
  // Rows come out in date order although 2 April was picked before 20 March. Each takes the
  // event's time of 16:15, and the event's own day, the 5th, gets no row because it was not
  // picked.
  EXPECT_EQ(Rows(u"SELECT DateStart FROM Events ORDER BY ID"),
            (std::vector<std::string>{"2026-03-10 16:15:00", "2026-03-11 16:15:00", "2026-03-12 16:15:00",
                                      "2026-03-20 16:15:00", "2026-04-02 16:15:00"}));
}

TEST_F(RepeatedEventsTest, NoFrequencyOrNoDayIsRefusedAndNothingIsInserted) {
  TRepeatedEventsForm& F = Open(EncodeDate(2026, 3, 5) + EncodeTime(9, 0, 0, 0));
  ScriptedDialogs().Expect(dkMessage, SRepeatedEventsNoCount);
  // The handler is called directly because the button is disabled until a frequency is chosen, so
  // a click would not reach it.
  F.InsertEventsButtonClick(nullptr);
  ChooseFrequency(F, rfSpecificDates);
  ScriptedDialogs().Expect(dkMessage, SRepeatedEventsNoCount);
  Click(F.InsertEventsButton);
  // A daily series whose count was set to 0.
  ChooseFrequency(F, rfDaily);
  F.FutureEventCountSpinBox->SetValue(0);
  ScriptedDialogs().Expect(dkMessage, SRepeatedEventsNoCount);
  Click(F.InsertEventsButton);
  // A No to the question inserts nothing either.
  F.FutureEventCountSpinBox->SetValue(2);
  ScriptedDialogs().Expect(dkMessage, u"You have selected to add 2 Events records are you sure you want to continue?")
      .Result = mrNo;
  Click(F.InsertEventsButton);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Events"), std::vector<std::string>{"0"});
  ScriptedDialogs().Expect(dkMessage, SRepeatedEventsNoneToView);
  // Called directly for the same reason: with nothing inserted the view button is disabled.
  F.ViewButtonClick(nullptr);
  ScriptedDialogs().VerifyAllUsed();
}

TEST_F(RepeatedEventsTest, ViewInsertedListsTheNewRowsNewestLastAndAShowStartsAgain) {
  TRepeatedEventsForm& F = Open(EncodeDate(2026, 3, 1) + EncodeTime(9, 30, 0, 0));
  ChooseFrequency(F, rfWeekly);
  F.FutureEventCountSpinBox->SetValue(2);
  Insert(F, 2);
  const std::vector<std::string> IDs = Rows(u"SELECT ID FROM Events ORDER BY ID");
  ASSERT_EQ(IDs.size(), 2u);
  std::vector<std::string> Captions;
  std::vector<int64_t> Tags;
  // The hook is static and shared by all popup menus, and it captures locals by reference. It must
  // be cleared after the click, or a later popup would write to variables that are gone.
  TPopupMenu::PopupHook = [&](TPopupMenu& Menu) {
    for (int32_t I = 0; I < Menu.Items().Count(); ++I) {
      Captions.push_back(U8(Menu.Items().Items(I)->Caption()));
      Tags.push_back(Menu.Items().Items(I)->Tag());
    }
  };
  Click(F.ViewButton);
  TPopupMenu::PopupHook = nullptr;
  EXPECT_EQ(Captions, (std::vector<std::string>{"Events 2026-03-01 record ID:" + IDs[0],
                                                "Events 2026-03-08 record ID:" + IDs[1]}));
  // The tag carries the record's ID as a number, so a menu choice need not be parsed out of its
  // caption.
  EXPECT_EQ(Tags, (std::vector<int64_t>{std::stoi(IDs[0]), std::stoi(IDs[1])}));
  // Showing the window again forgets them.
  F.Hide();
  Open(EncodeDate(2026, 4, 1) + EncodeTime(8, 0, 0, 0));
  // Read through the first reference, so this too depends on the window being reused.
  EXPECT_EQ(F.InsertedRecords().Count(), 0);
  EXPECT_FALSE(F.ViewButton->Enabled());
}

TEST_F(RepeatedEventsTest, TheWindowAfterChoosingWeekly) {
  TRepeatedEventsForm& F = Open(EncodeDate(2026, 3, 1) + EncodeTime(9, 30, 0, 0));
  ChooseFrequency(F, rfWeekly);
  F.FutureEventCountSpinBox->SetValue(3);
  // The calendar shows the next day of the series.
  EXPECT_EQ(F.DateSelector->SelectionStart(), EncodeDate(2026, 3, 8));
  const std::string Png = Screenshot(&F, "repeated-events");
  QImage Picture(QString::fromStdString(Png));
  // The picture is read back from the saved file. Equal widths show that the whole window was
  // drawn without scaling.
  EXPECT_EQ(Picture.width(), F.Width());
  EXPECT_FALSE(Picture.isNull());
}

}  // namespace
}  // namespace kvr::test
