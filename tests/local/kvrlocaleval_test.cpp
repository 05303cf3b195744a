/*
 * Tests an interpreter for expressions and statements by hand-building token trees, evaluating
 * them on a fresh evaluator and checking the value left on the token, the context, the installed
 * test objects or the error raised. Small fake rows, databases, statements, routines and queries
 * reach the interpreter through its context or its value makers. Trees own their tokens, while the
 * tests keep raw pointers into them, so a tree has to outlive whatever points into it. Several
 * tests evaluate the same token more than once, because running totals, prepared routines and row
 * sets live on from one evaluation to the next.
 */
#include "engine/local/eval/kvrlocaleval.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/local/eval/kvrlocalvalues.h"
#include "engine/values/kvrcolumns.h"
#include "engine/values/kvrparam.h"
#include "engine/values/kvrrow.h"
#include "tests/catalog/table_fixture.h"
#include "tests/values/cursor_fixtures.h"
#include "tests/values/expr_builder.h"

namespace kvr::test {
namespace {

// A database seen by the interpreter: counts closes, and can fail them.
class TFakeDatabase : public TKVREvaluatorDatabase {
 public:
  // With FailClose set, every EvaluatorClose raises 300 after counting itself.
  explicit TFakeDatabase(std::u16string Name, bool FailClose = false) : FName(std::move(Name)), FFailClose(FailClose) {}
  std::u16string EvaluatorDatabaseName() override { return FName; }
  // The return type is a reference, so there is no null to give back; throwing makes a test that
  // reaches the session stop at once.
  TKVRLocalSessionManager& EvaluatorSession() override { throw std::logic_error("no session"); }
  TKVRCatalog* EvaluatorCatalog() override { return nullptr; }
  TKVRPrivilegedConfigObject* EvaluatorDatabaseObject() override { return nullptr; }
  // The count goes up before the throw, so a failed close still counts as one. The restore test
  // expects Closes to be 1 in both cases.
  void EvaluatorClose() override {
    ++Closes;
    if (FFailClose) throw EKVRException(300, u"close failed");
  }
  int32_t Closes = 0;

 private:
  std::u16string FName;
  bool FFailClose;
};

// Returns a reference into the token, so a caller can write through it as well as read. The token
// must hold a value after evaluation, since the pointer is dereferenced without a check, and the
// reference lasts only as long as the token keeps that value object.
TKVRValue& Eval(TKVRLocalExprEvaluator& E, TKVRExprToken& T) {
  E.EvaluateToken(T);
  return *T.Value();
}

std::u16string Message(const EKVRException& E) { return E.Message(); }

// ---- Arrays, rows and references ----

// DECLARE A INTEGER ARRAY[Size]: the array token inside its DECLARE, the size evaluated as DECLARE does.
struct TArrayFixture {
  // Owns the whole tree; Array points into it. Tokens made by Element and Cardinality refer back
  // to Array, so the fixture must stay alive while they are evaluated.
  TToken Declare;
  TKVRExprToken* Array = nullptr;
  // Builds the three arguments in order: the clause of names, the data type and the size. The
  // array token sits inside the names clause, so it is reached through that clause and not as a
  // direct argument.
  explicit TArrayFixture(TKVRLocalExprEvaluator& E, int32_t Size) {
    Declare = NewToken(ttCONTROL, toDECLARE, dtNone);
    auto Names = NewToken(ttCLAUSE, toNONE, dtNone);
    auto Name = NewToken(ttARRAY, toNONE, dtInteger);
    Name->SetName(u"A");
    Array = Names->AddArgument(std::move(Name));
    Declare->AddArgument(std::move(Names));
    Declare->AddArgument(NewToken(ttDATATYPE, toNONE, dtInteger));
    TKVRExprToken* SizeToken = Declare->AddArgument(IntC(Size));
    // The size is evaluated before the array token, so its value already exists when the array is
    // evaluated.
    E.EvaluateToken(*SizeToken);
    E.EvaluateToken(*Array);
  }
  // A[Index] as the compiler writes it: the index inside the element reference's first argument.
  TToken Element(TToken Index) {
    // The index goes two levels down, below a clause, and may be any expression. The array itself
    // is linked as source token and is not part of the returned tree.
    auto Subscript = WithArgs(NewToken(ttCLAUSE, toNONE, dtNone), Args(std::move(Index)));
    auto Ref = WithArgs(NewToken(ttARRAYELEMENTREF, toNONE, dtInteger), Args(std::move(Subscript)));
    Ref->SetName(u"A");
    Ref->SetSourceToken(Array);
    return Ref;
  }
  TToken Cardinality() {
    // CARDINALITY takes a reference to the array, linked through the source token in the same way
    // as an element reference.
    auto Ref = NewToken(ttARRAYREF, toNONE, dtInteger);
    Ref->SetSourceToken(Array);
    return Func(toCARDINALITY, Args(std::move(Ref)), dtInteger);
  }
};

// Shows that evaluating an element reference is enough to bring the element into being, without
// any assignment.
TEST(LocalValues, ArrayElementsAreMadeOnFirstUseAndCount) {
  TKVRLocalExprEvaluator E(csUnicode);
  TArrayFixture A(E, 10);
  auto Cardinality = A.Cardinality();
  EXPECT_EQ(Eval(E, *Cardinality).AsInteger(), 0);
  auto Fifth = A.Element(IntC(5));
  EXPECT_TRUE(Eval(E, *Fifth).Null());
  // Elements 1 to 4 were not touched, yet the cardinality goes from 0 to 5: it follows the highest
  // index reached, not the number of elements that hold a value.
  EXPECT_EQ(Eval(E, *Cardinality).AsInteger(), 5);
  // A write through the element reference lands in the array.
  Fifth->Value()->SetAsInteger(42);
  // The index is computed as 2 + 3 = 5, so a second, separate reference reaches the element that
  // was just set to 42.
  auto Again = A.Element(Binary(toADD, IntC(2), IntC(3), dtInteger));
  EXPECT_EQ(Eval(E, *Again).AsInteger(), 42);
}

TEST(LocalValues, ArrayIndexOutsideTheCardinalityRaises) {
  TKVRLocalExprEvaluator E(csUnicode);
  TArrayFixture A(E, 10);
  // With a size of 10 the permitted indexes are 1 to 10, so 0 and 11 are the nearest misses on
  // either side and -1 covers negative numbers.
  for (int32_t Index : {0, 11, -1}) {
    auto Element = A.Element(IntC(Index));
    try {
      // Calling Null() on the result lets the error come either from the evaluation or from the
      // first read of the value.
      Eval(E, *Element).Null();
      ADD_FAILURE() << "index " << Index;
    } catch (const EKVRException& Error) {
      EXPECT_EQ(Error.ErrorCode(), 1011);
      EXPECT_EQ(Message(Error), u"Kestrel Error #1011 An error occurred with the array A (The value " +
                                    IntegerToStr(Index) + u" is out of the range of permissible index values)");
    }
  }
}

// Assigning an array takes over the source's size but overwrites just the elements the source has
// in use; assigning a scalar fills the target.
TEST(LocalValues, ArrayAssignCopiesElementsInUse) {
  TKVRLocalExprEvaluator E(csUnicode);
  TArrayFixture From(E, 4);
  TArrayFixture To(E, 10);
  // Unchecked casts to the array's value class, which offers the access by index and the maximum
  // cardinality used below. Both values exist because the fixture's constructor evaluated the
  // array tokens.
  auto& Source = static_cast<TKVRArrayValuesValue&>(*From.Array->Value());
  auto& Target = static_cast<TKVRArrayValuesValue&>(*To.Array->Value());
  Source.GetValue(2).SetAsInteger(7);
  Target.GetValue(1).SetAsInteger(9);
  Target.Assign(Source);
  // The target was declared with 10 elements and takes the source's 4.
  EXPECT_EQ(Target.MaximumCardinality(), 4);
  // Element 1 of the source was never set, so the target's own 9 survives, while element 2 is
  // replaced by 7.
  EXPECT_EQ(Target.GetValue(1).AsInteger(), 9);
  EXPECT_EQ(Target.GetValue(2).AsInteger(), 7);
  // A scalar goes to every element.
  auto Scalar = Int(3);
  Target.Assign(*Scalar);
  // The loop ends at 4 because the earlier assignment shrank the target from 10 elements; index 5
  // would now be out of range.
  for (int32_t I = 1; I <= 4; ++I) EXPECT_EQ(Target.GetValue(I).AsInteger(), 3);
}

// The first elements are equal in each pair, so the text in second place decides: (1, 'a') against
// (1, 'b') gives -1, swapping them gives 1, and equal texts give 0.
TEST(LocalValues, RowValuesCompareElementByElement) {
  TKVRLocalExprEvaluator E(csUnicode);
  struct TCase {
    std::u16string Left, Right;
    int32_t Expected;
  } Cases[] = {{u"a", u"b", -1}, {u"b", u"a", 1}, {u"a", u"a", 0}};
  for (const TCase& C : Cases) {
    auto L = RowValue(Args(IntC(1), StrC(C.Left)));
    auto R = RowValue(Args(IntC(1), StrC(C.Right)));
    // Both rows are evaluated before the comparison, because Compare works on the values their
    // tokens hold by then.
    Eval(E, *L);
    Eval(E, *R);
    EXPECT_EQ(L->Value()->Compare(*R->Value(), 0, false, 0), C.Expected);
  }
  // Against a value that is no row: -1.
  auto L = RowValue(Args(IntC(1)));
  Eval(E, *L);
  auto Plain = Int(1);
  EXPECT_EQ(L->Value()->Compare(*Plain, 0, false, 0), -1);
}

// The row mixes a literal 1 with a reference to a value of 2, to show that the two kinds of
// element are treated differently by Clear.
TEST(LocalValues, RowValueClearKeepsConstantsAndAnyNullLooksAtEveryElement) {
  TKVRLocalExprEvaluator E(csUnicode);
  auto Row = RowValue(Args(IntC(1), Ref(Int(2))));
  Eval(E, *Row);
  EXPECT_FALSE(Row->Value()->AnyNull());
  Row->Value()->Clear();
  // The literal has to keep its 1, since a constant is part of the expression and not data of the
  // current run. The referenced value becomes NULL.
  EXPECT_FALSE(Row->ArgumentTokens(0)->Value()->Null());
  EXPECT_TRUE(Row->ArgumentTokens(1)->Value()->Null());
  // The first element is still not NULL, so AnyNull can answer true only by going on to the
  // second.
  EXPECT_TRUE(Row->Value()->AnyNull());
}

TEST(LocalValues, TriggerRowThatDoesNotExistForTheOperationRaises) {
  TKVRLocalExprEvaluator E(csUnicode);
  // No row is ever pushed for this variable, so a column that names it as its source has nothing
  // to read from.
  auto OldRow = NewToken(ttROWVARIABLE, toNONE, dtNone);
  struct TCase {
    TKVRTableOperation Operation;
    // The word expected in the message for the operation. Loading a row has no verb here and is
    // reported as "All".
    const char16_t* Word;
  } Cases[] = {{toInsertRow, u"INSERT"}, {toUpdateRow, u"UPDATE"}, {toDeleteRow, u"DELETE"}, {toLoadRow, u"All"}};
  for (const TCase& C : Cases) {
    // The message takes its word from the context's operation type, so the same missing row gives
    // four different texts.
    E.Context().SetOperationType(C.Operation);
    auto Column = NewToken(ttROWCOLUMNREF, toNONE, dtInteger);
    Column->SetSourceToken(OldRow.get());
    Column->SetSourceName(u"OldRow");
    Column->SetPosition(1);
    try {
      Eval(E, *Column).Null();
      ADD_FAILURE() << "no error";
    } catch (const EKVRException& Error) {
      EXPECT_EQ(Message(Error), std::u16string(u"Kestrel Error #1011 An error occurred with the row OldRow (The row "
                                               u"value cannot be referenced in an ") +
                                    C.Word + u" operation)");
    }
  }
}

// A row of two Integer columns after the system column, with nothing behind it.
class TPlainRow : public TKVRRowValues {
 public:
  // The buffer is a member of this class and is constructed after the base class, so it can be
  // attached only in the constructor's body. It is sized to the full row first, so that the
  // columns have memory to read and write.
  TPlainRow(TKVRColumns& Columns) : TKVRRowValues(csUnicode, Columns, false) {
    FBuffer.SetSize(Columns.RowsetRowSize());
    SetBufferStream(&FBuffer);
  }
  // The three overrides do nothing and leave their output arguments alone, which is enough for
  // plain Integer columns. A test with blobs or computed columns would need real ones.
  void ReadBlobStream(int32_t, TKVRMemoryStream&, bool) override {}
  void WriteBlobStream(int32_t, int32_t&, TKVRMemoryStream&, int32_t, int32_t&) override {}
  void EvaluateExpression(TKVRExprToken*, TKVRValue&) override {}

