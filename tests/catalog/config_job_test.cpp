/*
 * Checks how a catalog job decides when it is due, and how it is written as SQL, stored, loaded,
 * compiled and disabled. Times are int64 millisecond stamps built from a day number and a clock
 * time, and 0 stands for "no run". Most schedule tests start from one wide-open schedule and then
 * narrow it, so overrides have to follow the shared setup and the last run is set after both.
 * RequiresScheduling answers for one moment and GetNextRun looks ahead; the tables pin both, and a
 * minute-by-minute search compares one with the other. The later tests cover the failure record,
 * the run user, the text and byte forms, validation and lock numbers.
 */
#include "engine/catalog/kvrjob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "catalog_fixtures.h"
#include "engine/base/kvrdatetime.h"
#include "engine/base/kvrerror.h"
#include "engine/catalog/kvrcatalog.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/sql/kvrparser.h"
#include "tests/sql/parse_fixture.h"

namespace kvr {
namespace {

// Day number as the jobs store it. EXPECT is used because ASSERT cannot return from a function
// with a result; an impossible date therefore fails the test and goes on as 0.
int32_t Day(int32_t Y, int32_t M, int32_t D) {
  int32_t Date = 0;
  EXPECT_TRUE(PartsToDate({Y, M, D}, false, Date));
  return Date;
}
// Milliseconds since midnight. The hour is not limited to 23, which one case below uses: Clock(25,
// 0) gives 90,000,000, an hour past the day's 86,400,000.
int32_t Clock(int32_t H, int32_t Mi, int32_t S = 0) { return ((H * 60 + Mi) * 60 + S) * 1000; }
// Moment as milliseconds, with the day number widened before multiplying: 25 days of 86,400,000 ms
// already exceed what an int32_t can hold.
int64_t At(int32_t Y, int32_t M, int32_t D, int32_t H, int32_t Mi, int32_t S = 0) {
  return int64_t{Day(Y, M, D)} * 86400000 + Clock(H, Mi, S);
}

// A job of run type Type over all of 2020-2040, all day, every weekday, all months.
void Schedule(TKVRJob& Job, int32_t Type, int32_t Interval = 0) {
  // Run type, interval, dates, window, weekdays and months are all overwritten, so a case has to
  // make its own changes after this call. The day number, day of month and day of week are left as
  // they were.
  Job.SetRunType(Type);
  Job.SetInterval(Interval);
  Job.SetStartDate(Day(2020, 1, 1));
  Job.SetEndDate(Day(2040, 12, 31));
  Job.SetStartTime(Clock(0, 0));
  Job.SetEndTime(Clock(23, 59, 59));
  // Weekdays count from 1 for Monday to 7 for Sunday.
  for (int32_t I = 1; I <= 7; ++I) Job.SetDays(I, true);
  for (int32_t I = 1; I <= 12; ++I) Job.SetMonths(I, true);
}

// One row of the schedule table: a job set up by Setup, last run at LastRun (0 if it has not run),
// and the two answers expected at Now.
struct TScheduleCase {
  // For the reader of the table. The generated tests are called case0, case1 and so on, because
  // gtest allows only letters, digits and underscores there; a row put in the middle renumbers
  // those after it.
  const char* Name;
  std::function<void(TKVRJob&)> Setup;
  int64_t LastRun;
  int64_t Now;
  bool Due;
  // Equal to Now in the rows where the job is due, otherwise a later moment, or 0 if no run can
  // follow.
  int64_t NextRun;  // GetNextRun at Now
};

class JobScheduleTest : public ::testing::TestWithParam<TScheduleCase> {
 protected:
  // Jobs are built with a pointer to this configuration, so it lives in the fixture and outlasts
  // the job made in the test body.
  TKVRConfig Config;
};

TEST_P(JobScheduleTest, DueNowAndNextRun) {
  const TScheduleCase& Case = GetParam();
  TKVRJob Job(&Config);
  Case.Setup(Job);
  // Comes after Setup so that nothing done there can replace the last run of the row.
  Job.SetLastRun(Case.LastRun);
  EXPECT_EQ(Job.RequiresScheduling(false, Case.Now), Case.Due);
  EXPECT_EQ(Job.GetNextRun(Case.Now), Case.NextRun);
  // Finding no next run must not switch the job off; rows that expect 0 end here with an enabled
  // job too.
  EXPECT_TRUE(Job.Enabled());
}

// Builds a setup for a numbered day of the month at 06:00. DayNumber is captured by value because
// the returned lambda is called long after this one has ended.
const auto Monthly = [](int32_t DayNumber) {
  return [DayNumber](TKVRJob& J) {
    Schedule(J, jrMonthly);
    J.SetStartTime(Clock(6, 0));
    J.SetDayNumber(DayNumber);
  };
};
// Occurrence 5 means the last one, not the fifth: January 2027 has five Fridays and gives the
// 29th, February has four and gives the 26th. The day number stays unset, which leaves the choice
// to the weekday rule.
const auto LastFriday = [](TKVRJob& J) {
  Schedule(J, jrMonthly);
  J.SetStartTime(Clock(6, 0));
  J.SetDayOfMonth(5);
  J.SetDayOfWeek(5);
};
// Hourly runs keep the minute of the start time, so with 08:15 they fall at 09:15, 10:15 and so
// on, whatever minute Now has. After a run at 09:15, 10:00 is too early.
const auto Hourly = [](TKVRJob& J) {
  Schedule(J, jrHourly);
  J.SetStartTime(Clock(8, 15));
  J.SetEndTime(Clock(18, 0));
};
// Within a day the interval is measured from the last run: 09:50 leads to 10:20. Across midnight
// the table expects a job that ran at 23:50 to be due at 00:05 already, because the change of day
// counts as 1440 minutes.
const auto Every30 = [](TKVRJob& J) { Schedule(J, jrEveryMinutes, 30); };

INSTANTIATE_TEST_SUITE_P(
    Edges, JobScheduleTest,
    ::testing::Values(
        TScheduleCase{"window of one second at 17:00",
                      [](TKVRJob& J) {
                        Schedule(J, jrDaily);
                        J.SetStartTime(Clock(17, 0));
                        // Start and end may be the same. The setter extends the end to
                        // 17:00:00.999, so half a second past 17:00 is still inside.
                        J.SetEndTime(Clock(17, 0));
                      },
                      0, At(2027, 3, 3, 17, 0) + 500, true, At(2027, 3, 3, 17, 0) + 500},
        TScheduleCase{"window ending before it starts",
                      [](TKVRJob& J) {
                        Schedule(J, jrDaily);
                        J.SetStartTime(Clock(18, 0));
                        // An end before the start does not wrap past midnight; such a window is
                        // empty and the job has no next run, even at 17:30 between the two.
                        J.SetEndTime(Clock(17, 0));
                      },
                      0, At(2027, 3, 3, 17, 30), false, 0},
        TScheduleCase{"once, never run, before the window",
                      [](TKVRJob& J) {
                        Schedule(J, jrOnce);
                        // A one-time job that has not run waits for its window to open on the same
                        // day; once it has any last run, the next row expects no further run.
                        J.SetStartTime(Clock(9, 0));
                      },
                      0, At(2027, 3, 3, 7, 0), false, At(2027, 3, 3, 9, 0)},
        TScheduleCase{"once, already run", [](TKVRJob& J) { Schedule(J, jrOnce); }, At(2027, 3, 1, 9, 0),
                      At(2027, 3, 3, 9, 0), false, 0},
        TScheduleCase{"daily, ran today: next run tomorrow",
                      [](TKVRJob& J) {
                        Schedule(J, jrDaily);
                        // A daily job runs once per date. The run at 08:00 rules out the rest of 3
                        // March although the window is still open at noon, so the next run is the
                        // start of the window on the 4th.
                        J.SetStartTime(Clock(8, 0));
                      },
                      At(2027, 3, 3, 8, 0), At(2027, 3, 3, 12, 0), false, At(2027, 3, 4, 8, 0)},
        TScheduleCase{"daily, ran yesterday", [](TKVRJob& J) { Schedule(J, jrDaily); }, At(2027, 3, 2, 8, 0),
                      At(2027, 3, 3, 12, 0), true, At(2027, 3, 3, 12, 0)},
        TScheduleCase{"weekly on Monday, asked on a Friday",
                      [](TKVRJob& J) {
                        Schedule(J, jrWeekly);
                        // Leaves Monday alone. 5 March 2027 is a Friday, so the search goes over
                        // the weekend to Monday the 8th and starts at the window's 07:30.
                        for (int32_t I = 2; I <= 7; ++I) J.SetDays(I, false);
                        J.SetStartTime(Clock(7, 30));
                      },
                      0, At(2027, 3, 5, 12, 0), false, At(2027, 3, 8, 7, 30)},
        TScheduleCase{"outside the date window",
                      [](TKVRJob& J) {
                        Schedule(J, jrDaily);
                        // The end date is the last day on which the job may run. Asked one day
                        // later, it has neither a due moment nor a next run.
                        J.SetEndDate(Day(2027, 3, 2));
                      },
                      0, At(2027, 3, 3, 12, 0), false, 0},
        TScheduleCase{"day 31 falls on 30 April", Monthly(31), At(2027, 3, 31, 6, 0), At(2027, 4, 30, 6, 0), true,
                      At(2027, 4, 30, 6, 0)},
        TScheduleCase{"day 31 not on 29 April", Monthly(31), At(2027, 3, 31, 6, 0), At(2027, 4, 29, 6, 0), false,
                      At(2027, 4, 30, 6, 0)},
        TScheduleCase{"day 31 on 28 February", Monthly(31), At(2027, 1, 31, 6, 0), At(2027, 2, 28, 6, 0), true,
                      At(2027, 2, 28, 6, 0)},
        TScheduleCase{"day 31 on 29 February of a leap year", Monthly(31), At(2028, 1, 31, 6, 0),
                      At(2028, 2, 28, 6, 0), false, At(2028, 2, 29, 6, 0)},
        TScheduleCase{"day 30 on 28 February", Monthly(30), At(2027, 1, 30, 6, 0), At(2027, 2, 28, 6, 0), true,
                      At(2027, 2, 28, 6, 0)},
        TScheduleCase{"day 30 not on the 31st", Monthly(30), At(2027, 1, 30, 6, 0), At(2027, 1, 31, 6, 0), false,
                      At(2027, 2, 28, 6, 0)},
        TScheduleCase{"monthly, ran today: next month", Monthly(15), At(2027, 3, 15, 6, 0), At(2027, 3, 15, 9, 0),
                      false, At(2027, 4, 15, 6, 0)},
        TScheduleCase{"last Friday after a run in December", LastFriday, At(2026, 12, 25, 6, 0),
                      At(2027, 1, 29, 6, 0), true, At(2027, 1, 29, 6, 0)},
        TScheduleCase{"last Friday: not on another Friday", LastFriday, At(2026, 12, 25, 6, 0),
                      At(2027, 1, 22, 6, 0), false, At(2027, 1, 29, 6, 0)},
        TScheduleCase{"last Friday: ran this month", LastFriday, At(2027, 1, 29, 6, 0), At(2027, 1, 29, 9, 0), false,
                      At(2027, 2, 26, 6, 0)},
        TScheduleCase{"hourly from 08:15, ran 09:15: not at 10:00", Hourly, At(2027, 3, 3, 9, 15),
                      At(2027, 3, 3, 10, 0), false, At(2027, 3, 3, 10, 15)},
        TScheduleCase{"hourly from 08:15, ran 09:15: due at 10:15", Hourly, At(2027, 3, 3, 9, 15),
                      At(2027, 3, 3, 10, 15), true, At(2027, 3, 3, 10, 15)},
        TScheduleCase{"hourly, never run, before the start minute", Hourly, 0, At(2027, 3, 3, 10, 5), false,
                      At(2027, 3, 3, 10, 15)},
        TScheduleCase{"every 3 hours, too early", [](TKVRJob& J) { Schedule(J, jrEveryHours, 3); },
                      At(2027, 3, 3, 9, 0), At(2027, 3, 3, 11, 59), false, At(2027, 3, 3, 12, 0)},
        TScheduleCase{"every 30 minutes over midnight", Every30, At(2027, 3, 2, 23, 50), At(2027, 3, 3, 0, 5), true,
                      At(2027, 3, 3, 0, 5)},
        TScheduleCase{"every 30 minutes across an hour", Every30, At(2027, 3, 3, 9, 50), At(2027, 3, 3, 10, 10),
                      false, At(2027, 3, 3, 10, 20)},
        TScheduleCase{"every 30 minutes, the next step leaves the day's window",
                      [](TKVRJob& J) {
                        Schedule(J, jrEveryMinutes, 30);
                        // 23:50 plus 30 minutes falls on the next day, where the window opens only
                        // at 08:00, so the run moves to that opening instead of 00:20.
                        J.SetStartTime(Clock(8, 0));
                      },
                      At(2027, 3, 3, 23, 50), At(2027, 3, 3, 23, 55), false, At(2027, 3, 4, 8, 0)},
        TScheduleCase{"every 2 days, one day later", [](TKVRJob& J) { Schedule(J, jrEveryDays, 2); },
                      At(2027, 3, 3, 0, 0), At(2027, 3, 4, 10, 0), false, At(2027, 3, 5, 0, 0)},
        TScheduleCase{"every week on Monday, the next Monday",
                      [](TKVRJob& J) {
                        // One week after Monday 1 March is Monday the 8th. The run is allowed from
                        // the start of that day, not from the hour of the last run.
                        Schedule(J, jrEveryWeeks, 1);
                        for (int32_t I = 2; I <= 7; ++I) J.SetDays(I, false);
                      },
                      At(2027, 3, 1, 0, 0), At(2027, 3, 8, 0, 0), true, At(2027, 3, 8, 0, 0)},
        TScheduleCase{"every 400 days", [](TKVRJob& J) { Schedule(J, jrEveryDays, 400); }, At(2027, 3, 3, 0, 0),
                      At(2027, 3, 4, 10, 0), false, At(2028, 4, 6, 0, 0)},
        TScheduleCase{"every 60 weeks on Wednesday", [](TKVRJob& J) {
                        // 60 weeks are 420 days. From 3 March 2027 it is 366 days to 3 March 2028,
                        // because of 29 February, and the other 54 lead to 26 April, again a
                        // Wednesday.
                        Schedule(J, jrEveryWeeks, 60);
                        for (int32_t I = 1; I <= 7; ++I) J.SetDays(I, I == 3);
                      },
                      At(2027, 3, 3, 0, 0), At(2027, 3, 4, 10, 0), false, At(2028, 4, 26, 0, 0)},
        TScheduleCase{"every 2147483647 days", [](TKVRJob& J) { Schedule(J, jrEveryDays, 2147483647); },
                      At(2027, 3, 3, 0, 0), At(2027, 3, 4, 10, 0), false, 0},
        TScheduleCase{"at server start is never due otherwise", [](TKVRJob& J) { Schedule(J, jrAtStart); }, 0,
                      At(2027, 3, 3, 10, 0), false, 0},
        TScheduleCase{"weekly without any weekday", [](TKVRJob& J) {
                        Schedule(J, jrEveryWeeks, 1);
                        // With no weekday allowed, the search for a next run must end with 0
                        // rather than go on looking for a matching day.
                        for (int32_t I = 1; I <= 7; ++I) J.SetDays(I, false);
                      },
                      0, At(2027, 3, 3, 10, 0), false, 0}),
    [](const ::testing::TestParamInfo<TScheduleCase>& Info) { return "case" + std::to_string(Info.index); });

// An independent oracle: the first whole minute from Now on at which RequiresScheduling holds,
// found by asking minute by minute.
int64_t FirstDueMinute(TKVRJob& Job, int64_t Now, int32_t Days) {
  // The length is computed in 64 bits, as 40 days are 3,456,000,000 ms. Steps start at Now itself,
  // so the result matches GetNextRun only if both fall on whole minutes, as the cases here do.
  for (int64_t T = Now; T < Now + int64_t{Days} * 86400000; T += 60000)
    if (Job.RequiresScheduling(false, T)) return T;
  // Same value GetNextRun uses for no run, so the two can be compared directly.
  return 0;
}

// Compares the calculated next run with the one found by trying every minute, so an error in the
// look-ahead shows even where no expected date was worked out by hand.
TEST(JobNextRunTest, NextRunIsTheFirstMomentTheJobIsDue) {
  struct TCase {
    const char* Name;
    std::function<void(TKVRJob&)> Setup;
    int64_t LastRun;
  };
  const TCase Cases[] = {
      {"daily 08:00-17:00", [](TKVRJob& J) {
         Schedule(J, jrDaily);
         J.SetStartTime(Clock(8, 0));
         J.SetEndTime(Clock(17, 0));
       }, At(2027, 3, 3, 9, 0)},
      {"hourly from 08:15", Hourly, At(2027, 3, 3, 9, 15)},
      {"every 3 hours from 07:40", [](TKVRJob& J) {
         Schedule(J, jrEveryHours, 3);
         // The start time gives the hourly steps their minute, and the last run at 22:40 makes the
         // next step cross midnight.
         J.SetStartTime(Clock(7, 40));
       }, At(2027, 3, 3, 22, 40)},
      {"every 45 minutes", [](TKVRJob& J) { Schedule(J, jrEveryMinutes, 45); }, At(2027, 3, 3, 9, 50)},
      {"every 45 minutes 06:00-20:00", [](TKVRJob& J) {
         Schedule(J, jrEveryMinutes, 45);
         J.SetStartTime(Clock(6, 0));
         J.SetEndTime(Clock(20, 0));
       }, At(2027, 3, 3, 19, 50)},
      {"monthly day 31", Monthly(31), At(2027, 3, 31, 6, 0)},
      {"last Friday", LastFriday, At(2027, 3, 26, 6, 0)},
      {"every 2 days", [](TKVRJob& J) { Schedule(J, jrEveryDays, 2); }, At(2027, 3, 3, 13, 0)},
      {"every 2 weeks on Friday 08:00-09:00", [](TKVRJob& J) {
         Schedule(J, jrEveryWeeks, 2);
         // Two weeks after Friday 26 February is Friday 12 March, so the Friday in between, 5
         // March, has to be skipped.
         for (int32_t I = 1; I <= 7; ++I) J.SetDays(I, I == 5);
         J.SetStartTime(Clock(8, 0));
         J.SetEndTime(Clock(9, 0));
       }, At(2027, 2, 26, 8, 30)},
  };
  // A morning, a moment shortly after, one near the end of the evening windows and one just before
  // midnight, where the next run falls on another day.
  const int64_t Moments[] = {At(2027, 3, 3, 9, 0), At(2027, 3, 3, 10, 20), At(2027, 3, 3, 19, 55),
                             At(2027, 3, 3, 23, 50)};
  TKVRConfig Config;
  for (const TCase& Case : Cases) {
    for (int64_t Now : Moments) {
      // A moment before the last run would ask about a state that cannot occur. The job that ran
      // at 22:40, for example, is asked only at 23:50.
      if (Now < Case.LastRun) continue;
      SCOPED_TRACE(std::string(Case.Name) + " at minute " + std::to_string(Now / 60000));
      TKVRJob Job(&Config);
      Case.Setup(Job);
      Job.SetLastRun(Case.LastRun);
      // 40 days must reach past the wait of the case, otherwise the search returns 0 while
      // GetNextRun names a real moment. Each search may ask 57,600 times, so a longer span makes
      // the test slower.
      EXPECT_EQ(Job.GetNextRun(Now), FirstDueMinute(Job, Now, 40));
    }
  }
}

// Job saved and loaded again with the first stored Integer equal to From read as To: values the
// setters never make.
void ReloadReplacing(TKVRJob& Job, int32_t From, int32_t To) {
  // Works on the saved bytes, since the setters correct or do not offer such values. Saving and
  // loading use the same character set so that the strings keep their length.
  TKVRMemoryStream Saved(csAnsi);
  Job.Save(Saved, false);
  std::vector<uint8_t> Bytes(Saved.Memory(), Saved.Memory() + Saved.Size());
  uint8_t Old[4], New[4];
  for (int I = 0; I < 4; ++I) {
    // Integers are stored low byte first. Shifting the unsigned value keeps this well defined for
    // negative numbers: -60000 becomes A0 15 FF FF.
    Old[I] = static_cast<uint8_t>(static_cast<uint32_t>(From) >> (8 * I));
    New[I] = static_cast<uint8_t>(static_cast<uint32_t>(To) >> (8 * I));
  }
  // Takes the first match anywhere in the stream, so From has to be a value whose four bytes do
  // not turn up earlier. The local At hides the function of that name from here on.
  const auto At = std::search(Bytes.begin(), Bytes.end(), std::begin(Old), std::end(Old));
  // A failed ASSERT leaves only this helper, and the calling test goes on with the job unchanged.
  ASSERT_NE(At, Bytes.end());
  std::copy(std::begin(New), std::end(New), At);
  TKVRMemoryStream Stream(csAnsi);
  Stream.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  // Writing leaves the position at the end; loading has to start at the first byte.
  Stream.SetPosition(0);
  Job.Load(Stream);
}

// Schedules a stored form can hold but SQL cannot write: long intervals, end dates past the last
// valid date, a window outside the day. Each answers at once; before, some walked day by day for
// ever.
TEST(JobNextRunTest, StoredSchedulesPastTheUsualRangesAnswerAtOnce) {
  // All cases share this last run, a Monday at 09:00, and are asked on the next day at 12:00.
  const int64_t LastRun = At(2027, 3, 1, 9, 0);
  const int32_t LastDay = Day(2027, 3, 1);
  struct TCase {
    const char* Name;
    std::function<void(TKVRJob&)> Setup;
    int64_t NextRun;
  };
  const TCase Cases[] = {
      {"every 2^31-1 days", [](TKVRJob& J) {
         // The last run's day plus 2,147,483,647 does not fit in an int32_t. The sum must not wrap
         // into an early date that looks valid; the answer is no run.
         Schedule(J, jrEveryDays, INT32_MAX);
         J.SetEndDate(INT32_MAX);
       }, 0},
      {"every 1,000,000 days", [](TKVRJob& J) {
         Schedule(J, jrEveryDays, 1000000);
         J.SetEndDate(KVRMaxDate);
       }, int64_t{LastDay + 1000000} * 86400000},
      {"every 300,000 weeks", [](TKVRJob& J) {
         // 300,000 weeks are 2,100,000 days, a multiple of seven, so the run falls on a Monday
         // again, at the start of the day since the window opens at midnight.
         Schedule(J, jrEveryWeeks, 300000);
         J.SetEndDate(INT32_MAX);
       }, int64_t{LastDay + 2100000} * 86400000},
      {"every 100,000 hours", [](TKVRJob& J) {
         // Hours count from the last run's own hour: 100,000 hours are 4166 days and 16 hours, so
         // 09:00 leads to 01:00. In milliseconds this is 360,000,000,000, hence the 64-bit
         // product.
         Schedule(J, jrEveryHours, 100000);
         J.SetEndDate(INT32_MAX);
       }, LastRun + int64_t{100000} * 3600000},
      {"every 2^31-1 hours", [](TKVRJob& J) {
         Schedule(J, jrEveryHours, INT32_MAX);
         J.SetEndDate(INT32_MAX);
       }, 0},
      // Across days only the minute parts count: the first day whose 1440 minutes per day reach the
      // interval, at its first moment.
      {"every 10,000,000 minutes", [](TKVRJob& J) {
         // 10,000,000 divided by 1440 is 6944.4, so day 6945 is the first to reach the interval.
         Schedule(J, jrEveryMinutes, 10000000);
         J.SetEndDate(INT32_MAX);
       }, int64_t{LastDay + 6945} * 86400000},
      {"monthly from past the last valid date", [](TKVRJob& J) {
         // Applied first, because it calls Schedule, which would set the two dates below back to
         // 2020 and 2040.
         Monthly(15)(J);
         J.SetStartDate(KVRMaxDate + 1);
         J.SetEndDate(INT32_MAX);
       }, 0},
      {"daily, stored window starting before midnight", [](TKVRJob& J) {
         Schedule(J, jrDaily);
         // An uncommon time, 25,627,000 ms, chosen so that its bytes can be found in the stored
         // form. It has whole seconds, as the setter would drop the rest and the search would
         // miss.
         J.SetStartTime(Clock(7, 7, 7));
         ReloadReplacing(J, Clock(7, 7, 7), -60000);
       }, 0},
      {"daily, window ending past the day", [](TKVRJob& J) {
         Schedule(J, jrDaily);
         // A window that reaches beyond 24:00 yields no run at all; it is not cut off at midnight.
         J.SetEndTime(Clock(25, 0));
       }, 0},
  };
  TKVRConfig Config;
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TKVRJob Job(&Config);
    Case.Setup(Job);
    // Has to follow Setup: the reload in one case also reads the stored last run and would
    // overwrite this one.
    Job.SetLastRun(LastRun);
    EXPECT_EQ(Job.GetNextRun(At(2027, 3, 2, 12, 0)), Case.NextRun);
  }
}

// The first argument of RequiresScheduling tells that the server is starting. Only the at-start
// run type answers to it, and only within its date range: 1 January 2041 is a day past the end. An
// ordinary daily job stays out even with its window open.
TEST(JobScheduleStartupTest, OnlyStartJobsRunAtStartInsideTheirDates) {
  TKVRConfig Config;
  TKVRJob Job(&Config);
  Schedule(Job, jrAtStart);
  EXPECT_TRUE(Job.RequiresScheduling(true, At(2027, 3, 3, 3, 0)));
  EXPECT_FALSE(Job.RequiresScheduling(true, At(2041, 1, 1, 3, 0)));
  Schedule(Job, jrDaily);
  EXPECT_FALSE(Job.RequiresScheduling(true, At(2027, 3, 3, 12, 0)));
}

// The first argument of SetLastRunError is the number of retries allowed. With 3, the first three
// failures are counted and the fourth disables the job and clears the record.
TEST(JobTest, FailedRunsDisableAfterTheAllowedRetries) {
  TKVRConfig Config;
  TKVRJobs Jobs(&Config);
  Jobs.SetParent(&Config);
  auto* Added = new TKVRJob(&Config);
  Added->SetName(u"J");
  Jobs.Add(Added);
  TKVRJob& Job = *Added;
  // Cleared after the job was added, so that the check at the end sees only what the failures did.
  Config.SetModified(false);
  for (int32_t I = 1; I <= 3; ++I) {
    // The minute changes with each failure, which shows that the time kept is the latest one and
    // not the first.
    Job.SetLastRunError(3, At(2027, 3, 3, 10, I));
    EXPECT_TRUE(Job.Enabled());
    EXPECT_EQ(Job.RunRetries(), I);
    EXPECT_EQ(Job.LastRunError(), At(2027, 3, 3, 10, I));
  }
  Job.SetLastRunError(3, At(2027, 3, 3, 10, 4));
  EXPECT_FALSE(Job.Enabled());
  EXPECT_EQ(Job.RunRetries(), 0);
  EXPECT_EQ(Job.LastRunError(), 0);
  // The record lives in memory only: nothing is to be written.
  EXPECT_FALSE(Config.Modified());
}

// The stored form has no place for the failure count, so it can survive a reload only if the list
// keeps the existing job object and loads into it.
TEST(JobTest, FailureRecordSurvivesReloadsAndASuccessClearsIt) {
  TKVRConfig Config;
  TKVRJobs Jobs(&Config);
  auto* Job = new TKVRJob(&Config);
  Job->SetName(u"Nightly");
  Jobs.Add(Job);
  Job->SetLastRunError(5, At(2027, 3, 3, 10, 0));
  Job->SetLastRunError(5, At(2027, 3, 3, 10, 1));
  TKVRMemoryStream Stream(Config.CharacterSet());
  Jobs.Save(Stream, false);
  Stream.SetPosition(0);
  Jobs.Load(Stream);
  Jobs.Reset();
  ASSERT_EQ(Jobs.Count(), 1);
  // Compares pointers: the same object must still be there, not an equal copy.
  ASSERT_EQ(Jobs.GetJob(0), Job);
  EXPECT_EQ(Job->RunRetries(), 2);
  EXPECT_EQ(Job->LastRunError(), At(2027, 3, 3, 10, 1));
  // Recording a run counts as success and ends the series of failures, so the next failure starts
  // from one again.
  Job->SetLastRun(At(2027, 3, 3, 11, 0));
  EXPECT_EQ(Job->RunRetries(), 0);
  EXPECT_EQ(Job->LastRunError(), 0);
}

// A job without a named user runs as System. If its named user disappears, falling back to System
// would give the job more rights than intended, so it is disabled, reports the reason and keeps
// the name.
TEST(JobTest, JobOfAMissingRunUserIsDisabledInsteadOfRunningAsSystem) {
  TKVRConfig Config;
  TKVRJobs Jobs(&Config);
  std::vector<std::u16string> Told;
  Jobs.OnJobDisabled = [&](TKVRJob*, const std::u16string& Reason) { Told.push_back(Reason); };
  auto* Job = new TKVRJob(&Config);
  Job->SetName(u"Nightly");
  Schedule(*Job, jrDaily);
  Jobs.Add(Job);
  // No run user named: the System user.
  EXPECT_EQ(Job->RunUser(), Config.SystemUser());
  EXPECT_TRUE(Job->RequiresScheduling(false, At(2027, 3, 3, 10, 0)));

  auto* Bob = new TKVRUser(&Config);
  Bob->SetName(u"Bob");
  Config.Users().Add(Bob);
  Job->SetRunUser(Bob);
  EXPECT_EQ(Job->RunUserName(), u"Bob");
  // Comes before Bob is removed and deleted, so that the job gives up its pointer while he still
  // exists.
  Job->DropDependency(Bob);
  EXPECT_FALSE(Job->Enabled());
  EXPECT_EQ(Job->RunUserName(), u"Bob");
  // Remove only takes Bob off the list; the test then has to free him itself.
  Config.Users().Remove(Bob);
  delete Bob;
  // Null, not the System user, although no user object is set any more: the kept name tells this
  // state apart from a job that names nobody.
  EXPECT_EQ(Job->RunUser(), nullptr);
  // The text still names Bob, so the lost user remains visible in the job's definition.
  EXPECT_NE(Job->GetCreateSQL(false, false, false).find(u"RUN AS \"Bob\""), std::u16string::npos);
  ASSERT_EQ(Told.size(), 1u);
  EXPECT_EQ(Told[0], u"The job Nightly was disabled because its run user Bob no longer exists");

  // A job loaded with a user that is gone is disabled when the scheduler asks.
  Job->SetEnabled(true);
  // Makes the job look up its user by name again, as after a load. The lookup finds no Bob, so the
  // job, enabled again just before, is disabled and reported a second time.
  Job->ResetReferences();
  EXPECT_FALSE(Job->RequiresScheduling(false, At(2027, 3, 3, 10, 0)));
  EXPECT_FALSE(Job->Enabled());
  EXPECT_EQ(Told.size(), 2u);
}

TEST(JobTest, RunUserRenameFollows) {
  TKVRConfig Config;
  TKVRJob Job(&Config);
  Job.SetRunUser(Config.AdminUser());
  Job.SetModified(false);
  // The job compares the object passed with its run user and takes over the new name if they
  // match; the role below does not match and leaves the name alone.
  Job.AlterDependency(Config.AdminUser(), u"Boss");
  EXPECT_EQ(Job.RunUserName(), u"Boss");
  // Roles and other names are not the run user.
  Job.AlterDependency(Config.PublicRole(), u"X");
  EXPECT_EQ(Job.RunUserName(), u"Boss");
}

TEST(JobTest, NamesOfDaysMonthsAndOccurrences) {
  TKVRConfig Config;
  TKVRJob Job(&Config);
  EXPECT_EQ(Job.DayNames(), u"");
  Job.SetDays(1, true);
  Job.SetDays(3, true);
  Job.SetDays(5, true);
  // A number outside 1 to 7 is ignored, without an error and without touching the neighbouring
  // flags.
  Job.SetDays(8, true);  // no such weekday
  EXPECT_EQ(Job.DayNames(), u"Mon, Wed, Fri");
  Job.SetMonths(1, true);
  Job.SetMonths(7, true);
  EXPECT_EQ(Job.MonthNames(), u"Jan, Jul");
  // Of the occurrence values, 5 reads as "Last" and 2 as "Second"; the weekday after it uses the
  // same numbers as SetDays.
  Job.SetDayOfMonth(5);
  Job.SetDayOfWeek(5);
  EXPECT_EQ(Job.DayOfMonthName(), u"Last Fri");
  Job.SetDayOfMonth(2);
  Job.SetDayOfWeek(7);
  EXPECT_EQ(Job.DayOfMonthName(), u"Second Sun");
}

// The start loses its milliseconds and the end gets 999, so both name whole seconds and the last
// second counts in full: 28,800,123 becomes 28,800,000 and 61,200,000 becomes 61,200,999.
TEST(JobTest, TimeWindowSettersFixTheMilliseconds) {
  TKVRConfig Config;
  TKVRJob Job(&Config);
  Job.SetStartTime(Clock(8, 0) + 123);
  Job.SetEndTime(Clock(17, 0));
  EXPECT_EQ(Job.StartTime(), Clock(8, 0));
  EXPECT_EQ(Job.EndTime(), Clock(17, 0) + 999);
}

TEST(JobTest, CreateAndDropText) {
  TKVRConfig Config;
  TKVRJob Job(&Config);
  Job.SetName(u"Nightly Backup");
  // Sets every weekday and the wide dates first; the lines below narrow them to Monday and
  // Wednesday of 2027.
  Schedule(Job, jrWeekly);
  for (int32_t I = 1; I <= 7; ++I) Job.SetDays(I, I == 1 || I == 3);
  Job.SetStartDate(Day(2027, 1, 1));
  Job.SetEndDate(Day(2027, 12, 31));
  Job.SetStartTime(Clock(8, 0));
  Job.SetEndTime(Clock(17, 0));
  Job.SetRunUser(Config.AdminUser());
  Job.SetRunCategory(u"Night's");
  // The stored definition begins with its own JOB header. The CREATE text leaves that header out,
  // puts the schedule clauses before BEGIN and reduces the blank lines after END to a single line
  // break.
  Job.Definition().SetExpression(u"JOB \"Nightly Backup\"\r\nBEGIN\r\n  BACKUP DATABASE x;\r\nEND \r\n\r\n");
  Job.SetDescription(u"Backs up ");
  // Also pins the details of the text: the quote in the category is doubled, the trailing space of
  // the description is dropped, and seconds appear only where they are not zero, so the end shows
  // 17:00:00.999.
  EXPECT_EQ(Job.GetCreateSQL(false, false, false),
            u"CREATE JOB \"Nightly Backup\"\r\n"
            u"RUN AS \"Administrator\"\r\n"
            u"FROM DATE '2027-01-01' TO DATE '2027-12-31'\r\n"
            u"WEEKLY ON MON, WED\r\n"
            u"BETWEEN TIME '08:00' AND TIME '17:00:00.999'\r\n"
            u"CATEGORY 'Night''s'\r\n"
            u"BEGIN\r\n  BACKUP DATABASE x;\r\nEND \r\n"
            u"DESCRIPTION 'Backs up'\r\n"
            u"VERSION 1.00");
  EXPECT_EQ(Job.GetDropSQL(false, false), u"DROP JOB \"Nightly Backup\"");

  Job.SetAttributes(u"a=1");
  // Raw currency values have four decimals, so 25000 is 2.50. The attributes clause follows the
  // version and is absent above, where none were set.
  Job.SetUserVersion(Currency::FromRaw(25000));
  const std::u16string Text = Job.GetCreateSQL(false, false, false);
  EXPECT_NE(Text.find(u"\r\nVERSION 2.50\r\nATTRIBUTES 'a=1'"), std::u16string::npos);
}

// Shows which run types list weekdays: daily, weekly and the hour and minute types do, while once,
// every so many days and at server start do not, even though Schedule sets all seven.
TEST(JobTest, ScheduleLinePerRunType) {
  struct TCase {
    int32_t Type;
    std::function<void(TKVRJob&)> Extra;
    const char16_t* Line;
  };
  const TCase Cases[] = {
      {jrOnce, {}, u"ONCE"},
      {jrDaily, {}, u"DAILY ON MON, TUE, WED, THU, FRI, SAT, SUN"},
      {jrMonthly, [](TKVRJob& J) { J.SetDayNumber(31); }, u"MONTHLY ON DAY 31 OF JAN, FEB, MAR, APR, MAY, JUN, JUL, AUG, SEP, OCT, NOV, DEC"},
      {jrMonthly,
       [](TKVRJob& J) {
         // An occurrence selects the weekday form "LAST FRI" instead of "DAY 31"; the months are
         // listed in both.
         J.SetDayOfMonth(5);
         J.SetDayOfWeek(5);
         for (int32_t I = 2; I <= 12; ++I) J.SetMonths(I, false);
       },
       u"MONTHLY ON LAST FRI OF JAN"},
      {jrEveryDays, [](TKVRJob& J) { J.SetInterval(3); }, u"EVERY 3 DAYS"},
      {jrEveryWeeks, [](TKVRJob& J) {
         J.SetInterval(2);
         for (int32_t I = 2; I <= 7; ++I) J.SetDays(I, false);
       }, u"EVERY 2 WEEKS ON MON"},
      {jrHourly, [](TKVRJob& J) { J.SetDays(7, false); }, u"HOURLY ON MON, TUE, WED, THU, FRI, SAT"},
      {jrEveryHours, [](TKVRJob& J) {
         J.SetInterval(4);
         for (int32_t I = 1; I <= 5; ++I) J.SetDays(I, false);
       }, u"EVERY 4 HOURS ON SAT, SUN"},
      {jrEveryMinutes, [](TKVRJob& J) {
         J.SetInterval(15);
         for (int32_t I = 2; I <= 7; ++I) J.SetDays(I, false);
       }, u"EVERY 15 MINUTES ON MON"},
      {jrAtStart, {}, u"AT SERVER START"},
  };
  TKVRConfig Config;
  for (const TCase& Case : Cases) {
    TKVRJob Job(&Config);
    Job.SetName(u"J");
    Schedule(Job, Case.Type);
    // Rows with {} hold an empty std::function, and calling one would throw.
    if (Case.Extra) Case.Extra(Job);
    const std::u16string Text = Job.GetCreateSQL(false, false, false);
    // Matched together with the end date before it and the window after it, so any extra word in
    // the schedule line fails.
    EXPECT_NE(Text.find(u"'2040-12-31'\r\n" + std::u16string(Case.Line) + u"\r\nBETWEEN TIME "), std::u16string::npos)
        << Case.Type;
  }
  TKVRJob Odd(&Config);
  Odd.SetName(u"J");
  // 12 is no run type with a line of its own. The schedule line is then left out altogether, with
  // no blank line in its place.
  Schedule(Odd, 12);
  EXPECT_NE(Odd.GetCreateSQL(false, false, false).find(u"'2040-12-31'\r\nBETWEEN TIME"), std::u16string::npos);
}

// The engine reads back what it writes: every run type's CREATE text parses as a CREATE JOB
// statement with that run type, and the statement keeps the definition as the job stores it.
TEST(JobTest, CreateTextParsesBackAsTheSameSchedule) {
  const TKVRParseOptions Client{poAllowParameters, poAllowQueries, poAllowSchemaQualifier, poAllowTableQualifier,
                                poAllowInto};
  TKVRConfig Config;
  // Walks the run types by number, so a type added between the first and the last is covered
  // without further work.
  for (int32_t Type = jrOnce; Type <= jrAtStart; ++Type) {
    SCOPED_TRACE(Type);
    TKVRJob Job(&Config);
    Job.SetName(u"Nightly Run");
    // The interval of 3 is given to every type; types without an interval must leave it out for
    // their text to parse.
    Schedule(Job, Type, 3);
    Job.SetDayNumber(12);
    if (Type == jrMonthly) {
      Job.SetDayOfMonth(5);
      Job.SetDayOfWeek(5);
    }
    Job.SetRunCategory(u"night");
    Job.SetDescription(u"It's late");
    Job.SetAttributes(u"k=v");
    Job.Definition().SetExpression(u"JOB \"Nightly Run\"\r\nBEGIN\r\n  USE d;\r\nEND");
    const std::string Dump = test::ParseDump(Job.GetCreateSQL(false, false, false), Client, test::StatementEntry);
    // rfind with position 0 tests for a prefix. The JOB header that the CREATE text leaves out has
    // to be back in the parsed definition.
    EXPECT_EQ(Dump.rfind("(DYNSTATEMENT:CREATE 'JOB \"Nightly Run\"\r\nBEGIN\r\n  USE d;\r\nEND", 0), 0u) << Dump;
    // The dump shows the run type as the clause's number, and none for the first type. A text that
    // parsed as another kind of schedule would fail here.
    const std::string Kind = Type == jrOnce ? "(CLAUSE)" : "(CLAUSE #" + std::to_string(Type) + ")";
    EXPECT_NE(Dump.find(") " + Kind + " "), std::string::npos) << Dump;
    // No run user was set, so the statement has to come back with System.
    EXPECT_NE(Dump.find(" (USER System) (CONST '2020-01-01' :date) (CONST '2040-12-31' :date) "), std::string::npos)
        << Dump;
    // The length 9 belongs to the text It's late with a single quote; only the printed form shows
    // it doubled.
    EXPECT_NE(Dump.find("(CONST 'night' :varchar[5]) (CONST 'It''s late' :varchar[9]) (CONST '1.00' "), std::string::npos)
        << Dump;
  }
}

// Fixes the order and width of each stored field, since jobs saved earlier must still load. Each
// value set here differs from its default, so a field that moves shows up in the dump.
TEST(JobTest, StoredFormByteForByte) {
  TKVRConfig Config;
  TKVRJob Job(&Config);
  Job.SetID(9);
  Job.SetName(u"J");
  Job.SetRunType(jrDaily);
  Job.SetDays(1, true);
  Job.SetMonths(12, true);
  Job.SetStartDate(2);
  Job.SetInterval(3);
  // Five different bytes make the order visible: the number is stored low byte first and filled up
  // to eight bytes with zeros.
  Job.SetLastRun(0x0102030405LL);
  Job.SetLockSlot(7);
  Job.Definition().SetExpression(u"B");
  Job.SetModified(false);
  TKVRMemoryStream Stream(csAnsi);
  Job.Save(Stream, false);
  EXPECT_EQ(HexDump(Stream),
            "09 00 00 00 01 00 00 00 4A 00 00 00 00 00 00 "  // ID, name, description, hidden, read-only
            "00 00 00 00 "                                    // attributes
            "10 27 00 00 00 00 00 00 "                        // user version 1.00
            "00 00 00 00 00 00 00 00 "                        // run user, category
            "01 00 00 00 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 03 00 00 00 "
            "01 00 00 00 00 00 00 "                           // Monday
            "00 00 00 00 00 00 00 00 00 00 00 00 "            // day number, of month, of week
            "00 00 00 00 00 00 00 00 00 00 00 01 "            // December
            "01 00 00 00 42 "                                 // definition
            "05 04 03 02 01 00 00 00 "                        // last run
            "14 50 00 00 00 00 00 00 "                        // routine version 2.05
            "07 00 00 00");                                   // lock slot
}

// Makes an older form by cutting fields out of a current one, then checks that loading fills the
// gaps with defaults and stays in step with the remaining fields.
TEST(JobTest, LoadsOlderFormsAndFillsMissingWeekdays) {
  TKVRConfig Config;
  TKVRJob Source(&Config);
  Source.SetID(9);
  Source.SetName(u"J");
  Source.SetRunType(jrHourly);
  Source.SetUserVersion(Currency::FromRaw(30000));
  Source.SetRunCategory(u"Cat");
  Source.Definition().SetExpression(u"JOB J BEGIN END");
  TKVRMemoryStream Full(csAnsi);
  Source.Save(Full, false);
  // The 2.03 form lacks the attributes, the user version and the routine version.
  std::vector<uint8_t> Bytes(Full.Memory(), Full.Memory() + Full.Size());
  // These are the eight bytes before the four of the lock slot, which comes last.
  Bytes.erase(Bytes.end() - 12, Bytes.end() - 4);  // routine version
  // Holds for a one-letter name and an empty description: 4 bytes of ID, 5 of name, 4 of
  // description and 2 flags make 15. Empty attributes take 4 bytes and the user version 8, which
  // ends at 27.
  Bytes.erase(Bytes.begin() + 15, Bytes.begin() + 27);  // attributes and user version
  TKVRMemoryStream Old(csAnsi);
  Old.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  Old.SetPosition(0);
  // Load chooses the fields to read by the configuration's version, so this has to be set before
  // it and after the source was saved in the current form.
  Config.SetVersion(VersionOf(203));
  TKVRJob Job(&Config);
  Job.Load(Old);
  // Ending exactly at the last byte proves that no absent field was read and none was left over.
  EXPECT_EQ(Old.Position(), Old.Size());
  // The default of 1.00, not the source's 3.00, which was cut out of the stream.
  EXPECT_EQ(Job.UserVersion(), Currency::FromRaw(10000));
  EXPECT_EQ(Job.RunCategory(), u"Cat");
  EXPECT_EQ(Job.Definition().Expression(), u"JOB J BEGIN END");
  // The source had no weekday set, and an hourly job without one could not run; loading therefore
  // turns on all seven.
  EXPECT_EQ(Job.DayNames(), u"Mon, Tue, Wed, Thu, Fri, Sat, Sun");

  // Run type 5 keeps no weekdays and is never due.
  Config.SetVersion(KVRCatalogVersion);
  Source.SetRunType(jrEveryWeeks);
  TKVRMemoryStream Weeks(csAnsi);
  Source.Save(Weeks, false);
  Weeks.SetPosition(0);
  TKVRJob Weekly(&Config);
  Weekly.Load(Weeks);
  EXPECT_EQ(Weekly.UserVersion(), Currency::FromRaw(30000));
  EXPECT_EQ(Weekly.DayNames(), u"");
  EXPECT_FALSE(Weekly.RequiresScheduling(false, At(2027, 3, 3, 10, 0)));
}

TEST(JobTest, AssignCopiesTheScheduleButNotTheRunState) {
  TKVRConfig Config;
  TKVRJob From(&Config);
  Schedule(From, jrEveryMinutes, 5);
  From.SetName(u"A");
  From.SetLastRun(At(2027, 3, 3, 1, 0));
  From.SetLockSlot(3);
  From.Definition().SetExpression(u"JOB A BEGIN END");
  // With no retries allowed, the first failure is enough.
  From.SetLastRunError(0, At(2027, 3, 3, 2, 0));  // disables
  TKVRJob To(&Config);
  // The copy takes the last run along with the schedule, so it does not run again at once. The
  // disabled state and the lock slot stay with the source.
  To.Assign(From, false);
  EXPECT_EQ(To.Name(), u"A");
  EXPECT_EQ(To.Interval(), 5);
  EXPECT_EQ(To.LastRun(), At(2027, 3, 3, 1, 0));
  EXPECT_EQ(To.Definition().Expression(), u"JOB A BEGIN END");
  EXPECT_EQ(To.DayNames(), From.DayNames());
  EXPECT_TRUE(To.Enabled());
  EXPECT_EQ(To.LockSlot(), 0);
}

TEST(JobTest, MonthlyDayNumberIsValidated) {
  TKVRConfig Config;
  // The setter accepts these values and Validate rejects them. 0 is also what a monthly job has if
  // its day was not set.
  for (int32_t DayNumber : {0, 32, -1}) {
    TKVRJob Job(&Config);
    Job.SetName(u"Nightly");
    Job.SetRunType(jrMonthly);
    Job.SetDayNumber(DayNumber);
    try {
      Job.Validate();
      // Reached only if Validate did not throw.
      ADD_FAILURE() << DayNumber;
    } catch (const EKVRException& E) {
      EXPECT_EQ(E.ErrorCode(), KVR_ERROR_METADATA);
      EXPECT_EQ(E.ErrorMsg(),
                u"There is an error in the metadata for the job Nightly (Day number for month must be between 1 and 31)");
    }
  }
  TKVRJob ByWeekday(&Config);
  ByWeekday.SetName(u"Nightly");
  ByWeekday.SetRunType(jrMonthly);
  // With an occurrence set, the rule goes by weekday and the day number is not used, so its 0 is
  // accepted.
  ByWeekday.SetDayOfMonth(1);
  EXPECT_NO_THROW(ByWeekday.Validate());
}

// Each slot has its own range of 4096, counted from slot 1: slot 3 starts two ranges later, at
// 16,797,698. Exclusive and shared locks share these numbers; the read, write and transaction
// types checked here get 0 or -1, as jobs do not use them.
TEST(JobTest, LockLayout) {
  TKVRConfig Config;
  TKVRJob Job(&Config);
  Job.SetLockSlot(1);
  EXPECT_EQ(Job.GetLockSpaceOffset(ltExclusive), 16789506);
  EXPECT_EQ(Job.GetLockSpaceRange(ltShared), 4096);
  EXPECT_EQ(Job.GetLockIndex(ltShared), 4100);
  Job.SetLockSlot(3);
  EXPECT_EQ(Job.GetLockSpaceOffset(ltShared), 16789506 + 2 * 4096);
  EXPECT_EQ(Job.GetLockSpaceOffset(ltRead), 0);
  EXPECT_EQ(Job.GetLockSpaceRange(ltTransaction), 0);
  EXPECT_EQ(Job.GetLockIndex(ltWrite), -1);
}

TEST(JobTest, DefinitionCompilesThroughTheConfigurationParser) {
  TKVRConfig Config;
  TKVRExprParser Parser;
  // The job compiles with the parser of its configuration, so one has to be set first.
  Config.SetParser(&Parser);
  TKVRJob Job(&Config);
  Job.Definition().SetExpression(u"JOB Nightly BEGIN END");
  Job.Compile();
  ASSERT_TRUE(Job.Definition().Compiled());
  ASSERT_NE(Job.Definition().Tokens(), nullptr);
  Job.Decompile();
  EXPECT_FALSE(Job.Definition().Compiled());
  // A job takes no parameters. The bracket is the 13th character, after "JOB ", "Nightly" and a
  // space, and that is the column the error must name.
  Job.Definition().SetExpression(u"JOB Nightly (a INTEGER) BEGIN END");
  try {
    Job.Compile();
    ADD_FAILURE() << "compiled";
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), KVR_ERROR_COMPILE);
    EXPECT_EQ(E.ErrorMsg(),
              u"An error was found in the job at line 1 and column 13 (Expected BEGIN but instead found ()");
  }
}

// Names in a job's definition are resolved in the catalog of the configuration database, so that
// is the catalog the compiled definition must hold.
TEST(JobTest, DefinitionBindsInTheConfigurationDatabasesCatalog) {
  TKVRConfig Config;
  TKVRExprParser Parser;
  Config.SetParser(&Parser);
  TKVRCatalog Catalog(&Config);
  Config.ConfigDatabase()->SetCatalog(&Catalog);
  TKVRJob Job(&Config);
  Job.Definition().SetExpression(u"JOB Nightly BEGIN END");
  Job.Compile();
  EXPECT_TRUE(Job.Definition().Compiled());
  EXPECT_EQ(Job.Definition().Catalog(), &Catalog);
  // The catalog is destroyed before the configuration, being declared after it, so the database
  // must let go of the pointer first.
  Config.ConfigDatabase()->SetCatalog(nullptr);
}

}  // namespace
}  // namespace kvr
