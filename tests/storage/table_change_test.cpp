// Row changes of the table manager over real files: insert, update, delete and empty, what a failed
// change leaves behind (nothing, also inside a transaction or with the table held exclusively), the
// row locks a transaction keeps, and the update records of a published table byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <vector>

#include "engine/base/kvrstring.h"
#include "engine/storage/kvrblobfile.h"
#include "engine/storage/kvrindexnav.h"
#include "engine/storage/kvrpublishfile.h"
#include "engine/storage/kvrrowfile.h"
#include "tests/storage/table_manager_fixtures.h"
#include "tests/storage/table_row_fixture.h"

namespace kvr::test {
namespace {

std::string FileContents(const TScratchFolder& Folder, const std::string& Name) {
  std::ifstream In(Folder.Path() + "/" + Name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// Little-endian pieces of a hand-built update record.
std::string Int(int32_t Value) {
  std::string Result(4, '\0');
  for (int I = 0; I < 4; ++I) Result[static_cast<size_t>(I)] = static_cast<char>((static_cast<uint32_t>(Value) >> (8 * I)) & 0xFF);
  return Result;
}
std::string Int64(int64_t Value) {
  std::string Result(8, '\0');
  for (int I = 0; I < 8; ++I) Result[static_cast<size_t>(I)] = static_cast<char>((static_cast<uint64_t>(Value) >> (8 * I)) & 0xFF);
  return Result;
}
std::string Str(const std::string& Value) { return Int(static_cast<int32_t>(Value.size())) + Value; }
// Column entries: name, data type, sub type 0, then the value's stream form.
std::string IntEntry(const std::string& Name, int32_t Value) {
  return Str(Name) + Int(dtInteger) + Int(0) + std::string(1, '\0') + Int(Value);
}
std::string TextEntry(const std::string& Name, const std::string& Value) {
  return Str(Name) + Int(dtCharacter) + Int(0) + std::string(1, '\0') + Str(Value);
}
std::string Hex(const std::string& Bytes) {
  static const char* Digits = "0123456789ABCDEF";
  std::string Result;
  for (unsigned char C : Bytes) {
    Result += Digits[C >> 4];
    Result += Digits[C & 15];
    Result += ' ';
  }
  return Result;
}

// A private row and its values, as a cursor holds them.
struct TRowCopy : TTableRow {
  using TTableRow::TTableRow;
  // The stored row Number, unmodified.
  TRowCopy(TKVRTableManager& Manager, int32_t Number) : TTableRow(Manager) {
    EXPECT_TRUE(Manager.GotoRow(Number));
    Row->Assign(Manager.RowsetNavigator().Row());
    Values->SetRow(nullptr);
    Values->SetRow(Row.get());
    Values->SetModified(false);
  }
};

// Where an index points, in key order.
std::vector<int32_t> IndexRows(TKVRTableManager& Manager, int32_t IndexNumber) {
  std::vector<int32_t> Result;
  TKVRIndexNavigator& Nav = *Manager.IndexNavigators(IndexNumber);
  bool Changes = false;
  for (bool More = Nav.First(Changes); More; More = Nav.Next(Changes)) Result.push_back(Nav.RowNumber());
  return Result;
}

class TableChangeTest : public ::testing::Test, public TTableManagerFixture {
 protected:
  // Notes (Amount, Name): index 0 on Amount, primary-key index 1 on Name, so that a duplicate name fails
  // in the second index after the first one changed.
  static TKVRBaseTable* MakeNotesIn(TTableManagerFixture& Catalog) {
    TKVRBaseTable* Table = Catalog.NewTable(u"Notes", 1);
    TKVRCatalogColumn* Amount = Catalog.AddColumn(Table, u"Amount", dtInteger);
    TKVRCatalogColumn* Name = Catalog.AddColumn(Table, u"Name", dtCharacter, 20);
    Catalog.AddIndex(Table, u"ByAmount", itIndex, {Amount});
    Catalog.AddIndex(Table, u"ByName", itPrimaryKey, {Name});
    return Table;
  }
  static int32_t Insert(TKVRTableManager& Manager, int32_t Amount, const std::u16string& Name,
                        int32_t* Version = nullptr) {
    TRowCopy New(Manager);
    New.Values->Items(1)->SetAsInteger(Amount);
    New.Values->Items(2)->SetAsString(Name);
    int32_t Number = 0, NewVersion = 0, Counter = 0;
    Manager.InsertRow(*New.Values, Number, NewVersion, Counter, false);
    if (Version) *Version = NewVersion;
    return Number;
  }
  static void Update(TKVRTableManager& Manager, int32_t Number, int32_t Amount, const std::u16string& Name) {
    TRowCopy Old(Manager, Number);
    Old.Values->Items(1)->SetAsInteger(Amount);
    Old.Values->Items(2)->SetAsString(Name);
    int32_t Counter = Old.Row->UpdateCounter();
    Manager.UpdateRow(*Old.Values, Number, Old.Row->Version(), Counter);
  }
  static void Delete(TKVRTableManager& Manager, int32_t Number) {
    TRowCopy Old(Manager, Number);
    int32_t Counter = Old.Row->UpdateCounter();
    Manager.DeleteRow(*Old.Values, Number, Old.Row->Version(), Counter);
  }
  static int32_t ErrorOf(const std::function<void()>& Action) {
    try {
      Action();
    } catch (const EKVRException& E) {
      return E.ErrorCode();
    }
    return 0;
  }
  // Amount and name of every live row, in row order.
  static std::string Rows(TKVRTableManager& Manager) {
    std::string Result;
    for (int32_t Number = 1; Number <= Manager.PhysicalRowCount(); ++Number) {
      TRowCopy Row(Manager, Number);
      if (Row.Row->Status() == rsDeleted) continue;
      Result += std::to_string(Number) + ":" + Utf16ToUtf8(Row.Values->Items(1)->AsString()) + "/" +
                Utf16ToUtf8(Row.Values->Items(2)->AsString()) + " ";
    }
    return Result;
  }

  // Every byte of every index page as the cache holds it, beyond each page's entries too.
  static std::string IndexPageBytes(TKVRTableManager& Table) {
    std::string Bytes;
    TKVRIndexManager& Manager = *Table.IndexManager();
    for (int32_t Number = 1; Number <= Manager.LastNumber(); ++Number) {
      bool FoundChanges = false;
      TKVRTableFileBuffer* Page = Manager.GetBuffer(Number, false, ndNone, 0, FoundChanges);
      EXPECT_NE(Page, nullptr);
      if (Page == nullptr) break;
      const TKVRMemoryStream& Stream = Page->BufferStream();
      // A page split in memory may keep a larger stream; its buffer's bytes are what reaches the file.
      Bytes.append(reinterpret_cast<const char*>(Stream.Memory()),
                   static_cast<size_t>(std::min(Stream.Size(), Manager.BufferSize())));
      Manager.PutBuffer(Page);
    }
    return Bytes;
  }

  TScratchFolder Folder;
  TTestTableDatabase Database{Folder};
};

TEST_F(TableChangeTest, InsertUpdateDeleteKeepRowsAndIndexesTogether) {
  TKVRBaseTable* Table = MakeNotesIn(*this);
  TKVRTableManager& A = Open(Database, Table);
  int32_t Version = 0;
  EXPECT_EQ(Insert(A, 30, u"c", &Version), 1);
  EXPECT_EQ(Version, 1);
  EXPECT_EQ(Insert(A, 10, u"a"), 2);
  EXPECT_EQ(Insert(A, 20, u"b", &Version), 3);
  EXPECT_EQ(Version, 3);
  EXPECT_EQ(IndexRows(A, 0), (std::vector<int32_t>{2, 3, 1}));
  EXPECT_EQ(IndexRows(A, 1), (std::vector<int32_t>{2, 3, 1}));

  Update(A, 2, 40, u"d");
  EXPECT_EQ(IndexRows(A, 0), (std::vector<int32_t>{3, 1, 2}));
  EXPECT_EQ(IndexRows(A, 1), (std::vector<int32_t>{3, 1, 2}));
  Delete(A, 3);
  EXPECT_EQ(A.RowCount(), 2);
  EXPECT_EQ(IndexRows(A, 0), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(Insert(A, 5, u"e"), 3) << "the freed slot is used again";
  EXPECT_EQ(Rows(A), "1:30/c 2:40/d 3:5/e ");

  // Another session reads what was written.
  TTableManagerFixture OtherCatalog;
  TTestTableDatabase Other(Folder);
  TKVRBaseTable* Same = MakeNotesIn(OtherCatalog);
  TKVRTableManager& B = Open(Other, Same);
  EXPECT_EQ(Rows(B), "1:30/c 2:40/d 3:5/e ");
  EXPECT_EQ(IndexRows(B, 0), (std::vector<int32_t>{3, 1, 2}));
  EXPECT_EQ(IndexRows(B, 1), (std::vector<int32_t>{1, 2, 3}));
  Close(Other, Same);
  Close(Database, Table);
}

// An update finds the columns the indexes read again once the indexes change: after one index is
// dropped and another made on a column the earlier updates assigned, an update of that column moves
// its row in the new index, though the table has as many indexes as before.
TEST_F(TableChangeTest, UpdateMaintainsAnIndexMadeAfterEarlierUpdates) {
  TKVRBaseTable* Table = NewTable(u"Notes", 1);
  TKVRCatalogColumn* Amount = AddColumn(Table, u"Amount", dtInteger);
  TKVRCatalogColumn* Name = AddColumn(Table, u"Name", dtCharacter, 20);
  TKVRCatalogColumn* Extra = AddColumn(Table, u"Extra", dtInteger);
  AddIndex(Table, u"ByAmount", itIndex, {Amount});
  AddIndex(Table, u"ByName", itPrimaryKey, {Name});
  TKVRTableManager& A = Open(Database, Table);
  const std::u16string Names[] = {u"a", u"b", u"c"};
  for (int32_t I = 0; I < 3; ++I) {
    TRowCopy New(A);
    New.Values->Items(1)->SetAsInteger(I);
    New.Values->Items(2)->SetAsString(Names[I]);
    New.Values->Items(3)->SetAsInteger(10 * (I + 1));
    int32_t Number = 0, Version = 0, Counter = 0;
    A.InsertRow(*New.Values, Number, Version, Counter, false);
  }
  auto SetExtra = [&A](int32_t Number, int32_t Value) {
    TRowCopy Old(A, Number);
    Old.Values->Items(3)->SetAsInteger(Value);
    int32_t Counter = Old.Row->UpdateCounter();
    A.UpdateRow(*Old.Values, Number, Old.Row->Version(), Counter);
  };
  // No index reads Extra yet.
  SetExtra(1, 15);
  ASSERT_TRUE(A.DropIndex(0, true));
  A.Flush();
  A.DropIndexFileBackupCopy();
  TKVRConfigObject* Gone = Table->Indexes().Objects(0);
  Table->Indexes().Delete(0);
  delete Gone;
  AddIndex(Table, u"ByExtra", itIndex, {Extra});
  ASSERT_EQ(Table->Indexes().Count(), 2);
  ASSERT_TRUE(A.CreateIndex(1, false));
  A.Flush();
  A.DropIndexFileBackupCopy();
  EXPECT_EQ(IndexRows(A, 1), (std::vector<int32_t>{1, 2, 3}));
  SetExtra(1, 35);
  SetExtra(3, 5);
  EXPECT_EQ(IndexRows(A, 1), (std::vector<int32_t>{3, 2, 1}));
  EXPECT_EQ(IndexRows(A, 0), (std::vector<int32_t>{1, 2, 3}));
  Close(Database, Table);
}

// How the table is held while a change fails.
enum THold { hoAlone, hoTransaction, hoExclusive };

struct TFailCase {
  const char* Name;
  THold Hold;
};

class TableChangeFailTest : public TableChangeTest, public ::testing::WithParamInterface<TFailCase> {
 protected:
  // Table opened as Hold asks (exclusively or shared), with the notes 10 "a", 20 "b" and 30 "c".
  TKVRTableManager& OpenWithThreeNotes(TKVRBaseTable* Table, THold Hold) {
    TKVRTableManager& A = Hold == hoExclusive
                              ? *static_cast<TKVRTableManager*>(Database.Managers->Open(Table, ltExclusive))
                              : Open(Database, Table);
    Insert(A, 10, u"a");
    Insert(A, 20, u"b");
    Insert(A, 30, u"c");
    return A;
  }
};

// A change that fails in the second index, after the row file and the first index changed: the
// cache is as before, and nothing of it reaches the files afterwards, whatever writes or commits
// follow.
TEST_P(TableChangeFailTest, FailedChangeLeavesTheTableAsBefore) {
  const THold Hold = GetParam().Hold;
  TKVRBaseTable* Table = MakeNotesIn(*this);
  TKVRTableManager& A = OpenWithThreeNotes(Table, Hold);
  // Row 3 lacks its name key, so that deleting it fails in the second index.
  {
    TRowCopy Row(A, 3);
    TKVRIndexKeyValues& Key = A.GetKeyValues(1);
    A.BuildKey(*Row.Values, 1, true);
    A.IndexNavigators(1)->Delete(Key, 3);
    A.Write(false);
  }
  if (Hold == hoTransaction) {
    Table->StartTransaction();
    A.StartTransaction(true);
    Insert(A, 40, u"d");
  }
  const std::string RowsBefore = Rows(A);
  const std::u16string Index0 = A.DumpIndex(0, true);
  const std::u16string Index1 = A.DumpIndex(1, true);
  const int32_t Last = A.PhysicalRowCount();
  const std::string IndexFile = FileContents(Folder, "Notes.KVRIdx");
  // The header fields a change moves, as the files' managers hold them (the insert takes its version
  // before the change begins).
  auto Header = [&A] {
    const TKVRRowsetManager& R = *A.RowsetManager();
    std::string Text = std::to_string(R.RowCount()) + "/" + std::to_string(R.NextFreeNumber()) + "/" +
                       std::to_string(R.LastNumber());
    const TKVRIndexManager& I = *A.IndexManager();
    Text += " " + std::to_string(I.NextFreeNumber()) + "/" + std::to_string(I.LastNumber());
    for (const TKVRIndexHeader& H : I.IndexHeaders())
      Text += " " + std::to_string(H.RootNumber) + "," + std::to_string(H.InternalPages) + "," +
              std::to_string(H.InternalKeys) + "," + std::to_string(H.ExternalPages) + "," +
              std::to_string(H.ExternalKeys);
    return Text;
  };
  const std::string HeaderBefore = Header();

  EXPECT_EQ(ErrorOf([&] { Insert(A, 50, u"a"); }), 601) << "duplicate name";
  EXPECT_EQ(ErrorOf([&] { Update(A, 2, 60, u"a"); }), 601) << "duplicate name";
  EXPECT_EQ(ErrorOf([&] { Delete(A, 3); }), 601) << "missing name key";
  EXPECT_EQ(Rows(A), RowsBefore);
  EXPECT_EQ(A.PhysicalRowCount(), Last);
  EXPECT_EQ(A.DumpIndex(0, true), Index0);
  EXPECT_EQ(A.DumpIndex(1, true), Index1);
  EXPECT_EQ(Header(), HeaderBefore);
  EXPECT_TRUE(FileContents(Folder, "Notes.KVRIdx") == IndexFile) << "nothing written";

  // Later changes and the end of the transaction store only whole changes.
  Update(A, 1, 11, u"a2");
  const int32_t Added = Insert(A, 70, u"g");
  if (Hold == hoTransaction) {
    A.Commit(false);
    Table->EndTransaction();
  }
  const std::string Expected = Rows(A);
  Close(Database, Table);

  TTableManagerFixture OtherCatalog;
  TTestTableDatabase Other(Folder);
  TKVRBaseTable* Same = MakeNotesIn(OtherCatalog);
  TKVRTableManager& B = Open(Other, Same);
  EXPECT_EQ(Rows(B), Expected);
  EXPECT_EQ(B.RowCount(), Hold == hoTransaction ? 5 : 4);
  std::vector<int32_t> Live;
  for (int32_t Number = 1; Number <= B.PhysicalRowCount(); ++Number)
    if (TRowCopy(B, Number).Row->Status() != rsDeleted) Live.push_back(Number);
  std::vector<int32_t> ByAmount = IndexRows(B, 0);
  std::sort(ByAmount.begin(), ByAmount.end());
  EXPECT_EQ(ByAmount, Live) << "one amount key per live row";
  std::vector<int32_t> ByName = IndexRows(B, 1);
  EXPECT_EQ(ByName.size(), Live.size() - 1) << "only row 3 lacks its name key";
  EXPECT_NE(std::find(ByName.begin(), ByName.end(), Added), ByName.end());
  Close(Other, Same);
}

// An update that assigns no key column copies the row's bytes into its slot without a change
// journal. Its store may still fail before that copy (the row was deleted since the copy was read):
// the slot, the header and the files are as before, and the changes after it store whole rows.
TEST_P(TableChangeFailTest, FailedUpdateWithoutKeysLeavesTheTableAsBefore) {
  const THold Hold = GetParam().Hold;
  TKVRBaseTable* Table = MakeNotesIn(*this);
  TKVRTableManager& A = OpenWithThreeNotes(Table, Hold);
  A.Write(false);
  if (Hold == hoTransaction) {
    Table->StartTransaction();
    A.StartTransaction(true);
  }
  TRowCopy Stale(A, 2);
  Delete(A, 2);
  TRowCopy Deleted(A, 2);
  const int32_t CounterBefore = Deleted.Row->UpdateCounter();
  const std::string RowsBefore = Rows(A);
  const std::u16string Index0 = A.DumpIndex(0, true);
  const std::u16string Index1 = A.DumpIndex(1, true);
  const std::string RowFile = FileContents(Folder, "Notes.KVRTbl");
  const TKVRRowsetManager& R = *A.RowsetManager();
  const std::string HeaderBefore = std::to_string(R.RowCount()) + "/" + std::to_string(R.NextFreeNumber()) + "/" +
                                   std::to_string(R.LastNumber()) + "/" + std::to_string(R.UpdateCounter());

  int32_t Counter = Stale.Row->UpdateCounter();
  EXPECT_EQ(ErrorOf([&] { A.UpdateRow(*Stale.Values, 2, Stale.Row->Version(), Counter); }), KVR_ERROR_ROW_DELETED);
  EXPECT_EQ(Rows(A), RowsBefore);
  TRowCopy After(A, 2);
  EXPECT_EQ(After.Row->Status(), rsDeleted);
  EXPECT_EQ(After.Row->UpdateCounter(), CounterBefore);
  EXPECT_EQ(A.DumpIndex(0, true), Index0);
  EXPECT_EQ(A.DumpIndex(1, true), Index1);
  EXPECT_EQ(std::to_string(R.RowCount()) + "/" + std::to_string(R.NextFreeNumber()) + "/" +
                std::to_string(R.LastNumber()) + "/" + std::to_string(R.UpdateCounter()),
            HeaderBefore);
  if (Hold == hoTransaction) {
    EXPECT_TRUE(FileContents(Folder, "Notes.KVRTbl") == RowFile) << "nothing written";
  }

  // A row read again changes: once with its keys as they were (no journal), once with a new key.
  TRowCopy Fresh(A, 3);
  Counter = Fresh.Row->UpdateCounter();
  A.UpdateRow(*Fresh.Values, 3, Fresh.Row->Version(), Counter);
  Update(A, 1, 11, u"a2");
  if (Hold == hoTransaction) {
    A.Commit(false);
    Table->EndTransaction();
  }
  A.Write(false);
  EXPECT_EQ(Rows(A), "1:11/a2 3:30/c ");
  Close(Database, Table);

  TTableManagerFixture OtherCatalog;
  TTestTableDatabase Other(Folder);
  TKVRBaseTable* Same = MakeNotesIn(OtherCatalog);
  TKVRTableManager& B = Open(Other, Same);
  EXPECT_EQ(Rows(B), "1:11/a2 3:30/c ");
  EXPECT_EQ(IndexRows(B, 0), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(IndexRows(B, 1), (std::vector<int32_t>{1, 3}));
  Close(Other, Same);
}

// An update moves the key of every index whose column it assigns, wherever the column lies in the
// row (past the 64th value too, where the row's flags no longer tell the values apart), and for an
// index made after the table's first update; an update of other columns leaves the index file as
// it is.
TEST_F(TableChangeTest, UpdatesMoveTheKeysOfTheColumnsTheyAssign) {
  TKVRBaseTable* Table = NewTable(u"Wide", 1);
  std::vector<TKVRCatalogColumn*> Columns;
  for (int32_t I = 1; I <= 70; ++I) Columns.push_back(AddColumn(Table, u"C" + IntegerToStr(I), dtInteger));
  AddIndex(Table, u"Near", itIndex, {Columns[3]});
  AddIndex(Table, u"Far", itIndex, {Columns[66]});
  TKVRTableManager& A = Open(Database, Table);
  for (int32_t Row = 1; Row <= 4; ++Row) {
    TRowCopy New(A);
    for (int32_t I = 0; I < 70; ++I) New.Values->Items(Columns[I]->Position())->SetAsInteger(Row * 100 + I);
    int32_t Number = 0, Version = 0, Counter = 0;
    A.InsertRow(*New.Values, Number, Version, Counter, false);
  }
  struct TCase {
    int32_t Column;  // index into Columns
    bool Key;
  };
  const TCase Cases[] = {{10, false}, {68, false}, {66, true}, {3, true}, {69, false}, {50, true}};
  const int32_t IndexColumns[] = {3, 66, 50};
  std::set<int32_t> Assigned;
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(testing::Message() << "column " << Case.Column);
    if (Case.Key) Assigned.insert(Case.Column);
    if (Case.Column == 50 && A.Table().Indexes().Count() == 2) {
      AddIndex(Table, u"Late", itIndex, {Columns[50]});
      ASSERT_TRUE(A.CreateIndex(2, false));
      A.Flush();
      A.DropIndexFileBackupCopy();
    }
    const int32_t IndexCounter = A.IndexManager()->UpdateCounter();
    TRowCopy Old(A, 2);
    Old.Values->Items(Columns[Case.Column]->Position())->SetAsInteger(-1 - Case.Column);
    int32_t Counter = Old.Row->UpdateCounter();
    A.UpdateRow(*Old.Values, 2, Old.Row->Version(), Counter);
    EXPECT_EQ(A.IndexManager()->UpdateCounter() != IndexCounter, Case.Key);
    for (int32_t Index = 0; Index < A.Table().Indexes().Count(); ++Index) {
      for (int32_t Number = 1; Number <= A.PhysicalRowCount(); ++Number) {
        TRowCopy Stored(A, Number);
        EXPECT_TRUE(A.VerifyKey(*Stored.Values, Number, Index)) << "row " << Number << ", index " << Index;
      }
      // Row 2 leads once its key went below every other row's.
      const std::vector<int32_t> Order = IndexRows(A, Index);
      ASSERT_EQ(Order.size(), 4u);
      EXPECT_EQ(Order[0], Assigned.count(IndexColumns[Index]) > 0 ? 2 : 1) << "index " << Index;
    }
  }
  Close(Database, Table);
}

INSTANTIATE_TEST_SUITE_P(Holds, TableChangeFailTest,
                         ::testing::Values(TFailCase{"Alone", hoAlone}, TFailCase{"InTransaction", hoTransaction},
                                           TFailCase{"Exclusive", hoExclusive}),
                         [](const ::testing::TestParamInfo<TFailCase>& Info) { return Info.param.Name; });

// Inserts failing in the second index while the first one has several levels: whether the key went
// into a leaf alone, became a leaf's first row (its separator in the parent changes too) or split a
// full leaf (a new page, a new separator, perhaps a new root), the pages, the index header and the
// file are as before. Every tree state of a growing index is tried, so that each full leaf is met.
TEST_F(TableChangeTest, FailedInsertIntoATallIndexLeavesEveryPageAsBefore) {
  // Wide keys, so that a few rows fill a leaf: index 0 on Word, primary-key index 1 on Name.
  TKVRBaseTable* Table = NewTable(u"Words", 1);
  TKVRCatalogColumn* Word = AddColumn(Table, u"Word", dtCharacter, 160);
  TKVRCatalogColumn* Name = AddColumn(Table, u"Name", dtCharacter, 20);
  AddIndex(Table, u"ByWord", itIndex, {Word});
  AddIndex(Table, u"ByName", itPrimaryKey, {Name});
  TKVRTableManager& A = Open(Database, Table);
  auto Add = [&A](const std::string& Key, const std::string& Id) {
    TRowCopy New(A);
    New.Values->Items(1)->SetAsString(Utf8ToUtf16(std::string(150, 'k') + Key));
    New.Values->Items(2)->SetAsString(Utf8ToUtf16(Id));
    int32_t Number = 0, Version = 0, Counter = 0;
    A.InsertRow(*New.Values, Number, Version, Counter, false);
  };
  auto Padded = [](int32_t N) {
    std::string Text = std::to_string(N);
    return std::string(6 - Text.size(), '0') + Text;
  };
  auto IndexHeader = [&A] {
    std::string Text = std::to_string(A.IndexManager()->NextFreeNumber()) + "/" + std::to_string(A.IndexManager()->LastNumber());
    for (const TKVRIndexHeader& H : A.IndexManager()->IndexHeaders())
      Text += " " + std::to_string(H.RootNumber) + "," + std::to_string(H.InternalPages) + "," +
              std::to_string(H.InternalKeys) + "," + std::to_string(H.ExternalPages) + "," +
              std::to_string(H.ExternalKeys);
    return Text;
  };
  auto PageBytes = [&A] { return IndexPageBytes(A); };
  Add(Padded(0), "first");
  const int32_t Rows = 72;
  for (int32_t I = 1; I <= Rows; ++I) {
    Add(Padded(2 * I), "n" + std::to_string(I));
    const std::u16string Pages = A.DumpIndex(0, true);
    const std::string Header = IndexHeader();
    const std::string IndexFile = FileContents(Folder, "Words.KVRIdx");
    const std::string Cached = PageBytes();
    // Before the first row, into the run of an existing key, between two keys, and past the last row.
    for (const std::string& Key : {std::string("-"), Padded(I), Padded(I | 1), Padded(2 * I + 1)}) {
      SCOPED_TRACE(testing::Message() << "rows " << I << " key " << Key);
      ASSERT_EQ(ErrorOf([&] { Add(Key, "first"); }), 601) << "duplicate name";
      ASSERT_TRUE(A.DumpIndex(0, true) == Pages);
      ASSERT_EQ(IndexHeader(), Header);
      ASSERT_TRUE(PageBytes() == Cached) << "every page byte as before";
      A.Write(false);
      ASSERT_TRUE(FileContents(Folder, "Words.KVRIdx") == IndexFile) << "nothing written";
    }
  }
  const TKVRIndexHeader& Grown = A.IndexManager()->IndexHeaders()[0];
  EXPECT_GE(Grown.ExternalPages, 4) << "a root over leaves that split again and again";
  EXPECT_EQ(IndexRows(A, 0).size(), static_cast<size_t>(Rows + 1));
  Close(Database, Table);
}

// Failed inserts of another row of a key that already has rows before and after the new row's place
// (whose undo copy leaves out the bytes between the key and that place), and of new keys around them:
// every byte of the first index's pages is as before.
TEST_F(TableChangeTest, FailedInsertIntoTheRowsOfAKeyLeavesEveryPageAsBefore) {
  TKVRBaseTable* Table = MakeNotesIn(*this);
  TKVRTableManager& A = Open(Database, Table);
  for (int32_t I = 1; I <= 40; ++I) Insert(A, 10 * (I % 4), u"n" + Utf8ToUtf16(std::to_string(I)));
  const std::u16string Pages = A.DumpIndex(0, true);
  const std::string Cached = IndexPageBytes(A);
  A.Write(false);
  const std::string IndexFile = FileContents(Folder, "Notes.KVRIdx");
  for (int32_t Amount : {0, 10, 20, 30, -5, 15, 35}) {
    SCOPED_TRACE(Amount);
    ASSERT_EQ(ErrorOf([&] { Insert(A, Amount, u"n1"); }), 601) << "duplicate name";
    EXPECT_TRUE(A.DumpIndex(0, true) == Pages);
    EXPECT_TRUE(IndexPageBytes(A) == Cached) << "every page byte as before";
    A.Write(false);
    EXPECT_TRUE(FileContents(Folder, "Notes.KVRIdx") == IndexFile) << "nothing written";
  }
  Insert(A, 10, u"m");
  EXPECT_EQ(IndexRows(A, 0).size(), 41u);
  Close(Database, Table);
}

// A failed insert whose text index took several of its words into one leaf first (each word's undo
// copy completing what the one before left out): the pages are as before.
TEST_F(TableChangeTest, FailedInsertOfManyWordsLeavesEveryPageAsBefore) {
  TKVRBaseTable* Table = NewTable(u"Texts", 1);
  TKVRCatalogColumn* Text = AddColumn(Table, u"Text", dtCharacter, 200);
  TKVRCatalogColumn* Name = AddColumn(Table, u"Name", dtCharacter, 20);
  AddIndex(Table, u"ByText", itTextIndex, {Text});
  AddIndex(Table, u"ByName", itPrimaryKey, {Name});
  TKVRTableManager& A = Open(Database, Table);
  auto Add = [&A](const std::string& Words, const std::string& Id) {
    TRowCopy New(A);
    New.Values->Items(1)->SetAsString(Utf8ToUtf16(Words));
    New.Values->Items(2)->SetAsString(Utf8ToUtf16(Id));
    int32_t Number = 0, Version = 0, Counter = 0;
    A.InsertRow(*New.Values, Number, Version, Counter, false);
  };
  for (int32_t I = 10; I < 40; ++I)
    Add("bravo" + std::to_string(I) + " delta" + std::to_string(I), "n" + std::to_string(I));
  const std::u16string Pages = A.DumpIndex(0, true);
  const std::string Cached = IndexPageBytes(A);
  // Words before every entry, between entries, after them all, and all three at once.
  for (const char* Words : {"alpha", "bravo15x charlie bravo25x", "echo foxtrot golf", "alpha bravo20x echo",
                            "bravo30 bravo31x delta11"}) {
    SCOPED_TRACE(Words);
    ASSERT_EQ(ErrorOf([&] { Add(Words, "n12"); }), 601) << "duplicate name";
    ASSERT_TRUE(A.DumpIndex(0, true) == Pages);
    ASSERT_TRUE(IndexPageBytes(A) == Cached) << "every page byte as before";
  }
  Add("alpha bravo20x echo", "n1");
  EXPECT_FALSE(A.DumpIndex(0, true) == Pages) << "the words are in the text index";
  Close(Database, Table);
}

// A failed insert whose large object was already stored: the BLOB file drops it as well.
TEST_F(TableChangeTest, FailedInsertDropsItsLargeObject) {
  TKVRBaseTable* Table = MakeNotesIn(*this);
  AddColumn(Table, u"Memo", dtLargeObject)->SetSubType(subCLOB);
  TKVRTableManager& A = Open(Database, Table);
  const std::u16string Long(5000, u'x');
  auto Add = [&A](const std::u16string& Name, const std::u16string& Memo) {
    TRowCopy New(A);
    New.Values->Items(1)->SetAsInteger(1);
    New.Values->Items(2)->SetAsString(Name);
    New.Values->Items(3)->SetAsString(Memo);
    int32_t Number = 0, Version = 0, Counter = 0;
    A.InsertRow(*New.Values, Number, Version, Counter, false);
    return Number;
  };
  Add(u"a", u"short");
  const int32_t Blocks = A.BlobManager()->LastNumber();
  const std::string BlobFile = FileContents(Folder, "Notes.KVRBlb");
  EXPECT_EQ(ErrorOf([&] { Add(u"a", Long); }), 601);
  EXPECT_EQ(A.BlobManager()->LastNumber(), Blocks);
  EXPECT_TRUE(FileContents(Folder, "Notes.KVRBlb") == BlobFile);
  const int32_t Number = Add(u"b", Long + u"y");
  TRowCopy Row(A, Number);
  EXPECT_EQ(Row.Values->Items(3)->AsString(), Long + u"y");
  EXPECT_EQ(TRowCopy(A, 1).Values->Items(3)->AsString(), u"short");
  Close(Database, Table);
}

// An update that keeps every key and copies the row's bytes whole still saves a large object it
// changed, and one it left alone stays as it was.
TEST_F(TableChangeTest, AnUpdateKeepingTheKeysSavesItsLargeObject) {
  TKVRBaseTable* Table = MakeNotesIn(*this);
  AddColumn(Table, u"Memo", dtLargeObject)->SetSubType(subCLOB);
  TKVRTableManager& A = Open(Database, Table);
  const std::u16string Long(5000, u'm');
  TRowCopy New(A);
  New.Values->Items(1)->SetAsInteger(1);
  New.Values->Items(2)->SetAsString(u"a");
  New.Values->Items(3)->SetAsString(u"short");
  int32_t Number = 0, Version = 0, Counter = 0;
  A.InsertRow(*New.Values, Number, Version, Counter, false);
  auto Change = [&](const std::function<void(TKVRRowValues&)>& Set) {
    TRowCopy Old(A, Number);
    Set(*Old.Values);
    int32_t Counted = Old.Row->UpdateCounter();
    A.UpdateRow(*Old.Values, Number, Old.Row->Version(), Counted);
  };
  Change([&](TKVRRowValues& V) { V.Items(3)->SetAsString(Long); });
  EXPECT_EQ(TRowCopy(A, Number).Values->Items(3)->AsString(), Long);
  Change([](TKVRRowValues& V) { V.Items(1)->SetAsInteger(2); });
  TRowCopy After(A, Number);
  EXPECT_EQ(After.Values->Items(1)->AsInteger(), 2);
  EXPECT_EQ(After.Values->Items(3)->AsString(), Long);
  Close(Database, Table);
}

// A transaction takes the locks of consecutive rows it is about to edit together; each is then held
// against other sessions exactly as a lock taken for its edit would be, and all end with the
// transaction. A run it cannot take whole takes nothing.
TEST_F(TableChangeTest, ATransactionLocksARunOfRowsWholeOrNotAtAll) {
  TKVRBaseTable* Table = MakeNotesIn(*this);
  TKVRTableManager& A = Open(Database, Table);
  for (const char16_t* Name : {u"a", u"b", u"c", u"d", u"e", u"f"}) Insert(A, 10, Name);
  TTableManagerFixture OtherCatalog;
  TTestTableDatabase Other(Folder);
  TKVRBaseTable* Same = MakeNotesIn(OtherCatalog);
  TKVRTableManager& B = Open(Other, Same);
  TKVRBaseObject Cursor;
  const auto HeldByA = [&](int32_t Row) {
    if (!B.LockRow(&Cursor, Row, false)) return true;
    B.Unlock(Row);
    return false;
  };

  EXPECT_FALSE(A.LockTransactionRows(1, 3)) << "outside a transaction";
  EXPECT_FALSE(HeldByA(1));
  Table->StartTransaction();
  A.StartTransaction(true);
  EXPECT_FALSE(A.LockTransactionRows(1, 1)) << "a single row is locked by itself";
  ASSERT_TRUE(B.LockRow(&Cursor, 5, false));
  EXPECT_FALSE(A.LockTransactionRows(4, 3)) << "row 5 is held by another session";
  B.Unlock(5);
  EXPECT_FALSE(HeldByA(4)) << "nothing of the refused run was taken";
  EXPECT_FALSE(HeldByA(6));
  ASSERT_TRUE(A.LockTransactionRows(1, 3));
  for (int32_t Row = 1; Row <= 3; ++Row) EXPECT_TRUE(HeldByA(Row)) << Row;
  EXPECT_FALSE(HeldByA(4));
  // Edits of the run's rows may leave their locks with the transaction; a row it does not hold may not.
  EXPECT_TRUE(A.EditsKeepTransactionLocks());
  for (int32_t Row = 1; Row <= 4; ++Row) EXPECT_EQ(A.EditKeepsTransactionLock(Row), Row <= 3) << Row;
  EXPECT_FALSE(A.LockTransactionRows(3, 2)) << "row 3 is held here already";
  // An edit finds its row held and gives it back to the transaction, not to the others.
  EXPECT_TRUE(A.LockRow(&Cursor, 2, true));
  EXPECT_TRUE(A.IsRowLocked(2, false));
  A.Unlock(2);
  EXPECT_TRUE(HeldByA(2));
  A.Commit(false);
  Table->EndTransaction();
  for (int32_t Row = 1; Row <= 6; ++Row) EXPECT_FALSE(HeldByA(Row)) << Row << " after commit";
  EXPECT_FALSE(A.EditsKeepTransactionLocks()) << "outside a transaction";
  EXPECT_FALSE(A.TransactionKeepsRowLock(2));
  // A check constraint runs user code with every change: no edit keeps a transaction's lock then.
  Table->StartTransaction();
  A.StartTransaction(true);
  ASSERT_TRUE(A.LockTransactionRows(4, 2));
  EXPECT_TRUE(A.EditsKeepTransactionLocks());
  AddConstraint(Table, u"Positive", ctCheck, {});
  EXPECT_FALSE(A.EditsKeepTransactionLocks());
  EXPECT_TRUE(A.TransactionKeepsRowLock(4));
  EXPECT_FALSE(A.EditKeepsTransactionLock(4));
  A.Commit(false);
  Table->EndTransaction();
  Close(Other, Same);
  Close(Database, Table);
}

TEST_F(TableChangeTest, TransactionKeepsChangedAndInsertedRowsLocked) {
  TKVRBaseTable* Table = MakeNotesIn(*this);
  TKVRTableManager& A = Open(Database, Table);
  Insert(A, 10, u"a");
  Insert(A, 20, u"b");
  Insert(A, 30, u"c");
  TTableManagerFixture OtherCatalog;
  TTestTableDatabase Other(Folder);
  TKVRBaseTable* Same = MakeNotesIn(OtherCatalog);
  TKVRTableManager& B = Open(Other, Same);
  TKVRBaseObject Cursor;

  for (bool CommitIt : {true, false}) {
    Table->StartTransaction();
    A.StartTransaction(true);
    const int32_t Added = Insert(A, 40, CommitIt ? u"d" : u"e");
    Update(A, 1, 11, u"a");
    Delete(A, 2);
    for (int32_t Number : {Added, 1, 2}) {
      EXPECT_TRUE(A.IsRowLocked(Number, true)) << Number;
      EXPECT_FALSE(B.LockRow(&Cursor, Number, false)) << Number << " is held until the transaction ends";
    }
    EXPECT_TRUE(B.LockRow(&Cursor, 3, false)) << "an untouched row is free";
    B.Unlock(3);
    if (CommitIt)
      A.Commit(false);
    else
      A.Rollback();
    Table->EndTransaction();
    for (int32_t Number : {Added, 1, 2}) {
      EXPECT_TRUE(B.LockRow(&Cursor, Number, false)) << Number << (CommitIt ? " after commit" : " after rollback");
      B.Unlock(Number);
    }
    if (CommitIt) {
      EXPECT_EQ(Rows(A), "1:11/a 3:30/c 4:40/d ");
      // Start the second round from three rows again.
      Insert(A, 20, u"b");
    }
  }
  EXPECT_EQ(Rows(A), "1:11/a 2:20/b 3:30/c 4:40/d ") << "the rolled-back round left nothing";
  Close(Other, Same);
  Close(Database, Table);
}

// Changes inside a batch update find ltTransaction held already; the batch's end must still
// release it, so that another session can change the table.
TEST_F(TableChangeTest, BatchOfChangesLeavesTheTableFreeForOthers) {
  TKVRBaseTable* Table = MakeNotesIn(*this);
  TKVRTableManager& A = Open(Database, Table);
  A.BeginBatchUpdate();
  Insert(A, 10, u"a");
  Insert(A, 20, u"b");
  Update(A, 1, 11, u"a");
  Delete(A, 2);
  EXPECT_EQ(ErrorOf([&] { Insert(A, 30, u"a"); }), 601);
  A.EndBatchUpdate();
  EXPECT_EQ(Table->TransactionLockCount(), 0);
  EXPECT_FALSE(Table->LockState().Contains(lsTransactionLocked));
  EXPECT_TRUE(A.Empty(true));
  EXPECT_EQ(Table->TransactionLockCount(), 0);

  TTableManagerFixture OtherCatalog;
  TTestTableDatabase Other(Folder);
  TKVRBaseTable* Same = MakeNotesIn(OtherCatalog);
  TKVRTableManager& B = Open(Other, Same);
  Insert(B, 40, u"d");
  EXPECT_EQ(Rows(B), "1:40/d ");
  Close(Other, Same);
  Close(Database, Table);
}

// A process that dies between writing two files of a table (here right after the first file written
// is flushed) must leave a mark that the next open sees, whichever way the change was written: the
// rows would otherwise be read against indexes that never got their keys.
TEST_F(TableChangeTest, AWriteCutShortBetweenFilesAsksForARepair) {
  const std::pair<const char*, std::function<void(TKVRBaseTable&, TKVRTableManager&)>> Cases[] = {
      {"change", [](TKVRBaseTable&, TKVRTableManager& A) { Insert(A, 40, u"d"); }},
      {"commit",
       [](TKVRBaseTable& Table, TKVRTableManager& A) {
         Table.StartTransaction();
         A.StartTransaction(true);
         Insert(A, 40, u"d");
         Update(A, 1, 11, u"a2");
         A.Commit(true);
       }},
      {"batch",
       [](TKVRBaseTable&, TKVRTableManager& A) {
         A.BeginBatchUpdate();
         Insert(A, 40, u"d");
         Update(A, 1, 11, u"a2");
         A.EndBatchUpdate();
       }},
  };
  for (const auto& [Name, Change] : Cases) {
    SCOPED_TRACE(Name);
    TScratchFolder Place;
    {
      TTableManagerFixture Catalog;
      TTestTableDatabase Session(Place);
      TKVRBaseTable* Table = MakeNotesIn(Catalog);
      TKVRTableManager& A = Open(Session, Table);
      for (const auto& [Amount, Key] : {std::pair{10, u"a"}, std::pair{20, u"b"}, std::pair{30, u"c"}})
        Insert(A, Amount, Key);
      Close(Session, Table);
    }
    TChildProcess Child([&Place, &Change](TChildProcess&) {
      TTableManagerFixture Catalog;
      TTestTableDatabase Session(Place);
      TKVRBaseTable* Table = MakeNotesIn(Catalog);
      TKVRTableManager& A = Open(Session, Table);
      Session.Flush = true;
      Session.Files.OnFlush = [] { _exit(42); };
      Change(*Table, A);
      return 1;
    });
    ASSERT_EQ(Child.Wait(), 42) << "the change did not flush";

    TTableManagerFixture Catalog;
    TTestTableDatabase Session(Place);
    TKVRBaseTable* Table = MakeNotesIn(Catalog);
    TKVRTableManager* Opened = nullptr;
    try {
      Opened = &Open(Session, Table);
    } catch (const EKVRException& E) {
      EXPECT_EQ(E.ErrorCode(), 100);
      EXPECT_NE(E.Message().find(u"A write operation did not complete and a repair is required"), std::u16string::npos)
          << Utf16ToUtf8(E.Message());
    }
    if (Opened != nullptr) {
      ADD_FAILURE() << "the table opened as if whole: " << Rows(*Opened);
      Close(Session, Table);
    }
  }
}

TEST_F(TableChangeTest, EmptyRemovesEveryRowAndVersionsKeepRising) {
  TKVRBaseTable* Table = MakeNotesIn(*this);
  TKVRTableManager& A = Open(Database, Table);
  for (int32_t I = 1; I <= 3; ++I) Insert(A, I, u"n" + IntegerToStr(I));
  EXPECT_TRUE(A.Empty(true));
  EXPECT_EQ(A.RowCount(), 0);
  EXPECT_EQ(A.PhysicalRowCount(), 0);
  EXPECT_TRUE(IndexRows(A, 0).empty());
  int32_t Version = 0;
  EXPECT_EQ(Insert(A, 9, u"n1", &Version), 1) << "the name is free again";
  EXPECT_EQ(Version, 4);
  Close(Database, Table);
  EXPECT_EQ(FileContents(Folder, "Notes.KVRTbl").size(), std::filesystem::file_size(Folder.Path() + "/Notes.KVRTbl"));

  TTableManagerFixture OtherCatalog;
  TTestTableDatabase Other(Folder);
  TKVRBaseTable* Same = MakeNotesIn(OtherCatalog);
  TKVRTableManager& B = Open(Other, Same);
  EXPECT_EQ(Rows(B), "1:9/n1 ");
  EXPECT_EQ(Insert(B, 8, u"n2", &Version), 2);
  EXPECT_EQ(Version, 5);
  Close(Other, Same);
}

// An empty that is rolled back must not cut the files at the next write.
TEST_F(TableChangeTest, EmptyRolledBackKeepsTheRows) {
  TKVRBaseTable* Table = MakeNotesIn(*this);
  TKVRTableManager& A = Open(Database, Table);
  for (int32_t I = 1; I <= 3; ++I) Insert(A, I, u"n" + IntegerToStr(I));
  Table->StartTransaction();
  A.StartTransaction(true);
  EXPECT_TRUE(A.Empty(true));
  EXPECT_EQ(A.RowCount(), 0);
  A.Rollback();
  Table->EndTransaction();
  EXPECT_EQ(Rows(A), "1:1/n1 2:2/n2 3:3/n3 ");
  Insert(A, 4, u"n4");
  Close(Database, Table);
  TTableManagerFixture OtherCatalog;
  TTestTableDatabase Other(Folder);
  TKVRBaseTable* Same = MakeNotesIn(OtherCatalog);
  TKVRTableManager& B = Open(Other, Same);
  EXPECT_EQ(Rows(B), "1:1/n1 2:2/n2 3:3/n3 4:4/n4 ");
  EXPECT_EQ(IndexRows(B, 1).size(), 4u);
  Close(Other, Same);
}

// The row identifier, version and identity value an insert took before its check failed are not
// handed out again; nothing else of the table changes.
TEST_F(TableChangeTest, InsertFailingItsCheckLeavesGaps) {
  TKVRBaseTable* Table = NewTable(u"Tickets", 1);
  AddColumn(Table, u"Number", dtInteger)->SetIdentity(true);
  AddColumn(Table, u"Title", dtCharacter, 20)->SetRequired(true);
  Table->Columns().BuildRowLayout();
  TKVRTableManager& A = Open(Database, Table);
  // RowID, version and identity of each stored row.
  auto Add = [&A](const char16_t* Title) {
    TRowCopy New(A);
    if (Title) New.Values->Items(2)->SetAsString(Title);
    int32_t Number = 0, Version = 0, Counter = 0;
    A.InsertRow(*New.Values, Number, Version, Counter, false);
    return std::to_string(New.Values->Items(0)->AsInteger()) + "/" + std::to_string(Version) + "/" +
           std::to_string(New.Values->Items(1)->AsInteger()) + "@" + std::to_string(Number);
  };
  EXPECT_EQ(Add(u"first"), "1/1/1@1");
  const std::string RowFile = FileContents(Folder, "Tickets.KVRTbl");
  const std::string IndexFile = FileContents(Folder, "Tickets.KVRIdx");
  try {
    Add(nullptr);
    ADD_FAILURE() << "stored a row without its title";
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), 1004);
    EXPECT_EQ(Utf16ToUtf8(E.Message()), "Kestrel Error #1004 The column Title in the table Tickets cannot be NULL");
  }
  EXPECT_EQ(A.RowCount(), 1);
  EXPECT_EQ(A.PhysicalRowCount(), 1);
  EXPECT_TRUE(FileContents(Folder, "Tickets.KVRIdx") == IndexFile);
  const std::string RowFileAfter = FileContents(Folder, "Tickets.KVRTbl");
  ASSERT_EQ(RowFileAfter.size(), RowFile.size()) << "no slot added";
  const size_t Header = RowFile.size() - static_cast<size_t>(A.RowSize());
  EXPECT_TRUE(RowFileAfter.substr(Header) == RowFile.substr(Header)) << "the stored row is as it was";
  EXPECT_EQ(Add(u"third"), "3/3/3@2");
  Close(Database, Table);

  // The counters reached the file with the failed insert: another session goes on from there.
  TTableManagerFixture OtherCatalog;
  TTestTableDatabase Other(Folder);
  TKVRBaseTable* Same = OtherCatalog.NewTable(u"Tickets", 1);
  OtherCatalog.AddColumn(Same, u"Number", dtInteger)->SetIdentity(true);
  OtherCatalog.AddColumn(Same, u"Title", dtCharacter, 20)->SetRequired(true);
  Same->Columns().BuildRowLayout();
  TKVRTableManager& B = Open(Other, Same);
  TRowCopy New(B);
  New.Values->Items(2)->SetAsString(u"fourth");
  int32_t Number = 0, Version = 0, Counter = 0;
  B.InsertRow(*New.Values, Number, Version, Counter, false);
  EXPECT_EQ(Version, 4);
  EXPECT_EQ(New.Values->Items(0)->AsInteger(), 4);
  EXPECT_EQ(New.Values->Items(1)->AsInteger(), 4);
  Close(Other, Same);
}

// A parent whose key 7 a child row refers to: the empty stops at that row unless constraints are
// ignored.
TEST_F(TableChangeTest, EmptyOfAReferencedTableStopsAtTheFirstReferencedRow) {
  TKVRBaseTable* Parent = NewTable(u"Parent", 1);
  TKVRCatalogColumn* Key = AddColumn(Parent, u"ID", dtInteger);
  TKVRCatalogIndex* KeyIndex = AddIndex(Parent, u"PK", itPrimaryKey, {Key});
  AddConstraint(Parent, u"PK", ctPrimaryKey, {Key})->SetEnforcingIndex(KeyIndex);
  TKVRBaseTable* Child = NewTable(u"Child", 2);
  TKVRCatalogColumn* Ref = AddColumn(Child, u"ParentID", dtInteger);
  TKVRCatalogIndex* RefIndex = AddIndex(Child, u"FK", itForeignKey, {Ref});
  AddForeignKey(Child, u"FK", {Ref}, Parent, {Key})->SetEnforcingIndex(RefIndex);

  TKVRTableManager& P = Open(Database, Parent);
  auto& C = *static_cast<TKVRTableManager*>(Database.Managers->Get(Child, true));
  ASSERT_TRUE(C.Opened());
  auto Add = [](TKVRTableManager& Manager, int32_t Value) {
    TRowCopy New(Manager);
    New.Values->Items(1)->SetAsInteger(Value);
    int32_t Number = 0, Version = 0, Counter = 0;
    Manager.InsertRow(*New.Values, Number, Version, Counter, false);
  };
  for (int32_t Value : {5, 7, 9}) Add(P, Value);
  Add(C, 7);
  Add(C, 7);

  Database.Messages.clear();
  try {
    P.Empty(false);
    ADD_FAILURE() << "emptied a referenced table";
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), 1004);
  }
  EXPECT_EQ(P.RowCount(), 3);
  bool Logged = false;
  for (const std::u16string& Message : Database.Messages) {
    const std::string Text = Utf16ToUtf8(Message);
    if (Text.rfind("The empty could not complete due to an error with the row 7 (", 0) != 0) continue;
    Logged = true;
    EXPECT_NE(Text.find("Foreign keys exist which refer to the primary or unique key 7 in the table Parent"),
              std::string::npos)
        << Text;
  }
  EXPECT_TRUE(Logged);
  EXPECT_FALSE(Parent->LockState().Contains(lsReadLocked)) << "the pass's read lock is given back";

