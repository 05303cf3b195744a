// Backing up and restoring a whole database of three tables of 10,000 rows, two with text large
// objects, at compression 0 and 6 (each round restores over changed rows; outside the timing it
// checks that every value is as at the backup), against SQLite's online backup of the same rows into
// a file and back.
// BM_BackupRestoreRatio reports Kestrel's time over SQLite's in its "Ratio" counter.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <string>

#include "tests/base/kvr_test_process.h"
#include "tests/local/backup_fixtures.h"
#include "tests/local/store_fixtures.h"

namespace kvr {
namespace {

// Both engines are loaded with the same rows, and each round trip backs them up, alters some and
// restores them. TKestrelDatabase keeps a text snapshot of its tables from just after loading, and
// Intact compares the restored tables with it. Its database is opened on demand and closed again
// by CloseAll, so that a backup starts from an open database and a restore from a closed one.
// TSQLiteDatabase does the same work between memory and a file. Loading happens in the
// constructors, before any timed loop starts.
constexpr int32_t BenchRows = 10000;

// The length runs from 0 to 1,056 characters in steps of 11 and the letter changes with every row.
// Row 9 gets 99 letters j, while row 97 gets an empty text, so the large objects cover empty,
// short and longer values.
std::u16string NoteText(int32_t I) {
  return std::u16string(static_cast<size_t>(I % 97) * 11, static_cast<char16_t>(u'a' + I % 26));
}

struct TKestrelDatabase {
  TKestrelDatabase() : Session(Engine) {
    Engine.Open();
    Session.Settings().SetConfigPath(Utf8ToUtf16(Folder.Path() + "/"));
    Session.Open(u"host:1", u"S", u"");
    Session.Login(u"Administrator", KVRDefaultAdminPassword);
    AddDatabase(Session, u"D", u"d", false, true);
    // RoundTrip passes this store's name to Backup and Restore, so the three places must agree.
    AddStore(Session, u"Bk", u"bk", stLocal, true);
    M = Session.GetDatabaseManager(FindDatabase(Session, u"D"));
    M->Open(ltShared);
    CreateKeyedTable(*M, u"Parts", {{u"Code", dtInteger}, {u"Name", dtCharacter, 20}, {u"Qty", dtInteger}});
    CreateKeyedTable(*M, u"Notes", {{u"Code", dtInteger}, {u"Note", dtLargeObject, 0, subCLOB}});
    CreateKeyedTable(*M, u"Memos", {{u"Code", dtInteger}, {u"Note", dtLargeObject, 0, subCLOB}});
    TKVRTableManager& Parts = Open(u"Parts");
    TKVRTableManager& Notes = Open(u"Notes");
    TKVRTableManager& Memos = Open(u"Memos");
    // One batch per table spans all 10,000 inserts. The batches have to end before Contents reads
    // the tables and closes them.
    for (TKVRTableManager* Each : {&Parts, &Notes, &Memos}) Each->BeginBatchUpdate();
    TRowInserter InParts(Parts), InNotes(Notes), InMemos(Memos);
    for (int32_t I = 1; I <= BenchRows; ++I) {
      const std::u16string Code = IntegerToStr(I);
      // Row 5 becomes 5, p5 and 15; RoundTrip later overwrites that 15.
      InParts.Insert({Code, u"p" + Code, IntegerToStr(I * 3)});
      InNotes.Insert({Code, NoteText(I)});
      InMemos.Insert({Code, u"memo " + Code});
    }
    for (TKVRTableManager* Each : {&Parts, &Notes, &Memos}) Each->EndBatchUpdate();
    // The snapshot is taken once, before any backup. Contents also closes the database, so the
    // first round starts from the same state as later ones.
    Expected = Contents();
  }
  // The body runs while Session and Engine still exist, so tables and database are closed before
  // the members they belong to are destroyed.
  ~TKestrelDatabase() { CloseAll(); }

