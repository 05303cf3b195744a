/*
 * Runs TSerialPort against a pseudo-terminal: the port opens the slave side by name, and the test
 * plays the device at the other end through TPtyPair. Read blocks until it has the wanted count or
 * the read time-out passes, while Write queues bytes that the port's writer hands to the device
 * later. Line events and writer failures travel through MainThread(), so their handlers run only
 * when the test drains that queue. The fixture gives each test a fresh port under Owner, and where
 * the far end must act during a blocking call it gets its own thread.
 */
#include "platform/component/cmpserial.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/component/cmpdispatcher.h"
#include "tests/platform/ptypair.h"

namespace kvr {
namespace {

using serialtest::TBytes;
using serialtest::TPtyPair;
using TSteady = std::chrono::steady_clock;

// What a closure queues waits for the next drain, so this repeats until a drain finds nothing to
// run.
void DrainMainThread() {
  while (MainThread().CheckSynchronize()) {
  }
}

// The weigh-head's frames: start, identify request, and the read-weight request for identity 1.2.3.4.
const char* const StartFrame = "03 03";
const char* const IdentifyRequest = "05 A0 00 FF 5A 03 03";
const char* const ReadWeightRequest = "09 E0 01 02 03 04 00 FF 12 03 03";
// The identity sits at offsets 2 to 5, and the read-weight request repeats it at the same place.
const char* const IdentifyReply = "06 A0 01 02 03 04 FF 00 03 03";
// Weight "  1234.50" at offsets 7 to 15, unit "kg" at 17 and 18.
const char* const WeightReply = "0A E0 01 02 03 04 00 20 20 31 32 33 34 2E 35 30 00 6B 67 00 00 3D 03 03";

class SerialPortPty : public ::testing::Test {
 protected:
  void SetUp() override {
    Owner = std::make_unique<TComponent>(nullptr);
    Port = Make<TSerialPort>(Owner.get());
    Port->SetDeviceName(Pty.SlaveName16());
  }
  // Destroys the port if the test has not freed it, then empties the shared main-thread queue so
  // that no event is left for the next test. The drain comes second because closing the port may
  // still leave events queued.
  void TearDown() override {
    Owner.reset();
    DrainMainThread();
  }

  TPtyPair Pty;
  std::unique_ptr<TComponent> Owner;
  // Belongs to Owner; a test that frees the port early sets this to null.
  TSerialPort* Port = nullptr;
};

TEST_F(SerialPortPty, ExchangesTheWeighHeadFrames) {
  Port->SetBaudRate(56000);
  Port->SetReplaceParityErrors(true);
  Port->Open();
  ASSERT_TRUE(Port->Active());

  std::string OpenSequence;
  std::string WeightRequest;
  std::thread WeighHead([&] {
    // Two start frames of 2 bytes and two identify requests of 7 make 18.
    OpenSequence = serialtest::ToHex(Pty.Receive(18, 5000));
    Pty.Send(serialtest::Hex(IdentifyReply));
    WeightRequest = serialtest::ToHex(Pty.Receive(11, 5000));
    const TBytes Reply = serialtest::Hex(WeightReply);
    // Sends the 24-byte reply as three pieces of 8 with pauses, so a single Read has to gather
    // them across the gaps. The step relies on the length being a multiple of 8.
    for (size_t At = 0; At < Reply.size(); At += 8) {
      Pty.Send(TBytes(Reply.begin() + At, Reply.begin() + At + 8));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });

  for (const char* Frame : {StartFrame, StartFrame, IdentifyRequest, IdentifyRequest}) {
    const TBytes Bytes = serialtest::Hex(Frame);
    EXPECT_EQ(Port->Write(Bytes.data(), Bytes.size()), Bytes.size());
  }
  uint8_t Rx[24] = {};
  // The reply contains FF 00, the bytes that also open a line-fault mark, and they must arrive as
  // plain data.
  ASSERT_EQ(Port->Read(Rx, 10), 10u);
  EXPECT_EQ(serialtest::ToHex(Rx, 10), IdentifyReply);
  EXPECT_EQ(serialtest::ToHex(Rx + 2, 4), "01 02 03 04");

  const TBytes Request = serialtest::Hex(ReadWeightRequest);
  Port->Write(Request.data(), Request.size());
  uint8_t Wt[24] = {};
  ASSERT_EQ(Port->Read(Wt, 24), 24u);
  // The join comes before the checks because the far-end thread writes both request strings.
  WeighHead.join();

  EXPECT_EQ(OpenSequence, "03 03 03 03 05 A0 00 FF 5A 03 03 05 A0 00 FF 5A 03 03");
  EXPECT_EQ(WeightRequest, ReadWeightRequest);
  EXPECT_EQ(serialtest::ToHex(Wt, 24), WeightReply);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Wt + 7), 9), "  1234.50");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Wt + 17), 2), "kg");
}

