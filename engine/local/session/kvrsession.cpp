#include "engine/local/session/kvrsession.h"

#include "engine/base/kvrcompress.h"
#include "engine/base/kvrenv.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrtextfilter.h"
#include "engine/local/cursor/kvrcursorvalue.h"
#include "engine/local/cursor/kvrlocalcursor.h"
#include "engine/local/database/kvrmanagermaker.h"
#include "engine/local/eval/kvrlocaleval.h"
#include "engine/local/exec/kvrquerymgr.h"
#include "engine/local/exec/kvrviewquerymgr.h"
#include "engine/local/interp/kvrlocalstmtmgr.h"
#include "engine/local/session/kvrcachedupdates.h"
#include "engine/sql/kvrparser.h"
#include "engine/sql/kvrsqlbuild.h"
#include "engine/sql/kvrvalidater.h"

namespace kvr {

namespace {
std::u16string WithSeparator(std::u16string Text) {
  if (Text.empty() || Text.back() != u'/') Text.push_back(u'/');
  return Text;
}

// Every evaluator of the process gets the statement handlers and cursor values of the rooms above
// the evaluator's own, in this order.
void InstallLocalHandlers(TKVRLocalExprEvaluator& Evaluator) {
  Evaluator.ValueMakers().CursorValue = MakeCursorValue;
  Evaluator.FillStmtHandlers();
  Evaluator.FillDDLHandlers();
  Evaluator.FillAdminHandlers();
  Evaluator.FillConfigDDLHandlers();
}

// Set before main, so before any session makes its evaluator.
struct TInstallerRegistrar {
  TInstallerRegistrar() { TKVRLocalExprEvaluator::SetInstaller(InstallLocalHandlers); }
} InstallerRegistrar;
}  // namespace

TKVRLocalSessionManager::TKVRLocalSessionManager(TKVREngineManager& EngineManagerToUse, bool AcquireLock,
                                                 bool CreateConfigInformation)
    : TKVRSessionServices(EngineManagerToUse, AcquireLock),
      FSettings(std::make_unique<TKVRLocalSessionEngineManagerSettings>(EngineManagerToUse, *this)),
      FCreateConfigInformation(CreateConfigInformation) {
  FSettings->Assign(&EngineManagerToUse.Settings());
  // Statements prepared in the session run through the engine's own executors unless a caller
  // installs other ones.
  FManagerMaker = std::make_unique<TKVRLocalExecutorMaker>();
}

TKVRLocalSessionManager::~TKVRLocalSessionManager() {
  try {
    Close();
  } catch (...) {
    // A session is freed in any state; Close has uninitialised it whatever failed.
  }
}

std::u16string TKVRLocalSessionManager::SessionPathPrefix() const {
  return WithSeparator(ProcessName()) + WithSeparator(IntegerToStr(Handle())) + WithSeparator(Name());
}

int32_t TKVRLocalSessionManager::GetCharacterSet() { return FSettings->CharacterSet(); }

std::u16string TKVRLocalSessionManager::GetCollationName(int32_t ID) {
  return Environment().GetCollationName(ID, GetCharacterSet());
}

// ---- Errors and checks of the life cycle ----

void TKVRLocalSessionManager::RaiseConfigError(std::u16string_view Msg) {
  throw EKVRException(KVR_ERROR_CONFIG_PATH, std::u16string(Msg));
}

void TKVRLocalSessionManager::CheckConfigPath() {
  if (!FSettings->ConfigMemory() && FSettings->ConfigPath().empty()) RaiseConfigError(SKVRErrorConfigPathEmpty);
}

void TKVRLocalSessionManager::RaiseObjectError(const TKVRConfigObject* Object, std::u16string_view Text) {
  throw EKVRException(KVR_ERROR_MODULE, FormatString(SKVRErrorModule, Object->TypeName(), Object->Name(), Text));
}

std::unique_ptr<TKVRConfigLockManager> TKVRLocalSessionManager::CreateConfigLockManager() {
  return std::make_unique<TKVRConfigLockManager>(FConfig.get(), FConfigFileManager, *this);
}

// ---- Initialisation ----

void TKVRLocalSessionManager::Initialize() {
  if (FInitialized) return;
  CheckConfigPath();
  try {
    FParser = std::make_unique<TKVRExprParser>();
    FValidater = std::make_unique<TKVRExprValidater>();
    FBuilder = std::make_unique<TKVRExprBuilder>();

    FConfig = std::make_unique<TKVRConfig>();
    FConfig->SetName(FSettings->ConfigName());
    FConfig->SetCharacterSet(FSettings->CharacterSet());
    FConfig->SetPath(FSettings->ConfigPath());
    FConfig->SetCacheModuleLibraries(FSettings->CacheModuleLibraries());
    FConfig->SetParser(FParser.get());
    FConfig->SetValidater(FValidater.get());
    FConfig->SetBuilder(FBuilder.get());
    // Through the virtual, so that a session kind's own collation names are the configuration's too.
    FConfig->OnGetCollationName = [this](int32_t Collation) { return GetCollationName(Collation); };
    BindConfigHooks();

    FConfigFileManager = &EngineManager().GetConfigFileManager(FSettings->ConfigMemory());

    FLockManager = CreateConfigLockManager();
    FLockManager->SetFileName(FSettings->ConfigName() + FSettings->LockExtension());

    FConfigManager = std::make_unique<TKVRConfigManager>(FConfig.get(), FLockManager.get(), FConfigFileManager, *this);
    FConfigManager->SetFileName(FSettings->ConfigName() + FSettings->ConfigExtension());
    FConfigManager->SetBackupCopyFileName(FConfigManager->FileName() + FSettings->CopyExtension());
    FConfigManager->Initialize();
    FConfigManager->OnSaveConfigObject = [this](TKVRConfigObject*) { ConfigurationSaving(); };
    FConfigManager->ConfigObjectChanged = [this](TKVRConfigObject*) { ConfigurationChanged(); };

    FLog = std::make_unique<TKVRLog>(FConfig.get());
    FLog->SetName(FSettings->ConfigName());
    FLogManager = std::make_unique<TKVRLocalLogManager>(FLog.get(), FLockManager.get(), FConfigFileManager, *this);
    FLogManager->SetFileName(FSettings->ConfigName() + FSettings->LogExtension());
    FLogManager->SetMaximumFileSize(FSettings->MaximumLogFileSize());
    FLogManager->SetLogEventsChanged([this](TKVRLockableObject*) { LogEventsChanged(); });

    FEvent = std::make_unique<TKVRLogEvent>(FLogManager.get());
    FInformationCollation.clear();
    FInformationCollationID = 0;
    AddDataTypes();
    AddCollations();
    FInitialized = true;
  } catch (...) {
    Uninitialize();
    throw;
  }
}

void TKVRLocalSessionManager::Uninitialize() {
  // The event and the log manager refer to the log and the lock manager, the managers to the
  // configuration: each goes before what it refers to.
  FEvent.reset();
  FLogManager.reset();
  FLog.reset();
  FConfigManager.reset();
  FLockManager.reset();
  FConfig.reset();
  FConfigFileManager = nullptr;
  FBuilder.reset();
  FValidater.reset();
  FParser.reset();
  // Users belong to the configuration that has gone.
  FCurrentUser = nullptr;
  FNumCurrentUsers = 0;
  FInitialized = false;
}

// ---- Opening and closing ----


void TKVRLocalSessionManager::Open(std::u16string_view SessionProcessName, std::u16string_view SessionName,
                                   std::u16string_view SessionDescription) {
  if (Opened()) return;
  Initialize();
  TKVRSessionManager::Open(SessionProcessName, SessionName, SessionDescription);
  try {
    OpenConfiguration();
  } catch (...) {
    try {
      CloseConfiguration();
    } catch (...) {
      // The failure to open is the one the caller hears of.
    }
    TKVRSessionManager::Close();
    Uninitialize();
    throw;
  }
}

void TKVRLocalSessionManager::Close() {
  if (!Opened()) return;
  // Each step runs even when an earlier one failed, so no file stays open and nothing stays
  // initialised; the first failure is reported.
  std::exception_ptr First;
  Protect(First, [&] { Logout(); });
  Protect(First, [&] { CloseConfiguration(); });
  // After the session's cursors, which free their cache cursors, are gone.
  Protect(First, [&] { FreeCachedUpdatesManager(); });
  TKVRSessionManager::Close();
  Uninitialize();
  if (First) std::rethrow_exception(First);
}

void TKVRLocalSessionManager::OpenConfiguration() {
  FLockManager->Open();
  FConfigManager->Open();
  FLogManager->Open();
  OpenConfigDatabase();
}

void TKVRLocalSessionManager::CloseConfiguration() {
  // Every file is let go even when one of them fails; the first failure is reported.
  std::exception_ptr First;
  // Prepared work of every database goes before any database closes: a statement of one may hold
  // cursors and uses of another, the configuration database included, which goes first.
  Protect(First, [&] { ResetDatabaseManagers(); });
  Protect(First, [&] { DropConfigDatabase(); });
  Protect(First, [&] { FreeStoreManagers(); });
  Protect(First, [&] { FreeDatabaseManagers(); });
  if (FConfig) {
    Protect(First, [&] { FConfig->TextFilters().CloseModules(); });
    Protect(First, [&] { FConfig->WordGenerators().CloseModules(); });
    Protect(First, [&] { FConfig->UnloadAllModules(); });
  }
  const bool Drop = FSettings->ConfigMemory() && FSettings->ConfigMemorySessionIsolation();
  if (FConfigManager) Protect(First, [&] { Drop ? FConfigManager->Drop() : FConfigManager->Close(); });
  if (FLogManager) Protect(First, [&] { Drop ? FLogManager->Drop() : FLogManager->Close(); });
  if (FLockManager) Protect(First, [&] { Drop ? FLockManager->Drop() : FLockManager->Close(); });
  if (First) std::rethrow_exception(First);
}

// ---- The interpreter and the maker of managers ----

TKVRLocalExprEvaluator& TKVRLocalSessionManager::Evaluator() {
  if (!FEvaluator) FEvaluator = std::make_unique<TKVRLocalExprEvaluator>(GetCharacterSet());
  return *FEvaluator;
}

void TKVRLocalSessionManager::SetManagerMaker(std::unique_ptr<TKVRLocalManagerMaker> Value) {
  FManagerMaker = std::move(Value);
}

// ---- Objects the databases make ----

std::unique_ptr<TKVRCursor> TKVRLocalSessionManager::CreateDefaultCursor(TKVRVirtualTableManager& Manager,
                                                                         std::u16string_view CursorName,
                                                                         bool OpenReadOnly, bool OpenExclusive,
                                                                         bool Indexed) {
  return MakeLocalCursor(Manager, CursorName, OpenReadOnly, OpenExclusive, Indexed);
}

std::unique_ptr<TKVRViewQuery> TKVRLocalSessionManager::CreateViewQuery(TKVRLocalDatabaseManager& Database,
                                                                        TKVRViewManager& OwnerViewManager) {
  return MakeViewQuery(Database, OwnerViewManager);
}

std::unique_ptr<TKVRTableManager> TKVRLocalSessionManager::CreateQueryResultTableManager(
    TKVRLocalDatabaseManager& Database, TKVRBaseTable& Table) {
  // Its query attaches itself when it opens the table.
  return std::make_unique<TKVRQueryResultTableManager>(&Database, &Table);
}

void TKVRLocalSessionManager::FillTableFromQuery(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Query,
                                                 TKVRBaseTable& Table) {
  kvr::FillTableFromQuery(Evaluator, Query, Table);
}

}  // namespace kvr
