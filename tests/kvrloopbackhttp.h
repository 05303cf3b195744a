// A small HTTP/1.1 server on 127.0.0.1 for tests that reach the network: it takes one connection at
// a time, reads the request (its body too, by Content-Length), hands it to the test's handler, which
// writes the answer, and closes the connection. A port nothing listens on is there for the failures.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace kvr::test {

struct TLoopbackHttpRequest {
  std::string Method;
  std::string Path;
  // The request line and the headers, without the blank line that ends them.
  std::string Head;
  std::string Body;

  // The value of header Name ("" when the request has none).
  std::string Header(const std::string& Name) const {
    const size_t At = Head.find("\r\n" + Name + ": ");
    if (At == std::string::npos) return {};
    const size_t From = At + Name.size() + 4;
    return Head.substr(From, Head.find("\r\n", From) - From);
  }
};

class TLoopbackHttpServer {
 public:
  // Runs on the server's thread for each request; Client is the connection to answer on.
  using THandler = std::function<void(int Client, const TLoopbackHttpRequest& Request)>;

  explicit TLoopbackHttpServer(THandler Handler) : FHandler(std::move(Handler)) {
    FListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(FListener, reinterpret_cast<sockaddr*>(&Address), sizeof Address);
    socklen_t Length = sizeof Address;
    getsockname(FListener, reinterpret_cast<sockaddr*>(&Address), &Length);
    FPort = ntohs(Address.sin_port);
    listen(FListener, 16);
    FThread = std::thread([this] { Serve(); });
  }
  ~TLoopbackHttpServer() {
    FStop = true;
    FThread.join();
    close(FListener);
  }
  TLoopbackHttpServer(const TLoopbackHttpServer&) = delete;
  TLoopbackHttpServer& operator=(const TLoopbackHttpServer&) = delete;

  uint16_t Port() const { return FPort; }
  std::string URL(const std::string& Path) const { return "http://127.0.0.1:" + std::to_string(FPort) + Path; }

  // Writes all of Bytes; false once the client has gone.
  static bool Send(int Client, const std::string& Bytes) {
    for (size_t Done = 0; Done < Bytes.size();) {
      const ssize_t Put = send(Client, Bytes.data() + Done, Bytes.size() - Done, MSG_NOSIGNAL);
      if (Put <= 0) return false;
      Done += static_cast<size_t>(Put);
    }
    return true;
  }
  // The head of an answer with its length, the connection closed after it.
  static std::string Head(const std::string& StatusLine, size_t ContentLength, const std::string& ContentType = {}) {
    std::string Result = "HTTP/1.1 " + StatusLine + "\r\n";
    if (!ContentType.empty()) Result += "Content-Type: " + ContentType + "\r\n";
    return Result + "Content-Length: " + std::to_string(ContentLength) + "\r\nConnection: close\r\n\r\n";
  }
  static bool Reply(int Client, const std::string& StatusLine, const std::string& Body,
                    const std::string& ContentType = {}) {
    return Send(Client, Head(StatusLine, Body.size(), ContentType) + Body);
  }

  // A port on 127.0.0.1 that nothing listens on (bound once, then let go).
  static uint16_t ClosedPort() {
    const int S = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(S, reinterpret_cast<sockaddr*>(&Address), sizeof Address);
    socklen_t Length = sizeof Address;
    getsockname(S, reinterpret_cast<sockaddr*>(&Address), &Length);
    close(S);
    return ntohs(Address.sin_port);
  }

 private:
  void Serve() {
    while (!FStop) {
      pollfd Wait{FListener, POLLIN, 0};
      if (poll(&Wait, 1, 20) <= 0) continue;
      const int Client = accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
      if (Client < 0) continue;
      TLoopbackHttpRequest Request;
      if (Read(Client, Request)) FHandler(Client, Request);
      close(Client);
    }
  }
  static bool Read(int Client, TLoopbackHttpRequest& Request) {
    std::string Data;
    char Buffer[4096];
    size_t HeadEnd;
    while ((HeadEnd = Data.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t Got = recv(Client, Buffer, sizeof Buffer, 0);
      if (Got <= 0) return false;
      Data.append(Buffer, static_cast<size_t>(Got));
    }
    Request.Head = Data.substr(0, HeadEnd);
    const std::string Length = Request.Header("Content-Length");
    const size_t Want = Length.empty() ? 0 : std::stoul(Length);
    while (Data.size() < HeadEnd + 4 + Want) {
      const ssize_t Got = recv(Client, Buffer, sizeof Buffer, 0);
      if (Got <= 0) break;
      Data.append(Buffer, static_cast<size_t>(Got));
    }
    Request.Body = Data.substr(HeadEnd + 4, Want);
    Request.Method = Request.Head.substr(0, Request.Head.find(' '));
    const size_t PathStart = Request.Head.find(' ') + 1;
    Request.Path = Request.Head.substr(PathStart, Request.Head.find(' ', PathStart) - PathStart);
    return true;
  }

  THandler FHandler;
  int FListener = -1;
  uint16_t FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

}  // namespace kvr::test
