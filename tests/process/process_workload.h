// The workload of the kill test: two tables whose every value is a function of the row's key and of
// the transaction that last wrote the row, and one fixed sequence of numbered transactions over them
// (inserts, some at keys deleted before; updates that change CLOB and BLOB lengths and NULLs; single
// and range deletes; transactions that write both tables). A TKillModel replays the sequence in
// memory, so the writer process, the test's own transactions and the checker agree on what each
// transaction does and on what both tables hold after any prefix of it. Single-threaded.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/process/process_db.h"

namespace kvr::test {

// Items: one row per ID. Parts: rows (Number, Part), Number being the transaction that inserted the
// first of them. Secondary indexes so that a change of Note or Version moves index keys too.
constexpr const char* KillTables[] = {
    "CREATE TABLE Items (ID INTEGER NOT NULL, Version INTEGER NOT NULL, Note VARCHAR(60), Body CLOB, Data BLOB, "
    "PRIMARY KEY (ID))",
    "CREATE INDEX ItemsByNote ON Items (Note)",
    "CREATE TABLE Parts (Number INTEGER NOT NULL, Part INTEGER NOT NULL, Version INTEGER NOT NULL, Body CLOB, "
    "Data BLOB, PRIMARY KEY (Number, Part))",
    "CREATE INDEX PartsByVersion ON Parts (Version)",
};

enum TKillTable : uint8_t { ktItems, ktParts };
constexpr TKillTable KillTableList[] = {ktItems, ktParts};
const char* KillTableName(TKillTable Table);

// A row's key: (ID, 0) in Items, (Number, Part) in Parts.
using TKillKey = std::pair<int32_t, int32_t>;
// "Items row 5" or "Parts row (12, 3)".
std::string KillRowName(TKillTable Table, TKillKey Key);

// The values of a row written by transaction Version; no Note in Parts.
struct TKillValues {
  std::optional<std::u16string> Note;
  std::optional<std::u16string> Body;
  std::optional<TKVRBytes> Data;
};
TKillValues KillRowValues(TKillTable Table, TKillKey Key, int32_t Version);

// One statement of a transaction and the rows it must affect. koDeleteRange deletes the Items IDs
// Key.first .. Last; koDeleteNumber every Parts row of Number Key.first.
enum TKillOpKind : uint8_t { koInsert, koUpdate, koDelete, koDeleteRange, koDeleteNumber };
struct TKillOp {
  TKillTable Table;
  TKillOpKind Kind;
  TKillKey Key;
  int32_t Last = 0;
  int32_t Affected = 1;
};
std::string KillOpText(const TKillOp& Op);

// The contents of both tables after transactions 1 .. Last(), as the version of every row.
class TKillModel {
 public:
  using TRows = std::map<TKillKey, int32_t>;

  int32_t Last() const { return FLast; }
  const TRows& Rows(TKillTable Table) const { return FRows[Table]; }
  // The transaction that deleted Key last, 0 when none did.
  int32_t DeletedBy(TKillTable Table, TKillKey Key) const;
  // Applies transaction Last() + 1 and answers its statements in order.
  std::vector<TKillOp> Advance();

 private:
  void Apply(TKillOp& Op);

  int32_t FLast = 0;
  int32_t FNextId = 1;
  TRows FRows[2];
  std::map<TKillKey, int32_t> FDeletedBy[2];
  // Items IDs deleted and not inserted again, in the order of deleting.
  std::vector<int32_t> FFreeIds;
};

// Runs transactions of the model through prepared statements of one database; raises when a
// statement affects other rows than its operation says.
class TKillExecutor {
 public:
  explicit TKillExecutor(TKVRDatabaseManager& Database);
  TKillExecutor(const TKillExecutor&) = delete;
  TKillExecutor& operator=(const TKillExecutor&) = delete;

  // The statements of transaction Number, inside a transaction the caller started.
  void Run(int32_t Number, const std::vector<TKillOp>& Ops);

 private:
  void SetValues(TProcessStatement& Statement, int32_t First, TKillTable Table, TKillKey Key, int32_t Version);

  TProcessStatement FInsertItem, FUpdateItem, FDeleteItem, FDeleteItems;
  TProcessStatement FInsertPart, FUpdatePart, FDeleteNumber;
};

// What a fresh process reads of both tables: every row by key, as stored.
struct TKillFoundRow {
  int64_t Version = 0;
  TKillValues Values;
};
struct TKillSnapshot {
  std::map<TKillKey, TKillFoundRow> Rows[2];
  // Keys read more than once.
  std::vector<std::pair<TKillTable, TKillKey>> Repeated;
};
// Reads every row of Table into Snapshot.
void ReadKillTable(TProcessDatabase& Database, TKillTable Table, TKillSnapshot& Snapshot);

// A difference between a snapshot and the model, by kind, with its full text.
enum TKillFinding : uint8_t { kfLostRow, kfExtraRow, kfRepeatedRow, kfWrongVersion, kfTornValue };
struct TKillDifference {
  TKillFinding Finding;
  std::string Text;
};
std::vector<TKillDifference> KillDifferences(const TKillModel& Model, const TKillSnapshot& Found, TKillTable Table);

}  // namespace kvr::test
