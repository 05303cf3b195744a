// Users, roles and the grants of roles to users. Users log in with a password, hold roles, and
// each has a slot in the configuration's lock space and a session limit; roles are named groups
// that privileges are granted to. Users and roles share one name space. Not synchronised: callers
// hold the configuration's read or update lock.
//
// A user's password is never kept in clear: the stored field holds a salted, iterated hash
// (kvrpassword.h). A clear password read from an older file is accepted at login and written as a
// hash by the next save.
//
// Stored form of a user: the lockable form (kvrlockable.h), then Password (counted string),
// PasswordChanged (LargeInt; only from format version 2.04), Disabled (Boolean), LockSlot and
// MaxSessionCount (Integers), and the roles list (kvrconfigobjs.h). The checksum form holds the
// base's checksum fields followed by the same fields.
// Stored form of a role: the lockable form. Of a role grant: ID Integer, Hidden Boolean, ReadOnly
// Boolean, RoleID Integer, GrantedByName counted string.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/catalog/kvrprivilege.h"

namespace kvr {

class TKVRRole;
class TKVRUserRoles;

// First byte of the lock regions of users and the in-process lock of the first user slot.
constexpr int32_t KVRUserLockSpaceOffset = 12290;
constexpr int32_t KVRMaxUsers = 4096;

class TKVRUser final : public TKVRAuthorization {
 public:
  // MaxSessionCount 4096, no roles.
  explicit TKVRUser(TKVRConfig* OwnerConfig);
  ~TKVRUser() override;

  // The stored password field: a hash, or a clear password read from an older file until the next
  // save. Never shown to users.
  const std::u16string& Password() const { return FPassword; }
  // An empty Value raises error 100 "The user password cannot be blank". A Value other than the
  // current password is hashed and stored, PasswordChanged becomes the current local time stamp and
  // the user is marked modified; the current password changes nothing.
  void SetPassword(std::u16string_view Value);
  int64_t PasswordChanged() const { return FPasswordChanged; }
  bool Disabled() const { return FDisabled; }
  void SetDisabled(bool Value);
  int32_t LockSlot() const { return FLockSlot; }
  void SetLockSlot(int32_t Value);
  int32_t MaxSessionCount() const { return FMaxSessionCount; }
  void SetMaxSessionCount(int32_t Value);
  TKVRUserRoles& UserRoles() const { return *FUserRoles; }

  // True only for a user other than the System user, not disabled, whose password matches (letter
  // case significant, trailing blanks ignored).
  virtual bool Login(std::u16string_view LoginPassword) const;
  // The user holds a grant of a role of that name (ignoring case).
  bool HasBeenGrantedRole(const TKVRRole* Role) const;
  // Nothing when the role is held already; otherwise a grant by EffectiveUser. The role must be one
  // of the configuration's roles: error 401 otherwise.
  void GrantRole(TKVRUser* EffectiveUser, TKVRRole* RoleToGrant);
  // Removes and frees the grant of that role, if any.
  void RevokeRole(const TKVRRole* RoleToRevoke);

  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  std::u16string GetTypeName() const override { return u"user"; }
  void UpdateDependency(TKVRConfigObject* Source) override;
  void AlterDependency(TKVRConfigObject* Source, std::u16string_view NewName) override;
  void DropDependency(TKVRConfigObject* Source) override;
  int64_t GetMemorySize() const override;
  int32_t GetMemoryCount() const override;
  bool IsValidName(std::u16string_view Value) const override;
  // Also the grants, so that no grant keeps a cached role or user that has gone.
  void Reset() override;
  void Assign(const TKVRConfigObject& FromObject, bool CopyReferences) override;
  // A clear password is hashed first.
  void Save(TKVRMemoryStream& Stream, bool CRCOnly) override;
  void Load(TKVRMemoryStream& Stream) override;
  // CREATE USER "name" CRLF PASSWORD '<Password>' [DESCRIPTION ...] [ATTRIBUTES ...]: never the
  // password itself.
  std::u16string GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  std::u16string GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;
  // Shared and exclusive locks: 4096 bytes from (LockSlot - 1) * 4096 + 12290, lock index
  // LockSlot + 3; no other lock type.
  int32_t GetLockSpaceOffset(TKVRLockType LockType) const override;
  int32_t GetLockSpaceRange(TKVRLockType LockType) const override;
  int32_t GetLockIndex(TKVRLockType LockType) const override;

