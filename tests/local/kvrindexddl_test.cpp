// Indexes created, altered, dropped and renamed from SQL text on a real local database: the catalog
// and the table's index file change together, the index file's backup copy stays only when asked,
// a key constraint's index gives up its name to a new index, refusals change nothing and are logged
// once, and a session's temporary table takes index changes inside a transaction without the catalog
// file changing.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrosfile.h"
#include "engine/catalog/kvrconstraint.h"
#include "engine/catalog/kvrindex.h"
#include "engine/catalog/kvrview.h"
#include "engine/local/database/kvrindexddl.h"
#include "kvrddl_fixtures.h"

namespace kvr::test {
namespace {

// The tests run index statements as SQL text and compare the catalog's objects, the files in the
// database folder, and the status and error records with what is expected. Those that care about
// what was stored close and reopen the database and repeat the checks on what is read back. The
// last test works on a second database through its own file manager, so that one write of an index
// file can be made to fail after the catalog was saved.
class IndexDDLTest : public DDLTest {
 protected:
  // Messages in the order they were sent. Nothing here clears the list, so the tests look at its
  // last entry, right after the statement that sent it.
  std::vector<std::u16string> Status;

  void SetUp() override {
    // The base set-up comes first: it leaves the Session that the handler below is attached to.
    DDLTest::SetUp();
    Session->SetOnStatusMessage([this](const std::u16string& Text) { Status.push_back(Text); });
  }

