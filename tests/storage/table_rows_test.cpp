// The table manager's rows, computed column values and indexes over real files: index builds over
// many rows, key and word maintenance on updates, index drops and failed or stopped builds, and the
// identity, default and generated values a row gets before it is stored.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "engine/base/kvrcollate.h"
#include "engine/base/kvrenv.h"
#include "engine/base/kvrstring.h"
#include "engine/base/kvrwords.h"
#include "engine/storage/kvrindexfile.h"
#include "engine/storage/kvrindexkey.h"
#include "engine/storage/kvrindexnav.h"
#include "engine/storage/kvrrowfile.h"
#include "tests/storage/table_manager_fixtures.h"

namespace kvr::test {
namespace {

std::string FileContents(const TScratchFolder& Folder, const std::string& Name) {
  std::ifstream In(Folder.Path() + "/" + Name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

const char16_t* const Words[] = {u"red", u"green", u"blue", u"amber", u"violet", u"black", u"white"};

class TableRowsTest : public ::testing::Test, public TTableManagerFixture {
 protected:
  // Items (Code, Name, Text, Amount), no indexes yet.
  void MakeItems() {
    Items = NewTable(u"Items", 2);
    Code = AddColumn(Items, u"Code", dtInteger);
    Name = AddColumn(Items, u"Name", dtCharacter, 20);
    Text = AddColumn(Items, u"Text", dtCharacter, 60);
    Amount = AddColumn(Items, u"Amount", dtInteger);
  }
  static std::u16string TextOf(int32_t I) {
    return std::u16string(Words[I % 7]) + u" " + Words[(I / 7) % 7] + u" w" + IntegerToStr(I % 100);
  }
  int32_t StoreItem(TKVRTableManager& Manager, int32_t I) {
    return StoreRow(Manager, [&](TKVRRowValues& Values) {
      Values.Items(Code->Position())->SetAsInteger(I);
      Values.Items(Name->Position())->SetAsString(u"n" + IntegerToStr(I % 50));
      Values.Items(Text->Position())->SetAsString(TextOf(I));
      Values.Items(Amount->Position())->SetAsInteger(I * 10);
    });
  }
  void StoreItems(TKVRTableManager& Manager, int32_t Count) {
    Manager.BeginBatchUpdate();
    for (int32_t I = 1; I <= Count; ++I) StoreItem(Manager, I);
    Manager.EndBatchUpdate();
  }
  // Every live row's key (or words) is in the index.
  static void ExpectIndexed(TKVRTableManager& Manager, int32_t IndexNumber) {
    const bool TextIndex = Manager.Table().Indexes().GetIndex(IndexNumber)->IndexType() == itTextIndex;
    for (int32_t Number = 1; Number <= Manager.PhysicalRowCount(); ++Number) {
      ASSERT_TRUE(Manager.GotoRow(Number));
      if (Manager.RowsetNavigator().Row().Status() == rsDeleted) continue;
      TKVRRowValues& Values = Manager.RowsetNavigator().RowValues();
      ASSERT_TRUE(TextIndex ? Manager.VerifyWords(Values, Number, IndexNumber)
                            : Manager.VerifyKey(Values, Number, IndexNumber))
          << "row " << Number << " index " << IndexNumber;
    }
  }
  // Whether the text index holds Word for any row.
  static bool HasWord(TKVRTableManager& Manager, int32_t IndexNumber, const std::u16string& Word) {
    TKVRContainedIndexKeyValues Key(csAnsi, Manager.IndexNavigators(IndexNumber)->Index());
    Key.SetCount(1);
    Key.Items(0)->SetAsString(Word);
    bool Changes = false;
    return Manager.IndexNavigators(IndexNumber)->Search(Key, 0, false, Changes) == 0;
  }

  TKVRBaseTable* Items = nullptr;
  TKVRCatalogColumn* Code = nullptr;
  TKVRCatalogColumn* Name = nullptr;
  TKVRCatalogColumn* Text = nullptr;
  TKVRCatalogColumn* Amount = nullptr;
  TScratchFolder Folder;
  TTestTableDatabase Database{Folder};
};

TEST_F(TableRowsTest, IndexesBuiltOverManyRowsHoldEveryRow) {
  MakeItems();
  TKVRTableManager& Manager = Open(Database, Items);
  StoreItems(Manager, 10000);
  struct TCase {
    const char16_t* IndexName;
    int32_t IndexType;
    TKVRCatalogColumn* Column;
  };
  const TCase Cases[] = {{u"ByName", itIndex, Name}, {u"ByCode", itPrimaryKey, Code}, {u"Words", itTextIndex, Text}};
  for (const TCase& Case : Cases) {
    AddIndex(Items, Case.IndexName, Case.IndexType, {Case.Column});
    const int32_t Number = Items->Indexes().Count() - 1;
    ASSERT_TRUE(Manager.CreateIndex(Number, false)) << Utf16ToUtf8(Case.IndexName);
    Manager.Flush();
    Manager.DropIndexFileBackupCopy();
    ASSERT_NE(Manager.IndexNavigators(Number), nullptr);
    if (Case.IndexType != itTextIndex) {
      EXPECT_EQ(Manager.IndexNavigators(Number)->RowCount(), 10000);
    }
  }
  for (int32_t I = 0; I < 3; ++I) ExpectIndexed(Manager, I);
  EXPECT_FALSE(Manager.IndexBuildDeletedRows());
  EXPECT_EQ(Database.ProgressDepth, 0);

  // A lookup by the primary key finds the row; a missing key finds none.
  TKVRRowValues& Current = Manager.RowsetNavigator().RowValues();
  ASSERT_TRUE(Manager.GotoRow(1234));
  std::unique_ptr<TKVRRowsetRow> Found = Manager.CreateNewRow();
  EXPECT_TRUE(Manager.FindRowByKey(*Found, Current, 1, true));
  EXPECT_EQ(Found->Number(), 1234);
  std::unique_ptr<TKVRRowsetRow> Probe = Manager.CreateNewRow();
  std::unique_ptr<TKVRRowsetRowValues> Missing = Manager.CreateRowValues();
  Missing->SetRow(Probe.get());
  Missing->Clear();
  Missing->Items(Code->Position())->SetAsInteger(20000);
  EXPECT_FALSE(Manager.FindRowByKey(*Found, *Missing, 1, false));
  Close(Database, Items);
}

TEST_F(TableRowsTest, UpdatesTouchOnlyIndexesAndWordsThatChanged) {
  MakeItems();
  AddIndex(Items, u"ByName", itIndex, {Name});
  AddIndex(Items, u"Words", itTextIndex, {Text});
  TKVRTableManager& Manager = Open(Database, Items);
  StoreItems(Manager, 20);
  const int32_t Row = 5;

  // Amount belongs to no index: the index file is not written at all.
  const int32_t IndexCounter = Manager.IndexManager()->UpdateCounter();
  const int32_t RowCounter = Manager.RowsetManager()->UpdateCounter();
  ChangeRow(Manager, Row, [&](TKVRRowValues& Values) { Values.Items(Amount->Position())->SetAsInteger(1); });
  EXPECT_EQ(Manager.IndexManager()->UpdateCounter(), IndexCounter);
  EXPECT_NE(Manager.RowsetManager()->UpdateCounter(), RowCounter);
  // Assigning a key column its own value is no change either.
  ChangeRow(Manager, Row, [&](TKVRRowValues& Values) {
    Values.Items(Name->Position())->SetAsString(Values.Items(Name->Position())->AsString());
  });
  EXPECT_EQ(Manager.IndexManager()->UpdateCounter(), IndexCounter);

  // A new text: vanished words leave the index, new ones arrive, kept ones stay.
  ChangeRow(Manager, Row, [&](TKVRRowValues& Values) { Values.Items(Text->Position())->SetAsString(u"amber zinc"); });
  EXPECT_NE(Manager.IndexManager()->UpdateCounter(), IndexCounter);
  EXPECT_TRUE(HasWord(Manager, 1, u"zinc"));
  EXPECT_FALSE(HasWord(Manager, 1, u"w5")) << "only row 5 had it";
  EXPECT_TRUE(HasWord(Manager, 1, u"amber"));
  ChangeRow(Manager, Row, [&](TKVRRowValues& Values) { Values.Items(Name->Position())->SetAsString(u"zz"); });
  ExpectIndexed(Manager, 0);
  ExpectIndexed(Manager, 1);
  Close(Database, Items);
}

TEST_F(TableRowsTest, RowWithATextFilterTypeNamingNoFilterKeepsItsWords) {
  MakeItems();
  TKVRCatalogColumn* Filter = AddColumn(Items, u"Filter", dtCharacter, 10);
  TKVRCatalogIndex* Index = AddIndex(Items, u"Words", itTextIndex, {Text});
  Index->SetTextFilterTypeColumn(Filter);
  TKVRTableManager& Manager = Open(Database, Items);
  StoreRow(Manager, [&](TKVRRowValues& Values) {
    Values.Items(Text->Position())->SetAsString(u"quiet words");
    Values.Items(Filter->Position())->SetAsString(u"none");
  });
  ASSERT_TRUE(Manager.GotoRow(1));
  std::unique_ptr<TKVRWordList> List = Manager.BuildWordList(Manager.RowsetNavigator().RowValues(), 0);
  EXPECT_EQ(List->ConvertToString(u","), u"quiet,words");
  EXPECT_TRUE(HasWord(Manager, 0, u"quiet"));
  Close(Database, Items);
}

TEST_F(TableRowsTest, DroppingLastAndMiddleIndexesRenumbersNavigators) {
  MakeItems();
  AddIndex(Items, u"A", itIndex, {Name});
  AddIndex(Items, u"B", itIndex, {Amount});
  AddIndex(Items, u"C", itIndex, {Code});
  AddIndex(Items, u"D", itIndex, {Text});
  TKVRTableManager& Manager = Open(Database, Items);
  StoreItems(Manager, 30);
  for (int32_t Drop : {3, 1}) {
    ASSERT_TRUE(Manager.DropIndex(Drop, true));
    Manager.Flush();
    Manager.DropIndexFileBackupCopy();
    TKVRConfigObject* Gone = Items->Indexes().Objects(Drop);
    Items->Indexes().Delete(Drop);
    delete Gone;
    ASSERT_EQ(Manager.IndexNavigatorCount(), Items->Indexes().Count());
    for (int32_t I = 0; I < Manager.IndexNavigatorCount(); ++I) {
      EXPECT_EQ(Manager.IndexNavigators(I)->IndexNumber(), I);
      EXPECT_EQ(Manager.IndexNavigators(I)->RowCount(), 30);
      ExpectIndexed(Manager, I);
    }
  }
  // The remaining indexes are A (Name) and C (Code): a new row reaches both.
  StoreItem(Manager, 31);
  EXPECT_EQ(Manager.IndexNavigators(1)->RowCount(), 31);
  ExpectIndexed(Manager, 1);
  Close(Database, Items);
}

TEST_F(TableRowsTest, StoppedOrFailedBuildLeavesTheIndexFileAsItWas) {
  MakeItems();
  AddIndex(Items, u"ByName", itIndex, {Name});
  TKVRTableManager& Manager = Open(Database, Items);
  StoreItems(Manager, 200);
  Manager.Flush();
  const std::string Before = FileContents(Folder, "Items.KVRIdx");

  // Stopped by the progress check.
  AddIndex(Items, u"ByCode", itIndex, {Code});
  Database.Progress.clear();
  Database.StopAfter = 5;
  EXPECT_FALSE(Manager.CreateIndex(1, false));
  Database.StopAfter = -1;
  EXPECT_EQ(Manager.IndexNavigators(1), nullptr);
  EXPECT_EQ(FileContents(Folder, "Items.KVRIdx"), Before);
  EXPECT_FALSE(std::filesystem::exists(Folder.Path() + "/Items.KVRIdx.Old"));
  EXPECT_EQ(Database.ProgressDepth, 0);

  // Failing: a primary key over duplicate names.
  TKVRConfigObject* Stopped = Items->Indexes().Objects(1);
  Items->Indexes().Delete(1);
  delete Stopped;
  AddIndex(Items, u"PK", itPrimaryKey, {Name});
  int32_t Code601 = 0;
  try {
    Manager.CreateIndex(1, false);
  } catch (const EKVRException& E) {
    Code601 = E.ErrorCode();
  }
  EXPECT_EQ(Code601, 601);
  EXPECT_EQ(Manager.IndexNavigators(1), nullptr);
  EXPECT_EQ(FileContents(Folder, "Items.KVRIdx"), Before);
  EXPECT_EQ(Database.ProgressDepth, 0);
  EXPECT_EQ(Manager.RowCount(), 200) << "a failing build deletes nothing";
  ExpectIndexed(Manager, 0);

  // An empty index reads no row.
  Database.Progress.clear();
  TKVRConfigObject* Failed = Items->Indexes().Objects(1);
  Items->Indexes().Delete(1);
  delete Failed;
  AddIndex(Items, u"Empty", itIndex, {Amount});
  const int64_t Reads = Manager.RowsetManager()->Reads();
  EXPECT_TRUE(Manager.CreateIndex(1, true));
  Manager.Flush();
  Manager.DropIndexFileBackupCopy();
  EXPECT_EQ(Manager.RowsetManager()->Reads(), Reads);
  EXPECT_TRUE(Database.Progress.empty());
  Close(Database, Items);
}

TEST_F(TableRowsTest, AlteringToAPrimaryKeyCanRemoveLaterDuplicates) {
  MakeItems();
  AddIndex(Items, u"ByName", itIndex, {Name});
  AddIndex(Items, u"Words", itTextIndex, {Text});
  TKVRTableManager& Manager = Open(Database, Items);
  StoreItems(Manager, 120);

  // Words shared by many rows are no duplicates: a text index never deletes rows.
  Manager.BeginAlterIndex(1);
  EXPECT_EQ(Manager.IndexNavigators(1), nullptr);
  ASSERT_TRUE(Manager.EndAlterIndex(1, true));
  Manager.Flush();
  Manager.DropIndexFileBackupCopy();
  EXPECT_FALSE(Manager.IndexBuildDeletedRows());
  ExpectIndexed(Manager, 1);

  Manager.BeginAlterIndex(0);
  Items->Indexes().GetIndex(0)->SetIndexType(itPrimaryKey);
  ASSERT_TRUE(Manager.EndAlterIndex(0, true));
  Manager.Flush();
  Manager.DropIndexFileBackupCopy();
  EXPECT_TRUE(Manager.IndexBuildDeletedRows());
  // Names repeat every 50 rows: rows 1..50 keep theirs, every later one is marked deleted.
  for (int32_t Number = 1; Number <= 120; ++Number) {
    std::unique_ptr<TKVRRowsetRow> Row = Manager.CreateNewRow();
    ASSERT_TRUE(Manager.CopyRow(Number, *Row));
    EXPECT_EQ(Row->Status(), Number <= 50 ? rsLive : rsDeleted) << Number;
  }
  EXPECT_EQ(Manager.IndexNavigators(0)->RowCount(), 50);
  ExpectIndexed(Manager, 0);
  std::unique_ptr<TKVRRowsetRow> Row = Manager.CreateNewRow();
  EXPECT_FALSE(Manager.CopyRow(121, *Row)) << "past the last row";
  Close(Database, Items);
}

TEST_F(TableRowsTest, IdentityValuesAlwaysOrByDefault) {
  Items = NewTable(u"Items", 2);
  TKVRCatalogColumn* Always = AddColumn(Items, u"Always", dtInteger);
  Always->SetIdentity(true);
  TKVRCatalogColumn* ByDefault = AddColumn(Items, u"ByDefault", dtInteger);
  ByDefault->SetIdentity(true);
  ByDefault->SetDefaultIdentity(true);
  Items->Columns().BuildRowLayout();
  TKVRTableManager& Manager = Open(Database, Items);
  std::unique_ptr<TKVRRowsetRow> Row = Manager.CreateNewRow();
  std::unique_ptr<TKVRRowsetRowValues> Values = Manager.CreateRowValues();
  Values->SetRow(Row.get());

  struct TCase {
    bool SupplyBoth;
    int32_t Always, ByDefault;
  };
  const TCase Cases[] = {{false, 1, 1}, {true, 2, 77}, {false, 3, 2}};
  for (const TCase& Case : Cases) {
    Values->Clear();
    if (Case.SupplyBoth) {
      Values->Items(Always->Position())->SetAsInteger(500);
      Values->Items(ByDefault->Position())->SetAsInteger(77);
    }
    Manager.AssignIdentityValues(*Values);
    EXPECT_EQ(Values->Items(Always->Position())->AsInteger(), Case.Always);
    EXPECT_EQ(Values->Items(ByDefault->Position())->AsInteger(), Case.ByDefault);
    EXPECT_EQ(Always->LastValue(), Case.Always);
  }
  Close(Database, Items);
}

// The row file raises an identity column's last value to what a stored row holds; which columns
// are identities is worked out once, and worked out again when a column becomes or stops being one.
TEST_F(TableRowsTest, StoredRowsRaiseTheLastValueOfTheColumnsThatAreIdentitiesNow) {
  Items = NewTable(u"Items", 2);
  TKVRCatalogColumn* Seq = AddColumn(Items, u"Seq", dtInteger);
  Items->Columns().BuildRowLayout();
  TKVRTableManager& Manager = Open(Database, Items);
  std::unique_ptr<TKVRRowsetRow> Row = Manager.CreateNewRow();
  std::unique_ptr<TKVRRowsetRowValues> Values = Manager.CreateRowValues();
  Values->SetRow(Row.get());
  struct TCase {
    bool Identity;
    int32_t Stored, Last;
  };
  const TCase Cases[] = {{false, 50, 0}, {true, 70, 70}, {true, 60, 70}, {false, 90, 70}, {true, 95, 95}};
  for (const TCase& Case : Cases) {
    Seq->SetIdentity(Case.Identity);
    Values->Clear();
    Values->Items(Seq->Position())->SetAsInteger(Case.Stored);
    Manager.RowsetManager()->UpdateIdentityValues(*Values);
    EXPECT_EQ(Manager.RowsetManager()->LastValues().at(static_cast<size_t>(Seq->Position())), Case.Last)
        << "identity " << Case.Identity << ", stored " << Case.Stored;
  }
  Close(Database, Items);
}

TEST_F(TableRowsTest, DefaultsFillOnlyNullValues) {
  Items = NewTable(u"Items", 2);
  TKVRCatalogColumn* Status = AddColumn(Items, u"Status", dtInteger);
  Status->SetDefaulted(true);
  Items->Columns().BuildRowLayout();
  TKVRTableManager& Manager = Open(Database, Items);
  TTableEvaluator::Bind(*Status->DefaultExpr(), Status->Position());
  Database.Evaluation.Hook = [](int32_t, TKVRRowValues&, TKVRValue& Result) { Result.SetAsInteger(42); };
  std::unique_ptr<TKVRRowsetRow> Row = Manager.CreateNewRow();
  std::unique_ptr<TKVRRowsetRowValues> Values = Manager.CreateRowValues();
  Values->SetRow(Row.get());

  Values->Clear();
  Manager.AssignDefaultValues(*Values);
  EXPECT_EQ(Values->Items(Status->Position())->AsInteger(), 42);
  Values->Clear();
  Values->Items(Status->Position())->SetAsInteger(7);
  Manager.AssignDefaultValues(*Values);
  EXPECT_EQ(Values->Items(Status->Position())->AsInteger(), 7) << "a value the caller set stays";
  Values->Items(Status->Position())->SetNull(true);
  Manager.AssignDefaultValues(*Values);
  EXPECT_EQ(Values->Items(Status->Position())->AsInteger(), 42) << "set to NULL takes the default";
  Items->SetDefaultsEnabled(false);
  Values->Items(Status->Position())->SetNull(true);
  Manager.AssignDefaultValues(*Values);
  EXPECT_TRUE(Values->Items(Status->Position())->IsNull());
  Items->SetDefaultsEnabled(true);
  Close(Database, Items);
}

TEST_F(TableRowsTest, GeneratedValuesOnInsertUpdateAndInMaintenance) {
  Items = NewTable(u"Items", 2);
  TKVRCatalogColumn* A = AddColumn(Items, u"A", dtInteger);
  TKVRCatalogColumn* Twice = AddColumn(Items, u"Twice", dtInteger);
  Twice->SetGenerated(true);
  TKVRCatalogColumn* Plus = AddColumn(Items, u"Plus", dtInteger);
  Plus->SetGenerated(true);
  Items->Columns().BuildRowLayout();
  TKVRTableManager& Manager = Open(Database, Items);
  TTableEvaluator::Bind(*Twice->GenerateExpr(), Twice->Position());
  TTableEvaluator::Bind(*Plus->GenerateExpr(), Plus->Position());
  const int32_t APos = A->Position();
  Database.Evaluation.Hook = [&](int32_t Position, TKVRRowValues& Row, TKVRValue& Result) {
    const int32_t Value = Row.Items(APos)->AsInteger();
    Result.SetAsInteger(Position == Twice->Position() ? Value * 2 : Value + 1);
  };
  std::unique_ptr<TKVRRowsetRow> Row = Manager.CreateNewRow();
  std::unique_ptr<TKVRRowsetRowValues> Values = Manager.CreateRowValues();
  Values->SetRow(Row.get());
  Values->Clear();
  Values->Items(APos)->SetAsInteger(5);

  Manager.AssignGeneratedValues(*Values, true);
  EXPECT_EQ(Values->Items(Twice->Position())->AsInteger(), 10);
  EXPECT_EQ(Values->Items(Plus->Position())->AsInteger(), 6);

  // An update computes only the columns whose own value was assigned.
  Values->SetModified(false);
  Values->Items(APos)->SetAsInteger(8);
  Values->Items(Plus->Position())->SetModified(true);
  Database.Evaluation.Evaluated.clear();
  Manager.AssignGeneratedValues(*Values, false);
  EXPECT_EQ(Database.Evaluation.Evaluated, std::vector<int32_t>{Plus->Position()});
  EXPECT_EQ(Values->Items(Twice->Position())->AsInteger(), 10);
  EXPECT_EQ(Values->Items(Plus->Position())->AsInteger(), 9);

  // In maintenance only columns new to the table, and only while its rows are rebuilt.
  Items->SetMaintenance(true);
  Twice->SetOldPosition(2);
  Plus->SetOldPosition(-1);
  Items->SetAlterState(TKVRAlterStates{asRebuildRows});
  Database.Evaluation.Evaluated.clear();
  Manager.AssignGeneratedValues(*Values, true);
  EXPECT_EQ(Database.Evaluation.Evaluated, std::vector<int32_t>{Plus->Position()});
  Items->SetAlterState(TKVRAlterStates{});
  Database.Evaluation.Evaluated.clear();
  Manager.AssignGeneratedValues(*Values, true);
  EXPECT_TRUE(Database.Evaluation.Evaluated.empty());
  Items->SetMaintenance(false);

  Items->SetGeneratedEnabled(false);
  Manager.AssignGeneratedValues(*Values, true);
  EXPECT_TRUE(Database.Evaluation.Evaluated.empty());
  Items->SetGeneratedEnabled(true);
  Close(Database, Items);
}

TEST_F(TableRowsTest, RefreshTellsWhatBecameOfACachedRow) {
  MakeItems();
  TKVRTableManager& Manager = Open(Database, Items);
  StoreItems(Manager, 3);
  ASSERT_TRUE(Manager.GotoRow(2));
  const int32_t Version = Manager.RowsetNavigator().Row().Version();
  const int32_t Counter = Manager.RowsetNavigator().Row().UpdateCounter();
  const int32_t RowID = Manager.RowsetNavigator().RowValues().Items(0)->AsInteger();
  ChangeRow(Manager, 2, [&](TKVRRowValues& Values) { Values.Items(Amount->Position())->SetAsInteger(5); });

  auto CodeOf = [&](int32_t Number, int32_t V, int32_t C, int32_t ID, bool Force) {
    int32_t Code = 0;
    try {
      Manager.Refresh(Number, V, C, ID, false, Force);
    } catch (const EKVRException& E) {
      Code = E.ErrorCode();
    }
    EXPECT_FALSE(Items->LockState().Contains(lsReadLocked));
    return Code;
  };
  EXPECT_EQ(CodeOf(2, Version, Counter, RowID, false), 0) << "an update in place is seen only when asked";
  EXPECT_EQ(CodeOf(2, Version, Counter, RowID, true), 1008);
  Database.DetectChanges = true;
  EXPECT_EQ(CodeOf(2, Version, Counter, RowID, false), 1008);
  Database.DetectChanges = false;
  EXPECT_EQ(CodeOf(2, Version, Counter + 1, RowID, true), 0);
  EXPECT_EQ(CodeOf(2, Version + 7, Counter + 1, RowID, false), 1007);
  EXPECT_EQ(CodeOf(2, Version, Counter + 1, RowID + 1, false), 1012);
  EXPECT_EQ(CodeOf(9, Version, Counter + 1, RowID, false), 1007) << "past the last row";
  Close(Database, Items);
}

TEST_F(TableRowsTest, RowSourceInterfaceAnswersFromTheFiles) {
  MakeItems();
  TKVRTableManager& Manager = Open(Database, Items);
  StoreItems(Manager, 4);
  TKVRVirtualTableManager& Source = Manager;
  EXPECT_EQ(Source.RowCount(), 4);
  EXPECT_EQ(Source.PhysicalRowCount(), 4);
  EXPECT_EQ(Source.RowSize(), Manager.RowsetManager()->BufferSize());
  EXPECT_EQ(Source.GetBlobManager(), nullptr) << "no BLOB columns";
  EXPECT_EQ(Source.GetPublishedUpdatesManager(), nullptr) << "not published";
  TKVRRowsetRow* Row = Source.GetRow(3, ndForward);
  ASSERT_NE(Row, nullptr);
  EXPECT_EQ(Row->Number(), 3);
  Source.PutRow(Row);
  // A row stored through the interface lands in the files.
  std::unique_ptr<TKVRRowsetRow> New = Manager.CreateNewRow();
  std::unique_ptr<TKVRRowsetRowValues> Values = Manager.CreateRowValues();
  Values->SetRow(New.get());
  Values->Clear();
  Values->Items(Code->Position())->SetAsInteger(77);
  int32_t Number = 0, Version = 0, Counter = 0;
  EXPECT_TRUE(Source.Insert(*Values, Number, Version, Counter, false));
  EXPECT_EQ(Number, 5);
  EXPECT_EQ(Version, 5);
  EXPECT_EQ(Source.RowCount(), 5);
  ASSERT_TRUE(Manager.GotoRow(5));
  EXPECT_EQ(Manager.RowsetNavigator().RowValues().Items(Code->Position())->AsInteger(), 77);
  Close(Database, Items);
}

// A load that holds its character keys back to its end gives each index the order that inserting
// each row's keys at once gives: NULLs, keys equal but for case (in RowID order), keys smaller than
// those the table already held, a descending index, leaves split over many levels. A load given up,
// before or after its held-back keys went in, leaves the earlier entries only; the loads after it,
// held back or not, find the index as it was. The row identifiers wrap round during the first held-back
// load: a RowID below the last one's goes to its place, not after the last entry. So it is beside a
// key entered row by row, and when every index is held back (the RowID index among them), so that a
// row only joins the held-back rows.
TEST_F(TableRowsTest, KeysHeldBackToTheEndOfALoadGoInAsRowByRowInsertsPutThem) {
  for (const bool AllHeldBack : {false, true}) {
    SCOPED_TRACE(AllHeldBack ? "every index held back" : "beside keys entered row by row");
    const std::u16string Suffix = AllHeldBack ? u"Lean" : u"";
    struct TCopy {
      TKVRBaseTable* Table;
      TKVRCatalogColumn* Code;
      TKVRCatalogColumn* Name;
    };
    auto Make = [&](const std::u16string& TableName, int32_t Slot) {
      TCopy Copy{NewTable(TableName, Slot), nullptr, nullptr};
      Copy.Code = AddColumn(Copy.Table, u"Code", dtInteger);
      Copy.Name = AddColumn(Copy.Table, u"Name", dtCharacter, 20);
      int32_t Collation = Copy.Name->Collation();
      IncludeCollationOption(Collation, 20);  // ignore case
      Copy.Name->SetCollation(Collation);
      if (!AllHeldBack) AddIndex(Copy.Table, u"ByCode", itPrimaryKey, {Copy.Code});
      AddIndex(Copy.Table, u"ByName", itIndex, {Copy.Name});
      AddIndex(Copy.Table, u"ByNameDown", itIndex, {Copy.Name})
          ->IndexColumns()
          .GetIndexColumn(0)
          ->SetDescending(true);
      // The RowID's entries wait for the load's end too, then go in after the last one (the
      // descending one's each compared).
      AddIndex(Copy.Table, u"ByRowID", itUniqueKey, {Copy.Table->Columns().GetColumn(0)});
      if (!AllHeldBack)
        AddIndex(Copy.Table, u"ByRowIDDown", itUniqueKey, {Copy.Table->Columns().GetColumn(0)})
            ->IndexColumns()
            .GetIndexColumn(0)
            ->SetDescending(true);
      Copy.Table->SetTemporary(true);
      Copy.Table->SetReadOnly(true);
      return Copy;
    };
    std::filesystem::create_directories(Folder.Path() + "/tmp");
    const TCopy Deferred = Make(u"Deferred" + Suffix, AllHeldBack ? 3 : 1);
    const TCopy AtOnce = Make(u"AtOnce" + Suffix, AllHeldBack ? 4 : 2);
    TKVRTableManager& A = Open(Database, Deferred.Table);
    TKVRTableManager& B = Open(Database, AtOnce.Table);
    auto NameOf = [](int32_t I) -> std::u16string {
      // Past 2000 the names grow with the rows: each sorts after every earlier one.
      if (I > 2000) return u"z" + IntegerToStr(I);
      const std::u16string Base = u"key" + IntegerToStr((I * 7919) % 400);
      switch (I % 4) {
        case 0:
          return u"";  // NULL
        case 1:
          return MapUpperCase(Base);
        case 2:
          return u"K" + Base.substr(1);
        default:
          return Base;
      }
    };
    // Rows From..To appended in one batch; with Defer the character keys wait for its end. The batch
    // is given up before its held-back keys go in (AbandonBefore) or after (AbandonAfter).
    enum TEnd { Keep, AbandonBefore, AbandonAfter };
    auto Load = [&](TKVRTableManager& M, const TCopy& Copy, int32_t From, int32_t To, bool Defer, TEnd End) {
      M.BeginBatchUpdate();
      if (Defer) M.BeginDeferredIndexes();
      std::unique_ptr<TKVRRowsetRow> Row = M.CreateNewRow();
      std::unique_ptr<TKVRRowsetRowValues> Values = M.CreateRowValues();
      Values->SetRow(Row.get());
      for (int32_t I = From; I <= To; ++I) {
        Values->Clear();
        Values->Items(Copy.Code->Position())->SetAsInteger(I);
        const std::u16string Name = NameOf(I);
        if (!Name.empty()) Values->Items(Copy.Name->Position())->SetAsString(Name);
        M.AppendBatchRow(*Values);
      }
      Values->SetRow(nullptr);
      if (End == AbandonBefore) {
        M.CancelDeferredIndexes();
        M.AbortBatchUpdate();
        return;
      }
      if (Defer) M.EndDeferredIndexes();
      if (End == AbandonAfter)
        M.AbortBatchUpdate();
      else
        M.EndBatchUpdate();
    };
    // The codes of the rows in the order of index I.
    auto Walk = [](TKVRTableManager& M, const TCopy& Copy, int32_t I) {
      std::vector<int64_t> Codes;
      TKVRIndexNavigator& Index = *M.IndexNavigators(I);
      bool Changes = false;
      for (bool More = Index.First(Changes); More; More = Index.Next(Changes)) {
        M.RowsetNavigator().GotoNumber(Index.RowNumber(), 0, Changes);
        Codes.push_back(M.RowsetNavigator().RowValues().Items(Copy.Code->Position())->AsInteger());
      }
      return Codes;
    };
    auto ExpectSame = [&](int32_t Rows) {
      const int32_t Indexes = AllHeldBack ? 3 : 5;
      ASSERT_EQ(A.IndexNavigatorCount(), Indexes);
      for (int32_t I = 0; I < Indexes; ++I) {
        const std::vector<int64_t> Expected = Walk(B, AtOnce, I);
        ASSERT_EQ(static_cast<int32_t>(Expected.size()), Rows) << "index " << I;
        EXPECT_EQ(Walk(A, Deferred, I), Expected) << "index " << I;
        // The index's own count of its entries, as the estimates read it.
        EXPECT_EQ(A.IndexNavigators(I)->RowCount(), B.IndexNavigators(I)->RowCount()) << "index " << I;
        ExpectIndexed(A, I);
      }
    };
    // The keys already there include ones larger than most of the load's.
    for (TKVRTableManager* M : {&A, &B}) M->RowsetManager()->SetLastRowID(INT32_MAX - 100);
    Load(A, Deferred, 1, 40, false, Keep);
    Load(B, AtOnce, 1, 40, false, Keep);
    Load(A, Deferred, 41, 1500, true, Keep);
    Load(B, AtOnce, 41, 1500, false, Keep);
    ExpectSame(1500);
    EXPECT_GT(A.IndexNavigators(AllHeldBack ? 0 : 1)->NumLevels(), 1);

    Load(A, Deferred, 1501, 1600, true, AbandonBefore);
    ExpectSame(1500);
    // The rolled-back load split the last leaves: the next load must not add to pages it left.
    Load(A, Deferred, 2001, 2600, true, AbandonAfter);
    ExpectSame(1500);
    Load(A, Deferred, 2001, 2300, true, Keep);
    Load(B, AtOnce, 2001, 2300, false, Keep);
    ExpectSame(1800);
    Load(A, Deferred, 1501, 1510, true, Keep);
    Load(B, AtOnce, 1501, 1510, false, Keep);
    ExpectSame(1810);
    Load(A, Deferred, 1511, 1520, false, Keep);
    Load(B, AtOnce, 1511, 1520, false, Keep);
    ExpectSame(1820);
    Close(Database, Deferred.Table);
    Close(Database, AtOnce.Table);
  }
}

// A fill whose keys are held back moves the files' update counters once, when it ends or is given
// up, instead of at each row: by then they have moved as a row-by-row fill's have, so that a cursor
// over the table sees its rows. A held-back fill that added no row moves none.
TEST_F(TableRowsTest, AHeldBackFillHasMovedTheUpdateCountersByItsEnd) {
  TKVRBaseTable* Table = NewTable(u"Listed", 1);
  TKVRCatalogColumn* Label = AddColumn(Table, u"Label", dtCharacter, 20);
  AddIndex(Table, u"ByLabel", itIndex, {Label});
  AddIndex(Table, u"ByRowID", itUniqueKey, {Table->Columns().GetColumn(0)});
  Table->SetTemporary(true);
  Table->SetReadOnly(true);
  std::filesystem::create_directories(Folder.Path() + "/tmp");
  TKVRTableManager& M = Open(Database, Table);
  enum TEnd { Ended, GivenUp };
  struct TCase {
    const char* Name;
    bool Defer;
    int32_t Rows;
    TEnd End;
    bool Moves;
  };
  const TCase Cases[] = {
      {"row by row", false, 3, Ended, true},
      {"held back, ended", true, 3, Ended, true},
      {"held back, given up", true, 3, GivenUp, true},
      {"held back, no row", true, 0, Ended, false},
  };
  std::unique_ptr<TKVRRowsetRow> Row = M.CreateNewRow();
  std::unique_ptr<TKVRRowsetRowValues> Values = M.CreateRowValues();
  Values->SetRow(Row.get());
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    M.BeginBatchUpdate();
    if (C.Defer) M.BeginDeferredIndexes();
    const int32_t Before = M.RowsetManager()->UpdateCounter();
    for (int32_t I = 1; I <= C.Rows; ++I) {
      Values->Clear();
      Values->Items(Label->Position())->SetAsString(u"label" + IntegerToStr(I));
      M.AppendBatchRow(*Values, true);
    }
    if (C.Defer && C.End == GivenUp)
      M.CancelDeferredIndexes();
    else if (C.Defer)
      M.EndDeferredIndexes(true);
    EXPECT_EQ(M.RowsetManager()->UpdateCounter() != Before, C.Moves);
    if (C.End == GivenUp)
      M.AbortBatchUpdate();
    else
      M.EndBatchUpdate();
  }
  Values->SetRow(nullptr);
  Close(Database, Table);
}

// A result table's rows written straight from copied slots are the rows AppendBatchRow stores from
// the same values: bytes, row identifiers, versions, counters and NULLs, also in the slot of a row
// deleted during the batch, whose old bytes must not show through. So they are while the file stays
// in memory (the rows go into it in place) and when a small cache makes it outgrow memory mid-fill.
TEST_F(TableRowsTest, RowsStoredFromSlotCopiesAreThoseStoredFromValues) {
  for (const bool SmallCache : {false, true}) {
    SCOPED_TRACE(SmallCache ? "past the memory limit" : "in memory");
    const std::u16string Suffix = SmallCache ? u"Small" : u"";
    struct TResult {
      TKVRBaseTable* Table;
      TKVRCatalogColumn* Code;
      TKVRCatalogColumn* Big;
      TKVRCatalogColumn* Amount;
    };
    auto Make = [&](const std::u16string& TableName, int32_t Slot) {
      TResult R{NewTable(TableName, Slot), nullptr, nullptr, nullptr};
      R.Code = AddColumn(R.Table, u"Code", dtInteger);
      R.Big = AddColumn(R.Table, u"Big", dtBigInt);
      R.Amount = AddColumn(R.Table, u"Amount", dtInteger);
      R.Table->SetTemporary(true);
      R.Table->SetResultSet(true);
      return R;
    };
    std::filesystem::create_directories(Folder.Path() + "/tmp");
    const TResult Slots = Make(u"Slots" + Suffix, SmallCache ? 3 : 1);
    const TResult FromValues = Make(u"FromValues" + Suffix, SmallCache ? 4 : 2);
    // 64 slots at least: the file is in memory for its first 64 rows only.
    if (SmallCache)
      for (const TResult* R : {&Slots, &FromValues}) R->Table->SetMaxRowBufferSize(1);
    TKVRTableManager& A = Open(Database, Slots.Table);
    TKVRTableManager& B = Open(Database, FromValues.Table);
    std::unique_ptr<TKVRRowsetRow> Row = B.CreateNewRow();
    std::unique_ptr<TKVRRowsetRowValues> Values = B.CreateRowValues();
    Values->SetRow(Row.get());
    std::vector<TKVRRowSlotCopy> Copies;
    for (const TKVRCatalogColumn* Column : {FromValues.Code, FromValues.Big, FromValues.Amount}) {
      const TKVRColumn& Slot = Values->Items(Column->Position())->Column();
      Copies.push_back({Values.get(), Slot.RowOffset(), Slot.RowOffset(), Slot.RowsetSize()});
    }
    EXPECT_FALSE(A.CanAppendBatchSlots(*Values)) << "outside a batch update";
    // Rows From..To, NULL in Big and Amount every third and fourth row; with Bare NULL in both.
    auto Load = [&](int32_t From, int32_t To, bool Bare) {
      for (int32_t I = From; I <= To; ++I) {
        Values->Clear();
        Values->Items(FromValues.Code->Position())->SetAsInteger(I);
        if (!Bare && I % 3 != 0) Values->Items(FromValues.Big->Position())->SetAsLargeInt(int64_t{I} << 33);
        if (!Bare && I % 4 != 0) Values->Items(FromValues.Amount->Position())->SetAsInteger(-7 * I);
        const int32_t Stored = A.AppendBatchSlots(Copies);
        EXPECT_EQ(Stored, B.AppendBatchRow(*Values)) << "row " << I;
      }
    };
    A.BeginBatchUpdate();
    B.BeginBatchUpdate();
    ASSERT_TRUE(A.CanAppendBatchSlots(*Values));
    Load(1, 300, false);
    // In memory, no slot of the fill was cached.
    if (!SmallCache) {
      for (int32_t Number : {1, 150, 300}) EXPECT_EQ(A.RowsetManager()->LookupBuffer(Number), nullptr) << Number;
    }
    for (TKVRTableManager* M : {&A, &B})
      for (int32_t Number : {40, 41}) {
        int32_t Counter = 0;
        M->RowsetNavigator().Delete(Number, Counter);
      }
    Load(301, 304, true);
    A.EndBatchUpdate();
    B.EndBatchUpdate();

    ASSERT_EQ(A.PhysicalRowCount(), 302);
    ASSERT_EQ(B.PhysicalRowCount(), 302);
    EXPECT_EQ(A.RowCount(), B.RowCount());
    EXPECT_EQ(A.RowsetManager()->LastRowID(), B.RowsetManager()->LastRowID());
    EXPECT_EQ(A.RowsetManager()->LastVersion(), B.RowsetManager()->LastVersion());
    // A reader of either table sees as many changes.
    EXPECT_EQ(A.UpdateCounter(), B.UpdateCounter());
    for (int32_t Number = 1; Number <= 302; ++Number) {
      bool Changes = false;
      ASSERT_TRUE(A.RowsetNavigator().GotoNumber(Number, 0, Changes));
      ASSERT_TRUE(B.RowsetNavigator().GotoNumber(Number, 0, Changes));
      const TKVRRowsetRow& Mine = A.RowsetNavigator().Row();
      const TKVRRowsetRow& Theirs = B.RowsetNavigator().Row();
      EXPECT_EQ(Mine.Status(), Theirs.Status()) << "row " << Number;
      EXPECT_EQ(Mine.Version(), Theirs.Version()) << "row " << Number;
      EXPECT_EQ(Mine.UpdateCounter(), Theirs.UpdateCounter()) << "row " << Number;
      EXPECT_EQ(Mine.RowID(), Theirs.RowID()) << "row " << Number;
      const TKVRMemoryStream& X = Mine.BufferStream();
      const TKVRMemoryStream& Y = Theirs.BufferStream();
      ASSERT_EQ(X.Size(), Y.Size());
      EXPECT_EQ(
          std::string(reinterpret_cast<const char*>(X.Memory()) + RowHeaderSize, X.Size() - RowHeaderSize),
          std::string(reinterpret_cast<const char*>(Y.Memory()) + RowHeaderSize, Y.Size() - RowHeaderSize))
          << "row " << Number;
    }
    // The reused slots hold the last rows: their NULLs stayed NULL.
    bool Changes = false;
    ASSERT_TRUE(A.RowsetNavigator().GotoNumber(41, 0, Changes));
    TKVRRowValues& Read = A.RowsetNavigator().RowValues();
    EXPECT_EQ(Read.Items(Slots.Code->Position())->AsInteger(), 301);
    EXPECT_TRUE(Read.Items(Slots.Big->Position())->Null());
    EXPECT_TRUE(Read.Items(Slots.Amount->Position())->Null());
    Values->SetRow(nullptr);
    Close(Database, Slots.Table);
    Close(Database, FromValues.Table);
  }
}

// Rows that AppendBatchRow fills, checks or indexes, or of another layout, are not written as slots.
TEST_F(TableRowsTest, SlotCopiesAreRefusedWhereRowsNeedMoreThanTheirBytes) {
  std::filesystem::create_directories(Folder.Path() + "/tmp");
  struct TCase {
    const char* Name;
    std::function<void(TKVRBaseTable*, TKVRCatalogColumn*)> Change;
    bool Allowed;
  };
  const TCase Cases[] = {
      {"plain result", [](TKVRBaseTable*, TKVRCatalogColumn*) {}, true},
      {"not a result", [](TKVRBaseTable* T, TKVRCatalogColumn*) { T->SetResultSet(false); }, false},
      {"not temporary", [](TKVRBaseTable* T, TKVRCatalogColumn*) { T->SetTemporary(false); }, false},
      {"indexed", [this](TKVRBaseTable* T, TKVRCatalogColumn* C) { AddIndex(T, u"ByCode", itIndex, {C}); }, false},
      {"identity", [](TKVRBaseTable*, TKVRCatalogColumn* C) { C->SetIdentity(true); }, false},
      {"required", [](TKVRBaseTable*, TKVRCatalogColumn* C) { C->SetRequired(true); }, false},
  };
  int32_t Slot = 1;
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TKVRBaseTable* Table = NewTable(u"R" + IntegerToStr(Slot), Slot);
    ++Slot;
    TKVRCatalogColumn* Column = AddColumn(Table, u"Code", dtInteger);
    Table->SetTemporary(true);
    Table->SetResultSet(true);
    Case.Change(Table, Column);
    Table->Columns().BuildRowLayout();
    TKVRTableManager& M = Open(Database, Table);
    std::unique_ptr<TKVRRowsetRow> Row = M.CreateNewRow();
    std::unique_ptr<TKVRRowsetRowValues> Values = M.CreateRowValues();
    Values->SetRow(Row.get());
    M.BeginBatchUpdate();
    EXPECT_EQ(M.CanAppendBatchSlots(*Values), Case.Allowed);
    M.EndBatchUpdate();
    Values->SetRow(nullptr);
    Close(Database, Table);
  }
  // Values laid out as another table's rows.
  TKVRBaseTable* Wide = NewTable(u"Wide", Slot++);
  AddColumn(Wide, u"Code", dtInteger);
  AddColumn(Wide, u"More", dtBigInt);
  TKVRBaseTable* Narrow = NewTable(u"Narrow", Slot++);
  AddColumn(Narrow, u"Code", dtInteger);
  for (TKVRBaseTable* T : {Wide, Narrow}) {
    T->SetTemporary(true);
    T->SetResultSet(true);
  }
  TKVRTableManager& W = Open(Database, Wide);
  TKVRTableManager& N = Open(Database, Narrow);
  std::unique_ptr<TKVRRowsetRow> Row = W.CreateNewRow();
  std::unique_ptr<TKVRRowsetRowValues> Other = W.CreateRowValues();
  Other->SetRow(Row.get());
  N.BeginBatchUpdate();
  EXPECT_FALSE(N.CanAppendBatchSlots(*Other));
  W.BeginBatchUpdate();
  EXPECT_TRUE(W.CanAppendBatchSlots(*Other)) << "its own layout";
  W.EndBatchUpdate();
  N.EndBatchUpdate();
  Other->SetRow(nullptr);
  Close(Database, Wide);
  Close(Database, Narrow);
}


// A temporary table's batch keeps its new rows in the cache until its end, so the file ends before
// them. A read of the rows before them reads ahead as far as the last row and finds the file shorter:
// the rows past its end are the cache's, not a damaged file. Whether walked through the window or
// read ahead into the cache, every row reads back, before and after the batch ends.
TEST_F(TableRowsTest, ReadsAheadInAFillReachingRowsOnlyTheCacheHoldsGiveEveryRow) {
  std::filesystem::create_directories(Folder.Path() + "/tmp");
  for (const bool Walk : {true, false}) {
    SCOPED_TRACE(Walk ? "walked" : "read ahead");
    TKVRBaseTable* Table = NewTable(Walk ? u"Walked" : u"ReadAhead", Walk ? 1 : 2);
    TKVRCatalogColumn* Code = AddColumn(Table, u"Code", dtInteger);
    // As an information table: read-only, so its batch takes no transaction lock.
    Table->SetTemporary(true);
    Table->SetReadOnly(true);
    TKVRTableManager& M = Open(Database, Table);
    std::unique_ptr<TKVRRowsetRow> Row = M.CreateNewRow();
    std::unique_ptr<TKVRRowsetRowValues> Values = M.CreateRowValues();
    Values->SetRow(Row.get());
    auto Load = [&](int32_t From, int32_t To) {
      for (int32_t I = From; I <= To; ++I) {
        Values->Clear();
        Values->Items(Code->Position())->SetAsInteger(I);
        M.AppendBatchRow(*Values);
      }
    };
    auto Codes = [&] {
      std::vector<int64_t> Read;
      bool Changes = false;
      TKVRRowsetNavigator& Rows = M.RowsetNavigator();
      const int32_t Count = M.RowsetManager()->LastNumber();
      if (Walk) {
        for (bool More = Rows.First(Changes); More; More = Rows.Next(Changes))
          Read.push_back(Rows.RowValues().Items(Code->Position())->AsInteger());
        return Read;
      }
      std::unique_ptr<TKVRRowsetRowValues> Stored = M.CreateRowValues();
      for (int32_t Number = 1; Number <= Count; ++Number) {
        TKVRRowsetRow* Slot = M.GetRow(Number, ndForward);
        Stored->SetRow(Slot);
        Read.push_back(Stored->Items(Code->Position())->AsInteger());
        Stored->SetRow(nullptr);
        M.PutRow(Slot);
      }
      return Read;
    };
    auto Expected = [](int32_t Count) {
      std::vector<int64_t> Result;
      for (int32_t I = 1; I <= Count; ++I) Result.push_back(I);
      return Result;
    };
    M.BeginBatchUpdate();
    Load(1, 200);
    M.EndBatchUpdate();
    // None of the first fill's rows is cached any more: each is read from the file.
    M.RowsetManager()->DiscardBuffers(false);
    M.BeginBatchUpdate();
    Load(201, 210);
    EXPECT_EQ(Codes(), Expected(210));
    M.EndBatchUpdate();
    M.RowsetManager()->DiscardBuffers(false);
    EXPECT_EQ(Codes(), Expected(210));
    Values->SetRow(nullptr);
    Close(Database, Table);
  }
}

// A fill's rows each keep their own large object: rows set in place after a clear, and rows whose
// values still name the block the row before them was given (stored without the in-place promise,
// so their blocks are cleared first) read back as they were set, in their own blocks.
TEST_F(TableRowsTest, EveryFilledRowKeepsTheLargeObjectItWasGiven) {
  std::filesystem::create_directories(Folder.Path() + "/tmp");
  TKVRBaseTable* Table = NewTable(u"Notes", 1);
  TKVRCatalogColumn* Code = AddColumn(Table, u"Code", dtInteger);
  TKVRCatalogColumn* Note = AddColumn(Table, u"Note", dtLargeObject);
  Note->SetSubType(subCLOB);
  Table->SetTemporary(true);
  Table->SetReadOnly(true);
  TKVRTableManager& M = Open(Database, Table);
  std::unique_ptr<TKVRRowsetRow> Row = M.CreateNewRow();
  std::unique_ptr<TKVRRowsetRowValues> Values = M.CreateRowValues();
  Values->SetRow(Row.get());
  auto Text = [](int32_t I) { return I % 3 == 0 ? std::u16string() : u"note " + IntegerToStr(I); };
  M.BeginBatchUpdate();
  for (int32_t I = 1; I <= 40; ++I) {
    const bool InPlace = I <= 20;
    if (InPlace || I == 21) Values->Clear();
    Values->Items(Code->Position())->SetAsInteger(I);
    if (Text(I).empty())
      Values->Items(Note->Position())->SetNull(true);
    else
      Values->Items(Note->Position())->SetAsString(Text(I));
    M.AppendBatchRow(*Values, InPlace);
  }
  M.EndBatchUpdate();
  Values->SetRow(nullptr);
  M.RowsetManager()->DiscardBuffers(false);
  std::unique_ptr<TKVRRowsetRowValues> Stored = M.CreateRowValues();
  std::set<int32_t> Blocks;
  for (int32_t Number = 1; Number <= 40; ++Number) {
    TKVRRowsetRow* Slot = M.GetRow(Number, ndForward);
    ASSERT_NE(Slot, nullptr);
    Stored->SetRow(Slot);
    const int32_t I = static_cast<int32_t>(Stored->Items(Code->Position())->AsInteger());
    auto& Read = *Stored->Items(Note->Position());
    EXPECT_EQ(I, Number);
    if (Text(I).empty()) {
      EXPECT_TRUE(Read.IsNull()) << "row " << I;
    } else {
      EXPECT_EQ(Read.AsString(), Text(I)) << "row " << I;
      EXPECT_TRUE(Blocks.insert(Read.BlobBlockNumber()).second) << "row " << I << " shares its block";
    }
    Stored->SetRow(nullptr);
    M.PutRow(Slot);
  }
  Close(Database, Table);
}

// A walk over a temporary table held in memory reads its rows where the file holds them, those
// across two of the file's blocks too. After the file changed (emptied and filled again, a row
// changed and written) the walk gives the new rows, never bytes read before.
TEST_F(TableRowsTest, AWalkOverATemporaryFileInMemoryGivesItsRowsAsTheyAreNow) {
  std::filesystem::create_directories(Folder.Path() + "/tmp");
  TKVRBaseTable* Table = NewTable(u"InMemory", 1);
  TKVRCatalogColumn* Code = AddColumn(Table, u"Code", dtInteger);
  AddColumn(Table, u"Text", dtCharacter, 600);
  Table->SetTemporary(true);
  TKVRTableManager& M = Open(Database, Table);
  TKVRRowsetManager& File = *M.RowsetManager();
  std::unique_ptr<TKVRRowsetRow> Row = M.CreateNewRow();
  std::unique_ptr<TKVRRowsetRowValues> Values = M.CreateRowValues();
  Values->SetRow(Row.get());
  auto Fill = [&](int32_t Base) {
    M.BeginBatchUpdate();
    for (int32_t I = 1; I <= 300; ++I) {
      Values->Clear();
      Values->Items(Code->Position())->SetAsInteger(Base + I);
      M.AppendBatchRow(*Values);
    }
    M.EndBatchUpdate();
    File.DiscardBuffers(false);
  };
  auto Walk = [&](bool Forward) {
    std::vector<int64_t> Read;
    TKVRRowsetNavigator& Rows = M.RowsetNavigator();
    bool Changes = false;
    for (bool More = Forward ? Rows.First(Changes) : Rows.Last(Changes); More;
         More = Forward ? Rows.Next(Changes) : Rows.Prior(Changes))
      Read.push_back(Rows.RowValues().Items(Code->Position())->AsInteger());
    if (!Forward) std::reverse(Read.begin(), Read.end());
    return Read;
  };
  auto Codes = [](int32_t Base) {
    std::vector<int64_t> Result;
    for (int32_t I = 1; I <= 300; ++I) Result.push_back(Base + I);
    return Result;
  };
  Fill(0);
  // Rows large enough to be walked in the file's memory, some across two blocks of it.
  ASSERT_GE(File.BufferSize(), KVRLargeBufferSize);
  ASSERT_NE(KVRMemoryFileBlockSize % File.BufferSize(), 0);
  ASSERT_GT(File.AvailableHeaderSize() + 300 * int64_t{File.BufferSize()}, 2 * KVRMemoryFileBlockSize);
  for (const bool Forward : {true, false}) {
    EXPECT_EQ(Walk(Forward), Codes(0)) << Forward;
    EXPECT_EQ(File.BufferCount(), 0) << "walked through the window, not the cache";
  }
  M.BeginBatchUpdate();
  M.Empty(true);
  M.EndBatchUpdate();
  Fill(1000);
  EXPECT_EQ(Walk(true), Codes(1000));
  // Row 150 changed and written while the walk stood on row 100.
  TKVRRowsetNavigator& Rows = M.RowsetNavigator();
  bool Changes = false;
  ASSERT_TRUE(Rows.First(Changes));
  for (int32_t I = 1; I < 100; ++I) ASSERT_TRUE(Rows.Next(Changes));
  {
    TKVRRowsetRow* Slot = M.GetRow(150, ndNone);
    std::unique_ptr<TKVRRowsetRowValues> Stored = M.CreateRowValues();
    Stored->SetRow(Slot);
    Stored->Items(Code->Position())->SetAsInteger(-150);
    Slot->SetModified(true);
    Stored->SetRow(nullptr);
    M.PutRow(Slot);
  }
  File.WriteChanges(false);
  File.DiscardBuffers(false);
  std::vector<int64_t> Rest;
  while (Rows.Next(Changes)) Rest.push_back(Rows.RowValues().Items(Code->Position())->AsInteger());
  const std::vector<int64_t> All = Codes(1000);
  std::vector<int64_t> Expected(All.begin() + 100, All.end());
  Expected[49] = -150;
  EXPECT_EQ(Rest, Expected);
  Values->SetRow(nullptr);
  Close(Database, Table);
}

}  // namespace
}  // namespace kvr::test