 private:
  std::u16string FPassword;
  int64_t FPasswordChanged = 0;
  bool FDisabled = false;
  int32_t FLockSlot = 0;
  int32_t FMaxSessionCount = KVRMaxUsers;
  std::unique_ptr<TKVRUserRoles> FUserRoles;
};

class TKVRRole : public TKVRAuthorization {
 public:
  using TKVRAuthorization::TKVRAuthorization;
  std::u16string GetTypeName() const override { return u"role"; }
  bool IsValidName(std::u16string_view Value) const override;
  std::u16string GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  std::u16string GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;
};

// One role granted to a user; named like the role, kept by the role's ID.
class TKVRUserRole : public TKVRConfigObject {
 public:
  using TKVRConfigObject::TKVRConfigObject;

  int32_t RoleID() const { return FRoleID; }
  const std::u16string& GrantedByName() const { return FGrantedByName; }
  // The granted role by ID; error 401 when no role has it.
  TKVRRole* Role();
  // Caches Value; takes its ID (and marks modified) when it differs.
  void SetRole(TKVRRole* Value);
  // The granting user by name; the System user when none bears it.
  TKVRUser* GrantedBy();
  void SetGrantedBy(TKVRUser* Value);

  std::u16string GetTypeName() const override { return u"granted role"; }
  // The role's name (error 401 for a vanished role).
  std::u16string GetName() const override;
  bool HasName(std::u16string_view SearchName) const override { return DerivedNameIs(SearchName); }
  bool GetNameRequired() const override { return false; }
  void ResetReferences() override;
  void UpdateDependency(TKVRConfigObject* Source) override;
  void AlterDependency(TKVRConfigObject* Source, std::u16string_view NewName) override;
  void DropDependency(TKVRConfigObject* Source) override;
  int64_t GetMemorySize() const override;
  void Assign(const TKVRConfigObject& FromObject, bool CopyReferences) override;
  void Save(TKVRMemoryStream& Stream, bool CRCOnly) override;
  void Load(TKVRMemoryStream& Stream) override;
  // GRANT "role" TO "user" / REVOKE "role" FROM "user".
  std::u16string GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  std::u16string GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;

 private:
  TKVRRole* RoleLookup() const;

  mutable TKVRRole* FRole = nullptr;
  int32_t FRoleID = 0;
  TKVRUser* FGrantedBy = nullptr;
  std::u16string FGrantedByName;
};

class TKVRUserRoles : public TKVRConfigObjects {
 public:
  using TKVRConfigObjects::TKVRConfigObjects;
  TKVRUserRole* GetUserRole(int32_t Index) const { return static_cast<TKVRUserRole*>(Objects(Index)); }
  std::u16string GetTypeName() const override { return u"granted role"; }
  TKVRConfigObject* CreateObject() override { return new TKVRUserRole(Config()); }
  // Grants of the same role ID.
  bool SameName(TKVRConfigObject* A, TKVRConfigObject* B) const override;
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
};

// The configuration's users: at most 4096; names are unique across users and roles.
class TKVRUsers : public TKVRConfigObjects {
 public:
  using TKVRConfigObjects::TKVRConfigObjects;
  TKVRUser* GetUser(int32_t Index) const { return static_cast<TKVRUser*>(Objects(Index)); }
  std::u16string GetTypeName() const override { return u"user"; }
  TKVRConfigObject* CreateObject() override { return new TKVRUser(Config()); }
  int32_t GetMaxCount() const override { return KVRMaxUsers; }
  bool IsValidName(std::u16string_view Value) const override;
  // The users, then the configuration's roles.
  void CheckUnique(TKVRConfigObject* NewObject) override;
  // The configuration's authorizations are rebuilt.
  void Changed() override;
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }

 private:
  bool FCheckingDuplicates = false;
};

class TKVRRoles : public TKVRConfigObjects {
 public:
  using TKVRConfigObjects::TKVRConfigObjects;
  TKVRRole* GetRole(int32_t Index) const { return static_cast<TKVRRole*>(Objects(Index)); }
  std::u16string GetTypeName() const override { return u"role"; }
  TKVRConfigObject* CreateObject() override { return new TKVRRole(Config()); }
  bool IsValidName(std::u16string_view Value) const override;
  // The roles, then the configuration's users.
  void CheckUnique(TKVRConfigObject* NewObject) override;
  void Changed() override;
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }

 private:
  bool FCheckingDuplicates = false;
};

}  // namespace kvr
