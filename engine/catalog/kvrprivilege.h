// The security model of the configuration: authorizations (users and roles, kvruser.h) own objects
// and receive privileges; a privileged object (a database, a store, and in a catalog tables, views
// and routines) keeps its owner's name and a list of privileges, each naming a kind, the holding
// user or role and the granting user. References to users and roles are kept by name, compared
// ignoring case and trailing blanks; a name that no longer resolves falls back to the System user
// (owner, grantor) or counts for nobody (grantee). The answers to "may this user see it" and "does
// this user hold that kind" come from a per-object cache computed for one user at a time.
// Not synchronised: callers hold the configuration's read or update lock.
//
// Stored form of a privilege: ID Integer, Hidden Boolean, ReadOnly Boolean, Number Integer,
// GrantedToName and GrantedByName counted strings (the same fields in the checksum form, after
// Hidden).
// Stored form of a privileged object: the lockable form (kvrlockable.h); the checksum form ends
// there. Then, from format version 2.00, the owner's name (counted string), before it the owner's
// user ID (Integer); then the privileges list (kvrconfigobjs.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/catalog/kvrlockable.h"

namespace kvr {

class TKVRUser;

// The privilege generation: moves whenever any configuration or catalog of the process is loaded
// from or written to its file (a grant or revoke, of a privilege or a role, anywhere). Effective
// privileges cached for one generation are not trusted in the next. Any thread.
uint32_t PrivilegeGeneration();
void AdvancePrivilegeGeneration();

enum TKVRObjectState : uint8_t { osInTransaction, osInBatchUpdate, osInRepair, osUpdatingCheckSum };
using TKVRObjectStates = TSet<TKVRObjectState, 8>;
enum TKVRPrivilegedConfigObjectType : uint8_t { otDatabase, otStore };

// A user or a role.
class TKVRAuthorization : public TKVRLockableConfigObject {
 public:
  using TKVRLockableConfigObject::TKVRLockableConfigObject;

  std::u16string GetTypeName() const override { return u"authorization"; }
  bool GetUseAttributes() const override { return true; }
  // The configuration's users, roles, databases, jobs and stores, in that order, are asked to gather
  // / follow a rename (before the new name is set) / let go of this authorization.
  void DoUpdateDependencies() override;
  void DoAlterDependencies(std::u16string_view NewName) override;
  void DoDropDependencies() override;
};

// The configuration's list of every user and then every role; refers, never owns.
class TKVRAuthorizations : public TKVRConfigObjects {
 public:
  explicit TKVRAuthorizations(TKVRConfig* OwnerConfig) : TKVRConfigObjects(OwnerConfig, false) {}
  TKVRAuthorization* GetAuthorization(int32_t Index) const { return static_cast<TKVRAuthorization*>(Objects(Index)); }
  std::u16string GetTypeName() const override { return u"authorization"; }
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
};

// One granted privilege; its name is the kind's name.
class TKVRPrivilege final : public TKVRConfigObject {
 public:
  using TKVRConfigObject::TKVRConfigObject;

  int32_t Number() const { return FNumber; }
  // A different kind is stored and marks the object modified.
  void SetNumber(int32_t Value);
  const std::u16string& GrantedToName() const { return FGrantedToName; }
  const std::u16string& GrantedByName() const { return FGrantedByName; }
  // The holding user or role by name; nullptr when none bears it.
  TKVRAuthorization* GrantedTo();
  // The same, taking the holder Previous found when Previous names it exactly the same: an
  // object's privileges name a few holders many times over.
  TKVRAuthorization* GrantedToAfter(const TKVRPrivilege* Previous);
  // Caches Value; takes its name (and marks modified) when the name differs.
  void SetGrantedTo(TKVRAuthorization* Value);
  // The granting user by name; the System user when none bears it.
  TKVRUser* GrantedBy();
  void SetGrantedBy(TKVRUser* Value);

  std::u16string GetTypeName() const override { return u"privilege"; }
  std::u16string GetName() const override { return PrivilegeTypeName(FNumber); }
  bool HasName(std::u16string_view SearchName) const override { return DerivedNameIs(SearchName); }
  bool GetNameRequired() const override { return false; }
  // The name is one of the fixed privilege words (or empty), each a valid identifier: nothing to check.
  void Validate() override {}
  void ResetReferences() override;
  void UpdateDependency(TKVRConfigObject* Source) override;
  void AlterDependency(TKVRConfigObject* Source, std::u16string_view NewName) override;
  void DropDependency(TKVRConfigObject* Source) override;
  int64_t GetMemorySize() const override;
  void Assign(const TKVRConfigObject& FromObject, bool CopyReferences) override;
  bool Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TKVRMemoryStream& Stream, bool CRCOnly) override;
  void Load(TKVRMemoryStream& Stream) override;

 private:
  int32_t FNumber = 0;
  TKVRAuthorization* FGrantedTo = nullptr;
  std::u16string FGrantedToName;
  TKVRUser* FGrantedBy = nullptr;
  std::u16string FGrantedByName;
};

