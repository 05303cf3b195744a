// The engine's thin layer over IPv4 TCP sockets: a socket wrapper that connects with a time-out and
// moves byte chunks between a socket and a memory stream, a listener whose accept thread hands every
// connection to a pooled connection thread, and the client and server socket components over them.
// Each wrapper serialises its socket calls with its own lock, except WaitForData and Shutdown, so a
// connection can be woken and closed from another thread while its owner waits. Sends never raise
// SIGPIPE. Events of a connection fire on the thread that caused them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/base/kvrcommon.h"
#include "engine/base/kvrhandles.h"
#include "engine/base/kvrlists.h"
#include "engine/base/kvrsync.h"
#include "engine/base/kvrthread.h"
#include "engine/remote/kvrcomms.h"
#include "platform/rtl/rtlexcept.h"

namespace kvr {

class TKVRSocketWrapper;
class TKVRServerSocketWrapper;
class TKVRServerClientSocketWrapper;
class TKVRServerClientThread;

// "Socket error: <the system's text> (<errno>), on API '<call>'".
constexpr const char16_t* SKVRSocketError = u"Socket error: %s (%s), on API '%s'";
constexpr const char16_t* SKVRSocketAlreadyOpen = u"Socket already open";
constexpr const char16_t* SKVRSocketCannotCreate = u"Cannot create new socket";
constexpr const char16_t* SKVRSocketCannotListen = u"Cannot listen on an open socket";
constexpr const char16_t* SKVRSocketNoAddress = u"No socket address specified";
constexpr const char16_t* SKVRSocketIsOpen = u"Cannot perform this operation when the socket is open";

enum TKVRSocketEvent : uint8_t { seConnecting, seConnect, seDisconnect, seListen, seAccept };
enum TKVRSocketError : uint8_t { eeGeneral, eeSend, eeReceive, eeConnect, eeDisconnect, eeAccept };

using TKVRSocketEventEvent = std::function<void(TKVRBaseObject* Sender, TKVRSocketWrapper* SocketWrapper,
                                                TKVRSocketEvent SocketEvent)>;
// A handler that sets ErrorCode to 0 suppresses the exception.
using TKVRSocketErrorEvent = std::function<void(TKVRBaseObject* Sender, TKVRSocketWrapper* SocketWrapper,
                                                TKVRSocketError Error, int32_t& ErrorCode)>;
// May supply the wrapper of an accepted socket (which it then owns).
using TKVRGetSocketWrapperEvent = std::function<void(TKVRBaseObject* Sender, int Socket,
                                                     std::unique_ptr<TKVRServerClientSocketWrapper>& ClientSocket)>;
// May supply a new, not yet started connection thread.
using TKVRGetThreadEvent = std::function<void(TKVRBaseObject* Sender, std::unique_ptr<TKVRServerClientThread>& SocketThread)>;
using TKVRSocketNotifyEvent = std::function<void(TKVRBaseObject* Sender, TKVRSocketWrapper* Socket)>;
using TKVRThreadNotifyEvent = std::function<void(TKVRBaseObject* Sender, TKVRThread* Thread)>;

// The transport's failures.
class EKVRSocketException : public Exception {
 public:
  explicit EKVRSocketException(std::u16string Message) : Exception(std::move(Message)) {}
};

// Raises EKVRSocketException "Socket error: <text> (<code>), on API '<Api>'".
[[noreturn]] void RaiseSocketError(int32_t ErrorCode, std::u16string_view Api);

// One socket.
class TKVRSocketWrapper : public TKVRHandleObject, public TKVRCommsChannel {
 public:
  // Takes SocketHandle (-1: none); Connected when it is a socket.
  explicit TKVRSocketWrapper(int SocketHandle = -1);
  // Closes the socket without events.
  ~TKVRSocketWrapper() override;
  TKVRSocketWrapper(const TKVRSocketWrapper&) = delete;
  TKVRSocketWrapper& operator=(const TKVRSocketWrapper&) = delete;

