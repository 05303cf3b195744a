// Runs .sql scripts on one embedded database folder and checks each one's output against the
// expected-output file beside it (the script's name with .out for .sql). A developer's tool of the
// tests, not a program users get.
//
//   kvrsqltest --folder DIR [--keep] [--update | --print] SCRIPT.sql...
// --folder: the engine's configuration folder is DIR/config, databases created with a relative PATH
// live under it; DIR is emptied first unless --keep (a later process reopening what an earlier one
// left). The scripts run in order in one session. --update rewrites each expected file with what the
// run gave; --print writes the output to standard output and compares nothing. Exit status 0 when
// every output matched, 1 when one differed (a diff of each is printed), 2 for a usage or start fault.
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/rtl/rtlutf.h"
#include "tests/scripts/kvrsqlrun.h"

namespace {

int Usage() {
  std::cerr << "usage: kvrsqltest --folder DIR [--keep] [--update | --print] SCRIPT.sql...\n";
  return 2;
}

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
  bool Keep = false;
  bool Update = false;
  bool Print = false;
  std::vector<std::string> Scripts;
  for (int I = 1; I < argc; ++I) {
    const std::string Arg = argv[I];
    if (Arg == "--folder" && I + 1 < argc) {
      Folder = argv[++I];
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
    kvr::test::TScriptRunner Runner(Folder, !Keep);
    for (const std::string& Script : Scripts) {
      std::string Text;
      if (!ReadFile(Script, Text)) {
        std::cerr << "kvrsqltest: cannot read " << Script << "\n";
        return 2;
      }
      const std::string Output = Runner.Run(kvr::test::SplitScript(kvr::Utf8ToUtf16(Text)));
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
  } catch (const std::exception& E) {
    std::cerr << "kvrsqltest: " << E.what() << "\n";
    return 2;
  }
  return Status;
}
