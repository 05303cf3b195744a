// The worker program of the process tests: one engine of its own on a shared folder, run by the
// test program as a separate process.
//
//   kvrprocworker counter FOLDER WORKER COUNT LOCKTIMEOUT
//     COUNT transactions, each incrementing the counter row and inserting the row (WORKER, Seq) with
//     the counter value it saw; a lock failure rolls back and retries the same transaction. Prints
//     "done <retries>" at the end.
//   kvrprocworker remote-counter PORT WORKER COUNT LOCKTIMEOUT
//     The same through a remote session to the server on 127.0.0.1:PORT, logged in as the
//     administrator, on its database "Shared".
//   kvrprocworker remote-holder PORT COMMITTED HELD
//     Through a remote session as above: commits the Keys rows (HolderWorker, 1 .. COMMITTED), then
//     in a transaction it leaves open increments the counter and inserts (HolderWorker, COMMITTED+1
//     .. COMMITTED+HELD), prints "holding" and waits to be killed.
//   kvrprocworker remote-inserter PORT WORKER FIRST COUNT
//     Through a remote session as above: one transaction per Seq from FIRST, inserting the Keys row
//     (WORKER, Seq, Seq) under a lock of Keys; "commit <Seq>" before COMMIT and "<Seq>" once it
//     returned, unbuffered. "done" at the end.
//   kvrprocworker writer FOLDER FIRST COUNT
//     Transactions FIRST .. FIRST+COUNT-1 of the kill workload (process_workload.h) with FlushWrites
//     on, on tables holding transactions 1 .. FIRST-1; each writes "commit <n>" before COMMIT and
//     "<n>" once COMMIT has returned, both unbuffered, so that whoever reads the output knows which
//     numbers are committed. "done" at the end; "failed <message>" when a statement fails or affects
//     other rows than the workload says.
//   kvrprocworker logins FOLDER NAME COUNT
//     COUNT log-ins as NAME with a wrong password through a session of its own on the configuration
//     in FOLDER, each of which must be refused (501). Prints "done <failures of NAME counted>".
// Any other failure prints the engine's message on stderr and exits with 2; bad arguments exit with 64.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/remote/kvrremotesession.h"
#include "tests/process/process_db.h"
#include "tests/process/process_workload.h"

namespace kvr::test {
namespace {

// Writes Text to stdout in one call, unbuffered: a kill right after it still leaves it in the pipe.
void Report(const std::string& Text) {
  const std::string Line = Text + "\n";
  size_t Done = 0;
  while (Done < Line.size()) {
    const ssize_t Written = write(STDOUT_FILENO, Line.data() + Done, Line.size() - Done);
    if (Written < 0 && errno == EINTR) continue;
    if (Written <= 0) std::_Exit(3);
    Done += static_cast<size_t>(Written);
  }
}

int32_t Number(const char* Text) {
  char* End = nullptr;
  const long Value = std::strtol(Text, &End, 10);
  if (End == Text || *End != '\0' || Value < -1 || Value > 100000000) {
    std::fprintf(stderr, "bad number %s\n", Text);
    std::exit(64);
  }
  return static_cast<int32_t>(Value);
}

// The counter loop over Database. RollBackOpen rolls back a failed transaction that is still open.
int CountOn(TKVRDatabaseManager& Database, int32_t Worker, int32_t Count, int32_t LockTimeout,
            const std::function<void()>& RollBackOpen) {
  TProcessStatement Increment(Database, CounterIncrement);
  TProcessStatement Read(Database, CounterRead);
  TProcessStatement InsertKey(Database, CounterInsertKey);
  int64_t Retries = 0;
  for (int32_t Seq = 1; Seq <= Count; ++Seq) {
    for (;;) {
      try {
        Database.StartTransaction({}, LockTimeout);
      } catch (const EKVRException& E) {
        if (!IsLockFailure(E)) throw;
        ++Retries;
        continue;
      }
      try {
        Increment.Run();
        const std::vector<std::vector<int64_t>> Seen = Read.Rows();
        if (Seen.size() != 1) throw std::runtime_error("the counter row is not there once");
        InsertKey.Param(0).SetAsInteger(Worker);
        InsertKey.Param(1).SetAsInteger(Seq);
        InsertKey.Param(2).SetAsLargeInt(Seen[0][0]);
        InsertKey.Run();
        Database.Commit(false, false);
        break;
      } catch (const EKVRException& E) {
        if (!IsLockFailure(E)) throw;
        // A commit that failed while writing leaves the transaction open: roll it back too.
        RollBackOpen();
        ++Retries;
      }
    }
  }
  Report("done " + std::to_string(Retries));
  return 0;
}

int Counter(const std::string& Folder, int32_t Worker, int32_t Count, int32_t LockTimeout) {
  TProcessDatabase Shared(Folder, Utf8ToUtf16("Counter" + std::to_string(Worker)), false);
  TKVRLocalDatabaseManager& Database = Shared.Database();
  return CountOn(Database, Worker, Count, LockTimeout, [&Database] {
    if (Database.InTransaction()) Database.Rollback();
  });
}


// A remote session to the server on 127.0.0.1:Port with the database "Shared" open.
class TRemoteShared {
 public:
  TRemoteShared(int32_t Port, std::u16string_view Name) : FSession(EngineOpened(), false) {
    FSession.SetAddress(u"127.0.0.1");
    FSession.SetPort(Port);
    FSession.Open(u"localhost", Name, u"");
    FSession.Login(u"Administrator", KVRDefaultAdminPassword);
    FDatabase = FSession.OpenDatabase(SharedDatabase, ltShared);
  }
  ~TRemoteShared() {
    try {
      FSession.CloseDatabase(FDatabase);
      FSession.Logout();
    } catch (...) {
      // A worker that is done says so on its output; the server sweeps what is left.
    }
  }
  TRemoteShared(const TRemoteShared&) = delete;
  TRemoteShared& operator=(const TRemoteShared&) = delete;
  TKVRDatabaseManager& Database() { return *FDatabase; }

