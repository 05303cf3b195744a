// The validater frame: the cycle, the dispatch by token kind, the handler tables, the type-set checks
// and the error raisers whose texts every other part of the validater uses.
#include "engine/sql/kvrvalidater.h"

#include <vector>

#include "engine/base/kvrstring.h"
#include "engine/sql/kvrcompiled.h"
#include "engine/sql/kvrparser.h"
#include "engine/values/kvrtype.h"

namespace kvr {

namespace {

// Puts the validater's previous expression back when a cycle ends, normally or not.
class TKVRRestoreExpr {
 public:
  // LastExpr is copied here, so the guard restores the expression it was given even if the
  // validater's FLastExpr changes meanwhile. Say A is being validated with nothing before it. A
  // nested Initialize(B) sets FLastExpr to A and its Validate brings A back; when A's own cycle
  // ends, this guard still restores null, not A.
  TKVRRestoreExpr(TKVRExprValidater& Validater, TKVRCompiledExpr* LastExpr)
      : FValidater(Validater), FLastExpr(LastExpr) {}
  // Runs during exception unwinding too, which is how a validation that raises still gives the
  // previous expression back.
  ~TKVRRestoreExpr() { FValidater.SetExpr(FLastExpr); }
  TKVRRestoreExpr(const TKVRRestoreExpr&) = delete;
  TKVRRestoreExpr& operator=(const TKVRRestoreExpr&) = delete;

