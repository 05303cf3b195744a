// Conversions of a variant of any kind to one wanted type: the free functions every layer that reads
// variants (fields, parameters, settings) goes through. Texts are written and read by the program's
// format settings (rtlformat.h); Booleans are "True" and "False", read in any case and as "1" and "0".
// Stateless; any thread, under the rule of FormatSettings().
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/rtlcurrency.h"
#include "platform/rtl/rtlvariant.h"

namespace kvr {

// Each function answers Default for an empty or Null variant and raises EVariantError "Invalid variant
// type conversion" for a value that has no form of the wanted type (a byte array, text that does not
// read, a number outside the type's range). Floats become integers rounded to nearest, ties to even.
//
// VarToStr: integers in decimal, floats by FloatToStr (a single by its own shortest digits), currency
// by CurrToStr, dates by DateTimeToStr, 8-bit text through code page 1252.
std::u16string VarToStr(const Variant& V, const std::u16string& Default = {});
// Texts: a decimal integer, a float text, "True" (1) or "False" (0).
int64_t VarToInt64(const Variant& V, int64_t Default = 0);
// Texts: a float text, "True" (1) or "False" (0).
double VarToDouble(const Variant& V, double Default = 0);
// Floats rounded to four decimals, ties to even; texts read exactly as by StrToCurr.
Currency VarToCurrency(const Variant& V, Currency Default = Currency());
// Numbers: true when not 0. Texts: "True", "False" (any case), "1", "0".
bool VarToBool(const Variant& V, bool Default = false);
// Numbers as host date-times; texts as by StrToDateTime, or a time alone as by StrToTime. A Boolean
// has no date form.
double VarToDateTime(const Variant& V, double Default = 0);

}  // namespace kvr
