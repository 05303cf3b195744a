/*
 * Computes the result of an expression held as a tree of tokens, leaving each result in the
 * token's own value. The constructor fills three tables of handlers once, and EvaluateToken then
 * picks a handler by token type and operator code. A token gets its value object on its first
 * evaluation and keeps it for later ones until a reset drops it, so type and constant are settled
 * once and not per row. Many handlers are empty hooks that a derived evaluator overrides to supply
 * data from its surroundings. Initialize and Reset visit the whole tree, while Evaluate enters at
 * the root and leaves the arguments to the handlers.
 */
#include "engine/values/kvreval.h"

#include <utility>
#include <vector>

#include "engine/base/kvrstring.h"
#include "engine/values/kvrcast.h"

namespace kvr {

// The compiler's operator codes lay the three tables out: 16 operators from toADD, 12 predicates from
// toBETWEEN and 94 functions from toABORTED.
static_assert(toADD == 1 && toSUBINTERVAL == 16 && toABORTED == 17 && toUPPER == 110 && toBETWEEN == 111 &&
              toNOTLIKE == 122);

TKVRExprEvaluator::TKVRExprEvaluator(int32_t CharacterSetToUse) : FCharacterSet(CharacterSetToUse) {
  FillTables();
}

void TKVRExprEvaluator::FillTables() {
  // A pointer to a virtual hook calls the override of the object's own class, so derived evaluators
  // never refill the tables.
  const auto Op = [this](TKVRTokenOperator Operator, THandler Handler) {
    // The slot is the distance from the table's first code: toADD (1) goes to slot 0 and
    // toSUBINTERVAL (16) to slot 15. Nothing checks the range here, so an operator must be entered
    // through the lambda of its own table.
    FOperatorsTable[static_cast<size_t>(Operator - toADD)] = Handler;
  };
  const auto Ext = [this](TKVRTokenOperator Operator, THandler Handler) {
    // toBETWEEN (111) takes slot 0 and toNOTLIKE (122) slot 11.
    FExtOperatorsTable[static_cast<size_t>(Operator - toBETWEEN)] = Handler;
  };
  const auto Fn = [this](TKVRTokenOperator Operator, THandler Handler) {
    // toABORTED (17) takes slot 0 and toUPPER (110) slot 93.
    FFunctionsTable[static_cast<size_t>(Operator - toABORTED)] = Handler;
  };
  using E = TKVRExprEvaluator;

  Op(toADD, &E::EvaluateAdd);
  Op(toAND, &E::EvaluateAnd);
  Op(toDIV, &E::EvaluateDivide);
  // Where several operators share a handler, as here, the handler receives nothing but the token
  // and has to tell them apart by the token's operator.
  for (TKVRTokenOperator Comparison : {toEQ, toGE, toGT, toLE, toLT, toNE}) Op(Comparison, &E::EvaluateComparison);
  Op(toMOD, &E::EvaluateMod);
  Op(toMUL, &E::EvaluateMultiply);
  Op(toNEGATE, &E::EvaluateNegate);
  Op(toNOT, &E::EvaluateNot);
  Op(toOR, &E::EvaluateOr);
  Op(toSUB, &E::EvaluateSubtract);
  Op(toSUBINTERVAL, &E::EvaluateSubtractInterval);

  Ext(toBETWEEN, &E::EvaluateBetween);
  Ext(toNOTBETWEEN, &E::EvaluateBetween);
  for (TKVRTokenOperator Contains : {toCONTAINS, toCONTAINSANY, toNOTCONTAINS, toNOTCONTAINSANY})
    Ext(Contains, &E::EvaluateContainsOperator);
  // Unlike the BETWEEN and LIKE pairs, the two IN forms have a handler each; CreateTokenValue
  // likewise singles out toIN alone.
  Ext(toIN, &E::EvaluateIn);
  Ext(toNOTIN, &E::EvaluateNotIn);
  Ext(toISNULL, &E::EvaluateIsNull);
  Ext(toISNOTNULL, &E::EvaluateIsNull);
  Ext(toLIKE, &E::EvaluateLike);
  Ext(toNOTLIKE, &E::EvaluateLike);

  // Hooks.
  Fn(toABORTED, &E::EvaluateAborted);
  for (TKVRTokenOperator Cursor : {toBOF, toCOLCOUNT, toCOLNAME, toEOF, toROWCOUNT, toSENSITIVE})
    Fn(Cursor, &E::EvaluateCursorFunction);
  Fn(toCARDINALITY, &E::EvaluateCardinality);
  Fn(toCOUNT, &E::EvaluateCount);
  Fn(toCURCOMPUTER, &E::EvaluateCurrentComputer);
  Fn(toCURDATABASE, &E::EvaluateCurrentDatabase);
  Fn(toCURSESSIONID, &E::EvaluateCurrentSessionID);
  Fn(toCURUSER, &E::EvaluateCurrentUser);
  Fn(toCURVERSION, &E::EvaluateCurrentVersion);
  Fn(toERRORCODE, &E::EvaluateErrorFunction);
  Fn(toERRORMSG, &E::EvaluateErrorFunction);
  Fn(toINTRANS, &E::EvaluateInTransaction);
  Fn(toLASTIDENTITY, &E::EvaluateLastIdentity);
  Fn(toLIST, &E::EvaluateList);
  Fn(toLOADINGUPDATES, &E::EvaluateLoadingUpdates);
  Fn(toMAX, &E::EvaluateMax);
  Fn(toMIN, &E::EvaluateMin);
  Fn(toOPERATION, &E::EvaluateOperation);
  Fn(toROWSAFFECTED, &E::EvaluateStatementFunction);
  Fn(toSTMTRESULT, &E::EvaluateStmtResult);
  Fn(toSUM, &E::EvaluateSum);
  Fn(toSUMSQUARE, &E::EvaluateSumSquare);
  Fn(toUDF, &E::EvaluateUserFunction);

  // Handlers of this class.
  Fn(toCAST, &E::EvaluateCast);
  Fn(toABS, &E::EvaluateAbs);
  for (TKVRTokenOperator Math : {toACOS, toASIN, toATAN, toCOS, toCOT, toDEGREES, toEXP, toLOG, toLOG10, toRADIANS,
                                 toSIN, toSQRT, toTAN})
    Fn(Math, &E::EvaluateMath);
  Fn(toATAN2, &E::EvaluateAtan2);
  Fn(toAVG, &E::EvaluateAvg);
  Fn(toCEILING, &E::EvaluateCeilingFloor);
  Fn(toFLOOR, &E::EvaluateCeilingFloor);
  Fn(toCOALESCE, &E::EvaluateCoalesce);
  Fn(toCONCAT, &E::EvaluateConcat);
  for (TKVRTokenOperator Current : {toCURDATE, toCURTIME, toCURTIMESTAMP}) Fn(Current, &E::EvaluateCurrentDateTime);
  Fn(toCURGUID, &E::EvaluateCurrentGUID);
  Fn(toEXISTS, &E::EvaluateExistsFunction);
  for (TKVRTokenOperator Part : {toEXTRACTDAY, toEXTRACTDAYOFWEEK, toEXTRACTDAYOFYEAR, toEXTRACTHOUR, toEXTRACTMINUTE,
                                 toEXTRACTMONTH, toEXTRACTMSECOND, toEXTRACTSECOND, toEXTRACTWEEK, toEXTRACTYEAR})
    Fn(Part, &E::EvaluateExtract);
  Fn(toICASE, &E::EvaluateCase);
  Fn(toIFNULL, &E::EvaluateIfNull);
  Fn(toIIF, &E::EvaluateIf);
  Fn(toLEFT, &E::EvaluateLeftRight);
  Fn(toRIGHT, &E::EvaluateLeftRight);
  Fn(toLENGTH, &E::EvaluateLength);
  Fn(toLOWER, &E::EvaluateLowerUpper);
  Fn(toUPPER, &E::EvaluateLowerUpper);
  Fn(toNULLIF, &E::EvaluateNullIf);
  Fn(toOCCURS, &E::EvaluatePosOccurs);
  Fn(toPOS, &E::EvaluatePosOccurs);
  Fn(toPI, &E::EvaluatePi);
  Fn(toPOWER, &E::EvaluatePower);
  Fn(toQUOTEDSTR, &E::EvaluateQuotedStr);
  Fn(toRAND, &E::EvaluateRand);
  Fn(toREPEATSTR, &E::EvaluateRepeat);
  Fn(toREPLACE, &E::EvaluateReplace);
  Fn(toROUND, &E::EvaluateRoundTruncate);
  Fn(toTRUNCATE, &E::EvaluateRoundTruncate);
  Fn(toRUNSUM, &E::EvaluateRunSum);
  Fn(toSIGN, &E::EvaluateSign);
  Fn(toSTDDEV, &E::EvaluateStdDev);
  Fn(toSUBSTRING, &E::EvaluateSubstring);
  for (TKVRTokenOperator Trim : {toTRIMBOTH, toTRIMLEADING, toTRIMTRAILING}) Fn(Trim, &E::EvaluateTrim);
  // toCASEOPTION, toCASERESULT, toEXTRACT and toTRIM have no entry: the compiler never hands them over.
}

// A null token stands for an absent expression: this method, Reset and Evaluate then do nothing.
void TKVRExprEvaluator::Initialize(TKVRExprToken* Token) {
  if (Token != nullptr) InitializeTokenTree(*Token);
}

void TKVRExprEvaluator::Reset(TKVRExprToken* Token) {
  if (Token != nullptr) ResetTokenTree(*Token);
}

void TKVRExprEvaluator::Evaluate(TKVRExprToken* Token) {
  if (Token != nullptr) EvaluateToken(*Token);
}

// Reached for an operator code outside its table's range as well as for an empty slot. The message
// gives both codes as numbers.
void TKVRExprEvaluator::RaiseNoHandler(TKVRExprToken& Token) {
  throw Exception(FormatString(u"The expression evaluator has no handler for the operator %s of the token type %s",
                               IntegerToStr(Token.TokenOperator()), IntegerToStr(Token.TokenType())));
}

// Does not evaluate the token's arguments itself. That is left to the handler, as EvaluateRowValue
// shows.
void TKVRExprEvaluator::EvaluateToken(TKVRExprToken& Token) {
  // Every allocation leaves a token with a value alone, so the call is made only for a new token.
  if (Token.Value() == nullptr) AllocateTokenValue(Token);
  const int32_t Operator = Token.TokenOperator();
  // Stays null when the code is out of range, which leads to RaiseNoHandler below just as an empty
  // slot does.
  THandler Handler = nullptr;
  switch (Token.TokenType()) {
    case ttBINARY:
    case ttUNARY:
      // The range test must come before the subtraction: a code below toADD would give a negative
      // difference, which the cast to size_t turns into a huge index.
      if (Operator >= toADD && Operator <= toSUBINTERVAL) Handler = FOperatorsTable[static_cast<size_t>(Operator - toADD)];
      break;
    case ttEXTBINARY:
      if (Operator >= toBETWEEN && Operator <= toNOTLIKE)
        Handler = FExtOperatorsTable[static_cast<size_t>(Operator - toBETWEEN)];
      break;
    case ttFUNCREF:
      if (Operator >= toABORTED && Operator <= toUPPER)
        Handler = FFunctionsTable[static_cast<size_t>(Operator - toABORTED)];
      break;
    // The next three types have one hook each whatever their operator, so they return at once and
    // never reach the handler check.
    case ttQUERY:
      EvaluateQuery(Token);
      return;
    case ttROWVALUE:
      EvaluateRowValue(Token);
      return;
    case ttTABLEREF:
      EvaluateTableReference(Token);
      return;
    default:
      // Constants and references: the value attached above is the result.
      return;
  }
  // RaiseNoHandler throws, so the call below never goes through a null member pointer.
  if (Handler == nullptr) RaiseNoHandler(Token);
  (this->*Handler)(Token);
}

// Chooses only the class of the value. The caller still has to set type, length, scale and
// collation before storing anything in it.
std::unique_ptr<TKVRValue> TKVRExprEvaluator::CreateTokenValue(TKVRExprToken& Token) {
  std::unique_ptr<TKVRContainedValue> Result;
  // A cast with length 0 fails this test and the next one, and so gets the plain value of the last
  // branch.
  if (Token.TokenType() == ttFUNCREF && Token.TokenOperator() == toCAST && Token.Length() > 0) {
    Result = std::make_unique<TKVRCastContainedValue>(FCharacterSet);
  } else if (Token.TokenType() == ttEXTBINARY && Token.TokenOperator() == toIN) {
    // Only items of the tested value's type are sorted: a compare converts its right operand to the
    // left one's type, so items of mixed types order among themselves otherwise than each compares
    // with the tested value, which decides as the walked list and an index walk do.
    const TKVRExprToken* Tested = Token.NumArguments() > 0 ? Token.ArgumentTokens(0) : nullptr;
    // Argument 0 is the tested value and the list items start at 1. For an Integer tested against
    // (1, 2, 3), all Integer constants, the flag stays true; one item of another data type, a
    // column reference or a missing item makes it false and ends the loop.
    bool ConstantList = Tested != nullptr;
    for (int32_t I = 1; I < Token.NumArguments() && ConstantList; ++I) {
      const TKVRExprToken* Item = Token.ArgumentTokens(I);
      ConstantList = Item != nullptr && (Item->TokenType() == ttCONST || Item->TokenType() == ttDYNPARAMREF) &&
                     Item->DataType() == Tested->DataType();
    }
    if (ConstantList)
      Result = std::make_unique<TKVRInContainedValue>(FCharacterSet, &Token);
    else
      Result = std::make_unique<TKVRContainedValue>(FCharacterSet);
  } else {
    Result = std::make_unique<TKVRContainedValue>(FCharacterSet);
  }
  // Set before the value is returned, so it already holds when AllocateTokenValue stores a
  // constant.
  Result->SetRaiseTruncationErrors(false);
  return Result;
}

void TKVRExprEvaluator::AllocateTokenValue(TKVRExprToken& Token) {
  // An existing value is left as it is, content included. Later changes to the token's type,
  // length, scale or collation therefore take effect only after ResetToken has dropped the value.
  if (Token.Value() != nullptr) return;
  std::unique_ptr<TKVRValue> Value = CreateTokenValue(Token);
  // The type attributes go in before the content because SetAsString converts the constant's text
  // to the type set here.
  Value->SetDataType(Token.DataType());
  Value->SetSubType(Token.SubType());
  Value->SetLength(Token.Length());
  Value->SetScale(Token.Scale());
  Value->SetCollation(Token.Collation());
  // The constant is converted once, here. It is attached only once it converted, so a constant that
  // does not fit its type raises at every evaluation instead of reading as NULL after the first.
  if (Token.TokenType() == ttCONST && !Token.NullConstant())
    Value->SetAsString(Token.TokenConstant());
  else
    Value->Clear();
  // Ownership passes to the token. If the conversion above throws, the local pointer frees the
  // value and the token still has none, so the next evaluation comes back through here.
  Token.SetValue(std::move(Value));
}

// Kept out of EvaluateToken, which every token of every row goes through: inlined there, its loop
// would make the dispatch save registers for every token.
[[gnu::noinline]] void TKVRExprEvaluator::EvaluateRowValue(TKVRExprToken& Token) {
  // A row value is null only when all its elements are: (NULL, 5) is not null, (NULL, NULL) is.
  // Starting from true makes a row without elements null too.
  bool AllNull = true;
  for (int32_t I = 0; I < Token.NumArguments(); ++I) {
    TKVRExprToken* Element = Token.ArgumentTokens(I);
    if (Element == nullptr) continue;
    // The loop does not stop at the first non-null element, since each element's own value has to
    // be brought up to date for whoever reads the row.
    if (!EvaluatedValue(*Element).Null()) AllNull = false;
  }
  // The row token carries only the null flag; the element results stay in the argument tokens.
  Token.Value()->SetNull(AllNull);
}

// The empty bodies from here on raise no error when a derived class leaves them alone: the token
// simply keeps the value it had, which after allocation is the cleared one.
void TKVRExprEvaluator::EvaluateQuery(TKVRExprToken&) {}
void TKVRExprEvaluator::EvaluateTableReference(TKVRExprToken&) {}
void TKVRExprEvaluator::EvaluateUserFunction(TKVRExprToken&) {}
void TKVRExprEvaluator::EvaluateCount(TKVRExprToken&) {}
void TKVRExprEvaluator::EvaluateList(TKVRExprToken&) {}
void TKVRExprEvaluator::EvaluateMax(TKVRExprToken&) {}
void TKVRExprEvaluator::EvaluateMin(TKVRExprToken&) {}
void TKVRExprEvaluator::EvaluateSum(TKVRExprToken&) {}
void TKVRExprEvaluator::EvaluateSumSquare(TKVRExprToken&) {}
// This hook and the next three take more than the token, so they have no table entry and must be
// called from another handler.
void TKVRExprEvaluator::EvaluateInQuery(TKVRExprToken&, int32_t, TKVRExprToken&, TKVRExprToken&) {}
void TKVRExprEvaluator::EvaluateExists(TKVRExprToken&, TKVRExprToken&) {}
void TKVRExprEvaluator::EvaluateContains(TKVRExprToken&, TKVRExprToken&, TKVRExprToken&) {}
void TKVRExprEvaluator::EvaluateContainsAny(TKVRExprToken&, TKVRExprToken&, TKVRExprToken&) {}
void TKVRExprEvaluator::EvaluateErrorFunction(TKVRExprToken&) {}
void TKVRExprEvaluator::EvaluateCursorFunction(TKVRExprToken&) {}
void TKVRExprEvaluator::EvaluateStatementFunction(TKVRExprToken&) {}
void TKVRExprEvaluator::EvaluateCardinality(TKVRExprToken&) {}
void TKVRExprEvaluator::EvaluateCurrentComputer(TKVRExprToken&) {}
void TKVRExprEvaluator::EvaluateCurrentDatabase(TKVRExprToken&) {}
void TKVRExprEvaluator::EvaluateCurrentSessionID(TKVRExprToken&) {}
void TKVRExprEvaluator::EvaluateCurrentUser(TKVRExprToken&) {}
void TKVRExprEvaluator::EvaluateCurrentVersion(TKVRExprToken&) {}
void TKVRExprEvaluator::EvaluateInTransaction(TKVRExprToken&) {}
void TKVRExprEvaluator::EvaluateLastIdentity(TKVRExprToken&) {}
void TKVRExprEvaluator::EvaluateLoadingUpdates(TKVRExprToken&) {}
void TKVRExprEvaluator::EvaluateOperation(TKVRExprToken&) {}
// Called for each token that InitializeTokenTree visits. As it is empty, Initialize alone
// allocates no values here.
void TKVRExprEvaluator::InitializeToken(TKVRExprToken&) {}

// Unlike the empty hooks, this default stores a definite false, so the result is not null without
// an override.
void TKVRExprEvaluator::EvaluateAborted(TKVRExprToken& Token) {
  Token.Value()->SetAsBoolean(false);
}

// By default an override of EvaluateStatementFunction serves both toROWSAFFECTED and toSTMTRESULT;
// the separate table entry lets the latter be handled on its own.
void TKVRExprEvaluator::EvaluateStmtResult(TKVRExprToken& Token) {
  EvaluateStatementFunction(Token);
}

void TKVRExprEvaluator::InitializeTokenTree(TKVRExprToken& Token) {
  WalkOperandsFirst(Token, [this](TKVRExprToken& Node) { InitializeToken(Node); });
}

void TKVRExprEvaluator::ResetTokenTree(TKVRExprToken& Token) {
  WalkOperandsFirst(Token, [this](TKVRExprToken& Node) { ResetToken(Node); });
}

// With the value gone, the next EvaluateToken allocates again: the value class is chosen anew from
// the current arguments and a constant is converted again. Pointers to the old value must not be
// kept across this call.
void TKVRExprEvaluator::ResetToken(TKVRExprToken& Token) {
  Token.SetValue(nullptr);
}

}  // namespace kvr
