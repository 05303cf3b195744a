// One workload run on Kestrel and on SQLite in the same process, step by step: bulk insert, indexed
// point lookups, range scans, a 3-table join, a GROUP BY, an UPDATE of 10% of the rows and a join of
// seven small tables listed with commas and joined in WHERE (and the same join written with JOIN ...
// ON, to compare the two forms), and the columns of 150 tables listed from the catalog (Kestrel's
// information table TableColumns, SQLite's table_info of every table). Kestrel runs it as a client does: an engine manager, a local session,
// CREATE DATABASE ... PATH, and SQL prepared through the database manager with parameters, inside its
// transactions. Both keep the same durability, once with every commit flushed to disk (SQLite
// synchronous=FULL, Kestrel's FlushWrites on) and once with neither flushing (synchronous=OFF,
// FlushWrites off), so that the engines' own work is seen apart from the disk. The UPDATE step is
// one transaction on both sides. Kestrel's 3-table join ends in the dialect's JOINOPTIMIZECOSTS hint:
// without it the joins are ordered by row counts alone (the smaller table drives). Each step prints both times and Kestrel's time over SQLite's; both
// sides must give the same checksum of the rows they read, or the program fails. SQLite runs with its defaults; Kestrel once with its defaults
// and once with row and index caches as large as SQLite's default page cache: the header of each
// table says which. After the lookups, Kestrel's heap allocations per lookup (past
// the first) are printed, counted by this program's own operator new, and of them those of the row
// this program makes to read each result into.
//
//   kvrworkload_bench [--rows N] [--lookups N] [--batch N] [--only STEP] [--plan 1] [--flush on|off|both]
//                     [--caches default|large|both] [--joinhint on|off]
// --rows: orders inserted (default 100,000; customers are rows / 100, products 100); --lookups: point
// lookups (default 10,000); --batch: inserts per transaction (default 1,000); --only: time only the
// named step (insert, lookup, range, join, groupby, update, comma, joinon, catalog) after an untimed insert, for profiling;
// --plan 1: Kestrel's execution plan of each query step's first execution goes to stderr; --flush:
// which durability runs (default both, flushed first); --caches: Kestrel's tables with their default
// caches, with caches of SQLite's default page cache size, or both runs of each durability (default);
// --joinhint off: Kestrel's 3-table join without its JOINOPTIMIZECOSTS hint (the default join order).
// With KVR_PERF_CONTROL naming the control FIFO of `perf record --control fifo:<name> -D -1`, the
// profile covers Kestrel's timed steps only.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_fixtures.h"
#include "engine/base/kvrenginemgr.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/interp/kvrlocalstmtmgr.h"
#include "engine/local/session/kvrsession.h"
#include "engine/values/kvrcursor.h"
#include "engine/values/kvrcursorrow.h"
#include "engine/values/kvrparam.h"

// Every allocation of the process counted, so that a step can measure its own.
namespace {
uint64_t AllocationCount = 0;
// Of them, those of the rows the benchmark makes to read each result into.
uint64_t RowAllocationCount = 0;
}  // namespace

// Kept out of line: inlined into a caller, the compiler would pair the malloc below with a delete.
__attribute__((noinline)) void* operator new(std::size_t Size) {
  ++AllocationCount;
  if (void* Block = std::malloc(Size == 0 ? 1 : Size)) return Block;
  throw std::bad_alloc();
}
__attribute__((noinline)) void* operator new[](std::size_t Size) { return operator new(Size); }
__attribute__((noinline)) void* operator new(std::size_t Size, const std::nothrow_t&) noexcept {
  ++AllocationCount;
  return std::malloc(Size == 0 ? 1 : Size);
}
__attribute__((noinline)) void* operator new[](std::size_t Size, const std::nothrow_t& Tag) noexcept {
  return operator new(Size, Tag);
}
__attribute__((noinline)) void operator delete(void* Block) noexcept { std::free(Block); }
__attribute__((noinline)) void operator delete[](void* Block) noexcept { std::free(Block); }
__attribute__((noinline)) void operator delete(void* Block, std::size_t) noexcept { std::free(Block); }
__attribute__((noinline)) void operator delete[](void* Block, std::size_t) noexcept { std::free(Block); }

namespace kvr::test {
namespace {

struct TWorkload {
  int32_t Rows = 100000;
  int32_t Lookups = 10000;
  int32_t Batch = 1000;
  std::string Only;
  bool Plan = false;
  bool Flush = true;
  // Kestrel's tables get row and index caches of SQLite's default page cache (2 MB) instead of their
  // own defaults (32 KB of rows, 64 KB of index pages).
  bool LargeCaches = false;
  // Kestrel's 3-table join carries KestrelJoinHint.
  bool JoinHint = true;

