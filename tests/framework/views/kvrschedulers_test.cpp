// The diary scheduler over the framework's Events and a Visits table: the slotting of untimed rows,
// the loading window given to the diary scripts, the warnings and failures of a load, the ticks kept
// per user, and the write-back of dragged events with their edit rules and history.
#include "framework/views/kvrschedulers.h"

#include "engine/components/kvrcompliterals.h"
#include "framework/data/fwlivequery.h"
#include "framework/data/fwmemini.h"
#include "framework/dialogs/uFrameworkDialogs.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/shell/fwresources.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlutf.h"
#include "platform/rtl/rtlvarconv.h"
#include "platform/ui/uidatectrls.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uiforms.h"
#include "tests/framework/views/kvrrepeatedevents_fixture.h"

#include <QImage>

#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// The two placeholders take the texts of the loading window, the upper one exclusive. Title
// becomes the caption, and TableName tells a write-back which table the ID belongs to. Ordering by
// ID lets tests address events by the order in which their rows were inserted.
constexpr char16_t SchedEventsScript[] =
    u"SELECT ID, DateStart, DateEnd, Memo AS Title, 'Events' AS TableName FROM Events WHERE DateStart >= "
    u"TIMESTAMP '%s' AND DateStart < TIMESTAMP '%s' ORDER BY ID";

// "hh:nn-hh:nn" of an event.
std::string SchedSpan(const TSchedulerEvent& E) {
  // Works on hours and minutes alone, so a span says nothing of the day. The buffer holds five
  // characters and the terminator with room to spare.
  auto HM = [](double T) {
    const TDateTimeParts P = DecodeDateTime(T);
    char Buf[8];
    std::snprintf(Buf, sizeof Buf, "%02d:%02d", P.Hour, P.Minute);
    return std::string(Buf);
  };
  return HM(E.Start()) + "-" + HM(E.Finish());
}

// Sources are rows of Resources, and a scheduler has read them by the time MakeScheduler returns.
// A test therefore adds or changes its source rows first, makes the scheduler next and then loads
// a range of days.
class SchedulerTest : public DiaryDBTest {
 protected:
  void SetUp() override {
    DiaryDBTest::SetUp();
    // AddSourceRow looks both types up by name through TypeID, so they have to exist before the
    // first source is added.
    Run(u"INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('Scheduler', 'Resources', 'LocationID'), "
        u"('Custom Resource', 'Resources', 'ComponentID')");
    Host = std::make_unique<TForm>(nullptr);
    Host->SetBounds(0, 0, 1100, 760);
  }
  void TearDown() override {
    // The form goes first, while the business objects, resources and connection used by the
    // schedulers on it still exist.
    Host.reset();
    DiaryDBTest::TearDown();
  }
  // The script is stored inside an SQL literal, so its quotes are doubled here and callers pass it
  // as plain SQL. The name goes in as it stands and must hold no apostrophe.
  static void AddSourceRow(const std::u16string& aName, const std::u16string& aSQL) {
    Run(u"INSERT INTO Resources (Name, LocationID, ComponentID, SQLStr, AuthorID) VALUES ('" + aName +
        u"', TypeID('Scheduler'), TypeID('Custom Resource'), '" + ReplaceQuotes(aSQL) + u"', 1)");
  }
  // Doubles each apostrophe, so '%s' is written as ''%s'' and the database stores '%s' again.
  static std::u16string ReplaceQuotes(const std::u16string& S) {
    std::u16string R;
    for (char16_t C : S) R += C == u'\'' ? std::u16string(u"''") : std::u16string(1, C);
    return R;
  }
  // May be called more than once in a test. The schedulers then share the one host form, which
  // must be shown for them to have rectangles to click.
  template <class T>
  T* MakeScheduler() {
    T* S = Make<T>(Host.get());
    Host->Show();
    return S;
  }
  // The events, by ID.
  static std::vector<std::string> Shown(TfwScheduler& S) {
    // Gives one text per event, such as "4 10:00-11:00 Spraying", in the scheduler's own order.
    std::vector<std::string> Result;
    for (int32_t I = 0; I < S.Scheduler->EventCount(); ++I) {
      const TSchedulerEvent& E = *S.Scheduler->Events(I);
      Result.push_back(U8(VarToStr(E.CustomValue(u"ID"))) + " " + SchedSpan(E) + " " + U8(E.Caption()));
    }
    return Result;
  }
  // Made without an owner, so this pointer alone decides when it is destroyed.
  std::unique_ptr<TForm> Host;
};

