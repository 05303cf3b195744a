// Fields: the typed view of one column of a data set's current record. A field reads and writes its
// slot of the record buffer the data set picks for the state it is in, and converts between the slot
// and the As... forms. Fields belong to their data set's thread.
//
// Slot forms (shared by the engine's and the in-memory data sets; little-endian):
//   string, fixed char, GUID    Size code-page bytes then a zero byte (Size + 1 bytes)
//   wide string, fixed wide     Size UTF-16 units then a zero unit ((Size + 1) * 2 bytes)
//   Boolean                     Word: FF FF true, 00 00 false
//   small int / word 2, integer / auto-inc / long word 4, large int 8, short int / byte 1
//   float, currency             8-byte IEEE double
//   BCD                         the 34-byte TBcd, Size digits after the point
//   date                        Integer day number (0001-01-01 = 1; date-time 0.0 = 693,594)
//   time                        Integer milliseconds since midnight
//   date-time, time stamp       double: day number * 86,400,000 + milliseconds
//   bytes                       Size bytes; var bytes: Word length then Size bytes
//   BLOB and memo               no slot: their content goes only through the data set's blob streams
// Whether a slot holds a value (or NULL) is the data set's business, not the slot's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/component/cmpcomponent.h"
#include "platform/data/dbtypes.h"
#include "platform/rtl/rtlcurrency.h"
#include "platform/rtl/rtlvariant.h"

namespace kvr {

class TDataSet;
class TFieldDef;
class TField;

using TFieldNotifyEvent = std::function<void(TField& Sender)>;

class TField : public TComponent {
 public:
  explicit TField(TComponent* AOwner);
  // Leaves the data set's field list.
  ~TField() override;
  std::u16string ClassName() const override { return u"TField"; }

  TDataSet* DataSet() const { return FDataSet; }
  // Moves the field into DataSet's list (out of its old one); nullptr takes it out. A data set that is
  // open refuses with EDatabaseError.
  void SetDataSet(TDataSet* Value);

