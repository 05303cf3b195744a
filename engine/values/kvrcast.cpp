/*
 * Evaluates CAST with its optional format clauses, and the IN and NOT IN tests, for the expression
 * evaluator. A cast computes its clause texts, gets the parsed formats from a cache the evaluator
 * keeps, and then writes the source as text or reads it from text, by the target type. The formats
 * object is shared by successive casts, so each one sets it up before converting. IN searches a
 * sorted list kept in its result object when there is one and otherwise compares item by item,
 * while a query operand goes to EvaluateInQuery.
 */
#include "engine/values/kvrcast.h"

#include <cmath>

#include "engine/values/kvreval.h"
#include "engine/values/kvrexpr.h"

namespace kvr {

// ---- IN values ----

TKVRInContainedValue::TKVRInContainedValue(int32_t CharacterSetToUse, TKVRExprToken* Token)
    : TKVRContainedValue(CharacterSetToUse), FToken(Token), FValues(std::make_unique<TKVRInValues>(CharacterSetToUse)) {
  // Argument 0 is the tested operand, so four arguments make room for three values; the maximum
  // keeps a token without arguments from asking for -1.
  FValues->SetCapacity(std::max(Token->NumArguments() - 1, 0));
}

void TKVRInContainedValue::AddValue(TKVRValue* ValueToAdd) { FValues->Add(ValueToAdd); }

// Sorts under the tested operand's collation, the same one FindValue searches with; the two must
// stay alike, or the search would not follow the order of the list. Call it after the last
// AddValue and before the first FindValue.
void TKVRInContainedValue::SortValues() { FValues->Sort(FToken->ArgumentTokens(0)->Collation()); }

bool TKVRInContainedValue::FindValue(TKVRValue& Value) {
  int32_t Index = 0;
  return FValues->FindValue(Value, FToken->ArgumentTokens(0)->Collation(), Index) == 0;
}

// ---- Formatted conversions ----

TKVRCastFormats& TKVRCastFormatsCache::Formats(std::u16string_view DateText, std::u16string_view TimeText,
                                               std::u16string_view AMText, std::u16string_view PMText) {
  // Parses only when one of the four texts differs from the last successful call, so a cast whose
  // formats stay the same from row to row parses them once.
  if (!FParsed || DateText != FDateText || TimeText != FTimeText || AMText != FAMText || PMText != FPMText) {
    // Until both parse, the texts kept match no call.
    FParsed = false;
    ParseDateFormat(FFormats.DateFormat, DateText);
    ParseTimeFormat(FFormats.TimeFormat, TimeText, AMText, PMText);
    FDateText = DateText;
    FTimeText = TimeText;
    FAMText = AMText;
    FPMText = PMText;
    FParsed = true;
  }
  // These three are reset on every call, also when the parsed formats are reused, because
  // EvaluateCast overwrites them in this same object; otherwise a DECIMAL CHAR of one cast would
  // carry over to the next.
  FFormats.DecimalChar = u'.';
  FFormats.TrueText = u"TRUE";
  FFormats.FalseText = u"FALSE";
  return FFormats;
}

// SourceType picks the conversion and the clause that applies: a Boolean true with the true text
// YES becomes YES. Types that no clause covers take their plain text. EvaluateCast has already
// dealt with a NULL source.
void WriteFormattedText(TKVRValue& Source, int32_t SourceType, const TKVRCastFormats& Formats, TKVRValue& Result) {
  switch (SourceType) {
    case dtBoolean:
      Result.SetAsString(BooleanToFormattedStr(Source.AsBoolean(), Formats.TrueText, Formats.FalseText));
      break;
    case dtFloat:
      Result.SetAsString(DoubleToFormattedStr(Source.AsDouble(), Formats.DecimalChar));
      break;
    case dtDecimal:
      Result.SetAsString(CurrencyToFormattedStr(Source.AsCurrency(), Formats.DecimalChar));
      break;
    case dtDate:
      Result.SetAsString(DateToFormattedStr(Source.AsDate(), Formats.DateFormat));
      break;
    case dtTime:
      Result.SetAsString(TimeToFormattedStr(Source.AsTime(), Formats.TimeFormat));
      break;
    case dtTimeStamp:
      Result.SetAsString(TimeStampToFormattedStr(Source.AsTimeStamp(), Formats.DateFormat, Formats.TimeFormat));
      break;
    default:
      Result.SetAsString(Source.AsString());
      break;
  }
}

// Reads the source's text as ResultType under the formats. Result is set only after a successful
// read; types without a format are simply assigned.
void ReadFormattedText(TKVRValue& Source, int32_t ResultType, const TKVRCastFormats& Formats, TKVRValue& Result) {
  const bool Formatted = ResultType == dtBoolean || ResultType == dtFloat || ResultType == dtDecimal ||
                         ResultType == dtDate || ResultType == dtTime || ResultType == dtTimeStamp;
  if (!Formatted) {
    Result.Assign(Source);
    return;
  }
  const std::u16string Text = Source.AsString();
  bool Read = false;
  switch (ResultType) {
    case dtBoolean: {
      bool B = false;
      Read = TryFormattedStrToBoolean(Text, Formats.TrueText, Formats.FalseText, B);
      if (Read) Result.SetAsBoolean(B);
      break;
    }
    case dtFloat: {
      double D = 0;
      Read = TryFormattedStrToDouble(Text, Formats.DecimalChar, D);
      if (Read) Result.SetAsDouble(D);
      break;
    }
    case dtDecimal: {
      Currency C;
      Read = TryFormattedStrToCurrency(Text, Formats.DecimalChar, C);
      if (Read) Result.SetAsCurrency(C);
      break;
    }
    case dtDate: {
      int32_t Date = 0;
      Read = TryFormattedStrToDate(Text, Formats.DateFormat, Date);
      if (Read) Result.SetAsDate(Date);
      break;
    }
    case dtTime: {
      int32_t Time = 0;
      Read = TryFormattedStrToTime(Text, Formats.TimeFormat, Time);
      if (Read) Result.SetAsTime(Time);
      break;
    }
    // Only dtTimeStamp gets here, since the test above let through just the six formatted types; a
    // type added to that test needs its own case.
    default: {
      int64_t Stamp = 0;
      Read = TryFormattedStrToTimeStamp(Text, Formats.DateFormat, Formats.TimeFormat, Stamp);
      if (Read) Result.SetAsTimeStamp(Stamp);
      break;
    }
  }
  // An unreadable text is an error, never the value of an earlier row.
  if (!Read) Result.RaiseConversionError(Text, true);
}

// ---- The CAST and IN handlers of the evaluator ----

namespace {

// Answers nullptr both for an argument beyond the end and for an empty slot, so callers need one
// test for an omitted clause.
TKVRExprToken* PresentArgument(TKVRExprToken& Token, int32_t Index) {
  return Token.NumArguments() > Index ? Token.ArgumentTokens(Index) : nullptr;
}

// A Float that is not a number equals nothing, so it takes no part in a sorted list.
bool IsNaNValue(TKVRValue& Value, int32_t DataType) { return DataType == dtFloat && std::isnan(Value.AsDouble()); }

}  // namespace

void TKVRExprEvaluator::EvaluateCast(TKVRExprToken& Token) {
  TKVRExprToken& SourceToken = *Token.ArgumentTokens(0);
  TKVRValue& Source = EvaluatedValue(SourceToken);
  TKVRValue& Result = *Token.Value();
  // A NULL source gives NULL before any clause is evaluated.
  if (Source.Null()) {
    Result.SetNull(true);
    return;
  }
  TKVRExprToken* DateToken = PresentArgument(Token, 2);
  TKVRExprToken* TimeToken = PresentArgument(Token, 3);
  TKVRExprToken* DecimalToken = PresentArgument(Token, 4);
  TKVRExprToken* BooleanToken = PresentArgument(Token, 5);
  if (DateToken == nullptr && TimeToken == nullptr && DecimalToken == nullptr && BooleanToken == nullptr) {
    Result.Assign(Source);
    return;
  }
  const auto ArgumentOf = [](TKVRExprToken* Clause, int32_t Index) {
    return Clause == nullptr ? nullptr : PresentArgument(*Clause, Index);
  };
  // The positions matter below: 0 date, 1 time, 2 AM, 3 PM, 4 decimal character, 5 true text, 6
  // false text. AM and PM are arguments of the time clause, as the Boolean texts are of theirs.
  TKVRExprToken* const Texts[] = {DateToken,    TimeToken, ArgumentOf(TimeToken, 0), ArgumentOf(TimeToken, 1),
                                  DecimalToken, ArgumentOf(BooleanToken, 0), ArgumentOf(BooleanToken, 1)};
  // Every clause is computed before any is read, so that nothing evaluated later can change the
  // formats in use.
  for (TKVRExprToken* Text : Texts)
    if (Text != nullptr) EvaluateToken(*Text);
  // The texts of an absent clause are its defaults. Each text is read in place where it can be, into
  // a scratch text of its own otherwise.
  const auto TextOf = [this](TKVRExprToken* Text, size_t Scratch, std::u16string_view Default) {
    return Text == nullptr ? Default : ValueTextView(*Text->Value(), FCastTexts[Scratch]);
  };
  // The four views are in use together, so each has its own scratch slot; sharing one could let a
  // later text overwrite an earlier one.
  TKVRCastFormats& Formats =
      FCastFormats.Formats(TextOf(Texts[0], 0, u"yyyy-mm-dd"), TextOf(Texts[1], 1, u"hh:mm:ss.zzz"),
                           TextOf(Texts[2], 2, u"AM"), TextOf(Texts[3], 3, u"PM"));
  if (DecimalToken != nullptr) {
    const std::u16string_view DecimalText = TextOf(DecimalToken, 0, u".");
    // An empty DECIMAL CHAR keeps the full stop.
    if (!DecimalText.empty()) Formats.DecimalChar = DecimalText[0];
  }
  if (BooleanToken != nullptr) {
    Formats.TrueText = TextOf(Texts[5], 0, u"TRUE");
    Formats.FalseText = TextOf(Texts[6], 1, u"FALSE");
  }
  // The target type alone chooses the direction: character and CLOB targets are written with the
  // formats, and others are read from the source's text.
  if (Token.DataType() == dtCharacter || (Token.DataType() == dtLargeObject && Token.SubType() == subCLOB))
    WriteFormattedText(Source, SourceToken.DataType(), Formats, Result);
  else
    ReadFormattedText(Source, Token.DataType(), Formats, Result);
}

void TKVRExprEvaluator::EvaluateIn(TKVRExprToken& Token) {
  TKVRExprToken& Tested = *Token.ArgumentTokens(0);
  TKVRValue& X = EvaluatedValue(Tested);
  TKVRValue& Result = *Token.Value();
  if (X.AnyNull()) {
    Result.SetNull(true);
    return;
  }
  const int32_t Count = Token.NumArguments();
  // With no items after the tested operand nothing can match, so IN is false; EvaluateNotIn
  // answers true here.
  if (Count < 2) {
    Result.SetAsBoolean(false);
    return;
  }
  TKVRExprToken* First = Token.ArgumentTokens(1);
  if (First != nullptr && First->TokenType() == ttQUERY) {
    EvaluateToken(*First);
    EvaluateInQuery(Tested, Token.PartialLength(), *First, Token);
    return;
  }
  if (auto* List = dynamic_cast<TKVRInContainedValue*>(&Result)) {
    // The list is filled at the first evaluation and searched as it stands afterwards, so later
    // changes to the items go unseen. If every item was left out, it is still empty and the items
    // are evaluated again next time.
    if (List->NumValues() == 0) {
      for (int32_t I = 1; I < Count; ++I) {
        TKVRExprToken* Item = Token.ArgumentTokens(I);
        if (Item == nullptr) continue;
        TKVRValue& Value = EvaluatedValue(*Item);
        if (!Value.AnyNull() && !IsNaNValue(Value, Item->DataType())) List->AddValue(&Value);
      }
      List->SortValues();
    }
    Result.SetAsBoolean(List->FindValue(X));
    return;
  }
  bool Found = false;
  for (int32_t I = 1; I < Count && !Found; ++I) {
    TKVRExprToken* Item = Token.ArgumentTokens(I);
    if (Item == nullptr) continue;
    TKVRValue& Value = EvaluatedValue(*Item);
    // NULL items never match: 2 IN (1, NULL) ends as false. The loop stops at the first match,
    // leaving later items unevaluated.
    Found = !Value.AnyNull() && X.Compare(Value, Token.PartialLength(), false, Tested.Collation()) == 0;
  }
  Result.SetAsBoolean(Found);
}

void TKVRExprEvaluator::EvaluateNotIn(TKVRExprToken& Token) {
  TKVRExprToken& Tested = *Token.ArgumentTokens(0);
  TKVRValue& X = EvaluatedValue(Tested);
  TKVRValue& Result = *Token.Value();
  if (X.AnyNull()) {
    Result.SetNull(true);
    return;
  }
  const int32_t Count = Token.NumArguments();
  if (Count < 2) {
    Result.SetAsBoolean(true);
    return;
  }
  TKVRExprToken* First = Token.ArgumentTokens(1);
  if (First != nullptr && First->TokenType() == ttQUERY) {
    EvaluateToken(*First);
    EvaluateInQuery(Tested, Token.PartialLength(), *First, Token);
    // A hook that answered nothing leaves NULL, which the negation keeps.
    if (!Result.Null()) Result.SetAsBoolean(!Result.AsBoolean());
    return;
  }
  // This pass evaluates every item without stopping early, because the comparison loop below reads
  // the items' values without evaluating them again.
  bool AllNull = true;
  for (int32_t I = 1; I < Count; ++I) {
    TKVRExprToken* Item = Token.ArgumentTokens(I);
    if (Item != nullptr && !EvaluatedValue(*Item).AnyNull()) AllNull = false;
  }
  // A list holding nothing but NULLs gives false, whatever the tested value.
  if (AllNull) {
    Result.SetAsBoolean(false);
    return;
  }
  bool Outside = true;
  for (int32_t I = 1; I < Count && Outside; ++I) {
    TKVRExprToken* Item = Token.ArgumentTokens(I);
    if (Item == nullptr || Item->Value()->AnyNull()) continue;
    // One equal item settles the answer. For 5 NOT IN (1, NULL, 5), 1 differs, NULL is skipped and
    // 5 is equal, giving false; 2 NOT IN (1, NULL) gives true.
    Outside = X.Compare(*Item->Value(), Token.PartialLength(), false, Tested.Collation()) != 0;
  }
  Result.SetAsBoolean(Outside);
}

}  // namespace kvr
