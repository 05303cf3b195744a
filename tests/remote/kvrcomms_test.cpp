/*
 * Drives the message layer over an in-memory channel, pinning down framing, header checks,
 * compression, enciphering, timeouts, progress reports and traces. The fixture opens two managers
 * on one channel: Writer builds messages, tests place the bytes in Channel.In, usually with
 * Channel.Position back at 0, and Reader receives them. A request is written as StartWriting,
 * body, FinishWriting, and is read as Receive, then StartReading, which inflates the body.
 * Requests come from a pool and are handed back to it, so several tests count the pool to see that
 * a failed receive loses none. Two tests at the end need no channel and cover the trace record and
 * the manager's ranges.
 */
#include "engine/remote/kvrcomms.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/base/kvrcompress.h"
#include "engine/base/kvrenginemgr.h"
#include "engine/base/kvrerror.h"
#include "platform/rtl/rtlutf.h"
#include "tests/remote/kvrremote_testing.h"

namespace kvr {
namespace {

using testing::ECommsTestError;
using testing::Hex;
using testing::StreamBytes;
using testing::TMemoryChannel;
using testing::TTestCommsManager;

// MD5 of the built-in signature in UTF-16LE, as Python's hashlib gives it.
const std::string SignatureHex = "3bcb982094aae0ca320305152c1a12f0";

// The same seed gives the same bytes on every platform, because the standard fixes the output of
// mt19937; a failing case can be repeated exactly. Random bytes hardly compress, so these bodies
// stay large even at level 6.
std::vector<uint8_t> RandomBytes(size_t Count, uint32_t Seed) {
  std::mt19937 Random(Seed);
  std::vector<uint8_t> Result(Count);
  for (uint8_t& Byte : Result) Byte = static_cast<uint8_t>(Random());
  return Result;
}

// Gives the hex text a header integer must have on the wire: 336 is 0x150 and becomes "50010000",
// and -2 becomes "feffffff". The cast to unsigned comes first so that the shifts of a negative
// value bring in no sign bits.
std::string LittleEndian(int32_t Value) {
  const uint32_t Bits = static_cast<uint32_t>(Value);
  std::vector<uint8_t> Bytes = {static_cast<uint8_t>(Bits), static_cast<uint8_t>(Bits >> 8),
                                static_cast<uint8_t>(Bits >> 16), static_cast<uint8_t>(Bits >> 24)};
  return Hex(Bytes);
}

// The managers take the engine's settings and the compression manager in their initializers, so
// Engine and Compression have to stay declared before them. Both managers start from the same
// defaults; a test that changes how bodies are enciphered must set Writer and Reader alike, or the
// body will not read back.
class CommsTest : public ::testing::Test {
 protected:
  TKVREngineManager Engine;
  TKVRCompressionManager Compression;
  TTestCommsManager Writer{Engine.Settings(), Compression};
  TTestCommsManager Reader{Engine.Settings(), Compression};
  TMemoryChannel Channel;

  void SetUp() override {
    Writer.Open(&Channel);
    Reader.Open(&Channel);
  }

  // The whole message as FinishWriting leaves it.
  std::vector<uint8_t> Frame(int32_t Code, int32_t Level, const std::vector<uint8_t>& Body) {
    // The request goes back to Writer's pool at the end, so its bytes are copied out before that.
    // The level is set on the request alone and leaves the manager's own level as it was.
    std::unique_ptr<TKVRCommsRequest> Request = Writer.GetNewRequest();
    Request->SetCompression(Level);
    Request->StartWriting(Code);
    Request->WriteStream().Write(Body.data(), static_cast<int32_t>(Body.size()));
    Request->FinishWriting();
    std::vector<uint8_t> Result = StreamBytes(Request->WriteStream());
    Writer.PutRequest(std::move(Request));
    return Result;
  }

