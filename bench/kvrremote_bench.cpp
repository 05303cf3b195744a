// The remote path against PostgreSQL: the qraserver program and a PostgreSQL server, both started in a
// temporary folder on free loopback ports, each holding the same table of rows (integer key, text,
// numeric), both reached over TCP with no encryption and no compression. Two measures:
//   simple-query round trip: a prepared point query with a new key each time, its row read and its
//     result freed (here Execute, First, free; there PQexecPrepared, PQgetvalue, PQclear), in
//     microseconds per query (mean and 99th percentile) and the ratio of the two, with the mean of
//     each of the three steps here;
//   large result: every row read (here RowsToRead 1000; there one result), in rows per second and the
//     ratio of the two.
// PostgreSQL refuses to run as root; then it is started as the user "postgres" that its package makes.
//
//   kvrremote_bench [--rows N] [--queries N]
// --rows: rows of the table (default 100,000); --queries: point queries timed (default 10,000).
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/base/kvrenginemgr.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/session/kvrsession.h"
#include "engine/remote/kvrremotesession.h"
#include "engine/values/kvrcursor.h"
#include "engine/values/kvrcursorrow.h"
#include "engine/values/kvrparam.h"
#include "engine/values/kvrstmtmgr.h"
#include "platform/rtl/rtlutf.h"

// Main loads the same rows into a Kestrel database and a PostgreSQL cluster under one temporary
// folder, times both servers from this process, one after the other, and prints the figures side
// by side. LoadKestrel has to finish before StartKestrel hands its folders to the server process;
// after that MeasureKestrel reaches the table through the port that process prints. Both measuring
// functions draw keys from the same seed, skip the same number of warm-up queries and fill a
// TResults, so their figures can be divided. Failures travel as exceptions to Main, which stops
// the servers before it removes the folder.
extern char** environ;

