/*
 * Keeps the attributes of field definitions and the list that holds them. Each setter goes through
 * Store and reports a change only when the value differs, so repeating an assignment causes no
 * notice. The list adds a lookup that raises and a refill through the data set's InitFieldDefs.
 */
#include "platform/data/dbfielddefs.h"

#include "platform/data/dberrors.h"

namespace kvr {

namespace {

// Stores Value; true when it differed.
template <class T>
bool Store(T& Field, const T& Value) {
  if (Field == Value) return false;
  Field = Value;
  return true;
}

}  // namespace

void TFieldDef::SetDataType(TFieldType Value) {
  if (Store(FDataType, Value)) Changed(false);
}
void TFieldDef::SetSize(int32_t Value) {
  if (Store(FSize, Value)) Changed(false);
}
void TFieldDef::SetPrecision(int32_t Value) {
  if (Store(FPrecision, Value)) Changed(false);
}
void TFieldDef::SetAttributes(TFieldAttributes Value) {
  if (Store(FAttributes, Value)) Changed(false);
}
void TFieldDef::SetRequired(bool Value) {
  // Edits a copy, so that SetAttributes can still compare old with new and stay silent when the
  // flag was already so.
  TFieldAttributes Next = FAttributes;
  Value ? Next.Include(faRequired) : Next.Exclude(faRequired);
  SetAttributes(Next);
}
void TFieldDef::SetReadOnly(bool Value) {
  TFieldAttributes Next = FAttributes;
  Value ? Next.Include(faReadonly) : Next.Exclude(faReadonly);
  SetAttributes(Next);
}
void TFieldDef::SetInternalCalcField(bool Value) {
  if (Store(FInternalCalcField, Value)) Changed(false);
}
void TFieldDef::SetCodePage(int32_t Value) {
  if (Store(FCodePage, Value)) Changed(false);
}
void TFieldDef::SetBinaryStorage(bool Value) {
  if (Store(FBinaryStorage, Value)) Changed(false);
}

void TFieldDef::Assign(const TPersistent* Source) {
  const auto* From = dynamic_cast<const TFieldDef*>(Source);
  if (From == nullptr) {
    TNamedItem::Assign(Source);
    return;
  }
  if (From == this) return;
  TCollection* Owner = Collection();
  // Brackets the notice from SetName and the one below, so that the list does not report a
  // half-copied definition.
  if (Owner != nullptr) Owner->BeginUpdate();
  SetName(From->Name());
  FDataType = From->FDataType;
  FSize = From->FSize;
  FPrecision = From->FPrecision;
  FAttributes = From->FAttributes;
  FInternalCalcField = From->FInternalCalcField;
  FCodePage = From->FCodePage;
  FBinaryStorage = From->FBinaryStorage;
  Changed(false);
  if (Owner != nullptr) Owner->EndUpdate();
}

TFieldDef* TFieldDefs::AddFieldDef() { return static_cast<TFieldDef*>(TCollection::Add()); }

TFieldDef* TFieldDefs::Add(const std::u16string& Name, TFieldType DataType, int32_t Size, bool Required) {
  // Filled before it joins the list, so the list hears of the insertion and not of each attribute.
  auto Def = std::make_unique<TFieldDef>();
  Def->SetName(Name);
  Def->SetDataType(DataType);
  Def->SetSize(Size);
  Def->SetRequired(Required);
  return static_cast<TFieldDef*>(InsertItem(Count(), std::move(Def)));
}

TFieldDef* TFieldDefs::Find(std::u16string_view Name) const {
  // The cast relies on the list holding TFieldDef items, the kind that NewItem and Add create.
  auto* Def = static_cast<TFieldDef*>(TDefCollection::Find(Name));
  if (Def == nullptr) DatabaseErrorFmt(SFieldNotFound, Name, ErrorSource());
  return Def;
}

void TFieldDefs::Update() {
  RefillThrough(&TDefsOwner::InitFieldDefs);
}

}  // namespace kvr
