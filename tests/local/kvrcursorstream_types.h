// A table of every data type for cursor stream round trips (tests and benchmarks): its columns,
// deterministic values with NULLs among them, rows inserted through a cursor in one batch, and an
// exact text image of every value (bytes in hex, doubles by their bits) to compare rows by.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/kvrdatetime.h"
#include "engine/local/cursor/kvrlocalcursor.h"
#include "tests/local/backup_fixtures.h"

namespace kvr {

inline const std::vector<TColumnSpec>& EveryTypeColumns() {
  static const std::vector<TColumnSpec> Columns = {
      {u"Fixed", dtCharacter, 8, subFixedLength},
      {u"Text", dtCharacter, 40},
      {u"Guid", dtCharacter, 38, subGUID},
      {u"FixedBytes", dtByte, 4, subFixedLength},
      {u"Bytes", dtByte, 20},
      {u"Clob", dtLargeObject, 0, subCLOB},
      {u"Blob", dtLargeObject, 0, subBLOB},
      {u"Flag", dtBoolean},
      {u"Small", dtSmallInt},
      {u"Int", dtInteger},
      {u"Big", dtBigInt},
      {u"Real", dtFloat},
      {u"Money", dtDecimal},
      {u"Day", dtDate},
      {u"Clock", dtTime},
      {u"Moment", dtTimeStamp},
      {u"Months", dtYearMonthInterval, 0, subYearToMonth},
      {u"Span", dtDayTimeInterval, 0, subDayToMSecond},
  };
  return Columns;
}

// Row Row's value of the table column Column (its position, 1 on).
inline void FillEveryTypeValue(TKVRValue& Value, const TKVRColumn& Column, int32_t Position, int32_t Row) {
  if ((Row * 7 + Position) % 11 == 0) {
    Value.SetNull(true);
    return;
  }
  const int32_t N = Row;
  switch (Column.DataType()) {
    case dtCharacter:
      if (Column.SubType() == subGUID) {
        char Text[40];
        std::snprintf(Text, sizeof Text, "{%08X-1234-5678-9ABC-%012X}", static_cast<unsigned>(N * 2654435761u),
                      static_cast<unsigned>(N));
        Value.SetAsString(std::u16string(Text, Text + std::strlen(Text)));
      } else if (Column.SubType() == subFixedLength) {
        Value.SetAsString(u"c" + IntegerToStr(N));
      } else {
        Value.SetAsString(u"\u00dcn\u00ef\u20ac-" + IntegerToStr(N) + std::u16string(static_cast<size_t>(N % 5), u'x'));
      }
      return;
    case dtByte: {
      TKVRBytes Bytes;
      if (Column.SubType() == subFixedLength) {
        Bytes = {static_cast<uint8_t>(N), static_cast<uint8_t>(N >> 8), static_cast<uint8_t>(Position), 0xFE};
      } else {
        for (int32_t I = 0; I < N % 20; ++I) Bytes.push_back(static_cast<uint8_t>((N + I) * 31));
      }
      Value.SetAsBytes(Bytes);
      return;
    }
    case dtLargeObject:
      if (Column.SubType() == subCLOB) {
        std::u16string Text;
        for (int32_t I = 0; I < N % 40; ++I) Text += u"ab\u20ac";
        Value.SetAsString(Text);
      } else {
        TKVRBytes Bytes(static_cast<size_t>((N * 37) % 3000));
        for (size_t I = 0; I < Bytes.size(); ++I) Bytes[I] = static_cast<uint8_t>(I * 7 + static_cast<size_t>(N));
        Value.SetAsBytes(Bytes);
      }
      return;
    case dtBoolean:
      Value.SetAsBoolean(N % 2 == 1);
      return;
    case dtSmallInt:
      Value.SetAsSmallInt(static_cast<int16_t>(N - 300));
      return;
    case dtInteger:
      Value.SetAsInteger(N * 1000003 - 7);
      return;
    case dtBigInt:
      Value.SetAsLargeInt(static_cast<int64_t>(N) * 1000000000007LL - 5);
      return;
    case dtFloat:
      Value.SetAsDouble(N / 7.0 - 3);
      return;
    case dtDecimal:
      Value.SetAsCurrency(Currency::FromRaw(static_cast<int64_t>(N) * 1234567 - 5000000));
      return;
    case dtDate:
      Value.SetAsDate(730000 + N);
      return;
    case dtTime:
      Value.SetAsTime((N * 1009) % 86400000);
      return;
    case dtTimeStamp:
      Value.SetAsTimeStamp((730000LL + N) * 86400000LL + N * 37);
      return;
    case dtYearMonthInterval:
      Value.SetAsYearMonthInterval(N - 50);
      return;
    case dtDayTimeInterval:
      Value.SetAsDayTimeInterval(static_cast<int64_t>(N) * 28800000LL + 7);
      return;
    default:
      return;
  }
}

// The table of every type, without a key, made in M's default schema.
inline void CreateEveryTypeTable(TKVRLocalDatabaseManager& M, std::u16string_view Name) {
  CreateKeyedTable(M, Name, EveryTypeColumns(), false);
}

// Count rows (Row 1 to Count) inserted through Cursor in one batch update.
inline void FillEveryTypeRows(TKVRLocalCursor& Cursor, int32_t Count) {
  std::unique_ptr<TKVRCursorRow> Row = Cursor.CreateRow(true);
  TKVRColumns& Columns = Cursor.Columns();
  Cursor.BeginUpdate();
  try {
    for (int32_t N = 1; N <= Count; ++N) {
      Row->Initialize();
      for (int32_t I = 1; I < Columns.Count(); ++I) FillEveryTypeValue(*Row->Values().Items(I), *Columns.Items(I), I, N);
      Cursor.Insert(*Row);
    }
    Cursor.EndUpdate();
  } catch (...) {
    Cursor.AbortUpdate();
    throw;
  }
}

// The exact image of a value: NULL, bytes in hex, a double by its bits, anything else as text.
inline std::string ValueImage(TKVRValue& Value) {
  if (Value.IsNull()) return "NULL";
  const bool Bytes = Value.DataType() == dtByte || (Value.DataType() == dtLargeObject && Value.SubType() == subBLOB);
  if (Bytes) {
    static const char Hex[] = "0123456789abcdef";
    std::string Result = "0x";
    for (uint8_t B : Value.AsBytes()) {
      Result += Hex[B >> 4];
      Result += Hex[B & 15];
    }
    return Result;
  }
  if (Value.DataType() == dtFloat) {
    const double D = Value.AsDouble();
    uint64_t Bits = 0;
    std::memcpy(&Bits, &D, sizeof Bits);
    return "f" + std::to_string(Bits);
  }
  return Utf16ToUtf8(Value.AsString());
}

// Every row the cursor shows, its values (from position 1) as images joined by '|'.
inline std::vector<std::string> EveryTypeImages(TKVRLocalCursor& Cursor) {
  std::vector<std::string> Result;
  std::unique_ptr<TKVRCursorRow> Row = Cursor.CreateRow(true);
  for (Cursor.First(); !Cursor.EoF(); Cursor.Next()) {
    Cursor.GetCurrentRow(*Row, false);
    std::string Line;
    for (int32_t I = 1; I < Row->Values().Count(); ++I) Line += (I > 1 ? "|" : "") + ValueImage(*Row->Values().Items(I));
    Result.push_back(Line);
  }
  return Result;
}

}  // namespace kvr
