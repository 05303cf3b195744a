// Wire frames: arbitrary bytes received as one message under a chosen key, encipherment, connection
// state and size limit. A message that reads is written again and must read back to the same body.
#include <algorithm>
#include <memory>

#include "engine/base/kvrcompress.h"
#include "engine/base/kvrenginemgr.h"
#include "engine/base/kvrerror.h"
#include "engine/remote/kvrcomms.h"
#include "tests/fuzz/kvrfuzz.h"
#include "tests/remote/kvrremote_testing.h"

namespace {

using namespace kvr;
using kvr::testing::ECommsTestError;
using kvr::testing::StreamBytes;
using kvr::testing::TMemoryChannel;
using kvr::testing::TTestCommsManager;

// One engine is built on first use and serves every later input in the process, so settings
// changed on it last from one input to the next.
TKVREngineManager& Engine() {
  static TKVREngineManager Instance;
  return Instance;
}

constexpr int32_t Limits[] = {32, 40, 1024, 65536, 1 << 20, KVRMaxMessageSize};
constexpr size_t MaxReads[] = {65536, 1, 7, 32, 33};

struct TFrameOptions {
  bool Encrypted;
  bool Initializing;
  bool Adaptive;
  int32_t Limit;
};

void Configure(TTestCommsManager& Manager, const TFrameOptions& Options) {
  Manager.SetEncrypted(Options.Encrypted);
  Manager.SetInitializingConnection(Options.Initializing);
  Manager.SetAdaptiveCompression(Options.Adaptive);
  Manager.SetMessageLimit(Options.Limit);
}

}  // namespace

KVR_FUZZ_TARGET(frame) {
  kvr::fuzz::TFuzzInput Input(Data, Size);
  TKVREngineManagerSettings& Settings = Engine().Settings();
  // Set for either choice, not just for the other key, because the shared engine would otherwise
  // keep the password of the previous input.
  Settings.SetCommsEncryptionPassword(Input.Bool() ? u"another key" : KVRDefaultEncryptionPassword);
  const uint8_t Flags = Input.Byte();
  // Bits 0, 1 and 2 of Flags are the three switches, so a Flags of 5 means encrypted and adaptive
  // but not initializing. The limit is drawn after them.
  const TFrameOptions Options{(Flags & 1) != 0, (Flags & 2) != 0, (Flags & 4) != 0,
                              Limits[Input.Pick(static_cast<uint32_t>(std::size(Limits)))]};
  const size_t MaxRead = MaxReads[Input.Pick(static_cast<uint32_t>(std::size(MaxReads)))];
  // Gives 0 to 9, the same range the received compression level is checked against below.
  const int32_t WriteLevel = static_cast<int32_t>(Input.Pick(10));

  TKVRCompressionManager Compression;
  TTestCommsManager Reader(Settings, Compression);
  Configure(Reader, Options);
  TMemoryChannel Channel;
  Channel.In = Input.Rest();
  Channel.MaxRead = MaxRead;
  Reader.Open(&Channel);

  std::unique_ptr<TKVRCommsRequest> Request;
  bool StayConnected = false;
  try {
    Reader.Receive(Request, StayConnected);
  } catch (const ECommsTestError&) {
    KVR_FUZZ_CHECK(Request == nullptr);
    // After a refusal the caller holds no request and the pool holds exactly one, so a failed
    // Receive neither loses the request nor hands it out half read.
    KVR_FUZZ_CHECK(Reader.PooledRequests() == 1);
    return 0;
  }
  KVR_FUZZ_CHECK(StayConnected && Request != nullptr);
  TKVRCommsMemoryStream& Received = Request->ReadStream();
  // Whole message, within the limit, and never allocated past what arrived.
  KVR_FUZZ_CHECK(Received.Size() == Received.AlignedSize());
  KVR_FUZZ_CHECK(Received.AlignedSize() <= Options.Limit);
  KVR_FUZZ_CHECK(static_cast<size_t>(Received.AlignedSize()) <= Channel.In.size());
  // Bounds the buffer by what arrived, not by a length the message claims. An input of 100 bytes
  // may have a capacity up to 73728, and the doubled size takes over once the input passes 36864
  // bytes.
  KVR_FUZZ_CHECK(Received.Capacity() <= std::max<int64_t>(2 * static_cast<int64_t>(Channel.In.size()), 65536 + 8192));
  try {
    // Unpacking happens here and not in Receive, so a message that was received whole can still be
    // refused, but only with the uncompress error.
    Request->StartReading();
  } catch (const EKVRException& E) {
    KVR_FUZZ_CHECK(E.ErrorCode() == KVR_ERROR_UNCOMPRESS);
    return 0;
  }
  // A copy, taken before the same request is used for writing, and the reference for the final
  // comparison.
  const std::vector<uint8_t> Body = StreamBytes(Received, KVRCommsHeaderSize);
  // The limit holds for the unpacked body too: under a limit of 1024, a small compressed message
  // may not unpack to more than 1024 less the header.
  KVR_FUZZ_CHECK(static_cast<int64_t>(Body.size()) <= Options.Limit - int64_t{KVRCommsHeaderSize});
  if (Options.Adaptive) KVR_FUZZ_CHECK(Request->Compression() >= 0 && Request->Compression() <= 9);

  // The body written again as a reply on the same request (no limit now: the level may grow it) reads
  // back unchanged.
  Reader.SetMessageLimit(KVRMaxMessageSize);
  Request->SetCompression(WriteLevel);
  Request->StartWriting(Received.Code());
  Request->WriteStream().Write(Body.data(), static_cast<int32_t>(Body.size()));
  Request->FinishWriting();
  TMemoryChannel Back;
  // The written frame is copied into a channel of its own. The same reader then takes it, so key,
  // encryption and connection state match those it was written under, and the read size is the
  // same as before.
  Back.In = StreamBytes(Request->WriteStream());
  Back.MaxRead = MaxRead;
  Reader.Close();
  Reader.Open(&Back);
  std::unique_ptr<TKVRCommsRequest> Again;
  // No exception is caught from here on, since a frame this code wrote itself has to be received
  // and unpacked.
  Reader.Receive(Again, StayConnected);
  KVR_FUZZ_CHECK(StayConnected && Again != nullptr);
  Again->StartReading();
  KVR_FUZZ_CHECK(StreamBytes(Again->ReadStream(), KVRCommsHeaderSize) == Body);
  return 0;
}
