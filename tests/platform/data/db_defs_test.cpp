/*
 * Exercises the definition lists of a data set: when they refill from their owner, how often they
 * report a change, how their entries are numbered, copied and looked up, and which index is chosen
 * for a set of fields. A small data set class owns one list of each kind; the lists call back into
 * it, and its counters and recorded senders are what the refill and notice tests read. Lists built
 * with nullptr have no owner and so nothing to call back, which suits the tests of copying and
 * index choice.
 */
#include "platform/data/dbfielddefs.h"
#include "platform/data/dbindexdefs.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/component/cmpcomponent.h"
#include "platform/data/dberrors.h"
#include "tests/platform/data/db_test_support.h"

namespace kvr {
namespace {

// A data set as far as its definition lists see it: it refills them on request and counts the
// change notices it hears.
class TDefsDataSet : public TComponent, public TDefsOwner {
 public:
  // Both lists get this object as owner while it is still being built. Changes is declared after
  // them and constructed later, so a notice sent from a list's constructor would reach a vector
  // that does not exist yet.
  explicit TDefsDataSet(TComponent* AOwner) : TComponent(AOwner), FieldDefs(this), IndexDefs(this) {}

  // The count goes up before the throw, so a failed refill is counted like a good one.
  void InitFieldDefs() override {
    ++InitCount;
    if (FailInit) throw std::runtime_error("source gone");
    // A refill may ask for the list it is filling.
    FieldDefs.Update();
    // Starting from an empty list makes the refill repeatable: the second run leaves two
    // definitions again.
    FieldDefs.Clear();
    FieldDefs.Add(u"ID", ftInteger, 0, true);
    FieldDefs.Add(u"Name", ftWideString, 40);
  }
  void UpdateIndexDefs() override {
    ++IndexUpdateCount;
    IndexDefs.Clear();
    IndexDefs.Add(u"PK", u"ID", {ixPrimary, ixUnique});
  }
  // Keeps the sender's address, which is how the tests tell a notice of FieldDefs from one of
  // IndexDefs.
  void DefChanged(TObject* Sender) override { Changes.push_back(Sender); }