 private:
  // Owned by the row, so the attached stream lives as long as the values that use it.
  TKVRMemoryStream FBuffer{csUnicode};
};

// The layout shared by the row tests. Each test declares it before its rows, so it is destroyed
// after them.
struct TRowColumns {
  TRowColumns() : Columns(csUnicode) {
    for (const char16_t* Name : {u"__RowID", u"A", u"B"}) {
      TKVRColumn* Column = Columns.Add();
      // Count() is read after Add(), so the IDs run from 1 to 3 in the order of the names.
      Column->SetID(Columns.Count());
      Column->SetName(Name);
      Column->SetDataType(dtInteger);
    }
  }
  TKVRColumns Columns;
};

TEST(LocalValues, TriggerRowVariablesNestAndColumnsReadTheirRow) {
  TKVRLocalExprEvaluator E(csUnicode);
  TRowColumns Layout;
  TPlainRow Outer(Layout.Columns), Inner(Layout.Columns);
  // The same column holds 20 in one row and 200 in the other, so the value read tells which row is
  // on top.
  Outer.Items(2)->SetAsInteger(20);
  Inner.Items(2)->SetAsInteger(200);
  auto NewRow = NewToken(ttROWVARIABLE, toNONE, dtNone);
  auto Column = NewToken(ttROWCOLUMNREF, toNONE, dtInteger);
  Column->SetSourceToken(NewRow.get());
  Column->SetSourceName(u"NewRow");
  Column->SetPosition(2);
  // The row is handed over by address and stays with the test; every push here is matched by a pop
  // before the rows go out of scope.
  E.PushRowVariable(*NewRow, &Outer);
  EXPECT_EQ(Eval(E, *Column).AsInteger(), 20);
  // A trigger firing inside the trigger sees its own row, and the outer one comes back after.
  E.PushRowVariable(*NewRow, &Inner);
  EXPECT_EQ(Eval(E, *Column).AsInteger(), 200);
  // A write through the column reference has to land in the row pushed last, here Inner.
  Column->Value()->SetAsInteger(201);
  EXPECT_EQ(Inner.Items(2)->AsInteger(), 201);
  E.PopRowVariable(*NewRow);
  // Outer still has its 20, so neither the nested push nor the write of 201 touched it.
  EXPECT_EQ(Eval(E, *Column).AsInteger(), 20);
  E.PopRowVariable(*NewRow);
  // After the last pop the token keeps no value, so nothing is left pointing at a row that has
  // finished.
  EXPECT_EQ(NewRow->Value(), nullptr);
}

// These column references have a position but no source token, as in a condition that is checked
// against whatever row is current.
TEST(LocalValues, ColumnsWithoutSourceReadTheContextRow) {
  TKVRLocalExprEvaluator E(csUnicode);
  TRowColumns Layout;
  TPlainRow Row(Layout.Columns);
  Row.Items(1)->SetAsInteger(7);
  Row.Items(2)->SetAsInteger(5);
  // The context holds a pointer to the row, not a copy, which is why the later change to column 2
  // is seen without setting the row again.
  E.Context().SetCurrentRowValues(&Row);
  auto A = NewToken(ttCOLUMNREF, toNONE, dtInteger);
  A->SetPosition(1);
  auto B = NewToken(ttCOLUMNREF, toNONE, dtInteger);
  B->SetPosition(2);
  // Compares position 1 with position 2: 7 > 5 is true, and after column 2 becomes 9, 7 > 9 is
  // false.
  auto Check = Compare(toGT, std::move(A), std::move(B));
  EXPECT_TRUE(Eval(E, *Check).AsBoolean());
  Row.Items(2)->SetAsInteger(9);
  // The same comparison token is evaluated again, so a result kept from the first evaluation would
  // fail here.
  EXPECT_FALSE(Eval(E, *Check).AsBoolean());
}

// Conversion, range and length errors raised while assigning to a variable are expected as error
// 1011 with the variable's name in front of the detail.
TEST(LocalValues, VariableErrorsNameTheVariable) {
  TKVRLocalExprEvaluator E(csUnicode);
  auto Variable = NewToken(ttVARIABLE, toNONE, dtCharacter, subVarLength, 3);
  Variable->SetName(u"V");
  // Makes the value object without evaluating the token, so that the assignment can be tried
  // directly on it.
  E.AllocateTokenValue(*Variable);
  try {
    // Four characters do not fit a length of 3, and the text is refused instead of being cut.
    Variable->Value()->SetAsString(u"abcd");
    ADD_FAILURE() << "no truncation";
  } catch (const EKVRException& Error) {
    EXPECT_EQ(Message(Error),
              u"Kestrel Error #1011 An error occurred with the variable V (The value abcd would result in truncation)");
  }
  // Out of range and not convertible: the value is named with the variable.
  struct TCase {
    int32_t DataType;
    std::function<void(TKVRValue&)> Assign;
    // The end of the message, including its closing parenthesis; the check below supplies the part
    // up to the variable's name.
    std::u16string Detail;
  } Cases[] = {
      {dtSmallInt, [](TKVRValue& V) { V.SetAsInteger(40000); },
       u"The value 40000 is out of the range of permissible values for the " + GetDataTypeName(dtSmallInt, 0) +
           u" type)"},
      {dtInteger, [](TKVRValue& V) { V.SetAsString(u"abc"); }, u"A conversion error occurred with the value abc)"},
  };
  for (const TCase& C : Cases) {
    auto Typed = NewToken(ttVARIABLE, toNONE, C.DataType);
    Typed->SetName(u"N");
    // A new variable for each case, so its declared type is the one under test: 40000 lies above
    // the SmallInt maximum of 32767, and 'abc' is no number.
    E.AllocateTokenValue(*Typed);
    try {
      C.Assign(*Typed->Value());
      ADD_FAILURE() << "no error for " << Utf8(C.Detail);
    } catch (const EKVRException& Error) {
      EXPECT_EQ(Error.ErrorCode(), 1011);
      EXPECT_EQ(Message(Error), u"Kestrel Error #1011 An error occurred with the variable N (" + C.Detail);
    }
  }
  // A reference reads and writes the declared variable.
  auto Reference = NewToken(ttVARIABLEREF, toNONE, dtCharacter, subVarLength, 3);
  // The reference is linked to the variable that refused 'abcd' above. 'xyz' has exactly the
  // permitted 3 characters, so it also shows that the failed assignment left the variable usable.
  Reference->SetSourceToken(Variable.get());
  Eval(E, *Reference).SetAsString(u"xyz");
  EXPECT_EQ(Variable->Value()->AsString(), u"xyz");
}

// ---- Aggregates ----

struct TAggregateCase {
  const char* Name;
  TKVRTokenOperator Operator;
  // Set as the aggregate's token ID. In the cases below 0 is plain, 1 is DISTINCT, 2 is ORDERED
  // and 3 is both together.
  int32_t Quantifier;
  int32_t ResultType;
  // Functions that make the values, not the values themselves, so each use gets a fresh object.
  // The first one is called twice: once to set up the column and once as the first row.
  std::vector<TValuePtr (*)()> Rows;
  // The result as text, with NULL written out, so that one table can serve integers, floats and
  // strings.
  std::u16string Expected;
};

TValuePtr A() { return Text(u"a"); }
TValuePtr B() { return Text(u"b"); }
TValuePtr One() { return Int(1); }
TValuePtr Two() { return Int(2); }
TValuePtr NullInt() { return NullOf(dtInteger); }
// The largest Integer; adding anything positive to it needs a wider total.
TValuePtr MaxInt() { return Int(2147483647); }

TEST(LocalAggregates, AccumulateRowByRow) {
  // NULL rows are skipped: COUNT gives 0 when there is nothing else, but SUM gives NULL. The wide
  // sums need a 64-bit total: 2147483647 + 2147483647 + 2 = 4294967296, and -30000 + 2147483647 +
  // 1 = 2147453648. LIST keeps the order of arrival unless ORDERED is given, and DISTINCT keeps
  // the first of equal values. SUMSQUARE of 1 and 2 is 1 + 4 = 5.
  const TAggregateCase Cases[] = {
      {"COUNT(x)", toCOUNT, 0, dtInteger, {One, NullInt, One}, u"2"},
      {"COUNT(DISTINCT x)", toCOUNT, 1, dtInteger, {One, NullInt, One}, u"1"},
      {"COUNT over NULLs", toCOUNT, 0, dtInteger, {NullInt, NullInt}, u"0"},
      {"LIST", toLIST, 0, dtCharacter, {B, A, B}, u"b,a,b"},
      {"LIST DISTINCT", toLIST, 1, dtCharacter, {B, A, B}, u"b,a"},
      {"LIST ORDERED", toLIST, 2, dtCharacter, {B, A, B}, u"a,b,b"},
      {"LIST DISTINCT ORDERED", toLIST, 3, dtCharacter, {B, A, B}, u"a,b"},
      {"MAX", toMAX, 0, dtInteger, {One, NullInt, Two, One}, u"2"},
      {"MIN", toMIN, 0, dtInteger, {Two, NullInt, One, Two}, u"1"},
      {"SUM", toSUM, 0, dtInteger, {One, NullInt, Two, One}, u"4"},
      {"SUM DISTINCT", toSUM, 1, dtInteger, {One, Two, One}, u"3"},
      {"SUM of Integer into BigInt beyond 2^31", toSUM, 0, dtBigInt, {MaxInt, MaxInt, Two}, u"4294967296"},
      {"SUM of SmallInt", toSUM, 0, dtInteger, {[] { return Small(30000); }, [] { return Small(30000); }}, u"60000"},
      {"SUM of SmallInt into BigInt", toSUM, 0, dtBigInt, {[] { return Small(-30000); }, MaxInt, One}, u"2147453648"},
      {"SUM of Integer into SmallInt", toSUM, 0, dtSmallInt, {One, Two, NullInt}, u"3"},
      {"SUM DISTINCT of NULLs only", toSUM, 1, dtBigInt, {NullInt, NullInt}, u"NULL"},
      {"SUMSQUARE", toSUMSQUARE, 0, dtFloat, {One, Two, NullInt}, u"5"},
      {"SUM of nothing", toSUM, 0, dtInteger, {NullInt}, u"NULL"},
  };
  for (const TAggregateCase& C : Cases) {
    // A new evaluator and a new aggregate token for each case, so no running total carries over.
    TKVRLocalExprEvaluator E(csUnicode);
    // The first row's value gives the column its type. It does not count as a row, because nothing
    // is evaluated until the loop below.
    auto Column = Ref(C.Rows.front()());
    // The column is moved into the aggregate on the next statement, so its address is taken here
    // to allow the value to be replaced for each row.
    TKVRExprToken* ColumnToken = Column.get();
    auto Aggregate = Func(C.Operator, Args(std::move(Column)), C.ResultType,
                          C.ResultType == dtCharacter ? subVarLength : 0, C.ResultType == dtCharacter ? 100 : 0);
    Aggregate->SetTokenID(C.Quantifier);
    for (auto Make : C.Rows) {
      // Each pass is one row: the column gets a new value and one evaluation of the aggregate adds
      // it to the running result.
      ColumnToken->SetValue(Make());
      E.EvaluateToken(*Aggregate);
    }
    EXPECT_EQ(ResultText(*Aggregate->Value()), C.Expected) << C.Name;
  }
}

TEST(LocalAggregates, CountOfAllRowsAndListDelimiter) {
  TKVRLocalExprEvaluator E(csUnicode);
  // A column named "*" that is never given a value, so the count has to come from the number of
  // evaluations: three of them give 3.
  auto Star = NewToken(ttCOLUMNREF, toNONE, dtNone);
  Star->SetName(u"*");
  auto Count = Func(toCOUNT, Args(std::move(Star)), dtInteger);
  for (int I = 0; I < 3; ++I) E.EvaluateToken(*Count);
  EXPECT_EQ(Count->Value()->AsInteger(), 3);

  auto Column = Ref(A());
  TKVRExprToken* ColumnToken = Column.get();
  // The second argument replaces the comma as the delimiter. No quantifier is set, so the texts
  // stay in the order in which they arrive, b before a.
  auto List = Func(toLIST, Args(std::move(Column), StrC(u"; ")), dtCharacter, subVarLength, 100);
  for (auto Make : {B, A}) {
    ColumnToken->SetValue(Make());
    E.EvaluateToken(*List);
  }
  EXPECT_EQ(List->Value()->AsString(), u"b; a");
}

// Each limit is added twice. The first evaluation makes it the total; the second would give, for
// SmallInt, 32767 + 32767 = 65534, which does not fit.
TEST(LocalAggregates, IntegerSumThatOverflowsRaisesInsteadOfWrapping) {
  // The running total stays at its last value; the next row would leave the result type's range.
  struct TCase {
    int32_t ResultType;
    TValuePtr (*Row)();
    // The total expected after the failure, which is the row's own value. The Integer minimum is
    // written as -2147483647 - 1 because 2147483648 does not fit an int before the minus is
    // applied.
    int64_t Kept;
  } Cases[] = {
      {dtSmallInt, [] { return Small(32767); }, 32767},
      {dtSmallInt, [] { return Small(-32768); }, -32768},
      {dtInteger, [] { return Int(2147483647); }, 2147483647},
      {dtInteger, [] { return Int(-2147483647 - 1); }, -2147483647LL - 1},
      {dtBigInt, [] { return Big(INT64_MAX); }, INT64_MAX},
      {dtBigInt, [] { return Big(INT64_MIN); }, INT64_MIN},
  };
  for (const TCase& C : Cases) {
    TKVRLocalExprEvaluator E(csUnicode);
    auto Column = Ref(C.Row());
    auto Sum = Func(toSUM, Args(std::move(Column)), C.ResultType);
    // One row exactly at the limit still has to be accepted, so this evaluation stands outside the
    // try block.
    E.EvaluateToken(*Sum);
    try {
      E.EvaluateToken(*Sum);
      ADD_FAILURE() << "no overflow error for type " << C.ResultType << " at " << C.Kept;
    } catch (const EKVRException& Error) {
      EXPECT_EQ(Error.ErrorCode(), 1011);
    }
    // The failed row must leave the total as it was, neither wrapped nor partly updated.
    // AsLargeInt reads all three result types without narrowing.
    EXPECT_EQ(Sum->Value()->AsLargeInt(), C.Kept);
  }
}

// ---- Contexts and activations ----

TEST(LocalContext, PopContextReinstatesThePreviousOne) {
  TKVRLocalExprEvaluator E(csUnicode);
  TFakeDatabase Owner(u"Owner");
  E.Context().SetDatabaseManager(&Owner);
  TKVREvaluatorContext Inner;
  Inner.SetAborted(true);
  {
    // The frame puts Inner's settings in force for its own scope and takes them off again in its
    // destructor, so no explicit pop is needed.
    TKVRContextFrame Frame(E, Inner);
    EXPECT_TRUE(E.Context().Aborted());
    EXPECT_EQ(E.Context().DatabaseManager(), nullptr);
    // Changes the context in force, not Inner itself: Inner still reads as aborted after the frame
    // is gone.
    E.Context().SetAborted(false);
  }
  EXPECT_EQ(E.Context().DatabaseManager(), &Owner);
  EXPECT_FALSE(E.Context().Aborted());
  EXPECT_TRUE(Inner.Aborted());
  // Also when the work in between fails.
  try {
    TKVRContextFrame Frame(E, Inner);
    // Unwinding destroys the frame before the handler is entered, so the owner is back by the time
    // it is checked.
    throw EKVRException(900, u"failed");
  } catch (const EKVRException&) {
  }
  EXPECT_EQ(E.Context().DatabaseManager(), &Owner);
}

// A manager's context has fewer fields than the evaluator's own. What both have is copied in,
// events included, and the remaining fields must not keep the values of the context below.
TEST(LocalContext, AManagersContextIsCopiedWithItsEventsAndFields) {
  TKVRLocalExprEvaluator E(csUnicode);
  TFakeDatabase Owner(u"Owner");
  E.Context().SetDatabaseManager(&Owner);
  TKVRManagerContext Manager;
  std::u16string Logged;
  // The lambda refers to Logged in this scope, so the copy of the event held by the pushed context
  // still writes to the same string.
  Manager.OnLogMessage = [&](std::u16string_view Text) { Logged = Text; };
  Manager.SetOperationType(toDeleteRow);
  Manager.SetLoadingUpdates(true);
  TKVRContextFrame Frame(E, Manager);
  EXPECT_EQ(E.Context().OperationType(), toDeleteRow);
  EXPECT_TRUE(E.Context().LoadingUpdates());
  E.Context().OnLogMessage(u"hello");
  EXPECT_EQ(Logged, u"hello");
  // Fields a manager's context does not have start empty.
  EXPECT_EQ(E.Context().DatabaseManager(), nullptr);
}

// A context pushed after another one was popped starts as a new one: nothing of the earlier one's
// fields or events shows through where the assigned context has none of its own.
TEST(LocalContext, APushAfterAPopSeesNothingOfTheEarlierContext) {
  TKVRLocalExprEvaluator E(csUnicode);
  TFakeDatabase Owner(u"Owner");
  TFakeDatabase Other(u"Other");
  TRowColumns Layout;
  TPlainRow Values(Layout.Columns);
  TKVRRowValues* const Row = &Values;
  // Every field set here differs from what a new context is expected to hold, so that any value
  // left behind is noticed further down.
  TKVREvaluatorContext Full;
  Full.SetDatabaseManager(&Owner);
  Full.SetCurrentDatabaseManager(&Other);
  Full.SetStatementResult(true);
  Full.SetEvaluationState(esStop);
  Full.SetNotifyExceptions(true);
  Full.SetFoundErrors(true);
  Full.SetResultRowValues(Row);
  Full.SetAborted(true);
  Full.SetRetryAfterException(true);
  Full.SetLoadingUpdates(true);
  Full.SetOperationType(toUpdateRow);
  // Counts calls of the two events. Pushing and popping may copy them but must not fire them, so
  // this stays 0 to the end.
  int Notified = 0;
  Full.OnNotification = [&](auto&&...) { ++Notified; };
  Full.OnStatusMessage = [&](std::u16string_view) { ++Notified; };
  // Repeating the pair of pushes also covers a full context that follows a plain one, not just the
  // other way round.
  for (int Round = 0; Round < 3; ++Round) {
    SCOPED_TRACE(Round);
    {
      // The inner block ends this frame before the plain context is pushed, so both are pushed on
      // top of the same base context and not on each other.
      TKVRContextFrame Frame(E, Full);
      TKVREvaluatorContext& C = E.Context();
      EXPECT_EQ(C.DatabaseManager(), &Owner);
      EXPECT_EQ(C.CurrentDatabaseManager(), &Other);
      EXPECT_EQ(C.EvaluationState(), esStop);
      EXPECT_EQ(C.ResultRowValues(), Row);
      EXPECT_TRUE(C.FoundErrors() && C.Aborted() && C.LoadingUpdates());
      EXPECT_TRUE(static_cast<bool>(C.OnNotification));
    }
    // A manager's plain context has none of the evaluator's own fields: they must be a new one's.
    TKVRManagerContext Plain;
    TKVRContextFrame Frame(E, Plain);
    TKVREvaluatorContext& C = E.Context();
    // From here on every field is compared with its starting value, for instance esRun as the
    // state and toInsertRow as the operation.
    EXPECT_EQ(C.DatabaseManager(), nullptr);
    EXPECT_EQ(C.CurrentDatabaseManager(), nullptr);
    EXPECT_FALSE(C.StatementResult());
    EXPECT_EQ(C.EvaluationState(), esRun);
    EXPECT_FALSE(C.NotifyExceptions());
    EXPECT_FALSE(C.FoundErrors());
    EXPECT_EQ(C.ResultRowValues(), nullptr);
    EXPECT_FALSE(C.Aborted());
    EXPECT_FALSE(C.RetryAfterException());
    EXPECT_FALSE(C.LoadingUpdates());
    EXPECT_EQ(C.OperationType(), toInsertRow);
    EXPECT_FALSE(static_cast<bool>(C.OnNotification));
    EXPECT_FALSE(static_cast<bool>(C.OnStatusMessage));
  }
  EXPECT_EQ(Notified, 0);
}

// The flags belong to one run of a routine. If they outlived it, the caller would go on as though
// it had been aborted or stopped itself.
TEST(LocalContext, RoutineBodyClearsTheFlagsAlsoWhenItFails) {
  TKVRLocalExprEvaluator E(csUnicode);
  E.Context().SetAborted(true);
  E.Context().SetRetryAfterException(true);
  E.Context().SetEvaluationState(esStop);
  auto Routine = NewToken(ttPROCEDURE, toNONE, dtNone);
  // The body is argument 5, so the routine needs six arguments; the first five stay empty here.
  Routine->SetNumArguments(6);
  // The body's only statement is one no control handler runs.
  Routine->SetArgument(5, WithArgs(NewToken(ttBLOCK, toNONE, dtNone),
                                   Args(nullptr, WithArgs(NewToken(ttBLOCKCLAUSE, toNONE, dtNone),
                                                          Args(NewToken(ttCONTROL, toBACKUPDB, dtNone))))));
  // The statement is refused inside the body, so the checks that follow show the state after an
  // exception and not after a normal end.
  EXPECT_THROW(E.ExecuteRoutineBody(Routine.get()), EKVRException);
  EXPECT_FALSE(E.Context().Aborted());
  EXPECT_FALSE(E.Context().RetryAfterException());
  // A state left at esStop would keep later control statements of this evaluator from running.
  EXPECT_EQ(E.Context().EvaluationState(), esRun);
  // A routine without a body only restores the database.
  TFakeDatabase Owner(u"Owner"), Other(u"Other");
  E.Context().SetDatabaseManager(&Owner);
  E.Context().SetCurrentDatabaseManager(&Other);
  // Without arguments there is no body to run, but the clean-up still has to happen.
  auto Empty = NewToken(ttPROCEDURE, toNONE, dtNone);
  E.ExecuteRoutineBody(Empty.get());
  // The current database differed from the owning one, so it is closed once and the owner becomes
  // current again.
  EXPECT_EQ(Other.Closes, 1);
  EXPECT_EQ(E.Context().CurrentDatabaseManager(), &Owner);
}

// Run once with a close that works and once with one that throws; the end state has to be the
// same.
TEST(LocalContext, RestoreDatabaseManagerReinstatesTheOwnerEvenWhenCloseFails) {
  for (bool FailClose : {false, true}) {
    TFakeDatabase Owner(u"Owner");
    TFakeDatabase Other(u"Other", FailClose);
    TKVREvaluatorContext Context;
    Context.SetDatabaseManager(&Owner);
    Context.SetCurrentDatabaseManager(&Other);
    if (FailClose)
      EXPECT_THROW(Context.RestoreDatabaseManager(), EKVRException);
    else
      Context.RestoreDatabaseManager();
    // The owner must be current even after the exception, or the context would go on using the
    // database whose close has just failed.
    EXPECT_EQ(Context.CurrentDatabaseManager(), &Owner);
    // One attempt in both rounds, because the fake counts before it throws.
    EXPECT_EQ(Other.Closes, 1);
    // The owning database is never closed by a restore.
    Context.RestoreDatabaseManager();
    // Current and owning database are the same by now, so the second restore has nothing to close
    // and both counts stay put.
    EXPECT_EQ(Owner.Closes, 0);
    EXPECT_EQ(Other.Closes, 1);
  }
}

// Recursion needs a separate value of each variable for each activation. Pushing sets the present
// value aside and popping puts it back.
TEST(LocalContext, SavedTokenValuesComeBackLastInFirstOut) {
  TKVRLocalExprEvaluator E(csUnicode);
  auto Variable = NewToken(ttVARIABLE, toNONE, dtInteger);
  // Three nested activations, each with its own value.
  for (int32_t Level = 1; Level <= 3; ++Level) {
    E.PushTokenValue(*Variable);
    // The push leaves the token empty, so the evaluation on the next line has to make a new value
    // that belongs to this level alone.
    EXPECT_EQ(Variable->Value(), nullptr);
    Eval(E, *Variable).SetAsInteger(Level);
  }
  for (int32_t Level = 3; Level >= 1; --Level) {
    // Going down, the levels read 3, 2 and 1: each pop drops the value of the finished activation
    // and brings back the one before it.
    EXPECT_EQ(Variable->Value()->AsInteger(), Level);
    E.PopTokenValue(*Variable);
  }
  // The first push saved no value at all.
  EXPECT_EQ(Variable->Value(), nullptr);
  // An empty stack leaves the token alone.
  Eval(E, *Variable).SetAsInteger(5);
  // Nothing is saved any more, since three pushes were met by three pops, so this extra pop must
  // keep the 5.
  E.PopTokenValue(*Variable);
  EXPECT_EQ(Variable->Value()->AsInteger(), 5);
  // Values still saved are freed with the evaluator.
  E.PushTokenValue(*Variable);
  // The value 5 is left on the stack on purpose, with no pop to follow.
  EXPECT_EQ(E.ValueStackCount(), 1);
}

// ---- Parameters ----

TEST(LocalParams, InputParametersTakeArgumentsAndOutputOnesGiveThemBack) {
  TKVRLocalExprEvaluator E(csUnicode);
  TKVRParamValues Params(csUnicode);
  const int32_t Kinds[] = {ptInput, ptOutput, ptInputOutput, ptResult, ptInput};
  for (int32_t Kind : Kinds) {
    TKVRParamValue* P = Params.CreateNew();
    P->SetParamType(Kind);
    P->SetDataType(dtInteger);
    // The value -1 marks a parameter that the call has not written to.
    P->SetAsInteger(-1);
  }
  // Four arguments for five parameters: the last parameter gets NULL.
  auto Call = WithArgs(NewToken(ttPROCREF, toNONE, dtNone),
                       Args(Ref(Int(10)), Ref(Int(20)), Ref(Int(30)), Ref(Int(40))));
  E.AssignInputParams(*Call, Params);
  // The input takes 10 and the input/output parameter takes 30, while the output and the result
  // keep their -1.
  EXPECT_EQ(Params.Items(0)->AsInteger(), 10);
  EXPECT_EQ(Params.Items(1)->AsInteger(), -1);
  EXPECT_EQ(Params.Items(2)->AsInteger(), 30);
  EXPECT_EQ(Params.Items(3)->AsInteger(), -1);
  // There is no fifth argument, so this input becomes NULL and does not keep the -1 of an earlier
  // use.
  EXPECT_TRUE(Params.Items(4)->Null());

  // Gives the parameters 100 to 104, values that differ from every argument, to show which of them
  // are copied back.
  for (int32_t I = 0; I < Params.Count(); ++I) Params.Items(I)->SetAsInteger(100 + I);
  E.AssignOutputParams(*Call, Params);
  // The input's argument keeps its 10 although the parameter now holds 100. The other three
  // receive 101, 102 and 103, and the 104 of the fifth parameter has nowhere to go.
  EXPECT_EQ(Call->ArgumentTokens(0)->Value()->AsInteger(), 10);
  EXPECT_EQ(Call->ArgumentTokens(1)->Value()->AsInteger(), 101);
  EXPECT_EQ(Call->ArgumentTokens(2)->Value()->AsInteger(), 102);
  EXPECT_EQ(Call->ArgumentTokens(3)->Value()->AsInteger(), 103);
}

TEST(LocalParams, RoutineParameterTokensGiveKindNameAndType) {
  TKVRLocalExprEvaluator E(csUnicode);
  // The operator on the parameter token gives the kind; with no operator the kind is unknown.
  const std::pair<TKVRTokenOperator, int32_t> Cases[] = {
      {toINPUT, ptInput}, {toOUTPUT, ptOutput}, {toINPUTOUTPUT, ptInputOutput}, {toRESULT, ptResult}, {toNONE, ptUnknown}};
  for (auto [Operator, Kind] : Cases) {
    auto Param = NewToken(ttPARAM, Operator, dtCharacter, subVarLength, 5);
    Param->SetName(u"P");
    auto Reference = NewToken(ttPARAMREF, toNONE, dtCharacter, subVarLength, 5);
    Reference->SetSourceToken(Param.get());
    // Evaluating the reference also has to give the declared parameter its value: Param is never
    // evaluated itself, yet its value is read a few lines below.
    E.EvaluateToken(*Reference);
    EXPECT_EQ(static_cast<TKVRRoutineParamReferenceValue*>(Reference->Value())->ParamType(), Kind);
    auto& Value = static_cast<TKVRParamValue&>(*Param->Value());
    EXPECT_EQ(Value.Name(), u"P");
    EXPECT_EQ(Value.DataType(), dtCharacter);
    // The declared length of 5 applies to the parameter's value, so the seven characters of
    // 'toolong' are refused.
    EXPECT_THROW(Value.SetAsString(u"toolong"), EKVRException);
  }
}

// A stored routine call that records what it was prepared with and the arguments it ran with.
class TRecordingRoutineValue : public TKVRRoutineValue {
 public:
  // The call and its result are both of type Integer, so a stored function can be read as a
  // number.
  TRecordingRoutineValue() : TKVRRoutineValue(csUnicode), FResult(csUnicode) {
    SetDataType(dtInteger);
    FResult.SetDataType(dtInteger);
  }
  // Reading the call's value leads to FResult, which is how the result of Execute reaches the
  // expression around the call.
  TKVRValue* GetReferencedValue() override { return &FResult; }
  void Prepare(std::u16string_view RoutineToPrepare) override { Prepared.emplace_back(RoutineToPrepare); }
  // Reads the arguments' values without evaluating them, so the interpreter must have done that
  // before. Each run is kept as text, for example "3;x;".
  void Execute(TKVRExprToken& ParamsToken) override {
    std::u16string Seen;
    for (int32_t I = 0; I < ParamsToken.NumArguments(); ++I)
      Seen += ResultText(*ParamsToken.ArgumentTokens(I)->Value()) + u";";
    Ran.push_back(Seen);
    // The result is the number of runs so far, so the value returned also tells which run produced
    // it.
    FResult.SetAsInteger(static_cast<int32_t>(Ran.size()));
  }
  std::vector<std::u16string> Prepared;
  std::vector<std::u16string> Ran;

