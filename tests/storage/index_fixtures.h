// Small index definitions and in-memory index pages for the index key and page tests: a table's
// columns, one index over some of them, and a page laid out from a list of entries.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/kvrindexkey.h"
#include "engine/values/kvrcolumns.h"
#include "engine/values/kvrindexes.h"
#include "engine/values/kvrtype.h"

namespace kvr::test {

// Indexes that find their source columns in a column list of the test's.
class TTestIndexes : public TKVRIndexes {
 public:
  TTestIndexes(int32_t CharacterSetToUse, TKVRColumns& ColumnsToUse)
      : TKVRIndexes(CharacterSetToUse), FColumns(ColumnsToUse) {}
  TKVRColumns* Columns() const override { return &FColumns; }

 private:
  TKVRColumns& FColumns;
};

struct TTestColumnType {
  int32_t DataType;
  int32_t SubType = 0;
  int32_t Length = 0;
  int32_t Scale = 0;
};

struct TTestIndexColumn {
  int32_t Collation = 0;
  bool Descending = false;
};

// A table of the given column types and one index over all of them, in order.
class TTestIndex {
 public:
  TTestIndex(int32_t CharacterSet, const std::vector<TTestColumnType>& Types,
             const std::vector<TTestIndexColumn>& Keys = {}, bool UniqueKeys = false,
             int32_t IndexType = itIndex, int32_t TextWordLength = 30)
      : Columns(CharacterSet), Indexes(CharacterSet, Columns) {
    Index = Indexes.Add();
    Index->SetName(u"IX");
    Index->SetIndexType(IndexType);
    for (size_t I = 0; I < Types.size(); ++I) {
      TKVRColumn* Column = Columns.Add();
      Column->SetID(static_cast<int32_t>(I) + 1);
      Column->SetName(u"C" + std::u16string(1, static_cast<char16_t>(u'0' + I)));
      Column->SetDataType(Types[I].DataType);
      Column->SetSubType(Types[I].SubType);
      if (Types[I].Length != 0) Column->SetLength(Types[I].Length);
      Column->SetScale(Types[I].Scale);
      TKVRIndexColumn* Key = Index->IndexColumns().Add();
      Key->SetSourceColumnID(Column->ID());
      if (I < Keys.size()) {
        Key->SetCollation(Keys[I].Collation);
        Key->SetDescending(Keys[I].Descending);
      }
    }
    Def = std::make_unique<TKVRIndexKeyDef>(*Index, CharacterSet, UniqueKeys, TextWordLength);
  }

  TKVRColumns Columns;
  TTestIndexes Indexes;
  TKVRIndex* Index = nullptr;
  std::unique_ptr<TKVRIndexKeyDef> Def;
};

// One entry of a test page: its rows (RowID, Number); a unique entry has one row whose RowID is unused.
struct TTestEntry {
  std::function<void(TKVRIndexKey&)> SetValues;
  std::vector<std::pair<int32_t, int32_t>> Rows;
};

// A leaf page (11-byte header) laid out in memory from a list of entries, through a key cursor.
class TTestKeyPage : public TKVRIndexPageLayout {
 public:
  explicit TTestKeyPage(const TKVRIndexKeyDef& Def) : FDef(Def) { FPageStream = &Stream; }

  void Build(const std::vector<TTestEntry>& Entries) {
    const bool Unique = FDef.UniqueKeys();
    FHeaderSize = 11;
    FKeyStreamSize = FDef.KeySize() + (Unique ? 4 : 2);
    FRowStreamSize = Unique ? 0 : 8;
    FKeyCount = static_cast<int32_t>(Entries.size());
    FKeyRowCounts.assign(Entries.size(), 0);
    int32_t Rows = 0;
    for (size_t K = 0; K < Entries.size(); ++K) {
      FKeyRowCounts[K] = Rows;
      Rows += Unique ? 1 : static_cast<int32_t>(Entries[K].Rows.size());
    }
    Stream.SetSize(FHeaderSize + FKeyCount * FKeyStreamSize + Rows * FRowStreamSize);
    std::memset(Stream.Memory(), 0, static_cast<size_t>(Stream.Size()));
    TKVRIndexKey Key(FDef.CharacterSet(), FDef);
    Key.SetIndexPage(this);
    for (int32_t K = 0; K < FKeyCount; ++K) {
      const TTestEntry& Entry = Entries[static_cast<size_t>(K)];
      Key.MoveTo(K);
      if (Entry.SetValues) Entry.SetValues(Key);
      Key.SetRowCount(static_cast<int32_t>(Entry.Rows.size()));
      for (size_t R = 0; R < Entry.Rows.size(); ++R) {
        Key.MoveToRow(static_cast<int32_t>(R));
        Key.SetRowID(Entry.Rows[R].first);
        Key.SetNumber(Entry.Rows[R].second);
      }
    }
  }

  // The bytes from Offset on, Count of them.
  std::vector<uint8_t> Bytes(int32_t Offset, int32_t Count) const {
    return std::vector<uint8_t>(Stream.Memory() + Offset, Stream.Memory() + Offset + Count);
  }

  TKVRMemoryStream Stream;

 private:
  const TKVRIndexKeyDef& FDef;
};

}  // namespace kvr::test
