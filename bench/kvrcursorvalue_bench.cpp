// A nested-loop join walked through cursor values: 2,000 orders, each joined to its 10 lines through
// a query filter on the lines' cursor answered from the index on the order key, every combination
// read once (FirstRow, NextRow). Beside it SQLite stepping the same join with the same index. The
// Ratio benchmark reports Kestrel's time over SQLite's.
#include <memory>

#include "bench/bench_fixtures.h"
#include "engine/catalog/kvrconfig.h"
#include "tests/local/kvrcursorvalue_fixtures.h"

namespace kvr {
namespace {

// Times a full walk of a two-table join in Kestrel and in SQLite over equal data. Each join struct
// creates, fills and indexes its tables in the constructor, so that a benchmark loop only repeats
// Walk. Walk visits each order with its lines and returns the sum of the line values. That sum
// makes both sides read a column and gives the loop a result to keep.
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
        // The lines of one order lie 2000 inserts apart: order 1 gets N = 0, 2000, up to 18000.
        // They are not neighbours in insertion order, so the index has to gather them.
        V.Items(1)->SetAsInteger(N % Orders + 1);
        V.Items(2)->SetAsInteger(N % 97);
      });
    LineManager.Close(false, true, true);
    // The order here sets the numbers used later: O is value 0, which drives the join, and L is
    // value 1.
    From.MakeSources({u"O", u"L"});
    From.OpenAll();
    From.AddJoin(0, toINNERJOIN, 1, u"AK", 0, 1);
  }

  int64_t Walk() {
    TKVRCursorValue& Driver = From.Value(0);
    // Fetched once before the loop, which relies on the same row object being refilled as the
    // driver moves on.
    TKVRCursorRow& Line = *From.Value(1).ActiveRow();
    // Over all 20,000 lines, N % 97 makes 206 full rounds of 4656 and a rest of 153, so a complete
    // walk sums to 959289.
    int64_t Sum = 0;
    bool Continue = true;
    for (bool Found = Driver.FirstRow(false, Continue); Found; Found = Driver.NextRow(false, Continue))
      Sum += Line.Values().Items(2)->AsInteger();
    return Sum;
  }

  test::TFilterDatabase Db;
  // Built on Db, so it must stay declared after it: it is then constructed later and destroyed
  // earlier.
  test::TJoinSources From{Db};
};

struct TSQLiteJoin {
  TSQLiteJoin() {
    Db.Exec("CREATE TABLE o (k INTEGER); CREATE TABLE l (ak INTEGER, v INTEGER)");
    Db.Fill("INSERT INTO o VALUES (?)", Orders, [](sqlite3_stmt* Insert, int32_t K) { sqlite3_bind_int(Insert, 1, K); });
    Db.Fill("INSERT INTO l VALUES (?, ?)", Orders * LinesPerOrder, [](sqlite3_stmt* Insert, int32_t I) {
      // Shifts the row number to start at 0, so both databases get the same keys and values.
      const int32_t N = I - 1;
      sqlite3_bind_int(Insert, 1, N % Orders + 1);
      sqlite3_bind_int(Insert, 2, N % 97);
    });
    Db.Exec("CREATE INDEX lak ON l (ak)");
    // SQLite does not reorder the tables of a CROSS JOIN, so o stays the outer loop as in
    // Kestrel's walk. Prepared after the index exists, so the plan can use it.
    Select = Db.Prepare("SELECT l.v FROM o CROSS JOIN l ON l.ak = o.k");
  }
  int64_t Walk() { return test::TSQLiteDatabase::SumColumn(Select); }

  test::TSQLiteDatabase Db{false};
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

void BM_CursorValueJoinRatio(benchmark::State& State) {
  TKestrelJoin Kestrel;
  TSQLiteJoin SQLite;
  test::RunRatio(State, [&] { return Kestrel.Walk(); }, [&] { return SQLite.Walk(); });
}
BENCHMARK(BM_CursorValueJoinRatio)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvr
