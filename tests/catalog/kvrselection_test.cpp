/*
 * Checks how selections of configuration objects are collected, put in dependency order, cleared
 * of duplicates and compared, with small nodes in place of real catalog objects. A node keeps the
 * objects it refers to in its own selection; who depends on a node is found the other way round,
 * by asking the selections of its universe. TNodeSelection gathers a given set of nodes when it is
 * built, and a difference of two such selections is read back through the ALTER text of its
 * entries. The fixture owns the nodes it makes, so they outlive the selections that point to them.
 */
#include "engine/catalog/kvrselection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/kvrconfigobjs.h"

namespace kvr {
namespace {

// An object that references others by a selection of them, as a view references tables; its ALTER
// text is prepared by BuildAlterSQL.
class TNode : public TKVRConfigObject {
 public:
  TNode(int32_t ID, std::u16string_view Name) : TKVRConfigObject(nullptr), References(nullptr) {
    SetID(ID);
    SetName(Name);
    References.SetParent(this);
  }
  std::u16string GetTypeName() const override { return u"node"; }
  // Universe must be set by the time this runs, since it is dereferenced as it is; the fixture's
  // helpers set it right after construction. The walk covers this node too.
  void DoUpdateDependencies() override {
    for (TNode* Node : *Universe) Node->References.UpdateDependency(this);
  }
  void Refer(TNode* Other) { References.Add(Other); }
  void Assign(const TKVRConfigObject& FromObject, bool CopyReferences) override {
    TKVRConfigObject::Assign(FromObject, CopyReferences);
    if (auto* From = dynamic_cast<const TNode*>(&FromObject)) Body = From->Body;
  }
  bool Compare(const TKVRConfigObject& Other, bool CompareID) const override {
    auto* From = dynamic_cast<const TNode*>(&Other);
    return TKVRConfigObject::Compare(Other, CompareID) && From && From->Body == Body;
  }
  // The text is cleared first and the terminator goes only onto a non-empty one, so a node that
  // compares equal is left without text. Other is read only for dkChanged. IDs stay out of the
  // comparison: Same has ID 3 on one side and 2 on the other and still gives nothing.
  void BuildAlterSQL(int32_t Kind, TKVRConfigObject* Other, char16_t Terminator) override {
    AlterText.clear();
    if (Kind == dkNew) AlterText = u"CREATE " + Name();
    if (Kind == dkDropped) AlterText = u"DROP " + Name();
    if (Kind == dkChanged && !Compare(*Other, false)) AlterText = u"ALTER " + Name();
    if (!AlterText.empty()) AlterText += Terminator;
  }
  std::u16string GetAlterSQL() override { return AlterText; }

  TKVRSelectedConfigObjects References;
  std::vector<TNode*>* Universe = nullptr;
  std::u16string Body;
  std::u16string AlterText;
};

// A selection of a fixed set of nodes; new objects for a difference are nodes.
class TNodeSelection : public TKVRSelectedConfigObjects {
 public:
  // Only a reference to the vector is kept, so it must outlive the selection.
  explicit TNodeSelection(std::vector<TNode*>& Nodes) : TKVRSelectedConfigObjects(nullptr), FNodes(Nodes) {}
  void SelectObjects() override {
    ++Selections;
    for (TNode* Node : FNodes) Node->CollectObjects(*this);
  }
  // The caller takes over the new node. Its Universe stays null, so its dependencies must not be
  // updated.
  TKVRConfigObject* GetNewDifferenceObject(TKVRConfigObject* Object) override { return new TNode(0, Object->Name()); }
  int Selections = 0;

