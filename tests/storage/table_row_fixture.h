// A row buffer of a table manager with its values bound, and inserts through it, for tests that
// read and write a table manager's rows directly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/kvrrownav.h"
#include "engine/storage/kvrtablemgr.h"
#include "engine/values/kvrrow.h"

namespace kvr {

// A row buffer of a table manager with its values bound.
struct TTableRow {
  explicit TTableRow(TKVRTableManager& Manager) : Row(Manager.CreateNewRow()), Values(Manager.CreateRowValues()) {
    Values->SetRow(Row.get());
    Values->Clear();
  }
  // Reads the stored row Number; false for a deleted slot.
  bool Read(TKVRTableManager& Manager, int32_t Number) {
    Manager.CopyRow(Number, *Row);
    if (Row->Status() == rsDeleted) return false;
    Values->SetRow(nullptr);
    Values->SetRow(Row.get());
    Values->SetModified(false);
    return true;
  }
  std::unique_ptr<TKVRRowsetRow> Row;
  std::unique_ptr<TKVRRowsetRowValues> Values;
};

// Inserts rows whose values (position 1 on) are given as text, through one reused row buffer.
class TRowInserter {
 public:
  explicit TRowInserter(TKVRTableManager& Manager) : FManager(Manager), FRow(Manager) {}
  void Insert(const std::vector<std::u16string>& Texts) {
    FRow.Row->Initialize();
    FRow.Values->Clear();
    for (size_t I = 0; I < Texts.size(); ++I) FRow.Values->Items(static_cast<int32_t>(I) + 1)->SetAsString(Texts[I]);
    int32_t Number = 0, Version = 0, Counter = 0;
    FManager.InsertRow(*FRow.Values, Number, Version, Counter, false);
  }

 private:
  TKVRTableManager& FManager;
  TTableRow FRow;
};

inline void InsertValues(TKVRTableManager& Manager, const std::vector<std::u16string>& Texts) {
  TRowInserter(Manager).Insert(Texts);
}

}  // namespace kvr
