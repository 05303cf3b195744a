// A message-level proxy between a client and a real server for the remote tests: it listens on
// 127.0.0.1 at a free port and forwards each request and its reply whole, but the connect request and
// its reply carry Version in place of either side's own, so the client and the server each speak to
// the other in that version's body forms. It keeps the body of every request the client sent. One
// thread per connection; the recorded bodies may be read from any thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "engine/base/kvrcompress.h"
#include "engine/base/kvrenginemgr.h"
#include "engine/remote/kvrsocket.h"
#include "tests/remote/kvrremote_testing.h"

namespace kvr::testing {

class TVersionProxy {
 public:
  TVersionProxy(int32_t ServerPort, Currency Version) : FServerPort(ServerPort), FVersion(Version) {
    FListen = socket(AF_INET, SOCK_STREAM, 0);
    int One = 1;
    setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &One, sizeof One);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(FListen, reinterpret_cast<sockaddr*>(&Address), sizeof Address);
    listen(FListen, 4);
    socklen_t Length = sizeof Address;
    getsockname(FListen, reinterpret_cast<sockaddr*>(&Address), &Length);
    FPort = ntohs(Address.sin_port);
    FAcceptThread = std::thread([this] { AcceptLoop(); });
  }
  ~TVersionProxy() {
    FStopping.store(true);
    shutdown(FListen, SHUT_RDWR);
    close(FListen);
    FAcceptThread.join();
    std::vector<std::thread> Threads;
    {
      std::lock_guard<std::mutex> Lock(FMutex);
      for (int Socket : FSockets) shutdown(Socket, SHUT_RDWR);
      Threads.swap(FThreads);
    }
    for (std::thread& Thread : Threads) Thread.join();
  }
  TVersionProxy(const TVersionProxy&) = delete;
  TVersionProxy& operator=(const TVersionProxy&) = delete;

  int32_t Port() const { return FPort; }
  // The bodies of the client's requests of Code, oldest first, from the byte after the code.
  std::vector<std::vector<uint8_t>> Bodies(int32_t Code) {
    std::lock_guard<std::mutex> Lock(FMutex);
    std::vector<std::vector<uint8_t>> Result;
    for (const auto& [Sent, Body] : FBodies)
      if (Sent == Code) Result.push_back(Body);
    return Result;
  }

 private:
  void AcceptLoop() {
    while (!FStopping.load()) {
      const int Client = accept(FListen, nullptr, nullptr);
      if (Client < 0) {
        if (FStopping.load()) return;
        continue;
      }
      std::lock_guard<std::mutex> Lock(FMutex);
      FSockets.push_back(Client);
      FThreads.emplace_back([this, Client] { Serve(Client); });
    }
  }

  static std::vector<uint8_t> BodyOf(TKVRCommsRequest& Request) {
    TKVRCommsMemoryStream& Stream = Request.ReadStream();
    const uint8_t* Start = static_cast<const uint8_t*>(Stream.Memory()) + Stream.Position();
    return std::vector<uint8_t>(Start, Start + (Stream.Size() - Stream.Position()));
  }
  // Both connect bodies start with the sender's engine version.
  void PutVersion(std::vector<uint8_t>& Body) const {
    TKVRMemoryStream Version(csAnsi);
    Version.WriteCurrency(FVersion);
    if (Body.size() >= 8) std::memcpy(Body.data(), Version.Memory(), 8);
  }
  static void Forward(TTestCommsManager& To, int32_t Code, const std::vector<uint8_t>& Body) {
    std::unique_ptr<TKVRCommsRequest> Message = To.GetNewRequest();
    Message->StartWriting(Code);
    if (!Body.empty()) Message->WriteStream().Write(Body.data(), static_cast<int32_t>(Body.size()));
    Message->FinishWriting();
    To.Send(*Message);
    To.PutRequest(std::move(Message));
  }

  void Serve(int Client) {
    try {
      TKVREngineManager Engine;
      TKVRCompressionManager Compression;
      TKVRSocketWrapper ClientSide(Client);
      // The wrapper closes the socket: it leaves the list first, so no later shutdown meets a number
      // the system has given out again.
      struct TForget {
        TVersionProxy& Proxy;
        int Socket;
        ~TForget() {
          std::lock_guard<std::mutex> Lock(Proxy.FMutex);
          std::erase(Proxy.FSockets, Socket);
        }
      } Forget{*this, Client};
      TTestCommsManager Down(Engine.Settings(), Compression);
      Down.SetInitializingConnection(true);
      Down.Open(&ClientSide);
      Down.SetTimeout(30);
      TKVRClientSocket Server;
      Server.SetAddress(u"127.0.0.1");
      Server.SetPort(FServerPort);
      Server.Open(false);
      TTestCommsManager Up(Engine.Settings(), Compression);
      Up.SetInitializingConnection(true);
      Up.Open(&Server.SocketWrapper());
      Up.SetTimeout(30);
      while (!FStopping.load()) {
        std::unique_ptr<TKVRCommsRequest> Request;
        bool Stay = true;
        Down.Receive(Request, Stay);
        if (!Stay || Request == nullptr) break;
        const int32_t Code = Request->ReadStream().Code();
        Request->StartReading();
        std::vector<uint8_t> Body = BodyOf(*Request);
        Down.PutRequest(std::move(Request));
        if (Code == 2 || Code == 5) PutVersion(Body);
        {
          std::lock_guard<std::mutex> Lock(FMutex);
          FBodies.emplace_back(Code, Body);
        }
        Forward(Up, Code, Body);
        // A log-out has no reply.
        if (Code == 4) continue;
        std::unique_ptr<TKVRCommsRequest> Reply;
        Up.Receive(Reply, Stay);
        if (!Stay || Reply == nullptr) break;
        const int32_t ReplyCode = Reply->ReadStream().Code();
        Reply->StartReading();
        std::vector<uint8_t> ReplyBody = BodyOf(*Reply);
        Up.PutRequest(std::move(Reply));
        if (Code == 2 && ReplyCode == 0) PutVersion(ReplyBody);
        Forward(Down, ReplyCode, ReplyBody);
        Down.SetInitializingConnection(false);
        Up.SetInitializingConnection(false);
      }
    } catch (...) {
      // Either side went away: the connection ends.
    }
  }

  int32_t FServerPort;
  Currency FVersion;
  int32_t FPort = 0;
  int FListen = -1;
  std::atomic<bool> FStopping{false};
  std::thread FAcceptThread;
  std::mutex FMutex;
  std::vector<int> FSockets;
  std::vector<std::thread> FThreads;
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> FBodies;
};

}  // namespace kvr::testing
