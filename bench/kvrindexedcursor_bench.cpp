// An indexed cursor over a table of 20,000 rows: a walk of every row in the order of an index on
// Amount (First, Next and a read of the current row per step) against SQLite stepping
// SELECT ... ORDER BY amount over its own index on the column, and 1,000 exact finds of a key against
// SQLite's prepared SELECT ... WHERE amount = ?. The Ratio counters are Kestrel's time over SQLite's.
#include <memory>

#include "bench/bench_fixtures.h"
#include "engine/local/cursor/kvrindexedcursor.h"
#include "engine/storage/kvrindexkey.h"

namespace kvr::test {
namespace {

constexpr int32_t WalkRows = 20000;
constexpr int32_t Finds = 1000;
constexpr TItemsOptions IndexedTable{.ByAmount = true, .CacheAll = true};

// The key of find I: spread over the distinct amounts, the same sequence every round.
int32_t FindKey(int32_t I) { return (I * 7919) % ItemsDistinct; }

struct TKestrelIndexed : TItemsTable {
  TKestrelIndexed() : TItemsTable(WalkRows, IndexedTable) {
    TKVRTableManager& Manager = OpenManager(ltShared);
    Cursor = std::make_unique<TKVRIndexedLocalCursor>(Manager, u"Items", true, false);
    Cursor->SetActiveIndex(0);
    Row = Cursor->CreateRow(false);
    Key = std::make_unique<TKVRContainedIndexKeyValues>(Cursor->CharacterSet(),
                                                        Manager.GetIndexManager()->IndexTable().IndexKeyDef(0));
  }
  ~TKestrelIndexed() {
    Key.reset();
    Row.reset();
    Cursor.reset();
  }

  int64_t Walk() {
    int64_t Sum = 0;
    const int32_t Position = Code->Position();
    for (Cursor->First(); !Cursor->EoF(); Cursor->Next()) {
      Cursor->GetCurrentRow(*Row, false);
      Sum += Row->Values().Items(Position)->AsInteger();
    }
    return Sum;
  }
  int64_t Find() {
    int64_t Sum = 0;
    const int32_t Position = Code->Position();
    for (int32_t I = 0; I < Finds; ++I) {
      Key->Items(0)->SetAsInteger(FindKey(I));
      if (!Cursor->Find(*Key, false, false)) continue;
      Cursor->GetCurrentRow(*Row, false);
      Sum += Row->Values().Items(Position)->AsInteger();
    }
    return Sum;
  }

  std::unique_ptr<TKVRIndexedLocalCursor> Cursor;
  std::unique_ptr<TKVRCursorRow> Row;
  std::unique_ptr<TKVRContainedIndexKeyValues> Key;
};

struct TSQLiteIndexed {
  TSQLiteIndexed() {
    FillSQLiteItems(Db, WalkRows, IndexedTable);
    Walker = Db.Prepare("SELECT code FROM t ORDER BY amount");
    Finder = Db.Prepare("SELECT code FROM t WHERE amount = ?");
  }
  int64_t Walk() { return TSQLiteDatabase::SumColumn(Walker); }
  int64_t Find() {
    int64_t Sum = 0;
    for (int32_t I = 0; I < Finds; ++I) {
      sqlite3_bind_int(Finder, 1, FindKey(I));
      if (sqlite3_step(Finder) == SQLITE_ROW) Sum += sqlite3_column_int(Finder, 0);
      sqlite3_reset(Finder);
    }
    return Sum;
  }

  TSQLiteDatabase Db{true};
  sqlite3_stmt* Walker = nullptr;
  sqlite3_stmt* Finder = nullptr;
};

void BM_IndexedWalkRatio(benchmark::State& State) {
  TKestrelIndexed Kestrel;
  TSQLiteIndexed SQLite;
  RunRatio(State, [&] { return Kestrel.Walk(); }, [&] { return SQLite.Walk(); });
  State.SetItemsProcessed(State.iterations() * WalkRows);
}
BENCHMARK(BM_IndexedWalkRatio)->Unit(benchmark::kMillisecond);

// Both find the first row of the key in index order; the codes may differ between equal keys, so
// only the time is compared.
void BM_IndexedFindRatio(benchmark::State& State) {
  TKestrelIndexed Kestrel;
  TSQLiteIndexed SQLite;
  RunRatio(State, [&] { return Kestrel.Find() > 0; }, [&] { return SQLite.Find() > 0; });
  State.SetItemsProcessed(State.iterations() * Finds);
}
BENCHMARK(BM_IndexedFindRatio)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvr::test