// The privileges of one privileged object (its parent); its modified state is the object's.
class TKVRPrivileges : public TKVRConfigObjects {
 public:
  using TKVRConfigObjects::TKVRConfigObjects;
  TKVRPrivilege* GetPrivilege(int32_t Index) const { return static_cast<TKVRPrivilege*>(Objects(Index)); }
  std::u16string GetTypeName() const override { return u"privilege"; }
  TKVRConfigObject* CreateObject() override { return new TKVRPrivilege(Config()); }
  bool GetModified() const override;
  // Marks the owning object modified, whatever Value is.
  void SetModified(bool Value) override;
  // The same kind held by the same grantee (ignoring case).
  bool SameName(TKVRConfigObject* A, TKVRConfigObject* B) const override;
  // Error 400 as for any list, except for a privilege its object has just searched for in vain.
  void CheckUnique(TKVRConfigObject* NewObject) override;

 private:
  friend class TKVRPrivilegedConfigObject;
  bool FSearched = false;
};

// The one column set of the privileges tables "DatabasePrivileges", "StorePrivileges",
// "TablePrivileges" and "ViewPrivileges" (any other name gives "DatabasePrivileges").
extern const TKVRInfoTable& PrivilegesInfoTable(std::u16string_view Name);

class TKVRPrivilegedConfigObject : public TKVRLockableConfigObject {
 public:
  // Owner the System user (by name).
  explicit TKVRPrivilegedConfigObject(TKVRConfig* OwnerConfig);
  // Owner OwnerUser, or the System user when OwnerUser is nullptr.
  TKVRPrivilegedConfigObject(TKVRConfig* OwnerConfig, TKVRUser* OwnerUser);
  ~TKVRPrivilegedConfigObject() override;

  bool DynamicCreation() const { return FDynamicCreation; }
  void SetDynamicCreation(bool Value) { FDynamicCreation = Value; }
  const std::u16string& OwnerName() const { return FOwnerName; }
  // The owning user: by name, falling back to the System user (who then becomes the owner); for a
  // form older than 2.00 by the stored user ID (error 401 when no user has it).
  TKVRUser* Owner();
  // Caches Value; takes its name (and marks modified) when the name differs.
  void SetOwner(TKVRUser* Value);
  // The list; default grants that were deferred are made first.
  TKVRPrivileges& Privileges() const { return GrantedList(); }
  int32_t EffectivePrivileges() const { return FEffectivePrivileges; }
  TKVRObjectStates ObjectState() const { return FObjectState; }
  int32_t ManagerHandle() const { return FManagerHandle; }
  void SetManagerHandle(int32_t Value) { FManagerHandle = Value; }

  // The owner becomes the System user when OwnerToRemove is the owner (not marked modified).
  void RemoveOwner(TKVRUser* OwnerToRemove);
  // The owner's name follows OwnerToUpdate's new name (not marked modified).
  void UpdateOwner(TKVRUser* OwnerToUpdate, std::u16string_view NewName);
  // The default sets: see GrantAllPrivileges / GrantRestrictedPrivileges of each kind.
  void GrantDefaultPrivileges();
  // GrantDefaultPrivileges, made at the first look at the privileges instead of now: for an object
  // that may never be looked at (a statement's result table). Granted now unless the object is
  // temporary and its list empty. Every reader of the list, and every change of the owner, the
  // system flag or the list, grants first, so callers see what GrantDefaultPrivileges now gives.
  void DeferDefaultPrivileges();
  bool DefaultPrivilegesDeferred() const { return FDefaultGrantsDeferred; }
  void GrantOwnerPrivileges();
  // Nothing when GrantTo already holds that kind; otherwise a new privilege granted by EffectiveUser.
  // GrantTo must be a user or role of the configuration: error 401 otherwise.
  void GrantPrivilege(TKVRUser* EffectiveUser, TKVRAuthorization* GrantTo, int32_t PrivilegeToGrant);
  void RevokePrivilege(TKVRAuthorization* WasGrantedTo, int32_t PrivilegeToRevoke);
  // Kinds 0 to 10.
  void RevokeAllPrivileges(TKVRAuthorization* WasGrantedTo);
  // Position of the privilege of that kind held by Authorization; -1 when none.
  int32_t FindPrivilege(int32_t Number, const TKVRAuthorization* Authorization) const;
  // The user holds Select or Execute.
  bool ObjectVisible(TKVRUser* EffectiveUser);
  bool CheckPrivilege(TKVRUser* EffectiveUser, int32_t PrivilegeToCheck);
  // Builds the object's content on first use when DynamicCreation is set.
  void CheckDynamicCreation();