  // Table Name (A, B) keyed on A by the constraint "<Name>Key", with rows 1:30, 2:10, 3:20.
  void MakeTable(const std::u16string& Name) {
    Run(u"CREATE TABLE \"" + Name + u"\" (\"A\" INTEGER, \"B\" INTEGER, CONSTRAINT \"" + Name +
        u"Key\" PRIMARY KEY (\"A\"))");
    // B does not follow the order of A: an ascending index on B visits the rows as 2, 3, 1, so it
    // cannot pass for a copy of the key's index.
    InsertRows(Name, {u"A", u"B"}, {{1, 30}, {2, 10}, {3, 20}});
  }
  // For an index that exists, since the result is dereferenced at once. The lookup that is meant
  // to find nothing, in the limit test, passes false and compares with null instead.
  TKVRCatalogIndex& IndexOf(std::u16string_view Table, std::u16string_view Name) {
    return *static_cast<TKVRCatalogIndex*>(TableNamed(Table).Indexes().FindByName(Name, true));
  }
  bool Exists(const std::string& FileName) { return std::filesystem::exists(DatabaseFolder() + FileName); }
  // The table's files and its catalog entry agree and every row is in every index.
  void ExpectSound(const std::u16string& Table) {
    // VerifyTable answers true when it finds something wrong, so false is the good result.
    EXPECT_FALSE(Database->VerifyTable(Table, false)) << Utf8(Table);
  }
};

// ---- Creating, rebuilding and dropping ----

TEST_F(IndexDDLTest, IndexChangesReachTheIndexFileAndKeepItsBackupCopyOnlyWhenAsked) {
  // Create, alter and drop, each with and without NO BACKUP FILES; CopyKept is true just where
  // Statement lacks the clause. Before always carries the clause, so a copy found afterwards can
  // only come from Statement.
  struct TCase {
    const char* Name;
    std::u16string Before;     // run first, on the case's table T<n>
    std::u16string Statement;  // %s stands for the table
    std::string Indexes;       // the table's indexes afterwards
    bool CopyKept;
    std::u16string Done;
  } Cases[] = {
      {"create", u"", u"CREATE INDEX \"ByB\" ON \"%s\" (\"B\" DESC)", "%Key ByB", true,
       u"The index ByB was created successfully"},
      {"create, no backup files", u"", u"CREATE INDEX \"ByB\" ON \"%s\" (\"B\") NO BACKUP FILES", "%Key ByB", false,
       u"The index ByB was created successfully"},
      {"rebuild", u"CREATE INDEX \"ByB\" ON \"%s\" (\"B\") NO BACKUP FILES",
       u"ALTER INDEX \"ByB\" ON \"%s\" (\"B\", \"A\" DESC)", "%Key ByB", true, u"The index ByB was altered successfully"},
      {"rebuild, no backup files", u"CREATE INDEX \"ByB\" ON \"%s\" (\"B\") NO BACKUP FILES",
       u"ALTER INDEX \"ByB\" ON \"%s\" (\"B\", \"A\" DESC) NO BACKUP FILES", "%Key ByB", false,
       u"The index ByB was altered successfully"},
      {"drop", u"CREATE INDEX \"ByB\" ON \"%s\" (\"B\") NO BACKUP FILES", u"DROP INDEX \"ByB\" FROM \"%s\"", "%Key",
       true, u"The index ByB was dropped successfully"},
      {"drop, no backup files", u"CREATE INDEX \"ByB\" ON \"%s\" (\"B\") NO BACKUP FILES",
       u"DROP INDEX \"ByB\" FROM \"%s\" NO BACKUP FILES", "%Key", false, u"The index ByB was dropped successfully"},
  };
  int32_t Number = 0;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // A table of its own for each case, T0 to T5, keeps the copy left by one case from being taken
    // for the next one's.
    const std::u16string Table = u"T" + IntegerToStr(Number++);
    MakeTable(Table);
    if (!C.Before.empty()) Run(FormatString(C.Before, Table));
    // Without this the check of CopyKept could pass on a file that was there before the statement
    // ran.
    ASSERT_FALSE(Exists(Utf8(Table) + ".KVRIdx.Old"));
    Run(FormatString(C.Statement, Table));
    std::string Expected = C.Indexes;
    // For the first case "%Key ByB" becomes "T0Key ByB". Every Indexes text needs its %: without
    // one, find returns npos and replace throws.
    Expected.replace(Expected.find('%'), 1, Utf8(Table));
    EXPECT_EQ(NamesOf(TableNamed(Table).Indexes()), Expected);
    EXPECT_EQ(Exists(Utf8(Table) + ".KVRIdx.Old"), C.CopyKept);
    EXPECT_EQ(Status.back(), C.Done);
    ExpectSound(Table);
    // What the catalog file holds agrees with the files too.
    Database->Close(true);
    Database->Open(ltShared);
    EXPECT_EQ(NamesOf(TableNamed(Table).Indexes()), Expected);
    ExpectSound(Table);
  }
  // Read once after the loop, so it covers the preparing statements as well as the tested ones.
  EXPECT_TRUE(Errors().empty());
}

TEST_F(IndexDDLTest, TheDefinitionTakesColumnsDirectionsAndDescription) {
  MakeTable(u"T");
  // NO BACKUP FILES matters further down: a copy kept by this statement would still be there when
  // the description change is checked for leaving none.
  Run(u"CREATE INDEX \"Mixed\" ON \"T\" (\"B\" DESC, \"A\" ASC) DESCRIPTION 'by B' NO BACKUP FILES");
  // This reference is used only up to the ALTER; after it the index is looked up by name again.
  TKVRCatalogIndex& Index = IndexOf(u"T", u"Mixed");
  EXPECT_EQ(Index.IndexType(), itIndex);
  EXPECT_EQ(Index.Description(), u"by B");
  ASSERT_EQ(Index.IndexColumns().Count(), 2);
  // Positions start at 0 and follow the statement, not the table: B is first here although A is
  // the table's first column.
  EXPECT_EQ(Index.IndexColumns().GetIndexColumn(0)->SourceColumn()->Name(), u"B");
  EXPECT_TRUE(Index.IndexColumns().GetIndexColumn(0)->Descending());
  EXPECT_EQ(Index.IndexColumns().GetIndexColumn(1)->SourceColumn()->Name(), u"A");
  EXPECT_FALSE(Index.IndexColumns().GetIndexColumn(1)->Descending());
  // A description change needs no rebuild: the table's files stay as they are.
  const std::string IndexFile = FileBytes(DatabaseFolder() + "T.KVRIdx");
  // The column list repeats the definition exactly. A different list, as in the rebuild cases
  // above, rebuilds the index and leaves a copy.
  Run(u"ALTER INDEX \"Mixed\" ON \"T\" (\"B\" DESC, \"A\" ASC) DESCRIPTION 'by B, then A'");
  EXPECT_EQ(IndexOf(u"T", u"Mixed").Description(), u"by B, then A");
  EXPECT_TRUE(FileBytes(DatabaseFolder() + "T.KVRIdx") == IndexFile);
  EXPECT_FALSE(Exists("T.KVRIdx.Old"));
  EXPECT_EQ(Status.back(), u"The index Mixed was altered successfully");
  // A rename is a new checksum, which the files' headers carry at once.
  Run(u"RENAME INDEX \"Mixed\" ON \"T\" TO \"Both\"");
  EXPECT_EQ(NamesOf(TableNamed(u"T").Indexes()), "TKey Both");
  // After a rename the message carries the new name, not the one the statement started from.
  EXPECT_EQ(Status.back(), u"The index Both was renamed successfully");
  Database->Close(true);
  Database->Open(ltShared);
  EXPECT_EQ(NamesOf(TableNamed(u"T").Indexes()), "TKey Both");
  ExpectSound(u"T");
  EXPECT_EQ(RowsOf(u"T", {u"A", u"B"}), (std::vector<std::string>{"1:30", "2:10", "3:20"}));
}

TEST_F(IndexDDLTest, AnIndexNamedLikeAKeyConstraintsIndexTakesTheNameAndAPlainIndexKeepsIt) {
  Run(u"CREATE TABLE \"K\" (\"A\" INTEGER, \"B\" INTEGER, \"C\" INTEGER, CONSTRAINT \"PK\" PRIMARY KEY (\"A\"), "
      u"CONSTRAINT \"UQ\" UNIQUE (\"B\"))");
  // C holds 9 twice, so the index on C alone must accept duplicates even though it takes over the
  // name of a primary key's index.
  InsertRows(u"K", {u"A", u"B", u"C"}, {{1, 5, 9}, {2, 6, 9}});
  // The constraint keeps its name PK, while its index moves to PK1 and stays the one that enforces
  // it. The next statement does the same with UQ and UQ1.
  Run(u"CREATE INDEX \"PK\" ON \"K\" (\"C\")");
  Run(u"CREATE INDEX \"UQ\" ON \"K\" (\"C\", \"A\")");
  // Run after the creation, after reopening and after the refusal. It looks the table up itself
  // each time, so no pointer is carried over the close.
  const auto Check = [&] {
    TKVRBaseTable& K = TableNamed(u"K");
    // The renamed indexes keep their places at the front and the new ones follow in the order they
    // were created.
    EXPECT_EQ(NamesOf(K.Indexes()), "PK1 UQ1 PK UQ");
    const auto* Key = static_cast<TKVRConstraint*>(K.Constraints().FindByName(u"PK", true));
    const auto* Unique = static_cast<TKVRConstraint*>(K.Constraints().FindByName(u"UQ", true));
    EXPECT_EQ(Key->EnforcingIndex()->Name(), u"PK1");
    EXPECT_EQ(Unique->EnforcingIndex()->Name(), u"UQ1");
    EXPECT_EQ(IndexOf(u"K", u"PK").IndexType(), itIndex);
    ExpectSound(u"K");
  };
  Check();
  Database->Close(true);
  Database->Open(ltShared);
  Check();

  // A plain index of the name is not renamed: the new one is refused and nothing changes.
  const std::string Catalog = CatalogBytes();
  const auto [Message, Code] = RunError(u"CREATE INDEX \"PK\" ON \"K\" (\"B\")");
  EXPECT_EQ(Code, 400) << Utf8(Message);
  EXPECT_EQ(Status.back(), u"The creation of the index PK did not complete");
  EXPECT_TRUE(CatalogBytes() == Catalog);
  Check();
  // An entry is the function number, a blank and the error code, 140 being what CREATE INDEX logs.
  // Comparing the whole list also shows that the earlier statements logged nothing.
  EXPECT_EQ(Errors(), std::vector<std::string>{"140 400"});
}

TEST_F(IndexDDLTest, RefusalsChangeNothingAndAreLoggedOnceUnderTheirFunction) {
  MakeTable(u"T");
  Run(u"CREATE INDEX \"ByB\" ON \"T\" (\"B\")");
  // Both snapshots are taken once, before the loop, so a change left behind by one case also fails
  // the cases after it.
  const std::string Catalog = CatalogBytes();
  const std::string IndexFile = FileBytes(DatabaseFolder() + "T.KVRIdx");
  struct TCase {
    std::u16string SQL;
    // In these cases 401 answers a table, column or index that is not found, 400 a name already in
    // use, and 200 a change to the constraint's own index.
    int32_t Code;
    std::u16string Message;  // empty: not compared
    int32_t Function;
  } Cases[] = {
      {u"CREATE INDEX \"X\" ON \"Nowhere\" (\"A\")", 401,
       u"Kestrel Error #401 The table Nowhere does not exist in the schema Default", KVRFunctionCreateIndex},
      {u"CREATE INDEX \"X\" ON \"T\" (\"Nope\")", 401, u"", KVRFunctionCreateIndex},
      {u"CREATE INDEX \"ByB\" ON \"T\" (\"A\")", 400, u"", KVRFunctionCreateIndex},
      {u"ALTER INDEX \"Nope\" ON \"T\" (\"A\")", 401, u"", KVRFunctionAlterIndex},
      {u"ALTER INDEX \"ByB\" ON \"T\" (\"Nope\")", 401, u"", KVRFunctionAlterIndex},
      // The key constraint's own index belongs to the constraint.
      {u"DROP INDEX \"TKey\" FROM \"T\"", 200, u"", KVRFunctionDropIndex},
      {u"ALTER INDEX \"TKey\" ON \"T\" (\"B\")", 200, u"", KVRFunctionAlterIndex},
      {u"RENAME INDEX \"TKey\" ON \"T\" TO \"Other\"", 200, u"", KVRFunctionRenameIndex},
      {u"DROP INDEX \"Nope\" FROM \"T\"", 401, u"", KVRFunctionDropIndex},
      {u"RENAME INDEX \"ByB\" ON \"T\" TO \"TKey\"", 400, u"", KVRFunctionRenameIndex},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.SQL));
    const size_t Before = Errors().size();
    const auto [Message, Code] = RunError(C.SQL);
    EXPECT_EQ(Code, C.Code) << Utf8(Message);
    if (!C.Message.empty()) {
      EXPECT_EQ(Utf8(Message), Utf8(C.Message));
    }
    const std::vector<std::string> After = Errors();
    // The log grows from case to case, so only the difference counts. ASSERT stops the test before
    // back() could read an empty list.
    ASSERT_EQ(After.size(), Before + 1);
    EXPECT_EQ(After.back(), std::to_string(C.Function) + " " + std::to_string(C.Code));
    // A refusal must not leave a catalog update open behind it.
    EXPECT_FALSE(Database->CatalogManager().Updating());
    EXPECT_TRUE(CatalogBytes() == Catalog);
    EXPECT_TRUE(FileBytes(DatabaseFolder() + "T.KVRIdx") == IndexFile);
    EXPECT_EQ(NamesOf(TableNamed(u"T").Indexes()), "TKey ByB");
  }
  ExpectSound(u"T");
}

