/*
 * Exercises the engine manager with GoogleTest: its settings and digests, the log of slow
 * statements, time stamps, the session table, and how it opens, closes and picks a file manager.
 * Each test builds the objects it needs, so no state passes from one to the next. Sessions come
 * from a stub that registers itself with the engine given to its constructor, and errors are
 * compared by code, often by message too. Order matters throughout: guarded settings are changed
 * only while the engine is closed, and a lock taken by a lookup or a loop has to be released by
 * the test.
 */
#include "engine/base/kvrenginemgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/kvrdatetime.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrmd5.h"
#include "platform/os/oscodepage.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {
namespace {

// A session of the engine with nothing behind it but its settings.
class TTestSession : public TKVREngineSessionManager {
 public:
  // Listed decides whether a session loop reports this session. Freed lets a test see the
  // destructor run for a session that the engine deletes, so the bool it points to must outlive
  // the session.
  TTestSession(TKVREngineManager& Engine, bool AcquireLock, bool Listed = true, bool* Freed = nullptr)
      : TKVREngineSessionManager(Engine, AcquireLock), FListed(Listed), FFreed(Freed) {}
  ~TTestSession() override {
    if (FFreed) *FFreed = true;
  }

  int32_t GetCharacterSet() override { return csUnicode; }
  std::u16string GetCurrentUserName() override { return u""; }
  uint32_t GetTickCount() override { return 0; }
  // Unsigned subtraction stays right when the tick counter wraps: from 4294967290 to 4 gives 10.
  uint32_t CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) override { return EndTicks - BeginTicks; }
  std::u16string GetCollationName(int32_t) override { return u""; }
  void Login(std::u16string_view, std::u16string_view) override {}
  void Logout() override {}
  TKVRDatabaseManager* OpenDatabase(std::u16string_view, TKVRLockType) override { return nullptr; }
  TKVRStoreManager* OpenStore(std::u16string_view, TKVRLockType, bool) override { return nullptr; }
  void FreeCachedStatementManagers(std::u16string_view) override {}
  void FreeCachedProcedureManagers(std::u16string_view) override {}
  bool IsListedSession() override { return FListed; }
  // A fixed value that searches can match or miss on purpose: the identity test passes 7 to find
  // the session and 8 to be turned away.
  uint32_t GetThreadID() override { return 7; }

 private:
  bool FListed;
  bool* FFreed;
};

// Runs Action and returns the code of the EKVRException it throws, or 0 when it returns normally.
// Message is written only on a throw, so a caller that reuses a string must clear it first.
// Exceptions of other types pass through to the caller.
int32_t ErrorCodeOf(const std::function<void()>& Action, std::u16string* Message = nullptr) {
  try {
    Action();
  } catch (const EKVRException& E) {
    if (Message) *Message = E.Message();
    return E.ErrorCode();
  }
  return 0;
}

// Shared by all the refused changes, since the text names the same operation whichever setting was
// touched.
const std::u16string EngineOpenMessage =
    u"Kestrel Error #408 The Kestrel engine cannot be open when performing this operation (MODIFY ENGINE)";

TEST(EngineSettingsTest, Defaults) {
  TKVREngineManager Engine;
  TKVREngineManagerSettings& S = Engine.Settings();
  EXPECT_EQ(S.CharacterSet(), csUnicode);
  EXPECT_EQ(S.Signature().size(), 13u);
  EXPECT_EQ(S.EncryptionPassword(), u"brightcanal");
  EXPECT_EQ(S.CommsEncryptionPassword(), u"brightcanal");
  TKVRDigest Expected;
  // The expected digest is built from the wide string because the character set is still csUnicode
  // here; under csAnsi the digest comes from the ANSI form.
  Expected.SetAsString(u"brightcanal");
  EXPECT_TRUE(S.EncryptionPasswordDigest().Compare(Expected));
  EXPECT_TRUE(S.CommsEncryptionPasswordDigest().Compare(Expected));
  EXPECT_TRUE(S.SignatureDigest().Compare(S.DefaultSignatureDigest()));
  EXPECT_EQ(S.ConfigName(), u"KVRConfig");
  EXPECT_EQ(S.ConfigExtension(), u".KVRCfg");
  EXPECT_EQ(S.LockExtension(), u".KVRLck");
  EXPECT_EQ(S.LogExtension(), u".KVRLog");
  EXPECT_EQ(S.CatalogName(), u"KVRDatabase");
  EXPECT_EQ(S.CatalogExtension(), u".KVRCat");
  EXPECT_EQ(S.RowExtension(), u".KVRTbl");
  EXPECT_EQ(S.IndexExtension(), u".KVRIdx");
  EXPECT_EQ(S.BlobExtension(), u".KVRBlb");
  EXPECT_EQ(S.PublishExtension(), u".KVRPbl");
  EXPECT_EQ(S.CopyExtension(), u".Old");
  EXPECT_EQ(S.BackupExtension(), u".KVRBkp");
  EXPECT_EQ(S.UpdateExtension(), u".KVRUpd");
  // 16 * 1024 * 1024 bytes.
  EXPECT_EQ(S.MaximumLogFileSize(), 16777216);
  EXPECT_EQ(S.LogCategories(), TKVRLogCategories({lcInformation, lcWarning, lcError}));
  EXPECT_EQ(S.BufferedFileIOFlushInterval(), 60);
  EXPECT_EQ(S.MinStatementExecutionTime(), 30000u);
  EXPECT_EQ(S.MaxLoggedStatements(), 128);
  EXPECT_TRUE(S.ShowCatalogInfo());
  // Any one of the four flags being true fails this line, without telling which.
  EXPECT_FALSE(S.ShowPasswords() || S.BufferedFileIO() || S.ConfigMemory() || S.StatementLogging());
  // Only checked for being set, since the path itself is not a fixed text like the names above.
  EXPECT_FALSE(S.TempTablesPath().empty());
  EXPECT_EQ(Engine.Version(), Currency::FromRaw(23800));
  EXPECT_EQ(Engine.BuildNumber(), 2);
  EXPECT_EQ(Engine.CatalogVersion(), Currency::FromRaw(20500));
}