struct TSlotCase {
  const char* Name;
  std::vector<std::u16string> Rows;  // "start|end" (an empty end: NULL)
  std::vector<std::string> Spans;
};

TEST_F(SchedulerTest, UntimedRowsLineUpFromEightAndFinishesFollowTheRules) {
  // A start at midnight counts as untimed. Fifteen such rows fill the hours from 08:00 to 22:00,
  // and the sixteenth goes back to 08:00.
  std::vector<std::u16string> Sixteen(16, u"2026-03-05 00:00:00|");
  std::vector<std::string> SixteenSpans;
  for (int32_t H = 8; H <= 22; ++H) SixteenSpans.push_back((H < 10 ? "0" : "") + std::to_string(H) + ":00-" +
                                                           (H + 1 < 10 ? "0" : "") + std::to_string(H + 1) + ":00");
  SixteenSpans.push_back("08:00-09:00");
  // A row is slotted when its hour is 0, and it keeps its minutes: 00:30 becomes 08:30. A timed
  // row uses up no slot, which is why the midnight row after the 14:00 one still gets 08:00. A
  // missing end, or one not after its start, becomes the start plus one hour.
  const std::vector<TSlotCase> Cases = {
      {"three untimed of a day",
       {u"2026-03-05 00:00:00|", u"2026-03-05 00:00:00|", u"2026-03-05 00:00:00|"},
       {"08:00-09:00", "09:00-10:00", "10:00-11:00"}},
      {"the sixteenth wraps", Sixteen, SixteenSpans},
      {"half past midnight is slotted by its hour", {u"2026-03-05 00:30:00|"}, {"08:30-09:30"}},
      {"an end equal to the start lasts an hour",
       {u"2026-03-05 14:00:00|2026-03-05 14:00:00", u"2026-03-05 00:00:00|2026-03-05 00:00:00"},
       {"14:00-15:00", "08:00-09:00"}},
      {"an end before the start gets an hour", {u"2026-03-05 14:00:00|2026-03-05 12:00:00"}, {"14:00-15:00"}},
      {"a kept end stays", {u"2026-03-05 09:15:00|2026-03-05 11:45:00"}, {"09:15-11:45"}},
  };
  AddSourceRow(u"Diary", SchedEventsScript);
  // One scheduler serves all the cases, so each load must drop the events of the load before and
  // begin its slots at 08:00 again.
  auto* S = MakeScheduler<TfwScheduler>();
  ASSERT_EQ(S->SourceCount(), 1);
  for (const TSlotCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Run(u"DELETE FROM Events");
    for (const std::u16string& Row : C.Rows) {
      // The part after the bar is the end. When it is empty the row gets an SQL NULL and not an
      // empty text, which would be no timestamp.
      const size_t Bar = Row.find(u'|');
      const std::u16string End = Row.substr(Bar + 1);
      Run(u"INSERT INTO Events (DateStart, DateEnd, Memo) VALUES (TIMESTAMP '" + Row.substr(0, Bar) + u"', " +
          (End.empty() ? std::u16string(u"NULL") : u"TIMESTAMP '" + End + u"'") + u", 'Row')");
    }
    S->LoadEvents(EncodeDate(2026, 3, 5), EncodeDate(2026, 3, 5));
    std::vector<std::string> Spans;
    for (int32_t I = 0; I < S->Scheduler->EventCount(); ++I) Spans.push_back(SchedSpan(*S->Scheduler->Events(I)));
    EXPECT_EQ(Spans, C.Spans);
  }
  // Without a title column the caption names the record.
  Run(u"DELETE FROM Events");
  Run(u"INSERT INTO Events (DateStart) VALUES (TIMESTAMP '2026-03-05 10:00:00')");
  const std::string ID = Rows(u"SELECT ID FROM Events")[0];
  // The quotes are doubled by hand because this statement does not pass through AddSourceRow. The
  // new script selects no Title, and a second scheduler is made after the change so that it reads
  // the new text.
  Run(u"UPDATE Resources SET SQLStr = 'SELECT ID, DateStart FROM Events WHERE DateStart > TIMESTAMP ''%s'' AND "
      u"DateStart < TIMESTAMP ''%s''' WHERE Name = 'Diary'");
  auto* Untitled = MakeScheduler<TfwScheduler>();
  Untitled->LoadEvents(EncodeDate(2026, 3, 5), EncodeDate(2026, 3, 5));
  EXPECT_EQ(Shown(*Untitled), std::vector<std::string>{ID + " 10:00-11:00 Record: " + ID +
                                                       "(no \"Title\" data-field provided in DiaryScript)"});
}