 private:
  TKVRContainedValue FResult;
};

TEST(LocalParams, ProcedureCallsAndStoredFunctionsRunThroughTheirRoutineValue) {
  TKVRLocalExprEvaluator E(csUnicode);
  // These pointers do not own anything: the values belong to the tokens they were made for and
  // stay valid while Call and Function exist.
  std::vector<TRecordingRoutineValue*> Made;
  E.ValueMakers().RoutineValue = [&](TKVRLocalExprEvaluator&, TKVRExprToken&) {
    auto Value = std::make_unique<TRecordingRoutineValue>();
    Made.push_back(Value.get());
    return Value;
  };
  // CALL P(1 + 2, 'x'): prepared on first use, the arguments evaluated before the run.
  auto Call = WithArgs(NewToken(ttPROCREF, toNONE, dtNone),
                       Args(Binary(toADD, IntC(1), IntC(2), dtInteger), StrC(u"x")));
  Call->SetName(u"P");
  // Called twice: the value is made and prepared once and then used again, so there are two runs
  // but a single entry in Prepared.
  E.ExecuteProcedureCall(*Call);
  E.ExecuteProcedureCall(*Call);
  ASSERT_EQ(Made.size(), 1u);
  EXPECT_EQ(Made[0]->Prepared, std::vector<std::u16string>{u"P"});
  EXPECT_EQ(Made[0]->Ran, (std::vector<std::u16string>{u"3;x;", u"3;x;"}));
  // A stored function F(4) prepared with its tree; its result is the call's value.
  auto Function = WithArgs(NewToken(ttFUNCREF, toUDF, dtInteger), Args(IntC(4)));
  Function->SetName(u"F");
  // Initialize alone makes and prepares the function's value, before any evaluation. That differs
  // from the procedure call above, which is prepared when it first runs.
  E.Initialize(Function.get());
  ASSERT_EQ(Made.size(), 2u);
  EXPECT_EQ(Made[1]->Prepared, std::vector<std::u16string>{u"F"});
  // This is the first run of the second routine value, hence 1; the runs of P were counted in a
  // separate object.
  EXPECT_EQ(Eval(E, *Function).AsInteger(), 1);
  EXPECT_EQ(Made[1]->Ran, std::vector<std::u16string>{u"4;"});
  // A token that is no routine call is refused.
  auto NotACall = NewToken(ttCONTROL, toCALL, dtNone);
  EXPECT_THROW(E.ExecuteProcedureCall(*NotACall), EKVRException);
}

// ---- Hooks ----

TEST(LocalHooks, ErrorFunctionsOutsideAndInsideAHandler) {
  // The two functions read the exception currently being handled from the context.
  TKVRLocalExprEvaluator E(csUnicode);
  auto Code = Func(toERRORCODE, Args(), dtInteger);
  auto Text = Func(toERRORMSG, Args(), dtCharacter, subVarLength, 100);
  // Outside a handler there is no exception, and the functions give 0 and an empty text instead of
  // raising an error.
  EXPECT_EQ(Eval(E, *Code).AsInteger(), 0);
  EXPECT_EQ(Eval(E, *Text).AsString(), u"");
  const EKVRException Locked(1005, u"locked");
  // The context takes the exception's address, so the object has to stay alive while the functions
  // may read it.
  E.Context().SetCurException(&Locked);
  EXPECT_EQ(Eval(E, *Code).AsInteger(), 1005);
  EXPECT_EQ(Eval(E, *Text).AsString(), u"locked");
}

// These functions take no arguments; their values come from the context. The tokens are evaluated
// again after each change of the context, so a result kept from before would be noticed.
TEST(LocalHooks, ContextFunctions) {
  TKVRLocalExprEvaluator E(csUnicode);
  TFakeDatabase Db(u"Sales");
  E.Context().SetDatabaseManager(&Db);
  auto Aborted = Func(toABORTED, Args(), dtBoolean);
  auto Loading = Func(toLOADINGUPDATES, Args(), dtBoolean);
  auto Database = Func(toCURDATABASE, Args(), dtCharacter, subVarLength, 100);
  auto Operation = Func(toOPERATION, Args(), dtCharacter, subVarLength, 10);
  auto Version = Func(toCURVERSION, Args(), dtDecimal, 0, 0, 2);
  EXPECT_FALSE(Eval(E, *Aborted).AsBoolean());
  EXPECT_FALSE(Eval(E, *Loading).AsBoolean());
  E.Context().SetAborted(true);
  E.Context().SetLoadingUpdates(true);
  EXPECT_TRUE(Eval(E, *Aborted).AsBoolean());
  EXPECT_TRUE(Eval(E, *Loading).AsBoolean());
  EXPECT_EQ(Eval(E, *Database).AsString(), u"Sales");
  EXPECT_EQ(Eval(E, *Version).AsString(), u"2.38");
  // Checking a row has no word of its own and reads as Delete.
  const std::pair<TKVRTableOperation, const char16_t*> Operations[] = {
      {toInsertRow, u"Insert"}, {toUpdateRow, u"Update"}, {toDeleteRow, u"Delete"}, {toVerifyRow, u"Delete"}};
  for (auto [Op, Expected] : Operations) {
    E.Context().SetOperationType(Op);
    EXPECT_EQ(Eval(E, *Operation).AsString(), Expected);
  }
}

// A declared statement or cursor of a routine: prepared or not, with a result cursor or none.
class TTestStatementValue : public TKVRStatementValue {
 public:
  explicit TTestStatementValue(int32_t CharacterSetToUse) : TKVRStatementValue(CharacterSetToUse), FNone(CharacterSetToUse) {}
  // Counts destroyed objects across all instances, so a test can tell whether a statement was
  // freed or handed on.
  ~TTestStatementValue() override { ++Freed; }
  TKVRValue* GetReferencedValue() override { return &FNone; }
  bool Prepared() override { return IsPrepared; }
  void Prepare(std::u16string_view, int32_t, int32_t) override { IsPrepared = true; }
  void UnPrepare() override { IsPrepared = false; }
  void Execute(TKVRExprToken*, int32_t, int32_t) override {}
  // The test's cursor is owned here whether freed or forgotten.
  void CloseResult(bool) override { Cursor.reset(); }
  TKVRCursor* ResultCursor() override { return Cursor.get(); }
  TKVRCursorRow* ResultCursorRow() override { return nullptr; }
  bool WantLiveResult() override { return Live; }
  void SetWantLiveResult(bool Value) override { Live = Value; }
  int32_t RowsAffected() override { return Affected; }
  bool StmtResult() override { return Result; }
  bool LiveResult() override { return Live; }
  // The error codes differ on purpose, 1000 for a closed cursor and 900 for an unprepared
  // statement, so that a test can tell which check raised.
  void CheckCursorOpen(std::u16string_view CursorName, int32_t, int32_t) override {
    if (!Cursor) throw EKVRException(1000, u"closed " + std::u16string(CursorName));
  }
  void CheckPrepared(int32_t, int32_t) override {
    if (!IsPrepared) throw EKVRException(900, u"unprepared");
  }
  // Takes ownership of the object itself and parks it in a static member, so the statement and the
  // cursor it owns both outlive the token. The returned pointer is valid until HandedOver is reset
  // or replaced.
  TKVRCursor* HandOverToResultCursor(std::unique_ptr<TKVRStatementValue> Self) override {
    HandedOver = std::move(Self);
    return Cursor.get();
  }

