/*
 * Holds the values the local expression evaluator places on tokens: parameters, variables, arrays,
 * rows and aggregate results, plus reference values that own no datum and look up their target on
 * every call. A value takes its type fields from its token when constructed, while a reference
 * finds its target through the source token, the evaluator context's current or result row, or a
 * linked cursor. Storage is created late: a declaration's value and an array's elements come into
 * being on first access. Aggregates keep sorted copies of their input for each result row, and the
 * result's NULL state decides when those copies are dropped.
 */
#include "engine/local/eval/kvrlocalvalues.h"

#include <algorithm>
#include <typeinfo>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/local/eval/kvrexecvalues.h"
#include "engine/local/eval/kvrlocaleval.h"
#include "engine/storage/kvrrownav.h"
#include "engine/values/kvrexpr.h"
#include "engine/values/kvrrow.h"

namespace kvr {

namespace {

constexpr const char16_t* SKVRArrayIndexOutOfRange = u"The value %s is out of the range of permissible index values";
constexpr const char16_t* SKVRRowReference = u"The row value cannot be referenced in an %s operation";
// Aggregate value lists grow this many entries at a time.
constexpr size_t AggregateValuesBlock = 256;

// Type, sub-type, length, scale and collation of Token, in the order the type rules need them.
void TypeFromToken(TKVRValue& Value, const TKVRExprToken& Token) {
  Value.SetDataType(Token.DataType());
  Value.SetSubType(Token.SubType());
  Value.SetLength(Token.Length());
  Value.SetScale(Token.Scale());
  Value.SetCollation(Token.Collation());
}

// Descriptors of a reference value: it holds no datum, so only the fields are set.
void DescribeReference(TKVRValue& Value, const TKVRExprToken& TypeToken, int32_t Collation) {
  // The qualified calls bypass any override in the reference class, so the fields are set through
  // the base implementation. Length is left out, unlike in TypeFromToken.
  Value.TKVRValue::SetDataType(TypeToken.DataType());
  Value.TKVRValue::SetSubType(TypeToken.SubType());
  Value.TKVRValue::SetScale(TypeToken.Scale());
  Value.TKVRValue::SetCollation(Collation);
}

// A reference token describes its declaration through the source token. An unbound token describes
// itself, so constructors can run before binding without a null check.
const TKVRExprToken& SourceOrSelf(const TKVRExprToken& Token) {
  return Token.SourceToken() != nullptr ? *Token.SourceToken() : Token;
}

}  // namespace

int32_t ParamTypeOfToken(const TKVRExprToken& Token) {
  switch (Token.TokenOperator()) {
    case toINPUT:
      return ptInput;
    case toOUTPUT:
      return ptOutput;
    case toINPUTOUTPUT:
      return ptInputOutput;
    case toRESULT:
      return ptResult;
    default:
      return ptUnknown;
  }
}

// ---- Parameters and variables ----

TKVRRoutineParamValue::TKVRRoutineParamValue(int32_t CharacterSetToUse, TKVRExprToken& Token)
    : TKVRParamValue(CharacterSetToUse), FToken(Token) {
  SetName(Token.Name());
  SetParamType(ParamTypeOfToken(Token));
  TypeFromToken(*this, Token);
}

TKVRVariableValue::TKVRVariableValue(int32_t CharacterSetToUse, TKVRExprToken& Token)
    : TKVRContainedValue(CharacterSetToUse, true), FToken(Token) {
  TypeFromToken(*this, Token);
}

void TKVRVariableValue::RaiseTruncationError(std::u16string_view Text, bool IncludeValue) {
  RaiseValueError(u"variable", FToken.Name(), ValueErrorDetail(vekTruncation, Text, IncludeValue, u""));
}

// Range errors also pass the type name, because the permitted range depends on the type and
// sub-type.
void TKVRVariableValue::RaiseRangeError(std::u16string_view Text, bool IncludeValue) {
  RaiseValueError(u"variable", FToken.Name(),
                  ValueErrorDetail(vekRange, Text, IncludeValue, GetDataTypeName(DataType(), SubType())));
}

void TKVRVariableValue::RaiseConversionError(std::u16string_view Text, bool IncludeValue) {
  RaiseValueError(u"variable", FToken.Name(), ValueErrorDetail(vekConversion, Text, IncludeValue, u""));
}

// ---- Arrays ----

TKVRArrayValues::TKVRArrayValues(int32_t CharacterSetToUse, TKVRExprToken& Token, int32_t MaximumCardinality)
    : TKVRValues(CharacterSetToUse), FToken(Token) {
  // A negative cardinality gives an array with no slots, so every index into it is rejected.
  SetCount(MaximumCardinality < 0 ? 0 : MaximumCardinality);
}

// Elements share the array's own token. Each one therefore gets the type declared for the array,
// and its errors name the array rather than an index.
TKVRValue* TKVRArrayValues::CreateValue(int32_t) { return new TKVRVariableValue(CharacterSet(), FToken); }

void TKVRArrayValues::SetCount(int32_t Value) {
  // Trailing slots are emptied one by one, so no freed element stays behind the count.
  while (Count() > Value) {
    // The pointer is taken over before its slot is deleted, and the element is destroyed at the
    // end of the pass. Shrinking from 5 to 3 removes slot 4, then slot 3; an empty slot just
    // yields a null pointer here.
    std::unique_ptr<TKVRValue> Last(Items(Count() - 1));
    Delete(Count() - 1);
  }
  // After the loop the count is no higher than Value, so the calls below never cut off a live
  // element. New slots stay empty until GetValue fills them.
  SetCapacity(Value);
  TKVRValues::SetCount(Value);
}

namespace {

// The cardinality clause of the array's DECLARE, already evaluated; 0 when there is none.
int32_t DeclaredCardinality(const TKVRExprToken& ArrayToken) {
  // The array token sits in a list of names, and that list sits under the DECLARE, hence the two
  // steps up. The size is the third argument, so a DECLARE with two or fewer has none. A missing,
  // unevaluated or NULL size counts as 0.
  const TKVRExprToken* Names = ArrayToken.UpperToken();
  const TKVRExprToken* Declare = Names != nullptr ? Names->UpperToken() : nullptr;
  if (Declare == nullptr || Declare->NumArguments() <= 2) return 0;
  const TKVRExprToken* Size = Declare->ArgumentTokens(2);
  if (Size == nullptr || Size->Value() == nullptr || Size->Value()->Null()) return 0;
  return Size->Value()->AsInteger();
}

// Stores a new element in an empty slot of an array (the list has no slot writer of its own).
TKVRValue& StoreElement(TKVRArrayValues& Values, int32_t Slot) {
  // The slot must be empty on entry, since its old pointer is not looked at. Delete followed by
  // Insert at the same index keeps the count and the later positions unchanged. The unique_ptr
  // gives up ownership only after Insert succeeds, so an exception there does not leak the
  // element.
  std::unique_ptr<TKVRValue> Element(Values.CreateValue(Slot));
  Values.Delete(Slot);
  Values.Insert(Slot, Element.get());
  return *Element.release();
}

}  // namespace

TKVRArrayValuesValue::TKVRArrayValuesValue(int32_t CharacterSetToUse, TKVRExprToken& Token)
    : TKVRContainedValue(CharacterSetToUse, true),
      FToken(Token),
      FArrayValues(std::make_unique<TKVRArrayValues>(CharacterSetToUse, Token, DeclaredCardinality(Token))) {
  TypeFromToken(*this, Token);
}

// Indexes start at 1 while slots start at 0: with 5 slots, index 5 uses slot 4, and 0 or 6 raises
// the error. The lines after the check rely on RaiseIndexError not returning. The array keeps
// ownership of the element returned.
TKVRValue& TKVRArrayValuesValue::GetValue(int32_t Index) {
  if (Index < 1 || Index > FArrayValues->Count()) RaiseIndexError(Index);
  if (TKVRValue* Element = FArrayValues->Items(Index - 1)) return *Element;
  return StoreElement(*FArrayValues, Index - 1);
}

// Counts up to the highest filled slot, not the declared size. With 10 slots of which 0 and 3 are
// filled, the result is 4. GetValue fills a slot on any access, so it can raise this number.
int32_t TKVRArrayValuesValue::Cardinality() const {
  for (int32_t I = FArrayValues->Count(); I > 0; --I)
    if (FArrayValues->Items(I - 1) != nullptr) return I;
  return 0;
}

// A source that is not an array is assigned to each element, so assigning 7 to an array of 3 slots
// creates or overwrites three elements. An array source first imposes its slot count, which
// destroys trailing elements when the target is longer.
void TKVRArrayValuesValue::Assign(TKVRValue& FromValue) {
  auto* FromArray = dynamic_cast<TKVRArrayValuesValue*>(&FromValue);
  if (FromArray == nullptr) {
    for (int32_t I = 1; I <= FArrayValues->Count(); ++I) GetValue(I).Assign(FromValue);
    return;
  }
  if (FromArray == this) return;
  FArrayValues->SetCount(FromArray->FArrayValues->Count());
  for (int32_t I = 1; I <= FArrayValues->Count(); ++I)
    if (TKVRValue* Element = FromArray->FArrayValues->Items(I - 1)) GetValue(I).Assign(*Element);
}

void TKVRArrayValuesValue::RaiseIndexError(int32_t Index) {
  RaiseValueError(u"array", FToken.Name(), FormatString(SKVRArrayIndexOutOfRange, IntegerToStr(Index)));
}

// ---- References to declarations ----

TKVRSourceReferenceValue::TKVRSourceReferenceValue(TKVRLocalExprEvaluator& EvaluatorToUse, int32_t CharacterSetToUse,
                                                   TKVRExprToken& Token)
    : TKVRReferenceValue(CharacterSetToUse), FEvaluator(EvaluatorToUse), FToken(Token) {
  // The type comes from the declaration when there is one, but the collation is that of the
  // reference itself, which may differ from the declared one.
  DescribeReference(*this, SourceOrSelf(Token), Token.Collation());
}

// The lookup runs on each call, so a value allocated or replaced on the declaration is picked up
// without rebinding. An unbound reference is an error rather than a null result.
TKVRValue* TKVRSourceReferenceValue::GetReferencedValue() {
  TKVRExprToken* Source = FToken.SourceToken();
  if (Source == nullptr)
    throw EKVRException(KVR_ERROR_VALUE,
                        FormatString(SKVRErrorValue, u"reference", FToken.Name(), u"The reference is not bound"));
  if (Source->Value() == nullptr) FEvaluator.AllocateTokenValue(*Source);
  return Source->Value();
}

int32_t TKVRRoutineParamReferenceValue::ParamType() {
  TKVRValue* Value = GetReferencedValue();
  // Asked for every parameter of every row an INSERT stores: the usual types skip the cast.
  if (Value != nullptr) {
    // The null check has to come first, because typeid on a dereferenced null pointer throws.
    // typeid matches exact classes only, so other classes derived from TKVRParamValue go through
    // the dynamic_cast below, which also turns a null pointer into ptUnknown.
    const std::type_info& Type = typeid(*Value);
    if (Type == typeid(TKVRDynamicParamValue) || Type == typeid(TKVRParamValue) || Type == typeid(TKVRRoutineParamValue))
      return static_cast<TKVRParamValue*>(Value)->ParamType();
  }
  auto* Param = dynamic_cast<TKVRParamValue*>(Value);
  return Param != nullptr ? Param->ParamType() : ptUnknown;
}

// Refreshes the reference's descriptors from the parameter it points to now, since those set at
// construction came from the token. Length and collation are not refreshed.
void TKVRDynamicParamReferenceValue::UpdateTypeInformation() {
  TKVRValue* Param = GetReferencedValue();
  TKVRValue::SetDataType(Param->DataType());
  TKVRValue::SetSubType(Param->SubType());
  TKVRValue::SetScale(Param->Scale());
}

TKVRArrayValuesValue& TKVRArrayValuesReferenceValue::ArrayValue() {
  // dynamic_cast yields null both for a missing value and for one of another class, so the single
  // check below covers both.
  auto* Array = dynamic_cast<TKVRArrayValuesValue*>(GetReferencedValue());
  if (Array == nullptr)
    throw EKVRException(KVR_ERROR_VALUE,
                        FormatString(SKVRErrorValue, u"array", FToken.Name(), u"The variable is not an array"));
  return *Array;
}

TKVRArrayElementReferenceValue::TKVRArrayElementReferenceValue(TKVRLocalExprEvaluator& EvaluatorToUse,
                                                               int32_t CharacterSetToUse, TKVRExprToken& Token)
    : TKVRSourceReferenceValue(EvaluatorToUse, CharacterSetToUse, Token), FIndexToken(nullptr) {
  // The index expression is nested two levels down, as the first argument of the token's first
  // argument. If either level is absent FIndexToken stays null, and the error is raised on first
  // use rather than here.
  if (Token.NumArguments() > 0 && Token.ArgumentTokens(0) != nullptr && Token.ArgumentTokens(0)->NumArguments() > 0)
    FIndexToken = Token.ArgumentTokens(0)->ArgumentTokens(0);
}

// The base method finds the whole array, and the index then selects one element. Since the index
// is evaluated on every call, the same reference can yield different elements as a loop variable
// changes, so callers should not keep the pointer across evaluations.
TKVRValue* TKVRArrayElementReferenceValue::GetReferencedValue() {
  auto* Array = dynamic_cast<TKVRArrayValuesValue*>(TKVRSourceReferenceValue::GetReferencedValue());
  if (Array == nullptr || FIndexToken == nullptr)
    throw EKVRException(KVR_ERROR_VALUE,
                        FormatString(SKVRErrorValue, u"array", FToken.Name(), u"The variable is not an array"));
  // Evaluation must precede reading the index token's value, which would otherwise be missing or
  // left from an earlier evaluation.
  FEvaluator.EvaluateToken(*FIndexToken);
  TKVRValue& Index = *FIndexToken->Value();
  // A NULL index names no element.
  if (Index.Null()) Array->RaiseIndexError(0);
  return &Array->GetValue(Index.AsInteger());
}

TKVRCursorReferenceValue::TKVRCursorReferenceValue(TKVRLocalExprEvaluator& EvaluatorToUse, int32_t CharacterSetToUse,
                                                   TKVRExprToken& Token)
    : TKVRSourceReferenceValue(EvaluatorToUse, CharacterSetToUse, Token) {
  // Replaces the collation set by the base constructor, which took it from the reference token,
  // with that of the declaration.
  TKVRValue::SetCollation(SourceOrSelf(Token).Collation());
}

TKVRStatementReferenceValue::TKVRStatementReferenceValue(TKVRLocalExprEvaluator& EvaluatorToUse,
                                                         int32_t CharacterSetToUse, TKVRExprToken& Token)
    : TKVRSourceReferenceValue(EvaluatorToUse, CharacterSetToUse, Token) {
  // As for cursors, the declaration's collation wins over the one the base constructor set.
  TKVRValue::SetCollation(SourceOrSelf(Token).Collation());
}

// ---- Rows ----

TKVRRowVariableValue::TKVRRowVariableValue(int32_t CharacterSetToUse, TKVRExprToken& Token)
    : TKVRReferenceValue(CharacterSetToUse), FToken(Token), FNone(CharacterSetToUse) {}

TKVRRowValueValue::TKVRRowValueValue(int32_t CharacterSetToUse, TKVRExprToken& Token)
    : TKVRContainedValue(CharacterSetToUse), FToken(Token) {
  TypeFromToken(*this, Token);
}

// An element whose value was never allocated counts as NULL, while a missing token is skipped. A
// row with no elements gives false.
bool TKVRRowValueValue::AnyNull() {
  for (int32_t I = 0; I < FToken.NumArguments(); ++I) {
    const TKVRExprToken* Element = FToken.ArgumentTokens(I);
    if (Element != nullptr && (Element->Value() == nullptr || Element->Value()->Null())) return true;
  }
  return false;
}

void TKVRRowValueValue::Clear() {
  for (int32_t I = 0; I < FToken.NumArguments(); ++I) {
    const TKVRExprToken* Element = FToken.ArgumentTokens(I);
    // Constants keep their values, because nothing in this class would restore a literal once it
    // had been set to NULL.
    if (Element != nullptr && Element->TokenType() != ttCONST && Element->Value() != nullptr)
      Element->Value()->SetNull(true);
  }
}

void TKVRRowValueValue::Assign(TKVRValue& FromValue) {
  if (auto* FromRow = dynamic_cast<TKVRRowValueValue*>(&FromValue)) {
    if (FromRow == this) return;
    const int32_t Count = std::min(FToken.NumArguments(), FromRow->FToken.NumArguments());
    for (int32_t I = 0; I < Count; ++I) {
      const TKVRExprToken* Element = FToken.ArgumentTokens(I);
      const TKVRExprToken* FromElement = FromRow->FToken.ArgumentTokens(I);
      if (Element != nullptr && FromElement != nullptr && Element->Value() != nullptr && FromElement->Value() != nullptr)
        Element->Value()->Assign(*FromElement->Value());
    }
  } else if (auto* Query = dynamic_cast<TKVRQueryValue*>(&FromValue)) {
    for (int32_t I = 0; I < FToken.NumArguments(); ++I) {
      const TKVRExprToken* Element = FToken.ArgumentTokens(I);
      if (Element != nullptr && Element->Value() != nullptr) Element->Value()->Assign(Query->ResultColumnValue(I));
    }
  }
}

// Compares element by element, and the first difference decides. For (1, 5, 9) against (1, 7, 2)
// the second pair gives the result and the third is never compared. Pairs with a missing value are
// skipped, and rows of unequal length are compared over the shorter one. Anything but a row or a
// query gives -1.
int32_t TKVRRowValueValue::Compare(TKVRValue& ValueToCompare, int32_t, bool CaseInsensitive, int32_t) {
  auto* OtherRow = dynamic_cast<TKVRRowValueValue*>(&ValueToCompare);
  auto* Query = OtherRow == nullptr ? dynamic_cast<TKVRQueryValue*>(&ValueToCompare) : nullptr;
  if (OtherRow == nullptr && Query == nullptr) return -1;
  const int32_t Count = OtherRow != nullptr ? std::min(FToken.NumArguments(), OtherRow->FToken.NumArguments())
                                            : FToken.NumArguments();
  for (int32_t I = 0; I < Count; ++I) {
    TKVRExprToken* Element = FToken.ArgumentTokens(I);
    if (Element == nullptr || Element->Value() == nullptr) continue;
    TKVRValue* Other = nullptr;
    if (OtherRow != nullptr) {
      TKVRExprToken* OtherElement = OtherRow->FToken.ArgumentTokens(I);
      Other = OtherElement != nullptr ? OtherElement->Value() : nullptr;
    } else {
      Other = &Query->ResultColumnValue(I);
    }
    if (Other == nullptr) continue;
    TKVRValue& Mine = *Element->Value();
    // The partial length comes from this row's token and the collation from each element, so the
    // length and collation passed by the caller are ignored.
    const int32_t Result = Mine.Compare(*Other, FToken.PartialLength(), CaseInsensitive, Mine.Collation());
    if (Result != 0) return Result;
  }
  return 0;
}

// ---- Column references ----

TKVRColumnReferenceValue::TKVRColumnReferenceValue(TKVRLocalExprEvaluator& EvaluatorToUse, int32_t CharacterSetToUse,
                                                   TKVRExprToken& Token)
    : TKVRReferenceValue(CharacterSetToUse), FEvaluator(EvaluatorToUse), FToken(Token), FNone(CharacterSetToUse) {
  DescribeReference(*this, Token, Token.Collation());
}

TKVRValue* TKVRColumnReferenceValue::GetReferencedValue() {
  switch (FToken.TokenType()) {
    // The current row takes precedence when the context has one. Without it the column is read
    // through the linked cursor, as for a linked column.
    case ttCOLUMNREF:
      if (TKVRRowValues* Row = FEvaluator.Context().CurrentRowValues()) return Row->Items(FToken.Position());
      [[fallthrough]];
    case ttLINKEDCOLUMNREF: {
      TKVRExprToken* Source = FToken.SourceToken();
      TKVRValue* Value = Source != nullptr ? Source->Value() : nullptr;
      // The cast result is cached because this lookup runs for each value read. It is redone only
      // when the source token or its value object changes. The cursor's row is not cached, so
      // moving the cursor needs no reset here.
      if (Source != FLinkedSource || Value != FLinkedValue) {
        FLinkedSource = Source;
        FLinkedValue = Value;
        FLinkedCursor = dynamic_cast<TKVRCursorValue*>(Value);
      }
      // FNone stands in for a missing cursor so that the caller gets an object instead of a null
      // pointer; DatumSource dereferences the result without a check.
      if (FLinkedCursor == nullptr) return &FNone;
      return &FLinkedCursor->CurrentRowValue(FToken.Position());
    }
    case ttROWCOLUMNREF: {
      TKVRExprToken* Source = FToken.SourceToken();
      // The row variable may not have been used yet, so it is allocated here, before the cast that
      // needs it. If it still has no row values, the reference is an error for the current
      // operation.
      if (Source != nullptr && Source->Value() == nullptr) FEvaluator.AllocateTokenValue(*Source);
      auto* Row = Source != nullptr ? dynamic_cast<TKVRRowVariableValue*>(Source->Value()) : nullptr;
      if (Row == nullptr || Row->RowValues() == nullptr) RaiseRowReferenceError(FToken.SourceName());
      // A column a view computes is in no stored row its triggers see.
      if (FToken.Position() < 0 || FToken.Position() >= Row->RowValues()->Count()) return &FNone;
      return Row->RowValues()->Items(FToken.Position());
    }
    default:
      return &FNone;
  }
}

// The qualified call is bound statically, so an override of GetReferencedValue in a derived class
// has no effect on this method.
TKVRValue& TKVRColumnReferenceValue::DatumSource() { return TKVRColumnReferenceValue::GetReferencedValue()->DatumSource(); }

void TKVRColumnReferenceValue::RaiseRowReferenceError(std::u16string_view RowName) {
  std::u16string_view Operation;
  switch (FEvaluator.Context().OperationType()) {
    case toInsertRow:
      Operation = u"INSERT";
      break;
    case toUpdateRow:
      Operation = u"UPDATE";
      break;
    case toDeleteRow:
      Operation = u"DELETE";
      break;
    default:
      Operation = u"All";
      break;
  }
  RaiseValueError(u"row", RowName, FormatString(SKVRRowReference, Operation));
}

namespace {

// The value of the result row at select position Position (the row leads with one value of its own).
TKVRValue* ResultRowValue(TKVRLocalExprEvaluator& Evaluator, int32_t Position) {
  TKVRRowValues* Row = Evaluator.Context().ResultRowValues();
  // The leading value shifts select positions by one. In a row of 4 values, positions 0 to 2 map
  // to items 1 to 3, and position 3 is rejected. Null tells callers to use their own fallback
  // value.
  if (Row == nullptr || Position < 0 || Position + 1 >= Row->Count()) return nullptr;
  return Row->Items(Position + 1);
}

}  // namespace

TKVRSelectColumnReferenceValue::TKVRSelectColumnReferenceValue(TKVRLocalExprEvaluator& EvaluatorToUse,
                                                               int32_t CharacterSetToUse, TKVRExprToken& Token)
    : TKVRReferenceValue(CharacterSetToUse), FEvaluator(EvaluatorToUse), FToken(Token), FNone(CharacterSetToUse) {
  // Here both type and collation come from the source select column, whereas a plain column
  // reference uses its own token for both.
  DescribeReference(*this, SourceOrSelf(Token), SourceOrSelf(Token).Collation());
}

TKVRValue* TKVRSelectColumnReferenceValue::GetReferencedValue() {
  // The position is the source column's place in the select list, not that of the referring token.
  TKVRValue* Value = ResultRowValue(FEvaluator, SourceOrSelf(FToken).Position());
  return Value != nullptr ? Value : &FNone;
}

// ---- Aggregates ----

bool TKVRAggregateValues::AddValue(TKVRValue& ValueToAdd, bool Distinct) {
  // Bisection over the sorted copies, each compared under its own collation.
  size_t Low = 0;
  // The candidates are the half-open range from Low to High, so an empty list skips the loop and
  // inserts at 0.
  size_t High = FValues.size();
  bool Found = false;
  while (Low < High) {
    const size_t Middle = (Low + High) / 2;
    TKVRContainedValue& Stored = *FValues[Middle];
    const int32_t Result = Stored.Compare(ValueToAdd, 0, false, Stored.Collation());
    if (Result < 0) {
      Low = Middle + 1;
    } else {
      // The search goes on to the left after a match, so Low ends at the first equal entry. Adding
      // 20 to 10, 20, 20, 30 probes indexes 2, 1 and 0 and ends with Low at 1, ahead of its
      // equals.
      if (Result == 0) Found = true;
      High = Middle;
    }
  }
  if (Found && Distinct) return false;
  auto Copy = std::make_unique<TKVRContainedValue>(FCharacterSet);
  // The type fields are set before Assign so that the datum arrives in a value already described
  // like its source. The collation matters afterwards too, as later searches compare under it.
  Copy->SetDataType(ValueToAdd.DataType());
  Copy->SetSubType(ValueToAdd.SubType());
  Copy->SetLength(ValueToAdd.Length());
  Copy->SetScale(ValueToAdd.Scale());
  Copy->SetCollation(ValueToAdd.Collation());
  Copy->Assign(ValueToAdd);
  // Reserving only when full rounds up to the next block: 0 entries reserve 256, and 256 entries
  // reserve 512.
  if (FValues.size() == FValues.capacity())
    FValues.reserve((FValues.size() / AggregateValuesBlock + 1) * AggregateValuesBlock);
  // Inserting at Low keeps the list sorted, which the bisection depends on. Only pointers are
  // shifted, so the stored values stay at their addresses.
  FValues.insert(FValues.begin() + static_cast<std::ptrdiff_t>(Low), std::move(Copy));
  // True means the value was seen for the first time. Without Distinct a duplicate is stored and
  // still returns false, so false does not by itself mean that the list is unchanged.
  return !Found;
}

// Joins the values in sorted order rather than the order they were added, with duplicates
// included. Delimiters go only between entries, and FText is overwritten for each one.
std::u16string TKVRAggregateValues::GetValuesAsString(std::u16string_view Delimiter) {
  std::u16string Result;
  for (size_t I = 0; I < FValues.size(); ++I) {
    if (I > 0) Result += Delimiter;
    FValues[I]->AsString(FText);
    Result += FText;
  }
  return Result;
}

namespace {

// The select column an aggregate belongs to: its nearest select-column ancestor.
const TKVRExprToken* OwnerSelectColumn(const TKVRExprToken& Token) {
  // The walk starts at the parent, so the token itself is never the answer. Null means that the
  // aggregate lies outside any select column.
  for (const TKVRExprToken* Upper = Token.UpperToken(); Upper != nullptr; Upper = Upper->UpperToken())
    if (Upper->TokenType() == ttSELECTCOLUMN) return Upper;
  return nullptr;
}

}  // namespace

TKVRAggregateFunctionReferenceValue::TKVRAggregateFunctionReferenceValue(TKVRLocalExprEvaluator& EvaluatorToUse,
                                                                         int32_t CharacterSetToUse,
                                                                         TKVRExprToken& Token)
    : TKVRReferenceValue(CharacterSetToUse),
      FEvaluator(EvaluatorToUse),
      FToken(Token),
      FOwnResult(CharacterSetToUse) {
  DescribeReference(*this, Token, Token.Collation());
  // Unlike the reference, FOwnResult holds a datum, so it needs the full description including
  // length.
  TypeFromToken(FOwnResult, Token);
  FOwnResult.SetRaiseTruncationErrors(false);
}

// The result lives in the result row's column when there is one. With no result row, no owning
// select column or a position outside the row, FOwnResult holds it instead. The -1 passed for a
// missing column fails the range check in ResultRowValue and so leads to that fallback.
TKVRValue* TKVRAggregateFunctionReferenceValue::GetReferencedValue() {
  if (FEvaluator.Context().ResultRowValues() == nullptr) return &FOwnResult;
  const TKVRExprToken* Column = OwnerSelectColumn(FToken);
  TKVRValue* Value = ResultRowValue(FEvaluator, Column != nullptr ? Column->Position() : -1);
  return Value != nullptr ? Value : &FOwnResult;
}

TKVRAggregateValues& TKVRAggregateFunctionReferenceValue::CurrentValues() {
  int32_t Key = 0;
  // Each result row has its own list, keyed by row number. A row without a number yet uses the row
  // count plus one: with 7 rows the key is 8, so the list is found again if the row is then stored
  // as number 8.
  if (auto* Rowset = dynamic_cast<TKVRRowsetRowValues*>(FEvaluator.Context().ResultRowValues())) {
    if (TKVRRowsetRow* Row = Rowset->Row())
      Key = Row->Number() > 0 ? Row->Number() : Row->RowsetManager().RowCount() + 1;
  }
  // With no rowset or no row in it there is nothing to key on, so one list, created on first use,
  // serves all such calls.
  if (Key <= 0) {
    if (!FNewRowValues) FNewRowValues = std::make_unique<TKVRAggregateValues>(CharacterSet());
    return *FNewRowValues;
  }
  TKVRBaseObject* Stored = nullptr;
  // Stored is set before release, because the unique_ptr is empty afterwards. This method puts
  // nothing but TKVRAggregateValues into FRowValues, which is what makes the static_cast below
  // valid.
  if (!FRowValues.BitSet(Key, Stored) || Stored == nullptr) {
    auto Values = std::make_unique<TKVRAggregateValues>(CharacterSet());
    Stored = Values.get();
    FRowValues.SetBit(Key, Values.release(), true);
  }
  return *static_cast<TKVRAggregateValues*>(Stored);
}

// A NULL result while the list still holds values marks the start of a new group, so the old
// values go before the new one is added. The caller must therefore store a non-NULL result after
// the first value; otherwise the next call would discard that value again.
bool TKVRAggregateFunctionReferenceValue::AddValue(TKVRValue& ValueToAdd, bool Distinct) {
  TKVRAggregateValues& Values = CurrentValues();
  if (GetReferencedValue()->Null() && Values.NumValues() > 0) Values.FreeValues();
  return Values.AddValue(ValueToAdd, Distinct);
}

}  // namespace kvr
