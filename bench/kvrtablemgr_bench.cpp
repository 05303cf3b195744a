// Looking rows up by primary key through the table manager (key built from row values, index
// search, row copied out) against SQLite's lookup by INTEGER PRIMARY KEY over the same rows, and
// keeping an index up to date while rows are stored; and storing rows through the table manager's
// insert (values completed, checked, stored, indexed, written at the batch's end) against SQLite's
// INSERT in one transaction into a file. BM_KeyLookupRatio and BM_InsertRatio report Kestrel's time
// over SQLite's in their "Ratio" counters.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>

#include "engine/storage/kvrindexnav.h"
#include "tests/storage/table_manager_fixtures.h"

namespace kvr::test {
namespace {

constexpr int32_t BenchRows = 20000;
constexpr int32_t Lookups = 1000;

// The keys looked up: spread over the table, the same sequence every round.
int32_t KeyAt(int32_t I) { return 1 + static_cast<int32_t>((int64_t{I} * 7919) % BenchRows); }

struct TKestrelTable : TTableManagerFixture {
  TKestrelTable() {
    Table = NewTable(u"Items", 1);
    Code = AddColumn(Table, u"Code", dtInteger);
    Name = AddColumn(Table, u"Name", dtCharacter, 20);
    Amount = AddColumn(Table, u"Amount", dtInteger);
    AddIndex(Table, u"PK", itPrimaryKey, {Code});
    Table->SetMaxRowBufferSize(BenchRows * 64);
    Table->SetMaxIndexBufferSize(BenchRows * 64);
    Database = std::make_unique<TTestTableDatabase>(Folder);
    Manager = &Open(*Database, Table);
    Manager->BeginBatchUpdate();
    for (int32_t I = 1; I <= BenchRows; ++I)
      StoreRow(*Manager, [&](TKVRRowValues& Values) {
        Values.Items(Code->Position())->SetAsInteger(I);
        Values.Items(Name->Position())->SetAsString(u"item");
        Values.Items(Amount->Position())->SetAsInteger(I % 977);
      });
    Manager->EndBatchUpdate();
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
    Database.reset();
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

  TScratchFolder Folder;
  std::unique_ptr<TTestTableDatabase> Database;
  TKVRBaseTable* Table = nullptr;
  TKVRCatalogColumn* Code = nullptr;
  TKVRCatalogColumn* Name = nullptr;
  TKVRCatalogColumn* Amount = nullptr;
  TKVRTableManager* Manager = nullptr;
  std::unique_ptr<TKVRRowsetRow> SearchRow;
  std::unique_ptr<TKVRRowsetRowValues> Search;
  std::unique_ptr<TKVRRowsetRow> Found;
  std::unique_ptr<TKVRRowsetRowValues> FoundValues;
};

struct TSQLiteTable {
  TSQLiteTable() {
    sqlite3_open(":memory:", &Db);
    sqlite3_exec(Db, "CREATE TABLE t (code INTEGER PRIMARY KEY, name TEXT, amount INTEGER)", nullptr, nullptr,
                 nullptr);
    sqlite3_exec(Db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* Insert = nullptr;
    sqlite3_prepare_v2(Db, "INSERT INTO t VALUES (?, 'item', ?)", -1, &Insert, nullptr);
    for (int32_t I = 1; I <= BenchRows; ++I) {
      sqlite3_bind_int(Insert, 1, I);
      sqlite3_bind_int(Insert, 2, I % 977);
      sqlite3_step(Insert);
      sqlite3_reset(Insert);
    }
    sqlite3_finalize(Insert);
    sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(Db, "SELECT amount FROM t WHERE code = ?", -1, &Select, nullptr);
  }
  ~TSQLiteTable() {
    sqlite3_finalize(Select);
    sqlite3_close(Db);
  }
  int64_t Lookup() {
    int64_t Sum = 0;
    for (int32_t I = 0; I < Lookups; ++I) {
      sqlite3_bind_int(Select, 1, KeyAt(I));
      if (sqlite3_step(Select) == SQLITE_ROW) Sum += sqlite3_column_int(Select, 0);
      sqlite3_reset(Select);
    }
    return Sum;
  }

  sqlite3* Db = nullptr;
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

// Both lookups alternately; the counter Ratio is Kestrel's total time over SQLite's.
void BM_KeyLookupRatio(benchmark::State& State) {
  TKestrelTable Kestrel;
  TSQLiteTable SQLite;
  using TClock = std::chrono::steady_clock;
  TClock::duration KestrelTime{}, SQLiteTime{};
  for (auto _ : State) {
    auto T0 = TClock::now();
    benchmark::DoNotOptimize(Kestrel.Lookup());
    auto T1 = TClock::now();
    benchmark::DoNotOptimize(SQLite.Lookup());
    auto T2 = TClock::now();
    KestrelTime += T1 - T0;
    SQLiteTime += T2 - T1;
  }
  State.counters["Ratio"] = static_cast<double>(KestrelTime.count()) / static_cast<double>(SQLiteTime.count());
}
BENCHMARK(BM_KeyLookupRatio)->Unit(benchmark::kMillisecond);

constexpr int32_t InsertsPerRound = 1000;

// Rows stored in rounds of InsertsPerRound, each round one batch, keys rising from round to round.
struct TKestrelInserts : TTableManagerFixture {
  TKestrelInserts() {
    Table = NewTable(u"Items", 1);
    Code = AddColumn(Table, u"Code", dtInteger);
    Name = AddColumn(Table, u"Name", dtCharacter, 20);
    Amount = AddColumn(Table, u"Amount", dtInteger);
    AddIndex(Table, u"PK", itPrimaryKey, {Code});
    AddIndex(Table, u"ByAmount", itIndex, {Amount});
    Database = std::make_unique<TTestTableDatabase>(Folder);
    Manager = &Open(*Database, Table);
    Row = Manager->CreateNewRow();
    Values = Manager->CreateRowValues();
    Values->SetRow(Row.get());
  }
  ~TKestrelInserts() {
    Values.reset();
    Close(*Database, Table);
    Database.reset();
  }
  void Round() {
    Manager->BeginBatchUpdate();
    for (int32_t I = 0; I < InsertsPerRound; ++I) {
      Values->Clear();
      ++Next;
      Values->Items(Code->Position())->SetAsInteger(Next);
      Values->Items(Name->Position())->SetAsString(u"item");
      Values->Items(Amount->Position())->SetAsInteger(Next % 977);
      int32_t Number = 0, Version = 0, Counter = 0;
      Manager->InsertRow(*Values, Number, Version, Counter, false);
    }
    Manager->EndBatchUpdate();
  }

  TScratchFolder Folder;
  std::unique_ptr<TTestTableDatabase> Database;
  TKVRBaseTable* Table = nullptr;
  TKVRCatalogColumn* Code = nullptr;
  TKVRCatalogColumn* Name = nullptr;
  TKVRCatalogColumn* Amount = nullptr;
  TKVRTableManager* Manager = nullptr;
  std::unique_ptr<TKVRRowsetRow> Row;
  std::unique_ptr<TKVRRowsetRowValues> Values;
  int32_t Next = 0;
};

struct TSQLiteInserts {
  TSQLiteInserts() {
    sqlite3_open((Folder.Path() + "/items.db").c_str(), &Db);
    sqlite3_exec(Db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    sqlite3_exec(Db, "CREATE TABLE t (code INTEGER PRIMARY KEY, name TEXT, amount INTEGER)", nullptr, nullptr,
                 nullptr);
    sqlite3_exec(Db, "CREATE INDEX t_amount ON t (amount)", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(Db, "INSERT INTO t VALUES (?, 'item', ?)", -1, &Insert, nullptr);
  }
  ~TSQLiteInserts() {
    sqlite3_finalize(Insert);
    sqlite3_close(Db);
  }
  void Round() {
    sqlite3_exec(Db, "BEGIN", nullptr, nullptr, nullptr);
    for (int32_t I = 0; I < InsertsPerRound; ++I) {
      ++Next;
      sqlite3_bind_int(Insert, 1, Next);
      sqlite3_bind_int(Insert, 2, Next % 977);
      sqlite3_step(Insert);
      sqlite3_reset(Insert);
    }
    sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr);
  }

  TScratchFolder Folder;
  sqlite3* Db = nullptr;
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

// Both alternately; the counter Ratio is Kestrel's total time over SQLite's.
void BM_InsertRatio(benchmark::State& State) {
  TKestrelInserts Kestrel;
  TSQLiteInserts SQLite;
  using TClock = std::chrono::steady_clock;
  TClock::duration KestrelTime{}, SQLiteTime{};
  for (auto _ : State) {
    auto T0 = TClock::now();
    Kestrel.Round();
    auto T1 = TClock::now();
    SQLite.Round();
    auto T2 = TClock::now();
    KestrelTime += T1 - T0;
    SQLiteTime += T2 - T1;
  }
  State.counters["Ratio"] = static_cast<double>(KestrelTime.count()) / static_cast<double>(SQLiteTime.count());
}
BENCHMARK(BM_InsertRatio)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvr::test