  // Starts as prepared, so tests have to clear it to see the error for an unprepared statement.
  bool IsPrepared = true;
  int32_t Affected = 0;
  bool Result = false;
  bool Live = false;
  std::unique_ptr<TKVRCursor> Cursor;
  // Where a value handed to its cursor lives on (the test's stand-in for the cursor's ownership).
  static inline std::unique_ptr<TKVRStatementValue> HandedOver;
  // Shared by all tests in the program, so a test that counts must set it to 0 first.
  static inline int32_t Freed = 0;

 private:
  TKVRContainedValue FNone;
};

// DECLARE C CURSOR: the declaration token with its value made by an installed maker, a result cursor
// over the columns A, B and C, and the functions that read it.
struct TCursorFixture {
  TKVRColumns Columns{csAnsi};
  TToken Declaration = NewToken(ttSTATEMENT, toNONE, dtNone);
  // Points to the value owned by Declaration and dangles once the interpreter has freed or moved
  // on that value.
  TTestStatementValue* Value = nullptr;

  // Sets up the columns, installs the maker and then allocates the token's value, in that order,
  // because the allocation is what calls the maker and fills Value.
  explicit TCursorFixture(TKVRLocalExprEvaluator& E) {
    for (const char16_t* Name : {u"A", u"B", u"C"}) {
      TKVRColumn* Column = Columns.Add();
      Column->SetName(Name);
      Column->SetDataType(dtInteger);
    }
    Declaration->SetName(u"C");
    // The maker captures this fixture, so the fixture must not be copied or moved, and must exist
    // whenever the evaluator makes a statement value.
    E.ValueMakers().StatementValue = [this](TKVRLocalExprEvaluator&, TKVRExprToken&) {
      auto Made = std::make_unique<TTestStatementValue>(csUnicode);
      Value = Made.get();
      return Made;
    };
    E.AllocateTokenValue(*Declaration);
  }
  // Opening is a separate step, so that a test can first look at a cursor that is still closed.
  void OpenCursor() {
    auto Cursor = std::make_unique<TRecordingCursor>(Columns, u"C", true, false, false);
    Cursor->MapDefaultTableColumns();
    Value->Cursor = std::move(Cursor);
  }
  // Both kinds of reference lead to the same declaration; the token type alone says whether it is
  // used as a statement or as a cursor.
  TToken Reference(TKVRTokenType Type) {
    auto Ref = NewToken(Type, toNONE, dtNone);
    Ref->SetName(u"C");
    Ref->SetSourceToken(Declaration.get());
    return Ref;
  }
  // Builds a function over the declaration. Affected rows and statement result need a statement
  // reference, the other functions a cursor reference. Number is the optional second argument,
  // used for the column number of COLNAME.
  TToken Function(TKVRTokenOperator Operator, int32_t DataType, TToken Number = nullptr) {
    const bool Statement = Operator == toROWSAFFECTED || Operator == toSTMTRESULT;
    std::vector<TToken> Arguments = Args(Reference(Statement ? ttSTATEMENTREF : ttCURSORREF));
    if (Number) Arguments.push_back(std::move(Number));
    return Func(Operator, std::move(Arguments), DataType, DataType == dtCharacter ? subVarLength : 0,
                DataType == dtCharacter ? 100 : 0);
  }
};

TEST(LocalHooks, CursorFunctionsReadTheDeclaredCursorsResult) {
  TKVRLocalExprEvaluator E(csUnicode);
  TCursorFixture F(E);
  // A cursor that is not open yet.
  auto Count = F.Function(toCOLCOUNT, dtInteger);
  try {
    // The evaluation itself has to raise, as nothing is read from the result here.
    Eval(E, *Count);
    ADD_FAILURE() << "no error for a closed cursor";
  } catch (const EKVRException& Error) {
    EXPECT_EQ(Error.ErrorCode(), 1000);
  }
  F.OpenCursor();
  // The token that failed above is evaluated again, so the failure must leave it fit for use once
  // the cursor is open.
  EXPECT_EQ(Eval(E, *Count).AsInteger(), 3);
  struct TCase {
    // Column numbers start at 1, so with three columns 1 gives A and 3 gives C. Numbers outside
    // that range and NULL give an empty text, not an error.
    TToken Number;
    const char16_t* Expected;
  } Cases[] = {{IntC(0), u""}, {IntC(1), u"A"}, {IntC(3), u"C"}, {IntC(4), u""}, {IntC(-1), u""}, {NullC(), u""}};
  // The loop needs a reference that is not const, because each number token is moved into the
  // function built for it.
  for (TCase& C : Cases) {
    auto Name = F.Function(toCOLNAME, dtCharacter, std::move(C.Number));
    EXPECT_EQ(Eval(E, *Name).AsString(), C.Expected) << Utf8(C.Expected);
  }
  auto Rows = F.Function(toROWCOUNT, dtInteger);
  EXPECT_EQ(Eval(E, *Rows).AsInteger(), 0);
  auto Sensitive = F.Function(toSENSITIVE, dtBoolean);
  EXPECT_FALSE(Eval(E, *Sensitive).AsBoolean());
  // Changes the statement under an existing function token, which has to ask again at each
  // evaluation.
  F.Value->Live = true;
  EXPECT_TRUE(Eval(E, *Sensitive).AsBoolean());
}

TEST(LocalHooks, StatementFunctionsNeedAPreparedStatement) {
  TKVRLocalExprEvaluator E(csUnicode);
  TCursorFixture F(E);
  F.Value->Affected = 7;
  F.Value->Result = true;
  auto Affected = F.Function(toROWSAFFECTED, dtInteger);
  auto Result = F.Function(toSTMTRESULT, dtBoolean);
  EXPECT_EQ(Eval(E, *Affected).AsInteger(), 7);
  EXPECT_TRUE(Eval(E, *Result).AsBoolean());
  // Both functions have just worked, so the same tokens show that the check is made at every
  // evaluation and not only at the first.
  F.Value->IsPrepared = false;
  for (TKVRExprToken* Token : {Affected.get(), Result.get()}) {
    try {
      Eval(E, *Token);
      ADD_FAILURE() << "no error for an unprepared statement";
    } catch (const EKVRException& Error) {
      EXPECT_EQ(Error.ErrorCode(), 900);
    }
  }
}

TEST(LocalHooks, AResultCursorIsTakenWithItsStatementOrFreed) {
  TTestStatementValue::Freed = 0;
  for (bool KeepCursor : {true, false}) {
    TKVRLocalExprEvaluator E(csUnicode);
    TCursorFixture F(E);
    F.OpenCursor();
    // The address is noted before the call, because afterwards the statement may be gone.
    TKVRCursor* Cursor = F.Value->Cursor.get();
    auto Result = F.Reference(ttCURSORREF);
    TKVRCursor* Taken = E.TakeResultCursor(Result.get(), KeepCursor);
    // The statement token keeps no value either way.
    EXPECT_EQ(F.Declaration->Value(), nullptr);
    if (KeepCursor) {
      EXPECT_EQ(Taken, Cursor);
      // Compares addresses without following them; the statement has to arrive whole, because the
      // cursor belongs to it.
      EXPECT_EQ(TTestStatementValue::HandedOver.get(), static_cast<TKVRStatementValue*>(F.Value));
      EXPECT_EQ(TTestStatementValue::Freed, 0);
      // Frees the first round's statement here, so the count is known when the round ends.
      TTestStatementValue::HandedOver.reset();
    } else {
      EXPECT_EQ(Taken, nullptr);
    }
    // The first round ends with 1, from the reset above. The second adds one more because the
    // statement was freed inside the call, making 2.
    EXPECT_EQ(TTestStatementValue::Freed, KeepCursor ? 1 : 2);
  }
  // No token, and a statement without a result: nothing.
  TKVRLocalExprEvaluator E(csUnicode);
  EXPECT_EQ(E.TakeResultCursor(nullptr, true), nullptr);
  TCursorFixture F(E);
  auto Result = F.Reference(ttCURSORREF);
  // Asked to keep the cursor, but it was never opened: there is nothing to return, and the
  // statement is freed all the same, which makes the third.
  EXPECT_EQ(E.TakeResultCursor(Result.get(), true), nullptr);
  EXPECT_EQ(F.Declaration->Value(), nullptr);
  EXPECT_EQ(TTestStatementValue::Freed, 3);
}

// A sub-query whose result is a list of integers (or pairs of an integer and a text): prepared once,
// run by every evaluation of its token, and searched by IN through its key values.
class TListQueryValue : public TKVRQueryValue {
 public:
  // Columns is the number of key values: the first is an Integer and any further one a text of up
  // to 10 characters.
  TListQueryValue(std::vector<std::pair<int32_t, std::u16string>> Rows, int32_t Columns)
      : TKVRQueryValue(csUnicode), FRows(std::move(Rows)), FKeys(csUnicode), FCurrent(csUnicode) {
    for (int32_t I = 0; I < Columns; ++I) {
      auto* Key = new TKVRContainedValue(csUnicode);
      Key->SetDataType(I == 0 ? dtInteger : dtCharacter);
      if (I > 0) {
        Key->SetSubType(subVarLength);
        Key->SetLength(10);
      }
      FKeys.Add(Key);
    }
  }
  TKVRValue* GetReferencedValue() override { return &FCurrent; }
  void Prepare() override { ++Prepared; }
  void Execute() override { ++Executed; }
  int32_t ResultRowCount() override { return static_cast<int32_t>(FRows.size()); }
  TKVRValue& ResultColumnValue(int32_t) override { return FCurrent; }
  // The interpreter writes the left side of IN into these key values and then asks for a matching
  // row.
  TKVRValues& SubQueryValues() override { return FKeys; }
  // Goes through the rows in order and compares the number first, then the text if there is a
  // second key. With keys (2, 'a') and the row (2, 'b') the numbers match but the texts do not, so
  // the answer is false.
  bool LocateSubQueryValues(int32_t, bool CaseInsensitive) override {
    LastCaseInsensitive = CaseInsensitive;
    for (const auto& [Number, Text] : FRows) {
      if (FKeys.Items(0)->AsInteger() != Number) continue;
      if (FKeys.Count() == 1 || FKeys.Items(1)->AsString() == Text) return true;
    }
    return false;
  }

