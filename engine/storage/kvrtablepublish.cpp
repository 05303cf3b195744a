// Publishing a table and saving its logged update records into update files and update streams.
//
// Update section, as one table writes it into an update file or stream: per logged record
//   Integer  L        the record's byte count as it follows
//   L bytes           the record (engine/storage/kvrtablelog.cpp), deflated alone by zlib when the
//                     update file's compression level is above 0; always plain in an update stream
// An update stream may carry, in front of the pairs, the Integer total of their sizes (4 + L each).
// Example: two plain records of 30 and 41 bytes in a sized stream: 4D 00 00 00 | 1E 00 00 00 <30 bytes>
// | 29 00 00 00 <41 bytes>.
#include <algorithm>
#include <cstdint>
#include <new>

#include "engine/base/kvrcompress.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrcolumn.h"
#include "engine/catalog/kvrindex.h"
#include "engine/catalog/kvrtable.h"
#include "engine/catalog/kvrtrigger.h"
#include "engine/storage/kvrfinally.h"
#include "engine/storage/kvrindexkey.h"
#include "engine/storage/kvrindexnav.h"
#include "engine/storage/kvrpublishfile.h"
#include "engine/storage/kvrrowfile.h"
#include "engine/storage/kvrrownav.h"
#include "engine/storage/kvrtablemgr.h"
#include "engine/values/kvrrow.h"
#include "engine/values/kvrtype.h"

namespace kvr {

namespace {

constexpr const char16_t* SKVRNotPublished = u"The %s %s is not published";
constexpr const char16_t* SKVRUpdateWrite = u"Error writing the %s %s to the update file";
constexpr const char16_t* SKVRUpdatesUnknown = u"Unknown error occurred with the %s %s (%s)";
// The limit fills the first place here, ahead of the type and name, so BufferSizeDetail passes its
// arguments in that order.
constexpr const char16_t* SKVRUpdatesBufferSize = u"Updates buffer size of %s exceeded in the %s %s";
constexpr const char16_t* SKVRUpdateRead = u"Error reading the %s %s from the update file";
constexpr const char16_t* SKVRUpdateMetadata = u"Invalid or mismatched metadata for the %s %s in the %s %s in the update file";
constexpr const char16_t* SKVRUpdateRowNotFound = u"No row found in the %s %s with the primary key values of %s";

// The collector of SaveUpdates goes to the update file whenever it holds this much.
constexpr int32_t KVRUpdatesFlushSize = 65536;

}  // namespace

// ---- The database's raisers ----

namespace {

// Code picks the text as well as the error number: KVR_ERROR_SAVE_UPDATES gets the saving text,
// any other code the loading one. Detail is the finished sentence about the table.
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

// The counterpart of SaveFailure for loading; the throw after the database's own raiser keeps the
// noreturn promise.
[[noreturn]] void LoadFailure(TKVRTableDatabase& Database, std::u16string_view Detail) {
  Database.RaiseLoadUpdatesError(Detail);
  ThrowUpdatesError(Database, KVR_ERROR_LOAD_UPDATES, Detail);
}

}  // namespace

// Throws directly and not through SaveFailure, which calls this method and would recurse without
// end.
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

// Wraps the message of an error raised elsewhere. The saving methods send exceptions here that do
// not yet carry KVR_ERROR_SAVE_UPDATES, so the caller gets that code together with the table's
// name.
void TKVRTableManager::SaveUpdatesError(std::u16string_view Message) {
  SaveFailure(*FDatabase, FormatString(SKVRUpdatesUnknown, FTable->TypeName(), FTable->Name(), Message));
}

void TKVRTableManager::NoPrimaryKeyError() {
  LoadFailure(*FDatabase, FormatString(SKVRNoPrimaryKey, FTable->TypeName(), FTable->Name()));
}

namespace {

// The update buffer and the sizes of an update section are Integers: no record or section passes this.
std::u16string BufferSizeDetail(TKVRBaseTable& Table) {
  return FormatString(SKVRUpdatesBufferSize, u"2147483647", Table.TypeName(), Table.Name());
}

}  // namespace

void TKVRTableManager::UpdatesBufferSizeError() { LoadFailure(*FDatabase, BufferSizeDetail(*FTable)); }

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
  // The flag goes up before the managers are made and the files opened, because that open also
  // creates the log file.
  T.SetIsPublished(true);
  // Runs on every exit. After a normal pass the files were already closed by the last statement,
  // where a close error still reaches the caller; here such an error is dropped, so that it cannot
  // replace the first one or keep the managers from being freed.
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
  // Taken after the published flag and the publish type are in place. Marking the files changed
  // then lets Write bring the new checksum to them, which the next open will compare with the
  // table.
  T.SetCheckSum();
  MarkFilesChanged();
  Write(FDatabase->FlushWrites());
  CloseFiles();
}

