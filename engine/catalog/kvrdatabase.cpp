/*
 * Describes a database of the configuration and carries its locking, transactions and dependency
 * changes through to the catalog the engine has attached. Setters mark the object modified only
 * when the value really differs, and Save and Load keep the same field order. Dependency work runs
 * the privileged object's part first and then the catalog's, bracketed by events of the
 * configuration. Locking and transaction calls pair the container with the catalog's default
 * schema, so SetCatalog must have supplied a catalog before them. The rest builds SQL text, places
 * the database's locks and defines two information tables.
 */
#include "engine/catalog/kvrdatabase.h"

#include <array>

#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/sql/kvrsqlbuild.h"

namespace kvr {

namespace {
constexpr std::u16string_view CRLF = u"\r\n";

constexpr std::array<TKVRInfoColumn, 11> DatabasesColumns = {
    InfoVarChar(u"Name", 80, true),          InfoClob(u"Description", false),
    InfoClob(u"Attributes", false),          InfoVarChar(u"Path", 255, true),
    InfoTyped(u"InMemory", 4),               InfoTyped(u"EncryptedCatalog", 4),
    InfoVarChar(u"DefaultCollation", 80, true), InfoVarChar(u"CatalogCharacterSet", 30, true),
    InfoTyped(u"CatalogVersion", 9, 2),      InfoClob(u"CreateSQL", true),
    InfoClob(u"DropSQL", true)};
constexpr std::array<std::u16string_view, 1> NameIndex = {u"Name"};
constexpr TKVRInfoTable DatabasesTable = {u"Databases", DatabasesColumns, NameIndex};

// Fires an event of the configuration for a database, when both exist.
void Fire(TKVRConfig* Config, void (TKVRConfig::*Event)(TKVRDatabaseContainer*), TKVRDatabaseContainer* Database) {
  if (Config) (Config->*Event)(Database);
}
}  // namespace

// The session limit starts from the same constant that caps the number of databases, so changing
// KVRMaxDatabases also changes this default.
TKVRDatabaseContainer::TKVRDatabaseContainer(TKVRConfig* OwnerConfig, TKVRUser* OwnerUser)
    : TKVRPrivilegedConfigObject(OwnerConfig, OwnerUser), FMaxSessionCount(KVRMaxDatabases) {}

void TKVRDatabaseContainer::SetPath(std::u16string_view Value) {
  if (Value == FPath) return;
  FPath = Value;
  SetModified(true);
}

void TKVRDatabaseContainer::SetInMemory(bool Value) {
  if (Value == FInMemory) return;
  FInMemory = Value;
  SetModified(true);
}

void TKVRDatabaseContainer::SetEncryptedCatalog(bool Value) {
  if (Value == FEncryptedCatalog) return;
  FEncryptedCatalog = Value;
  SetModified(true);
}

void TKVRDatabaseContainer::SetDefaultCollation(int32_t Value) {
  if (Value == FDefaultCollation) return;
  FDefaultCollation = Value;
  SetModified(true);
}

void TKVRDatabaseContainer::SetMaxSessionCount(int32_t Value) {
  if (Value == FMaxSessionCount) return;
  FMaxSessionCount = Value;
  SetModified(true);
}

void TKVRDatabaseContainer::CatalogNotReadError() const {
  MetadataError(u"The catalog was not read properly", 0, 0);
  __builtin_unreachable();  // a metadata error always raises
}

// Turns a missing catalog into a metadata error, so callers get a reference they can use without a
// null check.
TKVRDatabaseCatalog& TKVRDatabaseContainer::ReadCatalog() const {
  if (!FCatalog) CatalogNotReadError();
  return *FCatalog;
}

// The catalog is fetched only after the begin event, so a handler that attaches it during that
// event is in time.
void TKVRDatabaseContainer::UpdateDependency(TKVRConfigObject* Source) {
  TKVRPrivilegedConfigObject::UpdateDependency(Source);
  Fire(Config(), &TKVRConfig::DoBeginReadCatalog, this);
  try {
    ReadCatalog().UpdateDependency(Source);
  } catch (...) {
    Fire(Config(), &TKVRConfig::DoEndReadCatalog, this);
    throw;
  }
  // The end event stands outside the try block: if its handler throws here, the event is not fired
  // a second time.
  Fire(Config(), &TKVRConfig::DoEndReadCatalog, this);
}

template <class F>
void TKVRDatabaseContainer::UpdateInCatalog(F Change) {
  // Fired outside the try block, so if the begin event itself throws, no cancel event follows.
  Fire(Config(), &TKVRConfig::DoBeginUpdateCatalog, this);
  try {
    Change(ReadCatalog());
    // Being inside the try block, a failure of the end event also leads to the cancel event.
    Fire(Config(), &TKVRConfig::DoEndUpdateCatalog, this);
  } catch (...) {
    // The catalog's update is undone; the caller sees the failure and must not go on as if the
    // user's or role's objects in this database had followed.
    Fire(Config(), &TKVRConfig::DoCancelUpdateCatalog, this);
    throw;
  }
}

void TKVRDatabaseContainer::AlterDependency(TKVRConfigObject* Source, std::u16string_view NewName) {
  TKVRPrivilegedConfigObject::AlterDependency(Source, NewName);
  UpdateInCatalog([&](TKVRDatabaseCatalog& Catalog) { Catalog.AlterDependency(Source, NewName); });
}

void TKVRDatabaseContainer::DropDependency(TKVRConfigObject* Source) {
  TKVRPrivilegedConfigObject::DropDependency(Source);
  UpdateInCatalog([&](TKVRDatabaseCatalog& Catalog) { Catalog.DropDependency(Source); });
}

int64_t TKVRDatabaseContainer::GetMemorySize() const {
  int64_t Size = TKVRPrivilegedConfigObject::GetMemorySize() + StrByteLength(FPath);
  if (FCatalog) Size += FCatalog->CatalogMemorySize();
  return Size;
}

int32_t TKVRDatabaseContainer::GetMemoryCount() const {
  int32_t Count = TKVRPrivilegedConfigObject::GetMemoryCount();
  if (FCatalog) Count += FCatalog->CatalogMemoryCount();
  return Count;
}

// The catalog link and session isolation are left as they are: neither is part of the stored form,
// and the link belongs to the container the engine attached it to.
void TKVRDatabaseContainer::Assign(const TKVRConfigObject& FromObject, bool CopyReferences) {
  TKVRPrivilegedConfigObject::Assign(FromObject, CopyReferences);
  if (const auto* From = dynamic_cast<const TKVRDatabaseContainer*>(&FromObject)) {
    FPath = From->FPath;
    FInMemory = From->FInMemory;
    FEncryptedCatalog = From->FEncryptedCatalog;
    FMaxSessionCount = From->FMaxSessionCount;
    FDefaultCollation = From->FDefaultCollation;
  }
}

// Load reads the fields back in exactly this order, with the session limit ahead of the collation
// although they are declared the other way round.
void TKVRDatabaseContainer::Save(TKVRMemoryStream& Stream, bool CRCOnly) {
  TKVRPrivilegedConfigObject::Save(Stream, CRCOnly);
  Stream.WriteString(FPath);
  Stream.WriteBoolean(FInMemory);
  Stream.WriteBoolean(FEncryptedCatalog);
  Stream.WriteInteger(FMaxSessionCount);
  Stream.WriteInteger(FDefaultCollation);
}

void TKVRDatabaseContainer::Load(TKVRMemoryStream& Stream) {
  TKVRPrivilegedConfigObject::Load(Stream);
  Stream.ReadString(FPath);
  FInMemory = Stream.ReadBoolean();
  // Up to version 106 the stream holds no such flag, so nothing may be read for it: a read would
  // shift the fields after it.
  FEncryptedCatalog = ConfigVersion() > VersionOf(106) ? Stream.ReadBoolean() : false;
  FMaxSessionCount = Stream.ReadInteger();
  // A record of version 203 ends with the session limit and gets collation 0.
  FDefaultCollation = ConfigVersion() >= VersionOf(204) ? Stream.ReadInteger() : 0;
}

// The session limit and default collation do not appear in the statement. With Restricted set, a
// path comes out as PATH '', which keeps the clause but hides the location.
std::u16string TKVRDatabaseContainer::GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly,
                                                   bool Restricted) {
  (void)IncludeDependentObjects;
  (void)DependentObjectsOnly;
  std::u16string Text = u"CREATE DATABASE " + QuoteIdentifier(StoredName()) + std::u16string(CRLF);
  if (FInMemory)
    Text += u"IN MEMORY";
  else
    Text += u"PATH " + QuoteString(Restricted ? std::u16string_view() : std::u16string_view(FPath), u'\'');
  Text += std::u16string(CRLF) + (FEncryptedCatalog ? u"ENCRYPTED CATALOG" : u"UNENCRYPTED CATALOG");
  const std::u16string Desc = TrimText(Description());
  if (!Desc.empty()) Text += std::u16string(CRLF) + u"DESCRIPTION " + QuoteString(Desc, u'\'');
  const std::u16string Attrs = TrimText(Attributes());
  if (!Attrs.empty()) Text += std::u16string(CRLF) + u"ATTRIBUTES " + QuoteString(Attrs, u'\'');
  return Text;
}

