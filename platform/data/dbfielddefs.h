// Field definitions: what a data set knows of each column of its source (name, type, size, position,
// required, read-only, computed, code page) before any field object exists. The list belongs to its
// data set and to that data set's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/data/dbdefs.h"
#include "platform/data/dbtypes.h"

namespace kvr {

class TFieldDef : public TNamedItem {
 public:
  std::u16string ClassName() const override { return u"TFieldDef"; }

  TFieldType DataType() const { return FDataType; }
  void SetDataType(TFieldType Value);
  // Length of strings and bytes, the scale of a BCD; 0 where the type has a fixed size.
  int32_t Size() const { return FSize; }
  void SetSize(int32_t Value);
  int32_t Precision() const { return FPrecision; }
  void SetPrecision(int32_t Value);
  // Position in the list + 1; 0 while in no list.
  int32_t FieldNo() const { return Index() + 1; }
  TFieldAttributes Attributes() const { return FAttributes; }
  void SetAttributes(TFieldAttributes Value);
  bool Required() const { return FAttributes.Contains(faRequired); }
  void SetRequired(bool Value);
  bool ReadOnly() const { return FAttributes.Contains(faReadonly); }
  void SetReadOnly(bool Value);
  // A column the source computes itself (its value is never written by the data set).
  bool InternalCalcField() const { return FInternalCalcField; }
  void SetInternalCalcField(bool Value);
  // The code page of 8-bit text.
  int32_t CodePage() const { return FCodePage; }
  void SetCodePage(int32_t Value);
  // True for a GUID the engine stores as 16 bytes rather than as text.
  bool BinaryStorage() const { return FBinaryStorage; }
  void SetBinaryStorage(bool Value);

  // A TFieldDef source: every attribute but the position is copied.
  void Assign(const TPersistent* Source) override;

 private:
  TFieldType FDataType = ftUnknown;
  int32_t FSize = 0;
  int32_t FPrecision = 0;
  TFieldAttributes FAttributes;
  bool FInternalCalcField = false;
  int32_t FCodePage = 1252;
  bool FBinaryStorage = false;
};

class TFieldDefs : public TDefCollection {
 public:
  explicit TFieldDefs(TDefsOwner* DataSet) : TDefCollection(DataSet) {}
  std::u16string ClassName() const override { return u"TFieldDefs"; }

  TFieldDef* Items(int32_t Index) const { return static_cast<TFieldDef*>(TDefCollection::Items(Index)); }
  // Appends an empty definition.
  TFieldDef* AddFieldDef();
  // Appends a definition with these attributes, in one change notice.
  TFieldDef* Add(const std::u16string& Name, TFieldType DataType, int32_t Size = 0, bool Required = false);
  // The first definition named Name ignoring case; raises EDatabaseError "Field '%s' not found" naming
  // the data set when there is none.
  TFieldDef* Find(std::u16string_view Name) const;
  // Refills the list through the data set's InitFieldDefs when it is not Updated; afterwards Updated.
  void Update();

 protected:
  std::unique_ptr<TCollectionItem> NewItem() const override { return std::make_unique<TFieldDef>(); }
};

}  // namespace kvr
