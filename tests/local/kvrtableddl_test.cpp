// Creating, dropping, renaming and emptying tables of a local database, and the session's temporary
// tables: catalog file and table files after each step and after each failing one, what another
// session sees, the status messages and the errors' texts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "engine/catalog/kvrview.h"
#include "tableddl_fixtures.h"

namespace kvr {
namespace {

// Drives table creation, dropping, renaming and emptying through the manager M on a real folder
// and judges the outcome by bytes on disk. A typical test takes a snapshot with CatalogBytes or
// Files, runs one operation, and compares again. Raised runs a call that should fail and hands
// back its message and error code. Further sessions on the same folder, made by DDLSession and
// Open, show what others see. Status gathers the messages of a whole test, so it is compared
// entire after a single operation and through its last entry after several.
class TableDDLTest : public TTableDDLFixture {};

// Compares whole names, so a backup copy such as T.KVRTbl.Old does not count as T.KVRTbl.
bool Has(const std::vector<std::string>& Names, const std::string& Name) {
  return std::find(Names.begin(), Names.end(), Name) != Names.end();
}

TEST_F(TableDDLTest, ACreatedTableIsInTheCatalogFileAndAnotherSessionSeesIt) {
  const std::string Before = CatalogBytes();
  TKVRBaseTable* T = MakeTable(*M, u"T");
  EXPECT_EQ(M->LastCreatedTable(), T);
  EXPECT_TRUE(CatalogBytes() != Before);
  EXPECT_GT(T->LockSlot(), 0);
  EXPECT_EQ(T->InternalName(), u"T");
  // The whole vector is compared, so a creation must report exactly these two messages. The check
  // has to stay ahead of other operations that add to Status.
  EXPECT_EQ(Status, (std::vector<std::u16string>{u"Creating the table T...", u"The table T was created successfully"}));
  // Each pair is one row, the ID and then the amount. Rows gives the same row back as text, so {1,
  // 10} reads as "1:10".
  Insert(*M, u"T", {{1, 10}, {2, 20}});

  auto Other = DDLSession(Engine, Folder.Path(), u"S2");
  TKVRLocalDatabaseManager* B = Open(*Other);
  EXPECT_EQ(Rows(*B, u"T"), (std::vector<std::string>{"1:10", "2:20"}));

  // Another process reads the table, then drops it; this session's next look finds it gone.
  const std::string Path = Folder.Path();
  // The child captures only the path, by value, and opens its own engine, so it shares the
  // database with this process through the files alone. Its return value is what Wait gives the
  // parent: 2 if it read other rows, 0 once the drop is done.
  TChildProcess Child([Path](TChildProcess&) {
    TKVREngineManager ChildEngine;
    ChildEngine.Open();
    auto S = DDLSession(ChildEngine, Path, u"C");
    TKVRLocalDatabaseManager* D = Open(*S);
    if (Rows(*D, u"T") != std::vector<std::string>{"1:10", "2:20"}) return 2;
    D->DropTable(u"T");
    return 0;
  });
  // Waiting comes before the rename, since the 401 expected below depends on the child having
  // finished its drop.
  EXPECT_EQ(Child.Wait(), 0);
  // This session still had T loaded from its own creation. Getting 401, the code for a name that
  // is not found, shows that a rename looks at the current catalog and not at the copy loaded
  // earlier.
  EXPECT_EQ(Raised([&] { M->RenameTable(u"T", u"U"); }).second, 401);
  for (const std::string& Name : FileNames()) EXPECT_FALSE(Name.starts_with("T.KVR")) << Name;
}

TEST_F(TableDDLTest, FilesLeftUnderTheNewNameBecomeBackupCopiesAndTheTableStartsEmpty) {
  MakeTable(*M, u"T");
  // The insert is needed to bring the table's files into being: as the recreated T shows below,
  // creation alone leaves none, and there would be nothing to turn into backup copies.
  Insert(*M, u"T", {{1, 10}});
  const std::map<std::string, std::string> Old = Files();
  // The catalog forgets the table; its files stay behind.
  M->CatalogManager().BeginUpdate();
  // The table is taken out of the manager list and the schema's list before it is deleted, so
  // neither still points to freed memory when EndUpdate runs. The explicit delete is needed
  // because removal from the lists leaves the object to the caller here.
  TKVRBaseTable* T = FindTable(*M, u"T");
  M->TableManagers().Remove(T);
  dynamic_cast<TKVRSchema&>(*M->Catalog().DefaultSchema()).Tables().Remove(T);
  delete T;
  M->CatalogManager().EndUpdate();

  MakeTable(*M, u"T");
  const std::map<std::string, std::string> Now = Files();
  // Every leftover file is now its backup copy, byte for byte; the new table has no files yet.
  for (const std::string Name : {"T.KVRTbl", "T.KVRIdx"}) {
    SCOPED_TRACE(Name);
    ASSERT_EQ(Old.count(Name), 1u);
    EXPECT_EQ(Now.count(Name), 0u);
    ASSERT_EQ(Now.count(Name + ".Old"), 1u);
    EXPECT_TRUE(Now.at(Name + ".Old") == Old.at(Name));
  }
  EXPECT_TRUE(Rows(*M, u"T").empty());
}

TEST_F(TableDDLTest, RefusedCreationsNameTheStatementAndLeaveTheCatalogAsItWas) {
  MakeTable(*M, u"T");
  const std::string Before = CatalogBytes();
  struct TCase {
    const char* Name;
    std::function<void()> Action;
    int32_t Code;
    std::u16string Message;
  };
  // An empty Message means that only the code is compared. The third case asks for a lower-case t
  // while T exists, so it also shows that names clash regardless of case.
  const std::vector<TCase> Cases = {
      {"inside a transaction",
       [&] {
         M->StartTransaction({}, 0);
         // MakeTable throws here, so the rollback hangs on the scope's end. Without it the
         // transaction would stay open and the following cases would run inside it.
         TFinally End([&] { M->Rollback(); });
         MakeTable(*M, u"U");
       },
       404,
       u"Kestrel Error #404 Transaction error: This operation cannot be performed while the database D has an "
       u"active transaction (CREATE TABLE U)"},
      {"an invalid name", [&] { MakeTable(*M, u"1 bad"); }, 406, u""},
      {"a name in use", [&] { MakeTable(*M, u"t"); }, 400, u""},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const auto [Message, Code] = Raised(Case.Action);
    EXPECT_EQ(Code, Case.Code);
    if (!Case.Message.empty()) {
      EXPECT_EQ(Message, Case.Message);
    }
    // Checked after each case and against the same first snapshot, so a change made by one refusal
    // cannot be hidden by the next.
    EXPECT_TRUE(CatalogBytes() == Before);
    // No update stays open: another session can change the catalog at once.
    EXPECT_FALSE(M->CatalogManager().Updating());
  }
  auto Other = DDLSession(Engine, Folder.Path(), u"S2");
  MakeTable(*Open(*Other), u"V");
}

TEST_F(TableDDLTest, ACancelledCreationLeavesTheCatalogFileByteIdentical) {
  MakeTable(*M, u"T");
  const std::string Before = CatalogBytes();
  const auto FilesBefore = Files();
  TKVRBaseTable* U = M->BeginCreateTable(u"U");
  Fill(*U, {{u"Amount", dtInteger}});
  // A creation that was begun must be finished by either the End or the Cancel call. After the
  // cancel, U is not touched again; the lookup below goes by name.
  M->CancelCreateTable(U);
  EXPECT_TRUE(CatalogBytes() == Before);
  EXPECT_TRUE(Files() == FilesBefore);
  EXPECT_EQ(FindTable(*M, u"U"), nullptr);
  EXPECT_EQ(Status.back(), u"The creation of the table U did not complete");
  // Creating T had set this pointer, so null shows that it does not fall back to the earlier table
  // once a later creation has been begun and cancelled.
  EXPECT_EQ(M->LastCreatedTable(), nullptr);
}

TEST_F(TableDDLTest, CreatingWithoutTheCreatePrivilegeIsRefused) {
  // Jo is given no privileges after being created, so the refusal shows what a plain user may do
  // by default. The error ends with the statement and the requested name, although no table U ever
  // came to exist.
  CreateUser(*Session, u"Jo", u"pw");
  auto Jo = DDLSession(Engine, Folder.Path(), u"J", u"Jo", u"pw");
  TKVRLocalDatabaseManager* J = Open(*Jo);
  const auto [Message, Code] = Raised([&] { MakeTable(*J, u"U"); });
  EXPECT_EQ(Code, 503);
  EXPECT_EQ(Message,
            u"Kestrel Error #503 The current user does not have the proper privileges to perform this operation "
            u"(CREATE TABLE U)");
}

TEST_F(TableDDLTest, InternalTemporaryTablesFromOneNameAreNumbered) {
  std::vector<std::u16string> Names;
  std::vector<std::u16string> InternalNames;
  // Passing false asks for an internal table, whose requested name serves as a stem: the first
  // round yields R1 and the second R2. The internal names must differ as well, whatever the
  // visible ones are.
  for (int32_t I = 0; I < 2; ++I) {
    TKVRBaseTable* R = M->BeginCreateTemporaryTable(u"R", false);
    Fill(*R, {});
    M->EndCreateTemporaryTable(R);
    Names.push_back(R->Name());
    InternalNames.push_back(R->InternalName());
    EXPECT_TRUE(R->Temporary());
    EXPECT_FALSE(R->TemporaryForSession());
  }
  EXPECT_EQ(Names, (std::vector<std::u16string>{u"R1", u"R2"}));
  EXPECT_NE(InternalNames[0], InternalNames[1]);
  // Internal tables make no noise.
  EXPECT_TRUE(Status.empty());
  // Without a name the table is called after its internal name.
  TKVRBaseTable* Anonymous = M->BeginCreateTemporaryTable(u"", false);
  // The name is already set between Begin and End. This table is never finished, which is why it
  // is cancelled at the end of the test.
  EXPECT_EQ(Anonymous->Name(), Anonymous->InternalName());
  EXPECT_TRUE(Anonymous->InternalName().find(u"D") != std::u16string::npos);
  M->CancelCreateTemporaryTable(Anonymous);
}

// A query's result table is filled without validating it: the list of temporary tables validates
// it as it takes it in, so a layout left unset or a bad setting cannot slip through.
TEST_F(TableDDLTest, TakingInAnInternalTemporaryTableValidatesIt) {
  struct TCase {
    const char* Name;
    int32_t PublishCompression;
    int32_t Code;
  };
  // Code 0 stands for no error, which is what Raised reports when the call goes through.
  // Compression 9 is the highest value accepted here and 10 the first one refused, so the pair
  // pins the upper limit.
  const TCase Cases[] = {
      {"valid", 9, 0},
      {"compression out of range", 10, KVR_ERROR_METADATA},
  };
  auto& List = dynamic_cast<TKVRSchema&>(*M->Catalog().DefaultSchema()).TemporaryTables();
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const int32_t Before = List.Count();
    TKVRBaseTable* R = M->BeginCreateTemporaryTable(u"", false);
    R->CreateSystemColumns();
    AddColumn(*R, u"ID", dtInteger);
    AddColumn(*R, u"Name", dtCharacter);
    R->SetPublishCompression(Case.PublishCompression);
    // Nothing has validated the table yet: its row size is still the one of no columns.
    const int32_t Unvalidated = R->RowsetRowSize();
    // Guards the size check further down: if the row size already matched the columns before the
    // table is taken in, that check would prove nothing about validation.
    ASSERT_LT(Unvalidated, R->Columns().RowsetRowSize());
    const auto [Message, Code] = Raised([&] { M->EndCreateTemporaryTable(R); });
    EXPECT_EQ(Code, Case.Code) << Utf8(Message);
    if (Case.Code != 0) {
      EXPECT_NE(Message.find(u"compression 10 is invalid"), std::u16string::npos) << Utf8(Message);
    }
    // The cleanup follows the actual code and not the expected one. A refused table is still the
    // caller's and has to be cancelled, while an accepted one sits in the list and has to be
    // removed from it, even when the outcome was a surprise.
    if (Code != 0) {
      EXPECT_EQ(List.Count(), Before);
      M->CancelCreateTemporaryTable(R);
      continue;
    }
    EXPECT_EQ(List.Count(), Before + 1);
    // Validation computes the row size anew from the columns and rounds it up, so the stored size
    // may be larger than the sum the columns report.
    EXPECT_EQ(R->RowsetRowSize(), RoundUpToMultipleOf8(R->Columns().RowsetRowSize()));
    TKVRBaseTable* Taken = R;
    M->RemoveTemporaryTable(Taken);
  }
}

TEST_F(TableDDLTest, ASessionTemporaryTableLivesInTheTemporaryFolderAndOnlyInThisSession) {
  const std::string Before = CatalogBytes();
  TKVRBaseTable* T = M->BeginCreateTemporaryTable(u"Tmp", true);
  Fill(*T, {{u"Amount", dtInteger}});
  M->EndCreateTemporaryTable(T);
  // The two flags exclude each other: a session's temporary table answers false to Temporary,
  // while the internal tables above answer true to it and false to TemporaryForSession.
  EXPECT_TRUE(T->TemporaryForSession());
  EXPECT_FALSE(T->Temporary());
  EXPECT_EQ(T->TypeName(), u"temporary table");
  Insert(*M, u"Tmp", {{1, 5}});
  EXPECT_EQ(Rows(*M, u"Tmp"), std::vector<std::string>{"1:5"});
  EXPECT_TRUE(CatalogBytes() == Before);
  // In the process's own folder under the temporary tables path, which nobody else may enter.
  const std::string Private = Utf8(Session->PrivateTempTablesPath());
  // With 0 as its start position, rfind can match only at the beginning, which makes this a prefix
  // test.
  EXPECT_EQ(Private.rfind(Folder.Path() + "/tmp/", 0), 0u) << Private;
  struct stat Info;
  ASSERT_EQ(stat(Private.c_str(), &Info), 0);
  // The mask strips the file type bits from st_mode and leaves the permissions. 0700 gives the
  // owner full access and leaves nothing for group and others.
  EXPECT_EQ(Info.st_mode & 0777, 0700u);
  // The file carries the table's internal name and not Tmp, the name used in statements.
  EXPECT_TRUE(Has(FileNames(Private), Utf8(T->InternalName()) + ".KVRTbl"));
  // Comparing the entire vector after the insert and the read also shows that neither of them adds
  // a message.
  EXPECT_EQ(Status, (std::vector<std::u16string>{u"Creating the temporary table Tmp...",
                                                 u"The temporary table Tmp was created successfully"}));
  auto Other = DDLSession(Engine, Folder.Path(), u"S2");
  TKVRLocalDatabaseManager* B = Open(*Other);
  EXPECT_EQ(Raised([&] { B->DropTable(u"Tmp"); }).second, 401);

  // Closing the database takes the temporary tables and their files along.
  const std::string InternalName = Utf8(T->InternalName());
  M->DropAllTemporaryTables();
  EXPECT_EQ(dynamic_cast<TKVRSchema&>(*M->Catalog().DefaultSchema()).TemporaryTables().Count(), 0);
  for (const std::string& Name : FileNames(Private)) EXPECT_FALSE(Name.starts_with(InternalName)) << Name;
}

TEST_F(TableDDLTest, ASessionTemporaryTableHidesAStoredTableOfTheSameName) {
  auto Other = DDLSession(Engine, Folder.Path(), u"S2");
  TKVRLocalDatabaseManager* B = Open(*Other);
  // This session's temporary table first, then another session stores a table of the same name.
  auto Pair = [&](std::u16string_view Name) {
    TKVRBaseTable* Tmp = M->BeginCreateTemporaryTable(Name, true);
    Fill(*Tmp, {{u"Amount", dtInteger}});
    M->EndCreateTemporaryTable(Tmp);
    Insert(*M, Name, {{1, 1}});
    MakeTable(*B, Name);
    Insert(*B, Name, {{7, 70}});
    return Tmp;
  };
  Pair(u"T");
  const std::string Catalog = CatalogBytes();
  // The name T fits both tables here. Emptying and then dropping must reach the temporary one, so
  // B keeps reading its row after the first step and M finds the stored table after the second.
  M->EmptyTable(u"T", false);
  EXPECT_TRUE(Rows(*M, u"T").empty());
  EXPECT_EQ(Rows(*B, u"T"), std::vector<std::string>{"7:70"});
  M->DropTable(u"T");
  // Now the stored one is found, untouched.
  EXPECT_EQ(Rows(*M, u"T"), std::vector<std::string>{"7:70"});

  TKVRBaseTable* R = Pair(u"R");
  M->RenameTable(u"R", u"R2");
  EXPECT_EQ(R->Name(), u"R2");
  // After the rename R no longer hides anything: the temporary rows answer to R2, and R leads to
  // the stored table again.
  EXPECT_EQ(Rows(*M, u"R2"), std::vector<std::string>{"1:1"});
  EXPECT_EQ(Rows(*M, u"R"), std::vector<std::string>{"7:70"});
  // Only the other session's creations changed the catalog file.
  B->CatalogManager().BeginRead();
  EXPECT_NE(FindTable(*B, u"R"), nullptr);
  B->CatalogManager().EndRead();
  EXPECT_TRUE(CatalogBytes() != Catalog);
}

TEST_F(TableDDLTest, DroppingASessionTemporaryTableNeedsNoDropPrivilegeAndWorksInATransaction) {
  CreateUser(*Session, u"Jo", u"pw");
  auto Jo = DDLSession(Engine, Folder.Path(), u"J", u"Jo", u"pw");
  TKVRLocalDatabaseManager* J = Open(*Jo);
  std::vector<std::u16string> JoStatus, JoLog;
  // Collects Jo's messages apart from Status, which belongs to the session of M.
  Watch(*Jo, JoStatus, JoLog);
  MakeTable(*M, u"Stored");
  TKVRBaseTable* Tmp = J->BeginCreateTemporaryTable(u"Tmp", true);
  Fill(*Tmp, {});
  J->EndCreateTemporaryTable(Tmp);
  J->StartTransaction({}, 0);
  J->DropTable(u"Tmp");
  EXPECT_EQ(JoStatus.back(), u"The temporary table Tmp was dropped successfully");
  // A stored table still needs both.
  const auto [Message, Code] = Raised([&] { J->DropTable(u"Stored"); });
  // Jo lacks the drop privilege too, yet the transaction is what gets reported, so that check
  // comes first. Only after the rollback does the same call reach the privilege check and give
  // 503.
  EXPECT_EQ(Code, 404);
  EXPECT_EQ(JoStatus.back(), u"The drop of the table Stored did not complete");
  J->Rollback();
  EXPECT_EQ(Raised([&] { J->DropTable(u"Stored"); }).second, 503);
}

TEST_F(TableDDLTest, DroppingAStoredTableDeletesItsFilesAndAnotherSessionSeesItGone) {
  MakeTable(*M, u"T");
  Insert(*M, u"T", {{1, 1}});
  // Without this the checks for missing files after the drop would pass even if the files had
  // never existed.
  ASSERT_TRUE(Has(FileNames(), "T.KVRTbl"));
  auto Other = DDLSession(Engine, Folder.Path(), u"S2");
  TKVRLocalDatabaseManager* B = Open(*Other);
  // Reading first makes B load a catalog that contains T. The null found later therefore means
  // that B noticed the drop, not that it never knew the table.
  EXPECT_EQ(Rows(*B, u"T"), std::vector<std::string>{"1:1"});
  M->DropTable(u"T");
  EXPECT_FALSE(Has(FileNames(), "T.KVRTbl"));
  EXPECT_FALSE(Has(FileNames(), "T.KVRIdx"));
  EXPECT_EQ(FindTable(*M, u"T"), nullptr);
  B->CatalogManager().BeginRead();
  EXPECT_EQ(FindTable(*B, u"T"), nullptr);
  B->CatalogManager().EndRead();
  EXPECT_EQ(Status.back(), u"The table T was dropped successfully");
}

TEST_F(TableDDLTest, AFailedCatalogWriteOfADropKeepsTheTableAndItsFiles) {
  MakeTable(*M, u"T");
  Insert(*M, u"T", {{1, 1}, {2, 2}});
  const std::string Catalog = CatalogBytes();
  const auto Before = Files();
  // Replaces the handler that runs when the catalog is saved, so the drop fails at the moment of
  // writing. The table files must still be there at that point, which means they may be deleted
  // only after the catalog has been written.
  M->CatalogManager().OnSaveConfigObject = [](TKVRConfigObject*) {
    throw EKVRException(KVR_ERROR_FILE_MANAGER, u"disk full");
  };
  const auto [Message, Code] = Raised([&] { M->DropTable(u"T"); });
  TKVRLocalDatabaseManager* D = M;
  // Puts the normal saving back, which the final drop needs. The pointer goes through the local D
  // because M is a member of the fixture and cannot be captured by name.
  M->CatalogManager().OnSaveConfigObject = [D](TKVRConfigObject* Object) { D->CatalogSaving(Object); };
  EXPECT_EQ(Code, KVR_ERROR_FILE_MANAGER) << Utf16ToUtf8(Message);
  EXPECT_TRUE(CatalogBytes() == Catalog);
  const auto After = Files();
  for (const std::string Kind : {"T.KVRTbl", "T.KVRIdx"}) {
    ASSERT_EQ(After.count(Kind), 1u) << Kind;
    EXPECT_TRUE(After.at(Kind) == Before.at(Kind)) << Kind;
  }
  EXPECT_EQ(Rows(*M, u"T"), (std::vector<std::string>{"1:1", "2:2"}));
  auto Other = DDLSession(Engine, Folder.Path(), u"S2");
  EXPECT_EQ(Rows(*Open(*Other), u"T"), (std::vector<std::string>{"1:1", "2:2"}));
  // The second session is closed first, leaving M as the only user of T. The repeated drop then
  // has to succeed, which shows that the failed attempt left nothing behind to block it.
  Other.reset();
  M->DropTable(u"T");
  EXPECT_FALSE(Has(FileNames(), "T.KVRTbl"));
}

TEST_F(TableDDLTest, ATableAViewReadsCannotBeDropped) {
  MakeTable(*M, u"T");
  Insert(*M, u"T", {{1, 1}});
  // CREATE VIEW V AS SELECT ID, Amount FROM T, as the catalog keeps it.
  M->CatalogManager().BeginUpdate();
  auto& Views = dynamic_cast<TKVRSchema&>(*M->Catalog().DefaultSchema()).Views();
  // Made owns the view until the list has taken it. It lets go only after Add has returned, so an
  // exception before that still frees the object, and View stays usable as a plain pointer
  // throughout.
  std::unique_ptr<TKVRPrivilegedConfigObject> Made(Views.GetNewObject(Session->CurrentUser()));
  auto* View = static_cast<TKVRView*>(Made.get());
  View->SetName(u"V");
  View->Definition().SetExpression(u"SELECT ID, Amount FROM T");
  View->GrantDefaultPrivileges();
  Views.Add(View);
  Made.release();
  View->Compile();
  M->CatalogManager().EndUpdate();
  const std::string Catalog = CatalogBytes();
  const auto Before = Files();
  const auto [Message, Code] = Raised([&] { M->DropTable(u"T"); });
  EXPECT_EQ(Code, 201);
  // Both objects have their schema as parent, so the catalog's error names it.
  EXPECT_EQ(Message,
            u"Kestrel Error #201 The table T in the schema Default cannot be dropped because it is still referenced by "
            u"the view V in the schema Default");
  EXPECT_TRUE(CatalogBytes() == Catalog);
  EXPECT_TRUE(Files() == Before);
  EXPECT_EQ(Status.back(), u"The drop of the table T did not complete");
  // The refusal must also end the update that the drop began, or the catalog would stay held
  // against others.
  EXPECT_FALSE(M->CatalogManager().Updating());
  EXPECT_EQ(Rows(*M, u"T"), std::vector<std::string>{"1:1"});
}

TEST_F(TableDDLTest, DroppingATableAnotherSessionUsesFailsWithTheLockErrorAndChangesNothing) {
  MakeTable(*M, u"T");
  Insert(*M, u"T", {{1, 1}});
  auto Other = DDLSession(Engine, Folder.Path(), u"S2");
  TKVRLocalDatabaseManager* B = Open(*Other);
  B->CatalogManager().BeginRead();
  // The lookup needs the read section, but the opened table outlives it: Held keeps its shared
  // lock after EndRead, and that lock alone makes the drop fail with 300.
  TKVRSchemaObjectManager* Held = B->TableManagers().Open(FindTable(*B, u"T"), ltShared);
  B->CatalogManager().EndRead();
  const std::string Catalog = CatalogBytes();
  const auto Before = Files();
  EXPECT_EQ(Raised([&] { M->DropTable(u"T"); }).second, 300);
  EXPECT_TRUE(CatalogBytes() == Catalog);
  EXPECT_TRUE(Files() == Before);
  EXPECT_NE(FindTable(*M, u"T"), nullptr);
  EXPECT_FALSE(M->CatalogManager().Updating());
  Held->Close(false, true, true);
  // Called without Raised, so an exception would fail the test: once the shared lock is given
  // back, the drop goes through.
  M->DropTable(u"T");
}

TEST_F(TableDDLTest, RenamingAStoredTableRenamesItsFiles) {
  MakeTable(*M, u"T");
  Insert(*M, u"T", {{3, 30}});
  const auto Before = Files();
  M->RenameTable(u"T", u"U");
  const auto After = Files();
  for (const char* Kind : {".KVRTbl", ".KVRIdx"}) {
    EXPECT_EQ(After.count(std::string("T") + Kind), 0u) << Kind;
    ASSERT_EQ(After.count(std::string("U") + Kind), 1u) << Kind;
    // The bytes are compared across the two names, so the files must be moved as they are and not
    // written anew.
    EXPECT_TRUE(After.at(std::string("U") + Kind) == Before.at(std::string("T") + Kind)) << Kind;
  }
  // Success is reported under the new name, whereas a failed rename names the old one, as
  // RenameRefusals shows.
  EXPECT_EQ(Status.back(), u"The table U was renamed successfully");
  auto Other = DDLSession(Engine, Folder.Path(), u"S2");
  EXPECT_EQ(Rows(*Open(*Other), u"U"), std::vector<std::string>{"3:30"});
}

TEST_F(TableDDLTest, RenamingASessionTemporaryTableKeepsItsFiles) {
  TKVRBaseTable* Tmp = M->BeginCreateTemporaryTable(u"Tmp", true);
  Fill(*Tmp, {{u"Amount", dtInteger}});
  M->EndCreateTemporaryTable(Tmp);
  Insert(*M, u"Tmp", {{1, 2}});
  const std::u16string InternalName = Tmp->InternalName();
  const auto Before = Files(Folder.Path() + "/tmp");
  M->RenameTable(u"Tmp", u"Other");
  EXPECT_EQ(Tmp->Name(), u"Other");
  // The files are named after the internal name. Because a rename leaves that unchanged, there is
  // nothing to rename on disk, unlike with a stored table.
  EXPECT_EQ(Tmp->InternalName(), InternalName);
  EXPECT_TRUE(Files(Folder.Path() + "/tmp") == Before);
  EXPECT_EQ(Rows(*M, u"Other"), std::vector<std::string>{"1:2"});
}

TEST_F(TableDDLTest, RenameRefusals) {
  MakeTable(*M, u"T");
  MakeTable(*M, u"U");
  const std::string Catalog = CatalogBytes();
  const auto Before = Files();
  // U is taken by the second table and gives 400; 2x is not a valid name and gives 406. Both are
  // found out before a file or the catalog is touched.
  const std::pair<std::u16string, int32_t> Cases[] = {{u"U", 400}, {u"2x", 406}};
  for (const auto& [NewName, Code] : Cases) {
    SCOPED_TRACE(Utf8(NewName));
    EXPECT_EQ(Raised([&] { M->RenameTable(u"T", NewName); }).second, Code);
    EXPECT_TRUE(CatalogBytes() == Catalog);
    EXPECT_TRUE(Files() == Before);
    EXPECT_EQ(Status.back(), u"The rename of the table T did not complete");
  }
  EXPECT_EQ(Raised([&] { M->RenameTable(u"Nowhere", u"X"); }).second, 401);
}

TEST_F(TableDDLTest, EmptyingChecksTheUserAndRemovesEveryRow) {
  MakeTable(*M, u"T");
  Insert(*M, u"T", {{1, 1}, {2, 2}});
  CreateUser(*Session, u"Jo", u"pw");
  auto Jo = DDLSession(Engine, Folder.Path(), u"J", u"Jo", u"pw");
  TKVRLocalDatabaseManager* J = Open(*Jo);
  struct TCase {
    bool IgnoreConstraints;
    int32_t Code;
    std::u16string Message;
  };
  // The flag decides which right is asked for: emptying without regard to constraints takes an
  // administrator, while the ordinary way takes the delete privilege.
  const TCase Cases[] = {
      {true, 502,
       u"Kestrel Error #502 Administrator privileges are required to perform this operation (EMPTY TABLE T)"},
      {false, 503,
       u"Kestrel Error #503 The current user does not have the proper privileges to perform this operation (EMPTY "
       u"TABLE T)"},
  };
  // Jo may delete only through a grant, which is taken back here.
  J->CatalogManager().BeginRead();
  FindTable(*J, u"T")->RevokePrivilege(Jo->Config()->PublicRole(), prDelete);
  J->CatalogManager().EndRead();
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.IgnoreConstraints);
    // The call says t, but the expected texts say T, so the error uses the table's own spelling
    // and not the caller's.
    const auto [Message, Code] = Raised([&] { J->EmptyTable(u"t", Case.IgnoreConstraints); });
    EXPECT_EQ(Code, Case.Code);
    EXPECT_EQ(Message, Case.Message);
  }
  EXPECT_EQ(Rows(*M, u"T").size(), 2u);
  M->EmptyTable(u"T", true);
  EXPECT_TRUE(Rows(*M, u"T").empty());
  EXPECT_EQ(Status.back(), u"The table T was emptied successfully");
}

