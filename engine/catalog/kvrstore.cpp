/*
 * Holds the settings of a local folder or of a connection to another server's store, and turns
 * them into a stored form, a CREATE text and lock positions. Assign, Save and Load walk the same
 * fields, so a new persistent field needs a line in each, at the same place in Save and Load,
 * because the stream carries bare values without names. GetCreateSQL picks its lines from the
 * store type and from which fields are empty or still at their defaults. The lock methods derive
 * their answers from the lock slot alone. The constant column lists feed the information tables
 * returned at the end.
 */
#include "engine/catalog/kvrstore.h"

#include <array>

#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstring.h"
#include "engine/sql/kvrsqlbuild.h"

namespace kvr {

namespace {
constexpr std::u16string_view CRLF = u"\r\n";

// TKVRBaseTable::AddInfoColumns creates the columns in this order. The array size must match the
// list: with fewer than 21 entries the rest would become value-initialised columns at the end, and
// with more the code does not compile.
constexpr std::array<TKVRInfoColumn, 21> StoresColumns = {
    InfoVarChar(u"Name", 80, true),         InfoClob(u"Description", false),
    InfoClob(u"Attributes", false),         InfoVarChar(u"Type", 15, true),
    InfoVarChar(u"Path", 255, true),        InfoVarChar(u"Address", 16, true),
    InfoVarChar(u"Host", 60, true),         InfoTyped(u"Port", 6),
    InfoVarChar(u"Service", 60, true),      InfoVarChar(u"UserName", 80, true),
    InfoVarChar(u"Password", 60, false),    InfoVarChar(u"RemoteStore", 80, true),
    InfoVarChar(u"Signature", 60, false),   InfoTyped(u"Encrypted", 4),
    InfoVarChar(u"EncryptionPassword", 60, false), InfoTyped(u"Compression", 6),
    InfoTyped(u"Timeout", 6),               InfoTyped(u"Ping", 4),
    InfoTyped(u"PingInterval", 6),          InfoClob(u"CreateSQL", true),
    InfoClob(u"DropSQL", true)};
constexpr std::array<std::u16string_view, 1> NameIndex = {u"Name"};
constexpr TKVRInfoTable StoresTable = {u"Stores", StoresColumns, NameIndex};

constexpr std::array<TKVRInfoColumn, 4> FilesColumns = {InfoVarChar(u"Name", 255, true), InfoTyped(u"CreatedOn", 12),
                                                        InfoTyped(u"ModifiedOn", 12), InfoTyped(u"Size", 7)};
// Each name becomes its own one-column index in TKVRBaseTable::AddInfoIndexes, which looks the
// name up among the columns, so it must also appear in FilesColumns.
constexpr std::array<std::u16string_view, 3> FilesIndexes = {u"Name", u"CreatedOn", u"ModifiedOn"};
constexpr TKVRInfoTable FilesTable = {u"Files", FilesColumns, FilesIndexes};
}  // namespace

// FType stays 0 here, and GetCreateSQL writes no location lines until SetStoreType chooses a type.
TKVRStore::TKVRStore(TKVRConfig* OwnerConfig, TKVRUser* OwnerUser)
    : TKVRPrivilegedConfigObject(OwnerConfig, OwnerUser),
      FAddress(KVRDefaultStoreAddress),
      FPort(KVRDefaultStorePort),
      FSignature(KVRDefaultSignature),
      FEncryptionPassword(KVRDefaultEncryptionPassword),
      FCompression(KVRDefaultStoreCompression),
      FTimeout(KVRDefaultStoreTimeout),
      FPing(true),
      FPingInterval(KVRDefaultStorePingInterval) {}

int64_t TKVRStore::GetMemorySize() const {
  return TKVRPrivilegedConfigObject::GetMemorySize() + StrByteLength(FPath);
}

// The lock slot stays the target's own: GetLockSpaceOffset computes the locked bytes from it, so
// two stores with one slot would block each other. An object of another kind passes on only what
// the base class copies.
void TKVRStore::Assign(const TKVRConfigObject& FromObject, bool CopyReferences) {
  TKVRPrivilegedConfigObject::Assign(FromObject, CopyReferences);
  const auto* From = dynamic_cast<const TKVRStore*>(&FromObject);
  if (!From) return;
  FType = From->FType;
  FPath = From->FPath;
  FInMemory = From->FInMemory;
  FAddress = From->FAddress;
  FHostName = From->FHostName;
  FPort = From->FPort;
  FService = From->FService;
  FSignature = From->FSignature;
  FEncrypted = From->FEncrypted;
  FEncryptionPassword = From->FEncryptionPassword;
  FCompression = From->FCompression;
  FTimeout = From->FTimeout;
  FPing = From->FPing;
  FPingInterval = From->FPingInterval;
  FUserName = From->FUserName;
  FPassword = From->FPassword;
  FRemoteStore = From->FRemoteStore;
}

// FSessionIsolation is not written, so a freshly loaded store has it false. The checksum form
// includes the lock slot, so giving a store another slot also changes that form.
void TKVRStore::Save(TKVRMemoryStream& Stream, bool CRCOnly) {
  TKVRPrivilegedConfigObject::Save(Stream, CRCOnly);
  Stream.WriteInteger(FType);
  Stream.WriteString(FPath);
  Stream.WriteBoolean(FInMemory);
  Stream.WriteString(FAddress);
  Stream.WriteString(FHostName);
  Stream.WriteInteger(FPort);
  Stream.WriteString(FService);
  Stream.WriteString(FSignature);
  Stream.WriteBoolean(FEncrypted);
  Stream.WriteString(FEncryptionPassword);
  Stream.WriteInteger(FCompression);
  Stream.WriteInteger(FTimeout);
  Stream.WriteBoolean(FPing);
  Stream.WriteInteger(FPingInterval);
  Stream.WriteString(FUserName);
  Stream.WriteString(FPassword);
  Stream.WriteString(FRemoteStore);
  Stream.WriteInteger(FLockSlot);
}

void TKVRStore::Load(TKVRMemoryStream& Stream) {
  TKVRPrivilegedConfigObject::Load(Stream);
  FType = Stream.ReadInteger();
  Stream.ReadString(FPath);
  FInMemory = Stream.ReadBoolean();
  Stream.ReadString(FAddress);
  Stream.ReadString(FHostName);
  FPort = Stream.ReadInteger();
  Stream.ReadString(FService);
  Stream.ReadString(FSignature);
  FEncrypted = Stream.ReadBoolean();
  Stream.ReadString(FEncryptionPassword);
  FCompression = Stream.ReadInteger();
  FTimeout = Stream.ReadInteger();
  FPing = Stream.ReadBoolean();
  FPingInterval = Stream.ReadInteger();
  Stream.ReadString(FUserName);
  Stream.ReadString(FPassword);
  Stream.ReadString(FRemoteStore);
  FLockSlot = Stream.ReadInteger();
}

std::u16string TKVRStore::GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) {
  (void)IncludeDependentObjects;
  (void)DependentObjectsOnly;
  // Texts and names of the store, blanked in the restricted form.
  auto Text = [Restricted](const std::u16string& Value) {
    return QuoteString(Restricted ? std::u16string_view() : std::u16string_view(Value), u'\'');
  };
  auto Name = [Restricted](const std::u16string& Value) {
    return QuoteIdentifier(Restricted ? std::u16string_view() : std::u16string_view(Value));
  };
  // Passwords never show in clear, not even to administrators: masked as statement logs mask them.
  auto Secret = [Restricted](const std::u16string& Value) {
    // In the open form an empty password shows as '' and a set one as '<Password>', so the text
    // tells whether there is one but cannot recreate it. The restricted form shows '' in both
    // cases.
    return QuoteString(Restricted || Value.empty() ? std::u16string_view() : std::u16string_view(u"<Password>"), u'\'');
  };
  const std::u16string Line(CRLF);
  std::u16string SQL = u"CREATE STORE " + QuoteIdentifier(StoredName()) + u" AS";
  if (FType == stLocal) {
    SQL += Line + u"LOCAL PATH " + Text(FPath);
  } else if (FType == stRemote) {
    // The address wins over the host name. A store made with the connection defaults already has
    // an address, so the host name appears only after the address has been emptied.
    if (!FAddress.empty())
      SQL += Line + u"REMOTE ADDRESS " + Text(FAddress);
    else
      SQL += Line + u"REMOTE HOST " + Text(FHostName);
    // A port other than 0 wins over the service name. The choice uses the real port even in the
    // restricted form, which then shows PORT 0 rather than a SERVICE line.
    if (FPort != 0)
      SQL += Line + u"PORT " + IntegerToStr(Restricted ? 0 : FPort);
    else
      SQL += Line + u"SERVICE " + Text(FService);
    SQL += Line + u"USER " + Name(FUserName) + Line + u"PASSWORD " + Secret(FPassword) + Line + u"STORE " +
           Name(FRemoteStore);
    if (!FSignature.empty() && !SameTextNoLocale(FSignature, KVRDefaultSignature))
      SQL += Line + u"SIGNATURE " + Text(FSignature);
    if (FEncrypted) SQL += Line + u"ENCRYPTED";
    if (!FEncryptionPassword.empty() && !SameTextNoLocale(FEncryptionPassword, KVRDefaultEncryptionPassword))
      SQL += Line + u"ENCRYPTION PASSWORD " + Secret(FEncryptionPassword);
    // Values equal to the defaults are left out: a timeout of 180 gives no line, while 60 gives
    // TIMEOUT 60.
    if (FCompression != KVRDefaultStoreCompression) SQL += Line + u"COMPRESSION " + IntegerToStr(FCompression);
    if (FTimeout != KVRDefaultStoreTimeout) SQL += Line + u"TIMEOUT " + IntegerToStr(FTimeout);
    if (FPing && FPingInterval != KVRDefaultStorePingInterval) SQL += Line + u"PING " + IntegerToStr(FPingInterval);
  }
  // Trimmed before the test, so a description of blanks alone adds no line.
  const std::u16string Desc = TrimText(Description());
  if (!Desc.empty()) SQL += Line + u"DESCRIPTION " + Text(Desc);
  const std::u16string Attrs = TrimText(Attributes());
  if (!Attrs.empty()) SQL += Line + u"ATTRIBUTES " + Text(Attrs);
  return SQL;
}

