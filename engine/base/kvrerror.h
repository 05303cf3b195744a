// The engine's error type, its numbered error codes and their message patterns.
// Every failure the engine reports to a session, client or user is an EKVRException; callers decide
// by ErrorCode, never by the text. Exceptions are values: raised and caught on one thread. The
// pattern tables are constant data, readable from any thread.
#pragma once

#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/rtl/rtlexcept.h"

namespace kvr {

// An engine error: a code, the message without its prefix and, when the failure belongs to a place
// in SQL text, the line and column of that place (0 when none).
class EKVRException : public Exception {
 public:
  // Afterwards Message() is "Kestrel Error #<Code> " + Msg for codes 1 to 9999 and Msg unchanged for
  // any other code; ErrorMsg() is Msg; ErrorLine() and ErrorColumn() are 0. Accepts any input.
  EKVRException(int32_t Code, std::u16string Msg);
  // As above, and records Line and Column.
  EKVRException(int32_t Code, std::u16string Msg, int32_t Line, int32_t Column);

  int32_t ErrorCode() const { return FErrorCode; }
  const std::u16string& ErrorMsg() const { return FErrorMsg; }
  int32_t ErrorLine() const { return FErrorLine; }
  int32_t ErrorColumn() const { return FErrorColumn; }

 private:
  int32_t FErrorCode;
  std::u16string FErrorMsg;
  int32_t FErrorLine;
  int32_t FErrorColumn;
};

// Marks an operation to be abandoned without reporting an error; the component layer turns it into
// the silent abort.
class EKVRAbortException : public Exception {
 public:
  explicit EKVRAbortException(std::u16string Message) : Exception(std::move(Message)) {}
};

// Raises an EKVRAbortException carrying Message.
[[noreturn]] void RaiseAbort(std::u16string Message);

// Raises the one shared error of a stored form whose counts or sizes exceed the bytes that remain:
// code 601, "The stream <What> is corrupt (The stored size exceeds the data that remains)".
[[noreturn]] void RaiseStreamCorrupt(std::u16string_view What);

// The detail text for reporting Inner again at a higher level: ErrorMsg() of an EKVRException (so
// the code prefix never repeats), Message() of any other Exception, what() of anything else.
std::u16string ExceptionDetail(const std::exception& Inner);

// Re-raises a failure that escaped a statement a script or routine executed, which starts at Line
// and Column of that text: "An error occurred with the statement at line .. and column .. (detail)".
// Afterwards ErrorLine/ErrorColumn are Line/Column; the code is Inner's code for an EKVRException
// and 900 otherwise.
[[noreturn]] void RaiseStatementError(const std::exception& Inner, int32_t Line, int32_t Column);
// The same for a routine call named RoutineName: "An error occurred with the <name> routine at
// line .. and column .. (detail)"; code 901 for a failure that is not an EKVRException.
[[noreturn]] void RaiseRoutineError(const std::exception& Inner, std::u16string_view RoutineName,
                                    int32_t Line, int32_t Column);

// ---------------------------------------------------------------------------------------------
// Error codes. KVR_ERROR_* names a code; SKVRError* names its message patterns (filled with
// FormatString: each %s takes the next argument; "%ss" reads as a plural of the kind word);
// SKVR* without "Error" names a detail text that goes into a pattern's trailing "(%s)".
// ---------------------------------------------------------------------------------------------

// Prefix put before the message of codes 1 to 9999.
constexpr const char16_t* SKVRErrorPrefix = u"Kestrel Error #%s ";
constexpr int32_t KVR_MIN_PREFIXED_ERROR = 1;
constexpr int32_t KVR_MAX_PREFIXED_ERROR = 9999;

// 100-101: damaged metadata, failed file updates.
constexpr int32_t KVR_ERROR_METADATA = 100;
constexpr const char16_t* SKVRErrorMetadata = u"There is an error in the metadata for the %s %s (%s)";
constexpr const char16_t* SKVRErrorMetadataIn =
    u"There is an error in the metadata for the %s %s in the %s %s (%s)";
constexpr const char16_t* SKVRRepairRequired = u"A write operation did not complete and a repair is required";
constexpr int32_t KVR_ERROR_UPDATE = 101;
constexpr const char16_t* SKVRErrorUpdate = u"There was an error updating the %s %s (%s)";
constexpr const char16_t* SKVRFileReadOnly = u"The file is read-only";

// 200-202: system objects, references between objects, modules.
constexpr int32_t KVR_ERROR_SYSTEM_OBJECT = 200;
constexpr const char16_t* SKVRErrorSystemObject =
    u"This operation cannot be performed on the system %s %s or any privileges granted to it";
constexpr const char16_t* SKVRErrorSystemObjectIn =
    u"This operation cannot be performed on the system %s %s in the %s %s or any privileges granted to it";
// 201 also refuses to drop a store with its files when its folder holds the configuration's or a
// database's files, and a database on a folder another database uses ("folder <path> ... used").
constexpr int32_t KVR_ERROR_REFERENCED = 201;
constexpr const char16_t* SKVRErrorReferenced = u"The %s %s cannot be %s because it is still referenced by the %s %s";
constexpr const char16_t* SKVRErrorReferencedByIn =
    u"The %s %s cannot be %s because it is still referenced by the %s %s in the %s %s";
constexpr const char16_t* SKVRErrorInReferenced =
    u"The %s %s in the %s %s cannot be %s because it is still referenced by the %s %s";
constexpr const char16_t* SKVRErrorInReferencedByIn =
    u"The %s %s in the %s %s cannot be %s because it is still referenced by the %s %s in the %s %s";
constexpr int32_t KVR_ERROR_MODULE = 202;
constexpr const char16_t* SKVRErrorModule = u"An error occurred with the %s %s (%s)";

// 300-301: locking configuration and catalog objects.
constexpr int32_t KVR_ERROR_LOCK = 300;
constexpr const char16_t* SKVRErrorLock = u"Cannot lock the %s %s for %s access";
constexpr const char16_t* SKVRErrorLockIn = u"Cannot lock the %s %s in the %s %s for %s access";
constexpr int32_t KVR_ERROR_UNLOCK = 301;
constexpr const char16_t* SKVRErrorUnlock = u"Cannot unlock the %s %s for %s access";
constexpr const char16_t* SKVRErrorUnlockIn = u"Cannot unlock the %s %s in the %s %s for %s access";

// 400-409: existence, open and read-only state, limits, identifiers, transactions, paths.
constexpr int32_t KVR_ERROR_ALREADY_EXISTS = 400;
constexpr const char16_t* SKVRErrorAlreadyExists = u"The %s %s already exists";
constexpr const char16_t* SKVRErrorAlreadyExistsIn = u"The %s %s already exists in the %s %s";
constexpr int32_t KVR_ERROR_DOES_NOT_EXIST = 401;
constexpr const char16_t* SKVRErrorDoesNotExist = u"The %s %s does not exist";
constexpr const char16_t* SKVRErrorDoesNotExistIn = u"The %s %s does not exist in the %s %s";
constexpr const char16_t* SKVRErrorPathDoesNotExist = u"The path specified for the %s %s does not exist (%s)";
constexpr int32_t KVR_ERROR_MUST_BE_OPEN = 402;
constexpr const char16_t* SKVRErrorMustBeOpen = u"The %s %s must be open in order to perform this operation (%s)";
constexpr int32_t KVR_ERROR_READ_ONLY = 403;
constexpr const char16_t* SKVRErrorReadOnly = u"The %s %s is read-only and this operation cannot be performed (%s)";
constexpr int32_t KVR_ERROR_TRANSACTION = 404;
constexpr const char16_t* SKVRErrorTransaction = u"Transaction error: %s";
// 405 also stops routine, trigger and view bodies nested deeper than KVRMaxCallDepth (kvrsession.h):
// "The maximum number of nested routine or trigger calls has been reached (<limit>)".
constexpr int32_t KVR_ERROR_MAXIMUM_REACHED = 405;
constexpr const char16_t* SKVRErrorMaximumReached = u"The maximum number of %ss has been reached (%s)";
constexpr const char16_t* SKVRErrorMaximumReachedIn = u"The maximum number of %ss in the %s %s has been reached (%s)";
constexpr int32_t KVR_ERROR_INVALID_IDENTIFIER = 406;
constexpr const char16_t* SKVRErrorInvalidIdentifier = u"Invalid %s identifier '%s'";
constexpr const char16_t* SKVRErrorInvalidIdentifierIn = u"Invalid %s identifier '%s' in the %s %s";
constexpr int32_t KVR_ERROR_FULL = 407;
constexpr const char16_t* SKVRErrorFull = u"The %s %s is full (%s)";
constexpr int32_t KVR_ERROR_CANNOT_BE_OPEN = 408;
constexpr const char16_t* SKVRErrorCannotBeOpen = u"The %s %s cannot be open when performing this operation (%s)";
constexpr int32_t KVR_ERROR_CONFIG_PATH = 409;
constexpr const char16_t* SKVRErrorConfigPathEmpty = u"The configuration path is empty";

// 500-506: login, privileges, sessions, engine and server start and stop.
constexpr int32_t KVR_ERROR_LOGIN_REQUIRED = 500;
constexpr const char16_t* SKVRErrorLoginRequired = u"A user must be logged in in order to perform this operation (%s)";
constexpr int32_t KVR_ERROR_LOGIN_FAILED = 501;
constexpr const char16_t* SKVRErrorLoginFailed = u"Login failed (%s)";
constexpr const char16_t* SKVRLoginIncorrect = u"The user name or password is incorrect";
constexpr int32_t KVR_ERROR_ADMIN_REQUIRED = 502;
constexpr const char16_t* SKVRErrorAdminRequired = u"Administrator privileges are required to perform this operation (%s)";
constexpr int32_t KVR_ERROR_PRIVILEGES = 503;
constexpr const char16_t* SKVRErrorPrivileges =
    u"The current user does not have the proper privileges to perform this operation (%s)";
constexpr int32_t KVR_ERROR_MAX_SESSIONS = 504;
constexpr const char16_t* SKVRErrorMaxSessions = u"The maximum number of concurrent sessions (%s) has been reached";
constexpr int32_t KVR_ERROR_START_STOP = 505;
constexpr const char16_t* SKVRErrorCannotStart = u"The %s %s cannot be started (%s)";
constexpr const char16_t* SKVRErrorCannotStop = u"The %s %s cannot be stopped (%s)";
constexpr int32_t KVR_ERROR_SESSION_MANAGER_LOCK = 506;
constexpr const char16_t* SKVRErrorSessionManagerLock = u"Cannot lock the session manager (ID: %s)";

// 600-601: file manager faults and corrupt files.
constexpr int32_t KVR_ERROR_FILE_MANAGER = 600;
constexpr const char16_t* SKVRErrorFileManager = u"File manager error (%s)";
constexpr int32_t KVR_ERROR_CORRUPT = 601;
constexpr const char16_t* SKVRErrorCorrupt = u"The %s %s is corrupt (%s)";
constexpr const char16_t* SKVRStreamKind = u"stream";
constexpr const char16_t* SKVRStreamSizeExceeded = u"The stored size exceeds the data that remains";

// 700-701: compilation and debugging of SQL.
// 700 also refuses text longer than KVRMaxExpressionLength characters, an expression parsed from
// text deeper than KVRMaxExpressionDepth or of more than KVRMaxExpressionTokens tokens, and an IN
// list of more than KVRMaxInListLength values (kvrparser.h).
constexpr int32_t KVR_ERROR_COMPILE = 700;
constexpr const char16_t* SKVRErrorCompile = u"An error was found in the %s at line %s and column %s (%s)";
constexpr int32_t KVR_ERROR_DEBUGGER = 701;
constexpr const char16_t* SKVRErrorDebugger = u"Debugger error (%s)";

// 900-905: execution of statements, routines and views, import and export.
constexpr int32_t KVR_ERROR_STATEMENT = 900;
constexpr const char16_t* SKVRErrorStatement = u"An error occurred with the statement at line %s and column %s (%s)";
constexpr const char16_t* SKVRUnpreparedStatement = u"An attempt was made to execute the unprepared statement %s";
constexpr int32_t KVR_ERROR_ROUTINE = 901;
constexpr const char16_t* SKVRErrorRoutine = u"An error occurred with the %s routine at line %s and column %s (%s)";
constexpr const char16_t* SKVRUnpreparedProcedure = u"An attempt was made to execute the unprepared procedure %s";
constexpr int32_t KVR_ERROR_VIEW = 902;
constexpr const char16_t* SKVRErrorView = u"An error occurred with the view %s (%s)";
constexpr const char16_t* SKVRViewIndexUpdateable = u"You cannot create an index on an updateable view";
constexpr const char16_t* SKVRViewNestingDepth = u"Views cannot be nested more than %s levels deep";
constexpr int32_t KVR_ERROR_IMPORT = 904;
constexpr const char16_t* SKVRErrorImport = u"Error importing the file %s into the %s %s at line %s and column %s (%s)";
constexpr int32_t KVR_ERROR_EXPORT = 905;
constexpr const char16_t* SKVRErrorExport = u"Error exporting the %s %s to the file %s (%s)";

// 1000-1012: cursors, filters, rows, constraints, values.
constexpr int32_t KVR_ERROR_CURSOR = 1000;
constexpr const char16_t* SKVRErrorCursor = u"An error occurred with the cursor %s (%s)";
constexpr const char16_t* SKVRErrorCursorAt = u"An error occurred with the cursor %s at line %s and column %s (%s)";
constexpr const char16_t* SKVRCursorReadOnly = u"An attempt was made to update a read-only cursor";
constexpr const char16_t* SKVRCursorClosed = u"An attempt was made to access a closed cursor";
constexpr const char16_t* SKVRCursorNoActiveRow = u"The cursor has no active row";
constexpr const char16_t* SKVRCursorColumnCount =
    u"The number of columns in the cursor does not match the source or target values for the %s";
constexpr int32_t KVR_ERROR_FILTER = 1001;
constexpr const char16_t* SKVRErrorFilter = u"A filter error occurred (%s)";
constexpr int32_t KVR_ERROR_LOCATE = 1002;
constexpr const char16_t* SKVRErrorLocate = u"A locate error occurred (%s)";
constexpr int32_t KVR_ERROR_CURSOR_STREAM = 1003;
constexpr const char16_t* SKVRErrorCursorStream = u"An error occurred in the cursor stream (%s)";
constexpr int32_t KVR_ERROR_CONSTRAINT = 1004;
constexpr const char16_t* SKVRErrorNotNull = u"The %s %s in the %s %s cannot be NULL";
constexpr const char16_t* SKVRErrorConstraintViolated = u"The %s %s for the %s %s has been violated (%s)";
constexpr int32_t KVR_ERROR_ROW_LOCK = 1005;
constexpr const char16_t* SKVRErrorRowLock = u"Cannot lock the row in the %s %s";
constexpr const char16_t* SKVRKeyLock = u"Cannot lock the matching primary or unique key %s in the %s %s";
constexpr int32_t KVR_ERROR_ROW_UNLOCK = 1006;
constexpr const char16_t* SKVRErrorRowUnlock = u"Cannot unlock the row in the %s %s";
constexpr const char16_t* SKVRKeyUnlock = u"Cannot unlock a primary or unique key %s in the %s %s";
constexpr int32_t KVR_ERROR_ROW_DELETED = 1007;
constexpr const char16_t* SKVRErrorRowDeleted = u"The row has been deleted since last cached for the %s %s";
constexpr int32_t KVR_ERROR_ROW_MODIFIED = 1008;
constexpr const char16_t* SKVRErrorRowModified = u"The row has been modified since last cached for the %s %s";
constexpr int32_t KVR_ERROR_ROW_CONSTRAINED = 1009;
constexpr const char16_t* SKVRErrorRowConstrained =
    u"The cursor is constrained and this row violates the current cursor constraint condition(s)";
constexpr int32_t KVR_ERROR_ROW_NOT_VISIBLE = 1010;
constexpr const char16_t* SKVRErrorRowNotVisible = u"The row is no longer visible in the %s %s";
// 1011 also refuses a text or byte string built (REPEAT, REPLACE, QUOTEDSTR, LIST, concatenation)
// longer than KVRMaxBuiltLength (kvroperators.h).
constexpr int32_t KVR_ERROR_VALUE = 1011;
constexpr const char16_t* SKVRErrorValue = u"An error occurred with the %s %s (%s)";
constexpr const char16_t* SKVRValueTruncation = u"The value would result in truncation";
constexpr const char16_t* SKVRValueTruncationOf = u"The value %s would result in truncation";
constexpr const char16_t* SKVRValueOutOfRange = u"The value is out of the range of permissible values for the %s type";
constexpr const char16_t* SKVRValueOutOfRangeOf =
    u"The value %s is out of the range of permissible values for the %s type";
constexpr const char16_t* SKVRValueConversion = u"A conversion error occurred with the value";
constexpr const char16_t* SKVRValueConversionOf = u"A conversion error occurred with the value %s";
constexpr const char16_t* SKVRValueReadOnly = u"The assignment target is read-only";
constexpr const char16_t* SKVRValueIndexOutOfRange = u"The value %s is out of the range of permissible index values";
constexpr const char16_t* SKVRValueRowReference = u"The row value cannot be referenced in an %s operation";
constexpr const char16_t* SKVRValueScalarQuery = u"A scalar query can only return a single value";
constexpr int32_t KVR_ERROR_ROW_CORRUPTED = 1012;
constexpr const char16_t* SKVRErrorRowCorrupted = u"The row has been corrupted since last cached for the %s %s";

// 1100-1108: client/server connections and sessions.
constexpr int32_t KVR_ERROR_CONNECT = 1100;
constexpr const char16_t* SKVRErrorConnect = u"A connection to the server at '%s' cannot be established ('%s')";
constexpr int32_t KVR_ERROR_CONNECTION_LOST = 1101;
constexpr const char16_t* SKVRErrorConnectionLost = u"The connection to the server at '%s' has been lost ('%s')";
constexpr int32_t KVR_ERROR_CLIENT_CONNECTION_LOST = 1102;
constexpr const char16_t* SKVRErrorClientConnectionLost = u"The client connection has been lost ('%s')";
constexpr int32_t KVR_ERROR_SESSION_NOT_PRESENT = 1107;
constexpr const char16_t* SKVRErrorSessionNotPresent = u"The session ID %s is no longer present on the server";
constexpr int32_t KVR_ERROR_SESSION_CURRENT = 1108;
constexpr const char16_t* SKVRErrorSessionCurrent = u"The current session ID %s cannot be disconnected or removed";

// 1200-1201: compression.
constexpr int32_t KVR_ERROR_COMPRESS = 1200;
constexpr const char16_t* SKVRErrorCompress = u"An error occurred while compressing data (%s)";
constexpr int32_t KVR_ERROR_UNCOMPRESS = 1201;
constexpr const char16_t* SKVRErrorUncompress = u"An error occurred while uncompressing data (%s)";

// 1300-1307: backup, restore, publishing, update files, stores, cached updates.
constexpr int32_t KVR_ERROR_BACKUP = 1300;
constexpr const char16_t* SKVRErrorBackup = u"Error backing up the %s %s (%s)";
constexpr int32_t KVR_ERROR_RESTORE = 1301;
constexpr const char16_t* SKVRErrorRestore = u"Error restoring the %s %s (%s)";
constexpr int32_t KVR_ERROR_PUBLISH = 1302;
constexpr const char16_t* SKVRErrorPublish = u"Error publishing the %s %s (%s)";
constexpr int32_t KVR_ERROR_UNPUBLISH = 1303;
constexpr const char16_t* SKVRErrorUnpublish = u"Error unpublishing the %s %s (%s)";
constexpr int32_t KVR_ERROR_SAVE_UPDATES = 1304;
constexpr const char16_t* SKVRErrorSaveUpdates = u"Error saving updates for the %s %s (%s)";
constexpr int32_t KVR_ERROR_LOAD_UPDATES = 1305;
constexpr const char16_t* SKVRErrorLoadUpdates = u"Error loading the updates for the %s %s (%s)";
constexpr int32_t KVR_ERROR_STORE = 1306;
constexpr const char16_t* SKVRErrorStore = u"Error with the %s %s (%s)";
constexpr int32_t KVR_ERROR_CACHE_UPDATES = 1307;
constexpr const char16_t* SKVRErrorCacheUpdates = u"Error caching updates for the cursor %s (%s)";

// 1400: format strings of import and export.
constexpr int32_t KVR_ERROR_FORMAT_STRING = 1400;
constexpr const char16_t* SKVRErrorFormatString = u"Error in the format string %s (%s)";

// The codes the engine raises itself, ascending.
std::span<const int32_t> KVRErrorCodes();

// The message patterns of Code, in the order listed above (short form before "in the" forms);
// empty for a code the engine never raises itself (one passed through from RAISE, a declared
// constraint or a server).
std::span<const char16_t* const> KVRErrorPatterns(int32_t Code);

}  // namespace kvr
