// A pseudo-terminal pair for serial-port tests: the code under test opens the slave by name, the test
// plays the far device on the master. The master is used by one thread at a time.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvr::serialtest {

using TBytes = std::vector<uint8_t>;

// Bytes from hex text ("05 A0 FF") and back, for frames written as the device sees them.
inline TBytes Hex(const char* Text) {
  TBytes Result;
  std::istringstream In(Text);
  unsigned Byte = 0;
  while (In >> std::hex >> Byte) Result.push_back(static_cast<uint8_t>(Byte));
  return Result;
}

inline std::string ToHex(const uint8_t* Data, size_t Count) {
  std::string Result;
  char Buf[4];
  for (size_t I = 0; I < Count; ++I) {
    snprintf(Buf, sizeof(Buf), I == 0 ? "%02X" : " %02X", Data[I]);
    Result += Buf;
  }
  return Result;
}
inline std::string ToHex(const TBytes& Data) { return ToHex(Data.data(), Data.size()); }

inline int64_t MsSince(std::chrono::steady_clock::time_point Start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start).count();
}


class TPtyPair {
 public:
  TPtyPair() {
    char Name[256] = {};
    if (openpty(&FMaster, &FSlave, Name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    FSlaveName = Name;
    fcntl(FMaster, F_SETFL, fcntl(FMaster, F_GETFL) | O_NONBLOCK);
  }
  ~TPtyPair() {
    CloseMaster();
    if (FSlave >= 0) close(FSlave);
  }
  TPtyPair(const TPtyPair&) = delete;
  TPtyPair& operator=(const TPtyPair&) = delete;

  // The device name the code under test opens.
  const std::string& SlaveName() const { return FSlaveName; }
  std::u16string SlaveName16() const { return std::u16string(FSlaveName.begin(), FSlaveName.end()); }
  // A descriptor of the slave held by the test: keeps the tty alive between opens and lets the test read
  // and change its settings.
  int Slave() const { return FSlave; }

  // Sends Data from the far end, whole.
  void Send(const TBytes& Data) {
    size_t Done = 0;
    while (Done < Data.size()) {
      const ssize_t N = write(FMaster, Data.data() + Done, Data.size() - Done);
      if (N > 0) {
        Done += static_cast<size_t>(N);
      } else if (N < 0 && errno != EAGAIN && errno != EINTR) {
        throw std::runtime_error("pty master write failed");
      } else {
        pollfd P{FMaster, POLLOUT, 0};
        poll(&P, 1, 100);
      }
    }
  }

  // Receives at the far end until Count bytes came or TimeoutMs passed; answers what came.
  TBytes Receive(size_t Count, int TimeoutMs) {
    TBytes Result;
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    uint8_t Buf[4096];
    while (Result.size() < Count) {
      const ssize_t N = read(FMaster, Buf, std::min(sizeof(Buf), Count - Result.size()));
      if (N > 0) {
        Result.insert(Result.end(), Buf, Buf + N);
        continue;
      }
      if (N < 0 && errno != EAGAIN && errno != EINTR) break;
      const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
      if (Left.count() <= 0) break;
      pollfd P{FMaster, POLLIN, 0};
      poll(&P, 1, static_cast<int>(Left.count()));
    }
    return Result;
  }

  // The far end goes away: the slave side sees a hang-up.
  void CloseMaster() {
    if (FMaster >= 0) close(FMaster);
    FMaster = -1;
  }

  // Turns the kernel's input marking off on the slave, so that what the far end sends reaches the
  // reader unescaped: the test can then send the marks of line faults a pseudo-terminal cannot make.
  void SendMarksRaw() {
    termios T{};
    if (tcgetattr(FSlave, &T) != 0) throw std::runtime_error("tcgetattr failed");
    T.c_iflag &= ~static_cast<tcflag_t>(PARMRK);
    if (tcsetattr(FSlave, TCSANOW, &T) != 0) throw std::runtime_error("tcsetattr failed");
  }

 private:
  int FMaster = -1;
  int FSlave = -1;
  std::string FSlaveName;
};

}  // namespace kvr::serialtest