std::u16string TKVRStore::GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) {
  (void)IncludeDependentObjects;
  (void)DependentObjectsOnly;
  return u"DROP STORE " + QuoteIdentifier(StoredName());
}

int32_t TKVRStore::GetLockSpaceOffset(TKVRLockType LockType) const {
  if (LockType != ltShared && LockType != ltExclusive) return 0;
  // Slots count from 1. With regions of 4096 bytes, slot 1 starts at 33566722 and slot 2 at
  // 33570818, directly behind the first region. Shared and exclusive locks use the same bytes, so
  // that they can conflict.
  return (FLockSlot - 1) * KVRLockSlotRegionSize + KVRStoreLockSpaceOffset;
}

int32_t TKVRStore::GetLockSpaceRange(TKVRLockType LockType) const {
  return LockType == ltShared || LockType == ltExclusive ? KVRLockSlotRegionSize : 0;
}

int32_t TKVRStore::GetLockIndex(TKVRLockType LockType) const {
  // Slot 1 gives index 8196. The -1 for other lock types goes with the zero offset and range
  // returned for them above.
  return LockType == ltShared || LockType == ltExclusive ? FLockSlot + 8195 : -1;
}

void TKVRStore::GrantAllPrivileges(TKVRUser* EffectiveUser, TKVRAuthorization* GrantTo) {
  for (int32_t Kind : {prSelect, prCreate, prAlter, prDrop}) GrantPrivilege(EffectiveUser, GrantTo, Kind);
}

void TKVRStore::GrantRestrictedPrivileges(TKVRUser* EffectiveUser, TKVRAuthorization* GrantTo) {
  if (!SystemObject()) GrantPrivilege(EffectiveUser, GrantTo, prSelect);
}

const TKVRInfoTable& TKVRStores::TableDefinition() { return StoresTable; }
const TKVRInfoTable& TKVRStorePrivileges::TableDefinition() { return PrivilegesInfoTable(u"StorePrivileges"); }
const TKVRInfoTable& TKVRStoreFiles::TableDefinition() { return FilesTable; }

}  // namespace kvr
