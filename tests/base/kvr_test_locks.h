// Test helpers for locking: lockable objects laid out as a configuration's lock file places them, a
// lock manager that keeps its session's slot itself, and the operating-system manager of files shared
// with other processes.
#pragma once

#include <array>
#include <initializer_list>
#include <memory>
#include <string>

#include "engine/base/kvrlockable.h"
#include "engine/base/kvrlockmgr.h"
#include "engine/base/kvrosfile.h"

namespace kvr {

// A lockable object whose layout a test sets: the configuration, the event log and user k as the lock
// file of a configuration places them.
class TTestLockable : public TKVRLockableObject {
 public:
  std::u16string ObjectName;
  std::u16string Kind;
  std::u16string ParentKind;
  std::u16string Parent;
  bool IsReadOnly = false;
  bool IsTemporary = false;
  bool IsSessionTemporary = false;
  int32_t CharacterSet = 1;
  std::array<int32_t, 6> Offsets{};
  std::array<int32_t, 6> Ranges{};
  std::array<int32_t, 6> Indexes{-1, -1, -1, -1, -1, -1};

  bool ReadOnly() const override { return IsReadOnly; }
  void SetReadOnly(bool Value) override { IsReadOnly = Value; }
  bool Temporary() const override { return IsTemporary; }
  bool TemporaryForSession() const override { return IsSessionTemporary; }
  std::u16string Name() const override { return ObjectName; }
  std::u16string TypeName() const override { return Kind; }
  int32_t ConfigCharacterSet() const override { return CharacterSet; }
  int32_t GetLockSpaceOffset(TKVRLockType T) const override { return Offsets[T]; }
  int32_t GetLockSpaceRange(TKVRLockType T) const override { return Ranges[T]; }
  int32_t GetLockIndex(TKVRLockType T) const override { return Indexes[T]; }

  void Place(std::initializer_list<TKVRLockType> Types, int32_t Offset, int32_t Range, int32_t Index) {
    for (TKVRLockType T : Types) {
      Offsets[T] = Offset;
      Ranges[T] = Range;
      Indexes[T] = Index;
    }
  }

 protected:
  std::u16string ParentTypeName() const override { return ParentKind; }
  std::u16string ParentName() const override { return Parent; }
};

inline std::unique_ptr<TTestLockable> Configuration() {
  auto Object = std::make_unique<TTestLockable>();
  Object->ObjectName = u"Config";
  Object->Kind = u"configuration";
  Object->Place({ltTransaction}, 4096, 1, 0);
  Object->Place({ltRead, ltWrite}, 4097, 4096, 1);
  return Object;
}

inline std::unique_ptr<TTestLockable> User(int32_t K, std::u16string Name) {
  auto Object = std::make_unique<TTestLockable>();
  Object->ObjectName = std::move(Name);
  Object->Kind = u"user";
  Object->Place({ltShared, ltExclusive}, 8194 + 4096 * K, 4096, K + 3);
  return Object;
}

// The lock manager of one session; it keeps the session's slot itself.
class TTestLockManager : public TKVRLockManager {
 public:
  TTestLockManager(TKVRLockableObject* Object, TKVRFileManager* Files, std::u16string FullName)
      : TKVRLockManager(Object, Files) {
    SetFileName(std::move(FullName));
  }
  ~TTestLockManager() override {
    try {
      Close();
    } catch (...) {
    }
  }

  int32_t Slot = 0;
  bool Checked = false;

 protected:
  int32_t GetSessionLockSlot() override { return Slot; }
  void SetSessionLockSlotValue(int32_t Value) override { Slot = Value; }
  bool GetSessionChecked() override { return Checked; }
  void SetSessionCheckedValue(bool Value) override { Checked = Value; }
  int32_t GetReadWriteLockCount() override { return 13316; }
};


// The operating-system manager as the engine uses it when other processes share the files.
class TSharedOSFileManager : public TKVROSFileManager {
 public:
  bool DefaultExclusiveFileAccess() override { return false; }
};

// The configuration's event log as its lock file places it.
inline std::unique_ptr<TTestLockable> EventLog(int32_t CharacterSet) {
  auto Object = std::make_unique<TTestLockable>();
  Object->ObjectName = u"Config";
  Object->Kind = u"log";
  Object->CharacterSet = CharacterSet;
  Object->Place({ltTransaction}, 8193, 1, 2);
  Object->Place({ltRead, ltWrite}, 8194, 4096, 3);
  return Object;
}

}  // namespace kvr
