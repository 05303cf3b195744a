/*
 * Moves a cursor's rows through a stream as length-prefixed blocks and carries its cached updates
 * back into the table. A save fills the writer's buffer and flushes it block by block, header and
 * column names first; a load pulls the blocks through the reader, maps the names to its own
 * columns and inserts row by row. Loads of rows and of update records run in a batch that is
 * aborted on failure, and the error is logged and raised again. The cached-update operations share
 * a manager and handle kept in the cursor: StartCachedUpdates sets them, FreeCachedUpdatesCursor
 * clears them, and without them there is nothing to apply or cancel.
 */
#include "engine/local/cursor/kvrcursorstream.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/local/cursor/kvrlocalcursor.h"
#include "engine/local/eval/kvrsessionservices.h"
#include "engine/storage/kvrtablemgr.h"
#include "engine/values/kvrvalue.h"

namespace kvr {

// ---- Writer ----

TKVRCursorStreamWriter::TKVRCursorStreamWriter(TKVRLocalCursor& Cursor, TKVRStream& Destination, bool WriteSize)
    : FCursor(Cursor), FDestination(Destination), FBuffer(Cursor.CharacterSet()), FWriteSize(WriteSize) {
  // Room for a block past its closing size and the row that took it there, without regrowing.
  FBuffer.SetCapacity(KVRCursorStreamBlockSize);
  if (!FWriteSize) return;
  // The position is taken before the placeholder goes out, since WriteSizePrefix comes back to
  // this spot once the total is known.
  FSizePosition = FDestination.Position();
  if (FDestination.WriteInteger(0) < 4) FCursor.RaiseStreamError(SKVRStreamWriteFailed);
}

void TKVRCursorStreamWriter::Put(const void* Data, int32_t Count) {
  if (FDestination.Write(Data, Count) < Count) FCursor.RaiseStreamError(SKVRStreamWriteFailed);
}

void TKVRCursorStreamWriter::WriteStreamBlock() {
  const int32_t Size = FBuffer.Size();
  if (Size == 0) return;
  if (FDestination.WriteInteger(Size) < 4) FCursor.RaiseStreamError(SKVRStreamWriteFailed);
  Put(FBuffer.Memory(), Size);
  FBuffer.SetSize(0);
  // The 4 length bytes count as well, the prefix itself does not, which matches how the reader
  // adds up FConsumed. The header file's example gives 28 + 14 + 9 = 51.
  FTotal += static_cast<int64_t>(Size) + 4;
}

void TKVRCursorStreamWriter::WriteSizePrefix() {
  if (!FWriteSize) return;
  // The prefix is an Integer: a larger stream cannot say its size.
  if (FTotal > std::numeric_limits<int32_t>::max()) FCursor.RaiseStreamError(SKVRStreamWriteFailed);
  // The end is remembered because the prefix lies before the blocks: whatever the caller writes
  // next must follow the last block, not overwrite the first.
  const int64_t End = FDestination.Position();
  FDestination.SetPosition(FSizePosition);
  int32_t Written = 0;
  try {
    Written = FDestination.WriteInteger(static_cast<int32_t>(FTotal));
  } catch (...) {
    FDestination.SetPosition(End);
    throw;
  }
  FDestination.SetPosition(End);
  // Checked only after the position is back at the end, so a short write leaves the destination
  // placed as a complete one does.
  if (Written < 4) FCursor.RaiseStreamError(SKVRStreamWriteFailed);
}

// ---- Reader ----

TKVRCursorStreamReader::TKVRCursorStreamReader(TKVRLocalCursor& Cursor, TKVRStream& Source, int64_t BytesToLoad)
    : FCursor(Cursor), FSource(Source), FBuffer(Cursor.CharacterSet()), FBytesToLoad(BytesToLoad) {
  // A source already standing past its end yields 0 rather than a negative count, and the first
  // required block then reports the truncation.
  if (FBytesToLoad == 0) FBytesToLoad = std::max<int64_t>(FSource.Size() - FSource.Position(), 0);
}

void TKVRCursorStreamReader::RaiseTruncated() { FCursor.RaiseStreamError(SKVRStreamTruncated); }

void TKVRCursorStreamReader::Need(int64_t Count) {
  // Count is 64-bit so that callers can pass a computed size without overflow; a negative one is
  // refused too.
  if (Count < 0 || Count > FBuffer.Available()) RaiseTruncated();
}

int32_t TKVRCursorStreamReader::ReadStreamBlock(bool Required) {
  if (FBytesToLoad < 0) RaiseTruncated();
  // Left cannot go negative: a block is accepted only when its length and content fit in what
  // remains.
  const int64_t Left = FBytesToLoad - FConsumed;
  if (Left == 0) {
    if (Required) RaiseTruncated();
    return 0;
  }
  // Whatever remains of the announced bytes must be a whole block: a length and its content.
  if (Left < 4) RaiseTruncated();
  int32_t Length = 0;
  if (FSource.ReadInteger(Length) < 4) RaiseTruncated();
  // With 9 bytes left, the length takes 4 and the content may take at most 5. The subtraction is
  // on the 64-bit side, so a huge length cannot wrap past the test.
  if (Length <= 0 || Length > Left - 4) RaiseTruncated();
  // Read in pieces, so a length the source cannot back never allocates more than what arrives.
  FBuffer.SetSize(0);
  int32_t Got = 0;
  while (Got < Length) {
    // A length of 100,000 is read as 65,536 and then 34,464 bytes. The buffer grows before each
    // read, and its memory is asked for again because growing may move it.
    const int32_t Piece = std::min(Length - Got, KVRCursorStreamBlockSize);
    FBuffer.SetSize(Got + Piece);
    const int32_t Read = FSource.Read(FBuffer.Memory() + Got, Piece);
    if (Read < Piece) RaiseTruncated();
    Got += Read;
  }
  FBuffer.SetPosition(0);
  FConsumed += static_cast<int64_t>(Length) + 4;
  return Length;
}

// ---- The cursor's stream operations ----

namespace {

// The engine signature's digest as the cursor's database keeps it.
TKVRTableDatabase& SignatureSource(TKVRLocalCursor& Cursor) {
  auto* Database = dynamic_cast<TKVRTableDatabase*>(&Cursor.DatabaseManager());
  if (Database == nullptr) Cursor.RaiseStreamError(SKVRStreamSignatureInvalid);
  return *Database;
}

// Reads one counted string of the column block, refusing a count the block does not hold.
std::u16string ReadName(TKVRCursorStreamReader& Reader) {
  TKVRMemoryStream& Buffer = Reader.Buffer();
  Reader.Need(4);
  int32_t Count = 0;
  // The count is copied out without moving the position, because ReadString below reads it again
  // as part of the string.
  std::memcpy(&Count, Buffer.Memory() + Buffer.Position(), sizeof Count);
  const int64_t Width = Buffer.CharacterSet() == csUnicode ? 2 : 1;
  // Needs its own test: a count of -1 on a Unicode cursor would ask Need for 4 - 2 = 2 bytes and
  // could pass.
  if (Count < 0) Reader.RaiseTruncated();
  Reader.Need(4 + Count * Width);
  std::u16string Name;
  Buffer.ReadString(Name);
  return Name;
}

}  // namespace

void TKVRLocalCursor::RaiseStreamError(std::u16string_view Msg) {
  throw EKVRException(KVR_ERROR_CURSOR_STREAM, FormatString(SKVRErrorCursorStream, Msg));
}

void TKVRLocalCursor::SaveToStream(TKVRStream& DestinationStream, bool WriteSize) {
  try {
    TKVRCursorStreamWriter Writer(*this, DestinationStream, WriteSize);
    TKVRMemoryStream& Buffer = Writer.Buffer();
    const TKVRDigestValue Digest = SignatureSource(*this).SignatureDigest();
    Buffer.Write(Digest.data(), static_cast<int32_t>(Digest.size()));
    Buffer.WriteCurrency(KVRCursorStreamVersion);
    Writer.WriteStreamBlock();

    TKVRColumns& TableColumns = Columns();
    // Column 0 is the row ID and stays out, so the columns written are 1 to N and the same index
    // serves for names and values.
    const int32_t N = TableColumns.Count() - 1;
    Buffer.WriteInteger(N);
    for (int32_t I = 1; I <= N; ++I) Buffer.WriteString(TableColumns.Items(I)->Name());
    Writer.WriteStreamBlock();

    std::unique_ptr<TKVRCursorRow> Row = CreateRow(true);
    TKVRCursorRowValues& Values = Row->Values();
    // The save walks this very cursor from its first row to its end, so the caller's position is
    // not kept.
    First();
    while (!EoF()) {
      // The size is tested before each row, never within one, so a block may exceed the limit by
      // part of its last row. A cursor without rows skips both loops and writes no row block.
      while (Buffer.Size() <= KVRCursorStreamBlockSize && !EoF()) {
        GetCurrentRow(*Row, false);
        for (int32_t I = 1; I <= N; ++I) Values.Items(I)->Save(Buffer);
        Next();
      }
      Writer.WriteStreamBlock();
    }
    Writer.WriteSizePrefix();
  } catch (const std::exception& E) {
    DatabaseManager().LogException(E, KVRFunctionSaveToStream);
    throw;
  }
  // Reached only on success and outside the try, so a failure here is not logged as one of the
  // save.
  ApplyRowFilter(fdForward);
}

void TKVRLocalCursor::LoadFromStream(TKVRStream& SourceStream, int32_t BytesToLoad) {
  try {
    TKVRCursorStreamReader Reader(*this, SourceStream, BytesToLoad);
    CheckReadOnly();
    // Begun outside the inner try: a batch that could not be started is not aborted.
    BeginUpdate();
    try {
      TKVRMemoryStream& Buffer = Reader.Buffer();
      if (Reader.ReadStreamBlock(true) != KVRCursorStreamHeaderSize) Reader.RaiseTruncated();
      TKVRDigestValue Digest{};
      // The digest takes 16 of the block's 24 bytes; the version after it stays unread and goes
      // when the next block replaces the buffer.
      Buffer.Read(Digest.data(), static_cast<int32_t>(Digest.size()));
      if (!SignatureSource(*this).ValidateSignature(Digest)) RaiseStreamError(SKVRStreamSignatureInvalid);

      Reader.ReadStreamBlock(true);
      Reader.Need(4);
      const int32_t N = Buffer.ReadInteger();
      if (N < 1) RaiseStreamError(SKVRStreamColumnCountInvalid);
      // Each name takes at least its count.
      if (static_cast<int64_t>(N) * 4 > Buffer.Available()) Reader.RaiseTruncated();
      TKVRColumns& TableColumns = Columns();
      std::vector<int32_t> Positions;
      Positions.reserve(static_cast<size_t>(N));
      // Columns are matched by name, so the stream's order may differ from the table's. A stream
      // naming B, A loaded into columns A = 1, B = 2 gives positions 2, 1.
      for (int32_t I = 0; I < N; ++I)
        Positions.push_back(TableColumns.FindByName(ReadName(Reader), true)->Position());
      if (Buffer.Available() != 0) Reader.RaiseTruncated();

      std::unique_ptr<TKVRCursorRow> Row = CreateRow(true);
      TKVRCursorRowValues& Values = Row->Values();
      while (Reader.ReadStreamBlock(false) != 0) {
        // A block holds any number of whole rows. N is at least 1 and each value takes at least
        // its null flag, so every pass consumes bytes and the loop ends.
        while (Buffer.Available() > 0) {
          // One row object serves the whole load; without this, columns the stream does not name
          // would carry over from the row before.
          Row->Initialize();
          for (const int32_t Position : Positions) {
            TKVRValue& Value = *Values.Items(Position);
            // A value cut off by the end of its block is not the stream's: the row is refused whole.
            if (Value.StreamFormSize(Buffer, Buffer.Position()) < 0) Reader.RaiseTruncated();
            Value.Load(Buffer);
          }
          Insert(*Row);
        }
      }
      ResyncNavigator();
      EndUpdate();
    } catch (...) {
      // A failing abort is swallowed so that the caller gets the error that stopped the load.
      try {
        AbortUpdate();
      } catch (...) {
      }
      throw;
    }
  } catch (const std::exception& E) {
    DatabaseManager().LogException(E, KVRFunctionLoadFromStream);
    throw;
  }
  ApplyRowFilter(fdForward);
}

namespace {

// The same update batch around an update stream section as LoadCachedUpdates uses; AfterLoad runs
// inside the batch once the records are applied.
template <class F>
void ApplyUpdateStream(TKVRLocalCursor& Cursor, TKVRStream& Source, int64_t Size, TKVRLoadUpdatesOptions Options,
                       F AfterLoad) {
  auto* Manager = dynamic_cast<TKVRTableManager*>(&Cursor.TableManager());
  if (Manager == nullptr)
    throw EKVRException(KVR_ERROR_CURSOR,
                        FormatString(SKVRErrorCursor, Cursor.Name(), u"The operation is not available"));
  const bool NoTriggers = Options.Contains(loDisableTriggers);
  Manager->BeginBatchUpdate();
  try {
    // If this throws, EndLoadUpdates is not called; the outer handler only aborts the batch.
    Manager->BeginLoadUpdates(NoTriggers);
    // The failure is held rather than thrown at once, because EndLoadUpdates has to run on both
    // paths.
    std::exception_ptr Failure;
    try {
      Manager->LoadUpdatesFromStream(Source, Size, Options);
      Cursor.ResyncNavigator();
      Manager->EndBatchUpdate();
      // Runs after EndBatchUpdate has returned, so cached updates are dropped only once their
      // records are in. If the load or the end of the batch fails, the cache keeps them for
      // another attempt.
      AfterLoad();
    } catch (...) {
      Failure = std::current_exception();
    }
    // The triggers get their own flags back in every case; the first failure is the one raised.
    try {
      Manager->EndLoadUpdates(NoTriggers);
    } catch (...) {
      if (!Failure) Failure = std::current_exception();
    }
    if (Failure) std::rethrow_exception(Failure);
  } catch (...) {
    // Nothing once the batch has ended.
    try {
      Cursor.AbortUpdate();
    } catch (...) {
    }
    throw;
  }
}

}  // namespace

// ---- The cursor's cached updates ----

TKVRCursorUpdatesCache* TKVRLocalCursor::CachedUpdatesManager() {
  // A cursor already linked to a cache stays with the manager that made it; the session's is used
  // only for the first start.
  if (FCachedUpdatesManager) return FCachedUpdatesManager;
  auto* Local = dynamic_cast<TKVRLocalDatabaseManager*>(&DatabaseManager());
  if (Local == nullptr) return nullptr;
  return Local->SessionManager().CursorUpdatesCache();
}

TKVRLocalCursor* TKVRLocalCursor::CachedUpdatesCursor() const {
  return FCachedUpdatesManager ? FCachedUpdatesManager->CacheCursor(FCachedUpdatesHandle) : nullptr;
}

void TKVRLocalCursor::FreeCachedUpdatesCursor() {
  TKVRCursorUpdatesCache* Manager = FCachedUpdatesManager;
  const int32_t Handle = FCachedUpdatesHandle;
  // The link is cleared before the call, so the cursor no longer refers to the cache even if
  // freeing it throws.
  FCachedUpdatesManager = nullptr;
  FCachedUpdatesHandle = 0;
  if (Manager) Manager->FreeCacheCursor(Handle);
}

TKVRCursor* TKVRLocalCursor::StartCachedUpdates() {
  TKVRLocalCursor* Cache = nullptr;
  try {
    TKVRCursorUpdatesCache* Manager = CachedUpdatesManager();
    if (Manager == nullptr)
      throw EKVRException(KVR_ERROR_CURSOR, FormatString(SKVRErrorCursor, Name(), u"The operation is not available"));
    Cache = CachedUpdatesCursor();
    if (Cache == nullptr) {
      Cache = &Manager->StartCachingCursor(*this);
      // Stored before the rows are loaded: if LoadCursor fails, the next start finds this cache
      // cursor and reuses it instead of making a second one.
      FCachedUpdatesManager = Manager;
      FCachedUpdatesHandle = Cache->Handle();
    }
    Manager->LoadCursor(*this, *Cache);
  } catch (const std::exception& E) {
    DatabaseManager().LogException(E, KVRFunctionStartCachedUpdates);
    throw;
  }
  return Cache;
}

void TKVRLocalCursor::ApplyCachedUpdates(TKVRApplyUpdatesOptions ApplyOptions) {
  try {
    CheckReadOnly();
    TKVRLocalCursor* Cache = CachedUpdatesCursor();
    // Nothing cached, nothing to apply.
    if (Cache != nullptr) {
      TKVRLoadUpdatesOptions LoadOptions;
      if (ApplyOptions.Contains(aoMergeDuplicateInserts)) LoadOptions.Include(loMergeDuplicateInserts);
      if (ApplyOptions.Contains(aoIgnoreMissingUpdates)) LoadOptions.Include(loIgnoreMissingUpdates);
      if (ApplyOptions.Contains(aoInsertMissingUpdates)) LoadOptions.Include(loInsertMissingUpdates);
      TKVRMemoryStream Stream(CharacterSet());
      Stream.SetBlockSize(KVRCursorStreamBlockSize);
      FCachedUpdatesManager->GetUpdatesForCursor(*Cache, Stream, false);
      // Writing left the position at the end, and the load reads from the current position.
      Stream.SetPosition(0);
      ApplyUpdateStream(*this, Stream, Stream.Size(), LoadOptions,
                        [&] { FCachedUpdatesManager->DiscardUpdatesForCursor(*Cache); });
    }
  } catch (const std::exception& E) {
    DatabaseManager().LogException(E, KVRFunctionApplyCachedUpdates);
    throw;
  }
  ApplyRowFilter(fdForward);
}

void TKVRLocalCursor::CancelCachedUpdates() {
  try {
    // The cache cursor and the link to it stay, so caching goes on with no pending updates.
    if (TKVRLocalCursor* Cache = CachedUpdatesCursor()) FCachedUpdatesManager->DiscardUpdatesForCursor(*Cache);
  } catch (const std::exception& E) {
    DatabaseManager().LogException(E, KVRFunctionCancelCachedUpdates);
    throw;
  }
}

void TKVRLocalCursor::LoadCachedUpdates(TKVRStream& SourceStream, int32_t UpdatesSize,
                                        TKVRLoadUpdatesOptions LoadOptions) {
  try {
    CheckReadOnly();
    // The records come from the caller's stream rather than from this cursor's cache, so there is
    // nothing to discard afterwards.
    ApplyUpdateStream(*this, SourceStream, UpdatesSize, LoadOptions, [] {});
  } catch (const std::exception& E) {
    DatabaseManager().LogException(E, KVRFunctionApplyCachedUpdates);
    throw;
  }
  ApplyRowFilter(fdForward);
}

}  // namespace kvr