void TKVRTableManager::Unpublish() {
  // Mirrors Publish: the files are opened while the table still counts as published, so that the
  // log can be closed, backed up and dropped. Only then is the flag cleared and the checksum
  // renewed.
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
  // The copy is taken between closing the log and dropping it, so the logged updates stay
  // available in the backup.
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
  // A record starts with a count of publish IDs, the ID strings, the operation as an Integer and
  // the 64-bit time stamp, so the IDs have to be read through to reach the stamp. The position is
  // left just behind it; whoever needs the whole record must rewind.
  TKVRMemoryStream& S = *FPublishedUpdatesStream;
  S.SetPosition(0);
  const int32_t Count = S.ReadInteger();
  std::u16string ID;
  for (int32_t I = 0; I < Count && S.Available() > 0; ++I) S.ReadString(ID);
  S.ReadInteger();
  return S.ReadLargeInt();
}

// Copies the log from block 1 to its last block, one record per turn: read it, note its time
// stamp, deflate it if asked, and append size and bytes to the collector. LastTimeStamp ends as
// the stamp of the last record read and is left untouched when the log is empty.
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
    // Both buffers are members that the loading methods use too, so they are emptied on every
    // exit, errors included.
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
      // Moves Block past the blocks the record filled, which is what ends the loop. The flag
      // concerns the log's own compression; UpdatesCompression is separate and applies to the
      // update file.
      ReadPublishedUpdatesStream(Block, Record, FTable->PublishCompression() > 0);
      LastTimeStamp = GetNextUpdateTimestamp();
      TKVRMemoryStream* Out = &Record;
      if (UpdatesCompression >= 1) {
        // GetNextUpdateTimestamp left the position behind the time stamp; without the rewind the
        // front of the record would be missing from the deflated copy.
        Record.SetPosition(0);
        Packed.SetSize(0);
        FDatabase->Compress(Record, Packed, UpdatesCompression);
        // Cuts the buffer to the bytes just written, since its size becomes the length stored in
        // front of the record.
        Packed.SetSize(Packed.Position());
        Out = &Packed;
      }
      Collector.SetPosition(Collector.Size());
      Collector.WriteInteger(Out->Size());
      if (Collector.Write(Out->Memory(), Out->Size()) != Out->Size()) UpdateWriteError();
      Packed.SetSize(0);
      // Tested after the append, so a pair is never split between two writes. With 65000 bytes
      // held, a 30-byte record makes 65034 and waits; a 1000-byte one after it makes 66038 and
      // everything goes out at once.
      if (Collector.Size() >= KVRUpdatesFlushSize) FlushCollector();
      // Progress counts whole log blocks read, not bytes written: a record in blocks 3 to 5 moves
      // Block from 3 to 6 and adds three times BlockSize. TotalUpdatesSize must use the same
      // measure for the percentage to fit.
      CurrentSize += static_cast<int64_t>(Block - First) * BlockSize;
      // For example, 250 of 1000 gives 25. A total of zero or less reports 100 and avoids the
      // division.
      const int32_t Percent =
          TotalUpdatesSize <= 0
              ? 100
              : static_cast<int32_t>(static_cast<double>(CurrentSize) / static_cast<double>(TotalUpdatesSize) * 100.0);
      Result = FDatabase->CheckProgressInterval(Percent);
    }
    // Writes out the pairs that stayed below the flush size.
    FlushCollector();
    return Result;
  } catch (const EKVRException& E) {
    // An error that already has the saving code passes unchanged; otherwise its text would be
    // wrapped a second time.
    if (E.ErrorCode() == KVR_ERROR_SAVE_UPDATES) throw;
    SaveUpdatesError(E.ErrorMsg());
  } catch (const std::bad_alloc&) {
    // A memory stream refuses to grow past the Integer range.
    SaveFailure(*FDatabase, BufferSizeDetail(*FTable));
  } catch (const std::exception& E) {
    SaveUpdatesError(ExceptionDetail(E));
  }
}