std::u16string TKVRDatabaseContainer::GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) {
  (void)IncludeDependentObjects;
  (void)DependentObjectsOnly;
  return u"DROP DATABASE " + QuoteIdentifier(StoredName());
}

// Transaction locks start at 16789505 and take 4096 places; 16789505 + 4096 = 16793601 is where
// read and write locks start, so the two spaces adjoin without overlapping. Shared and exclusive
// locks use one space, 4096 to 8191.
int32_t TKVRDatabaseContainer::GetLockSpaceOffset(TKVRLockType LockType) const {
  switch (LockType) {
    case ltShared:
    case ltExclusive:
      return 4096;
    case ltRead:
    case ltWrite:
      return 16793601;
    case ltTransaction:
      return 16789505;
    default:
      return 0;
  }
}

// Must stay in step with GetLockSpaceOffset: a transaction range wider than 4096 would run into
// the read and write locks.
int32_t TKVRDatabaseContainer::GetLockSpaceRange(TKVRLockType LockType) const {
  switch (LockType) {
    case ltShared:
    case ltExclusive:
    case ltTransaction:
      return 4096;
    case ltRead:
    case ltWrite:
      return 16777216;
    default:
      return 0;
  }
}

// The transaction index 4099 plus its range of 4096 gives 8195, the read and write index. Other
// lock kinds give -1 because 0 is already the index of shared and exclusive locks.
int32_t TKVRDatabaseContainer::GetLockIndex(TKVRLockType LockType) const {
  switch (LockType) {
    case ltShared:
    case ltExclusive:
      return 0;
    case ltRead:
    case ltWrite:
      return 8195;
    case ltTransaction:
      return 4099;
    default:
      return -1;
  }
}

