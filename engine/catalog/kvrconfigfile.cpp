#include "engine/catalog/kvrconfigfile.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrmath.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrprivilege.h"

namespace kvr {

namespace {
constexpr int32_t OffsetCharacterSet = 16;
constexpr int32_t OffsetEncrypted = 20;
constexpr int32_t OffsetPasswordDigest = 21;
constexpr int32_t OffsetUpdateCounter = 37;
constexpr int32_t OffsetCompressionLevel = 41;
constexpr int32_t OffsetBodySize = 45;

int32_t GetInt32(const uint8_t* Bytes) {
  uint32_t Value = 0;
  for (int I = 3; I >= 0; --I) Value = (Value << 8) | Bytes[I];
  return static_cast<int32_t>(Value);
}

void PutInt32(uint8_t* Bytes, int32_t Value) {
  const auto Bits = static_cast<uint32_t>(Value);
  for (int I = 0; I < 4; ++I) Bytes[I] = static_cast<uint8_t>(Bits >> (8 * I));
}

// Runs Undo when the scope is left by an exception.
template <class F>
class TOnFailure {
 public:
  explicit TOnFailure(F Undo) : FUndo(std::move(Undo)), FCount(std::uncaught_exceptions()) {}
  ~TOnFailure() {
    if (std::uncaught_exceptions() > FCount) FUndo();
  }
  TOnFailure(const TOnFailure&) = delete;
  TOnFailure& operator=(const TOnFailure&) = delete;

