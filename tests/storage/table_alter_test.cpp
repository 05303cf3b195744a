// Table alteration into a working copy over new files: rows moved into a new column layout (new
// columns computed, unconvertible values NULL with one line), full rebuilds without result-set
// indexes, index files copied in pieces with only altered indexes rebuilt, identity restarts,
// checksum updates and published updates carried over, and failing rows named; the existing files
// stay as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrconstraint.h"
#include "engine/storage/kvrindexfile.h"
#include "engine/storage/kvrpublishfile.h"
#include "engine/storage/kvrrowfile.h"
#include "tests/storage/table_maintenance_fixtures.h"

namespace kvr::test {
namespace {

// Fixture for altering Items. A test stores rows, takes ItemsFiles() while the table is closed,
// opens the table exclusively and lets MakeWorkingCopy's lambda edit the copy's definition. One
// alteration method of the existing manager then runs, and where the existing files must not
// change, the snapshot is compared again once both tables are closed.
class TableAlterTest : public ::testing::Test, public TMaintenanceFixture {
 protected:
  // Items plus Qty, a text holding the row's number times 3, except "x5" in row 5.
  void MakeItemsWithQty() {
    MakeItems();
    Qty = AddColumn(Items, u"Qty", dtCharacter, 10);
    // The layout is built again because Qty came after the columns MakeItems added.
    Items->Columns().BuildRowLayout();
  }
  // Needs MakeItemsWithQty first, as Qty is dereferenced. StoreItems fills the other columns and a
  // second pass sets Qty, so 8 rows hold "3", "6", "9", "12", "x5", "18", "21", "24". With fewer
  // than 5 rows no value fails to convert.
  void StoreItemsWithQty(int32_t Count) {
    StoreItems(Count);
    TKVRTableManager& Manager = Open(Database, Items);
    for (int32_t I = 1; I <= Count; ++I)
      ChangeRow(Manager, I, [&](TKVRRowValues& Values) {
        Values.Items(Qty->Position())->SetAsString(I == 5 ? std::u16string(u"x5") : IntegerToStr(I * 3));
      });
    Close(Database, Items);
  }
  // Every column of the copy keeps its place in the existing table.
  static void KeepPositions(TKVRBaseTable& Copy) {
    // The old position ties a column of the copy to the existing column its values come from. The
    // loop sees only the columns present now, so call this before adding any; an added column gets
    // -1 instead.
    for (int32_t I = 0; I < Copy.Columns().Count(); ++I) Copy.Columns().GetColumn(I)->SetOldPosition(I);
  }
  // The list makes the object itself, which is why the cast to a catalog column holds. Made owns
  // it until AddTo takes it over, and the returned pointer is for further settings only.
  TKVRCatalogColumn* AddColumnTo(TKVRBaseTable& Table, const std::u16string& ColumnName, int32_t DataType) {
    std::unique_ptr<TKVRConfigObject> Made(Table.Columns().GetNewObject());
    auto* Column = static_cast<TKVRCatalogColumn*>(Made.get());
    Column->SetName(ColumnName);
    Column->SetDataType(DataType);
    return AddTo<TKVRCatalogColumn>(Table.Columns(), std::move(Made));
  }
  TKVRTableManager& OpenExclusive() {
    return *static_cast<TKVRTableManager*>(Database.Managers->Open(Items, ltExclusive));
  }