void TKVRTableManager::SaveUpdatesToStream(TKVRStream& TargetStream, bool WriteSize) {
  try {
    if (!IsPublished()) NotPublishedError();
    const int64_t SizeAt = TargetStream.Position();
    // The zero holds the place of the total. When the log is empty the method returns before
    // Finish exists, and the zero is then the right total.
    if (WriteSize && TargetStream.WriteInteger(0) < 4) UpdateWriteError();
    const int32_t Last = FPublishedUpdatesManager->LastNumber();
    if (Last < 1) return;
    TKVRMemoryStream& Record = *FPublishedUpdatesStream;
    int64_t Total = 0;
    // Runs on failure too, and then the total covers just the pairs written whole. The position
    // goes back to the end so that more can be appended, which means a sized target must be able
    // to seek.
    TFinally Finish([&] {
      Record.SetSize(0);
      if (!WriteSize) return;
      const int64_t End = TargetStream.Position();
      TargetStream.SetPosition(SizeAt);
      // The limit is checked after a pair is written, so Total can already be past INT32_MAX here;
      // the cap keeps the cast from wrapping to a negative size.
      TargetStream.WriteInteger(static_cast<int32_t>(std::min<int64_t>(Total, INT32_MAX)));
      TargetStream.SetPosition(End);
    });
    int32_t Block = 1;
    while (Block <= Last) {
      ReadPublishedUpdatesStream(Block, Record, FTable->PublishCompression() > 0);
      if (TargetStream.WriteInteger(Record.Size()) < 4) UpdateWriteError();
      const int32_t Copied = TargetStream.Write(Record.Memory(), Record.Size());
      if (Copied < Record.Size()) UpdateWriteError();
      Total += static_cast<int64_t>(Copied) + 4;
      // Only a sized stream has this limit, because its total must fit an Integer.
      if (WriteSize && Total > INT32_MAX) SaveFailure(*FDatabase, BufferSizeDetail(*FTable));
    }
  } catch (const EKVRException& E) {
    if (E.ErrorCode() == KVR_ERROR_SAVE_UPDATES) throw;
    SaveUpdatesError(E.ErrorMsg());
  } catch (const std::bad_alloc&) {
    // A memory stream refuses to grow past the Integer range.
    SaveFailure(*FDatabase, BufferSizeDetail(*FTable));
  } catch (const std::exception& E) {
    SaveUpdatesError(ExceptionDetail(E));
  }
}

void TKVRTableManager::EmptyUpdates() {
  // Unlike the saving methods, a table that is not published is passed over without an error.
  if (!IsPublished()) return;
  FPublishedUpdatesManager->Empty();
  FPublishedUpdatesManager->WriteChanges(true);
}

// ---- Loading ----

namespace {

constexpr const char16_t* SKVRSystemKeyUpdates =
    u"Updates and deletes need a primary key of the table's own columns in the %s %s";

// Every number except 1 and 2 gives the word for a delete, so the caller must first turn away
// numbers outside 1 to 3, as WriteUpdateRecordRow does.
const char16_t* OperationWord(int32_t Operation) {
  switch (Operation) {
    case 1:
      return u"Insert";
    case 2:
      return u"Update";
    default:
      return u"Delete";
  }
}

// Has the same default as OperationWord; ApplyUpdateRecord returns on numbers outside 1 to 3
// before it gets here.
TKVRTableOperation LoadOperation(int32_t Operation) {
  switch (Operation) {
    case 1:
      return toInsertRow;
    case 2:
      return toUpdateRow;
    default:
      return toDeleteRow;
  }
}

}  // namespace

// True when hidden columns alone make up the primary key. One visible column in the key is enough
// for false, and so is having no primary key at all.
bool TKVRTableManager::SystemPrimaryKey() const {
  const int32_t Number = FTable->Indexes().GetIndexNumberForType(itPrimaryKey);
  if (Number < 0) return false;
  TKVRCatalogIndexColumns& Columns = FTable->Indexes().GetIndex(Number)->IndexColumns();
  for (int32_t I = 0; I < Columns.Count(); ++I)
    if (!Columns.GetIndexColumn(I)->SourceColumn()->Hidden()) return false;
  return true;
}

