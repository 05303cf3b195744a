// A table's section of a database backup: the per-file backup records (kvrtablefile.h) of its files
// one after the other, with no count, tag or padding between them:
//   1  row file                 always
//   2  index file               always
//   3  BLOB file                the table has BLOB columns
//   4  published-updates file   the table is published; 00 00 00 00 alone when updates are left out
// The section names none of this: a restore reads the records the catalog's definition of the table
// implies, so the backup's own catalog must be the one in force.
#include "engine/catalog/kvrtable.h"
#include "engine/storage/kvrblobfile.h"
#include "engine/storage/kvrpublishfile.h"
#include "engine/storage/kvrrowfile.h"
#include "engine/storage/kvrtablemgr.h"

namespace kvr {

bool TKVRTableManager::Backup(TKVRStream& TargetFileStream, int64_t TotalBackupSize, int64_t& CurrentSize,
                              int32_t BackupCompression, bool BackupUpdates) {
  bool Result =
      FRowsetManager->Backup(TargetFileStream, TotalBackupSize, CurrentSize, BackupCompression, false);
  if (Result) Result = FIndexManager->Backup(TargetFileStream, TotalBackupSize, CurrentSize, BackupCompression, false);
  if (Result && HasBlobs())
    Result = FBlobManager->Backup(TargetFileStream, TotalBackupSize, CurrentSize, BackupCompression, false);
  if (Result && IsPublished())
    Result = FPublishedUpdatesManager->Backup(TargetFileStream, TotalBackupSize, CurrentSize, BackupCompression,
                                              !BackupUpdates);
  return Result;
}

bool TKVRTableManager::Restore(TKVRStream& SourceFileStream, int64_t TotalBackupSize, int64_t& CurrentSize,
                               int32_t BackupCompression) {
  bool Result = FRowsetManager->Restore(SourceFileStream, TotalBackupSize, CurrentSize, BackupCompression);
  if (Result) Result = FIndexManager->Restore(SourceFileStream, TotalBackupSize, CurrentSize, BackupCompression);
  if (Result) {
    if (HasBlobs()) {
      Result = FBlobManager->Restore(SourceFileStream, TotalBackupSize, CurrentSize, BackupCompression);
    } else {
      // A BLOB file of an earlier definition would be taken for this table's if columns came back.
      FBlobManager->Close();
      FBlobManager->Drop();
    }
  }
  if (!Result) return false;
  if (IsPublished()) {
    Result = FPublishedUpdatesManager->Restore(SourceFileStream, TotalBackupSize, CurrentSize, BackupCompression);
    if (Result && FPublishedUpdatesManager->FileStream()->Size() == 0) {
      // The backup left the updates out: the log starts empty, with the header of a new file.
      FPublishedUpdatesManager->SetModified(true);
      FPublishedUpdatesManager->WriteChanges(false);
    }
  } else {
    FPublishedUpdatesManager->Close();
    FPublishedUpdatesManager->Drop();
  }
  return Result;
}

}  // namespace kvr
