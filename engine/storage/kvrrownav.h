// The row navigator: walks the slots of a table's row file in physical order, keeps a private copy
// of the current row (so it holds no cached slot between calls), and stores, rewrites and deletes
// rows in the file. Row values bound to slots route large objects and computed columns to the table
// manager. A navigator belongs to one table manager of one session and is used on its thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/storage/kvrrowfile.h"
#include "engine/values/kvrnavigate.h"
#include "engine/values/kvrrow.h"

namespace kvr {

struct TKVRRowSlotCopy;

// The values of one row slot's columns, read and written in the slot's bytes.
class TKVRRowsetRowValues final : public TKVRRowValues {
 public:
  // Values for Columns (which must outlive them); nothing bound.
  TKVRRowsetRowValues(TKVRStorageOwner& Owner, int32_t CharacterSetToUse, TKVRColumns& Columns, bool CreateComputed);

  TKVRRowsetRow* Row() const { return FRow; }
  // Binds the values to Row's bytes (nullptr unbinds); the values are reset.
  void SetRow(TKVRRowsetRow* Row);

  // The table manager's store, with the bound row's version for reads.
  void ReadBlobStream(int32_t BlockNumber, TKVRMemoryStream& BlobStream, bool Decompress) override;
  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TKVRMemoryStream& BlobStream, int32_t BlobCompression,
                       int32_t& CompressedSize) override;
  // The table manager's evaluation with these values as the current row.
  void EvaluateExpression(TKVRExprToken* Tokens, TKVRValue& Result) override;

 private:
  TKVRStorageOwner& FOwner;
  TKVRRowsetRow* FRow = nullptr;
};

// Gives a slot held from the row cache back at the end of a scope, also when an error passes; values
// bound to it are unbound first.
class TKVRRowSlotHold {
 public:
  TKVRRowSlotHold(TKVRRowsetManager& Manager, TKVRRowsetRow* Row, TKVRRowsetRowValues* Values = nullptr)
      : FManager(Manager), FRow(Row), FValues(Values) {}
  ~TKVRRowSlotHold() {
    if (FValues) FValues->SetRow(nullptr);
    FManager.PutRow(FRow);
  }
  TKVRRowSlotHold(const TKVRRowSlotHold&) = delete;
  TKVRRowSlotHold& operator=(const TKVRRowSlotHold&) = delete;

 private:
  TKVRRowsetManager& FManager;
  TKVRRowsetRow* FRow;
  TKVRRowsetRowValues* FValues;
};

// Physical-order navigation and slot changes of one row file. Every slot taken from the cache is
// given back before the call returns, also when an error passes. A move that finds another
// session's changes (FoundChanges) answers false and leaves the current row as it was.
class TKVRRowsetNavigator : public TKVRNavigator {
 public:
  // No current row; the values cover the table's columns, computed ones included.
  explicit TKVRRowsetNavigator(TKVRRowsetManager& Manager);
  ~TKVRRowsetNavigator() override;

  TKVRRowsetManager& RowsetManager() const { return FRowsetManager; }
  // The private copy of the current row (Number 0 when there is none) and its values.
  TKVRRowsetRow& Row() const { return *FRow; }
  TKVRRowsetRowValues& RowValues() const { return *FRowValues; }
  // Copies Row (its header and bytes) unless it has the current copy's number, version and update
  // counter, which keeps the decoded values; nullptr clears the row.
  void SetRow(const TKVRRowsetRow* Row);
  // No current row: number 0, values NULL.
  void ClearRow();

  // Live rows of the file.
  int32_t RowCount() override { return FRowsetManager.RowCount(); }
  int32_t RowNumber() override { return FRow->Number(); }
  void ResetPosition() override { ClearRow(); }
  // Back to the state of a new navigator: no row, neither end reached.
  void Restart() {
    ClearRow();
    SetBoF(false);
    SetEoF(false);
  }
  // Scans forward for the first live, valid slot whose leading values equal SearchValues: 0 when
  // found (the navigator then stands on it), 1 otherwise.
  int32_t Search(TKVRValues& SearchValues, int32_t PartialLength, bool CaseInsensitive, bool& FoundChanges) override;
  // Stands on slot NewNumber (slot 1 with BoF for numbers below 1, the last slot with EoF past the
  // end), deleted slots included. False only on an empty file or FoundChanges.
  bool GotoNumber(int32_t NewNumber, int32_t Direction, bool& FoundChanges) override;
  // The sequence number of a row is its slot number.
  void GotoSequenceNumber(int32_t NewSequenceNumber, bool& FoundChanges) override;
  bool First(bool& FoundChanges) override;
  bool Next(bool& FoundChanges) override;
  bool Prior(bool& FoundChanges) override;
  bool Last(bool& FoundChanges) override;

