// The administrative statements run through a real session: backups and restores with their event
// texts, publishing and update files, store files, roles and privileges granted in statement order,
// and the server-session statements.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "adminstmts_fixtures.h"
#include "engine/local/session/kvrconfigddl.h"
#include "engine/storage/kvrrownav.h"
#include "engine/storage/kvrtablemgr.h"
#include "engine/values/kvrcursorrow.h"
#include "engine/values/kvrcursor.h"

namespace kvr::test {
namespace {

// Four backups of E run under one name, and each is checked by its newest event and its file size.
// The restores that follow read what those backups left in the store, so the order of the sections
// matters.
TEST_F(AdminStatementTest, BackupAndRestoreDescribeWhatTheyDidInTheirEvents) {
  // The database backed up is another one than the statement's, which a backup cannot hold open.
  Run(u"CREATE DATABASE E PATH 'E'");
  auto* E = static_cast<TKVRLocalDatabaseManager*>(Session->OpenDatabase(u"E", ltShared));
  for (const char16_t* Name : {u"T", u"R0", u"R1", u"R2"})
    E->ExecuteStatement(u"CREATE TABLE " + std::u16string(Name) + u" (A INTEGER, B VARCHAR(200))");
  // Rows that compress well, so that the compression level shows in the backup's size.
  {
    // The rows go in through the table manager instead of INSERT statements: 200 rows, each with
    // 150 equal characters in B, which fits its VARCHAR(200).
    TKVRBaseTable& Table = *FindTable(*E, u"T");
    // This shared open is paired with the Close below, which must come before E itself is closed.
    auto& Manager = *static_cast<TKVRTableManager*>(E->TableManagers().Open(&Table, ltShared));
    std::unique_ptr<TKVRRowsetRow> Row = Manager.CreateNewRow();
    std::unique_ptr<TKVRRowsetRowValues> Values = Manager.CreateRowValues();
    // Values works on the row it is given here, so Row must outlive it. Declared after Row, Values
    // is destroyed first.
    Values->SetRow(Row.get());
    for (int32_t I = 0; I < 200; ++I) {
      // Clearing first keeps values of the previous row from carrying over. Columns are numbered
      // from 1, so A is item 1 and B is item 2.
      Values->Clear();
      Values->Items(1)->SetAsInteger(I);
      Values->Items(2)->SetAsString(std::u16string(150, u'x'));
      int32_t Number = 0, Version = 0, Counter = 0;
      Manager.InsertRow(*Values, Number, Version, Counter, false);
    }
    Manager.Close(false, true, true);
  }
  // CloseDatabase gets a separate base-class pointer. E is not used again after this; the
  // statements below name the database in their text instead.
  TKVRDatabaseManager* Closed = E;
  Session->CloseDatabase(Closed);
  // Each case pairs the clauses with the tail of the event they must produce. An omitted
  // description leaves its place empty, hence the two spaces after "Description:", and omitted
  // flags are written as No.
  const struct {
    const char16_t* Clauses;
    const char* Event;
  } Cases[] = {
      {u"", "Tables: All Tables Description:  Compression: 6 Catalog Included: No Published Updates Excluded: No"},
      {u" COMPRESSION 6", "Tables: All Tables Description:  Compression: 6 Catalog Included: No Published Updates "
                          "Excluded: No"},
      {u" COMPRESSION 0", "Tables: All Tables Description:  Compression: 0 Catalog Included: No Published Updates "
                          "Excluded: No"},
      {u" TABLES T, R1 DESCRIPTION 'Nightly copy' COMPRESSION 0 INCLUDE CATALOG EXCLUDE PUBLISHED UPDATES",
       "Tables: T, R1 Description: Nightly copy Compression: 0 Catalog Included: Yes Published Updates Excluded: Yes"},
  };
  // Sizes runs parallel to Cases: index 0 has no clause, 1 is level 6, 2 is level 0, and 3 is the
  // backup of two tables.
  std::vector<uintmax_t> Sizes;
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Utf8(Case.Clauses));
    Run(u"BACKUP DATABASE E AS Nightly TO STORE B" + std::u16string(Case.Clauses));
    // Events of earlier rounds stay in the list, so only the last entry belongs to the backup just
    // made.
    const std::vector<std::string> Logged = Events(51);
    ASSERT_FALSE(Logged.empty());
    EXPECT_EQ(Logged.back(), std::string("0 0 Database: E Backup Name: Nightly Destination: B ") + Case.Event);
    std::filesystem::path File;
    // The loop keeps whichever entry comes last, and directory order is unspecified, so the size
    // is the backup's only as long as the store folder holds no other file.
    for (const auto& Entry : std::filesystem::directory_iterator(StoreFolder())) File = Entry.path();
    ASSERT_FALSE(File.empty());
    Sizes.push_back(std::filesystem::file_size(File));
  }
  // Without COMPRESSION the backup is made exactly as with COMPRESSION 6.
  EXPECT_EQ(Sizes[0], Sizes[1]);
  // Level 0 must give a larger file than level 6 for the same data. Sizes[3] takes no part,
  // because that backup covers other contents.
  EXPECT_LT(Sizes[0], Sizes[2]);

