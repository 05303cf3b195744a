#include "platform/os/osserial.h"

// The kernel's termios2 (custom baud rates through BOTHER) clashes with the C library's <termios.h>,
// so this unit speaks to the tty driver only through ioctl.
#include <asm/termbits.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>

#include "platform/os/ossystem.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {

namespace {

using TSteadyClock = std::chrono::steady_clock;

constexpr uint8_t MarkByte = 0xFF;

// Milliseconds left until Deadline, rounded up so that a wait never ends early; 0 once it passed.
int RemainingMs(TSteadyClock::time_point Deadline) {
  const auto Left = Deadline - TSteadyClock::now();
  if (Left <= TSteadyClock::duration::zero()) return 0;
  const auto Ms = std::chrono::ceil<std::chrono::milliseconds>(Left).count();
  return static_cast<int>(std::min<int64_t>(Ms, INT_MAX));
}

TSteadyClock::time_point DeadlineAfter(uint32_t TimeoutMs) {
  return TSteadyClock::now() + std::chrono::milliseconds(TimeoutMs);
}

}  // namespace

size_t DecodeMarkedInput(TMarkedInputState& State, const uint8_t* Input, size_t Count,
                         const TMarkedInputOptions& Options, uint8_t* Output, TOSLineEvents& Events) {
  size_t Out = 0;
  for (size_t I = 0; I < Count; ++I) {
    const uint8_t Byte = Input[I];
    switch (State.Seen) {
      case 0:
        if (Byte == MarkByte) {
          State.Seen = 1;
        } else {
          Output[Out++] = Byte;
        }
        break;
      case 1:
        if (Byte == 0x00) {
          State.Seen = 2;
        } else if (Byte == MarkByte) {
          State.Seen = 0;
          Output[Out++] = MarkByte;
        } else {
          // Not a marking the driver makes. The byte is kept and the stray FF dropped, so that no
          // input gives more data bytes than it has bytes.
          State.Seen = 0;
          Output[Out++] = Byte;
        }
        break;
      default:
        State.Seen = 0;
        if (Byte == 0x00) {
          ++Events.Breaks;
        } else {
          ++Events.ParityErrors;
          Output[Out++] = Options.ReplaceParityErrors ? Options.ErrorChar : Byte;
        }
        break;
    }
  }
  return Out;
}

TOSSerialPort::~TOSSerialPort() { Close(); }

void TOSSerialPort::Raise(int32_t Code, const char16_t* What) const {
  std::u16string Message = What;
  Message += u' ';
  Message += FDevice;
  Message += u": ";
  const std::u16string Text = OSErrorMessage(Code);
  Message += Text.empty() ? u"error " + Utf8ToUtf16(std::to_string(Code)) : Text;
  throw EOSSerialError(Code, std::move(Message));
}

void TOSSerialPort::Open(const std::u16string& Device) {
  if (FHandle >= 0) Raise(EBUSY, u"Serial port already open; cannot open");
  FDevice = Device;
  const std::string Path = Utf16ToUtf8(Device);
  // Non-blocking: reads and writes wait in poll, under their own time-outs.
  const int Handle = ::open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (Handle < 0) Raise(errno, u"Cannot open serial port");
  FHandle = Handle;
  try {
    // Two programs reading one line would each get part of every reply.
    if (::ioctl(FHandle, TIOCEXCL) != 0) Raise(errno, u"Cannot open serial port");
    ApplyLine(FLine);
    if (::ioctl(FHandle, TCFLSH, TCIOFLUSH) != 0) Raise(errno, u"Cannot open serial port");
  } catch (...) {
    ::close(FHandle);
    FHandle = -1;
    throw;
  }
  FState = {};
}

void TOSSerialPort::Close() {
  if (FHandle < 0) return;
  const int Handle = FHandle;
  FHandle = -1;
  FState = {};
  // The exclusive mark stays on the tty while any other descriptor holds it open.
  ::ioctl(Handle, TIOCNXCL);
  ::close(Handle);
}

void TOSSerialPort::SetLine(uint32_t BaudRate, int32_t DataBits, TSerialParity Parity, int32_t StopBits) {
  if (BaudRate == 0 || DataBits < 5 || DataBits > 8 || Parity > paSpace || (StopBits != 1 && StopBits != 2))
    Raise(EINVAL, u"Invalid line setting for serial port");
  const TOSSerialLine Value{BaudRate, DataBits, Parity, StopBits};
  if (FHandle >= 0) ApplyLine(Value);
  FLine = Value;
}

