/*
 * Drives a cursor that lives on the server from the client side. Requests lead with the server's
 * cursor handle, and a moving request is answered with the cursor state and a block of rows, which
 * ReadCursorState and ReadRowCache take in. Steps to the next or prior row are served from that
 * block while it lasts; beyond it the client sends the bookmark of its current row, so that the
 * server can resume from there. ReadDescription has to run first, because it sets up the columns,
 * indexes and synchronize row the rest relies on. Computed columns are evaluated on this side, and
 * cached updates are kept here until they are applied.
 */
#include "engine/remote/kvrremotecursor.h"

#include <utility>
#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrcolumn.h"
#include "engine/local/cursor/kvrcursorstream.h"
#include "engine/local/cursor/kvrlocalcursor.h"
#include "engine/local/session/kvrcachedupdates.h"
#include "engine/remote/kvrremoteeval.h"
#include "engine/remote/kvrremotesession.h"
#include "engine/values/kvrcursorrow.h"

namespace kvr {

// Takes over a handle the server has already given out; nothing is sent here. The destructor tells
// the server to free it.
TKVRRemoteCursor::TKVRRemoteCursor(TKVRRemoteSessionManager& SessionToUse, int32_t ServerHandleToUse,
                                   std::u16string_view CursorName, bool OpenReadOnly, bool OpenExclusive)
    : TKVRCursor(CursorName, SessionToUse.GetCharacterSet(), OpenReadOnly, OpenExclusive),
      FSession(SessionToUse),
      FServerHandle(ServerHandleToUse),
      FFilters(std::make_unique<TKVRHandleObjects>(KVRRemoteFilterLimit, false)),
      FCachedRowsStream(std::make_unique<TKVRMemoryStream>(CharacterSet())) {}

TKVRRemoteCursor::~TKVRRemoteCursor() {
  // Taken out of the table first, so that nobody finds a cursor that is being destroyed.
  if (FRegistry != nullptr) FRegistry->RemoveObject(this, false);
  // Each step of the cleanup has its own try block: one that fails must not skip those after it or
  // let an exception leave the destructor.
  try {
    if (TKVRCachedUpdatesManager* Manager = FSession.CachedUpdatesManager(false))
      Manager->FreeCacheCursor(FCachedUpdatesHandle);
  } catch (...) {
  }
  try {
    // The base version clears the client's record of locks without a request; this class's own
    // UnlockAllRows would wait for an exchange with the server.
    TKVRCursor::UnlockAllRows();
  } catch (...) {
  }
  // The server may be gone: the client objects go in any case. Nothing waits for the reply: it
  // comes back with the next exchange's.
  try {
    FSession.SendAhead(
        KVRFunctionFreeCursor, [&](TKVRMemoryStream& B) { B.WriteInteger(FServerHandle); }, Name());
  } catch (...) {
  }
}

// The table is remembered for the destructor, which takes the cursor out again, so the table must
// still exist at that time.
void TKVRRemoteCursor::Register(TKVRHandleObjects& Table) {
  Table.AddObject(this, false);
  FRegistry = &Table;
}

bool TKVRRemoteCursor::ServerFrom(Currency Version) const { return FSession.ServerEngineVersion() >= Version; }

// Name "Orders" and number 12 give "Orders: 12". Callers pass the result as a view; the temporary
// string lives until the request call has returned.
std::u16string TKVRRemoteCursor::NumberedTrace(int32_t Number) const { return Name() + u": " + IntegerToStr(Number); }

// Reads in the order the server writes: columns, cursor columns when included, indexes, then the
// cursor state. The caller has to know which form it asked for, as the reply does not say.
void TKVRRemoteCursor::ReadDescription(TKVRMemoryStream& Reply, bool CursorColumnsIncluded) {
  // The list form is the catalog's column record at the server's version: read into catalog columns
  // without a catalog, the computed columns bind to the list itself.
  auto Described = std::make_unique<TKVRCatalogColumns>(nullptr, nullptr);
  Described->SetCatalogVersion(FSession.ServerEngineVersion());
  Described->SetCatalogCharacterSet(CharacterSet());
  Described->SetCompiler(FSession.Compiler());
  Described->Load(Reply);
  Described->Compile();
  Columns().Assign(static_cast<TKVRColumns&>(*Described), true);
  // Kept for the cursor's life and not dropped after the copy, since the computed columns bind to
  // this list.
  FDescribedColumns = std::move(Described);
  if (CursorColumnsIncluded) CursorColumns().LoadList(Reply);
  Indexes().LoadList(Reply);
  if (!CursorColumnsIncluded) MapDefaultTableColumns();
  // Old rows are laid out for the old columns. Emptying the cache also makes a ResetSyncValues
  // from here on start with nothing to catch up.
  FCachedRowsStream->SetSize(0);
  FCachedRowsStream->SetPosition(0);
  ReadCursorState(Reply);
  // ReadCursorState creates the synchronize row only when the active index changes; this covers a
  // first description whose index equals the initial one.
  if (!FSynchronizeRow) ResetSyncValues();
}

// ---- Requests and blocks ----

void TKVRRemoteCursor::KeepFirstReply(TKVRMemoryStream& Reply, int32_t Rows) {
  const int32_t Size = Reply.Available();
  if (Size <= 0 || Rows <= 0) return;
  if (!FFirstReply) FFirstReply = std::make_unique<TKVRMemoryStream>(CharacterSet());
  FFirstReply->SetSize(Size);
  FFirstReply->SetPosition(0);
  Reply.Read(FFirstReply->Memory(), Size);
  FFirstReplyRows = Rows;
}

bool TKVRRemoteCursor::TakeFirstReply() {
  // Reading the count also zeroes it, so the kept reply is used once at most.
  const int32_t Rows = std::exchange(FFirstReplyRows, 0);
  // A reply with more rows than the cursor now reads at a time is passed over. With 50 rows kept,
  // a setting of 100 uses them, while a setting of 1 sends an ordinary request.
  if (Rows == 0 || Rows > RowsToRead()) return false;
  TKVRMemoryStream& Reply = *FFirstReply;
  Reply.SetPosition(0);
  ReadCursorState(Reply);
  ReadRowCache(Reply);
  return true;
}

void TKVRRemoteCursor::Request(int32_t Code, const TBodyWriter& Body, const TReplyReader& Reply,
                               std::u16string_view TraceDetail) {
  // Whatever this request does on the server, the First answer kept from the execution is stale.
  FFirstReplyRows = 0;
  // Body and Reply may be empty functions; the handle is sent all the same. Without a trace detail
  // the cursor's name is used.
  FSession.RunRequest(
      Code,
      [&](TKVRMemoryStream& B) {
        B.WriteInteger(FServerHandle);
        if (Body) Body(B);
      },
      [&](TKVRMemoryStream& R) {
        if (Reply) Reply(R);
      },
      TraceDetail.empty() ? std::u16string_view(Name()) : TraceDetail);
}

void TKVRRemoteCursor::MoveRequest(int32_t Code, const TBodyWriter& Body, const TReplyReader& Trailing,
                                   const TReplyReader& Leading, std::u16string_view TraceDetail) {
  // The reply's order is fixed: Leading, cursor state, row cache, Trailing. A result the server
  // sends ahead of the state needs Leading, as in Refresh; one sent after the rows needs Trailing,
  // as in Locate.
  Request(
      Code, Body,
      [&](TKVRMemoryStream& R) {
        if (Leading) Leading(R);
        ReadCursorState(R);
        ReadRowCache(R);
        if (Trailing) Trailing(R);
      },
      TraceDetail);
}

void TKVRRemoteCursor::WriteSyncPosition(TKVRMemoryStream& Body) {
  // Steps inside the cache leave the bookmark behind. It has to catch up here, or the server would
  // resume from an earlier row.
  if (FSyncBehind) LoadCachedRow(*FSynchronizeRow);
  FSynchronizeBookmarkValues->Save(Body);
  Body.WriteBoolean(FCachedBOF);
  Body.WriteBoolean(FCachedEOF);
}

void TKVRRemoteCursor::ReadCursorState(TKVRMemoryStream& Reply) {
  const int32_t Index = Reply.ReadInteger();
  // The synchronize bookmark and the range values belong to an index, so a changed index needs new
  // ones. The base setter is called because this class's own would send a request.
  if (Index != FActiveIndex) {
    TKVRCursor::SetActiveIndex(Index);
    FActiveIndex = Index;
    ResetSyncValues();
  }
  FFiltersInEffect = Reply.ReadBoolean();
  FFilterExecutionTime = Reply.ReadDouble();
  FRangeInEffect = Reply.ReadBoolean();
  FRowCount = Reply.ReadInteger();
  FTotalRowCount = Reply.ReadInteger();
}

void TKVRRemoteCursor::ReadRowCache(TKVRMemoryStream& Reply) {
  const bool AtBOF = Reply.ReadBoolean();
  const bool AtEOF = Reply.ReadBoolean();
  const int32_t Size = Reply.ReadInteger();
  // A record is a 4-byte row number followed by the row. With a row size of 20 a record takes 24
  // bytes, and three records fill a block of 72.
  const int32_t RecordSize = Columns().RowsetRowSize() + 4;
  // Every record has the one size: a block of any other length cannot be walked.
  if (Size < 0 || Size > Reply.Available() - 4 || Size % RecordSize != 0) RaiseStreamCorrupt(u"row cache");
  TKVRMemoryStream& Cache = *FCachedRowsStream;
  // The previous block is replaced as a whole; rows of two replies never mix.
  Cache.SetSize(Size);
  Cache.SetPosition(0);
  if (Size > 0) Reply.Read(Cache.Memory(), Size);
  const int32_t Offset = Reply.ReadInteger();
  // The offset must hit the start of a whole record. In a block of 72 bytes with records of 24,
  // that allows 0, 24 and 48; an empty block allows just 0.
  if (Offset < 0 || (Size > 0 && (Offset > Size - RecordSize || Offset % RecordSize != 0)) || (Size == 0 && Offset != 0))
    RaiseStreamCorrupt(u"row cache");
  // The end flags are taken over only after the block and its offset have passed the checks.
  FCachedBOF = AtBOF;
  FCachedEOF = AtEOF;
  Cache.SetPosition(Offset);
  ReadCachedRowNumber();
  LoadCachedRow(*FSynchronizeRow);
}

// Leaves the position 4 bytes into the current record, at the row itself. The step methods and
// LoadCachedRow count from there. An empty cache gives row number 0.
void TKVRRemoteCursor::ReadCachedRowNumber() {
  TKVRMemoryStream& Cache = *FCachedRowsStream;
  FRowNumber = Cache.Available() >= 4 ? Cache.ReadInteger() : 0;
}

// Decodes the current record into Row and brings the synchronize bookmark up to it, whichever row
// object is passed.
void TKVRRemoteCursor::LoadCachedRow(TKVRCursorRow& Row) {
  TKVRMemoryStream& Cache = *FCachedRowsStream;
  if (Cache.Size() == 0) {
    Row.ClearRow();
  } else {
    // Loading moves the position past the row. It is put back because the step methods calculate
    // from it.
    const int64_t Position = Cache.Position();
    Row.Load(Cache);
    Cache.SetPosition(Position);
  }
  if (&Row == FSynchronizeRow.get()) Row.ResetBookmarkValues();
  FSynchronizeBookmarkValues->Assign(Row.BookmarkValues());
  // With no row in the cache there is no place to resume from, so the bookmark is emptied too.
  if (Cache.Size() == 0) FSynchronizeBookmarkValues->Clear();
  FSyncBehind = false;
}

bool TKVRRemoteCursor::NextCachedRow() {
  TKVRMemoryStream& Cache = *FCachedRowsStream;
  const int32_t RowSize = Columns().RowsetRowSize();
  // A step leaves either end, so both flags are cleared even when the cache has no further row; a
  // request that follows then sends them as false.
  FCachedBOF = false;
  FCachedEOF = false;
  // The position stands at the row, past its number. With rows of 20 bytes in a block of 72, the
  // second record is at 28 and 48 is the next one; from 52, the third, 72 is the end and the
  // server has to be asked.
  if (Cache.Position() + RowSize >= Cache.Size()) return false;
  Cache.SetPosition(Cache.Position() + RowSize);
  ReadCachedRowNumber();
  // The synchronize bookmark follows the step when a request needs it or the row is read, so that a
  // walk decodes each row once.
  FSyncBehind = true;
  return true;
}

bool TKVRRemoteCursor::PriorCachedRow() {
  TKVRMemoryStream& Cache = *FCachedRowsStream;
  const int32_t RowSize = Columns().RowsetRowSize();
  FCachedBOF = false;
  FCachedEOF = false;
  // Going back passes this record's number, the prior row and the prior number: with rows of 20
  // bytes, 28 less 28 gives 0, the first record. From the first, at 4, the result is negative. An
  // empty cache fails both step tests.
  if (Cache.Position() - (RowSize + 8) < 0) return false;
  Cache.SetPosition(Cache.Position() - (RowSize + 8));
  ReadCachedRowNumber();
  FSyncBehind = true;
  return true;
}

// Replaces the synchronize row, its bookmark and both range keys with new empty ones, so pointers
// to the old ones do not survive it.
void TKVRRemoteCursor::ResetSyncValues() {
  FSynchronizeRow = CreateRow(false);
  FSynchronizeBookmarkValues = std::make_unique<TKVRContainedBookmarkValues>(*this);
  // If rows are still cached, the new bookmark is marked behind and gets loaded before a request
  // sends it.
  FSyncBehind = FCachedRowsStream->Size() > 0;
  FRangeStartValues = std::make_unique<TKVRContainedCursorKeyValues>(*this);
  FRangeEndValues = std::make_unique<TKVRContainedCursorKeyValues>(*this);
}

// ---- Reading and moving ----

void TKVRRemoteCursor::ReadCurrentRow(TKVRCursorRow& Row) { LoadCachedRow(Row); }

// Costs an exchange only at the end of the cached block. The request then carries the position and
// the number of rows wanted, and the reply replaces the block.
void TKVRRemoteCursor::MoveNext() {
  if (NextCachedRow()) return;
  MoveRequest(KVRFunctionNextRow, [&](TKVRMemoryStream& B) {
    WriteSyncPosition(B);
    WriteRowsToRead(B);
  });
}

void TKVRRemoteCursor::MovePrior() {
  if (PriorCachedRow()) return;
  MoveRequest(KVRFunctionPriorRow, [&](TKVRMemoryStream& B) {
    WriteSyncPosition(B);
    WriteRowsToRead(B);
  });
}

void TKVRRemoteCursor::Next() {
  MoveNext();
  // The filter gets the direction of the move. Methods that position without a direction pass 0.
  ApplyRowFilter(fdForward);
}

void TKVRRemoteCursor::Prior() {
  MovePrior();
  ApplyRowFilter(fdBackward);
}

void TKVRRemoteCursor::First() {
  // A First sends no synchronize position, because its result does not depend on the current row.
  // Last, SetRowNumber and the bookmark and sequence moves leave it out as well.
  if (!TakeFirstReply()) MoveRequest(KVRFunctionFirstRow, [&](TKVRMemoryStream& B) { WriteRowsToRead(B); });
  ApplyRowFilter(fdForward);
}

void TKVRRemoteCursor::Last() {
  MoveRequest(KVRFunctionLastRow, [&](TKVRMemoryStream& B) { WriteRowsToRead(B); });
  ApplyRowFilter(fdBackward);
}

bool TKVRRemoteCursor::Refresh() {
  bool Changes = false;
  MoveRequest(
      KVRFunctionRefreshCursor,
      [&](TKVRMemoryStream& B) {
        WriteSyncPosition(B);
        WriteRowsToRead(B);
      },
      {},
      [&](TKVRMemoryStream& R) {
        // An older server sends no result. Reading one would shift all that follows in the reply,
        // so Changes stays false there.
        if (ServerFrom(KVRVersionRefreshResult)) Changes = R.ReadBoolean();
      });
  ApplyRowFilter(0);
  return Changes;
}

void TKVRRemoteCursor::SetActiveIndex(int32_t Value) {
  // FActiveIndex is not set here: it follows the index the server reports in the cursor state.
  MoveRequest(
      KVRFunctionSetActiveIndex,
      [&](TKVRMemoryStream& B) {
        B.WriteInteger(Value);
        WriteSyncPosition(B);
        WriteRowsToRead(B);
      },
      {}, {}, NumberedTrace(Value));
  ApplyRowFilter(0);
}

void TKVRRemoteCursor::SetRowNumber(int32_t Value) {
  MoveRequest(
      KVRFunctionSetToRowNumber,
      [&](TKVRMemoryStream& B) {
        B.WriteInteger(Value);
        WriteRowsToRead(B);
      },
      {}, {}, NumberedTrace(Value));
  ApplyRowFilter(0);
}

void TKVRRemoteCursor::ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TKVRMemoryStream& BlobStream,
                                      bool Decompress) {
  Request(
      KVRFunctionReadBlob,
      [&](TKVRMemoryStream& B) {
        B.WriteInteger(RowVersion);
        B.WriteInteger(BlockNumber);
        B.WriteBoolean(Decompress);
      },
      [&](TKVRMemoryStream& R) {
        const int32_t Size = R.ReadInteger();
        // The announced size is checked against what has arrived before the stream is resized to
        // it.
        if (Size < 0 || Size > R.Available()) RaiseStreamCorrupt(u"BLOB");
        BlobStream.SetSize(Size);
        BlobStream.SetPosition(0);
        if (Size > 0) R.Read(BlobStream.Memory(), Size);
        // Set back to the start, so that the caller reads the BLOB from its first byte.
        BlobStream.SetPosition(0);
      });
}

