/*
 * Runs the local database manager against real files in a scratch folder and against in-memory
 * files, checking use counts, locks, the catalog's update cycle, dropping, renaming and the lists
 * of table, view and routine managers. A session hands out the manager for a database container;
 * the tests then compare what is on disk, the container's lock state and the error code a call
 * raised. A catalog change sits between BeginUpdate and EndUpdate, a failed EndUpdate is followed
 * by CancelUpdate, and another session or process picks the change up at its next BeginRead.
 * Sessions made by the fixture share one configuration folder, so equal relative paths mean the
 * same files and the same locks. The last tests repeat the locking and update rules with a child
 * process that has its own engine, stepping both sides with one-letter messages.
 */
#include "engine/local/database/kvrdbmanager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "db_fixtures.h"
#include "engine/base/kvrmemfilemgr.h"
#include "engine/catalog/kvrschema.h"
#include "engine/catalog/kvrview.h"
#include "engine/storage/kvrjournal.h"
#include "tests/base/kvr_test_process.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;

// The session is declared last and so destroyed first, while the engine it was built on and the
// folder that holds its files still exist.
class DatabaseManagerTest : public ::testing::Test {
 protected:
  TKVREngineManager Engine;
  TScratchFolder Folder;
  std::unique_ptr<TTestSession> Session;

  void SetUp() override {
    Engine.Open();
    Session = NewSession(u"S");
  }

  // Sessions made here get the same configuration folder, so two of them that name the path "d"
  // meet in one set of files and contend for one lock. The engine must be open before the first
  // call. Folder.Path() has no closing slash, hence the one added for the configuration path.
  std::unique_ptr<TTestSession> NewSession(std::u16string_view Name) {
    auto Result = std::make_unique<TTestSession>(Engine);
    Result->Settings().SetConfigPath(Utf8ToUtf16(Folder.Path() + "/"));
    Result->Open(u"host:1", Name, u"");
    return Result;
  }

  // The manager of a database at Path (relative to the configuration folder unless absolute).
  TKVRLocalDatabaseManager& Manager(std::u16string_view Name, std::u16string_view Path, bool InMemory = false) {
    // The session owns the manager. The reference holds until the session is closed, which frees
    // its managers.
    return *Session->GetDatabaseManager(AddDatabase(*Session, Name, Path, InMemory));
  }
  bool OnDisk(const std::string& Name) const { return fs::exists(fs::path(Folder.Path()) / Name); }
  std::string DiskPath(const std::string& Name) const { return (fs::path(Folder.Path()) / Name).string(); }

  // The warning events of the session's log, as "<function> <code> <text>".
  std::vector<std::string> Warnings() {
    // The log is read from its start on each call, so the result adds up over a test: a count of 2
    // after a second open means that the second open added nothing.
    std::vector<std::string> Result;
    for (const auto& Event : ReadEvents(*Session))
      if (Event->Category() == lcWarning)
        Result.push_back(std::to_string(Event->FunctionCode()) + " " + std::to_string(Event->ErrorCode()) + " " +
                         Utf8(Event->Description()));
    return Result;
  }
};

TEST_F(DatabaseManagerTest, OpeningMakesTheMissingFolderAndCatalogWithOneWarningEach) {
  TKVRLocalDatabaseManager& M = Manager(u"Farm", u"farm/data");
  M.Open(ltShared);
  EXPECT_TRUE(M.Opened());
  EXPECT_EQ(M.UseCount(), 1);
  // The lock file is made along with the catalog but has no warning of its own, and the two
  // missing levels, farm and farm/data, share a single one. That leaves two warnings for the four
  // things created.
  for (const char* Name : {"farm/data/KVRDatabase.KVRCat", "farm/data/KVRDatabase.KVRLck"}) EXPECT_TRUE(OnDisk(Name)) << Name;
  EXPECT_EQ(Warnings(), (std::vector<std::string>{
                            "33 0 The database path " + Folder.Path() + "/farm/data was not present on disk and was "
                                                                         "automatically created",
                            "33 0 The database catalog file " + Folder.Path() +
                                "/farm/data/KVRDatabase.KVRCat was not present on disk and was automatically created"}));
  // A second open of the same files warns no more.
  M.Close(false);
  M.Open(ltShared);
  EXPECT_EQ(Warnings().size(), 2u);
  EXPECT_EQ(Utf8(M.CatalogManager().FullBackupCopyFileName()), Folder.Path() + "/farm/data/KVRDatabase.KVRCat.Old");
}

TEST_F(DatabaseManagerTest, InMemorySystemAndTemporaryDatabasesWriteNoWarnings) {
  struct TCase {
    const char* Name;
    bool InMemory;
    bool System;
    bool Temporary;
  };
  const TCase Cases[] = {{"in memory", true, false, false}, {"system", false, true, false}, {"temporary", false, false, true}};
  int N = 0;
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // A new number for each case gives D1 with quiet1, D2 with quiet2 and so on, so no case can
    // find files left by the one before, which would hide a warning.
    ++N;
    TKVRDatabaseContainer* Database =
        AddDatabase(*Session, u"D" + IntegerToStr(N), u"quiet" + IntegerToStr(N), Case.InMemory);
    // The flags go on the container before its manager is asked for and opened, because the
    // missing files are created, and the warnings decided, during the open.
    if (Case.System) Database->SetSystemObject(true);
    if (Case.Temporary) Database->SetTemporary(true);
    TKVRLocalDatabaseManager& M = *Session->GetDatabaseManager(Database);
    M.Open(ltShared);
    EXPECT_TRUE(M.Opened());
    EXPECT_TRUE(Warnings().empty());
    M.Close(false);
  }
}

TEST_F(DatabaseManagerTest, AFolderThatCannotBeMadeRaises401AndLeavesTheManagerClosed) {
  // A plain file stands where the parent folder would have to be, so creating plain/sub fails
  // whatever rights the user running the tests has.
  std::ofstream(DiskPath("plain")) << "x";
  TKVRLocalDatabaseManager& M = Manager(u"D", u"plain/sub");
  EXPECT_EQ(Raised([&] { M.Open(ltShared); }).first,
            u"Kestrel Error #401 The path specified for the database D does not exist (" + Utf8ToUtf16(Folder.Path()) +
                u"/plain/sub)");
  // A failed open must leave nothing half open: neither the lock file nor the catalog file may
  // stay in use, or a later open or drop would meet the manager's own leftovers.
  EXPECT_FALSE(M.Opened());
  EXPECT_FALSE(M.LockManager().Opened());
  EXPECT_FALSE(M.CatalogManager().Opened());
}

