// The standard routines every script sees. Nothing here reaches files, processes or the network;
// ShowMessage goes through the handler the host installs.
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/component/cmpclock.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/script/scrtree.h"

namespace kvr::scriptimpl {

namespace {

TScriptValue StdText(std::u16string S) { return TScriptValue::FromString(std::move(S)); }
TScriptValue StdInt(int64_t I) { return TScriptValue::FromInteger(I); }
const std::u16string& StdArgText(TScriptCall& C, size_t I) { return C.Params[I].StringValue(); }

// Works on its own copy of the text and shifts only the 26 ASCII letters by 32, so 'a' (97)
// becomes 'A' (65) while accented letters and other scripts pass through unchanged.
std::u16string StdCaseAscii(std::u16string S, bool Upper) {
  for (char16_t& Ch : S) {
    if (Upper && Ch >= u'a' && Ch <= u'z') Ch = static_cast<char16_t>(Ch - 32);
    if (!Upper && Ch >= u'A' && Ch <= u'Z') Ch = static_cast<char16_t>(Ch + 32);
  }
  return S;
}

int64_t StdRoundHalfEven(double X) {
  // The cast below is undefined outside the Int64 range, so this test has to come first. 2^63 is
  // one past the largest Int64 and is refused with >=, while -2^63 is itself valid and is refused
  // only below it. NaN and infinities fail isfinite.
  if (!std::isfinite(X) || X >= 9223372036854775808.0 || X < -9223372036854775808.0)
    throw EScriptError(u"Invalid floating point operation");
  // nearbyint follows the current rounding mode; in the default mode ties go to the even
  // neighbour, so 2.5 gives 2 and 3.5 gives 4.
  return static_cast<int64_t>(std::nearbyint(X));
}

}  // namespace

// Pairs each declaration text with the callback that runs it. The callbacks index C.Params by
// declared position without checking the count, so a changed parameter list or default must be
// matched in the callback.
void RegisterStandardRoutines(TScriptUnit& U) {
  U.AddMethod(u"function IntToStr(Value: Int64): String", [](TScriptCall& C) { return StdText(IntToStr(C.Params[0].IntValue())); });
  U.AddMethod(u"function StrToInt(const S: String): Integer", [](TScriptCall& C) {
    int64_t V;
    // The 64-bit parse goes first, so 3000000000 is accepted although the declared result is
    // Integer. Only text it refuses reaches StrToInt, whose value or error then decides the
    // outcome.
    if (TryStrToInt64(StdArgText(C, 0), V)) return StdInt(V);
    return StdInt(StrToInt(StdArgText(C, 0)));
  });
  U.AddMethod(u"function StrToIntDef(const S: String; Default: Integer): Integer", [](TScriptCall& C) {
    int64_t V;
    if (TryStrToInt64(StdArgText(C, 0), V)) return StdInt(V);
    int32_t V32;
    // The default is returned only after both parses have refused the text.
    if (TryStrToInt(StdArgText(C, 0), V32)) return StdInt(V32);
    return C.Params[1];
  });
  U.AddMethod(u"function FloatToStr(Value: Double): String", [](TScriptCall& C) { return StdText(FloatToStr(C.Params[0].FloatValue())); });
  U.AddMethod(u"function StrToFloat(const S: String): Double",
              [](TScriptCall& C) { return TScriptValue::FromFloat(StrToFloat(StdArgText(C, 0))); });
  U.AddMethod(u"function FormatFloat(const Format: String; Value: Double): String",
              [](TScriptCall& C) { return StdText(FormatFloat(StdArgText(C, 0), C.Params[1].FloatValue())); });
  U.AddMethod(u"function Trim(const S: String): String", [](TScriptCall& C) { return StdText(std::u16string(Trim(StdArgText(C, 0)))); });
  U.AddMethod(u"function TrimLeft(const S: String): String", [](TScriptCall& C) {
    const std::u16string& S = StdArgText(C, 0);
    size_t I = 0;
    while (I < S.size() && S[I] <= u' ') ++I;
    return StdText(S.substr(I));
  });
  U.AddMethod(u"function TrimRight(const S: String): String", [](TScriptCall& C) {
    const std::u16string& S = StdArgText(C, 0);
    // N is the length to keep; testing N > 0 first keeps N - 1 from wrapping on an empty or
    // all-blank text.
    size_t N = S.size();
    while (N > 0 && S[N - 1] <= u' ') --N;
    return StdText(S.substr(0, N));
  });
  U.AddMethod(u"function UpperCase(const S: String): String", [](TScriptCall& C) { return StdText(StdCaseAscii(StdArgText(C, 0), true)); });
  U.AddMethod(u"function LowerCase(const S: String): String", [](TScriptCall& C) { return StdText(StdCaseAscii(StdArgText(C, 0), false)); });
  U.AddMethod(u"function Copy(const S: String; Index: Integer; Count: Integer = 2147483647): String", [](TScriptCall& C) {
    const std::u16string& S = StdArgText(C, 0);
    int64_t Index = C.Params[1].IntValue(), Count = C.Params[2].IntValue();
    // A start below 1 moves to 1 without shortening Count: Copy('abc', -1, 2) gives 'ab'.
    if (Index < 1) Index = 1;
    // Must precede substr, which throws for a start beyond the end and would take a negative Count
    // as a huge size. A Count that is merely too long is clipped: Copy('hello', 4, 10) gives 'lo'.
    if (Count <= 0 || Index > static_cast<int64_t>(S.size())) return StdText({});
    return StdText(S.substr(static_cast<size_t>(Index - 1), static_cast<size_t>(Count)));
  });
  U.AddMethod(u"function Pos(const SubStr, S: String): Integer", [](TScriptCall& C) {
    const std::u16string& Sub = StdArgText(C, 0);
    // find reports an empty text at offset 0, which would come out as position 1.
    if (Sub.empty()) return StdInt(0);
    const size_t P = StdArgText(C, 1).find(Sub);
    // Positions are 1-based, leaving 0 for "not found": 'l' in 'hello' is at offset 2, so the
    // answer is 3.
    return StdInt(P == std::u16string::npos ? 0 : static_cast<int64_t>(P) + 1);
  });
  U.AddMethod(u"function Length(const S: Variant): Integer", [](TScriptCall& C) {
    if (C.Params[0].Kind() == svObject) throw EScriptError(u"Length needs a text");
    return StdInt(static_cast<int64_t>(C.Params[0].AsString().size()));
  });
  U.AddMethod(u"function QuotedStr(const S: String): String", [](TScriptCall& C) {
    std::u16string Out = u"'";
    for (char16_t Ch : StdArgText(C, 0)) {
      Out += Ch;
      // An inner quote is written twice, so it's becomes 'it''s'.
      if (Ch == u'\'') Out += Ch;
    }
    return StdText(Out + u"'");
  });
  U.AddMethod(u"function Chr(Code: Integer): String", [](TScriptCall& C) {
    const int64_t Code = C.Params[0].IntValue();
    // Checked before the cast, which would otherwise wrap 65536 to 0.
    if (Code < 0 || Code > 0xFFFF) throw EScriptError(u"Character code out of range");
    return StdText(std::u16string(1, static_cast<char16_t>(Code)));
  });
  U.AddMethod(u"function Ord(const X: Variant): Integer", [](TScriptCall& C) {
    const TScriptValue& X = C.Params[0];
    if (X.Kind() == svString) {
      // A text has an ordinal only when it is exactly one code unit long; an empty or longer one
      // raises.
      if (X.StringValue().size() != 1) throw EScriptError(u"Ordinal type required");
      return StdInt(X.StringValue()[0]);
    }
    if (X.Kind() == svInteger || X.Kind() == svBoolean) return StdInt(X.IntValue());
    throw EScriptError(u"Ordinal type required");
  });
  U.AddMethod(u"function BoolToStr(Value: Boolean): String", [](TScriptCall& C) { return StdText(BoolToStr(C.Params[0].BoolValue())); });
  U.AddMethod(u"function VarToStr(const V: Variant): String", [](TScriptCall& C) {
    return StdText(C.Params[0].Kind() == svObject ? std::u16string() : C.Params[0].AsString());
  });
  U.AddMethod(u"function VarIsNull(const V: Variant): Boolean",
              [](TScriptCall& C) { return TScriptValue::FromBoolean(C.Params[0].Kind() == svNull); });
  U.AddMethod(u"function Null: Variant", [](TScriptCall&) { return TScriptValue::Null(); });
  U.AddMethod(u"function Assigned(const V: Variant): Boolean", [](TScriptCall& C) {
    // The kind is tested first, so AsObject is asked only of object values; any other kind answers
    // False.
    return TScriptValue::FromBoolean(C.Params[0].Kind() == svObject && C.Params[0].AsObject() != nullptr);
  });
  U.AddMethod(u"function Round(X: Double): Int64", [](TScriptCall& C) { return StdInt(StdRoundHalfEven(C.Params[0].FloatValue())); });
  // std::trunc has already removed the fraction, so the helper adds only its range check: -2.7
  // gives -2.
  U.AddMethod(u"function Trunc(X: Double): Int64", [](TScriptCall& C) { return StdInt(StdRoundHalfEven(std::trunc(C.Params[0].FloatValue()))); });
  U.AddMethod(u"function Frac(X: Double): Double", [](TScriptCall& C) {
    const double X = C.Params[0].FloatValue();
    // The fraction keeps the sign of X: -2.75 gives -0.75.
    return TScriptValue::FromFloat(X - std::trunc(X));
  });
  U.AddMethod(u"function Abs(const X: Variant): Variant", [](TScriptCall& C) {
    const TScriptValue& X = C.Params[0];
    // Integers stay integers instead of passing through a double, which cannot hold every Int64
    // exactly. The negation is done unsigned because signed negation of the lowest Int64 would
    // overflow.
    if (X.Kind() == svInteger)
      return StdInt(X.IntValue() < 0 ? static_cast<int64_t>(0ULL - static_cast<uint64_t>(X.IntValue())) : X.IntValue());
    return TScriptValue::FromFloat(std::fabs(X.AsFloat()));
  });
  U.AddMethod(u"procedure Inc(var X: Integer; N: Integer = 1)", [](TScriptCall& C) {
    // X is a var parameter, so the new value is left in Params[0] and the returned value stays
    // empty. Unsigned arithmetic makes the sum wrap at the Int64 limits, where signed overflow
    // would be undefined.
    C.Params[0] = StdInt(static_cast<int64_t>(static_cast<uint64_t>(C.Params[0].IntValue()) + static_cast<uint64_t>(C.Params[1].IntValue())));
    return TScriptValue();
  });
  U.AddMethod(u"procedure Dec(var X: Integer; N: Integer = 1)", [](TScriptCall& C) {
    C.Params[0] = StdInt(static_cast<int64_t>(static_cast<uint64_t>(C.Params[0].IntValue()) - static_cast<uint64_t>(C.Params[1].IntValue())));
    return TScriptValue();
  });
  U.AddMethod(u"function Now: TDateTime", [](TScriptCall&) { return TScriptValue::FromFloat(Clock().Now()); });
  // A TDateTime counts days, with the time of day as the fraction, so floor leaves midnight:
  // 45000.75 becomes 45000.
  U.AddMethod(u"function Date: TDateTime", [](TScriptCall&) { return TScriptValue::FromFloat(std::floor(Clock().Now())); });
  U.AddMethod(u"function Time: TDateTime", [](TScriptCall&) {
    // The clock is read once, so both terms belong to the same moment even around midnight;
    // 45000.75 gives 0.75, which is 18:00.
    const double N = Clock().Now();
    return TScriptValue::FromFloat(N - std::floor(N));
  });
  U.AddMethod(u"function DateToStr(D: TDateTime): String", [](TScriptCall& C) { return StdText(DateToStr(C.Params[0].FloatValue())); });
  U.AddMethod(u"function TimeToStr(D: TDateTime): String", [](TScriptCall& C) { return StdText(TimeToStr(C.Params[0].FloatValue())); });
  U.AddMethod(u"function DateTimeToStr(D: TDateTime): String",
              [](TScriptCall& C) { return StdText(DateTimeToStr(C.Params[0].FloatValue())); });
  U.AddMethod(u"function StrToDate(const S: String): TDateTime",
              [](TScriptCall& C) { return TScriptValue::FromFloat(StrToDate(StdArgText(C, 0))); });
  U.AddMethod(u"function FormatDateTime(const Format: String; D: TDateTime): String",
              [](TScriptCall& C) { return StdText(FormatDateTime(StdArgText(C, 0), C.Params[1].FloatValue())); });
  U.AddMethod(u"procedure ShowMessage(const Msg: String)", [](TScriptCall& C) {
    ShowScriptMessage(StdArgText(C, 0));
    return TScriptValue();
  });
}

}  // namespace kvr::scriptimpl
