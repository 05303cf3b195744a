// Reading rows through the row file's cache, the path of every table scan, beside the same scan of
// the same rows in SQLite in this process; the Ratio benchmark reports Kestrel's time over SQLite's.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <string>

#include "tests/storage/storage_fixtures.h"

namespace kvr {
namespace {

using test::TSession;
using test::TTestFileManager;
using test::TTestTable;

// Times a full forward scan of the same generated rows in Kestrel's row file and in an in-memory
// SQLite table. Each table type fills itself in its constructor and offers a Scan that reads all
// six columns into a checksum, so that neither side can skip a column. The value formulas and the
// checksum steps are written twice and have to be changed together, or the two scans no longer do
// the same work.
constexpr int32_t BenchRows = 10000;

std::u16string NameOf(int32_t I) { return u"Kamau Njoroge, Block " + IntegerToStr(I); }

// A table of [__RowID, Name VarChar(40), Code Integer, Amount Decimal(2), Weight Float, Day Date]
// with BenchRows rows, open in a session whose cache holds every row.
struct TKestrelTable {
  TKestrelTable() {
    Table.AddColumn(u"Name", dtCharacter, subVarLength, 40);
    Table.AddColumn(u"Code", dtInteger);
    Table.AddColumn(u"Amount", dtDecimal, 0, 0, 2);
    Table.AddColumn(u"Weight", dtFloat);
    Table.AddColumn(u"Day", dtDate);
    // Room for all 10,000 rows. It is computed after the columns are added, since they make up the
    // row size, and set before the session is created on the table.
    Table.MaxBufferBytes = int64_t{BenchRows} * Table.RowsetRowSize();
    Session = std::make_unique<TSession>(Table, Files);
    Session->Rows.CreateAndOpen();
    Session->Change([&] {
      auto& V = Session->Nav().RowValues();
      for (int32_t I = 1; I <= BenchRows; ++I) {
        // Row 3 gets code 3, raw amount 375, weight 0.75 and day 739003; the code returns to 0 at
        // row 1000.
        V.Items(0)->SetAsInteger(I);
        V.Items(1)->SetAsString(NameOf(I));
        V.Items(2)->SetAsInteger(I % 1000);
        V.Items(3)->SetAsCurrency(Currency::FromRaw(int64_t{I} * 125));
        V.Items(4)->SetAsDouble(I * 0.25);
        V.Items(5)->SetAsDate(739000 + I % 365);
        int32_t Number = 0, Counter = 0;
        Session->Nav().Insert(I, V, Number, Counter);
      }
    });
  }

  // One forward scan reading every column; answers a checksum of the values.
  int64_t Scan() {
    TKVRRowsetNavigator& N = Session->Nav();
    TKVRRowsetRowValues& V = N.RowValues();
    int64_t Sum = 0;
    bool Changes = false;
    const char16_t* Text = nullptr;
    int32_t Length = 0;
    // First and Next answer whether there is a row to read; V was taken once before the loop and
    // shows the row the navigator stands on.
    for (bool On = N.First(Changes); On; On = N.Next(Changes)) {
      Sum += V.Items(0)->AsInteger();
      V.Items(1)->GetRawUnicodeBuffer(Text, Length);
      Sum += Length;
      Sum += V.Items(2)->AsInteger();
      Sum += V.Items(3)->AsCurrency().Raw();
      // The fraction is cut off, as in the SQLite scan: 0.75 adds 0 and 1.25 adds 1.
      Sum += static_cast<int64_t>(V.Items(4)->AsDouble());
      Sum += V.Items(5)->AsDate();
    }
    return Sum;
  }

