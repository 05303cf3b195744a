// A worker program (or the database server) run as a child process of the test: its standard output comes back through a
// pipe, line by line; its standard error is the test's. A worker still running when its object goes
// (a failed assertion, say) is killed and reaped, and a worker dies with the test process too.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/base/kvr_test_process.h"

namespace kvr::test {

#ifdef KVR_PROCESS_WORKER
// The worker program beside the test program, or the one the build names.
inline std::string WorkerProgram() { return KVR_PROCESS_WORKER; }
#endif

class TWorkerProcess {
 public:
  using TClock = std::chrono::steady_clock;

#ifdef KVR_PROCESS_WORKER
  explicit TWorkerProcess(const std::vector<std::string>& Arguments) : TWorkerProcess(WorkerProgram(), Arguments) {}
#endif
  // Another program, such as the database server, run the same way.
  TWorkerProcess(const std::string& Program, const std::vector<std::string>& Arguments) {
    std::vector<std::string> Texts = {Program};
    Texts.insert(Texts.end(), Arguments.begin(), Arguments.end());
    std::vector<char*> Argv;
    for (std::string& Text : Texts) Argv.push_back(Text.data());
    Argv.push_back(nullptr);
    int Out[2];
    if (pipe2(Out, O_CLOEXEC) != 0) std::abort();
    const pid_t Parent = getpid();
    FPid = fork();
    if (FPid < 0) std::abort();
    if (FPid == 0) {
      // Only calls that are safe between fork and exec from here on.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != Parent) _exit(126);
      if (dup2(Out[1], STDOUT_FILENO) < 0) _exit(126);
      execv(Argv[0], Argv.data());
      _exit(127);
    }
    close(Out[1]);
    FOut = Out[0];
  }
  ~TWorkerProcess() {
    if (FPid > 0 && !FReaped) Kill();
    if (FOut >= 0) close(FOut);
  }
  TWorkerProcess(const TWorkerProcess&) = delete;
  TWorkerProcess& operator=(const TWorkerProcess&) = delete;

  // The next line of the worker's output without its end; nothing at the end of the output or when
  // Deadline passes first (TimedOut tells which).
  std::optional<std::string> ReadLine(TClock::time_point Deadline) {
    for (;;) {
      const size_t End = FPending.find('\n');
      if (End != std::string::npos) {
        std::string Line = FPending.substr(0, End);
        FPending.erase(0, End + 1);
        return Line;
      }
      if (FEnded) return std::nullopt;
      const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now()).count();
      if (Left <= 0) {
        FTimedOut = true;
        return std::nullopt;
      }
      pollfd Poll{FOut, POLLIN, 0};
      const int Ready = poll(&Poll, 1, static_cast<int>(std::min<int64_t>(Left, 1000)));
      if (Ready < 0 && errno != EINTR) std::abort();
      if (Ready <= 0) continue;
      char Buffer[4096];
      const ssize_t Count = read(FOut, Buffer, sizeof Buffer);
      if (Count < 0 && errno == EINTR) continue;
      if (Count <= 0) {
        FEnded = true;
        continue;
      }
      FPending.append(Buffer, static_cast<size_t>(Count));
    }
  }
  bool TimedOut() const { return FTimedOut; }
  pid_t Pid() const { return FPid; }

  // Kills the worker at once (SIGKILL) and reaps it; what it wrote before stays readable.
  void Kill() {
    if (FReaped) return;
    kill(FPid, SIGKILL);
    Reap();
  }
  // Sends Signal (SIGTERM, say) without waiting.
  void Signal(int Number) {
    if (!FReaped) kill(FPid, Number);
  }
  // Waits for the worker to end: its exit code, or -1 when it did not exit by itself.
  int Wait() {
    Reap();
    return WIFEXITED(FStatus) ? WEXITSTATUS(FStatus) : -1;
  }

 private:
  void Reap() {
    if (FReaped) return;
    while (waitpid(FPid, &FStatus, 0) < 0)
      if (errno != EINTR) std::abort();
    FReaped = true;
  }

  pid_t FPid = -1;
  int FOut = -1;
  int FStatus = 0;
  bool FReaped = false;
  bool FEnded = false;
  bool FTimedOut = false;
  std::string FPending;
};

#ifdef KVR_QRASERVER
// The database server program over <Folder>/config (temporary files in <Folder>/tmp) on 127.0.0.1 at
// a free port, with Extra options. Killed with the test if it is still running then.
class TServerProcess {
 public:
  explicit TServerProcess(const std::string& Folder, const std::vector<std::string>& Extra = {})
      : FProcess(KVR_QRASERVER, Arguments(Folder, Extra)) {
    const std::string Prefix = "Listening on 127.0.0.1:";
    const std::optional<std::string> Line = FProcess.ReadLine(TWorkerProcess::TClock::now() + std::chrono::seconds(60));
    if (Line.has_value() && Line->starts_with(Prefix)) FPort = std::stoi(Line->substr(Prefix.size()));
  }
  // 0 when the server did not start.
  int32_t Port() const { return FPort; }
  std::string PortText() const { return std::to_string(FPort); }
  // SIGTERM, then the exit code (-1 when the program did not exit by itself).
  int Stop() {
    FProcess.Signal(SIGTERM);
    return FProcess.Wait();
  }
  void Kill() { FProcess.Kill(); }
  pid_t Pid() const { return FProcess.Pid(); }

 private:
  static std::vector<std::string> Arguments(const std::string& Folder, const std::vector<std::string>& Extra) {
    std::vector<std::string> Result = {"--config", Folder + "/config", "--temp", Folder + "/tmp", "--port", "0"};
    Result.insert(Result.end(), Extra.begin(), Extra.end());
    return Result;
  }
  TWorkerProcess FProcess;
  int32_t FPort = 0;
};
#endif

}  // namespace kvr::test
