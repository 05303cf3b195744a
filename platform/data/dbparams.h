// Parameters: the named, typed values a statement, a procedure or a server call takes and gives back,
// and the list that holds them for their owner (a query, a procedure, a call). A value setter also
// sets the matching data type. A list and its parameters belong to their owner's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/dbtypes.h"
#include "platform/rtl/rtlcollection.h"
#include "platform/rtl/rtlcurrency.h"
#include "platform/rtl/rtlvariant.h"

namespace kvr {

class TField;
class TParams;
class TStream;

class TParam : public TCollectionItem {
 public:
  TParam() = default;
  TParam(const std::u16string& Name, TFieldType DataType, TParamType ParamType);
  std::u16string ClassName() const override { return u"TParam"; }

  const std::u16string& Name() const { return FName; }
  void SetName(const std::u16string& Value) { FName = Value; }
  std::u16string DisplayName() const override { return FName; }
  TFieldType DataType() const { return FDataType; }
  // Changes the type only; the value is kept as it is.
  void SetDataType(TFieldType Value) { FDataType = Value; }
  TParamType ParamType() const { return FParamType; }
  void SetParamType(TParamType Value) { FParamType = Value; }
  // Length of strings and bytes; the scale of a BCD.
  int32_t Size() const { return FSize; }
  void SetSize(int32_t Value) { FSize = Value; }
  int32_t Precision() const { return FPrecision; }
  void SetPrecision(int32_t Value) { FPrecision = Value; }
  // True once a value was given through a setter (SetValue, an As... setter, a BLOB load) or by SetBound.
  bool Bound() const { return FBound; }
  void SetBound(bool Value) { FBound = Value; }

  const Variant& Value() const { return FValue; }
  // Stores V and makes the parameter Bound; a parameter of type ftUnknown takes the type of V's kind.
  void SetValue(const Variant& V);
  bool IsNull() const { return FValue.IsEmptyOrNull(); }
  // The value becomes Null; type, kind and Bound stay.
  void Clear();

  // Readers convert the value; a Null value reads as 0, false or empty. A value that has no form of
  // the wanted type raises EVariantError; an integer outside the wanted width raises EDatabaseError
  // "Value of parameter '%s' is out of range" naming the list's owner.
  std::u16string AsString() const;
  int32_t AsInteger() const;
  int16_t AsSmallInt() const;
  uint16_t AsWord() const;
  int64_t AsLargeInt() const;
  double AsFloat() const;
  Currency AsCurrency() const;
  Currency AsBCD() const { return AsCurrency(); }
  bool AsBoolean() const;
  double AsDateTime() const;
  double AsDate() const { return AsDateTime(); }
  double AsTime() const { return AsDateTime(); }
  std::u16string AsMemo() const { return AsString(); }
  // Byte arrays as they are, 8-bit text as its bytes; EVariantError for other kinds.
  std::vector<uint8_t> AsBlob() const;
  std::vector<uint8_t> AsBytes() const { return AsBlob(); }
  const Variant& AsVariant() const { return FValue; }

  // Setters: each stores the value, makes the parameter Bound and sets the type named beside it.
  void SetAsString(const std::u16string& V);      // ftString
  void SetAsWideString(const std::u16string& V);  // ftWideString
  void SetAsInteger(int32_t V);                   // ftInteger
  void SetAsSmallInt(int16_t V);                  // ftSmallint
  void SetAsWord(uint16_t V);                     // ftWord
  void SetAsLargeInt(int64_t V);                  // ftLargeint
  void SetAsFloat(double V);                      // ftFloat
  void SetAsCurrency(Currency V);                 // ftCurrency
  void SetAsBCD(Currency V);                      // ftBCD
  void SetAsBoolean(bool V);                      // ftBoolean
  void SetAsDate(double V);                       // ftDate
  void SetAsTime(double V);                       // ftTime
  void SetAsDateTime(double V);                   // ftDateTime
  void SetAsMemo(const std::u16string& V);        // ftMemo
  void SetAsWideMemo(const std::u16string& V);    // ftWideMemo
  void SetAsBlob(std::vector<uint8_t> V);         // ftBlob
  void SetAsBytes(std::vector<uint8_t> V);        // ftVarBytes
  // Size bytes from Buffer as a BLOB value (ftBlob).
  void SetBlobData(const void* Buffer, int64_t Size);
  // The whole of Stream, read from its start, becomes the value and BlobType the type. BlobType must be
  // a BLOB type (IsBlobFieldType), else EDatabaseError "Invalid BLOB type for parameter '%s'": memo
  // types take the bytes as 8-bit text, a wide memo as UTF-16 (little-endian, an even count), the others
  // as bytes.
  void LoadFromStream(TStream& Stream, TFieldType BlobType);

  // A TParam source: name, types, kind, size, precision, value and Bound are copied.
  void Assign(const TPersistent* Source) override;
  // The value, type, size and Bound of Source; name and kind stay.
  void AssignValue(const TParam& Source);
  // Name, type and size of Field, and its value in its data set's current record (Null for NULL).
  void AssignField(const TField& Field);
  // Field's type and size with Value as the value (Null clears it); the name stays. Either way the
  // parameter is Bound.
  void AssignFieldValue(const TField& Field, const Variant& Value);

 private:
  void Store(Variant V, TFieldType Type);
  [[noreturn]] void RaiseOutOfRange() const;
  const TPersistent* ErrorSource() const;

  std::u16string FName;
  TFieldType FDataType = ftUnknown;
  TParamType FParamType = ptUnknown;
  int32_t FSize = 0;
  int32_t FPrecision = 0;
  bool FBound = false;
  Variant FValue;
};

class TParams : public TCollection {
 public:
  // Owner names errors (ComponentName) when it is a component; nullptr for a list of its own.
  explicit TParams(TPersistent* Owner = nullptr) : FOwner(Owner) {}
  std::u16string ClassName() const override { return u"TParams"; }

  TPersistent* Owner() const { return FOwner; }
  TParam* Items(int32_t Index) const { return static_cast<TParam*>(TCollection::Items(Index)); }
  // Appends a parameter with these attributes and answers it.
  TParam* CreateParam(TFieldType FldType, const std::u16string& ParamName, TParamType ParamType);
  // Appends Value, which must be in no list, and answers it.
  TParam* AddParam(std::unique_ptr<TParam> Value);
  // Takes Value out of the list and hands it to the caller; nullptr when it is not in this list.
  std::unique_ptr<TParam> RemoveParam(TParam* Value);
  // The first parameter named Value ignoring case, or nullptr.
  TParam* FindParam(std::u16string_view Value) const;
  // FindParam, raising EDatabaseError "Parameter '%s' not found" naming the owner when there is none.
  TParam* ParamByName(std::u16string_view Value) const;
  // Every parameter of this list that has a same-named one (ignoring case) in Value takes the value,
  // type, size and Bound of the first such one there (AssignValue); the others are left as they are.
  void AssignValues(const TParams& Value);

 protected:
  std::unique_ptr<TCollectionItem> NewItem() const override { return std::make_unique<TParam>(); }

 private:
  TPersistent* FOwner;
};

}  // namespace kvr
