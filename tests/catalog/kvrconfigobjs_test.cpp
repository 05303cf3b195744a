/*
 * Exercises the list that owns catalog objects: adding, finding, renaming, sorting, copying,
 * storing and reloading. TItem and TItems are a minimal pair of item and list, and the fixture
 * offers two lists: Items, whose parent is a named box, and Bare, whose parent is the unnamed
 * configuration. The same failure therefore yields a long text with "in the box Crate" in one and
 * a short text in the other. A list takes over the items it accepts, while a refused or removed
 * item stays with the caller.
 */
#include "engine/catalog/kvrconfigobjs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "catalog_fixtures.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/values/kvrcolumns.h"
#include "engine/values/kvrtype.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {
namespace {

class TItem : public TKVRConfigObject {
 public:
  using TKVRConfigObject::TKVRConfigObject;
  std::u16string GetTypeName() const override { return u"item"; }
  std::u16string GetCreateSQL(bool, bool, bool) override { return u"CREATE ITEM " + Name(); }
};

// An owning list of items held by a named owner, with a settable maximum.
class TItems : public TKVRConfigObjects {
 public:
  using TKVRConfigObjects::TKVRConfigObjects;
  std::u16string GetTypeName() const override { return u"item"; }
  TKVRConfigObject* CreateObject() override { return new TItem(Config()); }
  int32_t GetMaxCount() const override { return MaxCount; }
  void Changed() override { ++ChangedCount; }
  int32_t MaxCount = 2147483647;
  int ChangedCount = 0;
};

class TOwner : public TKVRConfigObject {
 public:
  explicit TOwner(TKVRConfig* Config) : TKVRConfigObject(Config), Items(Config) { Items.SetParent(this); }
  std::u16string GetTypeName() const override { return u"box"; }
  TItems Items;
};

// An item whose name comes from elsewhere (as a constraint column's comes from its column): the
// stored name stays empty.
class TDerivedNameItem : public TItem {
 public:
  using TItem::TItem;
  std::u16string GetName() const override { return Derived; }
  std::u16string Derived;
};

std::u16string MessageOf(int32_t ExpectedCode, const std::function<void()>& Action) {
  try {
    Action();
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), ExpectedCode);
    return E.ErrorMsg();
  }
  ADD_FAILURE() << "no error raised";
  return {};
}

// The caller owns the result until a list accepts it. An ID of 0 lets Add assign one; the other
// values used here are kept, which the reload and stored-form tests rely on.
TItem* NewItem(TKVRConfig* Config, std::u16string_view Name, int32_t ID = 0) {
  auto* Item = new TItem(Config);
  Item->SetName(Name);
  Item->SetID(ID);
  return Item;
}

class ConfigObjectsTest : public ::testing::Test {
 protected:
  ConfigObjectsTest() : Owner(&Config), Bare(&Config) {
    Owner.SetName(u"Crate");
    Owner.SetParent(&Config);
    Bare.SetParent(&Config);
  }
  // Config must be declared before Owner and Bare: both take its address while being built, and
  // members are destroyed in reverse order, so it outlives the lists.
  TKVRConfig Config;
  TOwner Owner;
  // A list of the configuration itself: the configuration has no name, so messages are short.
  TItems Bare;
};

TEST_F(ConfigObjectsTest, AddSetsParentPositionIDAndModified) {
  Config.SetModified(false);
  const int32_t Next = Config.LastID() + 1;
  TItem* A = NewItem(&Config, u"A");
  Owner.Items.Add(A);
  EXPECT_EQ(A->Parent(), &Owner.Items);
  EXPECT_EQ(A->Position(), 0);
  EXPECT_EQ(A->ID(), Next);
  EXPECT_TRUE(Config.Modified());
  // A temporary item takes a list-local ID and does not mark the configuration.
  Config.SetModified(false);
  TItem* T = NewItem(&Config, u"T");
  T->SetTemporary(true);
  Owner.Items.Add(T);
  EXPECT_EQ(T->ID(), 1);
  EXPECT_FALSE(Config.Modified());
  EXPECT_EQ(Owner.Items.ChangedCount, 2);
  EXPECT_EQ(Owner.Items.Capacity(), 8);
}