TEST(EngineSettingsTest, ChangesAreRefusedWhileOpenButEqualValuesAreNoChange) {
  TKVREngineManager Engine;
  // Never opened, so when Assign from it is refused below, the cause is the open state of the
  // target.
  TKVREngineManager Other;
  TKVREngineManagerSettings& S = Engine.Settings();
  // Both values must be in place before Open, because afterwards only an equal value is accepted.
  S.SetConfigPath(u"/data/Config");
  S.SetSignature(u"OurOwnSignature");
  Engine.Open();
  // The same folder in other letter case and with trailing blanks is no change.
  S.SetConfigPath(u"/DATA/config  ");
  // The first spelling survives: a value that counts as equal is not written over the stored one.
  EXPECT_EQ(S.ConfigPath(), u"/data/Config");
  // This and the next call pass the values already stored. A throw here would leave the test body
  // and fail it.
  S.SetSignature(u"OurOwnSignature");
  S.SetMaximumLogFileSize(16777216);
  // The setters get values that differ from the current ones, as an equal value would pass without
  // an error. Clear and Remove are refused although the list is empty, so the open check cannot
  // depend on there being something to remove.
  const std::vector<std::function<void()>> Changes = {
      [&] { S.SetConfigPath(u"/data/other"); },
      [&] { S.SetCharacterSet(csAnsi); },
      [&] { S.SetSignature(u"ourownsignature"); },  // signatures compare exactly
      [&] { S.SetEncryptionPassword(u"n3w-S3cret"); },
      [&] { S.SetCommsEncryptionPassword(u"n3w-S3cret"); },
      [&] { S.SetBufferedFileIO(true); },
      [&] { S.SetLogCategories({lcError}); },
      [&] { S.SetRowExtension(u".rows"); },
      [&] { S.BufferedFileIOSettings().Add(u"*.KVRTbl", 8, 16, 5, false); },
      [&] { S.BufferedFileIOSettings().Clear(); },
      [&] { S.BufferedFileIOSettings().Remove(u"*.KVRTbl"); },
      [&] { S.Assign(&Other.Settings()); },
  };
  for (size_t I = 0; I < Changes.size(); ++I) {
    // Puts the index into any failure output, which is what identifies the lambda: 0 is the
    // configuration path, 11 is Assign.
    SCOPED_TRACE(I);
    std::u16string Message;
    EXPECT_EQ(ErrorCodeOf(Changes[I], &Message), KVR_ERROR_CANNOT_BE_OPEN);
    EXPECT_EQ(Message, EngineOpenMessage);
  }
  // A refused change must leave the old value, so the check has to come before the store.
  EXPECT_EQ(S.ConfigPath(), u"/data/Config");
  EXPECT_EQ(S.CharacterSet(), csUnicode);
  EXPECT_EQ(S.EncryptionPassword(), u"brightcanal");
  EXPECT_FALSE(S.BufferedFileIO());
  // The statement-log settings change at any time.
  S.SetStatementLogging(true);
  EXPECT_TRUE(S.StatementLogging());
  // Closing lifts the refusal for the same path that was turned down above.
  Engine.Close();
  S.SetConfigPath(u"/data/other");
  EXPECT_EQ(S.ConfigPath(), u"/data/other");
}

TEST(EngineSettingsTest, MaximumLogFileSizeHasAFloor) {
  TKVREngineManager Engine;
  // A size below 262144 (256 * 1024) is raised to it without an error, so 1000 reads back as
  // 262144, while 300000 is kept as given.
  Engine.Settings().SetMaximumLogFileSize(1000);
  EXPECT_EQ(Engine.Settings().MaximumLogFileSize(), 262144);
  Engine.Settings().SetMaximumLogFileSize(300000);
  EXPECT_EQ(Engine.Settings().MaximumLogFileSize(), 300000);
}

