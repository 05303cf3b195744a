/*
 * Builds, as compile-time constants, the definitions of the information tables and hands each one
 * out through the TableDefinition of its list class. Column arrays and arrays of index names come
 * first, then the table constants that combine them under a table name, so a request for a
 * definition only returns a reference and computes nothing. Some arrays serve two tables, so a
 * change to them shows in both. The rest gives the engine log its place in the lock file: three
 * methods that branch on the lock type in the same way and must be changed together.
 */
#include "engine/catalog/kvrconfiginfo.h"

#include <array>

#include "engine/values/kvrtype.h"

namespace kvr {

namespace {
// The read and write area starts on the byte right after the update lock (8193 + 1 = 8194), so the
// two regions touch but never overlap.
constexpr int32_t LogLockSpaceOffset = 8194;
constexpr int32_t LogUpdateLockOffset = 8193;

// Every decimal column below is made here, so versions, hit ratios and averages share the same
// final argument of 2.
constexpr TKVRInfoColumn Decimal2(std::u16string_view Name) { return InfoTyped(Name, dtDecimal, 2); }

// The size is written out in the type: an entry too many does not compile, so the number must be
// changed with the list.
constexpr std::array<TKVRInfoColumn, 16> LogEventsColumns = {
    InfoVarChar(u"Category", 15, true),    InfoVarChar(u"Function", 80, true),   InfoTyped(u"ErrorCode", dtInteger),
    InfoClob(u"Description", false),       InfoTyped(u"LogTimeStamp", dtTimeStamp), Decimal2(u"Version"),
    InfoTyped(u"Build", dtInteger),        InfoVarChar(u"ProductType", 80, true), InfoVarChar(u"User", 80, true),
    InfoVarChar(u"Process", 80, true),     InfoTyped(u"ThreadID", dtInteger),    InfoTyped(u"SessionID", dtInteger),
    InfoVarChar(u"SessionName", 80, true), InfoClob(u"SessionDescription", false), InfoVarChar(u"IPAddress", 16, true),
    InfoTyped(u"Encrypted", dtBoolean)};
// Index entries repeat column names as plain text. The compiler does not compare the two lists, so
// renaming a column means changing its index entry too.
constexpr std::array<std::u16string_view, 4> LogEventsIndexes = {u"Category", u"Version", u"User", u"Process"};

// The hit, read, write and byte totals are dtBigInt, as byte counts can outgrow 32 bits, while
// BlockSize is a dtInteger.
constexpr std::array<TKVRInfoColumn, 15> FileIOColumns = {
    InfoVarChar(u"FileName", 255, true),   InfoTyped(u"BlockSize", dtInteger),   InfoTyped(u"MaxSize", dtBigInt),
    InfoTyped(u"Hits", dtBigInt),          InfoTyped(u"Misses", dtBigInt),       Decimal2(u"HitRatio"),
    InfoTyped(u"Reads", dtBigInt),         InfoTyped(u"BytesRead", dtBigInt),    Decimal2(u"AvgRead"),
    InfoTyped(u"Writes", dtBigInt),        InfoTyped(u"BytesWritten", dtBigInt), Decimal2(u"AvgWrite"),
    InfoTyped(u"TotalAllocated", dtBigInt), InfoTyped(u"TotalDirty", dtBigInt),  InfoTyped(u"TotalFlushes", dtBigInt)};
constexpr std::array<std::u16string_view, 1> FileIOIndexes = {u"FileName"};

// Serves both SessionStatistics and ServerSessionStatistics, so a column added here appears in
// both tables. Unlike the file statistics it has no average columns.
constexpr std::array<TKVRInfoColumn, 14> StatisticsColumns = {
    InfoTyped(u"SessionID", dtInteger),      InfoVarChar(u"SessionName", 80, true), InfoVarChar(u"DatabaseName", 80, true),
    InfoVarChar(u"TableName", 80, true),     InfoVarChar(u"BufferMgr", 80, true),   InfoTyped(u"MaxBufferSize", dtInteger),
    InfoTyped(u"CurrentBufferSize", dtInteger), InfoTyped(u"Hits", dtBigInt),       InfoTyped(u"Misses", dtBigInt),
    Decimal2(u"HitRatio"),                   InfoTyped(u"Reads", dtBigInt),         InfoTyped(u"BytesRead", dtBigInt),
    InfoTyped(u"Writes", dtBigInt),          InfoTyped(u"BytesWritten", dtBigInt)};
constexpr std::array<std::u16string_view, 4> StatisticsIndexes = {u"SessionID", u"SessionName", u"DatabaseName",
                                                                   u"TableName"};

// The order matters beyond this table: UpdatesColumns picks its entries by position, skipping 8
// (IncludesCatalog) and 9 (CatalogVersion). A column inserted before the end shifts those
// positions, and the picks must then be renumbered.
constexpr std::array<TKVRInfoColumn, 12> BackupsColumns = {
    InfoVarChar(u"Name", 255, true),          InfoClob(u"Description", false),       InfoVarChar(u"DatabaseName", 80, true),
    InfoVarChar(u"DatabasePath", 255, true),  InfoTyped(u"CreatedOn", dtTimeStamp),  InfoVarChar(u"CreatedBy", 80, false),
    InfoTyped(u"CompressionLevel", dtInteger), InfoTyped(u"Size", dtBigInt),         InfoTyped(u"IncludesCatalog", dtBoolean),
    Decimal2(u"CatalogVersion"),              InfoTyped(u"NumTables", dtInteger),    InfoClob(u"Tables", false)};
// The same columns without IncludesCatalog and CatalogVersion.
constexpr std::array<TKVRInfoColumn, 10> UpdatesColumns = {
    BackupsColumns[0], BackupsColumns[1], BackupsColumns[2], BackupsColumns[3], BackupsColumns[4],
    BackupsColumns[5], BackupsColumns[6], BackupsColumns[7], BackupsColumns[10], BackupsColumns[11]};
// Shared with the Updates table, which works because Name and CreatedOn are among the columns that
// table takes over.
constexpr std::array<std::u16string_view, 2> BackupsIndexes = {u"Name", u"CreatedOn"};

constexpr std::array<TKVRInfoColumn, 10> ServerSessionsColumns = {
    InfoTyped(u"ID", dtInteger),              InfoVarChar(u"Name", 80, true),            InfoClob(u"Description", false),
    InfoTyped(u"Created", dtTimeStamp),       InfoTyped(u"LastConnected", dtTimeStamp),  InfoTyped(u"Connected", dtBoolean),
    InfoTyped(u"Encrypted", dtBoolean),       InfoVarChar(u"IPAddress", 16, true),       InfoVarChar(u"User", 80, true),
    InfoVarChar(u"Process", 80, true)};
constexpr std::array<std::u16string_view, 2> ServerSessionsIndexes = {u"ID", u"Name"};

constexpr std::array<TKVRInfoColumn, 7> ServerSessionLocksColumns = {
    InfoTyped(u"SessionID", dtInteger),    InfoVarChar(u"SessionName", 80, true), InfoVarChar(u"DatabaseName", 80, true),
    InfoVarChar(u"ObjectName", 80, true),  InfoVarChar(u"ObjectType", 15, true),  InfoVarChar(u"LockType", 15, true),
    InfoTyped(u"Number", dtInteger)};
constexpr std::array<std::u16string_view, 3> ServerSessionLocksIndexes = {u"SessionID", u"SessionName",
                                                                           u"DatabaseName"};

constexpr std::array<TKVRInfoColumn, 10> LoggedStatementsColumns = {
    InfoTyped(u"ExecutedOn", dtTimeStamp),  InfoVarChar(u"User", 80, true),          InfoVarChar(u"Process", 80, true),
    InfoTyped(u"SessionID", dtInteger),     InfoVarChar(u"SessionName", 80, true),   InfoClob(u"SessionDescription", false),
    InfoVarChar(u"DatabaseName", 80, true), InfoClob(u"SQL", true),                  InfoTyped(u"ExecutionTime", dtFloat),
    InfoTyped(u"RowsAffected", dtInteger)};

constexpr TKVRInfoTable LogEventsTable = {u"LogEvents", LogEventsColumns, LogEventsIndexes};
constexpr TKVRInfoTable FileIOStatisticsTable = {u"FileIOStatistics", FileIOColumns, FileIOIndexes};
constexpr TKVRInfoTable SessionStatisticsTable = {u"SessionStatistics", StatisticsColumns, StatisticsIndexes};
// Differs from SessionStatisticsTable in its name alone.
constexpr TKVRInfoTable ServerStatisticsTable = {u"ServerSessionStatistics", StatisticsColumns, StatisticsIndexes};
constexpr TKVRInfoTable BackupsTable = {u"Backups", BackupsColumns, BackupsIndexes};
constexpr TKVRInfoTable UpdatesTable = {u"Updates", UpdatesColumns, BackupsIndexes};
constexpr TKVRInfoTable ServerSessionsTable = {u"ServerSessions", ServerSessionsColumns, ServerSessionsIndexes};
constexpr TKVRInfoTable ServerSessionLocksTable = {u"ServerSessionLocks", ServerSessionLocksColumns,
                                                   ServerSessionLocksIndexes};
// The empty braces leave this table without an index.
constexpr TKVRInfoTable LoggedStatementsTable = {u"LoggedStatements", LoggedStatementsColumns, {}};
}  // namespace

// The constants live for the whole run, so callers may keep the returned reference.
const TKVRInfoTable& TKVRLogEvents::TableDefinition() { return LogEventsTable; }
const TKVRInfoTable& TKVRFileIOStatistics::TableDefinition() { return FileIOStatisticsTable; }
const TKVRInfoTable& TKVRSessionStatistics::TableDefinition() { return SessionStatisticsTable; }
const TKVRInfoTable& TKVRBackups::TableDefinition() { return BackupsTable; }
const TKVRInfoTable& TKVRServerSessions::TableDefinition() { return ServerSessionsTable; }
const TKVRInfoTable& TKVRServerSessionLocks::TableDefinition() { return ServerSessionLocksTable; }
// Class and table names differ here: the table is called ServerSessionStatistics, and likewise
// TKVRStatementsLogged defines LoggedStatements.
const TKVRInfoTable& TKVRServerStatistics::TableDefinition() { return ServerStatisticsTable; }
const TKVRInfoTable& TKVRUpdates::TableDefinition() { return UpdatesTable; }
const TKVRInfoTable& TKVRStatementsLogged::TableDefinition() { return LoggedStatementsTable; }

// Read and write locks start at the same byte so that a writer's range covers the byte of every
// reader's slot and the two exclude each other. Lock types the log does not use get 0 here,
// together with a range of 0 and an index of -1.
int32_t TKVRLog::GetLockSpaceOffset(TKVRLockType LockType) const {
  if (LockType == ltRead || LockType == ltWrite) return LogLockSpaceOffset;
  return LockType == ltTransaction ? LogUpdateLockOffset : 0;
}

// With a region of 4096 bytes the read and write area runs from 8194 to 12289. The transaction
// lock needs a single byte because one updater holds it at a time.
int32_t TKVRLog::GetLockSpaceRange(TKVRLockType LockType) const {
  if (LockType == ltRead || LockType == ltWrite) return KVRLockSlotRegionSize;
  return LockType == ltTransaction ? 1 : 0;
}

// Read and write share index 3 as they share one area. The -1 for other types cannot be mistaken
// for a real index.
int32_t TKVRLog::GetLockIndex(TKVRLockType LockType) const {
  if (LockType == ltRead || LockType == ltWrite) return 3;
  return LockType == ltTransaction ? 2 : -1;
}

}  // namespace kvr