  // Null unless the test called MakeItemsWithQty.
  TKVRCatalogColumn* Qty = nullptr;
};

// AlterRows is tested apart from the indexes: a text column turns into an integer, a defaulted and
// an identity column are added, and one slot in the middle is deleted. The index step follows at
// the end over the same copy.
TEST_F(TableAlterTest, AlterRowsMovesEveryRowIntoTheNewLayoutAtItsOwnNumber) {
  MakeItemsWithQty();
  StoreItemsWithQty(8);
  // A gap in the middle shows whether rows are renumbered: row 4 must still be row 4 in the copy.
  RemoveRow(3);
  const auto Before = ItemsFiles();
  TKVRTableManager& Manager = OpenExclusive();
  // Positions are kept rather than pointers; they are read in the lambda once the copy's layout is
  // built.
  int32_t AddedPosition = -1;
  int32_t CounterPosition = -1;
  TWorkingCopy Copy = MakeWorkingCopy([&](TKVRBaseTable& T) {
    KeepPositions(T);
    T.Columns().FindByName(u"Qty", true);
    // Qty's texts now have to convert: "3" becomes 3, while "x5" in row 5 cannot.
    static_cast<TKVRCatalogColumn*>(T.Columns().FindByName(u"Qty", true))->SetDataType(dtInteger);
    TKVRCatalogColumn* Added = AddColumnTo(T, u"Added", dtInteger);
    Added->SetDefaulted(true);
    Added->SetOldPosition(-1);
    TKVRCatalogColumn* Counter = AddColumnTo(T, u"Counter", dtInteger);
    Counter->SetIdentity(true);
    // The seed lies far above the row numbers and the Seq values, so a Counter filled from either
    // would fall below 1000 and be noticed.
    Counter->SetSeedValue(1000);
    Counter->SetOldPosition(-1);
    // Must follow the type change and both new columns, and comes before their positions are read.
    T.Columns().BuildRowLayout();
    AddedPosition = Added->Position();
    CounterPosition = Counter->Position();
    T.SetAlterState(TKVRAlterStates{asRebuild, asRebuildRows, asColumnsAltered, asColumnAdded, asColumnAltered});
  });
  TKVRBaseTable& NewTable = *Copy.Table;
  // The number bound here is the token the evaluation hook receives for this expression. The hook
  // below ignores it and answers 42 whatever is evaluated.
  TTableEvaluator::Bind(*static_cast<TKVRCatalogColumn*>(NewTable.Columns().GetColumn(AddedPosition))->DefaultExpr(),
                        AddedPosition);
  Database.Evaluation.Hook = [](int32_t, TKVRRowValues&, TKVRValue& Result) { Result.SetAsInteger(42); };
  Database.Messages.clear();
  ASSERT_TRUE(Manager.AlterRows(*Copy.Manager));
  Copy.Manager->Flush();
  EXPECT_TRUE(Logged(u"Altering rows"));
  EXPECT_EQ(Database.ProgressDepth, 0);

  // One line for the one value that does not convert.
  EXPECT_EQ(Count(u"The value for the Qty column has been set to NULL for the row 5 due to an error ("), 1) << Dump();
  // The shorter prefix matches such a line for any column and row, so a count of 1 proves that the
  // Qty line above is the only one.
  EXPECT_EQ(Count(u"The value for the"), 1) << Dump();

  TKVRTableManager& New = *Copy.Manager;
  // Eight slots with seven live rows: the deleted slot is carried over, unlike in the full rebuild
  // of the next test, which packs the rows.
  ASSERT_EQ(New.PhysicalRowCount(), 8) << "rows keep their numbers";
  EXPECT_EQ(New.RowCount(), 7);
  EXPECT_EQ(New.RowsetManager()->NextFreeField(), Manager.RowsetManager()->NextFreeField())
      << "the deleted slot stays on the free chain";
  // Looked up by name in the copy, since the fixture's Qty belongs to the existing table.
  const int32_t QtyPosition = NewTable.Columns().FindByName(u"Qty", true)->Position();
  // A set drops repeated values, so seven entries for seven live rows mean that no identity value
  // was given twice.
  std::set<int32_t> Counters;
  for (int32_t I = 1; I <= 8; ++I) {
    ASSERT_TRUE(New.GotoRow(I));
    const TKVRRowsetRow& Row = New.RowsetNavigator().Row();
    if (I == 3) {
      EXPECT_EQ(Row.Status(), rsDeleted);
      continue;
    }
    ASSERT_EQ(Row.Status(), rsLive) << I;
    TKVRRowValues& Values = New.RowsetNavigator().RowValues();
    EXPECT_EQ(Values.Items(0)->AsInteger(), I);
    EXPECT_EQ(Values.Items(Code->Position())->AsInteger(), I);
    // Seq is an identity column too, but an existing one: its stored values 101 to 108 are copied,
    // not drawn again. Row 8's value 108 is therefore also the last value expected after the loop.
    EXPECT_EQ(Values.Items(Seq->Position())->AsInteger(), 100 + I);
    if (I == 5)
      EXPECT_TRUE(Values.Items(QtyPosition)->IsNull());
    else
      EXPECT_EQ(Values.Items(QtyPosition)->AsInteger(), I * 3);
    EXPECT_EQ(Values.Items(AddedPosition)->AsInteger(), 42);
    EXPECT_FALSE(Values.Items(CounterPosition)->IsNull());
    Counters.insert(Values.Items(CounterPosition)->AsInteger());
    EXPECT_EQ(MemoText(New), MemoOf(I)) << "the BLOB moved into the new BLOB file";
    // This moves the existing table's navigator only. Row still refers to the copy's navigator, so
    // the next line compares the versions of the same row number in both tables.
    ASSERT_TRUE(Manager.GotoRow(I));
    EXPECT_EQ(Row.Version(), Manager.RowsetNavigator().Row().Version());
  }
  EXPECT_EQ(Counters.size(), 7u) << "each row its own identity value";
  EXPECT_GE(*Counters.begin(), 1000);
  // The counters go along with the rows, so that the new files continue the numbering of the old
  // ones instead of starting again.
  EXPECT_EQ(New.RowsetManager()->LastRowID(), Manager.RowsetManager()->LastRowID());
  EXPECT_EQ(New.RowsetManager()->LastVersion(), Manager.RowsetManager()->LastVersion());
  EXPECT_EQ(New.RowsetManager()->LastValues().at(static_cast<size_t>(Seq->Position())), 108);

  // The indexes then come from the new rows, every one of them.
  NewTable.SetAlterState(TKVRAlterStates{asRebuild, asRebuildRows, asRebuildIndexes, asRebuildAllIndexes});
  // The index states are set only now, after AlterRows has filled the copy, because the indexes
  // are built from the rows already in it.
  ASSERT_TRUE(Manager.AlterIndexes(New));
  ExpectIndexed(New);
  EXPECT_TRUE(Logged(u"Altering index PK"));
  EXPECT_TRUE(Logged(u"Altering index Words"));
  CloseWorkingCopy(Copy);
  Close(Database, Items);
  EXPECT_TRUE(ItemsFiles() == Before);
}

TEST_F(TableAlterTest, AFullRebuildLeavesResultSetIndexesBehind) {
  MakeItems();
  // Three hidden indexes join the three that Items has of its own, so six exist before the rebuild
  // and three may remain.
  for (const char16_t* Hidden : {u"__OrderBy", u"__Distinct", u"__GroupBy"}) {
    TKVRCatalogIndex* Index = AddIndex(Items, Hidden, itIndex, {Name});
    Index->SetHidden(true);
  }
  StoreItems(6);
  // Six rows less one leave five, and the freed slot lets the test tell a packed row file (5
  // slots) from a copied one (6).
  RemoveRow(2);
  const auto Before = ItemsFiles();
  TKVRTableManager& Manager = OpenExclusive();
  TWorkingCopy Copy = MakeWorkingCopy([](TKVRBaseTable& T) {
    KeepPositions(T);
    T.SetAlterState(TKVRAlterStates{asRebuild, asRebuildAll});
  });
  ASSERT_TRUE(Manager.Alter(*Copy.Manager));
  TKVRTableManager& New = *Copy.Manager;
  ASSERT_EQ(Copy.Table->Indexes().Count(), 3);
  // The count alone could hold with the wrong three left, so each remaining index is asked as
  // well.
  for (int32_t I = 0; I < 3; ++I) EXPECT_FALSE(Copy.Table->Indexes().GetIndex(I)->ResultSetIndex());
  EXPECT_EQ(New.IndexNavigatorCount(), 3);
  EXPECT_EQ(New.RowCount(), 5);
  EXPECT_EQ(New.PhysicalRowCount(), 5) << "a full rebuild packs the rows";
  ExpectIndexed(New);
  // Packing changes row numbers but not the last row identifier, which must not fall back to the
  // number of rows left.
  EXPECT_EQ(New.RowsetManager()->LastRowID(), Manager.RowsetManager()->LastRowID());
  CloseWorkingCopy(Copy);
  Close(Database, Items);
  EXPECT_TRUE(ItemsFiles() == Before);
}

TEST_F(TableAlterTest, AlteredIndexesAloneAreRebuiltOverACopiedIndexFile) {
  MakeItems();
  StoreMemo = false;
  // Enough rows to make the index file longer than one copy piece; the assertion on Size fails if
  // that stops being true.
  StoreItems(1500);
  TKVRTableManager& Manager = OpenExclusive();
  const int64_t Size = Manager.IndexManager()->FileStream()->Size();
  ASSERT_GT(Size, KVRIndexCopyPieceSize) << "the copy takes several pieces";
  const auto Before = ItemsFiles();
  TWorkingCopy Copy = MakeWorkingCopy([](TKVRBaseTable& T) {
    KeepPositions(T);
    // Only ByAmount is marked, so the other indexes have to come from the copied file unchanged.
    T.Indexes().GetIndex(ByAmount)->SetAltered(true);
    T.SetAlterState(TKVRAlterStates{asRebuild, asRebuildIndexes, asIndexesAltered});
  });
  Database.Messages.clear();
  Database.Progress.clear();
  ASSERT_TRUE(Manager.AlterIndexes(*Copy.Manager));
  EXPECT_EQ(Database.ProgressDepth, 0);
  // Pieces of 64 KiB, the progress asked after each.
  std::vector<int32_t> Pieces;
  // Works out the percentages the copy should report. A file of 150000 bytes takes pieces ending
  // at 65536, 131072 and 196608; the last is cut to the size, and integer division gives 43, 87
  // and 100. A size that is an exact multiple of the piece ends at 100 without an extra entry.
  for (int64_t Done = KVRIndexCopyPieceSize;; Done += KVRIndexCopyPieceSize) {
    Pieces.push_back(static_cast<int32_t>(std::min(Done, Size) * 100 / Size));
    if (Done >= Size) break;
  }
  // Guards the range taken on the next line. Progress reported after the copy, as by the index
  // rebuild, may follow and is not compared.
  ASSERT_GE(Database.Progress.size(), Pieces.size());
  EXPECT_EQ(std::vector<int32_t>(Database.Progress.begin(), Database.Progress.begin() + Pieces.size()), Pieces);
  EXPECT_EQ(Count(u"Backing up indexes used for constraints"), 1) << Dump();
  EXPECT_EQ(Count(u"Altering index ByAmount"), 1) << Dump();
  EXPECT_EQ(Count(u"Altering index"), 1) << "only the altered index is rebuilt";
  // The copied and the rebuilt indexes both serve the existing row numbers.
  Copy.Manager->Flush();
  for (int32_t Index = 0; Index < Items->Indexes().Count(); ++Index)
    for (int32_t Number : {1, 700, 1500}) {
      // The key values come from the existing table's row and are looked up in the copy's index.
      // This works because the rows were not rebuilt, so both tables use the same row numbers.
      ASSERT_TRUE(Manager.GotoRow(Number));
      TKVRRowValues& Values = Manager.RowsetNavigator().RowValues();
      // A text index holds a row's words instead of one key, so it needs its own check.
      const bool TextIndex = Index == Words;
      EXPECT_TRUE(TextIndex ? Copy.Manager->VerifyWords(Values, Number, Index)
                            : Copy.Manager->VerifyKey(Values, Number, Index))
          << "row " << Number << " index " << Index;
    }
  CloseWorkingCopy(Copy);
  Close(Database, Items);
  EXPECT_TRUE(ItemsFiles() == Before);
}

// Unlike the other tests here, this one changes the existing table itself, so no snapshot is
// compared. The working copy only supplies the altered definition.
TEST_F(TableAlterTest, IdentityRestartAndChecksumReachTheExistingFiles) {
  MakeItems();
  StoreItems(4);
  TKVRTableManager& Manager = OpenExclusive();
  // Four rows took 101 to 104; the restart must replace this 104 with the seed 500 itself.
  EXPECT_EQ(Manager.RowsetManager()->LastValues().at(static_cast<size_t>(Seq->Position())), 104);
  TWorkingCopy Copy = MakeWorkingCopy([&](TKVRBaseTable& T) {
    auto* Restarted = static_cast<TKVRCatalogColumn*>(T.Columns().GetColumn(Seq->Position()));
    Restarted->SetSeedValue(500);
    Restarted->SetAlterRestartIdentity(true);
  });
  EXPECT_TRUE(Manager.AlterIdentityColumns(*Copy.Table));
  EXPECT_EQ(Manager.RowsetManager()->LastValues().at(static_cast<size_t>(Seq->Position())), 500);
  CloseWorkingCopy(Copy);

  const uint32_t NewCheckSum = 0x5EEDC0DEu;
  // With equal checksums the update could do nothing and the test would still pass.
  ASSERT_NE(Items->CheckSum(), NewCheckSum);
  Items->ObjectState();
  Manager.UpdateCheckSum(NewCheckSum);
  EXPECT_EQ(Items->CheckSum(), NewCheckSum);
  Manager.Flush();
  Close(Database, Items);
  // Every file's header starts with the checksum.
  for (const auto& [File, Bytes] : ItemsFiles()) {
    ASSERT_GE(Bytes.size(), 4u) << File;
    uint32_t Stored = 0;
    // Reads the four bytes as little-endian, highest first: DE C0 ED 5E gives 5E, 5EED, 5EEDC0,
    // then 5EEDC0DE. The cast to uint8_t is needed because a char such as DE may be negative and
    // would set all the higher bits.
    for (int32_t I = 3; I >= 0; --I) Stored = (Stored << 8) | static_cast<uint8_t>(Bytes[static_cast<size_t>(I)]);
    EXPECT_EQ(Stored, NewCheckSum) << File;
  }
}

TEST_F(TableAlterTest, PublishedUpdatesAreCopiedAtTheNewCompression) {
  MakeItems();
  Items->SetIsPublished(true);
  StoreItems(2);
  TKVRTableManager& Manager = OpenExclusive();
  std::vector<std::string> Records;
  for (int32_t I = 0; I < 3; ++I) {
    // Pads the records to 300, 1200 and 2100 bytes, each with a letter of its own. The long runs
    // compress well, which the comparison of block counts at the end relies on.
    std::string Record = "record " + std::to_string(I) + " ";
    while (Record.size() < static_cast<size_t>(300 + 900 * I)) Record += static_cast<char>('a' + I);
    Records.push_back(Record);
    TKVRMemoryStream Stream(csAnsi);
    Stream.Write(Record.data(), static_cast<int32_t>(Record.size()));
    // Writing left the position at the end, so the stream is rewound before it is handed over.
    Stream.SetPosition(0);
    Manager.WritePublishedUpdatesStream(Stream, 0);
  }
  Manager.PublishedUpdatesManager()->SetLastTimeStamp(123456789);
  Manager.Flush();
  const auto Before = ItemsFiles();
  TWorkingCopy Copy = MakeWorkingCopy([](TKVRBaseTable& T) {
    KeepPositions(T);
    T.SetPublishCompression(6);
  });
  ASSERT_TRUE(Manager.AlterPublishedUpdates(*Copy.Manager));
  TKVRTableManager& New = *Copy.Manager;
  EXPECT_EQ(New.PublishedUpdatesManager()->LastTimeStamp(), 123456789);
  // Block is not advanced in the loop: each read moves it on to the start of the next record.
  // After the last record it must lie past LastNumber, which shows that nothing follows.
  int32_t Block = 1;
  for (const std::string& Record : Records) {
    ASSERT_LE(Block, New.PublishedUpdatesManager()->LastNumber());
    TKVRMemoryStream Back(csAnsi);
    New.ReadPublishedUpdatesStream(Block, Back, true);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Back.Memory()), static_cast<size_t>(Back.Size())), Record);
  }
  EXPECT_GT(Block, New.PublishedUpdatesManager()->LastNumber()) << "no record more";
  EXPECT_LT(New.PublishedUpdatesManager()->LastNumber(), Manager.PublishedUpdatesManager()->LastNumber())
      << "compressed";
  CloseWorkingCopy(Copy);
  Close(Database, Items);
  EXPECT_TRUE(ItemsFiles() == Before);
}

