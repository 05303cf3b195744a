// What the engine component tells a program that runs the engine as a database server: plain records
// of the server's sessions and request traces, the server procedure a handler receives, and the four
// event types. The events run on the server's threads (the one serving the client as a rule), so
// several may run at once and handlers do their own locking; each call has its own records.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/data/dbparams.h"
#include "platform/rtl/rtlcurrency.h"
#include "platform/rtl/rtlpersistent.h"

namespace kvr {

class TKVRCommsTrace;
struct TKVRServerClientIdentity;
class TKVRServerEngineManagerProcedure;
class TKVRServerSessionManager;

// Scoped: the socket layer's events already use the names seConnect and seDisconnect.
enum class TKVRServerSessionEventType : uint8_t { seOpen, seConnect, seLogin, seLogout, seDisconnect, seClose };

// A server session as the host sees it. The server's own sessions (log and job) are Connected, not
// Encrypted, with no address and LastConnected 0.
struct TKVRServerSession {
  int32_t ID = 0;
  std::u16string Name;
  std::u16string Description;
  double Created = 0;
  double LastConnected = 0;
  bool Connected = false;
  bool Encrypted = false;
  std::u16string Address;
  std::u16string UserName;
  std::u16string ProcessName;
};

// One request the server served while tracing: who sent it, then the communication trace.
struct TKVRServerTrace {
  Currency SessionVersion;
  int32_t SessionBuild = 0;
  std::u16string SessionType;
  std::u16string SessionAddress;
  std::u16string SessionProcessName;
  std::u16string SessionName;
  std::u16string SessionDescription;
  int32_t SessionThreadID = 0;
  bool SessionEncrypted = false;
  double DateTime = 0;
  uint32_t ElapsedTime = 0;
  int32_t Compression = 0;
  int32_t FunctionCode = 0;
  std::u16string FunctionName;
  int32_t ResultCode = 0;
  uint32_t ResultElapsedTime = 0;
  int32_t Size = 0;
  std::u16string Info;
};

// One call of a server procedure, made for that call and freed after it. Params are the client's
// values; the handler's output, input-output and result parameters go back to the client.
class TKVRServerProcedure : public TObject {
 public:
  explicit TKVRServerProcedure(TKVRServerEngineManagerProcedure& Procedure);
  ~TKVRServerProcedure() override;

  const std::u16string& Name() const { return FName; }
  TParams& Params() { return *FParams; }
  TKVRServerEngineManagerProcedure& Handle() { return FProcedure; }
  // Waits for the client's answer; Continue comes back false when its handler stops, when the
  // connection is gone or when the reply fails.
  void SendProgress(int32_t PercentDone, bool& Continue);
  void SendStatusMessage(std::u16string_view StatusMessage);
  void SendLogMessage(std::u16string_view LogMessage);

 private:
  TKVRServerEngineManagerProcedure& FProcedure;
  std::u16string FName;
  std::unique_ptr<TParams> FParams;
};

using TKVRServerSessionEvent = std::function<void(TObject* Sender, TKVRServerSessionEventType EventType,
                                                  const TKVRServerSession& Session, TObject*& UserObject)>;
using TKVRServerSessionLoginEvent =
    std::function<void(TObject* Sender, const std::u16string& UserName, const std::u16string& UserPassword,
                       const std::u16string& Address, const std::u16string& ProcessName, int32_t ThreadID,
                       Currency ReleaseNumber, int32_t BuildNumber, bool& AllowLogin)>;
using TKVRServerProcedureEvent = std::function<void(TObject* Sender, TKVRServerProcedure& ServerProcedure)>;
using TKVRServerTraceEvent = std::function<void(TObject* Sender, const TKVRServerTrace& Trace)>;

// A server event's handler and the component it was assigned through. Assigned on any thread while
// server threads read it: a reader takes a reference to the handler under the lock and calls it
// outside, so a handler may be replaced while one of its calls runs.
template <class F>
class TKVRServerEventSlot {
 public:
  void Set(F Handler, TObject* Sender) {
    std::shared_ptr<const F> Shared = Handler ? std::make_shared<const F>(std::move(Handler)) : nullptr;
    std::lock_guard<std::mutex> Guard(FLock);
    FHandler = std::move(Shared);
    FSender = Sender;
  }
  bool Assigned() const {
    std::lock_guard<std::mutex> Guard(FLock);
    return FHandler != nullptr;
  }
  // The handler (nullptr when none) and its sender.
  std::pair<std::shared_ptr<const F>, TObject*> Get() const {
    std::lock_guard<std::mutex> Guard(FLock);
    return {FHandler, FSender};
  }

 private:
  mutable std::mutex FLock;
  std::shared_ptr<const F> FHandler;
  TObject* FSender = nullptr;
};

// The record of a server session; engine time stamps become date-times.
TKVRServerSession MakeServerSessionRecord(TKVRServerSessionManager& Session);
// The record of a trace.
TKVRServerTrace MakeServerTraceRecord(const TKVRServerClientIdentity& Client, const TKVRCommsTrace& Trace);

}  // namespace kvr