TEST_F(SchedulerTest, ScriptsGetTheWindowWidenedByADayAndFailuresAndLargeLoadsAreTold) {
  // The script echoes its two texts into the title and memo.
  AddSourceRow(u"Window", u"SELECT 1 AS ID, TIMESTAMP '2026-03-05 09:00:00' AS DateStart, '%s' AS Title, "
                          u"'%s' AS Memo FROM People WHERE ID = 1");
  AddSourceRow(u"Broken", u"SELECT ID, DateStart FROM NoSuchTable WHERE '%s' < '%s'");
  // The comparison of the two texts uses up both placeholders without filtering anything: the
  // earlier date sorts first as text, so it holds for every row.
  AddSourceRow(u"Many", u"SELECT ID, DateStart, Memo AS Title FROM Events WHERE '%s' < '%s'");
  std::u16string BrokenError;
  try {
    // Runs the same faulty query directly to get the database's own error text, so the expected
    // message need not spell out the driver's wording.
    Run(u"SELECT ID, DateStart FROM NoSuchTable WHERE 'a' < 'b'");
  } catch (const std::exception& E) {
    BrokenError = Utf8ToUtf16(E.what());
  }
  // If the query did not fail, the expectation below would be built on an empty text.
  ASSERT_FALSE(BrokenError.empty());
  auto* S = MakeScheduler<TfwScheduler>();
  ASSERT_EQ(S->SourceCount(), 3);
  for (int32_t I = 0; I < 500; ++I) Run(u"INSERT INTO Events (DateStart, Memo) VALUES (TIMESTAMP '2026-03-06 00:00:00', 'x')");
  // The two passes stand on either side of the limit: 500 rows load silently and 501 bring the
  // warning. The limit applies to one source, not to the total, since the first pass already shows
  // 501 events with the echo row and gives no warning.
  for (const int32_t Count : {500, 501}) {
    SCOPED_TRACE(Count);
    if (Count == 501) Run(u"INSERT INTO Events (DateStart, Memo) VALUES (TIMESTAMP '2026-03-06 10:00:00', 'x')");
    ScriptedDialogs().Expect(dkMessage, u"Unable to open \"Broken\" BusinessObject DiaryScript or Resource SQLStr, it "
                                        u"may contain an error. \r\r" + BrokenError);
    // Kept to show that the pass with 500 rows leaves the last timed message as it was.
    const std::string Before = LastTimedMessage();
    S->LoadEvents(EncodeDate(2026, 3, 5), EncodeDate(2026, 3, 11) + EncodeTime(18, 30, 0, 0));
    ScriptedDialogs().VerifyAllUsed();
    // The extra event is the echo row of the first source. The broken source adds none and does
    // not stop the one after it.
    ASSERT_EQ(S->Scheduler->EventCount(), 1 + Count) << "the other sources load";
    const TSchedulerEvent& Echo = *S->Scheduler->Events(0);
    // The load runs from 5 March to 11 March 18:30, and the script is given 4 March 00:00 and 12
    // March 18:30: one day more on each side with the time of day kept.
    EXPECT_EQ(U8(Echo.Caption()), "2026-03-04 00:00");
    EXPECT_EQ(U8(Echo.Message()), "2026-03-12 18:30");
    if (Count == 501)
      EXPECT_EQ(LastTimedMessage(), "There are 501 messages to display ... adding them all may take some time!");
    else
      EXPECT_EQ(LastTimedMessage(), Before);
  }
}