TEST_F(SerialPortPty, ASilentDeviceTimesOutAfterReadTimeout) {
  EXPECT_EQ(Port->ReadTimeout(), 1000u);
  Port->Open();
  uint8_t Buf[10] = {};
  const auto Start = TSteady::now();
  // Silence is not an error: Read returns 0 after the default 1000 ms, and the upper limit of 1500
  // leaves room for scheduling.
  EXPECT_EQ(Port->Read(Buf, 10), 0u);
  const int64_t Took = serialtest::MsSince(Start);
  EXPECT_GE(Took, 1000);
  EXPECT_LE(Took, 1500);
}

TEST_F(SerialPortPty, SetsACustomBaudRateOnTheDevice) {
  // 56000, like 31250 below, is not one of the standard termios speeds, so it has to be set as a
  // plain number.
  Port->SetBaudRate(56000);
  Port->Open();
  EXPECT_EQ(Port->DeviceLine().BaudRate, 56000u);
  EXPECT_EQ(Port->DeviceLine().DataBits, 8);
  EXPECT_EQ(Port->DeviceLine().Parity, paNone);
  EXPECT_EQ(Port->DeviceLine().StopBits, 1);
  // Applied at once while open.
  Port->SetBaudRate(31250);
  EXPECT_EQ(Port->DeviceLine().BaudRate, 31250u);
  // Refused values leave both the property and the device as they were.
  EXPECT_THROW(Port->SetBaudRate(0), EOSSerialError);
  EXPECT_THROW(Port->SetStopBits(3), EOSSerialError);
  EXPECT_EQ(Port->BaudRate(), 31250u);
  EXPECT_EQ(Port->StopBits(), 1);
  EXPECT_EQ(Port->DeviceLine().BaudRate, 31250u);
}

// A pseudo-terminal cannot make line faults: with the kernel's marking off the far end sends their
// marks itself.
TEST_F(SerialPortPty, LineEventsRunOnlyWhenTheMainThreadDrains) {
  const std::thread::id TestThread = std::this_thread::get_id();
  int ParityErrors = 0;
  int Breaks = 0;
  // Combined with each call's result, so one call on a wrong thread turns it false for good.
  bool OnTestThread = true;
  Port->OnParityError = [&](TObject* Sender) {
    EXPECT_EQ(Sender, Port);
    OnTestThread = OnTestThread && std::this_thread::get_id() == TestThread;
    ++ParityErrors;
  };
  Port->OnBreak = [&](TObject* Sender) {
    EXPECT_EQ(Sender, Port);
    OnTestThread = OnTestThread && std::this_thread::get_id() == TestThread;
    ++Breaks;
  };
  Port->SetReplaceParityErrors(true);
  Port->SetErrorChar(0x3F);
  // Read asks for 16 bytes and gets 3, so it runs into the time-out; a short one keeps the test
  // quick.
  Port->SetReadTimeout(200);
  Port->Open();
  Pty.SendMarksRaw();
  // 41 is data, FF 00 42 marks 42 as a parity error and becomes 3F, 43 is data, and FF 00 00 is a
  // break that yields no byte. The eight bytes sent thus read as 41 3F 43, with one event of each
  // kind.
  Pty.Send(serialtest::Hex("41 FF 00 42 43 FF 00 00"));
  uint8_t Buf[16] = {};
  ASSERT_EQ(Port->Read(Buf, 16), 3u);
  EXPECT_EQ(serialtest::ToHex(Buf, 3), "41 3F 43");
  // Read has already met both faults, yet it has only queued their events.
  EXPECT_EQ(ParityErrors, 0);
  EXPECT_EQ(Breaks, 0);
  DrainMainThread();
  EXPECT_EQ(ParityErrors, 1);
  EXPECT_EQ(Breaks, 1);
  EXPECT_TRUE(OnTestThread);
}

