/*
 * Tests the session manager's settings, events, progress reports and copies between store files
 * and streams, and the order in which a closing database manager frees its objects. A session
 * subclass supplies a clock the test sets and stores that keep their files in a map. The session
 * and its stores share one file map and one log, so a test fills the map, runs a copy and compares
 * the logged operations with an exact list. The copy opens and closes its store by itself, so a
 * test reaches that store only through a hook set beforehand.
 */
#include "engine/base/kvrsessionmgr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/base/kvrdbmgr.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrstoremgr.h"
#include "engine/base/kvrstredit.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {
namespace {

using TFiles = std::map<std::u16string, TKVRBytes>;
using TLog = std::vector<std::string>;

// A store kept in a map, logging every operation; it can be told to fail a read or write round, to
// read nothing, or to write short.
class TMemoryStore : public TKVRStoreManager {
 public:
  // Both references belong to the session and must outlive the store. That sharing lets a test
  // inspect the files and the log after the copy has deleted the store.
  TMemoryStore(TFiles& Files, TLog& Log) : FFiles(Files), FLog(Log) {}

  // FRound is raised before it is compared with this, so the default 0 matches no round and means
  // no failure. With 2, the first round works and the second raises.
  int32_t FailRound = 0;  // the round (1-based) that raises
  bool ReadNothing = false;
  bool WriteShort = false;

  void RefreshFiles(std::u16string_view FilesToList) override {
    // Clearing first makes a repeated refresh replace the list instead of adding the same files
    // again.
    FilesList().Clear();
    for (const auto& [Name, Bytes] : FFiles)
      if (MatchesMask(Name, FilesToList, 0, false)) {
        auto File = std::make_unique<TKVRStoreFile>();
        File->SetName(Name);
        File->SetSize(static_cast<int64_t>(Bytes.size()));
        FilesList().AddStoreFile(std::move(File));
      }
  }
  int64_t BeginReadFile(std::u16string_view FileToRead) override {
    // Logged before the lookup, so an attempt on a missing file still shows up as BeginRead.
    FLog.push_back("BeginRead");
    auto It = FFiles.find(std::u16string(FileToRead));
    if (It == FFiles.end()) throw EKVRException(KVR_ERROR_STORE, u"Error with the store S (no such file)");
    // Points into the map entry instead of copying it. Map entries keep their address while others
    // come and go, so the pointer holds until this very file is erased.
    FReading = &It->second;
    FPosition = 0;
    return static_cast<int64_t>(FReading->size());
  }
  int32_t ReadFile(TKVRMemoryStream& DestStream, int32_t BytesToRead) override {
    FLog.push_back("Read");
    // The round is logged and counted before it can fail, so a failing round appears in the log
    // although no byte has moved.
    if (++FRound == FailRound) throw EKVRException(KVR_ERROR_FILE_MANAGER, u"File manager error (read)");
    // Returning 0 while bytes are still due plays a source that dries up. The session has to raise
    // an error here, as asking again would go on for ever.
    if (ReadNothing) return 0;
    // Gives at most what is left of the file: 150000 bytes asked for 65536 at a time come as
    // 65536, 65536 and 18928.
    int32_t Count = std::min<int32_t>(BytesToRead, static_cast<int32_t>(FReading->size()) - FPosition);
    DestStream.Write(FReading->data() + FPosition, Count);
    FPosition += Count;
    return Count;
  }
  void CancelReadFile() override { FLog.push_back("CancelRead"); }
  void EndReadFile() override { FLog.push_back("EndRead"); }
  void BeginWriteFile(std::u16string_view FileToWrite) override {
    FLog.push_back("BeginWrite");
    FWriteName = FileToWrite;
    // Indexing creates the entry, or the clear empties an existing one, before any data arrives. A
    // copy of no bytes therefore still leaves an empty file behind.
    FFiles[FWriteName].clear();
  }
  int32_t WriteFile(TKVRMemoryStream& SourceStream, int32_t BytesToWrite) override {
    FLog.push_back("Write");
    if (++FRound == FailRound) throw EKVRException(KVR_ERROR_FILE_MANAGER, u"File manager error (write)");
    // A short write stores one byte less than asked, 999 for a request of 1000, and raises
    // nothing. The returned count is the session's only sign that something went wrong.
    int32_t Count = WriteShort ? BytesToWrite - 1 : BytesToWrite;
    // Takes the bytes from the stream's memory at its present position and leaves that position
    // where it was.
    const uint8_t* From = SourceStream.Memory() + SourceStream.Position();
    FFiles[FWriteName].insert(FFiles[FWriteName].end(), From, From + Count);
    return Count;
  }
  void CancelWriteFile() override {
    FLog.push_back("CancelWrite");
    // Drops the whole entry. A file that had this name before the write is gone too, since
    // BeginWriteFile had already emptied it.
    FFiles.erase(FWriteName);
  }
  void EndWriteFile() override { FLog.push_back("EndWrite"); }
  void CopyFile(std::u16string_view FileToCopy, std::u16string_view NewFileName) override {
    // A missing source throws std::out_of_range from at. Assignment evaluates its right side
    // first, so that failure leaves no empty target entry behind.
    FFiles[std::u16string(NewFileName)] = FFiles.at(std::u16string(FileToCopy));
  }
  void RenameFile(std::u16string_view FileToRename, std::u16string_view NewFileName) override {
    // Taking the node out of the map allows its key to change without copying the bytes. The file
    // must exist, because an empty node handle has no key to assign.
    auto Node = FFiles.extract(std::u16string(FileToRename));
    Node.key() = NewFileName;
    FFiles.insert(std::move(Node));
  }
  void DeleteFile(std::u16string_view FileToDelete) override { FFiles.erase(std::u16string(FileToDelete)); }

