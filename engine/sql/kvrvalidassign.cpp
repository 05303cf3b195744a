// Assignments, result expressions and declared types: which values a typed place accepts, the checks
// on assignment targets, the typing of CASE-like result lists and how their type widens, CAST, the
// checks of declared data types, and the checks the procedural statements make on their expressions.
#include <algorithm>
#include <vector>

#include "engine/base/kvrstring.h"
#include "engine/sql/kvrcompiled.h"
#include "engine/sql/kvrvalidater.h"
#include "engine/values/kvrtype.h"

namespace kvr {

namespace {

using TSets = TKVRDataTypeSets;

// Lets an absent clause read the same as a null entry: a null token or an index past the last
// argument gives nullptr. A negative index is not caught, so callers pass 0 or more.
TKVRExprToken* ArgumentOrNull(const TKVRExprToken* Token, int32_t Index) {
  return Token != nullptr && Index < Token->NumArguments() ? Token->ArgumentTokens(Index) : nullptr;
}

TKVRTypeCodeSet Codes(std::initializer_list<int32_t> List) {
  return MakeTypeCodes(List);
}
TKVRTypeCodeSet Integers() {
  return Codes({dtSmallInt, dtInteger, dtBigInt});
}
TKVRTypeCodeSet Numbers() {
  return Codes({dtSmallInt, dtInteger, dtBigInt, dtFloat, dtDecimal});
}
TKVRTypeCodeSet TextSubs() {
  return Codes({subVarLength, subFixedLength, subGUID});
}
TKVRTypeCodeSet YearMonthSubs() {
  return Codes({subMonth, subYear, subYearToMonth});
}
TKVRTypeCodeSet DayTimeSubs() {
  return Codes({subMSecond, subSecond, subMinute, subHour, subDay, subSecondToMSecond, subMinuteToSecond,
                subMinuteToMSecond, subHourToMinute, subHourToSecond, subHourToMSecond, subDayToHour,
                subDayToMinute, subDayToSecond, subDayToMSecond});
}
// The interval subtypes made of a single field. Such an interval is one plain count, which is why
// integer targets accept these subtypes and not spans such as subDayToHour.
TKVRTypeCodeSet SingleFieldSubs() {
  return Codes({subMonth, subYear, subMSecond, subSecond, subMinute, subHour, subDay});
}
bool IsParam(const TKVRExprToken* Token) {
  return Token->TokenType() == ttDYNPARAMREF;
}
// Day-time fields only: subMonth and subYear answer false, although SingleFieldSubs contains them.
bool IsSingleFieldDayTime(int32_t SubType) {
  return SubType == subMSecond || SubType == subSecond || SubType == subMinute || SubType == subHour ||
         SubType == subDay;
}
// The leading field of a day-time interval subtype (its highest bit).
int32_t LeadingField(int32_t SubType) {
  // Tests one bit at a time from subDay down to subMSecond, so it relies on the single-field codes
  // being single bits, with larger fields on higher bits. A new field code must keep that order.
  for (int32_t Bit = subDay; Bit >= subMSecond; Bit >>= 1)
    if ((SubType & Bit) != 0) return Bit;
  // No day-time field bit is set, so the code is not a day-time interval subtype.
  return 0;
}

// The members of a row value: its arguments, or a query's visible select columns.
std::vector<TKVRExprToken*> RowValueMembers(TKVRExprToken* Token) {
  std::vector<TKVRExprToken*> Members;
  if (Token->TokenType() == ttROWVALUE) {
    for (int32_t I = 0; I < Token->NumArguments(); ++I) Members.push_back(Token->ArgumentTokens(I));
  } else if (const TKVRExprToken* Select = ArgumentOrNull(Token, 2)) {
    // Hidden select columns are left out, so they neither count towards the number of members nor
    // get paired with a target.
    for (int32_t I = 0; I < Select->NumArguments(); ++I)
      if (!Select->ArgumentTokens(I)->Hidden()) Members.push_back(Select->ArgumentTokens(I));
  }
  // Stays empty for a token that is neither a row value nor has an argument 2. Members keep their
  // written order, which the pairing in CheckRowValueAssignment depends on.
  return Members;
}

// The trigger routine above a token, nullptr outside a trigger.
const TKVRExprToken* OwnerTrigger(const TKVRExprToken* Token) {
  // The search starts at the parent and ends at the nearest trigger, so a trigger token passed in
  // is not its own owner.
  for (const TKVRExprToken* Upper = Token->UpperToken(); Upper != nullptr; Upper = Upper->UpperToken())
    if (Upper->TokenType() == ttTRIGGER) return Upper;
  return nullptr;
}

}  // namespace

// ---- Assignable types ----

TKVRDataTypeSets TKVRExprValidater::GetAssignableDataTypes(const TKVRExprToken* Value, int32_t TargetType,
                                                           int32_t TargetSubType) {
  // The answer holds two separate sets, type codes and subtype codes, which cannot say that a
  // subtype belongs to one type only. Where that matters, the value's own type picks the pair of
  // sets.
  const int32_t ValueType = Value->DataType();
  const TKVRTypeCodeSet Zero = Codes({0});
  switch (TargetType) {
    case dtCharacter:
      // A large object value gets a set of its own, so that a character target takes a CLOB but
      // not a BLOB. The dtByte case below does the reverse.
      if (ValueType == dtLargeObject) return {Codes({dtLargeObject}), Codes({subCLOB})};
      return {Codes({dtNone, dtCharacter}), TextSubs()};
    case dtByte:
      if (ValueType == dtLargeObject) return {Codes({dtLargeObject}), Codes({subBLOB})};
      return {Codes({dtNone, dtByte}), TextSubs()};
    case dtLargeObject:
      // A CLOB target takes CLOB and character values, a BLOB target BLOB and byte values. For a
      // value of any other type only dtNone is offered, and a target with neither subtype gets
      // empty sets.
      if (TargetSubType == subCLOB) {
        if (ValueType == dtLargeObject) return {Codes({dtLargeObject}), Codes({subCLOB})};
        if (ValueType == dtCharacter) return {Codes({dtCharacter}), TextSubs()};
        return {Codes({dtNone}), Zero};
      }
      if (TargetSubType == subBLOB) {
        if (ValueType == dtLargeObject) return {Codes({dtLargeObject}), Codes({subBLOB})};
        if (ValueType == dtByte) return {Codes({dtByte}), TextSubs()};
        return {Codes({dtNone}), Zero};
      }
      return {};
    // Integers are accepted as booleans, but dtFloat and dtDecimal are not.
    case dtBoolean: return {Codes({dtNone, dtBoolean}) + Integers(), Zero};
    case dtSmallInt:
    case dtInteger:
    case dtBigInt:
      // Besides all numbers, an integer takes an interval of one field: a subDay value fits, a
      // subDayToHour value does not, because its subtype is missing from the set.
      return {Codes({dtNone, dtYearMonthInterval, dtDayTimeInterval}) + Numbers(), Zero + SingleFieldSubs()};
    case dtFloat:
    case dtDecimal: return {Codes({dtNone}) + Numbers(), Zero};
    case dtDate: return {Codes({dtNone, dtDate}), Zero};
    case dtTime: return {Codes({dtNone, dtTime}), Zero};
    // This works in one direction only: a timestamp target takes a date, while a date target above
    // does not take a timestamp.
    case dtTimeStamp: return {Codes({dtNone, dtDate, dtTimeStamp}), Zero};
    case dtYearMonthInterval:
      // A single-field target takes integers and intervals of exactly its own subtype, so a
      // subMonth value does not fit a subYear target. Subtype 0 is there for the values that are
      // not intervals.
      if (TargetSubType == subMonth || TargetSubType == subYear)
        return {Codes({dtNone, dtYearMonthInterval}) + Integers(), Codes({0, TargetSubType})};
      // The span takes all three year-month subtypes but no integers, since a bare number does not
      // say which field it counts.
      if (TargetSubType == subYearToMonth) return {Codes({dtNone, dtYearMonthInterval}), Zero + YearMonthSubs()};
      return {};
    case dtDayTimeInterval: {
      if (IsSingleFieldDayTime(TargetSubType))
        return {Codes({dtNone, dtDayTimeInterval}) + Integers(), Codes({0, TargetSubType})};
      // Refuses an unknown subtype with empty sets before its leading field is worked out.
      if (!DayTimeSubs().Contains(static_cast<uint8_t>(TargetSubType))) return {};
      // A span accepts every interval with the same leading field.
      const int32_t Leading = LeadingField(TargetSubType);
      TKVRTypeCodeSet Subs = Zero;
      // Builds the set by trying each one-byte code. For a subDayToSecond target it keeps subDay
      // and the subDayTo codes and leaves out subHourToSecond, whose leading field is subHour.
      for (int32_t Sub = 1; Sub < 256; ++Sub)
        if (DayTimeSubs().Contains(static_cast<uint8_t>(Sub)) && LeadingField(Sub) == Leading)
          Subs.Include(static_cast<uint8_t>(Sub));
      return {Codes({dtNone, dtDayTimeInterval}), Subs};
    }
    default: return {};
  }
}

// Handles the case where either side is a row value and reports that through Done, so that the
// caller skips its scalar checks. It calls CheckAssignment for each pair of members, which calls
// back here, so nested row values are checked level by level.
void TKVRExprValidater::CheckRowValueAssignment(TKVRExprToken* Value, TKVRExprToken* Target, bool& Done) {
  const bool ValueRow = IsRowValue(Value);
  const bool TargetRow = IsRowValue(Target);
  Done = ValueRow || TargetRow;
  if (!Done) return;
  // Both sides must be rows or neither: a row target needs a row value, and a scalar target
  // refuses one. The error is placed on the value in both cases.
  if (TargetRow && !ValueRow) ExpectedError(Value, u"row value");
  if (ValueRow && !TargetRow) ExpectedError(Value, u"expression");
  const std::vector<TKVRExprToken*> Values = RowValueMembers(Value);
  const std::vector<TKVRExprToken*> Targets = RowValueMembers(Target);
  // The loop below indexes Targets by the size of Values, so it depends on this error ending the
  // call when the sizes differ.
  if (Values.size() != Targets.size()) InvalidExpressionError(Value, u"invalid number of row value members specified");
  for (size_t I = 0; I < Values.size(); ++I) CheckAssignment(Values[I], Targets[I]);
}

// Checks that Value fits the type of Target. Whether Target may be written at all is a separate
// question, answered by CheckAssignmentTarget.
void TKVRExprValidater::CheckAssignment(TKVRExprToken* Value, TKVRExprToken* Target) {
  bool Done = false;
  CheckRowValueAssignment(Value, Target, Done);
  if (Done) return;
  // A dynamic parameter has no type of its own yet, so it is inferred from the target before the
  // type check reads it.
  if (IsParam(Value)) InferDynamicParam(Value, *Target);
  CheckDataTypes(Value, GetAssignableDataTypes(Value, Target->DataType(), Target->SubType()));
}

void TKVRExprValidater::CheckAssignmentTarget(TKVRExprToken* Target, TKVRExprToken* Value) {
  CheckTokenType(Target, {ttPARAMREF, ttARRAYREF, ttARRAYELEMENTREF, ttVARIABLEREF, ttROWCOLUMNREF});
  if (Target->TokenType() == ttPARAMREF) {
    // The direction is read from the declared parameter when the reference is bound to one, and
    // otherwise from the reference itself.
    const TKVRExprToken* Param = Target->SourceToken() != nullptr ? Target->SourceToken() : Target;
    if (Param->TokenOperator() != toINPUTOUTPUT && Param->TokenOperator() != toOUTPUT)
      InvalidExpressionError(Target, u"a value cannot be assigned to an INPUT parameter");
  }
  if (Target->TokenType() == ttROWCOLUMNREF) {
    // Only a row of a BEFORE or ERROR trigger may be changed; which row the trigger's event allows is
    // the catalog's binding of the row column.
    const TKVRExprToken* Trigger = OwnerTrigger(Target);
    // The trigger's operator holds its action time. Outside a trigger this is toNONE, which lets
    // the column pass.
    const TKVRTokenOperator ActionTime = Trigger != nullptr ? Trigger->TokenOperator() : toNONE;
    if (ActionTime != toNONE && ActionTime != toBEFORE && ActionTime != toERROR)
      InvalidExpressionError(Target, u"a value cannot be assigned to this column reference");
  }
  // Without a value only the target itself is checked. The array rules below need both sides.
  if (Value == nullptr) return;
  const bool TargetArray = Target->TokenType() == ttARRAYREF;
  const bool ValueArray = Value->TokenType() == ttARRAYREF;
  // A whole array can only be assigned to a whole array. An element reference is a different token
  // type and counts as a scalar here.
  if (TargetArray != ValueArray) InvalidExpressionError(TargetArray ? Target : Value, u"invalid array assignment");
  if (TargetArray) {
    // The size of an array is the size constant of its DECLARE (argument 2 of the declaration).
    const auto DeclaredSize = [](const TKVRExprToken* Reference) -> int32_t {
      // Climbs from the declared name to the list of names and then to the declaration that
      // carries the size. A change to the shape of the DECLARE tree must be followed here.
      const TKVRExprToken* Declared = Reference->SourceToken();
      const TKVRExprToken* Names = Declared != nullptr ? Declared->UpperToken() : nullptr;
      const TKVRExprToken* Declaration = Names != nullptr ? Names->UpperToken() : nullptr;
      const TKVRExprToken* Size = ArgumentOrNull(Declaration, 2);
      // Stays 0 when no size is found. A value of size 0 then passes against every target, while a
      // target of size 0 refuses any array with a positive size.
      int32_t Count = 0;
      if (Size != nullptr) TryStrToInteger(Size->TokenConstant(), Count);
      return Count;
    };
    // Compares declared sizes, not the number of elements in use: an array declared with 10 goes
    // into one declared with 20, but not the other way round.
    if (DeclaredSize(Value) > DeclaredSize(Target)) InvalidExpressionError(Value, u"maximum array cardinality exceeded");
  }
}

// ---- Result expressions ----

void TKVRExprValidater::SetResultExprsType(int32_t First, TKVRExprToken* Token) {
  // The model is the first result that is neither a NULL constant nor a dynamic parameter. It
  // types the parameters, is the target that every result is checked against, and gives the token
  // its starting type before widening.
  const TKVRExprToken* Model = nullptr;
  for (int32_t I = First; I < Token->NumArguments() && Model == nullptr; ++I) {
    const TKVRExprToken* Argument = Token->ArgumentTokens(I);
    if (Argument != nullptr && !Argument->NullConstant() && !IsParam(Argument)) Model = Argument;
  }
  // With no model there is nothing to infer from. A parameter among the results is named first as
  // the cause; otherwise all the results are NULL constants and the first one is reported.
  if (Model == nullptr) {
    for (int32_t I = First; I < Token->NumArguments(); ++I)
      if (Token->ArgumentTokens(I) != nullptr && IsParam(Token->ArgumentTokens(I)))
        InvalidExpressionError(Token->ArgumentTokens(I), u"dynamic parameter type cannot be inferred");
    InvalidExpressionError(ArgumentOrNull(Token, First) != nullptr ? Token->ArgumentTokens(First) : Token,
                           u"at least one of the result expressions must be non-NULL");
  }
  // The model is found through a const pointer, but the inference and assignment checks take a
  // non-const token.
  TKVRExprToken* ModelToken = const_cast<TKVRExprToken*>(Model);
  for (int32_t I = First; I < Token->NumArguments(); ++I)
    if (Token->ArgumentTokens(I) != nullptr && IsParam(Token->ArgumentTokens(I)))
      InferDynamicParam(Token->ArgumentTokens(I), *ModelToken);
  // Compatibility is judged against the model only, so order matters: a timestamp followed by a
  // date passes, but a date followed by a timestamp does not, because a date target refuses
  // timestamps.
  for (int32_t I = First; I < Token->NumArguments(); ++I)
    if (Token->ArgumentTokens(I) != nullptr) CheckAssignment(Token->ArgumentTokens(I), ModelToken);
  // Must come before the widening, which starts from the token's current type and only ever
  // compares it with one other result. For smallint, decimal and float results the type goes from
  // dtSmallInt to dtDecimal to dtFloat.
  Token->AssignType(*ModelToken);
  for (int32_t I = First; I < Token->NumArguments(); ++I)
    if (Token->ArgumentTokens(I) != nullptr) WidenResultType(Token, Token->ArgumentTokens(I));
}

// Widens the type of Token just enough to hold Other as well. Pairs that need no change, or that
// are not listed, leave it as it is, so incompatible types must be refused beforehand, as
// SetResultExprsType does.
void TKVRExprValidater::WidenResultType(TKVRExprToken* Token, const TKVRExprToken* Other) {
  const int32_t Type = Token->DataType();
  const int32_t OtherType = Other->DataType();
  switch (Type) {
    case dtCharacter:
    case dtByte:
      if (OtherType == Type) {
        // One result of varying length makes the whole result varying. The length is the larger of
        // the two: fixed length 5 with varying length 10 gives varying length 10.
        if ((Token->SubType() == subFixedLength || Token->SubType() == subGUID) && Other->SubType() == subVarLength)
          Token->SetSubType(subVarLength);
        Token->SetLength(std::max(Token->Length(), Other->Length()));
      } else if (OtherType == dtLargeObject && (Type == dtByte || Other->SubType() == subCLOB)) {
        // The large object type replaces the text type completely. Later results no longer change
        // it, as dtLargeObject falls to the default case.
        Token->AssignType(*Other);
      }
      break;
    // The numeric cases climb from dtSmallInt through dtInteger, dtBigInt and dtDecimal to dtFloat
    // and never step down, so a boolean or interval result leaves the integer type unchanged.
    case dtSmallInt:
      if (OtherType == dtInteger || OtherType == dtBigInt || OtherType == dtFloat || OtherType == dtDecimal)
        Token->AssignType(*Other);
      break;
    case dtInteger:
      if (OtherType == dtBigInt || OtherType == dtFloat || OtherType == dtDecimal) Token->AssignType(*Other);
      break;
    case dtBigInt:
      if (OtherType == dtFloat || OtherType == dtDecimal) Token->AssignType(*Other);
      break;
    // A float replaces the decimal. Otherwise only the scale grows, so scales 2 and 4 give 4 and
    // no fractional digits are lost.
    case dtDecimal:
      if (OtherType == dtFloat)
        Token->AssignType(*Other);
      else
        Token->SetScale(std::max(Token->Scale(), Other->Scale()));
      break;
    default: break;
  }
}

// ---- CAST ----

void TKVRExprValidater::CheckCast(TKVRExprToken* Value, TKVRExprToken* Target) {
  TKVRTypeCodeSet AnyType = Codes({dtCharacter, dtByte, dtLargeObject, dtBoolean, dtDate, dtTime, dtTimeStamp,
                                   dtYearMonthInterval, dtDayTimeInterval}) +
                            Numbers();
  TKVRTypeCodeSet AnySub;
  // With all 256 subtype codes included, the first check looks at the type alone. The narrower
  // check for the target follows in the switch.
  for (int32_t Code = 0; Code < 256; ++Code) AnySub.Include(static_cast<uint8_t>(Code));
  CheckDataTypes(Value, {AnyType, AnySub});
  const TKVRTypeCodeSet Texts = Codes({dtCharacter, dtByte});
  const TKVRTypeCodeSet TextSub = Codes({0, subFixedLength});
  const int32_t Type = Target->DataType(), Sub = Target->SubType();
  switch (Type) {
    // Text and large object targets add no condition: every type that passed the first check can
    // be cast to them.
    case dtCharacter:
    case dtByte:
    case dtLargeObject: break;
    case dtBoolean:
    case dtFloat:
    // Intervals are missing here, so even a single-field interval casts to an integer type but not
    // to dtFloat or dtDecimal.
    case dtDecimal: CheckDataTypes(Value, {Texts + Codes({dtBoolean}) + Numbers(), TextSub}); break;
    case dtSmallInt:
    case dtInteger:
    case dtBigInt:
      // Spans are kept out by the subtype set, as in assignments: only an interval of one field
      // can become an integer.
      CheckDataTypes(Value, {Texts + Codes({dtBoolean, dtYearMonthInterval, dtDayTimeInterval}) + Numbers(),
                             TextSub + SingleFieldSubs()});
      break;
    case dtDate: CheckDataTypes(Value, {Texts + Codes({dtDate, dtTimeStamp}), TextSub}); break;
    case dtTime: CheckDataTypes(Value, {Texts + Codes({dtTime, dtTimeStamp}), TextSub}); break;
    // A timestamp can be made from a date or a time alone, but a date cannot be cast to a time or
    // the reverse.
    case dtTimeStamp: CheckDataTypes(Value, {Texts + Codes({dtDate, dtTime, dtTimeStamp}), TextSub}); break;
    case dtYearMonthInterval:
      // Integers are allowed unless the target is the span subYearToMonth. Unlike an assignment, a
      // cast accepts all three year-month subtypes for every target, so subMonth can be cast to
      // subYear.
      CheckDataTypes(Value, {Texts + Codes({dtYearMonthInterval}) + (Sub == subYearToMonth ? TKVRTypeCodeSet() : Integers()),
                             TextSub + YearMonthSubs()});
      break;
    case dtDayTimeInterval:
      // Integers need a single-field target. Any day-time interval is accepted whatever its
      // leading field, which is wider than the assignment rule.
      CheckDataTypes(Value, {Texts + Codes({dtDayTimeInterval}) + (IsSingleFieldDayTime(Sub) ? Integers() : TKVRTypeCodeSet()),
                             TextSub + DayTimeSubs()});
      break;
    default: break;
  }
}

// ---- Declared types ----

void TKVRExprValidater::ValidateDataType(TKVRExprToken* DataType) {
  // Argument 0 is the length of a text type. Argument 1 is the collation of a character type or
  // CLOB, but the scale of a decimal, so its meaning depends on the type.
  const int32_t Type = DataType->DataType();
  TKVRExprToken* First = ArgumentOrNull(DataType, 0);
  TKVRExprToken* Second = ArgumentOrNull(DataType, 1);
  // Without a length argument the type keeps the length it has. A given length must be an integer
  // constant, because its text is converted directly, and 0 is refused.
  const auto ApplyLength = [&]() {
    if (First == nullptr) return;
    ValidateExpr(First);
    CheckTokenType(First, {ttCONST});
    CheckIntegerExpr(First);
    const int32_t Length = StrToInteger(First->TokenConstant());
    if (Length == 0) InvalidExpressionError(First, u"an invalid length was specified");
    DataType->SetLength(Length);
  };
  // The name has to be bound before its collation can be read from the token.
  const auto ApplyCollation = [&]() {
    if (Second == nullptr) return;
    BindSymbol(Second, ttCOLLATIONREF, true);
    DataType->SetCollation(Second->Collation());
  };
  switch (Type) {
    case dtCharacter:
      // A GUID has a fixed length, so a length or collation written with it is not looked at.
      if (DataType->SubType() == subGUID) {
        DataType->SetLength(GUIDCharLength);
      } else {
        ApplyLength();
        ApplyCollation();
      }
      break;
    case dtByte:
      if (DataType->SubType() == subGUID)
        DataType->SetLength(GUIDByteLength);
      else
        ApplyLength();
      break;
    case dtLargeObject:
      // Only a CLOB takes a collation. A length argument is not applied to a large object.
      if (DataType->SubType() == subCLOB) ApplyCollation();
      break;
    case dtDecimal:
      // Only the scale is taken over here, and it must be an integer constant. Without it the
      // type's scale stays unchanged.
      if (Second != nullptr) {
        ValidateExpr(Second);
        CheckTokenType(Second, {ttCONST});
        CheckIntegerExpr(Second);
        DataType->SetScale(StrToInteger(Second->TokenConstant()));
      }
      break;
    case dtBoolean:
    case dtSmallInt:
    case dtInteger:
    case dtBigInt:
    case dtFloat:
    case dtDate:
    case dtTime:
    case dtTimeStamp:
    case dtYearMonthInterval:
    case dtDayTimeInterval: break;
    default: InvalidExpressionError(DataType, u"an invalid or unknown data type was specified");
  }
}

void TKVRExprValidater::ValidateParamTypes(TKVRExprToken* Token) {
  for (int32_t I = 0; I < Token->NumArguments(); ++I) {
    TKVRExprToken* Param = Token->ArgumentTokens(I);
    TKVRExprToken* DataType = ArgumentOrNull(Param, 0);
    // An entry without a data type is passed over completely, including the duplicate check.
    if (DataType == nullptr || DataType->TokenType() != ttDATATYPE) continue;
    ValidateDataType(DataType);
    // The type is set on the parameter itself, so its users need not look into the ttDATATYPE
    // argument. It follows ValidateDataType, which first completes length, scale and collation.
    Param->AssignType(*DataType);
    CheckDuplicateParam(Token, I);
  }
}

// Reads from the argument clause held in argument 0 of Token. Gives nullptr when there is no
// clause or Index is out of range on either side, so callers can ask for optional arguments
// directly.
TKVRExprToken* TKVRExprValidater::GetRoutineArgument(TKVRExprToken* Token, int32_t Index) {
  const TKVRExprToken* Arguments = ArgumentOrNull(Token, 0);
  if (Arguments == nullptr || Index < 0 || Index >= Arguments->NumArguments()) return nullptr;
  return Arguments->ArgumentTokens(Index);
}

// ---- Procedural statements ----

void TKVRExprValidater::FillAssignmentControls() {
  const auto Set = [this](TKVRTokenOperator Operator, TKVRValidateMethod Method) {
    // The table is indexed by the distance from toFirstControl. An operator registered here must
    // not come before it, and the table must reach as far as the last one.
    FControlsTable[Operator - toFirstControl] = Method;
  };
  Set(toCASE, &TKVRExprValidater::ValidateCaseOrIf);
  Set(toIF, &TKVRExprValidater::ValidateCaseOrIf);
  Set(toLOGEVENT, &TKVRExprValidater::ValidateLogEvent);
  Set(toLOOP, &TKVRExprValidater::ValidateLoop);
  Set(toRAISE, &TKVRExprValidater::ValidateRaise);
  Set(toREPEAT, &TKVRExprValidater::ValidateRepeat);
  Set(toRETURN, &TKVRExprValidater::ValidateReturn);
  Set(toSET, &TKVRExprValidater::ValidateSet);
  Set(toSETCACHE, &TKVRExprValidater::ValidateSetCache);
  Set(toSETLOGMSG, &TKVRExprValidater::ValidateSetMessage);
  Set(toSETSTATUSMSG, &TKVRExprValidater::ValidateSetMessage);
  Set(toSETPROGRESS, &TKVRExprValidater::ValidateSetProgress);
  Set(toSTARTTRANS, &TKVRExprValidater::ValidateStartTrans);
  Set(toWHILE, &TKVRExprValidater::ValidateWhile);
}

void TKVRExprValidater::ValidateCaseOrIf(TKVRExprToken* Statement) {
  // Argument 0 holds the conditions (an empty entry for ELSE), argument 1 the branches in that order.
  TKVRExprToken* Conditions = ArgumentOrNull(Statement, 0);
  for (int32_t I = 0; Conditions != nullptr && I < Conditions->NumArguments(); ++I) {
    TKVRExprToken* Condition = Conditions->ArgumentTokens(I);
    // ELSE has no condition to check, but its branch is still validated by the second loop.
    if (Condition == nullptr) continue;
    ValidateExpr(Condition);
    CheckConditionExpr(Condition);
  }
  TKVRExprToken* Branches = ArgumentOrNull(Statement, 1);
  for (int32_t I = 0; Branches != nullptr && I < Branches->NumArguments(); ++I) ValidateBlock(Branches->ArgumentTokens(I));
}

// The message may be text or a BLOB. ValidateSetMessage calls this too, so a change here also
// affects SETLOGMSG and SETSTATUSMSG.
void TKVRExprValidater::ValidateLogEvent(TKVRExprToken* Statement) {
  TKVRExprToken* Message = ArgumentOrNull(Statement, 0);
  if (Message == nullptr) return;
  ValidateExpr(Message);
  CheckTextOrBLOBExpr(Message);
}

void TKVRExprValidater::ValidateLoop(TKVRExprToken* Statement) {
  ValidateBlock(ArgumentOrNull(Statement, 0));
}

// Code and message are both optional and checked independently. The message must be a character
// expression; the BLOB that a log event accepts is not allowed.
void TKVRExprValidater::ValidateRaise(TKVRExprToken* Statement) {
  TKVRExprToken* Code = ArgumentOrNull(Statement, 0);
  TKVRExprToken* Message = ArgumentOrNull(Statement, 1);
  if (Code != nullptr) {
    ValidateExpr(Code);
    CheckIntegerExpr(Code);
  }
  if (Message != nullptr) {
    ValidateExpr(Message);
    CheckCharacterExpr(Message);
  }
}

// The body is argument 0 and the condition argument 1, the reverse of ValidateWhile, and they are
// validated in that order.
void TKVRExprValidater::ValidateRepeat(TKVRExprToken* Statement) {
  ValidateBlock(ArgumentOrNull(Statement, 0));
  if (TKVRExprToken* Condition = ArgumentOrNull(Statement, 1)) {
    ValidateExpr(Condition);
    CheckConditionExpr(Condition);
  }
}

void TKVRExprValidater::ValidateReturn(TKVRExprToken* Statement) {
  // Only the expression itself is validated here; it is not compared with a declared return type.
  // RETURN without a value passes nullptr.
  ValidateExpr(ArgumentOrNull(Statement, 0));
}

void TKVRExprValidater::ValidateSet(TKVRExprToken* Statement) {
  for (int32_t I = 0; I < Statement->NumArguments(); ++I) {
    TKVRExprToken* Pair = Statement->ArgumentTokens(I);
    if (Pair == nullptr) continue;
    // Each argument is one assignment, with the target on the left and the value on the right, so
    // one SET can hold several.
    TKVRExprToken* Target = Pair->LeftToken();
    TKVRExprToken* Value = Pair->RightToken();
    ValidateExpr(Target);
    ValidateExpr(Value);
    // Both sides are validated before these checks, which read their types and declarations. The
    // type check comes first, so a value of the wrong type is reported before a target that cannot
    // be written.
    CheckAssignment(Value, Target);
    CheckAssignmentTarget(Target, Value);
  }
}

void TKVRExprValidater::ValidateSetCache(TKVRExprToken* Statement) {
  TKVRExprToken* Value = ArgumentOrNull(Statement, 0);
  if (Value == nullptr) return;
  ValidateExpr(Value);
  // The value must be written as a constant, so a variable or a calculated expression is refused
  // even when it is an integer.
  CheckTokenType(Value, {ttCONST});
  CheckIntegerExpr(Value);
}

void TKVRExprValidater::ValidateSetMessage(TKVRExprToken* Statement) {
  ValidateLogEvent(Statement);
}

void TKVRExprValidater::ValidateSetProgress(TKVRExprToken* Statement) {
  TKVRExprToken* Value = ArgumentOrNull(Statement, 0);
  if (Value == nullptr) return;
  ValidateExpr(Value);
  // Any numeric expression will do, not only an integer or a constant.
  CheckNumericExpr(Value);
}

void TKVRExprValidater::ValidateStartTrans(TKVRExprToken* Statement) {
  // The tables of START TRANSACTION ON TABLES: a clause of table name expressions.
  TKVRExprToken* Tables = ArgumentOrNull(Statement, 0);
  for (int32_t I = 0; Tables != nullptr && I < Tables->NumArguments(); ++I) {
    TKVRExprToken* Name = Tables->ArgumentTokens(I);
    if (Name == nullptr) continue;
    // Table names are full expressions here, so they are validated and must give character values.
    // Whether such a table exists is not checked at this point.
    ValidateExpr(Name);
    CheckCharacterExpr(Name);
  }
}

// The condition is argument 0 and the body argument 1. A missing condition is skipped, and the
// body is still validated.
void TKVRExprValidater::ValidateWhile(TKVRExprToken* Statement) {
  if (TKVRExprToken* Condition = ArgumentOrNull(Statement, 0)) {
    ValidateExpr(Condition);
    CheckConditionExpr(Condition);
  }
  ValidateBlock(ArgumentOrNull(Statement, 1));
}

}  // namespace kvr
