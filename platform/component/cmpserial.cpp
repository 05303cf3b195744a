/*
 * Drives a serial device from the main thread, with a second thread for output. Write appends to a
 * buffer under FLock and wakes the writer, which takes the whole buffer and sends it without
 * holding the lock; Read goes straight to the device. Faults from both sides reach the event
 * handlers as closures in the main thread's queue. Close joins the writer before it closes the
 * device, so the writer never works on a closed one.
 */
#include "platform/component/cmpserial.h"

#include <errno.h>

#include <string>
#include <utility>

#include "platform/component/cmpdispatcher.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {

TSerialPort::TSerialPort(TComponent* AOwner) : TComponent(AOwner), FAlive(std::make_shared<TSerialPort*>(this)) {
  // The dispatcher is made by its first caller, which must be the main thread: a port is made there.
  MainThread();
  FDevice.SetLine(FLine.BaudRate, FLine.DataBits, FLine.Parity, FLine.StopBits);
}

TSerialPort::~TSerialPort() {
  // Joins the writer first, so nothing can be posted once FAlive is cleared below.
  Close();
  *FAlive = nullptr;
}

std::u16string TSerialPort::DevicePath() const {
  if (!FDeviceName.empty()) return FDeviceName;
  if (FPortNum < 1) return {};
  // Port numbers count from 1 and device names from 0: port 3 gives /dev/ttyS2.
  return u"/dev/ttyS" + Utf8ToUtf16(std::to_string(FPortNum - 1));
}

void TSerialPort::ApplyLine(const TOSSerialLine& Value) {
  // The device goes first: if it refuses the values and throws, FLine still holds the last
  // accepted line.
  FDevice.SetLine(Value.BaudRate, Value.DataBits, Value.Parity, Value.StopBits);
  FLine = Value;
}

void TSerialPort::SetBaudRate(uint32_t Value) {
  TOSSerialLine Line = FLine;
  Line.BaudRate = Value;
  ApplyLine(Line);
}

void TSerialPort::SetDataBits(int32_t Value) {
  TOSSerialLine Line = FLine;
  Line.DataBits = Value;
  ApplyLine(Line);
}

void TSerialPort::SetParity(TSerialParity Value) {
  TOSSerialLine Line = FLine;
  Line.Parity = Value;
  ApplyLine(Line);
}

void TSerialPort::SetStopBits(int32_t Value) {
  TOSSerialLine Line = FLine;
  Line.StopBits = Value;
  ApplyLine(Line);
}

void TSerialPort::SetReplaceParityErrors(bool Value) {
  TMarkedInputOptions Options = FDevice.MarkedInputOptions();
  Options.ReplaceParityErrors = Value;
  FDevice.SetMarkedInputOptions(Options);
}

void TSerialPort::SetErrorChar(uint8_t Value) {
  TMarkedInputOptions Options = FDevice.MarkedInputOptions();
  Options.ErrorChar = Value;
  FDevice.SetMarkedInputOptions(Options);
}

void TSerialPort::Open() {
  if (Active()) return;
  const std::u16string Path = DevicePath();
  if (Path.empty())
    throw EOSSerialError(ENODEV, u"Cannot open the serial port: neither a port number nor a device name is set");
  FDevice.Open(Path);
  {
    std::lock_guard<std::mutex> Guard(FLock);
    // An earlier Close leaves this true, and the new writer would then end at its first look at
    // the empty queue.
    FStopping = false;
    FFailure.reset();
    FQueued.clear();
  }
  try {
    FWriter = std::thread([this] { RunWriter(); });
  } catch (...) {
    // Active asks the device, so leaving it open would let Write queue bytes that no thread sends.
    FDevice.Close();
    throw;
  }
}

void TSerialPort::Close() {
  if (!Active()) return;
  {
    std::lock_guard<std::mutex> Guard(FLock);
    // Set under the lock, so the change cannot fall between the writer's test and its wait and be
    // missed.
    FStopping = true;
  }
  FWake.notify_one();
  // A writer that ended after a failure is still joinable; unjoined, the next Open would assign
  // over it and terminate the program.
  if (FWriter.joinable()) FWriter.join();
  FDevice.Close();
  std::lock_guard<std::mutex> Guard(FLock);
  FQueued.clear();
  FFailure.reset();
}

void TSerialPort::SetActive(bool Value) {
  if (Value) {
    Open();
  } else {
    Close();
  }
}

size_t TSerialPort::Write(const void* Buf, size_t Count) {
  if (!Active() || Count == 0) return 0;
  const uint8_t* Data = static_cast<const uint8_t*>(Buf);
  {
    std::lock_guard<std::mutex> Guard(FLock);
    if (FFailure) throw EOSSerialError(*FFailure);
    FQueued.insert(FQueued.end(), Data, Data + Count);
  }
  FWake.notify_one();
  return Count;
}

size_t TSerialPort::Read(void* Buf, size_t Count) {
  if (!Active()) return 0;
  TOSLineEvents Events;
  const size_t Got = FDevice.Read(Buf, Count, FReadTimeout, Events);
  // Each counted fault becomes its own event: 2 parity errors and 1 break queue three closures,
  // parity first whatever their order on the line.
  for (uint32_t I = 0; I < Events.ParityErrors; ++I) {
    Post([](TSerialPort& Port) {
      // A copy: the handler may free the port, and with it the slot it runs from.
      const TNotifyEvent Handler = Port.OnParityError;
      if (Handler) Handler(&Port);
    });
  }
  for (uint32_t I = 0; I < Events.Breaks; ++I) {
    Post([](TSerialPort& Port) {
      const TNotifyEvent Handler = Port.OnBreak;
      if (Handler) Handler(&Port);
    });
  }
  return Got;
}

void TSerialPort::Post(std::function<void(TSerialPort&)> Fire) {
  // The closure holds the shared cell instead of this, and the test is made when it runs, not when
  // it is queued.
  MainThread().Queue([Alive = FAlive, Fire = std::move(Fire)] {
    if (*Alive != nullptr) Fire(**Alive);
  });
}

void TSerialPort::RunWriter() {
  // Two buffers swapped under the lock: the writer sends one while Write fills the other, and neither
  // gives its room back, so steady writing allocates nothing.
  std::vector<uint8_t> Sending;
  for (;;) {
    {
      std::unique_lock<std::mutex> Guard(FLock);
      FWake.wait(Guard, [this] { return !FQueued.empty() || FStopping; });
      // Stopping counts only once the queue is empty: with 10 bytes waiting at Close, the loop
      // sends them, comes round again and returns here.
      if (FQueued.empty()) return;
      Sending.swap(FQueued);
    }
    try {
      FDevice.Write(Sending.data(), Sending.size());
    } catch (const EOSSerialError& E) {
      {
        std::lock_guard<std::mutex> Guard(FLock);
        // Stored before the event is posted, so an OnError handler that calls Write already meets
        // the failure.
        FFailure = std::make_unique<EOSSerialError>(E);
        FQueued.clear();
      }
      const int32_t Code = E.ErrorCode();
      Post([Code](TSerialPort& Port) {
        const TSerialErrorEvent Handler = Port.OnError;
        if (Handler) Handler(&Port, Code);
      });
      return;
    }
    // Must be empty before the next swap, or bytes already sent would return to FQueued and go out
    // twice.
    Sending.clear();
  }
}

}  // namespace kvr
