/*
 * Turns the description text of a database procedure or column into a list of typed properties,
 * and that list back into an ALTER statement. An encode method empties the list, parses the text
 * as INI and adds a fixed set of properties, with defaults for missing keys; other keys are not
 * taken over. Values can then be read and changed through each item's typed accessors.
 * ALTERStatement writes the list after SQLDefinition, so an encode call, which sets it, has to
 * come first.
 */
#include "framework/model/fwdbproperties.h"

#include "engine/base/kvrstredit.h"
#include "engine/sql/kvrsqlbuild.h"
#include "framework/data/fwmemini.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlvarconv.h"
#include "platform/settings/setfile.h"

#include <vector>

namespace kvr {

namespace {

const std::u16string PropertiesSection = u"Properties";

// The type an item of unknown type takes from the kind of its first value.
TFieldType FieldTypeOfValue(TVarType Kind) {
  // Currency values map to ftBCD and dates to ftDateTime. A kind not listed leaves the type
  // unknown, so a later value can still decide it.
  switch (Kind) {
    case vtSmallInt: return ftSmallint;
    case vtInteger: return ftInteger;
    case vtSingle: return ftSingle;
    case vtDouble: return ftFloat;
    case vtCurrency: return ftBCD;
    case vtDate: return ftDateTime;
    case vtOleStr:
    case vtUString: return ftWideString;
    case vtString: return ftString;
    case vtBoolean: return ftBoolean;
    case vtShortInt: return ftShortint;
    case vtByte: return ftByte;
    case vtWord: return ftWord;
    case vtLongWord: return ftLongWord;
    case vtInt64: return ftLargeint;
    default: return ftUnknown;
  }
}

// The description with the lines of every repeated section dropped, so that a second "[Properties]"
// cannot add keys the first one lacks (the INI document merges sections of one name).
std::u16string FirstSectionsOnly(std::u16string_view Text) {
  std::u16string Result;
  std::vector<std::u16string_view> Seen;
  // Starts false, so lines before the first section header are kept.
  bool Skipping = false;
  size_t At = 0;
  std::u16string_view Line;
  while (NextSettingsLine(Text, At, Line)) {
    if (Line.size() >= 2 && Line.front() == u'[' && Line.back() == u']') {
      const std::u16string_view Name = Trim(Line.substr(1, Line.size() - 2));
      Skipping = false;
      // Names are compared without regard to case: after "[Properties]", a later "[PROPERTIES]"
      // and its lines up to the next new section are left out.
      for (std::u16string_view Old : Seen)
        if (CompareText(Old, Name) == 0) Skipping = true;
      if (!Skipping) Seen.push_back(Name);
    }
    if (Skipping) continue;
    Result += Line;
    // Lines are joined again with a single carriage return, whatever break they had before.
    Result += u'\r';
  }
  return Result;
}

// The description parsed as INI text.
std::unique_ptr<TfwMemIni> ParseDescription(std::u16string_view aDescriptionString) {
  auto Ini = std::make_unique<TfwMemIni>();
  Ini->SetAsString(FirstSectionsOnly(aDescriptionString));
  return Ini;
}

// An item's value as the block holds it: Booleans as whole numbers, so that the block reads back.
std::u16string BlockValue(const TfwDBProperty& Item) {
  // A null Boolean falls through to AsString and is written as empty text, not as 0.
  if (Item.DataType() == ftBoolean && !Item.IsNull()) return Item.AsBoolean() ? u"1" : u"0";
  return Item.AsString();
}

// Where the string literal that ends Text begins; npos when Text does not end with one. Inside a literal
// every quote is doubled, so walking back from the closing quote, the first run of an odd number of
// quotes starts with the opening one.
size_t LiteralStart(std::u16string_view Text) {
  if (Text.empty() || Text.back() != u'\'') return std::u16string_view::npos;
  size_t At = Text.size() - 1;
  while (At > 0) {
    if (Text[At - 1] != u'\'') {
      --At;
      continue;
    }
    size_t Run = 0;
    while (At > 0 && Text[At - 1] == u'\'') {
      --At;
      ++Run;
    }
    // In 'It''s' the walk passes the pair, an even run, and stops at the quote before the I. In an
    // empty literal the quote next to the closing one is a run of one, so it is found as the
    // opening quote.
    if (Run % 2 == 1) return At;
  }
  return std::u16string_view::npos;
}

// Drops a closing clause of Keyword and a string literal from Text; false when Text has none.
bool DropLiteralClause(std::u16string_view& Text, std::u16string_view Keyword) {
  const size_t Start = LiteralStart(Text);
  // The keyword must stand directly before the literal and match exactly, its line break included.
  // Text is shortened only on success.
  if (Start == std::u16string_view::npos || Start < Keyword.size() ||
      Text.substr(Start - Keyword.size(), Keyword.size()) != Keyword)
    return false;
  Text = Text.substr(0, Start - Keyword.size());
  return true;
}

}  // namespace

std::u16string ProcedureSQLDefinition(std::u16string_view aCreateSQL) {
  constexpr std::u16string_view Create = u"CREATE ";
  // Text that does not begin with "CREATE ", in any case, is returned unchanged. Otherwise the
  // word is cut off so that ALTERStatement can put "ALTER " in its place.
  if (aCreateSQL.size() < Create.size() || CompareText(aCreateSQL.substr(0, Create.size()), Create) != 0)
    return std::u16string(aCreateSQL);
  std::u16string_view Text = aCreateSQL.substr(Create.size());
  // The catalog writes the clauses in this order, each on a line of its own.
  DropLiteralClause(Text, u"\r\nATTRIBUTES ");
  // Clauses are removed from the end backwards, since each is recognised only as the last thing in
  // the text; changing the order would leave earlier ones in.
  const size_t Version = Text.rfind(u"\r\nVERSION ");
  // 10 is the length of the searched text with its line break and blank. Only digits and dots may
  // follow up to the end, so a line in the body that merely starts with VERSION is not cut.
  if (Version != std::u16string_view::npos &&
      Text.find_first_not_of(u"0123456789.", Version + 10) == std::u16string_view::npos)
    Text = Text.substr(0, Version);
  // The old description has to go because ALTERStatement appends a new one.
  DropLiteralClause(Text, u"\r\nDESCRIPTION ");
  return std::u16string(Text);
}

// ---- TfwDBProperty ----

void TfwDBProperty::SetValue(const Variant& Value) {
  FNull = Value.IsEmptyOrNull();
  // The type is inferred only while unknown; once set, a value of another kind does not change it.
  // A null gives no type either.
  if (FDataType == ftUnknown) FDataType = FieldTypeOfValue(Value.VarType());
  FData = Value;
}

bool TfwDBProperty::AsBoolean() const { return IsNull() ? false : VarToBool(FData); }

// Keeps the low 32 bits only; AsLargeInt is the one to use for larger values.
int32_t TfwDBProperty::AsInteger() const { return IsNull() ? 0 : static_cast<int32_t>(VarToInt64(FData)); }

int64_t TfwDBProperty::AsLargeInt() const { return IsNull() ? 0 : VarToInt64(FData); }

double TfwDBProperty::AsFloat() const { return IsNull() ? 0.0 : VarToDouble(FData); }

Currency TfwDBProperty::AsCurrency() const { return IsNull() ? Currency() : VarToCurrency(FData); }

double TfwDBProperty::AsDateTime() const { return IsNull() ? 0.0 : VarToDateTime(FData); }

std::u16string TfwDBProperty::AsString() const {
  if (IsNull()) return {};
  // Meant for display; the stored block uses 1 and 0 instead, see BlockValue.
  if (FDataType == ftBoolean) return VarToBool(FData) ? u"True" : u"False";
  return VarToStr(FData);
}

// Like the setters below, it fixes the type before SetValue, which would otherwise keep an earlier
// type or infer one from the value.
void TfwDBProperty::SetAsBoolean(bool Value) {
  FDataType = ftBoolean;
  SetValue(Variant::FromBoolean(Value));
}

void TfwDBProperty::SetAsInteger(int32_t Value) {
  FDataType = ftInteger;
  SetValue(Variant::FromInteger(Value));
}

void TfwDBProperty::SetAsLargeInt(int64_t Value) {
  FDataType = ftLargeint;
  SetValue(Variant::FromInt64(Value));
}

void TfwDBProperty::SetAsFloat(double Value) {
  FDataType = ftFloat;
  SetValue(Variant::FromDouble(Value));
}

void TfwDBProperty::SetAsCurrency(Currency Value) {
  FDataType = ftCurrency;
  SetValue(Variant::FromCurrency(Value));
}

// Holds the same kind of value as SetAsCurrency; only the recorded type differs, as it does
// between SetAsDate and SetAsDateTime.
void TfwDBProperty::SetAsBCD(Currency Value) {
  FDataType = ftBCD;
  SetValue(Variant::FromCurrency(Value));
}

void TfwDBProperty::SetAsDate(double Value) {
  FDataType = ftDate;
  SetValue(Variant::FromDate(Value));
}

void TfwDBProperty::SetAsDateTime(double Value) {
  FDataType = ftDateTime;
  SetValue(Variant::FromDate(Value));
}

void TfwDBProperty::SetAsString(std::u16string Value) {
  // A fixed-width text item keeps its type; any other type is replaced by wide string.
  if (FDataType != ftFixedWideChar) FDataType = ftWideString;
  SetValue(Variant::FromUString(std::move(Value)));
}

// Unlike SetAsString it leaves a known type alone: an ftInteger item stays ftInteger with text as
// its data, which the getters convert when read.
void TfwDBProperty::SetText(std::u16string Value) { SetValue(Variant::FromUString(std::move(Value))); }

// Name and data type survive, so the item can take a new value of the same type.
void TfwDBProperty::Clear() {
  FNull = true;
  FData = Variant();
}

void TfwDBProperty::Assign(const TPersistent* Source) {
  if (const auto* Other = dynamic_cast<const TfwDBProperty*>(Source)) {
    // The members are copied directly rather than through SetValue, so the type and the null state
    // arrive exactly as in the source.
    FData = Other->FData;
    FDataType = Other->FDataType;
    FPropertyName = Other->FPropertyName;
    FNull = Other->FNull;
    return;
  }
  TCollectionItem::Assign(Source);
}

// ---- TfwDBProperties ----

TfwDBProperty& TfwDBProperties::AddProperty(std::u16string_view aName, TFieldType aDataType, const Variant& aValue) {
  auto& Item = static_cast<TfwDBProperty&>(*Add());
  // The type is set before the value so that SetValue does not infer it: ftMemo or ftString would
  // otherwise become ftWideString.
  Item.SetDataType(aDataType);
  Item.SetPropertyName(std::u16string(aName));
  Item.SetValue(aValue);
  return Item;
}

void TfwDBProperties::EncodeProcedure(std::u16string_view aName, std::u16string_view aDescriptionString,
                                      std::u16string_view aSQLDefinition) {
  // Encoding again replaces the earlier properties; without this the names would appear twice.
  Clear();
  DBPropertiesType = dptProcedure;
  ObjectName = aName;
  // Expected without its leading "CREATE ", the form ProcedureSQLDefinition returns.
  SQLDefinition = aSQLDefinition;
  const std::unique_ptr<TfwMemIni> Ini = ParseDescription(aDescriptionString);
  const std::u16string& S = PropertiesSection;
  // The order of these calls is the order of the lines in the written block.
  AddProperty(u"Type", ftString, Variant::FromUString(Ini->ReadString(S, u"Type", {})));
  AddProperty(u"Title", ftString, Variant::FromUString(Ini->ReadString(S, u"Title", ObjectName)));
  AddProperty(u"LinkTable", ftString, Variant::FromUString(Ini->ReadString(S, u"LinkTable", {})));
  AddProperty(u"UserMessage", ftMemo, Variant::FromUString(Ini->ReadString(S, u"UserMessage", {})));
  // A procedure without a description asks first, has security level 0 and image -1, and takes its
  // own name as title. Once written back, these defaults stand in the block explicitly.
  AddProperty(u"CheckFirst", ftBoolean, Variant::FromBoolean(Ini->ReadBool(S, u"CheckFirst", true)));
  AddProperty(u"SecurityLevel", ftInteger, Variant::FromInteger(Ini->ReadInteger(S, u"SecurityLevel", 0)));
  AddProperty(u"ImageIndex", ftInteger, Variant::FromInteger(Ini->ReadInteger(S, u"ImageIndex", -1)));
}

void TfwDBProperties::EncodeField(std::u16string_view aName, std::u16string_view aTableName,
                                  std::u16string_view aDescriptionString) {
  Clear();
  DBPropertiesType = dptField;
  ObjectName = aName;
  // The engine sets a column's description alone, so the statement needs neither its type nor its default.
  SQLDefinition = u"TABLE " + QuoteIdentifier(aTableName) + u" ALTER COLUMN " + QuoteIdentifier(aName);
  const std::unique_ptr<TfwMemIni> Ini = ParseDescription(aDescriptionString);
  const std::u16string& S = PropertiesSection;
  // A column has its own set of names: ReadOnly exists only here, CheckFirst only for procedures.
  AddProperty(u"Default", ftString, Variant::FromUString(Ini->ReadString(S, u"Default", {})));
  AddProperty(u"Title", ftString, Variant::FromUString(Ini->ReadString(S, u"Title", ObjectName)));
  AddProperty(u"LinkTable", ftString, Variant::FromUString(Ini->ReadString(S, u"LinkTable", {})));
  AddProperty(u"LinkField", ftString, Variant::FromUString(Ini->ReadString(S, u"LinkField", {})));
  AddProperty(u"ReadOnly", ftBoolean, Variant::FromBoolean(Ini->ReadBool(S, u"ReadOnly", false)));
  AddProperty(u"SecurityLevel", ftInteger, Variant::FromInteger(Ini->ReadInteger(S, u"SecurityLevel", 0)));
  AddProperty(u"LookupType", ftString, Variant::FromUString(Ini->ReadString(S, u"LookupType", {})));
  AddProperty(u"LookupResource", ftString, Variant::FromUString(Ini->ReadString(S, u"LookupResource", {})));
}

bool TfwDBProperties::PropertyExists(std::u16string_view Value) const {
  for (int32_t I = 0; I < Count(); ++I)
    if (CompareText(Items(I).PropertyName(), Value) == 0) return true;
  return false;
}

// Throws for an unknown name, so ask PropertyExists first for one that depends on the kind of
// object. The reference allows changes although the method is const.
TfwDBProperty& TfwDBProperties::PropertyByName(std::u16string_view Value) const {
  for (int32_t I = 0; I < Count(); ++I)
    if (CompareText(Items(I).PropertyName(), Value) == 0) return Items(I);
  throw Exception(u"DB Property: \"" + std::u16string(Value) + u"\" not found");
}

TfwDBProperty& TfwDBProperties::Items(int32_t Index) const {
  return static_cast<TfwDBProperty&>(*TCollection::Items(Index));
}

// Copies the name as well as the value, so the item at Index may answer to another name
// afterwards.
void TfwDBProperties::SetItems(int32_t Index, const TfwDBProperty& Value) { Items(Index).Assign(&Value); }

std::u16string TfwDBProperties::AsString() const {
  std::u16string Result;
  for (int32_t I = 0; I < Count(); ++I) {
    const TfwDBProperty& Item = Items(I);
    Result += Item.PropertyName();
    Result += u'=';
    // Gives lines such as "CheckFirst=1"; a null or empty value still gets its line, with nothing
    // after the equals sign.
    Result += BlockValue(Item);
    Result += u'\r';
  }
  return Result;
}

std::u16string TfwDBProperties::ALTERStatement() const {
  // The section header makes the text readable again by the encode methods, which look only under
  // "Properties". The block goes in as one quoted literal, so quotes in a value do not end it.
  return u"ALTER " + SQLDefinition + u"\rDESCRIPTION " + QuoteString(u"[Properties] \r" + AsString(), u'\'');
}

}  // namespace kvr
