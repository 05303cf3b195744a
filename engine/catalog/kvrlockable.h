// Configuration objects that sessions and processes lock through a lock file, and the two plain
// lists of the engine's data types and collations. A lockable object describes the byte region each
// lock type occupies in its lock file and the in-process lock used instead under exclusive file
// access; the lock managers' contract keeps which locks this process holds and how deep its
// transaction locks are nested. The state describes this process; the engine's managers serialise
// the threads that use one object.
//
// Stored form: the base form of kvrconfigobj.h, then, for kinds that use attributes, the attribute
// text as a counted string (read only from format version 2.04 on; never in the checksum form).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/base/kvrlockable.h"
#include "engine/catalog/kvrconfigobjs.h"

namespace kvr {

// Size of the lock-file region of each user, job, store and module slot.
constexpr int32_t KVRLockSlotRegionSize = 4096;

// A configuration object seen through the lock managers' contract (kvrlockable.h of the base):
// the contract's name, flags and kind word are the configuration object's own.
class TKVRLockableConfigObject : public TKVRConfigObject, public TKVRLockableObject {
 public:
  explicit TKVRLockableConfigObject(TKVRConfig* OwnerConfig) : TKVRConfigObject(OwnerConfig) {}

  bool UseAttributes() const { return GetUseAttributes(); }
  const std::u16string& Attributes() const { return FAttributes; }
  // A different value is stored and marks the object modified.
  void SetAttributes(std::u16string_view Value);

  // ---- The lock contract ----
  // Final: asked at every step of a cursor, they are plain reads of the flags.
  bool ReadOnly() const final { return TKVRConfigObject::ReadOnly(); }
  void SetReadOnly(bool Value) override { TKVRConfigObject::SetReadOnly(Value); }
  bool Temporary() const final { return TKVRConfigObject::Temporary(); }
  bool TemporaryForSession() const final { return TKVRConfigObject::TemporaryForSession(); }
  std::u16string Name() const override { return GetName(); }
  std::u16string TypeName() const override { return GetTypeName(); }
  int32_t ConfigCharacterSet() const override { return GetConfigCharacterSet(); }
  std::u16string ParentTypeName() const override { return GetParentTypeName(); }
  std::u16string ParentName() const override { return GetParentName(); }
  // No region and no in-process lock here; the kinds that are locked give their layout.
  int32_t GetLockSpaceOffset(TKVRLockType LockType) const override {
    (void)LockType;
    return 0;
  }
  int32_t GetLockSpaceRange(TKVRLockType LockType) const override {
    (void)LockType;
    return 0;
  }
  int32_t GetLockIndex(TKVRLockType LockType) const override {
    (void)LockType;
    return -1;
  }

  virtual bool GetUseAttributes() const { return false; }

  int64_t GetMemorySize() const override;
  void Assign(const TKVRConfigObject& FromObject, bool CopyReferences) override;
  // The base comparison, and attribute texts equal ignoring case and trailing blanks.
  bool Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TKVRMemoryStream& Stream, bool CRCOnly) override;
  void Load(TKVRMemoryStream& Stream) override;

 private:
  std::u16string FAttributes;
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
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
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
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
};

}  // namespace kvr
