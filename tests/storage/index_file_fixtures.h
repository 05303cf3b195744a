// A table's index file for the index page, file, navigator and tree tests: indexes defined over a
// small column list, the index file of an in-memory table, and helpers that fill and read indexes.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/storage/kvrindexfile.h"
#include "engine/storage/kvrindexnav.h"
#include "engine/storage/kvrindexpage.h"
#include "tests/storage/index_fixtures.h"
#include "tests/storage/storage_fixtures.h"

namespace kvr::test {

struct TTestIndexSpec {
  std::vector<TTestColumnType> Types;
  std::vector<TTestIndexColumn> Keys;
  bool Unique = false;
  int32_t IndexType = itIndex;
  std::u16string Name = u"IX";
  int32_t TextWordLength = 30;
};

// The table's indexes as the index file sees them.
class TTestIndexTable : public TKVRIndexFileTable {
 public:
  explicit TTestIndexTable(int32_t CharacterSet = csAnsi) : FCharacterSet(CharacterSet) {}

  TTestIndex& Add(const TTestIndexSpec& Spec) {
    Indexes.push_back(std::make_unique<TTestIndex>(FCharacterSet, Spec.Types, Spec.Keys, Spec.Unique, Spec.IndexType,
                                                   Spec.TextWordLength));
    Indexes.back()->Index->SetName(Spec.Name);
    Rebuild.push_back(false);
    return *Indexes.back();
  }
  void Remove(int32_t Number) {
    Indexes.erase(Indexes.begin() + Number);
    Rebuild.erase(Rebuild.begin() + Number);
  }

  int32_t IndexPageSize() override { return PageSize; }
  int64_t MaxIndexBufferSize() override { return MaxBufferBytes; }
  std::u16string IndexExtension() override { return u".KVRIdx"; }
  int32_t IndexCount() override { return ExtraCount >= 0 ? ExtraCount : static_cast<int32_t>(Indexes.size()); }
  const TKVRIndexKeyDef& IndexKeyDef(int32_t IndexNumber) override {
    return *Indexes.at(static_cast<size_t>(IndexNumber < static_cast<int32_t>(Indexes.size()) ? IndexNumber : 0))->Def;
  }
  std::u16string IndexTypeName(int32_t) override { return u"index"; }
  void SetRequiresRebuild(int32_t IndexNumber, bool Value) override {
    if (IndexNumber < static_cast<int32_t>(Rebuild.size())) Rebuild[static_cast<size_t>(IndexNumber)] = Value;
  }
  int32_t RowFileLastNumber() override { return RowLastNumber; }

  std::vector<std::unique_ptr<TTestIndex>> Indexes;
  std::vector<bool> Rebuild;
  int32_t PageSize = 1024;
  int64_t MaxBufferBytes = 1 << 20;
  int32_t RowLastNumber = 1000000;
  // Pretends to list this many indexes (header-room tests); -1: the real ones.
  int32_t ExtraCount = -1;

 private:
  int32_t FCharacterSet;
};

// One session's index file of a table held in memory.
struct TIndexFile {
  explicit TIndexFile(int32_t CharacterSet = csAnsi)
      : Table(CharacterSet), Indexes(CharacterSet), Owner(Table, Files), Manager(Owner, Indexes) {
    Owner.SessionCharacterSet = CharacterSet;
    Owner.Files.push_back(&Manager);
  }
  void Open() { Manager.CreateAndOpen(); }
  // A change as the table manager makes it: refresh, change, write.
  template <class F>
  void Change(F Action) {
    Manager.StartWriting();
    Owner.Changing = true;
    try {
      Action();
    } catch (...) {
      Owner.Changing = false;
      Manager.CancelChanges();
      throw;
    }
    Manager.WriteChanges(false);
    Owner.Changing = false;
  }
  // Structural verification: whether it found errors, with the messages logged.
  bool VerifyFindsErrors(bool Repair = false) {
    bool Found = false;
    Owner.Messages.clear();
    Manager.Verify(Found, Repair);
    return Found;
  }

  TTestTable Table;
  TTestIndexTable Indexes;
  TTestFileManager Files;
  TTestOwner Owner;
  TKVRIndexManager Manager;
};

// Key values of index Def with an integer per column (INT32_MIN: NULL) and RowID.
inline std::unique_ptr<TKVRContainedIndexKeyValues> IntKey(const TKVRIndexKeyDef& Def, std::vector<int32_t> Values,
                                                            int32_t RowID = 0) {
  auto Key = std::make_unique<TKVRContainedIndexKeyValues>(Def.CharacterSet(), Def);
  for (size_t I = 0; I < Values.size(); ++I) {
    if (Values[I] == INT32_MIN)
      Key->Items(static_cast<int32_t>(I))->SetNull(true);
    else
      Key->Items(static_cast<int32_t>(I))->SetAsInteger(Values[I]);
  }
  Key->SetCount(static_cast<int32_t>(Values.size()));
  Key->SetRowID(RowID);
  return Key;
}

// The row numbers of a navigator's walk from First to the end (or from Last back).
inline std::vector<int32_t> Scan(TKVRIndexNavigator& Nav, bool Forward) {
  std::vector<int32_t> Rows;
  bool Changes = false;
  bool On = Forward ? Nav.First(Changes) : Nav.Last(Changes);
  while (On) {
    Rows.push_back(Nav.RowNumber());
    On = Forward ? Nav.Next(Changes) : Nav.Prior(Changes);
  }
  return Rows;
}

// Depth of the tree of the manager's selected index: 0 empty, 1 a single leaf.
inline int32_t TreeHeight(TKVRIndexManager& Manager) {
  int32_t Height = 0;
  int32_t Number = Manager.RootNumber();
  while (Number > 0) {
    ++Height;
    TKVRIndexPage* Page = Manager.GetPage(Number);
    Number = 0;
    if (!Page->IsLeaf()) {
      TKVRIndexKey Key(Page->OwnerIndex()->CharacterSet(), *Page->OwnerIndex());
      Key.SetIndexPage(Page);
      Key.First();
      Number = Key.Number();
    }
    Manager.PutPage(Page);
  }
  return Height;
}

}  // namespace kvr::test
