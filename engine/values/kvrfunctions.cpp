// The built-in function handlers of the evaluator: conditional, numeric, string, date and time
// functions and those computed from aggregate totals. Each writes its own token's value through the
// setter that fits the computation; the setter converts into the token's declared type.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <new>
#include <random>

#include "engine/base/kvrcollate.h"
#include "engine/base/kvrdatetime.h"
#include "engine/base/kvrenv.h"
#include "engine/base/kvrmath.h"
#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstring.h"
#include "engine/values/kvreval.h"
#include "engine/values/kvroperators.h"

namespace kvr {

namespace {

// Neither the index nor the entry is checked here, so the index must lie below the argument count
// and the entry must not be nullptr. An argument that may be left out is tested with HasArgument
// before it is fetched.
TKVRExprToken& Argument(TKVRExprToken& Token, int32_t Index) { return *Token.ArgumentTokens(Index); }

// A function of a NULL argument is NULL: sets Result to NULL when any of Operands is, and answers
// whether it did.
bool NullIfAnyNull(TKVRValue& Result, std::initializer_list<TKVRValue*> Operands) {
  // When no operand is NULL, Result is left untouched and the caller goes on to store its own
  // value. Operands are only inspected here, so the caller must have evaluated them already.
  for (TKVRValue* Operand : Operands)
    if (Operand->Null()) {
      Result.SetNull(true);
      return true;
    }
  return false;
}

// Whether the optional argument Index was written.
bool HasArgument(TKVRExprToken& Token, int32_t Index) {
  // The count is tested first because indexing the array past its length is undefined. An entry
  // within the count may still be nullptr, and that also counts as not written.
  return Token.NumArguments() > Index && Token.ArgumentTokens(Index) != nullptr;
}

// NULL counts as not true, so an unknown condition sends IF to its third argument and makes CASE
// move on to its next option.
bool IsTrue(TKVRValue& Value) { return !Value.Null() && Value.AsBoolean(); }

// The value of a function that turns any failure of its computation into NULL: a floating-point
// error raised by the computation or a result that is no finite number.
template <class F>
void StoreResultOrNull(F Compute, TKVRValue& Value) {
  // Starts as NAN so that each way of failing ends in the same test: a caught error, a NaN and an
  // infinity all fail isfinite and store NULL. For example, exp(1000) overflows to infinity
  // without raising anything and still gives NULL.
  double Result = NAN;
  try {
    Result = Compute();
  } catch (const EKVRFloatError&) {
    Result = NAN;
  }
  if (std::isfinite(Result))
    Value.SetAsDouble(Result);
  else
    Value.SetNull(true);
}

// Some function of a number that has no result raises the floating-point error.
void StoreChecked(double Result, TKVRValue& Value) { Value.SetAsDouble(CheckFloatResult(Result)); }

// Whether the operand's value lies below zero, by its declared type.
bool IsNegative(TKVRValue& Value, int32_t DataType) {
  // The sign is read through the accessor of the declared type, so a large BigInt or a Decimal is
  // compared exactly instead of through a double. A NaN compares false and so is not negative.
  switch (DataType) {
    case dtSmallInt:
    case dtInteger:
    case dtBigInt:
      return Value.AsLargeInt() < 0;
    case dtFloat:
      return Value.AsDouble() < 0;
    case dtDecimal:
      return Value.AsCurrency().Raw() < 0;
    case dtYearMonthInterval:
      return Value.AsYearMonthInterval() < 0;
    case dtDayTimeInterval:
      return Value.AsDayTimeInterval() < 0;
    default:
      return false;
  }
}

// The count (integer, raw ten-thousandths, months or milliseconds) of a value of DataType.
__int128 CountOf(TKVRValue& Value, int32_t DataType) {
  // A Decimal 12.34 gives 123400. The 128-bit result lets a caller add two 64-bit counts without
  // overflow and leave the range to be dealt with when the sum is stored.
  switch (DataType) {
    case dtDecimal:
      return Value.AsCurrency().Raw();
    case dtYearMonthInterval:
      return Value.AsYearMonthInterval();
    case dtDayTimeInterval:
      return Value.AsDayTimeInterval();
    case dtSmallInt:
    case dtInteger:
      return Value.AsInteger();
    default:
      return Value.AsLargeInt();
  }
}

std::mt19937_64& RandomGenerator() {
  // One generator per thread, seeded from the system's random source at that thread's first draw.
  // Threads therefore share no state and need no lock, and the sequence cannot be repeated on
  // purpose.
  thread_local std::mt19937_64 Generator{std::random_device{}()};
  return Generator;
}

}  // namespace

// ---- Conditional functions ----

void TKVRExprEvaluator::EvaluateCoalesce(TKVRExprToken& Token) {
  TKVRValue& Result = *Token.Value();
  // Set before the loop so that a call whose arguments are all NULL ends as NULL. The loop returns
  // at the first value that is not NULL, so arguments after it are not evaluated: COALESCE(NULL,
  // 3, 1/0) never reaches the division.
  Result.SetNull(true);
  for (int32_t I = 0; I < Token.NumArguments(); ++I) {
    if (Token.ArgumentTokens(I) == nullptr) continue;
    TKVRValue& Candidate = EvaluatedValue(Argument(Token, I));
    if (!Candidate.Null()) {
      Result.Assign(Candidate);
      return;
    }
  }
}

void TKVRExprEvaluator::EvaluateIf(TKVRExprToken& Token) {
  // Only the chosen branch is evaluated, so an error or a costly subexpression in the other one
  // has no effect. A NULL condition takes argument 2, the same as false.
  const bool Condition = IsTrue(EvaluatedValue(Argument(Token, 0)));
  Token.Value()->Assign(EvaluatedValue(Argument(Token, Condition ? 1 : 2)));
}

void TKVRExprEvaluator::EvaluateIfNull(TKVRExprToken& Token) {
  // This form has three arguments: the value tested, the result when it is NULL and the result
  // when it is not. The tested value itself is not returned, and only the selected result is
  // evaluated.
  const bool IsNull = EvaluatedValue(Argument(Token, 0)).Null();
  Token.Value()->Assign(EvaluatedValue(Argument(Token, IsNull ? 1 : 2)));
}

void TKVRExprEvaluator::EvaluateNullIf(TKVRExprToken& Token) {
  TKVRExprToken& First = Argument(Token, 0);
  TKVRValue& A = EvaluatedValue(First);
  TKVRValue& B = EvaluatedValue(Argument(Token, 1));
  TKVRValue& Result = *Token.Value();
  // Two NULLs do not count as equal here, but the outcome is the same, since assigning a NULL A
  // gives NULL. Equality follows the first argument's collation, so values that differ in their
  // characters can still match when that collation treats them as equal.
  if (!A.Null() && !B.Null() && A.Compare(B, Token.PartialLength(), false, First.Collation()) == 0)
    Result.SetNull(true);
  else
    Result.Assign(A);
}

void TKVRExprEvaluator::EvaluateCase(TKVRExprToken& Token) {
  TKVRExprToken& Options = Argument(Token, 0);
  TKVRExprToken& Results = Argument(Token, 1);
  TKVRValue& Result = *Token.Value();
  // Argument 0 holds the conditions and argument 1 the results, paired by position. Taking the
  // smaller count keeps the index valid in both lists.
  const int32_t Count = std::min(Options.NumArguments(), Results.NumArguments());
  for (int32_t I = 0; I < Count; ++I) {
    TKVRExprToken& Condition = Argument(Options, I);
    // The ELSE marker is taken without being evaluated.
    if (Condition.TokenOperator() != toDEFAULT && !IsTrue(EvaluatedValue(Condition))) continue;
    // Conditions are tried in order and the first true one wins; only its result is evaluated.
    // With conditions false, true, true, the second result is stored and the third condition is
    // never looked at.
    TKVRValue& Chosen = EvaluatedValue(Argument(Results, I));
    if (Chosen.Null())
      Result.SetNull(true);
    else
      Result.Assign(Chosen);
    return;
  }
  // Reached when no condition was true and no ELSE marker was met.
  Result.SetNull(true);
}

// ---- Numeric functions ----

void TKVRExprEvaluator::EvaluateAbs(TKVRExprToken& Token) {
  TKVRExprToken& Operand = Argument(Token, 0);
  TKVRValue& X = EvaluatedValue(Operand);
  TKVRValue& Result = *Token.Value();
  if (NullIfAnyNull(Result, {&X})) return;
  const int32_t DataType = Operand.DataType();
  if (!IsNumericDataType(DataType) && DataType != dtYearMonthInterval && DataType != dtDayTimeInterval) return;
  // Only a negative value needs work: -5 is negated to 5, while 5 is assigned as it stands.
  // NegateValue receives the operand's type and the token's type separately, because the two may
  // differ.
  if (IsNegative(X, DataType))
    NegateValue({X, DataType, Operand.SubType()}, {Result, Token.DataType(), Token.SubType()});
  else
    Result.Assign(X);
}

void TKVRExprEvaluator::EvaluateSign(TKVRExprToken& Token) {
  TKVRValue& X = EvaluatedValue(Argument(Token, 0));
  TKVRValue& Result = *Token.Value();
  // The 0 only stands in for a NULL, which the test below catches before it could be taken for a
  // sign. Reading large integers as double may round them but cannot change their sign.
  const double D = X.Null() ? 0 : X.AsDouble();
  // A number that is not a number has no sign.
  if (X.Null() || std::isnan(D))
    Result.SetNull(true);
  else
    Result.SetAsInteger(D < 0 ? -1 : (D > 0 ? 1 : 0));
}

void TKVRExprEvaluator::EvaluateCeilingFloor(TKVRExprToken& Token) {
  TKVRValue& X = EvaluatedValue(Argument(Token, 0));
  TKVRValue& Result = *Token.Value();
  if (NullIfAnyNull(Result, {&X})) return;
  // The two differ for fractions on either side of zero: for -2.5 the ceiling is -2 and the floor
  // is -3. The result goes through the 64-bit setter because a double can exceed the 32-bit range.
  Result.SetAsLargeInt(Token.TokenOperator() == toCEILING ? CeilingToInt(X.AsDouble()) : FloorToInt(X.AsDouble()));
}

void TKVRExprEvaluator::EvaluateRoundTruncate(TKVRExprToken& Token) {
  TKVRExprToken& Operand = Argument(Token, 0);
  TKVRValue& X = EvaluatedValue(Operand);
  // The number of places defaults to 0 when the second argument was not written.
  const int32_t Places = HasArgument(Token, 1) ? EvaluatedValue(Argument(Token, 1)).AsInteger() : 0;
  TKVRValue& Result = *Token.Value();
  if (NullIfAnyNull(Result, {&X})) return;
  const bool Round = Token.TokenOperator() == toROUND;
  switch (Operand.DataType()) {
    case dtSmallInt:
    case dtInteger:
    case dtBigInt:
      // Integers pass through unchanged whatever the number of places, so ROUND(1234, -2) stays
      // 1234.
      Result.Assign(X);
      break;
    case dtFloat:
      Result.SetAsDouble(Round ? RoundDouble(X.AsDouble(), Places) : TruncateDouble(X.AsDouble(), Places));
      break;
    case dtDecimal:
      Result.SetAsCurrency(Round ? RoundCurrency(X.AsCurrency(), Places) : TruncateCurrency(X.AsCurrency(), Places));
      break;
    default:
      break;
  }
}

void TKVRExprEvaluator::EvaluatePower(TKVRExprToken& Token) {
  TKVRValue& X = EvaluatedValue(Argument(Token, 0));
  TKVRValue& Y = EvaluatedValue(Argument(Token, 1));
  TKVRValue& Result = *Token.Value();
  if (NullIfAnyNull(Result, {&X, &Y})) return;
  Result.SetAsDouble(RaiseToPower(X.AsDouble(), Y.AsDouble()));
}

void TKVRExprEvaluator::EvaluateAtan2(TKVRExprToken& Token) {
  TKVRValue& Y = EvaluatedValue(Argument(Token, 0));
  TKVRValue& X = EvaluatedValue(Argument(Token, 1));
  TKVRValue& Result = *Token.Value();
  if (NullIfAnyNull(Result, {&X, &Y})) return;
  // The first SQL argument is the ordinate and the second the abscissa, so ATAN2(1, 0) is half of
  // pi. Swapping them would give a different angle.
  StoreChecked(ArcTangent2(Y.AsDouble(), X.AsDouble()), Result);
}

void TKVRExprEvaluator::EvaluateMath(TKVRExprToken& Token) {
  TKVRValue& X = EvaluatedValue(Argument(Token, 0));
  TKVRValue& Result = *Token.Value();
  if (NullIfAnyNull(Result, {&X})) return;
  const double D = X.AsDouble();
  // The operators fall into two groups by what happens on failure. LOG(-1) stores NULL and the
  // statement carries on, while SQRT(-1) raises the error and ends the evaluation. A new operator
  // has to be placed in the group whose behaviour it should have.
  switch (Token.TokenOperator()) {
    // These turn any failure of their computation into NULL.
    case toEXP:
      StoreResultOrNull([D] { return std::exp(D); }, Result);
      return;
    case toLOG:
      // The logarithm of 0 would be minus infinity and that of a negative number NaN. Answering
      // NAN for both skips the library call and lets StoreResultOrNull store NULL.
      StoreResultOrNull([D] { return D > 0 ? std::log(D) : NAN; }, Result);
      return;
    case toLOG10:
      StoreResultOrNull([D] { return LogBase10(D); }, Result);
      return;
    case toCOT:
      StoreResultOrNull([D] { return Cotangent(D); }, Result);
      return;
    case toASIN:
      StoreResultOrNull([D] { return ArcSine(D); }, Result);
      return;
    case toACOS:
      StoreResultOrNull([D] { return ArcCosine(D); }, Result);
      return;
    // The others end the evaluation with the floating-point error.
    case toSQRT:
      // Raised before the square root is taken, so the error names an invalid operation explicitly
      // instead of being derived from a NaN result.
      if (D < 0) RaiseFloatError(ffInvalidOperation);
      StoreChecked(std::sqrt(D), Result);
      return;
    case toSIN:
      StoreChecked(std::sin(D), Result);
      return;
    case toCOS:
      StoreChecked(std::cos(D), Result);
      return;
    case toTAN:
      StoreChecked(Tangent(D), Result);
      return;
    case toATAN:
      StoreChecked(std::atan(D), Result);
      return;
    case toDEGREES:
      StoreChecked(RadiansToDegrees(D), Result);
      return;
    case toRADIANS:
      StoreChecked(DegreesToRadians(D), Result);
      return;
    default:
      RaiseNoHandler(Token);
  }
}

void TKVRExprEvaluator::EvaluatePi(TKVRExprToken& Token) { Token.Value()->SetAsDouble(3.141592653589793); }

void TKVRExprEvaluator::EvaluateRand(TKVRExprToken& Token) {
  TKVRValue& Result = *Token.Value();
  if (HasArgument(Token, 0)) {
    TKVRValue& Range = EvaluatedValue(Argument(Token, 0));
    if (!Range.Null()) {
      // With a range the result is a whole number from 0 to N - 1: RAND(6) draws 0 to 5. The
      // distribution requires its lower bound not to exceed its upper one, so an N of 1 or less
      // skips it; this also avoids computing N - 1 for the smallest integer.
      const int32_t N = Range.AsInteger();
      // An empty range has only 0 to give.
      const int32_t Drawn = N > 1 ? std::uniform_int_distribution<int32_t>(0, N - 1)(RandomGenerator()) : 0;
      Result.SetAsDouble(Drawn);
      return;
    }
  }
  // Reached without an argument or with a NULL one: a fraction from 0 up to, but not including, 1.
  Result.SetAsDouble(std::uniform_real_distribution<double>(0.0, 1.0)(RandomGenerator()));
}

// ---- String functions ----

void TKVRExprEvaluator::EvaluateConcat(TKVRExprToken& Token) {
  TKVRValue& A = EvaluatedValue(Argument(Token, 0));
  TKVRValue& B = EvaluatedValue(Argument(Token, 1));
  TKVRValue& Result = *Token.Value();
  if (NullIfAnyNull(Result, {&A, &B})) return;
  // FText1 and FText2 are buffers shared by the string functions of this evaluator, so both
  // operands are evaluated before either buffer is filled. Otherwise a CONCAT nested in the second
  // argument would overwrite the text of the first. The other string functions depend on the same
  // order.
  ReadValueText(A, FText1);
  ReadValueText(B, FText2);
  // The sizes are added as 64-bit numbers and checked before the append, so an oversized result is
  // refused without being built.
  CheckBuiltLength(static_cast<uint64_t>(FText1.size()) + FText2.size(), u"CONCAT");
  FText1 += FText2;
  Result.SetAsString(FText1);
}

void TKVRExprEvaluator::EvaluateLeftRight(TKVRExprToken& Token) {
  TKVRValue& S = EvaluatedValue(Argument(Token, 0));
  TKVRValue& Result = *Token.Value();
  if (NullIfAnyNull(Result, {&S})) return;
  const int32_t N = std::max(EvaluatedValue(Argument(Token, 1)).AsInteger(), 0);
  ReadValueText(S, FText1);
  const std::u16string_view Text(FText1);
  // Limiting the count to the text's size keeps the subtraction for RIGHT from wrapping below
  // zero. RIGHT('abcde', 2) starts at 5 - 2 = 3 and gives 'de'; a count of 9 gives the whole text,
  // and a negative one, raised to 0 above, gives an empty text.
  const size_t Count = std::min(static_cast<size_t>(N), Text.size());
  Result.SetAsString(Token.TokenOperator() == toLEFT ? Text.substr(0, Count) : Text.substr(Text.size() - Count));
}

void TKVRExprEvaluator::EvaluateSubstring(TKVRExprToken& Token) {
  TKVRValue& S = EvaluatedValue(Argument(Token, 0));
  TKVRValue& Result = *Token.Value();
  if (NullIfAnyNull(Result, {&S})) return;
  // Positions count from 1, and a start below 1 is moved to 1 without shortening the length. Start
  // and length are 64-bit so that the arithmetic on them cannot overflow.
  const int64_t Start = std::max(EvaluatedValue(Argument(Token, 1)).AsInteger(), 1);
  // Without a length the rest of the text is taken: for 'ABCDE' from 2 that is 5 - 2 + 1 = 4
  // characters, 'BCDE'.
  const int64_t Length = HasArgument(Token, 2) ? int64_t{EvaluatedValue(Argument(Token, 2)).AsInteger()}
                                               : int64_t{S.Length()} - Start + 1;
  ReadValueText(S, FText1);
  const std::u16string_view Text(FText1);
  // Without this test a start far past the end would make substr throw, and a negative length
  // would turn into a huge unsigned one. A length that runs past the end needs no test, since
  // substr stops at the end of the text.
  if (Length <= 0 || Start > static_cast<int64_t>(Text.size())) {
    Result.SetAsString(u"");
    return;
  }
  Result.SetAsString(Text.substr(static_cast<size_t>(Start - 1), static_cast<size_t>(Length)));
}

void TKVRExprEvaluator::EvaluatePosOccurs(TKVRExprToken& Token) {
  TKVRValue& Sub = EvaluatedValue(Argument(Token, 0));
  TKVRValue& S = EvaluatedValue(Argument(Token, 1));
  TKVRValue& Result = *Token.Value();
  // A NULL text gives 0 rather than NULL, unlike most functions here that go through
  // NullIfAnyNull.
  if (S.Null()) {
    Result.SetAsInteger(0);
    return;
  }
  ReadValueText(Sub, FText1);
  ReadValueText(S, FText2);
  if (Token.TokenOperator() == toPOS)
    Result.SetAsInteger(FText1.empty() ? 0 : StrPos(FText1, FText2));
  else
    Result.SetAsInteger(CountOccurrences(FText1, FText2));
}

void TKVRExprEvaluator::EvaluateReplace(TKVRExprToken& Token) {
  TKVRValue& Search = EvaluatedValue(Argument(Token, 0));
  TKVRValue& Replacement = EvaluatedValue(Argument(Token, 1));
  TKVRValue& S = EvaluatedValue(Argument(Token, 2));
  TKVRValue& Result = *Token.Value();
  if (NullIfAnyNull(Result, {&Search, &Replacement, &S})) return;
  ReadValueText(Search, FText1);
  ReadValueText(S, FText2);
  // The third text goes into a local string because the two shared buffers are already in use.
  const std::u16string With = Replacement.AsString();
  // A longer replacement grows the text by its excess at every match: refused before it is built.
  if (With.size() > FText1.size() && !FText1.empty()) {
    uint64_t Matches = 0;
    // Each search resumes after the whole previous match, so matches do not overlap. The test for
    // an empty search text above is essential: it would match at every position with a step of 0,
    // and the loop would never end.
    for (size_t At = FText2.find(FText1); At != std::u16string::npos; At = FText2.find(FText1, At + FText1.size()))
      ++Matches;
    // Replacing 'a' by 'bbb' in 'banana' has 3 matches, each adding 2 characters: 6 + 3 * 2 = 12.
    // A replacement no longer than the search text cannot lengthen the result and skips this
    // check.
    CheckBuiltLength(FText2.size() + Matches * (With.size() - FText1.size()), u"REPLACE");
  }
  Result.SetAsString(ReplaceAllStr(FText2, FText1, With, false));
}

void TKVRExprEvaluator::EvaluateRepeat(TKVRExprToken& Token) {
  TKVRValue& S = EvaluatedValue(Argument(Token, 0));
  TKVRValue& Result = *Token.Value();
  if (NullIfAnyNull(Result, {&S})) return;
  // A negative count becomes 0 and gives an empty text. Left negative, it would turn into a huge
  // number in the unsigned product below.
  const int32_t N = std::max(EvaluatedValue(Argument(Token, 1)).AsInteger(), 0);
  ReadValueText(S, FText1);
  // Refused before anything is built.
  CheckBuiltLength(static_cast<uint64_t>(FText1.size()) * static_cast<uint64_t>(N), u"REPEAT");
  Result.SetAsString(ReplicateStr(FText1, N));
}

void TKVRExprEvaluator::EvaluateQuotedStr(TKVRExprToken& Token) {
  TKVRValue& S = EvaluatedValue(Argument(Token, 0));
  char16_t Quote = u'\'';
  if (HasArgument(Token, 1)) {
    // The quote text passes through FText1 first, and its first character is kept in Quote,
    // because the same buffer is filled with the text itself afterwards.
    ReadValueText(EvaluatedValue(Argument(Token, 1)), FText1);
    // An empty quote text keeps the apostrophe.
    if (!FText1.empty()) Quote = FText1[0];
  }
  TKVRValue& Result = *Token.Value();
  if (NullIfAnyNull(Result, {&S})) return;
  ReadValueText(S, FText1);
  // Every quote inside is doubled, and two enclose the text.
  CheckBuiltLength(FText1.size() + std::count(FText1.begin(), FText1.end(), Quote) + 2, u"QUOTEDSTR");
  Result.SetAsString(QuoteString(FText1, Quote));
}

void TKVRExprEvaluator::EvaluateTrim(TKVRExprToken& Token) {
  TKVRValue& Chars = EvaluatedValue(Argument(Token, 0));
  TKVRValue& S = EvaluatedValue(Argument(Token, 1));
  TKVRValue& Result = *Token.Value();
  if (NullIfAnyNull(Result, {&S})) return;
  ReadValueText(Chars, FText1);
  ReadValueText(S, FText2);
  const TKVRTokenOperator Operator = Token.TokenOperator();
  // A single character takes the simpler per-character strip; a longer or empty text to remove
  // goes to the string versions. In both branches an operator that is neither leading nor trailing
  // strips both ends.
  if (Chars.Length() == 1 && FText1.size() == 1) {
    const char16_t C = FText1[0];
    Result.SetAsString(Operator == toTRIMLEADING    ? StripLeadingChar(FText2, C)
                       : Operator == toTRIMTRAILING ? StripTrailingChar(FText2, C)
                                                    : StripChar(FText2, C));
  } else {
    // An empty text to remove leaves s unchanged.
    Result.SetAsString(Operator == toTRIMLEADING    ? StripLeadingStr(FText2, FText1)
                       : Operator == toTRIMTRAILING ? StripTrailingStr(FText2, FText1)
                                                    : StripStr(FText2, FText1));
  }
}

void TKVRExprEvaluator::EvaluateLowerUpper(TKVRExprToken& Token) {
  TKVRExprToken& Operand = Argument(Token, 0);
  TKVRValue& S = EvaluatedValue(Operand);
  TKVRValue& Result = *Token.Value();
  if (NullIfAnyNull(Result, {&S})) return;
  ReadValueText(S, FText1);
  // The operand's collation selects the case rules, since the upper or lower form of a letter can
  // depend on the language.
  Result.SetAsString(Token.TokenOperator() == toUPPER ? LocaleUpperCase(Operand.Collation(), FText1)
                                                      : LocaleLowerCase(Operand.Collation(), FText1));
}

void TKVRExprEvaluator::EvaluateLength(TKVRExprToken& Token) {
  TKVRValue& X = EvaluatedValue(Argument(Token, 0));
  // The length of NULL is 0, not NULL.
  Token.Value()->SetAsInteger(X.Null() ? 0 : X.Length());
}

// ---- Date and time functions ----

void TKVRExprEvaluator::EvaluateCurrentDateTime(TKVRExprToken& Token) {
  // The compiler writes one argument for (UTC).
  const bool UTC = Token.NumArguments() > 0;
  TKVRValue& Result = *Token.Value();
  switch (Token.TokenOperator()) {
    case toCURDATE:
      Result.SetAsDate(GetCurrentDate(UTC));
      break;
    case toCURTIME:
      Result.SetAsTime(GetCurrentTime(UTC));
      break;
    default:
      Result.SetAsTimeStamp(GetCurrentTimeStamp(UTC));
      break;
  }
}

void TKVRExprEvaluator::EvaluateCurrentGUID(TKVRExprToken& Token) { Token.Value()->SetAsString(NewGUIDStr()); }

void TKVRExprEvaluator::EvaluateExtract(TKVRExprToken& Token) {
  TKVRExprToken& Operand = Argument(Token, 0);
  TKVRValue& X = EvaluatedValue(Operand);
  TKVRValue& Result = *Token.Value();
  if (NullIfAnyNull(Result, {&X})) return;
  const TKVRTokenOperator Part = Token.TokenOperator();
  const int32_t DataType = Operand.DataType();
  // Separates the parts found in a date from the hour, minute, second and millisecond. The
  // branches below use it to choose how to split the value, so a new date part must be added here
  // too.
  const bool DatePart = Part == toEXTRACTYEAR || Part == toEXTRACTMONTH || Part == toEXTRACTWEEK ||
                        Part == toEXTRACTDAY || Part == toEXTRACTDAYOFWEEK || Part == toEXTRACTDAYOFYEAR;
  int64_t Field = 0;
  if (DataType == dtDate || DataType == dtTimeStamp || DataType == dtTime) {
    // The three types are brought to one time stamp so that the code below splits them the same
    // way.
    const int64_t Stamp = DataType == dtDate ? DateToTimeStamp(X.AsDate())
                          : DataType == dtTime ? TimeToTimeStamp(X.AsTime())
                                               : X.AsTimeStamp();
    if (DatePart) {
      if (DataType == dtTime) return;
      const int32_t Date = TimeStampToDate(Stamp);
      TKVRDateParts Parts;
      DateToParts(Date, Parts);
      Field = Part == toEXTRACTYEAR        ? Parts.Year
              : Part == toEXTRACTMONTH     ? Parts.Month
              : Part == toEXTRACTDAY       ? Parts.Day
              : Part == toEXTRACTWEEK      ? DateISOWeek(Date)
              : Part == toEXTRACTDAYOFWEEK ? DateDayOfWeek(Date)
                                           : DateDayOfYear(Date);
    } else {
      if (DataType == dtDate) return;
      TKVRTimeParts Parts;
      TimeToParts(TimeStampToTime(Stamp), Parts);
      Field = Part == toEXTRACTHOUR     ? Parts.Hour
              : Part == toEXTRACTMINUTE ? Parts.Minute
              : Part == toEXTRACTSECOND ? Parts.Second
                                        : Parts.MSecond;
    }
  } else if (DataType == dtYearMonthInterval) {
    if (Part != toEXTRACTYEAR && Part != toEXTRACTMONTH) return;
    TKVRYearMonthParts Parts;
    // The operand's sub-type goes along with the month count, since it tells which fields the
    // interval was declared with.
    MonthsToYearMonth(X.AsYearMonthInterval(), Operand.SubType(), Parts);
    Field = Part == toEXTRACTYEAR ? Parts.Years : Parts.Months;
  } else if (DataType == dtDayTimeInterval) {
    if (DatePart && Part != toEXTRACTDAY) return;
    TKVRDayTimeParts Parts;
    MillisecondsToDayTime(X.AsDayTimeInterval(), Operand.SubType(), Parts);
    Field = Part == toEXTRACTDAY      ? Parts.Days
            : Part == toEXTRACTHOUR   ? Parts.Hours
            : Part == toEXTRACTMINUTE ? Parts.Minutes
            : Part == toEXTRACTSECOND ? Parts.Seconds
                                      : Parts.MSeconds;
  } else {
    return;
  }
  StoreIntegerResult(Field, false, Result);
}

// ---- Functions of aggregate totals ----

void TKVRExprEvaluator::EvaluateAvg(TKVRExprToken& Token) {
  TKVRExprToken& SumToken = Argument(Token, 1);
  TKVRValue& Sum = EvaluatedValue(SumToken);
  TKVRValue& Count = EvaluatedValue(Argument(Token, 2));
  TKVRValue& Result = *Token.Value();
  if (NullIfAnyNull(Result, {&Sum})) return;
  // Argument 1 is the sum and argument 2 the number of values. A NULL sum has already given NULL;
  // a count of 0 with a sum present gives 0 in each branch below, which avoids a division by zero.
  const int32_t N = Count.AsInteger();
  const int32_t DataType = SumToken.DataType();
  if (DataType == dtFloat) {
    Result.SetAsDouble(N == 0 ? 0.0 : Sum.AsDouble() / N);
  } else if (DataType == dtDecimal) {
    // The division works on the raw ten-thousandths: a sum of 10.00 over 3 values is 100000 / 3 =
    // 33333.33..., and the fraction is handed on for StoreDecimalResult to bring to a whole raw
    // count.
    StoreDecimalResult(N == 0 ? 0.0 : static_cast<double>(Sum.AsCurrency().Raw()) / N, Result);
  } else {
    // Integer division toward zero of the count, for the integer types and the intervals alike.
    StoreCountResult(N == 0 ? 0 : CountOf(Sum, DataType) / N, DataType, Result);
  }
}

void TKVRExprEvaluator::EvaluateStdDev(TKVRExprToken& Token) {
  TKVRValue& Sum = EvaluatedValue(Argument(Token, 1));
  TKVRValue& SumSquare = EvaluatedValue(Argument(Token, 2));
  TKVRValue& Count = EvaluatedValue(Argument(Token, 3));
  TKVRValue& Result = *Token.Value();
  if (NullIfAnyNull(Result, {&Sum, &SumSquare})) return;
  const double S = Sum.AsDouble();
  const double Q = SumSquare.AsDouble();
  const int32_t N = Count.AsInteger();
  // A single value has no spread; returning 0 here also avoids dividing by N - 1 = 0.
  if (N == 1) {
    Result.SetAsDouble(0);
    return;
  }
  // The variance comes from the totals alone, without a second pass over the rows. For 2, 4 and 6
  // the sum is 12 and the sum of squares 56, so T is 144 / 3 = 48, the variance (56 - 48) / 2 = 4
  // and the result 2.
  const double T = N != 0 ? S * S / N : 0;
  // Rounding can take the variance of equal values just below zero.
  const double Variance = (Q - T) / (N - 1);
  Result.SetAsDouble(CheckFloatResult(std::sqrt(std::max(Variance, 0.0))));
}

void TKVRExprEvaluator::EvaluateRunSum(TKVRExprToken& Token) {
  TKVRExprToken& SumToken = Argument(Token, 1);
  TKVRValue& Sum = EvaluatedValue(SumToken);
  // A NULL sum leaves the running total as it stands: sums of 5, NULL and 7 give totals of 5, 5
  // and 12.
  if (Sum.Null()) return;
  // The token's own value is the accumulator. It must keep its content from one call to the next,
  // so it is read before it is written and is not cleared here.
  TKVRValue& Total = *Token.Value();
  const int32_t DataType = SumToken.DataType();
  if (DataType == dtFloat) {
    Total.SetAsDouble(CheckFloatResult(Total.AsDouble() + Sum.AsDouble()));
    return;
  }
  // The running total reads 0 while it is still NULL.
  const int32_t CountType = DataType == dtSmallInt ? dtInteger : DataType;
  StoreCountResult(CountOf(Total, CountType) + CountOf(Sum, CountType), CountType, Total);
}

void TKVRExprEvaluator::EvaluateExistsFunction(TKVRExprToken& Token) {
  TKVRExprToken& Query = Argument(Token, 0);
  // The query is evaluated first; EvaluateExists then receives both the query and this token.
  EvaluateToken(Query);
  EvaluateExists(Query, Token);
}

}  // namespace kvr