TEST_F(SchedulerTest, TicksAreKeptPerUserAndANewSourceStartsTicked) {
  AddSourceRow(u"Alpha", SchedEventsScript);
  AddSourceRow(u"Beta", SchedEventsScript);
  Run(u"INSERT INTO Events (DateStart, Memo) VALUES (TIMESTAMP '2026-03-05 10:00:00', 'One')");
  {
    auto* S = MakeScheduler<TfwBOScheduler>();
    ASSERT_EQ(S->SourceCount(), 2);
    EXPECT_TRUE(S->SourceTicked(0));
    S->LoadEvents(EncodeDate(2026, 3, 5), EncodeDate(2026, 3, 5));
    // Both sources run the same script, so the single row appears once for each.
    EXPECT_EQ(S->Scheduler->EventCount(), 2);
    // Unticking by a click reloads without that source.
    TCheckGroup* G = S->cgWhatToShow;
    const TRect R = G->ItemRect(1);
    // The click lands on the tick box of the second source, so the group's own handler runs as it
    // does for a user.
    ClickAt(G, TPoint{R.Left + 8, R.Top + R.Height() / 2});
    EXPECT_FALSE(S->SourceTicked(1));
    // Saved under author 1. The scheduler is then freed, so the ticks checked further down can
    // only come from the stored settings.
    S->SaveSettings();
    S->Free();
  }
  // Another user has ticks of their own.
  DBObject()->SetAuthorID(2);
  {
    auto* Other = MakeScheduler<TfwBOScheduler>();
    // Author 2 has saved nothing, so the source that author 1 unticked is ticked here.
    EXPECT_TRUE(Other->SourceTicked(1));
    Other->Free();
  }
  DBObject()->SetAuthorID(1);
  // Added after the settings were saved, so they hold no entry for it.
  AddSourceRow(u"Gamma", SchedEventsScript);
  auto* S = MakeScheduler<TfwBOScheduler>();
  ASSERT_EQ(S->SourceCount(), 3);
  EXPECT_TRUE(S->SourceTicked(0));
  EXPECT_FALSE(S->SourceTicked(1)) << "kept from the saved settings";
  EXPECT_TRUE(S->SourceTicked(2)) << "a source the settings do not know starts ticked";
}