  // Receives In through Reader and reads it; the body after StartReading.
  std::vector<uint8_t> ReadBack(std::unique_ptr<TKVRCommsRequest>& Request) {
    // Starts as false, the opposite of what is expected, so that the check proves Receive set it.
    // The caller keeps the request and may put it back in the pool or go on to write a reply with
    // it.
    bool StayConnected = false;
    Reader.Receive(Request, StayConnected);
    EXPECT_TRUE(StayConnected);
    if (!Request) return {};
    Request->StartReading();
    return StreamBytes(Request->ReadStream(), KVRCommsHeaderSize);
  }

  // The message DoError reports for the bytes In; empty when none.
  std::u16string ReceiveError(const std::vector<uint8_t>& In) {
    // Replaces the whole input and rewinds, so bytes left from an earlier case cannot reach this
    // one. It depends on Reader raising its errors: with RaiseErrors off the result would be empty
    // even for a bad message.
    Channel.In = In;
    Channel.Position = 0;
    std::unique_ptr<TKVRCommsRequest> Request;
    bool StayConnected = true;
    try {
      Reader.Receive(Request, StayConnected);
    } catch (const ECommsTestError& E) {
      EXPECT_EQ(Request, nullptr) << "a request taken by the receive goes back to the pool";
      return E.Message();
    }
    return u"";
  }
};

// The third header integer holds both the level asked for and the level used. At level 6, an
// uncompressed body is stamped 60 (3c), one packed at level 1 is stamped 61 (3d), and one packed
// at level 6 is stamped plain 6. The second integer is the header's 32 bytes plus the body as
// sent, and the first is that rounded up to a multiple of 8: 5 bytes give 37 and 40, with three
// zero bytes of padding.
TEST_F(CommsTest, MessagesAreFramedByteForByte) {
  struct TCase {
    const char* Name;
    int32_t Level;
    std::vector<uint8_t> Body;
    std::string Expected;  // after the 16 digest bytes
  };
  const std::vector<uint8_t> Seventeen = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I',
                                          'J', 'K', 'L', 'M', 'N', 'O', 'P', 'Q'};
  std::string Fox;
  while (Fox.size() < 2000) Fox += "The quick brown fox jumps over the lazy dog. ";
  // The sentence with its trailing space is 45 characters, so the loop stops at 2025 and the cut
  // brings it to exactly 2000. The expected bytes below hold only for this exact text.
  Fox.resize(2000);
  const TCase Cases[] = {
      {"empty body", 0, {}, "20000000" "20000000" "00000000" "fb000000"},
      {"empty body at level 6 goes plain", 6, {}, "20000000" "20000000" "3c000000" "fb000000"},
      {"5 bytes padded to 40", 0, {1, 2, 3, 4, 5}, "28000000" "25000000" "00000000" "fb000000" "0102030405000000"},
      {"10 bytes at level 6 go plain", 6, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
       "30000000" "2a000000" "3c000000" "fb000000" "09080706050403020100" "000000000000"},
      // zlib's own output at level 1 for the 17 bytes.
      {"17 bytes at level 6 use level 1", 6, Seventeen,
       "40000000" "39000000" "3d000000" "fb000000"
       "780173747276717573f7f0f4f2f6f1f5f30f0804002a1a04da" "00000000000000"},
      // zlib's own output at level 6 for the 2,000 bytes.
      {"2000 bytes at level 6", 6, std::vector<uint8_t>(Fox.begin(), Fox.end()),
       "68000000" "66000000" "06000000" "fb000000"
       "789c0bc94855282ccd4cce56482aca2fcf5348cbaf50c82acd2d2856c82f4b2d5228014ae72456552aa4e4a7eb29848c2a1e553caa"
       "7854f1a8e251c5a38a07a36200bbadce06" "0000"},
  };
  // Code 251 is the fb in each expected header. The comparison covers the padding as well, so
  // bytes left over from a pooled request's earlier use would show up here.
  for (const TCase& Case : Cases) {
    const std::vector<uint8_t> Message = Frame(251, Case.Level, Case.Body);
    EXPECT_EQ(Hex(Message), SignatureHex + Case.Expected) << Case.Name;
  }
}

TEST_F(CommsTest, HeaderFieldsAreLittleEndianIntegers) {
  // A body of 300 bytes makes sizes of 332 and 336, which need two bytes each, so a wrong byte
  // order cannot pass unnoticed. The negative code shows that the field is signed.
  const std::vector<uint8_t> Message = Frame(-2, 0, std::vector<uint8_t>(300, 7));
  const std::string Text = Hex(Message);
  // Two hex characters stand for one byte, so the integer at byte 16, just after the digest,
  // starts at character 32.
  EXPECT_EQ(Text.substr(32, 8), LittleEndian(336));
  EXPECT_EQ(Text.substr(40, 8), LittleEndian(332));
  EXPECT_EQ(Text.substr(48, 8), LittleEndian(0));
  EXPECT_EQ(Text.substr(56, 8), LittleEndian(-2));
}

TEST_F(CommsTest, ReceiverRefusesBadHeadersBeforeAllocating) {
  // 32 header bytes and 8 body bytes: both sizes are 40 and there is no padding. Each case below
  // changes one thing in this valid message, so the error can come from that alone.
  const std::vector<uint8_t> Good = Frame(251, 0, {1, 2, 3, 4, 5, 6, 7, 8});
  // Overwrites one header integer, low byte first. Offset 16 is AlignedSize and 20 is
  // UnalignedSize.
  auto WithField = [&](size_t Offset, int32_t Value) {
    std::vector<uint8_t> Result = Good;
    for (int I = 0; I < 4; ++I) Result[Offset + I] = static_cast<uint8_t>(static_cast<uint32_t>(Value) >> (8 * I));
    return Result;
  };
  std::vector<uint8_t> Foreign = Good;
  Foreign[3] ^= 0x40;
  struct TCase {
    const char* Name;
    std::vector<uint8_t> In;
    int32_t Limit;
    const char16_t* Error;
  };
  // The values sit just past the bound they test. 4104 is a multiple of 8 and only 8 above the
  // limit of 4096, so the limit alone can refuse it; 44 is in range but not a multiple of 8; 41 is
  // one more than the AlignedSize of 40. With 20 bytes the digest is complete but the header is
  // not, which is reported like no header at all.
  const TCase Cases[] = {
      {"foreign digest", Foreign, KVRMaxMessageSize, u"The stream signature received is invalid"},
      {"AlignedSize 31", WithField(16, 31), KVRMaxMessageSize, u"The stream size received is invalid"},
      {"AlignedSize 2147483616", WithField(16, 2147483616), KVRMaxMessageSize, u"The stream size received is invalid"},
      {"AlignedSize negative", WithField(16, -8), KVRMaxMessageSize, u"The stream size received is invalid"},
      {"AlignedSize not a multiple of 8", WithField(16, 44), KVRMaxMessageSize, u"The stream size received is invalid"},
      {"AlignedSize above the limit", WithField(16, 4104), 4096, u"The stream size received is invalid"},
      {"UnalignedSize below 32", WithField(20, 31), KVRMaxMessageSize, u"The stream size received is invalid"},
      {"UnalignedSize above AlignedSize", WithField(20, 41), KVRMaxMessageSize, u"The stream size received is invalid"},
      {"20 bytes", std::vector<uint8_t>(Good.begin(), Good.begin() + 20), KVRMaxMessageSize,
       u"The stream signature was not received"},
      {"nothing", {}, KVRMaxMessageSize, u"The stream signature was not received"},
      // The declared 2 GB never arrive: the stream must not have been sized to them.
      {"huge size, no body", WithField(16, KVRMaxMessageSize), KVRMaxMessageSize,
       u"There was an error while receiving the stream"},
  };
  for (const TCase& Case : Cases) {
    // The pool is then emptied by taking requests and dropping them, so the receive has to make a
    // new one. Without that, a stream grown by an earlier case could hide or fake a large
    // allocation.
    Reader.SetMessageLimit(Case.Limit);
    while (Reader.PooledRequests() > 0) Reader.GetNewRequest();
    EXPECT_EQ(ReceiveError(Case.In), Case.Error) << Case.Name;
    EXPECT_EQ(Reader.PooledRequests(), 1) << Case.Name;
    // The pool was empty before the receive and holds one request now, so this is the one the
    // receive used. Its capacity tells how much was set aside on the word of the header: at most
    // 128 KB, even for the declared maximum.
    std::unique_ptr<TKVRCommsRequest> Used = Reader.GetNewRequest();
    EXPECT_LE(Used->ReadStream().Capacity(), 2 * 65536) << Case.Name;
    Reader.PutRequest(std::move(Used));
  }
}

TEST_F(CommsTest, AReportedFailureThatReturnsEndsTheReceive) {
  // A DoError that does not raise must not make the receive read on in a stream out of step.
  Reader.RaiseErrors = false;
  const std::vector<uint8_t> Good = Frame(251, 0, {1, 2, 3, 4, 5, 6, 7, 8});
  std::vector<uint8_t> Foreign = Good;
  Foreign[0] ^= 1;
  // A refused message with a valid one right behind it. A receive that carried on after the error
  // would find the second message and return it, or report a second error.
  std::vector<uint8_t> Twice = Foreign;
  Twice.insert(Twice.end(), Good.begin(), Good.end());
  struct TCase {
    const char* Name;
    std::vector<uint8_t> In;
    const char16_t* Error;
  };
  const TCase Cases[] = {
      {"bad header", Foreign, u"The stream signature received is invalid"},
      {"bad header before a good message", Twice, u"The stream signature received is invalid"},
      {"body cut short", std::vector<uint8_t>(Good.begin(), Good.end() - 4), u"There was an error while receiving the stream"},
      {"nothing", {}, u"The stream signature was not received"},
  };
  for (const TCase& Case : Cases) {
    Reader.Errors.clear();
    while (Reader.PooledRequests() > 0) Reader.GetNewRequest();
    // Each case must leave exactly one error, a null request and one request in the pool.
    // StayConnected starts as true because here the receive has to clear it; no exception tells
    // the caller that the connection is of no more use.
    Channel.In = Case.In;
    Channel.Position = 0;
    std::unique_ptr<TKVRCommsRequest> Request;
    bool StayConnected = true;
    Reader.Receive(Request, StayConnected);
    EXPECT_FALSE(StayConnected) << Case.Name;
    EXPECT_EQ(Request, nullptr) << Case.Name;
    EXPECT_EQ(Reader.PooledRequests(), 1) << Case.Name;
    EXPECT_EQ(Reader.Errors, std::vector<std::u16string>{Case.Error}) << Case.Name;
  }
}

TEST_F(CommsTest, ShortReadsStillMakeWholeMessages) {
  const std::vector<uint8_t> Body = RandomBytes(5000, 3);
  Channel.In = Frame(251, 6, Body);
  // At 7 bytes a read, the 32 header bytes alone take five reads, so a count above five means that
  // the body was being read too.
  Channel.MaxRead = 7;
  std::unique_ptr<TKVRCommsRequest> Request;
  EXPECT_EQ(ReadBack(Request), Body);
  EXPECT_GT(Channel.Reads, 5) << "the header and the body came in pieces";
}

TEST_F(CommsTest, WhatIsEncipheredDependsOnCodeAndState) {
  struct TCase {
    int32_t Code;
    bool Encrypted;
    bool Initializing;
    bool Enciphered;
  };
  // Three rules show in the table. Codes 3, 9000 and 9998 are enciphered even when Encrypted is
  // off, code 33 only when it is on, and while the connection is initializing nothing here is
  // enciphered, whatever the other two say.
  const TCase Cases[] = {
      {3, false, false, true},    {9000, false, false, true}, {9998, false, false, true},
      {33, false, false, false},  {33, true, false, true},    {0, true, false, true},
      {3, false, true, false},    {9000, true, true, false},  {33, true, true, false},
  };
  // 64 bytes and the header make 96, a multiple of 8, so no padding is added. With padding, the
  // bytes sent would differ from Body even when plain, and the comparison below would say nothing
  // about enciphering.
  const std::vector<uint8_t> Body = RandomBytes(64, 5);
  for (const TCase& Case : Cases) {
    // Both ends get the same state because the header has no field that says whether the body is
    // enciphered; Reader has to reach the same answer from the code and its own settings.
    for (TTestCommsManager* Manager : {&Writer, &Reader}) {
      Manager->SetEncrypted(Case.Encrypted);
      Manager->SetInitializingConnection(Case.Initializing);
    }
    const std::vector<uint8_t> Message = Frame(Case.Code, 0, Body);
    const std::vector<uint8_t> Sent(Message.begin() + KVRCommsHeaderSize, Message.end());
    EXPECT_EQ(Sent != Body, Case.Enciphered) << Case.Code << " " << Case.Encrypted << " " << Case.Initializing;
    Channel.In = Message;
    Channel.Position = 0;
    std::unique_ptr<TKVRCommsRequest> Request;
    EXPECT_EQ(ReadBack(Request), Body) << Case.Code;
    Reader.PutRequest(std::move(Request));
  }
}

TEST_F(CommsTest, CompressedEncipheredBodiesDecodeExactly) {
  Writer.SetEncrypted(true);
  Reader.SetEncrypted(true);
  // The framing test shows the level used changing somewhere between 10 and 17 bytes and again
  // between 17 and 2000. These sizes fall on both sides of those changes, so plain and packed
  // bodies of several lengths pass through the cipher, the empty one included. Exact equality also
  // requires that padding is cut off after deciphering.
  for (size_t Size : {size_t{0}, size_t{1}, size_t{16}, size_t{17}, size_t{1024}, size_t{1025}, size_t{2000}}) {
    const std::vector<uint8_t> Body = RandomBytes(Size, static_cast<uint32_t>(Size));
    Channel.In = Frame(9000, 6, Body);
    Channel.Position = 0;
    std::unique_ptr<TKVRCommsRequest> Request;
    EXPECT_EQ(ReadBack(Request), Body) << Size;
    Reader.PutRequest(std::move(Request));
  }
}

TEST_F(CommsTest, AdaptiveCompressionRepliesAtTheLevelAsked) {
  Reader.SetAdaptiveCompression(true);
  // 17 bytes asked for at level 6 are packed at level 1 and stamped 61. The reply must follow the
  // 6 that was asked for, not the 1 that was used for so short a body.
  Channel.In = Frame(251, 6, std::vector<uint8_t>(17, 'x'));
  std::unique_ptr<TKVRCommsRequest> Request;
  ReadBack(Request);
  ASSERT_NE(Request, nullptr);
  EXPECT_EQ(Request->ReadStream().Compression(), 61);
  EXPECT_EQ(Request->Compression(), 6);
  Request->StartWriting(0);
  // Long enough for level 6 to be used as asked, so the stream's stamp is a plain 6 and not 60 or
  // 61.
  const std::vector<uint8_t> Reply = RandomBytes(2000, 11);
  Request->WriteStream().Write(Reply.data(), 2000);
  Request->FinishWriting();
  EXPECT_EQ(Request->WriteStream().Compression(), 6);

  // Without it the reply keeps the manager's level.
  Reader.SetAdaptiveCompression(false);
  // The first request is still held by the test, so this receive gets another object and cannot
  // inherit the level 6 from it.
  Channel.In = Frame(251, 6, std::vector<uint8_t>(17, 'x'));
  Channel.Position = 0;
  std::unique_ptr<TKVRCommsRequest> Other;
  ReadBack(Other);
  EXPECT_EQ(Other->Compression(), 0);
}

TEST_F(CommsTest, InflatingStopsAtTheMessageLimit) {
  // 1 MiB of zeros make a body of about a kilobyte.
  Channel.In = Frame(251, 9, std::vector<uint8_t>(1 << 20, 0));
  // The packed message has to fit under the limit set next. Otherwise the header check would
  // refuse it in Receive and the inflating would never be tried.
  ASSERT_LT(Channel.In.size(), 4096u);
  Reader.SetMessageLimit(65536);
  std::unique_ptr<TKVRCommsRequest> Request;
  bool StayConnected = false;
  // Receive succeeds because it sees only the packed size. The limit has to be applied again in
  // StartReading, where the body would grow to 1 MiB.
  Reader.Receive(Request, StayConnected);
  ASSERT_TRUE(StayConnected);
  try {
    Request->StartReading();
    ADD_FAILURE() << "no error";
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), KVR_ERROR_UNCOMPRESS);
  }
  // The buffer may pass the limit by one small step at most, which shows that inflating stopped
  // early and was not merely checked afterwards.
  EXPECT_LE(Request->ReadStream().Capacity(), 65536 + 8192);
}

