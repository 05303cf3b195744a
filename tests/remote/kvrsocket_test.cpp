/*
 * Drives the socket wrappers, the server's thread cache and the message layer over real loopback
 * connections. A SocketTest plays the client on its own thread, while Serve, the test's function,
 * plays the peer on a thread that the server asks for through SetOnGetThread. Serve has to be in
 * place before the listener opens, since server threads call it as soon as a client connects. Both
 * sides meet through atomics and Eventually, because connects, thread starts and closes become
 * visible at different moments. The SocketConnect tests do without the server and build their
 * unwilling peers from plain POSIX sockets.
 */
#include "engine/remote/kvrsocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "engine/base/kvrcompress.h"
#include "engine/base/kvrenginemgr.h"
#include "platform/rtl/rtlutf.h"
#include "tests/remote/kvrremote_testing.h"

namespace kvr {
namespace {

using testing::StreamBytes;
using testing::TTestCommsManager;

using TServe = std::function<void(TKVRServerClientSocketWrapper& Connection, TKVRServerClientThread& Thread)>;

// Turns a plain function into a server thread: ServeConnection hands it the accepted connection
// and the thread itself, so the function can see when it is told to end. The connection is over
// once the function returns.
class TTestThread : public TKVRServerClientThread {
 public:
  TTestThread(TKVRServerSocketWrapper& Listener, TServe Serve) : TKVRServerClientThread(Listener), FServe(std::move(Serve)) {}
  // The thread is ended and joined here, while FServe and the ServeConnection override still
  // exist. Left to the base destructor, a running thread could call into a derived part that is
  // already destroyed.
  ~TTestThread() override {
    Terminate();
    WaitFor();
  }
  // Opens the end flag to WaitForPeerClose, which only has the thread's base type in hand.
  bool Stopping() const { return Terminated(); }

 protected:
  void ServeConnection() override { FServe(*ClientSocketWrapper(), *this); }

