// The definition statements of the engine's configuration as the interpreter runs them: the steps
// that fill a database, user, role, job, store, module, text filter, word generator or migrator from
// a compiled CREATE or ALTER statement, and the function codes their handlers log failures under.
// The handlers themselves call the session's configuration operations (kvrsession.h) and are
// installed by FillConfigDDLHandlers. Used by the thread holding the session; no locks of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/base/kvrcommon.h"
#include "engine/local/eval/kvrsessionservices.h"

namespace kvr {

class TKVRConfig;
class TKVRConfigObject;
class TKVRDatabaseContainer;
class TKVRExprEvaluator;
class TKVRExprToken;
class TKVRJob;
class TKVRModule;
class TKVRModuleUser;
class TKVRRole;
class TKVRStore;
class TKVRTextFilter;
class TKVRUser;

// Function codes of the configuration statements, by kind: CREATE; ALTER is one higher, DROP two.
constexpr int32_t KVRFunctionCreateDatabase = 30;
constexpr int32_t KVRFunctionCreateUser = 60;
constexpr int32_t KVRFunctionCreateRole = 70;
constexpr int32_t KVRFunctionCreateJob = 90;
constexpr int32_t KVRFunctionCreateStore = 420;
constexpr int32_t KVRFunctionCreateModule = 20;
constexpr int32_t KVRFunctionCreateTextFilter = 100;
constexpr int32_t KVRFunctionCreateWordGenerator = 110;
constexpr int32_t KVRFunctionCreateMigrator = 114;
// DISABLE JOB is one higher, RESET JOB two.
constexpr int32_t KVRFunctionEnableJob = 96;
constexpr int32_t KVRFunctionExecuteJob = 94;
// DISABLE STATEMENT LOGGING is one higher.
constexpr int32_t KVRFunctionEnableStatementLogging = 510;

// The CREATE function code of a configuration object kind (okDatabase, okUser, ...); -1 for another.
int32_t ConfigCreateFunctionCode(int32_t Kind);
// The RENAME function code of a configuration object kind; -1 for another.
int32_t ConfigRenameFunctionCode(int32_t Kind);
// The statement word of a configuration object kind ("DATABASE", "TEXT FILTER", ...); empty for another.
std::u16string_view ConfigKindWord(int32_t Kind);

// The built-in defaults a remote store takes for the clauses CREATE STORE leaves out.
constexpr int32_t KVRStoreDefaultCompression = 6;
constexpr int32_t KVRStoreDefaultTimeout = 180;
constexpr int32_t KVRStoreDefaultPingInterval = 30;
// A ping interval below this is raised to it.
constexpr int32_t KVRStoreMinPingInterval = 10;

// Fills configuration objects from the tokens of CREATE and ALTER statements. Expressions are
// evaluated by Evaluator; users and modules are looked up in Config. Every step raises on failure
// and leaves the caller to cancel the definition.
class TKVRConfigDefiner {
 public:
  // DefaultSignature and DefaultEncryptionPassword are the engine's settings that a remote store
  // created without those clauses takes.
  TKVRConfigDefiner(TKVRExprEvaluator& Evaluator, TKVRConfig& Config, std::u16string_view DefaultSignature,
                    std::u16string_view DefaultEncryptionPassword)
      : FEvaluator(Evaluator),
        FConfig(Config),
        FDefaultSignature(DefaultSignature),
        FDefaultEncryptionPassword(DefaultEncryptionPassword) {}
  TKVRConfigDefiner(const TKVRConfigDefiner&) = delete;
  TKVRConfigDefiner& operator=(const TKVRConfigDefiner&) = delete;

  // PATH (or IN MEMORY with an empty path), then the catalog encryption, description and attributes
  // that are present.
  void AssignDatabaseDefinition(TKVRDatabaseContainer& Database, TKVRExprToken& Statement);
  void AssignUserDefinition(TKVRUser& User, TKVRExprToken& Statement);
  void AssignRoleDefinition(TKVRRole& Role, TKVRExprToken& Statement);
  // The definition text, run user, dates, the whole schedule (every field the run type does not use
  // is cleared), times, category, description, version and attributes.
  void AssignJobDefinition(TKVRJob& Job, TKVRExprToken& Statement);
  // Days 1 (Monday) to 7 from the weekday list; every day without one.
  void AssignJobDays(TKVRJob& Job, TKVRExprToken& Statement);
  // Months 1 to 12 from the month list; every month without one.
  void AssignJobMonths(TKVRJob& Job, TKVRExprToken& Statement);
  // LOCAL keeps the remote settings; REMOTE sets each one, a clause left out taking its default only
  // when Creating: an ALTER keeps what the store had.
  void AssignStoreDefinition(TKVRStore& Store, TKVRExprToken& Statement, bool Creating);
  // PATH and description; the module's library is then asked for its kind: error 202 when it cannot
  // be loaded or is no module.
  void AssignModuleDefinition(TKVRModule& Module, TKVRExprToken& Statement);
  // TYPE (text filters), the module of the MODULE clause checked for TypeOfModule, and the
  // description.
  void AssignModuleUserDefinition(TKVRModuleUser& Object, TKVRExprToken& Statement, int32_t TypeOfModule);

 private:
  // The evaluated value of a present clause; error 900 when it has none.
  TKVRExprToken& Evaluated(TKVRExprToken& Token);
  std::u16string StringAt(TKVRExprToken& Statement, int32_t Index);
  int32_t IntegerAt(TKVRExprToken& Statement, int32_t Index);
  // The description and attributes slots, each when present.
  void AssignDescription(TKVRConfigObject& Object, TKVRExprToken& Statement, int32_t Index);

  TKVRExprEvaluator& FEvaluator;
  TKVRConfig& FConfig;
  std::u16string_view FDefaultSignature;
  std::u16string_view FDefaultEncryptionPassword;
};

}  // namespace kvr
