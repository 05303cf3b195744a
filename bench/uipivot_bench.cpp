// The pivot cube's build over 100,000 order rows of an in-memory data set (a text, a date split in
// three, two measures), and a customer-by-year slice computed from it.
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtldatetime.h"
#include "platform/ui/pivot/pivotcube.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace kvr;

namespace {

// Generates the order rows once, on the first call, and hands the same data set to both
// benchmarks. One benchmark times the cube's build; the other builds its cube before the loop and
// times only the slice. MakeCube gives both the same dimensions and measures.
TClientDataSet& Orders() {
  static TClientDataSet* Data = [] {
    auto* D = new TClientDataSet(nullptr);
    D->FieldDefs().Add(u"Customer", ftString, 20);
    D->FieldDefs().Add(u"OrderDate", ftDate);
    D->FieldDefs().Add(u"Amount", ftFloat);
    D->CreateDataSet();
    // The fixed seed gives the same rows in every run, so timings stay comparable.
    uint32_t Seed = 7;
    for (int32_t R = 0; R < 100000; ++R) {
      // Unsigned arithmetic wraps modulo 2^32. The first step turns 7 into 3429651764, which
      // yields Customer 77, 6 August 2024 and an amount of 492.69.
      Seed = Seed * 1103515245u + 12345u;
      D->Append();
      const std::string C = "Customer " + std::to_string((Seed >> 8) % 200);
      D->FieldByName(u"Customer")->SetAsString(std::u16string(C.begin(), C.end()));
      // Days stop at 28, so each generated date exists in every month, February included.
      D->FieldByName(u"OrderDate")->SetAsDateTime(EncodeDate(2020 + static_cast<int32_t>(Seed % 5), 1 + static_cast<int32_t>((Seed >> 4) % 12), 1 + static_cast<int32_t>((Seed >> 12) % 28)));
      D->FieldByName(u"Amount")->SetAsFloat(static_cast<double>((Seed >> 10) % 100000) / 100.0);
      D->Post();
    }
    D->First();
    return D;
  }();
  return *Data;
}

TPivotCube MakeCube() {
  TPivotCube Cube;
  Cube.AddDimension(u"Customer");
  Cube.AddDimension(u"OrderDate");
  Cube.AddMeasure(u"Amount", u"Amount", paSum);
  Cube.AddMeasure(u"Orders", u"Amount", paCount);
  return Cube;
}

void BM_CubeBuild100000(benchmark::State& State) {
  TClientDataSet& Data = Orders();
  for (auto _ : State) {
    // A new cube per iteration keeps one build from starting on another's facts.
    TPivotCube Cube = MakeCube();
    Cube.Build(Data);
    benchmark::DoNotOptimize(Cube.FactCount());
  }
  State.SetItemsProcessed(State.iterations() * 100000);
}
BENCHMARK(BM_CubeBuild100000)->Unit(benchmark::kMillisecond);

void BM_SliceCustomerByYear100000(benchmark::State& State) {
  TPivotCube Cube = MakeCube();
  Cube.Build(Orders());
  for (auto _ : State) {
    TPivotSlice S(Cube);
    S.Rows = {u"Customer"};
    S.Columns = {u"OrderDate.Year"};
    S.Measures = {u"Amount", u"Orders"};
    S.Compute();
    benchmark::DoNotOptimize(S.RowCount());
  }
}
BENCHMARK(BM_SliceCustomerByYear100000)->Unit(benchmark::kMillisecond);

}  // namespace