  int32_t Customers() const { return std::max(1, Rows / 100); }
  static constexpr int32_t Products = 100;
  // Order I (1-based).
  int32_t CustomerOf(int32_t I) const { return (I * 7) % Customers() + 1; }
  static int32_t ProductOf(int32_t I) { return (I * 13) % Products + 1; }
  static int32_t AmountOf(int32_t I) { return (I * 37) % 1000; }
  // The order of lookup I: spread over the table, the same sequence on both sides.
  int32_t LookupKey(int32_t I) const { return static_cast<int32_t>((int64_t{I} * 7919) % Rows) + 1; }
  // Ten ranges of a tenth of the orders each; the join reads the fifth, the update the sixth.
  int32_t RangeLow(int32_t R) const { return static_cast<int32_t>(int64_t{Rows} * R / 10) + 1; }
  int32_t RangeHigh(int32_t R) const { return static_cast<int32_t>(int64_t{Rows} * (R + 1) / 10); }
};

// The statements of the workload, the same text on both sides.
constexpr const char* CreateCustomers =
    "CREATE TABLE Customers (Id INTEGER NOT NULL, Name VARCHAR(30), Region INTEGER, PRIMARY KEY (Id))";
constexpr const char* CreateProducts =
    "CREATE TABLE Products (Id INTEGER NOT NULL, Name VARCHAR(30), Category INTEGER, PRIMARY KEY (Id))";
constexpr const char* CreateOrders =
    "CREATE TABLE Orders (Id INTEGER NOT NULL, CustomerId INTEGER, ProductId INTEGER, Amount INTEGER, "
    "Note VARCHAR(30), PRIMARY KEY (Id))";
constexpr const char* CreateOrdersIndex = "CREATE INDEX ByCustomer ON Orders (CustomerId)";
// Appended to Kestrel's CREATE TABLE in the large-cache run.
constexpr const char* KestrelCacheSettings = " MAX ROW BUFFER SIZE 2097152 MAX INDEX BUFFER SIZE 2097152";
constexpr const char* InsertCustomer = "INSERT INTO Customers (Id, Name, Region) VALUES (?, 'customer', ?)";
constexpr const char* InsertProduct = "INSERT INTO Products (Id, Name, Category) VALUES (?, 'product', ?)";
constexpr const char* InsertOrder =
    "INSERT INTO Orders (Id, CustomerId, ProductId, Amount, Note) VALUES (?, ?, ?, ?, 'order')";
constexpr const char* LookupOrder = "SELECT Amount, CustomerId FROM Orders WHERE Id = ?";
constexpr const char* RangeOrders = "SELECT Id, Amount FROM Orders WHERE Id BETWEEN ? AND ?";
constexpr const char* JoinOrders =
    "SELECT C.Region, P.Category, O.Amount FROM Orders O INNER JOIN Customers C ON C.Id = O.CustomerId "
    "INNER JOIN Products P ON P.Id = O.ProductId WHERE O.Id BETWEEN ? AND ?";
// Appended to Kestrel's join: the dialect orders joins by their estimated costs only when asked.
constexpr const char* KestrelJoinHint = " JOINOPTIMIZECOSTS";
constexpr const char* GroupOrders = "SELECT CustomerId, COUNT(*), SUM(Amount) FROM Orders GROUP BY CustomerId";
constexpr const char* UpdateOrders = "UPDATE Orders SET Amount = Amount + 1 WHERE Id BETWEEN ? AND ?";
constexpr const char* TotalAmount = "SELECT SUM(Amount) FROM Orders";
// Tables of five columns each, listed by the catalog step with their columns.
constexpr int32_t CatalogTables = 150;
std::string CreateCatalogTable(int32_t T) {
  const std::string N = std::to_string(T);
  return "CREATE TABLE Cat" + N + " (Id INTEGER NOT NULL, Name VARCHAR(40), Amount INTEGER, Made TIMESTAMP, " +
         "Note VARCHAR(100), PRIMARY KEY (Id))";
}
// Seven tables of ten rows listed with commas, chained by equalities in WHERE: one row per key.
constexpr int32_t CommaTables = 7;
constexpr int32_t CommaRows = 10;
std::string CreateCommaTable(int32_t T) {
  return "CREATE TABLE K" + std::to_string(T) + " (Id INTEGER NOT NULL, V INTEGER, PRIMARY KEY (Id))";
}
std::string InsertCommaRow(int32_t T) { return "INSERT INTO K" + std::to_string(T) + " (Id, V) VALUES (?, ?)"; }
std::string CommaJoin() {
  std::string From = " FROM K1", Where, Select = "SELECT K1.Id";
  for (int32_t T = 2; T <= CommaTables; ++T) {
    const std::string Name = std::string("K").append(std::to_string(T));
    From.append(", ").append(Name);
    Select.append(", ").append(Name).append(".V");
    Where.append(T == 2 ? " WHERE " : " AND ").append(Name).append(".Id = K").append(std::to_string(T - 1)).append(".Id");
  }
  return Select.append(From).append(Where);
}
// The same join written with JOIN ... ON.
std::string OnJoin() {
  std::string From = " FROM K1", Select = "SELECT K1.Id";
  for (int32_t T = 2; T <= CommaTables; ++T) {
    const std::string Name = std::string("K").append(std::to_string(T));
    From.append(" INNER JOIN ").append(Name).append(" ON ").append(Name).append(".Id = K");
    From.append(std::to_string(T - 1)).append(".Id");
    Select.append(", ").append(Name).append(".V");
  }
  return Select.append(From);
}

// The work of one side. Each query step answers a checksum: the sum of every column of every row.
class TSide {
 public:
  virtual ~TSide() = default;
  virtual void Create() = 0;
  virtual int64_t Insert(const TWorkload& W) = 0;
  virtual int64_t Lookup(const TWorkload& W) = 0;
  virtual int64_t Range(const TWorkload& W) = 0;
  virtual int64_t Join(const TWorkload& W) = 0;
  virtual int64_t GroupBy(const TWorkload& W) = 0;
  // Answers the total amount afterwards (read outside the step's time by the caller).
  virtual int64_t Update(const TWorkload& W) = 0;
  virtual int64_t Total() = 0;
  // Creates and fills the comma-join tables, then runs the join (only the join is timed).
  virtual void CreateCommaTables() = 0;
  virtual int64_t CommaJoin(const TWorkload& W) = 0;
  virtual int64_t OnJoin(const TWorkload& W) = 0;
  // Creates the catalog step's tables; then the step lists every table's columns (the checksum is
  // the count of the catalog tables' columns listed).
  virtual void CreateCatalogTables() = 0;
  virtual int64_t CatalogColumns() = 0;
};

// ---- Kestrel ----

// A local session as a client program opens one; cached statements are not kept across databases.
class TWorkloadSession : public TKVRLocalSessionManager {
 public:
  explicit TWorkloadSession(TKVREngineManager& Engine) : TKVRLocalSessionManager(Engine, false, false) {}
  void FreeCachedStatementManagers(std::u16string_view) override {}
  void FreeCachedProcedureManagers(std::u16string_view) override {}
};

// A statement prepared through the database manager and freed through it.
class TKestrelStatement {
 public:
  TKestrelStatement(TKVRDatabaseManager& Database, const char* SQL)
      : FDatabase(Database), FManager(Database.PrepareStatement(Utf8ToUtf16(SQL))) {}
  ~TKestrelStatement() { FDatabase.FreeStatementManager(FManager); }
  TKestrelStatement(const TKestrelStatement&) = delete;
  TKestrelStatement& operator=(const TKestrelStatement&) = delete;

