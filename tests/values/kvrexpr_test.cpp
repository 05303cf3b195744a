/*
 * Builds small expression trees by hand and checks how the nodes own, copy, compare and walk them.
 * Nodes are passed as unique pointers: adding one as an operand or argument moves it into its
 * parent, while upper, source and assigned links are plain pointers that own nothing. The helper
 * functions build the trees, and a fixture adds a query with sources inside and outside of it. The
 * later tests cover walks over very deep and very wide trees, and the holder that copies, adopts,
 * releases or only borrows a tree.
 */
#include "engine/values/kvrexpr.h"

#include <gtest/gtest.h>

#include "engine/base/kvrbitmap.h"
#include "engine/values/kvrtype.h"
#include "engine/values/kvrcontained.h"

namespace kvr {
namespace {

using TTokenPtr = std::unique_ptr<TKVRExprToken>;

// The other helpers all go through this one. Whatever they don't set stays as a new node has it.
TTokenPtr Node(TKVRTokenType Type, TKVRTokenOperator Operator = toNONE, std::u16string Name = {}) {
  auto N = std::make_unique<TKVRExprToken>();
  N->SetTokenType(Type);
  N->SetTokenOperator(Operator);
  N->SetName(std::move(Name));
  return N;
}

// The constant is kept as text whatever its type, so the same text under another data type can
// mean something else, as the NULL test shows.
TTokenPtr Const(std::u16string Text, int32_t DataType = dtInteger) {
  auto N = Node(ttCONST);
  N->SetTokenConstant(std::move(Text));
  N->SetDataType(DataType);
  return N;
}

// Line and column matter only to the tests that ask for places in the text; elsewhere the
// references may share 1, 1.
TTokenPtr ColumnRef(std::u16string Name, int32_t Line = 1, int32_t Col = 1) {
  auto N = Node(ttCOLUMNREF, toNONE, std::move(Name));
  N->SetLine(Line);
  N->SetCol(Col);
  return N;
}

TTokenPtr Binary(TKVRTokenOperator Operator, TTokenPtr Left, TTokenPtr Right) {
  auto N = Node(ttBINARY, Operator);
  N->SetLeftToken(std::move(Left));
  N->SetRightToken(std::move(Right));
  return N;
}

// Each entry is moved in its order, and a null entry still takes up a slot.
TTokenPtr Call(std::u16string Name, std::vector<TTokenPtr> Arguments) {
  auto N = Node(ttFUNCREF, toUDF, std::move(Name));
  for (auto& A : Arguments) N->AddArgument(std::move(A));
  return N;
}

// Pins the numbers at the edges of the operator groups, so an operator inserted in or moved
// between groups shifts a later ordinal and fails here, by name.
TEST(TokenEnums, OrdinalsAreTheContractWithTheEvaluatorAndExecutor) {
  struct {
    int Ordinal;
    int Expected;
    std::string_view Name;
  } Cases[] = {
      {toADD, 1, "toADD"},           {toSUBINTERVAL, 16, "toSUBINTERVAL"}, {toABORTED, 17, "toABORTED"},
      {toUPPER, 110, "toUPPER"},     {toBETWEEN, 111, "toBETWEEN"},        {toNOTLIKE, 122, "toNOTLIKE"},
      {toALL, 123, "toALL"},         {toUNCORRELATED, 144, "toUNCORRELATED"}, {toDEFAULT, 150, "toDEFAULT"},
      {toUNIQUE, 173, "toUNIQUE"},   {toABORT, 174, "toABORT"},            {toWHILE, 208, "toWHILE"},
      {toALTER, 209, "toALTER"},     {toVERIFYTABLE, 245, "toVERIFYTABLE"},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(C.Ordinal, C.Expected) << C.Name;
    EXPECT_EQ(TokenOperatorName(static_cast<TKVRTokenOperator>(C.Ordinal)), C.Name);
  }
  EXPECT_EQ(ttCONST, 14);
  EXPECT_EQ(ttFUNCREF, 26);
  EXPECT_EQ(ttWORDGEN, 60);
  EXPECT_EQ(TokenTypeName(ttDYNPARAMREF), "ttDYNPARAMREF");
  // A number outside the enumeration gives a question mark rather than reading past the names.
  EXPECT_EQ(TokenTypeName(static_cast<TKVRTokenType>(200)), "?");
  EXPECT_EQ(poConvertDynamic, 31);
  EXPECT_TRUE(IsAggregateOperator(toSUMSQUARE));
  EXPECT_FALSE(IsAggregateOperator(toSUBSTRING));
}

TEST(Token, CreatedEmptyWithPositionMinusOneAndAssignCopiesIt) {
  TKVRExprToken Empty;
  EXPECT_EQ(Empty.Position(), -1);
  EXPECT_EQ(Empty.TokenType(), ttNONE);
  EXPECT_EQ(Empty.NumArguments(), 0);
  EXPECT_EQ(Empty.Value(), nullptr);

  auto From = ColumnRef(u"Amount", 3, 7);
  From->SetPosition(4);
  From->SetSourceName(u"T");
  From->SetCorrelationName(u"A");
  From->SetDataType(dtDecimal);
  From->SetScale(2);
  // A null argument is counted like any other, hence the count of 2 after the copy.
  From->AddArgument(nullptr);
  From->AddArgument(Const(u"1"));
  TKVRExprToken To;
  To.Assign(*From, false);
  EXPECT_EQ(To.Position(), 4);
  EXPECT_EQ(To.Name(), u"Amount");
  EXPECT_EQ(To.Scale(), 2);
  EXPECT_EQ(To.Line(), 3);
  EXPECT_EQ(To.NumArguments(), 2);
  EXPECT_EQ(To.ArgumentTokens(1), nullptr);  // without references no subtree is shared
  // The copy remembers which node it was made from; CopyTokenTree relies on the same link being
  // there in its test below.
  EXPECT_EQ(To.AssignedToken(), From.get());
  EXPECT_NE(From->ArgumentTokens(1), nullptr);
}

// With references the subtrees change owner instead of being shared, since each node has one
// parent. Their upper links must follow to the new node, and the old one is left with empty slots.
TEST(Token, AssignWithReferencesMovesTheSubtreesOver) {
  auto From = Binary(toADD, ColumnRef(u"A"), Const(u"1"));
  From->AddArgument(Const(u"2"));
  TKVRExprToken* Left = From->LeftToken();
  TKVRExprToken To;
  To.SetLeftToken(Const(u"old"));  // what To held is freed, not leaked
  To.Assign(*From, true);
  EXPECT_EQ(To.LeftToken(), Left);
  EXPECT_EQ(Left->UpperToken(), &To);
  EXPECT_EQ(To.ArgumentTokens(0)->UpperToken(), &To);
  EXPECT_EQ(From->LeftToken(), nullptr);
  // Only the entry is emptied.
  EXPECT_EQ(From->ArgumentTokens(0), nullptr);
}

// Capacity is rounded up to a multiple of eight: 8 arguments fit in 8, the ninth makes it 16, and
// a count of 20 makes it 24. Growing must leave the upper links of the entries intact.
TEST(Token, ArgumentArrayGrowsInEightsAndNeverShrinks) {
  TKVRExprToken N;
  for (int I = 0; I < 8; ++I) N.AddArgument(Const(std::u16string(1, u'0' + I)));
  EXPECT_EQ(N.ArgumentTokensCapacity(), 8);
  N.AddArgument(Const(u"8"));
  EXPECT_EQ(N.ArgumentTokensCapacity(), 16);
  EXPECT_EQ(N.ArgumentTokens(8)->UpperToken(), &N);

  // Deleting the last entry only clears it and lowers the count.
  TTokenPtr Last = N.DeleteArgument(8);
  EXPECT_EQ(Last->TokenConstant(), u"8");
  EXPECT_EQ(N.NumArguments(), 8);
  EXPECT_EQ(N.ArgumentTokensCapacity(), 16);

  // Deleting in the middle moves the later entries down.
  TTokenPtr Third = N.DeleteArgument(2);
  EXPECT_EQ(Third->TokenConstant(), u"2");
  EXPECT_EQ(N.NumArguments(), 7);
  EXPECT_EQ(N.ArgumentTokens(2)->TokenConstant(), u"3");
  EXPECT_EQ(N.ArgumentTokens(6)->TokenConstant(), u"7");

  // Inserting moves them up again, at the front and at the count.
  N.InsertArgument(0, Const(u"first"));
  // An index equal to the count is allowed and appends. The entries are now first, 0, 1, 3, 4, 5,
  // 6, 7, last.
  N.InsertArgument(N.NumArguments(), Const(u"last"));
  EXPECT_EQ(N.NumArguments(), 9);
  EXPECT_EQ(N.ArgumentTokens(0)->TokenConstant(), u"first");
  EXPECT_EQ(N.ArgumentTokens(1)->TokenConstant(), u"0");
  EXPECT_EQ(N.ArgumentTokens(8)->TokenConstant(), u"last");

  // Replacing hands back the old entry, while the slot itself stays, now empty.
  TTokenPtr Previous = N.SetArgument(1, nullptr);
  EXPECT_EQ(Previous->TokenConstant(), u"0");
  EXPECT_EQ(N.ArgumentTokens(1), nullptr);

  // Raising the count from 9 to 20 fills the new slots with null, so a walk over the arguments
  // must expect empty entries.
  N.SetNumArguments(20);
  EXPECT_EQ(N.ArgumentTokensCapacity(), 24);
  EXPECT_EQ(N.ArgumentTokens(19), nullptr);
}

// The setters ignore what the current type can't hold instead of raising, and a change of type
// clears what no longer applies. The data type therefore has to be set before the scale or the
// length.
TEST(Token, TypeSettersFollowTheTypeRules) {
  TKVRExprToken N;
  N.SetDataType(dtDecimal);
  N.SetScale(3);
  EXPECT_EQ(N.Scale(), 3);
  N.SetScale(9);  // out of range: kept
  EXPECT_EQ(N.Scale(), 3);
  N.SetDataType(dtInteger);
  EXPECT_EQ(N.Scale(), 0);
  N.SetLength(10);  // an Integer has no length
  EXPECT_EQ(N.Length(), 0);
  N.SetDataType(dtCharacter);
  N.SetLength(30);
  EXPECT_EQ(N.Length(), 30);
  N.SetIgnoreCase(true);
  EXPECT_TRUE(N.IgnoreCase());
  // Ignoring case has no field of its own to see here: it shows up as bit 20 of the collation and
  // goes away with it.
  EXPECT_EQ(N.Collation(), 1 << 20);
  N.SetIgnoreCase(false);
  EXPECT_EQ(N.Collation(), 0);

  // A dynamic parameter given a text type without sub-type takes no length.
  TKVRExprToken Param;
  Param.SetTokenType(ttDYNPARAM);
  Param.AssignType(N);
  EXPECT_EQ(Param.DataType(), dtCharacter);
  EXPECT_EQ(Param.Length(), 0);
  // The same source type on an ordinary node keeps its length of 30, so the dropped length above
  // is due to the token type alone.
  TKVRExprToken Plain;
  Plain.AssignType(N);
  EXPECT_EQ(Plain.Length(), 30);
}

// Three things decide: the node is a constant, its text is NULL in either case, and its type is
// not character. Each of the two negative cases breaks one of them.
TEST(Token, NullConstantIsTheLiteralNotTheString) {
  auto Literal = Const(u"null", dtNone);
  EXPECT_TRUE(Literal->NullConstant());
  auto Text = Const(u"NULL", dtCharacter);
  EXPECT_FALSE(Text->NullConstant());
  auto Column = ColumnRef(u"NULL");
  EXPECT_FALSE(Column->NullConstant());
}

TEST(Token, CompareIgnoresCaseAndTrailingBlanksOfNames) {
  auto A = ColumnRef(u"Col");
  auto B = ColumnRef(u"COL ");
  EXPECT_TRUE(A->Compare(*B, true));
  B->SetSourceName(u"T");
  EXPECT_FALSE(A->Compare(*B, true));
  auto One = Const(u"1");
  auto Two = Const(u"2");
  EXPECT_FALSE(One->Compare(*Two, true));
  // With false as the second argument the constants' texts are left out, so 1 and 2 count as the
  // same.
  EXPECT_TRUE(One->Compare(*Two, false));
}

// A match needs the same nodes in the same places: a different constant, a shorter argument list
// or an empty slot against a filled one is enough to fail. Two null trees are the same, a tree and
// null are not.
TEST(Token, SameTokenTreeComparesShapesAndNodes) {
  auto APlus1 = Binary(toADD, ColumnRef(u"a"), Const(u"1"));
  auto Copy = CopyTokenTree(APlus1.get());
  auto APlus2 = Binary(toADD, ColumnRef(u"a"), Const(u"2"));
  EXPECT_TRUE(SameTokenTree(APlus1.get(), Copy.get()));
  EXPECT_FALSE(SameTokenTree(APlus1.get(), APlus2.get()));

  std::vector<TTokenPtr> AB;
  AB.push_back(ColumnRef(u"a"));
  AB.push_back(ColumnRef(u"b"));
  std::vector<TTokenPtr> A;
  A.push_back(ColumnRef(u"a"));
  auto FAB = Call(u"F", std::move(AB));
  auto FA = Call(u"F", std::move(A));
  EXPECT_FALSE(SameTokenTree(FAB.get(), FA.get()));

  std::vector<TTokenPtr> XNil;
  XNil.push_back(ColumnRef(u"x"));
  XNil.push_back(nullptr);
  std::vector<TTokenPtr> XY;
  XY.push_back(ColumnRef(u"x"));
  XY.push_back(ColumnRef(u"y"));
  auto FXNil = Call(u"F", std::move(XNil));
  auto FXY = Call(u"F", std::move(XY));
  EXPECT_FALSE(SameTokenTree(FXNil.get(), FXY.get()));
  EXPECT_TRUE(SameTokenTree(nullptr, nullptr));
  EXPECT_FALSE(SameTokenTree(FXY.get(), nullptr));
}

// SELECT T.A FROM T WHERE T.A = Outer.B, with Outer a source outside the tree.
struct TQueryFixture {
  // Owned by the fixture and not by Query. Being declared first, it is destroyed after Query, so
  // the link from OuterRef never outlives its target.
  TTokenPtr Outer = Node(ttTABLEREF, toNONE, u"Outer");
  TTokenPtr Query = Node(ttQUERY);
  // These point into the tree that Query owns and are good only as long as it lives.
  TKVRExprToken* Source = nullptr;
  TKVRExprToken* Select = nullptr;
  TKVRExprToken* Inner = nullptr;
  TKVRExprToken* OuterRef = nullptr;

