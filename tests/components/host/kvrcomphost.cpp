// The database server of the server-event tests: the engine component run as etServer by a program of
// its own (one engine per process), the test program being its client.
//
//   kvrcomphost FOLDER PORT [trace] [nologin]
//     Serves the configuration in FOLDER on 127.0.0.1:PORT (0: any free port) and prints, one line
//     each, unbuffered:
//       "started <port>"        once it listens;
//       "failed <code> <text>"  when the start fails (exit 1), after "BeforeStop" and "AfterStop";
//       "event <type> process=<p> id=<n> connected=<0|1> encrypted=<0|1> address=<a> last=<0|1>
//        user=<u> object=<tag>" for every session event, <tag> the object the handler keeps for the
//        session (set at seOpen, "-" when none);
//       "login <user> <process>" for every log-in check; the password is never printed;
//       "trace <function name>|<result code>|<info>" for every trace: a request's (result -1) and
//        its reply's.
//     Log-ins as "Mallory" are refused (with nologin there is no log-in handler). Procedures: "Double" (Result := 2 * Value, Value changed to
//     99, a progress report of 50 whose answer comes back in Continued, a status and a log line),
//     "Fail" (raises), "Trace" (ServerTrace := On), "UpTime" (Seconds), "Disconnect" and "Remove"
//     (Done := the engine's answer for session ID), "RemoteSession" (Error := what connecting a
//     remote session here raises). SIGTERM stops the server and ends the program with 0.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "engine/components/kvrcomperror.h"
#include "engine/components/kvrcompsession.h"
#include "engine/components/kvrcompstartup.h"
#include "engine/remote/kvrserverengine.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {
namespace {

std::mutex GOutputLock;

void Report(const std::string& Text) {
  std::lock_guard<std::mutex> Guard(GOutputLock);
  const std::string Line = Text + "\n";
  size_t Done = 0;
  while (Done < Line.size()) {
    const ssize_t Written = write(STDOUT_FILENO, Line.data() + Done, Line.size() - Done);
    if (Written < 0 && errno == EINTR) continue;
    if (Written <= 0) std::_Exit(3);
    Done += static_cast<size_t>(Written);
  }
}

std::string U8(std::u16string_view Text) { return Utf16ToUtf8(Text); }

// What the session handler keeps for a session between its events.
class TSessionTag : public TObject {
 public:
  explicit TSessionTag(int Number) : Text("u" + std::to_string(Number)) {}
  std::string Text;
};

constexpr const char* EventNames[] = {"seOpen", "seConnect", "seLogin", "seLogout", "seDisconnect", "seClose"};

void Procedure(TKVRServerProcedure& Call) {
  TParams& Params = Call.Params();
  const std::u16string& Name = Call.Name();
  TKVREngine& Engine = *GlobalEngine();
  if (Name == u"Double") {
    TParam* Value = Params.ParamByName(u"Value");
    const int32_t Input = Value->AsInteger();
    Value->SetAsInteger(99);
    Params.ParamByName(u"Result")->SetAsInteger(2 * Input);
    bool Continue = true;
    Call.SendProgress(50, Continue);
    Params.ParamByName(u"Continued")->SetAsBoolean(Continue);
    Call.SendStatusMessage(u"half way");
    Call.SendLogMessage(u"doubled");
  } else if (Name == u"Fail") {
    throw Exception(u"The procedure failed on purpose");
  } else if (Name == u"Trace") {
    Engine.SetServerTrace(Params.ParamByName(u"On")->AsBoolean());
  } else if (Name == u"UpTime") {
    Params.ParamByName(u"Seconds")->SetAsLargeInt(Engine.GetServerUpTime());
  } else if (Name == u"Disconnect" || Name == u"Remove") {
    const int32_t ID = Params.ParamByName(u"ID")->AsInteger();
    Params.ParamByName(u"Done")->SetAsBoolean(Name == u"Disconnect" ? Engine.DisconnectServerSession(ID)
                                                                     : Engine.RemoveServerSession(ID));
  } else if (Name == u"RemoteSession") {
    std::u16string Error;
    TKVRSession Session(nullptr);
    Session.SetSessionName(u"Outgoing");
    Session.SetSessionType(TKVRSessionType::stRemote);
    try {
      Session.Open();
    } catch (const Exception& E) {
      Error = E.Message();
    }
    Params.ParamByName(u"Error")->SetAsWideString(Error);
  }
}

int Run(int argc, char** argv) {
  if (argc < 3) return 64;
  // Blocked before any thread starts, so that only the wait below takes it.
  sigset_t Term;
  sigemptyset(&Term);
  sigaddset(&Term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &Term, nullptr);
  KVRComponentsStartup();
  TKVREngine& Engine = *GlobalEngine();
  Engine.SetConfigPath(Utf8ToUtf16(std::string(argv[1]) + "/"));
  Engine.SetEngineType(etServer);
  Engine.SetServerAddress(u"127.0.0.1");
  Engine.SetServerPort(std::atoi(argv[2]));
  bool LoginHandler = true;
  for (int I = 3; I < argc; ++I) {
    const std::string Flag = argv[I];
    if (Flag == "trace") Engine.SetServerTrace(true);
    if (Flag == "nologin") LoginHandler = false;
  }
  Engine.SetBeforeStop([](TObject*) { Report("BeforeStop"); });
  Engine.SetAfterStop([](TObject*) { Report("AfterStop"); });
  std::atomic<int> Tags{0};
  Engine.SetOnServerSessionEvent([&Tags](TObject*, TKVRServerSessionEventType Type, const TKVRServerSession& Session,
                                         TObject*& UserObject) {
    if (Type == TKVRServerSessionEventType::seOpen && UserObject == nullptr) UserObject = new TSessionTag(++Tags);
    const auto* Tag = dynamic_cast<TSessionTag*>(UserObject);
    Report(std::string("event ") + EventNames[static_cast<int>(Type)] + " process=" + U8(Session.ProcessName) +
           " id=" + std::to_string(Session.ID) + " connected=" + (Session.Connected ? "1" : "0") +
           " encrypted=" + (Session.Encrypted ? "1" : "0") + " address=" + U8(Session.Address) +
           " last=" + (Session.LastConnected != 0 ? "1" : "0") + " user=" + U8(Session.UserName) +
           " object=" + (Tag != nullptr ? Tag->Text : "-"));
    if (Type == TKVRServerSessionEventType::seClose) {
      delete UserObject;
      UserObject = nullptr;
    }
  });
  if (LoginHandler)
    Engine.SetOnServerSessionLogin([](TObject*, const std::u16string& UserName, const std::u16string&,
                                    const std::u16string&, const std::u16string& ProcessName, int32_t, Currency,
                                    int32_t, bool& AllowLogin) {
    Report("login " + U8(UserName) + " " + U8(ProcessName));
    if (UserName == u"Mallory") AllowLogin = false;
  });
  Engine.SetOnServerProcedure([](TObject*, TKVRServerProcedure& Call) { Procedure(Call); });
  Engine.SetOnServerTrace([](TObject*, const TKVRServerTrace& Trace) {
    Report("trace " + U8(Trace.FunctionName) + "|" + std::to_string(Trace.ResultCode) + "|" + U8(Trace.Info));
  });
  try {
    Engine.Open();
  } catch (const EKVRError& E) {
    Report("failed " + std::to_string(E.ErrorCode()) + " " + U8(E.Message()));
    KVRComponentsShutdown();
    return 1;
  }
  Report("started " + std::to_string(static_cast<TKVRServerEngineManager&>(Engine.Handle()).ListeningPort()));
  int Signal = 0;
  sigwait(&Term, &Signal);
  Engine.Close();
  KVRComponentsShutdown();
  return 0;
}

}  // namespace
}  // namespace kvr

int main(int argc, char** argv) {
  try {
    return kvr::Run(argc, argv);
  } catch (const std::exception& E) {
    kvr::Report(std::string("error ") + E.what());
    return 2;
  }
}
