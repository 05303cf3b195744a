// What the lower rooms of the local engine need of the session that opened their database: its
// settings and configuration, the effective user and the checks of its rights, status messages, the
// event log, the databases and stores it shares among its callers, and its interpreter. The local
// session implements it; a database, cursor or executor holds its session through this. Used by the
// thread holding the session, as the session itself is.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/kvrenginemgr.h"
#include "engine/storage/kvrtablemgr.h"

namespace kvr {

class TKVRBaseTable;
class TKVRCompressionManager;
class TKVRCursor;
class TKVRCursorUpdatesCache;
class TKVRConfig;
class TKVRConfigObject;
class TKVRConfigObjectManager;
class TKVRDatabaseContainer;
class TKVRExpr;
class TKVRExprToken;
class TKVRExprBuilder;
class TKVRExprParser;
class TKVRExprValidater;
class TKVRLocalDatabaseManager;
class TKVRLocalExprEvaluator;
class TKVRLocalManagerMaker;
class TKVRLockManager;
class TKVRLogManager;
class TKVRPrivilegedConfigObject;
class TKVRUser;
class TKVRViewManager;
class TKVRViewQuery;
class TKVRVirtualTableManager;

// Phases of a status message.
constexpr int32_t KVRStatusStarted = 0;
constexpr int32_t KVRStatusFailed = 1;
constexpr int32_t KVRStatusDone = 2;

// Engine function codes the grants of the configuration are logged under.
constexpr int32_t KVRFunctionGrantPrivileges = 80;
constexpr int32_t KVRFunctionRevokePrivileges = 81;
constexpr int32_t KVRFunctionGrantRoles = 82;
constexpr int32_t KVRFunctionRevokeRoles = 83;

// Each member behaves as the local session's declaration of it says (kvrsession.h).
class TKVRSessionServices : public TKVREngineSessionManager {
 public:
  using TKVREngineSessionManager::TKVREngineSessionManager;

  // ---- State; each but the settings present only while the session is open ----
  virtual TKVREngineManagerSettings& Settings() = 0;
  virtual const TKVREngineManagerSettings& Settings() const = 0;
  virtual TKVRConfig* Config() const = 0;
  virtual TKVRConfigObjectManager* ConfigManager() const = 0;
  virtual TKVRLockManager* LockManager() const = 0;
  virtual TKVRLogManager* LogManager() const = 0;
  virtual TKVRExprParser* Parser() const = 0;
  virtual TKVRExprValidater* Validater() const = 0;
  virtual TKVRExprBuilder* Builder() const = 0;
  virtual std::u16string SessionPathPrefix() const = 0;

  // ---- Users and rights ----
  virtual TKVRUser* CurrentUser() const = 0;
  virtual std::u16string GetEffectiveUserName() const = 0;
  // GetEffectiveUserName() == Name, for callers that ask it often (without making the name).
  virtual bool EffectiveUserNameIs(std::u16string_view Name) const { return GetEffectiveUserName() == Name; }
  virtual void PushCurrentUser() = 0;
  virtual void PopCurrentUser() = 0;
  virtual void SetCurrentUser(TKVRUser* User) = 0;
  virtual TKVRUser* GetCallingUser() const = 0;
  virtual bool IsSystemUser(TKVRUser* User = nullptr) const = 0;
  virtual bool IsAdministrator(TKVRUser* User = nullptr) const = 0;
  virtual void CheckLoggedIn(std::u16string_view Text) = 0;
  virtual void CheckAdministrator(std::u16string_view Text) = 0;
  virtual void CheckConfigWritable(std::u16string_view Text) = 0;
  virtual void CheckPrivilege(TKVRPrivilegedConfigObject* Object, int32_t Privilege,
                              std::u16string_view Text) = 0;
  // Error 503 unless the effective user owns Object or is an administrator.
  virtual void CheckOwnerOrAdministrator(TKVRPrivilegedConfigObject& Object, std::u16string_view Text) = 0;
  // Reads the configuration again when another session or process changed it.
  virtual void RefreshConfiguration() = 0;
  // This process's private folder for temporary tables and results (mode 0700).
  virtual std::u16string PrivateTempTablesPath() = 0;