TEST_F(CommsTest, ATimeoutThatEndsTheWaitReturnsThePooledRequest) {
  // With the peer still there, an empty channel counts as a timeout and not as a closed
  // connection.
  Channel.PeerClosed = false;
  const int32_t Pooled = Reader.PooledRequests();
  std::unique_ptr<TKVRCommsRequest> Request;
  bool StayConnected = true;
  Reader.Receive(Request, StayConnected);
  EXPECT_FALSE(StayConnected);
  EXPECT_EQ(Request, nullptr);
  // The pool starts empty, so the receive makes a request and puts it back, one more than before.
  // Had a pooled request been used, the count would be unchanged.
  EXPECT_EQ(Reader.PooledRequests(), Pooled + 1);
  EXPECT_EQ(Reader.Timeouts, 1);

  // A handler that keeps waiting sees the message that arrives meanwhile.
  int32_t Waits = 0;
  const std::vector<uint8_t> Body = {4, 5, 6};
  // The handler's answer decides whether the wait goes on. The message is put in on the third
  // timeout, so the receive must have started two more waits by itself; Frame uses Writer and does
  // not touch the Reader that is in the middle of its receive.
  Reader.OnTimeout = [&](bool& Stay) {
    if (++Waits == 3) Channel.In = Frame(251, 0, Body);
    Stay = true;
  };
  std::unique_ptr<TKVRCommsRequest> Again;
  EXPECT_EQ(ReadBack(Again), Body);
  EXPECT_EQ(Waits, 3);
}