TEST(EngineSettingsTest, DigestsFollowTheCharacterSet) {
  TKVREngineManager Engine;
  TKVREngineManagerSettings& S = Engine.Settings();
  // The same text is hashed as UTF-16 under csUnicode and as ANSI under csAnsi. A change of
  // character set therefore has to recompute the signature, default signature and password digests
  // from the stored texts.
  TKVRDigest Wide;
  Wide.SetAsString(S.Signature());
  EXPECT_TRUE(S.ValidateSignature(Wide));
  S.SetCharacterSet(csAnsi);
  TKVRDigest Narrow;
  Narrow.SetAsAnsiString(UnicodeToAnsi(S.Signature()));
  EXPECT_TRUE(S.SignatureDigest().Compare(Narrow));
  EXPECT_TRUE(S.DefaultSignatureDigest().Compare(Narrow));
  EXPECT_TRUE(S.ValidateSignature(Narrow));
  TKVRDigest Password;
  Password.SetAsAnsiString("brightcanal");
  EXPECT_TRUE(S.EncryptionPasswordDigest().Compare(Password));
  // An unknown character set is stored and leaves the digests.
  S.SetCharacterSet(7);
  // The setter does not reject 7, and the ANSI digests computed before it stay in force.
  EXPECT_EQ(S.CharacterSet(), 7);
  EXPECT_TRUE(S.SignatureDigest().Compare(Narrow));
  // The texts were kept, so going back to csUnicode yields the wide digests again.
  S.SetCharacterSet(csUnicode);
  EXPECT_TRUE(S.ValidateSignature(Wide));
  // A new password updates its digest at once, using the character set in force.
  S.SetCommsEncryptionPassword(u"Other");
  Password.SetAsString(u"Other");
  EXPECT_TRUE(S.CommsEncryptionPasswordDigest().Compare(Password));
}

TEST(EngineSettingsTest, ACustomSignatureIsTheOnlyOneAccepted) {
  TKVREngineManager Engine;
  TKVREngineManagerSettings& S = Engine.Settings();
  TKVRDigest Default;
  Default.SetAsString(KVRDefaultSignature);
  S.SetSignature(u"Farmers Co-op 2026");
  TKVRDigest Own;
  Own.SetAsString(u"Farmers Co-op 2026");
  EXPECT_TRUE(S.ValidateSignature(Own));
  EXPECT_FALSE(S.ValidateSignature(Default));
  // The digest of the built-in signature stays available for comparison even while
  // ValidateSignature refuses it.
  EXPECT_TRUE(S.DefaultSignatureDigest().Compare(Default));
  TKVRDigest Other;
  Other.SetAsString(u"Someone else");
  EXPECT_FALSE(S.ValidateSignature(Other));
  // Restoring the built-in signature swaps the two results: the custom one is no longer accepted.
  S.SetSignature(KVRDefaultSignature);
  EXPECT_TRUE(S.ValidateSignature(Default));
  EXPECT_FALSE(S.ValidateSignature(Own));
}

TEST(EngineSettingsTest, AssignCopiesEverySetting) {
  TKVREngineManager A;
  TKVREngineManager B;
  A.Settings().SetSignature(u"Sig");
  A.Settings().SetCharacterSet(csAnsi);
  A.Settings().SetEncryptionPassword(u"pw");
  A.Settings().SetConfigMemory(true);
  A.Settings().SetCatalogExtension(u".cat");
  A.Settings().SetMaxLoggedStatements(5);
  A.Settings().BufferedFileIOSettings().Add(u"*.a", 1, 2, 3, true);
  A.Settings().BufferedFileIOSettings().Add(u"*.b", 4, 5, 6, false);
  // Gives the target an entry of its own, so that the count of 2 below proves the list is
  // replaced; merging would give 3.
  B.Settings().BufferedFileIOSettings().Add(u"*.z", 9, 9, 9, false);
  // A null source is accepted without an exception.
  B.Settings().Assign(nullptr);
  B.Settings().Assign(&A.Settings());
  EXPECT_EQ(B.Settings().Signature(), u"Sig");
  EXPECT_EQ(B.Settings().CharacterSet(), csAnsi);
  // The source hashes under csAnsi while the target began with csUnicode, so the digests agree
  // only if they are brought into line with the copied character set.
  EXPECT_TRUE(B.Settings().SignatureDigest().Compare(A.Settings().SignatureDigest()));
  EXPECT_TRUE(B.Settings().EncryptionPasswordDigest().Compare(A.Settings().EncryptionPasswordDigest()));
  EXPECT_TRUE(B.Settings().ConfigMemory());
  EXPECT_EQ(B.Settings().CatalogExtension(), u".cat");
  EXPECT_EQ(B.Settings().MaxLoggedStatements(), 5);
  ASSERT_EQ(B.Settings().BufferedFileIOSettings().Count(), 2);
  // Entries keep their order, which matters because Find prefers later masks.
  EXPECT_EQ(B.Settings().BufferedFileIOSettings().FileSettings(1)->FileName(), u"*.b");
  // The third number given to Add is the flush age: 3 for the first mask.
  EXPECT_EQ(B.Settings().BufferedFileIOSettings().FileSettings(0)->FileBufferFlushAge(), 3);
}