namespace kvr {
namespace {

using TClock = std::chrono::steady_clock;

const char* const PostgresBin = "/usr/lib/postgresql/15/bin/";

// Runs Args and waits; its exit code (-1 when it did not exit by itself).
int RunProgram(const std::vector<std::string>& Args) {
  // posix_spawnp takes pointers to writable text, so the arguments are copied; Argv points into
  // Texts, which must stay unchanged until the program is spawned.
  std::vector<std::string> Texts = Args;
  std::vector<char*> Argv;
  for (std::string& Text : Texts) Argv.push_back(Text.data());
  Argv.push_back(nullptr);
  pid_t Pid = -1;
  // A name without a slash, such as "runuser", is looked up in PATH; the full paths built from
  // PostgresBin are used as they are.
  if (posix_spawnp(&Pid, Argv[0], nullptr, nullptr, Argv.data(), environ) != 0) return -1;
  int Status = 0;
  waitpid(Pid, &Status, 0);
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

// The arguments of a PostgreSQL program, run as "postgres" when this process is root.
std::vector<std::string> AsPostgres(std::vector<std::string> Args) {
  // The "--" ends runuser's own options, so that a following "-D" reaches the PostgreSQL program
  // instead of runuser.
  if (geteuid() == 0) Args.insert(Args.begin(), {"runuser", "-u", "postgres", "--"});
  return Args;
}

// Binding to port 0 lets the kernel pick an unused port, which getsockname reads back. The socket
// is closed again because PostgreSQL must bind the port itself; the number is a pick, not a
// reservation.
int FreePort() {
  const int Socket = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address);
  socklen_t Length = sizeof Address;
  getsockname(Socket, reinterpret_cast<sockaddr*>(&Address), &Length);
  close(Socket);
  return ntohs(Address.sin_port);
}

// Microseconds of each timed step.
struct TTimes {
  std::vector<double> Micros;
  double Mean() const {
    double Sum = 0;
    for (double M : Micros) Sum += M;
    return Micros.empty() ? 0 : Sum / static_cast<double>(Micros.size());
  }
  // Sorts a copy and takes the element at Share times the count, cut to a whole index: 10,000
  // times and 0.99 give index 9900, the 9901st smallest. The cap at the last element matters for a
  // Share of 1, which would index one past the end. Without times the answer is 0.
  double Percentile(double Share) const {
    if (Micros.empty()) return 0;
    std::vector<double> Sorted = Micros;
    std::sort(Sorted.begin(), Sorted.end());
    return Sorted[std::min(Sorted.size() - 1,
                           static_cast<size_t>(Share * static_cast<double>(Sorted.size())))];
  }
};

double MicrosSince(TClock::time_point Start) {
  return std::chrono::duration<double, std::micro>(TClock::now() - Start).count();
}

// For statements whose result is of no interest: the caller owns what Execute returns, so it is
// deleted before the statement is given back to the database.
void Run(TKVRDatabaseManager& Database, std::u16string_view Text) {
  TKVRStatementManager* Statement = Database.PrepareStatement(Text);
  delete Statement->Execute();
  Database.FreeStatementManager(Statement);
}

// ---- Kestrel ----

void LoadKestrel(const std::string& Folder, int32_t Rows) {
  // Declared before Session, which refers to it, so that it is destroyed after it.
  TKVREngineManager Engine;
  Engine.Open();
  TKVRLocalSessionManager Session(Engine, false, false);
  // StartKestrel passes the same config and tmp folders to the server, which is how the database
  // created here is found there.
  Session.Settings().SetConfigPath(Utf8ToUtf16(Folder + "/config/"));
  Session.Settings().SetTempTablesPath(Utf8ToUtf16(Folder + "/tmp/"));
  Session.Open(u"bench", u"Load", u"");
  Session.Login(u"Administrator", KVRDefaultAdminPassword);
  Session.ConfigDatabaseManager()->ExecuteStatement(
      Utf8ToUtf16("CREATE DATABASE Bench PATH '" + Folder + "/data'"));
  TKVRDatabaseManager* Database = Session.OpenDatabase(u"Bench", ltShared);
  Run(*Database,
      u"CREATE TABLE Bench (ID INTEGER NOT NULL, Name VARCHAR(40), Amount DECIMAL(19,2), PRIMARY KEY (ID))");
  TKVRStatementManager* Insert =
      Database->PrepareStatement(u"INSERT INTO Bench (ID, Name, Amount) VALUES (?, ?, ?)");
  // Inserts in transactions of 1000 rows. With 2500 rows First is 1, 1001 and 2001, and the test
  // against Rows ends the last batch at 2500.
  for (int32_t First = 1; First <= Rows; First += 1000) {
    Database->StartTransaction({}, -1);
    for (int32_t ID = First; ID < First + 1000 && ID <= Rows; ++ID) {
      // The values must match the INSERT in MeasurePostgres: row 3 is 3, "name 3", 4.5 in both
      // tables.
      Insert->ParamValues().Items(0)->SetAsInteger(ID);
      Insert->ParamValues().Items(1)->SetAsString(u"name " + IntegerToStr(ID));
      Insert->ParamValues().Items(2)->SetAsDouble(ID * 1.5);
      delete Insert->Execute();
    }
    Database->Commit(false, false);
  }
  Database->FreeStatementManager(Insert);
  Session.CloseDatabase(Database);
}

// The server program on Folder at a free port; its process and port.
std::pair<pid_t, int> StartKestrel(const std::string& Folder) {
  // The pipe becomes the server's standard output, from which the port it listens on is read.
  int Out[2];
  if (pipe(Out) != 0) throw std::runtime_error("no pipe");
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_adddup2(&Actions, Out[1], 1);
  posix_spawn_file_actions_addclose(&Actions, Out[0]);
  // Port 0 leaves the choice of a free port to the server, so no number has to be agreed
  // beforehand.
  std::vector<std::string> Args = {KVR_QRASERVER, "--config", Folder + "/config", "--temp", Folder + "/tmp",
                                   "--port",      "0"};
  std::vector<char*> Argv;
  for (std::string& A : Args) Argv.push_back(A.data());
  Argv.push_back(nullptr);
  pid_t Pid = -1;
  const int Spawned = posix_spawn(&Pid, KVR_QRASERVER, &Actions, nullptr, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  // The parent's copy of the write end has to go: while it is open, the read below would not see
  // the end of the pipe if the server exited without printing a line.
  close(Out[1]);
  if (Spawned != 0) throw std::runtime_error("cannot start qraserver");
  std::string Line;
  // Blocks until the server has printed its first line, so the caller gets the port once the
  // server has announced it.
  char C = 0;
  while (read(Out[0], &C, 1) == 1 && C != '\n') Line += C;
  close(Out[0]);
  const std::string Prefix = "Listening on 127.0.0.1:";
  if (Line.rfind(Prefix, 0) != 0) throw std::runtime_error("qraserver did not start: " + Line);
  return {Pid, std::stoi(Line.substr(Prefix.size()))};
}

// One server's figures: Point holds a time for each counted query, RowsPerSecond comes from the
// single read of the whole table.
struct TResults {
  TTimes Point;
  // Kestrel only: mean microseconds of the point query's three steps (Execute, First, the free).
  double ExecuteMicros = 0;
  double FirstMicros = 0;
  double FreeMicros = 0;
  double RowsPerSecond = 0;
};

// Needs the server listening and the table filled with keys 1 to Rows. Rows must be at least 1 for
// the key range, and Queries at least 1 for the step means.
TResults MeasureKestrel(int Port, int32_t Rows, int32_t Queries) {
  TKVREngineManager Engine;
  Engine.Open();
  TKVRRemoteSessionManager Session(Engine, false);
  Session.SetAddress(u"127.0.0.1");
  Session.SetPort(Port);
  Session.SetCompression(0);
  Session.SetEncrypted(false);
  Session.SetPing(false);
  Session.Open(u"bench", u"Bench", u"");
  Session.Login(u"Administrator", KVRDefaultAdminPassword);
  TKVRDatabaseManager* Database = Session.OpenDatabase(u"Bench", ltShared);
  TResults Results;
  // The fixed seed, the same as in MeasurePostgres, gives both servers the same sequence of keys.
  std::mt19937 Random(7);
  std::uniform_int_distribution<int32_t> Key(1, Rows);
  {
    TKVRStatementManager* Point =
        Database->PrepareStatement(u"SELECT ID, Name, Amount FROM Bench WHERE ID = ?");
    // Sums the keys read. Keys start at 1, so a sum of 0 means that no row arrived.
    int64_t Check = 0;
    // The 100 passes from -100 to -1 warm up connection and caches and are not recorded, which
    // leaves exactly Queries times and makes Queries the right divisor for the step sums.
    for (int32_t I = -100; I < Queries; ++I) {
      const int32_t ID = Key(Random);
      const auto Start = TClock::now();
      Point->ParamValues().Items(0)->SetAsInteger(ID);
      std::unique_ptr<TKVRCursor> Cursor(Point->Execute());
      const auto Executed = TClock::now();
      Cursor->First();
      const auto Moved = TClock::now();
      // Creating and reading the row falls between Moved and Read: it counts in the query's total
      // but in none of the three steps, so their means add up to less than the overall mean.
      std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
      Cursor->GetCurrentRow(*Row, false);
      Check += Row->Values().Items(0)->AsLargeInt();
      const auto Read = TClock::now();
      // Freed explicitly here so that the free lies inside the timed stretch; the row object goes
      // at the end of the pass, after the clock was read.
      Cursor.reset();
      if (I >= 0) {
        Results.Point.Micros.push_back(MicrosSince(Start));
        Results.ExecuteMicros += std::chrono::duration<double, std::micro>(Executed - Start).count();
        Results.FirstMicros += std::chrono::duration<double, std::micro>(Moved - Executed).count();
        Results.FreeMicros += MicrosSince(Read);
      }
    }
    Database->FreeStatementManager(Point);
    Results.ExecuteMicros /= Queries;
    Results.FirstMicros /= Queries;
    Results.FreeMicros /= Queries;
    if (Check == 0) throw std::runtime_error("no rows read");
  }
  {
    TKVRStatementManager* All = Database->PrepareStatement(u"SELECT ID, Name, Amount FROM Bench");
    const auto Start = TClock::now();
    std::unique_ptr<TKVRCursor> Cursor(All->Execute());
    // Set before First, so that it is in force when the walk begins.
    Cursor->SetRowsToRead(1000);
    std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
    int64_t Count = 0;
    for (Cursor->First(); !Cursor->EoF(); Cursor->Next()) {
      Cursor->GetCurrentRow(*Row, false);
      ++Count;
    }
    // Taken before the cursor is freed: the time covers Execute, creating the row and the walk.
    const double Seconds = MicrosSince(Start) / 1e6;
    Cursor.reset();
    Database->FreeStatementManager(All);
    if (Count != Rows) throw std::runtime_error("the walk read " + std::to_string(Count) + " rows");
    Results.RowsPerSecond = static_cast<double>(Count) / Seconds;
  }
  Session.CloseDatabase(Database);
  Session.Logout();
  return Results;
}

// ---- PostgreSQL ----

struct TPostgres {
  std::string Data;
  int Port = 0;
  // Set once pg_ctl has reported a successful start, so the destructor does not try to stop a
  // server that never came up.
  bool Started = false;
  // "-w" waits for the shutdown to finish, so the data folder is no longer in use when Main
  // removes it.
  ~TPostgres() {
    if (Started)
      RunProgram(AsPostgres({std::string(PostgresBin) + "pg_ctl", "-D", Data, "-m", "fast", "-w", "stop"}));
  }
};

void StartPostgres(TPostgres& Server, const std::string& Folder) {
  std::filesystem::create_directories(Folder);
  // As root, initdb and the server run as "postgres", which must own the folder to create the data
  // directory, socket and log in it.
  if (geteuid() == 0) {
    const passwd* User = getpwnam("postgres");
    if (User == nullptr) throw std::runtime_error("no user postgres to run PostgreSQL as");
    if (chown(Folder.c_str(), User->pw_uid, User->pw_gid) != 0)
      throw std::runtime_error("cannot chown " + Folder);
  }
  Server.Data = Folder + "/data";
  Server.Port = FreePort();
  // "-U bench" makes the superuser that ConnectPostgres logs in as, and "-A trust" lets it in
  // without a password.
  if (RunProgram(AsPostgres({std::string(PostgresBin) + "initdb", "-D", Server.Data, "-A", "trust", "-U",
                             "bench", "--no-sync", "-E", "UTF8"})) != 0)
    throw std::runtime_error("initdb failed");
  // Passed to the server as one string through "-o". "-k" puts the Unix socket in this folder
  // instead of the default directory; fsync=off spares the load its waits for the disk.
  const std::string Options = "-p " + std::to_string(Server.Port) + " -k " + Folder +
                              " -c listen_addresses=127.0.0.1 -c ssl=off -c fsync=off";
  // "-w" returns once the server accepts connections, so ConnectPostgres needs no retries.
  if (RunProgram(AsPostgres({std::string(PostgresBin) + "pg_ctl", "-D", Server.Data, "-o", Options, "-l",
                             Folder + "/log", "-w", "start"})) != 0)
    throw std::runtime_error("PostgreSQL did not start (see " + Folder + "/log)");
  Server.Started = true;
}

// Connects to the database "postgres" that initdb creates. The caller owns the connection and ends
// it with PQfinish.
PGconn* ConnectPostgres(int Port) {
  const std::string Info =
      "host=127.0.0.1 port=" + std::to_string(Port) + " user=bench dbname=postgres sslmode=disable";
  PGconn* Connection = PQconnectdb(Info.c_str());
  if (PQstatus(Connection) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(Connection));
  return Connection;
}

// The status is saved before PQclear frees the result; the error text belongs to the connection
// and can still be read afterwards.
void Exec(PGconn* Connection, const char* SQL) {
  PGresult* Result = PQexec(Connection, SQL);
  const ExecStatusType Status = PQresultStatus(Result);
  PQclear(Result);
  if (Status != PGRES_COMMAND_OK && Status != PGRES_TUPLES_OK)
    throw std::runtime_error(PQerrorMessage(Connection));
}

TResults MeasurePostgres(int Port, int32_t Rows, int32_t Queries) {
  PGconn* Connection = ConnectPostgres(Port);
  TResults Results;
  Exec(Connection, "CREATE TABLE bench (id integer PRIMARY KEY, name varchar(40), amount numeric(19,2))");
  Exec(Connection, ("INSERT INTO bench SELECT g, 'name ' || g, g * 1.5 FROM generate_series(1, " +
                    std::to_string(Rows) + ") g")
                       .c_str());
  // Gives the planner its statistics before the point query is prepared.
  Exec(Connection, "ANALYZE bench");
  {
    PGresult* Prepared =
        PQprepare(Connection, "point", "SELECT id, name, amount FROM bench WHERE id = $1", 1, nullptr);
    if (PQresultStatus(Prepared) != PGRES_COMMAND_OK) throw std::runtime_error(PQerrorMessage(Connection));
    PQclear(Prepared);
    std::mt19937 Random(7);
    std::uniform_int_distribution<int32_t> Key(1, Rows);
    int64_t Check = 0;
    for (int32_t I = -100; I < Queries; ++I) {
      // The key is sent as text, made before the clock starts. Values points into ID, which
      // therefore has to live until the query has run.
      const std::string ID = std::to_string(Key(Random));
      const char* Values[1] = {ID.c_str()};
      const auto Start = TClock::now();
      // The final 0 asks for results in text format, hence the atoll on the key.
      PGresult* Result = PQexecPrepared(Connection, "point", 1, Values, nullptr, nullptr, 0);
      if (PQntuples(Result) == 1) Check += std::atoll(PQgetvalue(Result, 0, 0));
      (void)PQgetvalue(Result, 0, 1);
      (void)PQgetvalue(Result, 0, 2);
      PQclear(Result);
      if (I >= 0) Results.Point.Micros.push_back(MicrosSince(Start));
    }
    if (Check == 0) throw std::runtime_error("no rows read");
  }
  {
    const auto Start = TClock::now();
    // PQexec returns when the whole result is in client memory; the loop below then reads from
    // that memory.
    PGresult* Result = PQexec(Connection, "SELECT id, name, amount FROM bench");
    const int Count = PQntuples(Result);
    // Needs 64 bits: the keys 1 to 100,000 add up to 5,000,050,000.
    int64_t Sum = 0;
    for (int I = 0; I < Count; ++I) {
      Sum += std::atoll(PQgetvalue(Result, I, 0));
      (void)PQgetvalue(Result, I, 1);
      (void)PQgetvalue(Result, I, 2);
    }
    PQclear(Result);
    const double Seconds = MicrosSince(Start) / 1e6;
    if (Count != Rows || Sum == 0)
      throw std::runtime_error("the result held " + std::to_string(Count) + " rows");
    Results.RowsPerSecond = static_cast<double>(Count) / Seconds;
  }
  PQfinish(Connection);
  return Results;
}

// Returns 0 on success, 1 when a step fails and 2 for an unknown option.
int Main(int argc, char** argv) {
  int32_t Rows = 100000;
  int32_t Queries = 10000;
  for (int I = 1; I + 1 < argc; I += 2) {
    const std::string Arg = argv[I];
    if (Arg == "--rows")
      Rows = std::atoi(argv[I + 1]);
    else if (Arg == "--queries")
      Queries = std::atoi(argv[I + 1]);
    else {
      std::fprintf(stderr, "usage: %s [--rows N] [--queries N]\n", argv[0]);
      return 2;
    }
  }
  // mkdtemp replaces the X characters in place, so the string must be writable.
  std::string Template = (std::filesystem::temp_directory_path() / "kvrremotebenchXXXXXX").string();
  if (mkdtemp(Template.data()) == nullptr) return 1;
  const std::string Root = Template;
  // mkdtemp leaves the folder open to its owner alone; the user "postgres" has to pass through it
  // to reach its own folder.
  chmod(Root.c_str(), 0755);
  int Status = 0;
  try {
    const std::string Kestrel = Root + "/kestrel";
    for (const char* Part : {"/config", "/tmp", "/data"}) std::filesystem::create_directories(Kestrel + Part);
    LoadKestrel(Kestrel, Rows);
    const auto [ServerPid, ServerPort] = StartKestrel(Kestrel);
    TResults Here;
    TResults There;
    // From here on the Kestrel server is running and must be stopped on failure too. Leaving this
    // block first destroys Postgres, which stops PostgreSQL; the handler then ends qraserver,
    // waits for it and passes the exception on.
    try {
      TPostgres Postgres;
      StartPostgres(Postgres, Root + "/postgres");
      std::printf("%d rows, %d point queries; both over TCP on 127.0.0.1, no encryption, no compression\n",
                  Rows, Queries);
      std::printf("(qraserver: Compression 0, Encrypted off; PostgreSQL: sslmode=disable, ssl=off)\n");
      Here = MeasureKestrel(ServerPort, Rows, Queries);
      There = MeasurePostgres(Postgres.Port, Rows, Queries);
    } catch (...) {
      kill(ServerPid, SIGTERM);
      waitpid(ServerPid, nullptr, 0);
      throw;
    }
    kill(ServerPid, SIGTERM);
    waitpid(ServerPid, nullptr, 0);
    std::printf("%-28s %12s %12s %8s\n", "", "Kestrel", "PostgreSQL", "ratio");
    std::printf("%-28s %12.1f %12.1f %8.2f\n", "point query, mean us", Here.Point.Mean(), There.Point.Mean(),
                Here.Point.Mean() / There.Point.Mean());
    std::printf("%-28s %12.1f %12.1f %8.2f\n", "point query, p99 us", Here.Point.Percentile(0.99),
                There.Point.Percentile(0.99), Here.Point.Percentile(0.99) / There.Point.Percentile(0.99));
    std::printf("  of which Execute %.1f, First %.1f, free %.1f us\n", Here.ExecuteMicros, Here.FirstMicros,
                Here.FreeMicros);
    // The rates are divided the other way round so that the ratio remains time over time: 200,000
    // against 400,000 rows per second prints 2.00.
    std::printf("%-28s %12.0f %12.0f %8.2f\n", "large result, rows/s", Here.RowsPerSecond,
                There.RowsPerSecond, There.RowsPerSecond / Here.RowsPerSecond);
    std::printf(
        "(ratios: Kestrel's time over PostgreSQL's; the target for the point query is at most 1.5)\n");
  } catch (const std::exception& E) {
    std::fprintf(stderr, "kvrremote_bench: %s\n", E.what());
    Status = 1;
  }
  std::error_code Ignored;
  // The error_code form does not throw for file system errors, so a failed cleanup leaves Status
  // as it is.
  std::filesystem::remove_all(Root, Ignored);
  return Status;
}

}  // namespace
}  // namespace kvr

int main(int argc, char** argv) {
  return kvr::Main(argc, argv);
}