  const std::u16string& FieldName() const { return FFieldName; }
  void SetFieldName(const std::u16string& Value) { FFieldName = Value; }
  const std::u16string& DisplayLabel() const { return FDisplayLabel.empty() ? FFieldName : FDisplayLabel; }
  void SetDisplayLabel(const std::u16string& Value) { FDisplayLabel = Value; }
  TFieldType DataType() const { return FDataType; }
  TFieldKind FieldKind() const { return FFieldKind; }
  void SetFieldKind(TFieldKind Value) { FFieldKind = Value; }
  bool Calculated() const { return FFieldKind == fkCalculated || FFieldKind == fkLookup; }
  // Field number of the source column (1-based); 0 for a calculated field.
  int32_t FieldNo() const { return FFieldNo; }
  int32_t Size() const { return FSize; }
  void SetSize(int32_t Value) { FSize = Value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  bool Required() const { return FRequired; }
  void SetRequired(bool Value) { FRequired = Value; }
  bool Visible() const { return FVisible; }
  void SetVisible(bool Value) { FVisible = Value; }
  int32_t Index() const;
  // Offset of a calculated field's value in the data set's calculated-field area.
  int32_t Offset() const { return FOffset; }
  // Bytes of the field's slot (0 for BLOBs).
  virtual int32_t DataSize() const { return 0; }
  // The display format of number fields; empty shows the plain text.
  const std::u16string& DisplayFormat() const { return FDisplayFormat; }
  void SetDisplayFormat(const std::u16string& Value) { FDisplayFormat = Value; }

  // Copies name, type, size, number, required and read-only from a definition; a definition of an
  // internally calculated column makes the field fkInternalCalc.
  void SetFieldDefProperties(const TFieldDef& Def);

  // The slot of the record the data set's state picks; false (Buffer untouched) when it holds NULL.
  bool GetData(void* Buffer) const;
  // Runs OnValidate, has the data set store Buffer (nullptr = NULL), then OnChange. The data set must
  // be in a state that writes and the field writable, else EDatabaseError.
  void SetData(const void* Buffer);
  bool IsNull() const;
  void Clear() { SetData(nullptr); }

  // Readers: a NULL reads 0, false or empty; a form the type has none of raises EConvertError naming
  // the field. Writers: a value the field cannot hold raises EConvertError naming the field.
  virtual std::u16string AsString() const;
  virtual void SetAsString(const std::u16string& Value);
  virtual int32_t AsInteger() const;
  virtual void SetAsInteger(int32_t Value);
  virtual int64_t AsLargeInt() const;
  virtual void SetAsLargeInt(int64_t Value);
  virtual double AsFloat() const;
  virtual void SetAsFloat(double Value);
  virtual Currency AsCurrency() const;
  virtual void SetAsCurrency(Currency Value);
  virtual bool AsBoolean() const;
  virtual void SetAsBoolean(bool Value);
  virtual double AsDateTime() const;
  virtual void SetAsDateTime(double Value);
  virtual std::vector<uint8_t> AsBytes() const;
  virtual void SetAsBytes(const std::vector<uint8_t>& Value);
  // The value as a variant; Null for NULL.
  virtual Variant AsVariant() const;
  // Null and empty clear the field; other kinds go through the matching writer.
  virtual void SetAsVariant(const Variant& Value);
  Variant Value() const { return AsVariant(); }
  void SetValue(const Variant& V) { SetAsVariant(V); }
  std::u16string Text() const { return AsString(); }
  void SetText(const std::u16string& Value) { SetAsString(Value); }
  // The text shown to users: DisplayFormat applied where the type has one.
  virtual std::u16string DisplayText() const { return AsString(); }
  // The value before the edit began, and the value being written, as the data set keeps them
  // (TDataSet::GetStateFieldValue): a data set that keeps changes gives the empty variant for an
  // unchanged new value.
  Variant OldValue() const;
  Variant NewValue() const;
  // True when the field is a column of its data set's active index.
  bool IsIndexField() const;

  TFieldNotifyEvent OnValidate;
  TFieldNotifyEvent OnChange;

 protected:
  [[noreturn]] void AccessError(std::u16string_view TypeName) const;
  [[noreturn]] void ConvertError(std::u16string_view Text) const;
  // Text read as a number or Boolean of type T: empty reads T{}, a text of another form raises
  // ConvertError. Instantiated for int32_t, int64_t, double and bool.
  template <typename T>
  T TextAs(const std::u16string& Text) const;
  void SetDataType(TFieldType Value) { FDataType = Value; }
  // Variant in the field's own kind, for a non-NULL slot.
  virtual Variant ReadVariant() const { return Variant::FromUString(AsString()); }

 private:
  friend class TDataSet;
  TDataSet* FDataSet = nullptr;
  std::u16string FFieldName;
  std::u16string FDisplayLabel;
  std::u16string FDisplayFormat;
  TFieldType FDataType = ftUnknown;
  TFieldKind FFieldKind = fkData;
  int32_t FFieldNo = 0;
  int32_t FSize = 0;
  int32_t FOffset = 0;
  bool FReadOnly = false;
  bool FRequired = false;
  bool FVisible = true;
};

// 8-bit text held in the field definition's code page.
class TStringField : public TField {
 public:
  explicit TStringField(TComponent* AOwner, TFieldType Type = ftString);
  std::u16string ClassName() const override { return u"TStringField"; }
  int32_t DataSize() const override { return Size() + 1; }
  int32_t CodePage() const { return FCodePage; }
  void SetCodePage(int32_t Value) { FCodePage = Value; }
  std::u16string AsString() const override;
  // Text longer than Size characters' bytes is cut between characters.
  void SetAsString(const std::u16string& Value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t Value) override { SetAsString(IntText(Value)); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t Value) override { SetAsString(IntText(Value)); }
  double AsFloat() const override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool Value) override;

 private:
  static std::u16string IntText(int64_t Value);
  int32_t FCodePage = 1252;
};

class TWideStringField : public TField {
 public:
  explicit TWideStringField(TComponent* AOwner, TFieldType Type = ftWideString);
  std::u16string ClassName() const override { return u"TWideStringField"; }
  int32_t DataSize() const override { return (Size() + 1) * 2; }
  std::u16string AsString() const override;
  void SetAsString(const std::u16string& Value) override;
  int32_t AsInteger() const override;
  int64_t AsLargeInt() const override;
  double AsFloat() const override;
};

// Every integer type; the slot's width and signedness follow DataType.
class TIntegerField : public TField {
 public:
  explicit TIntegerField(TComponent* AOwner, TFieldType Type = ftInteger);
  std::u16string ClassName() const override { return u"TIntegerField"; }
  int32_t DataSize() const override;
  std::u16string AsString() const override;
  void SetAsString(const std::u16string& Value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t Value) override { SetAsLargeInt(Value); }
  int64_t AsLargeInt() const override;
  // A value outside the slot type's range raises EConvertError naming the field.
  void SetAsLargeInt(int64_t Value) override;
  double AsFloat() const override { return static_cast<double>(AsLargeInt()); }
  void SetAsFloat(double Value) override;
  Currency AsCurrency() const override { return Currency::FromInt(AsLargeInt()); }
  bool AsBoolean() const override { return AsLargeInt() != 0; }
  std::u16string DisplayText() const override;

