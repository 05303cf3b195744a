// The session's interpreter evaluating a WHERE condition over stored rows: the column references read
// each row's buffer in place through the evaluator context, as checks, computed columns and filters
// do. Beside it SQLite filtering the same rows with the same condition.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/bench_rows.h"
#include "engine/local/eval/kvrlocaleval.h"
#include "engine/values/kvrcolumns.h"
#include "engine/values/kvrexpr.h"
#include "engine/values/kvrrow.h"

namespace kvr {
namespace {

using namespace test;

constexpr int32_t NumRows = 10000;

// A column of the context's current row, at its position in the row.
TToken Column(int32_t DataType, int32_t Position, int32_t Length = 0) {
  auto T = NewToken(ttCOLUMNREF, toNONE, DataType, Length);
  T->SetPosition(Position);
  return T;
}

struct TTable {
  TTable() : Columns(csUnicode) {
    AddColumn(Columns, u"__RowID", dtInteger);
    AddColumn(Columns, u"x", dtInteger);
    AddColumn(Columns, u"name", dtCharacter, subVarLength, 20);
    TBenchRow Row(csUnicode, Columns);
    for (int32_t I = 0; I < NumRows; ++I) {
      auto& Buffer = Buffers.emplace_back(std::make_unique<TKVRMemoryStream>(csUnicode));
      Buffer->SetSize(Columns.RowsetRowSize());
      Row.SetBufferStream(Buffer.get());
      Row.Items(0)->SetAsInteger(I + 1);
      Row.Items(1)->SetAsInteger(I % 97);
      Row.Items(2)->SetAsString(WhereNames[I % 5]);
    }
  }
  TKVRColumns Columns;
  std::vector<std::unique_ptr<TKVRMemoryStream>> Buffers;
};

// (x + 1) * 2 > 5 AND name LIKE 'a%'
void BM_LocalEvaluateWhere(benchmark::State& State) {
  TTable Table;
  auto Arithmetic =
      Binary(toGT,
             Binary(toMUL, Binary(toADD, Column(dtInteger, 1), Constant(dtInteger, u"1"), dtInteger),
                    Constant(dtInteger, u"2"), dtInteger),
             Constant(dtInteger, u"5"), dtBoolean);
  auto Like = NewToken(ttEXTBINARY, toLIKE, dtBoolean);
  Like->AddArgument(Column(dtCharacter, 2, 20));
  Like->AddArgument(Constant(dtCharacter, u"a%"));
  TToken Root = Binary(toAND, std::move(Arithmetic), std::move(Like), dtBoolean);
  TKVRLocalExprEvaluator Evaluator(csUnicode);
  TBenchRow Row(csUnicode, Table.Columns);
  Evaluator.Context().SetCurrentRowValues(&Row);
  int64_t Matches = 0;
  for (auto _ : State) {
    for (int32_t I = 0; I < NumRows; ++I) {
      Row.SetBufferStream(Table.Buffers[static_cast<size_t>(I)].get());
      Evaluator.Evaluate(Root.get());
      if (Root->Value()->AsBoolean()) ++Matches;
    }
  }
  benchmark::DoNotOptimize(Matches);
  State.SetItemsProcessed(State.iterations() * NumRows);
}
BENCHMARK(BM_LocalEvaluateWhere);

void BM_SQLiteLocalWhere(benchmark::State& State) {
  SQLiteCountWhere(State, NumRows);
}
BENCHMARK(BM_SQLiteLocalWhere);

}  // namespace
}  // namespace kvr