  EXPECT_TRUE(P.Empty(true));
  EXPECT_EQ(P.RowCount(), 0);
  EXPECT_EQ(C.RowCount(), 2) << "the child is left as it is";
  Close(Database, Parent);
}

// ---- Published tables ----

class TableChangeLogTest : public TableChangeTest {
 protected:
  // Parts (Code primary key, Name, Secret hidden), published.
  void MakeParts(int32_t PublishType) {
    Parts = NewTable(u"Parts", 2);
    TKVRCatalogColumn* Code = AddColumn(Parts, u"Code", dtInteger);
    AddColumn(Parts, u"Name", dtCharacter, 20);
    AddColumn(Parts, u"Secret", dtInteger)->SetHidden(true);
    AddIndex(Parts, u"Key", itPrimaryKey, {Code});
    Parts->SetIsPublished(true);
    Parts->SetPublishType(PublishType);
  }
  static int32_t InsertPart(TKVRTableManager& Manager, int32_t Code, const std::u16string& Name, bool Keep = false) {
    TRowCopy New(Manager);
    if (Keep) New.Values->Items(0)->SetAsInteger(500 + Code);
    New.Values->Items(1)->SetAsInteger(Code);
    New.Values->Items(2)->SetAsString(Name);
    New.Values->Items(3)->SetAsInteger(Code * 100);
    int32_t Number = 0, Version = 0, Counter = 0;
    Manager.InsertRow(*New.Values, Number, Version, Counter, Keep);
    return Number;
  }
  static int32_t Rename(TKVRTableManager& Manager, int32_t Number, const std::u16string& Name) {
    TRowCopy Old(Manager, Number);
    Old.Values->Items(2)->SetAsString(Name);
    int32_t Counter = Old.Row->UpdateCounter();
    Manager.UpdateRow(*Old.Values, Number, Old.Row->Version(), Counter);
    return Counter;
  }
  // Every record of the published-updates file, in order.
  static std::vector<std::string> Records(TKVRTableManager& Manager) {
    std::vector<std::string> Result;
    TKVRMemoryStream Record(csAnsi);
    int32_t Block = 1;
    while (Block <= Manager.PublishedUpdatesManager()->LastNumber()) {
      Record.SetSize(0);
      Manager.ReadPublishedUpdatesStream(Block, Record, false);
      Result.emplace_back(reinterpret_cast<const char*>(Record.Memory()), static_cast<size_t>(Record.Size()));
    }
    return Result;
  }
  std::string Head(int32_t Operation, int64_t Stamp) {
    return Int(1) + Str(Utf16ToUtf8(Parts->PublishID())) + Int(Operation) + Int64(Stamp);
  }