void TKVRRemoteCursor::WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TKVRMemoryStream& BlobStream,
                                       int32_t BlobCompression, int32_t& CompressedSize) {
  (void)RowVersion;
  (void)BlockNumber;
  (void)BlobStream;
  (void)BlobCompression;
  (void)CompressedSize;
}

// Evaluates on the client, with the session's shared evaluator. Without tokens, or when they yield
// no value, Result is left as it was.
void TKVRRemoteCursor::EvaluateExpression(TKVRExprToken* Tokens, TKVRRowValues& RowValues, TKVRValue& Result) {
  if (Tokens == nullptr) return;
  TKVRRemoteExprEvaluator& Evaluator = FSession.Evaluator();
  // A computed column may read another one: the outer row comes back afterwards.
  struct TRestore {
    TKVRRemoteExprEvaluator& Evaluator;
    TKVRRowValues* Row;
    ~TRestore() { Evaluator.SetCurrentRowValues(Row); }
  } Restore{Evaluator, Evaluator.CurrentRowValues()};
  // The outer row was saved just above, and the destructor puts it back even when the evaluation
  // raises.
  Evaluator.SetCurrentRowValues(&RowValues);
  Evaluator.Evaluate(Tokens);
  if (Tokens->Value() != nullptr) Result.Assign(*Tokens->Value());
}

