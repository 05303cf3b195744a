// Character classes and locale-free case mapping of the engine. The standard sets and case tables
// describe codes 0 to 255 as laid out in code page 1252; a 16-bit character of 256 or more is in no
// standard set and is its own upper and lower case. The standard sets and tables are constant data,
// fixed before any code runs, so any thread may read them; a TKVRCharSet made by a caller is not
// safe for concurrent modification.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "engine/base/kvrbitmap.h"
#include "engine/base/kvrcommon.h"

namespace kvr {

using TKVRChars = std::vector<char16_t>;
// Dynamic arrays of characters for 65,536- and 256-entry tables.
using TKVRUnicodeChars = std::vector<char16_t>;
using TKVRAnsiChars = std::vector<char>;

// Codes From to To inclusive.
struct TKVRCharRange {
  char16_t From;
  char16_t To;
};

// A set of character codes: code c is a member when c is below the bitmap's BitCount and bit c+1 is
// set.
class TKVRCharSet : public TKVRBaseObject {
 public:
  // An empty set with a bit count of 256.
  TKVRCharSet();
  TKVRCharSet(const TKVRCharSet&) = delete;
  TKVRCharSet& operator=(const TKVRCharSet&) = delete;

  // Afterwards Value is a member; the bit count is at least Value + 1.
  void AddChar(char16_t Value);
  // Afterwards every code FromValue..ToValue is a member and the bit count is at least ToValue + 1;
  // with ToValue below FromValue only the bit count changes.
  void AddCharRange(char16_t FromValue, char16_t ToValue);
  // Afterwards Value is no member; a code at or above the bit count already is none.
  void RemoveChar(char16_t Value);

  // The 8-bit character's code is its unsigned byte value.
  bool CharInSet(char Value) const { return CharInSet(static_cast<char16_t>(static_cast<uint8_t>(Value))); }
  bool CharInSet(char16_t Value) const {
    return Value < FBitmap.BitCount() && FBitmap.BitSet(static_cast<int32_t>(Value) + 1);
  }
  // The members in ascending code order.
  std::u16string AsString() const;

 private:
  TKVRBitmap FBitmap;
};

// An immutable set of codes 0 to 255, built at compile time: the form of the standard sets. It
// answers membership exactly as a TKVRCharSet of the same members does.
class TKVRFixedCharSet {
 public:
  constexpr TKVRFixedCharSet(std::initializer_list<TKVRCharRange> Ranges,
                             std::span<const TKVRCharRange> MoreRanges = {}) {
    for (const TKVRCharRange& R : Ranges) Add(R);
    for (const TKVRCharRange& R : MoreRanges) Add(R);
  }
  constexpr bool CharInSet(char Value) const { return CharInSet(static_cast<char16_t>(static_cast<uint8_t>(Value))); }
  constexpr bool CharInSet(char16_t Value) const {
    return Value < 256 && ((FBits[Value >> 5] >> (Value & 31)) & 1u) != 0;
  }
  // The members in ascending code order.
  std::u16string AsString() const;

 private:
  uint32_t FBits[8] = {};