TEST_F(SerialPortPty, AWriterFailureIsReportedOnTheMainThreadAndByLaterWrites) {
  const std::thread::id TestThread = std::this_thread::get_id();
  std::vector<int32_t> Codes;
  bool OnTestThread = true;
  Port->OnError = [&](TObject* Sender, int32_t Code) {
    EXPECT_EQ(Sender, Port);
    OnTestThread = OnTestThread && std::this_thread::get_id() == TestThread;
    Codes.push_back(Code);
  };
  Port->Open();
  Pty.CloseMaster();
  const uint8_t Byte = 0x41;
  // Write accepts the byte although the far end is gone, since it only queues; the failure comes
  // up later in the writer.
  EXPECT_EQ(Port->Write(&Byte, 1), 1u);
  const auto Start = TSteady::now();
  // The writer fails at a moment the test cannot know, so it polls and drains with a limit of five
  // seconds.
  while (Codes.empty() && serialtest::MsSince(Start) < 5000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    DrainMainThread();
  }
  ASSERT_EQ(Codes.size(), 1u);
  EXPECT_EQ(Codes[0], EIO);
  EXPECT_TRUE(OnTestThread);
  try {
    Port->Write(&Byte, 1);
    ADD_FAILURE() << "a write after the failure was taken";
  } catch (const EOSSerialError& E) {
    EXPECT_EQ(E.ErrorCode(), EIO);
  }
  // Closing clears the failure with the device; the failure was reported once.
  Port->Close();
  // A closed port takes 0 bytes and does not raise, which shows that the kept EIO is gone.
  EXPECT_EQ(Port->Write(&Byte, 1), 0u);
  DrainMainThread();
  EXPECT_EQ(Codes.size(), 1u);
}

// The weigh-head link closes itself from the break and parity-error events; the port is freed from
// inside its own event, and the events still queued for it are dropped.
TEST_F(SerialPortPty, AnEventHandlerMayFreeThePort) {
  int Calls = 0;
  const auto FreePort = [&](TObject*) {
    ++Calls;
    Port->Free();
    Port = nullptr;
  };
  Port->OnBreak = FreePort;
  Port->OnParityError = FreePort;
  Port->SetReadTimeout(200);
  Port->Open();
  Pty.SendMarksRaw();
  // Break, data byte 41, break, then a parity error on 42: three events are queued and two bytes
  // are read. Only the first event may reach a handler, so Calls ends at 1.
  Pty.Send(serialtest::Hex("FF 00 00 41 FF 00 00 FF 00 42"));
  // Bytes still on their way out when the handler frees the port.
  const TBytes Out(16 << 10, 0x33);
  Port->Write(Out.data(), Out.size());
  // Freeing the port waits for its writer, so someone has to take the 16 KiB off the line
  // meanwhile.
  std::thread Far([&] { Pty.Receive(Out.size(), 5000); });
  uint8_t Buf[8] = {};
  EXPECT_EQ(Port->Read(Buf, sizeof(Buf)), 2u);
  DrainMainThread();
  Far.join();
  EXPECT_EQ(Calls, 1);
  EXPECT_EQ(Port, nullptr);
  // The freed port has left its owner's list, so TearDown does not destroy it a second time.
  EXPECT_EQ(Owner->ComponentCount(), 0);
}

TEST_F(SerialPortPty, EventsForAFreedPortAreDropped) {
  int Calls = 0;
  Port->OnBreak = [&](TObject*) { ++Calls; };
  Port->SetReadTimeout(200);
  Port->Open();
  Pty.SendMarksRaw();
  Pty.Send(serialtest::Hex("FF 00 00"));
  uint8_t Buf[4] = {};
  // A break delivers no byte, so Read returns 0, but its event is now queued and outlives the port
  // freed next.
  EXPECT_EQ(Port->Read(Buf, sizeof(Buf)), 0u);
  Port->Free();
  Port = nullptr;
  DrainMainThread();
  EXPECT_EQ(Calls, 0);
}