  TKVRValue& Param(int32_t Index) { return *FManager->ParamValues().Items(Index); }
  // Runs the query and counts the rows whose first column Keep accepts.
  int64_t CountRows(const std::function<bool(const std::u16string&)>& Keep) {
    std::unique_ptr<TKVRCursor> Cursor(FManager->Execute());
    if (!Cursor) throw std::runtime_error("the query gave no cursor");
    TKVRCursorColumns& Columns = Cursor->CursorColumns();
    int32_t First = -1;
    for (int32_t I = 0; I < Columns.Count() && First < 0; ++I)
      if (!Columns.GetCursorColumn(I)->Hidden()) First = Columns.GetCursorColumn(I)->SourceColumn()->Position();
    std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
    int64_t Count = 0;
    for (Cursor->First(); !Cursor->EoF(); Cursor->Next()) {
      Cursor->GetCurrentRow(*Row, false);
      if (Keep(Row->Values().Items(First)->AsString())) ++Count;
    }
    return Count;
  }
  void Run() { std::unique_ptr<TKVRCursor>(FManager->Execute()); }
  // The next execution writes its plan, printed once to stderr.
  void ShowPlan() { FManager->SetWantExecutionPlan(true); }
  // Runs the query and sums every visible column of every row of its result.
  int64_t Sum() {
    std::unique_ptr<TKVRCursor> Cursor(FManager->Execute());
    if (FManager->WantExecutionPlan()) {
      FManager->SetWantExecutionPlan(false);
      std::fprintf(stderr, "%s\n", Utf16ToUtf8(FManager->ExecutionPlan()).c_str());
    }
    if (!Cursor) throw std::runtime_error("the query gave no cursor");
    TKVRCursorColumns& Columns = Cursor->CursorColumns();
    FPositions.clear();
    for (int32_t I = 0; I < Columns.Count(); ++I) {
      TKVRCursorColumn& Column = *Columns.GetCursorColumn(I);
      if (!Column.Hidden()) FPositions.push_back(Column.SourceColumn()->Position());
    }
    const uint64_t BeforeRow = AllocationCount;
    std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
    RowAllocationCount += AllocationCount - BeforeRow;
    int64_t Result = 0;
    for (Cursor->First(); !Cursor->EoF(); Cursor->Next()) {
      Cursor->GetCurrentRow(*Row, false);
      for (int32_t Position : FPositions) Result += Row->Values().Items(Position)->AsLargeInt();
    }
    return Result;
  }

