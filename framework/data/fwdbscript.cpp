/*
 * Keeps the SQL that builds the two databases as ordered lists of statements and runs them through
 * one engine session. InstallFrameworkDatabases makes both databases known to the session first;
 * RunScript then opens each in turn and executes its list from front to back. The order inside a
 * list counts, since an index or an insert needs its table to exist. The program's database
 * depends on the other one: its UID routine updates the generator row in SystemDB, so both must be
 * reachable under the same session.
 */
#include "framework/data/fwdbscript.h"

#include "engine/base/kvrstredit.h"
#include "engine/components/kvrcompdatabase.h"
#include "engine/components/kvrcompsession.h"
#include "engine/components/kvrcompengine.h"

#include <memory>

namespace kvr {

namespace {

// Runs a list on one database through a component that lives for this call alone. The statements
// go to the engine one by one and no transaction is started here, so when one raises, those before
// it have already run and those after it do not. The unique_ptr destroys the component on that
// path too.
void RunScript(TKVRSession& aSession, std::u16string_view aDatabase, const std::vector<std::u16string_view>& aScript) {
  auto Database = std::make_unique<TKVRDatabase>(nullptr);
  // The component finds its session by name; it has to be the caller's, where the databases were
  // just created.
  Database->SetSessionName(aSession.SessionName());
  // Two names are in play. This one identifies the component within the session, for instance
  // fwInstall_SystemDB, and its prefix keeps it apart from the engine database, which the next
  // line names.
  Database->SetDatabaseName(u"fwInstall_" + std::u16string(aDatabase));
  Database->SetDatabase(aDatabase);
  Database->Open();
  for (std::u16string_view Statement : aScript) Database->Execute(Statement);
  Database->Close();
}

}  // namespace

// UIDGenerator holds a single row, whose UID is the next number to hand out. It starts at
// 100000000, far above where generated ID columns usually count, and MaxID in the statements unit
// uses the current value as its upper bound. A second row would upset this, because the UID
// routine updates and reads the table without a condition.
const std::vector<std::u16string_view>& SystemDBScript() {
  // Built on the first call and kept for the life of the program. The views point at string
  // literals, so they stay valid as long as the list does; a view of a temporary string would not.
  static const std::vector<std::u16string_view> Script = {
      u"CREATE TABLE ConfigurationSettings (ID INTEGER GENERATED ALWAYS AS IDENTITY, SectionName VARCHAR(100), "
      u"ElementName VARCHAR(100), \"Value\" CLOB, StaffID INTEGER DEFAULT 0, DateEdited TIMESTAMP, "
      u"PRIMARY KEY (ID))",
      u"CREATE INDEX BySectionElement ON ConfigurationSettings (SectionName, ElementName, StaffID)",
      // Activity counters: one row per user, table, name and kind.
      u"CREATE TABLE ApplicationActivities (ID INTEGER GENERATED ALWAYS AS IDENTITY, AuthorID INTEGER, "
      u"LinkTable VARCHAR(60), Name VARCHAR(200), ApplicationActivitiesTypeID INTEGER, RecordID INTEGER, "
      u"IconIndex INTEGER, EditCount INTEGER DEFAULT 0, DateEdited TIMESTAMP, PRIMARY KEY (ID))",
      u"CREATE TABLE UIDGenerator (UID INTEGER, NextMaxUID INTEGER)",
      u"INSERT INTO UIDGenerator (UID, NextMaxUID) VALUES (100000000, 199999999)",
  };
  return Script;
}

// UID raises the counter first and then reads one less: from 100000000 the update stores 100000001
// and the caller gets 100000000. OID and TypeID take COALESCE(MIN(ID), 0), which yields one row
// even when nothing matches, so FETCH has a value to read. When several rows match, the lowest ID
// wins: with types 4 Invoice and 9 INVOICE, TypeID('invoice') gives 4.
const std::vector<std::u16string_view>& DataDBScript() {
  // Many tables refer to their owner by LinkTable and LinkID, a table name and a row ID: an image
  // with Organisations and 3 belongs to organisation 3. No foreign key guards the pair, so
  // deleting the owner leaves such rows behind unless the caller removes them. Column names that
  // are also SQL words, such as "Current", "Top" and "Left", are quoted here, and statements that
  // use them should quote them as well. A new comment is current by default, a new e-mail address
  // is not.
  static const std::vector<std::u16string_view> Script = {
      u"CREATE TABLE BusinessObjects (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(60), "
      u"Description VARCHAR(200), BusObjType VARCHAR(1) DEFAULT 'N', QueryClass VARCHAR(60), FormClass VARCHAR(60), "
      u"Color INTEGER, SecurityLevel INTEGER DEFAULT 0, Icon INTEGER DEFAULT 0, LogicalOrder INTEGER DEFAULT 0, "
      u"AcceptsLinks BOOLEAN, AcceptsComments BOOLEAN, AcceptsImages BOOLEAN, AcceptsEmails BOOLEAN, "
      u"AcceptsPhones BOOLEAN, DisplayScript CLOB, ListScript CLOB, ViewScript CLOB, DiaryScript CLOB, "
      u"SummaryScript CLOB, Settings CLOB, CreatesLinks BOOLEAN, \"Top\" INTEGER DEFAULT 0, \"Left\" INTEGER DEFAULT 0, "
      u"LinkToImages BOOLEAN DEFAULT FALSE, LinkToPhones BOOLEAN DEFAULT FALSE, LinkToAddresses BOOLEAN DEFAULT FALSE, "
      u"LinkToEmailAddresses BOOLEAN DEFAULT FALSE, LinkToComments BOOLEAN DEFAULT FALSE, "
      u"AddNewButton BOOLEAN DEFAULT FALSE, PRIMARY KEY (ID))",
      u"CREATE TABLE Resources (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(100), Description VARCHAR(200), "
      u"ComponentID INTEGER, LinkTable VARCHAR(60), ParentID INTEGER DEFAULT 0, LogicalOrder INTEGER DEFAULT 0, "
      u"SecurityLevel INTEGER DEFAULT 0, Icon INTEGER DEFAULT 0, SQLStr CLOB, ScriptStr CLOB, ObjectProperties CLOB, "
      u"TargetTable VARCHAR(60), AuthorID INTEGER, LocationID INTEGER, PRIMARY KEY (ID))",
      u"CREATE TABLE HelpItems (ID INTEGER GENERATED ALWAYS AS IDENTITY, ParentID INTEGER DEFAULT 0, "
      u"Name VARCHAR(100), LogicalOrder INTEGER DEFAULT 0, Content CLOB, PRIMARY KEY (ID))",
      u"CREATE TABLE EditHistory (ID INTEGER GENERATED ALWAYS AS IDENTITY, LinkID INTEGER, AuthorID INTEGER, "
      u"StatusID INTEGER, LinkTable VARCHAR(60), ChangeType VARCHAR(38), DateCreated TIMESTAMP, PRIMARY KEY (ID))",
      u"CREATE TABLE ChangeLog (ID INTEGER GENERATED ALWAYS AS IDENTITY, LinkID INTEGER, LinkTable VARCHAR(60), "
      u"ObjectProperties CLOB, AuthorID INTEGER, PRIMARY KEY (ID))",
      u"CREATE TABLE Types (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(60), LinkTable VARCHAR(60), "
      u"LinkField VARCHAR(60), PRIMARY KEY (ID))",
      u"CREATE TABLE Status (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(60), LogicalOrder INTEGER, "
      u"LinkTable VARCHAR(60), PRIMARY KEY (ID))",
      u"CREATE TABLE Searches (ID INTEGER GENERATED ALWAYS AS IDENTITY, LinkTable VARCHAR(60), Name VARCHAR(100), "
      u"SQLStr CLOB, PRIMARY KEY (ID))",
      u"CREATE TABLE Images (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(200), LinkTable VARCHAR(60), "
      u"LinkID INTEGER, Description VARCHAR(200), Image BLOB, Medium BLOB, Thumbnail BLOB, DateTaken DATE, "
      u"DateEdited TIMESTAMP, PRIMARY KEY (ID))",
      u"CREATE TABLE Staff (ID INTEGER GENERATED ALWAYS AS IDENTITY, FirstName VARCHAR(60), LastName VARCHAR(60), "
      u"FullName VARCHAR(120), LoginName VARCHAR(60), Password VARCHAR(200), SecurityLevel INTEGER DEFAULT 0, "
      u"OrganisationID INTEGER, Active BOOLEAN DEFAULT TRUE, PRIMARY KEY (ID))",
      u"CREATE TABLE Organisations (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(120), "
      u"SystemCompany BOOLEAN DEFAULT FALSE, CountryID INTEGER, PRIMARY KEY (ID))",
      u"CREATE TABLE EmailAddresses (ID INTEGER GENERATED ALWAYS AS IDENTITY, LinkTable VARCHAR(60), LinkID INTEGER, "
      u"Email VARCHAR(200), \"Current\" BOOLEAN DEFAULT FALSE, Description VARCHAR(100), PRIMARY KEY (ID))",
      u"CREATE TABLE Phones (ID INTEGER GENERATED ALWAYS AS IDENTITY, LinkTable VARCHAR(60), LinkID INTEGER, "
      u"PhoneNumber VARCHAR(40), Description VARCHAR(100), PRIMARY KEY (ID))",
      u"CREATE TABLE Addresses (ID INTEGER GENERATED ALWAYS AS IDENTITY, LinkTable VARCHAR(60), LinkID INTEGER, "
      u"Address VARCHAR(400), CountryID INTEGER, PRIMARY KEY (ID))",
      u"CREATE TABLE Comments (ID INTEGER GENERATED ALWAYS AS IDENTITY, LinkTable VARCHAR(60), LinkID INTEGER, "
      u"StaffID INTEGER, Comment CLOB, \"Current\" BOOLEAN DEFAULT TRUE, DateCreated TIMESTAMP, PRIMARY KEY (ID))",
      u"CREATE TABLE Links (ID INTEGER GENERATED ALWAYS AS IDENTITY, StartTable VARCHAR(60), StartID INTEGER, "
      u"EndTable VARCHAR(60), EndID INTEGER, AuthorID INTEGER, PRIMARY KEY (ID))",
      u"CREATE TABLE Countries (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(100), Code VARCHAR(3), "
      u"PRIMARY KEY (ID))",
      u"CREATE TABLE FileNotes (ID INTEGER GENERATED ALWAYS AS IDENTITY, LinkTable VARCHAR(60), LinkID INTEGER, "
      u"FileName VARCHAR(400), Description VARCHAR(200), StaffID INTEGER, DateCreated TIMESTAMP, PRIMARY KEY (ID))",
      u"CREATE TABLE CIS (ID INTEGER GENERATED ALWAYS AS IDENTITY, LinkTable VARCHAR(60), LinkID INTEGER, "
      u"Name VARCHAR(100), Content CLOB, PRIMARY KEY (ID))",
      // Diary events.
      u"CREATE TABLE Events (ID INTEGER GENERATED ALWAYS AS IDENTITY, StaffID INTEGER, DateStart TIMESTAMP, "
      u"DateEnd TIMESTAMP, Memo CLOB, PRIMARY KEY (ID))",
      // The next unique identity of the installation's generator.
      u"CREATE FUNCTION UID () RETURNS INTEGER\n"
      u"BEGIN\n"
      u"  DECLARE Result INTEGER DEFAULT 0;\n"
      u"  DECLARE c CURSOR FOR s;\n"
      u"  EXECUTE IMMEDIATE 'UPDATE SystemDB.UIDGenerator SET UID = UID + 1';\n"
      u"  PREPARE s FROM 'SELECT UID - 1 AS Given FROM SystemDB.UIDGenerator';\n"
      u"  OPEN c;\n"
      u"  FETCH FIRST FROM c INTO Result;\n"
      u"  CLOSE c;\n"
      u"  RETURN Result;\n"
      u"END",
      // The system's own organisation, the owner of rows of any table; 0 without one.
      u"CREATE FUNCTION OID (IN aTableName VARCHAR(60)) RETURNS INTEGER\n"
      u"BEGIN\n"
      u"  DECLARE Result INTEGER DEFAULT 0;\n"
      u"  DECLARE c CURSOR FOR s;\n"
      u"  PREPARE s FROM 'SELECT COALESCE(MIN(ID), 0) AS Found FROM Organisations WHERE SystemCompany = TRUE';\n"
      u"  OPEN c;\n"
      u"  FETCH FIRST FROM c INTO Result;\n"
      u"  CLOSE c;\n"
      u"  RETURN Result;\n"
      u"END",
      // The identity of the type of that name; 0 when none bears it.
      u"CREATE FUNCTION TypeID (IN aName VARCHAR(60)) RETURNS INTEGER\n"
      u"BEGIN\n"
      u"  DECLARE Result INTEGER DEFAULT 0;\n"
      u"  DECLARE c CURSOR FOR s;\n"
      u"  PREPARE s FROM 'SELECT COALESCE(MIN(ID), 0) AS Found FROM Types WHERE UPPER(Name) = UPPER(?)';\n"
      u"  OPEN c USING aName;\n"
      u"  FETCH FIRST FROM c INTO Result;\n"
      u"  CLOSE c;\n"
      u"  RETURN Result;\n"
      u"END",
      // The people who log on.
      u"CREATE TABLE People (ID INTEGER GENERATED ALWAYS AS IDENTITY, FullName VARCHAR(120), Password VARCHAR(200), "
      u"\"Current\" BOOLEAN DEFAULT TRUE, SecurityLevelID INTEGER DEFAULT 0, PRIMARY KEY (ID))",
  };
  return Script;
}

// The scripts create their objects without testing whether they exist, so the session's
// configuration should hold neither database beforehand. The program's database must not be named
// SystemDB, since that name is taken by the second one.
void InstallFrameworkDatabases(TKVRSession& aSession, std::u16string_view aDataName, std::u16string_view aDataPath,
                               std::u16string_view aSystemPath) {
  aSession.Open();
  // The name is an identifier and takes double quotes, the path is a text literal and takes single
  // ones. QuoteString gets the matching mark, so a blank in either one does not break the
  // statement.
  aSession.Execute(u"CREATE DATABASE " + QuoteString(aDataName, u'"') + u" PATH " + QuoteString(aDataPath, u'\''));
  aSession.Execute(u"CREATE DATABASE SystemDB PATH " + QuoteString(aSystemPath, u'\''));
  // Both databases exist by now. SystemDB is filled first, so the generator row is in place before
  // the program's database receives the UID routine that uses it.
  RunScript(aSession, u"SystemDB", SystemDBScript());
  RunScript(aSession, aDataName, DataDBScript());
}

}  // namespace kvr
