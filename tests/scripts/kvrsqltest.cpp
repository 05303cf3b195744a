// Runs .sql scripts on one embedded database folder and checks each one's output against the
// expected-output file beside it (the script's name with .out for .sql). A developer's tool of the
// tests, not a program users get.
//
//   kvrsqltest --folder DIR [--keep] [--server PROGRAM] [--update | --print] SCRIPT.sql...
// --folder: the engine's configuration folder is DIR/config, databases created with a relative PATH
// live under it; DIR is emptied first unless --keep (a later process reopening what an earlier one
// left). The scripts run in order in one session. --server: the server program is started over
// DIR/config (temporary tables in DIR/tmp) on a free loopback port and the scripts run through a
// remote session; afterwards it is stopped with SIGTERM and must exit with status 0. --update rewrites each expected file with what the
// run gave; --print writes the output to standard output and compares nothing. Exit status 0 when
// every output matched, 1 when one differed (a diff of each is printed), 2 for a usage or start fault.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/rtl/rtlutf.h"
#include "tests/scripts/kvrsqlrun.h"

extern char** environ;

namespace {

int Usage() {
  std::cerr << "usage: kvrsqltest --folder DIR [--keep] [--server PROGRAM] [--update | --print] SCRIPT.sql...\n";
  return 2;
}

// The server program as a child process; its first line of output names the port.
class TServer {
 public:
  TServer(const std::string& Program, const std::string& Folder) {
    int Out[2];
    if (pipe(Out) != 0) throw std::runtime_error("no pipe for the server");
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, Out[1], 1);
    posix_spawn_file_actions_addclose(&Actions, Out[0]);
    std::vector<std::string> Args = {Program, "--config", Folder + "/config", "--temp", Folder + "/tmp", "--port", "0"};
    std::vector<char*> Argv;
    for (std::string& A : Args) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    const int Spawned = posix_spawn(&FPid, Program.c_str(), &Actions, nullptr, Argv.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    close(Out[1]);
    if (Spawned != 0) {
      close(Out[0]);
      FPid = -1;
      throw std::runtime_error("cannot start " + Program);
    }
    std::string Line;
    char C = 0;
    while (read(Out[0], &C, 1) == 1 && C != '\n') Line += C;
    close(Out[0]);
    const std::string Prefix = "Listening on 127.0.0.1:";
    if (Line.rfind(Prefix, 0) != 0) throw std::runtime_error("the server did not start: " + Line);
    FPort = std::stoi(Line.substr(Prefix.size()));
  }
  ~TServer() {
    if (FPid > 0) Stop();
  }
  int Port() const { return FPort; }
  // SIGTERM, then the exit status (-1 when it did not exit).
  int Stop() {
    kill(FPid, SIGTERM);
    int Status = 0;
    const pid_t Done = waitpid(FPid, &Status, 0);
    FPid = -1;
    return Done > 0 && WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  }

 private:
  pid_t FPid = -1;
  int FPort = 0;
};

bool ReadFile(const std::string& Path, std::string& Text) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) return false;
  std::ostringstream Buffer;
  Buffer << In.rdbuf();
  Text = Buffer.str();
  return true;
}

std::string ExpectedPath(const std::string& Script) {
  const std::string Suffix = ".sql";
  if (Script.size() > Suffix.size() && Script.compare(Script.size() - Suffix.size(), Suffix.size(), Suffix) == 0)
    return Script.substr(0, Script.size() - Suffix.size()) + ".out";
  return Script + ".out";
}

}  // namespace

int main(int argc, char** argv) {
  std::string Folder;
  std::string Server;
  bool Keep = false;
  bool Update = false;
  bool Print = false;
  std::vector<std::string> Scripts;
  for (int I = 1; I < argc; ++I) {
    const std::string Arg = argv[I];
    if (Arg == "--folder" && I + 1 < argc) {
      Folder = argv[++I];
    } else if (Arg == "--server" && I + 1 < argc) {
      Server = argv[++I];
    } else if (Arg == "--keep") {
      Keep = true;
    } else if (Arg == "--update") {
      Update = true;
    } else if (Arg == "--print") {
      Print = true;
    } else if (Arg.rfind("--", 0) == 0) {
      return Usage();
    } else {
      Scripts.push_back(Arg);
    }
  }
  if (Folder.empty() || Scripts.empty() || (Update && Print)) return Usage();

  int Status = 0;
  try {
    if (!Keep) std::filesystem::remove_all(Folder);
    std::filesystem::create_directories(Folder + "/config");
    std::filesystem::create_directories(Folder + "/tmp");
    std::unique_ptr<TServer> Host;
    if (!Server.empty()) Host = std::make_unique<TServer>(Server, Folder);
    std::unique_ptr<kvr::test::TScriptRunner> Runner =
        std::make_unique<kvr::test::TScriptRunner>(Folder, false, Host ? Host->Port() : 0);
    for (const std::string& Script : Scripts) {
      std::string Text;
      if (!ReadFile(Script, Text)) {
        std::cerr << "kvrsqltest: cannot read " << Script << "\n";
        return 2;
      }
      const std::string Output = Runner->Run(kvr::test::SplitScript(kvr::Utf8ToUtf16(Text)));
      const std::string Expected = ExpectedPath(Script);
      if (Print) {
        std::cout << Output << std::flush;
      } else if (Update) {
        std::ofstream(Expected, std::ios::binary) << Output;
        std::cout << "kvrsqltest: wrote " << Expected << "\n";
      } else {
        std::string Wanted;
        if (!ReadFile(Expected, Wanted)) {
          std::cerr << "kvrsqltest: cannot read " << Expected << " (run with --update to write it)\n";
          return 2;
        }
        const std::string Diff = kvr::test::DiffLines(Wanted, Output, Expected, Script + " (this run)");
        if (!Diff.empty()) {
          std::cout << Diff;
          Status = 1;
        } else {
          std::cout << "kvrsqltest: " << Script << " matches " << Expected << "\n";
        }
      }
    }
    Runner.reset();
    if (Host) {
      const int Exit = Host->Stop();
      if (Exit != 0) {
        std::cerr << "kvrsqltest: the server exited with status " << Exit << "\n";
        return 2;
      }
    }
  } catch (const std::exception& E) {
    std::cerr << "kvrsqltest: " << E.what() << "\n";
    return 2;
  }
  return Status;
}
