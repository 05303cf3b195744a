// Failed log-ins of one name count in every process on a configuration: the failures of worker
// processes slow down this process's next try of the name, and a log-in here clears the count for
// all of them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "engine/catalog/kvrpassword.h"
#include "process_db.h"
#include "process_worker.h"

namespace kvr::test {
namespace {

TEST(LoginProcesses, FailuresOfOneNameCountInEveryProcessOnTheConfiguration) {
  constexpr int32_t Delay = 40;
  TScratchFolder Folder;
  TProcessDatabase Here(Folder.Path(), u"Here", false, true);
  const auto Deadline = TWorkerProcess::TClock::now() + std::chrono::seconds(120);
  // Two processes one after the other, each adding to the count the one before left.
  for (const char* Counted : {"done 2", "done 4"}) {
    TWorkerProcess Worker({"logins", Folder.Path(), "administrator ", "2"});
    const std::optional<std::string> Line = Worker.ReadLine(Deadline);
    ASSERT_FALSE(Worker.TimedOut()) << "the worker did not finish in time";
    EXPECT_EQ(Line.value_or("no answer"), Counted);
    EXPECT_EQ(Worker.Wait(), 0);
  }
  EXPECT_EQ(LoginFailureCount(Here.Session(), u"Administrator"), 4);
  EXPECT_EQ(LoginFailureCount(Here.Session(), u"Nobody"), 0);

  // Four failures in a row: the next try here waits for two delays, and its success clears the count.
  SetLoginFailureDelay(Delay);
  struct TRestore {
    ~TRestore() { SetLoginFailureDelay(0); }
  } Restore;
  TKVRLocalSessionManager Again(Here.Engine(), false, false);
  Again.Settings().SetConfigPath(Utf8ToUtf16(Folder.Path() + "/config/"));
  Again.Settings().SetTempTablesPath(Utf8ToUtf16(Folder.Path() + "/tmp/"));
  Again.Open(u"localhost", u"Again", u"");
  const auto Start = std::chrono::steady_clock::now();
  Again.Login(u"Administrator", KVRDefaultAdminPassword);
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start).count(),
            int64_t{Delay} * 2);
  EXPECT_EQ(LoginFailureCount(Here.Session(), u"Administrator"), 0);
  TWorkerProcess Worker({"logins", Folder.Path(), "Administrator", "1"});
  EXPECT_EQ(Worker.ReadLine(Deadline).value_or("no answer"), "done 1");
  EXPECT_EQ(Worker.Wait(), 0);
}

}  // namespace
}  // namespace kvr::test
