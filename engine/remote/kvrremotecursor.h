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
//   synchronize (request): the bookmark values of the client's current row, Boolean BOF, Boolean EOF
//   rows-to-read (request): Integer RowsToRead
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
constexpr const char16_t* SKVRRemoteNoCachedUpdates = u"Cached updates are not available for remote cursors";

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
  // Frees the server's cursor (184); a failure of that request is swallowed.
  ~TKVRRemoteCursor() override;

  TKVRRemoteSessionManager& Session() const { return FSession; }
  int32_t ServerHandle() const { return FServerHandle; }
  // Reads the cursor description of an Open Table or execution reply: the column list (in the
  // server's version's form), the cursor columns (built from the columns when CursorColumnsIncluded
  // is false), the indexes and the cursor state. The cache is empty until the first move.
  void ReadDescription(TKVRMemoryStream& Reply, bool CursorColumnsIncluded);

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
  // Computed columns are not evaluated on this side yet: the result is NULL.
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
  // Not available for remote cursors yet: each raises 1307 "Error caching updates for the cursor
  // <name> (Cached updates are not available for remote cursors)" and sends nothing.
  TKVRCursor* StartCachedUpdates() override;
  void ApplyCachedUpdates(TKVRApplyUpdatesOptions ApplyOptions) override;
  void CancelCachedUpdates() override;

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
  void ReadCursorState(TKVRMemoryStream& Reply);
  void ReadRowCache(TKVRMemoryStream& Reply);
  void ReadCachedRowNumber();
  // Loads the record at the cache position into Row (the position stays) and makes its bookmark the
  // synchronize bookmark.
  void LoadCachedRow(TKVRCursorRow& Row);
  bool NextCachedRow();
  bool PriorCachedRow();
  void ResetSyncValues();
  TKVRRemoteFilter& CheckFilter(int32_t FilterHandle);
  std::u16string NumberedTrace(int32_t Number) const;
  bool ServerFrom(Currency Version) const;
  [[noreturn]] void RaiseNoCachedUpdates();

  TKVRRemoteSessionManager& FSession;
  int32_t FServerHandle;
  std::unique_ptr<TKVRCursorRow> FSynchronizeRow;
  std::unique_ptr<TKVRContainedBookmarkValues> FSynchronizeBookmarkValues;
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
};

}  // namespace kvr
