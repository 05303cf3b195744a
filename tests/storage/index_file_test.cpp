/*
 * Exercises the page file that all indexes of one table share: its headers, page allocation, free
 * chain, counters, dump text and structural verification. A test builds an in-memory table through
 * TFilledFile, fills indexes through navigators, then reads the manager's state or the raw file
 * bytes. Counters and root numbers belong to the index last chosen with SetIndexNumber, so tests
 * select an index before reading or setting them. Damage is made either by setting a wrong header
 * value in memory or by patching the file on disk, and verification must then report it. Small
 * pages of 128 bytes are used where a test needs splits or several levels from few rows.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrerror.h"
#include "tests/storage/index_file_fixtures.h"

namespace kvr::test {
namespace {

const TTestColumnType Int{dtInteger};

// An index file with the given indexes, open, and a navigator per index.
struct TFilledFile {
  explicit TFilledFile(std::vector<TTestIndexSpec> Specs, int32_t PageSize = 1024) {
    File.Indexes.PageSize = PageSize;
    for (const TTestIndexSpec& Spec : Specs) File.Indexes.Add(Spec);
    File.Open();
    for (int32_t I = 0; I < static_cast<int32_t>(Specs.size()); ++I)
      Navigators.push_back(std::make_unique<TKVRIndexNavigator>(File.Manager, I));
  }
  const TKVRIndexKeyDef& Def(int32_t Index) { return *File.Indexes.Indexes[static_cast<size_t>(Index)]->Def; }
  // Makes one complete change per call: refresh, insert, write. RowID is stored in the key, while
  // Number is the row number that the index entry points to and that Scan returns.
  void Insert(int32_t Index, std::vector<int32_t> Values, int32_t RowID, int32_t Number) {
    File.Change([&] { Navigators[static_cast<size_t>(Index)]->Insert(*IntKey(Def(Index), Values, RowID), Number); });
  }
  // Rows 1..Count with key value = row, into index Index.
  void Fill(int32_t Index, int32_t Count) {
    // Key, row ID and row number are all equal, so a forward scan of the filled index must give 1,
    // 2, 3 and so on up to Count.
    for (int32_t Row = 1; Row <= Count; ++Row) Insert(Index, {Row}, Row, Row);
  }
  // Declared before Navigators so that it is destroyed after them; the navigators work on the
  // manager inside it.
  TIndexFile File;
  std::vector<std::unique_ptr<TKVRIndexNavigator>> Navigators;
};

TEST(IndexFile, HeadersFollowTheCommonHeaderTwentyBytesEach) {
  TFilledFile F({{{Int}, {}, true, itIndex, u"PK"}, {{Int}, {}, false, itIndex, u"IX"}});
  F.Fill(1, 3);
  TKVRIndexManager& M = F.File.Manager;
  M.SetIndexNumber(0);
  M.SetInternalPages(0x0102);
  M.SetExternalKeys(7);
  // The setters above changed headers in memory outside a change; an empty change followed by a
  // write brings them to the file before its bytes are read.
  F.File.Change([] {});
  M.WriteChanges(false);
  const TKVRBytes Bytes = FileBytes(F.File.Files, M.FullFileName());
  // The common header takes 54 bytes and the two index headers 2 * 20, ending at byte 94; the size
  // reported is 96.
  EXPECT_EQ(M.ActualHeaderSize(), 96);
  // Numbers are little-endian, four bytes each. In the first header 0x0102 internal pages appear
  // as 02 01 00 00 and the 7 external keys come last. The second header starts with root page 1
  // and ends with one external page and three keys.
  EXPECT_EQ(Hex(Bytes.data() + 54, 40),
            "00 00 00 00 02 01 00 00 00 00 00 00 00 00 00 00 07 00 00 00 "
            "01 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 03 00 00 00");
  // Page 1 starts after the reserved header room.
  EXPECT_EQ(Bytes.size(), 8192u + 1024u);
  // The page type is the byte at offset 4, after the four-byte next page number. With three keys
  // the root is itself the leaf.
  EXPECT_EQ(Bytes[8192 + 4], ptRootExternal);
}

TEST(IndexFile, MoreIndexesThanTheHeaderHoldsAreRefused) {
  struct TCase {
    bool System;
    int32_t Count;
    bool Refused;
  } Cases[] = {{false, 406, false}, {false, 407, true}, {true, 48, false}, {true, 49, true}};
  // The limits follow from 54 + 20 * Count: 406 headers end at byte 8174 and fit in the 8192
  // reserved, 407 would end at 8194. For a system table 48 headers end at 1014 and 49 would end at
  // 1034.
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(std::to_string(Case.Count) + (Case.System ? " system" : ""));
    TIndexFile File;
    File.Table.IsSystem = Case.System;
    File.Indexes.Add({{Int}, {}});
    // Just one index is really defined; the table claims Count of them and answers requests for
    // the others with the definition of index 0.
    File.Indexes.ExtraCount = Case.Count;
    std::u16string Message;
    const int32_t Error = ErrorOf([&] { File.Open(); }, &Message);
    EXPECT_EQ(Error, Case.Refused ? KVR_ERROR_MAXIMUM_REACHED : 0) << U8(Message);
    if (!Case.Refused) {
      EXPECT_LE(File.Manager.ActualHeaderSize(), File.Manager.AvailableHeaderSize());
    }
  }
  EXPECT_EQ(MaxIndexCount(false), 406);
  EXPECT_EQ(MaxIndexCount(true), 48);
}

TEST(IndexFile, CreateIndexAddsAZeroedHeaderAndRefusesPastTheRoom) {
  TFilledFile F({{{Int}, {}}});
  F.Fill(0, 2);
  // The table must list the new index before CreateIndex is given its number.
  F.File.Indexes.Add({{Int}, {}, false, itIndex, u"IX2"});
  F.File.Manager.CreateIndex(1);
  ASSERT_EQ(F.File.Manager.IndexHeaders().size(), 2u);
  EXPECT_EQ(F.File.Manager.IndexHeaders()[1], TKVRIndexHeader{});
  EXPECT_EQ(F.File.Manager.IndexHeaders()[0].ExternalKeys, 2);
  // Index numbers start at 0, so number 406 is the 407th index, one more than an ordinary table
  // can hold. The refusal must leave the header list as it was.
  F.File.Indexes.ExtraCount = 407;
  EXPECT_EQ(ErrorOf([&] { F.File.Manager.CreateIndex(406); }), KVR_ERROR_MAXIMUM_REACHED);
  EXPECT_EQ(F.File.Manager.IndexHeaders().size(), 2u);
}

TEST(IndexFile, AnAppendedPageStartsFromZeroBytesWhateverItsMemoryHeld) {
  TFilledFile F({{{Int}, {}}});
  F.Fill(0, 2);
  TKVRIndexManager& M = F.File.Manager;
  F.File.Change([&] {
    bool Changes = false;
    const int32_t Number = M.NextNumber();
    // Asking for the page numbered NextNumber appends it, which is why NextNumber then moves up by
    // one. The buffer is held until PutBuffer.
    TKVRTableFileBuffer* Page = M.GetBuffer(Number, false, ndNone, 1, Changes);
    ASSERT_NE(Page, nullptr);
    EXPECT_EQ(M.NextNumber(), Number + 1);
    const TKVRMemoryStream& Bytes = Page->BufferStream();
    ASSERT_GT(Bytes.Size(), 0);
    EXPECT_EQ(TKVRBytes(Bytes.Memory(), Bytes.Memory() + Bytes.Size()),
              TKVRBytes(static_cast<size_t>(Bytes.Size()), 0));
    M.PutBuffer(Page);
  });
}

TEST(IndexFile, DropOfAnEmptyIndexRemovesOnlyItsHeader) {
  TFilledFile F({{{Int}, {}, false, itIndex, u"A"}, {{Int}, {}, false, itIndex, u"B"}});
  F.Fill(1, 2);
  const TKVRIndexHeader Kept = F.File.Manager.IndexHeaders()[1];
  const int32_t Pages = F.File.Manager.LastNumber();
  EXPECT_TRUE(F.File.Manager.DropIndex(0));
  ASSERT_EQ(F.File.Manager.IndexHeaders().size(), 1u);
  // The header of B moves down to position 0 unchanged. Index A had no pages, so the page count
  // stays the same and the free chain stays empty.
  EXPECT_EQ(F.File.Manager.IndexHeaders()[0], Kept);
  EXPECT_EQ(F.File.Manager.LastNumber(), Pages);
  EXPECT_EQ(F.File.Manager.NextFreeField(), 0);
}

TEST(IndexFile, DropAndAlterPutEveryPageOnTheFreeChain) {
  for (bool Drop : {false, true}) {
    SCOPED_TRACE(Drop ? "drop" : "alter");
    TFilledFile F({{{Int}, {}}}, 128);
    F.Fill(0, 60);
    TKVRIndexManager& M = F.File.Manager;
    const int32_t Pages = M.LastNumber();
    ASSERT_GE(Pages, 8);
    EXPECT_TRUE(Drop ? M.DropIndex(0) : M.AlterIndex(0));
    int32_t Free = 0;
    // The bound on Free ends the walk if the chain loops: it stops at Pages + 1, and the
    // comparison below then fails instead of the test hanging.
    for (int32_t N = M.NextFreeField(); N != 0 && Free <= Pages; ++Free) {
      TKVRTableFileBuffer* B = M.LookupBuffer(N);
      ASSERT_NE(B, nullptr);
      N = B->NextNumber();
    }
    EXPECT_EQ(Free, Pages);
    // Alter keeps the index with a zeroed header, whereas drop removes the header, leaving no
    // element 0 to compare.
    if (!Drop) {
      EXPECT_EQ(M.IndexHeaders()[0], TKVRIndexHeader{});
    }
  }
}

TEST(IndexFile, AlterStoppedByTheProgressCheckLosesNoPage) {
  TFilledFile F({{{Int}, {}}}, 128);
  F.Fill(0, 60);
  TKVRIndexManager& M = F.File.Manager;
  M.SetIndexNumber(0);
  const TKVRIndexHeader Before = M.IndexHeaders()[0];
  // The progress check stops the alter partway. It must then return false with the header, the
  // free chain and the tree as they were, so no page is lost between the index and the chain.
  F.File.Owner.CancelAfter = 2;
  EXPECT_FALSE(M.AlterIndex(0));
  // Cancelling is switched off again so that the checks below run to their end.
  F.File.Owner.CancelAfter = -1;
  EXPECT_EQ(M.IndexHeaders()[0], Before);
  EXPECT_EQ(M.NextFreeField(), 0);
  EXPECT_EQ(Scan(*F.Navigators[0], true).size(), 60u);
  EXPECT_FALSE(F.File.VerifyFindsErrors());
}

TEST(IndexFile, CountersOfOneAndThreeLevels) {
  TFilledFile F({{{Int}, {}, true}}, 128);
  TKVRIndexManager& M = F.File.Manager;
  F.Fill(0, 1);
  M.SetIndexNumber(0);
  EXPECT_EQ(M.ExternalPages(), 1);
  EXPECT_EQ(M.InternalPages(), 0);
  EXPECT_EQ(M.CalculateInternalPages(0), 0);
  for (int32_t Row = 2; Row <= 400; ++Row) F.Insert(0, {Row}, 0, Row);
  M.SetIndexNumber(0);
  ASSERT_GE(TreeHeight(M), 3);
  EXPECT_EQ(M.CalculateInternalPages(0), M.InternalPages());
  EXPECT_GT(M.InternalPages(), 0);
  // No other index or free page shares the file, so used and slack bytes together must equal the
  // size of all its pages.
  EXPECT_EQ(M.CalculateSpace(0) + M.CalculateSlackSpace(0), (M.LastNumber()) * 128);
  EXPECT_FALSE(F.File.VerifyFindsErrors());
}

TEST(IndexFile, CostForCount) {
  TFilledFile F({{{Int}, {}, true}});
  TKVRIndexManager& M = F.File.Manager;
  M.SetIndexNumber(0);
  EXPECT_EQ(M.GetCostForCount(25), 1024);  // no leaves yet
  // Only the counters are set; no pages exist. Thirty keys on three leaves make ten keys per leaf,
  // so 10 keys cost one page of 1024 bytes, 11 cost two and 25 cost three. The cost is never below
  // one page, and 31 keys cost four pages although the index has three.
  M.SetExternalPages(3);
  M.SetExternalKeys(30);
  struct TCase {
    int32_t Value;
    int64_t Cost;
  } Cases[] = {{0, 1024}, {10, 1024}, {11, 2048}, {25, 3072}, {30, 3072}, {31, 4096}};
  for (const TCase& Case : Cases) EXPECT_EQ(M.GetCostForCount(Case.Value), Case.Cost) << Case.Value;
}

// Pages read back into a cold cache hold exactly the file's bytes, and pages made after them are
// written whole: a page read straight over its memory must not keep what the memory held before.
TEST(IndexFile, PagesReadIntoAColdCacheHoldTheFileBytes) {
  TFilledFile F({{{Int}, {}, true}}, 128);
  TKVRIndexManager& M = F.File.Manager;
  auto FileBytes = [&](int32_t Page) {
    std::vector<uint8_t> Bytes(128);
    std::unique_ptr<TKVRFileStream> S = F.File.Files.OpenFile(M.FullFileName(), {});
    // Pages are numbered from 1 after 8192 bytes of header room, so page 3 starts at 8192 + 2 *
    // 128 = 8448.
    S->Seek(8192 + static_cast<int64_t>(Page - 1) * 128, orBeginning);
    EXPECT_EQ(S->Read(Bytes.data(), 128), 128);
    return Bytes;
  };
  auto CheckColdPages = [&](int32_t Rows) {
    M.WriteChanges(false);
    // Pending pages are written first, then dropped from the cache, so that GetPage below has to
    // read them from the file.
    M.DiscardBuffers(false);
    M.SetIndexNumber(0);
    const int32_t Last = M.LastNumber();
    ASSERT_GT(Last, 3);
    for (int32_t Page = 1; Page <= Last; ++Page) {
      TKVRIndexPage* P = M.GetPage(Page);
      // The bytes are copied while the page is held, since the buffer must not be used after
      // PutPage.
      const std::vector<uint8_t> Cached(P->BufferStream().Memory(), P->BufferStream().Memory() + 128);
      EXPECT_EQ(P->BufferStream().Size(), 128) << Page;
      M.PutPage(P);
      EXPECT_EQ(Cached, FileBytes(Page)) << Page;
    }
    std::vector<int32_t> Expected(static_cast<size_t>(Rows));
    for (int32_t Row = 1; Row <= Rows; ++Row) Expected[static_cast<size_t>(Row - 1)] = Row;
    EXPECT_EQ(Scan(*F.Navigators[0], true), Expected);
    EXPECT_FALSE(F.File.VerifyFindsErrors());
  };
  F.Fill(0, 300);
  CheckColdPages(300);
  // New pages split from pages read over.
  for (int32_t Row = 301; Row <= 450; ++Row) F.Insert(0, {Row}, Row, Row);
  // The second pass covers pages that were changed or split off after being loaded from the file.
  CheckColdPages(450);
}

TEST(IndexFile, DumpOfASmallIndex) {
  TFilledFile F({{{Int}, {}, false, itIndex, u"IX"}, {{Int}, {}, true, itIndex, u"PK"}});
  F.Insert(0, {3}, 5, 12);
  F.Insert(0, {3}, 9, 40);
  // Inserted last but dumped first, as NULL sorts before 3. The two rows with key 3 share one key
  // entry, giving a key count of 2 and a row count of 3; their pairs 5-12 and 9-40 are row ID and
  // row number.
  F.Insert(0, {INT32_MIN}, 2, 7);
  F.Insert(1, {4}, 0, 8);
  const std::string Rule(30, '=');
  EXPECT_EQ(U8(F.File.Manager.DumpIndex(0, true)),
            "\r\n\r\nRoot/External Page # 1\r\n" + Rule +
                "\r\nPrior Page #: 0\r\nNext Page #: 0\r\nKey Count: 2\r\nRow Count: 3\r\nTotal Page Size: 49\r\n" +
                Rule +
                "\r\n"
                "\r\nNULL\r\n\r\nRow Count: 1\r\nFirst Row ID: 2\r\nFirst Row/Page Pointer: 7\r\n2-7\r\n"
                "\r\n3\r\n\r\nRow Count: 2\r\nFirst Row ID: 5\r\nFirst Row/Page Pointer: 12\r\n5-12|9-40\r\n");
  EXPECT_EQ(U8(F.File.Manager.DumpIndex(1, false)),
            "\r\n\r\nRoot/External Page # 2\r\n" + Rule +
                "\r\nPrior Page #: 0\r\nNext Page #: 0\r\nKey Count: 1\r\nRow Count: 1\r\nTotal Page Size: 20\r\n" +
                Rule + "\r\n\r\n4\r\n\r\nRow/Page Pointer: 8\r\n");
  F.File.Indexes.Add({{Int}, {}});
  F.File.Manager.CreateIndex(2);
  EXPECT_EQ(F.File.Manager.DumpIndex(2, true), u"");
}

// Writes page bytes of the index file straight into the file, as damage would.
void PatchFile(TIndexFile& File, int32_t Page, int32_t Offset, std::vector<uint8_t> Bytes) {
  // Writing first keeps a pending page from later overwriting the patch; discarding the buffers
  // afterwards makes the next access see the patched bytes.
  File.Manager.WriteChanges(false);
  std::unique_ptr<TKVRFileStream> S = File.Files.OpenFile(File.Manager.FullFileName(), {});
  S->Seek(8192 + static_cast<int64_t>(Page - 1) * File.Indexes.PageSize + Offset, orBeginning);
  S->Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  File.Manager.DiscardBuffers(false);
}

TEST(IndexFile, VerificationOfRowPointers) {
  struct TCase {
    const char* Name;
    int32_t IndexType;
    bool Finds;
  } Cases[] = {{"index", itIndex, true}, {"text index", itTextIndex, false}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TTestIndexSpec Spec{{{dtCharacter, subVarLength, 8}}, {}, false, Case.IndexType, u"WORDS", 8};
    TFilledFile F({Spec});
    // Both words point to row 1. An ordinary index has one key per row, so the second pointer is a
    // duplicate; in a text index a row may appear under several words.
    for (const char16_t* Word : {u"barley", u"wheat"}) {
      auto Key = std::make_unique<TKVRContainedIndexKeyValues>(F.Def(0).CharacterSet(), F.Def(0));
      Key->Items(0)->SetAsString(Word);
      Key->SetRowID(1);
      F.File.Change([&] { F.Navigators[0]->Insert(*Key, 1); });
    }
    EXPECT_EQ(F.File.VerifyFindsErrors(), Case.Finds);
    if (Case.Finds) {
      ASSERT_FALSE(F.File.Owner.Messages.empty());
      EXPECT_NE(U8(F.File.Owner.Messages[0]).find("Duplicate index page 1 key row pointer (1)"), std::string::npos)
          << U8(F.File.Owner.Messages[0]);
      EXPECT_TRUE(F.File.Indexes.Rebuild[0]);
    }
  }
}

TEST(IndexFile, VerificationOfTheFreeChain) {
  struct TCase {
    const char* Name;
    int32_t Next;  // NextNumber written into the head of the free chain; 0: the head itself
    const char* Finding;
  } Cases[] = {{"past the end by one", -1, nullptr}, {"a loop", 0, "Recursive next index page pointer ("}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TFilledFile F({{{Int}, {}}}, 128);
    F.Fill(0, 30);
    TKVRIndexManager& M = F.File.Manager;
    ASSERT_TRUE(M.AlterIndex(0));
    const int32_t Head = M.NextFreeField();
    ASSERT_GT(Head, 0);
    // One past the last page is accepted as a link without a finding, while a head that points to
    // itself must be reported as a loop.
    const int32_t Next = Case.Next < 0 ? M.LastNumber() + 1 : Head;
    PatchFile(F.File, Head, 0, {static_cast<uint8_t>(Next), static_cast<uint8_t>(Next >> 8), 0, 0});
    const bool Found = F.File.VerifyFindsErrors();
    if (Case.Finding == nullptr) {
      EXPECT_FALSE(Found) << (F.File.Owner.Messages.empty() ? "" : U8(F.File.Owner.Messages[0]));
    } else {
      EXPECT_TRUE(Found);
      ASSERT_FALSE(F.File.Owner.Messages.empty());
      EXPECT_NE(U8(F.File.Owner.Messages[0]).find(Case.Finding), std::string::npos) << U8(F.File.Owner.Messages[0]);
    }
  }
}

TEST(IndexFile, VerificationFindsWrongCountersAndRepairsThem) {
  TFilledFile F({{{Int}, {}}}, 128);
  F.Fill(0, 40);
  TKVRIndexManager& M = F.File.Manager;
  M.SetIndexNumber(0);
  const int32_t Keys = M.ExternalKeys();
  M.SetExternalKeys(Keys + 5);
  // Verification still returns true when it repairs what it found; the second run below must come
  // back without errors.
  EXPECT_TRUE(F.File.VerifyFindsErrors(true));
  ASSERT_FALSE(F.File.Owner.Messages.empty());
  EXPECT_NE(U8(F.File.Owner.Messages[0]).find("Invalid external index page key count (" + std::to_string(Keys + 5) + ")"),
            std::string::npos)
      << U8(F.File.Owner.Messages[0]);
  M.SetIndexNumber(0);
  EXPECT_EQ(M.ExternalKeys(), Keys);
  F.File.Owner.StatusMessages.clear();
  EXPECT_FALSE(F.File.VerifyFindsErrors());
  EXPECT_EQ(F.File.Owner.StatusMessages, std::vector<std::u16string>{u"0:Verifying index IX (structure-only)"});
  EXPECT_EQ(F.File.Owner.ProgressDepth, 0);
}

TEST(IndexFile, ARootPastTheFileIsReportedAndCleared) {
  TFilledFile F({{{Int}, {}, false, itIndex, u"IX"}, {{Int}, {}, false, itIndex, u"IY"}});
  F.Fill(0, 3);
  TKVRIndexManager& M = F.File.Manager;
  M.SetIndexNumber(1);
  // Three rows fit on page 1, so the root becomes 1 + 5 = 6, the number quoted in the message.
  // Repair clears this root alone and leaves the tree of IX readable.
  M.SetRootNumber(M.LastNumber() + 5);
  EXPECT_TRUE(F.File.VerifyFindsErrors(true));
  ASSERT_FALSE(F.File.Owner.Messages.empty());
  EXPECT_NE(U8(F.File.Owner.Messages[0]).find("the index IY in the T table file"), std::string::npos)
      << U8(F.File.Owner.Messages[0]);
  EXPECT_NE(U8(F.File.Owner.Messages[0]).find("(Invalid root index page pointer (6))"), std::string::npos);
  M.SetIndexNumber(1);
  EXPECT_EQ(M.RootNumber(), 0);
  EXPECT_EQ(Scan(*F.Navigators[0], true).size(), 3u);
}

TEST(IndexFile, DamagedTreeMarksEveryIndexForRebuildingAndRepairEmptiesTheFile) {
  TFilledFile F({{{Int}, {}}, {{Int}, {}}}, 128);
  F.Fill(0, 40);
  F.Fill(1, 5);
  TKVRIndexManager& M = F.File.Manager;
  M.SetIndexNumber(0);
  // The root's first child pointer aimed past the file.
  const int32_t Root = M.RootNumber();
  TKVRIndexPage* RootPage = M.GetPage(Root);
  // Forty rows must have split the 128-byte root; a leaf root would have no child pointer to
  // damage.
  ASSERT_FALSE(RootPage->IsLeaf());
  const int32_t FirstChild = 7 + RootPage->KeyCount() * 7 + 4;
  // The page goes back before PatchFile discards the buffers.
  M.PutPage(RootPage);
  // Read as little-endian, the new pointer is 0x7FFF, page 32767, far beyond the last page.
  PatchFile(F.File, Root, FirstChild, {0xFF, 0x7F, 0, 0});
  EXPECT_TRUE(F.File.VerifyFindsErrors(true));
  EXPECT_TRUE(F.File.Indexes.Rebuild[0]);
  // The second index was not damaged, but its pages are in the same file, which repair empties, so
  // it needs rebuilding too.
  EXPECT_TRUE(F.File.Indexes.Rebuild[1]);
  EXPECT_EQ(M.LastNumber(), 0);
  for (const TKVRIndexHeader& H : M.IndexHeaders()) EXPECT_EQ(H, TKVRIndexHeader{});
}

}  // namespace
}  // namespace kvr::test
