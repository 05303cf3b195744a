// CAST and IN trees: plain and formatted casts in both directions, the truth tables of IN and NOT IN
// with NULLs, the sorted list of an IN over constants and parameters (built once, searched by halving,
// rebuilt after a reset), the walked list that stops at the first match, subqueries, and lists holding
// values that are not a number.
#include <gtest/gtest.h>

#include <limits>

#include "engine/base/kvrerror.h"
#include "engine/values/kvrcast.h"
#include "tests/values/expr_builder.h"

namespace kvr {
namespace {

using namespace kvr::test;

constexpr int32_t IgnoreCase = 1 << 20;

TValuePtr None() { return nullptr; }
TToken Query() { return NewToken(ttQUERY, toNONE, dtInteger); }

std::vector<TToken> List(TToken Tested, std::vector<TToken> Items) {
  std::vector<TToken> Arguments;
  Arguments.push_back(std::move(Tested));
  for (TToken& Item : Items) Arguments.push_back(std::move(Item));
  return Arguments;
}
TToken In(TToken Tested, std::vector<TToken> Items) { return Ext(toIN, List(std::move(Tested), std::move(Items))); }
TToken NotIn(TToken Tested, std::vector<TToken> Items) { return Ext(toNOTIN, List(std::move(Tested), std::move(Items))); }
TToken RefInt(int32_t I) { return Ref(Int(I)); }

TEST(ExprIn, TruthTables) {
  RunTreeCases({
      {"InFound", [] { return In(IntC(3), Args(IntC(1), IntC(2), IntC(3))); }, [] { return Bool(true); }},
      {"InMissing", [] { return In(IntC(4), Args(IntC(1), IntC(2), IntC(3))); }, [] { return Bool(false); }},
      {"NullIn", [] { return In(NullC(), Args(IntC(1), IntC(2))); }, None},
      {"InWithNullMissing", [] { return In(IntC(4), Args(IntC(1), NullC())); }, [] { return Bool(false); }},
      {"InWithNullFound", [] { return In(IntC(1), Args(IntC(1), NullC())); }, [] { return Bool(true); }},
      {"InEmpty", [] { return In(IntC(1), Args()); }, [] { return Bool(false); }},
      {"NotInMissing", [] { return NotIn(IntC(4), Args(IntC(1), IntC(2))); }, [] { return Bool(true); }},
      {"NotInFound", [] { return NotIn(IntC(1), Args(IntC(1), IntC(2))); }, [] { return Bool(false); }},
      {"NotInOnlyNull", [] { return NotIn(IntC(4), Args(NullC())); }, [] { return Bool(false); }},
      {"NotInWithNull", [] { return NotIn(IntC(4), Args(IntC(1), NullC())); }, [] { return Bool(true); }},
      {"NullNotIn", [] { return NotIn(NullC(), Args(IntC(1))); }, None},
      {"NotInEmpty", [] { return NotIn(IntC(1), Args()); }, [] { return Bool(true); }},
      // The same over column references, which are walked instead of sorted.
      {"WalkedFound", [] { return In(RefInt(3), Args(RefInt(1), RefInt(3))); }, [] { return Bool(true); }},
      {"WalkedMissing", [] { return In(RefInt(4), Args(RefInt(1), Ref(NullOf(dtInteger)))); }, [] { return Bool(false); }},
      {"NullWalked", [] { return In(Ref(NullOf(dtInteger)), Args(RefInt(1))); }, None},
      // Text under the tested value's case-insensitive collation, sorted and walked.
      {"SortedIgnoringCase", [] { return In(StrC(u"ABC", IgnoreCase), Args(StrC(u"xyz"), StrC(u"abc"))); },
       [] { return Bool(true); }},
      {"WalkedIgnoringCase", [] { return In(StrC(u"ABC", IgnoreCase), Args(Ref(Text(u"xyz")), Ref(Text(u"abc")))); },
       [] { return Bool(true); }},
      {"SortedCaseSensitive", [] { return In(StrC(u"ABC"), Args(StrC(u"xyz"), StrC(u"abc"))); },
       [] { return Bool(false); }},
      {"RowValues",
       [] { return In(RowValue(Args(IntC(1), IntC(2))), Args(RowValue(Args(IntC(1), IntC(3))), RowValue(Args(IntC(1), IntC(2))))); },
       [] { return Bool(true); }},
      {"RowValueWithNull", [] { return In(RowValue(Args(IntC(1), NullC())), Args(RowValue(Args(IntC(1), IntC(2))))); },
       None},
  });
}

TEST(ExprIn, ValueClassFollowsTheList) {
  struct TCase {
    const char* Name;
    std::function<TToken()> Build;
    bool Sorted;
  };
  const TCase Cases[] = {
      {"Constants", [] { return In(IntC(1), Args(IntC(1), IntC(2))); }, true},
      {"Empty", [] { return In(IntC(1), Args()); }, true},
      {"ColumnItem", [] { return In(IntC(1), Args(IntC(1), RefInt(2))); }, false},
      {"ItemOfAnotherType", [] { return In(IntC(1), Args(IntC(1), FltC(u"2.5"))); }, false},
      {"Subquery", [] { return In(IntC(1), Args(Query())); }, false},
      {"NotIn", [] { return NotIn(IntC(1), Args(IntC(1), IntC(2))); }, false},
  };
  for (const TCase& C : Cases) {
    TRecordingEvaluator Evaluator;
    TToken Root = C.Build();
    Evaluator.Evaluate(Root.get());
    EXPECT_EQ(dynamic_cast<TKVRInContainedValue*>(Root->Value()) != nullptr, C.Sorted) << C.Name;
  }
}

TEST(ExprIn, ListOfConstantsIsSortedOnceThenSearchedByHalving) {
  int32_t Compares = 0;
  TRecordingEvaluator Evaluator;
  Evaluator.ConstantCompares = &Compares;
  TValuePtr Tested = Int(0);
  TKVRValue* Current = Tested.get();
  std::vector<TToken> Items;
  // 1,000 constants in a scrambled order: 0, 7, 14, ... modulo 1,000 (7 is prime to 1,000).
  for (int32_t I = 0; I < 1000; ++I) Items.push_back(IntC((I * 7) % 1000 * 2));
  TToken Root = In(Ref(std::move(Tested)), std::move(Items));
  Evaluator.Evaluate(Root.get());
  auto* List = dynamic_cast<TKVRInContainedValue*>(Root->Value());
  ASSERT_NE(List, nullptr);
  EXPECT_EQ(List->NumValues(), 1000);
  const int32_t Created = Evaluator.ValuesCreated;
  for (int32_t Probe = -1; Probe < 2001; Probe += 3) {
    Current->SetAsInteger(Probe);
    Compares = 0;
    // Even numbers 0 to 1998 are in the list.
    EXPECT_EQ(EvaluateTree(Evaluator, *Root).AsBoolean(), Probe >= 0 && Probe <= 1998 && Probe % 2 == 0) << Probe;
    // A search by halving of 1,000 values takes at most 10 comparisons.
    EXPECT_LE(Compares, 10) << Probe;
  }
  EXPECT_EQ(Evaluator.ValuesCreated, Created);
  EXPECT_EQ(List->NumValues(), 1000);
}

TEST(ExprIn, ParameterListIsRebuiltAfterReset) {
  TRecordingEvaluator Evaluator;
  TValuePtr First = Int(1);
  TValuePtr Second = Int(2);
  Evaluator.Parameters = {First.get(), Second.get()};
  TToken Root = In(IntC(5), Args(Param(0, dtInteger), Param(1, dtInteger)));
  EXPECT_FALSE(EvaluateTree(Evaluator, *Root).AsBoolean());
  ASSERT_NE(dynamic_cast<TKVRInContainedValue*>(Root->Value()), nullptr);
  // The list was sorted with the old parameters; a reset builds it from the current ones.
  Second->SetAsInteger(5);
  Evaluator.Reset(Root.get());
  EXPECT_TRUE(EvaluateTree(Evaluator, *Root).AsBoolean());
  // NULL parameters never match and leave the list empty, so it is built again at each evaluation.
  First->SetNull(true);
  Second->SetNull(true);
  Evaluator.Reset(Root.get());
  EXPECT_FALSE(EvaluateTree(Evaluator, *Root).AsBoolean());
  Second->SetAsInteger(5);
  EXPECT_TRUE(EvaluateTree(Evaluator, *Root).AsBoolean());
}

TEST(ExprIn, WalkedListStopsAtTheFirstMatch) {
  TRecordingEvaluator Evaluator;
  TToken Root = In(IntC(2), Args(RefInt(1), RefInt(2), Query()));
  EXPECT_TRUE(EvaluateTree(Evaluator, *Root).AsBoolean());
  EXPECT_TRUE(Evaluator.Calls.empty());
  // NOT IN evaluates the whole list.
  TToken Negated = NotIn(IntC(2), Args(RefInt(2), Query()));
  EXPECT_FALSE(EvaluateTree(Evaluator, *Negated).AsBoolean());
  EXPECT_EQ(Evaluator.Calls, std::vector<std::string>{"Query"});
}

TEST(ExprIn, SubqueriesGoThroughTheHook) {
  for (bool Answer : {true, false}) {
    TRecordingEvaluator Evaluator;
    Evaluator.QueryAnswer = Answer;
    TToken Positive = In(IntC(1), Args(Query()));
    Positive->SetPartialLength(4);
    EXPECT_EQ(EvaluateTree(Evaluator, *Positive).AsBoolean(), Answer);
    TToken Negative = NotIn(IntC(1), Args(Query()));
    EXPECT_EQ(EvaluateTree(Evaluator, *Negative).AsBoolean(), !Answer);
    EXPECT_EQ(Evaluator.Calls, (std::vector<std::string>{"Query", "InQuery/4", "Query", "InQuery/0"}));
  }
  // Without a subquery hook both answer NULL.
  TKVRExprEvaluator Base(csUnicode);
  TToken BaseIn = In(IntC(1), Args(Query()));
  EXPECT_TRUE(EvaluateTree(Base, *BaseIn).Null());
  TToken BaseNotIn = NotIn(IntC(1), Args(Query()));
  EXPECT_TRUE(EvaluateTree(Base, *BaseNotIn).Null());
  // A NULL tested value runs no subquery.
  TRecordingEvaluator Evaluator;
  TToken Root = In(NullC(), Args(Query()));
  EXPECT_TRUE(EvaluateTree(Evaluator, *Root).Null());
  EXPECT_TRUE(Evaluator.Calls.empty());
}

TEST(ExprIn, ValuesThatAreNotANumberNeitherMatchNorDisturbTheSearch) {
  TKVRExprEvaluator Evaluator(csUnicode);
  std::vector<TToken> Items;
  for (int32_t I = 0; I < 200; ++I) Items.push_back(I % 3 == 0 ? FltC(u"NAN") : FltC(std::u16string(IntegerToStr(I))));
  TValuePtr Tested = Flt(0);
  TKVRValue* Current = Tested.get();
  TToken Root = In(Ref(std::move(Tested)), std::move(Items));
  for (int32_t I = 0; I < 200; ++I) {
    Current->SetAsDouble(I);
    EXPECT_EQ(EvaluateTree(Evaluator, *Root).AsBoolean(), I % 3 != 0) << I;
  }
  Current->SetAsDouble(std::numeric_limits<double>::quiet_NaN());
  EXPECT_FALSE(EvaluateTree(Evaluator, *Root).AsBoolean());
  TToken Negated = NotIn(FltC(u"NAN"), Args(FltC(u"NAN"), FltC(u"1")));
  EXPECT_TRUE(EvaluateTree(Evaluator, *Negated).AsBoolean());
}

// Items of other types than the tested value: the sorted list of constants must answer as the walked
// list does, which compares the tested value with each item in the tested value's type (an index
// walk over the tested column compares the same way).
TEST(ExprIn, MixedTypesAnswerTheSameSortedAndWalked) {
  struct TItem {
    int32_t DataType;
    std::u16string Text;  // u"NULL" for a NULL item
  };
  struct TCase {
    const char* Name;
    TItem Tested;
    std::vector<TItem> Items;
    bool In;  // the answer of IN; NOT IN answers its opposite (every list has an item with a value)
  };
  const TCase Cases[] = {
      // A Decimal compares a Float at its own four places: 3.00001 is 3.
      {"DecimalAgainstFloats", {dtDecimal, u"3"}, {{dtFloat, u"3.00001"}, {dtFloat, u"2.5"}, {dtFloat, u"NULL"}}, true},
      // A Float compares a Decimal as the double it is: 3.00001 is not 3.
      {"FloatAgainstDecimals", {dtFloat, u"3.00001"}, {{dtDecimal, u"3"}, {dtDecimal, u"1"}, {dtDecimal, u"NULL"}}, false},
      {"FloatAgainstMixed", {dtFloat, u"3.00001"}, {{dtDecimal, u"3"}, {dtInteger, u"7"}, {dtFloat, u"3.00001"}}, true},
      {"IntegerAgainstFractions", {dtInteger, u"2"}, {{dtFloat, u"2.5"}, {dtDecimal, u"1.5"}, {dtInteger, u"NULL"}}, false},
      {"IntegerAgainstWholeDecimal", {dtInteger, u"3"}, {{dtDecimal, u"3"}, {dtFloat, u"9.5"}, {dtInteger, u"NULL"}}, true},
      {"DecimalAgainstMixed", {dtDecimal, u"2.5"}, {{dtInteger, u"2"}, {dtFloat, u"2.50001"}, {dtBigInt, u"3"}}, true},
      {"BigIntAgainstFloat", {dtBigInt, u"9007199254740993"}, {{dtFloat, u"9007199254740992"}, {dtInteger, u"1"}}, true},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const auto Constant = [](const TItem& Item) {
      return Item.Text == u"NULL" ? NullC(Item.DataType) : Const(Item.DataType, Item.Text, 0, 0, Item.DataType == dtDecimal ? 4 : 0);
    };
    // A column holding the constant's value: the walked form.
    const auto Column = [&](const TItem& Item) {
      TKVRExprEvaluator Reader(csUnicode);
      TToken Made = Constant(Item);
      TValuePtr Value = Typed(Item.DataType, 0, 0, Item.DataType == dtDecimal ? 4 : 0);
      Value->Assign(EvaluateTree(Reader, *Made));
      return Ref(std::move(Value));
    };
    const auto Build = [&](TKVRTokenOperator Operator, bool Sorted) {
      std::vector<TToken> Items;
      for (const TItem& Item : C.Items) Items.push_back(Sorted ? Constant(Item) : Column(Item));
      TToken Tested = Sorted ? Constant(C.Tested) : Column(C.Tested);
      return Ext(Operator, List(std::move(Tested), std::move(Items)));
    };
    for (bool Sorted : {true, false}) {
      SCOPED_TRACE(Sorted ? "sorted" : "walked");
      TKVRExprEvaluator Evaluator(csUnicode);
      TToken Positive = Build(toIN, Sorted);
      TKVRValue& InAnswer = EvaluateTree(Evaluator, *Positive);
      ASSERT_FALSE(InAnswer.Null());
      EXPECT_EQ(InAnswer.AsBoolean(), C.In);
      TToken Negative = Build(toNOTIN, Sorted);
      TKVRValue& NotInAnswer = EvaluateTree(Evaluator, *Negative);
      ASSERT_FALSE(NotInAnswer.Null());
      EXPECT_EQ(NotInAnswer.AsBoolean(), !C.In);
    }
  }
}

TEST(ExprCast, PlainAndFormatted) {
  const auto Y = [] { return StrC(u"Y"); };
  const auto N = [] { return StrC(u"N"); };
  RunTreeCases({
      {"IntegerToText", [] { return Cast(IntC(12), dtCharacter, subVarLength, 10); }, [] { return Text(u"12"); }},
      // A cast to a shorter type cuts the text without an error.
      {"TextCutToLength", [] { return Cast(StrC(u"abcdef"), dtCharacter, subVarLength, 3); }, [] { return Text(u"abc"); }},
      {"TextToInteger", [] { return Cast(StrC(u"42"), dtInteger); }, [] { return Int(42); }},
      {"NullStaysNull", [] { return Cast(NullC(), dtCharacter, subVarLength, 5); }, None},
      {"DateWithFormat",
       [] { return Cast(Ref(DateOf(2024, 12, 31)), dtCharacter, subVarLength, 20, 0, {.DateFormat = StrC(u"dd/mm/yyyy")}); },
       [] { return Text(u"31/12/2024"); }},
      {"TextToDateWithFormat", [] { return Cast(StrC(u"31/12/2024"), dtDate, 0, 0, 0, {.DateFormat = StrC(u"dd/mm/yyyy")}); },
       [] { return DateOf(2024, 12, 31); }},
      {"BooleanToWord",
       [=] { return Cast(BoolC(true), dtCharacter, subVarLength, 5, 0, {.BooleanTexts = Clause(Args(Y(), N()))}); },
       [] { return Text(u"Y"); }},
      {"WordToBoolean",
       [=] { return Cast(StrC(u"y"), dtBoolean, 0, 0, 0, {.BooleanTexts = Clause(Args(Y(), N()))}); },
       [] { return Bool(true); }},
      {"OtherWordToBoolean",
       [=] { return Cast(StrC(u"N  "), dtBoolean, 0, 0, 0, {.BooleanTexts = Clause(Args(Y(), N()))}); },
       [] { return Bool(false); }},
      {"DefaultBooleanWords", [] { return Cast(BoolC(false), dtCharacter, subVarLength, 5, 0, {.DecimalChar = StrC(u".")}); },
       [] { return Text(u"FALSE"); }},
      {"FloatWithDecimalComma", [] { return Cast(FltC(u"1.5"), dtCharacter, subVarLength, 10, 0, {.DecimalChar = StrC(u",")}); },
       [] { return Text(u"1,5"); }},
      {"DecimalWithDecimalComma",
       [] { return Cast(DecC(u"2.25"), dtCharacter, subVarLength, 10, 0, {.DecimalChar = StrC(u",")}); },
       [] { return Text(u"2,25"); }},
      {"TextToDecimalWithComma", [] { return Cast(StrC(u"1,25"), dtDecimal, 0, 0, 2, {.DecimalChar = StrC(u",")}); },
       [] { return Dec(12500, 2); }},
      {"TextToFloatWithComma", [] { return Cast(StrC(u"2,5"), dtFloat, 0, 0, 0, {.DecimalChar = StrC(u",")}); },
       [] { return Flt(2.5); }},
      // An empty DECIMAL CHAR keeps the full stop.
      {"EmptyDecimalChar", [] { return Cast(StrC(u"2.5"), dtFloat, 0, 0, 0, {.DecimalChar = StrC(u"")}); },
       [] { return Flt(2.5); }},
      {"TimeWithAmPm",
       [] {
         auto Format = WithArgs(StrC(u"hh:mm n"), Args(StrC(u"am"), StrC(u"pm")));
         return Cast(Ref(TimeOf(13 * 3600000 + 5 * 60000)), dtCharacter, subVarLength, 20, 0, {.TimeFormat = std::move(Format)});
       },
       [] { return Text(u"01:05 pm"); }},
      {"TextToTimeWithAmPm",
       [] {
         auto Format = WithArgs(StrC(u"hh:mm n"), Args(StrC(u"am"), StrC(u"pm")));
         return Cast(StrC(u"01:05 PM"), dtTime, 0, 0, 0, {.TimeFormat = std::move(Format)});
       },
       [] { return TimeOf(13 * 3600000 + 5 * 60000); }},
      {"TimeStampBothFormats",
       [] {
         const int64_t Stamp = int64_t{DayNumber(2024, 2, 29)} * 86400000 + 7 * 3600000 + 8 * 60000;
         return Cast(Ref(StampOf(Stamp)), dtCharacter, subVarLength, 30, 0, {.DateFormat = StrC(u"d.m.yy"), .TimeFormat = StrC(u"h:mm")});
       },
       [] { return Text(u"29.2.24 7:08"); }},
      {"TextToTimeStamp", [] { return Cast(StrC(u"2024-02-29 07:08:09.010"), dtTimeStamp, 0, 0, 0, {.DecimalChar = StrC(u".")}); },
       [] { return StampOf(int64_t{DayNumber(2024, 2, 29)} * 86400000 + 7 * 3600000 + 8 * 60000 + 9010); }},
  });
}

TEST(ExprCast, NullSkipsTheFormats) {
  TRecordingEvaluator Evaluator;
  TToken Root = Cast(NullC(), dtCharacter, subVarLength, 10, 0, {.DateFormat = Query(), .TimeFormat = Query(), .DecimalChar = Query(), .BooleanTexts = Clause(Args(Query(), Query()))});
  EXPECT_TRUE(EvaluateTree(Evaluator, *Root).Null());
  EXPECT_TRUE(Evaluator.Calls.empty());
}

TEST(ExprCast, UnreadableTextRaisesEveryTime) {
  TKVRExprEvaluator Evaluator(csUnicode);
  TValuePtr Source = Text(u"31/12/2024");
  TKVRValue* Row = Source.get();
  TToken Root = Cast(Ref(std::move(Source)), dtDate, 0, 0, 0, {.DateFormat = StrC(u"dd/mm/yyyy")});
  EXPECT_EQ(EvaluateTree(Evaluator, *Root).AsDate(), DayNumber(2024, 12, 31));
  // The next row's text cannot be read: an error, never the earlier row's date.
  for (const char16_t* Bad : {u"31/13/2024", u"garbage"}) {
    Row->SetAsString(Bad);
    try {
      Evaluator.Evaluate(Root.get());
      ADD_FAILURE() << Utf8(Bad) << " gave " << Utf8(ResultText(*Root->Value()));
    } catch (const EKVRException& E) {
      EXPECT_EQ(E.ErrorCode(), KVR_ERROR_VALUE);
      EXPECT_EQ(Utf8(E.ErrorMsg()), Utf8(ValueError(Bad, u"A conversion error occurred with the value " + std::u16string(Bad))));
    }
  }
  // A plain CAST raises the conversion error of the value classes.
  TToken Plain = Cast(StrC(u"x"), dtInteger);
  EXPECT_THROW(Evaluator.Evaluate(Plain.get()), EKVRException);
  // A format text that is no format raises error 1400.
  TToken BadFormat = Cast(StrC(u"1"), dtDate, 0, 0, 0, {.DateFormat = StrC(u"qq")});
  try {
    Evaluator.Evaluate(BadFormat.get());
    ADD_FAILURE() << "no error";
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), KVR_ERROR_FORMAT_STRING);
  }
}