TEST_F(ConfigObjectsTest, DuplicateNameRefusedInLongAndShortForms) {
  Owner.Items.Add(NewItem(&Config, u"Alpha"));
  // ALPHA with a trailing blank equals Alpha, as case is ignored and the setter strips the blank.
  // The refused item never enters the list, so the unique_ptr keeps it and it can be offered to
  // Bare as well. The text quotes the item already there.
  auto Duplicate = std::unique_ptr<TItem>(NewItem(&Config, u"ALPHA "));
  EXPECT_EQ(MessageOf(KVR_ERROR_ALREADY_EXISTS, [&] { Owner.Items.Add(Duplicate.get()); }),
            u"The item Alpha already exists in the box Crate");
  EXPECT_EQ(Owner.Items.Count(), 1);
  Bare.Add(NewItem(&Config, u"Alpha"));
  EXPECT_EQ(MessageOf(KVR_ERROR_ALREADY_EXISTS, [&] { Bare.Add(Duplicate.get()); }), u"The item Alpha already exists");
}

TEST_F(ConfigObjectsTest, NotFoundErrorsInLongAndShortForms) {
  // The second argument chooses between a null result and an error for a missing item. FindByID
  // puts the number where the other searches put the name.
  EXPECT_EQ(Owner.Items.FindByName(u"x", false), nullptr);
  EXPECT_EQ(MessageOf(KVR_ERROR_DOES_NOT_EXIST, [&] { Owner.Items.FindByName(u"Ghost", true); }),
            u"The item Ghost does not exist in the box Crate");
  EXPECT_EQ(MessageOf(KVR_ERROR_DOES_NOT_EXIST, [&] { Owner.Items.FindByID(42, true); }),
            u"The item 42 does not exist in the box Crate");
  EXPECT_EQ(MessageOf(KVR_ERROR_DOES_NOT_EXIST, [&] { Bare.FindByInternalName(u"f1", true); }),
            u"The item f1 does not exist");
}

TEST_F(ConfigObjectsTest, FindByNameMatchesStoredAndDerivedNamesIgnoringCase) {
  TItem* Stored = NewItem(&Config, u"Orders");
  Owner.Items.Add(Stored);
  auto* Derived = new TDerivedNameItem(&Config);
  Derived->Derived = u"CustomerName";
  Owner.Items.Add(Derived);
  struct TCase {
    std::u16string_view Search;
    TKVRConfigObject* Expected;
  };
  // The whole name has to match, so Order and CustomerNames find nothing. The empty search is the
  // delicate case: Derived has an empty stored name, and it must still not be found by it.
  for (const TCase& C : {TCase{u"orders", Stored}, TCase{u"ORDERS", Stored}, TCase{u"Order", nullptr},
                         TCase{u"customername", Derived}, TCase{u"CustomerNames", nullptr}, TCase{u"", nullptr}}) {
    EXPECT_EQ(Owner.Items.FindByName(C.Search, false), C.Expected) << Utf16ToUtf8(C.Search);
  }
  EXPECT_TRUE(Derived->HasName(u"CUSTOMERNAME"));
  EXPECT_FALSE(Stored->HasName(u"CustomerName"));
  // The derived name is read at each search, not remembered.
  Derived->Derived = u"Client";
  EXPECT_EQ(Owner.Items.FindByName(u"client", false), Derived);
  EXPECT_EQ(Owner.Items.FindByName(u"customername", false), nullptr);
  // A renamed item is found by its new name only.
  Stored->SetName(u"Invoices");
  EXPECT_EQ(Owner.Items.FindByName(u"INVOICES", false), Stored);
  EXPECT_EQ(Owner.Items.FindByName(u"orders", false), nullptr);
}

