// The server's request handlers at byte level: raw clients of chosen engine versions send bodies and
// read every field of the replies, so each version gate shows in what is there and what is not.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/kvrfunctioncodes.h"
#include "engine/values/kvrcolumns.h"
#include "engine/values/kvrindexes.h"
#include "engine/values/kvrparam.h"
#include "engine/values/kvrtype.h"
#include "tests/remote/kvrserver_fixtures.h"

namespace kvr::testing {
namespace {

constexpr Currency V101 = Currency::FromRaw(10100);
constexpr Currency V202 = Currency::FromRaw(20200);
constexpr Currency V207 = Currency::FromRaw(20700);
constexpr Currency V208 = Currency::FromRaw(20800);

// A raw client of one version, logged in, with the database "Work" (table T) open.
class RawWork {
 public:
  // With Create false, an earlier client of the same server must already have created Work,
  // because only its handle is fetched here. Checks are EXPECT throughout, since gtest's ASSERT
  // macros cannot be used in a constructor; a failed step is recorded and the next one still runs.
  RawWork(int32_t Port, Currency Version, const std::string& DataPath, bool Create) : Client(Port) {
    EXPECT_EQ(Client.Connect(Version).Code, 0);
    EXPECT_EQ(Client.Login(u"Administrator", KVRDefaultAdminPassword).first, 0);
    if (Create) {
      // CREATE DATABASE is run through the Configuration handle; the table, row and procedure then
      // go through the handle of Work itself.
      const int32_t Config = Open(u"Configuration");
      Run(Config, u"CREATE DATABASE Work PATH '" + Utf8ToUtf16(DataPath) + u"'");
      Database = Open(u"Work");
      Run(Database, u"CREATE TABLE T (ID INTEGER NOT NULL, Name VARCHAR(20), PRIMARY KEY (ID))");
      // Later checks count on exactly this one row: the cursor totals and the UPDATE's row count
      // are all expected to be 1.
      Run(Database, u"INSERT INTO T (ID, Name) VALUES (1, 'one')");
      Run(Database, u"CREATE PROCEDURE Twice (IN x INTEGER, OUT y INTEGER) BEGIN SET y = x * 2; END");
    } else {
      Database = Open(u"Work");
    }
  }

  // Returns the handle that leads the reply body; requests on this database put it first in their
  // own bodies.
  int32_t Open(std::u16string_view Name) {
    TReply Reply = Client.Exchange(KVR_FUNCTION_OPEN_DATABASE, [&](TKVRMemoryStream& B) {
      B.WriteString(Name);
      B.WriteByte(ltShared);
    });
    EXPECT_EQ(Reply.Code, 0);
    return Reply.Body().ReadInteger();
  }
  // Serves both prepare requests, as each body is a database handle followed by a text: SQL for a
  // statement, the bare name for a procedure. Pass Params only where the reply carries a parameter
  // list after the handle.
  int32_t Prepare(int32_t Code, int32_t Db, std::u16string_view Text, TKVRParamValues* Params = nullptr) {
    TReply Reply = Client.Exchange(Code, [&](TKVRMemoryStream& B) {
      B.WriteInteger(Db);
      B.WriteString(Text);
    });
    // gtest evaluates the streamed text only when the check fails, so on success the reply is
    // still unread when the handle is taken from it.
    EXPECT_EQ(Reply.Code, 0) << (Reply.Code > 0 ? Utf16ToUtf8(Reply.ReadString()) : "");
    const int32_t Handle = Reply.Body().ReadInteger();
    if (Params) Params->Load(Reply.Body());
    return Handle;
  }
  // Execute Statement with no flags set; the reply is left to the caller.
  TReply Execute(int32_t Statement) {
    return Client.Exchange(KVR_FUNCTION_EXECUTE_STATEMENT, [&](TKVRMemoryStream& B) {
      // Fields carry no names on the wire, so their order and widths are the format: handle, three
      // booleans, an integer, three booleans, an integer.
      B.WriteInteger(Statement);
      for (int I = 0; I < 3; ++I) B.WriteBoolean(false);
      B.WriteInteger(0);
      for (int I = 0; I < 3; ++I) B.WriteBoolean(false);
      B.WriteInteger(0);
    });
  }
  // For statements where only success matters: the result body is dropped unread.
  void Run(int32_t Db, std::u16string_view Sql) {
    TReply Reply = Execute(Prepare(KVR_FUNCTION_PREPARE_STATEMENT, Db, Sql));
    EXPECT_EQ(Reply.Code, 0) << (Reply.Code > 0 ? Utf16ToUtf8(Reply.ReadString()) : "");
  }

