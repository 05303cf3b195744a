// The typing routines of the built-in functions. A function without a routine has its arguments
// validated and keeps the type the parser gave it.
#include <cstdint>
#include <limits>
#include <memory>

#include "engine/base/kvrstring.h"
#include "engine/sql/kvrcompiled.h"
#include "engine/sql/kvrvalidater.h"
#include "engine/values/kvrtype.h"

namespace kvr {

namespace {

using TValidater = TKVRExprValidater;

TKVRTypeCodeSet Codes(std::initializer_list<int32_t> List) {
  return MakeTypeCodes(List);
}

bool IsParam(const TKVRExprToken* Token) {
  return Token->TokenType() == ttDYNPARAMREF;
}

// Gives a dynamic parameter argument the type its place implies; other arguments are left alone.
void SetParamType(TValidater& V, TKVRExprToken* Argument, int32_t DataType, int32_t SubType = 0) {
  if (!IsParam(Argument)) return;
  TKVRExprToken Model;
  Model.SetDataType(DataType);
  Model.SetSubType(SubType);
  V.InferDynamicParam(Argument, Model);
}

// Validates an argument and refuses row values and array references in it.
TKVRExprToken* PrepareArgument(TValidater& V, TKVRExprToken* Token, int32_t Index) {
  TKVRExprToken* Argument = Token->ArgumentTokens(Index);
  V.ValidateExpr(Argument);
  V.CheckNoRowValue(Argument);
  V.CheckNoArrayRef(Argument);
  return Argument;
}

void PrepareArguments(TValidater& V, TKVRExprToken* Token) {
  for (int32_t I = 0; I < Token->NumArguments(); ++I) V.ValidateExpr(Token->ArgumentTokens(I));
  for (int32_t I = 0; I < Token->NumArguments(); ++I) {
    V.CheckNoRowValue(Token->ArgumentTokens(I));
    V.CheckNoArrayRef(Token->ArgumentTokens(I));
  }
}

void CheckNumericOrDateOrInterval(TValidater& V, TKVRExprToken* Token) {
  TKVRTypeCodeSet Subs =
      Codes({0, subMonth, subYear, subYearToMonth, subMSecond, subSecond, subMinute, subHour, subDay,
             subSecondToMSecond, subMinuteToSecond, subMinuteToMSecond, subHourToMinute, subHourToSecond,
             subHourToMSecond, subDayToHour, subDayToMinute, subDayToSecond, subDayToMSecond});
  V.CheckDataTypes(Token, {Codes({dtSmallInt, dtInteger, dtBigInt, dtFloat, dtDecimal, dtDate, dtTime,
                                  dtTimeStamp, dtYearMonthInterval, dtDayTimeInterval}),
                           Subs});
}

// A length computed from a literal count, kept between 0 and the largest length a type may declare.
int32_t ClampLength(int64_t Length) {
  if (Length < 0) return 0;
  return Length > KVRMaxDefinedLength ? KVRMaxDefinedLength : static_cast<int32_t>(Length);
}

// Length times Count without overflow, clamped as above.
int32_t RepeatedLength(int32_t Length, int64_t Count) {
  if (Length <= 0 || Count <= 0) return 0;
  if (Count > std::numeric_limits<int64_t>::max() / Length) return KVRMaxDefinedLength;
  return ClampLength(static_cast<int64_t>(Length) * Count);
}

bool IsLiteral(const TKVRExprToken* Token) {
  return Token->TokenType() == ttCONST;
}

// ---- Aggregates ----

void TypeAggregate(TValidater& V, TKVRExprToken* Token) {
  PrepareArguments(V, Token);
  TKVRExprToken* Argument = Token->ArgumentTokens(0);
  switch (Token->TokenOperator()) {
    case toSUM:
    case toRUNSUM:
    case toSTDDEV:
      V.CheckNumericOrIntervalExpr(Argument);
      break;
    case toAVG:
      CheckNumericOrDateOrInterval(V, Argument);
      break;
    case toMIN:
    case toMAX:
      V.CheckNoBLOB(Argument);
      break;
    case toLIST:
      for (int32_t I = 0; I < Token->NumArguments(); ++I) V.CheckCharacterExpr(Token->ArgumentTokens(I));
      break;
    default:
      break;
  }
  TValidater::SetAggregateType(Token);
}

// ---- Text functions ----

void TypeText(TValidater& V, TKVRExprToken* Token) {
  PrepareArguments(V, Token);
  const TKVRTokenOperator Operator = Token->TokenOperator();
  const int32_t Count = Token->NumArguments();
  // Parameter types: text places VarChar, count places Integer.
  const auto IsCountPlace = [Operator](int32_t I) {
    return ((Operator == toLEFT || Operator == toRIGHT || Operator == toREPEATSTR) && I == 1) ||
           (Operator == toSUBSTRING && I >= 1);
  };
  for (int32_t I = 0; I < Count; ++I) {
    if (IsCountPlace(I))
      SetParamType(V, Token->ArgumentTokens(I), dtInteger);
    else
      SetParamType(V, Token->ArgumentTokens(I), dtCharacter, subVarLength);
  }
  for (int32_t I = 0; I < Count; ++I) {
    TKVRExprToken* Argument = Token->ArgumentTokens(I);
    if (IsCountPlace(I))
      V.CheckIntegerExpr(Argument);
    else if (Operator == toLENGTH)
      V.CheckTextOrBLOBExpr(Argument);
    else
      V.CheckCharacterExpr(Argument);
  }
  TKVRExprToken* First = Token->ArgumentTokens(0);
  switch (Operator) {
    case toUPPER:
    case toLOWER:
      Token->AssignType(*First);
      break;
    case toLEFT:
    case toRIGHT:
    case toREPEATSTR:
    case toSUBSTRING: {
      Token->AssignType(*First);
      Token->AdjustCharType();
      const int32_t LengthPlace = Operator == toSUBSTRING ? 2 : 1;
      if (LengthPlace < Count && IsLiteral(Token->ArgumentTokens(LengthPlace))) {
        const int64_t Value = StrToLargeInt(Token->ArgumentTokens(LengthPlace)->TokenConstant());
        Token->SetLength(Operator == toREPEATSTR ? RepeatedLength(First->Length(), Value)
                                                 : ClampLength(Value));
      }
      break;
    }
    case toCONCAT: {
      const TKVRExprToken* Second = Token->ArgumentTokens(1);
      Token->SetDataType(TValidater::GetBinaryResultType(toADD, First->DataType(), First->SubType(),
                                                         Second->DataType(), Second->SubType()));
      Token->SetSubType(TValidater::GetBinaryResultSubType(toADD, First->DataType(), First->SubType(),
                                                           Second->DataType(), Second->SubType()));
      Token->SetLength(ClampLength(static_cast<int64_t>(First->Length()) + Second->Length()));
      break;
    }
    case toLASTIDENTITY:
    case toLENGTH:
    case toPOS:
    case toOCCURS:
      Token->SetDataType(dtInteger);
      break;
    case toTRIM:
    case toTRIMBOTH:
    case toTRIMLEADING:
    case toTRIMTRAILING:
      Token->AssignType(*Token->ArgumentTokens(1));
      Token->AdjustCharType();
      break;
    case toREPLACE:
      Token->AssignType(*Token->ArgumentTokens(2));
      Token->AdjustCharType();
      break;
    default:
      break;
  }
}

void TypeQuotedStr(TValidater& V, TKVRExprToken* Token) {
  PrepareArguments(V, Token);
  TKVRExprToken* First = Token->ArgumentTokens(0);
  SetParamType(V, First, dtCharacter, subVarLength);
  V.CheckCharacterExpr(First);
  if (Token->NumArguments() > 1) {
    TKVRExprToken* Quote = Token->ArgumentTokens(1);
    SetParamType(V, Quote, dtCharacter, subVarLength);
    if (!IsParam(Quote)) V.CheckTokenType(Quote, {ttCONST});
    V.CheckCharacterExpr(Quote);
    if (Quote->TokenConstant().size() != 1)
      V.InvalidExpressionError(Quote, u"only a single character allowed");
  }
  Token->AssignType(*First);
  Token->AdjustCharType();
}

// ---- Numeric functions ----

void TypeNumeric(TValidater& V, TKVRExprToken* Token) {
  const TKVRTokenOperator Operator = Token->TokenOperator();
  if (Operator == toRAND && Token->NumArguments() == 0) {
    Token->SetDataType(dtFloat);
    return;
  }
  if (Operator == toPI) {
    Token->SetDataType(dtFloat);
    return;
  }
  PrepareArguments(V, Token);
  const int32_t Count = Token->NumArguments();
  const bool CountSecond = Operator == toROUND || Operator == toTRUNCATE;
  for (int32_t I = 0; I < Count; ++I)
    SetParamType(V, Token->ArgumentTokens(I),
                 (CountSecond && I == 1) || Operator == toRAND ? dtInteger : dtFloat);
  for (int32_t I = 0; I < Count; ++I) {
    TKVRExprToken* Argument = Token->ArgumentTokens(I);
    if ((CountSecond && I == 1) || Operator == toRAND)
      V.CheckIntegerExpr(Argument);
    else if (Operator == toABS)
      V.CheckNumericOrIntervalExpr(Argument);
    else
      V.CheckNumericExpr(Argument);
  }
  switch (Operator) {
    case toABS:
    case toROUND:
    case toTRUNCATE:
    case toRAND:
      Token->AssignType(*Token->ArgumentTokens(0));
      break;
    case toCEILING:
    case toFLOOR:
    case toSIGN:
      Token->SetDataType(dtInteger);
      break;
    default:
      Token->SetDataType(dtFloat);
      break;
  }
}

// ---- Conditional functions ----

void TypeConditional(TValidater& V, TKVRExprToken* Token) {
  const TKVRTokenOperator Operator = Token->TokenOperator();
  if (Operator == toCOALESCE && Token->NumArguments() == 1)
    V.InvalidExpressionError(Token, u"the COALESCE function must contain more than one argument");
  for (int32_t I = 0; I < Token->NumArguments(); ++I) V.ValidateExpr(Token->ArgumentTokens(I));
  for (int32_t I = 0; I < Token->NumArguments(); ++I) {
    if (Operator != toNULLIF || I == 0) V.CheckNoRowValue(Token->ArgumentTokens(I));
    V.CheckNoArrayRef(Token->ArgumentTokens(I));
  }
  int32_t First = 0;
  if (Operator == toIIF) {
    SetParamType(V, Token->ArgumentTokens(0), dtBoolean);
    V.CheckConditionExpr(Token->ArgumentTokens(0));
    First = 1;
  } else if (Operator == toIFNULL) {
    First = 1;
  }
  V.SetResultExprsType(First, Token);
  if (Operator != toNULLIF && V.TransformBooleans()) V.TransformBoolean(Token);
}

// ---- Functions of a token kind ----

void TypeOfKind(TValidater& V, TKVRExprToken* Token) {
  const TKVRTokenOperator Operator = Token->TokenOperator();
  for (int32_t I = 0; I < Token->NumArguments(); ++I) V.ValidateExpr(Token->ArgumentTokens(I));
  if (Token->NumArguments() == 0) return;
  TKVRExprToken* Argument = Token->ArgumentTokens(0);
  switch (Operator) {
    case toCARDINALITY:
      V.CheckTokenType(Argument, {ttARRAYREF});
      Token->SetDataType(dtInteger);
      break;
    case toEXISTS:
      V.CheckNoRowValue(Argument);
      V.CheckNoArrayRef(Argument);
      V.CheckTokenType(Argument, {ttQUERY});
      Token->SetDataType(dtBoolean);
      if (V.TransformBooleans()) V.TransformBoolean(Token);
      break;
    case toBOF:
    case toEOF:
    case toSENSITIVE:
    case toROWCOUNT:
    case toCOLCOUNT:
      V.CheckTokenType(Argument, {ttCURSORREF});
      break;
    case toCOLNAME:
      V.CheckTokenType(Argument, {ttCURSORREF});
      if (Token->NumArguments() > 1) {
        TKVRExprToken* Number = Token->ArgumentTokens(1);
        V.CheckNoRowValue(Number);
        V.CheckNoArrayRef(Number);
        V.CheckIntegerExpr(Number);
      }
      break;
    case toROWSAFFECTED:
    case toSTMTRESULT:
      V.CheckTokenType(Argument, {ttSTATEMENTREF});
      break;
    case toINTRANS:
      V.CheckNoRowValue(Argument);
      V.CheckNoArrayRef(Argument);
      V.CheckCharacterExpr(Argument);
      break;
    default:
      break;
  }
}

void TypeFlag(TValidater& V, TKVRExprToken* Token) {
  if (V.TransformBooleans()) V.TransformBoolean(Token);
}

// ---- EXTRACT ----

void TypeExtract(TValidater& V, TKVRExprToken* Token) {
  TKVRExprToken* Argument = PrepareArgument(V, Token, 0);
  SetParamType(V, Argument, dtTimeStamp);
  TKVRTypeCodeSet Types, Subs = Codes({0});
  switch (Token->TokenOperator()) {
    case toEXTRACTYEAR:
      Types = Codes({dtDate, dtTimeStamp, dtYearMonthInterval});
      Subs += Codes({subYear, subYearToMonth});
      break;
    case toEXTRACTMONTH:
      Types = Codes({dtDate, dtTimeStamp, dtYearMonthInterval});
      Subs += Codes({subMonth, subYearToMonth});
      break;
    case toEXTRACTWEEK:
    case toEXTRACTDAYOFWEEK:
    case toEXTRACTDAYOFYEAR:
      Types = Codes({dtDate, dtTimeStamp});
      break;
    case toEXTRACTDAY:
      Types = Codes({dtDate, dtTimeStamp, dtDayTimeInterval});
      Subs += Codes({subDay, subDayToHour, subDayToMinute, subDayToSecond, subDayToMSecond});
      break;
    case toEXTRACTHOUR:
      Types = Codes({dtTime, dtTimeStamp, dtDayTimeInterval});
      Subs += Codes({subHour, subHourToMinute, subHourToSecond, subHourToMSecond, subDayToHour,
                     subDayToMinute, subDayToSecond, subDayToMSecond});
      break;
    case toEXTRACTMINUTE:
      Types = Codes({dtTime, dtTimeStamp, dtDayTimeInterval});
      Subs += Codes({subMinute, subMinuteToSecond, subMinuteToMSecond, subHourToMinute, subHourToSecond,
                     subHourToMSecond, subDayToMinute, subDayToSecond, subDayToMSecond});
      break;
    case toEXTRACTSECOND:
      Types = Codes({dtTime, dtTimeStamp, dtDayTimeInterval});
      Subs += Codes({subSecond, subSecondToMSecond, subMinuteToSecond, subMinuteToMSecond, subHourToSecond,
                     subHourToMSecond, subDayToSecond, subDayToMSecond});
      break;
    default:  // MSECOND
      Types = Codes({dtTime, dtTimeStamp, dtDayTimeInterval});
      Subs += Codes({subMSecond, subSecondToMSecond, subMinuteToMSecond, subHourToMSecond, subDayToMSecond});
      break;
  }
  V.CheckDataTypes(Argument, {Types, Subs});
  Token->SetDataType(dtInteger);
  Token->SetSubType(0);
}

// ---- CAST ----

// A format literal of CAST: a text constant.
void CheckFormatLiteral(TValidater& V, TKVRExprToken* Literal) {
  V.ValidateExpr(Literal);
  V.CheckTokenType(Literal, {ttCONST});
  V.CheckCharacterExpr(Literal);
}

TKVRExprToken* OptionalArgument(const TKVRExprToken* Token, int32_t Index) {
  return Token != nullptr && Index < Token->NumArguments() ? Token->ArgumentTokens(Index) : nullptr;
}

void TypeCast(TValidater& V, TKVRExprToken* Token) {
  TKVRExprToken* Value = PrepareArgument(V, Token, 0);
  TKVRExprToken* Target = Token->ArgumentTokens(1);
  V.ValidateDataType(Target);
  Token->AssignType(*Target);
  if (!Value->NullConstant() && !IsParam(Value)) V.CheckCast(Value, Target);
  if (TKVRExprToken* DateFormat = OptionalArgument(Token, 2)) CheckFormatLiteral(V, DateFormat);
  if (TKVRExprToken* TimeFormat = OptionalArgument(Token, 3)) {
    CheckFormatLiteral(V, TimeFormat);
    for (int32_t I = 0; I < 2; ++I)
      if (TKVRExprToken* Marker = OptionalArgument(TimeFormat, I)) CheckFormatLiteral(V, Marker);
  }
  if (TKVRExprToken* DecimalChar = OptionalArgument(Token, 4)) {
    CheckFormatLiteral(V, DecimalChar);
    if (DecimalChar->TokenConstant().empty())
      V.InvalidExpressionError(DecimalChar, u"the decimal character cannot be empty");
  }
  if (TKVRExprToken* Booleans = OptionalArgument(Token, 5))
    for (int32_t I = 0; I < Booleans->NumArguments(); ++I)
      if (TKVRExprToken* Literal = Booleans->ArgumentTokens(I)) CheckFormatLiteral(V, Literal);
}

// ---- CASE ----

void TypeCaseOptions(TValidater& V, TKVRExprToken* Token) {
  for (int32_t I = 0; I < Token->NumArguments(); ++I) {
    TKVRExprToken* Condition = PrepareArgument(V, Token, I);
    SetParamType(V, Condition, dtBoolean);
    V.CheckConditionExpr(Condition);
  }
}

void TypeCaseResults(TValidater& V, TKVRExprToken* Token) {
  for (int32_t I = 0; I < Token->NumArguments(); ++I) PrepareArgument(V, Token, I);
  V.SetResultExprsType(0, Token);
}

void TypeCase(TValidater& V, TKVRExprToken* Token) {
  PrepareArgument(V, Token, 0);
  TKVRExprToken* Results = PrepareArgument(V, Token, 1);
  Token->AssignType(*Results);
  if (V.TransformBooleans()) V.TransformBoolean(Token);
}

// ---- User-defined functions ----

void TypeUserFunction(TValidater& V, TKVRExprToken* Token) {
  TKVRExprToken* Routine = Token->OwnerRoutine();
  const bool SelfCall = Routine != nullptr && SameTextNoLocale(Routine->Name(), Token->Name());
  if (SelfCall) {
    // A call of the routine being defined takes the routine's declared result.
    if (const TKVRExprToken* Result = OptionalArgument(OptionalArgument(Routine, 2), 0))
      Token->AssignType(*Result);
    Token->SetPosition(0);
  } else {
    V.Expr()->OpenQualifiedDatabase(Token);
    V.BindSymbol(Token, ttFUNCREF, true);
  }
  for (int32_t I = 0; I < Token->NumArguments(); ++I) PrepareArgument(V, Token, I);
  for (int32_t I = 0; I < Token->NumArguments(); ++I) {
    TKVRExprToken* Argument = Token->ArgumentTokens(I);
    std::unique_ptr<TKVRExprToken> Found;
    TKVRExprToken* Param = nullptr;
    if (SelfCall) {
      Param = TValidater::GetRoutineArgument(Routine, I);
    } else {
      Found = V.Expr()->FindFunctionParam(Token->Name(), I);
      Param = Found.get();
    }
    if (Param == nullptr) V.InvalidExpressionError(Argument, u"invalid number of parameters specified");
    if (IsParam(Argument)) V.InferDynamicParam(Argument, *Param);
    V.CheckAssignment(Argument, Param);
  }
  if (V.TransformBooleans()) V.TransformBoolean(Token);
}

}  // namespace

void TKVRExprValidater::SetAggregateType(TKVRExprToken* Token) {
  const TKVRExprToken* Argument = Token->NumArguments() > 0 ? Token->ArgumentTokens(0) : nullptr;
  switch (Token->TokenOperator()) {
    case toSUM:
    case toRUNSUM:
      Token->AssignType(*Argument);
      if (Argument->DataType() == dtSmallInt)
        Token->SetDataType(dtInteger);
      else if (Argument->DataType() == dtInteger)
        Token->SetDataType(dtBigInt);
      break;
    case toSUMSQUARE:
    case toSTDDEV:
      Token->SetDataType(dtFloat);
      break;
    case toAVG:
    case toMIN:
    case toMAX:
      Token->AssignType(*Argument);
      break;
    case toCOUNT:
      Token->SetDataType(dtInteger);
      break;
    case toLIST:
      Token->SetDataType(dtLargeObject);
      Token->SetSubType(subCLOB);
      Token->SetLength(0);
      Token->SetCollation(Argument->Collation());
      break;
    default:
      break;
  }
}

void TKVRExprValidater::ValidateBuiltinFunction(TKVRExprToken* Token) {
  switch (Token->TokenOperator()) {
    case toSUM:
    case toRUNSUM:
    case toSUMSQUARE:
    case toAVG:
    case toSTDDEV:
    case toMIN:
    case toMAX:
    case toCOUNT:
    case toLIST:
      TypeAggregate(*this, Token);
      break;
    case toUPPER:
    case toLOWER:
    case toLEFT:
    case toRIGHT:
    case toREPEATSTR:
    case toCONCAT:
    case toLASTIDENTITY:
    case toLENGTH:
    case toSUBSTRING:
    case toTRIM:
    case toTRIMBOTH:
    case toTRIMLEADING:
    case toTRIMTRAILING:
    case toPOS:
    case toOCCURS:
    case toREPLACE:
      TypeText(*this, Token);
      break;
    case toQUOTEDSTR:
      TypeQuotedStr(*this, Token);
      break;
    case toCAST:
      TypeCast(*this, Token);
      break;
    case toUDF:
      TypeUserFunction(*this, Token);
      break;
    case toICASE:
      TypeCase(*this, Token);
      break;
    case toCASEOPTION:
      TypeCaseOptions(*this, Token);
      break;
    case toCASERESULT:
      TypeCaseResults(*this, Token);
      break;
    case toIIF:
    case toIFNULL:
    case toNULLIF:
    case toCOALESCE:
      TypeConditional(*this, Token);
      break;
    case toCARDINALITY:
    case toEXISTS:
    case toBOF:
    case toEOF:
    case toSENSITIVE:
    case toROWCOUNT:
    case toCOLCOUNT:
    case toCOLNAME:
    case toROWSAFFECTED:
    case toSTMTRESULT:
    case toINTRANS:
      TypeOfKind(*this, Token);
      break;
    case toABORTED:
    case toLOADINGUPDATES:
      TypeFlag(*this, Token);
      break;
    case toEXTRACTYEAR:
    case toEXTRACTMONTH:
    case toEXTRACTWEEK:
    case toEXTRACTDAYOFWEEK:
    case toEXTRACTDAYOFYEAR:
    case toEXTRACTDAY:
    case toEXTRACTHOUR:
    case toEXTRACTMINUTE:
    case toEXTRACTSECOND:
    case toEXTRACTMSECOND:
      TypeExtract(*this, Token);
      break;
    default:
      TypeNumeric(*this, Token);
      break;
  }
}

void TKVRExprValidater::FillFunctionsTable() {
  static constexpr TKVRTokenOperator Typed[] = {toSUM,
                                                toRUNSUM,
                                                toSUMSQUARE,
                                                toAVG,
                                                toSTDDEV,
                                                toMIN,
                                                toMAX,
                                                toCOUNT,
                                                toLIST,
                                                toUPPER,
                                                toLOWER,
                                                toLEFT,
                                                toRIGHT,
                                                toREPEATSTR,
                                                toCONCAT,
                                                toLASTIDENTITY,
                                                toLENGTH,
                                                toSUBSTRING,
                                                toTRIM,
                                                toTRIMBOTH,
                                                toTRIMLEADING,
                                                toTRIMTRAILING,
                                                toPOS,
                                                toOCCURS,
                                                toREPLACE,
                                                toQUOTEDSTR,
                                                toIIF,
                                                toIFNULL,
                                                toNULLIF,
                                                toCOALESCE,
                                                toCARDINALITY,
                                                toEXISTS,
                                                toBOF,
                                                toEOF,
                                                toSENSITIVE,
                                                toROWCOUNT,
                                                toCOLCOUNT,
                                                toCOLNAME,
                                                toROWSAFFECTED,
                                                toSTMTRESULT,
                                                toINTRANS,
                                                toABORTED,
                                                toLOADINGUPDATES,
                                                toEXTRACTYEAR,
                                                toEXTRACTMONTH,
                                                toEXTRACTWEEK,
                                                toEXTRACTDAYOFWEEK,
                                                toEXTRACTDAYOFYEAR,
                                                toEXTRACTDAY,
                                                toEXTRACTHOUR,
                                                toEXTRACTMINUTE,
                                                toEXTRACTSECOND,
                                                toEXTRACTMSECOND,
                                                toABS,
                                                toROUND,
                                                toTRUNCATE,
                                                toACOS,
                                                toASIN,
                                                toATAN,
                                                toCOS,
                                                toCOT,
                                                toDEGREES,
                                                toEXP,
                                                toLOG,
                                                toLOG10,
                                                toRADIANS,
                                                toSIN,
                                                toSQRT,
                                                toTAN,
                                                toATAN2,
                                                toPOWER,
                                                toCEILING,
                                                toFLOOR,
                                                toSIGN,
                                                toPI,
                                                toRAND,
                                                toCAST,
                                                toUDF,
                                                toICASE,
                                                toCASEOPTION,
                                                toCASERESULT};
  for (TKVRTokenOperator Operator : Typed)
    FFunctionsTable[Operator - toFirstFunction] = &TKVRExprValidater::ValidateBuiltinFunction;
}

}  // namespace kvr
