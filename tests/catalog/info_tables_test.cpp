// Every information table a configuration or catalog list defines, built on a base table and checked
// column by column and index by index against the layout each list must show.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrconfiginfo.h"
#include "engine/catalog/kvrconstraint.h"
#include "engine/catalog/kvrdatabase.h"
#include "engine/catalog/kvrjob.h"
#include "engine/catalog/kvrmigrator.h"
#include "engine/catalog/kvrmodule.h"
#include "engine/catalog/kvrroutine.h"
#include "engine/catalog/kvrselection.h"
#include "engine/catalog/kvrstore.h"
#include "engine/catalog/kvrtextfilter.h"
#include "engine/catalog/kvrtrigger.h"
#include "engine/catalog/kvruser.h"
#include "engine/values/kvrtype.h"
#include "tests/catalog/table_fixture.h"

namespace kvr::test {
namespace {

// One expected column, read from a line such as "Name VARCHAR(80) ci": the name, the type (VARCHAR(n),
// CLOB, INTEGER, BIGINT, FLOAT, BOOLEAN, DECIMAL(scale), DATE, TIME, TIMESTAMP) and "ci" when it compares
// ignoring case.
struct TExpectedColumn {
  // Kept as UTF-16 so it compares directly with what the catalog column's Name() returns.
  std::u16string Name;
  // Zero is itself an expectation here: a field that ParseColumn leaves alone must also be 0 in
  // the built column. An INTEGER column that came back with a length or a scale therefore fails
  // the test.
  int32_t DataType = 0, SubType = 0, Length = 0, Scale = 0;
  bool IgnoreCase = false;
};

// Cuts Text at each Separator and strips spaces from both ends of the parts. The result has one
// part more than there are separators, so empty text gives one empty part rather than no parts,
// and a trailing separator adds an empty part at the end. "Name, CreatedOn" cut at the comma gives
// "Name" and "CreatedOn".
std::vector<std::string> Split(const std::string& Text, char Separator) {
  std::vector<std::string> Parts;
  std::string Part;
  for (char C : Text) {
    if (C == Separator) {
      Parts.push_back(Part);
      Part.clear();
    } else {
      Part += C;
    }
  }
  // The last part has no separator behind it, so the loop has not stored it yet.
  Parts.push_back(Part);
  // Without the trimming, the second part of "Name CLOB; Size BIGINT" would keep its leading
  // space. ParseColumn, which cuts at spaces, would then find an empty name and take "Size" for
  // the type.
  for (std::string& Item : Parts) {
    while (!Item.empty() && Item.front() == ' ') Item.erase(0, 1);
    while (!Item.empty() && Item.back() == ' ') Item.pop_back();
  }
  return Parts;
}

// Widens char by char without decoding anything, so it is right for plain ASCII text only, which
// is what the expectation strings hold.
std::u16string Wide(const std::string& Text) { return std::u16string(Text.begin(), Text.end()); }

// Turns one expectation line into the values the built column must report. Words are taken by
// position: name, type, then the optional mark. They must be separated by exactly one space, since
// a double space would yield an empty word and shift the rest. A line with fewer than two words
// makes at() throw, which ends the test instead of passing quietly.
TExpectedColumn ParseColumn(const std::string& Line) {
  const std::vector<std::string> Words = Split(Line, ' ');
  TExpectedColumn Column;
  Column.Name = Wide(Words.at(0));
  const std::string& Type = Words.at(1);
  // Reads the number after the opening bracket; stoi stops at the closing one, so "VARCHAR(80)"
  // leaves "80)" and gives 80. The lambda is called only in the branches whose type has a bracket.
  // It holds a reference into Words, which lives as long as the function.
  const auto Argument = [&Type]() { return std::stoi(Type.substr(Type.find('(') + 1)); };
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // types without an argument are compared whole.
  if (Type.rfind("VARCHAR(", 0) == 0) {
    Column.DataType = dtCharacter;
    Column.Length = Argument();
  } else if (Type == "CLOB") {
    // A CLOB is told by two values together, the large object type and its subtype, so both have
    // to be set.
    Column.DataType = dtLargeObject;
    Column.SubType = subCLOB;
  } else if (Type.rfind("DECIMAL(", 0) == 0) {
    Column.DataType = dtDecimal;
    // The argument of DECIMAL goes to Scale, not Length: DECIMAL(2) expects scale 2 and length 0.
    Column.Scale = Argument();
  } else if (Type == "INTEGER") {
    Column.DataType = dtInteger;
  } else if (Type == "BIGINT") {
    Column.DataType = dtBigInt;
  } else if (Type == "FLOAT") {
    Column.DataType = dtFloat;
  } else if (Type == "BOOLEAN") {
    Column.DataType = dtBoolean;
  } else if (Type == "DATE") {
    Column.DataType = dtDate;
  } else if (Type == "TIME") {
    Column.DataType = dtTime;
  } else if (Type == "TIMESTAMP") {
    Column.DataType = dtTimeStamp;
  } else {
    // Reports the misspelt type without stopping, because a function that returns a value cannot
    // use the fatal assertions. The column goes on with data type 0.
    ADD_FAILURE() << "unknown type in the expectation: " << Type;
  }
  // Only the exact third word "ci" counts. "CreateSQL CLOB ci" expects a column that ignores case,
  // "Description CLOB" one that does not.
  Column.IgnoreCase = Words.size() > 2 && Words[2] == "ci";
  return Column;
}

using TListMaker = std::function<std::unique_ptr<TKVRConfigObjects>(TKVRConfig&, TKVRCatalog&)>;

// The class-level definition (what an information table of the class is built from before any list
// exists) must be the one a list of the class gives.
template <class L>
TListMaker ConfigList() {
  // Nothing is built when the case table is filled; the returned function makes a fresh list each
  // time a test calls it. The catalog parameter is unnamed because these lists are constructed
  // from the configuration alone, yet it must stay so that both makers fit TListMaker.
  return [](TKVRConfig& Config, TKVRCatalog&) -> std::unique_ptr<TKVRConfigObjects> {
    auto List = std::make_unique<L>(&Config);
    // Compares addresses, not contents: the instance must hand out the very object the class
    // returns, and an equal copy would fail. The check is non-fatal because the lambda has to
    // return the list.
    EXPECT_EQ(List->GetTableDefinition(), &L::TableDefinition());
    return List;
  };
}

// The counterpart of ConfigList for list classes whose constructor also takes the catalog. Which
// maker a case needs depends on that constructor alone: the procedure and function privileges
// concern routines but still use ConfigList.
template <class L>
TListMaker CatalogList() {
  return [](TKVRConfig& Config, TKVRCatalog& Catalog) -> std::unique_ptr<TKVRConfigObjects> {
    auto List = std::make_unique<L>(&Config, &Catalog);
    EXPECT_EQ(List->GetTableDefinition(), &L::TableDefinition());
    return List;
  };
}

// One row of expectations, for one list class. Columns and index names are compared by position,
// so their order in the strings is part of what is tested.
struct TCase {
  // Serves three purposes: the name the list must report, the name of the table built from it, and
  // the name of the generated test. It must therefore be unique among the cases and use only
  // letters, digits and underscores, as GoogleTest demands of parameter names.
  const char* Table;
  // Called once for each character set, with the configuration and catalog of that pass.
  TListMaker Make;
  const char* Columns;  // "; " between columns
  const char* Indexes;  // ", " between index (and column) names; empty for none
};

// The buffer statistics of local and of server sessions.
constexpr const char* BufferStatisticsColumns =
    "SessionID INTEGER; SessionName VARCHAR(80) ci; DatabaseName VARCHAR(80) ci; TableName VARCHAR(80) ci; "
    "BufferMgr VARCHAR(80) ci; MaxBufferSize INTEGER; CurrentBufferSize INTEGER; Hits BIGINT; Misses BIGINT; "
    "HitRatio DECIMAL(2); Reads BIGINT; BytesRead BIGINT; Writes BIGINT; BytesWritten BIGINT";

// The table is built on the first call and kept for the rest of the run. Test registration and
// test bodies thus see the same rows under the same positions, whatever the order in which static
// objects are initialised. A new row is picked up without further change, as the suite takes its
// range from the size.
const std::vector<TCase>& Cases() {
  static const std::vector<TCase> All = {
      {"DataTypes", ConfigList<TKVRDataTypes>(), "Name VARCHAR(80) ci; Description CLOB; BinarySize INTEGER", "Name"},
      {"Collations", ConfigList<TKVRCollations>(), "Name VARCHAR(80) ci; Description CLOB", "Name"},
      {"ConfigObjects", ConfigList<TKVRSelectedConfigObjects>(),
       "ParentName VARCHAR(80) ci; ParentType VARCHAR(30) ci; Name VARCHAR(80) ci; Type VARCHAR(30) ci; "
       "CreateSQL CLOB ci; PostCreateSQL CLOB ci; PreDropSQL CLOB ci; DropSQL CLOB ci",
       "ParentName, ParentType, Name, Type"},
      {"ConfigDifference", ConfigList<TKVRConfigObjectsDifference>(),
       "ParentName VARCHAR(80) ci; ParentType VARCHAR(30) ci; Name VARCHAR(80) ci; Type VARCHAR(30) ci; "
       "AlterSQL CLOB ci",
       "ParentName, ParentType, Name, Type"},
      {"Dependencies", ConfigList<TKVRDependencies>(),
       "ParentName VARCHAR(80) ci; ParentType VARCHAR(15) ci; Name VARCHAR(80) ci; Type VARCHAR(15) ci; "
       "DependentParentName VARCHAR(80) ci; DependentParentType VARCHAR(15) ci; DependentName VARCHAR(80) ci; "
       "DependentType VARCHAR(80) ci",
       "ParentName, ParentType, Name, Type, DependentParentName, DependentParentType, DependentName, "
       "DependentType"},
      {"Modules", ConfigList<TKVRModules>(),
       "Name VARCHAR(80) ci; Description CLOB; FilePath VARCHAR(255) ci; FileVersion VARCHAR(15) ci; "
       "FileDescription CLOB; Type VARCHAR(30) ci; CharacterSet VARCHAR(30) ci; CreateSQL CLOB ci; DropSQL CLOB ci",
       "Name"},
      {"TextFilters", ConfigList<TKVRTextFilters>(),
       "Name VARCHAR(80) ci; Description CLOB; Type VARCHAR(15) ci; ModuleName VARCHAR(255) ci; CreateSQL CLOB ci; "
       "DropSQL CLOB ci",
       "Name"},
      {"WordGenerators", ConfigList<TKVRWordGenerators>(),
       "Name VARCHAR(80) ci; Description CLOB; ModuleName VARCHAR(255) ci; CreateSQL CLOB ci; DropSQL CLOB ci",
       "Name"},
      {"Migrators", ConfigList<TKVRMigrators>(),
       "Name VARCHAR(80) ci; Description CLOB; ModuleName VARCHAR(255) ci; CreateSQL CLOB ci; DropSQL CLOB ci",
       "Name"},
      {"MigratorParams", ConfigList<TKVRMigratorParams>(),
       "Name VARCHAR(80) ci; Mode VARCHAR(15) ci; Type VARCHAR(30) ci; Collation VARCHAR(80) ci; Length INTEGER; "
       "Precision INTEGER; Scale INTEGER; DefaultValue VARCHAR(60); OrdinalPos INTEGER",
       "Name"},
      {"MigratorTables", ConfigList<TKVRMigratorTables>(), "Name VARCHAR(80) ci", "Name"},
      {"MigratorViews", ConfigList<TKVRMigratorViews>(), "Name VARCHAR(80) ci", "Name"},
      {"MigratorFunctions", ConfigList<TKVRMigratorFunctions>(), "Name VARCHAR(80) ci", "Name"},
      {"MigratorProcedures", ConfigList<TKVRMigratorProcedures>(), "Name VARCHAR(80) ci", "Name"},
      {"LogEvents", ConfigList<TKVRLogEvents>(),
       "Category VARCHAR(15) ci; Function VARCHAR(80) ci; ErrorCode INTEGER; Description CLOB; "
       "LogTimeStamp TIMESTAMP; Version DECIMAL(2); Build INTEGER; ProductType VARCHAR(80) ci; User VARCHAR(80) ci; "
       "Process VARCHAR(80) ci; ThreadID INTEGER; SessionID INTEGER; SessionName VARCHAR(80) ci; "
       "SessionDescription CLOB; IPAddress VARCHAR(16) ci; Encrypted BOOLEAN",
       "Category, Version, User, Process"},
      {"FileIOStatistics", ConfigList<TKVRFileIOStatistics>(),
       "FileName VARCHAR(255) ci; BlockSize INTEGER; MaxSize BIGINT; Hits BIGINT; Misses BIGINT; HitRatio DECIMAL(2); "
       "Reads BIGINT; BytesRead BIGINT; AvgRead DECIMAL(2); Writes BIGINT; BytesWritten BIGINT; AvgWrite DECIMAL(2); "
       "TotalAllocated BIGINT; TotalDirty BIGINT; TotalFlushes BIGINT",
       "FileName"},
      {"SessionStatistics", ConfigList<TKVRSessionStatistics>(), BufferStatisticsColumns,
       "SessionID, SessionName, DatabaseName, TableName"},
      {"ServerSessionStatistics", ConfigList<TKVRServerStatistics>(), BufferStatisticsColumns,
       "SessionID, SessionName, DatabaseName, TableName"},
      {"Backups", ConfigList<TKVRBackups>(),
       "Name VARCHAR(255) ci; Description CLOB; DatabaseName VARCHAR(80) ci; DatabasePath VARCHAR(255) ci; "
       "CreatedOn TIMESTAMP; CreatedBy VARCHAR(80); CompressionLevel INTEGER; Size BIGINT; IncludesCatalog BOOLEAN; "
       "CatalogVersion DECIMAL(2); NumTables INTEGER; Tables CLOB",
       "Name, CreatedOn"},
      {"Updates", ConfigList<TKVRUpdates>(),
       "Name VARCHAR(255) ci; Description CLOB; DatabaseName VARCHAR(80) ci; DatabasePath VARCHAR(255) ci; "
       "CreatedOn TIMESTAMP; CreatedBy VARCHAR(80); CompressionLevel INTEGER; Size BIGINT; NumTables INTEGER; "
       "Tables CLOB",
       "Name, CreatedOn"},
      {"ServerSessions", ConfigList<TKVRServerSessions>(),
       "ID INTEGER; Name VARCHAR(80) ci; Description CLOB; Created TIMESTAMP; LastConnected TIMESTAMP; "
       "Connected BOOLEAN; Encrypted BOOLEAN; IPAddress VARCHAR(16) ci; User VARCHAR(80) ci; Process VARCHAR(80) ci",
       "ID, Name"},
      {"ServerSessionLocks", ConfigList<TKVRServerSessionLocks>(),
       "SessionID INTEGER; SessionName VARCHAR(80) ci; DatabaseName VARCHAR(80) ci; ObjectName VARCHAR(80) ci; "
       "ObjectType VARCHAR(15) ci; LockType VARCHAR(15) ci; Number INTEGER",
       "SessionID, SessionName, DatabaseName"},
      {"LoggedStatements", ConfigList<TKVRStatementsLogged>(),
       "ExecutedOn TIMESTAMP; User VARCHAR(80) ci; Process VARCHAR(80) ci; SessionID INTEGER; "
       "SessionName VARCHAR(80) ci; SessionDescription CLOB; DatabaseName VARCHAR(80) ci; SQL CLOB ci; "
       "ExecutionTime FLOAT; RowsAffected INTEGER",
       ""},
      {"Authorizations", ConfigList<TKVRAuthorizations>(),
       "Name VARCHAR(80) ci; Description CLOB; Attributes CLOB; CreateSQL CLOB ci; DropSQL CLOB ci", "Name"},
      {"Users", ConfigList<TKVRUsers>(),
       "Name VARCHAR(80) ci; Password VARCHAR(80); PasswordLastChanged TIMESTAMP; Description CLOB; "
       "Attributes CLOB; CreateSQL CLOB ci; DropSQL CLOB ci",
       "Name"},
      {"Roles", ConfigList<TKVRRoles>(),
       "Name VARCHAR(80) ci; Description CLOB; Attributes CLOB; CreateSQL CLOB ci; DropSQL CLOB ci", "Name"},
      {"UserRoles", ConfigList<TKVRUserRoles>(),
       "Name VARCHAR(80) ci; GrantedTo VARCHAR(80) ci; GrantedBy VARCHAR(80) ci; CreateSQL CLOB ci; DropSQL CLOB ci",
       "Name, GrantedTo"},
      {"Databases", ConfigList<TKVRDatabaseContainers>(),
       "Name VARCHAR(80) ci; Description CLOB; Attributes CLOB; Path VARCHAR(255) ci; InMemory BOOLEAN; "
       "EncryptedCatalog BOOLEAN; DefaultCollation VARCHAR(80) ci; CatalogCharacterSet VARCHAR(30) ci; "
       "CatalogVersion DECIMAL(2); CreateSQL CLOB ci; DropSQL CLOB ci",
       "Name"},
      {"DatabasePrivileges", ConfigList<TKVRDatabasePrivileges>(),
       "Name VARCHAR(80) ci; Privilege VARCHAR(15) ci; GrantedTo VARCHAR(80) ci; GrantedBy VARCHAR(80) ci",
       "Name, GrantedTo"},
      {"Jobs", ConfigList<TKVRJobs>(),
       "Name VARCHAR(80) ci; Description CLOB; Attributes CLOB; Version DECIMAL(2); Category VARCHAR(15) ci; "
       "UserName VARCHAR(80) ci; StartDate DATE; EndDate DATE; Type VARCHAR(15) ci; Interval INTEGER; "
       "Days VARCHAR(60) ci; DayNumber INTEGER; DayOfMonth VARCHAR(15) ci; Months VARCHAR(60) ci; StartTime TIME; "
       "EndTime TIME; Definition CLOB; LastRun TIMESTAMP; NextRun TIMESTAMP; Enabled BOOLEAN; CreateSQL CLOB ci; "
       "DropSQL CLOB ci",
       "Name"},
      {"Stores", ConfigList<TKVRStores>(),
       "Name VARCHAR(80) ci; Description CLOB; Attributes CLOB; Type VARCHAR(15) ci; Path VARCHAR(255) ci; "
       "Address VARCHAR(16) ci; Host VARCHAR(60) ci; Port INTEGER; Service VARCHAR(60) ci; UserName VARCHAR(80) ci; "
       "Password VARCHAR(60); RemoteStore VARCHAR(80) ci; Signature VARCHAR(60); Encrypted BOOLEAN; "
       "EncryptionPassword VARCHAR(60); Compression INTEGER; Timeout INTEGER; Ping BOOLEAN; PingInterval INTEGER; "
       "CreateSQL CLOB ci; DropSQL CLOB ci",
       "Name"},
      {"StorePrivileges", ConfigList<TKVRStorePrivileges>(),
       "Name VARCHAR(80) ci; Privilege VARCHAR(15) ci; GrantedTo VARCHAR(80) ci; GrantedBy VARCHAR(80) ci",
       "Name, GrantedTo"},
      {"Files", ConfigList<TKVRStoreFiles>(),
       "Name VARCHAR(255) ci; CreatedOn TIMESTAMP; ModifiedOn TIMESTAMP; Size BIGINT", "Name, CreatedOn, ModifiedOn"},
      {"Constraints", CatalogList<TKVRConstraints>(),
       "TableName VARCHAR(80) ci; Name VARCHAR(80) ci; Description CLOB; Type VARCHAR(15) ci; "
       "EnforcingIndex VARCHAR(80) ci; TargetTable VARCHAR(80) ci; TargetTableConstraint VARCHAR(80) ci; "
       "UpdateAction VARCHAR(15) ci; DeleteAction VARCHAR(15) ci; CheckExpr CLOB; ErrorCode INTEGER; "
       "ErrorMessage CLOB; CreateSQL CLOB ci; DropSQL CLOB ci",
       "TableName, Name, Type, TargetTable"},
      {"ConstraintColumns", CatalogList<TKVRConstraintColumns>(),
       "TableName VARCHAR(80) ci; ConstraintName VARCHAR(80) ci; ColumnName VARCHAR(80) ci; OrdinalPos INTEGER",
       "TableName, ConstraintName, ColumnName"},
      {"Triggers", CatalogList<TKVRTriggers>(),
       "TableName VARCHAR(80) ci; Name VARCHAR(80) ci; Description CLOB; ActionTime VARCHAR(15) ci; "
       "ActionType VARCHAR(15) ci; Condition CLOB; Definition CLOB; Enabled BOOLEAN; OrdinalPos INTEGER; "
       "CreateSQL CLOB ci; DropSQL CLOB ci",
       "TableName, Name"},
      {"TriggerColumns", CatalogList<TKVRTriggerColumns>(),
       "TableName VARCHAR(80) ci; TriggerName VARCHAR(80) ci; ColumnName VARCHAR(80) ci; OrdinalPos INTEGER",
       "TableName, TriggerName, ColumnName"},
      {"Procedures", CatalogList<TKVRProcedures>(),
       "Name VARCHAR(80) ci; Description CLOB; Attributes CLOB; Version DECIMAL(2); Implementation VARCHAR(15) ci; "
       "Definition CLOB; ModuleName VARCHAR(60) ci; NumParams INTEGER; CreateSQL CLOB ci; DropSQL CLOB ci",
       "Name"},
      {"Functions", CatalogList<TKVRFunctions>(),
       "Name VARCHAR(80) ci; Description CLOB; Attributes CLOB; Version DECIMAL(2); Implementation VARCHAR(15) ci; "
       "Definition CLOB; ModuleName VARCHAR(60) ci; NumParams INTEGER; Type VARCHAR(30) ci; "
       "Collation VARCHAR(80) ci; Length INTEGER; Precision INTEGER; Scale INTEGER; CreateSQL CLOB ci; "
       "DropSQL CLOB ci",
       "Name"},
      {"ProcedureParams", CatalogList<TKVRProcedureParams>(),
       "ProcedureName VARCHAR(80) ci; Name VARCHAR(80) ci; Description CLOB; Mode VARCHAR(15) ci; "
       "Type VARCHAR(30) ci; Collation VARCHAR(80) ci; Length INTEGER; Precision INTEGER; Scale INTEGER; "
       "OrdinalPos INTEGER",
       "ProcedureName, Name"},
      {"FunctionParams", CatalogList<TKVRFunctionParams>(),
       "FunctionName VARCHAR(80) ci; Name VARCHAR(80) ci; Description CLOB; Mode VARCHAR(15) ci; "
       "Type VARCHAR(30) ci; Collation VARCHAR(80) ci; Length INTEGER; Precision INTEGER; Scale INTEGER; "
       "OrdinalPos INTEGER",
       "FunctionName, Name"},
      {"ProcedurePrivileges", ConfigList<TKVRProcedurePrivileges>(),
       "Name VARCHAR(80) ci; Privilege VARCHAR(15) ci; GrantedTo VARCHAR(80) ci; GrantedBy VARCHAR(80) ci",
       "Name, GrantedTo"},
      {"FunctionPrivileges", ConfigList<TKVRFunctionPrivileges>(),
       "Name VARCHAR(80) ci; Privilege VARCHAR(15) ci; GrantedTo VARCHAR(80) ci; GrantedBy VARCHAR(80) ci",
       "Name, GrantedTo"},
  };
  return All;
}

// The parameter is a position in Cases() and not the case itself, so GoogleTest can copy and print
// it as a plain number.
class InformationTable : public ::testing::TestWithParam<size_t> {};

// Builds each table twice, once per character set, in a new fixture. The expected columns are the
// same both times, so VARCHAR(80) must report length 80 in ANSI and in Unicode alike. A failed
// ASSERT leaves the whole test, so a fatal failure in the ANSI pass also skips the Unicode one.
TEST_P(InformationTable, HasTheListedColumnsAndIndexes) {
  const TCase& Case = Cases()[GetParam()];
  for (int32_t Set : {csAnsi, csUnicode}) {
    SCOPED_TRACE(std::string(Case.Table) + (Set == csUnicode ? " (Unicode)" : " (ANSI)"));
    TTablesFixture F(Set);
    // The list is constructed with the addresses of the fixture's configuration and catalog. F has
    // to be declared before it, since locals are destroyed in reverse order and the list must go
    // first.
    std::unique_ptr<TKVRConfigObjects> List = Case.Make(F.Config, F.Catalog);
    const TKVRInfoTable* Definition = List->GetTableDefinition();
    // Fatal, because the pointer is dereferenced below to build the table.
    ASSERT_NE(Definition, nullptr);
    EXPECT_EQ(List->GetTableName(), Wide(Case.Table));

    TKVRBaseTable* Table = F.AddTable(Wide(Case.Table));
    // The table starts with nothing but its name; this call gives it the columns, indexes and
    // buffer sizes checked from here on.
    Table->BuildInfoTable(*Definition);
    // Of the four sizes only the blob block depends on the character set: it doubles from 64 to
    // 128 for Unicode.
    EXPECT_EQ(Table->BlobBlockSize(), Set == csUnicode ? 128 : 64);
    EXPECT_EQ(Table->MaxRowBufferSize(), 4096);
    EXPECT_EQ(Table->MaxIndexBufferSize(), 8192);
    EXPECT_EQ(Table->MaxBlobBufferSize(), 4096);

    const std::vector<std::string> Lines = Split(Case.Columns, ';');
    // The extra one is the row ID column that stands before the listed ones: DataTypes lists three
    // columns and must have four. Being fatal, the check also keeps the loop below from asking for
    // a column that does not exist, and it catches a column missing from the expectation.
    ASSERT_EQ(Table->Columns().Count(), static_cast<int32_t>(Lines.size()) + 1);
    EXPECT_EQ(Table->Columns().GetColumn(0)->Name(), u"__RowID");
    for (size_t I = 0; I < Lines.size(); ++I) {
      const TExpectedColumn Want = ParseColumn(Lines[I]);
      const TKVRCatalogColumn& Got = *Table->Columns().GetColumn(static_cast<int32_t>(I) + 1);
      // Adds the expectation line to each failure message in this pass, which tells which column
      // was wrong.
      SCOPED_TRACE(Lines[I]);
      EXPECT_EQ(Got.Name(), Want.Name);
      EXPECT_EQ(Got.DataType(), Want.DataType);
      EXPECT_EQ(Got.SubType(), Want.SubType);
      EXPECT_EQ(Got.Length(), Want.Length);
      EXPECT_EQ(Got.Scale(), Want.Scale);
      // Bit 20 of the collation is the one compared with the "ci" mark; the other bits are not
      // looked at. The bit must also be clear for columns without the mark, numbers and dates
      // included.
      EXPECT_EQ((Got.Collation() & (1 << 20)) != 0, Want.IgnoreCase);
    }

    // Splitting an empty string would give one empty name and so demand one index.
    // LoggedStatements, which has none, needs the empty list made here.
    const std::vector<std::string> Indexed =
        *Case.Indexes ? Split(Case.Indexes, ',') : std::vector<std::string>{};
    ASSERT_EQ(Table->Indexes().Count(), static_cast<int32_t>(Indexed.size()));
    for (size_t I = 0; I < Indexed.size(); ++I) {
      TKVRCatalogIndex* Index = Table->Indexes().GetIndex(static_cast<int32_t>(I));
      EXPECT_EQ(Index->Name(), Wide(Indexed[I]));
      EXPECT_EQ(Index->IndexType(), itIndex);
      // Several names mean several indexes of one column each, not one index over them all: "Name,
      // CreatedOn" expects two. The count is fatal because the next check reads the first index
      // column.
      ASSERT_EQ(Index->IndexColumns().Count(), 1);
      // Follows the index column to the table column it refers to, so an index with the right name
      // over the wrong column is still caught.
      EXPECT_EQ(Index->IndexColumns().GetIndexColumn(0)->SourceColumn()->Name(), Wide(Indexed[I]));
    }
  }
}

// Makes one test per row, numbered from 0 to the size less one and named after its table, so a
// single list can be run with a filter on that name.
INSTANTIATE_TEST_SUITE_P(EveryList, InformationTable, ::testing::Range<size_t>(0, Cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& Info) { return std::string(Cases()[Info.param].Table); });

}  // namespace
}  // namespace kvr::test