TEST_F(DatabaseManagerTest, UsesAreCountedAndAForcedCloseEndsThemAll) {
  TKVRLocalDatabaseManager& M = Manager(u"D", u"d");
  M.Open(ltShared);
  M.Open(ltShared);
  EXPECT_EQ(M.UseCount(), 2);
  // The count goes from 2 to 1 here, so the database stays open and keeps its shared lock. The
  // close after it brings the count to 0 and releases the lock, the catalog and the lock file.
  M.Close(false);
  EXPECT_TRUE(M.Opened());
  EXPECT_TRUE(M.Database().LockState().Contains(lsSharedLocked));
  M.Close(false);
  EXPECT_FALSE(M.Opened());
  EXPECT_FALSE(M.Database().LockState().Contains(lsSharedLocked));
  EXPECT_FALSE(M.CatalogManager().Opened());
  EXPECT_FALSE(M.LockManager().Opened());

  M.Open(ltShared);
  M.Open(ltShared);
  // With true, one call ends both uses, where false would have left the count at 1.
  M.Close(true);
  EXPECT_FALSE(M.Opened());
  EXPECT_EQ(M.UseCount(), 0);
  // A closed manager opens again, and closing a closed one changes nothing.
  M.Close(false);
  // An exclusive open is the stricter proof that nothing was left behind: a remaining shared use
  // of this same session would make it fail with 300.
  M.Open(ltExclusive);
  EXPECT_TRUE(M.Database().LockState().Contains(lsExclusiveLocked));
  M.Close(false);
  EXPECT_FALSE(M.Database().LockState().Contains(lsExclusiveLocked));
}

TEST_F(DatabaseManagerTest, TheSessionsOwnConflictingRequestsFailWithTheLockError) {
  TKVRLocalDatabaseManager& M = Manager(u"D", u"d");
  M.Open(ltShared);
  // A shared use is not upgraded in place. Even when the session itself is the only holder, it has
  // to close before it can open exclusively, and the reverse holds for the shared request further
  // down.
  EXPECT_EQ(Raised([&] { M.Open(ltExclusive); }).second, 300);
  // The failed open left the first one as it was.
  EXPECT_TRUE(M.Opened());
  EXPECT_EQ(M.UseCount(), 1);
  M.Close(false);
  M.Open(ltExclusive);
  EXPECT_EQ(Raised([&] { M.Open(ltShared); }).second, 300);
  EXPECT_EQ(M.UseCount(), 1);
  M.Close(false);
}

TEST_F(DatabaseManagerTest, AnotherSessionIsKeptOutWhileTheDatabaseIsHeld) {
  TKVRLocalDatabaseManager& M = Manager(u"D", u"d");
  auto Other = NewSession(u"Other");
  TKVRLocalDatabaseManager& O = *Other->GetDatabaseManager(AddDatabase(*Other, u"D", u"d"));
  M.Open(ltShared);
  O.Open(ltShared);
  // The comma runs the close first. Without it the 300 would come from M's own shared use and say
  // nothing about the other session. M is closed after this line, so once O closes too, the
  // exclusive open below can succeed.
  EXPECT_EQ(Raised([&] { M.Close(false), M.Open(ltExclusive); }).second, 300);
  O.Close(false);
  M.Open(ltExclusive);
  EXPECT_EQ(Raised([&] { O.Open(ltShared); }).second, 300);
  // The refused open must also let go of the lock file, otherwise O would stay half open after the
  // error.
  EXPECT_FALSE(O.LockManager().Opened());
  M.Close(false);
  O.Open(ltShared);
  O.Close(false);
}

TEST_F(DatabaseManagerTest, TheTraceOfAnOpenEmptyDatabase) {
  TKVRLocalDatabaseManager& M = Manager(u"D", u"d");
  M.Open(ltShared);
  EXPECT_EQ(M.GetTraceData(), u"Database Objects\r\n\r\nTemporary Views/Tables");
}

TEST_F(DatabaseManagerTest, TheTraceListsTemporaryViewsThenTemporaryTables) {
  TKVRLocalDatabaseManager& M = Manager(u"D", u"d");
  M.Open(ltShared);
  auto& Schema = dynamic_cast<TKVRSchema&>(*M.Catalog().DefaultSchema());
  for (const char16_t* SQL : {u"SELECT * FROM A", u"SELECT 1"}) {
    std::unique_ptr<TKVRConfigObject> Made(Schema.TemporaryViews().GetNewObject(nullptr));
    auto* View = static_cast<TKVRView*>(Made.get());
    // "SELECT " takes up positions 0 to 6, so position 7 is the first character after it: '*' in
    // the first statement gives VA, '1' in the second gives V1. The expected trace shows a view by
    // its expression and a table by its name, so VA and V1 do not appear in it.
    View->SetName(SQL[7] == '*' ? u"VA" : u"V1");
    View->Definition().SetExpression(SQL);
    // The list takes over the object, so the unique_ptr has to let go of it here.
    Schema.TemporaryViews().Add(Made.release());
  }
  std::unique_ptr<TKVRConfigObject> Made(Schema.TemporaryTables().GetNewObject(nullptr));
  Made->SetName(u"Scratch");
  Schema.TemporaryTables().Add(Made.release());
  EXPECT_EQ(M.GetTraceData(),
            u"Database Objects\r\n\r\nTemporary Views/Tables\r\n\r\nView: SELECT * FROM A\r\n\r\nView: SELECT 1"
            u"\r\n\r\nTable: Scratch");
  // Bare entries without files: they leave before the database closes.
  for (TKVRConfigObjects* List : {static_cast<TKVRConfigObjects*>(&Schema.TemporaryViews()),
                                  static_cast<TKVRConfigObjects*>(&Schema.TemporaryTables())})
    while (List->Count() > 0) {
      // The entry is taken before Delete unlinks it, and Freed then destroys it at the end of the
      // pass. Working on index 0 until the count is 0 avoids skipping entries as the list shrinks.
      std::unique_ptr<TKVRConfigObject> Freed(List->Objects(0));
      List->Delete(0);
    }
}

