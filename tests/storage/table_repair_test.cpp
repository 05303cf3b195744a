// Repair of tables whose files were torn or damaged the way an interrupted commit or a failing disk
// leaves them: one case per kind of damage, each repaired once and then verified clean, and kept
// clean by the inserts, updates and deletes that follow.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/base/kvrstring.h"
#include "engine/base/kvrerror.h"
#include "engine/storage/kvrblobfile.h"
#include "engine/storage/kvrfinally.h"
#include "engine/storage/kvrindexfile.h"
#include "engine/storage/kvrrowfile.h"
#include "tests/storage/table_maintenance_fixtures.h"

namespace kvr::test {
namespace {

// Common header offsets (kvrtablefile.h).
constexpr int64_t NextFreeOffset = 45;
constexpr int64_t NextNumberOffset = 49;
constexpr int64_t WritingOffset = 53;

struct TRepairFixture : TMaintenanceFixture {
  std::string FilePath(const std::string& Extension) const { return Folder.Path() + "/Items" + Extension; }
  std::string ReadItemsFile(const std::string& Extension) const { return ReadFile(FilePath(Extension)); }
  void WriteItemsFile(const std::string& Extension, const std::string& Bytes) const {
    std::ofstream Out(FilePath(Extension), std::ios::binary | std::ios::trunc);
    Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  }
  void PutInteger(const std::string& Extension, int64_t Offset, int32_t Value) const {
    std::string Bytes = ReadItemsFile(Extension);
    for (int32_t I = 0; I < 4; ++I)
      Bytes[static_cast<size_t>(Offset + I)] = static_cast<char>(static_cast<uint32_t>(Value) >> (8 * I));
    WriteItemsFile(Extension, Bytes);
  }
  void PutByte(const std::string& Extension, int64_t Offset, uint8_t Value) const {
    std::string Bytes = ReadItemsFile(Extension);
    Bytes[static_cast<size_t>(Offset)] = static_cast<char>(Value);
    WriteItemsFile(Extension, Bytes);
  }
  void CutItemsFile(const std::string& Extension, int64_t Bytes) const {
    std::filesystem::resize_file(FilePath(Extension), std::filesystem::file_size(FilePath(Extension)) - Bytes);
  }
  int64_t SlotOffset(int32_t Number) {
    const int32_t Size = Open(Database, Items).RowsetManager()->BufferSize();
    Close(Database, Items);
    return 16384 + static_cast<int64_t>(Number - 1) * Size;
  }
  int64_t BlockOffset(int32_t Number) const { return 4096 + static_cast<int64_t>(Number - 1) * Items->BlobBlockSize(); }

  // A block of zeros (a continuation block of no data) appended to the BLOB file, its next-block
  // number Next (its own number for -1); answers its number.
  int32_t AppendBlock(int32_t Next) const {
    std::string Bytes = ReadItemsFile(".KVRBlb");
    const auto Number = static_cast<int32_t>((Bytes.size() - 4096) / static_cast<size_t>(Items->BlobBlockSize()) + 1);
    Bytes.append(static_cast<size_t>(Items->BlobBlockSize()), '\0');
    WriteItemsFile(".KVRBlb", Bytes);
    PutInteger(".KVRBlb", NextNumberOffset, Number + 1);
    PutInteger(".KVRBlb", BlockOffset(Number), Next < 0 ? Number : Next);
    return Number;
  }

