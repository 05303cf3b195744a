/*
 * Keeps the properties of an SQL data type consistent and converts types to and from text. The
 * Apply functions work on the caller's variables by reference: each sets one property and resets
 * or recomputes those that depend on it. They build on one another, so the data type is applied
 * first, then the sub type, then the length, because the size depends on both earlier choices. The
 * naming functions read constant tables, and interval names share one lookup by data type and sub
 * type. Nothing here holds state between calls.
 */
#include "engine/values/kvrtype.h"

#include <algorithm>

#include "engine/base/kvrstring.h"

namespace kvr {

namespace {

// One interval sub type with its two spellings. Callers put "Interval " or "INTERVAL " in front
// themselves, which lets GetIntervalSubTypeSQL return the bare qualifier from the same entry.
struct TSubTypeName {
  int32_t SubType;
  const char16_t* Name;  // display name without the leading "Interval "
  const char16_t* SQL;   // the same, upper case
};

// Searched by the SubType field, not indexed, so the order of the entries is free here and in
// DayTimeNames.
constexpr TSubTypeName YearMonthNames[] = {
    {subMonth, u"Month", u"MONTH"},
    {subYear, u"Year", u"YEAR"},
    {subYearToMonth, u"Year To Month", u"YEAR TO MONTH"},
};

constexpr TSubTypeName DayTimeNames[] = {
    {subMSecond, u"MSecond", u"MSECOND"},
    {subSecond, u"Second", u"SECOND"},
    {subSecondToMSecond, u"Second To MSecond", u"SECOND TO MSECOND"},
    {subMinute, u"Minute", u"MINUTE"},
    {subMinuteToSecond, u"Minute To Second", u"MINUTE TO SECOND"},
    {subMinuteToMSecond, u"Minute To MSecond", u"MINUTE TO MSECOND"},
    {subHour, u"Hour", u"HOUR"},
    {subHourToMinute, u"Hour To Minute", u"HOUR TO MINUTE"},
    {subHourToSecond, u"Hour To Second", u"HOUR TO SECOND"},
    {subHourToMSecond, u"Hour To MSecond", u"HOUR TO MSECOND"},
    {subDay, u"Day", u"DAY"},
    {subDayToHour, u"Day To Hour", u"DAY TO HOUR"},
    {subDayToMinute, u"Day To Minute", u"DAY TO MINUTE"},
    {subDayToSecond, u"Day To Second", u"DAY TO SECOND"},
    {subDayToMSecond, u"Day To MSecond", u"DAY TO MSECOND"},
};

// Display names of the fixed-size types 4 to 12, which are also their SQL texts.
constexpr const char16_t* SimpleNames[] = {u"Boolean", u"SmallInt", u"Integer", u"BigInt", u"Float",
                                           u"Decimal", u"Date",     u"Time",    u"Timestamp"};
// Must stay parallel to SimpleNames: both are indexed by DataType - dtBoolean, so dtBoolean takes
// entry 0 and dtTimeStamp entry 8.
constexpr const char16_t* SimpleSQL[] = {u"BOOLEAN", u"SMALLINT", u"INTEGER", u"BIGINT", u"FLOAT",
                                         u"DECIMAL", u"DATE",     u"TIME",    u"TIMESTAMP"};

// N is deduced from the array, so one function serves both interval tables, of 3 and 15 entries,
// without a separate length. The result points into a constant table and is nullptr for an
// unlisted sub type.
template <size_t N>
const TSubTypeName* FindSubType(const TSubTypeName (&Table)[N], int32_t SubType) {
  for (const TSubTypeName& Entry : Table)
    if (Entry.SubType == SubType) return &Entry;
  return nullptr;
}

// The data type picks the table first, so a sub type is looked up only among those of its own
// interval family. Types that are not intervals give nullptr, which callers turn into "Unknown" or
// an empty text.
const TSubTypeName* FindIntervalSubType(int32_t DataType, int32_t SubType) {
  if (DataType == dtYearMonthInterval) return FindSubType(YearMonthNames, SubType);
  if (DataType == dtDayTimeInterval) return FindSubType(DayTimeNames, SubType);
  return nullptr;
}

// Guards the indexing of SimpleNames and SimpleSQL; it relies on the type constants from dtBoolean
// to dtTimeStamp being consecutive.
bool IsSimpleType(int32_t DataType) { return DataType >= dtBoolean && DataType <= dtTimeStamp; }

// Text with its length in parentheses, or the bare text for length 0.
std::u16string WithLength(const char16_t* Text, int32_t Length) {
  std::u16string Result(Text);
  if (Length != 0) {
    Result += u'(';
    Result += IntegerToStr(Length);
    Result += u')';
  }
  return Result;
}

}  // namespace


// The incoming SubType, Length, Size and Collation are those of the previous type, and what still
// makes sense for the new one is kept. For an unknown type only DataType changes.
void ApplyDataType(int32_t CharacterSet, int32_t NewDataType, int32_t& DataType, int32_t& SubType,
                   int32_t& Length, int32_t& Size, int32_t& Scale, int32_t& Collation) {
  (void)CharacterSet;
  DataType = NewDataType;
  // For types whose size follows from the type alone: it clears everything else, including a sub
  // type, length or collation left from a former character type.
  auto Fixed = [&](int32_t FixedSize) {
    SubType = 0;
    Length = 0;
    Size = FixedSize;
    Scale = 0;
    Collation = 0;
  };
  switch (NewDataType) {
    case dtCharacter:
    case dtByte:
      // Fixed length and GUID survive a change between character and byte; any other sub type
      // becomes variable length. Length and Size are left alone, so a new Size has to come from
      // ApplyLength, or from ApplySubType for a GUID.
      if (SubType != subFixedLength && SubType != subGUID) SubType = subVarLength;
      Scale = 0;
      if (NewDataType == dtByte) Collation = 0;
      break;
    case dtLargeObject:
      // Anything but a CLOB becomes a BLOB. The collation is tested after this, so it is kept for
      // a CLOB and cleared for a BLOB.
      if (SubType != subCLOB) SubType = subBLOB;
      Length = 0;
      Size = 0;
      Scale = 0;
      if (SubType != subCLOB) Collation = 0;
      break;
    case dtBoolean:
      Fixed(1);
      break;
    case dtSmallInt:
      Fixed(2);
      break;
    case dtInteger:
    case dtDate:
    case dtTime:
      Fixed(4);
      break;
    case dtBigInt:
    case dtFloat:
    case dtDecimal:
    case dtTimeStamp:
      Fixed(8);
      break;
    case dtYearMonthInterval: {
      // Saved before Fixed runs, because Fixed sets SubType to 0. A sub type of another family is
      // not carried over and leaves 0, for which no interval name is found until ApplySubType sets
      // one.
      const int32_t Kept = IsYearMonthSubType(SubType) ? SubType : 0;
      Fixed(4);
      SubType = Kept;
      break;
    }
    case dtDayTimeInterval: {
      const int32_t Kept = IsDayTimeSubType(SubType) ? SubType : 0;
      Fixed(8);
      SubType = Kept;
      break;
    }
    default:
      break;
  }
}

// A sub type that does not belong to the data type is ignored and the old one stays. Types without
// sub types are forced to 0 whatever is passed.
void ApplySubType(int32_t CharacterSet, int32_t DataType, int32_t NewSubType, int32_t& SubType,
                  int32_t& Length, int32_t& Size, int32_t& Scale, int32_t& Collation) {
  (void)Scale;
  switch (DataType) {
    case dtCharacter:
    case dtByte:
      if (NewSubType != subVarLength && NewSubType != subFixedLength && NewSubType != subGUID) return;
      SubType = NewSubType;
      // A GUID has a fixed length, so Length and Size are set here: as text it takes
      // GUIDCharLength characters times the character width, as bytes GUIDByteLength. For the
      // variable and fixed sub types Size keeps its old value, and ApplyLength must follow to add
      // or drop the prefix.
      if (NewSubType == subGUID) {
        if (DataType == dtCharacter) {
          Length = GUIDCharLength;
          Size = GUIDCharLength * CharacterWidth(CharacterSet);
        } else {
          Length = GUIDByteLength;
          Size = GUIDByteLength;
        }
      }
      return;
    case dtLargeObject:
      if (NewSubType == subCLOB) {
        SubType = subCLOB;
      } else if (NewSubType == subBLOB) {
        // A BLOB holds no text, so a collation left from a CLOB is dropped.
        SubType = subBLOB;
        Collation = 0;
      }
      return;
    case dtYearMonthInterval:
      if (IsYearMonthSubType(NewSubType)) SubType = NewSubType;
      return;
    case dtDayTimeInterval:
      if (IsDayTimeSubType(NewSubType)) SubType = NewSubType;
      return;
    default:
      SubType = 0;
      return;
  }
}

namespace {

// A size past the 32-bit range saturates rather than wrapping into a small or negative size.
int32_t SaturatedSize(int64_t Size) { return static_cast<int32_t>(std::clamp<int64_t>(Size, INT32_MIN, INT32_MAX)); }

}  // namespace

// Reads DataType and SubType, so both must already be final. The arithmetic is done in 64 bits and
// only then narrowed, so a large length times the character width cannot wrap.
void ApplyLength(int32_t CharacterSet, int32_t DataType, int32_t SubType, int32_t NewLength, int32_t& Length,
                 int32_t& Size, bool WordSized) {
  // Bytes added to the size of a variable-length value. Fixed-length and GUID values get none.
  const int64_t Prefix = WordSized ? 2 : 4;
  const int64_t Width = CharacterWidth(CharacterSet);
  switch (DataType) {
    case dtCharacter:
      Length = NewLength;
      // With a character width of 2, length 10 gives 10 * 2 + 4 = 24 for variable length, 22 when
      // WordSized, and 20 for fixed length.
      Size = SaturatedSize(NewLength * Width + (SubType == subVarLength ? Prefix : 0));
      return;
    case dtByte:
      Length = NewLength;
      Size = SaturatedSize(NewLength + (SubType == subVarLength ? Prefix : 0));
      return;
    case dtLargeObject:
      Length = NewLength;
      // The length of a CLOB counts characters, that of a BLOB bytes; neither gets a prefix.
      Size = SaturatedSize(SubType == subCLOB ? NewLength * Width : int64_t{NewLength});
      return;
    // Size is deliberately not touched: for these types it is the fixed size that ApplyDataType
    // stored.
    default:
      Length = 0;
      return;
  }
}

// For a decimal, a scale outside 0 to MaxDecimalScale is ignored without an error and the previous
// scale stays. For all other types the scale becomes 0.
void ApplyScale(int32_t DataType, int32_t SubType, int32_t NewScale, int32_t& Scale) {
  (void)SubType;
  if (DataType == dtDecimal) {
    if (NewScale >= 0 && NewScale <= MaxDecimalScale) Scale = NewScale;
  } else {
    Scale = 0;
  }
}

void ApplyCollation(int32_t DataType, int32_t SubType, int32_t NewCollation, int32_t& Collation) {
  Collation = IsTextType(DataType, SubType) ? NewCollation : 0;
}

// Display name without length or scale. It is strict about sub types: a character type with an
// unlisted sub type falls through to "Unknown", whereas GetDataTypeSQL would write VARCHAR for it.
std::u16string GetDataTypeName(int32_t DataType, int32_t SubType) {
  switch (DataType) {
    case dtCharacter:
    case dtByte:
      if (SubType == subVarLength) return DataType == dtCharacter ? u"VarChar" : u"VarByte";
      if (SubType == subFixedLength) return DataType == dtCharacter ? u"Char" : u"Byte";
      if (SubType == subGUID) return u"GUID";
      break;
    case dtLargeObject:
      if (SubType == subBLOB) return u"BLOB";
      if (SubType == subCLOB) return u"CLOB";
      break;
    case dtYearMonthInterval:
    case dtDayTimeInterval:
      if (const TSubTypeName* Entry = FindIntervalSubType(DataType, SubType))
        return std::u16string(u"Interval ") + Entry->Name;
      break;
    default:
      if (IsSimpleType(DataType)) return SimpleNames[DataType - dtBoolean];
      break;
  }
  return u"Unknown";
}

// SQL spelling including length or scale. A type it cannot name gives an empty string, not a
// placeholder that could end up in a statement.
std::u16string GetDataTypeSQL(int32_t DataType, int32_t SubType, int32_t Length, int32_t Scale) {
  switch (DataType) {
    case dtCharacter:
    case dtByte: {
      const bool Character = DataType == dtCharacter;
      if (SubType == subFixedLength) return WithLength(Character ? u"CHAR" : u"BYTE", Length);
      if (SubType == subGUID) return u"GUID";
      // Also reached for unlisted sub types. Length 20 gives VARCHAR(20), and length 0 gives plain
      // VARCHAR.
      return WithLength(Character ? u"VARCHAR" : u"VARBYTE", Length);
    }
    case dtLargeObject:
      return SubType == subCLOB ? u"CLOB" : u"BLOB";
    case dtDecimal:
      if (Scale == 0) return u"DECIMAL";
      // The precision is the constant DecimalPrecision, so only the scale varies; scale 0 took the
      // short form above.
      return u"DECIMAL(" + IntegerToStr(DecimalPrecision) + u"," + IntegerToStr(Scale) + u")";
    case dtYearMonthInterval:
    case dtDayTimeInterval:
      if (const TSubTypeName* Entry = FindIntervalSubType(DataType, SubType))
        return std::u16string(u"INTERVAL ") + Entry->SQL;
      return std::u16string();
    default:
      if (IsSimpleType(DataType)) return SimpleSQL[DataType - dtBoolean];
      return std::u16string();
  }
}

std::u16string GetIntervalSubTypeSQL(int32_t DataType, int32_t SubType) {
  if (const TSubTypeName* Entry = FindIntervalSubType(DataType, SubType)) return Entry->SQL;
  return std::u16string();
}

// The reverse of GetDataTypeName, with one exception: a byte GUID is also displayed as "GUID" but
// comes back as dtCharacter, the only GUID entry in the table. Length and scale are not parsed.
void ParseDataTypeName(std::u16string_view Text, int32_t& DataType, int32_t& SubType) {
  struct TParseEntry {
    const char16_t* Name;
    int32_t DataType;
    int32_t SubType;
  };
  // The order decides between names that compare equal: the first match wins.
  static constexpr TParseEntry Entries[] = {
      {u"Char", dtCharacter, subFixedLength},
      {u"VarChar", dtCharacter, subVarLength},
      {u"GUID", dtCharacter, subGUID},
      {u"Byte", dtByte, subFixedLength},
      {u"VarByte", dtByte, subVarLength},
      {u"BLOB", dtLargeObject, subBLOB},
      {u"CLOB", dtLargeObject, subCLOB},
      {u"Boolean", dtBoolean, 0},
      {u"SmallInt", dtSmallInt, 0},
      {u"Integer", dtInteger, 0},
      {u"BigInt", dtBigInt, 0},
      {u"Float", dtFloat, 0},
      {u"Decimal", dtDecimal, 0},
      {u"Date", dtDate, 0},
      {u"Time", dtTime, 0},
      {u"Timestamp", dtTimeStamp, 0},
      {u"Interval Year", dtYearMonthInterval, subYear},
      {u"Interval Year To Month", dtYearMonthInterval, subYearToMonth},
      {u"Interval Month", dtYearMonthInterval, subMonth},
      {u"Interval Day", dtDayTimeInterval, subDay},
      {u"Interval Day To Hour", dtDayTimeInterval, subDayToHour},
      {u"Interval Day To Minute", dtDayTimeInterval, subDayToMinute},
      {u"Interval Day To Second", dtDayTimeInterval, subDayToSecond},
      {u"Interval Day To MSecond", dtDayTimeInterval, subDayToMSecond},
      {u"Interval Hour", dtDayTimeInterval, subHour},
      {u"Interval Hour To Minute", dtDayTimeInterval, subHourToMinute},
      {u"Interval Hour To Second", dtDayTimeInterval, subHourToSecond},
      {u"Interval Hour To MSecond", dtDayTimeInterval, subHourToMSecond},
      {u"Interval Minute", dtDayTimeInterval, subMinute},
      {u"Interval Minute To Second", dtDayTimeInterval, subMinuteToSecond},
      {u"Interval Minute To MSecond", dtDayTimeInterval, subMinuteToMSecond},
      {u"Interval Second", dtDayTimeInterval, subSecond},
      {u"Interval Second To MSecond", dtDayTimeInterval, subSecondToMSecond},
      {u"Interval MSecond", dtDayTimeInterval, subMSecond},
  };
  // Cleared before the search, so a text that matches no entry returns 0 for both and never leaves
  // the caller's old values in place.
  DataType = 0;
  SubType = 0;
  for (const TParseEntry& Entry : Entries) {
    if (SameTextNoLocale(Text, Entry.Name)) {
      DataType = Entry.DataType;
      SubType = Entry.SubType;
      return;
    }
  }
}

// Size of the data alone, without the variable-length prefix that ApplyLength adds: 10 characters
// of width 2 give 20 here. There is no sub type parameter, so a large object's Length is returned
// unchanged, with no character width applied. Types not listed give 0.
int32_t GetDataTypeSize(int32_t CharacterSet, int32_t DataType, int32_t Length) {
  switch (DataType) {
    case dtCharacter:
      return SaturatedSize(int64_t{Length} * CharacterWidth(CharacterSet));
    case dtByte:
    case dtLargeObject:
      return Length;
    case dtBoolean:
      return 1;
    case dtSmallInt:
      return 2;
    case dtInteger:
    case dtDate:
    case dtTime:
    case dtYearMonthInterval:
      return 4;
    case dtBigInt:
    case dtFloat:
    case dtDecimal:
    case dtTimeStamp:
    case dtDayTimeInterval:
      return 8;
    default:
      return 0;
  }
}

}  // namespace kvr