TEST_F(DatabaseManagerTest, TheCatalogVersionNeverRaises) {
  TKVRLocalDatabaseManager& Missing = Manager(u"Missing", u"missing");
  // Asking for the version of a database that does not exist gives a default Currency and has no
  // side effect: unlike Open, it makes no folder.
  EXPECT_EQ(Missing.CatalogVersion(), Currency());
  EXPECT_FALSE(OnDisk("missing"));

  TKVRLocalDatabaseManager& Good = Manager(u"Good", u"good");
  Good.Open(ltShared);
  EXPECT_EQ(Good.CatalogVersion(), Engine.CatalogVersion());
  EXPECT_EQ(Good.CatalogCharacterSet(), Session->CharacterSet());
  Good.Close(false);
  // The version can be read from a closed database as well. The file is opened just for the
  // answer, so the catalog and the lock file must both be closed again afterwards.
  EXPECT_EQ(Good.CatalogVersion(), Engine.CatalogVersion());
  EXPECT_FALSE(Good.CatalogManager().Opened());
  EXPECT_FALSE(Good.LockManager().Opened());

  fs::create_directories(DiskPath("bad"));
  // Eighty equal bytes make a file that exists but is no catalog. It is answered like a missing
  // one, with a default Currency and character set 0, and the files are closed again on this path
  // too.
  std::ofstream(DiskPath("bad/KVRDatabase.KVRCat"), std::ios::binary) << std::string(80, '\x7f');
  TKVRLocalDatabaseManager& Bad = Manager(u"Bad", u"bad");
  EXPECT_EQ(Bad.CatalogVersion(), Currency());
  EXPECT_EQ(Bad.CatalogCharacterSet(), 0);
  EXPECT_FALSE(Bad.CatalogManager().Opened());
  EXPECT_FALSE(Bad.LockManager().Opened());
}

TEST_F(DatabaseManagerTest, DropKeepsOrRemovesTheFiles) {
  TKVRLocalDatabaseManager& M = Manager(u"D", u"d");
  M.Open(ltShared);
  // A change leaves the catalog's backup copy beside it.
  M.CatalogManager().BeginUpdate();
  // Taking an ID is what makes this a change. An update without one writes nothing, and there
  // would be no .Old file for the checks below.
  M.Catalog().GetNextID();
  M.CatalogManager().EndUpdate();
  M.Close(false);
  for (const char* Name : {"d/KVRDatabase.KVRCat", "d/KVRDatabase.KVRLck", "d/KVRDatabase.KVRCat.Old"})
    ASSERT_TRUE(OnDisk(Name)) << Name;

  // The argument says whether the files are kept: true leaves all three on disk, false deletes
  // them together with the folder. The second call shows that the manager can still be dropped
  // after a drop that kept the files.
  M.Drop(true);
  for (const char* Name : {"d/KVRDatabase.KVRCat", "d/KVRDatabase.KVRLck", "d/KVRDatabase.KVRCat.Old"})
    EXPECT_TRUE(OnDisk(Name)) << Name;
  M.Drop(false);
  EXPECT_FALSE(OnDisk("d"));
  // A missing folder: nothing to do, nothing made.
  M.Drop(false);
  EXPECT_FALSE(OnDisk("d"));
}

TEST_F(DatabaseManagerTest, DropRefusesADatabaseAnotherSessionHolds) {
  TKVRLocalDatabaseManager& M = Manager(u"D", u"d");
  auto Other = NewSession(u"Other");
  TKVRLocalDatabaseManager& O = *Other->GetDatabaseManager(AddDatabase(*Other, u"D", u"d"));
  O.Open(ltShared);
  // Dropping needs the database alone, so the shared use of the other session stops it with 300.
  // The refusal comes before anything is deleted, as the catalog file checked next is still there.
  EXPECT_EQ(Raised([&] { M.Drop(false); }).second, 300);
  EXPECT_TRUE(OnDisk("d/KVRDatabase.KVRCat"));
  EXPECT_FALSE(M.LockManager().Opened());
  EXPECT_FALSE(M.CatalogManager().Opened());
  O.Close(false);
  M.Drop(false);
  EXPECT_FALSE(OnDisk("d"));
}

TEST_F(DatabaseManagerTest, RenameKeepsTheFolderAndFiles) {
  TKVRLocalDatabaseManager& M = Manager(u"D", u"d");
  M.Open(ltShared);
  M.Close(false);
  // The name changes in the container while the path "d" stays as it was, so no file moves. The
  // exclusive lock taken for the rename must be gone when the call returns.
  M.Rename(u"E");
  EXPECT_EQ(M.Database().Name(), u"E");
  EXPECT_TRUE(OnDisk("d/KVRDatabase.KVRCat"));
  EXPECT_FALSE(M.LockManager().Opened());
  EXPECT_FALSE(M.Database().LockState().Contains(lsExclusiveLocked));
  // Without a folder there is nothing to rename.
  TKVRLocalDatabaseManager& Missing = Manager(u"F", u"f");
  // This case is silent: no error is raised, and the old name F stays because the folder f was
  // never made.
  Missing.Rename(u"G");
  EXPECT_EQ(Missing.Database().Name(), u"F");
}

TEST_F(DatabaseManagerTest, FoldersAndFileManagersBySchema) {
  // A relative path is joined to the configuration folder with its backslash turned round, so
  // rel\sub becomes <folder>/rel/sub. An absolute path is taken as it is, without the
  // configuration folder.
  TKVRLocalDatabaseManager& Relative = Manager(u"R", u"rel\\sub");
  EXPECT_EQ(Utf8(Relative.GetDatabaseFolder()), Folder.Path() + "/rel/sub");
  TKVRLocalDatabaseManager& Absolute = Manager(u"A", u"/somewhere/else");
  EXPECT_EQ(Absolute.GetDatabaseFolder(), u"/somewhere/else");
  // A kept folder and the journal made for it follow a change of the path they came from.
  TKVRRollbackJournal* Journal = Relative.RollbackJournal();
  ASSERT_NE(Journal, nullptr);
  EXPECT_EQ(Utf8(Journal->Folder()), Folder.Path() + "/rel/sub/");
  EXPECT_EQ(Relative.RollbackJournal(), Journal);
  // The folder and the journal are kept between calls, as the repeated call above returns the same
  // pointer. Changing the path has to discard both, or the journal would go on writing under
  // rel/sub. The journal's folder ends in a slash, the database folder does not.
  Relative.Database().SetPath(u"rel\\other");
  EXPECT_EQ(Utf8(Relative.GetDatabaseFolder()), Folder.Path() + "/rel/other");
  ASSERT_NE(Relative.RollbackJournal(), nullptr);
  EXPECT_EQ(Utf8(Relative.RollbackJournal()->Folder()), Folder.Path() + "/rel/other/");

  TKVRFileManager* Own = &Relative.FileManager();
  TKVRFileManager* Info = &Engine.GetFileManagerForDatabase(false, u"Configuration");
  // The name is compared without regard to case or trailing blanks, so "DEFAULT  " still means the
  // default schema, and so does an empty name. A longer word such as "Defaults" does not match,
  // and an unknown schema gives null. Information is served by the engine's file manager for the
  // Configuration database rather than by the manager's own.
  const std::pair<std::u16string, TKVRFileManager*> Cases[] = {
      {u"", Own}, {u"Default", Own}, {u"default", Own}, {u"DEFAULT  ", Own}, {u"Information", Info},
      {u"information", Info}, {u"Other", nullptr}, {u"Defaults", nullptr}};
  for (const auto& [Name, Expected] : Cases) EXPECT_EQ(Relative.GetFileManagerForSchema(Name), Expected) << Utf8(Name);
}