  // ---- Status messages ----
  virtual void CreateStatusMessage(int32_t Phase, const TKVRConfigObject& Object) = 0;
  virtual void AlterStatusMessage(int32_t Phase, const TKVRConfigObject& Object,
                                  std::u16string_view Detail) = 0;
  virtual void DropStatusMessage(int32_t Phase, const TKVRConfigObject& Object) = 0;
  virtual void RenameStatusMessage(int32_t Phase, const TKVRConfigObject& Object) = 0;
  virtual void EmptyStatusMessage(int32_t Phase, const TKVRConfigObject& Table) = 0;
  virtual void VerifyStatusMessage(int32_t Phase, const TKVRConfigObject& Object,
                                   std::u16string_view Detail) = 0;
  virtual void OptimizeStatusMessage(int32_t Phase, const TKVRConfigObject& Object) = 0;
  virtual void ImportStatusMessage(int32_t Phase, const TKVRConfigObject& Object) = 0;
  virtual void ExportStatusMessage(int32_t Phase, const TKVRConfigObject& Object) = 0;
  virtual void BackupStatusMessage(int32_t Phase, const TKVRConfigObject& Object) = 0;
  virtual void RestoreStatusMessage(int32_t Phase, const TKVRConfigObject& Object) = 0;
  virtual void CompareStatusMessage(int32_t Phase, const TKVRConfigObject& Object,
                                    const TKVRConfigObject& TargetObject) = 0;
  virtual void MigrateStatusMessage(int32_t Phase, const TKVRConfigObject& Object) = 0;
  virtual void PublishStatusMessage(int32_t Phase, const TKVRConfigObject& Object) = 0;
  virtual void UnpublishStatusMessage(int32_t Phase, const TKVRConfigObject& Object) = 0;
  virtual void SaveUpdatesStatusMessage(int32_t Phase, const TKVRConfigObject& Object) = 0;
  virtual void LoadUpdatesStatusMessage(int32_t Phase, const TKVRConfigObject& Object) = 0;
  virtual void CopyFileStatusMessage(int32_t Phase, const TKVRConfigObject& Store,
                                     std::u16string_view FileName) = 0;
  virtual void RenameFileStatusMessage(int32_t Phase, const TKVRConfigObject& Store,
                                       std::u16string_view FileName) = 0;
  virtual void DeleteFileStatusMessage(int32_t Phase, const TKVRConfigObject& Store,
                                       std::u16string_view FileName) = 0;
  virtual void GrantPrivilegeStatusMessage(int32_t Phase, const TKVRConfigObject& Object,
                                           std::u16string_view PrivilegeName) = 0;
  virtual void RevokePrivilegeStatusMessage(int32_t Phase, const TKVRConfigObject& Object,
                                            std::u16string_view PrivilegeName) = 0;
  virtual void GrantRoleStatusMessage(int32_t Phase, const TKVRConfigObject& User,
                                      const TKVRConfigObject& Role) = 0;
  virtual void RevokeRoleStatusMessage(int32_t Phase, const TKVRConfigObject& User,
                                       const TKVRConfigObject& Role) = 0;
  virtual void SetStatusMessage(std::u16string_view SettingName) = 0;
  virtual void ResetStatusMessage(const TKVRConfigObject& Object) = 0;
  virtual void EnabledStatusMessage(const TKVRConfigObject& Object) = 0;
  virtual void DisabledStatusMessage(const TKVRConfigObject& Object) = 0;
  virtual void FeatureEnabledStatusMessage(const TKVRConfigObject& Object, std::u16string_view Feature) = 0;
  virtual void FeatureDisabledStatusMessage(const TKVRConfigObject& Object, std::u16string_view Feature) = 0;
  virtual void ExecuteStatusMessage(int32_t Phase, const TKVRExpr& Statement, bool HasTime,
                                    uint32_t ElapsedTime, bool HasRows, int32_t Rows) = 0;

  // ---- Event log ----
  virtual void LogEvent(int32_t EventCategory, int32_t EventFunctionCode, int32_t EventErrorCode,
                        std::u16string_view EventDescription) = 0;
  virtual void LogException(const std::exception& E, int32_t FunctionCode) noexcept = 0;

  // ---- Databases, stores and the session's named settings ----
  virtual TKVRLocalDatabaseManager* GetDatabaseManager(TKVRDatabaseContainer* Database) = 0;
  virtual bool PopulateInformationTable(TKVRTableManager& Manager) = 0;
  virtual void CopyStoreFile(std::u16string_view SourceStoreName, std::u16string_view SourceFileName,
                             std::u16string_view DestFileName, std::u16string_view DestStoreName) = 0;
  virtual void RenameStoreFile(std::u16string_view StoreName, std::u16string_view FileName,
                               std::u16string_view NewFileName) = 0;
  virtual void DeleteStoreFile(std::u16string_view StoreName, std::u16string_view FileName) = 0;
  virtual void SetBackupsStore(std::u16string_view StoreName) = 0;
  virtual void SetUpdatesStore(std::u16string_view StoreName) = 0;
  virtual void SetFilesStore(std::u16string_view StoreName) = 0;
  virtual void SetMigrator(std::u16string_view MigratorName) = 0;
  virtual void SetInformationCollation(std::u16string_view CollationName) = 0;