 private:
  // Held by reference, so the guard must not outlive the validater; as a local of Validate and
  // Unlock it cannot.
  TKVRExprValidater& FValidater;
  TKVRCompiledExpr* FLastExpr;
};

// Validate and Unlock both ask this, so a tree is released by the same kind of walk that validated
// it. A new routine kind has to be added here to reach either one.
bool IsRoutineRoot(TKVRTokenType Type) {
  return Type == ttFUNCTION || Type == ttJOB || Type == ttPROCEDURE || Type == ttSCRIPT || Type == ttTRIGGER;
}

// Joins the names as the expected-lists read: "A", "A or B", "A, B, or C"; then " expression".
std::u16string JoinExpectedNames(const std::vector<std::u16string_view>& Names) {
  std::u16string Text;
  for (size_t I = 0; I < Names.size(); ++I) {
    if (I > 0) {
      if (Names.size() == 2)
        Text += u" or ";
      else
        Text += I + 1 == Names.size() ? u", or " : u", ";
    }
    Text += Names[I];
  }
  // Added even when no name was collected, so an empty list yields just " expression" with its
  // leading space.
  Text += u" expression";
  return Text;
}

// An empty result means the kind has no name; GetTokenTypesText relies on that to skip it.
std::u16string_view TokenTypeText(TKVRTokenType Type) {
  switch (Type) {
    case ttARRAYREF: return u"array variable name";
    case ttARRAYELEMENTREF: return u"array variable element name";
    case ttBINARY: return u"binary operator";
    // Three kinds share one name, so a list holding two of them reads "column name or column name
    // expression".
    case ttCOLUMNREF:
    case ttLINKEDCOLUMNREF:
    case ttROWCOLUMNREF: return u"column name";
    case ttCONST: return u"constant value";
    case ttCURSORREF: return u"cursor name";
    case ttEXTBINARY: return u"extended binary operator";
    case ttFUNCREF: return u"function name";
    case ttPARAMREF: return u"parameter name";
    case ttQUERY: return u"query";
    case ttROWVALUE: return u"row value";
    case ttSTATEMENTREF: return u"statement name";
    case ttTABLEREF: return u"table name";
    case ttUNARY: return u"unary operator";
    case ttVARIABLEREF: return u"variable name";
    default: return u"";
  }
}

}  // namespace

bool TKVRDataTypeSets::Matches(int32_t DataType, int32_t SubType) const {
  // The range tests must precede the casts: narrowed to uint8_t, 256 would become 0 and -1 would
  // become 255, and either could match a code it does not stand for. Both sets have to match, so
  // an empty SubTypes set admits nothing.
  return DataType >= 0 && DataType < 256 && SubType >= 0 && SubType < 256 &&
         DataTypes.Contains(static_cast<uint8_t>(DataType)) && SubTypes.Contains(static_cast<uint8_t>(SubType));
}

TKVRTypeCodeSet MakeTypeCodes(std::initializer_list<int32_t> Codes) {
  TKVRTypeCodeSet Set;
  // Codes must lie within 0 to 255, because the cast wraps silently: 256 would be included as 0.
  for (int32_t Code : Codes) Set.Include(static_cast<uint8_t>(Code));
  return Set;
}

// Subtypes are not tied to one data type: every admitted type is tested against the same SubTypes
// set. With dtCharacter and dtByte plus subFixedLength the result is "Char or Byte expression";
// with subGUID alone it is "GUID or GUID expression". A type that has subtypes but none of them
// admitted adds no name.
std::u16string GetDataTypesText(const TKVRDataTypeSets& Sets) {
  const auto Type = [&](int32_t Code) { return Sets.DataTypes.Contains(static_cast<uint8_t>(Code)); };
  const auto Sub = [&](int32_t Code) { return Sets.SubTypes.Contains(static_cast<uint8_t>(Code)); };
  // Holding views is enough, since every name pushed is a string literal and outlives the vector.
  std::vector<std::u16string_view> Names;
  const auto AddIf = [&](bool Condition, std::u16string_view Name) {
    if (Condition) Names.push_back(Name);
  };
  AddIf(Type(dtNone), u"NULL");
  if (Type(dtCharacter)) {
    AddIf(Sub(subFixedLength), u"Char");
    AddIf(Sub(subGUID), u"GUID");
    AddIf(Sub(subVarLength), u"VarChar");
  }
  if (Type(dtByte)) {
    AddIf(Sub(subFixedLength), u"Byte");
    AddIf(Sub(subGUID), u"GUID");
    AddIf(Sub(subVarLength), u"VarByte");
  }
  if (Type(dtLargeObject)) {
    AddIf(Sub(subCLOB), u"CLOB");
    AddIf(Sub(subBLOB), u"BLOB");
  }
  static constexpr std::u16string_view ScalarNames[] = {u"Boolean", u"SmallInt", u"Integer", u"BigInt", u"Float",
                                                        u"Decimal", u"Date",     u"Time",    u"Timestamp"};
  // The name is found by distance from dtBoolean, so the codes from dtBoolean to dtTimeStamp must
  // stay consecutive and in the order of ScalarNames. A code inserted between them needs its name
  // at the same place, or the index shifts and finally runs past the array.
  for (int32_t Code = dtBoolean; Code <= dtTimeStamp; ++Code) AddIf(Type(Code), ScalarNames[Code - dtBoolean]);
  if (Type(dtYearMonthInterval)) {
    AddIf(Sub(subYear), u"Interval Year");
    AddIf(Sub(subYearToMonth), u"Interval Year To Month");
    AddIf(Sub(subMonth), u"Interval Month");
  }
  if (Type(dtDayTimeInterval)) {
    static constexpr std::pair<int32_t, std::u16string_view> DayTime[] = {
        {subDay, u"Interval Day"},
        {subDayToHour, u"Interval Day To Hour"},
        {subDayToMinute, u"Interval Day To Minute"},
        {subDayToSecond, u"Interval Day To Second"},
        {subDayToMSecond, u"Interval Day To MSecond"},
        {subHour, u"Interval Hour"},
        {subHourToMinute, u"Interval Hour To Minute"},
        {subHourToSecond, u"Interval Hour To Second"},
        {subHourToMSecond, u"Interval Hour To MSecond"},
        {subMinute, u"Interval Minute"},
        {subMinuteToSecond, u"Interval Minute To Second"},
        {subMinuteToMSecond, u"Interval Minute To MSecond"},
        {subSecond, u"Interval Second"},
        {subSecondToMSecond, u"Interval Second To MSecond"},
        {subMSecond, u"Interval MSecond"},
    };
    for (const auto& [Code, Name] : DayTime) AddIf(Sub(Code), Name);
  }
  return JoinExpectedNames(Names);
}

std::u16string GetTokenTypesText(std::initializer_list<TKVRTokenType> TokenTypes) {
  std::vector<std::u16string_view> Names;
  for (TKVRTokenType Type : TokenTypes) {
    const std::u16string_view Name = TokenTypeText(Type);
    if (!Name.empty()) Names.push_back(Name);
  }
  return JoinExpectedNames(Names);
}

// The tables start out filled with null pointers, so an operator that none of these calls
// registers is later looked up as "no handler".
TKVRExprValidater::TKVRExprValidater() {
  FillFunctionsTable();
  FillStatementsTable();
  FillNameControls();
  FillAssignmentControls();
  FillStatementControls();
}

TKVRExprValidater::TKVRValidateMethod TKVRExprValidater::FunctionHandler(TKVRTokenOperator Operator) const {
  // The bounds are tested before subtracting, because the difference indexes a fixed array:
  // toFirstFunction maps to 0 and toLastFunction to FunctionCount - 1. Callers must test for null,
  // which means either an operator outside the range or an entry left unfilled.
  if (Operator < toFirstFunction || Operator > toLastFunction) return nullptr;
  return FFunctionsTable[Operator - toFirstFunction];
}

TKVRExprValidater::TKVRValidateMethod TKVRExprValidater::StatementHandler(TKVRTokenOperator Operator) const {
  if (Operator < toFirstStatement || Operator > toLastStatement) return nullptr;
  return FStatementsTable[Operator - toFirstStatement];
}

TKVRExprValidater::TKVRValidateMethod TKVRExprValidater::ControlHandler(TKVRTokenOperator Operator) const {
  if (Operator < toFirstControl || Operator > toLastControl) return nullptr;
  return FControlsTable[Operator - toFirstControl];
}

// Has the signature of TKVRValidateMethod, so a table entry can hold it where there is nothing to
// check.
void TKVRExprValidater::IgnoreStatement(TKVRExprToken* /*Statement*/) {}

void TKVRExprValidater::Initialize(TKVRCompiledExpr* ExprToValidate) {
  // Must come before FExpr is overwritten. Only one level is remembered here; deeper nesting works
  // because each running cycle keeps its own copy in its guard.
  FLastExpr = FExpr;
  FExpr = ExprToValidate;
  FParamOperator = toINPUT;
  FParamNum = 1;
  FTransformBooleans = false;
}

void TKVRExprValidater::Validate() {
  // Created before the null checks, so an expression without tokens also ends its cycle with the
  // previous one current.
  const TKVRRestoreExpr Restore(*this, FLastExpr);
  TKVRExprToken* Root = FExpr != nullptr ? FExpr->Tokens() : nullptr;
  if (Root == nullptr) return;
  if (Root->TokenType() == ttDYNSTATEMENT) {
    ValidateStatement(Root);
  } else if (IsRoutineRoot(Root->TokenType())) {
    ValidateRoutine(Root);
  } else {
    // Typing has to come first, as the required-type check reads the root's data type and subtype.
    // That check applies to plain expressions only, not to statements or routines.
    ValidateExpr(Root);
    // The root may have been rewritten in place; the expression's root pointer is unchanged.
    if (FRequiredDataType != 0)
      CheckDataTypes(Root, GetAssignableDataTypes(Root, FRequiredDataType, FRequiredSubType));
  }
}

void TKVRExprValidater::Unlock() {
  // Validate has already put the previous expression back, so the tree to release must be made
  // current again before this call; otherwise the walk would run over the previous expression.
  const TKVRRestoreExpr Restore(*this, FLastExpr);
  TKVRExprToken* Root = FExpr != nullptr ? FExpr->Tokens() : nullptr;
  if (Root == nullptr) return;
  if (Root->TokenType() == ttDYNSTATEMENT)
    UnlockStatement(Root);
  else if (IsRoutineRoot(Root->TokenType()))
    UnlockRoutine(Root);
  else
    UnlockExpr(Root);
}

void TKVRExprValidater::ValidateExpr(TKVRExprToken* Token) {
  if (Token == nullptr) return;
  switch (Token->TokenType()) {
    case ttBINARY: ValidateBinary(Token); break;
    case ttUNARY: ValidateUnary(Token); break;
    case ttEXTBINARY: ValidateExtBinary(Token); break;
    case ttCONST: ValidateConst(Token); break;
    case ttROWVALUE: ValidateRowValue(Token); break;
    case ttCOLUMNREF: ValidateColumnRef(Token); break;
    case ttVARIABLEREF:
    case ttARRAYREF:
    case ttARRAYELEMENTREF:
    case ttPARAMREF: ValidateVariableRef(Token); break;
    case ttDYNPARAMREF: ResolveDynamicParam(Token); break;
    case ttFUNCREF: ValidateFunctionRef(Token); break;
    case ttCURSORREF: ResolveCursor(Token); break;
    case ttSTATEMENTREF: ResolveStatement(Token); break;
    case ttQUERY:
      // The query is validated before TransformBoolean may rewrite its token in place.
      ValidateQuery(Token, true);
      if (FTransformBooleans) TransformBoolean(Token);
      break;
    // Any other kind passes without a check or an error.
    default: break;
  }
}

void TKVRExprValidater::ValidateFunctionRef(TKVRExprToken* Token) {
  const TKVRValidateMethod Handler = FunctionHandler(Token->TokenOperator());
  if (Handler != nullptr) {
    (this->*Handler)(Token);
  } else {
    // No typing routine for this function: its arguments are still bound and typed.
    for (int32_t I = 0; I < Token->NumArguments(); ++I) ValidateExpr(Token->ArgumentTokens(I));
  }
  // Reached only when the handler or the argument walk raised nothing, so the expression is told
  // of a function only after its validation succeeded.
  FExpr->FunctionFound(Token);
}

void TKVRExprValidater::CheckDataTypes(TKVRExprToken* Token, const TKVRDataTypeSets& Sets) {
  if (!Sets.Matches(Token->DataType(), Token->SubType())) ExpectedDataTypesError(Token, Sets);
}

void TKVRExprValidater::CheckTokenType(TKVRExprToken* Token, std::initializer_list<TKVRTokenType> TokenTypes) {
  for (TKVRTokenType Type : TokenTypes)
    if (Token->TokenType() == Type) return;
  // Also reached for an empty list, which therefore refuses every token.
  ExpectedTokenTypesError(Token, TokenTypes);
}

void TKVRExprValidater::CheckArgumentTokenTypes(TKVRExprToken* Token,
                                                std::initializer_list<TKVRTokenType> TokenTypes) {
  // Null argument places are skipped, so an absent argument is not an error here.
  for (int32_t I = 0; I < Token->NumArguments(); ++I)
    if (Token->ArgumentTokens(I) != nullptr) CheckTokenType(Token->ArgumentTokens(I), TokenTypes);
}

bool TKVRExprValidater::CheckTextIndex(TKVRExprToken* Token) {
  return FExpr->CheckTextIndex(Token);
}

std::u16string TKVRExprValidater::TokenText(TKVRExprToken* Token) {
  return FExpr->Build(Token, false, false, false);
}

namespace {

// The position is that of the token coming first in the text, which need not be the node itself.
// Since the function is declared noreturn, running off its end would be undefined behaviour, hence
// the unconditional raise after ExprError.
[[noreturn]] void RaiseAt(TKVRCompiledExpr* Expr, TKVRExprToken* Token, const std::u16string& Message) {
  const TKVRExprToken* Place = Token->FirstTokenInText();
  Expr->ExprError(Message, Place->Line(), Place->Col());
  // ExprError of a compiled expression always raises; this covers a subclass that does not.
  RaiseCompileError(Expr->TypeName(), Message, Place->Line(), Place->Col());
}

}  // namespace

void TKVRExprValidater::ExpectedDataTypesError(TKVRExprToken* Token, const TKVRDataTypeSets& Sets) {
  RaiseAt(FExpr, Token, FormatString(SKVRExpectedFound, GetDataTypesText(Sets), TokenText(Token)));
}

void TKVRExprValidater::ExpectedError(TKVRExprToken* Token, std::u16string_view Text) {
  // Text goes into the message as given; unlike the two list-based raisers, nothing appends "
  // expression" to it.
  RaiseAt(FExpr, Token, FormatString(SKVRExpectedFound, Text, TokenText(Token)));
}

void TKVRExprValidater::ExpectedTokenTypesError(TKVRExprToken* Token,
                                                std::initializer_list<TKVRTokenType> TokenTypes) {
  RaiseAt(FExpr, Token, FormatString(SKVRExpectedFound, GetTokenTypesText(TokenTypes), TokenText(Token)));
}

void TKVRExprValidater::InvalidExpressionError(TKVRExprToken* Token, std::u16string_view Reason) {
  // The placeholder order differs from the expected-found message: the token's own text comes
  // first, then the reason.
  RaiseAt(FExpr, Token, FormatString(SKVRInvalidExpression, TokenText(Token), Reason));
}

}  // namespace kvr
