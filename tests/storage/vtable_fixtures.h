// A row source for the virtual table manager's tests: a catalog table with compiled triggers whose
// bodies are test actions, and a manager that keeps its rows in memory, records every physical call
// and raises a key violation for a duplicate value of column K when asked to.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/catalog/kvrtable.h"
#include "engine/catalog/kvrtrigger.h"
#include "engine/sql/kvrparser.h"
#include "engine/sql/kvrvalidater.h"
#include "engine/storage/kvrrowfile.h"
#include "engine/storage/kvrrownav.h"
#include "engine/storage/kvrvirtualtablemgr.h"
#include "tests/catalog/table_fixture.h"
#include "tests/storage/schemamgr_fixtures.h"
#include "tests/storage/storage_fixtures.h"
#include "tests/values/cursor_fixtures.h"

namespace kvr::test {

// The catalog table as the row file sees it.
class TCatalogStorageTable : public TTestTable {
 public:
  // Keeps only a reference, so the virtual table must outlive this adapter. Name and columns are
  // fetched through it on every call, which means columns added to the table later are seen here
  // too.
  explicit TCatalogStorageTable(TKVRVirtualTable& Table) : TTestTable(csAnsi), FTable(Table) {}
  std::u16string Name() const override { return FTable.Name(); }
  TKVRColumns& Columns() override { return FTable.Columns(); }
  // Rounds the column layout up to a multiple of 8, so a layout of 41 bytes gives rows of 48. The
  // row source reports this same figure from GetRowSize.
  int32_t RowsetRowSize() const override {
    return static_cast<int32_t>(RoundUpToMultiple(FTable.Columns().RowsetRowSize(), 8));
  }
  TKVRColumnIdentity ColumnIdentity(int32_t) const override { return {}; }

 private:
  TKVRVirtualTable& FTable;
};

// Rows by number in memory; every slot handed out by GetRow must come back through PutRow.
class TTestRowSource : public TKVRVirtualTableManager {
 public:
  TTestRowSource(TKVRManagerDatabase* Database, TKVRVirtualTable* Table)
      : TKVRVirtualTableManager(Database, Table), FStorageTable(*Table), FOwner(FStorageTable, FFiles),
        FRows(FOwner) {
    FOwner.SessionCharacterSet = csAnsi;
  }

  // Row Number's values, bound to the stored row.
  std::unique_ptr<TKVRRowsetRowValues> ValuesOf(int32_t Number) {
    // The values work on the stored row itself, not on a copy, so writing through them changes the
    // source, and they must not be used after DeleteRow has freed the row. An unknown number makes
    // at() throw std::out_of_range, which is not an EKVRException.
    auto Values = std::make_unique<TKVRRowsetRowValues>(FOwner, csAnsi, Columns(), false);
    Values->SetRow(Stored.at(Number).get());
    return Values;
  }
  // New row values over a private buffer, with __RowID set.
  struct TRow {
    // Values is bound to the buffer in Row. Both sit behind pointers, so moving a TRow keeps the
    // binding valid, and declaring Row first means Values is destroyed before the buffer it uses.
    std::unique_ptr<TKVRRowsetRow> Row;
    std::unique_ptr<TKVRRowsetRowValues> Values;
  };
  TRow NewRow() {
    TRow Made{CreateNewRow(), nullptr};
    Made.Values = std::make_unique<TKVRRowsetRowValues>(FOwner, csAnsi, Columns(), true);
    Made.Values->SetRow(Made.Row.get());
    Made.Values->Clear();
    return Made;
  }
  // A copy of stored row Number to edit, unmodified.
  TRow EditRow(int32_t Number) {
    TRow Made = NewRow();
    // Editing the copy leaves Stored as it is until UpdateRow assigns the values back.
    Made.Row->Assign(*Stored.at(Number));
    Made.Values->SetRow(Made.Row.get());
    return Made;
  }
  // Stores a row directly, as if inserted earlier.
  int32_t Store(TKVRRowValues& Values) {
    int32_t Number = 0, Version = 0, Counter = 0;
    // Calls the physical insert of this class directly, so no trigger runs and no privilege is
    // checked. The key check still applies if UniqueK is already on, which is why tests store
    // their rows first and switch it on afterwards.
    InsertRow(Values, Number, Version, Counter, false);
    // Wipes the whole log, including calls recorded before this one, so a test sees only what
    // follows its last stored row.
    Calls.clear();
    return Number;
  }

