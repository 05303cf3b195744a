// Publishing a table and saving its logged update records into update files and update streams.
//
// Update section, as one table writes it into an update file or stream: per logged record
//   Integer  L        the record's byte count as it follows
//   L bytes           the record (engine/storage/kvrtablelog.cpp), deflated alone by zlib when the
//                     update file's compression level is above 0; always plain in an update stream
// An update stream may carry, in front of the pairs, the Integer total of their sizes (4 + L each).
// Example: two plain records of 30 and 41 bytes in a sized stream: 4D 00 00 00 | 1E 00 00 00 <30 bytes>
// | 29 00 00 00 <41 bytes>.
#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrcolumn.h"
#include "engine/catalog/kvrtable.h"
#include "engine/storage/kvrfinally.h"
#include "engine/storage/kvrpublishfile.h"
#include "engine/storage/kvrtablemgr.h"

namespace kvr {

namespace {

constexpr const char16_t* SKVRNotPublished = u"The %s %s is not published";
constexpr const char16_t* SKVRUpdateWrite = u"Error writing the %s %s to the update file";
constexpr const char16_t* SKVRUpdatesUnknown = u"Unknown error occurred with the %s %s (%s)";
constexpr const char16_t* SKVRNoPrimaryKeyPresent = u"No primary key constraint present in the %s %s";
constexpr const char16_t* SKVRUpdatesBufferSize = u"Updates buffer size of %s exceeded in the %s %s";
constexpr const char16_t* SKVRUpdateRead = u"Error reading the %s %s from the update file";
constexpr const char16_t* SKVRUpdateMetadata = u"Invalid or mismatched metadata for the %s %s in the %s %s in the update file";
constexpr const char16_t* SKVRUpdateRowNotFound = u"No row found in the %s %s with the primary key values of %s";

// The collector of SaveUpdates goes to the update file whenever it holds this much.
constexpr int32_t KVRUpdatesFlushSize = 65536;

}  // namespace

// ---- The database's raisers ----

namespace {

[[noreturn]] void ThrowUpdatesError(TKVRTableDatabase& Database, int32_t Code, std::u16string_view Detail) {
  throw EKVRException(Code, FormatString(Code == KVR_ERROR_SAVE_UPDATES ? SKVRErrorSaveUpdates : SKVRErrorLoadUpdates,
                                         Database.DatabaseTypeName(), Database.DatabaseName(), Detail));
}

// Through the database, which may report the error its own way; an override that returns still
// leaves the error raised.
[[noreturn]] void SaveFailure(TKVRTableDatabase& Database, std::u16string_view Detail) {
  Database.RaiseSaveUpdatesError(Detail);
  ThrowUpdatesError(Database, KVR_ERROR_SAVE_UPDATES, Detail);
}

[[noreturn]] void LoadFailure(TKVRTableDatabase& Database, std::u16string_view Detail) {
  Database.RaiseLoadUpdatesError(Detail);
  ThrowUpdatesError(Database, KVR_ERROR_LOAD_UPDATES, Detail);
}

}  // namespace

void TKVRTableDatabase::RaiseSaveUpdatesError(std::u16string_view Detail) {
  ThrowUpdatesError(*this, KVR_ERROR_SAVE_UPDATES, Detail);
}

void TKVRTableDatabase::RaiseLoadUpdatesError(std::u16string_view Detail) {
  ThrowUpdatesError(*this, KVR_ERROR_LOAD_UPDATES, Detail);
}

// ---- Errors ----

void TKVRTableManager::NotPublishedError() {
  SaveFailure(*FDatabase, FormatString(SKVRNotPublished, FTable->TypeName(), FTable->Name()));
}

void TKVRTableManager::UpdateWriteError() {
  SaveFailure(*FDatabase, FormatString(SKVRUpdateWrite, FTable->TypeName(), FTable->Name()));
}

void TKVRTableManager::SaveUpdatesError(std::u16string_view Message) {
  SaveFailure(*FDatabase, FormatString(SKVRUpdatesUnknown, FTable->TypeName(), FTable->Name(), Message));
}

void TKVRTableManager::NoPrimaryKeyError() {
  LoadFailure(*FDatabase, FormatString(SKVRNoPrimaryKeyPresent, FTable->TypeName(), FTable->Name()));
}

void TKVRTableManager::UpdatesBufferSizeError() {
  LoadFailure(*FDatabase, FormatString(SKVRUpdatesBufferSize, u"2147483647", FTable->TypeName(), FTable->Name()));
}

void TKVRTableManager::UpdateReadError() {
  LoadFailure(*FDatabase, FormatString(SKVRUpdateRead, FTable->TypeName(), FTable->Name()));
}

void TKVRTableManager::UpdateMetadataError(TKVRCatalogColumn& Column) {
  LoadFailure(*FDatabase,
              FormatString(SKVRUpdateMetadata, Column.TypeName(), Column.Name(), FTable->TypeName(), FTable->Name()));
}

void TKVRTableManager::UpdateRowNotFoundError(std::u16string_view KeyText) {
  LoadFailure(*FDatabase, FormatString(SKVRUpdateRowNotFound, FTable->TypeName(), FTable->Name(), KeyText));
}

void TKVRTableManager::LoadUpdatesError(std::u16string_view Message) {
  LoadFailure(*FDatabase, FormatString(SKVRUpdatesUnknown, FTable->TypeName(), FTable->Name(), Message));
}

// ---- Publishing ----

void TKVRTableManager::Publish(int32_t PublishBy) {
  TKVRBaseTable& T = *FTable;
  T.SetIsPublished(true);
  TFinally Free([this] {
    try {
      CloseFiles();
    } catch (...) {
    }
    FreeFileManagers();
  });
  CreateFileManagers();
  // The files still carry the checksum of the table before publishing; the new log file is made
  // with it too and all of them get the new one below.
  OpenOrCreateFiles();
  T.SetPublishType(PublishBy);
  T.SetCheckSum();
  MarkFilesChanged();
  Write(FDatabase->FlushWrites());
  CloseFiles();
}

void TKVRTableManager::Unpublish() {
  TKVRBaseTable& T = *FTable;
  TFinally Free([this] {
    try {
      CloseFiles();
    } catch (...) {
    }
    FreeFileManagers();
  });
  CreateFileManagers();
  OpenOrCreateFiles();
  FPublishedUpdatesManager->Close();
  FPublishedUpdatesManager->CreateBackupCopy(true);
  FPublishedUpdatesManager->Drop();
  T.SetIsPublished(false);
  T.SetCheckSum();
  MarkFilesChanged();
  Write(FDatabase->FlushWrites());
  CloseFiles();
}

// ---- Saving ----

int64_t TKVRTableManager::GetNextUpdateTimestamp() {
  TKVRMemoryStream& S = *FPublishedUpdatesStream;
  S.SetPosition(0);
  const int32_t Count = S.ReadInteger();
  std::u16string ID;
  for (int32_t I = 0; I < Count && S.Available() > 0; ++I) S.ReadString(ID);
  S.ReadInteger();
  return S.ReadLargeInt();
}

bool TKVRTableManager::SaveUpdates(TKVRStream& TargetFileStream, int64_t TotalUpdatesSize, int64_t& CurrentSize,
                                   int64_t& LastTimeStamp, int32_t UpdatesCompression) {
  try {
    if (!IsPublished()) NotPublishedError();
    const int32_t Last = FPublishedUpdatesManager->LastNumber();
    if (Last == 0) return true;
    TKVRMemoryStream Collector(FDatabase->CharacterSet());
    Collector.SetBlockSize(FTable->PublishBlockSize());
    Collector.SetCapacity(KVRUpdatesFlushSize);
    TKVRMemoryStream& Record = *FPublishedUpdatesStream;
    TKVRMemoryStream& Packed = *FPublishedUpdatesCompressStream;
    TFinally EmptyBuffers([&Record, &Packed] {
      Record.SetSize(0);
      Packed.SetSize(0);
    });
    auto FlushCollector = [&] {
      if (Collector.Size() == 0) return;
      if (TargetFileStream.Write(Collector.Memory(), Collector.Size()) < Collector.Size()) UpdateWriteError();
      Collector.SetSize(0);
    };
    const int32_t BlockSize = FPublishedUpdatesManager->BufferSize();
    bool Result = true;
    int32_t Block = 1;
    while (Block <= Last) {
      const int32_t First = Block;
      ReadPublishedUpdatesStream(Block, Record, FTable->PublishCompression() > 0);
      LastTimeStamp = GetNextUpdateTimestamp();
      TKVRMemoryStream* Out = &Record;
      if (UpdatesCompression >= 1) {
        Record.SetPosition(0);
        Packed.SetSize(0);
        FDatabase->Compress(Record, Packed, UpdatesCompression);
        Packed.SetSize(Packed.Position());
        Out = &Packed;
      }
      Collector.SetPosition(Collector.Size());
      Collector.WriteInteger(Out->Size());
      if (Collector.Write(Out->Memory(), Out->Size()) != Out->Size()) UpdateWriteError();
      Packed.SetSize(0);
      if (Collector.Size() >= KVRUpdatesFlushSize) FlushCollector();
      CurrentSize += static_cast<int64_t>(Block - First) * BlockSize;
      const int32_t Percent =
          TotalUpdatesSize <= 0
              ? 100
              : static_cast<int32_t>(static_cast<double>(CurrentSize) / static_cast<double>(TotalUpdatesSize) * 100.0);
      Result = FDatabase->CheckProgressInterval(Percent);
    }
    FlushCollector();
    return Result;
  } catch (const EKVRException& E) {
    if (E.ErrorCode() == KVR_ERROR_SAVE_UPDATES) throw;
    SaveUpdatesError(E.ErrorMsg());
  } catch (const std::exception& E) {
    SaveUpdatesError(ExceptionDetail(E));
  }
}

void TKVRTableManager::SaveUpdatesToStream(TKVRStream& TargetStream, bool WriteSize) {
  try {
    if (!IsPublished()) NotPublishedError();
    const int64_t SizeAt = TargetStream.Position();
    if (WriteSize && TargetStream.WriteInteger(0) < 4) UpdateWriteError();
    const int32_t Last = FPublishedUpdatesManager->LastNumber();
    if (Last < 1) return;
    TKVRMemoryStream& Record = *FPublishedUpdatesStream;
    int32_t Total = 0;
    TFinally Finish([&] {
      Record.SetSize(0);
      if (!WriteSize) return;
      const int64_t End = TargetStream.Position();
      TargetStream.SetPosition(SizeAt);
      TargetStream.WriteInteger(Total);
      TargetStream.SetPosition(End);
    });
    int32_t Block = 1;
    while (Block <= Last) {
      ReadPublishedUpdatesStream(Block, Record, FTable->PublishCompression() > 0);
      if (TargetStream.WriteInteger(Record.Size()) < 4) UpdateWriteError();
      const int32_t Copied = TargetStream.Write(Record.Memory(), Record.Size());
      if (Copied < Record.Size()) UpdateWriteError();
      Total += Copied + 4;
    }
  } catch (const EKVRException& E) {
    if (E.ErrorCode() == KVR_ERROR_SAVE_UPDATES) throw;
    SaveUpdatesError(E.ErrorMsg());
  } catch (const std::exception& E) {
    SaveUpdatesError(ExceptionDetail(E));
  }
}

void TKVRTableManager::EmptyUpdates() {
  if (!IsPublished()) return;
  FPublishedUpdatesManager->Empty();
  FPublishedUpdatesManager->WriteChanges(true);
}

}  // namespace kvr
