// Optimising a long WHERE condition: a chain of AND whose conditions an index meets at different
// costs, judged, reordered so the best one comes first, and balanced. The time should grow about as
// n log n with the chain's length. Beside it, whole queries through a session whose WHERE is a long
// chain over columns (a + chain compared, an AND chain), prepared and run: about linear.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/bench_rows.h"
#include "engine/sql/kvrcompiled.h"
#include "tests/base/kvr_test_process.h"
#include "tests/process/process_db.h"

namespace kvr {
namespace {

using namespace test;

// A chain built as the parser builds it (nesting to the left) over indexed columns i0, i1, ...,
// each selecting a different number of rows; the cheapest condition is somewhere in the middle.
class TChainExpr : public TKVRCompiledExpr {
 public:
  explicit TChainExpr(int32_t Terms) : FTerms(Terms) { SetCostOptimization(true); }
  ~TChainExpr() override { Clear(); }

  std::unique_ptr<TKVRExprToken> ParseTokens() override {
    TToken Chain = Term(0);
    for (int32_t I = 1; I < FTerms; ++I) Chain = Binary(toAND, std::move(Chain), Term(I), dtBoolean);
    return Chain;
  }
  int32_t GetRowSize() override { return 100; }
  int32_t GetRowCount() override { return 1000000; }
  std::u16string GetOptimizeTableName() override { return u"t"; }
  void OptimizeCondition(TKVRExprToken* Token) override {
    const int32_t Count = 1 + static_cast<int32_t>((Token->LeftToken()->ID() * 7919) % 5000);
    Token->SetOptimizeType(2);
    Token->SetOptimizeNumber(1);
    Token->SetOptimizeName(u"idx_" + Token->LeftToken()->Name());
    Token->SetOptimizeCount(Count);
    Token->SetOptimizeCost(2 * static_cast<int64_t>(Count));
  }

 private:
  static TToken Term(int32_t I) {
    TToken Column = NewToken(ttCOLUMNREF, toNONE, dtInteger);
    Column->SetName(u"i" + std::u16string(1, static_cast<char16_t>(u'0' + I % 10)));
    Column->SetID(I);
    return Binary(toEQ, std::move(Column), Constant(dtInteger, u"1"), dtBoolean);
  }

  int32_t FTerms;
};

void BM_OptimizeAndChain(benchmark::State& State) {
  const auto Terms = static_cast<int32_t>(State.range(0));
  TChainExpr Expr(Terms);
  for (auto _ : State) {
    State.PauseTiming();
    Expr.SetCompiled(false);
    Expr.Compile();
    State.ResumeTiming();
    Expr.Optimize();
    benchmark::DoNotOptimize(Expr.Tokens());
  }
  State.SetComplexityN(Terms);
}
BENCHMARK(BM_OptimizeAndChain)->RangeMultiplier(10)->Range(100, 10000)->Unit(benchmark::kMillisecond)->Complexity();

// SELECT A FROM T WHERE <chain> over a table of two rows, prepared, run and freed each time.
void RunChainQuery(benchmark::State& State, bool And) {
  const auto Terms = static_cast<int32_t>(State.range(0));
  TScratchFolder Folder;
  TProcessDatabase Db(Folder.Path(), u"Bench", false, true,
                      {"CREATE TABLE T (A INTEGER, B BOOLEAN)", "INSERT INTO T VALUES (1, TRUE)",
                       "INSERT INTO T VALUES (2, FALSE)"});
  std::u16string Chain = And ? u"A > 0" : u"A";
  for (int32_t I = 1; I < Terms; ++I) Chain += And ? (I % 10 == 0 ? u" AND A < 2" : u" AND B") : u" + A";
  if (!And) Chain += u" = " + Utf8ToUtf16(std::to_string(Terms));
  const std::u16string SQL = u"SELECT A FROM T WHERE " + Chain;
  for (auto _ : State) {
    TProcessStatement Query(Db.Database(), SQL);
    if (Query.Rows() != std::vector<std::vector<int64_t>>{{1}}) State.SkipWithError("wrong answer");
  }
  State.SetComplexityN(Terms);
}

void BM_QueryPlusChain(benchmark::State& State) { RunChainQuery(State, false); }
void BM_QueryAndChain(benchmark::State& State) { RunChainQuery(State, true); }
BENCHMARK(BM_QueryPlusChain)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_QueryAndChain)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
}  // namespace kvr
