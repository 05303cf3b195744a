// Replays saved fuzz inputs through a target's entry function: fuzz_replay <target> <file or folder>...
// A folder gives every regular file in it, in name order. A target with no input to run fails, so
// that every target keeps at least its seeds.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/fuzz/kvrfuzz.h"

namespace kvr::fuzz {

namespace {

std::map<std::string, TFuzzEntry>& Targets() {
  static std::map<std::string, TFuzzEntry> TheTargets;
  return TheTargets;
}

}  // namespace

bool RegisterTarget(const char* Name, TFuzzEntry Entry) {
  Targets()[Name] = Entry;
  return true;
}

}  // namespace kvr::fuzz

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using kvr::fuzz::Targets;
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <target> <file or folder>...\ntargets:", argv[0]);
    for (const auto& T : Targets()) std::fprintf(stderr, " %s", T.first.c_str());
    std::fprintf(stderr, "\n");
    return 2;
  }
  const auto Found = Targets().find(argv[1]);
  if (Found == Targets().end()) {
    std::fprintf(stderr, "no fuzz target named %s\n", argv[1]);
    return 2;
  }
  std::vector<fs::path> Files;
  for (int I = 2; I < argc; ++I) {
    const fs::path Path(argv[I]);
    if (fs::is_directory(Path)) {
      for (const auto& Entry : fs::directory_iterator(Path))
        if (Entry.is_regular_file()) Files.push_back(Entry.path());
    } else {
      Files.push_back(Path);
    }
  }
  std::sort(Files.begin(), Files.end());
  if (Files.empty()) {
    std::fprintf(stderr, "no inputs for the fuzz target %s\n", argv[1]);
    return 1;
  }
  for (const fs::path& File : Files) {
    std::ifstream In(File, std::ios::binary);
    if (!In) {
      std::fprintf(stderr, "cannot read %s\n", File.c_str());
      return 1;
    }
    const std::vector<char> Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "%s\n", File.c_str());
    Found->second(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size());
  }
  std::fprintf(stderr, "%zu inputs ran through %s\n", Files.size(), argv[1]);
  return 0;
}