TEST_F(TableAlterTest, ACheckConstraintARowViolatesStopsAtThatRow) {
  MakeItems();
  StoreItems(8);
  const auto Before = ItemsFiles();
  TKVRTableManager& Manager = OpenExclusive();
  TWorkingCopy Copy = MakeWorkingCopy([&](TKVRBaseTable& T) {
    std::unique_ptr<TKVRConstraint> Check = NewConstraint(&T, u"AmountBelow60", ctCheck, {});
    Check->SetCheckText(u"Amount < 60");
    // Release and the new pointer hand the constraint over as its base type, with an owner at
    // every moment until AddTo takes it.
    AddTo<TKVRConstraint>(T.Constraints(), std::unique_ptr<TKVRConfigObject>(Check.release()));
    T.SetAlterState(TKVRAlterStates{asConstraintsAltered, asCheckConstraintAdded});
  });
  // Opening compiled the text; the test's tree answers for it.
  TTableEvaluator::Bind(*static_cast<TKVRConstraint*>(Copy.Table->Constraints().FindByName(u"AmountBelow60", true))
                             ->CheckExpr(),
                        -4);
  // Answers only for the token -4 bound above and leaves any other result alone. Row 6 is the
  // first whose Amount is not below 60.
  Database.Evaluation.Hook = [&](int32_t Token, TKVRRowValues& Row, TKVRValue& Result) {
    if (Token == -4) Result.SetAsBoolean(Row.Items(Amount->Position())->AsInteger() < 60);
  };
  Database.Messages.clear();
  // A try block instead of a throw assertion, so that the error code can be checked too.
  try {
    Manager.AlterCheckConstraints(*Copy.Table);
    ADD_FAILURE() << "row 6 violates the constraint";
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), KVR_ERROR_CONSTRAINT);
  }
  EXPECT_EQ(Count(u"The alteration could not complete due to an error with the row 6 ("), 1) << Dump();
  // Rows after row 6 must add no line of their own, so the prefix without a row number is counted
  // as well.
  EXPECT_EQ(Count(u"The alteration could not complete"), 1) << "the first violating row ends it";
  // The progress must be closed even though the method was left by an exception.
  EXPECT_EQ(Database.ProgressDepth, 0);

  // With a check constraint dropped too, the rows are not checked.
  Copy.Table->SetAlterState(TKVRAlterStates{asConstraintsAltered, asCheckConstraintDropped});
  // The constraint is still in the copy and the hook would still refuse row 6, so success here
  // means the rows were not evaluated.
  EXPECT_TRUE(Manager.AlterCheckConstraints(*Copy.Table));
  CloseWorkingCopy(Copy);
  Close(Database, Items);
  EXPECT_TRUE(ItemsFiles() == Before);
}

}  // namespace
}  // namespace kvr::test

