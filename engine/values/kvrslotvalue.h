// The raw readers and writers of a value kept in place in a slot of a byte buffer: a flag byte, then
// the datum (the row's and the index key's slot layouts are in kvrrow.h and kvrindexkey.h). Stored row
// values and index-key values share them through this mixin; every call into the value's own class is
// bound at compile time, so a typed read stays one virtual call. Not synchronised, as the values.
//
// Derived (final, or at least never overriding these again) provides, reachable from this class:
//   const uint8_t* ReadableSlot() const   the flag byte, or nullptr when the slot cannot be read
//   uint8_t* WritableSlot()                the flag byte for a write (may raise); nullptr: no place
//   int32_t SlotDataSize() const           bytes after the flag, as ReadableSlot last found them
//   int32_t WritableDataSize() const       bytes after the flag that a write may fill
//   void DataWritten()                     after a datum was written
//   bool HoldsText() const                 the value's characters are text (character, CLOB)
//   void GetRawByteBuffer(...)             the slot's bytes of a text or byte value
//   void ToUnicode(string_view, u16string&) const / ToAnsi(u16string_view, string&) const
//   void ReadRawUnicodeString / WriteRawUnicodeString    their own text forms
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/base/kvrcommon.h"
#include "engine/values/kvrtype.h"
#include "engine/values/kvrvalue.h"

namespace kvr {

// A value of T at an address of any alignment.
template <class T>
T GetUnaligned(const uint8_t* Source) {
  T Value;
  std::memcpy(&Value, Source, sizeof(T));
  return Value;
}

template <class T>
void PutUnaligned(uint8_t* Target, T Value) {
  std::memcpy(Target, &Value, sizeof(T));
}

// Bytes of the datum of a type whose assignment between values of that type is a plain copy (no
// rounding, scale or length rules): SmallInt, Integer, Date, Time, BigInt, TimeStamp; 0 for any other.
constexpr int32_t PlainDatumWidth(int32_t DataType) {
  switch (DataType) {
    case dtSmallInt: return 2;
    case dtInteger:
    case dtDate:
    case dtTime: return 4;
    case dtBigInt:
    case dtTimeStamp: return 8;
    default: return 0;
  }
}

template <class Derived, class Base>
class TKVRSlotValue : public Base {
 public:
  using Base::Base;