 protected:
  Variant ReadVariant() const override;

 private:
  bool ReadLarge(int64_t& Value) const;
};

class TBooleanField : public TField {
 public:
  explicit TBooleanField(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TBooleanField"; }
  int32_t DataSize() const override { return 2; }
  std::u16string AsString() const override;
  void SetAsString(const std::u16string& Value) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool Value) override;
  int32_t AsInteger() const override { return AsBoolean() ? 1 : 0; }

 protected:
  Variant ReadVariant() const override { return Variant::FromBoolean(AsBoolean()); }
};

class TFloatField : public TField {
 public:
  explicit TFloatField(TComponent* AOwner, TFieldType Type = ftFloat);
  std::u16string ClassName() const override { return u"TFloatField"; }
  int32_t DataSize() const override { return 8; }
  std::u16string AsString() const override;
  void SetAsString(const std::u16string& Value) override;
  double AsFloat() const override;
  void SetAsFloat(double Value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t Value) override { SetAsFloat(Value); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t Value) override { SetAsFloat(static_cast<double>(Value)); }
  Currency AsCurrency() const override;
  void SetAsCurrency(Currency Value) override { SetAsFloat(Value.ToDouble()); }
  std::u16string DisplayText() const override;

 protected:
  Variant ReadVariant() const override { return Variant::FromDouble(AsFloat()); }
};

// Decimal numbers held as TBcd with Size digits after the point and Precision digits in all (32 when 0).
class TBCDField : public TField {
 public:
  explicit TBCDField(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TBCDField"; }
  int32_t DataSize() const override { return 34; }
  int32_t Precision() const { return FPrecision; }
  void SetPrecision(int32_t Value) { FPrecision = Value; }
  std::u16string AsString() const override;
  void SetAsString(const std::u16string& Value) override;
  Currency AsCurrency() const override;
  // Rounded half away from zero to Size decimals; a number with too many integer digits raises.
  void SetAsCurrency(Currency Value) override;
  double AsFloat() const override { return AsCurrency().ToDouble(); }
  void SetAsFloat(double Value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t Value) override { SetAsCurrency(Currency::FromInt(Value)); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t Value) override;
  std::u16string DisplayText() const override;

 protected:
  Variant ReadVariant() const override { return Variant::FromCurrency(AsCurrency()); }

 private:
  int32_t FPrecision = 0;
};

// Date, time and date-time fields; the value is the host date-time.
class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TComponent* AOwner, TFieldType Type = ftDateTime);
  std::u16string ClassName() const override { return u"TDateTimeField"; }
  int32_t DataSize() const override;
  std::u16string AsString() const override;
  void SetAsString(const std::u16string& Value) override;
  double AsDateTime() const override;
  // A date field keeps the day only, a time field the time of day only.
  void SetAsDateTime(double Value) override;
  double AsFloat() const override { return AsDateTime(); }
  void SetAsFloat(double Value) override { SetAsDateTime(Value); }

 protected:
  Variant ReadVariant() const override { return Variant::FromDate(AsDateTime()); }
};

// Fixed (ftBytes) and variable (ftVarBytes) byte fields.
class TBytesField : public TField {
 public:
  explicit TBytesField(TComponent* AOwner, TFieldType Type = ftBytes);
  std::u16string ClassName() const override { return u"TBytesField"; }
  int32_t DataSize() const override { return DataType() == ftVarBytes ? Size() + 2 : Size(); }
  std::vector<uint8_t> AsBytes() const override;
  // More than Size bytes raises; a fixed field pads with zeros.
  void SetAsBytes(const std::vector<uint8_t>& Value) override;
  std::u16string AsString() const override;

 protected:
  Variant ReadVariant() const override { return Variant::FromBytes(AsBytes()); }
};

// BLOB, memo and wide-memo fields: read and written whole through the data set's blob stream.
class TBlobField : public TField {
 public:
  explicit TBlobField(TComponent* AOwner, TFieldType Type = ftBlob);
  std::u16string ClassName() const override { return u"TBlobField"; }
  std::vector<uint8_t> AsBytes() const override;
  void SetAsBytes(const std::vector<uint8_t>& Value) override;
  // Memo text in the field's code page (1252), wide memo as UTF-16; BLOB bytes as 8-bit text.
  std::u16string AsString() const override;
  void SetAsString(const std::u16string& Value) override;
  bool IsBlobNull() const;

 protected:
  Variant ReadVariant() const override;
};

// The field class for a type: the caller owns the result (nullptr owner).
std::unique_ptr<TField> CreateFieldForType(TFieldType DataType);

}  // namespace kvr