 private:
  TKVREngineManager& EngineOpened() {
    FEngine.Open();
    return FEngine;
  }
  TKVREngineManager FEngine;
  TKVRRemoteSessionManager FSession;
  TKVRDatabaseManager* FDatabase = nullptr;
};

int RemoteHolder(int32_t Port, int32_t Committed, int32_t Held) {
  TRemoteShared Shared(Port, u"Holder");
  TKVRDatabaseManager& Database = Shared.Database();
  TProcessStatement InsertKey(Database, CounterInsertKey);
  auto Insert = [&InsertKey](int32_t Seq) {
    InsertKey.Param(0).SetAsInteger(HolderWorker);
    InsertKey.Param(1).SetAsInteger(Seq);
    InsertKey.Param(2).SetAsLargeInt(0);
    InsertKey.Run();
  };
  Database.StartTransaction({}, -1);
  for (int32_t Seq = 1; Seq <= Committed; ++Seq) Insert(Seq);
  Database.Commit(false, false);
  Database.StartTransaction({}, -1);
  TProcessStatement(Database, CounterIncrement).Run();
  for (int32_t Seq = Committed + 1; Seq <= Committed + Held; ++Seq) Insert(Seq);
  Report("holding");
  // Killed here, with the transaction open.
  for (;;) pause();
}

int RemoteCounter(int32_t Port, int32_t Worker, int32_t Count, int32_t LockTimeout) {
  TRemoteShared Shared(Port, Utf8ToUtf16("Counter" + std::to_string(Worker)));
  TKVRDatabaseManager& Database = Shared.Database();
  // The transaction lives in the server's session: a rollback when none is open there is refused
  // with 404, which here only means there was nothing to undo.
  return CountOn(Database, Worker, Count, LockTimeout, [&Database] {
    try {
      Database.Rollback();
    } catch (const EKVRException& E) {
      if (E.ErrorCode() != KVR_ERROR_TRANSACTION) throw;
    }
  });
}

int RemoteInserter(int32_t Port, int32_t Worker, int32_t First, int32_t Count) {
  TRemoteShared Shared(Port, Utf8ToUtf16("Inserter" + std::to_string(Worker)));
  TKVRDatabaseManager& Database = Shared.Database();
  TProcessStatement InsertKey(Database, CounterInsertKey);
  for (int32_t Seq = First; Seq < First + Count; ++Seq) {
    // A lock failure can only come before anything was written: the start is tried again.
    for (;;) {
      try {
        Database.StartTransaction({u"Keys"}, 1000);
        break;
      } catch (const EKVRException& E) {
        if (!IsLockFailure(E)) throw;
      }
    }
    InsertKey.Param(0).SetAsInteger(Worker);
    InsertKey.Param(1).SetAsInteger(Seq);
    InsertKey.Param(2).SetAsLargeInt(Seq);
    InsertKey.Run();
    Report("commit " + std::to_string(Seq));
    Database.Commit(false, false);
    Report(std::to_string(Seq));
  }
  Report("done");
  return 0;
}

int Writer(const std::string& Folder, int32_t First, int32_t Count) {
  TKillModel Model;
  while (Model.Last() < First - 1) Model.Advance();
  TProcessDatabase Shared(Folder, u"Writer", true);
  TKVRLocalDatabaseManager& Database = Shared.Database();
  TKillExecutor Executor(Database);
  for (int32_t N = First; N < First + Count; ++N) {
    const std::vector<TKillOp> Ops = Model.Advance();
    Database.StartTransaction({}, -1);
    Executor.Run(N, Ops);
    Report("commit " + std::to_string(N));
    Database.Commit(true, false);
    Report(std::to_string(N));
  }
  Report("done");
  return 0;
}

// Each statement run once by a session of this process on the shared folder.
int Statements(const std::string& Folder, const std::vector<std::string>& SQL) {
  TProcessDatabase Shared(Folder, u"Statements", false);
  for (const std::string& Text : SQL) TProcessStatement(Shared.Database(), Utf8ToUtf16(Text)).Run();
  Report("done");
  return 0;
}

int Logins(const std::string& Folder, const std::string& Name, int32_t Count) {
  TKVREngineManager Engine;
  Engine.Open();
  TKVRLocalSessionManager Session(Engine, false, false);
  Session.Settings().SetConfigPath(Utf8ToUtf16(Folder + "/config/"));
  Session.Settings().SetTempTablesPath(Utf8ToUtf16(Folder + "/tmp/"));
  Session.Open(u"localhost", u"Logins", u"");
  for (int32_t I = 0; I < Count; ++I) {
    try {
      Session.Login(Utf8ToUtf16(Name), u"wrong");
      Report("failed the log-in was taken");
      return 2;
    } catch (const EKVRException& E) {
      if (E.ErrorCode() != KVR_ERROR_LOGIN_FAILED) throw;
    }
  }
  Report("done " + std::to_string(LoginFailureCount(Session, Utf8ToUtf16(Name))));
  return 0;
}

int Run(int argc, char** argv) {
  const std::string Mode = argc > 1 ? argv[1] : "";
  if (Mode == "counter" && argc == 6) return Counter(argv[2], Number(argv[3]), Number(argv[4]), Number(argv[5]));
  if (Mode == "remote-inserter" && argc == 6)
    return RemoteInserter(Number(argv[2]), Number(argv[3]), Number(argv[4]), Number(argv[5]));
  if (Mode == "remote-holder" && argc == 5) return RemoteHolder(Number(argv[2]), Number(argv[3]), Number(argv[4]));
  if (Mode == "remote-counter" && argc == 6)
    return RemoteCounter(Number(argv[2]), Number(argv[3]), Number(argv[4]), Number(argv[5]));
  if (Mode == "logins" && argc == 5) return Logins(argv[2], argv[3], Number(argv[4]));
  if (Mode == "statements" && argc >= 4) {
    try {
      return Statements(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    } catch (const std::exception& E) {
      Report(std::string("failed ") + E.what());
      return 2;
    }
  }
  if (Mode == "writer" && argc == 5) {
    try {
      return Writer(argv[2], Number(argv[3]), Number(argv[4]));
    } catch (const std::exception& E) {
      Report(std::string("failed ") + E.what());
      return 2;
    }
  }
  std::fprintf(stderr,
               "usage: %s counter FOLDER WORKER COUNT LOCKTIMEOUT | remote-counter PORT WORKER COUNT LOCKTIMEOUT | remote-holder PORT COMMITTED HELD | remote-inserter PORT WORKER FIRST COUNT | writer FOLDER FIRST COUNT | logins FOLDER NAME COUNT | statements FOLDER SQL...\n",
               argc > 0 ? argv[0] : "kvrprocworker");
  return 64;
}

}  // namespace
}  // namespace kvr::test

int main(int argc, char** argv) {
  try {
    return kvr::test::Run(argc, argv);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "%s\n", E.what());
    return 2;
  }
}
