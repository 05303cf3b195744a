// Expression typing: operand checks of the operators and predicates, result types of arithmetic,
// inference of dynamic parameter types from their neighbours, literal checks and the Boolean
// transform of bare Boolean columns and subqueries.
#include <algorithm>
#include <memory>
#include <vector>

#include "engine/base/kvrsqltext.h"
#include "engine/sql/kvrcompiled.h"
#include "engine/sql/kvrvalidater.h"
#include "engine/values/kvrtype.h"

namespace kvr {

namespace {

using TSets = TKVRDataTypeSets;

// Serves optional arguments such as ESCAPE: a null token and an index past the end both give null.
// A negative index is not caught.
TKVRExprToken* ArgumentOrNull(const TKVRExprToken* Token, int32_t Index) {
  return Token != nullptr && Index < Token->NumArguments() ? Token->ArgumentTokens(Index) : nullptr;
}

bool IsInteger(int32_t Type) {
  return Type == dtSmallInt || Type == dtInteger || Type == dtBigInt;
}
// A range test, so it depends on the order of the type codes. A code added between dtSmallInt and
// dtDecimal becomes a number here, but not in Numbers(), which lists its members.
bool IsNumber(int32_t Type) {
  return Type >= dtSmallInt && Type <= dtDecimal;
}
bool IsInterval(int32_t Type) {
  return Type == dtYearMonthInterval || Type == dtDayTimeInterval;
}
bool IsDateTime(int32_t Type) {
  return Type == dtDate || Type == dtTime || Type == dtTimeStamp;
}
// Only intervals of one field have a plain unit, which is why they may be mixed with integers: DAY
// qualifies, DAY TO HOUR does not. SingleFieldSubs() must list the same subtypes.
bool IsSingleFieldSub(int32_t Type, int32_t SubType) {
  if (Type == dtYearMonthInterval) return SubType == subMonth || SubType == subYear;
  if (Type == dtDayTimeInterval)
    return SubType == subMSecond || SubType == subSecond || SubType == subMinute || SubType == subHour ||
           SubType == subDay;
  return false;
}
// Interval subtypes are handled as bit masks of fields, so one bit test covers DAY and the ranges
// that start with it.
bool HasDayPart(int32_t SubType) {
  return (SubType & subDay) != 0;
}
bool IsParam(const TKVRExprToken* Token) {
  return Token->TokenType() == ttDYNPARAMREF;
}

TKVRTypeCodeSet Codes(std::initializer_list<int32_t> List) {
  return MakeTypeCodes(List);
}
// The set is built on the first call and shared from then on; the other set accessors here work
// the same way. Since the statics are local to functions, one set can be built from another
// without regard to the order of initialisation.
const TKVRTypeCodeSet& Integers() {
  static const TKVRTypeCodeSet Set = Codes({dtSmallInt, dtInteger, dtBigInt});
  return Set;
}
const TKVRTypeCodeSet& Numbers() {
  static const TKVRTypeCodeSet Set = Codes({dtSmallInt, dtInteger, dtBigInt, dtFloat, dtDecimal});
  return Set;
}
const TKVRTypeCodeSet& TextSubs() {
  static const TKVRTypeCodeSet Set = Codes({subVarLength, subFixedLength, subGUID});
  return Set;
}
const TKVRTypeCodeSet& YearMonthSubs() {
  static const TKVRTypeCodeSet Set = Codes({subMonth, subYear, subYearToMonth});
  return Set;
}
const TKVRTypeCodeSet& DayTimeSubs() {
  static const TKVRTypeCodeSet Set =
      Codes({subMSecond, subSecond, subMinute, subHour, subDay, subSecondToMSecond, subMinuteToSecond,
             subMinuteToMSecond, subHourToMinute, subHourToSecond, subHourToMSecond, subDayToHour, subDayToMinute,
             subDayToSecond, subDayToMSecond});
  return Set;
}
// The subtypes of DayTimeSubs() without DAY and the ranges from DAY. They are the ones that can be
// added to or subtracted from a time of day.
const TKVRTypeCodeSet& DayTimeNoDaySubs() {
  static const TKVRTypeCodeSet Set =
      Codes({subMSecond, subSecond, subMinute, subHour, subSecondToMSecond, subMinuteToSecond, subMinuteToMSecond,
             subHourToMinute, subHourToSecond, subHourToMSecond});
  return Set;
}
const TKVRTypeCodeSet& SingleFieldSubs() {
  static const TKVRTypeCodeSet Set = Codes({subMonth, subYear, subMSecond, subSecond, subMinute, subHour, subDay});
  return Set;
}
// Types without a subtype carry 0, so a set that mixes such types with intervals has to add this
// one to the interval subtypes.
const TKVRTypeCodeSet& Zero() {
  static const TKVRTypeCodeSet Set = Codes({0});
  return Set;
}
const TKVRTypeCodeSet& AllCodes() {
  static const TKVRTypeCodeSet Set = [] {
    TKVRTypeCodeSet All;
    // The counter is wider than the code on purpose: a uint8_t would wrap from 255 to 0 and the
    // loop would not end.
    for (int32_t Code = 0; Code < 256; ++Code) All.Include(static_cast<uint8_t>(Code));
    return All;
  }();
  return Set;
}
const TKVRTypeCodeSet& Intervals() {
  static const TKVRTypeCodeSet Set = Codes({dtYearMonthInterval, dtDayTimeInterval});
  return Set;
}
const TKVRTypeCodeSet& IntervalSubs() {
  static const TKVRTypeCodeSet Set = YearMonthSubs() + DayTimeSubs();
  return Set;
}

// The small checks of one fixed pair of sets.
const TSets& ConditionSets() {
  // A condition may also be an integer, whereas BooleanSets(), used for the operands of AND, OR
  // and NOT, admits Booleans only.
  static const TSets Sets{Codes({dtBoolean}) + Integers(), Zero()};
  return Sets;
}
const TSets& NumericSets() {
  static const TSets Sets{Numbers(), Zero()};
  return Sets;
}
const TSets& BooleanSets() {
  static const TSets Sets{Codes({dtBoolean}), Zero()};
  return Sets;
}

}  // namespace

// ---- Small checks ----

void TKVRExprValidater::CheckCharacterExpr(TKVRExprToken* Token) {
  // Large objects and plain text are checked against separate pairs of sets, because types and
  // subtypes are two independent lists. A merged pair would also admit a large object with a
  // subtype meant for text.
  if (Token->DataType() == dtLargeObject)
    CheckDataTypes(Token, {Codes({dtLargeObject}), Codes({subCLOB})});
  else
    CheckDataTypes(Token, {Codes({dtCharacter}), TextSubs()});
}

void TKVRExprValidater::CheckTextOrBLOBExpr(TKVRExprToken* Token) {
  CheckDataTypes(Token, {Codes({dtCharacter, dtLargeObject}), TextSubs() + Codes({subCLOB})});
}

void TKVRExprValidater::CheckConditionExpr(TKVRExprToken* Token) {
  CheckDataTypes(Token, ConditionSets());
}

void TKVRExprValidater::CheckNumericExpr(TKVRExprToken* Token) {
  CheckDataTypes(Token, NumericSets());
}

void TKVRExprValidater::CheckNumericOrIntervalExpr(TKVRExprToken* Token) {
  CheckDataTypes(Token, {Numbers() + Intervals(), Zero() + IntervalSubs()});
}

// Adds the date and time types to what CheckNumericOrIntervalExpr accepts. CheckSubOperands uses
// it for the left side of a subtraction.
void TKVRExprValidater::CheckArithmeticExpr(TKVRExprToken* Token) {
  CheckDataTypes(Token, {Numbers() + Intervals() + Codes({dtDate, dtTime, dtTimeStamp}), Zero() + IntervalSubs()});
}

void TKVRExprValidater::CheckIntegerExpr(TKVRExprToken* Token) {
  CheckDataTypes(Token, {Integers(), Zero()});
}

void TKVRExprValidater::CheckDateExpr(TKVRExprToken* Token) {
  CheckDataTypes(Token, {Codes({dtDate}), Zero()});
}

void TKVRExprValidater::CheckTimeExpr(TKVRExprToken* Token) {
  CheckDataTypes(Token, {Codes({dtTime}), Zero()});
}

void TKVRExprValidater::CheckNoRowValue(TKVRExprToken* Token) {
  if (Token->TokenType() == ttROWVALUE) InvalidExpressionError(Token, u"row values not allowed");
}

void TKVRExprValidater::CheckNoArrayRef(TKVRExprToken* Token) {
  if (Token->TokenType() == ttARRAYREF) InvalidExpressionError(Token, u"array references not allowed");
}

// The test looks at the type alone, so a CLOB is refused as well.
void TKVRExprValidater::CheckNoBLOB(TKVRExprToken* Token) {
  if (Token->DataType() == dtLargeObject) InvalidExpressionError(Token, u"BLOB expressions not allowed");
}

// ---- Dynamic parameters ----

void TKVRExprValidater::InferDynamicParam(TKVRExprToken* Param, const TKVRExprToken& Model) {
  // A reference linked to a declared parameter passes the type to the declaration first and then
  // copies it back, so the two agree. Setting only the reference would leave the declaration
  // without a type.
  if (TKVRExprToken* Declared = Param->SourceToken()) {
    Declared->AssignType(Model);
    Param->AssignType(*Declared);
  } else {
    Param->AssignType(Model);
  }
}

// Types a parameter from the operand beside it: in ? = Price with a DECIMAL Price, the parameter
// becomes DECIMAL. If both sides are parameters without a type, there is nothing to copy and the
// expression is refused.
void TKVRExprValidater::InferDynamicParams(TKVRExprToken* Left, TKVRExprToken* Right) {
  // A parameter typed before (by an IN list or a BETWEEN, say) keeps its type.
  const auto Untyped = [](const TKVRExprToken* Token) { return IsParam(Token) && Token->DataType() == dtNone; };
  if (Untyped(Left) && Untyped(Right)) InvalidExpressionError(Left, u"dynamic parameter type cannot be inferred");
  if (Untyped(Left))
    InferDynamicParam(Left, *Right);
  else if (Untyped(Right))
    InferDynamicParam(Right, *Left);
}

// ---- Binary operators ----

void TKVRExprValidater::ValidateBinary(TKVRExprToken* Token) {
  // A chain of operators (a + b + ... or a AND b AND ...) nests down the left operands as deep as it
  // is long: its nodes are collected and validated from the deepest up, each after its left operand
  // as by recursion, with a stack of their own.
  const auto Chain = LeftChain(Token);
  // The last element of the chain is the deepest node. For a + b + c the chain holds the outer sum
  // and then a + b: a is validated here, b while handling a + b, and c with the outer sum.
  ValidateExpr(Chain.back()->LeftToken());
  // The index is unsigned and is lowered inside the condition, so the body sees size - 1 down to 0
  // and a test for I >= 0, which would always hold, is avoided.
  for (size_t I = Chain.size(); I-- > 0;) ValidateBinaryNode(Chain[I]);
}

// Validates the right operand only. The left one must have been validated already, which
// ValidateBinary ensures by working up from the deepest node.
void TKVRExprValidater::ValidateBinaryNode(TKVRExprToken* Token) {
  TKVRExprToken* Left = Token->LeftToken();
  TKVRExprToken* Right = Token->RightToken();
  ValidateExpr(Right);
  // Validation may have rewritten an operand in place; the node still holds the same objects.
  CheckNoArrayRef(Left);
  CheckNoArrayRef(Right);
  const TKVRTokenOperator Operator = Token->TokenOperator();
  // Must run before the operand types are read below, because it may give a parameter its type. In
  // ? + 1 the left type would otherwise still be dtNone when the result type is worked out.
  CheckBinaryOperands(Operator, Token->DataType(), Token->SubType(), Left, Right);
  // For this operator the node's own type and subtype are the requested interval and served as
  // input to the check. Going on would overwrite them with dtNone and 0, as the result functions
  // have no case for it.
  if (Operator == toSUBINTERVAL) return;
  const int32_t LeftType = Left->DataType(), LeftSub = Left->SubType();
  const int32_t RightType = Right->DataType(), RightSub = Right->SubType();
  Token->SetDataType(GetBinaryResultType(Operator, LeftType, LeftSub, RightType, RightSub));
  Token->SetSubType(GetBinaryResultSubType(Operator, LeftType, LeftSub, RightType, RightSub));
  Token->SetCollation(GetBinaryResultCollation(Operator, LeftType, LeftSub, Left->Collation()));
  const auto IsStringFamily = [](int32_t Type) { return Type == dtCharacter || Type == dtLargeObject; };
  if (Operator == toADD && IsStringFamily(LeftType) && IsStringFamily(RightType)) {
    // Concatenation adds the lengths: operands of 10 and 5 characters give 15.
    Token->SetLength(Left->Length() + Right->Length());
  } else if (Token->DataType() == dtCharacter) {
    Token->SetLength(std::max(Left->Length(), Right->Length()));
  } else if (Token->DataType() == dtDecimal) {
    // The result takes the larger scale, whichever operator it is: scales 2 and 4 give 4.
    Token->SetScale(std::max(Left->Scale(), Right->Scale()));
  }
}

// Compares two row values member by member. As soon as one side is a row value, the other must be
// one too; a query can play that part through its select list.
void TKVRExprValidater::CheckRowValueComparison(TKVRTokenOperator Operator, TKVRExprToken* Left,
                                                TKVRExprToken* Right) {
  if (!IsRowValue(Left)) ExpectedError(Left, u"row value");
  if (!IsRowValue(Right)) ExpectedError(Right, u"row value");
  const auto Members = [](TKVRExprToken* Token) {
    std::vector<TKVRExprToken*> List;
    if (Token->TokenType() == ttROWVALUE) {
      for (int32_t I = 0; I < Token->NumArguments(); ++I) List.push_back(Token->ArgumentTokens(I));
    } else if (const TKVRExprToken* Select = ArgumentOrNull(Token, 2)) {
      // Argument 2 of a query is its select list. Hidden items are left out, so a query with two
      // visible items and a hidden one still matches (A, B).
      for (int32_t I = 0; I < Select->NumArguments(); ++I)
        if (!Select->ArgumentTokens(I)->Hidden()) List.push_back(Select->ArgumentTokens(I));
    }
    return List;
  };
  const std::vector<TKVRExprToken*> LeftMembers = Members(Left);
  const std::vector<TKVRExprToken*> RightMembers = Members(Right);
  // The loop below uses one index for both lists, so unequal lengths have to be refused before it.
  if (LeftMembers.size() != RightMembers.size())
    InvalidExpressionError(Right, u"invalid number of row value members specified");
  // Each pair goes back through the general operand check with the same operator. Parameters are
  // therefore typed pair by pair: in (A, ?) = (1, 2) the parameter takes its type from 2. Nested
  // row values recurse here.
  for (size_t I = 0; I < LeftMembers.size(); ++I)
    CheckBinaryOperands(Operator, dtBoolean, 0, LeftMembers[I], RightMembers[I]);
}

// The common entry for operand checks, used by binary nodes, by the pairs of row values and by IN
// and BETWEEN. DataType and SubType matter to toSUBINTERVAL only, so the other callers pass
// dtBoolean and 0.
void TKVRExprValidater::CheckBinaryOperands(TKVRTokenOperator Operator, int32_t DataType, int32_t SubType,
                                            TKVRExprToken* Left, TKVRExprToken* Right) {
  // Row values are meaningful in comparisons only, where they branch off to a check by member; the
  // other operators, apart from toSUBINTERVAL, refuse them outright.
  if (IsComparisonOperator(Operator)) {
    if (IsRowValue(Left) || IsRowValue(Right)) {
      CheckRowValueComparison(Operator, Left, Right);
      return;
    }
  } else if (Operator != toSUBINTERVAL) {
    CheckNoRowValue(Left);
    CheckNoRowValue(Right);
  }
  // The operands of MOD and of an interval subtraction are not typed from each other, so a
  // parameter without a type reaches their checks unchanged. For the rest, inference has to come
  // before the switch, whose checks read the operand types.
  if (Operator != toMOD && Operator != toSUBINTERVAL) InferDynamicParams(Left, Right);
  switch (Operator) {
    case toAND:
    case toOR: CheckLogicalOperands(Left, Right); break;
    case toEQ:
    case toNE:
    case toLT:
    case toLE:
    case toGT:
    case toGE: CheckComparisonOperands(Operator, Left, Right); break;
    case toADD: CheckAddOperands(Left, Right); break;
    case toSUB: CheckSubOperands(Left, Right); break;
    case toMUL:
    case toDIV: CheckMulDivOperands(Operator, Left, Right); break;
    case toMOD: CheckModOperands(Left, Right); break;
    case toSUBINTERVAL: CheckSubIntervalOperands(DataType, SubType, Left, Right); break;
    default: break;
  }
}

// Strictly Boolean on both sides. A bare integer passes only once TransformBoolean has turned it
// into a comparison.
void TKVRExprValidater::CheckLogicalOperands(TKVRExprToken* Left, TKVRExprToken* Right) {
  CheckDataTypes(Left, BooleanSets());
  CheckDataTypes(Right, BooleanSets());
}

// The left operand decides what the right may be: text and CLOBs go with text and CLOBs, bytes
// with bytes and BLOBs. Ordering asks for the strict pairing; concatenation passes true as well to
// get the same rule.
void TKVRExprValidater::CheckTextRightOperand(TKVRExprToken* Left, TKVRExprToken* Right, bool Ordering) {
  const int32_t Type = Left->DataType();
  const bool RightBLOB = Right->DataType() == dtLargeObject;
  if (Type == dtCharacter || (Type == dtLargeObject && Left->SubType() == subCLOB)) {
    // The pair of sets follows the actual type of the right side, so VARCHAR against CLOB is
    // accepted and VARCHAR against BLOB is refused. One merged set could not tell these apart.
    CheckDataTypes(Right, RightBLOB ? TSets{Codes({dtLargeObject}), Codes({subCLOB})}
                                    : TSets{Codes({dtCharacter}), TextSubs()});
  } else if (Type == dtByte || Ordering) {
    CheckDataTypes(Right, RightBLOB ? TSets{Codes({dtLargeObject}), Codes({subBLOB})}
                                    : TSets{Codes({dtByte}), TextSubs()});
  } else {
    CheckDataTypes(Right, {Codes({dtByte, dtLargeObject}), TextSubs()});
  }
}

void TKVRExprValidater::CheckComparisonOperands(TKVRTokenOperator Operator, TKVRExprToken* Left,
                                                TKVRExprToken* Right) {
  // Booleans can be tested for equality but have no order, so they are added to the left side only
  // for = and <>.
  const bool Ordering = Operator != toEQ && Operator != toNE;
  // Every comparison of a statement asks: the sets are made once.
  static const TKVRDataTypeSets OrderedLeft{Codes({dtCharacter, dtByte, dtLargeObject}) + Numbers() + Intervals() +
                                                Codes({dtDate, dtTime, dtTimeStamp}),
                                            AllCodes()};
  // Built from OrderedLeft, so it has to stay below it.
  static const TKVRDataTypeSets EqualLeft{OrderedLeft.DataTypes + Codes({dtBoolean}), AllCodes()};
  CheckDataTypes(Left, Ordering ? OrderedLeft : EqualLeft);
  const int32_t Type = Left->DataType(), Sub = Left->SubType();
  if (Type == dtCharacter || Type == dtByte || Type == dtLargeObject) {
    CheckTextRightOperand(Left, Right, Ordering);
  } else if (Type == dtBoolean) {
    CheckDataTypes(Right, {Codes({dtBoolean}) + Integers(), Zero()});
  } else if (IsInteger(Type)) {
    // Booleans are admitted because TransformBoolean produces comparisons such as Qty = TRUE from
    // a bare integer. Intervals are limited to one field, so that the integer has a clear unit: 3
    // can be compared with an INTERVAL DAY, not with DAY TO HOUR.
    static const TKVRDataTypeSets IntegerRight{Codes({dtBoolean}) + Numbers() + Intervals(), Zero() + SingleFieldSubs()};
    CheckDataTypes(Right, IntegerRight);
  } else if (IsNumber(Type)) {
    CheckDataTypes(Right, NumericSets());
  } else if (Type == dtDate || Type == dtTimeStamp) {
    // Dates and timestamps may be compared with each other, while a time is compared only with
    // another time.
    CheckDataTypes(Right, {Codes({dtDate, dtTimeStamp}), Zero()});
  } else if (Type == dtTime) {
    CheckDataTypes(Right, {Codes({dtTime}), Zero()});
  } else if (IsSingleFieldSub(Type, Sub)) {
    // An interval of one field accepts an integer or the very same field: DAY against 3 or against
    // DAY, but not against HOUR.
    CheckDataTypes(Right, {Integers() + Codes({Type}), Zero() + Codes({Sub})});
  } else {
    // Left over are the intervals of several fields, which need exactly the same type and subtype
    // on the right.
    CheckDataTypes(Right, {Codes({Type}), Codes({Sub})});
  }
}

void TKVRExprValidater::CheckAddOperands(TKVRExprToken* Left, TKVRExprToken* Right) {
  CheckDataTypes(Left, {Codes({dtCharacter, dtByte, dtLargeObject}) + Numbers() + Intervals() +
                            Codes({dtDate, dtTime, dtTimeStamp}),
                        AllCodes()});
  const int32_t Type = Left->DataType(), Sub = Left->SubType();
  const TKVRTypeCodeSet DateTimes = Codes({dtDate, dtTime, dtTimeStamp});
  if (Type == dtCharacter || Type == dtByte || Type == dtLargeObject) {
    CheckTextRightOperand(Left, Right, true);
  } else if (IsInteger(Type)) {
    // An integer may be added to an interval of one field, where it counts in that field's unit.
    // Decimals and floats, in the next branch, take numbers only.
    CheckDataTypes(Right, {Numbers() + Intervals(), Zero() + SingleFieldSubs()});
  } else if (IsNumber(Type)) {
    CheckDataTypes(Right, NumericSets());
  } else if (Type == dtDate || Type == dtTimeStamp) {
    CheckDataTypes(Right, {Intervals(), IntervalSubs()});
  } else if (Type == dtTime) {
    // A time of day has no room for days, so INTERVAL HOUR is accepted and INTERVAL DAY TO HOUR is
    // refused.
    CheckDataTypes(Right, {Codes({dtDayTimeInterval}), DayTimeNoDaySubs()});
  } else if (Type == dtYearMonthInterval) {
    // An integer on the right is allowed only if the left interval has a single field: INTERVAL
    // YEAR + 2 is clear, while YEAR TO MONTH + 2 has no unit for the 2. The branch for day-time
    // intervals applies the same rule.
    const TKVRTypeCodeSet Extra = IsSingleFieldSub(Type, Sub) ? Integers() : TKVRTypeCodeSet();
    CheckDataTypes(Right, {Extra + DateTimes + Codes({dtYearMonthInterval}), Zero() + YearMonthSubs()});
  } else {
    const TKVRTypeCodeSet Extra = IsSingleFieldSub(Type, Sub) ? Integers() : TKVRTypeCodeSet();
    CheckDataTypes(Right, {Extra + DateTimes + Codes({dtDayTimeInterval}), Zero() + DayTimeSubs()});
  }
}

void TKVRExprValidater::CheckSubOperands(TKVRExprToken* Left, TKVRExprToken* Right) {
  CheckArithmeticExpr(Left);
  const int32_t Type = Left->DataType(), Sub = Left->SubType();
  if (IsNumber(Type)) {
    // Subtraction is narrower than addition here: 5 + INTERVAL '2' DAY is accepted, but an
    // interval cannot be taken from a number.
    CheckDataTypes(Right, NumericSets());
  } else if (Type == dtDate) {
    // A date minus a timestamp is refused, although a timestamp minus a date is accepted two
    // branches below.
    CheckDataTypes(Right, {Codes({dtDate}) + Intervals(), Zero() + IntervalSubs()});
  } else if (Type == dtTime) {
    CheckDataTypes(Right, {Codes({dtTime, dtDayTimeInterval}), Zero() + DayTimeNoDaySubs()});
  } else if (Type == dtTimeStamp) {
    CheckDataTypes(Right, {Codes({dtDate, dtTimeStamp}) + Intervals(), Zero() + IntervalSubs()});
  } else if (Type == dtYearMonthInterval) {
    // Unlike addition, no date or time is admitted on the right of an interval, since taking a
    // date from an interval has no meaning.
    if (IsSingleFieldSub(Type, Sub))
      CheckDataTypes(Right, {Integers() + Codes({dtYearMonthInterval}), Zero() + YearMonthSubs()});
    else
      CheckDataTypes(Right, {Codes({dtYearMonthInterval}), YearMonthSubs()});
  } else if (IsSingleFieldSub(Type, Sub)) {
    CheckDataTypes(Right, {Integers() + Codes({dtDayTimeInterval}), Zero() + DayTimeSubs()});
  } else {
    CheckDataTypes(Right, {Codes({dtDayTimeInterval}), DayTimeSubs()});
  }
}

void TKVRExprValidater::CheckMulDivOperands(TKVRTokenOperator Operator, TKVRExprToken* Left, TKVRExprToken* Right) {
  // Intervals of several fields cannot be multiplied or divided, whatever the other operand is.
  CheckDataTypes(Left, {Numbers() + Intervals(), Zero() + SingleFieldSubs()});
  const int32_t Type = Left->DataType();
  if (IsInteger(Type)) {
    // An integer can be multiplied by an interval, giving that interval type, but it cannot be
    // divided by one.
    if (Operator == toMUL)
      CheckDataTypes(Right, {Numbers() + Intervals(), Zero() + SingleFieldSubs()});
    else
      CheckDataTypes(Right, NumericSets());
  } else if (IsNumber(Type)) {
    CheckDataTypes(Right, NumericSets());
  } else if (Type == dtYearMonthInterval) {
    CheckDataTypes(Right, {Integers() + Codes({dtYearMonthInterval}), Codes({0, subMonth, subYear})});
  } else {
    CheckDataTypes(Right, {Integers() + Codes({dtDayTimeInterval}),
                           Codes({0, subMSecond, subSecond, subMinute, subHour, subDay})});
  }
}

void TKVRExprValidater::CheckModOperands(TKVRExprToken* Left, TKVRExprToken* Right) {
  CheckDataTypes(Left, {Integers() + Intervals(), Zero() + SingleFieldSubs()});
  const int32_t Type = Left->DataType();
  // With an integer on the left, MOD needs an integer on the right; decimals and floats are
  // refused on either side.
  if (IsInteger(Type))
    CheckDataTypes(Right, {Integers(), Zero()});
  else if (Type == dtYearMonthInterval)
    CheckDataTypes(Right, {Integers() + Codes({dtYearMonthInterval}), Codes({0, subMonth, subYear})});
  else
    CheckDataTypes(Right, {Integers() + Codes({dtDayTimeInterval}),
                           Codes({0, subMSecond, subSecond, subMinute, subHour, subDay})});
}

void TKVRExprValidater::CheckSubIntervalOperands(int32_t DataType, int32_t SubType, TKVRExprToken* Left,
                                                 TKVRExprToken* Right) {
  // Times can take part only if the requested interval is a day-time one without days. HOUR TO
  // MINUTE may lie between two times, whereas DAY TO HOUR or YEAR needs dates or timestamps.
  const bool WithTime = DataType == dtDayTimeInterval && !HasDayPart(SubType);
  CheckDataTypes(Left, {WithTime ? Codes({dtDate, dtTime, dtTimeStamp}) : Codes({dtDate, dtTimeStamp}), Zero()});
  // A date is subtracted only from a date and a time only from a time; a timestamp on the left
  // accepts on the right whatever was allowed on the left.
  switch (Left->DataType()) {
    case dtDate: CheckDataTypes(Right, {Codes({dtDate}), Zero()}); break;
    case dtTime: CheckDataTypes(Right, {Codes({dtTime}), Zero()}); break;
    default:
      CheckDataTypes(Right, {WithTime ? Codes({dtDate, dtTime, dtTimeStamp}) : Codes({dtDate, dtTimeStamp}), Zero()});
      break;
  }
}

// Works on type codes alone and changes no token. A pair without a rule gives dtNone, so this
// relies on CheckBinaryOperands having refused such operands first. A rule added to those checks
// usually needs its counterpart here and in GetBinaryResultSubType.
int32_t TKVRExprValidater::GetBinaryResultType(TKVRTokenOperator Operator, int32_t LeftType, int32_t LeftSubType,
                                               int32_t RightType, int32_t RightSubType) {
  if (Operator == toAND || Operator == toOR || IsComparisonOperator(Operator)) return dtBoolean;
  // Numbers with numbers, shared by +, -, * and (apart from integer division) by / and MOD.
  const auto NumericResult = [&]() -> int32_t {
    if (!IsNumber(RightType)) return dtNone;
    // The order of these tests is the order of widening: FLOAT wins over DECIMAL, and DECIMAL over
    // BIGINT. Anything smaller becomes INTEGER, so SMALLINT + SMALLINT gives INTEGER.
    if (LeftType == dtFloat || RightType == dtFloat) return dtFloat;
    if (LeftType == dtDecimal || RightType == dtDecimal) return dtDecimal;
    if (LeftType == dtBigInt || RightType == dtBigInt) return dtBigInt;
    return dtInteger;
  };
  switch (Operator) {
    case toADD:
      if (LeftType == dtCharacter && (RightType == dtCharacter || RightType == dtLargeObject)) return RightType;
      if (LeftType == dtByte && (RightType == dtByte || RightType == dtLargeObject)) return RightType;
      // A range test that relies on the order of the type codes from dtCharacter to dtLargeObject.
      if (LeftType == dtLargeObject && (RightType >= dtCharacter && RightType <= dtLargeObject)) return dtLargeObject;
      // Has to come before the general number rule, which knows only numbers on the right and
      // would give dtNone for an interval.
      if (IsInteger(LeftType) && IsInterval(RightType)) return RightType;
      if (IsNumber(LeftType)) return NumericResult();
      if (LeftType == dtDate) {
        if (RightType == dtYearMonthInterval) return dtDate;
        // Whole days keep a date a date; any other day-time interval, such as HOUR or DAY TO HOUR,
        // may leave a time of day, so the result becomes a timestamp.
        if (RightType == dtDayTimeInterval) return RightSubType == subDay ? dtDate : dtTimeStamp;
      }
      if (LeftType == dtTime && RightType == dtDayTimeInterval && !HasDayPart(RightSubType)) return dtTime;
      if (LeftType == dtTimeStamp && IsInterval(RightType)) return dtTimeStamp;
      if (LeftType == dtYearMonthInterval) {
        if (IsInteger(RightType) || RightType == dtYearMonthInterval) return dtYearMonthInterval;
        if (RightType == dtDate) return dtDate;
        if (RightType == dtTime || RightType == dtTimeStamp) return dtTimeStamp;
      }
      if (LeftType == dtDayTimeInterval) {
        if (IsInteger(RightType) || RightType == dtDayTimeInterval) return dtDayTimeInterval;
        if (RightType == dtTimeStamp) return dtTimeStamp;
        if (RightType == dtTime && !HasDayPart(LeftSubType)) return dtTime;
        if (RightType == dtDate) return LeftSubType == subDay ? dtDate : dtTimeStamp;
      }
      return dtNone;
    case toSUB:
      if (IsNumber(LeftType)) return NumericResult();
      if (LeftType == dtDate) {
        // The matching subtype, subDay, is set in GetBinaryResultSubType; the two functions have
        // to stay in step for the differences of dates, times and timestamps.
        if (RightType == dtDate) return dtDayTimeInterval;
        if (RightType == dtYearMonthInterval) return dtDate;
        if (RightType == dtDayTimeInterval) return RightSubType == subDay ? dtDate : dtTimeStamp;
      }
      if (LeftType == dtTime) {
        if (RightType == dtTime) return dtDayTimeInterval;
        if (RightType == dtDayTimeInterval && !HasDayPart(RightSubType)) return dtTime;
      }
      if (LeftType == dtTimeStamp) {
        if (RightType == dtDate || RightType == dtTimeStamp) return dtDayTimeInterval;
        if (IsInterval(RightType)) return dtTimeStamp;
      }
      if (IsInterval(LeftType) && (IsInteger(RightType) || RightType == LeftType)) return LeftType;
      return dtNone;
    case toMUL:
      if (IsInteger(LeftType) && IsInterval(RightType)) return RightType;
      if (IsNumber(LeftType)) return NumericResult();
      if (IsInterval(LeftType) && IsInteger(RightType)) return LeftType;
      return dtNone;
    case toDIV:
      if (IsInteger(LeftType)) {
        // Dividing two integers gives FLOAT, so 7 / 2 has the type to hold 3.5 instead of a
        // truncated 3.
        if (IsInteger(RightType) || RightType == dtFloat) return dtFloat;
        if (RightType == dtDecimal) return dtDecimal;
        return dtNone;
      }
      if (IsNumber(LeftType)) return NumericResult();
      if (IsInterval(LeftType) && IsInteger(RightType)) return LeftType;
      return dtNone;
    case toMOD:
      // The remainder is BIGINT as soon as one operand is, and INTEGER otherwise, even for two
      // SMALLINTs.
      if (IsInteger(LeftType) && IsInteger(RightType))
        return LeftType == dtBigInt || RightType == dtBigInt ? dtBigInt : dtInteger;
      if (IsInterval(LeftType) && IsInteger(RightType)) return LeftType;
      return dtNone;
    default: return dtNone;
  }
}

int32_t TKVRExprValidater::GetBinaryResultSubType(TKVRTokenOperator Operator, int32_t LeftType, int32_t LeftSubType,
                                                  int32_t RightType, int32_t RightSubType) {
  // Two intervals combine the fields of both through a bitwise OR, so DAY and HOUR give a subtype
  // with both bits. Next to an integer the left subtype stays: INTERVAL DAY + 3 remains DAY.
  const auto IntervalLeft = [&]() { return IsInterval(RightType) ? (LeftSubType | RightSubType) : LeftSubType; };
  switch (Operator) {
    case toADD:
      if (IsDateTime(LeftType)) return 0;
      // A large object on the right hands over its own subtype. Otherwise the bits common to both
      // sides remain, so two operands of fixed length stay of fixed length.
      if (LeftType == dtCharacter || LeftType == dtByte)
        return RightType == dtLargeObject ? RightSubType : (LeftSubType & RightSubType);
      if (LeftType == dtLargeObject) return LeftSubType;
      if (IsInteger(LeftType)) return IsInterval(RightType) ? RightSubType : 0;
      if (IsInterval(LeftType)) return IntervalLeft();
      return 0;
    case toMUL:
      if (IsInteger(LeftType)) return IsInterval(RightType) ? RightSubType : 0;
      if (IsInterval(LeftType)) return IntervalLeft();
      return 0;
    case toDIV:
    case toMOD: return IsInterval(LeftType) ? IntervalLeft() : 0;
    case toSUB:
      // A difference takes the fields its operands can express: days for dates, hours down to
      // milliseconds for times, and days down to milliseconds once a timestamp is on the left.
      if (LeftType == dtDate && RightType == dtDate) return subDay;
      if (LeftType == dtTime && RightType == dtTime) return subHourToMSecond;
      if (LeftType == dtTimeStamp && (RightType == dtDate || RightType == dtTimeStamp)) return subDayToMSecond;
      if (IsInterval(LeftType)) return IntervalLeft();
      return 0;
    default: return 0;
  }
}

// Only concatenated text has a collation, and it is the one of the left operand even if the right
// one differs. All other results get 0.
int32_t TKVRExprValidater::GetBinaryResultCollation(TKVRTokenOperator Operator, int32_t LeftType,
                                                    int32_t LeftSubType, int32_t LeftCollation) {
  if (Operator == toADD && (LeftType == dtCharacter || (LeftType == dtLargeObject && LeftSubType == subCLOB)))
    return LeftCollation;
  return 0;
}

// ---- Unary operators ----

void TKVRExprValidater::CheckUnaryOperand(TKVRTokenOperator Operator, TKVRExprToken* Operand) {
  // NOT needs a true Boolean; the remaining unary operators take numbers and intervals of any
  // subtype.
  if (Operator == toNOT)
    CheckDataTypes(Operand, BooleanSets());
  else
    CheckDataTypes(Operand, {Numbers() + Intervals(), Zero() + IntervalSubs()});
}

void TKVRExprValidater::ValidateUnary(TKVRExprToken* Token) {
  TKVRExprToken* Operand = Token->LeftToken();
  ValidateExpr(Operand);
  CheckNoRowValue(Operand);
  CheckNoArrayRef(Operand);
  const bool Not = Token->TokenOperator() == toNOT;
  // A unary operator has no second operand to take a type from. NOT implies Boolean, so a
  // parameter below it is typed through a temporary model token; with a sign the type stays open
  // and the parameter is refused.
  if (IsParam(Operand)) {
    if (!Not) InvalidExpressionError(Operand, u"dynamic parameter type cannot be inferred");
    TKVRExprToken Model;
    Model.SetDataType(dtBoolean);
    InferDynamicParam(Operand, Model);
  }
  CheckUnaryOperand(Token->TokenOperator(), Operand);
  if (Not) {
    Token->SetDataType(dtBoolean);
    Token->SetSubType(0);
  } else {
    // A sign does not change the type, so a negated DECIMAL or interval keeps its type and
    // subtype, and its scale through the lines below.
    Token->SetDataType(Operand->DataType());
    Token->SetSubType(Operand->SubType());
  }
  Token->SetLength(Operand->Length());
  Token->SetScale(Operand->Scale());
}

// ---- Predicates ----

void TKVRExprValidater::ValidateExtBinary(TKVRExprToken* Token) {
  switch (Token->TokenOperator()) {
    case toISNULL:
    case toISNOTNULL:
      // Row values are allowed here, unlike in LIKE and the text searches; only array references
      // are refused.
      ValidateExpr(ArgumentOrNull(Token, 0));
      CheckNoArrayRef(Token->ArgumentTokens(0));
      break;
    case toLIKE:
    case toNOTLIKE: ValidateLike(Token); break;
    case toCONTAINS:
    case toCONTAINSANY:
    case toNOTCONTAINS:
    case toNOTCONTAINSANY: ValidateTextSearch(Token); break;
    case toIN:
    case toNOTIN:
    case toBETWEEN:
    case toNOTBETWEEN: ValidateInOrBetween(Token); break;
    default: break;
  }
}

void TKVRExprValidater::ValidateLike(TKVRExprToken* Token) {
  TKVRExprToken* Value = Token->ArgumentTokens(0);
  TKVRExprToken* Pattern = Token->ArgumentTokens(1);
  for (TKVRExprToken* Side : {Value, Pattern}) {
    ValidateExpr(Side);
    CheckNoRowValue(Side);
    CheckNoArrayRef(Side);
  }
  TKVRExprToken* Escape = ArgumentOrNull(Token, 2);
  if (Escape != nullptr) {
    ValidateExpr(Escape);
    CheckNoArrayRef(Escape);
  }
  // Value and pattern take their types from each other, so at least one of them must not be a
  // parameter.
  if (IsParam(Value) && IsParam(Pattern)) InvalidExpressionError(Value, u"dynamic parameter type cannot be inferred");
  // A parameter as the value becomes character text, whereas a parameter as the pattern copies the
  // type of the value. Both must be typed before the character checks that follow.
  if (IsParam(Value)) {
    TKVRExprToken Model;
    Model.SetDataType(dtCharacter);
    InferDynamicParam(Value, Model);
  }
  if (IsParam(Pattern)) InferDynamicParam(Pattern, *Value);
  CheckCharacterExpr(Value);
  CheckCharacterExpr(Pattern);
  if (Escape != nullptr) {
    // The escape has to be a constant because its text is measured during validation. The size
    // counts UTF-16 units, so a character that needs a surrogate pair is refused; an empty
    // constant passes this test.
    CheckTokenType(Escape, {ttCONST});
    CheckCharacterExpr(Escape);
    if (Escape->TokenConstant().size() > 1) InvalidExpressionError(Escape, u"only a single character allowed");
  }
  Token->SetDataType(dtBoolean);
}

void TKVRExprValidater::ValidateTextSearch(TKVRExprToken* Token) {
  TKVRExprToken* Column = Token->ArgumentTokens(0);
  TKVRExprToken* Text = Token->ArgumentTokens(1);
  for (TKVRExprToken* Side : {Column, Text}) {
    ValidateExpr(Side);
    CheckNoRowValue(Side);
    CheckNoArrayRef(Side);
  }
  // Only the search text may be a parameter. One in the place of the column fails the test for a
  // column reference below.
  if (IsParam(Text)) {
    TKVRExprToken Model;
    Model.SetDataType(dtCharacter);
    InferDynamicParam(Text, Model);
  }
  CheckTokenType(Column, {ttCOLUMNREF});
  CheckCharacterExpr(Column);
  CheckCharacterExpr(Text);
  Token->SetDataType(dtBoolean);
  // Asked last, when the left side is known to be a column of character type: the index lookup
  // works on the column itself.
  if (!CheckTextIndex(Column))
    InvalidExpressionError(Column,
                           u"CONTAINS or DOES NOT CONTAIN can only be used with a text-indexed column with a "
                           u"matching collation");
}

// Goes over the arguments in separate passes: validate them, find a model, type the parameters,
// then compare. The model may stand behind a parameter, so it cannot be done in one pass. Empty
// slots are skipped.
void TKVRExprValidater::ValidateInOrBetween(TKVRExprToken* Token) {
  for (int32_t I = 0; I < Token->NumArguments(); ++I) {
    TKVRExprToken* Argument = Token->ArgumentTokens(I);
    if (Argument == nullptr) continue;
    ValidateExpr(Argument);
    CheckNoArrayRef(Argument);
  }
  const TKVRExprToken* Model = nullptr;
  // The first argument that is not a parameter serves as the model for all parameters: in ? IN (1,
  // 2) it is the 1, and in A BETWEEN ? AND 10 it is A.
  for (int32_t I = 0; I < Token->NumArguments() && Model == nullptr; ++I)
    if (Token->ArgumentTokens(I) != nullptr && !IsParam(Token->ArgumentTokens(I))) Model = Token->ArgumentTokens(I);
  if (Model == nullptr)
    InvalidExpressionError(Token->ArgumentTokens(0), u"dynamic parameter type cannot be inferred");
  for (int32_t I = 0; I < Token->NumArguments(); ++I)
    if (Token->ArgumentTokens(I) != nullptr && IsParam(Token->ArgumentTokens(I)))
      InferDynamicParam(Token->ArgumentTokens(I), *Model);
  TKVRExprToken* Value = Token->ArgumentTokens(0);
  // Argument 0 is checked against each of the others as if by =, for BETWEEN as well. Row values
  // are thereby compared member by member, and Booleans are admitted.
  for (int32_t I = 1; I < Token->NumArguments(); ++I)
    if (Token->ArgumentTokens(I) != nullptr) CheckBinaryOperands(toEQ, dtBoolean, 0, Value, Token->ArgumentTokens(I));
  Token->SetDataType(dtBoolean);
}

// ---- Constants and row values ----

void TKVRExprValidater::ValidateConst(TKVRExprToken* Token) {
  // Only checks that the text of a literal can be read as its type; the parsed values are dropped.
  // Types without a case below are accepted unchecked.
  const std::u16string& Text = Token->TokenConstant();
  bool Valid = true;
  // These sets only feed the error message. The interval cases replace the subtypes, so that the
  // message names interval subtypes instead of 0.
  TSets Sets{Codes({Token->DataType()}), Zero()};
  switch (Token->DataType()) {
    case dtDate: {
      int32_t Date = 0;
      Valid = TrySQLStrToDateValue(Text, Date);
      break;
    }
    case dtTime: {
      int32_t Time = 0;
      Valid = TrySQLStrToTimeValue(Text, Time);
      break;
    }
    case dtTimeStamp: {
      int64_t TimeStamp = 0;
      Valid = TrySQLStrToTimeStampValue(Text, TimeStamp);
      break;
    }
    case dtYearMonthInterval: {
      int32_t Months = 0;
      // The subtype goes along with the text, since the fields to be read depend on it.
      Valid = TrySQLStrToYearMonthValue(Text, Token->SubType(), Months);
      Sets.SubTypes = YearMonthSubs();
      break;
    }
    case dtDayTimeInterval: {
      int64_t MSecs = 0;
      Valid = TrySQLStrToDayTimeValue(Text, Token->SubType(), MSecs);
      Sets.SubTypes = DayTimeSubs();
      break;
    }
    default: break;
  }
  if (!Valid) ExpectedDataTypesError(Token, Sets);
}

// Validates the members but gives the row itself no type. Comparisons and assignments look at the
// members instead.
void TKVRExprValidater::ValidateRowValue(TKVRExprToken* Token) {
  for (int32_t I = 0; I < Token->NumArguments(); ++I) {
    TKVRExprToken* Member = Token->ArgumentTokens(I);
    if (Member == nullptr) continue;
    ValidateExpr(Member);
    CheckNoArrayRef(Member);
  }
}

// ---- Boolean transform ----

void TKVRExprValidater::TransformBoolean(TKVRExprToken* Token) {
  // Turns a bare condition such as WHERE Active into WHERE Active = TRUE. The token's own operator
  // is not examined, so a comparison passed in would be wrapped too; callers should hand over bare
  // columns and subqueries.
  if (Token->DataType() != dtBoolean && !IsInteger(Token->DataType())) return;
  const TKVRExprToken* Upper = Token->UpperToken();
  // The rewrite applies only where a truth value is expected: at the top, below a token without an
  // operator, or below AND, OR and NOT. In Active = Other the parent is a comparison, and a member
  // of a row value is left alone as well.
  if (Upper != nullptr) {
    const TKVRTokenOperator Operator = Upper->TokenOperator();
    if (Upper->TokenType() == ttROWVALUE ||
        (Operator != toNONE && Operator != toAND && Operator != toNOT && Operator != toOR))
      return;
  }
  if (Token->TokenType() == ttQUERY) {
    if (ArgumentOrNull(Token, 1) != nullptr && Token->ArgumentTokens(1)->TokenOperator() != toNONE) return;
    // A query used as a derived table is a source of rows, not a condition, even if its type is
    // Boolean.
    if (Upper != nullptr && Upper->TokenType() == ttTABLEREF && Upper->TokenOperator() == toDERIVED) return;
    const TKVRExprToken* Grand = Upper != nullptr ? Upper->UpperToken() : nullptr;
    // The same holds for a query that sits two levels below a CREATE or an INSERT: its rows are
    // the result, and comparing it with TRUE would replace them.
    if (Grand != nullptr && (Grand->TokenOperator() == toCREATE || Grand->TokenOperator() == toINSERT)) return;
  }
  // The node keeps its place (its parent and the links to it stay valid); what it was moves into a
  // new left operand.
  std::unique_ptr<TKVRExprToken> Copy = Token->NewToken();
  // The copy has to be taken before the node is cleared below, since it is what preserves the old
  // content.
  Copy->Assign(*Token, true);
  auto True = std::make_unique<TKVRExprToken>();
  True->SetTokenType(ttCONST);
  True->SetDataType(dtBoolean);
  True->SetTokenConstant(u"TRUE");
  // The constant does not occur in the statement text, so it borrows the position of the
  // expression it was made for.
  True->AssignPos(*Token);
  // From here on the node loses what made it a column or a query, including name, source link and
  // constant; leftovers would make the new comparison look like the old reference.
  Token->SetNumArguments(0);
  Token->SetTokenType(ttBINARY);
  Token->SetTokenOperator(toEQ);
  Token->SetDataType(dtBoolean);
  Token->SetSubType(0);
  Token->SetName(u"");
  Token->SetSourceName(u"");
  Token->SetSourceToken(nullptr);
  Token->SetTokenConstant(u"");
  // The node takes ownership of both operands, so Copy and True are empty afterwards.
  Token->SetLeftToken(std::move(Copy));
  Token->SetRightToken(std::move(True));
}

}  // namespace kvr
