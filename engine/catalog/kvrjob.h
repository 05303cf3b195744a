// Jobs: stored procedural routines that the engine runs by itself on a schedule, as a given user.
// A job keeps its schedule (run type, date and time windows, interval, weekdays, months, day of the
// month), its run user by name, a category, a user version, the job routine, the time of its last
// successful run and the in-memory record of failed runs. It answers whether it is due now and when
// it is due next. Not synchronised: callers hold the configuration's locks.
//
// Stored form: the lockable object's form (kvrlockable.h), then
//   UserVersion     Currency        only read from format version 2.04 on
//   RunUserName     counted string
//   RunCategory     counted string
//   RunType, StartDate, EndDate, StartTime, EndTime, Interval    six Integers
//   Days            seven Booleans, Monday first
//   DayNumber, DayOfMonth, DayOfWeek                            three Integers
//   Months          twelve Booleans, January first
//   Definition      the routine's text as one counted string
//   LastRun         LargeInt (time stamp; 0 = never)
//   RoutineVersion  Currency        only read from format version 2.04 on
//   LockSlot        Integer
// The checksum form holds the lockable object's checksum fields and the same fields. A loaded job of
// run type 1, 6, 7 or 8 without any weekday gets all seven.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/catalog/kvrcatobject.h"
#include "engine/catalog/kvrlockable.h"
#include "platform/rtl/rtlcurrency.h"

namespace kvr {

class TKVRUser;

constexpr int32_t KVRMaxJobs = 4096;
// First byte of the lock regions of jobs (slot 1).
constexpr int32_t KVRJobLockSpaceOffset = 16789506;

// Run types.
constexpr int32_t jrOnce = 0;
constexpr int32_t jrDaily = 1;
constexpr int32_t jrWeekly = 2;
constexpr int32_t jrMonthly = 3;
constexpr int32_t jrEveryDays = 4;
constexpr int32_t jrEveryWeeks = 5;
constexpr int32_t jrHourly = 6;
constexpr int32_t jrEveryHours = 7;
constexpr int32_t jrEveryMinutes = 8;
constexpr int32_t jrAtStart = 9;

// Index 1 (Monday) to 7 (Sunday); index 0 unused.
using TKVRJobDays = std::array<bool, 8>;
// Index 1 (January) to 12; index 0 unused.
using TKVRJobMonths = std::array<bool, 13>;

constexpr const char16_t* SKVRJobDayNumber = u"Day number for month must be between %s and %s";

class TKVRJob;

// The job's SQL text ("JOB <name> BEGIN ... END"), compiled as a job routine with the compiler of
// the job's configuration; its names bind in the catalog it is given.
class TKVRJobRoutine : public TKVRCatalogStatement {
 public:
  explicit TKVRJobRoutine(TKVRJob* Job);
  std::u16string TypeName() const override { return u"job"; }
  // The job routine's tree; nullptr without a parser.
  std::unique_ptr<TKVRExprToken> ParseTokens() override;
  TKVRSQLCompiler Compiler() const override;
};

class TKVRJob : public TKVRLockableConfigObject {
 public:
  // Enabled, version 1.00, empty definition, never run; RoutineVersion is the configuration's.
  explicit TKVRJob(TKVRConfig* OwnerConfig);
  ~TKVRJob() override;

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value) { FEnabled = Value; }
  Currency UserVersion() const { return FUserVersion; }
  void SetUserVersion(Currency Value) { SetField(FUserVersion, Value); }
  // The user the job runs as: the System user when the name is empty; nullptr when a named user no
  // longer exists (such a job must not run).
  TKVRUser* RunUser();
  // Takes Value's name when it differs (ignoring case and trailing blanks) and marks the job modified.
  void SetRunUser(TKVRUser* Value);
  const std::u16string& RunUserName() const { return FRunUserName; }
  const std::u16string& RunCategory() const { return FRunCategory; }
  // Only a text that differs ignoring case and trailing blanks is stored.
  void SetRunCategory(std::u16string_view Value);
  int32_t RunType() const { return FRunType; }
  void SetRunType(int32_t Value) { SetField(FRunType, Value); }
  int32_t StartDate() const { return FStartDate; }
  void SetStartDate(int32_t Value) { SetField(FStartDate, Value); }
  int32_t EndDate() const { return FEndDate; }
  void SetEndDate(int32_t Value) { SetField(FEndDate, Value); }
  int32_t StartTime() const { return FStartTime; }
  // The milliseconds part becomes 0.
  void SetStartTime(int32_t Value);
  int32_t EndTime() const { return FEndTime; }
  // The milliseconds part becomes 999, so a window ending at 17:00 includes 17:00:00.999.
  void SetEndTime(int32_t Value);
  int32_t Interval() const { return FInterval; }
  void SetInterval(int32_t Value) { SetField(FInterval, Value); }
  // Index 1 (Monday) to 7; other indexes read false and are not stored.
  bool GetDays(int32_t Index) const;
  void SetDays(int32_t Index, bool Value);
  // Index 1 to 12.
  bool GetMonths(int32_t Index) const;
  void SetMonths(int32_t Index, bool Value);
  int32_t DayNumber() const { return FDayNumber; }
  void SetDayNumber(int32_t Value) { SetField(FDayNumber, Value); }
  int32_t DayOfMonth() const { return FDayOfMonth; }
  void SetDayOfMonth(int32_t Value) { SetField(FDayOfMonth, Value); }
  int32_t DayOfWeek() const { return FDayOfWeek; }
  void SetDayOfWeek(int32_t Value) { SetField(FDayOfWeek, Value); }
  // "Mon, Wed, Fri"; empty when no day is selected.
  std::u16string DayNames() const;
  // "Jan, Jul".
  std::u16string MonthNames() const;
  // "Last Fri"; empty outside DayOfMonth 1-5 and DayOfWeek 1-7.
  std::u16string DayOfMonthName() const;
  TKVRJobRoutine& Definition() const { return *FDefinition; }
  int64_t LastRun() const { return FLastRun; }
  // A successful run: stored, and the failure record cleared.
  void SetLastRun(int64_t Value);
  Currency RoutineVersion() const { return FRoutineVersion; }
  bool InProgress() const { return FInProgress; }
  void SetInProgress(bool Value) { FInProgress = Value; }
  int64_t LastRunError() const { return FLastRunError; }
  int32_t RunRetries() const { return FRunRetries; }
  int32_t LockSlot() const { return FLockSlot; }
  void SetLockSlot(int32_t Value) { SetField(FLockSlot, Value); }

