/*
 * Runs navigators over small index trees and checks how a tree grows and shrinks, and where a
 * search or a walk ends. Rows go in and out through TIndex, which wraps each change in the file's
 * Change; results are read back by walking, by taking pages from the manager or by the file's
 * verification. Navigators that skip rows or bound a range override hooks of the base navigator
 * and walk a tree that TIndex filled.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/kvrerror.h"
#include "tests/storage/index_file_fixtures.h"

namespace kvr::test {
namespace {

const TTestColumnType Int{dtInteger};

// One index in its own file, with its navigator.
struct TIndex {
  // The page size is set before the file is opened, and the navigator is made last, over the
  // opened manager.
  explicit TIndex(const TTestIndexSpec& Spec, int32_t PageSize = 128) {
    File.Indexes.PageSize = PageSize;
    File.Indexes.Add(Spec);
    File.Open();
    Nav = std::make_unique<TKVRIndexNavigator>(File.Manager, 0);
  }
  const TKVRIndexKeyDef& Def() { return *File.Indexes.Indexes[0]->Def; }
  void Insert(int32_t Value, int32_t RowID, int32_t Number) {
    File.Change([&] { Nav->Insert(*IntKey(Def(), {Value}, RowID), Number); });
  }
  // The 0 stands where Insert passes the row number; the entry is found by its value and, in an
  // index that isn't unique, its row ID.
  void Delete(int32_t Value, int32_t RowID) {
    File.Change([&] { Nav->Delete(*IntKey(Def(), {Value}, RowID), 0); });
  }
  // Selects index 0 on each call, so the counts read through it don't depend on the number set
  // before.
  TKVRIndexManager& M() {
    File.Manager.SetIndexNumber(0);
    return File.Manager;
  }
  // The root page's type and key count.
  std::pair<int32_t, int32_t> Root() {
    TKVRIndexPage* Page = M().GetPage(M().RootNumber());
    const std::pair<int32_t, int32_t> Result{Page->PageType(), Page->KeyCount()};
    M().PutPage(Page);
    return Result;
  }
  // Key values of the navigator's walk.
  std::vector<int32_t> Values(bool Forward = true) {
    std::vector<int32_t> Result;
    bool Changes = false;
    // False on an empty index, which gives an empty result. The walk leaves the navigator at the
    // far end.
    bool On = Forward ? Nav->First(Changes) : Nav->Last(Changes);
    while (On) {
      Result.push_back(Nav->Key().Items(0)->AsInteger());
      On = Forward ? Nav->Next(Changes) : Nav->Prior(Changes);
    }
    return Result;
  }
  TIndexFile File;
  using Nav_t = std::unique_ptr<TKVRIndexNavigator>;
  Nav_t Nav;
};

// A leaf entry takes 9 bytes here, 5 for the key and 4 for the row number.
TTestIndexSpec UniqueInt() { return {{Int}, {}, true, itIndex, u"PK"}; }
// Equal keys share one entry of 7 bytes, plus 8 bytes for each of its rows.
TTestIndexSpec PlainInt() { return {{Int}, {}, false, itIndex, u"IX"}; }

// The first row makes page 1 both leaf and root. Deleting it leaves no root, number 0, and page 1
// is the next free page.
TEST(IndexTree, FirstInsertMakesARootLeafAndItsDeleteFreesIt) {
  TIndex I(PlainInt());
  I.Insert(5, 1, 10);
  EXPECT_EQ(I.M().RootNumber(), 1);
  EXPECT_EQ(I.Root(), std::make_pair(int32_t{ptRootExternal}, 1));
  EXPECT_EQ(I.M().ExternalPages(), 1);
  I.Delete(5, 1);
  EXPECT_EQ(I.M().RootNumber(), 0);
  EXPECT_EQ(I.M().ExternalPages(), 0);
  EXPECT_EQ(I.M().NextFreeField(), 1);
  bool Changes = false;
  EXPECT_FALSE(I.Nav->First(Changes));
  EXPECT_TRUE(I.Nav->BoF());
  EXPECT_TRUE(I.Nav->EoF());
}

// A navigator's private page gets its bytes only when first used: emptied before any copy, or copied
// into at its first walk, it reads as a page made filled would.
TEST(IndexTree, ANavigatorsPrivatePageIsFilledAtItsFirstUse) {
  TIndex I(UniqueInt());
  EXPECT_EQ(I.Nav->Page().BufferStream().Size(), 0) << "never used yet";
  I.Nav->ClearPosition();
  bool Changes = false;
  EXPECT_FALSE(I.Nav->First(Changes)) << "emptied before any copy: no rows";
  EXPECT_TRUE(I.Nav->EoF());
  for (int32_t V = 1; V <= 20; ++V) I.Insert(V * 3, 0, V);
  for (bool Forward : {true, false}) {
    TIndex::Nav_t Fresh = std::make_unique<TKVRIndexNavigator>(I.File.Manager, 0);
    // Values walks I.Nav, so the unused navigator takes its place for one walk. A new one for each
    // direction makes both First and Last a first use.
    std::swap(I.Nav, Fresh);
    std::vector<int32_t> Expected;
    for (int32_t V = 1; V <= 20; ++V) Expected.push_back(V * 3);
    if (!Forward) std::reverse(Expected.begin(), Expected.end());
    EXPECT_EQ(I.Values(Forward), Expected) << (Forward ? "forward" : "backward");
    EXPECT_GE(I.Nav->Page().BufferStream().Size(), I.M().BufferStreamSize());
    std::swap(I.Nav, Fresh);
  }
}

TEST(IndexTree, AnOverflowingRootLeafGrowsASecondLevel) {
  TIndex I(UniqueInt());
  // (128 - 11) / 9 = 13 entries fit a leaf.
  for (int32_t V = 1; V <= 13; ++V) I.Insert(V, 0, V);
  ASSERT_EQ(I.Root(), std::make_pair(int32_t{ptRootExternal}, 13));
  const int32_t OldRoot = I.M().RootNumber();
  // With 14 entries the leaf would need 11 + 14 * 9 = 137 bytes, so it splits. The old root keeps
  // its page number as the left leaf, and a new page becomes the root.
  I.Insert(14, 0, 14);
  EXPECT_EQ(I.Root(), std::make_pair(int32_t{ptRoot}, 2));
  TKVRIndexPage* Old = I.M().GetPage(OldRoot);
  EXPECT_EQ(Old->PageType(), ptExternal);
  const int32_t NewLeaf = Old->NextNumber();
  I.M().PutPage(Old);
  TKVRIndexPage* Leaf = I.M().GetPage(NewLeaf);
  EXPECT_EQ(Leaf->PageType(), ptExternal);
  EXPECT_EQ(Leaf->PriorNumber(), OldRoot);
  I.M().PutPage(Leaf);
  EXPECT_EQ(I.M().ExternalPages(), 2);
  // The root is not counted as an internal page, so a tree of two levels has none.
  EXPECT_EQ(I.M().InternalPages(), 0);
  EXPECT_EQ(TreeHeight(I.M()), 2);
  EXPECT_FALSE(I.File.VerifyFindsErrors());
}

TEST(IndexTree, AKeyBeforeEveryKeyRefreshesTheSeparatorsToTheRoot) {
  TIndex I(UniqueInt());
  // 400 keys at 13 to a leaf need at least 31 leaves. A page above them also holds at most (128 -
  // 7) / 9 = 13 entries, so two levels can't reach them all.
  for (int32_t V = 100; V < 500; ++V) I.Insert(V, 0, V);
  ASSERT_EQ(TreeHeight(I.M()), 3);
  I.Insert(1, 0, 1);
  // Every separator on the leftmost path now starts with the new key.
  int32_t Number = I.M().RootNumber();
  while (Number != 0) {
    TKVRIndexPage* Page = I.M().GetPage(Number);
    TKVRIndexKey Key(I.Def().CharacterSet(), I.Def());
    Key.SetIndexPage(Page);
    Key.First();
    EXPECT_EQ(Key.Items(0)->AsInteger(), 1) << "page " << Number;
    // Above the leaves an entry's number is the page number of its child, so the first entry leads
    // down the left edge. It is read before PutPage because the key reads from the page.
    Number = Page->IsLeaf() ? 0 : Key.Number();
    I.M().PutPage(Page);
  }
  EXPECT_FALSE(I.File.VerifyFindsErrors());
}

TEST(IndexTree, UnderflowingLeavesMergeLeftAndTheRootCollapses) {
  TIndex I(UniqueInt());
  for (int32_t V = 1; V <= 26; ++V) I.Insert(V, 0, V);
  ASSERT_EQ(TreeHeight(I.M()), 2);
  const int32_t Leaves = I.M().ExternalPages();
  ASSERT_GE(Leaves, 2);
  // Emptying the right half merges its leaves leftwards until the root has one child.
  for (int32_t V = 26; V >= 4; --V) {
    I.Delete(V, 0);
    // The message is built only when the assertion fails, so Messages[0] is not touched while the
    // list may be empty.
    ASSERT_FALSE(I.File.VerifyFindsErrors()) << "after deleting " << V << ": " << U8(I.File.Owner.Messages[0]);
  }
  EXPECT_EQ(TreeHeight(I.M()), 1);
  EXPECT_EQ(I.Root(), std::make_pair(int32_t{ptRootExternal}, 3));
  TKVRIndexPage* Root = I.M().GetPage(I.M().RootNumber());
  EXPECT_EQ(Root->NextNumber(), 0);
  EXPECT_EQ(Root->PriorNumber(), 0);
  I.M().PutPage(Root);
  EXPECT_EQ(I.Values(), (std::vector<int32_t>{1, 2, 3}));
}

TEST(IndexTree, TheLeftmostLeafIsNeverMerged) {
  TIndex I(UniqueInt());
  for (int32_t V = 1; V <= 40; ++V) I.Insert(V, 0, V);
  const int32_t Leaves = I.M().ExternalPages();
  for (int32_t V = 1; V <= 5; ++V) I.Delete(V, 0);
  // The first leaf lost rows but has no left neighbour.
  EXPECT_EQ(I.M().ExternalPages(), Leaves);
  EXPECT_FALSE(I.File.VerifyFindsErrors());
}

TEST(IndexTree, DeletingAnAbsentKey) {
  TIndex Plain(PlainInt());
  Plain.Insert(1, 1, 1);
  std::u16string Message;
  // First no entry has value 2, then value 1 exists but not with row ID 9; both raise the
  // corruption error and leave the one row in place.
  EXPECT_EQ(ErrorOf([&] { Plain.Delete(2, 2); }, &Message), KVR_ERROR_CORRUPT);
  EXPECT_EQ(U8(Message), "The table T is corrupt (The index IX is missing a required key)");
  EXPECT_EQ(ErrorOf([&] { Plain.Delete(1, 9); }), KVR_ERROR_CORRUPT);
  EXPECT_EQ(Plain.Values(), std::vector<int32_t>{1});

  TIndex Text({{{dtLargeObject, subCLOB}}, {}, false, itTextIndex, u"TX", 8});
  auto Word = std::make_unique<TKVRContainedIndexKeyValues>(Text.Def().CharacterSet(), Text.Def());
  Word->Items(0)->SetAsString(u"rye");
  Word->SetRowID(3);
  // A text index lets both pass: deleting a word it doesn't hold raises nothing, and inserting the
  // same word for the same row twice stores it once.
  EXPECT_EQ(ErrorOf([&] { Text.File.Change([&] { Text.Nav->Delete(*Word, 3); }); }), 0);
  Text.File.Change([&] {
    Text.Nav->Insert(*Word, 3);
    Text.Nav->Insert(*Word, 3);
  });
  EXPECT_EQ(Text.M().ExternalKeys(), 1);
}

TEST(IndexTree, ManyEqualKeysSplitInsideOneEntryAndSearchFindsTheFirst) {
  TIndex I(PlainInt());
  I.Insert(1, 1, 1);
  // A leaf with a single entry has room for (128 - 11 - 7) / 8 = 13 rows, so the 59 rows with key
  // 7 spread over several leaves.
  for (int32_t Row = 2; Row <= 60; ++Row) I.Insert(7, Row, Row);
  I.Insert(9, 61, 61);
  ASSERT_GE(I.M().ExternalPages(), 4);
  bool Changes = false;
  // Several leaves hold key 7, and the search must settle on the first of them: row 2 was the
  // first inserted with that key.
  EXPECT_EQ(I.Nav->Search(*IntKey(I.Def(), {7}), 0, false, Changes), 0);
  EXPECT_EQ(I.Nav->Key().RowID(), 2);
  EXPECT_EQ(I.Nav->RowNumber(), 2);
  EXPECT_FALSE(I.File.VerifyFindsErrors());
  // Deleting the rows again merges the pages back.
  for (int32_t Row = 2; Row <= 60; ++Row) I.Delete(7, Row);
  EXPECT_EQ(I.Values(), (std::vector<int32_t>{1, 9}));
  EXPECT_FALSE(I.File.VerifyFindsErrors());
}

// ---- Positioning ----

TEST(IndexNavigator, EndsOfTheIndex) {
  TIndex I(UniqueInt());
  for (int32_t V = 1; V <= 40; ++V) I.Insert(V * 10, 0, V);
  bool Changes = false;
  ASSERT_TRUE(I.Nav->Last(Changes));
  // A step past an end fails and raises the flag but leaves the navigator on its row, 40 here and
  // 1 at the other end.
  EXPECT_FALSE(I.Nav->Next(Changes));
  EXPECT_TRUE(I.Nav->EoF());
  EXPECT_EQ(I.Nav->RowNumber(), 40);
  ASSERT_TRUE(I.Nav->First(Changes));
  EXPECT_FALSE(I.Nav->Prior(Changes));
  EXPECT_TRUE(I.Nav->BoF());
  EXPECT_EQ(I.Nav->RowNumber(), 1);
  EXPECT_FALSE(Changes);
  EXPECT_FALSE(I.Nav->GotoNumber(5, ndForward, Changes));
}

TEST(IndexNavigator, SearchLandsOnTheFirstRowNotBefore) {
  TIndex I(UniqueInt());
  for (int32_t V = 1; V <= 40; ++V) I.Insert(V * 10, 0, V);
  struct TCase {
    // Row V has key V * 10. Result is 0 for an exact hit and 1 when the row found is greater: 135
    // lands on 140, row 14. Beyond the last key, as with 999, it is -1 on row 40.
    int32_t Value, Result, Row;
  } Cases[] = {{5, 1, 1}, {10, 0, 1}, {135, 1, 14}, {130, 0, 13}, {400, 0, 40}, {999, -1, 40}};
  for (const TCase& Case : Cases) {
    bool Changes = false;
    EXPECT_EQ(I.Nav->Search(*IntKey(I.Def(), {Case.Value}), 0, false, Changes), Case.Result) << Case.Value;
    EXPECT_EQ(I.Nav->RowNumber(), Case.Row) << Case.Value;
  }
}

// A navigator that may not stand on the rows of Skipped (a filter's).
class TSkippingNavigator : public TKVRIndexNavigator {
 public:
  TSkippingNavigator(TKVRIndexManager& Owner, std::vector<int32_t> Skipped)
      : TKVRIndexNavigator(Owner, 0), FSkipped(std::move(Skipped)) {}
  // A skipped row is turned down before the base class is asked and without setting Stop, so the
  // walk goes on to another row.
  bool IsValidRow(int32_t RowNumber, int32_t Direction, bool& Stop) override {
    return std::find(FSkipped.begin(), FSkipped.end(), RowNumber) == FSkipped.end() &&
           TKVRIndexNavigator::IsValidRow(RowNumber, Direction, Stop);
  }

 private:
  std::vector<int32_t> FSkipped;
};

// Search answers the comparison with the entry it ends on: when the row found may not be stood on,
// with the next one it may (on the same leaf or a later one), or the last one before.
TEST(IndexNavigator, SearchAnswersForTheRowItEndsOnPastRowsItMayNotStandOn) {
  TIndex I(UniqueInt());
  for (int32_t V = 1; V <= 40; ++V) I.Insert(V * 10, 0, V);
  struct TCase {
    // 130 is row 13, and rows 13 to 16 are skipped, so the search ends on row 17, whose 170 is
    // greater: 1 and not 0. 320 is row 32, with no row allowed from there on, so it falls back to
    // row 31, whose 310 is less: -1.
    int32_t Value, Result, Row;
  } Cases[] = {{130, 1, 17}, {125, 1, 17}, {120, 0, 12}, {170, 0, 17}, {5, 1, 2}, {320, -1, 31}, {395, -1, 31},
               {999, -1, 31}};
  TSkippingNavigator Nav(I.File.Manager, {1, 13, 14, 15, 16, 32, 33, 34, 35, 36, 37, 38, 39, 40});
  bool Changes = false;
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Value);
    Nav.Restart();
    EXPECT_EQ(Nav.Search(*IntKey(I.Def(), {Case.Value}), 0, false, Changes), Case.Result);
    EXPECT_FALSE(Changes);
    EXPECT_EQ(Nav.RowNumber(), Case.Row);
  }
}

TEST(IndexNavigator, EqualKeysAcrossTwoLeavesAreFoundFromTheFirst) {
  TIndex I(PlainInt());
  for (int32_t Row = 1; Row <= 10; ++Row) I.Insert(Row, Row, Row);
  // 20 rows of one key need more than one leaf of 128 bytes.
  for (int32_t Row = 11; Row <= 30; ++Row) I.Insert(50, Row, Row);
  for (int32_t Row = 31; Row <= 44; ++Row) I.Insert(Row + 100, Row, Row);
  bool Changes = false;
  EXPECT_EQ(I.Nav->Search(*IntKey(I.Def(), {50}), 0, false, Changes), 0);
  EXPECT_EQ(I.Nav->RowNumber(), 11);
  std::vector<int32_t> Rows;
  for (bool On = true; On && I.Nav->Key().Items(0)->AsInteger() == 50; On = I.Nav->Next(Changes))
    Rows.push_back(I.Nav->RowNumber());
  std::vector<int32_t> Expected;
  for (int32_t Row = 11; Row <= 30; ++Row) Expected.push_back(Row);
  EXPECT_EQ(Rows, Expected);
}

TEST(IndexNavigator, PartialTextSearches) {
  struct TCase {
    const char* Name;
    int32_t Collation;
    const char16_t* Search;
    // With 2, ap matches apple; 0 compares the whole value. Where no name starts with the text, as
    // with az, the search answers 1 and stands on the next name, banana.
    int32_t PartialLength;
    bool CaseInsensitive;
    int32_t Result;
    const char16_t* Found;
  } Cases[] = {
      {"binary prefix", 0, u"ap", 2, false, 0, u"apple"},
      {"binary prefix later", 0, u"apr", 3, false, 0, u"apricot"},
      {"binary no match", 0, u"az", 2, false, 1, u"banana"},
      {"binary ignoring case", 0, u"AP", 2, true, 0, u"apple"},
      {"locale prefix", 1033, u"ba", 2, false, 0, u"banana"},
      {"locale ignoring case", 1033 | (1 << 20), u"BAN", 3, false, 0, u"banana"},
      {"whole value", 0, u"cherry", 0, false, 0, u"cherry"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TIndex I({{{dtCharacter, subVarLength, 12}}, {{Case.Collation, false}}, false, itIndex, u"NAMES"});
    int32_t Row = 0;
    for (const char16_t* Name : {u"banana", u"apple", u"cherry", u"apricot", u"blueberry"}) {
      auto Key = std::make_unique<TKVRContainedIndexKeyValues>(I.Def().CharacterSet(), I.Def());
      Key->Items(0)->SetAsString(Name);
      Key->SetRowID(++Row);
      I.File.Change([&] { I.Nav->Insert(*Key, Row); });
    }
    auto Search = std::make_unique<TKVRContainedIndexKeyValues>(I.Def().CharacterSet(), I.Def());
    Search->Items(0)->SetAsString(Case.Search);
    bool Changes = false;
    EXPECT_EQ(I.Nav->Search(*Search, Case.PartialLength, Case.CaseInsensitive, Changes), Case.Result);
    EXPECT_EQ(I.Nav->Key().Items(0)->AsString(), Case.Found);
  }
}

TEST(IndexNavigator, SequenceNumbersWalkFromTheNearerEnd) {
  TIndex I(UniqueInt());
  // Row numbers are a hundred times the position, so the two can't be mixed up. Positions count
  // from 1, and one beyond the end, such as 11, lands on the last row.
  for (int32_t V = 1; V <= 10; ++V) I.Insert(V, 0, V * 100);
  struct TCase {
    int32_t Sequence, Row;
  } Cases[] = {{3, 300}, {9, 900}, {1, 100}, {10, 1000}, {11, 1000}, {40, 1000}};
  for (const TCase& Case : Cases) {
    bool Changes = false;
    I.Nav->GotoSequenceNumber(Case.Sequence, Changes);
    EXPECT_EQ(I.Nav->RowNumber(), Case.Row) << Case.Sequence;
  }
}

// A navigator over the rows from Start to End.
class TRangeNavigator : public TKVRIndexNavigator {
 public:
  TRangeNavigator(TKVRIndexManager& Owner, const TKVRIndexKeyDef& Def, int32_t Start, int32_t End)
      : TKVRIndexNavigator(Owner, 0), FStart(IntKey(Def, {Start})), FEnd(IntKey(Def, {End})) {}
  bool GetRangeInEffect() override { return true; }
  TKVRKeyValues* GetRangeStartValues() override { return FStart.get(); }
  TKVRKeyValues* GetRangeEndValues() override { return FEnd.get(); }
  // Gives -1 for values before the range, 1 past it and 0 inside, both ends included. For 95 to
  // 200, key 90 gives -1, 200 gives 0 and 210 gives 1.
  int32_t CompareRange(TKVRValues& Values) override {
    if (FStart->Compare(Values, 0, false) > 0) return -1;
    if (FEnd->Compare(Values, 0, false) < 0) return 1;
    return 0;
  }

 private:
  std::unique_ptr<TKVRContainedIndexKeyValues> FStart, FEnd;
};

TEST(IndexNavigator, ARangeBoundsTheWalk) {
  TIndex I(UniqueInt());
  for (int32_t V = 1; V <= 40; ++V) I.Insert(V * 10, 0, V);
  TRangeNavigator Nav(I.File.Manager, I.Def(), 95, 200);
  bool Changes = false;
  ASSERT_TRUE(Nav.First(Changes));
  EXPECT_EQ(Nav.RowNumber(), 10);
  std::vector<int32_t> Rows;
  // 95 is no key, so the walk starts on 100, row 10. Next turns false at row 20, key 200, although
  // more rows follow, and the navigator stays on that row.
  for (bool On = true; On; On = Nav.Next(Changes)) Rows.push_back(Nav.RowNumber());
  EXPECT_EQ(Rows, (std::vector<int32_t>{10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}));
  EXPECT_TRUE(Nav.EoF());
  EXPECT_EQ(Nav.RowNumber(), 20);
  ASSERT_TRUE(Nav.Last(Changes));
  EXPECT_EQ(Nav.RowNumber(), 20);
  Rows.clear();
  for (bool On = true; On; On = Nav.Prior(Changes)) Rows.push_back(Nav.RowNumber());
  EXPECT_EQ(Rows.size(), 11u);
  EXPECT_TRUE(Nav.BoF());
  EXPECT_EQ(Nav.RowNumber(), 10);
}

TEST(IndexNavigator, CheckBoundariesTellsWhetherRowsLieBeyond) {
  TIndex I(UniqueInt());
  for (int32_t V = 1; V <= 30; ++V) I.Insert(V, 0, V);
  struct TCase {
    int32_t Sequence;
    bool BoF, EoF;
  } Cases[] = {{1, true, false}, {15, false, false}, {30, false, true}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Sequence);
    bool Changes = false;
    I.Nav->GotoSequenceNumber(Case.Sequence, Changes);
    // Looks for rows on both sides and sets the flags, but the navigator ends on the row where it
    // was.
    I.Nav->CheckBoundaries(true, true, Changes);
    EXPECT_FALSE(Changes);
    EXPECT_EQ(I.Nav->BoF(), Case.BoF);
    EXPECT_EQ(I.Nav->EoF(), Case.EoF);
    EXPECT_EQ(I.Nav->RowNumber(), Case.Sequence);
  }
}

TEST(IndexNavigator, ReadAheadAndVerify) {
  TIndex I(UniqueInt());
  for (int32_t V = 1; V <= 5; ++V) I.Insert(V, 0, V + 20);
  bool Changes = false;
  ASSERT_TRUE(I.Nav->First(Changes));
  // The rows have numbers 21 to 25 in key order. Without a direction only the row itself counts;
  // forward, the run ends with the last row or at the limit.
  EXPECT_EQ(I.Nav->GetReadAhead(21, ndNone, 8), 1);
  EXPECT_EQ(I.Nav->GetReadAhead(21, ndForward, 8), 5);
  EXPECT_EQ(I.Nav->GetReadAhead(21, ndForward, 3), 3);
  // Key and row number have to agree: key 3 belongs to row 23, and key 6 isn't there.
  EXPECT_TRUE(I.Nav->Verify(*IntKey(I.Def(), {3}), 23));
  EXPECT_FALSE(I.Nav->Verify(*IntKey(I.Def(), {3}), 24));
  EXPECT_FALSE(I.Nav->Verify(*IntKey(I.Def(), {6}), 26));
}

// A navigator makes the cursors of its split, merge, root and cross-leaf levels at their first use:
// one that has only read a tree, its levels bound by the descents, then grows the tree by a root
// split, walks across the new leaves and shrinks it again by merges, keeps the tree whole.
TEST(IndexNavigator, ANavigatorThatOnlyReadThenSplitsAndMergesKeepsTheTreeWhole) {
  TIndex I(UniqueInt());
  // Thirteen entries fill the leaf exactly, 11 + 13 * 9 = 128 bytes, so the first key added below
  // forces the root split.
  for (int32_t V = 1; V <= 13; ++V) I.Insert(V * 2, 0, V);
  ASSERT_EQ(TreeHeight(I.M()), 1);
  TIndex::Nav_t Reader = std::make_unique<TKVRIndexNavigator>(I.File.Manager, 0);
  // Insert, Delete and Values use I.Nav, so from here on the new navigator does the work, first
  // reading and then changing.
  std::swap(I.Nav, Reader);
  bool Changes = false;
  EXPECT_EQ(I.Nav->Search(*IntKey(I.Def(), {8}), 0, false, Changes), 0);
  EXPECT_EQ(I.Values().size(), 13u);
  std::vector<int32_t> Expected;
  for (int32_t V = 1; V <= 13; ++V) Expected.push_back(V * 2);
  for (int32_t V = 1; V <= 40; ++V) {
    I.Insert(V * 2 + 1, 0, V + 100);
    Expected.push_back(V * 2 + 1);
    ASSERT_FALSE(I.File.VerifyFindsErrors()) << "after inserting " << V * 2 + 1;
  }
  std::sort(Expected.begin(), Expected.end());
  EXPECT_GE(TreeHeight(I.M()), 2);
  const int32_t Leaves = I.M().ExternalPages();
  EXPECT_EQ(I.Values(), Expected) << "forward across the leaves";
  std::vector<int32_t> Backward(Expected.rbegin(), Expected.rend());
  EXPECT_EQ(I.Values(false), Backward);
  for (int32_t V = 1; V <= 40; ++V) {
    I.Delete(V * 2 + 1, 0);
    ASSERT_FALSE(I.File.VerifyFindsErrors()) << "after deleting " << V * 2 + 1;
  }
  std::vector<int32_t> Left;
  for (int32_t V = 1; V <= 13; ++V) Left.push_back(V * 2);
  EXPECT_EQ(I.Values(), Left);
  EXPECT_LT(I.M().ExternalPages(), Leaves) << "leaves merged";
}

TEST(IndexNavigator, GotoKeyFindsARowAmongEqualKeys) {
  TIndex I(PlainInt());
  for (int32_t Row = 1; Row <= 30; ++Row) I.Insert(Row % 3, Row, Row + 100);
  bool Changes = false;
  // Value 2 belongs to rows 2, 5, 8 and so on to 29. Row ID 17 picks one of them, and its number
  // is 17 + 100.
  EXPECT_EQ(I.Nav->GotoKey(*IntKey(I.Def(), {2}, 17), Changes), 0);
  EXPECT_EQ(I.Nav->RowNumber(), 117);
}

TEST(IndexNavigator, EqualKeyCountFromTheEstimatesOfASingleLeaf) {
  TIndex I(PlainInt(), 1024);
  const int32_t Counts[] = {2, 5, 1, 3};
  int32_t Row = 0;
  for (int32_t V = 0; V < 4; ++V)
    for (int32_t N = 0; N < Counts[V]; ++N) ++Row, I.Insert(V * 10, Row, Row);
  ASSERT_EQ(TreeHeight(I.M()), 1);
  for (int32_t V = 0; V < 4; ++V) {
    bool Changes = false;
    auto Key = IntKey(I.Def(), {V * 10});
    const int64_t Before = I.Nav->GetRowCountEstimate(*Key, 0, false, Changes);
    const int64_t After = I.Nav->GetNextRowCountEstimate(*Key, 0, false, Changes);
    // Only the difference is checked: the first estimate lies before the key's rows and the second
    // past them, so for key 10 they are 5 apart.
    EXPECT_EQ(After - Before, Counts[V]) << V * 10;
  }
  // All keys, the three rows of the last entry among them.
  bool Changes = false;
  EXPECT_EQ(I.Nav->GetLastRowCountEstimate(Changes), 11);
}

TEST(IndexNavigator, AnotherSessionsChangeIsFoundAndThePagesGivenBack) {
  TIndex Writer(UniqueInt());
  for (int32_t V = 1; V <= 40; ++V) Writer.Insert(V, 0, V);
  // A second session on the same file.
  TTestOwner ReaderOwner(Writer.File.Table, Writer.File.Files);
  ReaderOwner.SessionCharacterSet = csAnsi;
  TTestIndexTable ReaderIndexes;
  ReaderIndexes.PageSize = 128;
  ReaderIndexes.Add(UniqueInt());
  // The reader has an owner, index definitions and a manager of its own and shares only the table
  // and files, so it learns of the writer's change through them.
  TKVRIndexManager Reader(ReaderOwner, ReaderIndexes);
  ReaderOwner.Files.push_back(&Reader);
  Reader.Open();
  TKVRIndexNavigator Nav(Reader, 0);
  bool Changes = false;
  ASSERT_TRUE(Nav.First(Changes));
  Writer.Insert(41, 0, 41);
  // Walking off the first leaf reads a page the reader has not cached.
  bool Moved = true;
  while (Moved && !Changes) Moved = Nav.Next(Changes);
  EXPECT_TRUE(Changes);
  // On noticing the change the reader drops its whole cache, because pages in it may no longer fit
  // those in the file.
  EXPECT_EQ(Reader.BufferCount(), 0);
  // Refreshed, the walk sees the new row.
  std::vector<int32_t> Rows;
  Changes = false;
  for (bool On = Nav.First(Changes); On; On = Nav.Next(Changes)) Rows.push_back(Nav.RowNumber());
  EXPECT_FALSE(Changes);
  EXPECT_EQ(Rows.size(), 41u);
}

}  // namespace
}  // namespace kvr::test
