/*
 * Implements user accounts, roles and the role grants that tie them together, with their stored
 * form, SQL text and lock ranges. Each user owns a list of grants, and a grant keeps its role by
 * ID and its grantor by name, resolving both to objects on demand and caching the pointers.
 * Renames and drops of other objects reach the grants through the user's dependency methods, which
 * forward to that list. Users and roles share one set of names, so each list's uniqueness check
 * also runs the other's. Changes to either list refresh the configuration's authorizations, while
 * granting or revoking a role advances the privilege generation.
 */
#include "engine/catalog/kvruser.h"

#include <array>
#include <memory>

#include "engine/base/kvrdatetime.h"
#include "engine/base/kvrsqltext.h"
#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrselection.h"
#include "engine/catalog/kvrpassword.h"
#include "engine/sql/kvrsqlbuild.h"

namespace kvr {

namespace {
constexpr std::u16string_view CRLF = u"\r\n";

constexpr std::array<TKVRInfoColumn, 7> UsersColumns = {
    InfoVarChar(u"Name", 80, true),      InfoVarChar(u"Password", 80, false),
    InfoTyped(u"PasswordLastChanged", 12), InfoClob(u"Description", false),
    InfoClob(u"Attributes", false),      InfoClob(u"CreateSQL", true),
    InfoClob(u"DropSQL", true)};
constexpr std::array<TKVRInfoColumn, 5> RolesColumns = {
    InfoVarChar(u"Name", 80, true), InfoClob(u"Description", false), InfoClob(u"Attributes", false),
    InfoClob(u"CreateSQL", true), InfoClob(u"DropSQL", true)};
constexpr std::array<TKVRInfoColumn, 5> UserRolesColumns = {
    InfoVarChar(u"Name", 80, true), InfoVarChar(u"GrantedTo", 80, true), InfoVarChar(u"GrantedBy", 80, true),
    InfoClob(u"CreateSQL", true), InfoClob(u"DropSQL", true)};
constexpr std::array<std::u16string_view, 1> NameIndex = {u"Name"};
// One role granted to two users gives two rows with the same Name, which GrantedTo tells apart.
constexpr std::array<std::u16string_view, 2> UserRolesIndexes = {u"Name", u"GrantedTo"};
constexpr TKVRInfoTable UsersTable = {u"Users", UsersColumns, NameIndex};
constexpr TKVRInfoTable RolesTable = {u"Roles", RolesColumns, NameIndex};
constexpr TKVRInfoTable UserRolesTable = {u"UserRoles", UserRolesColumns, UserRolesIndexes};


// [CRLF DESCRIPTION '...'] [CRLF ATTRIBUTES '...'] of a definition.
std::u16string DescriptionLines(std::u16string_view Description, std::u16string_view Attributes) {
  std::u16string Result;
  // Blankness is tested after trimming, so a description of spaces alone yields no clause. With
  // both texts blank the result is empty and the CREATE statement gains no further line.
  const std::u16string Text = TrimText(Description);
  if (!Text.empty()) Result += std::u16string(CRLF) + u"DESCRIPTION " + QuoteString(Text, u'\'');
  const std::u16string Attrs = TrimText(Attributes);
  if (!Attrs.empty()) Result += std::u16string(CRLF) + u"ATTRIBUTES " + QuoteString(Attrs, u'\'');
  return Result;
}

// The type test comes first, so a role is never taken for the grantor, whatever its name.
bool IsUserNamed(TKVRConfigObject* Source, std::u16string_view Name) {
  return dynamic_cast<TKVRUser*>(Source) && SameTextNoLocale(Source->Name(), Name);
}
}  // namespace

// ---- Users ----

TKVRUser::TKVRUser(TKVRConfig* OwnerConfig)
    : TKVRAuthorization(OwnerConfig), FUserRoles(std::make_unique<TKVRUserRoles>(OwnerConfig)) {
  // A grant finds the user that holds it through its list's parent, so this link must be in place
  // before dependencies are collected.
  FUserRoles->SetParent(this);
}

TKVRUser::~TKVRUser() = default;

void TKVRUser::SetPassword(std::u16string_view Value) {
  if (Value.empty()) MetadataError(u"The user password cannot be blank", 0, 0);
  // FPassword normally holds a hash, so the new value is checked with VerifyPassword and not
  // compared as text. Setting the current password again keeps the old change time and does not
  // mark the user modified.
  if (!FPassword.empty() && VerifyPassword(Value, FPassword)) return;
  FPassword = HashPassword(Value);
  FPasswordChanged = GetCurrentTimeStamp(false);
  SetModified(true);
}

// Like the two setters below, marks the user modified only when the value really changes.
void TKVRUser::SetDisabled(bool Value) {
  if (Value == FDisabled) return;
  FDisabled = Value;
  SetModified(true);
}

void TKVRUser::SetLockSlot(int32_t Value) {
  if (Value == FLockSlot) return;
  FLockSlot = Value;
  SetModified(true);
}

void TKVRUser::SetMaxSessionCount(int32_t Value) {
  if (Value == FMaxSessionCount) return;
  FMaxSessionCount = Value;
  SetModified(true);
}

bool TKVRUser::Login(std::u16string_view LoginPassword) const {
  // The system user cannot log in by password, whatever password it is given. A disabled user or
  // one without a stored password is refused as well, before any verification.
  if (Config() && Config()->SystemUser() == this) return false;
  if (FDisabled || FPassword.empty()) return false;
  return VerifyPassword(LoginPassword, FPassword);
}

bool TKVRUser::HasBeenGrantedRole(const TKVRRole* Role) const {
  if (!Role) return false;
  // The name is copied only for a grant whose role is another object than Role: asked for every
  // privilege of an object when its rights are worked out.
  std::u16string RoleName;
  bool Named = false;
  for (int32_t I = 0; I < FUserRoles->Count(); ++I) {
    const int32_t RoleID = FUserRoles->GetUserRole(I)->RoleID();
    // Without a configuration there is no role list to resolve against, so the IDs alone decide.
    if (!Config()) {
      if (RoleID == Role->ID()) return true;
      continue;
    }
    // A grant of a vanished role matches nothing.
    const TKVRConfigObject* Granted = Config()->Roles().FindByID(RoleID, false);
    if (!Granted) continue;
    if (Granted == Role) return true;
    if (!Named) {
      RoleName = Role->Name();
      Named = true;
    }
    // The role passed in may be a different object from the one in this configuration, so equal
    // names count as a match even where the pointers differ.
    if (Granted->HasName(RoleName)) return true;
  }
  return false;
}

void TKVRUser::GrantRole(TKVRUser* EffectiveUser, TKVRRole* RoleToGrant) {
  if (Config()) {
    TKVRRoles& Roles = Config()->Roles();
    if (!RoleToGrant) Roles.NameNotFoundError(u"");
    // The role must be the very object in this configuration's list; a copy that carries the same
    // ID is refused too.
    if (Roles.FindByID(RoleToGrant->ID(), false) != RoleToGrant) Roles.NameNotFoundError(RoleToGrant->Name());
  } else if (!RoleToGrant) {
    return;
  }
  // Granting a role twice does nothing, so the first grant keeps its grantor.
  if (HasBeenGrantedRole(RoleToGrant)) return;
  auto Grant = std::make_unique<TKVRUserRole>(Config());
  // The role is set before the grant joins the list, because the list tells grants apart by role
  // ID.
  Grant->SetRole(RoleToGrant);
  Grant->SetGrantedBy(EffectiveUser);
  // The list receives the raw pointer while Grant still owns the object, so a failing Add frees
  // it. Ownership is given up only at the release below.
  FUserRoles->Add(Grant.get());
  AdvancePrivilegeGeneration();
  Grant.release();
}

void TKVRUser::RevokeRole(const TKVRRole* RoleToRevoke) {
  if (!RoleToRevoke) return;
  for (int32_t I = 0; I < FUserRoles->Count(); ++I) {
    TKVRUserRole* Grant = FUserRoles->GetUserRole(I);
    if (Grant->RoleID() != RoleToRevoke->ID()) continue;
    // Takes ownership before the entry leaves the list, so the grant is freed on return, after the
    // generation has advanced. Returning at once also keeps the loop from going on with an index
    // into the shortened list.
    std::unique_ptr<TKVRConfigObject> Revoked(Grant);
    FUserRoles->Delete(I);
    AdvancePrivilegeGeneration();
    return;
  }
}

// The grants carry the same flag as their user, so it is passed on to the list; the two temporary
// flags below work the same way.
void TKVRUser::SetSystemObject(bool Value) {
  TKVRAuthorization::SetSystemObject(Value);
  FUserRoles->SetSystemObject(Value);
}

void TKVRUser::SetTemporary(bool Value) {
  TKVRAuthorization::SetTemporary(Value);
  FUserRoles->SetTemporary(Value);
}

void TKVRUser::SetTemporaryForSession(bool Value) {
  TKVRAuthorization::SetTemporaryForSession(Value);
  FUserRoles->SetTemporaryForSession(Value);
}

void TKVRUser::UpdateDependency(TKVRConfigObject* Source) { FUserRoles->UpdateDependency(Source); }

void TKVRUser::AlterDependency(TKVRConfigObject* Source, std::u16string_view NewName) {
  FUserRoles->AlterDependency(Source, NewName);
}

void TKVRUser::DropDependency(TKVRConfigObject* Source) { FUserRoles->DropDependency(Source); }

int64_t TKVRUser::GetMemorySize() const {
  return TKVRAuthorization::GetMemorySize() + StrByteLength(FPassword) + FUserRoles->MemorySize();
}

int32_t TKVRUser::GetMemoryCount() const { return TKVRAuthorization::GetMemoryCount() + FUserRoles->MemoryCount(); }

void TKVRUser::Reset() {
  TKVRAuthorization::Reset();
  FUserRoles->Reset();
}

bool TKVRUser::IsValidName(std::u16string_view Value) const { return IsValidDottedIdentifier(Value); }

void TKVRUser::Assign(const TKVRConfigObject& FromObject, bool CopyReferences) {
  TKVRAuthorization::Assign(FromObject, CopyReferences);
  // A source that is not a user supplies only the base part. The lock slot is not among the fields
  // copied here: it determines the user's own lock region.
  if (const auto* From = dynamic_cast<const TKVRUser*>(&FromObject)) {
    FPassword = From->FPassword;
    FPasswordChanged = From->FPasswordChanged;
    FDisabled = From->FDisabled;
    FMaxSessionCount = From->FMaxSessionCount;
    FUserRoles->Assign(*From->FUserRoles, CopyReferences);
  }
}

void TKVRUser::Save(TKVRMemoryStream& Stream, bool CRCOnly) {
  // A clear password from an older file is written hashed.
  if (!FPassword.empty() && !IsPasswordHash(FPassword)) FPassword = HashPassword(FPassword);
  // The order of the writes is the record layout and must match Load. The grants come last, after
  // the user's own fields.
  TKVRAuthorization::Save(Stream, CRCOnly);
  Stream.WriteString(FPassword);
  Stream.WriteLargeInt(FPasswordChanged);
  Stream.WriteBoolean(FDisabled);
  Stream.WriteInteger(FLockSlot);
  Stream.WriteInteger(FMaxSessionCount);
  FUserRoles->Save(Stream, CRCOnly);
}

void TKVRUser::Load(TKVRMemoryStream& Stream) {
  TKVRAuthorization::Load(Stream);
  Stream.ReadString(FPassword);
  // Records older than version 204 hold no change time, so nothing may be read for it there, or
  // every later field would be read from the wrong position.
  FPasswordChanged = ConfigVersion() >= VersionOf(204) ? Stream.ReadLargeInt() : 0;
  FDisabled = Stream.ReadBoolean();
  FLockSlot = Stream.ReadInteger();
  FMaxSessionCount = Stream.ReadInteger();
  FUserRoles->Load(Stream);
}

std::u16string TKVRUser::GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) {
  (void)IncludeDependentObjects;
  (void)DependentObjectsOnly;
  (void)Restricted;
  // The stored password is a hash, from which the original cannot be written back, so the
  // statement carries a placeholder to be replaced before it is run.
  return u"CREATE USER " + QuoteIdentifier(StoredName()) + std::u16string(CRLF) + u"PASSWORD " +
         QuoteString(u"<Password>", u'\'') + DescriptionLines(Description(), Attributes());
}