// Saving only chooses the error code; neither branch returns to the caller.
void TKVRTableManager::SystemKeyError(bool Saving) {
  const std::u16string Detail = FormatString(SKVRSystemKeyUpdates, FTable->TypeName(), FTable->Name());
  if (Saving) SaveFailure(*FDatabase, Detail);
  LoadFailure(*FDatabase, Detail);
}

void TKVRTableManager::BeginLoadUpdates(bool NoTriggers) {
  // FindUpdateRow searches with this index number, so this method has to run before records are
  // applied. A missing key raises before any trigger is touched and leaves nothing to restore.
  FPublishedUpdatesIndexNumber = FTable->Indexes().GetIndexNumberForType(itPrimaryKey);
  if (FPublishedUpdatesIndexNumber < 0) NoPrimaryKeyError();
  if (!NoTriggers) return;
  TKVRTriggers& Triggers = FTable->Triggers();
  for (int32_t I = 0; I < Triggers.Count(); ++I) {
    TKVRTrigger* Trigger = Triggers.GetTrigger(I);
    // The state is saved before the trigger is switched off, so one that was already disabled is
    // still disabled after EndLoadUpdates.
    Trigger->SaveEnabled();
    Trigger->SetEnabled(false);
  }
}

// Needs the same NoTriggers value as the BeginLoadUpdates call it closes, because triggers are
// restored from the states saved there. The stream is tested first, so the call also works when
// the stream was not created.
void TKVRTableManager::EndLoadUpdates(bool NoTriggers) {
  if (FPublishedUpdatesStream) FPublishedUpdatesStream->SetSize(0);
  if (!NoTriggers) return;
  TKVRTriggers& Triggers = FTable->Triggers();
  for (int32_t I = 0; I < Triggers.Count(); ++I) Triggers.GetTrigger(I)->RestoreEnabled();
}

// Brings one record into FPublishedUpdatesStream in plain form and applies nothing; LoadUpdate or
// LoadUpdatesIntoTable takes it from there. The result and the growth of CurrentSize are the bytes
// taken from the source: a stored size of 30 gives 34, however far the record inflates.
int32_t TKVRTableManager::LoadNextUpdate(TKVRStream& SourceFileStream, int64_t TotalUpdatesSize,
                                         int64_t& CurrentSize, int32_t UpdatesCompression) {
  (void)TotalUpdatesSize;
  try {
    TKVRMemoryStream& Record = *FPublishedUpdatesStream;
    int32_t Size = 0;
    if (SourceFileStream.ReadInteger(Size) < 4 || Size < 0) UpdateReadError();
    if (Size > 0) {
      // Bounded by what the source still holds, so a wild size cannot claim memory.
      if (Size > SourceFileStream.Size() - SourceFileStream.Position()) UpdateReadError();
      Record.SetSize(Size);
      if (SourceFileStream.Read(Record.Memory(), Size) < Size) UpdateReadError();
      if (UpdatesCompression > 0) {
        TKVRMemoryStream& Scratch = *FPublishedUpdatesCompressStream;
        TFinally EmptyScratch([&Scratch] { Scratch.SetSize(0); });
        Record.SetPosition(0);
        Scratch.SetSize(0);
        try {
          FDatabase->Decompress(Record, Scratch, KVRMaxInflatedSize);
        } catch (const std::bad_alloc&) {
          // The record inflates past what the update buffer can hold.
          UpdatesBufferSizeError();
        } catch (const std::exception&) {
          UpdateReadError();
        }
        // The position after Decompress is the inflated length. The plain bytes are copied back
        // over the deflated ones because the record readers look only in FPublishedUpdatesStream.
        const int32_t Inflated = Scratch.Position();
        Record.SetSize(Inflated);
        Record.SetPosition(0);
        if (Inflated > 0) Record.Write(Scratch.Memory(), Inflated);
      }
    } else {
      Record.SetSize(0);
    }
    CurrentSize += static_cast<int64_t>(Size) + 4;
    return Size + 4;
  } catch (const EKVRException& E) {
    if (E.ErrorCode() == KVR_ERROR_LOAD_UPDATES) throw;
    LoadUpdatesError(E.ErrorMsg());
  } catch (const std::exception& E) {
    LoadUpdatesError(ExceptionDetail(E));
  }
}

// Turns a record that ends too early into a read error of this table instead of reading past its
// end.
int32_t TKVRTableManager::ReadUpdateInteger() {
  TKVRMemoryStream& S = *FPublishedUpdatesStream;
  if (S.Available() < 4) UpdateReadError();
  return S.ReadInteger();
}