TEST(EngineSettingsTest, BufferedSettingsFindTheLastMatchingMask) {
  TKVREngineManager Engine;
  TKVRBufferedFileIOSettings& List = Engine.Settings().BufferedFileIOSettings();
  EXPECT_EQ(List.Find(u"CUSTOMERS.KVRTbl"), nullptr);
  List.Add(u"*.KVRTbl", 8, 16, 5, false);
  List.Add(u"CUSTOMERS.*", 32, 64, 10, true);
  // CUSTOMERS.KVRTbl matches both masks, and the one added later wins. A special mask must
  // therefore be added after the general one it overrides. Letter case plays no part.
  EXPECT_EQ(List.Find(u"customers.kvrtbl")->FileName(), u"CUSTOMERS.*");
  EXPECT_EQ(List.Find(u"Orders.KVRTbl")->FileName(), u"*.KVRTbl");
  EXPECT_EQ(List.Find(u"Orders.KVRIdx"), nullptr);
  // The same mask in other case is updated in place.
  List.Add(u"*.kvrtbl", 4, 4, 4, true);
  // Still two entries: the updated mask stays at index 0 and takes over the new spelling and
  // numbers, so its rank in the search does not change.
  ASSERT_EQ(List.Count(), 2);
  EXPECT_EQ(List.FileSettings(0)->FileBufferBlockSize(), 4);
  // True tells that an entry was removed, so the second call with the same mask returns false.
  EXPECT_TRUE(List.Remove(u"customers.*"));
  EXPECT_FALSE(List.Remove(u"customers.*"));
  // With the special mask gone, the same file falls back to the general one.
  EXPECT_EQ(List.Find(u"CUSTOMERS.KVRTbl")->FileName(), u"*.kvrtbl");
  List.Clear();
  EXPECT_EQ(List.Count(), 0);
}

// ---- Statement log ----

std::vector<uint32_t> Times(TKVRLoggedStatements& Log) {
  std::vector<uint32_t> Result;
  // The count and the entries are read inside one BeginRead/EndRead pair, and the times are copied
  // out so that callers compare after the read has ended.
  Log.BeginRead();
  for (int32_t I = 0; I < Log.Count(); ++I) Result.push_back(Log.Statements(I).ExecutionTime());
  Log.EndRead();
  return Result;
}

// Adds one entry whose SQL carries its own time, so 9000 is logged as SELECT 9000 and a mix-up
// between entries would show.
void LogTime(TKVRLoggedStatements& Log, uint32_t Time) {
  TKVRStatementLogEntry Entry;
  Entry.UserName = u"Admin";
  Entry.SessionID = 2;
  Entry.SQL = u"SELECT " + Utf8ToUtf16(std::to_string(Time));
  Entry.ExecutionTime = Time;
  Entry.RowsAffected = 1;
  Log.Add(Entry);
}

TEST(StatementLogTest, KeepsTheSlowestStatementsInOrder) {
  TKVRLoggedStatements Log;
  EXPECT_EQ(Log.MaxCount(), 128);
  Log.SetMaxCount(3);
  int64_t Before = GetCurrentTimeStamp(false);
  for (uint32_t T : {5000u, 9000u, 7000u}) LogTime(Log, T);
  EXPECT_EQ(Times(Log), (std::vector<uint32_t>{9000, 7000, 5000}));
  // The log is full at three entries, so 6000 pushes out the fastest, 5000, and takes its place in
  // the descending order.
  LogTime(Log, 6000);
  EXPECT_EQ(Times(Log), (std::vector<uint32_t>{9000, 7000, 6000}));
  // A statement faster than every one kept is not logged.
  LogTime(Log, 1000);
  EXPECT_EQ(Times(Log), (std::vector<uint32_t>{9000, 7000, 6000}));
  // 8000 goes between 9000 and 7000, and 6000 drops off the end.
  LogTime(Log, 8000);
  EXPECT_EQ(Times(Log), (std::vector<uint32_t>{9000, 8000, 7000}));
  // A reference into the log, so it is read before the Clear and SetMaxCount calls below change
  // the list.
  const TKVRLoggedStatement& First = Log.Statements(0);
  EXPECT_EQ(First.SQL(), u"SELECT 9000");
  EXPECT_EQ(First.UserName(), u"Admin");
  EXPECT_EQ(First.SessionID(), 2);
  // LogTime sets no date, so the stamp is given when the entry is added. It may equal Before if
  // the clock has not moved.
  EXPECT_GE(First.DateTime(), Before);
  // Drops the entries faster than the given time: 7000 goes, 8000 and 9000 stay.
  Log.Clear(7500);
  EXPECT_EQ(Times(Log), (std::vector<uint32_t>{9000, 8000}));
  // Lowering the limit trims the log at once, from the fast end.
  Log.SetMaxCount(1);
  EXPECT_EQ(Times(Log), (std::vector<uint32_t>{9000}));
  // Zero empties the whole log; read as a threshold it would have kept everything.
  Log.Clear(0);
  EXPECT_EQ(Log.Count(), 0);
}

