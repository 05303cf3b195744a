// Moving 10,000 rows of every data type from one table to another through a cursor stream (save
// from one local cursor, load into another), in both character sets; outside the timing it checks
// that every value arrived. SQLite does the same move with INSERT ... SELECT between two tables of
// the same columns. BM_CursorStreamRatio reports Kestrel's time over SQLite's in its "Ratio" counter.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/base/kvr_test_process.h"
#include "tests/local/kvrcursorstream_types.h"

namespace kvr {
namespace {

// Times a bulk copy between two tables of the same columns, in Kestrel and in SQLite.
// TKestrelTables and TSQLiteTables each fill a source table once in their constructor; each Move
// then empties the target untimed, copies all rows and returns the seconds taken. The benchmarks
// hand those seconds to the library as manual time. Setup and emptying therefore stay out of the
// figures, and Move can be called again and again on the same tables.
constexpr int32_t BenchRows = 10000;

std::unique_ptr<TKVRLocalCursor> OpenCursor(TKVRLocalDatabaseManager& M, std::u16string_view Name) {
  // The caller owns the cursor. The pointer is null if the manager opened a cursor of another
  // type.
  return std::unique_ptr<TKVRLocalCursor>(dynamic_cast<TKVRLocalCursor*>(M.OpenTable(u"", Name, false, false)));
}

struct TKestrelTables {
  explicit TKestrelTables(int32_t CharacterSet) : Session(Engine) {
    Engine.Open();
    Session.Settings().SetConfigPath(Utf8ToUtf16(Folder.Path() + "/"));
    Session.Settings().SetCharacterSet(CharacterSet);
    Session.Open(u"host:1", u"S", u"");
    Session.Login(u"Administrator", KVRDefaultAdminPassword);
    AddDatabase(Session, u"D", u"d", false, true);
    M = Session.GetDatabaseManager(FindDatabase(Session, u"D"));
    M->Open(ltShared);
    CreateEveryTypeTable(*M, u"Source");
    CreateEveryTypeTable(*M, u"Target");
    Source = OpenCursor(*M, u"Source");
    Target = OpenCursor(*M, u"Target");
    FillEveryTypeRows(*Source, BenchRows);
    // Taken once from the filled source, as the reference that Arrived compares the target with.
    Expected = EveryTypeImages(*Source);
  }
  ~TKestrelTables() {
    // The cursors go first, while the session and the database manager they were opened through
    // still exist.
    Target.reset();
    Source.reset();
  }
  // One move: the target emptied (untimed), then the source saved and loaded into it.
  double Move() {
    Target->Empty(true);
    const auto Start = std::chrono::steady_clock::now();
    TKVRMemoryStream Stream(Source->CharacterSet());
    Source->SaveToStream(Stream, false);
    // Saving leaves the position at the end of the data, so the stream is rewound for the load to
    // start at the first byte.
    Stream.SetPosition(0);
    Target->LoadFromStream(Stream, 0);
    // The time is read before Stream is destroyed, so freeing its memory is not counted, while
    // creating and growing it is.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  }
  // Each Move empties the target first, so this sees the result of the last move only.
  bool Arrived() { return EveryTypeImages(*Target) == Expected; }

  TKVREngineManager Engine;
  TScratchFolder Folder;
  TDataSession Session;
  TKVRLocalDatabaseManager* M = nullptr;
  std::unique_ptr<TKVRLocalCursor> Source;
  std::unique_ptr<TKVRLocalCursor> Target;
  std::vector<std::string> Expected;
};

struct TSQLiteTables {
  TSQLiteTables() {
    sqlite3_open(":memory:", &Db);
    const char* Columns =
        "(fixed TEXT, text TEXT, guid TEXT, fixedbytes BLOB, bytes BLOB, clob TEXT, blob BLOB, flag INTEGER, small "
        "INTEGER, int INTEGER, big INTEGER, real REAL, money INTEGER, day INTEGER, clock INTEGER, moment INTEGER, "
        "months INTEGER, span INTEGER)";
    sqlite3_exec(Db, (std::string("CREATE TABLE source ") + Columns).c_str(), nullptr, nullptr, nullptr);
    sqlite3_exec(Db, (std::string("CREATE TABLE target ") + Columns).c_str(), nullptr, nullptr, nullptr);
    // One transaction around all the inserts spares a commit for every row.
    sqlite3_exec(Db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* Insert = nullptr;
    sqlite3_prepare_v2(Db, "INSERT INTO source VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)", -1, &Insert, nullptr);
    for (int32_t N = 1; N <= BenchRows; ++N) {
      const std::string Text = "Un-" + std::to_string(N) + std::string(static_cast<size_t>(N % 5), 'x');
      const std::string Clob(static_cast<size_t>(N % 40) * 5, 'a');
      const std::string Blob(static_cast<size_t>((N * 37) % 3000), static_cast<char>(N));
      // The temporary string dies at the end of this statement, before the step, so SQLite must
      // take its own copy. The literals below live on and can be bound as static.
      sqlite3_bind_text(Insert, 1, ("c" + std::to_string(N)).c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(Insert, 2, Text.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(Insert, 3, "{00000000-1234-5678-9ABC-000000000000}", -1, SQLITE_STATIC);
      sqlite3_bind_blob(Insert, 4, "abcd", 4, SQLITE_STATIC);
      sqlite3_bind_blob(Insert, 5, Blob.data(), N % 20, SQLITE_TRANSIENT);
      sqlite3_bind_text(Insert, 6, Clob.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_blob(Insert, 7, Blob.data(), static_cast<int>(Blob.size()), SQLITE_TRANSIENT);
      // This also binds an integer to column 12, the REAL one. The next line replaces it with a
      // fraction, for example -2 for N = 7, so the two must stay in this order.
      for (int Column = 8; Column <= 18; ++Column) sqlite3_bind_int64(Insert, Column, static_cast<int64_t>(N) * Column);
      sqlite3_bind_double(Insert, 12, N / 7.0 - 3);
      sqlite3_step(Insert);
      // A stepped statement must be reset before it can be bound and run again for the next row.
      sqlite3_reset(Insert);
    }
    // sqlite3_close refuses to close a connection that still has an open statement, so the
    // destructor relies on this.
    sqlite3_finalize(Insert);
    sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr);
  }
  ~TSQLiteTables() { sqlite3_close(Db); }
  double Move() {
    sqlite3_exec(Db, "DELETE FROM target", nullptr, nullptr, nullptr);
    const auto Start = std::chrono::steady_clock::now();
    // SELECT * matches columns by position, which works because both tables were created from the
    // same column list. The commit is part of the measured time.
    sqlite3_exec(Db, "BEGIN; INSERT INTO target SELECT * FROM source; COMMIT", nullptr, nullptr, nullptr);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  }
  sqlite3* Db = nullptr;
};

void BM_CursorStreamMove(benchmark::State& State) {
  TKestrelTables Tables(static_cast<int32_t>(State.range(0)));
  for (auto _ : State) State.SetIterationTime(Tables.Move());
  // Checked once after the loop, so the comparison costs no measured time.
  if (!Tables.Arrived()) State.SkipWithError("the moved rows differ");
}
BENCHMARK(BM_CursorStreamMove)->Arg(csAnsi)->Arg(csUnicode)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SQLiteInsertSelect(benchmark::State& State) {
  TSQLiteTables Tables;
  for (auto _ : State) State.SetIterationTime(Tables.Move());
}
BENCHMARK(BM_SQLiteInsertSelect)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CursorStreamRatio(benchmark::State& State) {
  TKestrelTables Kestrel(csUnicode);
  TSQLiteTables SQLite;
  double Ours = 0, Theirs = 0;
  for (auto _ : State) {
    // The two moves alternate within an iteration, so a slow spell of the machine tends to touch
    // both sides.
    const double Time = Kestrel.Move();
    Ours += Time;
    Theirs += SQLite.Move();
    State.SetIterationTime(Time);
  }
  if (!Kestrel.Arrived()) State.SkipWithError("the moved rows differ");
  // The ratio is taken from the summed times, not averaged per iteration: 0.3 s against 0.2 s
  // gives 1.5. Only Kestrel's time is reported as the benchmark's own.
  State.counters["Ratio"] = Theirs > 0 ? Ours / Theirs : 0;
}
BENCHMARK(BM_CursorStreamRatio)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace kvr
