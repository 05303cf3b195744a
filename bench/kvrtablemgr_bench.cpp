// Looking rows up by primary key through the table manager (key built from row values, index
// search, row copied out) against SQLite's lookup by INTEGER PRIMARY KEY over the same rows, and
// keeping an index up to date while rows are stored; and storing rows through the table manager's
// insert (values completed, checked, stored, indexed, written at the batch's end) against SQLite's
// INSERT in one transaction into a file; and a table opened, read by key once and closed again.
// BM_KeyLookupRatio and BM_InsertRatio report Kestrel's time
// over SQLite's in their "Ratio" counters.
#include <memory>

#include "bench/bench_fixtures.h"
#include "engine/storage/kvrindexnav.h"

namespace kvr::test {
namespace {

constexpr int32_t BenchRows = 20000;
constexpr int32_t Lookups = 1000;
constexpr TItemsOptions LookupTable{.PrimaryKey = true, .CacheAll = true};

// The keys looked up: spread over the table, the same sequence every round.
int32_t KeyAt(int32_t I) { return 1 + static_cast<int32_t>((int64_t{I} * 7919) % BenchRows); }

struct TKestrelTable : TItemsTable {
  TKestrelTable() : TItemsTable(BenchRows, LookupTable) {
    Manager = &OpenManager(ltShared);
    SearchRow = Manager->CreateNewRow();
    Search = Manager->CreateRowValues();
    Search->SetRow(SearchRow.get());
    Search->Clear();
    Found = Manager->CreateNewRow();
    FoundValues = Manager->CreateRowValues();
    FoundValues->SetRow(Found.get());
  }
  ~TKestrelTable() {
    Search.reset();
    FoundValues.reset();
    Close(*Database, Table);
  }

  int64_t Lookup() {
    int64_t Sum = 0;
    TKVRRowValue* Key = Search->Items(Code->Position());
    for (int32_t I = 0; I < Lookups; ++I) {
      Key->SetAsInteger(KeyAt(I));
      if (Manager->FindRowByKey(*Found, *Search, 0, true)) {
        FoundValues->SetRow(Found.get());
        Sum += FoundValues->Items(Amount->Position())->AsInteger();
      }
    }
    return Sum;
  }

  TKVRTableManager* Manager = nullptr;
  std::unique_ptr<TKVRRowsetRow> SearchRow;
  std::unique_ptr<TKVRRowsetRowValues> Search;
  std::unique_ptr<TKVRRowsetRow> Found;
  std::unique_ptr<TKVRRowsetRowValues> FoundValues;
};

struct TSQLiteTable {
  TSQLiteTable() {
    FillSQLiteItems(Db, BenchRows, LookupTable);
    Select = Db.Prepare("SELECT amount FROM t WHERE code = ?");
  }
  int64_t Lookup() {
    int64_t Sum = 0;
    for (int32_t I = 0; I < Lookups; ++I) {
      sqlite3_bind_int(Select, 1, KeyAt(I));
      Sum += TSQLiteDatabase::SumColumn(Select);
    }
    return Sum;
  }

  TSQLiteDatabase Db{false};
  sqlite3_stmt* Select = nullptr;
};

void BM_KeyLookupThroughManager(benchmark::State& State) {
  TKestrelTable Kestrel;
  for (auto _ : State) benchmark::DoNotOptimize(Kestrel.Lookup());
  State.SetItemsProcessed(State.iterations() * Lookups);
}
BENCHMARK(BM_KeyLookupThroughManager)->Unit(benchmark::kMicrosecond);

void BM_KeyLookupSQLite(benchmark::State& State) {
  TSQLiteTable SQLite;
  for (auto _ : State) benchmark::DoNotOptimize(SQLite.Lookup());
  State.SetItemsProcessed(State.iterations() * Lookups);
}
BENCHMARK(BM_KeyLookupSQLite)->Unit(benchmark::kMicrosecond);

void BM_KeyLookupRatio(benchmark::State& State) {
  TKestrelTable Kestrel;
  TSQLiteTable SQLite;
  RunRatio(State, [&] { return Kestrel.Lookup(); }, [&] { return SQLite.Lookup(); });
}
BENCHMARK(BM_KeyLookupRatio)->Unit(benchmark::kMillisecond);

constexpr int32_t InsertsPerRound = 1000;
constexpr TItemsOptions InsertTable{.PrimaryKey = true, .ByAmount = true};

// Rows stored in rounds of InsertsPerRound, each round one batch, keys rising from round to round.
// Each round answers the last key it stored.
struct TKestrelInserts : TItemsTable {
  TKestrelInserts() : TItemsTable(0, InsertTable) {
    Manager = &OpenManager(ltShared);
    Row = Manager->CreateNewRow();
    Values = Manager->CreateRowValues();
    Values->SetRow(Row.get());
  }
  ~TKestrelInserts() {
    Values.reset();
    Close(*Database, Table);
  }
  int32_t Round() {
    Manager->BeginBatchUpdate();
    for (int32_t I = 0; I < InsertsPerRound; ++I) {
      Values->Clear();
      ++Next;
      Values->Items(Code->Position())->SetAsInteger(Next);
      Values->Items(Name->Position())->SetAsString(u"item");
      Values->Items(Amount->Position())->SetAsInteger(Next % ItemsDistinct);
      int32_t Number = 0, Version = 0, Counter = 0;
      Manager->InsertRow(*Values, Number, Version, Counter, false);
    }
    Manager->EndBatchUpdate();
    return Next;
  }

