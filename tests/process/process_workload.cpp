/*
 * Builds a repeatable stream of numbered transactions on the tables Items and Parts, runs them as
 * SQL, and compares what a database holds with what it should hold. TKillModel::Advance draws the
 * next transaction and applies it to the model, TKillExecutor::Run sends the same operations to
 * the engine, and ReadKillTable and KillDifferences check the stored rows against the model. The
 * model keeps only keys and versions, a version being the number of the transaction that last
 * wrote the row; KillRowValues computes the column values again from these. Writer and checker
 * must therefore make the same draws in the same order.
 */
#include "tests/process/process_workload.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <stdexcept>

namespace kvr::test {
namespace {

// The SplitMix64 step: an added constant, then xor-shifts and odd multipliers. Each stage can be
// undone modulo 2^64, so two different inputs never give the same output.
uint64_t Mix(uint64_t X) {
  X += 0x9E3779B97F4A7C15ull;
  X = (X ^ (X >> 30)) * 0xBF58476D1CE4E5B9ull;
  X = (X ^ (X >> 27)) * 0x94D049BB133111EBull;
  return X ^ (X >> 31);
}

// Our own generator rather than a standard distribution: the writer and the checker must draw the
// same numbers whatever library either was built with.
class TKillRandom {
 public:
  explicit TKillRandom(uint64_t Seed) : FState(Mix(Seed)) {}
  uint64_t Next() { return Mix(FState += 0x9E3779B97F4A7C15ull); }
  // Count must be above zero: zero would divide by zero, and a negative count would become a huge
  // unsigned divisor.
  int32_t Below(int32_t Count) { return static_cast<int32_t>(Next() % static_cast<uint64_t>(Count)); }
  // Both ends are included: Between(2, 6) is 2 + Below(5), so 2 to 6.
  int32_t Between(int32_t Low, int32_t High) { return Low + Below(High - Low + 1); }