  int32_t Prepared = 0;
  int32_t Executed = 0;
  // Keeps the case setting of the last search; the comparison above does not use it.
  bool LastCaseInsensitive = false;

 private:
  std::vector<std::pair<int32_t, std::u16string>> FRows;
  TKVRValues FKeys;
  TKVRContainedValue FCurrent;
};

// IN and NOT IN are answered by the query value's search and not by reading rows one by one. A
// NULL on the left gives NULL, not false.
TEST(LocalHooks, SubQueryPredicatesAskTheQueryValue) {
  struct TCase {
    const char* Name;
    TKVRTokenOperator Operator;
    std::function<TToken()> Left;
    std::vector<std::pair<int32_t, std::u16string>> Rows;
    std::u16string Expected;
  } Cases[] = {
      {"1 IN (1, 2)", toIN, [] { return IntC(1); }, {{1, u""}, {2, u""}}, u"TRUE"},
      {"3 IN (1, 2)", toIN, [] { return IntC(3); }, {{1, u""}, {2, u""}}, u"FALSE"},
      {"3 NOT IN (1, 2)", toNOTIN, [] { return IntC(3); }, {{1, u""}, {2, u""}}, u"TRUE"},
      {"1 NOT IN (1, 2)", toNOTIN, [] { return IntC(1); }, {{1, u""}, {2, u""}}, u"FALSE"},
      {"NULL IN (1)", toIN, [] { return NullC(); }, {{1, u""}}, u"NULL"},
      {"(2, 'b') IN ((2, 'b'))", toIN, [] { return RowValue(Args(IntC(2), StrC(u"b"))); }, {{2, u"b"}}, u"TRUE"},
      {"(2, 'a') IN ((2, 'b'))", toIN, [] { return RowValue(Args(IntC(2), StrC(u"a"))); }, {{2, u"b"}}, u"FALSE"},
  };
  for (TCase& C : Cases) {
    TKVRLocalExprEvaluator E(csUnicode);
    TListQueryValue* Made = nullptr;
    // The case's name doubles as a switch: one that begins with a parenthesis has a row on the
    // left and needs two key columns.
    const int32_t Columns = C.Name[0] == '(' ? 2 : 1;
    E.ValueMakers().QueryValue = [&](TKVRLocalExprEvaluator&, TKVRExprToken&) {
      auto Value = std::make_unique<TListQueryValue>(C.Rows, Columns);
      Made = Value.get();
      return Value;
    };
    auto Predicate = WithArgs(NewToken(ttEXTBINARY, C.Operator, dtBoolean),
                              Args(C.Left(), NewToken(ttQUERY, toNONE, dtInteger)));
    // The value has to be made and prepared by now, as the checks on Made below come before the
    // first evaluation.
    E.Initialize(Predicate.get());
    ASSERT_NE(Made, nullptr) << C.Name;
    EXPECT_EQ(Made->Prepared, 1) << C.Name;
    EXPECT_EQ(ResultText(Eval(E, *Predicate)), C.Expected) << C.Name;
  }
  // EXISTS: whether the query's result has rows; the query runs at each evaluation.
  for (bool Rows : {false, true}) {
    TKVRLocalExprEvaluator E(csUnicode);
    TListQueryValue* Made = nullptr;
    E.ValueMakers().QueryValue = [&](TKVRLocalExprEvaluator&, TKVRExprToken&) {
      auto Value = std::make_unique<TListQueryValue>(
          Rows ? std::vector<std::pair<int32_t, std::u16string>>{{1, u""}} : std::vector<std::pair<int32_t, std::u16string>>{},
          1);
      Made = Value.get();
      return Value;
    };
    auto Exists = Func(toEXISTS, Args(NewToken(ttQUERY, toNONE, dtInteger)), dtBoolean);
    E.Initialize(Exists.get());
    // The answer depends on the row count alone; no column value is asked for.
    EXPECT_EQ(Eval(E, *Exists).AsBoolean(), Rows);
    Eval(E, *Exists);
    // Two evaluations mean two runs, since the data may have changed in between.
    EXPECT_EQ(Made->Executed, 2);
  }
}

// Records which maker each query token is given to. Both makers return the same class, so the log
// is what tells them apart.
TEST(LocalHooks, QueriesArePreparedUnlessTheyAreATableReferencesOwn) {
  TKVRLocalExprEvaluator E(csUnicode);
  std::vector<std::string> Made;
  E.ValueMakers().QueryValue = [&](TKVRLocalExprEvaluator&, TKVRExprToken&) {
    Made.emplace_back("query");
    return std::make_unique<TListQueryValue>(std::vector<std::pair<int32_t, std::u16string>>{}, 1);
  };
  E.ValueMakers().QueryManagerValue = [&](TKVRLocalExprEvaluator&, TKVRExprToken&) {
    Made.emplace_back("set member");
    return std::make_unique<TListQueryValue>(std::vector<std::pair<int32_t, std::u16string>>{}, 1);
  };
  // A member of a UNION carries its set operator in clause [1]; a derived table's query belongs to
  // its table reference, which opens it.
  auto Member = NewToken(ttQUERY, toNONE, dtInteger);
  // Argument 0 stays empty; the clause in argument 1 is what marks the query as a member of a set
  // operation.
  Member->SetNumArguments(2);
  Member->SetArgument(1, NewToken(ttCLAUSE, toUNION, dtNone));
  auto Derived = WithArgs(NewToken(ttTABLEREF, toNONE, dtNone), Args(NewToken(ttQUERY, toNONE, dtInteger)));
  auto Root = WithArgs(NewToken(ttCLAUSE, toNONE, dtNone), Args(NewToken(ttQUERY, toNONE, dtInteger)));
  for (TKVRExprToken* Tree : {Member.get(), Derived.get(), Root.get()}) E.Initialize(Tree);
  // Three trees but two entries, in the order of initialization: the query below the table
  // reference reached neither maker.
  EXPECT_EQ(Made, (std::vector<std::string>{"set member", "query"}));
  EXPECT_EQ(static_cast<TListQueryValue*>(Member->Value())->Prepared, 1);
  EXPECT_EQ(Derived->ArgumentTokens(0)->Value(), nullptr);
  EXPECT_EQ(static_cast<TListQueryValue*>(Root->ArgumentTokens(0)->Value())->Prepared, 1);
}

// The table has a text index on V alone. W is a column without one, and X is not in the table at
// all.
TEST(LocalHooks, TextSearchLooksTheWordsUpInTheColumnsTextIndex) {
  TTablesFixture F(csUnicode);
  TKVRBaseTable* Table = F.AddTable(u"T");
  TKVRCatalogColumn* Indexed = F.AddColumn(Table, u"V", dtCharacter, 100);
  F.AddColumn(Table, u"W", dtCharacter, 100);
  F.AddIndex(Table, u"Words", itTextIndex, {Indexed});
  TKVRLocalExprEvaluator E(csUnicode);
  // The column tokens carry just a name, so the current table is what the interpreter has to look
  // them up and find their index.
  E.Context().SetCurrentTable(Table);
  struct TCase {
    const char16_t* Column;
    TKVRTokenOperator Operator;
    const char16_t* Search;
    // CONTAINS needs every search word to match and CONTAINSANY needs one. A star stands for any
    // run of characters: q*ck finds quick, while "bro* cat*" fails because nothing matches the
    // second word.
    bool Expected;
  } Cases[] = {
      {u"V", toCONTAINS, u"quick fox", true},
      {u"V", toCONTAINS, u"quick cat", false},
      {u"V", toNOTCONTAINS, u"quick cat", true},
      {u"V", toCONTAINSANY, u"quick cat", true},
      {u"V", toCONTAINSANY, u"cat dog", false},
      {u"V", toCONTAINS, u"qui*", true},
      {u"V", toCONTAINS, u"bro* cat*", false},
      {u"V", toCONTAINS, u"q*ck", true},
      {u"V", toCONTAINS, u"z*ck", false},
      // No search word at all, and a column without a text index: false.
      {u"V", toCONTAINS, u"", false},
      {u"V", toCONTAINSANY, u"", false},
      {u"W", toCONTAINS, u"quick", false},
      {u"X", toCONTAINS, u"quick", false},
  };
  for (const TCase& C : Cases) {
    auto Column = Ref(Text(u"The quick brown fox"));
    Column->SetName(C.Column);
    auto Search = Ext(C.Operator, Args(std::move(Column), StrC(C.Search)));
    EXPECT_EQ(Eval(E, *Search).AsBoolean(), C.Expected) << Utf8(C.Search);
  }
}

// Row sets are kept on the tokens between runs and are valid only while the parameters below them
// are unchanged. The tree is (5 = parameter) OR (6 = 7).
TEST(LocalHooks, RefreshBitmapsDropsRowSetsAboveAChangedParameter) {
  TKVRLocalExprEvaluator E(csUnicode);
  auto Param = NewToken(ttDYNPARAMREF, toNONE, dtInteger);
  Param->SetValue(Int(1));
  // The pointers are taken before the tokens are moved into the tree, so each node can be checked
  // directly afterwards.
  TKVRExprToken* ParamToken = Param.get();
  auto Left = Compare(toEQ, Ref(Int(5)), std::move(Param));
  auto Right = Compare(toEQ, Ref(Int(6)), Ref(Int(7)));
  TKVRExprToken* LeftToken = Left.get();
  TKVRExprToken* RightToken = Right.get();
  auto Root = Binary(toOR, std::move(Left), std::move(Right), dtBoolean);
  auto MarkAll = [&] {
    // Gives every node a row set again, so that each refresh below starts from the same state.
    for (TKVRExprToken* T : {Root.get(), LeftToken, RightToken, ParamToken}) T->CheckBitmap();
  };
  // The first walk takes the snapshot: everything above the parameter is dropped, its own too.
  MarkAll();
  // No snapshot exists yet, so the first walk counts as a change although the parameter was not
  // altered.
  EXPECT_TRUE(E.RefreshBitmaps(Root.get(), false));
  EXPECT_EQ(Root->Bitmap(), nullptr);
  EXPECT_EQ(LeftToken->Bitmap(), nullptr);
  EXPECT_EQ(ParamToken->Bitmap(), nullptr);
  // The right operand follows the left one's change.
  EXPECT_EQ(RightToken->Bitmap(), nullptr);
  // Nothing changed: every row set stays.
  MarkAll();
  // The snapshot now equals the parameter's value, so the walk reports no change and the four row
  // sets stay.
  EXPECT_FALSE(E.RefreshBitmaps(Root.get(), false));
  EXPECT_NE(Root->Bitmap(), nullptr);
  EXPECT_NE(LeftToken->Bitmap(), nullptr);
  EXPECT_NE(RightToken->Bitmap(), nullptr);
  EXPECT_NE(ParamToken->Bitmap(), nullptr);
  // The parameter changes.
  ParamToken->Value()->SetAsInteger(2);
  EXPECT_TRUE(E.RefreshBitmaps(Root.get(), false));
  EXPECT_EQ(Root->Bitmap(), nullptr);
  EXPECT_EQ(LeftToken->Bitmap(), nullptr);
  EXPECT_EQ(ParamToken->Bitmap(), nullptr);
  // The snapshot is brought up to date by the same walk that drops the row sets; otherwise the
  // next walk would see the same change again.
  EXPECT_EQ(ParamToken->BitmapValue()->AsInteger(), 2);
  // An absent condition has no parameters and so cannot have changed.
  EXPECT_FALSE(E.RefreshBitmaps(nullptr, true));
}

// The snapshot of a parameter follows every new value, back to an earlier one too, and a value of
// another type: each change drops the row sets above it, an unchanged value none.
TEST(LocalHooks, AParameterSnapshotFollowsEachNewValueAndType) {
  TKVRLocalExprEvaluator E(csUnicode);
  auto Param = NewToken(ttDYNPARAMREF, toNONE, dtInteger);
  Param->SetValue(Int(1));
  TKVRExprToken* ParamToken = Param.get();
  auto Root = Compare(toEQ, Ref(Int(5)), std::move(Param));
  EXPECT_TRUE(E.RefreshBitmaps(Root.get(), false));
  // Starting from a snapshot of 1, the values 2, 1, 7 and the final 2 are changes, while the
  // repeated 1 and the repeated 7 are not.
  for (int32_t Value : {2, 1, 1, 7, 7, 2}) {
    SCOPED_TRACE(Value);
    // Has to be worked out before the refresh, which overwrites the snapshot it compares with.
    const bool Changed = ParamToken->BitmapValue()->AsInteger() != Value;
    ParamToken->Value()->SetAsInteger(Value);
    // Makes sure there is a row set to lose, or its absence after the refresh would prove nothing.
    Root->CheckBitmap();
    EXPECT_EQ(E.RefreshBitmaps(Root.get(), false), Changed);
    EXPECT_EQ(Root->Bitmap() == nullptr, Changed);
    EXPECT_EQ(ParamToken->BitmapValue()->AsInteger(), Value);
  }
  // A value of a wider type: the snapshot takes the new type with the value, which an Integer
  // snapshot could not hold.
  ParamToken->SetValue(Big(7000000000));
  Root->CheckBitmap();
  EXPECT_TRUE(E.RefreshBitmaps(Root.get(), false));
  EXPECT_EQ(Root->Bitmap(), nullptr);
  EXPECT_EQ(ParamToken->BitmapValue()->DataType(), dtBigInt);
  EXPECT_EQ(ParamToken->BitmapValue()->AsLargeInt(), 7000000000);
  Root->CheckBitmap();
  // A second walk with the same BigInt value finds no difference, so the change of type is
  // reported just once.
  EXPECT_FALSE(E.RefreshBitmaps(Root.get(), false));
  EXPECT_NE(Root->Bitmap(), nullptr);
  // Back to NULL.
  ParamToken->Value()->SetNull(true);
  EXPECT_TRUE(E.RefreshBitmaps(Root.get(), false));
  EXPECT_TRUE(ParamToken->BitmapValue()->IsNull());
}

// ---- Running statements ----

TEST(LocalRun, ControlStatementsRunInsideTheDebuggerWrapping) {
  TKVRLocalExprEvaluator E(csUnicode);
  std::vector<std::pair<TKVRExprToken*, bool>> Notified;
  // The error pointer is null in the notice given before a statement and set in the one given when
  // it fails.
  E.Context().OnNotification = [&](TKVRExprToken& Token, const std::exception* Error) {
    Notified.emplace_back(&Token, Error != nullptr);
  };
  auto Abort = NewToken(ttCONTROL, toABORT, dtNone);
  auto Leave = NewToken(ttCONTROL, toLEAVE, dtNone);
  // ABORT works through the context's flag and returns nothing, whereas LEAVE returns its own
  // token as a transfer that the enclosing statements have to act on.
  EXPECT_EQ(E.ExecuteControl(*Abort), nullptr);
  EXPECT_TRUE(E.Context().Aborted());
  EXPECT_EQ(E.ExecuteControl(*Leave), Leave.get());
  // One notice for each statement, given before it runs.
  ASSERT_EQ(Notified.size(), 2u);
  EXPECT_EQ(Notified[0].first, Abort.get());
  EXPECT_FALSE(Notified[0].second);

  // A statement no handler serves raises 900 and is reported to the debugger first.
  Notified.clear();
  // (RETURN is the block's clause, never a statement of its own.)
  auto Return = NewToken(ttCONTROL, toRETURN, dtNone);
  try {
    E.ExecuteControl(*Return);
    ADD_FAILURE() << "no error";
  } catch (const EKVRException& Error) {
    EXPECT_EQ(Error.ErrorCode(), 900);
  }
  // The refused statement is announced like any other and then reported a second time with its
  // error.
  ASSERT_EQ(Notified.size(), 2u);
  EXPECT_TRUE(Notified[1].second);

  // Stopped: nothing runs.
  E.Context().SetAborted(false);
  E.Context().SetEvaluationState(esStop);
  EXPECT_EQ(E.ExecuteControl(*Abort), nullptr);
  EXPECT_FALSE(E.Context().Aborted());
}

TEST(LocalRun, EvaluateStepReportsFailures) {
  TKVRLocalExprEvaluator E(csUnicode);
  int32_t Failures = 0;
  // Adds 1 for a notice that carries an error and 0 for any other, so the successful step must
  // leave the count at 0.
  E.Context().OnNotification = [&](TKVRExprToken&, const std::exception* Error) { Failures += Error != nullptr; };
  auto Good = Compare(toLT, IntC(1), IntC(2));
  E.EvaluateStep(*Good);
  EXPECT_TRUE(Good->Value()->AsBoolean());
  auto Bad = Cast(StrC(u"abc"), dtInteger);
  // The error is reported to the notification and still reaches the caller; the step does not
  // swallow it.
  EXPECT_ANY_THROW(E.EvaluateStep(*Bad));
  EXPECT_EQ(Failures, 1);
}

TEST(LocalRun, StatementsWithoutHandlerAndExecutorsNotInstalledRaise) {
  TKVRLocalExprEvaluator E(csUnicode);
  auto Create = NewToken(ttDYNSTATEMENT, toCREATE, dtNone);
  // The token ID selects the kind of object. The base evaluator has no handler for kind 10, and 99
  // lies outside the table; both have to end in an exception.
  Create->SetTokenID(10);
  EXPECT_THROW(E.ExecuteStatement(*Create), EKVRException);
  Create->SetTokenID(99);
  EXPECT_THROW(E.ExecuteStatement(*Create), EKVRException);
  auto Select = NewToken(ttDYNSTATEMENT, toSELECT, dtNone);
  EXPECT_THROW(E.ExecuteStatement(*Select), EKVRException);
  auto Query = NewToken(ttQUERY, toNONE, dtNone);
  try {
    // No maker for query values is installed on this evaluator, so the token cannot be given a
    // value and error 900 is expected.
    E.EvaluateToken(*Query);
    ADD_FAILURE() << "no error";
  } catch (const EKVRException& Error) {
    EXPECT_EQ(Error.ErrorCode(), 900);
  }
}

// An evaluator with a few small handlers, as the statement handlers of later work fill the tables:
// each records what it ran; SET fails on demand and LEAVE-like transfers come back from CALL.
class TSmallEvaluator : public TKVRLocalExprEvaluator {
 public:
  // Fills single entries of the handler tables. The casts turn pointers to this class's members
  // into the base class's handler type, which is valid because the handlers are called on an
  // object of this class.
  TSmallEvaluator() : TKVRLocalExprEvaluator(csUnicode) {
    using H = TKVRStatementEvaluator;
    SetStatementHandler(toBACKUPDB, static_cast<H>(&TSmallEvaluator::Backup));
    SetDDLHandler(toCREATE, 10, static_cast<H>(&TSmallEvaluator::CreateTable));
    SetDDLHandler(toDROP, 10, static_cast<H>(&TSmallEvaluator::DropTable));
    SetDDLHandler(toSETDYN, 24, static_cast<H>(&TSmallEvaluator::SetCollate));
    SetControlHandler(toIF, static_cast<H>(&TSmallEvaluator::If));
    SetControlHandler(toSET, static_cast<H>(&TSmallEvaluator::Set));
    SetControlHandler(toCALL, static_cast<H>(&TSmallEvaluator::Call));
    SetBlockHandler(static_cast<H>(&TSmallEvaluator::Block));
  }
  using TKVRLocalExprEvaluator::SetDDLHandler;

