// The session's operations on scheduled jobs: switching them on and off, resetting them, and the
// sequence through which the database server's job monitor finds due jobs, marks them started,
// runs them and records how they ended.
#include <exception>
#include <string>

#include "engine/base/kvrdatetime.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/eval/kvrlocaleval.h"
#include "engine/local/session/kvrconfigddl.h"
#include "engine/local/session/kvrsession.h"

namespace kvr {

namespace {

// Runs Work inside a configuration read.
template <class F>
auto WithConfigRead(TKVRConfigManager& Manager, F Work) {
  Manager.BeginRead();
  struct TEnd {
    TKVRConfigManager& Manager;
    ~TEnd() {
      try {
        Manager.EndRead();
      } catch (...) {
      }
    }
  } End{Manager};
  return Work();
}

}  // namespace

TKVRJob* TKVRLocalSessionManager::FindJob(std::u16string_view JobName) {
  return static_cast<TKVRJob*>(FConfig->Jobs().FindByName(JobName, true));
}

void TKVRLocalSessionManager::SwitchJob(TKVRJob& Job, bool Enable) {
  // The built-in jobs are the System user's to switch.
  if (!IsSystemUser() && Job.SystemObject())
    throw EKVRException(KVR_ERROR_SYSTEM_OBJECT, FormatString(SKVRErrorSystemObject, Job.TypeName(), Job.Name()));
  Job.SetEnabled(Enable);
  if (Enable)
    EnabledStatusMessage(Job);
  else
    DisabledStatusMessage(Job);
}

void TKVRLocalSessionManager::EnableJob(std::u16string_view JobName) {
  const std::u16string Text = FormatString(u"ENABLE JOB %s", JobName);
  CheckLoggedIn(Text);
  CheckAdministrator(Text);
  WithConfigRead(*FConfigManager, [&] { SwitchJob(*FindJob(JobName), true); });
}

void TKVRLocalSessionManager::DisableJob(std::u16string_view JobName) {
  const std::u16string Text = FormatString(u"DISABLE JOB %s", JobName);
  CheckLoggedIn(Text);
  CheckAdministrator(Text);
  WithConfigRead(*FConfigManager, [&] { SwitchJob(*FindJob(JobName), false); });
}

void TKVRLocalSessionManager::EnableJobs() {
  CheckLoggedIn(u"ENABLE JOBS");
  CheckAdministrator(u"ENABLE JOBS");
  WithConfigRead(*FConfigManager, [&] {
    for (int32_t I = 0; I < FConfig->Jobs().Count(); ++I) SwitchJob(*static_cast<TKVRJob*>(FConfig->Jobs().Objects(I)), true);
  });
}

void TKVRLocalSessionManager::DisableJobs() {
  CheckLoggedIn(u"DISABLE JOBS");
  CheckAdministrator(u"DISABLE JOBS");
  WithConfigRead(*FConfigManager, [&] {
    for (int32_t I = 0; I < FConfig->Jobs().Count(); ++I)
      SwitchJob(*static_cast<TKVRJob*>(FConfig->Jobs().Objects(I)), false);
  });
}

bool TKVRLocalSessionManager::JobEnabled(std::u16string_view JobName) {
  return WithConfigRead(*FConfigManager, [&] {
    auto* Job = static_cast<TKVRJob*>(FConfig->Jobs().FindByName(JobName, false));
    return Job != nullptr && Job->Enabled();
  });
}

void TKVRLocalSessionManager::ResetJob(std::u16string_view JobName) {
  const std::u16string Text = FormatString(u"RESET JOB %s", JobName);
  CheckLoggedIn(Text);
  CheckAdministrator(Text);
  CheckConfigWritable(Text);
  FConfigManager->BeginUpdate();
  try {
    TKVRJob* Job = FindJob(JobName);
    if (!IsSystemUser() && Job->SystemObject())
      throw EKVRException(KVR_ERROR_SYSTEM_OBJECT, FormatString(SKVRErrorSystemObject, Job->TypeName(), Job->Name()));
    const bool Locked = FLockManager->LockObject(Job, ltExclusive, -1);
    try {
      Job->SetLastRun(0);
    } catch (...) {
      if (Locked) FLockManager->UnlockObject(Job, ltExclusive);
      throw;
    }
    if (Locked) FLockManager->UnlockObject(Job, ltExclusive);
    FConfigManager->EndUpdate();
    ResetStatusMessage(*Job);
  } catch (...) {
    FConfigManager->CancelUpdate();
    throw;
  }
}

void TKVRLocalSessionManager::ResetJobsTable() { InvalidateInformationTable(u"Jobs"); }

void TKVRLocalSessionManager::GetJobsToExecute(std::vector<std::u16string>& JobNames, std::u16string_view JobCategory,
                                               bool IsStartup) {
  JobNames.clear();
  WithConfigRead(*FConfigManager, [&] {
    for (int32_t I = 0; I < FConfig->Jobs().Count(); ++I) {
      auto* Job = static_cast<TKVRJob*>(FConfig->Jobs().Objects(I));
      if (!Job->Enabled() || Job->InProgress()) continue;
      if (!JobCategory.empty() && !SameTextNoLocale(Job->RunCategory(), JobCategory)) continue;
      if (Job->RequiresScheduling(IsStartup)) JobNames.push_back(Job->Name());
    }
  });
}

void TKVRLocalSessionManager::GetJobDetails(std::u16string_view JobName, std::u16string& JobDescription,
                                            std::u16string& JobUserName) {
  WithConfigRead(*FConfigManager, [&] {
    TKVRJob* Job = FindJob(JobName);
    JobDescription = Job->Description();
    // A named run user that is gone stays named: the job's log-in then fails, where System in its
    // place would run the job with every right.
    TKVRUser* RunUser = Job->RunUser();
    JobUserName = RunUser != nullptr ? RunUser->Name() : Job->RunUserName();
  });
}

void TKVRLocalSessionManager::StartJob(std::u16string_view JobName) {
  WithConfigRead(*FConfigManager, [&] {
    TKVRJob* Job = FindJob(JobName);
    FLockManager->LockObject(Job, ltExclusive, -1);
    Job->SetInProgress(true);
  });
}

namespace {

// Closes a database a USE of the job switched to; a failure there gives way to the caller's own.
void LeaveJobDatabase(TKVRLocalExprEvaluator& Runner) noexcept {
  try {
    Runner.Context().RestoreDatabaseManager();
  } catch (...) {
  }
}

}  // namespace

void TKVRLocalSessionManager::ExecuteJob(std::u16string_view JobName) {
  CheckLoggedIn(FormatString(u"EXECUTE JOB %s", JobName));
  TKVRLocalExprEvaluator& Runner = Evaluator();
  // Jobs run with the configuration database current; their statements open other databases
  // themselves.
  const auto InConfigDatabase = [&](auto Work) {
    std::unique_ptr<TKVRManagerContext> Context = FConfigDatabaseManager->CreateContext();
    TKVRContextFrame Frame(Runner, *Context);
    Work();
  };
  TKVRJob* Job = nullptr;
  std::u16string Description;
  WithConfigRead(*FConfigManager, [&] {
    Job = FindJob(JobName);
    TKVRJobRoutine& Definition = Job->Definition();
    try {
      Job->Compile();
      // A USE runs while the tree is initialised; the database it opened is closed again before
      // the frame goes, and the run opens its own.
      InConfigDatabase([&] {
        try {
          Runner.Initialize(Definition.Tokens());
        } catch (...) {
          LeaveJobDatabase(Runner);
          throw;
        }
        Runner.Context().RestoreDatabaseManager();
      });
    } catch (...) {
      Definition.Unlock();
      throw;
    }
    Definition.Unlock();
    Description = Job->Description();
  });
  // Logged before the routine runs, so that a run that fails or never ends is on record.
  LogEvent(lcInformation, KVRFunctionExecuteJob, 0, FormatString(u"Job: %s Description: %s", Job->Name(), Description));
  TKVRExprToken* Tokens = Job->Definition().Tokens();
  InConfigDatabase([&] {
    try {
      Runner.ExecuteRoutineBody(Tokens);
    } catch (...) {
      // A failed run still gives back the database a USE switched to.
      LeaveJobDatabase(Runner);
      Runner.Reset(Tokens);
      throw;
    }
    Runner.Reset(Tokens);
  });
}

void TKVRLocalSessionManager::StopJob(std::u16string_view JobName, bool JobSuccess, int32_t JobRetries) {
  if (JobSuccess) {
    FConfigManager->BeginUpdate();
    try {
      TKVRJob* Job = FindJob(JobName);
      Job->SetInProgress(false);
      Job->SetLastRun(GetCurrentTimeStamp(false));
      FLockManager->UnlockObject(Job, ltExclusive);
      FConfigManager->EndUpdate();
    } catch (...) {
      FConfigManager->CancelUpdate();
      throw;
    }
    return;
  }
  WithConfigRead(*FConfigManager, [&] {
    TKVRJob* Job = FindJob(JobName);
    Job->SetInProgress(false);
    Job->SetLastRunError(JobRetries);
    FLockManager->UnlockObject(Job, ltExclusive);
  });
}

}  // namespace kvr
