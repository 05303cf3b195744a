// The values and conversions behind CAST and IN: the value of a CAST to a type with a length (which
// fits its text or bytes to that length), the value of an IN over constants and parameters (which
// keeps the list's values sorted, by reference, so that each test is a search by halving), and the
// formatted conversions of a CAST with DATE FORMAT, TIME FORMAT, DECIMAL CHAR or BOOLEAN literals.
// One thread at a time, like every value.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/base/kvrtextfmt.h"
#include "engine/values/kvrcontained.h"
#include "engine/values/kvrvalues.h"

namespace kvr {

class TKVRExprToken;

// A CAST's value: keeps its declared length, so a longer text or byte array is cut to it (the
// evaluator's values never raise truncation errors).
class TKVRCastContainedValue : public TKVRContainedValue {
 public:
  explicit TKVRCastContainedValue(int32_t CharacterSetToUse) : TKVRContainedValue(CharacterSetToUse, true) {}
};

// A list that refers to values owned by other tokens; freeing it frees none of them.
class TKVRInValues : public TKVRValues {
 public:
  explicit TKVRInValues(int32_t CharacterSetToUse) : TKVRValues(CharacterSetToUse, false) {}
};

// The value of an IN token whose list items are all constants or dynamic parameters. Besides the
// IN's Boolean result it holds the items' values, sorted, from the first evaluation until the token
// is reset.
class TKVRInContainedValue : public TKVRContainedValue {
 public:
  // Room for the token's list items (its arguments after the first) is reserved at once, so building
  // the list allocates nothing more. Token must outlive the value (the token owns it).
  TKVRInContainedValue(int32_t CharacterSetToUse, TKVRExprToken* Token);

  TKVRExprToken* Token() const { return FToken; }
  int32_t NumValues() const { return FValues->Count(); }
  // Appends a reference to ValueToAdd, which must outlive this value.
  void AddValue(TKVRValue* ValueToAdd);
  // Sorts the values under the collation of the IN token's tested value (argument 0).
  void SortValues();
  // A search by halving of the sorted values, under the same collation: whether one equals Value.
  bool FindValue(TKVRValue& Value);

 private:
  TKVRExprToken* FToken;
  std::unique_ptr<TKVRInValues> FValues;
};

// The formats of a formatted CAST, with the defaults of each clause that is not written.
struct TKVRCastFormats {
  TKVRDateFormat DateFormat;
  TKVRTimeFormat TimeFormat;
  char16_t DecimalChar = u'.';
  std::u16string TrueText = u"TRUE";
  std::u16string FalseText = u"FALSE";
};

// The formats of the last formatted CAST an evaluator computed, with the texts they were parsed from,
// so that a CAST evaluated row after row parses its formats once.
class TKVRCastFormatsCache {
 public:
  // The formats for these texts, with the defaults for the decimal character and the Boolean texts,
  // which the caller then sets. The date and time formats are parsed again only when a text differs
  // from the previous call's; a format that cannot be parsed raises error 1400.
  TKVRCastFormats& Formats(std::u16string_view DateText, std::u16string_view TimeText, std::u16string_view AMText,
                           std::u16string_view PMText);

 private:
  std::u16string FDateText;
  std::u16string FTimeText;
  std::u16string FAMText;
  std::u16string FPMText;
  bool FParsed = false;
  TKVRCastFormats FFormats;
};
// Writes Source, of the declared type SourceType, as text by Formats into Result (a character or
// CLOB value): Booleans as the TRUE or FALSE text, Float and Decimal numbers with the decimal
// character, dates, times and time stamps by the date and time formats, anything else as its plain
// text. Source is not NULL.
void WriteFormattedText(TKVRValue& Source, int32_t SourceType, const TKVRCastFormats& Formats, TKVRValue& Result);
// Reads the text of Source by Formats into Result, of the declared type ResultType (Boolean, Float,
// Decimal, date, time, time stamp); any other type is assigned as a plain CAST. A text that cannot
// be read raises the conversion error (1011) naming it, and Result keeps what it held. Source is not
// NULL.
void ReadFormattedText(TKVRValue& Source, int32_t ResultType, const TKVRCastFormats& Formats, TKVRValue& Result);

}  // namespace kvr