  constexpr void Add(TKVRCharRange R) {
    for (uint32_t C = R.From; C <= R.To && C < 256; ++C) FBits[C >> 5] |= 1u << (C & 31);
  }
};

// The letters of code page 1252 above 127: 131, 138, 140, 142, 154, 156, 158, 159, 192-214,
// 216-246, 248-255.
inline constexpr TKVRCharRange Ansi1252Letters[] = {{131, 131}, {138, 138}, {140, 140}, {142, 142},
                                                    {154, 154}, {156, 156}, {158, 159}, {192, 214},
                                                    {216, 246}, {248, 255}};

// The standard sets.
// Letters of a date format text.
inline constexpr TKVRFixedCharSet DateFormatChars{{u'd', u'd'}, {u'D', u'D'}, {u'm', u'm'}, {u'M', u'M'},
                                                  {u'y', u'y'}, {u'Y', u'Y'}};
// Letters of a time format text.
inline constexpr TKVRFixedCharSet TimeFormatChars{{u'h', u'h'}, {u'H', u'H'}, {u'm', u'm'}, {u'M', u'M'},
                                                  {u's', u's'}, {u'S', u'S'}, {u'z', u'z'}, {u'Z', u'Z'},
                                                  {u'n', u'n'}, {u'N', u'N'}};
// Letters of an AM/PM marker in a time format.
inline constexpr TKVRFixedCharSet AmPmChars{{u'a', u'a'}, {u'A', u'A'}, {u'm', u'm'},
                                            {u'M', u'M'}, {u'p', u'p'}, {u'P', u'P'}};
// Blanks and control characters, 0 to 32.
inline constexpr TKVRFixedCharSet WhiteSpaceChars{{0, 32}};
// Characters after the first of a plain identifier.
inline constexpr TKVRFixedCharSet IdentChars{{{u' ', u' '}, {u'_', u'_'}, {u'-', u'-'}, {u'(', u')'},
                                              {u'#', u'#'}, {u'A', u'Z'}, {u'a', u'z'}, {u'0', u'9'}},
                                             Ansi1252Letters};
// Characters after the first of a user or role name.
inline constexpr TKVRFixedCharSet DottedIdentChars{{{u' ', u' '}, {u'.', u'.'}, {u'_', u'_'}, {u'-', u'-'},
                                                    {u'(', u')'}, {u'A', u'Z'}, {u'a', u'z'}, {u'0', u'9'}},
                                                   Ansi1252Letters};
// First character of an identifier.
inline constexpr TKVRFixedCharSet IdentStartChars{{{u'_', u'_'}, {u'A', u'Z'}, {u'a', u'z'}},
                                                  Ansi1252Letters};
// Sources of the upper-case and lower-case tables.
inline constexpr TKVRFixedCharSet LowerCaseChars{{u'a', u'z'}, {224, 246}, {248, 254}};
inline constexpr TKVRFixedCharSet UpperCaseChars{{u'A', u'Z'}, {192, 214}, {216, 222}};
// Characters of a hexadecimal text check.
inline constexpr TKVRFixedCharSet AlphaNumericChars{{u'A', u'Z'}, {u'a', u'z'}, {u'0', u'9'}};
inline constexpr TKVRFixedCharSet DigitChars{{u'0', u'9'}};
// Letters of an indexed word.
inline constexpr TKVRFixedCharSet LetterChars{{{u'A', u'Z'}, {u'a', u'z'}}, Ansi1252Letters};
// Characters that end a word: exactly the codes 0 to 255 that are neither letters nor digits.
inline constexpr TKVRFixedCharSet WordSeparatorChars{
    {0, 47}, {58, 64}, {91, 96}, {123, 130}, {132, 137}, {139, 139}, {141, 141},
    {143, 153}, {155, 155}, {157, 157}, {160, 191}, {215, 215}, {247, 247}};
inline constexpr TKVRFixedCharSet LineBreakChars{{10, 10}, {13, 13}};
// Exponent letter of a floating-point text, and the sign after it.
inline constexpr TKVRFixedCharSet ExponentChars{{u'E', u'E'}, {u'e', u'e'}};
inline constexpr TKVRFixedCharSet SignChars{{u'+', u'+'}, {u'-', u'-'}};
// Letter after % in a message pattern.
inline constexpr TKVRFixedCharSet FormatSpecChars{{u's', u's'}, {u'S', u'S'}};
// Characters that force quoting of a comma-text item: 0 to 32 and the comma.
inline constexpr TKVRFixedCharSet CommaTextDelimiterChars{{0, 32}, {u',', u','}};

// Case tables: entry c is the lower-case (upper-case) form of c. The 65,536-entry tables fold any
// 16-bit character without a range test; the 256-entry ones serve 8-bit text.
extern const std::array<char16_t, 65536> LowerCaseMap;
extern const std::array<char16_t, 65536> UpperCaseMap;
extern const std::array<char, 256> AnsiLowerCaseMap;
extern const std::array<char, 256> AnsiUpperCaseMap;

// Character-class tests over the standard sets.
inline bool IsIdentStartChar(char16_t Value) { return IdentStartChars.CharInSet(Value); }
inline bool IsDigitChar(char16_t Value) { return DigitChars.CharInSet(Value); }
inline bool IsIdentChar(char16_t Value) { return IdentStartChars.CharInSet(Value) || DigitChars.CharInSet(Value); }
inline bool IsWhiteSpaceChar(char16_t Value) { return WhiteSpaceChars.CharInSet(Value); }
inline bool IsLineBreakChar(char16_t Value) { return LineBreakChars.CharInSet(Value); }
inline bool IsSignChar(char16_t Value) { return SignChars.CharInSet(Value); }
inline bool IsExponentChar(char16_t Value) { return ExponentChars.CharInSet(Value); }

}  // namespace kvr
