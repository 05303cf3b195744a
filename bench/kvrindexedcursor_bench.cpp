// An indexed cursor over a table of 20,000 rows: a walk of every row in the order of an index on
// Amount (First, Next and a read of the current row per step) against SQLite stepping
// SELECT ... ORDER BY amount over its own index on the column, and 1,000 exact finds of a key against
// SQLite's prepared SELECT ... WHERE amount = ?. The Ratio counters are Kestrel's time over SQLite's.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>

#include "engine/local/kvrindexedcursor.h"
#include "engine/storage/kvrindexkey.h"
#include "tests/storage/table_manager_fixtures.h"

namespace kvr::test {
namespace {

constexpr int32_t WalkRows = 20000;
constexpr int32_t Distinct = 977;
constexpr int32_t Finds = 1000;

struct TKestrelIndexed : TTableManagerFixture {
  TKestrelIndexed() {
    Table = NewTable(u"Items", 1);
    Code = AddColumn(Table, u"Code", dtInteger);
    Amount = AddColumn(Table, u"Amount", dtInteger);
    AddIndex(Table, u"ByAmount", itIndex, {Amount});
    Table->SetMaxRowBufferSize(WalkRows * 64);
    Database = std::make_unique<TTestTableDatabase>(Folder);
    TKVRTableManager& Writer = Open(*Database, Table);
    Writer.BeginBatchUpdate();
    for (int32_t I = 1; I <= WalkRows; ++I)
      StoreRow(Writer, [&](TKVRRowValues& Values) {
        Values.Items(Code->Position())->SetAsInteger(I);
        Values.Items(Amount->Position())->SetAsInteger(I % Distinct);
      });
    Writer.EndBatchUpdate();
    Close(*Database, Table);
    auto& Manager = *static_cast<TKVRTableManager*>(Database->Managers->Open(Table, ltShared));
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
    Database.reset();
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
      Key->Items(0)->SetAsInteger((I * 7919) % Distinct);
      if (!Cursor->Find(*Key, false, false)) continue;
      Cursor->GetCurrentRow(*Row, false);
      Sum += Row->Values().Items(Position)->AsInteger();
    }
    return Sum;
  }

  TScratchFolder Folder;
  TKVRBaseTable* Table = nullptr;
  TKVRCatalogColumn* Code = nullptr;
  TKVRCatalogColumn* Amount = nullptr;
  std::unique_ptr<TTestTableDatabase> Database;
  std::unique_ptr<TKVRIndexedLocalCursor> Cursor;
  std::unique_ptr<TKVRCursorRow> Row;
  std::unique_ptr<TKVRContainedIndexKeyValues> Key;
};

struct TSQLiteIndexed {
  TSQLiteIndexed() {
    sqlite3_open((Folder.Path() + "/items.db").c_str(), &Db);
    sqlite3_exec(Db, "CREATE TABLE t (code INTEGER, amount INTEGER)", nullptr, nullptr, nullptr);
    sqlite3_exec(Db, "CREATE INDEX t_amount ON t (amount)", nullptr, nullptr, nullptr);
    sqlite3_exec(Db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* Insert = nullptr;
    sqlite3_prepare_v2(Db, "INSERT INTO t VALUES (?, ?)", -1, &Insert, nullptr);
    for (int32_t I = 1; I <= WalkRows; ++I) {
      sqlite3_bind_int(Insert, 1, I);
      sqlite3_bind_int(Insert, 2, I % Distinct);
      sqlite3_step(Insert);
      sqlite3_reset(Insert);
    }
    sqlite3_finalize(Insert);
    sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(Db, "SELECT code FROM t ORDER BY amount", -1, &Walker, nullptr);
    sqlite3_prepare_v2(Db, "SELECT code FROM t WHERE amount = ?", -1, &Finder, nullptr);
  }
  ~TSQLiteIndexed() {
    sqlite3_finalize(Walker);
    sqlite3_finalize(Finder);
    sqlite3_close(Db);
  }
  int64_t Walk() {
    int64_t Sum = 0;
    while (sqlite3_step(Walker) == SQLITE_ROW) Sum += sqlite3_column_int(Walker, 0);
    sqlite3_reset(Walker);
    return Sum;
  }
  int64_t Find() {
    int64_t Sum = 0;
    for (int32_t I = 0; I < Finds; ++I) {
      sqlite3_bind_int(Finder, 1, (I * 7919) % Distinct);
      if (sqlite3_step(Finder) == SQLITE_ROW) Sum += sqlite3_column_int(Finder, 0);
      sqlite3_reset(Finder);
    }
    return Sum;
  }

  TScratchFolder Folder;
  sqlite3* Db = nullptr;
  sqlite3_stmt* Walker = nullptr;
  sqlite3_stmt* Finder = nullptr;
};

// Both sides alternately; the counter Ratio is Kestrel's total time over SQLite's.
template <class TKestrelWork, class TSQLiteWork>
void RunRatio(benchmark::State& State, TKestrelWork&& KestrelWork, TSQLiteWork&& SQLiteWork) {
  using TClock = std::chrono::steady_clock;
  TClock::duration KestrelTime{}, SQLiteTime{};
  for (auto _ : State) {
    auto T0 = TClock::now();
    benchmark::DoNotOptimize(KestrelWork());
    auto T1 = TClock::now();
    benchmark::DoNotOptimize(SQLiteWork());
    auto T2 = TClock::now();
    KestrelTime += T1 - T0;
    SQLiteTime += T2 - T1;
  }
  State.counters["Ratio"] = static_cast<double>(KestrelTime.count()) / static_cast<double>(SQLiteTime.count());
}

void BM_IndexedWalkRatio(benchmark::State& State) {
  TKestrelIndexed Kestrel;
  TSQLiteIndexed SQLite;
  RunRatio(State, [&] { return Kestrel.Walk(); }, [&] { return SQLite.Walk(); });
  State.SetItemsProcessed(State.iterations() * WalkRows);
}
BENCHMARK(BM_IndexedWalkRatio)->Unit(benchmark::kMillisecond);

void BM_IndexedFindRatio(benchmark::State& State) {
  TKestrelIndexed Kestrel;
  TSQLiteIndexed SQLite;
  RunRatio(State, [&] { return Kestrel.Find(); }, [&] { return SQLite.Find(); });
  State.SetItemsProcessed(State.iterations() * Finds);
}
BENCHMARK(BM_IndexedFindRatio)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvr::test
