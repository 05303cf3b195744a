// Cutting a stored script into its statements and classifying each: the time per statement must stay
// flat from ten thousand to a hundred thousand statements (linear in the script).
#include "framework/controls/uSQLParser.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Count statements of the kinds a framework script holds, with brace, block and line comments.
std::u16string MakeScript(int64_t Count) {
  static const char16_t* const Statements[] = {
      u"\r\n{ the customers }\r\nCREATE TABLE \"Customers\" (ID INTEGER, Name VARCHAR(40), City VARCHAR(20))",
      u"\r\n-- one row\r\nINSERT INTO Customers VALUES (1, 'Ada', 'London')",
      u"\r\nUPDATE Customers SET City = 'Paris' /* moved */ WHERE ID = 1",
      u"\r\nDELETE FROM Orders WHERE OrderNo < 10",
      u"\r\nCREATE VIEW Big_Orders AS SELECT * FROM Orders WHERE Total > 1000",
      u"\r\nSELECT Name, City FROM Customers ORDER BY Name",
      u"\r\nROLLBACK",
  };
  std::u16string Script;
  for (int64_t I = 0; I < Count; ++I) Script.append(Statements[I % 7]).append(u"!");
  return Script;
}

void BM_SplitAndClassify(benchmark::State& State) {
  const std::u16string Script = MakeScript(State.range(0));
  for (auto _ : State) {
    const std::vector<std::u16string> Statements = kvr::SplitSQLScript(Script);
    size_t Known = 0;
    for (size_t I = 0; I < Statements.size(); ++I) {
      kvr::TfwSQLStatementData Data;
      Data.PositionID = static_cast<int32_t>(I);
      Data.SetSQLStatement(Statements[I]);
      Known += Data.SQLKind() != kvr::SfwUnknown ? 1 : 0;
    }
    benchmark::DoNotOptimize(Known);
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
  State.SetComplexityN(State.range(0));
}
BENCHMARK(BM_SplitAndClassify)->Arg(10000)->Arg(100000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

}  // namespace