std::u16string TKVRTableManager::ReadUpdateString() {
  TKVRMemoryStream& S = *FPublishedUpdatesStream;
  const int32_t Start = S.Position();
  const int32_t Count = ReadUpdateInteger();
  // The count is looked at first, in 64 bits so that the product cannot overflow: 5 characters of
  // width 2 need 10 bytes still available. The position then goes back, because ReadString reads
  // the count itself.
  if (Count < 0 || static_cast<int64_t>(Count) * CharacterWidth(S.CharacterSet()) > S.Available()) UpdateReadError();
  S.SetPosition(Start);
  std::u16string Result;
  S.ReadString(Result);
  return Result;
}

// Reads the part that every record starts with and leaves the position at the first column block.
// The IDs replace those of the previous record in the table's UpdatePublishIDs list, where the
// callers pick them up.
int32_t TKVRTableManager::ReadUpdateHeader(int64_t& TimeStamp) {
  TKVRMemoryStream& S = *FPublishedUpdatesStream;
  S.SetPosition(0);
  TKVRStringsList& IDs = FTable->UpdatePublishIDs();
  IDs.Clear();
  const int32_t Count = ReadUpdateInteger();
  // Each ID takes at least its count.
  if (Count < 0 || Count > S.Available() / 4) UpdateReadError();
  for (int32_t I = 0; I < Count; ++I) IDs.Add(ReadUpdateString());
  const int32_t Operation = ReadUpdateInteger();
  if (S.Available() < 8) UpdateReadError();
  TimeStamp = S.ReadLargeInt();
  return Operation;
}

// Walks the whole record without loading a value or looking up a column. ReadColumnBlock and
// FormatColumnBlock take their column counts unchecked and rely on this pass. It ends behind the
// blocks, so the callers read the header again.
void TKVRTableManager::CheckUpdateRecord() {
  TKVRMemoryStream& S = *FPublishedUpdatesStream;
  int64_t TimeStamp = 0;
  const int32_t Operation = ReadUpdateHeader(TimeStamp);
  // An update holds a block of old values and then one of new values; an insert or a delete holds
  // one block. For other numbers no block is walked, and both callers leave such records alone.
  const int32_t Blocks = Operation == 2 ? 2 : (Operation == 1 || Operation == 3 ? 1 : 0);
  for (int32_t B = 0; B < Blocks; ++B) {
    const int32_t Count = ReadUpdateInteger();
    // A column takes at least twelve bytes for its name's count, type and sub type, with the value
    // still to come. With 26 bytes left a count of 2 passes, while 3 is refused before the loop
    // starts.
    if (Count < 0 || Count > S.Available() / 13) UpdateReadError();
    for (int32_t I = 0; I < Count; ++I) {
      ReadUpdateString();
      const int32_t DataType = ReadUpdateInteger();
      ReadUpdateInteger();
      const int64_t Size = TKVRValue::ValueStreamFormSize(S, S.Position(), DataType);
      if (Size < 0) UpdateReadError();
      S.SetPosition(S.Position() + static_cast<int32_t>(Size));
    }
  }
}

// Loads the block at the current position, matching columns by name, so their order may differ
// between the sites. Columns the block does not name keep what Values already held;
// ApplyUpdateRecord uses this to lay a record over an existing row. The position ends at whatever
// follows the block.
void TKVRTableManager::ReadColumnBlock(TKVRRowValues& Values) {
  TKVRMemoryStream& S = *FPublishedUpdatesStream;
  const int32_t Count = ReadUpdateInteger();
  for (int32_t I = 0; I < Count; ++I) {
    const std::u16string Name = ReadUpdateString();
    auto* Column = static_cast<TKVRCatalogColumn*>(FTable->Columns().FindByName(Name, false));
    const int32_t DataType = ReadUpdateInteger();
    ReadUpdateInteger();  // the sub type may differ
    const int64_t Size = TKVRValue::ValueStreamFormSize(S, S.Position(), DataType);
    if (Size < 0) UpdateReadError();
    if (!Column) {
      // A column dropped here since the record was written.
      S.SetPosition(S.Position() + static_cast<int32_t>(Size));
      continue;
    }
    // The value's bytes are in the form of the recorded type, so a column that now has another
    // type cannot take them.
    if (Column->DataType() != DataType) UpdateMetadataError(*Column);
    Values.Items(Column->Position())->Load(S);
  }
}

