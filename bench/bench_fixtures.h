// The set-up the benchmarks share: the "Items" table (Code, Name, Amount) filled through the table
// manager, SQLite databases filled in one transaction, and the alternating timer that reports
// Kestrel's time over SQLite's. Single-threaded, like the benchmarks that use it.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/storage/table_manager_fixtures.h"

namespace kvr::test {

// Which indexes the Items table gets.
struct TItemsOptions {
  bool PrimaryKey = false;  // "PK" on Code
  bool ByAmount = false;    // "ByAmount" on Amount
  // Room for the whole table in the row and index caches, so that a walk reads the files once.
  bool CacheAll = false;
};

// Row I (1-based) of every Items table: Code I, Name "item", Amount I % Distinct.
constexpr int32_t ItemsDistinct = 977;

// The table Items of a test database in a scratch folder, filled with Rows rows in one batch update
// and closed again; Database->Managers opens it under the lock the benchmark wants.
struct TItemsTable : TTableManagerFixture {
  TItemsTable(int32_t Rows, TItemsOptions Options) {
    Table = NewTable(u"Items", 1);
    Code = AddColumn(Table, u"Code", dtInteger);
    Name = AddColumn(Table, u"Name", dtCharacter, 20);
    Amount = AddColumn(Table, u"Amount", dtInteger);
    if (Options.PrimaryKey) AddIndex(Table, u"PK", itPrimaryKey, {Code});
    if (Options.ByAmount) AddIndex(Table, u"ByAmount", itIndex, {Amount});
    if (Options.CacheAll) {
      Table->SetMaxRowBufferSize(Rows * 64);
      Table->SetMaxIndexBufferSize(Rows * 64);
    }
    Database = std::make_unique<TTestTableDatabase>(Folder);
    if (Rows == 0) return;
    TKVRTableManager& Writer = Open(*Database, Table);
    Writer.BeginBatchUpdate();
    for (int32_t I = 1; I <= Rows; ++I)
      StoreRow(Writer, [&](TKVRRowValues& Values) {
        Values.Items(Code->Position())->SetAsInteger(I);
        Values.Items(Name->Position())->SetAsString(u"item");
        Values.Items(Amount->Position())->SetAsInteger(I % ItemsDistinct);
      });
    Writer.EndBatchUpdate();
    Close(*Database, Table);
  }
  // Whatever the benchmark made over the table goes first (see Release).
  ~TItemsTable() { Database.reset(); }

  // The table's manager opened once more under LockType.
  TKVRTableManager& OpenManager(TKVRLockType LockType) {
    return *static_cast<TKVRTableManager*>(Database->Managers->Open(Table, LockType));
  }

  TScratchFolder Folder;
  TKVRBaseTable* Table = nullptr;
  TKVRCatalogColumn* Code = nullptr;
  TKVRCatalogColumn* Name = nullptr;
  TKVRCatalogColumn* Amount = nullptr;
  std::unique_ptr<TTestTableDatabase> Database;
};

// A SQLite database, in memory or in a file of its own scratch folder; every statement it prepared
// is finalized before it closes. A failing call throws with SQLite's message.
class TSQLiteDatabase {
 public:
  explicit TSQLiteDatabase(bool InFile) {
    const std::string Name = InFile ? Folder.Path() + "/items.db" : std::string(":memory:");
    if (sqlite3_open(Name.c_str(), &FDb) != SQLITE_OK) Fail("open");
  }
  ~TSQLiteDatabase() {
    for (sqlite3_stmt* Statement : FStatements) sqlite3_finalize(Statement);
    sqlite3_close(FDb);
  }
  TSQLiteDatabase(const TSQLiteDatabase&) = delete;
  TSQLiteDatabase& operator=(const TSQLiteDatabase&) = delete;

  sqlite3* Handle() const { return FDb; }
  void Exec(const std::string& SQL) {
    if (sqlite3_exec(FDb, SQL.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) Fail(SQL);
  }
  // Prepared once; finalized with the database.
  sqlite3_stmt* Prepare(const std::string& SQL) {
    sqlite3_stmt* Statement = nullptr;
    if (sqlite3_prepare_v2(FDb, SQL.c_str(), -1, &Statement, nullptr) != SQLITE_OK) Fail(SQL);
    FStatements.push_back(Statement);
    return Statement;
  }
  // Rows runs of Insert inside one transaction, Bind(I) setting the parameters of run I (1-based).
  void Fill(const std::string& Insert, int32_t Rows, const std::function<void(sqlite3_stmt*, int32_t)>& Bind) {
    sqlite3_stmt* Statement = Prepare(Insert);
    Exec("BEGIN");
    for (int32_t I = 1; I <= Rows; ++I) {
      Bind(Statement, I);
      if (sqlite3_step(Statement) != SQLITE_DONE) Fail(Insert);
      sqlite3_reset(Statement);
    }
    Exec("COMMIT");
  }
  // The sum of the first column over every row Statement gives; the statement is reset afterwards.
  static int64_t SumColumn(sqlite3_stmt* Statement) {
    int64_t Sum = 0;
    while (sqlite3_step(Statement) == SQLITE_ROW) Sum += sqlite3_column_int64(Statement, 0);
    sqlite3_reset(Statement);
    return Sum;
  }

 private:
  [[noreturn]] void Fail(const std::string& What) {
    throw std::runtime_error("SQLite: " + What + ": " + sqlite3_errmsg(FDb));
  }
  TScratchFolder Folder;
  sqlite3* FDb = nullptr;
  std::vector<sqlite3_stmt*> FStatements;
};

// SQLite's copy of Items: t (code, name, amount) with the same rows and, as asked, the same indexes.
inline void FillSQLiteItems(TSQLiteDatabase& Db, int32_t Rows, TItemsOptions Options) {
  Db.Exec(Options.PrimaryKey ? "CREATE TABLE t (code INTEGER PRIMARY KEY, name TEXT, amount INTEGER)"
                             : "CREATE TABLE t (code INTEGER, name TEXT, amount INTEGER)");
  if (Options.ByAmount) Db.Exec("CREATE INDEX t_amount ON t (amount)");
  Db.Fill("INSERT INTO t VALUES (?, 'item', ?)", Rows, [](sqlite3_stmt* Insert, int32_t I) {
    sqlite3_bind_int(Insert, 1, I);
    sqlite3_bind_int(Insert, 2, I % ItemsDistinct);
  });
}

// Runs both sides alternately once per iteration; the counter "Ratio" is Kestrel's total time over
// SQLite's. When both sides answer a checksum and they differ, the benchmark stops with an error.
template <class TKestrelWork, class TSQLiteWork>
void RunRatio(benchmark::State& State, TKestrelWork&& KestrelWork, TSQLiteWork&& SQLiteWork) {
  using TClock = std::chrono::steady_clock;
  TClock::duration KestrelTime{}, SQLiteTime{};
  for (auto _ : State) {
    const auto T0 = TClock::now();
    auto Ours = KestrelWork();
    const auto T1 = TClock::now();
    auto Theirs = SQLiteWork();
    const auto T2 = TClock::now();
    benchmark::DoNotOptimize(Ours);
    benchmark::DoNotOptimize(Theirs);
    KestrelTime += T1 - T0;
    SQLiteTime += T2 - T1;
    if (Ours != Theirs) {
      State.SkipWithError("Kestrel and SQLite disagree");
      break;
    }
  }
  if (SQLiteTime.count() > 0)
    State.counters["Ratio"] = static_cast<double>(KestrelTime.count()) / static_cast<double>(SQLiteTime.count());
}

}  // namespace kvr::test