TEST_F(DatabaseManagerTest, ChecksNameTheOperation) {
  TKVRLocalDatabaseManager& M = Manager(u"D", u"d");
  EXPECT_EQ(Raised([&] { M.CheckOpen(u"CREATE TABLE T"); }),
            std::make_pair(std::u16string(u"Kestrel Error #402 The database D must be open in order to perform this "
                                          u"operation (CREATE TABLE T)"),
                           402));
  M.Open(ltShared);
  // A code of 0 from Raised means that the call went through without an exception.
  EXPECT_EQ(Raised([&] { M.CheckOpen(u"x"); }).second, 0);
  EXPECT_EQ(Raised([&] { M.CheckNotReadOnly(u"x"); }).second, 0);
  // The flag is looked up at the time of the check, so setting it on a database that is already
  // open takes effect at once.
  M.Database().SetReadOnly(true);
  EXPECT_EQ(Raised([&] { M.CheckNotReadOnly(u"DROP TABLE T"); }).first,
            u"Kestrel Error #403 The database D is read-only and this operation cannot be performed (DROP TABLE T)");
  EXPECT_EQ(Raised([&] { M.BackupError(u"B"); }).first, u"Kestrel Error #1300 Error backing up the database D (B)");
  EXPECT_EQ(Raised([&] { M.RestoreError(u"R"); }).first, u"Kestrel Error #1301 Error restoring the database D (R)");
}

TEST_F(DatabaseManagerTest, AnUpdateThatChangesNothingLeavesTheCatalogFileAlone) {
  TKVRLocalDatabaseManager& M = Manager(u"D", u"d");
  M.Open(ltShared);
  const std::string Before = FileBytes(DiskPath("d/KVRDatabase.KVRCat"));
  M.CatalogManager().BeginUpdate();
  M.CatalogManager().EndUpdate();
  EXPECT_EQ(FileBytes(DiskPath("d/KVRDatabase.KVRCat")), Before);
  // Equal bytes would also result from rewriting the same content. The missing .Old copy rules
  // that out, since a real write leaves one.
  EXPECT_FALSE(OnDisk("d/KVRDatabase.KVRCat.Old"));
}

// A schema list whose save fails on demand, so that writing the catalog fails half-way.
class TFailingSchemas : public TTestSchemas {
 public:
  using TTestSchemas::TTestSchemas;
  // One flag serves all lists of this class in the process, so a test that sets it must clear it
  // again before the next save. A child process has its own copy, and setting it there does not
  // touch the parent.
  static inline bool Fail = false;
  void Save(TKVRMemoryStream& Stream, bool CRCOnly) override {
    // The throw does not depend on CRCOnly, so a pass that asks for the checksum alone fails in
    // the same way as one that writes the content.
    if (Fail) throw EKVRException(100, u"the disk is full");
    TTestSchemas::Save(Stream, CRCOnly);
  }
};

TEST_F(DatabaseManagerTest, AFailedWriteLeavesThePreviousCatalogFile) {
  // The factory is set before the manager is asked for, because the catalog that belongs to the
  // manager is what it receives as Owner.
  Session->SetCatalogSchemas(
      [](TKVRCatalog& Owner) { return std::make_unique<TFailingSchemas>(Owner.Config(), &Owner); });
  TKVRLocalDatabaseManager& M = Manager(u"D", u"d");
  M.Open(ltShared);
  const std::string Before = FileBytes(DiskPath("d/KVRDatabase.KVRCat"));
  const int32_t LastID = M.Catalog().LastID();
  M.CatalogManager().BeginUpdate();
  // This raises LastID by one in memory, which gives EndUpdate something to write and CancelUpdate
  // something to take back.
  M.Catalog().GetNextID();
  TFailingSchemas::Fail = true;
  EXPECT_EQ(Raised([&] { M.CatalogManager().EndUpdate(); }).second, 100);
  TFailingSchemas::Fail = false;
  EXPECT_EQ(FileBytes(DiskPath("d/KVRDatabase.KVRCat")), Before);
  // A failed EndUpdate is followed by CancelUpdate. After it the ID taken above is gone from
  // memory too, so the catalog agrees again with the file that was left alone.
  M.CatalogManager().CancelUpdate();
  EXPECT_EQ(M.Catalog().LastID(), LastID);
}

TEST_F(DatabaseManagerTest, IsolatedInMemoryDatabasesOfTwoSessionsUseTheirOwnFiles) {
  auto Other = NewSession(u"Other");
  TKVRDatabaseContainer* Mine = AddDatabase(*Session, u"Mem", u"", true);
  TKVRDatabaseContainer* Theirs = AddDatabase(*Other, u"Mem", u"", true);
  // Isolation is set on both containers before their managers are made. It puts the session's own
  // prefix in front of the file names; without it the two names would be equal and the second
  // exclusive open would be refused.
  Mine->SetSessionIsolation(true);
  Theirs->SetSessionIsolation(true);
  TKVRLocalDatabaseManager& A = *Session->GetDatabaseManager(Mine);
  TKVRLocalDatabaseManager& B = *Other->GetDatabaseManager(Theirs);
  A.Open(ltExclusive);
  B.Open(ltExclusive);
  EXPECT_NE(A.CatalogManager().FullFileName(), B.CatalogManager().FullFileName());
  EXPECT_NE(A.LockManager().FullFileName(), B.LockManager().FullFileName());
  EXPECT_EQ(A.CatalogManager().FullFileName(), Session->SessionPathPrefix() + u"Mem/KVRDatabase.KVRCat");
  // Both catalogs are found through A's file manager, so the two sessions keep their files in one
  // memory store, and the prefix in the name is all that separates them.
  TKVRFileManager& Memory = A.FileManager();
  EXPECT_TRUE(Memory.VirtualOnly());
  EXPECT_TRUE(Memory.FileExists(A.CatalogManager().FullFileName(), {}));
  EXPECT_TRUE(Memory.FileExists(B.CatalogManager().FullFileName(), {}));
  // The isolated lock file goes with the last close.
  const std::u16string Lock = A.LockManager().FullFileName();
  A.Close(false);
  EXPECT_FALSE(Memory.FileExists(Lock, {}));
  B.Close(false);
}