 private:
  TFiles& FFiles;
  TLog& FLog;
  TKVRBytes* FReading = nullptr;
  int32_t FPosition = 0;
  // Shared by reads and writes and not reset between files, so FailRound counts over the life of
  // one store. Each OpenStore makes a new store, which starts again at 0.
  int32_t FRound = 0;
  std::u16string FWriteName;
};

// A session over one in-memory store, on a clock the test sets.
class TMemorySession : public TKVRSessionManager {
 public:
  TFiles Files;
  TLog Log;
  uint32_t Now = 0;
  // Raised once per RowLockSettingsChanged call, which is how a test tells a real change from a
  // repeated value.
  int32_t RowLockChanges = 0;
  // Applied to each store the session opens.
  std::function<void(TMemoryStore&)> PrepareStore;

  int32_t GetCharacterSet() override { return csUnicode; }
  std::u16string GetCurrentUserName() override { return u""; }
  uint32_t GetTickCount() override { return Now; }
  // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 gives
  // 0x20, that is 32 ticks.
  uint32_t CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) override { return EndTicks - BeginTicks; }
  std::u16string GetCollationName(int32_t ID) override { return ID == 0 ? u"UNI" : u""; }
  void Lock(uint32_t WaitCount) override { (void)WaitCount; }
  bool TryLock(uint32_t WaitCount) override { return WaitCount > 0; }
  void Unlock() override {}
  void Login(std::u16string_view, std::u16string_view) override {}
  void Logout() override {}
  TKVRDatabaseManager* OpenDatabase(std::u16string_view, TKVRLockType) override { return nullptr; }
  TKVRStoreManager* OpenStore(std::u16string_view StoreName, TKVRLockType StoreLockType, bool LocalOnly) override {
    // Spells out the lock type and the local flag, so an expected "OpenStore S shared" also proves
    // that the copy asked for a shared lock and not for a local-only store.
    Log.push_back("OpenStore " + Utf16ToUtf8(StoreName) + (StoreLockType == ltShared ? " shared" : " other") +
                  (LocalOnly ? " local" : ""));
    auto* Store = new TMemoryStore(Files, Log);
    StoreManagers().AddObject(Store, false);
    Store->Open(StoreLockType);
    // Runs on a store that is already registered and open, but before the copy receives the
    // pointer, so the switches are set in time for the first round.
    if (PrepareStore) PrepareStore(*Store);
    return Store;
  }
  void CloseStore(TKVRStoreManager*& StoreManagerToClose) override {
    // The base class goes first and must leave the pointer usable, because the next line still
    // asks the store whether it is open. A store left open changes the log text and so fails every
    // test that expects a plain CloseStore.
    TKVRSessionManager::CloseStore(StoreManagerToClose);
    Log.push_back(StoreManagerToClose->Opened() ? "CloseStore (still open)" : "CloseStore");
    // Unregistering before the delete keeps the list from holding a pointer to a freed store.
    StoreManagers().RemoveObject(StoreManagerToClose, false);
    delete StoreManagerToClose;
    StoreManagerToClose = nullptr;
  }
  void FreeCachedStatementManagers(std::u16string_view) override {}
  void FreeCachedProcedureManagers(std::u16string_view) override {}

