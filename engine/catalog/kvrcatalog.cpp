#include "engine/catalog/kvrcatalog.h"

#include "engine/base/kvrmath.h"
#include "engine/catalog/kvrdatabase.h"

namespace kvr {

TKVRCatalog::TKVRCatalog(TKVRConfig* OwnerConfig)
    : TKVRLockableConfigObject(OwnerConfig), FVersion(KVRCatalogVersion) {
  SetID(1);
  FModified = false;
}

TKVRCatalog::~TKVRCatalog() = default;

void TKVRCatalog::SetVersion(Currency Value) {
  if (Value == FVersion) return;
  FVersion = Value;
  FModified = true;
}

TKVRDatabaseContainer* TKVRCatalog::Database() const { return dynamic_cast<TKVRDatabaseContainer*>(Parent()); }

int32_t TKVRCatalog::GetNextID() {
  FModified = true;
  return IncrementCounter(FLastID, 1);
}

int32_t TKVRCatalog::GetLockSpaceOffset(TKVRLockType LockType) const {
  switch (LockType) {
    case ltRead:
    case ltWrite:
      return 8193;
    case ltTransaction:
      return 8192;
    default:
      return 0;
  }
}

int32_t TKVRCatalog::GetLockSpaceRange(TKVRLockType LockType) const {
  switch (LockType) {
    case ltRead:
    case ltWrite:
      return 4096;
    case ltTransaction:
      return 1;
    default:
      return 0;
  }
}

int32_t TKVRCatalog::GetLockIndex(TKVRLockType LockType) const {
  switch (LockType) {
    case ltRead:
    case ltWrite:
      return 2;
    case ltTransaction:
      return 1;
    default:
      return -1;
  }
}

void TKVRCatalog::Assign(const TKVRConfigObject& FromObject, bool CopyReferences) {
  TKVRLockableConfigObject::Assign(FromObject, CopyReferences);
  const auto* From = dynamic_cast<const TKVRCatalog*>(&FromObject);
  if (!From) return;
  FVersion = From->FVersion;
  FLastID = From->FLastID;
}

bool TKVRCatalog::Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const {
  if (!TKVRLockableConfigObject::Compare(ObjectToCompare, CompareID)) return false;
  const auto* Other = dynamic_cast<const TKVRCatalog*>(&ObjectToCompare);
  return Other && Other->FVersion == FVersion;
}

void TKVRCatalog::Save(TKVRMemoryStream& Stream, bool CRCOnly) {
  (void)CRCOnly;
  Stream.WriteCurrency(FVersion);
  Stream.WriteInteger(FLastID);
  FModified = false;
}

void TKVRCatalog::Load(TKVRMemoryStream& Stream) {
  const Currency StoredVersion = Stream.ReadCurrency();
  CheckVersion(StoredVersion);
  FVersion = StoredVersion;
  FLastID = Stream.ReadInteger();
  FModified = false;
}

}  // namespace kvr