 private:
  TServe FServe;
};

// Waits until the peer closes the connection or the thread is told to end.
void WaitForPeerClose(TKVRSocketWrapper& Connection, TKVRServerClientThread& Thread) {
  TKVRMemoryStream Scratch;
  // The cast holds because the fixture's SetOnGetThread handler creates nothing but TTestThread
  // objects.
  while (!static_cast<TTestThread&>(Thread).Stopping() && Connection.Connected()) {
    // The wait is short so that a request to end is noticed within about 50 ms, even when the peer
    // stays silent.
    if (!Connection.WaitForData(50)) continue;
    // Whatever the peer sends is thrown away, so each read starts again at the front of the same
    // stream.
    Scratch.SetPosition(0);
    // Zero bytes after a successful wait means the peer has closed; any other count is data, and
    // the loop goes on.
    if (Connection.ReceiveStream(Scratch, 1024) == 0) return;
  }
}

// True once Condition holds, polling for up to five seconds.
bool Eventually(const std::function<bool()>& Condition) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < Deadline) {
    if (Condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look after the deadline, for a condition that came true during the final sleep.
  return Condition();
}

// Fixture with a listening server and a replaceable peer. Members are destroyed in reverse order,
// so Serve and the counters go before Server; TearDown therefore closes the server first, ending
// its threads while what they use still exists.
class SocketTest : public ::testing::Test {
 protected:
  TKVREngineManager Engine;  // outlives the server's threads
  TKVRServerSocket Server;
  // The default peer sends nothing and keeps its connection open until the client leaves or the
  // server closes.
  TServe Serve = WaitForPeerClose;
  std::atomic<int32_t> Started{0};
  std::atomic<int32_t> Ended{0};

  void SetUp() override {
    Server.SetAddress(u"127.0.0.1");
    // Port 0 lets the system pick a free port, so test runs do not collide; Listen returns the
    // port actually taken.
    Server.SetPort(0);
    // The inner function reads Serve through the fixture at the time a connection is served, not
    // when the handler is installed. That is why a test can still replace Serve after SetUp.
    Server.SetOnGetThread([this](TKVRBaseObject*, std::unique_ptr<TKVRServerClientThread>& Thread) {
      Thread = std::make_unique<TTestThread>(Server.SocketWrapper(), [this](auto& Connection, auto& Self) {
        Serve(Connection, Self);
      });
    });
    // Started and Ended count threads, not connections: a cached thread that takes another
    // connection does not raise Started again.
    Server.SetOnThreadStart([this](TKVRBaseObject*, TKVRThread*) { ++Started; });
    Server.SetOnThreadEnd([this](TKVRBaseObject*, TKVRThread*) { ++Ended; });
  }
  void TearDown() override { Server.Close(); }

  int32_t Listen() {
    Server.Open();
    return Server.SocketWrapper().LocalPort();
  }

  // Returns a client that is already open. A failed open throws from here and so fails the test.
  std::unique_ptr<TKVRClientSocket> Connect(int32_t Port) {
    auto Client = std::make_unique<TKVRClientSocket>();
    Client->SetAddress(u"127.0.0.1");
    Client->SetPort(Port);
    Client->SetConnectTimeout(5000);
    Client->Open();
    return Client;
  }
};

// Returns the message of a failed open and checks that no half-open state is left behind. An open
// that succeeds gives an empty text, which then fails the caller's comparison.
std::u16string OpenError(TKVRClientSocket& Client) {
  try {
    Client.Open();
  } catch (const EKVRSocketException& E) {
    EXPECT_FALSE(Client.Opened());
    EXPECT_FALSE(Client.SocketWrapper().Connected());
    EXPECT_LT(Client.SocketWrapper().SocketHandle(), 0) << "a failed open leaves no socket";
    return E.Message();
  }
  return u"";
}

TEST_F(SocketTest, AMegabyteMessageGoesOutAndBackExactly) {
  // The echoing peer: it takes one message, copies its body and sends it back in the same request
  // object.
  Serve = [this](TKVRServerClientSocketWrapper& Connection, TKVRServerClientThread&) {
    TKVRCompressionManager Compression;
    TTestCommsManager Manager(Engine.Settings(), Compression);
    Manager.SetEncrypted(true);
    // The server sets no level of its own. With adaptive compression it answers at the level the
    // client's message used, which is the 6 checked at the end.
    Manager.SetAdaptiveCompression(true);
    Manager.Open(&Connection);
    std::unique_ptr<TKVRCommsRequest> Request;
    bool StayConnected = false;
    Manager.Receive(Request, StayConnected);
    if (!StayConnected) return;
    Request->StartReading();
    // The body is copied out before StartWriting, because the answer is built in the request that
    // still holds it.
    const std::vector<uint8_t> Body = StreamBytes(Request->ReadStream(), KVRCommsHeaderSize);
    Request->StartWriting(0);
    Request->WriteStream().Write(Body.data(), static_cast<int32_t>(Body.size()));
    Request->FinishWriting();
    Manager.Send(*Request);
    Manager.PutRequest(std::move(Request));
  };
  const int32_t Port = Listen();
  ASSERT_GT(Port, 0);
  std::unique_ptr<TKVRClientSocket> Client = Connect(Port);

  TKVRCompressionManager Compression;
  TTestCommsManager Manager(Engine.Settings(), Compression);
  Manager.SetEncrypted(true);
  Manager.SetCompression(6);
  Manager.SetTimeout(10);
  Manager.Open(&Client->SocketWrapper());
  // The fixed seed gives the same megabyte in each run, so a failure can be repeated.
  std::mt19937 Random(17);
  std::vector<uint8_t> Body(1 << 20);
  for (uint8_t& Byte : Body) Byte = static_cast<uint8_t>(Random());
  std::unique_ptr<TKVRCommsRequest> Request = Manager.GetNewRequest();
  // The request carries code 251 and the answer code 0, so the later code check tells the answer
  // from the message that was sent.
  Request->StartWriting(251);
  Request->WriteStream().Write(Body.data(), static_cast<int32_t>(Body.size()));
  Request->FinishWriting();
  EXPECT_EQ(Request->WriteStream().Compression(), 6);
  EXPECT_GT(Request->WriteStream().AlignedSize(), 16 * KVRCommsChunkSize) << "random bytes do not shrink";
  Manager.Send(*Request);
  bool StayConnected = false;
  Manager.Receive(Request, StayConnected);
  ASSERT_TRUE(StayConnected);
  Request->StartReading();
  EXPECT_EQ(Request->ReadStream().Code(), 0);
  EXPECT_EQ(Request->ReadStream().Compression(), 6) << "the server answered at the level asked";
  EXPECT_TRUE(StreamBytes(Request->ReadStream(), KVRCommsHeaderSize) == Body);
}

TEST_F(SocketTest, OpenWithoutAnAddressFails) {
  TKVRClientSocket Client;
  // With a port given, the address is what is missing, and the open fails on that.
  Client.SetPort(1);
  EXPECT_EQ(OpenError(Client), u"No socket address specified");
}

TEST_F(SocketTest, SettingsOfAnOpenSocketAreRefusedUnlessUnchanged) {
  Listen();
  EXPECT_TRUE(Server.Opened());
  // Unchanged values pass while the socket is open. The port is compared with the configured 0,
  // not with the port the system chose, which is also why Port() still gives 0 below.
  Server.SetPort(0);
  Server.SetAddress(u"127.0.0.1");
  Server.SetThreadCacheSize(3);
  struct TCase {
    const char* Name;
    std::function<void()> Change;
  };
  const TCase Cases[] = {
      {"Port", [&] { Server.SetPort(1234); }},
      {"Address", [&] { Server.SetAddress(u"127.0.0.2"); }},
      {"Host", [&] { Server.SetHost(u"localhost"); }},
      {"Service", [&] { Server.SetService(u"echo"); }},
      {"ConnectTimeout", [&] { Server.SetConnectTimeout(1); }},
      {"MaxNumThreads", [&] { Server.SetMaxNumThreads(20); }},
  };
  for (const TCase& Case : Cases) {
    try {
      Case.Change();
      ADD_FAILURE() << Case.Name << ": accepted";
    } catch (const EKVRSocketException& E) {
      EXPECT_EQ(E.Message(), u"Cannot perform this operation when the socket is open") << Case.Name;
    }
  }
  EXPECT_EQ(Server.Port(), 0);
  Server.Close();
  EXPECT_FALSE(Server.Opened());
  // The value refused a moment ago is accepted once the socket is closed.
  Server.SetPort(1234);
  EXPECT_EQ(Server.Port(), 1234);
}

TEST(SocketLookup, UnknownNamesGiveZero) {
  EXPECT_EQ(TKVRSocketWrapper::LookupService(u"no-such-service-here"), 0);
  // The .invalid domain is reserved and never resolves, so the lookup fails on any network.
  EXPECT_EQ(TKVRSocketWrapper::LookupName(u"no-such-host.invalid"), 0u);
  // Addresses come back in network byte order, hence the htonl on the expected value.
  EXPECT_EQ(TKVRSocketWrapper::LookupName(u"127.0.0.1"), htonl(INADDR_LOOPBACK));
}

TEST_F(SocketTest, APeerThatClosesMakesAReceiveAnswerZero) {
  // A peer that returns at once ends its connection without sending a byte.
  Serve = [](TKVRServerClientSocketWrapper&, TKVRServerClientThread&) {};
  std::unique_ptr<TKVRClientSocket> Client = Connect(Listen());
  TKVRSocketWrapper& Wrapper = Client->SocketWrapper();
  // The peer's close also ends the wait: a closed stream counts as readable, and only the read
  // that follows tells it from data.
  ASSERT_TRUE(Wrapper.WaitForData(5000));
  TKVRMemoryStream Stream;
  EXPECT_EQ(Wrapper.ReceiveStream(Stream, 100), 0);
  EXPECT_EQ(Stream.Size(), 0);
  // Reading the end of the stream does not close the wrapper; that is left to its owner.
  EXPECT_TRUE(Wrapper.Connected());
}

// A read of what has arrived never waits: nothing there answers -1 and reads nothing, bytes there
// are read, and a peer that closed answers 0.
TEST_F(SocketTest, AReadOfWhatHasArrivedNeverWaits) {
  // Step orders the two sides: 1 lets the peer send, 2 lets it return and so close. Until the test
  // sets 1 nothing can have arrived, which makes the first -1 certain.
  std::atomic<int32_t> Step{0};
  Serve = [&](TKVRServerClientSocketWrapper& Connection, TKVRServerClientThread&) {
    Eventually([&] { return Step.load() == 1; });
    TKVRMemoryStream Bytes;
    // Stored low byte first, the integer gives 1, 2, 3, 4, and the byte after it completes the
    // five expected below.
    Bytes.WriteInteger(0x04030201);
    Bytes.WriteByte(5);
    Bytes.SetPosition(0);
    Connection.SendStream(Bytes, 5);
    Eventually([&] { return Step.load() == 2; });
  };
  std::unique_ptr<TKVRClientSocket> Client = Connect(Listen());
  TKVRSocketWrapper& Wrapper = Client->SocketWrapper();
  TKVRMemoryStream Stream;
  const auto Start = std::chrono::steady_clock::now();
  EXPECT_EQ(Wrapper.ReceiveArrived(Stream, 100), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(500));
  EXPECT_EQ(Stream.Size(), 0);
  EXPECT_TRUE(Wrapper.Connected());
  Step = 1;
  ASSERT_TRUE(Wrapper.WaitForData(5000));
  // The 100 is an upper limit: the read returns the five bytes that are there and does not wait
  // for more.
  EXPECT_EQ(Wrapper.ReceiveArrived(Stream, 100), 5);
  EXPECT_EQ(StreamBytes(Stream), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(Wrapper.ReceiveArrived(Stream, 100), -1);
  Step = 2;
  ASSERT_TRUE(Wrapper.WaitForData(5000));
  EXPECT_EQ(Wrapper.ReceiveArrived(Stream, 100), 0);
  EXPECT_EQ(Stream.Size(), 5);
}

// A body that comes after its header, in a later send, is waited for: the message arrives whole.
TEST_F(SocketTest, ABodySentAfterItsHeaderIsWaitedFor) {
  std::vector<uint8_t> Body(3000);
  // The pattern wraps at 256, so byte 37 is 259 - 256 = 3. Lost or shifted bytes would show in the
  // comparison.
  for (size_t I = 0; I < Body.size(); ++I) Body[I] = static_cast<uint8_t>(I * 7);
  Serve = [&](TKVRServerClientSocketWrapper& Connection, TKVRServerClientThread& Thread) {
    TKVRCompressionManager Compression;
    TTestCommsManager Manager(Engine.Settings(), Compression);
    // This manager only builds the message. Its bytes go out by hand through the connection, so
    // that the test decides where they are split.
    Manager.Open(&Connection);
    std::unique_ptr<TKVRCommsRequest> Request = Manager.GetNewRequest();
    Request->StartWriting(0);
    Request->WriteStream().Write(Body.data(), static_cast<int32_t>(Body.size()));
    Request->FinishWriting();
    TKVRCommsMemoryStream& Message = Request->WriteStream();
    Message.SetPosition(0);
    // The first part is the header and ten more bytes, the second is the rest; together they make
    // the message's full size. The stream's position carries on from one part to the next.
    for (const int32_t Part : {KVRCommsHeaderSize + 10, Message.Size() - KVRCommsHeaderSize - 10}) {
      // The pause before each part lets the client meet the header while most of the body is still
      // unsent.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      Connection.SendStream(Message, Part);
    }
    Manager.PutRequest(std::move(Request));
    WaitForPeerClose(Connection, Thread);
  };
  std::unique_ptr<TKVRClientSocket> Client = Connect(Listen());
  TKVRCompressionManager Compression;
  TTestCommsManager Manager(Engine.Settings(), Compression);
  Manager.SetTimeout(10);
  Manager.Open(&Client->SocketWrapper());
  std::unique_ptr<TKVRCommsRequest> Request;
  bool StayConnected = false;
  Manager.Receive(Request, StayConnected);
  ASSERT_TRUE(StayConnected);
  ASSERT_NE(Request, nullptr);
  Request->StartReading();
  EXPECT_TRUE(StreamBytes(Request->ReadStream(), KVRCommsHeaderSize) == Body);
  Manager.PutRequest(std::move(Request));
}

TEST_F(SocketTest, SendingToAPeerThatWentAwayRaisesInsteadOfSignalling) {
  Serve = [](TKVRServerClientSocketWrapper&, TKVRServerClientThread&) {};
  std::unique_ptr<TKVRClientSocket> Client = Connect(Listen());
  TKVRSocketWrapper& Wrapper = Client->SocketWrapper();
  ASSERT_TRUE(Wrapper.WaitForData(5000));
  TKVRMemoryStream Chunk;
  Chunk.SetSize(KVRCommsChunkSize);
  std::u16string Failure;
  // The first sends may succeed, since the system takes the bytes before it learns that the peer
  // is gone. Only after the peer's reset arrives does a send fail, so the loop goes on until one
  // does.
  for (int Attempt = 0; Attempt < 100 && Failure.empty(); ++Attempt) {
    Chunk.SetPosition(0);
    try {
      Wrapper.SendStream(Chunk, KVRCommsChunkSize);
    } catch (const EKVRSocketException& E) {
      Failure = E.Message();
    }
  }
  EXPECT_NE(Failure.find(u"on API 'send'"), std::u16string::npos) << Utf16ToUtf8(Failure);
  EXPECT_FALSE(Wrapper.Connected()) << "a failed send closes the wrapper";
  // Which of the two codes appears depends on whether the reset is reported by the send itself or
  // was already recorded. The code stays readable after the wrapper has closed.
  EXPECT_EQ(Wrapper.LastErrorCode() == EPIPE || Wrapper.LastErrorCode() == ECONNRESET, true);
}

TEST(SocketConnect, ARefusedConnectNamesTheError) {
  // A bound socket that does not listen keeps the port taken and refuses connections.
  const int Bound = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in Addr{};
  Addr.sin_family = AF_INET;
  Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(Bound, reinterpret_cast<sockaddr*>(&Addr), sizeof(Addr)), 0);
  socklen_t Length = sizeof(Addr);
  // The bind asked for port 0, so the port that was assigned has to be read back.
  getsockname(Bound, reinterpret_cast<sockaddr*>(&Addr), &Length);
  TKVRClientSocket Client;
  Client.SetAddress(u"127.0.0.1");
  Client.SetPort(ntohs(Addr.sin_port));
  // 111 is ECONNREFUSED on Linux; the text and the number both belong to that platform.
  EXPECT_EQ(OpenError(Client), u"Socket error: Connection refused (111), on API 'connect'");
  ::close(Bound);
}

TEST(SocketConnect, AConnectNobodyAnswersTimesOut) {
  // A listener whose accept queue is full drops further handshakes unanswered.
  const int Listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in Addr{};
  Addr.sin_family = AF_INET;
  Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(Listener, reinterpret_cast<sockaddr*>(&Addr), sizeof(Addr)), 0);
  // Even a backlog of 0 lets some connections in, so the loop below fills the queue until one gets
  // no answer.
  ASSERT_EQ(::listen(Listener, 0), 0);
  socklen_t Length = sizeof(Addr);
  getsockname(Listener, reinterpret_cast<sockaddr*>(&Addr), &Length);
  std::vector<int> Fillers;
  bool Full = false;
  for (int Attempt = 0; Attempt < 16 && !Full; ++Attempt) {
    // Non-blocking, so that connect returns at once and the poll decides how long to wait for the
    // handshake.
    const int Filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    Fillers.push_back(Filler);
    ::connect(Filler, reinterpret_cast<sockaddr*>(&Addr), sizeof(Addr));
    pollfd Poll{Filler, POLLOUT, 0};
    // A poll result of 0 means 300 ms passed without the connect either completing or failing: the
    // queue is full.
    Full = ::poll(&Poll, 1, 300) == 0;
  }
  if (!Full) {
    for (int Filler : Fillers) ::close(Filler);
    ::close(Listener);
    GTEST_SKIP() << "this kernel answers every handshake";
  }
  TKVRClientSocket Client;
  Client.SetAddress(u"127.0.0.1");
  Client.SetPort(ntohs(Addr.sin_port));
  Client.SetConnectTimeout(300);
  const auto Begin = std::chrono::steady_clock::now();
  EXPECT_EQ(OpenError(Client), u"Socket error: Connection timed out (110), on API 'connect'");
  // The lower bound shows that the client waited for its timeout instead of failing early; 50 ms
  // of the 300 are left as slack for timing.
  EXPECT_GE(std::chrono::steady_clock::now() - Begin, std::chrono::milliseconds(250));
  // The fillers stay open until here, because they are what keeps the queue full during the
  // client's attempt.
  for (int Filler : Fillers) ::close(Filler);
  ::close(Listener);
}

TEST_F(SocketTest, TheEleventhThreadToFinishEndsWhileTenStayIdle) {
  Server.SetThreadCacheSize(10);
  // Eleven connects in a row: the queue holds them all, so none waits for its system's retry.
  Server.SocketWrapper().SetListenBacklog(16);
  const int32_t Port = Listen();
  std::vector<std::unique_ptr<TKVRClientSocket>> Clients;
  for (int I = 0; I < 11; ++I) Clients.push_back(Connect(Port));
  // All eleven must be busy at the same time. Were one to finish early, its idle thread could take
  // a later connection and fewer than eleven threads would start.
  ASSERT_TRUE(Eventually([&] { return Server.SocketWrapper().ActiveThreads() == 11; }));
  EXPECT_EQ(Server.SocketWrapper().ActiveConnections(), 11);
  EXPECT_TRUE(Eventually([&] { return Started.load() == 11; }));
  Clients.clear();
  // Ten of the eleven finishing threads fill the cache; the last finds it full and ends, giving
  // one end and ten idle.
  ASSERT_TRUE(Eventually([&] { return Ended.load() == 1 && Server.SocketWrapper().IdleThreads() == 10; }));
  EXPECT_EQ(Server.SocketWrapper().ActiveThreads(), 0);
  EXPECT_TRUE(Eventually([&] { return Server.SocketWrapper().ActiveConnections() == 0; }));

  // The next connection is served by an idle thread.
  Clients.push_back(Connect(Port));
  ASSERT_TRUE(Eventually([&] { return Server.SocketWrapper().ActiveThreads() == 1; }));
  // Still 11 starts: the connection went to a cached thread, which leaves 10 - 1 = 9 idle.
  EXPECT_EQ(Started.load(), 11);
  EXPECT_EQ(Server.SocketWrapper().IdleThreads(), 9);
}

TEST_F(SocketTest, ClosingTheListenerWaitsForEveryBusyThread) {
  std::atomic<int32_t> Serving{0};
  std::atomic<int32_t> Finished{0};
  Serve = [&Serving, &Finished](TKVRServerClientSocketWrapper& Connection, TKVRServerClientThread& Thread) {
    ++Serving;
    WaitForPeerClose(Connection, Thread);
    // Work that outlasts the wake-up: Close must wait for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ++Finished;
  };
  const int32_t Port = Listen();
  std::vector<std::unique_ptr<TKVRClientSocket>> Clients;
  for (int I = 0; I < 3; ++I) Clients.push_back(Connect(Port));
  // Registered is not yet serving: a thread told to end before it serves gives its connection back unserved.
  ASSERT_TRUE(Eventually([&] { return Serving.load() == 3; }));
  Server.Close();
  // Checked without polling, because Close may return only after all three functions have run to
  // their end, the 150 ms of extra work included.
  EXPECT_EQ(Finished.load(), 3);
  EXPECT_EQ(Ended.load(), 3);
  EXPECT_EQ(Server.SocketWrapper().ActiveConnections(), 0);
  EXPECT_EQ(Server.SocketWrapper().IdleThreads(), 0);
  EXPECT_FALSE(Server.Opened());
  // The clients see the server gone.
  for (auto& Client : Clients) {
    ASSERT_TRUE(Client->SocketWrapper().WaitForData(5000));
    TKVRMemoryStream Stream;
    EXPECT_EQ(Client->SocketWrapper().ReceiveStream(Stream, 10), 0);
  }
}

TEST_F(SocketTest, AListenerWithoutAnAddressListensEverywhere) {
  Server.SetAddress(u"");
  const int32_t Port = Listen();
  EXPECT_EQ(Server.SocketWrapper().LocalAddress(), u"0.0.0.0");
  std::unique_ptr<TKVRClientSocket> Client = Connect(Port);
  EXPECT_TRUE(Client->Opened());
  EXPECT_TRUE(Eventually([&] { return Server.SocketWrapper().ActiveConnections() == 1; }));
}

TEST_F(SocketTest, ClientEventsFollowTheConnection) {
  std::vector<TKVRSocketEvent> Seen;
  const int32_t Port = Listen();
  TKVRClientSocket Client;
  Client.SetAddress(u"127.0.0.1");
  Client.SetPort(Port);
  Client.SetOnConnecting([&](TKVRBaseObject*, TKVRSocketWrapper*) { Seen.push_back(seConnecting); });
  Client.SetOnConnect([&](TKVRBaseObject*, TKVRSocketWrapper*) { Seen.push_back(seConnect); });
  Client.SetOnDisconnect([&](TKVRBaseObject*, TKVRSocketWrapper*) { Seen.push_back(seDisconnect); });
  Client.Open();
  EXPECT_TRUE(Client.Opened());
  EXPECT_EQ(Client.SocketWrapper().RemotePort(), Port);
  EXPECT_EQ(Client.SocketWrapper().RemoteAddress(), u"127.0.0.1");
  EXPECT_GT(Client.SocketWrapper().LocalPort(), 0);
  try {
    // A second open directly on the wrapper is refused and leaves the running connection alone:
    // the event list at the end shows no trace of it.
    Client.SocketWrapper().Open(u"", u"127.0.0.1", u"", Port, 1000, false);
    ADD_FAILURE() << "opened twice";
  } catch (const EKVRSocketException& E) {
    EXPECT_EQ(E.Message(), u"Socket already open");
  }
  Client.Close();
  EXPECT_FALSE(Client.Opened());
  // A closed wrapper has no local port and answers -1.
  EXPECT_EQ(Client.SocketWrapper().LocalPort(), -1);
  EXPECT_EQ(Seen, (std::vector<TKVRSocketEvent>{seConnecting, seConnect, seDisconnect}));
}

}  // namespace
}  // namespace kvr
