// Helpers of the configuration file tests: a small stored object, a file manager subclass with its
// signature and password set by the test, a file manager that fails body writes on request, and one
// "side" (the files, lock manager and file manager a process has) over a shared folder.
#pragma once

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrosfile.h"
#include "engine/catalog/kvrconfigfile.h"
#include "tests/base/kvr_test_locks.h"
#include "tests/base/kvr_test_process.h"

namespace kvr {

// A lockable object with one stored text, laid out in the lock file as the configuration is.
class TTestStoredObject : public TKVRLockableConfigObject {
 public:
  explicit TTestStoredObject(int32_t CharacterSet = csUnicode)
      : TKVRLockableConfigObject(nullptr), FCharacterSet(CharacterSet) {}

  const std::u16string& Value() const { return FValue; }
  void SetValue(std::u16string_view Value) {
    if (Value == FValue) return;
    FValue = Value;
    FModified = true;
  }
  int32_t Loads = 0;
  int32_t Resets = 0;

  bool GetNameRequired() const override { return false; }
  bool GetNameValidation() const override { return false; }
  std::u16string GetTypeName() const override { return u"configuration"; }
  int32_t GetConfigCharacterSet() const override { return FCharacterSet; }
  bool GetModified() const override { return FModified; }
  void SetModified(bool Value) override { FModified = Value; }
  void Reset() override {
    ++Resets;
    TKVRLockableConfigObject::Reset();
  }
  void Save(TKVRMemoryStream& Stream, bool CRCOnly) override {
    (void)CRCOnly;
    Stream.WriteString(FValue);
    FModified = false;
  }
  void Load(TKVRMemoryStream& Stream) override {
    ++Loads;
    Stream.ReadString(FValue);
    FModified = false;
  }
  int32_t GetLockSpaceOffset(TKVRLockType LockType) const override {
    if (LockType == ltRead || LockType == ltWrite) return 4097;
    return LockType == ltTransaction ? 4096 : 0;
  }
  int32_t GetLockSpaceRange(TKVRLockType LockType) const override {
    if (LockType == ltRead || LockType == ltWrite) return 4096;
    return LockType == ltTransaction ? 1 : 0;
  }
  int32_t GetLockIndex(TKVRLockType LockType) const override {
    if (LockType == ltRead || LockType == ltWrite) return 1;
    return LockType == ltTransaction ? 0 : -1;
  }

 private:
  int32_t FCharacterSet;
  std::u16string FValue;
  bool FModified = false;
};

// The engine side of the file: its signature, encryption setting and password are the test's.
class TTestConfigManager : public TKVRConfigObjectManager {
 public:
  TTestConfigManager(TKVRLockableConfigObject* Object, TKVRLockManager* Locks, TKVRFileManager* Files,
                     std::u16string Folder)
      : TKVRConfigObjectManager(Object, Locks, Files), FFolder(std::move(Folder)) {}

  std::u16string Signature = u"KestrelEngine";
  bool Encrypt = false;
  std::u16string Password = u"brightcanal";
  int32_t Creates = 0;

 protected:
  std::u16string GetFullFileName() override { return FFolder + u"/" + FileName(); }
  std::u16string GetFullBackupCopyFileName() override { return FFolder + u"/" + BackupCopyFileName(); }
  void AfterCreate() override { ++Creates; }
  void GetSignatureDigest(TKVRDigest& Digest) override { Digest.SetAsString(Signature); }
  bool ValidateSignature(const TKVRDigest& Digest) override {
    TKVRDigest Mine;
    Mine.SetAsString(Signature);
    TKVRDigest Default;
    Default.SetAsString(u"KestrelEngine");
    return Digest.Compare(Mine) || Digest.Compare(Default);
  }
  bool GetEncrypted() override { return Encrypt; }
  void GetPasswordDigest(TKVRDigest& Digest) override { Digest.SetAsString(Password); }

 private:
  std::u16string FFolder;
};

// Operating-system files shared with other processes, whose writes past the header fail while
// FailBodyWrites is set (a full disk while the body is written).
class TFailingFileManager : public TSharedOSFileManager {
 public:
  std::atomic<bool> FailBodyWrites{false};

  std::unique_ptr<TKVRFile> CreateFileObject(const std::u16string& FileName, TKVRFileOptions Options) override {
    return std::make_unique<TFailingFile>(this, FileName, Options);
  }

 private:
  class TFailingFile : public TKVROSFile {
   public:
    TFailingFile(TFailingFileManager* Owner, std::u16string Name, TKVRFileOptions Options)
        : TKVROSFile(Owner, std::move(Name), Options), FOwner(Owner) {}
    int32_t Write(int64_t Offset, int32_t Count, const TKVRBytes& Buffer, int32_t BufferOffset) override {
      if (Failing(Offset)) return -1;
      return TKVROSFile::Write(Offset, Count, Buffer, BufferOffset);
    }
    int32_t Write(int64_t Offset, int32_t Count, const void* Buffer) override {
      if (Failing(Offset)) return -1;
      return TKVROSFile::Write(Offset, Count, Buffer);
    }

   private:
    bool Failing(int64_t Offset) const { return FOwner->FailBodyWrites && Offset >= KVRConfigHeaderSize; }
    TFailingFileManager* FOwner;
  };
};

// What one process holds: its files, its copy of the object, its lock manager and file manager.
struct TConfigSide {
  explicit TConfigSide(const TScratchFolder& Folder, int32_t CharacterSet = csUnicode)
      : Object(CharacterSet),
        Locks(&Object, &Files, Folder.Name("Config.KVRLck")),
        Manager(&Object, &Locks, &Files, Utf8ToUtf16(Folder.Path())) {
    Files.Initialize();
    Manager.SetFileName(u"KVRConfig.KVRCfg");
    Manager.SetBackupCopyFileName(u"KVRConfig.Old");
  }
  ~TConfigSide() { Manager.Close(); }
  // Opens the lock file and initialises the manager (after the test's settings).
  void Start() {
    Locks.Open();
    Manager.Initialize();
  }

  TFailingFileManager Files;
  TTestStoredObject Object;
  TTestLockManager Locks;
  TTestConfigManager Manager;
};

inline std::vector<uint8_t> FileBytes(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

inline void WriteFileBytes(const std::string& Path, const std::vector<uint8_t>& Bytes) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

}  // namespace kvr
