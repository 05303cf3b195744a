// The cursor of a remote session: a table or result set on a database server, read through a client
// row cache. Every reply that moves the cursor brings the cursor state and a block of up to
// RowsToRead rows; Next and Prior step inside the block without a request while it has rows that way.
// Requests that depend on the current row carry the synchronize block, so that the server first puts
// its cursor where the client stands. A cursor is used by one thread at a time; its requests run under
// the session lock, steps inside the cache take none.
//
// Blocks (engine binary encoding; every cursor request body starts with the Integer server handle):
//   cursor state (reply): Integer active index, Boolean filters in effect, Double filter time,
//     Boolean range in effect, Integer row count, Integer total row count
//   rows (reply, after the state): Boolean BOF, Boolean EOF (the server cursor's flags after the
//     operation, before the read-ahead), Integer N, N bytes of records, Integer offset of the current
//     record. Each record is Integer row number + the cursor row's plain stream form (kvrcursorrow.h),
//     4 + RowsetRowSize bytes. A forward block starts at the current row (offset 0); a backward block
//     ends at it (offset N - RowsetRowSize - 4). A block never holds more than RowsToRead rows.
//     A statement's execution reply may end with a state and a forward block, what First would
//     answer (kvrremotestmt.h); the cursor keeps them for its first First.
//   synchronize (request): the bookmark values of the client's current row, Boolean BOF, Boolean EOF
//   rows-to-read (request): Integer RowsToRead
//   apply cached updates (243, after the handle): the options (servers from 2.29: Boolean merge
//     duplicate inserts, Boolean ignore missing updates, Boolean insert missing updates; older
//     servers: Boolean ignore missing updates), Integer S, S bytes of update records (each Integer
//     length + a published-update record), synchronize, rows-to-read
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/base/kvrhandles.h"
#include "engine/values/kvrcursor.h"
#include "platform/rtl/rtlcurrency.h"

namespace kvr {

class TKVRCatalogColumns;
class TKVRLocalCursor;
class TKVRRemoteSessionManager;

// Wire codes of the cursor requests without an event code elsewhere.
constexpr int32_t KVRFunctionImport = 245;
constexpr int32_t KVRFunctionExport = 246;
// At most this many filters per remote cursor.
constexpr int32_t KVRRemoteFilterLimit = 256;

// Peer versions from which a cursor body carries a field.
constexpr Currency KVRVersionRefreshResult = Currency::FromRaw(20100);
constexpr Currency KVRVersionInitializeRow = Currency::FromRaw(10300);
constexpr Currency KVRVersionCancelRow = Currency::FromRaw(10400);
constexpr Currency KVRVersionLockWait = Currency::FromRaw(20400);
constexpr Currency KVRVersionInitModified = Currency::FromRaw(20500);
constexpr Currency KVRVersionInitBlobs = Currency::FromRaw(20700);
constexpr Currency KVRVersionPlainRowsEnd = Currency::FromRaw(20800);
constexpr Currency KVRVersionApplyOptions = Currency::FromRaw(22900);

constexpr const char16_t* SKVRFilterNotFound = u"Filter not found";

// A filter made on the server, kept under a client handle.
class TKVRRemoteFilter : public TKVRFilter {
 public:
  TKVRRemoteFilter(int32_t ServerHandle, std::u16string_view Filter) : FServerHandle(ServerHandle), FFilter(Filter) {}
  int32_t ServerHandle() const { return FServerHandle; }
  void SetServerHandle(int32_t Value) { FServerHandle = Value; }
  const std::u16string& Filter() const { return FFilter; }

 private:
  int32_t FServerHandle;
  std::u16string FFilter;
};

class TKVRRemoteCursor : public TKVRCursor {
 public:
  // A cursor over the server's cursor ServerHandleToUse; the creator then reads its description
  // (ReadDescription). The session must outlive the cursor.
  TKVRRemoteCursor(TKVRRemoteSessionManager& SessionToUse, int32_t ServerHandleToUse, std::u16string_view CursorName,
                   bool OpenReadOnly, bool OpenExclusive);
  // Frees the caching cursor and the server's cursor (184, sent ahead: its reply is read with the next
  // exchange's); a failure of that request is swallowed.
  ~TKVRRemoteCursor() override;

