// Local cursors over a table manager of the table-manager fixture: a database of one session that
// records the function codes failures are logged under and whose row-lock protocol a test chooses,
// and helpers that read and write rows through a cursor.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "engine/local/cursor/kvrlocalcursor.h"
#include "tests/storage/table_manager_fixtures.h"

namespace kvr::test {

class TCursorDatabase : public TTestTableDatabase {
 public:
  using TTestTableDatabase::TTestTableDatabase;
  void LogException(const std::exception& E, int32_t FunctionCode) noexcept override {
    (void)E;
    Logged.push_back(FunctionCode);
  }
  TKVRRowLockProtocol RowLockProtocol() override { return Protocol; }
  bool LoggedUnder(int32_t Code) const {
    for (int32_t C : Logged)
      if (C == Code) return true;
    return false;
  }
  std::vector<int32_t> Logged;
  TKVRRowLockProtocol Protocol = rpPessimistic;
};

// The table T: __RowID and Amount INTEGER.
inline TKVRBaseTable* MakeAmountTable(TTableManagerFixture& Catalog) {
  TKVRBaseTable* Table = Catalog.NewTable(u"T", 1);
  Catalog.AddColumn(Table, u"Amount", dtInteger);
  return Table;
}

// Count rows with Amount First, First + 1, ... written with one write of the files.
inline void StoreAmounts(TKVRTableManager& Manager, int32_t First, int32_t Count) {
  for (int32_t I = 0; I < Count; ++I)
    StoreRow(Manager, [&](TKVRRowValues& Values) { Values.Items(1)->SetAsInteger(First + I); });
}

inline bool ReadLocked(TKVRBaseTable* Table) { return Table->LockState().Contains(lsReadLocked); }

// The Amount of the cursor's current row.
inline int32_t Amount(TKVRLocalCursor& Cursor) {
  std::unique_ptr<TKVRCursorRow> Row = Cursor.CreateRow(true);
  Cursor.GetCurrentRow(*Row, false);
  return Row->Values().Items(1)->AsInteger();
}

// The Amounts of every row, walked from the first.
inline std::vector<int32_t> Amounts(TKVRLocalCursor& Cursor) {
  std::vector<int32_t> Result;
  for (Cursor.First(); !Cursor.EoF(); Cursor.Next()) Result.push_back(Amount(Cursor));
  return Result;
}

// The engine code of what Action raises, 0 when it raises nothing.
inline int32_t CodeOf(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const EKVRException& E) {
    return E.ErrorCode();
  }
  return 0;
}

}  // namespace kvr::test