  // The latest backup named Nightly was made with TABLES T, R1, yet the event expected for this
  // restore says All Tables: the text follows the clauses of the restore, not what the backup
  // holds.
  Run(u"RESTORE DATABASE E FROM Nightly IN STORE B");
  Run(u"RESTORE DATABASE E FROM Nightly IN STORE B INCLUDE CATALOG RESET PUBLISHED TABLES");
  Run(u"RESTORE DATABASE E FROM Nightly IN STORE B TABLES T, R1");
  // The whole list is compared, so the three restores must log exactly one event each, in the
  // order they ran.
  EXPECT_EQ(Events(53), (std::vector<std::string>{
                            "0 0 Database: E Backup Name: Nightly Destination: B Tables: All Tables Catalog "
                            "Included: No Published Tables Reset: No",
                            "0 0 Database: E Backup Name: Nightly Destination: B Tables: All Tables Catalog Included: Yes "
                            "Published Tables Reset: Yes",
                            "0 0 Database: E Backup Name: Nightly Destination: B Tables: T, R1 Catalog Included: No "
                            "Published Tables Reset: No"}));

  // A failure is logged under the statement's code and writes no information event.
  EXPECT_EQ(RunError(u"BACKUP DATABASE Nope AS X TO STORE B").second, 401);
  // The text after the code is the formatted error message itself, here that the database Nope
  // does not exist. Being the last entry under 51, it also shows that no information event
  // followed it.
  EXPECT_EQ(Events(51).back(), "2 401 " + Utf8(FormatString(SKVRErrorDoesNotExist, u"database", u"Nope")));
}

// The rows of a query, "v1|v2" over the visible columns, in the query's order.
std::vector<std::string> QueryRows(TKVRLocalDatabaseManager& Database, std::u16string_view SQL) {
  // The statement manager belongs to the database and is handed back through FreeStatementManager
  // below, not deleted here.
  TKVRStatementManager* Statement = Database.PrepareStatement(SQL);
  std::vector<std::string> Result;
  {
    // The cursor and its row live in an inner block so that both are destroyed before the
    // statement that produced them is freed.
    std::unique_ptr<TKVRCursor> Cursor(Statement->Execute());
    std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
    TKVRCursorColumns& Columns = Cursor->CursorColumns();
    for (Cursor->First(); !Cursor->EoF(); Cursor->Next()) {
      Cursor->GetCurrentRow(*Row, false);
      std::string Line;
      for (int32_t I = 0; I < Columns.Count(); ++I) {
        TKVRCursorColumn& Column = *Columns.GetCursorColumn(I);
        if (Column.Hidden()) continue;
        // The value is looked up by the position of the source column, not by I, since the
        // cursor's column order need not match the order of the row's values.
        TKVRValue& Value = *Row->Values().Items(Column.SourceColumn()->Position());
        // The bar is added only once Line has text: "Q" stays bare, then "Insert" makes it
        // "Q|Insert". A null is written as NULL to tell it from an empty string.
        Line += (Line.empty() ? "" : "|") + (Value.IsNull() ? std::string("NULL") : Utf8(Value.AsString()));
      }
      Result.push_back(Line);
    }
  }
  Database.FreeStatementManager(Statement);
  return Result;
}