  // This reopens the database if CloseAll has closed it, so callers need not track its state. The
  // cast is unchecked and relies on a local database handing out TKVRTableManager objects. Callers
  // ask again after each CloseAll instead of keeping the reference.
  TKVRTableManager& Open(std::u16string_view Name) {
    if (!M->Opened()) M->Open(ltShared);
    return *static_cast<TKVRTableManager*>(M->TableManagers().Open(FindTable(*M, Name), ltShared));
  }
  // Tables go first, then the unused managers, then the database. Close is repeated until Opened
  // turns false, so the database ends up closed even if one call does not do it, and nothing
  // happens if it was closed already.
  void CloseAll() {
    M->TableManagers().CloseAll();
    M->TableManagers().CloseAllUnused();
    while (M->Opened()) M->Close(true);
  }
  // The same function makes the snapshot and the later text to compare, so table order and format
  // match by construction. The bar marks where each table ends. Every call leaves the database
  // closed.
  std::string Contents() {
    std::string Result;
    for (const char16_t* Name : {u"Parts", u"Notes", u"Memos"}) Result += TableRows(Open(Name)) + "|";
    CloseAll();
    return Result;
  }
  // Backup, a change in every table, restore.
  bool RoundTrip(int32_t Compression) {
    // The constructor and Intact both leave the database closed, so normally each round has to
    // open it here.
    if (!M->Opened()) M->Open(ltShared);
    // A failed backup returns before any row is altered, so the tables still hold the loaded
    // values.
    if (!M->Backup(u"Full", u"Bk", {}, u"", Compression, true, false, true)) return false;
    // Without these changes the later comparison would pass even if Restore wrote nothing. The
    // value 55555 cannot be mistaken for a loaded quantity, as the largest of those is 30,000.
    ChangeRow(Open(u"Parts"), u"5", 3, u"55555");
    ChangeRow(Open(u"Notes"), u"9", 2, u"changed");
    ChangeRow(Open(u"Memos"), u"10", 0, u"", true);
    // The tables were opened for the changes above, and everything is closed again so that Restore
    // meets a database this object no longer holds open.
    CloseAll();
    return M->Restore(u"Full", u"Bk", {}, false, false, false);
  }
  // Every value as at the backup.
  bool Intact() { return Contents() == Expected; }

