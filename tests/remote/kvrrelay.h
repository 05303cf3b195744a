// A loopback relay between a client and a server for the remote-session tests: it listens on
// 127.0.0.1 at a free port, forwards every connection to the server's port, records the bytes of both
// directions, and on request cuts the connections at once, or within the next data the server sends
// (a reply cut short), or puts extra bytes in front of that data. One pump thread per connection;
// the controls may be called from any thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace kvr::testing {

class TRelay {
 public:
  explicit TRelay(int32_t ServerPort) : FServerPort(ServerPort) {
    FListen = socket(AF_INET, SOCK_STREAM, 0);
    int One = 1;
    setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &One, sizeof One);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(FListen, reinterpret_cast<sockaddr*>(&Address), sizeof Address);
    listen(FListen, 16);
    socklen_t Length = sizeof Address;
    getsockname(FListen, reinterpret_cast<sockaddr*>(&Address), &Length);
    FPort = ntohs(Address.sin_port);
    FAcceptThread = std::thread([this] { AcceptLoop(); });
  }
  ~TRelay() {
    FStopping.store(true);
    shutdown(FListen, SHUT_RDWR);
    close(FListen);
    FAcceptThread.join();
    CutNow();
    std::vector<std::thread> Pumps;
    {
      std::lock_guard<std::mutex> Lock(FMutex);
      Pumps.swap(FPumps);
    }
    for (std::thread& Pump : Pumps) Pump.join();
  }
  TRelay(const TRelay&) = delete;
  TRelay& operator=(const TRelay&) = delete;

  int32_t Port() const { return FPort; }
  int32_t Connections() const { return FConnections.load(); }

  // Everything forwarded so far, client to server and server to client.
  std::vector<uint8_t> ClientBytes() {
    std::lock_guard<std::mutex> Lock(FMutex);
    return FClientBytes;
  }
  std::vector<uint8_t> ServerBytes() {
    std::lock_guard<std::mutex> Lock(FMutex);
    return FServerBytes;
  }
  // The codes of the client's messages: each message's code at offset 28 of its header, walking the
  // recorded stream by the aligned size at offset 16.
  std::vector<int32_t> ClientCodes() { return Codes(ClientBytes()); }
  static std::vector<int32_t> Codes(const std::vector<uint8_t>& Bytes) {
    std::vector<int32_t> Result;
    size_t At = 0;
    while (At + 32 <= Bytes.size()) {
      int32_t Size = 0;
      int32_t Code = 0;
      std::copy_n(Bytes.data() + At + 16, 4, reinterpret_cast<uint8_t*>(&Size));
      std::copy_n(Bytes.data() + At + 28, 4, reinterpret_cast<uint8_t*>(&Code));
      if (Size < 32) break;
      Result.push_back(Code);
      At += static_cast<size_t>(Size);
    }
    return Result;
  }

  // Closes every open connection now.
  void CutNow() {
    std::lock_guard<std::mutex> Lock(FMutex);
    for (int Socket : FSockets) shutdown(Socket, SHUT_RDWR);
  }
  // After Skip more pieces of data of the server are forwarded whole, the next one is forwarded only up
  // to Bytes bytes; then both sides are closed.
  void CutNextReplyAfter(int32_t Bytes, int32_t Skip = 0) {
    FCutSkip.store(Skip);
    FCutAfter.store(Bytes);
  }
  // Bytes go to the client just before the next data of the server.
  void InjectBeforeNextReply(std::vector<uint8_t> Bytes) {
    std::lock_guard<std::mutex> Lock(FMutex);
    FInject = std::move(Bytes);
  }

 private:
  void AcceptLoop() {
    while (!FStopping.load()) {
      const int Client = accept(FListen, nullptr, nullptr);
      if (Client < 0) {
        if (FStopping.load()) return;
        continue;
      }
      const int Server = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in Address{};
      Address.sin_family = AF_INET;
      Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      Address.sin_port = htons(static_cast<uint16_t>(FServerPort));
      if (connect(Server, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0) {
        close(Client);
        close(Server);
        continue;
      }
      FConnections.fetch_add(1);
      std::lock_guard<std::mutex> Lock(FMutex);
      FSockets.push_back(Client);
      FSockets.push_back(Server);
      FPumps.emplace_back([this, Client, Server] { Pump(Client, Server); });
    }
  }

  void Forget(int Client, int Server) {
    std::lock_guard<std::mutex> Lock(FMutex);
    FSockets.erase(std::remove_if(FSockets.begin(), FSockets.end(), [&](int S) { return S == Client || S == Server; }),
                   FSockets.end());
  }

  static bool SendAll(int Socket, const uint8_t* Data, size_t Count) {
    while (Count > 0) {
      const ssize_t Sent = send(Socket, Data, Count, MSG_NOSIGNAL);
      if (Sent <= 0) return false;
      Data += Sent;
      Count -= static_cast<size_t>(Sent);
    }
    return true;
  }

  void Pump(int Client, int Server) {
    std::vector<uint8_t> Buffer(65536);
    bool Open = true;
    while (Open) {
      pollfd Fds[2] = {{Client, POLLIN, 0}, {Server, POLLIN, 0}};
      if (poll(Fds, 2, 100) < 0) break;
      for (int Side = 0; Side < 2 && Open; ++Side) {
        if ((Fds[Side].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const int From = Side == 0 ? Client : Server;
        const int To = Side == 0 ? Server : Client;
        const ssize_t Got = recv(From, Buffer.data(), Buffer.size(), 0);
        if (Got <= 0) {
          Open = false;
          break;
        }
        size_t Count = static_cast<size_t>(Got);
        bool CutAfter = false;
        if (Side == 1) {
          std::vector<uint8_t> Inject;
          {
            std::lock_guard<std::mutex> Lock(FMutex);
            Inject.swap(FInject);
          }
          if (!Inject.empty()) SendAll(Client, Inject.data(), Inject.size());
          const int32_t Limit = FCutSkip.load() > 0 ? -1 : FCutAfter.exchange(-1);
          if (FCutAfter.load() >= 0 && FCutSkip.load() > 0) FCutSkip.fetch_sub(1);
          if (Limit >= 0) {
            Count = std::min(Count, static_cast<size_t>(Limit));
            CutAfter = true;
          }
        }
        {
          std::lock_guard<std::mutex> Lock(FMutex);
          std::vector<uint8_t>& Record = Side == 0 ? FClientBytes : FServerBytes;
          Record.insert(Record.end(), Buffer.data(), Buffer.data() + Count);
        }
        if (!SendAll(To, Buffer.data(), Count) || CutAfter) Open = false;
      }
    }
    Forget(Client, Server);
    shutdown(Client, SHUT_RDWR);
    shutdown(Server, SHUT_RDWR);
    close(Client);
    close(Server);
  }

  int32_t FServerPort;
  int32_t FPort = 0;
  int FListen = -1;
  std::atomic<bool> FStopping{false};
  std::atomic<int32_t> FConnections{0};
  std::atomic<int32_t> FCutAfter{-1};
  std::atomic<int32_t> FCutSkip{0};
  std::thread FAcceptThread;
  std::mutex FMutex;
  std::vector<int> FSockets;
  std::vector<std::thread> FPumps;
  std::vector<uint8_t> FClientBytes;
  std::vector<uint8_t> FServerBytes;
  std::vector<uint8_t> FInject;
};

}  // namespace kvr::testing
