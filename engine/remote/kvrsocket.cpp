/*
 * Wraps blocking IPv4 TCP sockets and builds a threaded server on them, with client and server
 * components on top that hold the settings and pass events on. On the server side an accept thread
 * takes each connection, wraps it and hands it to a client thread, either popped from an idle
 * stack or newly made, which serves it and then goes back to the stack or ends. FSocketSection
 * serializes opening, closing and transfers of one socket, while the handle has its own mutex so
 * that another thread can interrupt a blocked call. The table of busy threads, the idle stack and
 * the count of ending threads together account for the client threads, and shutdown works through
 * them in that order. The components learn of state changes through socket events raised by the
 * wrapper.
 */
#include "engine/remote/kvrsocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/base/kvrenv.h"
#include "engine/base/kvrstring.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {

namespace {

std::string Narrow(std::u16string_view Text) { return Utf16ToUtf8(Text); }

// Address and Port must already be in network byte order, as Prepare stores them; nothing is
// converted here.
sockaddr_in MakeAddr(uint32_t Address, uint16_t Port) {
  sockaddr_in Addr{};
  Addr.sin_family = AF_INET;
  Addr.sin_addr.s_addr = Address;
  Addr.sin_port = Port;
  return Addr;
}

std::u16string AddressText(const sockaddr_in& Addr) {
  char Text[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &Addr.sin_addr, Text, sizeof(Text))) return u"";
  return Utf8ToUtf16(Text);
}

// The present flags are read first so that only O_NONBLOCK changes and the other status flags of
// the descriptor survive.
void SetBlocking(int Handle, bool Blocking, std::u16string_view Api) {
  const int Flags = fcntl(Handle, F_GETFL, 0);
  if (Flags < 0) RaiseSocketError(errno, Api);
  if (fcntl(Handle, F_SETFL, Blocking ? (Flags & ~O_NONBLOCK) : (Flags | O_NONBLOCK)) < 0) RaiseSocketError(errno, Api);
}

}  // namespace

// Callers pass errno as an argument, so its value is taken before the message lookup here can
// overwrite it.
void RaiseSocketError(int32_t ErrorCode, std::u16string_view Api) {
  throw EKVRSocketException(
      FormatString(SKVRSocketError, Environment().ErrorMessage(ErrorCode), IntegerToStr(ErrorCode), Api));
}

// ---- TKVRSocketWrapper ----

TKVRSocketWrapper::TKVRSocketWrapper(int SocketHandle) : FSocketHandle(SocketHandle), FConnected(SocketHandle >= 0) {}

// Closes without raising seDisconnect, so an owner that relies on that event has to disconnect
// before it destroys the wrapper.
TKVRSocketWrapper::~TKVRSocketWrapper() { CloseHandle(); }

// Exchanging the handle for -1 makes a repeated call harmless: only the first one gets a real
// descriptor to close. The mutex keeps Shutdown from acting on a number that was just closed and
// that the system may already have given to another file or socket.
void TKVRSocketWrapper::CloseHandle() {
  std::lock_guard<std::mutex> Guard(FHandleMutex);
  const int Handle = FSocketHandle.exchange(-1);
  if (Handle >= 0) ::close(Handle);
  FAddrAddress = 0;
  FAddrPort = 0;
  FConnected.store(false);
}

// Wakes a thread blocked in recv, send or accept on this socket without closing the descriptor
// under it. It takes the handle mutex only: a blocked transfer holds FSocketSection, so waiting
// for that section here would wait for the very call that is to be interrupted.
void TKVRSocketWrapper::Shutdown() {
  std::lock_guard<std::mutex> Guard(FHandleMutex);
  const int Handle = FSocketHandle.load();
  if (Handle >= 0) ::shutdown(Handle, SHUT_RDWR);
}

void TKVRSocketWrapper::SetNoDelay() {
  const int On = 1;
  if (setsockopt(SocketHandle(), IPPROTO_TCP, TCP_NODELAY, &On, sizeof(On)) < 0) RaiseSocketError(errno, u"setsockopt");
  // Remembered because a listening wrapper's setting is carried over to the sockets it accepts, in
  // GetSocketWrapper.
  FNoDelaySet = true;
}