TEST_F(ConfigObjectsTest, MaximumCountAcceptsTheLastAndRefusesOneMore) {
  Owner.Items.MaxCount = 3;
  Bare.MaxCount = 3;
  for (int I = 1; I <= 3; ++I) {
    Owner.Items.Add(NewItem(&Config, u"I" + IntegerToStr(I)));
    Bare.Add(NewItem(&Config, u"I" + IntegerToStr(I)));
  }
  auto Extra = std::unique_ptr<TItem>(NewItem(&Config, u"I4"));
  EXPECT_EQ(MessageOf(KVR_ERROR_MAXIMUM_REACHED, [&] { Owner.Items.Add(Extra.get()); }),
            u"The maximum number of items in the box Crate has been reached (3)");
  EXPECT_EQ(MessageOf(KVR_ERROR_MAXIMUM_REACHED, [&] { Bare.Add(Extra.get()); }),
            u"The maximum number of items has been reached (3)");
  // A list filled to exactly its maximum is sound: it validates, and so loads.
  EXPECT_NO_THROW(Owner.Items.Validate());
  TKVRMemoryStream Stream(csAnsi);
  Owner.Items.Save(Stream, false);
  Stream.SetPosition(0);
  TItems Reloaded(&Config);
  Reloaded.MaxCount = 3;
  Reloaded.Load(Stream);
  EXPECT_EQ(Reloaded.Count(), 3);
  EXPECT_NO_THROW(Reloaded.Validate());
}

TEST_F(ConfigObjectsTest, ReloadMatchesStoredItemsByID) {
  // The list holds a system object and the items 7, 8 and 9; the stored form holds 9, 12 and 7.
  TItem* System = NewItem(&Config, u"Sys", 1);
  System->SetSystemObject(true);
  Bare.Add(System);
  TItem* Seven = NewItem(&Config, u"Seven", 7);
  TItem* Eight = NewItem(&Config, u"Eight", 8);
  TItem* Nine = NewItem(&Config, u"Nine", 9);
  Bare.Add(Seven);
  Bare.Add(Eight);
  Bare.Add(Nine);

  TKVRConfig Other;
  TItems Stored(&Other);
  Stored.SetParent(&Other);
  Stored.Add(NewItem(&Other, u"Nine", 9));
  Stored.Add(NewItem(&Other, u"Twelve", 12));
  Stored.Add(NewItem(&Other, u"SevenB", 7));
  TKVRMemoryStream Stream(csAnsi);
  Stored.Save(Stream, false);
  Stream.SetPosition(0);

  std::vector<TKVRConfigObject*> Removed;
  std::vector<std::u16string> RemovedNames;
  // The name is copied during the call because the removed object may be freed once it returns;
  // afterwards Removed[0] is compared as a pointer only and never followed.
  Config.OnObjectRemoved = [&](TKVRConfigObject* Object) {
    Removed.push_back(Object);
    RemovedNames.push_back(Object->Name());
  };
  Bare.Load(Stream);

  // Load matches by ID and takes the stored order: the system item stays first, Nine and Seven
  // keep their objects (Seven under the new name SevenB), 12 is created between them, and 8, which
  // is not stored, is dropped. Pointers held to matching items thus stay valid across a reload.
  ASSERT_EQ(Bare.Count(), 4);
  EXPECT_EQ(Bare.Objects(0), System);
  EXPECT_EQ(Bare.Objects(1), Nine);
  EXPECT_EQ(Bare.Objects(2)->ID(), 12);
  EXPECT_EQ(Bare.Objects(3), Seven);
  EXPECT_EQ(Seven->Name(), u"SevenB");
  for (int32_t I = 0; I < Bare.Count(); ++I) EXPECT_EQ(Bare.Objects(I)->Position(), I);
  ASSERT_EQ(Removed.size(), 1u);
  EXPECT_EQ(Removed[0], Eight);
  EXPECT_EQ(RemovedNames[0], u"Eight");
}

