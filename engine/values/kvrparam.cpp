#include "engine/values/kvrparam.h"

#include <cstring>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/values/kvrtype.h"
#include "platform/rtl/rtlexcept.h"

namespace kvr {

namespace {

// Bytes of the stored count in front of a variable-length value (kvrcontained.h), which a declared
// length must leave room for.
constexpr int32_t ContainedCountSize = 4;

// The type information in front of a parameter's value, read without moving the stream.
struct TTypeInfo {
  int32_t DataType = 0;
  int32_t Length = 0;
  int64_t ValueOffset = 0;
};

int32_t IntegerAt(const TKVRMemoryStream& Stream, int64_t Offset) {
  int32_t Value;
  std::memcpy(&Value, Stream.Memory() + Offset, 4);
  return Value;
}

// False when the stream ends inside the type information or holds a negative name count.
bool ReadTypeInfo(const TKVRMemoryStream& Stream, int64_t Offset, TTypeInfo& Info) {
  const int64_t Size = Stream.Size();
  if (Offset < 0 || Size - Offset < 8) return false;
  const int32_t NameCount = IntegerAt(Stream, Offset + 4);
  const int64_t NameBytes = static_cast<int64_t>(NameCount) * CharacterWidth(Stream.CharacterSet());
  if (NameCount < 0 || Size - Offset - 8 < NameBytes + 20) return false;
  const int64_t Types = Offset + 8 + NameBytes;
  Info.DataType = IntegerAt(Stream, Types);
  Info.Length = IntegerAt(Stream, Types + 8);
  Info.ValueOffset = Types + 20;
  return true;
}

TKVRParamValue* AsParam(TKVRValue* Value) {
  auto* Param = dynamic_cast<TKVRParamValue*>(Value);
  if (Param == nullptr && Value != nullptr) throw Exception(u"A parameter list holds only parameter values");
  return Param;
}

}  // namespace

// ---- TKVRParamValue ----

void TKVRParamValue::Save(TKVRMemoryStream& Stream, bool SaveTypeInfo) {
  if (SaveTypeInfo) {
    Stream.WriteInteger(FParamType);
    Stream.WriteString(FName);
    Stream.WriteInteger(DataType());
    Stream.WriteInteger(SubType());
    Stream.WriteInteger(DefinedLength());
    Stream.WriteInteger(Scale());
    Stream.WriteInteger(Collation());
  }
  TKVRValue::Save(Stream);
}

int64_t TKVRParamValue::StreamFormSize(const TKVRMemoryStream& Stream, int64_t Offset) {
  TTypeInfo Info;
  if (!ReadTypeInfo(Stream, Offset, Info)) return -1;
  const int64_t Value = ValueStreamFormSize(Stream, Info.ValueOffset, Info.DataType);
  return Value < 0 ? -1 : Info.ValueOffset - Offset + Value;
}

void TKVRParamValue::Load(TKVRMemoryStream& Stream, bool LoadTypeInfo) {
  if (LoadTypeInfo) {
    // The whole form is checked before anything is applied: a short form is corrupt, not a short
    // name or a value of zeros.
    TTypeInfo Info;
    if (!ReadTypeInfo(Stream, Stream.Position(), Info) ||
        ValueStreamFormSize(Stream, Info.ValueOffset, Info.DataType) < 0)
      RaiseStreamCorrupt(u"parameter");
    // A declared length the value sizes itself for must be plausible: within the engine's limit,
    // or held by the bytes that follow.
    if (Info.Length > KVRMaxDefinedLength && Info.Length > Stream.Size() - Info.ValueOffset)
      RaiseStreamCorrupt(u"parameter");
    const int32_t NewParamType = Stream.ReadInteger();
    std::u16string NewName;
    Stream.ReadString(NewName);
    const int32_t NewDataType = Stream.ReadInteger();
    const int32_t NewSubType = Stream.ReadInteger();
    const int32_t NewLength = Stream.ReadInteger();
    const int32_t NewScale = Stream.ReadInteger();
    const int32_t NewCollation = Stream.ReadInteger();
    // A declared length whose storage size leaves the Integer range cannot have been written.
    const int32_t ValueWidth = std::max(CharacterWidth(CharacterSet()), 1);
    if (NewLength > (INT32_MAX - ContainedCountSize) / ValueWidth) RaiseStreamCorrupt(u"parameter");
    SetParamType(NewParamType);
    SetName(NewName);
    SetDataType(NewDataType);
    SetSubType(NewSubType);
    SetLength(NewLength);
    SetScale(NewScale);
    SetCollation(NewCollation);
  }
  TKVRValue::Load(Stream);
}

void TKVRParamValue::RaiseTruncationError(std::u16string_view Text, bool IncludeValue) {
  RaiseValueError(u"parameter", FName, ValueErrorDetail(vekTruncation, Text, IncludeValue, u""));
}

void TKVRParamValue::RaiseRangeError(std::u16string_view Text, bool IncludeValue) {
  RaiseValueError(u"parameter", FName,
                  ValueErrorDetail(vekRange, Text, IncludeValue, GetDataTypeName(DataType(), SubType())));
}

void TKVRParamValue::RaiseConversionError(std::u16string_view Text, bool IncludeValue) {
  RaiseValueError(u"parameter", FName, ValueErrorDetail(vekConversion, Text, IncludeValue, u""));
}

// ---- TKVRParamValues ----

TKVRValue* TKVRParamValues::CreateValue(int32_t Index) {
  (void)Index;
  return new TKVRParamValue(CharacterSet());
}

void TKVRParamValues::Add(TKVRValue* Value) {
  TKVRValues::Add(AsParam(Value));
}

void TKVRParamValues::Insert(int32_t InsertPos, TKVRValue* Value) {
  TKVRValues::Insert(InsertPos, AsParam(Value));
}

void TKVRParamValues::RaiseParamNotFound(std::u16string_view ParamName) {
  throw EKVRException(KVR_ERROR_DOES_NOT_EXIST, FormatString(SKVRErrorDoesNotExist, u"parameter", ParamName));
}

void TKVRParamValues::SaveOutputParams(TKVRMemoryStream& Stream) {
  for (int32_t I = 0; I < Count(); ++I)
    if (IsOutputParamType(Items(I)->ParamType())) Items(I)->Save(Stream, false);
}

void TKVRParamValues::LoadOutputParams(TKVRMemoryStream& Stream) {
  int64_t Offset = Stream.Position();
  for (int32_t I = 0; I < Count(); ++I) {
    if (!IsOutputParamType(Items(I)->ParamType())) continue;
    const int64_t Size = TKVRValue::ValueStreamFormSize(Stream, Offset, Items(I)->DataType());
    if (Size < 0) RaiseStreamCorrupt(u"parameter");
    Offset += Size;
  }
  for (int32_t I = 0; I < Count(); ++I)
    if (IsOutputParamType(Items(I)->ParamType())) Items(I)->Load(Stream, false);
}

TKVRParamValue* TKVRParamValues::FindByName(std::u16string_view ParamName) {
  for (int32_t I = 0; I < Count(); ++I)
    if (SameTextNoLocale(Items(I)->Name(), ParamName)) return Items(I);
  RaiseParamNotFound(ParamName);
  return nullptr;  // an override that returns finds nothing
}

TKVRParamValue* TKVRParamValues::CreateNew() {
  auto* Param = static_cast<TKVRParamValue*>(CreateValue(Count()));
  try {
    Add(Param);
  } catch (...) {
    delete Param;
    throw;
  }
  return Param;
}

void TKVRParamValues::RemoveAll() {
  if (OwnsValues()) FreeValues();
}

// ---- TKVRReferencedParamValues ----

void TKVRReferencedParamValues::Assign(TKVRValues& FromValues) {
  for (int32_t I = 0; I < FromValues.Count(); ++I) AsParam(FromValues.Items(I));
  TKVRValues::Assign(FromValues);
}

}  // namespace kvr
