// Expression filters over a stored table of a real local database: a condition no index answers,
// evaluated row by row over every row (the row scan), and a range answered from an index (the index
// walk), each rebuilt on every iteration. Beside them SQLite selecting the same rows with the same
// condition, without and with an index. The Ratio benchmarks report Kestrel's time over SQLite's.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <string>

#include "tests/local/kvrfilter_fixtures.h"

namespace kvr {
namespace {

// Both engines are filled from AmountOf, so the same condition selects the same number of rows in
// each. One condition wraps the column in an expression to keep the index out of play, the other
// is a plain range that the index can answer. Each side prepares its two queries once in its
// constructor, and its Rows function runs one of them and returns the number of rows found. The
// ratio benchmarks time the two sides in turn within one loop.
constexpr int32_t BenchRows = 20000;

// The multiplier shares no factor with 1,000, so any 1,000 consecutive rows take each amount from
// 0 to 999 once, in scattered order: row 1 gets 919, row 2 gets 838. Over 20,000 rows each amount
// occurs 20 times. The largest product, 158,380,000, fits in 32 bits.
int32_t AmountOf(int32_t Row) { return (Row * 7919) % 1000; }

struct TKestrelTable {
  TKestrelTable() {
    Table = Db.CreateTable(u"T", {{u"A", dtInteger}, {u"S", dtCharacter, 20}}, {{u"ByA", itIndex, {u"A"}, {}}});
    TKVRTableManager& Manager = Db.OpenManager(Table);
    for (int32_t I = 1; I <= BenchRows; ++I)
      test::TFilterDatabase::Insert(Manager, [&](TKVRRowValues& V) {
        V.Items(1)->SetAsInteger(AmountOf(I));
        V.Items(2)->SetAsString(u"item");
      });
    // The manager used for loading is closed before the cursor for the filters is opened.
    Manager.Close(false, true, true);
    Cursor = &Db.OpenCursor(Table);
    // Adding 0 changes no result but means the condition is not on the bare column, so the index
    // on A does not serve it.
    Scan = Db.MakeFilter(*Cursor, u"A + 0 >= 500");
    Walk = Db.MakeFilter(*Cursor, u"A BETWEEN 100 AND 199");
  }
  // The rows of Filter, computed afresh.
  static int32_t Rows(TKVRExprFilter& Filter) {
    test::TFilterDatabase::Update(Filter, toNONE, true);
    // Each set bit is a row that passes: 10,000 for Scan and 2,000 for Walk.
    return Filter.Bitmap().TotalBitsSet();
  }

  // Db is declared first and so destroyed last, after the filters that were made from it. Table
  // and Cursor are plain pointers that this struct does not free.
  test::TFilterDatabase Db;
  TKVRBaseTable* Table = nullptr;
  TKVRLocalCursor* Cursor = nullptr;
  std::unique_ptr<TKVRExprFilter> Scan;
  std::unique_ptr<TKVRExprFilter> Walk;
};

struct TSQLiteTable {
  TSQLiteTable() {
    sqlite3_open(":memory:", &Db);
    sqlite3_exec(Db, "CREATE TABLE t (a INTEGER, s TEXT)", nullptr, nullptr, nullptr);
    sqlite3_exec(Db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* Insert = nullptr;
    sqlite3_prepare_v2(Db, "INSERT INTO t VALUES (?, 'item')", -1, &Insert, nullptr);
    for (int32_t I = 1; I <= BenchRows; ++I) {
      sqlite3_bind_int(Insert, 1, AmountOf(I));
      sqlite3_step(Insert);
      sqlite3_reset(Insert);
    }
    sqlite3_finalize(Insert);
    // The index is created after the rows are in, so it is built in one go instead of being
    // updated by every insert.
    sqlite3_exec(Db, "CREATE INDEX bya ON t (a)", nullptr, nullptr, nullptr);
    sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr);
    // SQLite cannot seek in bya for a + 0 and has to test every row.
    sqlite3_prepare_v2(Db, "SELECT rowid FROM t WHERE a + 0 >= 500", -1, &Scan, nullptr);
    // An entry of bya holds the amount and the row id, so this query is answered without reading
    // the table.
    sqlite3_prepare_v2(Db, "SELECT rowid FROM t WHERE a BETWEEN 100 AND 199", -1, &Walk, nullptr);
  }
  // Both statements must be finalized first, or sqlite3_close would refuse to close the
  // connection.
  ~TSQLiteTable() {
    sqlite3_finalize(Scan);
    sqlite3_finalize(Walk);
    sqlite3_close(Db);
  }
  // Reading the row id makes the loop use each result. Row ids start at 1 here, so the comparison
  // adds one per row. The reset lets the next call start from the first row again.
  static int32_t Rows(sqlite3_stmt* Statement) {
    int32_t Count = 0;
    while (sqlite3_step(Statement) == SQLITE_ROW) Count += sqlite3_column_int(Statement, 0) > 0;
    sqlite3_reset(Statement);
    return Count;
  }

