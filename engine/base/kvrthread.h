// The engine's background threads: an operating-system thread with a message queue through which other
// threads post it small messages, and a timer that calls a handler at a fixed interval on its own thread.
// PostMsg, Terminate, WaitFor and the queue: any thread; GetMsg: the thread itself; a timer's properties:
// its owner's thread, never its own handler. A thread object must outlive its thread, so a class that
// overrides Execute ends the thread in its own destructor (Terminate, WaitFor) before its members go.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/kvrcommon.h"
#include "engine/base/kvrsync.h"

namespace kvr {

// Accepted and stored; the threads all run at the process's priority.
enum TKVRThreadPriority : uint8_t { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

class TKVRThread;

// A handler called with the object that raised the event.
using TKVRNotifyEvent = std::function<void(TKVRBaseObject* Sender)>;
// A handler told of a failure that Sender caught and could not report to a caller of its own.
using TKVRErrorEvent = std::function<void(TKVRBaseObject* Sender, std::exception_ptr Error)>;

// One message between threads, copied by value. Data is never owned by the message.
struct TKVRThreadMessage {
  TKVRThread* Thread = nullptr;  // usually the sender
  int32_t ID = 0;                // the message kind
  std::u16string Name;
  void* Data = nullptr;  // an object reference, or a small value carried in its place
};

// The most messages a queue holds by default before it refuses more.
constexpr int32_t DefaultMaxThreadMessages = 65536;

// A first-in first-out queue of messages; every operation is serialised by the queue's own section.
// Its storage is a ring, reused as messages are taken, that doubles in whole growth steps when full.
class TKVRThreadMessageQueue : public TKVRHandleObject {
 public:
  // AMaxCount (at least 1) bounds the messages held at once.
  explicit TKVRThreadMessageQueue(int32_t AMaxCount = DefaultMaxThreadMessages);
  ~TKVRThreadMessageQueue() override;
  TKVRThreadMessageQueue(const TKVRThreadMessageQueue&) = delete;
  TKVRThreadMessageQueue& operator=(const TKVRThreadMessageQueue&) = delete;

  // Appends a copy of Value; false (and nothing stored) when the queue already holds MaxCount messages.
  bool Enqueue(const TKVRThreadMessage& Value);
  // Moves the oldest message into Value and removes it; false, Value untouched, when the queue is empty.
  bool Dequeue(TKVRThreadMessage& Value);
  int32_t Count() const;
  int32_t MaxCount() const { return FMaxCount; }
  // Slots allocated for messages.
  int32_t Capacity() const;

 protected:
  // The queue grows to a multiple of this many slots (at least 1).
  virtual int32_t GrowthStep() const { return 32; }

 private:
  int32_t FPosition = 0;  // index of the oldest message
  int32_t FCount = 0;
  int32_t FCapacity = 0;
  std::vector<TKVRThreadMessage> FMessages;
  mutable TKVRCriticalSection FLockSection;
  const int32_t FMaxCount;
};

// An operating-system thread that runs Execute once. Construct the object, then call Start. Termination is
// cooperative: Execute polls Terminated or waits in GetMsg, which answers false once terminated.
class TKVRThread : public TKVRHandleObject {
 public:
  // Ends a running thread (Terminate, WaitFor), then releases it.
  ~TKVRThread() override;
  TKVRThread(const TKVRThread&) = delete;
  TKVRThread& operator=(const TKVRThread&) = delete;

  // Starts the thread, which runs Execute; a second call does nothing. Raises "Thread error: %s (%s)" when
  // the system refuses a thread. With FreeOnTerminate set the object may be gone by the time Start returns.
  void Start();
  // Asks the thread to end: Terminated becomes true and a wait in GetMsg wakes at once.
  virtual void Terminate();
  // Waits without limit for the thread to end; its exit code (ReturnValue), 0 when it never started.
  // The thread itself may call it only once it has finished (from a destructor run by FreeOnTerminate).
  uint32_t WaitFor();
  // Queues a copy of AMessage and wakes the thread. False when the message was dropped: the thread has
  // been terminated or its queue is full.
  bool PostMsg(const TKVRThreadMessage& AMessage);
  // Called by the thread itself. Resets AMessage; false at once when terminated. Otherwise answers the
  // oldest queued message, waiting up to AInterval milliseconds (KVRInfiniteWait: no limit) for one to
  // arrive; false when none came in time or the thread was terminated meanwhile.
  bool GetMsg(TKVRThreadMessage& AMessage, uint32_t AInterval);