// Three records test three kinds of write-back: an event with a start and an end, a visit with a
// single date, and a note whose table has no date column. All three come through one source and
// have the ID 1, so TableName is what tells them apart.
class SchedulerWriteBackTest : public SchedulerTest {
 protected:
  void SetUp() override {
    SchedulerTest::SetUp();
    Run(u"CREATE TABLE Notes (ID INTEGER GENERATED ALWAYS AS IDENTITY, Title VARCHAR(60), PRIMARY KEY (ID))");
    Run(u"INSERT INTO Events (DateStart, DateEnd, Memo) VALUES (TIMESTAMP '2026-03-05 10:00:00', TIMESTAMP "
        u"'2026-03-05 11:00:00', 'Spraying')");
    Run(u"INSERT INTO Visits (DateDone, Title) VALUES (TIMESTAMP '2026-03-05 14:00:00', 'Farm visit')");
    Run(u"INSERT INTO Notes (Title) VALUES ('Loose note')");
    // The casts give the empty ends a type that matches DateEnd in the first branch, as a union
    // needs. The placeholders stand in the first branch alone, so the visit and the note load for
    // any window.
    AddSourceRow(u"Diary",
                 u"SELECT ID, DateStart, DateEnd, Memo AS Title, 'Events' AS TableName FROM Events WHERE '%s' < '%s' "
                 u"UNION ALL SELECT ID, DateDone, CAST(NULL AS TIMESTAMP), Title, 'Visits' FROM Visits "
                 u"UNION ALL SELECT ID, TIMESTAMP '2026-03-05 16:00:00', CAST(NULL AS TIMESTAMP), Title, 'Notes' FROM Notes");
  }
  // Drags the event captioned aCaption by aHours in the day view.
  void DragEvent(TfwScheduler& S, const std::u16string& aCaption, double aHours) {
    // Found by caption because the three records share one ID. A failed ASSERT leaves this helper
    // only, so the caller goes on to its own checks.
    TSchedulerEvent* E = nullptr;
    for (int32_t I = 0; I < S.Scheduler->EventCount(); ++I)
      if (S.Scheduler->Events(I)->Caption() == aCaption) E = S.Scheduler->Events(I);
    ASSERT_NE(E, nullptr) << U8(aCaption);
    const TRect R = S.Scheduler->EventRect(E);
    ASSERT_GT(R.Width(), 0);
    // Presses inside the event's body, a little below its top edge, so that the drag moves the
    // event and keeps its length. Two hours are 2 * HourHeight pixels downwards.
    const TPoint From{R.Left + R.Width() / 2, R.Top + 6};
    Drag(S.Scheduler, From, TPoint{From.X, From.Y + static_cast<int32_t>(std::lround(aHours * TScheduler::HourHeight))});
  }
  template <class T>
  T* ShownDay() {
    auto* S = MakeScheduler<T>();
    // Starts the view at 08:00 so that the events at 10:00, 14:00 and 16:00 have rectangles to
    // drag.
    S->Scheduler->SetFirstVisibleHour(8);
    S->DateNavigator->SetSelection(EncodeDate(2026, 3, 5), EncodeDate(2026, 3, 5));
    // Setting the selection is followed by an explicit refresh, which loads the selected day. The
    // count then confirms that each of the three tables gave its record.
    S->RefreshClick(nullptr);
    EXPECT_EQ(S->Scheduler->EventCount(), 3);
    return S;
  }
};

TEST_F(SchedulerWriteBackTest, MovingWritesTheDateColumnsOfTheRecordWithItsHistory) {
  auto* S = ShownDay<TfwBOScheduler>();
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM EditHistory"), std::vector<std::string>{"0"}) << "loading writes nothing";
  // Both columns move by the two hours, so the event stays one hour long.
  DragEvent(*S, u"Spraying", 2);
  EXPECT_EQ(Rows(u"SELECT DateStart, DateEnd FROM Events"),
            std::vector<std::string>{"2026-03-05 12:00:00|2026-03-05 13:00:00"});
  DragEvent(*S, u"Farm visit", 1);
  EXPECT_EQ(Rows(u"SELECT DateDone FROM Visits"), std::vector<std::string>{"2026-03-05 15:00:00"});
  // One entry for each record moved. Both have the link ID 1, since each is the first row of its
  // own table.
  EXPECT_EQ(Rows(u"SELECT LinkTable, ChangeType, LinkID FROM EditHistory ORDER BY ID"),
            (std::vector<std::string>{"Events|EDT|1", "Visits|EDT|1"}));
  ScriptedDialogs().Expect(dkMessage, SSchedulerNoDateField);
  DragEvent(*S, u"Loose note", 1);
  ScriptedDialogs().VerifyAllUsed();
  // Still 2: the note could not be written, so no history was made for it.
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM EditHistory"), std::vector<std::string>{"2"});
}