std::u16string TKVRUser::GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) {
  (void)IncludeDependentObjects;
  (void)DependentObjectsOnly;
  return u"DROP USER " + QuoteIdentifier(StoredName());
}

int32_t TKVRUser::GetLockSpaceOffset(TKVRLockType LockType) const {
  if (LockType != ltShared && LockType != ltExclusive) return 0;
  // Slots count from 1: slot 1 starts at KVRUserLockSpaceOffset and slot 3 two region sizes
  // further on. The step equals the length GetLockSpaceRange returns, so the regions of different
  // slots do not overlap.
  return (FLockSlot - 1) * KVRLockSlotRegionSize + KVRUserLockSpaceOffset;
}

int32_t TKVRUser::GetLockSpaceRange(TKVRLockType LockType) const {
  return LockType == ltShared || LockType == ltExclusive ? KVRLockSlotRegionSize : 0;
}

int32_t TKVRUser::GetLockIndex(TKVRLockType LockType) const {
  // Slot 1 gives index 4 and slot 2 gives 5; -1 marks a lock type that users have no index for.
  return LockType == ltShared || LockType == ltExclusive ? FLockSlot + 3 : -1;
}

// ---- Roles ----

bool TKVRRole::IsValidName(std::u16string_view Value) const { return IsValidDottedIdentifier(Value); }