std::u16string TKVRRemoteCursor::GetCollationName(int32_t ID) { return FSession.GetCollationName(ID); }

// ---- Row locks and rows ----

void TKVRRemoteCursor::LockRow(TKVRCursorRow& RowToLock, int32_t RetryCount, int32_t WaitTime) {
  // The server locks first. If it refuses, the exception skips the base call below and the client
  // records no lock.
  Request(
      KVRFunctionLockRow,
      [&](TKVRMemoryStream& B) {
        RowToLock.Save(B, false, true);
        // A server below this version gets neither number, so the retry and wait values have no
        // effect there.
        if (ServerFrom(KVRVersionLockWait)) {
          B.WriteInteger(RetryCount);
          B.WriteInteger(WaitTime);
        }
      },
      {}, NumberedTrace(RowToLock.Number()));
  TKVRCursor::LockRow(RowToLock, RetryCount, WaitTime);
}

void TKVRRemoteCursor::UnlockRow(TKVRCursorRow& RowToUnlock) {
  // As with locking, the client's record changes only after the server has agreed.
  Request(
      KVRFunctionUnlockRow, [&](TKVRMemoryStream& B) { RowToUnlock.Save(B, false, true); }, {},
      NumberedTrace(RowToUnlock.Number()));
  TKVRCursor::UnlockRow(RowToUnlock);
}