 private:
  TKVRDatabaseManager& FDatabase;
  TKVRStatementManager* FManager;
  std::vector<int32_t> FPositions;
};

class TKestrelSide : public TSide {
 public:
  TKestrelSide(const std::string& Folder, bool Flush) {
    std::filesystem::create_directories(Folder + "/config");
    std::filesystem::create_directories(Folder + "/tmp");
    FEngine.Open();
    FSession = std::make_unique<TWorkloadSession>(FEngine);
    FSession->Settings().SetConfigPath(Utf8ToUtf16(Folder + "/config/"));
    FSession->Settings().SetTempTablesPath(Utf8ToUtf16(Folder + "/tmp/"));
    FSession->Open(u"localhost", u"Workload", u"");
    FSession->Login(u"Administrator", KVRDefaultAdminPassword);
    FSession->SetManagerMaker(std::make_unique<TKVRLocalExecutorMaker>());
    FSession->SetFlushWrites(Flush);
    FSession->ConfigDatabaseManager()->ExecuteStatement(
        Utf8ToUtf16("CREATE DATABASE Workload PATH '" + Folder + "/Workload'"));
    FDatabase = FSession->OpenDatabase(u"Workload", ltShared);
  }
  ~TKestrelSide() override {
    FSession->CloseDatabase(FDatabase);
    FSession.reset();
  }