  // Files and Table come before Session, which is built on them, so that they are destroyed after
  // it.
  TTestFileManager Files;
  TTestTable Table;
  std::unique_ptr<TSession> Session;
};

// The same rows in an in-memory SQLite database.
struct TSQLiteTable {
  TSQLiteTable() {
    sqlite3_open(":memory:", &Db);
    sqlite3_exec(Db,
                 "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, code INTEGER, amount INTEGER, weight REAL, "
                 "day INTEGER)",
                 nullptr, nullptr, nullptr);
    // One transaction around the load; otherwise each insert would be a transaction of its own.
    sqlite3_exec(Db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* Insert = nullptr;
    sqlite3_prepare_v2(Db, "INSERT INTO t VALUES (?, ?, ?, ?, ?, ?)", -1, &Insert, nullptr);
    for (int32_t I = 1; I <= BenchRows; ++I) {
      const std::u16string Name = NameOf(I);
      sqlite3_bind_int(Insert, 1, I);
      // The length is in bytes, two for each UTF-16 unit. SQLITE_TRANSIENT makes SQLite copy the
      // text, because Name is gone at the end of the pass.
      sqlite3_bind_text16(Insert, 2, Name.data(), static_cast<int>(Name.size() * 2), SQLITE_TRANSIENT);
      sqlite3_bind_int(Insert, 3, I % 1000);
      sqlite3_bind_int64(Insert, 4, int64_t{I} * 125);
      sqlite3_bind_double(Insert, 5, I * 0.25);
      sqlite3_bind_int(Insert, 6, 739000 + I % 365);
      sqlite3_step(Insert);
      // A statement that has been stepped must be reset before new values can be bound to it.
      sqlite3_reset(Insert);
    }
    sqlite3_finalize(Insert);
    sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(Db, "SELECT id, name, code, amount, weight, day FROM t", -1, &Select, nullptr);
  }
  ~TSQLiteTable() {
    // Finalized first, because sqlite3_close refuses to close a database that still has open
    // statements.
    sqlite3_finalize(Select);
    sqlite3_close(Db);
  }

  int64_t Scan() {
    int64_t Sum = 0;
    while (sqlite3_step(Select) == SQLITE_ROW) {
      Sum += sqlite3_column_int(Select, 0);
      // Fetches the text as UTF-16, as the Kestrel scan does; the byte count is then halved to
      // units, so "Kamau Njoroge, Block 1" has 44 bytes and adds 22.
      sqlite3_column_text16(Select, 1);
      Sum += sqlite3_column_bytes16(Select, 1) / 2;
      Sum += sqlite3_column_int(Select, 2);
      Sum += sqlite3_column_int64(Select, 3);
      Sum += static_cast<int64_t>(sqlite3_column_double(Select, 4));
      Sum += sqlite3_column_int(Select, 5);
    }
    // Rewinds the statement so that the next Scan starts again at the first row.
    sqlite3_reset(Select);
    return Sum;
  }

  sqlite3* Db = nullptr;
  sqlite3_stmt* Select = nullptr;
};

void BM_RowScanThroughCache(benchmark::State& State) {
  TKestrelTable Table;
  Table.Scan();  // warm the cache
  for (auto _ : State) benchmark::DoNotOptimize(Table.Scan());
  State.SetItemsProcessed(State.iterations() * BenchRows);
}
BENCHMARK(BM_RowScanThroughCache)->Unit(benchmark::kMicrosecond);

void BM_RowScanSQLite(benchmark::State& State) {
  TSQLiteTable Table;
  for (auto _ : State) benchmark::DoNotOptimize(Table.Scan());
  State.SetItemsProcessed(State.iterations() * BenchRows);
}
BENCHMARK(BM_RowScanSQLite)->Unit(benchmark::kMicrosecond);

// Both scans alternately; the counter Ratio is Kestrel's total time over SQLite's.
void BM_RowScanRatio(benchmark::State& State) {
  TKestrelTable Kestrel;
  TSQLiteTable SQLite;
  // An untimed scan, so that the rows are already in the cache when timing starts.
  Kestrel.Scan();
  using TClock = std::chrono::steady_clock;
  TClock::duration KestrelTime{}, SQLiteTime{};
  for (auto _ : State) {
    // T1 ends one scan and starts the other. Taking turns within a pass spreads a slow spell of
    // the machine over both sides.
    auto T0 = TClock::now();
    benchmark::DoNotOptimize(Kestrel.Scan());
    auto T1 = TClock::now();
    benchmark::DoNotOptimize(SQLite.Scan());
    auto T2 = TClock::now();
    KestrelTime += T1 - T0;
    SQLiteTime += T2 - T1;
  }
  // Divides the totals over all passes: 30 ms against 20 ms gives 1.5, and a value below 1 means
  // Kestrel was faster.
  State.counters["Ratio"] = static_cast<double>(KestrelTime.count()) / static_cast<double>(SQLiteTime.count());
}
BENCHMARK(BM_RowScanRatio)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvr
