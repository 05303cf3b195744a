// The statement shortcuts of the session and database components: one statement or script run
// through a caller's data set or a temporary one.
#include <memory>

#include "engine/components/kvrcompdatabase.h"
#include "engine/components/kvrcompsession.h"
#include "engine/components/kvrquery.h"
#include "engine/components/kvrscript.h"

namespace kvr {

namespace {

constexpr std::u16string_view ConfigurationDatabase = u"Configuration";

// Runs SQL through Given, or through a temporary T that takes Source's events and is freed
// afterwards, also when the run fails. Params go in before and come back after.
template <class T, class S, class Configure, class Run>
void RunShortcut(T* Given, const S& Source, std::u16string_view SessionName, std::u16string_view DatabaseName,
                 std::u16string_view SQL, TParams* Params, Configure&& Setup, Run&& Go) {
  std::unique_ptr<T> Temporary;
  T* Component = Given;
  if (Component == nullptr) {
    Temporary = std::make_unique<T>(nullptr);
    Component = Temporary.get();
  }
  Component->Close();
  Component->SetSessionName(SessionName);
  Component->SetDatabaseName(DatabaseName);
  Component->SetSQLText(SQL);
  Setup(*Component);
  if (Params != nullptr) Component->Params().Assign(Params);
  if (Temporary) {
    Component->OnProgress = Source.OnProgress;
    Component->OnStatusMessage = Source.OnStatusMessage;
    Component->OnLogMessage = Source.OnLogMessage;
  }
  Go(*Component);
  if (Params != nullptr) Params->Assign(&Component->Params());
}

template <class S>
int32_t ExecuteQuery(const S& Source, std::u16string_view SessionName, std::u16string_view DatabaseName,
                     std::u16string_view SQL, TParams* Params, TKVRQuery* Query) {
  int32_t Rows = 0;
  RunShortcut(
      Query, Source, SessionName, DatabaseName, SQL, Params, [](TKVRQuery& Q) { Q.SetRequestSensitive(true); },
      [&](TKVRQuery& Q) {
        Q.ExecSQL();
        Rows = Q.RowsAffected();
      });
  return Rows;
}

template <class S>
void ExecuteScriptWith(const S& Source, std::u16string_view SessionName, std::u16string_view DatabaseName,
                       std::u16string_view SQL, TParams* Params, TKVRScript* Script) {
  RunShortcut(
      Script, Source, SessionName, DatabaseName, SQL, Params, [](TKVRScript&) {},
      [](TKVRScript& Run) { Run.ExecScript(); });
}

}  // namespace

int32_t TKVRSession::Execute(std::u16string_view SQL, TParams* Params, TKVRQuery* Query) {
  Open();
  return ExecuteQuery(*this, SessionName(), ConfigurationDatabase, SQL, Params, Query);
}

void TKVRSession::ExecuteScript(std::u16string_view SQL, TParams* Params, TKVRScript* Script) {
  Open();
  ExecuteScriptWith(*this, SessionName(), ConfigurationDatabase, SQL, Params, Script);
}

int32_t TKVRDatabase::Execute(std::u16string_view SQL, TParams* Params, TKVRQuery* Query) {
  Open();
  return ExecuteQuery(*this, SessionName(), DatabaseName(), SQL, Params, Query);
}

void TKVRDatabase::ExecuteScript(std::u16string_view SQL, TParams* Params, TKVRScript* Script) {
  Open();
  ExecuteScriptWith(*this, SessionName(), DatabaseName(), SQL, Params, Script);
}

}  // namespace kvr
