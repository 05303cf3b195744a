/*
 * Checks which events a session writes to its log and what each one carries. The log tests open a
 * session on a scratch folder, make it log in, fail or report something, and read the log back
 * with ReadEvents. Events enter through LogEvent, which names its category and code itself, or
 * through LogException, which derives both from the exception. The categories in the session's
 * settings then decide what is kept. The last test leaves the log alone and checks the session's
 * tick arithmetic.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/local/session/kvrsession.h"
#include "local_fixtures.h"
#include "tests/base/kvr_test_process.h"

namespace kvr {
namespace {

class EventLogTest : public ::testing::Test {
 protected:
  // Sessions are locals of the tests, so they are destroyed before the engine and the folder they
  // were built on.
  TKVREngineManager Engine;
  TScratchFolder Folder;

  void SetUp() override { Engine.Open(); }

  std::unique_ptr<TTestSession> Open(TKVRLogCategories Categories) {
    auto Session = std::make_unique<TTestSession>(Engine);
    // The folder and the categories are set before Session->Open, so the session opens with them
    // in place.
    Session->Settings().SetConfigPath(Utf8ToUtf16(Folder.Path()));
    Session->Settings().SetLogCategories(Categories);
    Session->Open(u"host:7", u"Events", u"for the log");
    return Session;
  }
};

TEST_F(EventLogTest, EmptyCategoriesWriteNothingForLoginsLogoutsOrFailures) {
  auto Session = Open({});
  Session->Login(u"Administrator", KVRDefaultAdminPassword);
  Session->Logout();
  // The refused login still raises 501 to its caller; the empty category set only keeps it out of
  // the log.
  EXPECT_EQ(Raised([&] { Session->Login(u"Administrator", u"wrong"); }).second, 501);
  Session->LogException(std::runtime_error("lost"), 33);
  EXPECT_TRUE(ReadEvents(*Session).empty());
}

// Which exceptions reach the log, under which category and code.
TEST_F(EventLogTest, ExceptionsAreLoggedByTheirKind) {
  struct TCase {
    const char* Name;
    TKVRLogCategories Categories;
    std::function<void(TKVRLocalSessionManager&)> Raise;
    bool Written;
    int32_t Category;
    int32_t ErrorCode;
    const char16_t* Description;
  };
  const TKVRLogCategories All{lcInformation, lcWarning, lcError};
  const TKVRLogCategories ErrorsOnly{lcError};
  // Inside this test the name Engine means this lambda, which hides the fixture's member; the loop
  // below therefore writes this->Engine. Code and Msg are captured by value because the returned
  // function runs after this call has ended.
  auto Engine = [](int32_t Code, const char16_t* Msg) {
    return [=](TKVRLocalSessionManager& S) { S.LogException(EKVRException(Code, Msg), 212); };
  };
  const TCase Cases[] = {
      {"an engine error", All, Engine(401, u"The table X does not exist"), true, lcError, 401,
       u"The table X does not exist"},
      {"a row lock failure is never logged", All, Engine(1005, u"Cannot lock the row in the table X"), false, 0, 0,
       nullptr},
      {"a modified row is a warning", All, Engine(1008, u"modified"), true, lcWarning, 1008, u"modified"},
      {"an invisible row is a warning", All, Engine(1010, u"gone"), true, lcWarning, 1010, u"gone"},
      {"warnings switched off drop 1008", ErrorsOnly, Engine(1008, u"modified"), false, 0, 0, nullptr},
      {"a non-engine exception gets 9999", All,
       [](TKVRLocalSessionManager& S) { S.LogException(std::runtime_error("disk on fire"), 212); }, true, lcError,
       9999, u"disk on fire"},
      {"a platform exception keeps its message", All,
       [](TKVRLocalSessionManager& S) { S.LogException(Exception(u"Range check error"), 212); }, true, lcError, 9999,
       u"Range check error"},
      {"an information event", All, [](TKVRLocalSessionManager& S) { S.LogEvent(lcInformation, 94, 0, u"ran"); },
       true, lcInformation, 0, u"ran"},
      {"information switched off", ErrorsOnly,
       [](TKVRLocalSessionManager& S) { S.LogEvent(lcInformation, 94, 0, u"ran"); }, false, 0, 0, nullptr},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // A new folder for each case keeps the events of earlier cases out of the count.
    TScratchFolder CaseFolder;
    TTestSession Session(this->Engine);
    Session.Settings().SetConfigPath(Utf8ToUtf16(CaseFolder.Path()));
    Session.Settings().SetLogCategories(Case.Categories);
    Session.Open(u"host:7", u"Events", u"");
    Case.Raise(Session);
    const auto Events = ReadEvents(Session);
    // Cases that write nothing hold 0 and a null description as fillers, so they must leave before
    // the comparisons below.
    if (!Case.Written) {
      EXPECT_TRUE(Events.empty());
      continue;
    }
    // Stops the test on a wrong count, since Events[0] is read next.
    ASSERT_EQ(Events.size(), 1u);
    EXPECT_EQ(Events[0]->Category(), Case.Category);
    EXPECT_EQ(Events[0]->ErrorCode(), Case.ErrorCode);
    EXPECT_EQ(Events[0]->Description(), Case.Description);
    EXPECT_EQ(Events[0]->SessionDescription(), u"");
  }
}

TEST_F(EventLogTest, EventsCarryTheSessionAndTheFunctionCode) {
  auto Session = Open({lcInformation, lcWarning, lcError});
  Session->LogEvent(lcError, 33, 402, u"The database X must be open");
  const auto Events = ReadEvents(*Session);
  ASSERT_EQ(Events.size(), 1u);
  const TKVRLogEvent& E = *Events[0];
  EXPECT_EQ(E.FunctionCode(), 33);
  EXPECT_EQ(E.ProcessName(), u"host:7");
  EXPECT_EQ(E.SessionName(), u"Events");
  EXPECT_EQ(E.SessionDescription(), u"for the log");
  EXPECT_EQ(E.SessionID(), Session->Handle());
  // No user logs in during this test, so the event has no user name to carry.
  EXPECT_EQ(E.UserName(), u"");
  EXPECT_EQ(E.Address(), u"");
  EXPECT_FALSE(E.Encrypted());
}

// A log that cannot take the event must not replace the error being reported.
TEST_F(EventLogTest, LogExceptionNeverRaises) {
  auto Session = Open({lcInformation, lcWarning, lcError});
  Session->Log()->SetReadOnly(true);
  EXPECT_EQ(Raised([&] { Session->LogEvent(lcError, 1, 1, u"x"); }).second, 101);
  EXPECT_NO_THROW(Session->LogException(EKVRException(401, u"missing"), 1));
  Session->Log()->SetReadOnly(false);
}

TEST(SessionClock, ElapsedTimeRunsAcrossTheWrapOfTheTickCount) {
  TKVREngineManager Engine;
  TTestSession Session(Engine);
  // The start is 4294967000, 296 ticks before a 32-bit count wraps to 0; 200 more ticks after the
  // wrap make 496.
  EXPECT_EQ(Session.CalcElapsedTime(4294967296u - 296u, 200u), 496u);
  EXPECT_EQ(Session.CalcElapsedTime(100u, 350u), 250u);
  // With the real clock only a loose bound can be checked, here under a minute.
  const uint32_t Before = Session.GetTickCount();
  EXPECT_LT(Session.CalcElapsedTime(Before, Session.GetTickCount()), 60000u);
}

}  // namespace
}  // namespace kvr