namespace kvr::test {
namespace {

// Fixture for key constraints over a small table of its own. MakePlain stores and closes Plain,
// PlainCopy makes the altered copy, and AlterConstraints runs from the existing manager to the
// copy's manager.
class TableAlterKeyTest : public ::testing::Test, public TMaintenanceFixture {
 protected:
  // Plain (Code, Name) indexed by Name; without keys row 2 and row 7 both hold Code 7, with the
  // unique constraint UniqueCode every code is the row's number.
  void MakePlain(bool WithUnique = false) {
    Plain = NewTable(u"Plain", 3);
    PlainCode = AddColumn(Plain, u"Code", dtInteger);
    TKVRCatalogColumn* PlainName = AddColumn(Plain, u"Name", dtCharacter, 20);
    // ByName is index 0 and UniqueCode, if made, index 1; the tests address them by these numbers.
    AddIndex(Plain, u"ByName", itIndex, {PlainName});
    if (WithUnique) {
      TKVRCatalogIndex* Index = AddIndex(Plain, u"UniqueCode", itUniqueKey, {PlainCode});
      AddConstraint(Plain, u"UniqueCode", ctUniqueKey, {PlainCode})->SetEnforcingIndex(Index);
    }
    TKVRTableManager& Manager = Open(Database, Plain);
    for (int32_t I = 1; I <= 8; ++I)
      StoreRow(Manager, [&](TKVRRowValues& Values) {
        // Without the unique key the codes are 1, 7, 3, 4, 5, 6, 7, 8: row 2 is met first and row
        // 7 is the duplicate.
        Values.Items(PlainCode->Position())->SetAsInteger(I == 2 && !WithUnique ? 7 : I);
        Values.Items(2)->SetAsString(u"n" + IntegerToStr(I));
      });
    Manager.Flush();
    Close(Database, Plain);
  }

  // The working copy of Plain with the same definition; Change alters it before its files are made.
  TWorkingCopy PlainCopy(const std::function<void(TKVRBaseTable&)>& Change) {
    TWorkingCopy Result;
    Result.Table = std::make_unique<TKVRBaseTable>(&Config, nullptr, &Catalog);
    // Order matters from here on: the definition is copied, renamed and given its old positions,
    // then Change edits it, and only then does the manager open it and make the files.
    Result.Table->Assign(*Plain, true);
    Result.Table->SetInternalName(u"PlainWork");
    Result.Table->SetMaintenance(true);
    Result.Table->SetLockSlot(9);
    for (int32_t I = 0; I < Result.Table->Columns().Count(); ++I)
      Result.Table->Columns().GetColumn(I)->SetOldPosition(I);
    Change(*Result.Table);
    Result.Manager = std::make_unique<TKVRTableManager>(&Database, Result.Table.get());
    Result.Manager->LockObject(ltExclusive);
    Result.Manager->Open(false);
    return Result;
  }
  std::map<std::string, std::string> PlainFiles() const {
    std::map<std::string, std::string> Result;
    // The dot in the prefix keeps out the files of a copy named PlainWork.
    for (auto& [File, Bytes] : Snapshot())
      if (File.starts_with("Plain.")) Result[File] = Bytes;
    return Result;
  }

  TKVRBaseTable* Plain = nullptr;
  TKVRCatalogColumn* PlainCode = nullptr;
};

TEST_F(TableAlterKeyTest, APrimaryKeyAddedOverDuplicatesFailsAtTheFirstDuplicate) {
  MakePlain();
  const auto Before = PlainFiles();
  TKVRTableManager& Manager = *static_cast<TKVRTableManager*>(Database.Managers->Open(Plain, ltExclusive));
  TWorkingCopy Copy = PlainCopy([&](TKVRBaseTable& T) {
    // The column is taken from the copy's own list, as PlainCode belongs to the existing table. No
    // enforcing index is set, so the alteration has to find the duplicate while adding the key.
    AddConstraint(&T, u"PlainKey", ctPrimaryKey, {T.Columns().GetColumn(PlainCode->Position())});
    T.SetAlterState(TKVRAlterStates{asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintAdded});
  });
  TKVRTableManager* New = Copy.Manager.get();
  Database.Messages.clear();
  try {
    Manager.AlterConstraints(*New);
    ADD_FAILURE() << "row 7 repeats row 2's key";
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), KVR_ERROR_CONSTRAINT);
    // The 7 in this message is the key's value; the 7 in the log line below is the row's number.
    EXPECT_NE(E.ErrorMsg().find(u"Duplicate key 7 found"), std::u16string::npos) << Utf16ToUtf8(E.ErrorMsg());
  }
  EXPECT_TRUE(Logged(u"Adding primary key constraint PlainKey")) << Dump();
  EXPECT_EQ(Count(u"The alteration could not complete due to an error with the row 7 (The primary key constraint "
                  u"PlainKey"),
            1)
      << Dump();
  EXPECT_EQ(Database.ProgressDepth, 0);
  CloseWorkingCopy(Copy);
  Close(Database, Plain);
  EXPECT_TRUE(PlainFiles() == Before);
}

