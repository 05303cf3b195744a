// Table files on the operating system's files: creation warnings, and two processes sharing a table.
#include <gtest/gtest.h>

#include <vector>

#include "engine/base/kvrosfile.h"
#include "storage_fixtures.h"
#include "tests/base/kvr_test_process.h"

namespace kvr::test {
namespace {

// Files shared with other processes: operating-system byte locks, not in-process ones.
class TSharedFiles : public TKVROSFileManager {
 public:
  TSharedFiles() { Initialize(); }
  ~TSharedFiles() override { Reset(); }
  bool DefaultExclusiveFileAccess() override { return false; }
};

class OSTableFileTest : public ::testing::Test {
 protected:
  OSTableFileTest() { Table.AddColumn(u"Code", dtInteger); }

  TSession& Open(std::unique_ptr<TSession>& S, TKVRFileManager& Manager) {
    S = std::make_unique<TSession>(Table, Manager);
    S->Owner.Folder = Utf8ToUtf16(Folder.Path());
    return *S;
  }
  static int32_t Insert(TSession& S, int32_t Code) {
    auto& V = S.Nav().RowValues();
    int32_t Number = 0, Counter = 0;
    S.Change([&] {
      V.Items(0)->SetAsInteger(S.Rows.GetLastRowID());
      V.Items(1)->SetAsInteger(Code);
      S.Nav().Insert(S.Rows.GetLastVersion(), V, Number, Counter);
    });
    return Number;
  }
  // The codes of every row, in slot order, as this session sees them after a change check.
  static std::vector<int32_t> Codes(TSession& S) {
    S.Owner.CheckForChanges();
    std::vector<int32_t> Result;
    bool Changes = false;
    for (bool On = S.Nav().First(Changes); On; On = S.Nav().Next(Changes))
      Result.push_back(S.Nav().RowValues().Items(1)->AsInteger());
    return Result;
  }

  TScratchFolder Folder;
  TTestTable Table;
};

TEST_F(OSTableFileTest, AMissingFileIsCreatedWithAWarningAndHoldsOnlyItsHeader) {
  TSharedFiles Files;
  std::unique_ptr<TSession> Holder;
  TSession& S = Open(Holder, Files);
  S.Rows.CreateAndOpen();
  const std::u16string Name = Folder.Name("T.KVRTbl");
  EXPECT_EQ(U8(S.Rows.FullFileName()), U8(Name));
  EXPECT_EQ(Files.FileSize(Name, {}), S.Rows.ActualHeaderSize());
  ASSERT_EQ(S.Owner.Events.size(), 1u);
  EXPECT_EQ(S.Owner.Events[0].Category, 1);
  EXPECT_EQ(S.Owner.Events[0].FunctionCode, 123);
  EXPECT_EQ(S.Owner.Events[0].ErrorCode, 0);
  EXPECT_EQ(U8(S.Owner.Events[0].Description),
            "The table file " + U8(Name) + " was not present on disk and was automatically created");
  EXPECT_EQ(Insert(S, 5), 1);
  S.Rows.Close();
  // Opening again finds the file: no second warning, the row is there.
  std::unique_ptr<TSession> Again;
  TSession& R = Open(Again, Files);
  R.Rows.CreateAndOpen();
  EXPECT_TRUE(R.Owner.Events.empty());
  EXPECT_EQ(Codes(R), (std::vector<int32_t>{5}));
}

TEST_F(OSTableFileTest, TwoProcessesSeeEachOthersRowsAndRowLocks) {
  {
    TSharedFiles Files;
    std::unique_ptr<TSession> Holder;
    Open(Holder, Files).Rows.CreateAndOpen();
    Insert(*Holder, 1);
  }
  TChildProcess Child([this](TChildProcess& Parent) {
    TSharedFiles Files;
    std::unique_ptr<TSession> Holder;
    TSession& S = Open(Holder, Files);
    S.Rows.Open();
    if (!S.Rows.LockRow(1)) return 1;
    Insert(S, 2);
    Parent.Send('a');  // row 1 locked, row 2 inserted
    if (Parent.Receive() != 'b') return 2;
    if (Codes(S) != std::vector<int32_t>{1, 2, 3}) return 3;
    S.Rows.UnlockRow(1);
    Parent.Send('c');
    return Parent.Receive() == 'd' ? 0 : 4;
  });
  TSharedFiles Files;
  std::unique_ptr<TSession> Holder;
  TSession& S = Open(Holder, Files);
  S.Rows.Open();
  ASSERT_EQ(Child.Receive(), 'a');
  EXPECT_FALSE(S.Rows.LockRow(1));
  EXPECT_TRUE(S.Rows.LockRow(2));
  EXPECT_EQ(Codes(S), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(Insert(S, 3), 3);
  Child.Send('b');
  ASSERT_EQ(Child.Receive(), 'c');
  EXPECT_TRUE(S.Rows.LockRow(1));
  Child.Send('d');
  EXPECT_EQ(Child.Wait(), 0);
  EXPECT_EQ(S.Rows.RowCount(), 3);
}

// A table closed here and opened again reads its header through the head mapping kept from the first
// open: it sees what another process wrote meanwhile, and the kept mapping holds no share of the file,
// so the other process could open it exclusively.
TEST_F(OSTableFileTest, ATableOpenedAgainSeesWhatAnExclusiveOpenerElsewhereWrote) {
  TSharedFiles Files;
  {
    std::unique_ptr<TSession> Holder;
    Open(Holder, Files).Rows.CreateAndOpen();
    // Past the mapping's page: a shorter file is mapped afresh at each open.
    for (int32_t Code = 1; Code <= 400; ++Code) Insert(*Holder, Code);
    ASSERT_GT(Files.FileSize(Holder->Rows.FullFileName(), {}), 4096);
  }
  TChildProcess Child([this](TChildProcess&) {
    TKVROSFileManager Exclusive;
    Exclusive.Initialize();
    std::unique_ptr<TSession> Holder;
    TSession& S = Open(Holder, Exclusive);
    S.Rows.Open();
    Insert(S, 401);
    return S.Rows.RowCount() == 401 ? 0 : 1;
  });
  ASSERT_EQ(Child.Wait(), 0);
  std::unique_ptr<TSession> Holder;
  TSession& S = Open(Holder, Files);
  S.Rows.Open();
  EXPECT_EQ(S.Rows.RowCount(), 401);
  const std::vector<int32_t> Seen = Codes(S);
  ASSERT_EQ(Seen.size(), 401u);
  EXPECT_EQ(Seen.back(), 401);
}

}  // namespace
}  // namespace kvr::test