  void ReadRawString(std::u16string& Value) override { Self().Derived::ReadRawUnicodeString(Value); }
  void ReadRawUnicodeString(std::u16string& Value) override {
    if (!Self().HoldsText()) {
      Value.clear();
      return;
    }
    const uint8_t* Bytes = nullptr;
    int32_t Count = 0;
    Self().Derived::GetRawByteBuffer(Bytes, Count);
    if (this->FCharacterSet == csAnsi) {
      Self().ToUnicode(std::string_view(reinterpret_cast<const char*>(Bytes), static_cast<size_t>(Count)), Value);
      return;
    }
    Value.resize(static_cast<size_t>(Count / 2));
    if (Count >= 2) std::memcpy(Value.data(), Bytes, Value.size() * 2);
  }
  void ReadRawAnsiString(std::string& Value) override {
    if (!Self().HoldsText()) {
      Value.clear();
      return;
    }
    if (this->FCharacterSet == csAnsi) {
      const uint8_t* Bytes = nullptr;
      int32_t Count = 0;
      Self().Derived::GetRawByteBuffer(Bytes, Count);
      Value.assign(reinterpret_cast<const char*>(Bytes), static_cast<size_t>(Count));
      return;
    }
    Self().Derived::ReadRawUnicodeString(FTextScratch);
    Self().ToAnsi(FTextScratch, Value);
  }
  void GetRawAnsiBuffer(const char*& Buffer, int32_t& Count) override {
    Buffer = nullptr;
    Count = 0;
    if (!Self().HoldsText()) return;
    const uint8_t* Bytes = nullptr;
    Self().Derived::GetRawByteBuffer(Bytes, Count);
    Buffer = reinterpret_cast<const char*>(Bytes);
  }
  void GetRawUnicodeUnits(const void*& Buffer, int32_t& Count) override {
    Buffer = nullptr;
    Count = 0;
    if (!Self().HoldsText()) return;
    const uint8_t* Bytes = nullptr;
    int32_t ByteCount = 0;
    Self().Derived::GetRawByteBuffer(Bytes, ByteCount);
    Count = ByteCount / 2;
    if (Count > 0) Buffer = Bytes;
  }
  void GetRawUnicodeBuffer(const char16_t*& Buffer, int32_t& Count) override {
    Buffer = nullptr;
    const void* Units = nullptr;
    TKVRSlotValue::GetRawUnicodeUnits(Units, Count);
    if (Count == 0) return;
    const auto* Bytes = static_cast<const uint8_t*>(Units);
    if (reinterpret_cast<uintptr_t>(Bytes) % alignof(char16_t) != 0) {
      // Slots lie at any offset; 16-bit reads need an aligned copy.
      FAlignedText.resize(static_cast<size_t>(Count));
      std::memcpy(FAlignedText.data(), Bytes, static_cast<size_t>(Count) * 2);
      Buffer = FAlignedText.data();
    } else {
      Buffer = reinterpret_cast<const char16_t*>(Bytes);
    }
  }
  void ReadRawBytes(TKVRBytes& Value) override {
    const uint8_t* Bytes = nullptr;
    int32_t Count = 0;
    Self().Derived::GetRawByteBuffer(Bytes, Count);
    Value.assign(Bytes, Bytes + Count);
  }
  bool ReadRawBoolean() override { return ReadData<uint8_t>() != 0; }
  int16_t ReadRawSmallInt() override { return ReadData<int16_t>(); }
  int32_t ReadRawInteger() override { return ReadData<int32_t>(); }
  int64_t ReadRawLargeInt() override { return ReadData<int64_t>(); }
  Currency ReadRawCurrency() override { return Currency::FromRaw(ReadData<int64_t>()); }
  double ReadRawDouble() override { return ReadData<double>(); }

  void WriteRawString(std::u16string_view Value) override { Self().Derived::WriteRawUnicodeString(Value); }
  void WriteRawBoolean(bool Value) override { WriteData<uint8_t>(Value ? 1 : 0); }
  void WriteRawSmallInt(int16_t Value) override { WriteData(Value); }
  void WriteRawInteger(int32_t Value) override { WriteData(Value); }
  void WriteRawLargeInt(int64_t Value) override { WriteData(Value); }
  void WriteRawCurrency(Currency Value) override { WriteData(Value.Raw()); }
  void WriteRawDouble(double Value) override { WriteData(Value); }

 protected:
  // The datum of a fixed-width type; T{} when the slot cannot be read or is narrower than T.
  template <class T>
  T ReadData() const {
    const uint8_t* Slot = Self().ReadableSlot();
    if (Slot == nullptr || static_cast<int32_t>(sizeof(T)) > Self().SlotDataSize()) return T{};
    return GetUnaligned<T>(Slot + 1);
  }
  template <class T>
  void WriteData(T Value) {
    // Another width than the slot's would spill into the next slot.
    if (static_cast<int32_t>(sizeof(T)) > Self().WritableDataSize()) return;
    uint8_t* Slot = Self().WritableSlot();
    if (Slot == nullptr) return;
    PutUnaligned<T>(Slot + 1, Value);
    Self().DataWritten();
  }

  // UTF-16 characters copied out of an odd address, for GetRawUnicodeBuffer.
  std::u16string FAlignedText;
  // Conversion scratch of the raw accessors, kept apart from the typed value's own.
  std::u16string FTextScratch;

 private:
  Derived& Self() { return static_cast<Derived&>(*this); }
  const Derived& Self() const { return static_cast<const Derived&>(*this); }
};

}  // namespace kvr