  bool Terminated() const { return FTerminated.load(); }
  bool Started() const;
  bool Finished() const;
  // When set, the object deletes itself once the thread ends; the owner must then not delete it.
  bool FreeOnTerminate() const;
  void SetFreeOnTerminate(bool Value);
  std::thread::native_handle_type ThreadHandle() const { return FThreadHandle; }
  // The system's id of the thread (as OSThreadID answers on it); 0 before Start.
  uint32_t ThreadID() const { return FThreadID.load(); }
  TKVRThreadPriority Priority() const { return FPriority.load(); }
  void SetPriority(TKVRThreadPriority Value) { FPriority.store(Value); }
  int32_t ReturnValue() const { return FReturnValue.load(); }
  // Called on the thread after Execute, also when Execute raised; set before Start.
  const TKVRNotifyEvent& OnTerminate() const { return FOnTerminate; }
  void SetOnTerminate(TKVRNotifyEvent Value) { FOnTerminate = std::move(Value); }

 protected:
  explicit TKVRThread(TKVRThreadPriority ThreadPriority);

  // The thread's work. An exception that escapes it ends the thread silently.
  virtual void Execute() = 0;
  // Runs on the thread when Execute is over: calls OnTerminate with the thread as sender.
  virtual void DoTerminate();
  void SetReturnValue(int32_t Value) { FReturnValue.store(Value); }

 private:
  // The function the operating system runs.
  void Run();

  std::thread FThread;
  std::thread::native_handle_type FThreadHandle{};
  std::atomic<uint32_t> FThreadID{0};
  std::atomic<TKVRThreadPriority> FPriority;
  std::atomic<bool> FTerminated{false};
  std::atomic<int32_t> FReturnValue{0};
  TKVRNotifyEvent FOnTerminate;
  std::unique_ptr<TKVRThreadMessageQueue> FMessageQueue;
  std::unique_ptr<TKVREvent> FMessageEvent;

  // Guard the start hand-over and the end of the thread.
  mutable std::mutex FStateMutex;
  std::condition_variable FStateChanged;
  bool FFreeOnTerminate = false;
  bool FStarted = false;
  bool FIdentified = false;  // the thread has recorded its id and waits to be resumed
  bool FResumed = false;
  bool FFinished = false;
};

class TKVRThreadTimer;

// The thread of a TKVRThreadTimer: calls the timer's OnTimer every Interval milliseconds, measured from the
// end of one call to the start of the next, until stopped. A call that raises is handed to the timer's
// OnTimerError and the ticks go on.
class TKVRTimerThread : public TKVRThread {
 public:
  // ATimer must outlive the thread.
  TKVRTimerThread(TKVRThreadTimer* ATimer, uint32_t IntervalToUse);
  ~TKVRTimerThread() override;

  // Terminates the thread and wakes its wait at once; a call in progress is not interrupted.
  void Stop();
  TKVRThreadTimer* Timer() const { return FTimer; }
  uint32_t Interval() const { return FInterval; }

 protected:
  void Execute() override;

 private:
  TKVREvent FEvent;
  TKVRThreadTimer* FTimer;
  uint32_t FInterval;
};

// Calls OnTimer every Interval milliseconds on a thread of its own while Enabled, Interval is not 0 and
// OnTimer is assigned. Handlers must synchronise with their owners themselves.
class TKVRThreadTimer : public TKVRBaseObject {
 public:
  // Disabled, interval 1000, no handler.
  TKVRThreadTimer() = default;
  // Stops the timer, waiting for a call in progress.
  ~TKVRThreadTimer() override;
  TKVRThreadTimer(const TKVRThreadTimer&) = delete;
  TKVRThreadTimer& operator=(const TKVRThreadTimer&) = delete;

  // Each setter that changes its value restarts the timer (OnTimer always does): a running timer thread
  // is stopped and waited for, and a new one started when the timer can run, so the next call comes a
  // full interval after the change.
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  uint32_t Interval() const { return FInterval; }
  void SetInterval(uint32_t Value);
  const TKVRNotifyEvent& OnTimer() const { return FOnTimer; }
  void SetOnTimer(TKVRNotifyEvent Value);
  // Told, on the timer's thread, of every failure that escapes OnTimer; the timer keeps ticking either
  // way. A failure of this handler itself is dropped. Setting it restarts the timer as OnTimer does.
  const TKVRErrorEvent& OnTimerError() const { return FOnTimerError; }
  void SetOnTimerError(TKVRErrorEvent Value);
  // The running timer thread, or nullptr when the timer cannot run.
  TKVRTimerThread* TimerThread() const { return FThread.get(); }

 private:
  void StopTimer();
  void StartTimer();

  uint32_t FInterval = 1000;
  std::unique_ptr<TKVRTimerThread> FThread;
  TKVRNotifyEvent FOnTimer;
  TKVRErrorEvent FOnTimerError;
  bool FEnabled = false;
};

}  // namespace kvr