 protected:
  void RowLockSettingsChanged() override { ++RowLockChanges; }
};

// I * 7 alone would repeat every 256 bytes once cut to 8 bits, so I / 256 shifts each block by one
// more. Byte 0 is 0, while byte 256 is 1792 + 1 = 1793, stored as 1.
TKVRBytes Pattern(size_t Size) {
  TKVRBytes Bytes(Size);
  for (size_t I = 0; I < Size; ++I) Bytes[I] = static_cast<uint8_t>(I * 7 + I / 256);
  return Bytes;
}

// Copies from the start of the stream's memory whatever the position is, so no rewind is needed
// after a copy has left the stream at its end.
TKVRBytes Contents(const TKVRMemoryStream& Stream) { return TKVRBytes(Stream.Memory(), Stream.Memory() + Stream.Size()); }

// Collects status messages and progress reports of a session.
struct TEventLog {
  std::vector<std::u16string> Status;
  std::vector<int32_t> Progress;
  // The handlers keep a pointer to this object, so it must stay in place while the session can
  // call them. The progress handler leaves its bool alone and thus never stops a copy.
  void Attach(TKVRSessionManager& Session) {
    Session.SetOnStatusMessage([this](const std::u16string& Msg) { Status.push_back(Msg); });
    Session.SetOnProgress([this](int32_t Percent, bool&) { Progress.push_back(Percent); });
  }
};

TEST(SessionManagerTest, NewSessionHasTheDefaultSettings) {
  TMemorySession A;
  TMemorySession B;
  EXPECT_FALSE(A.Opened());
  EXPECT_EQ(A.RowLockProtocol(), rpPessimistic);
  EXPECT_EQ(A.RowLockRetries(), 15);
  EXPECT_EQ(A.RowLockWait(), 100);
  EXPECT_FALSE(A.DetectRowChanges());
  EXPECT_FALSE(A.KeepTablesOpen());
  EXPECT_FALSE(A.FlushWrites());
  EXPECT_EQ(A.ODBCVersion(), 3);
  EXPECT_EQ(A.ProgressInterval(), 1000u);
  EXPECT_EQ(A.StatementCacheSize(), 0);
  EXPECT_EQ(A.ProcedureCacheSize(), 0);
  EXPECT_FALSE(A.WantProgress() || A.WantStatusMessages() || A.WantLogMessages());
  // An ASSERT, because front and back on an empty string would be undefined; the test stops here
  // if the size is wrong.
  ASSERT_EQ(A.UniqueID().size(), 38u);
  EXPECT_EQ(A.UniqueID().front(), u'{');
  EXPECT_EQ(A.UniqueID().back(), u'}');
  EXPECT_NE(A.UniqueID(), B.UniqueID());
  A.Open(u"proc.exe", u"Main", u"The main session");
  EXPECT_TRUE(A.Opened());
  EXPECT_EQ(A.ProcessName(), u"proc.exe");
  EXPECT_EQ(A.Name(), u"Main");
  EXPECT_EQ(A.Description(), u"The main session");
  A.Close();
  EXPECT_FALSE(A.Opened());
}

TEST(SessionManagerTest, RowLockSettingsReportOnlyRealChanges) {
  TMemorySession S;
  // These four calls repeat the defaults, and the ODBC version is no row lock setting although 2
  // does differ from its default of 3. None of the five may reach RowLockSettingsChanged.
  S.SetRowLockWait(100);
  S.SetRowLockRetries(15);
  S.SetRowLockProtocol(rpPessimistic);
  S.SetDetectRowChanges(false);
  S.SetODBCVersion(2);
  EXPECT_EQ(S.RowLockChanges, 0);
  S.SetRowLockWait(250);
  EXPECT_EQ(S.RowLockChanges, 1);
  S.SetRowLockRetries(3);
  S.SetRowLockProtocol(rpOptimistic);
  S.SetDetectRowChanges(true);
  EXPECT_EQ(S.RowLockChanges, 4);
  EXPECT_EQ(S.RowLockWait(), 250);
  EXPECT_EQ(S.RowLockRetries(), 3);
  EXPECT_EQ(S.RowLockProtocol(), rpOptimistic);
  EXPECT_TRUE(S.DetectRowChanges());
}