TEST_F(SchedulerWriteBackTest, APlainSchedulerAndReadOnlyEventsWriteNothing) {
  auto* S = ShownDay<TfwScheduler>();
  // The plain scheduler lets the event be dragged on screen but has no write-back, so the stored
  // start is unchanged and the reload brings it back.
  DragEvent(*S, u"Spraying", 2);
  EXPECT_EQ(Rows(u"SELECT DateStart FROM Events"), std::vector<std::string>{"2026-03-05 10:00:00"});
  S->ReloadEvents();
  EXPECT_EQ(SchedSpan(*S->Scheduler->Events(0)), "10:00-11:00") << "the next load shows the stored time";

  Run(u"UPDATE Resources SET SQLStr = 'SELECT ID, DateStart, DateEnd, Memo AS Title, ''Events'' AS TableName, TRUE "
      u"AS ReadOnly FROM Events WHERE ''%s'' < ''%s''' WHERE Name = 'Diary'");
  // ShownDay is not used here because it expects three events, and the changed script gives one.
  auto* B = MakeScheduler<TfwBOScheduler>();
  B->DateNavigator->SetSelection(EncodeDate(2026, 3, 5), EncodeDate(2026, 3, 5));
  B->RefreshClick(nullptr);
  DragEvent(*B, u"Spraying", 2);
  // Unlike the drag on the plain scheduler, this one is refused on screen as well, with no reload
  // needed.
  EXPECT_EQ(SchedSpan(*B->Scheduler->Events(0)), "10:00-11:00");
  EXPECT_EQ(Rows(u"SELECT DateStart FROM Events"), std::vector<std::string>{"2026-03-05 10:00:00"});
}

TEST_F(SchedulerWriteBackTest, ARecordAboveTheUsersLevelStaysWhereItIs) {
  // The record needs level 90 and the fixture's user has 50. The row has to be there before
  // CreateBO, which sets the object up from it.
  Run(u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel) VALUES ('Events', 'N', 90)");
  ASSERT_NE(BusObjList().CreateBO(u"Events"), nullptr);
  auto* S = ShownDay<TfwBOScheduler>();
  ScriptedDialogs().Expect(dkMessage, u"You may not change the timing of this Events record.");
  DragEvent(*S, u"Spraying", 2);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(Rows(u"SELECT DateStart FROM Events"), std::vector<std::string>{"2026-03-05 10:00:00"});
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM EditHistory"), std::vector<std::string>{"0"});
  TSchedulerEvent* E = S->Scheduler->Events(0);
  // After the refusal the event must be back at its old time on screen too, or the diary would
  // show something the table does not hold.
  EXPECT_EQ(SchedSpan(*E), "10:00-11:00");
}

TEST_F(SchedulerWriteBackTest, AddingARecordAtTheSelectionShowsItOrTellsWhyNot) {
  Run(u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel) VALUES ('Events', 'N', 0), ('Visits', 'N', 0)");
  // A second visit at the same time breaks a unique index.
  Run(u"CREATE TABLE Trips (ID INTEGER GENERATED ALWAYS AS IDENTITY, DateDone TIMESTAMP, Title VARCHAR(60), "
      u"PRIMARY KEY (ID), UNIQUE (DateDone))");
  Run(u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel) VALUES ('Trips', 'N', 0)");
  ASSERT_NE(BusObjList().CreateBO(u"Trips"), nullptr);
  // Takes midnight of 9 March, the very start that AddRecord will use for the selection made
  // below, so its post is bound to break the index.
  Run(u"INSERT INTO Trips (DateDone, Title) VALUES (TIMESTAMP '2026-03-09 00:00:00', 'Taken')");
  std::u16string PostError;
  try {
    // The same clash made directly, to learn the database's wording for the message expected
    // later.
    Run(u"INSERT INTO Trips (DateDone, Title) VALUES (TIMESTAMP '2026-03-09 00:00:00', 'Again')");
  } catch (const std::exception& E) {
    PostError = Utf8ToUtf16(E.what());
  }
  ASSERT_FALSE(PostError.empty());
  ASSERT_NE(BusObjList().CreateBO(u"Events"), nullptr);
  ASSERT_NE(BusObjList().CreateBO(u"Visits"), nullptr);
  auto* S = ShownDay<TfwBOScheduler>();
  // Set after ShownDay, which selects the 5th for its own load. The new record takes its start
  // from this selection.
  S->DateNavigator->SetSelection(EncodeDate(2026, 3, 9), EncodeDate(2026, 3, 9));
  S->AddRecord(u"Events");
  // The fixture's event has ID 1, so the condition leaves just the added row. Midnight reads back
  // without a time part, and the end is one hour later.
  EXPECT_EQ(Rows(u"SELECT DateStart, DateEnd FROM Events WHERE ID > 1"),
            std::vector<std::string>{"2026-03-09|2026-03-09 01:00:00"});
  // A new event goes to the end of the list.
  const TSchedulerEvent& Added = *S->Scheduler->Events(S->Scheduler->EventCount() - 1);
  EXPECT_EQ(U8(Added.Caption()), "New: Events");
  // A post the database refuses is told to the user; no event is added.
  const int32_t Before = S->Scheduler->EventCount();
  ScriptedDialogs().Expect(dkMessage, u"Unable to auto-add event, as attempt to post the record created an error.\r" +
                                          PostError);
  S->AddRecord(u"Trips");
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(S->Scheduler->EventCount(), Before);
  EXPECT_EQ(Rows(u"SELECT Title FROM Trips"), std::vector<std::string>{"Taken"});
  // A dataset left in insert state would still hold the row and could try to post it again later.
  EXPECT_NE(BusObjByName(u"Trips")->Dataset()->State(), dsInsert) << "the refused row is not left pending";
}

