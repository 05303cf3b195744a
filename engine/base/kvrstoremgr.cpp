/*
 * Keeps file names inside a store, moves store file descriptions and lists of them through a
 * binary stream, and holds the open flag of a store manager. A list writes its count and then lets
 * each file write itself; loading mirrors this, so Save and Load of both classes have to change
 * together, field for field. Both loaders measure a count against the bytes left in the stream
 * before they act on it, so a damaged count cannot ask for a huge allocation.
 */
#include "engine/base/kvrstoremgr.h"

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"

namespace kvr {

namespace {

constexpr const char16_t* SKVRStoreFileNameOutside = u"The file name %s is not a name inside the store";
constexpr const char16_t* SKVRStoreFilesStream = u"store files list";
// The block the list's capacity grows by.
constexpr size_t StoreFilesBlock = 64;
// The fewest bytes one text / one file of the stream form takes.
constexpr int32_t MinTextSize = 4;
// An Integer type plus the Integer count of an empty name, 4 + 4 bytes; a file of an unknown type
// can be this short.
constexpr int32_t MinFileSize = 8;

}  // namespace

void CheckStoreFileName(std::u16string_view StoreName, std::u16string_view FileName) {
  // Dots are refused only when they are the whole name; a name such as a..b passes.
  bool Outside = FileName.empty() || FileName == u"." || FileName == u"..";
  for (char16_t C : FileName) Outside = Outside || C == u'/' || C == u'\\' || C == 0;
  if (Outside)
    throw EKVRException(KVR_ERROR_STORE, FormatString(SKVRErrorStore, u"store", StoreName,
                                                      FormatString(SKVRStoreFileNameOutside, FileName)));
}

// ---- TKVRStoreFile ----

void TKVRStoreFile::SetNumTables(int32_t Value) { FTables.resize(Value > 0 ? static_cast<size_t>(Value) : 0); }

void TKVRStoreFile::Assign(const TKVRStoreFile& FromFile) {
  if (&FromFile != this) *this = FromFile;
}

void TKVRStoreFile::Save(TKVRMemoryStream& Stream) const {
  Stream.WriteInteger(FType);
  Stream.WriteString(FName);
  if (FType == sfOther) {
    Stream.WriteLargeInt(FCreatedOn);
    Stream.WriteLargeInt(FSize);
    Stream.WriteLargeInt(FModifiedOn);
    return;
  }
  // An unknown type ends after its name, here and in Load, so that reader and writer agree on
  // where the next file starts.
  if (FType != sfBackup && FType != sfUpdate) return;
  Stream.WriteString(FDatabaseName);
  Stream.WriteString(FDatabasePath);
  Stream.WriteLargeInt(FCreatedOn);
  Stream.WriteString(FCreatedBy);
  Stream.WriteInteger(FCompressionLevel);
  Stream.WriteLargeInt(FSize);
  Stream.WriteLargeInt(FModifiedOn);
  if (FType == sfBackup) {
    Stream.WriteBoolean(FIncludesCatalog);
    Stream.WriteCurrency(FCatalogVersion);
  }
  Stream.WriteInteger(NumTables());
  for (const std::u16string& Table : FTables) Stream.WriteString(Table);
}

void TKVRStoreFile::Load(TKVRMemoryStream& Stream) {
  FType = Stream.ReadInteger();
  Stream.ReadString(FName);
  if (FType == sfOther) {
    FCreatedOn = Stream.ReadLargeInt();
    FSize = Stream.ReadLargeInt();
    FModifiedOn = Stream.ReadLargeInt();
    return;
  }
  if (FType != sfBackup && FType != sfUpdate) return;
  Stream.ReadString(FDatabaseName);
  Stream.ReadString(FDatabasePath);
  FCreatedOn = Stream.ReadLargeInt();
  Stream.ReadString(FCreatedBy);
  FCompressionLevel = Stream.ReadInteger();
  FSize = Stream.ReadLargeInt();
  FModifiedOn = Stream.ReadLargeInt();
  if (FType == sfBackup) {
    FIncludesCatalog = Stream.ReadBoolean();
    FCatalogVersion = Stream.ReadCurrency();
  }
  int32_t Count = Stream.ReadInteger();
  // Dividing avoids the overflow that Count * MinTextSize could have; with 10 bytes left, at most
  // 2 tables are accepted.
  if (Count < 0 || Count > Stream.Available() / MinTextSize) RaiseStreamCorrupt(SKVRStoreFilesStream);
  FTables.assign(static_cast<size_t>(Count), std::u16string());
  for (std::u16string& Table : FTables) Stream.ReadString(Table);
}

// ---- TKVRStoreFilesList ----

void TKVRStoreFilesList::AddStoreFile(std::unique_ptr<TKVRStoreFile> Value) {
  if (FStoreFiles.size() == FStoreFiles.capacity()) FStoreFiles.reserve(FStoreFiles.size() + StoreFilesBlock);
  FStoreFiles.push_back(std::move(Value));
}

void TKVRStoreFilesList::Assign(const TKVRStoreFilesList& FromFilesList) {
  // Without this test Clear would empty the source before it is copied.
  if (&FromFilesList == this) return;
  Clear();
  for (const auto& File : FromFilesList.FStoreFiles) {
    auto Copy = std::make_unique<TKVRStoreFile>();
    Copy->Assign(*File);
    AddStoreFile(std::move(Copy));
  }
}

void TKVRStoreFilesList::Save(TKVRMemoryStream& Stream) const {
  Stream.WriteInteger(NumStoreFiles());
  for (const auto& File : FStoreFiles) File->Save(Stream);
}

void TKVRStoreFilesList::Load(TKVRMemoryStream& Stream) {
  Clear();
  int32_t Count = Stream.ReadInteger();
  if (Count < 0 || Count > Stream.Available() / MinFileSize) RaiseStreamCorrupt(SKVRStoreFilesStream);
  for (int32_t I = 0; I < Count; ++I) {
    auto File = std::make_unique<TKVRStoreFile>();
    File->Load(Stream);
    // Added only once it is fully read, so a failure never leaves a half-read file in the list.
    AddStoreFile(std::move(File));
  }
}

// ---- TKVRStoreManager ----

void TKVRStoreManager::Open(TKVRLockType StoreLockType) {
  (void)StoreLockType;
  // FOpened is private, so a derived manager can change it only through the base Open and Close.
  FOpened = true;
}

void TKVRStoreManager::Close(bool ForceClose) {
  (void)ForceClose;
  FOpened = false;
}

}  // namespace kvr