  // Connects to Name (a host name) or else Address (dotted IPv4), at the port of Service or else Port,
  // within Timeout milliseconds. Raises "Socket already open", "Cannot create new socket", "No socket
  // address specified" or a socket error on API "connect" (ETIMEDOUT when nobody answered); any
  // failure leaves the wrapper closed.
  void Open(std::u16string_view Name, std::u16string_view Address, std::u16string_view Service, int32_t Port,
            int32_t Timeout, bool NoDelay);
  // Listens on the address (every local address when neither Name nor Address is given) with a
  // backlog of ListenBacklog. Raises "Cannot listen on an open socket", "Cannot create new socket" or a
  // socket error on "bind" or "listen"; a failure leaves the wrapper closed.
  virtual void Listen(std::u16string_view Name, std::u16string_view Address, std::u16string_view Service,
                      int32_t Port, bool NoDelay);
  // Connections the system queues until they are accepted (5); a connect beyond them is retried by
  // the client's system about a second later. Takes effect at the next Listen.
  int32_t ListenBacklog() const { return FListenBacklog; }
  void SetListenBacklog(int32_t Value) { FListenBacklog = Value; }
  void Close() { Disconnect(); }
  // Wakes every wait and blocked call on the socket (they see the peer gone); the socket stays until
  // Disconnect. Any thread, without the wrapper lock.
  void Shutdown();

  void Lock() { FSocketSection.Enter(); }
  void Unlock() { FSocketSection.Leave(); }

  // The first IPv4 address of a host name in network byte order, 0 (0.0.0.0) when unknown.
  static uint32_t LookupName(std::u16string_view Name);
  // The TCP port of a service name, 0 when unknown.
  static int32_t LookupService(std::u16string_view Service);

  bool Connected() const override { return FConnected.load(); }
  bool WaitForData(int32_t Timeout) override;
  // Under the wrapper lock. A failure keeps its code in LastErrorCode, fires OnErrorEvent (eeSend or
  // eeReceive), disconnects and, unless the handler cleared the code, raises on API "send" / "recv".
  int32_t SendStream(TKVRMemoryStream& Stream, int32_t Count) override;
  int32_t ReceiveStream(TKVRMemoryStream& Stream, int32_t Count) override;
  int32_t ReceiveArrived(TKVRMemoryStream& Stream, int32_t Count) override;

  std::u16string LocalAddress();
  // The machine's host name.
  std::u16string LocalHost();
  // -1 when unknown.
  int32_t LocalPort();
  // Raises on API "getpeername" when the peer cannot be asked.
  std::u16string RemoteAddress();
  // By reverse look-up; empty when unknown.
  std::u16string RemoteHost();
  // 0 when not connected.
  int32_t RemotePort();
  int SocketHandle() const { return FSocketHandle.load(); }
  int32_t LastErrorCode() const { return FLastErrorCode; }
  const TKVRSocketEventEvent& OnSocketEvent() const { return FOnSocketEvent; }
  void SetOnSocketEvent(TKVRSocketEventEvent Value) { FOnSocketEvent = std::move(Value); }
  const TKVRSocketErrorEvent& OnErrorEvent() const { return FOnErrorEvent; }
  void SetOnErrorEvent(TKVRSocketErrorEvent Value) { FOnErrorEvent = std::move(Value); }

 protected:
  // One blocking accept on the listening socket; -1 on failure.
  virtual int Accept();
  // Connects the socket made by Open to FAddr.
  virtual void Connect(int32_t Timeout, bool NoDelay);
  // Under the wrapper lock, when a socket exists: seDisconnect, close, Connected false.
  virtual void Disconnect();
  virtual void DoSocketEvent(TKVRSocketEvent SocketEvent);
  virtual void DoErrorEvent(TKVRSocketError Error, int32_t& ErrorCode);

  void SetConnected(bool Value) { FConnected.store(Value); }
  bool NoDelaySet() const { return FNoDelaySet; }
  // Sets TCP no-delay on the socket.
  void SetNoDelay();
  // Closes the socket without events; the handle becomes -1 and the address is cleared.
  void CloseHandle();

 private:
  // Makes the socket, resolves the address into FAddr; Listening allows no address.
  void Prepare(std::u16string_view Name, std::u16string_view Address, std::u16string_view Service, int32_t Port,
               bool Listening);
  // The failure path of a send or receive.
  void TransferFailed(TKVRSocketError Error, int32_t Code, std::u16string_view Api);
  // One recv with Flags; -1 when MSG_DONTWAIT is among them and nothing has arrived.
  int32_t Receive(TKVRMemoryStream& Stream, int32_t Count, int Flags);