 private:
  F FUndo;
  int FCount;
};
}  // namespace

TKVRConfigObjectManager::TKVRConfigObjectManager(TKVRLockableConfigObject* ConfigObjectToManage,
                                                 TKVRLockManager* LockManagerToUse,
                                                 TKVRFileManager* FileManagerToUse)
    : FConfigObject(ConfigObjectToManage), FLockManager(LockManagerToUse), FFileManager(FileManagerToUse) {
  FHeaderStream = std::make_unique<TKVRMemoryStream>(FConfigObject->ConfigCharacterSet());
  FConfigObjectStream = std::make_unique<TKVRMemoryStream>(FConfigObject->ConfigCharacterSet());
  FConfigObjectStream->SetBlockSize(KVRConfigBodyBlockSize);
}

TKVRConfigObjectManager::~TKVRConfigObjectManager() {
  try {
    Close();
  } catch (...) {
  }
}

void TKVRConfigObjectManager::Initialize() {
  GetSignatureDigest(FSignatureDigest);
  FCharacterSet = FConfigObject->ConfigCharacterSet();
  GetPasswordDigest(FPasswordDigest);
  FEncrypted = GetEncrypted();
  // The object's character set may have been set after construction.
  FHeaderStream = std::make_unique<TKVRMemoryStream>(FCharacterSet);
  FConfigObjectStream = std::make_unique<TKVRMemoryStream>(FCharacterSet);
  FConfigObjectStream->SetBlockSize(KVRConfigBodyBlockSize);
  FHeaderStream->SetSize(KVRConfigHeaderSize);
  if (FEncrypted) {
    FHeaderStream->InitEncryption(FPasswordDigest);
    FConfigObjectStream->InitEncryption(FPasswordDigest);
  }
}

void TKVRConfigObjectManager::MetadataError(std::u16string_view Detail) {
  throw EKVRException(KVR_ERROR_METADATA, FormatString(SKVRErrorMetadata, FConfigObject->TypeName(),
                                                       FConfigObject->Name(), Detail));
}

void TKVRConfigObjectManager::ReadOnlyError() {
  throw EKVRException(KVR_ERROR_UPDATE, FormatString(SKVRErrorUpdate, FConfigObject->TypeName(),
                                                     FConfigObject->Name(), SKVRFileReadOnly));
}

bool TKVRConfigObjectManager::LockObject(TKVRLockType LockType) {
  return FLockManager->LockObject(FConfigObject, LockType, -1);
}

void TKVRConfigObjectManager::UnlockObject(TKVRLockType LockType) { FLockManager->UnlockObject(FConfigObject, LockType); }

TKVRFileStream& TKVRConfigObjectManager::File() {
  if (!FFileStream) MetadataError(u"The file is not open");
  return *FFileStream;
}

// ---- Header and body ----

void TKVRConfigObjectManager::ReadHeader() {
  TKVRFileStream& Stream = File();
  TKVRMemoryStream& Header = *FHeaderStream;
  Header.SetSize(KVRConfigHeaderSize);
  FDiskHeaderKnown = false;
  Stream.SetPosition(0);
  if (Stream.Read(Header.Memory(), KVRConfigHeaderSize) != KVRConfigHeaderSize)
    MetadataError(u"The file header is incomplete");
  FDiskHeader.assign(Header.Memory(), Header.Memory() + KVRConfigHeaderSize);
  const bool ExpectEncrypted = GetEncrypted();
  if (ExpectEncrypted) {
    Header.SetPosition(0);
    Header.Decrypt(KVRConfigHeaderSize);
  }
  const uint8_t* Bytes = Header.Memory();
  TKVRDigest Signature;
  TKVRDigest Password;
  Signature.Read(Bytes);
  const int32_t FileCharacterSet = GetInt32(Bytes + OffsetCharacterSet);
  const bool FileEncrypted = Bytes[OffsetEncrypted] != 0;
  Password.Read(Bytes + OffsetPasswordDigest);
  const int32_t Counter = GetInt32(Bytes + OffsetUpdateCounter);
  const int32_t Compression = GetInt32(Bytes + OffsetCompressionLevel);
  const int32_t BodySize = GetInt32(Bytes + OffsetBodySize);

  if (FileEncrypted != ExpectEncrypted) MetadataError(SKVREncryptionStatusMismatch);
  if (ExpectEncrypted) {
    TKVRDigest Expected;
    GetPasswordDigest(Expected);
    if (!Password.Compare(Expected)) MetadataError(SKVREncryptionPasswordMismatch);
  }
  if (FileCharacterSet != FConfigObject->ConfigCharacterSet()) MetadataError(SKVRCharacterSetMismatch);
  if (!ValidateSignature(Signature)) MetadataError(SKVRSignatureMismatch);
  // A body that the file cannot hold, or not in whole cipher blocks, is damage, not a format.
  if (BodySize <= 0 || BodySize % 8 != 0 || BodySize > Stream.Size() - KVRConfigHeaderSize)
    MetadataError(u"The stored size of the body does not match the file");

  FSignatureDigest.Assign(Signature);
  FCharacterSet = FileCharacterSet;
  FEncrypted = FileEncrypted;
  FPasswordDigest.Assign(Password);
  FUpdateCounter = Counter;
  FCompressionLevel = Compression;
  FConfigObjectSize = BodySize;
}

void TKVRConfigObjectManager::WriteHeader() {
  TKVRFileStream& Stream = File();
  FDiskHeaderKnown = false;
  FEncrypted = GetEncrypted();
  // A damaged counter below 1 restarts at 1: 0 is what a manager that has not read the file holds.
  int32_t Counter = std::max(FUpdateCounter, 0);
  IncrementCounter(Counter, 1);
  TKVRMemoryStream& Header = *FHeaderStream;
  Header.SetSize(KVRConfigHeaderSize);
  uint8_t* Bytes = Header.Memory();
  FSignatureDigest.Write(Bytes);
  PutInt32(Bytes + OffsetCharacterSet, FCharacterSet);
  Bytes[OffsetEncrypted] = FEncrypted ? 1 : 0;
  // The password digest is the key of an enciphered file: a plain header must not carry it.
  if (FEncrypted)
    FPasswordDigest.Write(Bytes + OffsetPasswordDigest);
  else
    std::memset(Bytes + OffsetPasswordDigest, 0, 16);
  PutInt32(Bytes + OffsetUpdateCounter, Counter);
  PutInt32(Bytes + OffsetCompressionLevel, FCompressionLevel);
  PutInt32(Bytes + OffsetBodySize, FConfigObjectSize);
  std::memset(Bytes + OffsetBodySize + 4, 0, KVRConfigHeaderSize - OffsetBodySize - 4);
  if (FEncrypted) {
    Header.SetPosition(0);
    Header.Encrypt(KVRConfigHeaderSize);
  }
  Stream.SetPosition(0);
  Stream.Write(Header.Memory(), KVRConfigHeaderSize);
  Stream.Flush();
  FUpdateCounter = Counter;
}

void TKVRConfigObjectManager::ReadConfigObject() {
  TKVRFileStream& Stream = File();
  TKVRMemoryStream& Body = *FConfigObjectStream;
  TOnFailure Empty([&Body] { Body.Truncate(); });
  Body.SetPosition(0);
  Body.SetSize(FConfigObjectSize);
  Stream.SetPosition(KVRConfigHeaderSize);
  if (Stream.Read(Body.Memory(), FConfigObjectSize) != FConfigObjectSize) MetadataError(u"The file body is incomplete");
  Body.SetPosition(0);
  if (GetEncrypted()) {
    Body.Decrypt(FConfigObjectSize);
    Body.SetPosition(0);
  }
  LoadConfigObject();
  Body.Truncate();
}

void TKVRConfigObjectManager::LoadConfigObject() {
  if (OnLoadConfigObject) OnLoadConfigObject(FConfigObject);
  FConfigObject->Load(*FConfigObjectStream);
  // Objects the stored form no longer holds are gone: no cached reference may outlive them.
  FConfigObject->Reset();
  FConfigObject->Validate();
  FConfigObject->SetLoaded(true);
  AdvancePrivilegeGeneration();
  if (ConfigObjectChanged) ConfigObjectChanged(FConfigObject);
}

void TKVRConfigObjectManager::WriteConfigObject() {
  TKVRFileStream& Stream = File();
  TKVRMemoryStream& Body = *FConfigObjectStream;
  TOnFailure Empty([&Body] { Body.Truncate(); });
  Body.SetPosition(0);
  Body.SetCapacity(FConfigObjectSize);
  SaveConfigObject();
  const int32_t Size = static_cast<int32_t>(RoundUpToMultiple(Body.Size(), 8));
  Body.SetPosition(Body.Size());
  for (int32_t I = Body.Size(); I < Size; ++I) Body.WriteByte(0);
  if (GetEncrypted()) {
    Body.SetPosition(0);
    Body.Encrypt(Size);
  }
  Stream.SetSize(KVRConfigHeaderSize);
  Stream.SetPosition(KVRConfigHeaderSize);
  Stream.Write(Body.Memory(), Size);
  FConfigObjectSize = Size;
  Body.Truncate();
}

void TKVRConfigObjectManager::SaveConfigObject() {
  if (OnSaveConfigObject) OnSaveConfigObject(FConfigObject);
  FConfigObject->Save(*FConfigObjectStream, false);
  AdvancePrivilegeGeneration();
  if (ConfigObjectChanged) ConfigObjectChanged(FConfigObject);
}

bool TKVRConfigObjectManager::DiskHeaderUnchanged(bool BodyChecked) {
  if (!FDiskHeaderKnown || !FFileStream) return false;
  TKVRFile* File = FFileStream->FileObject();
  if (File == nullptr || !File->HeadEquals(FDiskHeader.data(), static_cast<int32_t>(FDiskHeader.size()))) return false;
  // A file cut short under an unchanged header is damage that the full read reports.
  return !BodyChecked || FFileStream->Size() - KVRConfigHeaderSize >= FConfigObjectSize;
}

bool TKVRConfigObjectManager::ReadIfChanged() {
  if (Temporary()) return false;
  // Every write gives the header a new update counter: while the file still begins with the bytes
  // last read, reading them again would change nothing.
  if (DiskHeaderUnchanged(true)) return false;
  const int32_t Remembered = FUpdateCounter;
  ReadHeader();
  if (FUpdateCounter == Remembered) {
    FDiskHeaderKnown = true;
    return false;
  }
  try {
    ReadConfigObject();
  } catch (...) {
    // Not loaded: the next read must try again rather than trust the counter.
    FUpdateCounter = 0;
    throw;
  }
  FDiskHeaderKnown = true;
  return true;
}

// ---- Opening ----

void TKVRConfigObjectManager::OpenExistingFile() {
  try {
    FFileStream = FFileManager->OpenFile(GetFullFileName(), TKVRFileOptions{foLockable});
    if (!FConfigObject->ReadOnly()) FConfigObject->SetReadOnly(FFileStream->Options().Contains(foReadOnly));
    BeginRead();
    EndRead();
  } catch (...) {
    FFileStream.reset();
    FUpdateCounter = 0;
    throw;
  }
}

void TKVRConfigObjectManager::CreateNewFile() {
  try {
    FFileStream = FFileManager->CreateFile(GetFullFileName(), TKVRFileOptions{foLockable});
    WriteConfigObject();
    WriteHeader();
  } catch (...) {
    FFileStream.reset();
    FUpdateCounter = 0;
    throw;
  }
}

void TKVRConfigObjectManager::OpenFile() {
  if (Temporary()) return;
  const std::u16string Name = GetFullFileName();
  if (FFileManager->FileExists(Name, {})) {
    OpenExistingFile();
    return;
  }
  LockObject(ltTransaction);
  bool Created = false;
  {
    TOnFailure Release([this] { UnlockObject(ltTransaction); });
    // Another process may have created it while this one waited for the lock.
    if (FFileManager->FileExists(Name, {})) {
      OpenExistingFile();
    } else {
      LockObject(ltWrite);
      {
        TOnFailure ReleaseWrite([this] { UnlockObject(ltWrite); });
        CreateNewFile();
      }
      UnlockObject(ltWrite);
      Created = true;
    }
  }
  UnlockObject(ltTransaction);
  if (Created) AfterCreate();
}

void TKVRConfigObjectManager::CloseFile() {
  FDiskHeaderKnown = false;
  FFileStream.reset();
}

void TKVRConfigObjectManager::Open() {
  if (!FOpened) {
    OpenFile();
    FOpened = true;
    return;
  }
  // Every later open (one per statement's result table) looks as a refresh does, and at the body's
  // size too, as the read under the lock would.
  RefreshChecking(true);
}

void TKVRConfigObjectManager::Close() {
  if (!FOpened) return;
  FOpened = false;
  CloseFile();
}

void TKVRConfigObjectManager::Drop() {
  if (Temporary()) return;
  try {
    CreateBackupCopy();
  } catch (...) {
  }
  try {
    Close();
  } catch (...) {
  }
  try {
    FFileManager->DeleteFile(GetFullFileName());
  } catch (...) {
  }
}

// ---- Backup copy ----

void TKVRConfigObjectManager::CreateBackupCopy() {
  if (FFileManager->VirtualOnly()) return;
  TKVRFileStream& Stream = File();
  std::unique_ptr<TKVRFileStream> Copy = FFileManager->CreateFile(GetFullBackupCopyFileName(), TKVRFileOptions{foExclusive});
  Copy->CopyFrom(Stream, 0);
  Copy->Flush();
}

void TKVRConfigObjectManager::RestoreBackupCopy() {
  if (FFileManager->VirtualOnly()) return;
  const std::u16string Name = GetFullBackupCopyFileName();
  if (!FFileManager->FileExists(Name, {})) return;
  TKVRFileStream& Stream = File();
  std::unique_ptr<TKVRFileStream> Copy = FFileManager->OpenFile(Name, TKVRFileOptions{foExclusive});
  Stream.SetSize(0);
  Stream.SetPosition(0);
  Stream.CopyFrom(*Copy, 0);
  Stream.Flush();
}

void TKVRConfigObjectManager::DropBackupCopy() {
  if (FFileManager->VirtualOnly()) return;
  const std::u16string Name = GetFullBackupCopyFileName();
  if (FFileManager->FileExists(Name, {})) FFileManager->DeleteFile(Name);
}

// ---- Reading and updating ----

void TKVRConfigObjectManager::BeginRead() {
  if (FUpdateDepth > 0) return;
  if (FReadLockCounter == 0) {
    const bool Newly = LockObject(ltRead);
    if (Newly || FConfigObjectSize == 0) {
      try {
        ReadIfChanged();
      } catch (...) {
        if (Newly) {
          try {
            UnlockObject(ltRead);
          } catch (...) {
          }
        }
        throw;
      }
    }
  }
  ++FReadLockCounter;
  FConfigObject->SetModified(false);
}

void TKVRConfigObjectManager::Refresh() {
  // Run before every statement: a file-size look per configuration file would cost more than the
  // statement's own work. Only a writer changes what the object holds, and each one changes the header.
  RefreshChecking(false);
}

void TKVRConfigObjectManager::RefreshChecking(bool BodyChecked) {
  if (FUpdateDepth == 0 && FReadLockCounter == 0 && FConfigObjectSize != 0 && !Temporary() &&
      DiskHeaderUnchanged(BodyChecked)) {
    FConfigObject->SetModified(false);
    return;
  }
  BeginRead();
  EndRead();
}

void TKVRConfigObjectManager::EndRead() {
  if (FUpdateDepth > 0 || FReadLockCounter == 0) return;
  if (--FReadLockCounter == 0) UnlockObject(ltRead);
}

void TKVRConfigObjectManager::BeginUpdate() {
  if (FConfigObject->ReadOnly()) ReadOnlyError();
  if (FUpdateDepth > 0) {
    ++FUpdateDepth;
    return;
  }
  LockObject(ltTransaction);
  try {
    // The write lock covers this session's own read byte: a read left open would make the write
    // wait for itself. The update lock keeps other updaters out meanwhile.
    if (FReadLockCounter > 0) UnlockObject(ltRead);
    ReadIfChanged();
  } catch (...) {
    try {
      UnlockObject(ltTransaction);
      if (FReadLockCounter > 0) LockObject(ltRead);
    } catch (...) {
    }
    throw;
  }
  FConfigObject->SetModified(false);
  FUpdateDepth = 1;
  AfterBeginUpdate();
}

void TKVRConfigObjectManager::EndUpdating() {
  FUpdateDepth = 0;
  UnlockObject(ltTransaction);
  // The read that was open when the update began holds its lock again.
  if (FReadLockCounter > 0) LockObject(ltRead);
}

void TKVRConfigObjectManager::EndUpdate() {
  if (FUpdateDepth == 0) return;
  if (FUpdateDepth > 1) {
    --FUpdateDepth;
    return;
  }
  if (FConfigObject->Modified() && !Temporary()) {
    LockObject(ltWrite);
    const int32_t PreviousCounter = FUpdateCounter;
    const int32_t PreviousSize = FConfigObjectSize;
    bool BackedUp = false;
    try {
      CreateBackupCopy();
      BackedUp = true;
      WriteConfigObject();
      WriteHeader();
    } catch (...) {
      // The file goes back to what it was; the object keeps its unsaved changes for CancelUpdate.
      FUpdateCounter = PreviousCounter;
      FConfigObjectSize = PreviousSize;
      FConfigObject->SetModified(true);
      // A copy that failed half-way must not overwrite the untouched file.
      try {
        if (BackedUp) RestoreBackupCopy();
      } catch (...) {
      }
      try {
        DropBackupCopy();
      } catch (...) {
      }
      try {
        UnlockObject(ltWrite);
      } catch (...) {
      }
      throw;
    }
    UnlockObject(ltWrite);
  }
  FConfigObject->Reset();
  EndUpdating();
}

void TKVRConfigObjectManager::CancelUpdate() {
  if (FUpdateDepth == 0) return;
  try {
    if (FConfigObject->Modified() && !Temporary()) {
      ReadHeader();
      ReadConfigObject();
    } else {
      FConfigObject->Reset();
    }
  } catch (...) {
    // The object could not be brought back: make the next read load it again.
    FUpdateCounter = 0;
    EndUpdating();
    throw;
  }
  EndUpdating();
}

}  // namespace kvr
