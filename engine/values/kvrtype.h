// The engine's data-type codes and sub-types, their display and SQL names, storage sizes, and the five
// rules that keep a typed thing's descriptors (DataType, SubType, Length, Size, Scale, Collation) in line
// when one of them changes. The codes are stored in catalogs, row buffers and messages, so they are part
// of the file and wire formats. Stateless routines; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/kvrcommon.h"
#include "engine/base/kvrdatetime.h"

namespace kvr {

// Data-type codes (signed 32-bit wherever stored); 0 is no type.
constexpr int32_t dtNone = 0;
constexpr int32_t dtCharacter = 1;  // text
constexpr int32_t dtByte = 2;       // bytes
constexpr int32_t dtLargeObject = 3;  // BLOB (bytes) or CLOB (text) by sub-type
constexpr int32_t dtBoolean = 4;
constexpr int32_t dtSmallInt = 5;
constexpr int32_t dtInteger = 6;
constexpr int32_t dtBigInt = 7;
constexpr int32_t dtFloat = 8;
constexpr int32_t dtDecimal = 9;  // 64-bit count of ten-thousandths, scale 0 to 4
constexpr int32_t dtDate = 10;    // day number, 1 = 0001-01-01
constexpr int32_t dtTime = 11;    // milliseconds since midnight
constexpr int32_t dtTimeStamp = 12;  // day number * 86400000 + milliseconds
constexpr int32_t dtYearMonthInterval = 13;  // months
constexpr int32_t dtDayTimeInterval = 14;    // milliseconds

// Sub-types of the character and byte types, and of the large object (the interval sub-types are
// in kvrdatetime.h, with the calendar rules that decode them).
constexpr int32_t subVarLength = 0;
constexpr int32_t subFixedLength = 130;
constexpr int32_t subGUID = 140;
constexpr int32_t subBLOB = 0;
constexpr int32_t subCLOB = 150;

// The largest declared length of a character, byte or large-object type that a stored or wire form
// may declare without holding at least that many bytes after it: the most a row slot's count says.
constexpr int32_t KVRMaxDefinedLength = 65535;

// A GUID character type holds 38 characters, a GUID byte type 16 bytes; a Decimal's precision is 19.
constexpr int32_t GUIDCharLength = 38;
constexpr int32_t GUIDByteLength = 16;
constexpr int32_t DecimalPrecision = 19;
constexpr int32_t MaxDecimalScale = 4;

// Shared dynamic arrays of the value and stream code.
using TKVRWords = std::vector<uint16_t>;
using TKVRIntegers = std::vector<int32_t>;
using TKVRLongWords = std::vector<uint32_t>;
using TKVRLongWordsArray = std::vector<TKVRLongWords>;
using TKVRChars = std::vector<char16_t>;
using TKVRUnicodeChars = std::vector<char16_t>;
using TKVRAnsiChars = std::vector<char>;
using TKVRStringsArray = std::vector<std::u16string>;

// Bytes per character: 1 for the ANSI character set, 2 for Unicode, 0 for any other number.
constexpr int32_t CharacterWidth(int32_t CharacterSet) {
  return CharacterSet == csAnsi ? 1 : (CharacterSet == csUnicode ? 2 : 0);
}
// True for the character type and the CLOB: the types that hold text and carry a collation.
constexpr bool IsTextType(int32_t DataType, int32_t SubType) {
  return DataType == dtCharacter || (DataType == dtLargeObject && SubType == subCLOB);
}

// ---- Descriptor rules: each updates the referenced descriptors in place and never fails. ----

// DataType becomes NewDataType; the other descriptors are normalised for it (a new Decimal has scale 0,
// a large object length and size 0, fixed-size types their storage size). A code outside 1 to 14 only
// stores the code. The character set is not consulted.
void ApplyDataType(int32_t CharacterSet, int32_t NewDataType, int32_t& DataType, int32_t& SubType,
                   int32_t& Length, int32_t& Size, int32_t& Scale, int32_t& Collation);
// Stores NewSubType when it is valid for DataType and leaves everything unchanged otherwise; a GUID sets
// its fixed length and size, a large object's sub-type 0 drops the collation; types without sub-types
// get 0 whatever was proposed.
void ApplySubType(int32_t CharacterSet, int32_t DataType, int32_t NewSubType, int32_t& SubType,
                  int32_t& Length, int32_t& Size, int32_t& Scale, int32_t& Collation);
// Sets Length and Size for the character, byte and large-object types (a variable-length type adds its
// length prefix: 2 bytes when WordSized, else 4); other types get Length 0 and keep Size.
void ApplyLength(int32_t CharacterSet, int32_t DataType, int32_t SubType, int32_t NewLength, int32_t& Length,
                 int32_t& Size, bool WordSized);
// A Decimal stores NewScale when it lies in 0 to 4 and keeps its scale otherwise; other types get 0.
void ApplyScale(int32_t DataType, int32_t SubType, int32_t NewScale, int32_t& Scale);
// Text types store NewCollation; other types get 0.
void ApplyCollation(int32_t DataType, int32_t SubType, int32_t NewCollation, int32_t& Collation);

// ---- Names and sizes ----

// Display name used in messages ("VarChar", "Interval Day To Second"); "Unknown" for any pair not known.
std::u16string GetDataTypeName(int32_t DataType, int32_t SubType);
// Upper-case type text for generated SQL: VARCHAR(20), DECIMAL(19,2), INTERVAL DAY TO SECOND; empty for
// an unknown code or an invalid interval sub-type.
std::u16string GetDataTypeSQL(int32_t DataType, int32_t SubType, int32_t Length, int32_t Scale);
// Upper-case interval qualifier alone (YEAR TO MONTH, DAY TO SECOND); empty for anything else.
std::u16string GetIntervalSubTypeSQL(int32_t DataType, int32_t SubType);
// The codes of a display name, compared ignoring case and trailing blanks; 0 and 0 when no name matches
// the whole text ("VarChar(20)" matches nothing). "GUID" gives the character GUID.
void ParseDataTypeName(std::u16string_view Text, int32_t& DataType, int32_t& SubType);
// Storage size in bytes, without any length prefix (saturating at the 32-bit range); 0 for an unknown code.
int32_t GetDataTypeSize(int32_t CharacterSet, int32_t DataType, int32_t Length);

}  // namespace kvr
