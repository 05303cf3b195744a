// The server program under noise: while one remote client runs the end-to-end script, fifty other
// connections keep sending random bytes, headers claiming more than the message limit, frames cut off
// halfway and connections closed at once. The script's output must still match its expected file, the
// server's resident memory must stay within a stated bound, and the server must stop on SIGTERM with
// exit code 0.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/kvrenginemgr.h"
#include "engine/base/kvrmd5.h"
#include "platform/rtl/rtlutf.h"
#include "tests/base/kvr_test_process.h"
#include "tests/process/process_worker.h"
#include "tests/scripts/kvrsqlrun.h"

namespace kvr::test {
namespace {

constexpr int32_t NoisyConnections = 50;
// Growth of the server's resident memory allowed while the noise lasts.
constexpr int64_t ResidentGrowthBound = 256 * 1024 * 1024;

std::string ReadText(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream Buffer;
  Buffer << In.rdbuf();
  return Buffer.str();
}

// VmRSS of the process in bytes; -1 when it cannot be read.
int64_t ResidentBytes(pid_t Pid) {
  std::ifstream Status("/proc/" + std::to_string(Pid) + "/status");
  for (std::string Line; std::getline(Status, Line);)
    if (Line.rfind("VmRSS:", 0) == 0) return std::stoll(Line.substr(6)) * 1024;
  return -1;
}

// A header with the right signature whose sizes and code are the given ones.
std::vector<uint8_t> Header(int32_t AlignedSize, int32_t UnalignedSize) {
  TKVREngineManager Engine;
  const TKVRBytes Digest = Engine.Settings().SignatureDigest().AsBytes();
  std::vector<uint8_t> Bytes(Digest.begin(), Digest.end());
  Bytes.resize(32, 0);
  std::memcpy(Bytes.data() + 16, &AlignedSize, 4);
  std::memcpy(Bytes.data() + 20, &UnalignedSize, 4);
  const int32_t Code = 401;
  std::memcpy(Bytes.data() + 28, &Code, 4);
  return Bytes;
}

// One misbehaving client: connects again and again until Stop, each time doing one of four wrong
// things.
void Noise(int32_t Port, int32_t Index, const std::atomic<bool>& Stop, std::atomic<int64_t>& Connects) {
  std::mt19937 Random(static_cast<uint32_t>(Index) * 7919u + 1u);
  const std::vector<uint8_t> Oversized = Header(0x7FFFFFF8, 0x7FFFFFF8);
  const std::vector<uint8_t> HalfFrame = Header(4096, 4096);
  for (int32_t Round = Index; !Stop.load(); ++Round) {
    const int Socket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Address.sin_port = htons(static_cast<uint16_t>(Port));
    if (connect(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address) == 0) {
      Connects.fetch_add(1);
      std::vector<uint8_t> Bytes;
      switch (Round % 4) {
        case 0:
          Bytes.resize(std::uniform_int_distribution<size_t>(1, 4096)(Random));
          for (uint8_t& Byte : Bytes) Byte = static_cast<uint8_t>(Random());
          break;
        case 1:
          Bytes = Oversized;
          break;
        case 2:
          Bytes = HalfFrame;
          Bytes.resize(Bytes.size() + 100, 0x5A);
          break;
        default: {
          // Closed at once, with a reset instead of an orderly end.
          linger Abort{1, 0};
          setsockopt(Socket, SOL_SOCKET, SO_LINGER, &Abort, sizeof Abort);
          break;
        }
      }
      if (!Bytes.empty()) (void)send(Socket, Bytes.data(), Bytes.size(), MSG_NOSIGNAL);
    }
    close(Socket);
  }
}

TEST(ServerUnderNoise, TheScriptStillMatchesMemoryStaysBoundedAndSigtermStopsWithZero) {
  TScratchFolder Folder;
  std::filesystem::create_directories(Folder.Path() + "/config");
  std::filesystem::create_directories(Folder.Path() + "/tmp");
  TServerProcess Server(Folder.Path());
  ASSERT_GT(Server.Port(), 0) << "the server did not start";
  const int64_t Before = ResidentBytes(Server.Pid());
  ASSERT_GT(Before, 0);

  std::atomic<bool> Stop{false};
  std::atomic<int64_t> Connects{0};
  int64_t Peak = Before;
  std::vector<std::thread> Noisy;
  for (int32_t I = 0; I < NoisyConnections; ++I)
    Noisy.emplace_back([&, I] { Noise(Server.Port(), I, Stop, Connects); });
  std::string Output;
  {
    const std::string Script = std::string(KVR_SQL_SCRIPTS) + "/endtoend.sql";
    TScriptRunner Runner(Folder.Path(), false, Server.Port());
    Output = Runner.Run(SplitScript(Utf8ToUtf16(ReadText(Script))));
    Peak = std::max(Peak, ResidentBytes(Server.Pid()));
  }
  Stop.store(true);
  for (std::thread& Thread : Noisy) Thread.join();
  Peak = std::max(Peak, ResidentBytes(Server.Pid()));

  const std::string Expected = ReadText(std::string(KVR_SQL_SCRIPTS) + "/endtoend.out");
  EXPECT_EQ(DiffLines(Expected, Output, "endtoend.out", "endtoend.sql under noise"), "");
  std::printf("noise: %lld connections; resident %lld -> %lld bytes\n",
              static_cast<long long>(Connects.load()), static_cast<long long>(Before),
              static_cast<long long>(Peak));
  EXPECT_GT(Connects.load(), NoisyConnections) << "the noise reached the server";
  EXPECT_LE(Peak - Before, ResidentGrowthBound) << "resident memory grew from " << Before << " to " << Peak;
  EXPECT_EQ(Server.Stop(), 0) << "SIGTERM stops the server with exit code 0";
}

}  // namespace
}  // namespace kvr::test