TEST(SessionManagerTest, EventDispatchDefaults) {
  TMemorySession S;
  std::u16string User = u"u";
  std::u16string Password = u"p";
  bool Continue = true;
  // With no handler a login counts as not handled, while progress and abort checks answer true,
  // which means carry on.
  EXPECT_FALSE(S.DoLogin(User, Password, Continue));
  EXPECT_TRUE(S.DoProgress(50));
  EXPECT_TRUE(S.DoAbortCheck());
  // The handler works on references, so the new user, password and continue flag must come back in
  // the caller's own variables, and Handled becomes the result of DoLogin.
  S.SetOnLogin([](bool& Handled, std::u16string& U, std::u16string& P, bool& C) {
    Handled = true;
    U = u"Admin";
    P = u"secret";
    C = false;
  });
  S.SetOnAbortCheck([](bool& C) { C = false; });
  EXPECT_TRUE(S.DoLogin(User, Password, Continue));
  EXPECT_EQ(User, u"Admin");
  EXPECT_EQ(Password, u"secret");
  EXPECT_FALSE(Continue);
  EXPECT_FALSE(S.DoAbortCheck());
}

TEST(SessionManagerTest, ProgressGoesThroughTheSessionClockAndEvents) {
  TMemorySession S;
  TEventLog Events;
  Events.Attach(S);
  S.Now = 10;
  S.StartProgress();
  S.Now = 500;
  // Only 490 ticks have passed since the start at 10, less than the interval of 1000, so the check
  // answers true without reporting 20. At 1010 exactly 1000 have passed and 40 is reported.
  EXPECT_TRUE(S.CheckProgressInterval(20));
  S.Now = 1010;
  EXPECT_TRUE(S.CheckProgressInterval(40));
  // A direct SetProgress does not wait for the interval: 45 is reported at the same tick as 40.
  EXPECT_TRUE(S.SetProgress(45));
  S.Now = 1510;
  S.EndProgress();
  EXPECT_EQ(Events.Progress, (std::vector<int32_t>{0, 40, 45, 100}));
  EXPECT_EQ(S.TotalProgressTime(), 1500u);
  // Without a handler every check answers true.
  TMemorySession Quiet;
  Quiet.SetProgressInterval(0);
  Quiet.StartProgress();
  EXPECT_TRUE(Quiet.CheckProgressInterval(10));
  Quiet.EndProgress();
}

TEST(SessionManagerTest, CopiesAStoreFileToAStreamInRounds) {
  TMemorySession S;
  // The test clock stands still at 0, so only an interval of 0 lets every round report its
  // progress.
  S.SetProgressInterval(0);
  S.Files[u"data.bin"] = Pattern(150000);
  TEventLog Events;
  Events.Attach(S);
  TKVRMemoryStream Dest;
  S.SaveStoreFileToStream(u"Archive", u"data.bin", Dest);
  EXPECT_EQ(Contents(Dest), S.Files[u"data.bin"]);
  EXPECT_EQ(S.Log, TLog({"OpenStore Archive shared", "BeginRead", "Read", "Read", "Read", "EndRead", "CloseStore"}));
  EXPECT_EQ(Events.Status, (std::vector<std::u16string>{u"Copying the file data.bin in the store Archive...",
                                                         u"The file data.bin in the store Archive was copied successfully"}));
  // Percentages are cut, not rounded: 65536 of 150000 is 43.7 and gives 43, and 131072 gives 87.
  // The first 100 comes from the last round, the second from ending the progress.
  EXPECT_EQ(Events.Progress, (std::vector<int32_t>{0, 43, 87, 100, 100}));
  // Handles start at 1, so this shows that the one store opened here has left the session's list.
  EXPECT_FALSE(S.StoreManagers().ObjectExists(1));
}

