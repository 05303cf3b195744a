// A nested-loop join walked through cursor values: 2,000 orders, each joined to its 10 lines through
// a query filter on the lines' cursor answered from the index on the order key, every combination
// read once (FirstRow, NextRow). Beside it SQLite stepping the same join with the same index. The
// Ratio benchmark reports Kestrel's time over SQLite's.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>

#include "engine/catalog/kvrconfig.h"
#include "tests/local/kvrcursorvalue_fixtures.h"

namespace kvr {
namespace {

constexpr int32_t Orders = 2000;
constexpr int32_t LinesPerOrder = 10;

struct TKestrelJoin {
  TKestrelJoin() {
    Db.Session->Login(u"Administrator", KVRDefaultAdminPassword);
    TKVRBaseTable* OrderTable = Db.CreateTable(u"O", {{u"K", dtInteger}}, {});
    TKVRBaseTable* LineTable = Db.CreateTable(u"L", {{u"AK", dtInteger}, {u"V", dtInteger}},
                                              {{u"LAK", itIndex, {u"AK"}, {}}});
    TKVRTableManager& OrderManager = Db.OpenManager(OrderTable);
    for (int32_t K = 1; K <= Orders; ++K)
      test::TFilterDatabase::Insert(OrderManager, [&](TKVRRowValues& V) { V.Items(1)->SetAsInteger(K); });
    OrderManager.Close(false, true, true);
    TKVRTableManager& LineManager = Db.OpenManager(LineTable);
    for (int32_t N = 0; N < Orders * LinesPerOrder; ++N)
      test::TFilterDatabase::Insert(LineManager, [&](TKVRRowValues& V) {
        V.Items(1)->SetAsInteger(N % Orders + 1);
        V.Items(2)->SetAsInteger(N % 97);
      });
    LineManager.Close(false, true, true);
    From.MakeSources({u"O", u"L"});
    From.OpenAll();
    From.AddJoin(0, toINNERJOIN, 1, u"AK", 0, 1);
  }

  int64_t Walk() {
    TKVRCursorValue& Driver = From.Value(0);
    TKVRCursorRow& Line = *From.Value(1).ActiveRow();
    int64_t Sum = 0;
    bool Continue = true;
    for (bool Found = Driver.FirstRow(false, Continue); Found; Found = Driver.NextRow(false, Continue))
      Sum += Line.Values().Items(2)->AsInteger();
    return Sum;
  }

  test::TFilterDatabase Db;
  test::TJoinSources From{Db};
};

struct TSQLiteJoin {
  TSQLiteJoin() {
    sqlite3_open(":memory:", &Db);
    sqlite3_exec(Db, "CREATE TABLE o (k INTEGER); CREATE TABLE l (ak INTEGER, v INTEGER)", nullptr, nullptr, nullptr);
    sqlite3_exec(Db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* Insert = nullptr;
    sqlite3_prepare_v2(Db, "INSERT INTO o VALUES (?)", -1, &Insert, nullptr);
    for (int32_t K = 1; K <= Orders; ++K) {
      sqlite3_bind_int(Insert, 1, K);
      sqlite3_step(Insert);
      sqlite3_reset(Insert);
    }
    sqlite3_finalize(Insert);
    sqlite3_prepare_v2(Db, "INSERT INTO l VALUES (?, ?)", -1, &Insert, nullptr);
    for (int32_t N = 0; N < Orders * LinesPerOrder; ++N) {
      sqlite3_bind_int(Insert, 1, N % Orders + 1);
      sqlite3_bind_int(Insert, 2, N % 97);
      sqlite3_step(Insert);
      sqlite3_reset(Insert);
    }
    sqlite3_finalize(Insert);
    sqlite3_exec(Db, "COMMIT; CREATE INDEX lak ON l (ak)", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(Db, "SELECT l.v FROM o CROSS JOIN l ON l.ak = o.k", -1, &Select, nullptr);
  }
  ~TSQLiteJoin() {
    sqlite3_finalize(Select);
    sqlite3_close(Db);
  }

  int64_t Walk() {
    int64_t Sum = 0;
    while (sqlite3_step(Select) == SQLITE_ROW) Sum += sqlite3_column_int(Select, 0);
    sqlite3_reset(Select);
    return Sum;
  }

  sqlite3* Db = nullptr;
  sqlite3_stmt* Select = nullptr;
};

void BM_CursorValueJoin(benchmark::State& State) {
  TKestrelJoin Join;
  for (auto _ : State) benchmark::DoNotOptimize(Join.Walk());
  State.SetItemsProcessed(State.iterations() * Orders * LinesPerOrder);
}
BENCHMARK(BM_CursorValueJoin)->Unit(benchmark::kMillisecond);

void BM_SQLiteJoin(benchmark::State& State) {
  TSQLiteJoin Join;
  for (auto _ : State) benchmark::DoNotOptimize(Join.Walk());
  State.SetItemsProcessed(State.iterations() * Orders * LinesPerOrder);
}
BENCHMARK(BM_SQLiteJoin)->Unit(benchmark::kMillisecond);

// Both walks timed in turn; "Ratio" is Kestrel's time over SQLite's.
void BM_CursorValueJoinRatio(benchmark::State& State) {
  TKestrelJoin Kestrel;
  TSQLiteJoin SQLite;
  double KestrelSeconds = 0;
  double SQLiteSeconds = 0;
  for (auto _ : State) {
    auto Start = std::chrono::steady_clock::now();
    const int64_t Ours = Kestrel.Walk();
    auto Middle = std::chrono::steady_clock::now();
    const int64_t Theirs = SQLite.Walk();
    auto End = std::chrono::steady_clock::now();
    if (Ours != Theirs) State.SkipWithError("the two joins disagree");
    KestrelSeconds += std::chrono::duration<double>(Middle - Start).count();
    SQLiteSeconds += std::chrono::duration<double>(End - Middle).count();
  }
  State.counters["Ratio"] = SQLiteSeconds > 0 ? KestrelSeconds / SQLiteSeconds : 0;
}
BENCHMARK(BM_CursorValueJoinRatio)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvr
