// A table with a primary key, a plain index, a text index, a short text and a BLOB that spans
// several blocks, for the verification, optimization and alteration tests: rows stored the way a
// row change stores them, damage applied to one stored row, and the folder's files and the
// session's lines read back.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/base/kvrsqltext.h"
#include "engine/base/kvrstring.h"
#include "engine/storage/kvrindexnav.h"
#include "engine/storage/kvrrowfile.h"
#include "tests/storage/table_manager_fixtures.h"

namespace kvr::test {

struct TMaintenanceFixture : TTableManagerFixture {
  // Items (Code, Name VARCHAR(10), Amount, Text, Memo) with PK (Code), ByAmount (Amount) and the
  // text index Words (Text), numbered 0, 1, 2.
  void MakeItems() {
    Items = NewTable(u"Items", 1);
    Code = AddColumn(Items, u"Code", dtInteger);
    Name = AddColumn(Items, u"Name", dtCharacter, 10);
    Amount = AddColumn(Items, u"Amount", dtInteger);
    Text = AddColumn(Items, u"Text", dtCharacter, 60);
    Memo = AddColumn(Items, u"Memo", dtLargeObject);
    Memo->SetSubType(subCLOB);
    Seq = AddColumn(Items, u"Seq", dtInteger);
    Seq->SetIdentity(true);
    Seq->SetDefaultIdentity(true);
    AddIndex(Items, u"PK", itPrimaryKey, {Code});
    AddIndex(Items, u"ByAmount", itIndex, {Amount});
    AddIndex(Items, u"Words", itTextIndex, {Text});
  }

  static std::u16string NameOf(int32_t I) { return (u"name" + IntegerToStr(I) + u"-abcdefgh").substr(0, 10); }
  // Long enough for a chain of several BLOB blocks.
  static std::u16string MemoOf(int32_t I) {
    std::u16string Result;
    while (Result.size() < 1500) Result += u"memo" + IntegerToStr(I) + u" ";
    return Result;
  }

  // Rows I = 1..Count in row order (RowID I, Seq 100 + I), Code I and Amount I * 10 unless CodeOf
  // and AmountOf say otherwise.
  void StoreItems(int32_t Count, const std::function<int32_t(int32_t)>& AmountOf = nullptr,
                  const std::function<int32_t(int32_t)>& CodeOf = nullptr) {
    TKVRTableManager& Manager = Open(Database, Items);
    Manager.BeginBatchUpdate();
    for (int32_t I = 1; I <= Count; ++I) {
      const int32_t Number = StoreRow(Manager, [&](TKVRRowValues& Values) {
        Values.Items(Code->Position())->SetAsInteger(CodeOf ? CodeOf(I) : I);
        Values.Items(Seq->Position())->SetAsInteger(100 + I);
        Values.Items(Name->Position())->SetAsString(NameOf(I));
        Values.Items(Amount->Position())->SetAsInteger(AmountOf ? AmountOf(I) : I * 10);
        Values.Items(Text->Position())->SetAsString(u"alpha beta w" + IntegerToStr(I));
        if (StoreMemo) Values.Items(Memo->Position())->SetAsString(MemoOf(I));
      });
      if (!StoreMemo) continue;
      ASSERT_TRUE(Manager.GotoRow(Number));
      TKVRRowValue* Stored = Manager.RowsetNavigator().RowValues().Items(Memo->Position());
      FirstBlocks[I] = Stored->BlobBlockNumber();
      BlobSizes[I] = Stored->BlobSize();
    }
    Manager.EndBatchUpdate();
    Manager.Flush();
    Close(Database, Items);
  }

  // Change applied to the stored row Number (held from the cache), the files written.
  void Damage(int32_t Number, const std::function<void(TKVRTableManager&, TKVRRowsetRow&)>& Change) {
    TKVRTableManager& Manager = Open(Database, Items);
    Manager.StartWriting();
    TKVRRowsetRow* Row = Manager.GetRow(Number, 0);
    ASSERT_NE(Row, nullptr);
    Change(Manager, *Row);
    Row->SetModified(true);
    Manager.PutRow(Row);
    Manager.Flush();
    Close(Database, Items);
  }

  // Deletes stored row Number the way a row delete does: keys and words first, then the slot.
  void RemoveRow(int32_t Number) {
    TKVRTableManager& Manager = Open(Database, Items);
    Manager.StartWriting();
    ASSERT_TRUE(Manager.GotoRow(Number));
    std::unique_ptr<TKVRRowsetRow> Row = Manager.CreateNewRow();
    Row->Assign(Manager.RowsetNavigator().Row());
    std::unique_ptr<TKVRRowsetRowValues> Values = Manager.CreateRowValues();
    Values->SetRow(Row.get());
    for (int32_t I = 0; I < Items->Indexes().Count(); ++I) {
      if (Items->Indexes().GetIndex(I)->IndexType() == itTextIndex)
        Manager.DeleteWords(*Values, Number, I);
      else
        Manager.DeleteKey(*Values, Number, I);
    }
    int32_t Counter = 0;
    Manager.RowsetNavigator().Delete(Number, Counter);
    Manager.Flush();
    Close(Database, Items);
  }

