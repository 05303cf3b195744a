// The root of one database's metadata: its format version, the counter its objects take their IDs
// from, the modified mark of the whole catalog and the lock regions of the catalog in the database's
// lock file. Not synchronised: the catalog manager and the database's lock manager serialise readers
// and writers; GetNextID is a plain increment.
//
// Stored form (the body of the catalog file): Version Currency, LastID Integer, then the schemas'
// list form. None of the base object's fields is written.
#pragma once

#include <cstdint>
#include <string>

#include "engine/catalog/kvrlockable.h"

namespace kvr {

class TKVRDatabaseContainer;

class TKVRCatalog : public TKVRLockableConfigObject {
 public:
  // ID 1, last ID 2, the newest version, not modified.
  explicit TKVRCatalog(TKVRConfig* OwnerConfig);
  ~TKVRCatalog() override;

  Currency Version() const { return FVersion; }
  // A different value is stored and marks the catalog modified.
  void SetVersion(Currency Value);
  int32_t LastID() const { return FLastID; }
  // The owning database (the catalog's parent); nullptr when it has none.
  TKVRDatabaseContainer* Database() const;

  // The next object ID, restarting at 1 after the largest Integer; marks the catalog modified.
  int32_t GetNextID();

  Currency GetConfigVersion() const override { return FVersion; }
  bool GetModified() const override { return FModified; }
  void SetModified(bool Value) override { FModified = Value; }
  bool GetNameRequired() const override { return false; }
  std::u16string GetTypeName() const override { return u"catalog"; }
  // Read and write: the 4096 bytes from 8193 (index 2); transaction: byte 8192 (index 1).
  int32_t GetLockSpaceOffset(TKVRLockType LockType) const override;
  int32_t GetLockSpaceRange(TKVRLockType LockType) const override;
  int32_t GetLockIndex(TKVRLockType LockType) const override;
  void Assign(const TKVRConfigObject& FromObject, bool CopyReferences) override;
  bool Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const override;
  // Clears the modified mark.
  void Save(TKVRMemoryStream& Stream, bool CRCOnly) override;
  // Error 100 for a version newer than this engine writes; clears the modified mark.
  void Load(TKVRMemoryStream& Stream) override;

 private:
  int32_t FLastID = 2;
  Currency FVersion;
  bool FModified = false;
};

}  // namespace kvr