TEST(SessionManagerTest, AStopFromTheClientEndsTheCopyWithoutSuccess) {
  TMemorySession S;
  S.SetProgressInterval(0);
  S.Files[u"data.bin"] = Pattern(200000);
  TEventLog Events;
  Events.Attach(S);
  // Replaces the progress handler that Attach set but keeps its status handler. One round of 65536
  // out of 200000 bytes makes 32 percent, which is no longer below 30, so the copy stops there.
  S.SetOnProgress([&](int32_t Percent, bool& Continue) {
    Events.Progress.push_back(Percent);
    Continue = Percent < 30;
  });
  TKVRMemoryStream Dest;
  S.SaveStoreFileToStream(u"Archive", u"data.bin", Dest);
  EXPECT_EQ(Dest.Size(), 65536);
  // A stop by the client ends the read normally with EndRead. CancelRead is kept for errors, and
  // no exception is raised.
  EXPECT_EQ(S.Log, TLog({"OpenStore Archive shared", "BeginRead", "Read", "EndRead", "CloseStore"}));
  EXPECT_EQ(Events.Progress, (std::vector<int32_t>{0, 32, 100}));
  EXPECT_EQ(Events.Status.back(), u"The copy of the file data.bin in the store Archive did not complete");
}

TEST(SessionManagerTest, EmptyFilesAndStreamsAtTheirEndCopyWithoutRounds) {
  TMemorySession S;
  S.Files[u"empty.txt"] = {};
  TEventLog Events;
  Events.Attach(S);
  TKVRMemoryStream Dest;
  S.SaveStoreFileToStream(u"S", u"empty.txt", Dest);
  EXPECT_EQ(Dest.Size(), 0);
  EXPECT_EQ(S.Log, TLog({"OpenStore S shared", "BeginRead", "EndRead", "CloseStore"}));
  EXPECT_EQ(Events.Status.back(), u"The file empty.txt in the store S was copied successfully");

  S.Log.clear();
  TKVRMemoryStream Source;
  // Writing leaves the position at the end of the stream, so nothing remains to be copied although
  // the stream holds data.
  Source.WriteInteger(12345);
  S.SaveStreamToStoreFile(u"S", u"new.bin", Source);
  // Must come before the indexing below, which would itself create a missing entry and make the
  // empty check pass.
  ASSERT_EQ(S.Files.count(u"new.bin"), 1u);
  EXPECT_TRUE(S.Files[u"new.bin"].empty());
  EXPECT_EQ(S.Log, TLog({"OpenStore S shared", "BeginWrite", "EndWrite", "CloseStore"}));
  EXPECT_EQ(Events.Status.back(), u"The file new.bin in the store S was copied successfully");
}

TEST(SessionManagerTest, CopiesAStreamIntoAStoreFileFromItsPosition) {
  TMemorySession S;
  S.SetProgressInterval(0);
  TKVRBytes Bytes = Pattern(70000);
  TKVRMemoryStream Source;
  Source.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  // The copy starts here and does not rewind, so 69900 bytes remain. Two rounds are needed, and
  // the first reports 65536 / 69900, cut to 93.
  Source.SetPosition(100);
  TEventLog Events;
  Events.Attach(S);
  S.SaveStreamToStoreFile(u"Uploads", u"out.KVRUpd", Source);
  EXPECT_EQ(S.Files[u"out.KVRUpd"], TKVRBytes(Bytes.begin() + 100, Bytes.end()));
  EXPECT_EQ(S.Log, TLog({"OpenStore Uploads shared", "BeginWrite", "Write", "Write", "EndWrite", "CloseStore"}));
  EXPECT_EQ(Events.Progress, (std::vector<int32_t>{0, 93, 100, 100}));
}

