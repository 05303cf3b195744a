// Helpers of the cursor filter tests: a table T of rows whose Amount runs against their physical
// order, indexed on Amount; a local cursor that can stand on an index the way an indexed cursor
// does; and a stand-in filter that keeps the live rows whose Amount a predicate accepts, recording
// how it was evaluated (with toAND, the candidate rows it was given).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrbitmap.h"
#include "engine/local/cursor/kvrfilterlist.h"
#include "engine/local/cursor/kvrlocalcursor.h"
#include "engine/storage/kvrindexkey.h"
#include "engine/storage/kvrrowfile.h"
#include "engine/storage/kvrrownav.h"
#include "tests/storage/table_manager_fixtures.h"

namespace kvr::test {

// The database of one session, recording the function codes failures are logged under.
class TCursorFilterDatabase : public TTestTableDatabase {
 public:
  using TTestTableDatabase::TTestTableDatabase;
  void LogException(const std::exception& E, int32_t FunctionCode) noexcept override {
    (void)E;
    Logged.push_back(FunctionCode);
  }
  std::vector<int32_t> Logged;
};

// The bits set in Bitmap from 1 to its BitCount.
inline std::vector<int32_t> BitsOf(const TKVRSparseBitmap& Bitmap) {
  std::vector<int32_t> Bits;
  for (int32_t N = 1; N <= Bitmap.BitCount(); ++N)
    if (Bitmap.BitSet(N)) Bits.push_back(N);
  return Bits;
}

// From, From + Step, ... up to To.
inline std::vector<int32_t> RowRange(int32_t From, int32_t To, int32_t Step = 1) {
  std::vector<int32_t> Result;
  for (int32_t N = From; N <= To; N += Step) Result.push_back(N);
  return Result;
}

inline void SetBitsOf(TKVRSparseBitmap& Bitmap, int32_t BitCount, const std::vector<int32_t>& Bits) {
  Bitmap.ClearBits();
  Bitmap.SetBitCount(BitCount);
  for (int32_t N : Bits) Bitmap.SetBit(N);
}

// A local cursor that stands on index ActiveIndexValue as the indexed cursor does, and checks single
// rows against a key range on the (integer) Amount index.
class TFilterCursor : public TKVRLocalCursor {
 public:
  using TKVRLocalCursor::TKVRLocalCursor;

  int32_t ActiveIndex() override { return FActive; }
  // The index becomes active for the cursor and its top layer.
  void UseIndex(int32_t Value) {
    FActive = Value;
    TopFilterLayer().ActiveIndex = Value;
  }
  bool CheckRangeFilter(TKVRRangeFilter& Filter, TKVRRowValues& RowValues, int32_t IndexNumber) override {
    (void)IndexNumber;
    if (!Filter.Active()) return true;
    const int32_t Amount = RowValues.Items(1)->AsInteger();
    return Filter.StartKeyValues()->Items(0)->AsInteger() <= Amount &&
           Amount <= Filter.EndKeyValues()->Items(0)->AsInteger();
  }

 private:
  int32_t FActive = -1;
};

// Keeps the live rows whose Amount Accept takes. With toAND only the rows already in the bitmap are
// judged. Records each update's operator and the candidate rows it was given.
class TFakeFilter : public TKVRLocalFilter {
 public:
  TFakeFilter(TKVRLocalCursor& OwnerCursor, int32_t ExecutionTypeToUse, int32_t OptimizeTypeToUse,
              std::function<bool(int32_t)> AcceptToUse)
      : TKVRLocalFilter(OwnerCursor), Accept(std::move(AcceptToUse)) {
    SetExecutionType(ExecutionTypeToUse);
    SetOptimizeType(OptimizeTypeToUse);
  }

