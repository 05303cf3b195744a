// Looks at SQL text without compiling it: one scanner that knows the dialect's lexical surface
// (blanks, line and block comments, quoted strings and identifiers, parameter markers, statement
// separators, optional ODBC escape clauses) and the statement classifier built on it.
// Stateless routines: any thread may call them; a callback runs on the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kvr {

// The kinds of statement a query can hold, as its StatementType reports them. The ordinals are
// fixed: callers store and compare them. stEnableStatementLogging and stDisableStatementLogging are
// never produced by the classifier.
enum TKVRSQLStatementType : uint8_t {
  stUnknown,                  // 0
  stSelect,                   // 1
  stInsert,
  stUpdate,
  stDelete,
  stCreateDatabase,           // 5
  stCreateUser,
  stCreateRole,
  stCreateJob,
  stCreateStore,
  stCreateModule,             // 10
  stCreateTextFilter,
  stCreateWordGenerator,
  stCreateMigrator,
  stCreateTable,
  stCreateView,               // 15
  stCreateIndex,
  stCreateTrigger,
  stCreateTextIndex,
  stCreateFunction,
  stCreateProcedure,          // 20
  stDropDatabase,
  stDropUser,
  stDropRole,
  stDropJob,
  stDropStore,                // 25
  stDropModule,
  stDropTextFilter,
  stDropWordGenerator,
  stDropMigrator,
  stDropTable,                // 30
  stDropView,
  stDropIndex,
  stDropTrigger,
  stDropFunction,
  stDropProcedure,            // 35
  stAlterDatabase,
  stAlterUser,
  stAlterRole,
  stAlterJob,
  stAlterStore,               // 40
  stAlterModule,
  stAlterTextFilter,
  stAlterWordGenerator,
  stAlterMigrator,
  stAlterTable,               // 45
  stAlterView,
  stAlterIndex,
  stAlterTrigger,
  stAlterFunction,
  stAlterProcedure,           // 50
  stRenameDatabase,
  stRenameUser,
  stRenameRole,
  stRenameJob,
  stRenameStore,              // 55
  stRenameModule,
  stRenameTextFilter,
  stRenameWordGenerator,
  stRenameMigrator,
  stRenameTable,              // 60
  stRenameView,
  stRenameIndex,
  stRenameTrigger,
  stRenameFunction,
  stRenameProcedure,          // 65
  stGrant,
  stRevoke,
  stRepairTable,
  stVerifyTable,
  stOptimizeTable,            // 70
  stEmptyTable,
  stExportTable,
  stImportTable,
  stSetBackupsStore,
  stBackupDatabase,           // 75
  stRestoreDatabase,
  stSetUpdatesStore,
  stSaveDatabaseUpdates,
  stLoadDatabaseUpdates,
  stPublishDatabase,          // 80
  stUnpublishDatabase,
  stSetMigrator,
  stMigrateDatabase,
  stDisconnectServerSession,
  stRemoveServerSession,      // 85
  stSetFilesStore,
  stCopyFile,
  stRenameFile,
  stDeleteFile,
  stSetInformationCollate,    // 90
  stCompareDatabase,
  stEnableJob,
  stEnableJobs,
  stEnableTrigger,
  stEnableTiggers,            // 95 (the stored name lacks the r)
  stEnableDefaults,
  stEnableGenerated,
  stEnableStatementLogging,
  stDisableJob,
  stDisableJobs,              // 100
  stDisableTrigger,
  stDisableTriggers,
  stDisableDefaults,
  stDisableGenerated,
  stDisableStatementLogging,  // 105
  stSetStatementCache,
  stSetProcedureCache,
  stScript,                   // 108: a SCRIPT block
  stProcedureCall,            // 109: a CALL statement
};

// The parameter type code the scanner reports for every named marker (an input parameter).
constexpr int32_t KVR_SCAN_PARAM_INPUT = 1;

// Receives one named parameter marker: its name (without the colon and without the double quotes
// of a quoted name), the parameter type code and the collection the caller passed through. The
// scanner neither owns nor inspects Params.
using TKVRParamCallback = std::function<void(const std::u16string& Name, int32_t ParamType, void* Params)>;

// How ProcessSQLText scans: the mode, the marker callback with the collection it passes through, and
// the separator and escape handling.
struct TKVRSQLTextOptions {
  TKVRParamCallback ParamCallback = nullptr;  // may be empty
  void* Params = nullptr;
  bool KeepParams = false;
  char16_t Separator = u';';
  bool TranslateEscapes = false;
  bool WordMode = false;
  bool TokenMode = false;
};

// Scans Text from the 1-based Position and returns what the mode selects; afterwards Position is
// 1-based and just past the last character consumed (Length + 1 at the end of the text). The
// options (TKVRSQLTextOptions):
// - Normal mode (WordMode and TokenMode false): everything is copied (blanks, line breaks, comments,
//   strings) except that each named parameter marker (:name or :"any name") is reported to
//   ParamCallback (when set) with KVR_SCAN_PARAM_INPUT and Params, and written as "?". With
//   KeepParams, markers are written exactly as they stand, and the first unquoted Separator outside
//   a comment ends the call; it is consumed and not written. Without KeepParams the separator is
//   copied and the scan runs to the end of the text.
// - WordMode: the next run of identifier characters; quoted texts, markers and punctuation are
//   skipped. Empty when none is left.
// - TokenMode: the next token: an identifier run, a quoted string or identifier with its quotes
//   (line breaks inside kept), a parameter marker as normal mode would write it, or one other
//   character. Blanks, comments, braces and the separator never form a token.
// A colon followed by no name is written as it stands and reports nothing. With TranslateEscapes
// (normal mode) ODBC escape braces are dropped and {ts, {d and {t become TIMESTAMP, DATE and TIME,
// {oj and {fn vanish, and any other keyword after a brace is kept as written. Unterminated quotes
// and comments run to the end of the text. Never raises, except what ParamCallback raises.
std::u16string ProcessSQLText(std::u16string_view Text, int32_t& Position, const TKVRSQLTextOptions& Options);

// The next word of Text from Position (word mode, separator ';'); empty when no word is left.
std::u16string NextSQLWord(std::u16string_view Text, int32_t& Position);
// The next token of Text from Position (token mode, separator ';'); empty at the end of the text.
std::u16string NextSQLToken(std::u16string_view Text, int32_t& Position);
// The next statement of Text from Position, up to the next unquoted Separator outside comments,
// with its comments, blanks and parameter markers kept as written and without the separator.
std::u16string NextSQLStatement(std::u16string_view Text, int32_t& Position, char16_t Separator);

// The kind of the statement Text holds, read from its first words (compared ignoring case): a
// TKVRSQLStatementType ordinal, stScript (108) for SCRIPT and stProcedureCall (109) for CALL;
// stUnknown for an empty text, an unknown verb or a missing or unknown following word.
int32_t ClassifySQLStatement(std::u16string_view Text);

}  // namespace kvr