  // Whether the job is due at Now (a local time stamp); at start-up only jobs of run type 9 are.
  // A job whose named run user no longer exists is disabled instead (the jobs list's OnJobDisabled
  // hears of it) and is not due.
  bool RequiresScheduling(bool IsStartup, int64_t Now);
  bool RequiresScheduling(bool IsStartup);
  // The first moment from Now on at which the schedule allows a run; 0 when there is none. A job
  // that already ran on a day is next due on a later day (or later that day for the hourly kinds).
  int64_t GetNextRun(int64_t Now) const;
  int64_t GetNextRun() const;
  // A failed run at Now: after more than MaxRetries failures in a row the job is disabled and the
  // record cleared. Nothing is marked modified.
  void SetLastRunError(int32_t MaxRetries, int64_t Now);
  void SetLastRunError(int32_t MaxRetries);

  // Error 100 "Day number for month must be between 1 and 31".
  virtual void DayNumberError() const;

  // The base's; with True the routine version becomes the configuration's.
  void SetModified(bool Value) override;
  std::u16string GetTypeName() const override { return u"job"; }
  bool GetUseAttributes() const override { return true; }
  // Forgets the cached run user. The failure record is kept: it outlives reloads of the
  // configuration and is cleared only by a successful run.
  void ResetReferences() override;
  void UpdateDependency(TKVRConfigObject* Source) override;
  void AlterDependency(TKVRConfigObject* Source, std::u16string_view NewName) override;
  // The dropped run user's name is kept and the job disabled: it must not fall back to running as
  // the System user.
  void DropDependency(TKVRConfigObject* Source) override;
  int64_t GetMemorySize() const override;
  // The schedule, definition, LastRun and RoutineVersion; not Enabled, InProgress, the failure
  // record or LockSlot.
  void Assign(const TKVRConfigObject& FromObject, bool CopyReferences) override;
  void Save(TKVRMemoryStream& Stream, bool CRCOnly) override;
  void Load(TKVRMemoryStream& Stream) override;
  void Validate() override;
  void Compile() override;
  void Decompile() override;
  std::u16string GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  std::u16string GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;
  // Shared and exclusive locks: 4096 bytes from (LockSlot - 1) * 4096 + 16789506, lock index
  // LockSlot + 4099; no other lock type.
  int32_t GetLockSpaceOffset(TKVRLockType LockType) const override;
  int32_t GetLockSpaceRange(TKVRLockType LockType) const override;
  int32_t GetLockIndex(TKVRLockType LockType) const override;

 private:
  template <class T, class V>
  void SetField(T& Field, const V& Value) {
    if (Field == Value) return;
    Field = Value;
    SetModified(true);
  }
  bool IsRunUser(TKVRConfigObject* Source) const;
  // The job's named run user is gone: disabled, and the list's handler told.
  void DisableForMissingUser();
  bool MonthlyDayMatches(int32_t Date) const;
  // False when no day can ever satisfy the schedule's weekday, month or day rules.
  bool AnyDayCanMatch() const;

  bool FEnabled = true;
  Currency FUserVersion;
  TKVRUser* FRunUser = nullptr;
  std::u16string FRunUserName;
  std::u16string FRunCategory;
  int32_t FRunType = 0;
  int32_t FStartDate = 0;
  int32_t FEndDate = 0;
  int32_t FStartTime = 0;
  int32_t FEndTime = 0;
  int32_t FInterval = 0;
  TKVRJobDays FDays{};
  int32_t FDayNumber = 0;
  int32_t FDayOfMonth = 0;
  int32_t FDayOfWeek = 0;
  TKVRJobMonths FMonths{};
  std::unique_ptr<TKVRJobRoutine> FDefinition;
  int64_t FLastRun = 0;
  Currency FRoutineVersion;
  bool FInProgress = false;
  int64_t FLastRunError = 0;
  int32_t FRunRetries = 0;
  int32_t FLockSlot = 0;
};

// Told why a job was disabled by the engine (its run user no longer exists).
using TKVRJobDisabledEvent = std::function<void(TKVRJob* Job, const std::u16string& Reason)>;

class TKVRJobs : public TKVRConfigObjects {
 public:
  using TKVRConfigObjects::TKVRConfigObjects;
  TKVRJob* GetJob(int32_t Index) const { return static_cast<TKVRJob*>(Objects(Index)); }
  std::u16string GetTypeName() const override { return u"job"; }
  TKVRConfigObject* CreateObject() override { return new TKVRJob(Config()); }
  int32_t GetMaxCount() const override { return KVRMaxJobs; }
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }

  TKVRJobDisabledEvent OnJobDisabled;
};

}  // namespace kvr