  // The slots have fixed places which the tests index directly: 2 is the select list, 6 the FROM
  // clause and 7 the WHERE clause. The null entries in 3 to 5 keep the later ones in position.
  TQueryFixture() {
    Query->AddArgument(Node(ttCLAUSE));
    Query->AddArgument(Node(ttCLAUSE));
    TKVRExprToken* SelectList = Query->AddArgument(Node(ttCLAUSE, toALL));
    Query->AddArgument(nullptr);
    Query->AddArgument(nullptr);
    Query->AddArgument(nullptr);
    TKVRExprToken* From = Query->AddArgument(Node(ttCLAUSE));
    Source = From->AddArgument(Node(ttTABLEREF, toNONE, u"T"));
    Source->SetPosition(0);
    Select = SelectList->AddArgument(Node(ttSELECTCOLUMN));
    TKVRExprToken* SelectedRef = Select->AddArgument(ColumnRef(u"A"));
    SelectedRef->SetSourceToken(Source);
    TKVRExprToken* Where = Query->AddArgument(Node(ttCLAUSE));
    auto Condition = Binary(toEQ, ColumnRef(u"A", 1, 30), ColumnRef(u"B", 1, 40));
    // The operand pointers are taken before the condition is moved into the WHERE clause, as the
    // local pointer is empty afterwards. The nodes themselves don't move.
    Inner = Condition->LeftToken();
    OuterRef = Condition->RightToken();
    Inner->SetSourceToken(Source);
    OuterRef->SetSourceToken(Outer.get());
    Where->AddArgument(std::move(Condition));
  }
};

// A copied reference must point at the copied source, or the copy would depend on the original
// tree. A source outside the tree has no copy, so that link stays as it was.
TEST(Token, CopyTokenTreeRelinksSourcesInsideTheCopyOnly) {
  TQueryFixture F;
  auto Copy = CopyTokenTree(F.Query.get());
  ASSERT_TRUE(SameTokenTree(F.Query.get(), Copy.get()));
  TKVRExprToken* CopiedSource = Copy->ArgumentTokens(6)->ArgumentTokens(0);
  TKVRExprToken* CopiedCondition = Copy->ArgumentTokens(7)->ArgumentTokens(0);
  EXPECT_NE(CopiedSource, F.Source);
  EXPECT_EQ(CopiedSource->AssignedToken(), F.Source);
  EXPECT_EQ(CopiedCondition->LeftToken()->SourceToken(), CopiedSource);
  EXPECT_EQ(Copy->ArgumentTokens(2)->ArgumentTokens(0)->ArgumentTokens(0)->SourceToken(), CopiedSource);
  EXPECT_EQ(CopiedCondition->RightToken()->SourceToken(), F.Outer.get());
  // The original keeps its own links.
  EXPECT_EQ(F.Inner->SourceToken(), F.Source);
  EXPECT_EQ(CopiedCondition->LeftToken()->OwnerQuery(), Copy.get());
  // Going up from the condition passes the copied WHERE clause and ends at the copied query, so
  // the upper links were rebuilt as well.
  EXPECT_EQ(CopiedCondition->UpperToken()->UpperToken(), Copy.get());
}

TEST(Token, PlacesInTheText) {
  TQueryFixture F;
  TKVRExprToken* Condition = F.Query->ArgumentTokens(7)->ArgumentTokens(0);
  EXPECT_EQ(Condition->FirstTokenInText(), F.Inner);
  // Written the other way round, the right operand comes first.
  F.OuterRef->SetCol(5);
  EXPECT_EQ(Condition->FirstTokenInText(), F.OuterRef);
  F.OuterRef->SetCol(40);

  // Null starts the search, and each found reference is passed back in to get the next one; null
  // comes back after the last.
  EXPECT_EQ(Condition->NextColumnRef(nullptr), F.Inner);
  EXPECT_EQ(Condition->NextColumnRef(F.Inner), F.OuterRef);
  EXPECT_EQ(Condition->NextColumnRef(F.OuterRef), nullptr);
  EXPECT_EQ(F.Inner->OwnerQuery(), F.Query.get());
  // The search for the owner begins above the node, so a query is not its own owner.
  EXPECT_EQ(F.Query->OwnerQuery(), nullptr);
  EXPECT_EQ(F.Inner->OwnerRoutine(), nullptr);
}

TEST(Token, MemorySizeCountsTextSubtreesAndSlots) {
  auto Leaf = Const(u"12345");
  const int64_t LeafSize = Leaf->MemorySize();
  // Five characters of two bytes each make the 10.
  EXPECT_EQ(LeafSize, static_cast<int64_t>(sizeof(TKVRExprToken)) + 10);
  auto Parent = Node(ttROWVALUE);
  Parent->AddArgument(std::move(Leaf));
  // The argument array counts with its whole capacity: one argument already takes eight slots of
  // eight bytes, 64 in all.
  EXPECT_EQ(Parent->MemorySize(), static_cast<int64_t>(sizeof(TKVRExprToken)) + 8 * 8 + LeafSize);
}

// CheckBitmap returns true only when it had to make the bitmap. A second call returns false and
// leaves the same object in place.
TEST(Token, BitmapAndValueAreOwned) {
  TKVRExprToken N;
  EXPECT_TRUE(N.CheckBitmap());
  TKVRSparseBitmap* Bitmap = N.Bitmap();
  ASSERT_NE(Bitmap, nullptr);
  EXPECT_FALSE(N.CheckBitmap());
  EXPECT_EQ(N.Bitmap(), Bitmap);
  N.FreeBitmap();
  EXPECT_EQ(N.Bitmap(), nullptr);
  N.SetValue(std::make_unique<TKVRContainedValue>(csUnicode));
  EXPECT_NE(N.Value(), nullptr);  // freed with the node; the sanitizer build catches a leak
}

// A dropped bitmap comes back from CheckBitmap as a new one would: empty, no bit count, of the same
// kind; one given through SetBitmap in another shape is not handed out again.
TEST(Token, ABitmapMadeAgainAfterADropIsEmpty) {
  TKVRExprToken N;
  ASSERT_TRUE(N.CheckBitmap());
  N.Bitmap()->SetBitCount(70000);
  // The bits are spread far apart and carry objects, so leftovers of any of them would be seen
  // after the drop.
  for (int32_t Bit : {1, 300, 65537, 69999}) N.Bitmap()->SetBit(Bit, new TKVRBaseObject(), true);
  ASSERT_EQ(N.Bitmap()->TotalBitsSet(), 4);
  N.FreeBitmap();
  EXPECT_EQ(N.Bitmap(), nullptr);
  // The first round follows the drop of the filled bitmap, the second the drop of one with just
  // bit 12 set at the end of the first round.
  for (int Round = 0; Round < 2; ++Round) {
    SCOPED_TRACE(Round);
    ASSERT_TRUE(N.CheckBitmap());
    TKVRSparseBitmap& Again = *N.Bitmap();
    EXPECT_EQ(Again.BitCount(), 0);
    EXPECT_EQ(Again.TotalBitsSet(), 0);
    // The bit count must be set again before bits are asked for, as the remade bitmap starts at 0.
    Again.SetBitCount(70000);
    int32_t Next = 0;
    EXPECT_FALSE(Again.NextBitSet(Next));
    EXPECT_FALSE(Again.BitSet(300));
    EXPECT_EQ(Again.RootNode().Level(), 0);
    EXPECT_TRUE(Again.RootNode().Minimal());
    EXPECT_TRUE(Again.RootNode().OwnsObjects());
    Again.SetBit(12);
    N.FreeBitmap();
  }
  // Another kind of bitmap is dropped for good.
  TKVRExprToken M;
  M.SetBitmap(std::make_unique<TKVRSparseBitmap>(false, false, 3));
  M.Bitmap()->SetBitCount(256);
  M.Bitmap()->SetBit(5);
  // A bitmap given from outside counts as present, so none is made until it has been dropped.
  ASSERT_FALSE(M.CheckBitmap());
  M.FreeBitmap();
  ASSERT_TRUE(M.CheckBitmap());
  EXPECT_EQ(M.Bitmap()->RootNode().Level(), 0);
  EXPECT_TRUE(M.Bitmap()->RootNode().Minimal());
  EXPECT_TRUE(M.Bitmap()->RootNode().OwnsObjects());
  EXPECT_EQ(M.Bitmap()->TotalBitsSet(), 0);
}

// One column and 299,999 constants are joined by as many additions, each new one taking the tree
// so far as its left operand. A walk that called itself for each level would need a stack frame
// for every one of them.
TEST(Token, AVeryLongChainIsWalkedWithoutRecursion) {
  // c + 1 + 1 + ... : the parser builds such chains in a loop, so every walk must survive them.
  constexpr int Terms = 300000;
  TTokenPtr Root = ColumnRef(u"c", 1, 1);
  for (int I = 1; I < Terms; ++I) {
    auto One = Const(u"1");
    One->SetLine(1);
    // The constants stand at columns 3 and up, so the reference at column 1, the deepest node, is
    // first in the text.
    One->SetCol(2 + I);
    Root = Binary(toADD, std::move(Root), std::move(One));
  }
  TKVRExprToken* Column = Root.get();
  while (Column->LeftToken() != nullptr) Column = Column->LeftToken();
  EXPECT_EQ(Root->FirstTokenInText(), Column);
  EXPECT_EQ(Root->NextColumnRef(nullptr), Column);
  EXPECT_EQ(Root->NextColumnRef(Column), nullptr);
  TKVRExpr Holder;
  // SetTokens makes a copy, so copying a deep tree is covered as well as the comparison that
  // follows.
  Holder.SetTokens(Root.get());
  EXPECT_TRUE(SameTokenTree(Root.get(), Holder.Tokens()));
  EXPECT_EQ(Holder.Tokens()->MemorySize(), Root->MemorySize());
  EXPECT_GT(Root->MemorySize(), static_cast<int64_t>(Terms) * static_cast<int64_t>(sizeof(TKVRExprToken)));
  Holder.Tokens()->RelinkTokens(nullptr, nullptr);
  // FreeToken takes the pointer by reference and leaves it null.
  FreeToken(Root);
  EXPECT_EQ(Root, nullptr);
}

// Ten entries go well past the four kept inside. The second round reuses the stack after clear
// with values from 100 on, so an entry left from the first would be noticed.
TEST(Token, WalkStackKeepsItsEntriesInOrderPastItsInsideRoom) {
  TKVRWalkStack<int32_t, 4> List;
  for (int32_t Round = 0; Round < 2; ++Round) {
    for (int32_t I = 0; I < 10; ++I) List.push_back(100 * Round + I);
    ASSERT_EQ(List.size(), 10u);
    for (size_t I = 0; I < List.size(); ++I) EXPECT_EQ(List[I], 100 * Round + static_cast<int32_t>(I));
    EXPECT_EQ(List.back(), 100 * Round + 9);
    while (List.size() > 3) List.pop_back();
    EXPECT_EQ(List.back(), 100 * Round + 2);
    List.push_back(-1);
    // The pushed value lands at index 3, in place of the entry popped there, while the three below
    // it stay.
    EXPECT_EQ(List[3], -1);
    List.clear();
    EXPECT_TRUE(List.empty());
  }
}

// Only arguments 7, 17, 27 and 37 are column references; the rest are constants, which the search
// must pass over without offering them to the condition.
TEST(Token, FindColumnRefTakesTheFirstWantedReferenceAmongManyArguments) {
  // More arguments than the walk keeps inside its own stack.
  std::vector<TTokenPtr> Arguments;
  for (int I = 0; I < 40; ++I) {
    // The casts are needed because braces don't allow an int to be narrowed to a character.
    // Argument 27 is named c27.
    const std::u16string Name{u'c', static_cast<char16_t>(u'0' + I / 10), static_cast<char16_t>(u'0' + I % 10)};
    Arguments.push_back(I % 10 == 7 ? ColumnRef(Name) : Const(u"1"));
  }
  TTokenPtr Root = Binary(toEQ, Call(u"f", std::move(Arguments)), ColumnRef(u"last"));
  const auto Named = [](std::u16string Name) {
    return [Name](const TKVRExprToken& Node) { return Node.Name() == Name; };
  };
  const std::pair<std::u16string, int> Cases[] = {{u"c07", 7}, {u"c27", 27}, {u"c37", 37}};
  for (const auto& [Name, Index] : Cases) {
    TKVRExprToken* Found = FindColumnRef(*Root, Named(Name));
    ASSERT_NE(Found, nullptr) << Index;
    EXPECT_EQ(Found, Root->LeftToken()->ArgumentTokens(Index));
  }
  // A condition that accepts everything gives argument 7 and not the reference on the right, so
  // the left subtree is searched first and its arguments in order.
  EXPECT_EQ(FindColumnRef(*Root, [](const TKVRExprToken&) { return true; }), Root->LeftToken()->ArgumentTokens(7));
  EXPECT_EQ(FindColumnRef(*Root, Named(u"last")), Root->RightToken());
  EXPECT_EQ(FindColumnRef(*Root, Named(u"none")), nullptr);
}

// SetTokens copies the given tree, AdoptTokens takes it over and replaces what the holder had, and
// ReleaseTokens gives it back to the caller and leaves the holder empty.
TEST(Expr, HolderComparesTreesAndAdoptsBuiltOnes) {
  TKVRExpr A;
  TKVRExpr B;
  A.AdoptTokens(Binary(toADD, ColumnRef(u"a"), Const(u"1")));
  B.SetTokens(A.Tokens());
  EXPECT_NE(B.Tokens(), A.Tokens());
  EXPECT_TRUE(A.Compare(B));
  B.AdoptTokens(Binary(toADD, ColumnRef(u"a"), Const(u"2")));
  EXPECT_FALSE(A.Compare(B));
  // Three nodes alone would be equal at best; the texts of the name and the constant make it more.
  EXPECT_GT(A.GetMemorySize(), static_cast<int64_t>(3 * sizeof(TKVRExprToken)));
  TTokenPtr Taken = A.ReleaseTokens();
  ASSERT_NE(Taken, nullptr);
  EXPECT_EQ(A.Tokens(), nullptr);
  EXPECT_EQ(Taken->TokenOperator(), toADD);
  class TSharing : public TKVRExpr {
   public:
    bool OwnsTokens() const override { return false; }
  } Sharing;
  // Taken still owns the tree and, being declared earlier, outlives Sharing.
  Sharing.SetTokens(Taken.get());
  EXPECT_EQ(Sharing.ReleaseTokens(), nullptr);  // a tree owned elsewhere is only forgotten
  EXPECT_EQ(Sharing.Tokens(), nullptr);
}

}  // namespace
}  // namespace kvr
