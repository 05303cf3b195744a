/*
 * Checks the two places where components and engine meet. CallEngine runs a piece of engine work
 * and translates what it throws into the components' own errors. The parameter functions carry
 * types and values between TParams on the component side and TKVRParamValues on the engine side,
 * matching them by position. No engine is opened; the tests work on objects in memory, mostly
 * through tables of cases.
 */
#include "engine/components/kvrcomperror.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "engine/base/kvrcommon.h"
#include "engine/values/kvrparam.h"
#include "engine/values/kvrtype.h"
#include "platform/rtl/rtlexcept.h"
#include "tests/components/kvr_test_text.h"
#include "platform/rtl/rtlvarconv.h"

namespace kvr {
namespace {


// An engine exception keeps its code, line and column; any other exception gets 9999. A null owner
// is allowed.
TEST(ComponentError, CarriesTheEngineErrorOrNineThousandNineHundredNinetyNine) {
  // Message is the full text, ErrorMsg the text without the code prefix. The two differ only for
  // 1005 and 700: codes 0 and 12000 are carried along, but their message gets no "Kestrel Error"
  // prefix.
  struct Case {
    std::function<void()> Raise;
    int32_t Code;
    std::string Message, ErrorMsg;
    int32_t Line, Column;
  };
  const Case Cases[] = {
      {[] { throw EKVRException(1005, u"Cannot lock the row in the table Orders"); }, 1005,
       "Kestrel Error #1005 Cannot lock the row in the table Orders", "Cannot lock the row in the table Orders", 0, 0},
      {[] { throw EKVRException(700, u"Expected FROM", 3, 14); }, 700, "Kestrel Error #700 Expected FROM",
       "Expected FROM", 3, 14},
      {[] { throw EKVRException(0, u"No code"); }, 0, "No code", "No code", 0, 0},
      {[] { throw EKVRException(12000, u"Past the range"); }, 12000, "Past the range", "Past the range", 0, 0},
      {[] { throw std::runtime_error("disk full"); }, 9999, "disk full", "disk full", 0, 0},
      {[] { throw EConvertError(u"'x' is not a valid integer value"); }, 9999, "'x' is not a valid integer value",
       "'x' is not a valid integer value", 0, 0},
  };
  for (const Case& C : Cases) {
    try {
      CallEngine(nullptr, C.Raise);
      ADD_FAILURE() << "nothing raised for " << C.Message;
    } catch (const EKVRError& E) {
      EXPECT_EQ(E.ErrorCode(), C.Code);
      EXPECT_EQ(U8(E.Message()), C.Message);
      EXPECT_EQ(U8(E.ErrorMsg()), C.ErrorMsg);
      EXPECT_EQ(E.ErrorLine(), C.Line);
      EXPECT_EQ(E.ErrorColumn(), C.Column);
    }
  }
}

// The owner's name travels with the error, so a handler can tell which component failed.
TEST(ComponentError, NamesTheComponentAndTurnsTheEngineAbortIntoTheSilentAbort) {
  TComponent Owner(nullptr);
  Owner.SetName(u"OrdersQuery");
  try {
    CallEngine(&Owner, [] { throw EKVRException(1005, u"Cannot lock the row in the table Orders"); });
    ADD_FAILURE();
  } catch (const EKVRError& E) {
    EXPECT_EQ(U8(E.ComponentName()), "OrdersQuery");
  }
  // An engine abort must arrive as EAbort and not as an EKVRError, so that handlers for real
  // errors do not report it.
  EXPECT_THROW(CallEngine(&Owner, [] { RaiseAbort(u"stopped"); }), EAbort);
  // The components' own checks keep their text and type.
  try {
    CallEngine(&Owner, [] { throw EDatabaseError(u"Cannot perform this operation on a closed database"); });
    ADD_FAILURE();
  } catch (const EKVRError&) {
    // This handler stands before the one for EDatabaseError so that a wrapped error is reported as
    // a failure and not accepted by the more general check.
    ADD_FAILURE() << "wrapped twice";
  } catch (const EDatabaseError& E) {
    EXPECT_EQ(U8(E.Message()), "Cannot perform this operation on a closed database");
  }
  // The result of the call passes through unchanged.
  EXPECT_EQ(CallEngine(&Owner, [] { return 42; }), 42);
  try {
    RaiseConvertError(u"Invalid SQL-formatted float string");
  } catch (const EConvertError& E) {
    EXPECT_EQ(U8(E.Message()), "Invalid SQL-formatted float string");
  }
}

// Each field type, the engine type and subtype it sends, and the field type that comes back from an
// ANSI and from a Unicode engine value of that type.
TEST(ParamExchange, FieldTypesRoundTripThroughEngineTypes) {
  // The way back can lose detail. ftWord, for instance, goes out as dtInteger and returns as
  // ftInteger, and ftCurrency returns as ftFloat. The subtype keeps apart field types that share
  // an engine type: ftString and ftFixedChar are both dtCharacter, with 0 and 130. Field types
  // without an engine counterpart, such as ftSingle, go out as dtNone and come back as ftUnknown.
  struct Case {
    TFieldType Field;
    int32_t DataType, SubType;
    TFieldType AnsiBack, UnicodeBack;
  };
  const Case Cases[] = {
      {ftString, dtCharacter, 0, ftString, ftWideString},
      {ftWideString, dtCharacter, 0, ftString, ftWideString},
      {ftFixedChar, dtCharacter, 130, ftFixedChar, ftFixedWideChar},
      {ftFixedWideChar, dtCharacter, 130, ftFixedChar, ftFixedWideChar},
      {ftGuid, dtCharacter, 140, ftGuid, ftWideString},
      {ftSmallint, dtSmallInt, 0, ftSmallint, ftSmallint},
      {ftInteger, dtInteger, 0, ftInteger, ftInteger},
      {ftWord, dtInteger, 0, ftInteger, ftInteger},
      {ftAutoInc, dtInteger, 0, ftInteger, ftInteger},
      {ftBoolean, dtBoolean, 0, ftBoolean, ftBoolean},
      {ftFloat, dtFloat, 0, ftFloat, ftFloat},
      {ftCurrency, dtFloat, 0, ftFloat, ftFloat},
      {ftBCD, dtDecimal, 0, ftBCD, ftBCD},
      {ftDate, dtDate, 0, ftDate, ftDate},
      {ftTime, dtTime, 0, ftTime, ftTime},
      {ftDateTime, dtTimeStamp, 0, ftDateTime, ftDateTime},
      {ftBytes, dtByte, 130, ftBytes, ftBytes},
      {ftVarBytes, dtByte, 0, ftVarBytes, ftVarBytes},
      {ftBlob, dtLargeObject, 0, ftBlob, ftBlob},
      {ftGraphic, dtLargeObject, 0, ftBlob, ftBlob},
      {ftTypedBinary, dtLargeObject, 0, ftBlob, ftBlob},
      {ftMemo, dtLargeObject, 150, ftMemo, ftWideMemo},
      {ftWideMemo, dtLargeObject, 150, ftMemo, ftWideMemo},
      {ftLargeint, dtBigInt, 0, ftLargeint, ftLargeint},
      {ftUnknown, dtNone, 0, ftUnknown, ftUnknown},
      {ftTimeStamp, dtNone, 0, ftUnknown, ftUnknown},
      {ftSingle, dtNone, 0, ftUnknown, ftUnknown},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(FieldTypeToDataType(C.Field), C.DataType) << int(C.Field);
    EXPECT_EQ(FieldTypeToSubType(C.Field), C.SubType) << int(C.Field);
    // Fed from the table and not from the results above, so an error in one direction does not
    // hide or cause one in the other.
    EXPECT_EQ(DataTypeToFieldType(C.DataType, C.SubType, csAnsi), C.AnsiBack) << int(C.Field);
    EXPECT_EQ(DataTypeToFieldType(C.DataType, C.SubType, csUnicode), C.UnicodeBack) << int(C.Field);
  }
  // Engine types with no field type of their own.
  EXPECT_EQ(DataTypeToFieldType(dtYearMonthInterval, 6, csUnicode), ftInteger);
  EXPECT_EQ(DataTypeToFieldType(dtDayTimeInterval, 248, csAnsi), ftLargeint);
  // A GUID held as bytes stays ftGuid under Unicode, unlike one held as characters, which becomes
  // ftWideString in the table above.
  EXPECT_EQ(DataTypeToFieldType(dtByte, 140, csUnicode), ftGuid);
  EXPECT_EQ(DataTypeToFieldType(15, 0, csUnicode), ftUnknown);
  // Kinds 1 to 4 keep their number; anything outside, such as -1 or 5, becomes 0, the unknown
  // parameter type.
  for (int32_t Kind : {-1, 0, 1, 2, 3, 4, 5})
    EXPECT_EQ(int(EngineToParamType(Kind)), (Kind >= 1 && Kind <= 4) ? Kind : 0);
}

// CreateNew puts the value into the list before it is filled, so the list keeps it and callers
// must not free the returned pointer.
TKVRParamValue* AddValue(TKVRParamValues& Values, std::u16string_view Name, int32_t Kind, int32_t DataType,
                         int32_t SubType = 0, int32_t Scale = 0) {
  TKVRParamValue* Value = Values.CreateNew();
  Value->SetName(Name);
  Value->SetParamType(Kind);
  Value->SetDataType(DataType);
  Value->SetSubType(SubType);
  Value->SetScale(Scale);
  return Value;
}

// The same engine value gives two field types, depending on the function. MergeParamsFromValues
// yields ftWideString for a Unicode GUID, LoadParamsFromValues yields ftGuid. The second call also
// replaces the parameter left by the first, so the count stays 1.
TEST(ParamExchange, UnicodeGuidIsTextToDataSetsAndGuidToServerProcedures) {
  TKVRParamValues Values(csUnicode);
  AddValue(Values, u"ID", ptInput, dtCharacter, subGUID);
  TParams Params;
  MergeParamsFromValues(Params, Values);
  ASSERT_EQ(Params.Count(), 1);
  EXPECT_EQ(Params.Items(0)->DataType(), ftWideString);
  LoadParamsFromValues(Params, Values);
  ASSERT_EQ(Params.Count(), 1);
  EXPECT_EQ(Params.Items(0)->DataType(), ftGuid);
  EXPECT_EQ(U8(Params.Items(0)->Name()), "ID");
}

// For decimals the Size of a parameter holds the number of decimal places, not a length: scale 3
// arrives as Size 3, and Size 2 leaves as scale 2.
TEST(ParamExchange, DecimalSizeIsItsScaleBothWays) {
  TKVRParamValues Values(csUnicode);
  AddValue(Values, u"Amount", ptInputOutput, dtDecimal, 0, 3);
  TParams Params;
  MergeParamsFromValues(Params, Values);
  EXPECT_EQ(Params.Items(0)->DataType(), ftBCD);
  EXPECT_EQ(Params.Items(0)->Size(), 3);
  LoadParamsFromValues(Params, Values);
  EXPECT_EQ(Params.Items(0)->Size(), 3);

  TParams Sent;
  TParam* P = Sent.CreateParam(ftBCD, u"Price", ptInput);
  P->SetSize(2);
  P->SetValue(Variant::FromDouble(1.25));
  TKVRParamValues Received(csUnicode);
  LoadValuesFromParams(Sent, Received);
  ASSERT_EQ(Received.Count(), 1);
  EXPECT_EQ(Received.Items(0)->DataType(), dtDecimal);
  EXPECT_EQ(Received.Items(0)->Scale(), 2);
  EXPECT_EQ(Received.Items(0)->ParamType(), ptInput);
  EXPECT_DOUBLE_EQ(VarToDouble(Received.Items(0)->AsVariant()), 1.25);
}

// Four nameless values meet three parameters, so only the position can pair them. After the first
// assignment the values are 7, null, null, null: B has no direction yet, C is output, and the
// fourth value has no parameter.
TEST(ParamExchange, AssignSendsOnlyInputValuesByPosition) {
  TKVRParamValues Values(csUnicode);
  AddValue(Values, u"", ptInput, dtNone);
  AddValue(Values, u"", ptInput, dtInteger);
  AddValue(Values, u"", ptInput, dtInteger);
  AddValue(Values, u"", ptInput, dtInteger);
  TParams Params;
  Params.CreateParam(ftInteger, u"A", ptInput)->SetValue(Variant::FromInteger(7));
  Params.CreateParam(ftInteger, u"B", ptUnknown)->SetValue(Variant::FromInteger(8));
  Params.CreateParam(ftInteger, u"C", ptOutput)->SetValue(Variant::FromInteger(9));
  // A value left from an earlier run becomes null.
  Values.Items(3)->SetAsVariant(Variant::FromInteger(99));
  AssignParamsToValues(Params, Values);
  EXPECT_EQ(Values.Items(0)->DataType(), dtInteger);  // the open type taken from the parameter
  EXPECT_EQ(U8(Values.Items(0)->Name()), "A");
  EXPECT_EQ(VarToInt64(Values.Items(0)->AsVariant()), 7);
  EXPECT_TRUE(Values.Items(1)->AsVariant().IsEmptyOrNull());
  EXPECT_TRUE(Values.Items(2)->AsVariant().IsEmptyOrNull());
  EXPECT_TRUE(Values.Items(3)->AsVariant().IsEmptyOrNull());

  // Gives a direction only to parameters that have none: B becomes input and is sent as 8 next
  // time, C stays output.
  DefaultParamsToInput(Params);
  EXPECT_EQ(Params.Items(1)->ParamType(), ptInput);
  EXPECT_EQ(Params.Items(2)->ParamType(), ptOutput);
  AssignParamsToValues(Params, Values);
  EXPECT_EQ(VarToInt64(Values.Items(1)->AsVariant()), 8);

  // Output values travel back only to output, input-output and result parameters.
  Values.Items(0)->SetAsVariant(Variant::FromInteger(70));
  Values.Items(2)->SetAsVariant(Variant::FromInteger(90));
  AssignOutputValuesToParams(Params, Values);
  // The 70 at an input position is not copied back, so A keeps its 7, while the 90 reaches the
  // output parameter C.
  EXPECT_EQ(VarToInt64(Params.Items(0)->Value()), 7);
  EXPECT_EQ(VarToInt64(Params.Items(2)->Value()), 90);

  // A handler's output goes into the values at the output positions.
  Params.Items(2)->SetValue(Variant::FromInteger(91));
  // Changing an input parameter in a handler has no effect on the values: position 0 still holds
  // 70 afterwards, not 71.
  Params.Items(0)->SetValue(Variant::FromInteger(71));
  StoreOutputParamsToValues(Params, Values);
  EXPECT_EQ(VarToInt64(Values.Items(2)->AsVariant()), 91);
  EXPECT_EQ(VarToInt64(Values.Items(0)->AsVariant()), 70);
}

// The existing parameter is paired with the first value by position although the names differ. It
// keeps its name "Mine" and its value 5, but takes over the engine's type, and its size falls from
// 10 to 0. The second value has no partner and is added as a new parameter.
TEST(ParamExchange, MergeKeepsExistingParametersAndAddsTheRest) {
  TKVRParamValues Values(csAnsi);
  AddValue(Values, u"First", ptInput, dtCharacter, subGUID);
  AddValue(Values, u"Second", 0, dtFloat);
  TParams Params;
  TParam* Kept = Params.CreateParam(ftInteger, u"Mine", ptInput);
  Kept->SetValue(Variant::FromInteger(5));
  Kept->SetSize(10);
  MergeParamsFromValues(Params, Values);
  ASSERT_EQ(Params.Count(), 2);
  EXPECT_EQ(U8(Params.Items(0)->Name()), "Mine");
  EXPECT_EQ(VarToInt64(Params.Items(0)->Value()), 5);
  // ftGuid here because the values are ANSI; under Unicode the merge would give ftWideString.
  EXPECT_EQ(Params.Items(0)->DataType(), ftGuid);
  EXPECT_EQ(Params.Items(0)->Size(), 0);
  EXPECT_EQ(U8(Params.Items(1)->Name()), "Second");
  EXPECT_EQ(Params.Items(1)->ParamType(), ptUnknown);
  EXPECT_EQ(Params.Items(1)->DataType(), ftFloat);
  // The merge must leave no update bracket open, or the collection would go on holding back its
  // change notifications.
  EXPECT_EQ(Params.UpdateCount(), 0);
}

// Implements just the data set accessors so that the class can be created, and leaves Apply to the
// base class, whose EAbstractError the test below expects.
class TTestUpdateObject : public TKVRDataSetUpdateObject {
 public:
  using TKVRDataSetUpdateObject::TKVRDataSetUpdateObject;
  TDataSet* DataSet() const override { return nullptr; }
  void SetDataSet(TDataSet*) override {}
};

TEST(ParamExchange, BaseApplyIsAbstract) {
  TTestUpdateObject Update(nullptr);
  EXPECT_THROW(Update.Apply(ukModify), EAbstractError);
}

}  // namespace
}  // namespace kvr
