// The typed keys of a catalog object's "[Properties]" block: a procedure's or column's description read
// into named values with their defaults, and written back as the statement that stores them as the
// object's description. GUI thread only; a collection and its items belong to their creator.
//
// The block is INI text inside the description (lines end at CR, LF or CR LF; the section "Properties",
// found ignoring case; blanks around "=" dropped). Only the first section of a name counts: the lines of
// a repeated section are dropped. Integers read also as "$64" or "0x64"; Booleans are whole numbers,
// 0 false and anything else true, so the block is written with "1" and "0". Written, the block is
// "[Properties] " CR, then one "Key=Value" CR line per item in collection order.
#pragma once

#include "platform/data/dbtypes.h"
#include "platform/rtl/rtlcollection.h"
#include "platform/rtl/rtlcurrency.h"
#include "platform/rtl/rtlvariant.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kvr {

// The kind of catalog object a collection describes.
enum TfwDBPropertiesType : uint8_t { dptProcedure, dptConstraint, dptTable, dptField };

// One key and its typed value. A new item has type ftUnknown, no value and is null.
class TfwDBProperty : public TCollectionItem {
 public:
  TfwDBProperty() = default;
  std::u16string ClassName() const override { return u"TfwDBProperty"; }
  std::u16string DisplayName() const override { return FPropertyName; }

  TFieldType DataType() const { return FDataType; }
  // ftUnknown lets the next value assigned set the type.
  void SetDataType(TFieldType Value) { FDataType = Value; }
  const std::u16string& PropertyName() const { return FPropertyName; }
  void SetPropertyName(std::u16string Value) { FPropertyName = std::move(Value); }

  const Variant& Value() const { return FData; }
  // Stores Value; an empty or Null value makes the item null (an empty text is a value). While the type
  // is ftUnknown the value's kind sets it; a type once set stays.
  void SetValue(const Variant& Value);

  // Readers convert the value and answer false, 0 or date 0 while null; a value without a form of the
  // wanted type raises EVariantError.
  bool AsBoolean() const;
  int32_t AsInteger() const;
  int64_t AsLargeInt() const;
  double AsFloat() const;
  Currency AsCurrency() const;
  Currency AsBCD() const { return AsCurrency(); }
  double AsDateTime() const;
  double AsDate() const { return AsDateTime(); }
  // Empty while null, "True" or "False" for ftBoolean, otherwise the value as text.
  std::u16string AsString() const;
  std::u16string Text() const { return AsString(); }

  // Each setter first sets its type (AsString keeps ftFixedWideChar, otherwise ftWideString), then the value.
  void SetAsBoolean(bool Value);
  void SetAsInteger(int32_t Value);
  void SetAsLargeInt(int64_t Value);
  void SetAsFloat(double Value);
  void SetAsCurrency(Currency Value);
  void SetAsBCD(Currency Value);
  void SetAsDate(double Value);
  void SetAsDateTime(double Value);
  void SetAsString(std::u16string Value);
  // Stores the text keeping the current type.
  void SetText(std::u16string Value);

  bool IsNull() const { return FNull || FData.IsEmptyOrNull(); }
  // Makes the item null; name and type stay.
  void Clear();

  // A TfwDBProperty source: its name, type and value (null included) are copied.
  void Assign(const TPersistent* Source) override;

 private:
  Variant FData;
  TFieldType FDataType = ftUnknown;
  std::u16string FPropertyName;
  bool FNull = true;
};

// The properties of one catalog object, in the order its encoder adds them.
class TfwDBProperties : public TCollection {
 public:
  TfwDBProperties() = default;
  std::u16string ClassName() const override { return u"TfwDBProperties"; }

  // Appends an item of that name and type and assigns Value through SetValue.
  TfwDBProperty& AddProperty(std::u16string_view aName, TFieldType aDataType, const Variant& aValue);

  // Replaces the collection by the seven keys of a procedure's block, each present with its default when
  // the description lacks it: Type, Title (default aName), LinkTable, UserMessage, CheckFirst (true),
  // SecurityLevel (0), ImageIndex (-1). aSQLDefinition is the procedure's catalog definition.
  void EncodeProcedure(std::u16string_view aName, std::u16string_view aDescriptionString,
                       std::u16string_view aSQLDefinition);
  // Replaces the collection by the eight keys of a column's block: Default, Title (default aName),
  // LinkTable, LinkField, ReadOnly (false), SecurityLevel (0), LookupType, LookupResource.
  void EncodeField(std::u16string_view aName, std::u16string_view aTableName, std::u16string_view aDescriptionString);

  // Whether an item has that name, ignoring case.
  bool PropertyExists(std::u16string_view Value) const;
  // The first item of that name, ignoring case; raises Exception "DB Property: \"<Value>\" not found".
  TfwDBProperty& PropertyByName(std::u16string_view Value) const;
  // The item at Index; ERangeError outside the list.
  TfwDBProperty& Items(int32_t Index) const;
  // Copies Value's name, type and value into the item at Index.
  void SetItems(int32_t Index, const TfwDBProperty& Value);

  // The block body: "Name=Value" CR per item, Booleans as 1 and 0; empty for an empty collection.
  std::u16string AsString() const;
  // "ALTER " SQLDefinition CR "DESCRIPTION '[Properties] " CR AsString "'", quotes in the block doubled.
  std::u16string ALTERStatement() const;

  TfwDBPropertiesType DBPropertiesType = dptProcedure;
  // The procedure's or column's name.
  std::u16string ObjectName;
  // What follows "ALTER " in ALTERStatement: a procedure's definition, or for a column
  // TABLE "<table>" ALTER COLUMN "<column>".
  std::u16string SQLDefinition;

 protected:
  std::unique_ptr<TCollectionItem> NewItem() const override { return std::make_unique<TfwDBProperty>(); }
};

// The definition a procedure's ALTER statement restates, from the CREATE statement the catalog holds
// (the CreateSQL of Information.Procedures): the text after "CREATE " without its closing DESCRIPTION,
// VERSION and ATTRIBUTES clauses. A text that does not start with "CREATE " is answered unchanged.
std::u16string ProcedureSQLDefinition(std::u16string_view aCreateSQL);

}  // namespace kvr