TEST(SessionManagerTest, FailedRoundsCancelAndStillCloseDown) {
  struct TCase {
    const char* Name;
    bool ToStream;
    std::function<void(TMemoryStore&)> Prepare;
    int32_t Code;
    std::u16string Message;
    TLog Log;
  };
  // Covers both directions with both kinds of failure. An exception from the store must arrive
  // with its own code and text, while a round that moves too few bytes raises no error itself, so
  // the session makes a KVR_ERROR_STORE naming the store and the file.
  const TCase Cases[] = {
      {"read raises", true, [](TMemoryStore& St) { St.FailRound = 2; }, KVR_ERROR_FILE_MANAGER,
       u"File manager error (read)",
       {"OpenStore S shared", "BeginRead", "Read", "Read", "CancelRead", "CloseStore"}},
      {"read gives nothing", true, [](TMemoryStore& St) { St.ReadNothing = true; }, KVR_ERROR_STORE,
       u"Error with the store S (Error reading the file f.bin from the input stream)",
       {"OpenStore S shared", "BeginRead", "Read", "CancelRead", "CloseStore"}},
      {"write raises", false, [](TMemoryStore& St) { St.FailRound = 1; }, KVR_ERROR_FILE_MANAGER,
       u"File manager error (write)", {"OpenStore S shared", "BeginWrite", "Write", "CancelWrite", "CloseStore"}},
      {"write short", false, [](TMemoryStore& St) { St.WriteShort = true; }, KVR_ERROR_STORE,
       u"Error with the store S (Error writing the file f.bin to the output stream)",
       {"OpenStore S shared", "BeginWrite", "Write", "CancelWrite", "CloseStore"}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TMemorySession S;
    S.Files[u"f.bin"] = Pattern(100000);
    S.PrepareStore = Case.Prepare;
    TEventLog Events;
    Events.Attach(S);
    TKVRMemoryStream Stream;
    Stream.Write(Pattern(1000).data(), 1000);
    // Without the rewind the write cases would find the stream at its end, run no round and never
    // reach the failure.
    Stream.SetPosition(0);
    try {
      if (Case.ToStream)
        S.SaveStoreFileToStream(u"S", u"f.bin", Stream);
      else
        S.SaveStreamToStoreFile(u"S", u"f.bin", Stream);
      ADD_FAILURE() << "no error";
    } catch (const EKVRException& E) {
      EXPECT_EQ(E.ErrorCode(), Case.Code);
      EXPECT_EQ(E.ErrorMsg(), Case.Message);
    }
    EXPECT_EQ(S.Log, Case.Log);
    EXPECT_EQ(Events.Status.back(), u"The copy of the file f.bin in the store S did not complete");
    // The progress was ended: its 100 % report was the last one.
    EXPECT_EQ(Events.Progress.back(), 100);
    if (!Case.ToStream) {
      // The file existed with 100000 bytes before the copy; a cancelled write must leave no
      // partial file under that name.
      EXPECT_EQ(S.Files.count(u"f.bin"), 0u);
    }
  }
}

// The read never began, so there is nothing to cancel, yet the store must still be closed.
TEST(SessionManagerTest, AFileThatIsMissingPassesItsErrorWithoutCancel) {
  TMemorySession S;
  TKVRMemoryStream Dest;
  EXPECT_THROW(S.SaveStoreFileToStream(u"S", u"none.bin", Dest), EKVRException);
  EXPECT_EQ(S.Log, TLog({"OpenStore S shared", "BeginRead", "CloseStore"}));
}

// Covers a parent path, an absolute path and a backslash path in both directions. The empty log
// proves that the refusal comes before OpenStore, and the empty map that no file was created.
TEST(SessionManagerTest, FileNamesOutsideTheStoreAreRefusedBeforeTheStoreOpens) {
  TMemorySession S;
  TKVRMemoryStream Stream;
  for (std::u16string_view Name : {u"../KVRConfig.KVRCfg", u"/etc/passwd", u"sub\\f.bin"}) {
    EXPECT_THROW(S.SaveStoreFileToStream(u"S", Name, Stream), EKVRException);
    EXPECT_THROW(S.SaveStreamToStoreFile(u"S", Name, Stream), EKVRException);
  }
  EXPECT_TRUE(S.Log.empty());
  EXPECT_TRUE(S.Files.empty());
}

TEST(SessionManagerTest, EventsAreSilencedDuringTheDebugNotification) {
  // The handlers must come back whether the debug handler returns or throws, so both ways run the
  // same checks.
  for (bool Raise : {false, true}) {
    SCOPED_TRACE(Raise ? "handler raises" : "handler returns");
    TMemorySession S;
    std::vector<std::u16string> Seen;
    S.SetOnStatusMessage([&](const std::u16string& M) { Seen.push_back(u"status " + M); });
    S.SetOnLogMessage([&](const std::u16string& M) { Seen.push_back(u"log " + M); });
    S.SetOnAbortCheck([&](bool& C) {
      Seen.push_back(u"abort");
      C = false;
    });
    std::runtime_error Stopped("stopped here");
    S.SetOnDebugNotification([&](int32_t Line, const std::exception* E, bool Pause) {
      // Turns the line number into one character, which works for 0 to 9 only; the test passes 7.
      Seen.push_back(u"debug " + std::u16string(1, static_cast<char16_t>(u'0' + Line)) + (E ? u" exception" : u"") +
                     (Pause ? u" pause" : u""));
      S.DoStatusMessage(u"inside");
      S.DoLogMessage(u"inside");
      // The abort handler would answer false, so true here shows that it is out of reach during
      // the notification. The same check after the notification gives false again.
      EXPECT_TRUE(S.DoAbortCheck());
      EXPECT_FALSE(S.OnStatusMessage());
      if (Raise) throw std::runtime_error("handler failed");
    });
    if (Raise)
      EXPECT_THROW(S.DebugNotification(7, &Stopped, true), std::runtime_error);
    else
      S.DebugNotification(7, &Stopped, true);
    S.DoStatusMessage(u"after");
    S.DoLogMessage(u"after");
    EXPECT_FALSE(S.DoAbortCheck());
    EXPECT_TRUE(S.OnDebugNotification());
    // No "inside" entry may appear, and each "after" entry proves that one handler is back in
    // place.
    EXPECT_EQ(Seen, (std::vector<std::u16string>{u"debug 7 exception pause", u"status after", u"log after", u"abort"}));
  }
}

TEST(SessionManagerTest, DebugCompletionReachesItsHandler) {
  TMemorySession S;
  S.DebugCompletion(true);  // no handler: nothing
  int32_t Calls = 0;
  // Weights the two flag values differently, so the sum of 11 shows one call with true and one
  // with false.
  S.SetOnDebugCompletion([&](bool Stopped) { Calls += Stopped ? 10 : 1; });
  S.DebugCompletion(true);
  S.DebugCompletion(false);
  EXPECT_EQ(Calls, 11);
}

// ---- Database manager ----

class TItem : public TKVRHandleObject {
 public:
  TItem(TLog& Log, std::string Name) : FLog(Log), FName(std::move(Name)) {}
  // Logs its name when destroyed, which makes the order of freeing visible without a look into the
  // manager.
  ~TItem() override { FLog.push_back(FName); }

 private:
  TLog& FLog;
  std::string FName;
};

class TDatabase : public TKVRDatabaseManager {
 public:
  TKVRCursor* OpenTable(std::u16string_view, std::u16string_view, bool, bool) override { return nullptr; }
  TKVRStatementManager* PrepareStatement(std::u16string_view) override { return nullptr; }
  TKVRProcedureManager* PrepareProcedure(std::u16string_view) override { return nullptr; }
  TKVRScriptManager* PrepareScript(std::u16string_view) override { return nullptr; }
  void FreeStatementManager(TKVRStatementManager*&) override {}
  void FreeProcedureManager(TKVRProcedureManager*&) override {}
  void FreeScriptManager(TKVRScriptManager*&) override {}
  void StartTransaction(const std::vector<std::u16string>&, int32_t) override {}
  void Commit(bool, bool) override {}
  void Rollback() override {}
};

TEST(DatabaseManagerTest, CloseFreesScriptsProceduresStatementsAndCursorsInThatOrder) {
  // Declared before Db and so destroyed after it: items still held when Db goes away can write to
  // the log.
  TLog Log;
  TDatabase Db;
  Db.Open(ltShared);
  EXPECT_TRUE(Db.Opened());
  Db.Cursors().AddObject(new TItem(Log, "cursor"), false);
  Db.StatementManagers().AddObject(new TItem(Log, "statement 1"), false);
  Db.StatementManagers().AddObject(new TItem(Log, "statement 2"), false);
  Db.ProcedureManagers().AddObject(new TItem(Log, "procedure"), false);
  Db.ScriptManagers().AddObject(new TItem(Log, "script"), false);
  Db.Close(false);
  EXPECT_FALSE(Db.Opened());
  EXPECT_EQ(Log, TLog({"script", "procedure", "statement 1", "statement 2", "cursor"}));
  EXPECT_FALSE(Db.StatementManagers().ObjectExists(1));
  EXPECT_FALSE(Db.Cursors().ObjectExists(1));
  // The freed handles are handed out again.
  auto* Again = new TItem(Log, "again");
  Db.Cursors().AddObject(Again, false);
  EXPECT_EQ(Again->Handle(), 1);
}

}  // namespace
}  // namespace kvr
