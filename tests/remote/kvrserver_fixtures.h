// Shared pieces of the database-server tests: a server engine on 127.0.0.1 at a free port over a
// scratch configuration, a raw client that writes any code, version and body on the wire layer, and a
// reader of the engine's event log. Each object is used by one test thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/base/kvrcompress.h"
#include "engine/base/kvrenginemgr.h"
#include "engine/base/kvrlog.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/local/session/kvrsession.h"
#include "engine/remote/kvrremotesession.h"
#include "engine/remote/kvrserverengine.h"
#include "engine/remote/kvrserverthread.h"
#include "engine/remote/kvrsocket.h"
#include "engine/values/kvrcursor.h"
#include "engine/values/kvrrow.h"
#include "platform/rtl/rtlutf.h"
#include "tests/base/kvr_test_process.h"
#include "tests/remote/kvrremote_testing.h"

namespace kvr::testing {

constexpr Currency V238 = Currency::FromRaw(23800);
constexpr Currency V215 = Currency::FromRaw(21500);
constexpr Currency V109 = Currency::FromRaw(10900);
constexpr Currency V108 = Currency::FromRaw(10800);
constexpr int32_t ClientThread = 4242;

// Opens Session without pings on the server at 127.0.0.1:Port under the given process and session
// names, with no description, and logs in as Administrator with the default password.
inline void ConnectAsAdministrator(TKVRRemoteSessionManager& Session, int32_t Port, std::u16string_view ProcessName,
                                   std::u16string_view SessionName) {
  Session.SetAddress(u"127.0.0.1");
  Session.SetPort(Port);
  Session.SetPing(false);
  Session.Open(ProcessName, SessionName, u"");
  Session.Login(u"Administrator", KVRDefaultAdminPassword);
}

// Polls Condition every few milliseconds for up to Limit.
inline bool WaitUntil(const std::function<bool()>& Condition,
                      std::chrono::milliseconds Limit = std::chrono::milliseconds(10000)) {
  const auto End = std::chrono::steady_clock::now() + Limit;
  while (!Condition()) {
    if (std::chrono::steady_clock::now() > End) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Every row of Cursor, its visible columns joined with "|".
inline std::vector<std::string> CursorRows(TKVRCursor& Cursor) {
  std::vector<int32_t> Positions;
  for (int32_t I = 0; I < Cursor.CursorColumns().Count(); ++I) {
    TKVRCursorColumn& Column = *Cursor.CursorColumns().Items(I);
    if (!Column.Hidden()) Positions.push_back(Column.SourceColumn()->Position());
  }
  std::vector<std::string> Result;
  std::unique_ptr<TKVRCursorRow> Row = Cursor.CreateRow(true);
  for (Cursor.First(); !Cursor.EoF(); Cursor.Next()) {
    Cursor.GetCurrentRow(*Row, false);
    std::string Line;
    for (size_t I = 0; I < Positions.size(); ++I) {
      if (I > 0) Line += "|";
      Line += Utf16ToUtf8(Row->Values().Items(Positions[I])->AsString());
    }
    Result.push_back(Line);
  }
  return Result;
}

// One reply as the client read it: its code and its body from the start.
struct TReply {
  int32_t Code = -1;
  std::unique_ptr<TKVRCommsRequest> Request;
  TKVRCommsMemoryStream& Body() { return Request->ReadStream(); }
  std::u16string ReadString() {
    std::u16string Text;
    Body().ReadString(Text);
    return Text;
  }
  bool AtEnd() { return Body().Position() == Body().Size(); }
};

// What a connect reply carried.
struct TConnected {
  int32_t Code = -1;
  std::u16string Message;
  int32_t Handle = 0;
  std::u16string UniqueID;
};

// A client speaking the wire protocol directly; its own engine settings give it its signature and
// comms key.
class TRawClient {
 public:
  explicit TRawClient(int32_t Port, std::u16string CommsPassword = u"")
      : FComms(FEngine.Settings(), FCompression) {
    if (!CommsPassword.empty()) FEngine.Settings().SetCommsEncryptionPassword(CommsPassword);
    FSocket.SetAddress(u"127.0.0.1");
    FSocket.SetPort(Port);
    FSocket.Open(false);
    FComms.Open(&FSocket.SocketWrapper());
    FComms.SetTimeout(10);
  }
  TRawClient(const TRawClient&) = delete;
  TRawClient& operator=(const TRawClient&) = delete;

  TTestCommsManager& Comms() { return FComms; }
  Currency Version() const { return FVersion; }

  // A request of Code whose body Body writes; Patch may change the finished frame's bytes.
  void Send(int32_t Code, const std::function<void(TKVRMemoryStream&)>& Body = {},
            const std::function<void(TKVRCommsMemoryStream&)>& Patch = {}) {
    std::unique_ptr<TKVRCommsRequest> Request = FComms.GetNewRequest();
    Request->StartWriting(Code);
    if (Body) Body(Request->WriteStream());
    Request->FinishWriting();
    if (Patch) Patch(Request->WriteStream());
    FComms.Send(*Request);
    FComms.PutRequest(std::move(Request));
  }

  // The next message; Code -1 when none came within Seconds.
  TReply Receive(int32_t Seconds = 10) {
    TReply Reply;
    FComms.SetTimeout(Seconds);
    bool Stay = true;
    FComms.Receive(Reply.Request, Stay);
    if (!Stay || Reply.Request == nullptr) return Reply;
    Reply.Request->StartReading();
    Reply.Code = Reply.Request->ReadStream().Code();
    return Reply;
  }
  TReply Exchange(int32_t Code, const std::function<void(TKVRMemoryStream&)>& Body = {}) {
    Send(Code, Body);
    return Receive();
  }

  // True when the server closed the connection (the next read finds the end of the stream).
  bool ClosedByServer() {
    try {
      TReply Reply = Receive(10);
      return false;
    } catch (const ECommsTestError&) {
      return true;
    }
  }

  TConnected Connect(Currency Version = V238, bool Encrypted = false) {
    FVersion = Version;
    FComms.SetInitializingConnection(true);
    TReply Reply = Exchange(2, [&](TKVRMemoryStream& S) { WriteConnectBody(S, Version, Encrypted, ClientThread); });
    FComms.SetInitializingConnection(false);
    FComms.SetEncrypted(Encrypted);
    return ReadConnected(Reply, true);
  }

  TConnected Reconnect(int32_t Handle, std::u16string_view UniqueID, int32_t ThreadID = ClientThread,
                       Currency Version = V238) {
    FVersion = Version;
    FComms.SetInitializingConnection(true);
    TReply Reply = Exchange(5, [&](TKVRMemoryStream& S) {
      S.WriteCurrency(Version);
      S.WriteInteger(7);
      S.WriteString(KVRClientServerType);
      S.WriteBoolean(false);
      S.WriteString(u"host:42");
      S.WriteString(u"Client");
      S.WriteInteger(ThreadID);
      S.WriteInteger(Handle);
      if (Version >= Currency::FromRaw(21600)) S.WriteString(UniqueID);
    });
    FComms.SetInitializingConnection(false);
    return ReadConnected(Reply, false);
  }

  // The reply code and, for an error, its message.
  std::pair<int32_t, std::u16string> Login(std::u16string_view UserName, std::u16string_view Password) {
    TReply Reply = Exchange(3, [&](TKVRMemoryStream& S) {
      S.WriteString(UserName);
      S.WriteString(Password);
    });
    return {Reply.Code, Reply.Code > 0 ? Reply.ReadString() : std::u16string()};
  }

  int32_t SetRowLocking(uint8_t Protocol, int32_t Retries, int32_t Wait, bool Detect) {
    return Exchange(8, [&](TKVRMemoryStream& S) {
             S.WriteByte(Protocol);
             S.WriteInteger(Retries);
             S.WriteInteger(Wait);
             S.WriteBoolean(Detect);
           })
        .Code;
  }

 private:
  TConnected ReadConnected(TReply& Reply, bool Connect) {
    TConnected Result;
    Result.Code = Reply.Code;
    if (Reply.Code != 0) {
      if (Reply.Code > 0) Result.Message = Reply.ReadString();
      return Result;
    }
    if (!Connect) return Result;
    EXPECT_EQ(Reply.Body().ReadCurrency(), V238);
    EXPECT_EQ(Reply.Body().ReadInteger(), 2);
    EXPECT_EQ(Reply.ReadString(), KVRClientServerType);
    Result.Handle = Reply.Body().ReadInteger();
    if (!Reply.AtEnd()) Result.UniqueID = Reply.ReadString();
    EXPECT_TRUE(Reply.AtEnd());
    return Result;
  }

  TKVREngineManager FEngine;
  TKVRCompressionManager FCompression;
  TKVRClientSocket FSocket;
  TTestCommsManager FComms;
  Currency FVersion = V238;
};

// (function code, error code, description) of every event in the log of the configuration in Folder.
struct TEventRecord {
  int32_t FunctionCode;
  int32_t ErrorCode;
  std::u16string Description;
};
inline std::vector<TEventRecord> ReadLog(const std::string& ConfigFolder) {
  TKVREngineManager Reader;
  Reader.Open();
  TKVRLocalSessionManager Session(Reader, false, false);
  Session.Settings().SetConfigPath(Utf8ToUtf16(ConfigFolder + "/"));
  Session.Open(u"reader:1", u"Reader", u"");
  std::vector<TEventRecord> Events;
  TKVRLocalLogManager& Log = *Session.LogManager();
  Log.BeginRead();
  TKVRLogEvent Event(&Log);
  for (bool Found = Log.First(Event); Found; Found = Log.Next(Event))
    Events.push_back({Event.FunctionCode(), Event.ErrorCode(), Event.Description()});
  Log.EndRead();
  return Events;
}
inline std::vector<TEventRecord> ReadLog(const TScratchFolder& Folder) { return ReadLog(Folder.Path()); }

inline bool Logged(const std::vector<TEventRecord>& Events, int32_t FunctionCode, int32_t ErrorCode) {
  for (const TEventRecord& E : Events)
    if (E.FunctionCode == FunctionCode && E.ErrorCode == ErrorCode) return true;
  return false;
}

// A server engine over a scratch configuration, listening on 127.0.0.1 at a free port once started,
// admitting every address.
class ServerTest : public ::testing::Test {
 protected:
  TScratchFolder Folder;
  std::unique_ptr<TKVRServerEngineManager> Engine = std::make_unique<TKVRServerEngineManager>();

  void SetUp() override {
    Engine->Settings().SetConfigPath(Utf8ToUtf16(Folder.Path() + "/"));
    Engine->SetAddress(u"127.0.0.1");
    Engine->SetPort(0);
    Engine->AuthorizedAddresses() = {u"*"};
  }
  void TearDown() override { Engine.reset(); }

  int32_t Start() {
    Engine->Open();
    return Engine->ListeningPort();
  }
  // A client connected (2.38) and logged in as the administrator.
  std::unique_ptr<TRawClient> LoggedInClient(int32_t Port, TConnected* Connected = nullptr) {
    auto Client = std::make_unique<TRawClient>(Port);
    TConnected Result = Client->Connect();
    EXPECT_EQ(Result.Code, 0);
    EXPECT_EQ(Client->Login(u"Administrator", KVRDefaultAdminPassword).first, 0);
    if (Connected) *Connected = Result;
    return Client;
  }
  TKVRServerUserSessionManager* Session(int32_t Handle) { return Engine->AcquireServerSession(Handle, false); }
};

}  // namespace kvr::testing