  void Create(bool LargeCaches) {
    for (const char* SQL : {CreateCustomers, CreateProducts, CreateOrders}) {
      std::string Text = SQL;
      if (LargeCaches) Text += KestrelCacheSettings;
      TKestrelStatement(*FDatabase, Text.c_str()).Run();
    }
    TKestrelStatement(*FDatabase, CreateOrdersIndex).Run();
  }
  void Create() override { Create(false); }
  int64_t Insert(const TWorkload& W) override {
    InsertRows(InsertCustomer, W.Customers(), W.Batch, [](TKestrelStatement& S, int32_t I) {
      S.Param(0).SetAsInteger(I);
      S.Param(1).SetAsInteger(I % 10);
    });
    InsertRows(InsertProduct, W.Products, W.Batch, [](TKestrelStatement& S, int32_t I) {
      S.Param(0).SetAsInteger(I);
      S.Param(1).SetAsInteger(I % 7);
    });
    InsertRows(InsertOrder, W.Rows, W.Batch, [&W](TKestrelStatement& S, int32_t I) {
      S.Param(0).SetAsInteger(I);
      S.Param(1).SetAsInteger(W.CustomerOf(I));
      S.Param(2).SetAsInteger(W.ProductOf(I));
      S.Param(3).SetAsInteger(W.AmountOf(I));
    });
    return W.Rows;
  }
  int64_t Lookup(const TWorkload& W) override {
    TKestrelStatement S(*FDatabase, LookupOrder);
    if (W.Plan) S.ShowPlan();
    int64_t Sum = 0;
    uint64_t Allocations = 0, RowAllocations = 0;
    for (int32_t I = 0; I < W.Lookups; ++I) {
      S.Param(0).SetAsInteger(W.LookupKey(I));
      if (I == 1) {
        Allocations = AllocationCount;
        RowAllocations = RowAllocationCount;
      }
      Sum += S.Sum();
    }
    if (W.Lookups > 1) {
      FAllocationsPerLookup = static_cast<double>(AllocationCount - Allocations) / (W.Lookups - 1);
      FRowAllocationsPerLookup = static_cast<double>(RowAllocationCount - RowAllocations) / (W.Lookups - 1);
    }
    return Sum;
  }
  // Heap allocations per lookup of the last lookup step, its first lookup left out; and of them, those
  // of the row this program makes for each result (a caller's own, outside the engine's lookup).
  double AllocationsPerLookup() const { return FAllocationsPerLookup; }
  double RowAllocationsPerLookup() const { return FRowAllocationsPerLookup; }
  int64_t Range(const TWorkload& W) override { return Ranges(RangeOrders, W, 0, 10); }
  int64_t Join(const TWorkload& W) override {
    return Ranges((std::string(JoinOrders) + (W.JoinHint ? KestrelJoinHint : "")).c_str(), W, 4, 5);
  }
  int64_t GroupBy(const TWorkload& W) override { return SumOnce(GroupOrders, W); }
  int64_t Update(const TWorkload& W) override {
    TKestrelStatement S(*FDatabase, UpdateOrders);
    S.Param(0).SetAsInteger(W.RangeLow(5));
    S.Param(1).SetAsInteger(W.RangeHigh(5));
    FDatabase->StartTransaction({}, -1);
    S.Run();
    FDatabase->Commit(false, false);
    return 0;
  }
  int64_t Total() override { return TKestrelStatement(*FDatabase, TotalAmount).Sum(); }
  void CreateCommaTables() override {
    for (int32_t T = 1; T <= CommaTables; ++T) {
      TKestrelStatement(*FDatabase, CreateCommaTable(T).c_str()).Run();
      InsertRows(InsertCommaRow(T).c_str(), CommaRows, CommaRows, [T](TKestrelStatement& S, int32_t I) {
        S.Param(0).SetAsInteger(I);
        S.Param(1).SetAsInteger(I * T);
      });
    }
  }
  int64_t CommaJoin(const TWorkload& W) override { return SumOnce(kvr::test::CommaJoin().c_str(), W); }
  int64_t OnJoin(const TWorkload& W) override { return SumOnce(kvr::test::OnJoin().c_str(), W); }
  void CreateCatalogTables() override {
    for (int32_t T = 1; T <= CatalogTables; ++T) TKestrelStatement(*FDatabase, CreateCatalogTable(T).c_str()).Run();
  }
  int64_t CatalogColumns() override {
    TKestrelStatement S(*FDatabase, "SELECT TableName, Name FROM Information.TableColumns");
    return S.CountRows([](const std::u16string& Table) { return Table.rfind(u"Cat", 0) == 0; });
  }

 private:
  // Rows runs of SQL in transactions of Batch rows, each committed (flushed when the session flushes
  // its writes).
  void InsertRows(const char* SQL, int32_t Rows, int32_t Batch,
                  const std::function<void(TKestrelStatement&, int32_t)>& Bind) {
    TKestrelStatement S(*FDatabase, SQL);
    for (int32_t First = 1; First <= Rows; First += Batch) {
      FDatabase->StartTransaction({}, -1);
      for (int32_t I = First; I < First + Batch && I <= Rows; ++I) {
        Bind(S, I);
        S.Run();
      }
      FDatabase->Commit(false, false);
    }
  }
  // One statement prepared, run once and freed (its plan printed when asked).
  int64_t SumOnce(const char* SQL, const TWorkload& W) {
    TKestrelStatement S(*FDatabase, SQL);
    if (W.Plan) S.ShowPlan();
    return S.Sum();
  }
  int64_t Ranges(const char* SQL, const TWorkload& W, int32_t From, int32_t To) {
    TKestrelStatement S(*FDatabase, SQL);
    if (W.Plan) S.ShowPlan();
    int64_t Sum = 0;
    for (int32_t R = From; R < To; ++R) {
      S.Param(0).SetAsInteger(W.RangeLow(R));
      S.Param(1).SetAsInteger(W.RangeHigh(R));
      Sum += S.Sum();
    }
    return Sum;
  }