TEST_F(DatabaseManagerTest, SharedInMemoryDatabasesUseOneFileByName) {
  auto Other = NewSession(u"Other");
  TKVRLocalDatabaseManager& A = *Session->GetDatabaseManager(AddDatabase(*Session, u"Mem", u"", true));
  TKVRLocalDatabaseManager& B = *Other->GetDatabaseManager(AddDatabase(*Other, u"Mem", u"", true));
  // Without isolation the file name starts with the database's name and carries nothing of the
  // session, so a second session that uses the name Mem arrives at the same file. Both open it
  // shared for that reason.
  EXPECT_EQ(A.CatalogManager().FullFileName(), u"Mem/KVRDatabase.KVRCat");
  A.Open(ltShared);
  B.Open(ltShared);
  EXPECT_EQ(A.CatalogManager().FullFileName(), B.CatalogManager().FullFileName());
  A.Close(false);
  B.Close(false);
}

TEST_F(DatabaseManagerTest, ClosingWithAnActiveTransactionRollsItBack) {
  TKVRLocalDatabaseManager& M = Manager(u"D", u"d");
  M.Open(ltShared);
  M.StartTransaction({}, 0);
  ASSERT_TRUE(M.InTransaction());
  // This is the last use, so the close itself has to end the transaction. Its lock on the database
  // must not outlive it.
  M.Close(false);
  EXPECT_FALSE(M.InTransaction());
  EXPECT_FALSE(M.Database().LockState().Contains(lsTransactionLocked));
  EXPECT_FALSE(M.Opened());
}

TEST_F(DatabaseManagerTest, SavingStampsTheEnginesCatalogVersion) {
  TKVRLocalDatabaseManager& M = Manager(u"D", u"d");
  M.Open(ltShared);
  M.CatalogManager().BeginUpdate();
  // The version set during an update does not survive it: EndUpdate puts the engine's own in its
  // place.
  M.Catalog().SetVersion(Currency::FromRaw(10000));
  M.CatalogManager().EndUpdate();
  EXPECT_EQ(M.Catalog().Version(), Engine.CatalogVersion());
}

TEST_F(DatabaseManagerTest, TheSessionKeepsOneManagerPerDatabase) {
  TKVRDatabaseContainer* Database = AddDatabase(*Session, u"D", u"d");
  TKVRLocalDatabaseManager* First = Session->GetDatabaseManager(Database);
  EXPECT_EQ(Session->GetDatabaseManager(Database), First);
  // The container points back to its manager in two ways, by handle and through the catalog, and
  // both must name the manager the session keeps for it.
  EXPECT_EQ(Database->ManagerHandle(), First->Handle());
  EXPECT_EQ(Database->Catalog(), &First->Catalog());
  EXPECT_TRUE(First->CreateSchemaInformation());
  EXPECT_FALSE(Session->GetDatabaseManager(Session->Config()->CacheDatabase())->CreateSchemaInformation());
  First->Open(ltShared);
  // Closing the session closes and frees its managers.
  Session->Close();
  int32_t Handle = 0;
  TKVRHandleObject* Left = nullptr;
  // A search from handle 0 that finds nothing means the list is empty. First was freed with it and
  // must not be used from here on.
  EXPECT_FALSE(Session->DatabaseManagers().NextObject(Handle, Left));
}

TEST_F(DatabaseManagerTest, OpenDatabaseNeedsALoginAndAVisibleDatabase) {
  AddDatabase(*Session, u"D", u"d", false, true);
  EXPECT_EQ(Raised([&] { Session->OpenDatabase(u"D", ltShared); }).first,
            u"Kestrel Error #500 A user must be logged in in order to perform this operation (OPEN DATABASE D)");
  Session->Login(u"Administrator", KVRDefaultAdminPassword);
  EXPECT_EQ(Raised([&] { Session->OpenDatabase(u"Nowhere", ltShared); }).second, 401);
  // The name is looked up without regard to case: "d" opens the database D.
  TKVRDatabaseManager* Opened = Session->OpenDatabase(u"d", ltShared);
  EXPECT_EQ(Opened, Session->GetDatabaseManager(FindDatabase(*Session, u"D")));
  EXPECT_TRUE(Opened->Opened());
  TKVRDatabaseManager* Again = Session->OpenDatabase(u"D", ltShared);
  // CloseDatabase sets the caller's pointer to null and ends one use. The use held through Opened
  // remains, so the database is still open.
  Session->CloseDatabase(Again);
  EXPECT_EQ(Again, nullptr);
  EXPECT_TRUE(Opened->Opened());
  Session->CloseDatabase(Opened);
  // The manager is asked for again because Opened itself is null after the call above.
  EXPECT_FALSE(Session->GetDatabaseManager(FindDatabase(*Session, u"D"))->Opened());
  // Each failure left one error event under "Open Database".
  int32_t Errors = 0;
  for (const auto& Event : ReadEvents(*Session))
    if (Event->Category() == lcError) {
      ++Errors;
      EXPECT_EQ(Event->FunctionCode(), 33);
    }
  // The two are the open without a login (500) and the unknown name (401). The successful opens
  // leave no error event.
  EXPECT_EQ(Errors, 2);
}

// ---- Manager lists ----

TEST_F(DatabaseManagerTest, DropDeletesEveryTablesFilesThroughItsManager) {
  TKVRLocalDatabaseManager& M = Manager(u"D", u"d");
  M.Open(ltShared);
  for (const char16_t* Name : {u"T1", u"T2"}) {
    TKVRBaseTable* Table = CreateTable(M, Name);
    // Opening and closing each table once makes sure that its row and index files are on disk
    // before the drop is tried.
    M.TableManagers().Open(Table, ltShared)->Close(false, true, true);
  }
  M.Close(false);
  for (const char* Name : {"d/T1.KVRTbl", "d/T1.KVRIdx", "d/T2.KVRTbl", "d/T2.KVRIdx"}) ASSERT_TRUE(OnDisk(Name)) << Name;

  M.Drop(false);
  EXPECT_FALSE(OnDisk("d"));
  EXPECT_EQ(FindTable(M, u"T1"), nullptr);
  EXPECT_EQ(FindTable(M, u"T2"), nullptr);
  // The managers have to go together with the tables they serve; one left in the list would refer
  // to a table that has been freed.
  EXPECT_EQ(ManagerCount(M.TableManagers()), 0);
}

