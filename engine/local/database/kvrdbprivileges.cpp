// GRANT and REVOKE of privileges: the steps shared by the session's configuration objects and the
// database manager's catalog objects, and the database manager's operations on tables, views,
// procedures and functions.
#include "engine/local/database/kvrdbprivileges.h"

#include <string>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrconfigfile.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/database/kvrtableddl.h"
#include "engine/local/eval/kvrsessionservices.h"
#include "engine/storage/kvrfinally.h"

namespace kvr {

namespace {

// Applies Change to the list of one object inside the update that ChangeObjectPrivilege has begun.
// Grantor is passed on for a grant only; a revoke needs just the grantee, so it takes the
// privilege away whoever granted it.
void ChangeList(TKVRPrivilegedConfigObject& Object, TKVRUser* Grantor, TKVRAuthorization* Grantee,
                const TKVRPrivilegeChange& Change) {
  // AllKinds matters only for a grant of prAll. With it, eleven separate grants are made, prSelect
  // (0) to prExecute (10), so a table can end up holding Execute too; without it the object
  // chooses its kind's own set. A single privilege such as 3 goes straight to GrantPrivilege.
  if (Change.Granting) {
    if (Change.Privilege != prAll)
      Object.GrantPrivilege(Grantor, Grantee, Change.Privilege);
    else if (Change.AllKinds)
      for (int32_t Kind = prSelect; Kind <= prExecute; ++Kind) Object.GrantPrivilege(Grantor, Grantee, Kind);
    else
      Object.GrantAllPrivileges(Grantor, Grantee);
  } else if (Change.Privilege == prAll) {
    Object.RevokeAllPrivileges(Grantee);
  } else {
    Object.RevokePrivilege(Grantee, Change.Privilege);
  }
}

// Phase is started, failed or done; ChangeObjectPrivilege calls this up to twice for one change,
// first with started and then with one of the other two.
void ReportChange(TKVRSessionServices& Session, int32_t Phase, const TKVRPrivilegedConfigObject& Object,
                  const TKVRPrivilegeChange& Change) {
  if (Change.Granting)
    Session.GrantPrivilegeStatusMessage(Phase, Object, Change.PrivilegeName());
  else
    Session.RevokePrivilegeStatusMessage(Phase, Object, Change.PrivilegeName());
}

// A plain function around the member call, because ChangeObjectPrivilege takes its system check as
// a function pointer that each kind of caller supplies.
void CheckCatalogSystemObject(const TKVRConfigObject& Object) {
  Object.CheckSystemObject();
}

}  // namespace

std::u16string TKVRPrivilegeChange::PrivilegeName() const {
  return PrivilegeTypeName(Privilege);
}

std::u16string TKVRPrivilegeChange::StatementText() const {
  // Both formats take the same three values in the same order, so one argument list serves grant
  // and revoke; a change to one format's order must be made in the other too.
  return FormatString(Granting ? u"GRANT %s ON %s TO %s" : u"REVOKE %s ON %s FROM %s", PrivilegeName(),
                      ObjectName, AuthorizationName);
}

// FindObject is called only once the update has begun, so the object changed is one from the lists
// that EndUpdate writes. Two nested try blocks separate failures before the started message, which
// are not reported as failed, from those after it, which are.
void ChangeObjectPrivilege(TKVRSessionServices& Session, TKVRConfigObjectManager& Manager,
                           const TKVRPrivilegeChange& Change,
                           const std::function<TKVRPrivilegedConfigObject&()>& FindObject,
                           void (*CheckSystem)(const TKVRConfigObject& Object)) {
  // An unknown number would be stored as a nameless privilege nobody can test or revoke by name.
  if (Change.Privilege < prSelect || Change.Privilege > prAll)
    throw EKVRException(KVR_ERROR_DOES_NOT_EXIST,
                        FormatString(SKVRErrorDoesNotExist, u"privilege", IntegerToStr(Change.Privilege)));
  // Begun outside the try: if it fails there is no update to cancel.
  Manager.BeginUpdate();
  // True while a CancelUpdate is still owed. It turns false only after EndUpdate has returned, so
  // a failed write is cancelled, while a failure in the done message leaves the written change
  // alone.
  bool Updating = true;
  try {
    // Every change of rights is made by an administrator as the files now say.
    Session.CheckAdministrator(Change.StatementText());
    // The user or role comes from the session's configuration even when Manager is a catalog's,
    // which is why ChangeCatalogPrivilege holds a configuration read around this call.
    auto* Grantee = static_cast<TKVRAuthorization*>(
        Session.Config()->Authorizations().FindByName(Change.AuthorizationName, true));
    TKVRPrivilegedConfigObject& Object = FindObject();
    ReportChange(Session, KVRStatusStarted, Object, Change);
    try {
      if (!Session.IsSystemUser()) CheckSystem(Object);
      ChangeList(Object, Session.CurrentUser(), Grantee, Change);
      Manager.EndUpdate();
      Updating = false;
    } catch (...) {
      // Wrapped in Quietly so that trouble in reporting cannot replace the exception being passed
      // on.
      Quietly([&] { ReportChange(Session, KVRStatusFailed, Object, Change); });
      throw;
    }
    ReportChange(Session, KVRStatusDone, Object, Change);
  } catch (...) {
    if (Updating) Quietly([&] { Manager.CancelUpdate(); });
    throw;
  }
}

// ---- Database manager ----

void TKVRLocalDatabaseManager::GrantPrivilege(std::u16string_view AuthorizationName,
                                              std::u16string_view ObjectName,
                                              TKVRPrivilegedCatalogObjectType ObjectType,
                                              int32_t PrivilegeToGrant) {
  // The change only views the caller's texts, which is enough because the work is finished before
  // this returns. The last value sets AllKinds, so prAll on a catalog object grants 0 to 10.
  ChangeCatalogPrivilege({true, PrivilegeToGrant, AuthorizationName, ObjectName, true}, ObjectType);
}

void TKVRLocalDatabaseManager::RevokePrivilege(std::u16string_view AuthorizationName,
                                               std::u16string_view ObjectName,
                                               TKVRPrivilegedCatalogObjectType ObjectType,
                                               int32_t PrivilegeToRevoke) {
  ChangeCatalogPrivilege({false, PrivilegeToRevoke, AuthorizationName, ObjectName, true}, ObjectType);
}

// The administrator check here refuses early, before anything is locked; ChangeObjectPrivilege
// repeats it inside the update, where its answer counts.
void TKVRLocalDatabaseManager::ChangeCatalogPrivilege(const TKVRPrivilegeChange& Change,
                                                      TKVRPrivilegedCatalogObjectType ObjectType) {
  const std::u16string Detail = Change.StatementText();
  CheckOpen(Detail);
  FSessionManager.CheckAdministrator(Detail);
  CheckNotReadOnly(Detail);
  // Users and roles stay as they are until the catalog is written.
  TKVRConfigObjectManager& Config = *FSessionManager.ConfigManager();
  Config.BeginRead();
  // Set up only after BeginRead succeeded, so no read is ended that was not begun. It runs after
  // ChangeObjectPrivilege has written or cancelled the catalog.
  TFinally EndRead([&] { Quietly([&] { Config.EndRead(); }); });
  ChangeObjectPrivilege(
      FSessionManager, *FCatalogManager, Change,
      [&]() -> TKVRPrivilegedConfigObject& {
        // A value other than the first three is looked up among the functions.
        TKVRPrivilegedConfigObjects& List = ObjectType == otTable       ? StoredTables()
                                            : ObjectType == otView      ? SchemaDDLList(sdView)
                                            : ObjectType == otProcedure ? SchemaDDLList(sdProcedure)
                                                                        : SchemaDDLList(sdFunction);
        // The qualified call picks the base lookup by name alone instead of the list's own lookup
        // that takes a user. Passing true makes a missing name raise an error, so the dereference
        // never meets null.
        return *static_cast<TKVRPrivilegedConfigObject*>(
            List.TKVRConfigObjects::FindByName(Change.ObjectName, true));
      },
      CheckCatalogSystemObject);
}

}  // namespace kvr