TEST_F(CommsTest, AWaitInMillisecondsStandsInForTheOneInSecondsUntilCleared) {
  Channel.PeerClosed = false;
  struct TCase {
    int32_t Seconds;
    int32_t Milliseconds;
    int32_t Waited;
  } Cases[] = {{3, 0, 3000}, {3, 250, 250}, {0, 40, 40}, {7, 0, 7000}, {0, 0, 0}};
  // One Reader serves all the cases in order, so 7 seconds after a wait of 40 ms also proves that
  // setting 0 clears the earlier milliseconds. When both are set, as with 3 s and 250 ms, the
  // milliseconds win. Each receive must wait exactly once.
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Waited);
    Reader.SetTimeout(C.Seconds);
    Reader.SetTimeoutMilliseconds(C.Milliseconds);
    Channel.Waits.clear();
    std::unique_ptr<TKVRCommsRequest> Request;
    bool StayConnected = true;
    Reader.Receive(Request, StayConnected);
    EXPECT_FALSE(StayConnected);
    EXPECT_EQ(Channel.Waits, std::vector<int32_t>{C.Waited});
  }
  // A negative wait is stored as 0, which means that the seconds apply again.
  Reader.SetTimeoutMilliseconds(-5);
  EXPECT_EQ(Reader.TimeoutMilliseconds(), 0);
}