void TOSSerialPort::ApplyLine(const TOSSerialLine& Value) {
  struct termios2 T {};
  if (::ioctl(FHandle, TCGETS2, &T) != 0) Raise(errno, u"Cannot read the line of serial port");
  // Raw bytes in both directions; faults marked in the input (PARMRK) instead of dropped or turned
  // into signals, so that a literal FF arrives doubled.
  T.c_iflag = PARMRK | (Value.Parity != paNone ? INPCK : 0);
  T.c_oflag = 0;
  T.c_lflag = 0;
  tcflag_t Size = CS8;
  switch (Value.DataBits) {
    case 5: Size = CS5; break;
    case 6: Size = CS6; break;
    case 7: Size = CS7; break;
    default: break;
  }
  tcflag_t ParityBits = 0;
  switch (Value.Parity) {
    case paOdd: ParityBits = PARENB | PARODD; break;
    case paEven: ParityBits = PARENB; break;
    case paMark: ParityBits = PARENB | CMSPAR | PARODD; break;
    case paSpace: ParityBits = PARENB | CMSPAR; break;
    default: break;
  }
  // BOTHER for both directions: the speeds are the numbers in c_ispeed and c_ospeed.
  T.c_cflag = CREAD | CLOCAL | Size | ParityBits | (Value.StopBits == 2 ? CSTOPB : 0) | BOTHER |
              (BOTHER << IBSHIFT);
  T.c_ispeed = Value.BaudRate;
  T.c_ospeed = Value.BaudRate;
  // Reads return what is there at once; the waiting is done in poll.
  T.c_cc[VMIN] = 0;
  T.c_cc[VTIME] = 0;
  if (::ioctl(FHandle, TCSETS2, &T) != 0) Raise(errno, u"Cannot set the line of serial port");
}

TOSSerialLine TOSSerialPort::Line() const {
  if (FHandle < 0) return FLine;
  struct termios2 T {};
  if (::ioctl(FHandle, TCGETS2, &T) != 0) Raise(errno, u"Cannot read the line of serial port");
  TOSSerialLine Result;
  Result.BaudRate = T.c_ospeed;
  switch (T.c_cflag & CSIZE) {
    case CS5: Result.DataBits = 5; break;
    case CS6: Result.DataBits = 6; break;
    case CS7: Result.DataBits = 7; break;
    default: Result.DataBits = 8; break;
  }
  if ((T.c_cflag & PARENB) == 0) {
    Result.Parity = paNone;
  } else if ((T.c_cflag & CMSPAR) != 0) {
    Result.Parity = (T.c_cflag & PARODD) != 0 ? paMark : paSpace;
  } else {
    Result.Parity = (T.c_cflag & PARODD) != 0 ? paOdd : paEven;
  }
  Result.StopBits = (T.c_cflag & CSTOPB) != 0 ? 2 : 1;
  return Result;
}

size_t TOSSerialPort::Read(void* Buf, size_t Count, uint32_t TimeoutMs, TOSLineEvents& Events) {
  if (FHandle < 0 || Count == 0) return 0;
  uint8_t* Data = static_cast<uint8_t*>(Buf);
  const auto Deadline = DeadlineAfter(TimeoutMs);
  size_t Got = 0;
  bool HungUp = false;
  for (;;) {
    const ssize_t Read = ::read(FHandle, Data + Got, Count - Got);
    if (Read > 0) {
      // Decoded in place: a marking only ever shrinks the bytes.
      Got += DecodeMarkedInput(FState, Data + Got, static_cast<size_t>(Read), FOptions, Data + Got, Events);
      if (Got == Count) return Got;
      continue;
    }
    if (Read < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) Raise(errno, u"Cannot read from serial port");
    }
    // A tty answers 0 both for "nothing yet" and after a hang-up; poll tells them apart.
    if (HungUp) Raise(EIO, u"Lost the connection to serial port");
    const int Wait = RemainingMs(Deadline);
    if (Wait == 0) return Got;
    pollfd P{FHandle, POLLIN, 0};
    const int Ready = ::poll(&P, 1, Wait);
    if (Ready < 0) {
      if (errno == EINTR) continue;
      Raise(errno, u"Cannot read from serial port");
    }
    if ((P.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) HungUp = true;
  }
}

size_t TOSSerialPort::Write(const void* Buf, size_t Count, uint32_t TimeoutMs) {
  if (FHandle < 0 || Count == 0) return 0;
  const uint8_t* Data = static_cast<const uint8_t*>(Buf);
  const bool Limited = TimeoutMs != OSSerialInfinite;
  const auto Deadline = DeadlineAfter(Limited ? TimeoutMs : 0);
  size_t Done = 0;
  bool HungUp = false;
  while (Done < Count) {
    const ssize_t Written = ::write(FHandle, Data + Done, Count - Done);
    if (Written > 0) {
      Done += static_cast<size_t>(Written);
      continue;
    }
    if (Written < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) Raise(errno, u"Cannot write to serial port");
    }
    if (HungUp) Raise(EIO, u"Lost the connection to serial port");
    int Wait = -1;
    if (Limited) {
      Wait = RemainingMs(Deadline);
      if (Wait == 0) return Done;
    }
    pollfd P{FHandle, POLLOUT, 0};
    const int Ready = ::poll(&P, 1, Wait);
    if (Ready < 0) {
      if (errno == EINTR) continue;
      Raise(errno, u"Cannot write to serial port");
    }
    if ((P.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) HungUp = true;
  }
  return Done;
}

}  // namespace kvr
