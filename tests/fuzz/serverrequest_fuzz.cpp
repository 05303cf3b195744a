// Server requests: any code and body sent by a logged-in client to a database server over an
// in-memory configuration. Every request is answered with a reply (code 0 or an error reply that
// reads), the connection stays up and the session stays usable. Codes that end the session, run SQL
// text or wait on a script debugger are sent as the request for server information instead. Cursor
// requests go to an open cursor on an in-memory table: their body follows its handle.
#include <functional>
#include <memory>
#include <vector>

#include "engine/base/kvrcompress.h"
#include "engine/base/kvrenginemgr.h"
#include "engine/base/kvrfunctioncodes.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/remote/kvrcomms.h"
#include "engine/remote/kvrserverengine.h"
#include "engine/remote/kvrserverthread.h"
#include "engine/remote/kvrsocket.h"
#include "tests/fuzz/kvrfuzz.h"
#include "tests/remote/kvrremote_testing.h"

namespace {

using namespace kvr;
using kvr::testing::TTestCommsManager;

// One server and one logged-in raw client for the whole run.
struct TServerClient {
  TKVRServerEngineManager Server;
  TKVREngineManager ClientEngine;
  TKVRCompressionManager Compression;
  TKVRClientSocket Socket;
  std::unique_ptr<TTestCommsManager> Comms;

  TServerClient() {
    Server.Settings().SetConfigMemory(true);
    Server.SetAddress(u"127.0.0.1");
    Server.SetPort(0);
    Server.AuthorizedAddresses() = {u"*"};
    Server.Open();
    Socket.SetAddress(u"127.0.0.1");
    Socket.SetPort(Server.ListeningPort());
    Socket.Open(false);
    Comms = std::make_unique<TTestCommsManager>(ClientEngine.Settings(), Compression);
    Comms->Open(&Socket.SocketWrapper());
    Comms->SetTimeout(30);
    Comms->SetInitializingConnection(true);
    KVR_FUZZ_CHECK(Exchange(KVR_FUNCTION_CONNECT_SESSION, [](TKVRMemoryStream& S) {
                     kvr::testing::WriteConnectBody(S, Currency::FromRaw(23800), false, 1);
                   }) == 0);
    Comms->SetInitializingConnection(false);
    KVR_FUZZ_CHECK(Exchange(KVR_FUNCTION_LOGIN_SESSION, [](TKVRMemoryStream& S) {
                     S.WriteString(u"Administrator");
                     S.WriteString(KVRDefaultAdminPassword);
                   }) == 0);
    const int32_t Config = OpenDatabase(u"Configuration");
    Run(Config, u"CREATE DATABASE Fuzz IN MEMORY");
    const int32_t Fuzz = OpenDatabase(u"Fuzz");
    Run(Fuzz, u"CREATE TABLE F (ID INTEGER NOT NULL, Name VARCHAR(20), B BLOB, PRIMARY KEY (ID))");
    for (const char16_t* Insert : {u"INSERT INTO F (ID, Name) VALUES (1, 'one')",
                                   u"INSERT INTO F (ID, Name) VALUES (2, 'two')",
                                   u"INSERT INTO F (ID, Name) VALUES (3, 'three')"})
      Run(Fuzz, Insert);
    KVR_FUZZ_CHECK(Exchange(
                       KVR_FUNCTION_OPEN_TABLE,
                       [&](TKVRMemoryStream& S) {
                         S.WriteInteger(Fuzz);
                         S.WriteString(u"");
                         S.WriteString(u"F");
                         S.WriteBoolean(false);
                         S.WriteBoolean(false);
                       },
                       [&](TKVRMemoryStream& R) { Cursor = R.ReadInteger(); }) == 0);
  }