std::u16string TKVRRole::GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) {
  (void)IncludeDependentObjects;
  (void)DependentObjectsOnly;
  (void)Restricted;
  return u"CREATE ROLE " + QuoteIdentifier(StoredName()) + DescriptionLines(Description(), Attributes());
}

std::u16string TKVRRole::GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) {
  (void)IncludeDependentObjects;
  (void)DependentObjectsOnly;
  return u"DROP ROLE " + QuoteIdentifier(StoredName());
}

// ---- Role grants ----

TKVRRole* TKVRUserRole::RoleLookup() const {
  // Looked up on first use and then cached. ResetReferences, Assign and Load clear the pointer, so
  // the next call resolves FRoleID again.
  if (!FRole && Config()) FRole = static_cast<TKVRRole*>(Config()->Roles().FindByID(FRoleID, true));
  return FRole;
}

TKVRRole* TKVRUserRole::Role() { return RoleLookup(); }

void TKVRUserRole::SetRole(TKVRRole* Value) {
  // A null value drops only the cached pointer; FRoleID stays, and the next lookup goes by it
  // again.
  FRole = Value;
  if (Value && Value->ID() != FRoleID) {
    FRoleID = Value->ID();
    SetModified(true);
  }
}

TKVRUser* TKVRUserRole::GrantedBy() {
  if (!FGrantedBy && Config()) {
    FGrantedBy = static_cast<TKVRUser*>(Config()->Users().FindByName(FGrantedByName, false));
    // A grantor name that matches no user resolves to the system user, but the stored name is left
    // as it is.
    if (!FGrantedBy) FGrantedBy = Config()->SystemUser();
  }
  return FGrantedBy;
}

