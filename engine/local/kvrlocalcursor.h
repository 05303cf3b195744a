// The local cursor: the cursor over one table or view of a database opened in a local session. It
// walks the rows in physical order through its own row navigator over the table manager's row file,
// holds the cursor's row locks, and re-synchronises with changes other sessions make. Every step
// re-reads the table's headers under the table's read lock and gives that lock back at its end, also
// when the step fails, so no lock outlives a call. A cursor belongs to one session and is used on
// that session's thread.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "engine/values/kvrcursor.h"

namespace kvr {

class TKVRManagerDatabase;
class TKVRRowsetNavigator;
class TKVRVirtualTableManager;

// Event function codes under which failing cursor operations are logged.
constexpr int32_t KVRFunctionRefreshCursor = 180;
constexpr int32_t KVRFunctionFlushCursor = 181;
constexpr int32_t KVRFunctionEmptyCursor = 183;
constexpr int32_t KVRFunctionFreeCursor = 184;
constexpr int32_t KVRFunctionReadBlob = 190;
constexpr int32_t KVRFunctionWriteBlob = 191;
constexpr int32_t KVRFunctionFirstRow = 210;
constexpr int32_t KVRFunctionLastRow = 211;
constexpr int32_t KVRFunctionNextRow = 212;
constexpr int32_t KVRFunctionPriorRow = 213;
constexpr int32_t KVRFunctionSetToSequence = 214;
constexpr int32_t KVRFunctionSetToRowNumber = 215;
constexpr int32_t KVRFunctionLocateRow = 218;
constexpr int32_t KVRFunctionLockRow = 230;
constexpr int32_t KVRFunctionUnlockRow = 231;
constexpr int32_t KVRFunctionUnlockAllRows = 232;
constexpr int32_t KVRFunctionGetCurrentRow = 234;
constexpr int32_t KVRFunctionInsertRow = 235;
constexpr int32_t KVRFunctionUpdateRow = 236;
constexpr int32_t KVRFunctionDeleteRow = 237;
constexpr int32_t KVRFunctionCancelRow = 238;

class TKVRLocalCursor : public TKVRCursor {
 public:
  // A cursor over the open TableManagerToUse, before its first row. The cursor takes over its
  // opener's use of the manager and closes it once when released. The columns are the table's; none
  // is mapped yet.
  TKVRLocalCursor(TKVRVirtualTableManager& TableManagerToUse, std::u16string_view CursorName, bool OpenReadOnly,
                  bool OpenExclusive);
  // Never throws: a failing release is logged under function code 184 and dropped. Callers that must
  // learn of it use Free first.
  ~TKVRLocalCursor() override;

  TKVRVirtualTableManager& TableManager() const { return *FTableManager; }
  TKVRManagerDatabase& DatabaseManager() const { return *FDatabaseManager; }
  // The table update counter the cursor last synchronised with.
  int32_t SyncedUpdateCounter() const { return FUpdateCounter; }
  bool Static() const { return FStatic; }
  void SetStatic(bool Value) { FStatic = Value; }

  // The explicit release: Reset, with a failure logged under function code 184 and raised.
  void Free();
  // Releases the row locks, the navigator and the use of the table manager, once: every step runs
  // even when an earlier one fails, the first failure is raised at the end, and afterwards the
  // cursor counts as released whatever happened. A repeated or re-entrant call does nothing.
  virtual void Reset();
  bool IsReset() const { return FReset; }

  // ---- Synchronisation ----
  // When the table's update counter moved since the last synchronisation (or Force), takes the new
  // counter and answers true; a static cursor answers false at once.
  bool SyncWithTable(bool Force);
  // Puts the navigator back on the current row number after a change by others.
  virtual void ResyncNavigator();
  // One attempt to stand on RowNumber moving in Direction; re-synchronises when changes were found.
  virtual void GotoRowNumber(int32_t RowNumber, int32_t Direction, bool& FoundChanges);
  // Whether the table changed since the last synchronisation.
  virtual bool ResultChanged();

  // ---- Row locks beyond one edit ----
  // Locks Row for an edit unless the cursor keeps it locked already; with Keep the lock is kept.
  void LockRowForEdit(TKVRCursorRow& Row, bool Keep);
  // Kept: releases a kept lock. Not kept: releases the edit's lock unless the row is kept locked.
  void ReleaseRowLock(TKVRCursorRow& Row, bool Kept);
  // Raises 1007, 1008 or 1012 when the cached row is no longer the stored one.
  void RefreshRow(TKVRCursorRow& RowToRefresh, bool SkipRowModifiedCheck, bool ForceRowModifiedCheck);