  int32_t OpenDatabase(std::u16string_view Name) {
    int32_t Handle = 0;
    KVR_FUZZ_CHECK(Exchange(
                       KVR_FUNCTION_OPEN_DATABASE,
                       [&](TKVRMemoryStream& S) {
                         S.WriteString(Name);
                         S.WriteByte(ltShared);
                       },
                       [&](TKVRMemoryStream& R) { Handle = R.ReadInteger(); }) == 0);
    return Handle;
  }
  void Run(int32_t Database, std::u16string_view Sql) {
    int32_t Statement = 0;
    KVR_FUZZ_CHECK(Exchange(
                       KVR_FUNCTION_PREPARE_STATEMENT,
                       [&](TKVRMemoryStream& S) {
                         S.WriteInteger(Database);
                         S.WriteString(Sql);
                       },
                       [&](TKVRMemoryStream& R) { Statement = R.ReadInteger(); }) == 0);
    KVR_FUZZ_CHECK(Exchange(KVR_FUNCTION_EXECUTE_STATEMENT, [&](TKVRMemoryStream& S) {
                     S.WriteInteger(Statement);
                     for (int I = 0; I < 3; ++I) S.WriteBoolean(false);
                     S.WriteInteger(0);
                     for (int I = 0; I < 3; ++I) S.WriteBoolean(false);
                     S.WriteInteger(0);
                   }) == 0);
    KVR_FUZZ_CHECK(Exchange(KVR_FUNCTION_FREE_STATEMENT, [&](TKVRMemoryStream& S) { S.WriteInteger(Statement); }) == 0);
  }

  int32_t Cursor = 0;

  // The reply's code; the reply must come and read. Read reads the body of a success reply.
  int32_t Exchange(int32_t Code, const std::function<void(TKVRMemoryStream&)>& Body,
                   const std::function<void(TKVRMemoryStream&)>& Read = {}) {
    std::unique_ptr<TKVRCommsRequest> Request = Comms->GetNewRequest();
    Request->StartWriting(Code);
    Body(Request->WriteStream());
    Request->FinishWriting();
    Comms->Send(*Request);
    bool Stay = true;
    Comms->Receive(Request, Stay);
    KVR_FUZZ_CHECK(Stay && Request != nullptr);
    Request->StartReading();
    const int32_t Result = Request->ReadStream().Code();
    if (Result == 0 && Read) Read(Request->ReadStream());
    if (Result != 0) {
      // An error reply: its message, then line and column.
      std::u16string Message;
      Request->ReadStream().ReadString(Message);
      KVR_FUZZ_CHECK(!Message.empty());
    }
    Comms->PutRequest(std::move(Request));
    return Result;
  }
};

TServerClient& Peer() {
  static TServerClient Instance;
  return Instance;
}

// The cursor requests, whose body follows the cursor's handle.
bool CursorCode(int32_t Code) { return Code >= 180 && Code <= 246; }

bool Sendable(int32_t Code) {
  switch (Code) {
    // The cursor stays open, and no file of the host is read or written.
    case 184:
    case 245:
    case 246:
    case KVR_FUNCTION_CONNECT_SESSION:
    case KVR_FUNCTION_LOGIN_SESSION:
    case KVR_FUNCTION_LOGOUT_SESSION:
    case KVR_FUNCTION_RECONNECT_SESSION:
    case KVR_FUNCTION_PING_SERVER:
    case KVR_FUNCTION_EXECUTE_STATEMENT:
    case KVR_FUNCTION_EXECUTE_PROCEDURE:
    case KVR_FUNCTION_EXECUTE_SCRIPT:
      return false;
    default:
      return !(Code >= KVR_FUNCTION_DEBUG_SCRIPT && Code <= KVR_FUNCTION_STOP_SCRIPT) &&
             !(Code >= KVR_FUNCTION_LOGIN_CALLBACK && Code <= KVR_FUNCTION_GENERAL_CALLBACK_RESPONSE);
  }
}

}  // namespace

KVR_FUZZ_TARGET(serverrequest) {
  kvr::fuzz::TFuzzInput Input(Data, Size);
  int32_t Code = Input.Int32();
  if (!Sendable(Code)) Code = KVR_FUNCTION_SERVER_NAME;
  const std::vector<uint8_t> Body = Input.Rest();
  TServerClient& Client = Peer();
  (void)Client.Exchange(Code, [&](TKVRMemoryStream& S) {
    if (CursorCode(Code)) S.WriteInteger(Client.Cursor);
    if (!Body.empty()) S.Write(Body.data(), static_cast<int32_t>(Body.size()));
  });
  // The session still answers.
  KVR_FUZZ_CHECK(Client.Exchange(KVR_FUNCTION_SERVER_NAME, [](TKVRMemoryStream&) {}) == 0);
  return 0;
}