  TKVRRowsetManager* GetRowsetManager() override { return &FRows; }
  TKVRIndexManager* GetIndexManager() override { return nullptr; }
  TKVRBlobManager* GetBlobManager() override { return nullptr; }
  TKVRPublishedUpdatesManager* GetPublishedUpdatesManager() override { return nullptr; }
  TKVRStorageOwner& GetStorageOwner() override { return FOwner; }

  void InsertRow(TKVRRowValues& NewRowValues, int32_t& NewRowNumber, int32_t& NewRowVersion,
                 int32_t& NewRowUpdateCounter, bool) override {
    // Logged before the key check, so a rejected insert still counts as an attempt.
    Calls.push_back("InsertRow");
    // Row numbers start at 1, so 0 exempts no stored row. The check comes before a number is taken
    // or a row is made, and a violation therefore leaves the source unchanged.
    if (UniqueK) CheckKey(NewRowValues, 0);
    auto Row = CreateNewRow();
    TKVRRowsetRowValues Values(FOwner, csAnsi, Columns(), false);
    Values.SetRow(Row.get());
    Values.Assign(NewRowValues);
    // Numbers only go up and are not reused after a delete. The first row gets number 1, version 1
    // and update counter 1.
    NewRowNumber = ++FLastNumber;
    NewRowVersion = NewRowNumber;
    NewRowUpdateCounter = 1;
    Row->SetVersion(NewRowVersion);
    Row->SetUpdateCounter(1);
    Stored[NewRowNumber] = std::move(Row);
    // The change resets the flags, as the table manager's does; LastModified keeps the old ones.
    NewRowValues.SetModified(false);
  }
  void UpdateRow(TKVRRowValues& ExistingRowValues, int32_t ExistingRowNumber, int32_t,
                 int32_t& ExistingRowUpdateCounter) override {
    Calls.push_back("UpdateRow " + std::to_string(ExistingRowNumber));
    // The row's own number is exempt, otherwise an update that keeps its K would collide with
    // itself.
    if (UniqueK) CheckKey(ExistingRowValues, ExistingRowNumber);
    TKVRRowsetRowValues Values(FOwner, csAnsi, Columns(), false);
    Values.SetRow(Stored.at(ExistingRowNumber).get());
    Values.Assign(ExistingRowValues);
    // The counter is shared by the whole source: the first update answers 1 and the second 2,
    // whichever rows they touch.
    ExistingRowUpdateCounter = ++UpdateCount;
    ExistingRowValues.SetModified(false);
  }
  void DeleteRow(TKVRRowValues&, int32_t ExistingRowNumber, int32_t, int32_t&) override {
    Calls.push_back("DeleteRow " + std::to_string(ExistingRowNumber));
    // Frees the row, so a pointer GetRow gave out for it is dead from here on. Erasing a number
    // that is not stored does nothing.
    Stored.erase(ExistingRowNumber);
  }
  bool CheckForChanges(bool) override { return false; }
  void BeginBatchUpdate() override {}
  void FlushBatchUpdate() override {}
  void EndBatchUpdate() override {}
  void AbortBatchUpdate() override {}
  void Flush() override {}
  void Refresh(int32_t RowNumber, int32_t, int32_t, int32_t RowID, bool, bool) override {
    Calls.push_back("Refresh " + std::to_string(RowNumber) + " id " + std::to_string(RowID));
    // The call is already in the log when the error is raised, so a failed refresh can be told
    // from one that was not attempted.
    if (RefreshError) throw EKVRException(RefreshError, u"refresh");
  }
  bool LockAndRefresh(TKVRBaseObject*, int32_t RowNumber, int32_t, int32_t, int32_t RowID, bool Skip, bool Force,
                      bool Keep) override {
    // Flags are appended only when set: "LockAndRefresh 1 id 7 force keep" means Force and Keep
    // were true and Skip was false.
    Calls.push_back("LockAndRefresh " + std::to_string(RowNumber) + " id " + std::to_string(RowID) +
                    (Skip ? " skip" : "") + (Force ? " force" : "") + (Keep ? " keep" : ""));
    if (RefreshError) throw EKVRException(RefreshError, u"refresh");
    // Tells the caller whether this call took the lock. With false the caller is expected not to
    // unlock.
    return TakesLock;
  }
  void CheckLockVisibility(int32_t, int32_t) override {}
  void Unlock(int32_t RowNumber) override { Calls.push_back("Unlock " + std::to_string(RowNumber)); }
  void UnlockAll(TKVRBaseObject*) override {}
  std::unique_ptr<TKVRRowsetRow> CreateNewRow() override { return FRows.CreateNewRow(); }
  TKVRRowsetRow* GetRow(int32_t RowNumber, int32_t Direction) override {
    Calls.push_back("GetRow " + std::to_string(RowNumber) + " " + std::to_string(Direction));
    auto Found = Stored.find(RowNumber);
    // A missing row is not counted in Held, so the caller owes no PutRow for a null result.
    // Direction is only logged; no neighbouring row is looked up.
    if (Found == Stored.end()) return nullptr;
    ++Held;
    return Found->second.get();
  }
  void PutRow(TKVRRowsetRow*) override { --Held; }
  bool CreateIndex(int32_t, bool) override { return true; }
  void BeginAlterIndex(int32_t) override {}
  bool EndAlterIndex(int32_t, bool) override { return true; }
  void CancelAlterIndex(int32_t) override {}
  bool DropIndex(int32_t, bool) override { return true; }
  void ReadBlobStream(int32_t, int32_t, TKVRMemoryStream&, bool) override {}
  void WriteBlobStream(int32_t, int32_t&, TKVRMemoryStream&, int32_t, int32_t&) override {}
  void ReadPublishedUpdatesStream(int32_t&, TKVRMemoryStream&, bool) override {}
  void WritePublishedUpdatesStream(TKVRMemoryStream&, int32_t) override {}

