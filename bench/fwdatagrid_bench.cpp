// The framework data grid over a 100,000-row, 10-column engine table: the time to the first paint
// (query open, columns typed, snapshot, paint) with the resident memory it added, Ctrl+End from the
// top, 200 Page Downs, and the quick filter run and cleared. Targets in the release build: first
// paint within 2 s, each move within 50 ms, growth within 100 MB. Runs under the offscreen platform
// through the widget benchmarks' main; the table lives in a scratch folder removed at the end.
#include "framework/controls/fwdatagrid.h"
#include "framework/controls/fwgridfilter.h"
#include "framework/data/fwquery.h"
#include "platform/data/dbparams.h"
#include "platform/ui/grid/uigrid.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uigraphics.h"
#include "platform/ui/uipictures.h"
#include "tests/components/kvrcompprogram.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

using namespace kvr;

namespace {

// Both the number of rows inserted and the count the first-paint benchmark expects the grid to
// show.
constexpr int32_t Rows = 100000;
// The CREATE DATABASE statement below spells this name out again, so the two must change together.
constexpr std::u16string_view GridDatabase = u"GridBench";

// Resident memory in bytes, from the kernel's page counts.
double ResidentBytes() {
  long Pages = 0, Resident = 0;
  if (FILE* F = std::fopen("/proc/self/statm", "r")) {
    // The first field, the total size, is read only to reach the second, the resident pages. A
    // failed open or a short read leaves 0.
    if (std::fscanf(F, "%ld %ld", &Pages, &Resident) != 2) Resident = 0;
    std::fclose(F);
  }
  // With pages of 4,096 bytes, for example, 25,600 resident pages give 104,857,600 bytes, which is
  // 100 MB as GrowthMB counts it.
  return static_cast<double>(Resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// The table, made once per run.
struct TGridTable {
  std::string Folder;
  std::unique_ptr<test::TComponentsProgram> Program;
  TKVRDatabase* Database = nullptr;
  TGridTable() {
    const char* Temp = std::getenv("TMPDIR");
    Folder = std::string(Temp != nullptr ? Temp : "/tmp") + "/fwdatagrid." + std::to_string(getpid());
    std::filesystem::remove_all(Folder);
    Program = std::make_unique<test::TComponentsProgram>(Folder);
    DefaultSession()->Execute(Utf8ToUtf16("CREATE DATABASE GridBench PATH '" + Folder + "/grid'"));
    Database = Program->OpenDatabase(GridDatabase);
    Database->Execute(u"CREATE TABLE Orders (ID INTEGER NOT NULL, Name VARCHAR(40), Town VARCHAR(30), Qty INTEGER, "
                      u"Price FLOAT, Amount FLOAT, Placed DATE, Code VARCHAR(10), StatusID INTEGER, "
                      u"Note VARCHAR(60), PRIMARY KEY (ID))");
    auto* Insert = Program->On<TKVRQuery>(GridDatabase);
    Insert->SetSQLText(u"INSERT INTO Orders VALUES (:ID, :Name, :Town, :Qty, :Price, :Amount, :Placed, :Code, "
                       u":StatusID, :Note)");
    constexpr int32_t Batch = 5000;
    for (int32_t I = 1; I <= Rows; ++I) {
      // Transactions open at rows 1, 5001, 10001 and so on, and commit at 5000, 10000 and so on:
      // 20 in all. The test for the last row commits a shorter final batch if Rows stops being a
      // multiple. Batch must stay above 1, since I % 1 never equals 1.
      if (I % Batch == 1) Database->StartTransaction(TKVRStringsArray{}, -1);
      Insert->ParamByName(u"ID")->SetAsInteger(I);
      Insert->ParamByName(u"Name")->SetAsString(u"Customer " + Utf8ToUtf16(std::to_string(I % 997)));
      // Every third row is Kandy, 33,333 of the 100,000; the quick-filter benchmark types this
      // town's name.
      Insert->ParamByName(u"Town")->SetAsString(I % 3 == 0 ? u"Kandy" : u"Galle");
      Insert->ParamByName(u"Qty")->SetAsInteger(I % 50);
      Insert->ParamByName(u"Price")->SetAsFloat(1.5 + I % 100);
      // Quantity times price, repeating the two expressions above: row 7 has 7 at 8.5, so 59.5.
      Insert->ParamByName(u"Amount")->SetAsFloat((I % 50) * (1.5 + I % 100));
      Insert->ParamByName(u"Placed")->SetAsDate(45000 + I % 365);
      Insert->ParamByName(u"Code")->SetAsString(u"C" + Utf8ToUtf16(std::to_string(I % 10000)));
      Insert->ParamByName(u"StatusID")->SetAsInteger(I % 4);
      Insert->ParamByName(u"Note")->SetAsString(u"Ordered by post");
      Insert->ExecSQL();
      if (I % Batch == 0 || I == Rows) Database->Commit(false);
    }
  }
  ~TGridTable() {
    // Reset by hand because members are destroyed only after this body, which would delete the
    // folder while the database was still open.
    Program.reset();
    std::filesystem::remove_all(Folder);
  }
};

TGridTable& Table() {
  // Filled on the first call. Each benchmark calls this before its loop, so the inserts are never
  // timed and the database exists before a grid queries it.
  static TGridTable T;
  return T;
}

// A grid on a form over its own query of every row, open and painted.
struct TOpenGrid {
  // The one owning pointer; the grid and the query are made with the form as their owner and are
  // not freed separately.
  std::unique_ptr<TForm> Form = std::make_unique<TForm>(nullptr);
  TfwDataGrid* Grid = nullptr;
  TfwQuery* Query = nullptr;
  TOpenGrid() {
    Form->SetBounds(0, 0, 1000, 700);
    Grid = Make<TfwDataGrid>(Form.get());
    Query = Make<TfwQuery>(Form.get());
    Query->SetDatabaseName(GridDatabase);
    Query->SetSQLText(u"SELECT * FROM Orders ORDER BY ID");
    // Attached before the query opens, so the grid is already in place when the rows arrive.
    Grid->SetQ(Query);
    Query->Open();
    Paint();
  }
  void Paint() {
    // Painting goes straight into a fresh bitmap without waiting for the event loop, so its cost,
    // the bitmap's included, falls inside the caller's timing.
    TBitmap Picture(Grid->Grid().Width(), Grid->Grid().Height());
    Grid->Grid().PaintTo(Picture.Canvas());
  }
};

void BM_GridFirstPaint(benchmark::State& State) {
  Table();
  double Growth = 0;
  for (auto _ : State) {
    const double Before = ResidentBytes();
    {
      TOpenGrid Open;
      if (Open.Grid->View().RecordCount() != Rows) State.SkipWithError("not every row was read");
      // Read while the grid is still alive, so its rows are counted. Each iteration overwrites the
      // last, and later ones may reuse memory the process kept, so the figure can differ from a
      // first opening's.
      Growth = ResidentBytes() - Before;
      // Paused inside the block, so that the grid's destruction at the closing brace is not timed.
      State.PauseTiming();
    }
    State.ResumeTiming();
  }
  State.counters["GrowthMB"] = Growth / (1024.0 * 1024.0);
}
BENCHMARK(BM_GridFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GridCtrlEnd(benchmark::State& State) {
  Table();
  TOpenGrid Open;
  TGrid& G = Open.Grid->Grid();
  for (auto _ : State) {
    G.ChildKeyDown(VK_END, TShiftState{ssCtrl});
    Open.Paint();
    State.PauseTiming();
    // Back to the top off the clock, so that every Ctrl+End crosses the whole table.
    G.ChildKeyDown(VK_HOME, TShiftState{ssCtrl});
    State.ResumeTiming();
  }
}
BENCHMARK(BM_GridCtrlEnd)->Unit(benchmark::kMillisecond);

void BM_Grid200PageDowns(benchmark::State& State) {
  Table();
  TOpenGrid Open;
  TGrid& G = Open.Grid->Grid();
  for (auto _ : State) {
    // From the top, 200 moves stop short of the last row as long as a page holds fewer than 500
    // rows.
    for (int32_t I = 0; I < 200; ++I) {
      G.ChildKeyDown(VK_NEXT, {});
      Open.Paint();
    }
    State.PauseTiming();
    G.ChildKeyDown(VK_HOME, TShiftState{ssCtrl});
    State.ResumeTiming();
  }
  // The rate is moves per second, and inverting it gives seconds per move: 10 iterations in 4 s
  // are 2,000 moves, 500 a second, so 0.002 s or 2 ms each.
  State.counters["PerMoveMs"] =
      benchmark::Counter(static_cast<double>(State.iterations()) * 200, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Grid200PageDowns)->Unit(benchmark::kMillisecond);

void BM_GridQuickFilter(benchmark::State& State) {
  Table();
  TOpenGrid Open;
  TfwGridFilterPanel* Panel = Open.Grid->FilterEditPanel();
  for (auto _ : State) {
    Panel->EnterEdit(nullptr);
    Panel->SearchEdit->SetText(u"kandy");
    Panel->RunFilter();
    Open.Paint();
    benchmark::DoNotOptimize(Open.Grid->View().RecordCount());
    // Timed along with the filtering, and needed so that the next iteration filters the full table
    // again.
    Panel->ClearFilter();
  }
}
BENCHMARK(BM_GridQuickFilter)->Unit(benchmark::kMillisecond);

}  // namespace
