/*
 * Stores parameter values as variants beside a declared data type, and converts only when a reader
 * asks for another form. The typed setters go through Store, which replaces value and type
 * together; SetValue keeps a type that is already known. TParams looks names up in list order
 * ignoring case, and AssignValues uses that lookup to copy values between lists. Errors name the
 * list's owner, which a parameter finds through its collection.
 */
#include "platform/data/dbparams.h"

#include <limits>

#include "platform/data/dberrors.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlstream.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlvarconv.h"

namespace kvr {

namespace {

// The type a parameter of unknown type takes from a value.
TFieldType FieldTypeOfVariant(TVarType Kind) {
  // Null and Empty fall to the default, so a parameter first given Null stays ftUnknown and can
  // still take its type from a later value. Both 64-bit kinds share ftLargeint.
  switch (Kind) {
    case vtShortInt: return ftShortint;
    case vtByte: return ftByte;
    case vtSmallInt: return ftSmallint;
    case vtWord: return ftWord;
    case vtInteger: return ftInteger;
    case vtLongWord: return ftLongWord;
    case vtInt64:
    case vtUInt64: return ftLargeint;
    case vtSingle: return ftSingle;
    case vtDouble: return ftFloat;
    case vtCurrency: return ftCurrency;
    case vtDate: return ftDateTime;
    case vtBoolean: return ftBoolean;
    case vtOleStr:
    case vtUString: return ftWideString;
    case vtString: return ftString;
    case vtByteArray: return ftBlob;
    default: return ftUnknown;
  }
}

}  // namespace

TParam::TParam(const std::u16string& Name, TFieldType DataType, TParamType ParamType)
    : FName(Name), FDataType(DataType), FParamType(ParamType) {}

const TPersistent* TParam::ErrorSource() const {
  // The cast also yields nullptr for a parameter in no list, and the error then names no owner.
  const auto* List = dynamic_cast<const TParams*>(Collection());
  return List != nullptr ? List->Owner() : nullptr;
}

void TParam::RaiseOutOfRange() const { DatabaseErrorFmt(SParamOutOfRange, FName, ErrorSource()); }

void TParam::Store(Variant V, TFieldType Type) {
  // Size and precision are not touched; a caller that needs them sets them separately.
  FValue = std::move(V);
  FDataType = Type;
  FBound = true;
}

void TParam::SetValue(const Variant& V) {
  FValue = V;
  // Only the first typed value decides: after an integer has made the type ftInteger, a text given
  // here is stored as text while the type stays ftInteger.
  if (FDataType == ftUnknown) FDataType = FieldTypeOfVariant(V.VarType());
  FBound = true;
}

void TParam::Clear() { FValue = Variant::Null(); }

std::u16string TParam::AsString() const { return VarToStr(FValue); }

int32_t TParam::AsInteger() const {
  // Reading at 64 bits first lets the range test see the true value; the cast alone would wrap it.
  const int64_t V = VarToInt64(FValue);
  if (V < std::numeric_limits<int32_t>::min() || V > std::numeric_limits<int32_t>::max()) RaiseOutOfRange();
  return static_cast<int32_t>(V);
}

int16_t TParam::AsSmallInt() const {
  // 40000 raises here, where a bare cast would give -25536.
  const int64_t V = VarToInt64(FValue);
  if (V < std::numeric_limits<int16_t>::min() || V > std::numeric_limits<int16_t>::max()) RaiseOutOfRange();
  return static_cast<int16_t>(V);
}

uint16_t TParam::AsWord() const {
  const int64_t V = VarToInt64(FValue);
  // The lower bound matters as much as the upper: -1 would otherwise read as 65535, and 70000 as
  // 4464.
  if (V < 0 || V > std::numeric_limits<uint16_t>::max()) RaiseOutOfRange();
  return static_cast<uint16_t>(V);
}

int64_t TParam::AsLargeInt() const { return VarToInt64(FValue); }
double TParam::AsFloat() const { return VarToDouble(FValue); }
Currency TParam::AsCurrency() const { return VarToCurrency(FValue); }
bool TParam::AsBoolean() const { return VarToBool(FValue); }
double TParam::AsDateTime() const { return VarToDateTime(FValue); }

std::vector<uint8_t> TParam::AsBlob() const {
  switch (FValue.VarType()) {
    case vtEmpty:
    case vtNull: return {};
    case vtString: return std::vector<uint8_t>(FValue.AnsiText().begin(), FValue.AnsiText().end());
    default: return FValue.Bytes();
  }
}

void TParam::SetAsString(const std::u16string& V) { Store(Variant::FromUString(V), ftString); }
void TParam::SetAsWideString(const std::u16string& V) { Store(Variant::FromUString(V), ftWideString); }
void TParam::SetAsInteger(int32_t V) { Store(Variant::FromInteger(V), ftInteger); }
void TParam::SetAsSmallInt(int16_t V) { Store(Variant::FromSmallInt(V), ftSmallint); }
void TParam::SetAsWord(uint16_t V) { Store(Variant::FromWord(V), ftWord); }
void TParam::SetAsLargeInt(int64_t V) { Store(Variant::FromInt64(V), ftLargeint); }
void TParam::SetAsFloat(double V) { Store(Variant::FromDouble(V), ftFloat); }
void TParam::SetAsCurrency(Currency V) { Store(Variant::FromCurrency(V), ftCurrency); }
// The value is held as Currency, just as in SetAsCurrency; only the data type tells the two apart,
// and AsBCD reads it back through AsCurrency.
void TParam::SetAsBCD(Currency V) { Store(Variant::FromCurrency(V), ftBCD); }
void TParam::SetAsBoolean(bool V) { Store(Variant::FromBoolean(V), ftBoolean); }
// Date, time and date-time hand V on whole. Neither SetAsDate nor SetAsTime cuts off the other
// part, so 45000.75 is passed on with its fraction.
void TParam::SetAsDate(double V) { Store(Variant::FromDate(V), ftDate); }
void TParam::SetAsTime(double V) { Store(Variant::FromDate(V), ftTime); }
void TParam::SetAsDateTime(double V) { Store(Variant::FromDate(V), ftDateTime); }
void TParam::SetAsMemo(const std::u16string& V) { Store(Variant::FromUString(V), ftMemo); }
void TParam::SetAsWideMemo(const std::u16string& V) { Store(Variant::FromUString(V), ftWideMemo); }
void TParam::SetAsBlob(std::vector<uint8_t> V) { Store(Variant::FromBytes(std::move(V)), ftBlob); }
void TParam::SetAsBytes(std::vector<uint8_t> V) { Store(Variant::FromBytes(std::move(V)), ftVarBytes); }

void TParam::SetBlobData(const void* Buffer, int64_t Size) {
  // A null Buffer is accepted with Size 0 and gives an empty BLOB, not Null. A negative Size must
  // stop here, before it forms a reversed range below.
  if (Size < 0 || (Size > 0 && Buffer == nullptr)) RaiseOutOfRange();
  const auto* Bytes = static_cast<const uint8_t*>(Buffer);
  Store(Variant::FromBytes(std::vector<uint8_t>(Bytes, Bytes + Size)), ftBlob);
}

void TParam::LoadFromStream(TStream& Stream, TFieldType BlobType) {
  // The type is tested before the stream is touched, and Store runs only after a complete read, so
  // a failure on the way leaves the old value, type and Bound in place.
  if (!IsBlobFieldType(BlobType)) DatabaseErrorFmt(SInvalidBlobType, FName, ErrorSource());
  const int64_t Size = Stream.Size();
  std::vector<uint8_t> Bytes(static_cast<std::size_t>(Size));
  Stream.SetPosition(0);
  if (Size > 0) Stream.ReadBuffer(Bytes.data(), Size);
  switch (BlobType) {
    case ftMemo:
    case ftFmtMemo:
      Store(Variant::FromString(std::string(Bytes.begin(), Bytes.end())), BlobType);
      break;
    case ftWideMemo: {
      // A stray last byte would be half a character: refuse it rather than drop it.
      if (Size % 2 != 0) DatabaseErrorFmt(SInvalidBlobType, FName, ErrorSource());
      // The low byte comes first: the bytes AC 20 become the single unit 0x20AC. Shifting by hand
      // keeps the result the same whatever the byte order of the machine.
      std::u16string Text(static_cast<std::size_t>(Size / 2), u'\0');
      for (std::size_t I = 0; I < Text.size(); ++I)
        Text[I] = static_cast<char16_t>(Bytes[2 * I] | (Bytes[2 * I + 1] << 8));
      Store(Variant::FromUString(std::move(Text)), BlobType);
      break;
    }
    default:
      Store(Variant::FromBytes(std::move(Bytes)), BlobType);
      break;
  }
}

void TParam::Assign(const TPersistent* Source) {
  const auto* From = dynamic_cast<const TParam*>(Source);
  if (From == nullptr) {
    TCollectionItem::Assign(Source);
    return;
  }
  if (From == this) return;
  FName = From->FName;
  FParamType = From->FParamType;
  FPrecision = From->FPrecision;
  // Value, type, size and Bound come from AssignValue; precision is copied above because
  // AssignValue leaves it alone.
  AssignValue(*From);
}

void TParam::AssignValue(const TParam& Source) {
  if (&Source == this) return;
  FValue = Source.FValue;
  FDataType = Source.FDataType;
  FSize = Source.FSize;
  FBound = Source.FBound;
}

TParam* TParams::CreateParam(TFieldType FldType, const std::u16string& ParamName, TParamType ParamType) {
  return AddParam(std::make_unique<TParam>(ParamName, FldType, ParamType));
}

TParam* TParams::AddParam(std::unique_ptr<TParam> Value) {
  // The list owns the parameter from here on; the pointer returned is only borrowed.
  return static_cast<TParam*>(InsertItem(Count(), std::move(Value)));
}

std::unique_ptr<TParam> TParams::RemoveParam(TParam* Value) {
  std::unique_ptr<TCollectionItem> Item = Extract(Value);
  // Ownership moves from the base pointer to a TParam pointer without a copy. The downcast relies
  // on the list holding nothing but TParam items; a null Item passes through as nullptr.
  return std::unique_ptr<TParam>(static_cast<TParam*>(Item.release()));
}

TParam* TParams::FindParam(std::u16string_view Value) const {
  for (int32_t I = 0; I < Count(); ++I)
    if (CompareText(Items(I)->Name(), Value) == 0) return Items(I);
  return nullptr;
}

TParam* TParams::ParamByName(std::u16string_view Value) const {
  TParam* Param = FindParam(Value);
  if (Param == nullptr) DatabaseErrorFmt(SParameterNotFound, Value, FOwner);
  return Param;
}

void TParams::AssignValues(const TParams& Value) {
  // More than a shortcut: in a list with a repeated name, assigning it to itself would overwrite
  // the later entries with the value of the first.
  if (&Value == this) return;
  // Every entry of a repeated name takes the value: a statement that names one parameter twice binds
  // both places.
  for (int32_t I = 0; I < Count(); ++I)
    if (const TParam* From = Value.FindParam(Items(I)->Name()); From != nullptr) Items(I)->AssignValue(*From);
}

void TParam::AssignField(const TField& Field) {
  FName = Field.FieldName();
  AssignFieldValue(Field, Field.AsVariant());
}

void TParam::AssignFieldValue(const TField& Field, const Variant& Value) {
  // The type comes from the field and not from the value, so a Null still carries the field's
  // type, which SetValue could not derive. Precision is left as it was.
  FDataType = Field.DataType();
  FSize = Field.Size();
  // Empty is turned into Null, so a parameter filled from a field never holds Empty.
  FValue = Value.IsEmptyOrNull() ? Variant::Null() : Value;
  FBound = true;
}

}  // namespace kvr
