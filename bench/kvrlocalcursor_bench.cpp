// Walking every row of a table through a local cursor (First, Next and a read of the current row
// per step, each step inside the cursor's read-lock bracket with its check for other sessions'
// changes) against SQLite stepping a full-table SELECT of the same rows. BM_CursorWalkRatio reports
// Kestrel's time over SQLite's in its "Ratio" counter. BM_CursorWalkHeld walks a table the session
// holds exclusively, where no step needs to look for other sessions' changes: the difference to
// BM_CursorWalk is the price of that check.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>

#include "engine/local/kvrlocalcursor.h"
#include "tests/storage/table_manager_fixtures.h"

namespace kvr::test {
namespace {

constexpr int32_t WalkRows = 20000;

struct TKestrelWalk : TTableManagerFixture {
  explicit TKestrelWalk(TKVRLockType LockType) {
    Table = NewTable(u"Items", 1);
    Code = AddColumn(Table, u"Code", dtInteger);
    Name = AddColumn(Table, u"Name", dtCharacter, 20);
    Amount = AddColumn(Table, u"Amount", dtInteger);
    Table->SetMaxRowBufferSize(WalkRows * 64);
    Database = std::make_unique<TTestTableDatabase>(Folder);
    TKVRTableManager& Writer = Open(*Database, Table);
    Writer.BeginBatchUpdate();
    for (int32_t I = 1; I <= WalkRows; ++I)
      StoreRow(Writer, [&](TKVRRowValues& Values) {
        Values.Items(Code->Position())->SetAsInteger(I);
        Values.Items(Name->Position())->SetAsString(u"item");
        Values.Items(Amount->Position())->SetAsInteger(I % 977);
      });
    Writer.EndBatchUpdate();
    Close(*Database, Table);
    auto& Manager = *static_cast<TKVRTableManager*>(Database->Managers->Open(Table, LockType));
    Cursor = std::make_unique<TKVRLocalCursor>(Manager, u"Items", true, LockType == ltExclusive);
    Row = Cursor->CreateRow(false);
  }
  ~TKestrelWalk() {
    Row.reset();
    Cursor.reset();
    Database.reset();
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

  TScratchFolder Folder;
  TKVRBaseTable* Table = nullptr;
  TKVRCatalogColumn* Code = nullptr;
  TKVRCatalogColumn* Name = nullptr;
  TKVRCatalogColumn* Amount = nullptr;
  std::unique_ptr<TTestTableDatabase> Database;
  std::unique_ptr<TKVRLocalCursor> Cursor;
  std::unique_ptr<TKVRCursorRow> Row;
};

struct TSQLiteWalk {
  TSQLiteWalk() {
    sqlite3_open((Folder.Path() + "/items.db").c_str(), &Db);
    sqlite3_exec(Db, "CREATE TABLE t (code INTEGER, name TEXT, amount INTEGER)", nullptr, nullptr, nullptr);
    sqlite3_exec(Db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* Insert = nullptr;
    sqlite3_prepare_v2(Db, "INSERT INTO t VALUES (?, 'item', ?)", -1, &Insert, nullptr);
    for (int32_t I = 1; I <= WalkRows; ++I) {
      sqlite3_bind_int(Insert, 1, I);
      sqlite3_bind_int(Insert, 2, I % 977);
      sqlite3_step(Insert);
      sqlite3_reset(Insert);
    }
    sqlite3_finalize(Insert);
    sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(Db, "SELECT amount FROM t", -1, &Select, nullptr);
  }
  ~TSQLiteWalk() {
    sqlite3_finalize(Select);
    sqlite3_close(Db);
  }
  int64_t Walk() {
    int64_t Sum = 0;
    while (sqlite3_step(Select) == SQLITE_ROW) Sum += sqlite3_column_int(Select, 0);
    sqlite3_reset(Select);
    return Sum;
  }

  TScratchFolder Folder;
  sqlite3* Db = nullptr;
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

// Both walks alternately; the counter Ratio is Kestrel's total time over SQLite's.
void BM_CursorWalkRatio(benchmark::State& State) {
  TKestrelWalk Kestrel(ltShared);
  TSQLiteWalk SQLite;
  using TClock = std::chrono::steady_clock;
  TClock::duration KestrelTime{}, SQLiteTime{};
  for (auto _ : State) {
    auto T0 = TClock::now();
    benchmark::DoNotOptimize(Kestrel.Walk());
    auto T1 = TClock::now();
    benchmark::DoNotOptimize(SQLite.Walk());
    auto T2 = TClock::now();
    KestrelTime += T1 - T0;
    SQLiteTime += T2 - T1;
  }
  State.counters["Ratio"] = static_cast<double>(KestrelTime.count()) / static_cast<double>(SQLiteTime.count());
}
BENCHMARK(BM_CursorWalkRatio)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvr::test
