/*
 * Keeps the owner and the granted privileges of configuration objects and answers what a user may
 * do with them. Grants and owners are held by name; the pointers to users and roles are looked up
 * on first use and dropped by ResetReferences. CheckPrivilege and ObjectVisible go through
 * UpdateEffectivePrivileges, which caches one bit set for one user until the grants or the
 * privilege generation change. Default grants can be deferred, so methods that read the grants, or
 * change what the defaults depend on, call GrantedList() first. Renaming or dropping a user or
 * role arrives through the dependency methods.
 */
#include "engine/catalog/kvrprivilege.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <typeinfo>
#include <utility>

#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrselection.h"
#include "engine/catalog/kvruser.h"

namespace kvr {

namespace {
constexpr std::array<TKVRInfoColumn, 5> AuthorizationsColumns = {
    InfoVarChar(u"Name", 80, true), InfoClob(u"Description", false), InfoClob(u"Attributes", false),
    InfoClob(u"CreateSQL", true), InfoClob(u"DropSQL", true)};
constexpr std::array<std::u16string_view, 1> NameIndex = {u"Name"};
constexpr TKVRInfoTable AuthorizationsTable = {u"Authorizations", AuthorizationsColumns, NameIndex};

constexpr std::array<TKVRInfoColumn, 4> PrivilegesColumns = {
    InfoVarChar(u"Name", 80, true), InfoVarChar(u"Privilege", 15, true), InfoVarChar(u"GrantedTo", 80, true),
    InfoVarChar(u"GrantedBy", 80, true)};
constexpr std::array<std::u16string_view, 2> PrivilegesIndexes = {u"Name", u"GrantedTo"};
constexpr std::array<TKVRInfoTable, 4> PrivilegesTables = {
    TKVRInfoTable{u"DatabasePrivileges", PrivilegesColumns, PrivilegesIndexes},
    TKVRInfoTable{u"StorePrivileges", PrivilegesColumns, PrivilegesIndexes},
    TKVRInfoTable{u"TablePrivileges", PrivilegesColumns, PrivilegesIndexes},
    TKVRInfoTable{u"ViewPrivileges", PrivilegesColumns, PrivilegesIndexes}};

// Source as an authorization whose name equals Name (ignoring case and trailing blanks).
bool NamesAuthorization(TKVRConfigObject* Source, std::u16string_view Name) {
  return dynamic_cast<TKVRAuthorization*>(Source) && SameTextNoLocale(Source->Name(), Name);
}

// Empty without a configuration or while it has no System user; an owner name set from it then
// stays empty, and Owner() resolves the owner later.
std::u16string SystemUserName(const TKVRConfig* Config) {
  return Config && Config->SystemUser() ? Config->SystemUser()->Name() : std::u16string();
}
}  // namespace

const TKVRInfoTable& PrivilegesInfoTable(std::u16string_view Name) {
  for (const TKVRInfoTable& Table : PrivilegesTables)
    if (Table.Name == Name) return Table;
  // An unknown name answers the first table, DatabasePrivileges, instead of an error; the
  // comparison above is exact, letter case included.
  return PrivilegesTables[0];
}

// ---- Authorizations ----

void TKVRAuthorization::DoUpdateDependencies() {
  if (!Config()) return;
  for (TKVRConfigObjects* List : Config()->AuthorizationReferencingLists()) List->UpdateDependency(this);
}

void TKVRAuthorization::DoAlterDependencies(std::u16string_view NewName) {
  if (!Config()) return;
  // The lists find their references by this object's current Name(), so this must run while the
  // old name is still in place.
  for (TKVRConfigObjects* List : Config()->AuthorizationReferencingLists()) List->AlterDependency(this, NewName);
}

void TKVRAuthorization::DoDropDependencies() {
  if (!Config()) return;
  // Here too the references are matched by Name(), so the object must still be intact and named
  // when the lists are told.
  for (TKVRConfigObjects* List : Config()->AuthorizationReferencingLists()) List->DropDependency(this);
}

const TKVRInfoTable& TKVRAuthorizations::TableDefinition() { return AuthorizationsTable; }

// ---- Privileges ----

void TKVRPrivilege::SetNumber(int32_t Value) {
  // Setting the same value again must not mark the object modified.
  if (Value == FNumber) return;
  FNumber = Value;
  SetModified(true);
}

// Resolves the name on first use. A name that is not found answers nullptr and is looked up again
// at the next call.
TKVRAuthorization* TKVRPrivilege::GrantedTo() {
  if (!FGrantedTo && Config())
    FGrantedTo = static_cast<TKVRAuthorization*>(Config()->Authorizations().FindByName(FGrantedToName, false));
  return FGrantedTo;
}

// Spares the lookup when the privilege before it names the same holder. Names that differ only in
// letter case fail the byte test and take the normal lookup, so the result is the same. Both must
// belong to one configuration, since the pointer does.
TKVRAuthorization* TKVRPrivilege::GrantedToAfter(const TKVRPrivilege* Previous) {
  // Names are equal exactly when their bytes are: compared as bytes, without a character loop.
  if (!FGrantedTo && Previous && Previous->FGrantedTo && Previous->Config() == Config() &&
      Previous->FGrantedToName.size() == FGrantedToName.size() &&
      std::memcmp(Previous->FGrantedToName.data(), FGrantedToName.data(),
                  FGrantedToName.size() * sizeof(char16_t)) == 0)
    FGrantedTo = Previous->FGrantedTo;
  return GrantedTo();
}

void TKVRPrivilege::SetGrantedTo(TKVRAuthorization* Value) {
  FGrantedTo = Value;
  // With nullptr only the pointer is cleared; the name stays, and the next GrantedTo() resolves it
  // again.
  if (!Value) return;
  // Name() answers a copy: it is made once.
  std::u16string Name = Value->Name();
  if (!SameTextNoLocale(Name, FGrantedToName)) {
    FGrantedToName = std::move(Name);
    SetModified(true);
  }
}

TKVRUser* TKVRPrivilege::GrantedBy() {
  if (!FGrantedBy && Config()) {
    FGrantedBy = static_cast<TKVRUser*>(Config()->Users().FindByName(FGrantedByName, false));
    // A grantor that no longer exists is answered as the System user, while the stored name stays
    // as it is.
    if (!FGrantedBy) FGrantedBy = Config()->SystemUser();
  }
  return FGrantedBy;
}

void TKVRPrivilege::SetGrantedBy(TKVRUser* Value) {
  FGrantedBy = Value;
  if (!Value) return;
  // Name() answers a copy: it is made once.
  std::u16string Name = Value->Name();
  if (!SameTextNoLocale(Name, FGrantedByName)) {
    FGrantedByName = std::move(Name);
    SetModified(true);
  }
}

void TKVRPrivilege::ResetReferences() {
  TKVRConfigObject::ResetReferences();
  FGrantedTo = nullptr;
  FGrantedBy = nullptr;
}

void TKVRPrivilege::UpdateDependency(TKVRConfigObject* Source) {
  if (!NamesAuthorization(Source, FGrantedToName) && !NamesAuthorization(Source, FGrantedByName)) return;
  // The privileged object that holds the list of this privilege.
  if (Parent() && Parent()->Parent()) Source->Dependencies().Add(Parent()->Parent());
}

// Both names are tested, since one user can be grantee and grantor of the same privilege.
void TKVRPrivilege::AlterDependency(TKVRConfigObject* Source, std::u16string_view NewName) {
  if (NamesAuthorization(Source, FGrantedToName)) {
    FGrantedToName = NewName;
    SetModified(true);
  }
  if (NamesAuthorization(Source, FGrantedByName)) {
    FGrantedByName = NewName;
    SetModified(true);
  }
}

// Handles only the grantor: the grant stays valid and passes to System. Grants held by the dropped
// user or role are removed by TKVRPrivilegedConfigObject::DropDependency, which owns the list.
void TKVRPrivilege::DropDependency(TKVRConfigObject* Source) {
  if (!NamesAuthorization(Source, FGrantedByName)) return;
  FGrantedByName = SystemUserName(Config());
  // The cached pointer would otherwise outlive the dropped user.
  FGrantedBy = nullptr;
  SetModified(true);
}

int64_t TKVRPrivilege::GetMemorySize() const {
  return TKVRConfigObject::GetMemorySize() + StrByteLength(FGrantedToName) + StrByteLength(FGrantedByName);
}

void TKVRPrivilege::Assign(const TKVRConfigObject& FromObject, bool CopyReferences) {
  TKVRConfigObject::Assign(FromObject, CopyReferences);
  if (const auto* From = dynamic_cast<const TKVRPrivilege*>(&FromObject)) {
    FNumber = From->FNumber;
    FGrantedToName = From->FGrantedToName;
    FGrantedByName = From->FGrantedByName;
  }
}

bool TKVRPrivilege::Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const {
  if (!TKVRConfigObject::Compare(ObjectToCompare, CompareID)) return false;
  const auto* Other = dynamic_cast<const TKVRPrivilege*>(&ObjectToCompare);
  // For an object of another class the base comparison alone decides.
  if (!Other) return true;
  return FNumber == Other->FNumber && SameTextNoLocale(FGrantedToName, Other->FGrantedToName) &&
         SameTextNoLocale(FGrantedByName, Other->FGrantedByName);
}

void TKVRPrivilege::Save(TKVRMemoryStream& Stream, bool CRCOnly) {
  TKVRConfigObject::Save(Stream, CRCOnly);
  // Load reads these fields in the same order; a change to one method needs the same change in the
  // other.
  Stream.WriteInteger(FNumber);
  Stream.WriteString(FGrantedToName);
  Stream.WriteString(FGrantedByName);
}

void TKVRPrivilege::Load(TKVRMemoryStream& Stream) {
  TKVRConfigObject::Load(Stream);
  FNumber = Stream.ReadInteger();
  Stream.ReadString(FGrantedToName);
  Stream.ReadString(FGrantedByName);
  // The pointers were resolved from the names before the load and may not fit the new ones.
  FGrantedTo = nullptr;
  FGrantedBy = nullptr;
}

// The list has no modified state of its own: it shows that of the object holding it.
bool TKVRPrivileges::GetModified() const { return Parent() ? Parent()->Modified() : false; }

void TKVRPrivileges::SetModified(bool Value) {
  (void)Value;
  if (Parent()) Parent()->SetModified(true);
}

bool TKVRPrivileges::SameName(TKVRConfigObject* A, TKVRConfigObject* B) const {
  // The class is final: comparing the exact types is the cast's test, at a fraction of its cost
  // (every grant checks itself against each privilege the object holds).
  if (typeid(*A) != typeid(TKVRPrivilege) || typeid(*B) != typeid(TKVRPrivilege))
    return TKVRConfigObjects::SameName(A, B);
  auto* First = static_cast<TKVRPrivilege*>(A);
  auto* Second = static_cast<TKVRPrivilege*>(B);
  // The grantor is left out on purpose of the key: the same kind granted to the same holder by
  // another user is a duplicate.
  return First->Number() == Second->Number() && SameTextNoLocale(First->GrantedToName(), Second->GrantedToName());
}

void TKVRPrivileges::CheckUnique(TKVRConfigObject* NewObject) {
  // AddPrivilege sets FSearched around its Add, after its own search for the same kind and
  // grantee; other additions are checked here.
  if (!FSearched) TKVRConfigObjects::CheckUnique(NewObject);
}

// ---- Privileged objects ----

// The kinds granted to each grantee (by name, as the list compares them) since the list was empty.
struct TKVRPrivilegedConfigObject::TKVRFreshGrants {
  struct TGrantee {
    const TKVRAuthorization* Grantee;
    int32_t Kinds;
  };
  // The default grants name at most four holders (System, the admin role, the owner, the public
  // role), so eight entries suffice for them.
  std::array<TGrantee, 8> Grantees{};
  int32_t Count = 0;