  virtual void CreateDynamically() { FDynamicallyCreated = true; }
  // Kinds 0 to 10 / kinds 0 to 3 here; databases and stores grant their own sets.
  virtual void GrantAllPrivileges(TKVRUser* EffectiveUser, TKVRAuthorization* GrantTo);
  virtual void GrantRestrictedPrivileges(TKVRUser* EffectiveUser, TKVRAuthorization* GrantTo);
  virtual void StartTransaction() { FObjectState.Include(osInTransaction); }
  virtual void EndTransaction() { FObjectState.Exclude(osInTransaction); }
  virtual void StartBatchUpdate() { FObjectState.Include(osInBatchUpdate); }
  virtual void EndBatchUpdate() { FObjectState.Exclude(osInBatchUpdate); }
  virtual void StartRepair() { FObjectState.Include(osInRepair); }
  virtual void EndRepair() { FObjectState.Exclude(osInRepair); }
  virtual void StartUpdatingCheckSum() { FObjectState.Include(osUpdatingCheckSum); }
  virtual void EndUpdatingCheckSum() { FObjectState.Exclude(osUpdatingCheckSum); }

  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  std::u16string GetTypeName() const override { return u"privileged object"; }
  bool GetUseAttributes() const override { return true; }
  void ResetReferences() override;
  void UpdateDependency(TKVRConfigObject* Source) override;
  void AlterDependency(TKVRConfigObject* Source, std::u16string_view NewName) override;
  void DropDependency(TKVRConfigObject* Source) override;
  int64_t GetMemorySize() const override;
  int32_t GetMemoryCount() const override;
  void Reset() override;
  void Assign(const TKVRConfigObject& FromObject, bool CopyReferences) override;
  void Save(TKVRMemoryStream& Stream, bool CRCOnly) override;
  void Load(TKVRMemoryStream& Stream) override;
  void Validate() override;

 protected:
  void ResetEffectivePrivileges();
  // Kinds First to Last granted to GrantTo as GrantPrivilege grants each (the grantee checked once).
  void GrantPrivileges(TKVRUser* EffectiveUser, TKVRAuthorization* GrantTo, int32_t First, int32_t Last);
  // The effective-privileges cache for User.
  void UpdateEffectivePrivileges(TKVRUser* User);

 private:
  struct TKVRFreshGrants;
  // The list after the deferred default grants, if any, were made.
  TKVRPrivileges& GrantedList() const {
    if (FDefaultGrantsDeferred) const_cast<TKVRPrivilegedConfigObject*>(this)->GrantDeferredPrivileges();
    return *FPrivileges;
  }
  void GrantDeferredPrivileges();
  // GrantPrivilege without the check of the grantee.
  void AddPrivilege(TKVRUser* EffectiveUser, TKVRAuthorization* GrantTo, int32_t PrivilegeToGrant);
  // While GrantDefaultPrivileges fills an empty list: what it has granted so far, which is all the
  // list holds, so no grant needs to search the list.
  TKVRFreshGrants* FFreshGrants = nullptr;
  bool FDefaultGrantsDeferred = false;
  bool FDynamicCreation = false;
  bool FDynamicallyCreated = false;
  TKVRUser* FOwner = nullptr;
  int32_t FOwnerID = 0;
  std::u16string FOwnerName;
  std::unique_ptr<TKVRPrivileges> FPrivileges;
  int32_t FEffectiveUserID = 0;
  uint32_t FEffectiveGeneration = 0;
  bool FEffectivePrivilegesSet = false;
  int32_t FEffectivePrivileges = 0;
  TKVRObjectStates FObjectState;
  int32_t FManagerHandle = 0;
};

// Base of the databases and stores lists.
class TKVRPrivilegedConfigObjects : public TKVRConfigObjects {
 public:
  using TKVRConfigObjects::TKVRConfigObjects;
  using TKVRConfigObjects::FindByID;
  using TKVRConfigObjects::FindByInternalName;
  using TKVRConfigObjects::FindByName;
  using TKVRConfigObjects::GetNewObject;

  // An item owned by OwnerUser (the System user when nullptr), owned by the caller.
  virtual TKVRPrivilegedConfigObject* CreateOwnedObject(TKVRUser* OwnerUser) = 0;
  // CreateOwnedObject with the list as parent and the list's system and temporary flags.
  virtual TKVRPrivilegedConfigObject* GetNewObject(TKVRUser* OwnerUser);
  // An unknown ID always raises 401. With RaiseException, an object EffectiveUser may not see raises
  // the same error as a missing one; without, it is returned as found.
  virtual TKVRPrivilegedConfigObject* FindByID(int32_t SearchID, TKVRUser* EffectiveUser, bool RaiseException);
  virtual TKVRPrivilegedConfigObject* FindByName(std::u16string_view SearchName, TKVRUser* EffectiveUser,
                                                 bool RaiseException);
  virtual TKVRPrivilegedConfigObject* FindByInternalName(std::u16string_view SearchName, TKVRUser* EffectiveUser,
                                                         bool RaiseException);
  // FindByName's checks for Found, the item the plain search answered for SearchName (nullptr when
  // none), so that a caller that searched already need not search again.
  TKVRPrivilegedConfigObject* CheckFoundByName(TKVRConfigObject* Found, std::u16string_view SearchName,
                                               TKVRUser* EffectiveUser, bool RaiseException);

 private:
  TKVRPrivilegedConfigObject* CheckFound(TKVRConfigObject* Found, TKVRUser* EffectiveUser, bool RaiseException,
                                         int32_t SearchID, std::u16string_view SearchName);
};

}  // namespace kvr