TEST_F(IndexDDLTest, AnIndexPastTheTablesLimitFailsBeforeAnythingIsWritten) {
  MakeTable(u"T");
  // With the key's index the table holds 406, the most its index file's header has room for.
  for (int I = 1; I < 406; ++I) Run(u"CREATE INDEX \"I" + Utf8ToUtf16(std::to_string(I)) + u"\" ON \"T\" (\"B\")");
  // The key's index plus I1 to I405 makes 406. With fewer, the next CREATE INDEX would be within
  // the limit and the checks below would mean nothing.
  ASSERT_EQ(TableNamed(u"T").Indexes().Count(), 406);
  const std::string Catalog = CatalogBytes();
  const std::string IndexFile = FileBytes(DatabaseFolder() + "T.KVRIdx");
  const auto [Message, Code] = RunError(u"CREATE INDEX \"OneTooMany\" ON \"T\" (\"A\")");
  EXPECT_EQ(Code, KVR_ERROR_MAXIMUM_REACHED) << Utf8(Message);
  EXPECT_EQ(Utf8(Message),
            "Kestrel Error #" + std::to_string(KVR_ERROR_MAXIMUM_REACHED) +
                " The maximum number of indexs in the table T has been reached (406)");
  EXPECT_FALSE(Database->CatalogManager().Updating());
  EXPECT_TRUE(CatalogBytes() == Catalog);
  EXPECT_TRUE(FileBytes(DatabaseFolder() + "T.KVRIdx") == IndexFile);
  // The files are not enough: the refused index must also be gone from the list this session holds
  // in memory.
  EXPECT_EQ(TableNamed(u"T").Indexes().Count(), 406);
  // Another session reads the same catalog: the refused index is nowhere.
  Database->CatalogManager().BeginRead();
  EXPECT_EQ(TableNamed(u"T").Indexes().FindByName(u"OneTooMany", false), nullptr);
  Database->CatalogManager().EndRead();
  ExpectSound(u"T");
}