TEST_F(DatabaseManagerTest, DropWithAFileThatCannotGoStillDropsTheCatalogAndRaises) {
  TKVRLocalDatabaseManager& M = Manager(u"D", u"d");
  M.Open(ltShared);
  M.TableManagers().Open(CreateTable(M, u"T"), ltShared)->Close(false, true, true);
  M.Close(false);
  // A folder under the row file's name cannot be deleted as a file.
  fs::remove(DiskPath("d/T.KVRTbl"));
  // The inner x keeps the folder from being empty, so it cannot be removed as an empty folder
  // either.
  fs::create_directories(DiskPath("d/T.KVRTbl/x"));
  // One file that will not go does not stop the drop: the catalog and the lock file are deleted
  // all the same, and the error is raised to the caller. The folder d stays because the obstacle
  // is still inside it.
  EXPECT_NE(Raised([&] { M.Drop(false); }).first, u"");
  EXPECT_FALSE(OnDisk("d/KVRDatabase.KVRCat"));
  EXPECT_FALSE(OnDisk("d/KVRDatabase.KVRLck"));
  EXPECT_TRUE(OnDisk("d/T.KVRTbl/x"));
}

TEST_F(DatabaseManagerTest, TheLastCloseClosesTheTableManagersAndReleasesTheirLocks) {
  Session->SetKeepTablesOpen(true);
  TKVRLocalDatabaseManager& M = Manager(u"D", u"d");
  M.Open(ltShared);
  TKVRBaseTable* Kept = CreateTable(M, u"Kept");
  TKVRBaseTable* Busy = CreateTable(M, u"Busy");
  TKVRSchemaObjectManager* KeptManager = M.TableManagers().Open(Kept, ltShared);
  // With tables kept open this close ends the use but leaves the table open, with its shared lock
  // in place. That lock is what refuses the other session below.
  KeptManager->Close(false, true, true);
  TKVRSchemaObjectManager* BusyManager = M.TableManagers().Open(Busy, ltShared);
  // The second open gives Busy two uses, so the close of the database alone cannot bring it to
  // zero.
  M.TableManagers().Open(Busy, ltShared);
  ASSERT_TRUE(KeptManager->Opened());
  ASSERT_TRUE(Kept->LockState().Contains(lsSharedLocked));

  // Another session of the database cannot have the kept-open table alone meanwhile.
  auto Other = NewSession(u"Other");
  TKVRLocalDatabaseManager& O = *Other->GetDatabaseManager(AddDatabase(*Other, u"D", u"d"));
  // O opens after both tables were created, so its catalog already contains Kept.
  O.Open(ltShared);
  EXPECT_EQ(Raised([&] { O.TableManagers().Open(FindTable(O, u"Kept"), ltExclusive); }).second, 300);

  M.Close(false);
  EXPECT_FALSE(KeptManager->Opened());
  EXPECT_FALSE(Kept->LockState().Contains(lsSharedLocked));
  // A manager with two users loses one of them only.
  EXPECT_TRUE(BusyManager->Opened());
  EXPECT_EQ(BusyManager->UseCount(), 1);
  // Keeping open is switched off as well, so the last user's close further down really closes the
  // table instead of leaving it open in a closed database.
  EXPECT_FALSE(BusyManager->KeepOpen());
  EXPECT_EQ(Raised([&] { O.TableManagers().Open(FindTable(O, u"Kept"), ltExclusive); }).second, 0);
  BusyManager->Close(false, true, true);
  EXPECT_FALSE(BusyManager->Opened());
}

TEST_F(DatabaseManagerTest, ATableDroppedByAnotherSessionTakesItsManagerAlong) {
  AddDatabase(*Session, u"D", u"d", false, true);
  TKVRLocalDatabaseManager& M = *Session->GetDatabaseManager(FindDatabase(*Session, u"D"));
  M.Open(ltShared);
  TKVRBaseTable* Table = CreateTable(M, u"T");
  // With true, Get makes the manager if there is none and records its handle in the table.
  M.TableManagers().Get(Table, true);
  ASSERT_NE(Table->ManagerHandle(), 0);

  auto Other = NewSession(u"Other");
  TKVRLocalDatabaseManager& O = *Other->GetDatabaseManager(FindDatabase(*Other, u"D"));
  O.Open(ltShared);
  O.CatalogManager().BeginUpdate();
  TKVRBaseTable* Dropped = FindTable(O, u"T");
  // Remove takes the table out of the list but does not free it, which is why the delete follows.
  // Both happen inside O's update, so that EndUpdate writes a catalog without the table.
  dynamic_cast<TKVRCatalogSchema&>(*O.Catalog().DefaultSchema()).SchemaTables().Remove(Dropped);
  delete Dropped;
  O.CatalogManager().EndUpdate();

  // The next read finds the table gone; its manager went before the table was freed.
  M.CatalogManager().BeginRead();
  M.CatalogManager().EndRead();
  // The table is looked up by name, as the pointer in Table was freed by the read above and must
  // no longer be used.
  EXPECT_EQ(FindTable(M, u"T"), nullptr);
  EXPECT_EQ(ManagerCount(M.TableManagers()), 0);
}

TEST_F(DatabaseManagerTest, AnObjectLeavingTheCatalogTakesItsManagerOutOfItsOwnList) {
  TKVRLocalDatabaseManager& M = Manager(u"D", u"d");
  M.Open(ltShared);
  auto& Schema = dynamic_cast<TKVRCatalogSchema&>(*M.Catalog().DefaultSchema());
  struct TCase {
    const char* Kind;
    TKVRPrivilegedConfigObjects* List;
    TKVRSchemaObjectManagers* Managers;
  };
  // Procedures and functions share one manager list, so the function case finds it empty only if
  // the procedure case has cleaned up after itself.
  const TCase Cases[] = {{"table", &Schema.SchemaTables(), &M.TableManagers()},
                         {"view", &Schema.SchemaViews(), &M.ViewManagers()},
                         {"procedure", &Schema.SchemaProcedures(), &M.RoutineManagers()},
                         {"function", &Schema.SchemaFunctions(), &M.RoutineManagers()}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Kind);
    std::unique_ptr<TKVRPrivilegedConfigObject> Object(Case.List->GetNewObject(nullptr));
    // Another object of the same list keeps its manager.
    std::unique_ptr<TKVRPrivilegedConfigObject> Neighbour(Case.List->GetNewObject(nullptr));
    Case.Managers->Get(Object.get(), true);
    TKVRSchemaObjectManager* Kept = Case.Managers->Get(Neighbour.get(), true);
    ASSERT_NE(Object->ManagerHandle(), 0);
    Session->ConfigObjectRemoved(Object.get());
    EXPECT_EQ(Object->ManagerHandle(), 0);
    // With false, Get just looks the manager up, so equal pointers show that the neighbour's
    // manager was kept rather than made anew.
    EXPECT_EQ(Case.Managers->Get(Neighbour.get(), false), Kept);
    EXPECT_EQ(ManagerCount(*Case.Managers), 1);
    // The neighbour's manager goes before the neighbour itself is freed at the end of the pass,
    // and the list is back at 0 for the next case that uses it.
    Case.Managers->Remove(Neighbour.get());
  }
  EXPECT_EQ(ManagerCount(M.TableManagers()) + ManagerCount(M.ViewManagers()) + ManagerCount(M.RoutineManagers()), 0);
}