TEST_F(SchedulerWriteBackTest, TheWeekView) {
  auto* S = ShownDay<TfwBOScheduler>();
  // Item 1 is the week and item 3 the six months. The click goes through the group's handler,
  // which changes the view and loads its events.
  const TRect R = S->gbYearView->ItemRect(1);
  ClickAt(S->gbYearView, TPoint{R.Left + 8, R.Top + R.Height() / 2});
  EXPECT_EQ(S->Scheduler->ViewKind(), svWeek);
  EXPECT_EQ(S->Scheduler->EventCount(), 3) << "the week is loaded";
  const std::string Png = Screenshot(Host.get(), "scheduler-week");
  QImage Picture(QString::fromStdString(Png));
  EXPECT_EQ(Picture.width(), Host->Width());
  // The month choices are the year view at their scale.
  const TRect Six = S->gbYearView->ItemRect(3);
  ClickAt(S->gbYearView, TPoint{Six.Left + 8, Six.Top + Six.Height() / 2});
  EXPECT_EQ(S->Scheduler->ViewKind(), svYear);
  EXPECT_EQ(S->Scheduler->YearScale(), 6);
}

TEST_F(SchedulerTest, TheColourKeyShowsTheThirtyOneStateColours) {
  // Starts at -1 so that the check fails if the modal form is never shown.
  int32_t Panels = -1;
  std::u16string Caption;
  // Registered before ShowColors because that call does not return until the form is closed. The
  // values are copied out while the form exists, and setting the modal result closes it.
  ExpectModal<TfwFlowPanelForm>([&](TfwFlowPanelForm& F) {
    Caption = F.Caption();
    Panels = F.FlowPanel->ControlCount();
    EXPECT_EQ(F.ClientWidth(), 425);
    F.SetModalResult(mrOk);
  });
  TfwScheduler::ShowColors();
  EXPECT_EQ(Panels, 31);
  EXPECT_EQ(U8(Caption), U8(SSchedulerColorsCaption));
}

