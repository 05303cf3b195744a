/*
 * Exercises a parameter list and its parameters: lookup by name, copying values and whole lists,
 * the type each setter leaves behind, conversion on reading, loading from streams and handing a
 * parameter from one list to another. Most tests build a TParams on the stack, add entries with
 * CreateParam and keep the returned pointers, which the list owns. Where an error must name its
 * component, the list belongs to a named TQueryStandIn, and CatchDatabaseError hands back the
 * exception for inspection. No state passes from one test to the next.
 */
#include "platform/data/dbparams.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/component/cmpcomponent.h"
#include "platform/data/dberrors.h"
#include "tests/platform/data/db_test_support.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlstream.h"

namespace kvr {
namespace {

// A component holding a parameter list built with itself as owner, which gives errors a component
// name to report. The tests call SetName after construction, so the name has to be looked up when
// the error is raised, not when the list is built.
class TQueryStandIn : public TComponent {
 public:
  explicit TQueryStandIn(TComponent* AOwner) : TComponent(AOwner), Params(this) {}
  TParams Params;
};

TEST(ParamsTest, MissingNameRaisesTheTextAndNamesTheOwner) {
  TQueryStandIn Query(nullptr);
  Query.SetName(u"OrdersQuery");
  Query.Params.CreateParam(ftInteger, u"Y", ptInput);
  const EDatabaseError E = CatchDatabaseError([&] { Query.Params.ParamByName(u"X"); });
  EXPECT_EQ(E.Message(), u"Parameter 'X' not found");
  EXPECT_EQ(E.ComponentName(), u"OrdersQuery");
  EXPECT_STREQ(E.what(), "Parameter 'X' not found");

  // A list without an owner raises the same error with an empty component name, so the lookup has
  // to cope with a missing owner.
  TParams Alone;
  EXPECT_EQ(CatchDatabaseError([&] { Alone.ParamByName(u"X"); }).ComponentName(), u"");
}

TEST(ParamsTest, ParamByNameReachesTheFirstOfEqualNamesIgnoringCase) {
  TParams Params;
  TParam* First = Params.CreateParam(ftInteger, u"Id", ptInput);
  Params.CreateParam(ftString, u"Other", ptInput);
  // Names need not be unique. Creation order decides which one a lookup returns, whatever the
  // spelling asked for, so this entry is reached by pointer or index only.
  TParam* Second = Params.CreateParam(ftInteger, u"ID", ptInput);
  EXPECT_EQ(Params.ParamByName(u"id"), First);
  EXPECT_EQ(Params.FindParam(u"ID"), First);
  EXPECT_NE(First, Second);
  // On a miss FindParam answers null, where ParamByName raises.
  EXPECT_EQ(Params.FindParam(u"Nope"), nullptr);
}

TEST(ParamsTest, AssignValuesCopiesSameNamedValuesOnly) {
  TParams Target;
  Target.CreateParam(ftUnknown, u"A", ptInput);
  Target.CreateParam(ftUnknown, u"B", ptOutput);
  // C has no partner in Source, so its earlier value must survive the call.
  TParam* C = Target.CreateParam(ftString, u"C", ptInput);
  C->SetAsString(u"kept");
  TParam* Again = Target.CreateParam(ftUnknown, u"b", ptInput);

  // The order differs from Target's on purpose: matching goes by name without regard to case, not
  // by position.
  TParams Source;
  Source.CreateParam(ftUnknown, u"b", ptInput)->SetAsInteger(2);
  Source.CreateParam(ftUnknown, u"D", ptInput)->SetAsInteger(9);
  Source.CreateParam(ftUnknown, u"a", ptInput)->SetAsString(u"one");

  Target.AssignValues(Source);
  ASSERT_EQ(Target.Count(), 4);
  EXPECT_EQ(Target.Items(0)->AsString(), u"one");
  // The unknown type gives way to the source's ftString, while the target keeps its own spelling
  // of the name, A and not a.
  EXPECT_EQ(Target.Items(0)->DataType(), ftString);
  EXPECT_EQ(Target.Items(0)->Name(), u"A");
  EXPECT_EQ(Target.Items(1)->AsInteger(), 2);
  // Only the value travels: the source entry is ptInput, yet the target's direction stays
  // ptOutput.
  EXPECT_EQ(Target.Items(1)->ParamType(), ptOutput);
  EXPECT_TRUE(Target.Items(1)->Bound());
  EXPECT_EQ(C->AsString(), u"kept");
  // A name the statement uses twice is bound in both places.
  EXPECT_EQ(Again->AsInteger(), 2);
  EXPECT_EQ(Target.FindParam(u"D"), nullptr);
}

// One row of the setter table: Set runs on a fresh ftUnknown parameter, Expected is the type it
// must leave, and Check reads the value back through a const reference.
struct TSetterCase {
  const char* Name;
  std::function<void(TParam&)> Set;
  TFieldType Expected;
  std::function<void(const TParam&)> Check;
};

TEST(ParamsTest, SettersSetTheMatchingType) {
  // Several values would expose a wrong width or copy: 65535 fits a Word but not a SmallInt, 1 <<
  // 40 needs more than 32 bits, and the BlobData bytes hold a zero in the middle, so they must be
  // copied by the count 4 and not as a C string.
  const TSetterCase Cases[] = {
      {"String", [](TParam& P) { P.SetAsString(u"abc"); }, ftString,
       [](const TParam& P) { EXPECT_EQ(P.AsString(), u"abc"); }},
      {"WideString", [](TParam& P) { P.SetAsWideString(u"\u00e9t\u00e9"); }, ftWideString,
       [](const TParam& P) { EXPECT_EQ(P.AsString(), u"\u00e9t\u00e9"); }},
      {"Integer", [](TParam& P) { P.SetAsInteger(5); }, ftInteger, [](const TParam& P) { EXPECT_EQ(P.AsInteger(), 5); }},
      {"SmallInt", [](TParam& P) { P.SetAsSmallInt(-7); }, ftSmallint,
       [](const TParam& P) { EXPECT_EQ(P.AsSmallInt(), -7); }},
      {"Word", [](TParam& P) { P.SetAsWord(65535); }, ftWord, [](const TParam& P) { EXPECT_EQ(P.AsWord(), 65535); }},
      {"LargeInt", [](TParam& P) { P.SetAsLargeInt(int64_t{1} << 40); }, ftLargeint,
       [](const TParam& P) { EXPECT_EQ(P.AsLargeInt(), int64_t{1} << 40); }},
      {"Float", [](TParam& P) { P.SetAsFloat(2.5); }, ftFloat, [](const TParam& P) { EXPECT_EQ(P.AsFloat(), 2.5); }},
      {"Currency", [](TParam& P) { P.SetAsCurrency(Currency::FromRaw(12345)); }, ftCurrency,
       [](const TParam& P) { EXPECT_EQ(P.AsCurrency().Raw(), 12345); }},
      {"BCD", [](TParam& P) { P.SetAsBCD(Currency::FromRaw(-5)); }, ftBCD,
       [](const TParam& P) { EXPECT_EQ(P.AsBCD().Raw(), -5); }},
      {"Boolean", [](TParam& P) { P.SetAsBoolean(true); }, ftBoolean, [](const TParam& P) { EXPECT_TRUE(P.AsBoolean()); }},
      {"Date", [](TParam& P) { P.SetAsDate(45000); }, ftDate, [](const TParam& P) { EXPECT_EQ(P.AsDate(), 45000); }},
      {"Time", [](TParam& P) { P.SetAsTime(0.25); }, ftTime, [](const TParam& P) { EXPECT_EQ(P.AsTime(), 0.25); }},
      {"DateTime", [](TParam& P) { P.SetAsDateTime(45000.5); }, ftDateTime,
       [](const TParam& P) { EXPECT_EQ(P.AsDateTime(), 45000.5); }},
      {"Memo", [](TParam& P) { P.SetAsMemo(u"line1\r\nline2"); }, ftMemo,
       [](const TParam& P) { EXPECT_EQ(P.AsMemo(), u"line1\r\nline2"); }},
      {"WideMemo", [](TParam& P) { P.SetAsWideMemo(u"\u4e2d"); }, ftWideMemo,
       [](const TParam& P) { EXPECT_EQ(P.AsString(), u"\u4e2d"); }},
      {"Blob", [](TParam& P) { P.SetAsBlob({0, 1, 255}); }, ftBlob,
       [](const TParam& P) { EXPECT_EQ(P.AsBlob(), (std::vector<uint8_t>{0, 1, 255})); }},
      {"Bytes", [](TParam& P) { P.SetAsBytes({7}); }, ftVarBytes,
       [](const TParam& P) { EXPECT_EQ(P.AsBytes(), std::vector<uint8_t>{7}); }},
      {"BlobData", [](TParam& P) { const char Raw[] = "ab\0c"; P.SetBlobData(Raw, 4); }, ftBlob,
       [](const TParam& P) { EXPECT_EQ(P.AsBlob(), (std::vector<uint8_t>{'a', 'b', 0, 'c'})); }},
  };
  for (const TSetterCase& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    TParams Params;
    TParam* P = Params.CreateParam(ftUnknown, u"P", ptInput);
    // Checked before the setter runs, so that the later Bound() test proves the setter did the
    // binding.
    ASSERT_FALSE(P->Bound());
    Each.Set(*P);
    EXPECT_EQ(P->DataType(), Each.Expected);
    EXPECT_TRUE(P->Bound());
    EXPECT_FALSE(P->IsNull());
    Each.Check(*P);
  }
}

TEST(ParamsTest, ValueGivesAnUnknownParameterTheTypeOfItsKind) {
  // The variant's kind picks the type: a date gives ftDateTime and not ftDate, and a byte array
  // gives ftBlob. Null has no type to offer, so the parameter stays ftUnknown but still counts as
  // bound.
  const std::pair<Variant, TFieldType> Cases[] = {
      {Variant::FromInteger(1), ftInteger},       {Variant::FromSmallInt(1), ftSmallint},
      {Variant::FromInt64(1), ftLargeint},        {Variant::FromDouble(1), ftFloat},
      {Variant::FromCurrency(Currency()), ftCurrency}, {Variant::FromDate(1), ftDateTime},
      {Variant::FromBoolean(true), ftBoolean},    {Variant::FromUString(u"x"), ftWideString},
      {Variant::FromString("x"), ftString},       {Variant::FromBytes({1}), ftBlob},
      {Variant::Null(), ftUnknown},
  };
  for (const auto& [Value, Expected] : Cases) {
    TParam Unknown;
    Unknown.SetValue(Value);
    EXPECT_EQ(Unknown.DataType(), Expected) << static_cast<int>(Value.VarType());
    EXPECT_TRUE(Unknown.Bound());
    // A parameter that has a type keeps it.
    TParam Typed(u"T", ftString, ptInput);
    Typed.SetValue(Value);
    EXPECT_EQ(Typed.DataType(), ftString);
  }
}

TEST(ParamsTest, ReadersConvertAndRefuseWhatDoesNotFit) {
  TQueryStandIn Query(nullptr);
  Query.SetName(u"Q");
  TParam* P = Query.Params.CreateParam(ftUnknown, u"N", ptInput);
  P->SetAsString(u"42");
  EXPECT_EQ(P->AsInteger(), 42);
  EXPECT_EQ(P->AsFloat(), 42.0);
  P->SetAsInteger(7);
  EXPECT_EQ(P->AsString(), u"7");

  // 3000000000 is above 2147483647, the largest signed 32-bit integer, so the read must raise and
  // not wrap round.
  P->SetAsLargeInt(int64_t{3000000000});
  const EDatabaseError E = CatchDatabaseError([&] { P->AsInteger(); });
  EXPECT_EQ(E.Message(), u"Value of parameter 'N' is out of range");
  EXPECT_EQ(E.ComponentName(), u"Q");
  // The narrower readers check both ends: -1 is below a Word's 0, and 40000 is above a SmallInt's
  // 32767.
  P->SetAsInteger(-1);
  EXPECT_THROW(P->AsWord(), EDatabaseError);
  P->SetAsInteger(40000);
  EXPECT_THROW(P->AsSmallInt(), EDatabaseError);

  // Text that is no number fails in the variant conversion, so the exception type differs from
  // that of the range checks.
  P->SetAsString(u"not a number");
  EXPECT_THROW(P->AsInteger(), EVariantError);

  // Clear makes the value null but keeps the binding and the last setter's type. Readers then
  // answer 0, an empty string or no bytes and do not raise.
  P->Clear();
  EXPECT_TRUE(P->IsNull());
  EXPECT_TRUE(P->Bound());
  EXPECT_EQ(P->DataType(), ftString);
  EXPECT_EQ(P->AsInteger(), 0);
  EXPECT_EQ(P->AsString(), u"");
  EXPECT_TRUE(P->AsBlob().empty());
}

std::vector<uint8_t> Pattern(std::size_t Size) {
  std::vector<uint8_t> Bytes(Size);
  // The I / 251 term keeps the bytes from simply repeating every 256: byte 0 is 0, but byte 256 is
  // 1, since 256 * 131 wraps to 0 and 256 / 251 adds 1. A misplaced 256-byte block therefore shows
  // up.
  for (std::size_t I = 0; I < Size; ++I) Bytes[I] = static_cast<uint8_t>((I * 131 + I / 251) & 0xFF);
  return Bytes;
}

TEST(ParamsTest, LoadFromStreamTakesTheWholeStreamAsTheValue) {
  // 70000 bytes is more than a 16-bit length or one 64 KiB chunk can cover.
  const std::vector<uint8_t> Bytes = Pattern(70000);
  for (TFieldType BlobType : {ftBlob, ftGraphic}) {
    TBytesStream Stream(Bytes);
    // Wherever the stream stands, all of it is read.
    Stream.SetPosition(12345);
    TParam P(u"Picture", ftUnknown, ptInput);
    P.LoadFromStream(Stream, BlobType);
    EXPECT_EQ(P.DataType(), BlobType);
    EXPECT_TRUE(P.Bound());
    ASSERT_EQ(P.Value().VarType(), vtByteArray);
    EXPECT_EQ(P.AsBlob(), Bytes);
  }
}

TEST(ParamsTest, LoadFromStreamReadsMemosAsTextAndRefusesOtherTypes) {
  // UTF-16 with the low byte first: 41 00 is A, E9 00 is U+00E9 and 2D 4E is U+4E2D.
  TBytesStream Wide(std::vector<uint8_t>{'A', 0, 0xE9, 0, 0x2D, 0x4E});
  TParam WideMemo(u"W", ftUnknown, ptInput);
  WideMemo.LoadFromStream(Wide, ftWideMemo);
  EXPECT_EQ(WideMemo.AsString(), u"A\u00e9\u4e2d");

  TBytesStream Ansi(std::vector<uint8_t>{'a', 'b', 'c'});
  TParam Memo(u"M", ftUnknown, ptInput);
  Memo.LoadFromStream(Ansi, ftMemo);
  EXPECT_EQ(Memo.DataType(), ftMemo);
  EXPECT_EQ(Memo.Value().VarType(), vtString);
  EXPECT_EQ(Memo.AsString(), u"abc");

  TQueryStandIn Query(nullptr);
  Query.SetName(u"Q");
  TParam* P = Query.Params.CreateParam(ftString, u"S", ptInput);
  P->SetAsString(u"before");
  TBytesStream Odd(std::vector<uint8_t>{1, 2, 3});
  // The type passed in decides, not the parameter's own. Even ftUnknown is refused, as it does not
  // say how to read the bytes.
  for (TFieldType Refused : {ftInteger, ftString, ftUnknown}) {
    const EDatabaseError E = CatchDatabaseError([&] { P->LoadFromStream(Odd, Refused); });
    EXPECT_EQ(E.Message(), u"Invalid BLOB type for parameter 'S'");
    EXPECT_EQ(E.ComponentName(), u"Q");
  }
  // Three bytes cannot be split into whole 16-bit units. Like the refusals above, this failure
  // must leave the old value and type in place.
  EXPECT_THROW(P->LoadFromStream(Odd, ftWideMemo), EDatabaseError);
  EXPECT_EQ(P->AsString(), u"before");
  EXPECT_EQ(P->DataType(), ftString);
}

TEST(ParamsTest, AssignCopiesEntriesIndependently) {
  TParams Source;
  TParam* A = Source.CreateParam(ftInteger, u"A", ptInputOutput);
  A->SetAsInteger(1);
  A->SetSize(4);
  Source.CreateParam(ftString, u"B", ptOutput);

  TParams Copy;
  Copy.CreateParam(ftFloat, u"Old", ptInput);
  Copy.Assign(&Source);
  // Assign replaces the list, so Old is gone and the count is 2, not 3.
  ASSERT_EQ(Copy.Count(), 2);
  EXPECT_EQ(Copy.Items(0)->Name(), u"A");
  EXPECT_EQ(Copy.Items(0)->ParamType(), ptInputOutput);
  EXPECT_EQ(Copy.Items(0)->Size(), 4);
  EXPECT_EQ(Copy.Items(0)->AsInteger(), 1);
  EXPECT_FALSE(Copy.Items(1)->Bound());
  // A copied entry belongs to the list it was copied into.
  EXPECT_EQ(Copy.Items(1)->Collection(), &Copy);
  A->SetAsInteger(2);
  EXPECT_EQ(Copy.Items(0)->AsInteger(), 1);
}

TEST(ParamsTest, RemoveParamHandsTheParameterBack) {
  TParams Params;
  TParam* A = Params.CreateParam(ftInteger, u"A", ptInput);
  TParam* B = Params.CreateParam(ftInteger, u"B", ptInput);
  // Ownership passes to Taken, but the object itself stays put, so A remains a usable pointer to
  // it.
  std::unique_ptr<TParam> Taken = Params.RemoveParam(A);
  ASSERT_EQ(Taken.get(), A);
  EXPECT_EQ(Taken->Collection(), nullptr);
  EXPECT_EQ(Params.Count(), 1);
  // The entries behind the removed one close up: B moves from index 1 to 0.
  EXPECT_EQ(B->Index(), 0);
  // Removing a parameter that is not in this list answers null, also when it sits in another list,
  // as at the end of this test.
  EXPECT_EQ(Params.RemoveParam(A), nullptr);

  TParams Other;
  EXPECT_EQ(Other.AddParam(std::move(Taken)), A);
  EXPECT_EQ(A->Collection(), &Other);
  EXPECT_EQ(Params.RemoveParam(A), nullptr);
}

}  // namespace
}  // namespace kvr
