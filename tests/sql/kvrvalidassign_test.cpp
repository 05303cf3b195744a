/*
 * Exercises the type rules of the SQL expression validator in two ways. The first test validates
 * source text against a required type and compares a dump of the outcome, so its errors carry
 * position 1:1. The second calls single validator methods on hand-built trees, whose errors read
 * 0:0, and checks either the error text or the type and length left on the node.
 */
#include <gtest/gtest.h>

#include "tests/sql/sql_trees.h"
#include "tests/sql/validate_fixture.h"

namespace kvr {
namespace {

using namespace sqltest;
using test::ValidateDump;

// Expected holds either the type text of the accepted expression or the complete error message, so
// a change in message wording also fails the row.
struct TAssignCase {
  int32_t TargetType;
  int32_t TargetSubType;
  std::u16string Value;
  std::string Expected;
};

// The whole expression must be assignable to the required type.
TEST(ValidateAssign, RequiredTypesAcceptOrRefuse) {
  // An accepted row shows the expression's own type, not the target: 5 against Interval Day stays
  // Integer. Subtypes matter too: i_month fits Year To Month but is refused for Year alone. The
  // last row passes 0 as target type, and the string is accepted.
  const TAssignCase Cases[] = {
      {dtDayTimeInterval, subDayToSecond, u"i_day", "Interval Day"},
      {dtDayTimeInterval, subDayToSecond, u"i_dayhour", "Interval Day To Hour"},
      {dtDayTimeInterval, subDayToSecond, u"i_hour",
       "error 1:1 Expected NULL, Interval Day, Interval Day To Hour, Interval Day To Minute, Interval Day To Second, "
       "or Interval Day To MSecond expression but instead found \"i_hour\""},
      {dtDayTimeInterval, subDay, u"5", "Integer"},
      {dtTimeStamp, 0, u"c_date", "Date"},
      {dtDate, 0, u"c_ts", "error 1:1 Expected NULL or Date expression but instead found \"c_ts\""},
      {dtLargeObject, subCLOB, u"c_varchar", "VarChar(20)"},
      {dtLargeObject, subBLOB, u"c_varchar", "error 1:1 Expected NULL expression but instead found \"c_varchar\""},
      {dtInteger, 0, u"'x'",
       "error 1:1 Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, Interval "
       "Day, Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression but instead found 'x'"},
      {dtInteger, 0, u"NULL", "none"},
      {dtBoolean, 0, u"c_int", "Integer"},
      {dtYearMonthInterval, subYearToMonth, u"i_month", "Interval Month"},
      {dtYearMonthInterval, subYear, u"i_month",
       "error 1:1 Expected NULL, SmallInt, Integer, BigInt, or Interval Year expression but instead found "
       "\"i_month\""},
      {0, 0, u"'x'", "VarChar(1)"},
  };
  for (const TAssignCase& Case : Cases)
    EXPECT_EQ(ValidateDump(Case.Value, Case.TargetType, Case.TargetSubType), Case.Expected)
        << Utf16ToUtf8(Case.Value) << " -> " << Case.TargetType << "/" << Case.TargetSubType;
}

// Turns a call into comparable text. Only EKVRException is caught; another exception type escapes
// and fails the test.
std::string Outcome(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const EKVRException& E) {
    return test::DescribeCompileError(E);
  }
  return "accepted";
}

TEST(ValidateAssign, DeclaredTypesResultListsAndCasts) {
  test::TCatalogExpr Holder(u"1");
  TKVRExprValidater& V = Holder.Validater;
  // The one validator is initialized here and then serves every direct call below, including those
  // made through the Cast lambda.
  V.Initialize(&Holder);
  auto VarChar0 = WithArgs(Node(ttDATATYPE), Int(u"0"));
  VarChar0->SetDataType(dtCharacter);
  EXPECT_EQ(Outcome([&] { V.ValidateDataType(VarChar0.get()); }),
            "error 0:0 Invalid expression 0 found, an invalid length was specified");
  // No length argument is attached to either GUID node, so the lengths checked below come from
  // ValidateDataType itself.
  auto Guid = Node(ttDATATYPE);
  Guid->SetDataType(dtCharacter);
  Guid->SetSubType(subGUID);
  V.ValidateDataType(Guid.get());
  EXPECT_EQ(Guid->Length(), 38);
  auto ByteGuid = Node(ttDATATYPE);
  ByteGuid->SetDataType(dtByte);
  ByteGuid->SetSubType(subGUID);
  V.ValidateDataType(ByteGuid.get());
  EXPECT_EQ(ByteGuid->Length(), 16);

  auto Nulls = Func(toCOALESCE, Null(), Null());
  EXPECT_EQ(Outcome([&] { V.SetResultExprsType(0, Nulls.get()); }),
            "error 0:0 Invalid expression NULL found, at least one of the result expressions must be non-NULL");
  // Lengths are set by hand to 5 and 10, independent of the literal texts. Mixing fixed and
  // variable character arguments must give the variable type with the larger length.
  auto Widen = Func(toCOALESCE, Const(u"abc", dtCharacter, subFixedLength), Str(u"x"));
  Widen->ArgumentTokens(0)->SetLength(5);
  Widen->ArgumentTokens(1)->SetLength(10);
  V.SetResultExprsType(0, Widen.get());
  EXPECT_EQ(test::TypeText(Widen.get()), "VarChar(10)");
  auto Numbers = Func(toCOALESCE, Const(u"1", dtSmallInt), Const(u"1.5", dtDecimal));
  V.SetResultExprsType(0, Numbers.get());
  EXPECT_EQ(test::TypeText(Numbers.get()), "Decimal");

  // Builds fresh nodes for each pair; a ToSub of 0 leaves the target's subtype unset.
  const auto Cast = [&](int32_t From, int32_t FromSub, int32_t To, int32_t ToSub) {
    auto Value = Const(u"v", From, FromSub);
    auto Target = Node(ttDATATYPE);
    Target->SetDataType(To);
    if (ToSub != 0) Target->SetSubType(ToSub);
    return Outcome([&] { V.CheckCast(Value.get(), Target.get()); });
  };
  EXPECT_EQ(Cast(dtDate, 0, dtTime, 0), "error 0:0 Expected Char, VarChar, Byte, VarByte, Time, or Timestamp expression but instead found DATE 'v'");
  EXPECT_EQ(Cast(dtTimeStamp, 0, dtTime, 0), "accepted");
  // An integer casts to a single-field interval such as Hour but not to Day To Hour. EXPECT_NE
  // checks only that the cast is refused, leaving the message open.
  EXPECT_NE(Cast(dtInteger, 0, dtDayTimeInterval, subDayToHour), "accepted");
  EXPECT_EQ(Cast(dtInteger, 0, dtDayTimeInterval, subHour), "accepted");
  EXPECT_NE(Cast(dtCharacter, subGUID, dtInteger, 0), "accepted");
  EXPECT_EQ(Cast(dtCharacter, subGUID, dtByte, 0), "accepted");
}

}  // namespace
}  // namespace kvr