TEST(StatementLogTest, SettingsReachTheLogOnlyWhileOpen) {
  TKVREngineManager Engine;
  TKVRLoggedStatements& Log = Engine.LoggedStatements();
  // Entries go straight into the log, which takes them even though the engine is closed.
  for (uint32_t T : {40000u, 35000u, 31000u}) LogTime(Log, T);
  Engine.Settings().SetMaxLoggedStatements(2);
  // While closed, the new limit is held only in the settings and the log keeps its default.
  EXPECT_EQ(Log.MaxCount(), 128);
  Engine.Open();
  Engine.Settings().SetMaxLoggedStatements(0);  // ignored
  EXPECT_EQ(Engine.Settings().MaxLoggedStatements(), 2);
  Engine.Settings().SetMaxLoggedStatements(3);
  // With the engine open, the setter passes the limit on immediately.
  EXPECT_EQ(Log.MaxCount(), 3);
  // Zero must not get through to the log, where Clear(0) would empty it and the check below would
  // find nothing.
  Engine.Settings().SetMinStatementExecutionTime(0);  // ignored
  // The new minimum applies to statements already logged too: 31000 is below 34000 and may not
  // remain.
  Engine.Settings().SetMinStatementExecutionTime(34000);
  EXPECT_EQ(Times(Log), (std::vector<uint32_t>{40000, 35000}));
}

// ---- Time stamps ----

TEST(EngineTimeStampTest, StampsStrictlyIncrease) {
  TKVREngineManager Engine;
  int64_t Previous = Engine.GetNextTimeStamp();
  // Calls this close together can fall on the same clock value, so the engine has to step past its
  // last stamp instead of returning the clock.
  for (int I = 0; I < 1000; ++I) {
    int64_t Next = Engine.GetNextTimeStamp();
    ASSERT_GT(Next, Previous);
    Previous = Next;
  }
  // Set far enough ahead that the clock cannot catch up during the test, which makes the following
  // stamps exact.
  int64_t Ahead = GetCurrentTimeStamp(false) + 3600000;
  Engine.SetTimeStamp(Ahead);
  EXPECT_EQ(Engine.GetNextTimeStamp(), Ahead + 1);
  // The last stamp is Ahead + 1 by now, so the lower value is ignored and the next one is Ahead +
  // 2.
  Engine.SetTimeStamp(Ahead - 10);  // never goes back
  EXPECT_EQ(Engine.GetNextTimeStamp(), Ahead + 2);
}

// A damaged file can hand over a stamp at the limit: the next one is refused, never wrapped.
TEST(EngineTimeStampTest, StampAtTheLimitIsRefusedNotWrapped) {
  TKVREngineManager Engine;
  Engine.SetTimeStamp(std::numeric_limits<int64_t>::max() - 1);
  // The largest 64-bit value is itself still handed out; only the step beyond it is refused.
  EXPECT_EQ(Engine.GetNextTimeStamp(), std::numeric_limits<int64_t>::max());
  EXPECT_THROW(Engine.GetNextTimeStamp(), ERangeError);
  // The second attempt shows that a refusal leaves the last stamp where it was.
  EXPECT_THROW(Engine.GetNextTimeStamp(), ERangeError);
}

// ---- Sessions ----

TEST(EngineSessionTest, SessionsTakeTheLowestFreeHandles) {
  // The engine is declared before its sessions so that they are destroyed first. An engine deletes
  // the sessions it still holds, which must not happen to one owned elsewhere.
  TKVREngineManager Engine;
  auto A = std::make_unique<TTestSession>(Engine, false);
  auto B = std::make_unique<TTestSession>(Engine, false);
  auto C = std::make_unique<TTestSession>(Engine, false);
  EXPECT_EQ(A->Handle(), 1);
  EXPECT_EQ(B->Handle(), 2);
  EXPECT_EQ(C->Handle(), 3);
  EXPECT_TRUE(Engine.SessionManagerExists(2));
  // Destroying a session takes it out of the table, which frees handle 2 for the next one;
  // otherwise D would get 4.
  B.reset();
  EXPECT_FALSE(Engine.SessionManagerExists(2));
  TTestSession D(Engine, false);
  EXPECT_EQ(D.Handle(), 2);
}

