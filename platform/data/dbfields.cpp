/*
 * Moves values between typed field objects and the raw slots of a data set's record. A read goes
 * through GetData, which returns false for null; a write converts and checks the value, fills a
 * slot and passes it to SetData, which checks the data set's state, validates, stores and
 * announces the change. Field classes override the conversions they support, and the defaults in
 * TField raise. Blob contents take another path, through streams of the data set.
 * CreateFieldForType chooses the class for a data type.
 */
#include "platform/data/dbfields.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/data/dbdataset.h"
#include "platform/data/dberrors.h"
#include "platform/data/dbfielddefs.h"
#include "platform/os/oscodepage.h"
#include "platform/rtl/rtlbcd.h"
#include "platform/rtl/rtldatetime.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstream.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlutf.h"
#include "platform/rtl/rtlvarconv.h"

namespace kvr {

namespace {

// Slots are read and written through a local copy: buffers carry no alignment.
template <class T>
T Load(const std::vector<std::byte>& Slot) {
  T Value;
  std::memcpy(&Value, Slot.data(), sizeof(T));
  return Value;
}

template <class T>
std::vector<std::byte> Bytes(T Value) {
  std::vector<std::byte> Slot(sizeof(T));
  std::memcpy(Slot.data(), &Value, sizeof(T));
  return Slot;
}

// A zeroed data slot of Count elements for a text field's value: on the stack at the usual sizes,
// so that reading a record's text allocates nothing but the text itself.
template <class T>
class TTextSlot {
 public:
  // The inline array takes 1024 bytes, that is 1024 char or 512 char16_t; a larger Count goes to
  // the heap. Just the first Count elements are zeroed, so nothing beyond them may be read.
  explicit TTextSlot(size_t Count) {
    if (Count > InlineCount) {
      FHeap.assign(Count, T{});
      FData = FHeap.data();
    } else {
      std::fill_n(FInline, Count, T{});
    }
  }
  // FData may point into the object's own FInline, so a copied pointer would refer to the other
  // object's array.
  TTextSlot(const TTextSlot&) = delete;
  TTextSlot& operator=(const TTextSlot&) = delete;
  T* Data() { return FData; }

