// Shared pieces of the remote tests: a comms manager whose hooks record what they see (its DoError
// raises by default, as the real managers' do), a channel that feeds a message from memory, and the engine
// settings they need. Used by one test thread at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/kvrcompress.h"
#include "engine/base/kvrenginemgr.h"
#include "engine/remote/kvrcomms.h"
#include "platform/rtl/rtlexcept.h"

namespace kvr::testing {

// What a test manager's DoError raises.
class ECommsTestError : public Exception {
 public:
  explicit ECommsTestError(std::u16string Message) : Exception(std::move(Message)) {}
};

class TTestCommsManager : public TKVRCommsManager {
 public:
  TTestCommsManager(TKVREngineManagerSettings& Settings, TKVRCompressionManager& Compression)
      : TKVRCommsManager(Settings, Compression) {}

  // Called on each time-out; without it the first time-out ends the wait.
  std::function<void(bool& StayConnected)> OnTimeout;
  int32_t Timeouts = 0;
  std::vector<TKVRCommsTrace> Traces;

  void DoTimeout(bool& StayConnected) override {
    ++Timeouts;
    if (OnTimeout)
      OnTimeout(StayConnected);
    else
      StayConnected = false;
  }
  // Each report as (NumBytes, PercentDone).
  std::vector<std::pair<int32_t, int32_t>> SendReports;
  std::vector<std::pair<int32_t, int32_t>> ReceiveReports;
  void DoSendProgress(int32_t NumBytes, int32_t PercentDone) override { SendReports.emplace_back(NumBytes, PercentDone); }
  void DoReceiveProgress(int32_t NumBytes, int32_t PercentDone) override {
    ReceiveReports.emplace_back(NumBytes, PercentDone);
  }
  // Every message DoError was given; it raises unless RaiseErrors is cleared.
  bool RaiseErrors = true;
  std::vector<std::u16string> Errors;
  void DoError(const std::u16string& Msg) override {
    Errors.push_back(Msg);
    if (RaiseErrors) throw ECommsTestError(Msg);
  }
  void DoTrace(TKVRCommsTrace& Trace) override {
    Traces.emplace_back();
    Traces.back().Assign(Trace);
  }
};

// Feeds In from memory in reads of at most MaxRead bytes and collects what is sent in Out. With
// PeerClosed, the end of In reads as a closed peer; otherwise waiting there times out.
class TMemoryChannel : public TKVRCommsChannel {
 public:
  std::vector<uint8_t> In;
  size_t Position = 0;
  size_t MaxRead = 65536;
  bool PeerClosed = true;
  std::vector<uint8_t> Out;
  int32_t Reads = 0;
  // The milliseconds of every wait asked for.
  std::vector<int32_t> Waits;

  bool Connected() const override { return true; }
  bool WaitForData(int32_t Timeout) override {
    Waits.push_back(Timeout);
    return PeerClosed || Position < In.size();
  }
  int32_t ReceiveStream(TKVRMemoryStream& Stream, int32_t Count) override {
    ++Reads;
    const size_t Take = std::min({static_cast<size_t>(std::max(Count, 0)), MaxRead, In.size() - Position});
    if (Take == 0) return 0;
    std::memcpy(ReserveStreamRoom(Stream, static_cast<int32_t>(Take), Stream.Position() + static_cast<int32_t>(Take)),
                In.data() + Position, Take);
    CommitStreamBytes(Stream, static_cast<int32_t>(Take));
    Position += Take;
    return static_cast<int32_t>(Take);
  }
  int32_t SendStream(TKVRMemoryStream& Stream, int32_t Count) override {
    const int32_t Take = std::min(Count, Stream.Available());
    Out.insert(Out.end(), Stream.Memory() + Stream.Position(), Stream.Memory() + Stream.Position() + Take);
    Stream.SetPosition(Stream.Position() + Take);
    return Take;
  }
};

// The body of a connect request (code 2) of a client of Version, settings as the engine's defaults.
inline void WriteConnectBody(TKVRMemoryStream& S, Currency Version, bool Encrypted, int32_t ThreadID) {
  S.WriteCurrency(Version);
  S.WriteInteger(7);
  S.WriteString(u"KVRClntSrvr");
  S.WriteBoolean(Encrypted);
  S.WriteString(u"host:42");
  S.WriteString(u"Client");
  S.WriteString(u"Test client");
  S.WriteInteger(ThreadID);
  S.WriteBoolean(false);
  S.WriteByte(0);
  S.WriteInteger(15);
  S.WriteInteger(100);
  S.WriteBoolean(false);
  S.WriteBoolean(false);
  S.WriteTKVRLongWord(1000);
  if (Version >= Currency::FromRaw(20100)) S.WriteInteger(3);
  if (Version >= Currency::FromRaw(22800)) {
    S.WriteInteger(0);
    S.WriteInteger(0);
  }
}

inline std::vector<uint8_t> StreamBytes(const TKVRMemoryStream& Stream, int32_t From = 0) {
  return std::vector<uint8_t>(Stream.Memory() + From, Stream.Memory() + Stream.Size());
}

inline std::string Hex(const std::vector<uint8_t>& Bytes) {
  static const char Digits[] = "0123456789abcdef";
  std::string Result;
  for (uint8_t Byte : Bytes) {
    Result += Digits[Byte >> 4];
    Result += Digits[Byte & 15];
  }
  return Result;
}

}  // namespace kvr::testing
