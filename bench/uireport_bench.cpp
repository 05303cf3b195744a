// The report engine: 10,000 rows of an in-memory data set prepared into 250 pages and written as a
// PDF, and the preparation alone. The print service needs an application under the offscreen
// platform, through the widget benchmarks' main.
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/report/report.h"

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>

using namespace kvr;

namespace {

// Times report preparation alone and preparation followed by PDF export, both on one shared report
// fed from a data set filled beforehand. Pages depends on Rows and the template's heights: 277 - 9
// - 8 leaves 260 mm, 260 / 6.4 gives 40 whole rows, and 10000 / 40 is 250. Change one and the page
// check in both benchmarks needs the new count.
constexpr int32_t Rows = 10000, Pages = 250;

// 40 rows a page: 277 mm of an A4 page less header and footer, 6.4 mm a row.
const char16_t* const Template = uR"(<KvrReport Version="1" Name="Bench">
  <Band Kind="PageHeader" Height="9"><Text Name="H" Width="80" Height="6" Text="Customer" Bold="1"/></Band>
  <Band Kind="MasterData" Height="6.4" DataSet="frDB">
    <Text Name="N" Width="80" Height="5" Text='[frDB."Name"]'/>
    <Text Name="R" Left="85" Width="30" Height="5" Text='[frDB."Region"]'/>
    <Text Name="A" Left="120" Width="40" Height="5" Text='[frDB."Amount"]' Format="#,##0.00" Align="Right"/>
  </Band>
  <Band Kind="PageFooter" Height="8"><Text Name="P" Width="180" Height="5" Text="Page [Page#] of [TotalPages#]" Align="Center"/></Band>
</KvrReport>)";

struct TFixture {
  TFixture() {
    Data.FieldDefs().Add(u"Name", ftString, 30);
    Data.FieldDefs().Add(u"Region", ftString, 10);
    Data.FieldDefs().Add(u"Amount", ftFloat);
    Data.CreateDataSet();
    for (int32_t I = 0; I < Rows; ++I) {
      Data.Append();
      Data.FieldByName(u"Name")->SetAsString(u"Customer " + Utf8ToUtf16(std::to_string(I)));
      Data.FieldByName(u"Region")->SetAsString(I % 2 ? u"North" : u"South");
      Data.FieldByName(u"Amount")->SetAsFloat(I * 1.25);
      Data.Post();
    }
    Link.SetDataSet(&Data);
    Report.AddDataSet(Link);
    Report.LoadFromString(Template);
  }
  // Members are destroyed in reverse order, so the report and the link go before the data set they
  // were given.
  TClientDataSet Data{nullptr};
  TReportDBDataSet Link;
  TReport Report;
};

// Built on the first call; both benchmarks fetch it before their loops, which keeps the filling
// out of the timing.
TFixture& Fixture() {
  static TFixture F;
  return F;
}

void BM_Prepare10000Rows(benchmark::State& State) {
  TReport& Report = Fixture().Report;
  for (auto _ : State) {
    Report.PrepareReport();
    // A wrong page count marks the run as an error, so a changed layout can't pass for a change in
    // speed.
    if (Report.PageCount() != Pages) State.SkipWithError("unexpected page count");
  }
  State.SetItemsProcessed(State.iterations() * Rows);
}
BENCHMARK(BM_Prepare10000Rows)->Unit(benchmark::kMillisecond);

void BM_Pdf10000Rows250Pages(benchmark::State& State) {
  TReport& Report = Fixture().Report;
  // mkdtemp replaces the X's in place, so this must be a writable array.
  char Folder[] = "/tmp/kvrbenchXXXXXX";
  if (mkdtemp(Folder) == nullptr) {
    State.SkipWithError("no temporary folder");
    return;
  }
  const std::string Path = std::string(Folder) + "/bench.pdf";
  TReportPdfExport Export;
  Export.FileName = Utf8ToUtf16(Path);
  for (auto _ : State) {
    // Preparation is timed here too; the export's own cost is the difference from the benchmark
    // above.
    Report.PrepareReport();
    Export.Export(Report);
    if (Report.PageCount() != Pages) State.SkipWithError("unexpected page count");
  }
  // The file goes first, because rmdir removes only an empty folder.
  unlink(Path.c_str());
  rmdir(Folder);
  State.SetItemsProcessed(State.iterations() * Rows);
}
BENCHMARK(BM_Pdf10000Rows250Pages)->Unit(benchmark::kMillisecond);

}  // namespace