 private:
  static constexpr size_t InlineCount = 1024 / sizeof(T);
  T FInline[InlineCount];
  std::vector<T> FHeap;
  T* FData = FInline;
};

}  // namespace

// ---- TField ----

TField::TField(TComponent* AOwner) : TComponent(AOwner) {}

TField::~TField() {
  // Takes the field out of the data set's list, which would otherwise keep a dangling pointer. The
  // derived part is already destroyed here, so virtual calls on the field reach TField's versions.
  if (FDataSet != nullptr) FDataSet->RemoveField(this);
}

void TField::SetDataSet(TDataSet* Value) {
  // Tested before the open check, so that assigning the present data set again is allowed even
  // while it is open.
  if (Value == FDataSet) return;
  if ((FDataSet != nullptr && FDataSet->Active()) || (Value != nullptr && Value->Active()))
    DatabaseError(SDataSetOpen, Value != nullptr ? Value : FDataSet);
  // FDataSet is not assigned here: the link is left to RemoveField and AddField. The field leaves
  // the old list before it enters the new one.
  if (FDataSet != nullptr) FDataSet->RemoveField(this);
  if (Value != nullptr) Value->AddField(this);
}

int32_t TField::Index() const {
  if (FDataSet == nullptr) return -1;
  const auto& List = FDataSet->FFields;
  // A linear search that relies on the field being in FFields whenever FDataSet is set.
  return static_cast<int32_t>(std::find(List.begin(), List.end(), this) - List.begin());
}

// Takes over the definition's properties, replacing defaults such as the size 20 that a string
// field's constructor sets. The field kind is only ever switched to fkInternalCalc here, not back.
void TField::SetFieldDefProperties(const TFieldDef& Def) {
  FFieldName = Def.Name();
  FDataType = Def.DataType();
  FSize = Def.Size();
  FFieldNo = Def.FieldNo();
  FRequired = Def.Required();
  FReadOnly = Def.ReadOnly();
  // A column its source computes is an internal calculated field: read, never stored by the data set.
  if (Def.InternalCalcField()) FFieldKind = fkInternalCalc;
  // Code page and precision exist only in these subclasses, hence the casts; for other fields they
  // are passed over.
  if (auto* S = dynamic_cast<TStringField*>(this)) S->SetCodePage(Def.CodePage());
  if (auto* B = dynamic_cast<TBCDField*>(this)) B->SetPrecision(Def.Precision());
}

bool TField::GetData(void* Buffer) const {
  if (FDataSet == nullptr) DatabaseErrorFmt(u"Field '%s' has no dataset", FFieldName, this);
  // Buffer may be nullptr: IsNull calls it that way to learn whether there is a value without
  // copying it.
  return FDataSet->GetFieldData(*this, Buffer);
}

void TField::SetData(const void* Buffer) {
  if (FDataSet == nullptr) DatabaseErrorFmt(u"Field '%s' has no dataset", FFieldName, this);
  const TDataSetState S = FDataSet->State();
  // The states in which a value may be stored. While calculated fields are being computed, only a
  // calculated field may be written.
  const bool Writes = S == dsEdit || S == dsInsert || S == dsSetKey || (S == dsCalcFields && Calculated()) ||
                      S == dsNewValue || S == dsFilter;
  if (!Writes) DatabaseError(SNotEditing, FDataSet);
  // A key being entered and a record a filter judges are no changes of the stored record.
  if (FReadOnly && S != dsCalcFields && S != dsSetKey && S != dsFilter && FFieldKind != fkInternalCalc)
    DatabaseErrorFmt(SFieldReadOnly, DisplayLabel(), FDataSet);
  // Runs before the store, so an exception raised by the handler leaves the record as it was.
  if (OnValidate) OnValidate(*this);
  FDataSet->SetFieldData(*this, Buffer);
  // Values set while calculating, filtering or filling dsNewValue neither mark the record modified
  // nor send deFieldChange. Key entry in dsSetKey does both, and OnChange below runs in every
  // state that gets this far.
  if (S != dsCalcFields && S != dsFilter && S != dsNewValue) {
    FDataSet->SetModified(true);
    FDataSet->DataEvent(deFieldChange, reinterpret_cast<intptr_t>(this));
  }
  if (OnChange) OnChange(*this);
}

bool TField::IsNull() const {
  // Without a data set or a current record buffer the field counts as null; GetData would raise
  // for the missing data set.
  if (FDataSet == nullptr || FDataSet->FieldBuffer() == nullptr) return true;
  return !GetData(nullptr);
}

void TField::AccessError(std::u16string_view TypeName) const {
  std::u16string M = FormatDatabaseMessage(u"Cannot access field '%s' as type ", DisplayLabel());
  M += TypeName;
  throw EConvertError(M);
}

void TField::ConvertError(std::u16string_view Text) const {
  std::u16string M = u"'";
  M += Text;
  // Text is added outside the pattern. Were it part of it, a "%s" typed by the user would be taken
  // for the place of the field's label.
  M += FormatDatabaseMessage(u"' is not a valid value for field '%s'", DisplayLabel());
  throw EConvertError(M);
}

namespace {
// One overload for each result type, so that TextAs picks the parser from the type of its
// variable.
bool TryText(std::u16string_view S, int32_t& V) { return TryStrToInt(S, V); }
bool TryText(std::u16string_view S, int64_t& V) { return TryStrToInt64(S, V); }
bool TryText(std::u16string_view S, double& V) { return TryStrToFloat(S, V); }
bool TryText(std::u16string_view S, bool& V) { return TryStrToBool(S, V); }
}  // namespace

template <typename T>
T TField::TextAs(const std::u16string& Text) const {
  T V{};
  // Empty text is not an error but yields the zero value: 0, 0.0 or false. A null text field reads
  // as empty text, so it gives the same result.
  if (!Text.empty() && !TryText(Text, V)) ConvertError(Text);
  return V;
}

// From here on stand the defaults for conversions that a class does not support: they raise, or
// lead to a neighbouring conversion that the class may have.
std::u16string TField::AsString() const { AccessError(u"String"); }
void TField::SetAsString(const std::u16string&) { AccessError(u"String"); }
int32_t TField::AsInteger() const { AccessError(u"Integer"); }
// Integer writes widen to SetAsLargeInt, while the default AsLargeInt reads through AsInteger. A
// class with integer support thus has to override at least the wide writer and the narrow reader.
void TField::SetAsInteger(int32_t Value) { SetAsLargeInt(Value); }
int64_t TField::AsLargeInt() const { return AsInteger(); }
void TField::SetAsLargeInt(int64_t) { AccessError(u"LargeInt"); }
double TField::AsFloat() const { AccessError(u"Float"); }
void TField::SetAsFloat(double) { AccessError(u"Float"); }
Currency TField::AsCurrency() const {
  Currency C;
  // Goes through the text, so a class that overrides AsString can be read as currency when its
  // text parses. TFloatField and TBCDField replace this with their own conversions.
  if (!TryStrToCurr(AsString(), C)) AccessError(u"Currency");
  return C;
}
void TField::SetAsCurrency(Currency Value) { SetAsFloat(Value.ToDouble()); }
bool TField::AsBoolean() const { AccessError(u"Boolean"); }
void TField::SetAsBoolean(bool) { AccessError(u"Boolean"); }
double TField::AsDateTime() const { AccessError(u"DateTime"); }
void TField::SetAsDateTime(double) { AccessError(u"DateTime"); }
std::vector<uint8_t> TField::AsBytes() const { AccessError(u"Bytes"); }
void TField::SetAsBytes(const std::vector<uint8_t>&) { AccessError(u"Bytes"); }

// Null is settled here, so the ReadVariant overrides can convert without telling null from 0 or
// empty.
Variant TField::AsVariant() const { return IsNull() ? Variant::Null() : ReadVariant(); }

void TField::SetAsVariant(const Variant& Value) {
  // Dispatches on the variant's type, not the field's. The chosen setter then converts to the
  // field's type and may raise, as SetAsBytes does on a field without byte support.
  switch (Value.VarType()) {
    case vtEmpty:
    case vtNull: Clear(); return;
    case vtBoolean: SetAsBoolean(Value.Bool()); return;
    case vtShortInt:
    case vtByte:
    case vtSmallInt:
    case vtWord:
    case vtInteger:
    case vtLongWord:
    // Every integer width is widened to 64 bits, so the range check in the field's SetAsLargeInt
    // decides whether the value fits.
    case vtInt64: SetAsLargeInt(Value.Int()); return;
    case vtSingle:
    case vtDouble: SetAsFloat(Value.Float()); return;
    case vtCurrency: SetAsCurrency(Value.CurrencyValue()); return;
    case vtDate: SetAsDateTime(Value.Float()); return;
    case vtByteArray: SetAsBytes(Value.Bytes()); return;
    // Strings and the kinds not listed above are written as text, which the field parses by its
    // own rules.
    default: SetAsString(VarToStr(Value)); return;
  }
}

Variant TField::OldValue() const {
  if (FDataSet == nullptr) return Variant::Null();
  return FDataSet->GetStateFieldValue(dsOldValue, *this);
}

Variant TField::NewValue() const {
  if (FDataSet == nullptr) return Variant::Null();
  return FDataSet->GetStateFieldValue(dsNewValue, *this);
}

bool TField::IsIndexField() const { return FDataSet != nullptr && FDataSet->GetIsIndexField(*this); }

// ---- TStringField ----

TStringField::TStringField(TComponent* AOwner, TFieldType Type) : TField(AOwner) {
  SetDataType(Type);
  // A starting size, replaced when SetFieldDefProperties copies the definition's.
  SetSize(20);
}

std::u16string TStringField::AsString() const {
  TTextSlot<char> Slot(static_cast<size_t>(DataSize()));
  // Null and an empty string both read as empty text; IsNull tells them apart.
  if (!GetData(Slot.Data())) return {};
  // The view is made from a C string, so the text ends at the first #0 of the slot.
  return AnsiToUnicode(std::string_view(Slot.Data()), FCodePage);
}

void TStringField::SetAsString(const std::u16string& Value) {
  // The limit is Size(), so text that is too long is shortened instead of refused.
  std::string Ansi = UnicodeToAnsiPrefix(Value, Size(), FCodePage);
  // A #0 would end the slot's text early: keep what comes before it.
  Ansi.resize(std::strlen(Ansi.c_str()));
  TTextSlot<char> Slot(static_cast<size_t>(DataSize()));
  // The rest of the zeroed slot ends the text and keeps stray bytes out of the record.
  std::memcpy(Slot.Data(), Ansi.data(), Ansi.size());
  SetData(Slot.Data());
}

std::u16string TStringField::IntText(int64_t Value) { return IntToStr(Value); }

int32_t TStringField::AsInteger() const { return TextAs<int32_t>(AsString()); }

int64_t TStringField::AsLargeInt() const { return TextAs<int64_t>(AsString()); }

double TStringField::AsFloat() const { return TextAs<double>(AsString()); }

bool TStringField::AsBoolean() const { return TextAs<bool>(AsString()); }

void TStringField::SetAsBoolean(bool Value) { SetAsString(BoolToStr(Value)); }

// ---- TWideStringField ----

TWideStringField::TWideStringField(TComponent* AOwner, TFieldType Type) : TField(AOwner) {
  SetDataType(Type);
  SetSize(20);
}

std::u16string TWideStringField::AsString() const {
  // One element more than the text can have, for the closing #0: a size of 20 takes 21 elements.
  TTextSlot<char16_t> Slot(static_cast<size_t>(Size()) + 1);
  if (!GetData(Slot.Data())) return {};
  return std::u16string(Slot.Data());
}

void TWideStringField::SetAsString(const std::u16string& Value) {
  std::u16string_view Text(Value);
  // Without a #0, find returns npos, the largest size_t, and min takes the cut length; otherwise
  // the text stops before the #0 if that comes first.
  Text = Text.substr(0, std::min<size_t>(Text.find(u'\0'), Utf16CutLength(Text, Size())));
  TTextSlot<char16_t> Slot(static_cast<size_t>(Size()) + 1);
  std::copy(Text.begin(), Text.end(), Slot.Data());
  SetData(Slot.Data());
}

int32_t TWideStringField::AsInteger() const { return TextAs<int32_t>(AsString()); }

int64_t TWideStringField::AsLargeInt() const { return TextAs<int64_t>(AsString()); }

double TWideStringField::AsFloat() const { return TextAs<double>(AsString()); }

// ---- TIntegerField ----

TIntegerField::TIntegerField(TComponent* AOwner, TFieldType Type) : TField(AOwner) { SetDataType(Type); }

// The slot width for each type; the 4-byte default covers ftInteger, ftAutoInc and ftLongWord.
// ReadLarge has to decode the same widths.
int32_t TIntegerField::DataSize() const {
  switch (DataType()) {
    case ftShortint:
    case ftByte: return 1;
    case ftSmallint:
    case ftWord: return 2;
    case ftLargeint: return 8;
    default: return 4;
  }
}

// Returns false for null and leaves Value alone, which lets the text methods tell null from 0. The
// slot is as wide as the widest type. Widening follows the type's sign: the bytes FF FF give -1 as
// ftSmallint and 65535 as ftWord.
bool TIntegerField::ReadLarge(int64_t& Value) const {
  uint8_t Slot[8] = {};
  if (!GetData(Slot)) return false;
  switch (DataType()) {
    case ftShortint: Value = static_cast<int8_t>(Slot[0]); break;
    case ftByte: Value = Slot[0]; break;
    case ftSmallint: { int16_t V; std::memcpy(&V, Slot, 2); Value = V; break; }
    case ftWord: { uint16_t V; std::memcpy(&V, Slot, 2); Value = V; break; }
    case ftLongWord: { uint32_t V; std::memcpy(&V, Slot, 4); Value = V; break; }
    case ftLargeint: std::memcpy(&Value, Slot, 8); break;
    default: { int32_t V; std::memcpy(&V, Slot, 4); Value = V; break; }
  }
  return true;
}

int64_t TIntegerField::AsLargeInt() const {
  int64_t V = 0;
  // Null reads as 0.
  return ReadLarge(V) ? V : 0;
}

int32_t TIntegerField::AsInteger() const {
  const int64_t V = AsLargeInt();
  // Only ftLongWord and ftLargeint can exceed the range: 3000000000 raises here instead of turning
  // negative in the cast.
  if (V < std::numeric_limits<int32_t>::min() || V > std::numeric_limits<int32_t>::max())
    ConvertError(IntToStr(V));
  return static_cast<int32_t>(V);
}

void TIntegerField::SetAsLargeInt(int64_t Value) {
  // The starting range serves ftInteger and ftAutoInc, which take the default branch.
  int64_t Min = std::numeric_limits<int32_t>::min(), Max = std::numeric_limits<int32_t>::max();
  switch (DataType()) {
    case ftShortint: Min = -128; Max = 127; break;
    case ftByte: Min = 0; Max = 255; break;
    case ftSmallint: Min = -32768; Max = 32767; break;
    case ftWord: Min = 0; Max = 65535; break;
    case ftLongWord: Min = 0; Max = 4294967295LL; break;
    case ftLargeint: Min = std::numeric_limits<int64_t>::min(); Max = std::numeric_limits<int64_t>::max(); break;
    default: break;
  }
  // Must come before the copy below, which keeps just the low bytes: 300 in an ftByte field would
  // be stored as 44.
  if (Value < Min || Value > Max) ConvertError(IntToStr(Value));
  // Little-endian: the low bytes of the 64-bit value are the slot.
  uint8_t Slot[8];
  std::memcpy(Slot, &Value, 8);
  SetData(Slot);
}

void TIntegerField::SetAsFloat(double Value) {
  const double R = std::round(Value);
  // std::round takes halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3. NaN and
  // infinities are refused, and the bound lies just inside the 64-bit range, so the cast below is
  // defined.
  if (!std::isfinite(R) || R < -9.2e18 || R > 9.2e18) ConvertError(FloatToStr(Value));
  SetAsLargeInt(static_cast<int64_t>(R));
}

std::u16string TIntegerField::AsString() const {
  int64_t V = 0;
  return ReadLarge(V) ? IntToStr(V) : std::u16string();
}

void TIntegerField::SetAsString(const std::u16string& Value) {
  // Blank text means null, not 0 and not an error. The boolean, float, BCD and date-time fields do
  // the same.
  if (Trim(Value).empty()) return Clear();
  int64_t V = 0;
  if (!TryStrToInt64(Value, V)) ConvertError(Value);
  SetAsLargeInt(V);
}

std::u16string TIntegerField::DisplayText() const {
  int64_t V = 0;
  if (!ReadLarge(V)) return {};
  // A format works on a double, which holds whole numbers exactly up to 2^53; without a format all
  // 64-bit digits are printed.
  return DisplayFormat().empty() ? IntToStr(V) : FormatFloat(DisplayFormat(), static_cast<double>(V));
}

Variant TIntegerField::ReadVariant() const {
  // The narrowing casts lose nothing, because the value was read from a slot of that same type.
  const int64_t V = AsLargeInt();
  switch (DataType()) {
    case ftSmallint: return Variant::FromSmallInt(static_cast<int16_t>(V));
    case ftWord: return Variant::FromWord(static_cast<uint16_t>(V));
    case ftLargeint: return Variant::FromInt64(V);
    case ftLongWord: return Variant::FromLongWord(static_cast<uint32_t>(V));
    case ftShortint: return Variant::FromShortInt(static_cast<int8_t>(V));
    case ftByte: return Variant::FromByte(static_cast<uint8_t>(V));
    default: return Variant::FromInteger(static_cast<int32_t>(V));
  }
}

// ---- TBooleanField ----

TBooleanField::TBooleanField(TComponent* AOwner) : TField(AOwner) { SetDataType(ftBoolean); }

bool TBooleanField::AsBoolean() const {
  uint16_t W = 0;
  // Any nonzero word counts as true, though SetAsBoolean writes 0xFFFF. Null reads as false.
  return GetData(&W) && W != 0;
}

void TBooleanField::SetAsBoolean(bool Value) {
  const uint16_t W = Value ? 0xFFFF : 0;
  SetData(&W);
}

std::u16string TBooleanField::AsString() const {
  uint16_t W = 0;
  // Null gives empty text here, not the text for false.
  if (!GetData(&W)) return {};
  return BoolToStr(W != 0);
}

void TBooleanField::SetAsString(const std::u16string& Value) {
  if (Trim(Value).empty()) return Clear();
  bool B = false;
  if (!TryStrToBool(Value, B)) ConvertError(Value);
  SetAsBoolean(B);
}

// ---- TFloatField ----

TFloatField::TFloatField(TComponent* AOwner, TFieldType Type) : TField(AOwner) { SetDataType(Type); }

double TFloatField::AsFloat() const {
  double V = 0;
  return GetData(&V) ? V : 0;
}

void TFloatField::SetAsFloat(double Value) { SetData(&Value); }

int32_t TFloatField::AsInteger() const {
  const double R = std::round(AsFloat());
  // Written as a negated "in range" so that NaN, for which each comparison is false, raises too.
  // The rounded value is tested: 2147483647.4 passes, 2147483647.5 does not.
  if (!(R >= -2147483648.0 && R <= 2147483647.0)) ConvertError(FloatToStr(AsFloat()));
  return static_cast<int32_t>(R);
}

int64_t TFloatField::AsLargeInt() const {
  const double R = std::round(AsFloat());
  // The largest int64 has no exact double and would round up to 2^63, so a slightly smaller bound
  // keeps the cast defined.
  if (!(R >= -9.2e18 && R <= 9.2e18)) ConvertError(FloatToStr(AsFloat()));
  return static_cast<int64_t>(R);
}

Currency TFloatField::AsCurrency() const {
  // Scaled to the raw units of Currency first, so the bound applies to the number that is really
  // stored, and llround then rounds to the nearest unit.
  const double V = AsFloat() * Currency::Scale;
  if (!(V >= -9.2e18 && V <= 9.2e18)) ConvertError(FloatToStr(AsFloat()));
  return Currency::FromRaw(static_cast<int64_t>(std::llround(V)));
}

std::u16string TFloatField::AsString() const {
  double V = 0;
  return GetData(&V) ? FloatToStr(V) : std::u16string();
}

void TFloatField::SetAsString(const std::u16string& Value) {
  if (Trim(Value).empty()) return Clear();
  double V = 0;
  if (!TryStrToFloat(Value, V)) ConvertError(Value);
  SetAsFloat(V);
}

std::u16string TFloatField::DisplayText() const {
  double V = 0;
  if (!GetData(&V)) return {};
  return DisplayFormat().empty() ? FloatToStr(V) : FormatFloat(DisplayFormat(), V);
}

// ---- TBCDField ----

TBCDField::TBCDField(TComponent* AOwner) : TField(AOwner) {
  SetDataType(ftBCD);
  // For a BCD the size is the number of decimals, not a length.
  SetSize(4);
}

Currency TBCDField::AsCurrency() const {
  TBcd B;
  if (!GetData(&B)) return Currency();
  Currency C;
  // The integer and text readers of this class all start from this method, so a stored decimal
  // that Currency cannot hold raises for them as well.
  if (!BcdToCurrency(B, C)) ConvertError(u"BCD");
  return C;
}

void TBCDField::SetAsCurrency(Currency Value) {
  TBcd B;
  // A precision of 0 means none was given, and 32 digits are used. The scale may not exceed the
  // precision: size 4 with precision 2 stores two decimals.
  const int32_t Precision = FPrecision > 0 ? FPrecision : 32;
  if (!CurrencyToBcd(Value, B, Precision, std::min(Size(), Precision))) ConvertError(CurrToStr(Value));
  SetData(&B);
}

void TBCDField::SetAsFloat(double Value) {
  const double V = Value * Currency::Scale;
  if (!(V >= -9.2e18 && V <= 9.2e18)) ConvertError(FloatToStr(Value));
  // Rounded twice: to the units of Currency here, then to the field's own scale in SetAsCurrency.
  SetAsCurrency(Currency::FromRaw(std::llround(V)));
}

int32_t TBCDField::AsInteger() const {
  const int64_t V = AsLargeInt();
  if (V < std::numeric_limits<int32_t>::min() || V > std::numeric_limits<int32_t>::max())
    ConvertError(IntToStr(V));
  return static_cast<int32_t>(V);
}

int64_t TBCDField::AsLargeInt() const {
  const int64_t Raw = AsCurrency().Raw();
  // Half away from zero, as the decimal record rounds.
  const int64_t Half = Raw < 0 ? -Currency::Scale / 2 : Currency::Scale / 2;
  // Integer division drops the fraction toward zero, so half a unit with the value's sign is added
  // first. With a Scale of 10000, 2.5 is 25000 raw, plus 5000 makes 30000 and gives 3; -2.5 gives
  // -3.
  return (Raw + Half) / Currency::Scale;
}

void TBCDField::SetAsLargeInt(int64_t Value) {
  // Tested before FromInt scales the number: times 10000 this bound still fits in 64 bits, the
  // next whole number does not.
  if (Value > 922337203685477LL || Value < -922337203685477LL) ConvertError(IntToStr(Value));
  SetAsCurrency(Currency::FromInt(Value));
}

// Null has to be asked for separately, since AsCurrency returns zero for it.
std::u16string TBCDField::AsString() const { return IsNull() ? std::u16string() : CurrToStr(AsCurrency()); }

void TBCDField::SetAsString(const std::u16string& Value) {
  if (Trim(Value).empty()) return Clear();
  Currency C;
  if (!TryStrToCurr(Value, C)) ConvertError(Value);
  SetAsCurrency(C);
}

std::u16string TBCDField::DisplayText() const {
  if (IsNull()) return {};
  return DisplayFormat().empty() ? CurrToStr(AsCurrency()) : FormatFloat(DisplayFormat(), AsCurrency().ToDouble());
}

// ---- TDateTimeField ----

TDateTimeField::TDateTimeField(TComponent* AOwner, TFieldType Type) : TField(AOwner) { SetDataType(Type); }

// Dates and times are 4-byte integers; the other types hold a double of milliseconds.
int32_t TDateTimeField::DataSize() const { return DataType() == ftDate || DataType() == ftTime ? 4 : 8; }

double TDateTimeField::AsDateTime() const {
  uint8_t Slot[8] = {};
  if (!GetData(Slot)) return 0;
  TTimeStamp TS;
  switch (DataType()) {
    case ftDate: std::memcpy(&TS.Date, Slot, 4); break;
    // A time slot has no day. DateDelta is the day of date-time 0, so the result is only the
    // fraction of a day.
    case ftTime: std::memcpy(&TS.Time, Slot, 4); TS.Date = DateDelta; break;
    default: {
      double MSecs;
      std::memcpy(&MSecs, Slot, 8);
      TS = MSecsToTimeStamp(static_cast<int64_t>(MSecs));
      break;
    }
  }
  try {
    return TimeStampToDateTime(TS);
  } catch (const EConvertError&) {
    // Reports a slot that is no valid date under this field's name. ConvertError does not return,
    // so no value is needed after it.
    ConvertError(u"date-time");
  }
}

void TDateTimeField::SetAsDateTime(double Value) {
  TTimeStamp TS;
  if (!TryDateTimeToTimeStamp(Value, TS)) ConvertError(FloatToStr(Value));
  uint8_t Slot[8] = {};
  // Each type stores its own half: ftDate drops the time and ftTime drops the day. A value ending
  // in .25, six in the morning, puts 21600000 milliseconds in an ftTime slot.
  switch (DataType()) {
    case ftDate: std::memcpy(Slot, &TS.Date, 4); break;
    case ftTime: std::memcpy(Slot, &TS.Time, 4); break;
    default: {
      const double MSecs = static_cast<double>(TimeStampToMSecs(TS));
      std::memcpy(Slot, &MSecs, 8);
      break;
    }
  }
  SetData(Slot);
}

std::u16string TDateTimeField::AsString() const {
  // AsDateTime returns 0 for null, which would print as a real date.
  if (IsNull()) return {};
  const double V = AsDateTime();
  switch (DataType()) {
    case ftDate: return DateToStr(V);
    case ftTime: return TimeToStr(V);
    default: return DateTimeToStr(V);
  }
}

void TDateTimeField::SetAsString(const std::u16string& Value) {
  if (Trim(Value).empty()) return Clear();
  double V = 0;
  // Uses the parser that matches the form AsString writes for the same type.
  const bool Ok = DataType() == ftDate ? TryStrToDate(Value, V)
                  : DataType() == ftTime ? TryStrToTime(Value, V)
                                         : TryStrToDateTime(Value, V);
  if (!Ok) ConvertError(Value);
  SetAsDateTime(V);
}

// ---- TBytesField ----

TBytesField::TBytesField(TComponent* AOwner, TFieldType Type) : TField(AOwner) {
  SetDataType(Type);
  SetSize(16);
}

std::vector<uint8_t> TBytesField::AsBytes() const {
  std::vector<uint8_t> Slot(DataSize(), 0);
  if (!GetData(Slot.data())) return {};
  // An ftBytes value is the whole slot; an ftVarBytes slot starts with a 2-byte length, followed
  // by the data.
  if (DataType() != ftVarBytes) return Slot;
  uint16_t N;
  std::memcpy(&N, Slot.data(), 2);
  // Caps the stored length at the field's size, so a larger number in the slot cannot lead the
  // copy past its end: 40 in a field of size 16 becomes 16.
  N = std::min<uint16_t>(N, static_cast<uint16_t>(Size()));
  return std::vector<uint8_t>(Slot.begin() + 2, Slot.begin() + 2 + N);
}

void TBytesField::SetAsBytes(const std::vector<uint8_t>& Value) {
  // Bytes that do not fit are refused, whereas text fields shorten. A shorter ftBytes value is
  // filled up with zeros and reads back at full slot length.
  if (Value.size() > static_cast<size_t>(Size())) ConvertError(IntToStr(static_cast<int64_t>(Value.size())) + u" bytes");
  std::vector<uint8_t> Slot(DataSize(), 0);
  size_t At = 0;
  if (DataType() == ftVarBytes) {
    const uint16_t N = static_cast<uint16_t>(Value.size());
    std::memcpy(Slot.data(), &N, 2);
    At = 2;
  }
  std::copy(Value.begin(), Value.end(), Slot.begin() + At);
  SetData(Slot.data());
}

std::u16string TBytesField::AsString() const {
  const std::vector<uint8_t> B = AsBytes();
  // The length is passed along, so zero bytes within the data do not end the text.
  return AnsiToUnicode(std::string_view(reinterpret_cast<const char*>(B.data()), B.size()), DefaultAnsiCodePage);
}

// ---- TBlobField ----

TBlobField::TBlobField(TComponent* AOwner, TFieldType Type) : TField(AOwner) { SetDataType(Type); }

std::vector<uint8_t> TBlobField::AsBytes() const {
  if (DataSet() == nullptr) return {};
  // The stream function takes a non-const field even for reading, hence the cast.
  std::unique_ptr<TStream> S = DataSet()->CreateBlobStream(const_cast<TBlobField&>(*this), bmRead);
  std::vector<uint8_t> Data(static_cast<size_t>(S->Size()));
  S->SetPosition(0);
  if (!Data.empty()) S->ReadBuffer(Data.data(), static_cast<int64_t>(Data.size()));
  return Data;
}

void TBlobField::SetAsBytes(const std::vector<uint8_t>& Value) {
  // Writing without a data set raises, while reading merely returns no bytes.
  if (DataSet() == nullptr) DatabaseErrorFmt(u"Field '%s' has no dataset", FieldName(), this);
  std::unique_ptr<TStream> S = DataSet()->CreateBlobStream(*this, bmWrite);
  // Emptied first, so a shorter value leaves no tail of the old one, and an empty value leaves a
  // blob of length 0. Nothing here goes through SetData, so state checks and change notices are up
  // to the data set's stream.
  S->SetSize(0);
  if (!Value.empty()) S->WriteBuffer(Value.data(), static_cast<int64_t>(Value.size()));
}

bool TBlobField::IsBlobNull() const { return IsNull(); }

std::u16string TBlobField::AsString() const {
  const std::vector<uint8_t> B = AsBytes();
  if (DataType() == ftWideMemo) {
    // Wide text takes two bytes for each unit, and an odd last byte is dropped: 7 bytes give 3
    // units.
    std::u16string S(B.size() / 2, u'\0');
    if (!S.empty()) std::memcpy(S.data(), B.data(), S.size() * 2);
    return S;
  }
  return AnsiToUnicode(std::string_view(reinterpret_cast<const char*>(B.data()), B.size()), DefaultAnsiCodePage);
}

void TBlobField::SetAsString(const std::u16string& Value) {
  std::vector<uint8_t> B;
  if (DataType() == ftWideMemo) {
    B.resize(Value.size() * 2);
    std::memcpy(B.data(), Value.data(), B.size());
  } else {
    const std::string A = UnicodeToAnsi(Value, DefaultAnsiCodePage);
    B.assign(A.begin(), A.end());
  }
  SetAsBytes(B);
}

Variant TBlobField::ReadVariant() const {
  // Memo types become strings; other blobs stay byte arrays, since decoding them as text could
  // change their contents.
  if (DataType() == ftMemo || DataType() == ftWideMemo || DataType() == ftFmtMemo)
    return Variant::FromUString(AsString());
  return Variant::FromBytes(AsBytes());
}

// The field is created without owner or data set and belongs to the caller, who must expect
// nullptr for a type with no field class.
std::unique_ptr<TField> CreateFieldForType(TFieldType DataType) {
  switch (DataType) {
    case ftString:
    case ftFixedChar:
    case ftGuid: return std::make_unique<TStringField>(nullptr, DataType);
    case ftWideString:
    case ftFixedWideChar: return std::make_unique<TWideStringField>(nullptr, DataType);
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
    case ftLongWord:
    case ftShortint:
    case ftByte: return std::make_unique<TIntegerField>(nullptr, DataType);
    case ftBoolean: return std::make_unique<TBooleanField>(nullptr);
    case ftFloat:
    case ftCurrency:
    // TFloatField moves 8-byte doubles, so a field for ftSingle is created as ftFloat.
    case ftSingle: return std::make_unique<TFloatField>(nullptr, DataType == ftSingle ? ftFloat : DataType);
    case ftBCD: return std::make_unique<TBCDField>(nullptr);
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp: return std::make_unique<TDateTimeField>(nullptr, DataType);
    case ftBytes:
    case ftVarBytes: return std::make_unique<TBytesField>(nullptr, DataType);
    default:
      // Blob types are recognised by the predicate and not listed, so this test must follow the
      // cases above.
      if (IsBlobFieldType(DataType)) return std::make_unique<TBlobField>(nullptr, DataType);
      return nullptr;
  }
}

}  // namespace kvr
