// A serial device as a file descriptor: open, line settings at any baud rate (termios2), waiting reads
// with a time-out, writes, and the line faults (break, parity and framing errors) taken from the
// kernel's marked input stream.
// A TOSSerialPort holds no thread of its own. One thread may write while the thread that owns the port
// does anything else with it but Open and Close, which must not run during a write.
//
// Marked input (the tty driver's PARMRK mode, as read from the device):
//   FF FF      one data byte FF
//   FF 00 00   a break
//   FF 00 x    data byte x received with a parity or framing error
//   FF x       x alone (no driver sends it; x is neither FF nor 00)
//   any other  the byte itself
// A sequence may be split across reads; the decoder keeps the bytes it has seen of one in its state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/rtl/rtlexcept.h"

namespace kvr {

// Raised for a failure of the device; ErrorCode is the errno, the message holds the system's text for it
// and the device name.
class EOSSerialError : public Exception {
 public:
  EOSSerialError(int32_t ErrorCode, std::u16string Message) : Exception(std::move(Message)), FErrorCode(ErrorCode) {}
  int32_t ErrorCode() const { return FErrorCode; }

 private:
  int32_t FErrorCode;
};

enum TSerialParity : uint8_t { paNone, paOdd, paEven, paMark, paSpace };

// The line as the device has it set.
struct TOSSerialLine {
  uint32_t BaudRate = 0;
  int32_t DataBits = 8;  // 5 to 8
  TSerialParity Parity = paNone;
  int32_t StopBits = 1;  // 1 or 2
};

// Line faults seen in the marked input.
struct TOSLineEvents {
  uint32_t Breaks = 0;
  uint32_t ParityErrors = 0;  // parity and framing errors, which the marking does not tell apart
};

struct TMarkedInputOptions {
  // Replace a byte received with a parity or framing error by ErrorChar; otherwise keep it.
  bool ReplaceParityErrors = false;
  uint8_t ErrorChar = 0;
};

// How far the decoder is into a marking sequence; zero-initialised means "none".
struct TMarkedInputState {
  uint8_t Seen = 0;  // 0 none, 1 after FF, 2 after FF 00
};

// Decodes Count bytes of marked input into data bytes at Output (at most Count of them, so Output may be
// Input itself), adds the line faults they hold to Events and answers the number of data bytes. The part
// of a sequence at the end of Input stays in State for the next call. An FF followed by a byte other
// than FF or 00 (which the driver never sends) gives that byte alone.
size_t DecodeMarkedInput(TMarkedInputState& State, const uint8_t* Input, size_t Count,
                         const TMarkedInputOptions& Options, uint8_t* Output, TOSLineEvents& Events);

// Waits without limit in Write.
inline constexpr uint32_t OSSerialInfinite = 0xFFFFFFFF;

class TOSSerialPort {
 public:
  TOSSerialPort() = default;
  // Closes the device; a failure of the close is dropped.
  ~TOSSerialPort();
  TOSSerialPort(const TOSSerialPort&) = delete;
  TOSSerialPort& operator=(const TOSSerialPort&) = delete;

  // Opens Device for exclusive use in raw, marked-input mode at the line last given to SetLine (9600 8N1
  // before any), with pending input and output discarded. Raises EOSSerialError when the device cannot be
  // opened or set, or when a device is already open here (EBUSY).
  void Open(const std::u16string& Device);
  // Closes the device (and lifts its exclusive use); nothing when none is open.
  void Close();
  bool IsOpen() const { return FHandle >= 0; }
  // The device last opened (also after Close).
  const std::u16string& Device() const { return FDevice; }
  int Handle() const { return FHandle; }

  // Sets the line: any BaudRate above 0, DataBits 5 to 8, StopBits 1 or 2. Kept for the next Open when
  // no device is open, applied at once when one is. Raises EOSSerialError (EINVAL) for values outside
  // those ranges, keeping the previous line, and for a device that refuses the setting.
  void SetLine(uint32_t BaudRate, int32_t DataBits, TSerialParity Parity, int32_t StopBits);
  // The line as the open device has it set now (read back from the kernel), or the line kept for Open.
  TOSSerialLine Line() const;

  void SetMarkedInputOptions(const TMarkedInputOptions& Options) { FOptions = Options; }
  const TMarkedInputOptions& MarkedInputOptions() const { return FOptions; }

  // Reads up to Count data bytes into Buf, waiting until Count arrived or TimeoutMs passed, and answers
  // how many arrived: 0 on time-out. Line faults in the input are added to Events. Answers 0 at once when
  // no device is open. Raises EOSSerialError when the device fails or hangs up (EIO).
  size_t Read(void* Buf, size_t Count, uint32_t TimeoutMs, TOSLineEvents& Events);
  // Writes Count bytes from Buf, waiting while the device takes no more, for at most TimeoutMs in all,
  // and answers how many it took (Count unless the time ran out). Answers 0 when no device is open.
  // Raises EOSSerialError when the device fails.
  size_t Write(const void* Buf, size_t Count, uint32_t TimeoutMs = OSSerialInfinite);

 private:
  [[noreturn]] void Raise(int32_t Code, const char16_t* What) const;
  void ApplyLine(const TOSSerialLine& Value);

  int FHandle = -1;
  std::u16string FDevice;
  TOSSerialLine FLine{9600, 8, paNone, 1};
  TMarkedInputOptions FOptions;
  TMarkedInputState FState;
};

}  // namespace kvr
