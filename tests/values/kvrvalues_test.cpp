/*
 * Exercises value lists and key values through their public calls, with small subclasses standing
 * in for real owners, referencing lists and indexed columns. Values either belong to the list,
 * which deletes them, or sit in a pool declared before the lists that point at them. Ownership is
 * observed through a vector that each counted value appends its number to when destroyed, so that
 * vector has to outlive the values. The stream tests write a form, move the position back and load
 * it, and also check what a failed load leaves behind.
 */
#include "engine/values/kvrvalues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "tests/values/value_fixtures.h"

namespace kvr {
namespace {

using namespace kvr::test;

// A contained Integer that records its destruction.
class TCountedValue : public TKVRContainedValue {
 public:
  // The type is set before the number, so the value is already an Integer when it is stored. Only
  // a reference to the vector is kept, so the vector must be declared before whatever destroys
  // this value.
  TCountedValue(int32_t Value, std::vector<int32_t>& Freed) : TKVRContainedValue(csUnicode), FFreed(Freed) {
    SetDataType(dtInteger);
    SetAsInteger(Value);
  }
  // The base part is still intact while this body runs, so the number can still be read here.
  ~TCountedValue() override { FFreed.push_back(AsInteger()); }

 private:
  std::vector<int32_t>& FFreed;
};

// An owning list that makes Integer values (as parameter and row lists do).
class TIntegerList : public TKVRValues {
 public:
  TIntegerList() : TKVRValues(csUnicode) {}
  // The caller receives a bare pointer to a fresh NULL Integer and becomes responsible for
  // deleting it.
  TKVRValue* CreateValue(int32_t) override { return Typed(dtInteger).release(); }
};

// A list that references values owned elsewhere.
class TReferenceList : public TKVRValues {
 public:
  // The second argument turns ownership off, so whoever fills the list must keep the values alive
  // for as long as it uses them.
  TReferenceList() : TKVRValues(csUnicode, false) {}
};

// Key values over an index whose columns have the given collations and directions.
class TTestKey : public TKVRKeyValues {
 public:
  TTestKey(std::vector<int32_t> Collations = {}, std::vector<bool> Descending = {})
      : TKVRKeyValues(csUnicode), FCollations(std::move(Collations)), FDescending(std::move(Descending)) {}
  // Columns beyond the configured ones fall back to collation 0, so a key built without arguments
  // accepts any number of columns.
  int32_t GetColumnCollation(int32_t Index) override {
    return Index < static_cast<int32_t>(FCollations.size()) ? FCollations[Index] : 0;
  }
  // The range check comes first and guards the subscript; columns beyond the configured ones count
  // as ascending.
  bool GetColumnDescending(int32_t Index) override {
    return Index < static_cast<int32_t>(FDescending.size()) && FDescending[Index];
  }
  int32_t RowID() override { return FRowID; }
  void SetRowID(int32_t Value) override { FRowID = Value; }

 private:
  std::vector<int32_t> FCollations;
  std::vector<bool> FDescending;
  int32_t FRowID = 0;
};

// Values owned by the test and referenced by lists under test.
class TPool {
 public:
  // Takes over the value and returns a plain pointer to it. Growth of the vector moves the owning
  // pointers, not the values, so pointers handed out earlier stay valid until the pool goes.
  TKVRValue* operator()(TValuePtr V) {
    FValues.push_back(std::move(V));
    return FValues.back().get();
  }