TEST_F(DatabaseManagerTest, TablesFilledByTheDatabaseAreKnownByTheirSchema) {
  TKVRLocalDatabaseManager& M = Manager(u"D", u"d");
  M.Open(ltShared);
  TKVRBaseTable* Plain = CreateTable(M, u"Plain");
  auto& Information = dynamic_cast<TKVRCatalogSchema&>(*M.Catalog().InformationSchema());
  std::unique_ptr<TKVRPrivilegedConfigObject> Made(Information.SchemaTables().GetNewObject(nullptr));
  auto* Info = static_cast<TKVRBaseTable*>(Made.get());
  Info->SetName(u"Info");
  Information.SchemaTables().Add(Made.release());
  EXPECT_EQ(M.TableLoadKind(*Plain), tlNone);
  EXPECT_EQ(M.TableLoadKind(*Info), tlInformation);
  // A table of the configuration database's default schema is filled from the configuration.
  TKVRLocalDatabaseManager& ConfigDatabase = *Session->GetDatabaseManager(Session->Config()->ConfigDatabase());
  auto& ConfigSchema = dynamic_cast<TKVRCatalogSchema&>(*ConfigDatabase.Catalog().DefaultSchema());
  Made.reset(ConfigSchema.SchemaTables().GetNewObject(nullptr));
  auto* Users = static_cast<TKVRBaseTable*>(Made.get());
  Users->SetName(u"Users");
  ConfigSchema.SchemaTables().Add(Made.release());
  EXPECT_EQ(ConfigDatabase.TableLoadKind(*Users), tlConfiguration);
  // The answer depends on the manager asked as well as on the table: Users is filled from the
  // configuration for its own database, but is an ordinary table to M.
  EXPECT_EQ(M.TableLoadKind(*Users), tlNone);

  // Every load and save of the catalog marks the information tables, and only those, for refilling.
  Info->SetTableLoaded(true);
  Plain->SetTableLoaded(true);
  M.CatalogManager().BeginUpdate();
  // Without a change the update would save nothing, and the information table would keep its mark.
  M.Catalog().GetNextID();
  M.CatalogManager().EndUpdate();
  EXPECT_FALSE(Info->TableLoaded());
  EXPECT_TRUE(Plain->TableLoaded());
}

TEST_F(DatabaseManagerTest, LoadingATableFillsItForTheEffectiveUser) {
  Session->Login(u"Administrator", KVRDefaultAdminPassword);
  TKVRLocalDatabaseManager& M = Manager(u"D", u"d");
  M.Open(ltShared);
  TKVRBaseTable* Table = CreateTable(M, u"T");
  auto& Table_ = *static_cast<TKVRTableManager*>(M.TableManagers().Open(Table, ltShared));
  std::vector<std::u16string> Loaded;
  // The callback refers to the local vector, while the manager lives on with the session after the
  // test body ends. The callback set further down replaces it and captures nothing.
  M.OnLoadTable = [&](TKVRTableManager& Manager) { Loaded.push_back(Manager.Table().Name()); };
  // The manager calls the callback once, then marks the table as loaded and records the name of
  // the logged-in user, which is why the login comes first.
  M.LoadTable(Table_);
  EXPECT_EQ(Loaded, std::vector<std::u16string>{u"T"});
  EXPECT_TRUE(Table->TableLoaded());
  EXPECT_EQ(Table->TableLoadUserName(), u"Administrator");

  // A loader that fails leaves the table to be filled again at its next use.
  M.OnLoadTable = [](TKVRTableManager&) { throw EKVRException(904, u"no rows"); };
  EXPECT_EQ(Raised([&] { M.LoadTable(Table_); }).second, 904);
  // The mark was still set from the first load, so false here shows that the failure cleared it.
  EXPECT_FALSE(Table->TableLoaded());
  Table_.Close(false, true, true);
}

TEST_F(DatabaseManagerTest, TableFilesFollowTheSessionsSettings) {
  TKVRLocalDatabaseManager& M = Manager(u"D", u"d");
  EXPECT_EQ(M.RowExtension(), u".KVRTbl");
  EXPECT_EQ(M.IndexExtension(), u".KVRIdx");
  EXPECT_EQ(M.BlobExtension(), u".KVRBlb");
  EXPECT_EQ(M.PublishExtension(), u".KVRPbl");
  EXPECT_EQ(M.CopyExtension(), u".Old");
  EXPECT_EQ(M.DatabaseFolder(), Utf8ToUtf16(Folder.Path()) + u"/d");
  EXPECT_EQ(M.DatabaseName(), u"D");
  EXPECT_EQ(M.DatabaseTypeName(), u"database");
  EXPECT_EQ(&M.SchemaFileManager(u"Default"), &M.FileManager());
  // An unknown schema falls back to the database's own file manager here, whereas
  // GetFileManagerForSchema answers null for one.
  EXPECT_EQ(&M.SchemaFileManager(u"Elsewhere"), &M.FileManager());
  EXPECT_TRUE(M.ValidateSignature(M.SignatureDigest()));
  TKVRDigestValue Other = M.SignatureDigest();
  // Turning over a single bit is always a change, so the altered digest cannot equal the real one
  // by chance.
  Other[0] ^= 1;
  EXPECT_FALSE(M.ValidateSignature(Other));
  // Both settings are changed after the manager was made, so the checks show that it asks the
  // session each time instead of keeping a copy.
  Session->SetKeepTablesOpen(true);
  Session->SetFlushWrites(true);
  EXPECT_TRUE(M.KeepTablesOpen());
  EXPECT_TRUE(M.FlushWrites());

  // Deflating through the session's compression manager at the level asked.
  TKVRMemoryStream In, Out, Back;
  In.Write("aaaaaaaaaa", 10);
  In.SetPosition(0);
  M.Compress(In, Out, 9);
  EXPECT_EQ(Out.Memory()[0], 0x78);
  // The second byte of a zlib header reflects the level: the highest levels give 0xDA, the default
  // level 0x9C. It shows that the 9 passed in reached the compressor.
  EXPECT_EQ(Out.Memory()[1], 0xDA);
  Out.SetPosition(0);
  M.Decompress(Out, Back, 10);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Back.Memory()), Back.Size()), "aaaaaaaaaa");
  // The bound the caller gives reaches the session's manager.
  Out.SetPosition(0);
  TKVRMemoryStream Short;
  // The data unpacks to 10 bytes, so a bound of 10 is just enough and 9 is one too few.
  EXPECT_EQ(Raised([&] { M.Decompress(Out, Short, 9); }).second, KVR_ERROR_CORRUPT);
}