TEST_F(TableAlterKeyTest, AnAlteredKeyConstraintIsCheckedAndItsIndexBuiltAgain) {
  MakePlain(true);
  const auto Before = PlainFiles();
  TKVRTableManager& Manager = *static_cast<TKVRTableManager*>(Database.Managers->Open(Plain, ltExclusive));
  TWorkingCopy Copy = PlainCopy([](TKVRBaseTable& T) {
    static_cast<TKVRConstraint*>(T.Constraints().FindByName(u"UniqueCode", true))->SetAltered(true);
    T.SetAlterState(TKVRAlterStates{asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintAltered});
  });
  Database.Messages.clear();
  ASSERT_TRUE(Manager.AlterConstraints(*Copy.Manager));
  EXPECT_EQ(Count(u"Backing up indexes used for constraints"), 1) << Dump();
  EXPECT_EQ(Count(u"Altering unique constraint UniqueCode"), 1) << Dump();
  EXPECT_EQ(Database.ProgressDepth, 0);
  Copy.Manager->Flush();
  // The copied index file already held these eight keys, so a count of 8 shows the rebuild
  // replaced them and did not add to them.
  EXPECT_EQ(Copy.Manager->IndexNavigators(1)->RowCount(), 8) << "every row's key, once";
  for (int32_t Number = 1; Number <= 8; ++Number) {
    ASSERT_TRUE(Manager.GotoRow(Number));
    // Index 0 came with the copied file and index 1 was built again; both must find the existing
    // row numbers.
    for (int32_t Index : {0, 1})
      EXPECT_TRUE(Copy.Manager->VerifyKey(Manager.RowsetNavigator().RowValues(), Number, Index)) << Number;
  }
  CloseWorkingCopy(Copy);
  Close(Database, Plain);
  EXPECT_TRUE(PlainFiles() == Before);
}

