// Stores: named folders of backups, update files and other files that a session lists, reads,
// writes, copies, renames and deletes through a store manager (over the engine's own files, over the
// wire, or the mixed session's remote stores). A store manager belongs to its session and is used
// under that session's lock; one read or one write at a time.
//
// Stream form of a store files list (engine binary encoding; texts are counted with an Integer):
//   Integer count, then per file: Integer FileType, text Name, then by type
//     0 (other)   LargeInt CreatedOn, LargeInt Size, LargeInt ModifiedOn
//     1 (backup)  text DatabaseName, text DatabasePath, LargeInt CreatedOn, text CreatedBy,
//                 Integer CompressionLevel, LargeInt Size, LargeInt ModifiedOn, Boolean
//                 IncludesCatalog, Currency CatalogVersion, Integer NumTables, NumTables texts
//     2 (update)  as a backup without IncludesCatalog and CatalogVersion
//     any other   nothing more
//   The description is not part of the form.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/kvrcommon.h"
#include "engine/base/kvrlockable.h"

namespace kvr {

// Store file types.
constexpr int32_t sfOther = 0;
constexpr int32_t sfBackup = 1;
constexpr int32_t sfUpdate = 2;

// Raises error 1306 "Error with the store <StoreName> (The file name <FileName> is not a name inside
// the store)" for an empty name, "." or "..", and a name holding a path separator ('/' or '\') or a
// NUL character. Store managers and sessions check every file name that comes from outside.
void CheckStoreFileName(std::u16string_view StoreName, std::u16string_view FileName);

class TKVRStoreFile : public TKVRBaseObject {
 public:
  int32_t FileType() const { return FType; }
  void SetFileType(int32_t Value) { FType = Value; }
  // The file name within the store, with extension.
  const std::u16string& Name() const { return FName; }
  void SetName(std::u16string_view Value) { FName = Value; }
  // Description of a backup.
  const std::u16string& Description() const { return FDescription; }
  void SetDescription(std::u16string_view Value) { FDescription = Value; }
  // The database a backup or update file belongs to, and its folder.
  const std::u16string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(std::u16string_view Value) { FDatabaseName = Value; }
  const std::u16string& DatabasePath() const { return FDatabasePath; }
  void SetDatabasePath(std::u16string_view Value) { FDatabasePath = Value; }
  int64_t CreatedOn() const { return FCreatedOn; }
  void SetCreatedOn(int64_t Value) { FCreatedOn = Value; }
  const std::u16string& CreatedBy() const { return FCreatedBy; }
  void SetCreatedBy(std::u16string_view Value) { FCreatedBy = Value; }
  // 0 to 9.
  int32_t CompressionLevel() const { return FCompressionLevel; }
  void SetCompressionLevel(int32_t Value) { FCompressionLevel = Value; }
  // Bytes.
  int64_t Size() const { return FSize; }
  void SetSize(int64_t Value) { FSize = Value; }
  int64_t ModifiedOn() const { return FModifiedOn; }
  void SetModifiedOn(int64_t Value) { FModifiedOn = Value; }
  bool IncludesCatalog() const { return FIncludesCatalog; }
  void SetIncludesCatalog(bool Value) { FIncludesCatalog = Value; }
  Currency CatalogVersion() const { return FCatalogVersion; }
  void SetCatalogVersion(Currency Value) { FCatalogVersion = Value; }
  // Entries of Tables; setting it resizes Tables (new entries empty).
  int32_t NumTables() const { return static_cast<int32_t>(FTables.size()); }
  void SetNumTables(int32_t Value);
  // One entry per table: its name, a tab, and a number from the file's header.
  const std::vector<std::u16string>& Tables() const { return FTables; }
  std::u16string& Tables(int32_t Index) { return FTables[static_cast<size_t>(Index)]; }

  // Copies every field, the description and the table list included.
  void Assign(const TKVRStoreFile& FromFile);
  // The stream form of one file (top of this file).
  void Save(TKVRMemoryStream& Stream) const;
  // Reads the stream form of one file: the fields of its type; the others stay as they were. Raises
  // the corrupt-stream error (601) for a table count the remaining bytes cannot hold.
  void Load(TKVRMemoryStream& Stream);

