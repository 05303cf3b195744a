#include "framework/dialogs/uFrameworkFunctions.h"

#include "platform/component/cmpclock.h"
#include "platform/component/cmpdispatcher.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/uiapplication.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kvr {

namespace {

// Read by the trace, the query layer's refresh and other threads: atomic, raised once, never cleared.
std::atomic<bool> GAppExiting{false};

struct TTraceState {
  // Held while a line is written, so lines from different threads never interleave.
  std::mutex Lock;
  TfwTraceSink Sink;
  std::atomic<bool> HasSink{false};
  // The application's title as last seen on the GUI thread; other threads may not ask the application.
  std::u16string Title;
};

TTraceState& Trace() {
  static TTraceState State;
  return State;
}

bool TraceToStandardError() {
  static const bool Enabled = [] {
    const char* Value = std::getenv("KVR_TRACE");
    return Value != nullptr && std::strcmp(Value, "1") == 0;
  }();
  return Enabled;
}

void WriteWhole(int Fd, const std::string& Text) {
  size_t Done = 0;
  while (Done < Text.size()) {
    ssize_t Wrote = write(Fd, Text.data() + Done, Text.size() - Done);
    if (Wrote <= 0) return;
    Done += static_cast<size_t>(Wrote);
  }
}

std::u16string CurrentTitle() {
  TTraceState& S = Trace();
  if (MainThread().IsMainThread() && ApplicationExists()) {
    std::u16string Title = Application().Title();
    std::lock_guard<std::mutex> Guard(S.Lock);
    S.Title = Title;
    return Title;
  }
  std::lock_guard<std::mutex> Guard(S.Lock);
  return S.Title;
}

}  // namespace

bool DebugTraceListening() { return Trace().HasSink.load(std::memory_order_acquire) || TraceToStandardError(); }

void DebuggerOutput(std::u16string_view Line) {
  if (!DebugTraceListening()) return;
  TTraceState& S = Trace();
  std::u16string Text(Line);
  std::lock_guard<std::mutex> Guard(S.Lock);
  if (S.Sink) {
    S.Sink(Text);
    return;
  }
  if (TraceToStandardError()) WriteWhole(STDERR_FILENO, Utf16ToUtf8(Text) + "\n");
}

TfwTraceSink SetDebugTraceSink(TfwTraceSink Sink) {
  TTraceState& S = Trace();
  std::lock_guard<std::mutex> Guard(S.Lock);
  TfwTraceSink Old = std::move(S.Sink);
  S.Sink = std::move(Sink);
  S.HasSink.store(static_cast<bool>(S.Sink), std::memory_order_release);
  return Old;
}

void DebugTrace(std::u16string_view Text) {
  if (!DebugTraceListening()) return;
  const double Now = Clock().Now();
  std::u16string Line = CurrentTitle();
  Line += u' ';
  Line += Text;
  Line += u' ';
  Line += DateToStr(Now);
  Line += u' ';
  Line += TimeToStr(Now);
  DebuggerOutput(Line);
}

std::u16string FormatValueList(std::u16string_view Pattern, std::span<const std::u16string_view> Values) {
  std::u16string Result;
  Result.reserve(Pattern.size());
  size_t Next = 0;
  for (size_t I = 0; I < Pattern.size(); ++I) {
    char16_t C = Pattern[I];
    if (C == u'%' && I + 1 < Pattern.size()) {
      char16_t Kind = Pattern[I + 1];
      if (Kind == u'%') {
        Result += u'%';
        ++I;
        continue;
      }
      if ((Kind == u's' || Kind == u'd') && Next < Values.size()) {
        Result += Values[Next++];
        ++I;
        continue;
      }
    }
    Result += C;
  }
  return Result;
}

bool AppExiting() { return GAppExiting.load(std::memory_order_acquire); }

void FrameworkFunctionsInitialization() {
  if (ApplicationExists()) Application().AddExitProc([] { GAppExiting.store(true, std::memory_order_release); });
  DebuggerOutput(u"uFrameworkFunctions Initialization");
}

void FrameworkFunctionsFinalization() { DebuggerOutput(u"uFrameworkFunctions Finalization"); }

}  // namespace kvr