// Formats that change from row to row (parameters) are read anew; a bad one raises and the next good
// one works.
TEST(ExprCast, FormatsFollowTheirTexts) {
  TKVRExprEvaluator Evaluator(csUnicode);
  TValuePtr FormatValue = Text(u"dd/mm/yyyy");
  TKVRValue* Format = FormatValue.get();
  TValuePtr TrueValue = Text(u"Y");
  TKVRValue* TrueText = TrueValue.get();
  TToken Dates = Cast(Ref(DateOf(2024, 12, 31)), dtCharacter, subVarLength, 20, 0, {.DateFormat = Ref(std::move(FormatValue))});
  TToken Words = Cast(BoolC(true), dtCharacter, subVarLength, 5, 0,
                      {.BooleanTexts = Clause(Args(Ref(std::move(TrueValue)), StrC(u"N")))});
  struct TRow {
    const char16_t* Format;
    const char16_t* True;
    const char* Date;  // nullptr: the format raises
    const char* Word;
  };
  const TRow Rows[] = {
      {u"dd/mm/yyyy", u"Y", "31/12/2024", "Y"},
      {u"yyyy.mm.dd", u"Yes", "2024.12.31", "Yes"},
      {u"qq", u"J", nullptr, "J"},
      {u"m-d-yy", u"Y", "12-31-24", "Y"},
  };
  for (const TRow& R : Rows) {
    Format->SetAsString(R.Format);
    TrueText->SetAsString(R.True);
    if (R.Date == nullptr)
      EXPECT_THROW(Evaluator.Evaluate(Dates.get()), EKVRException) << Utf8(R.Format);
    else
      EXPECT_EQ(Utf8(EvaluateTree(Evaluator, *Dates).AsString()), R.Date);
    // The Boolean texts never linger from another CAST or row.
    EXPECT_EQ(Utf8(EvaluateTree(Evaluator, *Words).AsString()), R.Word);
  }
}

TEST(ExprCast, ValueKeepsItsLength) {
  TKVRExprEvaluator Evaluator(csUnicode);
  TToken WithLength = Cast(StrC(u"abcdef"), dtCharacter, subVarLength, 3);
  Evaluator.Evaluate(WithLength.get());
  auto* Value = dynamic_cast<TKVRCastContainedValue*>(WithLength->Value());
  ASSERT_NE(Value, nullptr);
  EXPECT_EQ(Value->DefinedLength(), 3);
  EXPECT_FALSE(Value->RaiseTruncationErrors());
  TToken WithoutLength = Cast(StrC(u"12"), dtInteger);
  Evaluator.Evaluate(WithoutLength.get());
  EXPECT_EQ(dynamic_cast<TKVRCastContainedValue*>(WithoutLength->Value()), nullptr);
}

}  // namespace
}  // namespace kvr