 private:
  uint64_t FState;
};

// Mixing between the parts of the key keeps (12, 3) and (3, 12) apart. Version is only XORed in at
// the end, because the constructor of TKillRandom mixes the seed once more.
uint64_t RowSeed(TKillTable Table, TKillKey Key, int32_t Version) {
  return Mix(Mix(Mix(Table + 1) ^ static_cast<uint32_t>(Key.first)) ^ static_cast<uint32_t>(Key.second)) ^
         static_cast<uint32_t>(Version);
}

// Lengths from a few bytes to several BLOB blocks, so that an update grows or shrinks a chain.
int32_t ValueLength(TKillRandom& Random, const int32_t (&Classes)[5]) {
  // Picks one of four equally likely classes, then a length within it, both bounds included. With
  // the Body lengths, class 2 gives 700 to 2500. Short lengths are thus as frequent as long ones.
  const int32_t Class = Random.Below(4);
  return Random.Between(Classes[Class], Classes[Class + 1]);
}

// "I57v120:" or "P12.3v40:": whoever reads a wrong value sees whose it is.
std::string ValuePrefix(TKillTable Table, TKillKey Key, int32_t Version) {
  std::string Prefix = Table == ktItems ? "I" + std::to_string(Key.first)
                                        : "P" + std::to_string(Key.first) + "." + std::to_string(Key.second);
  return Prefix + "v" + std::to_string(Version) + ":";
}

// One-byte elements are shown as hex even when printable, since they come from Data; wider ones
// are shown as a character or a code point. The longest text, "U+FFFF", fits the buffer easily.
template <typename TElement>
std::string ElementText(TElement Element) {
  char Buffer[16];
  if constexpr (sizeof(TElement) == 1) {
    std::snprintf(Buffer, sizeof Buffer, "0x%02X", static_cast<unsigned>(Element));
  } else if (Element >= 0x20 && Element < 0x7F) {
    std::snprintf(Buffer, sizeof Buffer, "'%c'", static_cast<char>(Element));
  } else {
    std::snprintf(Buffer, sizeof Buffer, "U+%04X", static_cast<unsigned>(Element));
  }
  return Buffer;
}

// The first elements of a value as ASCII, '.' for the rest.
template <typename TContainer>
std::string StartText(const TContainer& Value) {
  std::string Text;
  for (size_t I = 0; I < Value.size() && I < 24; ++I) {
    const auto Element = Value[I];
    Text += Element >= 0x20 && Element < 0x7F ? static_cast<char>(Element) : '.';
  }
  return "\"" + Text + (Value.size() > 24 ? "...\"" : "\"");
}

// Nothing when Found is Expected; else how they differ: NULL, length, first differing element and
// what Found starts with (its prefix names the row and version whose value it is).
template <typename TContainer>
std::optional<std::string> CompareValue(const std::optional<TContainer>& Expected,
                                        const std::optional<TContainer>& Found) {
  // Two NULLs are equal and end here. After the two checks that follow, both sides hold a value
  // and may be dereferenced.
  if (Expected == Found) return std::nullopt;
  if (!Expected) return "expected NULL, found length " + std::to_string(Found->size()) + " " + StartText(*Found);
  if (!Found) return "expected length " + std::to_string(Expected->size()) + ", found NULL";
  const size_t Common = std::min(Expected->size(), Found->size());
  // Stops at the first difference or at the end of the shorter value. Reaching Common means that
  // only the lengths differ, and then neither side may be indexed at At.
  size_t At = 0;
  while (At < Common && (*Expected)[At] == (*Found)[At]) ++At;
  std::string Text = "expected length " + std::to_string(Expected->size()) + ", found length " +
                     std::to_string(Found->size());
  if (At < Common)
    Text += ", first difference at " + std::to_string(At) + " (expected " + ElementText((*Expected)[At]) +
            ", found " + ElementText((*Found)[At]) + ")";
  else
    Text += ", equal for the first " + std::to_string(Common);
  return Text + "; found starts " + StartText(*Found) + ", expected " + StartText(*Expected);
}

// Each column of Found that is not as in Expected: "Body: expected length ...".
std::vector<std::string> ColumnDifferences(const TKillValues& Expected, const TKillValues& Found) {
  // Parts has no Note: KillRowValues and ReadKillTable both leave it unset for that table, so it
  // never shows up as a difference there.
  std::vector<std::string> Result;
  if (auto Text = CompareValue(Expected.Note, Found.Note)) Result.push_back("Note: " + *Text);
  if (auto Text = CompareValue(Expected.Body, Found.Body)) Result.push_back("Body: " + *Text);
  if (auto Text = CompareValue(Expected.Data, Found.Data)) Result.push_back("Data: " + *Text);
  return Result;
}

// The executor uses one prepared statement for many rows, so NULL is set explicitly instead of
// relying on what the parameter held before.
void SetText(TKVRValue& Value, const std::optional<std::u16string>& Text) {
  if (Text)
    Value.SetAsString(*Text);
  else
    Value.SetNull(true);
}

}  // namespace

const char* KillTableName(TKillTable Table) { return Table == ktItems ? "Items" : "Parts"; }

std::string KillRowName(TKillTable Table, TKillKey Key) {
  if (Table == ktItems) return "Items row " + std::to_string(Key.first);
  return "Parts row (" + std::to_string(Key.first) + ", " + std::to_string(Key.second) + ")";
}

// A pure function of its arguments: the executor calls it to write a row and KillDifferences to
// check it. The draws run in a fixed order (Body NULL or not, its length, its letters, then the
// same for Data), so adding or moving one changes the values that follow.
TKillValues KillRowValues(TKillTable Table, TKillKey Key, int32_t Version) {
  static constexpr int32_t BodyLengths[5] = {1, 60, 700, 2500, 6000};
  static constexpr int32_t DataLengths[5] = {1, 100, 1500, 5000, 12000};
  TKillRandom Random(RowSeed(Table, Key, Version));
  const std::string Prefix = ValuePrefix(Table, Key, Version);
  TKillValues Values;
  // Note takes no draw and always names the version, so two versions of an Items row differ at
  // least here.
  if (Table == ktItems) Values.Note = Utf8ToUtf16("item " + std::to_string(Key.first) + " v" + std::to_string(Version));
  // One value in nine is NULL, decided separately for Body and Data.
  if (Random.Below(9) != 0) {
    std::u16string Body(Prefix.begin(), Prefix.end());
    // A length below that of the prefix cuts the prefix: length 1 leaves just "I" or "P", and the
    // loop does not run. Otherwise the loop overwrites every padding space with a letter.
    Body.resize(static_cast<size_t>(ValueLength(Random, BodyLengths)), u' ');
    for (size_t I = std::min(Prefix.size(), Body.size()); I < Body.size(); ++I)
      Body[I] = static_cast<char16_t>(u'a' + Random.Below(26));
    Values.Body = std::move(Body);
  }
  if (Random.Below(9) != 0) {
    TKVRBytes Data(Prefix.begin(), Prefix.end());
    Data.resize(static_cast<size_t>(ValueLength(Random, DataLengths)));
    for (size_t I = std::min(Prefix.size(), Data.size()); I < Data.size(); ++I)
      Data[I] = static_cast<uint8_t>(Random.Next());
    Values.Data = std::move(Data);
  }
  return Values;
}

std::string KillOpText(const TKillOp& Op) {
  switch (Op.Kind) {
    case koInsert: return "INSERT " + KillRowName(Op.Table, Op.Key);
    case koUpdate: return "UPDATE " + KillRowName(Op.Table, Op.Key);
    case koDelete: return "DELETE " + KillRowName(Op.Table, Op.Key);
    case koDeleteRange:
      return "DELETE Items rows " + std::to_string(Op.Key.first) + " to " + std::to_string(Op.Last);
    case koDeleteNumber: return "DELETE Parts rows of Number " + std::to_string(Op.Key.first);
  }
  return "?";
}

// Gives 0 for a key that was never deleted. An entry stays when the key is inserted again, so the
// answer tells something only about a key that is not in the model now.
int32_t TKillModel::DeletedBy(TKillTable Table, TKillKey Key) const {
  const auto Found = FDeletedBy[Table].find(Key);
  return Found == FDeletedBy[Table].end() ? 0 : Found->second;
}

// The seed depends on the transaction number alone, but the picks also depend on the rows and free
// IDs left by earlier transactions. Two models agree only if both are advanced one by one from the
// same start; no number can be skipped.
std::vector<TKillOp> TKillModel::Advance() {
  const int32_t T = ++FLast;
  TKillRandom Random(0x4B494C4Cull * static_cast<uint64_t>(T));
  std::vector<TKillOp> Ops;
  // Applies before storing, for two reasons: Apply fills in Affected for the range deletes, which
  // the stored copy must carry, and later picks in this transaction must see the rows as this
  // operation leaves them.
  auto Add = [&](TKillOp Op) {
    Apply(Op);
    Ops.push_back(Op);
  };
  // The rows are in an ordered map, so the same draw finds the same key in every process. The key
  // is returned as a copy and outlives the erasing of its row. An empty table gives nothing and
  // takes no draw.
  auto Pick = [&](TKillTable Table) -> std::optional<TKillKey> {
    const TRows& Rows = FRows[Table];
    if (Rows.empty()) return std::nullopt;
    return std::next(Rows.begin(), Random.Below(static_cast<int32_t>(Rows.size())))->first;
  };
  // May pick one row twice, or a row inserted by this same transaction; its version is T in either
  // case.
  auto Update = [&](TKillTable Table, int32_t Count) {
    for (int32_t I = 0; I < Count; ++I)
      if (const std::optional<TKillKey> Key = Pick(Table)) Add({Table, koUpdate, *Key});
  };
  // Number is the transaction's own number, so these keys cannot meet those of another
  // transaction.
  auto InsertParts = [&](int32_t Count) {
    for (int32_t Part = 1; Part <= Count; ++Part) Add({ktParts, koInsert, {T, Part}});
  };
  // The upper end is included and gaps are allowed: from ID 40 with Span 20 it deletes the rows
  // present among 40 to 60, at most 21 and at least the picked one.
  auto DeleteRange = [&](int32_t Span) {
    if (const std::optional<TKillKey> Key = Pick(ktItems))
      Add({ktItems, koDeleteRange, *Key, Key->first + Span});
  };
  auto DeleteNumber = [&] {
    if (const std::optional<TKillKey> Key = Pick(ktParts)) Add({ktParts, koDeleteNumber, {Key->first, 0}});
  };

  // Every transaction inserts; a third of them at an ID deleted before.
  for (int32_t I = Random.Between(1, 3); I > 0; --I) {
    // An ID is on the free list only while its row is absent: Apply adds it on delete, and it is
    // taken off here before the insert. The inserts come before this transaction's deletes, so an
    // ID freed now is reused by a later transaction at the earliest.
    int32_t Id = FNextId;
    if (!FFreeIds.empty() && Random.Below(3) == 0) {
      const auto Free = FFreeIds.begin() + Random.Below(static_cast<int32_t>(FFreeIds.size()));
      Id = *Free;
      FFreeIds.erase(Free);
    } else {
      ++FNextId;
    }
    Add({ktItems, koInsert, {Id, 0}});
  }
  // Both tables in one transaction.
  if (T % 2 == 0) {
    InsertParts(Random.Between(2, 6));
    Update(ktParts, Random.Below(3));
  }
  if (T % 3 == 0) Update(ktItems, Random.Between(2, 8));
  // Deletes, so that later inserts and longer values reuse row slots and BLOB blocks.
  if (T % 4 == 0) {
    if (Random.Below(2) == 0) {
      DeleteRange(Random.Between(2, 13));
    } else {
      for (int32_t I = Random.Between(2, 5); I > 0; --I)
        if (const std::optional<TKillKey> Key = Pick(ktItems)) Add({ktItems, koDelete, *Key});
    }
    // Extra deletes once a table has grown large. They slow the growth but are no hard limit: one
    // more range for Items, up to three more Numbers for Parts.
    if (FRows[ktItems].size() > 250) DeleteRange(20);
    DeleteNumber();
    for (int32_t I = 0; I < 3 && FRows[ktParts].size() > 300; ++I) DeleteNumber();
  }
  // Now and then a large commit, with many pages of every file to write.
  if (T % 10 == 7) {
    Update(ktItems, Random.Between(15, 40));
    // A number ending in 7 is odd, so this never meets the InsertParts for even numbers above;
    // both in one transaction would insert (T, 1) twice.
    InsertParts(12);
  }
  return Ops;
}

// Brings the model to the state after Op. FLast must already be the number of the running
// transaction, as it becomes the version of written rows and the deleter of removed ones.
void TKillModel::Apply(TKillOp& Op) {
  TRows& Rows = FRows[Op.Table];
  // Records the key before erasing, since Row is invalid afterwards, and returns the next row so
  // that the range loop can go on.
  auto Delete = [&](TRows::iterator Row) {
    FDeletedBy[Op.Table][Row->first] = FLast;
    if (Op.Table == ktItems) FFreeIds.push_back(Row->first.first);
    return Rows.erase(Row);
  };
  switch (Op.Kind) {
    case koInsert:
    case koUpdate: Rows[Op.Key] = FLast; break;
    // The row must exist, because erasing the end iterator is undefined. Advance ensures it by
    // picking the key from the present rows.
    case koDelete: Delete(Rows.find(Op.Key)); break;
    case koDeleteRange:
    case koDeleteNumber: {
      // Items keys have 0 as their second part, so a range runs from (40, 0) to (60, 0). For
      // Number 12 it runs from (12, 0) to (12, INT32_MAX), which covers every Part.
      const TKillKey Low{Op.Key.first, 0};
      const TKillKey High = Op.Kind == koDeleteRange ? TKillKey{Op.Last, 0} : TKillKey{Op.Key.first, INT32_MAX};
      int32_t Count = 0;
      for (auto Row = Rows.lower_bound(Low); Row != Rows.end() && Row->first <= High; ++Count) Row = Delete(Row);
      Op.Affected = Count;
      break;
    }
  }
  // The oldest free IDs are no longer offered again; the list stays short.
  if (FFreeIds.size() > 400) FFreeIds.erase(FFreeIds.begin(), FFreeIds.begin() + 100);
}

// Run and SetValues address the parameters by position from 0, in the order of the question marks,
// so a changed column list needs the same change there. The statements are freed through Database,
// which must outlive this object.
TKillExecutor::TKillExecutor(TKVRDatabaseManager& Database)
    : FInsertItem(Database, "INSERT INTO Items (ID, Version, Note, Body, Data) VALUES (?, ?, ?, ?, ?)"),
      FUpdateItem(Database, "UPDATE Items SET Version = ?, Note = ?, Body = ?, Data = ? WHERE ID = ?"),
      FDeleteItem(Database, "DELETE FROM Items WHERE ID = ?"),
      FDeleteItems(Database, "DELETE FROM Items WHERE ID BETWEEN ? AND ?"),
      FInsertPart(Database, "INSERT INTO Parts (Number, Part, Version, Body, Data) VALUES (?, ?, ?, ?, ?)"),
      FUpdatePart(Database, "UPDATE Parts SET Version = ?, Body = ?, Data = ? WHERE Number = ? AND Part = ?"),
      FDeleteNumber(Database, "DELETE FROM Parts WHERE Number = ?") {}

// Version at First, then Note (Items only), Body and Data.
void TKillExecutor::SetValues(TProcessStatement& Statement, int32_t First, TKillTable Table, TKillKey Key,
                              int32_t Version) {
  // For Items four parameters are filled from First on, for Parts three. An insert into Parts thus
  // uses 2 to 4 after its key, and an update of Parts uses 0 to 2 with its key at 3 and 4.
  const TKillValues Values = KillRowValues(Table, Key, Version);
  Statement.Param(First++).SetAsInteger(Version);
  if (Table == ktItems) SetText(Statement.Param(First++), Values.Note);
  SetText(Statement.Param(First++), Values.Body);
  if (Values.Data)
    Statement.Param(First).SetAsBytes(*Values.Data);
  else
    Statement.Param(First).SetNull(true);
}

// Number must be the transaction that Advance drew Ops for, since it is stored as the version and
// selects the values. Run neither begins nor commits a transaction, and when it throws, the
// operations before the failing one have already been executed.
void TKillExecutor::Run(int32_t Number, const std::vector<TKillOp>& Ops) {
  for (const TKillOp& Op : Ops) {
    TProcessStatement* Statement = nullptr;
    const bool Items = Op.Table == ktItems;
    switch (Op.Kind) {
      case koInsert:
        Statement = Items ? &FInsertItem : &FInsertPart;
        Statement->Param(0).SetAsInteger(Op.Key.first);
        if (Items) {
          SetValues(*Statement, 1, Op.Table, Op.Key, Number);
        } else {
          Statement->Param(1).SetAsInteger(Op.Key.second);
          SetValues(*Statement, 2, Op.Table, Op.Key, Number);
        }
        break;
      case koUpdate:
        Statement = Items ? &FUpdateItem : &FUpdatePart;
        SetValues(*Statement, 0, Op.Table, Op.Key, Number);
        if (Items) {
          Statement->Param(4).SetAsInteger(Op.Key.first);
        } else {
          Statement->Param(3).SetAsInteger(Op.Key.first);
          Statement->Param(4).SetAsInteger(Op.Key.second);
        }
        break;
      case koDelete:
        // Advance makes single-row deletes for Items only; Parts rows go by whole Numbers.
        Statement = &FDeleteItem;
        Statement->Param(0).SetAsInteger(Op.Key.first);
        break;
      case koDeleteRange:
        Statement = &FDeleteItems;
        Statement->Param(0).SetAsInteger(Op.Key.first);
        Statement->Param(1).SetAsInteger(Op.Last);
        break;
      case koDeleteNumber:
        Statement = &FDeleteNumber;
        Statement->Param(0).SetAsInteger(Op.Key.first);
        break;
    }
    Statement->Run();
    const int32_t Affected = Statement->AffectedRows();
    // A count other than the model's shows at once that the table and the model have parted,
    // before any later comparison.
    if (Affected != Op.Affected)
      throw std::runtime_error("transaction " + std::to_string(Number) + ": " + KillOpText(Op) + " affected " +
                               std::to_string(Affected) + " rows, expected " + std::to_string(Op.Affected));
  }
}

// Adds to Snapshot without clearing it, so reading the same table into it twice would report each
// key as repeated. NULL stays distinct from an empty value, and a NULL Version reads as 0.
void ReadKillTable(TProcessDatabase& Database, TKillTable Table, TKillSnapshot& Snapshot) {
  auto Text = [](const TProcessValue& Value) {
    return Value.Null ? std::nullopt : std::optional<std::u16string>(Value.Text);
  };
  auto Bytes = [](const TProcessValue& Value) {
    return Value.Null ? std::nullopt : std::optional<TKVRBytes>(Value.Bytes);
  };
  auto Take = [&](TKillKey Key, TKillFoundRow Row) {
    // The first row read under a key is the one kept and compared; each further one adds an entry
    // to Repeated.
    if (!Snapshot.Rows[Table].emplace(Key, std::move(Row)).second) Snapshot.Repeated.push_back({Table, Key});
  };
  if (Table == ktItems) {
    for (const std::vector<TProcessValue>& Row :
         TProcessStatement(Database.Database(), "SELECT ID, Version, Note, Body, Data FROM Items").Values())
      Take({static_cast<int32_t>(Row[0].Integer), 0}, {Row[1].Integer, {Text(Row[2]), Text(Row[3]), Bytes(Row[4])}});
  } else {
    for (const std::vector<TProcessValue>& Row :
         TProcessStatement(Database.Database(), "SELECT Number, Part, Version, Body, Data FROM Parts").Values())
      Take({static_cast<int32_t>(Row[0].Integer), static_cast<int32_t>(Row[1].Integer)},
           {Row[2].Integer, {std::nullopt, Text(Row[3]), Bytes(Row[4])}});
  }
}

// The messages speak of committed transactions, so Model must stand at the last one committed. A
// row with the wrong Version gives one entry, while a row with the right Version gives one for
// each differing column. An empty result means that the table matches.
std::vector<TKillDifference> KillDifferences(const TKillModel& Model, const TKillSnapshot& Found, TKillTable Table) {
  std::vector<TKillDifference> Result;
  const std::map<TKillKey, TKillFoundRow>& Rows = Found.Rows[Table];
  for (const auto& [Key, Version] : Model.Rows(Table)) {
    const std::string Name = KillRowName(Table, Key);
    const auto Row = Rows.find(Key);
    if (Row == Rows.end()) {
      Result.push_back({kfLostRow, Name + " is missing (committed by transaction " + std::to_string(Version) + ")"});
      continue;
    }
    const std::vector<std::string> Columns = ColumnDifferences(KillRowValues(Table, Key, Version), Row->second.Values);
    if (Row->second.Version != Version) {
      // A whole older (or newer) row, or a row whose columns are not all of its own version.
      const std::vector<std::string> Own =
          ColumnDifferences(KillRowValues(Table, Key, static_cast<int32_t>(Row->second.Version)), Row->second.Values);
      // If version 9 is expected and 7 is found, values that are all of 7 mean a whole older row,
      // and values of 9 mean that only Version is off. The first test wins if both fit, as when
      // Body and Data of a Parts row are NULL in both versions. In the last case Columns is not
      // empty, so Columns[0] exists.
      std::string Text = Name + ": Version " + std::to_string(Row->second.Version) + ", expected " +
                         std::to_string(Version) + " (the last committed transaction that wrote it)";
      if (Own.empty())
        Text += "; its values are all those of version " + std::to_string(Row->second.Version);
      else if (Columns.empty())
        Text += "; its other values are those of version " + std::to_string(Version);
      else
        Text += "; its values are those of neither version, against version " + std::to_string(Version) + ": " +
                Columns[0];
      Result.push_back({kfWrongVersion, Text});
      continue;
    }
    for (const std::string& Column : Columns)
      Result.push_back({kfTornValue, Name + " (version " + std::to_string(Version) + ") column " + Column});
  }
  for (const auto& [Key, Row] : Rows) {
    if (Model.Rows(Table).contains(Key)) continue;
    // Tells a deleted row that is back from a row the model never had.
    const int32_t DeletedBy = Model.DeletedBy(Table, Key);
    Result.push_back({kfExtraRow, KillRowName(Table, Key) + " (Version " + std::to_string(Row.Version) +
                                      ") is present, but " +
                                      (DeletedBy != 0 ? "committed transaction " + std::to_string(DeletedBy) +
                                                            " deleted it"
                                                      : std::string("no committed transaction inserted it"))});
  }
  for (const auto& [RepeatedTable, Key] : Found.Repeated)
    if (RepeatedTable == Table) Result.push_back({kfRepeatedRow, KillRowName(Table, Key) + " is read more than once"});
  return Result;
}

}  // namespace kvr::test