  TFieldDefs FieldDefs;
  TIndexDefs IndexDefs;
  int InitCount = 0;
  bool FailInit = false;
  int IndexUpdateCount = 0;
  std::vector<TObject*> Changes;
};

TEST(FieldDefsTest, UpdateAsksTheDataSetOnlyWhenOutOfDate) {
  TDefsDataSet DataSet(nullptr);
  EXPECT_FALSE(DataSet.FieldDefs.Updated());
  DataSet.FieldDefs.Update();
  // The first Update has marked the list as up to date, so this one returns without asking and
  // InitCount stays 1.
  DataSet.FieldDefs.Update();
  EXPECT_EQ(DataSet.InitCount, 1);
  EXPECT_TRUE(DataSet.FieldDefs.Updated());
  ASSERT_EQ(DataSet.FieldDefs.Count(), 2);
  // Taking the mark away makes the list stale again, whatever it holds, and the next Update
  // refills it.
  DataSet.FieldDefs.SetUpdated(false);
  DataSet.FieldDefs.Update();
  EXPECT_EQ(DataSet.InitCount, 2);
  EXPECT_EQ(DataSet.FieldDefs.Count(), 2);

  // A refill that fails leaves the list out of date, so the next Update asks again.
  DataSet.FieldDefs.SetUpdated(false);
  DataSet.FailInit = true;
  EXPECT_THROW(DataSet.FieldDefs.Update(), std::runtime_error);
  EXPECT_FALSE(DataSet.FieldDefs.Updated());
  DataSet.FailInit = false;
  DataSet.FieldDefs.Update();
  // Two good refills, the failed one and this one make 4.
  EXPECT_EQ(DataSet.InitCount, 4);
  EXPECT_TRUE(DataSet.FieldDefs.Updated());

  // The index list keeps the same rule through UpdateIndexDefs. The lookup of "pk" also shows that
  // the name "PK" is found without regard to case.
  DataSet.IndexDefs.Update();
  DataSet.IndexDefs.Update();
  EXPECT_EQ(DataSet.IndexUpdateCount, 1);
  EXPECT_EQ(DataSet.IndexDefs.Find(u"pk")->Fields(), u"ID");
}

TEST(FieldDefsTest, EveryChangeReachesDefChangedOncePerBracket) {
  TDefsDataSet DataSet(nullptr);
  // Name and type arrive in one call and give one notice, not one for each attribute.
  TFieldDef* Def = DataSet.FieldDefs.Add(u"A", ftInteger);
  ASSERT_EQ(DataSet.Changes.size(), 1u);
  EXPECT_EQ(DataSet.Changes[0], &DataSet.FieldDefs);
  Def->SetSize(0);  // unchanged: no notice
  Def->SetDataType(ftInteger);
  EXPECT_EQ(DataSet.Changes.size(), 1u);
  // Three setters with a new value send one notice each, which takes the total from 1 to 4.
  Def->SetSize(8);
  Def->SetReadOnly(true);
  Def->SetName(u"B");
  EXPECT_EQ(DataSet.Changes.size(), 4u);

  DataSet.Changes.clear();
  // The code page, the new entry and the deletion are held back until EndUpdate, which sends one
  // notice for all three. Entry 0 is Def itself, so the pointer is not used after the Delete.
  DataSet.FieldDefs.BeginUpdate();
  Def->SetCodePage(65001);
  DataSet.FieldDefs.Add(u"C", ftString, 10);
  DataSet.FieldDefs.Delete(0);
  EXPECT_TRUE(DataSet.Changes.empty());
  DataSet.FieldDefs.EndUpdate();
  EXPECT_EQ(DataSet.Changes.size(), 1u);

  DataSet.IndexDefs.Add(u"I", u"C");
  ASSERT_EQ(DataSet.Changes.size(), 2u);
  EXPECT_EQ(DataSet.Changes[1], &DataSet.IndexDefs);
}

TEST(FieldDefsTest, AttributesAndPositions) {
  TDefsDataSet DataSet(nullptr);
  TFieldDef* A = DataSet.FieldDefs.Add(u"A", ftInteger, 0, true);
  TFieldDef* B = DataSet.FieldDefs.Add(u"B", ftGuid, 38);
  TFieldDef* C = DataSet.FieldDefs.AddFieldDef();
  // FieldNo is the position counted from 1. It follows from the entry's present place, as the
  // moves below show, so it must not be kept as a lasting key.
  EXPECT_EQ(A->FieldNo(), 1);
  EXPECT_EQ(B->FieldNo(), 2);
  EXPECT_EQ(C->FieldNo(), 3);
  EXPECT_TRUE(A->Required());
  EXPECT_TRUE(A->Attributes().Contains(faRequired));
  EXPECT_FALSE(B->Required());
  EXPECT_EQ(B->CodePage(), 1252);
  EXPECT_FALSE(B->BinaryStorage());
  EXPECT_FALSE(B->ReadOnly());
  EXPECT_FALSE(B->InternalCalcField());

  // B moves to the front and A slides from 1 to 2. Deleting entry 0 then removes B, and both A and
  // C move up by one.
  B->SetIndex(0);
  EXPECT_EQ(B->FieldNo(), 1);
  EXPECT_EQ(A->FieldNo(), 2);
  DataSet.FieldDefs.Delete(0);
  EXPECT_EQ(A->FieldNo(), 1);
  EXPECT_EQ(C->FieldNo(), 2);

  // Each attribute gets a value other than the one A had before, so one that Assign forgot would
  // show in the copy.
  A->SetReadOnly(true);
  A->SetRequired(false);
  A->SetInternalCalcField(true);
  A->SetBinaryStorage(true);
  A->SetCodePage(1250);
  TFieldDefs Copy(nullptr);
  Copy.Assign(&DataSet.FieldDefs);
  ASSERT_EQ(Copy.Count(), 2);
  const TFieldDef* Copied = Copy.Items(0);
  EXPECT_EQ(Copied->Name(), u"A");
  EXPECT_EQ(Copied->DataType(), ftInteger);
  EXPECT_TRUE(Copied->ReadOnly());
  EXPECT_FALSE(Copied->Required());
  EXPECT_TRUE(Copied->InternalCalcField());
  EXPECT_TRUE(Copied->BinaryStorage());
  EXPECT_EQ(Copied->CodePage(), 1250);
}

TEST(FieldDefsTest, FindIgnoresCaseAndNamesTheDataSetWhenMissing) {
  TDefsDataSet DataSet(nullptr);
  DataSet.SetName(u"Orders");
  DataSet.FieldDefs.Add(u"CustNo", ftInteger);
  // Add accepts a name that differs from an existing one in case alone. Lookups return the first
  // match, here entry 0.
  DataSet.FieldDefs.Add(u"custno", ftString);
  EXPECT_EQ(DataSet.FieldDefs.IndexOf(u"CUSTNO"), 0);
  EXPECT_EQ(DataSet.FieldDefs.Find(u"custNo"), DataSet.FieldDefs.Items(0));
  EXPECT_EQ(DataSet.FieldDefs.IndexOf(u"Zed"), -1);
  // IndexOf answers -1 for an unknown name, while Find raises. The component name in the error is
  // that of the owning data set.
  const EDatabaseError E = CatchDatabaseError([&] { DataSet.FieldDefs.Find(u"Zed"); });
  EXPECT_EQ(E.Message(), u"Field 'Zed' not found");
  EXPECT_EQ(E.ComponentName(), u"Orders");

  const EDatabaseError I = CatchDatabaseError([&] { DataSet.IndexDefs.Find(u"ByName"); });
  EXPECT_EQ(I.Message(), u"Index 'ByName' not found");
  EXPECT_EQ(I.ComponentName(), u"Orders");

  // A list without an owner still raises, with an empty component name.
  TFieldDefs Alone(nullptr);
  EXPECT_EQ(CatchDatabaseError([&] { Alone.Find(u"X"); }).ComponentName(), u"");
}

// One index to build: the first three members go to Add, and CaseInsFields is set on the
// definition that Add returns.
struct TIndexSpec {
  const char16_t* Name;
  const char16_t* Fields;
  TIndexOptions Options;
  const char16_t* CaseInsFields;
};

struct TIndexCase {
  const char* Title;
  std::vector<TIndexSpec> Indexes;
  const char16_t* Fields;
  bool CaseInsensitive;
  const char16_t* Expected;  // nullptr: none serves
};

// An index serves when its leading fields are the asked ones in the same order. For "A;B", "B;A"
// fails on its first field, while "A;B;C" serves with C left over. An index of exactly the asked
// fields wins over a longer one even when it stands later in the list.
TEST(IndexDefsTest, GetIndexForFieldsChoosesAServingIndex) {
  const TIndexCase Cases[] = {
      {"leading fields of a longer index", {{u"ByBA", u"B;A", {}, u""}, {u"ByABC", u"A;B;C", {}, u""}}, u"A;B", false,
       u"ByABC"},
      {"order matters", {{u"ByBA", u"B;A", {}, u""}}, u"A;B", false, nullptr},
      {"exact before longer, though later", {{u"ByAB_C", u"A;B;C", {}, u""}, {u"ByAB", u"A;B", {}, u""}}, u"A;B",
       false, u"ByAB"},
      {"names ignore case and blanks", {{u"ByAB", u"a;b", {}, u""}}, u" A ; B ", false, u"ByAB"},
      {"fewer fields than asked", {{u"ByA", u"A", {}, u""}}, u"A;B", false, nullptr},
      {"expression index never serves", {{u"Expr", u"A", {ixExpression}, u""}}, u"A", false, nullptr},
      {"no fields asked", {{u"ByA", u"A", {}, u""}}, u"", false, nullptr},
      {"case-insensitive asked: needs it on every field", {{u"ByA", u"A;B", {}, u"A"}}, u"A;B", true, nullptr},
      {"case-insensitive by fields", {{u"ByA", u"A;B", {}, u"A;B"}}, u"A;B", true, u"ByA"},
      {"case-insensitive by option", {{u"Plain", u"A", {}, u""}, {u"CI", u"A", {ixCaseInsensitive}, u""}}, u"A",
       true, u"CI"},
      {"case-sensitive asked: prefers a case-sensitive one",
       {{u"CI", u"A", {ixCaseInsensitive}, u""}, {u"Plain", u"A", {}, u""}}, u"A", false, u"Plain"},
      {"case-sensitive asked: takes a case-insensitive one when alone", {{u"CI", u"A", {ixCaseInsensitive}, u""}},
       u"A", false, u"CI"},
      {"descending still serves", {{u"Desc", u"A;B", {ixDescending}, u""}}, u"A", false, u"Desc"},
  };
  for (const TIndexCase& Each : Cases) {
    SCOPED_TRACE(Each.Title);
    TIndexDefs Defs(nullptr);
    for (const TIndexSpec& Spec : Each.Indexes) Defs.Add(Spec.Name, Spec.Fields, Spec.Options)->SetCaseInsFields(Spec.CaseInsFields);
    TIndexDef* Found = Defs.GetIndexForFields(Each.Fields, Each.CaseInsensitive);
    if (Each.Expected == nullptr) {
      EXPECT_EQ(Found, nullptr);
    } else {
      // Stops the test before a null Found is dereferenced below.
      ASSERT_NE(Found, nullptr);
      EXPECT_EQ(Found->Name(), Each.Expected);
    }
  }
}

TEST(IndexDefsTest, FindIndexForFieldsRaisesTheTextNamingTheDataSet) {
  TDefsDataSet DataSet(nullptr);
  DataSet.SetName(u"Customers");
  DataSet.IndexDefs.Add(u"ByBA", u"B;A");
  // "B;A" has the right fields in the wrong order, so nothing serves. GetIndexForFields would
  // return nullptr here; this call raises.
  const EDatabaseError E = CatchDatabaseError([&] { DataSet.IndexDefs.FindIndexForFields(u"A;B"); });
  EXPECT_EQ(E.Message(), u"No index for fields 'A;B'");
  EXPECT_EQ(E.ComponentName(), u"Customers");
  TIndexDef* Long = DataSet.IndexDefs.Add(u"ByABC", u"A;B;C");
  EXPECT_EQ(DataSet.IndexDefs.FindIndexForFields(u"A;B"), Long);
}

TEST(IndexDefsTest, AssignCopiesEveryAttribute) {
  TIndexDefs Source(nullptr);
  TIndexDef* Def = Source.Add(u"ByName", u"Last;First", {ixUnique, ixDescending});
  Def->SetDescFields(u"First");
  Def->SetCaseInsFields(u"Last");
  TIndexDefs Copy(nullptr);
  Copy.Assign(&Source);
  ASSERT_EQ(Copy.Count(), 1);
  const TIndexDef* Copied = Copy.Items(0);
  EXPECT_EQ(Copied->Name(), u"ByName");
  EXPECT_EQ(Copied->Fields(), u"Last;First");
  EXPECT_EQ(Copied->DescFields(), u"First");
  EXPECT_EQ(Copied->CaseInsFields(), u"Last");
  EXPECT_TRUE(Copied->Options() == (TIndexOptions{ixUnique, ixDescending}));
  // The answer comes from CaseInsFields, since ixCaseInsensitive is not among the options. The
  // field name itself is matched without regard to case.
  EXPECT_TRUE(Copied->FieldIsCaseInsensitive(u"last"));
  EXPECT_FALSE(Copied->FieldIsCaseInsensitive(u"First"));
}

TEST(IndexDefsTest, SplitFieldNamesDropsBlanksAndEmptyNames) {
  // Blanks go at the ends of a name but stay inside it, as in "Order Date". Doubled or trailing
  // semicolons yield no empty names.
  const std::pair<std::u16string, std::vector<std::u16string>> Cases[] = {
      {u"A;B;C", {u"A", u"B", u"C"}},
      {u" A ;; B ;", {u"A", u"B"}},
      {u"", {}},
      {u";", {}},
      {u"Order Date;ID", {u"Order Date", u"ID"}},
  };
  for (const auto& [Text, Expected] : Cases) {
    std::vector<std::u16string> Got;
    for (std::u16string_view Each : SplitFieldNames(Text)) Got.emplace_back(Each);
    EXPECT_EQ(Got, Expected);
  }
}

}  // namespace
}  // namespace kvr