  bool Update(TKVRTokenOperator UpperOperator, int32_t IndexNumberToUse, bool ForceUpdate,
              bool WantProgress) override {
    (void)IndexNumberToUse;
    (void)WantProgress;
    Operators.push_back(UpperOperator);
    Forced.push_back(ForceUpdate);
    Candidates = UpperOperator == toAND ? BitsOf(Bitmap()) : std::vector<int32_t>{};
    auto& Manager = dynamic_cast<TKVRTableManager&>(Cursor().TableManager());
    std::unique_ptr<TKVRRowsetRow> Row = Manager.CreateNewRow();
    std::unique_ptr<TKVRRowsetRowValues> Values = Manager.CreateRowValues();
    auto Passes = [&](int32_t N) {
      if (!Manager.CopyRow(N, *Row) || Row->Status() == rsDeleted) return false;
      Values->SetRow(Row.get());
      const bool Result = Accept(Values->Items(1)->AsInteger());
      Values->SetRow(nullptr);
      return Result;
    };
    if (UpperOperator == toAND) {
      for (int32_t N : Candidates)
        if (!Passes(N)) Bitmap().ClearBit(N, true);
    } else {
      Bitmap().ClearBits();
      for (int32_t N = 1; N <= Bitmap().BitCount(); ++N)
        if (Passes(N)) Bitmap().SetBit(N);
    }
    return Continue;
  }
  bool CheckRow(TKVRRowValues& RowValues) override { return Accept(RowValues.Items(1)->AsInteger()); }

  std::function<bool(int32_t)> Accept;
  bool Continue = true;
  std::vector<TKVRTokenOperator> Operators;
  std::vector<bool> Forced;
  std::vector<int32_t> Candidates;
};

struct TFilterTableFixture : TTableManagerFixture {
  // Table T: __RowID, Amount (integer), index ByAmount on Amount.
  TKVRBaseTable* MakeTable() {
    TKVRBaseTable* Table = NewTable(u"T", 1);
    TKVRCatalogColumn* Amount = AddColumn(Table, u"Amount", dtInteger);
    AddIndex(Table, u"ByAmount", itIndex, {Amount});
    return Table;
  }
  // Count rows with their index keys, written once; physical row n gets Amount AmountOf(n).
  static void StoreRows(TKVRTableManager& Manager, int32_t Count, const std::function<int32_t(int32_t)>& AmountOf) {
    std::unique_ptr<TKVRRowsetRow> Row = Manager.CreateNewRow();
    std::unique_ptr<TKVRRowsetRowValues> Values = Manager.CreateRowValues();
    Values->SetRow(Row.get());
    Manager.StartWriting();
    for (int32_t N = 1; N <= Count; ++N) {
      Values->Clear();
      Values->Items(0)->SetAsInteger(Manager.RowsetManager()->GetLastRowID());
      Values->Items(1)->SetAsInteger(AmountOf(N));
      int32_t Number = 0;
      int32_t Counter = 0;
      Manager.RowsetNavigator().Insert(Manager.RowsetManager()->GetLastVersion(), *Values, Number, Counter);
      Manager.InsertKey(*Values, Number, 0);
    }
    Manager.Write(false);
  }
  // A cursor over T with Count rows, row n holding Amount AmountOf(n).
  std::unique_ptr<TFilterCursor> OpenWithRows(int32_t Count, const std::function<int32_t(int32_t)>& AmountOf) {
    Table = MakeTable();
    StoreRows(Open(Database, Table), Count, AmountOf);
    Close(Database, Table);
    return std::make_unique<TFilterCursor>(Open(Database, Table), u"T", false, false);
  }
  // The filter made by Make added to List of the cursor's top layer.
  static TFakeFilter& AddFake(TKVRLocalFilters& List, std::unique_ptr<TFakeFilter> Filter, bool OptimizationOrder) {
    return static_cast<TFakeFilter&>(List.Add(std::move(Filter), OptimizationOrder));
  }
  // The Amount of the cursor's current row (-1 for none).
  static int32_t CurrentAmount(TKVRLocalCursor& Cursor) {
    std::unique_ptr<TKVRCursorRow> Row = Cursor.CreateRow(true);
    Cursor.GetCurrentRow(*Row, false);
    return Row->Number() == 0 ? -1 : Row->Values().Items(1)->AsInteger();
  }
  // The row numbers a forward walk of the cursor visits.
  static std::vector<int32_t> Walk(TKVRLocalCursor& Cursor) {
    std::vector<int32_t> Rows;
    for (Cursor.First(); !Cursor.EoF(); Cursor.Next()) Rows.push_back(Cursor.RowNumber());
    return Rows;
  }

  TScratchFolder Folder;
  TCursorFilterDatabase Database{Folder};
  TKVRBaseTable* Table = nullptr;
};

}  // namespace kvr::test
