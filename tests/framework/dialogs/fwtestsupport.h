// What the shared dialogs' tests share: a capture of the debugger output, a fixed title and clock
// time for the trace lines, a fixture with a main form shown over that scene, and a query runner
// reading through a query data set.
#pragma once

#include "engine/components/kvrquery.h"
#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtldatetime.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uiforms.h"

#include <mutex>
#include <string>
#include <vector>

namespace kvr {

// Collects every debugger line while it lives; the output goes back to its former sink afterwards.
class TTraceCapture {
 public:
  TTraceCapture() {
    FPrevious = SetDebugTraceSink([this](const std::u16string& Line) {
      std::lock_guard<std::mutex> Guard(FLock);
      FLines.push_back(Line);
    });
  }
  ~TTraceCapture() { SetDebugTraceSink(std::move(FPrevious)); }
  TTraceCapture(const TTraceCapture&) = delete;
  TTraceCapture& operator=(const TTraceCapture&) = delete;

  std::vector<std::u16string> Lines() {
    std::lock_guard<std::mutex> Guard(FLock);
    return FLines;
  }
  void Clear() {
    std::lock_guard<std::mutex> Guard(FLock);
    FLines.clear();
  }

 private:
  std::mutex FLock;
  std::vector<std::u16string> FLines;
  TfwTraceSink FPrevious;
};

// 2024-03-07 09:30:00 on the test clock, and the title "ZTSys".
inline void SetTraceScene() {
  HarnessClock().SetNow(EncodeDate(2024, 3, 7) + EncodeTime(9, 30, 0, 0));
  Application().SetTitle(u"ZTSys");
}

inline constexpr char16_t TraceStamp[] = u" 2024-03-07 09:30:00";

// A GUI test over the trace scene with a 900 x 700 main form shown at (100, 50).
class TDialogsTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    SetTraceScene();
    Main = Application().CreateForm<TForm>();
    Main->SetBounds(100, 50, 900, 700);
    Main->Show();
  }
  // The newest line of the timed message's history; empty while there is no timed message form.
  static std::u16string LastTimedMessage() {
    return TimedMessageForm() != nullptr ? TimedMessageForm()->HistoryList->MostRecent() : u"";
  }

  TForm* Main = nullptr;
};

}  // namespace kvr