void TKVRRemoteCursor::UnlockAllRows() {
  Request(KVRFunctionUnlockAllRows, {}, {});
  TKVRCursor::UnlockAllRows();
}

void TKVRRemoteCursor::InitializeRow(TKVRCursorRow& NewRow) {
  // The base fills the row first. A server that is new enough then sends its own initial values
  // over it, in one of three forms depending on its version; an older one leaves the base's values
  // standing.
  TKVRCursor::InitializeRow(NewRow);
  if (!ServerFrom(KVRVersionInitializeRow)) return;
  Request(KVRFunctionInitializeRow, {}, [&](TKVRMemoryStream& R) {
    if (!ServerFrom(KVRVersionInitModified))
      NewRow.Load(R);
    else
      NewRow.Load(R, true, ServerFrom(KVRVersionInitBlobs));
  });
}

// Without a lock the row comes from the cache and nothing is sent. With one, the server locks the
// row and sends a new block, so the caller gets the row as the server now has it.
void TKVRRemoteCursor::GetCurrentRow(TKVRCursorRow& CurrentRow, bool LockIt) {
  if (LockIt)
    MoveRequest(KVRFunctionGetCurrentRow, [&](TKVRMemoryStream& B) {
      CurrentRow.Save(B, false, true);
      WriteSyncPosition(B);
      WriteRowsToRead(B);
    });
  ReadCurrentRow(CurrentRow);
  // The row filter is left out for a locked row; just the end flags are brought up to date.
  if (LockIt)
    UpdateBoFEoF();
  else
    ApplyRowFilter(0);
}