// Returns the first IPv4 address found, in network byte order, or 0 when the name does not
// resolve.
uint32_t TKVRSocketWrapper::LookupName(std::u16string_view Name) {
  addrinfo Hints{};
  Hints.ai_family = AF_INET;
  Hints.ai_socktype = SOCK_STREAM;
  addrinfo* Found = nullptr;
  if (getaddrinfo(Narrow(Name).c_str(), nullptr, &Hints, &Found) != 0 || !Found) return 0;
  const uint32_t Result = reinterpret_cast<const sockaddr_in*>(Found->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(Found);
  return Result;
}

// Returns the port in host byte order, or 0 for an unknown service; Prepare converts it back
// together with a plain port number. For port 80 a little-endian machine reads s_port as 20480,
// and ntohs gives 80.
int32_t TKVRSocketWrapper::LookupService(std::u16string_view Service) {
  servent Entry{};
  servent* Found = nullptr;
  // Holds the strings that Entry points to; they go away with the buffer, which is fine because
  // only the numeric port leaves this method.
  std::vector<char> Buffer(4096);
  if (getservbyname_r(Narrow(Service).c_str(), "tcp", &Entry, Buffer.data(), Buffer.size(), &Found) != 0 || !Found)
    return 0;
  return ntohs(static_cast<uint16_t>(Found->s_port));
}

// Creates the socket and works out the address and port for connect or bind. A name wins over an
// address and a service over a port number; with neither name nor address, a listener takes every
// local interface while a client has no target and fails.
void TKVRSocketWrapper::Prepare(std::u16string_view Name, std::u16string_view Address, std::u16string_view Service,
                                int32_t Port, bool Listening) {
  const int Handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Handle < 0) throw EKVRSocketException(SKVRSocketCannotCreate);
  // Stored before the address is worked out, so that the CloseHandle in the caller's catch block
  // finds the descriptor if a later step throws.
  FSocketHandle.store(Handle);
  if (!Name.empty()) {
    FAddrAddress = LookupName(Name);
  } else if (!Address.empty()) {
    in_addr Parsed{};
    FAddrAddress = inet_pton(AF_INET, Narrow(Address).c_str(), &Parsed) == 1 ? Parsed.s_addr : INADDR_NONE;
  } else if (Listening) {
    FAddrAddress = htonl(INADDR_ANY);
  } else {
    throw EKVRSocketException(SKVRSocketNoAddress);
  }
  const int32_t Number = Service.empty() ? Port : LookupService(Service);
  FAddrPort = htons(static_cast<uint16_t>(Number));
}

// A failed attempt ends with CloseHandle rather than Disconnect, so it raises no seDisconnect for
// a connection that never existed, and the wrapper can be opened again.
void TKVRSocketWrapper::Open(std::u16string_view Name, std::u16string_view Address, std::u16string_view Service,
                             int32_t Port, int32_t Timeout, bool NoDelay) {
  const TKVRCriticalSectionLock Guard(FSocketSection);
  if (Connected()) throw EKVRSocketException(SKVRSocketAlreadyOpen);
  try {
    Prepare(Name, Address, Service, Port, false);
    Connect(Timeout, NoDelay);
  } catch (...) {
    CloseHandle();
    throw;
  }
}

void TKVRSocketWrapper::Connect(int32_t Timeout, bool NoDelay) {
  DoSocketEvent(seConnecting);
  const int Handle = SocketHandle();
  // Non-blocking mode lets connect return at once, so that poll can limit the wait; a blocking
  // connect would last as long as the system's own timeout.
  SetBlocking(Handle, false, u"fcntl");
  if (NoDelay) SetNoDelay();
  const sockaddr_in Addr = MakeAddr(FAddrAddress, FAddrPort);
  if (::connect(Handle, reinterpret_cast<const sockaddr*>(&Addr), sizeof(Addr)) < 0) {
    if (errno != EINPROGRESS) RaiseSocketError(errno, u"connect");
    pollfd Poll{Handle, POLLOUT, 0};
    int Ready;
    do {
      // Timeout is in milliseconds and a negative value waits without limit. With 5000 and a
      // silent peer, poll returns 0 after five seconds and the attempt fails with ETIMEDOUT.
      Ready = ::poll(&Poll, 1, Timeout < 0 ? -1 : Timeout);
    } while (Ready < 0 && errno == EINTR);
    if (Ready < 0) RaiseSocketError(errno, u"connect");
    if (Ready == 0) RaiseSocketError(ETIMEDOUT, u"connect");
    // A refused connection also makes the socket writable, so readiness alone proves nothing.
    // SO_ERROR holds the real outcome, and 0 means connected.
    int Pending = 0;
    socklen_t Length = sizeof(Pending);
    if (getsockopt(Handle, SOL_SOCKET, SO_ERROR, &Pending, &Length) < 0) RaiseSocketError(errno, u"getsockopt");
    if (Pending != 0) RaiseSocketError(Pending, u"connect");
  }
  // The transfer methods count on a blocking socket: ReceiveStream has to wait for data instead of
  // failing with EAGAIN. The connected state is set before the event, so that a seConnect handler
  // can already use the socket.
  SetBlocking(Handle, true, u"fcntl");
  SetConnected(true);
  DoSocketEvent(seConnect);
}