  TKVRTableManager* Manager = nullptr;
  std::unique_ptr<TKVRRowsetRow> Row;
  std::unique_ptr<TKVRRowsetRowValues> Values;
  int32_t Next = 0;
};

struct TSQLiteInserts {
  TSQLiteInserts() {
    Db.Exec("PRAGMA synchronous=OFF");
    FillSQLiteItems(Db, 0, InsertTable);
    Insert = Db.Prepare("INSERT INTO t VALUES (?, 'item', ?)");
  }
  int32_t Round() {
    Db.Exec("BEGIN");
    for (int32_t I = 0; I < InsertsPerRound; ++I) {
      ++Next;
      sqlite3_bind_int(Insert, 1, Next);
      sqlite3_bind_int(Insert, 2, Next % ItemsDistinct);
      sqlite3_step(Insert);
      sqlite3_reset(Insert);
    }
    Db.Exec("COMMIT");
    return Next;
  }

  TSQLiteDatabase Db{true};
  sqlite3_stmt* Insert = nullptr;
  int32_t Next = 0;
};

void BM_InsertThroughManager(benchmark::State& State) {
  TKestrelInserts Kestrel;
  for (auto _ : State) Kestrel.Round();
  State.SetItemsProcessed(State.iterations() * InsertsPerRound);
}
BENCHMARK(BM_InsertThroughManager)->Unit(benchmark::kMicrosecond);

void BM_InsertSQLite(benchmark::State& State) {
  TSQLiteInserts SQLite;
  for (auto _ : State) SQLite.Round();
  State.SetItemsProcessed(State.iterations() * InsertsPerRound);
}
BENCHMARK(BM_InsertSQLite)->Unit(benchmark::kMicrosecond);

void BM_InsertRatio(benchmark::State& State) {
  TKestrelInserts Kestrel;
  TSQLiteInserts SQLite;
  RunRatio(State, [&] { return Kestrel.Round(); }, [&] { return SQLite.Round(); });
}
BENCHMARK(BM_InsertRatio)->Unit(benchmark::kMillisecond);

// A small statement's share of the table work: the table opened, one row looked up by key, and the
// table closed again, as a program of many small statements does for each.
struct TKestrelOpenClose : TItemsTable {
  TKestrelOpenClose() : TItemsTable(100, {.PrimaryKey = true}) {}
  int64_t Round() {
    TKVRTableManager& Manager = OpenManager(ltShared);
    int64_t Sum = 0;
    {
      auto Search = Manager.CreateRowValues();
      auto SearchRow = Manager.CreateNewRow();
      Search->SetRow(SearchRow.get());
      Search->Clear();
      Search->Items(Code->Position())->SetAsInteger(42);
      auto Found = Manager.CreateNewRow();
      if (Manager.FindRowByKey(*Found, *Search, 0, true)) {
        Search->SetRow(Found.get());
        Sum = Search->Items(Amount->Position())->AsInteger();
      }
    }
    Close(*Database, Table);
    return Sum;
  }
};

void BM_OpenAndCloseThroughManager(benchmark::State& State) {
  TKestrelOpenClose Kestrel;
  for (auto _ : State) benchmark::DoNotOptimize(Kestrel.Round());
}
BENCHMARK(BM_OpenAndCloseThroughManager)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kvr::test