bool TKVRRemoteCursor::Insert(TKVRCursorRow& NewRow) {
  // Checked before the exchange, so a read-only cursor sends nothing. Update and Delete do the
  // same.
  CheckReadOnly();
  MoveRequest(KVRFunctionInsertRow, [&](TKVRMemoryStream& B) {
    NewRow.Save(B, true, true);
    WriteRowsToRead(B);
  });
  // The caller's row is read back from the reply's block and so holds what the server sent, not
  // what was passed in.
  ReadCurrentRow(NewRow);
  ApplyRowFilter(0);
  return true;
}

bool TKVRRemoteCursor::Update(TKVRCursorRow& ExistingRow) {
  CheckReadOnly();
  MoveRequest(KVRFunctionUpdateRow, [&](TKVRMemoryStream& B) {
    ExistingRow.Save(B, true, true);
    WriteSyncPosition(B);
    WriteRowsToRead(B);
  });
  ReadCurrentRow(ExistingRow);
  ApplyRowFilter(0);
  return true;
}

bool TKVRRemoteCursor::Delete(TKVRCursorRow& ExistingRow) {
  CheckReadOnly();
  MoveRequest(KVRFunctionDeleteRow, [&](TKVRMemoryStream& B) {
    ExistingRow.Save(B, false, true);
    WriteSyncPosition(B);
    WriteRowsToRead(B);
  });
  // The row is gone, so ExistingRow now receives the row the server has moved the cursor to, or is
  // cleared when the block came back empty.
  ReadCurrentRow(ExistingRow);
  ApplyRowFilter(0);
  return true;
}

void TKVRRemoteCursor::Cancel(TKVRCursorRow& ExistingRow) {
  // For a server below this version, releasing the row's lock takes the place of the cancel
  // request.
  if (!ServerFrom(KVRVersionCancelRow)) return UnlockRow(ExistingRow);
  Request(KVRFunctionCancelRow, [&](TKVRMemoryStream& B) { ExistingRow.Save(B, false, true); }, {});
}

// A plain request: the reply brings no rows, and the position and cache stay as they are.
void TKVRRemoteCursor::Flush() { Request(KVRFunctionFlushCursor, {}, {}); }

// ---- Positioning ----

bool TKVRRemoteCursor::SetToBookmark(TKVRKeyValues& BookmarkValues) {
  bool Found = false;
  // The server's answer is the last item of the reply, after the rows.
  MoveRequest(
      KVRFunctionSetToBookmark,
      [&](TKVRMemoryStream& B) {
        BookmarkValues.Save(B);
        WriteRowsToRead(B);
      },
      [&](TKVRMemoryStream& R) { Found = R.ReadBoolean(); });
  ApplyRowFilter(0);
  return Found;
}

void TKVRRemoteCursor::SetToSequenceNumber(int32_t Value) {
  MoveRequest(
      KVRFunctionSetToSequence,
      [&](TKVRMemoryStream& B) {
        B.WriteInteger(Value);
        WriteRowsToRead(B);
      },
      {}, {}, NumberedTrace(Value));
  ApplyRowFilter(0);
}