  TRawClient Client;
  int32_t Database = 0;
};

// Reads a cursor's own cursor-column list, answering the names.
std::vector<std::u16string> ReadCursorColumns(TReply& Reply) {
  // Every field of an entry is read, though only the first of its two strings is kept. Skipping
  // one would leave the stream inside the entry and spoil whatever the caller reads next.
  std::vector<std::u16string> Names;
  const int32_t Count = Reply.Body().ReadInteger();
  for (int32_t I = 0; I < Count; ++I) {
    (void)Reply.Body().ReadInteger();
    Names.push_back(Reply.ReadString());
    (void)Reply.ReadString();
    (void)Reply.Body().ReadBoolean();
    (void)Reply.Body().ReadBoolean();
    (void)Reply.Body().ReadInteger();
  }
  return Names;
}

// Consumes the six fields that close an opened table's reply, so it must be called right after the
// index list has been loaded. Both trailing integers must equal Rows.
void ReadCursorState(TReply& Reply, int32_t Rows) {
  EXPECT_EQ(Reply.Body().ReadInteger(), 0);  // the primary key is active
  EXPECT_FALSE(Reply.Body().ReadBoolean());
  (void)Reply.Body().ReadDouble();
  EXPECT_FALSE(Reply.Body().ReadBoolean());
  EXPECT_EQ(Reply.Body().ReadInteger(), Rows);
  EXPECT_EQ(Reply.Body().ReadInteger(), Rows);
}

class HandlersTest : public ServerTest {
 protected:
  // gtest builds a new fixture for each test, so databases never carry over between tests, while
  // clients within one test share this path.
  TScratchFolder Data;
};

TEST_F(HandlersTest, AnErrorReplyCarriesLineAndColumnFrom109On) {
  const int32_t Port = Start();
  for (Currency Version : {V108, V109, V238}) {
    // The version is given at Connect, so each one needs a connection of its own.
    TRawClient Client(Port);
    ASSERT_EQ(Client.Connect(Version).Code, 0);
    ASSERT_EQ(Client.Login(u"Administrator", KVRDefaultAdminPassword).first, 0);
    TReply Reply = Client.Exchange(KVR_FUNCTION_OPEN_DATABASE, [](TKVRMemoryStream& B) {
      B.WriteString(u"Missing");
      B.WriteByte(ltShared);
    });
    ASSERT_GT(Reply.Code, 0);
    const std::u16string Message = Reply.ReadString();
    EXPECT_FALSE(Message.empty());
    // The size covers the whole body, including the message already read: four bytes plus two per
    // UTF-16 unit, and from 1.09 two more four-byte integers. A ten-character message gives 24
    // bytes at 1.08 and 32 at 1.09.
    const int32_t Expected = 4 + 2 * static_cast<int32_t>(Message.size()) + (Version >= V109 ? 8 : 0);
    EXPECT_EQ(Reply.Body().BodySize(), Expected) << Version.Raw();
  }
}

TEST_F(HandlersTest, OpenTableTo202HasNoCursorColumnsWhileExecuteTo202Has) {
  const int32_t Port = Start();
  RawWork Work(Port, V202, Data.Path(), true);
  TReply Open = Work.Client.Exchange(KVR_FUNCTION_OPEN_TABLE, [&](TKVRMemoryStream& B) {
    B.WriteInteger(Work.Database);
    B.WriteString(u"");
    B.WriteString(u"T");
    B.WriteBoolean(true);
    B.WriteBoolean(false);
  });
  ASSERT_EQ(Open.Code, 0) << Utf16ToUtf8(Open.ReadString());
  EXPECT_GT(Open.Body().ReadInteger(), 0);
  EXPECT_TRUE(Open.Body().ReadBoolean());
  TKVRColumns Columns(csUnicode);
  // The list is decoded for a given version, which must be the one the client connected with.
  Columns.LoadList(Open.Body(), V202);
  ASSERT_EQ(Columns.Count(), 3);  // the row identifier, ID and Name
  EXPECT_EQ(Columns.Items(1)->Name(), u"ID");
  EXPECT_EQ(Columns.Items(2)->Name(), u"Name");
  EXPECT_EQ(Columns.Items(2)->DataType(), dtCharacter);
  EXPECT_EQ(Columns.Items(2)->Length(), 20);
  TKVRIndexes Indexes(csUnicode);
  // Loading the indexes straight after the columns is the actual check: a cursor column list in
  // between would be misread here or leave bytes over at the end.
  Indexes.LoadList(Open.Body());
  ASSERT_GE(Indexes.Count(), 1);
  EXPECT_EQ(Indexes.Items(0)->IndexType(), itPrimaryKey);
  ReadCursorState(Open, 1);
  EXPECT_TRUE(Open.AtEnd());

  TReply Query = Work.Execute(Work.Prepare(KVR_FUNCTION_PREPARE_STATEMENT, Work.Database, u"SELECT ID, Name FROM T"));
  ASSERT_EQ(Query.Code, 0);
  (void)Query.Body().ReadBoolean();
  (void)Query.ReadString();
  (void)Query.Body().ReadInteger();
  (void)Query.Body().ReadInteger();
  // No statement result flag for 2.02: the cursor's handle follows.
  EXPECT_GT(Query.Body().ReadInteger(), 0);
  (void)Query.ReadString();
  (void)Query.Body().ReadBoolean();
  (void)Query.Body().ReadBoolean();
  TKVRColumns Result(csUnicode);
  Result.LoadList(Query.Body(), V202);
  // Unlike the table reply, this one has the cursor columns between the column list and the index
  // list.
  const std::vector<std::u16string> Shown = ReadCursorColumns(Query);
  EXPECT_NE(std::find(Shown.begin(), Shown.end(), u"Name"), Shown.end());
  TKVRIndexes ResultIndexes(csUnicode);
  ResultIndexes.LoadList(Query.Body());
  (void)Query.Body().ReadInteger();
  EXPECT_FALSE(Query.Body().ReadBoolean());
  (void)Query.Body().ReadDouble();
  EXPECT_FALSE(Query.Body().ReadBoolean());
  EXPECT_EQ(Query.Body().ReadInteger(), 1);
  EXPECT_EQ(Query.Body().ReadInteger(), 1);
  EXPECT_TRUE(Query.AtEnd());
}

TEST_F(HandlersTest, TheStatementResultFlagIsSentFrom208On) {
  const int32_t Port = Start();
  {
    // The newest version does the setup, and its client goes out of scope before the older ones
    // connect and merely open Work.
    RawWork Creator(Port, V238, Data.Path(), true);
  }
  for (Currency Version : {V207, V208}) {
    RawWork Work(Port, Version, Data.Path(), false);
    TReply Reply =
        Work.Execute(Work.Prepare(KVR_FUNCTION_PREPARE_STATEMENT, Work.Database, u"UPDATE T SET Name = 'uno'"));
    ASSERT_EQ(Reply.Code, 0);
    (void)Reply.Body().ReadBoolean();
    (void)Reply.ReadString();
    EXPECT_EQ(Reply.Body().ReadInteger(), 1);
    (void)Reply.Body().ReadInteger();
    // The gate itself: at 2.07 the cursor handle comes directly after the second integer, at 2.08
    // one boolean later. Reading to the exact end then shows that nothing was added or missing.
    if (Version >= V208) (void)Reply.Body().ReadBoolean();
    EXPECT_EQ(Reply.Body().ReadInteger(), 0) << "no cursor";
    EXPECT_TRUE(Reply.AtEnd()) << Version.Raw();
  }
}

TEST_F(HandlersTest, OlderClientsBodiesAreReadWithoutTheFieldsTheyLack) {
  const int32_t Port = Start();
  {
    RawWork Creator(Port, V238, Data.Path(), true);
  }
  // Start Transaction from 2.02 carries no lock timeout and runs with the default.
  RawWork Old(Port, V202, Data.Path(), false);
  TReply Start = Old.Client.Exchange(KVR_FUNCTION_START_TRANSACTION, [&](TKVRMemoryStream& B) {
    B.WriteInteger(Old.Database);
    // A count of one, then that many table names.
    B.WriteInteger(1);
    B.WriteString(u"T");
  });
  EXPECT_EQ(Start.Code, 0) << (Start.Code > 0 ? Utf16ToUtf8(Start.ReadString()) : "");
  TReply Rollback = Old.Client.Exchange(KVR_FUNCTION_ROLLBACK_TRANSACTION,
                                        [&](TKVRMemoryStream& B) { B.WriteInteger(Old.Database); });
  EXPECT_EQ(Rollback.Code, 0);
  // A 1.01 procedure request has no want flags: the parameters follow the handle.
  RawWork Oldest(Port, V101, Data.Path(), false);
  TKVRParamValues Params(csUnicode);
  const int32_t Procedure = Oldest.Prepare(KVR_FUNCTION_PREPARE_PROCEDURE, Oldest.Database, u"Twice", &Params);
  ASSERT_EQ(Params.Count(), 2);
  // Twice doubles its input, so 21 must come back as 42 in y.
  Params.FindByName(u"x")->SetAsInteger(21);
  TReply Reply = Oldest.Client.Exchange(KVR_FUNCTION_EXECUTE_PROCEDURE, [&](TKVRMemoryStream& B) {
    B.WriteInteger(Procedure);
    Params.Save(B);
  });
  ASSERT_EQ(Reply.Code, 0) << (Reply.Code > 0 ? Utf16ToUtf8(Reply.ReadString()) : "");
  // Output values lead the reply, so they have to be loaded before the cursor handle can be read.
  Params.LoadOutputParams(Reply.Body());
  EXPECT_EQ(Params.FindByName(u"y")->AsInteger(), 42);
  // Below 1.06 the elapsed time is not sent: the cursor's absence follows at once.
  EXPECT_EQ(Reply.Body().ReadInteger(), 0);
  EXPECT_TRUE(Reply.AtEnd());
}

TEST_F(HandlersTest, HandlesTheSessionDoesNotHoldGet1103) {
  const int32_t Port = Start();
  RawWork Work(Port, V238, Data.Path(), true);
  for (int32_t Code : {KVR_FUNCTION_CLOSE_DATABASE, KVR_FUNCTION_CLOSE_STORE, KVR_FUNCTION_FREE_STATEMENT,
                       KVR_FUNCTION_EXECUTE_STATEMENT, KVR_FUNCTION_FREE_SCRIPT, KVR_FUNCTION_READ_FILE,
                       KVR_FUNCTION_SCRIPT_VARIABLE_NAMES, 226, 227, 180}) {
    // Builds a handle well away from the real one: database handle 1 gives 65613. The product fits
    // 32 bits only while the database handle is below 32768. The body stops after this integer
    // even for requests that normally carry more, so the error is expected on the handle alone.
    TReply Reply = Work.Client.Exchange(Code, [&](TKVRMemoryStream& B) { B.WriteInteger(Work.Database * 65536 + 77); });
    EXPECT_EQ(Reply.Code, KVR_ERROR_UNKNOWN_REQUEST) << Code;
  }
  // The database is still there.
  Work.Run(Work.Database, u"UPDATE T SET Name = Name");
}

TEST_F(HandlersTest, TracedRepliesNameTheNewHandleAndTheClosedDatabasesData) {
  // Guards Replies, which the trace callback fills while the test reads it.
  std::mutex Guard;
  std::vector<std::pair<int32_t, std::u16string>> Replies;
  // Tracing and its callback are set before the server starts, so the opens made during setup are
  // recorded too.
  Engine->SetTracing(true);
  Engine->SetOnServerEngineManagerTraceEvent([&](const TKVRServerClientIdentity&, const TKVRCommsTrace& Trace) {
    std::lock_guard<std::mutex> Lock(Guard);
    if (Trace.ResultCode() >= 0) Replies.emplace_back(Trace.FunctionCode(), Trace.Info());
  });
  const int32_t Port = Start();
  RawWork Work(Port, V238, Data.Path(), true);
  TReply Close = Work.Client.Exchange(KVR_FUNCTION_CLOSE_DATABASE, [&](TKVRMemoryStream& B) { B.WriteInteger(Work.Database); });
  EXPECT_EQ(Close.Code, 0);
  // The trace may be recorded after the client already has its reply, hence the wait. The lock is
  // taken anew on each poll, leaving the callback room to append in between.
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> Lock(Guard);
    return !Replies.empty() && Replies.back().first == KVR_FUNCTION_CLOSE_DATABASE;
  }));
  std::lock_guard<std::mutex> Lock(Guard);
  // Setup opens both Configuration and Work, so the whole list is searched for the entry with
  // Work's handle.
  bool Opened = false;
  for (const auto& [Code, Info] : Replies)
    if (Code == KVR_FUNCTION_OPEN_DATABASE && Info == u"Handle: " + Utf8ToUtf16(std::to_string(Work.Database)))
      Opened = true;
  EXPECT_TRUE(Opened);
  // A reverse search limited to position 0 is a prefix test. The last entry is still the close, as
  // no request was sent after it.
  EXPECT_EQ(Replies.back().second.rfind(u"Additional Trace Data: ", 0), 0U);
}

}  // namespace
}  // namespace kvr::testing