TEST_F(TableAlterKeyTest, ADroppedKeyConstraintTakesItsIndexAlong) {
  MakePlain(true);
  const auto Before = PlainFiles();
  TKVRTableManager& Manager = *static_cast<TKVRTableManager*>(Database.Managers->Open(Plain, ltExclusive));
  TWorkingCopy Copy = PlainCopy([](TKVRBaseTable& T) {
    TKVRConfigObject* Gone = T.Constraints().FindByName(u"UniqueCode", true);
    // Delete only takes the constraint out of the list, so it is freed separately. The index
    // UniqueCode is left in the copy's definition on purpose: removing it is the alteration's
    // task.
    T.Constraints().Delete(Gone->Position());
    delete Gone;
    T.SetAlterState(TKVRAlterStates{asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintDropped});
  });
  Database.Messages.clear();
  ASSERT_TRUE(Manager.AlterConstraints(*Copy.Manager));
  EXPECT_TRUE(Logged(u"Dropping unique constraint UniqueCode")) << Dump();
  // The index must be gone from the definition, the navigators and the index file's headers alike,
  // since index numbers have to mean the same in all three.
  ASSERT_EQ(Copy.Table->Indexes().Count(), 1);
  EXPECT_EQ(Copy.Table->Indexes().GetIndex(0)->Name(), u"ByName");
  EXPECT_EQ(Copy.Manager->IndexNavigatorCount(), 1);
  EXPECT_EQ(Copy.Manager->IndexManager()->IndexHeaders().size(), 1u);
  // The index that stays still serves every row of the copied file.
  Copy.Manager->Flush();
  for (int32_t Number = 1; Number <= 8; ++Number) {
    ASSERT_TRUE(Manager.GotoRow(Number));
    EXPECT_TRUE(Copy.Manager->VerifyKey(Manager.RowsetNavigator().RowValues(), Number, 0)) << Number;
  }
  CloseWorkingCopy(Copy);
  Close(Database, Plain);
  EXPECT_TRUE(PlainFiles() == Before);
}

}  // namespace
}  // namespace kvr::test