bool TKVRTableManager::FindUpdateRow(int32_t Operation, TKVRLoadUpdatesOptions LoadOptions) {
  // The key comes from the record's first block, so an update that changes the primary key still
  // finds the row under its old key. On success the row's number, its update counter and a copy of
  // it stay in members for the Update or Delete that follows.
  BuildKey(*FPublishedUpdatesRowValues, FPublishedUpdatesIndexNumber, false);
  TKVRIndexNavigator& Nav = Navigator(FPublishedUpdatesIndexNumber);
  bool FoundChanges = false;
  if (Nav.Search(GetKeyValues(FPublishedUpdatesIndexNumber), 0, false, FoundChanges) == 0) {
    FPublishedUpdatesRowNumber = Nav.RowNumber();
    if (!CopyRow(FPublishedUpdatesRowNumber, *FPublishedUpdatesNewRow)) return false;
    FPublishedUpdatesRowUpdateCounter = FPublishedUpdatesNewRow->UpdateCounter();
    // A fresh view of the copied row, nothing marked modified yet.
    FPublishedUpdatesNewRowValues->SetRow(nullptr);
    FPublishedUpdatesNewRowValues->SetRow(FPublishedUpdatesNewRow.get());
    FPublishedUpdatesNewRowValues->SetModified(false);
    return true;
  }
  if (Operation == 2 && !LoadOptions.Contains(loInsertMissingUpdates) && !LoadOptions.Contains(loIgnoreMissingUpdates))
    UpdateRowNotFoundError(ValuesToText(GetKeyValues(FPublishedUpdatesIndexNumber)));
  return false;
}