void TKVRUserRole::SetGrantedBy(TKVRUser* Value) {
  FGrantedBy = Value;
  if (Value && !SameTextNoLocale(Value->Name(), FGrantedByName)) {
    FGrantedByName = Value->Name();
    SetModified(true);
  }
}

// A grant has no name of its own and shows its role's, so renaming a role needs no change here.
std::u16string TKVRUserRole::GetName() const {
  TKVRRole* Granted = RoleLookup();
  return Granted ? Granted->Name() : std::u16string();
}

void TKVRUserRole::ResetReferences() {
  TKVRConfigObject::ResetReferences();
  // Only the cached pointers go; the role ID and grantor name remain to find the objects again.
  FRole = nullptr;
  FGrantedBy = nullptr;
}

void TKVRUserRole::UpdateDependency(TKVRConfigObject* Source) {
  // The role is matched by ID and the grantor by name, just as the grant stores them.
  const bool OfRole = dynamic_cast<TKVRRole*>(Source) && Source->ID() == FRoleID;
  if (!OfRole && !IsUserNamed(Source, FGrantedByName)) return;
  // The user that holds the grant.
  if (Parent() && Parent()->Parent()) Source->Dependencies().Add(Parent()->Parent());
}

void TKVRUserRole::AlterDependency(TKVRConfigObject* Source, std::u16string_view NewName) {
  // Source must still bear its old name at this point, since that is what the stored grantor name
  // is compared with.
  if (!IsUserNamed(Source, FGrantedByName)) return;
  FGrantedByName = NewName;
  SetModified(true);
}

void TKVRUserRole::DropDependency(TKVRConfigObject* Source) {
  if (!IsUserNamed(Source, FGrantedByName)) return;
  // The grant outlives its grantor and passes to the system user, or to an empty name when there
  // is none. The cached pointer is cleared as well, since it may refer to the user being dropped.
  FGrantedByName = Config() && Config()->SystemUser() ? Config()->SystemUser()->Name() : std::u16string();
  FGrantedBy = nullptr;
  SetModified(true);
}

