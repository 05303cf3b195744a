/*
 * Tests the serial port against a pseudo-terminal: the port opens the slave side while the test
 * plays the far end on the master side. Received bytes pass through a decoder that strips the
 * marks the terminal driver inserts for breaks and parity errors and counts them as line events.
 * The decoder is tested alone first, then through the port. The remaining tests cover line
 * settings, time-outs, hang-up and the errors raised by opening.
 */
#include "platform/os/osserial.h"

#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/rtlutf.h"
#include "tests/platform/ptypair.h"

namespace kvr {
namespace {

using serialtest::TBytes;
using serialtest::TPtyPair;
using serialtest::Hex;
using serialtest::MsSince;
using serialtest::ToHex;
using TSteady = std::chrono::steady_clock;

// Input is the marked stream as hex text, Output the plain data expected from it. ErrorChar
// matters only when Replace is true; otherwise the byte received with a parity error is passed on
// as it came.
struct TDecodeCase {
  const char* Input;
  bool Replace;
  uint8_t ErrorChar;
  const char* Output;
  uint32_t Breaks;
  uint32_t ParityErrors;
};

// FF 00 00 is a break, FF 00 and another byte is that byte with a parity error, and FF FF is a
// plain FF. Marks are consumed from the left: in FF FF 00 00 the first two bytes make one data FF,
// so the zeros are data and no break. An FF followed by anything else is dropped and the next byte
// kept, as in FF 41.
const TDecodeCase DecodeCases[] = {
    {"41 FF 00 42 43", true, 0x3F, "41 3F 43", 0, 1},
    {"41 FF 00 42 43", false, 0x3F, "41 42 43", 0, 1},
    {"FF 00 00", true, 0x3F, "", 1, 0},
    {"FF FF", true, 0x3F, "FF", 0, 0},
    {"FF 00 FF", true, 0x3F, "3F", 0, 1},
    {"FF 00 FF", false, 0x3F, "FF", 0, 1},
    {"FF FF 00 00", true, 0x3F, "FF 00 00", 0, 0},
    {"00 FF 00 00 00", true, 0x3F, "00 00", 1, 0},
    {"FF 00 00 FF 00 00 FF 00 7E FF FF 7F", false, 0, "7E FF 7F", 2, 1},
    {"FF 41", true, 0x3F, "41", 0, 0},
    {"", true, 0x3F, "", 0, 0},
};

// Each case three ways: whole, one byte per call (every sequence split across calls), and in place.
TEST(MarkedInputDecoder, DecodesDataBreaksAndParityErrors) {
  for (const TDecodeCase& C : DecodeCases) {
    SCOPED_TRACE(C.Input);
    const TBytes In = Hex(C.Input);
    const TMarkedInputOptions Options{C.Replace, C.ErrorChar};

    TMarkedInputState State;
    TOSLineEvents Events;
    // The extra byte is a guard. Decoding does not lengthen the data, so an output buffer as long
    // as the input must suffice and the guard must stay 0xEE.
    TBytes Out(In.size() + 1, 0xEE);
    const size_t N = DecodeMarkedInput(State, In.data(), In.size(), Options, Out.data(), Events);
    EXPECT_EQ(ToHex(Out.data(), N), C.Output);
    EXPECT_EQ(Out[In.size()], 0xEE) << "wrote past the input's length";
    EXPECT_EQ(Events.Breaks, C.Breaks);
    EXPECT_EQ(Events.ParityErrors, C.ParityErrors);
    // The inputs all end on a complete sequence, so nothing may be held back.
    EXPECT_EQ(State.Seen, 0);

    TMarkedInputState Split;
    TOSLineEvents SplitEvents;
    TBytes SplitOut;
    for (uint8_t Byte : In) {
      // One byte in gives at most one byte out, even when it completes a sequence begun in earlier
      // calls; the second element is the guard.
      uint8_t One[2] = {0xEE, 0xEE};
      const size_t K = DecodeMarkedInput(Split, &Byte, 1, Options, One, SplitEvents);
      ASSERT_LE(K, 1u);
      EXPECT_EQ(One[1], 0xEE);
      SplitOut.insert(SplitOut.end(), One, One + K);
    }
    EXPECT_EQ(ToHex(SplitOut), C.Output);
    EXPECT_EQ(SplitEvents.Breaks, C.Breaks);
    EXPECT_EQ(SplitEvents.ParityErrors, C.ParityErrors);

    TBytes InPlace = In;
    TMarkedInputState PlaceState;
    TOSLineEvents PlaceEvents;
    // Input and output are the same buffer, which works as long as the write position does not
    // overtake the read position.
    const size_t M = DecodeMarkedInput(PlaceState, InPlace.data(), InPlace.size(), Options, InPlace.data(), PlaceEvents);
    EXPECT_EQ(ToHex(InPlace.data(), M), C.Output);
  }
}

TEST(MarkedInputDecoder, KeepsAnUnfinishedSequenceForTheNextCall) {
  const TMarkedInputOptions Options{true, 0x3F};
  TMarkedInputState State;
  TOSLineEvents Events;
  uint8_t Out[4];
  const uint8_t First[] = {0x41, 0xFF};
  ASSERT_EQ(DecodeMarkedInput(State, First, 2, Options, Out, Events), 1u);
  // Seen counts the bytes of the sequence held so far: 1 after FF, 2 after FF 00. The 00 of the
  // third call completes the break, and 42 is then plain data that lands at Out[0].
  EXPECT_EQ(State.Seen, 1);
  const uint8_t Second[] = {0x00};
  EXPECT_EQ(DecodeMarkedInput(State, Second, 1, Options, Out, Events), 0u);
  EXPECT_EQ(State.Seen, 2);
  const uint8_t Third[] = {0x00, 0x42};
  ASSERT_EQ(DecodeMarkedInput(State, Third, 2, Options, Out, Events), 1u);
  EXPECT_EQ(Out[0], 0x42);
  EXPECT_EQ(Events.Breaks, 1u);
  EXPECT_EQ(Events.ParityErrors, 0u);
}

class OSSerialPty : public ::testing::Test {
 protected:
  void OpenPort() { Port.Open(Pty.SlaveName16()); }

