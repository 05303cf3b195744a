// Reading a whole row through row values against a hand-written decoder of the same buffer: the
// price of the typed, checked access every scan pays per column. BM_RowReadRatio reports the ratio
// (row values time / decoder time) in its "ratio" counter; the goal is at most 3.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstring>
#include <string>

#include "bench/bench_rows.h"
#include "engine/values/kvrcolumns.h"
#include "engine/values/kvrrow.h"
#include "engine/values/kvrtype.h"

namespace kvr {
namespace {

using namespace test;

// What a reader takes out of one row: every column's null flag and value.
struct TDecodedRow {
  bool Null[10];
  int32_t RowID;
  int16_t Quantity;
  int64_t Serial;
  double Weight;
  int64_t Amount;
  int32_t Delivered;
  int64_t Stamp;
  bool Paid;
  std::u16string Name;
  std::u16string Code;
};

// A Unicode row of ten columns, the text slots at odd offsets as they fall in real rows.
struct TBenchTable {
  TBenchTable() : Columns(csUnicode), Buffer(csUnicode), Row(csUnicode, Columns) {
    AddColumn(Columns, u"__RowID", dtInteger);
    AddColumn(Columns, u"Quantity", dtSmallInt);
    AddColumn(Columns, u"Serial", dtBigInt);
    AddColumn(Columns, u"Weight", dtFloat);
    AddColumn(Columns, u"Amount", dtDecimal, 0, 0, 2);
    AddColumn(Columns, u"Delivered", dtDate);
    AddColumn(Columns, u"Stamp", dtTimeStamp);
    AddColumn(Columns, u"Paid", dtBoolean);
    AddColumn(Columns, u"Name", dtCharacter, subVarLength, 20);
    AddColumn(Columns, u"Code", dtCharacter, subFixedLength, 8);
    Row.CreateValues();
    Buffer.SetSize(Columns.RowsetRowSize());
    Row.SetBufferStream(&Buffer);
    Row.Items(0)->SetAsInteger(42);
    Row.Items(1)->SetAsSmallInt(7);
    Row.Items(2)->SetAsLargeInt(1234567890123LL);
    Row.Items(3)->SetAsDouble(81.25);
    Row.Items(4)->SetAsCurrency(Currency::FromRaw(1234567));
    Row.Items(5)->SetAsDate(739000);
    Row.Items(6)->SetAsTimeStamp(int64_t{739000} * 86400000 + 3600000);
    Row.Items(7)->SetAsBoolean(true);
    Row.Items(8)->SetAsString(u"Kamau Njoroge");
    Row.Items(9)->SetAsString(u"KE-0042");
    for (int32_t I = 0; I < 10; ++I) Offsets[I] = Columns.Items(I)->RowOffset();
  }

  TKVRColumns Columns;
  TKVRMemoryStream Buffer;
  TBenchRow Row;
  int32_t Offsets[10];
};

template <class T>
T At(const uint8_t* Slot) {
  T Value;
  std::memcpy(&Value, Slot + 1, sizeof(T));
  return Value;
}

// The hand-written decoder: the offsets are known, every slot is read with one copy.
void DecodeByHand(const TBenchTable& Table, TDecodedRow& Out) {
  const uint8_t* Row = Table.Buffer.Memory();
  const int32_t* Offset = Table.Offsets;
  for (int32_t I = 0; I < 10; ++I) Out.Null[I] = Row[Offset[I]] == 0;
  Out.RowID = At<int32_t>(Row + Offset[0]);
  Out.Quantity = At<int16_t>(Row + Offset[1]);
  Out.Serial = At<int64_t>(Row + Offset[2]);
  Out.Weight = At<double>(Row + Offset[3]);
  Out.Amount = At<int64_t>(Row + Offset[4]);
  Out.Delivered = At<int32_t>(Row + Offset[5]);
  Out.Stamp = At<int64_t>(Row + Offset[6]);
  Out.Paid = At<uint8_t>(Row + Offset[7]) != 0;
  const uint16_t NameCount = At<uint16_t>(Row + Offset[8]);
  Out.Name.resize(NameCount);
  std::memcpy(Out.Name.data(), Row + Offset[8] + 3, size_t{NameCount} * 2);
  Out.Code.resize(8);
  std::memcpy(Out.Code.data(), Row + Offset[9] + 1, 16);
}

// The same through the row values' typed readers.
void DecodeByRowValues(TBenchTable& Table, TDecodedRow& Out) {
  TKVRRowValues& Row = Table.Row;
  for (int32_t I = 0; I < 10; ++I) Out.Null[I] = Row.Items(I)->IsNull();
  Out.RowID = Row.Items(0)->AsInteger();
  Out.Quantity = Row.Items(1)->AsSmallInt();
  Out.Serial = Row.Items(2)->AsLargeInt();
  Out.Weight = Row.Items(3)->AsDouble();
  Out.Amount = Row.Items(4)->AsCurrency().Raw();
  Out.Delivered = Row.Items(5)->AsDate();
  Out.Stamp = Row.Items(6)->AsTimeStamp();
  Out.Paid = Row.Items(7)->AsBoolean();
  Row.Items(8)->AsString(Out.Name);
  Row.Items(9)->AsString(Out.Code);
}

void BM_RowValuesRead(benchmark::State& State) {
  TBenchTable Table;
  TDecodedRow Out;
  for (auto _ : State) {
    Table.Row.Reset();
    DecodeByRowValues(Table, Out);
    benchmark::DoNotOptimize(Out);
  }
  State.SetItemsProcessed(State.iterations() * 10);
}
BENCHMARK(BM_RowValuesRead);

void BM_HandDecoderRead(benchmark::State& State) {
  TBenchTable Table;
  TDecodedRow Out;
  for (auto _ : State) {
    DecodeByHand(Table, Out);
    benchmark::DoNotOptimize(Out);
  }
  State.SetItemsProcessed(State.iterations() * 10);
}
BENCHMARK(BM_HandDecoderRead);

// The thread's CPU time in seconds: a busy machine preempts the thread but does not bill it.
double ThreadSeconds() {
  timespec Now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Now);
  return static_cast<double>(Now.tv_sec) + static_cast<double>(Now.tv_nsec) * 1e-9;
}

// Both in one run, each over a batch of rows timed on its own; the counter is their ratio.
void BM_RowReadRatio(benchmark::State& State) {
  constexpr int Batch = 1000;
  TBenchTable Table;
  TDecodedRow ByValues;
  TDecodedRow ByHand;
  double ValuesTime = 0;
  double HandTime = 0;
  for (auto _ : State) {
    const double Start = ThreadSeconds();
    for (int I = 0; I < Batch; ++I) {
      DecodeByRowValues(Table, ByValues);
      benchmark::DoNotOptimize(ByValues);
    }
    const double Middle = ThreadSeconds();
    for (int I = 0; I < Batch; ++I) {
      DecodeByHand(Table, ByHand);
      benchmark::DoNotOptimize(ByHand);
    }
    const double End = ThreadSeconds();
    ValuesTime += Middle - Start;
    HandTime += End - Middle;
  }
  if (ByValues.Name != ByHand.Name || ByValues.Code != ByHand.Code || ByValues.Stamp != ByHand.Stamp)
    State.SkipWithError("the two readers disagree");
  State.counters["ratio"] = HandTime > 0 ? ValuesTime / HandTime : 0;
  State.counters["ns_per_column"] = ValuesTime * 1e9 / (static_cast<double>(State.iterations()) * Batch * 10);
}
BENCHMARK(BM_RowReadRatio);

}  // namespace
}  // namespace kvr