TEST_F(CommsTest, AReceiveOnAClosedManagerDoesNothing) {
  Reader.Close();
  std::unique_ptr<TKVRCommsRequest> Request;
  bool StayConnected = true;
  // A complete message is ready, so the read count of 0 shows that the closed manager never looked
  // at the channel.
  Channel.In = Frame(251, 0, {1});
  Reader.Receive(Request, StayConnected);
  EXPECT_EQ(Request, nullptr);
  EXPECT_EQ(Channel.Reads, 0);
}

TEST_F(CommsTest, SendWritesTheWholeMessageAndTracesIt) {
  std::unique_ptr<TKVRCommsRequest> Request = Writer.GetNewRequest();
  Request->StartWriting(251);
  const std::vector<uint8_t> Body = RandomBytes(200000, 9);
  Request->WriteStream().Write(Body.data(), static_cast<int32_t>(Body.size()));
  Request->FinishWriting();
  Writer.Send(*Request);
  EXPECT_EQ(Channel.Out, StreamBytes(Request->WriteStream()));
  Writer.TraceRequest(*Request, u"sent");
  // Makes the stream look like a reply with result 0. TraceReply takes the result from the stream
  // but must still name the function asked for, 251, which the request has to remember apart from
  // the stream. A trace of a request has no result yet and shows -1.
  Request->WriteStream().SetCode(0);
  Writer.TraceReply(*Request, 12, u"answered");
  ASSERT_EQ(Writer.Traces.size(), 2u);
  EXPECT_EQ(Writer.Traces[0].FunctionCode(), 251);
  EXPECT_EQ(Writer.Traces[0].FunctionName(), u"Execute Statement");
  EXPECT_EQ(Writer.Traces[0].ResultCode(), -1);
  EXPECT_EQ(Writer.Traces[0].Size(), Request->WriteStream().Size());
  EXPECT_EQ(Writer.Traces[1].FunctionCode(), 251) << "the reply keeps the request's code";
  EXPECT_EQ(Writer.Traces[1].ResultCode(), 0);
  EXPECT_EQ(Writer.Traces[1].ResultElapsedTime(), 12);
  EXPECT_EQ(Writer.Traces[1].Info(), u"answered");
}