  TKVRBaseTable* Parts = nullptr;
};

TEST_F(TableChangeLogTest, RecordsByColumnHoldOnlyModifiedColumns) {
  MakeParts(0);
  TKVRTableManager& A = Open(Database, Parts);
  InsertPart(A, 7, u"bolt");
  Rename(A, 1, u"nut");
  Delete(A, 1);
  const std::vector<std::string> Got = Records(A);
  ASSERT_EQ(Got.size(), 3u);
  EXPECT_EQ(Hex(Got[0]), Hex(Head(1, 1001) + Int(2) + IntEntry("Code", 7) + TextEntry("Name", "bolt")));
  EXPECT_EQ(Hex(Got[1]), Hex(Head(2, 1002) + Int(1) + IntEntry("Code", 7) + Int(1) + TextEntry("Name", "nut")));
  EXPECT_EQ(Hex(Got[2]), Hex(Head(3, 1003) + Int(1) + IntEntry("Code", 7)));
  EXPECT_EQ(A.PublishedUpdatesManager()->LastTimeStamp(), 1003);
  Close(Database, Parts);
}

TEST_F(TableChangeLogTest, RecordsByRowHoldEveryVisibleColumn) {
  MakeParts(1);
  TKVRTableManager& A = Open(Database, Parts);
  InsertPart(A, 7, u"bolt");
  Rename(A, 1, u"nut");
  const std::vector<std::string> Got = Records(A);
  ASSERT_EQ(Got.size(), 2u);
  EXPECT_EQ(Hex(Got[0]), Hex(Head(1, 1001) + Int(2) + IntEntry("Code", 7) + TextEntry("Name", "bolt")));
  EXPECT_EQ(Hex(Got[1]),
            Hex(Head(2, 1002) + Int(1) + IntEntry("Code", 7) + Int(2) + IntEntry("Code", 7) + TextEntry("Name", "nut")));
  Close(Database, Parts);
}

TEST_F(TableChangeLogTest, CopiedRowsAndChangesWithoutChangeWriteNoRecord) {
  MakeParts(0);
  TKVRTableManager& A = Open(Database, Parts);
  const int32_t Kept = InsertPart(A, 1, u"kept", true);
  TRowCopy Row(A, Kept);
  EXPECT_EQ(Row.Values->Items(0)->AsInteger(), 501) << "the caller's RowID stays";
  EXPECT_TRUE(Records(A).empty());
  const int32_t Before = TRowCopy(A, Kept).Row->UpdateCounter();
  EXPECT_EQ(Rename(A, Kept, u"kept"), Before + 1) << "the row is still rewritten";
  EXPECT_TRUE(Records(A).empty()) << "no value really changed";
  Close(Database, Parts);
}

TEST_F(TableChangeLogTest, LoadedChangesCarryTheirPublishIDs) {
  MakeParts(0);
  TKVRTableManager& A = Open(Database, Parts);
  Parts->SetLoadingUpdates(true);
  Parts->UpdatePublishIDs().Add(u"{A}");
  Parts->UpdatePublishIDs().Add(u"{B}");
  InsertPart(A, 7, u"bolt");
  Parts->SetLoadingUpdates(false);
  Parts->UpdatePublishIDs().Clear();
  Delete(A, 1);
  const std::vector<std::string> Got = Records(A);
  ASSERT_EQ(Got.size(), 2u);
  const std::string Own = Str(Utf16ToUtf8(Parts->PublishID()));
  EXPECT_EQ(Hex(Got[0]), Hex(Int(3) + Str("{A}") + Str("{B}") + Own + Int(1) + Int64(1001) + Int(2) +
                             IntEntry("Code", 7) + TextEntry("Name", "bolt")));
  EXPECT_EQ(Hex(Got[1]), Hex(Int(1) + Own + Int(3) + Int64(1002) + Int(1) + IntEntry("Code", 7)));
  Close(Database, Parts);
}

// The other copies must lose the rows too, and the records not yet saved must survive.
TEST_F(TableChangeLogTest, EmptyLogsADeleteForEveryRowAndKeepsEarlierRecords) {
  MakeParts(0);
  TKVRTableManager& A = Open(Database, Parts);
  InsertPart(A, 7, u"bolt");
  InsertPart(A, 8, u"nut");
  EXPECT_TRUE(A.Empty(true));
  EXPECT_EQ(A.RowCount(), 0);
  const std::vector<std::string> Got = Records(A);
  ASSERT_EQ(Got.size(), 4u);
  EXPECT_EQ(Hex(Got[0]), Hex(Head(1, 1001) + Int(2) + IntEntry("Code", 7) + TextEntry("Name", "bolt")));
  EXPECT_EQ(Hex(Got[2]), Hex(Head(3, 1003) + Int(1) + IntEntry("Code", 7)));
  EXPECT_EQ(Hex(Got[3]), Hex(Head(3, 1004) + Int(1) + IntEntry("Code", 8)));
  Close(Database, Parts);
}

TEST_F(TableChangeLogTest, ChangesNeedingAKeyAreRefusedWithoutOne) {
  Parts = NewTable(u"Parts", 2);
  AddColumn(Parts, u"Code", dtInteger);
  Parts->SetIsPublished(true);
  TKVRTableManager& A = Open(Database, Parts);
  TRowCopy New(A);
  New.Values->Items(1)->SetAsInteger(7);
  int32_t Number = 0, Version = 0, Counter = 0;
  A.InsertRow(*New.Values, Number, Version, Counter, false);
  ASSERT_EQ(Records(A).size(), 1u);
  for (bool Deleting : {false, true}) {
    TRowCopy Old(A, Number);
    Old.Values->Items(1)->SetAsInteger(8);
    Counter = Old.Row->UpdateCounter();
    try {
      if (Deleting)
        A.DeleteRow(*Old.Values, Number, Version, Counter);
      else
        A.UpdateRow(*Old.Values, Number, Version, Counter);
      ADD_FAILURE() << "logged without a key";
    } catch (const EKVRException& E) {
      EXPECT_EQ(E.ErrorCode(), 1304);
      EXPECT_EQ(Utf16ToUtf8(E.Message()),
                "Kestrel Error #1304 Error saving updates for the database Data (No primary key constraint present "
                "in the table Parts)");
    }
    EXPECT_EQ(TRowCopy(A, Number).Values->Items(1)->AsInteger(), 7);
    EXPECT_EQ(A.RowCount(), 1);
  }
  EXPECT_EQ(Records(A).size(), 1u);
  Close(Database, Parts);
}

}  // namespace
}  // namespace kvr::test