  std::atomic<int> FSocketHandle{-1};
  std::atomic<bool> FConnected{false};
  uint32_t FAddrAddress = 0;  // network order
  uint16_t FAddrPort = 0;     // network order
  TKVRSocketEventEvent FOnSocketEvent;
  TKVRSocketErrorEvent FOnErrorEvent;
  TKVRCriticalSection FSocketSection;
  std::mutex FHandleMutex;  // orders Shutdown against closing the handle
  int32_t FLastErrorCode = 0;
  int32_t FListenBacklog = 5;
  bool FNoDelaySet = false;

  friend class TKVRServerSocketWrapper;
};

class TKVRClientSocketWrapper : public TKVRSocketWrapper {
 public:
  using TKVRSocketWrapper::TKVRSocketWrapper;
};

// An accepted connection.
class TKVRServerClientSocketWrapper : public TKVRSocketWrapper {
 public:
  TKVRServerClientSocketWrapper(int SocketHandle, TKVRServerSocketWrapper* ServerSocketWrapper)
      : TKVRSocketWrapper(SocketHandle), FServerSocketWrapper(ServerSocketWrapper) {}
  TKVRServerSocketWrapper* ServerSocketWrapper() const { return FServerSocketWrapper; }

 private:
  TKVRServerSocketWrapper* FServerSocketWrapper;
};

class TKVRServerAcceptThread : public TKVRThread {
 public:
  explicit TKVRServerAcceptThread(TKVRServerSocketWrapper& ServerSocketWrapper);
  ~TKVRServerAcceptThread() override;

 protected:
  void Execute() override;

 private:
  TKVRServerSocketWrapper& FServerSocketWrapper;
};

// Serves one connection at a time; between connections it waits idle on the listener's stack.
class TKVRServerClientThread : public TKVRThread {
 public:
  explicit TKVRServerClientThread(TKVRServerSocketWrapper& ASocketWrapper);
  ~TKVRServerClientThread() override;

  TKVRServerClientSocketWrapper* ClientSocketWrapper() const { return FClientSocketWrapper.get(); }
  TKVRServerSocketWrapper& ServerSocketWrapper() const { return FServerSocketWrapper; }
  // Also wakes a connection being served (its socket is shut down) and an idle wait.
  void Terminate() override;

 protected:
  void Execute() override;
  // Serves ClientSocketWrapper until the connection ends; nothing here.
  virtual void ServeConnection() {}
  virtual void DoSocketEvent(TKVRSocketWrapper* SocketWrapper, TKVRSocketEvent SocketEvent);
  virtual void DoErrorEvent(TKVRSocketWrapper* SocketWrapper, TKVRSocketError Error, int32_t& ErrorCode);
  // A thread terminated before Execute ran still gives back the connection it was registered with.
  void DoTerminate() override;

 private:
  friend class TKVRServerSocketWrapper;
  // Frees the previous connection's wrapper, takes Value and routes its events to the listener.
  void TakeConnection(std::unique_ptr<TKVRServerClientSocketWrapper> Value);
  // Closes the connection and leaves the busy table; true when the thread is to end.
  bool GiveBackConnection();

  std::unique_ptr<TKVRServerClientSocketWrapper> FClientSocketWrapper;
  TKVRServerSocketWrapper& FServerSocketWrapper;
  TKVREvent FEvent;
  std::atomic<bool> FRegistered{false};  // in the listener's busy table
};

// The listener and its pool of connection threads.
class TKVRServerSocketWrapper : public TKVRSocketWrapper {
 public:
  TKVRServerSocketWrapper();
  // Disconnect.
  ~TKVRServerSocketWrapper() override;

  // Starts the accept thread once listening.
  void Listen(std::u16string_view Name, std::u16string_view Address, std::u16string_view Service, int32_t Port,
              bool NoDelay) override;
  // Closes the listener: the accept thread ends, then every busy connection thread is terminated and
  // waited for, then the idle ones; threads that were ending are waited for too.
  void Disconnect() override;

  int32_t ActiveConnections() const { return FNumConnections.load(); }
  int32_t ActiveThreads();
  int32_t IdleThreads() { return FThreadStack.Count(); }
  // Idle threads kept for reuse (64); any time.
  int32_t ThreadCacheSize() const { return FThreadCacheSize.load(); }
  void SetThreadCacheSize(int32_t Value) { FThreadCacheSize.store(Value); }
  // Busy threads at most (4096, never below 16); takes effect at the next Listen.
  int32_t MaxNumThreads() const { return FMaxNumThreads; }
  void SetMaxNumThreads(int32_t Value) { FMaxNumThreads = Value; }
  bool Disconnecting() const { return FDisconnecting.load(); }

