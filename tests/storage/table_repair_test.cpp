// Repair of tables whose files were torn or damaged the way an interrupted commit or a failing disk
// leaves them: one case per kind of damage, each repaired once and then verified clean, and kept
// clean by the inserts, updates and deletes that follow.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/base/kvrstring.h"
#include "engine/storage/kvrblobfile.h"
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
  int64_t SlotOffset(int32_t Number) const { return 16384 + static_cast<int64_t>(Number - 1) * Items->RowsetRowSize(); }
  int64_t BlockOffset(int32_t Number) const { return 4096 + static_cast<int64_t>(Number - 1) * Items->BlobBlockSize(); }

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

  // One repair as REPAIR TABLE runs it; answers whether anything was found.
  bool Repair() {
    Items->StartRepair();
    TKVRTableManager& Manager = *static_cast<TKVRTableManager*>(Database.Managers->Open(Items, ltExclusive));
    bool Found = false;
    const bool Done = Manager.Verify(Found, true, false);
    Close(Database, Items);
    Items->EndRepair();
    EXPECT_TRUE(Done);
    return Found;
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

// One kind of damage, made on Items with rows 1..8 stored.
struct TTornCase {
  const char* What;
  std::function<void(TRepairFixture&)> Damage;
};

std::vector<TTornCase> TornCases() {
  return {
      {"a reused slot whose new BLOB never reached the BLOB file",
       [](TRepairFixture& F) {
         F.RemoveRow(3);
         const std::string Blobs = F.ReadItemsFile(".KVRBlb");
         F.Insert(30, TMaintenanceFixture::MemoOf(30));
         F.WriteItemsFile(".KVRBlb", Blobs);
       }},
      {"a new row whose BLOB blocks never reached the BLOB file",
       [](TRepairFixture& F) {
         const std::string Blobs = F.ReadItemsFile(".KVRBlb");
         F.Insert(9, TMaintenanceFixture::MemoOf(9));
         F.WriteItemsFile(".KVRBlb", Blobs);
       }},
      {"a lengthened BLOB whose new blocks never reached the BLOB file",
       [](TRepairFixture& F) {
         const std::string Blobs = F.ReadItemsFile(".KVRBlb");
         F.UpdateMemo(5, TMaintenanceFixture::MemoOf(5) + TMaintenanceFixture::MemoOf(5));
         F.WriteItemsFile(".KVRBlb", Blobs);
       }},
      {"a BLOB file cut in the middle of a block", [](TRepairFixture& F) { F.CutItemsFile(".KVRBlb", 300); }},
      {"a BLOB free chain that starts at a used block",
       [](TRepairFixture& F) { F.PutInteger(".KVRBlb", NextFreeOffset, F.FirstBlocks.at(5) + 1); }},
      {"a BLOB chain that runs into another row's chain",
       [](TRepairFixture& F) {
         // Row 4's first block goes on to row 5's second block.
         F.PutInteger(".KVRBlb", F.BlockOffset(F.FirstBlocks.at(4)), F.FirstBlocks.at(5) + 1);
       }},
      {"the keys of a deleted row left in the index file",
       [](TRepairFixture& F) {
         const std::string Indexes = F.ReadItemsFile(".KVRIdx");
         F.RemoveRow(3);
         F.WriteItemsFile(".KVRIdx", Indexes);
       }},
      {"the keys of a new row missing from the index file",
       [](TRepairFixture& F) {
         const std::string Indexes = F.ReadItemsFile(".KVRIdx");
         F.Insert(9, TMaintenanceFixture::MemoOf(9));
         F.WriteItemsFile(".KVRIdx", Indexes);
       }},
      {"an index file cut in the middle of a page", [](TRepairFixture& F) { F.CutItemsFile(".KVRIdx", 100); }},
      {"a row file cut in the middle of a slot", [](TRepairFixture& F) { F.CutItemsFile(".KVRTbl", 20); }},
      {"a delete whose slot was written but not the row file header",
       [](TRepairFixture& F) {
         const std::string Before = F.ReadItemsFile(".KVRTbl");
         F.RemoveRow(3);
         std::string After = F.ReadItemsFile(".KVRTbl");
         After.replace(0, 1024, Before.substr(0, 1024));
         F.WriteItemsFile(".KVRTbl", After);
       }},
      {"a delete whose row file header was written but not the slot",
       [](TRepairFixture& F) {
         const std::string Before = F.ReadItemsFile(".KVRTbl");
         F.RemoveRow(3);
         std::string After = F.ReadItemsFile(".KVRTbl");
         const auto At = static_cast<size_t>(F.SlotOffset(3));
         const auto Size = static_cast<size_t>(F.Items->RowsetRowSize());
         After.replace(At, Size, Before.substr(At, Size));
         F.WriteItemsFile(".KVRTbl", After);
       }},
      {"a row free chain that starts at a live slot",
       [](TRepairFixture& F) { F.PutInteger(".KVRTbl", NextFreeOffset, 4); }},
      {"a row free chain that goes on to a live slot",
       [](TRepairFixture& F) {
         F.RemoveRow(3);
         F.PutInteger(".KVRTbl", F.SlotOffset(3), 6);
       }},
      {"a row free chain that loops",
       [](TRepairFixture& F) {
         F.RemoveRow(3);
         F.RemoveRow(6);
         F.PutInteger(".KVRTbl", F.SlotOffset(3), 6);
       }},
      {"an index free chain that starts at a used page",
       [](TRepairFixture& F) { F.PutInteger(".KVRIdx", NextFreeOffset, 1); }},
      {"a row file header past the slots",
       [](TRepairFixture& F) { F.PutInteger(".KVRTbl", NextNumberOffset, 12); }},
      {"a row file left marked as being written", [](TRepairFixture& F) { F.PutByte(".KVRTbl", WritingOffset, 1); }},
      {"an index file left marked as being written", [](TRepairFixture& F) { F.PutByte(".KVRIdx", WritingOffset, 1); }},
      {"a BLOB file left marked as being written", [](TRepairFixture& F) { F.PutByte(".KVRBlb", WritingOffset, 1); }},
  };
}

TEST(TableRepairTest, EachTornTableIsCleanAfterOneRepairAndStaysClean) {
  for (const TTornCase& Case : TornCases()) {
    SCOPED_TRACE(Case.What);
    TRepairFixture F;
    F.MakeItems();
    F.StoreItems(8);
    Case.Damage(F);
    F.Database.Messages.clear();
    F.Repair();
    const std::string RepairLines = F.Dump();
    if (!F.ExpectClean("after the repair")) {
      ADD_FAILURE() << "repair said:\n" << RepairLines;
      continue;
    }
    const std::map<int32_t, std::u16string> Repaired = F.Memos();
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

}  // namespace
}  // namespace kvr::test
