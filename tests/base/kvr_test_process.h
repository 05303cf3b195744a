// Test helpers for work that must cross a process boundary or touch the file system: a forked child
// that talks to its parent one byte at a time, a scratch folder removed after the test, and counts
// that longer runs take from the environment.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/rtl/rtlutf.h"

namespace kvr {

// A child process running Body. Both sides exchange single bytes: Send to the other side, Receive from
// it (0 once the other side has gone). The child ends with Body's result, or 99 when Body raised.
class TChildProcess {
 public:
  explicit TChildProcess(const std::function<int(TChildProcess&)>& Body) {
    int Down[2];
    int Up[2];
    if (pipe(Down) != 0 || pipe(Up) != 0) std::abort();
    FPid = fork();
    if (FPid < 0) std::abort();
    if (FPid == 0) {
      close(Down[1]);
      close(Up[0]);
      FIn = Down[0];
      FOut = Up[1];
      int Result = 99;
      try {
        Result = Body(*this);
      } catch (...) {
      }
      // No exit handlers: the parent's test framework and leak checks are not the child's to run.
      _exit(Result);
    }
    close(Down[0]);
    close(Up[1]);
    FIn = Up[0];
    FOut = Down[1];
  }
  ~TChildProcess() {
    if (FPid > 0 && !FWaited) Wait();
  }
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  void Send(char C) {
    if (write(FOut, &C, 1) != 1) {
      // The other side has gone; its Receive answers 0 anyway.
    }
  }
  char Receive() {
    char C = 0;
    return read(FIn, &C, 1) == 1 ? C : 0;
  }
  // Parent only: closes the pipes and answers the child's exit code (-1 when it did not exit).
  int Wait() {
    close(FOut);
    close(FIn);
    FWaited = true;
    int Status = 0;
    if (waitpid(FPid, &Status, 0) != FPid || !WIFEXITED(Status)) return -1;
    return WEXITSTATUS(Status);
  }

 private:
  pid_t FPid = -1;
  int FIn = -1;
  int FOut = -1;
  bool FWaited = false;
};

// A fresh folder under the system's temporary folder; removed with everything in it afterwards.
class TScratchFolder {
 public:
  TScratchFolder() {
    std::string Template = (std::filesystem::temp_directory_path() / "kvrtestXXXXXX").string();
    if (mkdtemp(Template.data()) == nullptr) std::abort();
    FPath = Template;
  }
  ~TScratchFolder() {
    std::error_code Ignored;
    std::filesystem::permissions(FPath, std::filesystem::perms::all, Ignored);
    std::filesystem::remove_all(FPath, Ignored);
  }
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;

  const std::string& Path() const { return FPath; }
  // The folder joined with Name, as the engine's names are given.
  std::u16string Name(const std::string& Name) const { return Utf8ToUtf16(FPath + "/" + Name); }

 private:
  std::string FPath;
};

}  // namespace kvr