  // The working copy a maintenance step writes into: Items' definition (IDs included) as a table in
  // maintenance with files of its own name, opened exclusively by a manager of its own. Change
  // alters the definition before the files are made.
  struct TWorkingCopy {
    std::unique_ptr<TKVRBaseTable> Table;
    std::unique_ptr<TKVRTableManager> Manager;
  };
  TWorkingCopy MakeWorkingCopy(const std::function<void(TKVRBaseTable&)>& Change = nullptr) {
    TWorkingCopy Result;
    Result.Table = std::make_unique<TKVRBaseTable>(&Config, nullptr, &Catalog);
    Result.Table->Assign(*Items, true);
    Result.Table->SetInternalName(u"ItemsWork");
    Result.Table->SetMaintenance(true);
    Result.Table->SetLockSlot(9);
    if (Change) Change(*Result.Table);
    Result.Manager = std::make_unique<TKVRTableManager>(&Database, Result.Table.get());
    Result.Manager->LockObject(ltExclusive);
    Result.Manager->Open(false);
    return Result;
  }
  static void CloseWorkingCopy(TWorkingCopy& Copy) {
    Copy.Manager->ForceClose();
    Copy.Manager->UnlockObject(ltExclusive);
  }

  // The files of Items alone.
  std::map<std::string, std::string> ItemsFiles() const {
    std::map<std::string, std::string> Result;
    for (auto& [File, Bytes] : Snapshot())
      if (File.starts_with("Items.")) Result[File] = Bytes;
    return Result;
  }

  // The stored character count of a VARCHAR slot.
  static void SetTextCount(TKVRRowsetRow& Row, TKVRColumn& Column, int32_t Count) {
    uint8_t* Slot = Row.BufferStream().Memory() + Column.RowOffset();
    Slot[1] = static_cast<uint8_t>(Count & 0xFF);
    Slot[2] = static_cast<uint8_t>(Count >> 8);
  }
  // The BLOB slot's block number and size; -1 keeps a field.
  void SetBlobFields(TKVRRowsetRow& Row, int32_t Block, int32_t Size) const {
    uint8_t* Slot = Row.BufferStream().Memory() + Memo->RowOffset();
    auto Put = [](uint8_t* At, int32_t Value) {
      for (int32_t I = 0; I < 4; ++I) At[I] = static_cast<uint8_t>(static_cast<uint32_t>(Value) >> (8 * I));
    };
    if (Block >= 0) Put(Slot + 1, Block);
    if (Size >= 0) Put(Slot + 5, Size);
  }

  // The Memo text of the manager's current row.
  std::u16string MemoText(TKVRTableManager& Manager) const {
    return Manager.RowsetNavigator().RowValues().Items(Memo->Position())->AsString();
  }

  // Every live row's key (or words) is in every index.
  void ExpectIndexed(TKVRTableManager& Manager) const {
    for (int32_t Index = 0; Index < Manager.Table().Indexes().Count(); ++Index) {
      const bool TextIndex = Manager.Table().Indexes().GetIndex(Index)->IndexType() == itTextIndex;
      for (int32_t Number = 1; Number <= Manager.PhysicalRowCount(); ++Number) {
        ASSERT_TRUE(Manager.GotoRow(Number));
        if (Manager.RowsetNavigator().Row().Status() == rsDeleted) continue;
        TKVRRowValues& Values = Manager.RowsetNavigator().RowValues();
        EXPECT_TRUE(TextIndex ? Manager.VerifyWords(Values, Number, Index) : Manager.VerifyKey(Values, Number, Index))
            << "row " << Number << " index " << Index;
      }
    }
  }

  // The folder's table files with their bytes.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> Result;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder.Path())) {
      const std::string File = Entry.path().filename().string();
      if (!Entry.is_regular_file() || File == "Data.KVRLck") continue;
      std::ifstream In(Entry.path(), std::ios::binary);
      Result[File] = std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
    }
    return Result;
  }

  // Session lines (status and log) that start with Text.
  int32_t Count(std::u16string_view Text) const {
    int32_t Result = 0;
    for (const std::u16string& Line : Database.Messages)
      if (Line.starts_with(Text)) ++Result;
    return Result;
  }
  bool Logged(std::u16string_view Text) const { return Count(Text) > 0; }
  std::string Dump() const {
    std::string Result;
    for (const std::u16string& Line : Database.Messages) Result += Utf16ToUtf8(Line) + "\n";
    return Result;
  }

  static constexpr int32_t PK = 0;
  static constexpr int32_t ByAmount = 1;
  static constexpr int32_t Words = 2;
  TKVRBaseTable* Items = nullptr;
  TKVRCatalogColumn* Code = nullptr;
  TKVRCatalogColumn* Name = nullptr;
  TKVRCatalogColumn* Amount = nullptr;
  TKVRCatalogColumn* Text = nullptr;
  TKVRCatalogColumn* Memo = nullptr;
  TKVRCatalogColumn* Seq = nullptr;
  bool StoreMemo = true;
  std::map<int32_t, int32_t> FirstBlocks;
  std::map<int32_t, int32_t> BlobSizes;
  TScratchFolder Folder;
  TTestTableDatabase Database{Folder};
};

}  // namespace kvr::test