  TKVREngineManager FEngine;
  std::unique_ptr<TWorkloadSession> FSession;
  TKVRDatabaseManager* FDatabase = nullptr;
  double FAllocationsPerLookup = 0;
  double FRowAllocationsPerLookup = 0;
};

// ---- SQLite ----

class TSQLiteSide : public TSide {
 public:
  explicit TSQLiteSide(bool Flush) { FDb.Exec(Flush ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF"); }
  void Create() override {
    for (const char* SQL : {CreateCustomers, CreateProducts, CreateOrders, CreateOrdersIndex}) FDb.Exec(SQL);
  }
  int64_t Insert(const TWorkload& W) override {
    InsertRows(InsertCustomer, W.Customers(), W.Batch, [](sqlite3_stmt* S, int32_t I) {
      sqlite3_bind_int(S, 1, I);
      sqlite3_bind_int(S, 2, I % 10);
    });
    InsertRows(InsertProduct, W.Products, W.Batch, [](sqlite3_stmt* S, int32_t I) {
      sqlite3_bind_int(S, 1, I);
      sqlite3_bind_int(S, 2, I % 7);
    });
    InsertRows(InsertOrder, W.Rows, W.Batch, [&W](sqlite3_stmt* S, int32_t I) {
      sqlite3_bind_int(S, 1, I);
      sqlite3_bind_int(S, 2, W.CustomerOf(I));
      sqlite3_bind_int(S, 3, W.ProductOf(I));
      sqlite3_bind_int(S, 4, W.AmountOf(I));
    });
    return W.Rows;
  }
  int64_t Lookup(const TWorkload& W) override {
    sqlite3_stmt* S = FDb.Prepare(LookupOrder);
    int64_t Sum = 0;
    for (int32_t I = 0; I < W.Lookups; ++I) {
      sqlite3_bind_int(S, 1, W.LookupKey(I));
      Sum += SumRows(S);
    }
    return Sum;
  }
  int64_t Range(const TWorkload& W) override { return Ranges(RangeOrders, W, 0, 10); }
  int64_t Join(const TWorkload& W) override { return Ranges(JoinOrders, W, 4, 5); }
  int64_t GroupBy(const TWorkload&) override { return SumRows(FDb.Prepare(GroupOrders)); }
  int64_t Update(const TWorkload& W) override {
    sqlite3_stmt* S = FDb.Prepare(UpdateOrders);
    sqlite3_bind_int(S, 1, W.RangeLow(5));
    sqlite3_bind_int(S, 2, W.RangeHigh(5));
    FDb.Exec("BEGIN");
    if (sqlite3_step(S) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(FDb.Handle()));
    sqlite3_reset(S);
    FDb.Exec("COMMIT");
    return 0;
  }
  int64_t Total() override { return SumRows(FDb.Prepare(TotalAmount)); }
  void CreateCommaTables() override {
    for (int32_t T = 1; T <= CommaTables; ++T) {
      FDb.Exec(CreateCommaTable(T));
      InsertRows(InsertCommaRow(T).c_str(), CommaRows, CommaRows, [T](sqlite3_stmt* S, int32_t I) {
        sqlite3_bind_int(S, 1, I);
        sqlite3_bind_int(S, 2, I * T);
      });
    }
  }
  int64_t CommaJoin(const TWorkload&) override { return SumRows(FDb.Prepare(kvr::test::CommaJoin())); }
  int64_t OnJoin(const TWorkload&) override { return SumRows(FDb.Prepare(kvr::test::OnJoin())); }
  void CreateCatalogTables() override {
    for (int32_t T = 1; T <= CatalogTables; ++T) FDb.Exec(CreateCatalogTable(T));
  }
  int64_t CatalogColumns() override {
    sqlite3_stmt* S = FDb.Prepare(
        "SELECT m.name, p.name FROM sqlite_master m, pragma_table_info(m.name) p WHERE m.type = 'table'");
    int64_t Count = 0;
    while (sqlite3_step(S) == SQLITE_ROW)
      if (std::string(reinterpret_cast<const char*>(sqlite3_column_text(S, 0))).rfind("Cat", 0) == 0) ++Count;
    sqlite3_reset(S);
    return Count;
  }

 private:
  void InsertRows(const char* SQL, int32_t Rows, int32_t Batch, const std::function<void(sqlite3_stmt*, int32_t)>& Bind) {
    sqlite3_stmt* S = FDb.Prepare(SQL);
    for (int32_t First = 1; First <= Rows; First += Batch) {
      FDb.Exec("BEGIN");
      for (int32_t I = First; I < First + Batch && I <= Rows; ++I) {
        Bind(S, I);
        if (sqlite3_step(S) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(FDb.Handle()));
        sqlite3_reset(S);
      }
      FDb.Exec("COMMIT");
    }
  }
  // Every column of every row summed; the statement is reset.
  static int64_t SumRows(sqlite3_stmt* S) {
    int64_t Sum = 0;
    const int Columns = sqlite3_column_count(S);
    while (sqlite3_step(S) == SQLITE_ROW)
      for (int C = 0; C < Columns; ++C) Sum += sqlite3_column_int64(S, C);
    sqlite3_reset(S);
    return Sum;
  }
  int64_t Ranges(const char* SQL, const TWorkload& W, int32_t From, int32_t To) {
    sqlite3_stmt* S = FDb.Prepare(SQL);
    int64_t Sum = 0;
    for (int32_t R = From; R < To; ++R) {
      sqlite3_bind_int(S, 1, W.RangeLow(R));
      sqlite3_bind_int(S, 2, W.RangeHigh(R));
      Sum += SumRows(S);
    }
    return Sum;
  }

  TSQLiteDatabase FDb{true};
};

// ---- The run ----

struct TStep {
  const char* Name;
  const char* Text;
  std::function<int64_t(TSide&, const TWorkload&)> Work;
};

// Switches a waiting `perf record` on and off around Kestrel's steps (see the top of the file).
void ProfileControl(const char* Command) {
  static std::FILE* Control = [] {
    const char* Name = std::getenv("KVR_PERF_CONTROL");
    return Name == nullptr ? nullptr : std::fopen(Name, "w");
  }();
  if (Control == nullptr) return;
  std::fputs(Command, Control);
  std::fflush(Control);
}

double Seconds(const std::function<void()>& Work) {
  const auto Start = std::chrono::steady_clock::now();
  Work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

int32_t CountArgument(const char* Text, const char* Name) {
  char* End = nullptr;
  const long Value = std::strtol(Text, &End, 10);
  if (*End != '\0' || Value < 1 || Value > 100000000) throw std::runtime_error(std::string("bad count for ") + Name);
  return static_cast<int32_t>(Value);
}

bool RunOnce(const TWorkload& W);

int Run(int argc, char** argv) {
  TWorkload W;
  std::string Flush = "both";
  std::string Caches = "both";
  for (int I = 1; I < argc; ++I) {
    const std::string Arg = argv[I];
    if (I + 1 >= argc) throw std::runtime_error("missing value after " + Arg);
    const char* Value = argv[++I];
    if (Arg == "--rows")
      W.Rows = CountArgument(Value, "--rows");
    else if (Arg == "--lookups")
      W.Lookups = CountArgument(Value, "--lookups");
    else if (Arg == "--batch")
      W.Batch = CountArgument(Value, "--batch");
    else if (Arg == "--only")
      W.Only = Value;
    else if (Arg == "--plan")
      W.Plan = std::string(Value) != "0";
    else if (Arg == "--flush")
      Flush = Value;
    else if (Arg == "--joinhint") {
      if (std::string(Value) != "on" && std::string(Value) != "off")
        throw std::runtime_error("--joinhint takes on or off");
      W.JoinHint = std::string(Value) == "on";
    }
    else if (Arg == "--caches")
      Caches = Value;
    else
      throw std::runtime_error("unknown option " + Arg);
  }
  if (W.Rows < 10) throw std::runtime_error("--rows must be at least 10");
  if (Flush != "on" && Flush != "off" && Flush != "both") throw std::runtime_error("--flush takes on, off or both");
  if (Caches != "default" && Caches != "large" && Caches != "both")
    throw std::runtime_error("--caches takes default, large or both");
  bool Agree = true;
  for (const bool Large : {false, true}) {
    if (Caches == (Large ? "default" : "large")) continue;
    for (const bool Flushed : {true, false}) {
      if (Flush == (Flushed ? "off" : "on")) continue;
      W.Flush = Flushed;
      W.LargeCaches = Large;
      Agree = RunOnce(W) && Agree;
    }
  }
  return Agree ? 0 : 1;
}

bool RunOnce(const TWorkload& W) {

  const std::vector<TStep> Steps = {
      {"insert", "bulk insert", [](TSide& S, const TWorkload& W) { return S.Insert(W); }},
      {"lookup", "point lookups by primary key", [](TSide& S, const TWorkload& W) { return S.Lookup(W); }},
      {"range", "range scans (10 x 10%)", [](TSide& S, const TWorkload& W) { return S.Range(W); }},
      {"join", "3-table join over 10%", [](TSide& S, const TWorkload& W) { return S.Join(W); }},
      {"groupby", "GROUP BY over all orders", [](TSide& S, const TWorkload& W) { return S.GroupBy(W); }},
      {"update", "UPDATE of 10% of the orders", [](TSide& S, const TWorkload& W) { return S.Update(W); }},
      {"comma", "7 ten-row tables, comma join", [](TSide& S, const TWorkload& W) { return S.CommaJoin(W); }},
      {"joinon", "7 ten-row tables, JOIN ... ON", [](TSide& S, const TWorkload& W) { return S.OnJoin(W); }},
      {"catalog", "columns of 150 tables listed", [](TSide& S, const TWorkload&) { return S.CatalogColumns(); }},
  };
  if (!W.Only.empty() && std::none_of(Steps.begin(), Steps.end(), [&](const TStep& S) { return W.Only == S.Name; }))
    throw std::runtime_error("unknown step " + W.Only);

  TScratchFolder Folder;
  TKestrelSide Kestrel(Folder.Path(), W.Flush);
  TSQLiteSide SQLite(W.Flush);
  Kestrel.Create(W.LargeCaches);
  SQLite.Create();

  std::printf("Workload: %d orders, %d customers, %d products; %d lookups; inserts committed every %d rows.\n",
              W.Rows, W.Customers(), W.Products, W.Lookups, W.Batch);
  if (W.Flush)
    std::printf("Durability: every commit flushed to disk (SQLite synchronous=FULL, rollback journal; Kestrel "
                "FlushWrites on).\n");
  else
    std::printf("Durability: no commit flushed (SQLite synchronous=OFF, rollback journal; Kestrel FlushWrites "
                "off).\n");
  if (W.LargeCaches)
    std::printf("Settings: Kestrel's three tables%s; SQLite's defaults.\n", KestrelCacheSettings);
  else
    std::printf("Settings: defaults on both sides (no cache size, page size or BatchSize set).\n");
  if (W.JoinHint)
    std::printf("Hints: Kestrel's 3-table join ends in%s.\n\n", KestrelJoinHint);
  else
    std::printf("Hints: none (Kestrel's 3-table join in the default join order).\n\n");
  std::printf("%-32s %12s %12s %8s\n", "step", "Kestrel ms", "SQLite ms", "ratio");
  bool Agree = true;
  bool CommaTablesMade = false;
  for (const TStep& Step : Steps) {
    const bool Timed = W.Only.empty() || W.Only == Step.Name;
    if (!Timed && std::string(Step.Name) != "insert") continue;
    int64_t Ours = 0, Theirs = 0;
    if (Timed && !CommaTablesMade && (std::string(Step.Name) == "comma" || std::string(Step.Name) == "joinon")) {
      Kestrel.CreateCommaTables();
      SQLite.CreateCommaTables();
      CommaTablesMade = true;
    }
    if (Timed && std::string(Step.Name) == "catalog") {
      Kestrel.CreateCatalogTables();
      SQLite.CreateCatalogTables();
    }
    if (Timed) ProfileControl("enable\n");
    const double KestrelSeconds = Seconds([&] { Ours = Step.Work(Kestrel, W); });
    if (Timed) ProfileControl("disable\n");
    const double SQLiteSeconds = Seconds([&] { Theirs = Step.Work(SQLite, W); });
    if (std::string(Step.Name) == "update") {
      Ours = Kestrel.Total();
      Theirs = SQLite.Total();
    }
    if (!Timed) continue;
    std::printf("%-32s %12.1f %12.1f %8.2f\n", Step.Text, KestrelSeconds * 1000, SQLiteSeconds * 1000,
                KestrelSeconds / SQLiteSeconds);
    if (std::string(Step.Name) == "lookup") {
      std::printf("%-32s %12.1f\n", "  heap allocations per lookup", Kestrel.AllocationsPerLookup());
      std::printf("%-32s %12.1f\n", "    of them the caller's row", Kestrel.RowAllocationsPerLookup());
    }
    if (Ours != Theirs) {
      std::fprintf(stderr, "%s: Kestrel's checksum %lld differs from SQLite's %lld\n", Step.Name,
                   static_cast<long long>(Ours), static_cast<long long>(Theirs));
      Agree = false;
    }
  }
  std::printf("\n");
  return Agree;
}

}  // namespace
}  // namespace kvr::test

int main(int argc, char** argv) {
  try {
    return kvr::test::Run(argc, argv);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "kvrworkload_bench: %s\n", E.what());
    return 2;
  }
}
