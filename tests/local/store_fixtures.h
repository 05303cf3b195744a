// Helpers of the store tests: stores added to a session's configuration as CREATE STORE leaves them,
// files written into folders, and backup and update headers made byte by byte.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrcommon.h"
#include "engine/base/kvrmd5.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrstore.h"
#include "local_fixtures.h"

namespace kvr {

// A store added to the session's configuration in memory; saved to the file when Save.
inline TKVRStore* AddStore(TKVRLocalSessionManager& Session, std::u16string_view Name, std::u16string_view Path,
                           int32_t StoreType = stLocal, bool Save = false) {
  TKVRConfig& Config = *Session.Config();
  if (Save) Session.ConfigManager()->BeginUpdate();
  std::unique_ptr<TKVRPrivilegedConfigObject> Made(Config.Stores().GetNewObject(nullptr));
  auto* Store = static_cast<TKVRStore*>(Made.get());
  Store->SetName(Name);
  Store->SetPath(Path);
  Store->SetStoreType(StoreType);
  Store->SetLockSlot(Config.GetNewStoreLockSlot());
  Store->GrantDefaultPrivileges();
  Config.Stores().Add(Store);
  Made.release();
  if (Save) Session.ConfigManager()->EndUpdate();
  return Store;
}

inline void WriteFileBytes(const std::filesystem::path& Name, const std::string& Bytes) {
  std::filesystem::create_directories(Name.parent_path());
  std::ofstream(Name, std::ios::binary) << Bytes;
}

inline std::string ReadFileBytes(const std::filesystem::path& Name) {
  std::ifstream In(Name, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// Bytes Count long, each its position modulo 251 (so pieces of a copy cannot be swapped unseen).
inline std::string PatternBytes(size_t Count) {
  std::string Result(Count, '\0');
  for (size_t I = 0; I < Count; ++I) Result[I] = static_cast<char>(I % 251);
  return Result;
}

// One table of a header: name, check sum (backups only), offset and size.
struct THeaderTable {
  std::u16string Name;
  int64_t Size;
};

// What a header holds; NumTables overrides the count written (to claim more tables than follow).
struct THeader {
  bool Backup = true;
  TKVRDigest Digest;
  std::u16string Description = u"Nightly";
  std::u16string DatabaseName = u"Sales";
  std::u16string DatabasePath = u"/data/sales";
  int64_t CreatedOn = 63800000000000;
  std::u16string CreatedBy = u"Administrator";
  int32_t Compression = 6;
  bool IncludesCatalog = true;
  Currency CatalogVersion = Currency::FromRaw(23800);
  std::vector<THeaderTable> Tables;
  int32_t NumTables = -1;
  // Bytes added to the stated header length (a length the file cannot hold).
  int32_t ExtraLength = 0;
};

// The file: the header length, the header, then 100 bytes of body.
inline std::string HeaderFile(const THeader& H, int32_t CharacterSet) {
  TKVRMemoryStream Header(CharacterSet);
  H.Digest.Save(Header);
  Header.WriteString(H.Description);
  Header.WriteString(H.DatabaseName);
  Header.WriteString(H.DatabasePath);
  Header.WriteLargeInt(H.CreatedOn);
  Header.WriteString(H.CreatedBy);
  Header.WriteInteger(H.Compression);
  if (H.Backup) {
    Header.WriteBoolean(H.IncludesCatalog);
    Header.WriteInteger(H.IncludesCatalog ? 20 : 0);
    if (H.IncludesCatalog) {
      Header.WriteCurrency(H.CatalogVersion);
      for (int I = 0; I < 12; ++I) Header.WriteByte(0xAA);
    }
  }
  Header.WriteInteger(H.NumTables >= 0 ? H.NumTables : static_cast<int32_t>(H.Tables.size()));
  int64_t Offset = 0;
  for (const THeaderTable& T : H.Tables) {
    Header.WriteString(T.Name);
    if (H.Backup) Header.WriteInteger(0x12345678);
    Header.WriteLargeInt(Offset);
    Header.WriteLargeInt(T.Size);
    Offset += T.Size;
  }
  TKVRMemoryStream File(CharacterSet);
  File.WriteInteger(Header.Size() + H.ExtraLength);
  File.Write(Header.Memory(), Header.Size());
  std::string Bytes(reinterpret_cast<const char*>(File.Memory()), static_cast<size_t>(File.Size()));
  return Bytes + std::string(100, 'x');
}

}  // namespace kvr
