// Reading and writing rows in place: the path every table scan and every row change takes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench/bench_rows.h"
#include "engine/values/kvrcolumns.h"
#include "engine/values/kvrrow.h"
#include "engine/values/kvrtype.h"

namespace kvr {
namespace {

using namespace test;

// The benchmarks time access to columns inside a row image: a TBenchRow made from these columns is
// pointed at a memory stream, and its items then read, write or compare the bytes there. The
// stream must be sized to RowsetRowSize before values are set. Items are addressed by position in
// the order of the AddColumn calls, so moving a column here changes what each benchmark touches.
struct TBenchTable {
  explicit TBenchTable(int32_t CharacterSet) : Columns(CharacterSet) {
    AddColumn(Columns, u"__RowID", dtInteger);
    AddColumn(Columns, u"Name", dtCharacter, subVarLength, 40);
    AddColumn(Columns, u"Code", dtCharacter, subFixedLength, 8);
    AddColumn(Columns, u"Amount", dtDecimal, 0, 0, 2);
    AddColumn(Columns, u"Weight", dtFloat);
    AddColumn(Columns, u"Delivered", dtDate);
  }
  TKVRColumns Columns;
};

// Fills NumRows row images, then reads every column of each as its natural type.
void BM_RowRead(benchmark::State& State) {
  const int32_t CharacterSet = static_cast<int32_t>(State.range(0));
  TBenchTable Table(CharacterSet);
  TKVRMemoryStream Buffer(CharacterSet);
  Buffer.SetSize(Table.Columns.RowsetRowSize());
  TBenchRow Row(CharacterSet, Table.Columns);
  Row.SetBufferStream(&Buffer);
  Row.Items(0)->SetAsInteger(42);
  Row.Items(1)->SetAsString(u"Kamau Njoroge, Block 7");
  Row.Items(2)->SetAsString(u"KE-0042");
  Row.Items(3)->SetAsCurrency(Currency::FromRaw(1234567));
  Row.Items(4)->SetAsDouble(81.25);
  Row.Items(5)->SetAsDate(739000);
  int64_t Sum = 0;
  std::u16string Name;
  // The one image filled above is read again in each pass, so the set-up stays out of the time.
  for (auto _ : State) {
    Row.Reset();
    Sum += Row.Items(0)->AsInteger();
    Row.Items(1)->ReadRawString(Name);
    Sum += static_cast<int64_t>(Name.size());
    Sum += Row.Items(3)->AsCurrency().Raw();
    Sum += static_cast<int64_t>(Row.Items(4)->AsDouble());
    Sum += Row.Items(5)->AsDate();
    benchmark::DoNotOptimize(Sum);
  }
  State.SetItemsProcessed(State.iterations());
}
// Runs once for each character set, which arrives as State.range(0).
BENCHMARK(BM_RowRead)->Arg(csAnsi)->Arg(csUnicode);

// Overwrites the same image in each pass. The counter changes the integer, amount and weight every
// time, while the name stays the same.
void BM_RowWrite(benchmark::State& State) {
  const int32_t CharacterSet = static_cast<int32_t>(State.range(0));
  TBenchTable Table(CharacterSet);
  TKVRMemoryStream Buffer(CharacterSet);
  Buffer.SetSize(Table.Columns.RowsetRowSize());
  TBenchRow Row(CharacterSet, Table.Columns);
  Row.SetBufferStream(&Buffer);
  int32_t I = 0;
  for (auto _ : State) {
    Row.Items(0)->SetAsInteger(++I);
    Row.Items(1)->SetAsString(u"Kamau Njoroge, Block 7");
    Row.Items(3)->SetAsCurrency(Currency::FromRaw(I));
    Row.Items(4)->SetAsDouble(I * 0.5);
    // Hands the buffer's address to the benchmark library, so that the writes count as used.
    benchmark::DoNotOptimize(Buffer.Memory());
  }
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_RowWrite)->Arg(csAnsi)->Arg(csUnicode);

// Row compare, as an index or sort step does it.
void BM_RowCompare(benchmark::State& State) {
  TBenchTable Table(csUnicode);
  TKVRMemoryStream A(csUnicode), B(csUnicode);
  A.SetSize(Table.Columns.RowsetRowSize());
  B.SetSize(Table.Columns.RowsetRowSize());
  TBenchRow RowA(csUnicode, Table.Columns), RowB(csUnicode, Table.Columns);
  RowA.SetBufferStream(&A);
  RowB.SetBufferStream(&B);
  // Both rows get the same name and amount, so neither of these columns can decide the comparison.
  for (TBenchRow* Row : {&RowA, &RowB}) {
    Row->Items(1)->SetAsString(u"Kamau Njoroge, Block 7");
    Row->Items(3)->SetAsCurrency(Currency::FromRaw(100));
  }
  // Weight is set in RowB alone and is what tells the two rows apart.
  RowB.Items(4)->SetAsDouble(1.0);
  for (auto _ : State) benchmark::DoNotOptimize(RowA.Compare(RowB, 0, false));
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_RowCompare);

}  // namespace
}  // namespace kvr
