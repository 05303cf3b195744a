// The serial-port component: a device chosen by port number or name, a writer thread that sends the
// queued bytes in order, reads that wait at most ReadTimeout, and the line's faults as events.
// The port belongs to the main thread, as every component: only it sets properties, opens, closes,
// reads, writes and frees the port. The writer thread is the port's own; events are queued to the
// main thread's dispatcher and run there after the port's code returned, so a handler may free the port.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/component/cmpcomponent.h"
#include "platform/os/osserial.h"

namespace kvr {

class TSerialPort : public TComponent {
 public:
  using TSerialErrorEvent = std::function<void(TObject* Sender, int32_t ErrorCode)>;

  explicit TSerialPort(TComponent* AOwner);
  // Closes the port (see Close); events still queued for it are dropped.
  ~TSerialPort() override;

  std::u16string ClassName() const override { return u"TSerialPort"; }

  // Port n opens the n-th serial device, /dev/ttyS<n-1>, unless DeviceName is set. -1 is unset. Both
  // are read by the next Open.
  int32_t PortNum() const { return FPortNum; }
  void SetPortNum(int32_t Value) { FPortNum = Value; }
  const std::u16string& DeviceName() const { return FDeviceName; }
  void SetDeviceName(const std::u16string& Value) { FDeviceName = Value; }
  // The device the next Open opens: DeviceName, else the one PortNum names; empty when neither is set.
  std::u16string DevicePath() const;

  // The line, applied at once while the port is open. Values the device layer refuses raise
  // EOSSerialError and leave the line as it was.
  uint32_t BaudRate() const { return FLine.BaudRate; }
  void SetBaudRate(uint32_t Value);
  int32_t DataBits() const { return FLine.DataBits; }
  void SetDataBits(int32_t Value);
  TSerialParity Parity() const { return FLine.Parity; }
  void SetParity(TSerialParity Value);
  int32_t StopBits() const { return FLine.StopBits; }
  void SetStopBits(int32_t Value);
  // The line as the open device has it now, read back from it; the line set while the port is closed.
  TOSSerialLine DeviceLine() const { return FDevice.Line(); }

  // A byte received with a parity or framing error is replaced by ErrorChar when ReplaceParityErrors is
  // on, kept otherwise; OnParityError fires either way.
  bool ReplaceParityErrors() const { return FDevice.MarkedInputOptions().ReplaceParityErrors; }
  void SetReplaceParityErrors(bool Value);
  uint8_t ErrorChar() const { return FDevice.MarkedInputOptions().ErrorChar; }
  void SetErrorChar(uint8_t Value);

  // Milliseconds Read waits at most.
  uint32_t ReadTimeout() const { return FReadTimeout; }
  void SetReadTimeout(uint32_t Value) { FReadTimeout = Value; }

  // Opens DevicePath() at the line set and starts the writer. Nothing when the port is active. Raises
  // EOSSerialError when no device is set (ENODEV) or the device cannot be opened or set; the port then
  // stays closed.
  void Open();
  // Lets the writer send what is queued (or stop at the device's failure), ends it and closes the
  // device. Nothing when the port is closed.
  void Close();
  bool Active() const { return FDevice.IsOpen(); }
  void SetActive(bool Value);

  // Queues Count bytes for the writer and returns at once, answering Count; bytes go out in the order
  // they were queued. Answers 0 on a closed port. Once the writer met a device failure (reported by
  // OnError), every Write until Close raises that failure's EOSSerialError and queues nothing.
  size_t Write(const void* Buf, size_t Count);
  // Reads up to Count bytes, waiting until all arrived or ReadTimeout passed, and answers how many
  // arrived: 0 on time-out and on a closed port. Line faults seen meanwhile queue OnParityError and
  // OnBreak. Raises EOSSerialError when the device fails or hangs up.
  size_t Read(void* Buf, size_t Count);

  // Run on the main thread by its dispatcher, never inside Read, Write or the writer.
  TSerialErrorEvent OnError;  // the writer's device failure; ErrorCode is the errno
  TNotifyEvent OnParityError;
  TNotifyEvent OnBreak;

 private:
  void ApplyLine(const TOSSerialLine& Value);
  void RunWriter();
  // Queues Fire(*this) to the main thread, dropped there when this port is gone by then.
  void Post(std::function<void(TSerialPort&)> Fire);

  int32_t FPortNum = -1;
  std::u16string FDeviceName;
  TOSSerialLine FLine{9600, 8, paNone, 1};
  uint32_t FReadTimeout = 1000;
  TOSSerialPort FDevice;
  // Points at this port until its destructor; queued events hold it to find out whether it still lives.
  std::shared_ptr<TSerialPort*> FAlive;

  // Shared with the writer thread, under FLock.
  std::mutex FLock;
  std::condition_variable FWake;
  std::vector<uint8_t> FQueued;
  bool FStopping = false;
  // The device failure that ended the writer, raised again by Write.
  std::unique_ptr<EOSSerialError> FFailure;
  std::thread FWriter;
};

}  // namespace kvr