// Freeing an open port waits for its writer to hand every queued byte to the device.
TEST_F(SerialPortPty, FreeingAnOpenPortSendsWhatIsQueuedFirst) {
  Port->Open();
  TBytes Data(64 << 10);
  // The pattern repeats every 251 bytes and 1024 leaves a remainder of 20, so each of the 64
  // pieces starts at a different point and a lost or swapped piece shows.
  for (size_t I = 0; I < Data.size(); ++I) Data[I] = static_cast<uint8_t>((I * 7) % 251);
  // In pieces, as a program writes frames.
  for (size_t At = 0; At < Data.size(); At += 1024) ASSERT_EQ(Port->Write(Data.data() + At, 1024), 1024u);
  TBytes Received;
  std::atomic<bool> Reading{false};
  std::thread Far([&] {
    // Starts late: a pseudo-terminal holds far less than 64 KiB, so most of it is still queued then.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Reading = true;
    while (Received.size() < Data.size()) {
      TBytes Piece = Pty.Receive(4096, 2000);
      // An empty piece means the wait ran out, so the loop ends and the size check below reports
      // the shortfall.
      if (Piece.empty()) break;
      Received.insert(Received.end(), Piece.begin(), Piece.end());
    }
  });
  Port->Free();
  Port = nullptr;
  // Taken before the join, since afterwards the flag would be true however early Free had
  // returned.
  const bool ReadingWhenFreed = Reading;
  Far.join();
  EXPECT_TRUE(ReadingWhenFreed) << "freeing returned before the queued bytes went out";
  ASSERT_EQ(Received.size(), Data.size());
  EXPECT_TRUE(Received == Data);
}

TEST_F(SerialPortPty, AClosedPortTransfersNothing) {
  uint8_t Buf[4] = {1, 2, 3, 4};
  // Covers both ways of being closed: never opened, and opened then closed.
  for (bool WasOpen : {false, true}) {
    SCOPED_TRACE(WasOpen);
    if (WasOpen) {
      Port->Open();
      Port->Close();
    }
    EXPECT_FALSE(Port->Active());
    EXPECT_EQ(Port->Write(Buf, 4), 0u);
    const auto Start = TSteady::now();
    EXPECT_EQ(Port->Read(Buf, 4), 0u);
    EXPECT_LT(serialtest::MsSince(Start), 500) << "a closed port waited for the read time-out";
  }
  // Nothing written while closed may turn up at the far end, not even after the port was opened in
  // between.
  EXPECT_TRUE(Pty.Receive(1, 50).empty());
  Port->SetActive(true);
  EXPECT_TRUE(Port->Active());
  EXPECT_EQ(Port->Write(Buf, 4), 4u);
  EXPECT_EQ(serialtest::ToHex(Pty.Receive(4, 2000)), "01 02 03 04");
}

TEST(SerialPort, PortNumberNamesTheSerialDeviceUnlessADeviceNameIsSet) {
  struct TCase {
    int32_t PortNum;
    const char16_t* DeviceName;
    const char16_t* Path;
  };
  // Port numbers count from 1 and device files from 0, so 12 gives ttyS11, while 0 and -1 give an
  // empty path. A device name wins whatever the number is.
  const TCase Cases[] = {
      {-1, u"", u""},          {0, u"", u""},
      {1, u"", u"/dev/ttyS0"}, {12, u"", u"/dev/ttyS11"},
      {1, u"/dev/ttyUSB0", u"/dev/ttyUSB0"}, {-1, u"/dev/ttyACM1", u"/dev/ttyACM1"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.PortNum);
    auto Port = std::make_unique<TSerialPort>(nullptr);
    EXPECT_EQ(Port->PortNum(), -1);
    Port->SetPortNum(C.PortNum);
    Port->SetDeviceName(C.DeviceName);
    EXPECT_EQ(Port->DevicePath(), C.Path);
  }
}

TEST(SerialPort, OpenFailuresLeaveThePortClosed) {
  struct TCase {
    const char16_t* DeviceName;
    int Code;
  };
  // With no name and no port number there is no path to open, which gives ENODEV; a path that does
  // not exist gives ENOENT.
  for (const TCase& C : {TCase{u"", ENODEV}, TCase{u"/dev/kvr-no-such-tty", ENOENT}}) {
    auto Port = std::make_unique<TSerialPort>(nullptr);
    Port->SetDeviceName(C.DeviceName);
    try {
      Port->Open();
      ADD_FAILURE() << "opened";
    } catch (const EOSSerialError& E) {
      EXPECT_EQ(E.ErrorCode(), C.Code);
    }
    EXPECT_FALSE(Port->Active());
    const uint8_t Byte = 0;
    EXPECT_EQ(Port->Write(&Byte, 1), 0u);
  }
}

}  // namespace
}  // namespace kvr