 private:
  std::vector<TValuePtr> FValues;
};

// ---- Slots and capacity ----

TEST(ValueList, CapacityGrowsInStepsOfEightAndShrinkingFreesTheRest) {
  std::vector<int32_t> Freed;
  {
    TKVRValues List(csUnicode);
    // The ninth value no longer fits in eight slots, so the capacity steps up to 16.
    for (int32_t I = 1; I <= 9; ++I) List.Add(new TCountedValue(I, Freed));
    EXPECT_EQ(List.Count(), 9);
    EXPECT_EQ(List.Capacity(), 16);
    // Three rounds up to 8, not down to 3, so the first eight values stay and only the ninth is
    // deleted.
    List.SetCapacity(3);
    EXPECT_EQ(List.Capacity(), 8);
    EXPECT_EQ(List.Count(), 8);
    EXPECT_EQ(Freed, std::vector<int32_t>{9});
    EXPECT_EQ(List.Items(7)->AsInteger(), 8);
    List.SetCapacity(8);  // same capacity: nothing
    EXPECT_EQ(List.Count(), 8);
    // Twenty rounds up to 24; the new slots are empty and the count stays at 8.
    List.SetCapacity(20);
    EXPECT_EQ(List.Capacity(), 24);
    EXPECT_EQ(List.Items(23), nullptr);
    // Every move between the slots held in the list and those on the heap keeps the values in order.
    for (int32_t I = 0; I < 8; ++I) EXPECT_EQ(List.Items(I)->AsInteger(), I + 1) << I;
    EXPECT_EQ(List.Items(8), nullptr);
    // A capacity whose rounding leaves the 32-bit range is refused and changes nothing.
    EXPECT_THROW(List.SetCapacity(INT32_MAX), std::bad_alloc);
    EXPECT_EQ(List.Capacity(), 24);
    EXPECT_EQ(List.Count(), 8);
  }
  // The owning list freed the rest last first.
  EXPECT_EQ(Freed, (std::vector<int32_t>{9, 8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST(ValueList, AReferencingListFreesNothing) {
  std::vector<int32_t> Freed;
  // Declared after the vector, so both are destroyed before it and can still record themselves at
  // the end of the test.
  TCountedValue A(1, Freed), B(2, Freed);
  {
    TReferenceList List;
    List.Add(&A);
    List.Add(&B);
    List.SetCapacity(0);
    EXPECT_EQ(List.Count(), 0);
    // Puts a reference back so that the list's destructor also runs with a value in use, not just
    // with an empty list.
    List.Add(&A);
  }
  EXPECT_TRUE(Freed.empty());
}

TEST(ValueList, InsertAndDeleteMoveTheSlots) {
  TPool Pool;
  TReferenceList List;
  TKVRValue* One = Pool(Int(1));
  TKVRValue* Two = Pool(Int(2));
  TKVRValue* Three = Pool(Int(3));
  List.Add(One);
  List.Add(Three);
  List.Insert(1, Two);
  // Position 3 equals the count at this point, so this insertion appends.
  List.Insert(3, Pool(Int(4)));
  ASSERT_EQ(List.Count(), 4);
  for (int32_t I = 0; I < 4; ++I) EXPECT_EQ(List.Items(I)->AsInteger(), I + 1);
  // The later values move down one slot, and the last slot that was in use becomes empty rather
  // than keeping a second pointer to the value 4.
  List.Delete(0);
  EXPECT_EQ(List.Count(), 3);
  EXPECT_EQ(List.Items(0), Two);
  EXPECT_EQ(List.Items(3), nullptr);
  EXPECT_EQ(One->AsInteger(), 1);  // removed, still alive
  List.DeleteAll();
  EXPECT_EQ(List.Count(), 0);
  EXPECT_EQ(List.Items(0), nullptr);
  List.Delete(0);  // nothing on an empty list
  EXPECT_EQ(List.Count(), 0);
}

TEST(ValueList, DeleteNeverFreesEvenWhenOwning) {
  std::vector<int32_t> Freed;
  // The list owns this value from Add until Delete hands it back, after which the test must delete
  // it itself.
  auto* Kept = new TCountedValue(5, Freed);
  {
    TKVRValues List(csUnicode);
    List.Add(Kept);
    List.Add(new TCountedValue(6, Freed));
    List.Delete(0);
    EXPECT_TRUE(Freed.empty());
  }
  EXPECT_EQ(Freed, std::vector<int32_t>{6});
  // This records a 5 as well, so it has to come after the check above and while the vector still
  // exists.
  delete Kept;
}

TEST(ValueList, ClearMakesEveryValueNull) {
  TIntegerList List;
  List.Add(Int(4).release());
  List.Add(Text(u"x").release());
  // Clear keeps the value objects in their slots and only sets them to NULL; FreeValues further
  // down is what empties the list.
  List.Clear();
  EXPECT_TRUE(List.Items(0)->Null());
  EXPECT_EQ(List.Items(0)->AsInteger(), 0);
  EXPECT_TRUE(List.Items(1)->Null());
  List.FreeValues();
  EXPECT_EQ(List.Count(), 0);
}

// ---- Assign and Compare ----

TEST(ValueList, AssignConvertsIntoOwnedValuesAndSharesReferences) {
  TPool Pool;
  TReferenceList Source;
  Source.Add(Pool(Text(u"12")));
  Source.Add(Pool(Dec(12345)));
  Source.Add(Pool(Int(3)));
  TKVRValues Owning(csUnicode);
  Owning.Add(Typed(dtInteger).release());
  Owning.Add(Typed(dtDecimal, 0, 0, 2).release());
  // The two values already in the target set the limit, so the third source value is left out.
  // Each target keeps its own type: the text 12 becomes the Integer 12, and the decimal reads 1.23
  // with two decimals.
  Owning.Assign(Source);
  EXPECT_EQ(Owning.Count(), 2);
  EXPECT_EQ(Owning.Items(0)->AsInteger(), 12);
  EXPECT_EQ(Owning.Items(1)->AsString(), u"1.23");

  TReferenceList Shared;
  Shared.SetCapacity(8);
  // Marks three slots as in use before any value is in them; the assignment then puts the source's
  // own pointers there.
  Shared.SetCount(Source.Count());
  Shared.Assign(Source);
  for (int32_t I = 0; I < 3; ++I) EXPECT_EQ(Shared.Items(I), Source.Items(I));
  EXPECT_EQ(Shared.Items(3), nullptr);
}

TEST(ValueList, CompareValueByValue) {
  TPool Pool;
  // The pool takes the values, so a list can be a temporary: it lives until the end of the whole
  // comparison expression, and the values live on to the end of the test.
  auto List = [&](std::vector<TValuePtr> Values) {
    auto L = std::make_unique<TReferenceList>();
    for (auto& V : Values) L->Add(Pool(std::move(V)));
    return L;
  };
  std::vector<TValuePtr> A1, B1;
  A1.push_back(Int(1));
  A1.push_back(Int(2));
  B1.push_back(Int(1));
  B1.push_back(Int(2));
  B1.push_back(Int(3));
  auto Short = List(std::move(A1));
  auto Long = List(std::move(B1));
  EXPECT_EQ(Short->Compare(*Long, 0, false), 0);  // a prefix is not smaller
  EXPECT_EQ(Long->Compare(*Short, 0, false), 0);
  TReferenceList Empty;
  EXPECT_EQ(Empty.Compare(*Long, 0, false), 0);

  // Each text value compares under its own collation.
  std::vector<TValuePtr> C1, C2;
  // Only the left value carries the collation 1 << 20, and that is enough to make ABC and abc
  // equal.
  C1.push_back(Text(u"ABC", csUnicode, 1 << 20));
  C2.push_back(Text(u"abc"));
  EXPECT_EQ(List(std::move(C1))->Compare(*List(std::move(C2)), 0, false), 0);

  // Only the last value of the list compared with is compared partially.
  std::vector<TValuePtr> K1, S1, K2, S2;
  K1.push_back(Text(u"pqr"));
  S1.push_back(Text(u"pq"));
  // The 2 limits the comparison to two characters, so pqr is compared as pq and matches.
  EXPECT_EQ(List(std::move(K1))->Compare(*List(std::move(S1)), 2, false), 0);
  K2.push_back(Text(u"pqr"));
  K2.push_back(Int(1));
  S2.push_back(Text(u"pq"));
  S2.push_back(Int(1));
  // Here the text is not the last column, so it is compared in full: pqr is greater than pq, and
  // the limit of 2 does not help.
  EXPECT_EQ(List(std::move(K2))->Compare(*List(std::move(S2)), 2, false), 1);
}

// ---- Finding and sorting ----

TEST(ValueList, FindValueGivesThePositionOfPresentAndAbsentValues) {
  TPool Pool;
  TReferenceList List;
  for (int32_t V : {1, 3, 5}) List.Add(Pool(Int(V)));
  // Index is the position of a match, or else where the value would be inserted: 4 belongs at 2,
  // before the 5. Result is how the list value compared last stands to the sought one. For 4 the
  // search passes 3 and ends at 5, giving 1; for 2 it passes 3 and ends at 1, giving -1. So only
  // zero or not zero says whether the value is present, and the sign alone does not give the
  // insertion side.
  struct TCase {
    int32_t Sought, Result, Index;
  } Cases[] = {{4, 1, 2}, {6, -1, 3}, {3, 0, 1}, {1, 0, 0}, {5, 0, 2}, {0, 1, 0}, {2, -1, 1}};
  for (const TCase& C : Cases) {
    auto Sought = Int(C.Sought);
    // Starts outside the valid range, so a search that forgets to set the position fails the
    // check.
    int32_t Index = -1;
    EXPECT_EQ(List.FindValue(*Sought, 0, Index), C.Result) << C.Sought;
    EXPECT_EQ(Index, C.Index) << C.Sought;
  }
  TReferenceList Empty;
  auto Sought = Int(1);
  int32_t Index = -1;
  EXPECT_EQ(Empty.FindValue(*Sought, 0, Index), 1);
  EXPECT_EQ(Index, 0);
  // NULL sorts first, so it is found before every value.
  auto Null = Typed(dtInteger);
  EXPECT_EQ(List.FindValue(*Null, 0, Index), 1);
  EXPECT_EQ(Index, 0);
}

TEST(ValueList, FindValueUnderACollation) {
  TPool Pool;
  TReferenceList List;
  // These are in order only when case is ignored; by character code Banana would come first. A
  // search relies on the list being sorted under the same collation it is given.
  for (const char16_t* S : {u"apple", u"Banana", u"cherry"}) List.Add(Pool(Text(S)));
  auto Sought = Text(u"BANANA");
  int32_t Index = -1;
  EXPECT_EQ(List.FindValue(*Sought, 1033 | (1 << 20), Index), 0);
  EXPECT_EQ(Index, 1);
}

TEST(ValueList, SortOrdersAscendingWithDuplicates) {
  // The fixed seed gives the same numbers on every run, so a failure can be repeated.
  std::mt19937 Random(12345);
  for (int32_t Size : {1, 2, 3, 8, 50, 257}) {
    TKVRValues List(csUnicode);
    std::vector<int32_t> Expected;
    for (int32_t I = 0; I < Size; ++I) {
      // The remainder is made signed before 10 is subtracted; unsigned, 3 - 10 would wrap to a
      // huge number. The range is -10 to 9, so the larger sizes are certain to contain duplicates.
      const int32_t V = static_cast<int32_t>(Random() % 20) - 10;
      Expected.push_back(V);
      List.Add(Int(V).release());
    }
    // Added last, so it has to travel through the whole list to reach the front.
    List.Add(Typed(dtInteger).release());  // a NULL sorts first
    List.Sort(0);
    std::sort(Expected.begin(), Expected.end());
    EXPECT_TRUE(List.Items(0)->Null());
    for (int32_t I = 0; I < Size; ++I) EXPECT_EQ(List.Items(I + 1)->AsInteger(), Expected[I]) << "size " << Size;
  }
}

TEST(ValueList, SortOrdersTextUnderTheCollation) {
  TKVRValues List(csUnicode);
  for (const char16_t* S : {u"b", u"C", u"a", u"B"}) List.Add(Text(S).release());
  // Collation 0 orders by character code, which puts both capitals before the small letters.
  List.Sort(0);
  std::u16string Binary;
  for (int32_t I = 0; I < List.Count(); ++I) Binary += List.Items(I)->AsString();
  EXPECT_EQ(Binary, u"BCab");
  List.Sort(1033);
  // Only the ends are checked, because the order of b and B between them is not what this test is
  // about.
  EXPECT_EQ(List.Items(0)->AsString(), u"a");
  EXPECT_EQ(List.Items(3)->AsString(), u"C");
}

TEST(ValueList, SortingNaNsStaysInsideTheList) {
  std::mt19937 Random(7);
  for (int32_t Round = 0; Round < 20; ++Round) {
    TKVRValues List(csUnicode);
    std::vector<double> Numbers;
    const int32_t Size = 1 + static_cast<int32_t>(Random() % 60);
    for (int32_t I = 0; I < Size; ++I) {
      // About a third of the numbers are NaN, and the rest come from ten values, so duplicates are
      // mixed in as well.
      const double V = Random() % 3 == 0 ? std::nan("") : static_cast<double>(Random() % 10);
      Numbers.push_back(V);
      List.Add(Flt(V).release());
    }
    List.Sort(0);  // the sanitizers catch any index outside the list
    ASSERT_EQ(List.Count(), Size);
    int32_t NaNs = 0;
    std::vector<double> Ordinary;
    for (int32_t I = 0; I < Size; ++I) {
      const double V = List.Items(I)->AsDouble();
      // NaN is not equal to itself, so it would spoil both std::sort and the comparison of the
      // vectors. NaNs are therefore counted apart, and the order the list ends up in is not
      // checked.
      if (std::isnan(V))
        ++NaNs;
      else
        Ordinary.push_back(V);
    }
    // Every value is still there exactly once.
    std::vector<double> Expected;
    for (double V : Numbers)
      if (!std::isnan(V)) Expected.push_back(V);
    std::sort(Expected.begin(), Expected.end());
    std::sort(Ordinary.begin(), Ordinary.end());
    EXPECT_EQ(Ordinary, Expected);
    EXPECT_EQ(NaNs + static_cast<int32_t>(Ordinary.size()), Size);
  }
  // All NaN: the pivot compares above everything, itself included.
  TKVRValues AllNaN(csUnicode);
  for (int32_t I = 0; I < 9; ++I) AllNaN.Add(Flt(std::nan("")).release());
  AllNaN.Sort(0);
  EXPECT_EQ(AllNaN.Count(), 9);
}

// ---- Stream forms ----

TEST(ValueList, SaveWritesTheCountThenEachValue) {
  TPool Pool;
  TReferenceList List;
  List.Add(Pool(Int(5)));
  List.Add(Pool(Typed(dtInteger)));
  List.Add(Pool(Text(u"ab", csAnsi)));
  TKVRMemoryStream Stream(csAnsi);
  List.Save(Stream);
  // The count 3 comes first, low byte first. Each value then starts with a null flag: 00 and the
  // four bytes of 5, then 01 alone for the NULL, then 00, the length 2 and the bytes of ab.
  EXPECT_EQ(Hex(Stream), "03 00 00 00 00 05 00 00 00 01 00 02 00 00 00 61 62");
}

TEST(ValueList, LoadIntoAnOwningListMakesAndFreesValues) {
  TIntegerList Source;
  Source.Add(Int(10).release());
  Source.Add(Typed(dtInteger).release());
  TKVRMemoryStream Stream(csUnicode);
  Source.Save(Stream);

  // Must stand before the target list, whose destructor deletes the two counted values that remain
  // and so still writes here.
  std::vector<int32_t> Freed;
  TIntegerList Target;
  for (int32_t I = 1; I <= 4; ++I) Target.Add(new TCountedValue(I, Freed));
  Stream.SetPosition(0);
  // The form holds two values and the list four, so the surplus is deleted from the end, 4 and
  // then 3. The first two objects are reused and take the loaded contents.
  Target.Load(Stream);
  EXPECT_EQ(Target.Count(), 2);
  EXPECT_EQ(Freed, (std::vector<int32_t>{4, 3}));
  EXPECT_EQ(Target.Items(0)->AsInteger(), 10);
  EXPECT_TRUE(Target.Items(1)->Null());

  // Into an empty owning list: the values are made with CreateValue.
  TIntegerList Fresh;
  Stream.SetPosition(0);
  Fresh.Load(Stream);
  ASSERT_EQ(Fresh.Count(), 2);
  EXPECT_EQ(Fresh.Items(0)->AsInteger(), 10);
  EXPECT_TRUE(Fresh.Items(1)->Null());
}

TEST(ValueList, LoadRefusesCountsTheStreamCannotHold) {
  // Two bytes follow the count and each value needs at least its null flag, so two values is the
  // most this stream can hold. A count of 3 is just past that limit; the others are negative and
  // absurdly large.
  for (int32_t Count : {-1, 3, 1000000000}) {
    TKVRMemoryStream Stream(csAnsi);
    Stream.WriteInteger(Count);
    Stream.WriteBoolean(true);
    Stream.WriteBoolean(true);
    Stream.SetPosition(0);
    TIntegerList List;
    List.Add(Int(1).release());
    try {
      List.Load(Stream);
      ADD_FAILURE() << "loaded a count of " << Count;
    } catch (const EKVRException& E) {
      EXPECT_EQ(E.ErrorCode(), 601);
      EXPECT_EQ(Utf8(E.ErrorMsg()), "The stream value list is corrupt (The stored size exceeds the data that remains)");
    }
    // The refusal comes before the list is touched, so the value added above is still there with
    // its old number.
    EXPECT_EQ(List.Count(), 1) << Count;
    EXPECT_EQ(List.Items(0)->AsInteger(), 1);
  }
}

// A form whose data ends early is corrupt: no value becomes a zero that was never stored, and the
// list, its values and the stream's position stay as they were.
TEST(ValueList, FormsThatEndEarlyAreCorruptAndChangeNothing) {
  struct TCase {
    const char* What;
    TKVRBytes Form;
  };
  const TCase Cases[] = {
      {"three Integers, one stored", {0x03, 0, 0, 0, 0x00, 0x07, 0, 0, 0}},
      {"an Integer cut short", {0x01, 0, 0, 0, 0x00, 0x07, 0}},
      {"no null flag", {0x02, 0, 0, 0, 0x01}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    TKVRMemoryStream Stream(csUnicode);
    Stream.WriteByte(0xEE);  // a byte before the form: the position does not start at 0
    Stream.Write(Case.Form.data(), static_cast<int32_t>(Case.Form.size()));
    Stream.SetPosition(1);
    std::vector<int32_t> Freed;
    TIntegerList List;
    List.Add(new TCountedValue(5, Freed));
    try {
      List.Load(Stream);
      ADD_FAILURE() << "loaded";
    } catch (const EKVRException& E) {
      EXPECT_EQ(E.ErrorCode(), KVR_ERROR_CORRUPT);
    }
    EXPECT_EQ(Stream.Position(), 1);
    ASSERT_EQ(List.Count(), 1);
    EXPECT_EQ(List.Items(0)->AsInteger(), 5);
    EXPECT_TRUE(Freed.empty());
  }
  // The row identifier after a key's values belongs to the form too.
  TPool Pool;
  TTestKey Key;
  Key.Add(Pool(Int(9)));
  Key.SetRowID(3);
  TKVRMemoryStream Stream(csUnicode);
  // One complete Integer 5 is followed by only two of the four bytes of the row identifier. The
  // value could be read, yet the key must keep its 9 and its identifier 3.
  const uint8_t KeyForm[] = {0x01, 0, 0, 0, 0x00, 0x05, 0, 0, 0, 0x07, 0};
  Stream.Write(KeyForm, sizeof KeyForm);
  Stream.SetPosition(0);
  EXPECT_THROW(Key.Load(Stream), EKVRException);
  EXPECT_EQ(Key.Items(0)->AsInteger(), 9);
  EXPECT_EQ(Key.RowID(), 3);
}

TEST(ValueList, LoadIntoAnEmptySlotRaisesInsteadOfMisreading) {
  TKVRMemoryStream Stream(csAnsi);
  Stream.WriteInteger(2);
  Stream.WriteBoolean(false);
  Stream.WriteInteger(7);
  Stream.WriteBoolean(false);
  Stream.WriteInteger(8);
  TPool Pool;
  TReferenceList List;
  TKVRValue* First = Pool(Typed(dtInteger));
  List.Add(First);
  Stream.SetPosition(0);
  // The form is complete this time, but the list has one value for two entries and cannot make
  // another. The first entry is already stored by then, so unlike a corrupt form this failure
  // leaves the 7 in place.
  EXPECT_THROW(List.Load(Stream), Exception);
  EXPECT_EQ(First->AsInteger(), 7);
  // Only the loaded value stays in use, so the list can still be saved and compared.
  ASSERT_EQ(List.Count(), 1);
  EXPECT_EQ(List.Items(0), First);
  TKVRMemoryStream Out(csAnsi);
  List.Save(Out);
  EXPECT_EQ(Hex(Out), "01 00 00 00 00 07 00 00 00");
  EXPECT_EQ(List.Compare(List, 0, false), 0);
  // The base owning list makes no values either, and keeps none in use.
  TKVRValues Base(csAnsi);
  Stream.SetPosition(0);
  EXPECT_THROW(Base.Load(Stream), Exception);
  EXPECT_EQ(Base.Count(), 0);
  TKVRMemoryStream Empty(csAnsi);
  Base.Save(Empty);
  EXPECT_EQ(Hex(Empty), "00 00 00 00");
}

// ---- Key values ----

TEST(KeyValues, SaveAndLoadCarryTheRowID) {
  TPool Pool;
  TTestKey Key;
  Key.Add(Pool(Int(5)));
  Key.Add(Pool(Typed(dtInteger)));
  Key.SetRowID(7);
  TKVRMemoryStream Stream(csUnicode);
  Key.Save(Stream);
  // The form of a plain list, a 5 and a NULL, followed by four more bytes for the row identifier.
  EXPECT_EQ(Hex(Stream), "02 00 00 00 00 05 00 00 00 01 07 00 00 00");

  TTestKey Copy;
  // The target starts with NULL and 9, the reverse of what is stored, so loading has to change the
  // null state of both values.
  Copy.Add(Pool(Typed(dtInteger)));
  Copy.Add(Pool(Int(9)));
  Stream.SetPosition(0);
  Copy.Load(Stream);
  EXPECT_EQ(Copy.RowID(), 7);
  EXPECT_EQ(Copy.Items(0)->AsInteger(), 5);
  EXPECT_TRUE(Copy.Items(1)->Null());
}

TEST(KeyValues, CompareColumnByColumnWithCollationAndDirection) {
  TPool Pool;
  auto Key = [&](std::vector<TValuePtr> Values, std::vector<int32_t> Collations = {}, std::vector<bool> Descending = {},
                 int32_t RowID = 0) {
    auto K = std::make_unique<TTestKey>(std::move(Collations), std::move(Descending));
    for (auto& V : Values) K->Add(Pool(std::move(V)));
    K->SetRowID(RowID);
    return K;
  };
  // Takes numbers instead of values because the elements of an initializer list are const, and an
  // owning pointer cannot be moved out of one.
  auto Values = [](std::initializer_list<int32_t> Numbers) {
    std::vector<TValuePtr> Result;
    for (int32_t N : Numbers) Result.push_back(Int(N));
    return Result;
  };
  // Equal prefixes are equal; two empty keys are not.
  EXPECT_EQ(Key(Values({1, 2}))->Compare(*Key(Values({1, 2, 3})), 0, false), 0);
  EXPECT_EQ(Key({})->Compare(*Key({}), 0, false), -1);
  // A descending second column turns its result around.
  EXPECT_EQ(Key(Values({1, 5}), {}, {false, true})->Compare(*Key(Values({1, 7})), 0, false), 1);
  EXPECT_EQ(Key(Values({1, 5}))->Compare(*Key(Values({1, 7})), 0, false), -1);
  // The first column already differs, 2 against 1, so the descending second column has no say.
  EXPECT_EQ(Key(Values({2, 5}), {}, {false, true})->Compare(*Key(Values({1, 7})), 0, false), 1);
  // The row identifier takes no part.
  EXPECT_EQ(Key(Values({3}), {}, {}, 1)->Compare(*Key(Values({3}), {}, {}, 99), 0, false), 0);
  // Text compares under the column's collation, not the value's own.
  std::vector<TValuePtr> Upper, Lower, Lower2;
  Upper.push_back(Text(u"ABC"));
  Lower.push_back(Text(u"abc"));
  Lower2.push_back(Text(u"abc"));
  EXPECT_EQ(Key(std::move(Upper), {1 << 20})->Compare(*Key(std::move(Lower)), 0, false), 0);
  std::vector<TValuePtr> Upper2;
  Upper2.push_back(Text(u"ABC", csUnicode, 1 << 20));
  // The value itself carries 1 << 20, under which the two texts would be equal, but the column's
  // collation 0 wins and A sorts before a by character code.
  EXPECT_EQ(Key(std::move(Upper2), {0})->Compare(*Key(std::move(Lower2)), 0, false), -1);
  // A partial key matches on its last column only.
  std::vector<TValuePtr> Full, Partial;
  Full.push_back(Int(1));
  Full.push_back(Text(u"pqr"));
  Partial.push_back(Int(1));
  Partial.push_back(Text(u"pq"));
  // The first columns are equal and the last is compared on two characters, so pqr matches pq.
  EXPECT_EQ(Key(std::move(Full))->Compare(*Key(std::move(Partial)), 2, false), 0);
}

TEST(KeyValues, AssignTakesTheRowIDOfAnotherKey) {
  TPool Pool;
  TTestKey From;
  From.Add(Pool(Int(1)));
  From.SetRowID(42);
  TTestKey To;
  // Puts one slot in use for the assignment to fill with the other key's pointer.
  To.SetCount(1);
  To.Assign(From);
  EXPECT_EQ(To.RowID(), 42);
  EXPECT_EQ(To.Items(0), From.Items(0));
  TReferenceList Plain;
  Plain.Add(Pool(Int(2)));
  // A plain list has no row identifier to pass on, so the 42 stays while the value is replaced.
  To.Assign(Plain);
  EXPECT_EQ(To.RowID(), 42);
  EXPECT_EQ(To.Items(0), Plain.Items(0));
}

}  // namespace
}  // namespace kvr