  // ---- Whole-database operations and configuration grants, as the session's statements run them ----
  virtual void BackupDatabase(std::u16string_view DatabaseName, std::u16string_view BackupName,
                              std::u16string_view StoreName,
                              const std::vector<std::u16string>& TablesToBackup,
                              std::u16string_view BackupDescription, int32_t BackupCompression,
                              bool BackupCatalog, bool BackupCatalogOnly, bool BackupUpdates) = 0;
  virtual void RestoreDatabase(std::u16string_view DatabaseName, std::u16string_view BackupName,
                               std::u16string_view StoreName,
                               const std::vector<std::u16string>& TablesToRestore, bool RestoreCatalog,
                               bool RestoreCatalogOnly, bool ResetPublishedTables) = 0;
  virtual void PublishDatabase(std::u16string_view DatabaseName,
                               const std::vector<std::u16string>& TablesToPublish, int32_t PublishBy) = 0;
  virtual void UnpublishDatabase(std::u16string_view DatabaseName,
                                 const std::vector<std::u16string>& TablesToUnpublish) = 0;
  virtual void SaveDatabaseUpdates(std::u16string_view DatabaseName, std::u16string_view UpdatesName,
                                   std::u16string_view StoreName,
                                   const std::vector<std::u16string>& TablesToSave, bool RemoveUpdates,
                                   std::u16string_view UpdatesDescription, int32_t UpdatesCompression,
                                   bool OnlyIfNotEmpty) = 0;
  virtual void LoadDatabaseUpdates(std::u16string_view DatabaseName, std::u16string_view UpdatesName,
                                   std::u16string_view StoreName,
                                   const std::vector<std::u16string>& TablesToLoad,
                                   TKVRLoadUpdatesOptions LoadOptions) = 0;
  virtual void CompareDatabase(std::u16string_view DatabaseName, std::u16string_view TargetDatabaseName,
                               char16_t StatementTerminator) = 0;
  virtual void GrantRole(std::u16string_view UserName, std::u16string_view RoleName) = 0;
  virtual void RevokeRole(std::u16string_view UserName, std::u16string_view RoleName) = 0;
  virtual void GrantPrivilege(std::u16string_view AuthorizationName, std::u16string_view ObjectName,
                              bool OnStore, int32_t PrivilegeToGrant) = 0;
  virtual void RevokePrivilege(std::u16string_view AuthorizationName, std::u16string_view ObjectName,
                               bool OnStore, int32_t PrivilegeToRevoke) = 0;

  // ---- The interpreter and the session's services to its databases ----
  virtual TKVRLocalExprEvaluator& Evaluator() = 0;
  virtual TKVRLocalManagerMaker* ManagerMaker() const = 0;
  virtual TKVRCompressionManager& CompressionManager() = 0;
  // The cache of the session's cursors' cached updates, made on first use; nullptr for a session that
  // keeps none.
  virtual TKVRCursorUpdatesCache* CursorUpdatesCache() = 0;

  // ---- Objects of the rooms above that a database makes ----
  // The engine's own local cursor over Manager's rows, for a database whose session has no maker
  // (TKVRLocalManagerMaker::CreateLocalCursor says what it is).
  virtual std::unique_ptr<TKVRCursor> CreateDefaultCursor(TKVRVirtualTableManager& Manager,
                                                          std::u16string_view CursorName, bool OpenReadOnly,
                                                          bool OpenExclusive, bool Indexed) = 0;
  // The query behind a view of Database.
  virtual std::unique_ptr<TKVRViewQuery> CreateViewQuery(TKVRLocalDatabaseManager& Database,
                                                         TKVRViewManager& OwnerViewManager) = 0;
  // The manager of a query's temporary result table of Database.
  virtual std::unique_ptr<TKVRTableManager> CreateQueryResultTableManager(TKVRLocalDatabaseManager& Database,
                                                                          TKVRBaseTable& Table) = 0;
  // The rows of Query written into Table (CREATE TABLE ... AS ... WITH DATA).
  virtual void FillTableFromQuery(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Query,
                                  TKVRBaseTable& Table) = 0;

  // ---- Server sessions ----
  virtual void DisconnectServerSession(int32_t SessionID) = 0;
  virtual void RemoveServerSession(int32_t SessionID) = 0;
  virtual void ResetServerSessionStatistics(int32_t SessionID) = 0;
};

// Makes a user effective for the work of one scope and restores the previous one when the scope
// ends, also through an exception. The engine's own work (views, information tables, the cache
// database) runs as the configuration's System user; code that users write (trigger, procedure,
// function and job bodies) must run as the owner of the body, never as System, so that a body lends
// its caller no rights its owner lacks.
class TKVREffectiveUser {
 public:
  TKVREffectiveUser(TKVRSessionServices& Session, TKVRUser* User) : FSession(Session) {
    FSession.PushCurrentUser();
    FSession.SetCurrentUser(User);
  }
  ~TKVREffectiveUser() { FSession.PopCurrentUser(); }
  TKVREffectiveUser(const TKVREffectiveUser&) = delete;
  TKVREffectiveUser& operator=(const TKVREffectiveUser&) = delete;

 private:
  TKVRSessionServices& FSession;
};

}  // namespace kvr