  TKVRRemoteSessionManager& Session() const { return FSession; }
  int32_t ServerHandle() const { return FServerHandle; }
  // Reads the cursor description of an Open Table or execution reply: the column list (in the
  // server's version's form, its computed columns compiled with the session's compiler against the
  // list), the cursor columns (built from the columns when CursorColumnsIncluded is false), the
  // indexes and the cursor state. The cache is empty until the first move.
  void ReadDescription(TKVRMemoryStream& Reply, bool CursorColumnsIncluded);
  // Enters the cursor in Table (a database's cursor table); it leaves the table when freed.
  void Register(TKVRHandleObjects& Table);
  // Keeps the rest of Reply, the answer a First with Rows rows-to-read would get (state, forward
  // rows), sent ahead with the execution that made the cursor. The next First reads it instead of
  // asking, unless a request of the cursor came first (the answer no longer holds then) or
  // RowsToRead has dropped below Rows.
  void KeepFirstReply(TKVRMemoryStream& Reply, int32_t Rows);

  // ---- The abstract cursor ----
  int32_t ActiveIndex() override { return FActiveIndex; }
  void SetActiveIndex(int32_t Value) override;
  bool RangeInEffect() override { return FRangeInEffect; }
  TKVRKeyValues* RangeStartValues() override { return FRangeStartValues.get(); }
  TKVRKeyValues* RangeEndValues() override { return FRangeEndValues.get(); }
  bool QueryBoF() override { return FCachedBOF; }
  bool QueryEoF() override { return FCachedEOF; }
  bool FiltersInEffect() override { return FFiltersInEffect; }
  double FilterExecutionTime() override { return FFilterExecutionTime; }
  int32_t RowNumber() override { return FRowNumber; }
  void SetRowNumber(int32_t Value) override;
  int32_t RowCount() override { return FRowCount; }
  int32_t TotalRowCount() override { return FTotalRowCount; }
  // The cache record the cursor stands on; a cleared row when the cache is empty.
  void ReadCurrentRow(TKVRCursorRow& Row) override;
  // One step inside the cache, or a request (212 / 213) when it has no more rows that way.
  void MoveNext() override;
  void MovePrior() override;
  // Request 190: BlobStream holds exactly the bytes the server sent, positioned at 0.
  void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TKVRMemoryStream& BlobStream, bool Decompress) override;
  // Nothing: BLOB contents travel inside the rows of Insert and Update.
  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TKVRMemoryStream& BlobStream, int32_t BlobCompression,
                       int32_t& CompressedSize) override;
  // Computed columns are evaluated on this side: the session's evaluator over RowValues.
  void EvaluateExpression(TKVRExprToken* Tokens, TKVRRowValues& RowValues, TKVRValue& Result) override;
  std::u16string GetCollationName(int32_t ID) override;
  void First() override;
  void Next() override;
  void Prior() override;
  void Last() override;
  bool Refresh() override;
  void LockRow(TKVRCursorRow& RowToLock, int32_t RetryCount, int32_t WaitTime) override;
  void UnlockRow(TKVRCursorRow& RowToUnlock) override;
  void UnlockAllRows() override;
  void InitializeRow(TKVRCursorRow& NewRow) override;
  void GetCurrentRow(TKVRCursorRow& CurrentRow, bool LockIt) override;
  bool Insert(TKVRCursorRow& NewRow) override;
  bool Update(TKVRCursorRow& ExistingRow) override;
  bool Delete(TKVRCursorRow& ExistingRow) override;
  void Cancel(TKVRCursorRow& ExistingRow) override;
  void Flush() override;
  bool SetToBookmark(TKVRKeyValues& BookmarkValues) override;
  void SetToSequenceNumber(int32_t Value) override;
  void SetToRowValues(TKVRRowValues& Values) override;
  bool Locate(TKVRMappedCursorColumns& ColumnsToSearch, TKVRValues& ColumnValues, int32_t PartialLength,
              bool CaseInsensitive) override;
  bool Find(TKVRKeyValues& Values, bool NearestMatch, bool CaseInsensitive) override;
  void SetRange(TKVRKeyValues& StartValues, TKVRKeyValues& EndValues) override;
  void CancelRange() override;
  void SetSequenceRange(int32_t StartSeqNumber, int32_t EndSeqNumber) override;
  void CancelSequenceRange() override;
  // The client handle of a new server filter; a full filter table raises before anything is sent.
  int32_t CreateFilter(std::u16string_view FilterExpression, const TKVRFilterOptions& Options) override;
  // An unknown client handle raises 1001 "A filter error occurred (Filter not found)" before any
  // request.
  void DropFilter(int32_t FilterHandle) override;
  void ActivateFilter(int32_t FilterHandle) override;
  void DeactivateFilter(int32_t FilterHandle) override;
  // Sends the source's bytes from its position to its end; BytesToLoad is not used.
  void LoadFromStream(TKVRStream& SourceStream, int32_t BytesToLoad) override;
  // Writes the server's cursor stream at the destination's position, without a size.
  void SaveToStream(TKVRStream& DestinationStream, bool WriteSize) override;
  // Files of a store of the server.
  void Import(const TKVRTextFileOptions& Options) override;
  void Export(const TKVRTextFileOptions& Options) override;
  // Copies nothing, as the local cursor's Copy: only the row-filter hook runs.
  void Copy(TKVRCursor& DestinationCursor) override;
  void Empty(bool IgnoreConstraints) override;
  // Cached updates are kept on this side, in a local caching cursor of the session's cached-updates
  // manager. Start makes it on the first call (1307 when the cursor has no primary key of its own
  // columns) and, on every call, fills it afresh with this cursor's rows (request 241); edits then go
  // to the caching cursor, which is returned.
  TKVRCursor* StartCachedUpdates() override;
  // Request 243 with the caching cursor's recorded updates. They are discarded only after the
  // server's success reply: a batch the server refuses leaves every edit recorded for another
  // apply. Without a caching cursor nothing is sent.
  void ApplyCachedUpdates(TKVRApplyUpdatesOptions ApplyOptions) override;
  // Discards the recorded updates; the row cache stays as the server's rows are unchanged. No
  // request.
  void CancelCachedUpdates() override;
  // The caching cursor; nullptr before StartCachedUpdates or once the session's cache is gone.
  TKVRLocalCursor* CachedUpdatesCursor() const;

  // The filter of a client handle; nullptr when none.
  TKVRRemoteFilter* FindFilter(int32_t FilterHandle) const;

 private:
  using TBodyWriter = std::function<void(TKVRMemoryStream&)>;
  using TReplyReader = std::function<void(TKVRMemoryStream&)>;

  // A request of Code on this cursor: the handle, then Body; Reply reads the reply body.
  void Request(int32_t Code, const TBodyWriter& Body, const TReplyReader& Reply, std::u16string_view TraceDetail = {});
  // A moving request: Body after the handle, the reply's Leading part, state and cache, Trailing.
  void MoveRequest(int32_t Code, const TBodyWriter& Body, const TReplyReader& Trailing = {},
                   const TReplyReader& Leading = {}, std::u16string_view TraceDetail = {});
  void WriteSyncPosition(TKVRMemoryStream& Body);
  void WriteRowsToRead(TKVRMemoryStream& Body) { Body.WriteInteger(RowsToRead()); }
  void WriteTextFileOptions(TKVRMemoryStream& Body, const TKVRTextFileOptions& Options, bool Headers);
  // Reads the kept First answer into the state and the cache; false when none may be used.
  bool TakeFirstReply();
  void ReadCursorState(TKVRMemoryStream& Reply);
  void ReadRowCache(TKVRMemoryStream& Reply);
  void ReadCachedRowNumber();
  // Loads the record at the cache position into Row (the position stays) and makes its bookmark the
  // synchronize bookmark, which is then up to date.
  void LoadCachedRow(TKVRCursorRow& Row);
  bool NextCachedRow();
  bool PriorCachedRow();
  void ResetSyncValues();
  TKVRRemoteFilter& CheckFilter(int32_t FilterHandle);
  std::u16string NumberedTrace(int32_t Number) const;
  bool ServerFrom(Currency Version) const;

  TKVRRemoteSessionManager& FSession;
  int32_t FServerHandle;
  // The column list as described, compiled; Columns() holds copies whose trees came from it.
  std::unique_ptr<TKVRCatalogColumns> FDescribedColumns;
  std::unique_ptr<TKVRCursorRow> FSynchronizeRow;
  std::unique_ptr<TKVRContainedBookmarkValues> FSynchronizeBookmarkValues;
  // A step inside the cache has not been loaded into the synchronize row and bookmark yet.
  bool FSyncBehind = false;
  int32_t FActiveIndex = -1;
  bool FCachedBOF = false;
  bool FCachedEOF = false;
  std::unique_ptr<TKVRHandleObjects> FFilters;
  bool FFiltersInEffect = false;
  double FFilterExecutionTime = 0;
  bool FRangeInEffect = false;
  std::unique_ptr<TKVRContainedCursorKeyValues> FRangeStartValues;
  std::unique_ptr<TKVRContainedCursorKeyValues> FRangeEndValues;
  int32_t FRowNumber = 0;
  int32_t FRowCount = 0;
  int32_t FTotalRowCount = 0;
  std::unique_ptr<TKVRMemoryStream> FCachedRowsStream;
  // The First answer that came with the execution, and its rows-to-read; 0 when none is kept.
  std::unique_ptr<TKVRMemoryStream> FFirstReply;
  int32_t FFirstReplyRows = 0;
  // The caching cursor's handle in the session's cached-updates manager; 0 for none.
  int32_t FCachedUpdatesHandle = 0;
  TKVRHandleObjects* FRegistry = nullptr;
};

}  // namespace kvr
