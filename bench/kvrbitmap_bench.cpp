// Set, test and forward search of a sparse bitmap over a million bits, as row locks and row sets of a
// large table use it: rows numbered 1 to 1,000,000 (dense) or spread over the whole Integer range.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <climits>
#include <random>
#include <vector>

#include "engine/base/kvrbitmap.h"

namespace {

using kvr::TKVRSparseBitmap;

constexpr int32_t BitTotal = 1000000;

// Arg 0: rows 1..1,000,000 in order; 1: the same rows shuffled; 2: a million rows spread at random
// over 1..2147483647.
std::vector<int32_t> RowNumbers(int64_t Pattern) {
  std::vector<int32_t> Rows(BitTotal);
  std::mt19937 Random(42);
  if (Pattern == 2) {
    std::uniform_int_distribution<int32_t> Any(1, INT_MAX);
    for (int32_t& R : Rows) R = Any(Random);
    return Rows;
  }
  for (int32_t I = 0; I < BitTotal; ++I) Rows[I] = I + 1;
  if (Pattern == 1) std::shuffle(Rows.begin(), Rows.end(), Random);
  return Rows;
}

void SetPatternLabel(benchmark::State& State) {
  static const char* const Labels[] = {"dense, in order", "dense, shuffled", "spread"};
  State.SetLabel(Labels[State.range(0)]);
}

void BM_SparseSetBit(benchmark::State& State) {
  const std::vector<int32_t> Rows = RowNumbers(State.range(0));
  for (auto _ : State) {
    TKVRSparseBitmap Bitmap(true, false, 0);
    Bitmap.SetBitCount(INT_MAX);
    for (int32_t R : Rows) Bitmap.SetBit(R);
    benchmark::DoNotOptimize(Bitmap.RootNode().Bitmap().AnyBitSet());
  }
  State.SetItemsProcessed(State.iterations() * BitTotal);
  SetPatternLabel(State);
}
BENCHMARK(BM_SparseSetBit)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_SparseBitSet(benchmark::State& State) {
  const std::vector<int32_t> Rows = RowNumbers(State.range(0));
  TKVRSparseBitmap Bitmap(true, false, 0);
  Bitmap.SetBitCount(INT_MAX);
  // Every other row set: half the tests hit, half miss.
  for (size_t I = 0; I < Rows.size(); I += 2) Bitmap.SetBit(Rows[I]);
  for (auto _ : State) {
    int64_t Hits = 0;
    for (int32_t R : Rows) Hits += Bitmap.BitSet(R);
    benchmark::DoNotOptimize(Hits);
  }
  State.SetItemsProcessed(State.iterations() * BitTotal);
  SetPatternLabel(State);
}
BENCHMARK(BM_SparseBitSet)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_SparseNextBitSet(benchmark::State& State) {
  const std::vector<int32_t> Rows = RowNumbers(State.range(0));
  TKVRSparseBitmap Bitmap(true, false, 0);
  Bitmap.SetBitCount(INT_MAX);
  for (int32_t R : Rows) Bitmap.SetBit(R);
  const int32_t Total = Bitmap.TotalBitsSet();
  for (auto _ : State) {
    int32_t Value = 0, Found = 0;
    while (Bitmap.NextBitSet(Value)) ++Found;
    if (Found != Total) State.SkipWithError("walk missed bits");
  }
  State.SetItemsProcessed(State.iterations() * Total);
  SetPatternLabel(State);
}
BENCHMARK(BM_SparseNextBitSet)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

// The read-ahead count of a filtered cursor: runs of up to 64 set rows, asked at every row.
void BM_SparseNextBitsSet(benchmark::State& State) {
  TKVRSparseBitmap Bitmap(true, false, 0);
  Bitmap.SetBitCount(BitTotal);
  for (int32_t R = 1; R <= BitTotal; ++R)
    if (R % 97 != 0) Bitmap.SetBit(R);
  for (auto _ : State) {
    int64_t Sum = 0;
    for (int32_t R = 0; R < BitTotal; R += 16) Sum += Bitmap.NextBitsSet(R, 64);
    benchmark::DoNotOptimize(Sum);
  }
  State.SetItemsProcessed(State.iterations() * (BitTotal / 16));
}
BENCHMARK(BM_SparseNextBitsSet)->Unit(benchmark::kMillisecond);

}  // namespace