  void SetOnGetSocketWrapper(TKVRGetSocketWrapperEvent Value) { FOnGetSocketWrapper = std::move(Value); }
  void SetOnGetThread(TKVRGetThreadEvent Value) { FOnGetThread = std::move(Value); }
  void SetOnThreadStart(TKVRThreadNotifyEvent Value) { FOnThreadStart = std::move(Value); }
  void SetOnThreadEnd(TKVRThreadNotifyEvent Value) { FOnThreadEnd = std::move(Value); }
  void SetOnClientConnect(TKVRSocketNotifyEvent Value) { FOnClientConnect = std::move(Value); }
  void SetOnClientDisconnect(TKVRSocketNotifyEvent Value) { FOnClientDisconnect = std::move(Value); }
  void SetOnClientError(TKVRSocketErrorEvent Value) { FOnClientError = std::move(Value); }

 protected:
  // Accepts one connection and hands it to a thread; -1 (at once) while disconnecting or on failure.
  int Accept() override;
  // A new connection thread (OnGetThread may supply one).
  virtual std::unique_ptr<TKVRServerClientThread> CreateThread();
  virtual void DoThreadStart(TKVRThread* Thread);
  virtual void DoThreadEnd(TKVRThread* Thread);
  virtual std::unique_ptr<TKVRServerClientSocketWrapper> GetSocketWrapper(int Socket);
  // Hands Wrapper to an idle or a new thread, registered as busy before it wakes.
  virtual void GetThread(std::unique_ptr<TKVRServerClientSocketWrapper> Wrapper);
  virtual void DoClientConnect(TKVRSocketWrapper* Socket);
  virtual void DoClientDisconnect(TKVRSocketWrapper* Socket);
  virtual void DoClientError(TKVRSocketWrapper* Socket, TKVRSocketError Error, int32_t& ErrorCode);

 private:
  friend class TKVRServerClientThread;
  friend class TKVRServerAcceptThread;
  // Called by a thread whose connection ended: out of the busy table, onto the idle stack when there
  // is room (always while disconnecting); else it is marked to free itself and true is answered.
  bool ReleaseThread(TKVRServerClientThread* Thread);
  // Called last by a thread that frees itself.
  void ThreadEnded();

  std::atomic<int32_t> FThreadCacheSize{64};
  int32_t FMaxNumThreads = 4096;
  std::atomic<int32_t> FNumConnections{0};
  TKVRThreadStack FThreadStack;
  TKVRReadWriteSpinLock FThreadsLock;
  std::unique_ptr<TKVRHandleObjects> FThreads;
  int32_t FNumThreads = 0;
  std::atomic<bool> FDisconnecting{false};
  std::unique_ptr<TKVRServerAcceptThread> FDataServerAcceptThread;
  std::mutex FEndingMutex;
  std::condition_variable FEndingChanged;
  int32_t FEndingThreads = 0;
  TKVRGetSocketWrapperEvent FOnGetSocketWrapper;
  TKVRGetThreadEvent FOnGetThread;
  TKVRThreadNotifyEvent FOnThreadStart;
  TKVRThreadNotifyEvent FOnThreadEnd;
  TKVRSocketNotifyEvent FOnClientConnect;
  TKVRSocketNotifyEvent FOnClientDisconnect;
  TKVRSocketErrorEvent FOnClientError;
};

// The component face shared by the client and the server socket.
class TKVRCustomSocket : public TKVRBaseObject {
 public:
  TKVRCustomSocket() = default;
  TKVRCustomSocket(const TKVRCustomSocket&) = delete;
  TKVRCustomSocket& operator=(const TKVRCustomSocket&) = delete;

  bool Opened() const { return FOpened; }
  // Opens (connects or listens) with TCP no-delay as asked; Close undoes it.
  void Open(bool NoDelay = true);
  void Close();
  // Each setter raises "Cannot perform this operation when the socket is open" for a different value
  // while opened; the same value does nothing.
  int32_t Port() const { return FPort; }
  void SetPort(int32_t Value);
  const std::u16string& Address() const { return FAddress; }
  void SetAddress(std::u16string_view Value);
  const std::u16string& Host() const { return FHost; }
  void SetHost(std::u16string_view Value);
  const std::u16string& Service() const { return FService; }
  void SetService(std::u16string_view Value);
  // Milliseconds (15000).
  int32_t ConnectTimeout() const { return FConnectTimeout; }
  void SetConnectTimeout(int32_t Value);

