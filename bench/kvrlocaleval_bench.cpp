// The session's interpreter evaluating a WHERE condition over stored rows: the column references read
// each row's buffer in place through the evaluator context, as checks, computed columns and filters
// do. Beside it SQLite filtering the same rows with the same condition.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/local/kvrlocaleval.h"
#include "engine/values/kvrcolumns.h"
#include "engine/values/kvrexpr.h"
#include "engine/values/kvrrow.h"

namespace kvr {
namespace {

constexpr int32_t NumRows = 10000;

using TToken = std::unique_ptr<TKVRExprToken>;

class TBenchRow : public TKVRRowValues {
 public:
  TBenchRow(int32_t CharacterSet, TKVRColumns& Columns) : TKVRRowValues(CharacterSet, Columns, false) {}
  void ReadBlobStream(int32_t, TKVRMemoryStream&, bool) override {}
  void WriteBlobStream(int32_t, int32_t&, TKVRMemoryStream&, int32_t, int32_t&) override {}
  void EvaluateExpression(TKVRExprToken*, TKVRValue&) override {}
};

void AddColumn(TKVRColumns& Columns, const char16_t* Name, int32_t DataType, int32_t SubType = 0, int32_t Length = 0) {
  TKVRColumn* Column = Columns.Add();
  Column->SetID(Columns.Count());
  Column->SetName(Name);
  Column->SetDataType(DataType);
  Column->SetSubType(SubType);
  Column->SetLength(Length);
}

TToken NewToken(TKVRTokenType Type, TKVRTokenOperator Operator, int32_t DataType, int32_t Length = 0) {
  auto T = std::make_unique<TKVRExprToken>();
  T->SetTokenType(Type);
  T->SetTokenOperator(Operator);
  T->SetDataType(DataType);
  T->SetLength(Length);
  return T;
}
TToken Constant(int32_t DataType, std::u16string Text) {
  auto T = NewToken(ttCONST, toNONE, DataType, DataType == dtCharacter ? static_cast<int32_t>(Text.size()) : 0);
  T->SetTokenConstant(std::move(Text));
  return T;
}
TToken Binary(TKVRTokenOperator Operator, TToken Left, TToken Right, int32_t DataType) {
  auto T = NewToken(ttBINARY, Operator, DataType);
  T->SetLeftToken(std::move(Left));
  T->SetRightToken(std::move(Right));
  return T;
}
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
    const char16_t* Names[] = {u"apple", u"banana", u"avocado", u"cherry", u"apricot"};
    TBenchRow Row(csUnicode, Columns);
    for (int32_t I = 0; I < NumRows; ++I) {
      auto& Buffer = Buffers.emplace_back(std::make_unique<TKVRMemoryStream>(csUnicode));
      Buffer->SetSize(Columns.RowsetRowSize());
      Row.SetBufferStream(Buffer.get());
      Row.Items(0)->SetAsInteger(I + 1);
      Row.Items(1)->SetAsInteger(I % 97);
      Row.Items(2)->SetAsString(Names[I % 5]);
    }
  }
  TKVRColumns Columns;
  std::vector<std::unique_ptr<TKVRMemoryStream>> Buffers;
};

// (x + 1) * 2 > 5 AND name LIKE 'a%'
void BM_LocalEvaluateWhere(benchmark::State& State) {
  TTable Table;
  auto Arithmetic = Binary(toGT, Binary(toMUL, Binary(toADD, Column(dtInteger, 1), Constant(dtInteger, u"1"), dtInteger),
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
  sqlite3* Db = nullptr;
  sqlite3_open(":memory:", &Db);
  sqlite3_exec(Db, "CREATE TABLE t(x INTEGER, name TEXT)", nullptr, nullptr, nullptr);
  sqlite3_exec(Db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* Insert = nullptr;
  sqlite3_prepare_v2(Db, "INSERT INTO t VALUES (?, ?)", -1, &Insert, nullptr);
  const char16_t* Names[] = {u"apple", u"banana", u"avocado", u"cherry", u"apricot"};
  for (int32_t I = 0; I < NumRows; ++I) {
    sqlite3_bind_int(Insert, 1, I % 97);
    const std::u16string Name = Names[I % 5];
    sqlite3_bind_text16(Insert, 2, Name.data(), static_cast<int>(Name.size() * 2), SQLITE_TRANSIENT);
    sqlite3_step(Insert);
    sqlite3_reset(Insert);
  }
  sqlite3_finalize(Insert);
  sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_stmt* Query = nullptr;
  sqlite3_prepare_v2(Db, "SELECT count(*) FROM t WHERE (x + 1) * 2 > 5 AND name LIKE 'a%'", -1, &Query, nullptr);
  int64_t Matches = 0;
  for (auto _ : State) {
    sqlite3_step(Query);
    Matches += sqlite3_column_int64(Query, 0);
    sqlite3_reset(Query);
  }
  benchmark::DoNotOptimize(Matches);
  sqlite3_finalize(Query);
  sqlite3_close(Db);
  State.SetItemsProcessed(State.iterations() * NumRows);
}
BENCHMARK(BM_SQLiteLocalWhere);

}  // namespace
}  // namespace kvr