TEST(EngineSessionTest, FindRequiresTheClientsUniqueIdentity) {
  TKVREngineManager Engine;
  TTestSession A(Engine, false);
  TTestSession B(Engine, false);
  // Gives the session the process and session names that the reconnect search below is compared
  // with.
  B.Open(u"client.exe", u"Main", u"");
  // Starts out non-null so that the failed lookup is seen to set it to null.
  TKVREngineSessionManager* Found = &A;
  for (bool Acquire : {false, true}) {
    SCOPED_TRACE(Acquire);
    TKVRSessionSearch Search;
    Search.AcquireLock = Acquire;
    // Not in the table: false at once.
    EXPECT_FALSE(Engine.FindSessionManager(99, Found, Search));
    EXPECT_EQ(Found, nullptr);
    // A bare handle, or another client's identity, is not enough.
    EXPECT_FALSE(Engine.FindSessionManager(2, Found, Search));
    // The identity of session 1 presented with handle 2: both must belong to the same session.
    Search.SessionUniqueID = A.UniqueID();
    EXPECT_FALSE(Engine.FindSessionManager(2, Found, Search));
    Search.SessionUniqueID = B.UniqueID();
    ASSERT_TRUE(Engine.FindSessionManager(2, Found, Search));
    EXPECT_EQ(Found, &B);
    if (Acquire) {
      // Found with its lock held: another attempt cannot have it.
      EXPECT_FALSE(B.TryLock(0));
      // The refused TryLock came from the thread that already held the lock, so the lock is not
      // recursive and one Unlock releases it.
      B.Unlock();
      // A reconnect also names the process, session and thread.
      Search.SessionProcessName = u"CLIENT.EXE";
      // Process and session names match without regard to letter case.
      Search.SessionName = u"main";
      Search.SessionThreadID = 7;
      ASSERT_TRUE(Engine.FindSessionManager(2, Found, Search));
      B.Unlock();
      Search.SessionThreadID = 8;
      // Handle, identity and names all fit here; the thread number alone is enough to refuse.
      EXPECT_FALSE(Engine.FindSessionManager(2, Found, Search));
      EXPECT_TRUE(B.TryLock(0));  // a mismatch leaves the session unlocked
      B.Unlock();
    }
  }
}

TEST(EngineSessionTest, ABusySessionRaisesAfterTheWait) {
  TKVREngineManager Engine;
  TTestSession A(Engine, false);
  // Created second, so its handle is 2, the number expected in the messages.
  TTestSession B(Engine, true);  // locked by this thread from its creation
  TKVRSessionSearch Search;
  Search.AcquireLock = true;
  Search.WaitTimeout = 50;
  Search.SessionUniqueID = B.UniqueID();
  Search.CancelSessionProgress = true;
  std::u16string Message;
  auto Started = std::chrono::steady_clock::now();
  // The lookup runs on another thread while this one holds the lock. The get() call waits for it,
  // so the locals captured by reference stay valid and the elapsed time covers the whole wait.
  int32_t Code = std::async(std::launch::async, [&] {
                   return ErrorCodeOf(
                       [&] {
                         TKVREngineSessionManager* Found = nullptr;
                         Engine.FindSessionManager(2, Found, Search);
                       },
                       &Message);
                 }).get();
  EXPECT_EQ(Code, KVR_ERROR_SESSION_MANAGER_LOCK);
  EXPECT_EQ(Message, u"Kestrel Error #506 Cannot lock the session manager (ID: 2)");
  // The wait is counted in whole ticks of the millisecond counter, so it may end up to a tick early.
  EXPECT_GE(std::chrono::steady_clock::now() - Started, std::chrono::milliseconds(49));
  // The busy session was asked to cancel its progress.
  EXPECT_TRUE(B.ProgressAborted());
  // The request to cancel stays set until it is reset.
  B.ResetProgress();
  EXPECT_FALSE(B.ProgressAborted());
  // Lock on the session itself raises the same error.
  Message.clear();
  // Run on a second thread again, this time going to the session directly with no table lookup.
  EXPECT_EQ(std::async(std::launch::async, [&] { return ErrorCodeOf([&] { B.Lock(20); }, &Message); }).get(),
            KVR_ERROR_SESSION_MANAGER_LOCK);
  EXPECT_EQ(Message, u"Kestrel Error #506 Cannot lock the session manager (ID: 2)");
  B.Unlock();
  // Once free it is found and locked.
  TKVREngineSessionManager* Found = nullptr;
  EXPECT_TRUE(Engine.FindSessionManager(2, Found, Search));
  B.Unlock();
}

TEST(EngineSessionTest, ASessionForwardingProgressIsNotTaken) {
  TKVREngineManager Engine;
  TTestSession A(Engine, false);
  // From here the session counts as busy although nobody holds its lock, so the lookup waits and
  // then fails just as for a locked session.
  A.BeginProgressUpdate();
  TKVRSessionSearch Search;
  Search.AcquireLock = true;
  Search.WaitTimeout = 20;
  Search.SessionUniqueID = A.UniqueID();
  TKVREngineSessionManager* Found = nullptr;
  EXPECT_EQ(ErrorCodeOf([&] { Engine.FindSessionManager(1, Found, Search); }), KVR_ERROR_SESSION_MANAGER_LOCK);
  EXPECT_TRUE(A.TryLock(0));  // left unlocked
  A.Unlock();
  // Ends the forwarding state, after which the same search succeeds.
  A.ResetProgress();
  EXPECT_TRUE(Engine.FindSessionManager(1, Found, Search));
  A.Unlock();
}