// CREATE TABLE ... FROM [PUBLISHED] UPDATES makes a table of one row per change: of the current logs
// of the published tables (all, or those listed), or of a saved update file.
TEST_F(AdminStatementTest, ATableMadeFromUpdatesHoldsOneRowPerChange) {
  Run(u"CREATE TABLE P (K INTEGER NOT NULL, V INTEGER, PRIMARY KEY (K))");
  Run(u"CREATE TABLE Q (K INTEGER NOT NULL, W VARCHAR(10), PRIMARY KEY (K))");
  // Publishing comes before the changes, because the logs can only hold what happens after it.
  Run(u"PUBLISH DATABASE D TABLES Q, P BY ROW");
  Run(u"INSERT INTO Q (K, W) VALUES (1, 'one')");
  Run(u"INSERT INTO P (K, V) VALUES (5, 50)");
  Run(u"UPDATE P SET V = 51 WHERE K = 5");
  Run(u"DELETE FROM Q WHERE K = 1");
  // These are the four changes above in the order they were made, alternating between the two
  // tables. Listing only P leaves the middle two.
  const std::vector<std::string> All = {"Q|Insert", "P|Insert", "P|Update", "Q|Delete"};
  const struct {
    const char16_t* Create;
    std::vector<std::string> Rows;
  } Cases[] = {
      {u"CREATE TABLE AllChanges FROM PUBLISHED UPDATES TABLES Q, P", All},
      {u"CREATE TABLE PChanges FROM PUBLISHED UPDATES TABLES P", {"P|Insert", "P|Update"}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(Utf8(C.Create));
    Run(C.Create);
    // "CREATE TABLE " is 13 characters long, so the name starts at 13 and ends before " FROM". For
    // AllChanges that is found at 23, which gives a length of 10.
    const std::u16string Name = std::u16string(C.Create).substr(13, std::u16string(C.Create).find(u" FROM") - 13);
    // Sorting by time stamp merges the changes of both tables back into the order they were made,
    // whatever order the logs were read in.
    EXPECT_EQ(QueryRows(*Database, u"SELECT TableName, UpdateType FROM " + Name + u" ORDER BY UpdateTimeStamp"),
              C.Rows);
  }
  // Without a list every table's log is read: T has none, which fails the load.
  EXPECT_EQ(RunError(u"CREATE TABLE Every FROM PUBLISHED UPDATES").first,
            u"Kestrel Error #1304 Error saving updates for the database D (The table T is not published)");
  // The logs are read, not emptied: a saved file holds the same changes.
  Run(u"SAVE UPDATES FOR DATABASE D AS U1 TO STORE B TABLES Q, P");
  Run(u"CREATE TABLE Saved FROM UPDATES U1 IN STORE B");
  EXPECT_EQ(QueryRows(*Database, u"SELECT TableName, UpdateType FROM Saved ORDER BY UpdateTimeStamp"), All);
  // A file that is not there fails the statement; the table made before the load stays, empty.
  const auto [Message, Code] = RunError(u"CREATE TABLE Missing FROM UPDATES Nope IN STORE B");
  // The exact code is left open: it must be an error, but not 900.
  EXPECT_NE(Code, 0) << Utf8(Message);
  EXPECT_NE(Code, 900) << Utf8(Message);
  EXPECT_EQ(QueryRows(*Database, u"SELECT TableName FROM Missing"), std::vector<std::string>{});
}

TEST_F(AdminStatementTest, PublishingAndUpdateFilesNameTheirTables) {
  Run(u"PUBLISH DATABASE D TABLES T BY ROW");
  EXPECT_TRUE(static_cast<TKVRBaseTable*>(FindTable(*Database, u"T"))->IsPublished());
  // The test changes no row between publishing and saving, so it is about the clauses and their
  // events, not about moving data.
  Run(u"SAVE UPDATES FOR DATABASE D AS U1 TO STORE B DESCRIPTION 'first'");
  Run(u"LOAD UPDATES FOR DATABASE D FROM U1 IN STORE B TABLES T DISABLE TRIGGERS");
  Run(u"UNPUBLISH DATABASE D");
  EXPECT_FALSE(static_cast<TKVRBaseTable*>(FindTable(*Database, u"T"))->IsPublished());
  EXPECT_EQ(Events(55), (std::vector<std::string>{"0 0 Database: D Tables: T"}));
  // A statement without a TABLES list is logged as All Tables, even though T is the only table the
  // test published.
  EXPECT_EQ(Events(56), (std::vector<std::string>{"0 0 Database: D Tables: All Tables"}));
  EXPECT_EQ(Events(57), (std::vector<std::string>{"0 0 Database: D Updates Name: U1 Destination: B Tables: All "
                                                  "Tables Description: first Compression: 6"}));
  // DISABLE TRIGGERS leaves no trace in the event text; only the table list of the LOAD shows.
  EXPECT_EQ(Events(59),
            (std::vector<std::string>{"0 0 Database: D Updates Name: U1 Destination: B Tables: T"}));
}

TEST_F(AdminStatementTest, StoreFilesAreCopiedRenamedAndDeleted) {
  // The test writes into the store folder directly, before any statement has used the store, so
  // the folder has to exist first.
  std::filesystem::create_directories(StoreFolder());
  {
    // The inner block closes the stream, which flushes the bytes to disk before COPY FILE reads
    // them.
    std::ofstream File(StoreFolder() + "a.txt", std::ios::binary);
    File << "payload";
  }
  Run(u"COPY FILE \"a.txt\" IN STORE B TO \"b.txt\"");
  EXPECT_EQ(FileBytes(StoreFolder() + "b.txt"), "payload");
  Run(u"RENAME FILE \"b.txt\" IN STORE B TO \"c.txt\"");
  EXPECT_FALSE(std::filesystem::exists(StoreFolder() + "b.txt"));
  EXPECT_EQ(FileBytes(StoreFolder() + "c.txt"), "payload");
  Run(u"DELETE FILE \"c.txt\" FROM STORE B");
  EXPECT_FALSE(std::filesystem::exists(StoreFolder() + "c.txt"));
  // The source outlives all three statements: the copy left it in place, and the rename and delete
  // touched only the copied file.
  EXPECT_TRUE(std::filesystem::exists(StoreFolder() + "a.txt"));
  // Failures are logged under each statement's code.
  EXPECT_EQ(RunError(u"COPY FILE \"a.txt\" IN STORE Nope TO \"b.txt\"").second, 401);
  EXPECT_EQ(RunError(u"RENAME FILE \"a.txt\" IN STORE Nope TO \"b.txt\"").second, 401);
  EXPECT_EQ(RunError(u"DELETE FILE \"a.txt\" FROM STORE Nope").second, 401);
  // Exactly one event under each code means that the three failures did not share a code, and that
  // the successful statements above added none.
  for (int32_t Code : {410, 411, 412}) {
    SCOPED_TRACE(Code);
    ASSERT_EQ(Events(Code).size(), 1u);
    EXPECT_EQ(Events(Code)[0].substr(0, 6), "2 401 ");
  }
}

TEST_F(AdminStatementTest, PrivilegesGoOutPrivilegeByPrivilegeToEachGranteeInOrder) {
  Run(u"CREATE USER Al PASSWORD 'a'");
  Run(u"CREATE ROLE Clerks");
  const int32_t Select = PrivilegeTypeFromName(u"Select"), Insert = PrivilegeTypeFromName(u"Insert");
  Run(u"GRANT SELECT, INSERT ON DATABASE D TO Al, Clerks");
  for (const char16_t* Grantee : {u"Al", u"Clerks"}) {
    SCOPED_TRACE(Utf8(Grantee));
    EXPECT_TRUE(Holds(u"database", u"D", Select, Grantee));
    EXPECT_TRUE(Holds(u"database", u"D", Insert, Grantee));
  }
  // (SELECT, Al), (SELECT, Nobody) fails: INSERT never reaches Al, and what was done stays.
  Run(u"REVOKE SELECT, INSERT ON DATABASE D FROM Al");
  EXPECT_EQ(RunError(u"GRANT SELECT, INSERT ON STORE B TO Al, Nobody").second, 401);
  EXPECT_TRUE(Holds(u"store", u"B", Select, u"Al"));
  EXPECT_FALSE(Holds(u"store", u"B", Insert, u"Al"));
  // The REVOKE above took both privileges from Al, so finding SELECT afterwards proves this partly
  // failed grant gave it.
  EXPECT_EQ(RunError(u"GRANT SELECT, INSERT ON DATABASE D TO Al, Nobody").second, 401);
  EXPECT_TRUE(Holds(u"database", u"D", Select, u"Al"));
  EXPECT_FALSE(Holds(u"database", u"D", Insert, u"Al"));
  // Revoking follows the same order: SELECT leaves Clerks, then Nobody fails, so Clerks keeps
  // INSERT.
  EXPECT_EQ(RunError(u"REVOKE SELECT, INSERT ON DATABASE D FROM Clerks, Nobody").second, 401);
  EXPECT_FALSE(Holds(u"database", u"D", Select, u"Clerks"));
  EXPECT_TRUE(Holds(u"database", u"D", Insert, u"Clerks"));
  // The two failed grants, on the store and on the database, are counted here and the failed
  // revoke below; statements that succeeded add nothing.
  EXPECT_EQ(Events(80).size(), 2u);
  EXPECT_EQ(Events(81).size(), 1u);

  // The same order on a table of the database, through the database manager.
  TKVRPrivilegedConfigObject& Table = *FindTable(*Database, u"T");
  // FindPrivilege returns an index, so a negative result means that the grantee does not hold the
  // privilege on the table.
  const auto OnTable = [&](int32_t Privilege, std::u16string_view Grantee) {
    return Table.FindPrivilege(
               Privilege, static_cast<TKVRAuthorization*>(Config().Authorizations().FindByName(Grantee, true))) >= 0;
  };
  Run(u"GRANT SELECT, INSERT ON TABLE T TO Al, Clerks");
  for (const char16_t* Grantee : {u"Al", u"Clerks"}) {
    SCOPED_TRACE(Utf8(Grantee));
    EXPECT_TRUE(OnTable(Select, Grantee));
    EXPECT_TRUE(OnTable(Insert, Grantee));
  }
  Run(u"REVOKE SELECT, INSERT ON TABLE T FROM Al");
  EXPECT_EQ(RunError(u"GRANT SELECT, INSERT ON TABLE T TO Al, Nobody").second, 401);
  EXPECT_TRUE(OnTable(Select, u"Al"));
  EXPECT_FALSE(OnTable(Insert, u"Al"));
  EXPECT_EQ(Events(80).size(), 3u);

  Run(u"GRANT ALL PRIVILEGES ON DATABASE D TO Al");
  // Checking one privilege by name anchors the comparison below, which would also pass if neither
  // Al nor the role held anything.
  EXPECT_TRUE(Holds(u"database", u"D", PrivilegeTypeFromName(u"Backup"), u"Al"));
  // Every privilege a database has, as the Administrators role holds them all.
  for (int32_t Privilege = 0; Privilege <= 10; ++Privilege)
    EXPECT_EQ(Holds(u"database", u"D", Privilege, u"Al"), Holds(u"database", u"D", Privilege, u"Administrators"))
        << Privilege;
  // This also removes the SELECT that the failed grant left with Al, so none of the privileges 0
  // to 10 may remain.
  Run(u"REVOKE ALL PRIVILEGES ON DATABASE D FROM Al");
  for (int32_t Privilege = 0; Privilege <= 10; ++Privilege) EXPECT_FALSE(Holds(u"database", u"D", Privilege, u"Al"));
}

TEST_F(AdminStatementTest, RolesGoOutRoleByRoleToEachUserInOrder) {
  Run(u"CREATE USER Al PASSWORD 'a'");
  Run(u"CREATE USER Bo PASSWORD 'b'");
  Run(u"CREATE ROLE R1");
  Run(u"CREATE ROLE R2");
  Run(u"GRANT R1, R2 TO Al, Bo");
  for (const char16_t* User : {u"Al", u"Bo"})
    for (const char16_t* Role : {u"R1", u"R2"}) EXPECT_TRUE(HasRole(User, Role)) << Utf8(User) << Utf8(Role);
  // Taking both roles back gives the failing grant below a clean start; otherwise R2 would still
  // be there from the first grant.
  Run(u"REVOKE R1, R2 FROM Al, Bo");
  // (R1, Al), (R1, Nobody) fails: R2 never reaches Al.
  EXPECT_EQ(RunError(u"GRANT R1, R2 TO Al, Nobody").second, 401);
  EXPECT_TRUE(HasRole(u"Al", u"R1"));
  EXPECT_FALSE(HasRole(u"Al", u"R2"));
  // Al holds R1 from the partly failed grant. It is revoked before Nobody fails the statement, and
  // that removal stays.
  EXPECT_EQ(RunError(u"REVOKE R1 FROM Al, Nobody").second, 401);
  EXPECT_FALSE(HasRole(u"Al", u"R1"));
  EXPECT_EQ(Events(82).size(), 1u);
  EXPECT_EQ(Events(83).size(), 1u);
}

TEST_F(AdminStatementTest, ServerSessionStatementsChangeNothingInALocalSession) {
  // The configuration file is compared byte for byte before and after, so any change the two
  // statements saved there would show.
  const std::string Before = FileBytes(Folder.Path() + "/" + Utf8(Session->ConfigManager()->FileName()));
  Run(u"DISCONNECT SERVER SESSION 5");
  Run(u"REMOVE SERVER SESSION 2");
  EXPECT_EQ(FileBytes(Folder.Path() + "/" + Utf8(Session->ConfigManager()->FileName())), Before);
  // Neither statement may end the session that runs it, so it must still be logged in.
  EXPECT_TRUE(Session->LoggedIn());
}

}  // namespace
}  // namespace kvr::test
