// The database server program: reads its command line into a server engine, starts it, prints the
// address and port it listens on, and runs until SIGTERM or SIGINT, which stop the server. The
// signals are blocked before any engine thread starts and taken by the main thread alone.
#include <signal.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "apps/qraserver/qraserveroptions.h"
#include "engine/base/kvrerror.h"
#include "engine/remote/kvrserverengine.h"
#include "platform/rtl/rtlutf.h"

int main(int argc, char** argv) {
  using namespace kvr;
  std::vector<std::string> Args(argv + 1, argv + argc);
  TKVRServerOptions Options;
  std::string Error;
  if (!KVRParseServerOptions(Args, Options, Error)) {
    std::fprintf(stderr, "qraserver: %s\n%s", Error.c_str(), KVRServerUsage().c_str());
    return 2;
  }
  sigset_t Stops;
  sigemptyset(&Stops);
  sigaddset(&Stops, SIGTERM);
  sigaddset(&Stops, SIGINT);
  pthread_sigmask(SIG_BLOCK, &Stops, nullptr);
  try {
    TKVRServerEngineManager Engine;
    if (!KVRApplyServerOptions(Options, Engine, Error)) {
      std::fprintf(stderr, "qraserver: %s\n", Error.c_str());
      return 1;
    }
    Engine.Open();
    std::printf("Listening on %s:%d\n", Options.Address.empty() ? "*" : Options.Address.c_str(),
                Engine.ListeningPort());
    std::fflush(stdout);
    int Signal = 0;
    sigwait(&Stops, &Signal);
    Engine.Close();
  } catch (const EKVRException& E) {
    std::fprintf(stderr, "qraserver: %s\n", Utf16ToUtf8(E.ErrorMsg()).c_str());
    return 1;
  } catch (const std::exception& E) {
    std::fprintf(stderr, "qraserver: %s\n", E.what());
    return 1;
  }
  return 0;
}