TEST_F(IndexDDLTest, ASessionTemporaryTableTakesIndexChangesInsideATransaction) {
  MakeTable(u"T");
  Run(u"CREATE TEMPORARY TABLE \"Tmp\" (\"A\" INTEGER, \"B\" INTEGER)");
  InsertRows(u"Tmp", {u"A", u"B"}, {{1, 2}, {3, 4}});
  // Taken after Tmp was created, so the comparison at the end covers the index changes and the
  // rollback alone.
  const std::string Catalog = CatalogBytes();
  // Only T is named for the transaction, yet Tmp is the table whose indexes can change during it.
  Database->StartTransaction({u"T"}, 0);
  Run(u"CREATE INDEX \"ByB\" ON \"Tmp\" (\"B\")");
  // Tmp was declared without a key and still lists __PrimaryKey ahead of the indexes made here.
  EXPECT_EQ(NamesOf(TableNamed(u"Tmp").Indexes()), "__PrimaryKey ByB");
  EXPECT_EQ(Status.back(), u"The index ByB was created successfully");
  Run(u"RENAME INDEX \"ByB\" ON \"Tmp\" TO \"OnB\"");
  EXPECT_EQ(NamesOf(TableNamed(u"Tmp").Indexes()), "__PrimaryKey OnB");
  // A stored table is refused inside the transaction.
  const auto [Message, Code] = RunError(u"CREATE INDEX \"ByB\" ON \"T\" (\"B\")");
  EXPECT_EQ(Code, 404) << Utf8(Message);
  EXPECT_EQ(NamesOf(TableNamed(u"T").Indexes()), "TKey");
  Run(u"DROP INDEX \"OnB\" FROM \"Tmp\"");
  EXPECT_EQ(NamesOf(TableNamed(u"Tmp").Indexes()), "__PrimaryKey");
  Database->Rollback();
  EXPECT_TRUE(CatalogBytes() == Catalog);
  EXPECT_FALSE(Database->CatalogManager().Updating());
  // The rows were inserted before the transaction began, so the rollback leaves them.
  EXPECT_EQ(RowsOf(u"Tmp", {u"A", u"B"}), (std::vector<std::string>{"1:2", "3:4"}));
}

