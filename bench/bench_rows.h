// What the row and expression benchmarks share: a row that reaches no store, column building,
// expression-tree building, and SQLite counting the benchmarks' WHERE condition over the same rows.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "engine/values/kvrcolumns.h"
#include "engine/values/kvrexpr.h"
#include "engine/values/kvrrow.h"

namespace kvr::test {

// A row without large objects or computed columns: nothing reaches the store.
class TBenchRow : public TKVRRowValues {
 public:
  TBenchRow(int32_t CharacterSet, TKVRColumns& Columns) : TKVRRowValues(CharacterSet, Columns, false) {}
  void ReadBlobStream(int32_t, TKVRMemoryStream&, bool) override {}
  void WriteBlobStream(int32_t, int32_t&, TKVRMemoryStream&, int32_t, int32_t&) override {}
  void EvaluateExpression(TKVRExprToken*, TKVRValue&) override {}
};

inline void AddColumn(TKVRColumns& Columns, const char16_t* Name, int32_t DataType, int32_t SubType = 0,
                      int32_t Length = 0, int32_t Scale = 0) {
  TKVRColumn* Column = Columns.Add();
  Column->SetID(Columns.Count());
  Column->SetName(Name);
  Column->SetDataType(DataType);
  Column->SetSubType(SubType);
  Column->SetLength(Length);
  Column->SetScale(Scale);
}

using TToken = std::unique_ptr<TKVRExprToken>;

inline TToken NewToken(TKVRTokenType Type, TKVRTokenOperator Operator, int32_t DataType, int32_t Length = 0) {
  auto T = std::make_unique<TKVRExprToken>();
  T->SetTokenType(Type);
  T->SetTokenOperator(Operator);
  T->SetDataType(DataType);
  T->SetLength(Length);
  return T;
}
inline TToken Constant(int32_t DataType, std::u16string Text) {
  auto T =
      NewToken(ttCONST, toNONE, DataType, DataType == dtCharacter ? static_cast<int32_t>(Text.size()) : 0);
  T->SetTokenConstant(std::move(Text));
  return T;
}
inline TToken Binary(TKVRTokenOperator Operator, TToken Left, TToken Right, int32_t DataType) {
  auto T = NewToken(ttBINARY, Operator, DataType);
  T->SetLeftToken(std::move(Left));
  T->SetRightToken(std::move(Right));
  return T;
}

// Row I of the WHERE benchmarks: x = I % 97, name = WhereNames[I % 5].
inline constexpr const char16_t* WhereNames[] = {u"apple", u"banana", u"avocado", u"cherry", u"apricot"};

// SQLite counting (x + 1) * 2 > 5 AND name LIKE 'a%' over Rows such rows in an in-memory table,
// scanned once per iteration.
inline void SQLiteCountWhere(benchmark::State& State, int32_t Rows) {
  sqlite3* Db = nullptr;
  sqlite3_open(":memory:", &Db);
  sqlite3_exec(Db, "CREATE TABLE t(x INTEGER, name TEXT)", nullptr, nullptr, nullptr);
  sqlite3_exec(Db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* Insert = nullptr;
  sqlite3_prepare_v2(Db, "INSERT INTO t VALUES (?, ?)", -1, &Insert, nullptr);
  for (int32_t I = 0; I < Rows; ++I) {
    sqlite3_bind_int(Insert, 1, I % 97);
    const std::u16string Name = WhereNames[I % 5];
    sqlite3_bind_text16(Insert, 2, Name.data(), static_cast<int>(Name.size() * 2), SQLITE_TRANSIENT);
    sqlite3_step(Insert);
    sqlite3_reset(Insert);
  }
  sqlite3_finalize(Insert);
  sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_stmt* Query = nullptr;
  sqlite3_prepare_v2(Db, "SELECT count(*) FROM t WHERE (x + 1) * 2 > 5 AND name LIKE 'a%'", -1, &Query,
                     nullptr);
  int64_t Matches = 0;
  for (auto _ : State) {
    sqlite3_step(Query);
    Matches += sqlite3_column_int64(Query, 0);
    sqlite3_reset(Query);
  }
  benchmark::DoNotOptimize(Matches);
  sqlite3_finalize(Query);
  sqlite3_close(Db);
  State.SetItemsProcessed(State.iterations() * Rows);
}

}  // namespace kvr::test