void TKVRRemoteCursor::SetToRowValues(TKVRRowValues& Values) {
  MoveRequest(KVRFunctionSetToRowValues, [&](TKVRMemoryStream& B) {
    Values.Save(B, false);
    WriteRowsToRead(B);
  });
  ApplyRowFilter(0);
}

bool TKVRRemoteCursor::Locate(TKVRMappedCursorColumns& ColumnsToSearch, TKVRValues& ColumnValues,
                              int32_t PartialLength, bool CaseInsensitive) {
  bool Found = false;
  MoveRequest(
      KVRFunctionLocateRow,
      [&](TKVRMemoryStream& B) {
        ColumnsToSearch.Save(B);
        ColumnValues.Save(B);
        B.WriteInteger(PartialLength);
        B.WriteBoolean(CaseInsensitive);
        WriteSyncPosition(B);
        WriteRowsToRead(B);
      },
      [&](TKVRMemoryStream& R) { Found = R.ReadBoolean(); });
  // A true result here lets the server's answer stand. Otherwise the cursor may no longer be on
  // the row the server found, and the current row is compared with the searched values again.
  if (ApplyRowFilter(0)) return Found;
  return CurrentRowMatches(ColumnsToSearch, ColumnValues, PartialLength, CaseInsensitive);
}

bool TKVRRemoteCursor::Find(TKVRKeyValues& Values, bool NearestMatch, bool CaseInsensitive) {
  // A partial length counts for a nearest match only. It is used on this side when the row is
  // compared again, and is not sent.
  const int32_t PartialLength = NearestMatch ? GetPartialKeyLength(Values) : 0;
  bool Found = false;
  MoveRequest(
      KVRFunctionFindKey,
      [&](TKVRMemoryStream& B) {
        Values.Save(B);
        B.WriteBoolean(NearestMatch);
        B.WriteBoolean(CaseInsensitive);
        WriteSyncPosition(B);
        WriteRowsToRead(B);
      },
      [&](TKVRMemoryStream& R) { Found = R.ReadBoolean(); });
  if (ApplyRowFilter(0)) return Found;
  // Key values follow the columns of the active index, so the comparison uses those same columns.
  std::unique_ptr<TKVRMappedCursorColumns> KeyColumns = GetColumnsForActiveIndex();
  return CurrentRowMatches(*KeyColumns, Values, PartialLength, CaseInsensitive);
}

void TKVRRemoteCursor::SetRange(TKVRKeyValues& StartValues, TKVRKeyValues& EndValues) {
  MoveRequest(KVRFunctionSetRange, [&](TKVRMemoryStream& B) {
    StartValues.Save(B);
    EndValues.Save(B);
    WriteSyncPosition(B);
    WriteRowsToRead(B);
  });
  // Assigned after the request, because a changed index in the reply makes ResetSyncValues replace
  // these objects. A failed request also leaves the old range values in place.
  FRangeStartValues->Assign(StartValues);
  FRangeEndValues->Assign(EndValues);
  ApplyRowFilter(0);
}

void TKVRRemoteCursor::CancelRange() {
  MoveRequest(KVRFunctionCancelRange, [&](TKVRMemoryStream& B) {
    WriteSyncPosition(B);
    WriteRowsToRead(B);
  });
  // Cleared only once the server has dropped the range; a failure keeps them.
  FRangeStartValues->Clear();
  FRangeEndValues->Clear();
  ApplyRowFilter(0);
}

void TKVRRemoteCursor::SetSequenceRange(int32_t StartSeqNumber, int32_t EndSeqNumber) {
  MoveRequest(KVRFunctionSetSequenceRange, [&](TKVRMemoryStream& B) {
    B.WriteInteger(StartSeqNumber);
    B.WriteInteger(EndSeqNumber);
    WriteSyncPosition(B);
    WriteRowsToRead(B);
  });
  ApplyRowFilter(0);
}

void TKVRRemoteCursor::CancelSequenceRange() {
  MoveRequest(KVRFunctionCancelSequenceRange, [&](TKVRMemoryStream& B) {
    WriteSyncPosition(B);
    WriteRowsToRead(B);
  });
  ApplyRowFilter(0);
}

// ---- Filters ----

TKVRRemoteFilter* TKVRRemoteCursor::FindFilter(int32_t FilterHandle) const {
  // Handles start at 1. One outside the table gives nullptr without a lookup.
  if (FilterHandle < 1 || FilterHandle > FFilters->MaximumSize()) return nullptr;
  return dynamic_cast<TKVRRemoteFilter*>(FFilters->FindObject(FilterHandle));
}

// Filters are known to callers by a client handle, while the server has its own. Methods that send
// a filter come through here to translate it, and an unknown handle raises before any request.
TKVRRemoteFilter& TKVRRemoteCursor::CheckFilter(int32_t FilterHandle) {
  TKVRRemoteFilter* Filter = FindFilter(FilterHandle);
  if (Filter == nullptr) FilterError(SKVRFilterNotFound);
  return *Filter;
}

