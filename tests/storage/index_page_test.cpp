/*
 * Checks single index pages: the bytes they store, how rows are inserted, deleted, split and
 * merged, and where searches land. The fixture opens a file with one index for writing; tests take
 * pages from its manager, change them through a key cursor and compare the rows read back. Make
 * has to come before the fixture's other helpers. A test that gives its pages back early must also
 * empty Held, or TearDown would give them back twice.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/base/kvrerror.h"
#include "tests/storage/index_file_fixtures.h"

namespace kvr::test {
namespace {

// Passed to IntKey for a null value, so the smallest integer itself can't serve as a key in these
// tests.
constexpr int32_t Null = INT32_MIN;

// Index pages of one index in an open index file; the test takes pages and gives them back.
class IndexPage : public ::testing::Test {
 protected:
  void Make(const TTestIndexSpec& Spec, int32_t PageSize = 1024) {
    File.Indexes.PageSize = PageSize;
    File.Indexes.Add(Spec);
    File.Open();
    File.Manager.SetIndexNumber(0);
    File.Manager.StartWriting();
    File.Owner.Changing = true;
  }
  void TearDown() override {
    for (TKVRIndexPage* Page : Held) File.Manager.PutPage(Page);
    File.Owner.Changing = false;
  }
  const TKVRIndexKeyDef& Def() { return *File.Indexes.Indexes[0]->Def; }
  // In a new file the pages get numbers 1, 2 and so on in the order taken; tests that read by
  // number rely on it.
  TKVRIndexPage& NewPage(uint8_t Type) {
    Held.push_back(File.Manager.GetNextFreePage(Type));
    return *Held.back();
  }
  std::unique_ptr<TKVRIndexKey> KeyOn(TKVRIndexPage& Page) {
    auto Key = std::make_unique<TKVRIndexKey>(Def().CharacterSet(), Def());
    Key->SetIndexPage(&Page);
    Key->First();
    return Key;
  }
  // Inserts (values, RowID) with Number.
  void Insert(TKVRIndexPage& Page, std::vector<int32_t> Values, int32_t RowID, int32_t Number) {
    auto Key = KeyOn(Page);
    Page.InsertKey(*IntKey(Def(), Values, RowID), Number, *Key);
  }
  // Every row of the page as "value:RowID:Number" in stored order.
  std::vector<std::string> Rows(TKVRIndexPage& Page) {
    std::vector<std::string> Result;
    // The loop below reads before it steps, so an empty page must not reach it.
    if (Page.KeyCount() == 0) return Result;
    auto Key = KeyOn(Page);
    do {
      TKVRValue& V = *Key->Items(0);
      Result.push_back((V.Null() ? std::string("NULL") : std::to_string(V.AsInteger())) + ":" +
                       std::to_string(Key->RowID()) + ":" + std::to_string(Key->Number()));
    } while (Key->Next());
    return Result;
  }
  std::vector<uint8_t> PageBytes(int32_t Number, int32_t Count) {
    // This ends the use of the references NewPage returned, so a test has to finish with its pages
    // before asking for bytes.
    for (TKVRIndexPage* Page : Held) File.Manager.PutPage(Page);
    Held.clear();
    File.Manager.WriteChanges(false);
    const TKVRBytes All = FileBytes(File.Files, File.Manager.FullFileName());
    // Pages start 8192 bytes into the file and are numbered from 1: page 2 of 1024 bytes begins at
    // 9216.
    const size_t Offset = 8192 + static_cast<size_t>(Number - 1) * static_cast<size_t>(File.Indexes.PageSize);
    return std::vector<uint8_t>(All.begin() + static_cast<std::ptrdiff_t>(Offset),
                                All.begin() + static_cast<std::ptrdiff_t>(Offset + static_cast<size_t>(Count)));
  }

  TIndexFile File;
  std::vector<TKVRIndexPage*> Held;
};

const TTestColumnType Int{dtInteger};

TEST_F(IndexPage, LeafAndInternalHeadersByteForByte) {
  Make({{Int}, {}, true});
  TKVRIndexPage& Leaf = NewPage(ptExternal);
  Leaf.SetPriorNumber(2);
  Insert(Leaf, {5}, 0, 12);
  TKVRIndexPage& Internal = NewPage(ptInternal);
  Insert(Internal, {5}, 0, 1);
  // Read before PageBytes gives both pages back. One entry takes 9 bytes, so the 20 and 16 bytes
  // compared below are header and entry: 11 + 9 and 7 + 9.
  EXPECT_EQ(Leaf.HeaderSize(), 11);
  EXPECT_EQ(Internal.HeaderSize(), 7);
  const std::vector<uint8_t> LeafBytes = PageBytes(1, 20);
  EXPECT_EQ(Hex(LeafBytes.data(), 20), "00 00 00 00 02 02 00 00 00 01 00 01 05 00 00 00 0C 00 00 00");
  EXPECT_EQ(Hex(PageBytes(2, 16).data(), 16), "00 00 00 00 01 01 00 01 05 00 00 00 01 00 00 00");
}

TEST_F(IndexPage, PagesReadBackFromTheFile) {
  Make({{Int}, {}, true});
  TKVRIndexPage& Leaf = NewPage(ptRootExternal);
  Leaf.SetPriorNumber(7);
  Insert(Leaf, {9}, 0, 3);
  TKVRIndexPage& Root = NewPage(ptRoot);
  Insert(Root, {9}, 0, 1);
  for (TKVRIndexPage* Page : Held) File.Manager.PutPage(Page);
  Held.clear();
  File.Manager.WriteChanges(false);
  // Empties the cache, so that GetPage has to read the pages from the file and not hand out the
  // buffers just written.
  File.Manager.DiscardBuffers(false);
  TKVRIndexPage* Read = File.Manager.GetPage(1);
  EXPECT_EQ(Read->PageType(), ptRootExternal);
  EXPECT_EQ(Read->PriorNumber(), 7);
  EXPECT_EQ(Rows(*Read), (std::vector<std::string>{"9:0:3"}));
  File.Manager.PutPage(Read);
  Read = File.Manager.GetPage(2);
  EXPECT_EQ(Read->PageType(), ptRoot);
  EXPECT_EQ(Read->PriorNumber(), 0);
  EXPECT_EQ(Read->KeyCount(), 1);
  File.Manager.PutPage(Read);
}

TEST_F(IndexPage, EqualKeysShareOneEntryOrderedByRowID) {
  Make({{Int}, {}});
  TKVRIndexPage& Page = NewPage(ptRootExternal);
  Insert(Page, {4}, 9, 90);
  EXPECT_EQ(Page.KeyCount(), 1);
  EXPECT_EQ(Page.RowCount(), 1);
  Insert(Page, {4}, 3, 30);
  Insert(Page, {Null}, 5, 50);
  Insert(Page, {4}, 6, 60);
  Insert(Page, {2}, 1, 10);
  EXPECT_EQ(Page.KeyCount(), 3);
  EXPECT_EQ(Page.RowCount(), 5);
  EXPECT_EQ(Rows(Page), (std::vector<std::string>{"NULL:5:50", "2:1:10", "4:3:30", "4:6:60", "4:9:90"}));
  // Three entries, NULL, 2 and 4, take 7 bytes each and the five rows 8 each: 11 + 21 + 40 = 72.
  EXPECT_EQ(Page.TotalPageSize(), 11 + 3 * (5 + 2) + 5 * 8);
  File.Manager.SetIndexNumber(0);
  // The counter goes by rows and not by distinct keys, 5 and not 3.
  EXPECT_EQ(File.Manager.ExternalKeys(), 5);
}

TEST_F(IndexPage, DuplicatesRaiseAndLeaveThePageAlone) {
  struct TCase {
    const char* Name;
    bool Unique;
    int32_t RowID;
  } Cases[] = {{"unique key", true, 0}, {"same row twice", false, 7}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TIndexFile Fresh;
    Fresh.Indexes.Add({{Int}, {}, Case.Unique, itIndex, u"PK"});
    Fresh.Open();
    Fresh.Manager.SetIndexNumber(0);
    TKVRIndexPage* Page = Fresh.Manager.GetNextFreePage(ptRootExternal);
    const TKVRIndexKeyDef& D = *Fresh.Indexes.Indexes[0]->Def;
    TKVRIndexKey Key(D.CharacterSet(), D);
    Page->InsertKey(*IntKey(D, {1}, Case.RowID), 11, Key);
    const int32_t Size = Page->TotalPageSize();
    std::u16string Message;
    // Without unique keys, only the same key with the same row ID is a duplicate. The error leaves
    // the page's size and row count as they were.
    EXPECT_EQ(ErrorOf([&] { Page->InsertKey(*IntKey(D, {1}, Case.RowID), 11, Key); }, &Message), KVR_ERROR_CORRUPT);
    EXPECT_EQ(U8(Message), "The table T is corrupt (The index PK contains duplicate keys)");
    EXPECT_EQ(Page->TotalPageSize(), Size);
    EXPECT_EQ(Page->RowCount(), 1);
    Fresh.Manager.PutPage(Page);
  }
}

TEST_F(IndexPage, TextIndexListsAWordOncePerRow) {
  Make({{{dtLargeObject, subCLOB}}, {}, false, itTextIndex, u"TX", 8});
  TKVRIndexPage& Page = NewPage(ptRootExternal);
  auto Word = std::make_unique<TKVRContainedIndexKeyValues>(Def().CharacterSet(), Def());
  Word->Items(0)->SetAsString(u"harvest");
  Word->SetRowID(4);
  auto Key = KeyOn(Page);
  Page.InsertKey(*Word, 40, *Key);
  // The same word for the same row is passed over without an error, unlike a duplicate in an
  // ordinary index, and the counter isn't raised either.
  Page.InsertKey(*Word, 40, *Key);
  EXPECT_EQ(Page.RowCount(), 1);
  File.Manager.SetIndexNumber(0);
  EXPECT_EQ(File.Manager.ExternalKeys(), 1);
}

TEST_F(IndexPage, UniquePageOfFiveSplitsIntoThreeAndTwo) {
  Make({{Int}, {}, true});
  TKVRIndexPage& Page = NewPage(ptExternal);
  for (int32_t V : {50, 10, 40, 20, 30}) Insert(Page, {V}, 0, V);
  TKVRIndexPage& Right = NewPage(ptExternal);
  // Moves the upper entries to the empty page; of these five the left page keeps the odd one.
  Page.Split(Right);
  EXPECT_EQ(Rows(Page), (std::vector<std::string>{"10:0:10", "20:0:20", "30:0:30"}));
  EXPECT_EQ(Rows(Right), (std::vector<std::string>{"40:0:40", "50:0:50"}));
  EXPECT_EQ(Right.TotalPageSize(), 11 + 2 * 9);
  EXPECT_EQ(Page.TotalPageSize(), 11 + 3 * 9);
}

TEST_F(IndexPage, PageDominatedByOneKeySplitsInsideTheEntry) {
  // Beside one row of key 1, room for (128 - 11 - 15 - 7) / 8 = 11 rows of key 5.
  Make({{Int}, {}}, 128);
  TKVRIndexPage& Page = NewPage(ptExternal);
  Insert(Page, {1}, 1, 101);
  for (int32_t Row = 2; Row <= 12; ++Row) Insert(Page, {5}, Row, 100 + Row);
  ASSERT_FALSE(Page.Overflowed());
  // The page had 11 + 15 + 7 + 11 * 8 = 121 of its 128 bytes in use, and this row makes 129. An
  // insert may overfill a page; splitting it is left to the caller.
  Insert(Page, {5}, 13, 113);
  ASSERT_TRUE(Page.Overflowed());
  TKVRIndexPage& Right = NewPage(ptExternal);
  Page.Split(Right);
  EXPECT_FALSE(Page.Overflowed());
  EXPECT_FALSE(Right.Overflowed());
  const std::vector<std::string> Left = Rows(Page);
  const std::vector<std::string> Moved = Rows(Right);
  EXPECT_EQ(Left.size() + Moved.size(), 13u);
  EXPECT_EQ(Page.KeyCount(), 2);
  EXPECT_EQ(Right.KeyCount(), 1);
  auto First = KeyOn(Right);
  EXPECT_EQ(First->Items(0)->AsInteger(), 5);
  EXPECT_EQ(First->RowCount(), Right.RowCount());
  // The rows continue in order across the cut.
  EXPECT_EQ(Left.back(), "5:" + std::to_string(Left.size()) + ":" + std::to_string(100 + Left.size()));
  // Row IDs run from 1 without a gap, so the left page's last ID equals its row count. If it kept
  // 7 rows, it would end with 5:7:107 and the right one begin with 5:8:108.
  EXPECT_EQ(Moved.front(), "5:" + std::to_string(Left.size() + 1) + ":" + std::to_string(101 + Left.size()));
}

TEST_F(IndexPage, DeletingTheOnlyRowOfTheLastEntryLeavesNothingBehind) {
  Make({{Int}, {}});
  TKVRIndexPage& Page = NewPage(ptRootExternal);
  Insert(Page, {1}, 1, 10);
  Insert(Page, {1}, 2, 20);
  Insert(Page, {3}, 3, 30);
  auto Key = KeyOn(Page);
  Key->Last();
  // Removes the row under the cursor. It is the entry's only row, so the entry goes too, leaving
  // one entry of 7 bytes with two rows.
  Page.DeleteKey(*Key);
  EXPECT_EQ(Page.KeyCount(), 1);
  EXPECT_EQ(Page.TotalPageSize(), 11 + 7 + 2 * 8);
  EXPECT_EQ(Rows(Page), (std::vector<std::string>{"1:1:10", "1:2:20"}));
  // Deleting a first row keeps the entry with its other row.
  Key->First();
  Page.DeleteKey(*Key);
  EXPECT_EQ(Rows(Page), (std::vector<std::string>{"1:2:20"}));
  File.Manager.SetIndexNumber(0);
  EXPECT_EQ(File.Manager.ExternalKeys(), 1);
}

TEST_F(IndexPage, MergeAppendsAndJoinsAContinuedEntry) {
  Make({{Int}, {}});
  TKVRIndexPage& Left = NewPage(ptExternal);
  Insert(Left, {1}, 1, 10);
  Insert(Left, {2}, 2, 20);
  TKVRIndexPage& Right = NewPage(ptExternal);
  Insert(Right, {2}, 3, 30);
  Insert(Right, {4}, 4, 40);
  ASSERT_TRUE(Left.CanMerge(Right));
  auto LeftKey = KeyOn(Left);
  LeftKey->Last();
  // Right starts with the key Left ends with, so Left's last entry first has to count the row that
  // continues it. After the merge there are 2 + 2 - 1 = 3 entries.
  LeftKey->IncRowCount(1);
  Right.Merge(Left, 1);
  EXPECT_EQ(Rows(Left), (std::vector<std::string>{"1:1:10", "2:2:20", "2:3:30", "4:4:40"}));
  EXPECT_EQ(Left.KeyCount(), 3);
  EXPECT_EQ(Right.KeyCount(), 0);
}

TEST_F(IndexPage, ReadAheadCountsConsecutiveRowNumbers) {
  Make({{Int}, {}, true});
  TKVRIndexPage& Page = NewPage(ptRootExternal);
  // The gap between 9 and 11 breaks the run. From 7 forward it is 3 rows, or 2 under a limit of 2;
  // from 9 backward it is 3 as well, and 11 stands alone both ways.
  const int32_t Numbers[] = {7, 8, 9, 11};
  for (int32_t I = 0; I < 4; ++I) Insert(Page, {I}, 0, Numbers[I]);
  struct TCase {
    int32_t Start, Direction, Max, Expected;
  } Cases[] = {{0, 1, 10, 3}, {0, 1, 2, 2}, {2, 2, 10, 3}, {3, 1, 10, 1}, {3, 2, 10, 1}};
  for (const TCase& Case : Cases) {
    auto Key = KeyOn(Page);
    Key->MoveTo(Case.Start);
    EXPECT_EQ(Page.GetReadAhead(*Key, Case.Direction, Case.Max), Case.Expected) << Case.Start << "/" << Case.Direction;
  }
}

TEST_F(IndexPage, SearchesLandWhereTheirTablesSay) {
  Make({{Int}, {}});
  TKVRIndexPage& Page = NewPage(ptRootExternal);
  // Adding the row count gives the two 20s different row IDs, 21 and 22. They share one entry, so
  // the key indexes are 0 for 10, 1 for 20 and 2 for 30.
  for (int32_t V : {10, 20, 20, 30}) Insert(Page, {V}, V + static_cast<int32_t>(Page.RowCount()), V);
  auto Key = KeyOn(Page);
  struct TCase {
    const char* Name;
    int32_t Value;
    std::function<int32_t(TKVRValues&, TKVRIndexKey&)> Search;
    // 25 lies between entries and lands on 30 with 1; 40 is above all and stays on the last entry
    // with -1. The range end search answers 1 even on an equal key.
    int32_t Result, KeyIndex;
  } Cases[] = {
      {"partial equal", 20, [&](TKVRValues& V, TKVRIndexKey& K) { return Page.SearchPartial(V, 0, false, K, false); }, 0, 1},
      {"partial between", 25, [&](TKVRValues& V, TKVRIndexKey& K) { return Page.SearchPartial(V, 0, false, K, false); }, 1, 2},
      {"partial below", 5, [&](TKVRValues& V, TKVRIndexKey& K) { return Page.SearchPartial(V, 0, false, K, false); }, 1, 0},
      {"next after equal", 20, [&](TKVRValues& V, TKVRIndexKey& K) { return Page.SearchNext(V, false, K); }, 1, 2},
      {"next partial", 10, [&](TKVRValues& V, TKVRIndexKey& K) { return Page.SearchNextPartial(V, 0, false, K, true); }, 1, 1},
      {"range end", 20, [&](TKVRValues& V, TKVRIndexKey& K) { return Page.SearchRangeEndKey(V, K); }, 1, 1},
      {"above all", 40, [&](TKVRValues& V, TKVRIndexKey& K) { return Page.Search(V, false, K); }, -1, 2},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    auto Values = IntKey(Def(), {Case.Value});
    EXPECT_EQ(Case.Search(*Values, *Key), Case.Result);
    EXPECT_EQ(Key->KeyIndex(), Case.KeyIndex);
  }
  TKVRIndexPage& Empty = NewPage(ptExternal);
  auto EmptyKey = KeyOn(Empty);
  std::u16string Message;
  // Search needs at least one entry; on an empty page it raises the corruption error instead of
  // answering that nothing was found.
  EXPECT_EQ(ErrorOf([&] { Empty.Search(*IntKey(Def(), {1}), false, *EmptyKey); }, &Message), KVR_ERROR_CORRUPT);
  EXPECT_EQ(U8(Message), "The table T is corrupt (The index page is empty)");
}

TEST_F(IndexPage, BytesThatDoNotMakeAPageAreRefused) {
  Make({{Int}, {}}, 128);
  TKVRIndexPage& Page = NewPage(ptRootExternal);
  Insert(Page, {1}, 1, 10);
  for (TKVRIndexPage* P : Held) File.Manager.PutPage(P);
  Held.clear();
  File.Manager.WriteChanges(false);
  // A key count the page cannot hold.
  TKVRBytes Bytes = FileBytes(File.Files, File.Manager.FullFileName());
  // Page 1 starts at 8192, and this byte lies in its 11-byte header. 255 entries of at least 7
  // bytes can't fit in 128.
  Bytes[8192 + 9] = 0xFF;
  {
    std::unique_ptr<TKVRFileStream> S = File.Files.OpenFile(File.Manager.FullFileName(), {});
    S->Seek(0, orBeginning);
    S->Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  }
  // Without this the page would come from the cache, and the changed bytes would not be read.
  File.Manager.DiscardBuffers(false);
  EXPECT_EQ(ErrorOf([&] { File.Manager.GetPage(1); }), KVR_ERROR_CORRUPT);
  TKVRTableFileBuffer* Cached = File.Manager.LookupBuffer(1);
  ASSERT_NE(Cached, nullptr);
  // The page that failed to load stays in the cache but is not in use, so nothing has to be given
  // back after the error.
  EXPECT_EQ(Cached->UseCount(), 0);
}

}  // namespace
}  // namespace kvr::test