// Fetching the catalog first makes a missing one fail before the container's own lock is taken.
void TKVRDatabaseContainer::Lock(TKVRLockType LockType) {
  TKVRDatabaseCatalog& Catalog = ReadCatalog();
  TKVRPrivilegedConfigObject::Lock(LockType);
  Catalog.LockDefaultSchema(LockType);
}

// Releases in the reverse order of Lock; a missing catalog raises before either lock is let go.
void TKVRDatabaseContainer::Unlock(TKVRLockType LockType) {
  ReadCatalog().UnlockDefaultSchema(LockType);
  TKVRPrivilegedConfigObject::Unlock(LockType);
}

void TKVRDatabaseContainer::IncTransactionLockCount() {
  TKVRDatabaseCatalog& Catalog = ReadCatalog();
  TKVRPrivilegedConfigObject::IncTransactionLockCount();
  Catalog.IncSchemaTransactionLockCount();
}

void TKVRDatabaseContainer::DecTransactionLockCount() {
  ReadCatalog().DecSchemaTransactionLockCount();
  TKVRPrivilegedConfigObject::DecTransactionLockCount();
}

// As in Lock, a missing catalog is noticed before the container's state changes.
void TKVRDatabaseContainer::StartTransaction() {
  TKVRDatabaseCatalog& Catalog = ReadCatalog();
  TKVRPrivilegedConfigObject::StartTransaction();
  Catalog.StartSchemaTransaction();
}

void TKVRDatabaseContainer::EndTransaction() {
  ReadCatalog().EndSchemaTransaction();
  TKVRPrivilegedConfigObject::EndTransaction();
}

void TKVRDatabaseContainer::GrantAllPrivileges(TKVRUser* EffectiveUser, TKVRAuthorization* GrantTo) {
  for (int32_t Kind : {prSelect, prCreate, prAlter, prDrop, prMaintain, prBackup, prRestore})
    GrantPrivilege(EffectiveUser, GrantTo, Kind);
}

void TKVRDatabaseContainer::GrantRestrictedPrivileges(TKVRUser* EffectiveUser, TKVRAuthorization* GrantTo) {
  GrantPrivilege(EffectiveUser, GrantTo, prSelect);
}

const TKVRInfoTable& TKVRDatabaseContainers::TableDefinition() { return DatabasesTable; }

const TKVRInfoTable& TKVRDatabasePrivileges::TableDefinition() {
  return PrivilegesInfoTable(u"DatabasePrivileges");
}

}  // namespace kvr
