// Definitions of the information tables that list classes describe: each is a system, temporary,
// read-only table whose rows the engine fills from the live objects. A definition gives the columns
// (name, type, length or scale, case-insensitivity) and the single-column indexes, in order; every
// table starts with the same storage settings. Definitions are constant data: any thread may read
// them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kvr {

class TKVRColumns;
class TKVRExprToken;

// Storage settings shared by every information table (the BLOB block size is the minimum of the
// catalog's character set).
constexpr int32_t KVRInfoMaxRowBufferSize = 4096;
constexpr int32_t KVRInfoMaxIndexBufferSize = 8192;
constexpr int32_t KVRInfoMaxBlobBufferSize = 4096;

struct TKVRInfoColumn {
  std::u16string_view Name;
  int32_t DataType;
  int32_t SubType;
  int32_t Length;  // declared length of VARCHAR columns, else 0
  int32_t Scale;
  bool IgnoreCase;  // the collation's ignore-case option
};

// Every index is an ordinary index (type 0) over one column and is named like that column.
struct TKVRInfoTable {
  std::u16string_view Name;
  std::span<const TKVRInfoColumn> Columns;
  std::span<const std::u16string_view> Indexes;
};

// The columns of an information table that a fill stores, one bit per column of its definition
// (the last bit stands for every column from there on). The columns not stored read as NULL.
constexpr uint64_t KVRInfoAllColumns = ~uint64_t{0};
constexpr int32_t KVRInfoColumnBits = 64;
constexpr uint64_t InfoColumnBit(size_t Index) {
  return uint64_t{1} << (Index < KVRInfoColumnBits ? Index : KVRInfoColumnBits - 1);
}

// The columns of Table a statement can read: those named (ignoring case) by any node of its tree,
// every column when a node is a star or there is no statement. Names of other things (tables,
// aliases, functions) only add columns that happen to share them.
uint64_t InfoColumnsRead(const TKVRInfoTable& Table, const TKVRExprToken* Statement);

// Appends the table's columns to Columns in order, typed through the column setters (so sizes follow
// the list's character set), with the ignore-case bit of the collation set where the table says.
void BuildInfoTableColumns(const TKVRInfoTable& Table, TKVRColumns& Columns);

// Column forms used by the tables.
constexpr TKVRInfoColumn InfoVarChar(std::u16string_view Name, int32_t Length, bool IgnoreCase) {
  return {Name, 1, 0, Length, 0, IgnoreCase};
}
constexpr TKVRInfoColumn InfoClob(std::u16string_view Name, bool IgnoreCase) {
  return {Name, 3, 150, 0, 0, IgnoreCase};
}
constexpr TKVRInfoColumn InfoTyped(std::u16string_view Name, int32_t DataType, int32_t Scale = 0) {
  return {Name, DataType, 0, 0, Scale, false};
}

}  // namespace kvr