// Applies the record in FPublishedUpdatesStream to this table: check it, read the header, load the
// first block into Old, then insert, update or delete with the load triggers around it.
// BeginLoadUpdates must have set the primary key index before.
void TKVRTableManager::ApplyUpdateRecord(TKVRLoadUpdatesOptions LoadOptions) {
  CreatePublishedUpdatesRows();
  TKVRBaseTable& T = *FTable;
  TKVRMemoryStream& S = *FPublishedUpdatesStream;
  // Records come from other sites: nothing is applied unless the whole record reads.
  CheckUpdateRecord();
  T.SetLoadingUpdates(true);
  // Clears the flag on the early returns and on errors as well.
  TFinally Clear([&T] { T.SetLoadingUpdates(false); });
  int64_t TimeStamp = 0;
  const int32_t Operation = ReadUpdateHeader(TimeStamp);
  // A record that already lists this table's own publish ID has been here before; skipping it
  // keeps changes from circling between sites.
  if (T.UpdatePublishIDs().IndexOf(T.PublishID()) >= 0) return;
  if (Operation < 1 || Operation > 3) return;
  // Inserts may pass, since they need no existing row to be found by key.
  if (Operation != 1 && SystemPrimaryKey()) SystemKeyError(false);
  FPublishedUpdatesRow->Initialize();
  FPublishedUpdatesRowValues->Clear();
  // Both block starts are kept because the blocks can be read more than once: a retry begins at
  // the second, and merging a duplicate insert reads the first again.
  const int32_t FirstBlock = S.Position();
  ReadColumnBlock(*FPublishedUpdatesRowValues);
  const int32_t SecondBlock = S.Position();

  TKVRRowValues* Old = FPublishedUpdatesRowValues.get();
  TKVRRowValues* New = FPublishedUpdatesNewRowValues.get();
  TKVRRowsetRow& NewRow = *FPublishedUpdatesNewRow;
  const TKVRTableOperation LoadOp = LoadOperation(Operation);
  TKVRTriggers& Triggers = T.Triggers();
  const bool Before = Triggers.BeforeLoadTriggers().Count() > 0;
  const bool After = Triggers.AfterLoadTriggers().Count() > 0;
  int32_t Number = 0;
  int32_t Version = 0;
  auto InsertNew = [&] {
    int32_t Counter = 0;
    Insert(*New, Number, Version, Counter, false);
  };
  auto UpdateFound = [&] {
    Update(this, *New, FPublishedUpdatesRowNumber, NewRow.Version(), FPublishedUpdatesRowUpdateCounter);
  };
  bool Retry = true;
  // One turn is the normal case; another follows only when an error trigger sets Retry.
  while (Retry) {
    Retry = false;
    S.SetPosition(SecondBlock);
    bool Abort = false;
    try {
      if (Operation == 1) {
        NewRow.Initialize();
        New->Clear();
        if (Before) ExecuteBeforeTriggers(Old, New, toLoadRow, LoadOp, Abort);
        // An abort drops the record quietly: no error is raised and the after triggers do not run.
        if (Abort) return;
        for (int32_t I = 0; I < New->Count(); ++I) New->Items(I)->Assign(*Old->Items(I));
        try {
          InsertNew();
        } catch (const EKVRException&) {
          // A duplicate is known by its key, whatever words its error carries: the record's
          // values are laid over the row that holds the key.
          if (!LoadOptions.Contains(loMergeDuplicateInserts) || !FindUpdateRow(Operation, LoadOptions)) throw;
          // FindUpdateRow has put New on a copy of the stored row, so reading the first block
          // again replaces the record's columns and keeps the others as stored.
          S.SetPosition(FirstBlock);
          ReadColumnBlock(*New);
          UpdateFound();
        }
        if (After) ExecuteAfterTriggers(Old, New, toLoadRow, LoadOp, Abort);
      } else if (Operation == 2) {
        if (Before) ExecuteBeforeTriggers(Old, New, toLoadRow, LoadOp, Abort);
        if (Abort) return;
        if (FindUpdateRow(Operation, LoadOptions)) {
          // New now shows the stored row; the second block overwrites just the columns that the
          // record carries.
          ReadColumnBlock(*New);
          UpdateFound();
        } else {
          NewRow.Initialize();
          New->Clear();
          // The old values go in first and the second block over them, so a column found only in
          // the first block keeps its old value.
          for (int32_t I = 0; I < New->Count(); ++I) New->Items(I)->Assign(*Old->Items(I));
          ReadColumnBlock(*New);
          InsertNew();
        }
        if (After) ExecuteAfterTriggers(Old, New, toLoadRow, LoadOp, Abort);
      } else {
        if (Before) ExecuteBeforeTriggers(Old, New, toLoadRow, LoadOp, Abort);
        if (Abort) return;
        // The row is already gone, which is the state a delete asks for, so the record ends here
        // without the after triggers.
        if (!FindUpdateRow(Operation, LoadOptions)) return;
        Delete(this, *New, FPublishedUpdatesRowNumber, NewRow.Version(), FPublishedUpdatesRowUpdateCounter);
        if (After) ExecuteAfterTriggers(Old, New, toLoadRow, LoadOp, Abort);
      }
    } catch (const EKVRException& E) {
      // Errors with the loading code, such as a column type mismatch, go straight to the caller;
      // error triggers see only the others.
      if (E.ErrorCode() == KVR_ERROR_LOAD_UPDATES || Triggers.ErrorLoadTriggers().Count() == 0) throw;
      bool Handled = false;
      Abort = false;
      // A handled error can end three ways: Retry runs the loop again, Abort leaves the method,
      // and with neither set the loop ends normally. In the last two cases the error is dropped.
      Handled = ExecuteErrorTriggers(E, Old, New, toLoadRow, LoadOp, Retry, Abort);
      if (!Handled) throw;
      if (Abort) return;
    }
  }
}

void TKVRTableManager::LoadUpdate(TKVRLoadUpdatesOptions LoadOptions) {
  try {
    // Works on the record that LoadNextUpdate left in the stream. Foreign errors leave here under
    // the loading code.
    ApplyUpdateRecord(LoadOptions);
  } catch (const EKVRException& E) {
    if (E.ErrorCode() == KVR_ERROR_LOAD_UPDATES) throw;
    LoadUpdatesError(E.ErrorMsg());
  } catch (const std::exception& E) {
    LoadUpdatesError(ExceptionDetail(E));
  }
}