int32_t TKVRRemoteCursor::CreateFilter(std::u16string_view FilterExpression, const TKVRFilterOptions& Options) {
  // The client handle is taken first: a full table then leaves no filter behind on the server.
  auto Filter = std::make_unique<TKVRRemoteFilter>(0, FilterExpression);
  FFilters->AddObject(Filter.get(), false);
  try {
    Request(
        KVRFunctionCreateFilter,
        [&](TKVRMemoryStream& B) {
          B.WriteString(FilterExpression);
          B.WriteBoolean(Options.CaseInsensitiveMatch);
          B.WriteBoolean(Options.NoPartialMatch);
          B.WriteBoolean(Options.OptimizationCosts);
        },
        [&](TKVRMemoryStream& R) { Filter->SetServerHandle(R.ReadInteger()); });
  } catch (...) {
    // Undoes the entry when the server refuses, so that no client handle is left without a filter
    // on the server; the unique_ptr then frees the object.
    FFilters->RemoveObject(Filter.get(), false);
    throw;
  }
  // Released only now that the server's handle has arrived. From here the filter lives on until
  // DropFilter deletes it.
  return Filter.release()->Handle();
}

void TKVRRemoteCursor::DropFilter(int32_t FilterHandle) {
  TKVRRemoteFilter& Filter = CheckFilter(FilterHandle);
  // Copied out because the reply reader below deletes the filter.
  const int32_t ServerFilter = Filter.ServerHandle();
  Request(
      KVRFunctionDropFilter,
      [&](TKVRMemoryStream& B) {
        B.WriteInteger(ServerFilter);
        WriteSyncPosition(B);
        WriteRowsToRead(B);
      },
      [&](TKVRMemoryStream& R) {
        // Done while reading the reply, so a request that fails keeps the filter usable. It comes
        // before the state and rows are read, because by then the server has dropped its filter
        // whatever follows.
        FFilters->RemoveObject(&Filter, false);
        delete &Filter;
        ReadCursorState(R);
        ReadRowCache(R);
      });
  ApplyRowFilter(0);
}

void TKVRRemoteCursor::ActivateFilter(int32_t FilterHandle) {
  const int32_t ServerFilter = CheckFilter(FilterHandle).ServerHandle();
  MoveRequest(KVRFunctionActivateFilter, [&](TKVRMemoryStream& B) {
    B.WriteInteger(ServerFilter);
    WriteSyncPosition(B);
    WriteRowsToRead(B);
  });
  ApplyRowFilter(0);
}

void TKVRRemoteCursor::DeactivateFilter(int32_t FilterHandle) {
  const int32_t ServerFilter = CheckFilter(FilterHandle).ServerHandle();
  MoveRequest(KVRFunctionDeactivateFilter, [&](TKVRMemoryStream& B) {
    B.WriteInteger(ServerFilter);
    WriteSyncPosition(B);
    WriteRowsToRead(B);
  });
  ApplyRowFilter(0);
}

// ---- Bulk operations ----