TEST_F(SchedulerTest, AnEventWithAResourceNameRunsItForTheDatesOnScreen) {
  Run(u"INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('Probe', 'Resources', 'ComponentID')");
  // These have the scheduler's location but another component type, so they are resources to run
  // and not sources of events. One script has a single plain placeholder and the other two
  // numbered ones, which decides the dates each is given.
  Run(u"INSERT INTO Resources (Name, LocationID, ComponentID, SQLStr, AuthorID, SecurityLevel) VALUES "
      u"('Day Probe', TypeID('Scheduler'), TypeID('Probe'), 'SELECT * FROM Events WHERE DateStart > ''%s''', 1, 0), "
      u"('Range Probe', TypeID('Scheduler'), TypeID('Probe'), "
      u"'SELECT * FROM Events WHERE DateStart BETWEEN ''%0:s'' AND ''%1:s''', 1, 0)");
  AddSourceRow(u"Runs", u"SELECT 5 AS ID, TIMESTAMP '2026-03-05 10:00:00' AS DateStart, 'Day Probe' AS ResourceName, "
                        u"'Probe event' AS Title FROM People WHERE '%s' < '%s' UNION ALL SELECT 0, TIMESTAMP "
                        u"'2026-03-05 13:00:00', '', 'Nothing' FROM People WHERE ID = 1");
  std::vector<std::string> Runs;
  // The branch notes what it was asked to run and returns no control, so nothing is opened. It
  // captures Runs by reference and is replaced by an empty one before the test ends.
  RegisterResourceBranch(u"Probe", [&](TfwResource& R, TWinControl*) -> TWinControl* {
    Runs.push_back(U8(R.ResName) + "|" + U8(R.MinDate) + "|" + U8(R.MaxDate));
    return nullptr;
  });
  auto* S = MakeScheduler<TfwScheduler>();
  S->DateNavigator->SetSelection(EncodeDate(2026, 3, 4), EncodeDate(2026, 3, 6));
  S->RefreshClick(nullptr);
  ASSERT_EQ(S->Scheduler->EventCount(), 2);
  // Run directly, so it comes first in the list. The double clicks follow and add the event's own
  // resource.
  S->RunSchedulerResource(ResByName(u"Range Probe"));
  for (int32_t I = 0; I < S->Scheduler->EventCount(); ++I) {
    const TRect R = S->Scheduler->EventRect(S->Scheduler->Events(I));
    DoubleClickAt(S->Scheduler, TPoint{R.Left + R.Width() / 2, R.Top + 6});
  }
  RegisterResourceBranch(u"Probe", {});
  // "'%s'" gets the selection's start alone; the others the first and last day on screen.
  // The event with ID 0 and no resource opens nothing.
  EXPECT_EQ(Runs, (std::vector<std::string>{"Range Probe|" + U8(TKVRSQLLiterals::DateToSQLStr(EncodeDate(2026, 3, 4))) +
                                                "|" + U8(TKVRSQLLiterals::DateToSQLStr(EncodeDate(2026, 3, 6))),
                                            "Day Probe|" + U8(TKVRSQLLiterals::DateToSQLStr(EncodeDate(2026, 3, 4))) + "|"}));
}

TEST_F(SchedulerTest, TheBuiltInHolidaysFallOnTheirDays) {
  auto* S = MakeScheduler<TfwScheduler>();
  S->AddHolidays();
  struct TCase {
    double Day;
    bool Holiday;
  };
  // Dates that move from year to year are tested along with fixed ones. In 2024 Easter Sunday was
  // 31 March, so its Friday and Monday fall in different months. The day before Good Friday
  // catches a list that is one day out.
  const TCase Cases[] = {
      {EncodeDate(2024, 3, 29), true},   // Good Friday
      {EncodeDate(2024, 4, 1), true},    // Easter Monday
      {EncodeDate(2019, 4, 19), true},   // Good Friday
      {EncodeDate(2019, 4, 22), true},   // Easter Monday
      {EncodeDate(2021, 5, 31), true},   // Spring Bank Holiday, the last Monday of May
      {EncodeDate(2016, 5, 2), true},    // May Day, the first Monday
      {EncodeDate(2017, 5, 1), false},   // past the May Day years
      {EncodeDate(2021, 8, 30), true},   // August Bank Holiday
      {EncodeDate(2025, 12, 26), true},  // Boxing Day
      {EncodeDate(2026, 12, 25), false}, // past the list
      {EncodeDate(2024, 3, 28), false},
  };
  // A day without a holiday has the colour clNone, so any other colour counts as one.
  for (const TCase& C : Cases)
    EXPECT_EQ(S->Scheduler->HolidayColor(C.Day) != clNone, C.Holiday) << U8(DateToStr(C.Day));
}

}  // namespace
}  // namespace kvr::test