 private:
  int32_t FType = sfOther;
  std::u16string FName;
  std::u16string FDescription;
  std::u16string FDatabaseName;
  std::u16string FDatabasePath;
  int64_t FCreatedOn = 0;
  std::u16string FCreatedBy;
  int32_t FCompressionLevel = 0;
  int64_t FSize = 0;
  int64_t FModifiedOn = 0;
  bool FIncludesCatalog = false;
  Currency FCatalogVersion{};
  std::vector<std::u16string> FTables;
};

class TKVRStoreFilesList : public TKVRBaseObject {
 public:
  TKVRStoreFilesList() = default;
  TKVRStoreFilesList(const TKVRStoreFilesList&) = delete;
  TKVRStoreFilesList& operator=(const TKVRStoreFilesList&) = delete;

  int32_t NumStoreFiles() const { return static_cast<int32_t>(FStoreFiles.size()); }
  // Index must lie in 0..NumStoreFiles-1.
  TKVRStoreFile* StoreFiles(int32_t Index) const { return FStoreFiles[static_cast<size_t>(Index)].get(); }

  // Appends Value; the list owns it.
  void AddStoreFile(std::unique_ptr<TKVRStoreFile> Value);
  // Frees every file.
  void Clear() { FStoreFiles.clear(); }
  // Clears, then adds a copy of each file of FromFilesList.
  void Assign(const TKVRStoreFilesList& FromFilesList);
  // The stream form (top of this file).
  void Save(TKVRMemoryStream& Stream) const;
  // Clears, reads the count and that many files. Raises the corrupt-stream error (601) for a count
  // the remaining bytes cannot hold; the files read before a failure stay in the list.
  void Load(TKVRMemoryStream& Stream);

 private:
  std::vector<std::unique_ptr<TKVRStoreFile>> FStoreFiles;
};

class TKVRStoreManager : public TKVRHandleObject {
 public:
  TKVRStoreManager() = default;
  TKVRStoreManager(const TKVRStoreManager&) = delete;
  TKVRStoreManager& operator=(const TKVRStoreManager&) = delete;

  bool Opened() const { return FOpened; }
  // The result of the last RefreshFiles.
  TKVRStoreFilesList& FilesList() { return FFilesList; }

  // Takes the store lock of StoreLockType; the base only marks the manager open.
  virtual void Open(TKVRLockType StoreLockType);
  // Releases the store lock; the base marks the manager closed.
  virtual void Close(bool ForceClose);
  // Replaces FilesList by the store's files whose names match the mask FilesToList; files that cannot
  // be opened or read are left out.
  virtual void RefreshFiles(std::u16string_view FilesToList) = 0;
  // Opens the file and answers its size in bytes.
  virtual int64_t BeginReadFile(std::u16string_view FileToRead) = 0;
  // Appends up to BytesToRead bytes of the file at DestStream's position; the bytes copied (0 at the
  // end).
  virtual int32_t ReadFile(TKVRMemoryStream& DestStream, int32_t BytesToRead) = 0;
  // Closes the file after an error / at the end.
  virtual void CancelReadFile() = 0;
  virtual void EndReadFile() = 0;
  // Creates the file, replacing an existing one.
  virtual void BeginWriteFile(std::u16string_view FileToWrite) = 0;
  // Writes BytesToWrite bytes from SourceStream's position; the bytes written.
  virtual int32_t WriteFile(TKVRMemoryStream& SourceStream, int32_t BytesToWrite) = 0;
  // Closes and deletes the partial file / closes the file.
  virtual void CancelWriteFile() = 0;
  virtual void EndWriteFile() = 0;
  // Work on names within the store; deleting a file that does not exist does nothing.
  virtual void CopyFile(std::u16string_view FileToCopy, std::u16string_view NewFileName) = 0;
  virtual void RenameFile(std::u16string_view FileToRename, std::u16string_view NewFileName) = 0;
  virtual void DeleteFile(std::u16string_view FileToDelete) = 0;

 private:
  bool FOpened = false;
  TKVRStoreFilesList FFilesList;
};

}  // namespace kvr