void TKVRSocketWrapper::Listen(std::u16string_view Name, std::u16string_view Address, std::u16string_view Service,
                               int32_t Port, bool NoDelay) {
  const TKVRCriticalSectionLock Guard(FSocketSection);
  if (Connected()) throw EKVRSocketException(SKVRSocketCannotListen);
  try {
    Prepare(Name, Address, Service, Port, true);
    const int Handle = SocketHandle();
    // A restarted server must get its port back while old connections linger in TIME_WAIT.
    const int On = 1;
    // The result is not checked because bind, which follows, reports an address that cannot be
    // used.
    setsockopt(Handle, SOL_SOCKET, SO_REUSEADDR, &On, sizeof(On));
    const sockaddr_in Addr = MakeAddr(FAddrAddress, FAddrPort);
    if (::bind(Handle, reinterpret_cast<const sockaddr*>(&Addr), sizeof(Addr)) < 0) RaiseSocketError(errno, u"bind");
    SetBlocking(Handle, true, u"fcntl");
    if (NoDelay) SetNoDelay();
    DoSocketEvent(seListen);
    // A backlog of 0 or less is raised to 1.
    if (::listen(Handle, std::max(FListenBacklog, 1)) < 0) RaiseSocketError(errno, u"listen");
    SetConnected(true);
  } catch (...) {
    CloseHandle();
    throw;
  }
}

// The event comes before the close so that its handlers can still query the open socket. A call
// without a handle returns early, which keeps seDisconnect to one per opened handle; the server's
// connection count depends on that.
void TKVRSocketWrapper::Disconnect() {
  const TKVRCriticalSectionLock Guard(FSocketSection);
  if (SocketHandle() < 0) return;
  DoSocketEvent(seDisconnect);
  CloseHandle();
}

// Takes no FSocketSection: the server's Disconnect holds that section while it waits for the
// accept thread, so locking here would block both for good. Returns -1 when there is no socket or
// the accept fails, as it does once Shutdown has woken it.
int TKVRSocketWrapper::Accept() {
  const int Handle = SocketHandle();
  if (Handle < 0) return -1;
  int Accepted;
  do {
    Accepted = ::accept4(Handle, nullptr, nullptr, SOCK_CLOEXEC);
  } while (Accepted < 0 && errno == EINTR);
  return Accepted;
}

void TKVRSocketWrapper::DoSocketEvent(TKVRSocketEvent SocketEvent) {
  if (FOnSocketEvent) FOnSocketEvent(this, this, SocketEvent);
}

void TKVRSocketWrapper::DoErrorEvent(TKVRSocketError Error, int32_t& ErrorCode) {
  if (FOnErrorEvent) FOnErrorEvent(this, this, Error, ErrorCode);
}

// False means that the time ran out or that there is no socket; a negative Timeout waits without
// limit. FSocketSection is not taken, so other threads can use the socket during the wait.
bool TKVRSocketWrapper::WaitForData(int32_t Timeout) {
  const int Handle = SocketHandle();
  if (Handle < 0) return false;
  pollfd Poll{Handle, POLLIN, 0};
  int Ready;
  do {
    Ready = ::poll(&Poll, 1, Timeout < 0 ? -1 : Timeout);
  } while (Ready < 0 && errno == EINTR);
  if (Ready < 0) RaiseSocketError(errno, u"poll");
  // A hang-up or an error counts as readable: the read that follows reports it.
  return Ready > 0;
}

// The error handler can suppress the exception by setting its code to 0, but the connection is
// closed either way. For ECONNRESET with a handler that writes 0, the transfer simply returns 0;
// with any other value the original Code is raised, not the handler's.
void TKVRSocketWrapper::TransferFailed(TKVRSocketError Error, int32_t Code, std::u16string_view Api) {
  FLastErrorCode = Code;
  int32_t Reported = Code;
  DoErrorEvent(Error, Reported);
  Disconnect();
  if (Reported != 0) RaiseSocketError(Code, Api);
}

// Makes one send and may write less than asked, so the caller has to go on until its data is gone.
// With Count 1000, 600 bytes available and 400 taken by the system, it returns 400, moves the
// position by 400 and leaves 200 to send. A result of 0 means nothing to send, no connection or a
// suppressed error.
int32_t TKVRSocketWrapper::SendStream(TKVRMemoryStream& Stream, int32_t Count) {
  const TKVRCriticalSectionLock Guard(FSocketSection);
  if (!Connected() || Count <= 0) return 0;
  Count = std::min(Count, Stream.Available());
  if (Count <= 0) return 0;
  ssize_t Sent;
  do {
    // MSG_NOSIGNAL: a peer that went away is an error of this call, not a signal to the process.
    Sent = ::send(SocketHandle(), Stream.Memory() + Stream.Position(), static_cast<size_t>(Count), MSG_NOSIGNAL);
  } while (Sent < 0 && errno == EINTR);
  if (Sent < 0) {
    TransferFailed(eeSend, errno, u"send");
    return 0;
  }
  Stream.SetPosition(Stream.Position() + static_cast<int32_t>(Sent));
  return static_cast<int32_t>(Sent);
}

// Waits until some data arrives, which can be less than Count. A result of 0 means that the peer
// closed its side, that there is no connection, that Count was not positive or that an error was
// suppressed.
int32_t TKVRSocketWrapper::ReceiveStream(TKVRMemoryStream& Stream, int32_t Count) { return Receive(Stream, Count, 0); }