int64_t TKVRUserRole::GetMemorySize() const {
  return TKVRConfigObject::GetMemorySize() + StrByteLength(FGrantedByName);
}

void TKVRUserRole::Assign(const TKVRConfigObject& FromObject, bool CopyReferences) {
  TKVRConfigObject::Assign(FromObject, CopyReferences);
  if (const auto* From = dynamic_cast<const TKVRUserRole*>(&FromObject)) {
    FRoleID = From->FRoleID;
    FGrantedByName = From->FGrantedByName;
    // The copy may belong to another configuration, so it must resolve the role and grantor itself
    // and not keep pointers to earlier ones.
    FRole = nullptr;
    FGrantedBy = nullptr;
  }
}

void TKVRUserRole::Save(TKVRMemoryStream& Stream, bool CRCOnly) {
  TKVRConfigObject::Save(Stream, CRCOnly);
  Stream.WriteInteger(FRoleID);
  Stream.WriteString(FGrantedByName);
}

void TKVRUserRole::Load(TKVRMemoryStream& Stream) {
  TKVRConfigObject::Load(Stream);
  FRoleID = Stream.ReadInteger();
  Stream.ReadString(FGrantedByName);
  FRole = nullptr;
  FGrantedBy = nullptr;
}

std::u16string TKVRUserRole::GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) {
  (void)IncludeDependentObjects;
  (void)DependentObjectsOnly;
  (void)Restricted;
  // The grantor is not part of the statement.
  return u"GRANT " + QuoteIdentifier(GetName()) + u" TO " + QuoteIdentifier(ParentName());
}

std::u16string TKVRUserRole::GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) {
  (void)IncludeDependentObjects;
  (void)DependentObjectsOnly;
  return u"REVOKE " + QuoteIdentifier(GetName()) + u" FROM " + QuoteIdentifier(ParentName());
}

bool TKVRUserRoles::SameName(TKVRConfigObject* A, TKVRConfigObject* B) const {
  auto* First = dynamic_cast<TKVRUserRole*>(A);
  auto* Second = dynamic_cast<TKVRUserRole*>(B);
  if (!First || !Second) return TKVRConfigObjects::SameName(A, B);
  // Two grants are the same when they name the same role, whoever granted it. Comparing IDs also
  // avoids looking up either role.
  return First->RoleID() == Second->RoleID();
}

const TKVRInfoTable& TKVRUserRoles::TableDefinition() { return UserRolesTable; }

// ---- Users and roles lists ----

bool TKVRUsers::IsValidName(std::u16string_view Value) const { return IsValidDottedIdentifier(Value); }

void TKVRUsers::CheckUnique(TKVRConfigObject* NewObject) {
  // The user and role lists check each other, and this flag ends the recursion: the users' check
  // calls the roles' check, which calls back here and returns at once.
  if (FCheckingDuplicates) return;
  FCheckingDuplicates = true;
  try {
    TKVRConfigObjects::CheckUnique(NewObject);
    if (Config()) Config()->Roles().CheckUnique(NewObject);
  } catch (...) {
    // The flag is cleared on failure too; left set, it would make every later check return without
    // looking.
    FCheckingDuplicates = false;
    throw;
  }
  FCheckingDuplicates = false;
}

void TKVRUsers::Changed() {
  if (Config()) Config()->RefreshAuthorizations();
}

const TKVRInfoTable& TKVRUsers::TableDefinition() { return UsersTable; }

bool TKVRRoles::IsValidName(std::u16string_view Value) const { return IsValidDottedIdentifier(Value); }

void TKVRRoles::CheckUnique(TKVRConfigObject* NewObject) {
  if (FCheckingDuplicates) return;
  // Mirrors the users' check: when a role is added first, it is the call back from the user list
  // that stops at this flag.
  FCheckingDuplicates = true;
  try {
    TKVRConfigObjects::CheckUnique(NewObject);
    if (Config()) Config()->Users().CheckUnique(NewObject);
  } catch (...) {
    FCheckingDuplicates = false;
    throw;
  }
  FCheckingDuplicates = false;
}

void TKVRRoles::Changed() {
  if (Config()) Config()->RefreshAuthorizations();
}

const TKVRInfoTable& TKVRRoles::TableDefinition() { return RolesTable; }

}  // namespace kvr