TEST_F(CommsTest, TransfersReportTheirStartAndTheirWholeSize) {
  std::unique_ptr<TKVRCommsRequest> Request = Writer.GetNewRequest();
  Request->StartWriting(251);
  const std::vector<uint8_t> Body = RandomBytes(300000, 21);
  Request->WriteStream().Write(Body.data(), static_cast<int32_t>(Body.size()));
  Request->FinishWriting();
  // The size of the whole message, header included, is what both ends must report last, with 100
  // percent. How many reports come in between is left open; only the first and the last are fixed.
  const int32_t Size = Request->WriteStream().Size();
  Writer.Send(*Request);
  ASSERT_GE(Writer.SendReports.size(), 2u);
  EXPECT_EQ(Writer.SendReports.front(), std::make_pair(0, 0));
  EXPECT_EQ(Writer.SendReports.back(), std::make_pair(Size, 100));

  Channel.In = Channel.Out;
  std::unique_ptr<TKVRCommsRequest> Received;
  EXPECT_EQ(ReadBack(Received), Body);
  ASSERT_GE(Reader.ReceiveReports.size(), 2u);
  EXPECT_EQ(Reader.ReceiveReports.front(), std::make_pair(0, 0));
  EXPECT_EQ(Reader.ReceiveReports.back(), std::make_pair(Size, 100));
}

