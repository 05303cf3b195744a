// The connection thread's handlers of the cursor requests (180 to 246): each finds the cursor of the
// client's session by its handle, loads what the body carries (rows, keys, values), puts the cursor on
// the client's current row when the body carries the synchronize block, runs the cursor operation and
// answers with the cursor state and a block of read-ahead rows (kvrremotecursor.h describes the
// blocks), which goes straight into the reply. The cursors served are the session's local cursors.
#include <algorithm>
#include <memory>

#include "engine/base/kvrerror.h"
#include "engine/local/cursor/kvrcursorstream.h"
#include "engine/local/cursor/kvrlocalcursor.h"
#include "engine/remote/kvrremotecursor.h"
#include "engine/remote/kvrserverengine.h"
#include "engine/remote/kvrserversession.h"
#include "engine/remote/kvrserverthread.h"
#include "engine/values/kvrcursor.h"
#include "engine/values/kvrcursorrow.h"

namespace kvr {

namespace {


// Wraps the by-reference ReadString so that a text field can be read inside an expression, as the
// assignments and the push_back below do.
std::u16string ReadCursorText(TKVRMemoryStream& Body) {
  std::u16string Text;
  Body.ReadString(Text);
  return Text;
}

// The sixteen fields of Import and Export, in body order.
TKVRTextFileOptions ReadTextFileOptions(TKVRMemoryStream& Body) {
  // The fields are told apart by their place in the body alone, so the order of these reads is the
  // format. Moving one of them would make it and its neighbours take the wrong bytes.
  TKVRTextFileOptions Options;
  Options.FileName = ReadCursorText(Body);
  Options.StoreName = ReadCursorText(Body);
  // The count is tested before the loop trusts it: with 40 bytes left in the body, 10 names pass
  // and 11 raise the corrupt stream error.
  const int32_t Count = Body.ReadInteger();
  // Every name takes at least its 4-byte count.
  if (Count < 0 || Count > Body.Available() / 4) RaiseStreamCorrupt(u"column list");
  for (int32_t I = 0; I < Count; ++I) Options.Columns.push_back(ReadCursorText(Body));
  Options.Format = Body.ReadInteger();
  Options.Encoding = Body.ReadInteger();
  Options.DelimiterChar = Body.ReadChar();
  Options.QuoteChar = Body.ReadChar();
  Options.DateFormatStr = ReadCursorText(Body);
  Options.TimeFormatStr = ReadCursorText(Body);
  Options.AMStr = ReadCursorText(Body);
  Options.PMStr = ReadCursorText(Body);
  Options.DecimalChar = Body.ReadChar();
  Options.TrueStr = ReadCursorText(Body);
  Options.FalseStr = ReadCursorText(Body);
  Options.Headers = Body.ReadBoolean();
  Options.MaxRows = Body.ReadInteger();
  return Options;
}

}  // namespace

// Returns false when the code is outside the cursor range and nothing was read or written, and
// true once a reply has been made, be it an answer or the unknown-request reply. An error of the
// cursor operation leaves through here as an exception.
bool TKVRServerThread::HandleCursorRequest(TKVRCommsRequest& Request, TKVRServerUserSessionManager& Session) {
  const int32_t Code = FClientRequestCode;
  if (Code < KVRFunctionRefreshCursor || Code > KVRFunctionExport) return false;
  TKVRCommsMemoryStream& Body = Request.ReadStream();
  const int32_t Handle = Body.ReadInteger();
  // The handle comes from the client, so its range is tested before the table is asked. A handle
  // of 0, a negative one and one above the table's maximum give nullptr, and the cast does the
  // same for an object of another kind.
  TKVRHandleObject* Found =
      Handle >= 1 && Handle <= Session.Cursors().MaximumSize() ? Session.Cursors().FindObject(Handle) : nullptr;
  auto* Cursor = dynamic_cast<TKVRLocalCursor*>(Found);
  // The trace comes before the checks that refuse a request, so refused requests are traced as
  // well, with an empty name when no cursor was found.
  TraceRequest(Request, Cursor != nullptr ? Cursor->Name() : std::u16string());
  switch (Code) {
    case KVRFunctionCopyCursor:
    case KVRFunctionStartCachedUpdates:
    case KVRFunctionCancelCachedUpdates:
      // The client copies, starts and cancels cached updates on its side.
      WriteUnknownRequestReply(Request);
      return true;
    default:
      break;
  }
  if (Cursor == nullptr) {
    WriteUnknownRequestReply(Request);
    return true;
  }
  // This one row serves both directions: LoadRow fills it from the body, and WriteRowsBlock
  // overwrites it with the rows it sends. A case has to be done with the client's row before it
  // calls Answer.
  Cursor->CreateSynchronizeRow();
  TKVRCursorRow& Row = *Cursor->SynchronizeRow();
  // A request that fails after synchronizing (a refused lock, a failed update) must not leave the
  // cursor marked as synchronized: the next request would skip its own positioning and act on the
  // row this one stood on.
  struct TUnsynchronize {
    TKVRLocalCursor* Cursor;
    ~TUnsynchronize() {
      if (Cursor != nullptr) Cursor->ClearSynchronized();
    }
  } Unsynchronize{Cursor};
  TKVRCommsMemoryStream& Reply = Request.WriteStream();
  // The row forms of a request's rows: flags and BLOBs for inserts and updates, BLOBs otherwise, and
  // plain for the clients that sent plain rows.
  const bool PlainRows = FClientVersion >= KVRVersionInitBlobs && FClientVersion < KVRVersionPlainRowsEnd;
  // The form chosen must match what the client sent, because the fields after the row are read
  // from where Load stops.
  auto LoadRow = [&](bool Modified) {
    if (Modified)
      Row.Load(Body, true, true);
    else if (PlainRows)
      Row.Load(Body);
    else
      Row.Load(Body, false, true);
  };
  // Reads the synchronize block from the body's present position, so a case must call it exactly
  // where the block lies. It brings a bookmark and the two end flags, which tell a client standing
  // past an end from one standing on the first or last row.
  auto Synchronize = [&] {
    TKVRContainedBookmarkValues Bookmark(*Cursor);
    Bookmark.Load(Body);
    const bool AtBOF = Body.ReadBoolean();
    const bool AtEOF = Body.ReadBoolean();
    Cursor->SynchronizeToBookmark(Bookmark, AtBOF, AtEOF);
  };
  // The number is kept in the thread, where WriteRowsBlock looks for it. A case that skips this
  // read before Answer would send as many rows as an earlier request asked for.
  auto ReadRowsToRead = [&] { FRowsToRead = Body.ReadInteger(); };
  auto Answer = [&](bool Backward, bool LockFirst) {
    WriteCursorState(Reply, *Cursor);
    WriteRowsBlock(Reply, *Cursor, Backward, LockFirst);
  };
  switch (Code) {
    case KVRFunctionRefreshCursor: {
      Synchronize();
      ReadRowsToRead();
      // As in most cases here, the operation runs before StartWriting, so one that raises has not
      // begun a normal reply.
      const bool Changes = Cursor->Refresh();
      Request.StartWriting(0);
      if (FClientVersion >= KVRVersionRefreshResult) Reply.WriteBoolean(Changes);
      Answer(false, false);
      break;
    }
    case KVRFunctionFlushCursor:
      Cursor->Flush();
      Request.StartWriting(0);
      break;
    case KVRFunctionEmptyCursor: {
      const bool IgnoreConstraints = Body.ReadBoolean();
      ReadRowsToRead();
      Cursor->Empty(IgnoreConstraints);
      Request.StartWriting(0);
      Answer(false, false);
      break;
    }
    case KVRFunctionFreeCursor:
      // The guard is disarmed first; otherwise its destructor would call ClearSynchronized on the
      // deleted cursor at the end of the function. The session drops its reference before the
      // delete, while the pointer is still valid.
      Unsynchronize.Cursor = nullptr;
      Session.ForgetCursor(Cursor);
      delete Cursor;
      Request.StartWriting(0);
      break;
    case KVRFunctionReadBlob: {
      const int32_t RowVersion = Body.ReadInteger();
      const int32_t BlockNumber = Body.ReadInteger();
      const bool Decompress = Body.ReadBoolean();
      // The BLOB is collected in a stream of its own because its size goes ahead of its bytes. An
      // empty BLOB is answered with the size 0 alone.
      TKVRMemoryStream Blob(FEngineManager.Settings().CharacterSet());
      Cursor->ReadBlobStream(RowVersion, BlockNumber, Blob, Decompress);
      Request.StartWriting(0);
      Reply.WriteInteger(Blob.Size());
      if (Blob.Size() > 0) Reply.Write(Blob.Memory(), Blob.Size());
      break;
    }
    case KVRFunctionSetActiveIndex: {
      const int32_t Index = Body.ReadInteger();
      Synchronize();
      ReadRowsToRead();
      Cursor->SetActiveIndex(Index);
      Request.StartWriting(0);
      Answer(false, false);
      break;
    }
    case KVRFunctionFirstRow:
    case KVRFunctionLastRow:
      // First and Last do not depend on the row the client stands on, so their bodies carry no
      // synchronize block.
      ReadRowsToRead();
      if (Code == KVRFunctionFirstRow)
        Cursor->First();
      else
        Cursor->Last();
      Request.StartWriting(0);
      // After Last the rows worth reading ahead lie before the current one, so the block is filled
      // backward; Prior does the same below.
      Answer(Code == KVRFunctionLastRow, false);
      break;
    case KVRFunctionNextRow:
    case KVRFunctionPriorRow:
      // Next and Prior are relative moves: without this step they would start from wherever the
      // read-ahead of the last reply left the cursor.
      Synchronize();
      ReadRowsToRead();
      if (Code == KVRFunctionNextRow)
        Cursor->Next();
      else
        Cursor->Prior();
      Request.StartWriting(0);
      Answer(Code == KVRFunctionPriorRow, false);
      break;
    case KVRFunctionSetToSequence:
    case KVRFunctionSetToRowNumber: {
      const int32_t Number = Body.ReadInteger();
      ReadRowsToRead();
      if (Code == KVRFunctionSetToSequence)
        Cursor->SetToSequenceNumber(Number);
      else
        Cursor->SetRowNumber(Number);
      Request.StartWriting(0);
      Answer(false, false);
      break;
    }
    case KVRFunctionSetToRowValues:
      Row.Values().Load(Body, false);
      ReadRowsToRead();
      Cursor->SetToRowValues(Row.Values());
      Request.StartWriting(0);
      Answer(false, false);
      break;
    case KVRFunctionSetToBookmark: {
      TKVRContainedBookmarkValues Bookmark(*Cursor);
      Bookmark.Load(Body);
      ReadRowsToRead();
      const bool Result = Cursor->SetToBookmark(Bookmark);
      Request.StartWriting(0);
      Answer(false, false);
      // The result follows the rows block, here and in Locate and Find, and the rows are sent
      // whether it is true or false.
      Reply.WriteBoolean(Result);
      break;
    }
    case KVRFunctionLocateRow: {
      // The columns are loaded first because the values are built on them and read from the body
      // by them.
      TKVRMappedCursorColumns Columns(*Cursor);
      Columns.Load(Body);
      TKVRContainedCursorColumnValues Values(Columns);
      Values.Load(Body);
      const int32_t PartialLength = Body.ReadInteger();
      const bool CaseInsensitive = Body.ReadBoolean();
      Synchronize();
      ReadRowsToRead();
      const bool Result = Cursor->Locate(Columns, Values, PartialLength, CaseInsensitive);
      Request.StartWriting(0);
      Answer(false, false);
      Reply.WriteBoolean(Result);
      break;
    }
    case KVRFunctionFindKey: {
      TKVRContainedCursorKeyValues Key(*Cursor);
      Key.Load(Body);
      const bool NearestMatch = Body.ReadBoolean();
      const bool CaseInsensitive = Body.ReadBoolean();
      Synchronize();
      ReadRowsToRead();
      const bool Result = Cursor->Find(Key, NearestMatch, CaseInsensitive);
      Request.StartWriting(0);
      Answer(false, false);
      Reply.WriteBoolean(Result);
      break;
    }
    case KVRFunctionSetRange: {
      TKVRContainedCursorKeyValues Start(*Cursor);
      TKVRContainedCursorKeyValues End(*Cursor);
      Start.Load(Body);
      End.Load(Body);
      Synchronize();
      ReadRowsToRead();
      Cursor->SetRange(Start, End);
      Request.StartWriting(0);
      Answer(false, false);
      break;
    }
    case KVRFunctionCancelRange:
    case KVRFunctionCancelSequenceRange:
      Synchronize();
      ReadRowsToRead();
      if (Code == KVRFunctionCancelRange)
        Cursor->CancelRange();
      else
        Cursor->CancelSequenceRange();
      Request.StartWriting(0);
      Answer(false, false);
      break;
    case KVRFunctionSetSequenceRange: {
      const int32_t StartNumber = Body.ReadInteger();
      const int32_t EndNumber = Body.ReadInteger();
      Synchronize();
      ReadRowsToRead();
      Cursor->SetSequenceRange(StartNumber, EndNumber);
      Request.StartWriting(0);
      Answer(false, false);
      break;
    }
    case KVRFunctionCreateFilter: {
      const std::u16string Expression = ReadCursorText(Body);
      TKVRFilterOptions Options;
      Options.CaseInsensitiveMatch = Body.ReadBoolean();
      Options.NoPartialMatch = Body.ReadBoolean();
      Options.OptimizationCosts = Body.ReadBoolean();
      // Creating a filter moves nothing, so the reply is the new handle without cursor state or
      // rows; the client sends it back to activate, deactivate or drop the filter.
      const int32_t FilterHandle = Cursor->CreateFilter(Expression, Options);
      Request.StartWriting(0);
      Reply.WriteInteger(FilterHandle);
      break;
    }
    case KVRFunctionDropFilter:
    case KVRFunctionActivateFilter:
    case KVRFunctionDeactivateFilter: {
      const int32_t FilterHandle = Body.ReadInteger();
      Synchronize();
      ReadRowsToRead();
      if (Code == KVRFunctionDropFilter)
        Cursor->DropFilter(FilterHandle);
      else if (Code == KVRFunctionActivateFilter)
        Cursor->ActivateFilter(FilterHandle);
      else
        Cursor->DeactivateFilter(FilterHandle);
      Request.StartWriting(0);
      Answer(false, false);
      break;
    }
    case KVRFunctionLockRow: {
      LoadRow(false);
      // Clients below KVRVersionLockWait send neither number, and -1 is handed on for both.
      int32_t RetryCount = -1;
      int32_t WaitTime = -1;
      if (FClientVersion >= KVRVersionLockWait) {
        RetryCount = Body.ReadInteger();
        WaitTime = Body.ReadInteger();
      }
      Cursor->LockRow(Row, RetryCount, WaitTime);
      Request.StartWriting(0);
      break;
    }
    case KVRFunctionUnlockRow:
    case KVRFunctionCancelRow:
      LoadRow(false);
      if (Code == KVRFunctionUnlockRow)
        Cursor->UnlockRow(Row);
      else
        Cursor->Cancel(Row);
      Request.StartWriting(0);
      break;
    case KVRFunctionUnlockAllRows:
      Cursor->UnlockAllRows();
      Request.StartWriting(0);
      break;
    case KVRFunctionInitializeRow:
      Cursor->InitializeRow(Row);
      Request.StartWriting(0);
      // The reply grew with the client versions: the plain row first, then the row with its flags,
      // then with flags and BLOBs.
      if (FClientVersion < KVRVersionInitModified)
        Row.Save(Reply);
      else
        Row.Save(Reply, true, FClientVersion >= KVRVersionInitBlobs);
      break;
    case KVRFunctionGetCurrentRow:
      // The row the client sent is read to get past it to the synchronize block; its contents are
      // replaced when the answer fetches the row afresh, locking it first.
      LoadRow(false);
      Synchronize();
      ReadRowsToRead();
      Request.StartWriting(0);
      Answer(false, true);
      break;
    case KVRFunctionInsertRow:
    case KVRFunctionUpdateRow:
    case KVRFunctionDeleteRow: {
      LoadRow(Code != KVRFunctionDeleteRow);
      // An insert needs no current row and its body has no synchronize block; reading one here
      // would swallow the rows-to-read and run past the request.
      if (Code != KVRFunctionInsertRow) Synchronize();
      ReadRowsToRead();
      // The row change's callbacks keep the session lock: no progress session is set.
      SetOperationEvents(Session, true, true, true);
      try {
        if (Code == KVRFunctionInsertRow)
          Cursor->Insert(Row);
        else if (Code == KVRFunctionUpdateRow)
          Cursor->Update(Row);
        else
          Cursor->Delete(Row);
      } catch (...) {
        // The events are cleared on both ways out, so that the callbacks of this request are not
        // still set when the session runs its next operation.
        ClearEvents(Session, false);
        throw;
      }
      ClearEvents(Session, false);
      Request.StartWriting(0);
      Answer(false, false);
      break;
    }
    case KVRFunctionLoadFromStream: {
      const int32_t Count = Body.ReadInteger();
      if (Count < 0 || Count > Body.Available()) RaiseStreamCorrupt(u"cursor");
      // The stream's bytes are read in place; the synchronize block follows them.
      TKVRMemoryStream Source(Cursor->CharacterSet());
      // The load gets a stream that ends after Count bytes, so it cannot run on into the
      // synchronize block.
      Source.Write(Body.Memory() + Body.Position(), Count);
      Source.SetPosition(0);
      Body.SetPosition(Body.Position() + Count);
      Cursor->LoadFromStream(Source, Count);
      // The position is set after the load, since loading rows moves the cursor and the answer has
      // to start at the client's row. Cached updates, import and export follow the same order.
      Synchronize();
      ReadRowsToRead();
      Request.StartWriting(0);
      Answer(false, false);
      break;
    }
    case KVRFunctionSaveToStream: {
      Synchronize();
      ReadRowsToRead();
      // Writing starts before the save because the saved rows go directly into the reply, ahead of
      // the cursor state.
      Request.StartWriting(0);
      Cursor->SaveToStream(Reply, true);
      Answer(false, false);
      break;
    }
    case KVRFunctionApplyCachedUpdates: {
      TKVRLoadUpdatesOptions Options;
      // Newer clients send three flags; older ones send one, which stands for ignoring missing
      // updates.
      if (FClientVersion >= KVRVersionApplyOptions) {
        if (Body.ReadBoolean()) Options.Include(loMergeDuplicateInserts);
        if (Body.ReadBoolean()) Options.Include(loIgnoreMissingUpdates);
        if (Body.ReadBoolean()) Options.Include(loInsertMissingUpdates);
      } else if (Body.ReadBoolean()) {
        Options.Include(loIgnoreMissingUpdates);
      }
      const int32_t Size = Body.ReadInteger();
      if (Size < 0 || Size > Body.Available()) RaiseStreamCorrupt(u"cached updates");
      // The end is worked out before the load moves the position: records of 300 bytes starting at
      // 20 end at 320.
      const int32_t End = Body.Position() + Size;
      Cursor->LoadCachedUpdates(Body, Size, Options);
      // Whatever the load read, the synchronize block starts after the records.
      Body.SetPosition(End);
      Synchronize();
      ReadRowsToRead();
      Request.StartWriting(0);
      Answer(false, false);
      break;
    }
    case KVRFunctionImport:
    case KVRFunctionExport: {
      const TKVRTextFileOptions Options = ReadTextFileOptions(Body);
      if (Code == KVRFunctionImport)
        Cursor->Import(Options);
      else
        Cursor->Export(Options);
      Synchronize();
      ReadRowsToRead();
      Request.StartWriting(0);
      Answer(false, false);
      break;
    }
    // Reached by codes inside the range that have no case above. It returns directly, without the
    // FinishWriting that completes the other replies.
    default:
      WriteUnknownRequestReply(Request);
      return true;
  }
  Request.FinishWriting();
  return true;
}

// Writes the two end flags, the byte count, the rows and, last, the offset of the current row
// within the rows. The cursor is moved by this, so its state and flags must be taken beforehand.
void TKVRServerThread::WriteRowsBlock(TKVRMemoryStream& Reply, TKVRLocalCursor& Cursor, bool Backward,
                                      bool LockFirst) {
  // Both flags are taken before any move, as they describe the client's position and not where the
  // read-ahead ends.
  const bool AtBOF = Cursor.BoF();
  const bool AtEOF = Cursor.EoF();
  int32_t Count = FRowsToRead;
  if (Backward) {
    // Walks back to the first row to send, counting the current row as 1. From row 10 with 4 rows
    // wanted it stops on row 7 with Count 4; from row 3 with 5 wanted it meets the beginning with
    // Count 3, as the failed step is not counted.
    Count = 1;
    while (!Cursor.BoF() && Count < FRowsToRead) {
      Cursor.Prior();
      if (!Cursor.BoF()) ++Count;
    }
  }
  Reply.WriteBoolean(AtBOF);
  Reply.WriteBoolean(AtEOF);
  // The rows go straight into the reply; their byte count is filled in once they are there.
  const int32_t CountAt = Reply.Position();
  Reply.WriteInteger(0);
  const int32_t RowsAt = Reply.Position();
  // A record is the row number, 4 bytes, and the plain row, so all records are equally long.
  const int32_t RecordSize = Cursor.Columns().RowsetRowSize() + 4;
  // Room grows by doubling towards what Count rows need, so a large block is not moved once per
  // growth step, nor a small one given room for rows that will not come.
  const auto Expected =
      static_cast<int32_t>(std::min<int64_t>(RowsAt + int64_t{std::max(Count, 0)} * RecordSize + 4, INT32_MAX));
  TKVRCursorRow& Row = *Cursor.SynchronizeRow();
  int32_t Sent = 0;
  // The cursor stands on a row unless both flags are set (an empty set, or every row filtered out);
  // at either end it still stands on the first or last row.
  for (int32_t I = 0; I < Count && !(Cursor.BoF() && Cursor.EoF()); ++I) {
    ReserveStreamRoom(Reply, RecordSize, Expected);
    Reply.WriteInteger(Cursor.RowNumber());
    // Only the first row can be locked, being the one the client asked for; the others are
    // read-ahead.
    Cursor.GetCurrentRow(Row, LockFirst && I == 0);
    Row.Save(Reply);
    ++Sent;
    Cursor.Next();
    // Next on the last row sets the end flag but stays on that row, so going on would send it
    // twice.
    if (Cursor.EoF()) break;
  }
  // The cursor now stands on the last row sent, so the next request has to position it again.
  Cursor.ClearSynchronized();
  const int32_t Bytes = Reply.Position() - RowsAt;
  // Goes back to fill in the byte count, then returns to the end of the rows so that the offset
  // lands behind them.
  Reply.SetPosition(CountAt);
  Reply.WriteInteger(Bytes);
  Reply.SetPosition(RowsAt + Bytes);
  // Backward, the client's row is the last one sent: 4 records of 50 bytes give 200 - 50 = 150.
  // Forward it is the first, at 0.
  Reply.WriteInteger(Backward && Sent > 0 ? Bytes - RecordSize : 0);
}

}  // namespace kvr