TEST(EngineSessionTest, LoopsListTheListedSessionsAndLockThem) {
  TKVREngineManager Engine;
  TTestSession A(Engine, false);
  // Takes handle 2 but reports itself as unlisted, which explains the gap in the handles seen
  // below.
  TTestSession Hidden(Engine, false, false);
  TTestSession C(Engine, false);
  TTestSession D(Engine, false);
  std::vector<int32_t> Seen;
  Engine.BeginSessionManagerLoop();
  // The loop starts from 0, and each call moves Handle on to the next listed session. The third
  // argument, 3, is the caller's own handle: that session is reported but not locked.
  int32_t Handle = 0;
  TKVREngineSessionManager* Session = nullptr;
  while (Engine.NextSessionManager(Handle, Session, 3, true, 100)) Seen.push_back(Handle);
  Engine.EndSessionManagerLoop();
  EXPECT_EQ(Seen, (std::vector<int32_t>{1, 3, 4}));
  // The call that ends the loop also clears the session pointer.
  EXPECT_EQ(Session, nullptr);
  // Every session listed but the caller's own is now locked.
  EXPECT_FALSE(A.TryLock(0));
  EXPECT_FALSE(D.TryLock(0));
  // These two attempts succeed because the loop left both sessions unlocked, and they now hold the
  // locks themselves.
  EXPECT_TRUE(C.TryLock(0));
  EXPECT_TRUE(Hidden.TryLock(0));
  // A session that stays busy stops the loop with error 506 for its handle.
  std::u16string Message;
  // A second pass with 0 as the caller's handle exempts no session, so it stops at the first one,
  // still locked from the first pass.
  Engine.BeginSessionManagerLoop();
  Handle = 0;
  EXPECT_EQ(ErrorCodeOf([&] { Engine.NextSessionManager(Handle, Session, 0, true, 10); }, &Message),
            KVR_ERROR_SESSION_MANAGER_LOCK);
  // ErrorCodeOf has caught the exception, so the loop is still ended properly after the failure.
  Engine.EndSessionManagerLoop();
  EXPECT_EQ(Message, u"Kestrel Error #506 Cannot lock the session manager (ID: 1)");
  // All four are locked by now: A and D by the loop, C and Hidden by the TryLock calls.
  for (TTestSession* S : {&A, &C, &D, &Hidden}) S->Unlock();
}

// ---- Open, close and file managers ----

TEST(EngineManagerTest, CloseFreesTheSessionsAndTheInMemoryFiles) {
  TKVREngineManager Engine;
  bool Freed = false;
  // Not deleted here: the engine owns a session still in its table and frees it on Close.
  new TTestSession(Engine, false, true, &Freed);
  Engine.Open();
  EXPECT_TRUE(Engine.Opened());
  // reset() gives up only the returned file object; the file stays in the memory manager until
  // Close.
  Engine.MemoryFileManager().CreateFile(u"/mem/config.KVRCfg", {}).reset();
  Engine.MemoryDatabaseFileManager().CreateFile(u"/mem/db/t.KVRTbl", {}).reset();
  EXPECT_TRUE(Engine.MemoryFileManager().FileExists(u"/mem/config.KVRCfg", {}));
  Engine.Close();
  EXPECT_FALSE(Engine.Opened());
  EXPECT_TRUE(Freed);
  EXPECT_FALSE(Engine.SessionManagerExists(1));
  EXPECT_FALSE(Engine.MemoryFileManager().FileExists(u"/mem/config.KVRCfg", {}));
  EXPECT_FALSE(Engine.MemoryDatabaseFileManager().FileExists(u"/mem/db/t.KVRTbl", {}));
  Engine.Close();  // closed: nothing
  // A session of an engine never opened is freed with the engine.
  auto Other = std::make_unique<TKVREngineManager>();
  // Held on the heap so that the engine can be destroyed before the flag is checked.
  bool OtherFreed = false;
  new TTestSession(*Other, false, true, &OtherFreed);
  Other.reset();
  EXPECT_TRUE(OtherFreed);
}

TEST(EngineManagerTest, FileManagersByKindOfDatabase) {
  TKVREngineManager Engine;
  EXPECT_EQ(&Engine.GetConfigFileManager(true), &Engine.MemoryFileManager());
  EXPECT_EQ(&Engine.GetConfigFileManager(false), &Engine.OSFileManager());
  // The configuration and cursor cache databases live in memory even when the flag says the
  // database is not an in-memory one, and the name is compared without regard to case.
  EXPECT_EQ(&Engine.GetFileManagerForDatabase(false, u"configuration"), &Engine.MemoryFileManager());
  EXPECT_EQ(&Engine.GetFileManagerForDatabase(false, u"__CURSOR__CACHE"), &Engine.MemoryFileManager());
  EXPECT_EQ(&Engine.GetFileManagerForDatabase(true, u"Sales"), &Engine.MemoryDatabaseFileManager());
  EXPECT_EQ(&Engine.GetFileManagerForDatabase(false, u"Sales"), &Engine.OSFileManager());
  EXPECT_EQ(&Engine.GetFileManagerForStore(), &Engine.OSFileManager());
  TKVRFileManager& OS = Engine.OSFileManager();
  EXPECT_FALSE(OS.DefaultExclusiveFileAccess());
  // Too large for 32 bits, so the limit has to be held as a 64-bit value.
  EXPECT_EQ(OS.DefaultMaximumLockedFileSize(), 128000000000);
  EXPECT_EQ(OS.DefaultMaximumFileSize(), INT64_MAX);
}