  // Session is constructed from Engine, so Engine must be declared before it. Destruction runs the
  // other way round and removes Session first.
  TKVREngineManager Engine;
  TScratchFolder Folder;
  TDataSession Session;
  TKVRLocalDatabaseManager* M = nullptr;
  std::string Expected;
};

struct TSQLiteDatabase {
  TSQLiteDatabase() {
    sqlite3_open(":memory:", &Db);
    sqlite3_exec(Db,
                 "CREATE TABLE parts (code INTEGER PRIMARY KEY, name TEXT, qty INTEGER);"
                 "CREATE TABLE notes (code INTEGER PRIMARY KEY, note TEXT);"
                 "CREATE TABLE memos (code INTEGER PRIMARY KEY, note TEXT);",
                 nullptr, nullptr, nullptr);
    // A single transaction covers all the inserts; otherwise SQLite would commit after each
    // statement.
    sqlite3_exec(Db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* Parts = nullptr;
    sqlite3_stmt* Notes = nullptr;
    sqlite3_stmt* Memos = nullptr;
    sqlite3_prepare_v2(Db, "INSERT INTO parts VALUES (?, ?, ?)", -1, &Parts, nullptr);
    sqlite3_prepare_v2(Db, "INSERT INTO notes VALUES (?, ?)", -1, &Notes, nullptr);
    sqlite3_prepare_v2(Db, "INSERT INTO memos VALUES (?, ?)", -1, &Memos, nullptr);
    for (int32_t I = 1; I <= BenchRows; ++I) {
      const std::string Code = std::to_string(I);
      const std::string Name = "p" + Code;
      const std::u16string Wide = NoteText(I);
      // Copying each UTF-16 unit into one byte loses nothing here, because NoteText yields just
      // the letters a to z.
      const std::string Note(Wide.begin(), Wide.end());
      const std::string Memo = "memo " + Code;
      sqlite3_bind_int(Parts, 1, I);
      // SQLITE_TRANSIENT makes SQLite copy the text, and -1 makes it measure up to the terminating
      // zero.
      sqlite3_bind_text(Parts, 2, Name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(Parts, 3, I * 3);
      sqlite3_bind_int(Notes, 1, I);
      sqlite3_bind_text(Notes, 2, Note.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(Memos, 1, I);
      sqlite3_bind_text(Memos, 2, Memo.c_str(), -1, SQLITE_TRANSIENT);
      for (sqlite3_stmt* Each : {Parts, Notes, Memos}) {
        sqlite3_step(Each);
        // A statement must be reset before new values can be bound to it in the next pass.
        sqlite3_reset(Each);
      }
    }
    // Statements are finalized here because sqlite3_close refuses to close a connection that still
    // has some.
    for (sqlite3_stmt* Each : {Parts, Notes, Memos}) sqlite3_finalize(Each);
    sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr);
  }
  ~TSQLiteDatabase() { sqlite3_close(Db); }
  // The whole database into a file and back.
  bool RoundTrip() {
    // The name is the same in every round, so from the second round on the backup replaces the
    // contents of an existing file.
    const std::string Name = Folder.Path() + "/copy.db";
    sqlite3* File = nullptr;
    sqlite3_open(Name.c_str(), &File);
    sqlite3_backup* Out = sqlite3_backup_init(File, "main", Db, "main");
    // A step of -1 copies all pages in one call, and SQLITE_DONE means the copy is complete. Out
    // is null if the backup could not start, hence the test before the step; finishing a null
    // backup does nothing.
    const bool Saved = Out && sqlite3_backup_step(Out, -1) == SQLITE_DONE;
    sqlite3_backup_finish(Out);
    sqlite3_exec(Db, "UPDATE parts SET qty = 55555 WHERE code = 5", nullptr, nullptr, nullptr);
    // Source and destination are swapped: the file's pages now replace the whole in-memory
    // database, including the altered quantity.
    sqlite3_backup* In = sqlite3_backup_init(Db, "main", File, "main");
    const bool Restored = In && sqlite3_backup_step(In, -1) == SQLITE_DONE;
    sqlite3_backup_finish(In);
    // Both backups are finished by now, which sqlite3_close needs in order to close the file's
    // connection.
    sqlite3_close(File);
    return Saved && Restored;
  }

  TScratchFolder Folder;
  sqlite3* Db = nullptr;
};

void BM_BackupRestore(benchmark::State& State) {
  TKestrelDatabase Kestrel;
  const int32_t Compression = static_cast<int32_t>(State.range(0));
  for (auto _ : State) {
    const bool Done = Kestrel.RoundTrip(Compression);
    State.PauseTiming();
    // After a failed round trip the tables are not read at all. Otherwise Intact reads them and
    // closes the database, ready for the next round.
    if (!Done || !Kestrel.Intact()) State.SkipWithError("restored rows differ from the backed-up ones");
    State.ResumeTiming();
  }
  // Two iterations count as 60,000 rows.
  State.SetItemsProcessed(State.iterations() * 3 * BenchRows);
}
// Each Arg becomes State.range(0), the compression. The fixed count stops the library from
// choosing its own number of rounds.
BENCHMARK(BM_BackupRestore)->Arg(0)->Arg(6)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_BackupRestoreSQLite(benchmark::State& State) {
  TSQLiteDatabase SQLite;
  for (auto _ : State)
    if (!SQLite.RoundTrip()) State.SkipWithError("SQLite backup failed");
  State.SetItemsProcessed(State.iterations() * 3 * BenchRows);
}
BENCHMARK(BM_BackupRestoreSQLite)->Unit(benchmark::kMillisecond);

// Both round trips alternately; Ratio is Kestrel's total time (compression 0) over SQLite's.
void BM_BackupRestoreRatio(benchmark::State& State) {
  TKestrelDatabase Kestrel;
  TSQLiteDatabase SQLite;
  using TClock = std::chrono::steady_clock;
  TClock::duration KestrelTime{}, SQLiteTime{};
  for (auto _ : State) {
    const auto Start = TClock::now();
    const bool Done = Kestrel.RoundTrip(0);
    const auto Middle = TClock::now();
    if (!Done || !Kestrel.Intact()) State.SkipWithError("restored rows differ from the backed-up ones");
    // The clock is read afresh because the comparison of all rows lies between Middle and this
    // point and must count for neither side.
    const auto Again = TClock::now();
    SQLite.RoundTrip();
    SQLiteTime += TClock::now() - Again;
    KestrelTime += Middle - Start;
  }
  // The tick counts are integers, so without the casts 30 over 20 would give 1 instead of 1.5.
  State.counters["Ratio"] = static_cast<double>(KestrelTime.count()) / static_cast<double>(SQLiteTime.count());
}
// The time the library prints for this benchmark includes the comparison of rows; the counter
// leaves it out.
BENCHMARK(BM_BackupRestoreRatio)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace kvr