  void SetOnConnect(TKVRSocketNotifyEvent Value) { FOnConnect = std::move(Value); }
  void SetOnConnecting(TKVRSocketNotifyEvent Value) { FOnConnecting = std::move(Value); }
  void SetOnDisconnect(TKVRSocketNotifyEvent Value) { FOnDisconnect = std::move(Value); }
  void SetOnListen(TKVRSocketNotifyEvent Value) { FOnListen = std::move(Value); }
  void SetOnAccept(TKVRSocketNotifyEvent Value) { FOnAccept = std::move(Value); }
  void SetOnError(TKVRSocketErrorEvent Value) { FOnError = std::move(Value); }

 protected:
  // Opens or closes the wrapper.
  virtual void ApplyOpened(bool Value) = 0;
  void SocketEventHandler(TKVRSocketWrapper* SocketWrapper, TKVRSocketEvent SocketEvent);
  void ErrorEventHandler(TKVRSocketWrapper* SocketWrapper, TKVRSocketError Error, int32_t& ErrorCode);
  // Routes the wrapper's events to the two handlers.
  void RouteEvents(TKVRSocketWrapper& Wrapper);
  void CheckClosed(bool Changes);
  bool NoDelay() const { return FNoDelay; }

 private:
  void SetOpened(bool Value);

  bool FOpened = false;
  bool FNoDelay = true;
  int32_t FPort = 0;
  std::u16string FAddress;
  std::u16string FHost;
  std::u16string FService;
  int32_t FConnectTimeout = 15000;
  TKVRSocketNotifyEvent FOnConnect;
  TKVRSocketNotifyEvent FOnConnecting;
  TKVRSocketNotifyEvent FOnDisconnect;
  TKVRSocketNotifyEvent FOnListen;
  TKVRSocketNotifyEvent FOnAccept;
  TKVRSocketErrorEvent FOnError;
};

class TKVRClientSocket : public TKVRCustomSocket {
 public:
  TKVRClientSocket();
  ~TKVRClientSocket() override;

  TKVRClientSocketWrapper& SocketWrapper() const { return *FSocketWrapper; }

 protected:
  void ApplyOpened(bool Value) override;

 private:
  std::unique_ptr<TKVRClientSocketWrapper> FSocketWrapper;
};

class TKVRServerSocket : public TKVRCustomSocket {
 public:
  // Thread cache of 10.
  TKVRServerSocket();
  ~TKVRServerSocket() override;

  TKVRServerSocketWrapper& SocketWrapper() const { return *FSocketWrapper; }
  int32_t ThreadCacheSize() const { return FSocketWrapper->ThreadCacheSize(); }
  void SetThreadCacheSize(int32_t Value) { FSocketWrapper->SetThreadCacheSize(Value); }
  int32_t MaxNumThreads() const { return FSocketWrapper->MaxNumThreads(); }
  // Refused while opened, as the other settings.
  void SetMaxNumThreads(int32_t Value);
  void SetOnGetThread(TKVRGetThreadEvent Value) { FSocketWrapper->SetOnGetThread(std::move(Value)); }
  void SetOnGetSocketWrapper(TKVRGetSocketWrapperEvent Value) { FSocketWrapper->SetOnGetSocketWrapper(std::move(Value)); }
  void SetOnThreadStart(TKVRThreadNotifyEvent Value) { FSocketWrapper->SetOnThreadStart(std::move(Value)); }
  void SetOnThreadEnd(TKVRThreadNotifyEvent Value) { FSocketWrapper->SetOnThreadEnd(std::move(Value)); }
  void SetOnClientConnect(TKVRSocketNotifyEvent Value) { FSocketWrapper->SetOnClientConnect(std::move(Value)); }
  void SetOnClientDisconnect(TKVRSocketNotifyEvent Value) { FSocketWrapper->SetOnClientDisconnect(std::move(Value)); }
  void SetOnClientError(TKVRSocketErrorEvent Value) { FSocketWrapper->SetOnClientError(std::move(Value)); }

 protected:
  void ApplyOpened(bool Value) override;

 private:
  std::unique_ptr<TKVRServerSocketWrapper> FSocketWrapper;
};

}  // namespace kvr
