// The remote cursor against a real server: its row cache (which steps need a request, counted through
// the session's trace event), the rows a block holds, the first rows an execution brings, positioning,
// row changes, filters and streams, each checked against a local session reading the same database.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrfunctioncodes.h"
#include "engine/base/kvrstring.h"
#include "engine/local/cursor/kvrcursorstream.h"
#include "engine/local/cursor/kvrlocalcursor.h"
#include "engine/local/session/kvrcachedupdates.h"
#include "engine/local/session/kvrsession.h"
#include "engine/remote/kvrremotecursor.h"
#include "engine/remote/kvrremotesession.h"
#include "engine/values/kvrparam.h"
#include "engine/values/kvrstmtmgr.h"
#include "engine/values/kvrrow.h"
#include "tests/remote/kvrserver_fixtures.h"
#include "tests/remote/kvrversionproxy.h"

namespace kvr::testing {
namespace {
namespace remote_cursor {

int32_t CursorErrorOf(const std::function<void()>& Step, std::u16string* Message = nullptr) {
  try {
    Step();
  } catch (const EKVRException& E) {
    if (Message) *Message = E.ErrorMsg();
    return E.ErrorCode();
  }
  return 0;
}

std::vector<uint8_t> RowBytes(TKVRCursorRow& Row) {
  TKVRMemoryStream Stream(Row.Cursor().CharacterSet());
  Row.Save(Stream);
  return StreamBytes(Stream);
}

std::vector<uint8_t> BlobBytes(TKVRCursorRow& Row, int32_t Column) {
  TKVRMemoryStream* Blob = Row.Values().Items(Column)->BlobStream();
  if (Blob == nullptr) return {};
  return StreamBytes(*Blob);
}

std::vector<uint8_t> Pattern(size_t Size, uint8_t Seed) {
  std::vector<uint8_t> Bytes(Size);
  for (size_t I = 0; I < Size; ++I) Bytes[I] = static_cast<uint8_t>((I * 131 + Seed) ^ (I >> 9));
  return Bytes;
}

// Columns of T: __RowID 0, ID 1, Name 2, Data 3.
constexpr int32_t ColID = 1;
constexpr int32_t ColName = 2;
constexpr int32_t ColData = 3;

class RemoteCursorTest : public ServerTest {
 protected:
  TScratchFolder Data;
  TKVREngineManager ClientEngine;
  std::unique_ptr<TKVRRemoteSessionManager> Remote;
  std::vector<int32_t> Requests;
  int32_t Work = 0;
  // The oracle: a local session on the server's configuration.
  TKVREngineManager LocalEngine;
  std::unique_ptr<TKVRLocalSessionManager> Local;
  // When set, the remote session reaches the server through it.
  std::unique_ptr<TVersionProxy> Proxy;
  Currency ProxyVersion;

  void TearDown() override {
    Remote.reset();
    Local.reset();
    Proxy.reset();
    ServerTest::TearDown();
  }

  void OpenRemote() {
    int32_t Port = Start();
    if (ProxyVersion != Currency()) {
      Proxy = std::make_unique<TVersionProxy>(Port, ProxyVersion);
      Port = Proxy->Port();
    }
    // The client's engine keeps the cache sessions of cached updates in its memory files.
    if (!ClientEngine.Opened()) ClientEngine.Open();
    Remote = std::make_unique<TKVRRemoteSessionManager>(ClientEngine, false);
    Remote->SetAddress(u"127.0.0.1");
    Remote->SetPort(Port);
    Remote->SetPing(false);
    Remote->Open(u"host:1", u"Remote", u"Remote cursor test");
    Remote->Login(u"Administrator", KVRDefaultAdminPassword);
    Remote->SetTracing(true);
    Remote->SetOnTrace([this](const TKVRCommsTrace& Trace) {
      if (Trace.ResultCode() == -1) Requests.push_back(Trace.FunctionCode());
    });
  }
  int64_t Sent(int32_t Code) const { return std::count(Requests.begin(), Requests.end(), Code); }

