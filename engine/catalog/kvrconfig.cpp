/*
 * Builds and maintains the root of the configuration: twelve owned lists, the built-in users,
 * roles, databases and store, and the counters and slots other objects draw on. The constructor
 * makes the lists first and then fills in the built-in objects, which are also kept as plain
 * pointers for quick comparison while the lists own them. Assign, Save and Load then carry the
 * state between configurations and streams, and all three depend on one fixed order of lists. ID
 * and lock slot requests read the current lists or counter, and events go to handlers that may be
 * unset.
 */
#include "engine/catalog/kvrconfig.h"

#include <limits>
#include <memory>

#include "engine/base/kvrbitmap.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"

namespace kvr {

namespace {
// Adds a new object to List; the list owns it afterwards, and nothing leaks when adding fails.
template <class T>
T* AddNew(TKVRConfigObjects& List, std::unique_ptr<T> Object) {
  // The pointer is released only after Add has returned; released earlier, the object would have
  // no owner if Add threw.
  List.Add(Object.get());
  return Object.release();
}

// The lowest slot from 1 up that no item of List uses (Slot gives an item's slot); 0 when all
// SlotCount are taken.
template <class F>
int32_t LowestFreeSlot(const TKVRConfigObjects& List, int32_t SlotCount, F Slot) {
  TKVRBitmap Used;
  Used.SetBitCount(SlotCount);
  for (int32_t I = 0; I < List.Count(); ++I) {
    const int32_t Value = Slot(List.Objects(I));
    // Slots outside 1 to SlotCount are ignored, so an item still at 0 takes no place, and two
    // items with the same slot just set the same bit.
    if (Value > 0 && Value <= SlotCount) Used.SetBit(Value);
  }
  // With slots 1, 2 and 4 in use the search gives 3.
  int32_t Free = 0;
  // Full shows up in two ways, no clear bit found or one found beyond SlotCount, and both become
  // 0, which callers must not take for a usable slot.
  if (!Used.NextBitClear(Free) || Free > SlotCount) return 0;
  return Free;
}
}  // namespace

TKVRConfig::TKVRConfig(TKVRConfig* OwnerConfig, std::u16string_view InitialAdminPassword)
    : TKVRLockableConfigObject(OwnerConfig) {
  // GetNextID increments before it returns, so with the counter at 2 the first ID it hands out is
  // 3; 1 is the configuration's own.
  SetID(1);
  FLastID = 2;
  // The parameter is generic, so each list keeps its concrete pointer type and can be moved into
  // its own field with the parent already set.
  auto MakeList = [this](auto List) {
    List->SetParent(this);
    return List;
  };
  FDataTypes = MakeList(std::make_unique<TKVRDataTypes>(this));
  FCollations = MakeList(std::make_unique<TKVRCollations>(this));
  FModules = MakeList(std::make_unique<TKVRModules>(this));
  FTextFilters = MakeList(std::make_unique<TKVRTextFilters>(this));
  FWordGenerators = MakeList(std::make_unique<TKVRWordGenerators>(this));
  FMigrators = MakeList(std::make_unique<TKVRMigrators>(this));
  FAuthorizations = MakeList(std::make_unique<TKVRAuthorizations>(this));
  FUsers = MakeList(std::make_unique<TKVRUsers>(this));
  FRoles = MakeList(std::make_unique<TKVRRoles>(this));
  FDatabases = MakeList(std::make_unique<TKVRDatabaseContainers>(this));
  FJobs = MakeList(std::make_unique<TKVRJobs>(this));
  FStores = MakeList(std::make_unique<TKVRStores>(this));
  // Must stay last: it adds to the word generator, user, role, database and store lists and
  // searches the users for free lock slots.
  CreateBuiltInObjects(InitialAdminPassword);
}

TKVRConfig::~TKVRConfig() = default;

// The order matters. The System user and both roles must exist before the Administrator, the
// databases and the store, because grants and constructors below take their pointers. Each object
// is set up completely before it enters its list.
void TKVRConfig::CreateBuiltInObjects(std::u16string_view InitialAdminPassword) {
  auto Generator = std::make_unique<TKVRWordGenerator>(this);
  Generator->SetSystemObject(true);
  Generator->SetName(u"Default");
  Generator->SetDescription(u"Default Word Generator");
  FDefaultWordGenerator = AddNew(*FWordGenerators, std::move(Generator));

  auto System = std::make_unique<TKVRUser>(this);
  System->SetSystemObject(true);
  System->SetName(u"System");
  System->SetDescription(u"System User");
  System->SetLockSlot(GetNewUserLockSlot());
  FSystemUser = AddNew(*FUsers, std::move(System));

  auto Admins = std::make_unique<TKVRRole>(this);
  Admins->SetSystemObject(true);
  Admins->SetName(u"Administrators");
  Admins->SetDescription(u"Administrators Role");
  FAdminRole = AddNew(*FRoles, std::move(Admins));

  auto Public = std::make_unique<TKVRRole>(this);
  Public->SetSystemObject(true);
  Public->SetName(u"Public");
  Public->SetDescription(u"Public Role");
  FPublicRole = AddNew(*FRoles, std::move(Public));

  // The one object made here that is not marked as a system object. A stored configuration may
  // lack it, so FAdminUser can be null after Load or Assign.
  auto Admin = std::make_unique<TKVRUser>(this);
  Admin->SetName(u"Administrator");
  Admin->SetDescription(u"Administrator User");
  Admin->SetPassword(InitialAdminPassword);
  // The search sees only users already in the list. System was added with slot 1, so this gives 2;
  // asked before that addition, it would give 1 again.
  Admin->SetLockSlot(GetNewUserLockSlot());
  // IsAdministrator looks for this role and does not compare with FAdminUser, so the account's
  // rights rest on this grant.
  Admin->GrantRole(FSystemUser, FAdminRole);
  FAdminUser = AddNew(*FUsers, std::move(Admin));

  auto ConfigDb = std::make_unique<TKVRDatabaseContainer>(this, FSystemUser);
  ConfigDb->SetSystemObject(true);
  ConfigDb->SetReadOnly(true);
  ConfigDb->SetName(u"Configuration");
  ConfigDb->SetDescription(u"Configuration Database");
  ConfigDb->GrantDefaultPrivileges();
  // The Public role gets the select privilege alone here, while the cursor cache below grants it
  // everything.
  ConfigDb->GrantPrivilege(FSystemUser, FPublicRole, prSelect);
  ConfigDb->SetSessionIsolation(true);
  FConfigDatabase = AddNew(*FDatabases, std::move(ConfigDb));

  auto CacheDb = std::make_unique<TKVRDatabaseContainer>(this, FSystemUser);
  CacheDb->SetSystemObject(true);
  CacheDb->SetName(u"__Cursor__Cache");
  CacheDb->SetDescription(u"Cached Cursors Database");
  CacheDb->GrantDefaultPrivileges();
  // GrantAllPrivileges of the database kind: every privilege a database knows.
  CacheDb->GrantAllPrivileges(FSystemUser, FPublicRole);
  CacheDb->SetSessionIsolation(true);
  FCacheDatabase = AddNew(*FDatabases, std::move(CacheDb));

  auto TempStore = std::make_unique<TKVRStore>(this, FSystemUser);
  TempStore->SetSystemObject(true);
  TempStore->SetTemporary(true);
  TempStore->SetName(u"__Temp_Files");
  TempStore->SetDescription(u"Temporary Files Store");
  TempStore->GrantDefaultPrivileges();
  FTemporaryStore = AddNew(*FStores, std::move(TempStore));
}

// Setting the version already held does not mark the configuration modified.
void TKVRConfig::SetVersion(Currency Value) {
  if (Value == FVersion) return;
  FVersion = Value;
  FModified = true;
}

// The pointers are borrowed: the configuration keeps ownership, and callers must not hold them
// beyond its lifetime.
std::vector<TKVRConfigObjects*> TKVRConfig::ModuleReferencingLists() const {
  return {FDatabases.get(), FTextFilters.get(), FWordGenerators.get(), FMigrators.get()};
}

std::vector<TKVRConfigObjects*> TKVRConfig::AuthorizationReferencingLists() const {
  return {FUsers.get(), FRoles.get(), FDatabases.get(), FJobs.get(), FStores.get()};
}

// This and the other forwarding methods do nothing when their handler is unset, so a configuration
// works without a host attached.
void TKVRConfig::DoObjectRemoved(TKVRConfigObject* ConfigObject) {
  if (OnObjectRemoved) OnObjectRemoved(ConfigObject);
}
void TKVRConfig::DoBeginReadCatalog(TKVRDatabaseContainer* Database) {
  if (OnBeginReadCatalog) OnBeginReadCatalog(Database);
}
void TKVRConfig::DoEndReadCatalog(TKVRDatabaseContainer* Database) {
  if (OnEndReadCatalog) OnEndReadCatalog(Database);
}
void TKVRConfig::DoBeginUpdateCatalog(TKVRDatabaseContainer* Database) {
  if (OnBeginUpdateCatalog) OnBeginUpdateCatalog(Database);
}
void TKVRConfig::DoCancelUpdateCatalog(TKVRDatabaseContainer* Database) {
  if (OnCancelUpdateCatalog) OnCancelUpdateCatalog(Database);
}
void TKVRConfig::DoEndUpdateCatalog(TKVRDatabaseContainer* Database) {
  if (OnEndUpdateCatalog) OnEndUpdateCatalog(Database);
}

void TKVRConfig::DoModuleLoad(TKVRModule* Module) {
  if (OnModuleLoad) OnModuleLoad(Module);
}
void TKVRConfig::DoModuleUnload(TKVRModule* Module) {
  if (OnModuleUnload) OnModuleUnload(Module);
}
void TKVRConfig::DoModuleLoadError(TKVRModule* Module, const std::exception& LoadException) {
  if (OnModuleLoadError) OnModuleLoadError(Module, LoadException);
}
// Without a handler DataSize keeps the value the caller passed in.
void TKVRConfig::DoModuleCallback(TKVRModule* Module, int32_t ID, std::intptr_t Data, int32_t& DataSize) {
  if (OnModuleCallback) OnModuleCallback(Module, ID, Data, DataSize);
}

void TKVRConfig::UnloadAllModules() {
  for (int32_t I = 0; I < FModules->Count(); ++I) FModules->GetModule(I)->ReleaseLibrary(true);
}

// The counter is saved with the configuration, so taking an ID marks it modified; if the new value
// were not stored, a reload could give the same ID out twice. The highest ID given is 2147483647,
// after which each call throws and leaves the counter unchanged.
int32_t TKVRConfig::GetNextID() {
  // Restarting the counter would hand out IDs that objects still carry.
  if (FLastID == std::numeric_limits<int32_t>::max())
    throw EKVRException(KVR_ERROR_MAXIMUM_REACHED,
                        FormatString(SKVRErrorMaximumReached, u"object ID", FLastID));
  const int32_t Result = ++FLastID;
  FModified = true;
  return Result;
}

// Without a handler the result is an empty string, not an error.
std::u16string TKVRConfig::GetCollationName(int32_t Collation) const {
  return OnGetCollationName ? OnGetCollationName(Collation) : std::u16string();
}

std::u16string TKVRConfig::GetInformationCollationName(int32_t Collation) const {
  return OnGetInformationCollationName ? OnGetInformationCollationName(Collation) : std::u16string();
}

// No user means no administrator. The System user passes by pointer identity without needing the
// role, so the System object of another configuration does not match here.
bool TKVRConfig::IsAdministrator(const TKVRUser* EffectiveUser) const {
  if (!EffectiveUser) return false;
  return EffectiveUser == FSystemUser || EffectiveUser->HasBeenGrantedRole(FAdminRole);
}

// Rebuilds the list from scratch, users first and then roles, from the very objects those lists
// hold. The null tests matter because the constructor makes this list before the users and roles.
void TKVRConfig::RefreshAuthorizations() {
  if (!FAuthorizations) return;
  FAuthorizations->Clear();
  if (FUsers)
    for (int32_t I = 0; I < FUsers->Count(); ++I) FAuthorizations->Add(FUsers->Objects(I));
  if (FRoles)
    for (int32_t I = 0; I < FRoles->Count(); ++I) FAuthorizations->Add(FRoles->Objects(I));
}

// Nothing is reserved: until a user carrying the returned slot is in the list, a second call gives
// the same number. The same holds for stores, jobs and modules below.
int32_t TKVRConfig::GetNewUserLockSlot() const {
  return LowestFreeSlot(*FUsers, KVRMaxUsers,
                        [](TKVRConfigObject* Item) { return static_cast<TKVRUser*>(Item)->LockSlot(); });
}

int32_t TKVRConfig::GetNewStoreLockSlot() const {
  return LowestFreeSlot(*FStores, KVRMaxStores,
                        [](TKVRConfigObject* Item) { return static_cast<TKVRStore*>(Item)->LockSlot(); });
}

int32_t TKVRConfig::GetNewJobLockSlot() const {
  return LowestFreeSlot(*FJobs, KVRMaxJobs,
                        [](TKVRConfigObject* Item) { return static_cast<TKVRJob*>(Item)->LockSlot(); });
}

int32_t TKVRConfig::GetNewModuleLockSlot() const {
  return LowestFreeSlot(*FModules, KVRMaxModules,
                        [](TKVRConfigObject* Item) { return static_cast<TKVRModule*>(Item)->LockSlot(); });
}

int64_t TKVRConfig::GetMemorySize() const {
  int64_t Size = TKVRLockableConfigObject::GetMemorySize() + StrByteLength(FPath);
  // The element type is written out because the twelve pointers have different types, from which
  // none could be deduced.
  for (const TKVRConfigObjects* List : std::initializer_list<const TKVRConfigObjects*>{
           FUsers.get(), FRoles.get(), FDataTypes.get(), FCollations.get(), FModules.get(), FTextFilters.get(),
           FWordGenerators.get(), FMigrators.get(), FAuthorizations.get(), FDatabases.get(), FJobs.get(), FStores.get()})
    Size += List->MemorySize();
  return Size;
}

int32_t TKVRConfig::GetMemoryCount() const {
  // Starts at 1 for the configuration itself.
  int32_t Count = 1;
  for (const TKVRConfigObjects* List : std::initializer_list<const TKVRConfigObjects*>{
           FUsers.get(), FRoles.get(), FDataTypes.get(), FCollations.get(), FModules.get(), FTextFilters.get(),
           FWordGenerators.get(), FMigrators.get(), FAuthorizations.get(), FDatabases.get(), FJobs.get(), FStores.get()})
    Count += List->MemoryCount();
  return Count;
}

void TKVRConfig::Reset() {
  TKVRLockableConfigObject::Reset();
  FTextFilters->Reset();
  FWordGenerators->Reset();
  FUsers->Reset();
  FRoles->Reset();
  FDatabases->Reset();
  FJobs->Reset();
  FStores->Reset();
  // Modules come after the databases, text filters and word generators, which
  // ModuleReferencingLists names as referring to them.
  FModules->Reset();
}

void TKVRConfig::Validate() {
  TKVRLockableConfigObject::Validate();
  FUsers->Validate();
  FRoles->Validate();
  FDatabases->Validate();
  FJobs->Validate();
  FStores->Validate();
  FModules->Validate();
}

// This order is the stream layout: Save writes it, Load must read the same sequence, and Assign
// pairs two configurations by index. Data types, collations and authorizations are left out, so
// they are neither stored nor copied.
std::vector<TKVRConfigObjects*> TKVRConfig::StoredLists() const {
  return {FTextFilters.get(), FWordGenerators.get(), FMigrators.get(), FUsers.get(), FRoles.get(),
          FDatabases.get(),   FJobs.get(),           FStores.get(),     FModules.get()};
}

void TKVRConfig::Assign(const TKVRConfigObject& FromObject, bool CopyReferences) {
  TKVRLockableConfigObject::Assign(FromObject, CopyReferences);
  const auto* From = dynamic_cast<const TKVRConfig*>(&FromObject);
  // The base part has already been assigned when the source is another kind of object; only the
  // rest is skipped.
  if (!From || From == this) return;
  FVersion = From->FVersion;
  // The counter travels with the objects, so later IDs do not repeat those just copied.
  FLastID = From->FLastID;
  const std::vector<TKVRConfigObjects*> Mine = StoredLists();
  const std::vector<TKVRConfigObjects*> Theirs = From->StoredLists();
  for (size_t I = 0; I < Mine.size(); ++I) Mine[I]->Assign(*Theirs[I], CopyReferences);
  // The Administrator is the user at the place the other configuration's has, if it has one.
  FAdminUser = nullptr;
  // Matching is by position, since the copies are different objects: if the source has its
  // Administrator at index 1, the user at index 1 here is taken. When the source has none, no
  // entry matches and the pointer stays null.
  for (int32_t I = 0; I < From->FUsers->Count() && I < FUsers->Count(); ++I)
    if (From->FUsers->Objects(I) == From->FAdminUser) FAdminUser = FUsers->GetUser(I);
  FModified = true;
}

void TKVRConfig::Save(TKVRMemoryStream& Stream, bool CRCOnly) {
  // The version goes first because Load needs it to know which lists follow.
  Stream.WriteCurrency(FVersion);
  Stream.WriteInteger(FLastID);
  for (TKVRConfigObjects* List : StoredLists()) List->Save(Stream, CRCOnly);
  FModified = false;
}

void TKVRConfig::Load(TKVRMemoryStream& Stream) {
  const Currency Stored = Stream.ReadCurrency();
  // Checked while still a local value, so if this throws, nothing here has changed yet.
  CheckVersion(Stored);
  FVersion = Stored;
  FLastID = Stream.ReadInteger();
  FTextFilters->Load(Stream);
  FWordGenerators->Load(Stream);
  // A list is read only if the stored version has it; otherwise the bytes of the next list would
  // be taken for it. The first test is strict, so VersionOf(102) itself has no migrators, while
  // 200 and 204 include their own version. At VersionOf(150) migrators are read, but stores and
  // modules keep their present contents.
  if (Stored > VersionOf(102)) FMigrators->Load(Stream);
  FUsers->Load(Stream);
  FRoles->Load(Stream);
  FDatabases->Load(Stream);
  FJobs->Load(Stream);
  if (Stored >= VersionOf(200)) FStores->Load(Stream);
  if (Stored >= VersionOf(204)) FModules->Load(Stream);
  // A stored configuration without the Administrator has dropped the one made here.
  bool AdminKept = false;
  // Only addresses are compared: loading the users may have destroyed the object, so FAdminUser
  // must not be dereferenced before this test.
  for (int32_t I = 0; I < FUsers->Count(); ++I) AdminKept = AdminKept || FUsers->Objects(I) == FAdminUser;
  if (!AdminKept) FAdminUser = nullptr;
  FModified = false;
}

// Together with the range below, this places the transaction lock at 4096 and read and write locks
// at 4097 to 8192, directly after it without overlap. Change offset and range together.
int32_t TKVRConfig::GetLockSpaceOffset(TKVRLockType LockType) const {
  if (LockType == ltRead || LockType == ltWrite) return 4097;
  return LockType == ltTransaction ? 4096 : 0;
}

int32_t TKVRConfig::GetLockSpaceRange(TKVRLockType LockType) const {
  if (LockType == ltRead || LockType == ltWrite) return 4096;
  return LockType == ltTransaction ? 1 : 0;
}

// Read and write locks share index 1 and the transaction lock has 0. Other types get -1, matching
// their range of 0, so the result must be tested before it is used as an index.
int32_t TKVRConfig::GetLockIndex(TKVRLockType LockType) const {
  if (LockType == ltRead || LockType == ltWrite) return 1;
  return LockType == ltTransaction ? 0 : -1;
}

}  // namespace kvr
