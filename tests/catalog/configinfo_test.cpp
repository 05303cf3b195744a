/*
 * Pins down the table name, columns and indexes that the catalog's list classes report for their
 * information tables, and the lock regions of the log. Each table case holds an empty list created
 * without a configuration. Describe lets the list build its columns and turns them, together with
 * the indexes, into one line of text that is compared with a literal. A change in order, name,
 * type, length, scale, collation flag or index therefore shows up as a difference between two
 * strings.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/catalog/kvrconfiginfo.h"
#include "engine/catalog/kvrmigrator.h"
#include "engine/catalog/kvrmodule.h"
#include "engine/catalog/kvrtextfilter.h"
#include "engine/values/kvrcolumns.h"
#include "engine/values/kvrtype.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {
namespace {

// The columns as built, one "Name TYPE[ ci]" per column joined by ", ", then " | " and the indexes.
std::string Describe(const TKVRConfigObjects& List) {
  // Starts empty and is filled by the list itself, so the text shows what BuildTableColumns adds
  // and in which order.
  TKVRColumns Columns(csAnsi);
  List.BuildTableColumns(Columns);
  std::string Text;
  for (int32_t I = 0; I < Columns.Count(); ++I) {
    const TKVRColumn* C = Columns.Items(I);
    // The separator is written before a column and only when text is already there, so the first
    // column has none in front and the last none behind.
    if (!Text.empty()) Text += ", ";
    Text += Utf16ToUtf8(C->Name()) + " ";
    switch (C->DataType()) {
      case dtCharacter:
        Text += "VARCHAR(" + std::to_string(C->Length()) + ")";
        break;
      case dtLargeObject:
        // Large objects share one data type and differ only in their subtype; whatever is not a
        // CLOB is written as BLOB.
        Text += C->SubType() == subCLOB ? "CLOB" : "BLOB";
        break;
      case dtInteger:
        Text += "INTEGER";
        break;
      case dtBigInt:
        Text += "BIGINT";
        break;
      case dtFloat:
        Text += "FLOAT";
        break;
      case dtBoolean:
        Text += "BOOLEAN";
        break;
      case dtTimeStamp:
        Text += "TIMESTAMP";
        break;
      case dtDecimal:
        // Only the scale is written. A changed precision would not be noticed by these cases.
        Text += "DECIMAL(" + std::to_string(C->Scale()) + ")";
        break;
      default:
        // A type without a case of its own is written as its number, so an unexpected one appears
        // in the failure message instead of vanishing from the text.
        Text += "type " + std::to_string(C->DataType());
    }
    // The flag is a single bit of the collation, tested apart from the data type. It therefore
    // marks CLOB columns too, such as CreateSQL, while Description and CreatedBy are expected
    // without it.
    if (C->Collation() & (1 << 20)) Text += " ci";
  }
  // The bar is written even when no index follows, which is why the expected text of
  // LoggedStatements ends with it.
  Text += " |";
  for (std::u16string_view Index : List.GetTableDefinition()->Indexes) Text += " " + Utf16ToUtf8(Index);
  return Text;
}

struct TableCase {
  std::string Name;
  std::unique_ptr<TKVRConfigObjects> List;
  std::string Expected;
};

TEST(ConfigInfoTables, EveryTableHasItsColumnsTypesAndIndexes) {
  // Shared by the session and the server session statistics: the two tables must have the same
  // layout and differ only in their names, so a column added to one has to be added to the other.
  const std::string Statistics =
      "SessionID INTEGER, SessionName VARCHAR(80) ci, DatabaseName VARCHAR(80) ci, TableName VARCHAR(80) ci, "
      "BufferMgr VARCHAR(80) ci, MaxBufferSize INTEGER, CurrentBufferSize INTEGER, Hits BIGINT, Misses BIGINT, "
      "HitRatio DECIMAL(2), Reads BIGINT, BytesRead BIGINT, Writes BIGINT, BytesWritten BIGINT | SessionID "
      "SessionName DatabaseName TableName";
  // A built-in array, because the unique_ptr makes TableCase movable but not copyable, and a
  // std::vector could not be filled from a braced list of such elements.
  TableCase Cases[] = {
      {"LogEvents", std::make_unique<TKVRLogEvents>(nullptr),
       "Category VARCHAR(15) ci, Function VARCHAR(80) ci, ErrorCode INTEGER, Description CLOB, LogTimeStamp "
       "TIMESTAMP, Version DECIMAL(2), Build INTEGER, ProductType VARCHAR(80) ci, User VARCHAR(80) ci, Process "
       "VARCHAR(80) ci, ThreadID INTEGER, SessionID INTEGER, SessionName VARCHAR(80) ci, SessionDescription CLOB, "
       "IPAddress VARCHAR(16) ci, Encrypted BOOLEAN | Category Version User Process"},
      {"FileIOStatistics", std::make_unique<TKVRFileIOStatistics>(nullptr),
       "FileName VARCHAR(255) ci, BlockSize INTEGER, MaxSize BIGINT, Hits BIGINT, Misses BIGINT, HitRatio "
       "DECIMAL(2), Reads BIGINT, BytesRead BIGINT, AvgRead DECIMAL(2), Writes BIGINT, BytesWritten BIGINT, AvgWrite "
       "DECIMAL(2), TotalAllocated BIGINT, TotalDirty BIGINT, TotalFlushes BIGINT | FileName"},
      {"SessionStatistics", std::make_unique<TKVRSessionStatistics>(nullptr), Statistics},
      {"ServerSessionStatistics", std::make_unique<TKVRServerStatistics>(nullptr), Statistics},
      {"Backups", std::make_unique<TKVRBackups>(nullptr),
       "Name VARCHAR(255) ci, Description CLOB, DatabaseName VARCHAR(80) ci, DatabasePath VARCHAR(255) ci, "
       "CreatedOn TIMESTAMP, CreatedBy VARCHAR(80), CompressionLevel INTEGER, Size BIGINT, IncludesCatalog BOOLEAN, "
       "CatalogVersion DECIMAL(2), NumTables INTEGER, Tables CLOB | Name CreatedOn"},
      {"Updates", std::make_unique<TKVRUpdates>(nullptr),
       "Name VARCHAR(255) ci, Description CLOB, DatabaseName VARCHAR(80) ci, DatabasePath VARCHAR(255) ci, "
       "CreatedOn TIMESTAMP, CreatedBy VARCHAR(80), CompressionLevel INTEGER, Size BIGINT, NumTables INTEGER, "
       "Tables CLOB | Name CreatedOn"},
      {"ServerSessions", std::make_unique<TKVRServerSessions>(nullptr),
       "ID INTEGER, Name VARCHAR(80) ci, Description CLOB, Created TIMESTAMP, LastConnected TIMESTAMP, Connected "
       "BOOLEAN, Encrypted BOOLEAN, IPAddress VARCHAR(16) ci, User VARCHAR(80) ci, Process VARCHAR(80) ci | ID Name"},
      {"ServerSessionLocks", std::make_unique<TKVRServerSessionLocks>(nullptr),
       "SessionID INTEGER, SessionName VARCHAR(80) ci, DatabaseName VARCHAR(80) ci, ObjectName VARCHAR(80) ci, "
       "ObjectType VARCHAR(15) ci, LockType VARCHAR(15) ci, Number INTEGER | SessionID SessionName DatabaseName"},
      {"LoggedStatements", std::make_unique<TKVRStatementsLogged>(nullptr),
       "ExecutedOn TIMESTAMP, User VARCHAR(80) ci, Process VARCHAR(80) ci, SessionID INTEGER, SessionName "
       "VARCHAR(80) ci, SessionDescription CLOB, DatabaseName VARCHAR(80) ci, SQL CLOB ci, ExecutionTime FLOAT, "
       "RowsAffected INTEGER |"},
      {"Modules", std::make_unique<TKVRModules>(nullptr),
       "Name VARCHAR(80) ci, Description CLOB, FilePath VARCHAR(255) ci, FileVersion VARCHAR(15) ci, "
       "FileDescription CLOB, Type VARCHAR(30) ci, CharacterSet VARCHAR(30) ci, CreateSQL CLOB ci, DropSQL CLOB ci "
       "| Name"},
      {"TextFilters", std::make_unique<TKVRTextFilters>(nullptr),
       "Name VARCHAR(80) ci, Description CLOB, Type VARCHAR(15) ci, ModuleName VARCHAR(255) ci, CreateSQL CLOB ci, "
       "DropSQL CLOB ci | Name"},
      {"WordGenerators", std::make_unique<TKVRWordGenerators>(nullptr),
       "Name VARCHAR(80) ci, Description CLOB, ModuleName VARCHAR(255) ci, CreateSQL CLOB ci, DropSQL CLOB ci | "
       "Name"},
      {"Migrators", std::make_unique<TKVRMigrators>(nullptr),
       "Name VARCHAR(80) ci, Description CLOB, ModuleName VARCHAR(255) ci, CreateSQL CLOB ci, DropSQL CLOB ci | "
       "Name"},
      {"MigratorParams", std::make_unique<TKVRMigratorParams>(nullptr),
       "Name VARCHAR(80) ci, Mode VARCHAR(15) ci, Type VARCHAR(30) ci, Collation VARCHAR(80) ci, Length INTEGER, "
       "Precision INTEGER, Scale INTEGER, DefaultValue VARCHAR(60), OrdinalPos INTEGER | Name"},
      {"MigratorTables", std::make_unique<TKVRMigratorTables>(nullptr), "Name VARCHAR(80) ci | Name"},
      {"MigratorViews", std::make_unique<TKVRMigratorViews>(nullptr), "Name VARCHAR(80) ci | Name"},
      {"MigratorFunctions", std::make_unique<TKVRMigratorFunctions>(nullptr), "Name VARCHAR(80) ci | Name"},
      {"MigratorProcedures", std::make_unique<TKVRMigratorProcedures>(nullptr), "Name VARCHAR(80) ci | Name"},
  };
  for (const TableCase& C : Cases) {
    EXPECT_EQ(Utf16ToUtf8(C.List->GetTableName()), C.Name);
    // The table name is added to the message because the two long strings alone do not say which
    // case failed.
    EXPECT_EQ(Describe(*C.List), C.Expected) << C.Name;
  }
}

TEST(ConfigInfoTables, TheLogLocksItsOwnRegion) {
  TKVRLog Log(nullptr);
  // Read and write locks share one range of 4096 starting at 8194, which ends at 8194 + 4096 - 1 =
  // 12289. The transaction lock is the single position 8193 just before it, so the two regions
  // never overlap. The remaining types have no region in the log and report offset 0, range 0 and
  // index -1.
  struct Case {
    TKVRLockType Type;
    int32_t Offset, Range, Index;
  } Cases[] = {
      {ltRead, 8194, 4096, 3},  {ltWrite, 8194, 4096, 3},     {ltTransaction, 8193, 1, 2},
      {ltShared, 0, 0, -1},     {ltExclusive, 0, 0, -1},      {ltNone, 0, 0, -1},
  };
  for (const Case& C : Cases) {
    // The lock type is cast to int so that the message shows it as a number.
    EXPECT_EQ(Log.GetLockSpaceOffset(C.Type), C.Offset) << int(C.Type);
    EXPECT_EQ(Log.GetLockSpaceRange(C.Type), C.Range) << int(C.Type);
    EXPECT_EQ(Log.GetLockIndex(C.Type), C.Index) << int(C.Type);
  }
}

}  // namespace
}  // namespace kvr