// ---- Between processes ----

TEST_F(DatabaseManagerTest, AnotherProcessIsRefusedExclusiveUseWhileTheDatabaseIsOpenShared) {
  AddDatabase(*Session, u"D", u"d", false, true);
  TKVRLocalDatabaseManager& M = *Session->GetDatabaseManager(FindDatabase(*Session, u"D"));
  M.Open(ltShared);
  const std::string Path = Folder.Path() + "/";
  // The child builds its own engine and finds D in the configuration in the shared folder, so a
  // refusal can come only from a lock that works between processes. It tries once while the parent
  // holds the database, reports, waits for 'c' and tries again.
  TChildProcess Child([Path](TChildProcess& Parent) {
    TKVREngineManager ChildEngine;
    ChildEngine.Open();
    TTestSession S(ChildEngine);
    S.Settings().SetConfigPath(Utf8ToUtf16(Path));
    S.Open(u"child", u"C", u"");
    TKVRLocalDatabaseManager& B = *S.GetDatabaseManager(FindDatabase(S, u"D"));
    const int32_t First = Raised([&] { B.Open(ltExclusive); }).second;
    Parent.Send(First == 300 ? 'r' : 'w');
    if (Parent.Receive() != 'c') return 2;
    const int32_t Second = Raised([&] { B.Open(ltExclusive); }).second;
    Parent.Send(Second == 0 ? 'o' : 'f');
    return 0;
  });
  EXPECT_EQ(Child.Receive(), 'r');
  M.Close(false);
  // The signal goes out after the close. Sent earlier, the child's second try could still meet the
  // shared lock.
  Child.Send('c');
  EXPECT_EQ(Child.Receive(), 'o');
  EXPECT_EQ(Child.Wait(), 0);
}

TEST_F(DatabaseManagerTest, AnotherProcessSeesACatalogChangeAtItsNextRead) {
  AddDatabase(*Session, u"D", u"d", false, true);
  TKVRLocalDatabaseManager& M = *Session->GetDatabaseManager(FindDatabase(*Session, u"D"));
  M.Open(ltShared);
  const int32_t Before = M.Catalog().LastID();
  const std::string Path = Folder.Path() + "/";
  // The different exit codes name the step that went wrong: 2 for another ID at the open, 3 for an
  // unexpected message, 4 for a change seen too early, 5 for a wrong ID after the read.
  TChildProcess Child([Path, Before](TChildProcess& Parent) {
    TKVREngineManager ChildEngine;
    ChildEngine.Open();
    TTestSession S(ChildEngine);
    S.Settings().SetConfigPath(Utf8ToUtf16(Path));
    S.Open(u"child", u"C", u"");
    TKVRLocalDatabaseManager& B = *S.GetDatabaseManager(FindDatabase(S, u"D"));
    B.Open(ltShared);
    if (B.Catalog().LastID() != Before) return 2;
    Parent.Send('o');
    if (Parent.Receive() != 'u') return 3;
    // Nothing is read until the next read begins.
    if (B.Catalog().LastID() != Before) return 4;
    B.CatalogManager().BeginRead();
    const int32_t After = B.Catalog().LastID();
    B.CatalogManager().EndRead();
    // The parent takes a single ID, so the child must see exactly one more than before.
    return After == Before + 1 ? 0 : 5;
  });
  // The parent waits until the child has opened the database. If the change came first, the child
  // would load the new ID at its open and the later steps would prove nothing.
  ASSERT_EQ(Child.Receive(), 'o');
  M.CatalogManager().BeginUpdate();
  M.Catalog().GetNextID();
  M.CatalogManager().EndUpdate();
  Child.Send('u');
  EXPECT_EQ(Child.Wait(), 0);
}

TEST_F(DatabaseManagerTest, AnotherProcessesUpdatesThatChangeNothingOrFailLeaveTheCatalogFile) {
  Session->SetCatalogSchemas(
      [](TKVRCatalog& Owner) { return std::make_unique<TFailingSchemas>(Owner.Config(), &Owner); });
  AddDatabase(*Session, u"D", u"d", false, true);
  TKVRLocalDatabaseManager& M = *Session->GetDatabaseManager(FindDatabase(*Session, u"D"));
  M.Open(ltShared);
  const std::string CatalogFile = DiskPath("d/KVRDatabase.KVRCat");
  const std::string Before = FileBytes(CatalogFile);
  const int32_t LastID = M.Catalog().LastID();
  const std::string Path = Folder.Path() + "/";
  // The child installs the failing list in its own session and sets its own copy of the flag, so
  // the parent's lists go on working and its read at the end is a real one.
  TChildProcess Child([Path](TChildProcess& Parent) {
    TKVREngineManager ChildEngine;
    ChildEngine.Open();
    TTestSession S(ChildEngine);
    S.SetCatalogSchemas([](TKVRCatalog& Owner) { return std::make_unique<TFailingSchemas>(Owner.Config(), &Owner); });
    S.Settings().SetConfigPath(Utf8ToUtf16(Path));
    S.Open(u"child", u"C", u"");
    TKVRLocalDatabaseManager& B = *S.GetDatabaseManager(FindDatabase(S, u"D"));
    B.Open(ltShared);
    B.CatalogManager().BeginUpdate();
    B.CatalogManager().EndUpdate();
    Parent.Send('n');
    if (Parent.Receive() != 'f') return 2;
    B.CatalogManager().BeginUpdate();
    B.Catalog().GetNextID();
    TFailingSchemas::Fail = true;
    const int32_t Code = Raised([&] { B.CatalogManager().EndUpdate(); }).second;
    TFailingSchemas::Fail = false;
    // The update is cancelled before the child reports, so it no longer holds the catalog when the
    // parent begins its read.
    B.CatalogManager().CancelUpdate();
    Parent.Send(Code == 100 ? 'x' : 'y');
    return 0;
  });
  ASSERT_EQ(Child.Receive(), 'n');
  // The file is compared while the child waits for 'f', which checks the empty update on its own
  // before the failing one is tried.
  EXPECT_EQ(FileBytes(CatalogFile), Before);
  Child.Send('f');
  EXPECT_EQ(Child.Receive(), 'x');
  EXPECT_EQ(Child.Wait(), 0);
  EXPECT_EQ(FileBytes(CatalogFile), Before);
  // This session reads the previous catalog, whole.
  EXPECT_EQ(Raised([&] {
              M.CatalogManager().BeginRead();
              M.CatalogManager().EndRead();
            }).second,
            0);
  EXPECT_EQ(M.Catalog().LastID(), LastID);
}

}  // namespace
}  // namespace kvr