  std::vector<std::string> Ran;
  // When set, Set throws after recording itself, so a failed run still appears in Ran.
  bool FailSet = false;
  // What the block runner switches the current database to (a USE inside the routine).
  TKVREvaluatorDatabase* UseInBlock = nullptr;

 private:
  TKVRExprToken* Backup(TKVRExprToken&) { return Record("backup"); }
  TKVRExprToken* CreateTable(TKVRExprToken&) { return Record("create table"); }
  TKVRExprToken* DropTable(TKVRExprToken&) { return Record("drop table"); }
  TKVRExprToken* SetCollate(TKVRExprToken&) { return Record("set information collate"); }
  TKVRExprToken* If(TKVRExprToken&) { return Record("if"); }
  TKVRExprToken* Set(TKVRExprToken&) {
    Record("set");
    if (FailSet) throw EKVRException(1011, u"failed");
    return nullptr;
  }
  // Returns its first argument as the pending transfer, or null if there is none, so a test
  // chooses the transfer by the tree it builds.
  TKVRExprToken* Call(TKVRExprToken& Token) {
    Record("call");
    return Token.NumArguments() > 0 ? Token.ArgumentTokens(0) : nullptr;
  }
  // Replaces the runner for whole blocks, so the block token needs no statements of its own.
  TKVRExprToken* Block(TKVRExprToken&) {
    Record("block");
    if (UseInBlock != nullptr) Context().SetCurrentDatabaseManager(UseInBlock);
    return nullptr;
  }
  // Returns null, meaning no pending transfer, which lets a handler be a single return statement.
  TKVRExprToken* Record(const char* What) {
    Ran.emplace_back(What);
    return nullptr;
  }
};

TEST(LocalRun, StatementsReachTheEntryOfTheirVerbAndObjectKind) {
  struct TCase {
    TKVRTokenOperator Operator;
    // Goes into the token ID. Together with the operator it picks the entry; for a verb such as
    // BACKUPDB, which has no kinds of objects, it is 0.
    int32_t Kind;
    const char* Expected;  // nullptr: refused with 900
  } Cases[] = {
      {toBACKUPDB, 0, "backup"},
      {toCREATE, 10, "create table"},
      {toDROP, 10, "drop table"},
      {toSETDYN, 24, "set information collate"},
      // Empty entries and kinds outside the tables are refused, never called.
      {toDROP, 12, nullptr},
      {toRENAME, 12, nullptr},
      {toALTER, 2, nullptr},
      {toCREATE, 0, nullptr},
      {toCREATE, 26, nullptr},
      {toSELECT, 0, nullptr},
      {toINSERT, 0, nullptr},
      {toUPDATE, 0, nullptr},
      // A procedural statement is no statement.
      {toIF, 0, nullptr},
  };
  for (const TCase& C : Cases) {
    // A new evaluator for each case, so Ran holds just what this statement did.
    TSmallEvaluator E;
    auto Statement = NewToken(ttDYNSTATEMENT, C.Operator, dtNone);
    Statement->SetTokenID(C.Kind);
    try {
      EXPECT_EQ(E.ExecuteStatement(*Statement), nullptr);
      // Reached only if the statement ran, so a case that should be refused stops the test here.
      ASSERT_NE(C.Expected, nullptr) << "ran " << C.Operator << " kind " << C.Kind;
      EXPECT_EQ(E.Ran, std::vector<std::string>{C.Expected});
    } catch (const EKVRException& Error) {
      EXPECT_EQ(C.Expected, nullptr) << Utf8(Error.Message());
      EXPECT_EQ(Error.ErrorCode(), 900);
      // A refused statement must not have entered any handler first.
      EXPECT_TRUE(E.Ran.empty());
    }
  }
  TSmallEvaluator E;
  // Installing is checked as strictly as calling: BACKUPDB has no table by kind of object, and
  // kind 26 lies outside the table for CREATE.
  EXPECT_THROW(E.SetDDLHandler(toBACKUPDB, 1, nullptr), ERangeError);
  EXPECT_THROW(E.SetDDLHandler(toCREATE, 26, nullptr), ERangeError);
}

TEST(LocalRun, ControlStatementsThroughSmallHandlers) {
  struct TCase {
    TKVRTokenOperator Operator;
    TKVREvaluationState State;
    bool FailSet;
    // The handlers expected to run. Under esStop, SET is announced but not run, while IF is
    // entered even then.
    std::vector<std::string> Ran;
    // The notifications: 'n' before the statement, 'e' with its error.
    std::string Notified;
    bool Raises;
  } Cases[] = {
      // IF, CASE and WHILE notify step by step themselves.
      {toIF, esRun, false, {"if"}, "", false},
      {toIF, esStop, false, {"if"}, "", false},
      {toSET, esRun, false, {"set"}, "n", false},
      {toSET, esStepOver, false, {"set"}, "n", false},
      {toSET, esStop, false, {}, "n", false},
      {toSET, esRun, true, {"set"}, "ne", true},
      {toCALL, esRun, false, {"call"}, "n", false},
  };
  for (const TCase& C : Cases) {
    TSmallEvaluator E;
    std::string Notified;
    // Writes the notices as a string in the order they arrive, so "ne" means one before the
    // statement and one with its error.
    E.Context().OnNotification = [&](TKVRExprToken&, const std::exception* Error) { Notified += Error ? 'e' : 'n'; };
    E.Context().SetEvaluationState(C.State);
    E.FailSet = C.FailSet;
    auto Statement = NewToken(ttCONTROL, C.Operator, dtNone);
    // A case that raises returns nothing to compare, so it is checked for the exception alone.
    if (C.Raises)
      EXPECT_THROW(E.ExecuteControl(*Statement), EKVRException);
    else
      EXPECT_EQ(E.ExecuteControl(*Statement), nullptr);
    EXPECT_EQ(E.Ran, C.Ran) << C.Operator;
    EXPECT_EQ(Notified, C.Notified) << C.Operator;
  }
  // A handler's pending transfer comes back to the caller.
  TSmallEvaluator E;
  auto Call = WithArgs(NewToken(ttCONTROL, toCALL, dtNone), Args(NewToken(ttCONTROL, toLEAVE, dtNone)));
  // The very token given to CALL has to come back, so the statements around it can tell which
  // transfer is pending.
  EXPECT_EQ(E.ExecuteControl(*Call), Call->ArgumentTokens(0));
  // The statements table is not the control table.
  auto Backup = NewToken(ttCONTROL, toBACKUPDB, dtNone);
  // This evaluator has a handler for BACKUPDB, but it was installed for statements, and running
  // the token as a control statement must not find it.
  EXPECT_THROW(E.ExecuteControl(*Backup), EKVRException);
}

// The successful counterpart of the routine test that fails: the flags are cleared and the
// database is restored after a normal end as well.
TEST(LocalRun, ARoutineBodyRunsItsBlockAndClosesADatabaseItSwitchedTo) {
  TSmallEvaluator E;
  TFakeDatabase Owner(u"Owner"), Other(u"Other");
  E.Context().SetDatabaseManager(&Owner);
  // The block handler makes Other the current database while the owner stays the same, which is
  // the situation the clean-up has to undo.
  E.UseInBlock = &Other;
  E.Context().SetAborted(true);
  auto Routine = NewToken(ttPROCEDURE, toNONE, dtNone);
  Routine->SetNumArguments(6);
  Routine->SetArgument(5, NewToken(ttBLOCK, toNONE, dtNone));
  E.ExecuteRoutineBody(Routine.get());
  EXPECT_EQ(E.Ran, std::vector<std::string>{"block"});
  EXPECT_FALSE(E.Context().Aborted());
  // The database the routine switched to is closed once, and the owning one, which the caller
  // still uses, is left open.
  EXPECT_EQ(Other.Closes, 1);
  EXPECT_EQ(Owner.Closes, 0);
  EXPECT_EQ(E.Context().CurrentDatabaseManager(), &Owner);
}

}  // namespace
}  // namespace kvr::test
