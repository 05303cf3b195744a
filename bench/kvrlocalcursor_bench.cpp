// Walking every row of a table through a local cursor (First, Next and a read of the current row
// per step, each step inside the cursor's read-lock bracket with its check for other sessions'
// changes) against SQLite stepping a full-table SELECT of the same rows. BM_CursorWalkRatio reports
// Kestrel's time over SQLite's in its "Ratio" counter. BM_CursorWalkHeld walks a table the session
// holds exclusively, where no step needs to look for other sessions' changes: the difference to
// BM_CursorWalk is the price of that check.
#include <memory>

#include "bench/bench_fixtures.h"
#include "engine/local/cursor/kvrlocalcursor.h"

namespace kvr::test {
namespace {

constexpr int32_t WalkRows = 20000;
constexpr TItemsOptions WalkTable{.CacheAll = true};

struct TKestrelWalk : TItemsTable {
  explicit TKestrelWalk(TKVRLockType LockType) : TItemsTable(WalkRows, WalkTable) {
    Cursor = std::make_unique<TKVRLocalCursor>(OpenManager(LockType), u"Items", true, LockType == ltExclusive);
    Row = Cursor->CreateRow(false);
  }
  ~TKestrelWalk() {
    Row.reset();
    Cursor.reset();
  }

  int64_t Walk() {
    int64_t Sum = 0;
    const int32_t Position = Amount->Position();
    for (Cursor->First(); !Cursor->EoF(); Cursor->Next()) {
      Cursor->GetCurrentRow(*Row, false);
      Sum += Row->Values().Items(Position)->AsInteger();
    }
    return Sum;
  }

  std::unique_ptr<TKVRLocalCursor> Cursor;
  std::unique_ptr<TKVRCursorRow> Row;
};

struct TSQLiteWalk {
  TSQLiteWalk() {
    FillSQLiteItems(Db, WalkRows, WalkTable);
    Select = Db.Prepare("SELECT amount FROM t");
  }
  int64_t Walk() { return TSQLiteDatabase::SumColumn(Select); }

  TSQLiteDatabase Db{true};
  sqlite3_stmt* Select = nullptr;
};

void BM_CursorWalk(benchmark::State& State) {
  TKestrelWalk Kestrel(ltShared);
  for (auto _ : State) benchmark::DoNotOptimize(Kestrel.Walk());
  State.SetItemsProcessed(State.iterations() * WalkRows);
}
BENCHMARK(BM_CursorWalk)->Unit(benchmark::kMillisecond);

void BM_CursorWalkHeld(benchmark::State& State) {
  TKestrelWalk Kestrel(ltExclusive);
  for (auto _ : State) benchmark::DoNotOptimize(Kestrel.Walk());
  State.SetItemsProcessed(State.iterations() * WalkRows);
}
BENCHMARK(BM_CursorWalkHeld)->Unit(benchmark::kMillisecond);

void BM_CursorWalkSQLite(benchmark::State& State) {
  TSQLiteWalk SQLite;
  for (auto _ : State) benchmark::DoNotOptimize(SQLite.Walk());
  State.SetItemsProcessed(State.iterations() * WalkRows);
}
BENCHMARK(BM_CursorWalkSQLite)->Unit(benchmark::kMillisecond);

void BM_CursorWalkRatio(benchmark::State& State) {
  TKestrelWalk Kestrel(ltShared);
  TSQLiteWalk SQLite;
  RunRatio(State, [&] { return Kestrel.Walk(); }, [&] { return SQLite.Walk(); });
}
BENCHMARK(BM_CursorWalkRatio)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvr::test
