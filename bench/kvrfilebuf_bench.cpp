// The block cache on its hot path: random small reads and writes of a 4 MiB file that the cache holds
// whole (every request a hit), beside the same reads straight from the system (pread) for scale.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/base/kvrbuffile.h"
#include "platform/rtl/rtlutf.h"

namespace {

using namespace kvr;

// Each benchmark creates its own scratch file, sends 100-byte requests to a fixed list of random
// offsets, and deletes the file at the end. Two of them go through a stream opened by a buffered
// file manager, the third calls the system directly. All share the same offsets, so their figures
// describe the same access pattern.
constexpr int64_t FileBytes = 4 * 1048576;
constexpr int32_t Piece = 100;

// mkstemp replaces the X characters in place, so Template ends up as the real path. The caller
// reopens the file by that name and must unlink it.
std::string ScratchFile() {
  std::string Template = "/tmp/kvrbenchXXXXXX";
  const int Handle = mkstemp(Template.data());
  std::vector<uint8_t> Bytes(FileBytes, 0x5A);
  if (Handle < 0 || write(Handle, Bytes.data(), Bytes.size()) != static_cast<ssize_t>(Bytes.size())) std::abort();
  close(Handle);
  return Template;
}

// The fixed seed gives every benchmark the same list. The highest offset is 4,194,204, from which
// a piece of 100 bytes ends exactly at the end of the file.
std::vector<int64_t> Offsets() {
  std::mt19937 Random(7);
  std::uniform_int_distribution<int64_t> Any(0, FileBytes - Piece);
  std::vector<int64_t> Result(4096);
  for (int64_t& O : Result) O = Any(Random);
  return Result;
}

void BM_CachedRead(benchmark::State& State) {
  const std::string Path = ScratchFile();
  TKVRBufferedOSFileManager Manager;
  Manager.Initialize();
  auto Stream = Manager.OpenFile(Utf8ToUtf16(Path), {});
  const std::vector<int64_t> At = Offsets();
  uint8_t Buffer[Piece];
  for (int64_t O : At) Stream->FileObject()->Read(O, Piece, Buffer);  // warm the cache
  size_t I = 0;
  for (auto _ : State) {
    // The mask works because the list has 4,096 entries, a power of two: request 4,096 starts
    // again at entry 0.
    benchmark::DoNotOptimize(Stream->FileObject()->Read(At[I++ & 4095], Piece, Buffer));
  }
  State.SetBytesProcessed(State.iterations() * Piece);
  // The stream came from Manager, so it is released before the manager is reset, and the file is
  // deleted last.
  Stream.reset();
  Manager.Reset();
  unlink(Path.c_str());
}
BENCHMARK(BM_CachedRead);

void BM_CachedWrite(benchmark::State& State) {
  const std::string Path = ScratchFile();
  TKVRBufferedOSFileManager Manager;
  Manager.Initialize();
  auto Stream = Manager.OpenFile(Utf8ToUtf16(Path), {});
  const std::vector<int64_t> At = Offsets();
  uint8_t Buffer[Piece] = {};
  size_t I = 0;
  for (auto _ : State) {
    // Every piece lies inside the existing 4 MiB, so the writes never extend the file.
    benchmark::DoNotOptimize(Stream->FileObject()->Write(At[I++ & 4095], Piece, Buffer));
  }
  State.SetBytesProcessed(State.iterations() * Piece);
  Stream.reset();
  Manager.Reset();
  unlink(Path.c_str());
}
BENCHMARK(BM_CachedWrite);

void BM_SystemRead(benchmark::State& State) {
  const std::string Path = ScratchFile();
  const int Handle = open(Path.c_str(), O_RDONLY);
  const std::vector<int64_t> At = Offsets();
  uint8_t Buffer[Piece];
  size_t I = 0;
  for (auto _ : State) {
    // pread takes the offset with the call, so no separate seek is timed.
    benchmark::DoNotOptimize(pread(Handle, Buffer, Piece, At[I++ & 4095]));
  }
  State.SetBytesProcessed(State.iterations() * Piece);
  close(Handle);
  unlink(Path.c_str());
}
BENCHMARK(BM_SystemRead);

}  // namespace