  // A row the way a row change stores it, with a BLOB of its own; answers its row number.
  int32_t Insert(int32_t Code, const std::u16string& MemoValue) {
    TKVRTableManager& Manager = Open(Database, Items);
    const int32_t Number = StoreRow(Manager, [&](TKVRRowValues& Values) {
      Values.Items(this->Code->Position())->SetAsInteger(Code);
      Values.Items(Seq->Position())->SetAsInteger(1000 + Code);
      Values.Items(Name->Position())->SetAsString(NameOf(Code));
      Values.Items(Amount->Position())->SetAsInteger(Code * 10);
      Values.Items(Text->Position())->SetAsString(u"gamma w" + IntegerToStr(Code));
      Values.Items(Memo->Position())->SetAsString(MemoValue);
    });
    Close(Database, Items);
    return Number;
  }
  void UpdateMemo(int32_t Number, const std::u16string& MemoValue) {
    TKVRTableManager& Manager = Open(Database, Items);
    ChangeRow(Manager, Number, [&](TKVRRowValues& Values) { Values.Items(Memo->Position())->SetAsString(MemoValue); });
    Close(Database, Items);
  }

  // One repair as REPAIR TABLE runs it, in Session (the fixture's own by default); answers whether
  // it completed. A failure passes on, the table closed and out of repair.
  bool Repair(TTestTableDatabase* Session = nullptr) {
    TTestTableDatabase& On = Session ? *Session : Database;
    Items->StartRepair();
    TFinally End([&] {
      try {
        Close(On, Items);
      } catch (...) {
        // The failure that stopped the repair is the one that counts.
      }
      Items->EndRepair();
    });
    TKVRTableManager& Manager = *static_cast<TKVRTableManager*>(On.Managers->Open(Items, ltExclusive));
    bool Found = false;
    return Manager.Verify(Found, true, false);
  }
  // Puts the Items files back as Files holds them; other Items files (copies a repair left) go.
  void RestoreItemsFiles(const std::map<std::string, std::string>& Files) const {
    for (const auto& [File, Bytes] : ItemsFiles())
      if (!Files.count(File)) std::filesystem::remove(Folder.Path() + "/" + File);
    for (const auto& [File, Bytes] : Files) {
      std::ofstream Out(Folder.Path() + "/" + File, std::ios::binary | std::ios::trunc);
      Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    }
  }
  // A verification without repair that must find nothing; answers whether it found nothing.
  bool ExpectClean(const char* When) {
    Database.Messages.clear();
    TKVRTableManager& Manager = Open(Database, Items);
    bool Found = false;
    EXPECT_TRUE(Manager.Verify(Found, false, false));
    EXPECT_FALSE(Found) << When << "\n" << Dump();
    ExpectConsistent(Manager);
    Close(Database, Items);
    for (int32_t I = 0; I < Items->Indexes().Count(); ++I) Items->Indexes().GetIndex(I)->SetRequiresRebuild(false);
    return !Found;
  }
  // Every live row reads its BLOB and has its keys; every index holds exactly the live rows.
  void ExpectConsistent(TKVRTableManager& Manager) {
    int32_t Live = 0;
    for (int32_t Number = 1; Number <= Manager.PhysicalRowCount(); ++Number) {
      ASSERT_TRUE(Manager.GotoRow(Number));
      if (Manager.RowsetNavigator().Row().Status() == rsDeleted) continue;
      ++Live;
      EXPECT_NO_THROW(MemoText(Manager)) << "row " << Number;
    }
    EXPECT_EQ(Manager.RowCount(), Live);
    ExpectIndexed(Manager);
    for (const int32_t Index : {PK, ByAmount}) {
      Manager.IndexManager()->SetIndexNumber(Index);
      EXPECT_EQ(Manager.IndexManager()->ExternalKeys(), Live) << "index " << Index;
    }
  }
  // The live rows' memos by code.
  std::map<int32_t, std::u16string> Memos() {
    std::map<int32_t, std::u16string> Result;
    TKVRTableManager& Manager = Open(Database, Items);
    for (int32_t Number = 1; Number <= Manager.PhysicalRowCount(); ++Number) {
      if (!Manager.GotoRow(Number) || Manager.RowsetNavigator().Row().Status() == rsDeleted) continue;
      Result[Manager.RowsetNavigator().RowValues().Items(Code->Position())->AsInteger()] = MemoText(Manager);
    }
    Close(Database, Items);
    return Result;
  }
  // Deletes, inserts (reusing the free slots first) and an update that lengthens a BLOB; answers the
  // codes of the rows changed.
  std::set<int32_t> Churn() {
    const std::map<int32_t, std::u16string> Codes = Memos();
    if (Codes.size() < 3) {
      ADD_FAILURE() << "too few rows left";
      return {};
    }
    const int32_t First = Codes.begin()->first;
    const int32_t Second = std::next(Codes.begin())->first;
    const int32_t Last = std::prev(Codes.end())->first;
    RemoveRowOfCode(First);
    Insert(501, MemoOf(501) + MemoOf(501));
    Insert(502, MemoOf(502));
    RemoveRowOfCode(Second);
    Insert(503, MemoOf(503));
    UpdateMemo(RowOfCode(Last), MemoOf(7) + MemoOf(8) + MemoOf(9));
    return {First, Second, Last};
  }
  int32_t RowOfCode(int32_t Wanted) {
    TKVRTableManager& Manager = Open(Database, Items);
    int32_t Found = 0;
    for (int32_t Number = 1; Number <= Manager.PhysicalRowCount() && Found == 0; ++Number)
      if (Manager.GotoRow(Number) && Manager.RowsetNavigator().Row().Status() != rsDeleted &&
          Manager.RowsetNavigator().RowValues().Items(Code->Position())->AsInteger() == Wanted)
        Found = Number;
    Close(Database, Items);
    return Found;
  }
  void RemoveRowOfCode(int32_t Wanted) { RemoveRow(RowOfCode(Wanted)); }
};

// One kind of damage, made on Items with rows 1..8 stored; the finding a verification reports for it
// (without "- Fixed"); what the repaired rows hold, where that is known; the error a verification
// without repair raises instead of reporting, for a table it cannot read that far.
struct TTornCase {
  const char* What;
  std::function<void(TRepairFixture&)> Damage;
  std::u16string Finding;
  std::function<void(const std::map<int32_t, std::u16string>& Memos)> Mended = nullptr;
  int32_t Refused = 0;
};

std::vector<TTornCase> TornCases() {
  using F = TMaintenanceFixture;
  auto Memo = [](int32_t Code, std::u16string Expected) {
    return [Code, Expected](const std::map<int32_t, std::u16string>& Memos) {
      ASSERT_TRUE(Memos.count(Code)) << "code " << Code;
      EXPECT_TRUE(Memos.at(Code) == Expected) << "code " << Code << ": " << Utf16ToUtf8(Memos.at(Code)).substr(0, 40);
    };
  };
  const std::u16string MemoColumn = u"Verification error for the column Memo in the Items table (";
  const std::u16string BlobFile = u"Items.KVRBlb (";
  const std::u16string IndexFile = u"Items.KVRIdx (";
  const std::u16string RowFile = u"Items.KVRTbl (";
  return {
      {"a reused slot whose new BLOB never reached the BLOB file",
       [](TRepairFixture& R) {
         R.RemoveRow(3);
         const std::string Blobs = R.ReadItemsFile(".KVRBlb");
         R.Insert(30, F::MemoOf(30));
         R.WriteItemsFile(".KVRBlb", Blobs);
       },
       // The chain still holds the deleted row's value: the new row's value is lost, not swapped.
       MemoColumn + u"Invalid BLOB row version in the row 30 (3))", Memo(30, u"")},
      {"a new row whose BLOB blocks never reached the BLOB file",
       [](TRepairFixture& R) {
         const std::string Blobs = R.ReadItemsFile(".KVRBlb");
         R.Insert(9, F::MemoOf(9));
         R.WriteItemsFile(".KVRBlb", Blobs);
       },
       MemoColumn + u"Invalid BLOB block number in the row 9 (", Memo(9, u"")},
      {"a lengthened BLOB whose new blocks never reached the BLOB file",
       [](TRepairFixture& R) {
         const std::string Blobs = R.ReadItemsFile(".KVRBlb");
         R.UpdateMemo(5, F::MemoOf(5) + F::MemoOf(5));
         R.WriteItemsFile(".KVRBlb", Blobs);
       },
       MemoColumn + u"Invalid BLOB size in the row 5 (1500))", Memo(5, F::MemoOf(5))},
      {"a BLOB file cut in the middle of a block", [](TRepairFixture& R) { R.CutItemsFile(".KVRBlb", 300); },
       BlobFile + u"Invalid BLOB block boundary detected)", nullptr, KVR_ERROR_CORRUPT},
      {"a first BLOB block of a negative total size",
       [](TRepairFixture& R) { R.PutInteger(".KVRBlb", R.BlockOffset(R.FirstBlocks.at(5)) + 9, -20); },
       MemoColumn + u"Invalid BLOB size in the row 5 (-20))", Memo(5, u"")},
      {"a BLOB free chain that starts at a used block",
       [](TRepairFixture& R) { R.PutInteger(".KVRBlb", NextFreeOffset, R.FirstBlocks.at(5) + 1); },
       BlobFile + u"Invalid free BLOB block list pointer (", Memo(5, F::MemoOf(5))},
      {"a BLOB chain that runs into a free block",
       [](TRepairFixture& R) {
         // Row 5's last block goes on to a block on the free chain.
         const int32_t Free = R.AppendBlock(0);
         R.PutInteger(".KVRBlb", NextFreeOffset, Free);
         R.PutInteger(".KVRBlb", R.BlockOffset(R.FirstBlocks.at(6) - 1), Free);
       },
       BlobFile + u"Invalid free BLOB block list pointer (", Memo(5, F::MemoOf(5))},
      {"a BLOB free chain that loops",
       [](TRepairFixture& R) { R.PutInteger(".KVRBlb", NextFreeOffset, R.AppendBlock(-1)); },
       BlobFile + u"Recursive next BLOB block pointer ("},
      {"a BLOB chain that runs into another row's chain",
       [](TRepairFixture& R) {
         // Row 4's first block goes on to row 5's second block.
         R.PutInteger(".KVRBlb", R.BlockOffset(R.FirstBlocks.at(4)), R.FirstBlocks.at(5) + 1);
       },
       BlobFile + u"Recursive next BLOB block pointer ("},
      {"a deleted row on a live row's chain",
       [](TRepairFixture& R) {
         R.RemoveRow(2);
         R.Damage(2, [&](TKVRTableManager&, TKVRRowsetRow& Row) { R.SetBlobFields(Row, R.FirstBlocks.at(6), -1); });
       },
       // The live row keeps its value, whatever the order of the rows.
       MemoColumn + u"Invalid BLOB block number in the row 2 (", Memo(6, F::MemoOf(6))},
      {"a BLOB of another version whose total size is also wrong",
       [](TRepairFixture& R) {
         R.PutInteger(".KVRBlb", R.BlockOffset(R.FirstBlocks.at(5)) + 5, 999);
         R.PutInteger(".KVRBlb", R.BlockOffset(R.FirstBlocks.at(5)) + 9, 400);
       },
       MemoColumn + u"Invalid BLOB row version in the row 5 (999))", Memo(5, u"")},
      {"a row file header whose last row ID went back, with a row to renumber",
       [](TRepairFixture& R) {
         // Row 5 repeats row 2's identifier; the header's last identifier is below rows 4 to 8.
         R.PutInteger(".KVRTbl", R.SlotOffset(5) + KVRRowIDOffset, 2);
         R.PutInteger(".KVRTbl", 58, 3);
       },
       RowFile + u"Invalid last row ID (3))", Memo(5, F::MemoOf(5))},
      {"a row file header whose last version went back, with a row to renumber",
       [](TRepairFixture& R) {
         R.PutInteger(".KVRTbl", R.SlotOffset(4) + 5, -1);
         R.PutInteger(".KVRTbl", 62, 2);
       },
       RowFile + u"Invalid last row version (2))"},
      {"a NULL VARCHAR slot whose length lies beyond the column",
       [](TRepairFixture& R) {
         const int64_t At = R.SlotOffset(4) + R.Name->RowOffset();
         R.PutByte(".KVRTbl", At, 0);
         R.PutByte(".KVRTbl", At + 1, 0xE7);
         R.PutByte(".KVRTbl", At + 2, 0x03);
       },
       u"Verification error for the column Name in the Items table (Invalid string column size in the row 4 (999))",
       Memo(4, F::MemoOf(4))},
      {"the keys of a deleted row left in the index file",
       [](TRepairFixture& R) {
         const std::string Indexes = R.ReadItemsFile(".KVRIdx");
         R.RemoveRow(3);
         R.WriteItemsFile(".KVRIdx", Indexes);
       },
       IndexFile + u"Invalid external index page key count (8))"},
      {"the keys of a new row missing from the index file",
       [](TRepairFixture& R) {
         const std::string Indexes = R.ReadItemsFile(".KVRIdx");
         R.Insert(9, F::MemoOf(9));
         R.WriteItemsFile(".KVRIdx", Indexes);
       },
       u"Verification error for the index PK in the Items table (Invalid index key value for row 9 (9))",
       Memo(9, F::MemoOf(9))},
      {"an index holding one row under two keys",
       [](TRepairFixture& R) {
         // The key of an old amount of row 4 beside its key of now.
         TKVRTableManager& Manager = TRepairFixture::Open(R.Database, R.Items);
         Manager.StartWriting();
         ASSERT_TRUE(Manager.GotoRow(4));
         std::unique_ptr<TKVRRowsetRow> Row = Manager.CreateNewRow();
         Row->Assign(Manager.RowsetNavigator().Row());
         std::unique_ptr<TKVRRowsetRowValues> Values = Manager.CreateRowValues();
         Values->SetRow(Row.get());
         Values->Items(R.Amount->Position())->SetAsInteger(45);
         Manager.InsertKey(*Values, 4, F::ByAmount);
         Manager.Flush();
         TRepairFixture::Close(R.Database, R.Items);
       },
       u"key row pointer (4))"},
      {"an index file cut in the middle of a page", [](TRepairFixture& R) { R.CutItemsFile(".KVRIdx", 100); },
       IndexFile + u"Invalid index page boundary detected)"},
      {"a row file cut in the middle of a slot", [](TRepairFixture& R) { R.CutItemsFile(".KVRTbl", 20); },
       RowFile + u"Invalid row boundary detected)", nullptr, KVR_ERROR_CORRUPT},
      {"a delete whose slot was written but not the row file header",
       [](TRepairFixture& R) {
         const std::string Before = R.ReadItemsFile(".KVRTbl");
         R.RemoveRow(3);
         std::string After = R.ReadItemsFile(".KVRTbl");
         After.replace(0, 1024, Before.substr(0, 1024));
         R.WriteItemsFile(".KVRTbl", After);
       },
       RowFile + u"Invalid row count (8))"},
      {"a delete whose row file header was written but not the slot",
       [](TRepairFixture& R) {
         const std::string Before = R.ReadItemsFile(".KVRTbl");
         R.RemoveRow(3);
         std::string After = R.ReadItemsFile(".KVRTbl");
         const auto At = static_cast<size_t>(R.SlotOffset(3));
         const auto Size = static_cast<size_t>(R.SlotOffset(2) - R.SlotOffset(1));
         After.replace(At, Size, Before.substr(At, Size));
         R.WriteItemsFile(".KVRTbl", After);
       },
       // The row is there whole, so it stays, and its keys come back.
       RowFile + u"Invalid next free row pointer (3))", Memo(3, F::MemoOf(3))},
      {"a row free chain that starts at a live slot",
       [](TRepairFixture& R) { R.PutInteger(".KVRTbl", NextFreeOffset, 4); },
       RowFile + u"Invalid next free row pointer (4))", Memo(4, F::MemoOf(4))},
      {"a row free chain that goes on to a live slot",
       [](TRepairFixture& R) {
         R.RemoveRow(3);
         R.PutInteger(".KVRTbl", R.SlotOffset(3), 6);
       },
       RowFile + u"Invalid next free row pointer (6))", Memo(6, F::MemoOf(6))},
      {"a row free chain that loops",
       [](TRepairFixture& R) {
         R.RemoveRow(3);
         R.RemoveRow(6);
         R.PutInteger(".KVRTbl", R.SlotOffset(3), 6);
       },
       RowFile + u"Recursive next row pointer (6))"},
      {"an index free chain that starts at a used page",
       [](TRepairFixture& R) { R.PutInteger(".KVRIdx", NextFreeOffset, 1); },
       u"Invalid recursive root index page pointer (1))"},
      {"a row file header past the slots", [](TRepairFixture& R) { R.PutInteger(".KVRTbl", NextNumberOffset, 12); },
       RowFile + u"Invalid total row count (11))", nullptr, KVR_ERROR_CORRUPT},
      {"a BLOB file that is gone", [](TRepairFixture& R) { std::filesystem::remove(R.FilePath(".KVRBlb")); },
       MemoColumn + u"Invalid BLOB block number in the row 1 (", Memo(1, u"")},
      {"an index file that is gone", [](TRepairFixture& R) { std::filesystem::remove(R.FilePath(".KVRIdx")); },
       u"Invalid index key value for row 1 (1))", Memo(1, F::MemoOf(1))},
      {"a row file left marked as being written", [](TRepairFixture& R) { R.PutByte(".KVRTbl", WritingOffset, 1); },
       RowFile + u"Write interrupted)", nullptr, KVR_ERROR_METADATA},
      {"an index file left marked as being written",
       [](TRepairFixture& R) { R.PutByte(".KVRIdx", WritingOffset, 1); }, IndexFile + u"Write interrupted)", nullptr,
       KVR_ERROR_METADATA},
      {"a BLOB file left marked as being written", [](TRepairFixture& R) { R.PutByte(".KVRBlb", WritingOffset, 1); },
       BlobFile + u"Write interrupted)", nullptr, KVR_ERROR_METADATA},
  };
}

TEST(TableRepairTest, EachTornTableIsCleanAfterOneRepairAndStaysClean) {
  for (const TTornCase& Case : TornCases()) {
    SCOPED_TRACE(Case.What);
    TRepairFixture F;
    F.MakeItems();
    F.StoreItems(8);
    Case.Damage(F);
    // The damage is seen by a verification of its own, and mended by one repair.
    for (const bool Repair : {false, true}) {
      F.Database.Messages.clear();
      if (Repair) {
        EXPECT_TRUE(F.Repair());
      } else {
        bool Found = false;
        if (Case.Refused != 0) {
          try {
            TRepairFixture::Open(F.Database, F.Items).Verify(Found, false, false);
            ADD_FAILURE() << "a verification of a table it cannot read";
          } catch (const EKVRException& E) {
            EXPECT_EQ(E.ErrorCode(), Case.Refused) << E.what();
          }
          TRepairFixture::Close(F.Database, F.Items);
          continue;
        }
        EXPECT_TRUE(TRepairFixture::Open(F.Database, F.Items).Verify(Found, false, false));
        TRepairFixture::Close(F.Database, F.Items);
        EXPECT_TRUE(Found);
        for (int32_t I = 0; I < F.Items->Indexes().Count(); ++I)
          F.Items->Indexes().GetIndex(I)->SetRequiresRebuild(false);
      }
      const std::u16string Fix = Repair ? u" - Fixed" : u" - Not Fixed";
      EXPECT_TRUE(std::any_of(F.Database.Messages.begin(), F.Database.Messages.end(), [&](const std::u16string& Line) {
        return Line.find(Case.Finding) != std::u16string::npos && Line.ends_with(Fix);
      })) << Utf16ToUtf8(Case.Finding + Fix) << "\n" << F.Dump();
    }
    const std::string RepairLines = F.Dump();
    if (!F.ExpectClean("after the repair")) {
      ADD_FAILURE() << "the repair said:\n" << RepairLines;
      continue;
    }
    const std::map<int32_t, std::u16string> Repaired = F.Memos();
    if (Case.Mended) Case.Mended(Repaired);
    const std::set<int32_t> Changed = F.Churn();
    F.ExpectClean("after deletes, inserts and updates");
    // Rows the changes left alone read what the repair left them.
    const std::map<int32_t, std::u16string> After = F.Memos();
    for (const auto& [Code, Memo] : Repaired) {
      if (Changed.count(Code)) continue;
      ASSERT_TRUE(After.count(Code)) << "code " << Code;
      EXPECT_TRUE(After.at(Code) == Memo) << "code " << Code;
    }
  }
}

TEST(TableRepairTest, ARowAnIndexBuildDeletesLeavesNoKeyInTheIndexesBuiltBeforeIt) {
  // Pairs (Code, Amount) with ByAmount built before the primary key on Code; two rows come to share a
  // code, and the index file loses its trees, so the duplicate shows only when the key is built.
  TMaintenanceFixture F;
  TKVRBaseTable* Pairs = F.NewTable(u"Pairs", 4);
  TKVRCatalogColumn* Code = F.AddColumn(Pairs, u"Code", dtInteger);
  TKVRCatalogColumn* Amount = F.AddColumn(Pairs, u"Amount", dtInteger);
  F.AddIndex(Pairs, u"ByAmount", itIndex, {Amount});
  F.AddIndex(Pairs, u"PK", itPrimaryKey, {Code});
  TKVRTableManager& Manager = TMaintenanceFixture::Open(F.Database, Pairs);
  for (int32_t I = 1; I <= 6; ++I)
    StoreRow(Manager, [&](TKVRRowValues& Values) {
      Values.Items(Code->Position())->SetAsInteger(I);
      Values.Items(Amount->Position())->SetAsInteger(I * 10);
    });
  Manager.StartWriting();
  TKVRRowsetRow* Row = Manager.GetRow(4, 0);
  ASSERT_NE(Row, nullptr);
  std::unique_ptr<TKVRRowsetRowValues> Values = Manager.CreateRowValues();
  Values->SetRow(Row);
  Values->Items(Code->Position())->SetAsInteger(2);
  Values->SetRow(nullptr);
  Row->SetModified(true);
  Manager.PutRow(Row);
  Manager.Flush();
  TMaintenanceFixture::Close(F.Database, Pairs);
  {
    // The index file's free chain at page 1, a page of a tree.
    const std::string Path = F.Folder.Path() + "/Pairs.KVRIdx";
    std::fstream File(Path, std::ios::binary | std::ios::in | std::ios::out);
    File.seekp(NextFreeOffset);
    File.put(1).put(0).put(0).put(0);
  }

  auto Verify = [&](bool Repair) {
    if (Repair) Pairs->StartRepair();
    TKVRTableManager& M = *static_cast<TKVRTableManager*>(F.Database.Managers->Open(Pairs, Repair ? ltExclusive : ltShared));
    bool Found = false;
    EXPECT_TRUE(M.Verify(Found, Repair, false));
    if (Repair) {
      EXPECT_TRUE(M.IndexBuildDeletedRows()) << "the key's build deleted a row";
    } else {
      EXPECT_EQ(M.RowCount(), 5);
      for (int32_t I = 0; I < Pairs->Indexes().Count(); ++I) {
        M.IndexManager()->SetIndexNumber(I);
        EXPECT_EQ(M.IndexManager()->ExternalKeys(), 5) << "index " << I;
      }
    }
    TMaintenanceFixture::Close(F.Database, Pairs);
    if (Repair) Pairs->EndRepair();
    return Found;
  };
  EXPECT_TRUE(Verify(true));
  F.Database.Messages.clear();
  EXPECT_FALSE(Verify(false)) << F.Dump();
  // The deleted row's slot is not handed out while its key could still be found.
  TKVRTableManager& Again = TMaintenanceFixture::Open(F.Database, Pairs);
  StoreRow(Again, [&](TKVRRowValues& V) {
    V.Items(Code->Position())->SetAsInteger(7);
    V.Items(Amount->Position())->SetAsInteger(70);
  });
  TMaintenanceFixture::Close(F.Database, Pairs);
  F.Database.Messages.clear();
  bool Found = false;
  EXPECT_TRUE(TMaintenanceFixture::Open(F.Database, Pairs).Verify(Found, false, false));
  TMaintenanceFixture::Close(F.Database, Pairs);
  EXPECT_FALSE(Found) << F.Dump();
}

// Damage whose repair writes every kind of file: rows, BLOBs, a rebuilt index and free chains.
std::vector<TTornCase> CutCases() {
  std::vector<TTornCase> Result;
  for (const TTornCase& Case : TornCases())
    for (const std::string Name :
         {"a reused slot whose new BLOB never reached the BLOB file", "the keys of a deleted row left in the index file",
          "a row free chain that loops", "a BLOB free chain that starts at a used block",
          "a row file cut in the middle of a slot", "a BLOB file cut in the middle of a block"})
      if (Name == Case.What) Result.push_back(Case);
  return Result;
}

// How a repair is cut short before one of its changes reaches the disk.
enum class TCut { Kill, Failure };

TEST(TableRepairTest, ARepairCutShortAnywhereIsFinishedByTheNextRepair) {
  constexpr int KilledExit = 42;
  for (const TTornCase& Case : CutCases()) {
    SCOPED_TRACE(Case.What);
    TRepairFixture F;
    F.MakeItems();
    F.StoreItems(8);
    Case.Damage(F);
    const std::map<std::string, std::string> Damaged = F.ItemsFiles();
    // The changes one whole repair makes, and the rows it leaves.
    int32_t Changes = 0;
    F.Database.Files.OnChange = [&] { ++Changes; };
    ASSERT_TRUE(F.Repair());
    F.Database.Files.OnChange = nullptr;
    const std::map<int32_t, std::u16string> Repaired = F.Memos();
    ASSERT_GT(Changes, 3);
    for (int32_t Cut = 1; Cut <= Changes; ++Cut) {
      for (const TCut How : {TCut::Kill, TCut::Failure}) {
        SCOPED_TRACE((How == TCut::Kill ? "killed before change " : "failing from change ") + std::to_string(Cut) +
                     " of " + std::to_string(Changes));
        F.RestoreItemsFiles(Damaged);
        if (How == TCut::Kill) {
          // Another process of its own session, gone without a word before the change.
          TChildProcess Child([&](TChildProcess&) {
            TTestTableDatabase Session(F.Folder);
            int32_t Left = Cut - 1;
            Session.Files.OnChange = [&] {
              if (Left-- == 0) _exit(KilledExit);
            };
            F.Repair(&Session);
            return 0;
          });
          ASSERT_EQ(Child.Wait(), KilledExit);
        } else {
          int32_t Left = Cut - 1;
          bool Failing = false;
          F.Database.Files.OnChange = [&] {
            if (Failing || Left-- == 0) {
              Failing = true;
              throw EKVRException(KVR_ERROR_FILE_MANAGER, u"The disk is gone");
            }
          };
          EXPECT_ANY_THROW(F.Repair());
          F.Database.Files.OnChange = nullptr;
        }
        ASSERT_TRUE(F.Repair());
        if (!F.ExpectClean("after the second repair")) return;
        EXPECT_TRUE(F.Memos() == Repaired) << "the rows of an uninterrupted repair";
      }
    }
  }
}

}  // namespace
}  // namespace kvr::test
