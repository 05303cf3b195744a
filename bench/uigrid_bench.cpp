// The data grid's snapshot: 20,000 rows of 10 columns of an in-memory data set walked into the view.
// Runs the widget layer under the offscreen platform, through the widget benchmarks' main.
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbdatasource.h"
#include "platform/data/dbfields.h"
#include "platform/ui/grid/uigrid.h"
#include "platform/ui/uiforms.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace kvr;

namespace {

// Fills a client data set once, links it through a data source to a grid's view, and then times
// only the view's refresh. The column count, the field types and the values written per row all
// hang on the same column index, so those loops change together.
void BM_Snapshot20000x10(benchmark::State& State) {
  TForm Form(nullptr);
  auto* Data = Make<TClientDataSet>(&Form);
  for (int32_t C = 0; C < 10; ++C) {
    const std::string Name = "F" + std::to_string(C);
    // The remainder by 3 picks the type: columns 0, 3, 6 and 9 are text, 1, 4 and 7 integer, the
    // rest float. The row loop below repeats this test and must agree with it.
    Data->FieldDefs().Add(std::u16string(Name.begin(), Name.end()), C % 3 == 0 ? ftString : (C % 3 == 1 ? ftInteger : ftFloat), 20);
  }
  Data->CreateDataSet();
  Data->DisableControls();
  for (int32_t R = 0; R < 20000; ++R) {
    Data->Append();
    for (int32_t C = 0; C < 10; ++C) {
      TField* F = Data->Fields(C);
      if (C % 3 == 0) F->SetAsString(u"Row text " + std::u16string(1, static_cast<char16_t>(u'a' + R % 26)));
      else if (C % 3 == 1) F->SetAsInteger(R * C);
      else F->SetAsFloat(R * 0.5 + C);
    }
    Data->Post();
  }
  Data->EnableControls();
  auto* Source = Make<TDataSource>(&Form);
  Source->SetDataSet(Data);
  auto* Grid = Make<TGrid>(&Form);
  Grid->SetParent(&Form);
  Grid->View().SetDataSource(Source);
  Grid->View().CreateAllColumns();
  for (auto _ : State) {
    Grid->View().Refresh();
    benchmark::DoNotOptimize(Grid->View().RecordCount());
  }
  // Items are rows, not cells.
  State.SetItemsProcessed(State.iterations() * 20000);
}
BENCHMARK(BM_Snapshot20000x10)->Unit(benchmark::kMillisecond);

}  // namespace