TEST_F(IndexDDLTest, AnUpdateableViewTakesNoIndex) {
  MakeTable(u"T");
  // A view made in the catalog as the view definitions leave one.
  Database->CatalogManager().BeginUpdate();
  TKVRPrivilegedConfigObjects& Views = Schema().SchemaViews();
  auto* View = static_cast<TKVRView*>(Views.GetNewObject(Session->CurrentUser()));
  View->SetName(u"V");
  View->SetUpdateable(true);
  View->GrantDefaultPrivileges();
  Views.Add(View);
  Database->CatalogManager().EndUpdate();
  // Taken after EndUpdate, so that adding the view does not count as a change made by the refused
  // statement.
  const std::string Catalog = CatalogBytes();
  const auto [Message, Code] = RunError(u"CREATE INDEX \"VI\" ON \"V\" (\"A\")");
  EXPECT_EQ(Utf8(Message),
            "Kestrel Error #902 An error occurred with the view V (You cannot create an index on an updateable view)");
  EXPECT_EQ(Code, 902);
  EXPECT_TRUE(CatalogBytes() == Catalog);
  EXPECT_FALSE(Database->CatalogManager().Updating());
  EXPECT_EQ(Errors(), std::vector<std::string>{"140 902"});
}

}  // namespace
}  // namespace kvr::test

