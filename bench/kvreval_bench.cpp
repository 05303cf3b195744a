// Evaluating a WHERE condition once per row, the path every filtered scan takes, beside SQLite
// filtering the same rows with the same condition; and an IN over 1,000 constants.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/bench_rows.h"
#include "engine/base/kvrstring.h"
#include "engine/values/kvrcontained.h"
#include "engine/values/kvreval.h"
#include "engine/values/kvrexpr.h"

namespace kvr {
namespace {

using namespace test;

constexpr int32_t NumRows = 10000;

// A column reference whose value the scan fills; Value receives it.
TToken Column(int32_t DataType, TKVRValue*& Value) {
  auto T = NewToken(ttCOLUMNREF, toNONE, DataType);
  auto V = std::make_unique<TKVRContainedValue>(csUnicode);
  V->SetDataType(DataType);
  Value = V.get();
  T->SetValue(std::move(V));
  return T;
}

struct TRows {
  std::vector<int32_t> X;
  std::vector<std::u16string> Name;
};
const TRows& Rows() {
  static const TRows Result = [] {
    TRows R;
    for (int32_t I = 0; I < NumRows; ++I) {
      R.X.push_back(I % 97);
      R.Name.push_back(WhereNames[I % 5]);
    }
    return R;
  }();
  return Result;
}

// (x + 1) * 2 > 5 AND name LIKE 'a%'
void BM_EvaluateWhere(benchmark::State& State) {
  TKVRValue* X = nullptr;
  TKVRValue* Name = nullptr;
  auto Arithmetic =
      Binary(toGT,
             Binary(toMUL, Binary(toADD, Column(dtInteger, X), Constant(dtInteger, u"1"), dtInteger),
                    Constant(dtInteger, u"2"), dtInteger),
             Constant(dtInteger, u"5"), dtBoolean);
  auto Like = NewToken(ttEXTBINARY, toLIKE, dtBoolean);
  Like->AddArgument(Column(dtCharacter, Name));
  Like->AddArgument(Constant(dtCharacter, u"a%"));
  TToken Root = Binary(toAND, std::move(Arithmetic), std::move(Like), dtBoolean);
  TKVRExprEvaluator Evaluator(csUnicode);
  const TRows& Data = Rows();
  int64_t Matches = 0;
  for (auto _ : State) {
    for (int32_t I = 0; I < NumRows; ++I) {
      X->SetAsInteger(Data.X[static_cast<size_t>(I)]);
      Name->SetAsString(Data.Name[static_cast<size_t>(I)]);
      Evaluator.Evaluate(Root.get());
      if (Root->Value()->AsBoolean()) ++Matches;
    }
  }
  benchmark::DoNotOptimize(Matches);
  State.SetItemsProcessed(State.iterations() * NumRows);
}
BENCHMARK(BM_EvaluateWhere);

// The same condition over the same rows in SQLite (an in-memory table scanned per iteration).
void BM_SQLiteWhere(benchmark::State& State) {
  SQLiteCountWhere(State, NumRows);
}
BENCHMARK(BM_SQLiteWhere);

// x IN (1,000 constants): sorted once, then one search by halving per row.
void BM_EvaluateInList(benchmark::State& State) {
  TKVRValue* X = nullptr;
  auto In = NewToken(ttEXTBINARY, toIN, dtBoolean);
  In->AddArgument(Column(dtInteger, X));
  for (int32_t I = 0; I < 1000; ++I)
    In->AddArgument(Constant(dtInteger, IntegerToStr((I * 7919) % 1000 * 3)));
  TKVRExprEvaluator Evaluator(csUnicode);
  int64_t Matches = 0;
  int32_t Row = 0;
  for (auto _ : State) {
    X->SetAsInteger(Row++ % 3000);
    Evaluator.Evaluate(In.get());
    if (In->Value()->AsBoolean()) ++Matches;
  }
  benchmark::DoNotOptimize(Matches);
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_EvaluateInList);

}  // namespace
}  // namespace kvr
