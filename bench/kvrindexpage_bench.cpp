// Index page searches and index seeks: the binary search of one cached leaf, as every level of a
// descent runs it, and a navigator's Search through a whole tree, beside the same seek in SQLite in
// this process; the Ratio benchmark reports Kestrel's time over SQLite's.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>

#include "tests/storage/index_file_fixtures.h"

namespace kvr {
namespace {

using test::IntKey;
using test::TIndexFile;

constexpr int32_t SeekRows = 100000;

// A unique index on one INTEGER holding Rows rows, keys 0, 2, 4, ..., in pages of PageSize.
struct TKestrelIndex {
  TKestrelIndex(int32_t Rows, int32_t PageSize) {
    File.Indexes.PageSize = PageSize;
    File.Indexes.MaxBufferBytes = int64_t{64} << 20;
    File.Indexes.Add({{{dtInteger}}, {}, true, itIndex, u"PK"});
    File.Open();
    Nav = std::make_unique<TKVRIndexNavigator>(File.Manager, 0);
    Search = IntKey(Def(), {0});
    File.Change([&] {
      for (int32_t I = 0; I < Rows; ++I) {
        Search->Items(0)->SetAsInteger(I * 2);
        Nav->Insert(*Search, I + 1);
      }
    });
  }
  const TKVRIndexKeyDef& Def() { return *File.Indexes.Indexes[0]->Def; }
  // The row number of key Value.
  int32_t Seek(int32_t Value) {
    Search->Items(0)->SetAsInteger(Value);
    bool Changes = false;
    Nav->Search(*Search, 0, false, Changes);
    return Nav->RowNumber();
  }

  TIndexFile File;
  std::unique_ptr<TKVRIndexNavigator> Nav;
  std::unique_ptr<TKVRContainedIndexKeyValues> Search;
};

struct TSQLiteIndex {
  TSQLiteIndex() {
    sqlite3_open(":memory:", &Db);
    sqlite3_exec(Db, "CREATE TABLE t (k INTEGER, v INTEGER); CREATE UNIQUE INDEX tk ON t (k)", nullptr, nullptr, nullptr);
    sqlite3_exec(Db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* Insert = nullptr;
    sqlite3_prepare_v2(Db, "INSERT INTO t VALUES (?, ?)", -1, &Insert, nullptr);
    for (int32_t I = 0; I < SeekRows; ++I) {
      sqlite3_bind_int(Insert, 1, I * 2);
      sqlite3_bind_int(Insert, 2, I + 1);
      sqlite3_step(Insert);
      sqlite3_reset(Insert);
    }
    sqlite3_finalize(Insert);
    sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr);
    // The index alone answers: k and the row id.
    sqlite3_prepare_v2(Db, "SELECT rowid FROM t INDEXED BY tk WHERE k >= ? ORDER BY k LIMIT 1", -1, &Select, nullptr);
  }
  ~TSQLiteIndex() {
    sqlite3_finalize(Select);
    sqlite3_close(Db);
  }
  int32_t Seek(int32_t Value) {
    sqlite3_bind_int(Select, 1, Value);
    int32_t Row = 0;
    if (sqlite3_step(Select) == SQLITE_ROW) Row = sqlite3_column_int(Select, 0);
    sqlite3_reset(Select);
    return Row;
  }

  sqlite3* Db = nullptr;
  sqlite3_stmt* Select = nullptr;
};

// The search of one leaf of Count entries, cached and held, as one level of a descent.
void BM_IndexPageSearch(benchmark::State& State) {
  const int32_t Count = static_cast<int32_t>(State.range(0));
  TKestrelIndex Index(Count, 8192);
  TKVRIndexManager& M = Index.File.Manager;
  M.SetIndexNumber(0);
  TKVRIndexPage* Page = M.GetPage(M.RootNumber());
  TKVRIndexKey Key(csUnicode, Index.Def());
  Key.SetIndexPage(Page);
  int32_t Target = 0;
  for (auto _ : State) {
    Index.Search->Items(0)->SetAsInteger((Target++ % Count) * 2);
    benchmark::DoNotOptimize(Page->Search(*Index.Search, false, Key));
  }
  M.PutPage(Page);
}
BENCHMARK(BM_IndexPageSearch)->Arg(64)->Arg(512);

void BM_IndexSeek(benchmark::State& State) {
  TKestrelIndex Index(SeekRows, 4096);
  int32_t Target = 0;
  for (auto _ : State) benchmark::DoNotOptimize(Index.Seek((Target++ * 7919) % (SeekRows * 2)));
}
BENCHMARK(BM_IndexSeek);

void BM_IndexSeekSQLite(benchmark::State& State) {
  TSQLiteIndex Index;
  int32_t Target = 0;
  for (auto _ : State) benchmark::DoNotOptimize(Index.Seek((Target++ * 7919) % (SeekRows * 2)));
}
BENCHMARK(BM_IndexSeekSQLite);

// Both seeks alternately over the same keys; the counter Ratio is Kestrel's time over SQLite's.
void BM_IndexSeekRatio(benchmark::State& State) {
  TKestrelIndex Kestrel(SeekRows, 4096);
  TSQLiteIndex SQLite;
  using TClock = std::chrono::steady_clock;
  TClock::duration KestrelTime{}, SQLiteTime{};
  int32_t Target = 0;
  for (auto _ : State) {
    const int32_t Value = (Target++ * 7919) % (SeekRows * 2);
    auto T0 = TClock::now();
    benchmark::DoNotOptimize(Kestrel.Seek(Value));
    auto T1 = TClock::now();
    benchmark::DoNotOptimize(SQLite.Seek(Value));
    auto T2 = TClock::now();
    KestrelTime += T1 - T0;
    SQLiteTime += T2 - T1;
  }
  State.counters["Ratio"] = static_cast<double>(KestrelTime.count()) / static_cast<double>(SQLiteTime.count());
}
BENCHMARK(BM_IndexSeekRatio);

}  // namespace
}  // namespace kvr