  sqlite3* Db = nullptr;
  sqlite3_stmt* Scan = nullptr;
  sqlite3_stmt* Walk = nullptr;
};

void BM_FilterRowScan(benchmark::State& State) {
  TKestrelTable Kestrel;
  for (auto _ : State) benchmark::DoNotOptimize(TKestrelTable::Rows(*Kestrel.Scan));
  State.SetItemsProcessed(State.iterations() * BenchRows);
}
BENCHMARK(BM_FilterRowScan)->Unit(benchmark::kMicrosecond);

void BM_FilterRowScanSQLite(benchmark::State& State) {
  TSQLiteTable SQLite;
  for (auto _ : State) benchmark::DoNotOptimize(TSQLiteTable::Rows(SQLite.Scan));
  State.SetItemsProcessed(State.iterations() * BenchRows);
}
BENCHMARK(BM_FilterRowScanSQLite)->Unit(benchmark::kMicrosecond);

void BM_FilterIndexWalk(benchmark::State& State) {
  TKestrelTable Kestrel;
  for (auto _ : State) benchmark::DoNotOptimize(TKestrelTable::Rows(*Kestrel.Walk));
}
BENCHMARK(BM_FilterIndexWalk)->Unit(benchmark::kMicrosecond);

void BM_FilterIndexWalkSQLite(benchmark::State& State) {
  TSQLiteTable SQLite;
  for (auto _ : State) benchmark::DoNotOptimize(TSQLiteTable::Rows(SQLite.Walk));
}
BENCHMARK(BM_FilterIndexWalkSQLite)->Unit(benchmark::kMicrosecond);

// Both sides alternately; the counter Ratio is Kestrel's total time over SQLite's.
template <class FKestrel, class FSQLite>
void Ratio(benchmark::State& State, FKestrel Kestrel, FSQLite SQLite) {
  using TClock = std::chrono::steady_clock;
  TClock::duration KestrelTime{}, SQLiteTime{};
  for (auto _ : State) {
    const auto Start = TClock::now();
    benchmark::DoNotOptimize(Kestrel());
    const auto Middle = TClock::now();
    benchmark::DoNotOptimize(SQLite());
    // Middle ends one measurement and starts the other, so the two sides run back to back in each
    // iteration.
    KestrelTime += Middle - Start;
    SQLiteTime += TClock::now() - Middle;
  }
  // If the clock saw no time pass for SQLite, the counter shows 0 instead of dividing by zero.
  State.counters["Ratio"] = SQLiteTime.count() > 0 ? static_cast<double>(KestrelTime.count()) / SQLiteTime.count() : 0;
}

void BM_FilterRowScanRatio(benchmark::State& State) {
  TKestrelTable Kestrel;
  TSQLiteTable SQLite;
  // The lambdas hold references to the two local objects, which is fine because Ratio calls them
  // before it returns.
  Ratio(State, [&] { return TKestrelTable::Rows(*Kestrel.Scan); }, [&] { return TSQLiteTable::Rows(SQLite.Scan); });
}
BENCHMARK(BM_FilterRowScanRatio)->Unit(benchmark::kMicrosecond);

void BM_FilterIndexWalkRatio(benchmark::State& State) {
  TKestrelTable Kestrel;
  TSQLiteTable SQLite;
  Ratio(State, [&] { return TKestrelTable::Rows(*Kestrel.Walk); }, [&] { return TSQLiteTable::Rows(SQLite.Walk); });
}
BENCHMARK(BM_FilterIndexWalkRatio)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kvr