namespace kvr::test {
namespace {

// Disk files of which the next write of an index file (a name ending in ".KVRIdx") fails once Fail
// is set; the catalog file and the other table files are written as usual.
class TFailingIndexFile : public TKVROSFile {
 public:
  // Fail is held by reference, so a file opened long before the flag is set still sees it. A
  // backup copy's name ends in ".Old" and therefore never matches.
  TFailingIndexFile(TKVRFileManager* Owner, const std::u16string& FileName, TKVRFileOptions Options, bool& Fail)
      : TKVROSFile(Owner, FileName, Options), FFail(Fail), FIndexFile(FileName.ends_with(u".KVRIdx")) {}
  int32_t Write(int64_t Offset, int32_t Count, const TKVRBytes& Buffer, int32_t BufferOffset) override {
    // The failure is a count of 0 bytes written, not an exception. Both overloads are replaced so
    // that neither way of writing gets past it.
    return Failing() ? 0 : TKVROSFile::Write(Offset, Count, Buffer, BufferOffset);
  }
  int32_t Write(int64_t Offset, int32_t Count, const void* Buffer) override {
    return Failing() ? 0 : TKVROSFile::Write(Offset, Count, Buffer);
  }

 private:
  // Fails once: the flag is cleared by the write it stops, so the writes that put the index file
  // back go through. Writes of other files leave it set.
  bool Failing() {
    if (!FFail || !FIndexFile) return false;
    FFail = false;
    return true;
  }
  bool& FFail;
  bool FIndexFile;
};

class TFailingIndexFiles : public TKVROSFileManager {
 public:
  TFailingIndexFiles() { Initialize(); }
  // Reset runs in this destructor's body, while Fail, which the files refer to, still exists.
  ~TFailingIndexFiles() override { Reset(); }
  std::unique_ptr<TKVRFile> CreateFileObject(const std::u16string& FileName, TKVRFileOptions Options) override {
    return std::make_unique<TFailingIndexFile>(this, FileName, Options, Fail);
  }
  bool Fail = false;
};

// The failure comes after the catalog file took the change: the first write of the index file after
// the catalog was saved fails.
TEST_F(IndexDDLTest, AFailedWriteOfTheIndexFileAfterTheCatalogWasWrittenPutsBothBack) {
  // Declared before M so that it is destroyed after it: M works through this pointer to the end.
  TFailingIndexFiles Files;
  AddDatabase(*Session, u"F", u"F", false, true);
  auto M = std::make_unique<TKVRLocalDatabaseManager>(FindDatabase(*Session, u"F"), &Files, *Session, true);
  M->Open(ltShared);
  // This local hides the fixture's Folder from here on, hence the this-> in its own initializer.
  const std::string Folder = this->Folder.Path() + "/F/";
  M->ExecuteStatement(u"CREATE TABLE \"T\" (\"A\" INTEGER, \"B\" INTEGER, CONSTRAINT \"TKey\" PRIMARY KEY (\"A\"))");
  {
    M->CatalogManager().BeginRead();
    auto* T = static_cast<TKVRBaseTable*>(M->Catalog().FindTable(M->Catalog().DefaultSchema(), u"T", nullptr, true, false));
    auto& Manager = *static_cast<TKVRTableManager*>(M->TableManagers().Open(T, ltShared));
    std::unique_ptr<TKVRRowsetRow> Row = Manager.CreateNewRow();
    std::unique_ptr<TKVRRowsetRowValues> Values = Manager.CreateRowValues();
    Values->SetRow(Row.get());
    for (int32_t A : {1, 2, 3}) {
      Values->Clear();
      Values->Items(1)->SetAsInteger(A);
      // B falls as A rises, giving 1:39, 2:38 and 3:37, so an index on B runs opposite to the key.
      Values->Items(2)->SetAsInteger(40 - A);
      int32_t Number = 0, Version = 0, Counter = 0;
      Manager.InsertRow(*Values, Number, Version, Counter, false);
    }
    Manager.Close(false, true, true);
    M->CatalogManager().EndRead();
  }
  M->ExecuteStatement(u"CREATE INDEX \"Old\" ON \"T\" (\"B\") NO BACKUP FILES");
  bool Armed = false;
  const auto Saved = M->CatalogManager().ConfigObjectChanged;
  // The saved handler runs first and the failure is set only afterwards, which places it behind
  // the catalog's save. Armed is cleared at the first call, so one statement gets one failure. The
  // handler stays installed after the loop and then merely passes calls on.
  M->CatalogManager().ConfigObjectChanged = [&](TKVRConfigObject* Object) {
    Saved(Object);
    if (Armed) Files.Fail = true;
    Armed = false;
  };
  // The fixture's TableNamed serves its own Database, so M needs its own lookup. The names are
  // copied into a string before the read ends.
  const auto Indexes = [&] {
    M->CatalogManager().BeginRead();
    const std::string Names = NamesOf(
        static_cast<TKVRBaseTable*>(M->Catalog().FindTable(M->Catalog().DefaultSchema(), u"T", nullptr, true, false))
            ->Indexes());
    M->CatalogManager().EndRead();
    return Names;
  };
  // Every statement starts from the same indexes, TKey and Old, because the one before it was put
  // back. That is why Old can still be altered, dropped and renamed in turn.
  const char16_t* Statements[] = {
      u"CREATE INDEX \"ByAB\" ON \"T\" (\"B\", \"A\")",
      u"CREATE INDEX \"ByAB\" ON \"T\" (\"B\", \"A\") NO BACKUP FILES",
      u"ALTER INDEX \"Old\" ON \"T\" (\"A\" DESC)",
      u"DROP INDEX \"Old\" FROM \"T\"",
      u"DROP INDEX \"Old\" FROM \"T\" NO BACKUP FILES",
      u"RENAME INDEX \"Old\" ON \"T\" TO \"New\"",
  };
  for (const char16_t* SQL : Statements) {
    SCOPED_TRACE(Utf8(SQL));
    const std::string Catalog = FileBytes(Folder + "KVRDatabase.KVRCat");
    Armed = true;
    const auto [Message, Code] = Raised([&] { M->ExecuteStatement(SQL); });
    Armed = false;
    // Cleared by hand as well, in case the statement ended before using up the failure; left set,
    // it would hit a later write.
    Files.Fail = false;
    EXPECT_NE(Code, 0) << Utf8(Message);
    EXPECT_FALSE(M->CatalogManager().Updating());
    EXPECT_TRUE(FileBytes(Folder + "KVRDatabase.KVRCat") == Catalog);
    // Holds for the statements without NO BACKUP FILES too: a copy is kept after success, not
    // after a failure.
    EXPECT_FALSE(std::filesystem::exists(Folder + "T.KVRIdx.Old"));
    EXPECT_EQ(Indexes(), "TKey Old");
    EXPECT_FALSE(M->VerifyTable(u"T", false));
  }
  // What the files hold, read again, agrees.
  M->Close(true);
  M->Open(ltShared);
  EXPECT_EQ(Indexes(), "TKey Old");
  EXPECT_FALSE(M->VerifyTable(u"T", false));
  // The same kind of statement that failed above now succeeds, so the failures left the table open
  // to further changes.
  M->ExecuteStatement(u"DROP INDEX \"Old\" FROM \"T\" NO BACKUP FILES");
  EXPECT_EQ(Indexes(), "TKey");
  M->Close(true);
}

}  // namespace
}  // namespace kvr::test
