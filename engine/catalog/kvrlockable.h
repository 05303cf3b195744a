// Configuration objects that sessions and processes lock through a lock file, and the two plain
// lists of the engine's data types and collations. A lockable object describes the byte region each
// lock type occupies in its lock file, the in-process lock used instead under exclusive file access,
// and the wait limit of each type; it records which locks this process holds and how deep its
// transaction locks are nested. The lock manager takes and releases the locks and then calls Lock /
// Unlock, which only record. The state describes this process; the engine's managers serialise the
// threads that use one object.
//
// Stored form: the base form of kvrconfigobj.h, then, for kinds that use attributes, the attribute
// text as a counted string (read only from format version 2.04 on; never in the checksum form).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/catalog/kvrconfigobjs.h"
#include "platform/rtl/rtlset.h"

namespace kvr {

enum TKVRLockType : uint8_t { ltNone = 0, ltShared = 1, ltExclusive = 2, ltRead = 3, ltWrite = 4, ltTransaction = 5 };
enum TKVRLockState : uint8_t {
  lsSharedLocked = 0,
  lsExclusiveLocked = 1,
  lsReadLocked = 2,
  lsWriteLocked = 3,
  lsTransactionLocked = 4
};
// Held in one byte: bit N for state N.
using TKVRLockStates = TSet<TKVRLockState, 8>;

// The word of a lock type in lock messages: "none", "shared", "exclusive", "read", "write",
// "transaction".
std::u16string LockTypeWord(TKVRLockType LockType);

// Wait limits in milliseconds.
constexpr int32_t KVRSharedLockTimeout = 1000;
constexpr int32_t KVRUpdateLockTimeout = 90000;

// Size of the lock-file region of each user, job, store and module slot, and of the table of regions.
constexpr int32_t KVRLockSlotRegionSize = 4096;

class TKVRLockableConfigObject : public TKVRConfigObject {
 public:
  using TKVRConfigObject::TKVRConfigObject;

  bool UseAttributes() const { return GetUseAttributes(); }
  const std::u16string& Attributes() const { return FAttributes; }
  // A different value is stored and marks the object modified.
  void SetAttributes(std::u16string_view Value);
  TKVRLockStates LockState() const { return FLockState; }
  int32_t TransactionLockCount() const { return FTransactionLockCount; }

  virtual bool GetUseAttributes() const { return false; }
  // First byte and length of the lock-file region of a lock type; 0 and 0 here.
  virtual int32_t GetLockSpaceOffset(TKVRLockType LockType) const {
    (void)LockType;
    return 0;
  }
  virtual int32_t GetLockSpaceRange(TKVRLockType LockType) const {
    (void)LockType;
    return 0;
  }
  // The in-process lock used under exclusive file access; -1 here.
  virtual int32_t GetLockIndex(TKVRLockType LockType) const {
    (void)LockType;
    return -1;
  }
  // 1000 ms for shared and exclusive locks, 90000 ms for read, write and transaction locks, else 0.
  virtual int32_t GetLockTimeout(TKVRLockType LockType) const;
  // Records that the lock manager took / released a lock of that type; ltNone changes nothing.
  virtual void Lock(TKVRLockType LockType);
  virtual void Unlock(TKVRLockType LockType);
  // Error 300 "Cannot lock the <type> <name> [in the <ptype> <pname>] for <word> access".
  [[noreturn]] virtual void LockError(TKVRLockType LockType) const;
  // Error 301 "Cannot unlock ...".
  [[noreturn]] virtual void UnlockError(TKVRLockType LockType) const;
  virtual void IncTransactionLockCount() { ++FTransactionLockCount; }
  // Never below 0.
  virtual void DecTransactionLockCount() {
    if (FTransactionLockCount > 0) --FTransactionLockCount;
  }

  int64_t GetMemorySize() const override;
  void Assign(const TKVRConfigObject& FromObject, bool CopyReferences) override;
  // The base comparison, and attribute texts equal ignoring case and trailing blanks.
  bool Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TKVRMemoryStream& Stream, bool CRCOnly) override;
  void Load(TKVRMemoryStream& Stream) override;

 private:
  std::u16string FAttributes;
  TKVRLockStates FLockState;
  int32_t FTransactionLockCount = 0;
};

// One data type of the SQL dialect, for the information table "DataTypes".
class TKVRDataType : public TKVRConfigObject {
 public:
  using TKVRConfigObject::TKVRConfigObject;

  int32_t DataType() const { return FDataType; }
  void SetDataType(int32_t Value) { FDataType = Value; }
  int32_t SubType() const { return FSubType; }
  void SetSubType(int32_t Value) { FSubType = Value; }
  // The fixed storage size of the type in bytes (0 for the character, byte and BLOB families).
  int32_t BinarySize() const;

  std::u16string GetTypeName() const override { return u"data type"; }
  // Data types keep the ID they are given.
  void AssignID() override {}

 private:
  int32_t FDataType = 0;
  int32_t FSubType = 0;
};

class TKVRDataTypes : public TKVRConfigObjects {
 public:
  using TKVRConfigObjects::TKVRConfigObjects;
  TKVRDataType* GetDataType(int32_t Index) const { return static_cast<TKVRDataType*>(Objects(Index)); }
  std::u16string GetTypeName() const override { return u"data type"; }
  TKVRConfigObject* CreateObject() override { return new TKVRDataType(Config()); }
  const TKVRInfoTable* GetTableDefinition() const override;
};

// One collation: ID 0 for the binary collation, otherwise the locale identifier it stands for.
class TKVRCollation : public TKVRConfigObject {
 public:
  using TKVRConfigObject::TKVRConfigObject;
  std::u16string GetTypeName() const override { return u"collation"; }
  void AssignID() override {}
};

// Accepts duplicate names (its filler skips them itself).
class TKVRCollations : public TKVRConfigObjects {
 public:
  using TKVRConfigObjects::TKVRConfigObjects;
  TKVRCollation* GetCollation(int32_t Index) const { return static_cast<TKVRCollation*>(Objects(Index)); }
  std::u16string GetTypeName() const override { return u"collation"; }
  TKVRConfigObject* CreateObject() override { return new TKVRCollation(Config()); }
  void CheckUnique(TKVRConfigObject* NewObject) override { (void)NewObject; }
  const TKVRInfoTable* GetTableDefinition() const override;
};

}  // namespace kvr