TEST_F(ConfigObjectsTest, StoredCountOfZeroKeepsOnlySystemItems) {
  TItem* System = NewItem(&Config, u"Sys", 1);
  System->SetSystemObject(true);
  Bare.Add(System);
  Bare.Add(NewItem(&Config, u"A"));
  Bare.Add(NewItem(&Config, u"B"));
  TKVRMemoryStream Stream(csAnsi);
  Stream.WriteInteger(0);
  Stream.SetPosition(0);
  Bare.Load(Stream);
  ASSERT_EQ(Bare.Count(), 1);
  EXPECT_EQ(Bare.Objects(0), System);
}

TEST_F(ConfigObjectsTest, StoredFormSkipsSystemItems) {
  TItem* System = NewItem(&Config, u"Sys", 1);
  System->SetSystemObject(true);
  Bare.Add(System);
  Bare.Add(NewItem(&Config, u"A", 5));
  TKVRMemoryStream Stream(csAnsi);
  Bare.Save(Stream, false);
  // The count is 1 although the list holds two items, so it must leave out system items too; a
  // count of 2 would make Load expect an item that is not there. Then follow ID 5, length 1, 41
  // for A, description length 0 and two flags.
  EXPECT_EQ(HexDump(Stream), "01 00 00 00 05 00 00 00 01 00 00 00 41 00 00 00 00 00 00");
}

TEST_F(ConfigObjectsTest, ImpossibleStoredCountIsACorruptStream) {
  TKVRMemoryStream Stream(csAnsi);
  // A count of 2,000,000,000 with just four bytes behind it cannot be true. The list has to refuse
  // it itself, because a single object loads from a short stream without error and so would not
  // stop the reading.
  Stream.WriteInteger(2000000000);
  Stream.WriteInteger(1);
  Stream.SetPosition(0);
  EXPECT_EQ(MessageOf(KVR_ERROR_CORRUPT, [&] { Bare.Load(Stream); }).substr(0, 10), u"The stream");
  EXPECT_EQ(Bare.Count(), 0);
}

TEST_F(ConfigObjectsTest, RemoveDeleteAndRenumber) {
  TItem* A = NewItem(&Config, u"A");
  TItem* B = NewItem(&Config, u"B");
  TItem* C = NewItem(&Config, u"C");
  Bare.Add(A);
  Bare.Add(B);
  Bare.Add(C);
  Bare.Remove(A);
  // Remove detaches the item without freeing it, so ownership goes to this unique_ptr. Positions
  // close up at once: B goes from 1 to 0 and C from 2 to 1, and inserting D at 1 pushes C back to
  // 2.
  std::unique_ptr<TItem> Freed(A);
  EXPECT_TRUE(A->Removed());
  ASSERT_EQ(Bare.Count(), 2);
  EXPECT_EQ(B->Position(), 0);
  EXPECT_EQ(C->Position(), 1);
  TItem* D = NewItem(&Config, u"D");
  Bare.Insert(1, D);
  EXPECT_EQ(D->Position(), 1);
  EXPECT_EQ(C->Position(), 2);
}

TEST_F(ConfigObjectsTest, UniqueNamesAndRenames) {
  Bare.Add(NewItem(&Config, u"Column1"));
  Bare.Add(NewItem(&Config, u"COLUMN2"));
  // Column1 and COLUMN2 are taken, the latter ignoring case, so 3 is the first free number.
  EXPECT_EQ(Bare.GetUniqueName(u"Column"), u"Column3");
  const std::u16string First = Bare.GetUniqueInternalName(u"a%b");
  // Nothing is added between the two calls, so the difference has to come from the generated
  // ending and not from a search of the list. The % is replaced by _.
  const std::u16string Second = Bare.GetUniqueInternalName(u"a%b");
  EXPECT_EQ(First.substr(0, 3), u"a_b");
  EXPECT_NE(First, Second);
  EXPECT_EQ(MessageOf(KVR_ERROR_ALREADY_EXISTS, [&] { Bare.CheckRename(Bare.Objects(0), u"column2"); }),
            u"The item COLUMN2 already exists");
  // An item may take its own name in another case, as the clash test leaves out the item being
  // renamed. Identifier rules apply too, so 9x fails on its leading digit.
  EXPECT_NO_THROW(Bare.CheckRename(Bare.Objects(0), u"column1"));
  EXPECT_EQ(MessageOf(KVR_ERROR_INVALID_IDENTIFIER, [&] { Bare.CheckRename(Bare.Objects(0), u"9x"); }),
            u"Invalid item identifier '9x'");
}