  // Stores NewValues in a free slot (the last deleted one, whose large-object blocks NewValues then
  // reuses, or a new one) as version NewVersion; NewNumber and NewUpdateCounter tell where and
  // which change. Counts the row and keeps the header's row identifier, version and identity values.
  // InPlace (a session's own temporary table filled in its batch): a row holding the table's row
  // bytes goes straight into the file where it is held in memory (TKVRTableFileManager::AppendInPlace),
  // with no cached slot; its values were cleared (TKVRRowValues::Clear) before they were set, so no
  // large-object slot names a block.
  void Insert(int32_t NewVersion, TKVRRowValues& NewValues, int32_t& NewNumber, int32_t& NewUpdateCounter,
              bool InPlace = false);
  // Whether From holds the table's own columns in a buffer of its own: its bytes are then the row,
  // copied into a slot past its header by CopyRowBytes without binding values to the slot. Other
  // values go through the update values bound to the slot.
  bool HoldsRowBytes(TKVRRowValues& From) const;
  // Insert for a table without large objects or identity columns, of a row made of Copies (a slot
  // no copy writes stays NULL) with "__RowID" RowID.
  void InsertSlots(int32_t NewVersion, int32_t RowID, const std::vector<TKVRRowSlotCopy>& Copies,
                   int32_t& NewNumber, int32_t& NewUpdateCounter);
  // The slot of InsertSlots stored straight into a temporary table's file held in memory, at the end,
  // with no cached slot; false, nothing done, where it must go through the cache.
  bool InsertSlotsInPlace(int32_t NewVersion, int32_t RowID, const std::vector<TKVRRowSlotCopy>& Copies,
                          int32_t& NewNumber);
  // Rewrites live slot ExistingNumber with ExistingValues; the version stays. NoLargeObjects: the
  // caller found that the values hold no large object (a table without any, its bytes held whole),
  // so there is no large-object stream to save.
  void Update(TKVRRowValues& ExistingValues, int32_t ExistingNumber, int32_t& ExistingUpdateCounter,
              bool NoLargeObjects = false);
  // Deletes live slot ExistingNumber onto the free chain; its bytes stay for its next use.
  // Update and Delete raise error 601 for a number outside the file, 1007 for a deleted slot, and
  // 1008 when other sessions changed the file while the slot was taken.
  void Delete(int32_t ExistingNumber, int32_t& ExistingUpdateCounter);

 protected:
  // The view over a slot that a search binds to compare it, unbound between uses: made at its first
  // use, as most navigators never search.
  TKVRRowsetRowValues& SearchRowValues();
  // Slot Number copied from the window already read into the current row, true; false, nothing
  // changed, when the window does not answer for it. The caller has found that the cache lacks it.
  bool CopyWindowRow(int32_t Number) {
    if (!FRowsetManager.CopyFromWindow(Number, *FRow)) return false;
    FRowValues->Reset();
    return true;
  }

 private:
  // Takes slot Number with read-ahead in Direction and makes it the current row: a window of
  // ReadAheadCount buffers, or at most MaxReadAheadBufferCount of them read into the cache. The
  // window's copy inline (most rows of a walk), the reads out of line in TakeRead.
  bool Take(int32_t Number, int32_t Direction, int32_t ReadAheadCount, bool& FoundChanges) {
    return (Direction != ndNone && FRowsetManager.LookupBuffer(Number) == nullptr && CopyWindowRow(Number)) ||
           TakeRead(Number, Direction, ReadAheadCount, FoundChanges);
  }
  // Take once the window already read has no copy of slot Number.
  bool TakeRead(int32_t Number, int32_t Direction, int32_t ReadAheadCount, bool& FoundChanges);
  // GotoNumber's Take of Number, with the run the navigator answers (up to MaxWindowBufferCount)
  // when Read (the cache lacks it), else alone.
  [[gnu::noinline]] bool TakeNumber(int32_t Number, int32_t Direction, bool Read, bool& FoundChanges);
  // Slot ExistingNumber of an update or delete, held.
  TKVRRowsetRow* TakeExisting(int32_t ExistingNumber);
  // TakeExisting through the cache's look-up (and a read); out of line, so that the usual take of
  // the buffer used last needs no frame.
  [[gnu::noinline]] TKVRRowsetRow* LookUpExisting(int32_t ExistingNumber);
  // The empty-file outcome of every move.
  bool EmptyFile();
  void CopyRowBytes(TKVRRowValues& From, TKVRRowsetRow& Slot);
  // The view over a slot that updates bind: made at its first use, as most navigators only read.
  TKVRRowsetRowValues& UpdateRowValues();
  std::unique_ptr<TKVRRowsetRowValues> MakeSlotValues();

  TKVRRowsetManager& FRowsetManager;
  std::unique_ptr<TKVRRowsetRow> FRow;
  std::unique_ptr<TKVRRowsetRowValues> FRowValues;
  std::unique_ptr<TKVRRowsetRowValues> FSearchRowValues;
  std::unique_ptr<TKVRRowsetRowValues> FUpdateRowValues;
};

// The text of every value in list order, joined by commas without blanks; for messages.
std::u16string ValuesToText(TKVRValues& Values);

}  // namespace kvr