TEST_F(TableDDLTest, ClosedAndReadOnlyDatabasesRefuseEveryOperation) {
  MakeTable(*M, u"T");
  struct TCase {
    const char* Name;
    std::function<void()> Action;
    std::u16string Detail;
  };
  // Detail is the statement text that the error carries in parentheses. The actions run only when
  // called, so the same list serves both the read-only and the closed database. The Begin calls
  // throw before they return a table, which leaves nothing to cancel.
  const std::vector<TCase> Cases = {
      {"create", [&] { M->BeginCreateTable(u"X"); }, u"CREATE TABLE X"},
      {"create temporary", [&] { M->BeginCreateTemporaryTable(u"X", true); }, u"CREATE TEMPORARY TABLE X"},
      {"drop", [&] { M->DropTable(u"T"); }, u"DROP TABLE T"},
      {"rename", [&] { M->RenameTable(u"T", u"X"); }, u"RENAME TABLE T TO X"},
      {"empty", [&] { M->EmptyTable(u"T", false); }, u"EMPTY TABLE T"},
      {"alter", [&] { M->BeginAlterTable(u"T"); }, u"ALTER TABLE T"},
      {"verify", [&] { M->VerifyTable(u"T", false); }, u"VERIFY TABLE T"},
      {"repair", [&] { M->RepairTable(u"T", false); }, u"REPAIR TABLE T"},
      {"optimize", [&] { M->OptimizeTable(u"T", u"", false); }, u"OPTIMIZE TABLE T"},
  };
  M->Database().SetReadOnly(true);
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const auto [Message, Code] = Raised(Case.Action);
    EXPECT_EQ(Code, 403);
    EXPECT_EQ(Message, u"Kestrel Error #403 The database D is read-only and this operation cannot be performed (" +
                           Case.Detail + u")");
  }
  // Cleared before closing, so that the refusals of the second loop can come only from the
  // database being closed.
  M->Database().SetReadOnly(false);
  M->Close(true);
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const auto [Message, Code] = Raised(Case.Action);
    EXPECT_EQ(Code, 402);
    EXPECT_NE(Message.find(u"(" + Case.Detail + u")"), std::u16string::npos);
  }
}

}  // namespace
}  // namespace kvr
