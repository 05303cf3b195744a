// The ztsys program run as its own process on the offscreen platform.
#include "apps/ztsys/ztsysdatabase.h"
#include "platform/rtl/rtlutf.h"
#include "tests/base/kvr_test_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

// Starts the real program as a child process with a scratch data folder and a scratch home, and
// follows it from outside through its log file. Once the log shows that the database is being
// created, the child gets SIGTERM and must exit by itself with status 0, leaving no configuration
// behind. Its console output is captured to explain a failure.
extern char** environ;

namespace kvr::test {
namespace {

// A file that does not exist yet reads as empty text, so the log can be polled before the program
// has created it.
std::string ZTSysFileText(const std::filesystem::path& aPath) {
  std::ifstream File(aPath);
  return std::string(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

// Waits (bounded) until Done answers true; answers whether it did.
template <class F>
bool ZTSysWaitFor(F Done, std::chrono::seconds aLimit) {
  const auto Until = std::chrono::steady_clock::now() + aLimit;
  // The condition is tested before the clock, so it is tried at least once.
  while (!Done()) {
    if (std::chrono::steady_clock::now() > Until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(ZTSysProgram, AnEndingSessionEndsTheProgramAtItsFirstPromptWithStatusZero) {
  TScratchFolder Folder;
  const std::filesystem::path Data = Folder.Path() + "/data";
  std::vector<std::string> Environment;
  for (char** E = environ; *E != nullptr; ++E) {
    const std::string Entry = *E;
    // Inherited values of the two variables are dropped, so the ones appended below are the only
    // ones the child sees.
    if (Entry.rfind("QT_QPA_PLATFORM=", 0) != 0 && Entry.rfind("XDG_CONFIG_HOME=", 0) != 0)
      Environment.push_back(Entry);
  }
  Environment.push_back("QT_QPA_PLATFORM=offscreen");
  Environment.push_back("XDG_CONFIG_HOME=" + Folder.Path() + "/home");
  std::vector<char*> Env;
  // These pointers refer into the strings of Environment, which must not change until the spawn is
  // done.
  for (std::string& Entry : Environment) Env.push_back(Entry.data());
  Env.push_back(nullptr);
  std::string Program = KVR_ZTSYS_PROGRAM, Option = "--data-folder", Where = Data.string();
  char* Arguments[] = {Program.data(), Option.data(), Where.data(), nullptr};
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  const std::string Output = Folder.Path() + "/output.txt";
  posix_spawn_file_actions_addopen(&Actions, 1, Output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Errors follow standard output into the same file, so descriptor 1 has to be opened first.
  posix_spawn_file_actions_adddup2(&Actions, 1, 2);
  pid_t Pid = 0;
  ASSERT_EQ(posix_spawn(&Pid, Program.c_str(), &Actions, nullptr, Arguments, Env.data()), 0);
  posix_spawn_file_actions_destroy(&Actions);

  // The first start traces what it does, then asks for the first administrator's password.
  const bool Asking = ZTSysWaitFor(
      [&] { return ZTSysFileText(Data / "ztsys.log").find("creating the ZTSys database") != std::string::npos; },
      std::chrono::seconds(60));
  // Sent even if the prompt was never reached; the assertions wait until the child has been
  // reaped, so a failure leaves no process running.
  kill(Pid, SIGTERM);
  int Status = 0;
  const bool Ended = ZTSysWaitFor([&] { return waitpid(Pid, &Status, WNOHANG) == Pid; }, std::chrono::seconds(30));
  if (!Ended) {
    kill(Pid, SIGKILL);
    waitpid(Pid, &Status, 0);
  }
  ASSERT_TRUE(Asking) << ZTSysFileText(Output);
  ASSERT_TRUE(Ended) << "ztsys did not end on SIGTERM\n" << ZTSysFileText(Output);
  // A child killed by the signal itself has no exit status, so a normal exit is checked first.
  ASSERT_TRUE(WIFEXITED(Status)) << ZTSysFileText(Output);
  EXPECT_EQ(WEXITSTATUS(Status), 0) << ZTSysFileText(Output);
  EXPECT_NE(ZTSysFileText(Data / "ztsys.log").find("Session ending"), std::string::npos);
  // Cancelled before anything was made: the next start begins afresh.
  EXPECT_FALSE(ZTSysConfigurationExists(Utf8ToUtf16(Data.string())));
}

}  // namespace
}  // namespace kvr::test
