// The rows of the information tables as their loaders build them: one value per named column,
// columns not set being NULL. A loader fills a sink with the rows a reader may see; the table's
// storage (or a test) takes them from there. Used on the owning session's thread only.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/base/kvrcommon.h"

namespace kvr {

// An engine time stamp for a Timestamp column.
struct TKVRInfoTimeStamp {
  int64_t Value = 0;
  bool operator==(const TKVRInfoTimeStamp&) const = default;
};

// An engine date (Date columns) and time of day in milliseconds (Time columns).
struct TKVRInfoDate {
  int32_t Value = 0;
  bool operator==(const TKVRInfoDate&) const = default;
};
struct TKVRInfoTime {
  int32_t Value = 0;
  bool operator==(const TKVRInfoTime&) const = default;
};

// Integer and BigInt columns take int64_t; Decimal columns Currency; Float double. A text is held
// (std::u16string) or, set through SetTextView, only referred to (std::u16string_view).
using TKVRInfoValue = std::variant<std::monostate, std::u16string, int64_t, bool, double, Currency, TKVRInfoTimeStamp,
                                   TKVRInfoDate, TKVRInfoTime, std::u16string_view>;

// A column's name as a loader gives it, mostly a literal: its length is known when compiled, where
// a view made from the bare literal counts the characters at every call.
struct TKVRInfoColumnName {
  template <std::size_t N>
  constexpr TKVRInfoColumnName(const char16_t (&Literal)[N]) : Text(Literal, N - 1) {}
  constexpr TKVRInfoColumnName(std::u16string_view Name) : Text(Name) {}
  std::u16string_view Text;
};

// Column names are kept as views: they must outlive the row (the loaders name columns by literals).
class TKVRInfoRow {
 public:
  // Room for a typical row's columns from the start: a loader builds one row per listed object.
  TKVRInfoRow() { FValues.reserve(16); }
  // A copy holds its own texts, those set through SetTextView too: a sink may keep it.
  TKVRInfoRow(const TKVRInfoRow& Other);
  TKVRInfoRow& operator=(const TKVRInfoRow& Other);
  TKVRInfoRow(TKVRInfoRow&&) = default;
  TKVRInfoRow& operator=(TKVRInfoRow&&) = default;
  // Sets the column (a second Set of the same column replaces the value).
  void Set(TKVRInfoColumnName Column, TKVRInfoValue Value);
  // An empty text stays NULL, as the tables show empty descriptions and attributes.
  void SetText(TKVRInfoColumnName Column, std::u16string_view Value);
  // SetText without a copy of Value, which must stay as it is until the row is cleared or has gone
  // to its sink (an object's stored name, a text the loader holds across the row).
  void SetTextView(TKVRInfoColumnName Column, std::u16string_view Value) {
    if (!Value.empty()) Place(Column.Text) = Value;
  }
  // A text made for the row (an object's SQL text) is moved in, not copied.
  template <class T>
  requires std::same_as<T, std::u16string>
  void SetText(TKVRInfoColumnName Column, T&& Value) {
    if (!Value.empty()) Place(Column.Text) = std::move(Value);
  }
  // The value of the column; NULL (monostate) when not set.
  const TKVRInfoValue& Get(std::u16string_view Column) const;
  // The columns set, in the order they were first set.
  std::span<const std::pair<std::u16string_view, TKVRInfoValue>> Values() const { return {FValues.data(), FCount}; }
  // Every column NULL again; the room stays, texts' included, for a loader that builds its rows in one.
  void Clear() { FCount = 0; }

 private:
  // The value of Column, set or not: a column not set yet takes the next entry, whose old value the
  // caller replaces.
  TKVRInfoValue& Place(std::u16string_view Column);

  // Entries from FCount on are left from earlier rows (Clear), kept for their room.
  std::vector<std::pair<std::u16string_view, TKVRInfoValue>> FValues;
  size_t FCount = 0;
};

class TKVRInfoRowSink {
 public:
  virtual ~TKVRInfoRowSink() = default;
  virtual void AddRow(const TKVRInfoRow& Row) = 0;
};

class TKVRRowsetRow;
class TKVRRowsetRowValues;
struct TKVRInfoTable;
class TKVRTableManager;

// Stores each row into an information table through its manager's AppendBatchRow (the caller runs
// the load inside the table's batch update), from one reused row buffer; every column a row names
// must be one of the table's.
// Of a table with a definition, only the columns in Columns (InfoColumnBit) are stored; the others
// stay NULL.
class TKVRInfoTableRows : public TKVRInfoRowSink {
 public:
  explicit TKVRInfoTableRows(TKVRTableManager& Manager, const TKVRInfoTable* Definition = nullptr,
                             uint64_t Columns = ~uint64_t{0});
  ~TKVRInfoTableRows() override;
  TKVRInfoTableRows(const TKVRInfoTableRows&) = delete;
  TKVRInfoTableRows& operator=(const TKVRInfoTableRows&) = delete;
  void AddRow(const TKVRInfoRow& Row) override;

 private:
  TKVRTableManager& FManager;
  const TKVRInfoTable* FDefinition;
  uint64_t FColumns;
  std::unique_ptr<TKVRRowsetRow> FRow;
  std::unique_ptr<TKVRRowsetRowValues> FValues;
  // Each column name met so far (the loaders' literals, so mostly found by address) and its column's
  // position, -1 for a column not stored.
  std::vector<std::pair<std::u16string_view, int32_t>> FPlaces;
  // Where in FPlaces the last name was found: loaders name a row's columns in the same order each row.
  size_t FLastPlace = 0;
  // The name and position of each entry of the last rows, by entry: a loader sets the columns of its
  // rows in the same order, so most entries find their column here.
  std::vector<std::pair<std::u16string_view, int32_t>> FEntryPlaces;
  int32_t Position(std::u16string_view Name);
};

// The type columns of a column, parameter or function result: "Type" (the data-type name), then
// "Collation" (character and CLOB types, named through CollationName), "Length" (character and byte
// types), "Precision" (16 for Float, 19 for Decimal) and "Scale" (Decimal, and the integer types
// unless IntegerScale is false); the others stay NULL.
struct TKVRInfoType {
  int32_t DataType = 0;
  int32_t SubType = 0;
  int32_t Length = 0;
  int32_t Scale = 0;
  int32_t Collation = 0;
};
class TKVRPrivilegedConfigObject;
class TKVRUser;

// One row ("Name", "Privilege", "GrantedTo", "GrantedBy") per privilege on Object that has a grantee;
// a reader who is not an administrator gets only those granted to him or to one of his roles.
void AddPrivilegeRows(TKVRInfoRowSink& Rows, TKVRPrivilegedConfigObject& Object, TKVRUser* Reader, bool Admin);

// "Unknown", "In", "Out" or "InOut" for parameter types 0 to 3; empty for any other.
std::u16string_view InfoParamModeName(int32_t ParamType);
void SetInfoTypeColumns(TKVRInfoRow& Row, const TKVRInfoType& Type, bool IntegerScale,
                        const std::function<std::u16string(int32_t)>& CollationName);

}  // namespace kvr