TEST_F(ConfigObjectsTest, CreateSQLOfVisibleItemsOnly) {
  TItem* A = NewItem(&Config, u"A");
  TItem* B = NewItem(&Config, u"B");
  Bare.Add(A);
  Bare.Add(B);
  EXPECT_EQ(Bare.GetCreateSQL(false, false, false), u"CREATE ITEM A,\r\nCREATE ITEM B");
  A->SetHidden(true);
  B->SetHidden(true);
  EXPECT_EQ(Bare.GetCreateSQL(false, false, false), u"");
}

TEST_F(ConfigObjectsTest, AssignAndCompare) {
  Bare.Add(NewItem(&Config, u"A"));
  Bare.Add(NewItem(&Config, u"B"));
  TItems Copy(&Config);
  Copy.Assign(Bare, false);
  ASSERT_EQ(Copy.Count(), 2);
  // Assign makes new objects, so the change to Copy's second item leaves Bare as it was and
  // Compare sees the difference.
  EXPECT_NE(Copy.Objects(0), Bare.Objects(0));
  EXPECT_EQ(Copy.Objects(1)->Name(), u"B");
  EXPECT_TRUE(Copy.Compare(Bare, true));
  Copy.Objects(1)->SetDescription(u"changed");
  EXPECT_FALSE(Copy.Compare(Bare, true));
}

TEST_F(ConfigObjectsTest, SortByNameIgnoresCase) {
  // By plain character codes C would come before a and b; ignoring case gives a, b, C. Sort also
  // renumbers the positions.
  for (const char16_t* Name : {u"b", u"C", u"a"}) Bare.Add(NewItem(&Config, Name));
  Bare.Sort(CompareConfigObjectNames);
  EXPECT_EQ(Bare.Objects(0)->Name(), u"a");
  EXPECT_EQ(Bare.Objects(1)->Name(), u"b");
  EXPECT_EQ(Bare.Objects(2)->Name(), u"C");
  EXPECT_EQ(Bare.Objects(2)->Position(), 2);
}

TEST(InfoTables, ColumnsOfTheDataTypesTable) {
  TKVRDataTypes DataTypes(nullptr);
  EXPECT_EQ(DataTypes.GetTableName(), u"DataTypes");
  TKVRColumns Columns(csUnicode);
  DataTypes.BuildTableColumns(Columns);
  ASSERT_EQ(Columns.Count(), 3);
  EXPECT_EQ(Columns.Items(0)->Name(), u"Name");
  EXPECT_EQ(Columns.Items(0)->DataType(), dtCharacter);
  EXPECT_EQ(Columns.Items(0)->Length(), 80);
  // Bit 20 of Collation is set for the character column Name and clear for the large object
  // column.
  EXPECT_NE(Columns.Items(0)->Collation() & (1 << 20), 0);
  EXPECT_EQ(Columns.Items(1)->DataType(), dtLargeObject);
  EXPECT_EQ(Columns.Items(1)->SubType(), subCLOB);
  EXPECT_EQ(Columns.Items(1)->Collation() & (1 << 20), 0);
  EXPECT_EQ(Columns.Items(2)->DataType(), dtInteger);
  TKVRCollations Collations(nullptr);
  EXPECT_EQ(Collations.GetTableName(), u"Collations");
  EXPECT_EQ(TKVRConfigObjects(nullptr).GetTableName(), u"");
}

}  // namespace
}  // namespace kvr
