/*
 * Keeps a job's schedule and routine, decides when the job is due, and writes the job out as a
 * stream or as SQL text. RequiresScheduling answers whether to start the job at a given moment,
 * and GetNextRun searches forward for the first moment that meets the same rules, so the two have
 * to change together. Both measure from FLastRun, which SetLastRun records, while SetLastRunError
 * counts failures until the job is disabled. The run user is held by name with a pointer looked up
 * on demand, and the dependency methods react when that user is renamed or dropped.
 */
#include "engine/catalog/kvrjob.h"

#include <algorithm>
#include <array>

#include "engine/base/kvrdatetime.h"
#include "engine/base/kvrsqltext.h"
#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrcatalog.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrselection.h"
#include "engine/catalog/kvruser.h"
#include "engine/sql/kvrparser.h"
#include "engine/values/kvrtype.h"
#include "engine/sql/kvrsqlbuild.h"

namespace kvr {

namespace {
constexpr std::u16string_view CRLF = u"\r\n";
constexpr int64_t MSecsPerDay = 86400000;
constexpr int32_t MSecsPerHour = 3600000;
constexpr int32_t MSecsPerMinute = 60000;

// Index 0 is blank in these three tables, so that a day, month or occurrence number serves as the
// index unchanged.
constexpr std::array<std::u16string_view, 8> DayName = {u"", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat", u"Sun"};
constexpr std::array<std::u16string_view, 13> MonthName = {u"",    u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                                           u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
constexpr std::array<std::u16string_view, 6> OccurrenceName = {u"", u"First", u"Second", u"Third", u"Fourth", u"Last"};

// A column's position is its bit in InfoColumnsRead, so one put in the middle shifts the bits of
// those after it. Sixty characters hold the longest Months text: twelve names of 3 and eleven
// separators of 2 make 58.
constexpr std::array<TKVRInfoColumn, 22> JobsColumns = {
    InfoVarChar(u"Name", 80, true),       InfoClob(u"Description", false),
    InfoClob(u"Attributes", false),       InfoTyped(u"Version", dtDecimal, 2),
    InfoVarChar(u"Category", 15, true),   InfoVarChar(u"UserName", 80, true),
    InfoTyped(u"StartDate", dtDate),      InfoTyped(u"EndDate", dtDate),
    InfoVarChar(u"Type", 15, true),       InfoTyped(u"Interval", dtInteger),
    InfoVarChar(u"Days", 60, true),       InfoTyped(u"DayNumber", dtInteger),
    InfoVarChar(u"DayOfMonth", 15, true), InfoVarChar(u"Months", 60, true),
    InfoTyped(u"StartTime", dtTime),      InfoTyped(u"EndTime", dtTime),
    InfoClob(u"Definition", false),       InfoTyped(u"LastRun", dtTimeStamp),
    InfoTyped(u"NextRun", dtTimeStamp),   InfoTyped(u"Enabled", dtBoolean),
    InfoClob(u"CreateSQL", true),         InfoClob(u"DropSQL", true)};
constexpr std::array<std::u16string_view, 1> NameIndex = {u"Name"};
constexpr TKVRInfoTable JobsTable = {u"Jobs", JobsColumns, NameIndex};

const TKVRParseOptions JobParseOptions{poCheckEndRoutine, poAllowTableQualifier, poAllowSchemaQualifier,
                                       poAllowDatabaseUse, poNoParameters};

int32_t DateOf(int64_t TimeStamp) { return TimeStampToDate(TimeStamp); }
int32_t TimeOf(int64_t TimeStamp) { return TimeStampToTime(TimeStamp); }
// The date is widened before the multiplication: in 32 bits the product would overflow from day 25
// on.
int64_t At(int32_t Date, int32_t Time) { return int64_t{Date} * MSecsPerDay + Time; }
int32_t Hour(int32_t Time) { return Time / MSecsPerHour; }
int32_t Minute(int32_t Time) { return Time / MSecsPerMinute % 60; }
// Minutes since midnight.
int64_t DayMinutes(int32_t Time) { return Time / MSecsPerMinute; }

TKVRDateParts PartsOf(int32_t Date) {
  TKVRDateParts Parts;
  DateToParts(Date, Parts);
  return Parts;
}

// Names of the set flags, in index order, joined by ", ".
template <size_t N>
std::u16string JoinNames(const std::array<bool, N>& Flags, const std::array<std::u16string_view, N>& Names) {
  std::u16string Result;
  for (size_t I = 1; I < N; ++I) {
    if (!Flags[I]) continue;
    if (!Result.empty()) Result += u", ";
    Result += Names[I];
  }
  return Result;
}
}  // namespace

TKVRJobRoutine::TKVRJobRoutine(TKVRJob* Job) : TKVRCatalogStatement(Job) {}

TKVRSQLCompiler TKVRJobRoutine::Compiler() const {
  TKVRConfig* Config = Parent() ? Parent()->Config() : nullptr;
  if (!Config) return {};
  return {Config->Parser(), Config->Validater(), Config->Builder()};
}

std::unique_ptr<TKVRExprToken> TKVRJobRoutine::ParseTokens() {
  RestoreCatalog();
  TKVRExprParser* Parser = Compiler().Parser;
  if (!Parser) return nullptr;
  Parser->Initialize(this);
  return Parser->ParseJobRoutine(JobParseOptions);
}

// ---- TKVRJob ----

TKVRJob::TKVRJob(TKVRConfig* OwnerConfig)
    : TKVRLockableConfigObject(OwnerConfig),
      FUserVersion(Currency::FromRaw(10000)),
      FDefinition(std::make_unique<TKVRJobRoutine>(this)),
      FRoutineVersion(ConfigVersion()) {}

TKVRJob::~TKVRJob() = default;

void TKVRJob::SetModified(bool Value) {
  TKVRLockableConfigObject::SetModified(Value);
  if (Value) FRoutineVersion = ConfigVersion();
}

// The pointer is a cache over FRunUserName, where an empty name stands for the system user. A
// failed lookup leaves it null, so the next call searches again.
TKVRUser* TKVRJob::RunUser() {
  if (FRunUser || !Config()) return FRunUser;
  if (FRunUserName.empty())
    FRunUser = Config()->SystemUser();
  else
    FRunUser = static_cast<TKVRUser*>(Config()->Users().FindByName(FRunUserName, false));
  return FRunUser;
}

void TKVRJob::SetRunUser(TKVRUser* Value) {
  FRunUser = Value;
  if (Value && !SameTextNoLocale(Value->Name(), FRunUserName)) {
    FRunUserName = Value->Name();
    SetModified(true);
  }
}

void TKVRJob::SetRunCategory(std::u16string_view Value) {
  if (SameTextNoLocale(Value, FRunCategory)) return;
  FRunCategory = Value;
  SetModified(true);
}

void TKVRJob::SetStartTime(int32_t Value) {
  // The start is cut to the full second, while SetEndTime stretches the end to its last
  // millisecond so that the whole closing second counts: 17:00:00 is kept as 61200999.
  ReplaceTimeMSecs(Value, 0);
  SetField(FStartTime, Value);
}

void TKVRJob::SetEndTime(int32_t Value) {
  ReplaceTimeMSecs(Value, 999);
  SetField(FEndTime, Value);
}

bool TKVRJob::GetDays(int32_t Index) const { return Index >= 1 && Index <= 7 && FDays[static_cast<size_t>(Index)]; }

void TKVRJob::SetDays(int32_t Index, bool Value) {
  if (Index >= 1 && Index <= 7) SetField(FDays[static_cast<size_t>(Index)], Value);
}

bool TKVRJob::GetMonths(int32_t Index) const {
  return Index >= 1 && Index <= 12 && FMonths[static_cast<size_t>(Index)];
}

void TKVRJob::SetMonths(int32_t Index, bool Value) {
  if (Index >= 1 && Index <= 12) SetField(FMonths[static_cast<size_t>(Index)], Value);
}

std::u16string TKVRJob::DayNames() const { return JoinNames(FDays, DayName); }
std::u16string TKVRJob::MonthNames() const { return JoinNames(FMonths, MonthName); }

std::u16string TKVRJob::DayOfMonthName() const {
  if (FDayOfMonth < 1 || FDayOfMonth > 5 || FDayOfWeek < 1 || FDayOfWeek > 7) return {};
  return std::u16string(OccurrenceName[static_cast<size_t>(FDayOfMonth)]) + u" " +
         std::u16string(DayName[static_cast<size_t>(FDayOfWeek)]);
}

void TKVRJob::SetLastRun(int64_t Value) {
  SetField(FLastRun, Value);
  // A recorded run ends a series of failures, so the next one has the full number of retries
  // again.
  FLastRunError = 0;
  FRunRetries = 0;
}

// ---- Schedules ----

bool TKVRJob::MonthlyDayMatches(int32_t Date) const {
  const TKVRDateParts Parts = PartsOf(Date);
  if (!GetMonths(Parts.Month)) return false;
  // A nonzero FDayOfMonth selects an occurrence of a weekday, and FDayNumber is then ignored.
  // Otherwise, with FDayNumber 31, 30 April matches: 30 is below 31 and is the last day of its
  // month.
  if (FDayOfMonth != 0) return IsNthDayOfWeekInMonth(Date, FDayOfMonth, FDayOfWeek);
  // A day number beyond the month's length falls on its last day.
  return Parts.Day == FDayNumber || (Parts.Day < FDayNumber && LastDayOfMonth(Date) == Date);
}

// Spares GetNextRun a walk over the days up to the end date for a schedule that cannot come due,
// such as a weekly job with no day chosen. Types that ignore the day flags count as possible.
bool TKVRJob::AnyDayCanMatch() const {
  const bool AnyDay = std::any_of(FDays.begin() + 1, FDays.end(), [](bool B) { return B; });
  switch (FRunType) {
    case jrDaily:
    case jrWeekly:
    case jrEveryWeeks:
    case jrHourly:
    case jrEveryHours:
    case jrEveryMinutes:
      return AnyDay;
    case jrMonthly:
      if (!std::any_of(FMonths.begin() + 1, FMonths.end(), [](bool B) { return B; })) return false;
      if (FDayOfMonth != 0) return FDayOfMonth >= 1 && FDayOfMonth <= 5 && FDayOfWeek >= 1 && FDayOfWeek <= 7;
      return FDayNumber >= 1;
    default:
      return true;
  }
}

bool TKVRJob::RequiresScheduling(bool IsStartup) { return RequiresScheduling(IsStartup, GetCurrentTimeStamp(false)); }

bool TKVRJob::RequiresScheduling(bool IsStartup, int64_t Now) {
  // This comes before the schedule tests, the startup one included, so a job whose named user is
  // gone is disabled at the next check, whatever its type.
  if (!FRunUserName.empty() && !RunUser()) {
    DisableForMissingUser();
    return false;
  }
  const int32_t Today = DateOf(Now);
  const int32_t NowTime = TimeOf(Now);
  // A job that never ran counts as last run at midnight of day 0, so for a present date a usual
  // interval has long passed.
  const int32_t LastDate = FLastRun == 0 ? 0 : DateOf(FLastRun);
  const int32_t LastTime = FLastRun == 0 ? 0 : TimeOf(FLastRun);
  const bool InDates = FStartDate <= Today && Today <= FEndDate;
  const bool InTimes = FStartTime <= NowTime && NowTime <= FEndTime;
  const bool Selected = GetDays(DateDayOfWeek(Today));
  // At startup only the dates count, not the time window or the last run. In the ordinary checks a
  // startup job falls to the default branch and is not due.
  if (IsStartup) return FRunType == jrAtStart && InDates;
  switch (FRunType) {
    case jrOnce:
      return FLastRun == 0 && InDates && InTimes;
    case jrDaily:
    case jrWeekly:
      return Selected && InDates && InTimes && LastDate < Today;
    case jrMonthly: {
      const TKVRDateParts Now_ = PartsOf(Today);
      if (!InDates || !GetMonths(Now_.Month) || !InTimes || LastDate >= Today) return false;
      if (FDayOfMonth != 0) {
        const TKVRDateParts Last = PartsOf(LastDate);
        // A weekday occurrence comes once a month, so a run earlier in the same month rules out
        // another. The year is compared as well, or a run in December would block January.
        return IsNthDayOfWeekInMonth(Today, FDayOfMonth, FDayOfWeek) &&
               (Last.Month < Now_.Month || Last.Year < Now_.Year);
      }
      return MonthlyDayMatches(Today);
    }
    case jrEveryDays:
      return InDates && InTimes && int64_t{Today} >= int64_t{LastDate} + FInterval;
    case jrEveryWeeks:
      // The interval counts days from the last run, not calendar weeks. With Mon and Wed chosen
      // and an interval of 2, a run on Monday makes the job due again 14 days later, and the
      // Wednesdays between are passed over.
      return Selected && InDates && InTimes && int64_t{Today} >= int64_t{LastDate} + 7 * int64_t{FInterval};
    case jrHourly:
      if (!Selected || !InDates || !InTimes || LastDate > Today) return false;
      // Clock hours are compared, not 60 elapsed minutes: with a start of 08:30, a run at 10:50 is
      // followed by one from 11:30, when both the hour and the minute test hold.
      if (Today == LastDate && Hour(NowTime) < Hour(LastTime) + 1) return false;
      return Minute(NowTime) >= Minute(FStartTime);
    case jrEveryHours:
      if (!Selected || !InDates || !InTimes || LastDate > Today) return false;
      // Each day since the last run adds 24 to the hour. After a run at 22:15 with an interval of
      // 5, 03:00 on the next day gives 3 + 24 = 27, which equals 22 + 5, so the hour test passes.
      if (Hour(NowTime) + 24 * (int64_t{Today} - LastDate) < int64_t{Hour(LastTime)} + FInterval) return false;
      return Minute(NowTime) >= Minute(FStartTime);
    case jrEveryMinutes: {
      if (!Selected || !InDates || !InTimes || LastDate > Today) return false;
      if (Today == LastDate) {
        if (Hour(NowTime) < Hour(LastTime)) return false;
        // A run at 10:15 with an interval of 20 gives 615 + 20 = 635, so the job is due from
        // 10:35. On the next day an interval of up to 1381 is over as soon as the window opens,
        // since the last run's minute part is at most 59.
        return DayMinutes(NowTime) >= DayMinutes(LastTime) + FInterval;
      }
      // Only the minute parts count across days: a day's 1440 minutes outweigh any hour.
      return Minute(NowTime) + 1440 * (int64_t{Today} - LastDate) >= int64_t{Minute(LastTime)} + FInterval;
    }
    default:
      return false;
  }
}

int64_t TKVRJob::GetNextRun() const { return GetNextRun(GetCurrentTimeStamp(false)); }

// Walks a candidate moment C forward until it meets the schedule. The result is the starting
// moment itself when the job is already due, and 0 when no run is left. FEnabled and the run user
// are not looked at here.
int64_t TKVRJob::GetNextRun(int64_t Now) const {
  if (FStartTime >= FEndTime) return 0;
  // A stored window outside one day would step back onto the same day for ever.
  if (FStartTime < 0 || FEndTime >= MSecsPerDay) return 0;
  if (FRunType == jrOnce && FLastRun != 0) return 0;
  if (FRunType < jrOnce || FRunType > jrEveryMinutes || !AnyDayCanMatch()) return 0;
  // Starting at the later of the two keeps the answer from falling before a last run that lies
  // ahead of the clock.
  const int64_t Base = std::max(Now, FLastRun);
  const int32_t LastDate = FLastRun == 0 ? 0 : DateOf(FLastRun);
  const int32_t LastTime = FLastRun == 0 ? 0 : TimeOf(FLastRun);
  const TKVRDateParts Last = PartsOf(LastDate);
  const int32_t EndDate = std::min(FEndDate, KVRMaxDate);
  // The first candidate is the window's start, or the present time if that is later. A time after
  // the window's end is kept here and moves on to the next day in the loop.
  int64_t C = DateOf(Base) < FStartDate ? At(FStartDate, FStartTime)
                                        : At(DateOf(Base), std::max(FStartTime, TimeOf(Base)));
  // Hours and minutes start on the day before the first they can be due, by the rules of the loop
  // below: a long interval is not walked hour by hour or minute by minute.
  int64_t FirstDay = 0;
  // With a last run at hour 10 and an interval of 100, (10 + 100) / 24 - 1 gives 3. The job is due
  // on the fourth day from hour 14, so the walk starts a day early and cannot miss it.
  if (FRunType == jrEveryHours)
    FirstDay = LastDate + std::max<int64_t>(0, (int64_t{Hour(LastTime)} + FInterval) / 24 - 1);
  if (FRunType == jrEveryMinutes)
    FirstDay = LastDate + std::max<int64_t>(0, (int64_t{Minute(LastTime)} + FInterval) / 1440 - 1);
  if (FirstDay > EndDate) return 0;
  if (DateOf(C) < FirstDay) C = At(static_cast<int32_t>(FirstDay), FStartTime);
  // Each pass either returns or moves C forward, so the loop ends once C is past EndDate. A case
  // that sets C itself must set SameDayAgain too, or the last line of the loop replaces its C with
  // the start of the next day's window.
  while (DateOf(C) <= EndDate) {
    const int32_t Date = DateOf(C);
    const int32_t Time = TimeOf(C);
    // A step past midnight lands before the next day's window.
    if (Time < FStartTime) {
      C = At(Date, FStartTime);
      continue;
    }
    const bool Within = Time <= FEndTime;
    const bool Selected = GetDays(DateDayOfWeek(Date));
    bool Answer = false;
    bool SameDayAgain = false;
    switch (FRunType) {
      case jrOnce:
        Answer = Within;
        break;
      case jrDaily:
      case jrWeekly:
        // A job that already ran on a day is next due on a later one.
        Answer = Within && Selected && Date > LastDate;
        break;
      case jrMonthly:
        if (Within && MonthlyDayMatches(Date)) {
          if (FDayOfMonth != 0) {
            const TKVRDateParts Parts = PartsOf(Date);
            Answer = Last.Month < Parts.Month || Last.Year < Parts.Year;
          } else {
            Answer = Date > LastDate;
          }
        }
        break;
      case jrEveryDays:
      case jrEveryWeeks: {
        // The sum is 64-bit because seven times a large interval can pass 32 bits; it is cast back
        // only after the test against EndDate.
        const int64_t First = int64_t{LastDate} + (FRunType == jrEveryDays ? 1 : 7) * int64_t{FInterval};
        if (Date < First) {
          // Straight to the first day the interval allows, not day by day through a long one.
          if (First > EndDate) return 0;
          C = At(static_cast<int32_t>(First), FStartTime);
          SameDayAgain = true;
          break;
        }
        Answer = Within && (FRunType == jrEveryDays || Selected);
        break;
      }
      case jrHourly:
      case jrEveryHours: {
        if (!Within || !Selected) break;
        const int32_t Hours = FRunType == jrHourly ? 1 : FInterval;
        // The rule of RequiresScheduling: enough hours since the last run, then the start minute.
        if (Hour(Time) + 24 * (int64_t{Date} - LastDate) >= int64_t{Hour(LastTime)} + Hours) {
          if (Minute(Time) >= Minute(FStartTime)) {
            Answer = true;
            break;
          }
          // Enough hours have passed but the start minute is not reached yet, so C moves on inside
          // the same hour: with a start of 08:30, 11:10 becomes 11:30.
          C = At(Date, Hour(Time) * MSecsPerHour + Minute(FStartTime) * MSecsPerMinute);
        } else {
          // Hour by hour: a step of the whole interval would pass the moment it becomes due.
          const int64_t Later = C + MSecsPerHour;
          C = At(DateOf(Later), Hour(TimeOf(Later)) * MSecsPerHour + Minute(FStartTime) * MSecsPerMinute);
        }
        SameDayAgain = true;
        break;
      }
      case jrEveryMinutes: {
        if (!Within || !Selected) break;
        // The count of RequiresScheduling: whole minutes on the day of the last run, minute parts
        // across days.
        const bool Due = Date == LastDate
                             ? DayMinutes(Time) >= DayMinutes(LastTime) + FInterval
                             : Minute(Time) + 1440 * (int64_t{Date} - LastDate) >= int64_t{Minute(LastTime)} + FInterval;
        if (Due) {
          Answer = true;
          break;
        }
        // The next whole minute: a step of the whole interval would pass the moment it becomes due.
        C = C - C % MSecsPerMinute + MSecsPerMinute;
        SameDayAgain = true;
        break;
      }
      default:
        return 0;
    }
    if (Answer) return C;
    if (!SameDayAgain) C = At(Date + 1, FStartTime);
  }
  return 0;
}

void TKVRJob::SetLastRunError(int32_t MaxRetries) { SetLastRunError(MaxRetries, GetCurrentTimeStamp(false)); }

void TKVRJob::SetLastRunError(int32_t MaxRetries, int64_t Now) {
  FLastRunError = Now;
  ++FRunRetries;
  // With MaxRetries 3, the first three failures are only counted and the fourth disables the job.
  // The count is cleared at that point, so a job enabled again starts with all its retries.
  if (FRunRetries > MaxRetries) {
    FEnabled = false;
    FLastRunError = 0;
    FRunRetries = 0;
  }
}

void TKVRJob::DisableForMissingUser() {
  // RequiresScheduling comes here at each check while the user is missing; this test keeps the
  // handler from being told again about a job already disabled.
  if (!FEnabled) return;
  FEnabled = false;
  if (auto* Jobs = dynamic_cast<TKVRJobs*>(Parent()); Jobs && Jobs->OnJobDisabled)
    Jobs->OnJobDisabled(this, FormatString(u"The job %s was disabled because its run user %s no longer exists",
                                           StoredName(), FRunUserName));
}

void TKVRJob::DayNumberError() const { MetadataError(FormatString(SKVRJobDayNumber, 1, 31), 0, 0); }

// ---- Dependencies ----

bool TKVRJob::IsRunUser(TKVRConfigObject* Source) const {
  return dynamic_cast<TKVRUser*>(Source) && !FRunUserName.empty() && SameTextNoLocale(Source->Name(), FRunUserName);
}

void TKVRJob::ResetReferences() {
  TKVRLockableConfigObject::ResetReferences();
  FRunUser = nullptr;
}

void TKVRJob::UpdateDependency(TKVRConfigObject* Source) {
  if (IsRunUser(Source)) Source->Dependencies().Add(this);
}

void TKVRJob::AlterDependency(TKVRConfigObject* Source, std::u16string_view NewName) {
  // IsRunUser compares the name Source has now, so this has to be called while Source still
  // carries its old name.
  if (!IsRunUser(Source)) return;
  FRunUserName = NewName;
  SetModified(true);
}

void TKVRJob::DropDependency(TKVRConfigObject* Source) {
  if (!IsRunUser(Source)) return;
  // The stored name stays, so the job does not fall back to the system user: RunUser finds nobody
  // until a user of that name exists again.
  FRunUser = nullptr;
  DisableForMissingUser();
}

// ---- Stored form ----

int64_t TKVRJob::GetMemorySize() const {
  return TKVRLockableConfigObject::GetMemorySize() + StrByteLength(FRunUserName) + StrByteLength(FRunCategory) +
         FDefinition->GetMemorySize();
}

void TKVRJob::Assign(const TKVRConfigObject& FromObject, bool CopyReferences) {
  TKVRLockableConfigObject::Assign(FromObject, CopyReferences);
  const auto* From = dynamic_cast<const TKVRJob*>(&FromObject);
  if (!From) return;
  FUserVersion = From->FUserVersion;
  FRunUserName = From->FRunUserName;
  // Only the name is taken over, and RunUser resolves it in this job's own configuration; the
  // source's pointer could belong to another one.
  FRunUser = nullptr;
  FRunCategory = From->FRunCategory;
  FRunType = From->FRunType;
  FStartDate = From->FStartDate;
  FEndDate = From->FEndDate;
  FStartTime = From->FStartTime;
  FEndTime = From->FEndTime;
  FInterval = From->FInterval;
  FDays = From->FDays;
  FDayNumber = From->FDayNumber;
  FDayOfMonth = From->FDayOfMonth;
  FDayOfWeek = From->FDayOfWeek;
  FMonths = From->FMonths;
  FDefinition->Assign(*From->FDefinition, CopyReferences);
  // The last run goes along, so the copy is not due again for a run the source has already done.
  FLastRun = From->FLastRun;
  FRoutineVersion = From->FRoutineVersion;
}

// Load reads the fields back by position alone, so both methods need the same order and types.
void TKVRJob::Save(TKVRMemoryStream& Stream, bool CRCOnly) {
  TKVRLockableConfigObject::Save(Stream, CRCOnly);
  Stream.WriteCurrency(FUserVersion);
  Stream.WriteString(FRunUserName);
  Stream.WriteString(FRunCategory);
  for (int32_t Value : {FRunType, FStartDate, FEndDate, FStartTime, FEndTime, FInterval}) Stream.WriteInteger(Value);
  for (size_t I = 1; I <= 7; ++I) Stream.WriteBoolean(FDays[I]);
  for (int32_t Value : {FDayNumber, FDayOfMonth, FDayOfWeek}) Stream.WriteInteger(Value);
  for (size_t I = 1; I <= 12; ++I) Stream.WriteBoolean(FMonths[I]);
  FDefinition->Save(Stream);
  Stream.WriteLargeInt(FLastRun);
  Stream.WriteCurrency(FRoutineVersion);
  Stream.WriteInteger(FLockSlot);
}

void TKVRJob::Load(TKVRMemoryStream& Stream) {
  TKVRLockableConfigObject::Load(Stream);
  // Streams before version 204 hold neither the user version nor the routine version; reading them
  // anyway would shift the fields that follow. The members then keep the values they had.
  const bool Has204 = ConfigVersion() >= VersionOf(204);
  if (Has204) FUserVersion = Stream.ReadCurrency();
  Stream.ReadString(FRunUserName);
  Stream.ReadString(FRunCategory);
  for (int32_t* Field : {&FRunType, &FStartDate, &FEndDate, &FStartTime, &FEndTime, &FInterval})
    *Field = Stream.ReadInteger();
  for (size_t I = 1; I <= 7; ++I) FDays[I] = Stream.ReadBoolean();
  for (int32_t* Field : {&FDayNumber, &FDayOfMonth, &FDayOfWeek}) *Field = Stream.ReadInteger();
  for (size_t I = 1; I <= 12; ++I) FMonths[I] = Stream.ReadBoolean();
  FDefinition->Load(Stream);
  FLastRun = Stream.ReadLargeInt();
  if (Has204) FRoutineVersion = Stream.ReadCurrency();
  FLockSlot = Stream.ReadInteger();
  const bool NoDays = std::none_of(FDays.begin() + 1, FDays.end(), [](bool B) { return B; });
  // These types test the day flags and could not come due with none set, so they are read as
  // running on all seven days. Weekly types keep the empty set and have no next run.
  if (NoDays && (FRunType == jrDaily || FRunType == jrHourly || FRunType == jrEveryHours || FRunType == jrEveryMinutes))
    std::fill(FDays.begin() + 1, FDays.end(), true);
  FRunUser = nullptr;
}

void TKVRJob::Validate() {
  TKVRLockableConfigObject::Validate();
  // The day number matters only when FDayOfMonth is 0. A value of 31 is valid for short months
  // too, as MonthlyDayMatches moves it to their last day.
  if (FRunType == jrMonthly && FDayOfMonth == 0 && (FDayNumber < 1 || FDayNumber > 31)) DayNumberError();
}

void TKVRJob::Compile() {
  // Jobs run in the Configuration database: their names bind in its catalog.
  if (Config() && Config()->ConfigDatabase())
    if (auto* Catalog = dynamic_cast<TKVRCatalog*>(Config()->ConfigDatabase()->Catalog()))
      FDefinition->SetCatalog(Catalog);
  FDefinition->Compile();
}

void TKVRJob::Decompile() { FDefinition->Decompile(); }

// ---- SQL ----

std::u16string TKVRJob::GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) {
  (void)IncludeDependentObjects;
  (void)DependentObjectsOnly;
  (void)Restricted;
  const std::u16string Line(CRLF);
  // A named user that is gone stays named: the text must not turn the job into a System job.
  TKVRUser* User = RunUser();
  const std::u16string UserName = User ? User->Name() : FRunUserName;
  const std::u16string Days = UpperCaseStr(DayNames());
  const std::u16string Months = UpperCaseStr(MonthNames());
  const std::u16string N = IntegerToStr(FInterval);
  std::u16string SQL = u"CREATE JOB " + QuoteIdentifier(StoredName());
  SQL += Line + u"RUN AS " + QuoteIdentifier(UserName);
  SQL += Line + u"FROM DATE " + QuoteString(DateValueToSQLStr(FStartDate), u'\'') + u" TO " + u"DATE " +
         QuoteString(DateValueToSQLStr(FEndDate), u'\'');
  std::u16string Schedule;
  // An interval of 2 weeks with Mon and Wed set reads "EVERY 2 WEEKS ON MON, WED". A run type
  // outside the list adds no schedule line.
  switch (FRunType) {
    case jrOnce: Schedule = u"ONCE"; break;
    case jrDaily: Schedule = u"DAILY ON " + Days; break;
    case jrWeekly: Schedule = u"WEEKLY ON " + Days; break;
    case jrMonthly:
      if (FDayOfMonth != 0)
        Schedule = u"MONTHLY ON " + UpperCaseStr(DayOfMonthName()) + u" OF " + Months;
      else
        Schedule = u"MONTHLY ON DAY " + IntegerToStr(FDayNumber) + u" OF " + Months;
      break;
    case jrEveryDays: Schedule = u"EVERY " + N + u" DAYS"; break;
    case jrEveryWeeks: Schedule = u"EVERY " + N + u" WEEKS " + u"ON " + Days; break;
    case jrHourly: Schedule = u"HOURLY ON " + Days; break;
    case jrEveryHours: Schedule = u"EVERY " + N + u" HOURS " + u"ON " + Days; break;
    case jrEveryMinutes: Schedule = u"EVERY " + N + u" MINUTES " + u"ON " + Days; break;
    case jrAtStart: Schedule = u"AT SERVER START"; break;
    default: break;
  }
  if (!Schedule.empty()) SQL += Line + Schedule;
  SQL += Line + u"BETWEEN TIME " + QuoteString(TimeValueToSQLStr(FStartTime, true), u'\'') + u" AND " + u"TIME " +
         QuoteString(TimeValueToSQLStr(FEndTime, true), u'\'');
  if (!FRunCategory.empty()) SQL += Line + u"CATEGORY " + QuoteString(FRunCategory, u'\'');
  const std::u16string Text = TrimText(FDefinition->Expression());
  // Text before the first upper-case BEGIN is left out, as the clauses are written here from the
  // fields; a routine without one goes in whole.
  const size_t Begin = Text.find(u"BEGIN");
  SQL += Line + (Begin == std::u16string::npos ? Text : Text.substr(Begin));
  const std::u16string Description = TrimText(this->Description());
  if (!Description.empty()) SQL += Line + u"DESCRIPTION " + QuoteString(Description, u'\'');
  SQL += Line + u"VERSION " + CurrencyToSQLStr(FUserVersion, 2);
  const std::u16string Attributes = TrimText(this->Attributes());
  if (!Attributes.empty()) SQL += Line + u"ATTRIBUTES " + QuoteString(Attributes, u'\'');
  return SQL;
}

std::u16string TKVRJob::GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) {
  (void)IncludeDependentObjects;
  (void)DependentObjectsOnly;
  return u"DROP JOB " + QuoteIdentifier(StoredName());
}

int32_t TKVRJob::GetLockSpaceOffset(TKVRLockType LockType) const {
  if (LockType != ltShared && LockType != ltExclusive) return 0;
  // Slots count from 1: slot 1 starts at KVRJobLockSpaceOffset and slot 3 two regions further on.
  // Shared and exclusive locks use the same region, so that they meet; for other lock types both
  // offset and range are 0.
  return (FLockSlot - 1) * KVRLockSlotRegionSize + KVRJobLockSpaceOffset;
}

int32_t TKVRJob::GetLockSpaceRange(TKVRLockType LockType) const {
  return LockType == ltShared || LockType == ltExclusive ? KVRLockSlotRegionSize : 0;
}

int32_t TKVRJob::GetLockIndex(TKVRLockType LockType) const {
  // Both lock types share one index per slot, so slot 3 gives 4102; -1 stands for a type without
  // one.
  return LockType == ltShared || LockType == ltExclusive ? FLockSlot + 4099 : -1;
}

const TKVRInfoTable& TKVRJobs::TableDefinition() { return JobsTable; }

}  // namespace kvr
