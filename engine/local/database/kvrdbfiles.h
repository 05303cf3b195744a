// What the database's backup files and update files share (formats at the top of kvrdbbackup.cpp):
// the front of the header, the header read and written at the start of a file, and a reader of
// header fields that refuses to run past the header; and the stores they are written to, opened for
// local use. Used by the local database manager and the cursors' import and export, on the thread
// holding the session.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/base/kvrcommon.h"
#include "engine/base/kvrstoremgr.h"
#include "engine/storage/kvrfinally.h"

namespace kvr {

class TKVRConfigObject;
class TKVRLocalDatabaseManager;
class TKVRFileManager;
class TKVRFileStream;
class TKVRStore;
class TKVRSessionServices;

// Writes the header's front into Header: the engine's signature digest, Description, the database's
// name, its folder (empty for a system database), Stamp, the session's current user and Compression.
void WriteFileHeaderFront(TKVRMemoryStream& Header, TKVRLocalDatabaseManager& Database,
                          std::u16string_view Description, int64_t Stamp, int32_t Compression);

// Writes Integer length and Header at position 0 of File and leaves the position after them; false
// when fewer bytes went out.
bool WriteFileHeader(TKVRStream& File, TKVRMemoryStream& Header);

// Reads the Integer length and that many header bytes from position 0 of File into Header; false
// when the file is shorter than it claims or the length is no header's.
bool ReadFileHeader(TKVRStream& File, TKVRMemoryStream& Header);

// Reads fields of a header; every field that would run past the header calls Fail, which raises.
class TKVRHeaderReader {
 public:
  TKVRHeaderReader(TKVRMemoryStream& Header, std::function<void()> Fail)
      : FHeader(Header), FFail(std::move(Fail)) {}
  // True when the header's 16-byte digest is the engine's signature digest of Database.
  bool SignatureMatches(TKVRLocalDatabaseManager& Database);
  std::u16string String();
  int32_t Integer();
  uint32_t LongWord();
  int64_t LargeInt();
  bool Boolean();
  // Count bytes skipped.
  void Skip(int64_t Count);
  int32_t Position() const { return FHeader.Position(); }

 private:
  void Need(int64_t Count);

  TKVRMemoryStream& FHeader;
  std::function<void()> FFail;
};

// A store kept in local files (the session's local store manager): a transfer's file stream is
// written and read in place.
class TKVRLocalFileStore : public TKVRStoreManager {
 public:
  // The file of the transfer in progress, positioned for reading or writing from its start;
  // nullptr when none.
  virtual TKVRFileStream* FileStream() = 0;
  // The configuration's store object whose files these are.
  virtual TKVRStore& Store() const = 0;
  virtual TKVRFileManager& FileManager() const = 0;
  // The full name of a file of the store.
  virtual std::u16string GetStoreFileName(std::u16string_view FileName) const = 0;
  // Whether the store holds a file of that name (a name inside the store).
  virtual bool StoreFileExists(std::u16string_view FileName) = 0;
  // A file name root made unique to this process and thread, Prefix and a number, that no file of
  // the store bears with FileExt.
  virtual std::u16string GetUniqueFileRoot(std::u16string_view Prefix, std::u16string_view FileExt) = 0;
};

// The local store manager behind a store opened for local use only.
TKVRLocalFileStore& LocalStore(TKVRStoreManager& Store);

// Puts the completely written TempName in the store in place of FinalName; when that fails the
// temporary file goes too and the failure passes on.
void MoveWrittenFile(TKVRLocalFileStore& Store, std::u16string_view TempName, std::u16string_view FinalName);

// A store of Session opened shared for local use only, closed again (dropping a failure) at the end
// of the scope.
class TKVROpenStore {
 public:
  TKVROpenStore(TKVRSessionServices& Session, std::u16string_view StoreName);
  ~TKVROpenStore();
  TKVROpenStore(const TKVROpenStore&) = delete;
  TKVROpenStore& operator=(const TKVROpenStore&) = delete;
  TKVRLocalFileStore& Store() const { return LocalStore(*FStore); }
  // Error 503 (Text the detail) unless the effective user may read the store's files: Select on the
  // store.
  void CheckRead(std::u16string_view Text) const;
  // Error 503 unless the effective user may write FileName into the store: Create on the store, and
  // Drop as well when a file of that name is there to be replaced.
  void CheckWrite(std::u16string_view FileName, std::u16string_view Text) const;

 private:
  TKVRSessionServices& FSession;
  TKVRStoreManager* FStore;
};

// A whole-database operation of Session: CheckLoggedIn with Text (and CheckConfigWritable when
// ConfigWritable), the database found by name within a configuration read (401), Status phase 0,
// 200 for a system database, then Work on the database's manager; phase 2 when Work answers true,
// phase 1 when it answers false or raises (the error passes on).
using TKVRStatusMessageMethod = void (TKVRSessionServices::*)(int32_t Phase, const TKVRConfigObject& Object);
void RunDatabaseOperation(TKVRSessionServices& Session, std::u16string_view DatabaseName, std::u16string_view Text,
                          bool ConfigWritable, TKVRStatusMessageMethod Status,
                          const std::function<bool(TKVRLocalDatabaseManager& Database)>& Work);

}  // namespace kvr