// Takes only what has already arrived and never waits for more; -1 means nothing yet, as distinct
// from the 0 of an ended connection.
int32_t TKVRSocketWrapper::ReceiveArrived(TKVRMemoryStream& Stream, int32_t Count) {
  return Receive(Stream, Count, MSG_DONTWAIT);
}

// Receives straight into the stream's memory: room is reserved for Count bytes after the current
// position, then only what came is committed. For Count 8192 and 1460 bytes received, 1460 are
// committed and returned.
int32_t TKVRSocketWrapper::Receive(TKVRMemoryStream& Stream, int32_t Count, int Flags) {
  const TKVRCriticalSectionLock Guard(FSocketSection);
  if (!Connected() || Count <= 0) return 0;
  uint8_t* Room = ReserveStreamRoom(Stream, Count, Stream.Position() + Count);
  ssize_t Received;
  do {
    Received = ::recv(SocketHandle(), Room, static_cast<size_t>(Count), Flags);
  } while (Received < 0 && errno == EINTR);
  if (Received < 0) {
    // No data on a non-blocking read is an ordinary state and must not reach TransferFailed, which
    // would close the connection.
    if ((Flags & MSG_DONTWAIT) != 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return -1;
    TransferFailed(eeReceive, errno, u"recv");
    return 0;
  }
  CommitStreamBytes(Stream, static_cast<int32_t>(Received));
  return static_cast<int32_t>(Received);
}

// Local queries answer with an empty text or -1 on failure, whereas the remote ones raise when the
// peer of an open socket cannot be determined.
std::u16string TKVRSocketWrapper::LocalAddress() {
  const TKVRCriticalSectionLock Guard(FSocketSection);
  if (SocketHandle() < 0) return u"";
  sockaddr_in Addr{};
  socklen_t Length = sizeof(Addr);
  if (getsockname(SocketHandle(), reinterpret_cast<sockaddr*>(&Addr), &Length) < 0) return u"";
  return AddressText(Addr);
}

std::u16string TKVRSocketWrapper::LocalHost() {
  const TKVRCriticalSectionLock Guard(FSocketSection);
  if (SocketHandle() < 0) return u"";
  char Name[256] = {};
  // The last byte of the zeroed buffer is held back, so the text stays terminated even if a long
  // host name is cut.
  if (gethostname(Name, sizeof(Name) - 1) < 0) return u"";
  return Utf8ToUtf16(Name);
}

int32_t TKVRSocketWrapper::LocalPort() {
  const TKVRCriticalSectionLock Guard(FSocketSection);
  if (SocketHandle() < 0) return -1;
  sockaddr_in Addr{};
  socklen_t Length = sizeof(Addr);
  if (getsockname(SocketHandle(), reinterpret_cast<sockaddr*>(&Addr), &Length) < 0) return -1;
  return ntohs(Addr.sin_port);
}

std::u16string TKVRSocketWrapper::RemoteAddress() {
  const TKVRCriticalSectionLock Guard(FSocketSection);
  if (SocketHandle() < 0) return u"";
  sockaddr_in Addr{};
  socklen_t Length = sizeof(Addr);
  if (getpeername(SocketHandle(), reinterpret_cast<sockaddr*>(&Addr), &Length) < 0)
    RaiseSocketError(errno, u"getpeername");
  return AddressText(Addr);
}

std::u16string TKVRSocketWrapper::RemoteHost() {
  const TKVRCriticalSectionLock Guard(FSocketSection);
  if (SocketHandle() < 0) return u"";
  sockaddr_in Addr{};
  socklen_t Length = sizeof(Addr);
  if (getpeername(SocketHandle(), reinterpret_cast<sockaddr*>(&Addr), &Length) < 0)
    RaiseSocketError(errno, u"getpeername");
  char Host[NI_MAXHOST] = {};
  // NI_NAMEREQD makes the lookup fail when the address has no name, giving an empty text instead
  // of the address in digits.
  if (getnameinfo(reinterpret_cast<sockaddr*>(&Addr), Length, Host, sizeof(Host), nullptr, 0, NI_NAMEREQD) != 0)
    return u"";
  return Utf8ToUtf16(Host);
}

int32_t TKVRSocketWrapper::RemotePort() {
  const TKVRCriticalSectionLock Guard(FSocketSection);
  if (!Connected() || SocketHandle() < 0) return 0;
  sockaddr_in Addr{};
  socklen_t Length = sizeof(Addr);
  if (getpeername(SocketHandle(), reinterpret_cast<sockaddr*>(&Addr), &Length) < 0)
    RaiseSocketError(errno, u"getpeername");
  return ntohs(Addr.sin_port);
}

// ---- threads ----

TKVRServerAcceptThread::TKVRServerAcceptThread(TKVRServerSocketWrapper& ServerSocketWrapper)
    : TKVRThread(tpLower), FServerSocketWrapper(ServerSocketWrapper) {}

// Terminate sets the flag but does not wake a blocked accept, so the server's Disconnect shuts the
// listening socket down before this destructor runs.
TKVRServerAcceptThread::~TKVRServerAcceptThread() {
  Terminate();
  WaitFor();
}

void TKVRServerAcceptThread::Execute() {
  while (!Terminated()) {
    if (FServerSocketWrapper.Accept() < 0 && !Terminated()) {
      // A failing accept (out of descriptors, say) must not spin.
      Environment().Sleep(10);
    }
  }
}

TKVRServerClientThread::TKVRServerClientThread(TKVRServerSocketWrapper& ASocketWrapper)
    : TKVRThread(tpLower), FServerSocketWrapper(ASocketWrapper) {}

// In a destructor the virtual Terminate resolves to this class's version, and the members of a
// derived class are already gone. A derived class whose ServeConnection uses its own members
// therefore has to stop the thread in its own destructor.
TKVRServerClientThread::~TKVRServerClientThread() {
  Terminate();
  WaitFor();
}

// The flag has to be set first: the shutdown wakes a blocked transfer and the signal wakes the
// idle wait in Execute, and both then have to find the thread terminated, or it would go back to
// waiting.
void TKVRServerClientThread::Terminate() {
  TKVRThread::Terminate();
  if (FClientSocketWrapper) FClientSocketWrapper->Shutdown();
  FEvent.Signal();
}

// Called before the thread is started or signalled, so the thread finds its connection when it
// wakes. On a reused thread the assignment destroys the closed wrapper of the previous connection.
// The events are bound to this thread, which is how a disconnect gets back to the server's count.
void TKVRServerClientThread::TakeConnection(std::unique_ptr<TKVRServerClientSocketWrapper> Value) {
  FClientSocketWrapper = std::move(Value);
  FClientSocketWrapper->SetOnSocketEvent(
      [this](TKVRBaseObject*, TKVRSocketWrapper* Wrapper, TKVRSocketEvent Event) { DoSocketEvent(Wrapper, Event); });
  FClientSocketWrapper->SetOnErrorEvent(
      [this](TKVRBaseObject*, TKVRSocketWrapper* Wrapper, TKVRSocketError Error, int32_t& Code) {
        DoErrorEvent(Wrapper, Error, Code);
      });
}

void TKVRServerClientThread::DoSocketEvent(TKVRSocketWrapper* SocketWrapper, TKVRSocketEvent SocketEvent) {
  if (SocketEvent == seDisconnect) {
    // Balances the increment in the server's Accept.
    FServerSocketWrapper.FNumConnections.fetch_sub(1);
    FServerSocketWrapper.DoClientDisconnect(SocketWrapper);
  }
}

// ErrorCode goes on by reference, so a 0 written by the server's handler gets back to
// TransferFailed and suppresses the exception.
void TKVRServerClientThread::DoErrorEvent(TKVRSocketWrapper* SocketWrapper, TKVRSocketError Error, int32_t& ErrorCode) {
  FServerSocketWrapper.DoClientError(SocketWrapper, Error, ErrorCode);
}

// Serves one connection after another, sleeping on FEvent in between. The loop ends when the
// thread is terminated or when ReleaseThread finds no room for it among the idle threads.
void TKVRServerClientThread::Execute() {
  FServerSocketWrapper.DoThreadStart(this);
  bool Ending = false;
  while (!Ending && !Terminated()) {
    FEvent.WaitFor(KVRInfiniteWait);
    // Woken idle only to end; a registered thread always gives its connection back, also when it was
    // terminated before it could serve it.
    if (!FRegistered.load()) continue;
    if (!Terminated()) {
      try {
        ServeConnection();
      } catch (...) {
        // A connection's failure ends that connection only.
      }
    }
    Ending = GiveBackConnection();
  }
  FServerSocketWrapper.DoThreadEnd(this);
  // Has to be the last use of the server wrapper: once the count of ending threads reaches 0,
  // Disconnect may return and the wrapper may be destroyed.
  if (Ending) FServerSocketWrapper.ThreadEnded();
}

// Exceptions from closing, including those of disconnect handlers, are dropped so that the thread
// is released in every case. Returns true when the thread is to end.
bool TKVRServerClientThread::GiveBackConnection() {
  try {
    if (FClientSocketWrapper) FClientSocketWrapper->Close();
  } catch (...) {
  }
  return FServerSocketWrapper.ReleaseThread(this);
}

void TKVRServerClientThread::DoTerminate() {
  // Execute gives the connection back before it returns, so a thread still registered here was ended
  // by Disconnect before it ran: without this its connection stayed open and the thread was in no list.
  // While disconnecting, the thread goes onto the idle stack, which Disconnect frees.
  if (FRegistered.load() && FServerSocketWrapper.Disconnecting()) GiveBackConnection();
  TKVRThread::DoTerminate();
}

// ---- TKVRServerSocketWrapper ----

TKVRServerSocketWrapper::TKVRServerSocketWrapper() = default;

// The base destructor only closes the handle, so the threads have to be ended here, while the
// lists they use still exist. The qualified name shows that no override is reached from a
// destructor.
TKVRServerSocketWrapper::~TKVRServerSocketWrapper() { TKVRServerSocketWrapper::Disconnect(); }

// The base method enters FSocketSection a second time, so the section has to be re-entrant. If it
// throws, nothing of the thread state has changed.
void TKVRServerSocketWrapper::Listen(std::u16string_view Name, std::u16string_view Address,
                                     std::u16string_view Service, int32_t Port, bool NoDelay) {
  const TKVRCriticalSectionLock Guard(FSocketSection);
  TKVRSocketWrapper::Listen(Name, Address, Service, Port, NoDelay);
  FDisconnecting.store(false);
  // Sized for at least 16 threads: a maximum of 4 gives 16 and a maximum of 100 gives 100. The
  // table has to exist, and the disconnecting flag be cleared, before the accept thread starts,
  // since accepted connections are registered in it at once.
  FThreads = std::make_unique<TKVRHandleObjects>(std::max(FMaxNumThreads, 16), false);
  FNumThreads = 0;
  FDataServerAcceptThread = std::make_unique<TKVRServerAcceptThread>(*this);
  FDataServerAcceptThread->Start();
}

// Ends the accept thread first, so that no new connection can be registered, then the busy
// threads, the idle ones and finally those that are ending by themselves. It waits for these
// threads and so must not be called from one of them.
void TKVRServerSocketWrapper::Disconnect() {
  const TKVRCriticalSectionLock Guard(FSocketSection);
  // Set before the busy threads are collected: a thread still in the table will then see the flag
  // in ReleaseThread and go onto the idle stack instead of freeing itself, which keeps the
  // collected pointers valid.
  FDisconnecting.store(true);
  if (FDataServerAcceptThread) {
    FDataServerAcceptThread->Terminate();
    // Shutting the listening socket down wakes the blocked accept; it is closed once the thread is gone.
    Shutdown();
    FDataServerAcceptThread->WaitFor();
    FDataServerAcceptThread.reset();
  }
  TKVRSocketWrapper::Disconnect();
  std::vector<TKVRServerClientThread*> Busy;
  if (FThreads) {
    // The threads are copied out so that the lock is free while they are waited for; each needs it
    // for writing in ReleaseThread, and holding it here would deadlock.
    FThreadsLock.BeginRead();
    int32_t Handle = 0;
    TKVRHandleObject* Object = nullptr;
    while (FThreads->NextObject(Handle, Object)) Busy.push_back(static_cast<TKVRServerClientThread*>(Object));
    FThreadsLock.EndRead();
  }
  // Each busy thread ends its connection and puts itself on the idle stack before it ends.
  for (TKVRServerClientThread* Thread : Busy) {
    Thread->Terminate();
    Thread->WaitFor();
  }
  FThreadsLock.BeginWrite();
  FThreads.reset();
  FNumThreads = 0;
  FThreadsLock.EndWrite();
  FThreadStack.Clear();
  // Threads that found the idle stack full are in neither list but still use this wrapper until
  // they call ThreadEnded.
  std::unique_lock<std::mutex> Lock(FEndingMutex);
  FEndingChanged.wait(Lock, [this] { return FEndingThreads == 0; });
}

int32_t TKVRServerSocketWrapper::ActiveThreads() {
  FThreadsLock.BeginRead();
  const int32_t Result = FNumThreads;
  FThreadsLock.EndRead();
  return Result;
}

int TKVRServerSocketWrapper::Accept() {
  if (FDisconnecting.load()) return -1;
  const int Socket = TKVRSocketWrapper::Accept();
  if (Socket < 0) return -1;
  std::unique_ptr<TKVRServerClientSocketWrapper> Wrapper;
  try {
    Wrapper = GetSocketWrapper(Socket);
  } catch (...) {
    ::close(Socket);
    return -1;
  }
  TKVRServerClientSocketWrapper* Connection = Wrapper.get();
  try {
    DoSocketEvent(seAccept);
    FNumConnections.fetch_add(1);
    // Runs on the accept thread before any client thread has the connection, so the handler has it
    // to itself, and further connections wait until it returns.
    DoClientConnect(Connection);
    GetThread(std::move(Wrapper));
  } catch (...) {
    // No thread took it: the connection ends here.
    if (Wrapper) {
      Wrapper->CloseHandle();
      FNumConnections.fetch_sub(1);
      DoClientDisconnect(Wrapper.get());
    }
    return -1;
  }
  return Socket;
}

// A handler may supply its own wrapper for the socket; without one, or when it leaves Result
// empty, the standard wrapper is used.
std::unique_ptr<TKVRServerClientSocketWrapper> TKVRServerSocketWrapper::GetSocketWrapper(int Socket) {
  std::unique_ptr<TKVRServerClientSocketWrapper> Result;
  if (FOnGetSocketWrapper) FOnGetSocketWrapper(this, Socket, Result);
  if (!Result) Result = std::make_unique<TKVRServerClientSocketWrapper>(Socket, this);
  if (NoDelaySet()) {
    try {
      Result->SetNoDelay();
    } catch (const EKVRSocketException&) {
      // Only a matter of latency; the connection works without it.
    }
  }
  return Result;
}

// The thread must be returned not yet started, because GetThread starts it after giving it its
// connection.
std::unique_ptr<TKVRServerClientThread> TKVRServerSocketWrapper::CreateThread() {
  std::unique_ptr<TKVRServerClientThread> Result;
  if (FOnGetThread) FOnGetThread(this, Result);
  if (!Result) Result = std::make_unique<TKVRServerClientThread>(*this);
  return Result;
}

// Prefers an idle thread and makes a new one only when the stack is empty. If registering fails, a
// reused thread goes back onto the stack and a new one is destroyed with its pointer.
void TKVRServerSocketWrapper::GetThread(std::unique_ptr<TKVRServerClientSocketWrapper> Wrapper) {
  std::unique_ptr<TKVRServerClientThread> Thread(static_cast<TKVRServerClientThread*>(FThreadStack.Pop()));
  const bool Fresh = !Thread;
  if (Fresh) Thread = CreateThread();
  FThreadsLock.BeginWrite();
  try {
    FThreads->AddObject(Thread.get(), false);
  } catch (...) {
    FThreadsLock.EndWrite();
    if (!Fresh) FThreadStack.Push(Thread.release());
    throw;
  }
  ++FNumThreads;
  Thread->FRegistered.store(true);
  FThreadsLock.EndWrite();
  // The busy table owns a registered thread from here; the thread itself moves it on when done.
  TKVRServerClientThread* Registered = Thread.release();
  // Handing over the connection has to come before Start and Signal, which let the thread run. A
  // new thread needs the signal too, since Execute begins by waiting on the event.
  Registered->TakeConnection(std::move(Wrapper));
  if (Fresh) Registered->Start();
  Registered->FEvent.Signal();
}

// Takes the thread out of the busy table and decides its future; true means that it has to end.
// With a cache size of 10, a thread that finds 9 idle ones is kept and one that finds 10 ends, but
// during a disconnect each is kept so that Disconnect can free it. The write lock covers the whole
// move, so Disconnect never sees a thread halfway.
bool TKVRServerSocketWrapper::ReleaseThread(TKVRServerClientThread* Thread) {
  FThreadsLock.BeginWrite();
  if (FThreads && FThreads->RemoveObject(Thread, false)) --FNumThreads;
  Thread->FRegistered.store(false);
  bool Ends = false;
  if (FDisconnecting.load() || FThreadStack.Count() < FThreadCacheSize.load()) {
    FThreadStack.Push(Thread);
  } else {
    {
      std::lock_guard<std::mutex> Lock(FEndingMutex);
      // Counted before the table lock is released, so that Disconnect, which takes that lock
      // before it waits, cannot miss this thread.
      ++FEndingThreads;
    }
    // No list owns the thread any more, so it has to free itself when it finishes. The base
    // Terminate is enough because the thread is running this code itself and has no wait to be
    // woken from.
    Thread->SetFreeOnTerminate(true);
    Thread->TKVRThread::Terminate();
    Ends = true;
  }
  FThreadsLock.EndWrite();
  return Ends;
}

// Notifies with the mutex held: the waiting Disconnect cannot go on, and the wrapper with its
// condition variable cannot be destroyed, until the notification is done.
void TKVRServerSocketWrapper::ThreadEnded() {
  std::lock_guard<std::mutex> Lock(FEndingMutex);
  --FEndingThreads;
  FEndingChanged.notify_all();
}

void TKVRServerSocketWrapper::DoThreadStart(TKVRThread* Thread) {
  if (FOnThreadStart) FOnThreadStart(this, Thread);
}

void TKVRServerSocketWrapper::DoThreadEnd(TKVRThread* Thread) {
  if (FOnThreadEnd) FOnThreadEnd(this, Thread);
}

void TKVRServerSocketWrapper::DoClientConnect(TKVRSocketWrapper* Socket) {
  if (FOnClientConnect) FOnClientConnect(this, Socket);
}

void TKVRServerSocketWrapper::DoClientDisconnect(TKVRSocketWrapper* Socket) {
  if (FOnClientDisconnect) FOnClientDisconnect(this, Socket);
}

void TKVRServerSocketWrapper::DoClientError(TKVRSocketWrapper* Socket, TKVRSocketError Error, int32_t& ErrorCode) {
  if (FOnClientError) FOnClientError(this, Socket, Error, ErrorCode);
}

// ---- components ----

void TKVRCustomSocket::CheckClosed(bool Changes) {
  // Assigning the present value again is allowed while open; only a real change is refused, since
  // it would not affect the socket already in use.
  if (Changes && FOpened) throw EKVRSocketException(SKVRSocketIsOpen);
}

void TKVRCustomSocket::SetPort(int32_t Value) {
  CheckClosed(Value != FPort);
  FPort = Value;
}

void TKVRCustomSocket::SetAddress(std::u16string_view Value) {
  CheckClosed(Value != FAddress);
  FAddress = Value;
}

void TKVRCustomSocket::SetHost(std::u16string_view Value) {
  CheckClosed(Value != FHost);
  FHost = Value;
}

void TKVRCustomSocket::SetService(std::u16string_view Value) {
  CheckClosed(Value != FService);
  FService = Value;
}

void TKVRCustomSocket::SetConnectTimeout(int32_t Value) {
  CheckClosed(Value != FConnectTimeout);
  FConnectTimeout = Value;
}

void TKVRCustomSocket::Open(bool NoDelay) {
  FNoDelay = NoDelay;
  SetOpened(true);
}

void TKVRCustomSocket::Close() { SetOpened(false); }

void TKVRCustomSocket::SetOpened(bool Value) {
  if (Value == FOpened) return;
  ApplyOpened(Value);
  FOpened = Value;
}

// The handlers capture this component, so its destructor has to detach them before the wrapper
// goes.
void TKVRCustomSocket::RouteEvents(TKVRSocketWrapper& Wrapper) {
  Wrapper.SetOnSocketEvent(
      [this](TKVRBaseObject*, TKVRSocketWrapper* Socket, TKVRSocketEvent Event) { SocketEventHandler(Socket, Event); });
  Wrapper.SetOnErrorEvent([this](TKVRBaseObject*, TKVRSocketWrapper* Socket, TKVRSocketError Error, int32_t& Code) {
    ErrorEventHandler(Socket, Error, Code);
  });
}

void TKVRCustomSocket::SocketEventHandler(TKVRSocketWrapper* SocketWrapper, TKVRSocketEvent SocketEvent) {
  switch (SocketEvent) {
    case seConnecting:
      if (FOnConnecting) FOnConnecting(this, SocketWrapper);
      break;
    case seConnect:
      FOpened = true;
      if (FOnConnect) FOnConnect(this, SocketWrapper);
      break;
    case seDisconnect:
      // Also reached when a failed transfer closes the connection, so the open state falls without
      // a call to Close.
      FOpened = false;
      if (FOnDisconnect) FOnDisconnect(this, SocketWrapper);
      break;
    case seListen:
      FOpened = true;
      if (FOnListen) FOnListen(this, SocketWrapper);
      break;
    case seAccept:
      if (FOnAccept) FOnAccept(this, SocketWrapper);
      break;
  }
}

void TKVRCustomSocket::ErrorEventHandler(TKVRSocketWrapper* SocketWrapper, TKVRSocketError Error, int32_t& ErrorCode) {
  if (FOnError) FOnError(this, SocketWrapper, Error, ErrorCode);
}

TKVRClientSocket::TKVRClientSocket() : FSocketWrapper(std::make_unique<TKVRClientSocketWrapper>()) {
  RouteEvents(*FSocketWrapper);
}

TKVRClientSocket::~TKVRClientSocket() {
  // The wrapper's events must not reach this half-destroyed component.
  FSocketWrapper->SetOnSocketEvent(nullptr);
  FSocketWrapper->SetOnErrorEvent(nullptr);
}

void TKVRClientSocket::ApplyOpened(bool Value) {
  if (Value)
    FSocketWrapper->Open(Host(), Address(), Service(), Port(), ConnectTimeout(), NoDelay());
  else
    FSocketWrapper->Close();
}

TKVRServerSocket::TKVRServerSocket() : FSocketWrapper(std::make_unique<TKVRServerSocketWrapper>()) {
  // Up to ten idle threads are kept for the next connections.
  FSocketWrapper->SetThreadCacheSize(10);
  RouteEvents(*FSocketWrapper);
}

TKVRServerSocket::~TKVRServerSocket() {
  // Detached before closing, so that the shutdown of the listening socket does not call back into
  // a component that is being destroyed.
  FSocketWrapper->SetOnSocketEvent(nullptr);
  FSocketWrapper->SetOnErrorEvent(nullptr);
  FSocketWrapper->Close();
}

// The number is read when Listen builds the thread table, which is why it can change only while
// the socket is closed.
void TKVRServerSocket::SetMaxNumThreads(int32_t Value) {
  CheckClosed(Value != FSocketWrapper->MaxNumThreads());
  FSocketWrapper->SetMaxNumThreads(Value);
}

void TKVRServerSocket::ApplyOpened(bool Value) {
  if (Value)
    FSocketWrapper->Listen(Host(), Address(), Service(), Port(), NoDelay());
  else
    FSocketWrapper->Close();
}

}  // namespace kvr