  // ---- TKVRCursor ----
  bool RangeInEffect() override { return false; }
  TKVRKeyValues* RangeStartValues() override { return nullptr; }
  TKVRKeyValues* RangeEndValues() override { return nullptr; }
  bool QueryBoF() override;
  bool QueryEoF() override;
  bool FiltersInEffect() override { return FStatic; }
  double FilterExecutionTime() override { return 0; }
  int32_t RowNumber() override;
  void SetRowNumber(int32_t Value) override;
  int32_t RowCount() override;
  int32_t TotalRowCount() override;
  void ReadCurrentRow(TKVRCursorRow& Row) override;
  void MoveNext() override;
  void MovePrior() override;
  void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TKVRMemoryStream& BlobStream, bool Decompress) override;
  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TKVRMemoryStream& BlobStream, int32_t BlobCompression,
                       int32_t& CompressedSize) override;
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
  void GetCurrentRow(TKVRCursorRow& CurrentRow, bool LockIt) override;
  bool Insert(TKVRCursorRow& NewRow) override;
  bool Update(TKVRCursorRow& ExistingRow) override;
  bool Delete(TKVRCursorRow& ExistingRow) override;
  void Cancel(TKVRCursorRow& ExistingRow) override;
  void Flush() override;
  // Needs an active index: only the filter hook runs, and the answer is false.
  bool SetToBookmark(TKVRKeyValues& BookmarkValues) override;
  void SetToSequenceNumber(int32_t Value) override;
  void SetToRowValues(TKVRRowValues& Values) override;
  // Scans in physical order for the first row whose ColumnsToSearch match ColumnValues.
  bool Locate(TKVRMappedCursorColumns& ColumnsToSearch, TKVRValues& ColumnValues, int32_t PartialLength,
              bool CaseInsensitive) override;
  // Key searches and ranges need an active index: only the filter hook runs.
  bool Find(TKVRKeyValues& Values, bool NearestMatch, bool CaseInsensitive) override;
  void SetRange(TKVRKeyValues& StartValues, TKVRKeyValues& EndValues) override;
  void CancelRange() override;
  void SetSequenceRange(int32_t StartSeqNumber, int32_t EndSeqNumber) override;
  void CancelSequenceRange() override;
  // Filters, streams, import and export and cached updates are not available on this cursor yet:
  // each raises error 1000 naming the cursor.
  int32_t CreateFilter(std::u16string_view FilterExpression, const TKVRFilterOptions& Options) override;
  void DropFilter(int32_t FilterHandle) override;
  void ActivateFilter(int32_t FilterHandle) override;
  void DeactivateFilter(int32_t FilterHandle) override;
  void LoadFromStream(TKVRStream& SourceStream, int32_t BytesToLoad) override;
  void SaveToStream(TKVRStream& DestinationStream, bool WriteSize) override;
  void Import(const TKVRTextFileOptions& Options) override;
  void Export(const TKVRTextFileOptions& Options) override;
  void Copy(TKVRCursor& DestinationCursor) override;
  void Empty(bool IgnoreConstraints) override;
  TKVRCursor* StartCachedUpdates() override;
  void ApplyCachedUpdates(TKVRApplyUpdatesOptions ApplyOptions) override;
  void CancelCachedUpdates() override;

 protected:
  TKVRRowsetNavigator& RowsetNavigator() const { return *FRowsetNavigator; }
  // Runs Step inside the read-lock bracket: the table's headers are brought up to date under its
  // read lock first, and the lock is given back at the end in every outcome. A failure is logged
  // under FunctionCode (none for 0) and raised again.
  template <typename TStep>
  void Bracket(int32_t FunctionCode, TStep&& Step);
  // The navigator move Move (taking FoundChanges) repeated, after re-synchronising, until it
  // completes without finding changes.
  template <typename TMove>
  void RetryMove(TMove&& Move);

 private:
  void ReleaseReadLock();
  void LogFailure(const std::exception& E, int32_t FunctionCode) noexcept;
  [[noreturn]] void NotAvailable();

  TKVRManagerDatabase* FDatabaseManager;
  TKVRVirtualTableManager* FTableManager;
  std::unique_ptr<TKVRRowsetNavigator> FRowsetNavigator;
  int32_t FUpdateCounter = 0;
  bool FStatic = false;
  bool FReset = false;
  bool FResetting = false;
};

}  // namespace kvr