// The total excludes the Integer that may stand in front of the section. With 79 for records of 30
// and 41 bytes, the first pair brings Consumed to 34, the second to 79, and the loop ends.
void TKVRTableManager::LoadUpdatesFromStream(TKVRStream& SourceStream, int64_t TotalTableUpdatesSize,
                                             TKVRLoadUpdatesOptions LoadOptions) {
  if (TotalTableUpdatesSize < 1) return;
  TKVRMemoryStream& Record = *FPublishedUpdatesStream;
  TFinally Empty([&Record] { Record.SetSize(0); });
  try {
    int64_t Consumed = 0;
    while (Consumed < TotalTableUpdatesSize) {
      int32_t Size = 0;
      // A record must fit in what is left of the section: at 34 of 79 consumed, 41 bytes is the
      // largest size accepted. This keeps a bad size from running into the data behind the
      // section.
      if (SourceStream.ReadInteger(Size) < 4 || Size < 0 || Size > TotalTableUpdatesSize - Consumed - 4)
        UpdateReadError();
      if (Size > 0) {
        Record.SetSize(Size);
        if (SourceStream.Read(Record.Memory(), Size) < Size) UpdateReadError();
        ApplyUpdateRecord(LoadOptions);
      }
      Consumed += static_cast<int64_t>(Size) + 4;
    }
  } catch (const EKVRException& E) {
    if (E.ErrorCode() == KVR_ERROR_LOAD_UPDATES) throw;
    LoadUpdatesError(E.ErrorMsg());
  } catch (const std::exception& E) {
    LoadUpdatesError(ExceptionDetail(E));
  }
}

// Gives one line per column, such as "City: Rome", each ended by a carriage return and line feed.
// The values pass through FPublishedUpdatesNewRowValues only to be turned into text, so whatever
// that row held is overwritten.
std::u16string TKVRTableManager::FormatColumnBlock() {
  TKVRMemoryStream& S = *FPublishedUpdatesStream;
  std::u16string Result;
  const int32_t Count = ReadUpdateInteger();
  for (int32_t I = 0; I < Count; ++I) {
    const std::u16string Name = ReadUpdateString();
    auto* Column = static_cast<TKVRCatalogColumn*>(FTable->Columns().FindByName(Name, true));
    const int32_t DataType = ReadUpdateInteger();
    ReadUpdateInteger();
    if (Column->DataType() != DataType) UpdateMetadataError(*Column);
    TKVRValue& Value = *FPublishedUpdatesNewRowValues->Items(Column->Position());
    Value.Load(S);
    Result += Name + u": " + Value.AsString() + u"\r\n";
  }
  return Result;
}

void TKVRTableManager::WriteUpdateRecordRow(TKVRTableManager& Target) {
  CreatePublishedUpdatesRows();
  // FormatColumnBlock loads values without testing their size, so the whole record is checked
  // first.
  CheckUpdateRecord();
  std::unique_ptr<TKVRRowsetRow> Row = Target.CreateNewRow();
  std::unique_ptr<TKVRRowsetRowValues> Values = Target.CreateRowValues();
  Values->SetRow(Row.get());
  Row->Initialize();
  Values->Clear();
  // The target's columns are filled by position, 1 to 6, so its layout must match: table name,
  // operation, time stamp, publish IDs, old values, new values.
  Values->Items(1)->SetAsString(FTable->Name());
  int64_t TimeStamp = 0;
  const int32_t Operation = ReadUpdateHeader(TimeStamp);
  if (Operation < 1 || Operation > 3) return;
  Values->Items(2)->SetAsString(OperationWord(Operation));
  Values->Items(3)->SetAsTimeStamp(TimeStamp);
  Values->Items(4)->SetAsString(FTable->UpdatePublishIDs().Text());
  FPublishedUpdatesNewRow->Initialize();
  FPublishedUpdatesNewRowValues->Clear();
  // The blocks are read in the order they stand in the record. An update fills both columns, a
  // delete only column 5 and an insert only column 6.
  if (Operation != 1) Values->Items(5)->SetAsString(FormatColumnBlock());
  if (Operation != 3) Values->Items(6)->SetAsString(FormatColumnBlock());
  int32_t Number = 0;
  int32_t Version = 0;
  int32_t Counter = 0;
  Target.Insert(*Values, Number, Version, Counter, false);
}

// Stores the record as a readable row in the target table and changes nothing in this one. Errors
// raised by the target's insert also come out under this table's name.
void TKVRTableManager::LoadUpdatesIntoTable(TKVRTableManager& TargetTableManager) {
  try {
    WriteUpdateRecordRow(TargetTableManager);
  } catch (const EKVRException& E) {
    if (E.ErrorCode() == KVR_ERROR_LOAD_UPDATES) throw;
    LoadUpdatesError(E.ErrorMsg());
  } catch (const std::exception& E) {
    LoadUpdatesError(ExceptionDetail(E));
  }
}

}  // namespace kvr