TEST(CommsTrace, SaveAndLoadRoundTripAndCompareIgnoresInfo) {
  TKVRCommsTrace Trace;
  Trace.SetDateTime(63'900'000'000'123);
  Trace.SetElapsedTime(17);
  Trace.SetCompression(61);
  Trace.SetFunctionCode(251);
  Trace.SetResultCode(-1);
  Trace.SetResultElapsedTime(4);
  Trace.SetSize(4096);
  Trace.SetInfo(u"SELECT * FROM \"Customers\"");
  // The text has 25 characters, one byte each in csAnsi and two in csUnicode, while the numbers
  // and the length take 36 bytes in both. The stream is thus 61 or 86 bytes long.
  for (int32_t CharacterSet : {csAnsi, csUnicode}) {
    TKVRMemoryStream Stream(CharacterSet);
    Trace.Save(Stream);
    // LargeInt, six Integers, then the counted text.
    EXPECT_EQ(Stream.Size(), 8 + 6 * 4 + 4 + 25 * (CharacterSet == csUnicode ? 2 : 1));
    Stream.SetPosition(0);
    TKVRCommsTrace Loaded;
    Loaded.Load(Stream);
    EXPECT_TRUE(Loaded.Compare(Trace));
    EXPECT_EQ(Loaded.Info(), Trace.Info());
    EXPECT_EQ(Loaded.DateTime(), Trace.DateTime());
  }
  TKVRCommsTrace Other;
  Other.Assign(Trace);
  Other.SetInfo(u"else");
  EXPECT_TRUE(Other.Compare(Trace));
  // Pairs a field's name with its setter, so that one loop can change each Integer field in turn.
  struct TChange {
    const char* Name;
    void (TKVRCommsTrace::*Set)(int32_t);
  };
  const TChange Changes[] = {{"ElapsedTime", &TKVRCommsTrace::SetElapsedTime},
                             {"Compression", &TKVRCommsTrace::SetCompression},
                             {"FunctionCode", &TKVRCommsTrace::SetFunctionCode},
                             {"ResultCode", &TKVRCommsTrace::SetResultCode},
                             {"ResultElapsedTime", &TKVRCommsTrace::SetResultElapsedTime},
                             {"Size", &TKVRCommsTrace::SetSize}};
  // Every round starts from a fresh copy of Trace, so only one field differs. 999 is none of the
  // values set above, so each change is a real one.
  for (const TChange& Change : Changes) {
    TKVRCommsTrace Changed;
    Changed.Assign(Trace);
    (Changed.*Change.Set)(999);
    EXPECT_FALSE(Changed.Compare(Trace)) << Change.Name;
  }
  // DateTime is a 64-bit value and does not fit the setter table. Other already differs in Info,
  // which Compare passes over, so this change alone makes it unequal.
  Other.SetDateTime(1);
  EXPECT_FALSE(Other.Compare(Trace));
}

TEST(CommsManager, LevelsAndLimitsStayInRange) {
  TKVREngineManager Engine;
  TKVRCompressionManager Compression;
  TTestCommsManager Manager(Engine.Settings(), Compression);
  // A level outside 0 to 9 is refused with an exception, while a message limit out of range is
  // quietly moved to the nearest bound: 5 becomes 32, the size of a bare header.
  EXPECT_THROW(Manager.SetCompression(10), Exception);
  EXPECT_THROW(Manager.SetCompression(-1), Exception);
  Manager.SetCompression(9);
  // A new request starts with the manager's level. It is not put back, so it is destroyed at the
  // end of this statement.
  EXPECT_EQ(Manager.GetNewRequest()->Compression(), 9);
  Manager.SetMessageLimit(5);
  EXPECT_EQ(Manager.MessageLimit(), 32);
  Manager.SetMessageLimit(INT32_MAX);
  EXPECT_EQ(Manager.MessageLimit(), KVRMaxMessageSize);
}

}  // namespace
}  // namespace kvr