  TPtyPair Pty;
  // Declared after Pty and therefore destroyed first, while the pseudo-terminal still exists.
  TOSSerialPort Port;
};

// Checked twice: through termios2 by the port and through the C library's termios on the test's own
// descriptor of the same tty. A pseudo-terminal keeps the rate, the stop bits and the input flags as
// asked but always reports 8 data bits without parity (the kernel forces them), so data bits and parity
// are checked as agreeing between the two readings.
TEST_F(OSSerialPty, LineSettingsReadBackFromTheDevice) {
  // 56000 and 250000 have no standard rate constant, so they prove that custom rates work; the
  // other rows vary data bits, parity and stop bits.
  const TOSSerialLine Cases[] = {
      {56000, 8, paNone, 1}, {9600, 7, paEven, 2}, {115200, 5, paOdd, 1},
      {1200, 8, paMark, 1},  {300, 6, paSpace, 2}, {250000, 8, paNone, 2},
  };
  OpenPort();
  for (const TOSSerialLine& C : Cases) {
    SCOPED_TRACE(C.BaudRate);
    Port.SetLine(C.BaudRate, C.DataBits, C.Parity, C.StopBits);
    const TOSSerialLine Got = Port.Line();
    EXPECT_EQ(Got.BaudRate, C.BaudRate);
    EXPECT_EQ(Got.StopBits, C.StopBits);

    termios T{};
    ASSERT_EQ(tcgetattr(Pty.Slave(), &T), 0);
    // The custom-rate code (the kernel's BOTHER) is CBAUDEX with no standard rate bits.
    EXPECT_EQ(T.c_cflag & CBAUD, static_cast<tcflag_t>(CBAUDEX));
    EXPECT_EQ((T.c_cflag & CSTOPB) != 0, C.StopBits == 2);
    const int SizeBits[] = {5, 6, 7, 8};
    // The size field takes bits 4 and 5, so shifting by 4 gives an index from 0 to 3; CS8 is 0x30,
    // index 3, 8 bits.
    EXPECT_EQ(Got.DataBits, SizeBits[(T.c_cflag & CSIZE) >> 4]);
    EXPECT_EQ(Got.Parity == paNone, (T.c_cflag & PARENB) == 0);
    EXPECT_NE(T.c_cflag & CREAD, 0u);
    // With CLOCAL the modem control lines are ignored, so a device that does not drive carrier
    // detect can still be used.
    EXPECT_NE(T.c_cflag & CLOCAL, 0u);
    // PARMRK makes the driver insert the marks the decoder expects; without it, breaks and parity
    // errors could not be told from data.
    EXPECT_NE(T.c_iflag & PARMRK, 0u);
    EXPECT_EQ((T.c_iflag & INPCK) != 0, C.Parity != paNone);
    // Any of these would alter or swallow binary data or hide faults: ICRNL turns 0D into 0A, IXON
    // consumes the flow-control characters, IGNBRK discards breaks.
    EXPECT_EQ(T.c_iflag & (IGNBRK | BRKINT | IGNPAR | ISTRIP | ICRNL | IXON | IXOFF), 0u);
    EXPECT_EQ(T.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(T.c_oflag & OPOST, 0u);
  }
}

TEST_F(OSSerialPty, LineSetBeforeOpenIsAppliedByOpen) {
  Port.SetLine(56000, 8, paNone, 2);
  // While the port is closed, Line answers the settings that are waiting for Open.
  EXPECT_EQ(Port.Line().BaudRate, 56000u);
  OpenPort();
  const TOSSerialLine Got = Port.Line();
  EXPECT_EQ(Got.BaudRate, 56000u);
  EXPECT_EQ(Got.DataBits, 8);
  EXPECT_EQ(Got.Parity, paNone);
  EXPECT_EQ(Got.StopBits, 2);
}

TEST_F(OSSerialPty, RefusesLineSettingsOutOfRange) {
  const TOSSerialLine Bad[] = {
      {0, 8, paNone, 1}, {9600, 4, paNone, 1}, {9600, 9, paNone, 1},
      {9600, 8, paNone, 0}, {9600, 8, paNone, 3}, {9600, 8, static_cast<TSerialParity>(9), 1},
  };
  // The rate differs from those in the Bad rows, so a setter that stored part of a refused line
  // would be noticed below.
  Port.SetLine(56000, 8, paNone, 1);
  // The closed port comes first, then the same port opened: the range check must not depend on
  // having a device.
  for (bool Open : {false, true}) {
    if (Open) OpenPort();
    for (const TOSSerialLine& L : Bad) {
      SCOPED_TRACE(std::to_string(L.BaudRate) + "/" + std::to_string(L.DataBits) + "/" + std::to_string(L.StopBits));
      try {
        Port.SetLine(L.BaudRate, L.DataBits, L.Parity, L.StopBits);
        ADD_FAILURE() << "accepted";
      } catch (const EOSSerialError& E) {
        EXPECT_EQ(E.ErrorCode(), EINVAL);
      }
      const TOSSerialLine Kept = Port.Line();
      EXPECT_EQ(Kept.BaudRate, 56000u);
      EXPECT_EQ(Kept.DataBits, 8);
      EXPECT_EQ(Kept.StopBits, 1);
    }
  }
}

TEST_F(OSSerialPty, WritesArriveWholeAndInOrder) {
  OpenPort();
  const TBytes Start = Hex("03 03");
  const TBytes Identify = Hex("05 A0 00 FF 5A 03 03");
  EXPECT_EQ(Port.Write(Start.data(), Start.size()), 2u);
  EXPECT_EQ(Port.Write(Identify.data(), Identify.size()), 7u);
  EXPECT_EQ(Port.Write(Identify.data(), Identify.size()), 7u);
  // 2 + 7 + 7 bytes make the 16 asked for.
  EXPECT_EQ(ToHex(Pty.Receive(16, 1000)), "03 03 05 A0 00 FF 5A 03 03 05 A0 00 FF 5A 03 03");
}

// FF and 00 in the data come through the marking unchanged, with no line events.
TEST_F(OSSerialPty, ReadsTheBytesTheFarEndSent) {
  OpenPort();
  Pty.Send(Hex("06 A0 01 02 03 04 FF 00 FF FF"));
  uint8_t Buf[10] = {};
  TOSLineEvents Events;
  // The driver doubles each of the three FF bytes, so the port takes in 13 marked bytes to deliver
  // 10. The count passed to Read is therefore of decoded bytes.
  ASSERT_EQ(Port.Read(Buf, 10, 1000, Events), 10u);
  EXPECT_EQ(ToHex(Buf, 10), "06 A0 01 02 03 04 FF 00 FF FF");
  EXPECT_EQ(Events.Breaks, 0u);
  EXPECT_EQ(Events.ParityErrors, 0u);
}

TEST_F(OSSerialPty, OneReadCollectsAReplySentInPieces) {
  OpenPort();
  const TBytes Reply = Hex("0A E0 01 02 03 04 00 20 20 31 32 33 34 2E 35 30 00 6B 67 00 00 3D 03 03");
  std::thread Far([&] {
    // The 24 bytes go out in three pieces of 8, about 180 ms in all. The length has to stay a
    // multiple of 8, or the last piece would run past the end.
    for (size_t At = 0; At < Reply.size(); At += 8) {
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      Pty.Send(TBytes(Reply.begin() + At, Reply.begin() + At + 8));
    }
  });
  uint8_t Buf[24] = {};
  TOSLineEvents Events;
  const auto Start = TSteady::now();
  const size_t Got = Port.Read(Buf, 24, 2000, Events);
  const int64_t Took = MsSince(Start);
  Far.join();
  ASSERT_EQ(Got, 24u);
  EXPECT_EQ(ToHex(Buf, 24), ToHex(Reply));
  EXPECT_LT(Took, 2000) << "waited for the time-out although the count was complete";
}

TEST_F(OSSerialPty, ReadAnswersWhatCameWhenTheTimeRunsOut) {
  OpenPort();
  struct TCase {
    const char* Sent;
    size_t Expected;
  };
  // In the second case four bytes arrive at once but ten were asked for, so Read has to wait out
  // the full 300 ms and then answer the partial count. The upper bound of 450 leaves room for
  // scheduling.
  for (const TCase& C : {TCase{"", 0}, TCase{"01 02 03 04", 4}}) {
    SCOPED_TRACE(C.Sent);
    Pty.Send(Hex(C.Sent));
    uint8_t Buf[10] = {};
    TOSLineEvents Events;
    const auto Start = TSteady::now();
    EXPECT_EQ(Port.Read(Buf, 10, 300, Events), C.Expected);
    const int64_t Took = MsSince(Start);
    EXPECT_GE(Took, 300);
    EXPECT_LE(Took, 450);
  }
}

// A pseudo-terminal cannot make a break or a parity error; with the kernel's marking off on the tty,
// the far end sends the marks itself, as the driver would hand them to the reader.
TEST_F(OSSerialPty, ReportsLineFaultsFromTheMarkedInput) {
  Port.SetMarkedInputOptions({true, 0x3F});
  OpenPort();
  // Has to follow OpenPort, because opening applies the line settings, and those switch the
  // marking on.
  Pty.SendMarksRaw();
  Pty.Send(Hex("41 FF 00 42 43 FF 00 00 FF FF"));
  uint8_t Buf[16] = {};
  TOSLineEvents Events;
  // 41 is data, FF 00 42 becomes 3F with one parity error, 43 is data, FF 00 00 is a break without
  // data, and FF FF is one FF: ten bytes in, four out. As 16 were asked for, the read ends at its
  // time-out.
  ASSERT_EQ(Port.Read(Buf, 16, 200, Events), 4u);
  EXPECT_EQ(ToHex(Buf, 4), "41 3F 43 FF");
  EXPECT_EQ(Events.ParityErrors, 1u);
  EXPECT_EQ(Events.Breaks, 1u);
}

TEST_F(OSSerialPty, AClosedPortTransfersNothing) {
  uint8_t Buf[4] = {1, 2, 3, 4};
  TOSLineEvents Events;
  // Covers a port that was not opened yet and one that was closed again; both answer 0 instead of
  // raising.
  for (bool WasOpen : {false, true}) {
    SCOPED_TRACE(WasOpen);
    if (WasOpen) {
      OpenPort();
      Port.Close();
    }
    EXPECT_FALSE(Port.IsOpen());
    EXPECT_EQ(Port.Write(Buf, 4), 0u);
    EXPECT_EQ(Port.Read(Buf, 4, 5000, Events), 0u);
    EXPECT_TRUE(Pty.Receive(1, 50).empty());
  }
  // Closing released the tty: it opens again.
  OpenPort();
  EXPECT_EQ(Port.Write(Buf, 4), 4u);
  EXPECT_EQ(ToHex(Pty.Receive(4, 1000)), "01 02 03 04");
}

TEST_F(OSSerialPty, AHangUpRaisesInsteadOfLookingLikeSilence) {
  OpenPort();
  Pty.CloseMaster();
  uint8_t Buf[4] = {};
  TOSLineEvents Events;
  try {
    // A read that took the hang-up for silence would answer after the long time-out and reach
    // ADD_FAILURE; the exception is what tells a lost line from a quiet one.
    Port.Read(Buf, 4, 60000, Events);
    ADD_FAILURE() << "read answered";
  } catch (const EOSSerialError& E) {
    EXPECT_EQ(E.ErrorCode(), EIO);
    EXPECT_NE(std::string(E.what()).find(Pty.SlaveName()), std::string::npos) << E.what();
  }
  try {
    Port.Write(Buf, 4, 60000);
    ADD_FAILURE() << "write answered";
  } catch (const EOSSerialError& E) {
    EXPECT_EQ(E.ErrorCode(), EIO);
  }
}

TEST_F(OSSerialPty, AWriteTheDeviceDoesNotTakeEndsAtItsTimeOut) {
  OpenPort();
  // Far more than a pseudo-terminal buffers while nobody reads the far end.
  const TBytes Data(4 << 20, 0x55);
  // Running out of time is not an error for Write: it answers how much was taken, so the caller
  // must compare the count with the length it passed.
  const size_t Took = Port.Write(Data.data(), Data.size(), 200);
  EXPECT_GT(Took, 0u);
  EXPECT_LT(Took, Data.size());
}

TEST(OSSerialOpen, FailuresNameTheDeviceAndTheSystemsReason) {
  struct TCase {
    const char* Device;
    int Code;
  };
  // The first device does not exist. The second opens as a file but is no terminal, so it fails at
  // a later step, and the port must still end up closed.
  for (const TCase& C : {TCase{"/dev/kvr-no-such-tty", ENOENT}, TCase{"/dev/null", ENOTTY}}) {
    SCOPED_TRACE(C.Device);
    TOSSerialPort Port;
    try {
      Port.Open(Utf8ToUtf16(C.Device));
      ADD_FAILURE() << "opened";
    } catch (const EOSSerialError& E) {
      EXPECT_EQ(E.ErrorCode(), C.Code);
      const std::string What = E.what();
      EXPECT_NE(What.find(C.Device), std::string::npos) << What;
      EXPECT_NE(What.find(strerror(C.Code)), std::string::npos) << What;
    }
    EXPECT_FALSE(Port.IsOpen());
  }
}

TEST_F(OSSerialPty, OpeningAnOpenPortRaisesAndKeepsTheDevice) {
  OpenPort();
  try {
    Port.Open(Pty.SlaveName16());
    ADD_FAILURE() << "opened twice";
  } catch (const EOSSerialError& E) {
    EXPECT_EQ(E.ErrorCode(), EBUSY);
  }
  // The refused second Open must leave the first descriptor in use, which the byte sent below
  // proves.
  ASSERT_TRUE(Port.IsOpen());
  const uint8_t Byte = 0x7A;
  EXPECT_EQ(Port.Write(&Byte, 1), 1u);
  EXPECT_EQ(ToHex(Pty.Receive(1, 1000)), "7A");
}

}  // namespace
}  // namespace kvr