TEST(EngineManagerTest, BufferedFileIOSendsDiskFilesThroughTheBufferedManager) {
  TKVREngineManager Engine;
  TKVREngineManagerSettings& S = Engine.Settings();
  S.SetBufferedFileIO(true);
  S.SetBufferedFileIOFlushInterval(5);
  S.BufferedFileIOSettings().Add(u"*.KVRTbl", 8, 16, 30, true);
  EXPECT_EQ(&Engine.GetConfigFileManager(false), &Engine.BufferedOSFileManager());
  EXPECT_EQ(&Engine.GetFileManagerForDatabase(false, u"Sales"), &Engine.BufferedOSFileManager());
  EXPECT_EQ(&Engine.GetFileManagerForDatabase(false, u"Configuration"), &Engine.MemoryFileManager());
  // Stores stay with the plain manager even when buffering is on.
  EXPECT_EQ(&Engine.GetFileManagerForStore(), &Engine.OSFileManager());
  // The accessor returns a base reference, and the cast reaches the derived type whose per-file
  // values are checked below.
  auto& Buffered = static_cast<TKVREngineBufferedOSFileManager&>(Engine.BufferedOSFileManager());
  EXPECT_TRUE(Buffered.DefaultExclusiveFileAccess());
  EXPECT_EQ(Buffered.DefaultMaximumLockedFileSize(), INT64_MAX);
  // The settings hold the block size in KB and the buffer size in MB, so 8 becomes 8192 bytes and
  // 16 becomes 16777216. The flush age passes through unscaled.
  EXPECT_EQ(Buffered.GetFileBufferBlockSize(u"orders.kvrtbl"), 8 * 1024);
  EXPECT_EQ(Buffered.GetMaximumFileBufferSize(u"orders.kvrtbl"), int64_t{16} * 1048576);
  EXPECT_EQ(Buffered.GetFileBufferFlushAge(u"orders.kvrtbl"), 30);
  EXPECT_TRUE(Buffered.GetFileBufferFlushDisk(u"orders.kvrtbl"));
  EXPECT_EQ(Buffered.GetFlushInterval(), 5);
  // A name no mask matches gets the manager's own values; the settings are asked anew every time.
  TKVRBufferedOSFileManager Plain;
  EXPECT_EQ(Buffered.GetFileBufferBlockSize(u"orders.KVRIdx"), Plain.GetFileBufferBlockSize(u"orders.KVRIdx"));
  EXPECT_EQ(Buffered.GetMaximumFileBufferSize(u"orders.KVRIdx"), Plain.GetMaximumFileBufferSize(u"orders.KVRIdx"));
  S.BufferedFileIOSettings().Add(u"*.KVRIdx", 4, 1, 2, false);
  // The mask added just before takes effect on the next query: 4 * 1024 bytes.
  EXPECT_EQ(Buffered.GetFileBufferBlockSize(u"orders.KVRIdx"), 4096);
  // Open starts the buffered manager with the rest; statistics come from it.
  Engine.Open();
  TKVRIOStatisticsArray Statistics;
  Engine.GetAllBufferedFileIOStatistics(Statistics);
  // No file was opened through the buffered manager, so there is nothing to report.
  EXPECT_TRUE(Statistics.empty());
  Engine.Close();
  EXPECT_FALSE(Engine.Opened());
}

// An engine whose file managers fail to start.
class TFailingEngine : public TKVREngineManager {
 public:
  int32_t Resets = 0;

 protected:
  void InitializeFileManagers() override {
    // The base class starts its managers first, so the throw leaves a started state that Open has
    // to undo.
    TKVREngineManager::InitializeFileManagers();
    throw EKVRException(KVR_ERROR_FILE_MANAGER, u"File manager error (cannot start)");
  }
  void ResetFileManagers() override {
    // Counts the call and still runs the real reset, so the started managers are put back.
    ++Resets;
    TKVREngineManager::ResetFileManagers();
  }
};

TEST(EngineManagerTest, AFailedOpenLeavesTheEngineClosedAndReset) {
  TFailingEngine Engine;
  // Open passes the original exception on to the caller after cleaning up.
  EXPECT_EQ(ErrorCodeOf([&] { Engine.Open(); }), KVR_ERROR_FILE_MANAGER);
  EXPECT_FALSE(Engine.Opened());
  // Exactly one reset: none would leave the managers started, and a second would mean the cleanup
  // ran twice.
  EXPECT_EQ(Engine.Resets, 1);
  // Settings may still change.
  Engine.Settings().SetConfigName(u"Other");
  EXPECT_EQ(Engine.Settings().ConfigName(), u"Other");
  // Asking about a job on a closed engine answers false and does not throw.
  EXPECT_FALSE(Engine.JobEnabled(u"Nightly"));
}

}  // namespace
}  // namespace kvr