void TKVRRemoteCursor::LoadFromStream(TKVRStream& SourceStream, int32_t BytesToLoad) {
  (void)BytesToLoad;
  const int64_t Count = SourceStream.Size() - SourceStream.Position();
  std::vector<uint8_t> Bytes(static_cast<size_t>(Count > 0 ? Count : 0));
  if (!Bytes.empty()) SourceStream.Read(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  MoveRequest(KVRFunctionLoadFromStream, [&](TKVRMemoryStream& B) {
    // The byte count goes ahead of the bytes, so that the server can tell where they end and the
    // synchronize position begins.
    B.WriteInteger(static_cast<int32_t>(Bytes.size()));
    if (!Bytes.empty()) B.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    WriteSyncPosition(B);
    WriteRowsToRead(B);
  });
  ApplyRowFilter(0);
}

void TKVRRemoteCursor::SaveToStream(TKVRStream& DestinationStream, bool WriteSize) {
  (void)WriteSize;
  MoveRequest(
      KVRFunctionSaveToStream,
      [&](TKVRMemoryStream& B) {
        WriteSyncPosition(B);
        WriteRowsToRead(B);
      },
      {},
      [&](TKVRMemoryStream& R) {
        // The saved data stands in front of the cursor state, hence a Leading reader.
        const int32_t Size = R.ReadInteger();
        if (Size < 0 || Size > R.Available()) RaiseStreamCorrupt(u"cursor");
        if (Size > 0) DestinationStream.Write(R.Memory() + R.Position(), Size);
        // The write above took the bytes straight from memory without moving the position. It has
        // to be moved past them, or the cursor state would be read from the data.
        R.SetPosition(R.Position() + Size);
      });
  ApplyRowFilter(0);
}

// Writes the options in the fixed order that Import and Export share. The column names are
// preceded by their count, and an empty list is sent as 0.
void TKVRRemoteCursor::WriteTextFileOptions(TKVRMemoryStream& Body, const TKVRTextFileOptions& Options, bool Headers) {
  Body.WriteString(Options.FileName);
  Body.WriteString(Options.StoreName);
  Body.WriteInteger(static_cast<int32_t>(Options.Columns.size()));
  for (const std::u16string& Column : Options.Columns) Body.WriteString(Column);
  Body.WriteInteger(Options.Format);
  Body.WriteInteger(Options.Encoding);
  Body.WriteChar(Options.DelimiterChar);
  Body.WriteChar(Options.QuoteChar);
  Body.WriteString(Options.DateFormatStr);
  Body.WriteString(Options.TimeFormatStr);
  Body.WriteString(Options.AMStr);
  Body.WriteString(Options.PMStr);
  Body.WriteChar(Options.DecimalChar);
  Body.WriteString(Options.TrueStr);
  Body.WriteString(Options.FalseStr);
  Body.WriteBoolean(Headers);
  Body.WriteInteger(Options.MaxRows);
}

void TKVRRemoteCursor::Import(const TKVRTextFileOptions& Options) {
  MoveRequest(KVRFunctionImport, [&](TKVRMemoryStream& B) {
    WriteTextFileOptions(B, Options, Options.Headers);
    WriteSyncPosition(B);
    WriteRowsToRead(B);
  });
  ApplyRowFilter(0);
}

void TKVRRemoteCursor::Export(const TKVRTextFileOptions& Options) {
  MoveRequest(KVRFunctionExport, [&](TKVRMemoryStream& B) {
    WriteTextFileOptions(B, Options, Options.Headers);
    WriteSyncPosition(B);
    WriteRowsToRead(B);
  });
  ApplyRowFilter(0);
}

void TKVRRemoteCursor::Copy(TKVRCursor& DestinationCursor) {
  (void)DestinationCursor;
  ApplyRowFilter(0);
}

void TKVRRemoteCursor::Empty(bool IgnoreConstraints) {
  MoveRequest(KVRFunctionEmptyCursor, [&](TKVRMemoryStream& B) {
    B.WriteBoolean(IgnoreConstraints);
    WriteRowsToRead(B);
  });
  ApplyRowFilter(0);
}

// ---- Cached updates ----

TKVRLocalCursor* TKVRRemoteCursor::CachedUpdatesCursor() const {
  TKVRCachedUpdatesManager* Manager = FSession.CachedUpdatesManager(false);
  return Manager != nullptr ? Manager->CacheCursor(FCachedUpdatesHandle) : nullptr;
}

// Creates the manager on first use. A later call keeps the same cache cursor and only loads it
// again from this one.
TKVRCursor* TKVRRemoteCursor::StartCachedUpdates() {
  TKVRCachedUpdatesManager& Manager = *FSession.CachedUpdatesManager(true);
  TKVRLocalCursor* Cache = CachedUpdatesCursor();
  if (Cache == nullptr) {
    Cache = &Manager.StartCachingCursor(*this);
    // The handle is kept and not the pointer. Later calls look the cursor up by it, and the
    // destructor frees the cache through it.
    FCachedUpdatesHandle = Cache->Handle();
  }
  Manager.LoadCursor(*this, *Cache);
  return Cache;
}

void TKVRRemoteCursor::ApplyCachedUpdates(TKVRApplyUpdatesOptions ApplyOptions) {
  TKVRLocalCursor* Cache = CachedUpdatesCursor();
  // With no cached updates there is nothing to apply, and no request is sent.
  if (Cache == nullptr) return;
  TKVRCachedUpdatesManager& Manager = *FSession.CachedUpdatesManager(false);
  TKVRMemoryStream Updates(CharacterSet());
  // Gathered in a stream of its own before the request is built, so an error here occurs before
  // anything is sent.
  Manager.GetUpdatesForCursor(*Cache, Updates, true);
  MoveRequest(KVRFunctionApplyCachedUpdates, [&](TKVRMemoryStream& B) {
    // A server below this version reads a single option. Sending it three would shift the updates
    // that follow.
    if (ServerFrom(KVRVersionApplyOptions)) {
      B.WriteBoolean(ApplyOptions.Contains(aoMergeDuplicateInserts));
      B.WriteBoolean(ApplyOptions.Contains(aoIgnoreMissingUpdates));
      B.WriteBoolean(ApplyOptions.Contains(aoInsertMissingUpdates));
    } else {
      B.WriteBoolean(ApplyOptions.Contains(aoIgnoreMissingUpdates));
    }
    if (Updates.Size() > 0) B.Write(Updates.Memory(), Updates.Size());
    WriteSyncPosition(B);
    WriteRowsToRead(B);
  });
  // Only now has the server applied them; an error reply above keeps them for another try.
  Manager.DiscardUpdatesForCursor(*Cache);
  ApplyRowFilter(0);
}

// Throws the cached changes away on this side only, without a request. When nothing is being
// cached it has no effect.
void TKVRRemoteCursor::CancelCachedUpdates() {
  // The row cache stays: the server's rows did not change, and an emptied cache would lose the
  // position the next request resumes from.
  if (TKVRLocalCursor* Cache = CachedUpdatesCursor()) FSession.CachedUpdatesManager(false)->DiscardUpdatesForCursor(*Cache);
}

}  // namespace kvr