  int32_t OpenDatabase(std::u16string_view Name) {
    int32_t Handle = 0;
    Remote->RunRequest(
        KVR_FUNCTION_OPEN_DATABASE,
        [&](TKVRMemoryStream& B) {
          B.WriteString(Name);
          B.WriteByte(ltShared);
        },
        [&](TKVRMemoryStream& R) { Handle = R.ReadInteger(); });
    return Handle;
  }
  int32_t Prepare(std::u16string_view Text, TKVRParamValues& Params) {
    int32_t Handle = 0;
    Remote->RunRequest(
        KVR_FUNCTION_PREPARE_STATEMENT,
        [&](TKVRMemoryStream& B) {
          B.WriteInteger(Work);
          B.WriteString(Text);
        },
        [&](TKVRMemoryStream& R) {
          Handle = R.ReadInteger();
          Params.Load(R);
        });
    return Handle;
  }
  // Executes the statement; a result cursor comes back as a remote cursor. The execution asks for
  // FirstRows rows ahead; what follows the cursor block goes to After.
  std::unique_ptr<TKVRRemoteCursor> Execute(int32_t Statement, TKVRParamValues& Params, int32_t RowsToRead = 1,
                                            int32_t FirstRows = 0, std::vector<uint8_t>* After = nullptr) {
    std::unique_ptr<TKVRRemoteCursor> Cursor;
    Remote->RunRequest(
        KVR_FUNCTION_EXECUTE_STATEMENT,
        [&](TKVRMemoryStream& B) {
          B.WriteInteger(Statement);
          for (int I = 0; I < 3; ++I) B.WriteBoolean(false);
          B.WriteInteger(FirstRows);
          for (int I = 0; I < 3; ++I) B.WriteBoolean(false);
          Params.Save(B);
        },
        [&](TKVRMemoryStream& R) {
          Params.LoadOutputParams(R);
          (void)R.ReadBoolean();
          std::u16string Plan;
          R.ReadString(Plan);
          (void)R.ReadInteger();
          (void)R.ReadInteger();
          (void)R.ReadBoolean();
          const int32_t Handle = R.ReadInteger();
          if (Handle != 0) {
            std::u16string Name;
            R.ReadString(Name);
            const bool ReadOnly = R.ReadBoolean();
            const bool Exclusive = R.ReadBoolean();
            Cursor = std::make_unique<TKVRRemoteCursor>(*Remote, Handle, Name, ReadOnly, Exclusive);
            Cursor->ReadDescription(R, true);
          }
          if (After != nullptr) *After = Rest(R);
        });
    if (Cursor) Cursor->SetRowsToRead(RowsToRead);
    return Cursor;
  }
  // The bytes of Stream from its position on.
  static std::vector<uint8_t> Rest(TKVRMemoryStream& Stream) {
    std::vector<uint8_t> Bytes(static_cast<size_t>(std::max(Stream.Available(), 0)));
    if (!Bytes.empty()) Stream.Read(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    return Bytes;
  }
  std::unique_ptr<TKVRRemoteCursor> Sql(std::u16string_view Text, int32_t RowsToRead = 1) {
    TKVRParamValues Params(csUnicode);
    const int32_t Statement = Prepare(Text, Params);
    return Execute(Statement, Params, RowsToRead);
  }
  std::unique_ptr<TKVRRemoteCursor> OpenTable(std::u16string_view Name, int32_t RowsToRead) {
    std::unique_ptr<TKVRRemoteCursor> Cursor;
    Remote->RunRequest(
        KVR_FUNCTION_OPEN_TABLE,
        [&](TKVRMemoryStream& B) {
          B.WriteInteger(Work);
          B.WriteString(u"");
          B.WriteString(Name);
          B.WriteBoolean(false);
          B.WriteBoolean(false);
        },
        [&](TKVRMemoryStream& R) {
          const int32_t Handle = R.ReadInteger();
          const bool ReadOnly = R.ReadBoolean();
          Cursor = std::make_unique<TKVRRemoteCursor>(*Remote, Handle, Name, ReadOnly, false);
          Cursor->ReadDescription(R, true);
        });
    Cursor->SetRowsToRead(RowsToRead);
    return Cursor;
  }
  // The database "Work" with T (ID key, Name, Data BLOB) holding Rows rows numbered 1 up, and the
  // two-row table Two.
  void MakeWork(int32_t Rows) {
    OpenRemote();
    const int32_t Config = OpenDatabase(u"Configuration");
    Work = Config;
    Sql(u"CREATE DATABASE Work PATH '" + Utf8ToUtf16(Data.Path()) + u"'");
    Work = OpenDatabase(u"Work");
    Sql(u"CREATE TABLE T (ID INTEGER NOT NULL, Name VARCHAR(20), Data BLOB, PRIMARY KEY (ID))");
    Sql(u"CREATE TABLE Two (ID INTEGER NOT NULL, PRIMARY KEY (ID))");
    Sql(u"INSERT INTO Two (ID) VALUES (1)");
    Sql(u"INSERT INTO Two (ID) VALUES (2)");
    TKVRParamValues Params(csUnicode);
    const int32_t Insert = Prepare(u"INSERT INTO T (ID, Name) VALUES (?, ?)", Params);
    for (int32_t I = 1; I <= Rows; ++I) {
      Params.Items(0)->SetAsInteger(I);
      Params.Items(1)->SetAsString(u"Row " + IntegerToStr(I));
      Execute(Insert, Params);
    }
    Requests.clear();
  }
  TKVRDatabaseManager& LocalWork() {
    if (!Local) {
      // Unopened, its file managers would lock rows at other offsets than the server's.
      if (!LocalEngine.Opened()) LocalEngine.Open();
      Local = std::make_unique<TKVRLocalSessionManager>(LocalEngine, false, false);
      // A row another session holds is refused at once, not after retries.
      Local->SetRowLockRetries(0);
      Local->Settings().SetConfigPath(Utf8ToUtf16(Folder.Path() + "/"));
      Local->Open(u"local:1", u"Local", u"");
      Local->Login(u"Administrator", KVRDefaultAdminPassword);
    }
    return *Local->OpenDatabase(u"Work", ltShared);
  }
  std::unique_ptr<TKVRCursor> LocalTable(std::u16string_view Name) {
    return std::unique_ptr<TKVRCursor>(LocalWork().OpenTable(u"", Name, true, false));
  }
  // The plain row forms a cursor shows, from First to the end.
  static std::vector<std::vector<uint8_t>> AllRows(TKVRCursor& Cursor) {
    std::vector<std::vector<uint8_t>> Rows;
    std::unique_ptr<TKVRCursorRow> Row = Cursor.CreateRow(false);
    for (Cursor.First(); !(Cursor.BoF() && Cursor.EoF()); Cursor.Next()) {
      Cursor.ReadCurrentRow(*Row);
      Rows.push_back(RowBytes(*Row));
      if (Cursor.EoF()) break;
      const int32_t Before = Cursor.RowNumber();
      Cursor.Next();
      if (Cursor.EoF() && Cursor.RowNumber() == Before) break;
      Cursor.Prior();
    }
    return Rows;
  }
  // "ID:Name" of every row of T as a local session reads the server's database.
  std::vector<std::string> ServerRows() {
    std::unique_ptr<TKVRCursor> Table = LocalTable(u"T");
    std::vector<std::string> Result;
    std::unique_ptr<TKVRCursorRow> Row = Table->CreateRow(false);
    Table->First();
    while (!(Table->BoF() && Table->EoF())) {
      Table->ReadCurrentRow(*Row);
      Result.push_back(std::to_string(Row->Values().Items(ColID)->AsInteger()) + ":" +
                       Utf16ToUtf8(Row->Values().Items(ColName)->AsString()));
      Table->Next();
      if (Table->EoF()) break;
    }
    return Result;
  }
  // Through Cursor, as a data set edits: sets Name of the row with key ID, or deletes it; the row is
  // read, then locked for the edit.
  static void Change(TKVRCursor& Cursor, int32_t ID, std::u16string_view Name, bool Remove) {
    TKVRContainedCursorKeyValues Key(Cursor);
    Key.Items(0)->SetAsInteger(ID);
    ASSERT_TRUE(Cursor.Find(Key, false, false)) << ID;
    std::unique_ptr<TKVRCursorRow> Row = Cursor.CreateRow(true);
    Cursor.ReadCurrentRow(*Row);
    Cursor.GetCurrentRow(*Row, true);
    if (Remove) {
      Cursor.Delete(*Row);
    } else {
      Row->Values().Items(ColName)->SetAsString(Name);
      Cursor.Update(*Row);
    }
  }
  static void Put(TKVRCursor& Cursor, int32_t ID, std::u16string_view Name) {
    std::unique_ptr<TKVRCursorRow> Row = Cursor.CreateRow(true);
    Cursor.InitializeRow(*Row);
    Row->Values().Items(ColID)->SetAsInteger(ID);
    Row->Values().Items(ColName)->SetAsString(Name);
    Cursor.Insert(*Row);
  }
  // The updates the caching cursor of Cursor has recorded, as 243 carries them.
  std::vector<uint8_t> Recorded(TKVRRemoteCursor& Cursor) {
    TKVRMemoryStream Stream(csUnicode);
    Remote->CachedUpdatesManager(false)->GetUpdatesForCursor(*Cursor.CachedUpdatesCursor(), Stream, true);
    return StreamBytes(Stream);
  }
  static std::vector<int32_t> IDs(TKVRCursor& Cursor) {
    std::vector<int32_t> Result;
    std::unique_ptr<TKVRCursorRow> Row = Cursor.CreateRow(false);
    Cursor.First();
    while (!(Cursor.BoF() && Cursor.EoF())) {
      Cursor.ReadCurrentRow(*Row);
      Result.push_back(Row->Values().Items(ColID)->AsInteger());
      Cursor.Next();
      if (Cursor.EoF()) break;
    }
    return Result;
  }
};

// ---- Row cache ----

TEST_F(RemoteCursorTest, FiftyRowsAreReadWithOneRequestAndEqualTheLocalRows) {
  MakeWork(100);
  std::unique_ptr<TKVRRemoteCursor> Cursor = OpenTable(u"T", 50);
  std::unique_ptr<TKVRCursor> Oracle = LocalTable(u"T");
  std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(false);
  std::unique_ptr<TKVRCursorRow> Expected = Oracle->CreateRow(false);
  Cursor->First();
  Oracle->First();
  EXPECT_EQ(Sent(KVRFunctionFirstRow), 1);
  for (int32_t I = 1; I <= 100; ++I) {
    Cursor->ReadCurrentRow(*Row);
    Oracle->ReadCurrentRow(*Expected);
    ASSERT_EQ(Hex(RowBytes(*Row)), Hex(RowBytes(*Expected))) << "row " << I;
    EXPECT_EQ(Row->Values().Items(ColID)->AsInteger(), I);
    EXPECT_EQ(Cursor->RowNumber(), Oracle->RowNumber());
    // Rows 1 to 50 came with First: the 50th Next asks for the next block.
    EXPECT_EQ(Sent(KVRFunctionNextRow), I <= 50 ? 0 : 1) << "row " << I;
    EXPECT_FALSE(Cursor->EoF());
    if (I < 100) {
      Cursor->Next();
      Oracle->Next();
    }
  }
  Cursor->Next();
  EXPECT_TRUE(Cursor->EoF());
  EXPECT_EQ(Sent(KVRFunctionNextRow), 2);
}

// Steps inside the cache that read no row still move the position the next request sends: after
// them, a Refresh (which puts the server where the client stands) and a Next past the block show the
// rows that follow the steps, never the one the cursor stood on before them.
TEST_F(RemoteCursorTest, StepsThatReadNoRowStillMoveWhereTheNextRequestResumes) {
  MakeWork(12);
  struct TCase {
    int32_t Forward;
    int32_t Back;
    int32_t Expected;  // the ID after the steps, from row 1
  } const Cases[] = {{1, 0, 2}, {3, 0, 4}, {4, 1, 4}, {3, 2, 2}, {6, 0, 7}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(::testing::Message() << "+" << C.Forward << " -" << C.Back);
    // Blocks of 4: row 1 to 4 come with First; the fifth Next asks from the synchronize row.
    std::unique_ptr<TKVRRemoteCursor> Cursor = OpenTable(u"T", 4);
    std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(false);
    Cursor->First();
    for (int32_t I = 0; I < C.Forward; ++I) Cursor->Next();
    for (int32_t I = 0; I < C.Back; ++I) Cursor->Prior();
    Cursor->Refresh();
    Cursor->ReadCurrentRow(*Row);
    EXPECT_EQ(Row->Values().Items(ColID)->AsInteger(), C.Expected);
    Cursor->First();
    for (int32_t I = 0; I < C.Forward; ++I) Cursor->Next();
    for (int32_t I = 0; I < C.Back; ++I) Cursor->Prior();
    // Up to the block's end without reading, then one request further.
    const int64_t Before = Sent(KVRFunctionNextRow);
    int32_t Steps = 0;
    while (Sent(KVRFunctionNextRow) == Before) {
      Cursor->Next();
      ++Steps;
    }
    Cursor->ReadCurrentRow(*Row);
    EXPECT_EQ(Row->Values().Items(ColID)->AsInteger(), C.Expected + Steps);
  }
}

// A block's rows show in which steps need a request.
struct BlockCase {
  const char* Name;
  const char16_t* Table;
  int32_t RowsToRead;
  std::function<void(TKVRRemoteCursor&)> Position;
  // After Position: the IDs reached by stepping Direction (+1 Next, -1 Prior) without a request,
  // the current row first.
  int32_t Direction;
  std::vector<int32_t> InBlock;
  bool BoF;
  bool EoF;
};

class RemoteBlockTest : public RemoteCursorTest, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(RemoteBlockTest, HoldsTheRowsTheServerSent) {
  const BlockCase& Case = GetParam();
  MakeWork(100);
  std::unique_ptr<TKVRRemoteCursor> Cursor = OpenTable(Case.Table, Case.RowsToRead);
  Case.Position(*Cursor);
  EXPECT_EQ(Cursor->BoF(), Case.BoF);
  EXPECT_EQ(Cursor->EoF(), Case.EoF);
  Requests.clear();
  std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(false);
  std::vector<int32_t> Seen;
  while (Requests.empty()) {
    Cursor->ReadCurrentRow(*Row);
    if (Row->Number() == 0) break;
    Seen.push_back(Row->Values().Items(ColID)->AsInteger());
    if (Case.Direction > 0)
      Cursor->MoveNext();
    else
      Cursor->MovePrior();
  }
  EXPECT_EQ(Seen, Case.InBlock);
}

std::vector<int32_t> Range(int32_t From, int32_t To) {
  std::vector<int32_t> Result;
  for (int32_t I = From; From <= To ? I <= To : I >= To; I += From <= To ? 1 : -1) Result.push_back(I);
  return Result;
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, RemoteBlockTest,
    ::testing::Values(
        BlockCase{"LastHoldsTheLastFiveEndingOnTheCurrentRow", u"T", 5, [](TKVRRemoteCursor& C) { C.Last(); }, -1,
                  Range(100, 96), false, true},
        BlockCase{"LastOnATwoRowTableHoldsBoth", u"Two", 5, [](TKVRRemoteCursor& C) { C.Last(); }, -1, {2, 1}, false,
                  true},
        BlockCase{"NextWithThreeRowsLeftBringsThree", u"T", 10,
                  [](TKVRRemoteCursor& C) {
                    C.SetRowsToRead(97);
                    C.First();
                    for (int I = 1; I < 97; ++I) C.Next();
                    C.SetRowsToRead(10);
                    C.Next();
                  },
                  1, {98, 99, 100}, false, false},
        BlockCase{"PriorOnTheFirstRowGivesBofAndOneRow", u"T", 5,
                  [](TKVRRemoteCursor& C) {
                    C.First();
                    C.SetRowsToRead(1);
                    C.Prior();
                    C.SetRowsToRead(5);
                  },
                  1, {1}, true, false},
        BlockCase{"NoRowsToReadGivesAnEmptyBlock", u"T", 0, [](TKVRRemoteCursor& C) { C.First(); }, 1, {}, true,
                  false}),
    [](const ::testing::TestParamInfo<BlockCase>& Info) { return std::string(Info.param.Name); });

// ---- Positioning ----

TEST_F(RemoteCursorTest, BookmarksKeysAndRangesGiveTheLocalRows) {
  MakeWork(100);
  std::unique_ptr<TKVRRemoteCursor> Cursor = OpenTable(u"T", 10);
  std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(false);
  // A bookmark taken on row 37 brings the cursor back there from elsewhere.
  Cursor->First();
  for (int I = 1; I < 37; ++I) Cursor->Next();
  Cursor->ReadCurrentRow(*Row);
  TKVRContainedBookmarkValues Bookmark(*Cursor);
  Bookmark.Assign(Row->BookmarkValues());
  Cursor->Last();
  EXPECT_TRUE(Cursor->SetToBookmark(Bookmark));
  Cursor->ReadCurrentRow(*Row);
  EXPECT_EQ(Row->Values().Items(ColID)->AsInteger(), 37);
  // Find, exact and nearest.
  struct FindCase {
    int32_t Key;
    bool Nearest;
    bool Found;
    int32_t Row;
  };
  for (const FindCase& Case : {FindCase{64, false, true, 64}, FindCase{5, true, true, 5},
                               FindCase{1000, false, false, -1}}) {
    TKVRContainedCursorKeyValues Key(*Cursor);
    ASSERT_EQ(Key.Count(), 1);
    Key.Items(0)->SetAsInteger(Case.Key);
    EXPECT_EQ(Cursor->Find(Key, Case.Nearest, false), Case.Found) << Case.Key;
    if (Case.Row > 0) {
      Cursor->ReadCurrentRow(*Row);
      EXPECT_EQ(Row->Values().Items(ColID)->AsInteger(), Case.Row);
    }
  }
  // A range of keys 10 to 19 shows those rows; cancelling it shows all again, as a local cursor does.
  TKVRContainedCursorKeyValues Start(*Cursor);
  TKVRContainedCursorKeyValues End(*Cursor);
  Start.Items(0)->SetAsInteger(10);
  End.Items(0)->SetAsInteger(19);
  Cursor->SetRange(Start, End);
  EXPECT_TRUE(Cursor->RangeInEffect());
  EXPECT_EQ(Cursor->RowCount(), 10);
  EXPECT_EQ(IDs(*Cursor), Range(10, 19));
  EXPECT_EQ(Cursor->RangeStartValues()->Items(0)->AsInteger(), 10);
  Cursor->CancelRange();
  EXPECT_FALSE(Cursor->RangeInEffect());
  EXPECT_TRUE(Cursor->RangeStartValues()->Items(0)->Null());
  EXPECT_EQ(IDs(*Cursor), Range(1, 100));
}

TEST_F(RemoteCursorTest, ASequenceRangeShowsItsRowsAndCancellingShowsAll) {
  MakeWork(100);
  std::unique_ptr<TKVRRemoteCursor> Cursor = OpenTable(u"T", 7);
  Cursor->SetSequenceRange(10, 19);
  EXPECT_EQ(IDs(*Cursor), Range(10, 19));
  Cursor->CancelSequenceRange();
  EXPECT_EQ(IDs(*Cursor), Range(1, 100));
}

TEST_F(RemoteCursorTest, SetToRowValuesReadsTheRowsToReadOfItsOwnRequest) {
  MakeWork(100);
  std::unique_ptr<TKVRRemoteCursor> Cursor = OpenTable(u"T", 1);
  Cursor->First();
  std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(false);
  Cursor->ReadCurrentRow(*Row);
  Row->Values().Items(ColID)->SetAsInteger(40);
  Row->Values().Items(ColName)->SetAsString(u"Row 40");
  Cursor->SetRowsToRead(4);
  Cursor->SetToRowValues(Row->Values());
  Requests.clear();
  // Rows 40 to 43 came with the reply.
  for (int32_t Expected = 40; Expected <= 43; ++Expected) {
    Cursor->ReadCurrentRow(*Row);
    EXPECT_EQ(Row->Values().Items(ColID)->AsInteger(), Expected);
    Cursor->Next();
  }
  EXPECT_EQ(Sent(KVRFunctionNextRow), 1);
}

TEST_F(RemoteCursorTest, ALocateWhoseRowTheFilterRejectsAnswersWhetherTheNewRowMatches) {
  MakeWork(20);
  std::unique_ptr<TKVRRemoteCursor> Cursor = OpenTable(u"T", 5);
  std::unique_ptr<TKVRCursorRow> FilterRow = Cursor->CreateRow(false);
  Cursor->SetFilterRow(FilterRow.get());
  // Odd rows only.
  Cursor->SetOnFilterRow([&](bool& Accept) { Accept = FilterRow->Values().Items(ColID)->AsInteger() % 2 == 1; });
  std::unique_ptr<TKVRMappedCursorColumns> Columns = Cursor->GetColumnsForNames(u"ID");
  struct LocateCase {
    int32_t Value;
    bool Result;
    int32_t Lands;
  };
  for (const LocateCase& Case : {LocateCase{7, true, 7}, LocateCase{8, false, 9}}) {
    TKVRContainedCursorColumnValues Values(*Columns);
    Values.Items(0)->SetAsInteger(Case.Value);
    EXPECT_EQ(Cursor->Locate(*Columns, Values, 0, false), Case.Result) << Case.Value;
    std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(false);
    Cursor->ReadCurrentRow(*Row);
    EXPECT_EQ(Row->Values().Items(ColID)->AsInteger(), Case.Lands);
  }
}

// ---- Row changes ----

TEST_F(RemoteCursorTest, InsertUpdateAndDeleteReadBackByteExactLocally) {
  MakeWork(3);
  std::unique_ptr<TKVRRemoteCursor> Cursor = OpenTable(u"T", 5);
  const std::vector<uint8_t> Big = Pattern(200 * 1024, 7);
  std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(false);
  Cursor->InitializeRow(*Row);
  Row->Values().Items(ColID)->SetAsInteger(50);
  Row->Values().Items(ColName)->SetAsString(u"Fifty");
  TKVRMemoryStream Blob(csUnicode);
  Blob.Write(Big.data(), static_cast<int32_t>(Big.size()));
  Row->Values().Items(ColData)->LoadRawBlob(&Blob, 0);
  ASSERT_TRUE(Cursor->Insert(*Row));
  {
    std::unique_ptr<TKVRCursor> Oracle = LocalTable(u"T");
    std::unique_ptr<TKVRCursorRow> Read = Oracle->CreateRow(false);
    TKVRContainedCursorKeyValues Key(*Oracle);
    Key.Items(0)->SetAsInteger(50);
    ASSERT_TRUE(Oracle->Find(Key, false, false));
    Oracle->ReadCurrentRow(*Read);
    EXPECT_EQ(Read->Values().Items(ColName)->AsString(), u"Fifty");
    EXPECT_EQ(BlobBytes(*Read, ColData), Big);
  }
  // Read back through the cursor: the BLOB comes on demand, whole.
  std::unique_ptr<TKVRCursorRow> Current = Cursor->CreateRow(false);
  Cursor->GetCurrentRow(*Current, false);
  EXPECT_EQ(Current->Values().Items(ColID)->AsInteger(), 50);
  EXPECT_EQ(BlobBytes(*Current, ColData), Big);
  // Update the BLOB and the name.
  const std::vector<uint8_t> Other = Pattern(1000, 99);
  TKVRMemoryStream Small(csUnicode);
  Small.Write(Other.data(), static_cast<int32_t>(Other.size()));
  Current->Values().Items(ColData)->LoadRawBlob(&Small, 0);
  Current->Values().Items(ColName)->SetAsString(u"Changed");
  ASSERT_TRUE(Cursor->Update(*Current));
  {
    std::unique_ptr<TKVRCursor> Oracle = LocalTable(u"T");
    std::unique_ptr<TKVRCursorRow> Read = Oracle->CreateRow(false);
    TKVRContainedCursorKeyValues Key(*Oracle);
    Key.Items(0)->SetAsInteger(50);
    ASSERT_TRUE(Oracle->Find(Key, false, false));
    Oracle->ReadCurrentRow(*Read);
    EXPECT_EQ(Read->Values().Items(ColName)->AsString(), u"Changed");
    EXPECT_EQ(BlobBytes(*Read, ColData), Other);
  }
  // Row 2 has no BLOB: it reads as empty.
  TKVRContainedCursorKeyValues Key(*Cursor);
  Key.Items(0)->SetAsInteger(2);
  ASSERT_TRUE(Cursor->Find(Key, false, false));
  Cursor->GetCurrentRow(*Current, false);
  TKVRMemoryStream Empty(csUnicode);
  Cursor->ReadBlobStream(Current->Version(), Current->Values().Items(ColData)->BlobBlockNumber(), Empty, true);
  EXPECT_EQ(Empty.Size(), 0);
  ASSERT_TRUE(Cursor->Delete(*Current));
  EXPECT_EQ(IDs(*LocalTable(u"T")), (std::vector<int32_t>{1, 3, 50}));
  Cursor->Empty(true);
  EXPECT_EQ(Cursor->RowCount(), 0);
  EXPECT_TRUE(IDs(*LocalTable(u"T")).empty());
}

// ---- Filters ----

TEST_F(RemoteCursorTest, FiltersChangeTheRowCountAsLocally) {
  MakeWork(100);
  std::unique_ptr<TKVRRemoteCursor> Cursor = OpenTable(u"T", 10);
  std::unique_ptr<TKVRCursor> Oracle = LocalTable(u"T");
  const int32_t Remote1 = Cursor->CreateFilter(u"ID <= 30", {});
  const int32_t Local1 = Oracle->CreateFilter(u"ID <= 30", {});
  EXPECT_EQ(Remote1, 1);
  struct Step {
    const char* Name;
    std::function<void(TKVRCursor&, int32_t)> Run;
  };
  for (const Step& S : {Step{"activate", [](TKVRCursor& C, int32_t H) { C.ActivateFilter(H); }},
                        Step{"deactivate", [](TKVRCursor& C, int32_t H) { C.DeactivateFilter(H); }},
                        Step{"activate again", [](TKVRCursor& C, int32_t H) { C.ActivateFilter(H); }},
                        Step{"drop", [](TKVRCursor& C, int32_t H) { C.DropFilter(H); }}}) {
    S.Run(*Cursor, Remote1);
    S.Run(*Oracle, Local1);
    Oracle->First();
    EXPECT_EQ(Cursor->RowCount(), Oracle->RowCount()) << S.Name;
    EXPECT_EQ(Cursor->FiltersInEffect(), Oracle->FiltersInEffect()) << S.Name;
    EXPECT_EQ(IDs(*Cursor), IDs(*Oracle)) << S.Name;
  }
  EXPECT_EQ(Cursor->FindFilter(Remote1), nullptr);
  // An unknown handle fails before anything is sent.
  Requests.clear();
  std::u16string Message;
  EXPECT_EQ(CursorErrorOf([&] { Cursor->DropFilter(Remote1); }, &Message), 1001);
  EXPECT_EQ(Message, u"A filter error occurred (Filter not found)");
  EXPECT_EQ(CursorErrorOf([&] { Cursor->ActivateFilter(77); }), 1001);
  EXPECT_TRUE(Requests.empty());
}

TEST_F(RemoteCursorTest, AFullFilterTableSendsNothingAndLeavesNoServerFilter) {
  MakeWork(3);
  std::unique_ptr<TKVRRemoteCursor> Cursor = OpenTable(u"T", 1);
  for (int32_t I = 0; I < KVRRemoteFilterLimit; ++I) Cursor->CreateFilter(u"ID > 1", {});
  Requests.clear();
  EXPECT_ANY_THROW(Cursor->CreateFilter(u"ID > 2", {}));
  EXPECT_EQ(Sent(KVRFunctionCreateFilter), 0);
}

// ---- Streams, files and the server's answers ----

TEST_F(RemoteCursorTest, SaveAndLoadStreamRoundTripTheRows) {
  MakeWork(12);
  std::unique_ptr<TKVRRemoteCursor> Cursor = OpenTable(u"T", 4);
  TKVRMemoryStream Saved(csUnicode);
  Cursor->SaveToStream(Saved, false);
  ASSERT_GT(Saved.Size(), 0);
  const std::vector<std::vector<uint8_t>> Before = AllRows(*LocalTable(u"T"));
  Cursor->Empty(true);
  EXPECT_TRUE(IDs(*Cursor).empty());
  Saved.SetPosition(0);
  Cursor->LoadFromStream(Saved, 0);
  EXPECT_EQ(IDs(*Cursor), Range(1, 12));
  EXPECT_EQ(AllRows(*LocalTable(u"T")).size(), Before.size());
}

TEST_F(RemoteCursorTest, ImportAndExportGoThroughAStoreOfTheServer) {
  MakeWork(5);
  TScratchFolder Files;
  const int32_t WorkHandle = Work;
  Work = OpenDatabase(u"Configuration");
  Sql(u"CREATE STORE Files AS LOCAL PATH '" + Utf8ToUtf16(Files.Path()) + u"'");
  Work = WorkHandle;
  std::unique_ptr<TKVRRemoteCursor> Cursor = OpenTable(u"T", 4);
  TKVRTextFileOptions Options;
  Options.FileName = u"out.csv";
  Options.StoreName = u"Files";
  Options.Columns = {u"ID", u"Name"};
  Options.Headers = true;
  Cursor->Export(Options);
  EXPECT_TRUE(std::filesystem::exists(Files.Path() + "/out.csv"));
  Cursor->Empty(true);
  EXPECT_TRUE(IDs(*Cursor).empty());
  Cursor->Import(Options);
  EXPECT_EQ(IDs(*Cursor), Range(1, 5));
  EXPECT_EQ(IDs(*LocalTable(u"T")), Range(1, 5));
  // A name that leaves the store is refused.
  for (const char16_t* Name : {u"../x", u"/etc/passwd"}) {
    Options.FileName = Name;
    EXPECT_EQ(CursorErrorOf([&] { Cursor->Export(Options); }), KVR_ERROR_STORE) << Utf16ToUtf8(Name);
    EXPECT_EQ(CursorErrorOf([&] { Cursor->Import(Options); }), KVR_ERROR_STORE) << Utf16ToUtf8(Name);
  }
  EXPECT_FALSE(std::filesystem::exists(Files.Path() + "/../x"));
}

TEST_F(RemoteCursorTest, OnlyAReadWithLockItAsksTheServer) {
  MakeWork(3);
  std::unique_ptr<TKVRRemoteCursor> Cursor = OpenTable(u"T", 3);
  std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(false);
  Cursor->First();
  // As locally, the row to lock is the one read before.
  Cursor->ReadCurrentRow(*Row);
  Cursor->GetCurrentRow(*Row, true);
  EXPECT_EQ(Sent(KVRFunctionGetCurrentRow), 1);
  EXPECT_EQ(Row->Values().Items(ColID)->AsInteger(), 1);
  // Without LockIt nothing is sent, and the reply's block serves the next step.
  Requests.clear();
  Cursor->Next();
  Cursor->GetCurrentRow(*Row, false);
  EXPECT_EQ(Row->Values().Items(ColID)->AsInteger(), 2);
  EXPECT_TRUE(Requests.empty());
}

TEST_F(RemoteCursorTest, ARowReadWithLockItStaysLockedForOtherSessionsUntilCancelled) {
  MakeWork(3);
  std::unique_ptr<TKVRRemoteCursor> Cursor = OpenTable(u"T", 3);
  std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(false);
  Cursor->First();
  Cursor->Next();
  Cursor->ReadCurrentRow(*Row);
  Cursor->GetCurrentRow(*Row, true);
  ASSERT_EQ(Row->Values().Items(ColID)->AsInteger(), 2);
  // Another session writes through a cursor edit and through UPDATE.
  std::unique_ptr<TKVRCursor> Other(LocalWork().OpenTable(u"", u"T", false, false));
  struct Writer {
    const char* Name;
    std::function<void(int32_t ID)> Write;
  };
  const Writer Writers[] = {
      {"cursor edit", [&](int32_t ID) { Change(*Other, ID, u"edited", false); }},
      {"UPDATE", [&](int32_t ID) {
         TKVRStatementManager* Statement =
             LocalWork().PrepareStatement(u"UPDATE T SET Name = 'updated' WHERE ID = " + IntegerToStr(ID));
         std::unique_ptr<TKVRCursor> Result(Statement->Execute());
       }}};
  // Steps inside the block keep the lock; only the row read with LockIt is held.
  Cursor->Next();
  Cursor->Prior();
  for (const Writer& W : Writers) {
    EXPECT_EQ(CursorErrorOf([&] { W.Write(2); }), KVR_ERROR_ROW_LOCK) << W.Name;
    EXPECT_EQ(CursorErrorOf([&] { W.Write(3); }), 0) << W.Name;
  }
  EXPECT_EQ(ServerRows(), (std::vector<std::string>{"1:Row 1", "2:Row 2", "3:updated"}));
  Cursor->Cancel(*Row);
  for (const Writer& W : Writers) EXPECT_EQ(CursorErrorOf([&] { W.Write(2); }), 0) << W.Name;
  EXPECT_EQ(ServerRows(), (std::vector<std::string>{"1:Row 1", "2:updated", "3:updated"}));
}

TEST_F(RemoteCursorTest, AFailedLockLeavesTheCursorWhereItWasForTheNextRows) {
  MakeWork(3);
  // Another session holds row 1.
  std::unique_ptr<TKVRCursor> Other(LocalWork().OpenTable(u"", u"T", false, false));
  std::unique_ptr<TKVRCursorRow> Held = Other->CreateRow(false);
  Other->First();
  Other->ReadCurrentRow(*Held);
  Other->GetCurrentRow(*Held, true);
  // One retry instead of fifteen: the refusal comes after 100 ms rather than 1.5 s.
  Remote->SetRowLockRetries(1);
  std::unique_ptr<TKVRRemoteCursor> Cursor = OpenTable(u"T", 3);
  std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(false);
  Cursor->First();
  Cursor->ReadCurrentRow(*Row);
  EXPECT_EQ(CursorErrorOf([&] { Cursor->GetCurrentRow(*Row, true); }), KVR_ERROR_ROW_LOCK);
  // The refusal changes nothing here: the next row reads and locks as it would have.
  Cursor->Next();
  Cursor->ReadCurrentRow(*Row);
  ASSERT_EQ(Row->Values().Items(ColID)->AsInteger(), 2);
  EXPECT_EQ(CursorErrorOf([&] { Cursor->GetCurrentRow(*Row, true); }), 0);
  EXPECT_EQ(Row->Values().Items(ColID)->AsInteger(), 2);
  Cursor->Cancel(*Row);
  Other->Cancel(*Held);
}

TEST_F(RemoteCursorTest, EmptyPassesIgnoreConstraintsToTheServer) {
  MakeWork(3);
  Sql(u"CREATE TABLE Child (ID INTEGER NOT NULL, TID INTEGER, PRIMARY KEY (ID), FOREIGN KEY (TID) REFERENCES T (ID))");
  Sql(u"INSERT INTO Child (ID, TID) VALUES (1, 2)");
  std::unique_ptr<TKVRRemoteCursor> Cursor = OpenTable(u"T", 2);
  // The child row's key keeps the rows unless the constraints are ignored.
  EXPECT_NE(CursorErrorOf([&] { Cursor->Empty(false); }), 0);
  EXPECT_EQ(IDs(*LocalTable(u"T")), Range(1, 3));
  Cursor->Empty(true);
  EXPECT_EQ(Cursor->RowCount(), 0);
  EXPECT_TRUE(IDs(*Cursor).empty());
  EXPECT_TRUE(IDs(*LocalTable(u"T")).empty());
}

TEST_F(RemoteCursorTest, AnUnknownCursorHandleGets1103AndAFreedCursorAfterTheServerWentRaisesNothing) {
  MakeWork(3);
  {
    TKVRRemoteCursor Stranger(*Remote, 999, u"Stranger", false, false);
    Stranger.Columns();
    EXPECT_EQ(CursorErrorOf([&] { Stranger.Flush(); }), KVR_ERROR_UNKNOWN_REQUEST);
  }
  std::unique_ptr<TKVRRemoteCursor> Cursor = OpenTable(u"T", 4);
  Cursor->First();
  Engine->Close();
  EXPECT_NO_THROW(Cursor.reset());
}

// A free goes without waiting: its reply is read, and dropped, with the next exchange's, which reads
// its own reply whatever the frees before it answered and however many there were.
TEST_F(RemoteCursorTest, FreesGoAheadAndEveryLaterRequestReadsItsOwnReply) {
  MakeWork(3);
  std::vector<int32_t> Replies;
  Remote->SetOnTrace([&](const TKVRCommsTrace& Trace) {
    if (Trace.ResultCode() == -1)
      Requests.push_back(Trace.FunctionCode());
    else
      Replies.push_back(Trace.ResultCode());
  });
  std::unique_ptr<TKVRRemoteCursor> Kept = OpenTable(u"T", 1);
  const std::vector<std::vector<uint8_t>> Expected = AllRows(*LocalTable(u"T"));
  ASSERT_EQ(Expected.size(), 3u);
  for (int32_t Outstanding : {1, 3}) {
    SCOPED_TRACE(Outstanding);
    std::vector<std::unique_ptr<TKVRRemoteCursor>> Freed;
    for (int32_t I = 0; I < Outstanding; ++I) {
      Freed.push_back(OpenTable(u"T", 1));
      Freed.back()->First();
    }
    const size_t Answered = Replies.size();
    Freed.clear();
    EXPECT_EQ(Sent(KVRFunctionFreeCursor), Outstanding == 1 ? 1 : 5);
    // A free reads the replies already there before it goes, but never waits for its own.
    EXPECT_LE(Replies.size(), Answered + Outstanding - 1) << "a free waited for its reply";
    // Unknown to the server: its free is answered with an error, which nobody hears.
    {
      TKVRRemoteCursor Stranger(*Remote, 999, u"Stranger", false, false);
      Stranger.Columns();
    }
    EXPECT_EQ(AllRows(*Kept), Expected);
    EXPECT_GT(Replies.size(), Answered + Outstanding + 1);
    EXPECT_EQ(Replies[Answered + Outstanding], KVR_ERROR_UNKNOWN_REQUEST) << "the free replies come first";
  }
}

// An execution that asks for its first rows ends, after its cursor block, with exactly what a First
// with those rows-to-read answers; one that asks for none (as older clients send, the field was
// reserved) ends with the cursor block, as does one without a result set.
TEST_F(RemoteCursorTest, AnExecutionAskingForFirstRowsEndsWithTheFirstAnswerByteForByte) {
  MakeWork(6);
  struct TCase {
    std::u16string Text;
    int32_t FirstRows;
    bool Answered;
  } const Cases[] = {
      {u"SELECT ID, Name FROM T", 0, false},
      {u"SELECT ID, Name FROM T", 4, true},
      {u"SELECT ID, Name FROM T", 9, true},
      {u"SELECT ID, Name FROM T WHERE ID > 100", 5, true},
      {u"UPDATE T SET Name = 'x' WHERE ID = 1", 5, false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(::testing::Message() << Utf16ToUtf8(C.Text) << " / " << C.FirstRows);
    TKVRParamValues Params(csUnicode);
    const int32_t Statement = Prepare(C.Text, Params);
    std::vector<uint8_t> After;
    std::unique_ptr<TKVRRemoteCursor> Cursor = Execute(Statement, Params, 1, C.FirstRows, &After);
    if (!C.Answered) {
      EXPECT_TRUE(After.empty());
      continue;
    }
    ASSERT_NE(Cursor, nullptr);
    std::vector<uint8_t> FirstAnswer;
    Remote->RunRequest(
        KVRFunctionFirstRow,
        [&](TKVRMemoryStream& B) {
          B.WriteInteger(Cursor->ServerHandle());
          B.WriteInteger(C.FirstRows);
        },
        [&](TKVRMemoryStream& R) { FirstAnswer = Rest(R); });
    EXPECT_EQ(After, FirstAnswer);
    // State (22 bytes), BOF, EOF, the byte count: the rows the table has from the first, at most
    // as many as were asked for.
    ASSERT_GE(After.size(), 28u);
    int32_t Bytes = 0;
    std::copy_n(After.data() + 24, 4, reinterpret_cast<uint8_t*>(&Bytes));
    const int32_t Rows = C.Text.find(u"100") != std::u16string::npos ? 0 : std::min(C.FirstRows, 6);
    EXPECT_EQ(Bytes, Rows * (Cursor->Columns().RowsetRowSize() + 4));
  }
}

// ---- Cached updates ----

TEST_F(RemoteCursorTest, CachedUpdatesCopyTheRowsAndReachTheServerOnlyWhenApplied) {
  MakeWork(5);
  std::unique_ptr<TKVRRemoteCursor> Cursor = OpenTable(u"T", 2);
  TKVRCursor* Cache = Cursor->StartCachedUpdates();
  ASSERT_NE(Cache, nullptr);
  EXPECT_EQ(Cache, Cursor->CachedUpdatesCursor());
  EXPECT_EQ(IDs(*Cache), Range(1, 5));
  Change(*Cache, 2, u"two", false);
  Change(*Cache, 4, u"", true);
  Put(*Cache, 50, u"fifty");
  EXPECT_EQ(ServerRows(), (std::vector<std::string>{"1:Row 1", "2:Row 2", "3:Row 3", "4:Row 4", "5:Row 5"}));
  Requests.clear();
  TKVRApplyUpdatesOptions Options;
  Options.Include(aoIgnoreMissingUpdates);
  Cursor->ApplyCachedUpdates(Options);
  EXPECT_EQ(Sent(KVRFunctionApplyCachedUpdates), 1);
  EXPECT_EQ(ServerRows(), (std::vector<std::string>{"1:Row 1", "2:two", "3:Row 3", "5:Row 5", "50:fifty"}));
  // The reply's block serves the next steps.
  EXPECT_EQ(IDs(*Cursor), (std::vector<int32_t>{1, 2, 3, 5, 50}));
  // Applied updates are gone: applying again changes nothing; cancelling sends nothing.
  Cursor->ApplyCachedUpdates(Options);
  EXPECT_EQ(ServerRows().size(), 5u);
  Change(*Cache, 1, u"one", false);
  Cursor->First();
  Requests.clear();
  Cursor->CancelCachedUpdates();
  // The row cache and the position stay: the row and the next one of the block are read without a
  // request.
  std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(false);
  Cursor->ReadCurrentRow(*Row);
  EXPECT_EQ(Row->Values().Items(ColID)->AsInteger(), 1);
  Cursor->Next();
  Cursor->ReadCurrentRow(*Row);
  EXPECT_EQ(Row->Values().Items(ColID)->AsInteger(), 2);
  EXPECT_TRUE(Requests.empty());
  Cursor->ApplyCachedUpdates(Options);
  EXPECT_EQ(ServerRows().front(), "1:Row 1");
  // Another start refills the cache from the server's rows.
  EXPECT_EQ(Cursor->StartCachedUpdates(), Cache);
  EXPECT_EQ(IDs(*Cache), (std::vector<int32_t>{1, 2, 3, 5, 50}));
}

TEST_F(RemoteCursorTest, AComputedColumnIsComputedOnTheClientAsALocalQueryComputesIt) {
  MakeWork(1);
  Sql(u"CREATE TABLE C (ID INTEGER NOT NULL, N INTEGER, Label VARCHAR(20) COMPUTED ALWAYS AS 'n=' || CAST(N AS "
      u"VARCHAR(10)), Doubled INTEGER COMPUTED ALWAYS AS N * 2 + ID, PRIMARY KEY (ID))");
  for (int32_t I = 1; I <= 4; ++I) {
    const std::u16string N = I == 3 ? u"NULL" : IntegerToStr(I * 10);
    Sql(u"INSERT INTO C (ID, N) VALUES (" + IntegerToStr(I) + u", " + N + u")");
  }
  std::unique_ptr<TKVRRemoteCursor> Cursor = OpenTable(u"C", 2);
  std::unique_ptr<TKVRCursor> Oracle(LocalWork().PrepareStatement(u"SELECT * FROM C")->Execute());
  const TKVRColumn& Doubled = *Cursor->Columns().FindByName(u"Doubled", true);
  const TKVRColumn& Label = *Cursor->Columns().FindByName(u"Label", true);
  EXPECT_TRUE(Doubled.Computed());
  EXPECT_EQ(Doubled.ComputeText(), LocalTable(u"C")->Columns().FindByName(u"Doubled", true)->ComputeText());
  // The caching cursor's table is built from the description, so it computes the columns too.
  TKVRCursor* Cache = Cursor->StartCachedUpdates();
  std::vector<TKVRCursor*> Readers = {Cursor.get(), Cache};
  std::vector<std::unique_ptr<TKVRCursorRow>> Rows;
  for (TKVRCursor* Reader : Readers) {
    Rows.push_back(Reader->CreateRow(true));
    Reader->First();
  }
  std::unique_ptr<TKVRCursorRow> Expected = Oracle->CreateRow(true);
  Oracle->First();
  const int32_t OracleDoubled = Oracle->Columns().FindByName(u"Doubled", true)->Position();
  const int32_t OracleLabel = Oracle->Columns().FindByName(u"Label", true)->Position();
  for (int32_t I = 1; I <= 4; ++I) {
    Oracle->GetCurrentRow(*Expected, false);
    TKVRValue& WantDoubled = *Expected->Values().Items(OracleDoubled);
    TKVRValue& WantLabel = *Expected->Values().Items(OracleLabel);
    EXPECT_EQ(WantDoubled.Null(), I == 3);
    for (size_t R = 0; R < Readers.size(); ++R) {
      Readers[R]->ReadCurrentRow(*Rows[R]);
      TKVRValue& GotDoubled = *Rows[R]->Values().Items(Doubled.Position());
      TKVRValue& GotLabel = *Rows[R]->Values().Items(Label.Position());
      EXPECT_EQ(GotDoubled.Null(), WantDoubled.Null()) << I << " reader " << R;
      if (!WantDoubled.Null()) {
        EXPECT_EQ(GotDoubled.AsInteger(), WantDoubled.AsInteger()) << I << " reader " << R;
      }
      EXPECT_EQ(GotLabel.Null(), WantLabel.Null()) << I << " reader " << R;
      if (!WantLabel.Null()) {
        EXPECT_EQ(GotLabel.AsString(), WantLabel.AsString()) << I << " reader " << R;
      }
      Readers[R]->Next();
    }
    Oracle->Next();
  }
}

TEST_F(RemoteCursorTest, ARefusedApplyKeepsEveryEditAndARetryAfterTheFixAppliesThem) {
  MakeWork(5);
  std::unique_ptr<TKVRRemoteCursor> Cursor = OpenTable(u"T", 3);
  TKVRCursor* Cache = Cursor->StartCachedUpdates();
  Change(*Cache, 1, u"one", false);
  Change(*Cache, 3, u"", true);
  Put(*Cache, 50, u"fifty");
  // Meanwhile the server gets a row of key 50: the cached insert breaks the primary key.
  Sql(u"INSERT INTO T (ID, Name) VALUES (50, 'theirs')");
  const std::vector<std::string> Before = ServerRows();
  const std::vector<uint8_t> Edits = Recorded(*Cursor);
  TKVRApplyUpdatesOptions Options;
  Options.Include(aoIgnoreMissingUpdates);
  EXPECT_NE(CursorErrorOf([&] { Cursor->ApplyCachedUpdates(Options); }), 0);
  EXPECT_EQ(ServerRows(), Before);
  EXPECT_EQ(Recorded(*Cursor), Edits);
  Sql(u"DELETE FROM T WHERE ID = 50");
  Cursor->ApplyCachedUpdates(Options);
  EXPECT_EQ(ServerRows(), (std::vector<std::string>{"1:one", "2:Row 2", "4:Row 4", "5:Row 5", "50:fifty"}));
}

// The server reads the three options in their order: an update of a row the server no longer has
// fails without an option that lets it through (ignore or insert missing updates, which both insert
// the row), so a Boolean read at the wrong place shows.
struct ApplyCase {
  const char* Name;
  std::vector<TKVRApplyUpdatesOption> Options;
  bool Applies;
  std::vector<std::string> After;
};

void PrintTo(const ApplyCase& Case, std::ostream* Out) { *Out << Case.Name; }

class RemoteApplyTest : public RemoteCursorTest, public ::testing::WithParamInterface<ApplyCase> {};

TEST_P(RemoteApplyTest, TheServerAppliesWithTheOptionsSent) {
  const ApplyCase& Case = GetParam();
  MakeWork(4);
  std::unique_ptr<TKVRRemoteCursor> Cursor = OpenTable(u"T", 4);
  TKVRCursor* Cache = Cursor->StartCachedUpdates();
  Change(*Cache, 2, u"two", false);
  Change(*Cache, 4, u"four", false);
  Sql(u"DELETE FROM T WHERE ID = 4");
  TKVRApplyUpdatesOptions Options;
  for (TKVRApplyUpdatesOption Option : Case.Options) Options.Include(Option);
  const int32_t Error = CursorErrorOf([&] { Cursor->ApplyCachedUpdates(Options); });
  EXPECT_EQ(Error, Case.Applies ? 0 : KVR_ERROR_LOAD_UPDATES);
  EXPECT_EQ(ServerRows(), Case.After);
}

INSTANTIATE_TEST_SUITE_P(
    Options, RemoteApplyTest,
    ::testing::Values(ApplyCase{"None", {}, false, {"1:Row 1", "2:Row 2", "3:Row 3"}},
                      ApplyCase{"IgnoreMissing", {aoIgnoreMissingUpdates}, true,
                                {"1:Row 1", "2:two", "3:Row 3", "4:four"}},
                      ApplyCase{"InsertMissing", {aoInsertMissingUpdates}, true,
                                {"1:Row 1", "2:two", "3:Row 3", "4:four"}},
                      ApplyCase{"MergeOnly", {aoMergeDuplicateInserts}, false, {"1:Row 1", "2:Row 2", "3:Row 3"}}),
    [](const ::testing::TestParamInfo<ApplyCase>& Info) { return std::string(Info.param.Name); });

TEST_F(RemoteCursorTest, AServerOlderThan229ReceivesOneBooleanAsTheOptions) {
  ProxyVersion = Currency::FromRaw(22800);
  MakeWork(3);
  ASSERT_EQ(Remote->ServerEngineVersion(), ProxyVersion);
  std::unique_ptr<TKVRRemoteCursor> Cursor = OpenTable(u"T", 3);
  TKVRCursor* Cache = Cursor->StartCachedUpdates();
  Change(*Cache, 1, u"one", false);
  Change(*Cache, 3, u"three", false);
  Put(*Cache, 9, u"nine");
  Sql(u"DELETE FROM T WHERE ID = 3");
  const std::vector<uint8_t> Edits = Recorded(*Cursor);
  TKVRApplyUpdatesOptions Options;
  Options.Include(aoIgnoreMissingUpdates);
  Options.Include(aoInsertMissingUpdates);
  Cursor->ApplyCachedUpdates(Options);
  // Handle, one Boolean (ignore missing updates), then the updates as recorded.
  const std::vector<std::vector<uint8_t>> Bodies = Proxy->Bodies(KVRFunctionApplyCachedUpdates);
  ASSERT_EQ(Bodies.size(), 1u);
  const std::vector<uint8_t>& Body = Bodies[0];
  ASSERT_GT(Body.size(), 5 + Edits.size());
  EXPECT_EQ(Body[4], 1);
  EXPECT_EQ(Hex(std::vector<uint8_t>(Body.begin() + 5, Body.begin() + 5 + static_cast<ptrdiff_t>(Edits.size()))),
            Hex(Edits));
  // The server read the same: the update of the missing row 3 went through, the records after it too.
  EXPECT_EQ(ServerRows(), (std::vector<std::string>{"1:one", "2:Row 2", "3:three", "9:nine"}));
}

}  // namespace remote_cursor
}  // namespace
}  // namespace kvr::testing