 private:
  std::vector<TNode*>& FNodes;
};

class SelectionTest : public ::testing::Test {
 protected:
  TNode* Make(int32_t ID, std::u16string_view Name) {
    Owned.push_back(std::make_unique<TNode>(ID, Name));
    Owned.back()->Universe = &Nodes;
    Nodes.push_back(Owned.back().get());
    return Owned.back().get();
  }
  std::vector<std::u16string> Order(TKVRSelectedConfigObjects& List) {
    std::vector<std::u16string> Result;
    for (int32_t I = 0; I < List.Count(); ++I) Result.push_back(List.Objects(I)->Name());
    return Result;
  }
  std::vector<std::unique_ptr<TNode>> Owned;
  std::vector<TNode*> Nodes;
};

TEST_F(SelectionTest, ReferencedObjectsComeFirst) {
  TNode* View = Make(1, u"View");
  TNode* Table = Make(2, u"Table");
  TNode* Index = Make(3, u"Index");
  View->Refer(Index);
  Index->Refer(Table);
  TNodeSelection Selection(Nodes);
  Selection.Build();
  // The references decide, not the IDs, which would put View first. Table refers to nothing and
  // gets order 1; View rests on Index, which rests on Table, and gets 3.
  EXPECT_EQ(Order(Selection), (std::vector<std::u16string>{u"Table", u"Index", u"View"}));
  EXPECT_EQ(Table->DependencyOrder(), 1);
  EXPECT_EQ(View->DependencyOrder(), 3);
  // Built once until cleared.
  Selection.Build();
  EXPECT_EQ(Selection.Selections, 1);
  Selection.Clear();
  EXPECT_FALSE(Selection.Built());
  Selection.Build();
  EXPECT_EQ(Selection.Selections, 2);
}

TEST_F(SelectionTest, MutualPairsAndCyclesFallBackToIDOrder) {
  TNode* B = Make(5, u"B");
  TNode* A = Make(4, u"A");
  A->Refer(B);
  B->Refer(A);
  TNode* Z = Make(9, u"Z");
  TNode* X = Make(7, u"X");
  TNode* Y = Make(8, u"Y");
  X->Refer(Y);
  Y->Refer(Z);
  Z->Refer(X);
  TNode* Free = Make(10, u"Free");
  (void)Free;
  EXPECT_TRUE(A->HasMutualDependencies());
  EXPECT_FALSE(Free->HasMutualDependencies());
  TNodeSelection Selection(Nodes);
  Selection.Build();
  // Free refers to nothing and so precedes the cycle of X, Y and Z, although its ID 10 is larger
  // than theirs. Within the mutual pair and within the cycle the IDs decide: 4 before 5, then 7,
  // 8, 9. B was made before A, so creation order would show as a mistake.
  EXPECT_EQ(Order(Selection), (std::vector<std::u16string>{u"A", u"B", u"Free", u"X", u"Y", u"Z"}));
}

TEST_F(SelectionTest, RemoveDuplicatesOnASortedSelection) {
  TKVRSelectedConfigObjects Selection(nullptr);
  // The three nodes with ID 5 are separate objects, so duplicates cannot be found by comparing
  // pointers. A run of three also catches a removal that skips the entry after a removed one.
  for (int32_t ID : {3, 5, 5, 5, 8}) {
    TNode* Node = Make(ID, u"N" + std::u16string(1, static_cast<char16_t>(u'0' + ID)));
    Selection.Add(Node);
  }
  Selection.RemoveDuplicates();
  ASSERT_EQ(Selection.Count(), 3);
  EXPECT_EQ(Selection.Objects(0)->ID(), 3);
  EXPECT_EQ(Selection.Objects(1)->ID(), 5);
  EXPECT_EQ(Selection.Objects(2)->ID(), 8);
  // A non-owning list stores nothing and frees nothing.
  TKVRMemoryStream Stream(csAnsi);
  Selection.Save(Stream, false);
  EXPECT_EQ(Stream.Size(), 0);
}

TEST_F(SelectionTest, ChangeOfIDFollowsInReferencingSelections) {
  TNode* Table = Make(2, u"Table");
  TNode* View = Make(6, u"View");
  View->Refer(Table);
  View->References.ChangeDependencyID(Table, 11);
  // The new ID 11 lies beyond View's 6, and the update below must still find Table in View's
  // selection under it.
  EXPECT_EQ(Table->ID(), 11);
  Table->UpdateDependencies();
  ASSERT_EQ(Table->Dependencies().Count(), 1);
  EXPECT_EQ(Table->Dependencies().Objects(0), View);
}

TEST_F(SelectionTest, DifferenceListsNewChangedThenDropped) {
  std::vector<TNode*> SourceNodes, TargetNodes;
  auto Add = [&](std::vector<TNode*>& Set, int32_t ID, std::u16string_view Name, std::u16string_view Body) {
    Owned.push_back(std::make_unique<TNode>(ID, Name));
    Owned.back()->Universe = &Set;
    Owned.back()->Body = Body;
    Set.push_back(Owned.back().get());
    return Owned.back().get();
  };
  Add(SourceNodes, 1, u"A", u"a");
  Add(SourceNodes, 2, u"B", u"b");
  Add(SourceNodes, 3, u"Same", u"s");
  TNode* Hidden = Add(SourceNodes, 4, u"Hidden", u"h");
  // Hidden exists only in the source, so without the flag it would turn up as a DROP.
  Hidden->SetHidden(true);
  Add(TargetNodes, 1, u"B", u"changed");
  Add(TargetNodes, 2, u"Same", u"s");
  Add(TargetNodes, 3, u"C", u"c");
  TNodeSelection Source(SourceNodes), Target(TargetNodes);
  {
    TKVRConfigObjectsDifference Difference(nullptr);
    Difference.Build(Source, Target, u';');
    std::vector<std::u16string> Texts;
    for (int32_t I = 0; I < Difference.Count(); ++I) Texts.push_back(Difference.Objects(I)->GetAlterSQL());
    // Source is the present state and Target the wanted one: C, only in Target, is created, and A,
    // only in Source, is dropped. Objects are paired by name, as B has ID 2 on one side and 1 on
    // the other. The drop comes last although A has the lowest ID.
    EXPECT_EQ(Texts, (std::vector<std::u16string>{u"ALTER B;", u"CREATE C;", u"DROP A;"}));
    EXPECT_EQ(Difference.NewObjects().Count(), 1);
    EXPECT_EQ(Difference.GetTableName(), u"ConfigDifference");
  }  // the object made for C is freed here (the sanitizer checks)

  TNodeSelection Again(SourceNodes), Copy(SourceNodes);
  TKVRConfigObjectsDifference None(nullptr);
  None.Build(Again, Copy, u';');
  EXPECT_EQ(None.Count(), 0);
}

TEST(SelectionTables, Names) {
  EXPECT_EQ(TKVRSelectedConfigObjects(nullptr).GetTableName(), u"ConfigObjects");
  TKVRDependencies Dependencies(nullptr);
  ASSERT_NE(Dependencies.GetTableDefinition(), nullptr);
  EXPECT_EQ(Dependencies.GetTableName(), u"Dependencies");
  EXPECT_EQ(Dependencies.GetTableDefinition()->Columns.size(), 8u);
  EXPECT_EQ(Dependencies.GetTableDefinition()->Columns[7].Length, 80);
  EXPECT_EQ(Dependencies.GetTableDefinition()->Columns[5].Length, 15);
  EXPECT_EQ(Dependencies.GetTableDefinition()->Indexes.size(), 8u);
}

}  // namespace
}  // namespace kvr
