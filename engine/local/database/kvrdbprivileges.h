// GRANT and REVOKE of one privilege on one privileged object for one user or role: the part shared
// by the session (databases and stores, in the configuration file) and the database manager (tables,
// views, procedures and functions, in the catalog file). Used on the owning session's thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kvr {

class TKVRConfigObject;
class TKVRConfigObjectManager;
class TKVRSessionServices;
class TKVRPrivilegedConfigObject;

// The kinds of catalog object a privilege is granted on, in the default schema.
enum TKVRPrivilegedCatalogObjectType : uint8_t { otTable, otView, otProcedure, otFunction };

// One GRANT (Granting) or REVOKE of Privilege, 0 to 10 or prAll for each of them.
struct TKVRPrivilegeChange {
  bool Granting = true;
  int32_t Privilege = 0;
  std::u16string_view AuthorizationName;
  std::u16string_view ObjectName;
  // With prAll a grant adds every one of 0 to 10, whatever the object's kind; otherwise the kind's
  // own full set (GrantAllPrivileges). A revoke of prAll always removes 0 to 10.
  bool AllKinds = false;

  // "Select" ... "Execute", "All".
  std::u16string PrivilegeName() const;
  // The statement, the detail of every check's error: "GRANT Select ON Orders TO Ann" or
  // "REVOKE Select ON Orders FROM Ann".
  std::u16string StatementText() const;
};

// Runs Change inside one update of Manager (the configuration's or a catalog's), once the caller's
// checks have passed: 401 "The privilege <n> does not exist" before anything for a number outside
// 0 to 11; begins the update; finds the user or role by name in the session's configuration (401)
// and the object (FindObject; 401 when missing), neither reporting a message; reports the start;
// unless the effective user is System, CheckSystem raises 200 for a system object; changes the
// object's list (granting what is held keeps the entry and its first grantor, revoking what is not
// held changes nothing); ends the update, which writes the file; reports success. A failure after
// the start reports the failure; every failure cancels the update (the file is read again, so the
// lists are as before) and passes on.
void ChangeObjectPrivilege(TKVRSessionServices& Session, TKVRConfigObjectManager& Manager,
                           const TKVRPrivilegeChange& Change,
                           const std::function<TKVRPrivilegedConfigObject&()>& FindObject,
                           void (*CheckSystem)(const TKVRConfigObject& Object));

}  // namespace kvr