  std::map<int32_t, std::unique_ptr<TKVRRowsetRow>> Stored;
  std::vector<std::string> Calls;
  // Off by default; when on, InsertRow and UpdateRow raise error 1004 for a duplicate K.
  bool UniqueK = false;
  bool TakesLock = true;
  // Zero means no error; another value is thrown as the error code by Refresh and LockAndRefresh.
  int32_t RefreshError = 0;
  int32_t Held = 0;
  int32_t UpdateCount = 0;

 protected:
  int32_t GetRowCount() override { return static_cast<int32_t>(Stored.size()); }
  // Deleted rows still count here: after three inserts and one delete the row count is 2 and this
  // is 3.
  int32_t GetPhysicalRowCount() override { return FLastNumber; }
  int32_t GetRowSize() override { return FStorageTable.RowsetRowSize(); }
  int32_t GetUpdateCounter() override { return UpdateCount; }
  int32_t GetBatchSize() override { return 1; }
  bool GetEncrypted() override { return false; }
  TKVRCatalogColumns& GetColumns() override { return VirtualTable()->Columns(); }
  TKVRCatalogIndexes& GetIndexes() override { return VirtualTable()->Indexes(); }

 private:
  // Error 1004 when another stored row has the same value of column K (position 1).
  void CheckKey(TKVRRowValues& Values, int32_t Except) {
    // Compares the plain text, so "a" and "A" are different keys here.
    const std::u16string Key = Values.Items(1)->AsString();
    for (auto& [Number, Row] : Stored) {
      if (Number == Except) continue;
      TKVRRowsetRowValues Other(FOwner, csAnsi, Columns(), false);
      Other.SetRow(Row.get());
      if (Other.Items(1)->AsString() == Key)
        throw EKVRException(KVR_ERROR_CONSTRAINT, u"The primary key K for the table T has been violated");
    }
  }

  // Declaration order matters: FOwner is built from FStorageTable and FFiles, and FRows from
  // FOwner, so each must come after what it uses.
  TCatalogStorageTable FStorageTable;
  TTestFileManager FFiles;
  TTestOwner FOwner;
  TKVRRowsetManager FRows;
  int32_t FLastNumber = 0;
};

// Makes the database hand out recording cursors over the manager's columns.
inline void UseRecordingCursors(TTestDatabase& Database) {
  // The columns are taken from whichever manager asks, at the moment the cursor is made. A test
  // must call this before it casts a created cursor to TRecordingCursor.
  Database.MakeCursor = [](TKVRVirtualTableManager& Manager, std::u16string_view Name, bool ReadOnly, bool Exclusive,
                           bool Indexed) -> std::unique_ptr<TKVRCursor> {
    return std::make_unique<TRecordingCursor>(Manager.Columns(), Name, ReadOnly, Exclusive, Indexed);
  };
}

}  // namespace kvr::test
