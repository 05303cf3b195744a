// Helpers of the script tests: scripts prepared through the database as a client prepares them, and a
// recorder of the session's debug events that the debugger thread fills and the test thread waits on.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/local/interp/kvrlocalscriptmgr.h"
#include "kvrproc_fixtures.h"

namespace kvr::test {

// What one debug notification said.
struct TDebugNote {
  int32_t Line = 0;
  // The error's engine code, 0 without an error.
  int32_t ErrorCode = 0;
  bool PauseOnException = false;
  bool operator==(const TDebugNote&) const = default;
};

inline std::ostream& operator<<(std::ostream& Out, const TDebugNote& Note) {
  return Out << "{line " << Note.Line << ", error " << Note.ErrorCode << ", pause " << Note.PauseOnException << "}";
}

// The session's debug events as they arrive on the debugger thread. The test thread waits for the
// next one; a wait that sees nothing for a long time fails instead of hanging the run.
class TDebugRecorder {
 public:
  void Install(TKVRLocalSessionManager& Session) {
    Session.SetOnDebugNotification([this](int32_t Line, const std::exception* Error, bool PauseOnException) {
      const auto* Engine = dynamic_cast<const EKVRException*>(Error);
      std::lock_guard<std::mutex> Lock(FMutex);
      FNotes.push_back({Line, Engine != nullptr ? Engine->ErrorCode() : (Error != nullptr ? -1 : 0), PauseOnException});
      FChanged.notify_all();
    });
    Session.SetOnDebugCompletion([this](bool Stopped) {
      std::lock_guard<std::mutex> Lock(FMutex);
      FCompletions.push_back(Stopped);
      FChanged.notify_all();
    });
  }
  // Waits until Count notifications have arrived; the last one.
  TDebugNote WaitNote(size_t Count) {
    std::unique_lock<std::mutex> Lock(FMutex);
    const bool Arrived = FChanged.wait_for(Lock, Patience, [&] { return FNotes.size() >= Count; });
    EXPECT_TRUE(Arrived) << "no debug notification " << Count;
    return Arrived ? FNotes[Count - 1] : TDebugNote{-1, -1, false};
  }
  // Waits until Count completions have arrived; whether the last one said stopped.
  bool WaitCompletion(size_t Count) {
    std::unique_lock<std::mutex> Lock(FMutex);
    const bool Arrived = FChanged.wait_for(Lock, Patience, [&] { return FCompletions.size() >= Count; });
    EXPECT_TRUE(Arrived) << "no debug completion " << Count;
    return Arrived ? FCompletions[Count - 1] : false;
  }
  std::vector<TDebugNote> Notes() {
    std::lock_guard<std::mutex> Lock(FMutex);
    return FNotes;
  }
  std::vector<bool> Completions() {
    std::lock_guard<std::mutex> Lock(FMutex);
    return FCompletions;
  }

 private:
  static constexpr std::chrono::seconds Patience{60};
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::vector<TDebugNote> FNotes;
  std::vector<bool> FCompletions;
};

class ScriptTest : public ProcTest {
 protected:
  void SetUp() override {
    ProcTest::SetUp();
    Run(u"CREATE TABLE Orders (Item VARCHAR(20), Qty INTEGER)");
  }
  void TearDown() override {
    for (TKVRScriptManager*& Manager : Managers) Database->FreeScriptManager(Manager);
    ProcTest::TearDown();
  }
  // A script prepared through the database, freed with the test.
  TKVRLocalScriptManager& Prepare(std::u16string_view Text) {
    TKVRScriptManager* Manager = Database->PrepareScript(Text);
    Managers.push_back(Manager);
    return dynamic_cast<TKVRLocalScriptManager&>(*Manager);
  }
  // The status messages about scripts, oldest first.
  std::vector<std::string> ScriptStatus() const {
    std::vector<std::string> Result;
    for (const std::string& Message : Status)
      if (Message.find(" script") != std::string::npos) Result.push_back(Message);
    return Result;
  }

  std::vector<TKVRScriptManager*> Managers;
};

}  // namespace kvr::test
