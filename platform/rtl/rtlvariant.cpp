/*
 * Backs the typed readers of the variant with one template, which checks the alternative that
 * FValue holds and throws on a mismatch.
 */
#include "platform/rtl/rtlvariant.h"

#include "platform/rtl/rtlexcept.h"

namespace kvr {

Variant Variant::Null() {
  Variant V;
  // FValue stays std::monostate, as in an empty variant; the tag alone tells the two apart, also
  // in operator==.
  V.FType = vtNull;
  return V;
}

template <class T>
const T& Variant::Get() const {
  if (const T* Value = std::get_if<T>(&FValue)) return *Value;
  throw EVariantError();
}

int64_t Variant::Int() const { return Get<int64_t>(); }
uint64_t Variant::UInt() const { return Get<uint64_t>(); }
double Variant::Float() const { return Get<double>(); }
Currency Variant::CurrencyValue() const { return Get<Currency>(); }
bool Variant::Bool() const { return Get<bool>(); }
const std::u16string& Variant::Text() const { return Get<std::u16string>(); }
const std::string& Variant::AnsiText() const { return Get<std::string>(); }
const std::vector<uint8_t>& Variant::Bytes() const { return Get<std::vector<uint8_t>>(); }

bool Variant::operator==(const Variant& Other) const { return FType == Other.FType && FValue == Other.FValue; }

}  // namespace kvr