  // The grantee's entry: an earlier one of the same name, or a new one; nullptr when full.
  TGrantee* Find(const TKVRAuthorization* GrantTo) {
    // Pointers are compared first because that needs no names; the second pass catches another
    // object of the same name, which the list would treat as the same grantee.
    for (int32_t I = 0; I < Count; ++I)
      if (Grantees[static_cast<size_t>(I)].Grantee == GrantTo) return &Grantees[static_cast<size_t>(I)];
    for (int32_t I = 0; I < Count; ++I)
      if (SameTextNoLocale(Grantees[static_cast<size_t>(I)].Grantee->Name(), GrantTo->Name()))
        return &Grantees[static_cast<size_t>(I)];
    // When nullptr is returned, AddPrivilege searches the list instead, so a full table costs time
    // but changes no result.
    if (Count == static_cast<int32_t>(Grantees.size())) return nullptr;
    Grantees[static_cast<size_t>(Count)] = {GrantTo, 0};
    return &Grantees[static_cast<size_t>(Count++)];
  }
};

TKVRPrivilegedConfigObject::TKVRPrivilegedConfigObject(TKVRConfig* OwnerConfig)
    : TKVRLockableConfigObject(OwnerConfig),
      FOwnerName(SystemUserName(OwnerConfig)),
      FPrivileges(std::make_unique<TKVRPrivileges>(OwnerConfig)) {
  // The parent link carries the list's modified state to this object and lets a privilege reach it
  // through Parent()->Parent().
  FPrivileges->SetParent(this);
}

TKVRPrivilegedConfigObject::TKVRPrivilegedConfigObject(TKVRConfig* OwnerConfig, TKVRUser* OwnerUser)
    : TKVRPrivilegedConfigObject(OwnerConfig) {
  FOwner = OwnerUser;
  if (OwnerUser) FOwnerName = OwnerUser->Name();
  // Covers an owner without a name; with no OwnerUser the delegated constructor has already put in
  // System's name.
  if (FOwnerName.empty()) FOwnerName = SystemUserName(OwnerConfig);
}

TKVRPrivilegedConfigObject::~TKVRPrivilegedConfigObject() = default;

TKVRUser* TKVRPrivilegedConfigObject::Owner() {
  if (FOwner || !Config()) return FOwner;
  TKVRUsers& Users = Config()->Users();
  if (!FOwnerName.empty()) {
    FOwner = static_cast<TKVRUser*>(Users.FindByName(FOwnerName, false));
    // The name no longer belongs to a user: System takes over, and the name is rewritten so that
    // name and pointer agree.
    if (!FOwner) {
      FOwner = Config()->SystemUser();
      FOwnerName = SystemUserName(Config());
    }
    return FOwner;
  }
  // No name and no stored user ID: nothing names an owner, so System owns the object (a form that
  // stores an empty name must still save).
  FOwner = FOwnerID == 0 ? Config()->SystemUser() : static_cast<TKVRUser*>(Users.FindByID(FOwnerID, true));
  // From here on the name identifies the owner, and later calls no longer need the stored ID.
  if (FOwner) FOwnerName = FOwner->Name();
  return FOwner;
}

void TKVRPrivilegedConfigObject::SetOwner(TKVRUser* Value) {
  // The deferred grants go to the owner they were deferred for.
  GrantedList();
  // Passing nullptr clears only the pointer; Owner() then resolves the unchanged name again.
  FOwner = Value;
  if (Value && !SameTextNoLocale(Value->Name(), FOwnerName)) {
    FOwnerName = Value->Name();
    SetModified(true);
  }
}

void TKVRPrivilegedConfigObject::RemoveOwner(TKVRUser* OwnerToRemove) {
  if (!OwnerToRemove || !SameTextNoLocale(OwnerToRemove->Name(), FOwnerName)) return;
  // Must come before the name changes, so that deferred grants still go to the owner being
  // removed.
  GrantedList();
  FOwnerName = SystemUserName(Config());
  FOwner = Config() ? Config()->SystemUser() : nullptr;
}

void TKVRPrivilegedConfigObject::UpdateOwner(TKVRUser* OwnerToUpdate, std::u16string_view NewName) {
  if (!OwnerToUpdate || !SameTextNoLocale(OwnerToUpdate->Name(), FOwnerName)) return;
  // ResetReferences below makes deferred grants too, but by then the name is already the new one;
  // they have to be made here, under the old name.
  GrantedList();
  FOwnerName = NewName;
  ResetReferences();
}

void TKVRPrivilegedConfigObject::GrantDefaultPrivileges() {
  TKVRConfig* Cfg = Config();
  if (!Cfg) return;
  // Grants deferred before are these same grants.
  FDefaultGrantsDeferred = false;
  // A new object holds no privilege yet: what is granted below is then all the list holds, and
  // each grant is known to be new or not without searching the list.
  TKVRFreshGrants Fresh;
  // Fresh is a local, so the member pointing to it must be cleared on every way out, an exception
  // included.
  struct TFreshScope {
    TKVRFreshGrants*& Slot;
    ~TFreshScope() { Slot = nullptr; }
  } Scope{FFreshGrants};
  // With grants already in the list the table would be incomplete and miss duplicates;
  // AddPrivilege then searches the list.
  if (FPrivileges->Count() == 0) FFreshGrants = &Fresh;
  TKVRUser* System = Cfg->SystemUser();
  // A system object gives the admin role only the range up to prDelete; for other objects the role
  // gets the full range, and so does the owner.
  if (SystemObject()) {
    GrantAllPrivileges(System, System);
    GrantRestrictedPrivileges(System, Cfg->AdminRole());
  } else {
    TKVRUser* OwnerUser = Owner();
    // When System is the owner, the owner's grant below covers it.
    if (OwnerUser != System) GrantAllPrivileges(System, System);
    GrantAllPrivileges(System, Cfg->AdminRole());
    GrantAllPrivileges(System, OwnerUser);
  }
  GrantRestrictedPrivileges(System, Cfg->PublicRole());
}

void TKVRPrivilegedConfigObject::DeferDefaultPrivileges() {
  // Grants to a temporary object mark nothing modified, so deferring them changes nothing else.
  if (!Config() || !Temporary() || FPrivileges->Count() != 0) {
    GrantDefaultPrivileges();
    return;
  }
  // Reached only for a temporary object with a configuration and an empty list; the others got
  // their grants at once above.
  FDefaultGrantsDeferred = true;
  // A set cached before now would lack the deferred grants.
  ResetEffectivePrivileges();
}

void TKVRPrivilegedConfigObject::GrantDeferredPrivileges() {
  // The flag must be down before the first grant is added, because AddPrivilege calls this method
  // while it is up. Clearing it here also covers an object without a configuration, for which
  // GrantDefaultPrivileges returns early.
  FDefaultGrantsDeferred = false;
  GrantDefaultPrivileges();
}

void TKVRPrivilegedConfigObject::GrantOwnerPrivileges() {
  GrantAllPrivileges(Config() ? Config()->SystemUser() : nullptr, Owner());
}

namespace {

// Whether GrantTo is the configuration's user or role of its name (error 401 otherwise).
void CheckKnownGrantee(TKVRConfig* Config, TKVRAuthorization* GrantTo) {
  TKVRAuthorizations& Known = Config->Authorizations();
  if (!GrantTo) Known.NameNotFoundError(u"");
  // The pointer is compared, not just the name: a different object that carries a known name is
  // refused as well.
  if (Known.FindByName(GrantTo->Name(), false) != GrantTo) Known.NameNotFoundError(GrantTo->Name());
}

}  // namespace

void TKVRPrivilegedConfigObject::GrantPrivilege(TKVRUser* EffectiveUser, TKVRAuthorization* GrantTo,
                                                int32_t PrivilegeToGrant) {
  // A grantee the configuration does not know would hold a privilege that nobody can see or revoke
  // by name.
  if (Config())
    CheckKnownGrantee(Config(), GrantTo);
  else if (!GrantTo)
    return;
  AddPrivilege(EffectiveUser, GrantTo, PrivilegeToGrant);
}

void TKVRPrivilegedConfigObject::AddPrivilege(TKVRUser* EffectiveUser, TKVRAuthorization* GrantTo,
                                              int32_t PrivilegeToGrant) {
  // Deferred grants enter the list first; otherwise this one would make the list non-empty, and
  // the duplicate test below would miss the defaults.
  if (FDefaultGrantsDeferred) GrantDeferredPrivileges();
  // Kinds are bits of a set only from 0 to 31; any other is searched for.
  const bool InSet = PrivilegeToGrant >= 0 && PrivilegeToGrant < 32;
  TKVRFreshGrants::TGrantee* Fresh = FFreshGrants && GrantTo && InSet ? FFreshGrants->Find(GrantTo) : nullptr;
  // Granting a kind the holder already has does nothing, and the first grantor stays recorded. The
  // test uses the fresh table when there is one, else a search of the list.
  if (Fresh ? PrivilegeInSet(Fresh->Kinds, PrivilegeToGrant) : FindPrivilege(PrivilegeToGrant, GrantTo) >= 0) return;
  auto Privilege = std::make_unique<TKVRPrivilege>(Config());
  Privilege->SetNumber(PrivilegeToGrant);
  Privilege->SetGrantedTo(GrantTo);
  Privilege->SetGrantedBy(EffectiveUser);
  // The search above is the list's own check of the same kind and grantee.
  FPrivileges->FSearched = true;
  // If Add fails, Privilege still owns the object and frees it, and FSearched is reset so that
  // later additions are checked again.
  try {
    FPrivileges->Add(Privilege.get());
  } catch (...) {
    FPrivileges->FSearched = false;
    throw;
  }
  FPrivileges->FSearched = false;
  // The list holds the pointer now, so ownership passes to it only after Add has succeeded.
  Privilege.release();
  // Noted after the Add, so a failed one does not count as granted.
  if (Fresh) IncludePrivilege(Fresh->Kinds, PrivilegeToGrant);
  ResetEffectivePrivileges();
}

void TKVRPrivilegedConfigObject::GrantPrivileges(TKVRUser* EffectiveUser, TKVRAuthorization* GrantTo, int32_t First,
                                                 int32_t Last) {
  // The grantee is checked once for the whole range: granting changes no user or role.
  if (Config())
    CheckKnownGrantee(Config(), GrantTo);
  else if (!GrantTo)
    return;
  // Both ends are included: First equal to Last grants one kind, and First above Last grants none.
  for (int32_t Kind = First; Kind <= Last; ++Kind) AddPrivilege(EffectiveUser, GrantTo, Kind);
}

void TKVRPrivilegedConfigObject::GrantAllPrivileges(TKVRUser* EffectiveUser, TKVRAuthorization* GrantTo) {
  // Relies on the kinds being consecutive numbers from prSelect to prExecute; RevokeAllPrivileges
  // walks the same range.
  GrantPrivileges(EffectiveUser, GrantTo, prSelect, prExecute);
}

void TKVRPrivilegedConfigObject::GrantRestrictedPrivileges(TKVRUser* EffectiveUser, TKVRAuthorization* GrantTo) {
  GrantPrivileges(EffectiveUser, GrantTo, prSelect, prDelete);
}

void TKVRPrivilegedConfigObject::RevokePrivilege(TKVRAuthorization* WasGrantedTo, int32_t PrivilegeToRevoke) {
  // The search goes through GrantedList(), so a default grant that was still deferred can be
  // revoked too.
  const int32_t Pos = FindPrivilege(PrivilegeToRevoke, WasGrantedTo);
  if (Pos < 0) return;
  // Takes ownership before the entry leaves the list; the privilege is freed when the method
  // returns, after Delete has let go of it.
  std::unique_ptr<TKVRConfigObject> Revoked(FPrivileges->Objects(Pos));
  FPrivileges->Delete(Pos);
  ResetEffectivePrivileges();
}

void TKVRPrivilegedConfigObject::RevokeAllPrivileges(TKVRAuthorization* WasGrantedTo) {
  for (int32_t Kind = prSelect; Kind <= prExecute; ++Kind) RevokePrivilege(WasGrantedTo, Kind);
}

// Answers the position in the list, or -1. Holders are compared by name, so no grantee has to be
// resolved.
int32_t TKVRPrivilegedConfigObject::FindPrivilege(int32_t Number, const TKVRAuthorization* Authorization) const {
  if (!Authorization) return -1;
  // The grantee's name is derived only when a privilege of the kind is there at all.
  std::u16string Name;
  bool Named = false;
  const TKVRPrivileges& List = GrantedList();
  for (int32_t I = 0; I < List.Count(); ++I) {
    const TKVRPrivilege* Privilege = List.GetPrivilege(I);
    if (Privilege->Number() != Number) continue;
    if (!Named) {
      Name = Authorization->Name();
      Named = true;
    }
    if (SameTextNoLocale(Privilege->GrantedToName(), Name)) return I;
  }
  return -1;
}

namespace {
std::atomic<uint32_t> Generation{1};
}  // namespace

uint32_t PrivilegeGeneration() { return Generation.load(std::memory_order_acquire); }
// One step outdates the cached set of every object at once, since each compares the generation it
// stored with the current one; no object has to be visited.
void AdvancePrivilegeGeneration() { Generation.fetch_add(1, std::memory_order_acq_rel); }

void TKVRPrivilegedConfigObject::ResetEffectivePrivileges() {
  FEffectiveUserID = 0;
  FEffectivePrivilegesSet = false;
  FEffectivePrivileges = 0;
}

void TKVRPrivilegedConfigObject::UpdateEffectivePrivileges(TKVRUser* User) {
  const int32_t UserID = User ? User->ID() : 0;
  // Roles held come from the configuration, the grants from this object's own file: a change to
  // either moves the generation.
  const uint32_t Now = PrivilegeGeneration();
  // The cached set is valid for one user at one generation; a change of either one, or a reset,
  // forces a new pass over the grants.
  if (FEffectivePrivilegesSet && FEffectiveUserID == UserID && FEffectiveGeneration == Now) return;
  FEffectivePrivilegesSet = true;
  FEffectiveUserID = UserID;
  FEffectiveGeneration = Now;
  FEffectivePrivileges = 0;
  // Without a user the set stays empty, so every privilege check fails.
  if (!User) return;
  const TKVRPrivilege* Previous = nullptr;
  // Grants come in runs to one holder: whether it is User or a role User holds is asked once a run.
  const TKVRAuthorization* LastHolder = nullptr;
  bool LastCounts = false;
  const TKVRPrivileges& List = GrantedList();
  for (int32_t I = 0; I < List.Count(); ++I) {
    TKVRPrivilege* Privilege = List.GetPrivilege(I);
    // Most privileges are granted to several holders: one that already counts needs no second look.
    if (PrivilegeInSet(FEffectivePrivileges, Privilege->Number())) continue;
    TKVRAuthorization* Holder = Privilege->GrantedToAfter(Previous);
    Previous = Privilege;
    if (!Holder) continue;
    // For a run of grants to one role, HasBeenGrantedRole is asked at the first and LastCounts
    // answers for the rest.
    if (Holder == LastHolder) {
      if (LastCounts) IncludePrivilege(FEffectivePrivileges, Privilege->Number());
      continue;
    }
    // Stays false for a holder that is neither a user nor a role. The exact types are tried first;
    // the dynamic casts after them catch derived classes.
    bool Counts = false;
    // Holders are users and roles of exactly these classes: told apart without a dynamic cast.
    const std::type_info& HolderType = typeid(*Holder);
    if (HolderType == typeid(TKVRUser))
      Counts = static_cast<TKVRUser*>(Holder)->ID() == UserID;
    else if (HolderType == typeid(TKVRRole))
      Counts = User->HasBeenGrantedRole(static_cast<TKVRRole*>(Holder));
    else if (auto* HolderUser = dynamic_cast<TKVRUser*>(Holder))
      Counts = HolderUser->ID() == UserID;
    else if (auto* HolderRole = dynamic_cast<TKVRRole*>(Holder))
      Counts = User->HasBeenGrantedRole(HolderRole);
    LastHolder = Holder;
    LastCounts = Counts;
    if (Counts) IncludePrivilege(FEffectivePrivileges, Privilege->Number());
  }
}

// Replaces the cached set when the user differs from the last one asked about, so checks that
// alternate between two users walk the grants each time.
bool TKVRPrivilegedConfigObject::CheckPrivilege(TKVRUser* EffectiveUser, int32_t PrivilegeToCheck) {
  UpdateEffectivePrivileges(EffectiveUser);
  return PrivilegeInSet(FEffectivePrivileges, PrivilegeToCheck);
}

bool TKVRPrivilegedConfigObject::ObjectVisible(TKVRUser* EffectiveUser) {
  CheckDynamicCreation();
  UpdateEffectivePrivileges(EffectiveUser);
  // Either kind is enough to see the object; a user holding only other kinds does not see it.
  return PrivilegeInSet(FEffectivePrivileges, prSelect) || PrivilegeInSet(FEffectivePrivileges, prExecute);
}

void TKVRPrivilegedConfigObject::CheckDynamicCreation() {
  if (FDynamicCreation && !FDynamicallyCreated) CreateDynamically();
}

void TKVRPrivilegedConfigObject::SetSystemObject(bool Value) {
  // Which grants are the defaults depends on the flag.
  GrantedList();
  TKVRLockableConfigObject::SetSystemObject(Value);
  // The list carries its own copy of the flag and has to be kept in step with the object.
  FPrivileges->SetSystemObject(Value);
}

void TKVRPrivilegedConfigObject::SetTemporary(bool Value) {
  // Deferred grants are made under the flags they were deferred under.
  GrantedList();
  TKVRLockableConfigObject::SetTemporary(Value);
  FPrivileges->SetTemporary(Value);
}

void TKVRPrivilegedConfigObject::SetTemporaryForSession(bool Value) {
  // As with the other flags, deferred grants are made before the change.
  GrantedList();
  TKVRLockableConfigObject::SetTemporaryForSession(Value);
  FPrivileges->SetTemporaryForSession(Value);
}

void TKVRPrivilegedConfigObject::ResetReferences() {
  // The deferred grants name the owner as it resolves now.
  GrantedList();
  TKVRLockableConfigObject::ResetReferences();
  ResetEffectivePrivileges();
  FOwner = nullptr;
}

void TKVRPrivilegedConfigObject::UpdateDependency(TKVRConfigObject* Source) {
  if (NamesAuthorization(Source, FOwnerName)) Source->Dependencies().Add(this);
  GrantedList().UpdateDependency(Source);
}

void TKVRPrivilegedConfigObject::AlterDependency(TKVRConfigObject* Source, std::u16string_view NewName) {
  // The grants must exist before the rename, so that the list's AlterDependency below finds and
  // renames them with the rest.
  GrantedList();
  if (NamesAuthorization(Source, FOwnerName)) {
    FOwnerName = NewName;
    SetModified(true);
  }
  FPrivileges->AlterDependency(Source, NewName);
}

void TKVRPrivilegedConfigObject::DropDependency(TKVRConfigObject* Source) {
  if (!dynamic_cast<TKVRAuthorization*>(Source)) return;
  // Deferred grants to the dropped user or role must be in the list before the loop can remove
  // them.
  GrantedList();
  if (NamesAuthorization(Source, FOwnerName)) {
    FOwnerName = SystemUserName(Config());
    FOwner = nullptr;
    SetModified(true);
  }
  // Runs backwards because Delete moves later entries down: after entry 1 of three is removed, the
  // former entry 2 sits at 1 and has already been handled.
  for (int32_t I = FPrivileges->Count() - 1; I >= 0; --I) {
    TKVRPrivilege* Privilege = FPrivileges->GetPrivilege(I);
    if (NamesAuthorization(Source, Privilege->GrantedToName())) {
      // Frees the privilege at the end of this branch, after Delete has taken it out of the list.
      std::unique_ptr<TKVRConfigObject> Dropped(Privilege);
      FPrivileges->Delete(I);
    } else {
      // Grants held by others stay; where the dropped user made them, System becomes the grantor.
      Privilege->DropDependency(Source);
    }
  }
  // The cached set may still include kinds from the removed grants.
  ResetEffectivePrivileges();
}

int64_t TKVRPrivilegedConfigObject::GetMemorySize() const {
  // Deferred grants are made here as well, so the size includes them although the method is const.
  return TKVRLockableConfigObject::GetMemorySize() + StrByteLength(FOwnerName) + GrantedList().MemorySize();
}

int32_t TKVRPrivilegedConfigObject::GetMemoryCount() const {
  return TKVRLockableConfigObject::GetMemoryCount() + GrantedList().MemoryCount();
}

void TKVRPrivilegedConfigObject::Reset() {
  TKVRLockableConfigObject::Reset();
  GrantedList().Reset();
}

void TKVRPrivilegedConfigObject::Assign(const TKVRConfigObject& FromObject, bool CopyReferences) {
  TKVRLockableConfigObject::Assign(FromObject, CopyReferences);
  if (const auto* From = dynamic_cast<const TKVRPrivilegedConfigObject*>(&FromObject)) {
    FOwnerName = From->FOwnerName;
    // The owner is resolved again by name in this object's own configuration; the source's pointer
    // may belong to another one.
    FOwner = nullptr;
    // The list's items are assigned in place: the deferred grants must be there first.
    GrantedList().Assign(From->GrantedList(), CopyReferences);
  }
}

void TKVRPrivilegedConfigObject::Save(TKVRMemoryStream& Stream, bool CRCOnly) {
  TKVRLockableConfigObject::Save(Stream, CRCOnly);
  // Owner and grants stay out of the checksum, so changing them does not alter it.
  if (CRCOnly) return;
  GrantedList();
  // From VersionOf(200) on the owner is stored by name, before that by user ID; Load makes the
  // same choice and must stay in step.
  if (ConfigVersion() >= VersionOf(200)) {
    if (FOwnerName.empty())
      if (TKVRUser* OwnerUser = Owner()) FOwnerName = OwnerUser->Name();
    Stream.WriteString(FOwnerName);
  } else {
    TKVRUser* OwnerUser = Owner();
    // When no owner can be resolved, the ID read earlier is written back unchanged.
    Stream.WriteInteger(OwnerUser ? OwnerUser->ID() : FOwnerID);
  }
  FPrivileges->Save(Stream, CRCOnly);
}

void TKVRPrivilegedConfigObject::Load(TKVRMemoryStream& Stream) {
  TKVRLockableConfigObject::Load(Stream);
  if (ConfigVersion() >= VersionOf(200)) {
    Stream.ReadString(FOwnerName);
  } else {
    FOwnerID = Stream.ReadInteger();
    // Name and pointer must both be cleared, or Owner() would answer from them and ignore the ID
    // just read.
    FOwnerName.clear();
    FOwner = nullptr;
    // Turns the ID into a name at once, so the configuration's users must already be there.
    Owner();
  }
  // A load merges into the items there: the deferred grants must be there first.
  GrantedList().Load(Stream);
}

void TKVRPrivilegedConfigObject::Validate() {
  TKVRLockableConfigObject::Validate();
  // Default grants still deferred name known users and roles: they are valid when made.
  FPrivileges->Validate();
}

// ---- Privileged lists ----

TKVRPrivilegedConfigObject* TKVRPrivilegedConfigObjects::GetNewObject(TKVRUser* OwnerUser) {
  // The new object takes its parent and flags from the list but is not added to it here.
  TKVRPrivilegedConfigObject* Item = CreateOwnedObject(OwnerUser);
  if (!Item) return nullptr;
  Item->SetParent(this);
  Item->SetSystemObject(SystemObject());
  Item->SetTemporary(Temporary());
  Item->SetTemporaryForSession(TemporaryForSession());
  return Item;
}

TKVRPrivilegedConfigObject* TKVRPrivilegedConfigObjects::CheckFound(TKVRConfigObject* Found, TKVRUser* EffectiveUser,
                                                                    bool RaiseException, int32_t SearchID,
                                                                    std::u16string_view SearchName) {
  // The cast is unchecked, so the list may hold only privileged objects; a null Found stays null.
  auto* Object = static_cast<TKVRPrivilegedConfigObject*>(Found);
  if (!Object) return nullptr;
  Object->CheckDynamicCreation();
  // An object the user may not see gives the same error as a missing one, so the error does not
  // reveal that it exists. The test needs both a user and RaiseException; without either, the
  // object is returned untested and the caller has to check visibility itself.
  if (EffectiveUser && RaiseException && !Object->ObjectVisible(EffectiveUser)) {
    // An empty name means the search was by ID, so the error names the ID.
    if (SearchName.empty()) IDNotFoundError(SearchID);
    NameNotFoundError(SearchName);
  }
  return Object;
}

TKVRPrivilegedConfigObject* TKVRPrivilegedConfigObjects::FindByID(int32_t SearchID, TKVRUser* EffectiveUser,
                                                                  bool RaiseException) {
  return CheckFound(TKVRConfigObjects::FindByID(SearchID, true), EffectiveUser, RaiseException, SearchID, {});
}

TKVRPrivilegedConfigObject* TKVRPrivilegedConfigObjects::FindByName(std::u16string_view SearchName,
                                                                    TKVRUser* EffectiveUser, bool RaiseException) {
  return CheckFound(TKVRConfigObjects::FindByName(SearchName, RaiseException), EffectiveUser, RaiseException, 0,
                    SearchName);
}

TKVRPrivilegedConfigObject* TKVRPrivilegedConfigObjects::CheckFoundByName(TKVRConfigObject* Found,
                                                                          std::u16string_view SearchName,
                                                                          TKVRUser* EffectiveUser,
                                                                          bool RaiseException) {
  // Serves callers that have already searched: a null Found raises the error here, since
  // CheckFound would simply return nullptr.
  if (!Found && RaiseException) NameNotFoundError(SearchName);
  return CheckFound(Found, EffectiveUser, RaiseException, 0, SearchName);
}

TKVRPrivilegedConfigObject* TKVRPrivilegedConfigObjects::FindByInternalName(std::u16string_view SearchName,
                                                                            TKVRUser* EffectiveUser,
                                                                            bool RaiseException) {
  return CheckFound(TKVRConfigObjects::FindByInternalName(SearchName, RaiseException), EffectiveUser,
                    RaiseException, 0, SearchName);
}

}  // namespace kvr
