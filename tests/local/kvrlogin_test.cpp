/*
 * Exercises a session's log-in and log-out together with what hangs on them: the event log, the
 * delay after failed tries, the shared lock on the user, the stack of current users and the
 * privilege checks. The tests call the session inside Raised, which turns an error into a message
 * and code (empty and 0 when nothing was raised), and then compare the session's state and the
 * events read back from its log. Sessions opened on the same folder work on one configuration,
 * which is how users, locks and failure counts are seen from two sides. A log-in must be ended by
 * Logout before another can take effect.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include <chrono>

#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrpassword.h"
#include "engine/local/session/kvrsession.h"
#include "local_fixtures.h"
#include "tests/base/kvr_test_process.h"

namespace kvr {
namespace {

class LoginTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so Session goes first, then the folder with its files,
  // and the engine that the session was built on goes last. Keep this order.
  TKVREngineManager Engine;
  TScratchFolder Folder;
  std::unique_ptr<TTestSession> Session;

  // Leaves each test with an open session on which nobody is logged in yet.
  void SetUp() override {
    Engine.Open();
    Session = Open(u"S");
  }

  // An empty Path means the fixture's own folder, so two calls without a path give two sessions on
  // the same configuration files. A test that needs a separate log or separate counts passes
  // another folder.
  std::unique_ptr<TTestSession> Open(std::u16string_view Name, const std::string& Path = {}) {
    auto Result = std::make_unique<TTestSession>(Engine);
    Result->Settings().SetConfigPath(Utf8ToUtf16(Path.empty() ? Folder.Path() : Path));
    Result->Open(u"host:1", Name, u"");
    return Result;
  }
};

// What a handler hands out, one pair per call; Continue as given.
struct THandlerScript {
  std::vector<std::pair<std::u16string, std::u16string>> Answers;
  bool Continue = true;
  // Serves as the number of calls so far and as the index of the next answer.
  int32_t Calls = 0;
};

TEST_F(LoginTest, CaseTable) {
  struct TCase {
    const char* Name;
    std::u16string UserName;
    std::u16string Password;
    // With nullopt no handler is installed; an empty script installs one that is called but
    // supplies nothing. The two differ in the expected number of calls, 0 against 1.
    std::optional<THandlerScript> Handler;
    const char* Error;  // nullptr: logged in
    int32_t HandlerCalls;
  };
  const std::u16string Admin(KVRDefaultAdminPassword);
  // Three tries end a log-in. Credentials passed to Login count as the first: with "wrong" given,
  // the handler is asked for y and z, 1 + 2 = 3, and the correct Secret1 behind them is never
  // reached. With empty credentials the handler is asked three times instead. Unknown, disabled
  // and System names share the message of a wrong password, so the caller cannot tell them apart.
  const TCase Cases[] = {
      {"administrator with the default password", u"Administrator", Admin, std::nullopt, nullptr, 0},
      {"the name ignores case", u"ADMINISTRATOR", Admin, std::nullopt, nullptr, 0},
      {"empty password, no handler", u"Administrator", u"", std::nullopt,
       "Kestrel Error #501 Login failed (The user name or password is incorrect)", 0},
      {"the handler gives nothing", u"", u"", THandlerScript{}, "Kestrel Error #501 Login failed (The user name or password is incorrect)", 1},
      {"the handler supplies the credentials", u"", u"", THandlerScript{{{u"Ann", u"Secret1"}}}, nullptr, 1},
      {"three wrong passwords", u"", u"",
       THandlerScript{{{u"Ann", u"x"}, {u"Ann", u"y"}, {u"Ann", u"z"}, {u"Ann", u"Secret1"}}},
       "Kestrel Error #501 Login failed (The maximum number of login attempts has been exceeded)", 3},
      {"a wrong password given, then the handler twice", u"Ann", u"wrong",
       THandlerScript{{{u"Ann", u"y"}, {u"Ann", u"z"}, {u"Ann", u"Secret1"}}},
       "Kestrel Error #501 Login failed (The maximum number of login attempts has been exceeded)", 2},
      {"the password keeps its case", u"", u"", THandlerScript{{{u"Ann", u"secret1"}, {u"Ann", u"Secret1"}}}, nullptr, 2},
      {"Continue cleared", u"", u"", THandlerScript{{{u"Ann", u"Secret1"}}, false},
       "Kestrel Error #501 Login failed (Login aborted)", 1},
      {"System fails like a wrong password", u"System", u"anything", std::nullopt,
       "Kestrel Error #501 Login failed (The user name or password is incorrect)", 0},
      {"a disabled user fails like a wrong password", u"Bob", u"Secret2", std::nullopt,
       "Kestrel Error #501 Login failed (The user name or password is incorrect)", 0},
      {"an unknown user", u"Nobody", u"Secret1", std::nullopt,
       "Kestrel Error #501 Login failed (The user name or password is incorrect)", 0},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Each case starts from an empty log.
    TScratchFolder CaseFolder;
    auto S = Open(u"Case", CaseFolder.Path());
    AddUser(*S, u"Ann", u"Secret1");
    AddUser(*S, u"Bob", u"Secret2")->SetDisabled(true);
    // A copy, because the table is const and the handler advances Calls. Without a handler the
    // copy is an empty script whose Calls stays 0, so the comparison below works for both kinds of
    // case.
    THandlerScript Script = Case.Handler.value_or(THandlerScript{});
    if (Case.Handler) {
      S->SetOnLogin([&](bool& Handled, std::u16string& UserName, std::u16string& Password, bool& Continue) {
        // Past the last answer the names and Handled are left as they came in, which is how an
        // empty script gives nothing.
        if (Script.Calls < static_cast<int32_t>(Script.Answers.size())) {
          UserName = Script.Answers[Script.Calls].first;
          Password = Script.Answers[Script.Calls].second;
          Handled = true;
        }
        // Set even when an answer was supplied: in the "Continue cleared" case the credentials are
        // right, yet the log-in ends as aborted.
        Continue = Script.Continue;
        ++Script.Calls;
      });
    }
    auto [Message, Code] = Raised([&] { S->Login(Case.UserName, Case.Password); });
    EXPECT_EQ(Script.Calls, Case.HandlerCalls);
    const auto Events = ReadEvents(*S);
    // One event per call of Login, not per try: three wrong passwords also leave a single error
    // event. ASSERT is needed because Events[0] is read next.
    ASSERT_EQ(Events.size(), 1u);
    EXPECT_EQ(Events[0]->FunctionCode(), KVRFunctionLogin);
    if (Case.Error == nullptr) {
      EXPECT_EQ(Code, 0) << Utf8(Message);
      EXPECT_TRUE(S->LoggedIn());
      EXPECT_EQ(S->CurrentUserID(), S->CurrentUser()->ID());
      EXPECT_EQ(Events[0]->Category(), lcInformation);
      EXPECT_EQ(Events[0]->ErrorCode(), 0);
      EXPECT_EQ(Events[0]->UserName(), S->CurrentUser()->Name());
    } else {
      EXPECT_EQ(Utf8(Message), Case.Error);
      EXPECT_FALSE(S->LoggedIn());
      EXPECT_EQ(S->CurrentUser(), nullptr);
      EXPECT_EQ(S->CurrentUserID(), 0);
      EXPECT_EQ(Events[0]->Category(), lcError);
      EXPECT_EQ(Events[0]->ErrorCode(), 501);
    }
    // Closes the session while Script, which its handler refers to, still exists; at the end of
    // the iteration Script would be destroyed first.
    S.reset();
  }
}

// A log-in that cannot succeed for the name (nobody has it, the user is disabled, it is System) does
// the same work as a wrong password, so the answer's time tells nobody which names exist; and the
// failure's event records the name that was tried.
TEST_F(LoginTest, EveryFailedLogInDoesTheWorkOfAPasswordCheckAndRecordsTheNameTried) {
  AddUser(*Session, u"Ann", u"Secret1");
  AddUser(*Session, u"Bob", u"Secret2")->SetDisabled(true);
  struct TCase {
    const char16_t* UserName;
    const char16_t* Password;
  } Cases[] = {
      {u"Ann", u"wrong"}, {u"Nobody", u"Secret1"}, {u"Bob", u"Secret2"}, {u"System", u"anything"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.UserName));
    TScratchFolder CaseFolder;
    auto S = Open(u"Case", CaseFolder.Path());
    AddUser(*S, u"Ann", u"Secret1");
    AddUser(*S, u"Bob", u"Secret2")->SetDisabled(true);
    // Read after the users were added, so whatever work that took is not part of the difference.
    // Exactly one derivation must follow, whether the name exists or not.
    const uint64_t Before = PasswordDerivations();
    EXPECT_EQ(Raised([&] { S->Login(C.UserName, C.Password); }).second, 501);
    EXPECT_EQ(PasswordDerivations() - Before, 1u);
    const auto Events = ReadEvents(*S);
    ASSERT_EQ(Events.size(), 1u);
    EXPECT_EQ(Events[0]->ErrorCode(), 501);
    // The tried name goes into the event alone; the session's own current name stays empty after
    // the failure.
    EXPECT_EQ(Events[0]->UserName(), C.UserName);
    EXPECT_EQ(S->CurrentUserName(), u"");
  }
}

// Failed log-ins of one name in a row make its next tries wait longer; a success clears the count,
// and other names are not slowed down.
TEST_F(LoginTest, RepeatedFailuresOfOneNameWaitLongerUntilItLogsIn) {
  constexpr int32_t Delay = 40;
  SetLoginFailureDelay(Delay);
  // The delay is set outside the session and would outlast the test. The destructor puts it back
  // to 0 also when an ASSERT leaves the test early, so later tests do not wait.
  struct TRestore {
    ~TRestore() { SetLoginFailureDelay(0); }
  } Restore;
  AddUser(*Session, u"Carl", u"Secret3");
  AddUser(*Session, u"Dana", u"Secret4");
  ASSERT_EQ(LoginFailureCount(*Session, u"Carl"), 0);
  // Uses the steady clock, which a change of the system time cannot disturb, and cuts the result
  // down to whole milliseconds. The tests check lower bounds, so a slow machine does not make them
  // fail.
  const auto Took = [](auto Work) {
    const auto Start = std::chrono::steady_clock::now();
    Work();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start).count();
  };
  for (int32_t Failed = 1; Failed <= KVRFreeLoginFailures + 2; ++Failed) {
    SCOPED_TRACE(Failed);
    // The name is given in lower case with a trailing space and must still count as Carl;
    // otherwise a caller could dodge the wait by varying the spelling.
    const auto Elapsed = Took([&] { EXPECT_EQ(Raised([&] { Session->Login(u"carl ", u"wrong"); }).second, 501); });
    // Waited once for each earlier failure past the free ones.
    EXPECT_GE(Elapsed, int64_t{Delay} * std::max(Failed - KVRFreeLoginFailures, 0));
    EXPECT_EQ(LoginFailureCount(*Session, u"CARL"), Failed);
  }
  EXPECT_EQ(LoginFailureCount(*Session, u"Dana"), 0);
  Session->Login(u"Dana", u"Secret4");
  // Carl's log-in below would change nothing while Dana is still logged in.
  Session->Logout();
  // The loop left KVRFreeLoginFailures + 2 failures, so the next try waits three delays, 120 ms,
  // even with the right password. The count is cleared by the success, after that wait.
  EXPECT_GE(Took([&] { Session->Login(u"Carl", u"Secret3"); }), int64_t{Delay} * 3);
  EXPECT_TRUE(Session->LoggedIn());
  EXPECT_EQ(LoginFailureCount(*Session, u"Carl"), 0);
}

// The count belongs to the configuration: failures in one session slow down the same name in every
// session on the same files, a session on another configuration counts apart, and a damaged
// failures file still counts.
TEST_F(LoginTest, FailuresOfOneNameCountInEverySessionOnTheConfiguration) {
  constexpr int32_t Delay = 40;
  SetLoginFailureDelay(Delay);
  struct TRestore {
    ~TRestore() { SetLoginFailureDelay(0); }
  } Restore;
  // Created before Other is opened; both sessions then try the same saved user.
  CreateUser(*Session, u"Carl", u"Secret3");
  auto Other = Open(u"Other");
  TScratchFolder ElsewhereFolder;
  auto Elsewhere = Open(u"Elsewhere", ElsewhereFolder.Path());
  for (int32_t Failed = 1; Failed <= KVRFreeLoginFailures + 1; ++Failed) {
    // Odd tries go through Session and even ones through Other, yet both must report the full
    // count after each try. A count kept per session would come to about half.
    TTestSession& Trying = Failed % 2 == 0 ? *Other : *Session;
    EXPECT_EQ(Raised([&] { Trying.Login(u"Carl", u"wrong"); }).second, 501);
    EXPECT_EQ(LoginFailureCount(*Session, u"carl"), Failed);
    EXPECT_EQ(LoginFailureCount(*Other, u"CARL"), Failed);
  }
  EXPECT_EQ(LoginFailureCount(*Elsewhere, u"Carl"), 0);
  // Even the right password waits for the failures the other session made.
  const auto Start = std::chrono::steady_clock::now();
  Other->Login(u"Carl", u"Secret3");
  // KVRFreeLoginFailures + 1 failures came before, so the wait is two delays, 80 ms.
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start).count(),
            int64_t{Delay} * 2);
  EXPECT_TRUE(Other->LoggedIn());
  // The success happened in Other, but it clears the count that Session sees as well.
  EXPECT_EQ(LoginFailureCount(*Session, u"Carl"), 0);

  // Every slot of the file taken by names nobody tried: a failure still counts.
  const std::string FailuresFile = Folder.Path() + "/" + Utf8(Session->Settings().ConfigName()) + ".KVRLgn";
  {
    // Mode "wb" empties the file and the bytes below take the place of the stored counts.
    std::FILE* File = std::fopen(FailuresFile.c_str(), "wb");
    ASSERT_NE(File, nullptr);
    const std::string Garbage(4096 * 16, '\xff');
    EXPECT_EQ(std::fwrite(Garbage.data(), 1, Garbage.size(), File), Garbage.size());
    std::fclose(File);
  }
  // Bytes that match no tried name read as a count of 0, not as an error. The next failure must
  // then find room although the file is full, and the other session must see it.
  EXPECT_EQ(LoginFailureCount(*Session, u"Carl"), 0);
  EXPECT_EQ(Raised([&] { Session->Login(u"Carl", u"wrong"); }).second, 501);
  EXPECT_EQ(LoginFailureCount(*Other, u"Carl"), 1);
  // The file stays readable and writable by its owner alone, also after it was damaged and written
  // again.
  EXPECT_EQ(std::filesystem::status(FailuresFile).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(LoginTest, TheLoginOfAdministratorWritesOneInformationEventWithTheSessionsIdentity) {
  Session->Login(u"Administrator", KVRDefaultAdminPassword);
  // The process name "host:1" and session name "S" checked below are the ones SetUp passed to
  // Open; the session ID is the session's handle.
  const auto Events = ReadEvents(*Session);
  ASSERT_EQ(Events.size(), 1u);
  const TKVRLogEvent& E = *Events[0];
  EXPECT_EQ(E.Category(), lcInformation);
  EXPECT_EQ(E.FunctionCode(), 3);
  EXPECT_EQ(E.ErrorCode(), 0);
  EXPECT_EQ(E.Description(), u"");
  EXPECT_EQ(E.UserName(), u"Administrator");
  EXPECT_EQ(E.ProcessName(), u"host:1");
  EXPECT_EQ(E.SessionName(), u"S");
  EXPECT_EQ(E.SessionID(), Session->Handle());
  EXPECT_EQ(E.Version(), Currency::FromRaw(23800));
  EXPECT_EQ(E.Build(), 2);
  EXPECT_EQ(E.ProductType().size(), 8u);
  EXPECT_NE(E.DateTime(), 0);
}

TEST_F(LoginTest, ALoginWhileLoggedInChangesNothing) {
  AddUser(*Session, u"Ann", u"Secret1");
  Session->Login(u"Administrator", KVRDefaultAdminPassword);
  int32_t Calls = 0;
  Session->SetOnLogin([&](bool&, std::u16string&, std::u16string&, bool&) { ++Calls; });
  // Valid credentials of another user neither switch the user nor raise an error. The handler is
  // not asked, and the one event in the log is that of the first log-in.
  Session->Login(u"Ann", u"Secret1");
  EXPECT_EQ(Session->CurrentUser(), Session->Config()->AdminUser());
  EXPECT_EQ(Calls, 0);
  EXPECT_EQ(ReadEvents(*Session).size(), 1u);
}

TEST_F(LoginTest, TwoLogoutsWriteOneEvent) {
  Session->Login(u"Administrator", KVRDefaultAdminPassword);
  Session->Logout();
  Session->Logout();
  EXPECT_FALSE(Session->LoggedIn());
  const auto Events = ReadEvents(*Session);
  // Event 0 is the log-in and event 1 the first log-out; the second log-out found nobody logged in
  // and wrote nothing.
  ASSERT_EQ(Events.size(), 2u);
  EXPECT_EQ(Events[1]->FunctionCode(), 4);
  EXPECT_EQ(Events[1]->Category(), lcInformation);
  // The name stays until the next log-in.
  EXPECT_EQ(Events[1]->UserName(), u"Administrator");
}

// When the user's shared lock cannot be had, the log-in fails with the lock error and leaves the
// session logged out, with no lock behind.
TEST_F(LoginTest, AFailedUserLockLeavesTheSessionLoggedOut) {
  TKVRUser* Ann = AddUser(*Session, u"Ann", u"Secret1");
  auto Other = Open(u"Other");
  TKVRUser* OtherAnn = AddUser(*Other, u"Ann", u"Secret1");
  // Each session has its own object for Ann. Equal slots are what make a lock taken through one
  // object collide with a lock on the other, so the test means nothing without this.
  ASSERT_EQ(OtherAnn->LockSlot(), Ann->LockSlot());
  // Held across the log-in below, so that the shared lock it needs is refused.
  ASSERT_TRUE(Other->LockManager()->LockObject(OtherAnn, ltExclusive, 0));

  auto [Message, Code] = Raised([&] { Session->Login(u"Ann", u"Secret1"); });
  EXPECT_EQ(Code, 300);
  EXPECT_EQ(Utf8(Message), "Kestrel Error #300 Cannot lock the user Ann in the configuration KVRConfig for shared access");
  EXPECT_FALSE(Session->LoggedIn());
  EXPECT_EQ(Session->CurrentUser(), nullptr);
  EXPECT_FALSE(Ann->LockState().Contains(lsSharedLocked));
  const auto Events = ReadEvents(*Session);
  // The password was right, but no success event may appear: the lock error is the sole record of
  // this log-in.
  ASSERT_EQ(Events.size(), 1u);
  EXPECT_EQ(Events[0]->ErrorCode(), 300);
  EXPECT_EQ(Events[0]->FunctionCode(), 3);

  // Once the other lets go, it can lock the user exclusively again: the failed log-in left no lock.
  Other->LockManager()->UnlockObject(OtherAnn, ltExclusive);
  EXPECT_TRUE(Other->LockManager()->LockObject(OtherAnn, ltExclusive, 0));
  Other->LockManager()->UnlockObject(OtherAnn, ltExclusive);
  Session->Login(u"Ann", u"Secret1");
  EXPECT_TRUE(Session->LoggedIn());
  // A successful log-in keeps its shared lock, so the same exclusive request that worked a moment
  // ago now fails.
  EXPECT_EQ(Raised([&] { Other->LockManager()->LockObject(OtherAnn, ltExclusive, 0); }).second, 300);
}

// Two processes logged in as Ann hold her shared lock; a third's exclusive lock on Ann fails with 300
// until both have logged out.
TEST_F(LoginTest, TwoProcessesLoggedInAsTheSameUserKeepAThirdFromLockingIt) {
  TKVRUser* Ann = CreateUser(*Session, u"Ann", u"Secret1");
  const std::string Path = Folder.Path();
  // Runs in the child with an engine and session of its own. It sends 'i' once logged in, waits
  // for 'o', logs out, sends 'd' and waits once more. The return value is the exit code: 2 for an
  // unexpected message, 3 if still logged in, 0 when all went well.
  auto Child = [Path](TChildProcess& Parent) {
    TKVREngineManager ChildEngine;
    ChildEngine.Open();
    TTestSession S(ChildEngine);
    S.Settings().SetConfigPath(Utf8ToUtf16(Path));
    S.Open(u"child", u"C", u"");
    S.Login(u"Ann", u"Secret1");
    Parent.Send('i');
    if (Parent.Receive() != 'o') return 2;
    S.Logout();
    Parent.Send('d');
    // Keeps the process alive after the log-out, so the parent sees the lock freed by Logout and
    // not by the end of the process.
    Parent.Receive();
    return S.LoggedIn() ? 3 : 0;
  };
  TChildProcess First(Child);
  TChildProcess Second(Child);
  // Both children must hold their locks before the first exclusive try; these reads wait for that.
  ASSERT_EQ(First.Receive(), 'i');
  ASSERT_EQ(Second.Receive(), 'i');

  // Gives back the lock at once when it was granted, so one try does not affect the next. If
  // LockObject raises, the unlock is skipped.
  auto TryExclusive = [&] {
    return Raised([&] {
      Session->LockManager()->LockObject(Ann, ltExclusive, 0);
      Session->LockManager()->UnlockObject(Ann, ltExclusive);
    });
  };
  EXPECT_EQ(TryExclusive().second, 300);
  First.Send('o');
  ASSERT_EQ(First.Receive(), 'd');
  // One remaining holder is enough to refuse the exclusive lock.
  EXPECT_EQ(TryExclusive().second, 300);
  Second.Send('o');
  ASSERT_EQ(Second.Receive(), 'd');
  EXPECT_EQ(TryExclusive().second, 0);
  First.Send('x');
  Second.Send('x');
  EXPECT_EQ(First.Wait(), 0);
  EXPECT_EQ(Second.Wait(), 0);
}

// A log-in reads the configuration afresh: a user another session saved after this one opened can
// log in, and one it dropped can no longer.
TEST_F(LoginTest, ALoginSeesUsersOtherSessionsSaved) {
  auto Other = Open(u"Other");
  CreateUser(*Other, u"Dora", u"Secret5");
  // Session was opened before Dora was saved and still finds her. The lookup ignores case, and the
  // current user then carries the name as stored, "Dora".
  Session->Login(u"dora", u"Secret5");
  ASSERT_TRUE(Session->LoggedIn());
  EXPECT_EQ(Session->CurrentUser()->Name(), u"Dora");
  Session->Logout();

  TKVRConfigManager& File = *Other->ConfigManager();
  // The user is looked up and removed between BeginUpdate and EndUpdate, so the change is saved as
  // one update for other sessions to read.
  File.BeginUpdate();
  TKVRConfigObject* Dora = Other->Config()->Users().FindByName(u"Dora", true);
  Other->Config()->Users().Remove(Dora);
  // Remove takes the object out of the list without destroying it, so the test has to delete it.
  delete Dora;
  File.EndUpdate();
  EXPECT_EQ(Raised([&] { Session->Login(u"Dora", u"Secret5"); }).second, 501);
}

TEST_F(LoginTest, PushingSystemKeepsTheCallerAndThePopRestoresIt) {
  AddUser(*Session, u"Ann", u"Secret1");
  Session->Login(u"Ann", u"Secret1");
  TKVRUser* Ann = Session->CurrentUser();
  TKVRUser* System = Session->Config()->SystemUser();
  // The push saves Ann as the caller; SetCurrentUser then replaces the current user without
  // touching the saved one.
  Session->PushCurrentUser();
  Session->SetCurrentUser(System);
  EXPECT_TRUE(Session->IsSystemUser());
  EXPECT_TRUE(Session->IsAdministrator());
  EXPECT_EQ(Session->GetCallingUser(), Ann);
  // While a user is pushed, CurrentUserName still names the caller, and GetEffectiveUserName names
  // the user whose rights apply.
  EXPECT_EQ(Session->CurrentUserName(), u"Ann");
  EXPECT_EQ(Session->GetEffectiveUserName(), u"System");
  // With an argument the check judges that user and not the current one: System passes above, Ann
  // does not.
  EXPECT_FALSE(Session->IsAdministrator(Session->GetCallingUser()));
  Session->PopCurrentUser();
  EXPECT_EQ(Session->CurrentUser(), Ann);
  EXPECT_FALSE(Session->IsSystemUser());
  EXPECT_EQ(Session->GetCallingUser(), nullptr);
  // A pop on an empty stack changes nothing.
  Session->PopCurrentUser();
  EXPECT_EQ(Session->CurrentUser(), Ann);
  EXPECT_EQ(Session->NumCurrentUsers(), 0);
}

TEST_F(LoginTest, PushesNestAndAPushWhileLoggedOutReportsNoName) {
  TKVRUser* System = Session->Config()->SystemUser();
  TKVRUser* Admin = Session->Config()->AdminUser();
  Session->PushCurrentUser();
  Session->SetCurrentUser(Admin);
  // The saved caller is nobody, so the name is empty although Admin is the current user.
  EXPECT_EQ(Session->CurrentUserName(), u"");
  Session->PushCurrentUser();
  Session->SetCurrentUser(System);
  // The caller is the user saved by the latest push, not the one at the bottom of the stack, which
  // here is nobody.
  EXPECT_EQ(Session->GetCallingUser(), Admin);
  Session->PopCurrentUser();
  EXPECT_EQ(Session->CurrentUser(), Admin);
  Session->PopCurrentUser();
  EXPECT_EQ(Session->CurrentUser(), nullptr);
}

// A body runs as its owner, whose rights it has, and the caller is back afterwards also when the
// body fails.
TEST_F(LoginTest, TheEffectiveUserScopeRunsAsTheOwnerAndRestoresTheCallerOnFailure) {
  TKVRUser* Owner = AddUser(*Session, u"Owner", u"Secret3");
  Session->Login(u"Administrator", KVRDefaultAdminPassword);
  TKVRUser* Admin = Session->CurrentUser();
  try {
    // Makes Owner the current user until Scope is destroyed. Owner is no administrator, so the
    // check below fails even though the caller is one: rights are replaced, not added.
    TKVREffectiveUser Scope(*Session, Owner);
    EXPECT_EQ(Session->CurrentUser(), Owner);
    EXPECT_FALSE(Session->IsAdministrator());
    EXPECT_EQ(Raised([&] { Session->CheckAdministrator(u"CREATE USER \"X\""); }).second, 502);
    // Leaving the try block destroys Scope before the handler runs, so the caller is already back
    // when the checks below are made.
    throw std::runtime_error("body failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(Session->CurrentUser(), Admin);
  EXPECT_EQ(Session->NumCurrentUsers(), 0);
}

TEST_F(LoginTest, ChecksRaiseWithTheStatementTextAsDetail) {
  TKVRUser* Ann = AddUser(*Session, u"Ann", u"Secret1");
  TKVRDatabaseContainer* Db = Session->Config()->ConfigDatabase();
  struct TCase {
    const char* Name;
    std::function<void()> Check;
    const char* Error;
  };
  // Checked before anyone logs in. The administrator check raises its own error 502 here, not the
  // 500 of a missing log-in.
  const TCase LoggedOut[] = {
      {"login required", [&] { Session->CheckLoggedIn(u"CREATE USER \"Bob\""); },
       "Kestrel Error #500 A user must be logged in in order to perform this operation (CREATE USER \"Bob\")"},
      {"administrator while logged out", [&] { Session->CheckAdministrator(u"DROP USER \"Bob\""); },
       "Kestrel Error #502 Administrator privileges are required to perform this operation (DROP USER \"Bob\")"},
  };
  for (const TCase& Case : LoggedOut) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(Utf8(Raised(Case.Check).first), Case.Error);
  }
  EXPECT_FALSE(Session->IsAdministrator());

  Session->Login(u"Ann", u"Secret1");
  ASSERT_EQ(Session->CurrentUser(), Ann);
  // An empty Error means that the check must pass. Ann was given no privilege in this test, so her
  // Select comes through Public, while Drop is refused.
  const TCase AsAnn[] = {
      {"logged in", [&] { Session->CheckLoggedIn(u"X"); }, ""},
      {"not an administrator", [&] { Session->CheckAdministrator(u"CREATE ROLE \"R\""); },
       "Kestrel Error #502 Administrator privileges are required to perform this operation (CREATE ROLE \"R\")"},
      {"granted Select through Public", [&] { Session->CheckPrivilege(Db, prSelect, u"X"); }, ""},
      {"no Drop privilege", [&] { Session->CheckPrivilege(Db, prDrop, u"DROP DATABASE \"Configuration\""); },
       "Kestrel Error #503 The current user does not have the proper privileges to perform this operation (DROP "
       "DATABASE \"Configuration\")"},
      {"writable configuration", [&] { Session->CheckConfigWritable(u"X"); }, ""},
      {"read-only configuration",
       [&] {
         // The flag stays set after this check, so the case has to come last; the writable case
         // would fail behind it. It is cleared after the loop.
         Session->Config()->SetReadOnly(true);
         Session->CheckConfigWritable(u"CREATE USER \"Bob\"");
       },
       "Kestrel Error #403 The configuration KVRConfig is read-only and this operation cannot be performed (CREATE "
       "USER \"Bob\")"},
  };
  for (const TCase& Case : AsAnn) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(Utf8(Raised(Case.Check).first), Case.Error);
  }
  Session->Config()->SetReadOnly(false);
}

// A session that is not open has no users and no log: log-in and the configuration checks refuse
// instead of reaching for what is not there.
TEST(ClosedSession, LoginAndChecksRefuseAndEventsGoNowhere) {
  TKVREngineManager Engine;
  TTestSession Session(Engine);
  auto [Message, Code] = Raised([&] { Session.Login(u"Administrator", KVRDefaultAdminPassword); });
  EXPECT_EQ(Code, 402);
  // The two spaces are expected: a session that was never opened has an empty name, which is put
  // between them.
  EXPECT_EQ(Utf8(Message), "Kestrel Error #402 The session  must be open in order to perform this operation (LOGIN)");
  EXPECT_EQ(Raised([&] { Session.CheckConfigWritable(u"CREATE USER \"Bob\""); }).second, 402);
  // These two need no open configuration to answer and give the same codes as in an open session
  // with nobody logged in.
  EXPECT_EQ(Raised([&] { Session.CheckLoggedIn(u"X"); }).second, 500);
  EXPECT_EQ(Raised([&] { Session.CheckAdministrator(u"X"); }).second, 502);
  EXPECT_FALSE(Session.IsAdministrator());
  EXPECT_FALSE(Session.IsSystemUser());
  // Logging and log-out must return quietly on a closed session, unlike the calls above.
  EXPECT_NO_THROW(Session.LogEvent(lcError, 3, 501, u"x"));
  EXPECT_NO_THROW(Session.Logout());
}

TEST_F(LoginTest, TheObjectErrorNamesTheObject) {
  TKVRUser* Ann = AddUser(*Session, u"Ann", u"Secret1");
  auto [Message, Code] = Raised([&] { Session->RaiseObjectError(Ann, u"The module file is missing"); });
  EXPECT_EQ(Code, 202);
  // The message is put together from the object's kind and name, with the text passed in as the
  // detail in parentheses.
  EXPECT_EQ(Utf8(Message), "Kestrel Error #202 An error occurred with the user Ann (The module file is missing)");
}

TEST_F(LoginTest, TheAdministratorsRolePassesAndPrivilegesAloneDoNot) {
  TKVRUser* Ann = AddUser(*Session, u"Ann", u"Secret1");
  TKVRUser* Carl = AddUser(*Session, u"Carl", u"Secret4");
  TKVRConfig& Config = *Session->Config();
  // Ann gets the role but no privileges and Carl the reverse, so the checks below show which of
  // the two makes an administrator.
  Ann->GrantRole(Config.SystemUser(), Config.AdminRole());
  Config.ConfigDatabase()->GrantAllPrivileges(Config.SystemUser(), Carl);

  Session->Login(u"Ann", u"Secret1");
  EXPECT_NO_THROW(Session->CheckAdministrator(u"X"));
  EXPECT_TRUE(Session->IsAdministrator());
  Session->Logout();

  Session->Login(u"Carl", u"Secret4");
  // Carl may even drop the configuration database, but the administrator check does not look at
  // privileges and still refuses him.
  EXPECT_NO_THROW(Session->CheckPrivilege(Config.ConfigDatabase(), prDrop, u"X"));
  EXPECT_EQ(Raised([&] { Session->CheckAdministrator(u"X"); }).second, 502);
}

}  // namespace
}  // namespace kvr
